// The inspector box: its rows, views and the data view's cell questions.
// See inspector.h for the invariants.
#include "editing/inspector.h"
#include "editing/inspector_window.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/hashtab.h"
#include "kivo/jboxmess.h"
#include "kivo/files.h"
#include "kivo/jgraphics.h"
#include "kivo/jsvg.h"
#include "kivo/jmenu.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"

// One entry per category name, filled by ji_collectcategories and ji_addrow and refilled by
// jinspector_selectview; each pair keeps the category symbol beside that category's section state.
struct _jinspector_sections {
    struct Section {
        t_jdataview_section *section = nullptr; // valid until the data view is cleared
        // Set by jinspector_selectview when at least one shown row of the current view belongs to
        // this category; only marked categories get a section.
        char marked = 0;
        long itemid = 0;
    };
    // Keyed by name text so that iteration is in ascending byte order.
    std::map<std::string, std::pair<t_symbol *, Section>> byname;
};

namespace {

// Made once by jinspector_initclass; a non-null value makes a second call return at once.
t_class *s_jinspector_class = nullptr;
// The sort record last passed in by the data view's sortdata message, also handed to
// attreditor_setsortrec.
t_jdataview_sortrec *s_jinspector_psr = nullptr;

t_symbol *jisym(const char *s) { return gensym(s); }

// Converts a typed function through classhelp's as_method into the method type that class_new,
// class_addmethod and the attribute constructors take.
template <typename F>
method ji_method(F f) {
    return kivo::classhelp::as_method(f);
}

// The controller rebuilds from the current selection when it hears this;
// deferred so that the change that caused it has finished first.
void ji_deferred_recheck(void *controller, t_symbol *, short, t_atom *) {
    // The controller gets forcecheck only when it answers to that message, so a controller of
    // another class is left alone.
    if (object_getmethod(controller, jisym("forcecheck"))) object_method(controller, jisym("forcecheck"));
}

// Views of the editors in ascending byte order of attribute name, the
// order the Basic analysis and the sections both walk.
std::vector<t_attreditor *> ji_sorted_editors(t_jinspector *x) {
    std::vector<t_attreditor *> out;
    if (!x->editors) return out;
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(x->editors, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_object *o = nullptr;
        if (hashtab_lookup(x->editors, keys[i], &o) == KIVO_ERR_NONE && o)
            out.push_back(reinterpret_cast<t_attreditor *>(o));
    }
    if (keys) sysmem_freeptr(keys);
    std::sort(out.begin(), out.end(),
              [](t_attreditor *a, t_attreditor *b) { return std::strcmp(a->name->name, b->name->name) < 0; });
    return out;
}

// The first object of a row's list stands for the whole list when labels, values and editor types
// are read; a null row gives null.
t_object *ji_first(t_attreditor *r) { return r ? objectlist_getfirst(r->list) : nullptr; }

// The row a data-view row id names, when it is still one of ours.
t_attreditor *ji_row(t_jinspector *x, void *rowid) {
    auto *r = static_cast<t_attreditor *>(rowid);
    if (!r || !x->editors) return nullptr;
    t_object *o = nullptr;
    // A row id the data view still holds after its row left is never read.
    if (hashtab_lookup(x->editors, r->name, &o) != KIVO_ERR_NONE || o != &r->ob) return nullptr;
    return r;
}

// Copies at most size - 1 bytes and always terminates: with size 4, "color" becomes "col". A null
// out or a size below 1 writes nothing; in must not be null.
void ji_copytext(char *out, long size, const char *in) {
    if (!out || size < 1) return;
    size_t n = std::min(std::strlen(in), static_cast<size_t>(size - 1));
    std::memcpy(out, in, n);
    out[n] = 0;
}

// Upper-cases byte by byte with toupper on unsigned char, keeping at most cap - 1 bytes; with the
// search's cap of 512, only the first 511 bytes of each text take part.
std::string ji_upper(const char *s, size_t cap) {
    std::string out(s, std::min(std::strlen(s), cap - 1));
    for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// ---- rows

void ji_makeeditor(t_jinspector *x, t_objectlist *list, t_symbol *name, long isobjattr) {
    // The editors table is passed in; ji_addrow looks the new row up there by name right after
    // this call.
    attreditor_new(&x->b.b_ob, x->editors, list, name, 0, isobjattr);
}

// Picks the Basic view's rows. More than two rows already Basic leaves the choice alone.
// Otherwise, in byte order, up to 5 - basic rows with isboxattr clear are marked, and when at most
// two such rows exist, the box rows hidden, varname, annotation and color are marked too. Example:
// no preset Basic rows and two rows with isboxattr clear marks both, plus those four box rows.
void ji_analyzeattributes(t_jinspector *x) {
    std::vector<t_attreditor *> rows = ji_sorted_editors(x);
    long own = 0, basic = 0;
    for (t_attreditor *r : rows) {
        if (!r->isboxattr) ++own;
        if (r->basic) ++basic;
    }
    if (basic > 2) return;
    long visited = 0;
    for (t_attreditor *r : rows) {
        // visited also counts rows that were already Basic, so with one preset Basic row at most
        // four rows are visited in all.
        if (visited >= 5 - basic) break;
        if (r->isboxattr) continue;
        r->basic = 1;
        ++visited;
    }
    if (own > 2) return;
    for (t_attreditor *r : rows)
        if (r->isboxattr && (r->name == jisym("hidden") || r->name == jisym("varname") ||
                             r->name == jisym("annotation") || r->name == jisym("color")))
            r->basic = 1;
}

// Replaces the whole map, dropping any section pointers it held; emplace keeps the first entry of
// each name, so rows sharing a category give one entry.
void ji_collectcategories(t_jinspector *x) {
    delete x->categories;
    x->categories = new t_jinspector_sections;
    for (t_attreditor *r : ji_sorted_editors(x)) {
        t_symbol *cat = attreditor_category(r);
        x->categories->byname.emplace(cat->name, std::make_pair(cat, t_jinspector_sections::Section{}));
    }
}

// A null object or a class that is not a box gives false.
bool ji_isbox(t_object *o) {
    t_class *c = o ? object_class(o) : nullptr;
    return c && class_is_box(c);
}

// Builds the rows for the current inspectees, object rows first and box rows second. With no
// inspectees it returns before touching x->objects. The inspector is attached to the inspectees
// and to the kept object list only after rows exist, so ji_notify hears their attribute changes
// and their freeing from then on.
void ji_initialize(t_jinspector *x) {
    if (objectlist_count(x->inspectees) == 0) return;
    if (x->objects) {
        object_free(x->objects);
        x->objects = nullptr;
    }
    t_objectlist *objects = nullptr;
    t_object *first = objectlist_getfirst(x->inspectees);
    // A box that asks to be inspected as itself has no separate object rows.
    if (ji_isbox(first) && !reinterpret_cast<t_jbox *>(first)->b_noinspect) {
        // The objects held by the boxes; when this list equals the inspectees, the boxes give no
        // separate object rows.
        t_objectlist *held = objectlist_fromboxobjectlist(x->inspectees);
        if (held && !objectlist_same(held, x->inspectees)) {
            long n = 0;
            t_symbol **names = nullptr;
            objectlist_getcommonobjattributes(held, &n, &names);
            for (long i = 0; i < n; ++i) ji_makeeditor(x, held, names[i], 1);
            if (names) sysmem_freeptr(names);
            // The derived list is kept as x->objects only when it gave at least one row.
            if (n > 0) objects = held;
        }
        // Any derived list not kept is freed here, whether or not it gave rows.
        if (held && held != objects) object_free(held);
    }
    long n = 0;
    t_symbol **names = nullptr;
    objectlist_getcommonboxattributes(x->inspectees, &n, &names);
    for (long i = 0; i < n; ++i) {
        // An attribute of the box and of its object: the box's row wins.
        ji_makeeditor(x, x->inspectees, names[i], 0);
    }
    if (names) sysmem_freeptr(names);
    // With no common box attributes, every row made so far, object rows included, is dropped and
    // nothing is attached or categorised.
    if (n == 0) {
        hashtab_clear(x->editors);
        if (objects) object_free(objects);
        return;
    }
    ji_collectcategories(x);
    ji_analyzeattributes(x);
    // Attached after the rows exist, so ji_notify has a row to redraw for the first attr_modified
    // it receives.
    objectlist_attach(x->inspectees, &x->b.b_ob);
    if (objects) {
        x->objects = objects;
        objectlist_attach(objects, &x->b.b_ob);
    }
}

// ---- views

using t_commonfilter = long (*)(t_object *controller, t_attreditor *row);

// The default Common filter: rows with isboxattr set pass, except ignoreclick, varname, hint and
// annotation.
long ji_layoutfilter(t_attreditor *r) {
    if (!r->isboxattr) return 0;
    for (const char *s : {"ignoreclick", "varname", "hint", "annotation"})
        if (r->name == jisym(s)) return 0;
    return 1;
}

// A controller answering getcommontabfiltermethod returns a filter function, called with the
// controller and the row; a missing method or a null function falls back to ji_layoutfilter.
long ji_commonpasses(t_jinspector *x, t_attreditor *r) {
    t_symbol *s = jisym("getcommontabfiltermethod");
    if (x->controller && object_getmethod(x->controller, s)) {
        auto fn = reinterpret_cast<t_commonfilter>(object_method(x->controller, s));
        if (fn) return fn(x->controller, r);
    }
    return ji_layoutfilter(r);
}

long ji_isrecent(t_jinspector *x, t_attreditor *r) {
    return jinspector_isrecent(objectlist_getfirst(x->inspectees), r->name, r->isboxattr);
}

// Rows for purgeable parameter attributes are left out of the All view and of every category view.
long ji_purgeable(t_attreditor *r) { return object_attr_params_purgeable(ji_first(r), r->name); }

// Basic, Common, Recent and All each have their own test, Recent never showing patching_rect. Any
// other index is a category view: the translated "Color" category takes rows whose editor type is
// rgba from any category; otherwise a row passes when its category matches, when the All label is
// the category, or when its list is one class whose name equals the category.
long ji_filterpasses(t_jinspector *x, t_attreditor *r, long index) {
    switch (index) {
    case JINSPECTOR_VIEW_BASIC: return r->basic;
    case JINSPECTOR_VIEW_COMMON: return ji_commonpasses(x, r);
    case JINSPECTOR_VIEW_RECENT: return r->name != jisym("patching_rect") && ji_isrecent(x, r);
    case JINSPECTOR_VIEW_ALL: return !ji_purgeable(r);
    default: break;
    }
    if (ji_purgeable(r)) return 0;
    // A null category compares as the empty symbol, which matches only rows whose category is
    // empty.
    t_symbol *cat = x->category ? x->category : jisym("");
    if (cat == gensym_tr("Color")) return object_attr_geteditortype(ji_first(r), r->name) == jisym("rgba");
    if (attreditor_category(r) == cat || cat == jinspector_alllabel()) return 1;
    return objectlist_sameclass(r->list) && objectlist_classname(r->list) == cat;
}

long ji_searchpasses_row(t_jinspector *x, t_attreditor *r) {
    // A null or empty search lets every row through.
    if (!x->searchtext || x->searchtext == jisym("")) return 1;
    t_symbol *label = object_attr_getlabel(ji_first(r), r->name);
    return jinspector_searchpasses(x->searchtext->name, r->name->name, label ? label->name : "");
}

void ji_show(t_jinspector *x) {
    t_jcolumn *attrname = jdataview_getnamedcolumn(x->dv, jisym("attrname"));
    t_jcolumn *name = jdataview_getnamedcolumn(x->dv, jisym("name"));
    t_jcolumn *value = jdataview_getnamedcolumn(x->dv, jisym("value"));
    if (attrname && x->attrvisible) {
        jcolumn_setvisible(attrname, 1);
        jcolumn_setwidth(attrname, static_cast<long>(x->attrname_width));
    }
    if (name) {
        jcolumn_setvisible(name, 1);
        jcolumn_setwidth(name, static_cast<long>(x->name_width));
    }
    if (value) {
        jcolumn_setvisible(value, 1);
        jcolumn_setwidth(value, static_cast<long>(x->value_width));
    }
}

// Limits are set before the width; all three doubles are truncated toward zero.
void ji_setcolumn(t_jcolumn *c, double width, double minw, double maxw) {
    jcolumn_setminwidth(c, static_cast<long>(minw));
    jcolumn_setmaxwidth(c, static_cast<long>(maxw));
    jcolumn_setwidth(c, static_cast<long>(width));
}

// The attrname and name columns share these messages, so both route component, edit, clue, colour
// and style questions to the same inspector methods and sort with name_sort.
void ji_namecolumn(t_jcolumn *c) {
    jcolumn_setrowcomponentmsg(c, jisym("name_rowcomponent"));
    jcolumn_setvaluemsg(c, jisym("name_setvalue"), nullptr, nullptr);
    jcolumn_setcellcluemsg(c, jisym("cell_clue"));
    jcolumn_setcelltextcolormsg(c, jisym("name_textcolor"));
    jcolumn_setcelltextstylemsg(c, jisym("name_textstyle"));
    jcolumn_setindentspacing(c, 20);
    jcolumn_setcustomsort(c, jisym("name_sort"));
}

// The inspector is the data view's client, so the messages named on each column come back to the
// methods jinspector_initclass registers under those names. Rows alternate brgba and frgba, the
// same pair ji_getcellcolor returns.
void ji_makedataview(t_jinspector *x) {
    t_jdataview *dv = jdataview_new();
    x->dv = dv;
    jdataview_setclient(dv, &x->b.b_ob);
    jdataview_setautosizeright(dv, 1);
    jdataview_setautosizebottom(dv, 0);
    jdataview_setheight(dv, static_cast<long>(x->rowheight));
    jdataview_setfontname(dv, jbox_get_fontname(&x->b.b_ob));
    jdataview_setfontsize(dv, jbox_get_fontsize(&x->b.b_ob));
    t_jrgba off;
    // The default is written first and the named colour is then looked up into the same field;
    // whatever the field holds afterwards goes to the data view.
    x->selectcolor = {0.8, 0.85, 0.95, 1};
    jcolor_getcolor(jisym("inspector_selectedrow"), &x->selectcolor, &off);
    jdataview_setselectcolor(dv, &x->selectcolor);
    jdataview_setdragenabled(dv, 1);
    jdataview_setcolumnheadercluemsg(dv, jisym("columnheaderclue"));
    jdataview_setcolumnheaderheight(dv, 0);
    // During ji_new the insets come from the dictionary before the data view exists, so
    // ji_setinset only stores them and this call applies them.
    jdataview_setrowinset(dv, static_cast<long>(x->top_inset), static_cast<long>(x->bottom_inset));
    jdataview_setpaintcellseparator(dv, 0);
    jdataview_setrowcolor1(dv, &x->brgba);
    jdataview_setrowcolor2(dv, &x->frgba);
    t_jrgba white = {1, 1, 1, 1};
    jdataview_setheadertextcolor(dv, &white);
    jdataview_setdrawgrid(dv, 0);

    t_jcolumn *c = jdataview_addcolumn_hidden(dv, jisym("attrname"), nullptr);
    jcolumn_setlabel(c, gensym_tr("Attribute"));
    ji_setcolumn(c, x->attrname_width, x->attrname_minwidth, x->attrname_maxwidth);
    jcolumn_sethideable(c, 1);
    ji_namecolumn(c);

    c = jdataview_addcolumn_hidden(dv, jisym("name"), nullptr);
    jcolumn_setlabel(c, gensym_tr("Setting"));
    ji_setcolumn(c, x->name_width, x->name_minwidth, x->name_maxwidth);
    ji_namecolumn(c);
    jdataview_setsearchcolumn(dv, c);
    jcolumn_setshowinfobutton(c, 1);

    c = jdataview_addcolumn_hidden(dv, jisym("value"), nullptr);
    jcolumn_setlabel(c, gensym_tr("Value"));
    jcolumn_setrowcomponentmsg(c, jisym("value_rowcomponent"));
    // Begin and end messages frame a value edit, so jinspector_value_beginchange and
    // jinspector_value_endchange bracket each run of value_setvalue calls.
    jcolumn_setvaluemsg(c, jisym("value_setvalue"), jisym("value_beginchange"), jisym("value_endchange"));
    ji_setcolumn(c, x->value_width, x->value_minwidth, x->value_maxwidth);
    jcolumn_setcellcluemsg(c, jisym("cell_clue"));
    jdataview_setreturnkeycolumn(dv, c);
    jcolumn_setcelltextcolormsg(c, jisym("name_textcolor"));

    jdataview_setautosizerightcolumn(dv, 1);
    // The context is the first inspectee as it stands when the view is made; a later change of
    // inspectees does not reset it here.
    jdataview_setcontext(dv, objectlist_getfirst(x->inspectees));
}

// ---- the class's messages

void ji_free(t_jinspector *x) {
    // Detached first, so no notification reaches a half-freed inspector.
    if (x->inspectees) objectlist_detach(x->inspectees, &x->b.b_ob);
    if (x->objects) objectlist_detach(x->objects, &x->b.b_ob);
    // The view lets go of its row ids before the editors table, which owns the rows, is freed
    // below.
    if (x->dv) jdataview_clear(x->dv);
    if (x->dv) object_free(x->dv);
    if (x->editors) object_free(x->editors);
    if (x->inspectees) object_free(x->inspectees);
    if (x->objects) object_free(x->objects);
    delete x->categories;
    x->dv = nullptr;
    x->editors = nullptr;
    x->inspectees = nullptr;
    x->objects = nullptr;
    x->categories = nullptr;
    // The box part is freed last, after every field that refers to it has been released.
    jbox_free(&x->b);
}

t_kivo_err ji_setinspectees(t_jinspector *x, t_object *, long ac, t_atom *av) {
    // Handles, never addresses: a forged number finds no live object.
    t_objectlist *next = objectlist_new_fromatoms(ac, av, 1);
    // On failure the previous list stays in place.
    if (!next) return KIVO_ERR_GENERIC;
    if (x->inspectees) {
        objectlist_detach(x->inspectees, &x->b.b_ob);
        object_free(x->inspectees);
    }
    // The new list is not attached and no rows are rebuilt here; ji_initialize does both when it
    // runs.
    x->inspectees = next;
    return KIVO_ERR_NONE;
}

t_kivo_err ji_getinspectees(t_jinspector *x, t_object *, long *ac, t_atom **av) {
    return objectlist_tohandles(x->inspectees, ac, av);
}

// Shared setter of top_inset and bottom_inset: the attribute's name picks the field, and any name
// other than top_inset goes to bottom_inset. No arguments leaves both unchanged.
t_kivo_err ji_setinset(t_jinspector *x, t_object *attr, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    t_symbol *name = static_cast<t_symbol *>(object_method(attr, jisym("getname")));
    t_atom_long v = atom_getlong(av);
    if (name == jisym("top_inset"))
        x->top_inset = v;
    else
        x->bottom_inset = v;
    if (x->dv) jdataview_setrowinset(x->dv, static_cast<long>(x->top_inset), static_cast<long>(x->bottom_inset));
    return KIVO_ERR_NONE;
}

// Creates an inspector only from a dictionary argument that has an inspectees entry; otherwise
// null. Defaults are set before the dictionary is processed, so its values override them. The
// steps run in the order build view, make rows, show columns, sort, ready, register; the sort and
// the sections expect the columns and rows to exist.
void *ji_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d || !dictionary_hasentry(d, jisym("inspectees"))) return nullptr;
    auto *x = static_cast<t_jinspector *>(object_alloc(s_jinspector_class));
    if (!x) return nullptr;
    x->untitledcount = 1;
    x->searchtext = jisym("");
    x->category = jisym("");
    // -1 means no view is selected yet, so ji_addrow, ji_removerow and jinspector_setsearch skip
    // rebuilding until one is.
    x->view = -1;
    x->clueclass = jisym("inspector");
    x->name_width = 160, x->name_minwidth = 100, x->name_maxwidth = 550;
    x->attrname_width = 120, x->attrname_minwidth = 60, x->attrname_maxwidth = 450;
    x->value_width = 180, x->value_minwidth = 100, x->value_maxwidth = 450;
    x->rowheight = 24;
    x->editors = hashtab_new(0);
    if (jbox_new(&x->b, 0x147, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    attr_dictionary_process(x, d);
    // A dictionary without usable inspectees still leaves an empty list, so later calls never meet
    // a null inspectee list.
    if (!x->inspectees) x->inspectees = objectlist_new(0, nullptr);
    // The first inspectee may adjust the inspector through inspector_customize before the data
    // view and rows are made.
    if (t_object *first = objectlist_getfirst(x->inspectees); first && object_getmethod(first, jisym("inspector_customize")))
        object_method(first, jisym("inspector_customize"), x);
    ji_makedataview(x);
    ji_initialize(x);
    ji_show(x);
    jdataview_sortcolumn(x->dv, jisym("name"), 1);
    jbox_ready(&x->b);
    object_attach_byptr_register(x, x, jisym("box"));
    return x;
}

// The buffer is emptied first, so an unknown row or column gives an empty cell. The attrname
// column shows names starting with "_" as the translated "(hidden)". The name column shows the
// label, or the attribute name, followed by the frozen text in braces when any object has the
// attribute frozen: a label "Size" with frozen text "12" reads "Size {12}".
void ji_getcelltext(t_jinspector *x, t_symbol *col, void *rowid, char *text, long size) {
    t_attreditor *r = ji_row(x, rowid);
    if (!text || size < 1) return;
    text[0] = 0;
    if (!r) return;
    t_object *o = ji_first(r);
    if (col == jisym("attrname")) {
        ji_copytext(text, size, r->name->name[0] == '_' ? gensym_tr("(hidden)")->name : r->name->name);
    } else if (col == jisym("name")) {
        t_symbol *label = object_attr_getlabel(o, r->name);
        std::string s = label ? label->name : r->name->name;
        if (objectlist_attr_anyfrozen(r->list, r->name)) {
            long len = 0;
            char *frozen = nullptr;
            object_attr_gettext_frozen(o, r->name, 1, &len, &frozen);
            if (frozen && frozen[0]) s += std::string(" {") + frozen + "}";
            if (frozen) sysmem_freeptr(frozen);
        }
        ji_copytext(text, size, s.c_str());
    } else if (col == jisym("value")) {
        long len = 0;
        char *t = nullptr;
        object_attr_gettext_frozen(o, r->name, 0, &len, &t);
        ji_copytext(text, size, t ? t : "");
        if (t) sysmem_freeptr(t);
    }
}

void ji_getcelltextlength(t_jinspector *x, t_symbol *col, void *rowid, long *length) {
    if (!length) return;
    char buf[4096];
    // Renders into a 4096-byte buffer, so a reported length is at most 4095.
    ji_getcelltext(x, col, rowid, buf, sizeof buf);
    *length = static_cast<long>(std::strlen(buf));
}

// On entry *count is the room in atoms, on return the number written; values longer than the room
// are cut, so room 2 and a four-atom value give two atoms.
void ji_getcellvalue(t_jinspector *x, t_symbol *col, void *rowid, long *count, t_atom *atoms) {
    t_attreditor *r = ji_row(x, rowid);
    if (!count) return;
    long room = *count;
    *count = 0;
    if (!r || !atoms || room < 1) return;
    t_object *o = ji_first(r);
    if (col == jisym("name")) {
        t_symbol *label = object_attr_getlabel(o, r->name);
        atom_setsym(atoms, label ? label : r->name);
        *count = 1;
    } else if (col == jisym("attrname")) {
        atom_setsym(atoms, r->name);
        *count = 1;
    } else if (col == jisym("value")) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(o, r->name, &ac, &av) == KIVO_ERR_NONE && av) {
            long n = std::min(ac, room);
            for (long i = 0; i < n; ++i) atoms[i] = av[i];
            *count = n;
        }
        if (av) sysmem_freeptr(av);
    }
}

// The items a data view's menu cell has room for (its relay's limit).
constexpr long kJinspectorMenuItems = 512;

// Items come from the attribute's enumvals, cut to the room. *enabled, when produced, is a sysmem
// block of at least one byte that the caller owns; *current is the index of the first enumvals
// entry equal to the value's first atom for enum and fontsize editors, the value itself for
// enumindex, and -1 otherwise. Example: enumvals "left center right" with value "center" gives 1.
void ji_getcellmenu(t_jinspector *x, t_symbol *col, void *rowid, long *count, t_atom *items, char **enabled,
                    long *current) {
    // The data view asks with *count 0 and a buffer of its menu size; a
    // caller that gives its own capacity has it kept.
    long room = count ? *count : 0;
    if (room <= 0) room = kJinspectorMenuItems;
    if (count) *count = 0;
    if (current) *current = -1;
    t_attreditor *r = ji_row(x, rowid);
    if (!r || col != jisym("value") || !count || !items) return;
    t_object *o = ji_first(r);
    long ec = 0;
    t_atom *ev = nullptr;
    object_attr_attr_getvalueof(o, r->name, jisym("enumvals"), &ec, &ev);
    long n = std::min(ec, room);
    for (long i = 0; i < n; ++i) items[i] = ev[i];
    *count = n;
    if (enabled) {
        long bc = 0;
        t_atom *bv = nullptr;
        objectlist_attr_getenumenabled(r->list, r->name, &bc, &bv);
        if (bc > 0 && bv) {
            // Items past a shorter "enumenabled" list stay enabled.
            char *bytes = static_cast<char *>(sysmem_newptr(std::max(n, 1L)));
            // Bytes past the end of enumenabled are set to 1, and with n 0 a single enabled byte
            // is still written.
            for (long i = 0; i < std::max(n, 1L); ++i) bytes[i] = i < bc ? (atom_getlong(bv + i) != 0) : 1;
            *enabled = bytes;
        }
        if (bv) sysmem_freeptr(bv);
    }
    if (current) {
        long vc = 0;
        t_atom *vv = nullptr;
        object_attr_getvalueof(o, r->name, &vc, &vv);
        t_symbol *type = object_attr_geteditortype(o, r->name);
        if (vc > 0 && vv) {
            if (type == jisym("enum") || type == jisym("fontsize")) {
                for (long i = 0; i < ec; ++i)
                    if (atom_equal(ev + i, vv)) {
                        *current = i;
                        break;
                    }
            } else if (type == jisym("enumindex")) {
                *current = static_cast<long>(atom_getlong(vv));
            }
        }
        if (vv) sysmem_freeptr(vv);
    }
    if (ev) sysmem_freeptr(ev);
}

// Odd rows get frgba and even rows brgba, the same pair the data view was given.
void ji_getcellcolor(t_jinspector *x, t_symbol *, void *, long odd, t_jrgba *c) {
    if (c) *c = odd ? x->frgba : x->brgba;
}

// The attrname column is always indented one level; the name column is indented only while the
// attrname column is hidden, so the leftmost visible column carries the indent.
long ji_getcellindentlevel(t_jinspector *x, t_symbol *col, void *) {
    if (col == jisym("attrname")) return 1;
    if (col == jisym("name") && !x->attrvisible) return 1;
    return 0;
}

void ji_getcelldescription(t_jinspector *x, t_symbol *, void *rowid, char *text) {
    t_attreditor *r = ji_row(x, rowid);
    if (!text) return;
    text[0] = 0;
    // Only the label is given; an attribute without a label leaves the description empty.
    t_symbol *label = r ? object_attr_getlabel(ji_first(r), r->name) : nullptr;
    // The data view gives a buffer of its fixed description size.
    if (label) ji_copytext(text, 512, label->name);
}

// The filterval attribute-attribute when it is a symbol, otherwise null; the temporary atoms are
// freed before returning.
t_symbol *ji_getcellfilterval(t_jinspector *x, t_symbol *, void *rowid) {
    t_attreditor *r = ji_row(x, rowid);
    if (!r) return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_attr_getvalueof(ji_first(r), r->name, jisym("filterval"), &ac, &av);
    t_symbol *s = ac > 0 && av && atom_gettype(av) == AT_SYM ? atom_getsym(av) : nullptr;
    if (av) sysmem_freeptr(av);
    return s;
}

// Instance attributes get a text component with option 1, the editable name that name_setvalue
// turns into a rename; every other row gets kind 0. The value is always the attribute name.
void ji_name_rowcomponent(t_jinspector *x, t_symbol *, void *rowid, long *kind, long *options, t_symbol **value) {
    t_attreditor *r = ji_row(x, rowid);
    if (kind) *kind = 0;
    if (options) *options = 0;
    if (!r) return;
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_attr_getvalueof(ji_first(r), r->name, jisym("instanceattr"), &ac, &av);
    bool instance = ac > 0 && av && atom_getlong(av) != 0;
    if (av) sysmem_freeptr(av);
    if (instance) {
        if (kind) *kind = ATTREDITOR_KIND_TEXT;
        if (options) *options = 1;
    }
    if (value) *value = r->name;
}

void ji_value_rowcomponent(t_jinspector *x, t_symbol *, void *rowid, long *kind, long *options, t_symbol **value) {
    t_attreditor *r = ji_row(x, rowid);
    long o = 0;
    long k = r ? attreditor_rowcomponent(r, &o) : 0;
    if (kind) *kind = k;
    if (options) *options = o;
    // *value is written only when the row has a file style; otherwise the caller's value stays.
    if (value && r && r->filestyle) *value = r->filestyle;
}

void ji_getcellfiletypes(t_jinspector *x, t_symbol *, void *rowid, long *count, t_fourcc **types, char *has) {
    t_attreditor *r = ji_row(x, rowid);
    // An unknown row leaves every output untouched.
    if (r) attreditor_getcellfiletypes(r, count, types, has);
}

// Light grey by default, darker grey for a disabled attribute, and the "iceice" colour for a
// frozen one; disabled wins when both hold.
void ji_name_textcolor(t_jinspector *x, t_symbol *, void *rowid, t_jrgba *c) {
    t_attreditor *r = ji_row(x, rowid);
    if (!c) return;
    *c = {0.9, 0.9, 0.9, 1};
    if (!r) return;
    if (object_attr_getdisabled(ji_first(r), r->name)) {
        *c = {0.6, 0.6, 0.6, 1};
    } else if (objectlist_attr_anyfrozen(r->list, r->name)) {
        t_jrgba off;
        jcolor_getcolor(jisym("iceice"), c, &off);
    }
}

void ji_name_textstyle(t_jinspector *x, t_symbol *, void *rowid, long *style) {
    t_attreditor *r = ji_row(x, rowid);
    // Nothing changes unless showsaveable is set and the row exists.
    if (!r || !style || !x->showsaveable) return;
    if (!objectlist_attr_allsaveable(r->list, r->name) && !objectlist_attr_anyfrozen(r->list, r->name) &&
        !object_attr_isparam(ji_first(r), r->name))
        *style = 2;
}

// Keeps the record both here and in the attreditor code, because name_sort receives only two rows
// and attreditor_sort reads the record from there.
void ji_sortdata(t_jinspector *, t_symbol *, t_jdataview_sortrec *rec) {
    s_jinspector_psr = rec;
    attreditor_setsortrec(rec);
}

long ji_name_sort(void *a, void *b) {
    return attreditor_sort(static_cast<t_attreditor *>(a), static_cast<t_attreditor *>(b));
}

void ji_selected(t_jinspector *x, t_symbol *, void *rowid) {
    // Listeners of the inspector receive the selected row id as the notification's data.
    object_notify(x, jisym("selectedrow"), rowid);
}

void ji_doubleclick(t_jinspector *x, t_symbol *col, void *rowid) {
    // A double-click in the name column opens the same row's value cell for editing; other columns
    // do nothing.
    if (col == jisym("name") && ji_row(x, rowid)) jdataview_editcell(x->dv, jisym("value"), rowid);
}

void ji_editattr(t_jinspector *x, t_symbol *attr, t_atom_long) {
    t_attreditor *r = jinspector_editor(x, attr);
    // Only shown rows are in the data view, so a hidden row is not edited.
    if (r && r->shown) jdataview_editcell(x->dv, jisym("value"), r);
}

// 0 with the first selected row in *row, or -1 with *row null when nothing is selected.
long ji_getselected(t_jinspector *x, void **row) {
    if (row) *row = nullptr;
    if (!x->dv || jdataview_selectedrowcount(x->dv) < 1) return -1;
    void **rows = jdataview_getselectedrows(x->dv);
    if (!rows) return -1;
    if (row) *row = rows[0];
    std::free(rows); // the data view's array comes from malloc
    return 0;
}

// Reads the first inspectee's font attribute; fontname is written as a symbol, fontsize and
// fontface as doubles, so out must point to the matching type.
void ji_clientfont(t_jinspector *x, const char *attr, void *out) {
    t_object *o = objectlist_getfirst(x->inspectees);
    if (!o || !out) return;
    if (std::strcmp(attr, "fontname") == 0)
        *static_cast<t_symbol **>(out) = object_attr_getsym(o, jisym(attr));
    else
        *static_cast<double *>(out) = object_attr_getfloat(o, jisym(attr));
}
void ji_clientfontsize(t_jinspector *x, double *out) { ji_clientfont(x, "fontsize", out); }
void ji_clientfontname(t_jinspector *x, t_symbol **out) { ji_clientfont(x, "fontname", out); }
void ji_clientfontface(t_jinspector *x, double *out) { ji_clientfont(x, "fontface", out); }

// The text is emptied first, then the first object fills it through getunitstext when it has that
// method; other columns and unknown rows leave it empty.
void ji_getcellunits(t_jinspector *x, t_symbol *col, void *rowid, char *text, long size) {
    if (text && size > 0) text[0] = 0;
    t_attreditor *r = ji_row(x, rowid);
    t_object *o = ji_first(r);
    t_symbol *s = jisym("getunitstext");
    if (r && col == jisym("value") && o && object_getmethod(o, s)) object_method(o, s, r->name, text, size);
}

void ji_setcellunits(t_jinspector *x, t_symbol *col, void *rowid, t_symbol *unit) {
    t_attreditor *r = ji_row(x, rowid);
    // The unit is set on every object of the row's list, not only the first.
    if (r && col == jisym("value")) objectlist_attr_setunits(r->list, r->name, unit);
}

void ji_getcellunitsyms(t_jinspector *x, t_symbol *col, void *rowid, long *count, t_atom **units) {
    if (count) *count = 0;
    t_attreditor *r = ji_row(x, rowid);
    if (!r || col != jisym("value") || !count || !units) return;
    // The array written to *units comes from object_attr_attr_getvalueof and belongs to the
    // caller.
    object_attr_attr_getvalueof(ji_first(r), r->name, jisym("units"), count, units);
}

// Title and text are copied into new sysmem blocks the caller owns, a missing symbol giving an
// empty string. A nonzero result from attreditor_cluefromobjref with cluelookupattr set replaces
// them with the clue class and the attribute name and sets *flag. The tool column and unknown rows
// get no strings.
void ji_cell_clue(t_jinspector *x, t_symbol *col, void *rowid, char **title, char **text, char *flag, char *digest) {
    if (flag) *flag = 0;
    if (digest) *digest = 0;
    t_attreditor *r = ji_row(x, rowid);
    if (!r || col == jisym("tool")) return;
    t_symbol *t = nullptr, *d = nullptr, *dg = nullptr;
    long found = attreditor_cluefromobjref(r, &t, &d, &dg);
    if (found != 0 && x->cluelookupattr) {
        t = x->clueclass;
        d = r->name;
        if (flag) *flag = 1;
    }
    auto dup = [](t_symbol *s) {
        const char *src = s ? s->name : "";
        size_t n = std::strlen(src) + 1;
        auto *p = static_cast<char *>(sysmem_newptr(static_cast<long>(n)));
        std::memcpy(p, src, n);
        return p;
    };
    if (title) *title = dup(t);
    if (text) *text = dup(d);
}

// Every header clue is in the inspector class and is flagged; any column other than attrname or
// name gets the value header's clue.
void ji_columnheaderclue(t_jinspector *, t_symbol *col, t_symbol **cls, t_symbol **name, long *flag) {
    if (cls) *cls = jisym("inspector");
    if (name)
        *name = col == jisym("attrname") ? jisym("attrnameheader")
                : col == jisym("name")   ? jisym("nameheader")
                                         : jisym("valueheader");
    if (flag) *flag = 1;
}

void ji_redrawvalue(t_jinspector *x, t_symbol *attr) {
    t_attreditor *r = jinspector_editor(x, attr);
    // Only shown rows are redrawn; a hidden row has no cell.
    if (r && r->shown) jdataview_redrawcell(x->dv, jisym("value"), r);
}

// An existing row of that name is left as it is. A new row's category joins the map (emplace keeps
// an existing entry), and the current view is rebuilt so the row appears in its section.
void ji_addrow(t_jinspector *x, t_objectlist *list, t_symbol *attr, long isobjattr) {
    if (jinspector_editor(x, attr)) return;
    ji_makeeditor(x, list, attr, isobjattr);
    if (t_attreditor *r = jinspector_editor(x, attr); r && x->categories) {
        t_symbol *cat = attreditor_category(r);
        x->categories->byname.emplace(cat->name, std::make_pair(cat, t_jinspector_sections::Section{}));
    }
    if (x->view >= 0) jinspector_selectview(x, x->view);
}

void ji_removerow(t_jinspector *x, t_symbol *attr) {
    t_attreditor *r = jinspector_editor(x, attr);
    if (!r) return;
    // Rows sit in category sections, which jdataview_deleterow does not
    // reach: the view lets go of every row before this one is freed.
    const bool shown = r->shown && x->dv;
    // The clear happens only when the row was shown; a hidden row is in no section, so deleting it
    // needs no rebuild.
    if (shown) jdataview_clear(x->dv);
    hashtab_delete(x->editors, attr);
    if (shown && x->view >= 0) jinspector_selectview(x, x->view);
}

// A new attribute gets a row only when every inspectee has it, and it is added as a box row on the
// inspectees.
void ji_attr_added(t_jinspector *x, t_symbol *attr) {
    long n = 0;
    t_symbol **names = nullptr;
    objectlist_getcommonboxattributes(x->inspectees, &n, &names);
    bool common = false;
    for (long i = 0; i < n; ++i) common = common || names[i] == attr;
    if (names) sysmem_freeptr(names);
    if (common) ji_addrow(x, x->inspectees, attr, 0);
}

void ji_attr_deleted(t_jinspector *x, t_symbol *attr) { ji_removerow(x, attr); }

// Notices from the inspector itself go on to jbox_notify only when boxtarget is set, and font
// changes update the data view. Senders in neither the inspectees nor the object list are ignored.
// Otherwise a freed object is dropped from its list, and attribute changes redraw, enable, add or
// remove rows.
void ji_notify(t_jinspector *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    auto *o = static_cast<t_object *>(sender);
    if (o == &x->b.b_ob) {
        if (x->boxtarget) jbox_notify(&x->b.b_ob, s, msg, sender, data);
        if (msg == jisym("attr_modified") && x->dv) {
            t_symbol *name = static_cast<t_symbol *>(object_method(data, jisym("getname")));
            if (name == jisym("fontname")) jdataview_setfontname(x->dv, jbox_get_fontname(&x->b.b_ob));
            if (name == jisym("fontsize")) jdataview_setfontsize(x->dv, jbox_get_fontsize(&x->b.b_ob));
        }
        return;
    }
    t_objectlist *holder = objectlist_contains(x->inspectees, o) ? x->inspectees
                           : objectlist_contains(x->objects, o)  ? x->objects
                                                                 : nullptr;
    if (!holder) return;
    if (msg == jisym("free")) {
        // The view must not paint rows of an object that is going away.
        if (x->dv) jdataview_clear(x->dv);
        // Detached and removed from its list, but its rows stay in the table; the view is left
        // cleared until something selects a view again.
        object_detach_byptr(x, o);
        objectlist_remove(holder, o);
        return;
    }
    // Only these messages carry an attribute object; others ("attr_renamed")
    // carry atoms.
    if (msg != jisym("attr_modified") && msg != jisym("attr_setdisabled") && msg != jisym("attr_setinvisible")) return;
    t_symbol *name = data ? static_cast<t_symbol *>(object_method(data, jisym("getname"))) : nullptr;
    if (msg == jisym("attr_modified")) {
        if (!name || name == jisym("")) return;
        ji_redrawvalue(x, name);
        // The font panel shows the inspectees' font: it reads it again.
        if ((name == jisym("fontname") || name == jisym("fontsize")) && x->dv)
            jdataview_updatefontpanelforclient(x->dv, 0);
        // Turning parameter_enable on or off can change the rows, so an inspectorcontroller is
        // asked to recheck after this change has finished.
        if (name == jisym("parameter_enable") && x->controller &&
            object_classname(x->controller) == jisym("inspectorcontroller"))
            defer_low(x->controller, ji_deferred_recheck,
                      nullptr, 0, nullptr);
        // The change enters the Recent list only when a controller is set, tagged with whether the
        // attribute is a box attribute.
        if (x->controller) jinspector_addrecent(o, name, object_attr_jboxattr(o, name));
    } else if (msg == jisym("attr_setdisabled")) {
        t_attreditor *r = name ? jinspector_editor(x, name) : nullptr;
        if (r && r->shown) jdataview_enablerow(x->dv, r, object_attr_getdisabled(o, name) ? 0 : 1);
    } else if (msg == jisym("attr_setinvisible") && name) {
        t_attreditor *r = jinspector_editor(x, name);
        // A row is removed when its attribute stops being inspectable and added when it becomes
        // so; a row added from the object list is made as an object row.
        if (r && !object_attr_inspectable(o, name))
            ji_removerow(x, name);
        else if (!r && object_attr_inspectable(o, name))
            ji_addrow(x, holder, name, holder == x->objects);
    }
}

void ji_value_beginchange(t_jinspector *x, t_symbol *, void *rowid) {
    // Each data view edit message resolves its row id first, so an id whose row has gone is
    // dropped.
    if (t_attreditor *r = ji_row(x, rowid)) jinspector_value_beginchange(x, r);
}
void ji_value_setvalue(t_jinspector *x, t_symbol *, void *rowid, long ac, t_atom *av) {
    if (t_attreditor *r = ji_row(x, rowid)) jinspector_value_setvalue(x, r, ac, av);
}
void ji_value_endchange(t_jinspector *x) { jinspector_value_endchange(x); }
void ji_name_setvalue(t_jinspector *x, t_symbol *, void *rowid, long ac, t_atom *av) {
    t_attreditor *r = ji_row(x, rowid);
    // Only a symbol as first atom renames the instance attribute; other input is ignored.
    if (r && ac > 0 && av && atom_gettype(av) == AT_SYM) jinspector_renameinstance(x, r, atom_getsym(av));
}

void ji_selectview_msg(t_jinspector *x, t_atom_long index) { jinspector_selectview(x, static_cast<long>(index)); }
void ji_selectcategory_msg(t_jinspector *x, t_symbol *tab) { jinspector_selectcategory(x, tab); }

// Shows and hides the data view with each patcher view, the inspector box as its owner.
void ji_newpatcherview(t_jinspector *x, t_object *pv) { jdataview_patchervis(x->dv, pv, &x->b.b_ob); }
void ji_freepatcherview(t_jinspector *x, t_object *pv) { jdataview_patcherinvis(x->dv, pv); }
// Row ids are the row objects themselves, so the id is handed back unchanged and the result is
// always 0.
long ji_getrowobject(t_jinspector *, t_symbol *, void *rowid, void **out) {
    if (out) *out = rowid;
    return 0;
}
// The font panel edits the inspectees, in the view the controller names.
void ji_getfonttarget(t_jinspector *x, long *count, t_object ***targets, t_object **view) {
    if (count) *count = 0;
    if (targets) *targets = nullptr;
    if (view) *view = nullptr;
    const long n = objectlist_count(x->inspectees);
    if (!count || !targets || n < 1) return;
    *targets = reinterpret_cast<t_object **>(sysmem_newptr(static_cast<long>(sizeof(t_object *)) * n));
    if (!*targets) return;
    for (long i = 0; i < n; ++i) (*targets)[i] = x->inspectees->objects[i];
    *count = n;
    // The view is asked of the controller only when it has getfontview; otherwise *view stays
    // null.
    if (view && x->controller && object_getmethod(x->controller, jisym("getfontview")))
        *view = static_cast<t_object *>(object_method(x->controller, jisym("getfontview")));
}

// Clipboard commands act on the data view's cell being edited.
void ji_cut(t_jinspector *x) { jdataview_cellcut(x->dv); }
void ji_copy(t_jinspector *x) { jdataview_cellcopy(x->dv); }
void ji_paste(t_jinspector *x) { jdataview_cellpaste(x->dv); }
long ji_textselected(t_jinspector *x, char flag) { return jdataview_iscelltextselected(x->dv, flag); }

// Adds an attribute stored at offset, with a default parsed as the given type when dflt is not
// null.
void ji_addattr(t_class *c, const char *name, const char *type, long offset, const char *dflt) {
    class_addattr(c, attr_offset_new(name, jisym(type), 0, nullptr, nullptr, offset));
    if (dflt) class_attr_addattr_parse(c, name, "default", jisym(type), 0, dflt);
}

} // namespace

// ---- exported within the library

long jinspector_searchpasses(const char *search, const char *name, const char *label) {
    if (!search || !search[0]) return 1;
    if (name && std::strstr(name, search)) return 1;
    if (label && std::strstr(label, search)) return 1;
    std::string s = ji_upper(search, 512);
    if (name && ji_upper(name, 512).find(s) != std::string::npos) return 1;
    if (label && ji_upper(label, 512).find(s) != std::string::npos) return 1;
    return 0;
}

t_symbol *jinspector_alllabel(void) {
    std::string s = gensym_tr("All")->name;
    // The down-pointing triangle every sans face here has: the smaller one
    // (U+25BE) is missing from the interface's face, and the library draws
    // no other face in its place.
    s += " \xE2\x96\xBC";
    // Cut to 31 bytes: "All" gives 3 + 4 = 7 bytes, but a translation of 28 bytes or more loses
    // some or all of the 4 bytes appended after it.
    if (s.size() > 31) s.resize(31);
    return gensym(s.c_str());
}

// Null for a null inspector, table or name, or a name with no row.
t_attreditor *jinspector_editor(t_jinspector *x, t_symbol *attr) {
    t_object *o = nullptr;
    if (!x || !x->editors || !attr || hashtab_lookup(x->editors, attr, &o) != KIVO_ERR_NONE) return nullptr;
    return reinterpret_cast<t_attreditor *>(o);
}

// The Common tab takes the controller's getcommontabname when it answers with a non-null symbol,
// else "Layout"; the category view and any unknown index give null.
t_symbol *jinspector_viewtabname(t_jinspector *x, long index) {
    switch (index) {
    case JINSPECTOR_VIEW_BASIC: return gensym_tr("Basic");
    case JINSPECTOR_VIEW_COMMON: {
        t_symbol *s = jisym("getcommontabname");
        if (x && x->controller && object_getmethod(x->controller, s))
            if (auto *name = static_cast<t_symbol *>(object_method(x->controller, s))) return name;
        return gensym_tr("Layout");
    }
    case JINSPECTOR_VIEW_RECENT: return gensym_tr("Recent");
    case JINSPECTOR_VIEW_ALL: return jinspector_alllabel();
    default: return nullptr;
    }
}

// Rebuilds the data view for a view index from 0 to JINSPECTOR_VIEW_CATEGORY: it clears the view,
// resets every category's mark and section, decides each row's shown flag from the view filter and
// the search, makes one section per marked category in byte order, files the shown rows into them,
// then re-sorts and scrolls to the top. The tab is saved as a preference except for the category
// view, whose caller saves it.
void jinspector_selectview(t_jinspector *x, long index) {
    if (!x || !x->dv || index < 0 || index > JINSPECTOR_VIEW_CATEGORY) return;
    x->view = index;
    jdataview_clear(x->dv);
    if (!x->categories) x->categories = new t_jinspector_sections;
    for (auto &[key, entry] : x->categories->byname) {
        entry.second.marked = 0;
        entry.second.section = nullptr; // cleared with the data view
    }
    std::vector<t_attreditor *> rows = ji_sorted_editors(x);
    for (t_attreditor *r : rows) {
        r->shown = ji_filterpasses(x, r, index) && ji_searchpasses_row(x, r) ? 1 : 0;
        if (!r->shown) continue;
        t_symbol *cat = attreditor_category(r);
        // operator[] also creates an entry for a category not yet in the map, so a row added after
        // ji_collectcategories still gets its section.
        auto &entry = x->categories->byname[cat->name];
        entry.first = cat;
        entry.second.marked = 1;
    }
    for (auto &[key, entry] : x->categories->byname) {
        if (!entry.second.marked) continue;
        std::string title = key;
        // A key containing ".svg" loses its last four bytes for the title and gets an icon read
        // from the full key: "motion.svg" is titled "motion". A key of just ".svg" is kept whole
        // and has no icon.
        if (title.find(".svg") != std::string::npos && title.size() > 4) title.resize(title.size() - 4);
        t_object *icon = title.size() != key.size() ? reinterpret_cast<t_object *>(jinspector_svgicon(entry.first)) : nullptr;
        entry.second.section = jdataview_newsection(x->dv, title.c_str(), entry.first, icon, 1, 1);
    }
    for (t_attreditor *r : rows) {
        if (!r->shown) continue;
        auto it = x->categories->byname.find(attreditor_category(r)->name);
        // A row whose category has no section is not added; after the marking above every shown
        // row's category has one.
        if (it != x->categories->byname.end() && it->second.second.section)
            jdataview_addrowtosection(x->dv, it->second.second.section, r);
    }
    jdataview_resort(x->dv);
    jdataview_scrolltotop(x->dv);
    if (index != JINSPECTOR_VIEW_CATEGORY)
        if (t_symbol *tab = jinspector_viewtabname(x, index)) objectlist_savetabpreference(x->inspectees, tab);
}

// Translated Basic, Recent and All names, and "Common" or the controller's Common tab name, select
// their fixed views. Any other name becomes the category, stored before the view is built because
// ji_filterpasses reads it, and is saved as the tab preference.
void jinspector_selectcategory(t_jinspector *x, t_symbol *tab) {
    if (!x || !tab) return;
    if (tab == gensym_tr("Basic")) return jinspector_selectview(x, JINSPECTOR_VIEW_BASIC);
    if (tab == gensym_tr("Common") || tab == jinspector_viewtabname(x, JINSPECTOR_VIEW_COMMON))
        return jinspector_selectview(x, JINSPECTOR_VIEW_COMMON);
    if (tab == gensym_tr("Recent")) return jinspector_selectview(x, JINSPECTOR_VIEW_RECENT);
    if (tab == jinspector_alllabel()) return jinspector_selectview(x, JINSPECTOR_VIEW_ALL);
    x->category = tab;
    jinspector_selectview(x, JINSPECTOR_VIEW_CATEGORY);
    objectlist_savetabpreference(x->inspectees, tab);
}

// A cache by category name that lives for the whole process and is never emptied. A file is
// located by the category text, and only drawings from 1 to 512 units per side become an ARGB
// surface of the truncated size; 100.9 by 50 gives 100 by 50.
t_jsurface *jinspector_svgicon(t_symbol *category) {
    static std::map<std::string, t_jsurface *> *s_jinspector_svgtab = nullptr;
    if (!category) return nullptr;
    if (!s_jinspector_svgtab) s_jinspector_svgtab = new std::map<std::string, t_jsurface *>;
    auto it = s_jinspector_svgtab->find(category->name);
    if (it != s_jinspector_svgtab->end()) return it->second;
    t_jsurface *icon = nullptr;
    char name[4096];
    ji_copytext(name, sizeof name, category->name);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) == 0) {
        if (t_jsvg *svg = jsvg_create_from_file(name, path)) {
            double w = 0, h = 0;
            jsvg_get_size(svg, &w, &h);
            if (w >= 1 && h >= 1 && w <= 512 && h <= 512) {
                icon = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, static_cast<long>(w), static_cast<long>(h));
                if (t_jgraphics *g = icon ? jgraphics_create(icon) : nullptr) {
                    jsvg_render(svg, g);
                    jgraphics_destroy(g);
                }
            }
            jsvg_destroy(svg);
        }
    }
    // A file that cannot be found or read is not looked for again.
    (*s_jinspector_svgtab)[category->name] = icon;
    return icon;
}

// Lists every category in the map in byte order, including ones with no shown rows; the array
// belongs to the caller, and an empty map gives a count of 0 and a null array.
void jinspector_getcategories(t_jinspector *x, long *count, t_symbol ***names) {
    if (count) *count = 0;
    if (names) *names = nullptr;
    if (!x || !x->categories || !count || !names || x->categories->byname.empty()) return;
    const long n = static_cast<long>(x->categories->byname.size());
    *names = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(sizeof(t_symbol *)) * n));
    if (!*names) return;
    long i = 0;
    for (auto &[key, entry] : x->categories->byname) (*names)[i++] = entry.first;
    *count = n;
}

// Opens the chosen category's section and closes all others, then scrolls to it; a category with
// no section closes every section and does not scroll.
void jinspector_opencategory(t_jinspector *x, t_symbol *category) {
    if (!x || !x->dv || !x->categories || !category) return;
    t_jdataview_section *chosen = nullptr;
    for (auto &[key, entry] : x->categories->byname) {
        t_jdataview_section *sec = entry.second.section;
        if (!sec) continue;
        jdataview_section_setopen(x->dv, sec, entry.first == category ? 1 : 0);
        if (entry.first == category) chosen = sec;
    }
    if (chosen) jdataview_scrolltosection(x->dv, chosen);
}

// A null text clears the search; the current view, when one is selected, is rebuilt with the new
// filter.
void jinspector_setsearch(t_jinspector *x, t_symbol *text) {
    if (!x) return;
    x->searchtext = text ? text : jisym("");
    if (x->view >= 0) jinspector_selectview(x, x->view);
}

// Makes the inspector class once; later calls return at once. The message names registered below
// must match those ji_makedataview and ji_namecolumn give the columns, since the data view sends
// cell questions by name. The attreditor class, the preferences client and the controller are set
// up after the class is registered.
void jinspector_initclass(void) {
    if (s_jinspector_class) return;
    t_class *c = class_new("inspector", ji_method(ji_new), ji_method(ji_free), sizeof(t_jinspector), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x142000);
    // Byte offset of a member inside t_jinspector, taken from a null base, for the offset-based
    // attributes.
    auto off = [](auto member) { return static_cast<long>(reinterpret_cast<size_t>(&(static_cast<t_jinspector *>(nullptr)->*member))); };
    class_addattr(c, attr_offset_new("dv", jisym("object"), 0x202, nullptr, nullptr, off(&t_jinspector::dv)));
    ji_addattr(c, "autosize", "char", off(&t_jinspector::autosize), "0");
    ji_addattr(c, "boxtarget", "char", off(&t_jinspector::boxtarget), "0");
    ji_addattr(c, "attrvisible", "char", off(&t_jinspector::attrvisible), "0");
    // Inspectees are read and written as object handles through the getter and setter, not stored
    // at an offset.
    class_addattr(c, attribute_new("inspectees", jisym("long"), 0x200, ji_method(ji_getinspectees),
                                   ji_method(ji_setinspectees)));
    // Both row colours use the jgraphics colour setter, and paint 1 marks them as colour
    // attributes.
    class_addattr(c, attr_offset_array_new("brgba", jisym("float64"), 4, 0, nullptr,
                                           ji_method(jgraphics_attr_setrgba), 0, off(&t_jinspector::brgba)));
    class_attr_addattr_parse(c, "brgba", "paint", jisym("long"), 0, "1");
    class_addattr(c, attr_offset_array_new("frgba", jisym("float64"), 4, 0, nullptr,
                                           ji_method(jgraphics_attr_setrgba), 0, off(&t_jinspector::frgba)));
    class_attr_addattr_parse(c, "frgba", "paint", jisym("long"), 0, "1");
    ji_addattr(c, "name_minwidth", "float64", off(&t_jinspector::name_minwidth), "100.");
    ji_addattr(c, "name_maxwidth", "float64", off(&t_jinspector::name_maxwidth), "550.");
    ji_addattr(c, "name_width", "float64", off(&t_jinspector::name_width), "160.");
    ji_addattr(c, "attrname_minwidth", "float64", off(&t_jinspector::attrname_minwidth), "60.");
    ji_addattr(c, "attrname_maxwidth", "float64", off(&t_jinspector::attrname_maxwidth), "450.");
    ji_addattr(c, "attrname_width", "float64", off(&t_jinspector::attrname_width), "120.");
    ji_addattr(c, "value_minwidth", "float64", off(&t_jinspector::value_minwidth), "100.");
    ji_addattr(c, "value_maxwidth", "float64", off(&t_jinspector::value_maxwidth), "450.");
    ji_addattr(c, "value_width", "float64", off(&t_jinspector::value_width), "180.");
    ji_addattr(c, "rowheight", "float64", off(&t_jinspector::rowheight), "24");
    ji_addattr(c, "clueclass", "symbol", off(&t_jinspector::clueclass), "inspector");
    ji_addattr(c, "cluelookupattr", "char", off(&t_jinspector::cluelookupattr), "0");
    ji_addattr(c, "showsaveable", "char", off(&t_jinspector::showsaveable), "0");
    ji_addattr(c, "objtype", "char", off(&t_jinspector::objtype), nullptr);
    // Both insets share ji_setinset, which also pushes the new values to an existing data view.
    class_addattr(c, attr_offset_new("top_inset", jisym("long"), 0, nullptr, ji_method(ji_setinset),
                                     off(&t_jinspector::top_inset)));
    class_addattr(c, attr_offset_new("bottom_inset", jisym("long"), 0, nullptr, ji_method(ji_setinset),
                                     off(&t_jinspector::bottom_inset)));
    ji_addattr(c, "savelasttab", "char", off(&t_jinspector::savelasttab), "0");
    ji_addattr(c, "controller", "object", off(&t_jinspector::controller), nullptr);
    ji_addattr(c, "modal", "char", off(&t_jinspector::modal), nullptr);
    class_attr_addattr_parse(c, "patching_rect", "default", jisym("float64"), 0, "0. 0. 200. 200.");
    class_attr_addattr_parse(c, "fontsize", "default", jisym("float64"), 0, "10.");

    class_addmethod(c, ji_method(ji_notify), "notify", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, ji_method(jdataview_containersizechange), "containersizechange", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_selectview_msg), "selectview", AT_LONG, 0);
    class_addmethod(c, ji_method(ji_selectcategory_msg), "selectcategory", AT_SYM, 0);
    class_addmethod(c, ji_method(ji_getcelltextlength), "getcelltextlength", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcelltext), "getcelltext", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcellunits), "getcellunits", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_setcellunits), "setcellunits", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcellunitsyms), "getcellunitsyms", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcellvalue), "getcellvalue", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcellmenu), "getcellmenu", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getrowobject), "getrowobject", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_selected), "selected", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcellfiletypes), "getcellfiletypes", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcelldescription), "getcelldescription", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcellcolor), "getcellcolor", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcellfilterval), "getcellfilterval", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getcellindentlevel), "getcellindentlevel", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_name_rowcomponent), "name_rowcomponent", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_name_textcolor), "name_textcolor", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_name_textstyle), "name_textstyle", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_doubleclick), "doubleclick", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_value_rowcomponent), "value_rowcomponent", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_value_beginchange), "value_beginchange", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_value_setvalue), "value_setvalue", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_value_endchange), "value_endchange", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_name_setvalue), "name_setvalue", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_sortdata), "sortdata", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_name_sort), "name_sort", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_clientfontsize), "clientfontsize", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_clientfontname), "clientfontname", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_clientfontface), "clientfontface", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_attr_added), "attr_added", AT_SYM, 0);
    class_addmethod(c, ji_method(ji_attr_deleted), "attr_deleted", AT_SYM, 0);
    class_addmethod(c, ji_method(ji_columnheaderclue), "columnheaderclue", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_cell_clue), "cell_clue", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_getselected), "getselected", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_editattr), "editattr", AT_SYM, AT_LONG, 0);
    class_addmethod(c, ji_method(ji_getfonttarget), "getfonttarget", AT_CANT, 0);
    class_addmethod(c, ji_method(ji_cut), "cut", 0);
    class_addmethod(c, ji_method(ji_copy), "copy", 0);
    class_addmethod(c, ji_method(ji_paste), "paste", 0);
    class_addmethod(c, ji_method(ji_textselected), "textselected", AT_CANT, 0);
    // Stored only after registering, so a failure before this point leaves the guard at null and
    // the next call tries again.
    class_register(jisym("box"), c);
    s_jinspector_class = c;
    attreditor_initclass();
    preferences_addclient(jinspector_preferences);
    inspectorcontroller_initclass();
    inspectorcontroller_global();
}
