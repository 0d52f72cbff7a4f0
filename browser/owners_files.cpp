/*
 * The snippet owner ("browser_snippet") and the collections owner
 * ("browsecollections"), whose results are files dragged into patchers.
 *
 * Invariants:
 * - The snippet owner lists only snippets of its class name space (a
 *   `_meta` condition fixed at creation) and never the built-in ones.
 * - "Remove" deletes a snippet file only after the user confirmed it, and
 *   only for the chosen item of that result's menu.
 * - The collections owner lists files without SQL; its name and path
 *   lists are rebuilt at every query and owned by it.
 */
#include <cstring>
#include <string>
#include <vector>

#include "browser/categoryowner.h"
#include "browser/collection_internal.h"
#include "browser/owner_util.h"
#include "browser/owners_internal.h"
#include "kivo/database.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"

namespace owners_files_local {
namespace {

using namespace kivo::owners;

t_class *s_snippet_class = nullptr;
t_class *s_collections_class = nullptr;

// Asks before deleting; tests and scripts answer through this hook.
long (*s_snippet_confirm)(const char *name) = nullptr;

// Heap-allocated per owner in snippet_create and deleted in snippet_free. The sql, display and
// details strings back the char pointers handed to the caller, so each pointer stays valid until
// the next call that rewrites the same member. nscondition is fixed at creation.
struct SnippetState {
    std::string sql, display, details, nscondition;
    t_dictionary *tabs = nullptr; // owned
    CollectionTabs coll;
};

// co is kept first, and the owner is handed out as &x->co.ob. st is the owner's only heap state.
struct t_snippet_owner {
    t_categoryowner co;
    t_symbol *results_classname;
    SnippetState *st;
};

// Asks the panel for the result dictionary of a row through its "getnthresult" method, passing the
// row as a pointer-sized value. A null panel gives null.
t_dictionary *nth_result(t_object *panel, long row) {
    if (!panel) return nullptr;
    return static_cast<t_dictionary *>(object_method(panel, gensym("getnthresult"), reinterpret_cast<void *>(row)));
}

// meta starts null, so a null result yields null. Otherwise it holds the result's "metadata"
// sub-dictionary, as dictionary_getdictionary sets it.
t_dictionary *metadata_of(t_dictionary *result) {
    t_dictionary *meta = nullptr;
    if (result) dictionary_getdictionary(result, gensym("metadata"), reinterpret_cast<t_object **>(&meta));
    return meta;
}

// Only pass 0 produces SQL, and only while the collection tabs are not done. Every other call
// leaves *sql null. The query takes name, folder and text of snippet files outside the built-in
// MVN:/snippets/ tree, narrowed by the namespace condition.
void snippet_basequery(t_snippet_owner *x, long pass, char **sql) {
    *sql = nullptr;
    if (pass != 0 || x->st->coll.done) return;
    x->st->sql = "SELECT _filename, _path, _text FROM _things WHERE (_status = '' AND _kind IS 'snippetfile' AND _path "
                 "NOT LIKE 'MVN:/snippets/%'  " +
                 x->st->nscondition + ") ";
    *sql = x->st->sql.data();
}

// Joins folder and name, for example "/p" and "a.txt" into "/p/a.txt". A row whose joined path
// does not resolve through path_frompathname is never tested for membership in the user's
// collections.
void snippet_baseresult(t_snippet_owner *x, long, long, long nfields, char **fields) {
    if (nfields < 2 || !fields[0] || !fields[1]) return;
    const std::string full = std::string(fields[1]) + "/" + fields[0];
    short path = 0;
    char name[KIVO_FILENAME_MAX];
    if (path_frompathname(full.c_str(), &path, name) != 0) return;
    categoryowner_testcollectionmembership(&x->co.ob, fields[0], x->st->coll.user);
}

void snippet_finalize(t_snippet_owner *x) { x->st->coll.finalize(); }

// Frees the previous tab dictionary before building the new one, so only the latest is owned.
// "All" comes first, then user collection names. The cap counts "All", so at most 499 collections
// get tabs.
void snippet_filtertab(t_snippet_owner *x, t_dictionary **tabs) {
    if (x->st->tabs) object_free(x->st->tabs);
    std::vector<t_symbol *> labels{gensym_tr("All")};
    for (t_symbol *s : list_symbols(x->st->coll.user)) {
        if (labels.size() >= 500) break;
        labels.push_back(s);
    }
    x->st->tabs = tab_dictionary(labels);
    *tabs = x->st->tabs;
}

// false tells the collection helper that this owner has no built-in content switch, matching
// coll.init(false) in snippet_create.
void snippet_ouc(t_snippet_owner *x, long tab, long, t_dictionary **cond) { *cond = x->st->coll.ouc(false, tab); }

// The typed text becomes a _filename condition. Rows carry _filename, _path, _desc, _text in that
// order, which is why snippet_filter reads fields[2] as the description. Results are sorted by
// file name.
void snippet_query(t_snippet_owner *x, t_symbol *text, t_dictionary *, char **sql) {
    char search[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfiltercondition(search, "_filename", text, 0);
    x->st->sql = std::string("SELECT _filename, _path, _desc, _text FROM _things WHERE (_status = '' AND _kind IS "
                             "'snippetfile' ") +
                 search + " AND _status = '' AND _path NOT LIKE 'MVN:/snippets/%'  " + x->st->nscondition +
                 ") ORDER BY _filename";
    *sql = x->st->sql.data();
}

// Rows without a name, or outside the selected collection tab, are skipped. The shown name has its
// suffix cut. Missing path or description fields become empty strings in the metadata rather than
// absent entries.
void snippet_filter(t_snippet_owner *x, long, long nfields, char **fields, t_dictionary *extra, char **display,
                    char *skip, t_dictionary **meta, t_symbol **kind) {
    const char *file = nfields > 0 ? fields[0] : nullptr;
    if (!file || !CollectionTabs::passes(extra, file)) {
        *skip = 1;
        return;
    }
    x->st->display = cut_suffix(file);
    *display = x->st->display.data();
    *kind = gensym("snippetfile");
    *meta = dictionary_new();
    dictionary_appendstring(*meta, gensym("path"), nfields > 1 && fields[1] ? fields[1] : "");
    dictionary_appendstring(*meta, gensym("description"), nfields > 2 && fields[2] ? fields[2] : "");
}

// Builds escaped markup, for example "<b>loop.txt</b> (64 x 32)<br />/p" when metadata has
// dimensions 64, 32 and path "/p". Dimensions need at least two atoms. freeflag is 0 because the
// text lives in st->details.
void snippet_makedetails(t_snippet_owner *x, t_dictionary *result, char **text, char *freeflag) {
    *freeflag = 0;
    std::string out = "<b>" + markup(dict_text(result, "filename")) + "</b> ";
    t_dictionary *meta = metadata_of(result);
    long ac = 0;
    t_atom *av = nullptr;
    if (meta && dictionary_getatoms(meta, gensym("dimensions"), &ac, &av) == KIVO_ERR_NONE && ac >= 2) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "(%lld x %lld)", static_cast<long long>(atom_getlong(av)),
                      static_cast<long long>(atom_getlong(av + 1)));
        out += buf;
    }
    if (meta && dictionary_hasentry(meta, gensym("path"))) out += "<br />" + markup(dict_text(meta, "path"));
    x->st->details = out;
    *text = x->st->details.data();
}

// Gives every result no preview component.
void nopreview(t_object *, t_object *, void **component) { *component = nullptr; }

// Sets a 120 item size and the two mode attributes. All four imagebgcolor components are 1.0. A
// null view is ignored.
void snippet_results_customize(t_snippet_owner *, t_object *view) {
    if (!view) return;
    object_attr_setlong(view, gensym("itemsize"), 120);
    object_attr_setlong(view, gensym("centeringmode"), 0);
    object_attr_setlong(view, gensym("scalingmode"), 1);
    t_atom c[4];
    for (auto &a : c) atom_setfloat(&a, 1.0);
    object_attr_setvalueof(view, gensym("imagebgcolor"), 4, c);
}

void snippet_viewcontrol(t_snippet_owner *, t_symbol **first, t_symbol **second) {
    *first = gensym_tr("View by Preview");
    *second = gensym_tr("View by Name");
}

// A result's "%s/%s" of its metadata path and file name, or empty.
std::string full_name(t_dictionary *result) {
    t_dictionary *meta = metadata_of(result);
    const std::string path = dict_text(meta, "path");
    // A result without a metadata path gives empty, for example "/a" and "b.txt" give "/a/b.txt"
    // only when "path" exists. Callers treat empty as no file.
    if (!meta || !dictionary_hasentry(meta, gensym("path"))) return {};
    return path + "/" + dict_text(result, "filename");
}

// Falls back to the panel's own name when the row has no path.
void snippet_getname(t_snippet_owner *, t_object *panel, long row, t_symbol *name, t_symbol **out) {
    *out = name;
    const std::string full = full_name(nth_result(panel, row));
    if (!full.empty()) *out = gensym(full.c_str());
}

void snippet_getresultinfo(t_snippet_owner *, long, t_dictionary *, const char **info) { *info = nullptr; }

// Offers one item, "Remove <displayname>", in a one-pointer array from sysmem_newptr. If the row
// is missing or the allocation fails, count stays 0 and no menu item exists.
void snippet_getcontextmenu(t_snippet_owner *, t_object *panel, long row, long *count, t_symbol ***items) {
    *count = 0;
    *items = nullptr;
    t_dictionary *r = nth_result(panel, row);
    if (!r) return;
    char buf[512];
    sprintf_tr(buf, sizeof buf, "Remove %s", dict_text(r, "displayname").c_str());
    *items = reinterpret_cast<t_symbol **>(sysmem_newptr(sizeof(t_symbol *)));
    if (!*items) return;
    (*items)[0] = gensym(buf);
    *count = 1;
}

// An installed hook takes precedence and its nonzero return confirms. Otherwise a dialog asks, and
// only the Remove answer returns true.
long ask_remove(const char *name) {
    if (s_snippet_confirm) return s_snippet_confirm(name);
    char text[512];
    sprintf_tr(text, sizeof text, "Remove the snippet \"%s\"?", name);
    // 1: the first button.
    return advise_explain(text, gensym_tr("Its file is deleted from the disk.")->name, gensym_tr("Remove")->name,
                          gensym_tr("Cancel")->name, nullptr) == 1;
}

// Deletes nothing unless all of these hold: item 0 was chosen, the row has a path, that path
// resolves, and the user confirmed. The file is then deleted through the resolved folder and name.
void snippet_contextmenu(t_snippet_owner *, t_object *panel, long row, long item) {
    if (item != 0) return; // the menu has one item
    t_dictionary *r = nth_result(panel, row);
    const std::string full = full_name(r);
    if (full.empty()) return;
    short path = 0;
    char name[KIVO_FILENAME_MAX];
    if (path_frompathname(full.c_str(), &path, name) != 0) return;
    if (!ask_remove(dict_text(r, "displayname").c_str())) return;
    path_deletefile(name, path);
}

// Closes the collection helper, then saves this owner's results class name under the class key so
// the next snippet_create reads it back.
void snippet_close(t_snippet_owner *x) {
    x->st->coll.close();
    results_class_write("snippet_categoryowner", x->results_classname);
}

// Every notification goes to the collection helper; the return is always KIVO_ERR_NONE.
t_kivo_err snippet_notify(t_snippet_owner *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    x->st->coll.notify(&x->co.ob, static_cast<t_object *>(sender), msg, data);
    return KIVO_ERR_NONE;
}

// Detaches from the collection manager first, so no notification reaches the state after it is
// deleted below.
void snippet_free(t_snippet_owner *x) {
    if (t_object *m = collection_manager()) object_detach_byptr(x, m);
    x->st->coll.free();
    if (x->st->tabs) object_free(x->st->tabs);
    delete x->st;
}

// The namespace picks the _meta condition. A null or unknown namespace, including the empty name,
// lists only snippets whose _meta is NULL. Attaching to the collection manager is what routes
// collection changes to snippet_notify.
t_object *snippet_create(t_symbol *, t_symbol *ns) {
    auto *x = static_cast<t_snippet_owner *>(object_alloc(s_snippet_class));
    if (!x) return nullptr;
    x->st = new SnippetState;
    x->st->coll.init(false);
    const std::string n = ns ? ns->name : "";
    if (n == "dsp.quib") x->st->nscondition = "AND (_meta LIKE '%: \"quibaudio\"%') ";
    else if (n == "vxm.quib") x->st->nscondition = "AND (_meta LIKE '%: \"quibvoxim\"%') ";
    else if (n == "pexo") x->st->nscondition = "AND (_meta LIKE '%: \"pexo\"%') ";
    else x->st->nscondition = "AND (_meta IS NULL) ";
    categoryowner_setup(&x->co, "Snippets", "snippets", "kind:snippet factory:true", "", "snippetfile", 20, 60, 0);
    x->results_classname = results_class_read("snippet_categoryowner");
    if (t_object *m = collection_manager()) object_attach_byptr(x, m);
    return &x->co.ob;
}

// ---- collections

struct CollState {
    // display and details back pointers handed to the caller. done means colls was fetched.
    // pending means a collection change arrived while the panel was open. closed is set by
    // coll_close.
    std::string display, details;
    t_dictionary *tabs = nullptr;          // owned
    // Freed by coll_release, which coll_teardown and coll_free call.
    std::vector<t_collection *> colls;     // owned (fetched by name)
    bool done = false, pending = false, closed = false;
    // Parallel lists: index i of names and paths is one result row.
    std::vector<std::string> names, paths; // the current query's files
    std::vector<const char *> fieldptrs;
};

struct t_collections_owner {
    t_categoryowner co;
    CollState *st;
};

// Frees every fetched collection and clears the list, so a second call frees nothing twice.
void coll_release(CollState *s) {
    for (t_collection *c : s->colls) object_free(c);
    s->colls.clear();
}

// Runs only after a fetch. Resetting done makes the next coll_finalize fetch the collections
// again.
void coll_teardown(CollState *s) {
    if (!s->done) return;
    coll_release(s);
    s->done = false;
}

// This owner issues no SQL; its rows come from coll_query through coll_results and coll_nthresult.
void coll_basequery(t_collections_owner *, long, char **sql) { *sql = nullptr; }
void coll_baseresult(t_collections_owner *, long, long, long, char **) {}

// Looks up every collection name. Non-symbol atoms and names that find no collection are skipped.
// done blocks refetching until coll_teardown.
void coll_finalize(t_collections_owner *x) {
    CollState *s = x->st;
    if (s->done) return;
    t_atomarray *names = nullptr;
    collection_getallnames(&names, 5);
    for (t_atom_long i = 0; names && i < names->count; ++i) {
        if (atom_gettype(&names->atoms[i]) != AT_SYM) continue;
        if (t_collection *c = collection_findnamed(atom_getsym(&names->atoms[i]), 5)) s->colls.push_back(c);
    }
    if (names) object_free(names);
    s->done = true;
}

// One tab per collection, in colls order and with no "All" tab. Tab index i is colls[i], which
// coll_ouc relies on.
void coll_filtertab(t_collections_owner *x, t_dictionary **tabs) {
    std::vector<t_symbol *> labels;
    for (t_collection *c : x->st->colls) labels.push_back(c->name);
    if (x->st->tabs) object_free(x->st->tabs);
    x->st->tabs = tab_dictionary(labels);
    *tabs = x->st->tabs;
}

// An in-range tab gives the category dictionary for that collection's name. Any other index, such
// as -1, gives an empty dictionary.
void coll_ouc(t_collections_owner *x, long tab, long, t_dictionary **cond) {
    const auto &c = x->st->colls;
    *cond = tab >= 0 && tab < static_cast<long>(c.size()) ? category_dictionary(c[tab]->name) : dictionary_new();
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps negative char values out of std::tolower, where they are
    // undefined.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Clearing first means an unknown or empty category leaves zero results. A "filelist" collection
// yields names with empty paths. A "query" collection is turned into text, searched, and yields
// _filename and _path from each sqlresult row.
void coll_query(t_collections_owner *x, t_symbol *text, t_dictionary *extra, char **sql) {
    *sql = nullptr;
    CollState *s = x->st;
    s->names.clear();
    s->paths.clear();
    const std::string cat = dict_text(extra, "category");
    t_collection *found = nullptr;
    for (t_collection *c : s->colls)
        if (!cat.empty() && cat == c->name->name) {
            found = c;
            break;
        }
    if (!found) return;
    std::vector<std::pair<std::string, std::string>> entries;
    auto *type = static_cast<t_symbol *>(object_method(found, gensym("gettype")));
    auto *contents = static_cast<t_atomarray *>(object_method(found, gensym("getcontents")));
    if (type == gensym("filelist") && contents) {
        for (t_atom_long i = 0; i < contents->count; ++i) {
            t_atom *a = &contents->atoms[i];
            std::string n;
            // Symbol atoms and "string" objects give a name. Any other atom gives an empty name,
            // which the text match below skips.
            if (atom_gettype(a) == AT_SYM) n = atom_getsym(a)->name;
            else if (atom_gettype(a) == AT_OBJ && atom_getobj(a) &&
                     object_classname(static_cast<t_object *>(atom_getobj(a))) == gensym("string"))
                n = string_getptr(static_cast<t_string *>(atom_getobj(a)));
            entries.emplace_back(n, "");
        }
    } else if (type == gensym("query") && contents) {
        long len = 0;
        char *q = nullptr;
        atom_gettext(contents->count, contents->atoms, &len, &q, 2);
        t_dictionary *d = dictionary_new();
        if (q && unibrowser_search_dosearch(q, d) == 0) {
            t_object *rows = nullptr;
            if (dictionary_getatomarray(d, gensym("sqlresult"), &rows) == KIVO_ERR_NONE && rows) {
                auto *ra = reinterpret_cast<t_atomarray *>(rows);
                for (t_atom_long i = 0; i < ra->count; ++i) {
                    auto *rd = atom_gettype(&ra->atoms[i]) == AT_OBJ ? static_cast<t_dictionary *>(atom_getobj(&ra->atoms[i])) : nullptr;
                    entries.emplace_back(dict_text(rd, "_filename"), dict_text(rd, "_path"));
                }
            }
        }
        if (q) sysmem_freeptr(q);
        object_free(d);
    }
    if (contents) object_free(contents);
    // Both sides are lowercased and cut to 511 characters. Text "dr" keeps "Drums.wav" as a prefix
    // match but not "bassdrum.wav". Text "dru", being three or more characters, also keeps
    // "bassdrum.wav" as a substring match. Empty text keeps every named entry.
    std::string t = lower(text ? std::string(text->name).substr(0, 511) : std::string());
    for (auto &[name, path] : entries) {
        if (name.empty()) continue;
        const std::string n = lower(name.substr(0, 511));
        if (t.empty() || n.rfind(t, 0) == 0 || (t.size() >= 3 && n.find(t) != std::string::npos)) {
            s->names.push_back(name);
            s->paths.push_back(path);
        }
    }
}

// Each row has two fields: name, then path.
void coll_results(t_collections_owner *x, long *count, long *nfields) {
    *count = static_cast<long>(x->st->names.size());
    *nfields = 2;
}

// Out-of-range rows leave fields untouched. The pointers stay valid until the next coll_query
// clears names and paths.
void coll_nthresult(t_collections_owner *x, long row, char **fields) {
    CollState *s = x->st;
    if (row < 0 || row >= static_cast<long>(s->names.size())) return;
    fields[0] = s->names[row].data();
    fields[1] = s->paths[row].data();
}

// Gives the kind name filekind_getname_fromfilename reports for the file, or the empty symbol.
// Callers can therefore always read ->name.
t_symbol *kind_name(const char *file) {
    t_symbol *k = nullptr;
    filekind_getname_fromfilename(file, KIVO_FOURCC('T', 'E', 'X', 'T'), &k);
    return k ? k : gensym("");
}

// Nothing is skipped here, since coll_query already filtered. Unlike the snippet owner, the shown
// name keeps its suffix.
void coll_filter(t_collections_owner *x, long, long, char **fields, t_dictionary *, char **display, char *,
                 t_dictionary **meta, t_symbol **kind) {
    x->st->display = fields[0] ? fields[0] : "";
    *display = x->st->display.data();
    *kind = kind_name(x->st->display.c_str());
    *meta = dictionary_new();
    dictionary_appendstring(*meta, gensym("path"), fields[1] ? fields[1] : "");
}

// Also stores the file's kind in co.kind. Details are the escaped name and, on the next line, the
// escaped kind name.
void coll_makedetails(t_collections_owner *x, t_dictionary *result, char **text, char *freeflag) {
    *freeflag = 0;
    const std::string file = dict_text(result, "filename");
    t_symbol *k = kind_name(file.c_str());
    x->co.kind = k;
    x->st->details = "<b>" + markup(file) + "</b><br />" + markup(k->name);
    *text = x->st->details.data();
}

// Entries from "filelist" collections have empty paths, so they keep the name they were given.
void coll_getname(t_collections_owner *, t_object *panel, long row, t_symbol *name, t_symbol **out) {
    *out = name;
    t_dictionary *r = nth_result(panel, row);
    const std::string path = dict_text(metadata_of(r), "path");
    if (!path.empty()) *out = gensym((path + "/" + dict_text(r, "filename")).c_str());
}

// A collection change deferred while open is applied now, so the next coll_finalize refetches.
void coll_close(t_collections_owner *x) {
    x->st->closed = true;
    if (x->st->pending) {
        coll_teardown(x->st);
        x->st->pending = false;
    }
}

// Acts only on messages from the collection manager that carry data. A closed owner drops its
// collections at once; an open one defers to coll_close.
t_kivo_err coll_notify(t_collections_owner *x, t_symbol *, t_symbol *, void *sender, void *data) {
    auto *from = static_cast<t_object *>(sender);
    if (!from || !data || object_classname(from) != gensym("collectionmanager")) return KIVO_ERR_NONE;
    if (x->st->closed) coll_teardown(x->st);
    else x->st->pending = true;
    return KIVO_ERR_NONE;
}

// Detaches before freeing, so no notification can reach deleted state.
void coll_free(t_collections_owner *x) {
    if (t_object *m = collection_manager()) object_detach_byptr(x, m);
    coll_release(x->st);
    if (x->st->tabs) object_free(x->st->tabs);
    delete x->st;
}

t_object *coll_create(t_symbol *, t_symbol *) {
    auto *x = static_cast<t_collections_owner *>(object_alloc(s_collections_class));
    if (!x) return nullptr;
    x->st = new CollState;
    categoryowner_setup(&x->co, "Collections", "collections", "", "", "", 20, 40, 0);
    if (t_object *m = collection_manager()) object_attach_byptr(x, m);
    return &x->co.ob;
}

} // namespace
} // namespace owners_files_local

extern "C" {

// Installs the hook ask_remove consults. Passing null brings the dialog back.
void snippet_categoryowner_setconfirm(long (*confirm)(const char *name)) {
    owners_files_local::s_snippet_confirm = confirm;
}

// s_snippet_class makes repeat calls do nothing. Each class_addmethod binds a browser message name
// to its handler. The creator is registered under "browser_snippet" only after the class exists,
// since snippet_create allocates from it.
void snippet_categoryowner_initclass(void) {
    using namespace owners_files_local;
    if (s_snippet_class) return;
    t_class *c = class_new("snippet_categoryowner", nullptr, as_method(snippet_free), sizeof(t_snippet_owner), nullptr, 0);
    class_addmethod(c, as_method(snippet_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_baseresult), "baseresult", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_finalize), "finalize", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_filtertab), "filtertab", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_ouc), "ouc_dictionary", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_filter), "filter", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_makedetails), "makedetails", AT_CANT, 0);
    class_addmethod(c, as_method(nopreview), "createpreviewcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_results_customize), "results_customize", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_viewcontrol), "viewcontrol", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_getname), "getname", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_getresultinfo), "getresultinfo", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_getcontextmenu), "getcontextmenu", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_contextmenu), "contextmenu", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_close), "close", AT_CANT, 0);
    class_addmethod(c, as_method(snippet_notify), "notify", AT_CANT, 0);
    categoryowner_class_addattributes(c, 1);
    class_addattr(c, attr_offset_new("results_classname", gensym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_snippet_owner, results_classname))));
    class_register(gensym("nobox"), c);
    s_snippet_class = c;
    categoryowner_register(gensym("browser_snippet"), snippet_create);
}

// Same pattern as the snippet class, with no results_classname attribute. This owner is registered
// under "browsecollections".
void collections_categoryowner_initclass(void) {
    using namespace owners_files_local;
    if (s_collections_class) return;
    t_class *c = class_new("collections_categoryowner", nullptr, as_method(coll_free), sizeof(t_collections_owner),
                           nullptr, 0);
    class_addmethod(c, as_method(coll_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, as_method(coll_baseresult), "baseresult", AT_CANT, 0);
    class_addmethod(c, as_method(coll_finalize), "finalize", AT_CANT, 0);
    class_addmethod(c, as_method(coll_filtertab), "filtertab", AT_CANT, 0);
    class_addmethod(c, as_method(coll_ouc), "ouc_dictionary", AT_CANT, 0);
    class_addmethod(c, as_method(coll_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(coll_results), "results", AT_CANT, 0);
    class_addmethod(c, as_method(coll_nthresult), "nthresult", AT_CANT, 0);
    class_addmethod(c, as_method(coll_filter), "filter", AT_CANT, 0);
    class_addmethod(c, as_method(coll_makedetails), "makedetails", AT_CANT, 0);
    class_addmethod(c, as_method(coll_getname), "getname", AT_CANT, 0);
    class_addmethod(c, as_method(nopreview), "createpreviewcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(coll_close), "close", AT_CANT, 0);
    class_addmethod(c, as_method(coll_notify), "notify", AT_CANT, 0);
    categoryowner_class_addattributes(c, 1);
    class_register(gensym("nobox"), c);
    s_collections_class = c;
    categoryowner_register(gensym("browsecollections"), coll_create);
}

} // extern "C"
