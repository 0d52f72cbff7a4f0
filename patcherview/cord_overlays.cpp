/*
 * Cord and canvas overlays (see cord_overlays.h): the cord deleter, the
 * cord-end handles with their placement on the cord's drawing path, the
 * disabled patcher's veil, the palette target and the tinge; and what
 * tests read of them (canvas_probe.h).
 *
 * Main thread only: every entry is a UI callback, a UI timer or a probe
 * called from the test's main thread.
 */
#include "patcherview/canvas_layers.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/cord_overlays.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "boxes/jpatchline.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jmenu.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jpatcher.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/eventguard.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/patchlinecomponent.h"

namespace {

using kivo::pv::UiEvent;
using kivo::pv::UiEventScope;

// Cords at least this long keep their handles 3.6 in from each end;
// shorter ones move them towards the middle, and below 12 units onto
// vertical stretches at the ends.
constexpr double kFullInsetLength = 17.4;
constexpr double kFullInset = 3.6;
constexpr double kSegment = 6.0;

// Reads the cord's "allpoints" attribute, an x, y list, so 10 atoms give 5 points; a failed read
// counts as 0, and the list the read allocates is freed here.
long allpoints_count(t_object *cord) {
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(cord, gensym("allpoints"), &ac, &av) != KIVO_ERR_NONE) return 0;
    if (av) sysmem_freeptr(av);
    return ac > 0 ? ac / 2 : 0;
}

// Re-expresses a child's mouse event in the coordinates of `c`, so forwarded events reach the
// canvas as if it had received them itself.
juce::MouseEvent relative_to(const juce::MouseEvent &e, juce::Component *c) { return e.getEventRelativeTo(c); }

} // namespace

// ---------------------------------------------------------------------------
// PatchlineDeleterComponent

PatchlineDeleterComponent::PatchlineDeleterComponent(PatcherComponent *canvas, PatchlineComponent *line, int ax,
                                                     int ay)
    : ZoomableComponent(canvas ? canvas->getZoomController() : nullptr), patcherComponent(canvas),
      patchlineComponent(line), x(ax), y(ay) {
    // The shadow belongs to this component, and the component keeps only a raw pointer to it as
    // its effect.
    shadow = std::make_unique<juce::DropShadowEffect>();
    shadow->setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(shadow.get());
}

PatchlineDeleterComponent::~PatchlineDeleterComponent() {
    // The effect is detached before the shadow is destroyed, so the component never holds a
    // pointer to a freed effect.
    setComponentEffect(nullptr);
    shadow.reset();
}

void PatchlineDeleterComponent::mouseExit(const juce::MouseEvent &) {
    UiEventScope scope(UiEvent::Mouse);
    // The button lasts only while the pointer stays on it.
    delete this;
}

void PatchlineDeleterComponent::mouseDown(const juce::MouseEvent &) {
    UiEventScope scope(UiEvent::Mouse);
    // `pressed` only darkens the disc in paint; the delete itself waits for mouseUp.
    pressed = true;
    repaint();
}

void PatchlineDeleterComponent::mouseUp(const juce::MouseEvent &) {
    UiEventScope scope(UiEvent::Mouse);
    // Deletes this component, so nothing may follow in this method.
    kivo::pv::makeDeleterDisappear(patcherComponent, this, patchlineComponent.getComponent());
}

void PatchlineDeleterComponent::paint(juce::Graphics &g, const juce::AffineTransform &t) {
    juce::Colour red = juce::Colours::red.withAlpha(0.85f);
    // darker(0.25) gives the pressed look; the 0.85 alpha is kept.
    if (pressed) red = red.darker(0.25f);
    g.setColour(red);
    juce::Path disc;
    disc.addEllipse(0, 0, diameter, diameter);
    g.fillPath(disc, t);
    // The cross is drawn in the button's own pixels so it stays crisp at
    // every zoom.
    g.setColour(juce::Colours::white);
    g.drawLine(4, 4, diameter - 4, diameter - 4, 1.0f);
    g.drawLine(4, diameter - 4, diameter - 4, 4, 1.0f);
}

// The canvas rectangle is always 13 by 13 from (x, y), the same as the disc's diameter.
void PatchlineDeleterComponent::getBoundsCanvasRelative(double &bx, double &by, double &width, double &height) {
    bx = x;
    by = y;
    width = height = 13;
}

// ---------------------------------------------------------------------------
// PatchlineHandleComponent

PatchlineHandleComponent::PatchlineHandleComponent(PatcherComponent *canvas, PatchlineComponent *line, int index)
    : ZoomableComponent(canvas ? canvas->getZoomController() : nullptr), patcherComponent(canvas),
      patchlineComponent(nullptr), pointIndex(index) {
    // Clicking a handle leaves keyboard focus where it was.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    // `patchlineComponent` starts null, so this only registers the listener and has nothing to
    // remove.
    moveHandleToPatchline(line);
}

PatchlineHandleComponent::~PatchlineHandleComponent() {
    // Unregisters from the cord and tells the gestures to forget this handle, so neither keeps a
    // pointer to a deleted component.
    if (patchlineComponent) patchlineComponent->removeComponentListener(this);
    if (patcherComponent) patcherComponent->gestures().forgetHandle(this);
}

void PatchlineHandleComponent::moveHandleToPatchline(PatchlineComponent *line) {
    // Leaving the old cord before listening to the new one keeps the handle listening to exactly
    // one cord, or to none.
    if (patchlineComponent) patchlineComponent->removeComponentListener(this);
    patchlineComponent = line;
    if (patchlineComponent) patchlineComponent->addComponentListener(this);
}

// When the cord moves or changes size, the handle is placed again on the cord's new path.
void PatchlineHandleComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

void PatchlineHandleComponent::componentBeingDeleted(juce::Component &c) {
    // The canvas releases handles before their cord goes; this only keeps
    // a handle from pointing at a cord component deleted some other way.
    c.removeComponentListener(this);
    if (&c == patchlineComponent) patchlineComponent = nullptr;
}

t_object *PatchlineHandleComponent::getBox() {
    t_object *cord = patchlineComponent ? patchlineComponent->getObject() : nullptr;
    if (!cord) return nullptr;
    // The inlet end is the destination box (box2) and the outlet end is the source box (box1).
    return isInletEnd() ? jpatchline_get_box2(cord) : jpatchline_get_box1(cord);
}

long PatchlineHandleComponent::getIndex() {
    t_object *cord = patchlineComponent ? patchlineComponent->getObject() : nullptr;
    if (!cord) return -1;
    return isInletEnd() ? jpatchline_get_inletnum(cord) : jpatchline_get_outletnum(cord);
}

void PatchlineHandleComponent::getBoundsCanvasRelative(double &bx, double &by, double &width, double &height) {
    // Every early return leaves an empty rectangle, so a handle without a usable cord takes no
    // space.
    bx = by = width = height = 0;
    t_object *cord = patchlineComponent ? patchlineComponent->getObject() : nullptr;
    t_jpatchline *pl = cord ? jpatchline_cast(cord) : nullptr;
    if (!pl) return;
    const long n = allpoints_count(cord);
    // A path needs at least two points, and a pointIndex past the last point gives no placement.
    if (n < 2 || pointIndex >= n) return;
    // The cord's own cached path, never built here: a cord without one is
    // not drawn yet, so neither are its handles.
    auto *cached = static_cast<t_jpath *>(pl->path);
    if (!cached) return;

    const double L = jgraphics_path_getlength(cached);
    // e is the inset from each end. For example, L = 30 gives 3.6, L = 14 gives (14-12)/2 = 1, L =
    // 8 gives -2, and L = 4 gives max(-3, -4) = -3. A negative e selects the vertical stretch
    // below.
    const double e = L >= kFullInsetLength ? kFullInset : std::max(-3.0, (L - 12) / 2);
    const bool inlet = isInletEnd();
    if (inlet) {
        fillColour = juce::Colours::red.withAlpha(0.3f);
        outlineColour = juce::Colours::darkred;
    } else {
        fillColour = juce::Colours::lightgreen.withAlpha(0.3f);
        outlineColour = juce::Colours::darkgreen;
    }
    // f is where the segment starts along the path. With L = 30, the inlet end runs 20.4 to 26.4
    // and the outlet end runs 3.6 to 9.6. With L = 14, they run 7 to 13 and 1 to 7.
    const double f = inlet ? (e < 0 ? L : L - e - kSegment) : std::max(0.0, e);

    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // With e >= 0 the segment follows the path for kSegment (6) units from f.
    if (e >= 0) {
        jgraphics_path_getpointalongpath(cached, f, &x0, &y0);
        jgraphics_path_getpointalongpath(cached, f + kSegment, &x1, &y1);
    } else {
        // Too short to run along: a vertical stretch at the end instead.
        double px = 0, py = 0;
        jgraphics_path_getpointalongpath(cached, f, &px, &py);
        x0 = x1 = px;
        // With L = 8 (e = -2), the inlet segment spans py-4 to py+2 at the path's end, and the
        // outlet segment spans py-2 to py+4 at its start.
        if (inlet) {
            y0 = py - e - kSegment;
            y1 = py - e;
        } else {
            y0 = py + e;
            y1 = py + e + kSegment;
        }
    }
    segment = juce::Line<float>(static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                                static_cast<float>(y1));
    // Three units along a six-unit segment is its midpoint, which is the circle's centre.
    const juce::Point<float> c = segment.getPointAlongLine(3.0f);
    centreX = c.x;
    centreY = c.y;
    // The 12 by 12 square centred on the handle holds the 6-unit circle with margin. Dropping
    // `path` makes the next paint or hit test rebuild it around the new centre.
    bx = centreX - 6;
    by = centreY - 6;
    width = height = 12;
    path.reset();
}

void PatchlineHandleComponent::updatePath() {
    // The circle has a diameter of 6 canvas units around the last placed centre.
    if (!path) path = std::make_unique<juce::Path>();
    path->clear();
    path->addEllipse(centreX - 3, centreY - 3, 6, 6);
}

bool PatchlineHandleComponent::hitTest(int hx, int hy) {
    if (!path) updatePath();
    // Without a zoom controller the position cannot be mapped, so nothing is hit.
    if (!path || !zoomController) return false;
    double cx = 0, cy = 0;
    // hitTest receives component pixels, while the circle is in canvas units.
    zoomController->componentPositionToCanvas(this, hx, hy, cx, cy);
    const juce::Line<float> toCentre(static_cast<float>(cx), static_cast<float>(cy), centreX, centreY);
    // A line to the centre that crosses the circle starts outside it.
    return !path->intersectsLine(toCentre, 1.0f);
}

void PatchlineHandleComponent::paint(juce::Graphics &g, const juce::AffineTransform &t) {
    // While pressed, the handle paints nothing, so only the canvas's drag feedback shows.
    if (buttonDown || !zoomController) return;
    int ox = 0, oy = 0;
    // ox and oy are where the canvas origin falls in this component. Translating by them puts the
    // canvas-unit circle in the right place.
    zoomController->canvasToComponentPosition(this, 0, 0, ox, oy);
    const juce::AffineTransform place = t.translated(static_cast<float>(ox), static_cast<float>(oy));
    if (!path) updatePath();
    // The fill is opaque while the pointer is over the handle; otherwise it uses the 0.3 alpha set
    // at placement.
    g.setColour(pointerOver ? fillColour.withAlpha(1.0f) : fillColour);
    g.fillPath(*path, place);
    g.setColour(outlineColour);
    g.strokePath(*path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                 place);
}

void PatchlineHandleComponent::updateMouseCursor(const juce::ModifierKeys &mods) {
    // Holding Alt shows the copying cursor.
    setMouseCursor(mods.isAltDown() ? juce::MouseCursor::CopyingCursor : juce::MouseCursor::NormalCursor);
}

void PatchlineHandleComponent::mouseMove(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    updateMouseCursor(e.mods);
    // The canvas still sees moves over the handle, so its own hover tracking continues.
    if (patcherComponent) patcherComponent->mouseMove(relative_to(e, patcherComponent));
}

void PatchlineHandleComponent::mouseEnter(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    updateMouseCursor(e.mods);
    pointerOver = true;
    repaint();
    // Called last, after the handle's own state and repaint, as the canvas's choice of active
    // handle.
    kivo::pv::setActivePatchlineHandle(patcherComponent, this);
}

void PatchlineHandleComponent::mouseExit(const juce::MouseEvent &) {
    UiEventScope scope(UiEvent::Mouse);
    pointerOver = false;
    repaint();
    // May delete this handle: nothing may follow.
    kivo::pv::setActivePatchlineHandle(patcherComponent, nullptr);
}

void PatchlineHandleComponent::mouseDown(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    // Set before the repaint, so that repaint hides the handle; the press then continues as the
    // canvas's gesture.
    buttonDown = true;
    repaint();
    if (patcherComponent) patcherComponent->mouseDown(relative_to(e, patcherComponent));
}

void PatchlineHandleComponent::mouseDrag(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    if (patcherComponent) patcherComponent->mouseDrag(relative_to(e, patcherComponent));
}

void PatchlineHandleComponent::mouseUp(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    // Cleared before the canvas is told, because the canvas's release may delete this handle.
    buttonDown = false;
    repaint();
    // The canvas's release may rebuild the handles and take this one.
    if (patcherComponent) patcherComponent->mouseUp(relative_to(e, patcherComponent));
}

// ---------------------------------------------------------------------------
// PatcherComponentDisableScreen

PatcherComponentDisableScreen::PatcherComponentDisableScreen(PatcherComponent *canvas) : patcherComponent(canvas) {
    // The veil takes clicks for itself and its children and stays above the canvas's other
    // children, so nothing under it gets a click.
    setInterceptsMouseClicks(true, true);
    setAlwaysOnTop(true);
    if (patcherComponent) {
        // The veil covers the canvas from its origin and follows the canvas's size through the
        // listener.
        setBounds(0, 0, patcherComponent->getWidth(), patcherComponent->getHeight());
        patcherComponent->addComponentListener(this);
    }
}

PatcherComponentDisableScreen::~PatcherComponentDisableScreen() {
    if (patcherComponent) {
        patcherComponent->removeComponentListener(this);
        // The canvas's pointer is cleared only when it is this veil, so a replacement veil is not
        // unset.
        if (patcherComponent->getDisableScreen() == this) patcherComponent->setDisableScreen(nullptr);
    }
}

void PatcherComponentDisableScreen::paint(juce::Graphics &g) {
    // Light grey at 0.7 alpha, so the patcher stays visible under the veil.
    g.fillAll(juce::Colour(static_cast<juce::uint8>(245), 245, 245, 0.7f));
}

void PatcherComponentDisableScreen::componentMovedOrResized(juce::Component &c, bool, bool resized) {
    // The bounds always start at 0, 0, so only a resize needs handling.
    if (resized) setBounds(0, 0, c.getWidth(), c.getHeight());
}

void PatcherComponentDisableScreen::componentBeingDeleted(juce::Component &c) {
    // Unregisters and forgets the canvas, so the destructor does not touch a deleted canvas.
    c.removeComponentListener(this);
    if (&c == patcherComponent) patcherComponent = nullptr;
}

// ---------------------------------------------------------------------------
// PaletteTargetComponent

PaletteTargetComponent::PaletteTargetComponent(PatcherComponent *canvas, int ax, int ay)
    : ZoomableComponent(canvas ? canvas->getZoomController() : nullptr), patcherComponent(canvas), x(ax), y(ay) {
    // The pulse advances every 200 ms for as long as the target exists.
    startTimer(200);
}

PaletteTargetComponent::~PaletteTargetComponent() {
    stopTimer();
    // Clears the canvas's pointer only when it still points at this target.
    if (patcherComponent && patcherComponent->getTargetComponent() == this) patcherComponent->setTargetComponent(nullptr);
}

void PaletteTargetComponent::paint(juce::Graphics &g, const juce::AffineTransform &) {
    const int w = getWidth(), h = getHeight();
    g.setColour(juce::Colours::red.withAlpha(static_cast<float>(opacity)));
    // The outline is inset 2 pixels and 4 pixels wide, with a 6-pixel dot at the centre.
    g.drawRoundedRectangle(2.0f, 2.0f, static_cast<float>(w - 4), static_cast<float>(h - 4), 6.0f, 4.0f);
    g.fillRoundedRectangle(static_cast<float>(w / 2 - 3), static_cast<float>(h / 2 - 3), 6.0f, 6.0f, 2.0f);
}

void PaletteTargetComponent::getBoundsCanvasRelative(double &bx, double &by, double &width, double &height) {
    bx = x;
    by = y;
    width = height = size;
}

void PaletteTargetComponent::timerCallback() {
    // Starting from 0.2 with step 0.1, opacity climbs to about 0.8, then turns and falls back to
    // about 0.2. One full pulse is about 12 ticks, roughly 2.4 s.
    opacity += opacityStep;
    if (opacity > 0.7) opacityStep = -0.1;
    else if (opacity < 0.3) opacityStep = 0.1;
    repaint();
}

// ---------------------------------------------------------------------------
// TingeComponent

TingeComponent::TingeComponent(t_rect *r, PatcherComponent *canvas)
    : ZoomableComponent(canvas ? canvas->getZoomController() : nullptr), patcherComponent(canvas) {
    // The tinge never takes clicks, so the boxes under it stay usable.
    setInterceptsMouseClicks(false, false);
    // Grows the rectangle by 4 on each side, so (10, 10, 50, 20) becomes (6, 6, 58, 28). A null
    // rectangle gives an empty one.
    rect = r ? t_rect{r->x - 4, r->y - 4, r->width + 8, r->height + 8} : t_rect{};
}

TingeComponent::~TingeComponent() { stopTimer(); }

void TingeComponent::paint(juce::Graphics &g, const juce::AffineTransform &) {
    // Painting is in component pixels, so the 9-unit corner radius is scaled by the zoom to keep
    // its canvas size.
    const double z = zoomController ? zoomController->getZoom() : 1.0;
    g.setColour(colour.withAlpha(static_cast<float>(opacity)));
    g.fillRoundedRectangle(0.0f, 0.0f, static_cast<float>(getWidth()), static_cast<float>(getHeight()),
                           static_cast<float>(9 * z));
}

void TingeComponent::getBoundsCanvasRelative(double &bx, double &by, double &width, double &height) {
    bx = rect.x;
    by = rect.y;
    width = rect.width;
    height = rect.height;
}

void TingeComponent::show(bool hilite, bool sticky) {
    // A second show restarts the tinge at full strength and leaves the fade.
    opacity = 0.5;
    fading = false;
    // Transparent black is the colour unless the named colour lookup sets another.
    colour = juce::Colours::transparentBlack;
    jcolor_getjucecolor(gensym(hilite ? "patcher_tinge_hilite" : "patcher_tinge_object"), &colour);
    // A sticky tinge starts no timer; it stays until fadeOut is called.
    if (!sticky) startTimer(hilite ? 2500 : 1000);
}

void TingeComponent::fadeOut() {
    // Fading reuses the same timer at 100 ms ticks.
    fading = true;
    startTimer(100);
}

void TingeComponent::timerCallback() {
    // The first tick after show's delay switches into the fade and restarts the timer at 100 ms.
    if (!fading) fadeOut();
    repaint();
    // Each tick takes 0.05 off the opacity, so a tinge at 0.5 lasts about ten ticks, about one
    // second of fading.
    if (opacity > 0.05) {
        opacity -= 0.05;
        return;
    }
    // Deleting a timer from its own callback is allowed; nothing may follow.
    delete this;
}

// ---------------------------------------------------------------------------
// What the canvas's gestures call

namespace kivo::pv {

void setActivePatchlineHandle(PatcherComponent *canvas, PatchlineHandleComponent *handle) {
    // A null canvas does nothing.
    if (canvas) canvas->gestures().setPatchlineHandleComponent(handle);
}

void makeDeleterDisappear(PatcherComponent *canvas, PatchlineDeleterComponent *deleter, PatchlineComponent *line) {
    // The cord object is read from the cord component before anything is deleted.
    t_object *cord = line ? line->getObject() : nullptr;
    // The deleter is always deleted, so its mouseUp must not touch itself after this call.
    delete deleter;
    // A cord component that is already gone leaves only the deleter to remove.
    if (!cord) return;
    // Deleting a cord is an edit like any other: undoable, logged and
    // marking the patcher dirty, so it cannot be lost without a prompt.
    auto *controller = canvas ? reinterpret_cast<t_jpatchercontroller *>(canvas->getController()) : nullptr;
    t_atom a;
    atom_setobj(&a, cord);
    // Without a controller, or when the controller's removal fails, the cord is freed directly,
    // and then no undo step is recorded.
    if (!controller || jpatchercontroller_removelines(controller, 1, &a) != 0) object_free(cord);
}

} // namespace kivo::pv

// ---------------------------------------------------------------------------
// What tests read of the overlays (canvas_probe.h)

namespace {

// Overlays made through the probes, by number; a number stays valid (and
// answers "gone") after its overlay deleted itself.
std::map<long, juce::Component::SafePointer<juce::Component>> &made() {
    // A function-local map, made on first use.
    static std::map<long, juce::Component::SafePointer<juce::Component>> m;
    return m;
}

long remember(juce::Component *c) {
    // Ids start at 1 and are never reused, so an id of 0 or below never names an overlay.
    static long next = 0;
    made()[++next] = c;
    return next;
}

juce::Component *overlay(long id) {
    auto it = made().find(id);
    // An unknown id, or one whose overlay deleted itself, gives null, because the SafePointer
    // clears itself.
    return it == made().end() ? nullptr : it->second.getComponent();
}

// A null name never matches.
bool same_name(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }

void put_rgba(const juce::Colour &c, t_jrgba *out) {
    // Each colour output is optional.
    if (!out) return;
    out->red = c.getFloatRed();
    out->green = c.getFloatGreen();
    out->blue = c.getFloatBlue();
    out->alpha = c.getFloatAlpha();
}

} // namespace

extern "C" {

long pvprobe_overlay_deleter(t_object *view, t_object *line, int ex, int ey) {
    // Answers -1 when the view has no canvas or the cord has no component there.
    PatcherComponent *pc = patcherview_canvas(view);
    PatchlineComponent *lc = pc ? pc->lineComponentFromLine(line) : nullptr;
    if (!lc) return -1;
    // The deleter goes 8 pixels up and left of (ex, ey) as a direct child of the canvas. Its
    // component is 16 by 16 pixels, while its canvas rectangle stays 13 by 13.
    auto *d = new PatchlineDeleterComponent(pc, lc, ex - 8, ey - 8);
    pc->addAndMakeVisible(d);
    d->setBounds(ex - 8, ey - 8, 16, 16);
    return remember(d);
}

long pvprobe_overlay_handle(t_object *view, t_object *line, long pointIndex) {
    PatcherComponent *pc = patcherview_canvas(view);
    PatchlineComponent *lc = pc ? pc->lineComponentFromLine(line) : nullptr;
    // Handles need the editing layer, so a canvas without one answers -1.
    if (!lc || !pc->layers().editingLayer()) return -1;
    auto *h = new PatchlineHandleComponent(pc, lc, static_cast<int>(pointIndex));
    pc->layers().editingLayer()->addAndMakeVisible(h);
    // Places the handle at once from the cord's cached path; it gets empty bounds when the cord
    // has not been drawn yet.
    h->updateComponentBounds();
    return remember(h);
}

long pvprobe_overlay_disablescreen(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    // Deleting the old veil clears the canvas's pointer through its destructor before the new veil
    // is set. Deleting a null pointer does nothing.
    delete pc->getDisableScreen();
    auto *s = new PatcherComponentDisableScreen(pc);
    pc->setDisableScreen(s);
    pc->addAndMakeVisible(s);
    return remember(s);
}

long pvprobe_overlay_target(t_object *view, int x, int y) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->layers().editingLayer()) return -1;
    // The palette target is replaced the same way, so a canvas has at most one target made this
    // way.
    delete pc->getTargetComponent();
    auto *t = new PaletteTargetComponent(pc, x, y);
    pc->setTargetComponent(t);
    pc->layers().editingLayer()->addAndMakeVisible(t);
    t->updateComponentBounds();
    return remember(t);
}

long pvprobe_overlay_tinge(t_object *view, const t_rect *rect, long hilite, long sticky) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->layers().editingLayer() || !rect) return -1;
    // A copy is taken because the tinge's constructor takes a non-const rectangle.
    t_rect r = *rect;
    auto *t = new TingeComponent(&r, pc);
    pc->layers().editingLayer()->addAndMakeVisible(t);
    t->updateComponentBounds();
    // Shown after placement, so sticky and hilite choose the timer as in normal use.
    t->show(hilite != 0, sticky != 0);
    return remember(t);
}

long pvprobe_overlay_alive(long id) { return overlay(id) ? 1 : 0; }

long pvprobe_overlay_free(long id) {
    juce::Component *c = overlay(id);
    if (!c) return -1;
    // Deleting clears the SafePointer, so later probes on this id answer "gone".
    delete c;
    return 0;
}

long pvprobe_overlay_bounds(long id, double canvas[4], int local[4]) {
    juce::Component *c = overlay(id);
    if (!c) return -1;
    if (canvas) {
        // Only zoomable overlays have canvas bounds; the veil reports zeros.
        if (auto *z = dynamic_cast<ZoomableComponent *>(c))
            z->getBoundsCanvasRelative(canvas[0], canvas[1], canvas[2], canvas[3]);
        else
            canvas[0] = canvas[1] = canvas[2] = canvas[3] = 0;
    }
    if (local) {
        local[0] = c->getX();
        local[1] = c->getY();
        local[2] = c->getWidth();
        local[3] = c->getHeight();
    }
    return 0;
}

long pvprobe_overlay_place(long id) {
    auto *z = dynamic_cast<ZoomableComponent *>(overlay(id));
    if (!z) return -1;
    // Runs the overlay's placement again, which for a handle also recomputes its segment and
    // centre.
    z->updateComponentBounds();
    return 0;
}

// The segment and centre are those of the handle's last placement, not recomputed here.
long pvprobe_overlay_handle_state(long id, double segment[4], double centre[2], t_jrgba *fill, t_jrgba *outline) {
    auto *h = dynamic_cast<PatchlineHandleComponent *>(overlay(id));
    if (!h) return -1;
    if (segment) {
        segment[0] = h->segment.getStartX();
        segment[1] = h->segment.getStartY();
        segment[2] = h->segment.getEndX();
        segment[3] = h->segment.getEndY();
    }
    if (centre) {
        centre[0] = h->centreX;
        centre[1] = h->centreY;
    }
    put_rgba(h->fillColour, fill);
    put_rgba(h->outlineColour, outline);
    return 0;
}

long pvprobe_overlay_handle_end(long id, t_object **box, long *index) {
    auto *h = dynamic_cast<PatchlineHandleComponent *>(overlay(id));
    if (!h) return -1;
    if (box) *box = h->getBox();
    if (index) *index = h->getIndex();
    return 0;
}

long pvprobe_overlay_handle_move(long id, t_object *view, t_object *line) {
    auto *h = dynamic_cast<PatchlineHandleComponent *>(overlay(id));
    if (!h) return -1;
    PatcherComponent *pc = patcherview_canvas(view);
    // A null view or line, or a cord with no component, detaches the handle from any cord.
    h->moveHandleToPatchline(pc && line ? pc->lineComponentFromLine(line) : nullptr);
    return 0;
}

long pvprobe_overlay_is_active(long id) {
    juce::Component *c = overlay(id);
    auto *h = dynamic_cast<PatchlineHandleComponent *>(c);
    if (!h || !h->patcherComponent) return -1;
    // Answers -1 for anything but a handle with a canvas, 1 when it is the gestures' active
    // handle, and 0 otherwise.
    return h->patcherComponent->gestures().getActiveLineHandle() == c ? 1 : 0;
}

long pvprobe_overlay_hittest(long id, int x, int y) {
    juce::Component *c = overlay(id);
    if (!c) return -1;
    // (x, y) are in the overlay's own component pixels.
    return c->hitTest(x, y) ? 1 : 0;
}

long pvprobe_overlay_at(t_object *view, long id, int x, int y) {
    PatcherComponent *pc = patcherview_canvas(view);
    juce::Component *c = overlay(id);
    if (!pc || !c) return -1;
    // The canvas looks through its children for the component at (x, y) in its own pixels, so an
    // overlay in the editing layer can be found.
    juce::Component *at = pc->getComponentAt(x, y);
    return at == c ? 1 : 0;
}

long pvprobe_overlay_mouse(long id, const char *what, int x, int y, long modifiers) {
    juce::Component *c = overlay(id);
    if (!c || !what) return -1;
    const juce::Point<float> pos(static_cast<float>(x), static_cast<float>(y));
    const bool down = same_name(what, "down"), drag = same_name(what, "drag");
    // The event is built before the name is checked, with a click count of 1. An unknown name
    // still answers -1 and sends no event.
    const juce::MouseEvent e = synthesizedMouseEvent(c, what, pos, modifiers, 1);
    if (down) c->mouseDown(e);
    else if (drag) c->mouseDrag(e);
    else if (same_name(what, "up")) c->mouseUp(e);
    else if (same_name(what, "move")) c->mouseMove(e);
    else if (same_name(what, "enter")) c->mouseEnter(e);
    else if (same_name(what, "exit")) c->mouseExit(e);
    else return -1;
    return 0;
}

long pvprobe_overlay_cursor(long id) {
    juce::Component *c = overlay(id);
    if (!c) return -1;
    // 1 only for the copying cursor, which a handle shows while Alt is held.
    return c->getMouseCursor() == juce::MouseCursor(juce::MouseCursor::CopyingCursor) ? 1 : 0;
}

long pvprobe_overlay_timer(long id, long *interval, double *opacity, double *step, long *fading) {
    juce::Component *c = overlay(id);
    if (!c) return -1;
    if (auto *t = dynamic_cast<PaletteTargetComponent *>(c)) {
        // A stopped timer reports an interval of 0. Targets have no fading flag, and tinges have
        // no step.
        if (interval) *interval = t->isTimerRunning() ? t->getTimerInterval() : 0;
        if (opacity) *opacity = t->opacity;
        if (step) *step = t->opacityStep;
        if (fading) *fading = 0;
        return 0;
    }
    if (auto *t = dynamic_cast<TingeComponent *>(c)) {
        if (interval) *interval = t->isTimerRunning() ? t->getTimerInterval() : 0;
        if (opacity) *opacity = t->opacity;
        if (step) *step = 0;
        if (fading) *fading = t->fading ? 1 : 0;
        return 0;
    }
    return -1;
}

long pvprobe_overlay_tick(long id) {
    juce::Component *c = overlay(id);
    // Calls the callback directly, without waiting for the timer. A tinge may delete itself here,
    // and a deleted or non-timer overlay answers -1.
    if (auto *t = dynamic_cast<juce::Timer *>(c)) {
        t->timerCallback();
        return 0;
    }
    return -1;
}

long pvprobe_overlay_fade(long id) {
    auto *t = dynamic_cast<TingeComponent *>(overlay(id));
    if (!t) return -1;
    // Starts the fade as the canvas does for a kept tinge; the fade then runs on its 100 ms timer.
    t->fadeOut();
    return 0;
}

t_jsurface *pvprobe_overlay_paint(long id) {
    juce::Component *c = overlay(id);
    // Zero-sized overlays have nothing to snapshot and return null.
    if (!c || c->getWidth() <= 0 || c->getHeight() <= 0) return nullptr;
    // The snapshot is taken at scale 1 and is not clipped to the component's parents.
    juce::Image image = c->createComponentSnapshot(c->getLocalBounds(), false, 1.0f);
    return jgraphics_image_surface_create_from_juce_image(image);
}

} // extern "C"
