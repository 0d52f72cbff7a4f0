/*
 * The canvas's viewport, the content it scrolls and the content's focus
 * traverser.
 *
 * Scroll animation states (PatcherViewport):
 *   idle       animationEndTime == 0, timer stopped; readers see the
 *              library's view position.
 *   animating  animationEndTime != 0, timer running every 33 ms; readers
 *              see (targetX, targetY); setViewPosition(x, y) retargets.
 *   idle <- animating: the steps ran out, a step had nothing left to move,
 *              or setViewPosition(x, y, 0) jumped.
 * The timer runs only while animating, so an unchanging view costs no CPU.
 *
 * The grid is a cached tile of about 512 pixels holding a whole number of
 * grid steps, repeated over the visible area only.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cmath>

#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jpatcher.h"
#include "kivo/kivolookandfeel.h"
#include "kivo/symbol.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_services.h"
#include "patcherview/canvas_keys.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/eventguard.h"
#include "patcherview/canvas_drop.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"

using kivo::pv::roundHalfUp;
using kivo::pv::UiEvent;
using kivo::pv::UiEventScope;

namespace {

// The animation timer's period, roughly 30 steps a second; animationStep divides the time left by
// the running interval to find how many steps remain.
constexpr int kScrollTimerPeriodMs = 33;
// A huge grid step would make a huge tile: one step is visible at most, so
// the tile never needs to exceed the largest screen.
constexpr int kMaxTile = 8192;

juce::Colour rgba_colour(const t_jrgba &c) {
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

// White, or the patcher's editing background when it has one.
juce::Colour unlocked_base_colour(t_object *patcher) {
    // A zero result from jpatcher_get_editing_bgcolor supplies the colour; any other result, or no
    // patcher, leaves white.
    t_jrgba c{};
    if (patcher && jpatcher_get_editing_bgcolor(patcher, &c) == 0) return rgba_colour(c);
    return juce::Colours::white;
}

int now_ms() { return static_cast<int>(juce::Time::getMillisecondCounter()); }

} // namespace

// ---- PatcherViewport

PatcherViewport::PatcherViewport(PatcherComponent *canvas) : juce::Viewport(juce::String()), patcherComponent(canvas) {
    // Keys go to the content component, not the viewport. Being opaque lets the viewport's image
    // be copied without blending, and paint fills whatever the content leaves uncovered.
    setWantsKeyboardFocus(false);
    setOpaque(true);
    repaint();
}

PatcherViewport::~PatcherViewport() {
    // The timer is stopped first so no animation step runs on a viewport that is being destroyed.
    stopTimer();
    // The viewport owns the content: detaching deletes it while the canvas
    // it points back to still exists.
    setViewedComponent(nullptr);
}

// While animating, the target is reported instead of the current position, so a caller that reads
// and then writes a position retargets the glide rather than freezing it midway.
int PatcherViewport::getViewPositionX() const {
    return animationEndTime != 0 ? targetX : juce::Viewport::getViewPositionX();
}

int PatcherViewport::getViewPositionY() const {
    return animationEndTime != 0 ? targetY : juce::Viewport::getViewPositionY();
}

// During a glide a plain set moves only the target; the running animation reaches it in the time
// it has left.
void PatcherViewport::setViewPosition(int x, int y) {
    if (animationEndTime != 0) {
        targetX = x;
        targetY = y;
        return;
    }
    juce::Viewport::setViewPosition(x, y);
}

void PatcherViewport::setViewPosition(int x, int y, int ms) { startAnimation(x, y, ms, now_ms()); }

// Any earlier glide is dropped first. An ms of 0 or less jumps at once and stays idle. For
// example, ms 200 at now 1000 gives an end time of 1200 and starts the 33 ms timer.
void PatcherViewport::startAnimation(int x, int y, int ms, int now) {
    stopTimer();
    animationEndTime = 0;
    if (ms <= 0) {
        juce::Viewport::setViewPosition(x, y);
        return;
    }
    targetX = x;
    targetY = y;
    animationEndTime = now + ms;
    if (animationEndTime == 0) animationEndTime = 1; // 0 means "none"
    startTimer(kScrollTimerPeriodMs);
}

// Each step covers the remaining distance divided by the whole number of periods left, rounded
// half up. For example, 100 px and 150 ms left with a 33 ms period gives 4 steps and a 25 px move.
// It returns true while still animating.
bool PatcherViewport::animationStep(int now, int period) {
    if (period != 0) {
        int steps = (animationEndTime - now) / period;
        if (steps >= 1) {
            const int cx = juce::Viewport::getViewPositionX(), cy = juce::Viewport::getViewPositionY();
            int dx = roundHalfUp(static_cast<double>(targetX - cx) / steps);
            int dy = roundHalfUp(static_cast<double>(targetY - cy) / steps);
            if (dx != 0 || dy != 0) {
                juce::Viewport::setViewPosition(cx + dx, cy + dy);
                return true;
            }
        }
    }
    // Finishing happens when less than one period remains, the period is 0, or rounding leaves
    // nothing to move. The state is cleared before the final set, so readers during that set see
    // the library's position and not the stale target.
    animationEndTime = 0;
    stopTimer();
    juce::Viewport::setViewPosition(targetX, targetY);
    return false;
}

// getTimerInterval gives the running period, or 0 after the timer stops, which makes animationStep
// finish.
void PatcherViewport::timerCallback() { animationStep(now_ms(), getTimerInterval()); }

// Clamps the position to between 0 and the content size minus the visible size, and never below 0
// when the content is smaller. For example, content 1000 wide, 400 visible and x 700 gives 600.
// During a glide it reads and clamps the target.
void PatcherViewport::constrainVisibleArea() {
    if (!constrainViewPosition) return;
    const juce::Component *content = getViewedComponent();
    if (!content) return;
    const int x = getViewPositionX(), y = getViewPositionY();
    const int maxX = std::max(0, content->getWidth() - getMaximumVisibleWidth());
    const int maxY = std::max(0, content->getHeight() - getMaximumVisibleHeight());
    const int nx = std::clamp(x, 0, maxX), ny = std::clamp(y, 0, maxY);
    if (nx != x || ny != y) setViewPosition(nx, ny);
}

// The view is told that its visible canvas rectangle changed. The content is repainted because the
// grid's anchor and fill area depend on the scroll position.
void PatcherViewport::visibleAreaChanged(const juce::Rectangle<int> &) {
    if (patcherComponent && patcherComponent->getView())
        object_method(patcherComponent->getView(), gensym("visiblecanvasrectnotify"));
    if (juce::Component *c = getViewedComponent()) c->repaint();
}

void PatcherViewport::paint(juce::Graphics &g) {
    UiEventScope scope(UiEvent::Paint);
    const int mw = getMaximumVisibleWidth(), mh = getMaximumVisibleHeight();
    // The viewport is opaque, so that its cached image is copied to the
    // window without blending; what the content leaves uncovered (a small
    // content at a small zoom, the scroll bars' corner) is filled here.
    if (juce::Component *content = getViewedComponent()) {
        // The content's rectangle is excluded from the clip so the grey touches only the uncovered
        // part; restoreState removes the exclusion again.
        g.saveState();
        g.excludeClipRegion(getLocalArea(content, content->getLocalBounds()));
        g.fillAll(juce::Colours::lightgrey);
        g.restoreState();
    } else {
        g.fillAll(juce::Colours::lightgrey);
    }
    // The corner is drawn only when both scroll bars are present, that is when the visible area is
    // both narrower and shorter than the viewport.
    if (!(mw < getWidth() && mh < getHeight())) return;
    if (auto *lf = dynamic_cast<KivoLookAndFeel *>(&juce::LookAndFeel::getDefaultLookAndFeel()))
        lf->drawViewportCorner(g, mw, mh, getWidth() - mw, getHeight() - mh);
}

// ---- PatcherKeyboardFocusTraverser

namespace {

// In a locked view Tab follows the boxes' "nextfocus"/"prevfocus" names;
// everything else keeps the focus on the canvas.
class PatcherKeyboardFocusTraverser : public juce::KeyboardFocusTraverser {
public:
    explicit PatcherKeyboardFocusTraverser(PatcherComponent *canvas) : patcherComponent(canvas) {}
    ~PatcherKeyboardFocusTraverser() override = default;

    // Failing a named target, next keeps focus on the content component and previous moves it to
    // the canvas.
    juce::Component *getNextComponent(juce::Component *current) override {
        return follow(current, "nextfocus", patcherComponent->getContentComponent());
    }
    juce::Component *getPreviousComponent(juce::Component *current) override {
        return follow(current, "prevfocus", patcherComponent);
    }
    juce::Component *getDefaultComponent(juce::Component *) override { return nullptr; }

private:
    // This works only in a locked view and from a box. The attribute's symbol is tried as a
    // scripting name, then as a box id, and focus moves there when that box's component wants
    // keyboard focus. Every failure returns the fallback.
    juce::Component *follow(juce::Component *current, const char *attr, juce::Component *fallback) {
        if (!patcherComponent->getLocked() || !current) return fallback;
        auto *bc = dynamic_cast<BoxComponent *>(current);
        if (!bc || !bc->box) return fallback;
        t_symbol *name = object_attr_getsym(bc->box, gensym(attr));
        if (!name || name == gensym("")) return fallback;
        t_object *target = jpatcher_getnamedbox(patcherComponent->getPatcher(), name);
        if (!target) target = jpatcher_getboxfromid(patcherComponent->getPatcher(), name);
        if (!target) return fallback;
        BoxComponent *tc = patcherComponent->boxComponentFromBox(target);
        if (tc && tc->getWantsKeyboardFocus()) return tc;
        return fallback;
    }

    PatcherComponent *patcherComponent;
};

} // namespace

// ---- PatcherContentComponent

PatcherContentComponent::PatcherContentComponent(PatcherComponent *canvas) : patcherComponent(canvas) {
    // The content, not the viewport, takes keyboard focus and is the focus container whose
    // traverser handles Tab.
    setWantsKeyboardFocus(true);
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
}

PatcherContentComponent::~PatcherContentComponent() { deleteAllChildren(); }

// Each mouse event goes unchanged to the canvas, which handles the patcher's gestures; the event
// stays relative to this component.
void PatcherContentComponent::mouseMove(const juce::MouseEvent &e) { patcherComponent->mouseMove(e); }
void PatcherContentComponent::mouseEnter(const juce::MouseEvent &e) { patcherComponent->mouseEnter(e); }
void PatcherContentComponent::mouseExit(const juce::MouseEvent &e) { patcherComponent->mouseExit(e); }
void PatcherContentComponent::mouseDown(const juce::MouseEvent &e) { patcherComponent->mouseDown(e); }
void PatcherContentComponent::mouseDrag(const juce::MouseEvent &e) { patcherComponent->mouseDrag(e); }
void PatcherContentComponent::mouseUp(const juce::MouseEvent &e) { patcherComponent->mouseUp(e); }
void PatcherContentComponent::mouseDoubleClick(const juce::MouseEvent &e) {
    patcherComponent->mouseDoubleClick(e);
}

std::unique_ptr<juce::ComponentTraverser> PatcherContentComponent::createKeyboardFocusTraverser() {
    return std::make_unique<PatcherKeyboardFocusTraverser>(patcherComponent);
}

bool PatcherContentComponent::keyPressed(const juce::KeyPress &key) {
    UiEventScope scope(UiEvent::Keyboard);
    return patcherComponent->keyCommands().keyPressedFromContentComponent(key);
}

// The library's key-down flag is ignored, false is always passed on, and the change is always
// reported as unhandled.
bool PatcherContentComponent::keyStateChanged(bool) {
    UiEventScope scope(UiEvent::Keyboard);
    patcherComponent->keyCommands().keyStateChangedFromContentComponent(false);
    return false;
}

// Locked, the component is one fill in the patcher's background, which the override or the holder
// may change. Unlocked, it draws the editing colour over the patcher rectangle, the grid tiled
// over the visible area and, in the matching presentation mode, a frame around the device area.
void PatcherContentComponent::paint(juce::Graphics &g) {
    UiEventScope scope(UiEvent::Paint);
    PatcherComponent &pc = *patcherComponent;
    t_object *patcher = pc.getPatcher();

    if (pc.getLocked()) {
        t_jrgba c{1, 1, 1, 1};
        if (patcher) jpatcher_get_bgcolor(patcher, &c);
        // Shown inside a box, the box's "bgmode" may choose another colour.
        if (patcher) jpatcher_bgcolor_override(patcher, &c);
        t_object *holder = nullptr;
        // getholder is asked only when the view answers to it; otherwise holder stays null.
        if (pc.getView() && zgetfn(pc.getView(), gensym("getholder"))) object_method(pc.getView(), gensym("getholder"), &holder);
        // Without a holder the patcher's own colour stands: no box around
        // this view chooses another one here.
        if (holder && !pc.isTakingSnapshot() && zgetfn(holder, gensym("paintsbackground")))
            object_method(holder, gensym("paintsbackground"));
        g.fillAll(rgba_colour(c));
        return;
    }

    // The canvas origin in this component's coordinates, which is the top-left of the patcher
    // rectangle R.
    int ox = 0, oy = 0;
    pc.canvasToComponentPosition(this, 0, 0, ox, oy);
    const juce::Colour base = unlocked_base_colour(patcher);

    const bool presentation = pc.getPresentation();
    const bool openInPresentation = patcher && object_attr_getchar(patcher, gensym("openinpresentation")) != 0;
    // The device area is framed only when the view's mode matches openinpresentation; the
    // surroundings then get a slightly contrasting fill.
    const bool shown = presentation == openInPresentation;
    int rx = 0, ry = 0;
    if (shown && patcher) {
        const double dw = object_attr_getfloat(patcher, gensym("devicewidth"));
        const double dh = object_attr_getfloat(patcher, gensym("deviceheight"));
        double o[4] = {0, 0, 0, 0};
        if (object_attr_getdouble_array(patcher, gensym("openrect"), 4, o) != 4) o[0] = o[1] = o[2] = o[3] = 0;
        // A nonzero device width or height takes priority over openrect's size. When all four
        // values are zero or less, rx and ry stay 0.
        const double w = dw != 0 ? dw : o[2];
        const double h = dh != 0 ? dh : o[3];
        if (!(dw == 0 && dh == 0 && o[2] <= 0 && o[3] <= 0)) pc.canvasToComponentPosition(this, w, h, rx, ry);
    }
    // A zero corner makes R run to the component's far edge. For example, origin (0, 0) with no
    // size in an 800 x 600 component gives R 800 x 600.
    if (ry == 0) ry = getHeight();
    if (rx == 0) rx = getWidth();
    const juce::Rectangle<int> R(ox, oy, rx - ox, ry - oy);

    if (shown) g.fillAll(base.contrasting(0.05f));
    g.setColour(base);
    g.fillRect(R);

    makeGridBrushImageCurrent();
    if (gridCellWidth > 0 && gridCellHeight > 0 && gridImage.isValid() && pc.getViewport()) {
        const int vx = pc.getViewport()->getViewPositionX(), vy = pc.getViewport()->getViewPositionY();
        const int vw = pc.getViewport()->getMaximumVisibleWidth(), vh = pc.getViewport()->getMaximumVisibleHeight();
        // The tile offset lines the tiled grid up with the canvas origin: it is the origin's
        // position within a cell, less the phase error of each whole tile scrolled past. For
        // example, cell 30 and origin 45 give q 1.5, frac 0.5 and 15.
        auto anchor = [](int o, double cell, double phase, int v, int tile) {
            double q = o / cell;
            double frac = q - std::floor(q);
            return roundHalfUp(frac * cell) - roundHalfUp(phase * (tile > 0 ? v / tile : 0));
        };
        const int ax = anchor(ox, gridCellWidth, gridPhaseX, vx, gridImage.getWidth());
        const int ay = anchor(oy, gridCellHeight, gridPhaseY, vy, gridImage.getHeight());
        g.setOpacity(1.0f);
        g.setTiledImageFill(gridImage, ax, ay, 1.0f);
        // Only the visible rectangle is filled, whatever the content's size.
        g.fillRect(vx, vy, vw, vh);
    }

    if (shown) {
        g.setColour(base.contrasting(0.7f));
        // The frame sits one pixel outside R, and its sizes are clamped at 0.
        g.drawRect(R.getX() - 1, R.getY() - 1, std::max(0, R.getWidth() + 2), std::max(0, R.getHeight() + 2), 1);
    }
}

// The tile is rebuilt only when the cell size, the grid style or the base colour changed. No
// patcher, a failed size query, or a zero or non-finite size sets the cell size to 0, which paint
// reads as no grid.
void PatcherContentComponent::makeGridBrushImageCurrent() {
    PatcherComponent &pc = *patcherComponent;
    const juce::Colour base = unlocked_base_colour(pc.getPatcher());
    double gw = 0, gh = 0;
    if (!pc.getPatcher() || jpatcher_get_gridsize(pc.getPatcher(), &gw, &gh) != 0 || gw == 0 || gh == 0 ||
        !std::isfinite(gw) || !std::isfinite(gh)) {
        gridCellWidth = gridCellHeight = 0;
        return;
    }
    const double zoom = pc.getZoomFactor();
    const double cw = gw * zoom, ch = gh * zoom;
    if (!(cw > 0) || !(ch > 0)) return;
    // A nonzero grid field on the view gives lines; otherwise the grid is dots.
    const bool lines = pc.getView() && patcherview_cast(pc.getView()) && patcherview_cast(pc.getView())->grid != 0;
    if (gridImage.isValid() && cw == gridCellWidth && ch == gridCellHeight && lines == gridImageIsLines &&
        base == gridBaseColour)
        return;
    gridImage = juce::Image();

    // A cell under 512 px gives a tile of n whole cells, where n is 512 divided by the cell and
    // rounded. The tile is n times the cell, rounded, and phase keeps the rounding error that
    // anchor subtracts per tile. For example, cell 24.5 gives n 21, tile 515 and phase 0.5. Larger
    // cells give one cell, capped at kMaxTile.
    auto tileSize = [](double cell, double &phase) {
        if (cell < 512) {
            const int n = roundHalfUp(512.0 / cell);
            const int t = roundHalfUp(n * cell);
            phase = t - n * cell;
            return t;
        }
        return std::min(roundHalfUp(cell), kMaxTile);
    };
    const int tw = std::max(1, tileSize(cw, gridPhaseX));
    const int th = std::max(1, tileSize(ch, gridPhaseY));
    // The image starts cleared, so the base fill beneath shows between the lines or dots.
    gridImage = juce::Image(juce::Image::ARGB, tw, th, true);
    gridCellWidth = cw;
    gridCellHeight = ch;
    gridImageIsLines = lines;
    gridBaseColour = base;

    if (lines) {
        juce::Graphics g(gridImage);
        g.setColour(base.contrasting(0.1f));
        // Each position is rounded from k times the cell rather than accumulated, so the error
        // never grows across the tile; each loop stops at the first position past the tile.
        for (int k = 0;; ++k) {
            const int x = roundHalfUp(k * cw);
            if (x >= tw) break;
            g.fillRect(x, 0, 1, th);
        }
        for (int k = 0;; ++k) {
            const int y = roundHalfUp(k * ch);
            if (y >= th) break;
            g.fillRect(0, y, tw, 1);
        }
    } else {
        const juce::Colour dot = base.contrasting(0.2f);
        for (int j = 0;; ++j) {
            const int y = roundHalfUp(j * ch);
            if (y >= th) break;
            for (int i = 0;; ++i) {
                const int x = roundHalfUp(i * cw);
                if (x >= tw) break;
                // One pixel per cell corner inside the tile.
                gridImage.setPixelAt(x, y, dot);
            }
        }
    }
}

// The rubber band is drawn first, then the drop target's frame, both over the boxes.
void PatcherContentComponent::paintOverChildren(juce::Graphics &g) {
    UiEventScope scope(UiEvent::Paint);
    PatcherComponent &pc = *patcherComponent;
    pc.gestures().paintRubberBand(g);
    pc.dropTarget().paintActiveFrame(g);
}
