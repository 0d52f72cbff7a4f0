// A collective compared with the files of its entries' names on disk, and
// merged onto the disk: the actions each entry gets, the counts, what is
// written and what is backed up, unfreezing a device next to its project,
// and names that would leave the device folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "files/path_internal.h"
#include "kivo/eventcontext.h"
#include "kivo/kivo.h"
#include "projects/project_internal.h"
#include "projects/xpcoll.h"
#include "tests/support/kivo_test.h"

namespace unit_app_merge_test {

namespace fs = std::filesystem;

// Short helper that turns a C string into its interned symbol.
t_symbol *S(const char *s) { return gensym(s); }

// Every entry the fixture writes is tagged with this text type code.
constexpr t_fourcc kTEXT = KIVO_FOURCC('T', 'E', 'X', 'T');
constexpr uint64_t kOld = 3600000000ULL;   // 2018, in seconds since 1904
constexpr uint64_t kNewer = 3700000000ULL; // 2021

// Reads the whole file as binary; a file that is missing yields an empty string.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// take() empties the capture, so each call returns only the posts made since the previous one, one
// "kind: text" line each.
std::string joined(kivo::test::PostCapture &c) {
    std::string out;
    for (const auto &e : c.take()) out += std::to_string(e.kind) + ": " + e.text + "\n";
    return out;
}

// Passes a long as the pointer argument and reads the pointer-sized result back as a long, which
// is how the counts are returned.
long send(t_xpcoll *c, const char *msg, long arg = 0) {
    return static_cast<long>(reinterpret_cast<t_ptr_int>(
        object_method(reinterpret_cast<t_object *>(c), S(msg), reinterpret_cast<void *>(static_cast<t_ptr_int>(arg)))));
}

// flags holds the XPCENTRY_* bits for the entry, and moddate is in the same units as kOld.
struct Entry {
    std::string name;
    std::string bytes;
    long flags;
    uint64_t moddate;
};

class Merge : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs apart, and the folder is removed first so leftovers from an
        // aborted run do not affect this one.
        root_ = fs::temp_directory_path() / ("kivo-merge-" + std::to_string(static_cast<long>(::getpid())));
        fs::remove_all(root_);
        // "disk" holds the files that entries are compared with, "store" the collective, and "Dev"
        // the device folder that a merge writes into.
        fs::create_directories(root_ / "disk");
        fs::create_directories(root_ / "store");
        fs::create_directories(root_ / "Dev");
    }
    void TearDown() override {
        if (coll_) xpcoll_free(coll_);
        if (disk_) path_removepath(disk_);
        // A project may already be freed by the time of teardown, so only live ones are freed
        // here.
        for (t_project *p : projects_)
            if (project_islive(p)) object_free(p);
        fs::remove_all(root_);
    }
    short folder(const char *rel) { return path_fromnativefolder((root_ / rel).c_str()); }

    // A file in the disk folder with a date (seconds since 1904).
    void disk(const char *name, const std::string &bytes, uint64_t date) {
        std::ofstream(root_ / "disk" / name, std::ios::binary) << bytes;
        // The date is set after writing, because writing the file gives it the current time.
        ASSERT_EQ(path_setfilemoddate(name, folder("disk"), date), 0);
    }
    // Puts the disk folder on the search path (after its files are made).
    void search_disk() {
        disk_ = folder("disk");
        ASSERT_NE(disk_, 0);
        path_addpath(disk_, 0, 0);
    }
    // Writes and opens a collective of text entries.
    t_xpcoll *open(const std::vector<Entry> &entries) {
        t_xpcoll *w = nullptr;
        const short store = folder("store");
        // The collective is written in full (begin, add each entry, end) and then reopened, since
        // the tests work on the opened form.
        EXPECT_EQ(xpcoll_beginwrite("dev.kvf", store, &w), 0);
        for (const Entry &e : entries) {
            // An entry with no bytes gets a zero-size handle and no copy is made.
            t_handle h = sysmem_newhandle(e.bytes.size());
            if (!e.bytes.empty()) std::memcpy(*h, e.bytes.data(), e.bytes.size());
            EXPECT_NE(xpcoll_addhandle(w, h, e.name.c_str(), kTEXT, 0, 0, e.flags, e.moddate), nullptr) << e.name;
            sysmem_freehandle(h);
        }
        EXPECT_EQ(xpcoll_endwrite(w), 0);
        xpcoll_free(w);
        // The opened collective is kept in coll_ and freed in TearDown.
        coll_ = xpcoll_open("dev.kvf", store, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
        return coll_;
    }
    t_xpcentry *entry(const char *name) { return xpcoll_getnamedentry(coll_, name); }
    t_project *project(const char *rel) {
        // Each project made is recorded so TearDown can free it.
        t_project *p = project_create(S(rel), folder(rel), PROJECT_FLAG_SUPPRESSOPEN);
        if (p) projects_.push_back(p);
        return p;
    }
    // The dated backup folders under Dev/discarded.
    std::vector<fs::path> backups() {
        std::vector<fs::path> out;
        // Before any backup the folder does not exist, and the result is empty.
        if (!fs::exists(root_ / "Dev" / "discarded")) return out;
        for (const auto &d : fs::directory_iterator(root_ / "Dev" / "discarded")) out.push_back(d.path());
        return out;
    }

    fs::path root_;
    short disk_ = 0;
    t_xpcoll *coll_ = nullptr;
    std::vector<t_project *> projects_;
};

TEST_F(Merge, EachEntryGetsItsActionFromTheDiskAndTheCountsFollow) {
    disk("same.txt", "same", kOld);
    disk("changed.txt", "the disk's longer text", kNewer);
    disk("lowchanged.txt", "low, but longer on disk", kNewer);
    search_disk();
    ASSERT_NE(open({{"main.kivopat", "{}", XPCENTRY_MAIN, kOld},
                    {"missing.txt", "m", 0, kOld},
                    {"same.txt", "same", 0, kOld},
                    {"changed.txt", "device", 0, kOld},
                    {"lowmissing.txt", "l", XPCENTRY_LOWPRIORITY, kOld},
                    {"lowchanged.txt", "low", XPCENTRY_LOWPRIORITY, kOld},
                    {"../escape.txt", "x", 0, kOld}}),
              nullptr);
    // Bit 0: a low-priority entry; bit 1: one of them has no disk file.
    EXPECT_EQ(send(coll_, "initmerge", 0), 3);
    // found is checked as a negative diskpath, which the comparison sets for names it located on
    // disk.
    struct Case {
        const char *name;
        t_atom_long action;
        bool found, conflict;
    } cases[] = {
        {"main.kivopat", XPCENTRY_MERGE_LEAVE, false, false}, // never compared
        // Not on disk: written. Were collectives searched too, it would
        // find itself in its own collective and be left alone.
        {"missing.txt", XPCENTRY_MERGE_COLLECTIVE, false, false},
        {"same.txt", XPCENTRY_MERGE_LEAVE, true, false},
        {"changed.txt", XPCENTRY_MERGE_COLLECTIVE, true, true},
        {"lowmissing.txt", XPCENTRY_MERGE_COLLECTIVE, false, false},
        {"lowchanged.txt", XPCENTRY_MERGE_LEAVE, true, true},
        {"../escape.txt", XPCENTRY_MERGE_LEAVE, false, false}, // no plain name: never searched
    };
    for (const Case &k : cases) {
        t_xpcentry *e = entry(k.name);
        ASSERT_NE(e, nullptr) << k.name;
        EXPECT_EQ(xpcentry_mergeaction(e), k.action) << k.name;
        EXPECT_EQ(e->diskpath < 0, k.found) << k.name;
        EXPECT_EQ(xpcentry_isconflict(e) != 0, k.conflict) << k.name;
    }
    // The comparison records the disk file's size and date on the entry.
    EXPECT_EQ(entry("changed.txt")->disksize, std::strlen("the disk's longer text"));
    EXPECT_EQ(entry("changed.txt")->diskmoddate, kNewer);
    // The two conflicts are the entries whose disk file differs, and the comparison chose an
    // action for both. That gives three entries to write and four to leave.
    EXPECT_EQ(send(coll_, "numconflicts"), 2);
    EXPECT_EQ(send(coll_, "numunresolvedconflicts"), 0);
    EXPECT_EQ(send(coll_, "nummergeactionusecollective"), 3);
    EXPECT_EQ(send(coll_, "nummergeaction", XPCENTRY_MERGE_LEAVE), 4);
    EXPECT_EQ(send(coll_, "nummergeactionusedisk"), 0);

    // A choice survives a new comparison while the disk file is unchanged;
    // the counts follow every change of an action.
    xpcentry_setmergeaction(entry("changed.txt"), XPCENTRY_MERGE_DISK);
    // The count changes as soon as the action is set.
    EXPECT_EQ(send(coll_, "nummergeactionusedisk"), 1);
    // The same disk file on a new comparison keeps the chosen action.
    send(coll_, "initmerge", 0);
    EXPECT_EQ(xpcentry_mergeaction(entry("changed.txt")), XPCENTRY_MERGE_DISK);
    xpcentry_setmergeaction(entry("changed.txt"), XPCENTRY_MERGE_NONE);
    EXPECT_EQ(send(coll_, "numunresolvedconflicts"), 1);
    EXPECT_TRUE(xpcentry_isunresolvedconflict(entry("changed.txt")));
    // The disk file changes: the comparison chooses afresh.
    disk("changed.txt", "changed again, and longer than before", kNewer + 60);
    // A new size and date on disk make the comparison choose again, which clears the unresolved
    // state.
    send(coll_, "initmerge", 0);
    EXPECT_EQ(xpcentry_mergeaction(entry("changed.txt")), XPCENTRY_MERGE_COLLECTIVE);
    EXPECT_EQ(send(coll_, "numunresolvedconflicts"), 0);
    // With bit 0 the main entry is compared like any other.
    send(coll_, "initmerge", 1);
    EXPECT_EQ(xpcentry_mergeaction(entry("main.kivopat")), XPCENTRY_MERGE_COLLECTIVE);
}

TEST_F(Merge, MergeWritesBacksUpIntoOneDatedFolderAndKeepsNamesInside) {
    disk("over.txt", "old disk text", kNewer);
    disk("keep.txt", "the disk's own", kNewer);
    search_disk();
    ASSERT_NE(open({{"main.kivopat", "{}", XPCENTRY_MAIN, kOld},
                    {"new.txt", "brand new", 0, kOld},
                    {"over.txt", "device text", 0, kOld},
                    {"keep.txt", "device's keep", 0, kOld},
                    {"../evil.txt", "evil", 0, kOld},
                    {"sub/evil.txt", "evil", 0, kOld}}),
              nullptr);
    // keep.txt is set to keep the disk's file; new.txt and over.txt keep the actions the
    // comparison gave them.
    send(coll_, "initmerge", 0);
    xpcentry_setmergeaction(entry("keep.txt"), XPCENTRY_MERGE_DISK);
    // Even an entry marked for writing: its name is refused.
    xpcentry_setmergeaction(entry("../evil.txt"), XPCENTRY_MERGE_COLLECTIVE);
    kivo::test::PostCapture posts;
    // The merge takes the device folder as a name under this parent folder.
    const short parent = path_fromnativefolder(root_.c_str());
    // Flags 2: only disk files inside the device folder are replaced in place.
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(reinterpret_cast<t_object *>(coll_), S("merge"), nullptr,
                                                        reinterpret_cast<void *>(static_cast<t_ptr_int>(parent)),
                                                        const_cast<char *>("Dev"), reinterpret_cast<void *>(2))),
              0);
    const std::string text = joined(posts);
    const fs::path dev = root_ / "Dev";
    EXPECT_EQ(slurp(dev / "new.txt"), "brand new");
    EXPECT_EQ(slurp(dev / "over.txt"), "device text") << "over.txt lies outside the device folder";
    uint64_t date = 0;
    path_getfilemoddate("new.txt", folder("Dev"), &date);
    EXPECT_EQ(date, kOld) << "written files keep the entry's date";
    // The disk originals are not touched, whatever was written into Dev.
    EXPECT_EQ(slurp(root_ / "disk" / "over.txt"), "old disk text");
    EXPECT_EQ(slurp(root_ / "disk" / "keep.txt"), "the disk's own");
    EXPECT_FALSE(fs::exists(dev / "main.kivopat")) << "the main entry is not written without bit 0";
    // keep.txt kept the disk's file, so nothing was written for it.
    EXPECT_FALSE(fs::exists(dev / "keep.txt"));

    // Both backups share one dated folder.
    const auto b = backups();
    // Backups made in one merge share a single folder named after the moment.
    ASSERT_EQ(b.size(), 1u);
    EXPECT_TRUE(std::regex_match(b[0].filename().string(),
                                 std::regex(R"(discarded_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")))
        << b[0];
    EXPECT_EQ(slurp(b[0] / "over.txt"), "old disk text");
    // The backup of over.txt holds the disk's text. For keep.txt it holds the device's text, since
    // the disk file was kept.
    EXPECT_EQ(slurp(b[0] / "keep.txt"), "device's keep");

    EXPECT_NE(text.find("file written to " + (dev / "new.txt").string()), std::string::npos) << text;
    EXPECT_NE(text.find("copied original disk file from " + (root_ / "disk" / "over.txt").string() + " to " +
                        (b[0] / "over.txt").string()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("backing up file: " + (b[0] / "keep.txt").string()), std::string::npos) << text;
    EXPECT_NE(text.find("../evil.txt is not a plain file name"), std::string::npos) << text;
    EXPECT_NE(text.find("sub/evil.txt is not a plain file name"), std::string::npos) << text;
    // Nothing outside the device folder, nor in a subfolder of it.
    EXPECT_FALSE(fs::exists(root_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(dev / "sub"));
    // No temporary .kivo-partial file is left anywhere under the root.
    for (const auto &f : fs::recursive_directory_iterator(root_))
        EXPECT_EQ(f.path().filename().string().find(".kivo-partial"), std::string::npos) << f.path();

    // Action 0 writes nothing and says so as a fault.
    xpcentry_setmergeaction(entry("new.txt"), XPCENTRY_MERGE_NONE);
    // The earlier copy is removed, so the check below shows this merge wrote nothing.
    fs::remove(dev / "new.txt");
    object_method(reinterpret_cast<t_object *>(coll_), S("merge"), nullptr,
                  reinterpret_cast<void *>(static_cast<t_ptr_int>(parent)), const_cast<char *>("Dev"),
                  reinterpret_cast<void *>(2));
    EXPECT_FALSE(fs::exists(dev / "new.txt"));
    EXPECT_NE(joined(posts).find("xpcentry_merge: mergeaction is unknown"), std::string::npos);
}

TEST_F(Merge, UnfreezeWritesNextToTheProjectOrRefusesWhileAConflictIsUnresolved) {
    disk("same.txt", "same", kOld);
    disk("differs.txt", "disk version, longer", kNewer);
    disk("global.txt", "the project's shared copy", kNewer);
    search_disk();
    t_project *p = project("Dev");
    ASSERT_NE(p, nullptr);
    // The project keeps global.txt out in the disk folder, not as its own.
    t_project_dataspec *spec = nullptr;
    // global.txt is added from the disk folder and then marked as wanting the global copy.
    ASSERT_TRUE(project_add_file(p, "global.txt", folder("disk"), -1, &spec));
    object_method(&p->ob, S("setfilewantsglobal"), S("global.txt"), reinterpret_cast<void *>(1));
    ASSERT_EQ(reinterpret_cast<t_ptr_int>(object_method(&p->ob, S("filewantsglobal"), S("global.txt"))), 1);
    ASSERT_NE(open({{"main.kivopat", "{}", XPCENTRY_MAIN, kOld},
                    {"fresh.txt", "fresh", 0, kOld},
                    {"same.txt", "same", 0, kOld},
                    {"differs.txt", "device", 0, kOld},
                    {"global.txt", "device's global", 0, kOld}}),
              nullptr);
    // The event context carries the project that the unfreeze writes next to; it is ended after
    // the second unfreeze.
    eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr, p);

    // An unresolved conflict blocks the whole unfreeze.
    send(coll_, "initmerge", 0);
    // For the file the project wants global, the comparison chooses the disk.
    EXPECT_EQ(xpcentry_mergeaction(entry("global.txt")), XPCENTRY_MERGE_DISK);
    xpcentry_setmergeaction(entry("differs.txt"), XPCENTRY_MERGE_NONE);
    kivo::test::PostCapture posts;
    // One unresolved conflict makes the unfreeze return -1 before anything is written or backed
    // up.
    EXPECT_EQ(xpcoll_unfreezedevice(coll_, nullptr, &p->ob), -1);
    std::string text = joined(posts);
    EXPECT_NE(text.find("unfreezing device..."), std::string::npos) << text;
    EXPECT_NE(text.find("has new unresolved conflicts and cannot be unfrozen"), std::string::npos) << text;
    EXPECT_EQ(text.find("unfreeze complete"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(root_ / "Dev" / "fresh.txt"));
    EXPECT_TRUE(backups().empty());

    // Resolved: the missing file is written into the project's folder, the
    // unchanged one left alone, and the global one stays on disk while the
    // device's copy is backed up.
    xpcentry_setmergeaction(entry("differs.txt"), XPCENTRY_MERGE_COLLECTIVE);
    // With every conflict resolved the unfreeze returns 0.
    EXPECT_EQ(xpcoll_unfreezedevice(coll_, nullptr, &p->ob), 0);
    eventcontext_end();
    text = joined(posts);
    EXPECT_NE(text.find("file written to " + (root_ / "Dev" / "fresh.txt").string()), std::string::npos) << text;
    EXPECT_NE(text.find("unfreeze complete"), std::string::npos) << text;
    EXPECT_EQ(slurp(root_ / "Dev" / "fresh.txt"), "fresh");
    EXPECT_EQ(slurp(root_ / "Dev" / "differs.txt"), "device") << "outside the device folder: written into it";
    // Neither the unchanged file nor the main entry is written.
    EXPECT_FALSE(fs::exists(root_ / "Dev" / "same.txt"));
    EXPECT_FALSE(fs::exists(root_ / "Dev" / "main.kivopat"));
    EXPECT_EQ(slurp(root_ / "disk" / "global.txt"), "the project's shared copy");
    const auto b = backups();
    ASSERT_EQ(b.size(), 1u);
    // Both backups land in the one dated folder: the device's global.txt and the disk's
    // differs.txt.
    EXPECT_EQ(slurp(b[0] / "global.txt"), "device's global");
    EXPECT_EQ(slurp(b[0] / "differs.txt"), "disk version, longer");
}

TEST_F(Merge, ABundleOnDiskIsCopiedWholeOrReportedMissing) {
    fs::create_directories(root_ / "disk" / "Plug.kvo" / "Contents" / "Linux");
    std::ofstream(root_ / "disk" / "Plug.kvo" / "Contents" / "Linux" / "Plug.so") << "elf";
    // The entry is built by hand with only the fields the copy reads, and diskpath names the
    // folder that holds the bundle.
    t_xpcentry e{};
    e.name = S("Plug.kvo");
    e.lookupname = S("plug.kvo");
    e.type = KIVO_FOURCC('i', 'L', 'a', 'X');
    e.diskpath = folder("disk");
    const short dest = folder("Dev");
    // The whole directory tree of the bundle is copied under the destination.
    EXPECT_EQ(xpcoll_copymachoextern(nullptr, &e, dest), 0);
    EXPECT_EQ(slurp(root_ / "Dev" / "Plug.kvo" / "Contents" / "Linux" / "Plug.so"), "elf");
    e.name = S("Gone.kvo");
    // A bundle that is not on disk gives -1, and so does a name that leaves the folder.
    EXPECT_EQ(xpcoll_copymachoextern(nullptr, &e, dest), -1);
    e.name = S("../disk");
    EXPECT_EQ(xpcoll_copymachoextern(nullptr, &e, dest), -1);
}

} // namespace unit_app_merge_test
