/*
 * The view side of one patch cord (see patcherview/patchlinecomponent.h).
 *
 * The cord object answers every geometric question ("paint", "getbounds",
 * "hittest", "getpath", "allpoints"); this file only places, selects and
 * decorates. Everything a cord component makes (shadow, badge, bubble,
 * message dot) is owned by it and goes with it: the dot and the bubble may
 * end themselves earlier, and then clear their owner's pointer first.
 *
 * Message dot states (PatchlineMessageAnimation):
 *   breakpoint travel --250 ms--> holding --500 ms--> breakpoint travel ...
 *   continue travel   --250 ms--> deleted (by its owner's pointer)
 * triggerContinueAnimation() moves any state to a continue travel.
 */
#include "patcherview/canvas_layers.h"
#include "patcherview/patchlinecomponent.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "boxes/jpatchline.h"
#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/msgtext.h"
#include "kivo/sysmem.h"
#include "kernel/msgdebug_internal.h"
#include "patcherview/eventguard.h"
#include "patcherview/canvas_probe.h"
#include "ui/bubbles.h"

namespace {

using kivo::classhelp::sym;

void *as_arg(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

// Number of message dots alive, for the tests that check none outlives its
// cord component.
long g_animationsAlive = 0;

// The message debugger's trace mode: badges show fully while it is on.
bool debuggingEnabled() { return g_kivo_trace.load(std::memory_order_relaxed) != 0; }

// (id, flags) of the cord's watchpoint; false without one.
bool watchpointOf(t_object *line, long &id, long &flags) {
    // Both outputs are set before anything is read, so a caller that ignores the result still gets
    // id -1 and flags 0; the badge treats id -1 as "no number to show".
    id = -1;
    flags = 0;
    t_object *w = object_attr_getobj(line, sym("wiretap"));
    if (w) {
        id = wiretap_get_id(w);
        flags = wiretap_get_flags(w);
        return true;
    }
    // Without a watchpoint object the cord keeps the watchpoint as numbers.
    long ac = 0;
    t_atom *av = nullptr;
    bool has = false;
    // A zero result from object_attr_getvalueof is success here. The first two atoms are taken as
    // (id, flags), and a pair of zeros counts as no watchpoint. For example, (0, 2) gives id -1,
    // flags 2 and true, so the badge is drawn in the break colour with no text.
    if (!object_attr_getvalueof(line, sym("wiretap_info"), &ac, &av) && ac >= 2 && av) {
        long i = static_cast<long>(atom_getlong(av)), f = static_cast<long>(atom_getlong(av + 1));
        if (i || f) {
            id = i ? i : -1;
            flags = f;
            has = true;
        }
    }
    // The atom array is freed whether or not its values were used, since a short or failed read
    // can still have allocated it.
    if (av) sysmem_freeptr(av);
    return has;
}

// A disabled cord gets a badge (an "x") even without a watchpoint; see updateBadge.
bool isDisabled(t_object *line) { return object_attr_getlong(line, sym("disabled")) != 0; }

// Without a path from the cord this answers an empty path, whose length is 0, so the dot then
// travels nowhere.
juce::Path uiPathOf(t_object *line) {
    auto *p = static_cast<t_jpath *>(object_method(line, sym("getpath")));
    return p ? p->path : juce::Path();
}

} // namespace

// ---- badge

class PatchlineBadgeComponent : public ZoomableComponent, public juce::ChangeListener {
public:
    // The three colours are static and filled by the first badge ever made. The badge draws a drop
    // shadow through its component effect. It listens to its owner so that the owner's change
    // message re-places it.
    explicit PatchlineBadgeComponent(PatchlineComponent *owner)
        : ZoomableComponent(owner->zoomController), patchlineComponent(owner) {
        shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {}));
        if (!coloursSet) {
            monitorColour = juce::Colour(234, 161, 88);
            breakColour = juce::Colour(221, 70, 82);
            disabledColour = juce::Colour(204, 219, 204);
            coloursSet = true;
        }
        setInterceptsMouseClicks(false, false);
        setComponentEffect(&shadow);
        patchlineComponent->addChangeListener(this);
    }
    // The effect is detached before the shadow member is destroyed. Removing the listener needs a
    // live owner, which holds because the owner resets its badge in its own destructor.
    ~PatchlineBadgeComponent() override {
        setComponentEffect(nullptr);
        patchlineComponent->removeChangeListener(this);
    }

    // The badge is hidden when the canvas is locked and the cord hidden. It is also hidden when
    // locked, not tracing and not disabled. Otherwise it shows at 0.4 alpha, or fully while trace
    // mode is on. Its text is "x" for a disabled cord, else the watchpoint id, else nothing.
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override {
        kivo::pv::UiEventScope scope(kivo::pv::UiEvent::Paint);
        t_object *line = patchlineComponent->line;
        PatcherComponent *canvas = patchlineComponent->patcherComponent;
        const bool locked = canvas && canvas->getLocked();
        const bool disabled = isDisabled(line);
        if (locked && object_attr_getlong(line, sym("hidden"))) return;
        if (!debuggingEnabled() && locked && !disabled) return;
        const float alpha = debuggingEnabled() ? 1.0f : 0.4f;
        long id = -1, flags = 0;
        watchpointOf(line, id, flags);
        juce::String text = disabled ? juce::String("x") : id != -1 ? juce::String(id) : juce::String();

        g.addTransform(t);
        const float s = size;
        // Flags bit 1 is monitor and bit 2 is break. With both set and the cord enabled, it draws
        // a monitor-coloured disc with a break-coloured inner disc at 60%: at size 16, that is 9.6
        // across, inset 3.2.
        if ((flags & 3) == 3 && !disabled) {
            g.setColour(monitorColour.withMultipliedAlpha(alpha));
            g.fillEllipse(0, 0, s, s);
            g.setColour(breakColour.withMultipliedAlpha(alpha));
            g.fillEllipse(0.2f * s, 0.2f * s, 0.6f * s, 0.6f * s);
        } else {
            // The break bit or disabled gives red, the monitor bit alone gives orange, and no bits
            // gives the pale colour.
            juce::Colour c = (flags & 2) || disabled ? breakColour : (flags & 1) ? monitorColour : disabledColour;
            g.setColour(c.withMultipliedAlpha(alpha));
            g.fillEllipse(0, 0, s, s);
        }
        if (text.isNotEmpty()) {
            // Ink is white on the strong colours and grey on the pale one. Text longer than one
            // character, such as id 12, drops from 14 to 12 points to fit the disc.
            juce::Colour ink = flags || disabled ? juce::Colours::white : juce::Colour(85, 85, 85);
            g.setColour(ink.withMultipliedAlpha(alpha));
            g.setFont(juce::Font("Arial", text.length() > 1 ? 12.0f : 14.0f, juce::Font::bold));
            g.drawText(text, juce::Rectangle<float>(0, 0, s, s), juce::Justification::centred, false);
        }
    }

    // The badge is centred on the midpoint of the cord's longest segment. For the segment
    // (10,20)-(50,20), the centre is (30,20), giving x 22, y 12 and width 18. The centre's
    // distance along the path is kept as pathPosition, where a breakpoint dot stops.
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override {
        double x1, y1, x2, y2;
        patchlineComponent->getLongestSegmentCanvasRelative(x1, y1, x2, y2);
        const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
        x = cx - size / 2;
        y = cy - size / 2;
        width = height = size + 2;
        if (auto *p = static_cast<t_jpath *>(object_method(patchlineComponent->line, sym("getpath"))))
            pathPosition = static_cast<float>(jgraphics_path_getnearestpoint(p, cx, cy, nullptr, nullptr));
    }

    // notify_linechanged sends this after the cord moves, so the badge follows the new longest
    // segment.
    void changeListenerCallback(juce::ChangeBroadcaster *) override { updateComponentBounds(); }

    // Diameter of the badge in the units getBoundsCanvasRelative answers in.
    float size = 16;
    PatchlineComponent *patchlineComponent;
    juce::DropShadowEffect shadow;
    float pathPosition = 0;

    static juce::Colour monitorColour, breakColour, disabledColour;
    static bool coloursSet;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineBadgeComponent)
};

// Filled by the first constructor; see coloursSet.
juce::Colour PatchlineBadgeComponent::monitorColour, PatchlineBadgeComponent::breakColour,
    PatchlineBadgeComponent::disabledColour;
bool PatchlineBadgeComponent::coloursSet = false;

// ---- travelling message dot

class PatchlineMessageAnimation : public ZoomableComponent, public juce::ChangeListener, public juce::Timer {
public:
    // Counted so pvprobe_line_animations_alive can report dots that outlive their cord component.
    // Listens to the owner to follow path changes.
    PatchlineMessageAnimation(PatchlineComponent *owner, PatchlineBadgeComponent *b)
        : ZoomableComponent(owner->zoomController), patchlineComponent(owner), badge(b) {
        ++g_animationsAlive;
        setInterceptsMouseClicks(false, false);
        patchlineComponent->addChangeListener(this);
    }
    // The timer stops first so no callback can reach a half-destroyed dot.
    ~PatchlineMessageAnimation() override {
        stopTimer();
        patchlineComponent->removeChangeListener(this);
        --g_animationsAlive;
    }

    // The badge can come and go while the dot runs; ask the owner each time
    // rather than keep the one it had at the start.
    float badgePosition() const {
        PatchlineBadgeComponent *b = patchlineComponent->badge.get();
        return b ? b->pathPosition : path.getLength() / 2;
    }

    // The dot travels from the path's start to the badge, or to the middle of the path without a
    // badge.
    void triggerBreakpointAnimation() {
        path = uiPathOf(patchlineComponent->line);
        start(0, badgePosition(), true);
    }
    // The dot runs from the badge to the path's end. With length 200 and the badge at 80, it
    // covers 80 to 200 in 250 ms, then deletes itself.
    void triggerContinueAnimation() {
        path = uiPathOf(patchlineComponent->line);
        start(badgePosition(), path.getLength(), false);
    }

    // When a hold expires, travel restarts from startPosition with elapsed 0 and the timer goes
    // back to 20 ms. So a breakpoint dot loops: 250 ms of travel, a 500 ms rest at the badge, then
    // travel again. The unsigned subtraction stays correct across a wrap of the millisecond
    // counter.
    void timerCallback() override {
        const juce::uint32 now = juce::Time::getMillisecondCounter();
        juce::uint32 elapsed = 0;
        if (holding) {
            position = startPosition;
            startTime = now;
            holding = false;
            startTimer(timerInterval);
        } else {
            elapsed = now - startTime;
        }
        // Linear travel: elapsed 100 from 0 to 80 gives 0 + 80 * 100 / 250 = 32.
        if (elapsed < static_cast<juce::uint32>(travelTime)) {
            position = startPosition + (endPosition - startPosition) * static_cast<float>(elapsed) / travelTime;
        } else if (breakpoint) {
            holding = true;
            position = endPosition;
            startTimer(holdTime);
        } else {
            stopTimer();
            // Resetting the owner's pointer deletes this; nothing may follow.
            patchlineComponent->messageAnimation.reset();
            return;
        }
        updateComponentBounds();
    }

    // After a path change, startPosition stays put and only the end is recomputed; a resting dot
    // jumps to the new end at once.
    void changeListenerCallback(juce::ChangeBroadcaster *) override {
        path = uiPathOf(patchlineComponent->line);
        endPosition = breakpoint ? badgePosition() : path.getLength();
        if (holding) position = endPosition;
        updateComponentBounds();
    }

    // The dot is centred on the path point at distance position; an empty path puts it at the
    // origin.
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override {
        juce::Point<float> p = path.isEmpty() ? juce::Point<float>() : path.getPointAlongPath(position);
        x = p.x - dotSize / 2;
        y = p.y - dotSize / 2;
        width = height = dotSize + 2;
    }

    // A one-unit margin keeps the disc inside the bounds made two units larger than dotSize.
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override {
        kivo::pv::UiEventScope scope(kivo::pv::UiEvent::Paint);
        g.addTransform(t);
        g.setColour(juce::Colour(59, 182, 153).withAlpha(0.77f));
        g.fillEllipse(1, 1, dotSize - 2, dotSize - 2);
    }

    PatchlineComponent *patchlineComponent;
    PatchlineBadgeComponent *badge;
    // Timings in milliseconds: the rest at the badge, the timer period while travelling, and the
    // length of one travel.
    int holdTime = 500;
    int timerInterval = 20;
    int travelTime = 250;
    float dotSize = 14;
    juce::Path path;
    float startPosition = 0, endPosition = 0;
    juce::uint32 startTime = 0;
    bool breakpoint = false;
    // True only between reaching a breakpoint end and the next timer callback.
    bool holding = false;
    // Distance along path, in the path's own units.
    float position = 0;

private:
    // Any state, even a rest, restarts here as fresh travel, because holding is cleared and the
    // timer restarted.
    void start(float from, float to, bool isBreakpoint) {
        startPosition = from;
        endPosition = to;
        startTime = juce::Time::getMillisecondCounter();
        position = from;
        breakpoint = isBreakpoint;
        holding = false;
        startTimer(timerInterval);
        updateComponentBounds();
    }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineMessageAnimation)
};

// ---- watchpoint bubble

class WatchpointDisplayComponent : public MyBubbleMessageComponent {
public:
    // The bubble takes clicks, fades in at once and out over 250 ms, and shows each message for
    // 1500 ms.
    explicit WatchpointDisplayComponent(PatchlineComponent *owner) : patchlineComponent(owner) {
        setInterceptsMouseClicks(true, true);
        setUseActivityIndicator(true, juce::Colour(255, 230, 128), juce::Colour(153, 153, 153), false);
        setFadeTimes(0, 250);
        setMessageDuration(1500);
    }
    ~WatchpointDisplayComponent() override {
        // The bubble deletes itself once faded; its owner must not keep the
        // pointer. When the owner deletes it, the pointer is already clear.
        if (patchlineComponent->watchpointDisplay.get() == this) patchlineComponent->watchpointDisplay.release();
    }
    // Nothing beyond the message text is drawn.
    void paintExtraContent(juce::Graphics &) override {}

    PatchlineComponent *patchlineComponent;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WatchpointDisplayComponent)
};

// ---- the cord component

const juce::Identifier PatchlineComponent::PROP_PATCHLINECOMPONENT("PatchlineComponent");

// The cord component ignores mouse clicks itself; hits are asked through hitTest and intersects.
// updateBadge runs here so a watched or disabled cord shows its badge from the start.
PatchlineComponent::PatchlineComponent(PatcherComponent *canvas, t_object *l)
    : SelectableComponent(canvas), patcherComponent(canvas), line(l) {
    getProperties().set(PROP_PATCHLINECOMPONENT, true);
    getProperties().set("selected", false);
    setInterceptsMouseClicks(false, false);
    updateBadge();
}

// The effect is detached before the shadow it points to is freed. The parent repaints the old
// bounds so the area no longer shows the cord.
PatchlineComponent::~PatchlineComponent() {
    setComponentEffect(nullptr);
    shadowEffect.reset();
    // Each of these listens to this component: they go before it does.
    messageAnimation.reset();
    watchpointDisplay.reset();
    badge.reset();
    if (juce::Component *parent = getParentComponent()) parent->repaint(getBounds());
}

// The origin shift makes drawing land in world coordinates. The cord object paints through the
// view's current graphics context, set only for the call and cleared before destroying, so the
// view never holds a freed context. Selected and mouse-over states go to the cord's paint method
// as flags.
void PatchlineComponent::paint(juce::Graphics &g, const juce::AffineTransform &t) {
    kivo::pv::UiEventScope scope(kivo::pv::UiEvent::Paint);
    if (!line || !patcherComponent) return;
    g.setOrigin(zoomController->worldOriginX - getX(), zoomController->worldOriginY - getY());
    double x, y, w, h;
    getBoundsCanvasRelative(x, y, w, h);
    t_jgraphics *jg = jgraphics_create_internal(g, t, w, h);
    if (!jg) return;
    t_object *view = patcherComponent->getView();
    patcherview_set_jgraphics(view, jg);
    object_method(line, sym("paint"), view, as_arg(isSelected() ? 1 : 0), as_arg(mouseIsOver ? 1 : 0));
    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(jg);
}

// When there is no cord, the bounds are all zero.
void PatchlineComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height) {
    t_rect r{};
    if (line) object_method(line, sym("getbounds"), &r);
    x = r.x;
    y = r.y;
    width = r.width;
    height = r.height;
}

t_symbol *PatchlineComponent::getType() { return sym("patchline"); }

bool PatchlineComponent::hitTest(int x, int y, int *segment) {
    // Rounded halves to even on purpose: the side of the square at zoom
    // 1 is 4, as the UI library rounds 3.5.
    int d = juce::roundToInt(3.5 * zoomController->getZoom());
    if (d < 1) d = 1;
    // hitTest takes component-relative coordinates; intersects works in world pixels.
    const int wx = x + getX(), wy = y + getY();
    return intersects(juce::Rectangle<int>(wx - d / 2, wy - d / 2, d, d), segment);
}

// Cheap checks on the widened bounds settle a miss, or a rectangle that covers the whole cord,
// without asking the cord. Only partial overlaps go to the cord's hittest.
bool PatchlineComponent::intersects(const juce::Rectangle<int> &r, int *segment) {
    // A canvas point is drawn on the pixel it rounds to (halves up), so a
    // cord reaches the pixel of its bounds' far edge too; zoomed far out a
    // straight cord's bounds round to no width at all and it is drawn there.
    juce::Rectangle<int> mine = getBounds();
    mine.setSize(mine.getWidth() + 1, mine.getHeight() + 1);
    if (!r.intersects(mine)) return false;
    if (r.contains(mine)) return true;
    // Pixel p shows the canvas points that round to it: [p - 0.5, p + 0.5)
    // in pixels. Asking the cord about [p, p + 1) instead misses a cord whose
    // position times the zoom ends in one half or more.
    double x1, y1, x2, y2;
    patcherComponent->worldToCanvas(r.getX(), r.getY(), x1, y1);
    patcherComponent->worldToCanvas(r.getRight(), r.getBottom(), x2, y2);
    // Half a pixel in canvas units: at zoom 2 it is 0.25.
    const double half = 0.5 / zoomController->getZoom();
    x1 -= half, y1 -= half, x2 -= half, y2 -= half;
    t_atom av[4], rv;
    atom_setfloat(av, x1);
    atom_setfloat(av + 1, y1);
    atom_setfloat(av + 2, x2 - x1);
    atom_setfloat(av + 3, y2 - y1);
    // A method that leaves the result untouched then reads as a miss. On error, segment is left as
    // the caller set it.
    atom_setlong(&rv, -1);
    if (object_method_typed(line, sym("hittest"), 4, av, &rv) != KIVO_ERR_NONE) return false;
    const long hit = static_cast<long>(atom_getlong(&rv));
    if (segment) *segment = static_cast<int>(hit);
    return hit != -1;
}

// allpoints is a flat x, y list, and consecutive points form segments. For the points (0,0),
// (0,30), (40,30), the lengths are 30 and 40, so the second is chosen. With fewer than two points
// or only zero-length segments, all four outputs stay 0.
void PatchlineComponent::getLongestSegmentCanvasRelative(double &x1, double &y1, double &x2, double &y2) {
    x1 = y1 = x2 = y2 = 0;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(line, sym("allpoints"), &ac, &av) || !av) return;
    double best = 0;
    for (long i = 0; i + 3 < ac; i += 2) {
        const double ax = atom_getfloat(av + i), ay = atom_getfloat(av + i + 1);
        const double bx = atom_getfloat(av + i + 2), by = atom_getfloat(av + i + 3);
        const double len = std::hypot(bx - ax, by - ay);
        // Strictly longer only: the first of equal segments keeps the badge.
        if (std::isfinite(len) && len > best) {
            best = len;
            x1 = ax;
            y1 = ay;
            x2 = bx;
            y2 = by;
        }
    }
    sysmem_freeptr(av);
}

// Listeners (badge and dot) run synchronously after the bounds and the badge are updated, so they
// re-place against the new path before this returns.
void PatchlineComponent::notify_linechanged() {
    updateComponentBounds();
    repaint();
    updateBadge();
    sendSynchronousChangeMessage();
}

// The badge exists only while the cord has a watchpoint or is disabled, and is deleted otherwise.
// It is made lazily and parented to the overlay layer when the canvas has one.
void PatchlineComponent::updateBadge() {
    long id, flags;
    const bool wanted = line && (watchpointOf(line, id, flags) || isDisabled(line));
    if (!wanted) {
        badge.reset();
        return;
    }
    if (!badge) {
        badge = std::make_unique<PatchlineBadgeComponent>(this);
        if (patcherComponent && patcherComponent->layers().patchingOverlayLayer())
            patcherComponent->layers().patchingOverlayLayer()->addAndMakeVisible(badge.get());
    }
    badge->updateComponentBounds();
    badge->repaint();
}

// One effect is made and reused on each hover.
void PatchlineComponent::shadow() {
    if (!shadowEffect) shadowEffect = std::make_unique<juce::DropShadowEffect>();
    shadowEffect->setShadowProperties(juce::DropShadow(juce::Colours::black, 3, {}));
    setComponentEffect(shadowEffect.get());
}

void PatchlineComponent::noShadow() { setComponentEffect(nullptr); }

// Hover toggles the shadow, and paint passes mouseIsOver to the cord.
void PatchlineComponent::setMouseIsOver(bool over) {
    if (over) shadow();
    else noShadow();
    mouseIsOver = over;
    updateBadge();
}

// Each pulse restarts a breakpoint travel from the path's start, creating the dot when needed.
// When pulsing stops, an existing dot finishes with a continue travel and deletes itself; with no
// dot, nothing happens.
void PatchlineComponent::updatePulsation() {
    t_jpatchline *x = jpatchline_cast(line);
    const bool pulsating = x && x->pulsate;
    if (pulsating) {
        if (!messageAnimation) {
            messageAnimation = std::make_unique<PatchlineMessageAnimation>(this, badge.get());
            if (patcherComponent && patcherComponent->layers().patchingOverlayLayer())
                patcherComponent->layers().patchingOverlayLayer()->addAndMakeVisible(messageAnimation.get());
        }
        messageAnimation->triggerBreakpointAnimation();
    } else if (messageAnimation) {
        messageAnimation->triggerContinueAnimation();
    }
}

// Same order as the destructor: the listeners go, dot first.
void PatchlineComponent::deleteOverlays() {
    messageAnimation.reset();
    watchpointDisplay.reset();
    badge.reset();
}

// The bubble is anchored on the badge, so nothing shows without one. The bubble is made even when
// the watchpoint or its message turns out to be missing.
void PatchlineComponent::watchpointGotMessage() {
    if (!badge) return;
    badge->repaint();
    if (!watchpointDisplay) watchpointDisplay = std::make_unique<WatchpointDisplayComponent>(this);
    t_object *w = object_attr_getobj(line, sym("wiretap"));
    if (!w) return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(w, sym("lastmessage"), &ac, &av) || ac <= 0 || !av) {
        if (av) sysmem_freeptr(av);
        return;
    }
    long size = 0;
    char *text = nullptr;
    // Empty text counts as failure, and the allocated text is freed on every path.
    const bool ok = atom_gettext(ac, av, &size, &text, 0) == KIVO_ERR_NONE && text && *text;
    sysmem_freeptr(av);
    if (!ok) {
        if (text) sysmem_freeptr(text);
        return;
    }
    const juce::String message = juce::String::fromUTF8(text);
    sysmem_freeptr(text);
    // The bubble joins the desktop once, as a temporary window that ignores keys, and later
    // messages reuse it.
    if (!watchpointDisplay->isOnDesktop())
        watchpointDisplay->addToDesktop(juce::ComponentPeer::windowIsTemporary |
                                        juce::ComponentPeer::windowIgnoresKeyPresses);
    watchpointDisplay->showAt(badge.get(), message);
}

// ---- what tests read

namespace {

// Answers null without a patcher view or canvas component.
PatchlineComponent *componentOf(t_object *view, t_object *line) {
    t_patcherview *v = patcherview_cast(view);
    if (!v || !v->component) return nullptr;
    return v->component->lineComponentFromLine(line);
}

} // namespace

extern "C" {

// World pixels become component-relative because hitTest adds the position back. A segment of -7
// means the cord's hittest was never reached, as on a quick miss or a full cover.
long pvprobe_line_hittest(t_object *view, t_object *line, int wx, int wy, long *segment) {
    PatchlineComponent *c = componentOf(view, line);
    if (!c) return -1;
    int seg = -7;
    bool hit = c->hitTest(wx - c->getX(), wy - c->getY(), &seg);
    if (segment) *segment = seg;
    return hit ? 1 : 0;
}

long pvprobe_line_intersects(t_object *view, t_object *line, const int rect[4], long *segment) {
    PatchlineComponent *c = componentOf(view, line);
    if (!c || !rect) return -1;
    int seg = -7;
    bool hit = c->intersects(juce::Rectangle<int>(rect[0], rect[1], rect[2], rect[3]), &seg);
    if (segment) *segment = seg;
    return hit ? 1 : 0;
}

// All zeros when the cord has no segment of nonzero length.
long pvprobe_line_longest(t_object *view, t_object *line, double out[4]) {
    PatchlineComponent *c = componentOf(view, line);
    if (!c || !out) return -1;
    c->getLongestSegmentCanvasRelative(out[0], out[1], out[2], out[3]);
    return 0;
}

// Answers 0 when no dot runs; the position is the distance along the path.
long pvprobe_line_animation(t_object *view, t_object *line, double *position, long *holding) {
    PatchlineComponent *c = componentOf(view, line);
    if (!c) return -1;
    PatchlineMessageAnimation *a = c->messageAnimation.get();
    if (!a) return 0;
    if (position) *position = a->position;
    if (holding) *holding = a->holding ? 1 : 0;
    return 1;
}

long pvprobe_line_animations_alive(void) { return g_animationsAlive; }

long pvprobe_line_updatepulsation(t_object *view, t_object *line) {
    PatchlineComponent *c = componentOf(view, line);
    if (!c) return -1;
    c->updatePulsation();
    return 0;
}

// Answers 0 without a badge; the bounds are the badge component's own.
long pvprobe_line_badgeposition(t_object *view, t_object *line, double *pathposition, int bounds[4]) {
    PatchlineComponent *c = componentOf(view, line);
    if (!c) return -1;
    if (!c->badge) return 0;
    if (pathposition) *pathposition = c->badge->pathPosition;
    if (bounds) {
        juce::Rectangle<int> b = c->badge->getBounds();
        bounds[0] = b.getX();
        bounds[1] = b.getY();
        bounds[2] = b.getWidth();
        bounds[3] = b.getHeight();
    }
    return 1;
}

} // extern "C"
