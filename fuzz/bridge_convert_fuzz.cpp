// libFuzzer target for the script bridge's conversions: any value a page can
// send becomes atoms and dictionaries and back without crashing, leaking or
// nesting deeper than the limit, and everything made is freed.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "web/bridge/bridge.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Counts container levels, not values: a number alone gives 0, a dict holding a number gives 1,
// and a list holding that dict gives 2.
int depth(const kivo::web::bridge::Value &v) {
    int deepest = 0;
    for (const auto &item : v.items()) deepest = std::max(deepest, depth(item));
    for (const auto &entry : v.entries()) deepest = std::max(deepest, depth(entry.value));
    const bool container =
        v.type() == kivo::web::bridge::Value::Type::List || v.type() == kivo::web::bridge::Value::Type::Dict;
    return deepest + (container ? 1 : 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    namespace bridge = kivo::web::bridge;
    bridge::Value v;
    // Bytes that do not decode are skipped, so every check below runs only on a value the reader
    // accepted.
    if (!bridge::decode_value(std::string_view(reinterpret_cast<const char *>(data), size), v)) return 0;
    check(depth(v) <= bridge::kDepthMax);
    if (v.type() == bridge::Value::Type::List) {
        long count = 0;
        t_atom *atoms = nullptr;
        bridge::SetAtomsFromList(v.items(), &count, &atoms);
        // An empty list must leave the atom pointer null, and a non-empty one must allocate, with
        // one atom per item.
        check((count == 0) == (atoms == nullptr));
        check(static_cast<size_t>(count) == v.items().size());
        bridge::List back;
        bridge::SetListFromAtoms(count, atoms, back, 0);
        check(back.size() == v.items().size());
        // The atom array is freed only after free_atom_objects has walked it, so that call still
        // reads valid memory.
        bridge::free_atom_objects(count, atoms);
        if (atoms) sysmem_freeptr(atoms);
    } else if (v.type() == bridge::Value::Type::Dict) {
        t_dictionary *d = dictionary_new();
        bridge::SetKivoDictionaryFromDictionary(v, d);
        bridge::Value back = bridge::Value::dict();
        bridge::SetDictionaryFromKivoDictionary(d, back);
        // The trip back through a Kivo dictionary may drop entries but must never add any.
        check(back.entries().size() <= v.entries().size());
        object_free(d);
    }
    return 0;
}
