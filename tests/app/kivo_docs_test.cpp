// Patcher documents opened and closed by name through the application
// object: "openfile", "openfilefront", "closefile".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>

#include "files/path_internal.h"
#include "kivo/hashtab.h"
#include "kivo/jpatcher.h"
#include "tests/app/kivo_app_test.h"

namespace {

using kivo::test::S;
using namespace kivo::test::app;

class KivoDocs : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kivo-docs-" + std::to_string(static_cast<long>(::getpid())));
        std::filesystem::create_directories(dir_);
        file_ = (dir_ / "doc.kivopat").string();
        std::ofstream(file_) << R"({"patcher":{"boxes":[]}})";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string file_;
};

TEST_F(KivoDocs, OpenfileBindsTheNameUntilClosefile) {
    kivo::test::PostCapture capture;
    eval("kivo openfile kvtdoc " + file_);
    t_object *p = S("kvtdoc")->thing;
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(jpatcher_is_patcher(p));

    // A name in use opens nothing.
    eval("kivo openfile kvtdoc " + file_);
    EXPECT_EQ(S("kvtdoc")->thing, p);
    eval("kivo closefile kvtdoc");
    EXPECT_EQ(S("kvtdoc")->thing, nullptr);
    eval("kivo closefile kvtdoc");
    eval("kivo openfile kvtnone " + (dir_ / "missing.kivopat").string());
    EXPECT_EQ(S("kvtnone")->thing, nullptr);
    auto errors = capture.texts(1);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_NE(errors[0].find("openfile: kvtdoc: symbol in use"), std::string::npos);
    EXPECT_NE(errors[1].find("closefile: no patcher associated with kvtdoc"), std::string::npos);
    EXPECT_NE(errors[2].find("file not found"), std::string::npos);

    // Freed by closefile, the name can be used again.
    eval("kivo openfile kvtdoc " + file_);
    ASSERT_NE(S("kvtdoc")->thing, nullptr);
    eval("kivo closefile kvtdoc");
}

// "closefile" and "exportimage" act only on the patcher that "openfile"
// bound to the name: any other binding, which a symbol may hold for any
// reason, is refused with an error and never read as a patcher.
TEST_F(KivoDocs, NamedPatcherMessagesRefuseEveryOtherBinding) {
    // Not an object at all: its first word is no class pointer.
    alignas(t_object) static unsigned char junk[256];
    std::memset(junk, 0x41, sizeof junk);
    t_object *other = reinterpret_cast<t_object *>(hashtab_new(0));
    struct Case {
        const char *name;
        std::function<void()> bind; // leaves the name bound to something
        const char *error;
    } cases[] = {
        {"kvtjunk", [] { S("kvtjunk")->thing = reinterpret_cast<t_object *>(junk); },
         "kvtjunk is bound to something other than a patcher"},
        {"kvtother", [other] { S("kvtother")->thing = other; },
         "kvtother is bound to something other than a patcher"},
        // Freed other than by "closefile": the name lets go of it.
        {"kvtgone",
         [this] {
             eval("kivo openfile kvtgone " + file_);
             ASSERT_NE(S("kvtgone")->thing, nullptr);
             object_free(S("kvtgone")->thing);
         },
         "no patcher associated with kvtgone"},
        {"kvtnever", [] {}, "no patcher associated with kvtnever"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.bind();
        t_object *held = S(c.name)->thing;
        kivo::test::PostCapture capture;
        eval(std::string("kivo exportimage ") + c.name + " " + (dir_ / "out.png").string());
        eval(std::string("kivo closefile ") + c.name);
        auto errors = capture.texts(1);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_NE(errors[0].find(std::string("exportimage: ") + c.error), std::string::npos) << errors[0];
        EXPECT_NE(errors[1].find(std::string("closefile: ") + c.error), std::string::npos) << errors[1];
        // Refused, the binding stays as it was.
        EXPECT_EQ(S(c.name)->thing, held);
        S(c.name)->thing = nullptr;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.png"));
    object_free(other);
}

// A relative name is read from the working folder, as a shell reads it;
// a bare name still goes to the search path (here the default folder)
// first.
TEST_F(KivoDocs, OpenfileReadsRelativeNamesFromTheWorkingFolder) {
    const std::filesystem::path cwd = dir_ / "cwd", lib = dir_ / "lib";
    for (const auto &folder : {cwd / "sub", lib / "sub"}) std::filesystem::create_directories(folder);
    for (const auto &file : {cwd / "here.kivopat", cwd / "both.kivopat", cwd / "sub" / "inner.kivopat",
                             lib / "both.kivopat", lib / "sub" / "inner.kivopat"})
        std::ofstream(file) << R"({"patcher":{"boxes":[]}})";
    struct Restore {
        std::filesystem::path cwd = std::filesystem::current_path();
        short default_folder = path_getdefault();
        ~Restore() {
            std::filesystem::current_path(cwd);
            path_setdefault(default_folder, 0);
        }
    } restore;
    std::filesystem::current_path(cwd);
    kivo::test::PostCapture capture;
    struct Case {
        const char *name;
        std::string opened; // within the test's folder; empty: not found
    } cases[] = {
        {"here.kivopat", "cwd/here.kivopat"},
        {"./here.kivopat", "cwd/here.kivopat"},
        {"sub/inner.kivopat", "cwd/sub/inner.kivopat"},
        {"both.kivopat", "lib/both.kivopat"},
        {"sub/missing.kivopat", ""},
    };
    for (const Case &c : cases) {
        // Each open makes its file's folder the default one.
        path_setdefault(path_fromnativefolder(lib.c_str()), 0);
        eval(std::string("kivo openfile kvtrel ") + c.name);
        t_object *p = S("kvtrel")->thing;
        auto errors = capture.texts(1);
        if (c.opened.empty()) {
            EXPECT_EQ(p, nullptr) << c.name;
            ASSERT_EQ(errors.size(), 1u) << c.name;
            EXPECT_NE(errors[0].find(std::string(c.name) + ": file not found"), std::string::npos);
            continue;
        }
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_TRUE(errors.empty()) << c.name;
        const std::string filepath = jpatcher_get_filepath(p)->name, want = "/" + c.opened;
        EXPECT_TRUE(filepath.ends_with(want)) << c.name << ": " << filepath;
        eval("kivo closefile kvtrel");
    }
}

TEST_F(KivoDocs, OpenfilefrontOpensOnceUntilThePatcherIsFreed) {
    kivo::test::PostCapture capture;
    eval("kivo openfilefront kvtfront " + file_);
    // The table holds the patcher, not the name.
    EXPECT_EQ(S("kvtfront")->thing, nullptr);
    // Opening again finds the patcher in the table: nothing new is bound,
    // so "openfile" under the same name still works.
    eval("kivo openfilefront kvtfront " + file_);
    EXPECT_EQ(S("kvtfront")->thing, nullptr);
    EXPECT_TRUE(capture.texts(1).empty());

    // The patcher is registered so that the application hears of its free;
    // freeing it drops the entry, and the next openfilefront opens anew.
    auto find_front = [] {
        long n = 0;
        t_symbol **names = nullptr;
        t_object *found = nullptr;
        if (object_register_getnames(S("nobox"), &n, &names) != KIVO_ERR_NONE) return found;
        for (long i = 0; i < n && !found; ++i) {
            auto *o = static_cast<t_object *>(object_findregistered(S("nobox"), names[i]));
            if (o && jpatcher_is_patcher(o) && object_attr_getsym(o, S("openfrontname")) == S("kvtfront"))
                found = o;
        }
        sysmem_freeptr(names);
        return found;
    };
    t_object *front = find_front();
    ASSERT_NE(front, nullptr);
    object_free(front);
    EXPECT_EQ(find_front(), nullptr);
    eval("kivo openfilefront kvtfront " + file_);
    t_object *again = find_front();
    ASSERT_NE(again, nullptr);
    object_free(again);
}

} // namespace
