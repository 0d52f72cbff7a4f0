// Translation tables (both forms), the translation helpers, language names
// and the interface strings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_internal.h"
#include "files/path_internal.h"
#include "kivo/attr_conv.h"
#include "kivo/kivo.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "support/kivo_test.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs parse_quoted_pairs over the whole text and collects each key and value in the order the
// callback delivers them, so tests compare the full sequence.
Pairs quoted(const std::string &text) {
    Pairs out;
    kivo::prefs::parse_quoted_pairs(text.data(), text.size(),
                                    [&](const std::string &k, const std::string &v) { out.emplace_back(k, v); });
    return out;
}

// Same collector as quoted, fed by parse_csv_pairs, so both table forms are checked against the
// same Pairs shape.
Pairs csv(const std::string &text) {
    Pairs out;
    kivo::prefs::parse_csv_pairs(text.data(), text.size(),
                                 [&](const std::string &k, const std::string &v) { out.emplace_back(k, v); });
    return out;
}

// Leaves English in use after each test.
class Translated : public ::testing::Test {
protected:
    // Clears any table a test loaded, so the next test starts with English in use.
    void TearDown() override { kivo::prefs::translation_clear_for_test(); }
};

// Besides whitespace, junk and line breaks between strings, these cases fix the exact key the
// parser yields around a percent sign: the expected keys are compared character for character,
// spaces included.
TEST(TranslationTables, QuotedPairs) {
    struct Case {
        const char *text;
        Pairs want;
    } cases[] = {
        {R"("Open" "Ouvrir")", {{"Open", "Ouvrir"}}},
        {"junk \"Open\" = \"Ouvrir\";\n\"Close\"\n\"Fermer\"", {{"Open", "Ouvrir"}, {"Close", "Fermer"}}},
        {R"("say \"hi\"" "dis")", {{"say \"hi\"", "dis"}}},
        {R"("%d items" "x")", {{" %d items", "x"}}},
        {R"("100% done" "x")", {{"100 %done", "x"}}},
        {R"("100%" "x")", {{"100%", "x"}}},
        {R"("a %d" "b")", {{"a %d", "b"}}},
        // An unterminated string ends the file; the pairs before it stay.
        {R"("Open" "Ouvrir" "Save" "Enregi)", {{"Open", "Ouvrir"}}},
        {R"("Open" "Ouvrir" "Save)", {{"Open", "Ouvrir"}}},
        {"", {}},
        {"\"", {}},
    };
    // Streaming c.text names the failing case, since the cases share one loop.
    for (const Case &c : cases) EXPECT_EQ(quoted(c.text), c.want) << c.text;
}

// The key is 5000 characters and the value 9000; both parsers must hand back every character, not
// a cut prefix.
TEST(TranslationTables, LongStringsStayWhole) {
    const std::string key(5000, 'k'), value(9000, 'v');
    const Pairs got = quoted("\"" + key + "\" \"" + value + "\"");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, key);
    EXPECT_EQ(got[0].second, value);
    EXPECT_EQ(csv(key + "," + value), (Pairs{{key, value}}));
}

// The cases cover CRLF and bare LF endings, a comma inside quotes, a doubled quote and a
// backslash-escaped quote. With three fields the first is the key and the last is the value:
// "a,b,c" gives a and c.
TEST(TranslationTables, CommaSeparated) {
    struct Case {
        const char *text;
        Pairs want;
    } cases[] = {
        {"\"Hello\",\"Bonjour\"\n", {{"Hello", "Bonjour"}}},
        {"\"Hello\",\"Bonjour\"", {{"Hello", "Bonjour"}}},
        {"\"Hello\",\"Bonjour\"\r\n", {{"Hello", "Bonjour"}}},
        {"a,b,c\n", {{"a", "c"}}},
        {"Open,Ouvrir\nClose,Fermer", {{"Open", "Ouvrir"}, {"Close", "Fermer"}}},
        {"\"a, b\",c\n", {{"a, b", "c"}}},
        {"\"say \"\"hi\"\"\",dis\n", {{"say \"hi\"", "dis"}}},
        {"x\\\"y,z\n", {{"x\"y", "z"}}},
        // A line ending inside quotes loses its last field.
        {"key,\"unfinished\n", {{"key", ""}}},
        {"", {}},
    };
    for (const Case &c : cases) EXPECT_EQ(csv(c.text), c.want) << c.text;
}

// Names match when their codes in parentheses agree, or when a bare code equals the other name's
// code. So "Francais (fr)" matches "French (fr)", while "en" against "es" does not.
TEST(TranslationNames, MatchingByCode) {
    struct Case {
        const char *a, *b;
        long match;
    } cases[] = {
        {"Deutsch (de)", "de", 1}, {"English (en)", "es", 0}, {"English (en)", "en", 1},
        {"Japanese (ja)", "ja", 1}, {"fr", "fr", 1},           {"Francais (fr)", "French (fr)", 1},
        {"x", "y", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(translation_matchsym(gensym(c.a), gensym(c.b)), c.match) << c.a << " " << c.b;
    // language_display_name gives an English name for a known code and nullptr for an unknown one.
    EXPECT_STREQ(kivo::prefs::language_display_name("de"), "German");
    EXPECT_EQ(kivo::prefs::language_display_name("zz"), nullptr);
}

TEST_F(Translated, EnglishAnswersItsOwnText) {
    const char *text = "Open";
    // Compares pointers: with no table, str_tr hands back the caller's own string rather than a
    // copy.
    EXPECT_EQ(str_tr(text), text);
    EXPECT_EQ(gensym_tr("Open"), gensym("Open"));
    // A null symbol passes through as null.
    EXPECT_EQ(symbol_tr(nullptr), nullptr);
    EXPECT_EQ(translation_current(), gensym("English (en)"));
}

TEST_F(Translated, ATableTranslatesTheHelpers) {
    // false selects the quoted-pair form; the test below passes true for the comma-separated form.
    kivo::prefs::translation_load_for_test("\"Open\" \"Ouvrir\"", false);
    EXPECT_STREQ(str_tr("Open"), "Ouvrir");
    EXPECT_EQ(gensym_tr("Open"), gensym("Ouvrir"));
    // A symbol with no entry in the table comes back unchanged.
    EXPECT_EQ(symbol_tr(gensym("Close")), gensym("Close"));
    // Labels, categories and choices registered now show the table's words.
    t_class *c = preferences_class();
    // Registering a category while the table is loaded stores the translated word, so the
    // read-back gives "Ouvrir".
    class_attr_addattr_parse(c, "wiggletime", "category", gensym("symbol"), 0, "Open");
    long ac = 0;
    t_atom *av = nullptr;
    class_attr_attr_getvalueof(c, gensym("wiggletime"), gensym("category"), &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), gensym("Ouvrir"));
    // getvalueof allocates the atom array; the caller frees it.
    sysmem_freeptr(av);
    // "Patching" has no entry in this table, so registering it again puts the category back in
    // that form for later tests.
    class_attr_addattr_parse(c, "wiggletime", "category", gensym("symbol"), 0, "Patching");
}

TEST_F(Translated, FormatsAreTranslatedOnlyWithTheSameConversions) {
    // Only the first entry keeps the same conversions. The others change %s to %d, add %n, or add
    // a %s, so each falls back to the English format.
    kivo::prefs::translation_load_for_test(
        "\"%ld files in %s\",\"%ld fichiers dans %s\"\n"
        "\"%s opened\",\"%d ouvert\"\n"
        "\"%d done\",\"%d fait %n\"\n"
        "\"%d left\",\"%d %s reste\"\n",
        true);
    char buf[64];
    // Returns the length written: "3 fichiers dans docs" is 1+9+5+5 = 20 characters.
    EXPECT_EQ(sprintf_tr(buf, sizeof buf, "%ld files in %s", 3L, "docs"), 20);
    EXPECT_STREQ(buf, "3 fichiers dans docs");
    sprintf_tr(buf, sizeof buf, "%s opened", "x");
    EXPECT_STREQ(buf, "x opened");
    sprintf_tr(buf, sizeof buf, "%d done", 2);
    EXPECT_STREQ(buf, "2 done");
    sprintf_tr(buf, sizeof buf, "%d left", 4);
    EXPECT_STREQ(buf, "4 left");
    // Bounded: the answer is the length the whole text needs.
    char small[8];
    // The full text "12345 fichiers dans documents" needs 29 characters. The 8-byte buffer keeps
    // the first 7 plus the terminator, giving "12345 f".
    EXPECT_EQ(sprintf_tr(small, sizeof small, "%ld files in %s", 12345L, "documents"), 29);
    EXPECT_STREQ(small, "12345 f");
}

// Text without spaces, or already quoted, comes back as the same pointer. Text with a space comes
// back wrapped in quotes, here even at 1201 characters.
TEST(Mayquote, QuotesOnlyTextsWithSpacesAndKeepsLongOnesWhole) {
    const char *plain = "Probing";
    EXPECT_EQ(mayquote(plain), plain);
    const char *quoted_already = "\"Show Scroll Bars\"";
    EXPECT_EQ(mayquote(quoted_already), quoted_already);
    EXPECT_STREQ(mayquote("Show Scroll Bars"), "\"Show Scroll Bars\"");
    const std::string long_text = std::string(600, 'a') + " " + std::string(600, 'b');
    EXPECT_EQ(std::string(mayquote(long_text.c_str())), "\"" + long_text + "\"");
    // Each thread has its own answer.
    const char *mine = mayquote("main thread");
    std::string other;
    std::thread([&] { other = mayquote("other thread"); }).join();
    // mine still reads the main thread's answer after the other thread called mayquote, so the
    // answers do not share one buffer.
    EXPECT_STREQ(mine, "\"main thread\"");
    EXPECT_EQ(other, "\"other thread\"");
}

TEST(Translation, ChoosingAnUnknownLanguageChangesNothing) {
    kivo::test::PostCapture cap;
    t_symbol *before = translation_current();
    // "zz" names no translation: an error is posted and the current language stays as before.
    translation_set(gensym("zz"));
    const auto errors = cap.texts(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("zz: no such translation"), std::string::npos);
    EXPECT_EQ(translation_current(), before);
}

TEST(InterfaceStrings, LabelsByClassAndElement) {
    const std::string file = testing::TempDir() + "kivoelements.json";
    // Among the elements, only objects with an id are kept. The bare string and the object without
    // an id are skipped, and so is the block with no class.
    std::ofstream(file) << R"({"kivoelements":[3,{"class":"tr_calendar","elements":[)"
                           R"({"id":"undo_move","label":"Move"},{"id":"bare"},"x",{"label":"no id"}]},)"
                           R"({"elements":[]}]})";
    kivo::prefs::localize_readfile(file);
    struct Case {
        const char *cls, *id;
        long result;
        const char *text;
    } cases[] = {{"tr_calendar", "undo_move", 0, "Move"},
                 {"tr_calendar", "bare", -1, "bare"},
                 {"tr_calendar", "other", -1, "other"},
                 {"nosuchclass", "undo_move", -1, "undo_move"}};
    for (const Case &c : cases) {
        const char *text = nullptr;
        // A found element answers 0 with its label. An element without a label, an unknown id or
        // an unknown class answers -1, and text is set to the id itself.
        EXPECT_EQ(localize_lookupstring(gensym(c.cls), gensym(c.id), &text), c.result) << c.cls << " " << c.id;
        EXPECT_STREQ(text, c.text);
    }
}

TEST(Translation, ALanguagesContentFoldersReplaceTheirNamesakes) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(testing::TempDir()) / "tr_content";
    // Clears any tree a previous run left, so each lookup resolves only to folders made here.
    fs::remove_all(root);
    for (const char *sub : {"system/tr_lessons/tr_inner", "lang/help/tr_lessons/tr_inner", "lang/interfaces/deep"})
        fs::create_directories(root / sub);
    std::ofstream(root / "lang/interfaces/deep/tr_panel.json") << "{}";
    const short system = path_fromnativefolder((root / "system").c_str());
    // Puts the system folder on the search path; before the switch, tr_lessons resolves under it.
    ASSERT_EQ(path_addpath(system, 1, 0), 0);
    short found = 0;
    ASSERT_EQ(nameinpath("tr_lessons", &found), 0);
    EXPECT_EQ(found, path_fromnativefolder((root / "system/tr_lessons").c_str()));

    // After the switch, both tr_lessons and its inner folder resolve to the language's copies
    // under help.
    kivo::prefs::switch_content_folders((root / "lang").string());
    ASSERT_EQ(nameinpath("tr_lessons", &found), 0);
    EXPECT_EQ(found, path_fromnativefolder((root / "lang/help/tr_lessons").c_str()));
    ASSERT_EQ(nameinpath("tr_inner", &found), 0);
    EXPECT_EQ(found, path_fromnativefolder((root / "lang/help/tr_lessons/tr_inner").c_str()));
    // Interface files are found in the language's folder tree first.
    short path = 0;
    // tr_panel.json lies two levels down in the language's interfaces folder and is still found
    // there.
    ASSERT_EQ(translation_getinterfacepath("tr_panel.json", &path), 0);
    EXPECT_EQ(path, path_fromnativefolder((root / "lang/interfaces/deep").c_str()));
    // Removes the system folder and the two language folders the switch added, so later tests'
    // name lookups don't reach this temporary tree.
    path_removepath(system);
    path_remove(pathlist_get(PATHLIST_SEARCH), path_fromnativefolder((root / "lang/help/tr_lessons").c_str()), 1);
    path_remove(pathlist_get(PATHLIST_SEARCH), path_fromnativefolder((root / "lang/help/tr_lessons/tr_inner").c_str()), 1);
}

TEST(Translation, TheLanguagePreferenceOffersEnglishAsOneChoice) {
    // The application object is fetched only once preferences_class returns a class; otherwise app
    // stays null and the assert stops the test.
    t_object *app = preferences_class() ? kivo_getobject() : nullptr;
    ASSERT_NE(app, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_attr_getvalueof(app, gensym("translation"), gensym("enumvals"), &ac, &av), 0);
    ASSERT_GE(ac, 1);
    // English is the first choice offered, and it is also the current value; the attribute is
    // marked basic.
    EXPECT_EQ(atom_getsym(av), gensym("English (en)"));
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_getsym(app, gensym("translation")), gensym("English (en)"));
    EXPECT_EQ(object_attr_attr_getlong(app, gensym("translation"), gensym("basic")), 1);
}

} // namespace
