/*
 * Zoom and the components placed in canvas coordinates.
 *
 * Coordinate systems of one canvas:
 *   canvas     the patcher's own doubles (box rectangles, cord points);
 *   world      integer pixels of the world component and its layers:
 *              world = round(canvas * zoom) + origin (halves upward);
 *   component  world carried to any component by the UI library;
 *   screen     world carried through the box layer to the desktop.
 * Converting both corners of a rectangle, never its size, keeps
 * neighbouring components edge to edge at every zoom.
 *
 * May include: the UI library, kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_ZOOM_H
#define KIVO_PATCHERVIEW_ZOOM_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <cmath>

#include "kivo/object.h"

class PatcherComponent;

namespace kivo::pv {

// Rounds to the nearest integer with halves upward: the UI library's
// roundToInt rounds halves to even, which would make a box at x.5 land
// differently from its neighbour's edge.
inline int roundHalfUp(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::floor(v + 0.5);
    if (r > 1.0e9) return 1000000000;
    if (r < -1.0e9) return -1000000000;
    return static_cast<int>(r);
}

} // namespace kivo::pv

// One canvas's zoom factor and conversions. Owned by its canvas.
class ZoomController {
public:
    ZoomController(PatcherComponent *canvas, juce::Component *world);

    void ZoomTo(double zoom);
    // Re-places every zoomable component under c (c included).
    void notifyZoom(juce::Component *c);

    void canvasToWorld(double x, double y, int &wx, int &wy) const;
    void worldToCanvas(int wx, int wy, double &x, double &y) const;
    void canvasToComponentPosition(const juce::Component *c, double x, double y, int &cx, int &cy) const;
    void componentPositionToCanvas(const juce::Component *c, int cx, int cy, double &x, double &y) const;

    double getZoom() const { return zoom; }

    PatcherComponent *patcherComponent;
    juce::Component *world;
    double zoom = 1.0;
    juce::AffineTransform transform;
    juce::AffineTransform inverse;
    // World position of canvas (0, 0). The canvas may move it when the
    // content would not fit the world (see PatcherComponent::doUpdateBounds).
    int worldOriginX = 32768, worldOriginY = 32768;
    juce::ComponentAnimator animator;
    int animationTime = 0;
};

// A component placed from a rectangle in canvas coordinates.
class ZoomableComponent : public juce::Component {
public:
    static const juce::Identifier PROP_ZOOMABLECOMPONENT; // "ZoomableComponent"

    explicit ZoomableComponent(ZoomController *zc);
    ~ZoomableComponent() override;

    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    virtual void paint(juce::Graphics &, const juce::AffineTransform &) {}
    virtual void paintOverChildren(juce::Graphics &, const juce::AffineTransform &) {}
    virtual void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) = 0;

    // Places the component from getBoundsCanvasRelative, gliding while the
    // controller's animation time is set and the component is showing.
    void updateComponentBounds();

    ZoomController *zoomController; // not owned

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZoomableComponent)
};

// What a selection holds: a box or a cord component.
class SelectableComponent : public ZoomableComponent {
public:
    explicit SelectableComponent(PatcherComponent *canvas);

    virtual t_object *getObject() = 0;
    virtual t_symbol *getType() = 0; // "box" or "patchline"
    virtual bool canSelect() { return true; }
    virtual void selectionStatusChanged(bool) {}

    bool isSelected() const;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SelectableComponent)
};

#endif
