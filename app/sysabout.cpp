/*
 * The About window: a locked patcher of fixed size, centred on the first
 * display's work area, showing the version, the legal notice and a button
 * that copies the support information to the clipboard. The nobox
 * "sysabout" object owns it and forgets it when it is freed, so the next
 * showing builds a new one.
 */
#include <cstddef>
#include <cstdio>

#include "app/workspace_internal.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "prefs/translation.h"

#ifndef KIVO_RELEASE_TEXT
#define KIVO_RELEASE_TEXT nullptr
#endif

extern "C" {

void sysabout_getversion(char *buffer) {
    if (!buffer) return;
    // The release text comes from the build when it names one (version and
    // build tag); otherwise from the packed version number.
    const char *release = KIVO_RELEASE_TEXT;
    if (release) {
        std::snprintf(buffer, KIVO_ALERT_TEXTSIZE, "Version %s (64-bit linux)", release);
        return;
    }
    const unsigned v = static_cast<unsigned short>(g_kivo_version);
    std::snprintf(buffer, KIVO_ALERT_TEXTSIZE, "Version %u.%u.%u (64-bit linux)", v >> 8,
                  (v >> 4) & 0xf, v & 0xf);
}

} // extern "C"

namespace {

struct t_sysabout {
    t_object ob;
    t_object *patcher; // owned, or null once it was freed
    t_object *checker; // owned update checker; none is made on this system
    t_object *window;  // owned window object, while there is one
    // What the window object asks of its owner until patcher views own
    // the window: the patcher's rectangle and title, never dirty.
    double windowrect[4];
    t_symbol *title;
    t_atom_long dirty;
    t_atom_long visible;
};

t_class *g_about_class = nullptr;
t_sysabout *g_about_instance = nullptr;

using kivo::classhelp::as_method;

const char *const kNotice =
    "Kivo is free software. Copyright the Kivo developers. Kivo comes with "
    "ABSOLUTELY NO WARRANTY; see the LICENSE file that came with it for the "
    "terms under which you may use, copy and share it.";

void send_window(t_object *to, const char *text) {
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, text) == 0 && av) {
        typedmess(to, gensym("window"), static_cast<short>(ac), av);
        sysmem_freeptr(av);
    }
}

t_object *build_patcher(t_sysabout *owner, const t_rect &area) {
    const double left = area.x + area.width * 0.5 - 246;
    const double top = area.y + area.height * 0.5 - 222;
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @presentation 0 @noedit 1 @toolbarid \"\"",
                                         left, top, 492.0, 444.0);
    if (!d) return nullptr;
    t_atom a;
    atom_setobj(&a, d);
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(d);
    if (!p) return nullptr;

    object_attr_setlong(p, gensym("locked"), 1);
    const char *title = "About Kivo 7";
    localize_lookupstring(gensym("sysabout"), gensym("About Kivo 7"), &title);
    object_attr_setsym(p, gensym("title"), gensym(title ? title : "About Kivo 7"));
    object_attr_setlong(p, gensym("noedit"), 1);
    if (object_getmethod(p, gensym("window"))) {
        for (const char *w : {"flags nozoom", "flags nominimize", "flags nogrow", "exec"}) send_window(p, w);
    }
    // A patcher not yet registered by name cannot be attached to.
    if (owner && object_attach_byptr(owner, p) != 0) object_attach_byptr_register(owner, p, gensym("nobox"));

    char version[KIVO_ALERT_TEXTSIZE];
    sysabout_getversion(version);
    const char *font = systemfontname();
    newobject_sprintf(p,
                      "@kivoclass comment @patching_rect 17 0 220 12 @fixwidth 1 @text \"%s\" "
                      "@textcolor .8 .8 .8 1. @fontsize 11 @bgcolor 1. 1. 1. 0. @fontname %s",
                      version, font);
    newobject_sprintf(p,
                      "@kivoclass textbutton @varname about_tb @patching_rect 240. 0. 227. 20. "
                      "@text \"Copy support information to clipboard\" @selectioncolor 0.55 0.55 0.55 1. "
                      "@bgcolor 0. 0. 0. 0. @textcolor 0.8 0.8 0.8 1. @color 0.96 0.82 .15 1. "
                      "@bgcolor 0. 0. 0. 0. @fontname %s",
                      font);
    newobject_sprintf(p, "@kivoclass message @hidden 1 @varname about_mm @patching_rect 301. 239. 180. 32. "
                         "@text \";kivo copysupportinfotoclipboard\"");
    t_atom cord[6];
    atom_setsym(cord, gensym("hidden"));
    atom_setsym(cord + 1, gensym("connect"));
    atom_setsym(cord + 2, gensym("about_tb"));
    atom_setlong(cord + 3, 0);
    atom_setsym(cord + 4, gensym("about_mm"));
    atom_setlong(cord + 5, 0);
    typedmess(p, gensym("script"), 6, cord);
    char notice[1024];
    std::snprintf(notice, sizeof notice, "%s", kNotice);
    newobject_sprintf(p, "@kivoclass comment @patching_rect 24 364 464 60 @text \"%s\" @fontname %s "
                         "@fontsize 11 @textcolor .8 .8 .8 1.", notice, font);
    newobject_sprintf(p, "@kivoclass svgcolor @patching_rect 0. 0. 492. 444. @filename aboutbox.svg "
                         "@draggable 0 @freesize 1");
    return p;
}

t_rect first_workarea() {
    t_rect r{0, 0, 0, 0};
    jmonitor_getdisplayrect(1, 0, &r);
    return r;
}

void *sysabout_new() {
    auto *x = static_cast<t_sysabout *>(object_alloc(g_about_class));
    if (!x) return nullptr;
    x->patcher = nullptr;
    x->checker = nullptr; // no update checker on this system
    x->window = nullptr;
    for (double &v : x->windowrect) v = 0;
    x->title = gensym("");
    x->dirty = 0;
    x->visible = 0;
    x->patcher = build_patcher(x, first_workarea());
    return x;
}

void drop_window(t_sysabout *x) {
    t_object *w = x->window;
    x->window = nullptr;
    x->visible = 0;
    if (w) object_free(w);
}

void free_patcher(t_sysabout *x) {
    if (t_object *p = x->patcher) {
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
}

void sysabout_free(t_sysabout *x) {
    drop_window(x);
    if (x->checker) object_free(x->checker);
    x->checker = nullptr;
    free_patcher(x);
    if (g_about_instance == x) g_about_instance = nullptr;
}

void sysabout_notify(t_sysabout *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg == gensym("free") && sender == x->patcher) {
        x->patcher = nullptr;
        drop_window(x);
    }
}

// Every command asked about is enabled while the About window is in front.
long sysabout_updatecommand(t_sysabout *x, t_symbol *cmd, void *) {
    (void)object_commandenabled(&x->ob, cmd);
    return 1;
}

// The window closes as a patcher window does: the patcher goes with it, and
// the next showing builds both again.
void sysabout_close(t_sysabout *x) {
    drop_window(x);
    free_patcher(x);
}

// The window: made by a window object that this instance owns until the
// patcher's own views take that over. A window already shown comes to the
// front instead of a second one.
void open_window(t_sysabout *x) {
    if (t_object *view = jpatcher_get_firstview(x->patcher)) {
        object_attr_setobj(view, gensym("owner"), &x->ob);
        return;
    }
    if (!x->window) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(x->patcher, gensym("defrect"), &ac, &av) == 0 && ac >= 4)
            for (int i = 0; i < 4; ++i) x->windowrect[i] = atom_getfloat(av + i);
        if (av) sysmem_freeptr(av);
        t_symbol *title = object_attr_getsym(x->patcher, gensym("title"));
        x->title = title ? title : gensym("");
        t_atom a;
        atom_setobj(&a, &x->ob);
        x->window = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jwind"), 1, &a));
        if (!x->window) return;
        // The patcher's "window" messages reach no window yet: the window
        // object takes the same flags directly.
        t_atom flags[3];
        atom_setsym(flags, gensym("nozoom"));
        atom_setsym(flags + 1, gensym("nominimize"));
        atom_setsym(flags + 2, gensym("nogrow"));
        object_method_typed(x->window, gensym("jw_flags"), 3, flags, nullptr);
        object_method_typed(x->window, gensym("jw_exec"), 0, nullptr, nullptr);
    }
    x->visible = 1;
    object_method(x->window, gensym("vis"));
    object_method(x->window, gensym("selectwindow"));
}

} // namespace

extern "C" {

void sysabout_initclass(void) {
    if (g_about_class) return;
    t_class *c = class_new("sysabout", as_method(&sysabout_new), as_method(&sysabout_free),
                           sizeof(t_sysabout), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(&sysabout_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(&sysabout_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(&sysabout_close), "close", AT_CANT, 0);
    class_addattr(c, attr_offset_array_new("windowrect", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           offsetof(t_sysabout, windowrect)));
    class_addattr(c, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_sysabout, title)));
    class_addattr(c, attr_offset_new("dirty", gensym("long"), 0, nullptr, nullptr, offsetof(t_sysabout, dirty)));
    class_addattr(c, attr_offset_new("visible", gensym("long"), 0, nullptr, nullptr, offsetof(t_sysabout, visible)));
    class_register(gensym("nobox"), c);
    g_about_class = c;
}

void sysabout_show(void) {
    sysabout_initclass();
    if (!g_about_instance) g_about_instance = static_cast<t_sysabout *>(object_new(gensym("nobox"), gensym("sysabout")));
    t_sysabout *x = g_about_instance;
    if (!x) return;
    if (!x->patcher) x->patcher = build_patcher(x, first_workarea());
    if (!x->patcher) return;
    object_method(x->patcher, gensym("vis"));
    open_window(x);
}

} // extern "C"

namespace kivo::app {

t_object *sysabout_buildpatcher(const t_rect &workarea) { return build_patcher(nullptr, workarea); }
t_object *sysabout_currentpatcher() { return g_about_instance ? g_about_instance->patcher : nullptr; }
t_object *sysabout_currentwindow() { return g_about_instance ? g_about_instance->window : nullptr; }
void sysabout_testfree() {
    if (g_about_instance) object_free(g_about_instance);
    g_about_instance = nullptr;
}

} // namespace kivo::app
