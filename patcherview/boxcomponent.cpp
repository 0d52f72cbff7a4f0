/*
 * BoxComponent: one box in one patcher view. It paints the box through its
 * class's "paint" inside a margin of 7 canvas units, draws the frame,
 * inlets, outlets and selection over the children, routes mouse, wheel,
 * key and focus events first to the canvas and then to the box class, and
 * shows the box's tooltip and clue text.
 *
 * Press states of one gesture:
 *   idle --press, canvas lets it through--> "mousedown" sent (mouseDownSent)
 *        --release--> "mouseup" sent, idle
 *   idle --press into a contained child--> unlocked interaction with a
 *        target (no "mousedown") --release, box lets go--> idle
 * A press the canvas, the context menu or a contained child consumes sends
 * no "mouseup". User gesture 1 spans "mousedown" to the end of "mouseup".
 *
 * Invariants: the component owns no model data and reads the box on every
 * paint; the cached "#framelayer" always matches lastFrameParams and
 * lastFrameKey, "#bglayer" matches lastBackgroundParams.
 *
 * Main thread only.
 */
#include <cmath>
#include <cstring>

#include "prefs/prefs_init.h"
#include "patcherview/mouse_gestures.h"
#include "prefs/preferences.h"
#include "boxes/jbogus.h"
#include "boxes/jbox_internal.h"
#include "kivo/eventcontext.h"
#include "kivo/jaccess.h"
#include "kivo/jboxlayer.h"
#include "kivo/jdesktop.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/postcircularmenu.h"
#include "patcherview/eventguard.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/textfieldcomponent.h"

using kivo::pv::roundHalfUp;
using kivo::pv::UiEvent;
using kivo::pv::UiEventScope;

// Set to true in the constructor, so code that walks a canvas's children can tell box components
// apart from other children by their properties.
const juce::Identifier BoxComponent::PROP_BOXCOMPONENT("BoxComponent");
// Screen point that the next mousedragdelta is measured from. It is static, so every box component
// shares it. mouseDown sets it when the box asks for deltas, and mouseDrag updates it after each
// delta and whenever it moves the pointer back to the centre.
juce::Point<int> BoxComponent::s_lastorigin;

namespace {

// Keys pressed while a box had the focus and not yet reported released.
juce::Array<juce::KeyPress> s_current_box_keys_down;

// Message names, made once at the first construction.
struct Names {
    // The aggregate is filled by position, so the order of these fields must match the order of
    // the gensym calls in names(). Adding a field in one place only would shift every later name
    // onto the wrong symbol.
    t_symbol *paint, *paintoverchildren, *wantsunlockedinteraction, *mousedown, *mouseup, *mousedrag,
        *mousemove, *mouseenter, *mouseleave, *mousedoubleclick, *boxcontextmenu, *mousedragdelta, *mousewheel,
        *mousewheeldirect, *continuousfocus, *focusgained, *focuslost, *key, *keyup, *gethintdelay,
        *selection_aware, *formatpalette_istarget, *freepatcherview, *boxscreenrectchanged, *boxvisibilitychanged,
        *notify_locked, *notify_presentation, *unlockedinteraction, *bglayer, *framelayer, *box,
        *patcher_box_selection, *patcher_io_unconnected, *toolbar_background_active, *patcher_hot_inlet,
        *patcher_cool_inlet, *patcher_outlet, *presentation_frame, *cornersize, *bgcolor, *hint_disabled,
        *boxtextinfo, *patching_rect, *presentation_rect, *newobj, *comment, *message, *annotation_name,
        *invisible, *description;
};

// The function-local static is built on the first call and reused afterwards. The constructor
// calls this, so the symbols exist before any paint or event handler needs them.
const Names &names() {
    static const Names n = {gensym("paint"),
                            gensym("paintoverchildren"),
                            gensym("wantsunlockedinteraction"),
                            gensym("mousedown"),
                            gensym("mouseup"),
                            gensym("mousedrag"),
                            gensym("mousemove"),
                            gensym("mouseenter"),
                            gensym("mouseleave"),
                            gensym("mousedoubleclick"),
                            gensym("boxcontextmenu"),
                            gensym("mousedragdelta"),
                            gensym("mousewheel"),
                            gensym("mousewheeldirect"),
                            gensym("unlockedinteraction_continuousfocus"),
                            gensym("focusgained"),
                            gensym("focuslost"),
                            gensym("key"),
                            gensym("keyup"),
                            gensym("gethintdelay"),
                            gensym("selection_aware"),
                            gensym("formatpalette_istarget"),
                            gensym("freepatcherview"),
                            gensym("boxscreenrectchanged"),
                            gensym("boxvisibilitychanged"),
                            gensym("patcherview_notify_locked"),
                            gensym("patcherview_notify_presentation"),
                            gensym("unlockedinteraction"),
                            gensym("#bglayer"),
                            gensym("#framelayer"),
                            gensym("box"),
                            gensym("patcher_box_selection"),
                            gensym("patcher_io_unconnected"),
                            gensym("toolbar_background_active"),
                            gensym("patcher_hot_inlet"),
                            gensym("patcher_cool_inlet"),
                            gensym("patcher_outlet"),
                            gensym("presentation_frame"),
                            gensym("cornersize"),
                            gensym("bgcolor"),
                            gensym("hint_disabled"),
                            gensym("boxtextinfo"),
                            gensym("patching_rect"),
                            gensym("presentation_rect"),
                            gensym("newobj"),
                            gensym("comment"),
                            gensym("message"),
                            gensym("annotation_name"),
                            gensym("invisible"),
                            gensym("description")};
    return n;
}

using MouseFn = long (*)(t_object *, t_object *, t_pt, long);
using WheelFn = long (*)(t_object *, t_object *, t_pt, long, double, double);
using WheelDirectFn = long (*)(t_object *, t_object *, const juce::MouseEvent *, double, double);
using BoxViewFn = long (*)(t_object *, t_object *);

// Converts the generic method pointer to the exact signature the box class registered for that
// message. The cast passes through a plain function pointer type first. A signature that differs
// from the registered one makes the call undefined.
template <typename F>
F fn_cast(method m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// The instance's own method first, else the class's; null when neither.
method find_method(t_object *o, t_symbol *s) { return zgetfn(o, s); }

// paint and paintOverChildren both stop when any coordinate is NaN or infinite, so such a
// rectangle never sizes a graphics context.
bool finite_rect(const t_rect &r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Both outputs start as opaque black, so an id the colour table leaves untouched yields black.
// highlight picks the second colour the table returns.
t_jrgba colour_of(t_symbol *id, bool highlight) {
    t_jrgba on{0, 0, 0, 1}, off{0, 0, 0, 1};
    jcolor_getcolor(id, &on, &off);
    return highlight ? off : on;
}

void fill_ellipse(t_jgraphics *g, double x, double y, double w, double h, const t_jrgba &c) {
    jgraphics_set_source_jrgba(g, &c);
    jgraphics_ellipse(g, x, y, w, h);
    jgraphics_fill(g);
}

// The half mark of an inlet (bottom half, flat top at y + 2.5) or an
// outlet (top half, flat bottom at y).
void fill_half(t_jgraphics *g, double x, double y, double w, double h, bool outlet, const t_jrgba &c) {
    jgraphics_set_source_jrgba(g, &c);
    if (outlet) {
        jgraphics_arc(g, x + w / 2, y + h / 2, w / 2, juce::MathConstants<double>::pi, 0);
        jgraphics_move_to(g, x, y);
        jgraphics_line_to(g, x + w, y);
    } else {
        jgraphics_arc(g, x + w / 2, y + h / 2, w / 2, 0, juce::MathConstants<double>::pi);
        jgraphics_move_to(g, x, y + 2.5);
        jgraphics_line_to(g, x + w, y + 2.5);
    }
    jgraphics_fill(g);
}

// Folds v into the running key h. The result depends on the order of the inputs, so
// paintFrameLayer must feed its values in the same order on every paint for an unchanged frame to
// give an unchanged key.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// Compares components exactly: any change at all counts as a new colour, and the callers then
// invalidate the cached layer.
bool same_colour(const t_jrgba &a, const t_jrgba &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

} // namespace

// ---- helpers of the component that need its members

namespace {

// Null when the component has no canvas. Callers pass that null on to the box class's messages,
// and the destructor then skips freepatcherview.
t_object *view_of(const BoxComponent *c) { return c->patcherComponent ? c->patcherComponent->getView() : nullptr; }

// The rectangle the view shows the box in: the presentation one only for
// a box of the presentation in a view showing it.
t_rect rect_for_view(const BoxComponent *c) {
    const t_jbox *b = reinterpret_cast<const t_jbox *>(c->box);
    // All three conditions must hold. For example, a box with b_presentation set still uses
    // b_patching_rect while the view is in patching mode.
    const bool pres = c->patcherComponent && c->patcherComponent->getPresentation() && b->b_presentation;
    return pres ? b->b_presentation_rect : b->b_patching_rect;
}

} // namespace

// Added with nested-children events off, so it hears pointer events on the box component itself,
// not on its children. It keeps the tooltip tracking in step with the pointer and tells the
// patcher's box listeners about moves, entries and exits.
class BoxComponentMouseListener : public juce::MouseListener {
public:
    explicit BoxComponentMouseListener(BoxComponent *c) : component(c) {}
    // The BoxComponent destructor already removes this listener before resetting it. This removal
    // also covers a listener destroyed some other way.
    ~BoxComponentMouseListener() override { component->removeMouseListener(this); }

    void mouseMove(const juce::MouseEvent &) override {
        UiEventScope scope(UiEvent::Mouse);
        // Tooltip tracking only runs in a locked canvas. A box without b_hinttrack stops tracking
        // that is still running, for example tracking left over from a box the pointer just left.
        if (component->patcherComponent->getLocked()) {
            if (reinterpret_cast<t_jbox *>(component->box)->b_hinttrack) {
                patcherview_set_tooltip_tracking(1);
                patcherview_track_tooltip_for_component(component);
            } else if (patcherview_get_tooltip_tracking()) {
                patcherview_stop_tooltip_tracking();
            }
        }
        broadcast("boxmousemove");
    }
    void mouseEnter(const juce::MouseEvent &) override {
        UiEventScope scope(UiEvent::Mouse);
        if (component->patcherComponent->getLocked() && reinterpret_cast<t_jbox *>(component->box)->b_hinttrack)
            patcherview_start_tooltip_tracking();
        broadcast("boxmouseenter");
    }
    void mouseExit(const juce::MouseEvent &) override {
        UiEventScope scope(UiEvent::Mouse);
        if (component->patcherComponent->getLocked() && reinterpret_cast<t_jbox *>(component->box)->b_hinttrack)
            patcherview_stop_tooltip_tracking();
        broadcast("boxmouseleave");
    }
    // Keeps a tracked tooltip following the pointer during a drag. Drags are not broadcast to the
    // box listeners.
    void mouseDrag(const juce::MouseEvent &) override {
        UiEventScope scope(UiEvent::Mouse);
        if (component->patcherComponent->getLocked() && reinterpret_cast<t_jbox *>(component->box)->b_hinttrack)
            patcherview_track_tooltip_for_component(component);
    }

    // Tells the patcher's box-mouse listeners; a listener may remove itself
    // while it is told, so the list is copied first.
    void broadcast(const char *name) {
        t_jpatcher *p = jpatcher_cast(component->patcherComponent->getPatcher());
        // Nothing to broadcast when the patcher cannot be cast or has no listener list.
        if (!p || !p->boxlisteners) return;
        t_symbol *s = gensym(name);
        t_object *view = component->patcherComponent->getView();
        // Each listener receives the named message with the box and the view as its two arguments.
        for (t_object *listener : jpatcher_items(p->boxlisteners)) object_method(listener, s, component->box, view);
    }

    BoxComponent *component;

private:
    JUCE_DECLARE_NON_COPYABLE(BoxComponentMouseListener)
};

// Created only when the box class answers boxscreenrectchanged or boxvisibilitychanged. It turns
// moves, resizes, peer changes and visibility changes of the component into those messages.
class MyComponentMovementWatcher : public juce::ComponentMovementWatcher {
public:
    explicit MyComponentMovementWatcher(BoxComponent *c) : juce::ComponentMovementWatcher(c), boxComponent(c) {}

    void componentMovedOrResized(bool, bool) override {
        UiEventScope scope(UiEvent::Window);
        object_method(boxComponent->box, names().boxscreenrectchanged, view_of(boxComponent));
    }
    // Moving to another peer can change the box's screen rectangle without a move, so it is
    // reported as a move.
    void componentPeerChanged() override { componentMovedOrResized(true, true); }
    void componentVisibilityChanged() override {
        UiEventScope scope(UiEvent::Window);
        // object_method takes pointer-sized arguments, so the visibility is passed as 0 or 1
        // packed into a pointer.
        object_method(boxComponent->box, names().boxvisibilitychanged, view_of(boxComponent),
                      reinterpret_cast<void *>(static_cast<t_ptr_int>(boxComponent->isVisible() ? 1 : 0)));
    }

    BoxComponent *boxComponent;

private:
    JUCE_DECLARE_NON_COPYABLE(MyComponentMovementWatcher)
};

// ---- life

BoxComponent::BoxComponent(PatcherComponent *canvas, t_object *b)
    : SelectableComponent(canvas), patcherComponent(canvas), box(b) {
    // Makes sure the message symbols exist before any handler below can run.
    names();
    t_jbox *jb = reinterpret_cast<t_jbox *>(box);
    setOpaque(jb->b_opaque != 0);
    // The box is buffered to an image only when it asks for that and the zoom is at most 4.
    // resized applies the same rule again whenever the size changes.
    setBufferedToImage(jb->b_useimagebuffer && zoomController && zoomController->getZoom() <= 4);
    mouseListener = std::make_unique<BoxComponentMouseListener>(this);
    addMouseListener(mouseListener.get(), false);
    getProperties().set(PatcherComponent::PROP_SELECTED, false);
    getProperties().set(PROP_BOXCOMPONENT, true);
    // A text field component exists only for boxes that have a text field. Its editwhenunlocked
    // setting is read once, here.
    if (t_object *tf = jbox_get_textfield(box)) {
        textfieldComponent = std::make_unique<TextfieldComponent>(this, tf);
        textfieldComponent->editWhenUnlocked = object_attr_getlong(tf, gensym("editwhenunlocked")) != 0;
        addAndMakeVisible(*textfieldComponent);
        textfieldComponent->updateComponentBounds();
    }
    if (zgetfn(box, names().boxscreenrectchanged) || zgetfn(box, names().boxvisibilitychanged))
        movementWatcher = std::make_unique<MyComponentMovementWatcher>(this);
    // Runs last because it sets the focus flags and the text field's mouse interception to match
    // the canvas's current lock state, and so needs textfieldComponent to exist already.
    notify_locked(canvas->getLocked());
}

BoxComponent::~BoxComponent() {
    // Drops the cached frame and background layers while the layers object that holds them still
    // exists.
    invalidateFrame();
    if (layers) object_free(layers);
    layers = nullptr;
    jgraphics_path_destroy(selectionPath);
    selectionPath = nullptr;
    // In this order: the watcher and the listener before the box class
    // hears that its view goes, the children after.
    movementWatcher.reset();
    removeMouseListener(mouseListener.get());
    mouseListener.reset();
    if (t_object *view = view_of(this)) object_method(box, names().freepatcherview, view);
    // Cleared before the children are destroyed, so it never points at a freed child while they
    // go.
    unlockedInteractionTarget = nullptr;
    textfieldComponent.reset();
    containedComponent.reset();
    progressBar.reset();
}

t_symbol *BoxComponent::getType() { return names().box; }

// False when there is no text field, or when the component displays a patcher view instead of its
// text.
bool BoxComponent::isEditing() const {
    return textfieldComponent && !doesDisplayPatcherView() && textfieldComponent->isEditing();
}

// Converts the 7-unit canvas margin to pixels. For example, zoom 1.5 gives 10.5, which rounds to
// 11.
int BoxComponent::getMarginForScreen() const { return roundHalfUp(7 * zoomController->getZoom()); }

// Returns the box rectangle grown by the 7-unit margin on every side. For example, a rect of (10,
// 20, 50, 30) gives (3, 13, 64, 44).
void BoxComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height) {
    const t_rect r = rect_for_view(this);
    x = r.x - 7;
    y = r.y - 7;
    width = r.width + 14;
    height = r.height + 14;
}

// Repaints the area d canvas units inside the box edge. The inset is truncated and the margin
// rounded separately. For example, zoom 2 and d 1.6 give 3 + 14 = 17 pixels in from each side.
void BoxComponent::repaintCanvasInset(double d) {
    const double z = zoomController->getZoom();
    const int k = static_cast<int>(std::trunc(d * z)) + roundHalfUp(7 * z);
    repaint(k, k, getWidth() - 2 * k, getHeight() - 2 * k);
}

// Drops both cached layers so the next paint rebuilds them. Lock changes, resizes, presentation
// changes and frame parameter changes all call this.
void BoxComponent::invalidateFrame() {
    invalidateLayer(names().framelayer);
    invalidateLayer(names().bglayer);
}

// ---- painting

namespace {

// The context of one paint: box units, (0, 0) at the box's corner.
t_jgraphics *make_context(BoxComponent *c, juce::Graphics &g, const juce::AffineTransform &t, const t_rect &r) {
    // The margin translation comes after the view's transform, so the box's (0, 0) lands on the
    // inner corner of the margin. The context size includes the 14 extra units so the margin can
    // still be drawn into.
    const int m = c->getMarginForScreen();
    return jgraphics_create_internal(
        g, t.followedBy(juce::AffineTransform::translation(static_cast<float>(m), static_cast<float>(m))),
        r.width + 14, r.height + 14);
}

// Calls a paint method with the clip inside the margin.
void call_painter(BoxComponent *c, juce::Graphics &g, t_jgraphics *jg, method m) {
    // Clips to the inside of the margin in pixels, plus one pixel on the far sides. For example, a
    // 100-pixel-wide component with a 7-pixel margin gets the clip x 7 with width 87.
    const int mm = c->getMarginForScreen();
    jgraphics_save(jg);
    g.reduceClipRegion(mm, mm, c->getWidth() - 2 * mm + 1, c->getHeight() - 2 * mm + 1);
    // Fresh paths before and after the call, so no earlier path is filled by the class and no path
    // the class leaves behind reaches the frame drawing.
    jgraphics_new_path(jg);
    // The class draws through the context that the caller registered with
    // patcherview_set_jgraphics. It receives only the box and the view.
    fn_cast<BoxViewFn>(m)(c->box, view_of(c));
    jgraphics_new_path(jg);
    jgraphics_restore(jg);
}

// Layers larger than this draw straight into the view instead: their
// cached image would have to be stretched.
bool layer_fits(double w, double h, double z) {
    // The zoom used in the size check is capped at 4. For example, a 1000 by 600 unit layer at
    // zoom 2 is 2000 by 1200 pixels, about 2.4 million, and fits; at zoom 4 it is 9.6 million and
    // is drawn directly instead.
    const double s = std::min(z, 4.0);
    return w * s <= 8192 && h * s <= 8192 && (w * s) * (h * s) <= 4.0 * 1024 * 1024;
}

// Runs on the first paint only, because it clears the pending flag before anything else. It
// applies the saved boxtextinfo (fixed width, patching and presentation line counts) and then
// deletes that attribute.
void first_paint(t_jbox *b) {
    b->b_boxstate &= static_cast<unsigned char>(~JBOX_STATE_PAINTPENDING);
    t_object *o = &b->b_ob;
    long ac = 0;
    t_atom *av = nullptr;
    // When the attribute cannot be read, the flag is already cleared, so this is not retried on
    // later paints.
    if (object_attr_getvalueof(o, names().boxtextinfo, &ac, &av) != 0) return;
    long fixwidth = 0, linecount = 0, plinecount = 0;
    // With fewer than three atoms all counts stay zero. The attribute is still deleted below, and
    // the function then returns without changing the box.
    if (ac >= 3 && av) {
        fixwidth = static_cast<long>(atom_getlong(av));
        linecount = static_cast<long>(atom_getlong(av + 1));
        plinecount = static_cast<long>(atom_getlong(av + 2));
    }
    // The atoms were allocated by object_attr_getvalueof and are freed here, whether or not they
    // were used.
    if (av) sysmem_freeptr(av);
    object_deleteattr(o, names().boxtextinfo);
    if (ac < 3) return;
    if (fixwidth) jbox_bfixwidth(b, nullptr, 0, nullptr);
    t_symbol *cls = object_classname(o);
    // Only these three text classes are relined. A box with b_growboth keeps its patching height,
    // and the presentation rect is relined only for boxes in the presentation.
    if (cls == names().newobj || cls == names().comment || cls == names().message) {
        if (!b->b_growboth && linecount > 0) jbox_reline(b, names().patching_rect, linecount);
        if (b->b_presentation && plinecount > 0) jbox_reline(b, names().presentation_rect, plinecount);
        jbox_validaterects(b);
    }
}

} // namespace

void BoxComponent::paint(juce::Graphics &g, const juce::AffineTransform &t) {
    UiEventScope scope(UiEvent::Paint);
    t_jbox *jb = reinterpret_cast<t_jbox *>(box);
    t_object *view = view_of(this);
    // Done before reading the rectangle, because relining and fixing the width can change the
    // box's rects.
    if (jb->b_boxstate & JBOX_STATE_PAINTPENDING) first_paint(jb);

    const t_rect r = rect_for_view(this);
    if (!finite_rect(r) || r.width < 0 || r.height < 0) return;
    t_jboxdrawparams params{};
    jbox_getdrawparams(jb, view, &params);
    t_jgraphics *jg = make_context(this, g, t, r);
    if (!jg) return;
    // Registered with the view so the class's paint method can find the current context. It is
    // unregistered before the context is destroyed.
    patcherview_set_jgraphics(view, jg);

    if (jb->b_drawbackground && params.d_boxfillcolor.alpha > 0) {
        // The background layer is keyed only on fill colour and corner size. Size and lock changes
        // reach it through invalidateFrame instead.
        if (!same_colour(params.d_boxfillcolor, lastBackgroundParams.d_boxfillcolor) ||
            params.d_cornersize != lastBackgroundParams.d_cornersize)
            invalidateLayer(names().bglayer);
        lastBackgroundParams.d_boxfillcolor = params.d_boxfillcolor;
        lastBackgroundParams.d_cornersize = params.d_cornersize;
        // The fill is inset by half the border thickness, so the border stroke drawn later covers
        // its edge.
        const double b = params.d_borderthickness, radius = params.d_cornersize;
        auto fill = [&](t_jgraphics *lg) {
            jgraphics_rectangle_rounded(lg, b / 2, b / 2, r.width - b, r.height - b, radius, radius);
            jgraphics_set_source_jrgba(lg, &params.d_boxfillcolor);
            jgraphics_fill(lg);
        };
        if (layer_fits(r.width + 14, r.height + 14, zoomController->getZoom())) {
            // The layer is as large as the component, margin included. It is drawn 7 units in and
            // painted at (-7, -7), so it lines up with the box's origin.
            if (t_jgraphics *lg = jbox_start_layer(box, view, names().bglayer, r.width + 14, r.height + 14)) {
                jgraphics_translate(lg, 7, 7);
                fill(lg);
                jbox_end_layer(box, view, names().bglayer);
            }
            jbox_paint_layer(box, view, names().bglayer, -7, -7);
        } else {
            // A background too large for a layer is filled straight into the view's context on
            // every paint.
            fill(jg);
        }
    }

    // Runs after the background, so the class draws on top of the fill.
    if (method m = find_method(box, names().paint)) call_painter(this, g, jg, m);

    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(jg);
}

// The frame (border, inlets, outlets, presentation frame), drawn through a
// cached layer when it fits one.
void BoxComponent::paintFrameLayer(t_jgraphics *jg, t_jboxdrawparams &params, const t_rect &r, t_object *view,
                                   bool locked, bool presentation) {
    t_jbox *jb = reinterpret_cast<t_jbox *>(box);
    // The cached frame also shows the inlets and outlets and the
    // presentation frame, so everything they depend on must redraw it,
    // not only the border.
    if (!same_colour(params.d_bordercolor, lastFrameParams.d_bordercolor) ||
        params.d_borderthickness != lastFrameParams.d_borderthickness ||
        params.d_cornersize != lastFrameParams.d_cornersize) {
        // Drops both layers, not only the frame, and keeps a copy of the whole parameter struct
        // for the next comparison.
        invalidateFrame();
        lastFrameParams = params;
    }
    // A layer is used only when the border is visible and the layer fits. Otherwise paintFrame
    // draws the border, inlets and outlets straight into the view on every paint.
    if (params.d_borderthickness > 0 && params.d_bordercolor.alpha > 0 &&
        layer_fits(r.width + 14, r.height + 14, zoomController->getZoom())) {
        // Hover is folded in exactly as paintFrame computes it, so a cord drag or a box move that
        // hides the hover also changes the key.
        uint64_t key = mix(0, static_cast<uint64_t>(ioHovered && !patcherComponent->gestures().isDrawingCord() &&
                                                    !patcherComponent->gestures().isMovingBoxes()));
        // Adding 2 maps the "none" value -1 to 1 and index 0 to 2, so every value is positive
        // before the unsigned cast.
        key = mix(key, static_cast<uint64_t>(hilitedInlet + 2));
        key = mix(key, static_cast<uint64_t>(hilitedOutlet + 2));
        // One bit for each state that changes the frame: lock 1, presentation view 2, selected 4,
        // box in presentation 8, io drawn while locked 16.
        key = mix(key, (locked ? 1u : 0u) | (presentation ? 2u : 0u) | (isSelected() ? 4u : 0u) |
                           (jb->b_presentation ? 8u : 0u) | (jb->b_drawiolocked ? 16u : 0u));
        // Inlet count in the high 32 bits, outlet count in the low 32 bits.
        key = mix(key, static_cast<uint64_t>(jbox_numinlets(jb)) << 32 | static_cast<uint64_t>(jbox_numoutlets(jb)));
        // Each cord adds its outlet or inlet number with a distinct offset. For example, outlet 3
        // gives 0x10003 and inlet 3 gives 0x20003, so a connection change on either side changes
        // the key.
        for (t_object *cord : jpatcher_cordsofbox(jb->b_patcher, box)) {
            auto *l = reinterpret_cast<t_jpatchline_head *>(cord);
            if (l->pl_box1 == box) key = mix(key, 0x10000 + static_cast<uint64_t>(l->pl_outletnum));
            if (l->pl_box2 == box) key = mix(key, 0x20000 + static_cast<uint64_t>(l->pl_inletnum));
        }
        // Only the frame layer is dropped when the key changes; the background layer is kept.
        if (key != lastFrameKey) {
            invalidateLayer(names().framelayer);
            lastFrameKey = key;
        }
        if (t_jgraphics *lg = jbox_start_layer(box, view, names().framelayer, r.width + 14, r.height + 14)) {
            jgraphics_translate(lg, 7, 7);
            paintFrame(lg, &params);
            jbox_end_layer(box, view, names().framelayer);
        }
        jbox_paint_layer(box, view, names().framelayer, -7, -7);
    } else {
        paintFrame(jg, &params);
    }
}

void BoxComponent::paintOverChildren(juce::Graphics &g, const juce::AffineTransform &t) {
    UiEventScope scope(UiEvent::Paint);
    t_jbox *jb = reinterpret_cast<t_jbox *>(box);
    t_object *view = view_of(this);
    const bool locked = patcherComponent->getLocked();
    const bool presentation = patcherComponent->getPresentation();
    const t_rect r = rect_for_view(this);
    if (!finite_rect(r) || r.width < 0 || r.height < 0) return;
    t_jboxdrawparams params{};
    jbox_getdrawparams(jb, view, &params);
    // This integer cornersize attribute shapes the selection, drag-hilite and use-box outlines.
    // The border uses params.d_cornersize instead.
    const double c = static_cast<double>(object_attr_getlong(box, names().cornersize));
    t_jgraphics *jg = make_context(this, g, t, r);
    if (!jg) return;
    patcherview_set_jgraphics(view, jg);

    if (jb->b_paintoverchildren)
        if (method m = find_method(box, names().paintoverchildren)) call_painter(this, g, jg, m);

    if (!presentation && isSelected()) {
        // The class draws its own selection when it answers selection_aware with a non-null
        // result, unless the view reports the box as the format palette's target.
        const bool ownSelection = object_method(box, names().selection_aware) != nullptr &&
                                  object_method(view, names().formatpalette_istarget, box) == nullptr;
        if (!ownSelection) {
            t_jrgba colour = colour_of(names().patcher_box_selection, false);
            colour.alpha = 0.8;
            // The path is rebuilt only when the corner size or box size changes. It is kept in box
            // units, so a zoom change does not require a rebuild.
            if (!selectionPath || selectionPathCornerSize != c || selectionPathWidth != r.width ||
                selectionPathHeight != r.height) {
                jgraphics_path_destroy(selectionPath);
                jgraphics_new_path(jg);
                // The outline lies 1 unit outside the box on every side, with its corner radius
                // enlarged by 3.
                if (c != 0)
                    jgraphics_rectangle_rounded(jg, -1, -1, r.width + 2, r.height + 2, c + 3, c + 3);
                else
                    jgraphics_rectangle(jg, -1, -1, r.width + 2, r.height + 2);
                // The rectangle is copied out and the context's path cleared, so the stroke below
                // uses only the copy.
                selectionPath = jgraphics_copy_path(jg);
                jgraphics_new_path(jg);
                selectionPathCornerSize = c;
                selectionPathWidth = r.width;
                selectionPathHeight = r.height;
            }
            jgraphics_set_source_jrgba(jg, &colour);
            jgraphics_set_line_width(jg, 2);
            jgraphics_append_path(jg, selectionPath);
            jgraphics_stroke(jg);
        }
    }

    // Drawn after the selection, so the border, inlets and outlets sit above the selection
    // outline.
    paintFrameLayer(jg, params, r, view, locked, presentation);

    if (jb->b_draghilite) {
        t_jrgba colour = jrgba_from_juce_color(juce::Colours::mediumblue);
        colour.alpha = 0.25;
        jgraphics_set_source_jrgba(jg, &colour);
        jgraphics_set_line_width(jg, 6);
        // The 6-wide stroke is centred 3 units inside the edge, so it covers the band from the
        // edge to 6 units in.
        jgraphics_rectangle_rounded(jg, 3, 3, r.width - 6, r.height - 6, c, c);
        jgraphics_stroke(jg);
    }

    if (!locked) {
        // The box in unlocked interaction gets a faint green 7-wide stroke centred on its edge, so
        // half of it falls in the margin.
        if (patcherComponent->getCurrentUseBox() == this) {
            t_jrgba colour{0.03, 0.86, 0.24, 0.15};
            jgraphics_set_source_jrgba(jg, &colour);
            jgraphics_set_line_width(jg, 7);
            jgraphics_rectangle_rounded(jg, 0, 0, r.width, r.height, c, c);
            jgraphics_stroke(jg);
        }
        // A non-empty annotation shows as a 6 by 6 square placed 3 units from the top right
        // corner.
        if (jb->b_annotation && *jb->b_annotation) {
            t_jrgba colour = jrgba_from_juce_color(juce::Colours::palegoldenrod);
            colour.alpha = 0.7;
            jgraphics_set_source_jrgba(jg, &colour);
            jgraphics_rectangle(jg, r.width - 9, 3, 6, 6);
            jgraphics_fill(jg);
        }
    }

    patcherview_set_jgraphics(view, nullptr);
    jgraphics_destroy(jg);
}

void BoxComponent::paintFrame(t_jgraphics *g, t_jboxdrawparams *params) {
    t_jbox *jb = reinterpret_cast<t_jbox *>(box);
    const t_rect r = rect_for_view(this);
    const bool locked = patcherComponent->getLocked();
    const bool presentation = patcherComponent->getPresentation();
    // Hovering does not count while a cord is being drawn or boxes are being moved.
    const bool hover = ioHovered && !patcherComponent->gestures().isDrawingCord() && !patcherComponent->gestures().isMovingBoxes();

    const double b = params->d_borderthickness;
    // The stroke is centred half its thickness inside the edge, so the whole border lies within
    // the box.
    if (b > 0 && params->d_bordercolor.alpha > 0) {
        jgraphics_rectangle_rounded(g, b / 2, b / 2, r.width - b, r.height - b, params->d_cornersize,
                                    params->d_cornersize);
        jgraphics_set_source_jrgba(g, &params->d_bordercolor);
        jgraphics_set_line_width(g, b);
        jgraphics_stroke(g);
    }

    const bool hilite = hilitedInlet != -1 || hilitedOutlet != -1;
    // Inlets and outlets are drawn when the canvas is unlocked or the box asks for them while
    // locked. A hilited one is drawn even when neither holds.
    const bool drawIO = jb->b_drawiolocked || !locked;
    if (!presentation && (drawIO || hilite)) {
        const Names &n = names();
        const t_jrgba U = colour_of(n.patcher_io_unconnected, false);
        const t_jrgba T = colour_of(n.toolbar_background_active, false);
        t_jrgba bg{1, 1, 1, 1}, C{0, 0, 0, 1};
        object_attr_getjrgba(box, n.bgcolor, &bg);
        // C is a colour contrasting with the box's bgcolor. It is used for unconnected io that is
        // not hovered, unless the box draws io while locked.
        jgraphics_jrgba_contrasting(&C, &bg, 0.21);
        const bool full = hover || hilite;
        const t_jrgba &unconnected = (hover || jb->b_drawiolocked || hilite) ? U : C;

        const long nin = jbox_numinlets(jb), nout = jbox_numoutlets(jb);
        // Pass 0 draws the inlets and pass 1 the outlets. Index i counts within each kind.
        for (int pass = 0; pass < 2; ++pass) {
            const bool outlet = pass == 1;
            const long count = outlet ? nout : nin;
            const int hilited = outlet ? hilitedOutlet : hilitedInlet;
            for (long i = 0; i < count; ++i) {
                t_rect io;
                // An inlet or outlet whose placement call returns non-zero is skipped.
                if (jbox_ioplacement(jb, view_of(this), i, &io, outlet) != 0) continue;
                double x = io.x, y = io.y, w = io.width, h = io.height;
                t_symbol *id = n.patcher_outlet;
                if (!outlet) {
                    long cold = 0;
                    char text[8];
                    text[0] = 0;
                    // Only the cold flag is read here; it picks the cool or hot inlet colour.
                    assist_getstring(jb, 1, i, text, sizeof text, &cold);
                    id = cold ? n.patcher_cool_inlet : n.patcher_hot_inlet;
                }
                if (i == hilited) {
                    // A hilited inlet or outlet grows to 11 units, shifted up and left. It becomes
                    // a ring of the highlight colour around a centre filled with the toolbar
                    // colour.
                    x -= 2, y -= 1.5, w = h = 11;
                    fill_ellipse(g, x, y, w, h, colour_of(id, true));
                    fill_ellipse(g, x + 2, y + 2, w - 4, h - 4, T);
                } else if (jbox_io_isconnected(jb, i, outlet)) {
                    // A connected inlet or outlet is a 7-unit mark with a 1-unit ring. It is a
                    // full circle when hovered or when something is hilited, otherwise a half.
                    y += 0.5, w = h = 7;
                    const t_jrgba colour = colour_of(id, false);
                    if (full) {
                        fill_ellipse(g, x, y, 7, 7, colour);
                        fill_ellipse(g, x + 1, y + 1, w - 2, h - 2, T);
                    } else {
                        fill_half(g, x, y, w, h, outlet, colour);
                        fill_half(g, x + 1, y + 1, w - 2, h - 2, outlet, T);
                    }
                } else if (drawIO) {
                    y += 0.5;
                    if (full)
                        fill_ellipse(g, x, y, 7, 7, unconnected);
                    else
                        fill_half(g, x, y, 7, 7, outlet, unconnected);
                }
            }
        }
    }

    // Outlines boxes that belong to the presentation, in an unlocked patching view, unless they
    // are selected.
    if (!presentation && !locked && !isSelected() && jb->b_presentation) {
        const t_jrgba colour = colour_of(names().presentation_frame, false);
        jgraphics_rectangle_rounded(g, 0, 0, r.width, r.height, params->d_cornersize, params->d_cornersize);
        jgraphics_set_source_jrgba(g, &colour);
        jgraphics_set_line_width(g, 5);
        jgraphics_stroke(g);
    }
}

void BoxComponent::setHilitedInletOutlet(int index, bool outlet) {
    (outlet ? hilitedOutlet : hilitedInlet) = index < 0 ? -1 : index;
    repaint();
}

// ---- hit testing and events

// The mode is the toolkit's, which the tooltip window switches.
void BoxComponent::setSpecialHitTestMode(bool on) { kivo::ui::setSpecialHitTestMode(on); }

bool BoxComponent::hitTest(int x, int y) {
    const bool special = kivo::ui::isSpecialHitTestMode();
    // Outside the special mode, the component's own bounds test runs first, and then the box class
    // decides by its own hit test. Holding Alt inverts the hit priority.
    if (!special && !juce::Component::hitTest(x, y)) return false;
    double cx = 0, cy = 0;
    // worldToCanvas takes coordinates relative to the parent, hence the added position.
    patcherComponent->worldToCanvas(x + getX(), y + getY(), cx, cy);
    if (special) {
        const t_rect r = rect_for_view(this);
        // In the special mode only the box rectangle counts, edges included; the margin does not.
        return cx >= r.x && cy >= r.y && cx <= r.x + r.width && cy <= r.y + r.height;
    }
    long result = 0, index = 0;
    const long flags = juce::ModifierKeys::currentModifiers.isAltDown() ? JBOX_HITTEST_INVERT_PRIORITY : 0;
    jbox_hittest(reinterpret_cast<t_jbox *>(box), view_of(this), flags, &result, &index, cx, cy);
    return result != JBOX_HITTEST_NOTHING;
}

juce::MouseCursor BoxComponent::getMouseCursor() {
    // In an unlocked canvas without unlocked interaction the box always shows the normal arrow,
    // whatever cursor the component has set.
    if (patcherComponent->getLocked() || patcherComponent->getUnlockedInteraction())
        return juce::Component::getMouseCursor();
    return juce::MouseCursor::NormalCursor;
}

void BoxComponent::getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, t_object *, t_pt *point,
                                                   long *modifiers) {
    double cx = 0, cy = 0;
    zoomController->componentPositionToCanvas(this, e.x, e.y, cx, cy);
    const t_rect r = rect_for_view(this);
    // The point is relative to the box's top-left corner in canvas units. For example, canvas
    // point (105, 42) in a box at (100, 40) gives (5, 2).
    if (point) *point = t_pt{cx - r.x, cy - r.y};
    if (modifiers) *modifiers = kivo_modifiers_from_juce_modifier_keys(e.mods, 0);
}

long BoxComponent::sendMouseMessage(const juce::MouseEvent &e, t_symbol *selector) {
    t_object *view = view_of(this);
    t_pt pt{0, 0};
    long mods = 0;
    getMouseCoordinatesAndModifiers(e, view, &pt, &mods);
    if (selector == names().mousedown) {
        // A user gesture still open from an earlier press is closed first, so two gestures never
        // nest.
        if (usergesture_isopen(1)) usergesture_end();
        usergesture_begin(1);
    }
    // The direct receiver may be a different object from the box itself. Without both a receiver
    // and a method the result is 0.
    t_object *receiver = object_method_direct_getobject(box, selector);
    method m = object_method_direct_getmethod(box, selector);
    const long result = m && receiver ? fn_cast<MouseFn>(m)(receiver, view, pt, mods) : 0;
    // `this` may be gone now: a box may retype itself in its handler.
    if (selector == names().mouseup && usergesture_isopen(1)) usergesture_end();
    return result;
}

void BoxComponent::sendMouseWheelMessage(const juce::MouseEvent &e, double dx, double dy) {
    t_object *view = view_of(this);
    t_pt pt{0, 0};
    long mods = 0;
    getMouseCoordinatesAndModifiers(e, view, &pt, &mods);
    // Unlike the other mouse messages, the wheel message goes to the box itself, not to a direct
    // receiver.
    if (method m = zgetfn(box, names().mousewheel)) fn_cast<WheelFn>(m)(box, view, pt, mods, dx, dy);
}

void BoxComponent::mouseMove(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    // The canvas's gesture handler decides first; the box class hears the move only when the
    // handler lets it through.
    if (patcherComponent->gestures().mouseMove(e, this)) sendMouseMessage(e, names().mousemove);
}

void BoxComponent::mouseEnter(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    // The clue is shown on every entry, before the canvas sees the event.
    showAnnotation();
    if (patcherComponent->gestures().mouseEnter(e, this)) sendMouseMessage(e, names().mouseenter);
}

void BoxComponent::mouseExit(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    annotationShown = false;
    kivo::view::clue_clear();
    if (patcherComponent->gestures().mouseExit(e, this)) sendMouseMessage(e, names().mouseleave);
}

void BoxComponent::mouseDoubleClick(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    if (patcherComponent->gestures().mouseDoubleClick(e, this)) sendMouseMessage(e, names().mousedoubleclick);
}

void BoxComponent::mouseDown(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    // Box handlers may delete this component, so every call out is followed by a check of self.
    juce::Component::SafePointer<BoxComponent> self(this);
    PatcherComponent *canvas = patcherComponent;
    t_object *view = view_of(this);
    const bool locked = canvas->getLocked();
    mouseDownSent = false;
    long interaction = 0;
    PatcherComponent::HitTestResult hit = PatcherComponent::HitNothing;
    long index = 0;

    // The box class is asked whether it wants unlocked interaction only while unlocked and not
    // drawing a cord.
    if (!locked && !canvas->gestures().isDrawingCord()) {
        interaction = sendMouseMessage(e, names().wantsunlockedinteraction);
        if (!self) return;
        if (interaction) {
            double cx = 0, cy = 0;
            canvas->componentPositionToCanvas(this, e.x, e.y, cx, cy);
            long result = 0;
            const long flags = e.mods.isAltDown() ? JBOX_HITTEST_INVERT_PRIORITY : 0;
            jbox_hittest(reinterpret_cast<t_jbox *>(box), view, flags, &result, &index, cx, cy);
            hit = static_cast<PatcherComponent::HitTestResult>(result);
            // A press on an inlet or outlet stays a patching gesture, so the canvas can start a
            // cord.
            if (hit == PatcherComponent::HitInlet || hit == PatcherComponent::HitOutlet) {
                interaction = 0;
            } else {
                // Interaction clears the selection and makes this box the canvas's current use
                // box.
                canvas->selection().boxes().deselectAll();
                canvas->selection().lines().deselectAll();
                if (containedComponent) containedComponent->setWantsKeyboardFocus(true);
                canvas->setCurrentUseBox(this);
            }
        }
    }

    // The hit and index go to the canvas gestures; false means the canvas has taken the press.
    if (!canvas->gestures().mouseDown(e, this, hit, index, true)) return;
    if (!self) return;
    // The box may already hold the focus, in which case no focus change would fire, so the focus
    // handler is called directly.
    if (interaction && hasKeyboardFocus(true)) {
        handleFocusGained();
        if (!self) return;
    }

    // The lock is read again because the gesture handling may have changed it.
    if (canvas->getLocked()) {
        // Alt with the help option stays a help click. Ctrl or the popup-menu button otherwise
        // asks the box for its context menu, and a non-zero result ends the press.
        const bool help = preferences_getoption("helpinlockedpatchers") != 0 && e.mods.isAltDown();
        if (!help && (e.mods.isCtrlDown() || e.mods.isPopupMenu())) {
            const long consumed = sendMouseMessage(e, names().boxcontextmenu);
            if (!self || consumed) return;
        }
    } else if (containedComponent && (containedInterceptsClicks || containedInterceptsChildClicks) &&
               !(e.mods.isShiftDown() && e.mods.isCommandDown())) {
        // The child's own interception is restored first, so getComponentAt can find the child
        // under the pointer.
        containedComponent->setInterceptsMouseClicks(containedInterceptsClicks, containedInterceptsChildClicks);
        juce::Component *target = getComponentAt(e.getPosition());
        if (target && target != this) {
            unlockedInteractionTarget = target;
            if (interaction) target->toFront(false);
            target->mouseDown(e.getEventRelativeTo(target));
            if (!self) return;
            // The box's cursor is saved and replaced by the target's cursor until the interaction
            // ends.
            savedCursor = juce::Component::getMouseCursor();
            setMouseCursor(target->getMouseCursor());
            return;
        }
    }

    // Checked again, together with self, after the message returns, before the pointer is hidden
    // for delta dragging.
    mouseDownSent = true;
    savedCursor = juce::Component::getMouseCursor();
    sendMouseMessage(e, names().mousedown);
    // With b_mousedragdelta the pointer is hidden, and later drags report movement from
    // s_lastorigin instead of positions.
    if (self && mouseDownSent && reinterpret_cast<t_jbox *>(box)->b_mousedragdelta) {
        s_lastorigin = e.getScreenPosition();
        savedCursor = juce::Component::getMouseCursor();
        setMouseCursor(juce::MouseCursor::NoCursor);
    }
}

void BoxComponent::mouseDrag(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    // The drag goes to the child that took the press. That child's handler can clear the target,
    // so it is checked again before the cursor is copied.
    if (unlockedInteractionTarget) {
        unlockedInteractionTarget->mouseDrag(e.getEventRelativeTo(unlockedInteractionTarget));
        if (unlockedInteractionTarget) setMouseCursor(unlockedInteractionTarget->getMouseCursor());
        return;
    }
    juce::Component::SafePointer<BoxComponent> self(this);
    if (!patcherComponent->gestures().mouseDrag(e, this) || !self) return;
    if (!reinterpret_cast<t_jbox *>(box)->b_mousedragdelta) {
        sendMouseMessage(e, names().mousedrag);
        return;
    }
    const juce::Point<int> pos = e.getScreenPosition();
    if (pos == s_lastorigin) return;
    t_object *view = view_of(this);
    // Deltas are in screen pixels. For example, origin (500, 300) and pointer (503, 298) give (3,
    // -2).
    const t_pt delta{static_cast<double>(pos.x - s_lastorigin.x), static_cast<double>(pos.y - s_lastorigin.y)};
    const long mods = kivo_modifiers_from_juce_modifier_keys(e.mods, 0);
    s_lastorigin = pos;
    t_object *receiver = object_method_direct_getobject(box, names().mousedragdelta);
    method m = object_method_direct_getmethod(box, names().mousedragdelta);
    if (m && receiver) fn_cast<MouseFn>(m)(receiver, view, delta, mods);
    if (!self) return;

    // Keep the pointer away from the screen's edges so that the deltas
    // never stop; the next delta is measured from where it was put.
    const juce::Point<int> down = e.getMouseDownScreenPosition();
    if (const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(down)) {
        juce::Rectangle<int> a = d->totalArea;
        // The display containing the press point, shrunk by 10 pixels on each side. For example, a
        // 1920 by 1080 display at (0, 0) leaves the area from (10, 10) with size 1900 by 1060, and
        // a pointer outside that area is moved to (960, 540).
        a = juce::Rectangle<int>(a.getX() + 10, a.getY() + 10, std::max(0, a.getWidth() - 20),
                                 std::max(0, a.getHeight() - 20));
        if (!a.contains(pos)) {
            const juce::Point<int> centre(a.getX() + a.getWidth() / 2, a.getY() + a.getHeight() / 2);
            juce::Desktop::setMousePosition(centre);
            s_lastorigin = centre;
        }
    }
}

void BoxComponent::mouseUp(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    juce::Component::SafePointer<BoxComponent> self(this);
    PatcherComponent *canvas = patcherComponent;
    if (unlockedInteractionTarget) {
        unlockedInteractionTarget->mouseUp(e.getEventRelativeTo(unlockedInteractionTarget));
        if (!self) return;
        // When the box answers continuousfocus with a non-null result, the interaction stays open
        // and the release goes on through the normal path below.
        if (object_method(box, names().continuousfocus) == nullptr) {
            unlockedInteractionTarget = nullptr;
            object_attr_setlong(view_of(this), names().unlockedinteraction, 0);
            canvas->setCurrentUseBox(nullptr);
            if (containedComponent && !canvas->getLocked()) containedComponent->setInterceptsMouseClicks(false, false);
            setMouseCursor(savedCursor);
            canvas->gestures().mouseUp(e, this);
            return;
        }
    }
    // A release the canvas takes sends no mouseup, so user gesture 1 is closed here instead.
    if (!canvas->gestures().mouseUp(e, this)) {
        if (usergesture_isopen(1)) usergesture_end();
        return;
    }
    if (!self || !mouseDownSent) return;
    mouseDownSent = false;
    if (reinterpret_cast<t_jbox *>(box)->b_mousedragdelta) {
        // The hidden pointer is put back where it was pressed, and mouseup reports the press
        // position rather than the point where the pointer was wrapped to.
        juce::Desktop::setMousePosition(e.getMouseDownScreenPosition());
        setMouseCursor(savedCursor);
        sendMouseMessage(e.withNewPosition(e.mouseDownPosition), names().mouseup);
    } else {
        sendMouseMessage(e, names().mouseup);
    }
}

void BoxComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) {
    UiEventScope scope(UiEvent::Mouse);
    PatcherComponent *canvas = patcherComponent;
    // When the canvas lets the wheel through, a box with a mousewheel method takes it. Otherwise
    // an unlocked box in interaction may take the raw event through mousewheeldirect.
    if (canvas->gestures().mouseWheelMove(e, w.deltaX, w.deltaY, this)) {
        if (zgetfn(box, names().mousewheel)) {
            sendMouseWheelMessage(e, w.deltaX, w.deltaY);
            return;
        }
    } else if (!canvas->getLocked() && !canvas->gestures().isDrawingCord()) {
        juce::Component::SafePointer<BoxComponent> self(this);
        const long interaction = sendMouseMessage(e, names().wantsunlockedinteraction);
        if (!self) return;
        if (interaction) {
            if (method m = zgetfn(box, names().mousewheeldirect)) {
                fn_cast<WheelDirectFn>(m)(box, view_of(this), &e, w.deltaX, w.deltaY);
                return;
            }
        }
    }
    // Wheel events nobody took go to the toolkit's default handling.
    juce::Component::mouseWheelMove(e, w);
}

bool BoxComponent::keyPressed(const juce::KeyPress &key) {
    UiEventScope scope(UiEvent::Keyboard);
    juce::Component::SafePointer<BoxComponent> self(this);
    PatcherComponent *canvas = patcherComponent;
    // When the canvas refuses the key, false lets the toolkit pass it on.
    if (!canvas->keyPressed(key, this)) return false;
    // The key is recorded so that a keyup can be sent once it is released or the focus leaves.
    if (!s_current_box_keys_down.contains(key)) s_current_box_keys_down.add(key);
    if (canvas->sendKeyMessageToObject(box, key, names().key)) return true;
    // An unhandled Escape moves the focus back to the canvas.
    if (self && key == juce::KeyPress::escapeKey) canvas->grabKeyboardFocus();
    return false;
}

bool BoxComponent::keyStateChanged(bool) {
    UiEventScope scope(UiEvent::Keyboard);
    // Walks backwards so removals do not skip entries. The bound check covers a keyup handler that
    // shrinks the shared list during the walk.
    for (int i = s_current_box_keys_down.size(); --i >= 0;) {
        if (i >= s_current_box_keys_down.size()) continue;
        const juce::KeyPress key = s_current_box_keys_down[i];
        if (key.isCurrentlyDown()) continue;
        s_current_box_keys_down.remove(i);
        patcherComponent->sendKeyMessageToObject(box, key, names().keyup);
    }
    return false;
}

void BoxComponent::focusLost(FocusChangeType) {
    UiEventScope scope(UiEvent::Keyboard);
    // Every key still held gets its keyup, last pressed first, so the box never keeps a key that
    // is down.
    while (!s_current_box_keys_down.isEmpty()) {
        const juce::KeyPress key = s_current_box_keys_down.getLast();
        s_current_box_keys_down.removeLast();
        patcherComponent->sendKeyMessageToObject(box, key, names().keyup);
    }
}

void BoxComponent::focusOfChildComponentChanged(FocusChangeType) {
    UiEventScope scope(UiEvent::Keyboard);
    // Includes focus held by children, so the box counts as focused while its text field or
    // contained child has the focus.
    if (hasKeyboardFocus(true))
        handleFocusGained();
    else
        handleFocusLost();
}

void BoxComponent::handleFocusGained() {
    // When the canvas refuses the focus, the box only repaints and sends no focusgained.
    if (!patcherComponent->focusGained(juce::Component::focusChangedDirectly, this)) {
        repaint();
        return;
    }
    object_method(box, names().focusgained, view_of(this));
    focusNotified = true;
    // The text field starts editing on focus, unless its noactivate attribute is set or the box
    // displays a patcher view.
    if (textfieldComponent && !doesDisplayPatcherView() &&
        !object_attr_getlong(textfieldComponent->textfield, gensym("noactivate")))
        textfieldComponent->beginEdit(nullptr);
}

void BoxComponent::handleFocusLost() {
    juce::Component::SafePointer<BoxComponent> self(this);
    // Losing the focus also ends any unlocked interaction with a child, as a release would.
    if (unlockedInteractionTarget) {
        if (containedComponent && !patcherComponent->getLocked())
            containedComponent->setInterceptsMouseClicks(false, false);
        unlockedInteractionTarget = nullptr;
        object_attr_setlong(view_of(this), names().unlockedinteraction, 0);
        patcherComponent->setCurrentUseBox(nullptr);
    }
    repaint();
    // focuslost is sent only after a focusgained, so the box class always hears the two as pairs.
    if (focusNotified) {
        focusNotified = false;
        object_method(box, names().focuslost, view_of(this));
    }
}

// ---- placement and notifications

void BoxComponent::moved() {
    const int m = getMarginForScreen();
    // Children fill the box inside the margin, with size clamped at zero for components smaller
    // than two margins.
    const juce::Rectangle<int> inner(m, m, std::max(0, getWidth() - 2 * m), std::max(0, getHeight() - 2 * m));
    if (containedComponent) containedComponent->setBounds(inner);
    if (progressBar) progressBar->setBounds(inner);
}

void BoxComponent::resized() {
    // Buffering is recomputed because the zoom may have changed the size.
    setBufferedToImage(reinterpret_cast<t_jbox *>(box)->b_useimagebuffer && zoomController->getZoom() <= 4);
    invalidateFrame();
    moved();
    if (textfieldComponent) textfieldComponent->updateComponentBounds();
}

void BoxComponent::notify_rect() { updateComponentBounds(); }

void BoxComponent::notify_presentation_rect() {
    // The presentation rect sets the frame size in a presentation view, so the cached layers are
    // dropped first.
    invalidateFrame();
    updateComponentBounds();
}

void BoxComponent::notify_presentation() {
    t_object *view = view_of(this);
    object_method(box, names().notify_presentation, view);
    // Visibility follows whether the box is hidden for this view; the frame is redrawn for the new
    // mode.
    setVisible(!jbox_hiddenforview(reinterpret_cast<t_jbox *>(box), view));
    invalidateFrame();
    repaint();
}

void BoxComponent::notify_canhilite(bool locked) {
    // An unlocked box always takes the focus on click; a locked one only when b_canhilite is set.
    const bool wants = !locked || reinterpret_cast<t_jbox *>(box)->b_canhilite;
    setWantsKeyboardFocus(wants);
    setMouseClickGrabsKeyboardFocus(wants);
}

void BoxComponent::notify_locked(bool locked) {
    notify_canhilite(locked);
    invalidateFrame();
    object_method(box, names().notify_locked, view_of(this));
    if (containedComponent) {
        // Locked, the contained child gets back the interception it had when added. Unlocked, it
        // takes no clicks, so patching reaches the box.
        if (locked)
            containedComponent->setInterceptsMouseClicks(containedInterceptsClicks, containedInterceptsChildClicks);
        else
            containedComponent->setInterceptsMouseClicks(false, false);
    }
    if (textfieldComponent && !doesDisplayPatcherView()) {
        // Locking ends any edit in progress before the text field's mouse handling is updated.
        if (locked && textfieldComponent->isEditing()) textfieldComponent->endEdit();
        textfieldComponent->updateMouseInterception();
    }
}

// The text field's notices reach its component, which redraws the text.
void BoxComponent::notify_textchanged() {
    if (textfieldComponent) textfieldComponent->somethingChanged();
}
void BoxComponent::notify_textcolor() {
    if (textfieldComponent) textfieldComponent->somethingChanged();
}
void BoxComponent::notify_readonly() {
    if (textfieldComponent) textfieldComponent->somethingChanged();
}
void BoxComponent::notify_wordwrap() {
    if (textfieldComponent) textfieldComponent->somethingChanged();
}
void BoxComponent::notify_useellipsis() {
    if (textfieldComponent) textfieldComponent->somethingChanged();
}
void BoxComponent::notify_autoscroll() {
    if (textfieldComponent) textfieldComponent->somethingChanged();
}
void BoxComponent::notify_wantsreturn() {
    if (textfieldComponent) textfieldComponent->somethingChanged();
}
void BoxComponent::notify_wantstab() {
    if (textfieldComponent) textfieldComponent->somethingChanged();
}
// The margins move the text within the box, so its bounds are recomputed rather than only redrawn.
void BoxComponent::notify_textmargins() {
    if (textfieldComponent) textfieldComponent->updateComponentBounds();
}
// This setting changes only whether the text field takes clicks.
void BoxComponent::notify_editonclick() {
    if (textfieldComponent) textfieldComponent->updateMouseInterception();
}

juce::MouseListener *BoxComponent::getBoxMouseListener() const { return mouseListener.get(); }

// Takes ownership of c. Any previous child is removed first, together with an interaction target
// inside it. Passing null only removes.
void BoxComponent::setContainedComponent(juce::Component *c) {
    if (containedComponent) {
        if (unlockedInteractionTarget == containedComponent.get() ||
            containedComponent->isParentOf(unlockedInteractionTarget))
            unlockedInteractionTarget = nullptr;
        removeChildComponent(containedComponent.get());
        containedComponent.reset();
    }
    if (!c) return;
    containedComponent.reset(c);
    // The child's own interception flags are kept in members, because lock changes and presses
    // restore them later.
    c->getInterceptsMouseClicks(containedInterceptsClicks, containedInterceptsChildClicks);
    addAndMakeVisible(c);
    if (!patcherComponent->getLocked()) c->setInterceptsMouseClicks(false, false);
    // resized gives the child its bounds inside the margin, and the watcher reports the new
    // rectangle to the box class.
    resized();
    if (movementWatcher) movementWatcher->componentMovedOrResized(true, true);
}

void BoxComponent::startProgress(double *progress) {
    if (progressBar || !progress) return;
    // The bar reads *progress while it is shown, so that value must outlive the bar. A second
    // start while a bar exists is ignored.
    progressBar = std::make_unique<juce::ProgressBar>(*progress);
    progressBar->setPercentageDisplay(false);
    t_jrgba bg{1, 1, 1, 1};
    object_attr_getjrgba(box, names().bgcolor, &bg);
    progressBar->setColour(juce::ProgressBar::backgroundColourId, juce::Colours::white.withAlpha(0.0f));
    // Transparent background, with a foreground that contrasts with the box's bgcolor at half
    // opacity.
    progressBar->setColour(juce::ProgressBar::foregroundColourId,
                           juce_color_from_jrgba(bg).contrasting(1.0f).withAlpha(0.5f));
    addAndMakeVisible(*progressBar);
    resized();
}

void BoxComponent::stopProgress() {
    if (!progressBar) return;
    removeChildComponent(progressBar.get());
    progressBar.reset();
}

// ---- tooltip and clue text

juce::String BoxComponent::getTooltip() {
    // A tooltip shows only in a locked canvas, when the hint is not disabled and is not empty.
    if (!patcherComponent->getLocked() || object_attr_getlong(box, names().hint_disabled)) return {};
    const char *hint = reinterpret_cast<t_jbox *>(box)->b_hint;
    return hint && *hint ? juce::String::fromUTF8(hint) : juce::String();
}

void BoxComponent::setTooltipBounds(juce::Rectangle<int> &r) {
    const juce::Rectangle<int> s = getScreenBounds();
    // Centres the tip horizontally under the box, its top half its own height below the box. For
    // example, a box at screen (100, 50) size 80 by 20 and a 60 by 16 tip give (110, 78).
    r.setPosition(s.getX() + s.getWidth() / 2 - r.getWidth() / 2, s.getY() + s.getHeight() + r.getHeight() / 2);
}

int BoxComponent::getDelayBeforeTipAppears() {
    int32_t delay = 0;
    if (method m = zgetfn(box, names().gethintdelay))
        fn_cast<long (*)(t_object *, int32_t *)>(m)(box, &delay);
    return delay;
}

void BoxComponent::showInletMenu(long inlet, long flags) {
    PostCircularMenu::showInletMenu(this, view_of(this), inlet, flags);
}

void BoxComponent::showAnnotation() {
    annotationShown = true;
    t_jbox *jb = reinterpret_cast<t_jbox *>(box);
    const char *annotation = jb->b_annotation;
    // Without an annotation the clue shows the class's reference digest;
    // no reference data is kept yet, so there is nothing to show.
    if (!annotation || !*annotation) return;
    // Attributes are read from the inner object when the box has one.
    t_object *inner = jbox_get_object(box);
    if (!inner) inner = box;
    long first = 1;
    char title[1024];
    title[0] = 0;
    t_symbol *name = object_attr_getsym(inner, names().annotation_name);
    // The title comes from annotation_name when set; if that attribute is marked invisible, first
    // is 0. Otherwise it is "class (varname)", else the description. snprintf truncates it to 1023
    // characters.
    if (name && *name->name) {
        std::snprintf(title, sizeof title, "%s", name->name);
        if (t_object *attr = static_cast<t_object *>(object_attr_get(inner, names().annotation_name)))
            if (object_attr_getlong(attr, names().invisible)) first = 0;
    } else if (jb->b_varname && *jb->b_varname->name) {
        t_symbol *cls = object_classname(inner);
        std::snprintf(title, sizeof title, "%s (%s)", cls ? cls->name : "", jb->b_varname->name);
    } else {
        t_symbol *d = object_attr_getsym(box, names().description);
        std::snprintf(title, sizeof title, "%s", d ? d->name : "");
    }
    kivo::view::clue_writetext(first, title, annotation);
}

void BoxComponent::clearAnnotation() {
    annotationShown = false;
    kivo::view::clue_clear();
}

// ---- plain functions

extern "C" {

// Returns 0 for null arguments, for a locked view, and for the box the format palette targets. A
// view that is not a patcherview falls back to the box's attribute.
long jbox_is_selected_in_view(t_object *box, t_object *view) {
    if (!box || !view) return 0;
    if (patcherview_get_locked(view)) return 0;
    if (object_method(view, names().formatpalette_istarget, box)) return 0;
    t_patcherview *pv = patcherview_cast(view);
    if (!pv) return jbox_selected_by_attribute(box, view);
    PatcherComponent *canvas = pv->component;
    BoxComponent *c = canvas ? canvas->boxComponentFromBox(box) : nullptr;
    return c && c->isSelected() ? 1 : 0;
}

namespace {
// Null unless view, box and a component for that box all exist.
BoxComponent *probe_component(t_object *view, t_object *box) {
    t_patcherview *pv = view ? patcherview_cast(view) : nullptr;
    return pv && pv->component && box ? pv->component->boxComponentFromBox(box) : nullptr;
}
} // namespace

// Delivers a synthesized event. It returns -1 for an unknown kind or a missing component, else 0.
// Only move, enter, exit and drag also reach the listener, which handles nothing else.
long pvprobe_box_mouse(t_object *view, t_object *box, const char *what, double x, double y, long modifiers) {
    BoxComponent *c = probe_component(view, box);
    if (!c || !what) return -1;
    int px = 0, py = 0;
    // Turns the canvas point into component pixels at the current zoom.
    c->zoomController->canvasToComponentPosition(c, x, y, px, py);
    const juce::Point<float> pos(static_cast<float>(px), static_cast<float>(py));
    const bool down = std::strcmp(what, "down") == 0, drag = std::strcmp(what, "drag") == 0;
    const juce::MouseEvent e =
        synthesizedMouseEvent(c, what, pos, modifiers, std::strcmp(what, "doubleclick") == 0 ? 2 : 1);
    // As the UI library delivers an event: to the component, then to its
    // mouse listeners.
    juce::Component::SafePointer<BoxComponent> alive(c);
    // Fetched before the event, because the component may be destroyed by its handler; alive is
    // checked before the listener is used.
    BoxComponentMouseListener *listener = c->mouseListener.get();
    if (down) {
        c->mouseDown(e);
    } else if (drag) {
        c->mouseDrag(e);
        if (alive && listener) listener->mouseDrag(e);
    } else if (std::strcmp(what, "up") == 0) {
        c->mouseUp(e);
    } else if (std::strcmp(what, "move") == 0) {
        c->mouseMove(e);
        if (alive && listener) listener->mouseMove(e);
    } else if (std::strcmp(what, "enter") == 0) {
        c->mouseEnter(e);
        if (alive && listener) listener->mouseEnter(e);
    } else if (std::strcmp(what, "exit") == 0) {
        c->mouseExit(e);
        if (alive && listener) listener->mouseExit(e);
    } else if (std::strcmp(what, "doubleclick") == 0) {
        c->mouseDoubleClick(e);
    } else {
        return -1;
    }
    return 0;
}

long pvprobe_box_hilite(t_object *view, t_object *box, long index, long outlet) {
    BoxComponent *c = probe_component(view, box);
    if (!c) return -1;
    // Negative indices clear the hilite, as setHilitedInletOutlet does.
    c->setHilitedInletOutlet(static_cast<int>(index), outlet != 0);
    return 0;
}

} // extern "C"
