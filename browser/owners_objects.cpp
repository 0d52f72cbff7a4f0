/*
 * The objects owner ("browser_objects"): the object classes the file index
 * lists (kind "object", type "iLaX"), with a tab per package and, under
 * each, sub-categories made from the tags of that package's objects; a
 * checkbox shows or hides the math operators.
 *
 * Invariants:
 * - The package table and the tabs are built by the first base query and
 *   never rebuilt; s_packages (names collected in pass 0) lives only until
 *   "finalize".
 * - Package names and tags from the database are quoted before they enter
 *   SQL, and tags are escaped in LIKE patterns: a package named with a
 *   quote still gets its sub-categories.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "browser/categoryowner.h"
#include "browser/owner_util.h"
#include "browser/owners_internal.h"
#include "kivo/kivo.h"
#include "kivo/newobject.h"
#include "kivo/refpage.h"
#include "prefs/translation.h"

namespace owners_objects_local {
namespace {

using namespace kivo::owners;

// A package tab. name is the _package value. subcategories maps each shown sub-category name to
// the tag text that a query matches. sorted holds the names in sub-tab order, so sub-tab k
// (counting from 1) is sorted[k-1]. When two tags give the same name, the first tag text is kept,
// because baseresult inserts with emplace.
struct Package {
    t_symbol *name;
    std::map<std::string, std::string> subcategories; // name -> the tag text it stands for
    std::vector<t_symbol *> sorted;                   // sorted names, from "finalize"
};

// Per-owner state. sql and details are buffers whose data() is handed to the caller. That pointer
// stays valid only until the next statement is built (sql) or the next makedetails (details). tabs
// is freed here and whenever finalize replaces it.
struct ObjectsState {
    std::vector<Package> packages;
    std::string sql, details;
    t_dictionary *tabs = nullptr; // owned
    bool built = false;
    ~ObjectsState() {
        if (tabs) object_free(tabs);
    }
};

// selected is the class name from the last makedetails, and it is what help and ref open. done is
// set by finalize and stops any further base queries. operators (0 or 1) decides whether operator
// and math objects are excluded from queries; it is an attribute and also follows the checkbox.
struct t_objects_owner {
    t_categoryowner co;
    t_symbol *selected;
    t_object *panel;
    t_symbol *rolename;
    t_object *checkbox; // a box of the panel's patcher, or null
    t_object *label;
    char done;
    char operators;
    ObjectsState *st;
};

t_class *s_objects_class = nullptr;
// File-wide, so it is shared by every objects owner. It is created by the first package row of
// pass 0 and deleted by whichever owner finalizes first.
std::vector<t_symbol *> *s_packages = nullptr; // pass 0 .. finalize

// Pass 0 asks for the distinct package names. Pass k (from 1) asks for the tags of package k-1 in
// s_packages. Past the last package, or once done is set, it hands back no statement.
void objects_basequery(t_objects_owner *x, long pass, char **sql) {
    *sql = nullptr;
    if (x->done) return;
    if (pass == 0) {
        x->st->sql = "SELECT DISTINCT _package FROM _things WHERE _status = '' AND _kind = 'object' AND _type = "
                     "'iLaX' GROUP BY LOWER(_package)";
        *sql = x->st->sql.data();
        return;
    }
    if (!s_packages || pass > static_cast<long>(s_packages->size())) return;
    x->st->sql = "SELECT _tags FROM _things WHERE _status = '' AND _kind = 'object' AND _type = 'iLaX' AND _package = '" +
                 sql_quote((*s_packages)[static_cast<size_t>(pass - 1)]->name) + "'";
    *sql = x->st->sql.data();
}

void upper_first(std::string &s) {
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
}

// Each pass 0 row adds a package name, skipping empty names and "testpackage". Later passes split
// the comma-separated _tags of one object of package pass-1 into sub-category names. Example:
// package "Foo" with tags "Foo,Foo  filters,analysis". "Foo" is skipped as the package itself.
// "Foo  filters" gives "Filters" (the text after the package name, blanks skipped, first letter
// raised), standing for "Foo  Filters". "analysis" gives "Analysis".
void objects_baseresult(t_objects_owner *x, long pass, long, long nfields, char **fields) {
    if (pass == 0) {
        const char *p = nfields > 0 ? fields[0] : nullptr;
        if (!p || !*p || !std::strcmp(p, "testpackage")) return;
        if (!s_packages) s_packages = new std::vector<t_symbol *>();
        s_packages->push_back(gensym(p));
        return;
    }
    if (!s_packages || pass > static_cast<long>(s_packages->size())) return;
    // The package table is built from s_packages on the first tag row, so its order matches the
    // pass numbers.
    if (!x->st->built) {
        for (t_symbol *p : *s_packages) x->st->packages.push_back(Package{p, {}, {}});
        x->st->built = true;
    }
    Package &pkg = x->st->packages[static_cast<size_t>(pass - 1)];
    const std::string P = pkg.name->name;
    // Rows of the "Kivolink" package add no sub-categories.
    if (P == "Kivolink" || nfields < 1 || !fields[0]) return;
    std::string all = fields[0];
    size_t start = 0;
    // When the last piece is empty, start runs past the end and the loop stops. A non-empty last
    // piece stops it through the break below.
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        std::string tag = all.substr(start, comma - start);
        start = comma + 1;
        if (tag.empty() || tag == P) continue;
        bool skip = false;
        // A tag containing one of these brands is dropped unless the package is that brand.
        for (const char *brand : {"Sonrel", "Kivo", "Voxim"})
            if (tag.find(brand) != std::string::npos && P != brand) skip = true;
        if (skip) continue;
        std::string name;
        const size_t at = tag.find(P);
        // A tag that is only the package name plus blanks gives an empty name, which is dropped
        // below.
        if (at != std::string::npos) {
            size_t b = at + P.size();
            while (b < tag.size() && (tag[b] == ' ' || tag[b] == '\t')) ++b;
            if (b < tag.size()) tag[b] = static_cast<char>(std::toupper(static_cast<unsigned char>(tag[b])));
            name = tag.substr(b);
        } else {
            upper_first(tag);
            name = tag;
        }
        if (name.empty()) continue;
        pkg.subcategories.emplace(name, tag);
        if (comma == all.size()) break;
    }
}

// Builds the tab dictionary once. Tab 0 is "All", followed by one tab per package in table order.
// Each package tab has the sub-tab "All" and then its sorted sub-category names. If no tag pass
// ran, packages still get tabs with only "All". Then it frees s_packages and sets done, so later
// base queries return nothing.
void objects_finalize(t_objects_owner *x) {
    if (x->done) return;
    if (!x->st->built && s_packages)
        for (t_symbol *p : *s_packages) x->st->packages.push_back(Package{p, {}, {}});
    x->st->built = true;
    t_dictionary *d = tab_dictionary({gensym_tr("All")});
    t_object *arr = nullptr;
    // arr is the tabs array inside d; each package tab is appended to it.
    dictionary_getatomarray(d, gensym("tabs"), &arr);
    for (Package &p : x->st->packages) {
        for (const auto &s : p.subcategories) p.sorted.push_back(gensym(s.first.c_str()));
        symbolarray_sort(static_cast<long>(p.sorted.size()), p.sorted.data());
        t_dictionary *tab = dictionary_new();
        dictionary_appendsym(tab, gensym("label"), p.name);
        std::vector<t_atom> subs(1);
        atom_setsym(subs.data(), gensym_tr("All"));
        for (t_symbol *s : p.sorted) {
            t_atom a;
            atom_setsym(&a, s);
            subs.push_back(a);
        }
        dictionary_appendatomarray(tab, gensym("subcategories"),
                                   reinterpret_cast<t_object *>(atomarray_new(static_cast<long>(subs.size()), subs.data())));
        t_atom a;
        atom_setobj(&a, tab);
        if (arr) atomarray_appendatom(reinterpret_cast<t_atomarray *>(arr), &a);
    }
    if (x->st->tabs) object_free(x->st->tabs);
    x->st->tabs = d;
    delete s_packages;
    s_packages = nullptr;
    x->done = 1;
}

// Before finalize this hands out a dictionary holding only "All"; finalize frees it and puts the
// full one in its place.
void objects_filtertab(t_objects_owner *x, t_dictionary **tabs) {
    if (!x->st->tabs) x->st->tabs = tab_dictionary({gensym_tr("All")});
    *tabs = x->st->tabs;
}

// Tab 0, or a tab past the packages, means all packages. Otherwise the condition names the
// package, and the subcategory is the sorted name at subtab-1, or "All" for subtab 0 or out of
// range. Example: tab 2, subtab 1 gives the second package and its first sorted name.
void objects_ouc(t_objects_owner *x, long tab, long subtab, t_dictionary **cond) {
    t_dictionary *d = dictionary_new();
    const auto &pk = x->st->packages;
    if (tab <= 0 || tab > static_cast<long>(pk.size())) {
        dictionary_appendsym(d, gensym("category"), gensym_tr("All"));
    } else {
        const Package &p = pk[static_cast<size_t>(tab - 1)];
        dictionary_appendsym(d, gensym("category"), p.name);
        t_symbol *sub = subtab > 0 && subtab <= static_cast<long>(p.sorted.size()) ? p.sorted[static_cast<size_t>(subtab - 1)]
                                                                                   : gensym_tr("All");
        dictionary_appendsym(d, gensym("subcategory"), sub);
    }
    *cond = d;
}

// Counts the sorted sub-category names of the tab's package, not counting the "All" sub-tab. It
// gives 0 for the "All" tab or a tab out of range.
void objects_submenucount(t_objects_owner *x, long tab, long *count) {
    if (!count) return;
    *count = tab > 0 && tab <= static_cast<long>(x->st->packages.size())
                 ? static_cast<long>(x->st->packages[static_cast<size_t>(tab - 1)].sorted.size())
                 : 0;
}

// Builds the listing statement from the search text and the condition made by objects_ouc. A
// missing category or subcategory counts as "All". A subcategory is looked up only in the package
// named by category. It turns into its tag text, matched at the start of _tags or right after a
// comma. An unknown name adds no tag clause. With operators off, tags starting with "Operator" or
// "Math" anywhere in the list are excluded.
void objects_query(t_objects_owner *x, t_symbol *text, t_dictionary *extra, char **sql) {
    const std::string all = gensym_tr("All")->name;
    char search[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfiltercondition(search, "_name", text, 1);
    std::string category = dict_text(extra, "category"), subcategory = dict_text(extra, "subcategory");
    if (category.empty()) category = all;
    if (subcategory.empty()) subcategory = all;
    std::string package, tags, exclusion;
    if (category != all) package = "AND _package='" + sql_quote(category) + "'";
    if (subcategory != all) {
        for (const Package &p : x->st->packages) {
            if (category != p.name->name) continue;
            auto it = p.subcategories.find(subcategory);
            if (it == p.subcategories.end()) break;
            const std::string t = sql_like(it->second);
            tags = "AND (_tags LIKE '" + t + "%'" + like_escape_clause() + " OR _tags LIKE '%," + t + "%'" +
                   like_escape_clause() + ")";
            break;
        }
    }
    if (!x->operators)
        exclusion = "AND (_tags NOT LIKE 'Operator%' AND _tags NOT LIKE '%,Operator%' AND _tags NOT LIKE 'Math%' AND "
                    "_tags NOT LIKE '%,Math%')";
    x->st->sql = "SELECT _name FROM _things WHERE _kind = 'object' AND _type = 'iLaX' AND _status = '' " + package +
                 " " + search + " " + tags + " " + exclusion + " ORDER BY _name";
    *sql = x->st->sql.data();
}

// Each row's first field is its class name, shown as is; no row is skipped.
void objects_filter(t_objects_owner *, long, long nfields, char **fields, t_dictionary *, char **display, char *skip,
                    t_dictionary **, t_symbol **kind) {
    *display = nfields > 0 ? fields[0] : nullptr;
    *skip = 0;
    *kind = gensym("object");
}

// Remembers the selected class for help and ref. It shows the name in bold, followed by the digest
// from the reference page class info, or an empty digest when there is none.
void objects_makedetails(t_objects_owner *x, t_dictionary *result, char **text, char *freeflag) {
    *freeflag = 0;
    const std::string name = dict_text(result, "filename");
    x->selected = gensym(name.c_str());
    std::string digest;
    if (auto *info = static_cast<t_dictionary *>(object_refpage_get_class_info_fromclassname(x->selected)))
        digest = dict_text(info, "digest");
    x->st->details = "<b>" + markup(name) + "</b> - " + markup(digest);
    *text = x->st->details.data();
}

void objects_nopreview(t_objects_owner *, t_object *, void **component) { *component = nullptr; }

void objects_help(t_objects_owner *x, t_symbol *, long, t_atom *) {
    if (x->selected && *x->selected->name) classname_openhelp(x->selected->name);
}

void objects_ref(t_objects_owner *x, t_symbol *, long, t_atom *) {
    if (x->selected && *x->selected->name) classname_openrefpage(x->selected->name);
}

// The first call that has a patcher and an area makes the checkbox at the area's left, with the
// label beside it. It sets the checkbox to the operators value and attaches to it, so its changes
// reach objects_notify. Later calls only set the existing checkbox to the current value.
void objects_option_layout(t_objects_owner *x, t_object *panel, t_object *patcher, t_object *, t_rect *area) {
    x->panel = panel;
    t_atom a;
    atom_setlong(&a, x->operators);
    if (x->checkbox) {
        object_method_typed(jbox_get_object(x->checkbox), gensym("set"), 1, &a, nullptr);
        return;
    }
    if (!patcher || !area) return;
    x->checkbox = newobject_sprintf(patcher,
                                    "@kivoclass radiogroup @itemtype 1 @size 1 @patching_rect %.2f %.2f %.2f %.2f "
                                    "@bgcolor 0 0 0 0 @activecolor 0.8 0.8 0.8 1",
                                    area->x + 5, area->y + 2, 24.0, 24.0);
    const char *label = str_tr("Show Math Operators");
    // A label containing spaces is quoted so the text attribute takes it as a single argument.
    const bool spaced = std::strchr(label, ' ') != nullptr;
    x->label = newobject_sprintf(patcher,
                                 "@kivoclass comment @patching_rect %.2f %.2f %.2f %.2f @fontsize 11 @fontname %s "
                                 "@text %s%s%s @textcolor 0.8 0.8 0.8 1",
                                 area->x + 23, area->y + 2, 115.0, 24.0, "Arial", spaced ? "\"" : "", label,
                                 spaced ? "\"" : "");
    if (!x->checkbox) return;
    object_method_typed(jbox_get_object(x->checkbox), gensym("set"), 1, &a, nullptr);
    object_attach_byptr_register(x, jbox_get_object(x->checkbox), gensym("box"));
}

// Reacts only to "modified" from the checkbox's object. It copies the first value into operators
// as 0 or 1 and asks the panel to send its query again, so the listing follows the checkbox at
// once. The value array is freed whether or not it held a value.
t_kivo_err objects_notify(t_objects_owner *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg != gensym("modified") || !x->checkbox || sender != jbox_get_object(x->checkbox)) return KIVO_ERR_NONE;
    long ac = 0;
    t_atom *av = nullptr;
    object_getvalueof(static_cast<t_object *>(sender), &ac, &av);
    if (ac > 0 && av) {
        x->operators = atom_getlong(av) ? 1 : 0;
        if (x->panel) object_method(x->panel, gensym("sendquery"));
    }
    if (av) sysmem_freeptr(av);
    return KIVO_ERR_NONE;
}

// Detaches and frees the checkbox, then clears the pointer so the next option_layout makes a new
// one. The label box is not freed here.
void objects_close(t_objects_owner *x) {
    if (x->checkbox) {
        object_detach_byptr(x, jbox_get_object(x->checkbox));
        free_box(nullptr, x->checkbox);
    }
    x->checkbox = nullptr;
}

// Deleting the state also frees the tab dictionary through the state's destructor.
void objects_free(t_objects_owner *x) {
    cpost("objects_categoryowner_free\n");
    delete x->st;
}

// The state is created before anything else can run, because every method reads x->st.
t_object *objects_create(t_symbol *, t_symbol *) {
    auto *x = static_cast<t_objects_owner *>(object_alloc(s_objects_class));
    if (!x) return nullptr;
    x->st = new ObjectsState;
    x->rolename = gensym("object");
    categoryowner_setup(&x->co, "Objects", "objects", "kind:object factory:true", "", "object", 22, 60, 0);
    return &x->co.ob;
}

} // namespace
} // namespace owners_objects_local

// Registers the class only once (later calls return at the guard) and registers the creator under
// "browser_objects". The "operators" attribute lets the math-operator choice be set directly as
// well as through the checkbox.
extern "C" void objects_categoryowner_initclass(void) {
    using namespace owners_objects_local;
    if (s_objects_class) return;
    t_class *c = class_new("objects_categoryowner", nullptr, kivo::owners::as_method(objects_free), sizeof(t_objects_owner), nullptr, 0);
    class_addmethod(c, kivo::owners::as_method(objects_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_baseresult), "baseresult", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_finalize), "finalize", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_filtertab), "filtertab", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_ouc), "ouc_dictionary", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_submenucount), "submenucount", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_query), "query", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_filter), "filter", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_makedetails), "makedetails", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_nopreview), "createpreviewcomponent", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_option_layout), "option_layout", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_notify), "notify", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_close), "close", AT_CANT, 0);
    class_addmethod(c, kivo::owners::as_method(objects_help), "help", AT_GIMME, 0);
    class_addmethod(c, kivo::owners::as_method(objects_ref), "ref", AT_GIMME, 0);
    categoryowner_class_addattributes(c, 1);
    class_addattr(c, attr_offset_new("rolename", gensym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_objects_owner, rolename))));
    class_addattr(c, attr_offset_new("operators", gensym("char"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_objects_owner, operators))));
    class_attr_addattr_parse(c, "operators", "label", gensym("symbol"), 0, "\"Show Math Operators\"");
    class_register(gensym("nobox"), c);
    s_objects_class = c;
    categoryowner_register(gensym("browser_objects"), objects_create);
}

/* A new objects owner outside the registry (tests; the caller frees it). */
KIVO_INTERNAL t_object *objects_categoryowner_new(void);
// Makes sure the class exists before creating the owner, so callers need not register the owners
// first.
t_object *objects_categoryowner_new(void) {
    objects_categoryowner_initclass();
    return owners_objects_local::objects_create(nullptr, nullptr);
}
