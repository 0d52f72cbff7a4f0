// Projects: their own search path (the self entry, one entry per folder,
// the cache kept current, the folders handed to searches, the File
// Preferences slots), lookups made through a project, and opening,
// reloading and embedding projects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "prefs/prefs_hooks.h"
#include "projects/project_internal.h"
#include "projects/xpcoll.h"
#include "tests/app/kivo_app_test.h"

namespace unit_app_projects_test {

namespace fs = std::filesystem;
using kivo::test::PostCapture;

t_symbol *S(const char *s) { return gensym(s); }

std::string full(short folder) {
    char buf[KIVO_PATH_MAX];
    return path_topotentialname(folder, "", buf, 0) == 0 ? buf : "";
}

class Projects : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kivo-proj-" + std::to_string(static_cast<long>(::getpid())) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        kivo::app::mainpump_drain(200);
        // The projects opened from files; the category table stays for the
        // next test.
        while (t_object *list = gensym("##currently_open_projects##")->thing)
            object_free(linklist_getindex(reinterpret_cast<t_linklist *>(list), 0));
        kivo::app::mainpump_drain(200);
        fs::remove_all(root_);
    }
    short folder(const fs::path &p) {
        fs::create_directories(p);
        return path_fromnativefolder(p.c_str());
    }
    void write(const fs::path &p, const std::string &text) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    // A project folder root/name holding name.kivoproj with this text.
    t_project *open(const std::string &name, const std::string &text, const fs::path &where = {}) {
        const fs::path dir = where.empty() ? root_ / name : where;
        write(dir / (name + ".kivoproj"), text);
        return reinterpret_cast<t_project *>(project_load((name + ".kivoproj").c_str(), folder(dir), 0));
    }
    // An explicit, local item of that name filed in the project.
    t_project_dataspec *item(t_project *x, const char *name, short folder = 0) {
        t_project_dataspec *d = project_create_dataspec(x, S(name), S("textfile"), 1, 1, 0, folder);
        if (d && project_add_dataspec(x, d) != 0) {
            project_free_dataspec(x, d);
            return nullptr;
        }
        return d;
    }
    long entries(t_project *x) { return static_cast<long>(linklist_getsize(x->searchpath)); }
    t_project_searchpath_entry *entry(t_project *x, long i) {
        return static_cast<t_project_searchpath_entry *>(linklist_getindex(x->searchpath, i));
    }
    long add(t_project *x, const fs::path &p, long recursive = 0, long index = -1, long enabled = 1) {
        t_atom a[4];
        atom_setsym(a, S(p.c_str()));
        atom_setlong(a + 1, recursive);
        atom_setlong(a + 2, index);
        atom_setlong(a + 3, enabled);
        t_atom rv;
        object_method_typed(x, S("addsearchpath"), 4, a, &rv);
        return static_cast<long>(atom_getlong(&rv));
    }
    // A lookup made while the project is the current event's.
    short lookup(t_project *x, char *name, short *found, const t_fourcc *types = nullptr, short ntypes = 0) {
        t_fourcc type = 0;
        eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, 0, nullptr, x);
        const short r = locatefile_extended(name, found, &type, types, ntypes);
        eventcontext_end();
        return r;
    }
    fs::path root_;
};

// ---- the search path

TEST_F(Projects, ItsOwnFolderComesFirstOnceWhateverIsAsked) {
    t_project *x = open("P", R"({"name":"P"})");
    ASSERT_NE(x, nullptr);
    const short own = folder(root_ / "P");
    PostCapture posts;
    object_method(x, S("listsearchpath"));
    EXPECT_EQ(posts.texts(POST_KIND_POST), (std::vector<std::string>{"0: " + full(own) + " (e: 1, r: 1)"}));

    // Added again, disabled, at the end: still one self entry at 0, forced on.
    const fs::path other = root_ / "other";
    folder(other);
    EXPECT_EQ(add(x, other), 1);
    EXPECT_EQ(add(x, root_ / "P", 0, 5, 0), 0);
    ASSERT_EQ(entries(x), 2);
    EXPECT_TRUE(entry(x, 0)->self && entry(x, 0)->enabled && entry(x, 0)->recursive);
    // A folder listed already moves instead of doubling.
    EXPECT_EQ(add(x, other, 1), 1);
    EXPECT_EQ(entries(x), 2);
    EXPECT_EQ(entry(x, 1)->recursive, 1);

    // Refused: no folder, a file, nothing given; and the self entry stays.
    write(root_ / "file.txt", "x");
    EXPECT_EQ(add(x, root_ / "nowhere"), -1);
    EXPECT_EQ(add(x, root_ / "file.txt"), -1);
    t_atom rv;
    object_method_typed(x, S("addsearchpath"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getlong(&rv), -1);
    object_method(x, S("removesearchpath"), reinterpret_cast<void *>(0));
    t_atom a[2];
    atom_setlong(a, 0);
    atom_setlong(a + 1, 0);
    object_method_typed(x, S("enablesearchpath"), 2, a, nullptr);
    EXPECT_TRUE(entry(x, 0)->self && entry(x, 0)->enabled);
    EXPECT_EQ(entries(x), 2);
}

// Adding, removing, enabling and making a folder recursive change what the
// project finds at once, not after some later rebuild.
TEST_F(Projects, EditsToTheSearchPathTakeEffectAtOnce) {
    t_project *x = open("P", R"({"name":"P"})");
    ASSERT_NE(x, nullptr);
    write(root_ / "lib" / "sub" / "deep.txt", "d");
    write(root_ / "lib" / "late.txt", "l");
    // An item whose file is only in the folder added later.
    t_project_dataspec *late = item(x, "late.txt");
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->missing);

    ASSERT_EQ(add(x, root_ / "lib"), 1);
    EXPECT_FALSE(late->missing) << "the cache was rebuilt before the items were located";
    char name[KIVO_PATH_MAX] = "late.txt";
    short found = 0;
    ASSERT_EQ(lookup(x, name, &found), 0);
    EXPECT_EQ(found, folder(root_ / "lib"));

    strncpy_zero(name, "deep.txt", sizeof name);
    EXPECT_NE(lookup(x, name, &found), 0);
    t_atom a[2];
    atom_setlong(a, 1);
    atom_setlong(a + 1, 1);
    object_method_typed(x, S("recursivesearchpath"), 2, a, nullptr);
    EXPECT_EQ(lookup(x, name, &found), 0);
    EXPECT_EQ(found, folder(root_ / "lib" / "sub"));

    atom_setlong(a + 1, 0);
    object_method_typed(x, S("enablesearchpath"), 2, a, nullptr);
    strncpy_zero(name, "late.txt", sizeof name);
    EXPECT_NE(lookup(x, name, &found), 0);
    EXPECT_STREQ(name, "late.txt") << "a failed lookup leaves the name as given";

    atom_setlong(a + 1, 1);
    object_method_typed(x, S("enablesearchpath"), 2, a, nullptr);
    object_method(x, S("removesearchpath"), reinterpret_cast<void *>(1));
    EXPECT_EQ(entries(x), 1);
    EXPECT_TRUE(late->missing);
}

TEST_F(Projects, SearchesGetEachFolderOnceWithoutTheSkippedOnes) {
    t_project *x = open("P", R"({"name":"P"})");
    ASSERT_NE(x, nullptr);
    const fs::path lib = root_ / "lib";
    for (const char *sub : {"a", "discarded", "discardedOld", "duplicates", "duplicatesB", "my duplicates", ".git",
                            ".svn", "_DeletedItems"})
        folder(lib / sub);
    write(lib / "a" / "x.txt", "x");
    ASSERT_EQ(add(x, lib, 1), 1);
    // The item's folder is also a search-path folder.
    ASSERT_NE(item(x, "x.txt", folder(lib / "a")), nullptr);

    long count = 0;
    short *paths = nullptr;
    ASSERT_GT(reinterpret_cast<t_ptr_int>(object_method(x, S("getsearchpath"), &count, &paths)), 0);
    std::vector<short> got(paths, paths + count);
    sysmem_freeptr(paths);
    std::vector<short> want = {folder(lib / "a"), folder(root_ / "P"), folder(lib), folder(lib / "my duplicates")};
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);

    // Searches made for the project's event get the same folders.
    eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, 0, nullptr, x);
    EXPECT_EQ(path_getsearchpath_forcontext(&count, &paths), static_cast<long>(want.size()));
    eventcontext_end();
    sysmem_freeptr(paths);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(x, S("getsearchpath"), nullptr, &paths)), 0);

    // The path list for the File Preferences window names the same folders.
    auto h = static_cast<t_handle>(object_method(x, S("pathslot_listpaths")));
    ASSERT_NE(h, nullptr);
    const std::string text = *h;
    sysmem_freehandle(h);
    EXPECT_NE(text.find(full(folder(lib / "my duplicates")) + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("discarded"), std::string::npos) << text;
    EXPECT_EQ(text.find("duplicatesB"), std::string::npos) << text;
}

TEST_F(Projects, TheFilePreferencesSlotsEditTheEntries) {
    t_project *x = open("P", R"({"name":"P"})");
    ASSERT_NE(x, nullptr);
    for (const char *f : {"one", "two", "three"}) {
        folder(root_ / f);
        ASSERT_GE(add(x, root_ / f), 1);
    }
    auto *o = &x->ob;
    auto slot = [](long n) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(n)); };
    t_symbol *name = nullptr;
    object_method(o, S("pathslot_getname"), slot(1), &name);
    EXPECT_EQ(name, S("project default"));
    object_method(o, S("pathslot_getname"), slot(3), &name);
    EXPECT_EQ(name, S("project_searchpath_2"));
    object_method(o, S("pathslot_setname"), slot(3), S("Two"));
    object_method(o, S("pathslot_setflags"), slot(3), slot(1));
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(o, S("pathslot_isreadonly"), slot(1))), 1);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(o, S("pathslot_getprefsize"))), 4);

    // A new path in the middle slot keeps its place, flags and label.
    const fs::path four = root_ / "four";
    folder(four);
    object_method(o, S("pathslot_setpath"), slot(3), S(four.c_str()));
    ASSERT_EQ(entries(x), 4);
    EXPECT_EQ(entry(x, 2)->folder, folder(four));
    EXPECT_EQ(entry(x, 2)->label, S("Two"));
    EXPECT_EQ(entry(x, 2)->recursive, 1);
    EXPECT_TRUE(x->searchpathchanged);

    object_method(o, S("pathslot_removeslot"), slot(1));
    EXPECT_EQ(entries(x), 4) << "the project's own folder stays";
    object_method(o, S("pathslot_removeslot"), slot(2));
    EXPECT_EQ(entries(x), 3);
}

// ---- lookups

TEST_F(Projects, AnItemAnswersItsBareNameAsItIsSpelled) {
    write(root_ / "P" / "patchers" / "Synth.kivopat", R"({"patcher":{"boxes":[],"lines":[]}})");
    t_project *x = open("P", R"({"name":"P","contents":{"patchers":{"Synth.kivopat":{"kind":"patcher","local":1,
        "singleton":{"bootpath":"/gone/P/patchers","projectrelativepath":"./patchers"}}}}})");
    ASSERT_NE(x, nullptr);
    const t_fourcc json = KIVO_FOURCC('J', 'S', 'O', 'N');
    char name[KIVO_PATH_MAX] = "synth";
    short found = 0;
    ASSERT_EQ(lookup(x, name, &found, &json, 1), 0);
    EXPECT_STREQ(name, "Synth.kivopat");
    EXPECT_EQ(found, folder(root_ / "P" / "patchers"));

    // Without the project the name means nothing.
    strncpy_zero(name, "synth", sizeof name);
    EXPECT_NE(locatefile_extended(name, &found, nullptr, &json, 1), 0);

    // The search path reports its finds as the project's own.
    write(root_ / "P" / "media" / "a.wav", "RIFF");
    project_searchpath_rebuild(x);
    long locality = 0;
    strncpy_zero(name, "a.wav", sizeof name);
    t_fourcc type = 0;
    locality = 1;
    ASSERT_EQ(project_locatefile_flags(x, name, &found, &type, nullptr, 0, &locality, 0), 0);
    EXPECT_EQ(locality, 1);
    EXPECT_EQ(found, folder(root_ / "P" / "media"));
    // A full path that does not exist is looked for by its file name.
    strncpy_zero(name, "/elsewhere/a.wav", sizeof name);
    ASSERT_EQ(project_locatefile_flags(x, name, &found, &type, nullptr, 0, &locality, 0), 0);
    EXPECT_EQ(found, folder(root_ / "P" / "media"));
}

// A search folder whose stored path is gone is found relative to the
// project's folder, and answers for an abstraction by its bare name.
TEST_F(Projects, AMovedSearchFolderStillAnswersForAbstractions) {
    write(root_ / "shared" / "greet.kivopat", R"({"patcher":{"boxes":[],"lines":[]}})");
    t_project *x = open("Song", R"({"name":"Song","searchpath":{"0":{"bootpath":"/gone/shared",
        "projectrelativepath":"../shared","label":"shared","recursive":0,"enabled":1}}})");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(entries(x), 2);
    EXPECT_EQ(entry(x, 1)->folder, folder(root_ / "shared"));
    t_fourcc types[TYPELIST_SIZE];
    short n = 0;
    typelist_make(types, 3, &n);
    char name[KIVO_PATH_MAX] = "greet";
    short found = 0;
    ASSERT_EQ(lookup(x, name, &found, types, n), 0);
    EXPECT_STREQ(name, "greet.kivopat");
    EXPECT_EQ(found, folder(root_ / "shared"));
}

// The top-level patcher opens once the project is read, and the
// abstraction it holds is found through the project's search path.
TEST_F(Projects, TheTopLevelPatcherFindsItsAbstractionThroughTheProject) {
    fs::copy(fs::path(KIVO_APIGLUE_DIR).parent_path() / "tests" / "data" / "projects" / "w", root_ / "w",
             fs::copy_options::recursive);
    PostCapture posts;
    t_project *x = reinterpret_cast<t_project *>(project_load("Song.kivoproj", folder(root_ / "w" / "Song"), 0));
    ASSERT_NE(x, nullptr);
    kivo::app::mainpump_drain(1000);
    // [print greet] inside greet.kivopat speaks "bang".
    const auto printed = posts.texts(POST_KIND_POST);
    EXPECT_NE(std::find(printed.begin(), printed.end(), "bang"), printed.end());
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{});
}

// The current project is found through references that know when it is
// gone: a context that outlives its project finds nothing (under the
// sanitizers, reading the freed project would be reported).
TEST_F(Projects, AFreedProjectIsNoLongerCurrent) {
    t_project *x = open("P", R"({"name":"P"})");
    ASSERT_NE(x, nullptr);
    auto *patcher = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    project_bindpatcher(x, patcher);
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, 0, nullptr, patcher);
    EXPECT_EQ(event_getproject(), x);
    eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, 0, nullptr, x);
    EXPECT_EQ(event_getproject(), x);
    object_free(x);
    EXPECT_EQ(event_getproject(), nullptr);
    eventcontext_end();
    eventcontext_end();
    object_free(patcher);
}

// ---- opening

TEST_F(Projects, AProjectOutsideItsOwnFolderOrOfAnotherNameOpensNothing) {
    const std::string oldhome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const fs::path home = root_ / "home";
    folder(home);
    setenv("HOME", home.c_str(), 1);
    PostCapture posts;
    EXPECT_EQ(open("Song", R"({"name":"Song"})", home), nullptr);
    setenv("HOME", oldhome.c_str(), 1);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR),
              (std::vector<std::string>{"The project 'Song' appears to have been moved to an inappropriate location (" +
                                            home.string() + ").",
                                        "Please put the Song.kivoproj file back in its original enclosing folder and "
                                        "try again."}));
    EXPECT_EQ(gensym("##currently_open_projects##")->thing, nullptr);

    write(root_ / "Song" / "patchers" / "main.kivopat", R"({"patcher":{"boxes":[],"lines":[]}})");
    t_project *x = open("Song", R"({"name":"Other","contents":{"patchers":{"main.kivopat":{"kind":"patcher",
        "local":1,"toplevel":1,"singleton":{"projectrelativepath":"./patchers"}}}}})");
    ASSERT_NE(x, nullptr);
    kivo::app::mainpump_drain(500);
    const std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "wrong name"), errors.end());
    t_project_dataspec *d = nullptr;
    EXPECT_EQ(project_itemname_is_unique(x, "main.kivopat", &d), 1) << "nothing of the file was read";
}

TEST_F(Projects, OpenProjectsAreListedOnceUnderTheirName) {
    t_symbol *list = S("##currently_open_projects##");
    t_project *x = open("P", R"({"name":"P"})");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(list->thing, nullptr);
    EXPECT_EQ(project_load("P.kivoproj", folder(root_ / "P"), 0), &x->ob) << "the open project is shown again";
    t_project *y = open("P", R"({"name":"P"})", root_ / "again" / "P");
    ASSERT_NE(y, nullptr);
    EXPECT_NE(y, x);
    EXPECT_EQ(linklist_getsize(reinterpret_cast<t_linklist *>(list->thing)), 2);
    object_free(x);
    EXPECT_NE(list->thing, nullptr);
    object_free(y);
    EXPECT_EQ(list->thing, nullptr);
}

// "openactions.txt" runs any message once the project is read; an action
// that fails says so and the others still run. Reloading runs it again.
TEST_F(Projects, OpenActionsRunAfterReadingAndAgainAfterAReload) {
    write(root_ / "P" / "openactions.txt", "nosuchreceiver hello; kivo test2floats 1.5 2.5;\n");
    PostCapture posts;
    t_project *x = open("P", R"({"name":"P"})");
    ASSERT_NE(x, nullptr);
    kivo::app::mainpump_drain(500);
    auto count = [](const std::vector<std::string> &v, const std::string &s) {
        return std::count(v.begin(), v.end(), s);
    };
    EXPECT_EQ(count(posts.texts(POST_KIND_POST), "f1=1.500000, f2=2.500000"), 1);

    const long open = project_opencount();
    t_atom rv;
    object_method_typed(x, S("reloadproject"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getlong(&rv), 1);
    kivo::app::mainpump_drain(500);
    EXPECT_EQ(project_opencount(), open) << "the project was freed and opened again";
    EXPECT_EQ(count(posts.texts(POST_KIND_POST), "f1=1.500000, f2=2.500000"), 1);
}

// What a project read from its file holds is written back when it changes,
// and only then: opening and closing an unchanged project leaves its file
// as it was, and a reload reads the file rather than writing it.
TEST_F(Projects, ChangesAreWrittenBackToTheProjectFile) {
    write(root_ / "P" / "data" / "a.txt", "x");
    const std::string original = R"({"name":"P","sortmode":0})";
    t_project *x = open("P", original);
    ASSERT_NE(x, nullptr);
    const fs::path file = root_ / "P" / "P.kivoproj";
    auto text = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    kivo::app::mainpump_drain(300);
    EXPECT_EQ(text(), original) << "nothing changed, nothing written";

    ASSERT_NE(item(x, "a.txt"), nullptr);
    project_update_view(x);
    kivo::app::mainpump_drain(300);
    EXPECT_NE(text().find("a.txt"), std::string::npos) << "the new item is in the file";

    // Changed in memory, then reloaded: the file is read as it stands.
    x->sortmode = 2;
    t_atom rv;
    object_method_typed(x, S("reloadproject"), 0, nullptr, &rv);
    kivo::app::mainpump_drain(500);
    ASSERT_EQ(project_opencount(), 1);
    auto *again = static_cast<t_project *>(
        linklist_getindex(reinterpret_cast<t_linklist *>(gensym("##currently_open_projects##")->thing), 0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->sortmode, 0);
    ASSERT_NE(project_find_dataspec(again, "a.txt"), nullptr) << "the item came back from the file";

    // Removed, and the project closed before the view updated: the file
    // still loses the item.
    project_delete_dataspec(again, project_find_dataspec(again, "a.txt"), 0);
    object_free(again);
    EXPECT_EQ(text().find("a.txt"), std::string::npos);
}

TEST_F(Projects, FileSettingsAndCommandsThatFail) {
    t_project *x = open("P", R"({"name":"P","akvdtype":1835887981})");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(&x->ob, S("readonly")), 1) << "a file without \"readonly\" reads read-only";
    EXPECT_EQ(object_attr_getlong(&x->ob, S("akvdtype")), 2);
    object_attr_setlong(&x->ob, S("akvdtype"), 7);
    EXPECT_EQ(object_attr_getlong(&x->ob, S("akvdtype")), 0);
    char native[KIVO_PATH_MAX] = "";
    ASSERT_EQ(path_nameconform(object_attr_getsym(&x->ob, S("filepath"))->name, native, PATH_STYLE_SLASH,
                               PATH_TYPE_BOOT),
              0);
    EXPECT_STREQ(native, (root_ / "P" / "P.kivoproj").c_str());
    EXPECT_EQ(object_attr_getsym(&x->ob, S("devpath")), S(".")) << "only devices have a development path";

    // Nothing builds applications here, and the command says so.
    PostCapture posts;
    t_atom rv;
    atom_setlong(&rv, 1);
    object_method_typed(x, S("savecoll"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getlong(&rv), 0);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR).size(), 1u);
    EXPECT_TRUE(posts.texts(POST_KIND_POST).empty());
}

TEST_F(Projects, ADevicesProjectLivesInItsPatcher) {
    auto *patcher = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    object_obex_store(patcher, S("##akvd##"), nullptr);
    t_object *p = project_newfromdevicepatcher(S("Bass.akvd"), patcher);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getobj(patcher, S("project")), p);
    char name[KIVO_PATH_MAX];
    object_method(p, S("getfoldername"), name);
    EXPECT_STREQ(name, "Bass Project");
    EXPECT_EQ(object_attr_getlong(p, S("hideprojectwindow")), 1);

    // A second project for the same patcher replaces the first.
    PostCapture posts;
    t_object *q = project_newfromdevicepatcher(S("Bass.akvd.txt"), patcher);
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(project_islive(p));
    object_method(q, S("getfoldername"), name);
    EXPECT_STREQ(name, "Bass.akvd.txt Project");
    object_free(patcher);
    EXPECT_FALSE(project_islive(q)) << "the patcher owns its project";

    // A patcher without a device name gets no project from a dictionary.
    patcher = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(project_newfrompatcherdictionary(patcher, d), nullptr);
    const auto errors = posts.texts(POST_KIND_ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "device project: device patcher has no name!"), errors.end());
    object_free(d);
    object_free(patcher);
}

// Items are found by name, case aside, whatever filed them or took them
// out: through the project's own calls and behind its back, and with two
// items of one name the first category's answers.
TEST_F(Projects, ItemsAreFoundByNameThroughEveryChangeToTheirLists) {
    write(root_ / "P" / "data" / "Notes.txt", "x");
    write(root_ / "P" / "data" / "b.txt", "x");
    t_project *x = open("P", R"({"name":"P"})");
    ASSERT_NE(x, nullptr);
    t_project_dataspec *notes = item(x, "Notes.txt");
    t_project_dataspec *b = item(x, "b.txt");
    ASSERT_TRUE(notes && b);
    EXPECT_EQ(project_find_dataspec(x, "NOTES.TXT"), notes);
    EXPECT_EQ(project_find_dataspec(x, "b.txt"), b);
    EXPECT_EQ(project_find_dataspec(x, "c.txt"), nullptr);

    project_delete_dataspec(x, b, 1);
    EXPECT_EQ(project_find_dataspec(x, "b.txt"), nullptr);

    // Two items of one name, filed straight into their lists: the earlier
    // category answers, then the later once the first is gone.
    t_project_dataspec *late = project_init_dataspec(S("twin.txt"), S("textfile"), 1, 1, 0, 0);
    t_project_dataspec *early = project_init_dataspec(S("Twin.txt"), S("textfile"), 1, 1, 0, 0);
    linklist_append(x->items[PROJECT_NUMCATEGORIES - 1], late);
    linklist_append(x->items[0], early);
    EXPECT_EQ(project_find_dataspec(x, "twin.TXT"), early);
    project_chuck_dataspec(x, early);
    project_free_dataspec(x, early);
    EXPECT_EQ(project_find_dataspec(x, "twin.txt"), late);

    // A lookup through the project finds the item's file, and no longer
    // once the file is gone (the cache confirms every answer on disk).
    char name[KIVO_PATH_MAX] = "notes.txt";
    short found = 0;
    ASSERT_EQ(lookup(x, name, &found), 0);
    EXPECT_STREQ(name, "Notes.txt");
    EXPECT_EQ(found, folder(root_ / "P" / "data"));
    t_fourcc type = 0;
    strncpy_zero(name, "Notes.txt", sizeof name);
    ASSERT_EQ(project_locatefile_flags(x, name, &found, &type, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(type, KIVO_FOURCC('T', 'E', 'X', 'T')) << "the type its suffix gives";
    fs::remove(root_ / "P" / "data" / "Notes.txt");
    strncpy_zero(name, "Notes.txt", sizeof name);
    EXPECT_NE(lookup(x, name, &found), 0);
}

// The default-folder preferences choose where new projects and device
// projects go, as the path the preference then shows.
TEST_F(Projects, TheDefaultFolderPreferencesChooseTheFolderUsed) {
    t_object *app = prefs_application();
    ASSERT_NE(app, nullptr);
    struct Case {
        const char *pref;
        fs::path chosen;  // made first when `make` is set
        bool make;
        fs::path expected; // empty: the choice is refused
        long device;
    } cases[] = {
        // An existing folder gets the target folder inside it.
        {"defaultprojectsfolder", root_ / "Mine", true, root_ / "Mine" / "Projects", 0},
        // A folder still to be made is renamed to the target.
        {"defaultkvldevicesfolder", root_ / "Work" / "Devs", false, root_ / "Work" / "Kivolink Devices", 1},
        // A path whose parent is missing is refused: the user's own folder
        // serves.
        {"defaultprojectsfolder", root_ / "no" / "such" / "Projects", false, {}, 0},
    };
    fs::create_directories(root_ / "Work");
    for (const Case &k : cases) {
        project_forget_defaultpaths();
        if (k.make) fs::create_directories(k.chosen);
        object_attr_setsym(app, S(k.pref), S(k.chosen.c_str()));
        t_symbol *shown = object_attr_getsym(app, S(k.pref));
        ASSERT_NE(shown, nullptr);
        if (k.expected.empty()) {
            EXPECT_TRUE(std::string(shown->name).ends_with("/Kivo 7/Projects")) << shown->name;
            EXPECT_FALSE(fs::exists(root_ / "no")) << k.chosen;
            continue;
        }
        EXPECT_EQ(fs::path(shown->name), k.expected) << k.chosen;
        if (k.device) continue;
        // The folder is made when a project first needs it.
        const short made = project_get_defaultpath(nullptr);
        ASSERT_NE(made, 0) << k.chosen;
        ASSERT_TRUE(fs::is_directory(k.expected));
        EXPECT_EQ(made, path_fromnativefolder(k.expected.c_str()));
    }
    project_forget_defaultpaths();
    object_attr_setsym(app, S("defaultprojectsfolder"), S(""));
    object_attr_setsym(app, S("defaultkvldevicesfolder"), S(""));
}

// A frozen device's files come from its collective before the search path,
// and only when collectives are searched.
TEST_F(Projects, AFrozenDevicesCollectiveAnswersFirst) {
    const short dir = folder(root_ / "coll");
    t_xpcoll *w = nullptr;
    ASSERT_EQ(xpcoll_beginwrite("dev.kvf", dir, &w), 0);
    t_handle h = sysmem_newhandle(1);
    **h = 'x';
    ASSERT_NE(xpcoll_addhandle(w, h, "inside.txt", KIVO_FOURCC('T', 'E', 'X', 'T'), 0, 0, 0, 0), nullptr);
    sysmem_freehandle(h);
    ASSERT_EQ(xpcoll_endwrite(w), 0);
    xpcoll_free(w);
    t_xpcoll *c = xpcoll_open("dev.kvf", dir, KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr);
    ASSERT_NE(c, nullptr);

    auto *patcher = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
    ASSERT_NE(patcher, nullptr);
    object_obex_store(patcher, S("##akvd##"), nullptr);
    auto *p = reinterpret_cast<t_project *>(project_newfromdevicepatcher(S("Dev.akvd"), patcher));
    ASSERT_NE(p, nullptr);
    char name[KIVO_PATH_MAX] = "inside.txt";
    short found = 0;
    EXPECT_NE(project_doresolvefile(p, name, &found, 1), 0) << "not frozen yet";
    object_attr_setobj(patcher, S("collective"), reinterpret_cast<t_object *>(c));
    ASSERT_EQ(project_doresolvefile(p, name, &found, 1), 0);
    EXPECT_EQ(found, xpcoll_getvol(c));
    EXPECT_NE(project_doresolvefile(p, name, &found, 0), 0) << "collectives left out";
    object_free(patcher);
    xpcoll_free(c);
}

} // namespace unit_app_projects_test
