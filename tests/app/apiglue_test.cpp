// The hand-over to libkivoapi.so.1: which stub start-up loads, the order
// and addresses of the setters it calls, stubs that are broken, what
// libkivo and the stub export, the calls that only say they are
// unsupported, and that the shipped externals link the stub, not libkivo.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>
#include <algorithm>

#include "apiglue/apiglue_init.h"
#include "kivo/kivo.h"
#include "kivo/unsupported.h"
#include "kivo_test.h"

namespace fs = std::filesystem;

namespace {

struct Record {
    const char *name;
    void *address;
};

// Returns the first word of each line of a list file in the apiglue source folder, in file order.
// Text after '#' is dropped, and blank or comment-only lines give nothing. A file that cannot be
// opened gives an empty list, not a failure.
std::vector<std::string> read_names(const std::string &file) {
    std::ifstream in(std::string(KIVO_APIGLUE_DIR) + "/" + file);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // find returns npos when the line has no '#', and substr(0, npos) then keeps the whole
        // line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (words >> word) out.push_back(word);
    }
    return out;
}

// The hand-over list as read from handover.txt. The order list keeps repeats because it is the
// sequence the setters must be called in; the sets drop them.
struct Handover {
    std::vector<std::string> order;       // every hand-over, in order
    // Each name handed over at least once. The stub must export an entry and an fset_ setter for
    // exactly these names.
    std::set<std::string> distinct;
    // Names marked "unexported" in handover.txt. They are left out of what libkivo must export
    // under KIVO_7.
    std::set<std::string> unexported;
    // Counts the routine headings in the file; their names are not kept.
    int routines = 0;
};

// A line whose text starts in the first column is a routine heading and is only counted. An
// indented line names one hand-over, optionally followed by the word "unexported". For example, "
// outlet_int unexported" adds outlet_int to order, to distinct and to unexported.
Handover read_handover() {
    Handover h;
    std::ifstream in(std::string(KIVO_APIGLUE_DIR) + "/handover.txt");
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name, mark;
        // Blank and comment-only lines are skipped before line[0] is read, so the heading test
        // below never sees an empty string.
        if (!(words >> name)) continue;
        if (line[0] != ' ') {
            ++h.routines;
            continue;
        }
        h.order.push_back(name);
        h.distinct.insert(name);
        if (words >> mark && mark == "unexported") h.unexported.insert(name);
    }
    return h;
}

std::set<std::string> not_built_yet() {
    auto v = read_names("not_built_yet.txt");
    return {v.begin(), v.end()};
}

// Runs a shell command and returns everything it wrote to standard output. If popen fails the
// result is simply empty, and the callers then find no lines in it.
std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// name -> version ("" when unversioned) of nm -D --defined-only.
std::multimap<std::string, std::string> dynamic_symbols(const std::string &file) {
    // The key is the symbol name and the value its version. nm prints the default version after
    // "@@" and others after "@", so find_first_not_of skips one or both: "outlet_int@@KIVO_7"
    // gives ("outlet_int", "KIVO_7"). A name defined under several versions stays as several
    // pairs.
    std::multimap<std::string, std::string> out;
    std::istringstream lines(run("nm -D --defined-only '" + file + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string address, kind, symbol;
        // Lines with fewer than three words are skipped.
        if (!(words >> address >> kind >> symbol)) continue;
        auto at = symbol.find('@');
        if (at == std::string::npos) out.emplace(symbol, "");
        else out.emplace(symbol.substr(0, at), symbol.substr(symbol.find_first_not_of('@', at)));
    }
    return out;
}

// Finds libkivo on disk by asking the dynamic loader which loaded object holds outlet_new. Gives
// "" when dladdr cannot tell.
std::string libkivo_path() {
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&outlet_new), &info);
    return info.dli_fname ? info.dli_fname : "";
}

// A private application folder (lib/) and a system folder for the stub.
class ApiglueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per process id, so test binaries running at the same time do not share files.
        root_ = fs::temp_directory_path() / ("kivo_apiglue_" + std::to_string(getpid()));
        // Clears whatever an earlier run with the same pid left behind.
        fs::remove_all(root_);
        fs::create_directories(root_ / "app" / "lib");
        fs::create_directories(root_ / "sys");
        // Each test then calls machoglue_init itself and sees only the stub its own folders hold.
        machoglue_close();  // the stub start-up loaded, if any
    }
    void TearDown() override {
        // Unloads this test's stub and goes back to the default folders before initialising again.
        // Later tests and the rest of the binary then see the stub start-up chose.
        machoglue_close();
        machoglue_set_folders(nullptr, nullptr);
        machoglue_init();  // back to what start-up had
        fs::remove_all(root_);
    }
    void use_folders() {
        machoglue_set_folders((root_ / "app" / "lib").c_str(), (root_ / "sys").c_str());
    }
    void place(const fs::path &from, const std::string &folder) {
        fs::copy_file(from, root_ / folder / "libkivoapi.so.1", fs::copy_options::overwrite_existing);
    }
    // The records of the stub machoglue_init loaded (it is still loaded).
    std::vector<Record> records() {
        // RTLD_NOLOAD only returns a handle to a library that is already loaded. So this reads the
        // records of exactly the copy machoglue_init loaded, and gives nothing when it loaded
        // none. The dlclose below only drops the reference this dlopen added.
        void *h = dlopen(machoglue_stubpath(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) return {};
        auto count = reinterpret_cast<size_t (*)()>(dlsym(h, "apirecorder_count"));
        auto recs = reinterpret_cast<const Record *(*)()>(dlsym(h, "apirecorder_records"));
        std::vector<Record> out(recs(), recs() + count());
        dlclose(h);
        return out;
    }
    fs::path root_;
};

// The address the hand-over must give for a name: the application's
// function of that name (the C library's two names are kivo_ functions).
void *application_function(const std::string &name) {
    // The hand-over uses the names error and clock_gettime, but a global lookup of those names
    // would find the C library's functions. So kivo's versions are looked up under their kivo_
    // names. RTLD_DEFAULT searches every object in the global scope.
    std::string c = name == "error" ? "kivo_error" : name == "clock_gettime" ? "kivo_clock_gettime" : name;
    return dlsym(RTLD_DEFAULT, c.c_str());
}

TEST_F(ApiglueTest, PrivateStubGetsAbiThenEverySetterInFamilyOrderWithTheApplicationsAddresses) {
    // The full recorder goes in the private folder and the partial one in the system folder. The
    // path check below then shows that the private folder wins when both hold a stub.
    place(KIVO_RECORDER_FULL, "app/lib");
    place(KIVO_RECORDER_PARTIAL, "sys");
    use_folders();
    machoglue_init();
    ASSERT_EQ(fs::path(machoglue_stubpath()), root_ / "app" / "lib" / "libkivoapi.so.1");
    auto recs = records();
    ASSERT_FALSE(recs.empty());
    // abi_set comes before any setter, and the recorder stores its argument in the address field,
    // so 1 here is the value machoglue_init passed.
    EXPECT_STREQ(recs[0].name, "abi_set");
    EXPECT_EQ(reinterpret_cast<intptr_t>(recs[0].address), 1);

    Handover h = read_handover();
    EXPECT_EQ(h.routines, 32);
    EXPECT_EQ(h.order.size(), 1940u);
    EXPECT_EQ(h.distinct.size(), 1934u);
    EXPECT_EQ(h.unexported.size(), 41u);
    auto skip = not_built_yet();
    std::vector<std::string> expected;
    // Names in not_built_yet.txt get no setter call, so they are removed from the order before
    // comparing.
    for (const auto &n : h.order)
        if (!skip.count(n)) expected.push_back(n);
    std::vector<std::string> got;
    std::map<std::string, std::set<void *>> addresses;
    // Index 0 is abi_set, checked above, so the setters start at 1. A name handed over twice
    // collects both of its addresses in one set.
    for (size_t i = 1; i < recs.size(); ++i) {
        got.push_back(recs[i].name);
        addresses[recs[i].name].insert(recs[i].address);
    }
    EXPECT_EQ(got, expected);
    // A name called twice must receive the same address both times, and that address must be the
    // application's own function. The loops just after this pin which four names appear twice and
    // two names that are never handed over.
    for (const auto &[name, addrs] : addresses) {
        ASSERT_EQ(addrs.size(), 1u) << name;
        EXPECT_EQ(*addrs.begin(), application_function(name)) << name;
    }
    for (const char *twice : {"outlet_int", "setclock_gettime", "atom_getfloat", "hashtab_store_safe"})
        EXPECT_EQ(std::count(got.begin(), got.end(), twice), 2) << twice;
    for (const char *never : {"machoglue_init", "xpcoll_unfreezedevice"})
        EXPECT_EQ(std::count(got.begin(), got.end(), never), 0) << never;
    // error and clock_gettime are kivo's own, not the C library's.
    EXPECT_NE(*addresses["error"].begin(), dlsym(RTLD_NEXT, "error"));
}

TEST_F(ApiglueTest, SystemStubWithoutAbiSetAndSomeSettersGetsTheRestSilently) {
    place(KIVO_RECORDER_PARTIAL, "sys");
    use_folders();
    kivo::test::PostCapture posts;
    machoglue_init();
    ASSERT_EQ(fs::path(machoglue_stubpath()), root_ / "sys" / "libkivoapi.so.1");
    auto recs = records();
    auto skip = not_built_yet();
    // The partial recorder defines neither abi_set nor the setters for these four names. The call
    // sequence must be the full one with these names removed, and nothing may be posted about the
    // gaps.
    const std::set<std::string> dropped = {"gensym", "defer", "outlet_int", "atom_getfloat"};
    std::vector<std::string> expected, got;
    for (const auto &n : read_handover().order)
        if (!skip.count(n) && !dropped.count(n)) expected.push_back(n);
    // There is no abi_set record here, so every record from index 0 is a setter call.
    for (const auto &r : recs) got.push_back(r.name);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(posts.take().empty());
}

TEST_F(ApiglueTest, BrokenOrMissingStubsHandOverNothingAndPostNothing) {
    // A copy of the real stub that claims another machine.
    fs::path foreign = root_ / "foreign.so";
    // The copy is made from the real stub, so everything except the patched field still belongs to
    // a valid shared object.
    fs::copy_file(KIVO_STUB_FILE, foreign);
    {
        std::fstream f(foreign, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 18 is the ELF header's machine field. The two bytes written are the little-endian
        // value the array's name gives, so the file claims a machine the loader must refuse.
        f.seekp(18);
        const char aarch64[2] = {static_cast<char>(183), 0};
        f.write(aarch64, 2);
    }
    // found says whether machoglue_stubpath should report a path: a file with the stub's name
    // counts as found even when it cannot be loaded. The "empty file" case writes one zero byte,
    // because empty contents with no source means that no file is written at all.
    struct Case {
        const char *what;
        std::string contents;  // empty: copy `from`
        fs::path from;
        bool found;
    } cases[] = {
        {"nothing anywhere", "", {}, false},
        {"not a shared object", "just some text\n", {}, true},
        {"empty file", std::string(1, '\0'), {}, true},
        {"wrong architecture", "", foreign, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The private folder is emptied and recreated each round, so no file from an earlier case
        // is left over.
        fs::remove_all(root_ / "app" / "lib");
        fs::create_directories(root_ / "app" / "lib");
        if (!c.from.empty()) place(c.from, "app/lib");
        else if (!c.contents.empty()) std::ofstream(root_ / "app" / "lib" / "libkivoapi.so.1") << c.contents;
        use_folders();
        kivo::test::PostCapture posts;
        machoglue_init();
        EXPECT_EQ(machoglue_stubpath() != nullptr, c.found);
        // A stub that was found but could not be loaded must not stay loaded. This is checked by
        // asking the loader without loading the file.
        EXPECT_EQ(dlopen((root_ / "app" / "lib" / "libkivoapi.so.1").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
        machoglue_close();
        // After machoglue_close the stub's path is forgotten as well.
        EXPECT_EQ(machoglue_stubpath(), nullptr);
        EXPECT_TRUE(posts.take().empty());
    }
    // A folder of the stub's name is no stub: the system one is used.
    fs::remove_all(root_ / "app" / "lib");
    // A directory is created under the stub's name. Init must pass over it, take the system stub
    // and not report the directory.
    fs::create_directories(root_ / "app" / "lib" / "libkivoapi.so.1");
    place(KIVO_RECORDER_PARTIAL, "sys");
    use_folders();
    machoglue_init();
    ASSERT_NE(machoglue_stubpath(), nullptr);
    EXPECT_EQ(fs::path(machoglue_stubpath()), root_ / "sys" / "libkivoapi.so.1");
}

TEST_F(ApiglueTest, TheRealStubForwardsEntriesOnceHandedOverAndTrapsBefore) {
    place(KIVO_STUB_FILE, "app/lib");
    use_folders();
    machoglue_init();
    // This is the copy machoglue_init loaded and handed kivo's functions to. RTLD_NOLOAD ensures
    // the test talks to that very copy.
    void *h = dlopen(machoglue_stubpath(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    // The entries reach kivo's own functions, error among them.
    auto stub_getbytes16 = reinterpret_cast<char *(*)(long)>(dlsym(h, "getbytes16"));
    auto stub_freebytes16 = reinterpret_cast<void (*)(char *, long)>(dlsym(h, "freebytes16"));
    auto stub_error = reinterpret_cast<void (*)(const char *, ...)>(dlsym(h, "error"));
    ASSERT_TRUE(stub_getbytes16 && stub_freebytes16 && stub_error);
    char *p = stub_getbytes16(32);
    ASSERT_NE(p, nullptr);
    // Writing all 32 bytes checks that the block returned through the stub is usable memory of
    // that size before it is given back.
    std::memset(p, 1, 32);
    stub_freebytes16(p, 32);
    {
        kivo::test::PostCapture posts;
        // error takes a format string, so the text checked below shows both that the call reached
        // kivo's posting and that the variable argument was passed through.
        stub_error("stubcheck: %s", "via stub");
        EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"stubcheck: via stub"});
    }
    dlclose(h);

    // A second copy that kivo never handed anything to reports the name
    // and aborts instead of jumping through an empty slot.
    fs::path fresh = root_ / "fresh.so";
    // A copy at another path is loaded by dlopen as a separate object, with its own slots that
    // were never filled.
    fs::copy_file(KIVO_STUB_FILE, fresh);
    // EXPECT_DEATH runs the block in a child process, so the abort ends only the child. The
    // message is matched against what the child writes to standard error.
    EXPECT_DEATH(
        {
            void *f = dlopen(fresh.c_str(), RTLD_NOW | RTLD_LOCAL);
            reinterpret_cast<void (*)(long)>(dlsym(f, "getbytes16"))(8);
        },
        "libkivoapi: getbytes16 called before kivo handed it over");
}

TEST(ApiglueExports, StubLibkivoAndTheNotBuiltYetListAgree) {
    Handover h = read_handover();
    auto skip = not_built_yet();
    auto exported_only = read_names("exported_only.txt");
    EXPECT_EQ(exported_only.size(), 285u);

    auto stub = dynamic_symbols(KIVO_STUB_FILE);
    std::set<std::string> stub_entries, stub_setters;
    for (const auto &[name, version] : stub) {
        // Every symbol the stub defines must carry the KIVO_7 version. An unversioned symbol comes
        // back as "" and fails this check.
        EXPECT_EQ(version, "KIVO_7") << name;
        // "fset_" is five characters long, so substr(5) gives the name the setter receives:
        // "fset_gensym" becomes "gensym". abi_set counts as neither an entry nor a setter.
        if (name.rfind("fset_", 0) == 0) stub_setters.insert(name.substr(5));
        else if (name != "abi_set") stub_entries.insert(name);
    }
    EXPECT_EQ(stub.count("abi_set"), 1u);
    // Each handed-over name has both an entry and a setter, and the stub has neither for any other
    // name.
    EXPECT_EQ(stub_entries, h.distinct);
    EXPECT_EQ(stub_setters, h.distinct);

    // The libkivo checked is the file this test process actually loaded.
    auto lib = dynamic_symbols(libkivo_path());
    std::set<std::string> kivo7, defined;
    for (const auto &[name, version] : lib) {
        defined.insert(name);
        if (version == "KIVO_7") kivo7.insert(name);
    }
    // libkivo's KIVO_7 set should contain the handed-over names it exports plus the exported-only
    // names. error and clock_gettime are then taken out, since they stay the C library's, and so
    // is everything not built yet.
    std::set<std::string> expected;
    for (const auto &n : h.distinct)
        if (!h.unexported.count(n)) expected.insert(n);
    expected.insert(exported_only.begin(), exported_only.end());
    EXPECT_EQ(expected.size(), 2178u);
    // all is copied before the removals below, so it still holds error, clock_gettime and the
    // unexported names for the list checks at the end.
    std::set<std::string> all = expected;
    all.insert(h.distinct.begin(), h.distinct.end());
    expected.erase("error");
    expected.erase("clock_gettime");
    for (const auto &n : skip) expected.erase(n);
    EXPECT_EQ(kivo7, expected);
    for (const char *libc_name : {"error", "clock_gettime"})
        EXPECT_EQ(lib.count(libc_name), 0u) << libc_name << " must stay the C library's";
    EXPECT_EQ(kivo7.count("getbytes16"), 0u);

    // A listed name exists: take it off the list. An unlisted one is
    // missing: it was lost, or belongs on the list.
    for (const auto &n : skip) {
        // Each not-built name must still appear in the hand-over or in the exported-only list, and
        // libkivo must not define it yet under any version.
        EXPECT_TRUE(all.count(n)) << n << " is in no list of the hand-over";
        EXPECT_EQ(defined.count(n), 0u) << n << " is built now: take it off not_built_yet.txt";
    }
    for (const auto &n : all) {
        // Every other listed name must be defined by libkivo under some version. error and
        // clock_gettime are skipped because libkivo never defines them.
        if (skip.count(n) || n == "error" || n == "clock_gettime") continue;
        EXPECT_TRUE(defined.count(n)) << n << " is missing from libkivo";
    }
}

TEST(ApiglueExports, ShippedExternalsLinkTheStubAndNotLibkivo) {
    std::vector<std::string> files;
    // All .kvo files go into one readelf call, each path quoted for the shell.
    std::string command = "readelf -d";
    for (const char *folder : {"externals", "mididrivers"})
        for (const auto &e : fs::directory_iterator(fs::path(KIVO_BIN_DIR) / folder))
            if (e.path().extension() == ".kvo") {
                files.push_back(e.path().string());
                command += " '" + e.path().string() + "'";
            }
    ASSERT_FALSE(files.empty());
    // readelf heads each file's table with "File: PATH" when given several.
    std::string all = run(command + " 2>&1");
    for (size_t i = 0; i < files.size(); ++i) {
        size_t from = all.find("File: " + files[i]);
        ASSERT_NE(from, std::string::npos) << files[i];
        // A file's section runs from its own header to the next "File: " after it, or to the end
        // of the text. Starting the search at from + 6 skips the file's own header.
        size_t to = all.find("File: ", from + 6);
        std::string dyn = all.substr(from, to == std::string::npos ? std::string::npos : to - from);
        EXPECT_NE(dyn.find("[libkivoapi.so.1]"), std::string::npos) << files[i];
        EXPECT_EQ(dyn.find("[libkivo.so]"), std::string::npos) << files[i];
        // With no RPATH or RUNPATH, the external carries no search path of its own for the loader
        // to find libkivoapi.so.1 by.
        EXPECT_EQ(dyn.find("RPATH"), std::string::npos) << files[i];
        EXPECT_EQ(dyn.find("RUNPATH"), std::string::npos) << files[i];
    }
    // The unversioned libkivoapi.so must also be present in the build's lib folder.
    EXPECT_TRUE(fs::exists(fs::path(KIVO_BIN_DIR) / "lib" / "libkivoapi.so"));
}

TEST(Unsupported, ImageCallsSayUnsupportedOnceAndFailTheOthersAreSilent) {
    struct Case {
        const char *name;
        // Every call is wrapped in a lambda returning t_atom_long, so one table can hold functions
        // of different signatures. Calls that return void give 0, and the pointer from
        // qti_extra_new is turned into a number that is 0 for null.
        t_atom_long (*call)();
        t_atom_long result;
        bool posts;
    } cases[] = {
        {"qtimage_open", [] { return qtimage_open("a.png", 0, nullptr, nullptr); }, -1, true},
        {"qtimage_getrect", [] { return qtimage_getrect("a.png", 0, nullptr, nullptr); }, -1, true},
        {"qti_extra_new", [] { return static_cast<t_atom_long>(reinterpret_cast<intptr_t>(qti_extra_new())); }, 0, true},
        {"qti_extra_free", [] { qti_extra_free(nullptr); return t_atom_long(0); }, 0, true},
        {"qti_extra_matrix_get", [] { return qti_extra_matrix_get(nullptr, nullptr); }, -1, true},
        {"qti_extra_matrix_set", [] { return qti_extra_matrix_set(nullptr, nullptr); }, -1, true},
        {"qti_extra_pixelformat_get", [] { return qti_extra_pixelformat_get(nullptr, nullptr); }, -1, true},
        {"qti_extra_pixelformat_set", [] { return qti_extra_pixelformat_set(nullptr, 3); }, -1, true},
        {"qti_extra_rect_get", [] { return qti_extra_rect_get(nullptr, nullptr); }, -1, true},
        {"qti_extra_rect_set", [] { return qti_extra_rect_set(nullptr, nullptr); }, -1, true},
        {"qti_extra_scalemode_get", [] { return qti_extra_scalemode_get(nullptr, nullptr); }, -1, true},
        {"qti_extra_scalemode_set", [] { return qti_extra_scalemode_set(nullptr, 1); }, -1, true},
        {"qti_extra_time_get", [] { return qti_extra_time_get(nullptr, nullptr); }, -1, true},
        {"qti_extra_time_set", [] { return qti_extra_time_set(nullptr, 1.5); }, -1, true},
        {"qti_extra_flags_get", [] { return qti_extra_flags_get(nullptr, nullptr); }, 0, true},
        {"qti_extra_flags_set", [] { return qti_extra_flags_set(nullptr, 7); }, 0, true},
        {"handle2tempfile", [] { return handle2tempfile(nullptr, nullptr, nullptr); }, -1, true},
        {"rescopy", [] { return static_cast<t_atom_long>(rescopy(0x54455854, 128)); }, -1, false},
        {"notify_free", [] { notify_free(nullptr); return t_atom_long(0); }, 0, false},
        {"inspector_open", [] { inspector_open(nullptr, nullptr, 0); return t_atom_long(0); }, 0, false},
    };
    // Each case has its own capture, so "once" means exactly one message per call.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kivo::test::PostCapture posts;
        // rescopy's 32-bit -1 is widened by static_cast to a 64-bit -1, so it compares equal to
        // the other cases' -1.
        EXPECT_EQ(c.call(), c.result);
        auto all = posts.take();
        if (c.posts) {
            ASSERT_EQ(all.size(), 1u);
            EXPECT_EQ(all[0].kind, POST_KIND_BUG);
            // The message is the function's name followed by a fixed phrase, posted with the bug
            // kind.
            EXPECT_EQ(all[0].text, std::string(c.name) + ": unsupported in this version");
        } else {
            EXPECT_TRUE(all.empty());
        }
    }
    // rescopy's -1 is 32 bits wide; the others' are 64.
    static_assert(std::is_same_v<decltype(rescopy(0, 0)), int32_t>);
    static_assert(std::is_same_v<decltype(qtimage_open(nullptr, 0, nullptr, nullptr)), int64_t>);
}

} // namespace
