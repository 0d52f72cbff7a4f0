/*
 * The canvas of one patcher view: construction and destruction, the
 * component tree, coordinate conversions, sizing of the content and the
 * world, modes, scrolling, zoom, hidden-state and selection accessors and
 * snapshots.
 *
 * Invariants:
 *   - the world holds every canvas point the content can show: its origin
 *     stays (32768, 32768) and its size 65,536 pixels while the content
 *     fits, and both grow (by steps of 32,768, up to kWorldMax) when it
 *     does not, so that far-away boxes are still placed and drawn;
 *   - the content component is never larger than the world;
 *   - doUpdateBounds is the only place that sizes the content or moves the
 *     world; many notifications cost one run through updateBoundsQelem;
 *   - nothing here allocates an image as large as the content: snapshots
 *     are capped (see kSnapshotMaxSide, kSnapshotMaxPixels).
 *
 * Main thread only.
 */
#include "patcherview/viewholderboxcomponent.h"
#include "patcherview/canvas_drop.h"
#include "patcherview/canvas_keys.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kernel/attr_answers.h"
#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/symbol.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_model.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_listeners.h"
#include "patcherview/eventguard.h"
#include "patcherview/patchlinecomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "prefs/preferences.h"

using kivo::pv::roundHalfUp;
using kivo::pv::UiEvent;
using kivo::pv::UiEventScope;

// ---- class constants

int PatcherComponent::s_boxfadetime = 200;
int PatcherComponent::s_scrollanimatetime = 200;
long PatcherComponent::s_boxsnapmargin = 2;
juce::Colour PatcherComponent::s_assistance_textcolor = juce::Colours::white;
juce::Colour PatcherComponent::s_box_selectioncolor;
juce::Colour PatcherComponent::s_box_activeselectioncolor;
const juce::Identifier PatcherComponent::PROP_SELECTED("selected");
const juce::Identifier PatcherComponent::PROP_START_X("start_x");
const juce::Identifier PatcherComponent::PROP_START_Y("start_y");
const juce::Identifier PatcherComponent::PROP_DRAGSTART_X("drag_start_x");
const juce::Identifier PatcherComponent::PROP_DRAGSTART_Y("drag_start_y");
const juce::Identifier PatcherComponent::PROP_START_WIDTH("start_width");
const juce::Identifier PatcherComponent::PROP_START_HEIGHT("start_height");
const juce::Identifier PatcherComponent::PROP_START_FONTSIZE("start_fontsize");
const juce::Identifier PatcherComponent::PROP_SIZING_BOX("sizing_box");
const juce::Identifier PatcherComponent::PROP_DRAGGING_BOX("dragging_box");
const juce::Identifier PatcherComponent::PROP_SELECTED_AT_DRAG_START("selected_at_drag_start");

namespace {

constexpr int kWorldSize = 65536;
constexpr int kWorldHalf = 32768;
// The largest world side: beyond 2^24 pixels the UI library's
// single-precision transforms no longer hit whole pixels.
constexpr int64_t kWorldMax = int64_t(1) << 24;
// Snapshots are clipped to this many pixels per side and in all, so that
// a huge content never allocates gigabytes (64 MB of ARGB at most).
constexpr int kSnapshotMaxSide = 16384;
constexpr int64_t kSnapshotMaxPixels = int64_t(1) << 24;

bool s_classDone = false;

// Function pointers of other signatures travel as the kernel's `method`.
using kivo::classhelp::as_method;

// Reader for the "patcher_boxsnapmargin" preference: it answers the shared snap margin as one
// long, and fails only when the output pointers are missing.
t_kivo_err boxsnapmargin_get(t_object *, t_object *, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    return kivo::attr::answer_long(ac, av, PatcherComponent::getBoxSnapMargin());
}

// Writer for the same preference: a negative value is stored as 0, and a call without a value
// changes nothing but still reports success.
t_kivo_err boxsnapmargin_set(t_object *, t_object *, long ac, t_atom *av) {
    if (ac >= 1 && av) PatcherComponent::setBoxSnapMargin(std::max<t_atom_long>(0, atom_getlong(av)));
    return KIVO_ERR_NONE;
}

// Runs once per process, guarded by s_classDone. The gensym calls only create these symbols ahead
// of use; their results are not kept.
void class_init_once() {
    if (s_classDone) return;
    s_classDone = true;
    gensym("minimumviewspan");
    gensym("devicewidth");
    gensym("deviceheight");
    gensym("boxmouseenter");
    gensym("boxmousemove");
    gensym("boxmouseleave");
    preferences_define("patcher_boxsnapmargin", "long", "Box Snap Margin", nullptr, "Patching", 0,
                       as_method(boxsnapmargin_get), as_method(boxsnapmargin_set),
                       0);
}

// Callback of updateHandlesQelem: rebuilds the cords' handle components through the gestures
// object.
void run_update_handles(PatcherComponent *c) {
    if (c) c->gestures().doUpdatePatchlineHandleComponents();
}

// Stands in d for NaN or infinite values, so that a malformed box rectangle cannot poison the span
// arithmetic in doUpdateBounds.
double finite_or(double v, double d) { return std::isfinite(v) ? v : d; }

// Rounds v up to a multiple of m, and gives 0 for v <= 0. For example, round_up_to(40000, 32768)
// is (40000 + 32767) / 32768 * 32768 = 65536.
int64_t round_up_to(int64_t v, int64_t m) { return v <= 0 ? 0 : ((v + m - 1) / m) * m; }

// The world's origin and size on one axis for content from lo to hi
// (world pixels relative to the origin).
void world_axis(int64_t lo, int64_t hi, int &origin, int &size) {
    // Content that fits in [-32768, 32768] keeps the default world, with the origin in its middle.
    if (lo >= -kWorldHalf && hi <= kWorldHalf) {
        origin = kWorldHalf;
        size = kWorldSize;
        return;
    }
    // Otherwise the origin leaves room for lo and stays between 32768 and 2^23. For example, lo =
    // -40000 gives 65536. The size then covers the origin plus hi, but is at least the origin plus
    // 32768. For hi = 10000 it is 98304, so lo lands at 25536 and hi at 75536 inside the world.
    int64_t o = std::clamp<int64_t>(round_up_to(std::max<int64_t>(-lo, kWorldHalf), kWorldHalf), kWorldHalf,
                                    kWorldMax / 2);
    int64_t s = round_up_to(std::max<int64_t>(o + hi, o + kWorldHalf), kWorldHalf);
    origin = static_cast<int>(o);
    // The size is clamped to [65536, kWorldMax], so the world never shrinks below its default.
    size = static_cast<int>(std::clamp<int64_t>(s, kWorldSize, kWorldMax));
}

// Grows or moves the world when (L, T)-(R, B) would fall outside it, and
// re-places every component when it changed.
void fit_world(PatcherComponent &pc, double L, double T, double R, double B) {
    // The content bounds are scaled by the current zoom, because the world is measured in zoomed
    // pixels.
    ZoomController &zc = *pc.getZoomController();
    const double z = zc.zoom;
    int ox, oy, w, h;
    world_axis(roundHalfUp(L * z), roundHalfUp(R * z), ox, w);
    world_axis(roundHalfUp(T * z), roundHalfUp(B * z), oy, h);
    // When neither the origin nor the size changes, nothing is touched, so repeated bounds updates
    // do not re-lay-out the layers.
    if (ox == zc.worldOriginX && oy == zc.worldOriginY && w == pc.layers().world()->getWidth() &&
        h == pc.layers().world()->getHeight())
        return;
    zc.worldOriginX = ox;
    zc.worldOriginY = oy;
    pc.layers().world()->setSize(w, h);
    for (int i = 0; i < pc.layers().world()->getNumChildComponents(); ++i)
        pc.layers().world()->getChildComponent(i)->setBounds(0, 0, w, h);
    zc.notifyZoom(pc.layers().world());
}

// Shows or hides c, with an animator fade of fadeMs ms when one makes sense. A fully visible
// component that is asked to show, or a hidden one asked to hide, is left alone.
void set_component_visible(juce::Component *c, bool visible, int fadeMs, juce::ComponentAnimator &animator) {
    if (visible) {
        if (c->isVisible() && c->getAlpha() == 1.0f) return;
        // Fades in only when c is not yet on screen but its parent is; in every other case c
        // appears at once at full alpha.
        if (fadeMs > 0 && c->isShowing() == false && c->getParentComponent() &&
            c->getParentComponent()->isShowing()) {
            animator.fadeIn(c, fadeMs);
        } else {
            c->setAlpha(1.0f);
            c->setVisible(true);
        }
    } else {
        if (!c->isVisible()) return;
        // Fades out only what is actually on screen; a component that is not showing is simply set
        // invisible.
        if (fadeMs > 0 && c->isShowing())
            animator.fadeOut(c, fadeMs);
        else
            c->setVisible(false);
    }
}

// Objects of atoms as a set, for membership tests.
std::vector<t_object *> objects_of(long count, t_atom *atoms) {
    // The result is sorted so that is_in can use binary search. Duplicate atoms are harmless, and
    // a null or empty list gives an empty set.
    std::vector<t_object *> v;
    if (count <= 0 || !atoms) return v;
    v.reserve(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) v.push_back(static_cast<t_object *>(atom_getobj(atoms + i)));
    std::sort(v.begin(), v.end());
    return v;
}

bool is_in(const std::vector<t_object *> &sorted, t_object *o) {
    return std::binary_search(sorted.begin(), sorted.end(), o);
}

// A new array of object atoms; null when empty or out of memory.
t_atom *component_atoms_of(const std::vector<t_object *> &objs) {
    if (objs.empty()) return nullptr;
    // The caller owns the returned array and frees it with sysmem_freeptr, as
    // createPatcherSnapshot does.
    auto *a = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom) * objs.size())));
    if (!a) return nullptr;
    for (size_t i = 0; i < objs.size(); ++i) atom_setobj(a + i, objs[i]);
    return a;
}

} // namespace

// ---- construction and destruction

void PatcherComponent::initSharedLook() {
    // Sets the shared colours. The selection colour falls back to translucent blue (alpha 0.25)
    // when the "box_selection_background" lookup fails.
    s_assistance_textcolor = juce::Colours::white;
    t_jrgba c{0.0, 0.0, 1.0, 0.25};
    if (jcolor_getcolor(gensym("box_selection_background"), &c, nullptr) != 0) c = {0.0, 0.0, 1.0, 0.25};
    s_box_selectioncolor = juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
    s_box_activeselectioncolor = s_box_selectioncolor;
}

PatcherComponent::PatcherComponent(t_object *p, t_object *v) : patcher(p), view(v) {
    // Contained components of lower layers find their canvas by it.
    getProperties().set("PatcherComponent", true);
    // Only the first canvas sets the shared look, because class_init_once sets s_classDone right
    // after.
    if (!s_classDone) initSharedLook();
    class_init_once();
    // The helper objects are made before the content and the layers, which they reference through
    // *this.
    gesturesImpl = std::make_unique<MouseGestures>(*this);
    selectionImpl = std::make_unique<CanvasSelection>(*this);
    dropTargetImpl = std::make_unique<CanvasDropTarget>(*this);
    keyCommandsImpl = std::make_unique<CanvasKeyCommands>(*this);
    updateBoundsQelem = qelem_new(this, as_method(&PatcherComponent::updateBoundsForPatcherComponent));
    updateHandlesQelem = qelem_new(this, as_method(&run_update_handles));

    // The order matters: the layers need the content, the zoom controller needs the layers' world,
    // and zoom 1.0 is set before anything is placed.
    content = std::make_unique<PatcherContentComponent>(this);
    layersImpl = std::make_unique<CanvasLayers>(*this);
    zoomController = std::make_unique<ZoomController>(this, layers().world());
    zoomController->ZoomTo(1.0);
    controller = patcher ? jpatcher_get_controller(patcher) : nullptr;

    getContentComponent()->addAndMakeVisible(layers().world());
    viewport = std::make_unique<PatcherViewport>(this);
    addAndMakeVisible(viewport.get());
    // The viewport shows the content without owning it (false), so the content stays owned by this
    // component.
    viewport->setViewedComponent(getContentComponent(), false);

    PatcherWorldComponent *world = layers().world();
    // The world starts at (-32768, -32768), so its origin, world point 32768, sits at content (0,
    // 0) before the first doUpdateBounds.
    world->setBounds(-kWorldHalf, -kWorldHalf, kWorldSize, kWorldSize);
    for (int i = 0; i < world->getNumChildComponents(); ++i)
        world->getChildComponent(i)->setBounds(0, 0, kWorldSize, kWorldSize);

    // Here this only sets the viewport's image buffering; no box components exist yet.
    freeCachedImages();
    makeCanvasListeners(this);
}

PatcherComponent::~PatcherComponent() {
    // Gestures stop first, so no drag or timer acts on components while they are torn down.
    gestures().shutdown();
    // Listeners go while everything they show (guides, bubbles) still
    // stands in its layers.
    freeCanvasListeners(this);
    if (currentEditBox) currentEditBox->endEdit();
    // Fading proxies belong to the animator but live in the layers: they go
    // first, before the layers delete their children.
    zoomController->animator.cancelAllAnimations(false);
    // Pending bounds or handle updates are cancelled before the components they would touch go
    // away; the qelems themselves are freed last.
    if (updateBoundsQelem) qelem_unset(updateBoundsQelem);
    if (updateHandlesQelem) qelem_unset(updateHandlesQelem);

    // The cords' badges and message dots are children of the overlay
    // layer that their cords own: they go before the layer deletes its
    // children.
    for (PatchlineComponent *l : layers().lines())
        if (l) l->deleteOverlays();
    layers().deleteOverlayLayers();
    inspectorButton = nullptr;
    scalingComponent = nullptr;
    targetComponent = nullptr;

    // Deselecting before deleting the components keeps the selection from holding components that
    // are gone.
    selection().deselectAll();
    mouseNearComponent = nullptr;
    layers().deleteComponents();
    disableScreen = nullptr;
    // The viewport goes before the content it shows, and the layers go before the content that
    // holds their world.
    viewport.reset();
    layersImpl.reset();
    content.reset();
    // What remains are the canvas's own overlays (the disabled screen, the
    // drag ghost's parent is the canvas too).
    deleteAllChildren();

    // The zoom controller, which owns the animator, goes only after every animated component is
    // gone.
    zoomController.reset();
    if (updateBoundsQelem) qelem_free(updateBoundsQelem);
    if (updateHandlesQelem) qelem_free(updateHandlesQelem);
    updateBoundsQelem = updateHandlesQelem = nullptr;
}

// Called after construction and placement: sizes the viewport and content, then applies the hidden
// and presentation state without fading and with box bounds refreshed.
void PatcherComponent::initBoundsAndVisibility() {
    resized();
    updateVisibilityOfContent(false, true);
}

// Turning image buffering off and on again discards each cached image. Only boxes with
// "useimagebuffer" set are buffered.
void PatcherComponent::freeCachedImages() {
    for (BoxComponent *bc : layers().boxes()) {
        if (bc && bc->box && object_attr_getchar(bc->box, gensym("useimagebuffer"))) {
            bc->setBufferedToImage(false);
            bc->setBufferedToImage(true);
            bc->updateComponentBounds(); // drops the buffer again for a huge box
        }
    }
    if (!viewport) return;
    viewport->setBufferedToImage(false);
    t_object *outer = patcher ? jpatcher_get_box(patcher) : nullptr;
    const bool inBpatcher = outer && object_classname(outer) == gensym("bpatcher");
    // The viewport is buffered to an image unless this canvas lives inside a "bpatcher" box.
    if (!inBpatcher) viewport->setBufferedToImage(true);
}

// ---- juce::Component

// The mouse handlers: canvas_gestures.cpp.

void PatcherComponent::mouseMove(const juce::MouseEvent &e) { gestures().mouseMove(e); }
// Every mouse event of the canvas goes to the gestures object.
void PatcherComponent::mouseEnter(const juce::MouseEvent &e) { gestures().mouseEnter(e); }
void PatcherComponent::mouseExit(const juce::MouseEvent &e) { gestures().mouseExit(e); }
void PatcherComponent::mouseDown(const juce::MouseEvent &e) { gestures().mouseDown(e); }
void PatcherComponent::mouseDrag(const juce::MouseEvent &e) { gestures().mouseDrag(e); }
void PatcherComponent::mouseUp(const juce::MouseEvent &e) { gestures().mouseUp(e); }

// Returning false lets the press fall through to the enclosing holder box, so it can drag-scroll.
bool PatcherComponent::hitTest(int x, int y) {
    // Inside a locked box that drag-scrolls its contents, command-shift
    // presses go to the box around this view.
    if (auto *holder = dynamic_cast<ViewHolderBoxComponent *>(getParentComponent())) {
        const auto mods = juce::ModifierKeys::currentModifiers;
        if (holder->lockedDragScroll() && holder->patcherComponent->getLocked() && mods.isShiftDown() &&
            mods.isCommandDown())
            return false;
    }
    return juce::Component::hitTest(x, y);
}

// Only the area outside the viewport is filled. resized() makes the viewport cover the whole
// component, so this usually draws nothing.
void PatcherComponent::paint(juce::Graphics &g) {
    UiEventScope scope(UiEvent::Paint);
    if (!viewport) return;
    juce::RectangleList<int> outside(getLocalBounds());
    outside.subtract(viewport->getBounds());
    if (outside.isEmpty()) return;
    g.setColour(juce::Colours::lightgrey);
    g.fillRectList(outside);
}

// Keys are handled by the content component, so the canvas itself claims none.
bool PatcherComponent::keyPressed(const juce::KeyPress &) {
    UiEventScope scope(UiEvent::Keyboard);
    return false;
}

void PatcherComponent::focusGained(FocusChangeType) {
    UiEventScope scope(UiEvent::Keyboard);
    // The content takes the keys for the canvas.
    if (getContentComponent() && getContentComponent()->isShowing() && !getContentComponent()->hasKeyboardFocus(true))
        getContentComponent()->grabKeyboardFocus();
}

// The viewport fills the canvas and the view gets "resizenotify" before the content is resized
// synchronously. Resizing does not wait for updateBoundsQelem.
void PatcherComponent::resized() {
    if (viewport) viewport->setBounds(0, 0, getWidth(), getHeight());
    if (view) object_method(view, gensym("resizenotify"));
    doUpdateBounds();
}

// ---- what a box offers the canvas first

// mouseDown, mouseDrag, mouseUp, mouseMove, mouseEnter, mouseExit,
// mouseDoubleClick, mouseWheelMove: box_gestures.cpp.

bool PatcherComponent::keyPressed(const juce::KeyPress &, BoxComponent *) {
    // A box gets keys only when the patcher is locked or allows unlocked interaction.
    return getLocked() || getUnlockedInteraction();
}

bool PatcherComponent::focusGained(FocusChangeType, BoxComponent *) { return getLocked() || getUnlockedInteraction(); }

// Looks up the object's handler for msg. Without a handler it returns 0. Otherwise it converts the
// key to keycode, modifiers (with an auto-repeat flag) and character, and returns the handler's
// result.
long PatcherComponent::sendKeyMessageToObject(t_object *box, const juce::KeyPress &key, t_symbol *msg,
                                              bool autoRepeat) {
    if (!box || !msg) return 0;
    method m = zgetfn(box, msg);
    if (!m) return 0;
    const long keycode = kivo_keycode_from_juce_keycode(key.getKeyCode());
    const long modifiers = kivo_modifiers_from_juce_modifier_keys(key.getModifiers(), autoRepeat ? 1 : 0);
    const long character = kivo_character_from_juce_keypress(key);
    using KeyFn = long (*)(t_object *, t_object *, long, long, long);
    // The handler is called as (box, view, keycode, modifiers, character) returning long, so any
    // handler registered under msg must have that signature.
    return reinterpret_cast<KeyFn>(reinterpret_cast<void (*)()>(m))(box, view, keycode, modifiers, character);
}

// keyPressedFromContentComponent, keyStateChangedFromContentComponent:
// canvas_keys.cpp.

juce::Component *PatcherComponent::boxComponentFromBoxForToolkit(t_object *box) { return boxComponentFromBox(box); }

// ---- geometry and modes

double PatcherComponent::getZoomFactor() const { return zoomController ? zoomController->zoom : 1.0; }

// These conversions delegate to the zoom controller, which owns the zoom and the world origin;
// they fail if it is already gone.
void PatcherComponent::componentPositionToCanvas(const juce::Component *c, int x, int y, double &cx,
                                                 double &cy) const {
    zoomController->componentPositionToCanvas(c, x, y, cx, cy);
}

void PatcherComponent::canvasToComponentPosition(const juce::Component *c, double cx, double cy, int &x,
                                                 int &y) const {
    zoomController->canvasToComponentPosition(c, cx, cy, x, y);
}

void PatcherComponent::worldToCanvas(int x, int y, double &cx, double &cy) const {
    zoomController->worldToCanvas(x, y, cx, cy);
}

void PatcherComponent::screenToCanvas(int sx, int sy, double &cx, double &cy) const {
    // A screen point is first made local to the box layer. Because that layer spans the world at
    // (0, 0), its coordinates are world coordinates.
    juce::Point<int> p = layers().boxLayer()->getLocalPoint(nullptr, juce::Point<int>(sx, sy));
    zoomController->componentPositionToCanvas(layers().boxLayer(), p.x, p.y, cx, cy);
}

// The inverse path goes from canvas to world and then to global coordinates through the box layer.
void PatcherComponent::canvasToScreen(double cx, double cy, int &sx, int &sy) const {
    int wx, wy;
    zoomController->canvasToWorld(cx, cy, wx, wy);
    juce::Point<int> p = layers().boxLayer()->localPointToGlobal(juce::Point<int>(wx, wy));
    sx = p.x;
    sy = p.y;
}

// A missing view counts as unlocked and not in presentation.
bool PatcherComponent::getLocked() const { return view && patcherview_get_locked(view) != 0; }

bool PatcherComponent::getPresentation() const { return view && patcherview_get_presentation(view) != 0; }

bool PatcherComponent::getUnlockedInteraction() const {
    if (t_patcherview *pv = patcherview_cast(view)) return pv->unlockedinteraction != 0;
    return false;
}

// ---- bounds, visibility, scrolling, zoom

void PatcherComponent::patcherviewnotify_viewspan() { doUpdateBounds(); }

// Static trampoline used as the updateBoundsQelem callback.
void PatcherComponent::updateBoundsForPatcherComponent(PatcherComponent *c) {
    if (c) c->doUpdateBounds();
}

// Schedules one deferred doUpdateBounds. Repeated calls before it runs share that one run, and a
// direct doUpdateBounds cancels it.
void PatcherComponent::setBoundsQelem() {
    if (updateBoundsQelem) qelem_set(updateBoundsQelem);
}

void PatcherComponent::doUpdateBounds() {
    // A box being scaled is re-placed even when bounds updates are suspended.
    if (scalingComponent) scalingComponent->updateComponentBounds();
    if (boundsUpdatesSuspended || !viewport || !getContentComponent() || !layers().world() || !zoomController) return;

    // The top-left (ax, ay) of the visible area, in canvas units, is kept so the same canvas point
    // can be scrolled back to after resizing.
    const int vx = viewport->getViewPositionX(), vy = viewport->getViewPositionY();
    const int vw = viewport->getMaximumVisibleWidth(), vh = viewport->getMaximumVisibleHeight();
    double ax, ay, bx, by;
    componentPositionToCanvas(getContentComponent(), vx, vy, ax, ay);
    componentPositionToCanvas(getContentComponent(), vx + vw, vy + vh, bx, by);

    t_rect span{0, 0, 0, 0};
    // The box span comes from the model. When it cannot be had, an empty rectangle at the origin
    // is used.
    if (!patcher || jpatcher_boxspan(patcher, view, 0, nullptr, &span) != 0) span = t_rect{0, 0, 0, 0};
    // A box with a rectangle that is no rectangle adds nothing reachable.
    span.x = finite_or(span.x, 0);
    span.y = finite_or(span.y, 0);
    span.width = std::max(0.0, finite_or(span.width, 0));
    span.height = std::max(0.0, finite_or(span.height, 0));
    const double spanR = span.x + span.width, spanB = span.y + span.height;

    // L and T are at most 0, so the canvas origin is always reachable. R and B are at least the
    // component size, so the content never ends up smaller than the window.
    double L = std::min(0.0, span.x), T = std::min(0.0, span.y);
    double R = std::max(static_cast<double>(getWidth()), spanR);
    double B = std::max(static_cast<double>(getHeight()), spanB);

    // The view's minimumviewspan (x, y, width, height) widens the content, but only when all four
    // values are finite.
    if (t_patcherview *pv = patcherview_cast(view)) {
        const double *m = pv->minimumviewspan;
        if (std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]) && std::isfinite(m[3])) {
            L = std::min(L, m[0]);
            T = std::min(T, m[1]);
            R = std::max(R, m[0] + m[2]);
            B = std::max(B, m[1] + m[3]);
        }
    }
    // The content also keeps the current visible area, so shrinking never pulls the view away from
    // where the user stands.
    R = std::max(R, bx);
    B = std::max(B, by);

    // The library's viewport shows a bar only when it is needed, so a
    // correction is due only for the bar that appears.
    if (getZoomFactor() <= 1) {
        // Example at zoom 1: with vpH = 400, t = 15, a horizontal bar shown and spanH = 390 > 385
        // while a vertical bar shows, B grows by 15 so the lowest box is not hidden under the bar.
        const int vpW = viewport->getWidth(), vpH = viewport->getHeight();
        const int t = viewport->getScrollBarThickness();
        const int spanW = roundHalfUp(spanR) - roundHalfUp(L);
        const int spanH = roundHalfUp(spanB) - roundHalfUp(T);
        const bool hOk = viewport->isHorizontalScrollBarShown(), vOk = viewport->isVerticalScrollBarShown();
        if (R - L > vpW && hOk) {
            if (spanH > vpH - t && vOk) B += t;
        } else if (R - L <= vpW && B - T > vpH && vOk) {
            if (spanW > vpW - t && hOk) R += t;
        }
    }
    R = std::max(R, spanR);
    B = std::max(B, spanB);

    // The world is refitted first, because the clamping below needs its current size.
    fit_world(*this, L, T, R, B);
    int wx0, wy0, wx1, wy1;
    zoomController->canvasToWorld(L, T, wx0, wy0);
    zoomController->canvasToWorld(R, B, wx1, wy1);
    const int ww = layers().world()->getWidth(), wh = layers().world()->getHeight();
    // The content rectangle is clamped into the world, so the content is never larger than the
    // world.
    wx0 = std::clamp(wx0, 0, ww);
    wy0 = std::clamp(wy0, 0, wh);
    wx1 = std::clamp(wx1, wx0, ww);
    wy1 = std::clamp(wy1, wy0, wh);
    if (getContentComponent()->getWidth() != wx1 - wx0 || getContentComponent()->getHeight() != wy1 - wy0)
        getContentComponent()->setBounds(0, 0, wx1 - wx0, wy1 - wy0);
    // Moving the world by (-wx0, -wy0) puts canvas point (L, T) at content (0, 0).
    layers().world()->setTopLeftPosition(-wx0, -wy0);

    int nx, ny;
    canvasToComponentPosition(getContentComponent(), ax, ay, nx, ny);
    // The view is brought back to the canvas point saved above, then kept within the new content.
    viewport->setViewPosition(nx, ny);
    viewport->constrainVisibleArea();
    if (updateBoundsQelem) qelem_unset(updateBoundsQelem);
}

// The patcher's box animation time, ms (seven times slower with Shift).
int PatcherComponent::boxAnimationTime() const {
    // Example: a boxanimatetime of 200 gives 200 ms, or 1400 ms with Shift. Values that are not
    // finite or negative count as 0, and the time is capped at 60 seconds.
    double ms = patcher ? object_attr_getfloat(patcher, gensym("boxanimatetime")) : 0;
    if (!std::isfinite(ms) || ms < 0) ms = 0;
    ms = std::min(ms, 60000.0);
    if (juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown()) ms *= 7;
    return static_cast<int>(ms);
}

void PatcherComponent::updateVisibilityOfContent(bool animate, bool updateBounds) {
    if (!viewport || !zoomController) return;
    // Off screen nothing fades. When animating, fades use the box animation time; otherwise they
    // use s_boxfadetime, which snapshots set to 0.
    int fade = 0, anim = 0;
    if (isShowing()) {
        anim = animate ? boxAnimationTime() : 0;
        fade = animate ? anim : s_boxfadetime;
    }
    juce::ComponentAnimator &animator = zoomController->animator;

    viewport->repaint();
    const bool locked = getLocked();
    const bool presentation = getPresentation();
    if (getContentComponent() && getContentComponent()->isShowing()) getContentComponent()->grabKeyboardFocus();
    // The animation time applies only while boxes are re-placed below and is reset to 0
    // afterwards.
    if (animate) zoomController->animationTime = anim;

    for (BoxComponent *bc : layers().boxes()) {
        if (!bc || !bc->box) continue;
        // A box is hidden when the patcher is locked and the box is hidden, or in presentation
        // when the box is not part of the presentation.
        const bool visible = (!locked || !jbox_get_hidden(bc->box)) && (!presentation || jbox_get_presentation(bc->box));
        if (visible) {
            // The lock state reaches a box before it appears and after it disappears.
            bc->notify_locked(locked);
            set_component_visible(bc, true, fade, animator);
            bc->repaint();
        } else {
            set_component_visible(bc, false, fade, animator);
            bc->notify_locked(locked);
        }
        if (updateBounds) bc->updateComponentBounds();
        // Locked boxes with "ignoreclick" pass clicks through, both for themselves and for their
        // children.
        const bool clicks = !(locked && jbox_get_ignoreclick(bc->box));
        bc->setInterceptsMouseClicks(clicks, clicks);
    }

    // The selection refresh is bracketed by "startdrag" and "enddrag" notifications to the view's
    // clients.
    if (view) object_notify(view, gensym("startdrag"), nullptr);
    selection().boxes().updateSelectionForView();
    selection().lines().updateSelectionForView();
    if (view) object_notify(view, gensym("enddrag"), nullptr);
    if (animate) zoomController->animationTime = 0;

    // Locked, cords lie behind the boxes; unlocked, they lie behind the editing layer.
    layers().lineLayer()->toBehind(locked ? layers().boxLayer() : layers().editingLayer());
    layers().lineLayer()->setVisible(true);
    layers().patchingOverlayLayer()->setVisible(!presentation);
    layers().presentationOverlayLayer()->setVisible(presentation);

    for (PatchlineComponent *lc : layers().lines()) {
        if (!lc || !lc->line) continue;
        // In presentation every cord is hidden, while in patching mode only locked hidden cords
        // are.
        if (presentation || (locked && jpatchline_get_hidden(lc->line))) {
            set_component_visible(lc, false, fade, animator);
        } else {
            lc->updateComponentBounds();
            set_component_visible(lc, true, fade, animator);
        }
    }

    patchernotify_bglocked();

    // Locked or presentation mode cannot edit: the inspector button goes, any move or resize ends,
    // and the cursor is reset.
    if (locked || presentation) {
        delete inspectorButton;
        inspectorButton = nullptr;
        gestures().endMoveOrSize();
        if (getContentComponent()) getContentComponent()->setMouseCursor(juce::MouseCursor::NormalCursor);
    }

    // The canvas point at the top-left of the visible area stays there.
    double cx, cy;
    // The view first scrolls to the canvas origin. Because doUpdateBounds keeps the visible area
    // inside the content, this lets the content shrink before the saved point is restored.
    componentPositionToCanvas(getContentComponent(), viewport->getViewPositionX(), viewport->getViewPositionY(), cx, cy);
    int ox, oy;
    canvasToComponentPosition(getContentComponent(), 0, 0, ox, oy);
    viewport->setViewPosition(ox, oy);
    doUpdateBounds();
    int nx, ny;
    canvasToComponentPosition(getContentComponent(), cx, cy, nx, ny);
    viewport->setViewPosition(nx, ny);
    viewport->constrainVisibleArea();
    getContentComponent()->repaint();
}

void PatcherComponent::ZoomTo(double zoom, bool useAnchor, t_pt anchor) {
    // A zoom that is not finite or not positive is ignored. Zooms within 0.01 of 1 snap to 1, and
    // changes below 0.001 are no-ops.
    if (!zoomController || !viewport || !std::isfinite(zoom) || zoom <= 0) return;
    if (zoom > 0.99 && zoom < 1.01) zoom = 1.0;
    if (std::abs(zoomController->zoom - zoom) < 0.001) return;

    const int vw = viewport->getMaximumVisibleWidth(), vh = viewport->getMaximumVisibleHeight();
    int ax = 0, ay = 0, vx = 0, vy = 0;
    double px = 0, py = 0;
    // With an anchor, its offset from the viewport corner is kept. Example: an anchor at content
    // (300, 200) with the view at (100, 50) moves to (600, 400) at double zoom, so the view
    // becomes (400, 250).
    if (useAnchor && std::isfinite(anchor.x) && std::isfinite(anchor.y)) {
        px = anchor.x;
        py = anchor.y;
        canvasToComponentPosition(getContentComponent(), px, py, ax, ay);
        vx = viewport->getViewPositionX();
        vy = viewport->getViewPositionY();
    } else {
        useAnchor = false;
        long n = 0;
        t_atom *sel = nullptr;
        t_rect span{0, 0, 0, 0};
        // Without an anchor, the centre of the selected boxes' span is kept centred, or else the
        // centre of the visible area. The selection array is freed in either case.
        if (selection().boxes().getNumSelected() > 0 && selection().boxes().getSelectedObjects(&n, &sel, 0, 0) == 0 && n > 0 &&
            jpatcher_boxspan(patcher, view, n, sel, &span) == 0) {
            px = span.x + span.width / 2;
            py = span.y + span.height / 2;
        } else {
            componentPositionToCanvas(getContentComponent(), viewport->getViewPositionX() + roundHalfUp(vw / 2.0),
                                      viewport->getViewPositionY() + roundHalfUp(vh / 2.0), px, py);
        }
        if (sel) sysmem_freeptr(sel);
    }

    zoomController->ZoomTo(zoom);
    // The view is set to (0, 0) before the bounds update, so the old scroll extent does not keep
    // the content large.
    viewport->setViewPosition(0, 0);
    doUpdateBounds();

    int nx, ny;
    canvasToComponentPosition(getContentComponent(), px, py, nx, ny);
    if (useAnchor)
        viewport->setViewPosition(vx + nx - ax, vy + ny - ay);
    else
        viewport->setViewPosition(roundHalfUp(nx - vw / 2.0), roundHalfUp(ny - vh / 2.0));
    viewport->constrainVisibleArea();
    // Each box's cached layers are dropped, so the boxes are redrawn at the new zoom.
    for (BoxComponent *bc : layers().boxes())
        if (bc) bc->invalidateAllLayers();
    repaint();
}

void PatcherComponent::scrollViewportTo(t_pt *point, bool animate) {
    // The point becomes the top-left of the visible area. Scrolling animates over
    // s_scrollanimatetime ms when asked; non-finite points are ignored.
    if (!point || !viewport || !std::isfinite(point->x) || !std::isfinite(point->y)) return;
    int x, y;
    canvasToComponentPosition(getContentComponent(), point->x, point->y, x, y);
    viewport->setViewPosition(x, y, animate ? s_scrollanimatetime : 0);
    viewport->constrainVisibleArea();
}

void PatcherComponent::scrollViewportToShow(t_rect *rect, bool animate) {
    if (!rect || !viewport) return;
    if (!std::isfinite(rect->x) || !std::isfinite(rect->y) || !std::isfinite(rect->width) ||
        !std::isfinite(rect->height))
        return;
    // Bounds are updated first, so the content already reaches the rectangle before the target is
    // computed.
    doUpdateBounds();
    const int vx = viewport->getViewPositionX(), vy = viewport->getViewPositionY();
    double x0, y0, x1, y1;
    componentPositionToCanvas(getContentComponent(), vx, vy, x0, y0);
    componentPositionToCanvas(getContentComponent(), vx + viewport->getMaximumVisibleWidth(),
                              vy + viewport->getMaximumVisibleHeight(), x1, y1);
    // Example: with the visible area at x 0–800 and a rectangle at x = 700, width 200, nx becomes
    // 900 - 800 = 100, showing the rectangle's right edge.
    double nx = x0, ny = y0;
    // A rectangle larger than the window shows its top left corner: its
    // far edge would leave the window on the far corner of what it spans
    // (all of a row of boxes moved by an arrow key), away from its start.
    if (rect->x < x0 || rect->width > x1 - x0)
        nx = rect->x;
    else if (rect->x + rect->width > x1)
        nx = rect->x + rect->width - (x1 - x0);
    if (rect->y < y0 || rect->height > y1 - y0)
        ny = rect->y;
    else if (rect->y + rect->height > y1)
        ny = rect->y + rect->height - (y1 - y0);
    int px, py;
    canvasToComponentPosition(getContentComponent(), nx, ny, px, py);
    // The viewport moves only when the target differs from the current view position.
    if (px != vx || py != vy) viewport->setViewPosition(px, py, animate ? s_scrollanimatetime : 0);
    viewport->constrainVisibleArea();
}

void PatcherComponent::scrollSelectedObjectsIntoView(bool animate) {
    if (selection().boxes().getNumSelected() == 0) return;
    long n = 0;
    t_atom *sel = nullptr;
    t_rect span{0, 0, 0, 0};
    if (selection().boxes().getSelectedObjects(&n, &sel, 0, 0) == 0 && n > 0 &&
        jpatcher_boxspan(patcher, view, n, sel, &span) == 0) {
        // A margin of 20 canvas units is added around the selected boxes.
        span.x -= 20;
        span.y -= 20;
        span.width += 40;
        span.height += 40;
        scrollViewportToShow(&span, animate);
    }
    if (sel) sysmem_freeptr(sel);
}

// ---- components and selection

BoxComponent *PatcherComponent::boxComponentFromBox(t_object *box) const {
    return layers().boxFor(box);
}

PatchlineComponent *PatcherComponent::lineComponentFromLine(t_object *line) const {
    return layers().lineFor(line);
}

// Gives null when the component near the mouse is not a cord.
PatchlineComponent *PatcherComponent::getMouseNearLine() const {
    return dynamic_cast<PatchlineComponent *>(mouseNearComponent);
}





// If *count is 0, an array of n atoms is allocated, which the caller frees, and *count is set.
// Otherwise the caller's array must hold at least n atoms, or -1 is returned.
long PatcherComponent::getCurrentBoxes(long *count, t_atom **atoms) {
    if (!count || !atoms) return -1;
    const std::vector<BoxComponent *> &movingBoxes = gestures().getMovingBoxes();
    const long n = static_cast<long>(movingBoxes.size());
    if (*count != 0 && *count < n) return -1;
    if (*count == 0) {
        *count = n;
        *atoms = n ? reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * n)) : nullptr;
        if (n && !*atoms) *count = 0;
    }
    // With no moving boxes it returns 0 and leaves *atoms as it is.
    if (n == 0) return 0;
    if (!*atoms) return -1;
    // A null entry in the moving list becomes a null object atom.
    for (long i = 0; i < n; ++i) atom_setobj(*atoms + i, movingBoxes[static_cast<size_t>(i)] ? movingBoxes[static_cast<size_t>(i)]->box : nullptr);
    return 0;
}

// With no hidden boxes, or on allocation failure, *atoms is null, *count is 0 and -1 is returned.
// The snapshot restore relies on this, since passing 0 atoms to setHiddenBoxes unhides every box.
long PatcherComponent::getHiddenBoxes(long *count, t_atom **atoms) {
    if (!count || !atoms) return -1;
    std::vector<t_object *> hidden;
    for (BoxComponent *bc : layers().boxes())
        if (bc && bc->box && jbox_get_hidden(bc->box)) hidden.push_back(bc->box);
    *atoms = component_atoms_of(hidden);
    *count = *atoms ? static_cast<long>(hidden.size()) : 0;
    return *atoms ? 0 : -1;
}

long PatcherComponent::getHiddenLines(long *count, t_atom **atoms) {
    if (!count || !atoms) return -1;
    std::vector<t_object *> hidden;
    for (PatchlineComponent *lc : layers().lines())
        if (lc && lc->line && jpatchline_get_hidden(lc->line)) hidden.push_back(lc->line);
    *atoms = component_atoms_of(hidden);
    *count = *atoms ? static_cast<long>(hidden.size()) : 0;
    return *atoms ? 0 : -1;
}

// Every box in the list is hidden and every other box is shown; hidden is set only on boxes whose
// state differs.
long PatcherComponent::setHiddenBoxes(long count, t_atom *atoms) {
    const std::vector<t_object *> wanted = objects_of(count, atoms);
    // Copy first: a change of "hidden" notifies the views, which may add or
    // take down components while we walk.
    std::vector<t_object *> boxes;
    boxes.reserve(layers().boxes().size());
    for (BoxComponent *bc : layers().boxes())
        if (bc && bc->box) boxes.push_back(bc->box);
    for (t_object *b : boxes) {
        const char h = is_in(wanted, b) ? 1 : 0;
        if (jbox_get_hidden(b) != h) jbox_set_hidden(b, h);
    }
    return 0;
}

// Same rule for cords: listed cords hidden, all others shown, only changed ones touched.
long PatcherComponent::setHiddenLines(long count, t_atom *atoms) {
    const std::vector<t_object *> wanted = objects_of(count, atoms);
    std::vector<t_object *> lines;
    lines.reserve(layers().lines().size());
    for (PatchlineComponent *lc : layers().lines())
        if (lc && lc->line) lines.push_back(lc->line);
    for (t_object *l : lines) {
        const char h = is_in(wanted, l) ? 1 : 0;
        if (jpatchline_get_hidden(l) != h) jpatchline_set_hidden(l, h);
    }
    return 0;
}

juce::Image PatcherComponent::createPatcherSnapshot(t_rect *area, bool hideUnselected, bool noFade) {
    if (!getContentComponent()) return {};
    // The fade time is saved, because noFade sets it to 0 and every exit path below restores it.
    const int savedFade = s_boxfadetime;

    long hbCount = 0, hlCount = 0;
    t_atom *hbAtoms = nullptr, *hlAtoms = nullptr;
    // The current hidden boxes and cords are saved first. Then every unselected box is hidden, and
    // every cord whose two boxes are not both selected.
    if (hideUnselected) {
        getHiddenBoxes(&hbCount, &hbAtoms);
        getHiddenLines(&hlCount, &hlAtoms);
        if (noFade) s_boxfadetime = 0;
        std::vector<t_object *> boxes, lines;
        for (BoxComponent *bc : layers().boxes())
            if (bc && bc->box && !selection().boxes().isSelected(bc)) boxes.push_back(bc->box);
        for (PatchlineComponent *lc : layers().lines()) {
            if (!lc || !lc->line) continue;
            BoxComponent *b1 = boxComponentFromBox(jpatchline_get_box1(lc->line));
            BoxComponent *b2 = boxComponentFromBox(jpatchline_get_box2(lc->line));
            if (!b1 || !b2 || !selection().boxes().isSelected(b1) || !selection().boxes().isSelected(b2))
                lines.push_back(lc->line);
        }
        for (t_object *b : boxes)
            if (!jbox_get_hidden(b)) jbox_set_hidden(b, 1);
        for (t_object *l : lines)
            if (!jpatchline_get_hidden(l)) jpatchline_set_hidden(l, 1);
    }

    long sbCount = 0, slCount = 0;
    t_atom *sbAtoms = nullptr, *slAtoms = nullptr;
    // The selection is saved and cleared, so selection highlights do not appear in the image. It
    // is restored after the capture.
    selection().boxes().getSelectedObjects(&sbCount, &sbAtoms, 0, 0);
    selection().lines().getSelectedObjects(&slCount, &slAtoms, 0, 0);
    selection().boxes().setSelectedObjects(0, nullptr);
    selection().lines().setSelectedObjects(0, nullptr);

    juce::Rectangle<int> r = getContentComponent()->getLocalBounds();
    // Only a finite area with positive size narrows the capture; otherwise the whole content is
    // captured.
    if (area && std::isfinite(area->x) && std::isfinite(area->y) && std::isfinite(area->width) &&
        std::isfinite(area->height) && area->width > 0 && area->height > 0) {
        int x0, y0, x1, y1;
        canvasToComponentPosition(getContentComponent(), area->x, area->y, x0, y0);
        canvasToComponentPosition(getContentComponent(), area->x + area->width, area->y + area->height, x1, y1);
        r = juce::Rectangle<int>::leftTopRightBottom(x0, y0, std::max(x0, x1), std::max(y0, y1));
    }
    r = r.getIntersection(getContentComponent()->getLocalBounds());
    r.setWidth(std::min(r.getWidth(), kSnapshotMaxSide));
    r.setHeight(std::min(r.getHeight(), kSnapshotMaxSide));
    // Example: 16384 × 16384 would be 2^28 pixels, so the height becomes 2^24 / 16384 = 1024.
    if (r.getWidth() > 0 && static_cast<int64_t>(r.getWidth()) * r.getHeight() > kSnapshotMaxPixels)
        r.setHeight(static_cast<int>(kSnapshotMaxPixels / r.getWidth()));

    if (noFade) s_boxfadetime = 0;
    juce::Image image;
    // takingSnapshot is raised only for the duration of the capture.
    takingSnapshot = true;
    if (!r.isEmpty()) image = getContentComponent()->createComponentSnapshot(r, true, 1.0f);
    takingSnapshot = false;
    s_boxfadetime = savedFade;

    // The selection is restored before the hidden state, and both restores run with fades off when
    // noFade is set.
    selection().boxes().setSelectedObjects(sbCount, sbAtoms);
    selection().lines().setSelectedObjects(slCount, slAtoms);
    if (sbAtoms) sysmem_freeptr(sbAtoms);
    if (slAtoms) sysmem_freeptr(slAtoms);
    if (hideUnselected) {
        if (noFade) s_boxfadetime = 0;
        setHiddenBoxes(hbCount, hbAtoms);
        setHiddenLines(hlCount, hlAtoms);
        s_boxfadetime = savedFade;
        if (hbAtoms) sysmem_freeptr(hbAtoms);
        if (hlAtoms) sysmem_freeptr(hlAtoms);
    }
    return image;
}

// ---- the gesture hooks other modules call

void PatcherComponent::updateMouseNearParameters(HitTestResult kind, juce::Component *c, long index) {
    // A null component always counts as HitNothing with index 0.
    if (!c) {
        kind = HitNothing;
        index = 0;
    }
    // Listeners hear nothing unless the kind, the component or the index actually changes.
    if (kind == mouseNearKind && c == mouseNearComponent && index == mouseNearIndex) return;
    auto tell = [this](HitTestResult k, bool enter) {
        notifyCanvasListeners(this, [&](PatcherComponentListener *l) {
            switch (k) {
            case HitBox: enter ? l->mouseEnterBox(this) : l->mouseExitBox(this); break;
            case HitInlet: enter ? l->mouseEnterInletArea(this) : l->mouseExitInletArea(this); break;
            case HitOutlet: enter ? l->mouseEnterOutletArea(this) : l->mouseExitOutletArea(this); break;
            case HitLine: enter ? l->mouseEnterLine(this) : l->mouseExitLine(this); break;
            case HitLineLocked: enter ? l->mouseEnterLineLocked(this) : l->mouseExitLineLocked(this); break;
            default: break;
            }
        });
    };
    // An unlocked cord's highlight belongs to the cord listener, which lets
    // it linger after the mouse has left; other cords are lit here.
    const bool wasListened = mouseNearKind == HitLine;
    // Listeners are told of leaving the old target before entering the new one.
    tell(mouseNearKind, false);
    if (PatchlineComponent *old = getMouseNearLine(); old && old != c && !wasListened) old->setMouseIsOver(false);
    mouseNearComponent = c;
    mouseNearKind = kind;
    mouseNearIndex = index;
    // A cord other than an unlocked cord (HitLine) is lit here, because its highlight has no
    // listener of its own.
    if (auto *line = dynamic_cast<PatchlineComponent *>(c); line && kind != HitLine) line->setMouseIsOver(true);
    tell(kind, true);
    // Entering a box shows its annotation.
    if (kind == HitBox)
        if (auto *bc = dynamic_cast<BoxComponent *>(c)) bc->showAnnotation();
}

// abandonPendingLine: cord_connect.cpp

void PatcherComponent::setCurrentUseBox(BoxComponent *b) {
    // Both the old and the new use box are repainted, so the marker moves; setting the same box
    // again does nothing.
    BoxComponent *old = currentUseBox.getComponent();
    if (old == b) return;
    currentUseBox = b;
    if (old) old->repaint();
    if (b) b->repaint();
}

BoxComponent *PatcherComponent::getCurrentUseBox() const { return currentUseBox.getComponent(); }

BoxComponent *PatcherComponent::endEditBox() {
    BoxComponent *b = currentEditBox;
    if (!b) return nullptr;
    // Ending an edit may replace the box by a new object: the moniker finds
    // whichever box now stands in its place.
    t_dictionary *moniker = b->box && patcher ? jpatcher_monikerforobject(patcher, b->box) : nullptr;
    // The moniker is taken before endEdit, because the edit may replace the box object.
    b->endEdit();
    if (currentEditBox == b) currentEditBox = nullptr;
    if (!moniker) return nullptr;
    t_object *box = jpatcher_objectformoniker(patcher, reinterpret_cast<t_object *>(moniker));
    // The moniker is freed right after the lookup. The result is the component of the box now at
    // that place, or null.
    object_free(moniker);
    return box ? boxComponentFromBox(box) : nullptr;
}
