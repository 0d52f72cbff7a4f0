// Templates: the names listed, the default per patcher kind, finding,
// saving and loading template files, a template's settings given to a
// patcher and to new subpatchers, and the save-as-template window's
// confirm and dismiss paths.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editing_fixture.h"
#include "kivo/jtemplates.h"
#include "kivo/path.h"
#include "app/jmenu_internal.h"
#include "patcher/jpatcher.h"

// Called at the start and end of each test, so that a default name set in one test does not reach
// the next.
extern "C" void templates_reset(void);

namespace {

using namespace kivo::test;
using kivo::test::ed::EditingTest;
using kivo::test::pv::patcher_json;
namespace fs = std::filesystem;

// Stands in for a view (with the patcher it shows), a button and a
// checkbox of the window.
struct Fake {
    // The `patcher` field plays the view's patcher, and `value` plays the checkbox's state; both
    // are readable as attributes.
    t_object ob;
    t_object *patcher;
    t_atom_long value;
};

// Counts "removeclickscreen" calls received by any fake. A test sets it to zero before it checks
// it.
long &screens_removed() {
    static long n = 0;
    return n;
}
// Answers "rootpatcherview" with the fake itself, so the fake view acts as its own root and
// receives "removeclickscreen".
void fake_root(Fake *x, t_object **out) { *out = &x->ob; }
void fake_removeclickscreen(Fake *, t_object *) { ++screens_removed(); }

// The class is built once on the first call. Fields are zeroed by hand after each allocation.
t_object *new_fake() {
    static t_class *c = [] {
        t_class *k = class_new("tmpltest_fake", nullptr, nullptr, sizeof(Fake), nullptr, 0);
        class_addattr(k, attr_offset_new("patcher", gensym("object"), 0, nullptr, nullptr, offsetof(Fake, patcher)));
        class_addattr(k, attr_offset_new("value", gensym("long"), 0, nullptr, nullptr, offsetof(Fake, value)));
        class_addmethod(k, as_method(fake_root), "rootpatcherview", AT_CANT, 0);
        class_addmethod(k, as_method(fake_removeclickscreen), "removeclickscreen", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *x = static_cast<Fake *>(object_alloc(c));
    x->patcher = nullptr;
    x->value = 0;
    return &x->ob;
}

class Templates : public EditingTest {
protected:
    // Finds the template library folder, converts it to a native path, and empties it, so each
    // test starts with no template files.
    void SetUp() override {
        templates_reset();
        lib = templates_getlibrarypath();
        ASSERT_NE(lib, 0);
        char native[KIVO_PATH_MAX];
        ASSERT_EQ(path_toabsolutesystempath(lib, "", native), 0);
        dir = native;
        for (const auto &e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    }
    // The base fixture frees its patchers first; then the folder is emptied again and the template
    // state reset.
    void TearDown() override {
        EditingTest::TearDown();
        for (const auto &e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        templates_reset();
    }

    void put(const std::string &name, const std::string &text) { std::ofstream(dir / name) << text; }
    bool exists(const std::string &name) const { return fs::exists(dir / name); }
    static std::string read(const fs::path &p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // templates_getfilenames hands back a count and an array that the caller frees with
    // sysmem_freeptr. Only the array is freed here, not the symbols in it.
    std::vector<std::string> names() {
        long n = 0;
        t_symbol **v = nullptr;
        templates_getfilenames(&n, &v);
        std::vector<std::string> out;
        for (long i = 0; i < n; ++i) out.emplace_back(v[i]->name);
        if (v) sysmem_freeptr(v);
        return out;
    }
    // A patcher made by the loader; freed by TearDown.
    t_object *keep(t_object *p) {
        if (p) patchers.push_back(p);
        return p;
    }

    short lib = 0;
    fs::path dir;
};

// A template with gridonopen 2, a background colour, a default font size of 18, a grid size, one
// toolbar addition and a single "t b" box.
const char *kTemplate = R"({"patcher":{"fileversion":1,"rect":[5.0,5.0,300.0,200.0],"gridonopen":2,)"
                        R"("bgcolor":[0.1,0.2,0.3,1.0],"default_fontsize":18.0,"gridsize":[8.0,8.0],)"
                        R"("toolbaradditions":["kvt_extra"],"boxes":[{"box":{"id":"obj-1","kivoclass":"newobj",)"
                        R"("text":"t b","patching_rect":[10.0,10.0,40.0,22.0],"numinlets":1,"numoutlets":1}}],)"
                        R"("lines":[]}})";

TEST_F(Templates, NamesAreNoneThenTheTemplatesSorted) {
    EXPECT_TRUE(names().empty());
    long n = -1;
    // A junk pointer on entry shows that an empty folder resets the array to null and does not
    // just leave it untouched.
    t_symbol **v = reinterpret_cast<t_symbol **>(0x1);
    templates_getfilenames(&n, &v);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v, nullptr);

    put("B.kivopat", kTemplate);
    put("A.kivopat", kTemplate);
    put("readme.bin", "\x01\x02");
    EXPECT_EQ(names(), (std::vector<std::string>{"<none>", "A", "B"}));
}

TEST_F(Templates, TheDefaultIsKeptPerKindAndNoneMeansNoTemplate) {
    put("T.kivopat", kTemplate);
    // The first argument is the template name, and the second is the patcher kind the default
    // applies to.
    templates_setdefaultname(S("T"), S("box"));
    EXPECT_EQ(templates_getdefaultname(S("box")), S("T"));
    EXPECT_EQ(templates_getdefaultname(S("other")), S(""));
    t_object *p = keep(templates_loaddefault(S("box")));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(count_boxes(p), 1);
    EXPECT_EQ(templates_loaddefault(S("other")), nullptr);

    templates_setdefaultname(S("<none>"), S("box"));
    EXPECT_EQ(templates_getdefaultname(S("box")), S(""));
    EXPECT_EQ(templates_loaddefault(S("box")), nullptr);

    // A default whose file is gone gives no patcher.
    templates_setdefaultname(S("Gone"), S("box"));
    EXPECT_EQ(templates_loaddefault(S("box")), nullptr);
}

TEST_F(Templates, FindingTriesTheNameWithAndWithoutTheSuffix) {
    put("T.kivopat", kTemplate);
    char fname[KIVO_FILENAME_MAX];
    short path = 0;
    for (const char *name : {"T", "T.kivopat"}) {
        fname[0] = 0;
        // Both spellings find the same file, with the suffix in `fname` and the library folder in
        // `path`.
        ASSERT_EQ(templates_find(S(name), fname, &path), 0) << name;
        EXPECT_STREQ(fname, "T.kivopat");
        EXPECT_EQ(path, lib);
    }
    EXPECT_EQ(templates_find(S("U"), fname, &path), -1);
    EXPECT_EQ(templates_find(S(""), fname, &path), -1);
    // A name never reaches outside the template folders.
    put("../Outside.kivopat", kTemplate);
    EXPECT_EQ(templates_find(S("../Outside"), fname, &path), -1);
    // The file written outside the folder is removed so that it does not outlive the test.
    fs::remove(dir / "../Outside.kivopat");
}

TEST_F(Templates, SavingWritesTheFileThatLoadsBackAsANewUntitledPatcher) {
    t_object *p = load(patcher_json({{"obj-1", "metro 100", 10, 10, 70, 22, 2, 1},
                                     {"obj-2", "print", 10, 60, 40, 22, 1, 0}},
                                    {{"obj-1", 0, "obj-2", 0}}));
    ASSERT_NE(p, nullptr);
    // Each round deletes the file first, so saving under either spelling must create N.kivopat and
    // never add a second suffix.
    for (const char *name : {"N", "N.kivopat"}) {
        fs::remove(dir / "N.kivopat");
        ASSERT_EQ(templates_savepatcher(p, S(name), 0), 0) << name;
        EXPECT_TRUE(exists("N.kivopat")) << name;
        EXPECT_FALSE(exists("N.kivopat.kivopat")) << name;
    }
    EXPECT_NE(read(dir / "N.kivopat").find("\"patcher\""), std::string::npos);
    EXPECT_EQ(templates_getdefaultname(S("box")), S("")); // not asked to be the default

    // The loaded copy has the saved boxes and the connection, but no filename, so it opens as
    // untitled.
    t_object *copy = keep(templates_load("N.kivopat", lib));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(count_boxes(copy), 2);
    EXPECT_EQ(count_lines(copy), 1);
    t_symbol *fn = jpatcher_get_filename(copy);
    EXPECT_TRUE(!fn || !fn->name[0]);

    // A nonzero last argument also makes the saved template the default for the "box" kind.
    ASSERT_EQ(templates_savepatcher(p, S("D"), 1), 0);
    EXPECT_EQ(templates_getdefaultname(S("box")), S("D"));
}

TEST_F(Templates, BadNamesAndFilesWriteNothing) {
    t_object *p = load(patcher_json({{"obj-1", "t b", 10, 10, 40, 22}}));
    ASSERT_NE(p, nullptr);
    PostCapture posts;
    // An empty name, a parent-folder step and a path separator are each refused. Each refusal
    // posts once and writes no file.
    for (const char *name : {"", "../escape", "a/b"})
        EXPECT_EQ(templates_savepatcher(p, S(name), 1), -1) << name;
    EXPECT_EQ(posts.texts(1).size(), 3u);
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(templates_getdefaultname(S("box")), S(""));

    put("junk.kivopat", "not a patcher");
    // A file that does not parse and a file that does not exist both give no patcher.
    EXPECT_EQ(templates_load("junk.kivopat", lib), nullptr);
    EXPECT_EQ(templates_load("missing.kivopat", lib), nullptr);
}

TEST_F(Templates, ATemplateGivesItsSettingsButNotItsContents) {
    put("T.kivopat", kTemplate);
    t_object *p = load(patcher_json({{"obj-9", "print", 10, 10, 40, 22, 1, 0}}));
    ASSERT_NE(p, nullptr);
    t_rect before{};
    jpatcher_get_rect(p, &before);
    templates_applyattributes(p, S("T"));

    // The template stores gridonopen 2, and the patcher then reads 1. Its default_fontsize appears
    // as the patcher's fontsize.
    EXPECT_EQ(object_attr_getlong(p, S("gridonopen")), 1);
    EXPECT_EQ(object_attr_getfloat(p, S("fontsize")), 18.0);
    t_jrgba c{};
    jpatcher_get_bgcolor(p, &c);
    EXPECT_DOUBLE_EQ(c.red, 0.1);
    EXPECT_DOUBLE_EQ(c.blue, 0.3);
    // The template's "t b" box is not copied, and the patcher's own box stays.
    EXPECT_EQ(count_boxes(p), 1);
    EXPECT_NE(box(p, "obj-9"), nullptr);
    t_rect after{};
    jpatcher_get_rect(p, &after);
    EXPECT_EQ(after.width, before.width);
    // The template's toolbar additions leave the patcher with a toolbar set.
    EXPECT_NE(jpatcher_cast(p)->toolbar_included, nullptr);

    // Unknown templates change nothing.
    object_attr_setlong(p, S("gridonopen"), 0);
    templates_applyattributes(p, S("Nope"));
    EXPECT_EQ(object_attr_getlong(p, S("gridonopen")), 0);
}

TEST_F(Templates, NewSubpatchersStartWithTheSubpatcherTemplate) {
    const struct {
        int stored;
        long shown;
    } cases[] = {{2, 1}, {1, 0}};
    for (const auto &k : cases) {
        std::string t = kTemplate;
        // Replaces the 14 characters of "\"gridonopen\":2" with the case's stored value. A stored
        // 2 reads back as 1, and a stored 1 reads back as 0.
        t.replace(t.find("\"gridonopen\":2"), 14, "\"gridonopen\":" + std::to_string(k.stored));
        put("Sub.kivopat", t);
        // The outer patcher names "Sub" as its subpatcher template, so the "p fresh" box makes a
        // new subpatcher with Sub's settings.
        t_object *p = load(patcher_json({{"obj-1", "p fresh", 10, 10, 60, 22, 0, 0}}, {},
                                        ",\"subpatcher_template\":\"Sub\""));
        ASSERT_NE(p, nullptr);
        t_object *sub = jbox_get_object(box(p, "obj-1"));
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(object_classname(sub), S("jpatcher"));
        EXPECT_EQ(object_attr_getlong(sub, S("gridonopen")), k.shown) << k.stored;
        // Settings come over but boxes do not, so the new subpatcher stays empty.
        EXPECT_EQ(count_boxes(sub), 0) << k.stored;
        EXPECT_EQ(object_attr_getsym(sub, S("subpatcher_template")), S("Sub")) << "its own subpatchers follow";
    }
}

TEST_F(Templates, TheMenuListsTheTemplatesAndWatchesTheirFolder) {
    put("B.kivopat", kTemplate);
    put("A.kivopat", kTemplate);
    t_jcommand *c = jcommand_new(S("tmpltest_template"), S("Template"), S("kivo"), S(""), S(""), S(""), S(""),
                                 S(""), 0, 0, nullptr, nullptr, nullptr, nullptr, S(""), S(""), 0, nullptr);
    t_jmenu *m = jmenu_new(S("tmpltest_templates"), S("Templates"), S(""), nullptr, nullptr, nullptr, nullptr,
                           nullptr, 0, 0, 0, nullptr);
    ASSERT_TRUE(c && m);
    templates_enumerate(m, c);
    std::vector<std::string> shown;
    // Menu children are numbered from 1. The names are sorted before comparing, because the menu's
    // own order is not part of the check.
    for (long i = 1; i <= jm_itemcount(m->node); ++i) shown.emplace_back(kivo::menus::jm_child(m->node, i)->text->name);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(jcommand_iswatchingpath(c, lib));

    // Filling it again replaces the entries.
    fs::remove(dir / "B.kivopat");
    templates_enumerate(m, c);
    EXPECT_EQ(jm_itemcount(m->node), 1);
}

TEST_F(Templates, ConfirmingTheWindowSavesAndMayMakeTheDefault) {
    t_object *p = load(patcher_json({{"obj-1", "t b", 10, 10, 40, 22}}));
    ASSERT_NE(p, nullptr);
    // The fakes stand in for the view (holding the patcher to save), the OK button and the default
    // checkbox.
    t_object *view = new_fake(), *ok = new_fake(), *check = new_fake();
    reinterpret_cast<Fake *>(view)->patcher = p;

    t_saveastemplatewindow *w = saveastemplatewindow_new();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->templatename, S(""));
    w->okbutton = ok;
    w->defaultcheckbox = check;
    // Registering the window with the view is what lets saveastemplatewindow_find return it.
    saveastemplatewindow_setview(w, view);
    EXPECT_EQ(saveastemplatewindow_find(view), w);

    // A "searchtext" notification carries the typed name as its data.
    object_method(w, S("notify"), S("nobox"), S("searchtext"), nullptr, S("Mine"));
    reinterpret_cast<Fake *>(check)->value = 1;
    // A "modified" notification from the checkbox reads its value into makedefault.
    object_method(w, S("notify"), S("nobox"), S("modified"), check, nullptr);
    EXPECT_EQ(w->makedefault, 1);
    screens_removed() = 0;
    // A mouse-up on the OK button saves under the typed name and applies makedefault. It
    // unregisters and frees the window and asks the root view, once, to remove its click screen.
    object_method(w, S("clickscreen_mouseup"), ok); // frees the window
    EXPECT_TRUE(exists("Mine.kivopat"));
    EXPECT_EQ(templates_getdefaultname(S("box")), S("Mine"));
    EXPECT_EQ(saveastemplatewindow_find(view), nullptr);
    EXPECT_EQ(screens_removed(), 1);

    // A click elsewhere, or on something else, saves nothing.
    w = saveastemplatewindow_new();
    w->okbutton = ok;
    saveastemplatewindow_setview(w, view);
    object_method(w, S("notify"), S("nobox"), S("searchtext"), nullptr, S("Other"));
    // A click in the screen dismisses the window without saving.
    object_method(w, S("clickinscreen"));
    EXPECT_EQ(saveastemplatewindow_find(view), nullptr);
    w = saveastemplatewindow_new();
    w->okbutton = ok;
    saveastemplatewindow_setview(w, view);
    object_method(w, S("notify"), S("nobox"), S("searchtext"), nullptr, S("Other"));
    // A mouse-up on anything other than the OK button also dismisses the window without saving.
    object_method(w, S("clickscreen_mouseup"), check);
    EXPECT_EQ(saveastemplatewindow_find(view), nullptr);
    EXPECT_FALSE(exists("Other.kivopat"));

    // One window per view.
    t_saveastemplatewindow *first = saveastemplatewindow_new(), *second = saveastemplatewindow_new();
    saveastemplatewindow_setview(first, view);
    // A second window set on the same view replaces the first in the lookup, and freeing it leaves
    // no window found for the view.
    saveastemplatewindow_setview(second, view);
    EXPECT_EQ(saveastemplatewindow_find(view), second);
    object_free(second);
    EXPECT_EQ(saveastemplatewindow_find(view), nullptr);

    // The fakes are freed by hand; no fixture tracks them.
    object_free(view);
    object_free(ok);
    object_free(check);
}

} // namespace
