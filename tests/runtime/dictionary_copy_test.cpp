// Dictionary copies, merges, text forms, blobs and the dump: what is cloned
// and what is shared, key order after each kind of copy, copies onto
// oneself, nesting far deeper than the C stack allows recursion for, and
// untrusted blob text.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "containers_probe.h"
#include "kivo/kivo.h"
#include "runtime/dictionary_internal.h"
#include "support/kivo_test.h"

namespace unit_runtime_dictionary_copy_test {

namespace {

using kivo::test::L;
using kivo::test::O;
using kivo::test::PostCapture;
using kivo::test::probe_new;
using kivo::test::Y;

using kivo::test::S;

// Owns one dictionary and frees it when the wrapper goes out of scope, unless d has been set to
// null first, as the clone test does after freeing src by hand. Copying is deleted so that two
// wrappers can never free the same dictionary. The conversion operator lets a Dict be passed
// wherever a t_dictionary pointer is expected.
struct Dict {
    t_dictionary *d;
    Dict() : d(dictionary_new()) {}
    explicit Dict(t_dictionary *x) : d(x) {}
    ~Dict() {
        if (d) object_free(d);
    }
    Dict(const Dict &) = delete;
    Dict &operator=(const Dict &) = delete;
    operator t_dictionary *() const { return d; }
};

// The entry's atom as stored: the dictionary's readers would turn a string
// into a symbol for good.
t_dictionary_entry *raw_entry(t_dictionary *d, t_symbol *key) {
    // Walks every entry with dictionary_funall and keeps the last one whose key pointer equals the
    // symbol asked for. Keys are compared as pointers, not as text. The result is null when no
    // entry matches.
    std::pair<t_symbol *, t_dictionary_entry *> search{key, nullptr};
    dictionary_funall(d, [](t_dictionary_entry *e, void *data) {
        auto *s = static_cast<std::pair<t_symbol *, t_dictionary_entry *> *>(data);
        if (e->key == s->first) s->second = e;
    }, &search);
    return search.second;
}

// A missing key gives a value-initialised atom rather than an error, so callers must check the
// type before they read the value.
t_atom raw(t_dictionary *d, t_symbol *key) {
    t_dictionary_entry *e = raw_entry(d, key);
    return e ? e->value : t_atom{};
}

// Gives null for a missing key and for any value that is not an object. Two missing keys would
// therefore compare equal, which is why the clone test asserts non-null before it compares the raw
// objects of src and clone.
t_object *raw_object(t_dictionary *d, const char *key) {
    const t_atom a = raw(d, gensym(key));
    return a.type == AT_OBJ ? a.value.w_obj : nullptr;
}

// "key=value" per entry in key order; objects by class name.
std::string text_of(t_dictionary *d) {
    // Every value is read through raw, so a string entry prints its class name ("string") and is
    // not turned into a symbol just by being printed. A null object prints as "null", which is how
    // an object that could not be cloned appears in the clone test.
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    std::string out;
    for (long i = 0; i < n; i++) {
        const t_atom a = raw(d, keys[i]);
        if (!out.empty()) out += ' ';
        out += keys[i]->name;
        out += '=';
        if (a.type == AT_OBJ)
            out += a.value.w_obj ? object_classname(a.value.w_obj)->name : "null";
        else
            out += atom_string(&a);
    }
    // The key array came from this dictionary and is handed back to it to be freed.
    dictionary_freekeys(d, n, keys);
    return out;
}

// Builds a fresh dictionary of long entries in the order given. The caller owns the result and
// usually wraps it in Dict at once.
t_dictionary *longs(std::vector<std::pair<const char *, long>> entries) {
    t_dictionary *d = dictionary_new();
    for (auto &[k, v] : entries) dictionary_appendlong(d, S(k), v);
    return d;
}

// The blob tests need classes named jsonreader and jsonwriter registered under the nobox name
// space. When either one is missing, those tests are skipped.
bool have_json() {
    return class_findbyname(_sym(nobox), _sym(jsonreader)) && class_findbyname(_sym(nobox), _sym(jsonwriter));
}

TEST(DictionaryCopy, CloneCopiesOwnedObjectsAndSharesReferences) {
    Dict src;
    t_dictionary *sub = dictionary_new();
    dictionary_appendlong(sub, S("b"), 1);
    // src takes sub over and frees it together with itself.
    dictionary_appenddictionary(src, S("sub"), reinterpret_cast<t_object *>(sub));
    t_atom two[2] = {L(1), Y("x")};
    dictionary_appendatoms(src, S("list"), 2, two);
    dictionary_appendstring(src, S("text"), "hello");
    Dict referenced;
    // With NOFREE the entry points at referenced without owning it. The clone is therefore
    // expected to share this pointer instead of copying it, and referenced's own Dict still frees
    // it.
    dictionary_appendobject_flags(src, S("ref"), reinterpret_cast<t_object *>(referenced.d),
                                  DICTIONARY_ENTRY_FLAG_NOFREE);
    dictionary_appendlong(src, S("n"), 7);

    Dict clone(dictionary_clone(src));
    ASSERT_NE(clone.d, nullptr);
    // The clone keeps src's key order. The two atoms stored under list become an atom array
    // object.
    EXPECT_EQ(text_of(clone), "sub=dictionary list=atomarray text=string ref=dictionary n=7");
    for (const char *k : {"sub", "list", "text"}) {
        ASSERT_NE(raw_object(clone, k), nullptr) << k;
        // Each owned object in the clone is a distinct copy, never the pointer src holds.
        EXPECT_NE(raw_object(src, k), raw_object(clone, k)) << k;
    }
    t_object *ref = nullptr;
    dictionary_getobject(clone, S("ref"), &ref);
    EXPECT_EQ(ref, reinterpret_cast<t_object *>(referenced.d));

    object_free(src.d); // the clone must not lean on anything src owned
    src.d = nullptr;
    t_object *csub = nullptr;
    // These reads happen after src is gone. They show that the copied sub-dictionary, string and
    // atom list stand on their own.
    ASSERT_EQ(dictionary_getdictionary(clone, S("sub"), &csub), 0);
    EXPECT_EQ(text_of(reinterpret_cast<t_dictionary *>(csub)), "b=1");
    const char *text = nullptr;
    dictionary_getstring(clone, S("text"), &text);
    EXPECT_STREQ(text, "hello");
    long argc = 0;
    t_atom *argv = nullptr;
    ASSERT_EQ(dictionary_getatoms(clone, S("list"), &argc, &argv), 0);
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(atom_getlong(argv), 1);
    EXPECT_EQ(atom_getsym(argv + 1), S("x"));
}

// A merge keeps the REFERENCE flag on the copied entry and points at the same target. dst
// therefore does not take target over, and target is freed once, by its own Dict.
TEST(DictionaryCopy, ReferenceKeepsItsFlags) {
    Dict src, dst;
    Dict target;
    dictionary_appendobject_flags(src, S("r"), reinterpret_cast<t_object *>(target.d),
                                  DICTIONARY_ENTRY_FLAG_REFERENCE);
    ASSERT_EQ(dictionary_merge_to_existing(src, dst), 0);
    t_dictionary_entry *e = raw_entry(dst, S("r"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->flags, DICTIONARY_ENTRY_FLAG_REFERENCE);
    EXPECT_EQ(e->value.value.w_obj, reinterpret_cast<t_object *>(target.d));
}

TEST(DictionaryCopy, KeyOrderOfEachCopy) {
    // This null-terminated key list is used only by copyentries. The list names c before a, yet
    // the expected result is a=1 c=3, so copied entries follow src's order rather than the list's.
    t_symbol *ca[] = {S("c"), S("a"), nullptr};
    struct Case {
        const char *name;
        // Each case wraps one copy call in a common signature. copyunique takes dst first, so its
        // lambda swaps the arguments.
        t_kivo_err (*op)(t_dictionary *src, t_dictionary *dst, t_symbol **keys);
        std::vector<std::pair<const char *, long>> src, dst;
        const char *expect;
    } cases[] = {
        {"merge", [](t_dictionary *s, t_dictionary *d, t_symbol **) { return dictionary_merge_to_existing(s, d); },
         {{"a", 1}, {"c", 3}}, {{"c", 0}, {"b", 2}}, "c=3 b=2 a=1"},
        {"copy", [](t_dictionary *s, t_dictionary *d, t_symbol **) { return dictionary_copy_to_existing(s, d); },
         {{"a", 1}, {"c", 3}}, {{"c", 0}, {"b", 2}}, "c=3 b=2 a=1"},
        {"clone_to_existing",
         [](t_dictionary *s, t_dictionary *d, t_symbol **) { return dictionary_clone_to_existing(s, d); },
         {{"a", 1}, {"c", 3}}, {{"c", 0}, {"b", 2}}, "a=1 c=3"},
        {"copyunique", [](t_dictionary *s, t_dictionary *d, t_symbol **) { return dictionary_copyunique(d, s); },
         {{"a", 1}, {"b", 2}}, {{"b", 9}}, "b=9 a=1"},
        {"copyentries", [](t_dictionary *s, t_dictionary *d, t_symbol **k) { return dictionary_copyentries(s, d, k); },
         {{"a", 1}, {"b", 2}, {"c", 3}}, {}, "a=1 c=3"},
    };
    // Traced for merge: dst starts as c=0 b=2. c is replaced in place with 3 and keeps first
    // place, and a is new and goes last, giving c=3 b=2 a=1. clone_to_existing instead drops b and
    // takes src's order exactly. copyunique leaves b=9 alone and only appends the missing a.
    for (auto &c : cases) {
        Dict src(longs(c.src)), dst(longs(c.dst));
        EXPECT_EQ(c.op(src, dst, ca), 0) << c.name;
        EXPECT_EQ(text_of(dst), c.expect) << c.name;
    }
}

TEST(DictionaryCopy, RefusesNullAndIdenticalArguments) {
    // Each refusal below returns -1 and leaves d as it was. Using the same dictionary as source
    // and target is refused by clone_to_existing, merge and copy. copyentries and copyunique
    // accept it, as the next test shows.
    Dict d(longs({{"a", 1}}));
    EXPECT_EQ(dictionary_clone(nullptr), nullptr);
    EXPECT_EQ(dictionary_clone_to_existing(d, d), -1);
    EXPECT_EQ(dictionary_clone_to_existing(nullptr, d), -1);
    EXPECT_EQ(dictionary_merge_to_existing(d, d), -1);
    EXPECT_EQ(dictionary_merge_to_existing(d, nullptr), -1);
    EXPECT_EQ(dictionary_copy_to_existing(d, d), -1);
    EXPECT_EQ(text_of(d), "a=1");
}

TEST(DictionaryCopy, CopyOntoItselfKeepsOwnedValuesIntact) {
    Dict d;
    t_dictionary *sub = longs({{"x", 1}, {"y", 2}});
    dictionary_appenddictionary(d, S("sub"), reinterpret_cast<t_object *>(sub));
    dictionary_appendstring(d, S("s"), "text");
    t_symbol *keys[] = {S("sub"), S("s"), nullptr};
    // A self copy reads each owned value while it also writes it back. The sub-dictionary and the
    // string must not be freed on the way, and both must read back with their old contents.
    EXPECT_EQ(dictionary_copyentries(d, d, keys), 0);
    EXPECT_EQ(dictionary_copyunique(d, d), 0);
    t_object *now = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("sub"), &now), 0);
    EXPECT_EQ(text_of(reinterpret_cast<t_dictionary *>(now)), "x=1 y=2");
    const char *text = nullptr;
    dictionary_getstring(d, S("s"), &text);
    EXPECT_STREQ(text, "text");
}

TEST(DictionaryCopy, NonClonableObjectBecomesNullAndCopyGoesOn) {
    Dict src;
    // The dictionary takes this probe over, and the clone cannot copy it. The clone keeps the key
    // p with a null object atom in its place and still copies n after it.
    dictionary_appendobject(src, S("p"), reinterpret_cast<t_object *>(probe_new(1)));
    dictionary_appendlong(src, S("n"), 2);
    Dict clone(dictionary_clone(src));
    EXPECT_EQ(text_of(clone), "p=null n=2");
    t_atom a;
    ASSERT_EQ(dictionary_getatom(clone, S("p"), &a), 0);
    EXPECT_EQ(a.type, AT_OBJ);
}

// A chain root -> k -> k -> ... of the given depth, alternating a
// dictionary and an atom array holding one dictionary when through_arrays.
t_dictionary *deep_chain(long depth, bool through_arrays) {
    t_dictionary *root = dictionary_new();
    t_dictionary *at = root;
    for (long i = 0; i < depth; i++) {
        t_dictionary *next = dictionary_new();
        dictionary_appendlong(next, S("level"), i);
        // With through_arrays, odd levels are wrapped in a one-atom array flagged to free its
        // children. Freeing that array then frees next, so each level is owned exactly once.
        if (through_arrays && i % 2) {
            t_atom a = O(next);
            t_atomarray *arr = atomarray_new(1, &a);
            atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
            dictionary_appendatomarray(at, S("k"), reinterpret_cast<t_object *>(arr));
        } else {
            dictionary_appenddictionary(at, S("k"), reinterpret_cast<t_object *>(next));
        }
        // at always points at the newest dictionary, so each level hangs under the one before it.
        at = next;
    }
    return root;
}

// Follows key k in a loop, not by recursion, and steps through a one-atom array when one is
// present. It counts each dictionary it reaches and stops at a missing key, a non-object, a null
// object (the cut left by a depth-limited copy) or an array of any other shape.
long chain_depth(t_dictionary *d) {
    long depth = 0;
    for (;;) {
        t_atom a;
        if (dictionary_getatom(d, S("k"), &a) != 0 || a.type != AT_OBJ || !a.value.w_obj) return depth;
        t_object *o = a.value.w_obj;
        if (object_classname(o) == S("atomarray")) {
            auto *arr = reinterpret_cast<t_atomarray *>(o);
            if (arr->count != 1 || arr->atoms[0].type != AT_OBJ) return depth;
            o = arr->atoms[0].value.w_obj;
        }
        d = reinterpret_cast<t_dictionary *>(o);
        depth++;
    }
}

// Copies go down to the nesting limit that every reader and writer
// keeps, through dictionaries and arrays alike, and leave a null object
// in place of a deeper container; a chain within the limit is copied whole.
TEST(DictionaryCopy, DeepNestingIsCopiedDownToTheLimitWithoutRecursion) {
    struct Case {
        long depth;
        long copied;
    };
    // chain_depth counts the dictionaries under the root; an array level
    // counts as a container of its own for the limit.
    const Case cases[] = {{300, 300}, {100000, 341}}; // 1 + 341 + 170 = 512 containers
    // For depth 300, levels 1, 3, ... 299 add 150 arrays, giving 1 + 300 + 150 = 451 containers.
    // That is under the limit, so the chain is copied whole.
    for (const Case &c : cases) {
        Dict src(deep_chain(c.depth, true));
        Dict clone(dictionary_clone(src));
        EXPECT_EQ(chain_depth(clone), c.copied) << c.depth;
        Dict merged;
        // merge_to_existing into an empty dictionary is held to the same depth limit as clone.
        ASSERT_EQ(dictionary_merge_to_existing(src, merged), 0);
        EXPECT_EQ(chain_depth(merged), c.copied) << c.depth;
    }
} // the frees must not overflow the stack either

TEST(DictionaryCopy, DefaultsOfAClassFillOnlyMissingKeys) {
    t_class *c = class_new("dcopy_defaults_probe", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    ASSERT_NE(c, nullptr);
    // The prototype of a freshly made class starts empty and is filled by hand here.
    t_dictionary *proto = dictionary_prototypefromclass(c);
    ASSERT_NE(proto, nullptr);
    dictionary_appendlong(proto, S("a"), 1);
    dictionary_appendlong(proto, S("b"), 2);
    dictionary_appendstring(proto, S("s"), "default");
    Dict dst(longs({{"b", 9}}));
    // Only keys that dst lacks are added, after dst's own keys and in prototype order, so b keeps
    // its 9. dst receives a string object of its own rather than the prototype's.
    EXPECT_EQ(dictionary_copyunique_defaults(dst, c), 0);
    EXPECT_EQ(text_of(dst), "b=9 a=1 s=string");
    ASSERT_NE(raw_object(dst, "s"), nullptr);
    EXPECT_NE(raw_object(dst, "s"), raw_object(proto, "s")); // the prototype keeps its own
    EXPECT_EQ(text_of(proto), "a=1 b=2 s=string");
    class_free(c); // never registered: the test's to free, prototype and all
}

TEST(DictionaryText, AttributeStyleText) {
    // "@foo 1 2" stores a two-atom list under foo, and "@bar x" stores a single symbol under bar.
    Dict d(dictionary_fromtext("@foo 1 2 @bar x"));
    ASSERT_NE(d.d, nullptr);
    long argc = 0;
    t_atom *argv = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, S("foo"), &argc, &argv), 0);
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(atom_getlong(argv), 1);
    EXPECT_EQ(atom_getlong(argv + 1), 2);
    t_symbol *bar = nullptr;
    EXPECT_EQ(dictionary_getsym(d, S("bar"), &bar), 0);
    EXPECT_EQ(bar, S("x"));

    // Empty text still gives a non-null dictionary, with no entries.
    Dict empty(dictionary_fromtext(""));
    ASSERT_NE(empty.d, nullptr);
    EXPECT_EQ(dictionary_getentrycount(empty), 0);
}

TEST(DictionaryText, SprintfFormatsAndCutsLongText) {
    Dict d(dictionary_sprintf("@n %d @name %s", 42, "kivo"));
    t_atom_long n = 0;
    EXPECT_EQ(dictionary_getlong(d, S("n"), &n), 0);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(text_of(d), "n=42 name=kivo");

    // 6000 characters do not fit the formatting buffer. The expected word is 4095 less the six
    // characters of "@long " in front of it, so the formatted text is cut at 4095 characters.
    const std::string longword(6000, 'w');
    Dict cut(dictionary_sprintf("@long %s", longword.c_str()));
    t_symbol *s = nullptr;
    ASSERT_EQ(dictionary_getsym(cut, S("long"), &s), 0);
    EXPECT_EQ(std::string(s->name), std::string(4095 - 6, 'w'));
}

TEST(DictionaryDump, NestedDictionariesAndArrays) {
    Dict d;
    t_dictionary *sub = longs({{"b", 1}});
    dictionary_appenddictionary(d, S("a"), reinterpret_cast<t_object *>(sub));
    t_atom two[2] = {L(5), Y("y")};
    dictionary_appendatoms(d, S("l"), 2, two);
    dictionary_appendlong(d, S("z"), 3);
    PostCapture capture;
    // The first and fifth captured texts end in an object address, so only their prefix is
    // checked, with rfind at position 0. With the second argument set to 1, the nested dictionary
    // is framed by begin and end markers, and the array gives a count line plus one line per item.
    EXPECT_EQ(dictionary_dump(d, 1, 0), 0);
    const std::vector<std::string> lines = capture.texts(POST_KIND_POST);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].rfind("key: a, type 4, value ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "--begin--");
    EXPECT_EQ(lines[2], "key: b, type 1, value 1");
    EXPECT_EQ(lines[3], "--end--");
    EXPECT_EQ(lines[4].rfind("key: l, type 4, value ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5], "-> atomarray (2 items)");
    EXPECT_EQ(lines[6], "0: 5");
    EXPECT_EQ(lines[7], "1: y");
    EXPECT_EQ(lines[8], "key: z, type 1, value 3");

    // Without nesting, the same three entries are expected to give three captured lines in all.
    EXPECT_EQ(dictionary_dump(d, 0, 0), 0);
    EXPECT_EQ(capture.texts(POST_KIND_POST).size(), 3u);
}

TEST(DictionaryBlob, RoundTripKeepsKeysOrderAndValues) {
    if (!have_json()) GTEST_SKIP() << "no JSON reader or writer in this build";
    Dict src;
    dictionary_appendlong(src, S("z"), 1);
    dictionary_appendstring(src, S("s"), "two words");
    t_atom two[2] = {L(3), L(4)};
    dictionary_appendatoms(src, S("l"), 2, two);
    dictionary_appenddictionary(src, S("d"), reinterpret_cast<t_object *>(longs({{"in", 5}})));
    t_handle h = nullptr;
    ASSERT_EQ(dictionary_serializeblob(src, &h), 0);
    ASSERT_NE(h, nullptr);
    // The handle holds NUL-terminated text and is sized to that text plus its terminator.
    EXPECT_EQ(sysmem_handlesize(h), static_cast<t_ptr_size>(std::strlen(*h) + 1));

    Dict dst(longs({{"old", 1}}));
    // The mutex is saved so that the later check shows dst kept its own lock while its contents
    // were replaced.
    t_systhread_mutex lock = dst.d->lock;
    ASSERT_EQ(dictionary_deserializeblob(dst, 0, *h), 0);
    sysmem_freehandle(h);
    // The old key is gone because deserialising replaces the contents. The string comes back as a
    // string object, and the list and sub-dictionary come back as objects of their classes.
    EXPECT_EQ(text_of(dst), "z=1 s=string l=atomarray d=dictionary");
    EXPECT_EQ(dst.d->lock, lock);
    const char *text = nullptr;
    dictionary_getstring(dst, S("s"), &text);
    EXPECT_STREQ(text, "two words");
}

TEST(DictionaryBlob, UntrustedTextLeavesTheDictionaryAlone) {
    if (!have_json()) GTEST_SKIP() << "no JSON reader or writer in this build";
    Dict d(longs({{"keep", 1}}));
    // A JSON array is accepted but adds no keys.
    EXPECT_EQ(dictionary_deserializeblob(d, 0, "[1, 2, 3]"), 0);
    EXPECT_EQ(text_of(d), "keep=1");
    // Each malformed text fails and leaves keep=1 in place, so none of these parses is half
    // applied. dictionary_fromjson returns null for the same texts and for a top-level array.
    for (const char *bad : {"{\"a\": ", "{\"a\" 1}", "nonsense", "{\"a\": [1, {\"b\": }]}"}) {
        EXPECT_NE(dictionary_deserializeblob(d, 0, bad), 0) << bad;
        EXPECT_EQ(text_of(d), "keep=1") << bad;
        EXPECT_EQ(dictionary_fromjson(bad), nullptr) << bad;
    }
    EXPECT_EQ(dictionary_fromjson("[1]"), nullptr);
    Dict fromjson(dictionary_fromjson("{\"a\": 1, \"b\": \"x\"}"));
    ASSERT_NE(fromjson.d, nullptr);
    EXPECT_EQ(text_of(fromjson), "a=1 b=string");
    EXPECT_EQ(dictionary_deserializeblob(nullptr, 0, "{}"), -1);
    EXPECT_EQ(dictionary_serializeblob(d, nullptr), -1);
}

TEST(DictionaryBlob, ClassAnswersBlobAndCloneMessages) {
    Dict d(longs({{"a", 1}}));
    // Dictionaries answer the generic clone interface: object_clone gives a separate dictionary
    // with the same entries.
    EXPECT_TRUE(object_clonable(reinterpret_cast<t_object *>(d.d)));
    Dict copy(static_cast<t_dictionary *>(object_clone(reinterpret_cast<t_object *>(d.d))));
    ASSERT_NE(copy.d, nullptr);
    EXPECT_NE(copy.d, d.d);
    EXPECT_EQ(text_of(copy), "a=1");
}

} // namespace

namespace {

// Object layout for the attribute test. The two attributes read size and plain at these offsets,
// and only size is given a default.
struct WithSize {
    t_object ob;
    t_atom_long size;
    t_atom_long plain;
};

TEST(ClassPrototype, HoldsAttributeDefaultsAndClonesAreIndependent) {
    t_class *c = class_new("dcopy_prototype_probe", nullptr, nullptr, sizeof(WithSize), nullptr, 0);
    ASSERT_NE(c, nullptr);
    class_addattr(c, attr_offset_new("size", _sym(long), 0, nullptr, nullptr, offsetof(WithSize, size)));
    class_addattr(c, attr_offset_new("plain", _sym(long), 0, nullptr, nullptr, offsetof(WithSize, plain)));
    // The default is parsed from the text "5" as a long.
    ASSERT_EQ(class_attr_addattr_parse(c, "size", "default", _sym(long), 0, "5"), 0);
    EXPECT_EQ(class_buildprototype(c), 0);
    t_dictionary *proto = dictionary_prototypefromclass(c);
    EXPECT_EQ(text_of(proto), "size=5"); // no default, no entry

    // Each clone is a separate dictionary, so changing a touches neither b nor the prototype.
    Dict a(class_cloneprototype(c)), b(class_cloneprototype(c));
    ASSERT_NE(a.d, nullptr);
    EXPECT_NE(a.d, proto);
    EXPECT_EQ(text_of(a), "size=5");
    dictionary_appendlong(a, S("size"), 9);
    EXPECT_EQ(text_of(b), "size=5");
    EXPECT_EQ(text_of(proto), "size=5");

    // A class with no attributes still yields an empty, non-null clone, while a null class yields
    // null.
    t_class *bare = class_new("dcopy_prototype_bare", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    Dict empty(class_cloneprototype(bare));
    ASSERT_NE(empty.d, nullptr);
    EXPECT_EQ(dictionary_getentrycount(empty), 0);
    EXPECT_EQ(class_cloneprototype(nullptr), nullptr);
    // Neither class was registered, so the test frees both itself.
    class_free(bare);
    class_free(c);
}

} // namespace

}  // namespace unit_runtime_dictionary_copy_test
