// What a patcher file holds comes back whole from a save: dictionaries that
// boxes keep from the file (in instance attributes, attribute values of the
// object inside a box, a subpatcher view's arguments), and box text of any
// length. Each patch is loaded, saved with "write" (over its own file),
// loaded again, saved elsewhere as --saveas does, and loaded once more;
// the value read from the last file must equal the one in the first. Run
// under AddressSanitizer, a box reading a dictionary the file reader has
// freed fails here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "box_support.h"
#include "files/loading_internal.h"
#include "files/path_internal.h"
#include "kivo/json.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_writer.h"

namespace unit_boxes_file_values_test {

namespace kb = kivo::test::boxes;
using kivo::test::as_method;
using kivo::test::S;

namespace {

// An object that keeps one atom as a saved attribute, as an object inside
// an object box may keep a dictionary.
struct Blob {
    t_object ob;
    t_atom blob;
};

void *blob_new(t_symbol *, long, t_atom *);

t_class *blob_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_blob", as_method(blob_new), nullptr, sizeof(Blob), nullptr, AT_GIMME, 0);
        class_addattr(k, attr_offset_new("blob", gensym("atom"), 0, nullptr, nullptr, offsetof(Blob, blob)));
        class_attr_addattr_parse(k, "blob", "save", gensym("long"), 0, "1");
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *blob_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<Blob *>(object_alloc(blob_class()));
    if (x) atom_setlong(&x->blob, 0);
    return x;
}

// A user-interface box keeping one atom as a saved attribute: typed in an
// object box, it replaces that box, taking the "@" arguments of its text.
struct UiBlob {
    t_jbox b;
    t_atom blob;
};

void *uiblob_new(t_symbol *, long, t_atom *);

t_class *uiblob_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_uiblob", as_method(uiblob_new), as_method(kb::uibox_free), sizeof(UiBlob),
                               nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, kb::kUiFlags);
        class_set_ui(k);
        class_addattr(k, attr_offset_new("blob", gensym("atom"), 0, nullptr, nullptr, offsetof(UiBlob, blob)));
        class_attr_addattr_parse(k, "blob", "save", gensym("long"), 0, "1");
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// Made from an object box's text, the dictionary names no patcher: the
// box goes into the one being filled.
void *uiblob_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (d && !dictionary_hasentry(d, S("#P")) && S("#P")->thing)
        dictionary_appendobject_flags(d, S("#P"), S("#P")->thing, DICTIONARY_ENTRY_FLAG_NOFREE);
    return kb::make_uibox(uiblob_class(), kb::kUiFlags, argc, argv);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A value as text that does not depend on the order of a dictionary's keys.
std::string canon(const t_atom *a) {
    switch (atom_gettype(a)) {
    case AT_LONG: return std::to_string(atom_getlong(a));
    case AT_FLOAT: return std::to_string(atom_getfloat(a));
    case AT_SYM: return "'" + std::string(atom_getsym(a)->name) + "'";
    case AT_OBJ: break;
    default: return "?";
    }
    t_object *o = static_cast<t_object *>(atom_getobj(a));
    if (!o) return "null";
    t_symbol *cls = object_classname(o);
    if (cls == gensym("string")) return "'" + std::string(string_getptr(reinterpret_cast<t_string *>(o))) + "'";
    if (cls == gensym("atomarray")) {
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &ac, &av);
        std::string out = "[";
        for (long i = 0; i < ac; ++i) out += (i ? "," : "") + canon(av + i);
        return out + "]";
    }
    if (cls != gensym("dictionary")) return "<" + std::string(cls->name) + ">";
    auto *d = reinterpret_cast<t_dictionary *>(o);
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys(d, &n, &keys);
    std::vector<std::string> parts;
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        dictionary_getatoms_ext(d, keys[i], 0, &ac, &av);
        std::string v;
        // An entry of several atoms is an array; one atom is itself.
        if (dictionary_entryisatomarray(d, keys[i])) {
            v = "[";
            for (long j = 0; j < ac; ++j) v += (j ? "," : "") + canon(av + j);
            v += "]";
        } else if (ac == 1) {
            v = canon(av);
        }
        parts.push_back(std::string(keys[i]->name) + ":" + v);
    }
    if (keys) dictionary_freekeys(d, n, keys);
    std::sort(parts.begin(), parts.end());
    std::string out = "{";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "," : "") + parts[i];
    return out + "}";
}

class FileValues : public kb::BoxTest {
protected:
    void SetUp() override {
        kb::BoxTest::SetUp();
        blob_class();
        uiblob_class();
        char tmpl[] = "/tmp/kivo-values-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = path_fromnativefolder(dir_.c_str());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        kb::BoxTest::TearDown();
    }
    // A patcher file holding the one box.
    static std::string patch_of(const std::string &box) {
        return R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[{"box":)" + box +
               R"(}],"lines":[]}})";
    }
    void put(const char *name, const std::string &text) { std::ofstream(dir_ + "/" + name) << text; }
    t_object *load(const char *name) { return static_cast<t_object *>(fileload(name, path_)); }
    // The file's first box dictionary's value under key, as canon() writes
    // it ("" when the file or the key is missing).
    std::string value_in(const char *name, const char *key) {
        const std::string text = read_file(dir_ + "/" + name);
        t_atom result;
        atom_setobj(&result, nullptr);
        t_jsonreader *reader = jsonreader_new();
        const long err = jsonreader_parse(reader, text.c_str(), &result);
        object_free(reader);
        if (err || atom_gettype(&result) != AT_OBJ || !atom_getobj(&result)) return "";
        auto *top = static_cast<t_dictionary *>(atom_getobj(&result));
        std::string out;
        t_object *patcher = nullptr, *boxes = nullptr;
        if (!dictionary_getdictionary(top, S("patcher"), &patcher) &&
            !dictionary_getatomarray(reinterpret_cast<t_dictionary *>(patcher), S("boxes"), &boxes)) {
            long ac = 0;
            t_atom *av = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(boxes), &ac, &av);
            t_object *box = nullptr;
            if (ac > 0 && !dictionary_getdictionary(static_cast<t_dictionary *>(atom_getobj(av)), S("box"), &box)) {
                auto *bd = reinterpret_cast<t_dictionary *>(box);
                if (dictionary_hasentry(bd, S(key))) {
                    // The key alone, as a dictionary of one entry.
                    t_dictionary *one = dictionary_new();
                    t_symbol *keys[] = {S(key), nullptr};
                    dictionary_copyentries(bd, one, keys);
                    t_atom a;
                    atom_setobj(&a, one);
                    out = canon(&a);
                    object_free(one);
                }
            }
        }
        object_free(top);
        return out;
    }
    // Load, "write", load, save as another file, load: the value under key
    // in the last file, and in the first.
    void round_trip(const std::string &box, const char *key) {
        put("first.kivopat", patch_of(box));
        const std::string want = value_in("first.kivopat", key);
        ASSERT_FALSE(want.empty()) << key;
        t_object *p = load("first.kivopat");
        ASSERT_NE(p, nullptr);
        object_method(p, S("write"));
        object_free(p);
        ASSERT_EQ(value_in("first.kivopat", key), want) << "after \"write\"";
        p = load("first.kivopat");
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(jpatcher_saveto(p, nullptr, "second.kivopat", path_, 0), 0);
        object_free(p);
        EXPECT_EQ(value_in("second.kivopat", key), want) << "after saving as another file";
        p = load("second.kivopat");
        ASSERT_NE(p, nullptr);
        object_free(p);
    }
    std::string dir_;
    short path_ = 0;
};

// Dictionaries a box keeps from its file, at any depth and inside arrays,
// handed to instance attributes, to the attributes of the object inside an
// object box and to a subpatcher view's arguments.
TEST_F(FileValues, DictionariesKeptByBoxesSurviveSaving) {
    struct Case {
        const char *what;
        const char *box;
        const char *key;
    } cases[] = {
        {"instance attribute", R"({"id":"obj-1","kivoclass":"newobj","text":"kvt_blob","patching_rect":[10,10,60,22],
             "instance_attributes":{"meta":{"a":1,"b":{"c":[1,2,{"d":"deep"}]}},"plain":3}})",
         "instance_attributes"},
        {"instance attribute array", R"({"id":"obj-1","kivoclass":"newobj","text":"kvt_blob","patching_rect":[10,10,60,22],
             "instance_attributes":{"meta":[1,{"x":{"y":1}},[2,{"z":3}],"s"]}})",
         "instance_attributes"},
        {"instance attribute of a user-interface box", R"({"id":"obj-1","kivoclass":"kvt_uibox","patching_rect":[10,10,40,40],
             "instance_attributes":{"meta":{"k":{"v":[1.5,"w"]}}}})",
         "instance_attributes"},
        {"object attribute", R"({"id":"obj-1","kivoclass":"newobj","text":"kvt_blob","patching_rect":[10,10,60,22],
             "saved_object_attributes":{"blob":{"x":{"y":[1,{"z":2}]}}}})",
         "saved_object_attributes"},
        {"subpatcher view arguments", R"({"id":"obj-1","kivoclass":"bpatcher","patching_rect":[10,50,100,100],"embed":1,
             "args":[1,{"k":"v","n":{"m":2}}],
             "patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[],"lines":[]}})",
         "args"},
        {"subpatcher view argument dictionary", R"({"id":"obj-1","kivoclass":"bpatcher","patching_rect":[10,50,100,100],"embed":1,
             "args":{"k":"v","n":{"m":[2,{"o":3}]}},
             "patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[],"lines":[]}})",
         "args"},
        {"placeholder", R"({"id":"obj-1","kivoclass":"kvt_nosuchclass","patching_rect":[10,10,60,22],
             "extra":{"a":{"b":[1,{"c":2}]}}})",
         "extra"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        round_trip(c.box, c.key);
    }
}

// Attribute-attributes from the file may hold dictionaries: they stay
// readable once the file's dictionary is gone.
TEST_F(FileValues, AttributeAttributeDictionariesOutliveTheFile) {
    put("aa.kivopat", patch_of(R"({"id":"obj-1","kivoclass":"kvt_uibox","patching_rect":[10,10,40,40],
        "saved_attribute_attributes":{"level":{"label":{"x":{"y":[1,{"z":2}]}}}}})"));
    t_object *p = load("aa.kivopat");
    ASSERT_NE(p, nullptr);
    t_object *box = jpatcher_get_firstobject(p);
    ASSERT_NE(box, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_attr_getvalueof(box, S("level"), S("label"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(canon(av), "{x:{y:[1,{z:2}]}}");
    sysmem_freeptr(av);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "aa2.kivopat", path_, 0), 0);
    object_free(p);
}

// A subpatcher view passes its arguments, dictionaries among them, to its
// patcher, whose boxes substitute them for "#1": nothing is freed twice.
TEST_F(FileValues, DictionaryArgumentsReachInnerBoxes) {
    round_trip(R"({"id":"obj-1","kivoclass":"bpatcher","patching_rect":[10,50,100,100],"embed":1,
        "args":[{"k":"v"},{"n":{"m":2}}],
        "patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[
          {"box":{"id":"obj-2","kivoclass":"kvt_uibox","patching_rect":[1,1,20,20],"tags":["#1",{"a":1}],"more":"#2"}},
          {"box":{"id":"obj-3","kivoclass":"newobj","text":"kvt_blob #1 #2","patching_rect":[1,30,20,20]}}],
        "lines":[]}})",
               "args");
}

// "@blob #1" in an object box of a subpatcher whose first argument is a
// dictionary: the box text then points at the patcher's own dictionary,
// which the dictionaries made from the "@" arguments (to make the object,
// then the box that replaces the object box) must only borrow.
TEST_F(FileValues, DictionaryArgumentsInAttributeArgumentsAreBorrowed) {
    const char *want = "{k:'v',n:{m:[2,{o:3}]}}";
    put("lent.kivopat", patch_of(R"({"id":"obj-1","kivoclass":"bpatcher","patching_rect":[10,50,100,100],"embed":1,
        "args":{"k":"v","n":{"m":[2,{"o":3}]}},
        "patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[
          {"box":{"id":"obj-2","kivoclass":"newobj","text":"kvt_uiblob @blob #1","patching_rect":[1,1,20,20]}}],
        "lines":[]}})"));
    const std::string args = value_in("lent.kivopat", "args");
    // The value of the box that replaced the object box.
    auto check = [&](t_object *p) {
        t_object *view = jpatcher_get_firstobject(p);
        ASSERT_NE(view, nullptr);
        t_object *inner = jbox_get_object(view);
        ASSERT_TRUE(inner && object_classname(inner) == S("jpatcher"));
        t_object *box = jpatcher_get_firstobject(inner);
        ASSERT_NE(box, nullptr);
        ASSERT_STREQ(object_classname(box)->name, "kvt_uiblob");
        EXPECT_EQ(canon(&reinterpret_cast<UiBlob *>(box)->blob), want);
    };
    t_object *p = load("lent.kivopat");
    ASSERT_NE(p, nullptr);
    check(p);
    object_method(p, S("write"));
    object_free(p);
    EXPECT_EQ(value_in("lent.kivopat", "args"), args);
    p = load("lent.kivopat");
    ASSERT_NE(p, nullptr);
    check(p);
    object_free(p);
}

// Box text is kept whole however many atoms it holds: object boxes (with
// and without their class), subpatchers, and message boxes; and so are a
// subpatcher view's arguments.
TEST_F(FileValues, LongBoxTextSurvivesSaving) {
    std::string words, list;
    for (int i = 0; i < 10000; ++i) {
        words += (i ? " " : "") + std::to_string(i);
        list += (i ? "," : "") + std::to_string(i);
    }
    const std::string rect = R"("patching_rect":[10,10,60,22])";
    const std::pair<std::string, const char *> cases[] = {
        {R"({"id":"obj-1","kivoclass":"newobj","text":"kvt_blob )" + words + "\"," + rect + "}", "text"},
        {R"({"id":"obj-1","kivoclass":"newobj","text":"kvt_nosuchclass )" + words + "\"," + rect + "}", "text"},
        {R"({"id":"obj-1","kivoclass":"newobj","text":"p sub )" + words + "\"," + rect +
             R"(,"patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[],"lines":[]}})",
         "text"},
        {R"({"id":"obj-1","kivoclass":"message","text":")" + words + "\"," + rect + "}", "text"},
        {R"({"id":"obj-1","kivoclass":"kvt_nosuchclass","extra":")" + words + "\"," + rect + "}", "extra"},
        {R"({"id":"obj-1","kivoclass":"bpatcher","embed":1,"args":[)" + list + "]," + rect +
             R"(,"patcher":{"fileversion":1,"rect":[0,0,100,100],"boxes":[],"lines":[]}})",
         "args"},
    };
    for (const auto &[box, key] : cases) {
        SCOPED_TRACE(box.substr(0, 60));
        round_trip(box, key);
    }
}

// Boxes made by scripting keep their whole text too.
TEST_F(FileValues, ScriptedBoxesKeepLongText) {
    std::vector<t_atom> av = {kivo::test::Y("newobject"), kivo::test::Y("kvt_blob")};
    for (int i = 0; i < 10000; ++i) av.push_back(kivo::test::L(i));
    object_method_typed(patcher_, S("script"), static_cast<long>(av.size()), av.data(), nullptr);
    std::vector<t_atom> nd = {kivo::test::Y("newdefault"), kivo::test::Y("named"), kivo::test::L(10),
                              kivo::test::L(10), kivo::test::Y("kvt_blob")};
    for (int i = 0; i < 10000; ++i) nd.push_back(kivo::test::L(i));
    object_method_typed(patcher_, S("script"), static_cast<long>(nd.size()), nd.data(), nullptr);
    long made = 0;
    for (t_object *box = jpatcher_get_firstobject(patcher_); box; box = jbox_get_nextobject(box)) {
        t_jbox *b = jbox_cast(box);
        ASSERT_TRUE(b && b->b_text);
        ASSERT_EQ(b->b_text->a_argc, 10001);
        EXPECT_EQ(atom_getlong(b->b_text->a_argv + 10000), 9999);
        ++made;
    }
    EXPECT_EQ(made, 2);
}

} // namespace

}  // namespace unit_boxes_file_values_test
