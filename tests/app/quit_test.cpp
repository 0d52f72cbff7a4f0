// The quit decision and who may refuse it, quit tasks, alerts (headless:
// console lines and default answers) and debug values.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/app_internal.h"
#include "app/kivodebug_internal.h"
#include "app/mainthread_internal.h"
#include "app/quit_internal.h"
#include "app/workspace_internal.h"
#include "prefs/preferences.h"
#include "runtime/dictionary_internal.h"
#include "kivo/kivo.h"
#include "support/kivo_test.h"
#include "kernel/msgdebug_internal.h"

namespace {

using kivo::test::as_method;
using kivo::test::PostCapture;
using kivo::test::S;

// ---- quit tasks

std::vector<std::string> g_ran;

// task_log appends its argument, read as a C string, to g_ran, so each test reads the run order
// from g_ran. task_other prefixes "other:" so its records can be told apart from task_log's in the
// same list.
void task_log(void *arg) { g_ran.emplace_back(static_cast<const char *>(arg)); }
void task_other(void *arg) { g_ran.emplace_back(std::string("other:") + static_cast<const char *>(arg)); }

// Each test starts from a drained main-thread queue, a reset quit state and an empty g_ran, so
// flags, counts and tasks from an earlier test cannot leak in; the ASSERT stops the test if the
// queue does not drain within the limit passed.
class QuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kivo::app::mainpump_drain(1000));
        kivo::app::quit_testreset();
        g_ran.clear();
    }
    void TearDown() override {
        // The trace-loop flag is cleared before the reset, so a test that raised it cannot leave
        // every later quit refused.
        g_msg_debug_intraceloop.store(0);
        kivo::app::quit_testreset();
        // Draining after the reset runs any work the test queued, such as a deferred quit
        // decision, before the next test starts.
        EXPECT_TRUE(kivo::app::mainpump_drain(1000));
    }
};

// Four records are installed: task_log/A, task_log/B, task_other/C and task_other/A. The removals
// leave only the two task_log records, because remove2 with "X" matches no argument. exec runs
// newest first, giving B then A.
TEST_F(QuitTest, TasksRunLastInstalledFirstAndRemoveMatchesExactly) {
    char a[] = "A", b[] = "B", c[] = "C", elsewhere[] = "X";
    EXPECT_NE(quittask_install(&task_log, a), nullptr);
    EXPECT_NE(quittask_install(&task_log, b), nullptr);
    quittask_install(&task_other, c);
    quittask_install(&task_other, a);

    quittask_remove2(&task_log, elsewhere); // right function, other argument
    quittask_remove2(&task_other, c);       // removes the record for c only
    quittask_remove(&task_other);           // the remaining task_other record
    quittask_remove(&task_other);           // nothing left of it: no effect
    quittask_exec();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"B", "A"}));

    g_ran.clear();
    quittask_exec(); // the list is empty after a run
    EXPECT_TRUE(g_ran.empty());
}

// Tasks that change the list while it runs: the head is reread for every
// task, so a task installed meanwhile runs next and a removed one never.
char g_late[] = "late", g_doomed[] = "doomed", g_keep[] = "keep";
// Runs while quittask_exec walks the list and puts a task_log record for g_late at the head.
void task_installs(void *) {
    g_ran.emplace_back("installs");
    quittask_install(&task_log, g_late);
}
// Drops the g_doomed record before exec reaches it.
void task_removes(void *) {
    g_ran.emplace_back("removes");
    quittask_remove2(&task_log, g_doomed);
}

// Installed in the order keep, doomed, removes, installs, so installs runs first and puts late at
// the head, and late runs next. Then removes drops doomed, so only keep is left, and doomed never
// appears in g_ran.
TEST_F(QuitTest, TasksMayInstallAndRemoveOthersWhileTheListRuns) {
    quittask_install(&task_log, g_keep);
    quittask_install(&task_log, g_doomed);
    quittask_install(&task_removes, nullptr);
    quittask_install(&task_installs, nullptr);
    quittask_exec();
    EXPECT_EQ(g_ran, (std::vector<std::string>{"installs", "late", "removes", "keep"}));
}

// ---- the quit decision

// The window class "jwind" with stand-ins for its class-level methods:
// "closeall" answers what the test sets, and may ask to quit again from
// inside (as a save prompt's nested loop could); "iterate" walks g_windows.
long g_closeall_answer = 0;
// Counts calls to fake_closeall, which shows whether a nested quit request reached the windows a
// second time.
long g_closeall_calls = 0;
// When true, fake_closeall calls wind_quit from inside itself, while the first quit is still being
// decided.
bool g_closeall_requits = false;
// The windows fake_iterate walks, in this order.
std::vector<t_object *> g_windows;

// Whether the global workspace held a quit copy at the moment closeall ran; the workspace tests
// use it to place the copy before the windows close.
bool g_closeall_sawquitcopy = false;

// Records the call and the quit-copy state before answering with g_closeall_answer. The tests use
// -1 to refuse the quit and 0 to accept it.
long fake_closeall() {
    ++g_closeall_calls;
    g_closeall_sawquitcopy = kivo::app::workspace_quitcopy(kivoworkspace_getglobal()) != nullptr;
    if (g_closeall_requits) wind_quit();
    return g_closeall_answer;
}
// Calls fn on each window in g_windows order and returns the first nonzero result at once. A
// return of 0 means every window was visited.
long fake_iterate(long (*fn)(t_object *, void *, void *), void *arg) {
    for (t_object *w : g_windows)
        if (long r = fn(w, arg, nullptr)) return r;
    return 0;
}

// The lambda runs once per process, so the class lookup and method replacement happen only once.
// The answer and counters below are reset on every call. If start-up registered no "jwind", a bare
// class is made so the methods have a class to go on.
void install_jwind() {
    static t_class *c = [] {
        // Start-up registered the real class; its methods are replaced.
        t_class *k = class_findbyname(S("nobox"), S("jwind"));
        if (!k) {
            k = class_new("jwind", nullptr, nullptr, sizeof(t_object), nullptr, 0);
            class_register(S("nobox"), k);
        }
        class_addmethod(k, as_method(fake_closeall), "closeall", AT_CANT, 0);
        class_addmethod(k, as_method(fake_iterate), "iterate", AT_CANT, 0);
        return k;
    }();
    (void)c;
    g_closeall_answer = 0;
    g_closeall_calls = 0;
    g_closeall_requits = false;
}

// What reaches the object bound to "kivoapplication" during one test: it
// is rebound to a recorder, and restored afterwards.
struct AppRecorder {
    // ob comes first, so the pointer object_alloc returns can be cast to AppRecorder and &x_->ob
    // passed on as the object.
    t_object ob;
    // Each flag the bound object receives through "quit", in arrival order.
    std::vector<long> quits;
};
// Bound as the class's "quit" method, so a quit sent to the application object lands here as its
// flag.
void recorder_quit(AppRecorder *x, long flag) { x->quits.push_back(flag); }

class BoundRecorder {
public:
    // The class is made once per process. Each recorder allocates an object and constructs the
    // vector with placement new. The destructor destroys it by hand before object_free, so the two
    // stay paired.
    BoundRecorder() {
        static t_class *c = [] {
            t_class *k = class_new("quittest.app", nullptr, nullptr, sizeof(AppRecorder), nullptr, 0);
            class_addmethod(k, as_method(recorder_quit), "quit", AT_CANT, 0);
            class_register(S("nobox"), k);
            return k;
        }();
        x_ = static_cast<AppRecorder *>(object_alloc(c));
        new (&x_->quits) std::vector<long>();
        // The previous binding is kept so the destructor can put it back. Recorders must therefore
        // be destroyed in reverse order of creation.
        saved_ = S("kivoapplication")->thing;
        S("kivoapplication")->thing = &x_->ob;
    }
    ~BoundRecorder() {
        S("kivoapplication")->thing = saved_;
        x_->quits.~vector();
        object_free(&x_->ob);
    }
    // A reference into the recorder's own vector, valid only while this recorder lives.
    const std::vector<long> &quits() const { return x_->quits; }

private:
    AppRecorder *x_;
    t_object *saved_;
};

// Returns the application's "quitting" attribute, or -1 when there is no application object, so a
// -1 marks a missing object rather than a quit state.
long quitting() {
    t_object *app = kivo_getobject();
    return app ? object_attr_getlong(app, S("quitting")) : -1;
}

// With the trace-loop flag at 1, wind_quit posts one error. The quit flag and "quitting" stay 0,
// closeall is never called, no quit reaches the application, and the counts show a cancellation
// without any mightquit.
TEST_F(QuitTest, QuitWhileTheDebuggerHoldsExecutionIsRefused) {
    ASSERT_NE(kivo_getobject(), nullptr);
    BoundRecorder app;
    install_jwind();
    PostCapture cap;
    // The flag is raised only around this one call, so the recorder and the later checks run with
    // it off.
    g_msg_debug_intraceloop.store(1);
    wind_quit();
    g_msg_debug_intraceloop.store(0);

    EXPECT_EQ(cap.texts(POST_KIND_ERROR),
              (std::vector<std::string>{
                  "Quitting is not possible now (Before you can quit, you need to finish debugging)"}));
    EXPECT_EQ(kivo_quitflag(), 0);
    EXPECT_EQ(quitting(), 0);
    EXPECT_EQ(g_closeall_calls, 0) << "no window was asked to close";
    EXPECT_TRUE(app.quits().empty()) << "the application keeps running";
    auto n = kivo::app::workspace_quitcounts();
    EXPECT_EQ(n.mightquit, 0);
    EXPECT_EQ(n.quitcancelled, 1);
}

// kivo_msg_quit only queues the decision, and right after it nothing has changed. Once the
// main-thread queue drains, closeall runs once, the quit flag and "quitting" become 1, and the
// application receives quit(1).
TEST_F(QuitTest, QuitMessageDecidesFromTheQueueAndReachesTheApplication) {
    ASSERT_NE(kivo_getobject(), nullptr);
    BoundRecorder app;
    install_jwind();
    kivo_msg_quit(kivo_getobject(), S("quit"), 0, nullptr);
    EXPECT_EQ(kivo_quitflag(), 0) << "the decision waits for the main-thread queue";
    EXPECT_TRUE(app.quits().empty());

    ASSERT_TRUE(kivo::app::mainpump_drain(1000));
    EXPECT_EQ(kivo_quitflag(), 1);
    EXPECT_EQ(quitting(), 1);
    EXPECT_EQ(g_closeall_calls, 1);
    EXPECT_EQ(app.quits(), (std::vector<long>{1}));
    auto n = kivo::app::workspace_quitcounts();
    EXPECT_EQ(n.mightquit, 1);
    EXPECT_EQ(n.willquit, 1);
    EXPECT_EQ(n.quitcancelled, 0);
}

// With the real application object: an accepted quit asks it to quit (in
// a test binary that is recorded, and the loop goes on); a refused one
// does not.
TEST_F(QuitTest, AnAcceptedQuitAsksTheApplicationToQuit) {
    // The real application object must be bound here, since this test makes no recorder.
    ASSERT_NE(S("kivoapplication")->thing, nullptr);
    install_jwind();
    // The quit-requested record is cleared first so only this test's calls count. With answer -1
    // the quit is refused and nothing is requested; with 0 a request is recorded and the quit flag
    // is set.
    kivo::app::kivoapplication_quitrequested_reset();
    g_closeall_answer = -1;
    wind_quit();
    EXPECT_FALSE(kivo::app::kivoapplication_quitrequested());
    g_closeall_answer = 0;
    wind_quit();
    EXPECT_TRUE(kivo::app::kivoapplication_quitrequested());
    EXPECT_EQ(kivo_quitflag(), 1);
    // Cleared again so the recorded request does not carry into later tests.
    kivo::app::kivoapplication_quitrequested_reset();
}

TEST_F(QuitTest, AWindowThatRefusesToCloseCancelsTheQuit) {
    ASSERT_NE(kivo_getobject(), nullptr);
    BoundRecorder app;
    install_jwind();
    g_closeall_answer = -1;     // the user answered a save prompt with Cancel
    g_closeall_requits = true;  // and asked to quit again meanwhile
    // kivo_msg_quitnow decides at once, unlike kivo_msg_quit, because the checks below run without
    // draining the queue. The wind_quit that closeall makes from inside is ignored while this quit
    // is still being decided.
    kivo_msg_quitnow(kivo_getobject(), S("quitnow"), 0, nullptr);

    EXPECT_EQ(g_closeall_calls, 1) << "the second request does nothing while the first is decided";
    EXPECT_EQ(kivo_quitflag(), 0);
    EXPECT_EQ(quitting(), 0);
    EXPECT_TRUE(app.quits().empty());
    auto n = kivo::app::workspace_quitcounts();
    EXPECT_EQ(n.mightquit, 1);
    EXPECT_EQ(n.willquit, 0);
    EXPECT_EQ(n.quitcancelled, 1);

    // The guard is clear again: the next quit is decided afresh.
    g_closeall_answer = 0;
    g_closeall_requits = false;
    wind_quit();
    // A second closeall call shows the refused quit left no guard set behind it.
    EXPECT_EQ(g_closeall_calls, 2);
    EXPECT_EQ(kivo_quitflag(), 1);
    EXPECT_EQ(app.quits(), (std::vector<long>{1}));
}

// ---- the workspace file at quit

std::string workspace_file() {
    // Joins the folder kivo::prefs::folder_native(true) returns with the workspace file name. The
    // quit test checks that this name contains the current process id.
    return kivo::prefs::folder_native(true) + "/" + kivo::app::workspace_filename();
}

// A fresh workspace holding one client entry, with "restorewindows" set.
t_kivoworkspace *fresh_workspace(long restorewindows) {
    // Shutting down and deleting the file first makes the workspace and file start empty.
    // restorewindows is set before the global workspace is fetched again, and then one dictionary
    // with a "filepath" is added under "a.kivopat".
    kivoworkspace_shutdown();
    std::filesystem::remove(workspace_file());
    object_attr_setlong(kivo_getobject(), S("restorewindows"), restorewindows);
    t_kivoworkspace *ws = kivoworkspace_getglobal();
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("filepath"), S("/patches/a.kivopat"));
    EXPECT_EQ(kivoworkspace_adddata(ws, S("a.kivopat"), d), 0);
    return ws;
}

// A clean quit leaves no file to restore, whatever "restorewindows" says:
// only a run that never finished its quit leaves one behind.
TEST_F(QuitTest, QuittingWritesTheWorkspaceFileAndACleanShutdownRemovesIt) {
    ASSERT_NE(kivo_getobject(), nullptr);
    const long saved = object_attr_getlong(kivo_getobject(), S("restorewindows"));
    // Runs once with restorewindows 0 and once with 1. Each time an accepted quit writes the file,
    // frees the quit copy, and shutdown deletes the file.
    for (long restore : {0L, 1L}) {
        SCOPED_TRACE(restore);
        t_kivoworkspace *ws = fresh_workspace(restore);
        BoundRecorder app;
        install_jwind();
        wind_quit();
        ASSERT_EQ(kivo_quitflag(), 1);
        EXPECT_TRUE(g_closeall_sawquitcopy) << "the copy is taken before the windows close";
        EXPECT_EQ(kivo::app::workspace_quitcopy(ws), nullptr) << "freed once written";

        const std::string file = workspace_file();
        // The process id is cast to long so std::to_string gives the same digits the file name
        // holds.
        EXPECT_NE(file.find("/kivoworkspace-" + std::to_string(static_cast<long>(sysprocess_getcurrentid())) + ".txt"),
                  std::string::npos);
        std::ifstream in(file);
        ASSERT_TRUE(in) << file;
        std::stringstream text;
        text << in.rdbuf();
        // The file is read back as JSON. The entry's key is the name given to
        // kivoworkspace_adddata, prefixed with "kivoworkspacedata-".
        t_dictionary *back = dictionary_fromjson(text.str().c_str());
        ASSERT_NE(back, nullptr) << text.str();
        t_dictionary *entry = nullptr;
        ASSERT_EQ(dictionary_getdictionary(back, S("kivoworkspacedata-a.kivopat"), reinterpret_cast<t_object **>(&entry)), 0);
        t_symbol *fp = nullptr;
        dictionary_getsym(entry, S("filepath"), &fp);
        EXPECT_EQ(fp, S("/patches/a.kivopat"));
        object_free(back);

        kivoworkspace_shutdown();
        EXPECT_FALSE(std::filesystem::exists(file));
        // Resets the quit state so the second pass starts the way a new test would.
        kivo::app::quit_testreset();
    }
    // Restores the file and the setting the test began with.
    std::filesystem::remove(workspace_file());
    object_attr_setlong(kivo_getobject(), S("restorewindows"), saved);
}

// A refused quit still takes the copy before closeall runs. It is then freed and no file is
// written.
TEST_F(QuitTest, ACancelledQuitWritesNoWorkspaceFileAndDropsTheQuitCopy) {
    ASSERT_NE(kivo_getobject(), nullptr);
    t_kivoworkspace *ws = fresh_workspace(1);
    BoundRecorder app;
    install_jwind();
    g_closeall_answer = -1;
    wind_quit();
    EXPECT_TRUE(g_closeall_sawquitcopy);
    EXPECT_EQ(kivo::app::workspace_quitcopy(ws), nullptr);
    EXPECT_FALSE(std::filesystem::exists(workspace_file()));
    kivoworkspace_shutdown();
}

// ---- clean

struct Patcher {
    // The three fields follow the object layout used elsewhere in this file. "dirty" is reached
    // both through the attribute and directly, by the test.
    t_object ob;
    void *obex;
    t_atom_long dirty;
};
struct Window {
    t_object ob;
    void *obex;
    t_object *patcher;
};

// kivo_msg_clean walks the windows through jwind's "iterate", follows each window's "patcher"
// attribute and sets that patcher's "dirty" to 0.
TEST_F(QuitTest, CleanMarksEveryWindowsPatcherUnmodified) {
    static t_class *pc = [] {
        t_class *k = class_new("quittest.patcher", nullptr, nullptr, sizeof(Patcher), nullptr, 0);
        class_addattr(k, attr_offset_new("dirty", S("long"), 0, nullptr, nullptr, offsetof(Patcher, dirty)));
        class_register(S("nobox"), k);
        return k;
    }();
    static t_class *wc = [] {
        t_class *k = class_new("quittest.window", nullptr, nullptr, sizeof(Window), nullptr, 0);
        class_addattr(k, attr_offset_new("patcher", S("object"), 0, nullptr, nullptr, offsetof(Window, patcher)));
        class_register(S("nobox"), k);
        return k;
    }();
    auto *p1 = static_cast<Patcher *>(object_alloc(pc));
    auto *p2 = static_cast<Patcher *>(object_alloc(pc));
    auto *w1 = static_cast<Window *>(object_alloc(wc));
    auto *w2 = static_cast<Window *>(object_alloc(wc));
    auto *bare = static_cast<Window *>(object_alloc(wc)); // a window without a patcher
    p1->dirty = p2->dirty = 1;
    w1->patcher = &p1->ob;
    w2->patcher = &p2->ob;
    bare->patcher = nullptr;

    install_jwind();
    // bare sits between w1 and w2, so the walk must get past a null patcher to reach w2.
    // fake_iterate stops early if the callback returns nonzero.
    g_windows = {&w1->ob, &bare->ob, &w2->ob};
    kivo_msg_clean(kivo_getobject());
    // Cleared before the objects are freed, so g_windows never holds freed pointers.
    g_windows.clear();
    EXPECT_EQ(p1->dirty, 0);
    EXPECT_EQ(p2->dirty, 0);

    for (t_object *o : {&w1->ob, &w2->ob, &bare->ob, &p1->ob, &p2->ob}) object_free(o);
}

// ---- alerts

TEST_F(QuitTest, WarningsFromAnotherThreadShowOnlyTheFirstAndAsTheyStand) {
    // ouchstring on another thread is deferred to the main thread, so nothing is posted until the
    // queue drains. The second call, made while the first is still waiting, is dropped.
    PostCapture cap;
    std::thread([] {
        // "%s" formats the argument once, so the % signs inside it reach the line as they stand.
        ouchstring("%s", "100% done, 5%s left %d");
        ouchstring("dropped while the first waits");
    }).join();
    EXPECT_TRUE(cap.texts(POST_KIND_ERROR).empty()) << "shown by the main thread only";
    ASSERT_TRUE(kivo::app::mainpump_drain(1000));
    EXPECT_EQ(cap.texts(POST_KIND_ERROR), (std::vector<std::string>{"100% done, 5%s left %d"}));

    // The buffer is empty again; warn_defer's own text is never a format.
    std::thread([] { warn_defer("50%n%s%%"); }).join();
    ASSERT_TRUE(kivo::app::mainpump_drain(1000));
    EXPECT_EQ(cap.texts(POST_KIND_ERROR), (std::vector<std::string>{"50%n%s%%"}));

    // Cut to the buffer, like the alert itself.
    std::string longtext(600, 'w');
    // 600 characters are cut to one less than KIVO_ALERT_TEXTSIZE.
    std::thread([&] { warn_defer(longtext.c_str()); }).join();
    ASSERT_TRUE(kivo::app::mainpump_drain(1000));
    auto shown = cap.texts(POST_KIND_ERROR);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::string(KIVO_ALERT_TEXTSIZE - 1, 'w'));
}

// Headless, every alert is a console line and answers with its first
// button; a save prompt answers "Save", so nothing is lost.
TEST_F(QuitTest, AlertsAnswerAtOnceWithTheirFirstButtonHeadless) {
    // run makes the call, answer is the button number it must return, and line is the one console
    // line expected.
    struct Case {
        const char *what;
        short (*run)();
        short answer;
        const char *line; // null: nothing shown
    };
    // A one-button advise_explain posts its text without an answer suffix. A null main text posts
    // nothing and answers 0. An empty explanation is left out, while a non-empty one appears in
    // parentheses.
    const Case cases[] = {
        {"advise", [] { return advise("Replace %s?", "x.txt"); }, 1, "Replace x.txt? [answered \"Yes\"]"},
        {"wind_advise", [] { return wind_advise(nullptr, "Save changes to \"%s\"?", "a 100%"); }, 1,
         "Save changes to \"a 100%\"? [answered \"Save\"]"},
        {"advise_explain", [] { return advise_explain("Delete?", "It cannot be undone", "Delete", "Keep", nullptr); }, 1,
         "Delete? (It cannot be undone) [answered \"Delete\"]"},
        {"advise_explain one button", [] { return advise_explain("Done", nullptr, "OK", nullptr, nullptr); }, 1, "Done"},
        {"advise_explain without text", [] { return advise_explain(nullptr, "why", "OK", nullptr, nullptr); }, 0, nullptr},
        {"wind_advise_explain", [] { return wind_advise_explain(nullptr, "Close?", "", "Close", "Cancel", "Review"); }, 1,
         "Close? [answered \"Close\"]"},
        {"wind_advise_explain without text", [] { return wind_advise_explain(nullptr, nullptr, "x", "A", "B", "C"); }, 0,
         nullptr},
    };
    // Each case runs with dialog suppression off and on and expects the same answer and line both
    // ways.
    for (const Case &c : cases) {
        for (long suppress : {0L, 1L}) {
            SCOPED_TRACE(std::string(c.what) + (suppress ? " (suppressed)" : ""));
            kivo_testing_dialogsuppress(suppress);
            EXPECT_EQ(g_kivo_testing_dialogsuppress, suppress);
            PostCapture cap;
            EXPECT_EQ(c.run(), c.answer);
            auto lines = cap.texts(POST_KIND_ERROR);
            if (c.line)
                EXPECT_EQ(lines, (std::vector<std::string>{c.line}));
            else
                EXPECT_TRUE(lines.empty());
        }
    }
    // Suppression is switched off again so later tests see the default.
    kivo_testing_dialogsuppress(0);
}

TEST_F(QuitTest, FixedAlertsAndErrors) {
    PostCapture cap;
    // memouch and readerror post fixed texts. readerror's file name, with its %, is posted as it
    // stands.
    memouch();
    readerror("song 50%.kvp");
    std::string wide(3000, 'p');
    // 3000 characters pass through wind_advise. The line must be longer than an alert's buffer but
    // fit in KIVO_WINDALERT_TEXTSIZE - 1.
    wind_advise(nullptr, "%s", wide.c_str());
    auto lines = cap.texts(POST_KIND_ERROR);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Out of memory");
    EXPECT_EQ(lines[1], "song 50%.kvp: read failed");
    // A save prompt holds 2,048 bytes, not an alert's 256.
    EXPECT_EQ(lines[2].find_first_not_of('p'), std::string::npos);
    EXPECT_GT(lines[2].size(), static_cast<size_t>(KIVO_ALERT_TEXTSIZE));
    EXPECT_LE(lines[2].size(), static_cast<size_t>(KIVO_WINDALERT_TEXTSIZE - 1));

    // wind_nocancel sets a flag that wind_nocancel_clear returns and clears: 1 the first time,
    // then 0.
    wind_nocancel();
    EXPECT_EQ(wind_nocancel_clear(), 1);
    EXPECT_EQ(wind_nocancel_clear(), 0);
}

TEST(SysaboutTest, VersionLineNamesTheReleaseAndThePlatform) {
    char buffer[512];
    // The buffer is filled with 'x' so that leftover zero bytes cannot pass for a terminator the
    // function did not write.
    std::memset(buffer, 'x', sizeof buffer);
    sysabout_getversion(buffer);
    std::string v(buffer);
    EXPECT_EQ(v.rfind("Version ", 0), 0u) << v;
    ASSERT_GE(v.size(), 15u);
    // " (64-bit linux)" is exactly 15 characters, which the size check above guarantees can be cut
    // off.
    EXPECT_EQ(v.substr(v.size() - 15), " (64-bit linux)") << v;
    EXPECT_LT(v.size(), static_cast<size_t>(KIVO_ALERT_TEXTSIZE));
}

// ---- debug values

struct DebugValues {
    t_object ob;
    void *obex;
    // The attribute kivodebug_isenabled reads: setting it to 1 turns recording on.
    t_atom_long enabled;
};

t_class *g_debugvalues_class = nullptr;
// The constructor for the "kivodebug" class. It reads the class from a global because the class is
// only made inside the test.
void *debugvalues_new() { return object_alloc(g_debugvalues_class); }

// Three stages: switch off, switch on without the class, and with the class, where values are
// recorded only once "enabled" is 1.
TEST(KivodebugTest, ValuesAreRecordedOnlyWhenSwitchedOnAndEnabled) {
    t_atom one = kivo::test::L(1);
    // Off, as the system runs: nothing is looked up or made.
    EXPECT_EQ(kivodebug_getswitch(), 0);
    // Off, setformat still returns 0 while setatoms returns -1, and nothing reports enabled.
    EXPECT_EQ(kivodebug_setformat(S("dictionary_instances"), "l", static_cast<t_atom_long>(3)), 0);
    EXPECT_EQ(kivodebug_setatoms(S("dictionary_instances"), 1, &one), -1);
    EXPECT_EQ(kivodebug_isenabled(), 0);

    // On, but no class "kivodebug": nothing can be made.
    kivodebug_setswitch(1);
    EXPECT_EQ(kivodebug_makeinstance(), nullptr);
    EXPECT_EQ(kivodebug_setatoms(S("dictionary_instances"), 1, &one), -1);
    EXPECT_EQ(kivodebug_setformat(S("dictionary_instances"), "l", static_cast<t_atom_long>(3)), 0);

    // With the class: made once; recorded only while enabled.
    t_class *k = class_new("kivodebug", as_method(debugvalues_new), nullptr, sizeof(DebugValues), nullptr, 0);
    g_debugvalues_class = k;
    // The obex offset is registered before the class is registered, so instances carry it from the
    // first kivodebug_makeinstance.
    class_obexoffset_set(k, offsetof(DebugValues, obex));
    class_addattr(k, attr_offset_new("enabled", S("long"), 0, nullptr, nullptr, offsetof(DebugValues, enabled)));
    class_register(S("nobox"), k);
    t_object *x = kivodebug_makeinstance();
    ASSERT_NE(x, nullptr);
    // A second call returns the same object rather than making another.
    EXPECT_EQ(kivodebug_makeinstance(), x);
    EXPECT_EQ(kivodebug_isenabled(), 0);
    // Before "enabled" is set, setatoms returns -1 even with an instance present.
    EXPECT_EQ(kivodebug_setatoms(S("jbox_instances"), 1, &one), -1);

    object_attr_setlong(x, S("enabled"), 1);
    EXPECT_EQ(kivodebug_isenabled(), 1);
    // Format "ls" with 7 and the symbol "live" becomes a two-atom attribute value on the instance.
    // The caller frees the atoms with sysmem_freeptr.
    EXPECT_EQ(kivodebug_setformat(S("dictionary_instances"), "ls", static_cast<t_atom_long>(7), S("live")), 0);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(x, S("dictionary_instances"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getlong(&av[0]), 7);
    EXPECT_EQ(atom_getsym(&av[1]), S("live"));
    sysmem_freeptr(av);

    // The attribute exists now: a new value replaces the old one.
    EXPECT_EQ(kivodebug_setatoms(S("dictionary_instances"), 1, &one), 0);
    EXPECT_EQ(object_attr_getlong(x, S("dictionary_instances")), 1);
    // The switch is turned off so later tests see recording off.
    kivodebug_setswitch(0);
}

} // namespace
