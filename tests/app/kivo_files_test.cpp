// The application object's file and folder messages: object files, dialog
// folders, the recent lists, the externals table, revealing the support
// folder, snippets; and the walk over the whole message table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "app/kivo_internal.h"
#include "kernel/fileservices.h"
#include "files/loading_internal.h"
#include "kivo/files.h"
#include "kivo/path.h"
#include "kivo/workspace.h"
#include "tests/app/kivo_app_test.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::S;
using namespace kivo::test::app;

// Fixture giving each test a fresh scratch folder named after the process id, so test runs in
// separate processes never share files.
class KivoFiles : public ::testing::Test {
protected:
    // Any old folder with the same name is removed before it is made again, so each test starts
    // with an empty folder.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kivo-files-" + std::to_string(static_cast<long>(::getpid())));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Removes everything the tests wrote, including the converted snippet folders.
    void TearDown() override { fs::remove_all(dir_); }
    // Makes the folder and its parents, then returns the short path id that the kivo calls take.
    // The name buffer is filled by the call and then ignored.
    short folder(const fs::path &p) {
        fs::create_directories(p);
        short id = 0;
        char name[KIVO_PATH_MAX] = "";
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that
        // return void. On failure the test is marked failed and 0 is returned.
        EXPECT_EQ(path_frompathname(p.c_str(), &id, name), 0) << p;
        return id;
    }
    // Root of this test's scratch tree.
    fs::path dir_;
};

// Whole file as one string. If the file cannot be opened, nothing is streamed and the result is
// empty.
std::string read(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "objectfile" takes an object name, a file and an optional help name.
TEST_F(KivoFiles, ObjectfileNamesTheFileOfAnObject) {
    eval("kivo objectfile kvt_hello kvt_greeter.kivopat");
    char file[KIVO_PATH_MAX] = "";
    // Both lookups return 1 when the name is known.
    EXPECT_EQ(nametab_filename(file, S("kvt_hello")), 1);
    EXPECT_STREQ(file, "kvt_greeter.kivopat");
    char help[256] = "";
    EXPECT_EQ(nametab_helpname(help, S("kvt_hello")), 1);
    EXPECT_STREQ(help, "kvt_greeter.kivopat") << "the help name defaults to the file";
    // A third argument gives a help name of its own.
    eval("kivo objectfile kvt_hello2 kvt_greeter.kivopat kvt_greeterhelp");
    EXPECT_EQ(nametab_helpname(help, S("kvt_hello2")), 1);
    EXPECT_STREQ(help, "kvt_greeterhelp");
}

// "setdialogpath" stores a starting folder under a four-character code, but only when the path
// names a folder.
TEST_F(KivoFiles, SetdialogpathRemembersFoldersOnly) {
    const short d = folder(dir_ / "dlg");
    eval("kivo setdialogpath kvt1 " + (dir_ / "dlg").string());
    short got = 0;
    // The code is built from the same four characters as the message token "kvt1".
    fileutils_getdialogpath(KIVO_FOURCC('k', 'v', 't', '1'), &got);
    EXPECT_EQ(got, d);
    std::ofstream(dir_ / "plain.txt") << "x";
    eval("kivo setdialogpath kvt2 " + (dir_ / "plain.txt").string());
    // Reset, so the value from the first lookup cannot make the second check pass.
    got = 0;
    fileutils_getdialogpath(KIVO_FOURCC('k', 'v', 't', '2'), &got);
    EXPECT_EQ(got, 0) << "a file is no place for a dialog to start";
}

// "sendrecentlist" sends each recent item to the bound name as a bare selector.
TEST_F(KivoFiles, SendrecentlistSendsEachItemAsASelector) {
    const short d = folder(dir_);
    std::ofstream(dir_ / "one.kivopat") << R"({"patcher":{"boxes":[]}})";
    std::ofstream(dir_ / "two.kivopat") << R"({"patcher":{"boxes":[]}})";
    // Other tests may have added items, so the list is only required to hold at least these two.
    recent_add("one.kivopat", d, KIVO_FOURCC('J', 'S', 'O', 'N'));
    recent_add("two.kivopat", d, KIVO_FOURCC('J', 'S', 'O', 'N'));
    long n = 0;
    t_atom *items = nullptr;
    recent_getlist(&n, &items);
    ASSERT_GE(n, 2);
    std::vector<std::string> expected;
    // The expected selectors are the list's symbols in list order. The list is allocated by the
    // getter, so it is freed here.
    for (long i = 0; i < n; ++i) expected.push_back(atom_getsym(items + i)->name);
    sysmem_freeptr(items);

    // Bound collects what is sent to the name, and take() drains it.
    Bound to("kvt_recent_to");
    eval("kivo sendrecentlist kvt_recent_to");
    EXPECT_EQ(to.take(), expected) << "in list order, without arguments";
    // A name bound to nothing gets nothing, and nothing breaks.
    eval("kivo sendrecentlist kvt_recent_nobody");
    // The project list may be empty. Whatever arrives must still be selector-only: no space means
    // no arguments were described.
    eval("kivo sendrecentprojectlist kvt_recent_to");
    for (const std::string &m : to.take()) EXPECT_EQ(m.find(' '), std::string::npos) << m;
}

// "externs" lists classes that have a folder, one line each: a space, the folder path, then the
// class name.
TEST_F(KivoFiles, ExternsListsWhatCameFromFolders) {
    // A class as the loader leaves it after loading it from a folder.
    const short d = folder(dir_ / "ext");
    // A bare class with no methods is enough, because only its name and folder are read.
    t_class *c = class_new("kvt_fromfolder", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    ASSERT_NE(c, nullptr);
    class_register(gensym("box"), c);
    // Records the folder the class "came from". Classes without one are left out.
    class_setpath(c, d);
    kivo::test::PostCapture capture;
    eval("kivo externs");
    auto lines = capture.texts(0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Installed external objects");
    char full[KIVO_PATH_MAX] = "";
    // The expected line is built from the folder's own path, adding a slash only when the path
    // lacks one.
    ASSERT_EQ(path_topathname(d, "", full), 0);
    std::string expected = std::string(" ") + full;
    if (expected.back() != '/') expected += '/';
    expected += "kvt_fromfolder";
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    // Built-in classes have no folder and are not listed.
    for (const std::string &l : lines) EXPECT_EQ(l.find("/print"), std::string::npos) << l;
}

// xdg-open replaced by a script that records its arguments, one per line.
class RecordingOpener {
public:
    // Writes a shell script named xdg-open into bin and puts bin first on PATH. The old PATH and
    // bus address are kept for the destructor.
    explicit RecordingOpener(const fs::path &dir) : dir_(dir), log_(dir / "opened.txt") {
        fs::create_directories(dir_ / "bin");
        const fs::path script = dir_ / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log_.string()
                              << "'; done\n";
        // perms::owner_all with the default replace option makes the script read, write and run
        // for the owner only.
        fs::permissions(script, fs::perms::owner_all);
        const char *old = std::getenv("PATH");
        saved_ = old ? old : "";
        setenv("PATH", ((dir_ / "bin").string() + ":" + saved_).c_str(), 1);
        // No file manager answers: the opener is what shows things.
        if (const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) bus_ = bus;
        // Saved first, so the destructor can put back a bus address that was set.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // Restores PATH. The bus variable is set again only if it had a value, so an unset variable
    // stays unset.
    ~RecordingOpener() {
        setenv("PATH", saved_.c_str(), 1);
        if (!bus_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
    }
    // Not copyable, because each copy's destructor would restore the environment again.
    RecordingOpener(const RecordingOpener &) = delete;
    RecordingOpener &operator=(const RecordingOpener &) = delete;
    // Waits a little for the opener, which runs on its own.
    std::string opened() const {
        // Polls up to 200 times 10 ms (2 s) for the log to appear. It then waits 20 ms more so a
        // write in progress can finish. If the log never appears, the result is empty.
        for (int i = 0; i < 200 && !fs::exists(log_); ++i) usleep(10000);
        usleep(20000);
        return read(log_);
    }

private:
    // Scratch folder and the log the script appends to.
    fs::path dir_, log_;
    // PATH and bus address as they were before the constructor.
    std::string saved_, bus_;
};

// "reveal_resources" must open the parent of the support folder, passed to the opener as its
// native path.
TEST_F(KivoFiles, RevealResourcesOpensTheSupportFoldersParent) {
    const short support = path_getsupportpath();
    char name[KIVO_FILENAME_MAX] = "";
    short parent = 0;
    // Skipped when there is no support folder, its name cannot be read, or it has no parent.
    if (!support || path_getname(support, name, &parent) != 0 || !parent)
        GTEST_SKIP() << "this run has no support folder with a parent";
    // Without a file manager on the session bus the folder holding the
    // item opens, never the item itself.
    char native[KIVO_PATH_MAX] = "";
    // The expected argument is the parent's absolute system path. An empty name asks for the
    // folder itself.
    ASSERT_EQ(path_toabsolutesystempath(parent, "", native), 0);
    RecordingOpener opener(dir_);
    eval("kivo reveal_resources");
    // Exactly one line, meaning one argument, holding that path.
    EXPECT_EQ(opener.opened(), std::string(native) + "\n");
}

// Snippet conversion turns each patcher file in a tree (.kivopat or .json) into a .kivosnip under
// "Converted Snippets" in the target folder. The relative path is kept and other files are
// skipped.
TEST_F(KivoFiles, SnippetsConvertAFolderTreeAndNeverWalkIntoTheirOwnFolder) {
    const fs::path src = dir_ / "src";
    fs::create_directories(src / "sub");
    const std::string patch =
        R"({"patcher":{"rect":[10,10,200,200],"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj","text":"print snip","patching_rect":[20,20,60,22],"numinlets":1,"numoutlets":0}}],"lines":[]}})";
    std::ofstream(src / "a.kivopat") << patch;
    std::ofstream(src / "sub" / "b.json") << patch;
    // Not a patcher, so it must be neither converted nor copied.
    std::ofstream(src / "notes.txt") << "not a patcher";
    // The Desktop inside the folder being converted.
    const short desktop = folder(src / "Desktop");
    const short from = folder(src);

    // Returns 0 when the conversion ran.
    ASSERT_EQ(kivo_snippets_run(from, desktop), 0);
    const fs::path out = src / "Desktop" / "Converted Snippets";
    ASSERT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(fs::exists(out / "a.kivosnip"));
    EXPECT_TRUE(fs::exists(out / "sub" / "b.kivosnip"));
    EXPECT_FALSE(fs::exists(out / "notes.kivosnip"));
    EXPECT_FALSE(fs::exists(out / "notes.txt"));
    // A nested output tree would show that the walk went into the target folder.
    EXPECT_FALSE(fs::exists(out / "Desktop" / "Converted Snippets")) << "the target folder is not walked";
    const std::string saved = read(out / "a.kivosnip");
    // The box text survives, showing the file was loaded and written again rather than copied
    // as-is.
    EXPECT_NE(saved.find("print snip"), std::string::npos) << "saved back through the writer";

    // A second run makes the next free name.
    ASSERT_EQ(kivo_snippets_run(from, desktop), 0);
    // The first name is taken, so the second run uses the name with " 1" added.
    EXPECT_TRUE(fs::is_directory(src / "Desktop" / "Converted Snippets 1"));
    EXPECT_TRUE(fs::exists(src / "Desktop" / "Converted Snippets 1" / "a.kivosnip"));

    // Headless, the folder dialog answers cancelled: nothing is made.
    eval("kivo kivopat_to_kivosnip");
    EXPECT_FALSE(fs::exists(src / "Desktop" / "Converted Snippets 2"));
}

// Every message of the application object's document and service groups
// does its own work: none is left to the do-nothing handlers.
TEST(KivoMessages, NoDocumentOrServiceMessageIsLeftPending) {
    // Selectors of the document, file, path, service and diagnostic groups. Each must be in the
    // message table with a handler of its own.
    constexpr std::string_view kMessages[] = {
        // documents, files and paths
        "openfile", "openfilefront", "notify", "tinge", "showtinge", "closefile", "exportimage", "paths",
        "externs", "formats", "objectfile", "fileformat", "setdialogpath", "addfiletosearchpath",
        "removefilefromsearchpath", "sendrecentlist", "sendrecentprojectlist", "refresh",
        "reportnonfactoryexternals", "reveal_resources", "makeakvd", "openakvd", "kivopat_to_kivosnip",
        "buildcollective", "updatepath",
        // services and diagnostics
        "v2", "kivo", "vxm", "dsp", "int", "refgen", "ref_generate", "newfilebrowser", "packagebrowser",
        "showdebugger", "showmatrixprobe", "showwiretaps", "showwatchpoints", "db.filter", "db.flushorphans",
        "db.object_addinternal", "db.addvirtual", "db.object_typed", "db.addobjectmetadata", "db.addmetadata",
        "db.updatemetadata", "db.exportmetadata", "db.importmetadata", "db.log", "db.dump", "db.search",
        "updateclippings", "definejargon", "jargon", "killjargon", "dictionarytosignedtext",
        "signedtexttodictionary", "startkivoserver", "stopkivoserver", "handleremotesend", "sendtonamed",
        "midi", "sendattr", "copysupportinfotoclipboard", "checkpatcherversion", "launchbrowser",
        "launch_browser", "htmlref", "html_ref", "openrefbar", "dspstatus", "loadbangsuspend",
        "loadbangresume", "addobjecttocategory", "setbadgeforcategory", "shortcut", "getpattr_separator",
        "printsymvalue", "printproperty", "test2floats", "test3floats", "test4floats", "test5floats",
        "testdialog", "testing_dialogsuppress", "testschedulepurge", "membench", "crash", "debugbreak",
        "mempagetest"};
    long count = 0;
    // Returns the table and fills in its entry count.
    const t_kivo_msgentry *table = kivo_msgtable(&count);
    for (std::string_view name : kMessages) {
        const t_kivo_msgentry *found = nullptr;
        // Linear search by name. string_view compares against the entry's C string by content.
        for (long i = 0; i < count && !found; ++i)
            if (name == table[i].name) found = table + i;
        // ASSERT stops here, so a missing name never reaches the dereference below.
        ASSERT_NE(found, nullptr) << name;
        // kivo_ispending picks out the shared do-nothing handler.
        EXPECT_FALSE(kivo_ispending(found->fn)) << name << " is bound to a do-nothing handler";
    }
}

} // namespace
