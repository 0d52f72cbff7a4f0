// The preference store: the application object's preferences and their
// rules, the preferences file (restore, save, bursts of changes), the
// setting aside of unreadable files and failed writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/startup.h"
#include "prefs/prefs_init.h"
#include "kivo/attr_conv.h"
#include "kivo/kivo.h"
#include "prefs/preferences.h"
#include "prefs/preferences_kivo.h"
#include "prefs_support.h"
#include "support/kivo_test.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::PostCapture;
using kivo::test::PrefsFolder;

// The application object, whose attributes hold the preferences.
t_object *app() { return kivo_getobject(); }

long s_saves = 0;
// Preference client that counts the notifications with code 2, which these tests take as a
// finished save of the preferences file.
void count_saves(long code, short) {
    if (code == 2) ++s_saves;
}

// Counts the saves of the preferences file from now on.
void count_writes() {
    // The client is added only once for the whole run. Pending qelems are run before the counter
    // is zeroed, so saves queued by earlier tests are not counted here.
    static bool added = false;
    if (!added) preferences_addclient(count_saves);
    added = true;
    sched_dequeue();
    s_saves = 0;
}

// Runs the queued qelems, as a pass of the main loop would.
void one_pass() { sched_dequeue(); }

// Joins the captured posts of kind 2 with newlines so that one find can search them all.
std::string warnings_joined(PostCapture &cap) {
    std::string all;
    for (const std::string &t : cap.texts(2)) all += t + "\n";
    return all;
}

// refreshrate is 1000/30, about 33.333, hence a tolerance rather than an exact comparison.
TEST(PreferenceStore, TheApplicationObjectCarriesTheBuiltInValues) {
    struct Case {
        const char *name;
        double value;
    } cases[] = {{"export_dpi", 72},      {"wiggletime", 350},      {"setslop", 25},
                 {"setpollthrottle", 20}, {"setqueuethrottle", 10}, {"setsysqelemthrottle", 1000},
                 {"seteventinterval", 2}, {"setinterval", 1},       {"refreshrate", 1000.0 / 30.0},
                 {"setmixerlatency", 30}, {"setmixerramptime", 10}, {"setscrollbarmode", 2},
                 {"assistance", 1},       {"autofixwidth", 1},      {"segpatchcords", 0}};
    for (const Case &c : cases)
        EXPECT_NEAR(object_attr_getfloat(app(), gensym(c.name)), c.value, 1e-6) << c.name;
    EXPECT_EQ(object_attr_getsym(app(), gensym("crashrecovery")), gensym("Ask"));
    EXPECT_EQ(object_attr_getsym(app(), gensym("videoengine")), gensym("avf"));
    EXPECT_EQ(preferences_getdefaultfontname(), gensym("Arial"));
    EXPECT_EQ(preferences_getsystemfontname_style(1, 1), gensym("Lato Heavy Italic"));
}

// Each case sets a value and expects the setter's result. Event and timer intervals below 1 become
// 1, while a negative slop or throttle is refused and the defaults 25, 20 and 10 stay.
TEST(PreferenceStore, SettersKeepTheirOwnersRules) {
    struct Case {
        const char *name;
        double set;
        double expect;
    } cases[] = {
        {"seteventinterval", 0, 1},  {"seteventinterval", -4, 1}, {"seteventinterval", 5, 5},
        {"setinterval", 0.5, 1},     {"setinterval", 3, 3},       {"setslop", -1, 25},
        {"setpollthrottle", -1, 20}, {"setqueuethrottle", -1, 10},
    };
    for (const Case &c : cases) {
        const double before = object_attr_getfloat(app(), gensym(c.name));
        object_attr_setfloat(app(), gensym(c.name), c.set);
        EXPECT_NEAR(object_attr_getfloat(app(), gensym(c.name)), c.expect, 1e-9) << c.name << " " << c.set;
        // Restores the previous value so that later cases and tests start from the built-in ones.
        object_attr_setfloat(app(), gensym(c.name), before);
    }
    // A setter given nothing changes nothing.
    object_attr_setvalueof(app(), gensym("wiggletime"), 0, nullptr);
    object_attr_setvalueof(app(), gensym("setpollthrottle"), 0, nullptr);
    EXPECT_EQ(object_attr_getlong(app(), gensym("setpollthrottle")), 20);
    // Puts wiggletime back and runs a pass, so the save these changes queued happens now rather
    // than during a later test.
    object_attr_setlong(app(), gensym("wiggletime"), 350);
    one_pass();
}

// Setting crashrecovery to Never turns the edit log off and Ask turns it back on; overdrive is
// written through to g_kivo_preempt.
TEST(PreferenceStore, CrashRecoveryAndOverdriveReachTheirSwitches) {
    object_attr_setsym(app(), gensym("crashrecovery"), gensym("Never"));
    EXPECT_FALSE(kivo::prefs::editlog_enabled());
    object_attr_setsym(app(), gensym("crashrecovery"), gensym("Ask"));
    EXPECT_TRUE(kivo::prefs::editlog_enabled());

    object_attr_setlong(app(), gensym("overdrive"), 1);
    EXPECT_EQ(g_kivo_preempt, 1);
    EXPECT_EQ(object_attr_getlong(app(), gensym("overdrive")), 1);
    object_attr_setlong(app(), gensym("overdrive"), 0);
    EXPECT_EQ(g_kivo_preempt, 0);

    // An option's byte and its notifier.
    static char flag = 0;
    // Both are static so the captureless lambda can write heard, and the option's byte stays valid
    // after the test because the option stays defined on the class.
    static long heard = -1;
    t_class *c = preferences_class();
    preferences_class_defineoption(c, "prefstore_testoption", "Test Option", "Patching", &flag,
                                   [](t_object *, long v) { heard = v; }, 0);
    object_attr_setlong(app(), gensym("prefstore_testoption"), 1);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(heard, 1);
    flag = 0;
    // The getter reads the byte itself, so clearing it directly reads back as 0.
    EXPECT_EQ(object_attr_getlong(app(), gensym("prefstore_testoption")), 0);
    one_pass();
}

TEST(PreferenceStore, LabelsWithSpacesStayOneSymbolAndHiddenFlagsAreKept) {
    t_class *c = preferences_class();
    long ac = 0;
    t_atom *av = nullptr;
    // A one-atom answer shows that the label with spaces is kept as a single symbol.
    ASSERT_EQ(class_attr_attr_getvalueof(c, gensym("setscrollbarmode"), gensym("label"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), gensym("Show Scroll Bars"));
    sysmem_freeptr(av);
    ac = 0;
    av = nullptr;
    ASSERT_EQ(class_attr_attr_getvalueof(c, gensym("probeenable"), gensym("label"), &ac, &av), 0);
    EXPECT_EQ(atom_getsym(av), gensym("Probing"));
    sysmem_freeptr(av);
    ac = 0;
    av = nullptr;
    ASSERT_EQ(class_attr_attr_getvalueof(c, gensym("defaultprojectsfolder"), gensym("category"), &ac, &av), 0);
    EXPECT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), gensym("Files and Folders"));
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_attr_getlong(app(), gensym("probeenable"), gensym("invisible")), 1);
    EXPECT_EQ(object_attr_attr_getlong(app(), gensym("export_dpi"), gensym("save")), 1);

    EXPECT_TRUE(object_method(app(), gensym("command_enable"), gensym("showprefsfolder")));
    EXPECT_FALSE(object_method(app(), gensym("command_enable"), gensym("showclue")));
}

// Ten sets within one pass are merged. There is no save until the pass runs, then exactly one,
// holding the last value 309 (300 + 9) beside the values not touched.
TEST(PreferenceStore, TenChangesInOnePassGiveOneWrite) {
    PrefsFolder prefs;
    count_writes();
    for (int i = 0; i < 10; ++i) object_attr_setlong(app(), gensym("wiggletime"), 300 + i);
    EXPECT_EQ(s_saves, 0);
    one_pass();
    EXPECT_EQ(s_saves, 1);
    const std::string text = prefs.read("kivopreferences.kivopref");
    EXPECT_NE(text.find("\"wiggletime\" : 309"), std::string::npos) << text;
    EXPECT_NE(text.find("\"export_dpi\" : 72"), std::string::npos);
    // A preference without "save" does not cause a write.
    object_attr_setlong(app(), gensym("eventinterval"), 3);
    one_pass();
    EXPECT_EQ(s_saves, 1);
    // Restores both values; the pass below writes the restored wiggletime.
    object_attr_setlong(app(), gensym("eventinterval"), 2);
    object_attr_setlong(app(), gensym("wiggletime"), 350);
    one_pass();
}

// The file's values go through the setters, so seteventinterval 0 and setinterval 0.5 both come
// back as 1. The unknown key stays in the restored dictionary and becomes a hidden attribute of
// type atom, while the obsolete key makes no attribute.
TEST(PreferenceStore, UnknownKeysSurviveAndObsoleteKeysAreDropped) {
    PrefsFolder prefs;
    prefs.write("kivopreferences.kivopref",
                R"({"preferences":{"prefstore_foo":42,"politeautocompletion":1,"seteventinterval":0,)"
                R"("setinterval":0.5}})");
    short path = 0;
    ASSERT_EQ(preferences_path("", 0, &path), 0);
    t_dictionary *file = nullptr, *sub = nullptr;
    // Passes back both the whole file dictionary and the sub-dictionary under preferences; only
    // the file dictionary is freed by the test.
    ASSERT_EQ(preferences_restore(app(), "kivopreferences.kivopref", gensym("preferences"), path, &file, &sub), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(dictionary_hasentry(sub, gensym("prefstore_foo")));
    object_free(file);

    t_object *foo = class_attr_get(preferences_class(), gensym("prefstore_foo"));
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(attr_gettype(reinterpret_cast<t_attr *>(foo)), gensym("atom"));
    EXPECT_EQ(object_attr_attr_getlong(app(), gensym("prefstore_foo"), gensym("invisible")), 1);
    EXPECT_EQ(object_attr_getlong(app(), gensym("seteventinterval")), 1);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(app(), gensym("setinterval")), 1.0);
    EXPECT_FALSE(object_attr_get(app(), gensym("politeautocompletion")));

    // An immediate save keeps the unknown key's 42, leaves the obsolete key out and writes the
    // clamped 1.
    preferences_savenow();
    const std::string text = prefs.read("kivopreferences.kivopref");
    EXPECT_NE(text.find("\"prefstore_foo\" : 42"), std::string::npos) << text;
    EXPECT_EQ(text.find("politeautocompletion"), std::string::npos);
    EXPECT_NE(text.find("\"seteventinterval\" : 1"), std::string::npos);
    object_attr_setlong(app(), gensym("seteventinterval"), 2);
    one_pass();
}

TEST(PreferenceStore, AFileThatCannotBeReadIsSetAsideAndNeverOverwritten) {
    struct Case {
        const char *what, *text, *reason;
    } cases[] = {
        {"truncated", "{\"preferences\":{\"foo\":4", "parsing"},
        {"not an object", "[1, 2]", "not a JSON object"},
        {"no top key", "{\"other\":{}}", "no \"preferences\" key"},
    };
    // Each case gets its own folder. The existing .bad file holding "older" forces the next free
    // name, .bad-1, and the original name is left free.
    for (const Case &c : cases) {
        PrefsFolder prefs;
        prefs.write("kivopreferences.kivopref", c.text);
        prefs.write("kivopreferences.kivopref.bad", "older");
        PostCapture cap;
        short path = 0;
        ASSERT_EQ(preferences_path("", 0, &path), 0);
        t_dictionary *file = nullptr;
        EXPECT_NE(preferences_restore(app(), "kivopreferences.kivopref", gensym("preferences"), path, &file, nullptr), 0)
            << c.what;
        EXPECT_EQ(prefs.read("kivopreferences.kivopref.bad-1"), c.text) << c.what;
        EXPECT_EQ(prefs.read("kivopreferences.kivopref.bad"), "older");
        EXPECT_FALSE(prefs.exists("kivopreferences.kivopref"));
        const std::string warned = warnings_joined(cap);
        EXPECT_NE(warned.find("preferences: kivopreferences.kivopref could not be read ("), std::string::npos) << warned;
        EXPECT_NE(warned.find(c.reason), std::string::npos) << warned;
        EXPECT_NE(warned.find("; using the defaults; the file is kept as kivopreferences.kivopref.bad-1"),
                  std::string::npos)
            << warned;
        // The next save writes a fresh file beside the one set aside.
        preferences_savenow();
        EXPECT_NE(prefs.read("kivopreferences.kivopref").find("\"preferences\""), std::string::npos);
        EXPECT_EQ(prefs.read("kivopreferences.kivopref.bad-1"), c.text);
    }
    // A missing file is no fault.
    PrefsFolder empty;
    fs::create_directories(empty.folder());
    PostCapture cap;
    short path = 0;
    ASSERT_EQ(preferences_path("", 0, &path), 0);
    EXPECT_NE(preferences_restore(app(), "kivopreferences.kivopref", gensym("preferences"), path, nullptr, nullptr), 0);
    EXPECT_TRUE(cap.texts(2).empty());
}

TEST(PreferenceStore, AFailedWriteIsReportedAndLeavesTheOldFileWhole) {
    // A file without write permission is taken as locked by its owner,
    // whoever runs the save.
    PrefsFolder prefs;
    prefs.write("kivopreferences.kivopref", "{\"preferences\":{}}");
    // Read-only rights for the owner make the save fail: the error is posted with kind 1 and the
    // file keeps its old text.
    fs::permissions(prefs.file("kivopreferences.kivopref"), fs::perms::owner_read);
    PostCapture cap;
    preferences_savenow();
    std::string errors;
    for (const std::string &t : cap.texts(1)) errors += t;
    EXPECT_NE(errors.find("writing kivopreferences.kivopref"), std::string::npos) << errors;
    EXPECT_EQ(prefs.read("kivopreferences.kivopref"), "{\"preferences\":{}}");
}

TEST(PreferenceStore, AFolderThatCannotBeMadeWarnsOnceAndSavesNothing) {
    PrefsFolder prefs;
    // A regular file where the subfolder should go stops preferences_path from creating it, even
    // with the create flag of 1.
    fs::create_directories(prefs.root() / "Morvane");
    std::ofstream(prefs.root() / "Morvane" / "Kivo 7") << "in the way";
    PostCapture cap;
    short path = 0;
    EXPECT_NE(preferences_path("", 1, &path), 0);
    // Two saves check that the missing folder is warned about at most once and that the save never
    // replaces the file in the way.
    preferences_savenow();
    preferences_savenow();
    const auto warned = cap.texts(2);
    // One warning for the whole run (an earlier test may have used it up).
    EXPECT_LE(warned.size(), 1u);
    if (!warned.empty()) EXPECT_NE(warned[0].find("no preferences will be saved"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(prefs.root() / "Morvane" / "Kivo 7"));
}

// SAVE_CHANGED leaves out each value equal to the class prototype. Both handles are copied into
// strings before they are freed.
TEST(PreferenceStore, SavingChangedValuesOnlyLeavesOutThePrototypesValues) {
    t_handle all = nullptr, changed = nullptr;
    ASSERT_EQ(preferences_savetohandle(app(), gensym("defaults"), &all, PREFERENCES_SAVE_ALL), 0);
    ASSERT_EQ(preferences_savetohandle(app(), gensym("defaults"), &changed,
                                       PREFERENCES_SAVE_ALL | PREFERENCES_SAVE_CHANGED),
              0);
    const std::string a = *all, c = *changed;
    sysmem_freehandle(all);
    sysmem_freehandle(changed);
    // "quitting" is 0, as the class's prototype holds; export_dpi has no
    // prototype value and stays.
    EXPECT_NE(a.find("\"quitting\""), std::string::npos);
    EXPECT_EQ(c.find("\"quitting\""), std::string::npos);
    EXPECT_NE(c.find("\"export_dpi\""), std::string::npos);
    EXPECT_NE(c.find("\"defaults\""), std::string::npos);
}

// wiggletime answers -1 because nothing was restored. Shutdown saves once. A startup from a file
// applies 400 without queuing a save, and afterwards two changes in one pass give one save.
TEST(PreferenceStore, RestoringAtStartUpWritesNothing) {
    PrefsFolder prefs;
    count_writes();
    t_atom a;
    // This run started without a file: nothing was read.
    EXPECT_EQ(preferences_getatomforkey(gensym("wiggletime"), &a), -1);
    // Quit, then start again from a file.
    preferences_shutdown();
    EXPECT_EQ(s_saves, 1);
    prefs.write("kivopreferences.kivopref", R"({"preferences":{"wiggletime":400,"seteventinterval":3}})");
    s_saves = 0;
    preferences_startup();
    one_pass();
    EXPECT_EQ(s_saves, 0);
    EXPECT_EQ(object_attr_getlong(app(), gensym("wiggletime")), 400);
    ASSERT_EQ(preferences_getatomforkey(gensym("wiggletime"), &a), 0);
    EXPECT_EQ(atom_getlong(&a), 400);
    // The new watcher saves later changes.
    object_attr_setlong(app(), gensym("wiggletime"), 350);
    object_attr_setlong(app(), gensym("seteventinterval"), 2);
    one_pass();
    EXPECT_EQ(s_saves, 1);
}

} // namespace
