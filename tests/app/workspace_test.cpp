// The workspace store's entries and keys, and the recent-items lists:
// recording, the limit, the file written at shutdown and read back, and
// what the reader refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/jmenu_internal.h"
#include "app/mainthread_internal.h"
#include "files/loading_internal.h"
#include "app/startup.h"
#include "app/workspace_internal.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "patcher/patcher_writer.h"
#include "prefs/preferences.h"
#include "support/kivo_test.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::S;

// ---- workspace entries

TEST(Workspace, EntriesAreStoredFetchedAndRemovedByClientName) {
    kivoworkspace_shutdown();
    t_kivoworkspace *ws = kivoworkspace_getglobal();
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(kivoworkspace_getglobal(), ws) << "one per process";

    t_dictionary *d = dictionary_new();
    ASSERT_EQ(kivoworkspace_adddata(ws, S("Untitled3"), d), 0);
    t_dictionary *got = nullptr;
    EXPECT_EQ(kivoworkspace_getdata(ws, S("Untitled3"), &got), 0);
    EXPECT_EQ(got, d);
    EXPECT_EQ(kivoworkspace_getdata(ws, S("Untitled3"), nullptr), -1);
    EXPECT_NE(kivoworkspace_getdata(ws, S("Untitled4"), &got), 0);
    EXPECT_EQ(got, nullptr);

    kivoworkspace_removedata(ws, S("Untitled3"));
    EXPECT_NE(kivoworkspace_getdata(ws, S("Untitled3"), &got), 0);

    long flag = 7;
    EXPECT_EQ(kivoworkspace_inside_restore(ws, &flag), 0);
    EXPECT_EQ(flag, 0);
    kivoworkspace_set_inside_restore(ws, 1);
    kivoworkspace_set_inside_restore(ws, 1);
    kivoworkspace_set_inside_restore(ws, 0);
    EXPECT_EQ(kivoworkspace_inside_restore(ws, nullptr), 1) << "nested restores";
    kivoworkspace_set_inside_restore(ws, 0);
    EXPECT_EQ(kivoworkspace_inside_restore(ws, nullptr), 0);
    kivoworkspace_shutdown();
}

// ---- what earlier sessions left behind

// A file of `age` seconds.
void write_aged(const std::string &path, const std::string &text, int age) {
    std::ofstream(path) << text;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

TEST(WorkspaceLeftovers, AReusedPidAndLogsNoWorkspaceNamesAreClearedAway) {
    const std::string folder = kivo::prefs::folder_native(true);
    const std::string logs = folder + "/KivoEditorLogFiles";
    fs::create_directories(logs);
    // A process started after the file was last written cannot have
    // written it: its pid was reused after the writer died.
    pid_t reused = fork();
    ASSERT_GE(reused, 0);
    if (reused == 0) {
        pause();
        _exit(0);
    }
    const std::string stale = folder + "/kivoworkspace-" + std::to_string(reused) + ".txt";
    write_aged(stale, R"({"a":{"logfilename":"stack-named.log"}})", 3600);
    // A session still running names its log.
    const std::string running = folder + "/kivoworkspace-" + std::to_string(getppid()) + ".txt";
    const bool parent_free = !fs::exists(running);
    if (parent_free) write_aged(running, R"({"b":{"logfilename":"stack-running.log"}})", 0);
    write_aged(logs + "/stack-running.log", "{}", 3600);
    write_aged(logs + "/stack-orphan.log", "{}", 3600);
    write_aged(logs + "/stack-young.log", "{}", 0); // its session may not have said so yet
    write_aged(logs + "/stack-named.log", "{}", 3600);

    const long was = preferences_getlong("restorewindows");
    const long crash = g_kivoapp_disablecrashrecovery;
    preferences_setlong("restorewindows", 0);
    g_kivoapp_disablecrashrecovery = 1; // cleared away, not reopened
    kivo::app::workspace_restoreabandoned(nullptr);
    preferences_setlong("restorewindows", was);
    g_kivoapp_disablecrashrecovery = crash;
    kill(reused, SIGKILL);
    waitpid(reused, nullptr, 0);

    EXPECT_FALSE(fs::exists(stale)) << "the dead session's file is taken up although its pid runs";
    EXPECT_FALSE(fs::exists(logs + "/stack-orphan.log"));
    EXPECT_FALSE(fs::exists(logs + "/stack-named.log")) << "named only by the file just cleared away";
    EXPECT_TRUE(fs::exists(logs + "/stack-young.log"));
    if (parent_free) {
        EXPECT_TRUE(fs::exists(running)) << "a running session's file stays";
        EXPECT_TRUE(fs::exists(logs + "/stack-running.log"));
        fs::remove(running);
    }
    fs::remove(logs + "/stack-young.log");
    fs::remove(logs + "/stack-running.log");
}

TEST(WorkspaceLeftovers, DisablingTheWorkspaceOfAShownPatcherTakesItOut) {
    kivoworkspace_shutdown();
    t_kivoworkspace *ws = kivoworkspace_getglobal();
    auto *p = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    ASSERT_NE(p, nullptr);
    kivoworkspace_addclient(ws, p); // as showing it does
    ASSERT_TRUE(kivoworkspace_hasclient(ws, p));
    object_attr_setlong(p, S("workspacedisabled"), 1);
    EXPECT_FALSE(kivoworkspace_hasclient(ws, p));
    object_free(p);
    kivoworkspace_shutdown();
}

// Long names are cut to fit a 127-character key, and the cut key ends in
// a hash of the whole name: names that share their first 200 characters
// keep entries of their own.
TEST(Workspace, LongNamesGetKeysOfTheirOwn) {
    EXPECT_EQ(kivo::app::workspace_entrykey(S("a.kivopat")), "kivoworkspacedata-a.kivopat");
    const std::string stem(200, 'x');
    const std::string k1 = kivo::app::workspace_entrykey(S((stem + "1.kivopat").c_str()));
    const std::string k2 = kivo::app::workspace_entrykey(S((stem + "2.kivopat").c_str()));
    EXPECT_LE(k1.size(), 127u);
    EXPECT_LE(k2.size(), 127u);
    EXPECT_NE(k1, k2);
    // A two-byte character at the cut is not split.
    std::string accents;
    for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";
    const std::string wide = kivo::app::workspace_entrykey(S(accents.c_str()));
    ASSERT_LE(wide.size(), 127u);
    const std::string kept = wide.substr(0, wide.rfind('#'));
    EXPECT_EQ((kept.size() - std::string("kivoworkspacedata-").size()) % 2, 0u) << kept;

    kivoworkspace_shutdown();
    t_kivoworkspace *ws = kivoworkspace_getglobal();
    t_dictionary *d1 = dictionary_new();
    t_dictionary *d2 = dictionary_new();
    kivoworkspace_adddata(ws, S((stem + "1.kivopat").c_str()), d1);
    kivoworkspace_adddata(ws, S((stem + "2.kivopat").c_str()), d2);
    t_dictionary *got = nullptr;
    ASSERT_EQ(kivoworkspace_getdata(ws, S((stem + "1.kivopat").c_str()), &got), 0);
    EXPECT_EQ(got, d1);
    ASSERT_EQ(kivoworkspace_getdata(ws, S((stem + "2.kivopat").c_str()), &got), 0);
    EXPECT_EQ(got, d2);
    kivoworkspace_shutdown();
}

// ---- recent items

class Recent : public ::testing::Test {
protected:
    void SetUp() override {
        prefs_ = kivo::prefs::folder_native(true);
        ASSERT_FALSE(prefs_.empty());
        fs::remove(prefs_ + "/recentitems.txt");
        dir_ = fs::temp_directory_path() / "recent_test";
        fs::create_directories(dir_);
        kivo::app::recent_testreset();
    }
    void TearDown() override {
        kivo::app::recent_testreset();
        fs::remove(prefs_ + "/recentitems.txt");
        fs::remove_all(dir_);
    }
    // A real file (recording needs its full path) and its folder's id.
    std::string make(const std::string &name, short *path) {
        std::ofstream(dir_ / name) << "x";
        char file[KIVO_FILENAME_MAX];
        EXPECT_EQ(path_frompathname((dir_ / name).c_str(), path, file), 0);
        char full[KIVO_PATH_MAX];
        EXPECT_EQ(path_topathname(*path, file, full), 0);
        return full;
    }
    std::string prefs_;
    fs::path dir_;
};

TEST_F(Recent, OpenedFilesAreListedNewestFirstWithoutDuplicatesUpToTwenty) {
    std::vector<std::string> full;
    short path = 0;
    for (int i = 0; i < 25; ++i) {
        full.push_back(make("p" + std::to_string(i) + ".kivopat", &path));
        ASSERT_EQ(recent_add(("p" + std::to_string(i) + ".kivopat").c_str(), path, KIVO_FOURCC('J', 'S', 'O', 'N')), 0);
    }
    // Opening an older one again moves it to the front.
    ASSERT_EQ(recent_add("p10.kivopat", path, KIVO_FOURCC('J', 'S', 'O', 'N')), 0);
    std::vector<std::string> want{full[10]};
    for (int i = 24; static_cast<int>(want.size()) < RECENT_MAXITEMS; --i)
        if (i != 10) want.push_back(full[i]);
    EXPECT_EQ(kivo::app::recent_paths(false), want);
    EXPECT_TRUE(kivo::app::recent_paths(true).empty()) << "documents are not projects";

    long n = 0;
    t_atom *av = nullptr;
    recent_getlist(&n, &av);
    ASSERT_EQ(n, RECENT_MAXITEMS);
    EXPECT_EQ(std::string(atom_getsym(av)->name), full[10]);
    sysmem_freeptr(av);
    recent_project_getlist(&n, &av);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(av, nullptr);

    EXPECT_EQ(recent_add("missing.kivopat", path, 0), -1);
    EXPECT_EQ(recent_add(nullptr, path, 0), -1);
}

TEST_F(Recent, ListsAreSavedAtShutdownAndReadBackAtStart) {
    short path = 0;
    const std::string a = make("a b.kivopat", &path);
    const std::string q = make("say \"hi\".kivopat", &path);
    const std::string prj = make("set.kivoproj", &path);
    recent_add("a b.kivopat", path, KIVO_FOURCC('J', 'S', 'O', 'N'));
    recent_add("say \"hi\".kivopat", path, KIVO_FOURCC('J', 'S', 'O', 'N'));
    recent_add("set.kivoproj", path, KIVO_FOURCC('k', 'P', 'r', 'j'));
    recent_save();
    ASSERT_TRUE(fs::exists(prefs_ + "/recentitems.txt"));

    kivo::app::recent_testreset(); // a new run
    EXPECT_EQ(kivo::app::recent_paths(false), (std::vector<std::string>{q, a}));
    EXPECT_EQ(kivo::app::recent_paths(true), (std::vector<std::string>{prj}));

    // A file that went away meanwhile is dropped at the next start.
    fs::remove(dir_ / "say \"hi\".kivopat");
    recent_save();
    kivo::app::recent_testreset();
    EXPECT_EQ(kivo::app::recent_paths(false), (std::vector<std::string>{a}));
}

TEST_F(Recent, OpenedAndSavedPatchersAreRecorded) {
    short path = 0;
    const std::string opened = make("opened.kivopat", &path);
    std::ofstream(dir_ / "opened.kivopat") << "{ \"patcher\" : { \"boxes\" : [ ] } }\n";
    kivo_startup_phase2();
    dropload("opened.kivopat", path);
    EXPECT_EQ(kivo::app::recent_paths(false), (std::vector<std::string>{opened}));

    auto *p = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(jpatcher_saveto(p, nullptr, "saved.kivopat", path, 0), 0);
    char full[KIVO_PATH_MAX];
    ASSERT_EQ(path_topathname(path, "saved.kivopat", full), 0);
    EXPECT_EQ(kivo::app::recent_paths(false), (std::vector<std::string>{full, opened}));
    object_free(p);
}

TEST_F(Recent, NothingRecordedLeavesTheFileAsItWas) {
    std::ofstream(prefs_ + "/recentitems.txt") << "kept";
    recent_save();
    std::ifstream in(prefs_ + "/recentitems.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "kept");
}

// The reader takes "recentfile" and "recentproject" for kivo and nothing
// else; damaged text gives what parsed before the damage.
TEST(RecentParse, OnlyRecentMessagesAreTaken) {
    struct Case {
        const char *text;
        std::vector<std::string> paths; // "P:" marks a project
    } cases[] = {
        {"kivo recentfile JSON \"/a b/x.kivopat\" 0;\nkivo recentproject kPrj /p.kivoproj;",
         {"/a b/x.kivopat", "P:/p.kivoproj"}},
        {"kivo quit; ; max quit; kivo recentfile JSON /x 0; kivo openfile JSON /y;", {"/x"}},
        {"kivo recentfile JSON /x 0 extra words here; kivo recentfile JSON /z;", {"/z"}},
        {"other recentfile JSON /x 0;", {}},
        {"kivo recentfile JSON \"/unterminated 0;", {}},
        {"kivo recentfile JSON /x 0; kivo recentfile JSON \"/cut", {"/x"}},
        {"kivo recentfile TOOLONG /x 0;", {}},
        {"kivo recentfile JSON \"\" 0;", {}},
        {"kivo recentfile JSON \"/q\\\"uote\" 0;", {"/q\"uote"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> got;
        for (const auto &l : kivo::app::recent_parse(c.text, std::strlen(c.text)))
            got.push_back((l.project ? "P:" : "") + l.path);
        EXPECT_EQ(got, c.paths);
    }
    const char nul[] = "kivo recentfile JSON /a\0b 0; kivo recentfile JSON /c 0;";
    std::vector<std::string> got;
    for (const auto &l : kivo::app::recent_parse(nul, sizeof nul - 1)) got.push_back(l.path);
    EXPECT_EQ(got, (std::vector<std::string>{"/c"})) << "a path holding NUL is refused";
}

// ---- Recent and Extras in the menu model read from the shipped interface

void load_interface() {
    if (jcommand_lookup(S("openrecent")) && jcommand_lookup(S("extra"))) return;
    char name[KIVO_FILENAME_MAX];
    short path = 0;
    ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
    ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
}

// A menu holding the command, updated as before it opens: the command's
// enumeration fills its own submenu, whose item texts come back.
t_jmenu *listing(const char *command, std::vector<std::string> *texts) {
    const std::string id = std::string("ws_menu_") + command;
    t_jmenu *m = jmenu_lookup(S(id.c_str()));
    if (!m) {
        m = jmenu_new(S(id.c_str()), S("F"), S(""), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
        jmenu_add(m, jcommand_lookup(S(command)));
    }
    jmenu_command_invalidate(S(command), m, nullptr);
    // A command without a submenu of its own lists into the menu itself.
    t_jmenu *sub = jmenu_lookup(S((std::string(command) + "_submenu").c_str()));
    if (!sub) sub = m;
    texts->clear();
    if (sub)
        for (long i = 1; i <= jm_itemcount(sub->node); ++i) texts->push_back(kivo::menus::jm_child(sub->node, i)->text->name);
    return sub;
}

long item_id(t_jmenu *menu, long index) {
    auto *it = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, index - 1));
    return it ? it->id : -1;
}

// A patcher that posts "NAME: bang" once it is loaded.
void write_announcer(const fs::path &file, const std::string &name) {
    std::ofstream(file) << R"({"patcher":{"fileversion":1,"rect":[100,100,400,300],"boxes":[)"
                        << R"({"box":{"id":"obj-1","kivoclass":"newobj","text":"loadbang","patching_rect":[20,20,60,22],"numinlets":1,"numoutlets":1}},)"
                        << R"({"box":{"id":"obj-2","kivoclass":"newobj","text":"print )" << name
                        << R"(","patching_rect":[20,70,75,22],"numinlets":1,"numoutlets":0}}],)"
                        << R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";
}

// What the posts announced ("NAME: bang") while `step` ran and the queue
// was pumped.
template <typename F>
std::vector<std::string> announced(F step) {
    kivo::test::PostCapture posts;
    step();
    kivo::app::mainpump_drain(1000);
    std::vector<std::string> out;
    for (const auto &e : posts.take()) {
        if (e.kind != 0) continue;
        t_symbol *name = nullptr;
        if (e.object) object_method(e.object, S("postname"), &name);
        out.push_back(std::string(name ? name->name : "") + ": " + e.text);
    }
    return out;
}

// Choosing an item, as the menu bar does.
std::vector<std::string> choose(long id) {
    return announced([id] { EXPECT_EQ(jmenu_process(id, nullptr), 0); });
}

// The message a chosen item sends to its command's target: its text, its
// id and its client value.
// Chooses the index-th item (1-based) of a listed menu the way the menu bar
// does: by the item's id, through the command's message with its result slot.
std::vector<std::string> send_item(t_jmenu *menu, long index) {
    auto *it = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, index - 1));
    EXPECT_NE(it, nullptr);
    if (!it) return {};
    return announced([&] { EXPECT_EQ(jmenu_process(it->id, nullptr), 0); });
}

TEST_F(Recent, TheMenuListsNewestFirstAndOpensTheChosenItem) {
    kivo_startup_phase2();
    load_interface();
    short path = 0;
    for (const char *n : {"first.kivopat", "second.kivopat", "third.kivopat"}) {
        make(n, &path);
        write_announcer(dir_ / n, std::string(n).substr(0, std::string(n).find('.')));
        ASSERT_EQ(recent_add(n, path, KIVO_FOURCC('J', 'S', 'O', 'N')), 0);
    }
    std::vector<std::string> texts;
    t_jmenu *sub = listing("openrecent", &texts);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(texts, (std::vector<std::string>{"third.kivopat", "second.kivopat", "first.kivopat"}));
    EXPECT_EQ(choose(item_id(sub, 2)), (std::vector<std::string>{"second: bang"}));

    // A later listing follows the list: opening moved nothing, a new
    // recording comes first, and the old ids open what they now show.
    make("fourth.kivopat", &path);
    write_announcer(dir_ / "fourth.kivopat", "fourth");
    ASSERT_EQ(recent_add("fourth.kivopat", path, KIVO_FOURCC('J', 'S', 'O', 'N')), 0);
    sub = listing("openrecent", &texts);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(texts, (std::vector<std::string>{"fourth.kivopat", "third.kivopat", "second.kivopat", "first.kivopat"}));
    EXPECT_EQ(choose(item_id(sub, 1)), (std::vector<std::string>{"fourth: bang"}));
    EXPECT_EQ(choose(item_id(sub, 4)), (std::vector<std::string>{"first: bang"}));
    EXPECT_EQ(jmenu_process(99999, nullptr), -1) << "an id no item has";
}

TEST(Extras, TheMenuListsThePatchersOfTheFolderAndOpensTheChosenOne) {
    kivo_startup_phase2();
    load_interface();
    const fs::path dir = fs::temp_directory_path() / "extras_menu_test";
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_announcer(dir / "b tool.kivopat", "btool");
    write_announcer(dir / "a tool.kivopat", "atool");
    std::ofstream(dir / "readme.txt") << "not a patcher";
    char file[KIVO_FILENAME_MAX];
    short path = 0;
    ASSERT_EQ(path_frompathname((dir / "a tool.kivopat").c_str(), &path, file), 0);
    kivo::app::extras_testsetfolder(path);

    std::vector<std::string> texts;
    t_jmenu *sub = listing("extra", &texts);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(texts.size(), 2u) << "the text file is left out";
    EXPECT_EQ(texts[0].rfind("a tool", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("b tool", 0), 0u) << texts[1];
    EXPECT_EQ(send_item(sub, 2), (std::vector<std::string>{"btool: bang"}));
    EXPECT_EQ(send_item(sub, 1), (std::vector<std::string>{"atool: bang"}));

    EXPECT_EQ(announced([] { extras_fromname(S("b tool.kivopat")); }), (std::vector<std::string>{"btool: bang"}));

    // Rebuilding the folder list (packages changed) keeps the menu working.
    extras_update();
    sub = listing("extra", &texts);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(send_item(sub, 1), (std::vector<std::string>{"atool: bang"}));
    // An id no item has, or no id, opens nothing.
    t_atom bad[2];
    atom_setsym(bad, S("x"));
    atom_setlong(bad + 1, 99999);
    EXPECT_TRUE(announced([&] {
                    t_atom rv;
                    object_method_typed(kivo_getobject(), S("extra"), 2, bad, &rv);
                    object_method_typed(kivo_getobject(), S("extra"), 1, bad, &rv);
                }).empty());

    kivo::app::extras_testsetfolder(0);
    fs::remove_all(dir);
}

TEST(Extras, OnlyPatchersAreListed) {
    EXPECT_EQ(extras_filter(0, "drum machine.kivopat", 0), 0);
    EXPECT_EQ(extras_filter(0, "notes.txt", 0), 1);
    EXPECT_EQ(extras_filter(0, nullptr, 0), 1);
}

// ---- the About window

TEST(About, ThePatcherIsCentredLockedAndWired) {
    t_object *p = kivo::app::sysabout_buildpatcher(t_rect{0, 0, 1440, 900});
    ASSERT_NE(p, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(p, S("defrect"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ((std::vector<double>{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)}),
              (std::vector<double>{474, 228, 492, 444}));
    sysmem_freeptr(av);
    EXPECT_EQ(object_attr_getlong(p, S("locked")), 1);
    EXPECT_EQ(object_attr_getlong(p, S("noedit")), 1);
    EXPECT_EQ(object_attr_getsym(p, S("title")), S("About Kivo 7"));

    // The button and the hidden message box that takes its click to the
    // application object (the cord between them needs the button class).
    t_object *button = nullptr, *message = nullptr;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
        if (jbox_get_varname(b) == S("about_tb")) button = b;
        if (jbox_get_varname(b) == S("about_mm")) message = b;
    }
    ASSERT_NE(button, nullptr);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(jbox_get_hidden(message), 1);
    EXPECT_EQ(jbox_get_hidden(button), 0);
    object_free(p);
}

TEST(About, ShowingAgainAfterThePatcherWasFreedBuildsANewOne) {
    sysabout_show();
    t_object *first = kivo::app::sysabout_currentpatcher();
    ASSERT_NE(first, nullptr);
    sysabout_show();
    EXPECT_EQ(kivo::app::sysabout_currentpatcher(), first);
    object_free(first);
    EXPECT_EQ(kivo::app::sysabout_currentpatcher(), nullptr) << "the patcher's free was heard";
    sysabout_show();
    EXPECT_NE(kivo::app::sysabout_currentpatcher(), nullptr);
    kivo::app::sysabout_testfree();
}

} // namespace
