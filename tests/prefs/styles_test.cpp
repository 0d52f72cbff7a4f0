// Styles: where a style-aware attribute finds its value (box, named style
// and parents, patcher, global style), the setter that keeps or drops the
// inherited state, equality, the dictionary form, the merge of a patcher's
// "styles", the style library folders and the style menu's handler.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../boxes/box_support.h"
#include "files/loading_internal.h"
#include "platform/fsys.h"
#include "prefs/styles.h"

namespace kb = kivo::test::boxes;
using kivo::test::F;
using kivo::test::O;
using kivo::test::S;
using kivo::test::Y;

namespace {

// A box class with two colours of its own, as box classes declare them.
struct StyleBox {
    // Placed first so the struct can be used where a box or object is expected.
    t_jbox b;
    // Both colours are four doubles, RGBA from 0 to 1, reached by the offsets given to the
    // attributes declared below.
    double bg[4];
    double text[4];
};

// Declared ahead because the class function and the constructor each name the other.
void *stylebox_new(t_symbol *, long argc, t_atom *argv);

// Builds the class once through a static initializer; later calls return the same class. The
// new-dictionary flag and jbox_initclass with font and text flags give the box its font
// attributes. Each colour attribute gets category Color and save 1, and the tests below show these
// attributes taking their values through the style chain. Registering in the box namespace lets
// make find the class by name.
t_class *stylebox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_stylebox", kivo::test::as_method(stylebox_new),
                               kivo::test::as_method(kb::uibox_free), sizeof(StyleBox), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, JBOX_FLAG_FONTATTR | JBOX_FLAG_TEXT);
        for (const char *name : {"bgcolor", "textcolor"}) {
            // The first letter picks the field: bgcolor goes to bg and textcolor to text.
            long off = name[0] == 'b' ? offsetof(StyleBox, bg) : offsetof(StyleBox, text);
            class_addattr(k, attr_offset_array_new(name, gensym("float64"), 4, 0, nullptr, nullptr, 0, off));
            class_attr_addattr_parse(k, name, "category", gensym("symbol"), 0, "Color");
            class_attr_addattr_parse(k, name, "save", gensym("long"), 0, "1");
        }
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *stylebox_new(t_symbol *, long argc, t_atom *argv) {
    return kb::make_uibox(stylebox_class(), JBOX_FLAG_FONTATTR | JBOX_FLAG_TEXT, argc, argv);
}

// Reads an attribute into a four-atom buffer and rounds each component times 255, so 0.5 gives
// 127.5, which rounds to 128. A failing getter gives an empty vector, which never equals an
// expected colour.
std::vector<double> colour(t_object *x, const char *attr) {
    t_atom av[4];
    t_atom *p = av;
    long ac = 4;
    std::vector<double> out;
    if (object_attr_getvalueof(x, gensym(attr), &ac, &p)) return out;
    for (long i = 0; i < ac; ++i) out.push_back(std::round(atom_getfloat(p + i) * 255.0));
    return out;
}

// Builds the expected value on the same 0 to 255 scale. Alpha is given as a fraction, so the
// default 1 becomes 255.
std::vector<double> rgba255(double r, double g, double b, double a = 1) { return {r, g, b, a * 255}; }

// A new style with one colour, alpha 1, under the class key default, plus the given parent name.
t_style *style_with(const char *name, const char *attr, double r, double g, double b, const char *parent = "") {
    t_style *s = style_new(gensym(name));
    t_atom c[4] = {F(r), F(g), F(b), F(1)};
    style_setvalueof(s, gensym(attr), gensym("default"), 4, c);
    style_setparentname(s, gensym(parent));
    return s;
}

class Styles : public kb::BoxTest {
protected:
    // Registers the class so boxes can be made, then clears the style tables so styles added by
    // earlier tests cannot be found.
    void SetUp() override {
        kb::BoxTest::SetUp();
        stylebox_class();
        style_cleartables();
    }
    void TearDown() override {
        style_cleartables();
        kb::BoxTest::TearDown();
    }
    // Makes a kvt_stylebox in the fixture's patcher from the given JSON and returns it as an
    // object.
    t_object *box(const char *json = "{}") { return &make(json, nullptr, "kvt_stylebox")->b_ob; }
};

// With no styles added, every value comes from the global style and each is marked inherited. The
// style attribute itself is not style-aware.
TEST_F(Styles, ANewBoxShowsTheGlobalStyle) {
    t_object *b = box();
    EXPECT_EQ(colour(b, "bgcolor"), rgba255(74, 79, 77));
    EXPECT_EQ(colour(b, "textcolor"), rgba255(0, 0, 0));
    EXPECT_EQ(object_attr_getsym(b, S("fontname")), S("Arial"));
    EXPECT_EQ(object_attr_getfloat(b, S("fontsize")), 12.0);
    for (const char *a : {"bgcolor", "textcolor", "fontname", "fontsize"})
        EXPECT_TRUE(object_attr_getinherited(b, S(a))) << a;
    EXPECT_FALSE(object_attr_isstyleattr(b, S("style")));
}

// An object box made from a file: what it does not say, it inherits.
TEST_F(Styles, AnObjectBoxFromAFileInheritsWhatItDoesNotSay) {
    // Only obj-2 states a fontsize, so it alone holds 14 as its own while obj-1 shows the global
    // 12.
    const std::string text = R"({"patcher":{"fileversion":1,"boxes":[
        {"box":{"kivoclass":"newobj","text":"print a","id":"obj-1","patching_rect":[20,20,60,22]}},
        {"box":{"kivoclass":"newobj","text":"print b","id":"obj-2","fontsize":14.0,"patching_rect":[20,60,60,22]}}],
        "lines":[]}})";
    auto *p = static_cast<t_object *>(lowload_jpatcher_frombuffer(text.c_str(), static_cast<long>(text.size())));
    ASSERT_NE(p, nullptr);
    t_object *a = jpatcher_getboxfromid(p, S("obj-1")), *b = jpatcher_getboxfromid(p, S("obj-2"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(colour(a, "bgcolor"), rgba255(74, 79, 77));
    EXPECT_EQ(object_attr_getsym(a, S("fontname")), S("Arial"));
    EXPECT_EQ(object_attr_getfloat(a, S("fontsize")), 12.0);
    EXPECT_EQ(object_attr_getfloat(b, S("fontsize")), 14.0);
    EXPECT_FALSE(object_attr_getinherited(b, S("fontsize")));
    object_free(p);
}

// The chain: the box's named style, that style's parent, the patcher's own
// value, the global style; a multi style only for the classes it names.
TEST_F(Styles, ValuesComeThroughTheChainInOrder) {
    style_addtotable(style_with("blue", "textcolor", 0, 0, 1), 1); // library: parents are library styles
    // red's parent, blue, is a library style. red supplies bgcolor itself and textcolor through
    // blue, and parentstyle reports blue.
    style_addlocal(patcher_, style_with("red", "bgcolor", 1, 0, 0, "blue"));
    // A multi style's values reach only the classes it names, so a kvt_stylebox that names it
    // falls past it to the next link of the chain.
    t_style *multi = style_with("formessages", "bgcolor", 0, 1, 0);
    style_setmulti(multi, 1);
    style_addlocal(patcher_, multi);
    style_setvalueof(multi, S("bgcolor"), S("message"), 4, std::vector<t_atom>{F(0), F(1), F(0), F(1)}.data());

    t_object *red = box(R"({"style":"red"})");
    EXPECT_EQ(object_attr_getsym(red, S("style")), S("red"));
    EXPECT_EQ(colour(red, "bgcolor"), rgba255(255, 0, 0));
    EXPECT_EQ(colour(red, "textcolor"), rgba255(0, 0, 255));
    EXPECT_EQ(object_attr_getsym(red, S("parentstyle")), S("blue"));

    // Once the patcher has its own grey, a box with no style, a box naming a multi style for other
    // classes and a box naming a missing style all show 0.5 × 255 = 127.5, rounded to 128. red
    // keeps its own red.
    t_atom grey[4] = {F(0.5), F(0.5), F(0.5), F(1)};
    object_attr_setvalueof(patcher_, S("bgcolor"), 4, grey);
    EXPECT_FALSE(object_attr_getinherited(patcher_, S("bgcolor")));
    t_object *plain = box();
    t_object *other_class = box(R"({"style":"formessages"})");
    t_object *missing = box(R"({"style":"nosuchstyle"})");
    for (t_object *b : {plain, other_class, missing}) EXPECT_EQ(colour(b, "bgcolor"), rgba255(128, 128, 128));
    EXPECT_EQ(colour(red, "bgcolor"), rgba255(255, 0, 0));
    // For an unknown style name, parentstyle answers the name itself.
    EXPECT_EQ(object_attr_getsym(missing, S("parentstyle")), S("nosuchstyle"));
}

TEST_F(Styles, SettingTheShownValueKeepsItInherited) {
    t_object *b = box();
    // Setting the colour already shown, 74, 79, 77, leaves the attribute inherited; only a
    // different value makes it the box's own.
    t_atom same[4] = {F(74 / 255.0), F(79 / 255.0), F(77 / 255.0), F(1)};
    EXPECT_EQ(object_attr_setvalueof(b, S("bgcolor"), 4, same), 0);
    EXPECT_TRUE(object_attr_getinherited(b, S("bgcolor")));
    // 0.1, 0.2 and 0.3 times 255 are 25.5, 51 and 76.5, which round to 26, 51 and 77.
    t_atom mine[4] = {F(0.1), F(0.2), F(0.3), F(1)};
    EXPECT_EQ(object_attr_setvalueof(b, S("bgcolor"), 4, mine), 0);
    EXPECT_FALSE(object_attr_getinherited(b, S("bgcolor")));
    EXPECT_EQ(colour(b, "bgcolor"), rgba255(26, 51, 77));
    // The box now writes its own value; inherited ones stay out of the file.
    t_dictionary *d = save(reinterpret_cast<t_jbox *>(b));
    EXPECT_TRUE(has(d, "bgcolor"));
    EXPECT_FALSE(has(d, "textcolor"));
    EXPECT_FALSE(has(d, "style"));
    object_free(d);
    // Choosing a style that exists discards the box's own values.
    style_addlocal(patcher_, style_with("red", "bgcolor", 1, 0, 0));
    object_attr_setsym(b, S("style"), S("red"));
    EXPECT_TRUE(object_attr_getinherited(b, S("bgcolor")));
    EXPECT_EQ(colour(b, "bgcolor"), rgba255(255, 0, 0));
    // A style that does not exist leaves own values alone.
    object_attr_setvalueof(b, S("bgcolor"), 4, mine);
    object_attr_setsym(b, S("style"), S("nosuchstyle"));
    EXPECT_FALSE(object_attr_getinherited(b, S("bgcolor")));
}

// Colours compare after scaling to 8 bits. 0.2 × 255 = 51 and 0.201 × 255 = 51.255 both give 51,
// while 0.21 × 255 = 53.55 gives 54. Fill dictionaries compare entry by entry, so angles 270 and
// 90 differ.
TEST(StyleEqual, ColoursCompareAsEightBitComponentsAndFillsEntryByEntry) {
    // A gradient fill dictionary that differs only by its angle; the test frees each one after its
    // case.
    auto fill = [](double angle) {
        t_dictionary *d = dictionary_new();
        dictionary_appendsym(d, S("type"), S("gradient"));
        t_atom c[4] = {F(0.2), F(0.2), F(0.2), F(1)};
        dictionary_appendatoms(d, S("color"), 4, c);
        dictionary_appendfloat(d, S("angle"), angle);
        return d;
    };
    struct Case {
        const char *what;
        std::vector<t_atom> a, b;
        bool equal;
    } cases[] = {
        {"0.2 and 0.201 both show 51", {F(0.2), F(0), F(0), F(1)}, {F(0.201), F(0), F(0), F(1)}, true},
        {"0.2 and 0.21 show 51 and 54", {F(0.2), F(0), F(0), F(1)}, {F(0.21), F(0), F(0), F(1)}, false},
        {"every atom counts", {Y("Arial"), F(12)}, {Y("Arial"), F(14)}, false},
        {"symbols", {Y("Arial")}, {Y("Arial")}, true},
        {"counts", {F(1), F(2)}, {F(1), F(2), F(3)}, false},
        {"same fills", {O(fill(270))}, {O(fill(270))}, true},
        {"fills differing in one entry", {O(fill(270))}, {O(fill(90))}, false},
    };
    for (Case &c : cases) {
        t_style *a = style_new(S("a")), *b = style_new(S("b"));
        style_setvalueof(a, S("bgcolor"), S("default"), static_cast<long>(c.a.size()), c.a.data());
        style_setvalueof(b, S("bgcolor"), S("default"), static_cast<long>(c.b.size()), c.b.data());
        EXPECT_EQ(style_equal(a, b), c.equal ? 1 : 0) << c.what;
        // Frees the fill dictionaries made for this case's atoms, then the two styles.
        for (auto *v : {&c.a, &c.b})
            for (t_atom &x : *v)
                if (atomisdictionary(&x)) object_free(atom_getobj(&x));
        object_free(a);
        object_free(b);
    }
    // Attribute sets, class keys and the multi flag must match too.
    t_style *a = style_with("a", "bgcolor", 1, 0, 0), *b = style_with("b", "bgcolor", 1, 0, 0);
    EXPECT_EQ(style_equal(a, b), 1);
    // The multi flag alone makes the styles unequal. After it is cleared, an extra textcolor in
    // one style does too.
    style_setmulti(b, 1);
    EXPECT_EQ(style_equal(a, b), 0);
    style_setmulti(b, 0);
    t_atom c[4] = {F(0), F(0), F(0), F(1)};
    style_setvalueof(b, S("textcolor"), S("default"), 4, c);
    EXPECT_EQ(style_equal(a, b), 0);
    object_free(a);
    object_free(b);
}

// Reads the name, the parent and each class group. The empty list sets nothing, so empty stays
// inherited, and neither classname nor junk is written back. The output keys come in the order
// name, groups, parentstyle, multi, and reading them again gives an equal style.
TEST(StyleDictionary, ReadsGroupsAndWritesThemBackInOrder) {
    t_dictionary *d = kb::json(R"({"name":"dark","multi":0,"default":{"bgcolor":[0,0,0,1],
        "bgfillcolor":{"type":"color","color":[0,0,0,1]},"empty":[]},"message":{"textcolor":[1,1,1,1]},
        "parentstyle":"base","classname":"newobj","junk":3})");
    ASSERT_NE(d, nullptr);
    t_style *s = style_fromdictionary(d);
    object_free(d);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(style_getname(s), S("dark"));
    EXPECT_EQ(style_getparentname(s), S("base"));
    EXPECT_FALSE(object_attr_getinherited(reinterpret_cast<t_object *>(s), S("bgcolor")));
    EXPECT_TRUE(object_attr_getinherited(reinterpret_cast<t_object *>(s), S("empty")));
    EXPECT_TRUE(object_attr_getinherited(reinterpret_cast<t_object *>(s), S("fontname")));
    t_atom buf[4];
    t_atom *p = buf;
    long ac = 4;
    // A fill asked for four atoms answers its colour.
    ASSERT_EQ(style_getvalueof(s, S("bgfillcolor"), S("bgfillcolor"), S("kvt_x"), &ac, &p, nullptr), 0);
    EXPECT_EQ(ac, 4);
    // style_appendtodictionary writes into a dictionary that the caller owns and later frees.
    t_dictionary *out = dictionary_new();
    style_appendtodictionary(s, out);
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(out, &n, &keys);
    std::vector<std::string> got;
    for (long i = 0; i < n; ++i) got.push_back(keys[i]->name);
    dictionary_freekeys(out, n, keys);
    EXPECT_EQ(got, (std::vector<std::string>{"name", "default", "message", "parentstyle", "multi"}));
    t_style *again = style_fromdictionary(out);
    EXPECT_EQ(style_equal(s, again), 1);
    object_free(out);
    object_free(again);
    object_free(s);
}

// Pasted styles merge with the patcher's. A non-dictionary entry in the list is skipped. The
// renamed style's colour, 0.5 × 255 = 127.5, reads back as 128 on the box.
TEST_F(Styles, APatchersStylesMergeWithRenamesAndSaveBack) {
    style_addlocal(patcher_, style_with("red", "bgcolor", 1, 0, 0));
    style_addlocal(patcher_, style_with("green", "bgcolor", 0, 1, 0));
    // "green" equals the patcher's own and is dropped; "red" differs and
    // becomes "red-1", and the pasted box follows the rename.
    t_dictionary *d = kb::json(R"({"styles":[
        {"name":"red","default":{"bgcolor":[0.5,0,0,1]},"parentstyle":"","multi":0},
        {"name":"green","default":{"bgcolor":[0,1,0,1]},"parentstyle":"","multi":0},
        "not a style"],
      "boxes":[{"box":{"kivoclass":"kvt_stylebox","id":"obj-9","style":"red","patching_rect":[0,0,50,20]}}]})");
    ASSERT_NE(d, nullptr);
    jpatcher_pastefromdictionary(patcher_, d);
    object_free(d);
    long n = 0;
    t_symbol **names = nullptr;
    // The names come back sorted as green, red, red-1; the array is the caller's to free.
    style_getnames(patcher_, &n, &names);
    std::vector<std::string> got;
    for (long i = 0; i < n; ++i) got.push_back(names[i]->name);
    if (names) sysmem_freeptr(names);
    EXPECT_EQ(got, (std::vector<std::string>{"green", "red", "red-1"}));
    t_object *b = jpatcher_getboxfromid(patcher_, S("obj-9"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_attr_getsym(b, S("style")), S("red-1"));
    EXPECT_EQ(colour(b, "bgcolor"), rgba255(128, 0, 0));
    t_symbol *renamed = nullptr;
    EXPECT_EQ(style_lookuprename(patcher_, S("red"), &renamed), 0) << "renames end with the paste";

    // Saving writes one entry per local style, three here.
    t_dictionary *saved = dictionary_new();
    jpatcher_styles_appendtodictionary(patcher_, saved);
    t_object *arr = nullptr;
    ASSERT_EQ(dictionary_getatomarray(saved, S("styles"), &arr), 0);
    EXPECT_EQ(atomarray_getsize(reinterpret_cast<t_atomarray *>(arr)), 3);
    object_free(saved);
}

// Nothing is written until the patcher owns a colour. From the file, default_bgcolor sets the
// patcher's bgcolor. elementcolor given as a symbol is ignored and stays inherited, so the output
// then holds that one key.
TEST_F(Styles, PatcherStyleColoursAreWrittenOnlyWhenOwn) {
    t_dictionary *d = dictionary_new();
    jpatcher_stylecolors_appendtodictionary(patcher_, d);
    EXPECT_EQ(dictionary_getentrycount(d), 0);
    object_free(d);
    t_dictionary *in = kb::json(R"({"default_bgcolor":[1,0,0,1],"elementcolor":"bad"})");
    jpatcher_stylecolors_fromdictionary(patcher_, in);
    object_free(in);
    EXPECT_FALSE(object_attr_getinherited(patcher_, S("bgcolor")));
    EXPECT_TRUE(object_attr_getinherited(patcher_, S("elementcolor")));
    d = dictionary_new();
    jpatcher_stylecolors_appendtodictionary(patcher_, d);
    EXPECT_EQ(numbers(d, "default_bgcolor"), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ(dictionary_getentrycount(d), 1);
    object_free(d);
}

// These cases show the menu ids by range: ids from 2000 pick local styles, from 4000 library
// styles and from 6000 factory styles, each counted from the first of its kind. An index past the
// last style, -1, or 2000 with no local styles fails with -1. The 0x10000 bit is ignored. An id of
// 5 succeeds with the empty-named symbol.
TEST_F(Styles, MenuChoicesAreBoundedAndLibraryStylesCopiedOnce) {
    style_addtotable(style_with("lib", "bgcolor", 0, 0, 1), 1);
    style_addtotable(style_with("fac", "bgcolor", 0, 1, 1), 2);
    t_object *b = box();
    t_symbol *name = nullptr;
    struct Case {
        long id;
        long result;
        const char *name; // null: no name
    } cases[] = {{-1, -1, nullptr}, {5, 0, ""}, {6000, 0, "fac"}, {6001, -1, nullptr},
                 {4001, -1, nullptr}, {2000, -1, nullptr}, {0x10000 | 6000, 0, "fac"}};
    for (const Case &c : cases) {
        EXPECT_EQ(style_handlemenu(b, c.id, &name), c.result) << c.id;
        EXPECT_EQ(name, c.name ? S(c.name) : nullptr) << c.id;
    }
    // Choosing a library style copies it into the patcher as lib. Choosing it again reuses the
    // copy while the copy is unchanged.
    ASSERT_EQ(style_handlemenu(b, 4000, &name), 0);
    EXPECT_EQ(name, S("lib"));
    ASSERT_EQ(style_handlemenu(b, 4000, &name), 0);
    EXPECT_EQ(name, S("lib")) << "an unchanged copy is reused";
    t_style *copy = style_lookup(b, S("lib"));
    t_atom c[4] = {F(1), F(1), F(1), F(1)};
    // Once the copy differs from the library style, a new copy is made under the next suffix,
    // lib-1.
    style_setvalueof(copy, S("bgcolor"), S("default"), 4, c);
    ASSERT_EQ(style_handlemenu(b, 4000, &name), 0);
    EXPECT_EQ(name, S("lib-1"));
    // The local styles are now lib and lib-1 in sorted order, so 2001 picks the second.
    ASSERT_EQ(style_handlemenu(b, 2001, &name), 0);
    EXPECT_EQ(name, S("lib-1"));
}

// Library folders: later folders win; unreadable files are skipped.
TEST(StyleLibrary, FoldersAreReadInOrderAndBadFilesSkipped) {
    namespace fs = std::filesystem;
    // Starts from empty tables and writes under HOME; the root is removed at the end.
    style_cleartables();
    const fs::path root = fs::path(std::getenv("HOME")) / "stylelib";
    fs::create_directories(root / "user");
    fs::create_directories(root / "prefs" / "greenroom");
    auto write = [](const fs::path &p, const std::string &text) { std::ofstream(p) << text; };
    // Two files name dark. The prefs folder is read after user, so its bgcolor 0 replaces the user
    // file's 1.
    write(root / "user" / "dark.kivostyle", R"({"name":"dark","default":{"bgcolor":[1,1,1,1]}})");
    write(root / "prefs" / "dark.kivostyle", R"({"name":"dark","default":{"bgcolor":[0,0,0,1]}})");
    // A truncated file, a top-level list and a file without the .kivostyle ending each add no
    // style.
    write(root / "prefs" / "broken.kivostyle", R"({"name":"broken","default":{"bgcol)");
    write(root / "prefs" / "list.kivostyle", R"([1,2,3])");
    write(root / "prefs" / "notastyle.txt", R"({"name":"other"})");
    write(root / "prefs" / "greenroom" / "room.kivostyle", R"({"name":"room","default":{"bgcolor":[0,0,0,1]}})");
    {
        // Swallows the posts caused by the skipped files.
        kivo::test::PostCapture quiet;
        style_readfolder((root / "user").c_str(), 0);
        style_readfolder((root / "prefs").c_str(), 0);
        // Reads the subfolder with the second argument 1, unlike the other two folders.
        style_readfolder((root / "prefs" / "greenroom").c_str(), 1);
    }
    t_style *dark = style_lookup(nullptr, S("dark"));
    ASSERT_NE(dark, nullptr);
    auto *ob = reinterpret_cast<t_object *>(dark);
    EXPECT_FALSE(object_attr_getinherited(ob, S("bgcolor")));
    EXPECT_TRUE(object_attr_getinherited(ob, S("textcolor")));
    t_atom buf[4];
    t_atom *p = buf;
    long ac = 4;
    ASSERT_EQ(style_getvalueof(dark, S("bgcolor"), S("bgcolor"), S("default"), &ac, &p, nullptr), 0);
    EXPECT_EQ(atom_getfloat(buf), 0.0) << "the preferences folder's file wins";
    // other is missing because files with that ending are not read, not because of what the file
    // holds.
    EXPECT_EQ(style_lookup(nullptr, S("broken")), nullptr);
    EXPECT_EQ(style_lookup(nullptr, S("other")), nullptr);
    EXPECT_NE(style_lookup(nullptr, S("room")), nullptr) << "a greenroom factory style";
    long n = 0;
    t_symbol **names = nullptr;
    style_getnames(nullptr, &n, &names);
    std::vector<std::string> library;
    for (long i = 0; i < n; ++i) library.push_back(names[i]->name);
    if (names) sysmem_freeptr(names);
    // A library folder's subfolders hold library styles too.
    EXPECT_EQ(library, (std::vector<std::string>{"dark", "room"}));
    style_cleartables();
    fs::remove_all(root);
}

} // namespace

namespace {

// The texts of the menu's items, with kind 1 shown as "-"; a null menu gives an empty list.
std::vector<std::string> menu_texts(t_stylemenu *m) {
    std::vector<std::string> out;
    for (long i = 0; m && i < m->count; ++i)
        out.push_back(m->items[i].kind == 1 ? "-" : std::string(m->items[i].text->name));
    return out;
}

// With no styles anywhere, the menu is empty, nothing is checked (-1) and the section is 0.
TEST_F(Styles, TheMenuListsSectionsAndReportsTheCheckedEntry) {
    long pos = 0, section = 0;
    t_object *b = box();
    t_stylemenu *m = style_getmenu(b, S(""), 0, &pos, &section);
    EXPECT_EQ(m->count, 0);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(section, 0);
    style_freemenu(m);

    style_addlocal(patcher_, style_with("mine", "bgcolor", 1, 0, 0));
    style_addtotable(style_with("lib", "bgcolor", 0, 0, 1, "fac"), 1);
    style_addtotable(style_with("fac", "bgcolor", 0, 1, 1), 2);
    // Naming fac checks index 7, the factory entry, in section 4. The 0x10000 passed here is ORed
    // into each style's id, and style_handlemenu accepts such ids. A library style with a parent
    // shows that parent in its label.
    m = style_getmenu(b, S("fac"), 0x10000, &pos, &section);
    EXPECT_EQ(menu_texts(m), (std::vector<std::string>{"No Style", "-", "Local Styles:", "mine", "Library Styles:",
                                                       "lib (based on fac)", "Factory Styles:", "fac"}));
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(section, 4);
    EXPECT_EQ(m->items[3].id, 0x10000 | 2000);
    EXPECT_EQ(m->items[5].id, 0x10000 | 4000);
    style_freemenu(m);
    m = style_getmenu(b, S(""), 0, &pos, &section);
    EXPECT_EQ(pos, 0) << "No Style is checked when no style is named";
    EXPECT_EQ(section, 1);
    style_freemenu(m);
}

// A key made from a box carries its patcher, which unhash gives back along with the name. For an
// object that is not a box the key is the bare name, and a bare name unhashes to a null context.
TEST_F(Styles, LocalKeysNameTheirPatcher) {
    t_object *b = box();
    t_symbol *key = style_hash(b, S("red"));
    t_object *context = nullptr;
    EXPECT_EQ(style_unhash(key, &context), S("red"));
    EXPECT_EQ(context, patcher_);
    EXPECT_NE(style_hash(b, S("red")), style_hash(b, S("blue")));
    t_style *s = style_new(S("x"));
    EXPECT_EQ(style_hash(reinterpret_cast<t_object *>(s), S("red")), S("red"));
    EXPECT_EQ(style_unhash(S("plain"), &context), S("plain"));
    EXPECT_EQ(context, nullptr);
    object_free(s);
}

// A class attribute that follows another style attribute while inherited,
// and an alias that writes through to the style attribute.
TEST_F(Styles, StyleMapsAndAliases) {
    // Built once, on the first run. The constructor lambda names c, which is already set by the
    // time any box is made. The unary plus turns the captureless lambda into a plain function
    // pointer.
    static t_class *c = [] {
        t_class *k = class_new("kvt_mappedbox", kivo::test::as_method(+[](t_symbol *, long argc, t_atom *argv) -> void * {
                                   return kb::make_uibox(c, JBOX_FLAG_TEXT, argc, argv);
                               }),
                               kivo::test::as_method(kb::uibox_free), sizeof(StyleBox), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, JBOX_FLAG_TEXT);
        class_addattr(k, attr_offset_array_new("knobcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(StyleBox, bg)));
        class_attr_addattr_parse(k, "knobcolor", "category", gensym("symbol"), 0, "Color");
        class_attr_stylemap(k, "knobcolor", "elementcolor");
        class_register(gensym("box"), k);
        class_attr_style_alias(k, "knobcolor", "oldknob", 0);
        return k;
    }();
    t_object *b = &make("{}", nullptr, "kvt_mappedbox")->b_ob;
    ASSERT_NE(b, nullptr);
    // While inherited, knobcolor shows the global elementcolor. The map can be looked up in both
    // directions, and an attribute with no map answers its own name.
    EXPECT_EQ(colour(b, "knobcolor"), rgba255(96, 98, 102)) << "the global element colour";
    EXPECT_EQ(object_attr_stylemapname(b, S("knobcolor")), S("elementcolor"));
    EXPECT_EQ(object_attr_attrname_forstylemap(b, S("elementcolor")), S("knobcolor"));
    EXPECT_EQ(object_attr_attrname_forstylemap(b, S("bgcolor")), S("bgcolor"));
    t_atom mine[4] = {F(1), F(0), F(0), F(1)};
    // Writing through the alias makes knobcolor the box's own.
    object_attr_setvalueof(b, S("oldknob"), 4, mine);
    EXPECT_EQ(colour(b, "knobcolor"), rgba255(255, 0, 0));
    EXPECT_FALSE(object_attr_getinherited(b, S("knobcolor")));
}

// The patcher's gradient: inherited from the global style until an entry
// is changed; then its entries are written as "bgfillcolor_K".
TEST_F(Styles, APatcherFillIsItsOwnOnceAnEntryChanges) {
    // bgfillcolor is declared a fill and bgcolor is not. Read into four atoms, the fill answers
    // its colour, whose red rounds to 74.
    EXPECT_TRUE(object_attr_getfill(patcher_, S("bgfillcolor")));
    EXPECT_FALSE(object_attr_getfill(patcher_, S("bgcolor")));
    t_atom buf[4];
    t_atom *p = buf;
    long ac = 4;
    ASSERT_EQ(object_attr_getvalueof(patcher_, S("bgfillcolor"), &ac, &p), 0);
    EXPECT_EQ(std::lround(atom_getfloat(buf) * 255), 74) << "four atoms: the fill's colour";
    // The flattened keys set entries of a copy of the inherited fill: type and angle are taken and
    // the unknown entry is ignored. The proportion 0.39 comes along from the inherited fill.
    t_dictionary *in = kb::json(R"({"bgfillcolor_type":"color","bgfillcolor_angle":90.0,"bgfillcolor_bogus":1})");
    jpatcher_stylecolors_fromdictionary(patcher_, in);
    object_free(in);
    EXPECT_FALSE(object_attr_getinherited(patcher_, S("bgfillcolor")));
    t_dictionary *out = dictionary_new();
    jpatcher_stylecolors_appendtodictionary(patcher_, out);
    EXPECT_EQ(text_of(out, "bgfillcolor_type"), "color");
    EXPECT_EQ(numbers(out, "bgfillcolor_angle"), (std::vector<double>{90}));
    EXPECT_EQ(numbers(out, "bgfillcolor_proportion"), (std::vector<double>{0.39}));
    EXPECT_FALSE(has(out, "bgfillcolor_bogus"));
    object_free(out);
    // The global style's own fill is untouched.
    long gc = 0;
    t_atom *gv = nullptr;
    // For the class key jpatcher, the global fill is one dictionary atom; gv is allocated by the
    // call and freed here.
    ASSERT_EQ(style_getvalueof(style_global(), S("bgfillcolor"), S("bgfillcolor"), S("jpatcher"), &gc, &gv, nullptr), 0);
    t_symbol *type = nullptr;
    dictionary_getsym(reinterpret_cast<t_dictionary *>(atom_getobj(gv)), S("type"), &type);
    EXPECT_EQ(type, S("gradient"));
    sysmem_freeptr(gv);
}

// A box class whose gradient is declared a fill that saves itself, beside
// its own "jsave"; it has no "bgcolor", so the fill brings one.
struct FillBox {
    t_jbox b;
    // The fill's storage, declared as four doubles.
    double fill[4];
};

void *fillbox_new(t_symbol *, long argc, t_atom *argv);

// Writes mine so the test can see that the class's own writer ran.
void fillbox_jsave(FillBox *, t_dictionary *d) { dictionary_appendlong(d, S("mine"), 1); }

// Built once. class_attr_setfill on bgfillcolor adds the entry attributes, the bgcolor alias and
// the fill saver that the test checks.
t_class *fillbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_fillbox", kivo::test::as_method(fillbox_new),
                               kivo::test::as_method(kb::uibox_free), sizeof(FillBox), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, 0);
        class_addmethod(k, kivo::test::as_method(fillbox_jsave), "jsave", AT_CANT, 0);
        class_addattr(k, attr_offset_array_new("bgfillcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(FillBox, fill)));
        class_attr_setfill(k, "bgfillcolor", 1);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *fillbox_new(t_symbol *, long argc, t_atom *argv) {
    return kb::make_uibox(fillbox_class(), 0, argc, argv);
}

// The global style's fill type for kvt_fillbox, or null unless the answer is exactly one
// dictionary atom. The atoms the call allocates are freed either way.
t_symbol *global_fill_type() {
    long gc = 0;
    t_atom *gv = nullptr;
    t_symbol *type = nullptr;
    if (!style_getvalueof(style_global(), S("bgfillcolor"), S("bgfillcolor"), S("kvt_fillbox"), &gc, &gv, nullptr) &&
        gc == 1 && atomisdictionary(gv))
        dictionary_getsym(reinterpret_cast<t_dictionary *>(atom_getobj(gv)), S("type"), &type);
    if (gv) sysmem_freeptr(gv);
    return type;
}

// Declaring a fill gives its entries as attributes, the "bgcolor" alias and
// the fill saver; editing an entry of an inherited fill makes the fill the
// box's own and leaves the style's dictionary alone.
TEST_F(Styles, FillEntriesEditACopyOfTheInheritedFill) {
    fillbox_class();
    t_object *b = &make("{}", nullptr, "kvt_fillbox")->b_ob;
    ASSERT_TRUE(object_attr_getinherited(b, S("bgfillcolor")));
    ASSERT_EQ(global_fill_type(), S("gradient"));
    // The entry attributes and the alias are each marked invisible.
    for (const char *sub : {"bgfillcolor_type", "bgfillcolor_color1", "bgfillcolor_pt2", "bgcolor"})
        EXPECT_EQ(object_attr_attr_getlong(b, S(sub), S("invisible")), 1) << sub;

    t_atom green[2] = {F(0), F(1)};
    // Editing one entry of the inherited gradient makes the fill the box's own. The other entries
    // are copied from the global fill, which stays a gradient.
    ASSERT_EQ(object_attr_setvalueof(b, S("bgfillcolor_color1"), 2, green), 0);
    EXPECT_FALSE(object_attr_getinherited(b, S("bgfillcolor")));
    EXPECT_EQ(colour(b, "bgfillcolor_color1"), rgba255(0, 255, 0));
    EXPECT_EQ(object_attr_getsym(b, S("bgfillcolor_type")), S("gradient")) << "the other entries came along";

    // The alias writes a solid colour into the same dictionary.
    t_atom red[4] = {F(1), F(0), F(0), F(1)};
    // The alias writes a solid colour: type reads back as 0 while color1 keeps its green.
    ASSERT_EQ(object_attr_setvalueof(b, S("bgcolor"), 4, red), 0);
    EXPECT_EQ(colour(b, "bgcolor"), rgba255(255, 0, 0));
    EXPECT_EQ(object_attr_getlong(b, S("bgfillcolor_type")), 0);
    EXPECT_EQ(colour(b, "bgfillcolor_color1"), rgba255(0, 255, 0));
    EXPECT_EQ(global_fill_type(), S("gradient"));

    // The class's own writer runs first, then the flattened fill.
    t_dictionary *d = dictionary_new();
    // jsave runs the class's writer, which adds mine, then writes the fill flattened, with the
    // solid colour under bgfillcolor_color.
    object_method(b, S("jsave"), d);
    EXPECT_TRUE(has(d, "mine"));
    EXPECT_EQ(numbers(d, "bgfillcolor_color"), (std::vector<double>{1, 0, 0, 1}));
    object_free(d);

    // The patcher's fill, taken back from flattened keys, is its own.
    EXPECT_TRUE(object_attr_getinherited(patcher_, S("bgfillcolor")));
    // One flattened entry read from a file is enough to make the patcher's fill its own.
    t_dictionary *in = kb::json(R"({"bgfillcolor_color2":[0.0,0.0,1.0,1.0]})");
    jpatcher_stylecolors_fromdictionary(patcher_, in);
    object_free(in);
    EXPECT_FALSE(object_attr_getinherited(patcher_, S("bgfillcolor")));
    EXPECT_EQ(colour(patcher_, "bgfillcolor_color2"), rgba255(0, 0, 255));
}

} // namespace
