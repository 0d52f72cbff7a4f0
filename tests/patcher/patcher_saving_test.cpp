// Saving patchers: the dirty state, the file a patcher records, saves to
// its own file and failed saves, the watcher on the file, and the writers
// of selections and of the entries kept beside the boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <sys/mount.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "app/mainthread_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "patcher/patcher_edit.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_writer.h"
#include "patcher_edit_support.h"
#include "platform/inotify.h"
#include "console/post_internal.h"
#include "virtual_time.h"
#include "folderwatch_settle.h"

namespace {

using namespace kivo::test::edit;
using kivo::test::as_method;
using kivo::test::S;

// Stands for the object a patcher is associated with: counts the times it
// is told to make itself again from its file.
struct Holder {
    // Header that makes Holder usable as an object of holder_class.
    t_object ob;
    // Number of "pupdate" calls received, set to 0 by holder_new.
    long updates;
};

// Makes and registers the class once, through the static initializer. Every later call returns the
// same class.
t_class *holder_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_saveholder", nullptr, nullptr, sizeof(Holder), nullptr, AT_CANT, 0);
        // "pupdate" ignores both object arguments and only counts the call.
        class_addmethod(k, as_method(+[](Holder *x, t_object *, t_object *) { ++x->updates; }), "pupdate", AT_CANT,
                        0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

Holder *holder_new() {
    auto *h = static_cast<Holder *>(object_alloc(holder_class()));
    h->updates = 0;
    return h;
}

// Reads the file as raw bytes. A file that cannot be opened yields an empty string.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True when any captured post contains text as a substring. An empty list gives false.
bool posted(const std::vector<kivo::post::EarlyEntry> &posts, const std::string &text) {
    for (auto &e : posts)
        if (e.text.find(text) != std::string::npos) return true;
    return false;
}

// Fixture with a fresh folder under /tmp for each test, registered as a path id. The ASSERT_LT
// shows that ids made from native folders are negative here. TearDown frees extra_ before
// EditTest::TearDown and then removes the folder with everything in it.
class Saving : public EditTest {
protected:
    void SetUp() override {
        EditTest::SetUp();
        char tmpl[] = "/tmp/kivo-saving-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fileformat_init();
        // Used as the folder argument of the saves and file names below.
        folder_ = path_fromnativefolder(root_.c_str());
        ASSERT_LT(folder_, 0);
    }
    void TearDown() override {
        for (t_object *o : extra_) object_free(o);
        EditTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    t_object *new_patcher() {
        auto *p = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
        extra_.push_back(p);
        return p;
    }
    // Reads the "dirty" attribute, so any rule applied by its getter, such as cansave or
    // collective, shows in the result.
    long dirty(t_object *p) { return object_attr_getlong(p, S("dirty")); }
    std::string file(const char *name) const { return root_ + "/" + name; }
    // The patcher dictionary written for p (the caller frees the outer one).
    t_dictionary *written(t_object *p, t_dictionary **outer) {
        *outer = dictionary_new();
        // The patcher's entries are written under a "patcher" key of outer. The returned
        // dictionary is looked up in outer, and callers here only free outer.
        jpatcher_appendtodictionary(p, *outer);
        t_object *pd = nullptr;
        dictionary_getdictionary(*outer, S("patcher"), &pd);
        return reinterpret_cast<t_dictionary *>(pd);
    }
    // For wrap "box", lists each box's "id". Otherwise lists each patchline as
    // "source>destination", using only the ids, for example "obj-2>obj-3". A missing key gives an
    // empty list.
    static std::vector<std::string> ids_in(t_dictionary *d, const char *key, const char *wrap) {
        std::vector<std::string> out;
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, S(key), &ac, &av)) return out;
        for (long i = 0; i < ac; ++i) {
            auto *w = static_cast<t_dictionary *>(atom_getobj(av + i));
            t_object *inner = nullptr;
            dictionary_getdictionary(w, S(wrap), &inner);
            auto *in = reinterpret_cast<t_dictionary *>(inner);
            if (std::string(wrap) == "box") {
                out.push_back(text_of(in, "id"));
            } else {
                long n = 0;
                t_atom *src = nullptr, *dst = nullptr;
                dictionary_getatoms(in, S("source"), &n, &src);
                dictionary_getatoms(in, S("destination"), &n, &dst);
                out.push_back(std::string(atom_getsym(src)->name) + ">" + atom_getsym(dst)->name);
            }
        }
        return out;
    }
    std::string root_;
    short folder_ = 0;
    std::vector<t_object *> extra_;
};

TEST_F(Saving, DirtyAndCleanFollowThePatcherAndTheSubpatchersSavedWithIt) {
    load({box("obj-1")});
    t_object *sub_box = subpatcher_box("obj-9", {});
    ASSERT_NE(sub_box, nullptr);
    t_object *sub = jbox_get_object(sub_box);
    ASSERT_NE(jpatcher_cast(sub), nullptr);
    EXPECT_EQ(dirty(patcher_), 0);

    object_method(patcher_, S("dirty"));
    EXPECT_EQ(dirty(patcher_), 1);
    object_method(patcher_, S("clean"));
    EXPECT_EQ(dirty(patcher_), 0);

    // An edit inside a subpatcher without a file of its own is an edit of
    // the patcher that saves it; cleaning that patcher cleans both.
    object_method(sub, S("dirty"));
    // Marking the subpatcher dirty also reads as dirty on patcher_, because the subpatcher is
    // saved inside it.
    EXPECT_EQ(dirty(sub), 1);
    EXPECT_EQ(dirty(patcher_), 1);
    object_method(patcher_, S("clean"));
    EXPECT_EQ(dirty(sub), 0);
    EXPECT_EQ(dirty(patcher_), 0);

    // A subpatcher with its own file counts for itself only.
    jpatcher_cast(sub)->path = folder_;
    object_method(sub, S("dirty"));
    EXPECT_EQ(dirty(patcher_), 0);
    jpatcher_cast(sub)->path = 0;
    object_method(sub, S("clean"));

    // Code sets the state through the attribute, as the accessors do.
    EXPECT_EQ(jpatcher_set_dirty(patcher_, 1), 0);
    EXPECT_EQ(jpatcher_get_dirty(patcher_), 1);
    EXPECT_EQ(jpatcher_set_dirty(patcher_, 0), 0);
    EXPECT_EQ(jpatcher_get_dirty(patcher_), 0);

    // Patchers that cannot be saved, or belong to a collective, are never dirty.
    object_method(patcher_, S("dirty"));
    // patcher_ was just made dirty. The final check, which reads 1 once collective is cleared,
    // shows that cansave and collective only mask the reading and do not clear the state.
    jpatcher_cast(patcher_)->cansave = 0;
    EXPECT_EQ(dirty(patcher_), 0);
    jpatcher_cast(patcher_)->cansave = 1;
    jpatcher_cast(patcher_)->collective = patcher_;
    EXPECT_EQ(dirty(patcher_), 0);
    jpatcher_cast(patcher_)->collective = nullptr;
    EXPECT_EQ(dirty(patcher_), 1);
}

TEST_F(Saving, FileNamesLoseTheSuffixOfThePatchersOwnType) {
    struct Case {
        const char *file, *name;
    } cases[] = {
        {"song.kivopat", "song"},
        {"song.kivohelp", "song.kivohelp"}, // the suffix belongs to the name
        {"song.txt", "song.txt"},
        {"song", "song"},
    };
    for (const Case &c : cases) {
        // Each file is created first, so path_topathname can resolve it inside folder_.
        std::ofstream(file(c.file)) << "{}";
        // Sets the name, filename and file path from one file name and folder. Only ".kivopat" is
        // taken off the name.
        jpatcher_filename(jpatcher_cast(patcher_), c.file, folder_);
        EXPECT_EQ(object_attr_getsym(patcher_, S("name")), gensym(c.name)) << c.file;
        EXPECT_EQ(jpatcher_cast(patcher_)->filename, gensym(c.file)) << c.file;
        char full[KIVO_PATH_MAX];
        ASSERT_EQ(path_topathname(folder_, c.file, full), 0);
        EXPECT_EQ(jpatcher_getfilepath(patcher_), gensym(full)) << c.file;
    }
    char folder[KIVO_PATH_MAX];
    ASSERT_EQ(path_topathname(folder_, "", folder), 0);
    EXPECT_EQ(jpatcher_getpathname(patcher_), gensym(folder));
    // Without a real folder: the file name alone, and no folder.
    jpatcher_filename(jpatcher_cast(patcher_), "loose.kivopat", 0);
    EXPECT_EQ(jpatcher_getfilepath(patcher_), gensym("loose.kivopat"));
    EXPECT_EQ(jpatcher_getpathname(patcher_), gensym(""));
    EXPECT_EQ(jpatcher_cast(patcher_)->filewatcher, nullptr) << "only files in real folders are watched";
}

TEST_F(Saving, FileTypesFollowSnippetsAndNameSpaces) {
    t_jpatcher *x = jpatcher_cast(patcher_);
    // A plain patcher with no snippet info and the default namespace reports "JSON".
    EXPECT_EQ(jpatcher_getfiletype(patcher_), gensym("JSON"));
    x->classnamespace = gensym("abcdefg");
    EXPECT_EQ(jpatcher_getfiletype(patcher_), gensym("eABC")) << "fifth letter, then the first three in capitals";
    x->classnamespace = gensym("box");
    // With snippet info present, the namespace "box" gives "kSnp".
    x->snippetinfo = dictionary_new();
    EXPECT_EQ(jpatcher_getfiletype(patcher_), gensym("kSnp"));
    object_free(x->snippetinfo);
    x->snippetinfo = nullptr;
}

TEST_F(Saving, ASaveWritesTheFileRecordsItAndCleansThePatcher) {
    load({box("obj-1"), box("obj-2", 10, 60)}, {cord("obj-1", 0, "obj-2", 0)});
    object_method(patcher_, S("dirty"));
    // saveto returns 0 on success. It writes the file, renames the patcher to the file name
    // without its suffix, clears dirty and starts a file watcher, because folder_ is a real
    // folder.
    ASSERT_EQ(jpatcher_saveto(patcher_, nullptr, "first.kivopat", folder_, 0), 0);
    const std::string text = read_file(file("first.kivopat"));
    EXPECT_NE(text.find("\"obj-2\""), std::string::npos);
    EXPECT_EQ(object_attr_getsym(patcher_, S("name")), gensym("first"));
    EXPECT_EQ(dirty(patcher_), 0);
    ASSERT_NE(jpatcher_cast(patcher_)->filewatcher, nullptr);

    // "write" saves into the same file again, and nothing is left beside it.
    object_free(at("obj-2"));
    object_method(patcher_, S("dirty"));
    object_method(patcher_, S("write"));
    EXPECT_EQ(read_file(file("first.kivopat")).find("\"obj-2\""), std::string::npos);
    EXPECT_EQ(dirty(patcher_), 0);
    long entries = 0;
    // Counts regular files, which shows that the second save left no extra file beside
    // first.kivopat.
    for (auto &e : std::filesystem::directory_iterator(root_)) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

TEST_F(Saving, AFailedSaveKeepsTheOldFileTheNameAndTheDirtyState) {
    load({box("obj-1")});
    ASSERT_EQ(jpatcher_saveto(patcher_, nullptr, "kept.kivopat", folder_, 0), 0);
    const std::string before = read_file(file("kept.kivopat"));
    object_method(patcher_, S("dirty"));
    // A folder stands where the new file would go.
    std::filesystem::create_directory(file("taken.kivopat"));
    {
        kivo::test::PostCapture posts;
        // The failed save returns non-zero and posts an error. The name stays "kept", dirty stays
        // 1, and the bytes of the earlier file are unchanged.
        EXPECT_NE(jpatcher_saveto(patcher_, nullptr, "taken.kivopat", folder_, 0), 0);
        EXPECT_TRUE(posted(posts.take(), "jpatcher_saveto: error"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(file("taken.kivopat")));
    EXPECT_EQ(object_attr_getsym(patcher_, S("name")), gensym("kept"));
    EXPECT_EQ(dirty(patcher_), 1);
    EXPECT_EQ(read_file(file("kept.kivopat")), before);

    // A patcher without a file cannot "write": it says so and writes nothing.
    t_object *untitled = new_patcher();
    kivo::test::PostCapture posts;
    object_method(untitled, S("write"));
    EXPECT_TRUE(posted(posts.take(), "no file"));
    object_method(untitled, S("writeas"));
    EXPECT_TRUE(posted(posts.take(), "not saved"));
}

// "write" over a file made read-only, and a save into a folder that cannot
// be written, say why they failed and leave the file, its mode, the folder
// and the dirty state alone. Permission bits are checked as such, so this
// holds for root too.
TEST_F(Saving, ReadOnlyFilesAndFoldersAreNotSavedOver) {
    load({box("obj-1")});
    ASSERT_EQ(jpatcher_saveto(patcher_, nullptr, "kept.kivopat", folder_, 0), 0);
    const std::string before = read_file(file("kept.kivopat"));
    // Lists the names in the folder, so the same listing before and after shows that no file was
    // added or removed.
    auto entries = [&] {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator(root_)) out.push_back(e.path().filename().string());
        return out;
    };
    const auto listed = entries();
    auto mode = [&](const std::string &p) {
        struct stat st{};
        stat(p.c_str(), &st);
        // Masks st_mode down to the permission and special bits.
        return st.st_mode & 07777;
    };
    // With the file read-only, "write" must fail, post the read-only reason, and leave the bytes,
    // the 0444 mode, the folder listing and the dirty state unchanged.
    ASSERT_EQ(chmod(file("kept.kivopat").c_str(), 0444), 0);
    object_free(at("obj-1"));
    object_method(patcher_, S("dirty"));
    {
        kivo::test::PostCapture posts;
        object_method(patcher_, S("write"));
        const auto got = posts.take();
        EXPECT_TRUE(posted(got, "jpatcher_saveto: error"));
        EXPECT_TRUE(posted(got, "writing kept.kivopat: the file is read-only"));
    }
    EXPECT_EQ(read_file(file("kept.kivopat")), before);
    EXPECT_EQ(mode(file("kept.kivopat")), 0444u);
    EXPECT_EQ(dirty(patcher_), 1);
    EXPECT_EQ(entries(), listed);

    ASSERT_EQ(chmod(file("kept.kivopat").c_str(), 0644), 0);
    // A folder set to 0555 refuses both overwriting an existing file and making a new one. The
    // same message is posted for each name.
    ASSERT_EQ(chmod(root_.c_str(), 0555), 0);
    for (const char *name : {"kept.kivopat", "new.kivopat"}) {
        kivo::test::PostCapture posts;
        EXPECT_NE(jpatcher_saveto(patcher_, nullptr, name, folder_, 0), 0) << name;
        EXPECT_TRUE(posted(posts.take(), "its folder cannot be written")) << name;
    }
    // Restores write permission on the folder, so the reads below and TearDown's remove_all can
    // work.
    chmod(root_.c_str(), 0755);
    EXPECT_EQ(read_file(file("kept.kivopat")), before);
    EXPECT_EQ(entries(), listed);
    EXPECT_EQ(dirty(patcher_), 1);
}

TEST_F(Saving, ASubpatcherSavedUnderANewNameKeepsItsNameAndDirtyState) {
    t_object *sub = jbox_get_object(subpatcher_box("obj-9", {box("obj-1")}));
    t_jpatcher *s = jpatcher_cast(sub);
    ASSERT_NE(s, nullptr);
    object_method(sub, S("dirty"));
    // With editedabstraction at 0, the save writes part.kivopat but leaves the subpatcher
    // embedded: path stays 0 and it stays dirty.
    ASSERT_EQ(jpatcher_saveto(sub, nullptr, "part.kivopat", folder_, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(file("part.kivopat")));
    EXPECT_EQ(s->path, 0);
    EXPECT_EQ(dirty(sub), 1);
    // Allowed to be edited as its own file, it takes the file.
    s->editedabstraction = 1;
    // With editedabstraction at 1, the same save makes folder_ its path and cleans it.
    ASSERT_EQ(jpatcher_saveto(sub, nullptr, "part.kivopat", folder_, 0), 0);
    EXPECT_EQ(s->path, folder_);
    EXPECT_EQ(dirty(sub), 0);
}

TEST_F(Saving, BoxesMadeFromAFileAreMadeAgainUnlessEditedInPlace) {
    struct Case {
        const char *changed; // the file that changed
        bool edited;         // the instance is being edited in place
        bool remade;
    } cases[] = {
        {"part.kivopat", false, true},
        {"other.kivopat", false, false},
        {"part.kivopat", true, false},
    };
    for (const Case &c : cases) {
        std::ofstream(file("part.kivopat")) << R"({"patcher":{"boxes":[)" << box("obj-1") << "]}}";
        // Abstractions are found along the search path.
        path_build(pathlist_get(PATHLIST_SEARCH), folder_, 1);
        ASSERT_EQ(path_buildcache(), 0);
        t_dictionary *d = kivo::test::boxes::json(R"({"kivoclass":"newobj","text":"part","id":"obj-9"})");
        t_jbox *holder = kivo::test::boxes::box_from_dictionary(patcher_, d, "newobj");
        object_free(d);
        ASSERT_NE(holder, nullptr);
        t_object *instance = jbox_get_object(&holder->b_ob);
        ASSERT_NE(jpatcher_cast(instance), nullptr) << object_classname(instance)->name;
        ASSERT_EQ(jpatcher_get_count(instance), 1);
        jpatcher_cast(instance)->editedabstraction = c.edited;
        // The file gains a box.
        std::ofstream(file("part.kivopat")) << R"({"patcher":{"boxes":[)" << box("obj-1") << ","
                                            << box("obj-2", 10, 60) << "]}}";
        // classupdate names the changed file. The instance is remade, with two boxes, only when
        // that name is its own file and it is not being edited in place. In the other two cases it
        // keeps its one box.
        object_method(patcher_, S("classupdate"), gensym(c.changed));
        // Remaking the instance replaces its box; the new one keeps the id.
        t_object *now = jpatcher_getboxfromid(patcher_, S("obj-9"));
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(jpatcher_get_count(jbox_get_object(now)), c.remade ? 2 : 1) << c.changed << " " << c.edited;
        // The box is freed in each case, so the next case makes a fresh obj-9.
        object_free(now);
        // The cache and search list are cleared, so the next case builds them again from the
        // rewritten file.
        pathcache_fast_release();
        path_list_clear(PATHLIST_SEARCH);
    }
}

TEST_F(Saving, PatcherToBpatcherNamesTheFileOrEmbedsThePatcher) {
    load({box("obj-1")});
    t_dictionary *d = nullptr;
    // An untitled patcher turns into a bpatcher dictionary with "embed" 1 and its whole contents
    // under "patcher".
    ASSERT_EQ(jpatcher_transform_tobpatcher(patcher_, S("transform_tobpatcher"), &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text_of(d, "kivoclass"), "bpatcher");
    t_atom_long embed = 0;
    EXPECT_EQ(dictionary_getlong(d, S("embed"), &embed), 0);
    EXPECT_EQ(embed, 1);
    t_object *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("patcher"), &inner), 0) << "the patcher goes inside";
    EXPECT_EQ(ids_in(reinterpret_cast<t_dictionary *>(inner), "boxes", "box"), (std::vector<std::string>{"obj-1"}));
    object_free(d);

    // Once the patcher has a file, the bpatcher names that file without its suffix and carries no
    // "patcher" contents.
    ASSERT_EQ(jpatcher_saveto(patcher_, nullptr, "my song.kivopat", folder_, 0), 0);
    ASSERT_EQ(jpatcher_transform_tobpatcher(patcher_, S("transform_tobpatcher"), &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text_of(d, "name"), "my song");
    EXPECT_FALSE(has(d, "patcher"));
    object_free(d);
}

// A save onto a full disk or a read-only mount gives the system's reason,
// once. A tiny tmpfs of its own needs the right to mount.
TEST_F(Saving, AFullDiskAndAReadOnlyMountAreNamed) {
    const std::string mnt = file("mnt");
    std::filesystem::create_directory(mnt);
    // mount needs the right to mount. When it is refused, the test is skipped rather than failed.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8k") != 0)
        GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);
    // Detaches the mount at scope exit, so an ASSERT failure still unmounts it.
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    std::vector<std::string> boxes;
    // Two hundred boxes give a text larger than the 8k tmpfs, so the write runs out of space.
    for (int i = 0; i < 200; ++i) boxes.push_back(box(("obj-" + std::to_string(i)).c_str(), i, i));
    load(boxes);
    const short where = path_fromnativefolder(mnt.c_str());
    ASSERT_NE(where, 0);
    // Keeps only the error posts, so exactly one error per failed save can be checked.
    auto errors = [](const std::vector<kivo::post::EarlyEntry> &got) {
        std::vector<std::string> out;
        for (auto &e : got)
            if (e.kind == POST_KIND_ERROR) out.push_back(e.text);
        return out;
    };
    {
        kivo::test::PostCapture posts;
        EXPECT_NE(jpatcher_saveto(patcher_, nullptr, "full.kivopat", where, 0), 0);
        const auto got = errors(posts.take());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find("writing full.kivopat: No space left on device"), std::string::npos) << got[0];
    }
    // The failed save leaves no partial full.kivopat behind.
    EXPECT_FALSE(std::filesystem::exists(mnt + "/full.kivopat"));
    std::ofstream(mnt + "/ro.kivopat") << "{}";
    // ro.kivopat exists before the remount, so this save tries to replace an existing file on a
    // read-only file system.
    ASSERT_EQ(mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    {
        kivo::test::PostCapture posts;
        EXPECT_NE(jpatcher_saveto(patcher_, nullptr, "ro.kivopat", where, 0), 0);
        const auto got = errors(posts.take());
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].find("writing ro.kivopat: Read-only file system"), std::string::npos) << got[0];
    }
}

// Fixture for file-watch tests. seen_ captures the watcher's read count when the fixture is built,
// and settle passes it to folderwatch_settle. run_for advances virtual time by ms, polls, then
// services the main pump until it reports no more work.
class SavingWatch : public Saving {
protected:
    void settle() { kivo::test::folderwatch_settle(seen_); }
    void run_for(double ms) {
        vt_.advance(ms);
        vt_.poll();
        while (kivo::app::mainpump_service()) {
        }
    }
    uint64_t seen_ = kivo::platform::folderwatch_reads();
    kivo::test::VirtualTime vt_;
};

TEST_F(SavingWatch, OnlyTheOtherPatchersOfAFileHearOfASaveAndAllHearOfAnOutsideChange) {
    t_object *a = new_patcher();
    ASSERT_EQ(jpatcher_saveto(a, nullptr, "shared.kivopat", folder_, 0), 0);
    t_object *b = new_patcher();
    jpatcher_filename(jpatcher_cast(b), "shared.kivopat", folder_);
    Holder *ha = holder_new(), *hb = holder_new();
    jpatcher_cast(a)->assoc = &ha->ob;
    jpatcher_cast(b)->assoc = &hb->ob;
    settle();
    // Lets any watcher event from the first save and from linking b be delivered before counting
    // updates.
    run_for(1100);

    // a writes its own file: b is told at once, a never.
    ASSERT_EQ(jpatcher_saveto(a, nullptr, "shared.kivopat", folder_, 0), 0);
    EXPECT_EQ(hb->updates, 1);
    EXPECT_EQ(ha->updates, 0);
    settle();
    run_for(1100);
    EXPECT_EQ(ha->updates, 0) << "the saver's own write is not an outside change";

    // Another program rewrites the file with the same size within the same
    // second: the nanoseconds tell.
    std::string text = read_file(file("shared.kivopat"));
    // Swaps the last character between newline and space, so the size stays the same and only the
    // modification time differs.
    text[text.size() - 1] = text[text.size() - 1] == '\n' ? ' ' : '\n';
    std::ofstream(file("shared.kivopat"), std::ios::binary) << text;
    settle();
    run_for(1100);
    EXPECT_EQ(ha->updates, 1);
    // b is only required to have at least two updates here, not exactly two.
    EXPECT_GE(hb->updates, 2);

    // The assoc pointers are cleared before the holders are freed, so no patcher keeps a pointer
    // to a freed holder.
    jpatcher_cast(a)->assoc = nullptr;
    jpatcher_cast(b)->assoc = nullptr;
    object_free(ha);
    object_free(hb);
}

TEST_F(Saving, SelectionWritersWriteOnlyTheNamedBoxesAndCords) {
    load({box("obj-1"), box("obj-2", 10, 60), box("obj-3", 10, 110)},
         {cord("obj-1", 0, "obj-2", 0), cord("obj-2", 0, "obj-3", 0)});
    t_jpatcher *x = px();
    // tempmark is recorded so it can be checked as unchanged after the writer runs.
    const long mark = x->tempmark;

    t_dictionary *d = dictionary_new();
    // obj-77 names no box and is skipped. The written boxes follow the order of the names given,
    // obj-3 before obj-1.
    std::vector<t_atom> names = {kivo::test::Y("obj-3"), kivo::test::Y("obj-1"), kivo::test::Y("obj-77")};
    EXPECT_EQ(jpatcher_appendboxestodictionary(patcher_, d, 3, names.data()), 0);
    EXPECT_EQ(ids_in(d, "boxes", "box"), (std::vector<std::string>{"obj-3", "obj-1"}));
    EXPECT_EQ(x->tempmark, mark) << "the mark level is given back";

    t_object *cord23 = jpatcher_getpatchline(patcher_, at("obj-2"), 0, at("obj-3"), 0);
    ASSERT_NE(cord23, nullptr);
    // The moniker is a dictionary that identifies cord23. The writers accept it as a cord, and it
    // is freed at the end of the block.
    t_dictionary *moniker = jpatcher_monikerforobject(patcher_, cord23);
    std::vector<t_atom> cords(2);
    atom_setobj(&cords[0], moniker);
    cords[1] = kivo::test::Y("obj-1"); // not a cord: ignored
    EXPECT_EQ(jpatcher_appendlinestodictionary(patcher_, d, 2, cords.data()), 0);
    EXPECT_EQ(ids_in(d, "lines", "patchline"), (std::vector<std::string>{"obj-2>obj-3"}));
    // No cord is left with pl_temp set after the cord writer runs.
    for (t_object *c : jpatcher_items(x->lines)) EXPECT_EQ(jpatchline_cast(c)->pl_temp, 0);

    // One dictionary per cord moniker, at its index; other slots untouched.
    std::vector<t_atom> out(2);
    atom_setlong(&out[1], 42);
    // out[0] receives a new dictionary for the moniker. out[1] keeps 42, because cords[1] is not a
    // cord. Null arrays give -1.
    EXPECT_EQ(jpatcher_linestodictionaries(patcher_, 2, cords.data(), out.data()), 0);
    ASSERT_EQ(atom_gettype(&out[0]), AT_OBJ);
    auto *one = static_cast<t_dictionary *>(atom_getobj(&out[0]));
    EXPECT_TRUE(dictionary_hasentry(one, S("patchline")));
    EXPECT_EQ(atom_getlong(&out[1]), 42);
    EXPECT_EQ(jpatcher_linestodictionaries(patcher_, 1, nullptr, nullptr), -1);
    // The dictionary placed in out[0] is freed here.
    object_free(one);
    object_free(moniker);
    object_free(d);

    // Pasting a whole patcher copies its boxes and cords.
    t_object *copy = new_patcher();
    // Pasting a whole patcher copies all three boxes and both cords.
    EXPECT_EQ(jpatcher_pastefrompatcher(copy, patcher_), 0);
    EXPECT_EQ(jpatcher_get_count(copy), 3);
    EXPECT_EQ(linklist_getsize(jpatcher_cast(copy)->lines), 2);
}

TEST_F(Saving, DependenciesToolbarChangesAndUsedExternalsAreWritten) {
    // The saved dependency list and toolbar changes come back from a file
    // and go out again.
    t_dictionary *in = kivo::test::boxes::json(R"({"boxes":[],"lines":[],
        "dependencies":[{"name":"drums.wav","type":"WAVE"},{"name":"lib.js","type":"TEXT"}],
        "toolbaradditions":["grid"],"toolbarexclusions":["lock","zoom"]})");
    ASSERT_NE(in, nullptr);
    t_atom a;
    atom_setobj(&a, in);
    // Passing the dictionary as one object atom builds the patcher from it, including dependencies
    // and toolbar changes.
    t_object *p = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 1, &a));
    object_free(in);
    ASSERT_NE(p, nullptr);
    extra_.push_back(p);
    EXPECT_EQ(jpatcher_getnumdependencies(p), 2);
    // Adding a dependency whose name is already listed returns -1.
    EXPECT_EQ(jpatcher_adddependency(p, S("drums.wav"), 0), -1) << "no duplicates";

    // An external class used by two boxes is listed once.
    static t_class *ext = [] {
        static t_class *self = nullptr;
        // The constructor allocates through self, which is set after class_new. It returns null
        // when allocation or jbox_new fails.
        auto make = +[](t_symbol *, long argc, t_atom *argv) -> void * {
            auto *x = static_cast<EdBox *>(object_alloc(self));
            if (!x || jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN, argc, argv)) return nullptr;
            x->b.b_firstin = &x->b.b_ob;
            jbox_ready(&x->b);
            return x;
        };
        t_class *k = class_new("kvt_extbox", as_method(make), as_method(edbox_free), sizeof(EdBox), nullptr,
                               AT_GIMME, 0);
        self = k;
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, JBOX_FLAG_DRAWFIRSTIN);
        class_register(gensym("box"), k);
        class_setpath(k, path_fromnativefolder("/tmp"));
        return k;
    }();
    ASSERT_NE(ext, nullptr);
    load({R"({"box":{"kivoclass":"kvt_extbox","id":"obj-1","patching_rect":[0,0,60,22]}})",
          R"({"box":{"kivoclass":"kvt_extbox","id":"obj-2","patching_rect":[0,40,60,22]}})"},
         {}, p);
    ASSERT_EQ(jpatcher_get_count(p), 2);
    ASSERT_NE(class_getpath(ext), 0);

    t_dictionary *outer = nullptr;
    t_dictionary *pd = written(p, &outer);
    ASSERT_NE(pd, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(pd, S("dependencies"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    auto *first = static_cast<t_dictionary *>(atom_getobj(av));
    EXPECT_EQ(text_of(first, "name"), "drums.wav");
    EXPECT_EQ(text_of(first, "type"), "WAVE");
    ASSERT_EQ(dictionary_getatoms(pd, S("toolbaradditions"), &ac, &av), 0);
    EXPECT_EQ(atom_getsym(av), S("grid"));
    ASSERT_EQ(dictionary_getatoms(pd, S("toolbarexclusions"), &ac, &av), 0);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(av + 1), S("zoom"));
    ASSERT_EQ(dictionary_getatoms(pd, S("dependency_cache"), &ac, &av), 0);
    // Two boxes of the same class give one cache entry. The entry names the class file, not each
    // box.
    ASSERT_EQ(ac, 1);
    auto *cached = static_cast<t_dictionary *>(atom_getobj(av));
    EXPECT_EQ(text_of(cached, "name"), "kvt_extbox.kvo");
    EXPECT_EQ(text_of(cached, "type"), "iLaX");
    object_free(outer);
}

TEST_F(Saving, TheExtensionFitsOrAsksForRoom) {
    struct Case {
        long size;
        const char *text;
        long result;
    } cases[] = {{64, ".kivopat", 0}, {9, ".kivopat", 0}, {8, "", 9}, {1, "", 9}};
    for (const Case &c : cases) {
        char buf[64] = "junk";
        EXPECT_EQ(object_method(patcher_, S("extension"), buf, reinterpret_cast<void *>(c.size)) ==
                      reinterpret_cast<void *>(c.result),
                  true)
            << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
    }
}

TEST_F(Saving, AnAttributeDefinerAddsItsEntriesToTheDictionary) {
    t_object *definer = new_patcher();
    t_object *target = new_patcher();
    // Defining attributes on target adds "latency" to it.
    EXPECT_EQ(jpatcher_defineattributes(definer, target), 0);
    EXPECT_NE(object_attr_get(target, S("latency")), nullptr);
    // Once a definer is stored under "##attributedefiner##", writing patcher_ adds the definer's
    // entries, here latency 0.
    object_obex_storeflags(patcher_, S("##attributedefiner##"), definer, 0);
    t_dictionary *outer = nullptr;
    t_dictionary *pd = written(patcher_, &outer);
    t_atom_long latency = -1;
    EXPECT_EQ(dictionary_getlong(pd, S("latency"), &latency), 0);
    EXPECT_EQ(latency, 0);
    object_free(outer);
    // The key is taken out of patcher_'s store before TearDown. definer itself is freed through
    // extra_.
    object_obex_chuck(patcher_, S("##attributedefiner##"));
}

} // namespace
