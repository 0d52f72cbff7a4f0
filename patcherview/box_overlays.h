/*
 * Components laid over boxes while a patcher is edited: the inspector
 * button, the drag-over badge, alignment guides and the scaling frame.
 * (The sizing handle, BoxSizingComponent, is declared with the canvas and
 * gets its mouse handling here.)
 *
 * Invariants:
 *   - every overlay answers its place in canvas units and is re-placed by
 *     updateComponentBounds; none keeps component pixels across a zoom;
 *   - the scaling frame's boxes and cords are fixed when it is made; a box
 *     or cord that has gone since is skipped, never dereferenced;
 *   - a scaling gesture runs press -> first drag (transaction opened,
 *     gestureBegun) -> release (transaction closed); a release without a
 *     drag opens nothing.
 *
 * Ownership: the canvas makes and deletes every overlay; the frame owns
 * its atom arrays, and holds its bubble only through a safe pointer.
 *
 * May include: the UI library, kivo/, patcherview/, ui/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_BOX_OVERLAYS_H
#define KIVO_PATCHERVIEW_BOX_OVERLAYS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/atom.h"
#include "kivo/jgraphics.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/zoom.h"

class BoxComponent;
class MyBubbleMessageComponent;

// The button at a box's left edge that opens the circular box menu.
class InspectorButtonComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    explicit InspectorButtonComponent(BoxComponent *box);
    ~InspectorButtonComponent() override;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBeingDeleted(juce::Component &c) override;

    // The box's text is being edited in an object box: the button lists
    // objects instead of opening the box menu.
    bool actionIsObjectList();

    bool pressed = false;
    BoxComponent *boxComponent; // not owned; listened to
    juce::DropShadowEffect shadow;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InspectorButtonComponent)
};

// A round badge on the top right corner of a box that accepts the box
// dragged over it.
class DragoverFeedbackBadgeComponent : public ZoomableComponent {
public:
    DragoverFeedbackBadgeComponent(BoxComponent *box, t_object *target, int size);
    ~DragoverFeedbackBadgeComponent() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    BoxComponent *boxComponent; // not owned
    t_object *target;           // not owned: asked for the picture
    float size;
    juce::DropShadowEffect shadow;
    juce::Drawable *drawable = nullptr; // not owned: the picture cache's

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DragoverFeedbackBadgeComponent)
};

// A guide line one canvas unit thick between two points.
class AlignmentGuideComponent : public ZoomableComponent {
public:
    // Adds itself, visible, on top of the canvas's editing layer.
    AlignmentGuideComponent(PatcherComponent *canvas, t_pt start, t_pt end);
    ~AlignmentGuideComponent() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    t_pt start, end;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AlignmentGuideComponent)
};

// The frame around the selection that moves it (body) and scales it
// (eight squares).
//
// Regions: 0 top left, 1 top, 2 top right, 3 right, 4 bottom right,
// 5 bottom, 6 bottom left, 7 left, 8 the body; -1 none.
class BoxScalingComponent : public ZoomableComponent {
public:
    BoxScalingComponent(PatcherComponent *canvas, int mode);
    ~BoxScalingComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    bool hitTest(int x, int y) override;
    void resized() override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    // The region under a component pixel; squares win over the body.
    int whichSizingRect(int x, int y);
    void initMidpoints();
    void freeMidpoints();
    void makeScaleAssistanceComponent();
    void showScaleAssistanceComponentAt(t_rect *area, const char *text);
    void freeScaleAssistanceComponent();

    // The new edges (left, top, right, bottom) of a frame `s` whose
    // region is dragged by (dx, dy) canvas units.
    static void scaledEdges(int region, const t_rect &s, double dx, double dy, double &l, double &t, double &r,
                            double &b);
    // The new rectangle of one box from its start rectangle; see the
    // growth flags in the implementation.
    static t_rect scaledBoxRect(const t_rect &start, const t_rect &s, double l, double t, double r, double b,
                                bool sizeToo, bool growy, bool growboth);
    // The bubble's text for the current frame.
    juce::String scaleAssistanceText(bool command) const;

    PatcherComponent *patcherComponent; // not owned
    int mode;
    long boxCount = 0;
    t_atom *boxes = nullptr; // owned
    long lineCount = 0;
    t_atom *lines = nullptr; // owned
    long *midpointCounts = nullptr;   // owned, lineCount entries
    t_atom **midpoints = nullptr;     // owned, lineCount arrays (each owned)
    long maxMidpointCount = 0;
    t_atom *scaledMidpoints = nullptr; // owned
    t_rect frame{};
    t_rect startFrame{};
    double margin = 6;
    float handleSize = 6;
    int region = -1;
    bool gestureBegun = false;
    juce::Rectangle<float> regions[9];
    juce::Component::SafePointer<MyBubbleMessageComponent> bubble;
    // Whether Command was held at the last drag step (the bubble's title).
    bool commandHeld = false;

private:
    void beginGesture();
    void endGesture();
    void scaleStep(double dx, double dy, juce::ModifierKeys mods);
    t_symbol *rectAttribute() const;

    JUCE_DECLARE_NON_COPYABLE(BoxScalingComponent)

    JUCE_LEAK_DETECTOR(BoxScalingComponent)
};

#endif
