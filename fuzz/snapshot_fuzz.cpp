// libFuzzer target for snapshot parsing: arbitrary bytes read as JSON and,
// when they give a dictionary, as a snapshot. Whatever reads must survive
// every query, and a writer made from it must build a dictionary that
// reads again under the same name and type. Nothing is written to disk.
#include <cstdint>
#include <string>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "params/snapshot_file.h"
#include "console/post_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void free_dict(t_dictionary *d) {
    if (d) object_free(d);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::post::early_take();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    t_jsonreader *jr = jsonreader_new();
    t_atom result;
    atom_setobj(&result, nullptr);
    const long perr = jsonreader_parse_len(jr, text.data(), static_cast<long>(text.size()), &result);
    object_free(jr);
    if (perr || result.type != AT_OBJ || !result.value.w_obj) return 0;
    auto *obj = static_cast<t_object *>(result.value.w_obj);
    if (!object_classname_compare(obj, gensym("dictionary"))) {
        object_free(obj);
        return 0;
    }
    auto *d = reinterpret_cast<t_dictionary *>(obj);

    // the helpers work on any dictionary
    snapshot_getname(d);
    snapshot_gettype(d);
    snapshot_getembed(d);
    snapshot_getfileid(d);
    t_symbol *folder = nullptr, *file = nullptr;
    snapshot_getfilepathandname(d, &folder, &file);
    check(folder && file);
    snapshot_fileexists(d);

    t_snapshotreader *r = snapshotreader_from_dictionary(d);
    if (r) {
        check(r->version <= 2);
        t_symbol *types[] = {gensym("patcher"), gensym("list")};
        snapshotreader_fitstype(r, 1, types, 1);
        snapshotreader_fitstype(r, 2, types, 1);
        t_dictionary *out = nullptr;
        snapshotreader_getpayload(r, &out);
        check(!snapshotreader_haspayload(r) || out);
        free_dict(out);
        snapshotreader_getlist(r, &out);
        free_dict(out);
        snapshotreader_getsnapshot(r, &out);
        check(out != nullptr);
        free_dict(out);

        t_snapshotwriter *w = snapshotwriter_fromsnapshot(d);
        check(w != nullptr);
        t_dictionary *built = nullptr;
        snapshotwriter_buildtodictionary(w, &built);
        check(built != nullptr);
        t_snapshotreader *again = snapshotreader_from_dictionary(built);
        check(again && again->name == r->name && again->type == r->type && again->origin == r->origin);
        object_free(again);
        free_dict(built);
        object_free(w);
        object_free(r);
    }
    object_free(d);
    kivo::post::early_take();
    return 0;
}
