/*
 * The canvas listeners (see canvas_listeners.h).
 *
 * Invariants:
 *   - a listener deletes itself only in freeingPatcherComponent, after the
 *     canvas has dropped it from its list;
 *   - hover state never outlives what it points at: entered boxes, hovered
 *     cords, guides and bubbles are held by safe pointers, and the probed
 *     cord is dropped in freeingLine before its component goes;
 *   - the probe bubble, the info bubble and the assistance bubble live on
 *     the desktop and delete themselves after deleteMe.
 */
#include "patcherview/mouse_gestures.h"
#include "patcherview/canvas_listeners.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <string>

#include "prefs/prefs_init.h"
#include "prefs/preferences.h"
#include "boxes/boxgeom_internal.h"
#include "boxes/jbogus.h"
#include "boxes/jbox_internal.h"
#include "boxes/jpatchline.h"
#include "patcherview/patcherview_hooks.h"
#include "kivo/dispatch.h"
#include "kernel/classhelp.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/msgtext.h"
#include "kivo/datetime.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_drop.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/patchlinecomponent.h"
#include "prefs/translation.h"

namespace {

// Desktop style of the bubbles: temporary, ignoring clicks and keys.
constexpr int kBubbleStyle = 1030;

// When 0 or more (set by pvprobe_listeners_commandkey), listenerCommandHeld answers from this
// value instead of the real modifiers, nonzero meaning held.
long s_listenerCommandOverride = -1; // tests: -1 the real key
// When 0 or more (set by pvprobe_listeners_settime), nowMs returns this value, so the assistance
// timing windows in enterIo can be driven without a clock.
long s_timeOverride = -1;    // tests: -1 the real counter

using kivo::classhelp::S;

// Command held suppresses the inlet and outlet highlights, the box hover and the assistance hints
// in the listeners below; the exits still clear them.
bool listenerCommandHeld() {
    if (s_listenerCommandOverride >= 0) return s_listenerCommandOverride != 0;
    return juce::ModifierKeys::getCurrentModifiers().isCommandDown();
}

// Milliseconds truncated to int; only compared with lastTime plus a window in enterIo.
int nowMs() {
    if (s_timeOverride >= 0) return static_cast<int>(s_timeOverride);
    return static_cast<int>(systime_ms());
}

// The component the canvas last recorded as near the pointer, cast to a box. It is null for a null
// canvas or when that component is a cord or something else, so each listener acts only on its own
// kind.
BoxComponent *boxUnderPointer(PatcherComponent *c) {
    return c ? dynamic_cast<BoxComponent *>(c->getMouseNearComponent()) : nullptr;
}

PatchlineComponent *lineUnderPointer(PatcherComponent *c) {
    return c ? dynamic_cast<PatchlineComponent *>(c->getMouseNearComponent()) : nullptr;
}

// The canvas keeps its listeners as void pointers; they are copied and cast back here, so a
// listener that changes the canvas's list during a callback does not disturb the walk over the
// copy.
std::vector<PatcherComponentListener *> listenersOf(PatcherComponent *c) {
    std::vector<PatcherComponentListener *> v;
    v.reserve(c->getListeners().size());
    for (void *l : c->getListeners()) v.push_back(static_cast<PatcherComponentListener *>(l));
    return v;
}

// The interface file's colour; `fallback` when the file does not name it
// (a missing colour would be transparent black).
juce::Colour namedColour(const char *name, juce::Colour fallback = {}) {
    juce::Colour col = fallback;
    jcolor_getjucecolor(S(name), &col);
    return col;
}

} // namespace

// ---- registration and dispatch

void addPatcherComponentListener(PatcherComponent *canvas, PatcherComponentListener *l) {
    // A null canvas or listener is ignored. Nothing checks for duplicates, so a listener added
    // twice is notified twice.
    if (canvas && l) canvas->getListeners().push_back(l);
}

// Notification runs newest first, so for each event BoxIOComponentListener hears first and
// AssistancePatcherComponentListener last; on a cord entry, the hover listener sets the cursor
// before the probe listener starts its probe.
void makeCanvasListeners(PatcherComponent *canvas) {
    addPatcherComponentListener(canvas, new AssistancePatcherComponentListener());
    addPatcherComponentListener(canvas, new SizingPatcherComponentListener(canvas));
    addPatcherComponentListener(canvas, new SignalProbePatcherComponentListener(canvas));
    addPatcherComponentListener(canvas, new PatchlinePatcherComponentListener(canvas));
    addPatcherComponentListener(canvas, new BoxIOComponentListener());
}

void freeCanvasListeners(PatcherComponent *canvas) {
    if (!canvas) return;
    std::vector<PatcherComponentListener *> all = listenersOf(canvas);
    // The list is cleared before any listener is told, so a listener that deletes itself in
    // freeingPatcherComponent can no longer be reached through the canvas.
    canvas->getListeners().clear();
    // Newest first, the same order notifyCanvasListeners uses.
    for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->freeingPatcherComponent(canvas);
}

// Every listener gets fn, newest first; a caller that wants only one listener stops the rest
// itself, as snapCanvasMoveStep does with its done flag.
void notifyCanvasListeners(PatcherComponent *canvas, const std::function<void(PatcherComponentListener *)> &fn) {
    if (!canvas) return;
    std::vector<PatcherComponentListener *> all = listenersOf(canvas);
    for (auto it = all.rbegin(); it != all.rend(); ++it) fn(*it);
}

// ---- BoxIOComponentListener

void BoxIOComponentListener::mouseEnterOutletArea(PatcherComponent *c) {
    BoxComponent *b = boxUnderPointer(c);
    if (!b || listenerCommandHeld()) return;
    // The mouse-near index is the outlet's number; the last argument is true on the outlet calls
    // and false on the inlet ones.
    b->setHilitedInletOutlet(static_cast<int>(c->getMouseNearIndex()), true);
}

// Exit clears with -1 even while Command is held, so a highlight set before Command went down does
// not stay.
void BoxIOComponentListener::mouseExitOutletArea(PatcherComponent *c) {
    if (BoxComponent *b = boxUnderPointer(c)) b->setHilitedInletOutlet(-1, true);
}

void BoxIOComponentListener::mouseEnterInletArea(PatcherComponent *c) {
    BoxComponent *b = boxUnderPointer(c);
    if (!b || listenerCommandHeld()) return;
    b->setHilitedInletOutlet(static_cast<int>(c->getMouseNearIndex()), false);
}

void BoxIOComponentListener::mouseExitInletArea(PatcherComponent *c) {
    if (BoxComponent *b = boxUnderPointer(c)) b->setHilitedInletOutlet(-1, false);
}

// The entered box is kept in a safe pointer so the matching exit clears the box that was entered,
// even when the pointer is now near another component; a deleted box reads as null there.
void BoxIOComponentListener::mouseEnterBox(PatcherComponent *c) {
    BoxComponent *b = boxUnderPointer(c);
    if (!b || listenerCommandHeld()) return;
    b->ioHovered = true;
    b->repaint();
    enteredBox = b;
}

void BoxIOComponentListener::mouseExitBox(PatcherComponent *) {
    if (BoxComponent *b = enteredBox.getComponent()) {
        b->ioHovered = false;
        b->repaint();
    }
    enteredBox = nullptr;
}

// ---- PatchlinePatcherComponentListener

void PatchlinePatcherComponentListener::reset() {
    // Undoes everything a hover set: the cord's over-state, the cursor on the content component
    // and the linger timer. Each entry calls it first, so at most one cord is marked hovered at a
    // time.
    if (PatchlineComponent *l = hoveredLine.getComponent()) l->setMouseIsOver(false);
    hoveredLine = nullptr;
    if (canvas && canvas->getContentComponent()) canvas->getContentComponent()->setMouseCursor(juce::MouseCursor::NormalCursor);
    stopTimer();
}

void PatchlinePatcherComponentListener::mouseEnterLine(PatcherComponent *c) {
    reset();
    PatchlineComponent *l = lineUnderPointer(c);
    if (!l) return;
    hoveredLine = l;
    l->setMouseIsOver(true);
    // s is the segment under the pointer, running from corner s-1 to corner s. Only inner segments
    // (0 < s < n) get a resize cursor; segment 0, segment n and any index outside that range keep
    // the normal cursor set by reset.
    const long s = c->getMouseNearIndex();
    const long n = jpatchline_get_nummidpoints(l->line);
    if (!(s > 0 && s < n)) return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(l->line, S("midpoints"), &ac, &av) != KIVO_ERR_NONE) return;
    // Corner points come in (x, y) pairs; a short list names no segment.
    if (av && ac >= 2 * (s + 1) && c->getContentComponent()) {
        // Example: s = 1 reads atoms 0 to 3, the corners (x0, y0) and (x1, y1), which needs at
        // least 4 atoms, the 2 * (s + 1) checked above.
        const double px = atom_getfloat(av + 2 * (s - 1)), py = atom_getfloat(av + 2 * (s - 1) + 1);
        const double qx = atom_getfloat(av + 2 * s), qy = atom_getfloat(av + 2 * s + 1);
        juce::MouseCursor::StandardCursorType cursor = juce::MouseCursor::UpDownLeftRightResizeCursor;
        // Both ends at the same x give the left-right cursor, both at the same y the up-down one,
        // and a slanted segment keeps the four-way cursor.
        if (px == qx) cursor = juce::MouseCursor::LeftRightResizeCursor;
        else if (py == qy) cursor = juce::MouseCursor::UpDownResizeCursor;
        c->getContentComponent()->setMouseCursor(cursor);
    }
    // The list that the attribute getter handed out is freed here on every path that follows a
    // successful get.
    if (av) sysmem_freeptr(av);
}

// The hover is not dropped here. The linger timer starts, and the cord stays marked until reset
// runs, either at the next entry or when the cord is freed.
void PatchlinePatcherComponentListener::mouseExitLine(PatcherComponent *) {
    if (hoveredLine) startTimer(lingerTime);
}

// Only a freed cord that is the hovered one needs a reset; any other cord leaves the hover state
// alone.
void PatchlinePatcherComponentListener::freeingLine(PatcherComponent *, PatchlineComponent *l) {
    if (l && hoveredLine.getComponent() == l) reset();
}

// ---- SignalBubbleMessageComponent

int SignalBubbleMessageComponent::litSegments(double level, int segments) {
    // The clamp keeps log10 finite: a zero or negative level counts as 0.000001, which is -120 dB
    // and lights nothing.
    const double v = std::max(level, 0.000001);
    // Each segment is 3 dB; halves round to even, as the level meter always has.
    const long lit = std::lrint(segments + 0.5 + 20.0 * std::log10(v) / 3.0);
    // With 12 segments: level 1.0 gives lrint(12.5) = 12, all lit; level 0.5 gives 12.5 - 2.007 =
    // 10.49, so 10; level 0.000001 gives 12.5 - 40 = -27.5, which rounds to -28 and is raised to 0
    // here.
    if (lit < 0) return 0;
    return static_cast<int>(std::min<long>(lit, segments));
}

void SignalBubbleMessageComponent::paintExtraContent(juce::Graphics &g) {
    const int h = getContentSize().y;
    // The width, less 7 pixels on each side, is split into meterSegments + 1 cells, the extra one
    // for the red light. A width of 66 with 12 segments gives c = 52 / 13 = 4, so segment i is
    // drawn 3 pixels wide at x = 4i + 7, 7 pixels below the content.
    const int c = meterSegments + 1 > 0 ? (getWidth() - 14) / (meterSegments + 1) : 0;
    const int lit = litSegments(meterValue, meterSegments);
    for (int i = 0; i < lit; ++i) {
        juce::Colour col(214, 214, 0);
        // Colours are counted from the top: with 12 segments, 9 to 11 are orange, 6 to 8 yellow
        // and 0 to 5 green.
        if (i >= meterSegments - 3) col = juce::Colour(255, 153, 0);
        else if (i < meterSegments - 6) col = juce::Colour(0, 153, 0);
        g.setColour(col);
        g.fillRect(i * c + 7, h + 7, c - 1, 5);
    }
    // The extra cell at index meterSegments lights red only at level 1.0 or above, the same level
    // at which litSegments lights every segment.
    if (std::max(meterValue, 0.000001) >= 1.0) {
        g.setColour(juce::Colour(255, 0, 0));
        g.fillRect(meterSegments * c + 7, h + 7, c - 1, 5);
    }
}

// ---- SignalProbePatcherComponentListener

int SignalProbePatcherComponentListener::everyOtherTime = 1;

namespace {

bool probeBubbles() { return preferences_getoption("probeenable") != 0; }

// "showprobe" takes a double, so it is called through its function.
bool showProbe(PatchlineComponent *l, double level) {
    using Fn = void (*)(t_object *, double, long *);
    // The method is looked up by name on the cord's object; with no cord or no such method nothing
    // is shown and the answer is false.
    method m = l ? zgetfn(l->getObject(), S("showprobe")) : nullptr;
    if (!m) return false;
    long changed = 0;
    // The method is cast to its real signature to pass the double; a nonzero changed tells the
    // caller to repaint the cord.
    reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(m))(l->getObject(), level, &changed);
    return changed != 0;
}

// The source may fill at most capacity atoms of buf, through ac and av. Any other answer (a
// negative count, a count above capacity, or av moved to a buffer of its own) yields 0, which
// callers treat as nothing to show.
long getProbeValue(PatchlineComponent *l, long index, t_atom *buf, long capacity) {
    long ac = capacity;
    t_atom *av = buf;
    object_method(l->getObject(), S("getprobevalue"), reinterpret_cast<void *>(index), &ac, &av);
    // A source that wrote more than it was given room for is not believed.
    if (ac < 0 || ac > capacity) return 0;
    if (av != buf) return 0;
    return ac;
}

} // namespace

// The timer is stopped first, so no refresh tick can reach a bubble that is being taken down.
SignalProbePatcherComponentListener::~SignalProbePatcherComponentListener() {
    stopTimer();
    if (bubble) {
        bubble->deleteMe();
        bubble = nullptr;
    }
}

// Reads one probe sample into text and level; with no probed cord or no value, they come back
// empty and 0.
void SignalProbePatcherComponentListener::readProbe(juce::String &text, double &level) {
    level = 0;
    text = {};
    if (!probedLine) return;
    t_atom buf[16];
    const long ac = getProbeValue(probedLine, probeIndex, buf, 16);
    if (ac <= 0) return;
    char out[512];
    // A numeric first atom prints with four decimals, so 0.5 shows as 0.5000; anything else goes
    // through atom_gettext into 64 bytes, and a failed conversion leaves the text empty.
    if (buf[0].type == AT_LONG || buf[0].type == AT_FLOAT) {
        std::snprintf(out, sizeof out, "%.4f", atom_getfloat(buf));
    } else {
        char small[64];
        char *p = small;
        long size = sizeof small;
        if (atom_gettext(ac, buf, &size, &p, 0) != 0) small[0] = 0;
        std::snprintf(out, sizeof out, "%s", small);
    }
    text = juce::String::fromUTF8(out);
    // The meter level is the second atom, and only when it is a float; a one-atom value leaves the
    // meter at 0.
    if (ac >= 2 && buf[1].type == AT_FLOAT) level = atom_getfloat(buf + 1);
}

// Order of steps: the probe is started at the cord (startprobe hands back an index, -1 when
// refused), one value is read to check there is something to show, and only then is anything
// displayed.
void SignalProbePatcherComponentListener::mouseEnterLine(PatcherComponent *c) {
    PatchlineComponent *l = lineUnderPointer(c);
    if (!l) return;
    // An enter without the exit before it must not leave a probe behind.
    if (probedLine) mouseExitLine(c);
    t_object *o = l->getObject();
    long index = -1;
    object_method(o, S("startprobe"), &index);
    // Refused: nothing was started, so no endprobe is sent and probedLine stays null.
    if (index == -1) return;
    probeIndex = index;
    t_atom buf[16];
    probedLine = l;
    if (getProbeValue(l, index, buf, 16) <= 0) {
        // Started at the source but nothing to show: end it there again.
        probedLine = nullptr;
        object_method(o, S("endprobe"));
        return;
    }
    // With the probe preference off, the cord shows the value itself through showprobe, and the
    // refresh timer starts only if that changed what the cord shows.
    if (!probeBubbles()) {
        juce::String text;
        double level = 0;
        readProbe(text, level);
        if (showProbe(l, level)) {
            startTimer(refreshTime);
            l->repaint();
        }
        return;
    }
    // With the preference on, a cord that is not a signal cord gets no bubble and no timer;
    // probeWithoutBubble records the running probe so that mouseExitLine still sends endprobe.
    if (!jpatchline_istype(reinterpret_cast<t_jpatchline *>(o), S("signal"))) {
        probeWithoutBubble = true;
        bubble = nullptr;
        return;
    }
    // The bubble goes on the desktop with kBubbleStyle, is shown at the pointer with a 32-pixel
    // square around it, and is then refreshed every refreshTime by timerCallback.
    auto *b = new SignalBubbleMessageComponent();
    b->setFadeTimes(250, 250);
    b->setRound(8);
    b->setMargins(12, 8, 10);
    b->setMinimumWidth(53);
    b->addToDesktop(kBubbleStyle);
    bubble = b;
    juce::String text;
    double level = 0;
    readProbe(text, level);
    const juce::Point<int> mouse = juce::Desktop::getMousePosition();
    b->showAt(mouse.x, mouse.y, juce::Rectangle<int>(mouse.x - 16, mouse.y - 16, 32, 32), text);
    startTimer(refreshTime);
}

// Each tick reads the value again. With bubbles, the bubble's meter is updated; without them, the
// cord's own display is updated and the cord is repainted only when showprobe reports a change.
void SignalProbePatcherComponentListener::timerCallback() {
    juce::String text;
    double level = 0;
    readProbe(text, level);
    if (probeBubbles()) {
        if (!bubble) return;
        // The text changes on every third tick, the meter on every one.
        if (everyOtherTime++ >= 2) {
            bubble->setText(text);
            everyOtherTime = 0;
        }
        bubble->meterValue = level;
        bubble->repaint();
    } else if (probedLine && showProbe(probedLine, level)) {
        probedLine->repaint();
    }
}

// Exit undoes entry in the mode the preference now has. Without bubbles the cord gets exitprobe
// and is repainted if that changed it; with a bubble, or a probe that runs without one, endprobe
// goes to the source and the bubble is taken down.
void SignalProbePatcherComponentListener::mouseExitLine(PatcherComponent *) {
    if (isTimerRunning()) stopTimer();
    if (!probeBubbles() && probedLine) {
        long changed = 0;
        object_method(probedLine->getObject(), S("exitprobe"), &changed);
        if (changed) probedLine->repaint();
    }
    if (bubble || probeWithoutBubble) {
        if (probedLine) object_method(probedLine->getObject(), S("endprobe"));
        if (bubble) {
            bubble->deleteMe();
            bubble = nullptr;
        }
    }
    probedLine = nullptr;
}

// A probed cord that is being freed is exited first, so the source ends the probe while the cord's
// object still exists.
void SignalProbePatcherComponentListener::freeingLine(PatcherComponent *c, PatchlineComponent *l) {
    if (l && l == probedLine) {
        mouseExitLine(c);
        probedLine = nullptr;
    }
}

// ---- SizingPatcherComponentListener

namespace {

// The delta text needs a glyph from the system font. This is checked on each call; without that
// glyph, the plain dx and dy texts are used.
bool canShowDelta() {
    const char *font = systemfontname();
    return font && jgraphics_fontname_hasglyph(font, 0x0394) != 0;
}

// Starts from a zeroed rect, which is what comes back if the getter writes nothing.
t_rect rectForView(t_object *box, t_object *view) {
    t_rect r{};
    jbox_get_rect_for_view(box, view, &r);
    return r;
}

// A property that was never set converts to 0, so for a box with no start properties the deltas
// equal its full position or size.
double propertyOf(BoxComponent *bc, const juce::Identifier &id) {
    return bc ? static_cast<double>(bc->getProperties()[id]) : 0.0;
}

// Empty when the box has no description symbol, so the %s in the formats below always gets a valid
// string.
std::string descriptionOf(t_object *box) {
    t_symbol *s = object_attr_getsym(box, S("description"));
    return s ? s->name : "";
}

// Printf-checked formatting into 512 bytes; longer output is cut by vsnprintf.
juce::String format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
juce::String format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return juce::String::fromUTF8(buf);
}

// Owns the atom list that getCurrentBoxes hands out and frees it on every return path of the
// methods below.
struct AtomList {
    long count = 0;
    t_atom *atoms = nullptr; // owned
    ~AtomList() {
        if (atoms) sysmem_freeptr(atoms);
    }
};

} // namespace

// The guide timer is stopped first, so fadeGuides cannot run on a listener that is being
// destroyed; the guides are deleted outright, without a fade.
SizingPatcherComponentListener::~SizingPatcherComponentListener() {
    stopTimer();
    deleteGuides();
    if (MyBubbleMessageComponent *b = infoBubble.getComponent()) b->deleteMe();
}

// Gives the edges a sizing handle moves, as a mask that snapBoxes tests against EdgeLeft, EdgeTop,
// EdgeRight and EdgeBottom. Each corner's value is the sum of its two sides (top-left 3 = top 2 +
// left 1, bottom-right 12 = right 4 + bottom 8); any other mode moves no edge and gives 0.
long SizingPatcherComponentListener::edgesForSizingMode(PatcherComponent::SizingMode mode) {
    switch (mode) {
    case PatcherComponent::SizeTopLeft: return 3;
    case PatcherComponent::SizeTop: return 2;
    case PatcherComponent::SizeTopRight: return 6;
    case PatcherComponent::SizeRight: return 4;
    case PatcherComponent::SizeBottomRight: return 12;
    case PatcherComponent::SizeBottom: return 8;
    case PatcherComponent::SizeBottomLeft: return 9;
    case PatcherComponent::SizeLeft: return 1;
    default: return 0;
    }
}

// Deleting through a safe pointer does nothing for a guide that is already gone; both pointers are
// cleared afterwards.
void SizingPatcherComponentListener::deleteGuides() {
    delete verticalGuide.getComponent();
    delete horizontalGuide.getComponent();
    verticalGuide = nullptr;
    horizontalGuide = nullptr;
}

// A guide that is still alive is faded if it is showing and the canvas has a zoom controller; it
// is deleted in either case.
void SizingPatcherComponentListener::fadeGuides() {
    for (auto *g : {verticalGuide.getComponent(), horizontalGuide.getComponent()}) {
        if (!g) continue;
        // The canvas's animator fades a stand-in image (cancelled when the
        // canvas goes), so the guide itself can go now.
        if (g->isShowing() && canvas && canvas->getZoomController())
            canvas->getZoomController()->animator.fadeOut(g, PatcherComponent::getBoxFadeTime());
        delete g;
    }
    verticalGuide = nullptr;
    horizontalGuide = nullptr;
}

// A new gesture drops whatever the last one left: the pending fade, the guides and any old info
// bubble. The fresh bubble has no fade times, so its text follows each step at once.
void SizingPatcherComponentListener::gestureBegin(PatcherComponent *, bool mouse) {
    stopTimer();
    deleteGuides();
    byMouse = mouse;
    if (MyBubbleMessageComponent *old = infoBubble.getComponent()) old->deleteMe();
    auto *b = new MyBubbleMessageComponent();
    b->setFadeTimes(0, 0);
    b->addToDesktop(kBubbleStyle);
    infoBubble = b;
}

// A mouse gesture's guides fade at once. A keyboard gesture's guides stay until guideDelay has
// passed or until the next gestureBegin deletes them.
void SizingPatcherComponentListener::gestureEnd(PatcherComponent *) {
    if (MyBubbleMessageComponent *b = infoBubble.getComponent()) b->deleteMe();
    infoBubble = nullptr;
    if (byMouse) fadeGuides();
    else startTimer(guideDelay);
}

void SizingPatcherComponentListener::timerCallback() { fadeGuides(); }

// r is in canvas coordinates. Its corners are converted to screen coordinates and the area grows
// by 10 on each side, with sizes kept at 0 or more; a 50×20 rect at screen (100, 100) gives (90,
// 90) and 70×40.
void SizingPatcherComponentListener::showAt(PatcherComponent *c, const t_rect &r, const juce::String &text) {
    MyBubbleMessageComponent *b = infoBubble.getComponent();
    if (!b || !c) return;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    c->canvasToScreen(r.x, r.y, x1, y1);
    c->canvasToScreen(r.x + r.width, r.y + r.height, x2, y2);
    b->showAt(juce::Rectangle<int>(x1 - 10, y1 - 10, std::max(0, x2 - x1 + 20), std::max(0, y2 - y1 + 20)), text);
}

// Picks the box the snap is measured from. A keyboard gesture uses the first box of the gesture. A
// mouse gesture uses the box under the pointer if it is selected, otherwise the gesture box
// nearest the span's top-left corner. The answer is null when there are no boxes or the pointer is
// over no box.
t_object *SizingPatcherComponentListener::moveReference(PatcherComponent *c, long count, t_atom *boxes) {
    if (count <= 0 || !boxes) return nullptr;
    if (!byMouse) return static_cast<t_object *>(atom_getobj(boxes));
    BoxComponent *under = boxUnderPointer(c);
    if (!under) return nullptr;
    if (c->selection().boxes().isSelected(under)) return under->box;
    // Every box of the gesture moves by the same step, so the nearest one
    // now is the nearest one after the step.
    t_rect span{};
    jpatcher_boxspan(c->getPatcher(), c->getView(), count, boxes, &span);
    t_object *ref = nullptr;
    jpatcher_nearestbox(c->getPatcher(), c->getView(), count, boxes, &ref, span.x, span.y);
    return ref;
}

// The step is snapped as if it had been taken: the reference box's stored rect plus (dx, dy) is
// snapped with apply false, and the difference is handed back for the caller to add. A keyboard
// step gets no shift, though the guides are still drawn.
void SizingPatcherComponentListener::snapMoveStep(PatcherComponent *c, double dx, double dy, double &shiftX,
                                                  double &shiftY) {
    shiftX = shiftY = 0;
    AtomList boxes;
    c->getCurrentBoxes(&boxes.count, &boxes.atoms);
    t_object *ref = moveReference(c, boxes.count, boxes.atoms);
    if (!ref) return;
    t_rect given = rectForView(ref, c->getView());
    given.x += dx;
    given.y += dy;
    t_rect r{};
    // The move mask snaps only the top-left corner, and the size is kept.
    snapBoxes(c, boxes.count, boxes.atoms, ref, EdgeLeft | EdgeTop | EdgeMove, r, &given, false);
    if (!byMouse) return;
    shiftX = r.x - given.x;
    shiftY = r.y - given.y;
}

// Asks the newest sizing listener of the canvas; the shifts stay 0 when the canvas has none.
void snapCanvasMoveStep(PatcherComponent *canvas, double dx, double dy, double &shiftX, double &shiftY) {
    shiftX = shiftY = 0;
    bool done = false;
    notifyCanvasListeners(canvas, [&](PatcherComponentListener *l) {
        if (done) return;
        if (auto *s = dynamic_cast<SizingPatcherComponentListener *>(l)) {
            s->snapMoveStep(canvas, dx, dy, shiftX, shiftY);
            done = true;
        }
    });
}

// The step is written already, snapped (snapMoveStep): only the text.
void SizingPatcherComponentListener::movedBox(PatcherComponent *c) {
    // Deltas are measured from the start position stored in the reference box's properties when
    // the gesture began: a box that started at x 100 and is now at 112 shows dx 12. The text is
    // shown only for mouse moves.
    AtomList boxes;
    c->getCurrentBoxes(&boxes.count, &boxes.atoms);
    if (boxes.count <= 0 || !boxes.atoms) return;
    t_rect span{};
    jpatcher_boxspan(c->getPatcher(), c->getView(), boxes.count, boxes.atoms, &span);
    t_object *ref = moveReference(c, boxes.count, boxes.atoms);
    if (!ref) return;
    const t_rect r = rectForView(ref, c->getView());
    BoxComponent *bc = c->boxComponentFromBox(ref);
    const int dx = static_cast<int>(r.x - propertyOf(bc, PatcherComponent::PROP_START_X));
    const int dy = static_cast<int>(r.y - propertyOf(bc, PatcherComponent::PROP_START_Y));
    juce::String text;
    // There are three texts: the delta form when the font has the glyph; plain dx and dy for
    // several boxes; and, for one box, its description with the deltas and its new position.
    if (canShowDelta()) text = format("\xce\x94x: %d \xce\x94y: %d", dx, dy);
    else if (boxes.count >= 2) text = format("dx: %d dy: %d", dx, dy);
    else
        text = format("%s: dx: %d dy: %d, x: %d y: %d", descriptionOf(ref).c_str(), dx, dy, static_cast<int>(r.x),
                      static_cast<int>(r.y));
    if (byMouse) showAt(c, span, text);
}

// Snaps the rect of the box under the pointer (or of the gesture's first box) along the edges the
// handle moves, then reports the first box's size change from its start properties.
void SizingPatcherComponentListener::sizedBox(PatcherComponent *c) {
    AtomList boxes;
    c->getCurrentBoxes(&boxes.count, &boxes.atoms);
    if (boxes.count <= 0 || !boxes.atoms) return;
    t_rect span{};
    jpatcher_boxspan(c->getPatcher(), c->getView(), boxes.count, boxes.atoms, &span);
    auto *first = static_cast<t_object *>(atom_getobj(boxes.atoms));
    // Over no box (the handle slipped away), the first box of the gesture
    // stands in for the one being sized.
    BoxComponent *under = boxUnderPointer(c);
    t_object *ref = under ? under->box : first;
    t_rect r{};
    // Shift keeps each box's proportions exactly; a snap would move one
    // edge alone and give a size that depends on where other boxes stand.
    if (c->gestures().gestureModifiers().isShiftDown()) deleteGuides();
    else snapBoxes(c, boxes.count, boxes.atoms, ref, edgesForSizingMode(c->gestures().getSizingMode()), r);
    const t_rect fr = rectForView(first, c->getView());
    BoxComponent *fc = c->boxComponentFromBox(first);
    const int dw = static_cast<int>(fr.width - propertyOf(fc, PatcherComponent::PROP_START_WIDTH));
    const int dh = static_cast<int>(fr.height - propertyOf(fc, PatcherComponent::PROP_START_HEIGHT));
    const std::string desc = descriptionOf(first);
    juce::String text;
    // Several boxes show only the deltas. One box that grows both ways shows both deltas and its
    // size; any other box shows the width delta and its size.
    if (boxes.count >= 2) text = format("\xce\x94w: %d \xce\x94h: %d", dw, dh);
    else if (jbox_get_growboth(first))
        text = format("%s: \xce\x94w: %d \xce\x94h: %d, w: %d h: %d", desc.c_str(), dw, dh,
                      static_cast<int>(fr.width), static_cast<int>(fr.height));
    else
        text = format("%s: \xce\x94w: %d, w: %d h: %d", desc.c_str(), dw, static_cast<int>(fr.width),
                      static_cast<int>(fr.height));
    showAt(c, span, text);
}

// Snaps the reference box's rect (given, or else its stored rect) to cords, other boxes and the
// grid, as far as the edge mask allows. The result goes to rect, guides are made for whatever it
// snapped to, and when apply is set on a mouse gesture, the same shift and size change are written
// to every box of the gesture.
void SizingPatcherComponentListener::snapBoxes(PatcherComponent *c, long count, t_atom *boxes, t_object *reference,
                                               long edges, t_rect &rect, const t_rect *given, bool apply) {
    deleteGuides();
    const t_rect stored = rectForView(reference, c->getView());
    const t_rect r = given ? *given : stored;
    rect = r;
    bool toGrid = false, toObjects = false;
    // Snap settings come from the drop target. With both off, rect comes back unchanged and no
    // guides remain, since deleteGuides has already run.
    c->dropTarget().getEffectiveSnapSettings(toGrid, toObjects);
    if (!toGrid && !toObjects) return;

    t_object *p = c->getPatcher(), *view = c->getView();
    // t is passed as the tolerance to each search below: 3 for mouse gestures and 0 for keyboard
    // ones.
    const double t = byMouse ? 3 : 0;
    // m is the gap kept between neighbouring boxes in the near-only searches.
    const double m = static_cast<double>(PatcherComponent::getBoxSnapMargin());
    const bool presentation = c->getPresentation();
    const bool moving = (edges & EdgeMove) != 0;
    // Edges are handled as coordinates. In a move, every snap becomes a shift of L or T, because a
    // move keeps its size (dw and dh are 0 below).
    double L = r.x, T = r.y, R = r.x + r.width, B = r.y + r.height;
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;

    // Boxes outside the gesture whose rectangles meet r grown by 10.
    std::vector<t_atom> nearBoxes;
    bool nearFound = false;
    // Built on first use and then kept: the boxes outside the gesture whose rects overlap r grown
    // by 10 on each side.
    auto nearList = [&]() -> std::vector<t_atom> & {
        if (nearFound) return nearBoxes;
        nearFound = true;
        const double gx1 = r.x - 10, gy1 = r.y - 10, gx2 = r.x + r.width + 10, gy2 = r.y + r.height + 10;
        std::unordered_set<void *> inGesture;
        for (long i = 0; i < count; ++i) inGesture.insert(atom_getobj(boxes + i));
        for (t_object *b : jpatcher_items(jpatcher_cast(p) ? jpatcher_cast(p)->boxes : nullptr)) {
            if (inGesture.count(b)) continue;
            const t_rect br = rectForView(b, view);
            if (br.x < gx2 && br.x + br.width > gx1 && br.y < gy2 && br.y + br.height > gy1) {
                t_atom a;
                atom_setobj(&a, b);
                nearBoxes.push_back(a);
            }
        }
        return nearBoxes;
    };
    // One search; every box outside the gesture, or only the near ones.
    auto search = [&](double &x, double &y, long kind, bool nearOnly) -> t_object * {
        if (nearOnly && nearList().empty()) return nullptr; // count 0 would mean every box
        std::vector<t_atom> &cand = nearList();
        return jpatcher_snappointtoobject(p, view, &x, &y, nearOnly ? static_cast<long>(cand.size()) : 0,
                                          nearOnly ? cand.data() : nullptr, t, count, boxes, kind);
    };

    // Horizontal tries come in order, and the first hit skips the rest: a cord to a connected
    // inlet or outlet, then the left edge to left edges, the centre to centres, the right edge to
    // right edges, and last the near-only gap snaps.
    bool cordFound = false;
    double ex = 0, ey = 0, ox = 0, oy = 0;
    t_object *hTarget = nullptr, *vTarget = nullptr;
    double guideX = 0, guideY = 0;
    if (toObjects) {
        if (!presentation) {
            long k = -1, isinlet = 0;
            // Only in the patching view. The offset of the given rect from the stored one is
            // passed along; the code below treats (ex, ey) as the end on the reference box and
            // (ox, oy) as the other end, and k as the matched inlet or outlet, -1 for none.
            jpatcher_snapobjecttoconnection_moved(p, reference, r.x - stored.x, r.y - stored.y, count, boxes,
                                                  moving ? 0 : 1, &k, t, &ex, &ey, &isinlet, &ox, &oy);
            if (k >= 0) {
                cordFound = true;
                const double d = ox - ex;
                if (moving) {
                    L += d;
                } else if (k > 0) {
                    auto *jb = reinterpret_cast<t_jbox *>(reference);
                    const long n = isinlet ? jbox_numinlets(jb) : jbox_numoutlets(jb);
                    // Sizing with index k > 0 moves only the right edge, scaled by (n - 1) / k:
                    // with 4 inlets, k = 1 and d = 6, the right edge moves 18. Index 0 leaves the
                    // rect as it is.
                    R += d * static_cast<double>(n - 1) / static_cast<double>(k);
                }
            }
        }
        if (!cordFound) {
            double x = 0, y = 0;
            // The left edge is tried only when the mask moves it; if it finds nothing, the centre
            // is tried, and L shifts by the centre's offset.
            if (edges & EdgeLeft) {
                x = L;
                if ((hTarget = search(x, y, JPATCHER_SNAP_LEFT, false))) {
                    L = x;
                    guideX = x;
                } else {
                    x = cx;
                    if ((hTarget = search(x, y, JPATCHER_SNAP_HCENTER, false))) {
                        L += x - cx;
                        guideX = x;
                    }
                }
            }
            // The right edge is tried for any mask; in a move, a hit becomes a shift of L.
            if (!hTarget) {
                x = R;
                if ((hTarget = search(x, y, JPATCHER_SNAP_RIGHT, false))) {
                    guideX = x;
                    if (moving) L += x - R;
                    else R = x;
                }
            }
            // Near-only gap snaps: the left edge to a neighbour's right edge with m between them,
            // or else the right edge to a neighbour's left edge less m. A neighbour's right edge
            // at 200 with m = 5 puts L at 205.
            if (!hTarget) {
                x = L;
                if ((hTarget = search(x, y, JPATCHER_SNAP_RIGHT, true))) {
                    guideX = x;
                    L = x + m;
                } else {
                    x = R;
                    if ((hTarget = search(x, y, JPATCHER_SNAP_LEFT, true))) {
                        guideX = x;
                        if (moving) L += x - R - m;
                        else R = x - m;
                    }
                }
            }
        }
        // Vertical tries follow the same order with top, vertical centre and bottom; cords take no
        // part on this axis.
        double x = 0, y = 0;
        if (edges & EdgeTop) {
            y = T;
            if ((vTarget = search(x, y, JPATCHER_SNAP_TOP, false))) {
                T = y;
                guideY = y;
            } else {
                y = cy;
                if ((vTarget = search(x, y, JPATCHER_SNAP_VCENTER, false))) {
                    T += y - cy;
                    guideY = y;
                }
            }
        }
        if (!vTarget) {
            y = B;
            if ((vTarget = search(x, y, JPATCHER_SNAP_BOTTOM, false))) {
                guideY = y;
                if (moving) T += y - B;
                else B = y;
            }
        }
        if (!vTarget) {
            y = T;
            if ((vTarget = search(x, y, JPATCHER_SNAP_BOTTOM, true))) {
                guideY = y;
                T = y + m;
            } else {
                y = B;
                if ((vTarget = search(x, y, JPATCHER_SNAP_TOP, true))) {
                    guideY = y;
                    if (moving) T += y - B - m;
                    else B = y - m;
                }
            }
        }
    }
    // The grid snaps an axis only when no object snap took it (and, horizontally, no cord). The
    // horizontal pass snaps L and R, the vertical pass T and B, each with a throwaway 0 as the
    // other coordinate.
    if (toGrid) {
        if (!cordFound && !hTarget) {
            double y = 0;
            jpatcher_snappointtogrid(p, &L, &y);
            y = 0;
            jpatcher_snappointtogrid(p, &R, &y);
        }
        if (!vTarget) {
            double x = 0;
            jpatcher_snappointtogrid(p, &x, &T);
            x = 0;
            jpatcher_snappointtogrid(p, &x, &B);
        }
    }
    // Edges outside the mask go back to r, so a right-edge handle never shifts the box even if the
    // left edge snapped.
    if (!(edges & EdgeLeft)) L = r.x;
    if (!(edges & EdgeTop)) T = r.y;
    if (!(edges & EdgeRight)) R = r.x + r.width;
    if (!(edges & EdgeBottom)) B = r.y + r.height;
    const double shiftX = L - r.x, shiftY = T - r.y;
    // The size change is how far the far edge moved beyond the shift: r.x 100 and width 50, with L
    // snapped to 104 and R to 160, give shift 4 and dw = 160 - 150 - 4 = 6, a rect at x 104 with
    // width 56. A move keeps its size.
    const double dw = moving ? 0 : (R - r.x - r.width) - shiftX;
    const double dh = moving ? 0 : (B - r.y - r.height) - shiftY;
    rect = {r.x + shiftX, r.y + shiftY, r.width + dw, r.height + dh};

    if (cordFound) {
        const double refEndY = ey + shiftY;
        double y1 = std::min(oy, refEndY), y2 = std::max(oy, refEndY);
        const double dist = y2 - y1;
        const double pull = dist < 14 ? std::max(0.0, (dist - 6) / 2) : 4;
        y1 += pull;
        y2 -= pull;
        if (y2 - y1 > 0) verticalGuide = new AlignmentGuideComponent(c, {ox + 4, y1}, {ox + 4, y2});
    } else if (hTarget) {
        // A box guide runs along the snapped coordinate, spanning both the target box and the new
        // rect.
        const t_rect tr = rectForView(hTarget, view);
        verticalGuide = new AlignmentGuideComponent(c, {guideX, std::min(tr.y, rect.y)},
                                                    {guideX, std::max(tr.y + tr.height, rect.y + rect.height)});
    }
    if (vTarget) {
        const t_rect tr = rectForView(vTarget, view);
        horizontalGuide = new AlignmentGuideComponent(c, {std::min(tr.x, rect.x), guideY},
                                                      {std::max(tr.x + tr.width, rect.x + rect.width), guideY});
    }

    // Only mouse gestures with apply write rects; keyboard gestures and snapMoveStep only compute
    // rect and draw guides.
    if (!byMouse || !apply) return;
    if (shiftX == 0 && shiftY == 0 && dw == 0 && dh == 0) return;
    auto *ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p));
    // Writes go through the patcher's controller to the rect of the view now shown, and every box
    // gets the same shift; with no controller nothing is written.
    t_symbol *rectName = S(presentation ? "presentation_rect" : "patching_rect");
    for (long i = 0; i < count; ++i) {
        auto *b = static_cast<t_object *>(atom_getobj(boxes + i));
        if (!b) continue;
        t_rect nr = rectForView(b, view);
        nr.x += shiftX;
        nr.y += shiftY;
        // Boxes that do not grow only move. Boxes that grow both ways take both size changes,
        // growy boxes keep their aspect ratio, and all others take only the width change.
        if (!jbox_get_nogrow(b)) {
            if (jbox_get_growboth(b)) {
                nr.width += dw;
                nr.height += dh;
            } else if (jbox_get_growy(b)) {
                // The aspect ratio follows the larger change.
                const double ratio = nr.width != 0 ? nr.height / nr.width : 1;
                // The larger change, by magnitude, leads and the other side follows the ratio: a
                // 40×20 box (ratio 0.5) with dw 10 and dh 2 becomes 50×25. With a zero ratio and a
                // width change that is not larger, the size stays as it was.
                if (std::abs(static_cast<long>(dw)) > std::abs(static_cast<long>(dh))) {
                    nr.width += dw;
                    nr.height = nr.width * ratio;
                } else if (ratio != 0) {
                    nr.height += dh;
                    nr.width = nr.height / ratio;
                }
            } else {
                nr.width += dw;
            }
        }
        BoxComponent *bc = c->boxComponentFromBox(b);
        // Flag 2 is added when the box's component carries a start font size property from the
        // gesture.
        const long flags = 1 | (bc && bc->getProperties().contains(PatcherComponent::PROP_START_FONTSIZE) ? 2 : 0);
        t_atom a;
        atom_setobj(&a, b);
        if (ctl) jpatchercontroller_setboxrect(ctl, flags, &a, rectName, &nr);
    }
}

// ---- AssistanceComponent

AssistanceComponent::AssistanceComponent(PatcherComponent *c) : canvas(c) { setInterceptsMouseClicks(false, false); }

// With assistance bubbles off, show wrote the text to the clue area instead, so the clue is
// cleared together with the component.
AssistanceComponent::~AssistanceComponent() {
    if (MyBubbleMessageComponent *b = bubble.getComponent()) b->deleteMe();
    if (preferences_getoption("assistance") == 0) kivo::view::clue_clear();
}

// Acts only when the pointer is at an inlet or outlet of a box; anywhere else, nothing is shown.
void AssistanceComponent::show() {
    BoxComponent *b = boxUnderPointer(canvas);
    const PatcherComponent::HitTestResult k = canvas->getMouseNearKind();
    const long i = canvas->getMouseNearIndex();
    if (!b || (k != PatcherComponent::HitInlet && k != PatcherComponent::HitOutlet)) return;
    const bool outlet = k == PatcherComponent::HitOutlet;

    // Both the box rect and the inlet or outlet rect are in patching coordinates; the latter is
    // relative to the box, hence the offset. The bubble is placed at the centre of that inlet or
    // outlet and is given the box's screen area.
    t_rect pr{};
    jbox_get_patching_rect(b->box, &pr);
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    canvas->canvasToScreen(pr.x, pr.y, x1, y1);
    canvas->canvasToScreen(pr.x + pr.width, pr.y + pr.height, x2, y2);
    const juce::Rectangle<int> area(x1, y1, std::max(0, x2 - x1), std::max(0, y2 - y1));
    t_rect io{};
    jbox_ioplacement(reinterpret_cast<t_jbox *>(b->box), canvas->getView(), i, &io, outlet ? 1 : 0);
    io.x += pr.x;
    io.y += pr.y;

    // Set from a cord being drawn: 1 when the cord's left end is more than 20 pixels left of the
    // box, -1 when its right end is right of the box's left edge, and 0 otherwise or with no such
    // cord.
    int bias = 0;
    const std::vector<t_object *> &pending = canvas->gestures().getPendingLines();
    if (!pending.empty() && pending.front()) {
        double sx = 0, sy = 0, ex = 0, ey = 0;
        jpatchline_get_startpoint(pending.front(), &sx, &sy);
        jpatchline_get_endpoint(pending.front(), &ex, &ey);
        const double left = std::min(sx, ex), right = std::max(sx, ex);
        if (left < pr.x - 20) bias = 1;
        else if (right > pr.x) bias = -1;
    }

    char text[512] = {0};
    long cold = 0;
    // Asks the box for the text of outlet (2) or inlet (1) number i; cold, when set for an inlet,
    // picks the cool colour and is passed on to the circle.
    assist_getstring(reinterpret_cast<t_jbox *>(b->box), outlet ? 2 : 1, i, text, sizeof text, &cold);
    // The fallback colours apply when the interface file names none: blue-grey for a cold inlet,
    // orange for outlets and hot inlets.
    const juce::Colour circle = namedColour(outlet ? "patcher_outlet" : cold ? "patcher_cool_inlet" : "patcher_hot_inlet",
                                            cold && !outlet ? juce::Colour(97, 153, 194) : juce::Colour(204, 148, 66));
    const juce::Colour background = namedColour("assistance_background", juce::Colour(255, 250, 219));
    const juce::Colour textColour = namedColour("assistance_text", juce::Colour(26, 26, 26));

    // Made once per component and reused on later calls; the destructor sends deleteMe.
    MyBubbleMessageComponent *bb = bubble.getComponent();
    if (!bb) {
        bb = new MyBubbleMessageComponent();
        bb->addToDesktop(kBubbleStyle);
        bb->setAlwaysOnTop(true);
        bubble = bb;
    }
    bb->setFadeTimes(0, 0);
    bb->setUseCircle(true, 0, static_cast<float>(3 * canvas->getZoomFactor()),
                     outlet ? MyBubbleComponent::circleAtBody : MyBubbleComponent::circleAtTip,
                     !outlet && cold != 0);
    // With the assistance preference off, the bubble is hidden and the text goes to the clue area
    // under the box's class name.
    if (preferences_getoption("assistance") == 0) {
        bb->setShowBubble(false);
        kivo::view::clue_writetext(0, object_classname(b->box)->name, text);
    }
    bb->setShowArrow(false);
    bb->setBias(bias);
    bb->setColours(background, background, background.darker(0.15f).withAlpha(1.0f));
    bb->textColour = textColour;
    bb->setUseActivityIndicator(true, juce::Colour(40, 40, 40), circle, true);
    bb->setRound(4);
    int cxs = 0, cys = 0;
    canvas->canvasToScreen(io.x + io.width / 2, io.y + io.height / 2, cxs, cys);
    bb->showAt(cxs, cys, area, juce::String::fromUTF8(text));
}

// ---- AssistancePatcherComponentListener

AssistancePatcherComponentListener::~AssistancePatcherComponentListener() {
    // The timer is stopped before the component goes, so no pending display can start on a deleted
    // listener.
    stopTimer();
    deleteAssistanceComponent();
}

void AssistancePatcherComponentListener::deleteAssistanceComponent() {
    assistanceComponent.reset();
}

// Repeat visits show sooner: entering the same box again within 1 second of the last entry
// (outlets) or 2 seconds (inlets) uses shortDelay, and anything else uses longDelay. Every entry
// restarts the timer and records the box and the time.
void AssistancePatcherComponentListener::enterIo(PatcherComponent *c, bool outlet) {
    if (listenerCommandHeld()) return;
    BoxComponent *b = boxUnderPointer(c);
    const int now = nowMs();
    const int window = outlet ? 1000 : 2000;
    lastDelay = (b == lastBox && now < lastTime + window) ? shortDelay : longDelay;
    pendingCanvas = c;
    startTimer(lastDelay);
    lastBox = b;
    lastTime = now;
    const bool buttonDown = juce::ModifierKeys::getCurrentModifiers().isAnyMouseButtonDown();
    const char *hint;
    if (outlet)
        hint = connecting ? (buttonDown ? "Release mouse button to connect to highlighted outlet"
                                        : "Click and drag to connect to highlighted outlet")
                          : "Click and drag to connect from the outlet";
    else
        hint = connecting ? (buttonDown ? "Release mouse button to connect to highlighted inlet"
                                        : "Click to connect to highlighted inlet")
                          : "Drag to connect from this inlet";
    // The hint goes to the clue area at once, translated; which hint depends on whether a
    // connection is being drawn and whether a mouse button is down.
    kivo::view::clue_writetext(0, "connect", str_tr(hint));
}

void AssistancePatcherComponentListener::exitIo(PatcherComponent *, bool outlet) {
    // Leaving an inlet also cancels a pending display; leaving an outlet
    // lets it run, to show whatever is under the pointer then.
    if (!outlet) pendingCanvas = nullptr;
    // Every exit removes any assistance shown and clears the clue.
    deleteAssistanceComponent();
    kivo::view::clue_clear();
}

// Both the start and the end of a connection take down the current assistance; connecting changes
// only which hints enterIo writes.
void AssistancePatcherComponentListener::mouseConnectBegin(PatcherComponent *) {
    connecting = true;
    deleteAssistanceComponent();
}

void AssistancePatcherComponentListener::mouseConnectEnd(PatcherComponent *) {
    connecting = false;
    deleteAssistanceComponent();
}

// Stopped first so the display is made once per entry; a null pendingCanvas (an inlet was left)
// shows nothing.
void AssistancePatcherComponentListener::timerCallback() {
    stopTimer();
    if (pendingCanvas) makeAssistanceComponent(pendingCanvas);
}

void AssistancePatcherComponentListener::makeAssistanceComponent(PatcherComponent *c) {
    deleteAssistanceComponent();
    // No assistance in presentation mode; the component is added to the canvas as a child without
    // being made visible, and its bubble is the part that shows.
    if (!c || c->getPresentation()) return;
    assistanceComponent = std::make_unique<AssistanceComponent>(c);
    c->addChildComponent(*assistanceComponent);
    assistanceComponent->show();
}

// ---- what tests read and drive

namespace {

// The first listener of type T in list order, oldest first, or null.
template <typename T>
T *listenerOf(PatcherComponent *c) {
    for (void *l : c->getListeners())
        if (auto *t = dynamic_cast<T *>(static_cast<PatcherComponentListener *>(l))) return t;
    return nullptr;
}

// False for a null a, so a null name matches no entry.
bool names_equal(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }

} // namespace

extern "C" {

// Records what is near the pointer (a box wins over a cord), then sends the named event to every
// listener as the canvas would. arg is the flag for moveBoxBegin and sizeBoxBegin. Answers 0 for a
// known name and -1 for an unknown name or no canvas.
long pvprobe_listeners_notify(t_object *view, const char *name, long kind, t_object *box, t_object *line, long index,
                              long arg) {
    PatcherComponent *c = patcherview_canvas(view);
    if (!c || !name) return -1;
    juce::Component *near = nullptr;
    if (box) near = c->boxComponentFromBox(box);
    else if (line) near = c->lineComponentFromLine(line);
    c->setMouseNear(near, static_cast<PatcherComponent::HitTestResult>(kind), index);
    using L = PatcherComponentListener;
    const bool flag = arg != 0;
    // freeingLine gets the cord's component, looked up before dispatch; it is null when the cord
    // has none.
    PatchlineComponent *pl = line ? c->lineComponentFromLine(line) : nullptr;
    const std::pair<const char *, std::function<void(L *)>> table[] = {
        {"mouseEnterOutletArea", [c](L *l) { l->mouseEnterOutletArea(c); }},
        {"mouseExitOutletArea", [c](L *l) { l->mouseExitOutletArea(c); }},
        {"mouseEnterInletArea", [c](L *l) { l->mouseEnterInletArea(c); }},
        {"mouseExitInletArea", [c](L *l) { l->mouseExitInletArea(c); }},
        {"mouseConnectBegin", [c](L *l) { l->mouseConnectBegin(c); }},
        {"mouseConnectEnd", [c](L *l) { l->mouseConnectEnd(c); }},
        {"mouseEnterBox", [c](L *l) { l->mouseEnterBox(c); }},
        {"mouseMoveOverBox", [c](L *l) { l->mouseMoveOverBox(c); }},
        {"mouseExitBox", [c](L *l) { l->mouseExitBox(c); }},
        {"mouseEnterLine", [c](L *l) { l->mouseEnterLine(c); }},
        {"mouseExitLine", [c](L *l) { l->mouseExitLine(c); }},
        {"mouseEnterLineLocked", [c](L *l) { l->mouseEnterLineLocked(c); }},
        {"mouseExitLineLocked", [c](L *l) { l->mouseExitLineLocked(c); }},
        {"moveBoxBegin", [c, flag](L *l) { l->moveBoxBegin(c, flag); }},
        {"movedBox", [c](L *l) { l->movedBox(c); }},
        {"moveBoxEnd", [c](L *l) { l->moveBoxEnd(c); }},
        {"sizeBoxBegin", [c, flag](L *l) { l->sizeBoxBegin(c, flag); }},
        {"sizedBox", [c](L *l) { l->sizedBox(c); }},
        {"sizeBoxEnd", [c](L *l) { l->sizeBoxEnd(c); }},
        {"freeingLine", [c, pl](L *l) { l->freeingLine(c, pl); }},
    };
    for (const auto &[n, fn] : table)
        if (names_equal(name, n)) {
            notifyCanvasListeners(c, fn);
            return 0;
        }
    return -1;
}

// Writes the listener class names comma-separated, newest first as they are notified, cut to size.
// Returns the number of listeners, or -1 for bad arguments.
long pvprobe_listeners_names(t_object *view, char *out, long size) {
    PatcherComponent *c = patcherview_canvas(view);
    if (!c || !out || size <= 0) return -1;
    std::string s;
    notifyCanvasListeners(c, [&s](PatcherComponentListener *l) {
        const char *n = "?";
        if (dynamic_cast<BoxIOComponentListener *>(l)) n = "BoxIOComponentListener";
        else if (dynamic_cast<PatchlinePatcherComponentListener *>(l)) n = "PatchlinePatcherComponentListener";
        else if (dynamic_cast<SignalProbePatcherComponentListener *>(l)) n = "SignalProbePatcherComponentListener";
        else if (dynamic_cast<SizingPatcherComponentListener *>(l)) n = "SizingPatcherComponentListener";
        else if (dynamic_cast<AssistancePatcherComponentListener *>(l)) n = "AssistancePatcherComponentListener";
        if (!s.empty()) s += ",";
        s += n;
    });
    std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
    return static_cast<long>(c->getListeners().size());
}

// Reads one named field of a listener or component. Presence fields answer 1 or 0 and fill object
// or text; component fields answer -1 when there is no component; an unknown field or a missing
// listener answers -1.
long pvprobe_listeners_get(t_object *view, const char *field, t_object *box, t_object **object, char *text,
                           long size) {
    PatcherComponent *c = patcherview_canvas(view);
    if (!c || !field) return -1;
    auto *io = listenerOf<BoxIOComponentListener>(c);
    auto *hover = listenerOf<PatchlinePatcherComponentListener>(c);
    auto *probe = listenerOf<SignalProbePatcherComponentListener>(c);
    auto *sizing = listenerOf<SizingPatcherComponentListener>(c);
    auto *assist = listenerOf<AssistancePatcherComponentListener>(c);
    BoxComponent *bc = box ? c->boxComponentFromBox(box) : nullptr;
    if (object) *object = nullptr;
    if (names_equal(field, "enteredBox") && io) {
        if (object && io->enteredBox) *object = io->enteredBox->box;
        return io->enteredBox ? 1 : 0;
    }
    if (names_equal(field, "hoveredLine") && hover) {
        if (object && hover->hoveredLine) *object = hover->hoveredLine->line;
        return hover->hoveredLine ? 1 : 0;
    }
    if (names_equal(field, "probedLine") && probe) {
        if (object && probe->probedLine) *object = probe->probedLine->line;
        return probe->probedLine ? 1 : 0;
    }
    if (names_equal(field, "hilitedInlet")) return bc ? bc->hilitedInlet : -1;
    if (names_equal(field, "hilitedOutlet")) return bc ? bc->hilitedOutlet : -1;
    if (names_equal(field, "ioHovered")) return bc ? (bc->ioHovered ? 1 : 0) : -1;
    // Here box carries a cord object and is looked up as a cord.
    if (names_equal(field, "mouseIsOver")) {
        PatchlineComponent *lc = box ? c->lineComponentFromLine(box) : nullptr;
        return lc ? (lc->mouseIsOver ? 1 : 0) : -1;
    }
    // Cursor codes: 1 left-right, 2 up-down, 3 four-way, 0 for any other cursor.
    if (names_equal(field, "cursor") && c->getContentComponent()) {
        const juce::MouseCursor cur = c->getContentComponent()->getMouseCursor();
        if (cur == juce::MouseCursor(juce::MouseCursor::LeftRightResizeCursor)) return 1;
        if (cur == juce::MouseCursor(juce::MouseCursor::UpDownResizeCursor)) return 2;
        if (cur == juce::MouseCursor(juce::MouseCursor::UpDownLeftRightResizeCursor)) return 3;
        return 0;
    }
    // The delay enterIo chose, while a display is pending; 0 otherwise.
    if (names_equal(field, "pendingDelay") && assist)
        return assist->isTimerRunning() && assist->pendingCanvas ? assist->lastDelay : 0;
    if (names_equal(field, "assistanceShown") && assist) {
        AssistanceComponent *a = assist->assistanceComponent.get();
        if (text && size > 0) {
            MyBubbleMessageComponent *b = a ? a->bubble.getComponent() : nullptr;
            std::snprintf(text, static_cast<size_t>(size), "%s", b ? b->getText().toRawUTF8() : "");
        }
        return a && a->bubble ? 1 : 0;
    }
    if (names_equal(field, "connecting") && assist) return assist->connecting ? 1 : 0;
    // 1 for the vertical guide plus 2 for the horizontal one.
    if (names_equal(field, "guides") && sizing)
        return (sizing->verticalGuide ? 1 : 0) + (sizing->horizontalGuide ? 2 : 0);
    if (names_equal(field, "guide") && sizing) {
        // The vertical guide's ends (or the horizontal one's when box is
        // given as a marker), as text "x1 y1 x2 y2".
        AlignmentGuideComponent *g = box ? sizing->horizontalGuide.getComponent() : sizing->verticalGuide.getComponent();
        if (!g) return 0;
        if (text && size > 0)
            std::snprintf(text, static_cast<size_t>(size), "%g %g %g %g", g->start.x, g->start.y, g->end.x, g->end.y);
        return 1;
    }
    if (names_equal(field, "infoText") && sizing) {
        MyBubbleMessageComponent *b = sizing->infoBubble.getComponent();
        if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", b ? b->getText().toRawUTF8() : "");
        return b ? 1 : 0;
    }
    if (names_equal(field, "probeBubble") && probe) {
        if (text && size > 0 && probe->bubble)
            std::snprintf(text, static_cast<size_t>(size), "%s", probe->bubble->getText().toRawUTF8());
        return probe->bubble ? 1 : 0;
    }
    if (names_equal(field, "probeWithoutBubble") && probe) return probe->probeWithoutBubble ? 1 : 0;
    // text names the listener whose timer is read: its interval while running, 0 when stopped, -1
    // for an unknown name.
    if (names_equal(field, "timer")) {
        juce::Timer *tm = nullptr;
        if (text && names_equal(text, "hover")) tm = hover;
        else if (text && names_equal(text, "probe")) tm = probe;
        else if (text && names_equal(text, "sizing")) tm = sizing;
        else if (text && names_equal(text, "assistance")) tm = assist;
        return tm ? (tm->isTimerRunning() ? tm->getTimerInterval() : 0) : -1;
    }
    return -1;
}

// Stores each box's current rect as its start properties, which movedBox and sizedBox measure
// deltas from, then hands the components and the sizing mode to the gestures. Returns how many
// boxes had components.
long pvprobe_listeners_setgesture(t_object *view, long count, t_object **boxes, long sizingMode) {
    PatcherComponent *c = patcherview_canvas(view);
    if (!c) return -1;
    std::vector<BoxComponent *> moving;
    for (long i = 0; i < count; ++i) {
        BoxComponent *bc = c->boxComponentFromBox(boxes[i]);
        if (!bc) continue;
        const t_rect r = rectForView(boxes[i], view);
        auto &props = bc->getProperties();
        props.set(PatcherComponent::PROP_START_X, r.x);
        props.set(PatcherComponent::PROP_START_Y, r.y);
        props.set(PatcherComponent::PROP_START_WIDTH, r.width);
        props.set(PatcherComponent::PROP_START_HEIGHT, r.height);
        moving.push_back(bc);
    }
    const long n = static_cast<long>(moving.size());
    c->gestures().setMovingBoxes(std::move(moving), static_cast<PatcherComponent::SizingMode>(sizingMode));
    return n;
}

// Moves one box so its top-left lands at (x, y). Any running move ends first, the box is placed
// under the pointer for moveReference, and the step is its offset from the current rect. A null
// box only ends the move.
long pvprobe_listeners_movestep(t_object *view, t_object *box, double x, double y, long byMouse) {
    PatcherComponent *c = patcherview_canvas(view);
    if (!c) return -1;
    MouseGestures &g = c->gestures();
    if (g.getState().movingBoxes) g.endMoveBoxes();
    if (!box) return 0;
    BoxComponent *bc = c->boxComponentFromBox(box);
    if (!bc) return -1;
    c->setMouseNear(bc, PatcherComponent::HitBox, 0);
    const t_rect r = rectForView(box, view);
    t_atom a;
    atom_setobj(&a, box);
    g.beginMoveBoxes(1, &a, "Move", byMouse != 0);
    g.moveBoxes(x - r.x, y - r.y);
    return 0;
}

// held nonzero means down, 0 up, and -1 goes back to the real key.
void pvprobe_listeners_commandkey(long held) {
    s_listenerCommandOverride = held;
    // Snapping asks the canvas's drop target, the one place of the settings.
    dragprobe_set_command(held);
}

void pvprobe_listeners_settime(long ms) { s_timeOverride = ms; }

// Runs a listener's timer callback at once, whether or not its timer is running; -1 for an unknown
// name or no canvas.
long pvprobe_listeners_firetimer(t_object *view, const char *listener) {
    PatcherComponent *c = patcherview_canvas(view);
    if (!c || !listener) return -1;
    juce::Timer *tm = nullptr;
    if (names_equal(listener, "hover")) tm = listenerOf<PatchlinePatcherComponentListener>(c);
    else if (names_equal(listener, "probe")) tm = listenerOf<SignalProbePatcherComponentListener>(c);
    else if (names_equal(listener, "sizing")) tm = listenerOf<SizingPatcherComponentListener>(c);
    else if (names_equal(listener, "assistance")) tm = listenerOf<AssistancePatcherComponentListener>(c);
    if (!tm) return -1;
    tm->timerCallback();
    return 0;
}

// Gives direct access to litSegments' meter arithmetic.
long pvprobe_listeners_metersegments(double level, long segments) {
    return SignalBubbleMessageComponent::litSegments(level, static_cast<int>(segments));
}

} // extern "C"
