// Saving through a temporary file beside the target: what the permissions
// forbid is refused with everything left as it was, and the temporaries
// that killed saves left behind go at the next save into their folder,
// while those of live processes stay.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "kernel/fileservices.h"
#include "platform/savefile.h"
#include "files_fixture.h"
#include "kivo/kivo.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::TempFolderTest;

class SaveFileTest : public TempFolderTest {
protected:
    std::set<std::string> entries(const std::string &folder) const {
        std::set<std::string> out;
        for (auto &e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    }
    static mode_t mode_of(const std::string &p) {
        struct stat st{};
        stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    // Writes text into the file through the save route; its result.
    static short save(const std::string &file, const std::string &text) {
        t_filehandle fh = nullptr;
        short err = path_createsysfile(file.c_str(), 0, 0, &fh);
        if (err) {
            EXPECT_EQ(fh, nullptr);
            return err;
        }
        t_ptr_size n = text.size();
        EXPECT_EQ(sysfile_seteof(fh, 0), 0);
        EXPECT_EQ(sysfile_write(fh, &n, text.data()), 0);
        return static_cast<short>(sysfile_close(fh));
    }
    // The pid of a process that has just ended.
    static pid_t gone_pid() {
        pid_t child = fork();
        if (child == 0) _exit(0);
        int status = 0;
        waitpid(child, &status, 0);
        return child;
    }
};

// Permission bits are checked as such, so these hold for root too, whom
// the kernel would let write anything.
TEST_F(SaveFileTest, FilesAndFoldersWithoutWritePermissionAreNotReplaced) {
    struct Case {
        const char *what;
        mode_t file_mode; // 0: no file before the save
        mode_t folder_mode;
        bool through_link; // saved through a link to the file
        bool saved;
    } cases[] = {
        {"writable file", 0644, 0755, false, true},
        {"new file", 0, 0755, false, true},
        {"read-only file", 0444, 0755, false, false},
        {"file readable by its owner only", 0400, 0755, false, false},
        {"link to a read-only file", 0444, 0755, true, false},
        {"writable file in a read-only folder", 0644, 0555, false, false},
        {"new file in a read-only folder", 0, 0555, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = path("f" + std::to_string(n++));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        const std::string file = folder + "/doc.kivopat";
        if (c.file_mode) {
            put(file.substr(dir_.size() + 1), "old bytes");
            ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
        }
        std::string target = file;
        if (c.through_link) {
            target = folder + "/link.kivopat";
            ASSERT_EQ(symlink("doc.kivopat", target.c_str()), 0);
        }
        ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
        const auto before = entries(folder);

        g_kivo_file_error = 0;
        const short err = save(target, "new bytes");
        if (c.saved) {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(get(file.substr(dir_.size() + 1)), "new bytes");
            if (c.file_mode) {
                EXPECT_EQ(mode_of(file), c.file_mode) << "the mode is kept";
            }
        } else {
            EXPECT_NE(err, 0);
            EXPECT_EQ(g_kivo_file_error, EACCES);
            EXPECT_EQ(get(file.substr(dir_.size() + 1)), c.file_mode ? "old bytes" : "<missing>");
            if (c.file_mode) {
                EXPECT_EQ(mode_of(file), c.file_mode);
            }
            EXPECT_EQ(entries(folder), before) << "nothing is left beside the file";
        }
        chmod(folder.c_str(), 0755);
    }
}

TEST_F(SaveFileTest, RefusalsSayWhy) {
    put("ro", "x");
    chmod(path("ro").c_str(), 0444);
    const char *why = "unset";
    EXPECT_EQ(savefile_refusal(path("ro"), &why), EACCES);
    EXPECT_STREQ(why, "the file is read-only");
    EXPECT_EQ(savefile_refusal(path("absent"), &why), 0);
    EXPECT_EQ(why, nullptr);
    ASSERT_EQ(mkdir(path("shut").c_str(), 0555), 0);
    EXPECT_EQ(savefile_refusal(path("shut/new"), &why), EACCES);
    EXPECT_STREQ(why, "its folder cannot be written");
}

TEST_F(SaveFileTest, TemporariesOfGoneProcessesGoAndThoseOfLiveOnesStay) {
    const pid_t me = getpid(), parent = getppid(), gone = gone_pid();
    const unsigned long long my_start = savefile_processstart(me);
    ASSERT_NE(my_start, 0u) << "the start time of a live process is known";
    EXPECT_EQ(savefile_processstart(gone), 0u);
    auto name = [](long pid, unsigned long long start, int n) {
        return ".kivotmp-" + std::to_string(pid) + "-" + std::to_string(start) + "-" + std::to_string(n);
    };
    struct Case {
        std::string name;
        bool stale;
    } cases[] = {
        {name(gone, 12345, 0), true},
        {name(me, my_start + 1, 3), true}, // the pid was reused: its writer is gone
        {".kivotmp-" + std::to_string(gone) + "-7", true}, // the older form, without a start time
        {name(me, my_start, 0), false},
        {name(parent, savefile_processstart(parent), 1), false},
        {name(me, 0, 2), false}, // start unknown: the pid alone cannot tell
        {".kivotmp-" + std::to_string(me) + "-7", false},
        {".kivotmp-", false},
        {".kivotmp-x-1-2", false},
        {name(gone, 1, 2) + "-3", false},
        {name(gone, 1, 2) + ".bak", false},
        {name(gone, 1, 2).substr(1), false}, // not hidden: not ours
        {"doc.kivopat", false},
    };
    struct Saver {
        const char *what;
        std::function<short()> run;
    } savers[] = {
        {"created file", [this] { return save(path("w/doc.kivopat"), "saved"); }},
        {"copied file",
         [this] {
             put("src.kivopat", "saved");
             return path_copyfile(0, path("src.kivopat").c_str(), 0, path("w/doc.kivopat").c_str());
         }},
    };
    for (const Saver &s : savers) {
        SCOPED_TRACE(s.what);
        fs::remove_all(path("w"));
        ASSERT_TRUE(fs::create_directory(path("w")));
        for (const Case &c : cases) put("w/" + c.name, "leftover");
        ASSERT_TRUE(fs::create_directory(path("w/" + name(gone, 5, 5)))) << "a folder is never removed";
        ASSERT_EQ(s.run(), 0);
        EXPECT_EQ(get("w/doc.kivopat"), "saved");
        for (const Case &c : cases) EXPECT_EQ(exists("w/" + c.name), !c.stale) << c.name;
        EXPECT_TRUE(exists("w/" + name(gone, 5, 5)));
    }
}

// A child writes a large file through the save route and is killed before
// it closes it: the target stays whole, and the temporary it left goes
// with the next save into that folder.
TEST_F(SaveFileTest, AKilledSaveLeavesNothingAfterTheNextSave) {
    put("doc.kivopat", "the old patch");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string target = path("doc.kivopat");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        t_filehandle fh = nullptr;
        if (path_createsysfile(target.c_str(), 0, 0, &fh) != 0) _exit(2);
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 4; ++i) {
            t_ptr_size n = block.size();
            if (sysfile_write(fh, &n, block.data()) != 0) _exit(3);
        }
        if (write(ready[1], "w", 1) != 1) _exit(4);
        for (;;) pause(); // killed here, in the middle of the save
    }
    close(ready[1]);
    pollfd pfd{ready[0], POLLIN, 0};
    const bool wrote = poll(&pfd, 1, 20000) == 1;
    char c = 0;
    const bool got = wrote && read(ready[0], &c, 1) == 1;
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    ASSERT_TRUE(got) << "the child did not write its file";
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(get("doc.kivopat"), "the old patch");
    auto temporaries = [&] {
        int n = 0;
        for (const std::string &e : entries(dir_)) n += e.rfind(".kivotmp-", 0) == 0;
        return n;
    };
    ASSERT_EQ(temporaries(), 1) << "the killed save left its temporary";
    EXPECT_EQ(save(target, "the new patch"), 0);
    EXPECT_EQ(get("doc.kivopat"), "the new patch");
    EXPECT_EQ(temporaries(), 0);
}

} // namespace
