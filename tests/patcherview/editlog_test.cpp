// The crash-recovery edit log: what is written and when it goes, the replay
// into a freshly opened patcher (also of damaged logs), the names a log may
// have, the "crashrecovery" preference, and the workspace file that names
// the logs and is read back at the next start.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/app_internal.h"
#include "app/workspace_internal.h"
#include "editing_fixture.h"
#include "fifo_watchdog.h"
#include "kivo/path.h"
#include "kivo/workspace.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_saving.h"
#include "prefs/preferences.h"
#include "runtime/dictionary_internal.h"
#include "console/post_internal.h"

namespace {

namespace fs = std::filesystem;
using namespace kivo::test;
using kivo::test::ed::EditingTest;
using kivo::test::pv::patcher_json;

std::string logs_dir() { return kivo::prefs::folder_native(true) + "/KivoEditorLogFiles"; }

std::vector<std::string> logs() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(logs_dir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

using kivo::test::ed::read_file;

void write_file(const std::string &native, const std::string &text) {
    std::ofstream out(native, std::ios::binary | std::ios::trunc);
    out << text;
}

// The number of commands under "undo" → key of a log file (-1: unreadable).
long commands(const std::string &name, const char *key) {
    t_dictionary *d = dictionary_fromjson(read_file(logs_dir() + "/" + name).c_str());
    if (!d) return -1;
    t_object *u = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getdictionary(d, gensym("undo"), &u) == 0 && u)
        dictionary_getatoms(reinterpret_cast<t_dictionary *>(u), gensym(key), &ac, &av);
    object_free(d);
    return ac;
}

const std::string k_patch = patcher_json({{"obj-1", "t b", 10, 10, 40, 22}, {"obj-2", "t b", 100, 10, 40, 22}});

class EditLog : public EditingTest {
protected:
    void SetUp() override {
        g_kivoapp_disablecrashrecovery = 0;
        clear_logs();
    }
    void TearDown() override {
        EditingTest::TearDown();
        clear_logs();
        g_kivoapp_disablecrashrecovery = 0;
    }
    static void clear_logs() {
        std::error_code ec;
        fs::remove_all(logs_dir(), ec);
    }

    // One undoable move of a box to the right, recorded as the canvas
    // records a drag: one "setboxrect" each way.
    static void move(t_object *p, const char *id, double dx) {
        t_jpatchercontroller *x = ctl(p);
        t_atom a = id_atom(box(p, id));
        t_rect r = rect(box(p, id));
        r.x += dx;
        jpatchercontroller_begintransaction(x, "Move");
        jpatchercontroller_setboxrect(x, 1, &a, gensym("patching_rect"), &r);
        jpatchercontroller_endtransaction(x);
    }
    static void save(t_object *p) { jpatcher_setdirty(p, 0); }
    static std::string logname(t_object *p) {
        t_symbol *s = jpatchercontroller_getlogfilename(ctl(p));
        return s ? s->name : "";
    }
    // The log kept aside as if its patcher had died with it.
    static std::string keep_as_crashed(t_object *p, const char *name = "stack-crashed.log") {
        fs::copy_file(logs_dir() + "/" + logname(p), logs_dir() + "/" + name, fs::copy_options::overwrite_existing);
        return name;
    }
    // A patcher opened afresh from the saved text, adopting the log, as the
    // workspace restore does.
    t_object *reopen(const std::string &saved, const std::string &log, long savedserial) {
        t_object *q = load(saved);
        if (!q) return nullptr;
        jpatchercontroller_setlogfilename(ctl(q), gensym(log.c_str()));
        jpatcher_cast(q)->savedserialnumber = savedserial;
        jpatchercontroller_restorependingchanges(ctl(q));
        jpatcher_updatedirty(q);
        return q;
    }
};

TEST_F(EditLog, HoldsTheEditsSinceTheSaveAndGoesWhenTheHistoryIsBackThere) {
    t_object *p = load(k_patch);
    ASSERT_NE(p, nullptr);
    save(p);
    for (double dx : {10.0, 20.0, 30.0}) move(p, "obj-1", dx);
    EXPECT_TRUE(logs().empty()) << "written later, once for the three";
    pump(5);
    ASSERT_EQ(logs().size(), 1u);
    const std::string name = logs()[0];
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(stack-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)"))) << name;
    EXPECT_EQ(logname(p), name);
    EXPECT_EQ(commands(name, "undostack"), 3);
    EXPECT_EQ(commands(name, "redostack"), 0);

    // The example of the format: newest first, one "setboxrect" per move.
    t_dictionary *d = dictionary_fromjson(read_file(logs_dir() + "/" + name).c_str());
    ASSERT_NE(d, nullptr);
    t_object *u = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("undo"), &u), 0);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<t_dictionary *>(u), gensym("undostack"), &ac, &av), 0);
    auto *newest = reinterpret_cast<t_dictionary *>(atom_getobj(av));
    t_atom_long serial = 0;
    dictionary_getlong(newest, gensym("serialnumber"), &serial);
    EXPECT_EQ(serial, 3);
    long ic = 0;
    t_atom *iv = nullptr;
    ASSERT_EQ(dictionary_getatoms(newest, gensym("do_invocations"), &ic, &iv), 0);
    ASSERT_GE(ic, 1);
    t_symbol *msg = nullptr;
    dictionary_getsym(reinterpret_cast<t_dictionary *>(atom_getobj(iv)), gensym("message"), &msg);
    EXPECT_EQ(msg, gensym("setboxrect"));
    object_free(d);

    // Undone edits beyond the current state are not kept: the log holds
    // what lies between the saved and the current state only.
    jpatchercontroller_undo(ctl(p));
    pump(5);
    EXPECT_EQ(commands(name, "undostack"), 2);
    EXPECT_EQ(commands(name, "redostack"), 0);
    jpatchercontroller_undo(ctl(p));
    jpatchercontroller_undo(ctl(p));
    pump(5);
    EXPECT_TRUE(logs().empty());
    EXPECT_EQ(logname(p), "");

    // A save with edits on the log deletes it too.
    move(p, "obj-2", 5);
    pump(5);
    ASSERT_EQ(logs().size(), 1u);
    save(p);
    pump(5);
    EXPECT_TRUE(logs().empty());
}

// The log is put together from texts kept for each command; it must stay
// what the JSON writer makes of the history's dictionary, through undos,
// redos, a save and new edits after an undo (which drop commands).
TEST_F(EditLog, TheLogIsTheWritersTextOfTheHistorysDictionary) {
    t_object *p = load(k_patch);
    ASSERT_NE(p, nullptr);
    t_jpatchercontroller *x = ctl(p);
    auto expected = [&] {
        t_dictionary *d = dictionary_new();
        std::string out;
        if (undomanager_appendtodictionary(x->undomanager, d, 0) == 0) out = kivo::test::ed::json_text(d);
        object_free(d);
        return out;
    };
    // The log is written on a deferred pass: on a loaded machine it can
    // land well after the edit, so the read waits (up to 2 s) for it.
    auto logged = [&] {
        auto text = [&] { return logname(p).empty() ? std::string() : read_file(logs_dir() + "/" + logname(p)); };
        pump(5);
        for (int waited = 0; waited < 2000 && text() != expected(); waited += 10) pump(10);
        return text();
    };
    save(p);
    move(p, "obj-1", 10);
    t_atom a = id_atom(box(p, "obj-2"));
    t_atom v = L(1);
    jpatchercontroller_setattr(x, 1, &a, gensym("hidden"), -1, 1, &v);
    move(p, "obj-2", -7.25);
    EXPECT_EQ(logged(), expected());
    jpatchercontroller_undo(x);
    EXPECT_EQ(logged(), expected());
    save(p);
    jpatchercontroller_undo(x);
    EXPECT_EQ(logged(), expected()) << "the redo stack is logged when the save lies ahead";
    move(p, "obj-1", 3);
    const std::string last = logged();
    EXPECT_EQ(last, expected());
    EXPECT_EQ(commands(logname(p), "undostack"), 1);
}

TEST_F(EditLog, ClosingThePatcherDeletesItsLog) {
    t_object *p = load(k_patch);
    move(p, "obj-1", 10);
    pump(5);
    ASSERT_EQ(logs().size(), 1u);
    object_free(p);
    patchers.clear();
    EXPECT_TRUE(logs().empty());
}

TEST_F(EditLog, AReplayRedoesTheEditsMadeAfterTheSave) {
    t_object *p = load(k_patch);
    move(p, "obj-1", 5); // saved with this edit in
    save(p);
    const long saved = jpatcher_cast(p)->savedserialnumber;
    for (double dx : {10.0, 20.0, 30.0}) move(p, "obj-1", dx);
    move(p, "obj-2", 7);
    pump(5);
    const std::string crashed = keep_as_crashed(p);
    const std::string before = state(p);

    // The file as saved: obj-1 moved by 5 only.
    t_object *q = reopen(patcher_json({{"obj-1", "t b", 15, 10, 40, 22}, {"obj-2", "t b", 100, 10, 40, 22}}),
                         crashed, saved);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(state(q), before);
    EXPECT_TRUE(jpatcher_get_dirty(q));
    EXPECT_EQ(jpatchercontroller_insidetransaction(ctl(q)), 0);
    EXPECT_EQ(undomanager_inside_loadfromlogfile(ctl(q)->undomanager), 0);
    for (int i = 0; i < 4; ++i) jpatchercontroller_undo(ctl(q));
    EXPECT_EQ(jpatchercontroller_canundo(ctl(q)), 0) << "the edit before the save is not in the log";
    EXPECT_FALSE(jpatcher_get_dirty(q)) << "back at the saved state";
    EXPECT_DOUBLE_EQ(rect(box(q, "obj-1")).x, 15);
    pump(5);
    EXPECT_FALSE(fs::exists(logs_dir() + "/" + crashed)) << "the adopted log goes with the edits";
    // A new edit after the restore gets a serial beyond every logged one.
    move(q, "obj-2", 1);
    EXPECT_GT(jpatchercontroller_topserialnumber(ctl(q)), 5);
}

TEST_F(EditLog, AReplayUndoesEditsUndoneAfterTheSaveAndTheUndoneStateStaysChanged) {
    t_object *p = load(k_patch);
    move(p, "obj-1", 10);
    move(p, "obj-1", 20);
    save(p);
    const long saved = jpatcher_cast(p)->savedserialnumber;
    jpatchercontroller_undo(ctl(p));
    jpatchercontroller_undo(ctl(p));
    pump(5);
    ASSERT_FALSE(logname(p).empty());
    EXPECT_EQ(commands(logname(p), "redostack"), 2);
    EXPECT_EQ(commands(logname(p), "undostack"), 0);
    const std::string crashed = keep_as_crashed(p);

    t_object *q = reopen(patcher_json({{"obj-1", "t b", 40, 10, 40, 22}, {"obj-2", "t b", 100, 10, 40, 22}}),
                         crashed, saved);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(state(q), state(p));
    EXPECT_DOUBLE_EQ(rect(box(q, "obj-1")).x, 10);
    // Not the saved file's state: it must not pass for clean, or closing it
    // would lose the undo and the next write would drop the log.
    EXPECT_TRUE(jpatcher_get_dirty(q));
    pump(5);
    EXPECT_EQ(commands(crashed, "redostack"), 2);
    jpatchercontroller_redo(ctl(q));
    jpatchercontroller_redo(ctl(q));
    EXPECT_FALSE(jpatcher_get_dirty(q));
    EXPECT_DOUBLE_EQ(rect(box(q, "obj-1")).x, 40);
}

// Save, undo, new edit: the new edit drops the undone command from the
// history, yet the saved file holds it, so the replay must still undo it;
// and a second crash after the replay must land there again.
TEST_F(EditLog, AReplayAfterSaveUndoAndANewEditLandsOnTheUsersState) {
    t_object *p = load(k_patch);
    move(p, "obj-1", 10);
    move(p, "obj-1", 20);
    save(p);
    const long saved = jpatcher_cast(p)->savedserialnumber;
    jpatchercontroller_undo(ctl(p));
    move(p, "obj-2", 7);
    EXPECT_EQ(jpatchercontroller_canredo(ctl(p)), 0);
    pump(5);
    ASSERT_FALSE(logname(p).empty());
    const std::string crashed = keep_as_crashed(p);
    const std::string as_saved =
        patcher_json({{"obj-1", "t b", 40, 10, 40, 22}, {"obj-2", "t b", 100, 10, 40, 22}});

    t_object *q = reopen(as_saved, crashed, saved);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(state(q), state(p));
    EXPECT_DOUBLE_EQ(rect(box(q, "obj-1")).x, 20);
    EXPECT_DOUBLE_EQ(rect(box(q, "obj-2")).x, 107);
    EXPECT_TRUE(jpatcher_get_dirty(q));
    EXPECT_EQ(jpatchercontroller_canredo(ctl(q)), 0) << "the dropped command is not redoable";
    EXPECT_EQ(jpatchercontroller_insidetransaction(ctl(q)), 0);

    // The restored patcher crashes too: its log still leads from the saved file.
    pump(5);
    ASSERT_FALSE(logname(q).empty());
    const std::string again = keep_as_crashed(q, "stack-crashed-again.log");
    t_object *r = reopen(as_saved, again, saved);
    ASSERT_NE(r, nullptr);
    EXPECT_DOUBLE_EQ(rect(box(r, "obj-1")).x, 20);
    EXPECT_DOUBLE_EQ(rect(box(r, "obj-2")).x, 107);

    // Undoing the new edit leaves a state that is still not the saved one.
    jpatchercontroller_undo(ctl(r));
    EXPECT_DOUBLE_EQ(rect(box(r, "obj-2")).x, 100);
    EXPECT_TRUE(jpatcher_get_dirty(r));
    // A new save forgets the kept command: nothing is left to log.
    save(r);
    pump(5);
    EXPECT_EQ(logname(r), "");
}

TEST_F(EditLog, DamagedLogsReplayToAnEndWithNoTransactionOpen) {
    const std::string setrect = R"({"message":"setboxrect","arguments":["patching_rect",1,)";
    const std::string moniker1 = R"({"type":"jbox","id":"obj-1"})";
    const std::string good_cmd = R"({"name":"Move","serialnumber":1,"do_invocations":[)" + setrect + moniker1 +
                                 R"(,50,10,40,22]}],"undo_invocations":[)" + setrect + moniker1 + R"(,10,10,40,22]}]})";
    const struct {
        const char *what;
        std::string text;
        long undo; // commands on the undo and redo stacks after the replay
        long redo = 0;
    } cases[] = {
        {"empty file", "", 0},
        {"not JSON", "stack of junk", 0},
        {"truncated", R"({"undo":{"savedserialnumber":0,"undostack":[)" + good_cmd.substr(0, 60), 0},
        {"an array at the top", "[1,2,3]", 0},
        {"undo not an object", R"({"undo":[1]})", 0},
        {"stacks of the wrong kind", R"({"undo":{"savedserialnumber":"x","undostack":7,"redostack":{"a":1}}})", 0, 1},
        {"commands of the wrong kind",
         R"({"undo":{"undostack":[1,"two",[3],{"serialnumber":"s","do_invocations":5,"undo_invocations":"u"}]}})", 1},
        {"an unknown selector",
         R"({"undo":{"undostack":[{"name":"X","serialnumber":1,"do_invocations":[{"message":"nosuchop","arguments":[1]}],"undo_invocations":[]}]}})",
         1},
        {"invocations without a message",
         R"({"undo":{"undostack":[{"serialnumber":1,"do_invocations":[{"arguments":[1]},{"message":7}],"undo_invocations":[{}]}]}})",
         1},
        {"a dangling moniker",
         R"({"undo":{"undostack":[{"name":"Move","serialnumber":1,"do_invocations":[)" + setrect +
             R"({"type":"jbox","id":"obj-99"},50,10,40,22]}],"undo_invocations":[]}]}})",
         1},
        {"arguments too few", R"({"undo":{"undostack":[{"serialnumber":1,"do_invocations":[{"message":"setboxrect","arguments":[]},{"message":"moveboxes","arguments":["patching_rect"]}]}]}})", 1},
        {"the largest serial", R"({"undo":{"undostack":[{"serialnumber":9223372036854775807,"do_invocations":[]}]}})", 1},
        {"a good command", R"({"undo":{"savedserialnumber":0,"undostack":[)" + good_cmd + "]}}", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clear_logs();
        ASSERT_NE(kivoeditorlogs_getpath(), 0);
        write_file(logs_dir() + "/stack-damaged.log", c.text);
        t_object *q = reopen(k_patch, "stack-damaged.log", 0);
        ASSERT_NE(q, nullptr);
        t_jpatchercontroller *x = ctl(q);
        EXPECT_EQ(jpatchercontroller_insidetransaction(x), 0);
        EXPECT_EQ(x->transaction_depth, 0);
        EXPECT_EQ(undomanager_inside_loadfromlogfile(x->undomanager), 0);
        EXPECT_EQ(linklist_getsize(x->undomanager->undostack), c.undo);
        EXPECT_EQ(linklist_getsize(x->undomanager->redostack), c.redo);
        EXPECT_EQ(box(q, "obj-2") != nullptr, true);
        if (c.what == std::string("a good command")) EXPECT_DOUBLE_EQ(rect(box(q, "obj-1")).x, 50);
        else EXPECT_DOUBLE_EQ(rect(box(q, "obj-1")).x, 10);
        // What was replayed can be undone and redone without harm.
        while (jpatchercontroller_canundo(x)) jpatchercontroller_undo(x);
        while (jpatchercontroller_canredo(x)) jpatchercontroller_redo(x);
        EXPECT_EQ(jpatchercontroller_insidetransaction(x), 0);
        pump(2);
        object_free(q);
        patchers.clear();
    }
}

TEST_F(EditLog, ALogOnlyReplaysIntoAnEmptyHistory) {
    t_object *p = load(k_patch);
    move(p, "obj-1", 10);
    pump(5);
    const std::string crashed = keep_as_crashed(p);
    t_object *q = load(k_patch);
    move(q, "obj-2", 1);
    jpatchercontroller_setlogfilename(ctl(q), gensym(crashed.c_str()));
    jpatchercontroller_restorependingchanges(ctl(q));
    EXPECT_DOUBLE_EQ(rect(box(q, "obj-1")).x, 10) << "the log is not applied over other edits";
    EXPECT_EQ(linklist_getsize(ctl(q)->undomanager->undostack), 1);
}

TEST_F(EditLog, NamesThatLeaveTheLogFolderAreRefused) {
    ASSERT_NE(kivoeditorlogs_getpath(), 0);
    const std::string outside = kivo::prefs::folder_native(true) + "/outside.log";
    write_file(outside, "keep me");
    write_file(logs_dir() + "/stack-ok.log", "{}");
    fs::create_directories(logs_dir() + "/stack-folder.log");
    const struct {
        std::string name;
        bool adopted;
    } cases[] = {
        {"../outside.log", false},
        {"sub/../../outside.log", false},
        {kivo::prefs::folder_native(true) + "/outside.log", false},
        {"..", false},
        {"", false},
        {"stack-missing.log", false},
        {"stack-folder.log", false},
        {std::string(600, 'a'), false},
        {"stack-ok.log", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *q = load(k_patch);
        jpatchercontroller_setlogfilename(ctl(q), gensym(c.name.c_str()));
        EXPECT_EQ(logname(q), c.adopted ? c.name : "");
        short path = -1;
        char name[512] = "x";
        jpatchercontroller_getlogfilepath(ctl(q), &path, name);
        EXPECT_EQ(path != 0, c.adopted);
        EXPECT_EQ(std::string(name), c.adopted ? c.name : "");
        object_free(q);
        patchers.clear();
        EXPECT_EQ(read_file(outside), "keep me");
    }
    EXPECT_FALSE(fs::exists(logs_dir() + "/stack-ok.log")) << "an adopted log goes with its patcher";
    EXPECT_TRUE(fs::is_directory(logs_dir() + "/stack-folder.log"));
    fs::remove(outside);
}

TEST_F(EditLog, LogsStartedInTheSameSecondGetNamesOfTheirOwn) {
    t_object *a = load(k_patch), *b = load(k_patch), *c = load(k_patch);
    std::string na, nb, nc;
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (t_object *p : {a, b, c}) jpatchercontroller_deletelogfile(ctl(p), 0);
        for (t_object *p : {a, b, c}) jpatchercontroller_createlogfile(ctl(p));
        na = logname(a), nb = logname(b), nc = logname(c);
        if (na.substr(0, na.size() - 4) + "[1].log" == nb) break; // else the clock ticked between
    }
    ASSERT_FALSE(na.empty());
    const std::string base = na.substr(0, na.size() - 4);
    EXPECT_EQ(nb, base + "[1].log");
    EXPECT_EQ(nc, base + "[2].log");
    EXPECT_EQ(logs().size(), 3u);
    EXPECT_EQ(read_file(logs_dir() + "/" + na), "") << "made empty";
    // A controller that has a log keeps it.
    jpatchercontroller_createlogfile(ctl(a));
    EXPECT_EQ(logname(a), na);
    EXPECT_EQ(logs().size(), 3u);
}

TEST_F(EditLog, WithCrashRecoverySetToNeverNothingIsWrittenOrRead) {
    t_object *app = kivo_getobject();
    ASSERT_NE(app, nullptr);
    t_object *p = load(k_patch);
    move(p, "obj-1", 10);
    pump(5);
    const std::string crashed = keep_as_crashed(p);
    object_free(p);
    patchers.clear();

    object_attr_setsym(app, gensym("crashrecovery"), gensym("Never"));
    EXPECT_EQ(g_kivoapp_disablecrashrecovery, 1);
    t_object *q = load(k_patch);
    move(q, "obj-2", 10);
    pump(5);
    EXPECT_EQ(logs(), std::vector<std::string>{crashed}) << "no log made";
    t_object *r = reopen(k_patch, crashed, 0);
    EXPECT_DOUBLE_EQ(rect(box(r, "obj-1")).x, 10) << "a log the workspace names is ignored";
    EXPECT_EQ(jpatchercontroller_canundo(ctl(r)), 0);
    object_free(r);
    patchers.pop_back();
    EXPECT_TRUE(fs::exists(logs_dir() + "/" + crashed)) << "and left where it is";

    for (const char *v : {"Ask", "Always"}) {
        object_attr_setsym(app, gensym("crashrecovery"), gensym(v));
        EXPECT_EQ(g_kivoapp_disablecrashrecovery, 0) << v;
    }
}

// ---- the workspace file

struct FakeClient {
    t_object ob;
    long value;
};

void fake_getdata(FakeClient *x, t_dictionary *d) {
    if (x->value) dictionary_appendlong(d, gensym("value"), x->value);
}

FakeClient *new_client(long value) {
    static t_class *c = [] {
        t_class *k = class_new("editlogtest_client", nullptr, nullptr, sizeof(FakeClient), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(&fake_getdata)),
                        "getkivoworkspacedata", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *x = static_cast<FakeClient *>(object_alloc(c));
    x->value = value;
    return x;
}

std::string workspace_file() {
    return kivo::prefs::folder_native(true) + "/" + kivo::app::workspace_filename();
}

// The "value" of every entry of this process's workspace file, in order.
std::vector<long> file_values();

// The values once the deferred write has landed, waiting up to 2 s for
// `want` (a loaded machine runs the write late).
std::vector<long> file_values_after(const std::vector<long> &want) {
    kivo::app::mainpump_run_for(5);
    for (int waited = 0; waited < 2000 && file_values() != want; waited += 10) kivo::app::mainpump_run_for(10);
    return file_values();
}

std::vector<long> file_values() {
    std::vector<long> out;
    t_dictionary *d = dictionary_fromjson(read_file(workspace_file()).c_str());
    if (!d) return out;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_object *e = nullptr;
        t_atom_long v = 0;
        if (dictionary_getdictionary(d, keys[i], &e) == 0 &&
            dictionary_getlong(reinterpret_cast<t_dictionary *>(e), gensym("value"), &v) == 0)
            out.push_back(static_cast<long>(v));
    }
    if (keys) dictionary_freekeys(d, n, keys);
    object_free(d);
    return out;
}

TEST_F(EditLog, TheWorkspaceFileFollowsItsClientsAsTheyChange) {
    kivoworkspace_shutdown();
    fs::remove(workspace_file());
    t_kivoworkspace *ws = kivoworkspace_getglobal();
    FakeClient *a = new_client(1), *b = new_client(2);
    kivoworkspace_addclient(ws, &a->ob);
    kivoworkspace_addclient(ws, &b->ob);
    kivoworkspace_addclient(ws, &a->ob);
    EXPECT_EQ(file_values_after((std::vector<long>{1, 2})), (std::vector<long>{1, 2}));
    a->value = 5;
    EXPECT_EQ(file_values_after((std::vector<long>{1, 2})), (std::vector<long>{1, 2})) << "nothing told";
    kivoworkspace_notifychange(ws, &a->ob);
    EXPECT_EQ(file_values_after((std::vector<long>{5, 2})), (std::vector<long>{5, 2}));
    b->value = 0; // nothing to say: no entry
    kivoworkspace_notifychange(ws, &b->ob);
    EXPECT_EQ(file_values_after((std::vector<long>{5})), (std::vector<long>{5}));
    kivoworkspace_removeclient(ws, &a->ob);
    kivoworkspace_notifychange(ws, &a->ob); // no longer a client: ignored
    EXPECT_EQ(file_values_after((std::vector<long>{})), (std::vector<long>{}));
    b->value = 2;
    kivoworkspace_notifychange(ws, &b->ob);
    EXPECT_EQ(file_values_after((std::vector<long>{2})), (std::vector<long>{2}));
    // Entries added and removed by name (not by a client) reach the file too.
    t_dictionary *extra = dictionary_new();
    dictionary_appendlong(extra, gensym("value"), 9);
    kivoworkspace_adddata(ws, gensym("extra"), extra);
    EXPECT_EQ(file_values_after((std::vector<long>{2, 9})), (std::vector<long>{2, 9}));
    kivoworkspace_removedata(ws, gensym("extra"));
    EXPECT_EQ(file_values_after((std::vector<long>{2})), (std::vector<long>{2}));
    // No temporaries are left beside it.
    for (const auto &e : fs::directory_iterator(kivo::prefs::folder_native(true)))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    kivoworkspace_removeclient(ws, &b->ob);
    object_free(a);
    object_free(b);
    kivoworkspace_shutdown();
    fs::remove(workspace_file());
}

// A process id that no process has: a child that has ended and been reaped.
pid_t dead_pid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

TEST_F(EditLog, StartUpRestoresTheWorkspacesOfEndedProcessesAndReplaysTheirLogs) {
    // A saved patcher file and, as a killed run left them, its log with
    // three moves and a workspace file naming both.
    const std::string dir = kivo::prefs::folder_native(true) + "/patches";
    fs::create_directories(dir);
    const std::string file = dir + "/restored.kivopat";
    write_file(file, k_patch);
    t_object *p = load(k_patch);
    for (double dx : {10.0, 20.0, 30.0}) move(p, "obj-1", dx);
    pump(5);
    const std::string crashed = keep_as_crashed(p, "stack-2000-01-01_00-00-00.log");
    const std::string after = state(p);
    object_free(p);
    patchers.clear();

    const std::string entry = R"({"filepath":")" + file + R"(","logfilename":")" + crashed +
                              R"(","savedserialnumber":0})";
    const pid_t dead = dead_pid();
    const std::string prefs = kivo::prefs::folder_native(true);
    const std::string deadfile = prefs + "/kivoworkspace-" + std::to_string(dead) + ".txt";
    write_file(deadfile, R"({"kivoworkspacedata-client-1":)" + entry + "}");
    const std::string livefile = prefs + "/kivoworkspace-" + std::to_string(getppid()) + ".txt";
    write_file(livefile, R"({"kivoworkspacedata-client-1":)" + entry + "}");
    write_file(prefs + "/kivoworkspace-" + std::to_string(dead_pid()) + ".txt", "{ damaged");

    kivo::post::early_take();
    std::vector<t_object *> reopened;
    EXPECT_EQ(kivo::app::workspace_restoreabandoned(&reopened), 1);
    ASSERT_EQ(reopened.size(), 1u);
    t_object *q = reopened[0];
    patchers.push_back(q);
    bool warned = false;
    for (const auto &e : kivo::post::early_take())
        warned |= e.text.find("Unsaved changes were restored! Revert or undo to rollback.") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_FALSE(fs::exists(deadfile)) << "restored, then deleted";
    EXPECT_TRUE(fs::exists(livefile)) << "its process still runs";
    for (const auto &e : fs::directory_iterator(prefs))
        EXPECT_EQ(e.path().filename().string().find(".restoring"), std::string::npos) << e.path();
    EXPECT_EQ(state(q), after);
    EXPECT_TRUE(jpatcher_get_dirty(q));
    EXPECT_EQ(logname(q), crashed);
    fs::remove(livefile);
}

// A start-up that died while restoring left the file claimed; a workspace
// file that is a FIFO must neither stop the start-up nor stay claimed.
TEST_F(EditLog, StartUpTakesUpFilesLeftClaimedAndRefusesAFifo) {
    const std::string dir = kivo::prefs::folder_native(true) + "/patches";
    fs::create_directories(dir);
    const std::string file = dir + "/claimed.kivopat";
    write_file(file, k_patch);
    const std::string prefs = kivo::prefs::folder_native(true);
    const std::string claimed = prefs + "/kivoworkspace-" + std::to_string(dead_pid()) + ".txt.restoring-" +
                                std::to_string(dead_pid());
    write_file(claimed, R"({"kivoworkspacedata-client-1":{"filepath":")" + file + R"("}})");
    const std::string pipe = prefs + "/kivoworkspace-" + std::to_string(dead_pid()) + ".txt";
    ASSERT_TRUE(kivo::test::FifoWatchdog::make(pipe));

    kivo::post::early_take();
    std::vector<t_object *> reopened;
    // The restore claims the file by renaming it first.
    kivo::test::FifoWatchdog dog({pipe, pipe + ".restoring-" + std::to_string(getpid())});
    EXPECT_EQ(kivo::app::workspace_restoreabandoned(&reopened), 1);
    EXPECT_FALSE(dog.stop()) << "the restore waited on the FIFO";
    for (t_object *q : reopened) patchers.push_back(q);
    bool warned = false;
    for (const auto &e : kivo::post::early_take())
        warned |= e.text.find("could not be read (not a regular file)") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_FALSE(fs::exists(pipe));
    EXPECT_FALSE(fs::exists(claimed));
    for (const auto &e : fs::directory_iterator(prefs))
        EXPECT_EQ(e.path().filename().string().find(".restoring"), std::string::npos) << e.path();
}

} // namespace
