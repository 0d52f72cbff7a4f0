/*
 * The patcher's messages of the old text format: each line of an old text
 * patcher is "#P selector ..." sent to the patcher being built. The box
 * lines and "connect" live elsewhere (patcher_class.cpp, patcher_edit.cpp);
 * these are the rest: window settings, hidden creation, cords with
 * midpoints and colours, background colour, the end of a subpatcher,
 * naming the newest box, and the old font state.
 *
 * Invariants:
 * - `window_flags` are non-zero only during one "window" call that reaches
 *   a view.
 * - `hidden_creation` is restored when "hidden" returns, whatever the
 *   message it carried did.
 * - "pop" acts only on a patcher still importing: a finished patcher
 *   keeps "#P" and "#B" as they are, since its creation parent and box
 *   are borrowed pointers that may be long gone.
 * - A popped patcher is the kernel's newest object, so that the
 *   "#P newobj ... p NAME" line after it takes it as its subpatcher.
 * - A "#P newobj" box is never handed a box, a cord, or a patcher that is
 *   unfinished or already in a box (jpatcher_legacy_screennewest).
 *
 * Main thread only, like every patcher message.
 */
#include "patcher/vpatcher_internal.h"

#include <algorithm>
#include <vector>

#include "boxes/jbox_internal.h"
#include "boxes/jpatchline.h"
#include "kivo/class.h"
#include "kernel/classhelp.h"
#include "kivo/dispatch.h"
#include "kivo/inout.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "patcher/patcher_edit_hooks.h"
#include "kivo/registry.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_edit.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_queries.h"

namespace {

using kivo::classhelp::M;

bool is_sym(const t_atom *a, const char *name) {
    return atom_gettype(a) == AT_SYM && atom_getsym(a) == gensym(name);
}

bool is_numeric_atom(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

// The outlet of the patcher-control object whose message is running, or
// null: its objects publish a cell holding it under the symbol.
t_outlet *thispatcher_outlet() {
    auto **cell = reinterpret_cast<t_outlet **>(gensym("g_thispatcher_out")->thing);
    return cell ? *cell : nullptr;
}

// ---- "window"

// "setfont": the old default font of the patcher's boxes.
void window_setfont(t_jpatcher *x, long argc, t_atom *argv) {
    if (argc < 2 || atom_gettype(argv + 1) != AT_SYM || !x->legacy_font) return;
    t_symbol *name = atom_getsym(argv + 1);
    long number = -100;
    if (name == gensym("Sans Serif")) {
        // The patcher's own font stands for the system's sans-serif one.
        name = x->fontname ? x->fontname : gensym("");
        long n = fontinfo_getnumber(name);
        if (n >= 0) number = n;
    } else {
        char replaced = 0;
        t_symbol *mapped = fontmap_getmapping(name, &replaced);
        if (replaced && mapped) {
            name = mapped;
            number = -200;
        } else {
            long n = fontinfo_getnumber(name);
            if (n >= 0) number = n;
        }
    }
    x->legacy_font->fontname = name;
    x->legacy_font->fontnum = static_cast<short>(std::clamp<long>(number, -32768, 32767));
    if (argc > 2 && is_numeric_atom(argv + 2)) x->legacy_font->fontsize = atom_getfloat(argv + 2);
}

// A rectangle value as a whole number; a rectangle set from outside may
// hold values no long can.
t_atom_long whole_number(double v) {
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return static_cast<t_atom_long>(9.2e18);
    if (v <= -9.2e18) return static_cast<t_atom_long>(-9.2e18);
    return static_cast<t_atom_long>(v);
}

// "getsize" without a view: the stored rectangle as left, top, right,
// bottom out of the running patcher-control object.
void window_getsize(t_jpatcher *x) {
    t_outlet *out = thispatcher_outlet();
    if (!out) return;
    t_atom av[5];
    atom_setsym(av, gensym("size"));
    atom_setlong(av + 1, whole_number(x->defrect[0]));
    atom_setlong(av + 2, whole_number(x->defrect[1]));
    atom_setlong(av + 3, whole_number(x->defrect[0] + x->defrect[2]));
    atom_setlong(av + 4, whole_number(x->defrect[1] + x->defrect[3]));
    outlet_anything(out, gensym("window"), 5, av);
}

void window_msg(t_jpatcher *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return;
    t_symbol *sub = atom_getsym(argv);
    if (sub == gensym("linecount")) {
        if (argc > 1 && atom_gettype(argv + 1) == AT_LONG) x->linecount = static_cast<long>(atom_getlong(argv + 1));
        return;
    }
    if (sub == gensym("setfont")) {
        window_setfont(x, argc, argv);
        return;
    }
    if (t_object *view = jpatcher_getnthview(&x->ob, 0)) {
        // The flags tell the window that a visible view rebuilds it, for
        // this one call.
        const unsigned char kept = x->window_flags[1];
        if (sub == gensym("exec") && patcherview_get_visible(view)) x->window_flags[0] = x->window_flags[1] = 1;
        object_method_typed(view, gensym("window"), argc, argv, nullptr);
        x->window_flags[1] = kept;
        x->window_flags[0] = 0;
        return;
    }
    if (sub == gensym("getsize")) {
        window_getsize(x);
        return;
    }
    // No window yet: the setting waits until the patcher is shown, and the
    // window's own handler judges it then.
    jpatcher_appendvismessage(&x->ob, gensym("window"), argc, argv);
    if (x->legacy) {
        for (long i = 0; i < argc; ++i) {
            if (is_sym(argv + i, "nogrow")) {
                x->statusbarvisible = 0;
                x->toolbarvisible = 0;
                break;
            }
        }
    }
}

// ---- "hidden"

void *hidden_msg(t_jpatcher *x, t_symbol *, long argc, t_atom *argv) {
    // "hidden hidden ..." means no more than one "hidden": the repeats are
    // dropped rather than nested, so a long line cannot deepen the stack.
    while (argc > 0 && argv && is_sym(argv, "hidden")) {
        --argc;
        ++argv;
    }
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return nullptr;
    const long saved = x->hidden_creation;
    x->hidden_creation = 1;
    void *result = typedmess(&x->ob, atom_getsym(argv), static_cast<short>(std::min<long>(argc - 1, 32767)),
                             argv + 1);
    x->hidden_creation = saved;
    return result;
}

// ---- cords

long fasten_msg(t_jpatcher *x, t_symbol *, long argc, t_atom *argv) {
    x->last_line = nullptr;
    if (!argv) argc = 0;
    jpatcher_connect(&x->ob, gensym("connect"), std::min<long>(argc, 4), argv);
    t_object *cord = x->last_line;
    if (!cord) return -1;
    // The midpoints are pairs after the four cord atoms; an odd last value
    // has no partner and is ignored.
    const long count = (argc & ~1L) - 4;
    if (count <= 0) return 0;
    std::vector<t_atom> points(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) atom_setfloat(&points[i], static_cast<double>(atom_getlong(argv + 4 + i)));
    object_attr_setvalueof(cord, gensym("midpoints"), count, points.data());
    return 0;
}

void lcolor_msg(t_jpatcher *x, t_atom_long n) {
    if (!x->last_line) return;
    t_jrgba c{0.6667, 0.6667, 0.6667, 1.0};
    if (n <= 0) {
        c = x->default_plcolor;
        jpatcher_getdefaultcolor(&x->ob, gensym("default_plcolor"), &c);
    } else if (n >= 2) {
        set_jrgba_from_boxcolor_index(static_cast<long>(n), &c);
    }
    jpatchline_set_color(x->last_line, &c);
}

// ---- background

void brgba_msg(t_jpatcher *x, t_symbol *, long argc, t_atom *argv) {
    t_jrgba c;
    if (atomstojrgba(argc, argv, &c) != 0) return;
    x->locked_bgcolor = c;
    jpatcher_notify_views(x, gensym("locked_bgcolor"));
    object_notify(&x->ob, gensym("locked_bgcolor"), nullptr);
}

void brgb_msg(t_jpatcher *x, t_symbol *, long argc, t_atom *argv) {
    t_atom rgba[4];
    for (long i = 0; i < 3; ++i)
        atom_setfloat(rgba + i, i < argc && argv ? static_cast<double>(atom_getlong(argv + i)) / 255.0 : 0.0);
    atom_setfloat(rgba + 3, 1.0);
    brgba_msg(x, gensym("brgba"), 4, rgba);
}

void setbglock_msg(t_jpatcher *x, t_atom_long on) {
    x->bglocked = on ? 1 : 0;
    jpatcher_notify_views(x, gensym("bglocked"));
}

// ---- the end of a subpatcher, naming, the rest

void *pop_msg(t_jpatcher *x, t_atom_long show) {
    if (!x->importing) return nullptr;
    if (show && !g_dont_show_subpatchers && !gensym("inhibit_subpatcher_vis")->thing)
        jpatcher_vis_imp(&x->ob, 1);
    // Hands "#P" and "#B" back to the enclosing patcher and box, ends the
    // import and queues the load-time pass.
    jpatcher_pop(x);
    g_kivo_newest = &x->ob;
    return x;
}

void objectname_msg(t_jpatcher *, t_symbol *name) {
    if (t_object *box = gensym("g_kivo_newest_box")->thing) jbox_set_varname(box, name);
}

long getlinecount_msg(t_jpatcher *x) { return x->linecount; }

// Old text records the scroll position; the view keeps its own.
void origin_msg(t_jpatcher *, t_symbol *, long, t_atom *) {}

} // namespace

extern "C" {

void jpatcher_appendvismessage(t_object *p, t_symbol *selector, long argc, t_atom *argv) {
    t_jpatcher *x = jpatcher_cast(p);
    if (!x || !selector) return;
    if (!x->vismessages && !(x->vismessages = linklist_new())) return;
    // The list owns the invocations; it frees them once they have run.
    if (!g_patcher_edit_hooks.newinvocation) return;
    if (t_invocation *inv = g_patcher_edit_hooks.newinvocation(p, selector, argv ? argc : 0, argv))
        linklist_append(x->vismessages, inv);
}

void jpatcher_legacy_screennewest(void) {
    t_object *o = g_kivo_newest;
    if (!o) return;
    // Every object made counts as the newest, the box a line just made and
    // the cord of a "connect" too; a box holding either would free it
    // twice. A patcher is taken only once it is complete and in no box.
    bool takeable = !jbox_cast(o) && !jpatchline_cast(o);
    if (t_jpatcher *p = jpatcher_cast(o)) takeable = !p->importing && !p->box && !p->freed;
    if (!takeable) g_kivo_newest = nullptr;
}

short jpatcher_getboxfont(t_object *p, short fontnum, double *size, t_symbol **name) {
    t_jpatcher *x = jpatcher_cast(p);
    const t_jpatcher_legacyfont *f = x ? x->legacy_font : nullptr;
    if (!f || f->fontnum == -1) {
        if (name) *name = fontinfo_getname(fontnum);
        return fontnum;
    }
    // The stored size, scaled for import as any old size is.
    if (size) *size = f->fontsize * fontinfo_getsize(1);
    if (name) {
        t_symbol *stored = f->fontname ? f->fontname : gensym("");
        if (f->fontnum == -100 || f->fontnum == 0) {
            t_symbol *byname = fontinfo_getname(fontnum);
            *name = byname && byname->name[0] ? byname : stored;
        } else {
            *name = stored;
        }
    }
    return 0;
}

void jpatcher_legacy_addmethods(t_class *c) {
    class_addmethod(c, M(window_msg), "window", AT_GIMME, 0);
    class_addmethod(c, M(hidden_msg), "hidden", AT_GIMME, 0);
    class_addmethod(c, M(fasten_msg), "fasten", AT_GIMME, 0);
    class_addmethod(c, M(lcolor_msg), "lcolor", AT_DEFLONG, 0);
    class_addmethod(c, M(brgb_msg), "brgb", AT_GIMME, 0);
    class_addmethod(c, M(brgba_msg), "brgba", AT_GIMME, 0);
    class_addmethod(c, M(setbglock_msg), "setbglock", AT_DEFLONG, 0);
    class_addmethod(c, M(pop_msg), "pop", AT_DEFLONG, 0);
    class_addmethod(c, M(objectname_msg), "objectname", AT_SYM, 0);
    class_addmethod(c, M(getlinecount_msg), "getlinecount", 0);
    class_addmethod(c, M(origin_msg), "origin", AT_GIMME, 0);
}

} // extern "C"
