// libFuzzer target for reading a snapshot list from a saved dictionary:
// arbitrary bytes read as JSON and, when they give a dictionary, handed to
// snapshotlist_setup as a client's saved dictionary (its "snapshot",
// "autosave" and "embedsnapshot" keys). Whatever was read must survive the
// load-time restore, every query and the edits that touch no files, and
// must save a list that reads back with the same snapshots and current
// index. Nothing is written to disk.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/startup.h"
#include "fuzz/fuzz_json.h"
#include "kivo/kivo.h"
#include "params/snapshot_file.h"
#include "params/snapshot_list.h"
#include "console/post_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A client whose payload is {"v": value}.
struct Client {
    t_object ob;
    void *obex;
    double value;
};

long c_cansnapshot(Client *) { return 1; }
t_symbol *c_snapshotname(Client *) { return gensym("Untitled1"); }
void c_createpayload(Client *x, t_symbol **type, t_symbol **subtype, t_symbol **origin, t_dictionary **payload) {
    *type = gensym("patcher");
    *subtype = gensym("Undefined");
    *origin = gensym("Untitled1");
    *payload = dictionary_new();
    dictionary_appendfloat(*payload, gensym("v"), x->value);
}
void c_applypayload(Client *x, t_dictionary *payload) {
    double v = 0;
    if (payload) dictionary_getfloat(payload, gensym("v"), &v);
    x->value = v;
}

t_class *g_class = nullptr;

Client *new_client(t_dictionary *saved) {
    auto *c = static_cast<Client *>(object_alloc(g_class));
    object_register(gensym("nobox"), symbol_unique(), c);
    t_symbol *types[] = {gensym("patcher"), gensym("list")};
    check(snapshotlist_setup(&c->ob, nullptr, nullptr, 2, types, saved, 0) != nullptr);
    return c;
}

std::vector<t_symbol *> names(t_snapshotlist *x) {
    std::vector<t_symbol *> out;
    for (long i = 0; i < snapshotlist_count(x); ++i) out.push_back(snapshot_getname(snapshotlist_snapshot_at(x, i)));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::post::early_take();
    g_class = class_new("kvf_snapclient", nullptr, nullptr, sizeof(Client), nullptr, 0, 0);
    class_obexoffset_set(g_class, offsetof(Client, obex));
    class_addmethod(g_class, reinterpret_cast<method>(c_cansnapshot), "cansnapshot", AT_CANT, 0);
    class_addmethod(g_class, reinterpret_cast<method>(c_snapshotname), "snapshotname", AT_CANT, 0);
    class_addmethod(g_class, reinterpret_cast<method>(c_createpayload), "createsnapshotpayload", AT_CANT, 0);
    class_addmethod(g_class, reinterpret_cast<method>(c_applypayload), "applysnapshotpayload", AT_CANT, 0);
    class_register(gensym("nobox"), g_class);
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    t_object *top = fuzz_parse_json(data, size);
    if (!top) return 0;
    if (!object_classname_compare(top, gensym("dictionary"))) {
        object_free(top);
        return 0;
    }
    auto *saved = reinterpret_cast<t_dictionary *>(top);
    Client *c = new_client(saved);
    t_snapshotlist *x = snapshotlist_get(&c->ob);
    check(x != nullptr);
    const long will = snapshotlist_will_restore(x);
    check(snapshotlist_initial_restore(x) == will);

    // Queries at every index a client or a view might use.
    const long n = snapshotlist_count(x);
    for (long i : {-1L, 0L, n - 1, n, x->current, LONG_MIN, LONG_MAX}) {
        object_method(c, gensym("getsnapshotname"), reinterpret_cast<void *>(i));
        object_method(c, gensym("getembedsnapshot"), reinterpret_cast<void *>(i));
        object_method(c, gensym("proposename"), reinterpret_cast<void *>(i));
        snapshotlist_hascontents(x, i);
    }
    object_method(c, gensym("restoreenabled"));

    // What is saved reads back the same.
    t_dictionary *out = dictionary_new();
    snapshotlist_appendtodictionary(x, out);
    Client *again = new_client(out);
    t_snapshotlist *y = snapshotlist_get(&again->ob);
    check(names(y) == names(x));
    if (snapshotlist_count(x) > 0) check(y->current == x->current);
    object_free(again);
    object_free(out);

    // Edits that touch no file, then a check of the files named.
    snapshotlist_move(x, 0, snapshotlist_count(x));
    snapshotlist_restore(x, 0, nullptr);
    snapshotlist_devalidate_snapshot(x);
    t_dictionary *m = nullptr;
    snapshotlist_momentary_snapshot(x, &m);
    if (m) object_free(m);
    snapshotlist_checkfiles(x);
    check(snapshotlist_count(x) <= n);
    // The whole input given from outside, as "applysnapshot" would.
    if (t_object *snap = nullptr; dictionary_getdictionary(saved, gensym("snapshot"), &snap) == 0 && snap)
        snapshotlist_applysnapshot(x, reinterpret_cast<t_dictionary *>(snap));

    object_free(c);
    object_free(top);
    kivo::post::early_take();
    return 0;
}
