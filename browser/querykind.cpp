/*
 * Named queries ("querykind"): fixed queries over the file database's
 * `_things`, each with a name and a translated label, run by "execute",
 * which hands back the file names and kinds of the rows.
 *
 * A query kind made by name from outside has no run function: "execute"
 * then reports no rows instead of calling through a null pointer.
 */
#include <cstring>

#include "browser/objdata.h"
#include "kivo/database.h"
#include "prefs/translation.h"

namespace {

// A query kind holds its name, its display label and the function that runs its query. The
// function is null for kinds built by querykind_make.
struct t_querykind {
    t_object ob;
    t_symbol *name;
    t_symbol *label;
    t_querykind_runfn run;
};

t_class *s_querykind_class = nullptr;

// Valid only on objects of this class, where the t_object header is the first member.
t_symbol *qk_name(t_object *k) { return reinterpret_cast<t_querykind *>(k)->name; }

// The texts are formats of db_query: each "%%" reaches the database as "%".
#define KIVO_NAMED_QUERY(fn, sql)                                                  \
    t_kivo_err fn(t_object *, t_db_result **result) {                             \
        t_database *db = kivodb_getdb();                                          \
        if (!db) return KIVO_ERR_GENERIC;                                          \
        return db_query(db, result, sql) ? KIVO_ERR_GENERIC : KIVO_ERR_NONE;       \
    }

// Builds the text of a tagged-patcher query; adjacent literals join at compile time. For "_tags
// LIKE '%%midi%%'" the database receives LIKE '%midi%', which matches live patchers whose tags
// contain midi anywhere.
#define KIVO_TAGGED(tags)                                                                                  \
    "SELECT DISTINCT _filename, _kind FROM _things WHERE _status = '' AND _kind = 'patcher' AND " tags \
    " ORDER BY _filename ASC"

KIVO_NAMED_QUERY(run_bpatchers, KIVO_TAGGED("_tags LIKE '%%bpatcher%%'"))
KIVO_NAMED_QUERY(run_abstractions, KIVO_TAGGED("_tags LIKE '%%abstraction%%'"))
KIVO_NAMED_QUERY(run_pfft, KIVO_TAGGED("_tags LIKE '%%pfft%%'"))
KIVO_NAMED_QUERY(run_poly, KIVO_TAGGED("_tags LIKE '%%poly%%'"))
KIVO_NAMED_QUERY(run_midi, KIVO_TAGGED("_tags LIKE '%%midi%%'"))
KIVO_NAMED_QUERY(run_sonrel, KIVO_TAGGED("_tags LIKE '%%sonrel%%'"))
KIVO_NAMED_QUERY(run_voxim, KIVO_TAGGED("_tags LIKE '%%voxim%%'"))
KIVO_NAMED_QUERY(run_dsp_quib, KIVO_TAGGED("_tags LIKE '%%dsp%%' AND _tags LIKE '%%quib%%'"))
KIVO_NAMED_QUERY(run_vxm_quib, KIVO_TAGGED("_tags LIKE '%%voxim%%' AND _tags LIKE '%%quib%%'"))
KIVO_NAMED_QUERY(run_images,
                 "SELECT DISTINCT _filename, _kind FROM _things WHERE _status = '' AND _kind IS 'imagefile' AND _path "
                 "NOT LIKE 'MVN:/%%' AND _path NOT LIKE '%%patches/picts%%' AND _path NOT LIKE '%%vistrel%%' AND "
                 "_path NOT LIKE '%%synths%%' ORDER BY _filename ASC")
KIVO_NAMED_QUERY(run_devices, "SELECT DISTINCT _filename, _kind FROM _things WHERE _status = '' AND _kind IS "
                              "'kivolink' ORDER BY _filename ASC")

// The query of a plain kind: the kind is the query's own name.
t_kivo_err run_generic(t_object *k, t_db_result **result) {
    // Fails when there is no database, just like the named queries.
    t_database *db = kivodb_getdb();
    if (!db) return KIVO_ERR_GENERIC;
    // The kind's name fills '%s', so "audiofile" selects rows with _kind = 'audiofile'. Unlike the
    // named queries, the rows are sorted by _name.
    return db_query(db, result,
                    "SELECT DISTINCT _filename, _kind FROM _things WHERE _status = '' AND _kind = '%s' ORDER BY "
                    "_name ASC",
                    qk_name(k)->name)
               ? KIVO_ERR_GENERIC
               : KIVO_ERR_NONE;
}

// Constructor the class system calls with atoms. The first symbol atom becomes the name and the
// second the label; a missing or non-symbol atom gives the empty symbol.
void *querykind_make(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_querykind *>(object_alloc(s_querykind_class));
    if (!x) return nullptr;
    x->name = argc > 0 && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : gensym("");
    x->label = argc > 1 && atom_gettype(argv + 1) == AT_SYM ? atom_getsym(argv + 1) : gensym("");
    x->run = nullptr;
    return x;
}

// count must be given; names and kinds are optional outputs.
void querykind_execute(t_querykind *x, long *count, t_symbol ***names, t_symbol ***kinds) {
    if (!count) return;
    t_db_result *result = nullptr;
    // With no run function, a failed query or no result, count becomes 0 and names and kinds stay
    // untouched. Callers must therefore not free them then.
    if (!x->run || x->run(&x->ob, &result) != KIVO_ERR_NONE || !result) {
        *count = 0;
        if (result) object_free(result);
        return;
    }
    const long n = db_result_numrecords(result);
    *count = n;
    if (n > 0 && names) {
        *names = reinterpret_cast<t_symbol **>(sysmem_newptr(n * static_cast<long>(sizeof(t_symbol *))));
        if (kinds) *kinds = reinterpret_cast<t_symbol **>(sysmem_newptr(n * static_cast<long>(sizeof(t_symbol *))));
        for (long i = 0; i < n; ++i) {
            const char *f = db_result_string(result, i, 0);
            (*names)[i] = gensym(f ? f : "");
            if (kinds && *kinds) {
                const char *k = db_result_string(result, i, 1);
                (*kinds)[i] = gensym(k ? k : "");
            }
        }
    }
    // The result is freed on every path after a query; the gensym symbols outlive it.
    object_free(result);
}

void querykind_getlabel(t_querykind *x, t_symbol **label) {
    if (label) *label = x->label;
}

} // namespace

extern "C" {

// Idempotent, and registers no free method because the object owns no memory of its own.
void querykind_initclass(void) {
    if (s_querykind_class) return;
    t_class *c = class_new("querykind", reinterpret_cast<method>(querykind_make), nullptr,
                           static_cast<long>(sizeof(t_querykind)), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, reinterpret_cast<method>(querykind_execute), "execute", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(querykind_getlabel), "getlabel", AT_CANT, 0);
    // Registered in "nobox", so it is never a patcher box; instances come from querykind_new or
    // the class constructor.
    class_register(gensym("nobox"), c);
    s_querykind_class = c;
}

t_object *querykind_new(t_symbol *name, t_symbol *label, t_querykind_runfn run) {
    // Builds the class on demand, so callers need not call querykind_initclass first.
    querykind_initclass();
    auto *x = static_cast<t_querykind *>(object_alloc(s_querykind_class));
    if (!x) return nullptr;
    x->name = name ? name : gensym("");
    x->label = label ? label : gensym("");
    x->run = run;
    return &x->ob;
}

// A generic kind's query selects rows whose kind equals its name.
t_object *querykind_newgeneric(t_symbol *name, t_symbol *label) { return querykind_new(name, label, run_generic); }

t_symbol *querykind_getname(t_object *kind) { return kind ? qk_name(kind) : nullptr; }

// The caller owns the list. Without a database the list stays empty. Labels are translated with
// gensym_tr, and the list keeps the order of kQueries.
void querykind_init(t_linklist **out) {
    if (!out) return;
    querykind_initclass();
    *out = linklist_new();
    if (!kivodb_getdb()) return;
    static const struct {
        const char *name, *label;
        t_querykind_runfn run;
    } kQueries[] = {
        {"patcher", "Patchers", run_generic},
        {"bpatchers", "Bpatchers", run_bpatchers},
        {"abstractions", "Abstractions", run_abstractions},
        {"pfft_abstractions", "pfft~ Abstractions", run_pfft},
        {"poly_abstractions", "poly~ Abstractions", run_poly},
        {"midi_abstractions", "MIDI Abstractions", run_midi},
        {"sonrel_abstractions", "Audio Abstractions", run_sonrel},
        {"vxm_abstractions", "Voxim Abstractions", run_voxim},
        {"dsp_quib", "quib~ Patchers", run_dsp_quib},
        {"vxm_quib", "vxm.quib Patchers", run_vxm_quib},
        {"imagefile", "Images", run_images},
        {"akvd", "Kivolink devices", run_devices},
    };
    for (const auto &q : kQueries) linklist_append(*out, querykind_new(gensym(q.name), gensym_tr(q.label), q.run));
}

} // extern "C"
