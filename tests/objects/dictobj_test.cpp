// Named dictionaries: registration and references, the compact dictionary
// text and its JSON, atom forms, key paths, validation and safe sending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "objects_support.h"

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::text_of;

// Runs dictobj_jsonfromstring on compact text and returns the JSON, or "" when no buffer comes
// back. It also checks that the reported size equals the string length, then frees the buffer with
// sysmem_freeptr.
std::string json_of(const char *compact) {
    long size = -1;
    char *json = nullptr;
    EXPECT_EQ(dictobj_jsonfromstring(&size, &json, compact), 0);
    std::string out = json ? json : "";
    EXPECT_EQ(size, static_cast<long>(out.size()));
    if (json) sysmem_freeptr(json);
    return out;
}

// The dictionary as compact atoms text ("a : 1 b : { c : 2 }"), or "<none>".
std::string atoms_of(t_dictionary *d) {
    if (!d) return "<none>";
    long argc = 0;
    t_atom *argv = nullptr;
    // An empty dictionary takes this path: NestedFormAndBufferReuse expects -1 from it, so
    // atoms_of gives "" for a dictionary that has no entries.
    if (dictobj_dictionarytoatoms(d, &argc, &argv) != 0) return "";
    std::string out = text_of(argc, argv);
    sysmem_freeptr(argv);
    return out;
}

// Owns at most one dictionary and frees it with object_free at scope end. Calls that replace or
// null d leave the destructor to free whatever d holds last.
struct Dict {
    t_dictionary *d = nullptr;
    ~Dict() {
        if (d) object_free(d);
    }
};

std::string from_compact(const char *text) {
    Dict x;
    dictobj_dictionaryfromstring(&x.d, text, 0, nullptr);
    return atoms_of(x.d);
}

// The table shows how the reader treats text. "a : b : 1" gives key a the value "*" because
// another key follows at once. Words before the first key are dropped ("junk more"). Outer braces
// and a stray "}" are ignored. Quoted text stays one value, spaces, colons and braces included.
TEST(DictobjCompact, ValuesBecomeTheirJsonTypes) {
    struct Case {
        const char *compact;
        const char *atoms;
    } cases[] = {
        {"a : b : 1", "a : * b : 1"},
        {"title : \"two words\"", "title : two words"},
        {"n : -12", "n : -12"},
        {"n : -", "n : -"},
        {"n : 1.5", "n : 1.5"},
        {"n : 1.2.3", "n : 1.2.3"},
        {"v : 1 2 3", "v : 1 2 3"},
        {"v : 1 }", "v : 1"},
        {"v : 1 2.5 x", "v : 1 2.5 x"},
        {"junk more a : 1", "a : 1"},
        {"{ a : 1 b : 2 }", "a : 1 b : 2"},
        {"options : { loop : 1 } size : 2", "options : { loop : 1 } size : 2"},
        {"o : { p : { q : \"x y\" } }", "o : { p : { q : x y } }"},
        {"k : \"a:b{c}\"", "k : a:b{c}"},
    };
    // Each case passes the compact text to EXPECT_EQ's message, so a failure names its input.
    for (const Case &c : cases) EXPECT_EQ(from_compact(c.compact), c.atoms) << c.compact;
}

TEST(DictobjCompact, TypesOfSingleValues) {
    Dict x;
    // One text covers every scalar form. "-3" is a long and "1.5" a float. "1.2.3" and a lone "-"
    // stay symbols. "2." still counts as a float.
    ASSERT_EQ(dictobj_dictionaryfromstring(&x.d, "i : -3 f : 1.5 s : 1.2.3 m : - e : 2.", 0, nullptr), 0);
    t_atom a;
    ASSERT_EQ(dictionary_getatom(x.d, S("i"), &a), 0);
    EXPECT_EQ(a.type, AT_LONG);
    ASSERT_EQ(dictionary_getatom(x.d, S("f"), &a), 0);
    EXPECT_EQ(a.type, AT_FLOAT);
    ASSERT_EQ(dictionary_getatom(x.d, S("s"), &a), 0);
    EXPECT_EQ(a.type, AT_SYM);
    ASSERT_EQ(dictionary_getatom(x.d, S("m"), &a), 0);
    EXPECT_EQ(a.type, AT_SYM);
    ASSERT_EQ(dictionary_getatom(x.d, S("e"), &a), 0);
    EXPECT_EQ(a.type, AT_FLOAT) << "a trailing dot still reads as a number";
}

// Quoted text reaches JSON strings escaped, so it comes back byte for byte
// and cannot break out of its string.
TEST(DictobjCompact, StringsAreEscaped) {
    // The value holds a backslash, a tab, a newline, a BEL control byte and a trailing backslash.
    // Each must survive the trip through a JSON string and come back unchanged.
    const std::string odd = std::string("back\\slash tab\tline\nbell\x07 end\\");
    // "j : 2" after the quoted value shows the string closed at its own quote and did not take in
    // the rest of the text.
    std::string text = "k : \"" + odd + "\" j : 2";
    Dict x;
    ASSERT_EQ(dictobj_dictionaryfromstring(&x.d, text.c_str(), 0, nullptr), 0);
    t_symbol *s = nullptr;
    ASSERT_EQ(dictionary_getsym(x.d, S("k"), &s), 0);
    EXPECT_EQ(std::string(s->name), odd);
    t_atom_long j = 0;
    EXPECT_EQ(dictionary_getlong(x.d, S("j"), &j), 0);
    EXPECT_EQ(j, 2);

    // A backslash ending a value must not swallow the closing quote.
    Dict y;
    // Unquoted keys and values ending in a backslash keep it, and the atoms text prints them as
    // given.
    ASSERT_EQ(dictobj_dictionaryfromstring(&y.d, "a\\ : x\\ b : 1", 0, nullptr), 0);
    EXPECT_EQ(atoms_of(y.d), "a\\ : x\\ b : 1");
}

TEST(DictobjCompact, TextWithoutKeysGivesNoDictionary) {
    // Text with no "key :" pair, and empty text, both give JSON that is only a closing brace
    // between newlines; json_of still checks that the size matches.
    EXPECT_EQ(json_of("just words"), "\n}\n");
    EXPECT_EQ(json_of(""), "\n}\n");
    Dict x;
    char why[4096] = "";
    // The call fails, leaves x.d null and writes a reason into the 4096-byte buffer.
    EXPECT_NE(dictobj_dictionaryfromstring(&x.d, "just words", 0, why), 0);
    EXPECT_EQ(x.d, nullptr);
    EXPECT_NE(why[0], '\0') << "the reader explains";
}

TEST(DictobjCompact, MalformedTextNeverCrashes) {
    // Stray colons and braces, unclosed quotes and braces, control bytes and chained colons.
    const char *texts[] = {":", "::", ": :", "{", "}", "{{{", "}}} : {", "a : {", "a : } }", "\"", "a : \"open",
                           "a : : : b", "{ : }", "a : { b : } c", "\x01\x02 : \x7f", "a : 1 : 2 : 3"};
    for (const char *t : texts) {
        Dict x;
        t_kivo_err err = dictobj_dictionaryfromstring(&x.d, t, 0, nullptr);
        // Success and a non-null dictionary go together, as do failure and null. A fresh Dict each
        // round frees any dictionary that was made.
        EXPECT_TRUE(err == 0 ? x.d != nullptr : x.d == nullptr) << t;
    }
}

TEST(DictobjText, ArgumentsAndJsonFlag) {
    // A null output pointer is refused with KIVO_ERR_INVALID_PTR before any text is read.
    EXPECT_EQ(dictobj_dictionaryfromstring(nullptr, "a : 1", 0, nullptr), KIVO_ERR_INVALID_PTR);
    Dict x;
    x.d = dictionary_new();
    // Flag 1 reads the text as JSON instead of compact text; the array value becomes the two atoms
    // "1 2".
    ASSERT_EQ(dictobj_dictionaryfromstring(&x.d, "{\"z\": [1, 2]}", 1, nullptr), 0);
    EXPECT_EQ(atoms_of(x.d), "z : 1 2") << "the old dictionary is replaced";
    // A JSON array is not a dictionary.
    EXPECT_EQ(dictobj_dictionaryfromstring(&x.d, "[1, 2]", 1, nullptr), -1);
    // After the refusal the output is null, so the Dict destructor has nothing to free.
    EXPECT_EQ(x.d, nullptr);
}

TEST(DictobjText, FromAtoms) {
    Dict x;
    // Each ":" atom separates a key from its values. "two words" is a single symbol atom, and "n"
    // gets the long and the float as a two-value array.
    std::vector<t_atom> av = {Y("name"), Y(":"), Y("two words"), Y("n"), Y(":"), L(3), F(2.5)};
    ASSERT_EQ(dictobj_dictionaryfromatoms(&x.d, static_cast<long>(av.size()), av.data()), 0);
    EXPECT_EQ(atoms_of(x.d), "name : two words n : 3 2.5");
    t_symbol *two = nullptr;
    EXPECT_EQ(dictionary_getsym(x.d, S("name"), &two), 0);
    EXPECT_STREQ(two ? two->name : "", "two words") << "quoted as one value";

    Dict j;
    std::vector<t_atom> json = {Y("{\"k\": 7}")};
    // With one symbol holding JSON, the extended reader parses that symbol as JSON; the second
    // argument is passed as nullptr.
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&j.d, nullptr, 1, json.data()), 0);
    EXPECT_EQ(atoms_of(j.d), "k : 7");

    Dict c;
    std::vector<t_atom> one = {Y("k : 8")};
    // One symbol holding compact text is accepted as well.
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&c.d, nullptr, 1, one.data()), 0);
    EXPECT_EQ(atoms_of(c.d), "k : 8");

    // Compact text that begins with a digit is not mistaken for compressed text.
    Dict digit;
    std::vector<t_atom> seven = {Y("7 : x")};
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&digit.d, nullptr, 1, seven.data()), 0);
    EXPECT_EQ(atoms_of(digit.d), "7 : x");

    Dict m;
    // With more than one atom, the atoms are read as compact text like dictobj_dictionaryfromatoms
    // does.
    std::vector<t_atom> many = {Y("k"), Y(":"), L(1), L(2)};
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&m.d, nullptr, 4, many.data()), 0);
    EXPECT_EQ(atoms_of(m.d), "k : 1 2");

    // A string holding compressed JSON.
    t_handle packed = sysmem_newhandle(0);
    const char *src = "{\"z\": \"zip\"}";
    ASSERT_EQ(compression_compressjson_headless(src, static_cast<int>(strlen(src)), packed), 0);
    std::string packed_text(*packed);
    sysmem_freehandle(packed);
    // The compressed case is checked only when the packed text starts with a digit; otherwise the
    // block asserts nothing.
    if (!packed_text.empty() && packed_text[0] >= '0' && packed_text[0] <= '9') {
        Dict z;
        std::vector<t_atom> zipped = {Y(packed_text.c_str())};
        EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&z.d, nullptr, 1, zipped.data()), 0);
        EXPECT_EQ(atoms_of(z.d), "z : zip");
    }

    Dict none;
    std::vector<t_atom> bad = {L(1)};
    // A lone long atom and an empty atom list are both refused with -1.
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&none.d, nullptr, 1, bad.data()), -1);
    EXPECT_EQ(dictobj_dictionaryfromatoms_extended(&none.d, nullptr, 0, nullptr), -1);
}

// Builds a dictionary with a long, a nested dictionary and an empty nested dictionary; the empty
// one prints as "{ }".
TEST(DictobjAtoms, NestedFormAndBufferReuse) {
    Dict x;
    x.d = dictionary_new();
    dictionary_appendlong(x.d, S("a"), 1);
    t_dictionary *b = dictionary_new();
    dictionary_appendlong(b, S("c"), 2);
    dictionary_appenddictionary(x.d, S("b"), reinterpret_cast<t_object *>(b));
    dictionary_appenddictionary(x.d, S("e"), reinterpret_cast<t_object *>(dictionary_new()));
    EXPECT_EQ(atoms_of(x.d), "a : 1 b : { c : 2 } e : { }");

    // The caller's block is reused and grown.
    long argc = 1;
    // A one-atom block from sysmem_newptr goes in with argc 1. The conversion must grow it to 14
    // atoms: a : 1 (3), b : { c : 2 } (7), e : { } (4).
    auto *argv = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
    ASSERT_EQ(dictobj_dictionarytoatoms(x.d, &argc, &argv), 0);
    EXPECT_EQ(argc, 14);
    EXPECT_EQ(text_of(argc, argv), "a : 1 b : { c : 2 } e : { }");
    sysmem_freeptr(argv);

    Dict empty;
    empty.d = dictionary_new();
    argc = 0;
    argv = nullptr;
    // An empty dictionary yields -1, not an empty list.
    EXPECT_EQ(dictobj_dictionarytoatoms(empty.d, &argc, &argv), -1);
}

// An empty fixture that only groups the registry tests.
class DictobjRegistry : public ::testing::Test {};

TEST_F(DictobjRegistry, RegisterFindCloneRelease) {
    // Registering under the empty symbol makes the kernel choose a name and write it back through
    // &name. The checks below expect 10 characters starting with 'u'.
    t_symbol *name = S("");
    t_dictionary *d = dictobj_register(dictionary_new(), &name);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(strlen(name->name), 10u) << name->name;
    EXPECT_EQ(name->name[0], 'u');
    EXPECT_EQ(dictobj_namefromptr(d), name);
    dictionary_appendlong(d, S("k"), 5);

    // A lookup takes a reference to the same pointer; dictobj_release gives it back, so the counts
    // stay balanced.
    t_dictionary *found = dictobj_findregistered_retain(name);
    EXPECT_EQ(found, d);
    dictobj_release(found);

    // Cloning gives a separate, unregistered dictionary with the same entries, which the caller
    // frees with object_free.
    t_dictionary *copy = dictobj_findregistered_clone(name);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, d);
    EXPECT_EQ(dictobj_namefromptr(copy), nullptr);
    EXPECT_EQ(atoms_of(copy), "k : 5");
    object_free(copy);

    // The name taken: the kernel keeps the first and frees the newcomer.
    t_symbol *same = name;
    // Registering a new dictionary under a taken name returns the existing holder with a
    // reference, which is released next. The newcomer is not returned.
    t_dictionary *again = dictobj_register(dictionary_new(), &same);
    EXPECT_EQ(again, d);
    dictobj_release(again);
    // This lookup takes another reference, which the next line releases.
    EXPECT_EQ(dictobj_findregistered_retain(name), d) << "the first holder still has it";
    dictobj_release(d);

    // After unregistering, lookups by name miss and the pointer has no name. The dictionary itself
    // lives on until object_free.
    EXPECT_EQ(dictobj_unregister(d), 0);
    EXPECT_EQ(dictobj_findregistered_retain(name), nullptr);
    EXPECT_EQ(dictobj_namefromptr(d), nullptr);
    object_free(d);
    // Unknown names give null from both the clone and the retain lookups.
    EXPECT_EQ(dictobj_findregistered_clone(S("kvt_nosuchdict")), nullptr);
    EXPECT_EQ(dictobj_findregistered_retain(S("kvt_nosuchdict")), nullptr);
    EXPECT_EQ(dictobj_namefromptr(nullptr), nullptr);
}

TEST(DictobjKeys, PathsAndIndexes) {
    Dict x;
    ASSERT_EQ(dictobj_dictionaryfromstring(&x.d, "a : { b : { c : 1 } } list : 1 2 3", 0, nullptr), 0);
    t_dictionary *a = nullptr, *b = nullptr;
    // The nested dictionaries are fetched so that each case can compare the target pointer that
    // dictobj_key_parse returns.
    dictionary_getdictionary(x.d, S("a"), reinterpret_cast<t_object **>(&a));
    dictionary_getdictionary(a, S("b"), reinterpret_cast<t_object **>(&b));
    ASSERT_NE(b, nullptr);

    // Index text is read with its base: "0x10" is 16 and "010" is 8. A non-numeric index
    // ("list[x]") leaves -1 but still strips the brackets. A "]" with no "[" stays in the key.
    // "a::b::c" walks to dictionary b with key c. A long key becomes its decimal text.
    struct Case {
        t_atom key;
        t_dictionary *dict;
        const char *name;
        long index;
    } cases[] = {
        {Y("plain"), x.d, "plain", -1},
        {Y("list[2]"), x.d, "list", 2},
        {Y("list[0x10]"), x.d, "list", 16},
        {Y("list[010]"), x.d, "list", 8},
        {Y("list[x]"), x.d, "list", -1},
        {Y("odd]"), x.d, "odd]", -1},
        {Y("a::b::c"), b, "c", -1},
        {Y("a::b::c[1]"), b, "c", 1},
        {L(42), x.d, "42", -1},
    };
    for (Case &c : cases) {
        t_dictionary *target = nullptr;
        t_symbol *key = nullptr;
        long index = -1;
        // The first argument is null and the create flag 0, so no path dictionary may be made.
        EXPECT_EQ(dictobj_key_parse(nullptr, x.d, &c.key, 0, &target, &key, &index), 0) << c.name;
        EXPECT_EQ(target, c.dict) << c.name;
        ASSERT_NE(key, nullptr);
        EXPECT_STREQ(key->name, c.name);
        EXPECT_EQ(index, c.index) << c.name;
    }
    // Without an index output the key stays whole.
    t_dictionary *target = nullptr;
    t_symbol *key = nullptr;
    t_atom k = Y("list[2]");
    // With no index output, the brackets are not split off.
    EXPECT_EQ(dictobj_key_parse(nullptr, x.d, &k, 0, &target, &key, nullptr), 0);
    EXPECT_STREQ(key->name, "list[2]");

    t_atom f = F(1.5);
    // A float key cannot be used and is refused with -1.
    EXPECT_EQ(dictobj_key_parse(nullptr, x.d, &f, 0, &target, &key, nullptr), -1);
}

TEST(DictobjKeys, MissingDictionaryOnThePath) {
    Dict x;
    x.d = dictionary_new();
    dictionary_appendlong(x.d, S("n"), 1);
    t_dictionary *target = nullptr;
    t_symbol *key = nullptr;
    t_atom k = Y("a::b");
    {
        // Posts are collected only inside this block.
        PostCapture posts;
        // Without the create flag, a missing "a" fails with -1 and posts one error naming the key.
        EXPECT_EQ(dictobj_key_parse(nullptr, x.d, &k, 0, &target, &key, nullptr), -1);
        EXPECT_EQ(posts.texts(POST_KIND_ERROR),
                  std::vector<std::string>{"no dictionary named a, cannot access values"});
        EXPECT_FALSE(dictionary_hasentry(x.d, S("a"))) << "nothing is made";

        // The global quiet flag hides that error. It is reset at once so that later calls post
        // again.
        dictobj_key_parse_quiet = 1;
        EXPECT_EQ(dictobj_key_parse(nullptr, x.d, &k, 0, &target, &key, nullptr), -1);
        dictobj_key_parse_quiet = 0;
        EXPECT_TRUE(posts.texts(POST_KIND_ERROR).empty());
    }
    // With the create flag, "a" is made as a new dictionary and returned as the target, with "b"
    // left as the key.
    EXPECT_EQ(dictobj_key_parse(nullptr, x.d, &k, 1, &target, &key, nullptr), 0);
    EXPECT_STREQ(key->name, "b");
    t_object *a = nullptr;
    ASSERT_EQ(dictionary_getdictionary(x.d, S("a"), &a), 0);
    EXPECT_EQ(target, reinterpret_cast<t_dictionary *>(a));

    // A value that is not a dictionary is replaced when creating.
    t_atom through = Y("n::m");
    // "n" held the long 1; creating through it puts a dictionary in its place.
    EXPECT_EQ(dictobj_key_parse(nullptr, x.d, &through, 1, &target, &key, nullptr), 0);
    EXPECT_TRUE(dictionary_entryisdictionary(x.d, S("n")));

    // Long and degenerate paths are cut or refused, never overrun.
    std::string lengthy;
    // 1500 "a::" segments, 4500 characters in all.
    for (int i = 0; i < 1500; ++i) lengthy += "a::";
    // Only the return matters here: these paths must come back without a crash. Their results are
    // not checked.
    const char *odd[] = {"::", "::::", "a::", "::b", "[::]", "a[::b]", "x[-1]::y", "x[99999999999]::y"};
    for (const char *p : odd) {
        t_atom o = Y(p);
        dictobj_key_parse_quiet = 1;
        dictobj_key_parse(nullptr, x.d, &o, 0, &target, &key, nullptr);
        dictobj_key_parse_quiet = 0;
    }
    t_atom big = Y(lengthy.c_str());
    // Even with the create flag and 1500 segments the parse returns 0; the dictionaries it made
    // are not inspected.
    EXPECT_EQ(dictobj_key_parse(nullptr, x.d, &big, 1, &target, &key, nullptr), 0);
}

TEST(DictobjValidate, FirstValues) {
    // Returns null when the text does not parse; both sides of each case here parse.
    auto parse = [](const char *t) {
        t_dictionary *d = nullptr;
        dictobj_dictionaryfromstring(&d, t, 0, nullptr);
        return d;
    };
    // In a template "*" accepts any value but the key must be present. Extra candidate keys and
    // key order do not matter. Long 1 and float 1.0 differ. "a : 1 2 3" accepts "a : 1", as the
    // first values agree.
    struct Case {
        const char *tmpl, *candidate;
        long ok;
    } cases[] = {
        {"a : *", "a : 5 b : 1", 1},
        {"a : *", "a : x", 1},
        {"a : *", "b : 1", 0},
        {"a : 1", "a : 1", 1},
        {"a : 1", "a : 1.0", 0},
        {"a : 1", "a : 2", 0},
        {"a : x b : 2", "b : 2 a : x", 1},
        {"a : 1 2 3", "a : 1", 1},
    };
    for (const Case &c : cases) {
        Dict t, k;
        t.d = parse(c.tmpl);
        k.d = parse(c.candidate);
        ASSERT_NE(t.d, nullptr);
        EXPECT_EQ(dictobj_validate(t.d, k.d), c.ok) << c.tmpl << " / " << c.candidate;
    }
    Dict t;
    t.d = parse("a : 1");
    // A null template or a null candidate makes validation return 0.
    EXPECT_EQ(dictobj_validate(t.d, nullptr), 0);
    EXPECT_EQ(dictobj_validate(nullptr, t.d), 0);
}

// A bare object whose single outlet the send tests write to.
struct Source {
    t_object ob;
    void *out;
};

t_object *new_source() {
    // The class is built and registered in "nobox" once, on the first call, through a static
    // initialised by a lambda.
    static t_class *c = [] {
        t_class *k = class_new("kvt_dictsource", nullptr, nullptr, sizeof(Source), nullptr, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    auto *x = static_cast<Source *>(object_alloc(c));
    x->out = outlet_new(x, nullptr);
    return &x->ob;
}

// Notes every message as "<selector> <atoms>", lists and ints included.
struct Heard {
    // Every message adds one line to the vector that lines points at.
    t_object ob;
    std::vector<std::string> *lines;
};

class Listener {
public:
    // Connects a fresh listening object to outlet 0 of src, so everything sent there ends up in
    // lines_.
    explicit Listener(t_object *src) {
        static t_class *c = [] {
            t_class *k = class_new("kvt_dictheard", nullptr, nullptr, sizeof(Heard), nullptr, 0);
            // Writes the selector alone when there are no atoms, or else the selector, a space and
            // the atoms text. The unary + turns the captureless lambda into a function pointer
            // that class_addmethod can take.
            auto note = +[](Heard *x, t_symbol *s, long argc, t_atom *argv) {
                std::string args = text_of(argc, argv);
                x->lines->push_back(args.empty() ? std::string(s->name) : std::string(s->name) + " " + args);
            };
            class_addmethod(k, kivo::test::as_method(note), "anything", AT_GIMME, 0);
            class_addmethod(k, kivo::test::as_method(note), "list", AT_GIMME, 0);
            // A bare int arrives through its own method and is noted as "int n".
            class_addmethod(k, kivo::test::as_method(+[](Heard *x, t_atom_long n) {
                                x->lines->push_back("int " + std::to_string(n));
                            }),
                            "int", AT_LONG, 0);
            class_register(S("nobox"), k);
            return k;
        }();
        heard_ = static_cast<Heard *>(object_alloc(c));
        // The listening object points into this Listener's own vector, so the Listener must stay
        // in place while messages arrive.
        heard_->lines = &lines_;
        outlet_add(outlet_nth(src, 0), heard_);
    }
    ~Listener() { object_free(heard_); }
    // Swaps the lines out, leaving the list empty for the next check.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

private:
    Heard *heard_;
    std::vector<std::string> lines_;
};

TEST(DictobjSafety, ObjectAtomsBecomeSymbols) {
    Dict anon;
    anon.d = dictionary_new();
    t_atom a = kivo::test::O(anon.d);
    // An object atom is turned into a symbol in place and the call returns 1. An unregistered
    // dictionary becomes "<dictionary-object>" and stays unregistered.
    EXPECT_EQ(dictobj_atom_safety(&a), 1);
    EXPECT_EQ(text_of(1, &a), "<dictionary-object>");
    EXPECT_EQ(dictobj_namefromptr(anon.d), nullptr) << "left unregistered";

    t_atomarray *arr = atomarray_new(0, nullptr);
    t_atom b = kivo::test::O(arr);
    EXPECT_EQ(dictobj_atom_safety(&b), 1);
    // Atomarrays, strings and objects of any other class get placeholders of their own kind.
    EXPECT_EQ(text_of(1, &b), "<atomarray-object>");
    object_free(arr);

    t_object *str = reinterpret_cast<t_object *>(string_new("x"));
    t_atom s = kivo::test::O(str);
    EXPECT_EQ(dictobj_atom_safety(&s), 1);
    EXPECT_EQ(text_of(1, &s), "<string-object>");
    object_free(str);

    t_object *other = new_source();
    t_atom o = kivo::test::O(other);
    EXPECT_EQ(dictobj_atom_safety(&o), 1);
    EXPECT_EQ(text_of(1, &o), "<other-object>");
    object_free(other);

    t_atom n = L(3);
    // A non-object atom is left as it is and the call returns 0.
    EXPECT_EQ(dictobj_atom_safety(&n), 0);
    EXPECT_EQ(n.type, AT_LONG);

    t_symbol *name = S("kvt_safe_named");
    t_dictionary *named = dictobj_register(dictionary_new(), &name);
    t_atom d = kivo::test::O(named);
    EXPECT_EQ(dictobj_atom_safety(&d), 1);
    // A registered dictionary becomes "obj:dictionary:" followed by its name.
    EXPECT_EQ(text_of(1, &d), "obj:dictionary:kvt_safe_named");
    // Freeing a registered dictionary also ends its registration, as the lookup below shows.
    object_free(named);
    EXPECT_EQ(dictobj_findregistered_retain(name), nullptr);
}

TEST(DictobjSend, SingleAndSeveralAtoms) {
    t_object *src = new_source();
    Listener taps(src);
    t_outlet *out = outlet_nth(src, 0);

    t_symbol *name = S("kvt_send_named");
    t_dictionary *d = dictobj_register(dictionary_new(), &name);
    t_atom one = kivo::test::O(d);
    // A lone dictionary atom goes out as "dictionary <name>". With a prefix, the prefix becomes
    // the selector in front of it.
    dictobj_outlet_atoms(out, 1, &one);
    dictobj_outlet_atoms_prefix(out, S("dict"), 1, &one);

    t_atom none = kivo::test::O(nullptr);
    // A null object atom sends nothing: the expected lines have no entry for it.
    dictobj_outlet_atoms(out, 1, &none);

    std::vector<t_atom> several = {Y("x"), kivo::test::O(d), L(2)};
    // Among several atoms a dictionary is written as its "obj:dictionary:" symbol, and the first
    // symbol is the selector.
    dictobj_outlet_atoms(out, 3, several.data());
    std::vector<t_atom> plain = {L(1), L(2)};
    dictobj_outlet_atoms_prefix(out, S("set"), 2, plain.data());
    // An empty prefix symbol makes the numbers go out under "list"; a single long goes out as
    // "int".
    dictobj_outlet_atoms_prefix(out, S(""), 2, plain.data());
    dictobj_outlet_atoms(out, 1, plain.data());

    EXPECT_EQ(taps.take(),
              (std::vector<std::string>{"dictionary kvt_send_named", "dict dictionary kvt_send_named",
                                        "x obj:dictionary:kvt_send_named 2", "set 1 2", "list 1 2", "int 1"}));

    // The references taken for the sends are given back: once its creator
    // lets go, the dictionary and its registration are gone.
    object_free(d);
    EXPECT_EQ(dictobj_findregistered_retain(name), nullptr);

    // A dictionary without a name is registered for a send of it alone.
    t_dictionary *anon = dictionary_new();
    t_atom a = kivo::test::O(anon);
    // Sending an unnamed dictionary registers it, and that name appears in the message.
    dictobj_outlet_atoms(out, 1, &a);
    t_symbol *given = dictobj_namefromptr(anon);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(taps.take(), std::vector<std::string>{std::string("dictionary ") + given->name});
    // Freeing it drops that registration too.
    object_free(anon);
    EXPECT_EQ(dictobj_findregistered_retain(given), nullptr);
    object_free(src);
}

TEST(DictobjSend, AtomArrays) {
    t_object *src = new_source();
    Listener taps(src);
    t_outlet *out = outlet_nth(src, 0);
    std::vector<t_atom> words = {Y("set"), L(1)};
    std::vector<t_atom> nums = {L(4), F(0.5)};
    t_atomarray *w = atomarray_new(2, words.data());
    t_atomarray *n = atomarray_new(2, nums.data());
    t_atomarray *e = atomarray_new(0, nullptr);
    // An array whose first atom is a symbol uses it as the selector, while all-number arrays go
    // out as "list". The empty array adds no line.
    outlet_atomarray(out, w);
    outlet_atomarray(out, n);
    outlet_atomarray(out, e);
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"set 1", "list 4 0.5"})) << "an empty list goes out as the kernel sends one";
    object_free(w);
    object_free(n);
    object_free(e);
    object_free(src);
}

} // namespace
