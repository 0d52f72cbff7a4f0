/*
 * The category-owner registry: creators by category, instances by
 * (category, client name space), the collection-membership cache, and the
 * SQL conditions and description extraction the owners share.
 *
 * Invariants:
 * - An instance, once made, lives until the process ends; an empty entry
 *   (a creator that gave nothing) is retried at the next lookup.
 * - The membership cache holds one dictionary per user or package
 *   collection name (file name -> 1), owned by the cache; it is built at the
 *   first lookup and rebuilt only on a collection-manager change.
 * - Every condition written here is whole SQL: user words are escaped for
 *   LIKE (escape_forlike) and a pattern holding an escape carries
 *   ESCAPE '\'; a word too long for the caller's buffer is shortened at a
 *   character boundary, the SQL never.
 */
#include "browser/categoryowner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "browser/collection_internal.h"
#include "browser/search_internal.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"

namespace categoryowner_local {
namespace {

// Creator table: category symbol to creator function.
t_hashtab *s_categoryowner_creatortab = nullptr;  // values: creator functions (not objects)
// Instance table: key "category_namespace" to owner; stored with HASHTAB_FLAG_NOFREE.
t_hashtab *s_categoryowner_instancetab = nullptr; // values: owners, never freed
// Collection name to membership dictionary; null until the cache is built and after it is freed.
t_hashtab *s_categoryowner_colltesters = nullptr; // values: dictionaries, owned
bool s_categoryowner_collectionsinited = false;

// Frees every cached dictionary itself, because the table never frees its values. It then drops
// the table and nulls the pointer, so membership tests return early until the cache is rebuilt.
void free_colltesters() {
    if (!s_categoryowner_colltesters) return;
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(s_categoryowner_colltesters, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_object *d = nullptr;
        if (hashtab_lookup(s_categoryowner_colltesters, keys[i], &d) == KIVO_ERR_NONE && d) object_free(d);
    }
    if (keys) sysmem_freeptr(keys);
    hashtab_chuck(s_categoryowner_colltesters);
    s_categoryowner_colltesters = nullptr;
}

// Gives 1 when a's name is equal to or sorts before b's under strcmp, 0 otherwise; linklist_sort
// orders symbols by this.
long compare_symbols(void *a, void *b) {
    return std::strcmp(static_cast<t_symbol *>(a)->name, static_cast<t_symbol *>(b)->name) <= 0;
}

// Length of the longest prefix of `text` that is whole UTF-8 characters
// and at most `limit` bytes.
size_t utf8_prefix(const std::string &text, size_t limit) {
    // Example: "aé" is bytes 61 C3 A9. With limit 2, text[2] is the continuation byte A9, so n
    // steps back to 1 and the prefix is "a".
    if (text.size() <= limit) return text.size();
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

// The length test is on the escaped word. For three or more escaped bytes, the word may start the
// column or appear anywhere in it. Otherwise, with flag bit 1, it may start the column or follow a
// dot. Otherwise it must start the column. Example: column name, word "ab", flags 0 gives "AND
// name LIKE 'ab%'".
std::string filter_condition(const char *column, const std::string &word, long flags) {
    const std::string esc = escape_forlike(word.c_str());
    const char *e = search_escape_clause(esc);
    // search_escape_clause gives " " or " ESCAPE '\' "; the plain form
    // keeps the familiar text of a word without escapes.
    const std::string tail = std::strcmp(e, " ") == 0 ? std::string() : std::string(" ESCAPE '\\'");
    const std::string c = column;
    if (esc.size() >= 3)
        return "AND ( " + c + " LIKE '" + esc + "%'" + tail + " OR " + c + " LIKE '%" + esc + "%'" + tail + " )";
    if (flags & 1)
        return "AND ( " + c + " LIKE '" + esc + "%'" + tail + " OR " + c + " LIKE '%." + esc + "%'" + tail + " )";
    return "AND " + c + " LIKE '" + esc + "%'" + tail;
}

} // namespace
} // namespace categoryowner_local

extern "C" {

// Makes both tables on first use, so an owner can be looked up only after some category has been
// registered; a null category returns KIVO_ERR_GENERIC and stores nothing.
t_kivo_err categoryowner_register(t_symbol *category, t_categoryowner_creator creator) {
    using namespace categoryowner_local;
    if (!s_categoryowner_creatortab) s_categoryowner_creatortab = hashtab_new(0);
    if (!s_categoryowner_instancetab) s_categoryowner_instancetab = hashtab_new(0);
    if (!category || !s_categoryowner_creatortab) return KIVO_ERR_GENERIC;
    // The creator table holds functions, which it must never free.
    hashtab_storeflags(s_categoryowner_creatortab, category,
                       reinterpret_cast<t_object *>(reinterpret_cast<void *>(creator)), HASHTAB_FLAG_DATA);
    return KIVO_ERR_NONE;
}

// Returns the one owner for (category, name space), creating it on first use. The collection cache
// is set up first so that owners can test membership. The key is "category_namespace", cut at 255
// bytes by the buffer. A null name space keys as "" and is given to the creator as the empty
// symbol, so null and empty share one owner: category "patchers" with no name space keys as
// "patchers_". Nothing is stored when the creator gives null.
void categoryowner_lookup(t_symbol *category, t_symbol *classnamespace, t_object **owner) {
    using namespace categoryowner_local;
    if (!owner) return;
    *owner = nullptr;
    categoryowner_setupcollections();
    if (!category || !s_categoryowner_instancetab || !s_categoryowner_creatortab) return;
    char key[256];
    std::snprintf(key, sizeof key, "%s_%s", category->name, classnamespace ? classnamespace->name : "");
    t_symbol *k = gensym(key);
    t_object *o = nullptr;
    if (hashtab_lookup(s_categoryowner_instancetab, k, &o) == KIVO_ERR_NONE && o) {
        *owner = o;
        return;
    }
    t_object *fn = nullptr;
    if (hashtab_lookup(s_categoryowner_creatortab, category, &fn) != KIVO_ERR_NONE || !fn) return;
    auto creator = reinterpret_cast<t_categoryowner_creator>(reinterpret_cast<void *>(fn));
    o = creator(category, classnamespace ? classnamespace : gensym(""));
    if (o) hashtab_storeflags(s_categoryowner_instancetab, k, o, HASHTAB_FLAG_NOFREE);
    *owner = o;
}

// Runs once until reinitialized. A failed hashtab_new leaves the flag unset, so the next call
// tries again. The table is flagged NOFREE because free_colltesters frees the dictionaries itself.
void categoryowner_setupcollections(void) {
    using namespace categoryowner_local;
    if (s_categoryowner_collectionsinited) return;
    t_hashtab *tab = hashtab_new(0);
    if (!tab) return;
    hashtab_flags(tab, HASHTAB_FLAG_NOFREE);
    t_atomarray *names = nullptr;
    collection_getallnames(&names, 5);
    std::vector<t_collection *> held;
    for (t_atom_long i = 0; names && i < names->count; ++i) {
        if (atom_gettype(&names->atoms[i]) != AT_SYM) continue;
        if (t_collection *c = collection_findnamed(atom_getsym(&names->atoms[i]), 5)) held.push_back(c);
    }
    if (names) object_free(names);
    // Two collections with the same name keep only the later one's dictionary; the earlier one is
    // freed.
    for (t_collection *c : held) {
        auto *name = static_cast<t_symbol *>(object_method(c, gensym("getname")));
        t_dictionary *d = nullptr;
        collection_maketestdictionary(&c->ob, &d);
        if (!name || !d) {
            if (d) object_free(d);
            continue;
        }
        t_object *old = nullptr;
        if (hashtab_lookup(tab, name, &old) == KIVO_ERR_NONE && old) object_free(old);
        hashtab_storeflags(tab, name, reinterpret_cast<t_object *>(d), HASHTAB_FLAG_NOFREE);
    }
    // The collections found above are only needed while their test dictionaries are made, so they
    // are freed here.
    for (t_collection *c : held) object_free(c);
    s_categoryowner_colltesters = tab;
    s_categoryowner_collectionsinited = true;
}

// The old cache is freed only if it was built; the flag is cleared first so the rebuild below is
// not skipped.
void categoryowner_reinitializecollections(void) {
    using namespace categoryowner_local;
    if (s_categoryowner_collectionsinited) {
        s_categoryowner_collectionsinited = false;
        free_colltesters();
    }
    categoryowner_setupcollections();
}

// Acts only on notifications from a "collectionmanager" sender with non-null data, read as the
// collection's name symbol. Any such change rebuilds the whole cache. Returns 1 when handled, 0
// when ignored.
long categoryowner_handlecollectionnotify(t_object *, t_object *sender, t_symbol *msg, void *data) {
    using namespace categoryowner_local;
    if (!sender || !data || object_classname(sender) != gensym("collectionmanager")) return 0;
    cpost("collections_categoryowner_notify: collection %s: %s\n", static_cast<t_symbol *>(data)->name,
                msg ? msg->name : "");
    categoryowner_reinitializecollections();
    return 1;
}

// Appends the name of each collection whose dictionary has the file as a key, skipping names
// already in the list. New names follow the hash table's key order;
// categoryowner_sortcollectionlist orders them by name.
void categoryowner_testcollectionmembership(t_object *, const char *filename, t_linklist *list) {
    using namespace categoryowner_local;
    if (!filename || !list || !s_categoryowner_colltesters) return;
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(s_categoryowner_colltesters, &n, &keys);
    t_symbol *file = gensym(filename);
    for (long i = 0; i < n; ++i) {
        t_object *d = nullptr;
        if (hashtab_lookup(s_categoryowner_colltesters, keys[i], &d) != KIVO_ERR_NONE || !d) continue;
        if (!dictionary_hasentry(reinterpret_cast<t_dictionary *>(d), file)) continue;
        if (linklist_objptr2index(list, keys[i]) < 0) linklist_append(list, keys[i]);
    }
    if (keys) sysmem_freeptr(keys);
}

// Gives 1 only when the collection is cached and holds the file as a nonzero long. A missing
// collection, a missing entry or a non-long value gives 0.
long categoryowner_isfileincollection(t_symbol *filename, t_symbol *collection) {
    using namespace categoryowner_local;
    if (!filename || !collection || !s_categoryowner_colltesters) return 0;
    t_object *d = nullptr;
    if (hashtab_lookup(s_categoryowner_colltesters, collection, &d) != KIVO_ERR_NONE || !d) return 0;
    t_atom_long v = 0;
    if (dictionary_getlong(reinterpret_cast<t_dictionary *>(d), filename, &v) != KIVO_ERR_NONE) return 0;
    return v != 0;
}

void categoryowner_sortcollectionlist(t_linklist *list) {
    using namespace categoryowner_local;
    if (list) linklist_sort(list, compare_symbols);
}

// out must hold CATEGORYOWNER_CONDITION_SIZE bytes. A null or empty text or a null column writes
// an empty string.
void categoryowner_setfiltercondition(char *out, const char *column, t_symbol *text, long flags) {
    using namespace categoryowner_local;
    if (!out) return;
    out[0] = 0;
    if (!text || !text->name[0] || !column) return;
    std::string word = text->name;
    std::string cond = filter_condition(column, word, flags);
    // Too long: shorten the word (escapes grow it, so shorten until the
    // whole condition fits), never the SQL.
    while (cond.size() >= CATEGORYOWNER_CONDITION_SIZE && !word.empty()) {
        // Each pass drops over/2+1 bytes from the word, and the shortened word is strictly
        // shorter, so the loop ends. The halving allows for the word appearing twice in the
        // two-pattern forms. Example: with a 256-byte limit and a 300-byte condition, over is 45
        // and 23 bytes go. An emptied word gives an empty condition.
        const size_t over = cond.size() - (CATEGORYOWNER_CONDITION_SIZE - 1);
        word.resize(utf8_prefix(word, word.size() > over / 2 + 1 ? word.size() - (over / 2 + 1) : 0));
        cond = word.empty() ? std::string() : filter_condition(column, word, flags);
    }
    std::snprintf(out, CATEGORYOWNER_CONDITION_SIZE, "%s", cond.c_str());
}

// A nonzero include writes an empty condition. Zero excludes paths starting with "MVN:/" or "./"
// and paths containing "examples". The string is printed through "%s", so each "%%" reaches the
// SQL as two wildcards, which match like one.
void categoryowner_setfactorycontentcondition(char *out, long include) {
    using namespace categoryowner_local;
    if (!out) return;
    if (include) out[0] = 0;
    else
        std::snprintf(out, CATEGORYOWNER_CONDITION_SIZE, "%s",
                      "AND (_path NOT LIKE 'MVN:/%%' AND _path NOT LIKE './%%' AND _path NOT LIKE '%%examples%%')");
}

// Takes the text after the first "##" and one following space, up to the next " ##" or, failing
// that, "##", and caps it at 510 bytes. A " ##" found before the start is skipped. Example: "foo
// ## Adds two ## bar" gives "Adds two". Text with a single "##" adds nothing.
void categoryowner_append_description(const char *text, t_dictionary *d) {
    using namespace categoryowner_local;
    if (!text || !d) return;
    const char *start = std::strstr(text, "##");
    if (!start) return;
    start += 2;
    if (*start == ' ') ++start;
    const char *end = std::strstr(text, " ##");
    if (end && end < start) end = std::strstr(start, " ##");
    if (!end) end = std::strstr(start, "##");
    if (!end || end < start) return;
    std::string desc(start, static_cast<size_t>(end - start));
    if (desc.size() > 510) desc.resize(510);
    dictionary_appendstring(d, gensym("description"), desc.c_str());
}

// The class's objects must begin with the t_categoryowner layout, since each attribute is bound to
// that struct's field offset. "detailsheight" is added only when the argument is nonzero.
void categoryowner_class_addattributes(t_class *c, long detailsheight) {
    using namespace categoryowner_local;
    if (!c) return;
    auto add = [c](const char *name, const char *type, size_t offset) {
        class_addattr(c, attr_offset_new(name, gensym(type), 0, nullptr, nullptr, static_cast<long>(offset)));
    };
    add("rowheight", "long", offsetof(t_categoryowner, rowheight));
    if (detailsheight) add("detailsheight", "long", offsetof(t_categoryowner, detailsheight));
    add("label", "symbol", offsetof(t_categoryowner, label));
    add("description", "symbol", offsetof(t_categoryowner, description));
    add("omnistring", "symbol", offsetof(t_categoryowner, omnistring));
    add("prefix", "symbol", offsetof(t_categoryowner, prefix));
    add("kind", "symbol", offsetof(t_categoryowner, kind));
    add("multiselect", "char", offsetof(t_categoryowner, multiselect));
}

// Only the label and description go through gensym_tr; the other strings become symbols as given.
void categoryowner_setup(t_categoryowner *x, const char *label, const char *description, const char *omnistring,
                         const char *prefix, const char *kind, long rowheight, long detailsheight,
                         long multiselect) {
    using namespace categoryowner_local;
    if (!x) return;
    x->rowheight = rowheight;
    x->detailsheight = detailsheight;
    x->label = gensym_tr(label);
    x->description = gensym_tr(description);
    x->omnistring = gensym(omnistring);
    x->prefix = gensym(prefix);
    x->kind = gensym(kind);
    x->multiselect = static_cast<char>(multiselect);
}

} // extern "C"
