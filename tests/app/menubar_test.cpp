// The menubar object: its outlets, its script messages and their errors,
// item texts, the script it saves and reads back, and its own bar going up
// in place of the standard one, with chosen items and File redirects coming
// out of its outlets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "app/menubar_internal.h"
#include "files/path_internal.h"
#include "tests/app/kivo_app_test.h"
#include "tests/objects/objects_support.h"

namespace {

using kivo::test::S;
using kivo::test::objects::make;
using kivo::test::objects::Taps;

// Fixture for the menubar tests: each test starts from a reset menu model with the interface file
// read in, and every object made through menubar() is freed in TearDown, so no menubar outlives
// its test.
class MenuBar : public ::testing::Test {
protected:
    void SetUp() override {
        // The model is reset before the interface file is read, so menus left by an earlier test
        // can't mix with the freshly loaded ones.
        kivo::menus::model_reset();
        short path = 0;
        char name[KIVO_FILENAME_MAX];
        // path_frompathname splits KIVO_INTERFACE_FILE into a path id and a file name; a nonzero
        // result from this or the load below fails setup, so no test runs on a half-built menu
        // model.
        ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
    }
    void TearDown() override {
        // Only objects recorded by menubar() are freed here; tests that call make() directly free
        // their own object.
        for (t_object *o : made) object_free(o);
    }
    t_object *menubar(std::vector<t_atom> args = {}) {
        t_object *o = make("menubar", args);
        // A failed make() returns null, which is never recorded, so TearDown never frees a null.
        if (o) made.push_back(o);
        return o;
    }
    // Turns longs into long atoms in the same order, so {6} gives the single argument 6 that asks
    // for six menus.
    static std::vector<t_atom> longs(std::vector<long> v) {
        std::vector<t_atom> out(v.size());
        for (size_t i = 0; i < v.size(); ++i) atom_setlong(&out[i], v[i]);
        return out;
    }
    // Sends message text ("item 5 1 Quit") to the object.
    static void send(t_object *o, const std::string &text) {
        long ac = 0;
        t_atom *av = nullptr;
        // atom_setparse splits the text into atoms. The first atom is the selector and the rest
        // are its arguments, so "item 5 1 Quit" sends "item" with three atoms. A failed ASSERT
        // only returns from this helper.
        ASSERT_EQ(atom_setparse(&ac, &av, text.c_str()), 0) << text;
        object_method_typed(o, atom_getsym(av), ac - 1, av + 1, nullptr);
        sysmem_freeptr(av);
    }
    // Lines go out in order, and order matters: "about" starts reading a script, and "menutitle"
    // must come before the items of its menu.
    static void script(t_object *o, const std::vector<std::string> &lines) {
        for (const std::string &l : lines) send(o, l);
    }
    std::vector<t_object *> made;
};

TEST_F(MenuBar, OneOutletPerMenuBetweenFourAndSixtyFour) {
    // Pairs of argument and expected outlet count: 2 is raised to 4 and 100 is cut to 64, and with
    // no argument there are four outlets.
    const std::pair<long, long> cases[] = {{2, 4}, {4, 4}, {9, 9}, {64, 64}, {100, 64}};
    for (auto [arg, outlets] : cases) {
        t_object *x = menubar(longs({arg}));
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(outlet_count(x), outlets) << "menubar " << arg;
    }
    EXPECT_EQ(outlet_count(menubar()), 4);
}

TEST_F(MenuBar, ScriptMistakesAreReportedAndChangeNothing) {
    struct Case {
        std::vector<std::string> lines;
        const char *error;
    };
    // Every case runs on a fresh six-menu bar, so 70 is reported against the upper bound of 6.
    // Menu indices start at 5, and menus are named by "menutitle" before they take items.
    const Case cases[] = {
        {{"file 1 Load"}, "file: not reading a script"},
        {{"menutitle 5 Tools"}, "menutitle: not reading a script"},
        {{"about"}, "about: bad or missing arguments"},
        {{"about x", "file Load"}, "file: bad or missing arguments"},
        {{"about x", "item 5 1 x"}, "item: menu 5 not initialized with menutitle message"},
        {{"about x", "menutitle 3 T"}, "menutitle: index must be >= 5 (was 3)"},
        {{"about x", "menutitle 70 T"}, "menutitle: index must be <= 6 (was 70)"},
        {{"about x", "item 7 1 x"}, "item: 7 illegal as item number"},
        {{"about x", "item 5"}, "item: bad or missing arguments"},
        {{"append 99 1 x"}, "append: 99 illegal as item number"},
        {{"append 5 1 x"}, "append: menu 5 not initialized"},
        {{"about x", "item five one x"}, "item: bad or missing arguments"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        t_object *x = menubar(longs({6}));
        // The script text is saved before the bad lines are sent, so it can be checked that
        // nothing else changed.
        const std::string before = menubar_scripttext(x);
        kivo::test::PostCapture posts;
        script(x, c.lines);
        bool found = false;
        // The error only needs to appear somewhere in the captured posts, not as the last one.
        for (const auto &e : posts.take()) found |= e.text.find(c.error) != std::string::npos;
        EXPECT_TRUE(found);
        // "about" itself sets the About text: compare past that line.
        const std::string after = menubar_scripttext(x);
        // The comparison starts at the first ';' because "about" sets the About text, which is the
        // script's first line.
        EXPECT_EQ(after.substr(after.find(';')), before.substr(before.find(';')));
    }
}

TEST_F(MenuBar, ItemTextsAndTheScriptTheyWrite) {
    // Sixty-four menus make index 64 legal for "menutitle 64".
    t_object *x = menubar(longs({64}));
    script(x, {"about My Patch", "saveas 10", "file 3 Export", "menutitle 5 Tools", "item 5 1 (Quit/Q",
               "item 5 2 ab/", "item 5 3 Run/r", "menutitle 64 Last", "item 64 1 End", "end"});
    send(x, "append 5 4 Later");
    send(x, "append 64 2 Edge");
    const std::string text = menubar_scripttext(x);
    // The written script has a "closeitem" line that was never sent. Appended items come right
    // after the last item of their menu, so "item 5 4 Later" sits before "menutitle 64".
    const std::string want =
        "#X about My Patch;\n#X saveas 10;\n#X closeitem;\n#X file 3 Export;\n#X menutitle 5 Tools;\n"
        "#X item 5 1 (Quit/Q;\n#X item 5 2 ab/;\n#X item 5 3 Run/r;\n#X item 5 4 Later;\n#X menutitle 64 Last;\n"
        "#X item 64 1 End;\n#X item 64 2 Edge;\n#X end;\n";
    EXPECT_EQ(text, want);

    // Read back, the appended items are ordinary ones and every line comes
    // back the same.
    t_object *y = menubar(longs({64}));
    menubar_setscript(y, text.c_str());
    // A menubar that reads this script writes it back byte for byte, appended items included.
    EXPECT_EQ(menubar_scripttext(y), want);
    // Reading the script's "end" line clears the "#X" binding again.
    EXPECT_EQ(gensym("#X")->thing, nullptr) << "the script ended";
}

TEST_F(MenuBar, LongTextsAreCutAtACharacterBoundary) {
    t_object *x = menubar(longs({5}));
    std::string word;
    // 200 two-byte characters make a 400-byte word, too long for a title or an item.
    for (int i = 0; i < 200; ++i) word += "\xC3\xA9"; // é, two bytes
    script(x, {"about x", "menutitle 5 " + word, "item 5 1 " + word, "end"});
    const std::string text = menubar_scripttext(x);
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Length of a UTF-8 sequence from its lead byte: below 0x80 one byte, 110xxxxx two,
        // 1110xxxx three, anything else four. Each byte after the lead must be 10xxxxxx.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        ASSERT_LE(i + len, text.size());
        for (size_t k = 1; k < len; ++k) ASSERT_EQ(static_cast<unsigned char>(text[i + k]) >> 6, 2u) << "cut inside a character";
        i += len;
    }
    // 254 bytes hold exactly 127 of the two-byte characters, the cut both texts are expected to
    // end with.
    const std::string cut(word, 0, 254);
    EXPECT_NE(text.find("menutitle 5 " + cut + ";"), std::string::npos);
    EXPECT_NE(text.find("item 5 1 " + cut + ";"), std::string::npos);
}

TEST_F(MenuBar, FreedBeforeItsEndLeavesNoBinding) {
    // Made with make() rather than menubar() because the test frees it itself, before its script
    // ends.
    t_object *x = make("menubar", longs({5}));
    ASSERT_NE(x, nullptr);
    // While a menubar's script is still open, the "#X" symbol is bound to that object.
    EXPECT_EQ(gensym("#X")->thing, x);
    object_free(x);
    EXPECT_EQ(gensym("#X")->thing, nullptr);
    t_object *y = menubar(longs({5}));
    // An "end" from a later menubar leaves "#X" unbound too.
    send(y, "end");
    EXPECT_EQ(gensym("#X")->thing, nullptr);
}

TEST_F(MenuBar, InstalledBarShowsItsMenusAndSendsChoices) {
    void *standard = jm_getbar();
    t_object *x = menubar(longs({6}));
    script(x, {"about x", "saveas 10", "menutitle 5 Tools", "item 5 7 Run", "item 5 8 (Never", "menutitle 6 More",
               "item 6 3 Thing", "end"});
    Taps taps;
    // Taps label outlet i as "i", so "4: int 7" means outlet 4 sent 7.
    for (long i = 0; i < 6; ++i) taps.on(x, i, std::to_string(i));

    menubar_setinstalled(x, 1);
    EXPECT_TRUE(menubar_isinstalled(x));
    EXPECT_NE(jm_getbar(), standard);
    // The labels of the installed bar include the File menu next to the script's own menus.
    const std::vector<std::string> shown = menubar_barlabels(x);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Tools"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "More"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "File"), shown.end());

    // Choosing index 0 of bar menu 4 sends its first item's number, 7, on outlet 4, and index 0 of
    // menu 5 sends 3 on outlet 5.
    menubar_chooseitem(x, 4, 0);
    menubar_chooseitem(x, 5, 0);
    t_object *receiver = gensym("menubar")->thing;
    ASSERT_NE(receiver, nullptr);
    t_atom one;
    atom_setlong(&one, 1);
    // In the expected list, customsave sends 9 and customsaveas sends 10 on outlet 1, customabout
    // sends 1 on outlet 0, and customclose sends nothing.
    for (const char *m : {"customsave", "customsaveas", "customabout", "customclose"})
        object_method_typed(receiver, gensym(m), 1, &one, nullptr);
    object_method_typed(receiver, gensym("customsave"), 0, nullptr, nullptr); // no atoms: ignored
    atom_setlong(&one, 2);
    // windowmenuindex 2 comes out of outlet 3.
    object_method_typed(receiver, gensym("windowmenuindex"), 1, &one, nullptr);
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"4: int 7", "5: int 3", "1: int 9", "1: int 10", "0: int 1",
                                                     "3: int 2"}));

    // Appended at run time: in the live menu at once.
    send(x, "append 5 9 Fresh");
    // Index 2 is the third item of menu 5 (7, then 8, then 9), so the appended item answers at
    // once.
    menubar_chooseitem(x, 4, 2);
    EXPECT_EQ(taps.take(), std::vector<std::string>{"4: int 9"});

    menubar_setinstalled(x, 0);
    EXPECT_EQ(jm_getbar(), standard);
    menubar_chooseitem(x, 4, 0);
    // Once the standard bar is back, choosing on the menubar sends nothing.
    EXPECT_TRUE(taps.take().empty()) << "a restored bar sends nothing";
}

// Stands in for the application object: notes the commands it is sent.
std::vector<std::string> &standard_sent() {
    // A function-local static, so the record exists before any recorder gets a message; tests
    // clear it themselves.
    static std::vector<std::string> sent;
    return sent;
}

// The "anything" method records the selector of every message, whatever its arguments.
void recorder_anything(t_object *, t_symbol *s, long, t_atom *) { standard_sent().push_back(s->name); }

t_object *new_recorder() {
    // The class is made and registered in the nobox namespace once, on the first call; each call
    // after that allocates a new recorder.
    static t_class *c = [] {
        t_class *k = class_new("kvt_mbstandard", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(recorder_anything), "anything", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// The File menu's own commands (what its items and their keys send) reach
// the patch while an installed menubar redirects them, and do their
// standard work otherwise: before installing, for a command it leaves
// alone, and after it is taken down.
TEST_F(MenuBar, FileMenuCommandsFollowTheInstalledBarsRedirects) {
    t_object *x = menubar(longs({5}));
    script(x, {"about x", "newitem 7", "saveas 10", "menutitle 5 Tools", "item 5 1 Run", "end"});
    Taps taps;
    taps.on(x, 1, "1");
    t_object *app = new_recorder();
    t_object *was = gensym("kivo")->thing;
    // The recorder stands in for the object bound to "kivo", so commands that do their standard
    // work can be seen; the old binding is restored at the end.
    gensym("kivo")->thing = app;
    standard_sent().clear();
    auto choose = [](const char *name) {
        t_jcommand *c = jcommand_lookup(gensym(name));
        ASSERT_NE(c, nullptr) << name;
        // Runs the named command as if its menu item had been chosen. A failed lookup ASSERT only
        // returns from this lambda.
        jmenu_command_process(c, 0, nullptr);
    };
    struct Step {
        bool installed;
        const char *command;
        std::vector<std::string> out;      // from outlet 1
        std::vector<std::string> standard; // sent to the application
    };
    // When not installed, newpatcher reaches the application while save and saveas send nothing to
    // it. When installed, they go to outlet 1 as the script's numbers, except "open", which has no
    // redirect.
    const Step steps[] = {
        {false, "newpatcher", {}, {"newpatcher"}},
        {false, "save", {}, {}},
        {true, "newpatcher", {"1: int 7"}, {}},
        {true, "save", {"1: int 9"}, {}},
        {true, "saveas", {"1: int 10"}, {}},
        {true, "open", {}, {"open"}}, // no "open" redirect
        {false, "newpatcher", {}, {"newpatcher"}},
        {false, "saveas", {}, {}},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(std::string(st.command) + (st.installed ? " installed" : " standard"));
        menubar_setinstalled(x, st.installed ? 1 : 0);
        choose(st.command);
        EXPECT_EQ(taps.take(), st.out);
        EXPECT_EQ(standard_sent(), st.standard);
        standard_sent().clear();
    }
    gensym("kivo")->thing = was;
    object_free(app);
}

// With "kivoinwmenu 0" the installed bar's Window menu has no Console.
TEST_F(MenuBar, WindowMenuLeavesTheConsoleOutWhenAskedTo) {
    t_jmenu *window = jmenu_lookup(gensym("windowmenu"));
    ASSERT_NE(window, nullptr);
    auto has_console = [&] {
        // Looks for "Console" in the text that describes the Window menu's node.
        return kivo::menus::jm_describe_barmenu(window->node).find("Console") != std::string::npos;
    };
    ASSERT_TRUE(has_console());
    t_object *x = menubar(longs({5}));
    script(x, {"about x", "menutitle 5 Tools", "item 5 1 Run", "end"});
    menubar_setinstalled(x, 1);
    EXPECT_TRUE(has_console()) << "kept by default";
    menubar_setinstalled(x, 0);
    t_atom zero;
    atom_setlong(&zero, 0);
    t_object *kivo = gensym("kivo")->thing;
    // Skips when nothing is bound to "kivo". The flag is set back to 1 at the end so later tests
    // get the default.
    if (!kivo) GTEST_SKIP() << "no application object";
    object_method_typed(kivo, gensym("kivoinwmenu"), 1, &zero, nullptr);
    menubar_setinstalled(x, 1);
    EXPECT_FALSE(has_console());
    menubar_setinstalled(x, 0);
    atom_setlong(&zero, 1);
    object_method_typed(kivo, gensym("kivoinwmenu"), 1, &zero, nullptr);
}

TEST_F(MenuBar, FreeingAnInstalledMenubarRestoresTheStandardBar) {
    void *standard = jm_getbar();
    t_object *x = make("menubar", longs({5}));
    ASSERT_NE(x, nullptr);
    script(x, {"about x", "menutitle 5 Tools", "item 5 1 Run", "end"});
    menubar_setinstalled(x, 1);
    EXPECT_NE(jm_getbar(), standard);
    object_free(x);
    // Freeing the menubar while it is installed puts back the exact bar pointer that was there
    // before.
    EXPECT_EQ(jm_getbar(), standard);
}

} // namespace
