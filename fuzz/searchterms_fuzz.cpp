// libFuzzer target for the browser's search text: the input, up to its
// first zero byte, is tokenised and normalised as a search is, and the
// normalised text once more; every tree must keep its parents straight and
// its keys and words within their limits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/startup.h"
#include "browser/search_internal.h"
#include "kivo/kivo.h"

namespace {

// Aborts on a token whose parent is not the group holding it.
void check_tree(t_linklist *list, t_searchterm_token *parent, int depth) {
    if (depth > 10000) std::abort();
    const t_atom_long n = linklist_getsize(list);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *t = static_cast<t_searchterm_token *>(linklist_getindex(list, i));
        if (!t || t->parent != parent) std::abort();
        if (t->key && std::string(t->key).size() > SEARCHTERM_KEY_MAX) std::abort();
        if (t->type == SEARCHTERM_GROUP) check_tree(t->u.members, t, depth + 1);
        else if (!t->u.value || !*t->u.value || std::string(t->u.value).size() > SEARCHTERM_WORD_MAX) std::abort();
    }
}

std::string normalise(const char *text) {
    t_linklist *l = unibrowser_search_searchstring_to_tokenlist(text);
    check_tree(l, nullptr, 0);
    t_string *out = string_new("");
    t_dictionary *d = dictionary_new();
    unibrowser_search_optimize(l, out, d, nullptr);
    check_tree(l, nullptr, 0);
    std::string s = string_getptr(out);
    object_free(d);
    object_free(out);
    object_free(l);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    return static_cast<int>(kivo_startup());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    const std::string once = normalise(text.c_str());
    normalise(once.c_str());
    return 0;
}
