// The web-window shell: no window is ever made, its six preferences (read
// back, refused when damaged, saved, and the open state that asks for a
// window and reads 0), the base URLs found in the preferences' "Updates"
// folder and the program's own "docs" folder with the version rule, and the
// loading of URLs against the base by a window as the class defines one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "platform/fsys.h"
#include "prefs/preferences.h"
#include "web/unibrowser.h"

namespace unit_web_unibrowser {

namespace fs = std::filesystem;
using kivo::test::as_method;
using kivo::test::PostCapture;

t_object *app() { return kivo_getobject(); }

std::vector<double> pref_numbers(const char *name) {
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    if (object_attr_getvalueof(app(), gensym(name), &ac, &av) != KIVO_ERR_NONE) return {-1};
    for (long i = 0; i < ac; ++i) out.push_back(atom_gettype(av + i) == AT_FLOAT ? atom_getfloat(av + i) : -2);
    sysmem_freeptr(av);
    return out;
}

TEST(Unibrowser, NoWindowIsEverMade) {
    EXPECT_NE(class_findbyname(gensym("nobox"), gensym("unibrowser")), nullptr);
    EXPECT_EQ(object_new(gensym("nobox"), gensym("unibrowser"), gensym(""), nullptr, 0), nullptr);
    EXPECT_EQ(object_new(gensym("nobox"), gensym("unibrowser"), gensym("#search/metro"), gensym("pman"), 1), nullptr);
    t_atom a[2];
    atom_setsym(a, gensym("#documentation/print"));
    atom_setsym(a + 1, gensym("file"));
    EXPECT_EQ(object_new_typed(gensym("nobox"), gensym("unibrowser"), 2, a), nullptr);
}

TEST(Unibrowser, RectanglePreferencesReadBackSaveAndSteerTheStyle) {
    t_atom r[4];
    const double want[4] = {10, 20, 300, 400};
    for (int i = 0; i < 4; ++i) atom_setlong(r + i, static_cast<t_atom_long>(want[i]));
    ASSERT_EQ(object_attr_setvalueof(app(), gensym("unibrowser_pmanrect"), 4, r), KIVO_ERR_NONE);
    EXPECT_EQ(pref_numbers("unibrowser_pmanrect"), (std::vector<double>{10, 20, 300, 400}));
    const t_unistyle *pman = unibrowser_getstyle(gensym("pman"));
    ASSERT_NE(pman, nullptr);
    EXPECT_EQ(std::vector<double>(pman->rect, pman->rect + 4), (std::vector<double>{10, 20, 300, 400}));
    EXPECT_EQ(pman->color[0] + pman->color[1] + pman->color[2] + pman->color[3], 4.0); // opaque white
    // The other kinds keep theirs; an unknown kind takes the docs style.
    EXPECT_EQ(pref_numbers("unibrowser_docsrect"), (std::vector<double>{100, 100, 800, 600}));
    EXPECT_EQ(unibrowser_getstyle(gensym("whatever")), unibrowser_getstyle(gensym("docs")));
    // Two numbers, or a word among them, change nothing.
    object_attr_setvalueof(app(), gensym("unibrowser_pmanrect"), 2, r);
    atom_setsym(r + 3, gensym("wide"));
    object_attr_setvalueof(app(), gensym("unibrowser_pmanrect"), 4, r);
    EXPECT_EQ(pref_numbers("unibrowser_pmanrect"), (std::vector<double>{10, 20, 300, 400}));
    EXPECT_EQ(object_attr_attr_getlong(app(), gensym("unibrowser_pmanrect"), gensym("invisible")), 1);

    preferences_savenow();
    short path = 0;
    ASSERT_EQ(preferences_path("", 0, &path), 0);
    t_dictionary *file = nullptr;
    ASSERT_EQ(dictionary_read("kivopreferences.kivopref", path, &file), KIVO_ERR_NONE);
    t_object *prefs = nullptr;
    ASSERT_EQ(dictionary_getdictionary(file, gensym("preferences"), &prefs), KIVO_ERR_NONE);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<t_dictionary *>(prefs), gensym("unibrowser_pmanrect"), &ac, &av),
              KIVO_ERR_NONE);
    std::vector<double> saved;
    for (long i = 0; i < ac; ++i) saved.push_back(atom_getfloat(av + i));
    EXPECT_EQ(saved, (std::vector<double>{10, 20, 300, 400}));
    // The open state is saved, as 0.
    ASSERT_EQ(dictionary_getatoms(reinterpret_cast<t_dictionary *>(prefs), gensym("unibrowser_fileopen"), &ac, &av),
              KIVO_ERR_NONE);
    EXPECT_EQ(atom_getlong(av), 0);
    object_free(file);
}

TEST(Unibrowser, OpeningAWindowByItsPreferenceOpensNothingAndReadsZero) {
    PostCapture posts;
    for (const char *name : {"unibrowser_fileopen", "unibrowser_docsopen", "unibrowser_pmanopen"}) {
        object_attr_setlong(app(), gensym(name), 1);
        EXPECT_EQ(object_attr_getlong(app(), gensym(name)), 0) << name;
    }
    kivo::app::mainpump_run_until([] { return false; }, 30); // the deferred requests
    EXPECT_TRUE(posts.take().empty());
}

// A file URL of a path whose only character to escape is the space.
std::string url_of(const std::string &path) {
    std::string out = "file://";
    for (char c : path) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// A program "docs" folder and the preferences' "Updates" folder, each with
// a "unibrowser" folder of kind folders holding "info.json" versions.
class UnibrowserBasePaths : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kivo unibrowser XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        program = tmpl;
        updates = kivo::prefs::folder_native(true) + "/Updates";
        ASSERT_FALSE(fs::exists(updates));
    }
    void TearDown() override {
        kivo::platform::fsys::set_app_folder("");
        fs::remove_all(program);
        fs::remove_all(updates);
        unibrowser_forgetversions();
        unibrowser_getbasepaths();
    }
    static void page(const std::string &folder, const char *version) {
        fs::create_directories(folder);
        std::ofstream(folder + "/index.html") << "<html></html>";
        if (version) std::ofstream(folder + "/info.json") << "{\"version\":\"" << version << "\"}";
    }
    std::string program, updates;
};

TEST_F(UnibrowserBasePaths, UpdatesWinUnlessOlderThanTheProgramsOwn) {
    // The program's pages sit in the folder of this release's version.
    const std::string own = program + "/docs/7.3.3/unibrowser";
    page(own + "/docs", "2.0.0");
    page(own + "/file", "2.0.0");
    page(own + "/package", "2.0.0");
    page(updates + "/unibrowser/docs", "1.9.9"); // older: ignored
    page(updates + "/unibrowser/file", "2.0.1"); // newer: used
    page(updates + "/unibrowser/package", nullptr); // no version: ignored
    kivo::platform::fsys::set_app_folder(program);
    unibrowser_forgetversions();
    unibrowser_getbasepaths();

    const std::string escaped = "file:///tmp/kivo%20unibrowser%20" + program.substr(program.size() - 6);
    EXPECT_EQ(std::string(unibrowser_basepath(gensym("docs"))), escaped + "/docs/7.3.3/unibrowser/docs/index.html");
    EXPECT_EQ(std::string(unibrowser_basepath(gensym("file"))), url_of(updates + "/unibrowser/file/index.html"));
    EXPECT_EQ(std::string(unibrowser_basepath(gensym("pman"))), escaped + "/docs/7.3.3/unibrowser/package/index.html");
    EXPECT_EQ(std::string(unibrowser_basepath(nullptr)), unibrowser_basepath(gensym("docs")));
}

TEST_F(UnibrowserBasePaths, WithoutTheProgramsPagesOnlyVersionedUpdatesCount) {
    page(updates + "/unibrowser/docs", "0.1");
    page(updates + "/unibrowser/file", nullptr);
    unibrowser_forgetversions();
    unibrowser_getbasepaths();
    EXPECT_EQ(std::string(unibrowser_basepath(gensym("docs"))), url_of(updates + "/unibrowser/docs/index.html"));
    EXPECT_EQ(std::string(unibrowser_basepath(gensym("file"))), "");
    EXPECT_EQ(std::string(unibrowser_basepath(gensym("pman"))), "");
}

// A web box that records what it is asked to read and says it can go back.
struct FakeBox {
    t_object ob;
    std::vector<std::string> *reads;
};

t_class *fakebox_class() {
    static t_class *c = [] {
        t_class *k = class_new("unibrowsertestbox", nullptr, nullptr, sizeof(FakeBox), nullptr, 0, 0);
        class_addmethod(k, as_method(+[](FakeBox *x, t_symbol *, long argc, t_atom *argv) {
                            x->reads->push_back(argc ? atom_getsym(argv)->name : "?");
                        }),
                        "read", AT_GIMME, 0);
        class_addmethod(k, as_method(+[](FakeBox *, char *answer) { *answer = 1; }), "canback", AT_CANT, 0);
        class_addmethod(k, as_method(+[](FakeBox *x) { x->reads->push_back("back"); }), "back", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(UnibrowserBasePaths, AWindowLoadsUrlsAgainstItsKindsBase) {
    page(updates + "/unibrowser/docs", "1.0");
    unibrowser_forgetversions();
    unibrowser_getbasepaths();
    const std::string base = unibrowser_basepath(gensym("docs"));
    ASSERT_FALSE(base.empty());

    std::vector<std::string> reads;
    auto *box = static_cast<FakeBox *>(object_alloc(fakebox_class()));
    box->reads = &reads;
    auto *w = static_cast<t_unibrowser *>(object_alloc(class_findbyname(gensym("nobox"), gensym("unibrowser"))));
    ASSERT_NE(w, nullptr);
    w->kind = gensym("docs");
    w->webbox = &box->ob;
    unibrowser_goto_url(w, "#search/metro");
    unibrowser_goto_url(w, (base + "#documentation/print").c_str()); // already within: unchanged
    EXPECT_EQ(reads, (std::vector<std::string>{base + "#search/metro", base + "#documentation/print"}));
    EXPECT_EQ(w->url, gensym((base + "#documentation/print").c_str()));

    // Commands reach the web box, enabled as it answers.
    char answered = 0;
    EXPECT_EQ(object_method(w, gensym("updatecommand"), gensym("browser_back"), &answered), reinterpret_cast<void *>(1));
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(object_commandenabled(&w->ob, gensym("browser_fwd")), 0);
    object_handlecommand(&w->ob, gensym("browser_back"), 0, nullptr, nullptr);
    EXPECT_EQ(reads.back(), "back");
    object_free(w);
    object_free(box);
}

} // namespace unit_web_unibrowser
