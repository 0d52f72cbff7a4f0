/*
 * The component of one box in one patcher view, and the box's drawing
 * layers in that view.
 *
 * A box component owns no model data: every attribute is read from the
 * box when needed. It is larger than the box by a margin of 7 canvas units
 * on every side, so that frames, inlets and selection outlines drawn just
 * outside the box are not clipped.
 *
 * Ownership: the canvas makes and deletes box components; a box component
 * owns its mouse listener, movement watcher, text field component,
 * contained component, progress bar, layer table and selection path.
 *
 * May include: the UI library, kivo/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_BOXCOMPONENT_H
#define KIVO_PATCHERVIEW_BOXCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>

#include "boxes/boxgeom_internal.h"

/* Whether the view has the box selected: never in a locked view; a patcher
   view answers from its canvas, any other view from its "selectedboxes".
   The boxes' hit test asks it through their hook table. */
extern "C" KIVO_INTERNAL long jbox_is_selected_in_view(t_object *box, t_object *view);
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jgraphics.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/zoom.h"

// One cached drawing of a box in one view (class "boxlayer", "nobox").
typedef struct _boxlayer {
    t_object ob;
    t_symbol *name;
    double width, height;   // canvas units, when the image was last made
    double zoom;            // the view's zoom at the last start
    double scale;           // min(zoom, 4): the image's resolution
    t_jsurface *surface;    // owned; null until first drawn
    t_jgraphics *graphics;  // open between start and end; owned
    long dirty;             // 1: redraw at the next start
} t_boxlayer;

KIVO_BEGIN_C
KIVO_INTERNAL void boxlayer_initclass(void);
KIVO_INTERNAL t_boxlayer *jbox_get_layer(t_object *box, t_object *view, t_symbol *name);
KIVO_END_C

class BoxComponentMouseListener;
class TextfieldComponent;
class MyComponentMovementWatcher;

class BoxComponent : public SelectableComponent, public juce::TooltipClient, public DragRecipient {
public:
    static const juce::Identifier PROP_BOXCOMPONENT; // "BoxComponent"
    static juce::Point<int> s_lastorigin;

    BoxComponent(PatcherComponent *canvas, t_object *box);
    ~BoxComponent() override;

    // ---- juce::Component
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override;
    bool hitTest(int x, int y) override;
    juce::MouseCursor getMouseCursor() override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override;
    void focusOfChildComponentChanged(FocusChangeType) override;
    void resized() override;
    void moved() override;

    // ---- ZoomableComponent / SelectableComponent
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    t_object *getObject() override { return box; }
    t_symbol *getType() override;
    bool canSelect() override { return !isEditing(); }

    // ---- box component's own virtuals
    virtual void paintFrame(t_jgraphics *g, t_jboxdrawparams *params);
    void paintFrameLayer(t_jgraphics *jg, t_jboxdrawparams &params, const t_rect &r, t_object *view, bool locked,
                         bool presentation);
    virtual void notify_locked(bool locked);
    virtual bool doesDisplayPatcherView() const { return false; }
    virtual void forgetContainedComponent() {}

    // ---- juce::TooltipClient
    juce::String getTooltip() override;
    void setTooltipBounds(juce::Rectangle<int> &r);
    int getDelayBeforeTipAppears();

    // ---- DragRecipient: the box itself receives the drag messages, so a
    // box whose class answers "acceptsdrag" takes drags over itself and
    // any other lets them through to the canvas. Positions reach the box
    // in this component's pixels.
    t_object *getDragReceiver() override {
        // Named on first need, not only at an item drop: file drops and
        // the poll would otherwise report screen and local points mixed up.
        if (!recipientComponent) setRecipientComponent(this);
        return box;
    }
    t_object *getDragReference() override { return patcherComponent ? patcherComponent->getView() : nullptr; }
    void itemDropped(const SourceDetails &details) override {
        setRecipientComponent(this);
        DragRecipient::itemDropped(details);
    }

    // ---- operations
    void invalidateFrame();
    bool isEditing() const;
    static double getMargin() { return 7; }
    int getMarginForScreen() const;
    void repaintCanvasInset(double d);
    t_boxlayer *getLayer(t_symbol *name, bool create);
    long removeLayer(t_symbol *name);
    long invalidateLayer(t_symbol *name);
    void invalidateAllLayers();
    void notify_rect();
    void notify_presentation_rect();
    void notify_presentation();
    void notify_canhilite(bool locked);
    void notify_textchanged();
    void notify_textcolor();
    void notify_readonly();
    void notify_wordwrap();
    void notify_useellipsis();
    void notify_autoscroll();
    void notify_wantsreturn();
    void notify_wantstab();
    void notify_textmargins();
    void notify_editonclick();
    // Takes c (null: none), freeing the one shown before.
    void setContainedComponent(juce::Component *c);
    void startProgress(double *progress);
    void stopProgress();
    void setHilitedInletOutlet(int index, bool outlet);
    static void setSpecialHitTestMode(bool on);
    void showAnnotation();
    void clearAnnotation();
    long sendMouseMessage(const juce::MouseEvent &e, t_symbol *selector);
    void sendMouseWheelMessage(const juce::MouseEvent &e, double dx, double dy);
    void getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, t_object *view, t_pt *point, long *modifiers);
    long help() { return 0; }
    // Shows the inlet menu of the patcher window for this box and inlet.
    void showInletMenu(long inlet, long flags);
    // ---- in-box text editing (textediting.cpp); each does nothing (false)
    // without a text field component or while showing a patcher view.
    // key: the key that starts the edit and is typed into it, or null.
    bool beginEdit(const juce::KeyPress *key);
    bool beginEdit(const juce::MouseEvent *) { return beginEdit(static_cast<const juce::KeyPress *>(nullptr)); }
    bool beginEdit(std::nullptr_t) { return beginEdit(static_cast<const juce::KeyPress *>(nullptr)); }
    void endEdit();
    void editorKeyPressed(const juce::KeyPress &key);
    // False swallows the key; the box's "keyfilter" may rewrite it.
    bool keyPressedFilter(juce::KeyPress &key);
    // Replaces the edited text; text is UTF-8 (invalid text is refused).
    void insertText(const char *text);
    void setTextHighlightedRegion(int start, int length);
    void setTextCaretPosition(int position);
    void showAutocompletion();
    bool canCutOrCopyTextEditing();
    void menu_cut();
    void menu_copy();
    void menu_paste();
    void menu_clear();
    void textfieldComponentMouseDownOnCharacter(int index, int character, const juce::String &word);
    void textfieldComponentNotifyTextChanged(const char *text);
    long textfieldComponentNotifyTextChangedFromMenuCommand();

    void handleFocusGained();
    void handleFocusLost();
    // The listener that tells the patcher's box-mouse listeners; components
    // inside the box pass their mouse entries and exits to it.
    juce::MouseListener *getBoxMouseListener() const;

    // ---- members
    PatcherComponent *patcherComponent;
    t_object *box;
    std::unique_ptr<BoxComponentMouseListener> mouseListener;
    std::unique_ptr<TextfieldComponent> textfieldComponent; // child; null for boxes without text
    std::unique_ptr<juce::Component> containedComponent;    // child: what a box class shows inside
    bool containedInterceptsClicks = false;
    bool containedInterceptsChildClicks = false;
    juce::Component *unlockedInteractionTarget = nullptr;
    std::unique_ptr<MyComponentMovementWatcher> movementWatcher;
    juce::MouseCursor savedCursor;
    bool focusNotified = false;
    bool mouseDownSent = false;
    bool annotationShown = false;
    bool ioHovered = false;
    int hilitedInlet = -1;
    int hilitedOutlet = -1;
    t_hashtab *layers = nullptr;                           // owned, with its layers
    t_jboxdrawparams lastBackgroundParams{};
    t_jboxdrawparams lastFrameParams{};
    std::unique_ptr<juce::ProgressBar> progressBar;        // child
    t_jpath *selectionPath = nullptr;                      // owned
    double selectionPathCornerSize = 0, selectionPathWidth = 0, selectionPathHeight = 0;
    // What the cached "#framelayer" shows besides the border: hover,
    // hilites, lock, selection, connections. A change redraws it.
    uint64_t lastFrameKey = 0;

private:
    JUCE_DECLARE_NON_COPYABLE(BoxComponent)

    JUCE_LEAK_DETECTOR(BoxComponent)
};

#endif
