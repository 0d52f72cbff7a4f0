// A killed editing session and the next start: a child process opens a
// patch in a view, saves it, moves a box three times and is killed with
// SIGKILL; this process then starts up as the application does and must
// bring back the child's patch with its three unsaved moves.
#include <X11/Xlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/app_internal.h"
#include "app/workspace_internal.h"
#include "editing_fixture.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_services.h"
#include "prefs/preferences.h"
#include "runtime/dictionary_internal.h"

// Handed to posix_spawn so the child runs in this process's environment and therefore resolves the
// same preferences folder, logs folder and workspace file.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using kivo::test::pv::have_display;
using kivo::test::pv::ignore_x_error;
using kivo::test::pv::patcher_json;

std::string prefs_dir() { return kivo::prefs::folder_native(true); }
std::string logs_dir() { return prefs_dir() + "/KivoEditorLogFiles"; }

// Lists only the names starting with "stack-" in the logs folder; the error_code overload makes a
// missing folder give an empty list instead of throwing.
std::vector<std::string> logs() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(logs_dir(), ec))
        if (e.path().filename().string().rfind("stack-", 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

using kivo::test::ed::read_file;

// Counts the atoms under "undostack" in the log's "undo" dictionary: -1 when the file does not
// parse as JSON, 0 when either key is absent. Only the count is returned, so nothing points into
// the dictionary after it is freed.
long undo_commands(const std::string &log) {
    t_dictionary *d = dictionary_fromjson(read_file(logs_dir() + "/" + log).c_str());
    if (!d) return -1;
    t_object *u = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getdictionary(d, gensym("undo"), &u) == 0 && u)
        dictionary_getatoms(reinterpret_cast<t_dictionary *>(u), gensym("undostack"), &ac, &av);
    object_free(d);
    return ac;
}

// Runs the child until it says "ready", then kills it. False (and the
// child's end reaped) when it never got there.
bool run_and_kill(const std::string &patch, const char *mode, std::string &said) {
    // The child's stdout is duplicated onto the pipe's write end, so its "ready" line can be read
    // here.
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> args{KIVO_CRASHLOG_CHILD, patch, mode};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, KIVO_CRASHLOG_CHILD, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the write end, so once the child ends, read returns 0 and the
    // loop stops instead of waiting on a pipe that stays open.
    close(fds[1]);
    if (err) {
        close(fds[0]);
        return false;
    }
    bool ready = false;
    // At most 240 polls of 500 ms, about two minutes. A poll that times out just retries, and
    // output builds up in `said` because "ready\n" may arrive split across reads.
    for (int waited = 0; !ready && waited < 240; ++waited) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 500) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break; // it ended
        said.append(buf, static_cast<size_t>(n));
        ready = said.find("ready\n") != std::string::npos;
    }
    close(fds[0]);
    // The child is killed whether or not it became ready, and waitpid reaps it so no zombie is
    // left behind.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return ready;
}

class CrashLog : public kivo::test::ed::EditingTest {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        XSetErrorHandler(ignore_x_error);
        patcherview_initclass();
        app_ = kivo_getobject();
        ASSERT_NE(app_, nullptr);
        std::error_code ec;
        // Clears the logs of earlier runs, so logs() sees only the log the child writes.
        fs::remove_all(logs_dir(), ec);
        fs::create_directories(prefs_dir() + "/patches");
        patch_ = prefs_dir() + "/patches/crash.kivopat";
        // One box at x 10; each of the child's three moves adds 10.
        std::ofstream(patch_) << patcher_json({{"obj-1", "t b", 10, 10, 40, 22}});
    }
    void TearDown() override {
        EditingTest::TearDown();
        // Puts crash recovery back to "Ask", since the second test sets it to "Never" on the
        // shared application object.
        object_attr_setsym(app_, gensym("crashrecovery"), gensym("Ask"));
    }

    t_object *app_ = nullptr;
    std::string patch_;
};

TEST_F(CrashLog, AKilledSessionsEditsComeBackAtTheNextStart) {
    std::string said;
    ASSERT_TRUE(run_and_kill(patch_, "always", said)) << said;
    ASSERT_EQ(logs().size(), 1u);
    const std::string log = logs()[0];
    EXPECT_EQ(undo_commands(log), 3);
    EXPECT_NE(read_file(patch_).find("\"obj-1\""), std::string::npos);

    std::vector<t_object *> reopened;
    EXPECT_EQ(kivo::app::workspace_restoreabandoned(&reopened), 1);
    ASSERT_EQ(reopened.size(), 1u);
    t_object *p = reopened[0];
    patchers.push_back(p);
    // The child moved the box three times by 10, from 10 to 40, and never saved.
    EXPECT_DOUBLE_EQ(rect(box(p, "obj-1")).x, 40) << "the three moves replayed";
    EXPECT_TRUE(jpatcher_get_dirty(p));
    ASSERT_NE(jpatcher_get_firstview(p), nullptr);
    const char *shown = nullptr;
    t_symbol *dontshow = nullptr;
    jpatcher_get_obtrusiveerror(p, 0, nullptr, &shown, nullptr, nullptr, nullptr, nullptr, &dontshow);
    EXPECT_STREQ(shown, "Unsaved changes were restored! Revert or undo to rollback.");
    EXPECT_EQ(dontshow, gensym("unsaved_noshow"));
    EXPECT_EQ(jpatchercontroller_getlogfilename(ctl(p)), gensym(log.c_str())) << "the log is adopted";
    // Any workspace file other than this session's own means the killed session's file was left
    // behind.
    for (const auto &e : fs::directory_iterator(prefs_dir()))
        EXPECT_EQ(e.path().filename().string().rfind("kivoworkspace-", 0) == 0 &&
                      e.path().filename().string() != kivo::app::workspace_filename(),
                  false)
            << e.path() << ": the killed session's workspace file is gone";

    // Undoing the three replayed moves brings x back to the saved 10 and clears the dirty flag.
    // The pump turns give the log's deletion time to happen.
    for (int i = 0; i < 3; ++i) jpatchercontroller_undo(ctl(p));
    EXPECT_FALSE(jpatcher_get_dirty(p));
    EXPECT_DOUBLE_EQ(rect(box(p, "obj-1")).x, 10);
    pump(10);
    EXPECT_TRUE(logs().empty()) << "undoing every restored edit deletes the log";
}

TEST_F(CrashLog, WithCrashRecoveryNeverNoLogIsMadeAndNothingIsReplayed) {
    std::string said;
    ASSERT_TRUE(run_and_kill(patch_, "never", said)) << said;
    EXPECT_TRUE(logs().empty());
    // This process restores with recovery off as well, so any patch reopened must show the saved
    // position, be clean and carry no obtrusive error.
    object_attr_setsym(app_, gensym("crashrecovery"), gensym("Never"));
    std::vector<t_object *> reopened;
    kivo::app::workspace_restoreabandoned(&reopened);
    for (t_object *p : reopened) {
        patchers.push_back(p);
        EXPECT_DOUBLE_EQ(rect(box(p, "obj-1")).x, 10);
        EXPECT_FALSE(jpatcher_get_dirty(p));
        EXPECT_EQ(jpatcher_cast(p)->obtrusiveerrors, nullptr);
    }
}

} // namespace
