/*
 * The browser model ("browsermodel"): one debounced query at a time turned
 * into result dictionaries through the category owners.
 *
 * States: idle -> pending (clock set by "query", moved by each further
 * query within 10 ms) -> queued (the tick queued the results step with
 * defer_low) -> idle after the "results" notification. A query while
 * queued is answered by the queued step and once more after its own delay.
 *
 * Invariants:
 * - query and results are null or dictionaries the model owns.
 * - The owner's per-row methods are looked up once per query.
 * - Result dictionaries are built from atoms, never re-parsed from text:
 *   any file name survives as one symbol, except that a name made only of
 *   digits (with an optional sign and fraction) reads as a number, as the
 *   clients expect.
 * - A results step queued for a freed model never runs: the queued call's
 *   target is the model, whose freeing purges it.
 */
#include "browser/browsermodel.h"

#include <cstdlib>
#include <cstring>

#include "browser/categoryowner.h"
#include "kivo/database.h"
#include "kivo/kivo.h"

namespace browsermodel_local {
namespace {

constexpr long kMaxFields = 100;
constexpr double kDelayMs = 10.0;

struct t_browsermodel {
    t_object ob;
    t_dictionary *query;   // owned; null until the first query
    t_dictionary *results; // owned; null until the first results
    t_clock *clock;        // owned
};

t_class *s_browsermodel_class = nullptr;

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

t_symbol *sym_of(t_dictionary *d, const char *key) {
    t_symbol *s = nullptr;
    if (!d || dictionary_getsym(d, gensym(key), &s) != KIVO_ERR_NONE) return nullptr;
    return s;
}

t_dictionary *dict_of(t_dictionary *d, const char *key) {
    t_dictionary *sub = nullptr;
    if (!d || dictionary_getdictionary(d, gensym(key), reinterpret_cast<t_object **>(&sub)) != KIVO_ERR_NONE)
        return nullptr;
    return sub;
}

// A name made only of digits (sign and fraction allowed) reads as a number.
void set_filename(t_dictionary *d, const char *text) {
    t_symbol *key = gensym("filename");
    const char *p = text;
    if (*p == '-' || *p == '+') ++p;
    const char *digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    const bool whole = p > digits && *p == 0;
    bool fraction = false;
    if (p > digits && *p == '.') {
        const char *f = ++p;
        while (*p >= '0' && *p <= '9') ++p;
        fraction = *p == 0 && p > f;
    }
    if (whole) dictionary_appendlong(d, key, std::strtoll(text, nullptr, 10));
    else if (fraction) dictionary_appendfloat(d, key, std::strtod(text, nullptr));
    else dictionary_appendsym(d, key, gensym(text));
}

using t_nthresult_fn = void *(*)(t_object *, long, char **);
using t_filter_fn = void *(*)(t_object *, long, long, char **, t_dictionary *, char **, char *, t_dictionary **,
                              t_symbol **);

void browsermodel_basequery(t_browsermodel *, t_symbol *category, t_symbol *ns);

t_dictionary *createresults(t_symbol *category, t_symbol *text, t_symbol *ns, t_dictionary *extra) {
    // The owners guard their base query with their own done marks, so it
    // runs once per owner; the panel need not know which owners have one.
    browsermodel_basequery(nullptr, category, ns);
    t_object *owner = nullptr;
    categoryowner_lookup(category, ns, &owner);
    if (!owner) return nullptr;
    t_dictionary *out = dictionary_new();
    t_atomarray *rows = atomarray_new(0, nullptr);
    if (rows) atomarray_flags(rows, ATOMARRAY_FLAG_FREECHILDREN);
    char *sql = nullptr;
    object_method(owner, gensym("query"), text ? text : gensym(""), extra, &sql);
    t_db_result *result = nullptr;
    long count = 0, nfields = 0;
    t_nthresult_fn nth = nullptr;
    if (sql) {
        if (t_database *db = kivodb_getdb()) {
            if (db_query_direct(db, &result, sql) == KIVO_ERR_NONE && result) {
                count = db_result_numrecords(result);
                nfields = db_result_numfields(result);
            }
        }
    } else {
        object_method(owner, gensym("results"), &count, &nfields);
        nth = reinterpret_cast<t_nthresult_fn>(reinterpret_cast<void (*)()>(my_object_getmethod(owner, gensym("nthresult"))));
        if (!nth) count = 0;
    }
    auto filter = reinterpret_cast<t_filter_fn>(reinterpret_cast<void (*)()>(my_object_getmethod(owner, gensym("filter"))));
    if (nfields > kMaxFields) nfields = kMaxFields;
    char *fields[kMaxFields];
    for (long row = 0; row < count && filter; ++row) {
        std::memset(fields, 0, sizeof fields);
        if (result) {
            char **rec = db_result_nextrecord(result);
            if (!rec) break;
            for (long f = 0; f < nfields; ++f) fields[f] = rec[f];
        } else {
            nth(owner, row, fields);
        }
        char *display = nullptr;
        char skip = 0;
        t_dictionary *meta = nullptr;
        t_symbol *kind = nullptr;
        filter(owner, row, nfields, fields, extra, &display, &skip, &meta, &kind);
        if (skip) {
            if (meta) object_free(meta);
            continue;
        }
        t_dictionary *r = dictionary_new();
        set_filename(r, fields[0] ? fields[0] : "");
        dictionary_appendsym(r, gensym("kind"), kind ? kind : gensym(""));
        dictionary_appendsym(r, gensym("displayname"), gensym(display ? display : ""));
        if (meta) dictionary_appenddictionary(r, gensym("metadata"), reinterpret_cast<t_object *>(meta));
        t_atom a;
        atom_setobj(&a, r);
        atomarray_appendatom(rows, &a);
    }
    if (result) object_free(result);
    dictionary_appendatomarray(out, gensym("results"), reinterpret_cast<t_object *>(rows));
    return out;
}

void browsermodel_results(t_browsermodel *x, t_symbol *, short, t_atom *) {
    t_dictionary *q = x->query;
    t_dictionary *r = createresults(sym_of(q, "category"), sym_of(q, "text"), sym_of(q, "classnamespace"),
                                    dict_of(q, "extra"));
    if (r) {
        if (x->results) object_free(x->results);
        x->results = r;
    }
    object_notify(x, gensym("results"), x->results);
}

void browsermodel_tick(t_browsermodel *x) {
    defer_low(x, reinterpret_cast<t_deferfn>(reinterpret_cast<void (*)()>(browsermodel_results)), nullptr, 0,
              nullptr);
}

void browsermodel_query(t_browsermodel *x, t_dictionary *q) {
    if (x->query) object_free(x->query);
    x->query = q ? dictionary_clone(q) : nullptr;
    clock_fdelay(x->clock, kDelayMs);
}

void browsermodel_basequery(t_browsermodel *, t_symbol *category, t_symbol *ns) {
    t_database *db = kivodb_getdb();
    t_object *owner = nullptr;
    categoryowner_lookup(category, ns, &owner);
    if (!db || !owner) return;
    for (long pass = 0;; ++pass) {
        char *sql = nullptr;
        object_method(owner, gensym("basequery"), reinterpret_cast<void *>(pass), &sql);
        if (!sql) break;
        t_db_result *result = nullptr;
        if (db_query_direct(db, &result, sql) == KIVO_ERR_NONE && result) {
            const long n = db_result_numrecords(result);
            const long nf = db_result_numfields(result);
            for (long row = 0; row < n; ++row) {
                char **rec = db_result_nextrecord(result);
                if (!rec) break;
                object_method(owner, gensym("baseresult"), reinterpret_cast<void *>(pass),
                              reinterpret_cast<void *>(row), reinterpret_cast<void *>(nf), rec);
            }
        }
        if (result) object_free(result);
        if (pass > 1000) break; // an owner that never ends its passes
    }
    object_method(owner, gensym("finalize"));
}

void *browsermodel_new() {
    auto *x = static_cast<t_browsermodel *>(object_alloc(s_browsermodel_class));
    if (!x) return nullptr;
    x->query = nullptr;
    x->results = nullptr;
    x->clock = clock_new(x, as_method(browsermodel_tick));
    object_register(gensym("nobox"), symbol_unique(), x);
    return x;
}

void browsermodel_free(t_browsermodel *x) {
    object_unregister(x);
    if (x->clock) object_free(x->clock);
    x->clock = nullptr;
    if (x->query) object_free(x->query);
    if (x->results) object_free(x->results);
    x->query = x->results = nullptr;
}

} // namespace
} // namespace browsermodel_local

extern "C" {

void browsermodel_initclass(void) {
    using namespace browsermodel_local;
    if (s_browsermodel_class) return;
    t_class *c = class_new("browsermodel", as_method(browsermodel_new), as_method(browsermodel_free),
                           sizeof(t_browsermodel), nullptr, 0);
    class_addmethod(c, as_method(browsermodel_query), "query", AT_CANT, 0);
    class_addmethod(c, as_method(browsermodel_basequery), "basequery", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_browsermodel_class = c;
}

t_dictionary *browsermodel_getresults(t_object *model) {
    using namespace browsermodel_local;
    if (!model || object_classname(model) != gensym("browsermodel")) return nullptr;
    return reinterpret_cast<t_browsermodel *>(model)->results;
}

t_dictionary *browsermodel_createresults(t_symbol *category, t_symbol *text, t_symbol *classnamespace,
                                         t_dictionary *extra) {
    using namespace browsermodel_local;
    return createresults(category, text, classnamespace, extra);
}

} // extern "C"
