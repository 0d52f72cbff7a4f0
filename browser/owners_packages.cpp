/*
 * The owners whose work is a few statements and row conversions: the
 * clippings of the klor and vistrel packages (folders as tabs), audio
 * plug-ins and device files (type descriptions as tabs), the two kinds of
 * code-generation files, and the code-generation operators, which are
 * listed without SQL from their operator dictionaries.
 *
 * Invariants:
 * - The done mark goes up at the first "finalize" and never down: the
 *   folder, type and class-name lists are collected once per run.
 * - Names from the database that go into SQL are quoted (folders, type
 *   descriptions); folder names in LIKE patterns are escaped for LIKE.
 * - Texts handed out live in the owner's state until the same kind of
 *   text is asked for again; the filter-tab dictionary likewise.
 */
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "browser/categoryowner.h"
#include "browser/owner_util.h"
#include "browser/owners_internal.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"

namespace owners_packages_local {
namespace {

using namespace kivo::owners;

// Texts and tabs an owner hands out.
struct Handout {
    // Buffers whose data() is handed out; each stays valid until the same kind of text is built
    // again.
    std::string sql, display, details;
    t_dictionary *tabs = nullptr; // owned
    // Frees the previous tab dictionary before taking the new one, so at most one is held at a
    // time.
    void settabs(t_dictionary *d) {
        if (tabs) object_free(tabs);
        tabs = d;
    }
    ~Handout() { settabs(nullptr); }
};

// Sorts by strcmp, so the order is by bytes and upper-case letters come before lower-case ones.
std::vector<t_symbol *> sorted(std::vector<t_symbol *> v) {
    std::sort(v.begin(), v.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return v;
}

// ---- klor and vistrel clippings

struct ClipState {
    // folderset gathers folder symbols from base results without duplicates. folders is its sorted
    // copy, with tab k (from 1) being folders[k-1]. klor picks the KLOR statements and name rules
    // over the vistrel ones.
    Handout out;
    std::set<t_symbol *> folderset;
    std::vector<t_symbol *> folders; // sorted at finalize
    bool done = false;
    bool klor = false;
};

struct t_clip_owner {
    t_categoryowner co;
    ClipState *st;
};

t_class *s_klor_class = nullptr;
t_class *s_vistrel_class = nullptr;

// One base pass only, and none once done is set. klor asks for the paths of KLOR clippings whose
// file names start with "kr.". vistrel asks for the paths of all its clippings.
void clip_basequery(t_clip_owner *x, long pass, char **sql) {
    *sql = nullptr;
    if (pass != 0 || x->st->done) return;
    x->st->out.sql = x->st->klor ? "SELECT _path FROM _things WHERE _status = '' AND _kind IS 'clipping' AND _package "
                                   "= 'KLOR' AND _filename LIKE 'kr.%'"
                                 : "SELECT _path FROM _things WHERE _status = '' AND  _kind IS 'clipping' AND "
                                   "_package = 'vistrel'";
    *sql = x->st->out.sql.data();
}

// Keeps the last path component as a folder name. Example: "/lib/clips/Drums" gives "Drums". A
// path with no slash, or one ending in a slash, adds nothing.
void clip_baseresult(t_clip_owner *x, long, long, long nfields, char **fields) {
    if (nfields < 1 || !fields[0]) return;
    const char *slash = std::strrchr(fields[0], '/');
    if (!slash || !slash[1]) return;
    x->st->folderset.insert(gensym(slash + 1));
}

// Sets done, so later base queries ask for nothing and the folder list stays as built.
void clip_finalize(t_clip_owner *x) {
    x->st->folders = sorted(std::vector<t_symbol *>(x->st->folderset.begin(), x->st->folderset.end()));
    x->st->done = true;
}

// Tab 0 is "All", followed by at most 99 folders. The new dictionary replaces the previous one.
void clip_filtertab(t_clip_owner *x, t_dictionary **tabs) {
    std::vector<t_symbol *> labels{gensym_tr("All")};
    for (t_symbol *f : x->st->folders) {
        if (labels.size() >= 100) break;
        labels.push_back(f);
    }
    x->st->out.settabs(tab_dictionary(labels));
    *tabs = x->st->out.tabs;
}

// Tab k names folder k-1 as the category. Tab 0 or a tab out of range gives an empty condition,
// which clip_query reads as no folder filter.
void clip_ouc(t_clip_owner *x, long tab, long, t_dictionary **cond) {
    const auto &f = x->st->folders;
    *cond = tab > 0 && tab <= static_cast<long>(f.size()) ? category_dictionary(f[tab - 1]) : dictionary_new();
}

// Adds a folder clause only when a category is given. The folder name is escaped for LIKE and
// matched anywhere in _path. Rows come back as _filename and _text, which clip_filter reads in
// that order.
void clip_query(t_clip_owner *x, t_symbol *text, t_dictionary *extra, char **sql) {
    char search[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfiltercondition(search, "_filename", text, 0);
    std::string folder;
    const std::string cat = dict_text(extra, "category");
    if (!cat.empty()) {
        const std::string f = sql_like(cat);
        folder = "AND (_path LIKE '" + f + "%'" + like_escape_clause() + " OR _path LIKE '%" + f + "%'" +
                 like_escape_clause() + ")";
    }
    const std::string head = x->st->klor ? "SELECT _filename, _text FROM _things WHERE _status = '' AND _kind IS "
                                           "'clipping' AND _package = 'KLOR' "
                                         : "SELECT _filename, _text FROM _things WHERE _status = '' AND _kind IS "
                                           "'clipping' AND _package = 'vistrel' ";
    x->st->out.sql = head + search + " " + folder + (x->st->klor ? " ORDER BY _filename ASC" : " ORDER BY _filename");
    *sql = x->st->out.sql.data();
}

// KLOR names without "kr." are skipped, and the rest lose their first three characters. For both
// packages, ".kivopat" and everything after it is cut. Example: "kr.delay.kivopat" shows as
// "delay". The _text field becomes the description in the row's metadata.
void clip_filter(t_clip_owner *x, long, long nfields, char **fields, t_dictionary *, char **display, char *skip,
                 t_dictionary **meta, t_symbol **kind) {
    std::string name = nfields > 0 && fields[0] ? fields[0] : "";
    if (x->st->klor) {
        if (name.find("kr.") == std::string::npos) {
            *skip = 1;
            return;
        }
        name = name.size() >= 3 ? name.substr(3) : std::string();
    }
    const size_t pat = name.find(".kivopat");
    if (pat != std::string::npos) name.resize(pat);
    x->st->out.display = name;
    *display = x->st->out.display.data();
    *kind = gensym("clipping");
    *meta = dictionary_new();
    categoryowner_append_description(nfields > 1 ? fields[1] : nullptr, *meta);
}

// KLOR details are the description alone, or the bold file name when there is no description.
// Vistrel details are the bold file name with a JSON suffix stripped, followed by " - " and the
// description if there is one. The name is copied into a fixed buffer, which truncates it at
// KIVO_FILENAME_MAX-1 characters.
void clip_makedetails(t_clip_owner *x, t_dictionary *result, char **text, char *freeflag) {
    *freeflag = 0;
    std::string file = dict_text(result, "filename");
    t_dictionary *meta = nullptr;
    dictionary_getdictionary(result, gensym("metadata"), reinterpret_cast<t_object **>(&meta));
    const std::string desc = dict_text(meta, "description");
    if (x->st->klor) {
        x->st->out.details = desc.empty() ? "<b>" + markup(file) + "</b><br />" : markup(desc);
    } else {
        char name[KIVO_FILENAME_MAX];
        std::snprintf(name, sizeof name, "%s", file.c_str());
        const t_fourcc json = KIVO_FOURCC('J', 'S', 'O', 'N');
        fileformat_stripsuffix(name, &json, 1);
        x->st->out.details = "<b>" + markup(name) + "</b>";
        if (!desc.empty()) x->st->out.details += " - " + markup(desc);
    }
    *text = x->st->out.details.data();
}

// Offers no preview component. The plug-in, code-generation and operator owners use this too.
void clip_nopreview(t_object *, t_object *, void **component) { *component = nullptr; }

void clip_free(t_clip_owner *x) { delete x->st; }

// The klor flag is fixed here and chooses every statement and name rule of the clipping methods.
t_object *clip_new(t_class *c, bool klor) {
    auto *x = static_cast<t_clip_owner *>(object_alloc(c));
    if (!x) return nullptr;
    x->st = new ClipState;
    x->st->klor = klor;
    if (klor) categoryowner_setup(&x->co, "KLOR", "KLOR files", "package:klor", ".kr", "patcher", 20, 60, 1);
    else categoryowner_setup(&x->co, "Vistrel", "vistrel", "package:vistrel", "", "patcher", 20, 60, 1);
    return &x->co.ob;
}

t_object *klor_create(t_symbol *, t_symbol *) { return clip_new(s_klor_class, true); }
t_object *vistrel_create(t_symbol *, t_symbol *) { return clip_new(s_vistrel_class, false); }

// One class layout serves both clipping owners; they differ only in the klor flag set at creation.
t_class *clip_class(const char *name) {
    t_class *c = class_new(name, nullptr, as_method(clip_free), sizeof(t_clip_owner), nullptr, 0);
    class_addmethod(c, as_method(clip_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, as_method(clip_baseresult), "baseresult", AT_CANT, 0);
    class_addmethod(c, as_method(clip_finalize), "finalize", AT_CANT, 0);
    class_addmethod(c, as_method(clip_filtertab), "filtertab", AT_CANT, 0);
    class_addmethod(c, as_method(clip_ouc), "ouc_dictionary", AT_CANT, 0);
    class_addmethod(c, as_method(clip_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(clip_filter), "filter", AT_CANT, 0);
    class_addmethod(c, as_method(clip_makedetails), "makedetails", AT_CANT, 0);
    class_addmethod(c, as_method(clip_nopreview), "createpreviewcomponent", AT_CANT, 0);
    categoryowner_class_addattributes(c, 1);
    class_register(gensym("nobox"), c);
    return c;
}

// ---- plug-ins

struct PluginState {
    // types holds one pair per distinct _typedesc: the description and the _type of the first row
    // seen with it. After the sort at finalize, tab k (from 1) is types[k-1].
    Handout out;
    std::vector<std::pair<t_symbol *, t_symbol *>> types; // description, first _type; sorted at finalize
    bool done = false;
};

struct t_plugin_owner {
    t_categoryowner co;
    PluginState *st;
};

t_class *s_plugin_class = nullptr;

// A single base pass over audio plug-ins and kivolink files. Rows come back as _filename, _kind,
// _type and _typedesc.
void plugin_basequery(t_plugin_owner *x, long pass, char **sql) {
    *sql = nullptr;
    if (pass != 0 || x->st->done) return;
    x->st->out.sql = "SELECT _filename, _kind, _type, _typedesc FROM _things WHERE (_kind IS 'audioplugin' OR _kind IS "
                     "'kivolink') AND _status = '' ";
    *sql = x->st->out.sql.data();
}

// Rows without a fourth field are dropped. A description already in the list keeps its first
// _type; the check is a linear scan comparing symbols.
void plugin_baseresult(t_plugin_owner *x, long, long, long nfields, char **fields) {
    if (nfields < 4 || !fields[3]) return;
    t_symbol *key = gensym(fields[3]);
    for (const auto &t : x->st->types)
        if (t.first == key) return;
    x->st->types.emplace_back(key, gensym(fields[2] ? fields[2] : ""));
}

// Sorts the descriptions by strcmp and sets done, after which base queries hand out nothing.
void plugin_finalize(t_plugin_owner *x) {
    auto &t = x->st->types;
    std::sort(t.begin(), t.end(), [](const auto &a, const auto &b) { return std::strcmp(a.first->name, b.first->name) < 0; });
    x->st->done = true;
}

// "All" plus at most 99 type descriptions, replacing the previous dictionary.
void plugin_filtertab(t_plugin_owner *x, t_dictionary **tabs) {
    std::vector<t_symbol *> labels{gensym_tr("All")};
    for (const auto &t : x->st->types) {
        if (labels.size() >= 100) break;
        labels.push_back(t.first);
    }
    x->st->out.settabs(tab_dictionary(labels));
    *tabs = x->st->out.tabs;
}

// Tab k names description k-1; tab 0 or a tab out of range gives no condition.
void plugin_ouc(t_plugin_owner *x, long tab, long, t_dictionary **cond) {
    const auto &t = x->st->types;
    *cond = tab > 0 && tab <= static_cast<long>(t.size()) ? category_dictionary(t[tab - 1].first) : dictionary_new();
}

// Lists audio plug-ins and .akvd files, narrowed by the search text on _filename. When a category
// is set, it also requires _typedesc to equal the quoted description. Fields come back as
// _filename, _kind and _typedesc.
void plugin_query(t_plugin_owner *x, t_symbol *text, t_dictionary *extra, char **sql) {
    char search[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfiltercondition(search, "_filename", text, 0);
    const std::string cat = dict_text(extra, "category");
    const std::string type = cat.empty() ? std::string() : "AND _typedesc IS '" + sql_quote(cat) + "'";
    x->st->out.sql = std::string("SELECT _filename, _kind, _typedesc FROM _things WHERE (_kind IS 'audioplugin' OR "
                                 "_filename LIKE '%.akvd') ") +
                     search + " " + type + " AND _status = '' ORDER BY _filename";
    *sql = x->st->out.sql.data();
}

void plugin_filter(t_plugin_owner *x, long, long nfields, char **fields, t_dictionary *, char **display, char *,
                   t_dictionary **meta, t_symbol **kind) {
    // Shows the file name with its suffix cut, and uses the _kind field as the row's kind; no row
    // is skipped here.
    x->st->out.display = cut_suffix(nfields > 0 && fields[0] ? fields[0] : "");
    *display = x->st->out.display.data();
    *kind = gensym(nfields > 1 && fields[1] ? fields[1] : "");
    *meta = dictionary_new();
}

void plugin_makedetails(t_plugin_owner *x, t_dictionary *result, char **text, char *freeflag) {
    *freeflag = 0;
    x->st->out.details = "<b>" + markup(dict_text(result, "filename")) + "</b><br />";
    *text = x->st->out.details.data();
}

void plugin_free(t_plugin_owner *x) { delete x->st; }

t_object *plugin_create(t_symbol *, t_symbol *) {
    auto *x = static_cast<t_plugin_owner *>(object_alloc(s_plugin_class));
    if (!x) return nullptr;
    x->st = new PluginState;
    categoryowner_setup(&x->co, "Plug-ins", "Plug-in files", "kind:audioplugin", "", "", 20, 40, 0);
    return &x->co.ob;
}

// ---- code-generation files (quibvxm, quibdsp)

struct QuibState {
    // Code-generation file owners have no base pass and a single "All" tab. vxm picks the quibvxm
    // kind over quibdsp.
    Handout out;
    bool done = false;
    bool vxm = false;
};

struct t_quib_owner {
    t_categoryowner co;
    QuibState *st;
};

t_class *s_quibvxm_class = nullptr;
t_class *s_quibdsp_class = nullptr;

// No base statement, so no base results ever arrive; the class registers no baseresult handler.
void quib_basequery(t_quib_owner *, long, char **sql) { *sql = nullptr; }
void quib_finalize(t_quib_owner *x) { x->st->done = true; }

void quib_filtertab(t_quib_owner *x, t_dictionary **tabs) {
    x->st->out.settabs(tab_dictionary({gensym_tr("All")}));
    *tabs = x->st->out.tabs;
}

// With a single tab there is never a condition.
void quib_ouc(t_quib_owner *, long, long, t_dictionary **cond) { *cond = dictionary_new(); }

// Lists files of the owner's kind whose _filename matches the search text.
void quib_query(t_quib_owner *x, t_symbol *text, t_dictionary *, char **sql) {
    char search[CATEGORYOWNER_CONDITION_SIZE];
    categoryowner_setfiltercondition(search, "_filename", text, 0);
    x->st->out.sql = std::string("SELECT _filename FROM _things WHERE _kind IS '") + (x->st->vxm ? "quibvxm" : "quibdsp") +
                     "' " + search + " AND _status = '' ORDER BY _filename";
    *sql = x->st->out.sql.data();
}

void quib_filter(t_quib_owner *x, long, long nfields, char **fields, t_dictionary *, char **display, char *,
                 t_dictionary **meta, t_symbol **kind) {
    x->st->out.display = cut_suffix(nfields > 0 && fields[0] ? fields[0] : "");
    *display = x->st->out.display.data();
    *kind = gensym(x->st->vxm ? "quibvxm" : "quibdsp");
    *meta = dictionary_new();
}

// Shared by the quib and operator owners, and needs only x->st->out. Shows the file name in bold.
template <typename T>
void bold_details(T *x, t_dictionary *result, char **text, char *freeflag) {
    *freeflag = 0;
    x->st->out.details = "<b>" + markup(dict_text(result, "filename")) + "</b><br />";
    *text = x->st->out.details.data();
}

void quib_free(t_quib_owner *x) { delete x->st; }

t_object *quib_new(t_class *c, bool vxm) {
    auto *x = static_cast<t_quib_owner *>(object_alloc(c));
    if (!x) return nullptr;
    x->st = new QuibState;
    x->st->vxm = vxm;
    if (vxm) categoryowner_setup(&x->co, "Quib Voxim", "Quib Voxim files", "kind:quibvxm", "", "", 20, 40, 0);
    else categoryowner_setup(&x->co, "Quib DSP", "Quib DSP files", "kind:quibdsp", "", "", 20, 40, 0);
    return &x->co.ob;
}

t_object *quibvxm_create(t_symbol *, t_symbol *) { return quib_new(s_quibvxm_class, true); }
t_object *quibdsp_create(t_symbol *, t_symbol *) { return quib_new(s_quibdsp_class, false); }

t_class *quib_class(const char *name) {
    t_class *c = class_new(name, nullptr, as_method(quib_free), sizeof(t_quib_owner), nullptr, 0);
    class_addmethod(c, as_method(quib_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, as_method(quib_finalize), "finalize", AT_CANT, 0);
    class_addmethod(c, as_method(quib_filtertab), "filtertab", AT_CANT, 0);
    class_addmethod(c, as_method(quib_ouc), "ouc_dictionary", AT_CANT, 0);
    class_addmethod(c, as_method(quib_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(quib_filter), "filter", AT_CANT, 0);
    class_addmethod(c, as_method(bold_details<t_quib_owner>), "makedetails", AT_CANT, 0);
    class_addmethod(c, as_method(clip_nopreview), "createpreviewcomponent", AT_CANT, 0);
    categoryowner_class_addattributes(c, 1);
    class_register(gensym("nobox"), c);
    return c;
}

// ---- code-generation operators

struct QuibopState {
    // classnames are the operator class names from the namespace, sorted at finalize. categories
    // are the top-level keys of the operator dictionary in tab order, with tab k being
    // categories[k-1]. category and search are saved by query for results. listed holds the rows
    // of the last results and backs nthresult.
    Handout out;
    bool done = false;
    bool vxm = false;
    std::vector<t_symbol *> classnames;  // sorted at finalize
    std::vector<t_symbol *> categories;  // written by "filtertab"
    t_symbol *category = nullptr;
    t_symbol *search = nullptr;
    std::vector<t_symbol *> listed;
    const char *field0 = nullptr;
};

struct t_quibop_owner {
    t_categoryowner co;
    QuibopState *st;
};

t_class *s_quibop_vxm_class = nullptr;
t_class *s_quibop_dsp_class = nullptr;

// The namespace name both lists come from: class names from its class namespace, categories from
// the dictionary bound to the symbol of that name.
const char *quibop_ns(t_quibop_owner *x) { return x->st->vxm ? "vxm.quib" : "dsp.quib"; }

// Returns the dictionary bound to the namespace symbol. When nothing, or something other than a
// dictionary, is bound, it posts an error and returns null.
t_dictionary *quibop_dictionary(t_quibop_owner *x) {
    t_object *o = gensym(quibop_ns(x))->thing;
    if (!o || object_classname(o) != gensym("dictionary")) {
        error("%s can't get operator dictionary", x->st->vxm ? "quibop_vxm" : "quibop_dsp");
        return nullptr;
    }
    return reinterpret_cast<t_dictionary *>(o);
}

// Copies the keys of d into a vector and frees the key array. A null d or a failed lookup gives an
// empty vector.
std::vector<t_symbol *> dictionary_keys(t_dictionary *d) {
    std::vector<t_symbol *> out;
    long n = 0;
    t_symbol **keys = nullptr;
    if (d && dictionary_getkeys(d, &n, &keys) == KIVO_ERR_NONE)
        for (long i = 0; i < n; ++i) out.push_back(keys[i]);
    if (keys) dictionary_freekeys(d, n, keys);
    return out;
}

// Collects every class name registered in the namespace and removes "newobj" by moving the last
// name into its place. The sort restores the order, and done is set.
void quibop_finalize(t_quibop_owner *x) {
    std::vector<t_symbol *> names;
    if (t_hashtab *tab = class_namespace_fromsym(gensym(quibop_ns(x)))) {
        long n = 0;
        t_symbol **keys = nullptr;
        hashtab_getkeys(tab, &n, &keys);
        for (long i = 0; i < n; ++i) names.push_back(keys[i]);
        if (keys) sysmem_freeptr(keys);
    }
    auto it = std::find(names.begin(), names.end(), gensym("newobj"));
    if (it != names.end()) {
        *it = names.back();
        names.pop_back();
    }
    x->st->classnames = sorted(names);
    x->st->done = true;
}

// Rebuilds the tabs on each call from the current operator dictionary: "All" plus at most 99 of
// its keys, in the order the dictionary returns them. The keys are stored in categories so
// quibop_ouc can map tab numbers back. Without the dictionary only "All" remains.
void quibop_filtertab(t_quibop_owner *x, t_dictionary **tabs) {
    std::vector<t_symbol *> labels{gensym_tr("All")};
    x->st->categories.clear();
    if (t_dictionary *d = quibop_dictionary(x)) {
        for (t_symbol *k : dictionary_keys(d)) {
            if (labels.size() >= 100) break;
            labels.push_back(k);
            x->st->categories.push_back(k);
        }
    }
    x->st->out.settabs(tab_dictionary(labels));
    *tabs = x->st->out.tabs;
}

// Same mapping as the other owners: tab k names category k-1, otherwise there is no condition.
void quibop_ouc(t_quibop_owner *x, long tab, long, t_dictionary **cond) {
    const auto &c = x->st->categories;
    *cond = tab > 0 && tab <= static_cast<long>(c.size()) ? category_dictionary(c[tab - 1]) : dictionary_new();
}

// Builds no SQL. The search text and category are kept for quibop_results. A null text counts as
// empty, and a missing category is stored as the empty symbol.
void quibop_query(t_quibop_owner *x, t_symbol *text, t_dictionary *extra, char **sql) {
    x->st->search = text ? text : gensym("");
    const std::string cat = dict_text(extra, "category");
    x->st->category = gensym(cat.c_str());
    *sql = nullptr;
}

// When a category's sub-dictionary exists, the candidates are its keys; otherwise they are all
// class names. A candidate is listed when the text is empty, is its prefix, or has three or more
// characters and occurs anywhere in it. Example: "mi" lists "mix" but not "crossmix"; "mix" lists
// both. Each row has one field.
void quibop_results(t_quibop_owner *x, long *count, long *nfields) {
    x->st->listed.clear();
    *count = 0;
    *nfields = 1;
    t_dictionary *d = quibop_dictionary(x);
    if (!d) return;
    std::vector<t_symbol *> candidates = x->st->classnames;
    t_dictionary *sub = nullptr;
    if (x->st->category && x->st->category->name[0] &&
        dictionary_getdictionary(d, x->st->category, reinterpret_cast<t_object **>(&sub)) == KIVO_ERR_NONE && sub)
        candidates = dictionary_keys(sub);
    const std::string text = x->st->search ? x->st->search->name : "";
    for (t_symbol *c : candidates) {
        const std::string name = c->name;
        if (text.empty() || name.rfind(text, 0) == 0 || (text.size() >= 3 && name.find(text) != std::string::npos))
            x->st->listed.push_back(c);
    }
    *count = static_cast<long>(x->st->listed.size());
}

// Hands out the name text of the listed symbol. A row outside the list gives null, which
// quibop_filter skips.
void quibop_nthresult(t_quibop_owner *x, long row, char **fields) {
    fields[0] = row >= 0 && row < static_cast<long>(x->st->listed.size()) ? const_cast<char *>(x->st->listed[row]->name) : nullptr;
}

void quibop_filter(t_quibop_owner *x, long, long, char **fields, t_dictionary *, char **display, char *skip,
                   t_dictionary **meta, t_symbol **kind) {
    if (!fields[0]) {
        *skip = 1;
        return;
    }
    x->st->out.display = cut_suffix(fields[0]);
    *display = x->st->out.display.data();
    *kind = gensym("object");
    *meta = dictionary_new();
}

// No base statement; finalize reads the class namespace instead.
void quibop_basequery(t_quibop_owner *, long, char **sql) { *sql = nullptr; }
void quibop_free(t_quibop_owner *x) { delete x->st; }

// Both operator owners use the category "Operators". vxm picks the namespace that every method
// reads.
t_object *quibop_new(t_class *c, bool vxm) {
    auto *x = static_cast<t_quibop_owner *>(object_alloc(c));
    if (!x) return nullptr;
    x->st = new QuibopState;
    x->st->vxm = vxm;
    categoryowner_setup(&x->co, "Operators", vxm ? "Quib Voxim Operators" : "Quib DSP Operators", "", "", "", 20, 40,
                        0);
    return &x->co.ob;
}

t_object *quibop_vxm_create(t_symbol *, t_symbol *) { return quibop_new(s_quibop_vxm_class, true); }
t_object *quibop_dsp_create(t_symbol *, t_symbol *) { return quibop_new(s_quibop_dsp_class, false); }

// Operator owners register results and nthresult, so their rows come from quibop_results rather
// than from a statement.
t_class *quibop_class(const char *name) {
    t_class *c = class_new(name, nullptr, as_method(quibop_free), sizeof(t_quibop_owner), nullptr, 0);
    class_addmethod(c, as_method(quibop_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, as_method(quibop_finalize), "finalize", AT_CANT, 0);
    class_addmethod(c, as_method(quibop_filtertab), "filtertab", AT_CANT, 0);
    class_addmethod(c, as_method(quibop_ouc), "ouc_dictionary", AT_CANT, 0);
    class_addmethod(c, as_method(quibop_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(quibop_results), "results", AT_CANT, 0);
    class_addmethod(c, as_method(quibop_nthresult), "nthresult", AT_CANT, 0);
    class_addmethod(c, as_method(quibop_filter), "filter", AT_CANT, 0);
    class_addmethod(c, as_method(bold_details<t_quibop_owner>), "makedetails", AT_CANT, 0);
    class_addmethod(c, as_method(clip_nopreview), "createpreviewcomponent", AT_CANT, 0);
    categoryowner_class_addattributes(c, 1);
    class_register(gensym("nobox"), c);
    return c;
}

} // namespace
} // namespace owners_packages_local

extern "C" {

// Each initclass registers its class once and registers its creator under its browser name; a
// second call returns at the guard.
void klor_categoryowner_initclass(void) {
    using namespace owners_packages_local;
    if (s_klor_class) return;
    s_klor_class = clip_class("klor_categoryowner");
    categoryowner_register(gensym("browseklor"), klor_create);
}

void vistrel_categoryowner_initclass(void) {
    using namespace owners_packages_local;
    if (s_vistrel_class) return;
    s_vistrel_class = clip_class("vistrel_categoryowner");
    categoryowner_register(gensym("browsevistrel"), vistrel_create);
}

void plugin_categoryowner_initclass(void) {
    using namespace owners_packages_local;
    if (s_plugin_class) return;
    t_class *c = class_new("plugin_categoryowner", nullptr, as_method(plugin_free), sizeof(t_plugin_owner), nullptr, 0);
    class_addmethod(c, as_method(plugin_basequery), "basequery", AT_CANT, 0);
    class_addmethod(c, as_method(plugin_baseresult), "baseresult", AT_CANT, 0);
    class_addmethod(c, as_method(plugin_finalize), "finalize", AT_CANT, 0);
    class_addmethod(c, as_method(plugin_filtertab), "filtertab", AT_CANT, 0);
    class_addmethod(c, as_method(plugin_ouc), "ouc_dictionary", AT_CANT, 0);
    class_addmethod(c, as_method(plugin_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(plugin_filter), "filter", AT_CANT, 0);
    class_addmethod(c, as_method(plugin_makedetails), "makedetails", AT_CANT, 0);
    class_addmethod(c, as_method(clip_nopreview), "createpreviewcomponent", AT_CANT, 0);
    categoryowner_class_addattributes(c, 1);
    class_register(gensym("nobox"), c);
    s_plugin_class = c;
    categoryowner_register(gensym("browser_plugin"), plugin_create);
}

void quibvxm_categoryowner_initclass(void) {
    using namespace owners_packages_local;
    if (s_quibvxm_class) return;
    s_quibvxm_class = quib_class("quibvxm_categoryowner");
    categoryowner_register(gensym("browsequibvxm"), quibvxm_create);
}

void quibdsp_categoryowner_initclass(void) {
    using namespace owners_packages_local;
    if (s_quibdsp_class) return;
    s_quibdsp_class = quib_class("quibdsp_categoryowner");
    categoryowner_register(gensym("browsequibdsp"), quibdsp_create);
}

void quibop_vxm_categoryowner_initclass(void) {
    using namespace owners_packages_local;
    if (s_quibop_vxm_class) return;
    s_quibop_vxm_class = quibop_class("quibop_vxm_categoryowner");
    categoryowner_register(gensym("browsequibop_vxm"), quibop_vxm_create);
}

void quibop_dsp_categoryowner_initclass(void) {
    using namespace owners_packages_local;
    if (s_quibop_dsp_class) return;
    s_quibop_dsp_class = quibop_class("quibop_dsp_categoryowner");
    categoryowner_register(gensym("browsequibop_dsp"), quibop_dsp_create);
}

} // extern "C"
