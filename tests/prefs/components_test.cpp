// Component preferences declared by modules, named files, the simple
// preferences and the legacy text preference files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/startup.h"
#include "kivo/attr_conv.h"
#include "kivo/kivo.h"
#include "prefs/preferences.h"
#include "prefs_support.h"
#include "support/kivo_test.h"

namespace unit_prefs_components_test {

namespace {

using kivo::test::as_method;
using kivo::test::PostCapture;
using kivo::test::PrefsFolder;

// Preferences live as attributes of the application object, so each test reads and sets them
// there.
t_object *app() { return kivo_getobject(); }

// Every value passed to record_setter is appended here, or -999 when it got no atoms, so a test
// can check both how often and with what the setter ran.
std::vector<t_atom_long> s_setter_values;
t_kivo_err record_setter(t_object *, t_object *, long ac, t_atom *av) {
    s_setter_values.push_back(ac > 0 ? atom_getlong(av) : -999);
    return KIVO_ERR_NONE;
}

// Counts how many attribute names of the preferences class equal name; 1 shows a second
// declaration did not add a duplicate. The name array is freed after the walk.
long attribute_count(const char *name) {
    long n = 0, found = 0;
    t_symbol **names = nullptr;
    class_attr_getnames(preferences_class(), &n, &names);
    for (long i = 0; i < n; ++i) found += names[i] == gensym(name);
    sysmem_freeptr(names);
    return found;
}

TEST(ComponentPreferences, ADeclarationAgainKeepsOneAttributeAndHandsItsValueOn) {
    s_setter_values.clear();
    ASSERT_NE(preferences_define("components_tab", "long", "Inspector Tab", nullptr, "Inspector", 0, nullptr,
                                 nullptr, PREFERENCES_FLAG_HIDDEN),
              nullptr);
    // The value is set while the first declaration, with no setter, is in force, so the
    // redeclaration below must hand 3 on.
    object_attr_setlong(app(), gensym("components_tab"), 3);
    // The class registers again, now with its own setter.
    preferences_define("components_tab", "long", "Inspector Tab", nullptr, "Inspector", 0, nullptr,
                       as_method(record_setter), PREFERENCES_FLAG_HIDDEN);
    // One attribute remains, and the new setter got exactly one call carrying the 3 set earlier.
    EXPECT_EQ(attribute_count("components_tab"), 1);
    ASSERT_EQ(s_setter_values.size(), 1u);
    EXPECT_EQ(s_setter_values[0], 3);
    // PREFERENCES_FLAG_HIDDEN shows up as the attribute's "invisible" attribute set to 1.
    EXPECT_EQ(object_attr_attr_getlong(app(), gensym("components_tab"), gensym("invisible")), 1);
    // Later sets go through the new setter.
    object_attr_setlong(app(), gensym("components_tab"), 5);
    EXPECT_EQ(s_setter_values.back(), 5);
    // Drains the scheduler queue before the next test.
    sched_dequeue();
}

// A value restored from the file for an undeclared name creates a hidden attribute, invisible 1,
// before any module declares it.
TEST(ComponentPreferences, ARestoredHiddenAttributeBecomesVisibleWhenDeclaredVisible) {
    PrefsFolder prefs;
    prefs.write("kivopreferences.kivopref", R"({"preferences":{"components_fontsize":14}})");
    short path = 0;
    // An empty name with folder 0 gives the id of the preferences folder; 0 means success.
    ASSERT_EQ(preferences_path("", 0, &path), 0);
    ASSERT_EQ(preferences_restore(app(), "kivopreferences.kivopref", gensym("preferences"), path, nullptr, nullptr), 0);
    EXPECT_EQ(object_attr_attr_getlong(app(), gensym("components_fontsize"), gensym("invisible")), 1);
    s_setter_values.clear();
    // Declaring it with flags 0 clears "invisible" and passes the restored 14 to the setter once.
    preferences_define("components_fontsize", "long", "Kivo Window Font Size", nullptr, "Windows", 0, nullptr,
                       as_method(record_setter), 0);
    EXPECT_EQ(object_attr_attr_getlong(app(), gensym("components_fontsize"), gensym("invisible")), 0);
    ASSERT_EQ(s_setter_values.size(), 1u);
    EXPECT_EQ(s_setter_values[0], 14);
    sched_dequeue();
}

TEST(ComponentPreferences, OptionsAreBoundToTheirByte) {
    // The byte is static because the option keeps its address past this test's return.
    static char flag = 1;
    preferences_defineoption("components_drawer", "New Patcher Shows Sidebar", "Interface", &flag, nullptr,
                             PREFERENCES_FLAG_HIDDEN);
    EXPECT_EQ(object_attr_getlong(app(), gensym("components_drawer")), 1);
    // Setting the attribute writes straight into the bound byte, and preferences_getoption reads
    // the same 0; an undeclared option also reads 0.
    object_attr_setlong(app(), gensym("components_drawer"), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(preferences_getoption("components_drawer"), 0);
    EXPECT_EQ(preferences_getoption("no_such_option"), 0);
    sched_dequeue();
}

TEST(NamedPreferenceFiles, RoundTripAndAMissingFileLeavesThePointerAlone) {
    PrefsFolder prefs;
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, gensym("width"), 640);
    ASSERT_EQ(preferences_writedictionary(d, "kivowindow.kivopref"), 0);
    object_free(d);
    t_dictionary *back = nullptr;
    ASSERT_EQ(preferences_readdictionary("kivowindow.kivopref", &back), 0);
    t_atom_long w = 0;
    dictionary_getlong(back, gensym("width"), &w);
    EXPECT_EQ(w, 640);
    object_free(back);

    // A sentinel pointer that is never dereferenced; it shows whether a failed read wrote to the
    // out-argument.
    t_dictionary *untouched = reinterpret_cast<t_dictionary *>(0x1);
    EXPECT_NE(preferences_readdictionary("tapwindow.kivopref", &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<t_dictionary *>(0x1));
    // Its owner would write it again: an unreadable one is set aside.
    prefs.write("tapwindow.kivopref", "{\"rect\":[1,");
    // The truncated JSON fails to read and is moved to the same name plus ".bad" with its bytes
    // unchanged.
    EXPECT_NE(preferences_readdictionary("tapwindow.kivopref", &untouched), 0);
    EXPECT_EQ(prefs.read("tapwindow.kivopref.bad"), "{\"rect\":[1,");
}

TEST(SimplePreferences, AChangeIsWrittenAfterThePassAndOnlyThen) {
    PrefsFolder prefs;
    t_dictionary *d = simpleprefs_dictionary();
    ASSERT_NE(d, nullptr);
    dictionary_appendlong(d, gensym("components_knownlessons"), 7);
    // Appending to the dictionary writes nothing at once; the file appears only after the next
    // scheduler pass.
    EXPECT_FALSE(prefs.exists("kivosimplepreferences.json"));
    sched_dequeue();
    EXPECT_NE(prefs.read("kivosimplepreferences.json").find("\"components_knownlessons\" : 7"), std::string::npos);

    // Reading without a change writes nothing.
    std::filesystem::remove(prefs.file("kivosimplepreferences.json"));
    simpleprefs_dictionary();
    sched_dequeue();
    kivo::prefs::simpleprefs_shutdown();
    EXPECT_FALSE(prefs.exists("kivosimplepreferences.json"));
    // The lesson browser's explicit write, and quit after a change.
    simpleprefs_watcher_qfn();
    EXPECT_TRUE(prefs.exists("kivosimplepreferences.json"));
    dictionary_appendlong(d, gensym("components_knownlessons"), 8);
    // A change followed by shutdown is written without waiting for a pass.
    kivo::prefs::simpleprefs_shutdown();
    EXPECT_NE(prefs.read("kivosimplepreferences.json").find("\"components_knownlessons\" : 8"), std::string::npos);
    // Removes the test's key from the shared dictionary and runs a pass so the 8 does not linger.
    simpleprefs_dictionary();
    dictionary_deleteentry(d, gensym("components_knownlessons"));
    sched_dequeue();
}

TEST(TextPreferences, ReadingAMissingFileComplainsOnlyWhenAsked) {
    PrefsFolder prefs;
    PostCapture cap;
    // A missing file returns -1; with the third argument 0 nothing is posted, with 1 exactly one
    // message naming the default function is.
    EXPECT_EQ(textpreferences_read("recentitems.txt", 0, 0), -1);
    EXPECT_TRUE(cap.texts(3).empty());
    EXPECT_EQ(textpreferences_read("recentitems.txt", 0, 1), -1);
    const auto bugs = cap.texts(3);
    ASSERT_EQ(bugs.size(), 1u);
    EXPECT_NE(bugs[0].find("textprefernces_default: not longer supported"), std::string::npos);
    // Another folder than the preferences folder reads nothing.
    EXPECT_EQ(textpreferences_read("recentitems.txt", 5, 1), 0);
    // A file there is run as messages.
    prefs.write("recentitems.txt", "kivo seteventinterval 7;\n");
    // The line is run as a message to the application object, so eventinterval becomes 7.
    EXPECT_EQ(textpreferences_read("recentitems.txt", 0, 1), 0);
    EXPECT_EQ(object_attr_getlong(app(), gensym("eventinterval")), 7);
    // Sets eventinterval to 2 after the check so the 7 does not carry into later tests.
    object_attr_setlong(app(), gensym("eventinterval"), 2);
}

// Each helper prepends "kivo" to its line, addoption adds "setoption" and addrect writes the four
// numbers after the name; addraw writes its symbol first with no prefix, giving "max 9;".
TEST(TextPreferences, LinesAreMessagesToTheApplicationObject) {
    PrefsFolder prefs;
    t_binbuf *b = textpreferences_open();
    textpreferences_add(b, "sll", gensym("wiggle"), 1L, 2L);
    textpreferences_addoption(b, "sl", gensym("assistance"), 0L);
    textpreferences_addrect(b, "tapwindow_rect", 1, 2, 3, 4);
    textpreferences_addraw(b, "sx l", gensym("max"), 9L);
    // Closing writes the file into folder 0, the preferences folder, and returns 0 on success.
    ASSERT_EQ(textpreferences_close(b, "components.txt", 0), 0);
    // One line per message: no empty statements between them.
    EXPECT_EQ(prefs.read("components.txt"),
              "kivo wiggle 1 2;\nkivo setoption assistance 0;\nkivo tapwindow_rect 1 2 3 4;\nmax 9;\n");
    EXPECT_EQ(textpreferences_default(), -1);
}

} // namespace

}  // namespace unit_prefs_components_test
