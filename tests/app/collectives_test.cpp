// Collectives written and read back byte for byte, hostile directories,
// the zip component's refusals and the package checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zip.h>

#include "files/path_internal.h"
#include "kivo/json.h"
#include "files/loading_internal.h"
#include "patcher/patcher_saving.h"
#include "projects/dependencylist.h"
#include "projects/packages.h"
#include "projects/xpcoll.h"
#include "files/loading_internal.h"
#include "tests/app/kivo_app_test.h"

namespace unit_app_collectives_test {

namespace fs = std::filesystem;

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector.
std::vector<unsigned char> slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins every message posted since the capture began, one per line, so callers can search for a
// phrase without caring which message held it. take also empties the capture.
std::string all(kivo::test::PostCapture &c) {
    std::string out;
    for (const auto &e : c.take()) out += e.text + "\n";
    return out;
}

// Lower-case hex, two digits per byte, so a whole file can be compared against one string.
std::string hex(const std::vector<unsigned char> &b) {
    std::string out;
    char two[3];
    for (unsigned char c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

class Collectives : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the process id, so parallel test processes do not meet.
        dir_ = fs::temp_directory_path() / ("kivo-coll-" + std::to_string(static_cast<long>(::getpid())));
        fs::create_directories(dir_);
        // The tests address the folder by kivo's short path id; 0 would mean the folder was not
        // registered.
        path_ = path_fromnativefolder(dir_.c_str());
        ASSERT_NE(path_, 0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a collective of (name, type, bytes, flags) entries.
    void write(const char *file, const std::vector<std::tuple<std::string, t_fourcc, std::string, long>> &entries) {
        t_xpcoll *c = nullptr;
        // The collective is written under this folder's path id, and the tests open it back with
        // the same path_.
        ASSERT_EQ(xpcoll_beginwrite(file, path_, &c), 0);
        EXPECT_EQ(xpcoll_getvol(c), 0); // a collective being written answers no search
        for (const auto &[name, type, bytes, flags] : entries) {
            t_handle h = sysmem_newhandle(bytes.size());
            // An empty entry skips the copy, since its handle has no bytes to fill.
            if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
            // The handle, name and type come first, and the flags go in the seventh place. A null
            // return means the entry was refused.
            EXPECT_NE(xpcoll_addhandle(c, h, name.c_str(), type, 0, 0, flags, 0), nullptr);
            sysmem_freehandle(h);
        }
        // The file is complete only after endwrite; xpcoll_free then releases the writer.
        EXPECT_EQ(xpcoll_endwrite(c), 0);
        xpcoll_free(c);
    }

    fs::path dir_;
    short path_ = 0;
};

TEST_F(Collectives, EmptyCollectiveIsTheHeaderAndAnEmptyDirectory) {
    write("empty.kvf", {});
    // These are the exact bytes of a collective with no entries, so any change to the header or
    // directory layout shows up here.
    EXPECT_EQ(hex(slurp(dir_ / "empty.kvf")), "6b764063000000100000000000000010646c737400000008");
    // The 0 after the type code leaves the first pass off, unlike the init test below.
    t_xpcoll *c = xpcoll_open("empty.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(xpcoll_getnumentries(c), 0);
    xpcoll_free(c);
}

TEST_F(Collectives, NameChunksArePaddedToFourBytes) {
    struct Case {
        const char *name;
        uint32_t size;
    } cases[] = {{"abc", 12}, {"abcd", 16}, {"", 12}};
    // The same file is rewritten for each case.
    for (const Case &k : cases) {
        write("n.kvf", {{k.name, KIVO_FOURCC('T', 'E', 'X', 'T'), "x", 0}});
        const auto b = slurp(dir_ / "n.kvf");
        const std::string s(b.begin(), b.end());
        // The size is read from the first "fnam" tag in the file, the chunk that holds the one
        // entry's name.
        const size_t at = s.find("fnam");
        ASSERT_NE(at, std::string::npos) << k.name;
        // The four bytes after the tag, read big-endian.
        const uint32_t size = (uint32_t(b[at + 4]) << 24) | (uint32_t(b[at + 5]) << 16) | (uint32_t(b[at + 6]) << 8) | b[at + 7];
        // The expected sizes fit 8 plus the name and a zero byte, rounded up to four: "abc" gives
        // 8+4=12, "abcd" gives 8+8=16, and "" gives 8+4=12.
        EXPECT_EQ(size, k.size) << "'" << k.name << "'";
    }
}

TEST_F(Collectives, ReadBackFindsNamesWithoutCaseAndNumbersVolumesInOrder) {
    // Three entries: flags 0x11 make patch.json the main entry, 0x02 hides secret, and plug has no
    // bytes.
    write("two.kvf", {{"patch.json", KIVO_FOURCC('J', 'S', 'O', 'N'), "{}", 0x11},
                      {"plug", KIVO_FOURCC('x', 'c', 'f', 'm'), "", 0},
                      {"secret", KIVO_FOURCC('T', 'E', 'X', 'T'), "s", 0x02}});
    // Opening the same file twice gives two collectives, each with its own volume number.
    t_xpcoll *a = xpcoll_open("two.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    t_xpcoll *b = xpcoll_open("two.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_TRUE(a && b);
    // Volume numbers start at 10 or above and are handed out in open order, so the second open
    // gets the next number.
    EXPECT_GE(xpcoll_getvol(a), 10);
    EXPECT_EQ(xpcoll_getvol(b), xpcoll_getvol(a) + 1);
    // The lookup ignores case: "Patch.JSON" finds the entry stored as "patch.json".
    t_xpcentry *e = xpcoll_getnamedentry(a, "Patch.JSON");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name->name, "patch.json");
    EXPECT_EQ(xpcoll_getnamedentry(a, nullptr), e); // the main entry
    ASSERT_NE(xpcoll_getnamedentry(a, "plug"), nullptr);
    // An entry written with type 'xcfm' is reported with type 'iLaF'.
    EXPECT_EQ(xpcoll_getnamedentry(a, "plug")->type, KIVO_FOURCC('i', 'L', 'a', 'F'));
    EXPECT_EQ(xpcoll_getnamedentry(a, "secret"), nullptr); // hidden
    // The entry opens as a region of the file.
    t_filehandle fh = nullptr;
    // Opens the entry by name on the collective's volume, read-only, the way a file at a normal
    // path is opened.
    ASSERT_EQ(xpcoll_openfile("patch.json", xpcoll_getvol(a), &fh, PATH_READ_PERM), 0);
    char buf[8] = {};
    t_ptr_size n = sizeof buf;
    // n goes in as the buffer size and comes back as the number of bytes read, two here.
    sysfile_read(fh, &n, buf);
    EXPECT_EQ(std::string(buf, n), "{}");
    sysfile_close(fh); // the last reference: the collective goes
    // Freeing a must not disturb b, whose volume still leads to it.
    EXPECT_EQ(xpcoll_fromvolid(xpcoll_getvol(b)), b);
    xpcoll_free(b);
}

// Text entries named "init*..." run in the first pass when a collective
// loads, whatever their flags; one named "init..." without the star is an
// ordinary entry and does not run.
TEST_F(Collectives, OnlyInitStarTextEntriesRunInTheFirstPass) {
    // Both entries hold the same script except for the word sent to kvtpass, so the captured words
    // show which entry ran.
    write("init.kvf", {{"init*setup", KIVO_FOURCC('T', 'E', 'X', 'T'), "kivo v2; kvtpass starred;", 0},
                       {"initsetup", KIVO_FOURCC('T', 'E', 'X', 'T'), "kivo v2; kvtpass plain;", 0}});
    // Bound collects what the scripts send to kvtpass.
    kivo::test::app::Bound pass("kvtpass");
    // The 1 after the type code asks for the first pass, which runs the init entries.
    t_xpcoll *c = xpcoll_open("init.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 1, 0, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pass.take(), (std::vector<std::string>{"starred"}));
    xpcoll_free(c);
}

TEST_F(Collectives, HostileDirectoriesAreRefusedWithAnError) {
    write("good.kvf", {{"a.txt", KIVO_FOURCC('T', 'E', 'X', 'T'), "hello", 0}});
    const auto good = slurp(dir_ / "good.kvf");
    const std::string s(good.begin(), good.end());
    // The positions of the chunk tags in a good file. Each case overwrites one big-endian word
    // placed relative to a tag or at a fixed header offset.
    const size_t sz32 = s.find("sz32"), of32 = s.find("of32"), dlst = s.find("dlst");
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"zero-size sub-chunk", sz32 + 4, 0},
        {"offset past the end", of32 + 8, 0x7fff0000},
        {"size past the end", sz32 + 8, 0x10000},
        {"directory larger than the file", dlst + 4, 0x00ffffff},
        {"header shorter than its offset", 4, 9},
        {"directory offset past the end", 12, 0xffffff},
    };
    // Each case starts from a fresh copy of the good bytes, so only one field is wrong at a time.
    for (const Case &k : cases) {
        auto b = good;
        // Most significant byte first.
        b[k.at] = k.value >> 24;
        b[k.at + 1] = (k.value >> 16) & 0xff;
        b[k.at + 2] = (k.value >> 8) & 0xff;
        b[k.at + 3] = k.value & 0xff;
        std::ofstream(dir_ / "bad.kvf", std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
        kivo::test::PostCapture capture;
        // Each damaged file must fail to open, and the error posted must name the file.
        EXPECT_EQ(xpcoll_open("bad.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr), nullptr) << k.what;
        EXPECT_NE(all(capture).find("bad.kvf: error"), std::string::npos) << k.what;
    }
}

TEST_F(Collectives, UnzipRefusesTheWholeArchiveForAnEntryLeavingTheFolder) {
    struct Archive {
        const char *name;
        std::vector<const char *> entries; // a trailing "/" makes a folder; "@" a symbolic link
    } archives[] = {{"ok", {"p/", "p/a.txt"}},
                    {"up", {"p/a.txt", "../x"}},
                    {"abs", {"p/a", "/tmp/kivo-abs-x"}},
                    {"back", {"p/a", "p\\..\\x"}},
                    {"link", {"p/a", "@p/l"}}};
    // The archives are written with libzip; "ok" is the only one whose entries all stay inside the
    // folder.
    for (const Archive &a : archives) {
        int err = 0;
        zip_t *z = zip_open((dir_ / (std::string(a.name) + ".zip")).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        for (const char *e : a.entries) {
            std::string n = e;
            if (n.back() == '/') {
                zip_dir_add(z, n.c_str(), 0);
                continue;
            }
            // A leading "@" marks a symbolic link and is stripped from the stored name.
            const bool link = n[0] == '@';
            if (link) n.erase(0, 1);
            // A link's stored content is its target. 11 and 4 are the lengths of the two strings.
            zip_source_t *src = zip_source_buffer(z, link ? "/etc/passwd" : "data", link ? 11 : 4, 0);
            const zip_int64_t i = zip_file_add(z, n.c_str(), src, 0);
            ASSERT_GE(i, 0) << n;
            // For Unix entries the upper 16 bits of the external attributes hold the file mode.
            // 0120777 is a symbolic link with all permissions, so an unzip that honoured it would
            // create a link pointing outside the folder.
            if (link) zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
        }
        ASSERT_EQ(zip_close(z), 0);
    }
    // The unzip is done by a kivozlib object made in the nobox name space and called through
    // object_method.
    t_object *zip = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivozlib")));
    ASSERT_NE(zip, nullptr);
    for (const char *name : {"up", "abs", "back", "link"}) {
        const fs::path out = dir_ / (std::string("out-") + name);
        const std::string archive = (dir_ / (std::string(name) + ".zip")).string();
        kivo::test::PostCapture capture;
        // A non-null result means refusal. Every refused archive also holds an ordinary p entry,
        // and that entry must not appear either.
        EXPECT_NE(object_method(zip, gensym("unzip"), archive.c_str(), out.c_str()), nullptr) << name;
        EXPECT_FALSE(fs::exists(out / "p")) << name;
    }
    // Nothing reached the test folder through "../x".
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    const fs::path out = dir_ / "out-ok";
    // A null result means the archive was unpacked.
    EXPECT_EQ(object_method(zip, gensym("unzip"), (dir_ / "ok.zip").c_str(), out.c_str()), nullptr);
    EXPECT_TRUE(fs::exists(out / "p" / "a.txt"));
    object_free(zip);
}

TEST_F(Collectives, DependencyBuildStoresThePatcherAndTheFilesItUses) {
    // kvtabs holds a print box, and kvttop holds one box whose text names kvtabs. The dependency
    // walk must therefore reach kvtabs through kvttop.
    std::ofstream(dir_ / "kvtabs.kivopat")
        << R"({"patcher":{"fileversion":1,"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj","text":"print inside","numinlets":1,"numoutlets":0,"patching_rect":[10,10,80,22]}}],"lines":[]}})";
    std::ofstream(dir_ / "kvttop.kivopat")
        << R"({"patcher":{"fileversion":1,"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj","text":"kvtabs","numinlets":0,"numoutlets":0,"patching_rect":[10,10,80,22]}}],"lines":[]}})";
    std::ofstream(dir_ / "kvtdata.txt") << "payload";
    t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
    // The test folder joins the search path so "kvtabs" resolves to kvtabs.kivopat. It is taken
    // off again before the collective is read back.
    path_build(search, path_, 0);
    auto *p = static_cast<t_object *>(jpatcher_load("kvttop.kivopat", path_, 0, nullptr));
    ASSERT_NE(p, nullptr);
    t_object *list = dependencylist_new(p);
    ASSERT_NE(list, nullptr);
    auto find = [&](const char *name) {
        for (long i = 0, n = dependencylist_getsize(list); i < n; ++i) {
            t_symbol *s = nullptr;
            long nsources = 0;
            t_symbol **sources = nullptr;
            dependencylist_getentry(list, i, &s, nullptr, nullptr, nullptr, &nsources, &sources);
            if (s == gensym(name)) return nsources ? std::string(sources[0]->name) : std::string("-");
        }
        return std::string("<none>");
    };
    EXPECT_EQ(find("kvtabs.kivopat"), "kvttop.kivopat");
    // A declaration with a type is understood like one without.
    t_atom av[4];
    // Four atoms for addfiletype: a number, the file name, a number and the type name, in the same
    // order fileusage_addfiletype writes them.
    atom_setlong(av, 0);
    atom_setsym(av + 1, gensym("kvtdata.txt"));
    atom_setlong(av + 2, 0);
    atom_setsym(av + 3, gensym("TEXT"));
    t_atom rv;
    // A return of 0 means the message was accepted.
    EXPECT_EQ(object_method_typed(list, gensym("addfiletype"), 4, av, &rv), 0);
    EXPECT_NE(find("kvtdata.txt"), "<none>");

    // Builds the collective from the list: the top patcher and every file found for it.
    ASSERT_EQ(dependencylist_buildcollective(list, "kvtbuilt.kvf", path_), 0);
    object_free(list);
    object_free(p);
    path_removefromlist(search, path_);
    t_xpcoll *c = xpcoll_open("kvtbuilt.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    t_xpcentry *main = xpcoll_getnamedentry(c, nullptr);
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->name->name, "kvttop.kivopat");
    // The top patcher becomes the main entry, with the same 0x11 flags used for the main entry
    // written by hand above, and the JSON type.
    EXPECT_EQ(main->flags, 0x11);
    EXPECT_EQ(main->type, KIVO_FOURCC('J', 'S', 'O', 'N'));
    ASSERT_NE(xpcoll_getnamedentry(c, "kvtabs.kivopat"), nullptr);
    ASSERT_NE(xpcoll_getnamedentry(c, "kvtdata.txt"), nullptr);
    // 7 is the length of "payload".
    EXPECT_EQ(xpcoll_getnamedentry(c, "kvtdata.txt")->size, 7u);
    xpcoll_free(c);
}

// The opens of files in a folder that the kernel saw while it was watched.
class OpenWatch {
public:
    // IN_NONBLOCK makes read return at once when no event is queued, so take never waits.
    explicit OpenWatch(const fs::path &dir) : fd_(inotify_init1(IN_NONBLOCK)) {
        // Only opens are watched. If inotify cannot be set up, fd_ stays negative and ok() reports
        // it.
        if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Drains every queued event and counts the opens per file name, leaving the queue empty for
    // the next step.
    std::map<std::string, int> take() {
        std::map<std::string, int> opened;
        alignas(inotify_event) char buf[4096];
        // The loop stops when read returns 0 or -1; -1 is what it gives once the queue is empty.
        for (ssize_t got; fd_ >= 0 && (got = read(fd_, buf, sizeof buf)) > 0;)
            for (char *p = buf; p < buf + got;) {
                auto *e = reinterpret_cast<inotify_event *>(p);
                // Opens of the watched folder itself carry no name, and opens of subfolders are
                // marked IN_ISDIR; both are skipped.
                if (!(e->mask & IN_ISDIR) && e->len) ++opened[e->name];
                // Each event is its fixed header followed by len bytes of name, padding included,
                // so this steps to the next event.
                p += sizeof(inotify_event) + e->len;
            }
        return opened;
    }

private:
    int fd_;
};

TEST_F(Collectives, ARefreshOpensOnlyChangedAbstractionsAndKeepsWhatTheOthersBrought) {
    // Builds a patcher file with one newobj box per text, numbered obj-1, obj-2 and so on. Only
    // the boxes after the first are preceded by a comma.
    auto patcher = [](std::initializer_list<const char *> texts) {
        std::string s = R"({"patcher":{"fileversion":1,"boxes":[)";
        int id = 0;
        for (const char *t : texts) {
            if (id++) s += ",";
            s += R"({"box":{"id":"obj-)" + std::to_string(id) + R"(","kivoclass":"newobj","text":")" + t +
                 R"(","numinlets":1,"numoutlets":0,"patching_rect":[10,10,80,22]}})";
        }
        return s + R"(],"lines":[]}})";
    };
    // kvrouter is a file the top patcher lists; it holds an abstraction
    // that holds another one: three levels an unchanged file must bring back.
    std::ofstream(dir_ / "kvrdeep.kivopat") << patcher({"print deep"});
    std::ofstream(dir_ / "kvrinner.kivopat") << patcher({"kvrdeep"});
    std::ofstream(dir_ / "kvrouter.kivopat") << patcher({"kvrinner"});
    std::ofstream(dir_ / "kvrother.kivopat") << patcher({"print other"});
    std::ofstream(dir_ / "kvrtop.kivopat") << patcher({"print top"});
    t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
    path_build(search, path_, 0);
    auto *p = static_cast<t_object *>(jpatcher_load("kvrtop.kivopat", path_, 0, nullptr));
    ASSERT_NE(p, nullptr);
    // Both files are declared as dependencies of the top patcher, files it uses, without being
    // boxes in it.
    for (const char *f : {"kvrouter.kivopat", "kvrother.kivopat"})
        jpatcher_adddependency(p, gensym(f), KIVO_FOURCC('J', 'S', 'O', 'N'));

    // Maps each entry's name to its sources, joined by spaces in list order.
    auto listed = [](t_object *list) {
        std::map<std::string, std::string> out; // name to its sources
        for (long i = 0, n = dependencylist_getsize(list); i < n; ++i) {
            t_symbol *s = nullptr;
            long nsources = 0;
            t_symbol **sources = nullptr;
            dependencylist_getentry(list, i, &s, nullptr, nullptr, nullptr, &nsources, &sources);
            std::string from;
            for (long k = 0; k < nsources; ++k) from += std::string(k ? " " : "") + sources[k]->name;
            out[s->name] = from;
        }
        return out;
    };
    // The watch starts before the list is built, so the opens of the first walk are counted too.
    OpenWatch watch(dir_);
    ASSERT_TRUE(watch.ok());
    t_object *list = dependencylist_new(p);
    ASSERT_NE(list, nullptr);
    const auto first = listed(list);
    EXPECT_EQ(first.at("kvrinner.kivopat"), "kvrouter.kivopat");
    EXPECT_EQ(first.at("kvrdeep.kivopat"), "kvrinner.kivopat");
    // The first walk has to load kvrouter to find what it holds.
    EXPECT_GE(watch.take().count("kvrouter.kivopat"), 1u); // the first walk loads it

    // Nothing changed: no file is opened, and the list is the same, down
    // to what the abstraction inside the listed one brought.
    dependencylist_refresh(list);
    // An empty map means the refresh opened nothing in the folder.
    EXPECT_EQ(watch.take(), (std::map<std::string, int>{}));
    EXPECT_EQ(listed(list), first);

    // An edit saved within the second of the last walk: the same date, a
    // new size. Only that file is loaded again, and what it brings now shows.
    const auto when = fs::last_write_time(dir_ / "kvrother.kivopat");
    std::ofstream(dir_ / "kvrother.kivopat") << patcher({"print other", "kvrdeep"});
    fs::last_write_time(dir_ / "kvrother.kivopat", when);
    dependencylist_refresh(list);
    const auto opened = watch.take();
    EXPECT_GE(opened.count("kvrother.kivopat"), 1u);
    // kvrouter and kvrinner are unchanged, so what they brought is kept without reopening them.
    EXPECT_EQ(opened.count("kvrouter.kivopat"), 0u);
    EXPECT_EQ(opened.count("kvrinner.kivopat"), 0u);
    // kvrdeep now has two sources, in this order: the one it already had and the edited file that
    // newly holds it.
    EXPECT_EQ(listed(list).at("kvrdeep.kivopat"), "kvrinner.kivopat kvrother.kivopat");

    object_free(list);
    object_free(p);
    path_removefromlist(search, path_);
}

TEST(PackageChecks, VersionsAndPlatformDecideWhetherAPackageLoads) {
    struct Case {
        const char *json;
        long loads;
        const char *warning;
    } cases[] = {
        {R"({})", 1, nullptr},
        {R"({"kivo_version_min":"9.0.0"})", 0,
         "Could not load package 'P', your version of Kivo is outdated. Kivo 9.0.0 or higher required."},
        {R"({"kivo_version_min":"beta"})", 1, nullptr},
        {R"({"os":{"macintosh":{}}})", 0, "unsupported platform 'linux'"},
        {R"({"os":{"linux":{"platform":["x64"]}}})", 1, nullptr},
        {R"({"os":{"linux":{"platform":["arm64"]}}})", 0, "64-bit architecture unsupported"},
        {R"({"os":{"linux":{"min_version":"none"}}})", 1, nullptr},
        {R"({"kivo_version_max":"0.0.1"})", 1, "newer than package 'P'"},
    };
    for (const Case &k : cases) {
        t_jsonreader *r = jsonreader_new();
        t_atom a;
        // The JSON text becomes a dictionary held in a. The reader is freed at once, and the
        // dictionary at the end of the round.
        ASSERT_EQ(jsonreader_parse(r, k.json, &a), 0) << k.json;
        object_free(r);
        auto *info = static_cast<t_dictionary *>(atom_getobj(&a));
        kivo::test::PostCapture capture;
        // The package name P appears in the messages as 'P'.
        EXPECT_EQ(packages_verifyversions(gensym("P"), info), k.loads) << k.json;
        const std::string posted = all(capture);
        if (k.warning) EXPECT_NE(posted.find(k.warning), std::string::npos) << k.json << posted;
        object_free(info);
    }
}

TEST(PackageChecks, TheUserFolderIdIsDomainFourWhateverRootsResolved) {
    // The roots come from whatever this machine resolves, and the answers below must hold either
    // way.
    packages_initpaths();
    // An unresolved root is 0, so it never takes the user folder's id.
    EXPECT_EQ(packages_pathtodomain(gensym("Foo"), 32767), 4);
    EXPECT_EQ(packages_pathtodomain(gensym("Foo"), -30000), 0);
}

// The table a build makes of packages in "./packages": each one's file
// lists (paths below each search-path folder, "/" after folder names, a
// bundle folder listed as one file) and whether it holds externals (a
// restart is then needed to change it). A folder that links back to itself
// ends the walk instead of recursing for ever.
TEST(PackageChecks, ABuildListsFilesNotesExternalsAndSurvivesALinkLoop) {
    // In the user package folder: packages there (domain 4) are looked at
    // for the restart test, those beside the application always need one.
    const fs::path root = fs::temp_directory_path() / ("kivo-pkgtable-" + std::to_string(static_cast<long>(::getpid())));
    // With XDG_DATA_HOME set to root below, this is the folder the build looks in for user
    // packages.
    const fs::path users = root / "Morvane" / "Kivo 7" / "Packages";
    // Anything left from an earlier run with the same pid is cleared first.
    fs::remove_all(root);
    fs::create_directories(users / "Plain" / "misc" / "sub");
    std::ofstream(users / "Plain" / "misc" / "b.txt") << "b";
    std::ofstream(users / "Plain" / "misc" / "sub" / "a.txt") << "a";
    // thing.kvo is a bundle folder under externals. It must be listed as one file and must mark
    // its package as needing a restart.
    fs::create_directories(users / "Ext" / "externals" / "thing.kvo" / "Contents");
    fs::create_directories(users / "Loop" / "misc");
    std::ofstream(users / "Loop" / "misc" / "a.txt") << "a";
    // "self" points at misc, its own folder, so a walk that followed it would go round for ever.
    fs::create_directory_symlink(".", users / "Loop" / "misc" / "self");
    // The old value is kept and put back at the end, so other tests keep their own data home.
    const char *saved = std::getenv("XDG_DATA_HOME");
    const std::string before = saved ? saved : "";
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    // The table is cleared and then rebuilt from the new data home.
    packages_reset();
    packages_path_build();
    // Reads the file list of one folder of one package. Any lookup that fails returns nonzero and
    // gives an empty list.
    auto files = [](const char *package, const char *folder) {
        std::vector<std::string> out;
        t_dictionary *info = nullptr, *lists = nullptr;
        t_atomarray *arr = nullptr;
        if (dictionary_getdictionary(packages_gettable(), gensym(package), reinterpret_cast<t_object **>(&info)) ||
            dictionary_getdictionary(info, gensym("filelist"), reinterpret_cast<t_object **>(&lists)) ||
            dictionary_getatomarray(lists, gensym(folder), reinterpret_cast<t_object **>(&arr)))
            return out;
        long ac = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(arr, &ac, &av);
        for (long i = 0; i < ac; ++i) out.push_back(string_getptr(static_cast<t_string *>(atom_getobj(av + i))));
        return out;
    };
    // -1 means the package is not in the table or has no needsrestart value.
    auto restart = [](const char *package) {
        t_dictionary *info = nullptr;
        t_atom_long v = -1;
        if (dictionary_getdictionary(packages_gettable(), gensym(package), reinterpret_cast<t_object **>(&info)) == 0)
            dictionary_getlong(info, gensym("needsrestart"), &v);
        return v;
    };
    // Paths are relative to misc, with "/" after folder names.
    EXPECT_EQ(files("Plain", "misc"), (std::vector<std::string>{"b.txt", "sub/a.txt"}));
    EXPECT_EQ(restart("Plain"), 0);
    EXPECT_EQ(files("Ext", "externals"), (std::vector<std::string>{"thing.kvo"}));
    EXPECT_EQ(restart("Ext"), 1);
    // Asking by the package's path gives the same answers as the table.
    EXPECT_EQ(packages_needsrestart(packages_getpackagepath("Ext")), 1);
    EXPECT_EQ(packages_needsrestart(packages_getpackagepath("Plain")), 0);
    // The walk must end: the list is not empty, starts with the real file and stays short.
    const auto loop = files("Loop", "misc");
    ASSERT_FALSE(loop.empty());
    EXPECT_EQ(loop.front(), "a.txt");
    EXPECT_LT(loop.size(), 200u);
    // The build put the packages' folders on the search path.
    for (const char *sub : {"Plain/misc", "Ext/externals", "Loop/misc"})
        path_remove(pathlist_get(PATHLIST_SEARCH), path_fromnativefolder((users / sub).c_str()), 1);
    // The data home is put back exactly, including unsetting it when it was not set before.
    if (saved) setenv("XDG_DATA_HOME", before.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    // Resetting again leaves no table that refers to the deleted folders.
    packages_reset();
    fs::remove_all(root);
}

// What an object's "fileusage" method declares, as the messages the
// dependency list evaluates: names with a folder keep their last component,
// names without one are looked up, and a package nobody has is refused.
TEST_F(Collectives, FileUsageDeclarationsAreHeadedMessages) {
    std::ofstream(dir_ / "kvtfound.txt") << "x";
    t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
    // The folder is on the search path only while the declarations are made, so kvtfound.txt can
    // be looked up then.
    path_build(search, path_, 0);
    t_binbuf *b = binbuf_new();
    // A name with folders keeps only its last component, here kvtpic.png.
    fileusage_addfile(b, 1, "some/where/kvtpic.png", 7);
    // Bare names are looked up: a name that is found gets the folder's path id, and one that is
    // not gets 0, as the expected text shows.
    fileusage_addfile(b, 0, "kvtfound.txt", 0);
    fileusage_addfile(b, 0, "kvtnowhere.txt", 0);
    fileusage_addfiletype(b, 0, "a/kvtdata.txt", 3, KIVO_FOURCC('T', 'E', 'X', 'T'));
    fileusage_addfilename(b, 1, "kvtname.txt");
    fileusage_addpathname(b, 0, "kvtpath.txt");
    fileusage_copyfolder(b, "kvtfolder", 5);
    fileusage_makefolder(b, "kvtmade");
    // The capture covers only the package call, so only its refusal is checked.
    kivo::test::PostCapture capture;
    fileusage_addpackage(b, "NoSuchPackageHere");
    EXPECT_NE(all(capture).find("unable to locate package 'NoSuchPackageHere', could not add to standalone"),
              std::string::npos);
    path_removefromlist(search, path_);
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    // Turns the messages into text, each headed by "#CX" and ended by ";".
    ASSERT_EQ(binbuf_totext(b, h, &size), 0);
    std::string text(*h, size);
    sysmem_freehandle(h);
    // Carriage returns become spaces so the text matches one line.
    std::replace(text.begin(), text.end(), '\r', ' ');
    object_free(b);
    const std::string want = "#CX addfile 1 kvtpic.png 7; #CX addfile 0 kvtfound.txt " + std::to_string(path_) +
                             "; #CX addfile 0 kvtnowhere.txt 0; #CX addfiletype 0 kvtdata.txt 3 TEXT; "
                             "#CX addfilename 1 kvtname.txt; #CX addpathname 0 kvtpath.txt; "
                             "#CX copyfolder kvtfolder 5; #CX makefolder kvtmade;";
    // Trailing spaces and newlines are cut before comparing.
    EXPECT_EQ(text.substr(0, text.find_last_not_of(" \n\0") + 1), want);
}

// ---- plug-in bundles kept in collectives

const t_fourcc kILAX = KIVO_FOURCC('i', 'L', 'a', 'X');
// In these tests kILAX marks a bundle's main entry and kTEXT each of its parts.
const t_fourcc kTEXT = KIVO_FOURCC('T', 'E', 'X', 'T');

// A file's bytes as one string, empty when the file cannot be read.
std::string bytes_of(const fs::path &p) {
    const auto b = slurp(p);
    return std::string(b.begin(), b.end());
}

// The absolute native path for a path id, or "" when it cannot be converted.
std::string native(short path) {
    char buf[KIVO_PATH_MAX];
    return path_toabsolutesystempath(path, "", buf) == 0 ? std::string(buf) : std::string();
}

// A zip archive of (name, bytes) entries, as bytes.
std::string zip_of(const fs::path &scratch, const std::vector<std::pair<std::string, std::string>> &entries) {
    // The archive is built in a scratch file, read back as bytes and then removed.
    int err = 0;
    zip_t *z = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return {};
    // libzip reads a buffer source only when the archive is closed, so each entry's bytes are kept
    // alive in keep until zip_close.
    std::vector<std::string> keep(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        keep[i] = entries[i].second;
        zip_source_t *src = zip_source_buffer(z, keep[i].data(), keep[i].size(), 0);
        zip_file_add(z, entries[i].first.c_str(), src, 0);
    }
    zip_close(z);
    std::string out = bytes_of(scratch);
    fs::remove(scratch);
    return out;
}

// A plist with an empty dictionary, enough to stand as a bundle's Info.plist.
const char *const kPlist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>";

// Found by its class name through the search: the collective's entry, the
// rebuild into "kvt", the dynamic loader. The parts land where the bundle
// layout puts them; resource files come out lower-cased, and only this
// bundle's own.
TEST_F(Collectives, ABundleKeptAsPartsIsRebuiltAndItsClassMade) {
    // The executable part holds a real shared object built for this test, so loading the bundle
    // can make the class.
    const std::string so = bytes_of(KVT_COLLPARTS);
    // Parts are found by the class name in lower case followed by a part name. The last entry has
    // a different prefix and must be ignored.
    write("parts.kvf", {{"Kvt_CollParts.kvo", kILAX, "main", 0},
                        {"kvt_collparts/executable", kTEXT, so, 0},
                        {"kvt_collparts/plist", kTEXT, kPlist, 0},
                        {"kvt_collparts/resource", kTEXT, "rsrc", 0},
                        {"kvt_collparts/resfile/Notes.TXT", kTEXT, "notes", 0},
                        {"xkvt_collparts/resfile/stray.txt", kTEXT, "stray", 0}});
    t_xpcoll *c = xpcoll_open("parts.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    t_atom arg;
    atom_setlong(&arg, 7);
    // Asking for the class triggers the whole path: the search finds the collective's entry, the
    // bundle is rebuilt and the result is loaded. 7 is passed as the one argument to the new
    // object.
    auto *x = static_cast<t_object *>(newload(gensym("kvt_collparts"), 1, &arg));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_classname(x), gensym("kvt_collparts"));
    object_free(x);

    // The bundle is rebuilt under the collective temporary root, named after the main entry.
    const fs::path bundle = fs::path(native(xpcoll_gettemproot())) / "Kvt_CollParts.kvo" / "Contents";
    EXPECT_EQ(bytes_of(bundle / "Linux" / "Kvt_CollParts"), so);
    EXPECT_EQ(bytes_of(bundle / "Info.plist"), kPlist);
    // PkgInfo is the main entry's type followed by four question marks.
    EXPECT_EQ(bytes_of(bundle / "PkgInfo"), "iLaX????");
    EXPECT_EQ(bytes_of(bundle / "Resources" / "Kvt_CollParts.rsrc"), "rsrc");
    // resfile parts keep their name below resfile but lower-cased: "Notes.TXT" becomes
    // "notes.txt".
    EXPECT_EQ(bytes_of(bundle / "Resources" / "notes.txt"), "notes");
    // The stray file belongs to xkvt_collparts, not to this bundle.
    EXPECT_FALSE(fs::exists(bundle / "Resources" / "stray.txt"));
    xpcoll_free(c);
}

// With a zip part the parts are not looked at: the executable part here is
// not even a shared object.
TEST_F(Collectives, ABundleWithAZipPartIsUnpackedFromItOnly) {
    const std::string so = bytes_of(KVT_COLLZIP);
    // The zip holds the whole bundle tree, with the executable under the name given there.
    const std::string zip = zip_of(dir_ / "scratch.zip", {{"Kvt_CollZip.kvo/Contents/Linux/Kvt_CollZip.so", so},
                                                          {"Kvt_CollZip.kvo/Contents/Info.plist", kPlist}});
    ASSERT_FALSE(zip.empty());
    // The executable part beside the zip is not a shared object, so the load below works only if
    // the zip is what gets used.
    write("zipped.kvf", {{"Kvt_CollZip.kvo", kILAX, "main", 0},
                         {"kvt_collzip/zipfile", kTEXT, zip, 0},
                         {"kvt_collzip/executable", kTEXT, "not a shared object", 0},
                         {"kvt_collzip/plist", kTEXT, kPlist, 0}});
    t_xpcoll *c = xpcoll_open("zipped.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    auto *x = static_cast<t_object *>(newload(gensym("kvt_collzip"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    object_free(x);
    const fs::path bundle = fs::path(native(xpcoll_gettemproot())) / "Kvt_CollZip.kvo" / "Contents";
    EXPECT_EQ(bytes_of(bundle / "Linux" / "Kvt_CollZip.so"), so);
    // PkgInfo is written when a bundle is built from parts, so its absence shows the parts were
    // not used.
    EXPECT_FALSE(fs::exists(bundle / "PkgInfo")) << "the parts were used";
    // The zip is unpacked without leaving a copy of it in the temporary folder.
    EXPECT_FALSE(fs::exists(fs::path(native(path_tempfolder())) / "Kvt_CollZip.kvo.zip")) << "the archive stays behind";
    xpcoll_free(c);
}

// An Info.plist with the given bundle version and the mvnfactoryexternal property set to yes.
std::string factory_plist(const char *version) {
    return std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key><string>") +
           version +
           "</string><key>MVNObjectProperties</key><dict><key>mvnfactoryexternal</key><string>yes</string></dict>"
           "</dict></plist>";
}

// A bundle shipped with Kivo whose copy in the collective is of another
// version gives way to the right version found on the search path.
TEST_F(Collectives, ARebuiltBundleOfTheWrongVersionGivesWayToTheRightOneOnDisk) {
    const std::string so = bytes_of(KVT_COLLVER);
    const fs::path lib = dir_ / "lib";
    // A copy of the same bundle at version 7.3.3 is placed on disk in lib, and lib is put on the
    // search path.
    fs::create_directories(lib / "kvt_collver.kvo" / "Contents" / "Linux");
    std::ofstream(lib / "kvt_collver.kvo" / "Contents" / "Linux" / "kvt_collver.so", std::ios::binary) << so;
    std::ofstream(lib / "kvt_collver.kvo" / "Contents" / "Info.plist") << factory_plist("7.3.3");
    const short libpath = path_fromnativefolder(lib.c_str());
    t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
    path_build(search, libpath, 0);
    // The collective holds the same executable, but its plist says 7.3.2.
    write("ver.kvf", {{"kvt_collver.kvo", kILAX, "main", 0},
                      {"kvt_collver/executable", kTEXT, so, 0},
                      {"kvt_collver/plist", kTEXT, factory_plist("7.3.2"), 0}});
    t_xpcoll *c = xpcoll_open("ver.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    kivo::test::PostCapture capture;
    auto *x = static_cast<t_object *>(newload(gensym("kvt_collver"), 0, nullptr));
    ASSERT_NE(x, nullptr);
    object_free(x);
    t_class *k = class_findbyname(gensym("box"), gensym("kvt_collver"));
    ASSERT_NE(k, nullptr);
    // The class must come from the copy on disk in lib.
    EXPECT_EQ(class_getpath(k), libpath) << "the rebuilt copy in the temporary folder was kept";
    // The rebuilt copy still exists, so the version check happens after the rebuild.
    EXPECT_TRUE(fs::exists(fs::path(native(xpcoll_gettemproot())) / "kvt_collver.kvo")) << "it was rebuilt first";
    path_removefromlist(search, libpath);
    xpcoll_free(c);
}

// Rebuilding into a folder of our own: what is written, and what is
// refused, for collectives a user could be handed.
TEST_F(Collectives, BundleRebuildsWriteOnlyTheBundleAndRefuseWhatTheyCannotBuild) {
    // A zip with one entry climbing out of the destination and one proper bundle file.
    const std::string hostile = zip_of(dir_ / "scratch.zip", {{"../escaped", "x"}, {"B.kvo/Contents/Linux/B", "zip"}});
    struct Case {
        const char *what;
        std::vector<std::tuple<std::string, t_fourcc, std::string, long>> entries;
        // What xpcoll_writemachoextern must return: 0 when a bundle is written, -1 when it is
        // refused.
        short result;
        std::vector<std::pair<std::string, std::string>> files; // path below dest, bytes ("-": absent)
    } cases[] = {
        {"no executable part", {{"B.kvo", kILAX, "m", 0}, {"b/plist", kTEXT, kPlist, 0}}, -1, {{"B.kvo", "-"}}},
        {"no plist part",
         {{"B.kvo", kILAX, "m", 0}, {"b/executable", kTEXT, "exe", 0}},
         0,
         {{"B.kvo/Contents/Linux/B", "exe"}, {"B.kvo/Contents/Info.plist", "-"}, {"B.kvo/Contents/PkgInfo", "-"}}},
        {"a name leaving the folder", {{"../B.kvo", kILAX, "m", 0}, {"../b/executable", kTEXT, "exe", 0}}, -1, {{"B.kvo", "-"}}},
        {"a resource file leaving the folder",
         {{"B.kvo", kILAX, "m", 0}, {"b/executable", kTEXT, "exe", 0}, {"b/resfile/../../../../escaped", kTEXT, "x", 0}},
         0,
         {{"B.kvo/Contents/Linux/B", "exe"}}},
        {"a zip part leaving the folder falls back to the parts",
         {{"B.kvo", kILAX, "m", 0}, {"b/zipfile", kTEXT, hostile, 0}, {"b/executable", kTEXT, "exe", 0}},
         0,
         {{"B.kvo/Contents/Linux/B", "exe"}}},
    };
    for (const Case &k : cases) {
        // Writing into dest/inner means a name climbing one level would land in dest, where the
        // checks below look.
        const fs::path dest = dir_ / "dest" / "inner";
        fs::remove_all(dir_ / "dest");
        fs::create_directories(dest);
        write("b.kvf", k.entries);
        t_xpcoll *c = xpcoll_open("b.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
        ASSERT_NE(c, nullptr) << k.what;
        // The first entry written is the bundle's main entry.
        t_xpcentry *main = xpcoll_getentryat(c, 0);
        kivo::test::PostCapture capture;
        // The lookup name and the file name come from the main entry, and the rebuild goes to
        // dest.
        EXPECT_EQ(xpcoll_writemachoextern(c, main, main->lookupname->name, main->name->name,
                                          path_fromnativefolder(dest.c_str()), 0),
                  k.result)
            << k.what;
        for (const auto &[file, want] : k.files) {
            if (want == "-") EXPECT_FALSE(fs::exists(dest / file)) << k.what << ": " << file;
            else EXPECT_EQ(bytes_of(dest / file), want) << k.what << ": " << file;
        }
        // None of the escapes may have produced a file outside dest/inner, whatever the case's
        // result.
        EXPECT_FALSE(fs::exists(dir_ / "dest" / "escaped")) << k.what;
        EXPECT_FALSE(fs::exists(dir_ / "escaped")) << k.what;
        EXPECT_FALSE(fs::exists(dir_ / "dest" / "B.kvo")) << k.what;
        xpcoll_free(c);
    }
    fs::remove_all(dir_ / "dest");
}

// A rebuild never writes into the file an earlier load mapped: the old
// executable keeps its bytes, the new one is a new file, and what the
// earlier copy held beside it is gone.
TEST_F(Collectives, ARebuildReplacesTheEarlierCopyWithoutWritingIntoIt) {
    const fs::path dest = dir_ / "dest";
    fs::create_directories(dest);
    const short destid = path_fromnativefolder(dest.c_str());
    // Writes a one-part collective with the given executable and rebuilds R.kvo from it into dest.
    auto rebuild = [&](const std::string &exe) {
        write("r.kvf", {{"R.kvo", kILAX, "m", 0}, {"r/executable", kTEXT, exe, 0}});
        t_xpcoll *c = xpcoll_open("r.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
        ASSERT_NE(c, nullptr);
        t_xpcentry *main = xpcoll_getentryat(c, 0);
        EXPECT_EQ(xpcoll_writemachoextern(c, main, "r.kvo", "R.kvo", destid, 1), 0);
        xpcoll_free(c);
    };
    rebuild("first version");
    const fs::path exe = dest / "R.kvo" / "Contents" / "Linux" / "R";
    // A file the collective does not hold, placed inside the first copy.
    std::ofstream(dest / "R.kvo" / "stale.txt") << "left over";
    // Holding the old executable open keeps its file readable even after it is replaced.
    const int held = ::open(exe.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    rebuild("second");
    char buf[64] = {};
    // The held descriptor still reads the first bytes, so the second rebuild made a new file
    // rather than writing into the old one.
    const ssize_t n = ::pread(held, buf, sizeof buf, 0);
    ::close(held);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "first version");
    EXPECT_EQ(bytes_of(exe), "second");
    // The whole earlier bundle was replaced, so the extra file is gone.
    EXPECT_FALSE(fs::exists(dest / "R.kvo" / "stale.txt"));
}

// Entries flagged for extraction come out into the collective's own
// temporary folder when it opens; one whose name is no plain file name is
// skipped and the collective still opens.
TEST_F(Collectives, FlaggedAssetsAreExtractedAndUnsafeNamesSkipped) {
    // Flag 0x08 marks an entry for extraction on open. The second entry's name climbs out of the
    // folder, and the third is not flagged.
    write("assets.kvf", {{"notes.txt", kTEXT, "hello", 0x08}, {"../outside.txt", kTEXT, "no", 0x08},
                         {"kept.txt", kTEXT, "in", 0}});
    t_xpcoll *c = xpcoll_open("assets.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    // Each open collective has its own temporary folder.
    const fs::path temp = native(xpcoll_gettemppath_forinstance(c));
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(bytes_of(temp / "notes.txt"), "hello");
    EXPECT_FALSE(fs::exists(temp / "kept.txt"));
    // The climbing name wrote nothing to the folder above.
    EXPECT_FALSE(fs::exists(temp.parent_path() / "outside.txt"));
    xpcoll_free(c);
    // Freeing the collective removes its folder too.
    EXPECT_FALSE(fs::exists(temp)) << "the temporary folder goes with its collective";
}

} // namespace unit_app_collectives_test
