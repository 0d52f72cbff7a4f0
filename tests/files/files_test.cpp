// The file layer: paths under the identifier 0, plain file access, text
// files with line-end and encoding conversion, replacing files by rename,
// and the buffered toolfile object.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/fileservices.h"
#include "kivo/kivo.h"
#include "files_fixture.h"
#include "kivo_test.h"

namespace {

class FilesTest : public kivo::test::TempFolderTest {
protected:
    // Counts the names in the test folder that do not start with a dot, which skips "." and ".."
    // and any hidden file; tests use it to see that no temporary file is left.
    int entries() const {
        int n = 0;
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
};

TEST_F(FilesTest, PathNames) {
    // Under the identifier 0 a name is a full path name (a native one too)
    // and comes back in the canonical form; the entry must exist.
    char out[KIVO_PATH_MAX];
    put("b.txt", "x");
    EXPECT_EQ(path_topathname(0, path("b.txt").c_str(), out), 0);
    // The canonical form is "Root:" followed by the native absolute path, for example
    // "/tmp/kivo-files-abc123/b.txt" becomes "Root:/tmp/kivo-files-abc123/b.txt".
    EXPECT_EQ(std::string(out), "Root:" + path("b.txt"));
    EXPECT_EQ(path_topathname(0, path("none.txt").c_str(), out), -1);
    EXPECT_EQ(path_topathname(7, "x", out), -1) << "no collectives";
    // The name is ten bytes longer than KIVO_PATH_MAX, so it cannot fit in out and the call must
    // fail rather than hand back a shortened name.
    std::string huge(KIVO_PATH_MAX + 10, 'a');
    huge[0] = '/';
    EXPECT_EQ(path_topathname(0, huge.c_str(), out), -1) << "never a cut name";

    // has is the expected return of path_namehasseparators and flag what it writes back: 1 for
    // "./x", "/abs" and "Disk:/a", 0 for "a/b" and "../x", and 0 with no separator at all.
    struct Case {
        const char *name;
        long has, flag;
    } cases[] = {{"plain.txt", 0, 0}, {"a/b", 1, 0}, {"./x", 1, 1}, {"../x", 1, 0}, {"/abs", 1, 1},
                 {"Disk:/a", 1, 1}};
    for (auto &c : cases) {
        // Starting from -1 shows the call writes the flag for every name, including "plain.txt".
        long flag = -1;
        EXPECT_EQ(path_namehasseparators(c.name, &flag), c.has) << c.name;
        EXPECT_EQ(flag, c.flag) << c.name;
    }
}

TEST_F(FilesTest, OpenReadAndPositions) {
    put("r.bin", "hello world");
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_opensysfile(path("r.bin").c_str(), 0, &fh, PATH_READ_PERM), 0);
    // n is in and out for sysfile_read: the count asked for going in, the count actually read
    // coming out.
    t_ptr_size eof = 0, pos = 0, n = 5;
    char buf[32] = {};
    EXPECT_EQ(sysfile_geteof(fh, &eof), 0);
    EXPECT_EQ(eof, 11u);
    EXPECT_EQ(sysfile_read(fh, &n, buf), 0);
    EXPECT_EQ(std::string(buf, n), "hello");
    EXPECT_EQ(sysfile_getpos(fh, &pos), 0);
    EXPECT_EQ(pos, 5u);
    n = 100;
    // Eleven bytes with five already read leaves six, so asking for 100 returns SYSFILE_EOF and
    // sets n to 6.
    EXPECT_EQ(sysfile_read(fh, &n, buf), SYSFILE_EOF) << "a short read reports the end of the file";
    EXPECT_EQ(n, 6u) << "with the bytes it read";
    // Five back from the end of an 11-byte file is position 6, where "world" starts.
    EXPECT_EQ(sysfile_setpos(fh, SYSFILE_FROMLEOF, -5), 0);
    n = 5;
    sysfile_read(fh, &n, buf);
    EXPECT_EQ(std::string(buf, n), "world");
    t_handle h = nullptr;
    sysfile_setpos(fh, SYSFILE_FROMSTART, 0); // reading to a handle starts at the position
    ASSERT_EQ(sysfile_readtohandle(fh, &h), 0);
    EXPECT_EQ(std::string(*h, sysmem_handlesize(h)), "hello world");
    sysmem_freehandle(h);
    EXPECT_EQ(sysfile_close(fh), 0);

    // Failures leave a null handle and set the error code.
    g_kivo_file_error = 0;
    EXPECT_EQ(path_opensysfile(path("missing").c_str(), 0, &fh, PATH_READ_PERM), -1);
    EXPECT_EQ(fh, nullptr);
    EXPECT_NE(g_kivo_file_error, 0);
    EXPECT_EQ(path_opensysfile(dir_.c_str(), 0, &fh, PATH_READ_PERM), -1) << "a folder is no file";
    // Only the identifier 0 takes a full path name, so 3 makes the open fail.
    EXPECT_EQ(path_opensysfile(path("r.bin").c_str(), 3, &fh, PATH_READ_PERM), -1);
}

TEST_F(FilesTest, CreatedFilesReplaceTheTargetOnlyWhenClosed) {
    put("doc.txt", "old contents");
    t_filehandle fh = nullptr;
    // The bytes written go elsewhere first; the target only takes them over when the handle is
    // closed.
    ASSERT_EQ(path_createsysfile(path("doc.txt").c_str(), 0, KIVO_FOURCC('T', 'E', 'X', 'T'), &fh), 0);
    t_ptr_size n = 3;
    EXPECT_EQ(sysfile_write(fh, &n, "new"), 0);
    EXPECT_EQ(get("doc.txt"), "old contents") << "the target is never truncated in place";
    EXPECT_EQ(sysfile_close(fh), 0);
    // "new" replaces the first three bytes of "old contents" and the rest of the old bytes follow,
    // giving "new contents".
    EXPECT_EQ(get("doc.txt"), "new contents") << "the file opened as it was; uncut old bytes stay";
    EXPECT_EQ(entries(), 1) << "no temporary file is left";

    EXPECT_EQ(path_deletefile(path("doc.txt").c_str(), 0), 0);
    EXPECT_EQ(get("doc.txt"), "<missing>");
    EXPECT_NE(path_deletefile(path("doc.txt").c_str(), 0), 0);
    // The parent folder "nofolder" does not exist, so creation fails and the handle stays null.
    EXPECT_EQ(path_createsysfile(path("nofolder/x").c_str(), 0, 0, &fh), -1);
    EXPECT_EQ(fh, nullptr);
}

TEST_F(FilesTest, OverwriteRenames) {
    put("a", "A");
    put("b", "B");
    // The source comes first and the destination second: after the call b holds "A".
    EXPECT_EQ(path_overwritefile(path("a").c_str(), 0, path("b").c_str(), 0), 0);
    EXPECT_EQ(get("b"), "A");
    EXPECT_EQ(get("a"), "A") << "the contents are copied; the source stays";
    EXPECT_EQ(path_deletefile(path("a").c_str(), 0), 0);
    kivo::test::PostCapture cap;
    // Once a is gone the overwrite fails, and exactly one error, about the rename, is posted.
    EXPECT_NE(path_overwritefile(path("a").c_str(), 0, path("b").c_str(), 0), 0);
    auto errors = cap.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("renaming file"), std::string::npos) << errors[0];
}

TEST_F(FilesTest, ReadTextFileConvertsLineEndsAndEncoding) {
    // Each case writes bytes, reads them back with flags and expects text: the TEXT_LB flags pick
    // the line end (0 keeps them as found), a leading byte-order mark is dropped, and bytes in
    // other encodings come back as UTF-8 unless TEXT_ENCODING_USE_FILE keeps them as they are.
    struct Case {
        const char *what;
        std::string bytes;
        long flags;
        std::string text;
    } cases[] = {
        {"unix", "a\rb\r\nc\nd", TEXT_LB_UNIX, "a\nb\nc\nd"},
        {"mac", "a\rb\r\nc\nd", TEXT_LB_MAC, "a\rb\rc\rd"},
        {"pc", "a\rb\nc", TEXT_LB_PC, "a\r\nb\r\nc"},
        {"native", "a\r\nb", TEXT_LB_NATIVE, "a\nb"},
        {"kept", "a\r\nb", 0, "a\r\nb"},
        {"bom dropped", "\xEF\xBB\xBFx y", 0, "x y"},
        {"bom kept without conversion", "\xEF\xBB\xBFx", TEXT_ENCODING_USE_FILE, "\xEF\xBB\xBFx"},
        {"mac roman", "caf\x8E", 0, "caf\xC3\xA9"},
        {"utf-16le", std::string("\xFF\xFEh\0i\0\r\0\n\0", 10), TEXT_LB_UNIX, "hi\n"},
        {"nul appended", "ab", TEXT_NULL_TERMINATE, std::string("ab\0", 3)},
        {"empty", "", TEXT_NULL_TERMINATE, std::string("\0", 1)},
    };
    for (auto &c : cases) {
        put("t.txt", c.bytes);
        t_filehandle fh = nullptr;
        ASSERT_EQ(path_opensysfile(path("t.txt").c_str(), 0, &fh, PATH_READ_PERM), 0);
        // An empty handle, which the call fills with the converted text.
        t_handle h = sysmem_newhandle(0);
        EXPECT_EQ(sysfile_readtextfile(fh, h, 0, c.flags), 0) << c.what;
        EXPECT_EQ(std::string(*h, sysmem_handlesize(h)), c.text) << c.what;
        sysmem_freehandle(h);
        sysfile_close(fh);
    }

    // A binary file is refused unless the bytes are taken as they are; a
    // maximum length limits what is read.
    put("bin", std::string("ab\0\0\0cd", 7));
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_opensysfile(path("bin").c_str(), 0, &fh, PATH_READ_PERM), 0);
    t_handle h = sysmem_newhandle(0);
    // The run of NUL bytes marks the file as binary, so the default conversion refuses it with -1.
    EXPECT_EQ(sysfile_readtextfile(fh, h, 0, 0), -1);
    // Rewinding makes the second read start at the first byte, whatever the refused read consumed.
    sysfile_setpos(fh, SYSFILE_FROMSTART, 0);
    // The maximum length of 4 stops the read at "ab\0\0", and with no conversion the NULs are
    // kept.
    EXPECT_EQ(sysfile_readtextfile(fh, h, 4, TEXT_ENCODING_USE_FILE), 0);
    EXPECT_EQ(std::string(*h, sysmem_handlesize(h)), std::string("ab\0\0", 4));
    sysmem_freehandle(h);
    sysfile_close(fh);
}

TEST_F(FilesTest, WriteTextFile) {
    // Unlike the plain write in the test above, none of this longer old text may remain after the
    // new text's end.
    put("w.txt", "a much longer old text that must not survive");
    t_filehandle fh = nullptr;
    ASSERT_EQ(path_createsysfile(path("w.txt").c_str(), 0, 0, &fh), 0);
    t_handle h = sysmem_newhandle(0);
    const char text[] = "x;\ry\r\nz";
    // sizeof text counts the closing NUL, so the handle holds it; the expected file below has no
    // NUL, so the writer leaves it out.
    sysmem_ptrandhand(const_cast<char *>(text), h, sizeof text); // with its NUL
    // TEXT_LB_UNIX turns the lone CR and the CR LF pair alike into LF.
    EXPECT_EQ(sysfile_writetextfile(fh, h, TEXT_LB_UNIX), 0);
    EXPECT_EQ(sysfile_close(fh), 0);
    EXPECT_EQ(get("w.txt"), "x;\ny\nz");
    sysmem_freehandle(h);
}

TEST_F(FilesTest, ToolfileReadsWritesAndBurps) {
    // The file does not exist yet and is made here with the type code; its contents are only
    // checked once the object has been freed.
    t_toolfile *w = toolfile_new(path("t.kvob").c_str(), 0, KIVO_FOURCC('k', 'v', 'o', 'b'));
    ASSERT_NE(w, nullptr);
    std::string payload;
    // Because 7 and 256 share no factor, i * 7 wraps through every byte value in each run of 256.
    for (int i = 0; i < 10000; ++i) payload += static_cast<char>(i * 7);
    EXPECT_EQ(toolfile_fwrite(w, payload.data(), static_cast<long>(payload.size())), 10000);
    EXPECT_EQ(toolfile_error(w), 0);
    freeobject(reinterpret_cast<t_object *>(w));
    EXPECT_EQ(get("t.kvob"), payload);

    t_toolfile *r = toolfile_new(path("t.kvob").c_str(), 0, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(toolfile_length(r), 10000u);
    char head[3];
    EXPECT_EQ(toolfile_fread(r, head, 3), 3);
    EXPECT_EQ(std::string(head, 3), payload.substr(0, 3));
    toolfile_burp(r);
    EXPECT_EQ(toolfile_getc(r), static_cast<unsigned char>(payload[3])) << "reads go on where they were";
    toolfile_seek(r, 9999);
    EXPECT_EQ(toolfile_getc(r), static_cast<unsigned char>(payload[9999]));
    // Past the last byte getc returns -1.
    EXPECT_EQ(toolfile_getc(r), -1);
    toolfile_freedata(r);
    EXPECT_EQ(toolfile_getc(r), -1);
    EXPECT_EQ(toolfile_check(r, 2), 0);
    EXPECT_NE(toolfile_check(r, 4), 0);
    freeobject(reinterpret_cast<t_object *>(r));

    g_kivo_file_error = 0;
    EXPECT_EQ(toolfile_new(path("none").c_str(), 0, 0), nullptr);
    EXPECT_NE(g_kivo_file_error, 0);

    // From a handle: reads stop at the given end, never past the handle.
    t_handle h = sysmem_newhandle(4);
    std::memcpy(*h, "wxyz", 4);
    // The end of 100 lies past the 4-byte handle, so a read of 8 gets 4 bytes; with an end of 2
    // the same read gets 2.
    t_toolfile *m = toolfile_fromhandle(h, 100);
    ASSERT_NE(m, nullptr);
    char all[8];
    EXPECT_EQ(toolfile_fread(m, all, 8), 4);
    freeobject(reinterpret_cast<t_object *>(m));
    m = toolfile_fromhandle(h, 2);
    EXPECT_EQ(toolfile_fread(m, all, 8), 2);
    freeobject(reinterpret_cast<t_object *>(m));
    sysmem_freehandle(h);
}

TEST(Argpad, FillsTenSlots) {
    t_atom args[12];
    for (int i = 0; i < 12; ++i) atom_setlong(&args[i], 100 + i);
    t_atom out[10];
    long n = 0;
    // Twelve arguments fill ten slots: slot 0 takes a unique number from 1000 up, and slots 1 to 9
    // take the first nine arguments, so out[9] is args[8], which is 108.
    argpad(12, args, &n, out);
    EXPECT_EQ(n, 10);
    t_atom_long first = out[0].value.w_long;
    EXPECT_GE(first, 1000) << "#0 counts from 1000";
    EXPECT_EQ(out[9].value.w_long, 108) << "the first nine arguments";
    argpad(1, args, &n, out);
    EXPECT_NE(out[0].value.w_long, first) << "a new unique number per call";
    EXPECT_EQ(out[1].value.w_long, 100);
    // With one argument, slot 1 takes it and slots 2 to 9 are 0.
    for (int i = 2; i < 10; ++i) EXPECT_EQ(out[i].value.w_long, 0);
}

} // namespace
