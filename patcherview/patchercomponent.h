/*
 * The canvas of one patcher view: PatcherComponent, its viewport and
 * content, and the collaborators it owns.
 *
 * Component tree (parent first; layers bottom to top):
 *   PatcherComponent
 *     viewport (PatcherViewport, fills the canvas)
 *       content (PatcherContentComponent, what the viewport scrolls)
 *         world (65,536 pixels square unless the content needs more)
 *           backgroundBoxLayer, boxLayer, lineLayer, editingLayer,
 *           patchingOverlayLayer, presentationOverlayLayer
 *
 * Collaborators (each a class of its own, with its own state):
 *   gestures()    MouseGestures      presses, drags, moving, sizing, cords
 *   keyCommands() CanvasKeyCommands  edit commands and the key table
 *   selection()   CanvasSelection    the selected boxes and cords
 *   layers()      CanvasLayers       the world, the layers and the box and
 *                                    cord components, found by object
 *   dropTarget()  CanvasDropTarget   drags over the canvas and drops
 *
 * Invariants:
 *   - every box and cord component is in the layers' tables (see
 *     canvas_layers.h) and selected only while in a set of the selection;
 *   - the canvas has at most one transaction of its own open.
 *
 * Ownership: the view owns the canvas; the canvas owns its collaborators,
 * the viewport, the content and the zoom controller through unique_ptr;
 * the layers own the world and the components in it.
 *
 * Every method runs on the main thread; none calls back into the view but
 * through the object messages its comment names.
 *
 * May include: the UI library, kivo/, ui/.
 */
#ifndef KIVO_PATCHERVIEW_PATCHERCOMPONENT_H
#define KIVO_PATCHERVIEW_PATCHERCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kivo/jgraphics.h"
#include "kivo/object.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/canvas_selection.h"
#include "patcherview/dragdrop.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/zoom.h"
#include "ui/canvas_services.h"

class BoxComponent;
class PatchlineComponent;
class PatchlineHandleComponent;
class PatcherComponent;
class MouseGestures;
class CanvasLayers;
class CanvasDropTarget;
class CanvasKeyCommands;
class PatcherLayerComponent;
class PatcherWorldComponent;

// A viewport that can glide to a scroll position.
class PatcherViewport : public juce::Viewport, public juce::Timer {
public:
    explicit PatcherViewport(PatcherComponent *canvas);
    ~PatcherViewport() override;

    void paint(juce::Graphics &g) override;
    void visibleAreaChanged(const juce::Rectangle<int> &area) override;
    void timerCallback() override;

    int getViewPositionX() const;
    int getViewPositionY() const;
    void setViewPosition(int x, int y);
    void setViewPosition(int x, int y, int ms);
    void setConstrainViewPosition(bool on) { constrainViewPosition = on; }
    void constrainVisibleArea();
    // The animation with an explicit clock (ms counter): what
    // setViewPosition(x, y, ms) and the timer do; tests drive them directly.
    void startAnimation(int x, int y, int ms, int now);
    // One timer step; true while the animation goes on.
    bool animationStep(int now, int period);

    PatcherComponent *patcherComponent;
    int animationEndTime = 0;
    int targetX = 0, targetY = 0;
    bool constrainViewPosition = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherViewport)
};

// What the viewport scrolls: the background, grid and rubber band.
class PatcherContentComponent : public juce::Component {
public:
    explicit PatcherContentComponent(PatcherComponent *canvas);
    ~PatcherContentComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}

    void makeGridBrushImageCurrent();

    PatcherComponent *patcherComponent;
    juce::Image gridImage;
    double gridCellWidth = 0, gridCellHeight = 0;
    double gridPhaseX = 0, gridPhaseY = 0;
    juce::Colour gridBaseColour = juce::Colours::white;
    bool gridImageIsLines = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherContentComponent)
};

class PatcherComponent : public juce::Component,
                         public DragRecipient,
                         public juce::DragAndDropContainer,
                         public kivo::ui::CanvasServices {
public:
    enum HitTestResult {
        HitNothing = 0,
        HitBox = 1,
        HitInlet = 2,
        HitOutlet = 3,
        HitSizeHandle = 4,
        HitLine = 5,
        HitLineLocked = 6
    };
    enum SizingMode {
        SizeTopLeft = 0,
        SizeTop = 1,
        SizeTopRight = 2,
        SizeRight = 3,
        SizeBottomRight = 4,
        SizeBottom = 5,
        SizeBottomLeft = 6,
        SizeLeft = 7,
        SizeNone = 9
    };

    // Settings shared by every canvas.
    static int getBoxFadeTime() { return s_boxfadetime; } // ms
    static long getBoxSnapMargin() { return s_boxsnapmargin; }
    static void setBoxSnapMargin(long margin) { s_boxsnapmargin = margin; }
    static juce::Colour getBoxActiveSelectionColour() { return s_box_activeselectioncolor; }
    static const juce::Identifier PROP_SELECTED; // "selected"
    static const juce::Identifier PROP_START_X, PROP_START_Y, PROP_DRAGSTART_X, PROP_DRAGSTART_Y,
        PROP_START_WIDTH, PROP_START_HEIGHT, PROP_START_FONTSIZE, PROP_SIZING_BOX, PROP_DRAGGING_BOX,
        PROP_SELECTED_AT_DRAG_START;

    PatcherComponent(t_object *patcher, t_object *view);
    ~PatcherComponent() override;

    // ---- juce::Component (patchercomponent.cpp)
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &) override {}
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g) override;
    void paintOverChildren(juce::Graphics &) override {}
    bool keyPressed(const juce::KeyPress &key) override;
    void focusGained(FocusChangeType cause) override;
    void resized() override;

    // What a box component offers the canvas first (the mouse goes to
    // gestures()): whether the box class gets the key or the focus.
    bool keyPressed(const juce::KeyPress &key, BoxComponent *b);
    bool focusGained(FocusChangeType cause, BoxComponent *b);
    // Sends a key to a box class as "key" or "keyup"; non-zero: handled.
    long sendKeyMessageToObject(t_object *box, const juce::KeyPress &key, t_symbol *msg, bool autoRepeat = false);

    // ---- focus and small services the view asks for (canvas_keys.cpp).
    // Keys go to keyCommands() from the content component, which holds the
    // focus: the canvas itself takes none.
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType) override {}
    // Sends "updatelookandfeel" to the view.
    void lookAndFeelChanged() override;
    // The box component holding the keyboard focus inside this canvas, or null.
    BoxComponent *getFocusedChildBoxComponent() const;
    // Hides the library's: the focus always rests on the content component.
    void grabKeyboardFocus();
    // The outermost canvas of a nest of canvases shown inside boxes.
    PatcherComponent *getTopLevelPatcherComponent();
    // Makes box the edited box of this canvas and of the outermost one.
    void setCurrentEditBox(BoxComponent *box);
    // Scrolls so that the canvas point (x, y) is at the top left.
    void updateOffset(double x, double y);
    // The background colour the canvas paints now (locked or unlocked).
    juce::Colour getCurrentBackgroundColour() const;
    // A new safe pointer to the tinge (the caller hands it to fadeTingeAndDelete).
    void *tinge(t_rect *rect, bool hilite, bool scrollToShow, bool animate, bool sticky);
    static void fadeTingeAndDelete(void *handle);
    // Lets go of a tinge's handle without touching the tinge, which fades by itself.
    static void releaseTingeHandle(void *handle);
    // The palette's target marker at a content point, or away.
    void showTarget(int x, int y);
    void hideTarget();
    // Covers the canvas with a screen that takes every click, or removes it.
    void setPatcherDisabled(bool disabled);
    // deleter: a PatchlineDeleterComponent or null.
    void makeDeleterDisappear(void *deleter, PatchlineComponent *line);
    // The qelem task that brings the cord handles up to date.
    static void updatePatchlineHandleComponentsForPatcherComponent(PatcherComponent *c);

    // ---- kivo::ui::CanvasServices
    juce::Component *boxComponentFromBoxForToolkit(t_object *box) override;
    juce::Colour getAssistanceTextColor() const override { return s_assistance_textcolor; }

    // ---- life, geometry, modes (patchercomponent.cpp)
    // Places every component and shows what the lock and presentation
    // state show, without animation (once the view has built them).
    void initBoundsAndVisibility();
    // Drops the cached images of the boxes (the look changed).
    void freeCachedImages();
    ZoomController *getZoomController() const { return zoomController.get(); }
    double getZoomFactor() const;
    PatcherViewport *getViewport() const { return viewport.get(); }
    PatcherContentComponent *getContentComponent() const { return content.get(); }
    // Conversions between canvas units and the pixels of a component of
    // the canvas, of the world, and of the screen.
    void componentPositionToCanvas(const juce::Component *c, int x, int y, double &cx, double &cy) const;
    void canvasToComponentPosition(const juce::Component *c, double cx, double cy, int &x, int &y) const;
    void worldToCanvas(int x, int y, double &cx, double &cy) const;
    void screenToCanvas(int sx, int sy, double &cx, double &cy) const;
    void canvasToScreen(double cx, double cy, int &sx, int &sy) const;
    // The view's lock and presentation state; whether a box in use takes
    // the mouse while unlocked.
    bool getLocked() const;
    bool getPresentation() const;
    bool getUnlockedInteraction() const;

    // Sizes the content and world to the patcher's boxes and the visible
    // area (at once, or soon through setBoundsQelem).
    void patcherviewnotify_viewspan();
    void doUpdateBounds();
    static void updateBoundsForPatcherComponent(PatcherComponent *c);
    void setBoundsQelem();
    // Shows and hides boxes and cords for the lock and presentation state,
    // fading or gliding when animate; keeps the top-left canvas point.
    void updateVisibilityOfContent(bool animate, bool updateBounds);
    // Zooms, about anchor (canvas units) when useAnchor.
    void ZoomTo(double zoom, bool useAnchor, t_pt anchor);
    // Scrolls to a canvas point, or so that a canvas rectangle shows (its
    // top left when it is larger than the window), gliding when animate.
    void scrollViewportTo(t_pt *point, bool animate);
    void scrollViewportToShow(t_rect *rect, bool animate);
    void scrollSelectedObjectsIntoView(bool animate);

    // The component of a box or cord, or null (see layers()).
    BoxComponent *boxComponentFromBox(t_object *box) const;
    PatchlineComponent *lineComponentFromLine(t_object *line) const;
    PatchlineComponent *getMouseNearLine() const;
    // The boxes of the move or resize going on, as object atoms; *count 0:
    // a new sysmem array the caller frees.
    long getCurrentBoxes(long *count, t_atom **atoms);
    // The boxes and cords hidden on this view (not in the patcher).
    long getHiddenBoxes(long *count, t_atom **atoms);
    long getHiddenLines(long *count, t_atom **atoms);
    long setHiddenBoxes(long count, t_atom *atoms);
    long setHiddenLines(long count, t_atom *atoms);
    // An image of the content (or of `area`, canvas units, when positive).
    juce::Image createPatcherSnapshot(t_rect *area, bool hideUnselected, bool noFade);

    // Records what the pointer is near and tells the canvas listeners
    // (inlet and outlet hover, assistance, cord handles).
    void updateMouseNearParameters(HitTestResult kind, juce::Component *c, long index);
    // The box in use while unlocked: it takes the mouse as when locked.
    void setCurrentUseBox(BoxComponent *b);
    BoxComponent *getCurrentUseBox() const;
    // Ends the text editing of currentEditBox; the box component that is
    // left (ending an edit may replace it), or null.
    BoxComponent *endEditBox();
    // In-box editing services (textediting.cpp): start editing box, with
    // text (UTF-8) put in when given; the selection and caret of the edit.
    void beginEditBox(t_object *box, const char *text);
    void setEditBoxHighlightedRegion(long start, long end);
    void setEditBoxCaretPosition(long position);
    // Deletes the inspector button (the pointer entered a box's editor).
    void freeInspectorButtonIfSafe();

    // ---- model notifications (canvas_notify.cpp). The view calls each when
    // its patcher, a box or a cord sends the notice of the same name; each
    // brings the matching components up to date. A new box component calls
    // its object's "newpatcherview" and "patcherview_vis" methods.
    void patchernotify_rect() {}
    void patchernotify_bgcolor();
    void patchernotify_free() {}
    void patchernotify_bglocked();
    void patcherviewnotify_presentation();
    // The lock of the view changed: shown at once.
    void patcherviewnotify_locked();
    void patcherviewnotify_activate(bool active);
    void boxnotify_newobject(t_object *box);
    void boxnotify_free(t_object *box);
    void boxnotify_zorder(t_object *box);
    void boxnotify_background(t_object *box);
    void boxnotify_hidden(t_object *box);
    void boxnotify_presentation(t_object *box);
    void boxnotify_canhilite(t_object *box);
    void boxnotify_ignoreclick(t_object *box);
    void boxnotify_rect(t_object *box);
    void boxnotify_presentation_rect(t_object *box);
    void boxnotify_redraw(t_object *box);
    void boxnotify_redrawcontents(t_object *box);
    void boxnotify_color(t_object *box);
    void boxnotify_textchanged(t_object *box);
    void boxnotify_textcolor(t_object *box);
    void boxnotify_readonly(t_object *box);
    void boxnotify_wordwrap(t_object *box);
    void boxnotify_useellipsis(t_object *box);
    void boxnotify_autoscroll(t_object *box);
    void boxnotify_wantsreturn(t_object *box);
    void boxnotify_wantstab(t_object *box);
    void boxnotify_textmargins(t_object *box);
    void boxnotify_editonclick(t_object *box);
    void boxnotify_grabfocus(t_object *box);
    void boxnotify_outline(t_object *box);
    void boxnotify_fontchanged(t_object *) {}
    void boxnotify_inletoutlet(t_object *box);
    void boxnotify_annotation(t_object *box);
    void boxnotify_opaque(t_object *box);
    void boxnotify_useimagebuffer(t_object *box);
    void boxnotify_showcaption(t_object *) {}
    void boxnotify_hidecaption(t_object *) {}
    void linenotify_newobject(t_object *line);
    void linenotify_free(t_object *line);
    void linenotify_hidden(t_object *line);
    void linenotify_linechanged(t_object *line);
    void linenotify_color(t_object *line);
    void linenotify_addwiretap(t_object *line);
    void linenotify_removewiretap(t_object *line);
    void linenotify_pulsate(t_object *line);
    void linenotify_watchpoint_gotmessage(t_object *line);

    // The canvas's collaborators (see the top of this file).
    MouseGestures &gestures() const { return *gesturesImpl; }
    CanvasSelection &selection() const { return *selectionImpl; }
    CanvasLayers &layers() const { return *layersImpl; }
    CanvasDropTarget &dropTarget() const { return *dropTargetImpl; }
    CanvasKeyCommands &keyCommands() const { return *keyCommandsImpl; }

    // ---- what the canvas shows and its state, read by the view, its
    // components and the window
    t_object *getPatcher() const { return patcher; }
    t_object *getView() const { return view; }       // the t_patcherview
    t_object *getController() const { return controller; }
    // The box being edited as text in this canvas, or null.
    BoxComponent *getCurrentEditBox() const { return currentEditBox; }
    // What the pointer is near: a box's inlet, outlet or body, or a cord.
    juce::Component *getMouseNearComponent() const { return mouseNearComponent; }
    HitTestResult getMouseNearKind() const { return mouseNearKind; }
    long getMouseNearIndex() const { return mouseNearIndex; }
    // Sets what the pointer is near without telling anyone (tests).
    void setMouseNear(juce::Component *c, HitTestResult kind, long index) {
        mouseNearComponent = c;
        mouseNearKind = kind;
        mouseNearIndex = index;
    }
    juce::Component *getInspectorButton() const { return inspectorButton; }
    void setInspectorButton(juce::Component *b) { inspectorButton = b; }
    juce::Component *getTargetComponent() const { return targetComponent; }
    void setTargetComponent(juce::Component *c) { targetComponent = c; }
    juce::Component *getDisableScreen() const { return disableScreen; }
    void setDisableScreen(juce::Component *c) { disableScreen = c; }
    ZoomableComponent *getScalingComponent() const { return scalingComponent; }
    void setScalingComponent(ZoomableComponent *c) { scalingComponent = c; }
    // True while createPatcherSnapshot paints the content.
    bool isTakingSnapshot() const { return takingSnapshot; }
    // Set while the view builds its components from the patcher's box list,
    // back to front: each new component then simply goes in front.
    void setInitializingContent(bool on) { initializingContent = on; }
    // The listeners of this canvas (canvas_listeners.h), in their order.
    std::vector<void *> &getListeners() { return listeners; }

    // ---- drops (canvas_drop.cpp): the library's callbacks go to dropTarget()
    t_object *getDragReceiver() override;
    t_object *getDragReference() override;
    void itemDragEnter(const SourceDetails &details) override;
    void itemDragMove(const SourceDetails &details) override;
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;
    void toReceiverPosition(int &x, int &y) override;
    // The canvas draws its own, snapped, image of the dragged item.
    bool shouldDrawDragImageWhenOver() override { return false; }

private:
    int boxAnimationTime() const;
    // The colours of the look, read once for every canvas.
    static void initSharedLook();

    static int s_boxfadetime;       // ms
    static int s_scrollanimatetime; // ms
    static long s_boxsnapmargin;
    static juce::Colour s_assistance_textcolor;
    static juce::Colour s_box_selectioncolor;
    static juce::Colour s_box_activeselectioncolor;


    // The collaborators are parts of the canvas: they reach its state.
    friend class MouseGestures;
    friend class CanvasSelection;
    friend class CanvasDropTarget;
    friend class CanvasKeyCommands;

    t_object *patcher;     // not owned
    t_object *view;        // the t_patcherview; not owned
    t_object *controller = nullptr;
    ZoomableComponent *scalingComponent = nullptr;
    juce::Component *mouseNearComponent = nullptr;
    HitTestResult mouseNearKind = HitNothing;
    long mouseNearIndex = 0;
    juce::Component::SafePointer<PatcherComponent> editBoxOwner;
    BoxComponent *currentEditBox = nullptr;
    juce::Component *inspectorButton = nullptr;
    std::vector<void *> listeners;
    t_qelem *updateBoundsQelem = nullptr;  // owned
    bool boundsUpdatesSuspended = false;
    t_qelem *updateHandlesQelem = nullptr; // owned
    juce::Component *targetComponent = nullptr;
    bool takingSnapshot = false;
    juce::Component *disableScreen = nullptr;
    juce::Component::SafePointer<BoxComponent> currentUseBox;
    bool initializingContent = false;

    std::unique_ptr<MouseGestures> gesturesImpl;
    std::unique_ptr<CanvasSelection> selectionImpl;
    std::unique_ptr<ZoomController> zoomController;
    std::unique_ptr<PatcherContentComponent> content; // viewed by the viewport
    std::unique_ptr<CanvasDropTarget> dropTargetImpl;
    std::unique_ptr<CanvasKeyCommands> keyCommandsImpl;
    std::unique_ptr<CanvasLayers> layersImpl;                   // the world is the content's child
    std::unique_ptr<PatcherViewport> viewport;                  // child

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherComponent)
};

// Keeps a box's proportions while one edge or corner (mode) is dragged:
// the edge or corner opposite the dragged one stays where it was.
void constrainAspectRatio(PatcherComponent::SizingMode mode, double &left, double &top, double &right,
                          double &bottom, t_rect &start);

// For the test probes: a mouse event "down", "drag", "up", "move",
// "enter", "exit" or "doubleclick" at a point of c, as the UI library
// would make it (the button held while down, the press remembered for the
// events after it; one press at a time).
juce::MouseEvent synthesizedMouseEvent(juce::Component *c, const char *what, juce::Point<float> pos, long modifiers,
                                       int clicks);

// Sizing handle of a selected box (drawn only; dragging comes with mouse
// editing). Lives in the canvas's editing layer.
class BoxSizingComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    BoxSizingComponent(BoxComponent *box, PatcherComponent::SizingMode mode,
                       PatcherComponent::SizingMode position, bool showCursor);
    ~BoxSizingComponent() override;
    // Follows its box component.
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBeingDeleted(juce::Component &c) override;
    // A handle's square at `position` of the box, canvas units.
    static void getBoundsCanvasRelativeForBox(BoxComponent *box, PatcherComponent::SizingMode position,
                                              double &x, double &y, double &width, double &height);
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    juce::MouseCursor getMouseCursor() override;
    // Clue text on hover; presses, drags and the release go to the canvas
    // (box_overlays.cpp).
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;

    BoxComponent *boxComponent;
    PatcherComponent::SizingMode mode;
    PatcherComponent::SizingMode position;
    bool showCursor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BoxSizingComponent)
};

#endif
