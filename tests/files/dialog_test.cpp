// The open and folder dialogs, and the folders the dialogs remember from
// one run to the next: the dialogs are the application's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/filedialog_internal.h"
#include "kernel/fileservices.h"
#include "files_fixture.h"
#include "kivo/alerts.h"
#include "kivo/attr.h"
#include "kivo/kivo.h"
#include "kivo/sysdialog.h"
#include "kivo_test.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::S;
using kivo::test::TempFolderTest;
using kivo::test::Y;
using kivo::test::folder_id;

// ---- dialogs

struct Script {
    long calls = 0;
    long button = 0;
    std::string answer;
    std::string initialfolder;
    std::string text;
};
// The hook is a plain function with no user-data argument, so it reaches the running test's Script
// through this global. SetUp sets it before installing the hook and TearDown clears it after
// removing the hook, because hook dereferences it without checking.
Script *g_script = nullptr;

// Stands in for the system dialog: it counts the call, records the folder and prompt it was given,
// and fills in the button and answer the test scripted. It returns 1 for every query.
long hook(t_sysdialog_query *q) {
    Script &s = *g_script;
    ++s.calls;
    // A null initial folder or prompt is recorded as an empty string, so tests can compare with
    // std::string either way.
    s.initialfolder = q->initialfolder ? q->initialfolder : "";
    s.text = q->text ? q->text : "";
    q->button = s.button;
    // snprintf cuts the scripted answer to the query's buffer and always ends it with a
    // terminating zero.
    std::snprintf(q->answer, sizeof q->answer, "%s", s.answer.c_str());
    return 1;
}

class DialogTest : public TempFolderTest {
protected:
    // The global is set before the hook is installed, so no dialog can reach hook while g_script
    // is null.
    void SetUp() override {
        TempFolderTest::SetUp();
        g_script = &script;
        sysdialog_settesthook(hook);
    }
    // Undoes SetUp in reverse order. It also clears the suppression flag a test may set, and calls
    // dialog_takekey to take any key left set but never used by a dialog, so neither carries into
    // the next test.
    void TearDown() override {
        sysdialog_settesthook(nullptr);
        g_script = nullptr;
        g_kivo_testing_dialogsuppress = 0;
        dialog_takekey();
        TempFolderTest::TearDown();
    }
    // Creates the folder and any missing parents under the temp folder. It returns the canonical
    // path so it compares equal to paths the dialog reports even when the temp path goes through
    // links.
    std::string made(const std::string &rel) {
        fs::create_directories(path(rel));
        return fs::canonical(path(rel)).string();
    }
    // Sets the key and runs an open dialog with no type list. In these tests it returns 0 when the
    // scripted button accepts and 1 when the dialog is cancelled or not shown. It reports the
    // chosen folder id only when asked.
    short open(t_fourcc key, short *path = nullptr) {
        char name[KIVO_PATH_MAX] = "";
        short where = 0;
        t_fourcc type = 0;
        dialog_setkey(key);
        const short r = open_dialog(name, &where, &type, nullptr, 0);
        if (path) *path = where;
        return r;
    }
    Script script;
};

constexpr t_fourcc kMopn = KIVO_FOURCC('m', 'o', 'p', 'n');

// The first open accepts a file in folder a. The second open with the same key is then handed a as
// its starting folder.
TEST_F(DialogTest, AnOpenDialogStartsWhereTheLastOneOfItsKeyEnded) {
    const std::string a = made("a");
    put("a/p.kivopat", "{}");
    script.button = 1;
    script.answer = a + "/p.kivopat";
    // The prompt set here reaches the hook as the query's text.
    open_promptset("Pick one");
    short where = 0;
    ASSERT_EQ(open(kMopn, &where), 0);
    EXPECT_EQ(where, folder_id(a));
    EXPECT_EQ(script.text, "Pick one");
    ASSERT_EQ(open(kMopn), 0);
    EXPECT_EQ(fs::path(script.initialfolder), fs::path(a));
    // Resets the prompt so it does not carry into later dialogs.
    open_promptset("");

    script.button = 0; // cancelled: the folder stays usable for this run
    EXPECT_EQ(open(kMopn), 1);
    short remembered = 0;
    // Returns 0 and fills in the id when the key has a remembered folder, and -1 for a key that
    // never had one (see below).
    EXPECT_EQ(fileutils_getdialogpath(kMopn, &remembered), 0);
    EXPECT_EQ(remembered, folder_id(a));
    // Key 0 still runs a dialog, and the cancel comes back as 1.
    EXPECT_EQ(open(0), 1);
    EXPECT_EQ(fileutils_getdialogpath(KIVO_FOURCC('n', 'o', 'n', 'e'), &remembered), -1);
}

TEST_F(DialogTest, DialogsNobodyCanAnswerAreCancelled) {
    char name[KIVO_PATH_MAX] = "x.kivopat";
    short path = 0, binary = 1;
    t_fourcc types[1] = {KIVO_FOURCC('J', 'S', 'O', 'N')};
    t_fourcc type = 0;
    // The pass with suppressed 0 removes the hook, which is the headless case. The pass with 1
    // keeps the hook but sets the suppression flag. Both must cancel without calling hook.
    for (int suppressed : {0, 1}) {
        // headless with no hook, or with dialogs suppressed
        sysdialog_settesthook(suppressed ? hook : nullptr);
        g_kivo_testing_dialogsuppress = suppressed;
        script.calls = 0;
        dialog_setkey(kMopn);
        EXPECT_EQ(open_dialog(name, &path, &type, types, 1), 1) << suppressed;
        // Even a cancelled open takes the key, so dialog_takekey then finds 0.
        EXPECT_EQ(dialog_takekey(), 0u) << "the dialog took its key";
        EXPECT_EQ(saveas_dialog(name, &path, &binary), 1) << suppressed;
        // A cancelled save leaves the caller's binary flag as it was.
        EXPECT_EQ(binary, 1);
        // A null binary pointer is accepted and still cancels.
        EXPECT_EQ(saveas_dialog(name, &path, nullptr), 1) << suppressed;
        EXPECT_EQ(saveasdialog_extended(name, &path, &type, types, 1), 1) << suppressed;
        EXPECT_EQ(getfolder(&path), 1) << suppressed;
        EXPECT_EQ(script.calls, 0) << "nothing was shown";
    }
}

// The binary argument works both ways: the value passed in picks the kind offered first, and the
// value written back is the kind chosen. With the button accepting, 1 in gives 2 out and 0 in
// gives 0 out.
TEST_F(DialogTest, SaveDialogsReportTheChosenKindOfFile) {
    const std::string a = made("a");
    script.button = 1;
    script.answer = a + "/out.pat";
    char name[KIVO_PATH_MAX] = "out.pat";
    short path = 0, binary = 1;
    ASSERT_EQ(saveas_dialog(name, &path, &binary), 0);
    // Only the file name stays in name; the folder comes back separately as an id.
    EXPECT_STREQ(name, "out.pat");
    EXPECT_EQ(path, folder_id(a));
    EXPECT_EQ(binary, 2) << "binary chosen first";
    binary = 0;
    ASSERT_EQ(saveas_dialog(name, &path, &binary), 0);
    EXPECT_EQ(binary, 0) << "text chosen first";
}

// The first getfolder answers a. The second is then started in a and reports b, so each accepted
// choice becomes the next starting folder.
TEST_F(DialogTest, TheChooseFolderDialogRemembersItsFolder) {
    const std::string a = made("a"), b = made("b");
    script.button = 1;
    script.answer = a;
    short path = 0;
    ASSERT_EQ(getfolder(&path), 0);
    EXPECT_EQ(path, folder_id(a));
    script.answer = b;
    ASSERT_EQ(getfolder(&path), 0);
    EXPECT_EQ(fs::path(script.initialfolder), fs::path(a));
    EXPECT_EQ(path, folder_id(b));
}

// ---- the folders file

class DialogPathsTest : public TempFolderTest {
protected:
    // The test's temp folder serves as the preferences folder that the folders file is read from
    // and written to.
    short prefs() { return folder_id(dir_); }
    std::string file() { return get("kivodialogpaths.txt"); }
    std::string made(const std::string &rel) {
        fs::create_directories(path(rel));
        return fs::canonical(path(rel)).string();
    }
    // Returns -1 when no folder is remembered for the key, otherwise the stored id, which can be
    // 0. The -99 seed would show up only if a successful lookup left p unset.
    short remembered(t_fourcc key) {
        short p = -99;
        if (fileutils_getdialogpath(key, &p) != 0) return -1;
        return p;
    }
};

TEST_F(DialogPathsTest, FoldersSurviveARestartButCancelledOnesDoNot) {
    const std::string a = made("a"), spaced = made("with space"), gone = made("gone");
    const t_fourcc abc = KIVO_FOURCC('a', 'b', 'c', ' ');
    const t_fourcc kept = KIVO_FOURCC('k', 'e', 'p', 't');
    const t_fourcc cncl = KIVO_FOURCC('c', 'n', 'c', 'l');
    const t_fourcc lost = KIVO_FOURCC('l', 'o', 's', 't');
    // The key is given as a string and the folder as a path name. The path is turned into a folder
    // id only if it names an existing folder.
    fileutils_setdialogpath("abc", a.c_str());
    EXPECT_EQ(remembered(abc), folder_id(a)) << "a short key is padded with blanks";
    fileutils_setdialogpath("keptlonger", spaced.c_str());
    EXPECT_EQ(remembered(kept), folder_id(spaced)) << "only the first four characters count";
    // The third argument marks the dialog as cancelled. Such a folder is remembered for this run
    // (see remembered above) but is left out of the file.
    fileutils_savedialogpath(cncl, folder_id(a), 1);
    // Saved as accepted, but the folder is removed before writing, so the writer has to check it
    // still exists.
    fileutils_savedialogpath(lost, folder_id(gone), 0);
    fs::remove(gone);
    fileutils_setdialogpath("nofo", (a + "/missing").c_str());
    EXPECT_EQ(remembered(KIVO_FOURCC('n', 'o', 'f', 'o')), -1) << "a path that names nothing is ignored";

    // Writes one "kivo setdialogpath" line per kept key into the preferences folder and returns 0
    // on success.
    ASSERT_EQ(fileutils_writedialogpaths("kivodialogpaths.txt", prefs()), 0);
    const std::string text = file();
    EXPECT_NE(text.find("kivo setdialogpath abc "), std::string::npos) << text;
    // The blank that padded "abc" to four characters is dropped when the key is written.
    EXPECT_EQ(text.find("abc  "), std::string::npos) << "the key is written without its blank\n" << text;
    EXPECT_EQ(text.find("cncl"), std::string::npos) << "a cancelled dialog's folder is not saved\n" << text;
    EXPECT_EQ(text.find("lost"), std::string::npos) << "a folder that went away is not saved\n" << text;

    // as after a restart: the file is read over what the run remembered
    fileutils_savedialogpath(abc, 0, 0);
    fileutils_savedialogpath(kept, 0, 0);
    // Reading the file restores abc and kept, which were zeroed just before, so these checks show
    // the values came from the file.
    fileutils_readdialogpaths("kivodialogpaths.txt", prefs());
    EXPECT_EQ(remembered(abc), folder_id(a));
    EXPECT_EQ(remembered(kept), folder_id(spaced));
}

// A key is written to the folders file as a word: one whose bytes would not
// read back the same (half a UTF-8 character, a separator) is not taken.
TEST_F(DialogPathsTest, KeysThatWouldNotReadBackAreRefused) {
    const std::string a = made("a");
    // Each case pairs the key string with the four-character code its first four bytes would make.
    const struct {
        const char *key;
        t_fourcc code;
    } refused[] = {
        {"\xC6\xC6\xC6open", KIVO_FOURCC('\xC6', '\xC6', '\xC6', 'o')},
        {"a\xC3\xA9\xC3\xA9", KIVO_FOURCC('a', '\xC3', '\xA9', '\xC3')},
        {"a;bc", KIVO_FOURCC('a', ';', 'b', 'c')},
        {"$1ab", KIVO_FOURCC('$', '1', 'a', 'b')},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.key);
        // The folder is reset to 0 first, so a refused key reads back as 0 rather than whatever an
        // earlier case left.
        fileutils_savedialogpath(r.code, 0, 0);
        fileutils_setdialogpath(r.key, a.c_str());
        EXPECT_EQ(remembered(r.code), 0);
    }
    // A hyphen and a digit are fine in a key.
    fileutils_setdialogpath("ok-1", a.c_str());
    EXPECT_EQ(remembered(KIVO_FOURCC('o', 'k', '-', '1')), folder_id(a));
}

TEST_F(DialogPathsTest, OnlySetDialogPathLinesAreCarriedOut) {
    const std::string a = made("a");
    const t_fourcc good = KIVO_FOURCC('g', 'o', 'o', 'd');
    const t_fourcc bad = KIVO_FOURCC('b', 'a', 'd', ' ');
    fileutils_savedialogpath(good, 0, 0);
    fileutils_savedialogpath(bad, 0, 0);
    // Only the first line is a valid setdialogpath line. The other six each differ in one way:
    // another command, a command that would make a file, no path, an extra word, another receiver,
    // and a number instead of a path.
    put("kivodialogpaths.txt", "kivo setdialogpath good \"" + a + "\";\n"
                               "kivo quit;\n"
                               "kivo makeakvd audio \"" + a + "/x.kivopat\";\n"
                               "kivo setdialogpath bad;\n"
                               "kivo setdialogpath bad \"" + a + "\" extra;\n"
                               "other setdialogpath bad \"" + a + "\";\n"
                               "kivo setdialogpath bad 12;\n");
    kivo::test::PostCapture cap;
    fileutils_readdialogpaths("kivodialogpaths.txt", prefs());
    EXPECT_EQ(remembered(good), folder_id(a));
    EXPECT_EQ(remembered(bad), 0) << "no malformed line set a folder";
    const auto warnings = cap.texts(POST_KIND_WARN);
    // One warning for each of the six refused lines, and no errors.
    EXPECT_EQ(warnings.size(), 6u);
    for (const auto &w : warnings) EXPECT_NE(w.find("kivodialogpaths.txt"), std::string::npos) << w;
    EXPECT_TRUE(cap.texts(POST_KIND_ERROR).empty());
    // The makeakvd line was not run, since no file appeared.
    EXPECT_FALSE(exists("a/x.akvd"));

    cap.take();
    // Reading a file that does not exist posts nothing at all.
    fileutils_readdialogpaths("nosuchfile.txt", prefs());
    EXPECT_TRUE(cap.take().empty()) << "a missing file is no error";
}

} // namespace
