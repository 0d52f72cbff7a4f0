// The clue table read from clue files (the shipped "kivoclues.json" and
// small fixtures with bad entries), the clue window's preferences as far as
// they work without a window, and the help and reference-page openers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "docs/docs_internal.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"
#include "tests/app/kivo_app_test.h"

namespace unit_app_kivo_clue_test {

using kivo::test::PostCapture;
using kivo::test::S;
using namespace kivo::test::app;
namespace fs = std::filesystem;

// Turns a directory into its folder number through path_frompathname, discarding the file part it
// also fills; a failed lookup flags the test and returns 0.
short folder_of(const fs::path &dir) {
    short folder = 0;
    char file[KIVO_FILENAME_MAX];
    EXPECT_EQ(path_frompathname(dir.string().c_str(), &folder, file), 0) << dir;
    return folder;
}

// Loads text as a clue file of a private folder.
long load_clues(const std::string &json) {
    // The process id in the folder name keeps parallel test runs apart; the folder is deleted
    // right after loading, and entries stay in the table afterwards, as the lookups after later
    // failed loads show.
    const fs::path dir = fs::temp_directory_path() / ("kivo-clues-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "clues.json") << json;
    const long err = jclue_loadfile("clues.json", folder_of(dir));
    fs::remove_all(dir);
    return err;
}

// An entry as "head|text", or "missing" when the outputs were left alone.
std::string lookup(const char *cls, const char *element) {
    // Both outputs start as "untouched" so that a miss can be checked to write nothing; a hit with
    // an empty head gives e.g. "|Only text".
    const char *head = "untouched", *text = "untouched";
    if (jclue_getmessage(cls, element, &head, &text) != 0) {
        EXPECT_STREQ(head, "untouched");
        EXPECT_STREQ(text, "untouched");
        return "missing";
    }
    return std::string(head) + "|" + text;
}

// The shipped file explains the Object Explorer's empty pane and every
// command a menu or toolbar of the interface file shows, each with a
// headline and a text.
TEST(ClueTable, ShippedFileExplainsEveryShownCommand) {
    // Both the clue file and kivointerface.json are read from the folder that holds the interface
    // file.
    const fs::path interfaces = fs::path(KIVO_INTERFACE_FILE).parent_path();
    ASSERT_EQ(jclue_loadfile("kivoclues.json", folder_of(interfaces)), 0);
    const std::string def = lookup("explorer", "default");
    EXPECT_TRUE(def.starts_with("Object Explorer|Find an object")) << def;

    t_dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("kivointerface.json", folder_of(interfaces), &d), KIVO_ERR_NONE);
    t_dictionary *iface = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("interface"), reinterpret_cast<t_object **>(&iface)), KIVO_ERR_NONE);
    std::set<std::string> shown;
    // Collects the command names of every menu and toolbar entry; entries without a "commands"
    // array add nothing.
    for (const char *section : {"menus", "toolbars"}) {
        long n = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(dictionary_getatoms(iface, S(section), &n, &av), KIVO_ERR_NONE);
        for (long i = 0; i < n; ++i) {
            auto *entry = static_cast<t_dictionary *>(atom_getobj(av + i));
            long cn = 0;
            t_atom *cv = nullptr;
            if (dictionary_getatoms(entry, S("commands"), &cn, &cv) != KIVO_ERR_NONE) continue;
            // Only symbols are kept, and a symbol whose first character is '-' or ':' is not
            // counted as a command.
            for (long j = 0; j < cn; ++j)
                if (atom_gettype(cv + j) == AT_SYM && std::strspn(atom_getsym(cv + j)->name, "-:") == 0)
                    shown.insert(atom_getsym(cv + j)->name);
        }
    }
    object_free(d);
    // A floor on the count keeps the check below from passing when the interface file yields next
    // to nothing.
    ASSERT_GT(shown.size(), 50u);
    for (const std::string &command : shown) {
        const char *head = nullptr, *text = nullptr;
        // Commands are looked up under the class name "commands"; both head and text must be
        // non-empty.
        ASSERT_EQ(jclue_getmessage("commands", command.c_str(), &head, &text), 0) << command;
        EXPECT_TRUE(*head && *text) << command;
    }
    // Three jpatcher elements must have entries too, with any text.
    for (const char *element : {"growbox", "inspectorbutton", "objectlistbutton"})
        EXPECT_NE(lookup("jpatcher", element), "missing") << element;
}

// Bad entries are skipped one by one; what is sound around them loads.
TEST(ClueTable, BadEntriesAreSkippedOneByOne) {
    // Each bad entry tests one skip rule: no id, a non-string id, head or text, or a
    // non-dictionary element; a class with no name, a numeric name or non-array elements is
    // dropped; a repeated class replaces the earlier one's elements, and a repeated id keeps the
    // later text. The load still returns 0.
    ASSERT_EQ(load_clues(R"({"clues": [
        {"class": "kvc_a", "elements": [
            {"id": "full", "head": "Head", "text": "Text"},
            {"id": "nohead", "text": "Only text"},
            {"id": "nothing"},
            {"head": "No id", "text": "never found"},
            {"id": 5, "text": "number id"},
            {"id": "badtext", "text": 7},
            {"id": "badhead", "head": ["a", "b"], "text": "t"},
            "not a dictionary",
            {"id": "dup", "text": "first"},
            {"id": "dup", "text": "second"}]},
        {"elements": [{"id": "orphan", "text": "no class"}]},
        {"class": 12, "elements": [{"id": "numclass", "text": "x"}]},
        {"class": "kvc_b", "elements": "not an array"},
        {"class": "kvc_c", "elements": [{"id": "old", "text": "replaced with its class"}]},
        {"class": "kvc_c", "elements": [{"id": "new", "text": "kept"}]},
        7]})"),
              0);
    struct Case {
        const char *cls, *element, *want;
    };
    // An entry with neither head nor text reads as two empty strings ("|"); "orphan" under kvc_a
    // shows a class-less entry is not attached to the class before it.
    const Case cases[] = {
        {"kvc_a", "full", "Head|Text"},   {"kvc_a", "nohead", "|Only text"}, {"kvc_a", "nothing", "|"},
        {"kvc_a", "No id", "missing"},    {"kvc_a", "5", "missing"},         {"kvc_a", "badtext", "missing"},
        {"kvc_a", "badhead", "missing"},  {"kvc_a", "dup", "|second"},       {"kvc_a", "orphan", "missing"},
        {"kvc_b", "anything", "missing"}, {"kvc_c", "old", "missing"},       {"kvc_c", "new", "|kept"},
        {"kvc_none", "full", "missing"},
    };
    for (const Case &c : cases) EXPECT_EQ(lookup(c.cls, c.element), c.want) << c.cls << "/" << c.element;

    // Files that are missing or do not parse leave the table as it is.
    EXPECT_EQ(jclue_loadfile("kvc-no-such-file.json", path_getdefault()), -1);
    // The failed parses below may post errors; they go to this capture and are not checked.
    PostCapture posts;
    // Truncated JSON and a top-level array both fail, and kvc_a/full keeps its earlier
    // "Head|Text".
    EXPECT_NE(load_clues("{\"clues\": [ {\"class\": \"kvc_a\", "), 0);
    EXPECT_EQ(lookup("kvc_a", "full"), "Head|Text");
    EXPECT_NE(load_clues("[1, 2, 3]"), 0);
    EXPECT_EQ(lookup("kvc_a", "full"), "Head|Text");
}

// Without a window the texts are kept for it: writing, the user flag that
// a negative value keeps, clearing; a table miss changes nothing.
TEST(ClueTable, WritesAreKeptUntilTheWindowShowsThem) {
    // Adds a table entry directly, so writemessage has a known element to hit.
    jclue_setmessage("kvc_w", "known", "Known", "from the table");
    auto shown = [] {
        const char *h = nullptr, *t = nullptr;
        jclue_gettext(&h, &t);
        return std::string(h) + "|" + t;
    };
    jclue_writetext(1, "user", "text");
    EXPECT_EQ(shown(), "user|text");
    // A table miss returns -1 and leaves the stored "user|text" as it was.
    EXPECT_EQ(jclue_writemessage("kvc_w", "unknown"), -1);
    EXPECT_EQ(shown(), "user|text");
    EXPECT_EQ(jclue_writemessage("kvc_w", "known"), 0);
    EXPECT_EQ(shown(), "Known|from the table");
    // Null head and text are stored as empty strings.
    jclue_writetext(-1, nullptr, nullptr);
    EXPECT_EQ(shown(), "|");
    // A long text is stored whole.
    const std::string big(100000, 'w');
    // 100000 characters check that storage does not cut a long headline.
    jclue_writetext(0, big.c_str(), big.c_str());
    const char *h = nullptr, *t = nullptr;
    jclue_gettext(&h, &t);
    EXPECT_EQ(std::strlen(h), big.size());
    jclue_clear();
    EXPECT_EQ(shown(), "|");
}

// The getter fills av with an array that the caller frees; each atom is read as a double, whether
// it was stored as an int or a float.
std::vector<double> pref_rect() {
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(app(), S("cluewindow_rect"), &ac, &av);
    std::vector<double> out;
    for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
    if (av) sysmem_freeptr(av);
    return out;
}

// The rectangle's setter raises small sizes to 50 and refuses anything but
// four finite numbers; with no window the getter answers what was stored.
TEST(ClueTable, WindowRectPreferenceTakesOnlySoundValues) {
    auto set = [](std::vector<t_atom> atoms) {
        object_attr_setvalueof(app(), S("cluewindow_rect"), static_cast<long>(atoms.size()), atoms.data());
    };
    using kivo::test::F;
    using kivo::test::L;
    using kivo::test::Y;
    set({L(10), L(10), L(20), L(30)});
    // The first two values stay at 10 while 20 and 30 are raised to 50.
    EXPECT_EQ(pref_rect(), (std::vector<double>{10, 10, 50, 50}));
    set({F(300), F(40.5), F(160), F(250)});
    // Floats are kept as given, 40.5 included, since 160 and 250 are already at least 50.
    EXPECT_EQ(pref_rect(), (std::vector<double>{300, 40.5, 160, 250}));
    // Three atoms, a symbol among four, and a NaN are each refused, so the stored rectangle stays
    // equal to this copy.
    const std::vector<double> kept = pref_rect();
    set({F(1), F(2), F(3)});
    set({F(1), Y("two"), F(3), F(4)});
    set({F(1), F(2), F(std::nan("")), F(4)});
    EXPECT_EQ(pref_rect(), kept);
    // The startup attribute exists on the application object even without a window.
    EXPECT_NE(object_attr_get(app(), S("cluewindow_startup")), nullptr);
}

// ---- help and reference pages

TEST(RefPage, NamesComeFromTheHelpNameTableFirst) {
    struct Case {
        const char *name, *want;
    };
    // Records a help name for kvr_named, which the mapping must prefer over the name itself.
    nametab_add(S("kvr_named"), S("kvr_file"), S("kvr_helpname"));
    // jpatcher maps to "patcher"; the vxm names and names with no record come back unchanged.
    const Case cases[] = {{"jpatcher", "patcher"},
                          {"vxm.qt.movie", "vxm.qt.movie"},
                          {"vxm.qt.grab", "vxm.qt.grab"},
                          {"kvr_named", "kvr_helpname"},
                          {"kvr_plain", "kvr_plain"}};
    for (const Case &c : cases) EXPECT_STREQ(object_refpage_objname2objname(S(c.name))->name, c.want) << c.name;
    // A help name recorded for "jpatcher" wins over the built-in mapping.
    nametab_add(S("jpatcher"), S("kvr_jpfile"), S("kvr_jphelp"));
    // A later record for jpatcher replaces the built-in "patcher" mapping.
    EXPECT_STREQ(object_refpage_objname2objname(S("jpatcher"))->name, "kvr_jphelp");

    classname_openrefpage("kvr_named");
    EXPECT_STREQ(refpage_lastpagename(), "kvr_helpname");
    // With the prefix "dsp.quib" the page name gets "quib_" in front; with "box" it stays bare.
    classname_openrefpage_ext(S("dsp.quib"), "kvr_plain");
    EXPECT_STREQ(refpage_lastpagename(), "quib_kvr_plain");
    classname_openrefpage_ext(S("box"), "kvr_plain");
    EXPECT_STREQ(refpage_lastpagename(), "kvr_plain");
    // A 2000-character name is cut to 511 characters.
    const std::string longname(2000, 'n');
    classname_openrefpage(longname.c_str());
    EXPECT_EQ(std::strlen(refpage_lastpagename()), 511u);
    // Query text goes under "#search/" with spaces and the UTF-8 bytes of "ü" percent-encoded,
    // while '/' is kept as is.
    classname_openquery("a b/ü");
    EXPECT_STREQ(refpage_lastpagename(), "#search/a%20b/%C3%BC");

    // No class info is found for metro here, and both openers return -1.
    EXPECT_EQ(object_refpage_get_class_info_fromclassname(S("metro")), nullptr);
    EXPECT_EQ(object_refpage_get_class_info_fromclassname_ex(S("box"), S("metro")), nullptr);
    EXPECT_EQ(object_refpage_get_class_info(nullptr), nullptr);
    EXPECT_EQ(openhelp("metro"), -1);
    EXPECT_EQ(openrefpage("metro"), -1);
}

// Each request without a help file posts one error naming the help name, not the class name; the
// empty and null class names and the null object post nothing, so exactly three errors are
// expected, in this order.
TEST(RefPage, HelpRequestsReportTheHelpName) {
    nametab_add(S("kvr_helped"), S("kvr_helpfile"), S("kvr_thehelp"));
    PostCapture posts;
    classname_openhelp("kvr_helped");
    classname_openhelp("kvr_nothing_loaded");
    classname_openhelp("");
    classname_openhelp(nullptr);
    t_object *o = static_cast<t_object *>(object_new(S("nobox"), S("linklist")));
    ASSERT_NE(o, nullptr);
    object_openhelp(o);
    object_openhelp(nullptr);
    object_free(o);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR),
              (std::vector<std::string>{"no help file found for kvr_thehelp",
                                        "no help file found for kvr_nothing_loaded",
                                        "no help file found for linklist"}));
}

// A record's "undocumentedfor" names count only for objects whose help
// name is among them; "undocumented" and "obsolete" count for all.
TEST(RefPage, UndocumentedRecords) {
    // The constructor returns nullptr, but only object_alloc is used below, so it is never called.
    t_class *c = class_new("kvr_documented", reinterpret_cast<method>(+[]() -> void * { return nullptr; }),
                           nullptr, sizeof(t_object), nullptr, 0);
    ASSERT_NE(c, nullptr);
    // The "helpname" method writes the help name into the caller's buffer, which is how
    // "undocumentedfor" is matched.
    auto helpname = +[](t_object *, char *out) { std::strcpy(out, "kvr_helpme"); };
    class_addmethod(c, reinterpret_cast<method>(helpname), "helpname", AT_CANT, 0);
    class_register(S("nobox"), c);
    auto *x = static_cast<t_object *>(object_alloc(c));
    ASSERT_NE(x, nullptr);
    // Builds a linklist carrying one atom attribute for each name given, added before it is set.
    auto record = [](std::vector<std::pair<const char *, std::vector<t_atom>>> attrs) {
        auto *r = static_cast<t_object *>(object_new(S("nobox"), S("linklist")));
        for (auto &[name, value] : attrs) {
            t_object *a = attribute_new(name, S("atom"), 0, nullptr, nullptr);
            object_addattr(r, a);
            object_attr_setvalueof(r, S(name), static_cast<long>(value.size()), value.data());
        }
        return r;
    };
    using kivo::test::L;
    using kivo::test::Y;
    struct Case {
        std::vector<std::pair<const char *, std::vector<t_atom>>> attrs;
        long undocumented, group;
    };
    // "obsolete" counts as undocumented and "groupreference" is judged apart; "undocumentedfor"
    // counts only when its list contains kvr_helpme, however many other names it lists.
    const std::vector<Case> cases = {
        {{}, 0, 0},
        {{{"undocumented", {L(1)}}}, 1, 0},
        {{{"obsolete", {L(1)}}, {"groupreference", {L(1)}}}, 1, 1},
        {{{"undocumentedfor", {Y("other"), Y("kvr_helpme")}}}, 1, 0},
        {{{"undocumentedfor", {Y("other")}}}, 0, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        t_object *r = record(cases[i].attrs);
        EXPECT_EQ(object_refpage_method_is_undocumented(x, r), cases[i].undocumented) << i;
        EXPECT_EQ(object_refpage_method_is_groupreference(x, r), cases[i].group) << i;
        object_free(r);
    }
    // An object without a help name is never named by "undocumentedfor".
    t_object *plain = static_cast<t_object *>(object_new(S("nobox"), S("linklist")));
    // The linklist has no helpname method, so naming its class in "undocumentedfor" does not
    // count.
    t_object *r = record({{"undocumentedfor", {Y("linklist")}}});
    EXPECT_EQ(object_refpage_method_is_undocumented(plain, r), 0);
    object_free(r);
    object_free(plain);
    // Frees the instance; class c stays registered.
    object_free(x);
}

} // namespace unit_app_kivo_clue_test
