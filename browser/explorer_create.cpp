/*
 * The Object Explorer's details pane, its links, the patcher view it
 * creates objects in, the creation itself and where its floating window
 * goes (the window is explorer.cpp).
 *
 * The target view is found afresh for every creation from the active
 * window, never kept: a view can go between a selection and a double
 * click. The view given by "settarget" is kept only to place new boxes at
 * its point and the window near it, and is forgotten on its "free".
 *
 * Texts that come from names and files go into the pane's markup escaped:
 * a name or folder holding "&" or "<" would otherwise not parse, and the
 * pane would stay empty.
 *
 * Main thread only.
 */
#include "browser/explorer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "browser/objdata.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatcher.h"
#include "kivo/refpage.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"

namespace kivo_explorer {

// Hook installed by explorer_setcluefn. default_text asks it for the ("explorer", "default") title
// and text, and uses them only when it returns 0 and fills both. A null hook, a nonzero return or
// a missing output all fall back to the plain "object explorer" heading.
t_explorer_cluefn s_cluefn = nullptr;

// Every extern "C" entry point starts here, so each can be handed any t_object and return early.
// Null, or an object of another class, gives null.
t_explorer *as_explorer(t_object *o) {
    return o && object_classname(o) == S("explorer") ? reinterpret_cast<t_explorer *>(o) : nullptr;
}

// ---- the details pane

void details_ready(t_explorer *x) {
    // Runs once per explorer (detailsready), and only once a pane exists. It makes the explorer
    // the pane's listener, so link clicks come back as "linkaction" messages to
    // explorer_linkaction. It also defines the "o" and "m" link elements from parsed text; a
    // definition that fails to parse is skipped.
    if (!x->details || x->detailsready) return;
    object_attr_setobj(x->details, S("listener"), &x->ob);
    object_attr_setsym(x->details, S("listenermessage"), S("linkaction"));
    for (const char *def : {"o \"object %s\" 1 0 0 1", "m \"message %s\" 0 0 1 0"}) {
        long ac = 0;
        t_atom *av = nullptr;
        if (atom_setparse(&ac, &av, def) == KIVO_ERR_NONE && av)
            object_method_typed(x->details, S("define_element"), ac, av, nullptr);
        // Freed whether or not the parse succeeded, since the parser may allocate before failing.
        if (av) sysmem_freeptr(av);
    }
    x->detailsready = 1;
}

// When the pane gives back no escaped copy (no pane, or the method wrote nothing), the raw text is
// used, and a null text gives "". The pane's buffer is freed here, so callers own only the
// returned string.
std::string escaped(t_explorer *x, const char *text) {
    char *out = nullptr;
    if (x->details && text) object_method(x->details, S("escapedtext"), text, &out);
    std::string s(out ? out : (text ? text : ""));
    if (out) sysmem_freeptr(out);
    return s;
}

void show_markup(t_explorer *x, const std::string &text) {
    // "set" with no arguments empties the pane, so "prepend2" shows only the new markup instead of
    // stacking on the old text.
    object_method_typed(x->details, S("set"), 0, nullptr, nullptr);
    object_method(x->details, S("prepend2"), text.c_str());
}

void default_text(t_explorer *x) {
    const char *title = nullptr, *text = nullptr;
    if (s_cluefn && s_cluefn("explorer", "default", &title, &text) == 0 && title && text)
        show_markup(x, std::string("<b>") + title + "</b><br /><br />" + text);
    else
        show_markup(x, "<b>object explorer</b>");
}

// Shows the name, plus the catalogue digest when the entry exists and its "digest" is a symbol;
// otherwise the name alone.
void catalogue_text(t_explorer *x, t_symbol *category, t_symbol *name) {
    t_dictionary *entry = nullptr;
    objdata_getobjectbynameincategory(category, name, &entry);
    t_symbol *digest = nullptr;
    // The getter may write to digest even when it fails, so it is reset and no half-read value
    // reaches the markup.
    if (entry && dictionary_getsym(entry, S("digest"), &digest) != KIVO_ERR_NONE) digest = nullptr;
    std::string text = "<b>" + escaped(x, name->name) + "</b><br /><br />";
    if (digest) text += escaped(x, digest->name);
    show_markup(x, text);
}

// Always shows the name. Kind and Location are added only when the file is found through the
// search path and its path id turns into a full path. Kind is left empty when the file has no
// suffix or the suffix has no description.
void file_text(t_explorer *x, t_symbol *name) {
    std::string text = "<b>" + escaped(x, name->name) + "</b><br /><br />";
    t_fourcc types[TYPELIST_SIZE];
    short count = 0;
    typelist_make(types, 9, &count);
    char file[KIVO_PATH_MAX];
    strncpy_zero(file, name->name, sizeof file);
    short path = 0;
    t_fourcc type = 0;
    char full[KIVO_PATH_MAX] = "";
    if (locatefile_extended(file, &path, &type, types, count) == 0 && path_topathname(path, file, full) == 0) {
        char suffix[FILEFORMAT_SUFFIX_MAX] = "";
        fileformat_suffix(file, suffix);
        t_symbol *kind = suffix[0] ? fileformat_suffixtodesc(gensym(suffix)) : nullptr;
        text += std::string(str_tr("Kind")) + ":" + escaped(x, kind ? kind->name : "") + "<br />" +
                str_tr("Location") + ":" + escaped(x, full);
    }
    show_markup(x, text);
}

// A documentation value that is text; anything else counts as absent.
t_symbol *doc_text(t_dictionary *d, const char *key) {
    t_symbol *s = nullptr;
    return d && dictionary_getsym(d, S(key), &s) == KIVO_ERR_NONE ? s : nullptr;
}

// The body text is the XML description if there is one, else the plain description, else empty.
// The heading is prepended afterwards. Only viewtype 1 adds the digest after a colon.
void reference_text(t_explorer *x, t_symbol *name, t_dictionary *info) {
    object_method_typed(x->details, S("set"), 0, nullptr, nullptr);
    t_symbol *description = doc_text(info, "description_xml");
    if (!description) description = doc_text(info, "description");
    t_atom a;
    atom_setsym(&a, description ? description : S(""));
    object_attr_setvalueof(x->details, S("text"), 1, &a);
    const std::string n = escaped(x, name->name);
    std::string head;
    if (x->viewtype == 1) {
        t_symbol *digest = doc_text(info, "digest");
        head = "<b>" + n + "</b>: " + escaped(x, digest ? digest->name : "") + "<br /><br />";
    } else {
        head = "<b>" + n + "</b><br /><br />";
    }
    object_method(x->details, S("prepend2"), head.c_str());
}

// ---- the target

t_object *find_target(t_explorer *x) {
    // Starts from the application's active non-floating window and takes the view associated with
    // it. If that view is the explorer's own, the explorer sits in that window's drawer, so the
    // owner's current tab is used, or the owner itself. Anything other than a patcherview gives
    // null, and so does a locked patcherview, so nothing is created in a locked patcher.
    t_object *app = S("kivo")->thing;
    t_object *window = app ? object_attr_getobj(app, S("activenonfloatingwindow")) : nullptr;
    if (!window || !zgetfn(window, S("getassoc"))) return nullptr;
    auto *view = static_cast<t_object *>(object_method(window, S("getassoc")));
    if (view && view == x->view) {
        // Embedded in the active window's drawer: its current tab.
        t_object *owner = x->ownerpatcherview;
        if (!owner) return nullptr;
        t_object *tab = nullptr;
        if (zgetfn(owner, S("currenttabpatcherview"))) object_method(owner, S("currenttabpatcherview"), &tab);
        view = tab ? tab : owner;
    }
    if (!view || object_classname(view) != S("patcherview") || patcherview_get_locked(view)) return nullptr;
    return view;
}

// Never returns null. With no list or no selection it gives the empty symbol, so callers test
// name[0].
t_symbol *selection(t_explorer *x) {
    t_symbol *s = x->list ? object_attr_getsym(x->list, S("selectedname")) : nullptr;
    return s ? s : S("");
}

// Runs deferred. alive(x) guards against the explorer having been freed between the defer and this
// call.
void close_later(t_explorer *x, t_symbol *, short, t_atom *) {
    if (alive(x) && x->view) object_method(x->view, S("close"));
}

} // namespace kivo_explorer

using namespace kivo_explorer;

extern "C" {

void explorer_setcluefn(t_explorer_cluefn fn) { s_cluefn = fn; }

// Worked example: display {0,0,1920,1080}, current 300x400, point (500,200). x = max(350,10) =
// 350. Since 1080 > 200+400+40, y = 240, below the point. With the point at (500,900), 1080 > 1340
// fails and 900-450 = 450 > 0, so y = 450, above the point.
t_rect explorer_placement(double sx, double sy, t_rect current, t_rect display) {
    const double w = current.width, dx = display.x, dy = display.y, db = display.y + display.height;
    double h = current.height;
    const double x = std::max(sx - w / 2, dx + 10);
    double y;
    // First choice: 40 px below the point, when the whole height fits with the bottom still inside
    // the display.
    if (db > sy + h + 40) {
        y = sy + 40;
    } else if (sy - (h + 50) > dy) {
        y = sy - (h + 50);
    } else {
        // Neither fits: stays below the point and shrinks the height to end 10 px above the
        // display's bottom.
        y = sy + 40;
        h = db - 10 - y;
    }
    return t_rect{x, y, w, h};
}

void explorer_movenear_target(t_object *o) {
    t_explorer *x = as_explorer(o);
    // A point of exactly 0 is no point: the window stays where it was.
    if (!x || is_embedded(x) || !x->target || x->targetx == 0 || x->targety == 0) return;
    double sx = x->targetx, sy = x->targety;
    // The point is stored in canvas coordinates of the target view; the window is placed in screen
    // coordinates.
    patcherview_canvas_to_screen(x->target, x->targetx, x->targety, &sx, &sy);
    // A floating explorer moves its own view's rect, or the patcher's when it has no view. Without
    // a rect nothing moves.
    t_object *holder = x->view ? x->view : x->patcher;
    t_rect current{};
    if (!holder || object_attr_get_rect(holder, S("rect"), &current) != KIVO_ERR_NONE) return;
    t_rect display{};
    jmonitor_getdisplayrect_forpoint(1, t_pt{sx, sy}, &display);
    // No display with a positive size for the point leaves the window where it is.
    if (!(display.width > 0 && display.height > 0)) return;
    t_rect r = explorer_placement(sx, sy, current, display);
    object_attr_set_rect(holder, S("rect"), &r);
}

// Dispatch by role and name. An "object" with reference-page class info gets reference_text.
// "newobj" gets its catalogue entry under "Basic". Any other named object, and any named item of
// another role, gets file_text. A null or empty name shows the default text.
void explorer_showdetails(t_object *o, t_symbol *name, t_symbol *role) {
    t_explorer *x = as_explorer(o);
    if (!x || !x->details) return;
    details_ready(x);
    const bool named = name && name->name[0];
    if (named && role == S("object")) {
        if (auto *info = static_cast<t_dictionary *>(object_refpage_get_class_info_fromclassname(name)))
            reference_text(x, name, info);
        else if (name == S("newobj"))
            catalogue_text(x, S("Basic"), name);
        else
            file_text(x, name);
    } else if (named) {
        file_text(x, name);
    } else {
        default_text(x);
    }
}

// The first atom says what was clicked. "link" hands the remaining atoms to the refbarwindow
// class's showdoc method, called directly with no instance. "object" opens the reference page of
// the class named by the second atom. Other kinds, or a non-symbol first atom, do nothing.
void explorer_linkaction(t_object *o, long ac, t_atom *av) {
    if (!as_explorer(o) || ac < 1 || !av || atom_gettype(av) != AT_SYM) return;
    t_symbol *kind = atom_getsym(av);
    if (kind == S("link")) {
        t_class *c = class_findbyname(S("nobox"), S("refbarwindow"));
        method showdoc = c ? class_method(c, S("showdoc")) : nullptr;
        if (showdoc) reinterpret_cast<void (*)(void *, long, t_atom *)>(showdoc)(nullptr, ac - 1, av + 1);
    } else if (kind == S("object") && ac >= 2 && atom_gettype(av + 1) == AT_SYM) {
        classname_openrefpage(atom_getsym(av + 1)->name);
    }
}

t_object *explorer_findtarget(t_object *o) {
    t_explorer *x = as_explorer(o);
    return x ? find_target(x) : nullptr;
}

// 1 only with a non-empty selection, an unlocked target patcherview, and a patcher that passes
// jpatcher_is_box_namespace. The double click and the make action both test this before creating.
long explorer_canmakeone(t_object *o) {
    t_explorer *x = as_explorer(o);
    if (!x || !selection(x)->name[0]) return 0;
    t_object *target = find_target(x);
    t_object *patcher = target ? patcherview_get_patcher(target) : nullptr;
    return patcher && jpatcher_is_box_namespace(reinterpret_cast<t_jpatcher *>(patcher)) ? 1 : 0;
}

void explorer_hideaftercreate(t_object *o) {
    t_explorer *x = as_explorer(o);
    // Embedded explorers never close. A floating one closes only when g_hideaftercreate is set.
    if (!x || !g_hideaftercreate || is_embedded(x)) return;
    // Deferred at low priority, so the window closes after the creating call has returned.
    defer_low(x, reinterpret_cast<t_deferfn>(close_later), nullptr, 0, nullptr);
}

void explorer_makeone(t_object *o) {
    t_explorer *x = as_explorer(o);
    if (!x || !explorer_canmakeone(o)) return;
    // Looked up again rather than reused from explorer_canmakeone. The result is the same within
    // this call, and canmakeone keeps its own signature.
    t_object *target = find_target(x);
    t_atom av[4];
    // Atoms: the selected name, then 1, then an optional x and y, giving ac 2 or 4.
    atom_setsym(av, selection(x));
    atom_setlong(av + 1, 1);
    long ac = 2;
    // The point goes with the view it was given for; a drawer's explorer,
    // given none (0, 0), creates in the middle of the view.
    if (target == x->target && (x->targetx != 0 || x->targety != 0)) {
        atom_setfloat(av + 2, x->targetx);
        atom_setfloat(av + 3, x->targety);
        ac = 4;
    }
    // The atom count travels in the pointer-sized argument slot.
    object_method(target, S("insertincenter"), reinterpret_cast<void *>(ac), av);
    explorer_hideaftercreate(o);
}

} // extern "C"
