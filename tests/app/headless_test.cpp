// The executable's command line and headless runs: option parsing, the
// application's argument rules, the idle rule's query, the loader's queue
// and start-up text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/headless_internal.h"
#include "app/mainthread_internal.h"
#include "app/startup.h"
#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "platform/platform.h"
#include "tests/support/kivo_test.h"

namespace fs = std::filesystem;
using kivo::app::commandline_process;
using kivo::app::Options;
using kivo::app::options_parse;

namespace {

// Gives each test a fresh folder as its working folder. The destructor switches back to the
// earlier working folder and then deletes the temporary one, so relative names used by a test
// resolve only inside it.
struct TempDir {
    fs::path path;
    // This default member initializer runs before the constructor body, so it records the working
    // folder from before the change of folder.
    fs::path old = fs::current_path();
    TempDir() {
        char tmpl[] = "/tmp/kivo_headless_XXXXXX";
        // mkdtemp fills in the XXXXXX in place, which is why the template is a writable local
        // array and not a string literal.
        path = mkdtemp(tmpl);
        fs::current_path(path);
    }
    ~TempDir() {
        fs::current_path(old);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path, ec);
    }
    void write(const std::string &name, const std::string &text) const {
        // Creates any intermediate folders first, so names such as "sub/c.txt" can be written.
        fs::create_directories((path / name).parent_path());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before any code under test reads it.
        std::ofstream(path / name) << text;
    }
    // The folder's path identifier.
    short id() const { return path_fromnativefolder(path.c_str()); }
};

// Splits on '|' and drops empty pieces, so "" gives an empty vector. For example, "a|b" pushes "a"
// (b=0, e=1), then "b" (b=2, e=3), then stops at b=4. Test rows therefore cannot express an empty
// argument directly and use " " or "\"\"" instead.
std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    size_t b = 0;
    // Using <= rather than < lets the piece after the last separator be read.
    while (b <= s.size()) {
        size_t e = s.find('|', b);
        if (e == std::string::npos) e = s.size();
        if (e > b) out.push_back(s.substr(b, e - b));
        b = e + 1;
    }
    return out;
}

} // namespace

TEST(Headless, OptionsAreTakenOutOfTheCommandLine) {
    struct Case {
        const char *args;  // '|'-separated
        bool nogui;
        const char *evals; // '|'-separated
        double timeout;
        const char *rest;  // '|'-separated
        bool error;
        // Defaults to empty, so only the --saveas rows need to give it.
        const char *saveas = "";
    } cases[] = {
        {"", false, "", -1, "", false},
        {"--nogui", true, "", -1, "", false},
        {"--nogui|--eval|kivo size|--eval|kivo quit", true, "kivo size|kivo quit", -1, "", false},
        {"--eval=kivo size|a.txt", false, "kivo size", -1, "a.txt", false},
        {"--timeout|2.5|a|b", false, "", 2.5, "a|b", false},
        {"--timeout=0", false, "", 0, "", false},
        {"-psn_0_1|-other|/sms|7400|--theirs", false, "", -1, "-psn_0_1|-other|/sms|7400|--theirs", false},
        // A misspelt option or an empty name would otherwise be skipped.
        {"--bogus|a.txt", false, "", -1, "", true},
        {"--|a.txt", false, "", -1, "", true},
        {"a.txt| ", false, "", -1, "", true},
        {"a.txt|\"\"", false, "", -1, "", true},
        {"--timeout", false, "", -1, "", true},
        {"--timeout|soon", false, "", -1, "", true},
        {"--timeout|-1", false, "", -1, "", true},
        {"--timeout|3x", false, "", -1, "", true},
        {"--eval", false, "", -1, "", true},
        {"--nogui|--saveas|out.kivopat|in.kivopat", true, "", -1, "in.kivopat", false, "out.kivopat"},
        {"--saveas=out.kivopat|in.kivopat", false, "", -1, "in.kivopat", false, "out.kivopat"},
        {"--saveas", false, "", -1, "", true},
        {"--saveas=", false, "", -1, "", true},
    };
    for (const Case &c : cases) {
        Options o = options_parse(split(c.args));
        SCOPED_TRACE(c.args);
        // An error is signalled only by a non-empty message. Streaming it shows the parser's text
        // when the expectation fails.
        EXPECT_EQ(!o.error.empty(), c.error) << o.error;
        // Fields other than the error are not specified after a failed parse, so they are not
        // checked.
        if (c.error) continue;
        EXPECT_EQ(o.nogui, c.nogui);
        // Expected lists go through the same split, so an empty string means that no value is
        // expected.
        EXPECT_EQ(o.evals, split(c.evals));
        EXPECT_EQ(o.timeout_s, c.timeout);
        EXPECT_EQ(o.rest, split(c.rest));
        EXPECT_EQ(o.saveas, c.saveas);
    }
}

TEST(Headless, ResaveCountsNeedASaveas) {
    struct Case {
        const char *args;
        // A count of -1 marks a row that must fail to parse. Rows with --resave but no --saveas
        // fail, and 0 is the count when --resave is absent.
        long resave; // -1: an error
    } cases[] = {
        {"--saveas|out.kivopat|--resave|4|in.kivopat", 4},
        {"--resave=0|--saveas=out.kivopat", 0},
        {"--saveas|out.kivopat", 0},
        {"--resave|3|in.kivopat", -1},
        {"--saveas|out.kivopat|--resave", -1},
        {"--saveas|out.kivopat|--resave|-1", -1},
        {"--saveas|out.kivopat|--resave|2x", -1},
        {"--saveas|out.kivopat|--resave=", -1},
    };
    for (const Case &c : cases) {
        Options o = options_parse(split(c.args));
        SCOPED_TRACE(c.args);
        EXPECT_EQ(!o.error.empty(), c.resave < 0) << o.error;
        // The count is compared only for rows that parse.
        if (c.resave >= 0) EXPECT_EQ(o.resave, c.resave);
    }
}

TEST(Headless, CommandLineRules) {
    TempDir dir;
    dir.write("a.txt", "kivo size;\n");
    dir.write("b.txt", "kivo size;\n");
    dir.write("sub/c.txt", "kivo size;\n");
    // canonical resolves links such as a linked /tmp, so the prefix test below matches the native
    // names the callback produces.
    const std::string d = fs::canonical(dir.path).string();
    // The FIFO sits next to the ordinary files, so the "pipe" row can check that it is reported as
    // a failure instead of being opened.
    ASSERT_EQ(mkfifo((d + "/pipe").c_str(), 0600), 0);
    struct Case {
        const char *args;
        // Per the table, "/sms 7400" and "-psn_…" words are skipped, "kdl_" followed by digits
        // leaves nothing opened, surrounding quotes and whitespace are removed, and "./" is
        // dropped.
        const char *opened; // full names below the folder, '|'-separated
        long failures;
    } cases[] = {
        {"a.txt|/sms|7400|b.txt", "a.txt", 0},
        {"kdl_3|a.txt", "", 0},
        {"kdl_x|a.txt", "a.txt", 1}, // not a remote-call word: a missing file
        {"-psn_0_12345|a.txt", "a.txt", 0},
        {"--anything|-x|b.txt|a.txt", "b.txt|a.txt", 0},
        {" \"a.txt\" |\tb.txt\n", "a.txt|b.txt", 0},
        {"sub/c.txt|./b.txt", "sub/c.txt|b.txt", 0},
        {"missing.txt|a.txt", "a.txt", 1},
        // Opening a FIFO would block start-up until a writer came.
        {"pipe|a.txt", "a.txt", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::vector<std::string> opened;
        // The callback records each file it is handed and returns 1L for every file.
        long failures = commandline_process(split(c.args), false, [&](const char *name, short path) {
            // A file comes as its folder's identifier and its own name.
            EXPECT_LT(path, 0);
            EXPECT_EQ(std::strchr(name, '/'), nullptr) << name;
            char native[KIVO_PATH_MAX];
            EXPECT_EQ(path_toabsolutesystempath(path, name, native), 0);
            std::string n = native;
            // rfind(prefix, 0) == 0 is a starts-with test. Names inside the folder are stored
            // relative to it, and any other name is kept whole, so a stray path shows up in the
            // failure.
            opened.push_back(n.rfind(d + "/", 0) == 0 ? n.substr(d.size() + 1) : n);
            return 1L;
        });
        EXPECT_EQ(opened, split(c.opened));
        EXPECT_EQ(failures, c.failures);
    }

    // Relative names are the working folder's, never the default folder's;
    // a name with a volume is a full name.
    char elsewhere_tmpl[] = "/tmp/kivo_headless_default_XXXXXX";
    // A second folder holding a file that exists only there is made the default folder, to show
    // that relative names are not looked up in it.
    const fs::path elsewhere = mkdtemp(elsewhere_tmpl);
    std::ofstream(elsewhere / "only_there.txt") << "kivo size;\n";
    const short saved = path_getdefault();
    path_setdefault(path_fromnativefolder(elsewhere.c_str()), 0);
    std::vector<std::string> opened;
    auto record = [&](const char *name, short path) {
        char native[KIVO_PATH_MAX];
        EXPECT_EQ(path_toabsolutesystempath(path, name, native), 0);
        opened.emplace_back(native);
        return 1L;
    };
    // One failure results, because only_there.txt is missing from the working folder.
    EXPECT_EQ(commandline_process({"only_there.txt"}, false, record), 1);
    // The "Root:" prefix marks a full name, so it resolves regardless of both the working folder
    // and the default folder.
    EXPECT_EQ(commandline_process({"Root:" + d + "/b.txt"}, false, record), 0);
    EXPECT_EQ(opened, std::vector<std::string>{d + "/b.txt"});
    // Restores the default folder so later tests see the folder they had before.
    path_setdefault(saved, 0);
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
}

TEST(Headless, UnopenableFileIsReportedInTheSystemLog) {
    TempDir dir;
    std::vector<std::string> lines;
    std::mutex lock;
    // The sink appends each system-log line to a local vector, and the mutex makes those appends
    // one at a time.
    kivo::platform::syslog_set_sink([&](std::string_view t) {
        std::lock_guard<std::mutex> hold(lock);
        lines.emplace_back(t);
    });
    long failures = commandline_process({"nothere.kivopat"}, false, [](const char *, short) { return 1L; });
    // The sink is cleared before the lambda's captured locals go out of scope.
    kivo::platform::syslog_set_sink(nullptr);
    EXPECT_EQ(failures, 1);
    // The message carries the given name and the system's error text, and ends with a newline.
    EXPECT_EQ(lines, std::vector<std::string>{"Kivo: unable to open nothere.kivopat: No such file or directory\n"});
}

TEST(Headless, DisplayComesFromTheEnvironment) {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    // The values are copied into strings now, because later setenv calls may invalidate the
    // pointers getenv returned.
    std::string sx = x ? x : "", sw = w ? w : "";
    struct Case {
        const char *display, *wayland;
        bool available;
    } cases[] = {{nullptr, nullptr, false}, {"", "", false}, {":0", nullptr, true}, {nullptr, "wayland-0", true}};
    for (const Case &c : cases) {
        if (c.display) setenv("DISPLAY", c.display, 1); else unsetenv("DISPLAY");
        if (c.wayland) setenv("WAYLAND_DISPLAY", c.wayland, 1); else unsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(kivo::app::display_available(), c.available);
    }
    // Puts both variables back as they were, or unsets them if they were unset.
    if (x) setenv("DISPLAY", sx.c_str(), 1); else unsetenv("DISPLAY");
    if (w) setenv("WAYLAND_DISPLAY", sw.c_str(), 1); else unsetenv("WAYLAND_DISPLAY");
}

namespace {
// Both callbacks only bump this counter. The test checks pending work, not how many calls run.
int g_calls = 0;
void count_call(void *, t_symbol *, short, t_atom *) { ++g_calls; }
void tick(void *) { ++g_calls; }
} // namespace

TEST(Headless, PendingSeesQelemsDeferredCallsAndClocks) {
    // Draining first clears work left by earlier tests, so the false assertion describes this
    // test's own starting state.
    kivo::app::mainpump_drain(1000);
    ASSERT_FALSE(kivo::app::headless_pending());

    defer_low(nullptr, &count_call, nullptr, 0, nullptr);
    EXPECT_TRUE(kivo::app::headless_pending());
    kivo::app::mainpump_drain(1000);
    EXPECT_FALSE(kivo::app::headless_pending());

    t_clock *c = clock_new(nullptr, kivo::test::as_method(&tick));
    // The long delay keeps the clock from firing during the test, so only a set clock can make
    // work pending.
    clock_delay(c, 100000);
    EXPECT_TRUE(kivo::app::headless_pending());
    clock_unset(c);
    EXPECT_FALSE(kivo::app::headless_pending());
    // The clock is freed only after clock_unset has taken it off the schedule.
    object_free(c);
}

TEST(Headless, QueuedFilesOpenInOrderOnceReady) {
    TempDir dir;
    dir.write("first.txt", "kivo debug 1;\n");
    dir.write("second.txt", "kivo size;\n");
    kivo::test::PostCapture posts;
    dropload_unmarkready(); // an earlier test may have finished start-up
    ASSERT_EQ(dropload_isready(), 0);
    // Before start-up is ready, dropload returns 1 and only queues the file.
    EXPECT_EQ(dropload("first.txt", dir.id()), 1);
    EXPECT_EQ(dropload("second.txt", dir.id()), 1);
    EXPECT_TRUE(posts.texts(0).empty()); // queued, not opened
    // This marks loading as ready and opens the queued files in the order they were queued.
    kivo_startup_phase2();
    EXPECT_EQ(dropload_isready(), 1);
    // With debugging on, each load also reports its loadbang queue.
    std::vector<std::string> texts;
    for (const std::string &t : posts.texts(0))
        if (t.rfind("loadbang_clearqueue", 0) != 0) texts.push_back(t);
    // Three lines are expected. The first comes from first.txt switching debugging on, and the
    // last from second.txt's "kivo size".
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "turning on debugging");
    EXPECT_NE(texts[2].find("symbols in memory"), std::string::npos);
    EXPECT_EQ(dropload_failures(), 0);
    // Sends "debug" with 0 to switch debugging back off for later tests.
    object_method_long(kivo_getobject(), gensym("debug"), 0, nullptr); // as it was
}

TEST(Headless, UnknownTypesCountAsFailuresAndPatchersOpen) {
    TempDir dir;
    dir.write("p.kivopat", "{ \"patcher\" : { \"boxes\" : [ ] } }\n");
    dir.write("pic.png", "\x89PNG\r\n\x1a\n");
    // Start-up is completed first, so these dropload calls open files at once instead of queueing
    // them.
    kivo_startup_phase2();
    kivo::test::PostCapture posts;
    const long before = dropload_failures();
    dropload("p.kivopat", dir.id());
    dropload("pic.png", dir.id());
    // Only the file of unknown type adds a failure. The patcher file opens without one.
    EXPECT_EQ(dropload_failures(), before + 1);
    EXPECT_EQ(posts.texts(1), (std::vector<std::string>{"pic.png: can't open: unknown file type"}));
}

TEST(Headless, StartupTextReachesTheApplicationObject) {
    kivo::test::PostCapture posts;
    t_symbol *slashes = gensym("//");
    t_object *before = slashes->thing;
    // A return of 0 means the text was taken as a message to the application object.
    EXPECT_EQ(startupfile_text("kivo debug 1"), 0);
    EXPECT_EQ(posts.texts(0), std::vector<std::string>{"turning on debugging"});
    // The "//" symbol is bound only while the text runs, and its earlier binding must come back
    // afterwards.
    EXPECT_EQ(slashes->thing, before); // the binding is restored
    // Text that does not parse as a message returns 1 and posts an error naming the text.
    EXPECT_EQ(startupfile_text("just words"), 1);
    EXPECT_EQ(posts.texts(1), std::vector<std::string>{"just words: not message text for an object"});
}
