/*
 * The "patcherview" object: its class and attribute table, creation and
 * freeing, the window and component look-ups, the title, presentation,
 * scroll bars and geometry. Notifications, visibility and the window
 * messages are in patcherview_notify.cpp.
 *
 * Invariants:
 * - `component` exists from creation to free; `wind` is freed here only
 *   when `ownswind` is set.
 * - Wherever the owner answers a question (it has the method or the
 *   attribute), its answer wins; the view's own answer is the fallback.
 *
 * Life: allocated -> canvas made -> window made or adopted -> linked to
 * the patcher -> (shown <-> hidden)* -> closing -> freed.
 *
 * Main thread only; the patcher's count of visible views is the one value
 * other threads read.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "kernel/attr_answers.h"
#include "kivo/alerts.h"
#include "kernel/classhelp.h"
#include "kivo/atomarray.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatcher.h"
#include "kivo/kivolookandfeel.h"
#include "kivo/obex.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_writer.h"
#include "patcherview/patcher_drop.h"
#include "patcherview/glbox.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/commands.h"
#include "patcherview/insert_keys.h"
#include "patcherview/box_menus.h"
#include "patcherview/images.h"
#include "patcherview/find.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/viewframe.h"

using kivo::pv::roundHalfUp;

namespace {

// Set once by patcherview_initclass, and only after every method and attribute is added. Until
// then patcherview_cast answers null for every object.
t_class *s_class = nullptr;
// The number of live views. It is changed only through count_instances, which patcherview_new
// calls with 1 and patcherview_free with -1.
std::atomic<long> s_instances{0};

using kivo::classhelp::M;
using kivo::classhelp::S;

// fetch_add returns the value from before the change, so delta is added again to get the new
// count. With 3 live views, a new view gets 3 back and publishes 4 under the debug name.
void count_instances(long delta) {
    const long now = s_instances.fetch_add(delta) + delta;
    kivo::view::debug_setlong(S("patcherview_instances"), static_cast<t_atom_long>(now));
}

// An unchecked cast for callers that already know the object is a view. patcherview_cast is the
// checked form.
t_patcherview *V(t_object *o) { return reinterpret_cast<t_patcherview *>(o); }

// A null object has no methods, so both helpers answer "none" for a view without an owner. Callers
// can then ask the owner directly and fall back on a null result.
method view_find_method(t_object *o, const char *name) { return o ? zgetfn(o, S(name)) : nullptr; }
bool has_attr(t_object *o, const char *name) { return o && object_attr_get(o, S(name)) != nullptr; }

// ---- answer atoms for getters

using kivo::attr::answer_atoms;
using kivo::attr::answer_float;
using kivo::attr::answer_long;
using kivo::attr::answer_obj;
using kivo::attr::answer_sym;

// The four doubles go out in x, y, width, height order, which is the same order read_rect takes
// them back in.
t_kivo_err answer_rect(long *ac, t_atom **av, const t_rect &r) {
    const double v[4] = {r.x, r.y, r.width, r.height};
    return kivo::attr::answer_doubles(ac, av, v, 4);
}
// Fewer than four atoms is refused, and any atoms after the fourth are ignored. Each atom is read
// with atom_getfloat, so longs are accepted too.
bool read_rect(long ac, const t_atom *av, t_rect &r) {
    if (ac < 4 || !av) return false;
    r = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    return true;
}

// Copies the integer component bounds into a t_rect with no rounding, since each value is exact as
// a double.
t_rect rect_of(const juce::Rectangle<int> &b) {
    return {static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
            static_cast<double>(b.getHeight())};
}
// Rounds each field on its own. The width is rounded as a width, not as a right edge found from x.
juce::Rectangle<int> rounded(const t_rect &r) {
    return {roundHalfUp(r.x), roundHalfUp(r.y), roundHalfUp(r.width), roundHalfUp(r.height)};
}

// The owner's answer to a rectangle question: true when it handled it.
bool owner_rect(t_patcherview *x, const char *message, t_rect *r) {
    // The same message name is used for the get and set questions. For a get the owner fills r;
    // for a set it reads r. A nonzero return means the owner handled it and the view must do
    // nothing more.
    method m = view_find_method(x->owner, message);
    if (!m) return false;
    return reinterpret_cast<long (*)(t_object *, t_rect *)>(reinterpret_cast<void (*)()>(m))(x->owner, r) != 0;
}

// The window's "assoc" names the view that the window belongs to. Without a window, or when assoc
// is unset, the view counts as its own root.
t_object *root_view(t_patcherview *x) {
    t_object *assoc = x->wind ? object_attr_getobj(x->wind, S("assoc")) : nullptr;
    return assoc ? assoc : &x->ob;
}

} // namespace

// ---- geometry

extern "C" {

// The owner's answer comes first, then the canvas's place on screen. The patcher's stored defrect
// is used only when there is no canvas.
KIVO_INTERNAL void patcherview_getrect(t_patcherview *x, t_rect *r) {
    if (!x || !r) return;
    if (owner_rect(x, "getrect", r)) return;
    // Screen bounds are used rather than local bounds, so the answer is in screen coordinates even
    // when the canvas sits inside the frame.
    if (x->component) {
        *r = rect_of(x->component->getScreenBounds());
        // The patcher's room includes the bars that push the canvas down,
        // so that a window reopened without them is as large as it was.
        if (kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(x->framecomponent)) f->adjustPatcherRectForSave(r);
        return;
    }
    if (t_jpatcher *p = jpatcher_cast(x->patcher)) *r = {p->defrect[0], p->defrect[1], p->defrect[2], p->defrect[3]};
}

// Without a frame or canvas, the rectangle goes to the window unchanged. With both, it is turned
// into the frame's bounds first, so the canvas ends up where the rectangle says.
KIVO_INTERNAL void patcherview_setrect(t_patcherview *x, t_rect *r) {
    if (!x || !r) return;
    if (owner_rect(x, "setrect", r)) return;
    if (!x->wind) return;
    kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(x->framecomponent);
    if (!f || !x->component) {
        object_method(x->wind, S("setrect"), r);
        return;
    }
    // The rectangle is the patcher's room as "rect" reads it (bars that push
    // the canvas down included): the window's content is the frame around
    // it, grown by the toolbars that take room.
    t_rect now = rect_of(x->component->getScreenBounds()), saved = now;
    f->adjustPatcherRectForSave(&saved);
    const int bars = roundHalfUp(now.y - saved.y);
    // Removing the bar height from the top gives the canvas area. The trim is capped at the
    // rectangle's height, so a room shorter than the bars gives an empty area rather than a
    // negative one. For example, r {50, 100, 600, 400} with bars 30 gives content {50, 130, 600,
    // 370}.
    const auto content = rounded(*r).withTrimmedTop(std::min(bars, roundHalfUp(r->height)));
    t_rect framed = rect_of(f->getBoundsForPatcherComponentBounds(content));
    object_method(x->wind, S("setrect"), &framed);
}

// The saved rectangle is the same one "rect" reports, bars included, so a saved patcher reopens at
// the size it was shown.
KIVO_INTERNAL void patcherview_getsaverect(t_patcherview *x, t_rect *r) { patcherview_getrect(x, r); }

// A no-op when the object is not a view or the view has no frame.
KIVO_INTERNAL void patcherview_unlockunpinnedtoolbar(t_object *view, long side) {
    t_patcherview *x = view ? patcherview_cast(view) : nullptr;
    if (kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(x ? x->framecomponent : nullptr)) f->unlockUnpinnedToolbar(side);
}

// The owner's answer comes first. Once the canvas is on screen, the peer's bounds are the real
// window.
KIVO_INTERNAL void patcherview_getwindowrect(t_patcherview *x, t_rect *r) {
    if (!x || !r) return;
    if (owner_rect(x, "getwindowrect", r)) return;
    if (!x->component) return;
    if (juce::ComponentPeer *peer = x->component->getPeer()) {
        const auto b = peer->getBounds();
        *r = rect_of(b);
        return;
    }
    // Not on the screen yet: the window will be the frame around the canvas.
    // The frame was placed from the patcher's rectangle; the canvas inside
    // it has frame-local bounds by now, which would lose where it goes.
    // A canvas at 0, 0 has no place of its own (a new patcher): the window
    // answers 0, 0 and is cascaded.
    if (auto *frame = static_cast<juce::Component *>(x->framecomponent); frame && !frame->getParentComponent()) {
        const t_jpatcher *p = jpatcher_cast(x->patcher);
        // A help file always counts as placed, even at the origin.
        const bool placed = p && (roundHalfUp(p->defrect[0]) != 0 || roundHalfUp(p->defrect[1]) != 0 || p->ishelpfile);
        *r = rect_of(placed ? frame->getBounds() : frame->getBounds().withPosition(0, 0));
        return;
    }
    // The frame is already inside a parent. Its bounds are computed from the canvas's local
    // bounds.
    if (kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(x->framecomponent)) {
        *r = rect_of(f->getBoundsForPatcherComponentBounds(x->component->getBounds()));
        return;
    }
    *r = rect_of(x->component->getScreenBounds());
}

// Once the canvas is on screen, the peer is moved directly. Before that, the window object is
// asked to take the rectangle.
KIVO_INTERNAL void patcherview_setwindowrect(t_patcherview *x, t_rect *r) {
    if (!x || !r) return;
    if (owner_rect(x, "setwindowrect", r)) return;
    if (x->component)
        if (juce::ComponentPeer *peer = x->component->getPeer()) {
            peer->setBounds(rounded(*r), false);
            return;
        }
    if (x->wind) object_method(x->wind, S("setrect"), r);
}

// The whole scrollable content, from its top-left corner to its bottom-right corner, in canvas
// coordinates. It answers all zeros when there is no viewed content.
KIVO_INTERNAL void patcherview_getviewspan(t_patcherview *x, t_rect *r) {
    *r = {};
    PatcherComponent *c = x ? x->component : nullptr;
    PatcherViewport *vp = c ? c->getViewport() : nullptr;
    juce::Component *content = vp ? vp->getViewedComponent() : nullptr;
    if (!content) return;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    c->componentPositionToCanvas(content, 0, 0, x0, y0);
    c->componentPositionToCanvas(content, content->getWidth(), content->getHeight(), x1, y1);
    *r = {x0, y0, x1 - x0, y1 - y0};
}

// The same conversion as the view span, but only for the part of the content the viewport shows
// now. It answers all zeros when there is no viewed content.
KIVO_INTERNAL void patcherview_getvisiblecanvasrect(t_patcherview *x, t_rect *r) {
    *r = {};
    PatcherComponent *c = x ? x->component : nullptr;
    PatcherViewport *vp = c ? c->getViewport() : nullptr;
    juce::Component *content = vp ? vp->getViewedComponent() : nullptr;
    if (!content) return;
    const auto area = vp->getViewArea();
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    c->componentPositionToCanvas(content, area.getX(), area.getY(), x0, y0);
    c->componentPositionToCanvas(content, area.getRight(), area.getBottom(), x1, y1);
    *r = {x0, y0, x1 - x0, y1 - y0};
}

// Chooses a zoom that fits r in the viewport, then scrolls so that r's top-left corner is at the
// viewport's top-left. A rectangle with zero or negative width or height is ignored.
KIVO_INTERNAL void patcherview_setvisiblecanvasrect(t_patcherview *x, t_rect *r) {
    PatcherComponent *c = x ? x->component : nullptr;
    PatcherViewport *vp = c ? c->getViewport() : nullptr;
    if (!vp || !(r->width > 0) || !(r->height > 0)) return;
    const double vw = vp->getWidth(), vh = vp->getHeight();
    const double t = vp->getScrollBarThickness();
    t_rect s{};
    patcherview_getviewspan(x, &s);
    // True when r reaches past both ends of the span on this axis. The matching scroll bar's
    // thickness is then not taken off the room on the other axis.
    const bool coversH = !(r->x > s.x || r->x + r->width < s.x + s.width);
    const bool coversV = !(r->y > s.y || r->y + r->height < s.y + s.height);
    double availH = vh, availW = vw;
    if (vp->getHorizontalScrollBar().isVisible() && !coversH) availH -= t;
    if (vp->getVerticalScrollBar().isVisible() && !coversV) availW -= t;
    // Example: an 800 by 600 viewport with 10-pixel bars, and r 795 by 560 not covering the span.
    // Then zoom is min(790/795, 590/560), about 0.994, and full is min(800/795, 600/560), about
    // 1.006.
    double zoom = std::min(availW / r->width, availH / r->height);
    const double full = std::min(vw / r->width, vh / r->height);
    // In that case only the bars push the zoom below 1, so it is held at 1 instead of shrinking
    // the canvas slightly.
    if (zoom < 1 && full > 1) zoom = 1;
    // The zoom is set through the attribute, so it goes through zoomfactor_set's checks and
    // ZoomTo. The view position is computed after that, at the new zoom.
    object_attr_setfloat(&x->ob, S("zoomfactor"), zoom);
    juce::Component *content = vp->getViewedComponent();
    if (!content) return;
    int px = 0, py = 0;
    c->canvasToComponentPosition(content, r->x, r->y, px, py);
    vp->setViewPosition(px, py);
}

// The flags are stored as 0 or 1 even without a canvas. setScrollBarsShown takes vertical before
// horizontal, which is why the arguments are swapped.
KIVO_INTERNAL void patcherview_setenablescrollbars(t_patcherview *x, long h, long v) {
    if (!x) return;
    x->enablehscroll = h ? 1 : 0;
    x->enablevscroll = v ? 1 : 0;
    if (x->component && x->component->getViewport())
        x->component->getViewport()->setScrollBarsShown(x->enablevscroll != 0, x->enablehscroll != 0);
}

// The canvas is told before the title is rebuilt, because view_title reads presentation. The
// patcher is told last, once the view has settled.
KIVO_INTERNAL void patcherview_setpresentation(t_patcherview *x, long flag) {
    if (!x || !x->patcher) return;
    x->presentation = flag ? 1 : 0;
    if (x->component) x->component->patcherviewnotify_presentation();
    patcherview_titlechanged(x);
    jpatcher_viewnotify(x->patcher, &x->ob, S("presentation"));
}

// The zoom steps are percentages. values must have room for 9 doubles, and either pointer may be
// null to skip that output.
void patcherview_get_zoomtable(t_patcherview *, long *count, double *values) {
    static const double steps[] = {25, 50, 75, 100, 125, 150, 200, 300, 400};
    if (count) *count = 9;
    if (values) std::copy(std::begin(steps), std::end(steps), values);
}

// Walks from the component under the screen point up through its parents to the nearest canvas, so
// a point over a box finds the view that holds the box. It returns null before the message manager
// exists rather than creating it.
t_object *patcherview_findpatcherview(int x, int y) {
    if (!juce::MessageManager::getInstanceWithoutCreating()) return nullptr;
    juce::Component *c = juce::Desktop::getInstance().findComponentAt({x, y});
    for (; c; c = c->getParentComponent())
        if (auto *pc = dynamic_cast<PatcherComponent *>(c)) return pc->getView();
    return nullptr;
}

// The mixer owner is stored in the top-level patcher's obex under the key shown. The answer is
// null when that key was never stored.
KIVO_INTERNAL t_object *patcherview_getmixerpatcherowner(t_patcherview *x) {
    t_object *top = x && x->patcher ? jpatcher_get_toppatcher(x->patcher) : nullptr;
    t_object *owner = nullptr;
    if (top) object_obex_lookup(top, S("##mixerpatcherowner##"), &owner);
    return owner;
}

// The answer is null for null, for objects of other classes, and for every object before the class
// is registered.
t_patcherview *patcherview_cast(t_object *o) {
    return o && s_class && object_class(o) == s_class ? V(o) : nullptr;
}

} // extern "C"

namespace {

// ---- attributes

t_kivo_err visible_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    // Nonzero shows the view through patcherview_dovisible. Zero hides it through
    // patcherview_invis.
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    if (atom_getlong(av))
        patcherview_dovisible(x, 1);
    else
        patcherview_invis(x);
    return KIVO_ERR_NONE;
}

// A lock change shows at once: boxes hidden when locked come and go,
// boxes hear the lock, and an edit in a box or a cord being drawn ends.
t_kivo_err locked_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    // Setting the same value again returns early, so the canvas is told only on a real change.
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    const char locked = atom_getlong(av) ? 1 : 0;
    if (locked == x->locked) return KIVO_ERR_NONE;
    x->locked = locked;
    if (x->component) x->component->patcherviewnotify_locked();
    return KIVO_ERR_NONE;
}

// Any nonzero value means presentation. The work is done in patcherview_setpresentation, so the
// attribute and the C call behave the same.
t_kivo_err presentation_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    patcherview_setpresentation(x, static_cast<long>(atom_getlong(av)));
    return KIVO_ERR_NONE;
}

// A view without a canvas reports 1.0.
t_kivo_err zoomfactor_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    return answer_float(ac, av, x->component ? x->component->getZoomFactor() : 1.0);
}
t_kivo_err zoomfactor_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    const double z = atom_getfloat(av);
    // NaN, infinities, zero and negative values are refused with an error on the view. The canvas
    // zoom is left as it was.
    if (!std::isfinite(z) || z <= 0) {
        object_error(&x->ob, "zoomfactor: bad value %g", z);
        return KIVO_ERR_GENERIC;
    }
    if (x->component) x->component->ZoomTo(z, false, t_pt{0, 0});
    return KIVO_ERR_NONE;
}

// The next view in the patcher's view list. The answer is null when this view is last or is not in
// the list.
t_kivo_err nextview_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    t_jpatcher *p = jpatcher_cast(x->patcher);
    t_object *next = nullptr;
    if (p && p->views) {
        const std::vector<t_object *> views = jpatcher_items(p->views);
        auto it = std::find(views.begin(), views.end(), &x->ob);
        if (it != views.end() && it + 1 != views.end()) next = *(it + 1);
    }
    return answer_obj(ac, av, next);
}

using RectGet = void (*)(t_patcherview *, t_rect *);
// Binds one geometry function into an attribute getter, so "rect", "windowrect", "viewspan" and
// "visiblecanvasrect" share one answer path.
template <RectGet F>
t_kivo_err rect_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    t_rect r{};
    F(x, &r);
    return answer_rect(ac, av, r);
}
using RectSet = void (*)(t_patcherview *, t_rect *);
// The matching setter: it refuses fewer than four atoms before calling the geometry function.
template <RectSet F>
t_kivo_err rect_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    t_rect r;
    if (!read_rect(ac, av, r)) return KIVO_ERR_GENERIC;
    F(x, &r);
    return KIVO_ERR_NONE;
}
// Only stored here. Nothing in this file reads it back except its getter.
t_kivo_err minimumviewspan_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    t_rect r;
    if (!read_rect(ac, av, r)) return KIVO_ERR_GENERIC;
    x->minimumviewspan[0] = r.x;
    x->minimumviewspan[1] = r.y;
    x->minimumviewspan[2] = r.width;
    x->minimumviewspan[3] = r.height;
    return KIVO_ERR_NONE;
}
t_kivo_err minimumviewspan_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    const double *m = x->minimumviewspan;
    return answer_rect(ac, av, t_rect{m[0], m[1], m[2], m[3]});
}

t_kivo_err patcher_get(t_patcherview *x, t_object *, long *ac, t_atom **av) { return answer_obj(ac, av, x->patcher); }

// Keeps the last canvas found on the way up, so a canvas nested inside another canvas answers the
// outermost view. A view without a canvas answers itself.
t_kivo_err topview_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    t_object *top = &x->ob;
    for (juce::Component *c = x->component; c; c = c->getParentComponent())
        if (auto *pc = dynamic_cast<PatcherComponent *>(c)) top = pc->getView();
    return answer_obj(ac, av, top);
}

// 1 only when the view made its window, the window still exists, and it is of class jwind.
t_kivo_err viewownswindow_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    return answer_long(ac, av, x->ownswind && x->wind && object_classname(x->wind) == S("jwind") ? 1 : 0);
}

// Any atom that is not an object clears the owner, and the owner-first answers then fall back to
// the view.
t_kivo_err owner_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->owner = atom_gettype(av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    return KIVO_ERR_NONE;
}
t_kivo_err owner_get(t_patcherview *x, t_object *, long *ac, t_atom **av) { return answer_obj(ac, av, x->owner); }

// Only long atoms are accepted, so a float such as 1.0 is refused. The other axis keeps its
// current flag.
t_kivo_err hscroll_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_LONG) return KIVO_ERR_GENERIC;
    patcherview_setenablescrollbars(x, static_cast<long>(atom_getlong(av)), x->enablevscroll);
    return KIVO_ERR_NONE;
}
t_kivo_err vscroll_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_LONG) return KIVO_ERR_GENERIC;
    patcherview_setenablescrollbars(x, x->enablehscroll, static_cast<long>(atom_getlong(av)));
    return KIVO_ERR_NONE;
}
t_kivo_err hscroll_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    return answer_long(ac, av, x->enablehscroll);
}
t_kivo_err vscroll_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    return answer_long(ac, av, x->enablevscroll);
}

// The owner's value of the attribute when it has one.
bool owner_value(t_patcherview *x, t_symbol *attr, long *ac, t_atom **av, t_kivo_err &err) {
    // Returns false when the owner lacks the attribute, so the caller can answer for itself. When
    // it returns true, err holds the owner's result.
    if (!has_attr(x->owner, attr->name)) return false;
    err = object_attr_getvalueof(x->owner, attr, ac, av);
    return true;
}

// Serves both "selectedboxes" and "fonttarget". Without an attribute object the name defaults to
// selectedboxes.
t_kivo_err selected_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av) {
    t_symbol *name = attr ? static_cast<t_symbol *>(object_method(attr, S("getname"))) : S("selectedboxes");
    t_kivo_err err = KIVO_ERR_NONE;
    if (owner_value(x, name, ac, av, err)) return err;
    const bool fonttarget = name == S("fonttarget");
    // While a box is being edited, the font target is the edited box, whatever is selected.
    if (fonttarget && x->component && x->component->getCurrentEditBox())
        return answer_obj(ac, av, x->component->getCurrentEditBox()->box);
    long n = 0;
    t_atom *items = nullptr;
    if (x->component) x->component->selection().getSelectedBoxes(&n, &items, 0, 0);
    // With nothing selected, fonts apply to the whole patcher, so the patcher is the answer.
    if (n <= 0 && fonttarget) {
        if (items) sysmem_freeptr(items);
        return answer_obj(ac, av, x->patcher);
    }
    // items belongs to this function and is freed after the answer is built, on the empty path as
    // well.
    err = answer_atoms(ac, av, items, n);
    if (items) sysmem_freeptr(items);
    return err;
}
t_kivo_err selectedboxes_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (x->component) x->component->selection().setSelectedBoxes(ac, av);
    return KIVO_ERR_NONE;
}
t_kivo_err selectedlines_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    long n = 0;
    t_atom *items = nullptr;
    if (x->component) x->component->selection().getSelectedLines(&n, &items);
    t_kivo_err err = answer_atoms(ac, av, items, n);
    if (items) sysmem_freeptr(items);
    return err;
}
t_kivo_err selectedlines_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (x->component) x->component->selection().setSelectedLines(ac, av);
    return KIVO_ERR_NONE;
}
// With no canvas or no box being edited, the answer is zero atoms rather than a null object.
t_kivo_err editbox_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    if (!x->component || !x->component->getCurrentEditBox()) {
        *ac = 0;
        return KIVO_ERR_NONE;
    }
    return answer_obj(ac, av, x->component->getCurrentEditBox()->box);
}

// The owner is used only when it has the attribute. Otherwise the patcher is used, which may be
// null.
t_object *owner_or_patcher(t_patcherview *x, const char *attr) {
    return has_attr(x->owner, attr) ? x->owner : x->patcher;
}
// Reports 0 when neither the owner nor the patcher exists.
t_kivo_err dirty_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    t_object *o = owner_or_patcher(x, "dirty");
    return answer_long(ac, av, o ? object_attr_getlong(o, S("dirty")) : 0);
}
t_kivo_err dirty_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    t_object *o = owner_or_patcher(x, "dirty");
    if (!o) return KIVO_ERR_GENERIC;
    return object_attr_setvalueof(o, S("dirty"), ac, av);
}

// The patcher's window title and whether it is a title of its own.
t_symbol *patcher_window_title(t_patcherview *x, bool &own) {
    // own is true only for a non-empty title. The name and filename fallbacks leave it false, so
    // titleoverride treats them as ordinary.
    t_jpatcher *p = jpatcher_cast(x->patcher);
    own = p && p->title && p->title->name[0];
    if (own) return p->title;
    // A patcher read from a file keeps only its file name; without it the
    // window of every opened document would be untitled.
    if (p && p->name && p->name->name[0]) return p->name;
    return p && p->filename ? p->filename : S("");
}

// Order of precedence: the owner's title, then the view's own title, then the patcher's. Only the
// patcher's title gets brackets or "sub patch".
t_symbol *view_title(t_patcherview *x) {
    if (has_attr(x->owner, "title")) return object_attr_getsym(x->owner, S("title"));
    if (x->title) return x->title;
    bool own = false;
    t_symbol *t = patcher_window_title(x, own);
    t_jpatcher *p = jpatcher_cast(x->patcher);
    const bool inBox = p && p->box;
    const bool edited = p && p->editedabstraction;
    const bool empty = !t->name[0];
    // A top-level patcher, a patcher with its own title, or an edited abstraction shows the bare
    // title. When locked outside presentation it may show an empty one.
    if (own || !inBox || edited) {
        if (x->locked && !x->presentation) return t;
        return empty ? S("sub patch") : t;
    }
    // A subpatcher in a box without its own title is bracketed. Name "foo" gives "[foo]", and an
    // empty name gives "[sub patch]".
    const std::string inner = empty ? "sub patch" : t->name;
    return S(("[" + inner + "]").c_str());
}
t_kivo_err title_get(t_patcherview *x, t_object *, long *ac, t_atom **av) { return answer_sym(ac, av, view_title(x)); }
t_kivo_err title_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    // A non-symbol or an empty symbol clears the title, so view_title falls back to the owner's or
    // the patcher's title.
    x->title = ac > 0 && av && atom_gettype(av) == AT_SYM ? atom_getsym(av) : nullptr;
    if (x->title && !x->title->name[0]) x->title = nullptr;
    return KIVO_ERR_NONE;
}
// 1 when any title other than the patcher's name or filename fallback is in use.
t_kivo_err titleoverride_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    bool own = false;
    patcher_window_title(x, own);
    return answer_long(ac, av, has_attr(x->owner, "title") || x->title || own ? 1 : 0);
}

// Shared by name, filepath, savefilepath and filename. Each reads the attribute of the same name
// from the owner, if the owner has it, or else from the patcher.
t_kivo_err forwarded_sym_get(t_patcherview *x, t_object *attr, long *ac, t_atom **av) {
    t_symbol *name = static_cast<t_symbol *>(object_method(attr, S("getname")));
    t_object *o = owner_or_patcher(x, name->name);
    return answer_sym(ac, av, o ? object_attr_getsym(o, name) : S(""));
}

// The view's background is the patcher's locked background. Both the getter and the setter fail
// when there is no patcher.
t_kivo_err bgcolor_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    if (!x->patcher) return KIVO_ERR_GENERIC;
    return object_attr_getvalueof(x->patcher, S("locked_bgcolor"), ac, av);
}
t_kivo_err bgcolor_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    // Fewer than four atoms cannot be a colour and are refused.
    if (ac < 4 || !av || !x->patcher) return KIVO_ERR_GENERIC;
    return object_attr_setvalueof(x->patcher, S("locked_bgcolor"), ac, av);
}

// The content is repainted only when the value changes, and only if a content component exists.
t_kivo_err grid_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    const char v = atom_getlong(av) ? 1 : 0;
    if (v == x->grid) return KIVO_ERR_NONE;
    x->grid = v;
    if (x->component && x->component->getContentComponent()) x->component->getContentComponent()->repaint();
    return KIVO_ERR_NONE;
}

// The frame is refreshed only when an earlier id existed, the id really changed, and the toolbar
// is showing. The first id ever set does not refresh it.
t_kivo_err toolbarid_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    t_symbol *before = x->toolbarid;
    x->toolbarid = atom_getsym(av);
    if (before && before != x->toolbarid && x->toolbarvisible)
        if (kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(x->framecomponent)) f->toolbarChanged();
    return KIVO_ERR_NONE;
}
// While the top-level window is full screen the request is dropped and not stored, so the flag
// keeps its old value.
t_kivo_err toolbarvisible_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    const char v = atom_getlong(av) ? 1 : 0;
    if (v == x->toolbarvisible) return KIVO_ERR_NONE;
    if (x->component)
        if (auto *top = dynamic_cast<juce::ResizableWindow *>(x->component->getTopLevelComponent()))
            if (top->isFullScreen()) return KIVO_ERR_NONE;
    x->toolbarvisible = v;
    // Mode 2 shows the toolbar and mode 0 hides it.
    if (kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(x->framecomponent)) f->setToolbarMode(v ? 2 : 0, true);
    return KIVO_ERR_NONE;
}

// The box of the target being replaced is repainted, so it redraws with its new state. Setting the
// same target again repaints nothing.
t_kivo_err explorertarget_set(t_patcherview *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    t_object *previous = x->explorertarget;
    x->explorertarget = atom_gettype(av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    if (previous && previous != x->explorertarget && x->component)
        if (BoxComponent *b = x->component->boxComponentFromBox(previous)) b->repaint();
    return KIVO_ERR_NONE;
}

// The stored width is used unless the window has "hasgrow" set to 0. In that case the width
// reaches from the patcher's right edge, plus 40, to the right edge of its display.
t_kivo_err drawerwidth_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    long w = x->drawerwidth;
    if (x->wind && has_attr(x->wind, "hasgrow") && object_attr_getlong(x->wind, S("hasgrow")) == 0) {
        t_rect r{};
        patcherview_getrect(x, &r);
        t_rect d{};
        jmonitor_getdisplayrect_forpoint(0, t_pt{r.x + r.width, r.y}, &d);
        // Example: a display at x 0, 1920 wide, and a patcher at x 100, 800 wide give 1920 - (900
        // + 40) = 980.
        w = static_cast<long>(d.x + d.width - (r.x + r.width + 40));
    }
    return answer_long(ac, av, w);
}

// ---- look-ups and plain messages

template <typename T>
void put(T *out, T v) {
    // Lets callers pass null for an output they do not want.
    if (out) *out = v;
}

// Gives the canvas itself, even when it sits inside a frame.
void m_patchercomponent(t_patcherview *x, juce::Component **out) {
    if (x && out) *out = x->component;
}
void m_patchercontentcomponent(t_patcherview *x, juce::Component **out) {
    if (x && out) *out = x->component ? x->component->getContentComponent() : nullptr;
}
void m_getholder(t_patcherview *x, t_object **out) {
    if (out) *out = x ? x->wind : nullptr;
}
// The owner's method wins and is given the owner. Without one, the answer is the outermost
// component the view has: the frame if there is one, else the canvas.
void m_getcomponent(t_patcherview *x, juce::Component **out) {
    if (!x || !out) return;
    if (method m = view_find_method(x->owner, "getcomponent")) {
        reinterpret_cast<void (*)(t_object *, juce::Component **)>(reinterpret_cast<void (*)()>(m))(x->owner, out);
        return;
    }
    *out = x->framecomponent ? static_cast<juce::Component *>(x->framecomponent) : x->component;
}
// A view without a frame of its own, such as one adopted into another view's window, borrows the
// frame of the window's root view.
void m_getframecomponent(t_patcherview *x, void **out) {
    if (!x || !out) return;
    *out = x->framecomponent;
    if (*out) return;
    t_patcherview *root = patcherview_cast(root_view(x));
    if (root && root != x) *out = root->framecomponent;
}
// Never borrows the root view's frame, unlike getframecomponent.
void m_getframecomponent_nosearch(t_patcherview *x, void **out) {
    if (x && out) *out = x->framecomponent;
}
// The window object's system handle comes first. If it gives none, the canvas's native peer handle
// is used, which exists only once the canvas is on screen.
void m_nativewindow(t_patcherview *x, void **out) {
    if (!x || !out) return;
    *out = nullptr;
    if (x->wind && view_find_method(x->wind, "getsyswind")) *out = object_method(x->wind, S("getsyswind"));
    if (!*out && x->component)
        if (juce::ComponentPeer *peer = x->component->getPeer()) *out = peer->getNativeHandle();
}
// 1.0 until the canvas has a peer.
void m_getdevicescalefactor(t_patcherview *x, double *out) {
    if (!x || !out) return;
    *out = 1.0;
    if (x->component)
        if (juce::ComponentPeer *peer = x->component->getPeer()) *out = peer->getPlatformScaleFactor();
}
// null when there is no canvas, no box, or the box has no component in this view.
void m_boxcomponent(t_patcherview *x, t_object *box, BoxComponent **out) {
    if (x && out) *out = x->component && box ? x->component->boxComponentFromBox(box) : nullptr;
}
void m_rootpatcherview(t_patcherview *x, t_object **out) {
    if (x && out) *out = root_view(x);
}
// The tab that the root view's frame shows now. It falls back to this view when there is no frame
// or no tab.
void m_currenttabpatcherview(t_patcherview *x, t_object **out) {
    if (!x || !out) return;
    *out = &x->ob;
    t_patcherview *root = patcherview_cast(root_view(x));
    if (kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(root ? root->framecomponent : nullptr))
        if (t_object *shown = f->getCurrentTabPatcherview()) *out = shown;
}
// Without a window, the view stands in for its window.
void m_getwind(t_patcherview *x, t_object **out) {
    if (!x || !out) return;
    *out = x->wind ? static_cast<t_object *>(object_method(x->wind, S("getwind"))) : &x->ob;
}
void m_getsyswind(t_patcherview *x, void **out) {
    if (!x || !out) return;
    *out = x->wind ? object_method(x->wind, S("getsyswind")) : nullptr;
}
void m_getassoc(t_patcherview *x, t_object **out) {
    if (x && out) *out = &x->ob;
}
// A view holds one patcher, so only index 0 answers and every other index gives null.
void m_subpatcher(t_patcherview *x, long index, t_object **out) {
    if (x && out) *out = index == 0 ? x->patcher : nullptr;
}
void m_getvisiblecanvasrect(t_patcherview *x, t_rect *out) {
    if (x && out) patcherview_getvisiblecanvasrect(x, out);
}
// -1 means the owner has no rawsave. Otherwise the result starts at 1 and the owner may overwrite
// it through the last argument.
long m_rawsave(t_patcherview *x, void *a, void *b) {
    method m = view_find_method(x ? x->owner : nullptr, "rawsave");
    if (!m) return -1;
    long result = 1;
    reinterpret_cast<void (*)(t_object *, void *, void *, long *)>(reinterpret_cast<void (*)()>(m))(x->owner, a, b,
                                                                                                 &result);
    return result;
}

t_fourcc patcher_filetype(t_patcherview *) { return KIVO_FOURCC('J', 'S', 'O', 'N'); }

// Unlike getcomponent, the owner's method is given the view rather than the owner. The fallback
// list holds one entry, allocated with sysmem_newptr, and count is 0 when that allocation fails.
void m_gettypelist(t_patcherview *x, long *count, t_fourcc **types) {
    if (!x) return;
    if (method m = view_find_method(x->owner, "gettypelist")) {
        reinterpret_cast<void (*)(t_patcherview *, long *, t_fourcc **)>(reinterpret_cast<void (*)()>(m))(x, count,
                                                                                                          types);
        return;
    }
    if (!count || !types) return;
    *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    if (!*types) {
        *count = 0;
        return;
    }
    **types = patcher_filetype(x);
    *count = 1;
}
// The owner's method is given the view, not the owner, as in gettypelist.
void m_getdeftype(t_patcherview *x, t_fourcc *out) {
    if (!x) return;
    if (method m = view_find_method(x->owner, "getdeftype")) {
        reinterpret_cast<void (*)(t_patcherview *, t_fourcc *)>(reinterpret_cast<void (*)()>(m))(x, out);
        return;
    }
    if (out) *out = patcher_filetype(x);
}
// out must have room for ".kivohelp" plus its terminator, 10 bytes.
void m_getdefext(t_patcherview *x, char *out) {
    if (!x || !out) return;
    if (method m = view_find_method(x->owner, "getdefext")) {
        reinterpret_cast<void (*)(t_patcherview *, char *)>(reinterpret_cast<void (*)()>(m))(x, out);
        return;
    }
    const char *ext = ".kivopat";
    t_jpatcher *p = jpatcher_cast(x->patcher);
    if (p && p->sourcefilename && p->sourcefilename->name) {
        const std::string src = p->sourcefilename->name;
        // Only a source name ending in ".help" picks the help extension. "a.help" gives
        // ".kivohelp" and "a.kivopat" gives ".kivopat".
        if (src.size() >= 5 && src.compare(src.size() - 5, 5, ".help") == 0) ext = ".kivohelp";
    }
    std::strcpy(out, ext);
}
// 1 only for an edited abstraction whose path is negative. 0 in every other case, including a
// missing patcher.
long m_refcountoverride(t_patcherview *x) {
    t_jpatcher *p = jpatcher_cast(x ? x->patcher : nullptr);
    return p && p->editedabstraction && p->path < 0 ? 1 : 0;
}

// Screen coordinates are narrowed to int before conversion. Nothing is written when there is no
// canvas.
void m_screentocanvas(t_patcherview *x, long sx, long sy, double *cx, double *cy) {
    if (!x || !x->component) return;
    double a = 0, b = 0;
    x->component->screenToCanvas(static_cast<int>(sx), static_cast<int>(sy), a, b);
    put(cx, a);
    put(cy, b);
}
// Canvas coordinates become whole screen pixels. Nothing is written when there is no canvas.
void m_canvastoscreen(t_patcherview *x, double cx, double cy, long *sx, long *sy) {
    if (!x || !x->component) return;
    int a = 0, b = 0;
    x->component->canvasToScreen(cx, cy, a, b);
    put(sx, static_cast<long>(a));
    put(sy, static_cast<long>(b));
}

// Takes the messages the class must accept and does nothing with them.
void m_nothing(t_patcherview *) {}

// The window's Save and Save As write the patcher through its view. A view
// that wrote nothing must not answer 0, or the window would take the edits
// for saved and close without them.
long m_saveto(t_patcherview *x, const char *name, long folder, long) {
    // A missing patcher or an empty name answers -1, never 0. The folder is narrowed to a short,
    // and the last argument is ignored.
    if (!x || !x->patcher || !name || !*name) return -1;
    return static_cast<long>(jpatcher_saveto(x->patcher, &x->ob, name, static_cast<short>(folder), 1));
}

// ---- creation and freeing

void *patcherview_new(t_symbol *, long argc, t_atom *argv) {
    // The first argument must be a patcher. A second object argument is the owner. A second symbol
    // argument is the window class, and the arguments after it count toward windowArgs.
    if (argc < 1 || !argv || atom_gettype(argv) != AT_OBJ || !atom_getobj(argv)) return nullptr;
    auto *patcher = static_cast<t_object *>(atom_getobj(argv));
    t_jpatcher *p = jpatcher_cast(patcher);
    if (!p) return nullptr;
    t_symbol *windowClass = S("jwind");
    long windowArgs = 1;
    t_object *owner = nullptr;
    if (argc >= 2) {
        if (atom_gettype(argv + 1) == AT_OBJ) {
            owner = static_cast<t_object *>(atom_getobj(argv + 1));
        } else if (atom_gettype(argv + 1) == AT_SYM) {
            windowClass = atom_getsym(argv + 1);
            windowArgs = argc - 1;
        }
    }
    auto *x = static_cast<t_patcherview *>(object_alloc(s_class));
    if (!x) return nullptr;
    // Registered under a unique name and attached to its patcher and to itself, so notifications
    // reach it before any content is built.
    object_register(S("nobox"), symbol_unique(), x);
    object_attach_byptr_register(x, patcher, S("nobox"));
    object_attach_byptr(x, x);
    x->patcher = patcher;
    object_obex_store(x, S("#P"), patcher);
    x->owner = owner;

    // Each flag is copied from the patcher as 0 or 1, so the view opens in the state the patcher
    // was saved with.
    x->locked = static_cast<char>(p->locked ? 1 : 0);
    x->presentation = static_cast<char>(p->presentation ? 1 : 0);
    x->enablehscroll = static_cast<char>(p->enablehscroll ? 1 : 0);
    x->enablevscroll = static_cast<char>(p->enablevscroll ? 1 : 0);
    x->grid = static_cast<char>(p->gridonopen ? 1 : 0);
    x->gridsnap = static_cast<char>(p->gridsnaponopen ? 1 : 0);
    x->snaptoobjects = static_cast<char>(p->objectsnaponopen ? 1 : 0);
    x->toolbarvisible = static_cast<char>(p->toolbarvisible ? 1 : 0);
    x->toolbarid = p->toolbarid;
    x->listwindow = 1;
    x->find_index = -1;

    x->component = new PatcherComponent(patcher, &x->ob);
    // This is called after the canvas exists, because the scroll-bar flags are applied to its
    // viewport.
    patcherview_setenablescrollbars(x, x->enablehscroll, x->enablevscroll);
    x->find_qelem = qelem_new(x, M(patcherview_findqfn));
    // Every window view owns a drawer controller from its creation; the
    // class is the application layer's, so a build without it goes without.
    if ((windowClass == S("jwind") || windowClass == S("hostwind")) &&
        class_findbyname(S("nobox"), S("drawercontroller")))
        x->drawercontroller = static_cast<t_object *>(object_new(S("nobox"), S("drawercontroller"), &x->ob));

    int bx = roundHalfUp(p->defrect[0]), by = roundHalfUp(p->defrect[1]);
    // Help files always open at 100, 100, whatever their saved position.
    if (p->ishelpfile) bx = by = 100;
    x->component->setBounds(bx, by, roundHalfUp(p->defrect[2]), roundHalfUp(p->defrect[3]));

    // Example: (patcher, jwind, window) gives argc 3 and windowArgs 2, so the window is adopted.
    // (patcher, jwind) or (patcher, owner) creates a new jwind with a frame.
    const bool adopt = windowClass == S("jwind") && windowArgs > 1;
    // A patcher window shows the canvas inside its frame (toolbars, find
    // bar, message bar, drawer); an adopted window or another kind shows
    // the canvas alone.
    if (windowClass == S("jwind") && !adopt) {
        x->framecomponent = kivo::view::frame_new(&x->ob);
        if (auto *frame = static_cast<juce::Component *>(x->framecomponent)) {
            kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(frame);
            const auto content = x->component->getBounds();
            frame->setBounds(f ? f->getBoundsForPatcherComponentBounds(content) : content);
        }
    }
    if (adopt) {
        // An adopted window is used only if the third argument is an object, and is never freed by
        // the view.
        if (argc >= 3 && atom_gettype(argv + 2) == AT_OBJ) x->wind = static_cast<t_object *>(atom_getobj(argv + 2));
        x->ownswind = 0;
    } else if (windowClass != S("")) {
        std::vector<t_atom> args(1);
        atom_setobj(args.data(), x);
        for (long i = 2; i < argc; ++i) args.push_back(argv[i]);
        x->wind = static_cast<t_object *>(
            object_new_typed(S("nobox"), windowClass, static_cast<long>(args.size()), args.data()));
        if (x->wind) {
            x->ownswind = 1;
            // A subpatcher's window is retained.
            if (jpatcher_get_parentpatcher(patcher)) object_method(x->wind, S("retain"));
            object_obex_store(x->wind, S("#P"), patcher);
            object_method(x, S("seteventcontextparam"), x->wind);
        }
    }

    // Order matters: the patcher must know the view before patcherview_init builds the boxes and
    // lines, and bounds and visibility come last.
    jpatcher_linkview(patcher, &x->ob);
    patcherview_init(x);
    x->component->initBoundsAndVisibility();
    count_instances(1);
    return x;
}

void patcherview_free(t_patcherview *x) {
    // closing is set before hiding, so the hide path and its notifications can tell that the view
    // is going away.
    x->closing = 1;
    patcherview_invis(x);
    // The window's command target is cleared if it still points at this view, so the window is not
    // left pointing at a freed view.
    if (x->active && x->wind && object_attr_getobj(x->wind, S("commandtarget")) == &x->ob)
        object_attr_setobj(x->wind, S("commandtarget"), nullptr);
    if (x->drawercontroller) object_free(x->drawercontroller);
    x->drawercontroller = nullptr;
    if (x->find_qelem) qelem_free(x->find_qelem);
    x->find_qelem = nullptr;
    if (x->find_results) sysmem_freeptr(x->find_results);
    if (x->find_subpatcher_results) sysmem_freeptr(x->find_subpatcher_results);
    x->find_results = x->find_subpatcher_results = nullptr;
    x->find_count = x->find_subpatcher_count = 0;
    // Listeners hold the canvas; they go before it, and it goes before the
    // frame that holds it.
    patcherview_release_mouselisteners(x);
    delete x->component;
    x->component = nullptr;
    delete static_cast<juce::Component *>(x->framecomponent);
    x->framecomponent = nullptr;
    // The view is unlinked from the patcher and detached only after its components are gone, so no
    // notification reaches a half-freed canvas.
    jpatcher_unlinkview(x->patcher, &x->ob);
    object_detach_byptr(x, x->patcher);
    object_detach_byptr(x, x);
    if (x->ownswind && x->wind) object_free(x->wind);
    x->wind = nullptr;
    count_instances(-1);
    if (x->tempwindows) object_free(x->tempwindows);
    x->tempwindows = nullptr;
}

// If the class does not take the attribute, the attribute is freed here. The flags make read-only
// attributes possible.
void add(t_class *c, const char *name, const char *type, method get, method set, long flags = 0) {
    t_object *a = attribute_new(name, S(type), flags, get, set);
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}
// The setter comes before the getter here, the reverse of attr_offset_new's order. Offset
// attributes read and write the field directly unless given a function.
void add_offset(t_class *c, const char *name, const char *type, long offset, method set = nullptr,
                method get = nullptr) {
    t_object *a = attr_offset_new(name, S(type), 0, get, set, offset);
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}
#define OFF(field) static_cast<long>(offsetof(t_patcherview, field))

// RO attributes can be set neither from code nor by the user. hashorizscroll and hasvertscroll
// share the accessors of enablehscroll and enablevscroll.
void add_attributes(t_class *c) {
    const long RO = ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET;
    add_offset(c, "visible", "char", OFF(visible), M(visible_set));
    add_offset(c, "locked", "char", OFF(locked), M(locked_set));
    add_offset(c, "unlockedinteraction", "char", OFF(unlockedinteraction));
    add_offset(c, "presentation", "char", OFF(presentation), M(presentation_set));
    add(c, "zoomfactor", "float64", M(zoomfactor_get), M(zoomfactor_set));
    add(c, "nextview", "object", M(nextview_get), nullptr, RO);
    add(c, "rect", "float64", M(rect_get<patcherview_getrect>), M(rect_set<patcherview_setrect>));
    add(c, "windowrect", "float64", M(rect_get<patcherview_getwindowrect>), M(rect_set<patcherview_setwindowrect>));
    add(c, "viewspan", "float64", M(rect_get<patcherview_getviewspan>), nullptr, RO);
    add(c, "minimumviewspan", "float64", M(minimumviewspan_get), M(minimumviewspan_set));
    add(c, "visiblecanvasrect", "float64", M(rect_get<patcherview_getvisiblecanvasrect>), M(rect_set<patcherview_setvisiblecanvasrect>));
    add(c, "patcher", "object", M(patcher_get), nullptr, RO);
    add(c, "topview", "object", M(topview_get), nullptr, RO);
    add(c, "viewownswindow", "object", M(viewownswindow_get), nullptr, RO);
    add(c, "owner", "object", M(owner_get), M(owner_set));
    add_offset(c, "listwindow", "char", OFF(listwindow));
    add(c, "enablehscroll", "char", M(hscroll_get), M(hscroll_set));
    add(c, "hashorizscroll", "char", M(hscroll_get), M(hscroll_set));
    add(c, "enablevscroll", "char", M(vscroll_get), M(vscroll_set));
    add(c, "hasvertscroll", "char", M(vscroll_get), M(vscroll_set));
    add(c, "selectedboxes", "object", M(selected_get), M(selectedboxes_set));
    add(c, "fonttarget", "object", M(selected_get), nullptr, RO);
    add(c, "selectedlines", "object", M(selectedlines_get), M(selectedlines_set));
    add(c, "editbox", "object", M(editbox_get), nullptr, RO);
    add(c, "dirty", "char", M(dirty_get), M(dirty_set));
    add(c, "title", "symbol", M(title_get), M(title_set));
    add(c, "titleoverride", "char", M(titleoverride_get), nullptr, RO);
    for (const char *name : {"name", "filepath", "savefilepath", "filename"})
        add(c, name, "symbol", M(forwarded_sym_get), nullptr, RO);
    add(c, "bgcolor", "float64", M(bgcolor_get), M(bgcolor_set));
    add_offset(c, "active", "char", OFF(active));
    add_offset(c, "showcpuusage", "char", OFF(showcpuusage));
    add_offset(c, "grid", "char", OFF(grid), M(grid_set));
    add_offset(c, "gridsnap", "char", OFF(gridsnap));
    add_offset(c, "snaptoobjects", "char", OFF(snaptoobjects));
    add_offset(c, "toolbarid", "symbol", OFF(toolbarid), M(toolbarid_set));
    add_offset(c, "toolbarvisible", "char", OFF(toolbarvisible), M(toolbarvisible_set));
    add_offset(c, "keydelegate", "object", OFF(keydelegate));
    add_offset(c, "explorertarget", "object", OFF(explorertarget), M(explorertarget_set));
    add_offset(c, "captionowner", "object", OFF(captionowner));
    add_offset(c, "fitinwindow", "char", OFF(fitinwindow));
    // Only the getter is replaced, and stores go straight to the field.
    add_offset(c, "drawerwidth", "long", OFF(drawerwidth), nullptr, M(drawerwidth_get));
    add_offset(c, "overridelockedcommandenable", "char", OFF(overridelockedcommandenable));
    add_offset(c, "findmaster", "object", OFF(findmaster));
    add_offset(c, "drawercontroller", "object", OFF(drawercontroller));
#undef OFF
}

} // namespace

extern "C" {

// Builds the canvas contents from the patcher: every box first, then every line, then the view
// span and background are computed once. A view without a canvas is left alone.
void patcherview_init(t_patcherview *x) {
    if (!x || !x->component) return;
    t_jpatcher *p = jpatcher_cast(x->patcher);
    // The box list runs back to front, so each component goes in front of
    // those made before it; no box needs looking up in the list.
    x->component->setInitializingContent(true);
    // The initializing flag stays on only while the boxes are added.
    for (t_object *b : jpatcher_items(p ? p->boxes : nullptr)) x->component->boxnotify_newobject(b);
    x->component->setInitializingContent(false);
    // Lines are added only after every box has been added.
    for (t_object *line : jpatcher_items(p ? p->lines : nullptr)) x->component->linenotify_newobject(line);
    x->component->patcherviewnotify_viewspan();
    x->component->patchernotify_bglocked();
}

KIVO_INTERNAL void patcherview_uninitjuce(void) {
    patcherview_stop_tooltip_tracking();
}

KIVO_INTERNAL void patcherview_quittask(void *) { patcherview_uninitjuce(); }

// Sets the default look-and-feel before any view is made, and installs a quit task that stops
// tooltip tracking when the application exits.
KIVO_INTERNAL void patcherview_initjuce(void) {
    jfont_copy_juce_platform_fontname(nullptr, 0);
    juce::LookAndFeel::setDefaultLookAndFeel(&kivo_lookandfeel());
    kivo::view::quittask_install(reinterpret_cast<t_quittaskfn>(patcherview_quittask), nullptr);
}

void patcherview_initclass(void) {
    // A second call does nothing.
    if (s_class) return;
    patcherview_initjuce();
    // Views are made with a free-form argument list (AT_GIMME) and read it in patcherview_new.
    t_class *c = class_new("patcherview", M(patcherview_new), M(patcherview_free), sizeof(t_patcherview), nullptr,
                           AT_GIMME, 0);
    class_obexoffset_set(c, static_cast<long>(offsetof(t_patcherview, obex)));
    add_attributes(c);
    struct Msg {
        const char *name;
        method m;
    };
    const Msg direct[] = {
        {"gettypelist", M(m_gettypelist)},
        {"getdefext", M(m_getdefext)},
        {"getdeftype", M(m_getdeftype)},
        {"refcountoverride", M(m_refcountoverride)},
        {"screentocanvas", M(m_screentocanvas)},
        {"canvastoscreen", M(m_canvastoscreen)},
        {"patchercomponent", M(m_patchercomponent)},
        {"patchercontentcomponent", M(m_patchercontentcomponent)},
        {"getholder", M(m_getholder)},
        {"getcomponent", M(m_getcomponent)},
        {"getframecomponent", M(m_getframecomponent)},
        {"getframecomponent_nosearch", M(m_getframecomponent_nosearch)},
        {"nativewindow", M(m_nativewindow)},
        {"getdevicescalefactor", M(m_getdevicescalefactor)},
        {"boxcomponent", M(m_boxcomponent)},
        {"rootpatcherview", M(m_rootpatcherview)},
        {"currenttabpatcherview", M(m_currenttabpatcherview)},
        {"getvisiblecanvasrect", M(m_getvisiblecanvasrect)},
        {"getwind", M(m_getwind)},
        {"getsyswind", M(m_getsyswind)},
        {"getassoc", M(m_getassoc)},
        {"subpatcher", M(m_subpatcher)},
        {"rawsave", M(m_rawsave)},
    };
    // These are called directly with C arguments (AT_CANT), not with atom lists.
    for (const Msg &m : direct) class_addmethod(c, m.m, m.name, AT_CANT, 0);
    class_addmethod(c, M(m_saveto), "saveto", AT_CANT, 0);
    for (const char *name : {"saveboxprototype", "listprototypes", "listboxprototype", "applyboxprototype",
                             "listboxcontextitems", "boxcontextitems", "toolbarclick", "atbclick"})
        class_addmethod(c, M(m_nothing), name, AT_CANT, 0);
    patcherview_notify_addmethods(c);
    patcherview_images_addmethods(c);
    patcherview_find_addmethods(c);
    patcherview_commands_addmethods(c);
    patcherview_insertkeys_addmethods(c);
    patcherview_boxmenus_addmethods(c);
    jdrag_initclass();
    patcher_drop_addmethods();
    jglbox_initclass();
    class_register(S("nobox"), c);
    // Set last, so patcherview_cast recognises views only after registration has finished.
    s_class = c;
}

} // extern "C"
