/*
 * The mouse gestures of one canvas: presses on the empty canvas and on
 * cords (canvas_gestures.cpp), the presses a box offers the canvas first
 * (box_gestures.cpp), moving and sizing boxes (box_moving.cpp) and drawing
 * and re-plugging cords (cord_connect.cpp).
 *
 *   idle --press on a box--> pressed --drag--> moving | sizing | duplicating
 *        --press on the canvas--> rubber band
 *        --press on an outlet or inlet--> cord pending --release--> idle
 *   any  --release--> idle (a transaction begun by the gesture is ended)
 *
 * Invariants:
 *   - mouseIsDown holds from a press to its release; a gesture never
 *     outlives its release;
 *   - pendingLines holds the cords being drawn; each is a cord object of
 *     the patcher made by startConnecting and freed or kept at the end;
 *   - movingBoxes holds components of this canvas only: a box freed while
 *     a gesture runs is taken out first (forgetBox);
 *   - at most one transaction of the gesture's own is open.
 *
 * Ownership: the canvas owns its gestures; the gestures own nothing but
 * the cords they draw until these are given to the patcher.
 *
 * Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_MOUSE_GESTURES_H
#define KIVO_PATCHERVIEW_MOUSE_GESTURES_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kivo/jgraphics.h"
#include "kivo/object.h"
#include "patcherview/patchercomponent.h"

class BoxComponent;
class PatchlineComponent;
class PatchlineHandleComponent;

class MouseGestures {
public:
    using HitTestResult = PatcherComponent::HitTestResult;
    using SizingMode = PatcherComponent::SizingMode;

    explicit MouseGestures(PatcherComponent &canvas);
    ~MouseGestures();

    // ---- the canvas's own mouse events (canvas_gestures.cpp)
    void mouseMove(const juce::MouseEvent &e);
    void mouseEnter(const juce::MouseEvent &e);
    void mouseExit(const juce::MouseEvent &e);
    void mouseDown(const juce::MouseEvent &e);
    void mouseDrag(const juce::MouseEvent &e);
    void mouseUp(const juce::MouseEvent &e);

    // ---- what a box component offers the canvas first (box_gestures.cpp).
    // Each answers whether the box class gets the event. Locked view: yes;
    // unlocked: the editing gestures take it, so no.
    bool mouseDown(const juce::MouseEvent &e, BoxComponent *b, HitTestResult hit, long index, bool fromBox);
    bool mouseDrag(const juce::MouseEvent &e, BoxComponent *b);
    bool mouseUp(const juce::MouseEvent &e, BoxComponent *b);
    bool mouseMove(const juce::MouseEvent &e, BoxComponent *b);
    bool mouseEnter(const juce::MouseEvent &e, BoxComponent *b);
    bool mouseExit(const juce::MouseEvent &e, BoxComponent *b);
    bool mouseDoubleClick(const juce::MouseEvent &e, BoxComponent *b);
    bool mouseWheelMove(const juce::MouseEvent &e, float dx, float dy, BoxComponent *b);
    // Shows the circular box menu for b and takes the inspector button away.
    void showCircleMenuFor(BoxComponent *b);

    // ---- canvas gestures (canvas_gestures.cpp)
    PatchlineComponent *getPatchLineForMouseEvent(const juce::MouseEvent &e, int *segment);
    void addMousePositionToHistory(const juce::MouseEvent &e);
    void handleClickOnPatchline(const juce::MouseEvent &e, PatchlineComponent *line, int segment);
    void handleDragPatchline(const juce::MouseEvent &e);
    // The caller clears the three answers first.
    void canSizeOpenRect(const juce::MouseEvent &e, bool &width, bool &height, bool &device);
    void handleDragAutoScroll(const juce::MouseEvent &e);
    // area: world coordinates; null chooses every eligible item.
    void selectWithin(bool boxes, bool lines, juce::Rectangle<int> *area, bool toggle);
    void repaintDragRect();
    // Draws the rubber band while one is dragged (g: the content's).
    void paintRubberBand(juce::Graphics &g) const;
    void showObjectPalette(const juce::MouseEvent &e);
    // Puts a deleter on the cord under the pointer (a locked view of a
    // patcher with "lockededit"), or takes the last one away off the cords.
    void lockedLineEditMouseMove(const juce::MouseEvent &e);
    // Shows the box-scaling frame over the selection, or takes it away.
    void menu_scale();

    // ---- moving and sizing boxes (box_moving.cpp); dx, dy are canvas
    // offsets from the start of the gesture
    void beginMoveSelectedBoxes(bool byMouse);
    void beginMoveBoxes(long count, t_atom *boxes, const char *verb, bool byMouse);
    void moveBoxes(double dx, double dy);
    void endMoveBoxes();
    void beginSizeSelectedBoxes(bool byMouse, SizingMode mode);
    void beginSizeBoxes(long count, t_atom *boxes, bool byMouse, SizingMode mode);
    void sizeBoxes(double dx, double dy);
    void endSizeBoxes();
    void finishMoveOrSizeObjects();
    void updateDragoverFeedback(bool final);
    void addDragoverFeedbackBadge(BoxComponent *box, t_object *target);
    // The modifiers a move or size step reads: those of the last mouse
    // event while the button is down, the keyboard's otherwise.
    juce::ModifierKeys gestureModifiers() const;
    void releasePatchlineHandleComponentLine(PatchlineComponent *line);
    void doUpdatePatchlineHandleComponents();
    // Ends a move or resize in progress and forgets its boxes.
    void endMoveOrSize();

    // ---- connecting cords (cord_connect.cpp). Points named "world" are in
    // world-component pixels; x, y pairs are canvas units.
    t_object *startConnecting(t_object *box, long index, bool fromOutlet);
    long insertPendingLineEndpoint(t_object *cord, t_pt world);
    void updatePendingLinesEndpoint(t_pt world);
    void updateHighlightedInletOrOutlet(double x, double y);
    bool getMouseDragLine(juce::Line<double> &line) const;
    void finishPendingLine(const juce::MouseEvent &e);
    void finishPendingLine(juce::ModifierKeys mods);
    void abandonPendingLine(bool animate);
    void handleDragConnection(const juce::MouseEvent &e);
    void handleDragConnection(juce::ModifierKeys mods, t_pt world);
    long setPatchlineHandleComponent(PatchlineHandleComponent *handle);
    void freePatchlineHandleComponents();
    void createPatchlineHandleComponent(PatchlineComponent *line);
    // A pending cord's fan index while re-plugging (absent: none).
    long pendingFanIndex(t_object *cord) const;

    // ---- what the rest of the canvas reads of a gesture
    const std::vector<t_object *> &getPendingLines() const { return pendingLines; }
    bool isDrawingCord() const { return !pendingLines.empty(); }
    bool isMovingBoxes() const { return movingBoxesActive; }
    bool isMouseDown() const { return mouseIsDown; }
    SizingMode getSizingMode() const { return sizingMode; }
    const std::vector<BoxComponent *> &getMovingBoxes() const { return movingBoxes; }
    juce::Point<int> getMouseDownPosition() const { return {mouseDownX, mouseDownY}; }
    juce::Component *getActiveLineHandle() const { return activeLineHandle; }
    // Makes these components the boxes of a move or resize (mode), as a
    // gesture would, without moving them (tests and the snapping guides).
    void setMovingBoxes(std::vector<BoxComponent *> boxes, SizingMode mode);
    // For tests: as if the mouse button were held (or not).
    void setMouseDown(bool down) { mouseIsDown = down; }
    // What a gesture is doing, for the canvas probe.
    struct State {
        bool transactionOpen, movingBoxes, sizingBoxes, mouseDown, rubberBand, reconnecting, continued,
            activeHandle;
    };
    State getState() const {
        return {transactionOpen, movingBoxesActive, sizingBoxesActive, mouseIsDown,
                rubberBandActive, reconnecting, continuedConnection, activeLineHandle != nullptr};
    }
    // For the canvas probe: the next cord drawn is segmented (or not); the
    // pointer's recent positions (world pixels, newest first).
    void setSegmentedConnection(bool on) { segmentedConnection = on; }
    void setMouseHistory(std::vector<juce::Point<float>> history) { mouseHistory = std::move(history); }
    juce::Component *getLockedLineDeleter() const { return lockedLineDeleter.getComponent(); }
    // A component of the canvas is going away: every gesture forgets it.
    void forgetBox(BoxComponent *b, t_object *box);
    void forgetLine(PatchlineComponent *l, t_object *line);
    void forgetHandle(juce::Component *handle) {
        if (activeLineHandle == handle) activeLineHandle = nullptr;
    }
    // The selection changed: a click that finished a cord is no longer a
    // click on a cord.
    void selectionChanged() {
        if (inMouseDrag) lineFinishedDuringClick = true;
    }
    // The canvas is being freed: cords being drawn are dropped.
    void shutdown();

private:
    // Move and size steps (box_moving.cpp).
    void collectMovingBoxes(long count, t_atom *boxes);
    juce::Component *findBadge(t_object *box);
    void deleteBadge(t_object *box);
    t_rect startRectFor(BoxComponent *bc);
    const std::vector<t_atom> &feedbackBoxes();
    std::vector<t_object *> feedbackCandidates(t_symbol *attr, t_rect r);
    const std::vector<t_object *> &cornerCords();
    void lockedMouseUp(const juce::MouseEvent &e);
    void redrawCordFrom(t_object *cord, PatchlineHandleComponent *handle, bool inletEnd, double ex, double ey,
                        std::vector<t_object *> &removed);
    // Choosing where a cord being drawn would end (cord_connect.cpp).
    void keepCandidatesAhead(std::vector<t_atom> &av, long &n, t_object *src, t_object *dst, long outlet, long inlet);
    void chooseConnectableEnd(std::vector<t_atom> &av, long n, t_object *fixed,
                              const std::vector<t_object *> &fixedEnds, t_object *under, double x, double y,
                              t_object *&chosen, long &chosenIndex);

    PatcherComponent &canvas;
    bool segmentedConnection = false;
    bool continuedConnection = false;
    std::vector<BoxComponent *> movingBoxes;
    PatchlineComponent *draggedSegmentLine = nullptr;
    int draggedSegmentIndex = 0;
    bool connectOnDrag = false;
    std::vector<t_object *> pendingLines;
    bool reconnecting = false;
    bool reconnectMovesLines = false;
    juce::Component *activeLineHandle = nullptr;
    bool connectingFromOutlet = false;
    t_object *handleBox = nullptr;
    long handleIndex = 0;
    double handleIoSpacing = 0;
    bool connectOnClick = true;
    bool rubberBandActive = false;
    juce::Rectangle<int> rubberBand;
    juce::Component::SafePointer<juce::Component> clickedLine;
    HitTestResult mouseDownHit = PatcherComponent::HitNothing;
    HitTestResult previousMouseDownHit = PatcherComponent::HitNothing;
    SizingMode mouseDownSizingMode = PatcherComponent::SizeNone;
    juce::ModifierKeys mouseDownModifiers;
    int mouseDownX = 0, mouseDownY = 0;
    bool addedToSelectionOnMouseDown = false;
    int lastMouseX = 0, lastMouseY = 0;
    std::vector<juce::Point<float>> mouseHistory;
    bool editOnMouseUp = false;
    bool lockedAtMouseDown = false;
    bool mouseIsDown = false;
    bool inMouseDrag = false;
    bool lineFinishedDuringClick = false;
    bool movingBoxesActive = false;
    bool firstMoveStep = false;
    bool firstSegmentStep = false;
    bool sizingBoxesActive = false;
    bool transactionOpen = false;
    bool duplicateOnDrag = false;
    bool sizingOpenRectWidth = false, sizingOpenRectHeight = false, sizingDeviceSize = false;
    t_rect openRectAtMouseDown{};
    SizingMode sizingMode = PatcherComponent::SizeNone;
    bool lineClickToggle = false;
    // The box whose context menu this release opens (unlocked view).
    juce::Component::SafePointer<juce::Component> contextMenuBox;
    bool lineAddedOnClick = false;
    // The modifiers of the last mouse event the canvas handled.
    juce::ModifierKeys lastEventModifiers;
    juce::Component::SafePointer<juce::Component> lockedLineDeleter; // owned while shown; deletes itself on exit
    std::unordered_map<t_object *, long> pendingFanIndexes;

    // What a move or size gesture works out once, on its first need, and
    // drops at finishMoveOrSizeObjects.
    std::unordered_map<BoxComponent *, t_rect> gestureStartRects;
    bool gestureCornerCordsReady = false;
    std::vector<t_object *> gestureCornerCords; // cords with corners between moving boxes; not owned
    bool dragoverCandidatesReady = false;
    std::vector<t_atom> dragoverCandidates;        // boxes that answer testdragoverfeedback
    std::vector<t_object *> dragoverHits;          // boxes badged as targets by the last step; not owned
    std::unordered_set<t_object *> dragoverBadged; // boxes this canvas gave a badge; not owned

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MouseGestures)
};

#endif
