// A temporary folder per test, with helpers to put and read back files.
#ifndef KIVO_TESTS_FILES_FIXTURE_H
#define KIVO_TESTS_FILES_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kivo/kivo.h"

namespace kivo::test {

// Each test gets its own folder, made by mkdtemp in SetUp and removed with everything in it by
// TearDown; derived fixtures build on dir_ and the helpers below.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kivo-files-XXXXXX";
        // mkdtemp replaces the six X characters in place, so tmpl holds the real folder name once
        // the call returns non-null; a failed ASSERT here ends SetUp and fails the test.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // folders a test made unreadable must not stop the clean-up
        for (auto it = std::filesystem::recursive_directory_iterator(
                 dir_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
        // The walk above only reaches folders below the top one; the top folder needs the same
        // mode for remove_all to list and unlink inside it, and every error goes into ec so
        // clean-up never throws.
        chmod(dir_.c_str(), 0700);
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Binary mode writes NULs and CRs exactly as given; the name is relative to dir_, and a parent
    // folder that does not exist makes the assertion fail.
    void put(const std::string &name, const std::string &bytes) const {
        FILE *f = std::fopen(path(name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string get(const std::string &name) const {
        std::string out;
        FILE *f = std::fopen(path(name).c_str(), "rb");
        // A fixed marker rather than an empty string, so a test can tell a missing file from an
        // empty one.
        if (!f) return "<missing>";
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }
    bool exists(const std::string &name) const {
        struct stat st;
        // lstat rather than stat, so a symbolic link whose target is gone still counts as present.
        return lstat(path(name).c_str(), &st) == 0;
    }
    std::string dir_;
};

// The path identifier of a folder, by its native name.
inline short folder_id(const std::string &native) {
    short id = 0;
    char name[KIVO_PATH_MAX] = "";
    // The call splits the native path into a path identifier and a leftover file name; an empty
    // leftover means the path named the folder itself, which the next check requires.
    EXPECT_EQ(path_frompathname(native.c_str(), &id, name), 0) << native;
    EXPECT_STREQ(name, "") << native << " is not a folder";
    return id;
}

// A "definekind" message to the file kinds.
inline void define_kind(std::vector<t_atom> args) {
    // The receiver is null; args stays alive until the call returns.
    filekind_define(nullptr, gensym("definekind"), static_cast<long>(args.size()), args.data());
}

} // namespace kivo::test

#endif
