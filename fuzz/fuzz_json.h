// Shared by the fuzz targets that take JSON text: the input, cut at its
// first NUL as a C string would be, parsed into its top-level object.
#ifndef KIVO_FUZZ_FUZZ_JSON_H
#define KIVO_FUZZ_FUZZ_JSON_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "kivo/kivo.h"

// The parsed top object (owned by the caller), or null when the text is
// not JSON or its top is not an object.
inline t_object *fuzz_parse_json(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    t_jsonreader *r = jsonreader_new();
    t_atom parsed;
    atom_setobj(&parsed, nullptr);
    long err = jsonreader_parse(r, text.c_str(), &parsed);
    object_free(r);
    auto *top = atom_gettype(&parsed) == AT_OBJ ? static_cast<t_object *>(atom_getobj(&parsed)) : nullptr;
    if (err && top) {
        object_free(top);
        return nullptr;
    }
    return err ? nullptr : top;
}

#endif
