/*
 * The canvas listeners: what the canvas tells about the pointer over boxes,
 * inlets, outlets and cords, about connection gestures and about moving and
 * sizing boxes, and the five listeners every canvas has.
 *
 * Dispatch: the canvas keeps its listeners in `listeners`, in the order
 * they were added, and tells them from the last added to the first, so the
 * inlet and outlet highlight runs first and the assistance bubble last.
 * Every walk is over a copy of the list.
 *
 * Life: makeCanvasListeners runs in the canvas's constructor and adds the
 * five; freeCanvasListeners runs in its destructor, empties the list and
 * tells each `freeingPatcherComponent`, on which it deletes itself with all
 * it still shows. The canvas never deletes a listener otherwise.
 *
 * What the pointer is over is read from the canvas (mouseNearComponent,
 * mouseNearKind, mouseNearIndex), already recorded when a notification
 * comes.
 *
 * May include: the UI library, kivo/, ui/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CANVAS_LISTENERS_H
#define KIVO_PATCHERVIEW_CANVAS_LISTENERS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <functional>
#include <memory>

#include "kivo/export.h"
#include "kivo/object.h"
#include "patcherview/box_overlays.h"
#include "patcherview/patchercomponent.h"
#include "ui/bubbles.h"

// Every operation has an empty default; an implementation overrides what
// it needs. The canvas is always the first argument.
class PatcherComponentListener {
public:
    virtual void freeingPatcherComponent(PatcherComponent *) {}
    virtual void mouseEnterOutletArea(PatcherComponent *) {}
    virtual void mouseExitOutletArea(PatcherComponent *) {}
    virtual void mouseEnterInletArea(PatcherComponent *) {}
    virtual void mouseExitInletArea(PatcherComponent *) {}
    virtual void mouseConnectBegin(PatcherComponent *) {}
    virtual void mouseConnectEnd(PatcherComponent *) {}
    virtual void mouseEnterBox(PatcherComponent *) {}
    virtual void mouseExitBox(PatcherComponent *) {}
    virtual void mouseMoveOverBox(PatcherComponent *) {}
    virtual void mouseDownOverBox(PatcherComponent *) {}
    virtual void mouseDragOnBox(PatcherComponent *) {}
    virtual void mouseUpOverBox(PatcherComponent *) {}
    virtual void mouseEnterLine(PatcherComponent *) {}
    virtual void mouseMoveOverLine(PatcherComponent *) {}
    virtual void mouseDownOverLine(PatcherComponent *) {}
    virtual void mouseUpOverLine(PatcherComponent *) {}
    virtual void mouseExitLine(PatcherComponent *) {}
    virtual void mouseEnterLineLocked(PatcherComponent *) {}
    virtual void mouseExitLineLocked(PatcherComponent *) {}
    virtual void moveBoxBegin(PatcherComponent *, bool /*byMouse*/) {}
    virtual void movedBox(PatcherComponent *) {}
    virtual void moveBoxEnd(PatcherComponent *) {}
    virtual void sizeBoxBegin(PatcherComponent *, bool /*byMouse*/) {}
    virtual void sizedBox(PatcherComponent *) {}
    virtual void sizeBoxEnd(PatcherComponent *) {}
    virtual void freeingLine(PatcherComponent *, PatchlineComponent *) {}
    virtual ~PatcherComponentListener() = default;
};

// ---- registration and dispatch

// Appends a listener; the canvas holds it, not owning it.
void addPatcherComponentListener(PatcherComponent *canvas, PatcherComponentListener *l);
// Makes the five listeners of a canvas (its constructor).
void makeCanvasListeners(PatcherComponent *canvas);
// Tells every listener freeingPatcherComponent, last first, after emptying
// the list (its destructor).
void freeCanvasListeners(PatcherComponent *canvas);
// Tells every listener, last added first, over a copy of the list.
void notifyCanvasListeners(PatcherComponent *canvas, const std::function<void(PatcherComponentListener *)> &fn);
// SizingPatcherComponentListener::snapMoveStep of the canvas's sizing
// listener; (0, 0) without one.
void snapCanvasMoveStep(PatcherComponent *canvas, double dx, double dy, double &shiftX, double &shiftY);

// ---- the five listeners

// Highlights the inlet or outlet under the pointer; draws a box's inlets
// and outlets in full while the pointer is over it.
class BoxIOComponentListener : public PatcherComponentListener {
public:
    void freeingPatcherComponent(PatcherComponent *) override { delete this; }
    void mouseEnterOutletArea(PatcherComponent *c) override;
    void mouseExitOutletArea(PatcherComponent *c) override;
    void mouseEnterInletArea(PatcherComponent *c) override;
    void mouseExitInletArea(PatcherComponent *c) override;
    void mouseEnterBox(PatcherComponent *c) override;
    void mouseExitBox(PatcherComponent *c) override;

    juce::Component::SafePointer<BoxComponent> enteredBox; // not owned
};

// Marks the cord under the pointer as hovered, with a resize cursor over
// an inner segment; the mark lingers 150 ms after the pointer leaves.
class PatchlinePatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    explicit PatchlinePatcherComponentListener(PatcherComponent *c) : canvas(c) {}
    ~PatchlinePatcherComponentListener() override { stopTimer(); }
    void freeingPatcherComponent(PatcherComponent *) override { delete this; }
    void mouseEnterOutletArea(PatcherComponent *) override { reset(); }
    void mouseEnterInletArea(PatcherComponent *) override { reset(); }
    void mouseEnterBox(PatcherComponent *) override { reset(); }
    void mouseEnterLine(PatcherComponent *c) override;
    void mouseExitLine(PatcherComponent *c) override;
    void freeingLine(PatcherComponent *c, PatchlineComponent *l) override;
    void timerCallback() override { reset(); }
    void reset();

    static constexpr int lingerTime = 150; // ms

    PatcherComponent *canvas; // not owned
    juce::Component::SafePointer<PatchlineComponent> hoveredLine;
};

// The probe bubble: a message bubble with a level meter below the text.
class SignalBubbleMessageComponent : public MyBubbleMessageComponent {
public:
    SignalBubbleMessageComponent() = default;

    void paintExtraContent(juce::Graphics &g) override;
    // How many segments a level lights (0 … segments); the red clip
    // segment is lit besides when the level is 1 or more.
    static int litSegments(double level, int segments);

    double meterValue = 0;
    int meterSegments = 12;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SignalBubbleMessageComponent)
};

// Shows the value carried by the cord under the pointer: in a bubble with a
// level meter when "probeenable" is on, else drawn by the cord itself.
class SignalProbePatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    explicit SignalProbePatcherComponentListener(PatcherComponent *c) : canvas(c) {}
    ~SignalProbePatcherComponentListener() override;
    void freeingPatcherComponent(PatcherComponent *) override { delete this; }
    void mouseEnterLine(PatcherComponent *c) override;
    void mouseExitLine(PatcherComponent *c) override;
    void mouseEnterLineLocked(PatcherComponent *c) override { mouseEnterLine(c); }
    void mouseExitLineLocked(PatcherComponent *c) override { mouseExitLine(c); }
    void freeingLine(PatcherComponent *c, PatchlineComponent *l) override;
    void timerCallback() override;

    // The probe's text (at most 511 bytes) and its level (0 without one).
    void readProbe(juce::String &text, double &level);

    static constexpr int refreshTime = 100; // ms
    static int everyOtherTime;               // shared by all canvases

    SignalBubbleMessageComponent *bubble = nullptr; // on the desktop; deletes itself
    PatchlineComponent *probedLine = nullptr;       // not owned
    bool probeWithoutBubble = false;
    PatcherComponent *canvas; // not owned
    long probeIndex = -1;     // what "startprobe" gave for probedLine
};

// Snaps boxes being moved or sized, draws the alignment guides and shows
// the change in a bubble.
class SizingPatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    explicit SizingPatcherComponentListener(PatcherComponent *c) : canvas(c) {}
    ~SizingPatcherComponentListener() override;
    void freeingPatcherComponent(PatcherComponent *) override { delete this; }
    void moveBoxBegin(PatcherComponent *c, bool byMouse) override { gestureBegin(c, byMouse); }
    void movedBox(PatcherComponent *c) override;
    void moveBoxEnd(PatcherComponent *c) override { gestureEnd(c); }
    void sizeBoxBegin(PatcherComponent *c, bool byMouse) override { gestureBegin(c, byMouse); }
    void sizedBox(PatcherComponent *c) override;
    void sizeBoxEnd(PatcherComponent *c) override { gestureEnd(c); }
    void timerCallback() override;

    // Edge flags of snapBoxes.
    enum { EdgeLeft = 1, EdgeTop = 2, EdgeRight = 4, EdgeBottom = 8, EdgeMove = 16 };
    // Snaps the reference box (and, by mouse, moves or sizes every box of
    // the gesture with it); rect receives the reference box's rectangle
    // after the snap. given: the reference box's rectangle to snap instead
    // of the stored one; apply false: guides and rect only, nothing written.
    void snapBoxes(PatcherComponent *c, long count, t_atom *boxes, t_object *reference, long edges, t_rect &rect,
                   const t_rect *given = nullptr, bool apply = true);
    // A move step, before the canvas writes it: the gesture's boxes are
    // about to stand (dx, dy) from where they stand now. Draws the guides
    // and, by mouse, answers the snap's shift for the canvas to add to its
    // one write of each box; (0, 0) otherwise.
    void snapMoveStep(PatcherComponent *c, double dx, double dy, double &shiftX, double &shiftY);
    // The box a move snaps by: by mouse the selected box under the pointer
    // (else the gesture's box nearest the top left of their span; null over
    // no box), by keys the gesture's first box.
    t_object *moveReference(PatcherComponent *c, long count, t_atom *boxes);
    void showAt(PatcherComponent *c, const t_rect &r, const juce::String &text);
    void deleteGuides();
    void fadeGuides();
    static long edgesForSizingMode(PatcherComponent::SizingMode mode);

    juce::Component::SafePointer<MyBubbleMessageComponent> infoBubble;
    PatcherComponent *canvas; // not owned
    bool byMouse = false;
    // Children of the canvas's editing layer, deleted here; safe pointers,
    // since the layer deletes its children when the canvas goes.
    juce::Component::SafePointer<AlignmentGuideComponent> verticalGuide;
    juce::Component::SafePointer<AlignmentGuideComponent> horizontalGuide;
    int guideDelay = 950;                               // ms

private:
    void gestureBegin(PatcherComponent *c, bool mouse);
    void gestureEnd(PatcherComponent *c);
};

// The invisible child of the canvas that owns the assistance bubble.
class AssistanceComponent : public juce::Component {
public:
    explicit AssistanceComponent(PatcherComponent *c);
    ~AssistanceComponent() override;
    void show();

    PatcherComponent *canvas; // not owned
    juce::Component::SafePointer<MyBubbleMessageComponent> bubble;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AssistanceComponent)
};

// Shows the assistance of the inlet or outlet under the pointer after a
// short delay, and connection hints in the clue window.
class AssistancePatcherComponentListener : public PatcherComponentListener, public juce::Timer {
public:
    ~AssistancePatcherComponentListener() override;
    void freeingPatcherComponent(PatcherComponent *) override { delete this; }
    void mouseEnterOutletArea(PatcherComponent *c) override { enterIo(c, true); }
    void mouseExitOutletArea(PatcherComponent *c) override { exitIo(c, true); }
    void mouseEnterInletArea(PatcherComponent *c) override { enterIo(c, false); }
    void mouseExitInletArea(PatcherComponent *c) override { exitIo(c, false); }
    void mouseConnectBegin(PatcherComponent *) override;
    void mouseConnectEnd(PatcherComponent *) override;
    void timerCallback() override;
    void makeAssistanceComponent(PatcherComponent *c);
    void deleteAssistanceComponent();

    static constexpr int shortDelay = 200, longDelay = 750; // ms

    std::unique_ptr<AssistanceComponent> assistanceComponent; // a child of the canvas
    bool connecting = false;
    PatcherComponent *pendingCanvas = nullptr;
    BoxComponent *lastBox = nullptr; // only compared, never used
    int lastTime = 0;                // ms
    int lastDelay = 0;               // the delay of the last entry, ms

private:
    void enterIo(PatcherComponent *c, bool outlet);
    void exitIo(PatcherComponent *c, bool outlet);
};


#endif
