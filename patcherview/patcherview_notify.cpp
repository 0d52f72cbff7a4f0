/*
 * What a patcher view hears and says: the model's notifications turned
 * into calls on the canvas, showing and hiding, activation, closing, the
 * messages forwarded to the window, and the canvas services that outside
 * code reaches through the view (box layers, contained components,
 * scrolling, mouse listeners, temporary windows, file drags).
 *
 * Visibility:  hidden --dovisible--> visible --invis--> hidden
 *   `visible` and the patcher's count of visible views change together,
 *   the count by atomic add because other threads read it.
 * Closing:     `closing` is set once, by "close" or by free, and stays.
 *
 * The frame, drawer and tabs are reached through the frame interface
 * (viewframe.h) and the drawer controller's messages; a view without a
 * frame does nothing for the messages that need one (or answers their
 * "none" value). Object atoms given to "tinge" are used only when they
 * are boxes of this patcher or objects those boxes hold: a stale pointer
 * is never read.
 *
 * Main thread only.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "kivo/attr.h"
#include "kernel/attr_answers.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/workspace.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_queries.h"
#include "kivo/sysmem.h"
#include "boxes/jboxview.h"
#include "patcherview/canvas_drop.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/find.h"
#include "patcherview/eventguard.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/viewframe.h"

namespace {

using kivo::classhelp::M;
using kivo::classhelp::S;

method notify_find_method(t_object *o, t_symbol *name) { return o ? zgetfn(o, name) : nullptr; }
method notify_find_method(t_object *o, const char *name) { return notify_find_method(o, S(name)); }

// Calls o's method `name` with one pointer argument when o has it.
void send_if(t_object *o, const char *name, void *arg) {
    if (notify_find_method(o, name)) object_method(o, S(name), arg);
}

// The whole chain is read into the vector before any box hears a message, so a message that
// relinks the chain does not change which boxes the loop visits.
std::vector<t_object *> boxes_of(t_object *patcher) {
    std::vector<t_object *> out;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) out.push_back(b);
    return out;
}

// Each box that has the method gets `message` with the view as its argument, e.g.
// "patcherview_vis" from patcherview_dovisible and "recreate_vis" from the message of that name.
void send_boxes(t_patcherview *x, const char *message) {
    for (t_object *b : boxes_of(x->patcher)) send_if(b, message, x);
}

// A non-patcher leaves the count alone. Callers pass +1 only on the hidden-to-visible step and -1
// only on the visible-to-hidden step, both guarded by `visible`, so each showing is counted once
// however often "vis" arrives.
void count_visible(t_patcherview *x, int delta) {
    if (t_jpatcher *p = jpatcher_cast(x->patcher)) std::atomic_ref<int>(p->visibleviews).fetch_add(delta);
}

// A null patcher reads as 0. The closing messages below decide by these counts, e.g. "numviews" 1
// means this view is the patcher's last.
long patcher_long(t_object *p, const char *attr) {
    return p ? static_cast<long>(object_attr_getlong(p, S(attr))) : 0;
}

// Null whenever the view, its canvas or the box is missing, or the canvas has no component for the
// box. The box-layer and contained-component messages below all go through it and answer -1, null
// or nothing in that case.
BoxComponent *box_component(t_patcherview *x, t_object *box) {
    return x && x->component && box ? x->component->boxComponentFromBox(box) : nullptr;
}

kivo::pv::ViewFrame *notify_frame_of(t_patcherview *x) { return kivo::pv::viewFrameOf(x ? x->framecomponent : nullptr); }

// The window's root view ("assoc"), else the view itself.
t_patcherview *notify_root_of(t_patcherview *x) {
    // The window's "assoc" attribute names the view that owns the window, the root, which may
    // differ from a view shown inside it.
    t_object *assoc = x && x->wind ? object_attr_getobj(x->wind, S("assoc")) : nullptr;
    // An "assoc" that is not a patcher view counts as none, so the view stands as its own root.
    t_patcherview *root = assoc ? patcherview_cast(assoc) : nullptr;
    return root ? root : x;
}

// The frame of the view, else that of its window's root view.
kivo::pv::ViewFrame *notify_frame_or_root(t_patcherview *x) {
    if (kivo::pv::ViewFrame *f = notify_frame_of(x)) return f;
    return notify_frame_of(notify_root_of(x));
}

// ---- mouse listeners

class PatcherviewMouseListener final : public juce::MouseListener {
public:
    // The listener registers with the canvas and, through the `true` argument, with its nested
    // children too, so events on box components reach it. Without a canvas it stays unregistered
    // and hears nothing.
    PatcherviewMouseListener(t_patcherview *v, t_object *t) : view(v), target(t) {
        if (view->component) view->component->addMouseListener(this, true);
    }
    // The listener leaves the canvas before it is deleted, so the canvas never calls a deleted
    // listener. The guard covers a view whose canvas is gone already.
    ~PatcherviewMouseListener() override {
        if (view->component) view->component->removeMouseListener(this);
    }

    // Each event becomes the message of its name on the target, e.g. mouseExit sends "mouseleave".
    void mouseMove(const juce::MouseEvent &e) override { sendMouseMessage(e, "mousemove"); }
    void mouseEnter(const juce::MouseEvent &e) override { sendMouseMessage(e, "mouseenter"); }
    void mouseExit(const juce::MouseEvent &e) override { sendMouseMessage(e, "mouseleave"); }
    void mouseDown(const juce::MouseEvent &e) override { sendMouseMessage(e, "mousedown"); }
    void mouseDrag(const juce::MouseEvent &e) override { sendMouseMessage(e, "mousedrag"); }
    void mouseUp(const juce::MouseEvent &e) override { sendMouseMessage(e, "mouseup"); }
    void mouseDoubleClick(const juce::MouseEvent &e) override { sendMouseMessage(e, "mousedoubleclick"); }
    // The wheel's deltas are turned into two doubles and sent with the point as "mousewheel".
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override {
        double dx = 0, dy = 0;
        kivo_wheel_deltas(w, &dx, &dy);
        sendMouseWheelMessage(e, dx, dy);
    }

    // Both fields are public so that m_removemouselistener can match listeners by target.
    t_patcherview *view;
    t_object *target;

private:
    // The position is taken relative to the canvas and then mapped through the zoom controller
    // into canvas coordinates. Without a zoom controller the point stays (0, 0). Modifiers are
    // converted from the event's keys.
    void getMouseCoordinatesAndModifiers(const juce::MouseEvent &e, t_pt *pt, long *modifiers) {
        PatcherComponent *canvas = view->component;
        const auto p = e.getEventRelativeTo(canvas).getPosition();
        double cx = 0, cy = 0;
        if (canvas->getZoomController())
            canvas->getZoomController()->componentPositionToCanvas(canvas, p.x, p.y, cx, cy);
        *pt = {cx, cy};
        *modifiers = kivo_modifiers_from_juce_modifier_keys(e.mods, 0);
    }
    // The target's method is looked up on every event, so a target that gains or loses the method
    // later is followed. Nothing is sent once the canvas is gone.
    void sendMouseMessage(const juce::MouseEvent &e, const char *selector) {
        method m = notify_find_method(target, selector);
        if (!m || !view->component) return;
        // The scope marks a mouse event on the view's window while the target's method runs.
        kivo::pv::UiEventScope scope(kivo::pv::UiEvent::Mouse, view->wind);
        t_pt pt{};
        long modifiers = 0;
        getMouseCoordinatesAndModifiers(e, &pt, &modifiers);
        // The method is called directly with the typed signature (target, view, canvas point,
        // modifiers). It goes through the generic function pointer type first because the lookup
        // returns an untyped method.
        reinterpret_cast<void (*)(t_object *, t_object *, t_pt, long)>(reinterpret_cast<void (*)()>(m))(
            target, &view->ob, pt, modifiers);
    }
    // Same path as sendMouseMessage, with the wheel deltas appended as two doubles.
    void sendMouseWheelMessage(const juce::MouseEvent &e, double dx, double dy) {
        method m = notify_find_method(target, "mousewheel");
        if (!m || !view->component) return;
        kivo::pv::UiEventScope scope(kivo::pv::UiEvent::Mouse, view->wind);
        t_pt pt{};
        long modifiers = 0;
        getMouseCoordinatesAndModifiers(e, &pt, &modifiers);
        reinterpret_cast<void (*)(t_object *, t_object *, t_pt, long, double, double)>(
            reinterpret_cast<void (*)()>(m))(target, &view->ob, pt, modifiers, dx, dy);
    }

    JUCE_DECLARE_NON_COPYABLE(PatcherviewMouseListener)
};

// The list is made on first use. The same target may be added more than once and gets one listener
// each time. The answer is 0 on success and -1 when the canvas or target is missing or the list
// cannot be made or appended.
long m_addmouselistener(t_patcherview *x, t_object *target) {
    if (!x || !x->component || !target) return -1;
    if (!x->mouselisteners) {
        x->mouselisteners = linklist_new();
        if (!x->mouselisteners) return -1;
        linklist_flags(x->mouselisteners, LINKLIST_FLAG_DATA);
    }
    // If the append fails, the unique_ptr deletes the listener on return, which also takes it off
    // the canvas.
    auto listener = std::make_unique<PatcherviewMouseListener>(x, target);
    if (linklist_append(x->mouselisteners, listener.get()) < 0) return -1;
    listener.release(); // the view deletes it on removal or free
    return 0;
}

// Every listener of the target is removed, and the answer is -1 when there was none. Listeners are
// collected before any is chucked, so no list node is unlinked while the walk stands on it.
long m_removemouselistener(t_patcherview *x, t_object *target) {
    if (!x || !target || !x->mouselisteners) return -1;
    std::vector<PatcherviewMouseListener *> gone;
    for (t_linklistelem *n = x->mouselisteners->head; n; n = n->next) {
        auto *l = static_cast<PatcherviewMouseListener *>(n->item);
        if (l && l->target == target) gone.push_back(l);
    }
    for (PatcherviewMouseListener *l : gone) {
        linklist_chuckobject(x->mouselisteners, l);
        delete l;
    }
    return gone.empty() ? -1 : 0;
}

// ---- model notifications

using BoxOp = void (PatcherComponent::*)(t_object *);
// Maps a notification name to the canvas member that handles it. Cords use the same type because
// their handlers also take one object.
struct BoxEntry {
    const char *name;
    BoxOp op;
};
// These names only call the canvas. Names that also notify clients or rerun the find ("newobject",
// "free", rects, "zorder", contained views) are matched in m_boxnotify before this table is
// searched.
const BoxEntry k_boxops[] = {
    {"hidden", &PatcherComponent::boxnotify_hidden},
    {"canhilite", &PatcherComponent::boxnotify_canhilite},
    {"background", &PatcherComponent::boxnotify_background},
    {"ignoreclick", &PatcherComponent::boxnotify_ignoreclick},
    {"redraw", &PatcherComponent::boxnotify_redraw},
    {"redrawcontents", &PatcherComponent::boxnotify_redrawcontents},
    {"color", &PatcherComponent::boxnotify_color},
    {"textmargins", &PatcherComponent::boxnotify_textmargins},
    {"grabfocus", &PatcherComponent::boxnotify_grabfocus},
    {"outline", &PatcherComponent::boxnotify_outline},
    {"fontchanged", &PatcherComponent::boxnotify_fontchanged},
    {"inletoutlet", &PatcherComponent::boxnotify_inletoutlet},
    {"presentation", &PatcherComponent::boxnotify_presentation},
    {"opaque", &PatcherComponent::boxnotify_opaque},
    {"useimagebuffer", &PatcherComponent::boxnotify_useimagebuffer},
    {"annotation", &PatcherComponent::boxnotify_annotation},
    {"textchanged", &PatcherComponent::boxnotify_textchanged},
    {"textcolor", &PatcherComponent::boxnotify_textcolor},
    {"readonly", &PatcherComponent::boxnotify_readonly},
    {"wordwrap", &PatcherComponent::boxnotify_wordwrap},
    {"useellipsis", &PatcherComponent::boxnotify_useellipsis},
    {"autoscroll", &PatcherComponent::boxnotify_autoscroll},
    {"wantsreturn", &PatcherComponent::boxnotify_wantsreturn},
    {"wantstab", &PatcherComponent::boxnotify_wantstab},
    {"showcaption", &PatcherComponent::boxnotify_showcaption},
    {"hidecaption", &PatcherComponent::boxnotify_hidecaption},
    {"editonclick", &PatcherComponent::boxnotify_editonclick},
};

// Cord notifications, searched in order. An unknown name is ignored.
const BoxEntry k_lineops[] = {
    {"linechanged", &PatcherComponent::linenotify_linechanged},
    {"color", &PatcherComponent::linenotify_color},
    {"hidden", &PatcherComponent::linenotify_hidden},
    {"newobject", &PatcherComponent::linenotify_newobject},
    {"free", &PatcherComponent::linenotify_free},
    {"addwiretap", &PatcherComponent::linenotify_addwiretap},
    {"removewiretap", &PatcherComponent::linenotify_removewiretap},
    {"pulsate", &PatcherComponent::linenotify_pulsate},
    {"watchpoint_gotmessage", &PatcherComponent::linenotify_watchpoint_gotmessage},
};

// True only when the box has "displaycontainingview" and it answers non-null. A box without the
// method is never asked.
bool box_displays_view(t_object *box) {
    return notify_find_method(box, "displaycontainingview") && object_method(box, S("displaycontainingview")) != nullptr;
}

// Schedules the find to run again through its queue element, so the results follow added and freed
// boxes. Nothing happens when the view has no find queue.
void rerun_find(t_patcherview *x) {
    if (x->find_qelem) qelem_set(x->find_qelem);
}

// Expects (name symbol, box object); anything else is dropped. In each branch the canvas is
// updated first and clients are told after, so a client reacting to the notification finds the
// canvas current.
void m_boxnotify(t_patcherview *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 2 || !argv || atom_gettype(argv) != AT_SYM || atom_gettype(argv + 1) != AT_OBJ) return;
    t_symbol *name = atom_getsym(argv);
    auto *box = static_cast<t_object *>(atom_getobj(argv + 1));
    PatcherComponent *c = x->component;
    if (!box || !c) return;
    if (name == S("patching_rect") || name == S("presentation_rect")) {
        if (name == S("patching_rect"))
            c->boxnotify_rect(box);
        else
            c->boxnotify_presentation_rect(box);
        // The box hears of its new rectangle with this view as argument, after its component has
        // moved.
        object_notify(box, S("moved_or_resized"), x);
    } else if (name == S("newobject")) {
        c->boxnotify_newobject(box);
        object_notify(x, S("boxnotify_newobject"), box);
        rerun_find(x);
    } else if (name == S("free")) {
        c->boxnotify_free(box);
        object_notify(x, S("boxnotify_freeobject"), box);
        rerun_find(x);
    } else if (name == S("freecontainedview")) {
        // Only a box that displays a containing view frees the view it made for this patcherview.
        // Its component then lets go of the contained component.
        if (box_displays_view(box)) {
            object_method(box, S("freepatcherview"), x);
            if (BoxComponent *b = box_component(x, box)) b->forgetContainedComponent();
        }
    } else if (name == S("rebuildcontainedview")) {
        if (box_displays_view(box)) object_method(box, S("internalnewpatcherview"), x);
    } else if (name == S("viewvisibilitychanged")) {
        // A box still being made has no component yet: its "newobject"
        // makes the right one.
        if (jboxview_can_display_containingview(box) && box_component(x, box)) {
            // The box's component is remade by free then new, so that it matches whether the box
            // now shows its view. In an unlocked canvas the new component is selected, then bounds
            // and visibility are recomputed.
            c->boxnotify_free(box);
            c->boxnotify_newobject(box);
            jboxview_viewvisibilitychanged(box);
            if (BoxComponent *b = box_component(x, box); b && !c->getLocked())
                c->selection().boxes().setSelectedComponents({b});
            c->initBoundsAndVisibility();
        }
    } else if (name == S("zorder")) {
        c->boxnotify_zorder(box);
        object_notify(x, S("boxnotify_zorder"), box);
    } else {
        // Any other name goes to the table. The first match runs, and an unknown name does
        // nothing.
        for (const BoxEntry &e : k_boxops)
            if (name == S(e.name)) {
                (c->*e.op)(box);
                break;
            }
    }
}

// Same argument check as boxes: (name symbol, cord object). Unknown names and a view without a
// canvas are ignored.
void m_linenotify(t_patcherview *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 2 || !argv || atom_gettype(argv) != AT_SYM || atom_gettype(argv + 1) != AT_OBJ) return;
    t_symbol *name = atom_getsym(argv);
    auto *cord = static_cast<t_object *>(atom_getobj(argv + 1));
    if (!cord || !x->component) return;
    for (const BoxEntry &e : k_lineops)
        if (name == S(e.name)) {
            (x->component->*e.op)(cord);
            break;
        }
}

// Patcher notifications, each a symbol as the first atom. Most canvas calls are skipped without a
// canvas, while title, dirty, visibility and attribute mirroring still run.
void m_patchernotify(t_patcherview *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return;
    t_symbol *name = atom_getsym(argv);
    PatcherComponent *c = x->component;
    if (name == S("redraw") || name == S("snaptogrid")) {
        if (c && c->getContentComponent()) c->getContentComponent()->repaint();
    } else if (name == S("title")) {
        patcherview_titlechanged(x);
    } else if (name == S("dirty")) {
        // The window shows unsaved changes in its title.
        patcherview_attr_modified(x, "dirty");
    } else if (name == S("rect")) {
        if (c) c->patchernotify_rect();
    } else if (name == S("bgcolor") || name == S("locked_bgcolor")) {
        if (c) c->patchernotify_bgcolor();
    } else if (name == S("free")) {
        if (c) c->patchernotify_free();
        // Frees this view. The branch does nothing after it, since x is gone.
        object_free(x);
    } else if (name == S("vis")) {
        patcherview_dovisible(x, 1);
    } else if (name == S("invis")) {
        patcherview_invis(x);
    } else if (name == S("bglocked")) {
        if (c) c->patchernotify_bglocked();
    } else if (name == S("imbed")) {
        send_if(x->wind, "imbed", nullptr);
        patcherview_titlechanged(x);
    } else if (name == S("toolbarvisible") || name == S("enablehscroll") || name == S("enablevscroll")) {
        // These three are copied from the patcher onto the view's attribute of the same name, so
        // the view's own setter applies them. The toolbarid symbol follows the same way below.
        object_attr_setlong(&x->ob, name, patcher_long(x->patcher, name->name));
    } else if (name == S("toolbarid")) {
        object_attr_setsym(&x->ob, name, object_attr_getsym(x->patcher, name));
    } else if (name == S("obtrusiveerror")) {
        // Error display and tab changes reach the frame only, and a view without a frame ignores
        // them.
        if (kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(x->framecomponent)) f->updateObtrusiveErrors();
    } else if (name == S("tabschanged")) {
        if (kivo::pv::ViewFrame *f = kivo::pv::viewFrameOf(x->framecomponent)) f->updateTabs();
    }
}

// A freed sender is forgotten as explorer target and detached, so the view keeps no pointer to it.
// The view never detaches from itself. The answer is always 0.
long m_notify(t_patcherview *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg == S("free")) {
        if (sender == x->explorertarget) x->explorertarget = nullptr;
        if (sender && sender != x) object_detach_byptr(x, sender);
    } else if (msg == S("begintransaction") || msg == S("endtransaction")) {
        // Toolbar items that show progress run a timer while an edit is open.
        if (kivo::pv::ViewFrame *f = notify_frame_or_root(x)) f->updateToolbarTimers();
    }
    return 0;
}

// ---- showing, hiding, activation

void m_vis(t_patcherview *x) { patcherview_dovisible(x, 1); }
// Shows without bringing the window forward; "vis" and "makefrontmost" bring it to the front.
void m_makevisible(t_patcherview *x) { patcherview_dovisible(x, 0); }
void m_invis(t_patcherview *x) { patcherview_invis(x); }
void m_moveifoffdisplay(t_patcherview *x) { send_if(x->wind, "moveifoffdisplay", nullptr); }

// Setting the state it already has does nothing. On activation in a window, the window's previous
// command target, when it is another patcher view, is deactivated first. For example, views A and
// B share a window with A active: "activate 1" to B sends A "activate 0", then the window's
// commandtarget becomes B.
void m_activate(t_patcherview *x, long flag) {
    const char on = flag ? 1 : 0;
    if (x->active == on) return;
    if (on && x->wind) {
        t_object *previous = object_attr_getobj(x->wind, S("commandtarget"));
        if (previous && previous != &x->ob && patcherview_cast(previous))
            object_method(previous, S("activate"), reinterpret_cast<void *>(0L));
        object_attr_setobj(x->wind, S("commandtarget"), &x->ob);
    }
    x->active = on;
    if (on) patcherview_find_activated(x);
    if (x->component) x->component->patcherviewnotify_activate(on != 0);
    // Another application coming forward leaves the panel where it was.
    if (!on && juce::Process::isForegroundProcess()) patcherview_hideslideouts(&x->ob, 0);
    // The flag set by m_window's "exec" is used up by the first change after it. That change still
    // updates the canvas but does not reach the "active" objects.
    if (x->skip_activate_notify) {
        x->skip_activate_notify = 0;
        return;
    }
    // A closing view no longer tells its "active" objects.
    if (x->closing) return;
    // Each box holding an object of class "active" gets "int" with 1 on activation and 0 on
    // deactivation, when the object has that method.
    for (t_object *b : boxes_of(x->patcher)) {
        t_object *held = jbox_get_object(b);
        if (!held || object_classname(held) != S("active")) continue;
        if (method m = notify_find_method(held, "int"))
            reinterpret_cast<void (*)(t_object *, long)>(reinterpret_cast<void (*)()>(m))(held, on);
    }
}

// ---- closing

void m_okclose(t_patcherview *x, char *text, short *out) {
    // An owner answering non-zero decides alone, leaving *out as it set it. Otherwise *out is 3
    // when the patcher has two or more window views, else 0.
    if (method m = notify_find_method(x->owner, "okclose")) {
        auto answer = reinterpret_cast<long (*)(t_object *, char *, short *)>(reinterpret_cast<void (*)()>(m))(
            x->owner, text, out);
        if (answer) return;
    }
    if (out) *out = patcher_long(x->patcher, "numwindowviews") >= 2 ? 3 : 0;
}

// While another view of the patcher exists, closing is never forbidden; only the last view asks
// the patcher.
long m_forbidclose(t_patcherview *x) {
    if (patcher_long(x->patcher, "numviews") > 1) return 0;
    return jpatcher_forbidclose(x->patcher) ? 1 : 0;
}

// `closing` is set first so that the hide below passes it to the window's "invis" and later
// activation changes skip the "active" objects.
void m_close(t_patcherview *x) {
    x->closing = 1;
    t_jpatcher *p = jpatcher_cast(x->patcher);
    // Only a patcher that nothing else holds goes with its last view. A
    // subpatcher or a held patcher stays with its box or holder, which
    // would otherwise keep a pointer to a freed patcher.
    if (p && patcher_long(x->patcher, "numviews") <= 1 && !p->box && !p->assoc) {
        // The workspace forgets the patcher and the view is hidden, saving the window rectangle,
        // before the patcher is freed. Freeing the patcher frees this view, so the function
        // returns without touching x.
        kivo::view::workspace_forget(x->patcher);
        patcherview_invis(x);
        object_free(x->patcher); // frees this view through "patchernotify" "free"
        return;
    }
    // Otherwise only this view goes, hidden first so that its counts and "closebang" are handled
    // as for any hide.
    patcherview_invis(x);
    object_free(x);
}

// A hidden view ignores the message. The patcher's only view is hidden and kept; any other view is
// freed.
void m_hidewindow(t_patcherview *x) {
    if (!x->visible) return;
    if (patcher_long(x->patcher, "numviews") < 2)
        patcherview_invis(x);
    else
        object_free(x);
}

// Only the window's root view, or any view of a window without "assoc", closes the window. A view
// shown inside another's window leaves it open.
void m_wclose(t_patcherview *x) {
    if (!x->wind) return;
    t_object *assoc = object_attr_getobj(x->wind, S("assoc"));
    if (!assoc || assoc == &x->ob) object_method(x->wind, S("close"));
}

// ---- window messages

void m_seteventcontextparam(t_patcherview *, t_object *window) {
    // The window must answer "getcomponentpeer"; otherwise, or without a peer, nothing is set.
    if (!window || !notify_find_method(window, "getcomponentpeer")) return;
    juce::ComponentPeer *peer = nullptr;
    object_method(window, S("getcomponentpeer"), &peer);
    // The peer's own component carries the window object, so that handlers
    // can find the window their event belongs to.
    if (peer)
        peer->getComponent().getProperties().set("kivoEventContextParam",
                                                 static_cast<juce::int64>(reinterpret_cast<intptr_t>(window)));
}

void m_savewindow(t_patcherview *x, void *data, t_symbol *s) {
    if (x->wind) object_method(x->wind, S("savewindow"), data, s);
}
// After the switch the window object is stored again on the peer the window then has.
void m_fullscreen(t_patcherview *x, t_object *, long on) {
    if (!x->wind) return;
    object_method(x->wind, S("fullscreen"), reinterpret_cast<void *>(on));
    m_seteventcontextparam(x, x->wind);
}
void m_topmost(t_patcherview *x, t_object *, long on) {
    if (x->wind) object_method(x->wind, S("topmost"), reinterpret_cast<void *>(on));
}
// Forwards "window ..." to the window. For "exec" on a visible view, the window rebuild neither
// triggers "closebang" on hide nor reaches the "active" objects. For example, with both flags 0,
// `window_rebuilding` is 1 during the call and back to 0 after, while `skip_activate_notify` stays
// 1 until the next activation change. The earlier value is restored, so an outer rebuild keeps its
// flag.
void m_window(t_patcherview *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || !x->wind) return;
    const char rebuilding = x->window_rebuilding;
    if (x->visible && atom_gettype(argv) == AT_SYM && atom_getsym(argv) == S("exec")) {
        x->skip_activate_notify = 1;
        x->window_rebuilding = 1;
    }
    object_method_typed(x->wind, S("window"), argc, argv, nullptr);
    // A rebuilt window is given the event context again, on the peer it has after the rebuild.
    if (x->window_rebuilding) m_seteventcontextparam(x, x->wind);
    x->window_rebuilding = rebuilding;
}
// The patcher gets the text and n as a pointer argument, only when it has "extension".
void m_extension(t_patcherview *x, char *text, long n) {
    if (notify_find_method(x->patcher, "extension"))
        object_method(x->patcher, S("extension"), text, reinterpret_cast<void *>(n));
}
// The owner's answer, or 0 when there is no owner or it lacks "drawsresizer".
long m_ownerdrawsresizer(t_patcherview *x) {
    if (!notify_find_method(x->owner, "drawsresizer")) return 0;
    return reinterpret_cast<long>(object_method(x->owner, S("drawsresizer")));
}
void m_recreate_vis(t_patcherview *x) { send_boxes(x, "recreate_vis"); }
void m_recreate_invis(t_patcherview *x) { send_boxes(x, "recreate_invis"); }
void m_updatelookandfeel(t_patcherview *x) { send_if(x->owner, "updatelookandfeel", nullptr); }

// ---- temporary windows

void m_addtempwindow(t_patcherview *x, t_object *o) {
    // The list is made on first use with LINKLIST_FLAG_NOFREE, so freeing it in patcherview_invis
    // leaves the windows themselves. A window added twice appears twice.
    if (!o) return;
    if (!x->tempwindows) {
        x->tempwindows = linklist_new();
        if (!x->tempwindows) return;
        linklist_flags(x->tempwindows, LINKLIST_FLAG_NOFREE);
    }
    linklist_append(x->tempwindows, o);
}
void m_removetempwindow(t_patcherview *x, t_object *o) {
    if (x->tempwindows && o) linklist_chuckobject(x->tempwindows, o);
}
// A non-zero flag sends each temporary window "vis", zero sends "invis", with the view as
// argument.
void m_processactive(t_patcherview *x, long flag) {
    if (!x->tempwindows) return;
    for (t_object *o : jpatcher_items(x->tempwindows)) send_if(o, flag ? "vis" : "invis", x);
}

// ---- box layers and contained components

long m_invalidateboxlayer(t_patcherview *x, t_object *box, t_symbol *name) {
    // -1 when the box has no component in this canvas; otherwise the component's own answer.
    BoxComponent *b = box_component(x, box);
    return b ? b->invalidateLayer(name) : -1;
}
long m_removeboxlayer(t_patcherview *x, t_object *box, t_symbol *name) {
    BoxComponent *b = box_component(x, box);
    return b ? b->removeLayer(name) : -1;
}
t_boxlayer *m_getboxlayer(t_patcherview *x, t_object *box, t_symbol *name) {
    BoxComponent *b = box_component(x, box);
    return b ? b->getLayer(name, true) : nullptr;
}
// 0 after invalidating every layer of the box, -1 without a component.
long m_invalidateallboxlayers(t_patcherview *x, t_object *box) {
    BoxComponent *b = box_component(x, box);
    if (!b) return -1;
    b->invalidateAllLayers();
    return 0;
}
void m_setcontainedcomponent(t_patcherview *x, t_object *box, juce::Component *c) {
    if (BoxComponent *b = box_component(x, box)) b->setContainedComponent(c);
}
// *out is set to null when the box has no component, so the caller never reads a stale value.
void m_getcontainedcomponent(t_patcherview *x, t_object *box, juce::Component **out) {
    if (!out) return;
    BoxComponent *b = box_component(x, box);
    *out = b ? b->containedComponent.get() : nullptr;
}
void m_forgetcontainedcomponent(t_patcherview *x, t_object *box) {
    if (BoxComponent *b = box_component(x, box)) b->forgetContainedComponent();
}
// `value` is handed to the component as it stands; nothing happens without a component.
void m_startprogress(t_patcherview *x, t_object *box, double *value) {
    if (BoxComponent *b = box_component(x, box)) b->startProgress(value);
}
void m_stopprogress(t_patcherview *x, t_object *box) {
    if (BoxComponent *b = box_component(x, box)) b->stopProgress();
}

// ---- canvas services

// Canvas coordinates beyond this are no place a user can scroll to; they
// are kept here so that the conversion to pixels cannot overflow.
constexpr double k_scrolllimit = 1.0e7;

// Non-finite points are dropped, and each coordinate is clamped to ±k_scrolllimit. For example,
// (3e9, -5) scrolls to (1e7, -5).
void m_scrollto(t_patcherview *x, t_pt *point, long animate) {
    if (!x->component || !point || !std::isfinite(point->x) || !std::isfinite(point->y)) return;
    t_pt p{std::clamp(point->x, -k_scrolllimit, k_scrolllimit), std::clamp(point->y, -k_scrolllimit, k_scrolllimit)};
    x->component->scrollViewportTo(&p, animate != 0);
}
// The typed form: "scrollto x y", as a window forwards it (no animation).
void m_scrollto_typed(t_patcherview *x, t_symbol *, long argc, t_atom *argv) {
    // Integer and float atoms both count, so "scrollto 10 2.5" scrolls to (10, 2.5); anything else
    // posts the error and does nothing.
    auto number = [](const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; };
    if (argc < 2 || !argv || !number(argv) || !number(argv + 1)) {
        object_error(&x->ob, "scrollto: two numbers expected");
        return;
    }
    t_pt p{atom_getfloat(argv), atom_getfloat(argv + 1)};
    m_scrollto(x, &p, 0);
}
void m_scrollviewtoshow(t_patcherview *x, t_rect *rect, long animate) {
    if (x->component && rect) x->component->scrollViewportToShow(rect, animate != 0);
}
void m_scrollselectedobjectsintoview(t_patcherview *x, long animate) {
    if (x->component) x->component->scrollSelectedObjectsIntoView(animate != 0);
}
// Both the start and the end of a drag shrink the browser panel (flag bit 1) rather than free it.
void m_dragactive(t_patcherview *x, long flag) {
    if (!x->component) return;
    x->component->dropTarget().setDragAndDropActive(flag != 0);
    // The browser panel gives the canvas room for the drop.
    patcherview_hideslideouts(&x->ob, 1);
}

// An object atom is taken only when it is one of the patcher's boxes or an
// object such a box holds (tinged through its box): a pointer to anything
// else, a box freed meanwhile included, is never read. Names are box ids.
struct TingeTarget {
    // Holds the box the atom names, if any; either this or `held` is set, never both.
    t_object *box;  // the box asked "tingeaction", or null
    // Set when the atom points at an object that one of the patcher's boxes holds.
    t_object *held; // the object of the atom when it is a held object
    t_object *holder; // the box holding `held`
};
// A symbol is looked up as a box id and may give null. An object atom is only compared with the
// patcher's boxes and their held objects, never dereferenced: a match with a box gives the box, a
// match with a held object gives it and its holder, and anything else gives an empty target.
TingeTarget tinge_resolve(t_patcherview *x, const t_atom *a) {
    if (atom_gettype(a) == AT_SYM) return {jpatcher_getboxfromid(x->patcher, atom_getsym(a)), nullptr, nullptr};
    if (atom_gettype(a) != AT_OBJ || !atom_getobj(a)) return {};
    auto *wanted = static_cast<t_object *>(atom_getobj(a));
    for (t_object *b = jpatcher_get_firstobject(x->patcher); b; b = jbox_get_nextobject(b)) {
        if (b == wanted) return {b, nullptr};
        if (jbox_get_object(b) == wanted) return {nullptr, wanted, b};
    }
    return {};
}

// For each atom, a box is first offered "tingeaction" with its entry of `data`, which runs
// parallel to `boxes`, and a non-zero answer means the box did it. The other boxes are collected,
// and their span in this view is tinged by the canvas. With `keep` the handle is the answer, to be
// faded later through "fadetinge"; otherwise it is released and the answer is 0, as it is when
// nothing was collected.
long m_tinge(t_patcherview *x, long count, t_atom *boxes, t_atom *data, long scroll, long animate, long keep) {
    if (!x || count <= 0 || !boxes || !x->component) return 0;
    std::vector<t_atom> tinged;
    for (long i = 0; i < count; ++i) {
        const TingeTarget target = tinge_resolve(x, boxes + i);
        t_object *box = target.box;
        long out = 0;
        if (box && notify_find_method(box, "tingeaction")) object_method(box, S("tingeaction"), data ? data + i : nullptr, &out);
        if (box && out) continue;
        // A box that did not take the tinge itself is tinged by the canvas;
        // an object names its box through its extension.
        t_object *found = box;
        // A held object names its box through its "#B" extension entry. A failed lookup or a null
        // entry falls back to the box found holding it.
        if (!found && target.held && (object_obex_lookup(target.held, S("#B"), &found) != KIVO_ERR_NONE || !found))
            found = target.holder;
        if (!found) continue;
        t_atom a;
        atom_setobj(&a, found);
        tinged.push_back(a);
    }
    if (tinged.empty()) return 0;
    t_rect span{};
    jpatcher_boxspan(x->patcher, &x->ob, static_cast<long>(tinged.size()), tinged.data(), &span);
    // The negated comparisons also reject a NaN width or height, so only a real area is tinged.
    if (!(span.width > 0) || !(span.height > 0)) return 0;
    void *handle = x->component->tinge(&span, false, scroll != 0, animate != 0, keep != 0);
    if (keep) return reinterpret_cast<long>(handle);
    PatcherComponent::releaseTingeHandle(handle); // nobody will ask for it
    return 0;
}
// Takes a handle that "tinge" returned with `keep`; null is ignored.
void m_fadetinge(t_patcherview *, void *handle) {
    if (handle) PatcherComponent::fadeTingeAndDelete(handle);
}
// Coordinates are truncated to whole pixels; show 0 hides the target marker.
void m_showtarget(t_patcherview *x, long show, double px, double py) {
    if (!x->component) return;
    if (show) x->component->showTarget(static_cast<int>(px), static_cast<int>(py));
    else x->component->hideTarget();
}
// Disables or enables the canvas; the answer is always 0, canvas or not.
long m_disableui(t_patcherview *x, long flag) {
    if (x->component) x->component->setPatcherDisabled(flag != 0);
    return 0;
}
void m_select(t_patcherview *x) {
    if (x->component) x->component->grabKeyboardFocus();
}
// Counts focus held by the canvas or any of its children.
long m_hasfocus(t_patcherview *x) { return x->component && x->component->hasKeyboardFocus(true) ? 1 : 0; }
// The component is added to the canvas and shown; a null component is ignored.
void m_setchildcomponent(t_patcherview *x, juce::Component *c) {
    if (x->component && c) x->component->addAndMakeVisible(c);
}
void m_updateoffset(t_patcherview *x, long ox, long oy) {
    if (x->component) x->component->updateOffset(static_cast<double>(ox), static_cast<double>(oy));
}
// Both notifications only pass an "attr_modified" for the attribute to the view's clients.
void m_resizenotify(t_patcherview *x) { patcherview_attr_modified(x, "rect"); }
void m_visiblecanvasrectnotify(t_patcherview *x) { patcherview_attr_modified(x, "visiblecanvasrect"); }

// "kivowindow": a root view with an owner (a tool's window) shows the
// console window; a patcher window shows the console in its drawer when the
// drawer is open, else the console window.
void m_kivowindow(t_patcherview *x) {
    // The decision is made by the window's root view, so a view in a drawer acts for its window.
    t_patcherview *root = notify_root_of(x);
    if (!root) return;
    if (root->owner || !root->drawercontroller) {
        post_shownew();
        return;
    }
    kivo::pv::ViewFrame *f = notify_frame_of(root);
    // The drawer controller gets 1 when the frame's drawer is open, else 0; a root without a frame
    // counts as closed.
    object_method(root->drawercontroller, S("kivowindow"), reinterpret_cast<void *>(f && f->isDrawerOpen() ? 1L : 0L));
}
// 0 without a frame, and nothing is written for a null out.
void m_getdrawerwidth(t_patcherview *x, long *out) {
    kivo::pv::ViewFrame *f = notify_frame_of(x);
    if (out) *out = f ? f->getDrawerWidth() : 0;
}
// (owner, top, left, bottom, right): a non-zero side leaves that edge's
// toolbar uncovered.
void m_addclickscreen(t_patcherview *x, t_symbol *, long argc, t_atom *argv) {
    // Needs a frame and a non-null object as the first atom. Atoms 1 to 4 give top, left, bottom
    // and right in that order, each 1 when numeric and non-zero and 0 when missing or not a
    // number. For example, (owner, 0, 1) leaves only the left edge's toolbar uncovered.
    kivo::pv::ViewFrame *f = notify_frame_of(x);
    if (!f || argc < 1 || !argv || atom_gettype(argv) != AT_OBJ || !atom_getobj(argv)) return;
    auto side = [&](long i) {
        if (argc <= i) return 0;
        const int t = atom_gettype(argv + i);
        return static_cast<int>((t == AT_LONG || t == AT_FLOAT) && atom_getfloat(argv + i) != 0);
    };
    f->addClickScreen(static_cast<t_object *>(atom_getobj(argv)), juce::BorderSize<int>(side(1), side(2), side(3), side(4)));
}
void m_removeclickscreen(t_patcherview *x) {
    if (kivo::pv::ViewFrame *f = notify_frame_of(x)) f->removeClickScreen();
}
// The drawer's view, when there is one and it shows, is deactivated and
// hidden.
void hide_drawerview(t_object *active, t_patcherview *x) {
    // Nothing is done for a missing view, this view itself, a non-view, or one already hidden.
    if (!active || active == &x->ob || !patcherview_cast(active) || !object_attr_getlong(active, S("visible"))) return;
    object_method(active, S("activate"), reinterpret_cast<void *>(0L));
    object_method(active, S("invis"));
}
// (target view, or null): shows the target in this window's drawer. The
// drawer controller keeps which view the drawer shows ("activeview").
void m_opendrawerwithpatcherview(t_patcherview *x, t_object *target) {
    // Needs a frame. A null target means the view the drawer controller already shows.
    kivo::pv::ViewFrame *f = notify_frame_of(x);
    if (!f) return;
    t_object *controller = x->drawercontroller;
    t_object *active = controller ? object_attr_getobj(controller, S("activeview")) : nullptr;
    if (!target) target = active;
    if (!target) {
        // Nothing shown yet: the controller opens its tool, which comes
        // back here with the tool's view.
        if (!controller) return;
        // A help file opens the reference; any other patcher clicks the controller's default tab,
        // when it names one.
        if (patcher_long(x->patcher, "ishelpfile"))
            object_method(controller, S("reference"), reinterpret_cast<void *>(1L));
        else if (t_symbol *tab = static_cast<t_symbol *>(object_method(controller, S("defaulttab"))))
            object_method(controller, S("clicked"), tab);
        return;
    }
    t_patcherview *shown = patcherview_cast(target);
    // Only another patcher view can be shown in the drawer.
    if (!shown || shown == x) return;
    // The view shown before is deactivated and hidden before the new one takes its place.
    if (active != target) hide_drawerview(active, x);
    // The drawer's view keeps no pointer to this window: the window may go
    // before the controller closes the view.
    patcherview_dovisible(shown, 0);
    // The drawer opens on the target's component. Without one the target has been made visible,
    // but the drawer stays as it was.
    juce::Component *c = nullptr;
    object_method(target, S("getcomponent"), &c);
    if (!c) return;
    f->openDrawer(c);
    if (controller) {
        // The controller records the shown view, and the frame's drawer buttons follow its name.
        object_attr_setobj(controller, S("activeview"), target);
        f->updateDrawerButtonState(object_attr_getsym(controller, S("activeviewname")));
    }
    patcherview_attr_modified(x, "patcherdraweropen");
}
void m_deactivatedrawerview(t_patcherview *x) {
    hide_drawerview(x && x->drawercontroller ? object_attr_getobj(x->drawercontroller, S("activeview")) : nullptr, x);
}
// Asked by the patcher before it writes its attributes.
void m_update_unpinned_last_save(t_patcherview *x) {
    // Without a frame, or without a patcher, the patcher's attribute is left as it was.
    kivo::pv::ViewFrame *f = notify_frame_of(x);
    if (!f || !x->patcher) return;
    object_attr_setchar(x->patcher, S("toolbars_unpinned_last_save"), static_cast<char>(f->getUnpinnedToolbars()));
}
// Whether the frame's drawer is open (read only).
t_kivo_err patcherdraweropen_get(t_patcherview *x, t_object *, long *ac, t_atom **av) {
    // Answers 0 for a view without a frame.
    kivo::pv::ViewFrame *f = notify_frame_of(x);
    return kivo::attr::answer_long(ac, av, f && f->isDrawerOpen() ? 1 : 0);
}

// ---- file drags

long m_isinterestedinfiledrag(t_patcherview *x, t_pt *point, long argc, t_atom *argv) {
    // The owner's "isinterestedinfiledrag" decides when it has one. Otherwise the view is
    // interested exactly when the owner can take "dropfiles".
    if (method m = notify_find_method(x->owner, "isinterestedinfiledrag"))
        return reinterpret_cast<long (*)(t_object *, t_patcherview *, t_pt *, long, t_atom *)>(
            reinterpret_cast<void (*)()>(m))(x->owner, x, point, argc, argv);
    return notify_find_method(x->owner, "dropfiles") ? 1 : 0;
}
// Each drag message is forwarded to the owner's method of the same name with the view, point and
// files; an owner without it answers 0.
template <const char *Name>
long m_filedrag(t_patcherview *x, t_pt *point, long argc, t_atom *argv) {
    method m = notify_find_method(x->owner, Name);
    if (!m) return 0;
    return reinterpret_cast<long (*)(t_object *, t_patcherview *, t_pt *, long, t_atom *)>(
        reinterpret_cast<void (*)()>(m))(x->owner, x, point, argc, argv);
}
// The names are constexpr arrays with linkage so that they can be template arguments of
// m_filedrag.
constexpr char k_dragenter[] = "dragenter";
constexpr char k_dragmove[] = "dragmove";
constexpr char k_dragexit[] = "dragexit";
constexpr char k_dropfiles[] = "dropfiles";

} // namespace

extern "C" {

// Nothing is sent for a null view or a name the view has no attribute for.
void patcherview_attr_modified(t_patcherview *x, const char *attrname) {
    if (!x) return;
    if (t_object *attr = object_attr_get(&x->ob, S(attrname))) object_notify(x, S("attr_modified"), attr);
}

// Besides the clients' notice, the patcher is asked to announce a workspace change.
void patcherview_titlechanged(t_patcherview *x) {
    patcherview_attr_modified(x, "title");
    send_if(x->patcher, "notifykivoworkspacechange", nullptr);
}

// The visible count moves only on the first showing. Pending redraws are drawn before the window
// shows. With `front`, focus goes to the window's default focus component when it gives one.
// Otherwise a window whose "focusonvis" answers 0 keeps focus where it is, and the canvas, or the
// patcher's default focus box, takes it.
void patcherview_dovisible(t_patcherview *x, long front) {
    if (!x) return;
    if (!x->visible) {
        x->visible = 1;
        count_visible(x, 1);
    }
    jpatcher_redrawpendingnow(x->patcher);
    juce::Component *focus = nullptr;
    if (x->wind) {
        object_method(x->wind, S("vis"), reinterpret_cast<void *>(front));
        if (front && notify_find_method(x->wind, "getdefaultfocuscomponent"))
            object_method(x->wind, S("getdefaultfocuscomponent"), &focus);
    }
    send_boxes(x, "patcherview_vis");
    if (x->component) x->component->patcherviewnotify_viewspan();
    if (x->wind && front && x->component) {
        if (focus) {
            focus->grabKeyboardFocus();
        } else {
            if (notify_find_method(x->wind, "focusonvis") && !object_method(x->wind, S("focusonvis"))) return;
            juce::Component *candidate = x->component;
            if (BoxComponent *editing = x->component->getCurrentEditBox()) editing->beginEdit(nullptr);
            t_jpatcher *p = jpatcher_cast(x->patcher);
            // The default focus box is found by name first, then by id. Its contained component
            // takes focus when it has one, else the box component; if no box is found, the canvas
            // keeps the focus.
            t_symbol *name = p ? p->defaultfocusbox : nullptr;
            if (name && name->name[0]) {
                t_object *box = jpatcher_getnamedbox(x->patcher, name);
                if (!box) box = jpatcher_getboxfromid(x->patcher, name);
                if (BoxComponent *b = box_component(x, box))
                    candidate = b->containedComponent ? b->containedComponent.get() : b;
            }
            candidate->grabKeyboardFocus();
        }
    }
    patcherview_attr_modified(x, "visible");
    send_if(x->patcher, "notifykivoworkspacechange", nullptr);
}

// A hidden view ignores the message, so the visible count is taken down once per showing.
void patcherview_invis(t_patcherview *x) {
    if (!x || !x->visible) return;
    // Only a view with a window keeps the patcher's window rectangle.
    if (x->wind && patcher_long(x->patcher, "numwindowviews") == 1) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(&x->ob, S("rect"), &ac, &av) == KIVO_ERR_NONE && ac >= 4)
            object_attr_setvalueof(x->patcher, S("defrect"), 4, av);
        if (av) sysmem_freeptr(av);
    }
    send_if(x->owner, "patcherview_invis", x);
    // "closebang" is sent unless the window is being rebuilt or is of class "hostwind".
    if (!x->window_rebuilding && (!x->wind || object_classname(x->wind) != S("hostwind")))
        jpatcher_closebang(x->patcher);
    x->visible = 0;
    count_visible(x, -1);
    // Only a window the view made is hidden here. Its top-level bounds are read before "invis" and
    // set back after, so the next showing finds it in place. The SafePointer turns null if that
    // component is deleted meanwhile.
    if (x->ownswind && x->wind) {
        // The window keeps its place for the next showing.
        juce::Component::SafePointer<juce::Component> top;
        juce::Rectangle<int> bounds;
        if (x->component) {
            top = x->component->getTopLevelComponent();
            if (top) bounds = top->getBounds();
        }
        object_method(x->wind, S("invis"), reinterpret_cast<void *>(static_cast<long>(x->closing)));
        if (top && top.getComponent() != x->component) top->setBounds(bounds);
    }
    send_boxes(x, "patcherview_invis");
    patcherview_attr_modified(x, "visible");
    // Temporary windows are forgotten on every hide; the list does not free the windows
    // themselves.
    if (x->tempwindows) object_free(x->tempwindows);
    x->tempwindows = nullptr;
    send_if(x->patcher, "notifykivoworkspacechange", nullptr);
}

// Each listener is deleted, which also takes it off the canvas, then the list itself is freed and
// cleared.
void patcherview_release_mouselisteners(t_patcherview *x) {
    if (!x || !x->mouselisteners) return;
    for (t_linklistelem *n = x->mouselisteners->head; n; n = n->next)
        delete static_cast<PatcherviewMouseListener *>(n->item);
    object_free(x->mouselisteners);
    x->mouselisteners = nullptr;
}

// The notifications and "window" take typed atoms; the direct messages are called from C with
// their own argument types (AT_CANT). "scrollto" is in both: the C form takes a point and an
// animation flag, and the typed wrapper adds "scrollto x y".
void patcherview_notify_addmethods(t_class *c) {
    class_addmethod(c, M(m_patchernotify), "patchernotify", AT_GIMME, 0);
    class_addmethod(c, M(m_boxnotify), "boxnotify", AT_GIMME, 0);
    class_addmethod(c, M(m_linenotify), "linenotify", AT_GIMME, 0);
    class_addmethod(c, M(m_window), "window", AT_GIMME, 0);
    struct Msg {
        const char *name;
        method m;
    };
    const Msg direct[] = {
        {"notify", M(m_notify)},
        {"okclose", M(m_okclose)},
        {"forbidclose", M(m_forbidclose)},
        {"close", M(m_close)},
        {"hidewindow", M(m_hidewindow)},
        {"wclose", M(m_wclose)},
        {"activate", M(m_activate)},
        {"vis", M(m_vis)},
        {"makevisible", M(m_makevisible)},
        {"makefrontmost", M(m_vis)},
        {"invis", M(m_invis)},
        {"moveifoffdisplay", M(m_moveifoffdisplay)},
        {"addmouselistener", M(m_addmouselistener)},
        {"removemouselistener", M(m_removemouselistener)},
        {"setcontainedcomponent", M(m_setcontainedcomponent)},
        {"getcontainedcomponent", M(m_getcontainedcomponent)},
        {"forgetcontainedcomponent", M(m_forgetcontainedcomponent)},
        {"startprogress", M(m_startprogress)},
        {"stopprogress", M(m_stopprogress)},
        {"dragactive", M(m_dragactive)},
        {"scrollto", M(m_scrollto)},
        {"scrollviewtoshow", M(m_scrollviewtoshow)},
        {"scrollselectedobjectsintoview", M(m_scrollselectedobjectsintoview)},
        {"tinge", M(m_tinge)},
        {"fadetinge", M(m_fadetinge)},
        {"resizenotify", M(m_resizenotify)},
        {"visiblecanvasrectnotify", M(m_visiblecanvasrectnotify)},
        {"savewindow", M(m_savewindow)},
        {"fullscreen", M(m_fullscreen)},
        {"topmost", M(m_topmost)},
        {"extension", M(m_extension)},
        {"ownerdrawsresizer", M(m_ownerdrawsresizer)},
        {"seteventcontextparam", M(m_seteventcontextparam)},
        {"recreate_vis", M(m_recreate_vis)},
        {"recreate_invis", M(m_recreate_invis)},
        {"showtarget", M(m_showtarget)},
        {"invalidateboxlayer", M(m_invalidateboxlayer)},
        {"removeboxlayer", M(m_removeboxlayer)},
        {"getboxlayer", M(m_getboxlayer)},
        {"invalidateallboxlayers", M(m_invalidateallboxlayers)},
        {"getdrawerwidth", M(m_getdrawerwidth)},
        {"updatelookandfeel", M(m_updatelookandfeel)},
        {"removeclickscreen", M(m_removeclickscreen)},
        {"update_jpatcher_toolbars_unpinned_last_save_attr", M(m_update_unpinned_last_save)},
        {"disableui", M(m_disableui)},
        {"select", M(m_select)},
        {"isinterestedinfiledrag", M(m_isinterestedinfiledrag)},
        {"dragenter", M(m_filedrag<k_dragenter>)},
        {"dragmove", M(m_filedrag<k_dragmove>)},
        {"dragexit", M(m_filedrag<k_dragexit>)},
        {"dropfiles", M(m_filedrag<k_dropfiles>)},
        {"opendrawerwithpatcherview", M(m_opendrawerwithpatcherview)},
        {"deactivatedrawerview", M(m_deactivatedrawerview)},
        {"kivowindow", M(m_kivowindow)},
        {"processactive", M(m_processactive)},
        {"addtempwindow", M(m_addtempwindow)},
        {"removetempwindow", M(m_removetempwindow)},
        {"setchildcomponent", M(m_setchildcomponent)},
        {"updateoffset", M(m_updateoffset)},
        {"hasfocus", M(m_hasfocus)},
    };
    for (const Msg &m : direct) class_addmethod(c, m.m, m.name, AT_CANT, 0);
    class_addmethod(c, M(m_addclickscreen), "addclickscreen", AT_GIMME, 0);
    class_addtypedwrapper(c, M(m_scrollto_typed), "scrollto", AT_GIMME, 0);
    // The drawer state is a read-only attribute computed from the frame on each get. If the class
    // refuses it, the attribute object is freed.
    if (t_object *a = attribute_new("patcherdraweropen", S("long"), ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET,
                                    M(patcherdraweropen_get), nullptr))
        if (class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

// Anything that is not a patcher view, or a view with no panel shown, is ignored.
void patcherview_hideslideouts(t_object *view, long flags) {
    if (!view || !patcherview_cast(view)) return;
    t_object *panel = kivo::view::patcherbrowser_visiblefortarget(view);
    if (!panel) return;
    if (flags & 1)
        object_method(panel, S("shrink"));
    else
        object_free(panel);
}

// Answers the view's message of the same name for callers that hold only the view object.
void patcherview_update_jpatcher_toolbars_unpinned_last_save_attr(t_object *view) {
    if (t_patcherview *x = view ? patcherview_cast(view) : nullptr) m_update_unpinned_last_save(x);
}

} // extern "C"
