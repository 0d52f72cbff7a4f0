// Device files: the chunk reader against hand-made and damaged bytes, the
// device load through the document route (top patcher, load table, loads
// that must make nothing), the version check, and the image "makeakvd"
// writes, including a write that fails part-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "files/devicefile.h"
#include "files/loading_internal.h"
#include "kivo/alerts.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "search_fixture.h"
#include "tests/patcher/standin_boxes.h"

namespace {

using kivo::test::PostCapture;
namespace fs = std::filesystem;

// Encodes n as 4 bytes, low byte first. For example, 4 gives 04 00 00 00 and 0xFFFFFFF0 gives F0
// FF FF FF.
std::string le32(uint32_t n) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return s;
}

// Builds a 4-byte tag, a little-endian size and the data, with no padding. chunk("ampf", "iiii")
// is 12 bytes.
std::string chunk(const std::string &tag, const std::string &data) { return tag + le32(static_cast<uint32_t>(data.size())) + data; }

// The smallest device layout: the kind in an "ampf" chunk, then the patcher text in a "ptch"
// chunk.
std::string device(const std::string &kind, const std::string &patcher) {
    return chunk("ampf", kind) + chunk("ptch", patcher);
}

// A one-box patcher, used as the "ptch" data of valid devices and as the source file for makeakvd.
const char *kTiny = R"({"patcher":{"boxes":[{"box":{"kivoclass":"tbox","held":"loadbang"}}]}})";

// ---- the chunk reader, over memory

struct Read {
    // 0 for a chunk read, -1 for every failure these cases expect.
    long result;
    std::string tag;
    // On success, the chunk's size from its header. Each read presets it to 77, so the 0 expected
    // on failure shows the reader cleared it.
    uint32_t size;
    std::string data;
};

// Each read of a scan from the start with the tags asked in turn.
std::vector<Read> scan(const std::string &bytes, const std::vector<std::string> &wanted) {
    // An empty file gets a zero-size handle and no copy. Reads continue from wherever the previous
    // read stopped, so asking for a tag that was already passed fails.
    t_handle h = sysmem_newhandle(bytes.size());
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    t_filehandle fh = nullptr;
    EXPECT_EQ(sysfile_openhandle(h, 0, &fh), 0);
    std::vector<Read> out;
    for (const std::string &w : wanted) {
        // An empty wanted string asks for tag 0. In the first case this takes whichever chunk
        // comes next.
        t_fourcc tag = w.empty() ? 0 : KIVO_FOURCC(w[0], w[1], w[2], w[3]);
        uint32_t size = 77;
        // The address of h is used only as a non-null marker. Any failing read must overwrite it
        // with nullptr, which the else branch checks.
        t_handle data = reinterpret_cast<t_handle>(&h); // any non-null: must be cleared
        Read r{loader_loadakvd_nextblock_oftype(fh, &tag, &size, &data), "", size, ""};
        // The fourcc holds the first tag character in its high byte, so the text is rebuilt from
        // the highest byte down. A tag of 0 stays "".
        if (tag) r.tag = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
        if (r.result == 0 && data) {
            r.data.assign(*data, sysmem_handlesize(data));
            sysmem_freehandle(data);
        } else {
            EXPECT_EQ(data, nullptr) << "outputs are cleared on failure";
        }
        out.push_back(r);
    }
    sysfile_close(fh);
    sysmem_freehandle(h);
    return out;
}

TEST(DeviceChunks, ReadsTaggedChunksAndRefusesWhatTheFileCannotHold) {
    // Sizes: ampf 4, anno 3 (the nul included), ptch 2. After the third chunk the file is used up,
    // so a fourth read fails.
    const std::string good = chunk("ampf", "iiii") + chunk("anno", std::string("hi\0", 3)) + chunk("ptch", "{}");
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::string> wanted;
        std::vector<Read> expect;
    } cases[] = {
        {"every chunk in order, none padded", good, {"", "", "", ""},
         {{0, "ampf", 4, "iiii"}, {0, "anno", 3, std::string("hi\0", 3)}, {0, "ptch", 2, "{}"}, {-1, "", 0, ""}}},
        {"asking by tag skips the others", good, {"ptch", "ampf"}, {{0, "ptch", 2, "{}"}, {-1, "", 0, ""}}},
        {"an empty chunk", chunk("ptch", ""), {"ptch"}, {{0, "ptch", 0, ""}}},
        {"empty file", "", {""}, {{-1, "", 0, ""}}},
        {"a tag cut short", "amp", {""}, {{-1, "", 0, ""}}},
        {"a size cut short", "ampf\x04\x00", {""}, {{-1, "", 0, ""}}},
        {"data one byte short", chunk("ampf", "aaaa").substr(0, 11), {""}, {{-1, "", 0, ""}}},
        {"a size of 4 GiB in a tiny file", "ptch" + le32(0xFFFFFFFFu) + "{}", {"ptch"}, {{-1, "", 0, ""}}},
        {"a huge chunk skipped on the way", "anno" + le32(0xFFFFFFF0u) + chunk("ptch", "{}"), {"ptch"},
         {{-1, "", 0, ""}}},
    };
    for (const Case &c : cases) {
        std::vector<Read> got = scan(c.bytes, c.wanted);
        ASSERT_EQ(got.size(), c.expect.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].result, c.expect[i].result) << c.what << ", read " << i;
            EXPECT_EQ(got[i].tag, c.expect[i].tag) << c.what << ", read " << i;
            EXPECT_EQ(got[i].size, c.expect[i].size) << c.what << ", read " << i;
            EXPECT_EQ(got[i].data, c.expect[i].data) << c.what << ", read " << i;
        }
    }
}

// ---- files

class DeviceFileTest : public kivo::test::SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        // lib_ is the folder id of the fixture's "lib" directory, used as the volume for the loads
        // and makeakvd.
        lib_ = folder("lib");
    }
    short lib_ = 0;
};

// The "ptch" data of a device file read inside a device-load context, and
// the "akvdtype" the reader left in the context.
TEST_F(DeviceFileTest, ReadsThePatcherAfterTheKindAndReportsKnownKinds) {
    // -1 as akvdtype means the context dictionary has no "akvdtype" after the read.
    struct Case {
        const char *what;
        std::string bytes;
        long result;
        t_atom_long akvdtype; // -1: absent
    } cases[] = {
        {"ampf, anno, ptch", chunk("ampf", "iiii") + chunk("anno", std::string("x\0", 2)) + chunk("ptch", "P"), 0,
         KIVO_FOURCC('i', 'i', 'i', 'i')},
        {"ampf, ptch", device("mmmm", "P"), 0, KIVO_FOURCC('m', 'm', 'm', 'm')},
        {"an unknown kind still loads", device("abcd", "P"), 0, -1},
        // The kind is read where it is found, but no patcher follows it.
        {"ptch before ampf", chunk("ptch", "P") + chunk("ampf", "aaaa"), -1, KIVO_FOURCC('a', 'a', 'a', 'a')},
        {"no ampf", chunk("ptch", "P"), -1, -1},
        {"ampf of 2 bytes", chunk("ampf", "aa") + chunk("ptch", "P"), -1, -1},
        {"no ptch", chunk("ampf", "aaaa"), -1, KIVO_FOURCC('a', 'a', 'a', 'a')},
        {"a cut-off ptch", device("aaaa", "PPPP").substr(0, 22), -1, KIVO_FOURCC('a', 'a', 'a', 'a')},
    };
    for (const Case &c : cases) {
        put("lib/d.akvd", c.bytes);
        t_dictionary *info = dictionary_new();
        // The device-load context makes info what fileutils_get_akvd_info returns until
        // eventcontext_end. After the loop, no context is left open.
        eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_AKVD, info, nullptr);
        ASSERT_EQ(fileutils_get_akvd_info(), info);
        t_handle data = nullptr;
        EXPECT_EQ(loader_loadakvd_tohandle("d.akvd", lib_, &data), c.result) << c.what;
        eventcontext_end();
        if (c.result == 0) {
            ASSERT_NE(data, nullptr) << c.what;
            EXPECT_EQ(std::string(*data, sysmem_handlesize(data)), "P") << c.what;
        } else {
            EXPECT_EQ(data, nullptr) << c.what;
        }
        if (data) sysmem_freehandle(data);
        t_atom_long kind = -1;
        dictionary_getlong(info, gensym("akvdtype"), &kind);
        EXPECT_EQ(kind, c.akvdtype) << c.what;
        object_free(info);
    }
    EXPECT_EQ(fileutils_get_akvd_info(), nullptr);
    // A missing file fails outside any device-load context as well.
    t_handle none = nullptr;
    EXPECT_EQ(loader_loadakvd_tohandle("missing.akvd", lib_, &none), -1);
}

TEST_F(DeviceFileTest, FirstPatcherMadeIsTheDeviceAndCarriesItsFile) {
    namespace sb = kivo::test::patcher;
    // install fails when the patcher class is missing or real box classes are present; the test is
    // then skipped rather than failed.
    if (!sb::install()) GTEST_SKIP() << "no patcher class, or real box classes present";
    // The top patcher holds a subpatcher: only the top is the device.
    put("lib/nest.akvd", device("aaaa", R"({"patcher":{"boxes":[
        {"box":{"kivoclass":"tbox","held":"loadbang"}},
        {"box":{"kivoclass":"tbox","sub":{"boxes":[{"box":{"kivoclass":"tbox","held":"other"}}]}}}]}})"));
    sb::calls().clear();
    PostCapture posts;
    auto *p = static_cast<t_object *>(fileload("nest.akvd", lib_));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(loader_lastloadfailed(), 0);
    // The subpatcher's box gets its loadbang before the top's. Each box gets exactly one, after
    // the whole load.
    EXPECT_EQ(sb::calls(), (std::vector<std::string>{"loadbang other", "loadbang loadbang"}))
        << "one loadbang for each, at the end of the load";
    t_object *dummy = nullptr;
    // The top patcher carries the device mark, along with the folder and file name it was loaded
    // from.
    EXPECT_EQ(object_obex_lookup(p, gensym("##akvd##"), &dummy), KIVO_ERR_NONE);
    t_atom_long vol = 0;
    EXPECT_EQ(object_obex_lookuplong(p, gensym("###pluginvol###"), &vol), KIVO_ERR_NONE);
    EXPECT_EQ(vol, lib_);
    t_symbol *file = nullptr;
    EXPECT_EQ(object_obex_lookupsym(p, gensym("###pluginfilename###"), &file), KIVO_ERR_NONE);
    EXPECT_EQ(file, gensym("nest.akvd"));

    // The second box of the top patcher is the one holding the subpatcher.
    t_object *subbox = jbox_get_nextobject(jpatcher_get_firstobject(p));
    ASSERT_NE(subbox, nullptr);
    auto *holder = reinterpret_cast<sb::SubHolder *>(jbox_get_object(subbox));
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(holder->patcher, nullptr);
    EXPECT_NE(object_obex_lookup(holder->patcher, gensym("##akvd##"), &dummy), KIVO_ERR_NONE)
        << "a subpatcher is not the device";

    // The table used during the load must be gone afterwards, or the next patcher made would pick
    // it up.
    EXPECT_EQ(gensym("##nextobexprototype##")->thing, nullptr) << "the load table is not left behind";
    EXPECT_EQ(fileutils_get_akvd_info(), nullptr);
    EXPECT_TRUE(posts.texts(POST_KIND_ERROR).empty());
    object_free(p);

    // A patcher built later, outside any device load, is no device.
    auto *plain = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 0, nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(object_obex_lookup(plain, gensym("##akvd##"), &dummy), KIVO_ERR_NONE);
    object_free(plain);
}

// A damaged device loads nothing, counts as a failed file (a run that
// names it on the command line exits 1) and says what is wrong with it.
TEST_F(DeviceFileTest, DamagedDevicesLoadNothingFailAndSayWhy) {
    namespace sb = kivo::test::patcher;
    if (!sb::install()) GTEST_SKIP() << "no patcher class, or real box classes present";
    // Each case writes bad.akvd afresh. The error texts are parts of the final error line; the
    // last error must start with "bad.akvd: can't open: ".
    const std::string good = device("aaaa", kTiny);
    const struct {
        const char *what;
        std::string bytes;
        const char *error;
    } cases[] = {
        {"ampf of 2 bytes", chunk("ampf", "aa") + chunk("ptch", kTiny), "its \"ampf\" chunk is too short"},
        {"a cut-off ptch", good.substr(0, good.size() - 5), "no \"ptch\" chunk, or a chunk larger than the file"},
        {"ptch before ampf", chunk("ptch", kTiny) + chunk("ampf", "aaaa"), "no \"ptch\" chunk"},
        {"a 4 GiB ptch", chunk("ampf", "aaaa") + "ptch" + le32(0xFFFFFFFFu) + kTiny, "a chunk larger than the file"},
        {"an empty ptch", device("aaaa", ""), "its patcher is empty"},
        {"an empty file", "", "no \"ampf\" chunk"},
        {"a collective image", device("aaaa", std::string("kv@c\0\0\0\0", 8)), "could not be loaded"},
    };
    for (const auto &c : cases) {
        put("lib/bad.akvd", c.bytes);
        sb::calls().clear();
        PostCapture posts;
        EXPECT_EQ(fileload("bad.akvd", lib_), nullptr) << c.what;
        EXPECT_EQ(loader_lastloadfailed(), 1) << c.what;
        const auto errors = posts.texts(POST_KIND_ERROR);
        ASSERT_FALSE(errors.empty()) << c.what;
        // rfind with position 0 returns 0 only when the line starts with the prefix.
        EXPECT_EQ(errors.back().rfind("bad.akvd: can't open: ", 0), 0u) << errors.back();
        EXPECT_NE(errors.back().find(c.error), std::string::npos) << errors.back();
        // No loadbang may run and no load table or device context may be left, whichever check
        // failed.
        EXPECT_TRUE(sb::calls().empty()) << c.what;
        EXPECT_EQ(gensym("##nextobexprototype##")->thing, nullptr) << c.what;
        EXPECT_EQ(fileutils_get_akvd_info(), nullptr) << c.what;
    }
}

// A device whose patcher could not fit in the memory left is refused
// before any chunk is read: here a sparse file of 256 GiB.
TEST_F(DeviceFileTest, ADeviceTooLargeForTheMemoryLeftIsRefusedBeforeItIsRead) {
    namespace sb = kivo::test::patcher;
    if (!sb::install()) GTEST_SKIP() << "no patcher class, or real box classes present";
    // The ptch header claims 0xFFFFFFF0 bytes. resize_file then makes the file 2^38 bytes, which
    // the error reports as 262144 MB (2^38 / 2^20). Filesystems that cannot make the file skip the
    // test.
    put("lib/huge.akvd", chunk("ampf", "aaaa") + "ptch" + le32(0xFFFFFFF0u) + "{\"patcher\":{\"boxes\":[");
    std::error_code ec;
    std::filesystem::resize_file(at("lib/huge.akvd"), (1ull << 38), ec);
    if (ec) GTEST_SKIP() << "cannot make a sparse file here";
    PostCapture posts;
    EXPECT_EQ(fileload("huge.akvd", lib_), nullptr);
    EXPECT_EQ(loader_lastloadfailed(), 1);
    const auto errors = posts.texts(POST_KIND_ERROR);
    // Exactly one error is posted, so the refusal comes before any chunk-read error could add
    // another.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("huge.akvd: can't open: a device file of 262144 MB needs more memory than the"),
              std::string::npos)
        << errors[0];
}

TEST_F(DeviceFileTest, NewerPatcherVersionWarnsAndStillBuilds) {
    namespace sb = kivo::test::patcher;
    if (!sb::install()) GTEST_SKIP() << "no patcher class, or real box classes present";
    t_object *app = gensym("kivo")->thing;
    // Skipped when there is no application object, or it has no "checkpatcherversion" method.
    if (!app || !object_getmethod(app, gensym("checkpatcherversion"))) GTEST_SKIP() << "no application object";
    const std::string newer =
        R"({"patcher":{"appversion":{"major":99,"minor":1,"revision":2},"boxes":[{"box":{"kivoclass":"tbox","held":"loadbang"}}]}})";
    const std::string current =
        R"({"patcher":{"appversion":{"major":7,"minor":3,"revision":3},"boxes":[]}})";
    PostCapture posts;
    sb::calls().clear();
    auto *p = static_cast<t_object *>(lowload_jpatcher_fromakvd_data(gensym("v.akvd"), newer.data(), newer.size(), nullptr));
    ASSERT_NE(p, nullptr);
    // The patcher from version 99 is still built: its box gets the loadbang.
    EXPECT_EQ(sb::calls(), std::vector<std::string>{"loadbang loadbang"});
    std::vector<std::string> lines = posts.texts(POST_KIND_POST);
    // The warning is five post lines; the first two are checked word for word, including the
    // running version 7.3.3.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "You are opening a patcher or device created with Kivo 99 in an older");
    EXPECT_EQ(lines[1], "version of the software (7.3.3). It's possible that everything");
    object_free(p);

    p = static_cast<t_object *>(lowload_jpatcher_fromakvd_data(gensym("v.akvd"), current.data(), current.size(), nullptr));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(posts.texts(POST_KIND_POST).empty()) << "this generation's files load without a word";
    object_free(p);
}

// ---- writing

class MakeDeviceTest : public DeviceFileTest {
protected:
    std::string read(const std::string &rel) const {
        FILE *f = std::fopen(at(rel).c_str(), "rb");
        // "<missing>" compares unequal to any expected content, so an absent file fails the check
        // with a readable value.
        if (!f) return "<missing>";
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }
    // The file names in lib, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(at("lib"))) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    void publish() {
        // Adds lib to the search path and rebuilds the cache, so makeakvd can find x.kivopat by
        // name alone.
        path_build(pathlist_get(PATHLIST_SEARCH), lib_, 1);
        ASSERT_EQ(path_buildcache(), 0);
    }
};

TEST_F(MakeDeviceTest, WritesTheChunkLayoutBesideThePatcher) {
    const std::string patcher = kTiny;
    put("lib/x.kivopat", patcher);
    publish();
    struct Case {
        const char *what;
        std::vector<t_atom> atoms;
        std::string expect;
    } cases[] = {
        {"audio and a name", {kivo::test::Y("audio"), kivo::test::Y("x.kivopat")}, device("aaaa", patcher)},
        {"the name alone", {kivo::test::Y("x.kivopat")}, device("aaaa", patcher)},
        {"an empty kind", {kivo::test::Y(""), kivo::test::Y("x.kivopat")}, device("aaaa", patcher)},
        {"m", {kivo::test::Y("m"), kivo::test::Y("x.kivopat")}, device("mmmm", patcher)},
        {"instrument", {kivo::test::Y("instrument"), kivo::test::Y("x.kivopat")}, device("iiii", patcher)},
        {"name, folder and annotation",
         {kivo::test::Y("midi"), kivo::test::Y("x.kivopat"), kivo::test::L(lib_), kivo::test::Y("Hello")},
         chunk("ampf", "mmmm") + chunk("anno", std::string("Hello\0", 6)) + chunk("ptch", patcher)},
    };
    for (Case &c : cases) {
        // The old output is removed, so every case checks a file it wrote itself.
        fs::remove(at("lib/x.akvd"));
        akvd_makeakvd(static_cast<long>(c.atoms.size()), c.atoms.data());
        EXPECT_EQ(read("lib/x.akvd"), c.expect) << c.what;
    }
    // After the last case: ampf 12 + anno 8+6 + ptch header 8 = 34 bytes besides the patcher,
    // which is 29 + 5.
    EXPECT_EQ(read("lib/x.akvd").size(), 29 + patcher.size() + 5);
    EXPECT_EQ(listing(), (std::vector<std::string>{"x.akvd", "x.kivopat"})) << "no temporary left";
}

TEST_F(MakeDeviceTest, WritesNothingForMissingOrEmptyPatchers) {
    put("lib/empty.kivopat", "");
    put("lib/x.akvd", "old device");
    publish();
    PostCapture posts;
    std::vector<t_atom> missing = {kivo::test::Y("audio"), kivo::test::Y("nowhere.kivopat")};
    // A missing patcher posts one error. An empty one writes nothing and posts none, and the old
    // x.akvd is left in place.
    akvd_makeakvd(2, missing.data());
    std::vector<t_atom> empty = {kivo::test::Y("audio"), kivo::test::Y("empty.kivopat")};
    akvd_makeakvd(2, empty.data());
    // Without a name the open dialog asks; a suppressed one is cancelled.
    const long suppressed = g_kivo_testing_dialogsuppress;
    // The flag is restored after the two calls, so later tests see the dialogs as before.
    g_kivo_testing_dialogsuppress = 1;
    std::vector<t_atom> kindonly = {kivo::test::Y("audio")};
    akvd_makeakvd(1, kindonly.data());
    akvd_makeakvd(0, nullptr);
    g_kivo_testing_dialogsuppress = suppressed;
    EXPECT_EQ(listing(), (std::vector<std::string>{"empty.kivopat", "x.akvd"}));
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"makeakvd: nowhere.kivopat: file not found"});
}

// A write that fails part-way (the file-size limit stands in for a full
// disk) leaves the older device whole and no temporary beside it.
TEST_F(MakeDeviceTest, FailedWriteKeepsTheOldDevice) {
    // The patcher is over 64 KiB and the write limit is 16 KiB, so the write stops part-way.
    // SIGXFSZ is ignored, so going over the limit fails the write instead of ending the process.
    put("lib/x.kivopat", std::string(64 * 1024, ' ') + kTiny);
    put("lib/x.akvd", "old device");
    publish();
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    PostCapture posts;
    std::vector<t_atom> atoms = {kivo::test::Y("audio"), kivo::test::Y("x.kivopat")};
    akvd_makeakvd(2, atoms.data());
    // The limit and the handler are restored straight after the call, before any check that could
    // end the test.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(read("lib/x.akvd"), "old device");
    EXPECT_EQ(listing(), (std::vector<std::string>{"x.akvd", "x.kivopat"}));
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"Could not write x.akvd"});
}

TEST_F(MakeDeviceTest, UnwritableFolderIsReported) {
    put("lib/x.kivopat", kTiny);
    publish();
    // Read and search only, so no file can be made in lib. Full access is restored before the
    // checks so the fixture can still clear the folder.
    fs::permissions(at("lib"), fs::perms::owner_read | fs::perms::owner_exec);
    PostCapture posts;
    std::vector<t_atom> atoms = {kivo::test::Y("x.kivopat")};
    akvd_makeakvd(1, atoms.data());
    fs::permissions(at("lib"), fs::perms::owner_all);
    EXPECT_EQ(listing(), std::vector<std::string>{"x.kivopat"});
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"Could not open x.akvd for writing"});
}

} // namespace
