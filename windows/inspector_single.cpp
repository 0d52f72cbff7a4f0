// The single-object inspector: one object's attributes in a window of
// their own. See inspector_single.h for the invariants.
//
// Life: singleinspector_new --> open (patcher, view, inspector, tab)
//   open --window closed: "free" of the patcher--> freed (rectangle kept)
//   open --"free" of the inspectee--> freed, which frees the window
//   open --singleinspector_new(same inspectee)--> open, window in front
#include "ui/jcolor_internal.h"
#include "windows/inspector_single.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <map>

#include "editing/inspector.h"
#include "editing/inspector_window.h"
#include "kernel/classhelp.h"
#include "kernel/kernel_hooks.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/fontpanel.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jdataview.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/newobject.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "kivo/typedcall.h"
#include "prefs/preferences.h"
#include "prefs/prefs_hooks.h"
#include "prefs/translation.h"

namespace {

using kivo::classhelp::as_method;

// The registered class, or null until singleinspector_initclass succeeds; singleinspector_new
// refuses to make an object while it is null.
t_class *s_singleinspector_class = nullptr;

// Module state, main thread only. The rectangles are keyed by the
// inspectee itself and leave with it, so that a later object at the same
// address does not inherit a window place.
std::map<t_object *, t_singleinspector *> &s_clients() {
    // At most one inspector per inspectee. singleinspector_new adds the entry, and si_free or the
    // inspectee's "free" notification removes it. The map is allocated once and never deleted, so
    // it stays usable during static destruction at exit.
    static auto *m = new std::map<t_object *, t_singleinspector *>;
    return *m;
}
// Each rectangle is stored as x, y, width, height. si_saverect writes it, and si_open prefers it
// over the inspectee's own "inspector_rect" answer.
std::map<t_object *, std::array<double, 4>> &s_rectsave() {
    static auto *m = new std::map<t_object *, std::array<double, 4>>;
    return *m;
}
// Maps a class name to the tab last chosen for it. Only si_selecttab writes it, and only with a
// non-null tab name.
std::map<t_symbol *, t_symbol *> &s_tabsave() {
    static auto *m = new std::map<t_symbol *, t_symbol *>;
    return *m;
}
// Owns its dictionaries.
std::map<t_symbol *, t_dictionary *> &s_colwidthsave() {
    static auto *m = new std::map<t_symbol *, t_dictionary *>;
    return *m;
}
t_symbol *sisym(const char *s) { return gensym(s); }

t_object *si_ob(t_singleinspector *x) { return &x->ob; }
t_object *si_inspob(t_singleinspector *x) { return x->inspector ? &x->inspector->b.b_ob : nullptr; }

bool si_ispatcher(t_object *o) { return o && object_classname(o) == sisym("jpatcher"); }

// Without an inspectee the class key is the empty symbol, so tab and column-width saves made then
// share that one key.
t_symbol *si_classname(t_singleinspector *x) {
    return x->inspectee ? object_classname(x->inspectee) : sisym("");
}

// False for a null object, so every optional message below can be asked of an absent inspectee
// without a check.
bool si_hasmethod(t_object *o, const char *name) { return o && object_getmethod(o, sisym(name)); }

// ---- what the inspectee answers

// Each value that is 0, not a number or a negative size takes its default.
void si_inspectee_rect(t_object *inspectee, double r[4]) {
    // Example: the inspectee answers {0, 50, 400, -1}. x is 0 and takes 100, y stays 50, width
    // stays 400, and the negative height takes 400, giving {100, 50, 400, 400}.
    static const double defaults[4] = {100, 100, 300, 400};
    // One record for both shapes of the answer: four doubles, or one
    // rectangle written through the first pointer.
    t_rect rect{0, 0, 0, 0};
    // Without the method the record stays all zero, so each of the four values takes its default.
    if (si_hasmethod(inspectee, "inspector_rect"))
        object_method(inspectee, sisym("inspector_rect"), &rect.x, &rect.y, &rect.width, &rect.height);
    const double got[4] = {rect.x, rect.y, rect.width, rect.height};
    for (int i = 0; i < 4; ++i) {
        // The negative check applies only to width and height (i >= 2); a negative x or y is kept
        // as a screen position.
        const bool bad = !std::isfinite(got[i]) || got[i] == 0 || (i >= 2 && got[i] < 0);
        r[i] = bad ? defaults[i] : got[i];
    }
}

// Null when the inspectee lacks the method or answers without writing the out argument.
t_symbol *si_asksym(t_object *inspectee, const char *msg) {
    t_symbol *out = nullptr;
    if (si_hasmethod(inspectee, msg)) object_method(inspectee, sisym(msg), &out);
    return out;
}

// The names of the inspectee's attributes that hold its font name, size and face. Any of them may
// be null.
struct FontAttrs {
    t_symbol *name = nullptr, *size = nullptr, *face = nullptr;
    bool any() const { return name || size || face; }
    // A null s never matches, even when some of the names are null.
    bool names(t_symbol *s) const { return s && (s == name || s == size || s == face); }
};

// All three names stay null when the inspectee does not answer "inspector_fontattr".
FontAttrs si_fontattrs(t_object *inspectee) {
    FontAttrs f;
    if (si_hasmethod(inspectee, "inspector_fontattr"))
        object_method(inspectee, sisym("inspector_fontattr"), &f.name, &f.size, &f.face);
    return f;
}

// The row the inspector has selected, or null.
t_attreditor *si_selectedrow(t_singleinspector *x) {
    if (!x->inspector) return nullptr;
    void *row = nullptr;
    object_method(si_inspob(x), sisym("getselected"), &row);
    if (!row || !x->inspector->editors) return nullptr;
    // The data view may still name a row that has left: it is compared,
    // never read, until it is found among the inspector's rows.
    long n = 0;
    t_symbol **keys = nullptr;
    // hashtab_getkeys allocates the key array, which is freed below whether or not a match is
    // found.
    hashtab_getkeys(x->inspector->editors, &n, &keys);
    t_attreditor *found = nullptr;
    for (long i = 0; i < n && !found; ++i) {
        t_object *o = nullptr;
        // This is a linear scan that compares pointers only. The row is cast only once it matches
        // an editor the inspector still holds.
        if (hashtab_lookup(x->inspector->editors, keys[i], &o) == KIVO_ERR_NONE && o == row)
            found = reinterpret_cast<t_attreditor *>(o);
    }
    if (keys) sysmem_freeptr(keys);
    return found;
}

// Settability is asked of the first object in the row's list, under the row's attribute name.
bool si_usercanset(t_attreditor *r) { return r && object_attr_usercanset(objectlist_getfirst(r->list), r->name); }

// ---- building the window

// Without the interface colour the rows stay dark, under the inspector's
// light text.
constexpr t_jrgba kSiBackground = {0.2, 0.2, 0.2, 1};
// The fallback for the alternate row stripe, used when the interface colour is missing.
constexpr t_jrgba kSiStripe = {0.24, 0.24, 0.24, 1};

// The window is built with the inspector windows' own routines.
t_object *si_makepatcher(t_singleinspector *x, const double r[4], t_symbol *toolbarid) {
    // r holds x, y, width and height, as prepared in si_open.
    return inspector_makepatcher(si_ob(x), r, toolbarid);
}

void si_makeinspector(t_singleinspector *x) {
    // Each named interface colour falls back to the constant above when it is not defined.
    const t_jrgba bg = jcolor_named("inspector_background", kSiBackground);
    const t_jrgba stripe = jcolor_named("refbar_stripe2", kSiStripe);
    t_object *inspectee = x->inspectee;
    // The inspectee is passed as a one-element array. It is copied into a local first so that its
    // address can be taken.
    x->inspector = inspector_makeinspector(si_ob(x), x->inspector_patcher, 1, &inspectee, &bg, &stripe,
                                           x->tabheight, 0, 0, 1, 0);
    // On failure x->inspector stays null, and si_open then skips the editor hooks and the tab row.
    if (!x->inspector) return;
    t_object *box = si_inspob(x);
    if (x->inspector->dv) jdataview_setautosizebottom(x->inspector->dv, 1);
    object_attr_setlong(box, sisym("objtype"), 0);
    object_attr_setlong(box, sisym("top_inset"), 0);
    object_attr_setlong(box, sisym("bottom_inset"), 0);
}

void si_maketab(t_singleinspector *x) {
    // The separator line comes back through &x->line, so that si_notify can match its "free"
    // later.
    x->tab = inspector_maketab(si_ob(x), x->inspector_patcher, x->inspector, &x->line, nullptr, x->tabheight);
}

// The tab row across the top, the line under it, the inspector below.
void si_layout(t_singleinspector *x) {
    // Nothing is laid out before si_takeview has found a view; si_open calls this only after
    // showing the window.
    if (!x->view) return;
    inspector_resized(x->inspector_patcher, x->inspector, x->tab, x->tabheight, x->line);
}

void si_takeview(t_singleinspector *x) {
    t_object *view = x->inspector_patcher ? jpatcher_get_firstview(x->inspector_patcher) : nullptr;
    if (!view) return;
    object_attr_setobj(view, sisym("owner"), si_ob(x));
    // The view is attached only when it changes, so a repeated call from singleinspector_new does
    // not attach it twice. The attachment delivers the view's "rect" changes and its "free".
    if (x->view != view) object_attach_byptr_register(si_ob(x), view, sisym("nobox"));
    x->view = view;
}

void si_saverect(t_singleinspector *x) {
    if (!x->inspectee) return;
    t_rect r{};
    t_object *view = x->view ? x->view
                     : x->inspector_patcher ? jpatcher_get_firstview(x->inspector_patcher)
                                            : nullptr;
    // A hidden window no longer knows where it was on the screen.
    if (!view || !object_attr_getlong(view, sisym("visible"))) return;
    // Only a positive size is stored. A failed read leaves any earlier entry in place.
    if (object_attr_get_rect(view, sisym("rect"), &r) == KIVO_ERR_NONE && r.width > 0 && r.height > 0)
        s_rectsave()[x->inspectee] = {r.x, r.y, r.width, r.height};
}

void si_selecttab(t_singleinspector *x, t_symbol *name) {
    // A null name becomes the empty symbol, which keeps category non-null, but it is never saved
    // as the class's tab.
    x->category = name ? name : sisym("");
    if (x->inspector) jinspector_selectcategory(x->inspector, x->category);
    if (name) s_tabsave()[si_classname(x)] = name;
}

// ---- the font the window shows

long si_fontupdate(t_singleinspector *x, t_symbol *attr) {
    // Returns 1 only when the window's font changed because of one of its own generic font
    // attributes. The caller then redraws that row.
    if (!x->inspectee) return 0;
    const FontAttrs f = si_fontattrs(x->inspectee);
    long redraw = 0;
    // Example: the inspectee's size attribute is "textsize". attr "textsize" matches, the font
    // updates and 0 is returned. attr "fontsize" does not match but is a generic font attribute,
    // so redraw becomes 1. Any other attr returns 0 with no change. A null attr updates all three
    // and returns 0.
    if (attr && !f.names(attr)) {
        if (attr != sisym("fontname") && attr != sisym("fontsize") && attr != sisym("fontface")) return 0;
        redraw = 1;
    }
    t_symbol *name = nullptr;
    double size = 0;
    long face = 0;
    // The window's current values are the starting point, so any attribute that is not read below
    // keeps them.
    fontpanel_clientwindow_getfontinfo(si_ob(x), &name, &size, &face);
    // A named attribute the inspectee lacks leaves the window's value.
    if (f.name && object_attr_get(x->inspectee, f.name)) {
        t_symbol *v = object_attr_getsym(x->inspectee, f.name);
        // An empty font name from the inspectee is ignored.
        if (v && v != sisym("")) name = v;
    }
    if (f.size && object_attr_get(x->inspectee, f.size)) size = object_attr_getfloat(x->inspectee, f.size);
    if (f.face && object_attr_get(x->inspectee, f.face)) face = static_cast<long>(object_attr_getlong(x->inspectee, f.face));
    // All three values are written back together, including those left unchanged.
    fontpanel_clientwindow_setfontinfo(si_ob(x), name, size, face);
    return redraw;
}

// ---- the class's messages

t_symbol *si_commontabname(t_singleinspector *x) {
    t_symbol *name = nullptr;
    // Falls back to the translated "Color" when the inspectee does not name the tab.
    if (si_hasmethod(x->inspectee, "inspector_getcommontabname")) name = si_asksym(x->inspectee, "inspector_getcommontabname");
    return name ? name : gensym_tr("Color");
}

// The inspector asks with the return value; the out argument, when given,
// gets the same answer.
t_symbol *si_getcommontabname(t_singleinspector *x, t_symbol **out) {
    t_symbol *name = si_commontabname(x);
    if (out) *out = name;
    return name;
}

using t_inspectee_filter = long (*)(t_object *inspectee, t_symbol *attr);

// The second tab's rows: the inspectee's own filter, asked of each
// attribute by name, or its colour attributes.
long si_commonfilter(t_singleinspector *x, t_attreditor *row) {
    // With a null object or row the row is left out of the tab.
    if (!x || !row) return 0;
    method fn = nullptr;
    if (si_hasmethod(x->inspectee, "inspector_getcommontabfiltermethod"))
        object_method(x->inspectee, sisym("inspector_getcommontabfiltermethod"), &fn);
    // The inspectee's filter is cast through a generic function pointer to its real signature. A
    // nonzero result keeps the row on the second tab.
    if (fn) return reinterpret_cast<t_inspectee_filter>(reinterpret_cast<void (*)()>(fn))(x->inspectee, row->name);
    // Without a filter, only rows whose editor type is "rgba" are kept, judged by the first object
    // in the row's list.
    return object_attr_geteditortype(objectlist_getfirst(row->list), row->name) == sisym("rgba");
}

method si_getcommontabfiltermethod(t_singleinspector *, method *out) {
    // Hands out si_commonfilter, which takes this object and a row, both as the return value and
    // through out when given.
    method m = as_method(si_commonfilter);
    if (out) *out = m;
    return m;
}

void si_redrawrow(t_singleinspector *x, t_symbol *attr) {
    t_attreditor *r = x->inspector ? jinspector_editor(x->inspector, attr) : nullptr;
    // Only the value cell of a row that is shown is redrawn.
    if (r && r->shown && x->inspector->dv) jdataview_redrawcell(x->inspector->dv, sisym("value"), r);
}

void si_detach(t_singleinspector *x, t_object *o) {
    if (o) object_detach_byptr(si_ob(x), o);
}

void si_free(t_singleinspector *x) {
    // Set first, so that notifications and "patcherview_invis" arriving during the detaching and
    // freeing below are ignored.
    x->freeing = 1;
    auto it = s_clients().find(x->inspectee);
    // The entry is erased only if it still names this object.
    if (it != s_clients().end() && it->second == x) s_clients().erase(it);
    si_detach(x, x->view);
    si_detach(x, x->tab);
    si_detach(x, si_inspob(x));
    if (x->inspectee) {
        si_detach(x, x->inspectee);
        // Undoes the reverse attachment made in singleinspector_new.
        object_detach_byptr(x->inspectee, si_ob(x));
    }
    x->view = nullptr;
    x->tab = nullptr;
    x->line = nullptr;
    x->inspector = nullptr;
    // Every borrowed pointer is cleared before the patcher is freed, so nothing later reads them.
    x->inspectee = nullptr;
    if (t_object *p = x->inspector_patcher) {
        // The field is cleared before object_free, so the patcher's own "free" cannot lead back
        // here with it set.
        x->inspector_patcher = nullptr;
        si_detach(x, p);
        object_free(p);
    }
}

t_kivo_err si_notify(t_singleinspector *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    auto *o = static_cast<t_object *>(sender);
    // Once si_free has begun, nothing is acted on.
    if (!o || x->freeing) return KIVO_ERR_NONE;
    if (msg == sisym("free")) {
        if (o == si_inspob(x)) x->inspector = nullptr;
        if (o == x->tab) x->tab = nullptr;
        if (o == x->line) x->line = nullptr;
        // The rectangle is saved while the view is still known, then the view is forgotten.
        if (o == x->view) {
            si_saverect(x);
            x->view = nullptr;
        }
        if (o == x->inspector_patcher) {
            // The window was closed: the inspector goes with it.
            si_saverect(x);
            si_detach(x, x->tab);
            si_detach(x, si_inspob(x));
            si_detach(x, o);
            x->inspector_patcher = nullptr;
            x->view = nullptr;
            x->tab = nullptr;
            x->line = nullptr;
            x->inspector = nullptr;
            object_free(si_ob(x));
        } else if (o == x->inspectee) {
            si_saverect(x);
            si_detach(x, o);
            object_detach_byptr(o, si_ob(x));
            // Removing the entry lets a later singleinspector_new for a new object at this address
            // make a fresh inspector.
            s_clients().erase(o);
            // Nothing later may find this object's place again.
            s_rectsave().erase(o);
            // Clearing the inspectee keeps si_free from detaching from an object that is going
            // away. inspector_patcher is still set, so si_free then frees the window.
            x->inspectee = nullptr;
            object_free(si_ob(x));
        }
        return KIVO_ERR_NONE;
    }
    // Beyond "free", only attribute changes are handled. data is the attribute object, which is
    // asked for its name.
    if (msg != sisym("attr_modified") || !data) return KIVO_ERR_NONE;
    auto *name = static_cast<t_symbol *>(object_method(data, sisym("getname")));
    if (o == x->inspectee) {
        // A font change on the inspectee is mirrored into the window, and the row is redrawn when
        // si_fontupdate asks for it.
        if (si_fontupdate(x, name)) si_redrawrow(x, name);
    } else if (o == x->view && name == sisym("rect")) {
        // A change to the window's rectangle relays out the tab row, the line and the inspector.
        si_layout(x);
    } else if (o == x->tab && name == sisym("activetab")) {
        t_symbol *tab = object_attr_getsym(x->tab, sisym("activetabname"));
        // An empty active tab name is not applied.
        if (tab && tab != sisym("")) si_selecttab(x, tab);
    }
    return KIVO_ERR_NONE;
}

long si_updatecommand(t_singleinspector *x, t_symbol *command, long *result) {
    if (result) *result = 1;
    // result is always set to 1; the return value is the enabled state of the command registered
    // for this object.
    return object_commandenabled(si_ob(x), command);
}

void si_patcherview_invis(t_singleinspector *x, t_object *) {
    if (x->freeing) return;
    si_saverect(x);
    // After saving the rectangle, the column widths are saved only when an inspector with a data
    // view exists.
    if (!x->inspector || !x->inspector->dv) return;
    t_dictionary *d = nullptr;
    jdataview_savecolumnwidths(x->inspector->dv, &d);
    if (!d) return;
    t_dictionary *&slot = s_colwidthsave()[si_classname(x)];
    // The dictionary for this class is replaced, so the previous one is freed here. The map owns d
    // from now on.
    if (slot) object_free(slot);
    slot = d;
}

void si_fontinfochanged(t_singleinspector *x) {
    const FontAttrs f = si_fontattrs(x->inspectee);
    // This runs the opposite way from si_fontupdate: the font panel's choice is written into the
    // inspectee, and only if it names any font attribute.
    if (!f.any()) return;
    t_symbol *name = nullptr;
    double size = 0;
    long face = 0;
    fontpanel_clientwindow_getfontinfo(si_ob(x), &name, &size, &face);
    // An empty name and a zero size are skipped, while the face is always written.
    if (f.name && name && name != sisym("")) object_attr_setsym(x->inspectee, f.name, name);
    if (f.size && size != 0) object_attr_setfloat(x->inspectee, f.size, size);
    if (f.face) object_attr_setlong(x->inspectee, f.face, face);
}

t_object *si_getfontview(t_singleinspector *x, t_atom *out) {
    // The inspector object itself is the font panel's view, both as the return value and through
    // out.
    if (out) atom_setobj(out, si_ob(x));
    return si_ob(x);
}

void si_updatelookandfeel(t_singleinspector *x) {
    // The tab row's font follows the system font.
    if (x->tab) object_attr_setsym(x->tab, sisym("fontname"), systemfontsym());
}

// ---- commands

t_kivo_err si_answer(t_atom *rv, t_atom_long v) {
    if (rv) atom_setlong(rv, v);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_addattr(t_singleinspector *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    if (!si_hasmethod(x->inspectee, "addattr")) return KIVO_ERR_NONE;
    t_atom answer;
    // The answer is preset to the empty symbol, so an inspectee that does not write it counts as
    // having added nothing.
    atom_setsym(&answer, sisym(""));
    object_method_typed(x->inspectee, sisym("addattr"), ac, av, &answer);
    if (atom_gettype(&answer) == AT_SYM && atom_getsym(&answer) != sisym("") && x->inspector)
        object_method(si_inspob(x), sisym("attr_added"), atom_getsym(&answer));
    if (rv) *rv = answer;
    return KIVO_ERR_NONE;
}

long en_addattr(t_singleinspector *x, t_symbol *) {
    // Enabled only when the inspectee has "addattr_enable" and answers non-null.
    return si_hasmethod(x->inspectee, "addattr_enable")
               ? object_method(x->inspectee, sisym("addattr_enable")) != nullptr
               : 0;
}

t_kivo_err cmd_removeattr(t_singleinspector *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_attreditor *row = si_selectedrow(x);
    if (!row || !si_hasmethod(x->inspectee, "removeattr")) return KIVO_ERR_NONE;
    // The name is taken before the call, so the later "attr_deleted" does not read the row again.
    t_symbol *name = row->name;
    t_atom a, answer;
    atom_setsym(&a, name);
    atom_setlong(&answer, 0);
    object_method_typed(x->inspectee, sisym("removeattr"), 1, &a, &answer);
    // A nonzero long answer means the inspectee removed the attribute; anything else leaves the
    // rows as they are.
    if (atom_gettype(&answer) == AT_LONG && atom_getlong(&answer) != 0 && x->inspector)
        object_method(si_inspob(x), sisym("attr_deleted"), name);
    if (rv) *rv = answer;
    return KIVO_ERR_NONE;
}

long en_removeattr(t_singleinspector *x, t_symbol *) {
    t_attreditor *row = si_selectedrow(x);
    if (!row || !si_hasmethod(x->inspectee, "removeattr_enable")) return 0;
    // The inspectee decides for the selected row's name; without a selected row the command is
    // disabled.
    return object_method(x->inspectee, sisym("removeattr_enable"), row->name) != nullptr;
}

// A typed message whose result atom arrives holding a value: the usual
// dispatch empties it first, so a method that takes one is called directly.
void si_sendwithresult(t_object *o, t_symbol *s, long ac, t_atom *av, t_atom *result) {
    t_messlist *m = typedmess_lookup(o, s, 1);
    // Only a method declared with AT_GIMMEBACK is called directly with the prefilled result; any
    // other method goes through the usual typed dispatch.
    if (m && m->fun && m->type[0] == AT_GIMMEBACK) {
        using F = void *(*)(void *, t_symbol *, long, t_atom *, t_atom *);
        reinterpret_cast<F>(reinterpret_cast<void (*)()>(m->fun))(o, s, ac, av, result);
        return;
    }
    object_method_typed(o, s, ac, av, result);
}

t_kivo_err cmd_forward(t_singleinspector *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    // A forwarded command runs only when the inspectee has a method of the same name.
    if (!s || !si_hasmethod(x->inspectee, s->name)) return KIVO_ERR_NONE;
    t_attreditor *row = si_selectedrow(x);
    t_atom answer;
    // The result is prefilled with the selected row's name, or the empty symbol, so the
    // inspectee's method can see which row is meant.
    atom_setsym(&answer, row ? row->name : sisym(""));
    si_sendwithresult(x->inspectee, s, ac, av, &answer);
    if (rv) *rv = answer;
    return KIVO_ERR_NONE;
}

long en_forward(t_singleinspector *x, t_symbol *s) {
    if (!si_hasmethod(x->inspectee, "command_enable")) return 0;
    t_attreditor *row = si_selectedrow(x);
    // The inspectee judges each forwarded command by the command name and the selected row's name,
    // or null.
    return object_method(x->inspectee, sisym("command_enable"), s, row ? row->name : nullptr) != nullptr;
}

t_kivo_err cmd_copyattribute(t_singleinspector *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *row = si_selectedrow(x)) jinspector_copyrow(x->inspector, row);
    return si_answer(rv, 1);
}

long en_copyattribute(t_singleinspector *x, t_symbol *) {
    t_attreditor *row = si_selectedrow(x);
    // Copying needs a selected row with at least one revertible value.
    return row && row->revertcount > 0;
}

t_kivo_err cmd_revert(t_singleinspector *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *row = si_selectedrow(x)) jinspector_tool_revert(x->inspector, row);
    return si_answer(rv, 1);
}

long en_revert(t_singleinspector *x, t_symbol *) {
    t_attreditor *row = si_selectedrow(x);
    // Reverting also requires that the row changed and that the user may set it.
    return row && row->revertcount > 0 && attreditor_changed(row) && si_usercanset(row);
}

t_kivo_err cmd_setdefault(t_singleinspector *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *row = si_selectedrow(x)) jinspector_tool_default(x->inspector, row);
    return si_answer(rv, 1);
}

long en_setdefault(t_singleinspector *x, t_symbol *) {
    t_attreditor *row = si_selectedrow(x);
    // Requires a default for the row and permission for the user to set it.
    return row && row->hasdefault && si_usercanset(row);
}

t_kivo_err cmd_setnameddefault(t_singleinspector *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_attreditor *row = si_selectedrow(x)) jinspector_tool_settonamedvalue(x->inspector, row);
    return si_answer(rv, 1);
}

long en_setnameddefault(t_singleinspector *x, t_symbol *) {
    t_attreditor *row = si_selectedrow(x);
    // Enabled only when the row's named default differs from its current value.
    return row && si_usercanset(row) && objectlist_attr_hasnameddefault_deviating(row->list, row->name);
}

t_object *si_undoview(t_singleinspector *x) {
    // Undo and redo exist only for a patcher inspectee, and run through its first view.
    return si_ispatcher(x->inspectee) ? jpatcher_get_firstview(x->inspectee) : nullptr;
}

t_kivo_err cmd_undo(t_singleinspector *x, t_symbol *s, long ac, t_atom *av, t_atom *rv) {
    t_object *view = si_undoview(x);
    // With no view the command answers -1.
    if (!view) return si_answer(rv, -1);
    return object_handlecommand(view, s, ac, av, rv);
}

long en_undo(t_singleinspector *x, t_symbol *s) {
    t_object *view = si_undoview(x);
    return view ? object_commandenabled(view, s) : 0;
}

long si_attrcolumnvisible(t_singleinspector *x) {
    t_jcolumn *c = x->inspector && x->inspector->dv ? jdataview_getnamedcolumn(x->inspector->dv, sisym("attrname"))
                                                    : nullptr;
    return c ? jcolumn_getvisible(c) : 0;
}

t_kivo_err cmd_showattrs(t_singleinspector *x, t_symbol *, long, t_atom *, t_atom *rv) {
    t_jcolumn *c = x->inspector && x->inspector->dv ? jdataview_getnamedcolumn(x->inspector->dv, sisym("attrname"))
                                                    : nullptr;
    if (!c) return si_answer(rv, 1);
    // A toggle: a visible column becomes hidden (0), and a hidden one becomes visible (1).
    const long show = jcolumn_getvisible(c) ? 0 : 1;
    // The inspector's own flag is kept in step with the column.
    x->inspector->attrvisible = static_cast<char>(show);
    jcolumn_setvisible(c, show);
    // Kept where the inspector windows keep it, when they declare it.
    if (t_object *app = prefs_application(); app && object_attr_get(app, sisym("inspector_showattrs")))
        preferences_setlong("inspector_showattrs", show);
    return si_answer(rv, 1);
}

long en_showattrs(t_singleinspector *x, t_symbol *s) {
    // The column's visibility is passed to the kernel hook for this command, when the hook is set,
    // before the enabled state is answered.
    if (g_kernel_hooks.command_setstate) g_kernel_hooks.command_setstate(s, si_attrcolumnvisible(x));
    // Enabled only when canshowattrs is set and an inspector exists.
    return x->canshowattrs && x->inspector;
}

void si_addcommands(t_class *c) {
    struct Command {
        const char *name;
        method fn, enabler;
    };
    // The five preference commands share cmd_forward, which passes them on to the inspectee by
    // name; undo and redo share cmd_undo.
    const Command commands[] = {
        {"addattr_single", as_method(cmd_addattr), as_method(en_addattr)},
        {"removeattr_single", as_method(cmd_removeattr), as_method(en_removeattr)},
        {"loadskin", as_method(cmd_forward), as_method(en_forward)},
        {"saveskin", as_method(cmd_forward), as_method(en_forward)},
        {"listpaths", as_method(cmd_forward), as_method(en_forward)},
        {"defaultdefaults", as_method(cmd_forward), as_method(en_forward)},
        {"showprefsfolder", as_method(cmd_forward), as_method(en_forward)},
        {"copyattribute", as_method(cmd_copyattribute), as_method(en_copyattribute)},
        {"revert", as_method(cmd_revert), as_method(en_revert)},
        {"setdefault", as_method(cmd_setdefault), as_method(en_setdefault)},
        {"setnameddefault", as_method(cmd_setnameddefault), as_method(en_setnameddefault)},
        {"undo", as_method(cmd_undo), as_method(en_undo)},
        {"redo", as_method(cmd_undo), as_method(en_undo)},
        {"showattrs", as_method(cmd_showattrs), as_method(en_showattrs)},
    };
    for (const Command &k : commands) class_addcommand(c, k.fn, k.enabler, nullptr, sisym(k.name));
}

void si_addfontattr(t_class *c, const char *name, const char *type, size_t offset) {
    // Offset attributes keep their values in each instance, so every window has its own font.
    class_addattr(c, attr_offset_new(name, sisym(type), 0, nullptr, nullptr, static_cast<long>(offset)));
}

// ---- opening

void si_open(t_singleinspector *x) {
    t_object *inspectee = x->inspectee;
    double r[4];
    // A rectangle remembered in this run wins over the inspectee's answer.
    auto saved = s_rectsave().find(inspectee);
    if (saved != s_rectsave().end())
        for (int i = 0; i < 4; ++i) r[i] = saved->second[i];
    else
        si_inspectee_rect(inspectee, r);
    t_symbol *toolbarid = si_asksym(inspectee, "inspector_toolbarid");
    if (!toolbarid) toolbarid = sisym("\"\"");
    x->inspector_patcher = si_makepatcher(x, r, toolbarid);
    // Without a patcher, the object is left registered with no window.
    if (!x->inspector_patcher) return;
    si_makeinspector(x);
    if (x->inspector) {
        // The inspectee is handed the inspector box.
        if (si_hasmethod(inspectee, "inspector_editor")) object_method(inspectee, sisym("inspector_editor"), si_inspob(x));
        if (si_hasmethod(inspectee, "inspector_clueclass")) {
            if (t_symbol *clue = si_asksym(inspectee, "inspector_clueclass")) {
                object_attr_setsym(si_inspob(x), sisym("clueclass"), clue);
                // The clue class is set only when the inspectee answers with a non-null symbol.
                object_attr_setlong(si_inspob(x), sisym("cluelookupattr"), 1);
            }
        }
        x->inspector->listener = si_ob(x);
        si_maketab(x);
    }
    auto tab = s_tabsave().find(si_classname(x));
    if (x->tab) {
        // Attaching to the tab row delivers its "activetab" changes to si_notify.
        object_attach_byptr_register(si_ob(x), x->tab, sisym("box"));
        if (tab != s_tabsave().end())
            object_method_sym(x->tab, sisym("symbol"), tab->second, nullptr);
        else
            object_method_long(x->tab, sisym("int"), 0, nullptr);
    } else if (x->inspector) {
        // Without a tab row nothing would ever choose a view: the window
        // opens on the remembered tab, else on Basic.
        if (tab != s_tabsave().end())
            si_selecttab(x, tab->second);
        else
            jinspector_selectview(x->inspector, JINSPECTOR_VIEW_BASIC);
    }
    if (t_symbol *title = si_asksym(inspectee, "inspector_title")) jpatcher_set_title(x->inspector_patcher, title);
    // Having no view before "vis" means this call creates the window.
    const bool fresh = !jpatcher_get_firstview(x->inspector_patcher);
    object_method(x->inspector_patcher, sisym("vis"));
    si_takeview(x);
    if (fresh && x->view) {
        // The window system may have placed a new window elsewhere.
        t_rect rect{r[0], r[1], r[2], r[3]};
        object_attr_set_rect(x->view, sisym("rect"), &rect);
    }
    // Saved column widths are restored for this class, but only when the inspector has a data
    // view.
    auto widths = s_colwidthsave().find(si_classname(x));
    if (widths != s_colwidthsave().end() && x->inspector && x->inspector->dv)
        jdataview_restorecolumnwidths(x->inspector->dv, widths->second);
    si_layout(x);
    // A null attr mirrors all of the inspectee's font attributes into the window.
    si_fontupdate(x, nullptr);
}

// The constructor passed to class_new forwards to singleinspector_new, so it also answers an
// existing inspector.
void *si_classnew(t_object *inspectee) { return singleinspector_new(inspectee); }

} // namespace

extern "C" {

void singleinspector_initclass(void) {
    // A second call returns at once.
    if (s_singleinspector_class) return;
    // The inspector classes are registered first, because si_open makes inspector boxes.
    jinspector_initclass();
    t_class *c = class_new("singleinspector", as_method(si_classnew), as_method(si_free), sizeof(t_singleinspector),
                           nullptr, AT_CANT, 0);
    if (!c) return;
    // The inspectee and the window patcher can be read as attributes but cannot be set.
    class_addattr(c, attr_offset_new("inspectee", sisym("object"), ATTR_FLAG_NOUSERSET | ATTR_FLAG_NOSET, nullptr,
                                     nullptr, static_cast<long>(offsetof(t_singleinspector, inspectee))));
    class_addattr(c, attr_offset_new("inspector_patcher", sisym("object"), ATTR_FLAG_NOUSERSET | ATTR_FLAG_NOSET,
                                     nullptr, nullptr,
                                     static_cast<long>(offsetof(t_singleinspector, inspector_patcher))));
    class_addattr(c, attr_offset_new("canshowattrs", sisym("char"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_singleinspector, canshowattrs))));
    fontpanel_clientwindow_initclass(c);
    // Each window keeps its own font, not one shared by the class.
    si_addfontattr(c, "fontname", "symbol", offsetof(t_singleinspector, fontname));
    si_addfontattr(c, "fontsize", "float64", offsetof(t_singleinspector, fontsize));
    si_addfontattr(c, "fontface", "long", offsetof(t_singleinspector, fontface));
    class_addmethod(c, as_method(si_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(si_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(si_patcherview_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(si_getcommontabname), "getcommontabname", AT_CANT, 0);
    class_addmethod(c, as_method(si_getcommontabfiltermethod), "getcommontabfiltermethod", AT_CANT, 0);
    class_addmethod(c, as_method(si_fontinfochanged), "fontinfochanged", 0);
    class_addmethod(c, as_method(si_getfontview), "getfontview", AT_CANT, 0);
    class_addmethod(c, as_method(si_updatelookandfeel), "updatelookandfeel", 0);
    si_addcommands(c);
    // The class is registered in the "nobox" namespace.
    class_register(sisym("nobox"), c);
    s_singleinspector_class = c;
}

t_singleinspector *singleinspector_find(t_object *inspectee) {
    auto it = s_clients().find(inspectee);
    return it == s_clients().end() ? nullptr : it->second;
}

t_singleinspector *singleinspector_new(t_object *inspectee) {
    if (!inspectee) return nullptr;
    singleinspector_initclass();
    if (!s_singleinspector_class) return nullptr;
    if (t_singleinspector *x = singleinspector_find(inspectee)) {
        if (x->inspector_patcher) {
            object_method(x->inspector_patcher, sisym("vis"));
            si_takeview(x);
        }
        return x;
    }
    auto *x = static_cast<t_singleinspector *>(object_alloc(s_singleinspector_class));
    if (!x) return nullptr;
    // The tab row is 30 units tall for every inspector.
    x->tabheight = 30.0;
    x->inspectee = inspectee;
    x->category = sisym("");
    x->fontname = sisym("");
    // The registered attachment to the inspectee delivers its "free" and attribute changes to
    // si_notify.
    object_attach_byptr_register(si_ob(x), inspectee, sisym("nobox"));
    object_register(sisym("nobox"), symbol_unique(), x);
    // The inspectee hears this object's notifications ("inspectorchange").
    object_attach_byptr(inspectee, si_ob(x));
    // The entry is added before si_open, so any call made while the window opens already finds
    // this inspector.
    s_clients()[inspectee] = x;
    si_open(x);
    return x;
}

void singleinspector_fontupdate(t_singleinspector *x, t_symbol *attr) {
    // A null x does nothing, and the row is redrawn only when si_fontupdate asks for it.
    if (x && si_fontupdate(x, attr)) si_redrawrow(x, attr);
}

void singleinspector_forget(void) {
    s_rectsave().clear();
    s_tabsave().clear();
    for (auto &[name, d] : s_colwidthsave())
        if (d) object_free(d);
    s_colwidthsave().clear();
}

} // extern "C"
