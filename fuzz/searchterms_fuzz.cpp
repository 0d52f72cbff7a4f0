// libFuzzer target for the browser's search text: the input, up to its
// first zero byte, is tokenised and normalised as a search is, and the
// normalised text once more; every tree must keep its parents straight and
// its keys and words within their limits. Short texts are then translated
// to SQL and run on an empty memory database: every query they give must
// be one valid statement.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/startup.h"
#include "browser/search_internal.h"
#include "kivo/database.h"
#include "kivo/kivo.h"

namespace {

t_database *s_memdb = nullptr;

// Texts this short stay within the database's expression depth.
constexpr size_t kTranslateMax = 256;

void translate(const char *text) {
    if (!s_memdb) return;
    t_linklist *l = unibrowser_search_searchstring_to_tokenlist(text);
    unibrowser_search_optimize(l, nullptr, nullptr, nullptr);
    t_unibrowser_queryinfo q(l, false);
    q.select = "SELECT _filename FROM _things WHERE ";
    if (unibrowser_search_parse(&q, nullptr) == 0) {
        t_db_result *r = nullptr;
        if (unibrowser_search_run(s_memdb, q.querystring(), *q.params, &r) != 0) std::abort();
        if (r) object_free(r);
    }
    object_free(l);
}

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
    const int rc = static_cast<int>(kivo_startup());
    db_open(gensym("fuzz"), nullptr, &s_memdb);
    if (s_memdb) {
        t_db_result *r = nullptr;
        db_query_direct(s_memdb, &r,
                        "CREATE TABLE _things (_id INTEGER PRIMARY KEY, _filename, _path, _name, _desc, _kind, _type, "
                        "_typedesc, _tags, _package, _icon, _status, _meta, _text, _refs, _filtertext, _aliasof, "
                        "_added, _created, _modified)");
        db_query_direct(s_memdb, &r, "CREATE TABLE _environment (_key, _value)");
    }
    return rc;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    const std::string once = normalise(text.c_str());
    normalise(once.c_str());
    if (text.size() <= kTranslateMax) translate(text.c_str());
    return 0;
}
