// libFuzzer target for styles read from outside: the input is JSON text,
// read as one style (style_fromdictionary), written back and read again,
// and merged into a patcher as a patcher's "styles" (the object itself, or
// the elements of an array). Writing a style read back from its own
// dictionary must give an equal style, and merging the same styles a second
// time may rename but never drop or crash.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "fuzz_json.h"
#include "kivo/kivo.h"
#include "prefs/styles.h"
#include "console/post_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

t_style *roundtrip(t_style *s) {
    t_dictionary *d = dictionary_new();
    style_appendtodictionary(s, d);
    t_style *back = style_fromdictionary(d);
    object_free(d);
    return back;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    t_object *top = fuzz_parse_json(data, size);
    if (!top) {
        kivo::post::early_take();
        return 0;
    }
    if (object_classname(top) == gensym("dictionary")) {
        // The first write settles what a style keeps; from then on writing
        // and reading must not change it.
        t_style *first = style_fromdictionary(reinterpret_cast<t_dictionary *>(top));
        check(first != nullptr);
        t_style *second = roundtrip(first);
        t_style *third = roundtrip(second);
        check(second && third && style_equal(second, third) == 1);
        object_free(first);
        object_free(second);
        object_free(third);
    }
    t_object *patcher = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    if (patcher) {
        t_atom a;
        atom_setobj(&a, top);
        t_atomarray *styles = object_classname(top) == gensym("atomarray") ? nullptr : atomarray_new(1, &a);
        t_object *arr = styles ? &styles->ob : top;
        long clash = 0;
        style_mergetopatcher(patcher, arr, &clash);
        long before = 0;
        t_symbol **names = nullptr;
        style_getnames(patcher, &before, &names);
        if (names) sysmem_freeptr(names);
        style_mergetopatcher(patcher, arr, &clash);
        long after = 0;
        style_getnames(patcher, &after, &names);
        if (names) sysmem_freeptr(names);
        check(after >= before);
        style_clearrename(patcher);
        t_dictionary *out = dictionary_new();
        jpatcher_styles_appendtodictionary(patcher, out);
        object_free(out);
        if (styles) object_free(styles);
        object_free(patcher);
    }
    object_free(top);
    kivo::post::early_take();
    return 0;
}
