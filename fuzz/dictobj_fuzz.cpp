// libFuzzer target for the compact dictionary text and key paths: the text
// is converted to JSON (which must have the length reported and, when it
// reads, give a dictionary), and the same bytes are walked as a key path in
// that dictionary, with and without creating what is missing.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "console/post_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // up to the first zero byte, as C callers hand it over

    long length = -1;
    char *json = nullptr;
    check(dictobj_jsonfromstring(&length, &json, text.c_str()) == 0);
    check(json != nullptr && length == static_cast<long>(std::strlen(json)));
    sysmem_freeptr(json);

    t_dictionary *d = nullptr;
    t_kivo_err err = dictobj_dictionaryfromstring(&d, text.c_str(), 0, nullptr);
    check(err == 0 ? d != nullptr : d == nullptr);
    if (!d) d = dictionary_new();

    long argc = 0;
    t_atom *argv = nullptr;
    if (dictobj_dictionarytoatoms(d, &argc, &argv) == 0) sysmem_freeptr(argv);

    t_atom key;
    atom_setsym(&key, gensym(text.c_str()));
    dictobj_key_parse_quiet = 1;
    for (long create = 0; create < 2; ++create) {
        t_dictionary *target = nullptr;
        t_symbol *name = nullptr;
        long index = -1;
        if (dictobj_key_parse(nullptr, d, &key, create, &target, &name, &index) == 0)
            check(target != nullptr && name != nullptr);
    }
    dictobj_key_parse_quiet = 0;
    object_free(d);
    kivo::post::early_take();
    return 0;
}
