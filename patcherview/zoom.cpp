/*
 * Zoom of one canvas and the components placed in canvas coordinates.
 *
 * Invariants:
 *   - transform is a scale by zoom, inverse its inverse; zoom is finite
 *     and positive;
 *   - canvas -> world is computed in doubles (the transform only scales),
 *     so boxes far from the origin keep their sub-pixel place;
 *   - a zoomable component's bounds come from converting both corners of
 *     its canvas rectangle, never from scaling its size.
 *
 * Main thread only.
 */
#include "patcherview/zoom.h"

#include <algorithm>
#include <cstdint>

#include "patcherview/eventguard.h"
#include "patcherview/patchercomponent.h"

using kivo::pv::roundHalfUp;

namespace {
// 4096 x 4096: larger than any screen at the largest zoom.
constexpr int64_t kMaxBufferedPixels = int64_t(4096) * 4096;
} // namespace

// ---- ZoomController

ZoomController::ZoomController(PatcherComponent *canvas, juce::Component *w)
    : patcherComponent(canvas), world(w) {}

void ZoomController::ZoomTo(double z) {
    // A zoom that cannot place anything is refused rather than stored.
    if (!std::isfinite(z) || z <= 0) return;
    zoom = z;
    transform = juce::AffineTransform::scale(static_cast<float>(z));
    inverse = transform.inverted();
    if (world) notifyZoom(world);
}

void ZoomController::notifyZoom(juce::Component *c) {
    if (!c) return;
    if (auto *z = dynamic_cast<ZoomableComponent *>(c)) z->updateComponentBounds();
    for (int i = c->getNumChildComponents(); --i >= 0;) notifyZoom(c->getChildComponent(i));
}

void ZoomController::canvasToWorld(double x, double y, int &wx, int &wy) const {
    wx = roundHalfUp(x * zoom) + worldOriginX;
    wy = roundHalfUp(y * zoom) + worldOriginY;
}

void ZoomController::worldToCanvas(int wx, int wy, double &x, double &y) const {
    x = static_cast<double>(wx - worldOriginX) / zoom;
    y = static_cast<double>(wy - worldOriginY) / zoom;
}

void ZoomController::canvasToComponentPosition(const juce::Component *c, double x, double y, int &cx,
                                               int &cy) const {
    canvasToWorld(x, y, cx, cy);
    if (!c || c == world || !world) return;
    // Layers sit at the world's origin: most conversions end here.
    if (c->getParentComponent() == world && c->getPosition().isOrigin()) return;
    juce::Point<int> p = c->getLocalPoint(world, juce::Point<int>(cx, cy));
    cx = p.x;
    cy = p.y;
}

void ZoomController::componentPositionToCanvas(const juce::Component *c, int cx, int cy, double &x,
                                               double &y) const {
    juce::Point<int> p(cx, cy);
    if (c && world && c != world && !(c->getParentComponent() == world && c->getPosition().isOrigin()))
        p = world->getLocalPoint(c, p);
    worldToCanvas(p.x, p.y, x, y);
}

// ---- ZoomableComponent

const juce::Identifier ZoomableComponent::PROP_ZOOMABLECOMPONENT("ZoomableComponent");

ZoomableComponent::ZoomableComponent(ZoomController *zc) : zoomController(zc) {
    getProperties().set(PROP_ZOOMABLECOMPONENT, true);
}

ZoomableComponent::~ZoomableComponent() { deleteAllChildren(); }

void ZoomableComponent::paint(juce::Graphics &g) {
    kivo::pv::UiEventScope scope(kivo::pv::UiEvent::Paint);
    if (zoomController) paint(g, zoomController->transform);
}

void ZoomableComponent::paintOverChildren(juce::Graphics &g) {
    kivo::pv::UiEventScope scope(kivo::pv::UiEvent::Paint);
    if (zoomController) paintOverChildren(g, zoomController->transform);
}

void ZoomableComponent::updateComponentBounds() {
    if (!zoomController) return;
    double x = 0, y = 0, w = 0, h = 0;
    getBoundsCanvasRelative(x, y, w, h);
    // A rectangle that is not a rectangle is placed as an empty one at its
    // corner (or the origin) instead of at a size the library refuses.
    if (!std::isfinite(x)) x = 0;
    if (!std::isfinite(y)) y = 0;
    if (!std::isfinite(w) || w < 0) w = 0;
    if (!std::isfinite(h) || h < 0) h = 0;
    const juce::Component *parent = getParentComponent();
    int x0, y0, x1, y1;
    zoomController->canvasToComponentPosition(parent, x, y, x0, y0);
    zoomController->canvasToComponentPosition(parent, x + w, y + h, x1, y1);
    auto extent = [](int a, int b) {
        int64_t d = static_cast<int64_t>(b) - a;
        return static_cast<int>(std::clamp<int64_t>(d, 0, 1000000000));
    };
    juce::Rectangle<int> r(x0, y0, extent(x0, x1), extent(y0, y1));
    // isShowing asks the X server whether the window is minimised (a round
    // trip per component): only asked when a glide is wanted at all.
    if (zoomController->animationTime != 0 && isShowing()) {
        zoomController->animator.animateComponent(this, r, 1.0f, zoomController->animationTime, false, 1.0,
                                                  1.0);
    } else {
        if (zoomController->animator.isAnimating(this)) {
            zoomController->animator.cancelAnimation(this, false);
            // A cut-short fade-in must not leave the component half drawn.
            if (isVisible()) setAlpha(1.0f);
        }
        setBounds(r);
    }
    // The library caches a buffered component in one image of its whole
    // size: a huge box would ask for gigabytes. Such a box paints directly.
    if (getCachedComponentImage() && static_cast<int64_t>(getWidth()) * getHeight() > kMaxBufferedPixels)
        setBufferedToImage(false);
}

// ---- SelectableComponent

SelectableComponent::SelectableComponent(PatcherComponent *canvas)
    : ZoomableComponent(canvas ? canvas->getZoomController() : nullptr) {}

bool SelectableComponent::isSelected() const {
    const juce::var *v = getProperties().getVarPointer(PatcherComponent::PROP_SELECTED);
    return v && static_cast<bool>(*v);
}
