/*
 * Making boxes from text: box text and "@key value" text become a box
 * dictionary, which the patcher's "newobject" turns into a box.
 */
#include "kivo/newobject.h"
#include "runtime/mainthread_assert.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "boxes/jnewobj_internal.h"
#include "kernel/interned.h"
#include "kivo/dispatch.h"
#include "kivo/post.h"
#include "patcher/jpatcher.h"
#include "runtime/dictionary_internal.h"

namespace {

// Wraps the box dictionary (which it takes over) as {"box": d} and makes
// the box.
t_object *make_wrapped(t_object *patcher, t_dictionary *d) {
    if (!d) return nullptr;
    t_dictionary *wrap = dictionary_new();
    if (!wrap) {
        object_free(d);
        return nullptr;
    }
    dictionary_appenddictionary(wrap, KSYM("box"), &d->ob);
    t_object *box = newobject_fromdictionary(patcher, wrap);
    object_free(wrap);
    return box;
}

} // namespace

extern "C" {

t_dictionary *dictionary_fromboxtext(const char *text) {
    if (!text) return nullptr;
    if (std::strncmp(text, "newobj", 6) == 0) return dictionary_fromtext((std::string("@kivoclass ") + text).c_str());
    // Stored as a string, not read as a word: a word (a symbol) is cut
    // short, and a box made from cut text is saved cut.
    t_dictionary *d = dictionary_new();
    if (!d) return nullptr;
    if (dictionary_appendsym(d, KSYM("kivoclass"), KSYM("newobj")) ||
        dictionary_appendstring(d, KSYM("text"), text)) {
        object_free(d);
        return nullptr;
    }
    return d;
}

t_object *newobject_sprintf(t_object *patcher, const char *fmt, ...) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!patcher || !fmt) return nullptr;
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), fmt, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    if (n < 0) return nullptr;
    return make_wrapped(patcher, dictionary_fromtext(text.c_str()));
}

t_object *newobject_fromboxtext(t_object *patcher, const char *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!patcher || !text) return nullptr;
    return make_wrapped(patcher, dictionary_fromboxtext(text));
}

t_object *newobject_fromdictionary(t_object *patcher, t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!patcher || !d) return nullptr;
    t_atom a, rv;
    atom_setobj(&a, d);
    atom_setobj(&rv, nullptr);
    if (object_method_typed(patcher, KSYM("newobject"), 1, &a, &rv) != KIVO_ERR_NONE) return nullptr;
    return atom_gettype(&rv) == AT_OBJ ? static_cast<t_object *>(atom_getobj(&rv)) : nullptr;
}

} // extern "C"
