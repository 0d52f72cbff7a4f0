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
#include <string>
#include <vector>

#include <zip.h>

#include "files/path_internal.h"
#include "kivo/json.h"
#include "files/loading_internal.h"
#include "projects/dependencylist.h"
#include "projects/packages.h"
#include "projects/xpcoll.h"
#include "tests/app/kivo_app_test.h"

namespace unit_app_collectives_test {

namespace fs = std::filesystem;

std::vector<unsigned char> slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string all(kivo::test::PostCapture &c) {
    std::string out;
    for (const auto &e : c.take()) out += e.text + "\n";
    return out;
}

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
        dir_ = fs::temp_directory_path() / ("kivo-coll-" + std::to_string(static_cast<long>(::getpid())));
        fs::create_directories(dir_);
        path_ = path_fromnativefolder(dir_.c_str());
        ASSERT_NE(path_, 0);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a collective of (name, type, bytes, flags) entries.
    void write(const char *file, const std::vector<std::tuple<std::string, t_fourcc, std::string, long>> &entries) {
        t_xpcoll *c = nullptr;
        ASSERT_EQ(xpcoll_beginwrite(file, path_, &c), 0);
        EXPECT_EQ(xpcoll_getvol(c), 0); // a collective being written answers no search
        for (const auto &[name, type, bytes, flags] : entries) {
            t_handle h = sysmem_newhandle(bytes.size());
            if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
            EXPECT_NE(xpcoll_addhandle(c, h, name.c_str(), type, 0, 0, flags, 0), nullptr);
            sysmem_freehandle(h);
        }
        EXPECT_EQ(xpcoll_endwrite(c), 0);
        xpcoll_free(c);
    }

    fs::path dir_;
    short path_ = 0;
};

TEST_F(Collectives, EmptyCollectiveIsTheHeaderAndAnEmptyDirectory) {
    write("empty.kvf", {});
    EXPECT_EQ(hex(slurp(dir_ / "empty.kvf")), "6b764063000000100000000000000010646c737400000008");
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
    for (const Case &k : cases) {
        write("n.kvf", {{k.name, KIVO_FOURCC('T', 'E', 'X', 'T'), "x", 0}});
        const auto b = slurp(dir_ / "n.kvf");
        const std::string s(b.begin(), b.end());
        const size_t at = s.find("fnam");
        ASSERT_NE(at, std::string::npos) << k.name;
        const uint32_t size = (uint32_t(b[at + 4]) << 24) | (uint32_t(b[at + 5]) << 16) | (uint32_t(b[at + 6]) << 8) | b[at + 7];
        EXPECT_EQ(size, k.size) << "'" << k.name << "'";
    }
}

TEST_F(Collectives, ReadBackFindsNamesWithoutCaseAndNumbersVolumesInOrder) {
    write("two.kvf", {{"patch.json", KIVO_FOURCC('J', 'S', 'O', 'N'), "{}", 0x11},
                      {"plug", KIVO_FOURCC('x', 'c', 'f', 'm'), "", 0},
                      {"secret", KIVO_FOURCC('T', 'E', 'X', 'T'), "s", 0x02}});
    t_xpcoll *a = xpcoll_open("two.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    t_xpcoll *b = xpcoll_open("two.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_GE(xpcoll_getvol(a), 10);
    EXPECT_EQ(xpcoll_getvol(b), xpcoll_getvol(a) + 1);
    t_xpcentry *e = xpcoll_getnamedentry(a, "Patch.JSON");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name->name, "patch.json");
    EXPECT_EQ(xpcoll_getnamedentry(a, nullptr), e); // the main entry
    ASSERT_NE(xpcoll_getnamedentry(a, "plug"), nullptr);
    EXPECT_EQ(xpcoll_getnamedentry(a, "plug")->type, KIVO_FOURCC('i', 'L', 'a', 'F'));
    EXPECT_EQ(xpcoll_getnamedentry(a, "secret"), nullptr); // hidden
    // The entry opens as a region of the file.
    t_filehandle fh = nullptr;
    ASSERT_EQ(xpcoll_openfile("patch.json", xpcoll_getvol(a), &fh, PATH_READ_PERM), 0);
    char buf[8] = {};
    t_ptr_size n = sizeof buf;
    sysfile_read(fh, &n, buf);
    EXPECT_EQ(std::string(buf, n), "{}");
    sysfile_close(fh); // the last reference: the collective goes
    EXPECT_EQ(xpcoll_fromvolid(xpcoll_getvol(b)), b);
    xpcoll_free(b);
}

TEST_F(Collectives, HostileDirectoriesAreRefusedWithAnError) {
    write("good.kvf", {{"a.txt", KIVO_FOURCC('T', 'E', 'X', 'T'), "hello", 0}});
    const auto good = slurp(dir_ / "good.kvf");
    const std::string s(good.begin(), good.end());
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
    for (const Case &k : cases) {
        auto b = good;
        b[k.at] = k.value >> 24;
        b[k.at + 1] = (k.value >> 16) & 0xff;
        b[k.at + 2] = (k.value >> 8) & 0xff;
        b[k.at + 3] = k.value & 0xff;
        std::ofstream(dir_ / "bad.kvf", std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
        kivo::test::PostCapture capture;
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
            const bool link = n[0] == '@';
            if (link) n.erase(0, 1);
            zip_source_t *src = zip_source_buffer(z, link ? "/etc/passwd" : "data", link ? 11 : 4, 0);
            const zip_int64_t i = zip_file_add(z, n.c_str(), src, 0);
            ASSERT_GE(i, 0) << n;
            if (link) zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, 0120777u << 16);
        }
        ASSERT_EQ(zip_close(z), 0);
    }
    t_object *zip = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivozlib")));
    ASSERT_NE(zip, nullptr);
    for (const char *name : {"up", "abs", "back", "link"}) {
        const fs::path out = dir_ / (std::string("out-") + name);
        const std::string archive = (dir_ / (std::string(name) + ".zip")).string();
        kivo::test::PostCapture capture;
        EXPECT_NE(object_method(zip, gensym("unzip"), archive.c_str(), out.c_str()), nullptr) << name;
        EXPECT_FALSE(fs::exists(out / "p")) << name;
    }
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    const fs::path out = dir_ / "out-ok";
    EXPECT_EQ(object_method(zip, gensym("unzip"), (dir_ / "ok.zip").c_str(), out.c_str()), nullptr);
    EXPECT_TRUE(fs::exists(out / "p" / "a.txt"));
    object_free(zip);
}

TEST_F(Collectives, DependencyBuildStoresThePatcherAndTheFilesItUses) {
    std::ofstream(dir_ / "kvtabs.kivopat")
        << R"({"patcher":{"fileversion":1,"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj","text":"print inside","numinlets":1,"numoutlets":0,"patching_rect":[10,10,80,22]}}],"lines":[]}})";
    std::ofstream(dir_ / "kvttop.kivopat")
        << R"({"patcher":{"fileversion":1,"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj","text":"kvtabs","numinlets":0,"numoutlets":0,"patching_rect":[10,10,80,22]}}],"lines":[]}})";
    std::ofstream(dir_ / "kvtdata.txt") << "payload";
    t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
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
    atom_setlong(av, 0);
    atom_setsym(av + 1, gensym("kvtdata.txt"));
    atom_setlong(av + 2, 0);
    atom_setsym(av + 3, gensym("TEXT"));
    t_atom rv;
    EXPECT_EQ(object_method_typed(list, gensym("addfiletype"), 4, av, &rv), 0);
    EXPECT_NE(find("kvtdata.txt"), "<none>");

    ASSERT_EQ(dependencylist_buildcollective(list, "kvtbuilt.kvf", path_), 0);
    object_free(list);
    object_free(p);
    path_removefromlist(search, path_);
    t_xpcoll *c = xpcoll_open("kvtbuilt.kvf", path_, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_NE(c, nullptr);
    t_xpcentry *main = xpcoll_getnamedentry(c, nullptr);
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->name->name, "kvttop.kivopat");
    EXPECT_EQ(main->flags, 0x11);
    EXPECT_EQ(main->type, KIVO_FOURCC('J', 'S', 'O', 'N'));
    ASSERT_NE(xpcoll_getnamedentry(c, "kvtabs.kivopat"), nullptr);
    ASSERT_NE(xpcoll_getnamedentry(c, "kvtdata.txt"), nullptr);
    EXPECT_EQ(xpcoll_getnamedentry(c, "kvtdata.txt")->size, 7u);
    xpcoll_free(c);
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
        ASSERT_EQ(jsonreader_parse(r, k.json, &a), 0) << k.json;
        object_free(r);
        auto *info = static_cast<t_dictionary *>(atom_getobj(&a));
        kivo::test::PostCapture capture;
        EXPECT_EQ(packages_verifyversions(gensym("P"), info), k.loads) << k.json;
        const std::string posted = all(capture);
        if (k.warning) EXPECT_NE(posted.find(k.warning), std::string::npos) << k.json << posted;
        object_free(info);
    }
}

TEST(PackageChecks, TheUserFolderIdIsDomainFourWhateverRootsResolved) {
    packages_initpaths();
    // An unresolved root is 0, so it never takes the user folder's id.
    EXPECT_EQ(packages_pathtodomain(gensym("Foo"), 32767), 4);
    EXPECT_EQ(packages_pathtodomain(gensym("Foo"), -30000), 0);
}

// What an object's "fileusage" method declares, as the messages the
// dependency list evaluates: names with a folder keep their last component,
// names without one are looked up, and a package nobody has is refused.
TEST_F(Collectives, FileUsageDeclarationsAreHeadedMessages) {
    std::ofstream(dir_ / "kvtfound.txt") << "x";
    t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
    path_build(search, path_, 0);
    t_binbuf *b = binbuf_new();
    fileusage_addfile(b, 1, "some/where/kvtpic.png", 7);
    fileusage_addfile(b, 0, "kvtfound.txt", 0);
    fileusage_addfile(b, 0, "kvtnowhere.txt", 0);
    fileusage_addfiletype(b, 0, "a/kvtdata.txt", 3, KIVO_FOURCC('T', 'E', 'X', 'T'));
    fileusage_addfilename(b, 1, "kvtname.txt");
    fileusage_addpathname(b, 0, "kvtpath.txt");
    fileusage_copyfolder(b, "kvtfolder", 5);
    fileusage_makefolder(b, "kvtmade");
    kivo::test::PostCapture capture;
    fileusage_addpackage(b, "NoSuchPackageHere");
    EXPECT_NE(all(capture).find("unable to locate package 'NoSuchPackageHere', could not add to standalone"),
              std::string::npos);
    path_removefromlist(search, path_);
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    ASSERT_EQ(binbuf_totext(b, h, &size), 0);
    std::string text(*h, size);
    sysmem_freehandle(h);
    std::replace(text.begin(), text.end(), '\r', ' ');
    object_free(b);
    const std::string want = "#CX addfile 1 kvtpic.png 7; #CX addfile 0 kvtfound.txt " + std::to_string(path_) +
                             "; #CX addfile 0 kvtnowhere.txt 0; #CX addfiletype 0 kvtdata.txt 3 TEXT; "
                             "#CX addfilename 1 kvtname.txt; #CX addpathname 0 kvtpath.txt; "
                             "#CX copyfolder kvtfolder 5; #CX makefolder kvtmade;";
    EXPECT_EQ(text.substr(0, text.find_last_not_of(" \n\0") + 1), want);
}

} // namespace unit_app_collectives_test
