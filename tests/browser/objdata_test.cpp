// The object catalogue read from fixture files, the Explorer's text test,
// the named queries and the query list over rows of the file database, the
// palette icon's geometry, and "exportobjects".
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "browser/objdata.h"
#include "browser/paletteicon.h"
#include "console/post_internal.h"
#include "files/path_internal.h"
#include "kivo/database.h"
#include "kivo/kivo.h"
#include "kivo_test.h"

// Internal hooks declared for the tests, so the query list and the object list's sections can be
// inspected and driven without a view.
KIVO_INTERNAL long querylist_probe_count(long category);
KIVO_INTERNAL void querylist_probe_refill(void);
KIVO_INTERNAL t_object *objects_categoryowner_new(void);
KIVO_INTERNAL std::string obc_probe_headertitle(t_object *box, long section);
KIVO_INTERNAL void obc_probe_setshowsall(t_object *box, long section, bool all);

namespace unit_browser_objdata_test {
namespace {

namespace fs = std::filesystem;

// The folder name carries the process id, so concurrent test processes do not share fixtures. The
// pkg subfolder is created each time, and files already in it stay until TearDown removes the
// tree.
fs::path fixture_dir() {
    fs::path d = fs::temp_directory_path() / ("kivo_objdata_" + std::to_string(getpid()));
    fs::create_directories(d / "pkg");
    return d;
}

void write(const fs::path &p, const std::string &text) {
    std::ofstream(p) << text;
}

// Reads the "name" of each entry in group order, using "?" for an entry without one.
std::vector<std::string> names_of(t_objdata_category *c) {
    std::vector<std::string> out;
    for (long i = 0; i < objdata_category_count(c); ++i) {
        t_symbol *n = nullptr;
        dictionary_getsym(objdata_category_entry(c, i), gensym("name"), &n);
        out.push_back(n ? n->name : "?");
    }
    return out;
}

// The catalogue that ships with Kivo, read from the source tree (a test
// binary has no interfaces folder beside it).
long load_shipped() {
    const std::string main = std::string(KIVO_SOURCE_DIR) + "/app/interfaces/obj-qlookup.json";
    // The arguments are the main file, then the count of package folders, then the folders
    // themselves. A return of 0 means success.
    return objdata_loadfiles(main.c_str(), 0, nullptr);
}

// A filter that accepts every entry, so each non-empty category becomes a group.
long pass_all(void *, t_symbol *, t_symbol *, long, t_symbol *) { return 1; }

// The Explorer's filter: the name with initials allowed, the digest without.
long explorer_filter(void *data, t_symbol *name, t_symbol *digest, long, t_symbol *) {
    // data is the search text. Initials are allowed when matching the name but not the digest, and
    // a missing digest is skipped.
    const char *text = static_cast<const char *>(data);
    return obc_searchtext(name->name, text, 1) || (digest && obc_searchtext(digest->name, text, 0));
}

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fixture_dir();
        // Edge cases for the loader: names differing only by case, "Audio" next to "audio", an
        // entry listing "Unlisted" before "UI", top-level categories that a palette block
        // replaces, empty and non-string categories, and a value that is not a dictionary.
        write(dir_ / "obj-qlookup.json", R"({
  "metro": { "digest": "Output a bang, regularly", "category": ["MIDI", "Basic"] },
  "Metro": { "digest": "Upper", "category": ["MIDI"] },
  "MIDI":  { "digest": "All caps", "category": ["MIDI"] },
  "line~": { "digest": "Ramps", "category": ["Audio", "audio"] },
  "hidden": { "category": ["Basic", "Unlisted", "UI"] },
  "gone":  { "category": ["Unlisted Audio"] },
  "toggle": { "digest": "On and off", "category": ["Ignored"],
              "palette": { "category": ["UI"], "pic": "toggle.svg", "action": "toggle @size 20" } },
  "bare":  { "palette": { "caption": "Bare one" }, "category": ["Basic"] },
  "odd":   { "category": ["", 7, "Math"] },
  "wrongtype": 12
})");
        // Package files whose names end in -obj-qlookup.json are read. This one repeats "metro" to
        // test which definition wins.
        write(dir_ / "pkg" / "extra-obj-qlookup.json",
              R"({ "metro": { "digest": "from a package", "category": ["Package"] },
                   "pkgobj": { "digest": "a package object", "category": ["Basic"] } })");
        // The .txt extension is not read, so txtobj never appears.
        write(dir_ / "pkg" / "obj-qlookup.txt", R"({ "txtobj": { "category": ["Basic"] } })");
        // Malformed JSON is reported in the console but does not make the load fail.
        write(dir_ / "pkg" / "broken-obj-qlookup.json", "{ this is not json");
    }
    void TearDown() override {
        // The shipped catalogue is restored, so later tests do not see this fixture's entries.
        load_shipped();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    long load() {
        const std::string pkg = (dir_ / "pkg").string();
        const char *folders[] = {pkg.c_str()};
        return objdata_loadfiles((dir_ / "obj-qlookup.json").c_str(), 1, folders);
    }
    fs::path dir_;
};

TEST_F(Catalogue, LoadsMergesIndexesAndGroups) {
    // Captures console posts made during the test, so the error report can be checked.
    kivo::test::PostCapture posts;
    // The load succeeds even though one package file is broken.
    ASSERT_EQ(load(), 0);
    bool reported = false;
    for (const auto &e : posts.take())
        if (e.text.find("objdata_init: error reading dictionary broken-obj-qlookup.json") != std::string::npos)
            reported = true;
    EXPECT_TRUE(reported);

    // The main file's entry wins over the package's; the package adds its own.
    t_symbol *digest = nullptr;
    dictionary_getsym(objdata_getentry(gensym("metro")), gensym("digest"), &digest);
    ASSERT_NE(digest, nullptr);
    EXPECT_STREQ(digest->name, "Output a bang, regularly");
    EXPECT_NE(objdata_getentry(gensym("pkgobj")), nullptr);
    EXPECT_EQ(objdata_getentry(gensym("txtobj")), nullptr);
    // The package's categories for a name already in the main file are not applied.
    EXPECT_FALSE(objdata_ismemberofcategory(gensym("metro"), gensym("Package")));

    // No queries are passed, so only catalogue entries are grouped.
    t_objdata_filterresult *r = objdata_performfilter(pass_all, nullptr, 0, 0, nullptr);
    ASSERT_NE(r, nullptr);
    std::vector<std::string> groups;
    for (long i = 0; i < objdata_filterresult_count(r); ++i)
        groups.push_back(objdata_category_name(objdata_filterresult_group(r, i))->name);
    // "Basic" first, then byte order; no "Unlisted…" group, no "Ignored"
    // (a palette entry's top-level categories), nothing for "UI" from the
    // entry that reached "Unlisted" first.
    EXPECT_EQ(groups, (std::vector<std::string>{"Basic", "Audio", "MIDI", "Math", "UI", "audio"}));
    for (long i = 0; i < objdata_filterresult_count(r); ++i) {
        t_objdata_category *g = objdata_filterresult_group(r, i);
        const std::string n = objdata_category_name(g)->name;
        // The expected MIDI order is that of a case-free sort, with file order breaking the
        // metro/Metro tie.
        if (n == "MIDI") EXPECT_EQ(names_of(g), (std::vector<std::string>{"metro", "Metro", "MIDI"}));
        // "hidden" counts for Basic, which it lists before "Unlisted".
        if (n == "Basic") EXPECT_EQ(names_of(g), (std::vector<std::string>{"hidden", "metro", "pkgobj"}));
        if (n == "UI") EXPECT_EQ(names_of(g), (std::vector<std::string>{"toggle"}));
    }
    objdata_freefilterresult(r);

    EXPECT_TRUE(objdata_ismemberofcategory(gensym("hidden"), gensym("Basic")));
    EXPECT_FALSE(objdata_ismemberofcategory(gensym("hidden"), gensym("UI")));
    // The empty string and the number 7 are skipped, while "Math" is kept.
    EXPECT_TRUE(objdata_ismemberofcategory(gensym("odd"), gensym("Math")));

    // Expected flags and caption per entry: "Unlisted Audio" and "audio" give the audio flag, a
    // palette block gives the palette flag, and a palette without a caption falls back to the
    // class name.
    struct FlagCase {
        const char *name;
        t_atom_long flags;
        const char *caption; // null: none
    } cases[] = {
        {"gone", OBJDATA_AUDIO, nullptr},
        {"line~", OBJDATA_AUDIO, nullptr},
        {"toggle", OBJDATA_PALETTE, "toggle"},
        {"bare", OBJDATA_PALETTE, "Bare one"},
        {"metro", 0, nullptr},
    };
    for (const auto &c : cases) {
        t_dictionary *e = objdata_getentry(gensym(c.name));
        ASSERT_NE(e, nullptr) << c.name;
        // Starting at -1 makes a missing "flags" key show as a mismatch instead of passing as 0.
        t_atom_long flags = -1;
        dictionary_getlong(e, gensym("flags"), &flags);
        EXPECT_EQ(flags, c.flags) << c.name;
        t_symbol *cap = nullptr;
        dictionary_getsym(e, gensym("palette_caption"), &cap);
        if (c.caption) {
            ASSERT_NE(cap, nullptr) << c.name;
            EXPECT_STREQ(cap->name, c.caption);
        } else {
            EXPECT_EQ(cap, nullptr) << c.name;
        }
    }
    // A palette entry without palette categories is in no group.
    EXPECT_FALSE(objdata_ismemberofcategory(gensym("bare"), gensym("Basic")));
}

TEST_F(Catalogue, FilterTextAndAddingToCategoriesAndBadges) {
    ASSERT_EQ(load(), 0);
    // A one-letter search matches only initials.
    char text[] = "m";
    t_objdata_filterresult *r = objdata_performfilter(explorer_filter, text, 0, 0, nullptr);
    long total = 0;
    // An object that sits in two groups is counted once per group.
    for (long i = 0; i < objdata_filterresult_count(r); ++i) total += objdata_category_count(objdata_filterresult_group(r, i));
    objdata_freefilterresult(r);
    // By initial only: metro (in MIDI and Basic), Metro, MIDI; a one-letter
    // search never matches a digest.
    EXPECT_EQ(total, 4);
    // Unknown class or category: nothing; a known pair twice: listed twice.
    objdata_addobjecttocategory(gensym("nosuch"), gensym("MIDI"));
    objdata_addobjecttocategory(gensym("toggle"), gensym("Nowhere"));
    EXPECT_FALSE(objdata_ismemberofcategory(gensym("toggle"), gensym("Nowhere")));
    // Adding the same pair twice lists the object twice in the group.
    objdata_addobjecttocategory(gensym("toggle"), gensym("MIDI"));
    objdata_addobjecttocategory(gensym("toggle"), gensym("MIDI"));
    EXPECT_TRUE(objdata_ismemberofcategory(gensym("toggle"), gensym("MIDI")));
    r = objdata_performfilter(pass_all, nullptr, 0, 0, nullptr);
    for (long i = 0; i < objdata_filterresult_count(r); ++i) {
        t_objdata_category *g = objdata_filterresult_group(r, i);
        if (std::string(objdata_category_name(g)->name) == "MIDI")
            EXPECT_EQ(names_of(g), (std::vector<std::string>{"metro", "Metro", "MIDI", "toggle", "toggle"}));
    }
    objdata_freefilterresult(r);

    // Through the application object, as a message box would send them.
    t_object *app = gensym("kivo")->thing;
    ASSERT_NE(app, nullptr);
    t_atom av[2];
    atom_setsym(av, gensym("MIDI"));
    atom_setsym(av + 1, gensym("midi-badge.svg"));
    object_method_typed(app, gensym("setbadgeforcategory"), 2, av, nullptr);
    EXPECT_EQ(objdata_getcategorybadge(gensym("MIDI")), gensym("midi-badge.svg"));
    // A class's badge is found through its categories: Metro is in MIDI, while line~ is in no
    // category that has a badge.
    EXPECT_EQ(objdata_classcategorybadge(gensym("Metro")), gensym("midi-badge.svg"));
    EXPECT_EQ(objdata_classcategorybadge(gensym("line~")), nullptr);
    atom_setsym(av, gensym("line~"));
    atom_setsym(av + 1, gensym("MIDI"));
    object_method_typed(app, gensym("addobjecttocategory"), 2, av, nullptr);
    EXPECT_TRUE(objdata_ismemberofcategory(gensym("line~"), gensym("MIDI")));
    // Published for code outside the application.
    auto fn = reinterpret_cast<long (*)(t_symbol *, t_symbol *)>(
        reinterpret_cast<void *>(gensym("objdata_ismemberofcategory")->thing));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(gensym("Metro"), gensym("MIDI")), 1);
}

// An "obc" list without a view: its sections, their titles and names.
TEST_F(Catalogue, ObjectListSectionsAndTheirTitles) {
    // Twelve Math entries, m0 to m11, exceed the ten that a section shows when it is not showing
    // all of them. ten0 adds a small Basic section and a Ten section.
    std::string json = "{";
    for (int i = 0; i < 12; ++i)
        json += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\": {\"category\": [\"Math\"]}";
    json += ", \"ten0\": {\"category\": [\"Ten\", \"Basic\"]}}";
    write(dir_ / "obj-qlookup.json", json);
    // Loading again replaces the fixture catalogue with this one.
    ASSERT_EQ(objdata_loadfiles((dir_ / "obj-qlookup.json").c_str(), 0, nullptr), 0);
    // The "nobox" patcher has no view, so the list box is created without one.
    t_object *p = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(p, nullptr);
    t_object *box = newobject_sprintf(p, "@kivoclass obc @patching_rect 0 0 100 100 @fontname Arial");
    ASSERT_NE(box, nullptr);
    t_object *x = jbox_get_object(box);
    long count = -1;
    t_symbol **names = nullptr;
    // Until a filter has run, the list has no categories.
    object_method(x, gensym("getcategories"), &count, &names);
    EXPECT_EQ(count, 0);
    object_method(x, gensym("performfilter"), reinterpret_cast<void *>(pass_all), nullptr, 0L, 0L, nullptr);
    object_method(x, gensym("getcategories"), &count, &names);
    ASSERT_EQ(count, 3);
    // "Basic" comes first, then the other categories in byte order.
    EXPECT_EQ(std::string(names[0]->name) + names[1]->name + names[2]->name, "BasicMathTen");
    sysmem_freeptr(names);
    EXPECT_EQ(obc_probe_headertitle(x, 1), "Math (12)");
    obc_probe_setshowsall(x, 1, false);
    // With show-all off, the header reports the ten shown out of the twelve.
    EXPECT_EQ(obc_probe_headertitle(x, 1), "Math (10 of 12)");
    // A rebuild keeps the flags of a section that survives.
    object_method(x, gensym("performfilter"), reinterpret_cast<void *>(pass_all), nullptr, 0L, 0L, nullptr);
    EXPECT_EQ(obc_probe_headertitle(x, 1), "Math (10 of 12)");
    // Section 0 is Basic, which holds only ten0.
    EXPECT_EQ(obc_probe_headertitle(x, 0), "Basic (1)");
    EXPECT_EQ(reinterpret_cast<long>(object_method(x, gensym("count"))), 0); // no view
    // Freeing the patcher also takes the box created inside it.
    object_free(p);
}

TEST(ObjectSearch, PlaceholderRowsEchoTheSearchText) {
    auto *src = static_cast<t_object *>(object_new(gensym("nobox"), gensym("objectsearch")));
    ASSERT_NE(src, nullptr);
    // Fetches row r's text through results_getitem, using "?" when no text comes back.
    auto row = [&](long r) {
        char *text = nullptr;
        object_method(src, gensym("results_getitem"), reinterpret_cast<void *>(r), 0L, &text, nullptr, nullptr, nullptr);
        return std::string(text ? text : "?");
    };
    long n = 0;
    object_method(src, gensym("results_count"), &n);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(row(0) + " " + row(1) + " " + row(2), "huey_ dewey_ louie_");
    // A searchtext notification appends the text to every placeholder row, and it makes row 7
    // available where only three rows were counted before.
    object_method(src, gensym("notify"), gensym("nobox"), gensym("searchtext"), nullptr, gensym("osc"));
    EXPECT_EQ(row(1), "dewey_osc");
    EXPECT_EQ(row(7), "quack_osc");
    // The frame starts as opaque white, so an alpha of 0 shows that the call wrote it.
    t_jrgba bg{}, frame{1, 1, 1, 1}, text{};
    object_method(src, gensym("results_itemcolors"), 0L, 0L, &bg, &frame, &text);
    EXPECT_EQ(frame.alpha, 0.0);
    object_free(src);
}

TEST_F(Catalogue, MissingMainFileLeavesNothingLoaded) {
    // A missing main file returns -1 and leaves the catalogue empty. The filter then yields null,
    // while adding to a category and looking up badges do nothing.
    EXPECT_EQ(objdata_loadfiles((dir_ / "absent.json").c_str(), 0, nullptr), -1);
    EXPECT_EQ(objdata_performfilter(pass_all, nullptr, 0, 0, nullptr), nullptr);
    EXPECT_EQ(objdata_getentry(gensym("metro")), nullptr);
    objdata_addobjecttocategory(gensym("metro"), gensym("MIDI"));
    EXPECT_EQ(objdata_classcategorybadge(gensym("metro")), nullptr);
}

// Checks the shipped catalogue itself: every entry has a digest, every named picture exists in
// palette-icons, at least eight entries have a picture, and a few core objects are present.
TEST(ShippedCatalogue, EveryPaletteEntryNamesAShippedPicture) {
    ASSERT_EQ(load_shipped(), 0);
    t_dictionary *cat = objdata_getcatalogue();
    ASSERT_NE(cat, nullptr);
    const fs::path icons = fs::path(KIVO_SOURCE_DIR) / "app/interfaces/palette-icons";
    EXPECT_TRUE(fs::exists(icons / "newobj.svg"));
    long n = 0, palettes = 0;
    t_symbol **keys = nullptr;
    // The ordered key array is allocated by the call and freed after the loop.
    dictionary_getkeys_ordered(cat, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_dictionary *e = objdata_getentry(keys[i]);
        ASSERT_NE(e, nullptr) << keys[i]->name;
        t_symbol *digest = nullptr;
        EXPECT_EQ(dictionary_getsym(e, gensym("digest"), &digest), KIVO_ERR_NONE) << keys[i]->name;
        t_symbol *pic = nullptr;
        if (dictionary_getsym(e, gensym("pic"), &pic) == KIVO_ERR_NONE && pic) {
            ++palettes;
            EXPECT_TRUE(fs::exists(icons / pic->name)) << pic->name;
        }
    }
    if (keys) sysmem_freeptr(keys);
    EXPECT_GE(palettes, 8);
    for (const char *name : {"print", "loadbang", "message", "toggle", "notein", "+"})
        EXPECT_NE(objdata_getentry(gensym(name)), nullptr) << name;
}

// The cases show a search matching anywhere in the text, case-free for a lower-case search and
// exact for an upper-case one. A one-letter search matches only at the start or after a ".", and
// only when initials are allowed. An empty search matches everything.
TEST(ObcSearchText, MatchesAsTheExplorerMeans) {
    struct Case {
        const char *text, *search;
        long allowinitial, expected;
    } cases[] = {
        {"poly.mix", "m", 1, 1}, {"Metro", "m", 1, 1},     {"poly.mix", "m", 0, 0}, {"Metro", "m", 0, 0},
        {"metronome", "tro", 0, 1}, {"metronome", "tro", 1, 1}, {"poly.Mix", "M", 1, 1}, {"poly.mix", "M", 1, 0},
        {"poly.", "x", 1, 0},    {"abc", "", 1, 1},        {"ABC", "bc", 0, 1},     {"line", "q", 1, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(obc_searchtext(c.text, c.search, c.allowinitial), c.expected)
            << c.text << " / " << c.search << " / " << c.allowinitial;
}

TEST(PaletteIconGeometry, DefaultCellAndLimitedLabel) {
    t_dictionary *entry = dictionary_new();
    dictionary_appendsym(entry, gensym("name"), gensym("slider"));
    dictionary_appendsym(entry, gensym("palette_caption"), gensym("A caption far wider than the cell"));
    // The class is set up before objectinfo_new builds an info from the entry dictionary.
    obc_initclass();
    t_objectinfo *info = objectinfo_new(entry);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->pic, nullptr);
    // An info without a picture is given "newobj.svg" when the PaletteIcon is constructed.
    PaletteIcon icon(info);
    EXPECT_EQ(info->pic, gensym("newobj.svg"));
    juce::Rectangle<float> ir, lr;
    // In a 68 by 54 cell the icon is a 41.48 square centred across the width: (68 - 41.48) / 2 =
    // 13.26. With the limit flag set, the label is 0.95 × 68 wide.
    icon.makeRects(0, 0, 68, 54, true, ir, lr);
    EXPECT_NEAR(ir.getWidth(), 41.48, 1e-3);
    EXPECT_NEAR(ir.getHeight(), 41.48, 1e-3);
    EXPECT_NEAR(ir.getX(), 13.26, 1e-3);
    EXPECT_NEAR(ir.getY(), 5.94, 1e-3);
    EXPECT_NEAR(icon.font.getHeight(), 12.69, 1e-3);
    EXPECT_NEAR(lr.getY(), 49.58, 1e-3);
    EXPECT_NEAR(lr.getWidth(), 0.95 * 68, 1e-3);
    juce::Rectangle<float> ir2, lr2;
    // Without the limit the label is wider than 95% of the cell, and the icon moves with the cell
    // origin to 100 + 13.26.
    icon.makeRects(100, 200, 68, 54, false, ir2, lr2);
    EXPECT_GT(lr2.getWidth(), 0.95f * 68);
    EXPECT_NEAR(ir2.getX(), 113.26, 1e-3);
    // The hit test: inside the icon, in the gap above it, off the cell.
    EXPECT_TRUE(icon.iconClicked(0, 0, 68, 54, 34, 20));
    EXPECT_FALSE(icon.iconClicked(0, 0, 68, 54, 34, 2));
    EXPECT_FALSE(icon.iconClicked(0, 0, 68, 54, 2, 20));
    // A drag image is the cell's size.
    const juce::Image im = icon.getImage(68, 54);
    EXPECT_EQ(im.getWidth(), 68);
    EXPECT_EQ(im.getHeight(), 54);
    object_free(info);
    object_free(entry);
}

// ---- over rows of the file database

void exec(const std::string &sql) {
    t_db_result *r = nullptr;
    ASSERT_EQ(db_query_direct(kivodb_getdb(), &r, sql.c_str()), 0) << sql;
    if (r) object_free(r);
}

// Saves _things, replaces it with eleven fixed rows, and restores it after the suite. The rows mix
// bpatcher tags, a row with status "missing", a poly tag, images under two paths, and three
// objects.
class ObjectRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NE(kivodb_getdb(), nullptr);
        exec("DROP TABLE IF EXISTS _saved_things2");
        exec("CREATE TABLE _saved_things2 AS SELECT * FROM _things");
        exec("DELETE FROM _things");
        // Values are given in the column order listed in the INSERT: filename, path, name, kind,
        // type, tags, package, status.
        const char *rows[] = {
            "('zeta.kivopat', '~/p', 'zeta', 'patcher', 'JSON', 'bpatcher', NULL, '')",
            "('alpha.kivopat', '~/p', 'alpha', 'patcher', 'JSON', 'abstraction,bpatcher', NULL, '')",
            "('Mid.kivopat', '~/p', 'Mid', 'patcher', 'JSON', 'bpatcher', NULL, '')",
            "('gone.kivopat', '~/p', 'gone', 'patcher', 'JSON', 'bpatcher', NULL, 'missing')",
            "('plain.kivopat', '~/p', 'plain', 'patcher', 'JSON', '', NULL, '')",
            "('poly.voice.kivopat', '~/p', 'poly.voice', 'patcher', 'JSON', 'poly', NULL, '')",
            "('x.png', 'MVN:/media', 'x', 'imagefile', 'PNG ', '', NULL, '')",
            "('y.png', '~/Pictures', 'y', 'imagefile', 'PNG ', '', NULL, '')",
            "('print', 'MVN:/objects', 'print', 'object', 'iLaX', 'Basic,Data', 'Kivo', '')",
            "('metro', 'MVN:/objects', 'metro', 'object', 'iLaX', 'Timing', 'Kivo', '')",
            "('quoted', 'MVN:/objects', 'quoted', 'object', 'iLaX', 'A,B,C', 'Kivo', '')",
        };
        for (const char *r : rows)
            exec(std::string("INSERT INTO _things (_filename, _path, _name, _kind, _type, _tags, _package, _status) "
                             "VALUES ") +
                 r);
    }
    static void TearDownTestSuite() {
        // Without a database there is nothing to restore.
        if (!kivodb_getdb()) return;
        exec("DELETE FROM _things");
        exec("INSERT INTO _things SELECT * FROM _saved_things2");
        exec("DROP TABLE _saved_things2");
    }
};

// Builds the query list, runs each query whose name matches, and collects the file names and, on
// request, the kinds. The arrays are freed only when rows came back.
std::vector<std::string> run_named(const char *name, std::vector<std::string> *kinds = nullptr) {
    t_linklist *list = nullptr;
    querykind_init(&list);
    std::vector<std::string> out;
    for (long i = 0; list && i < static_cast<long>(linklist_getsize(list)); ++i) {
        auto *q = static_cast<t_object *>(linklist_getindex(list, i));
        if (querykind_getname(q) != gensym(name)) continue;
        long n = -1;
        t_symbol **names = nullptr, **k = nullptr;
        object_method(q, gensym("execute"), &n, &names, kinds ? &k : nullptr);
        for (long r = 0; r < n; ++r) {
            out.push_back(names[r]->name);
            if (kinds) kinds->push_back(k[r]->name);
        }
        if (n > 0) {
            sysmem_freeptr(names);
            if (k) sysmem_freeptr(k);
        }
    }
    if (list) object_free(list);
    return out;
}

TEST_F(ObjectRows, NamedQueriesRunByNameWithTheirLabels) {
    t_linklist *list = nullptr;
    querykind_init(&list);
    ASSERT_NE(list, nullptr);
    // Twelve queries are built, and index 3 carries the label "pfft~ Abstractions".
    ASSERT_EQ(linklist_getsize(list), 12);
    t_symbol *label = nullptr;
    object_method(static_cast<t_object *>(linklist_getindex(list, 3)), gensym("getlabel"), &label);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->name, "pfft~ Abstractions");
    object_free(list);

    std::vector<std::string> kinds;
    // The row whose status is "missing" is left out, and the order here is byte order, so "Mid"
    // precedes "alpha".
    EXPECT_EQ(run_named("bpatchers", &kinds), (std::vector<std::string>{"Mid.kivopat", "alpha.kivopat", "zeta.kivopat"}));
    EXPECT_EQ(kinds, (std::vector<std::string>{"patcher", "patcher", "patcher"}));
    // The generic query sorts by name, case-free as the index does.
    EXPECT_EQ(run_named("patcher").size(), 5u); // present files only
    // The image whose path is MVN:/media is not listed.
    EXPECT_EQ(run_named("imagefile"), (std::vector<std::string>{"y.png"}));
    EXPECT_TRUE(run_named("akvd").empty());
    // Made by name from outside: no query to run, no rows.
    t_atom av[2];
    atom_setsym(av, gensym("bpatchers"));
    atom_setsym(av + 1, gensym("Bpatchers"));
    // Made from a name and a label alone, the query has no SQL behind it.
    auto *loose = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("querykind"), 2, av));
    ASSERT_NE(loose, nullptr);
    // Starting at 99 shows that execute writes 0.
    long n = 99;
    t_symbol **names = nullptr;
    object_method(loose, gensym("execute"), &n, &names, nullptr);
    EXPECT_EQ(n, 0);
    object_free(loose);
}

TEST_F(ObjectRows, CatalogueFilterGroupsQueryRowsUnderTheirLabels) {
    ASSERT_EQ(load_shipped(), 0);
    t_linklist *list = nullptr;
    querykind_init(&list);
    t_object *q = static_cast<t_object *>(linklist_getindex(list, 1)); // bpatchers
    char text[] = "zeta";
    // The filter accepts only rows that come from a query and whose name contains the text. Rows
    // are grouped under the query's label.
    t_objdata_filterresult *r = objdata_performfilter(
        [](void *data, t_symbol *name, t_symbol *, long flags, t_symbol *) -> long {
            return flags == OBJDATA_QUERY && std::strstr(name->name, static_cast<char *>(data)) != nullptr;
        },
        text, 2, 1, &q);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(objdata_filterresult_count(r), 1);
    t_objdata_category *g = objdata_filterresult_group(r, 0);
    EXPECT_STREQ(objdata_category_name(g)->name, "Bpatchers");
    EXPECT_EQ(names_of(g), (std::vector<std::string>{"zeta.kivopat"}));
    t_symbol *role = nullptr;
    // Each row keeps its kind as "rolename".
    dictionary_getsym(objdata_category_entry(g, 0), gensym("rolename"), &role);
    EXPECT_EQ(role, gensym("patcher"));
    objdata_freefilterresult(r);
    object_free(list);
}

// The contains filter is case-sensitive: "Mid" finds one patcher and "mid" finds none. A
// startswith filter replaces it, and an empty contains filter clears it again. Categories are read
// by index: 9 for patchers, 0 for objects and 6 for poly abstractions.
TEST_F(ObjectRows, QueryListFiltersAreCaseSensitiveAndReplaceEachOther) {
    t_object *p = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(p, nullptr);
    t_object *box = newobject_sprintf(p, "@kivoclass querylist @patching_rect 0 0 200 200");
    ASSERT_NE(box, nullptr);
    // Refilling first makes the list read the fixture rows.
    querylist_probe_refill();
    t_object *x = jbox_get_object(box);
    t_symbol *s = gensym("Mid");
    t_atom a;
    atom_setsym(&a, s);
    object_method_typed(x, gensym("perform_filter_contains"), 1, &a, nullptr);
    EXPECT_EQ(querylist_probe_count(9), 1);  // patchers: Mid
    EXPECT_EQ(querylist_probe_count(0), 0);  // objects
    atom_setsym(&a, gensym("mid"));
    object_method_typed(x, gensym("perform_filter_contains"), 1, &a, nullptr);
    EXPECT_EQ(querylist_probe_count(9), 0);
    atom_setsym(&a, gensym("p"));
    object_method_typed(x, gensym("perform_filter_startswith"), 1, &a, nullptr);
    EXPECT_EQ(querylist_probe_count(9), 2);  // plain, poly.voice
    EXPECT_EQ(querylist_probe_count(0), 1);  // print
    EXPECT_EQ(querylist_probe_count(6), 1);  // poly abstractions
    object_method_typed(x, gensym("perform_filter_contains"), 0, nullptr, nullptr);
    EXPECT_EQ(querylist_probe_count(9), 5);
    long count = 0;
    t_symbol **names = nullptr;
    object_method(x, gensym("getcategories"), &count, &names);
    ASSERT_EQ(count, 13);
    EXPECT_STREQ(names[2]->name, "dsp code generator");
    sysmem_freeptr(names);
    object_free(p);
}

// Stands in for the reference store. One static dictionary is cleared and reused on every call, so
// a returned pointer holds only until the next call, and unknown names give null.
void *stub_info(t_symbol *, t_symbol *name) {
    static t_dictionary *d = nullptr;
    if (!d) d = dictionary_new();
    dictionary_clear(d);
    if (name == gensym("metro")) {
        dictionary_appendsym(d, gensym("reffile"), gensym("metro.kivoref"));
        dictionary_appendsym(d, gensym("digest"), gensym("Output a bang, at \"regular\" intervals"));
        return d;
    }
    if (name == gensym("quoted")) {
        dictionary_appendsym(d, gensym("digest"), gensym("Say \"hi\""));
        return d;
    }
    return nullptr;
}

TEST_F(ObjectRows, ExportObjectsWritesOneLinePerObject) {
    t_object *app = gensym("kivo")->thing;
    ASSERT_NE(app, nullptr);
    kivo::test::PostCapture posts;
    // Without a file name, one line per object is posted to the console, with print in the middle.
    object_method_typed(app, gensym("exportobjects"), 0, nullptr, nullptr);
    std::vector<std::string> lines;
    for (const auto &e : posts.take()) lines.push_back(e.text);
    // No reference store: columns 2 and 3 are empty.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("print,,,Kivo,Basic,Data"), std::string::npos) << lines[1];

    // With a class-info source set and the default folder set to the temporary directory, the
    // export is written to a file, then the source is reset to null.
    objects_export_setclassinfo(stub_info);
    const fs::path out = fs::temp_directory_path();
    path_setdefault(path_fromnativefolder(out.c_str()), 0);
    const std::string file = "kivo_export_" + std::to_string(getpid()) + ".csv";
    t_atom a;
    atom_setsym(&a, gensym(file.c_str()));
    object_method_typed(app, gensym("exportobjects"), 1, &a, nullptr);
    objects_export_setclassinfo(nullptr);
    std::ifstream in(out / file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A digest containing a comma is wrapped in quotes, inner double quotes are escaped with a
    // backslash, and the tags follow unquoted, commas included.
    EXPECT_EQ(text,
              "metro,metro.kivoref,\"Output a bang, at \\\"regular\\\" intervals\",Kivo,Timing\n"
              "print,,,Kivo,Basic,Data\n"
              "quoted,,Say \\\"hi\\\",Kivo,A,B,C\n");
    fs::remove(out / file);
}

// A comma, semicolon or newline in the digest causes quoting, while double quotes are
// backslash-escaped without quoting. An empty digest leaves an empty field.
TEST(ExportLine, QuotesDigestsThatWouldSplitTheRow) {
    struct Case {
        const char *digest, *expected;
    } cases[] = {
        {"plain", "n,r,plain,P,t"},
        {"a, b", "n,r,\"a, b\",P,t"},
        {"a; b", "n,r,\"a; b\",P,t"},
        {"two\nlines", "n,r,\"two\nlines\",P,t"},
        {"say \"x\"", "n,r,say \\\"x\\\",P,t"},
        {"", "n,r,,P,t"},
    };
    for (const auto &c : cases) {
        // The line is allocated by the call and freed with sysmem_freeptr.
        char *line = objects_export_line("n", "r", c.digest, "P", "t");
        EXPECT_STREQ(line, c.expected);
        sysmem_freeptr(line);
    }
}

} // namespace
} // namespace unit_browser_objdata_test

namespace unit_browser_objdata_owner {
namespace {

using unit_browser_objdata_test::exec;

// Returns the first column of every row, using "<null>" for NULL cells.
std::vector<std::string> column(const char *sql) {
    std::vector<std::string> out;
    t_db_result *r = nullptr;
    EXPECT_EQ(db_query_direct(kivodb_getdb(), &r, sql), 0) << sql;
    for (long i = 0; r && i < db_result_numrecords(r); ++i) {
        const char *v = db_result_string(r, i, 0);
        out.push_back(v ? v : "<null>");
    }
    if (r) object_free(r);
    return out;
}

// The objects owner over its own rows: tabs per package, sub-categories
// from tags, the operators switch and quoted package names. The owner
// collects its packages once per run, so one test drives it all.
TEST(ObjectsOwner, PackagesTabsSubcategoriesAndOperators) {
    ASSERT_NE(kivodb_getdb(), nullptr);
    // _things is saved to _saved_things3 and restored at the end of the test.
    exec("DROP TABLE IF EXISTS _saved_things3");
    exec("CREATE TABLE _saved_things3 AS SELECT * FROM _things");
    exec("DELETE FROM _things");
    // Each row holds a name, a package and tags. The package names cover the empty string and a
    // name with an escaped quote.
    const char *rows[] = {
        "('a', 'Sonrel', 'Sonrel filters,Kivo things')", "('b', 'Sonrel', 'sonrel')",
        "('c', 'Kivo', 'Sonrel filters,Timing')",        "('d', 'Kivo', 'timing,Math')",
        "('e', 'Kivo', 'Operator')",                     "('f', 'Kivolink', 'Devices')",
        "('g', 'testpackage', 'x')",                     "('h', '', 'y')",
        "('i', 'O''Brien', 'Strings')",
    };
    // Filename is set to the name, and the remaining columns are fixed.
    for (const char *r : rows)
        exec(std::string("INSERT INTO _things (_name, _package, _tags, _filename, _path, _kind, _type, _status) "
                         "SELECT column1, column2, column3, column1, 'MVN:/t', 'object', 'iLaX', '' FROM (VALUES ") +
             r + ")");
    t_object *owner = objects_categoryowner_new();
    ASSERT_NE(owner, nullptr);
    // Runs each base query pass until the owner returns no SQL, at most 20 passes, and feeds every
    // row back to it as a one-field result.
    for (long pass = 0; pass < 20; ++pass) {
        char *sql = nullptr;
        object_method(owner, gensym("basequery"), reinterpret_cast<void *>(pass), &sql);
        if (!sql) break;
        t_db_result *result = nullptr;
        ASSERT_EQ(db_query_direct(kivodb_getdb(), &result, sql), 0) << sql;
        for (long row = 0; row < db_result_numrecords(result); ++row) {
            char *fields[1] = {db_result_string(result, row, 0)};
            object_method(owner, gensym("baseresult"), reinterpret_cast<void *>(pass), reinterpret_cast<void *>(row),
                          reinterpret_cast<void *>(1L), fields);
        }
        object_free(result);
    }
    // Called after all passes so the owner can build its tabs from what it collected.
    object_method(owner, gensym("finalize"));

    t_dictionary *tabs = nullptr;
    // Each tab is a dictionary held as an object atom in the "tabs" list.
    object_method(owner, gensym("filtertab"), &tabs);
    ASSERT_NE(tabs, nullptr);
    long ntabs = 0;
    t_atom *tv = nullptr;
    dictionary_getatoms(tabs, gensym("tabs"), &ntabs, &tv);
    std::vector<std::string> labels;
    for (long i = 0; i < ntabs; ++i) {
        t_symbol *l = nullptr;
        dictionary_getsym(reinterpret_cast<t_dictionary *>(atom_getobj(tv + i)), gensym("label"), &l);
        labels.push_back(l ? l->name : "?");
    }
    // "All" comes first, then packages in byte order. "testpackage" and the empty package get no
    // tab.
    EXPECT_EQ(labels, (std::vector<std::string>{"All", "Kivo", "Kivolink", "O'Brien", "Sonrel"}));
    struct SubCase {
        long tab, count;
    } subs[] = {{0, 0}, {1, 3}, {2, 0}, {3, 1}, {4, 2}}; // Kivo: Math, Operator, Timing (once); Sonrel: Filters, Sonrel
    for (const auto &c : subs) {
        long n = -1;
        object_method(owner, gensym("submenucount"), reinterpret_cast<void *>(c.tab), &n);
        EXPECT_EQ(n, c.count) << "tab " << c.tab;
    }

    // Sets the operators switch, gets the condition dictionary for a tab and sub-tab, and runs the
    // SQL built from it. "<no sql>" marks that no SQL was produced.
    auto query = [&](long tab, long subtab, const char *text, long operators) {
        object_attr_setlong(owner, gensym("operators"), operators);
        t_dictionary *cond = nullptr;
        object_method(owner, gensym("ouc_dictionary"), reinterpret_cast<void *>(tab), reinterpret_cast<void *>(subtab),
                      &cond);
        char *sql = nullptr;
        object_method(owner, gensym("query"), gensym(text), cond, &sql);
        std::vector<std::string> names = sql ? column(sql) : std::vector<std::string>{"<no sql>"};
        object_free(cond);
        return names;
    };
    // With operators off, rows d and e are left out. With it on, all nine rows are listed.
    EXPECT_EQ(query(0, 0, "", 0), (std::vector<std::string>{"a", "b", "c", "f", "g", "h", "i"}));
    EXPECT_EQ(query(0, 0, "", 1), (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
    EXPECT_EQ(query(4, 1, "", 0), (std::vector<std::string>{"a"}));     // Sonrel / Filters
    EXPECT_EQ(query(1, 3, "", 1), (std::vector<std::string>{"c", "d"})); // Kivo / Timing: either case
    EXPECT_EQ(query(3, 0, "", 0), (std::vector<std::string>{"i"}));     // a quoted package name
    EXPECT_EQ(query(0, 0, "o", 1), (std::vector<std::string>{}));       // one letter: initials only

    t_dictionary *result = dictionary_new();
    dictionary_appendsym(result, gensym("filename"), gensym("a<b"));
    char *text = nullptr;
    char freeflag = 1;
    // The filename is escaped for markup and shown in bold, followed by " - ".
    object_method(owner, gensym("makedetails"), result, &text, &freeflag);
    EXPECT_STREQ(text, "<b>a&lt;b</b> - ");
    object_free(result);

    object_free(owner);
    exec("DELETE FROM _things");
    exec("INSERT INTO _things SELECT * FROM _saved_things3");
    exec("DROP TABLE _saved_things3");
}

} // namespace
} // namespace unit_browser_objdata_owner
