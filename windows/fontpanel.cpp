/*
 * The font panel (include/kivo/fontpanel.h): one "fontpanel" object that
 * follows at most one view (a patcher view or a client window) and holds
 * that view's font targets; the system font window (app/, through
 * windows_hooks.h) shows the first target's font and reports the user's
 * choice as the application object's "fontpanelfont*" attributes, which the
 * panel, attached to that object, sets on the targets.
 *
 * Invariants: the panel is made once (at start-up or first use) and never
 * freed; `targets` is owned and holds `numtargets` pointers (null when 0);
 * the panel is attached to its view and to every target, so a "free" from
 * the view clears the view and the targets, and a "free" from a target
 * takes it out of the array, before any pointer could dangle. The two lists
 * hold font names as keys, each with the empty symbol.
 *
 * A list is written at shutdown only when a name was added to it; when its
 * file existed but could not be read, that file is kept beside the new one
 * ("….unreadable"), so a damaged file never silently becomes an empty one.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/attr_answers.h"
#include "kernel/classhelp.h"
#include "kivo/attr_conv.h"
#include "kivo/fontpanel.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "prefs/preferences.h"
#include "runtime/mainthread_assert.h"
#include "windows/fontpanel_internal.h"
#include "windows/windows_hooks.h"
#include "windows/windows_init.h"


namespace {

using kivo::classhelp::as_method;
using kivo::classhelp::S;

t_class *s_fpclass = nullptr;
t_fontpanel *s_instance = nullptr;
t_object *s_app = nullptr;
t_symbol *s_isfixedwidth = nullptr;
t_symbol *s_P = nullptr;

constexpr const char *kRecentFile = "recentfonts.kivofonts";
constexpr const char *kFavoriteFile = "favoritefonts.kivofonts";

// Lists whose file was there but unreadable, and whether each changed since.
struct ListState {
    bool unreadable = false;
    bool changed = false;
};
ListState s_recentstate, s_favoritestate;

t_object *fp_app_object() {
    if (g_windows_hooks.app_object) return g_windows_hooks.app_object();
    return static_cast<t_object *>(S("kivo")->thing);
}

bool fp_has_method(t_object *o, const char *name) { return o && zgetfn(o, S(name)); }

bool fp_has_attr(t_object *o, t_symbol *name) { return o && object_attr_get(o, name) != nullptr; }

long attr_long(t_object *o, t_symbol *name) { return fp_has_attr(o, name) ? static_cast<long>(object_attr_getlong(o, name)) : 0; }

// ---- listening to the view and the targets
//
// The panel hears "free" from its view and from every target, so that a
// target freed while the panel keeps it (after the view went, or during a
// drag) leaves the array at once instead of being written through later.
// An object that is both the view and a target is attached once.

std::unordered_map<t_object *, int> s_listening;

void listen(t_fontpanel *x, t_object *o) {
    if (!o || o == s_app) return;
    if (s_listening[o]++ == 0) object_attach_byptr_register(x, o, S("nobox"));
}

void unlisten(t_fontpanel *x, t_object *o) {
    auto it = o ? s_listening.find(o) : s_listening.end();
    if (it == s_listening.end()) return;
    if (--it->second == 0) {
        s_listening.erase(it);
        object_detach_byptr(x, o);
    }
}

// ---- the system window

bool window_visible() { return g_windows_hooks.fontwindow_isvisible && g_windows_hooks.fontwindow_isvisible(); }

void window_show(long flag) {
    if (g_windows_hooks.fontwindow_show) g_windows_hooks.fontwindow_show(flag);
}

struct FontOf {
    t_symbol *name = nullptr;
    long face = 0;
    double size = 0;
};

FontOf font_of(t_object *o) {
    FontOf f;
    f.name = object_attr_getsym(o, S("fontname"));
    f.face = static_cast<long>(object_attr_getlong(o, S("fontface")));
    f.size = object_attr_getfloat(o, S("fontsize"));
    return f;
}

void platform_update(t_fontpanel *x) {
    if (!window_visible() || x->numtargets < 1 || !x->targets[0]) return;
    t_object *first = x->targets[0];
    const FontOf f = font_of(first);
    t_jrgba color{0, 0, 0, 1};
    long ac = 0;
    t_atom *av = nullptr;
    if (fp_has_attr(first, S("textcolor")) && object_attr_getvalueof(first, S("textcolor"), &ac, &av) == KIVO_ERR_NONE &&
        ac >= 4) {
        color = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    }
    if (av) sysmem_freeptr(av);
    const long fixedonly = attr_long(first, S("fontpanel_isclientwindow")) ? attr_long(first, s_isfixedwidth) : 0;
    long mixed = 0;
    for (long i = 1; i < x->numtargets && mixed != 7; ++i) {
        if (!x->targets[i]) continue;
        const FontOf g = font_of(x->targets[i]);
        if (g.name != f.name) mixed |= 1;
        if (g.face != f.face) mixed |= 2;
        if (g.size != f.size) mixed |= 4;
    }
    if (f.name && g_windows_hooks.fontwindow_setselection)
        g_windows_hooks.fontwindow_setselection(f.name->name, &color, fixedonly, mixed, f.size);
}

// ---- targets and the followed view

void settargets(t_fontpanel *x, long count, t_object **targets) {
    t_object **old = x->targets;
    const long oldcount = x->numtargets;
    x->targets = nullptr;
    x->numtargets = 0;
    if (count > 0 && targets) {
        x->targets = reinterpret_cast<t_object **>(sysmem_newptr(static_cast<long>(sizeof(t_object *)) * count));
        if (x->targets) { // no memory: the panel has no targets
            std::memcpy(x->targets, targets, sizeof(t_object *) * static_cast<size_t>(count));
            x->numtargets = count;
        }
    }
    // The new ones first, so that a target kept stays attached throughout.
    for (long i = 0; i < x->numtargets; ++i) listen(x, x->targets[i]);
    for (long i = 0; i < oldcount; ++i) unlisten(x, old[i]);
    if (old) sysmem_freeptr(old);
    if (x->numtargets) platform_update(x);
}

// A target is being freed: it leaves the array (every place it holds).
void droptarget(t_fontpanel *x, t_object *o) {
    long kept = 0;
    for (long i = 0; i < x->numtargets; ++i) {
        if (x->targets[i] == o) unlisten(x, o);
        else x->targets[kept++] = x->targets[i];
    }
    x->numtargets = kept;
    if (!kept && x->targets) {
        sysmem_freeptr(x->targets);
        x->targets = nullptr;
    }
}

void reread(t_fontpanel *x) {
    if (!x->view) return;
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<t_object *> objs;
    if (object_attr_getvalueof(x->view, S("fonttarget"), &ac, &av) == KIVO_ERR_NONE)
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == AT_OBJ && atom_getobj(av + i))
                objs.push_back(static_cast<t_object *>(atom_getobj(av + i)));
    if (av) sysmem_freeptr(av);
    settargets(x, static_cast<long>(objs.size()), objs.data());
}

void setview(t_fontpanel *x, t_object *view, bool rereadtargets) {
    if (x->view) {
        if (x->view == view) return;
        if (view) {
            // A window inspecting the current targets does not take the
            // panel over.
            t_object *owner = object_attr_getobj(view, S("owner"));
            if (owner && fp_has_method(owner, "matchinspectees")) {
                std::vector<t_object *> copy(x->targets, x->targets + x->numtargets);
                if (object_method(owner, S("matchinspectees"), x->numtargets, copy.data())) return;
            }
        }
        unlisten(x, x->view);
        x->view = nullptr;
    }
    if (view) {
        if (object_classname(view) != S("patcherview") && !attr_long(view, S("fontpanel_isclientwindow"))) return;
        x->view = view;
        listen(x, view);
        if (rereadtargets) reread(x);
    } else {
        settargets(x, 0, nullptr);
    }
}

// ---- setting the font on the targets

bool value_differs(t_object *o, t_symbol *name, long n, const t_atom *values) {
    long ac = 0;
    t_atom *av = nullptr;
    bool differs = object_attr_getvalueof(o, name, &ac, &av) != KIVO_ERR_NONE || ac != n;
    for (long i = 0; !differs && i < n; ++i) differs = !atom_equal(av + i, values + i);
    if (av) sysmem_freeptr(av);
    return differs;
}

t_jpatchercontroller *box_controller(t_object *o) {
    if (!o || !class_findbyname(S("box"), object_classname(o))) return nullptr;
    t_object *patcher = nullptr;
    if (object_obex_lookup(o, s_P, &patcher) != KIVO_ERR_NONE || !patcher) return nullptr;
    return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
}

long setattr(t_fontpanel *x, t_symbol *name, long n, t_atom *values) {
    if (x->numtargets < 1) return 0;
    if (t_jpatchercontroller *ctl = box_controller(x->targets[0])) {
        std::vector<t_atom> changed;
        changed.reserve(static_cast<size_t>(x->numtargets));
        for (long i = 0; i < x->numtargets; ++i) {
            if (!x->targets[i] || !value_differs(x->targets[i], name, n, values)) continue;
            t_atom a;
            atom_setobj(&a, x->targets[i]);
            changed.push_back(a);
        }
        if (changed.empty()) return 0;
        jpatchercontroller_begintransaction_localized(ctl, S("changefont"));
        jpatchercontroller_setattr(ctl, static_cast<long>(changed.size()), changed.data(), name, 0, n, values);
        jpatchercontroller_endtransaction(ctl);
        return 1;
    }
    for (long i = 0; i < x->numtargets; ++i)
        if (x->targets[i]) object_attr_setvalueof(x->targets[i], name, n, values);
    return 1;
}

void fontinfochanged(t_fontpanel *x) {
    // A target may free others while it reacts; go through a copy.
    std::vector<t_object *> copy(x->targets, x->targets + x->numtargets);
    for (t_object *o : copy)
        if (fp_has_method(o, "fontinfochanged")) object_method(o, S("fontinfochanged"));
}

// ---- the lists

void addname(t_dictionary *d, t_symbol *name, ListState &state) {
    if (!d || !name || !name->name || !*name->name || dictionary_hasentry(d, name)) return;
    dictionary_appendsym(d, name, S(""));
    state.changed = true;
}

// The font names of a file: its keys. A value that is not a string is a
// damaged entry, but the key is still the name the user chose: it is kept,
// with the empty symbol, and the damage reported once.
t_dictionary *readlist(const char *file, short folder, ListState &state) {
    t_dictionary *out = dictionary_new();
    state = {};
    if (!folder) return out;
    char native[4096];
    if (path_toabsolutesystempath(folder, file, native) != 0) return out;
    t_fileinfo info;
    if (path_fileinfo(file, folder, &info) != 0) return out; // none yet
    t_dictionary *d = nullptr;
    if (dictionary_read(file, folder, &d) != KIVO_ERR_NONE || !d) {
        object_error(nullptr, "fontpanel: %s is not a font list; it is left as it is", native);
        state.unreadable = true;
        if (d) object_free(d);
        return out;
    }
    long nkeys = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &nkeys, &keys);
    bool damaged = false;
    for (long i = 0; i < nkeys; ++i) {
        t_atom a;
        if (dictionary_getatom(d, keys[i], &a) != KIVO_ERR_NONE || atom_gettype(&a) != AT_SYM) damaged = true;
        if (keys[i] && *keys[i]->name && !dictionary_hasentry(out, keys[i])) dictionary_appendsym(out, keys[i], S(""));
    }
    if (keys) dictionary_freekeys(d, nkeys, keys);
    object_free(d);
    if (damaged) object_error(nullptr, "fontpanel: %s holds values that are not text; only its font names are kept", native);
    return out;
}

// Only a list that changed since it was read is written: a run that
// changed nothing leaves the preferences folder as it found it.
void writelist(t_dictionary *d, const char *file, short folder, ListState &state) {
    if (!d || !state.changed) return;
    if (state.unreadable) {
        char from[4096];
        if (path_toabsolutesystempath(folder, file, from) == 0) {
            const std::string to = std::string(from) + ".unreadable";
            std::rename(from, to.c_str());
        }
    }
    if (dictionary_write(d, file, folder) != KIVO_ERR_NONE) {
        object_error(nullptr, "fontpanel: unable to write %s", file);
        return;
    }
    state = {};
}

// ---- messages

void fp_show(t_fontpanel *x) {
    window_show(1);
    if (x->numtargets) {
        std::vector<t_object *> copy(x->targets, x->targets + x->numtargets);
        settargets(x, static_cast<long>(copy.size()), copy.data());
    }
}

void fp_hide(t_fontpanel *) { window_show(0); }

void fp_set(t_fontpanel *x, long count, t_object **targets, t_object *view) {
    setview(x, view, false);
    std::vector<t_object *> copy;
    if (count > 0 && targets) copy.assign(targets, targets + count);
    settargets(x, static_cast<long>(copy.size()), copy.data());
}

// What a window shows. Windows answer "getassoc" with the object; a patcher
// view set as the active window is its own (its "getassoc" writes through
// an address instead, which must not be called without one).
t_object *window_assoc(t_object *w) {
    if (!w) return nullptr;
    if (object_classname(w) == S("patcherview")) return w;
    return fp_has_method(w, "getassoc") ? static_cast<t_object *>(object_method(w, S("getassoc"))) : nullptr;
}

void fp_notify(t_fontpanel *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (x->view && sender == x->view) {
            unlisten(x, x->view);
            x->view = nullptr;
            settargets(x, 0, nullptr);
        } else if (sender) {
            droptarget(x, static_cast<t_object *>(sender));
        }
        return;
    }
    if (msg == S("attr_modified") && sender && sender == s_app) {
        t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, S("getname"))) : nullptr;
        t_object *app = s_app;
        long changed = 0;
        if (name == S("activewindow")) {
            t_object *w = object_attr_getobj(app, S("activewindow"));
            setview(x, window_assoc(w), true);
        } else if (name == S("fontpanelfontname")) {
            t_symbol *font = object_attr_getsym(app, S("fontpanelfontname"));
            fontpanel_addrecent(font);
            t_atom a;
            atom_setsym(&a, font ? font : S(""));
            changed = setattr(x, S("fontname"), 1, &a);
        } else if (name == S("fontpanelfontsize")) {
            t_atom a;
            atom_setfloat(&a, object_attr_getfloat(app, S("fontpanelfontsize")));
            changed = setattr(x, S("fontsize"), 1, &a);
        } else if (name == S("fontpanelfontface")) {
            t_atom a;
            atom_setlong(&a, object_attr_getlong(app, S("fontpanelfontface")));
            changed = setattr(x, S("fontface"), 1, &a);
        } else if (name == S("fontpanelfontcolor")) {
            long ac = 0;
            t_atom *av = nullptr;
            if (object_attr_getvalueof(app, S("fontpanelfontcolor"), &ac, &av) == KIVO_ERR_NONE && ac > 0)
                changed = setattr(x, S("textcolor"), ac, av);
            if (av) sysmem_freeptr(av);
        } else if (name == S("quitting")) {
            if (object_attr_getlong(app, S("quitting"))) window_show(0);
        }
        if (changed) fontinfochanged(x);
        return;
    }
    if (!x->view || sender != x->view) return;
    if (msg == S("attr_modified") && !x->dragging) {
        t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, S("getname"))) : nullptr;
        if (name == S("fonttarget") || name == S("selectedboxes") || name == S("editbox")) reread(x);
    } else if (msg == S("startdrag")) {
        x->dragging = 1;
    } else if (msg == S("enddrag")) {
        x->dragging = 0;
        reread(x);
    }
}

void readlists(t_fontpanel *x) {
    short folder = 0;
    if (preferences_path("", 0, &folder) != 0) folder = 0;
    if (x->recentfonts) object_free(x->recentfonts);
    if (x->favoritefonts) object_free(x->favoritefonts);
    x->recentfonts = readlist(kRecentFile, folder, s_recentstate);
    x->favoritefonts = readlist(kFavoriteFile, folder, s_favoritestate);
}

void *fontpanel_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_fontpanel *>(object_alloc(s_fpclass));
    if (!x) return nullptr;
    x->targets = nullptr;
    x->numtargets = 0;
    x->view = nullptr;
    x->dragging = 0;
    s_app = fp_app_object();
    if (s_app) object_attach_byptr_register(x, s_app, S("nobox"));
    x->recentfonts = x->favoritefonts = nullptr;
    readlists(x);
    (void)argc;
    (void)argv;
    return x;
}

void fontpanel_free(t_fontpanel *x) {
    settargets(x, 0, nullptr);
    if (x->view) unlisten(x, x->view);
    if (s_app) object_detach_byptr(x, s_app);
    if (x->targets) sysmem_freeptr(x->targets);
    if (x->recentfonts) object_free(x->recentfonts);
    if (x->favoritefonts) object_free(x->favoritefonts);
}

void fp_initclass() {
    if (s_fpclass) return;
    s_isfixedwidth = S("fontpanel_isfixedwidth");
    s_P = S("#P");
    t_class *c = class_new("fontpanel", as_method(fontpanel_new), as_method(fontpanel_free),
                           static_cast<long>(sizeof(t_fontpanel)), nullptr, AT_GIMME, 0);
    class_addmethod(c, as_method(fp_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(fp_show), "show", AT_CANT, 0);
    class_addmethod(c, as_method(fp_hide), "hide", AT_CANT, 0);
    class_addmethod(c, as_method(fp_set), "set", AT_CANT, 0);
    class_register(S("nobox"), c);
    s_fpclass = c;
}

// ---- client windows

t_kivo_err fonttarget_get(t_object *x, t_object *, long *ac, t_atom **av) { return kivo::attr::answer_obj(ac, av, x); }
t_kivo_err one_get(t_object *, t_object *, long *ac, t_atom **av) { return kivo::attr::answer_long(ac, av, 1); }

long enabled(t_object *, t_symbol *) { return 1; }

t_kivo_err cmd_showfontpanel(t_object *x, t_symbol *, long, t_atom *, t_atom *rv) {
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<t_object *> objs;
    if (object_attr_getvalueof(x, S("fonttarget"), &ac, &av) == KIVO_ERR_NONE)
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == AT_OBJ && atom_getobj(av + i))
                objs.push_back(static_cast<t_object *>(atom_getobj(av + i)));
    if (av) sysmem_freeptr(av);
    t_fontpanel *p = fontpanel_getinstance();
    if (p) {
        fp_set(p, static_cast<long>(objs.size()), objs.data(), x);
        fp_show(p);
    }
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_hidefontpanel(t_object *, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_fontpanel *p = fontpanel_getinstance()) fp_hide(p);
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}

void fp_add_attr(t_class *c, const char *name, const char *type, method get = nullptr, long flags = 0) {
    if (t_object *a = attribute_new(name, S(type), flags, get, nullptr)) class_addattr(c, a);
}

// The data view's hook: the client's targets and view, then show.
void hook_set(long count, t_object **targets, t_object *view, long show) {
    t_fontpanel *p = fontpanel_getinstance();
    if (!p) return;
    fp_set(p, count, targets, view);
    if (show) fp_show(p);
}

} // namespace

extern "C" {

t_fontpanel *fontpanel_getinstance(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_instance) {
        fp_initclass();
        s_instance = static_cast<t_fontpanel *>(object_new(S("nobox"), S("fontpanel")));
    }
    return s_instance;
}

void fontpanel_refresh(void) {
    if (s_instance) platform_update(s_instance);
}

t_dictionary *fontpanel_getrecent(void) { return s_instance ? s_instance->recentfonts : nullptr; }
t_dictionary *fontpanel_getfavorites(void) { return s_instance ? s_instance->favoritefonts : nullptr; }

void fontpanel_addrecent(t_symbol *name) {
    if (t_fontpanel *x = fontpanel_getinstance()) addname(x->recentfonts, name, s_recentstate);
}

void fontpanel_addfavorite(t_symbol *name) {
    if (t_fontpanel *x = fontpanel_getinstance()) addname(x->favoritefonts, name, s_favoritestate);
}

t_symbol *fontpanel_enforce_fixedwidth(t_symbol *name) {
    if (name && name->name && *name->name && jfont_isfixedwidth(name->name)) return name;
    const char *fixed = jfont_get_default_fixedwidth_name();
    return gensym(fixed ? fixed : "");
}

void fontpanel_clientwindow_initclass(t_class *c) {
    if (!c) return;
    fp_add_attr(c, "fonttarget", "object", as_method(fonttarget_get), ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET);
    fp_add_attr(c, "fontname", "symbol");
    fp_add_attr(c, "fontface", "char");
    fp_add_attr(c, "fontsize", "float64");
    fp_add_attr(c, "fontcolor", "float64");
    fp_add_attr(c, "fontpanel_isclientwindow", "char", as_method(one_get), ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET);
    fp_add_attr(c, "fontpanel_isfixedwidth", "char");
    class_addcommand(c, as_method(cmd_showfontpanel), as_method(enabled), nullptr, S("showfontpanel"));
    class_addcommand(c, as_method(cmd_hidefontpanel), as_method(enabled), nullptr, S("hidefontpanel"));
}

void fontpanel_clientwindow_setfontinfo(t_object *window, t_symbol *name, double size, long face) {
    if (!window) return;
    object_attr_setsym(window, S("fontname"), name ? name : S(""));
    object_attr_setfloat(window, S("fontsize"), size);
    object_attr_setlong(window, S("fontface"), face);
    if (s_instance && s_instance->numtargets == 1 && s_instance->targets[0] == window) platform_update(s_instance);
}

long fontpanel_clientwindow_getfontinfo(t_object *window, t_symbol **name, double *size, long *face) {
    if (!window) return 0;
    const FontOf f = font_of(window);
    if (name) *name = f.name;
    if (size) *size = f.size;
    if (face) *face = f.face;
    return f.face;
}

void fontpanel_shutdown(void) {
    short folder = 0;
    if (preferences_path("", 0, &folder) == 0 && folder) {
        t_fontpanel *x = fontpanel_getinstance();
        if (x) {
            writelist(x->recentfonts, kRecentFile, folder, s_recentstate);
            writelist(x->favoritefonts, kFavoriteFile, folder, s_favoritestate);
        }
    }
    if (g_windows_hooks.fontwindow_free) g_windows_hooks.fontwindow_free();
}

void fontpanel_readlists(void) {
    if (t_fontpanel *x = fontpanel_getinstance()) readlists(x);
}

void fontpanel_setforclient(long count, t_object **targets, t_object *view, long show) {
    hook_set(count, targets, view, show);
}

} // extern "C"
