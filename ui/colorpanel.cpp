/*
 * The colour panel bridge and its proxies (ui/colorpanel.h).
 *
 * Invariants: one panel for the process, registered under a unique name
 * and never freed; at most one proxy owns it (`current`), and that proxy
 * alone is attached to it, so the panel's notifications reach only the
 * owner. A freed proxy takes the panel back first, so `current` never
 * dangles.
 *
 * A proxy's state follows the panel's notifications:
 *
 *     1 idle --colorchanged/begin--> 2 changing --colormouseup/end--> 3 ended
 *     3 --colorchanged/begin--> 2        any --panelattaching--> 1
 *     paneldetaching: 2 -> end, stop (3); 1 and 3 -> stop (unchanged)
 *
 * The end of a change is the release of the mouse, which the panel does
 * not report: a 100 ms timer, armed by each begin, watches the left button.
 */
#include "ui/colorpanel.h"

#include <vector>

#include <juce_events/juce_events.h>

#include "kernel/classhelp.h"
#include "kivo/alerts.h"
#include "kivo/legacyutil.h"
#include "ui/ui_hooks.h"

namespace {

using kivo::classhelp::as_method;

// The "colorpanel" and "colorproxy" classes are registered once by colorpanel_initclass, and later
// calls see these as set and skip registration.
t_class *s_cpclass = nullptr;
t_class *s_proxyclass = nullptr;
// The one panel, made by colorpanel_getinstance on first use; nothing in this file frees it.
t_colorpanel *s_cpinstance = nullptr;

t_symbol *cpsym(const char *s) { return gensym(s); }

// object_notify reaches the objects attached to the panel, and colorpanel_enable attaches only
// `current`, so the owner alone hears it. The colour is passed as the untyped data pointer (null
// for the messages that carry none), hence the const_cast.
void cp_notify_clients(t_colorpanel *x, const char *msg, const t_jrgba *c) {
    object_notify(x, cpsym(msg), const_cast<t_jrgba *>(c));
}

// ---- the mouse-track timer

void cp_mouseup(t_colorpanel *x);

// Polls the left mouse button every 100 ms while armed; the first tick that finds it up disarms
// and sends colormouseup, so one drag ends exactly once.
class ColorPanelMouseTrackTimer final : public juce::Timer {
public:
    explicit ColorPanelMouseTrackTimer(t_colorpanel *p) : panel(p) {}
    void timerCallback() override { tick(IsLeftMouseButtonDown() != 0); }
    // Split from timerCallback so colorpanel_test_tick can give the button state. Once disarmed,
    // later ticks do nothing until the next begin arms it again; the timer itself keeps running
    // until cp_stoptracking.
    void tick(bool leftdown) {
        if (!armed || leftdown) return;
        armed = false;
        cp_mouseup(panel);
    }
    t_colorpanel *panel;
    bool armed = false;
};

// The C struct keeps the timer as void *, so it is cast back here.
ColorPanelMouseTrackTimer *cp_timer(t_colorpanel *x) { return static_cast<ColorPanelMouseTrackTimer *>(x->timer); }

void cp_starttracking(t_colorpanel *x) {
    // The timer is made on the first begin and then reused; a later begin restarts its 100 ms
    // interval.
    if (!x->timer) x->timer = new ColorPanelMouseTrackTimer(x);
    cp_timer(x)->armed = true;
    cp_timer(x)->startTimer(100);
    // `tracking` tells colorpanel_enable that there is a timer to stop when the panel is taken
    // back.
    x->tracking = 1;
}

// Stopping keeps the timer object, so the next begin reuses it.
void cp_stoptracking(t_colorpanel *x) {
    if (x->timer) {
        cp_timer(x)->stopTimer();
        cp_timer(x)->armed = false;
    }
    x->tracking = 0;
}

void cp_mouseup(t_colorpanel *x) { cp_notify_clients(x, "colormouseup", nullptr); }

// ---- the shell's panel

void cp_bridge_init(t_object *receiver) {
    // The three bridges do nothing when the shell has not set its hook. A null receiver, sent by
    // cp_panelclosing, stops the shell sending the panel's messages here.
    if (g_ui_hooks.colorpanel_init) g_ui_hooks.colorpanel_init(receiver);
}
void cp_bridge_show(const t_jrgba *c) {
    if (g_ui_hooks.colorpanel_show) g_ui_hooks.colorpanel_show(c, 1);
}
void cp_bridge_setcolor(const t_jrgba *c) {
    if (g_ui_hooks.colorpanel_setcolor) g_ui_hooks.colorpanel_setcolor(c);
}

// ---- a colour picked with no owner: the frontmost patcher's selection

void cp_append_objects(t_object *view, const char *attr, std::vector<t_object *> &out) {
    // The attribute comes back as an atom array that this code frees, whether or not the read
    // succeeded. Only non-null object atoms are kept.
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(view, cpsym(attr), &ac, &av) == KIVO_ERR_NONE)
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == AT_OBJ && atom_getobj(av + i))
                out.push_back(static_cast<t_object *>(atom_getobj(av + i)));
    if (av) sysmem_freeptr(av);
}

void cp_apply_to_front(const t_jrgba *c) {
    // The frontmost window must be a jwind whose owner is a patcherview. Selected boxes and then
    // selected cords go into one list, so the hook makes a single colorchange; nothing is sent
    // when nothing is selected.
    t_object *app = cpsym("kivo")->thing;
    t_object *w = app ? object_attr_getobj(app, cpsym("activenonfloatingwindow")) : nullptr;
    if (!w || object_classname(w) != cpsym("jwind") || !zgetfn(w, cpsym("getowner"))) return;
    auto *view = static_cast<t_object *>(object_method(w, cpsym("getowner")));
    if (!view || object_classname(view) != cpsym("patcherview")) return;
    std::vector<t_object *> objects;
    cp_append_objects(view, "selectedboxes", objects);
    cp_append_objects(view, "selectedlines", objects);
    if (objects.empty() || !g_ui_hooks.colorchange) return;
    g_ui_hooks.colorchange(view, static_cast<long>(objects.size()), objects.data(), c);
}

// ---- "colorpanel" messages

void cp_colorchanged(t_colorpanel *x, const t_jrgba *c) {
    // A null colour is ignored. With an owner, the colour goes to it as a notification; without
    // one, it recolours the front patcher's selection.
    if (!c) return;
    if (x->current) cp_notify_clients(x, "colorchanged", c);
    else cp_apply_to_front(c);
}

void cp_panelclosing(t_colorpanel *x) {
    // Only a panel that the bridge opened reacts. Taking the panel back from `current` (which may
    // be null) also stops the mouse tracking.
    if (!x->shown) return;
    cp_bridge_init(nullptr);
    colorpanel_enable(x->current, nullptr, 0);
    x->shown = 0;
}

t_kivo_err cp_notify(t_colorpanel *x, t_symbol *, t_symbol *msg, void *, void *) {
    // A "free" notification is handled as the panel closing; every other message is ignored.
    if (msg == cpsym("free")) cp_panelclosing(x);
    return KIVO_ERR_NONE;
}

// ---- "colorproxy"

void cpx_call(t_colorproxy *p, long kind, const t_jrgba *c) {
    if (p->callback) p->callback(p->userdata, kind, c);
}

// The owner hears begin before tracking is armed; state 2 makes the following colorchanged
// messages arrive as changes.
void cpx_begin(t_colorproxy *p, const t_jrgba *c) {
    cpx_call(p, COLORPROXY_BEGIN, c);
    if (s_cpinstance) cp_starttracking(s_cpinstance);
    p->state = 2;
}

t_kivo_err cpx_notify(t_colorproxy *p, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // Only notifications from the one panel count. For example, from state 1 the sequence
    // colorchanged, colorchanged, colormouseup gives BEGIN, CHANGE, END and leaves state 3. A
    // further colorchanged then begins again.
    if (sender != s_cpinstance) return KIVO_ERR_NONE;
    const auto *c = static_cast<const t_jrgba *>(data);
    if (msg == cpsym("panelattaching")) {
        p->state = 1;
    } else if (msg == cpsym("colorchanged")) {
        if (p->state == 2) cpx_call(p, COLORPROXY_CHANGE, c);
        else cpx_begin(p, c);
    } else if (msg == cpsym("colormouseup")) {
        // END is sent at most once per change: a repeated mouse-up in state 3 is dropped.
        if (p->state != 3) {
            p->state = 3;
            cpx_call(p, COLORPROXY_END, nullptr);
        }
    } else if (msg == cpsym("paneldetaching")) {
        if (p->state == 2) {
            p->state = 3;
            cpx_call(p, COLORPROXY_END, nullptr);
        }
        // STOP comes after any END, so an owner in the middle of a change hears its end before
        // losing the panel.
        cpx_call(p, COLORPROXY_STOP, nullptr);
    }
    return KIVO_ERR_NONE;
}

// The message form goes through colorproxy_enable, so it also respects the dialog suppression used
// by tests.
void cpx_enable_method(t_colorproxy *p, const t_jrgba *c, long show) { colorproxy_enable(p, c, show); }

// Freeing a proxy takes the panel back, so `current` never points at a freed proxy. It also stops
// the mouse tracking whichever proxy owns the panel.
void cpx_free(t_colorproxy *p) { colorpanel_enable(p, nullptr, 0); }

} // namespace

extern "C" {

void colorpanel_initclass(void) {
    if (!s_cpclass) {
        t_class *c = class_new("colorpanel", nullptr, nullptr, sizeof(t_colorpanel), nullptr, 0);
        class_addmethod(c, as_method(cp_colorchanged), "colorchanged", AT_CANT, 0);
        class_addmethod(c, as_method(cp_panelclosing), "panelclosing", 0);
        class_addmethod(c, as_method(cp_notify), "notify", AT_CANT, 0);
        class_register(cpsym("nobox"), c);
        s_cpclass = c;
    }
    if (!s_proxyclass) {
        t_class *c = class_new("colorproxy", nullptr, as_method(cpx_free), sizeof(t_colorproxy), nullptr, 0);
        class_addmethod(c, as_method(cpx_enable_method), "enable", AT_CANT, 0);
        class_addmethod(c, as_method(cpx_notify), "notify", AT_CANT, 0);
        class_register(cpsym("nobox"), c);
        s_proxyclass = c;
    }
    // Making the panel here means it exists once the classes do.
    colorpanel_getinstance();
}

t_colorpanel *colorpanel_getinstance(void) {
    if (s_cpinstance) return s_cpinstance;
    if (!s_cpclass) colorpanel_initclass();
    if (!s_cpclass) return nullptr;
    // When the class or the allocation fails, null is returned and the next call tries again.
    s_cpinstance = static_cast<t_colorpanel *>(object_alloc(s_cpclass));
    if (!s_cpinstance) return nullptr;
    s_cpinstance->color = {0, 0, 0, 1};
    // The panel is registered under a fresh unique name rather than a fixed one.
    object_register(cpsym("nobox"), symbol_unique(), s_cpinstance);
    return s_cpinstance;
}

void colorpanel_enable(t_colorproxy *proxy, const t_jrgba *color, long show) {
    t_colorpanel *x = colorpanel_getinstance();
    if (!x) return;
    if (color) {
        // Handing the panel to the proxy that already owns it sends no notifications and only
        // updates the colour.
        if (proxy != x->current) {
            if (t_colorproxy *old = x->current) {
                // The old owner is told before it is detached so it still hears paneldetaching
                // (its END and STOP). The new owner is attached before panelattaching so it hears
                // the reset to state 1.
                cp_notify_clients(x, "paneldetaching", nullptr);
                object_detach_byptr(old, x);
            }
            x->current = proxy;
            // A null proxy with a colour leaves the panel ownerless, and it then follows the
            // patcher selection.
            if (proxy) {
                object_attach_byptr_register(proxy, x, cpsym("nobox"));
                cp_notify_clients(x, "panelattaching", nullptr);
            }
        }
        x->color = *color;
        // show zero only updates the colour in the shell's panel. show non-zero registers this
        // panel as the receiver, opens the shell's panel and marks it shown.
        if (!show) {
            cp_bridge_setcolor(color);
        } else {
            cp_bridge_init(&x->ob);
            cp_bridge_show(color);
            x->shown = 1;
        }
        return;
    }
    // Without a colour the call takes the panel back: tracking stops for any caller, but only the
    // current owner is detached and told.
    if (x->tracking) cp_stoptracking(x);
    if (proxy && proxy == x->current) {
        cp_notify_clients(x, "paneldetaching", nullptr);
        object_detach_byptr(proxy, x);
        x->current = nullptr;
    }
}

long colorpanel_followsselection(void) { return s_cpinstance && s_cpinstance->shown && !s_cpinstance->current; }

void colorpanel_selectioncolor(const t_jrgba *color) {
    // A null colour means the selection has mixed colours, and the panel keeps what it shows.
    if (!color || !colorpanel_followsselection()) return;
    s_cpinstance->color = *color;
    cp_bridge_setcolor(color);
}

t_colorproxy *colorproxy_new(t_colorproxy_fn callback, void *userdata) {
    if (!s_proxyclass) colorpanel_initclass();
    auto *p = s_proxyclass ? static_cast<t_colorproxy *>(object_alloc(s_proxyclass)) : nullptr;
    if (!p) return nullptr;
    p->callback = callback;
    p->userdata = userdata;
    // A new proxy starts in state 1 but is not attached until colorpanel_enable hands it the panel
    // with a colour.
    p->state = 1;
    return p;
}

void colorproxy_enable(t_colorproxy *proxy, const t_jrgba *color, long show) {
    if (g_kivo_testing_dialogsuppress) return;
    colorpanel_enable(proxy, color, show);
}

void colorproxy_setcolor(t_colorproxy *proxy, const t_jrgba *color) {
    // Only the owner can set the colour. Nothing is sent to the proxy from here.
    if (!proxy || !color || !s_cpinstance || s_cpinstance->current != proxy) return;
    s_cpinstance->color = *color;
    cp_bridge_setcolor(color);
}

void colorpanel_test_tick(long leftbuttondown) {
    // Before the first begin there is no timer, so a tick does nothing.
    if (s_cpinstance && s_cpinstance->timer) cp_timer(s_cpinstance)->tick(leftbuttondown != 0);
}

} // extern "C"
