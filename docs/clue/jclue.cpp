/*
 * The clue window: one small floating window that explains what the
 * pointer rests on (a bold headline over a paragraph), and the table of
 * named clue texts read from "kivoclues.json".
 *
 * Invariants:
 * - at most one "jclue" object (s_instance), made by the first jclue_show;
 *   it owns its locked patcher, whose two comment boxes show the texts;
 * - s_lastheadline and s_lasttext always hold a string (at first one zero
 *   byte) owned here: what was written last, shown again when the window
 *   is (re)made, so writing before the window exists loses nothing;
 * - the clue table (class symbol -> class table, element symbol -> entry)
 *   only grows or replaces; an entry's strings are symbols' own texts, so
 *   the pointers jclue_getmessage hands out stay valid for the process;
 * - s_defrect holds the rectangle the next window opens at: the last one
 *   the window had when it was hidden, freed or set by the preference.
 *
 * Object: none --jclue_show--> shown --view "visible" 0--> hidden (texts
 * and object kept) --jclue_show--> shown; patcher freed or jclue_shutdown
 * --> none (the next show builds afresh at s_defrect).
 *
 * Main thread only.
 */
#include "docs/docs_init.h"
#include "docs/docs_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "app/app_internal.h"
#include "boxes/boxgeom_internal.h"
#include "kernel/attr_answers.h"
#include "kivo/kivo.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"

namespace {

struct t_jclue {
    t_object ob;
    t_object *patcher;     // owned: freed with the clue object
    t_object *textbox;     // a box of patcher
    t_object *headlinebox; // a box of patcher
    t_object *view;        // the patcher's first view once listened to
    long imbedded;
    char listening;
    char usertext;
};

// A clue: both texts are symbols' own, never freed.
struct t_clue_entry {
    t_symbol *head;
    t_symbol *text;
};

t_class *s_jclue_class = nullptr;
t_jclue *s_jclue_instance = nullptr;
t_hashtab *s_jclue_classtab = nullptr;
char *s_jclue_lastheadline = nullptr;
char *s_jclue_lasttext = nullptr;
long s_jclue_isusertext = 0;
t_rect s_jclue_defrect{200, 200, 140, 300};
t_jrgba s_jclue_system_bgcolor{250 / 255., 1, 206 / 255., 1};
t_jrgba s_jclue_user_bgcolor{1, 227 / 255., 167 / 255., 1};
t_jrgba s_jclue_textcolor{0, 0, 0, 1};
char g_clue_startupwind = 0;

t_symbol *jc_sym(const char *s) { return gensym(s); }

char *copy_string(const char *s) {
    const size_t n = std::strlen(s ? s : "");
    char *out = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n + 1)));
    if (!out) return nullptr;
    std::memcpy(out, s ? s : "", n);
    out[n] = '\0';
    return out;
}

// Replaces a stored text unless it is being written back; a failed copy
// keeps the old text, which is still a valid string.
void store_string(char *&slot, const char *s) {
    if (s == slot) return;
    char *copy = copy_string(s);
    if (!copy) return;
    if (slot) sysmem_freeptr(slot);
    slot = copy;
}

t_symbol *translated(t_symbol *s) {
    t_symbol *t = s && s->name[0] ? symbol_tr(s) : s;
    return t ? t : jc_sym("");
}

// A text field's text as a symbol; the empty symbol without one.
t_symbol *box_text(t_object *box) {
    t_object *field = box ? jbox_get_textfield(box) : nullptr;
    const char *t = field ? static_cast<const char *>(object_method(field, jc_sym("getptr"))) : nullptr;
    return jc_sym(t ? t : "");
}

t_object *app_object() { return kivo_getobject(); }

// The preference flag: through the application's attribute when there is
// one, so that the change is saved (and reaches a restored attribute).
void set_startup(long on) {
    g_clue_startupwind = on ? 1 : 0;
    if (t_object *app = app_object()) object_attr_setlong(app, jc_sym("cluewindow_startup"), on ? 1 : 0);
}

void store_defrect(const t_rect &r) {
    if (!(r.width > 0 && r.height > 0)) return;
    s_jclue_defrect = r;
    // A preference restored before this module declared it keeps a value
    // of its own: it is given the rectangle too.
    if (t_object *app = app_object()) {
        t_atom av[4];
        atom_setfloat(av, r.x);
        atom_setfloat(av + 1, r.y);
        atom_setfloat(av + 2, r.width);
        atom_setfloat(av + 3, r.height);
        object_attr_setvalueof(app, jc_sym("cluewindow_rect"), 4, av);
    }
}

t_object *first_view(t_jclue *x) { return x && x->patcher ? jpatcher_get_firstview(x->patcher) : nullptr; }

void layout(t_jclue *x) {
    if (!x->view || !x->headlinebox || !x->textbox) return;
    t_rect vr{};
    if (object_attr_get_rect(x->view, jc_sym("rect"), &vr) != KIVO_ERR_NONE) return;
    t_rect head{0, 0, vr.width, 18};
    jbox_set_rect_for_view(x->headlinebox, x->view, &head);
    jbox_get_rect_for_view(x->headlinebox, x->view, &head);
    t_rect text{head.x, head.y + head.height + 2, head.width, vr.height};
    jbox_set_rect_for_view(x->textbox, x->view, &text);
}

void show_texts(t_jclue *x, long u) {
    if (!x->patcher) return;
    jpatcher_set_bgcolor(x->patcher, u ? &s_jclue_user_bgcolor : &s_jclue_system_bgcolor);
    x->usertext = u ? 1 : 0;
    if (x->headlinebox) jbox_settext(reinterpret_cast<t_jbox *>(x->headlinebox), s_jclue_lastheadline);
    if (x->textbox) jbox_settext(reinterpret_cast<t_jbox *>(x->textbox), s_jclue_lasttext);
    object_notify(x, jc_sym("attr_modified"), object_attr_get(&x->ob, jc_sym("headline")));
    object_notify(x, jc_sym("attr_modified"), object_attr_get(&x->ob, jc_sym("text")));
    if (x->view) layout(x);
}

t_object *make_box(t_object *patcher, const char *face, double y, double w, double h) {
    t_object *b = newobject_sprintf(patcher,
                                    "@kivoclass comment @patching_rect %.6f %.6f %.6f %.6f "
                                    "\t\t@fontsize 12.76 %s@bgcolor 1. 1. 1. 0. @linecount 0",
                                    0.0, y, w, h, face);
    if (!b) return nullptr;
    // No line count: a comment's first paint would otherwise widen it until
    // its text fits on that many lines, and the clue text must wrap.
    // Set apart from the text above: a font name may hold spaces.
    object_attr_setsym(b, jc_sym("fontname"), systemfontsym());
    t_atom c[4];
    atom_setfloat(c, s_jclue_textcolor.red);
    atom_setfloat(c + 1, s_jclue_textcolor.green);
    atom_setfloat(c + 2, s_jclue_textcolor.blue);
    atom_setfloat(c + 3, s_jclue_textcolor.alpha);
    object_method_typed(b, jc_sym("textcolor"), 4, c, nullptr);
    return b;
}

void *jclue_new() {
    auto *x = static_cast<t_jclue *>(object_alloc(s_jclue_class));
    if (!x) return nullptr;
    x->patcher = x->textbox = x->headlinebox = x->view = nullptr;
    x->imbedded = 0;
    x->listening = x->usertext = 0;
    const t_rect &r = s_jclue_defrect;
    const t_jrgba &bg = s_jclue_system_bgcolor;
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f "
                                         "@presentation 0 @noedit 1",
                                         r.x, r.y, r.width, r.height, bg.red, bg.green, bg.blue, bg.alpha);
    if (!d) return x;
    // Appended rather than formatted: a translated title is kept whole.
    dictionary_appendsym(d, jc_sym("title"), symbol_tr(jc_sym("Clue")));
    dictionary_appendsym(d, jc_sym("toolbarid"), jc_sym(""));
    t_object *p = jpatcher_new_lockedwindow(d);
    if (!p) return x;
    if (object_attach_byptr(x, p) != KIVO_ERR_NONE) object_attach_byptr_register(x, p, jc_sym("nobox"));
    t_atom a[2];
    atom_setsym(a, jc_sym("flags"));
    atom_setsym(a + 1, jc_sym("float"));
    object_method_typed(p, jc_sym("window"), 2, a, nullptr);
    atom_setsym(a, jc_sym("exec"));
    object_method_typed(p, jc_sym("window"), 1, a, nullptr);
    object_attr_setlong(p, jc_sym("noedit"), 1);
    x->patcher = p;
    x->headlinebox = make_box(p, "@fontface 1 ", 0, r.width, 18);
    x->textbox = make_box(p, "", 20, r.width, r.height - 18);
    return x;
}

void detach_view(t_jclue *x) {
    if (!x->view) return;
    object_detach_byptr(x, x->view);
    x->view = nullptr;
    x->listening = 0;
}

void jclue_free(t_jclue *x) {
    detach_view(x);
    if (x->patcher) {
        t_object *p = x->patcher;
        x->patcher = nullptr;
        x->headlinebox = x->textbox = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
    if (s_jclue_instance == x) s_jclue_instance = nullptr;
}

// Freed later: the patcher's notification that led here is still
// walking its listeners.
void free_later(void *target, t_symbol *, short, t_atom *) { object_free(target); }

void listen_to_view(void *target, t_symbol *, short, t_atom *) {
    auto *x = static_cast<t_jclue *>(target);
    if (x != s_jclue_instance || x->listening) return;
    t_object *v = first_view(x);
    if (!v) return;
    x->view = v;
    object_attach_byptr(x, v);
    x->listening = 1;
    layout(x);
}

t_kivo_err jclue_notify(t_jclue *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (msg == jc_sym("free") && sender && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        detach_view(x);
        x->headlinebox = x->textbox = nullptr;
        if (s_jclue_instance == x) s_jclue_instance = nullptr;
        defer_low(x, free_later, nullptr, 0, nullptr);
        return KIVO_ERR_NONE;
    }
    if (msg == jc_sym("free") && sender && sender == x->view) {
        detach_view(x);
        return KIVO_ERR_NONE;
    }
    if (msg != jc_sym("attr_modified") || !sender || sender != x->view || !data) return KIVO_ERR_NONE;
    auto *name = static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), jc_sym("getname")));
    if (name == jc_sym("rect")) {
        layout(x);
    } else if (name == jc_sym("visible")) {
        if (object_attr_getlong(x->view, jc_sym("visible"))) {
            set_startup(1);
        } else {
            // The window is gone by now: its last place is the one the view
            // left in the patcher as it hid.
            t_rect r{};
            if (x->patcher && object_attr_get_rect(x->patcher, jc_sym("defrect"), &r) == KIVO_ERR_NONE)
                store_defrect(r);
            t_object *app = app_object();
            if (!app || !object_attr_getlong(app, jc_sym("quitting"))) set_startup(0);
        }
    }
    return KIVO_ERR_NONE;
}

void jclue_updatelookandfeel(t_jclue *x) {
    for (t_object *b : {x->headlinebox, x->textbox})
        if (b) object_attr_setsym(b, jc_sym("fontname"), systemfontsym());
}

t_kivo_err headline_get(t_jclue *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_sym(ac, av, box_text(x->headlinebox));
}

t_kivo_err text_get(t_jclue *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_sym(ac, av, box_text(x->textbox));
}

t_kivo_err refuse_set(t_jclue *, t_object *, long, t_atom *) { return KIVO_ERR_GENERIC; }

// ---- preferences

// A hidden window's view no longer knows its place: the stored one is it.
t_kivo_err rect_get(t_object *, t_object *, long *ac, t_atom **av) {
    t_object *v = first_view(s_jclue_instance);
    if (v && object_attr_getlong(v, jc_sym("visible"))) return object_attr_getvalueof(v, jc_sym("rect"), ac, av);
    const double r[4] = {s_jclue_defrect.x, s_jclue_defrect.y, s_jclue_defrect.width, s_jclue_defrect.height};
    return kivo::attr::answer_doubles(ac, av, r, 4);
}

// Anything but four finite numbers leaves the rectangle as it was.
t_kivo_err rect_set(t_object *, t_object *, long ac, t_atom *av) {
    double r[4];
    if (!kivo::attr::read_finite_doubles(ac, av, r, 4)) return KIVO_ERR_GENERIC;
    s_jclue_defrect = t_rect{r[0], r[1], std::max(r[2], 50.0), std::max(r[3], 50.0)};
    return KIVO_ERR_NONE;
}

// ---- the clue file

// A text value: a symbol or a string; anything else is a wrong type.
bool text_value(t_dictionary *d, const char *key, t_symbol **out) {
    *out = jc_sym("");
    if (!dictionary_hasentry(d, jc_sym(key))) return true;
    long n = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, jc_sym(key), &n, &av) != KIVO_ERR_NONE || n != 1 || !av) return false;
    if (atom_gettype(av) == AT_SYM) {
        *out = atom_getsym(av);
        return *out != nullptr;
    }
    const char *t = nullptr;
    if (atom_gettype(av) == AT_OBJ && object_classname(atom_getobj(av)) == jc_sym("string") &&
        dictionary_getstring(d, jc_sym(key), &t) == KIVO_ERR_NONE && t) {
        *out = jc_sym(t);
        return true;
    }
    return false;
}

t_dictionary *as_dictionary(const t_atom *a) {
    if (atom_gettype(a) != AT_OBJ) return nullptr;
    auto *o = static_cast<t_object *>(atom_getobj(a));
    return o && object_classname(o) == jc_sym("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

t_hashtab *class_table(t_symbol *cls, bool make) {
    if (!s_jclue_classtab) return nullptr;
    t_object *o = nullptr;
    if (hashtab_lookup(s_jclue_classtab, cls, &o) == KIVO_ERR_NONE && o) return reinterpret_cast<t_hashtab *>(o);
    if (!make) return nullptr;
    t_hashtab *t = hashtab_new(0);
    if (!t) return nullptr;
    hashtab_flags(t, HASHTAB_FLAG_MEMORY);
    hashtab_store(s_jclue_classtab, cls, reinterpret_cast<t_object *>(t));
    return t;
}

void store_entry(t_hashtab *t, t_symbol *id, t_symbol *head, t_symbol *text) {
    auto *e = reinterpret_cast<t_clue_entry *>(sysmem_newptr(sizeof(t_clue_entry)));
    if (!e) return;
    e->head = head ? head : jc_sym("");
    e->text = text ? text : jc_sym("");
    hashtab_store(t, id, reinterpret_cast<t_object *>(e));
}

void load_class(t_dictionary *c) {
    t_symbol *cls = nullptr;
    if (dictionary_getsym(c, jc_sym("class"), &cls) != KIVO_ERR_NONE || !cls || !cls->name[0]) return;
    // A later class of the same name starts a table of its own.
    t_hashtab *fresh = hashtab_new(0);
    if (!fresh) return;
    hashtab_flags(fresh, HASHTAB_FLAG_MEMORY);
    hashtab_store(s_jclue_classtab, cls, reinterpret_cast<t_object *>(fresh));
    long n = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(c, jc_sym("elements"), &n, &av) != KIVO_ERR_NONE || !av) return;
    for (long j = 0; j < n; ++j) {
        t_dictionary *e = as_dictionary(av + j);
        if (!e) continue;
        t_symbol *id = nullptr, *head = nullptr, *text = nullptr;
        if (dictionary_getsym(e, jc_sym("id"), &id) != KIVO_ERR_NONE || !id || !id->name[0]) continue;
        if (!text_value(e, "head", &head) || !text_value(e, "text", &text)) continue;
        store_entry(fresh, id, translated(head), translated(text));
    }
}

void show_later(void *, t_symbol *, short, t_atom *) { jclue_show(); }

} // namespace

extern "C" {

long jclue_loadfile(const char *filename, short path) {
    if (!filename || !s_jclue_classtab) return -1;
    char name[512];
    std::strncpy(name, filename, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    t_fileinfo info;
    if (path_fileinfo(name, path, &info) != 0) return -1;
    t_dictionary *d = nullptr;
    t_kivo_err err = dictionary_read(name, path, &d);
    if (err != KIVO_ERR_NONE || !d) return err ? err : -1;
    long n = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, jc_sym("clues"), &n, &av) == KIVO_ERR_NONE && av)
        for (long i = 0; i < n; ++i)
            if (t_dictionary *c = as_dictionary(av + i)) load_class(c);
    object_free(d);
    return 0;
}

void jclue_initclass(void) {
    if (s_jclue_class) return;
    t_class *c = class_new("jclue", reinterpret_cast<method>(jclue_new), reinterpret_cast<method>(jclue_free),
                           sizeof(t_jclue), nullptr, 0);
    if (!c) return;
    class_addmethod(c, reinterpret_cast<method>(jclue_notify), "notify", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(jclue_updatelookandfeel), "updatelookandfeel", 0);
    struct Getter {
        const char *name;
        method get;
    };
    for (const Getter &g : {Getter{"headline", reinterpret_cast<method>(headline_get)},
                            Getter{"text", reinterpret_cast<method>(text_get)}}) {
        t_object *a = attribute_new(g.name, jc_sym("symbol"), ATTR_FLAG_NOUSERSET, g.get,
                                    reinterpret_cast<method>(refuse_set));
        if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    }
    class_register(jc_sym("nobox"), c);
    s_jclue_class = c;

    store_string(s_jclue_lastheadline, "");
    store_string(s_jclue_lasttext, "");
    if (!s_jclue_classtab) s_jclue_classtab = hashtab_new(0);

    short folder = 0;
    if (path_sysnameinpath("interfaces", &folder) == 0 && folder) jclue_loadfile("kivoclues.json", folder);

    preferences_define("cluewindow_rect", "atom", "Clue Window Location", "rect", "Clue", 0,
                       reinterpret_cast<method>(rect_get), reinterpret_cast<method>(rect_set), 0);
    preferences_defineoption("cluewindow_startup", "Clue Window at Startup", "Clue", &g_clue_startupwind, nullptr, 0);

    jcolor_getcolor(jc_sym("clue_system_background"), &s_jclue_system_bgcolor, nullptr);
    jcolor_getcolor(jc_sym("clue_user_background"), &s_jclue_user_bgcolor, nullptr);
    jcolor_getcolor(jc_sym("clue_text"), &s_jclue_textcolor, nullptr);
}

void jclue_show(void) {
    if (!s_jclue_class) jclue_initclass();
    if (!class_findbyname(jc_sym("nobox"), jc_sym("patcherview"))) {
        // Start-up asks before the views exist; they come once start-up
        // returns. A run without windows never has them.
        static bool retried = false;
        if (!retried) {
            retried = true;
            defer_low(nullptr, show_later, nullptr, 0, nullptr);
        }
        return;
    }
    bool fresh = false;
    if (!s_jclue_instance) {
        s_jclue_instance = static_cast<t_jclue *>(object_new(jc_sym("nobox"), jc_sym("jclue")));
        if (!s_jclue_instance) return;
        fresh = true;
    }
    t_jclue *x = s_jclue_instance;
    if (!x->patcher) return;
    t_object *app = app_object();
    t_object *active = app ? object_attr_getobj(app, jc_sym("activewindow")) : nullptr;
    object_method(x->patcher, jc_sym("vis"));
    if (!x->imbedded) {
        jpatcher_patchernotify(x->patcher, jc_sym("imbed"));
        x->imbedded = 1;
    }
    t_object *view = first_view(x);
    if (!view) return;
    if (fresh) {
        // The window system may have placed a new window elsewhere: it
        // opens where it last was.
        t_rect r = s_jclue_defrect;
        object_attr_set_rect(view, jc_sym("rect"), &r);
    }
    if (active) object_method(active, jc_sym("bringtofront"));
    object_attr_setobj(view, jc_sym("owner"), &x->ob);
    object_attr_setlong(view, jc_sym("listwindow"), 0);
    if (!x->listening) defer_low(x, listen_to_view, nullptr, 0, nullptr);
    jclue_writetext(s_jclue_isusertext, s_jclue_lastheadline, s_jclue_lasttext);
    set_startup(1);
}

void jclue_writetext(long u, const char *headline, const char *text, ...) {
    if (!s_jclue_lastheadline) store_string(s_jclue_lastheadline, "");
    if (!s_jclue_lasttext) store_string(s_jclue_lasttext, "");
    store_string(s_jclue_lastheadline, headline ? headline : "");
    store_string(s_jclue_lasttext, text ? text : "");
    if (u < 0) u = s_jclue_isusertext;
    else s_jclue_isusertext = u;
    if (!s_jclue_instance) return;
    show_texts(s_jclue_instance, u);
}

long jclue_writemessage(const char *classname, const char *element) {
    const char *head = nullptr, *text = nullptr;
    if (jclue_getmessage(classname, element, &head, &text) != 0) return -1;
    jclue_writetext(0, head, text);
    return 0;
}

long jclue_getmessage(const char *classname, const char *element, const char **headline, const char **text) {
    if (!classname || !element || !s_jclue_classtab) return -1;
    t_hashtab *t = class_table(gensym(classname), false);
    t_object *o = nullptr;
    if (!t || hashtab_lookup(t, gensym(element), &o) != KIVO_ERR_NONE || !o) return -1;
    auto *e = reinterpret_cast<t_clue_entry *>(o);
    if (headline) *headline = e->head->name;
    if (text) *text = e->text->name;
    return 0;
}

void jclue_clear(void) { jclue_writetext(-1, "", ""); }

void jclue_shutdown(void) {
    t_jclue *x = s_jclue_instance;
    if (!x) return;
    // Still open at quit: its place is the one to keep.
    t_object *v = first_view(x);
    t_rect r{};
    if (v && object_attr_getlong(v, jc_sym("visible")) &&
        object_attr_get_rect(v, jc_sym("rect"), &r) == KIVO_ERR_NONE)
        store_defrect(r);
    s_jclue_instance = nullptr;
    object_free(x);
}

void jclue_setmessage(const char *classname, const char *element, const char *headline, const char *text) {
    if (!classname || !element) return;
    if (!s_jclue_classtab) s_jclue_classtab = hashtab_new(0);
    if (t_hashtab *t = class_table(gensym(classname), true))
        store_entry(t, gensym(element), gensym(headline ? headline : ""), gensym(text ? text : ""));
}

long jclue_gettext(const char **headline, const char **text) {
    if (headline) *headline = s_jclue_lastheadline ? s_jclue_lastheadline : "";
    if (text) *text = s_jclue_lasttext ? s_jclue_lasttext : "";
    return s_jclue_lasttext && *s_jclue_lasttext ? 1 : 0;
}

t_object *jclue_getinstance(void) { return s_jclue_instance ? &s_jclue_instance->ob : nullptr; }

t_object *jclue_getpatcher(void) { return s_jclue_instance ? s_jclue_instance->patcher : nullptr; }

long jclue_isshown(void) {
    t_object *v = first_view(s_jclue_instance);
    return v && object_attr_getlong(v, jc_sym("visible")) ? 1 : 0;
}

} // extern "C"
