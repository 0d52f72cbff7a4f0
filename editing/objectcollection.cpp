/*
 * The object collection: per (class namespace, class name) the texts the
 * user typed into boxes of that class, in named lists ("recent",
 * "favorite").
 *
 * - One collection per key "namespace|class" in the table; a collection
 *   lives for the process once made.
 * - A list holds each text once, oldest first; "recent" holds at most 20
 *   and a new text then takes index 0.
 * - Every addition sets the collection's qelem; the save copies every
 *   collection into the simple preferences, which their owner writes.
 */
#include <cstring>
#include <string>
#include <vector>

#include "kivo/atomarray.h"
#include "kivo/jtemplates.h"
#include "kivo/kivo.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "editing/controller_internal.h"
#include "prefs/preferences.h"

namespace {

// Cap on the "recent" list only; other lists such as "favorite" grow without limit.
constexpr long kRecentLimit = 20;

t_class *s_collection_class = nullptr;
// Key symbols come from key_of. The value is the collection object itself, stored through its ob
// header and cast back on lookup.
t_hashtab *s_objectcollection_tab = nullptr; // key symbol -> t_objectcollection (owned)
t_symbol *s_recent = nullptr;
t_symbol *s_favorite = nullptr;

using kivo::classhelp::S;
bool is_empty(t_symbol *s) { return !s || !s->name[0]; }

// Joins the two names with a bar, so namespace "box" and class "newobj" give "box|newobj". A null
// name becomes an empty part, so (null, "newobj") gives "|newobj". The 256-byte buffer truncates
// longer pairs, so two long pairs may share a key.
t_symbol *key_of(t_symbol *name_space, t_symbol *classname) {
    char key[256];
    std::snprintf(key, sizeof key, "%s|%s", name_space ? name_space->name : "", classname ? classname->name : "");
    return gensym(key);
}

// Ignores which collection fired and writes every collection, so one pending save covers all the
// additions made before it runs.
void save_qfn(t_objectcollection *) { objectcollection_save(); }

// Makes an empty collection with its own save qelem. It is not put in the table;
// objectcollection_new does that.
t_objectcollection *alloc_collection() {
    if (!s_collection_class) objectcollection_initclass();
    auto *x = static_cast<t_objectcollection *>(object_alloc(s_collection_class));
    if (!x) return nullptr;
    x->collections = dictionary_new();
    x->saveqelem = qelem_new(x, reinterpret_cast<method>(reinterpret_cast<void (*)()>(&save_qfn)));
    return x;
}

// The named list, or null when the collection or the list is missing or the dictionary lookup
// fails. The array stays owned by the dictionary.
t_atomarray *array_of(t_objectcollection *x, t_symbol *name) {
    t_atomarray *a = nullptr;
    if (!x || !x->collections || dictionary_getatomarray(x->collections, name, reinterpret_cast<t_object **>(&a)))
        return nullptr;
    return a;
}

struct SaveContext {
    t_dictionary *out;
};

// hashtab_funall callback for one table entry. It copies each list of the collection into a new
// dictionary stored under the entry's "namespace|class" key, so the preferences never share arrays
// with the live collections. Returning 0 lets the walk go on.
long save_one(void *item, void *arg) {
    auto *e = static_cast<t_hashtab_entry *>(item);
    auto *ctx = static_cast<SaveContext *>(arg);
    auto *x = e ? reinterpret_cast<t_objectcollection *>(e->value) : nullptr;
    if (!x || !x->collections) return 0;
    t_dictionary *entry = dictionary_new();
    if (!entry) return 0;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(x->collections, &n, &keys);
    for (long i = 0; i < n; ++i)
        if (t_atomarray *a = array_of(x, keys[i]))
            if (t_atomarray *copy = atomarray_duplicate(a))
                dictionary_appendatomarray(entry, keys[i], reinterpret_cast<t_object *>(copy));
    if (keys) dictionary_freekeys(x->collections, n, keys);
    dictionary_appenddictionary(ctx->out, e->key, reinterpret_cast<t_object *>(entry));
    return 0;
}

} // namespace

extern "C" {

// The class pointer is set before objectcollection_restore runs. Restore calls
// objectcollection_new, which would otherwise call back into this function.
void objectcollection_initclass(void) {
    if (s_collection_class) return;
    t_class *c = class_new("objectcollection", nullptr, reinterpret_cast<method>(reinterpret_cast<void (*)()>(&objectcollection_free)),
                           sizeof(t_objectcollection), nullptr, 0);
    if (!c) return;
    class_register(S("nobox"), c);
    s_collection_class = c;
    s_recent = S("recent");
    s_favorite = S("favorite");
    s_objectcollection_tab = hashtab_new(0);
    objectcollection_restore();
}

// Always makes a fresh, empty collection. Any collection already under the same key is removed
// from the table and freed, so pointers to it held elsewhere stop being valid.
t_objectcollection *objectcollection_new(t_symbol *name_space, t_symbol *classname) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_collection_class) objectcollection_initclass();
    if (!s_objectcollection_tab) return nullptr;
    t_objectcollection *x = alloc_collection();
    if (!x) return nullptr;
    t_symbol *key = key_of(name_space, classname);
    t_object *old = nullptr;
    if (hashtab_lookup(s_objectcollection_tab, key, &old) == 0 && old) {
        hashtab_chuckkey(s_objectcollection_tab, key);
        object_free(old);
    }
    hashtab_store(s_objectcollection_tab, key, &x->ob);
    return x;
}

// Releases only what the collection owns, its qelem and its dictionary. A save still pending for
// it is dropped with the qelem.
void objectcollection_free(t_objectcollection *x) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x) return;
    if (x->saveqelem) qelem_free(x->saveqelem);
    x->saveqelem = nullptr;
    if (x->collections) object_free(x->collections);
    x->collections = nullptr;
}

// Inverse of key_of, split at the first bar: "box|newobj" gives "box" and "newobj". Answers -1
// when there is no bar or no key, and 0 otherwise. Either output may be null to skip it.
long objectcollection_parsekey(t_symbol *key, t_symbol **name_space, t_symbol **classname) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!key) return -1;
    const char *bar = std::strchr(key->name, '|');
    if (!bar) return -1;
    if (name_space) *name_space = gensym(std::string(key->name, bar).c_str());
    if (classname) *classname = gensym(bar + 1);
    return 0;
}

// Finds the collection for the pair and makes an empty one on a miss. It answers null only when
// the class or table could not be set up or allocation failed.
t_objectcollection *objectcollection_lookup(t_symbol *name_space, t_symbol *classname) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_collection_class) objectcollection_initclass();
    if (!s_objectcollection_tab) return nullptr;
    t_object *found = nullptr;
    if (hashtab_lookup(s_objectcollection_tab, key_of(name_space, classname), &found) == 0 && found)
        return reinterpret_cast<t_objectcollection *>(found);
    return objectcollection_new(name_space, classname);
}

// Schedules a save only when the text was actually added. Duplicates and empty texts leave the
// preferences untouched.
void objectcollection_addtext(t_symbol *name_space, t_symbol *classname, t_symbol *collection, t_symbol *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!collection || !text) return;
    t_objectcollection *x = objectcollection_lookup(name_space, classname);
    if (x && objectcollection_append_limited(x, collection, text) && x->saveqelem) qelem_set(x->saveqelem);
}

void objectcollection_addobject(t_symbol *name_space, t_symbol *collection, t_object *box) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!box) return;
    // The box's class ("newobj"), not that of the object inside it.
    objectcollection_addtext(name_space, object_classname(box), collection, objectcollection_getboxtext(box));
}

// Answers the empty symbol when there is no box, no text field or no text, never null.
t_symbol *objectcollection_getboxtext(t_object *box) {
    KIVO_ASSERT_MAIN_THREAD();
    t_object *field = box ? jbox_get_textfield(box) : nullptr;
    const char *text = field ? static_cast<const char *>(object_method(field, S("getptr"))) : nullptr;
    return gensym(text ? text : "");
}

// Answers 1 when the list changed. Once "recent" holds 20 texts, the new text overwrites the one
// at index 0 and the size stays at 20. Below that, and for other lists, it is appended at the end.
long objectcollection_append_limited(t_objectcollection *x, t_symbol *collection, t_symbol *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x || !x->collections || !collection || !text) return 0;
    t_atom a;
    atom_setsym(&a, text);
    t_atomarray *arr = array_of(x, collection);
    if (!arr) {
        // The first text of a list is taken as it comes, even an empty one.
        t_atomarray *made = atomarray_new(1, &a);
        if (!made) return 0;
        dictionary_appendatomarray(x->collections, collection, reinterpret_cast<t_object *>(made));
        return 1;
    }
    if (!objectcollection_unique(arr, text)) return 0;
    if (collection == s_recent && atomarray_getsize(arr) >= kRecentLimit) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(arr, &ac, &av);
        if (ac > 0 && av) av[0] = a;
    } else {
        atomarray_appendatom(arr, &a);
    }
    return 1;
}

// Answers 0 for a null or empty text, or one already in the array as a symbol; atoms of other
// types never match. A null array counts as holding nothing.
long objectcollection_unique(t_atomarray *array, t_symbol *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (is_empty(text)) return 0;
    long ac = 0;
    t_atom *av = nullptr;
    if (array) atomarray_getatoms(array, &ac, &av);
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == AT_SYM && atom_getsym(av + i) == text) return 0;
    return 1;
}

// Rebuilds the whole "objectcollection" entry of the simple preferences from the table, replacing
// the previous one. Writing the preferences to disk is left to their owner.
void objectcollection_save(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_objectcollection_tab) return;
    t_dictionary *prefs = simpleprefs_dictionary();
    t_dictionary *out = prefs ? dictionary_new() : nullptr;
    if (!out) return;
    SaveContext ctx{out};
    hashtab_funall(s_objectcollection_tab, &save_one, &ctx);
    dictionary_deleteentry(prefs, S("objectcollection"));
    dictionary_appenddictionary(prefs, S("objectcollection"), reinterpret_cast<t_object *>(out));
}

// Runs once, from objectcollection_initclass. Each saved key becomes a new collection through
// objectcollection_new, so a collection already in the table under that key is replaced.
void objectcollection_restore(void) {
    KIVO_ASSERT_MAIN_THREAD();
    t_dictionary *prefs = simpleprefs_dictionary();
    t_dictionary *saved = nullptr;
    if (!prefs || dictionary_getdictionary(prefs, S("objectcollection"), reinterpret_cast<t_object **>(&saved)) ||
        !saved)
        return;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(saved, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_symbol *ns = nullptr, *cls = nullptr;
        t_dictionary *entry = nullptr;
        // A key that names no class cannot be given back to one.
        if (objectcollection_parsekey(keys[i], &ns, &cls)) continue;
        if (dictionary_getdictionary(saved, keys[i], reinterpret_cast<t_object **>(&entry)) || !entry) continue;
        t_objectcollection *x = objectcollection_new(ns, cls);
        if (!x) continue;
        long m = 0;
        t_symbol **names = nullptr;
        dictionary_getkeys_ordered(entry, &m, &names);
        for (long j = 0; j < m; ++j) {
            long ac = 0;
            t_atom *av = nullptr;
            if (dictionary_getatoms(entry, names[j], &ac, &av) || ac < 0) continue;
            // Only texts: anything else in a hand-edited file is left out.
            std::vector<t_atom> texts;
            for (long k = 0; k < ac; ++k)
                if (atom_gettype(av + k) == AT_SYM) texts.push_back(av[k]);
            // A list with no text atoms is still restored, as an empty array.
            if (t_atomarray *copy = atomarray_new(static_cast<long>(texts.size()), texts.data()))
                dictionary_appendatomarray(x->collections, names[j], reinterpret_cast<t_object *>(copy));
        }
        if (names) dictionary_freekeys(entry, m, names);
    }
    if (keys) dictionary_freekeys(saved, n, keys);
}

// Does not create a collection, unlike objectcollection_lookup. Answers the count of texts and a
// new array the caller frees with sysmem_freeptr. On a count of 0 the array pointer stays null.
long objectcollection_gettexts(t_symbol *name_space, t_symbol *classname, t_symbol *collection, t_symbol ***texts) {
    KIVO_ASSERT_MAIN_THREAD();
    if (texts) *texts = nullptr;
    if (!s_objectcollection_tab || !texts) return 0;
    t_object *found = nullptr;
    if (hashtab_lookup(s_objectcollection_tab, key_of(name_space, classname), &found) || !found) return 0;
    t_atomarray *arr = array_of(reinterpret_cast<t_objectcollection *>(found), collection);
    long ac = 0;
    t_atom *av = nullptr;
    if (!arr || atomarray_getatoms(arr, &ac, &av) || ac <= 0) return 0;
    auto **out = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(ac) * sizeof(t_symbol *)));
    if (!out) return 0;
    for (long i = 0; i < ac; ++i) out[i] = atom_getsym(av + i);
    *texts = out;
    return ac;
}

// Drops every collection (tests: a restart without the process ending).
KIVO_INTERNAL void objectcollection_reset(void) {
    // The class stays registered, so objectcollection_initclass returns early from now on and
    // nothing is restored again. Later lookups start from empty collections.
    if (s_objectcollection_tab) hashtab_clear(s_objectcollection_tab);
}

} // extern "C"
