/*
 * The browser panel ("patcherbrowser"): a small panel that slides out of a
 * patcher view to find content of one category (images, audio ...), show
 * the details of a result and drag or double-click it into the patcher.
 * It owns a locked patcher of its own, shown in a popover anchored to its
 * target view, whose boxes are its parts: title, search field, filter tabs
 * (or the owner's own controls), the results list or grid, the view switch
 * and the details. It is the controller of its result views (through the
 * symbol "__patcherbrowser__"), delegates everything that depends on the
 * category to the category owner, and sends its queries to the one shared
 * browser model, whose "results" notification fills it.
 *
 * Life of a panel: patcherbrowser_show -> open (in s_instances under its
 * target, a click screen on the target's frame) -> closing (after a click
 * outside, a new active window, the mouse-up after "shrink", the target's
 * free, or a second show): detached from everything at once, freed on the
 * low-priority queue, never from inside the call that asked for it, since
 * that call runs in one of the panel's own components or notifications.
 *
 * Invariants:
 * - Every object the panel names (owner, model, target, boxes) is borrowed,
 *   except its patcher (owned; it takes the boxes and the view with it),
 *   its results and extra dictionaries (one reference each) and the drag
 *   stand-ins it made (owned).
 * - `closing` set: no message does anything any more.
 *
 * Main thread only.
 */
#include "browser/patcherbrowser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "browser/browserboxes.h"
#include "browser/browsermodel.h"
#include "browser/categoryowner.h"
#include "browser/resultviews.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jdrag.h"
#include "kivo/jmenu.h"
#include "kivo/kivo.h"
#include "kivo/newobject.h"
#include "patcher/jpatcher.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/patcherview_internal.h"
#include "prefs/translation.h"

namespace {

t_symbol *pb_sym(const char *s) { return gensym(s); }
// Turns any function pointer into the class system's method type by way of a plain function
// pointer; the function's real parameters must match what its callers pass.
template <class F> method pb_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }
// Packs a long into a pointer-sized argument, for object_method calls that pass rows, flags and
// counts as pointers.
void *pb_word(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// Used for the window's default rect and for the layout until the view reports its own size.
constexpr long kPanelWidth = 360;

// The object placed in drags and double-click inserts for one result. It keeps the panel, row,
// kind and filename from when it was made, exposes kind as the attribute "dragrole", and answers
// getname.
struct t_browserdragger {
    t_object ob;
    t_object *panel;
    long row;
    t_symbol *kind;
    t_symbol *filename;
};

// What the panel keeps that C records cannot: text buffers handed to its
// views, and the drag stand-ins.
struct PanelExtras {
    // Backing storage for the char pointers handed out by the getitem and rowfilename methods;
    // each call overwrites it, so a pointer is good only until the next such call.
    std::string rowfilename, itemtext, iteminfo;
    // Never more than 64: make_dragger frees the oldest beyond that, and patcherbrowser_free frees
    // the rest.
    std::vector<t_object *> draggers; // owned
};

// patcherbrowser_new zeroes the fields. patcherbrowser_show then sets category, namespace, owner,
// target, command and model, and build makes the patcher, the view and the boxes.
struct t_patcherbrowser {
    t_object ob;
    t_object *patcher; // owned
    t_object *view;
    t_object *target;
    t_object *titlebox, *resultsbox, *tabsbox, *searchbox, *detailsbox;
    t_symbol *category;
    t_symbol *searchtext;
    t_object *dividerbox;
    t_symbol *classnamespace;
    t_object *listener;
    // Entries 2 and 5 are clickscreens with the panel as listener; a mousedown on 5 picks the
    // list, and any other mousedown picks the grid.
    t_object *viewcontrol[6]; // left label, left indicator, left click area, right label, right indicator, right area
    t_dictionary *results;    // one reference, or null
    t_dictionary *extra;      // one reference, or null
    t_object *owner;
    // Not retained here; each filtertab answer from the owner replaces it.
    t_dictionary *tabs; // the owner's
    long savedcount;
    // Taken by save_selection before the results view is rebuilt and put back on the new view's
    // first results_refreshed; savedcount is its number of atoms.
    t_atom *savedselection; // owned, or null
    // Index into the selected tab's subcategories; 0 shows the tab's plain label.
    long subcategory;
    // −1 when none. restore_selected_tab sets it before selecting a tab, so the next
    // filtertab_itemselected uses it once.
    long pendingsubcategory;
    // menuopen keeps a click outside from closing the panel while a submenu is up; closing is set
    // by request_close and patcherbrowser_free.
    char shrunk, viewcontrolshown, menuopen, closing;
    double width, height; // the panel's size as made, until its view has one
    t_symbol *command; // the menu command that tracks the panel
    t_object *model;   // borrowed: the shared model
    PanelExtras *more; // owned
};

t_class *s_panel_class = nullptr;
t_class *s_dragger_class = nullptr;
// One open panel per target view. An entry is erased when its panel starts closing, but only if it
// still points to that panel, so a newer panel for the same target stays registered.
std::map<t_object *, t_patcherbrowser *> s_instances; // target view -> panel
// Keyed "patcherbrowser_<category>_selectedtab". Each value is a clone of extra plus the filter
// text, so a panel reopened on a category returns to its last tab and search.
t_dictionary *s_selectedtabs = nullptr;               // process-wide saved tabs
// Made on first use and never freed here; every panel attaches to it and sends it queries.
t_object *s_model = nullptr;                          // the shared model, made on first use

t_symbol *sym_or_empty(t_symbol *s) { return s ? s : pb_sym(""); }

// When a direct attach fails, registers o under "nobox" and attaches that way, so objects that
// were never registered can still notify the panel.
void pb_attach(t_object *x, t_object *o) {
    if (o && object_attach_byptr(x, o) != KIVO_ERR_NONE) object_attach_byptr_register(x, o, pb_sym("nobox"));
}

// False for a null object, so callers can pass x->owner unchecked.
bool has_method(t_object *o, const char *name) { return o && object_getmethod(o, pb_sym(name)) != nullptr; }

t_object *shared_model() {
    if (!s_model) s_model = static_cast<t_object *>(object_new(pb_sym("nobox"), pb_sym("browsermodel")));
    return s_model;
}

// ---- results

long result_count(t_patcherbrowser *x) {
    // Counts the "results" atom array of the last results dictionary; a missing dictionary, key or
    // array counts as zero.
    t_atomarray *arr = nullptr;
    if (!x->results || dictionary_getatomarray(x->results, pb_sym("results"), reinterpret_cast<t_object **>(&arr)) ||
        !arr)
        return 0;
    return static_cast<long>(atomarray_getsize(arr));
}

t_dictionary *result_at(t_patcherbrowser *x, long row) {
    // The row is checked against result_count before indexing, and an entry that isn't an object
    // gives null.
    if (row < 0 || row >= result_count(x)) return nullptr;
    t_atomarray *arr = nullptr;
    dictionary_getatomarray(x->results, pb_sym("results"), reinterpret_cast<t_object **>(&arr));
    t_atom a;
    if (!arr || atomarray_getindex(arr, row, &a) || atom_gettype(&a) != AT_OBJ) return nullptr;
    return static_cast<t_dictionary *>(atom_getobj(&a));
}

// An entry as text: "2019" for a file whose name reads as a number.
std::string entry_text(t_dictionary *d, const char *key) {
    // Symbols pass through, longs print in decimal and floats with %g (2.50 gives "2.5"); a
    // missing key or any other type gives an empty string.
    t_atom a;
    if (!d || dictionary_getatom(d, pb_sym(key), &a) != KIVO_ERR_NONE) return {};
    switch (atom_gettype(&a)) {
    case AT_SYM: return atom_getsym(&a)->name;
    case AT_LONG: return std::to_string(static_cast<long long>(atom_getlong(&a)));
    case AT_FLOAT: {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", atom_getfloat(&a));
        return buf;
    }
    default: return {};
    }
}

// An empty text gives null rather than the empty symbol, so callers test for absence with a null
// check.
t_symbol *entry_sym(t_dictionary *d, const char *key) {
    const std::string s = entry_text(d, key);
    return s.empty() ? nullptr : gensym(s.c_str());
}

// ---- the query

void save_selected_tab(t_patcherbrowser *x) {
    // Stores a clone of extra under the category's key, replacing any earlier entry; from then on
    // the shared dictionary owns the clone.
    if (!x->extra) {
        cpost("NOGOOD!\n");
        return;
    }
    char key[256];
    // Category browser_images gives the key "patcherbrowser_browser_images_selectedtab".
    std::snprintf(key, sizeof key, "patcherbrowser_%s_%s", sym_or_empty(x->category)->name, "selectedtab");
    if (!s_selectedtabs) s_selectedtabs = dictionary_new();
    t_dictionary *copy = dictionary_clone(x->extra);
    if (!copy) return;
    // An empty search leaves out the filter entry, so restoring later keeps whatever text the
    // panel then has.
    if (x->searchtext && *x->searchtext->name) dictionary_appendsym(copy, pb_sym("filter"), x->searchtext);
    // Deleting first keeps a single entry under the key.
    dictionary_deleteentry(s_selectedtabs, pb_sym(key));
    dictionary_appenddictionary(s_selectedtabs, pb_sym(key), &copy->ob);
}

// Builds a fresh query of text, category, classnamespace and a clone of extra, passes it to the
// model's query method and frees it. Missing symbols are sent as empty ones. The answer is handled
// as the model's "results" notification in patcherbrowser_notify.
void patcherbrowser_sendquery(t_patcherbrowser *x) {
    if (x->closing) return;
    t_object *model = x->model;
    if (!model) return;
    t_dictionary *q = dictionary_new();
    dictionary_appendsym(q, pb_sym("text"), sym_or_empty(x->searchtext));
    dictionary_appendsym(q, pb_sym("category"), sym_or_empty(x->category));
    dictionary_appendsym(q, pb_sym("classnamespace"), sym_or_empty(x->classnamespace));
    if (x->extra) {
        // The clone belongs to q and is freed with it, so x->extra itself is never handed to the
        // model.
        if (t_dictionary *copy = dictionary_clone(x->extra)) dictionary_appenddictionary(q, pb_sym("extra"), &copy->ob);
    } else {
        cpost("SENDQUERY NOGOOD\n");
    }
    object_method(model, pb_sym("query"), q);
    object_free(q);
}

// Takes over the caller's reference to d and drops the reference to the old extra.
void set_extra(t_patcherbrowser *x, t_dictionary *d) {
    if (x->extra) object_release(&x->extra->ob);
    x->extra = d;
}

// Order matters: the subcategory is set and the tab row repainted only if it changed, then extra
// is replaced by the owner's dictionary for this tab and subcategory, saved for the category, and
// sent with the query.
void update_tab(t_patcherbrowser *x, long row, long sub) {
    if (sub != x->subcategory) {
        x->subcategory = sub;
        if (x->tabsbox) object_method(x->tabsbox, pb_sym("repaintrow"), pb_word(row));
    }
    t_dictionary *d = nullptr;
    if (x->owner) object_method(x->owner, pb_sym("ouc_dictionary"), pb_word(row), pb_word(sub), &d);
    // A missing dictionary from the owner becomes an empty one, so extra is not null after this.
    set_extra(x, d ? d : dictionary_new());
    save_selected_tab(x);
    patcherbrowser_sendquery(x);
}

t_atomarray *tab_list(t_patcherbrowser *x) {
    t_atomarray *arr = nullptr;
    if (!x->tabs || dictionary_getatomarray(x->tabs, pb_sym("tabs"), reinterpret_cast<t_object **>(&arr))) return nullptr;
    return arr;
}

t_dictionary *tab_at(t_patcherbrowser *x, long row) {
    t_atomarray *arr = tab_list(x);
    t_atom a;
    if (!arr || row < 0 || row >= atomarray_getsize(arr) || atomarray_getindex(arr, row, &a) ||
        atom_gettype(&a) != AT_OBJ)
        return nullptr;
    return static_cast<t_dictionary *>(atom_getobj(&a));
}

long tab_count(t_patcherbrowser *x) {
    t_atomarray *arr = tab_list(x);
    return arr ? static_cast<long>(atomarray_getsize(arr)) : 0;
}

// Null for a missing tab or list, an index out of range or a non-symbol entry; the loops over
// subcategories stop at the first null.
t_symbol *tab_subcategory(t_dictionary *tab, long index) {
    t_atomarray *subs = nullptr;
    t_atom a;
    if (!tab || dictionary_getatomarray(tab, pb_sym("subcategories"), reinterpret_cast<t_object **>(&subs)) || !subs ||
        index < 0 || index >= atomarray_getsize(subs) || atomarray_getindex(subs, index, &a))
        return nullptr;
    return atom_gettype(&a) == AT_SYM ? atom_getsym(&a) : nullptr;
}

void select_tab(t_patcherbrowser *x, long row) {
    // Selects by writing the tabs view's selected attribute; no query is sent from here directly.
    if (!x->tabsbox) return;
    t_atom a;
    atom_setlong(&a, row);
    object_attr_setvalueof(x->tabsbox, pb_sym("selected"), 1, &a);
}

long restore_selected_tab(t_patcherbrowser *x) {
    // Returns 1 when a tab whose label equals the saved "category" was found and selected. The
    // saved filter is applied to searchtext and the search box first, even when no tab matches.
    char key[256];
    std::snprintf(key, sizeof key, "patcherbrowser_%s_%s", sym_or_empty(x->category)->name, "selectedtab");
    t_dictionary *saved = nullptr;
    if (!s_selectedtabs ||
        dictionary_getdictionary(s_selectedtabs, pb_sym(key), reinterpret_cast<t_object **>(&saved)) || !saved)
        return 0;
    t_symbol *filter = nullptr;
    if (dictionary_getsym(saved, pb_sym("filter"), &filter) == KIVO_ERR_NONE && filter) {
        x->searchtext = filter;
        if (x->searchbox) {
            t_atom a;
            atom_setsym(&a, filter);
            object_method_typed(x->searchbox, pb_sym("set"), 1, &a, nullptr);
        }
    }
    t_symbol *category = entry_sym(saved, "category");
    if (!category) return 0;
    for (long i = 0; i < tab_count(x); ++i) {
        if (entry_sym(tab_at(x, i), "label") != category) continue;
        long sub = 0;
        // Looks for the saved subcategory name among the tab's subcategories; when none matches,
        // sub stays 0. Example: subcategories {all, loops, drums} with "drums" saved give 2.
        if (t_symbol *want = entry_sym(saved, "subcategory"))
            for (long j = 0;; ++j) {
                t_symbol *s = tab_subcategory(tab_at(x, i), j);
                if (!s) break;
                if (s == want) {
                    sub = j;
                    break;
                }
            }
        // Left pending rather than set, so filtertab_itemselected picks it up when the selection
        // arrives.
        x->pendingsubcategory = sub;
        select_tab(x, i);
        return 1;
    }
    return 0;
}

void patcherbrowser_initquery(t_patcherbrowser *x) {
    // With a tabs view the query follows the tab selection, falling back to tab 0 when nothing is
    // restored. Without one, the owner's dictionary for row 0 and subcategory 0 becomes extra and
    // the query goes out at once.
    if (x->closing) return;
    if (x->tabsbox) {
        if (!restore_selected_tab(x)) select_tab(x, 0);
        return;
    }
    t_dictionary *d = nullptr;
    if (x->owner) object_method(x->owner, pb_sym("ouc_dictionary"), pb_word(0), pb_word(0), &d);
    set_extra(x, d ? d : dictionary_new());
    patcherbrowser_sendquery(x);
}

// ---- layout

void set_rect(t_object *box, double x, double y, double w, double h) {
    // Negative sizes are clamped to 0.
    if (!box) return;
    t_rect r{x, y, std::max(0.0, w), std::max(0.0, h)};
    jbox_set_patching_rect(box, &r);
}

long owner_long(t_patcherbrowser *x, const char *attr, long fallback) {
    // Returns fallback when there is no owner or the attribute does not exist.
    if (!x->owner || !object_attr_get(x->owner, pb_sym(attr))) return fallback;
    return static_cast<long>(object_attr_getlong(x->owner, pb_sym(attr)));
}

t_symbol *owner_sym(t_patcherbrowser *x, const char *attr) {
    if (!x->owner || !object_attr_get(x->owner, pb_sym(attr))) return nullptr;
    return object_attr_getsym(x->owner, pb_sym(attr));
}

using LayoutFn = void (*)(t_object *owner, t_object *panel, t_object *patcher, t_object *view, t_rect *area);

bool call_layout(t_patcherbrowser *x, const char *name, t_rect *area) {
    // Calls the owner's method through its raw function pointer with the panel, its patcher and
    // view, and a rect the method may change. Returns false when the owner lacks the method.
    method m = x->owner ? object_method_direct_getmethod(x->owner, pb_sym(name)) : nullptr;
    t_object *receiver = x->owner ? object_method_direct_getobject(x->owner, pb_sym(name)) : nullptr;
    if (!m || !receiver) return false;
    reinterpret_cast<LayoutFn>(reinterpret_cast<void (*)()>(m))(receiver, &x->ob, x->patcher, x->view, area);
    return true;
}

void patcherbrowser_layout(t_patcherbrowser *x) {
    if (!x->view) return;
    t_rect vr{};
    patcherview_get_rect(x->view, &vr);
    // A popover gets its size when it has finished opening.
    if (vr.width < 50 || vr.height < 50) vr = {0, 0, x->width, x->height};
    // Example, a 360×400 view with no view switch, no option layout and detailsheight 100: T = 31,
    // R = 400 − 31 − 100 − 10 = 259. The tabs get (5, 31, 115, 259), a list gets (120, 31, 240,
    // 259), the details (5, 300, 350, 100) and the divider (5, 299, 350, 1).
    const double W = vr.width, H = vr.height;
    const double D = static_cast<double>(owner_long(x, "detailsheight", 0));
    // Top of the lists: 31 below the search row, or 55 when the view-switch row is shown.
    double T = x->viewcontrolshown ? 55 : 31;
    if (has_method(x->owner, "option_layout")) {
        t_rect r{0, x->viewcontrolshown ? 54.0 : 30.0, 240, 28};
        // The owner may move r.y; the lists then start 29 below what it returns.
        if (call_layout(x, "option_layout", &r)) T = r.y + 29;
    }
    if (x->titlebox) {
        t_atom a;
        atom_setsym(&a, sym_or_empty(owner_sym(x, "label")));
        object_method_typed(x->titlebox, pb_sym("set"), 1, &a, nullptr);
        set_rect(x->titlebox, 5, 3, 70, 20);
    }
    set_rect(x->searchbox, 94, 3, W - 97, 22);
    const double R = H - T - D - (D != 0 ? 10 : 0);
    if (x->tabsbox) {
        set_rect(x->tabsbox, 5, T, 115, R);
    } else if (has_method(x->owner, "filtertab_layout")) {
        t_rect r{5, T, 115, R};
        call_layout(x, "filtertab_layout", &r);
    }
    if (x->resultsbox) {
        // Only the plain list leaves room for the tab column at its left; any other results class
        // spans the full width.
        if (object_classname(x->resultsbox) == pb_sym("results"))
            set_rect(x->resultsbox, 120, T, W - 120, R);
        else
            set_rect(x->resultsbox, 0, T, W, R);
    }
    if (D != 0) {
        set_rect(x->detailsbox, 5, H - D, W - 10, D);
        set_rect(x->dividerbox, 5, H - D - 1, W - 10, 1);
    } else {
        // With no details, the details box and divider are parked off view at −100 rather than
        // deleted.
        set_rect(x->detailsbox, -100, -100, 10, 10);
        set_rect(x->dividerbox, -100, -100, 1, 1);
    }
    if (x->viewcontrolshown) {
        // Two columns 120 wide: each has a 12-unit-square indicator, a label beside it and a
        // clickscreen covering the whole column.
        const double rects[6][4] = {{22, 31, 98, 24}, {7, 36, 12, 12},   {0, 31, 120, 24},
                                    {142, 31, 98, 24}, {127, 36, 12, 12}, {120, 31, 120, 24}};
        for (int i = 0; i < 6; ++i) set_rect(x->viewcontrol[i], rects[i][0], rects[i][1], rects[i][2], rects[i][3]);
    }
}

// ---- the results view

void constructresults(t_patcherbrowser *x) {
    // The owner's results_classname picks the results class; an empty or missing name means the
    // plain list "results".
    t_symbol *cls = owner_sym(x, "results_classname");
    if (!cls || !*cls->name) cls = pb_sym("results");
    // Result views find their controller through this symbol's thing, so the panel that last built
    // its results is the one they talk to.
    pb_sym("__patcherbrowser__")->thing = &x->ob;
    const t_jrgba bg = [] {
        t_jrgba on{0.18, 0.18, 0.18, 1}, off{};
        jcolor_getcolor(pb_sym("browser_background"), &on, &off);
        return on;
    }();
    x->resultsbox = newobject_sprintf(
        x->patcher,
        "@kivoclass %s @controllername %s @kind %s @fontsize 11 @fontname %s @patching_rect 10 10 10 10 "
        "@multiselect %ld @bgcolor %.2f %.2f %.2f %.2f",
        cls->name, "__patcherbrowser__", sym_or_empty(owner_sym(x, "kind"))->name, systemfontname(),
        owner_long(x, "multiselect", 0), bg.red, bg.green, bg.blue, bg.alpha);
    if (x->resultsbox) {
        if (x->owner) object_method(x->owner, pb_sym("results_customize"), x->resultsbox);
        pb_attach(&x->ob, x->resultsbox);
    }
    x->tabsbox = nullptr;
    // The tab column exists only with the plain list, and only when the owner doesn't lay out
    // filter controls of its own.
    if (cls == pb_sym("results") && !has_method(x->owner, "filtertab_layout")) {
        x->tabsbox = newobject_sprintf(x->patcher,
                                       "@kivoclass results @controllername %s @fontsize 11 @fontname %s "
                                       "@patching_rect 10 10 10 10 @prefix filtertab",
                                       "__patcherbrowser__", systemfontname());
        if (x->tabsbox) pb_attach(&x->ob, x->tabsbox);
    }
}

void update_viewcontrol(t_patcherbrowser *x, bool list) {
    // list true turns on the right indicator and colours the right label parchment and the left
    // white; false does the reverse.
    if (!x->viewcontrolshown) return;
    t_jrgba parchment{0.9, 0.85, 0.7, 1}, off{};
    jcolor_getcolor(pb_sym("parchment"), &parchment, &off);
    t_jrgba white{1, 1, 1, 1};
    t_object *on_ind = x->viewcontrol[list ? 4 : 1], *off_ind = x->viewcontrol[list ? 1 : 4];
    if (on_ind) object_method(on_ind, pb_sym("int"), pb_word(1));
    if (off_ind) object_method(off_ind, pb_sym("int"), pb_word(0));
    if (t_object *l = x->viewcontrol[list ? 3 : 0]) object_attr_setcolor(l, pb_sym("textcolor"), &parchment);
    if (t_object *l = x->viewcontrol[list ? 0 : 3]) object_attr_setcolor(l, pb_sym("textcolor"), &white);
}

void save_selection(t_patcherbrowser *x) {
    // Keeps the view's selected atoms only when there are some, replacing any earlier saved set.
    // An empty reading is freed and the old saved set stays.
    if (!x->resultsbox) return;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x->resultsbox, pb_sym("selected"), &ac, &av);
    if (ac > 0 && av) {
        if (x->savedselection) sysmem_freeptr(x->savedselection);
        x->savedselection = av;
        x->savedcount = ac;
    } else if (av) {
        sysmem_freeptr(av);
    }
}

void delete_box(t_patcherbrowser *x, t_object *&box) {
    // Detaches first so the dying box sends the panel nothing, then nulls the field through the
    // reference.
    if (!box) return;
    object_detach_byptr(&x->ob, box);
    object_method(x->patcher, pb_sym("deleteobj"), box);
    box = nullptr;
}

long patcherbrowser_clickscreen_mousedown(t_patcherbrowser *x, t_object *area, t_object *, t_pt, long) {
    // Switching views rebuilds both result boxes. The owner's class attribute is set first so
    // constructresults picks the new class. The selection is saved for the results_refreshed that
    // follows, and a new query refills the new view. Returns 1 for every click while the panel is
    // open.
    if (x->closing) return 0;
    const bool list = area && area == x->viewcontrol[5];
    t_atom a;
    atom_setsym(&a, pb_sym(list ? "results" : "photogrid"));
    if (x->owner) {
        object_attr_setvalueof(x->owner, pb_sym("results_classname"), 1, &a);
        if (list) object_method(x->owner, pb_sym("close"));
    }
    update_viewcontrol(x, list);
    save_selection(x);
    delete_box(x, x->resultsbox);
    delete_box(x, x->tabsbox);
    constructresults(x);
    patcherbrowser_layout(x);
    patcherbrowser_sendquery(x);
    return 1;
}

// ---- closing

void panel_free_deferred(t_patcherbrowser *x, t_symbol *, short, t_atom *) { object_free(x); }

// Frees the panel from the low-priority queue: the request comes from one
// of its own components or notifications, which must finish first.
void request_close(t_patcherbrowser *x) {
    // Later calls and, through the closing flag, all messages do nothing. The window is closed now
    // so the panel disappears at once; the object itself is freed after the current call has
    // returned.
    if (x->closing) return;
    x->closing = 1;
    if (x->target) {
        auto it = s_instances.find(x->target);
        if (it != s_instances.end() && it->second == x) s_instances.erase(it);
    }
    if (x->patcher) object_method(x->patcher, pb_sym("wclose"));
    defer_low(x, reinterpret_cast<t_deferfn>(reinterpret_cast<void (*)()>(panel_free_deferred)), nullptr, 0, nullptr);
}

// Whether the window showing a view has the keyboard focus.
bool window_focused(t_object *view) {
    // False when the view has no patcherview or component, or its top-level component has no peer.
    t_patcherview *pv = view ? patcherview_cast(view) : nullptr;
    if (!pv || !pv->component) return false;
    juce::Component *top = pv->component->getTopLevelComponent();
    juce::ComponentPeer *peer = top ? top->getPeer() : nullptr;
    return peer && peer->isFocused();
}

void check_active(t_patcherbrowser *x, t_symbol *, short, t_atom *) {
    // Runs deferred after an activewindow change. It closes the panel only when neither the
    // target's window nor the popover has focus but some window of this process does; while the
    // app is in the background nothing closes.
    if (x->closing || window_focused(x->target) || window_focused(x->view)) return;
    // No window of ours is in front: another window of Kivo is.
    if (juce::Process::isForegroundProcess() && juce::ComponentPeer::getNumPeers() > 0) {
        for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
            if (juce::ComponentPeer *p = juce::ComponentPeer::getPeer(i); p && p->isFocused()) {
                request_close(x);
                return;
            }
    }
}

void patcherbrowser_clickinscreen(t_patcherbrowser *x) {
    // Ignored while a submenu is open, so choosing from the submenu doesn't close the panel.
    if (!x->menuopen) request_close(x);
}

void patcherbrowser_shrink(t_patcherbrowser *x) {
    // Collapses the view to 1 unit high and leaves the panel alive until the mouse-up closes it;
    // repeated calls do nothing.
    if (x->shrunk || !x->view || x->closing) return;
    t_rect r{};
    patcherview_get_rect(x->view, &r);
    r.height = 1;
    patcherview_set_rect(x->view, &r);
    x->shrunk = 1;
}

void patcherbrowser_mouseup(t_patcherbrowser *x) {
    if (x->shrunk) request_close(x);
}

// ---- the result-view protocol

void patcherbrowser_results_getrowheight(t_patcherbrowser *, long *h) {
    // Result rows are always 22 high, while tab rows take the owner's rowheight.
    if (h) *h = 22;
}

void patcherbrowser_results_count(t_patcherbrowser *x, long *n) {
    if (n) *n = result_count(x);
}

void patcherbrowser_results_getitem(t_patcherbrowser *x, long row, long, char **text, char **filename, char **info,
                                    char *mustfree) {
    // The returned pointers point into PanelExtras strings, hence mustfree 0; a row out of range
    // yields empty strings.
    t_dictionary *r = result_at(x, row);
    x->more->itemtext = entry_text(r, "displayname");
    if (text) *text = const_cast<char *>(x->more->itemtext.c_str());
    if (filename) {
        x->more->rowfilename = entry_text(r, "filename");
        *filename = const_cast<char *>(x->more->rowfilename.c_str());
    }
    if (info) {
        const char *got = nullptr;
        // The info text comes only from the owner; when it has no getresultinfo or returns null,
        // the info is empty.
        if (r && x->owner && has_method(x->owner, "getresultinfo"))
            object_method(x->owner, pb_sym("getresultinfo"), pb_word(row), r, &got);
        x->more->iteminfo = got ? got : "";
        *info = const_cast<char *>(x->more->iteminfo.c_str());
    }
    if (mustfree) *mustfree = 0;
}

t_jrgba named_colour(const char *name, t_jrgba fallback) {
    t_jrgba on = fallback, off{};
    if (jcolor_getcolor(pb_sym(name), &on, &off) != KIVO_ERR_NONE) return fallback;
    return on;
}

void patcherbrowser_results_itemcolors(t_patcherbrowser *, long row, long selected, t_jrgba *bg, t_jrgba *frame,
                                       t_jrgba *text) {
    if (bg)
        *bg = row % 2 ? named_colour("patcherbrowser_results_darkrowbg", {0.17, 0.17, 0.17, 1})
                      : named_colour("patcherbrowser_results_lightrowbg", {0.21, 0.21, 0.21, 1});
    // Unselected rows get a fully transparent frame.
    if (frame) *frame = selected ? named_colour("patcher_box_selection", {0.4, 0.6, 0.9, 1}) : t_jrgba{0, 0, 0, 0};
    if (text) *text = named_colour("patcherbrowser_results_textcolor", {0.9, 0.9, 0.9, 1});
}

void show_details(t_patcherbrowser *x, long row) {
    // Clears the text first, so a deselect (negative row) or a missing result leaves it empty.
    // Otherwise the owner's makedetails text is added and freed when the owner says so.
    if (!x->detailsbox) return;
    object_attr_setsym(x->detailsbox, pb_sym("text"), pb_sym(""));
    if (row < 0) return;
    t_dictionary *r = result_at(x, row);
    if (!r || !x->owner) return;
    char *text = nullptr;
    char mustfree = 0;
    object_method(x->owner, pb_sym("makedetails"), r, &text, &mustfree);
    if (!text) return;
    object_method(x->detailsbox, pb_sym("prepend2"), text);
    if (mustfree) sysmem_freeptr(text);
}

void patcherbrowser_results_itemselected(t_patcherbrowser *x, long row) {
    if (!x->closing) show_details(x, row);
}

void patcherbrowser_results_displayinfo(t_patcherbrowser *x, long row) {
    if (!x->closing) show_details(x, row);
}

t_object *make_dragger(t_patcherbrowser *x, long row) {
    // Null when the result has no kind, which also covers rows out of range.
    t_dictionary *r = result_at(x, row);
    t_symbol *kind = entry_sym(r, "kind");
    if (!kind) return nullptr;
    auto *d = static_cast<t_browserdragger *>(object_alloc(s_dragger_class));
    if (!d) return nullptr;
    d->panel = &x->ob;
    d->row = row;
    d->kind = kind;
    d->filename = sym_or_empty(entry_sym(r, "filename"));
    // Drags from earlier presses are over by now: keep only a few.
    auto &list = x->more->draggers;
    // At 64 the oldest is freed before the new one is added, so the list never grows past 64.
    if (list.size() >= 64) {
        object_free(list.front());
        list.erase(list.begin());
    }
    list.push_back(&d->ob);
    return &d->ob;
}

void patcherbrowser_results_itemdblclick(t_patcherbrowser *x, long row) {
    if (x->closing || !x->target) return;
    t_object *dragger = make_dragger(x, row);
    if (!dragger) return;
    t_jdrag *drag = jdrag_new();
    jdrag_addsource(drag, dragger, nullptr);
    if (t_object *p = patcherview_get_patcher(x->target)) object_method(p, pb_sym("insertdrag"), drag, x->target);
}

void patcherbrowser_results_getdrag(t_patcherbrowser *x, long row, t_object **out) {
    if (!out || x->closing) return;
    if (t_object *d = make_dragger(x, row)) *out = d;
}

void patcherbrowser_results_previewcomponent(t_patcherbrowser *x, long, void **out) {
    if (out && x->owner && has_method(x->owner, "createpreviewcomponent"))
        object_method(x->owner, pb_sym("createpreviewcomponent"), &x->ob, out);
}

void patcherbrowser_results_rowfilename(t_patcherbrowser *x, long row, char **out) {
    x->more->rowfilename = entry_text(result_at(x, row), "filename");
    if (out) *out = const_cast<char *>(x->more->rowfilename.c_str());
}

void patcherbrowser_results_addmetadata(t_patcherbrowser *x, long row, t_dictionary *into) {
    // Copies only the metadata keys not already in into.
    t_dictionary *r = result_at(x, row), *meta = nullptr;
    if (!r || !into || dictionary_getdictionary(r, pb_sym("metadata"), reinterpret_cast<t_object **>(&meta)) || !meta)
        return;
    dictionary_copyunique(into, meta);
}

void patcherbrowser_results_getcontextmenu(t_patcherbrowser *x, long row, long *count, t_symbol ***items) {
    // Forwarded only when the owner has the method; otherwise count and items are left as they
    // are.
    if (x->owner && has_method(x->owner, "getcontextmenu"))
        object_method(x->owner, pb_sym("getcontextmenu"), &x->ob, pb_word(row), count, items);
}

void patcherbrowser_results_contextmenu(t_patcherbrowser *x, long row, long item) {
    if (x->owner && has_method(x->owner, "contextmenu"))
        object_method(x->owner, pb_sym("contextmenu"), &x->ob, pb_word(row), pb_word(item));
}

t_dictionary *patcherbrowser_getnthresult(t_patcherbrowser *x, long index) { return result_at(x, index); }

// ---- the filter tabs

void patcherbrowser_filtertab_getrowheight(t_patcherbrowser *x, long *h) {
    // 22 unless the owner has a rowheight attribute.
    if (h) *h = owner_long(x, "rowheight", 22);
}

void patcherbrowser_filtertab_count(t_patcherbrowser *x, long *n) {
    if (n) *n = tab_count(x);
}

void patcherbrowser_filtertab_getitem(t_patcherbrowser *x, long row, long selected, char **text, char **, char **,
                                      char *mustfree) {
    // The selected tab with a subcategory other than 0 shows "label sub" in a fresh buffer the
    // caller frees (mustfree 1), such as "Loops drums". Otherwise text points into itemtext and
    // mustfree is 0.
    t_dictionary *tab = tab_at(x, row);
    x->more->itemtext = entry_text(tab, "label");
    if (text) *text = const_cast<char *>(x->more->itemtext.c_str());
    if (mustfree) *mustfree = 0;
    if (!selected || x->subcategory == 0) return;
    t_symbol *sub = tab_subcategory(tab, x->subcategory);
    if (!sub || !text) return;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s %s", x->more->itemtext.c_str(), sub->name);
    char *copy = sysmem_newptr(static_cast<t_ptr_size>(std::strlen(buf) + 1));
    if (!copy) return;
    std::memcpy(copy, buf, std::strlen(buf) + 1);
    *text = copy;
    if (mustfree) *mustfree = 1;
}

void patcherbrowser_filtertab_itemcolors(t_patcherbrowser *, long, long selected, t_jrgba *bg, t_jrgba *frame,
                                         t_jrgba *text) {
    if (bg) *bg = named_colour("browser_background", {0.18, 0.18, 0.18, 1});
    if (frame) *frame = {0, 0, 0, 0};
    if (text)
        *text = selected ? named_colour("patcher_outlet", {0.9, 0.75, 0.4, 1})
                         : named_colour("patcherbrowser_results_textcolor", {0.9, 0.9, 0.9, 1});
}

void patcherbrowser_filtertab_itemselected(t_patcherbrowser *x, long row) {
    // Uses pendingsubcategory once and clears it, so a restored subcategory applies only to the
    // selection that restored it; other selections start at subcategory 0.
    if (x->closing) return;
    const long sub = x->pendingsubcategory >= 0 ? x->pendingsubcategory : 0;
    x->pendingsubcategory = -1;
    update_tab(x, row, sub);
}

// Double-clicking a tab does nothing.
void patcherbrowser_nothing_row(t_patcherbrowser *, long) {}

void patcherbrowser_filtertab_itemsubmenucount(t_patcherbrowser *x, long row, long *count) {
    // The count is 0 when the owner has no submenucount.
    if (!count) return;
    *count = 0;
    if (x->owner && has_method(x->owner, "submenucount"))
        object_method(x->owner, pb_sym("submenucount"), pb_word(row), count);
}

void patcherbrowser_filtertab_itemsubmenupopup(t_patcherbrowser *x, long row, double *rect) {
    // Menu ids are index + 1 because showMenu returns 0 when dismissed. Picking the item at index
    // 2 returns 3 and selects subcategory 2.
    t_dictionary *tab = tab_at(x, row);
    if (!tab || x->closing) return;
    juce::PopupMenu menu;
    // The look-and-feel is held until the function returns, so it outlives the menu.
    std::unique_ptr<JPopupMenuLookAndFeel> lf(jpopupmenu_setstandardstyle_forjucemenu(menu, 1, nullptr, 0));
    for (long i = 0;; ++i) {
        t_symbol *s = tab_subcategory(tab, i);
        if (!s) break;
        menu.addItem(static_cast<int>(i + 1), juce::String::fromUTF8(s->name));
    }
    if (menu.getNumItems() == 0) return;
    juce::Rectangle<int> area;
    if (rect)
        area = juce::Rectangle<int>(static_cast<int>(rect[0]), static_cast<int>(rect[1]), static_cast<int>(rect[2]),
                                    static_cast<int>(rect[3]));
    // showMenu blocks until the menu closes; the panel may have started closing meanwhile, so
    // closing is checked again before acting on the choice.
    x->menuopen = 1;
    const int chosen = menu.showMenu(juce::PopupMenu::Options().withTargetScreenArea(area));
    x->menuopen = 0;
    if (chosen > 0 && !x->closing) update_tab(x, row, chosen - 1);
}

void patcherbrowser_updatefiltertabs(t_patcherbrowser *x) {
    // Keeps the selected index across a new tabs list when it still exists, else selects 0; an old
    // index of 4 with 3 tabs selects 0.
    if (!x->tabsbox || x->closing) return;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x->tabsbox, pb_sym("selected"), &ac, &av);
    const long old = ac > 0 && av ? static_cast<long>(atom_getlong(av)) : 0;
    if (av) sysmem_freeptr(av);
    t_dictionary *tabs = nullptr;
    if (x->owner) object_method(x->owner, pb_sym("filtertab"), &tabs);
    x->tabs = tabs;
    object_method(x->tabsbox, pb_sym("refresh"));
    select_tab(x, old < tab_count(x) ? old : 0);
}

void patcherbrowser_detailsaction(t_patcherbrowser *x, t_symbol *, long ac, t_atom *av) {
    // The first atom names the owner method to call, and the rest are passed to it as arguments.
    if (!x->owner || ac < 1 || !av || atom_gettype(av) != AT_SYM) return;
    object_method_typed(x->owner, atom_getsym(av), ac - 1, av + 1, nullptr);
}

void patcherbrowser_openquery(t_patcherbrowser *x, t_symbol *, short, t_atom *) {
    // Joins the owner's omnistring and the search text with a space, URL-encodes it and opens a
    // browser object on "#browse/<encoded>".
    if (x->closing) return;
    char text[256];
    std::snprintf(text, sizeof text, "%s %s", sym_or_empty(owner_sym(x, "omnistring"))->name,
                  sym_or_empty(x->searchtext)->name);
    char encoded[256 * 3 + 1];
    charset_urlencode(text, encoded);
    encoded[255] = 0;
    char url[800];
    std::snprintf(url, sizeof url, "#browse/%s", encoded);
    object_new(pb_sym("nobox"), pb_sym("unibrowser"), pb_sym(url), pb_sym("file"));
}

// ---- notifications

t_kivo_err patcherbrowser_notify(t_patcherbrowser *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // "free" from any attached object is handled even while closing, so no pointer to a freed
    // object stays behind; every other message is ignored once closing.
    if (msg == pb_sym("free")) {
        // The target is gone: its instance entry is dropped and the panel closes.
        if (sender == x->target) {
            object_detach_byptr(&x->ob, x->target);
            auto it = s_instances.find(x->target);
            if (it != s_instances.end() && it->second == x) s_instances.erase(it);
            x->target = nullptr;
            request_close(x);
        } else if (sender == x->patcher) {
            if (x->owner) object_method(x->owner, pb_sym("close"));
            if (x->command) jmenu_command_setstate(x->command, 0);
            object_detach_byptr(&x->ob, x->patcher);
            x->patcher = x->view = nullptr;
            x->titlebox = x->resultsbox = x->tabsbox = x->searchbox = x->detailsbox = x->dividerbox = nullptr;
            for (t_object *&b : x->viewcontrol) b = nullptr;
            request_close(x);
        } else if (sender == x->listener) {
            object_detach_byptr(&x->ob, x->listener);
            x->listener = nullptr;
        } else if (sender == x->model) {
            x->model = nullptr;
        }
        return KIVO_ERR_NONE;
    }
    if (x->closing) return KIVO_ERR_NONE;
    if (msg == pb_sym("attr_modified") && data) {
        auto *name = static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), pb_sym("getname")));
        // Hiding the view only unchecks the menu command; the panel stays open.
        if (sender == x->view && name == pb_sym("visible") && x->view &&
            !object_attr_getlong(x->view, pb_sym("visible"))) {
            if (x->command) jmenu_command_setstate(x->command, 0);
        } else if (name == pb_sym("activewindow") && sender == static_cast<void *>(pb_sym("kivo")->thing)) {
            // The popover itself may become the active window: look once the
            // change has settled.
            defer_low(x, reinterpret_cast<t_deferfn>(reinterpret_cast<void (*)()>(check_active)), nullptr, 0, nullptr);
        }
        return KIVO_ERR_NONE;
    }
    if (msg == pb_sym("searchtext")) {
        x->searchtext = data ? static_cast<t_symbol *>(data) : pb_sym("");
        save_selected_tab(x);
        patcherbrowser_sendquery(x);
    } else if (msg == pb_sym("results") && sender == x->model) {
        auto *d = static_cast<t_dictionary *>(data);
        // Retaining the new dictionary before releasing the old keeps it alive when the same
        // dictionary arrives twice.
        if (d) object_retain(&d->ob);
        if (x->results) object_release(&x->results->ob);
        x->results = d;
        if (x->resultsbox) object_method(x->resultsbox, pb_sym("refresh"));
    } else if (msg == pb_sym("openquery")) {
        defer_low(x, reinterpret_cast<t_deferfn>(reinterpret_cast<void (*)()>(patcherbrowser_openquery)), nullptr, 0,
                  nullptr);
    } else if (msg == pb_sym("update") && sender == x->listener && !data) {
        patcherbrowser_sendquery(x);
    } else if (msg == pb_sym("results_refreshed") && sender == x->resultsbox) {
        // Puts the saved selection back once and clears it, so later refreshes keep the view's own
        // selection.
        if (x->savedselection && x->savedcount > 0) {
            t_atom *sel = x->savedselection;
            const long n = x->savedcount;
            x->savedselection = nullptr;
            x->savedcount = 0;
            object_attr_setvalueof(x->resultsbox, pb_sym("selected"), n, sel);
            sysmem_freeptr(sel);
        }
    }
    return KIVO_ERR_NONE;
}

// ---- life

void *patcherbrowser_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_patcherbrowser *>(object_alloc(s_panel_class));
    if (!x) return nullptr;
    x->patcher = x->view = x->target = nullptr;
    x->titlebox = x->resultsbox = x->tabsbox = x->searchbox = x->detailsbox = x->dividerbox = nullptr;
    x->category = x->classnamespace = nullptr;
    x->searchtext = pb_sym("");
    x->listener = nullptr;
    for (t_object *&b : x->viewcontrol) b = nullptr;
    x->results = nullptr;
    // extra starts as an empty dictionary, not null.
    x->extra = dictionary_new();
    x->owner = nullptr;
    x->tabs = nullptr;
    x->savedcount = 0;
    x->savedselection = nullptr;
    x->subcategory = 0;
    x->pendingsubcategory = -1;
    x->shrunk = x->viewcontrolshown = x->menuopen = x->closing = 0;
    x->command = nullptr;
    x->model = nullptr;
    x->more = new PanelExtras();
    x->width = static_cast<double>(kPanelWidth);
    // 400 until build sets the real height.
    x->height = 400;
    // Registered so that its views can attach to it.
    object_register(pb_sym("nobox"), symbol_unique(), x);
    // Attached to the application object, whose activewindow changes reach patcherbrowser_notify.
    if (t_object *app = static_cast<t_object *>(pb_sym("kivo")->thing)) pb_attach(&x->ob, app);
    return x;
}

void patcherbrowser_free(t_patcherbrowser *x) {
    // closing is set first so messages arriving during teardown do nothing. Each object is
    // detached before the patcher is freed, so its free is not handled as a notification.
    x->closing = 1;
    object_unregister(x);
    if (x->model) object_detach_byptr(&x->ob, x->model);
    if (t_object *app = static_cast<t_object *>(pb_sym("kivo")->thing)) object_detach_byptr(&x->ob, app);
    if (x->listener) object_detach_byptr(&x->ob, x->listener);
    if (x->target) {
        object_detach_byptr(&x->ob, x->target);
        auto it = s_instances.find(x->target);
        if (it != s_instances.end() && it->second == x) s_instances.erase(it);
        // Undoes what patcherbrowser_show set up on the target: the toolbar lock and the click
        // screen on the root view.
        patcherview_unlockunpinnedtoolbar(x->target, 1);
        t_object *root = nullptr;
        object_method(x->target, pb_sym("rootpatcherview"), &root);
        object_method(root ? root : x->target, pb_sym("removeclickscreen"));
        x->target = nullptr;
    }
    // Clears the controller symbol only if this panel still holds it.
    if (pb_sym("__patcherbrowser__")->thing == &x->ob) pb_sym("__patcherbrowser__")->thing = nullptr;
    if (x->patcher) {
        if (x->owner) object_method(x->owner, pb_sym("close"));
        if (x->command) jmenu_command_setstate(x->command, 0);
        object_detach_byptr(&x->ob, x->patcher);
        t_object *p = x->patcher;
        x->patcher = x->view = nullptr;
        object_free(p);
    }
    if (x->results) object_release(&x->results->ob);
    if (x->extra) object_release(&x->extra->ob);
    x->results = x->extra = nullptr;
    if (x->savedselection) sysmem_freeptr(x->savedselection);
    for (t_object *d : x->more->draggers) object_free(d);
    delete x->more;
    x->more = nullptr;
}

// ---- the drag stand-in

void *browserdragger_new(t_symbol *, long, t_atom *) { return object_alloc(s_dragger_class); }

using GetNameFn = void (*)(t_object *owner, t_object *panel, long row, t_symbol *file, t_symbol **out);

void browserdragger_getname(t_browserdragger *x, t_symbol **out) {
    // Starts from the stored filename; while the panel is open, the owner's getname may replace
    // it.
    if (!out) return;
    *out = x->filename;
    auto *panel = reinterpret_cast<t_patcherbrowser *>(x->panel);
    t_object *owner = panel && !panel->closing ? panel->owner : nullptr;
    method m = owner ? object_method_direct_getmethod(owner, pb_sym("getname")) : nullptr;
    t_object *receiver = owner ? object_method_direct_getobject(owner, pb_sym("getname")) : nullptr;
    if (m && receiver)
        reinterpret_cast<GetNameFn>(reinterpret_cast<void (*)()>(m))(receiver, x->panel, x->row, x->filename, out);
}

// ---- building a panel

t_object *make_box(t_patcherbrowser *x, const char *text) { return newobject_sprintf(x->patcher, "%s", text); }

bool build(t_patcherbrowser *x, t_object *target) {
    t_rect o{};
    patcherview_get_rect(target, &o);
    t_jrgba bg = named_colour("browser_background", {0.18, 0.18, 0.18, 1});
    // Height is the target's height less 20, kept within 200 to 720: a 500-high target gives 480,
    // and a 150-high target gives 200. The window opens 10 below the target's top-left corner.
    const double h = std::clamp(o.height - 20, 200.0, 720.0);
    x->width = static_cast<double>(kPanelWidth);
    x->height = h;
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @presentation 0 "
                                         "@toolbarvisible 0 @noedit 1",
                                         o.x, o.y + 10, static_cast<double>(kPanelWidth), h, bg.red, bg.green, bg.blue,
                                         bg.alpha);
    if (!d) return false;
    dictionary_appendsym(d, pb_sym("title"), pb_sym("File Browser"));
    x->patcher = jpatcher_new_lockedwindow(d);
    if (!x->patcher) return false;
    pb_attach(&x->ob, x->patcher);
    t_dictionary *holder = dictionary_sprintf(
        "@followownerview 1 @bordercolor 0.4 0.4 0.4 1.0 @borderthickness 1 @bordercornersize 0 "
        "@candragbackground 0 @toolbaroffset 0 @animationtime 200 @animationgrowpos 0 @positioninsidetoolbar 1 "
        "@followedges 9 ");
    if (!holder) return false;
    dictionary_appendobject_flags(holder, pb_sym("ownerview"), target, 1);
    t_atom hv[3];
    atom_setobj(hv, x->patcher);
    atom_setsym(hv + 1, pb_sym("jpopupholder"));
    atom_setobj(hv + 2, holder);
    // Makes the popover view from the patcher and the holder settings; the holder dictionary is
    // freed right after.
    x->view = static_cast<t_object *>(object_new_typed(pb_sym("nobox"), pb_sym("patcherview"), 3, hv));
    object_free(holder);
    if (!x->view) return false;
    // Tells the view which panel owns it.
    object_attr_setobj(x->view, pb_sym("owner"), &x->ob);
    pb_attach(&x->ob, x->view);

    x->titlebox = make_box(x, "@kivoclass comment @patching_rect 5 3 70 20 @fontface 1 @textcolor 1 1 1 1");
    x->searchbox = make_box(x, "@kivoclass searchentry @patching_rect 94 3 200 22");
    if (x->searchbox) pb_attach(&x->ob, x->searchbox);
    x->detailsbox = make_box(x, "@kivoclass markup @patching_rect 5 200 200 60 @textcolor 0.9 0.9 0.9 1");
    x->dividerbox = make_box(x, "@kivoclass panel @patching_rect 5 199 200 1 @bgcolor 0.4 0.4 0.4 1");
    // The view switch is built only when the owner answers viewcontrol with two labels.
    if (has_method(x->owner, "viewcontrol")) {
        t_symbol *first = nullptr, *second = nullptr;
        object_method(x->owner, pb_sym("viewcontrol"), &first, &second);
        if (first && second) {
            x->viewcontrolshown = 1;
            std::string a = std::string("@kivoclass comment @textcolor 1 1 1 1 @patching_rect 0 0 10 10 @text \"") +
                            first->name + "\"";
            std::string b = std::string("@kivoclass comment @textcolor 1 1 1 1 @patching_rect 0 0 10 10 @text \"") +
                            second->name + "\"";
            x->viewcontrol[0] = make_box(x, a.c_str());
            x->viewcontrol[1] = make_box(x, "@kivoclass toggle @patching_rect 0 0 12 12");
            x->viewcontrol[3] = make_box(x, b.c_str());
            x->viewcontrol[4] = make_box(x, "@kivoclass toggle @patching_rect 0 0 12 12");
            for (int i : {2, 5}) {
                x->viewcontrol[i] = make_box(x, "@kivoclass clickscreen @patching_rect 0 0 10 10");
                if (x->viewcontrol[i]) object_attr_setobj(x->viewcontrol[i], pb_sym("listener"), &x->ob);
            }
        }
    }
    // The tabs are fetched before constructresults and the layout, which count and size them.
    if (x->owner) object_method(x->owner, pb_sym("filtertab"), &x->tabs);
    constructresults(x);
    if (x->viewcontrolshown) {
        t_symbol *cls = owner_sym(x, "results_classname");
        // The list is marked unless the owner names a class other than "results".
        update_viewcontrol(x, !cls || cls == pb_sym("results") || !*cls->name);
    }
    patcherview_set_visible(x->view, 1);
    // The layout runs after the view is made visible and falls back to width and height while the
    // view is still too small.
    patcherbrowser_layout(x);
    return true;
}

t_patcherbrowser *panel_for(t_object *view) {
    // A closing panel counts as absent, so a new show on its target opens a fresh panel.
    auto it = s_instances.find(view);
    return it == s_instances.end() || it->second->closing ? nullptr : it->second;
}

t_object *visiblefortarget(t_object *view) {
    t_patcherbrowser *x = panel_for(view);
    return x ? &x->ob : nullptr;
}

void show_hook(t_object *view, t_symbol *category) { patcherbrowser_show(view, category); }

// The audio owner's row circles. A list row shows a circle but never
// deletes it, and the owner keeps driving the one that plays, so circles
// live for the process (a list makes one per row component it creates).
std::vector<PlayCircleComponent *> &all_circles() {
    static auto *v = new std::vector<PlayCircleComponent *>();
    return *v;
}
PlayCircleComponent *circle_of(void *c) {
    // dynamic_cast gives null for a component of any other type, so the setters ignore it.
    return c ? dynamic_cast<PlayCircleComponent *>(static_cast<juce::Component *>(c)) : nullptr;
}
void *circle_make(t_object *owner) {
    auto *c = new PlayCircleComponent(owner);
    all_circles().push_back(c);
    return static_cast<juce::Component *>(c);
}
void circle_setprogress(void *c, double f) {
    if (PlayCircleComponent *p = circle_of(c)) p->setProgress(f);
}
void circle_reset(void *c) {
    if (PlayCircleComponent *p = circle_of(c)) p->reset();
}

} // namespace

t_object *patcherbrowser_show(t_object *target, t_symbol *category) {
    // A second show on a target with an open panel closes that panel; with the same category it
    // stops there, otherwise a panel of the new category opens. A missing category means
    // browser_images, and a missing namespace means "box".
    if (!target || !s_panel_class) return nullptr;
    if (!category || !*category->name) category = pb_sym("browser_images");
    if (t_patcherbrowser *old = panel_for(target)) {
        const bool same = old->category == category;
        request_close(old);
        if (same) return nullptr; // a second show of one category closes it
    }
    t_object *tp = patcherview_get_patcher(target);
    t_symbol *ns = tp ? object_attr_getsym(tp, pb_sym("classnamespace")) : nullptr;
    if (!ns || !*ns->name) ns = pb_sym("box");
    t_object *owner = nullptr;
    categoryowner_lookup(category, ns, &owner);
    if (!owner) {
        object_error(target, "showbrowser: no browser category %s", category->name);
        return nullptr;
    }
    auto *x = static_cast<t_patcherbrowser *>(object_new(pb_sym("nobox"), pb_sym("patcherbrowser")));
    if (!x) return nullptr;
    x->category = category;
    x->classnamespace = ns;
    x->owner = owner;
    x->target = target;
    x->command = pb_sym("showbrowser");
    x->model = shared_model();
    if (x->model) pb_attach(&x->ob, x->model);
    // object_free runs patcherbrowser_free, which undoes whatever build managed to make.
    if (!build(x, target)) {
        object_error(target, "showbrowser: cannot open the browser panel");
        x->closing = 1;
        object_free(x);
        return nullptr;
    }
    pb_attach(&x->ob, target);
    // Registered only once build has succeeded.
    s_instances[target] = x;
    t_object *root = nullptr;
    object_method(target, pb_sym("rootpatcherview"), &root);
    t_atom sv;
    atom_setobj(&sv, &x->ob);
    object_method_typed(root ? root : target, pb_sym("addclickscreen"), 1, &sv, nullptr);
    jmenu_command_setstate(x->command, 1);
    // Runs last, once every box exists to receive the selection and the results.
    patcherbrowser_initquery(x);
    return &x->ob;
}

t_object *patcherbrowser_visiblefortarget(t_object *view) { return visiblefortarget(view); }

t_object *patcherbrowser_getbox(t_object *panel, const char *part) {
    // Null for a non-panel object or an unknown part name.
    if (!panel || object_classname(panel) != pb_sym("patcherbrowser")) return nullptr;
    auto *x = reinterpret_cast<t_patcherbrowser *>(panel);
    const std::string p = part ? part : "";
    if (p == "results") return x->resultsbox;
    if (p == "tabs") return x->tabsbox;
    if (p == "search") return x->searchbox;
    if (p == "details") return x->detailsbox;
    if (p == "title") return x->titlebox;
    if (p == "divider") return x->dividerbox;
    if (p == "patcher") return x->patcher;
    if (p == "view") return x->view;
    return nullptr;
}

t_dictionary *patcherbrowser_getresults(t_object *panel) {
    if (!panel || object_classname(panel) != pb_sym("patcherbrowser")) return nullptr;
    // Borrowed: no reference is added for the caller.
    return reinterpret_cast<t_patcherbrowser *>(panel)->results;
}

void patcherbrowser_register_hooks(void) {
    g_patcherview_hooks.patcherbrowser_visiblefortarget = visiblefortarget;
    g_patcherview_hooks.patcherbrowser_show = show_hook;
    // Static so the owner can keep the pointer for the whole run.
    static const t_categoryowner_playcircle_ops ops{circle_make, circle_setprogress, circle_reset};
    audio_categoryowner_setplaycircleops(&ops);
}

extern "C" void patcherbrowser_initclass(void) {
    // Each class is made once; later calls skip a class already made, and a failed class_new
    // leaves it unmade.
    if (!s_dragger_class) {
        t_class *c = class_new("browserdragger", pb_method(browserdragger_new), nullptr,
                               static_cast<long>(sizeof(t_browserdragger)), nullptr, AT_GIMME, 0);
        if (!c) return;
        class_addmethod(c, pb_method(browserdragger_getname), "getname", AT_CANT, 0);
        class_addattr(c, attr_offset_new("dragrole", pb_sym("symbol"), 0, nullptr, nullptr,
                                         static_cast<long>(offsetof(t_browserdragger, kind))));
        class_register(pb_sym("nobox"), c);
        s_dragger_class = c;
    }
    if (s_panel_class) return;
    t_class *c = class_new("patcherbrowser", pb_method(patcherbrowser_new), pb_method(patcherbrowser_free),
                           static_cast<long>(sizeof(t_patcherbrowser)), nullptr, AT_GIMME, 0);
    if (!c) return;
    struct M {
        const char *name;
        method fn;
    } messages[] = {
        {"notify", pb_method(patcherbrowser_notify)},
        {"results_getrowheight", pb_method(patcherbrowser_results_getrowheight)},
        {"results_count", pb_method(patcherbrowser_results_count)},
        {"results_getitem", pb_method(patcherbrowser_results_getitem)},
        {"results_itemcolors", pb_method(patcherbrowser_results_itemcolors)},
        {"results_itemselected", pb_method(patcherbrowser_results_itemselected)},
        {"results_displayinfo", pb_method(patcherbrowser_results_displayinfo)},
        {"results_itemdblclick", pb_method(patcherbrowser_results_itemdblclick)},
        {"results_getdrag", pb_method(patcherbrowser_results_getdrag)},
        {"results_previewcomponent", pb_method(patcherbrowser_results_previewcomponent)},
        {"results_rowfilename", pb_method(patcherbrowser_results_rowfilename)},
        {"results_addmetadata", pb_method(patcherbrowser_results_addmetadata)},
        {"results_getcontextmenu", pb_method(patcherbrowser_results_getcontextmenu)},
        {"results_contextmenu", pb_method(patcherbrowser_results_contextmenu)},
        {"filtertab_getrowheight", pb_method(patcherbrowser_filtertab_getrowheight)},
        {"filtertab_count", pb_method(patcherbrowser_filtertab_count)},
        {"filtertab_getitem", pb_method(patcherbrowser_filtertab_getitem)},
        {"filtertab_itemcolors", pb_method(patcherbrowser_filtertab_itemcolors)},
        {"filtertab_itemselected", pb_method(patcherbrowser_filtertab_itemselected)},
        {"filtertab_itemdblclick", pb_method(patcherbrowser_nothing_row)},
        {"filtertab_itemsubmenucount", pb_method(patcherbrowser_filtertab_itemsubmenucount)},
        {"filtertab_itemsubmenupopup", pb_method(patcherbrowser_filtertab_itemsubmenupopup)},
        {"getnthresult", pb_method(patcherbrowser_getnthresult)},
        {"clickscreen_mousedown", pb_method(patcherbrowser_clickscreen_mousedown)},
    };
    // These take C arguments and are reachable only as direct calls, not as typed messages.
    for (const M &m : messages) class_addmethod(c, m.fn, m.name, AT_CANT, 0);
    class_addmethod(c, pb_method(patcherbrowser_initquery), "initquery", 0);
    class_addmethod(c, pb_method(patcherbrowser_sendquery), "sendquery", 0);
    class_addmethod(c, pb_method(patcherbrowser_updatefiltertabs), "updatefiltertabs", 0);
    class_addmethod(c, pb_method(patcherbrowser_clickinscreen), "clickinscreen", 0);
    class_addmethod(c, pb_method(patcherbrowser_shrink), "shrink", 0);
    class_addmethod(c, pb_method(patcherbrowser_mouseup), "mouseup", 0);
    class_addmethod(c, pb_method(patcherbrowser_detailsaction), "detailsaction", AT_GIMME, 0);
    class_register(pb_sym("nobox"), c);
    s_panel_class = c;
    // Made here too, so save_selected_tab finds it ready.
    if (!s_selectedtabs) s_selectedtabs = dictionary_new();
}
