// Files opened by name that are not regular files (a FIFO, a device) are
// refused at once by every reader; copies and moves do not replace a
// read-only file; a save over someone else's file keeps its owner; a save
// that fails gives the system's reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <string>

#include "fifo_watchdog.h"
#include "kernel/fileservices.h"
#include "files_fixture.h"
#include "kivo/binbuf.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "platform/fileopen.h"

namespace {

using kivo::test::FifoWatchdog;
using kivo::test::PostCapture;
using kivo::test::TempFolderTest;

class NonRegular : public TempFolderTest {
protected:
    short folder() {
        char rest[KIVO_PATH_MAX];
        short id = 0;
        std::string here = path("");
        here.pop_back();
        path_frompathname(here.c_str(), &id, rest);
        return id;
    }
};

TEST_F(NonRegular, EveryReaderByNameRefusesAFifoAtOnce) {
    ASSERT_TRUE(FifoWatchdog::make(path("pipe")));
    const short here = folder();
    ASSERT_NE(here, 0);
    const struct {
        const char *what;
        std::function<bool()> refused; // true: the reader failed, as it must
    } readers[] = {
        {"read_regular",
         [&] {
             std::string text;
             return kivo::platform::read_regular(path("pipe"), text) == kivo::platform::kNotRegularFile;
         }},
        {"path_opensysfile",
         [&] {
             t_filehandle fh = nullptr;
             const short err = path_opensysfile("pipe", here, &fh, PATH_READ_PERM);
             if (fh) sysfile_close(fh);
             return err != 0 && g_kivo_file_error == kivo::platform::kNotRegularFile;
         }},
        {"dictionary_read",
         [&] {
             t_dictionary *d = nullptr;
             const t_kivo_err err = dictionary_read("pipe", here, &d);
             if (d) object_free(d);
             return err != 0;
         }},
        {"binbuf_read",
         [&] {
             t_binbuf *b = binbuf_new();
             const short err = binbuf_read(b, "pipe", here, 0);
             object_free(b);
             return err != 0;
         }},
        {"binbuf_read binary",
         [&] {
             t_binbuf *b = binbuf_new();
             const short err = binbuf_read(b, "pipe", here, 1);
             object_free(b);
             return err != 0;
         }},
    };
    for (const auto &r : readers) {
        SCOPED_TRACE(r.what);
        PostCapture posts;
        FifoWatchdog dog({path("pipe")});
        const auto start = std::chrono::steady_clock::now();
        const bool refused = r.refused();
        EXPECT_FALSE(dog.stop()) << "the reader waited on the FIFO";
        EXPECT_TRUE(refused);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
    struct stat st;
    ASSERT_EQ(lstat(path("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
    EXPECT_EQ(kivo::platform::open_error_text(kivo::platform::kNotRegularFile), "not a regular file");
    EXPECT_EQ(files_errortext(kivo::platform::kNotRegularFile), "not a regular file");
}

TEST_F(NonRegular, CopiesAndMovesDoNotReplaceAReadOnlyFile) {
    put("src.txt", "new");
    put("other.txt", "moved");
    put("locked.txt", "kept");
    chmod(path("locked.txt").c_str(), 0444);
    PostCapture posts;
    EXPECT_NE(path_copyfile(0, path("src.txt").c_str(), 0, path("locked.txt").c_str()), 0);
    EXPECT_NE(path_movefile(0, path("other.txt").c_str(), 0, path("locked.txt").c_str()), 0);
    EXPECT_EQ(get("locked.txt"), "kept");
    EXPECT_EQ(get("other.txt"), "moved") << "a refused move leaves its source";
    const auto errors = posts.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string &e : errors) EXPECT_EQ(e, path("locked.txt") + ": the file is read-only");
    // A writable destination is still replaced.
    EXPECT_EQ(path_copyfile(0, path("src.txt").c_str(), 0, path("free.txt").c_str()), 0);
    EXPECT_EQ(path_movefile(0, path("other.txt").c_str(), 0, path("free.txt").c_str()), 0);
    EXPECT_EQ(get("free.txt"), "moved");
}

TEST_F(NonRegular, ASaveOverAnotherUsersFileKeepsItsOwnerGroupAndMode) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    put("theirs.txt", "old contents");
    ASSERT_EQ(chown(path("theirs.txt").c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(path("theirs.txt").c_str(), 0640), 0);
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_createsysfile("theirs.txt", folder(), 0, &fh), 0);
    ASSERT_EQ(sysfile_seteof(fh, 0), 0);
    t_ptr_size n = 3;
    ASSERT_EQ(sysfile_write(fh, &n, "new"), 0);
    ASSERT_EQ(sysfile_close(fh), 0);
    EXPECT_EQ(get("theirs.txt"), "new");
    struct stat st;
    ASSERT_EQ(stat(path("theirs.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A tiny file system of its own: full after a few kilobytes, or read-only.
class SmallMount : public TempFolderTest {
protected:
    bool mount_tmpfs(const char *options) {
        mounted_ = path("mnt");
        mkdir(mounted_.c_str(), 0755);
        if (mount("tmpfs", mounted_.c_str(), "tmpfs", 0, options) != 0) {
            why_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
            mounted_.clear();
            return false;
        }
        return true;
    }
    void TearDown() override {
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
        TempFolderTest::TearDown();
    }
    std::string mounted_, why_;
};

TEST_F(SmallMount, SavesGiveTheSystemsReasonOnce) {
    if (!mount_tmpfs("size=16k")) GTEST_SKIP() << why_;
    t_binbuf *b = binbuf_new();
    t_atom a;
    for (int i = 0; i < 8000; ++i) {
        atom_setlong(&a, 1234567 + i);
        binbuf_insert(b, nullptr, 1, &a);
    }
    const std::string full = mounted_ + "/full.txt";
    PostCapture posts;
    EXPECT_NE(binbuf_write(b, full.c_str(), 0, 0), 0);
    auto errors = posts.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
    EXPECT_NE(binbuf_write(b, full.c_str(), 0, 1), 0);
    errors = posts.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];

    // Remounted read-only, over a file that is there.
    umount2(mounted_.c_str(), MNT_DETACH);
    mounted_.clear();
    if (!mount_tmpfs("size=16k")) GTEST_SKIP() << why_;
    const std::string ro = mounted_ + "/ro.txt";
    { FILE *f = std::fopen(ro.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    ASSERT_EQ(mount(nullptr, mounted_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    t_binbuf *small = binbuf_new();
    atom_setsym(&a, gensym("x"));
    binbuf_insert(small, nullptr, 1, &a);
    EXPECT_NE(binbuf_write(small, ro.c_str(), 0, 0), 0);
    errors = posts.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Read-only file system"), std::string::npos) << errors[0];
    object_free(small);
    object_free(b);
}

} // namespace
