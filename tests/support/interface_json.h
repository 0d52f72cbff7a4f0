// The "interface" dictionary of an interface-file text, as the menu model
// reads it; null when the text is not JSON or has no such key. The caller
// owns the result.
#pragma once

#include "kivo/kivo.h"

inline t_dictionary *interface_from_json(const char *text) {
    t_jsonreader *r = jsonreader_new();
    t_atom parsed;
    atom_setobj(&parsed, nullptr);
    const bool ok = jsonreader_parse(r, text, &parsed) == 0;
    object_free(r);
    auto *top = reinterpret_cast<t_dictionary *>(atom_getobj(&parsed));
    if (!ok || !top) return nullptr;
    t_object *inner = nullptr;
    dictionary_getdictionary(top, gensym("interface"), &inner);
    dictionary_chuckentry(top, gensym("interface"));
    object_free(top);
    return reinterpret_cast<t_dictionary *>(inner);
}
