// The project object, its file and its items: creation and the location
// check, the file written and read back, hostile project files, items with
// dependencies and parents, file changes, device helpers and the current
// project of an event context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "files/path_internal.h"
#include "kivo/eventcontext.h"
#include "kivo/jgraphics.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "projects/project_internal.h"
#include "tests/support/kivo_test.h"

namespace unit_app_project_test {

namespace fs = std::filesystem;
using kivo::test::PostCapture;

// Shorthand for gensym; the tests compare the symbols it returns by pointer, as in the name
// attribute check.
t_symbol *S(const char *s) { return gensym(s); }

// True when any captured text holds part as a substring, so a message can carry more text around
// the expected phrase; an empty list gives false.
bool any_contains(const std::vector<std::string> &texts, const std::string &part) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t.find(part) != std::string::npos; });
}

// Receives a project's notifications.
struct Listener {
    // The only member, so the object made by object_new for this class can be used as a Listener.
    t_object ob;
};
// Built on the first call to make_listener and kept for the rest of the run, so later tests reuse
// the same class.
t_class *s_listener_class = nullptr;
// Each accepted notification is stored as the message name, a space and the record's name, e.g.
// "delete old.txt"; SetUp clears it for every test.
std::vector<std::string> g_heard; // "msg name"

// Keeps only add, delete and modified messages and reads data as a t_project_pathrecord to take
// its name; any other message is dropped without touching data.
void listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *data) {
    if (msg == S("add") || msg == S("delete") || msg == S("modified"))
        g_heard.push_back(std::string(msg->name) + " " + static_cast<t_project_pathrecord *>(data)->name);
}

// Creates and registers the class on first use, then makes a new instance by class name in the
// "nobox" namespace on every call.
Listener *make_listener() {
    if (!s_listener_class) {
        s_listener_class = class_new("kvt_projectlistener", reinterpret_cast<method>(+[]() -> void * {
                                         return object_alloc(s_listener_class);
                                     }),
                                     nullptr, sizeof(Listener), nullptr, 0);
        // Registered under the name notify, which is where a project's notifications arrive once
        // the listener is attached to it.
        class_addmethod(s_listener_class, reinterpret_cast<method>(listener_notify), "notify", AT_CANT, 0);
        // Registration under "nobox" is what lets object_new below find the class by name.
        class_register(S("nobox"), s_listener_class);
    }
    return static_cast<Listener *>(object_new(S("nobox"), S("kvt_projectlistener")));
}

// Builds the text of a minimal patcher file; with deps it adds a dependency_cache array, so
// {"a.txt"} gives one entry {"name":"a.txt","type":"TEXT"}.
std::string patcher_json(const std::vector<std::string> &deps) {
    std::string s = R"({"patcher":{"rect":[0,0,200,100],"boxes":[],"lines":[])";
    // With no deps the dependency_cache key is left out entirely, which the dependency test
    // expects to mark the item nodependencycache.
    if (deps.empty()) return s + "}}";
    s += R"(,"dependency_cache":[)";
    // A comma goes before every entry except the first, so {"a","b"} gives two entries joined by a
    // single comma.
    for (std::size_t i = 0; i < deps.size(); ++i)
        s += (i ? "," : "") + std::string(R"({"name":")") + deps[i] + R"(","type":"TEXT"})";
    return s + "]}}";
}

// Each test gets a fresh scratch tree holding Song/patchers and shared, and every project made
// through make is freed in TearDown if it is still live.
class Project : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps separate test processes from sharing one tree.
        root_ = fs::temp_directory_path() / ("kivo-project-" + std::to_string(static_cast<long>(::getpid())));
        // Leftovers from an earlier run with the same id are removed before the folders are made.
        fs::remove_all(root_);
        fs::create_directories(root_ / "Song" / "patchers");
        fs::create_directories(root_ / "shared");
        // Notifications heard in an earlier test must not count in this one.
        g_heard.clear();
    }
    void TearDown() override {
        // Several tests free their projects themselves, and project_islive keeps TearDown from
        // freeing those a second time.
        for (t_project *p : made_)
            if (project_islive(p)) object_free(p);
        fs::remove_all(root_);
    }
    // Creates the parent folders first; the temporary stream is closed at the end of the
    // statement, so the file is complete before the next step reads it.
    void write(const fs::path &rel, const std::string &text) {
        fs::create_directories((root_ / rel).parent_path());
        std::ofstream(root_ / rel) << text;
    }
    // Converts a folder under the root into a path id; the creation test treats 0 as a failed
    // lookup.
    short folder(const fs::path &rel) { return path_fromnativefolder((root_ / rel).c_str()); }
    // A refused creation returns null and is not tracked; when the folder already holds a matching
    // .kivoproj file, the tests expect it to be read back.
    t_project *make(const char *name = "Song", const fs::path &rel = "Song", long flags = PROJECT_FLAG_SUPPRESSOPEN) {
        t_project *p = project_create(S(name), folder(rel), flags);
        if (p) made_.push_back(p);
        return p;
    }
    // project_itemname_is_unique returns false when the name is taken and fills spec, so this
    // returns the existing item or null if there is none.
    t_project_dataspec *item(t_project *p, const char *name) {
        t_project_dataspec *spec = nullptr;
        return project_itemname_is_unique(p, name, &spec) ? nullptr : spec;
    }
    // Gathers items from every category list, skipping null lists, tags implicit ones and sorts
    // the result so comparisons do not depend on list order.
    static std::vector<std::string> names(t_project *p) {
        std::vector<std::string> out;
        for (t_linklist *l : p->items)
            for (t_atom_long i = 0, n = l ? linklist_getsize(l) : 0; i < n; ++i) {
                auto *spec = static_cast<t_project_dataspec *>(linklist_getindex(l, i));
                out.push_back(std::string(spec->name->name) + (spec->isexplicit ? "" : "(implicit)"));
            }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Writes <name>.kivoproj into the project's own folder, the file a later make reads; a failed
    // ASSERT here returns only from this helper, not from the test.
    void save(t_project *p) {
        t_dictionary *d = project_serialize(p);
        ASSERT_NE(d, nullptr);
        const std::string file = std::string(p->name->name) + ".kivoproj";
        ASSERT_EQ(dictionary_write(d, file.c_str(), p->folder), 0);
        // The serialized dictionary belongs to the caller and is freed once written.
        object_free(d);
    }

    fs::path root_;
    // Holds every project make returned, including those a test has already freed.
    std::vector<t_project *> made_;
};

// ---- creation

TEST_F(Project, CreationRefusesAFolderThatIsNotTheProjectsOwn) {
    // A folder named Desktop is one of the locations creation must refuse.
    fs::create_directories(root_ / "Desktop");
    const std::string home = std::getenv("HOME");
    // Each case pairs a folder id with the path text the error must show for it.
    struct Case {
        short folder;
        std::string shown;
    } cases[] = {
        {path_fromnativefolder(home.c_str()), home},
        {path_fromnativefolder("/"), "/"},
        {folder("Desktop"), (root_ / "Desktop").string()},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.folder, 0) << c.shown;
        PostCapture posts;
        // Flag 0 here, so the location check runs without the open suppression the fixture
        // normally passes.
        EXPECT_EQ(project_create(S("Song"), c.folder, 0), nullptr) << c.shown;
        // Level 1 holds the errors; both expected lines must appear for each refused folder.
        const auto errors = posts.texts(1);
        EXPECT_TRUE(any_contains(errors, "The project 'Song' appears to have been moved to an inappropriate location (" +
                                             c.shown + ")."))
            << c.shown;
        EXPECT_TRUE(any_contains(errors, "Please put the Song.kivoproj file back in its original enclosing folder and "
                                         "try again."));
    }
    PostCapture posts;
    // An empty name is refused even in the project's own folder, with its message read from level
    // 2.
    EXPECT_EQ(project_create(S(""), folder("Song"), 0), nullptr);
    EXPECT_TRUE(any_contains(posts.texts(2), "a project without a name is like a day without sunshine. fatal."));
}

TEST_F(Project, ADecomposedNameBecomesPrecomposed) {
    // The name is passed decomposed and must be stored, and reported through the name attribute,
    // in its precomposed form.
    t_project *p = make("Cafe\xcc\x81", "Song");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name->name, "Caf\xc3\xa9");
    EXPECT_EQ(object_attr_getsym(&p->ob, S("name")), S("Caf\xc3\xa9"));
}

// ---- the project file

TEST_F(Project, SavedAndReadBackKeepsItemsFlagsSearchPathDeviceSettingsAndCover) {
    // The patcher caches dep.txt, so adding it brings dep.txt in as an implicit item.
    write("Song/patchers/Synth.kivopat", patcher_json({"dep.txt"}));
    write("Song/dep.txt", "x");
    write("shared/loop.txt", "x");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    // The shared folder is added as a search entry labelled loops; after the round trip it reads
    // back recursive 1 and enabled 0.
    ASSERT_EQ(project_searchpath_doadd(p, S((root_ / "shared").c_str()), 1, -1, 0, S("loops")), 1);
    // The rebuild makes the new entry take part before loop.txt is added from that folder.
    project_searchpath_rebuild(p);
    // The add message takes the patcher folder's path id passed in the pointer argument and
    // returns null.
    EXPECT_EQ(object_method(&p->ob, S("add"), S("Synth.kivopat"), reinterpret_cast<void *>(static_cast<t_ptr_int>(folder("Song/patchers")))), nullptr);
    ASSERT_TRUE(project_add_file(p, "loop.txt", folder("shared"), -1, nullptr));
    ASSERT_NE(item(p, "Synth.kivopat"), nullptr);
    // The first patcher added becomes the top-level item.
    EXPECT_TRUE(item(p, "Synth.kivopat")->toplevel); // the first patcher
    EXPECT_EQ(names(p), (std::vector<std::string>{"Synth.kivopat", "dep.txt(implicit)", "loop.txt"}));
    object_attr_setlong(&p->ob, S("hideprojectwindow"), 1);
    object_attr_setlong(&p->ob, S("autolocalize"), 1);
    // Set as a number; after reading back, the attribute reports 2 while the field holds the
    // matching four-character code.
    object_attr_setlong(&p->ob, S("akvdtype"), 2);
    object_attr_setlong(&p->ob, S("sortmode"), 2);
    object_attr_setsym(&p->ob, S("browsertext"), S("drums first"));
    // A 3 by 2 cover, so its size can be checked after the round trip.
    p->coverimage = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 3, 2);
    save(p);
    // Freed before the second make, so q can only get its state from the file on disk.
    object_free(p);

    t_project *q = make();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(names(q), (std::vector<std::string>{"Synth.kivopat", "dep.txt(implicit)", "loop.txt"}));
    EXPECT_TRUE(item(q, "Synth.kivopat")->toplevel);
    // Synth lies inside the project folder, so it reads back as local.
    EXPECT_TRUE(item(q, "Synth.kivopat")->local);
    EXPECT_FALSE(item(q, "loop.txt")->toplevel);
    EXPECT_EQ(q->hideprojectwindow, 1);
    EXPECT_EQ(q->autolocalize, 1);
    EXPECT_EQ(object_attr_getlong(&q->ob, S("akvdtype")), 2);
    EXPECT_EQ(q->akvdtype, KIVO_FOURCC('m', 'm', 'm', 'm'));
    EXPECT_EQ(q->sortmode, 2);
    EXPECT_EQ(q->browsertext, S("drums first"));
    // The written file carries readonly 0, unlike a file that lacks the key.
    EXPECT_EQ(q->readonly, 0);
    ASSERT_NE(q->coverimage, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(q->coverimage), 3);
    EXPECT_EQ(jgraphics_image_surface_get_height(q->coverimage), 2);
    // The search path: the self entry first, then the stored entry.
    ASSERT_EQ(linklist_getsize(q->searchpath), 2);
    // Index 0 holds the project's own folder, index 1 the stored entry.
    auto *self = static_cast<t_project_searchpath_entry *>(linklist_getindex(q->searchpath, 0));
    auto *loops = static_cast<t_project_searchpath_entry *>(linklist_getindex(q->searchpath, 1));
    EXPECT_TRUE(self->self);
    EXPECT_EQ(loops->folder, folder("shared"));
    EXPECT_EQ(loops->label, S("loops"));
    EXPECT_EQ(loops->recursive, 1);
    EXPECT_EQ(loops->enabled, 0);

    // Written again: keys in order, no self entry, no implicit item.
    t_dictionary *d = project_serialize(q);
    long n = 0;
    t_symbol **keys = nullptr;
    ASSERT_EQ(dictionary_getkeys_ordered(d, &n, &keys), 0);
    std::string order;
    // Every key is followed by a space, so the expected string ends with one.
    for (long i = 0; i < n; ++i) order += std::string(keys[i]->name) + " ";
    dictionary_freekeys(d, n, keys);
    EXPECT_EQ(order, "name version creationdate modificationdate viewrect autoorganize hideprojectwindow "
                     "showdependencies autolocalize browsertext contents layout searchpath detailsvisible akvdtype "
                     "readonly devpathtype devpath sortmode coverimage ");
    t_object *sp = nullptr, *contents = nullptr, *data = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("searchpath"), &sp), 0);
    // Only one stored entry: the self entry is not written.
    EXPECT_EQ(dictionary_getentrycount(reinterpret_cast<t_dictionary *>(sp)), 1);
    ASSERT_EQ(dictionary_getdictionary(d, S("contents"), &contents), 0);
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(contents), S("data"), &data), 0);
    // The implicit dep.txt is not stored; it comes back from Synth's dependency cache on reading.
    EXPECT_FALSE(dictionary_hasentry(reinterpret_cast<t_dictionary *>(data), S("dep.txt")));
    EXPECT_TRUE(dictionary_hasentry(reinterpret_cast<t_dictionary *>(data), S("loop.txt")));
    object_free(d);
}

TEST_F(Project, AFileWithoutReadonlyOrDeviceTypeReadsReadOnlyAndNone) {
    // A file with no readonly or akvdtype keys opens read-only with no device type.
    write("Song/Song.kivoproj", R"({"name":"Song","contents":{}})");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->readonly, 1);
    EXPECT_EQ(p->akvdtype, 0u);
    EXPECT_EQ(object_attr_getlong(&p->ob, S("akvdtype")), 0);
    struct Case {
        long set, reads;
        t_fourcc code;
    } cases[] = {{1, 1, KIVO_FOURCC('a', 'a', 'a', 'a')}, {3, 3, KIVO_FOURCC('i', 'i', 'i', 'i')}, {7, 0, 0}, {-1, 0, 0}};
    for (const Case &c : cases) {
        object_attr_setlong(&p->ob, S("akvdtype"), c.set);
        EXPECT_EQ(object_attr_getlong(&p->ob, S("akvdtype")), c.reads) << c.set;
        // getakvdtype returns its code inside the pointer result, so it is compared as an integer.
        EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(&p->ob, S("getakvdtype"))), static_cast<t_ptr_int>(c.code))
            << c.set;
    }
}

TEST_F(Project, AFileOfAnotherNameIsRefusedWhole) {
    write("Song/dep.txt", "x");
    // The stored name differs from the project's, so neither its items nor its attributes may be
    // taken.
    write("Song/Song.kivoproj",
          R"({"name":"Other","autolocalize":1,"contents":{"data":{"dep.txt":{"kind":"textfile"}}}})");
    PostCapture posts;
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(any_contains(posts.texts(1), "wrong name"));
    EXPECT_TRUE(names(p).empty());
    // autolocalize stays 0 even though the refused file set it to 1.
    EXPECT_EQ(p->autolocalize, 0);
}

TEST_F(Project, HostileFilesWarnAndReadWhatTheyCan) {
    write("Song/patchers/Drums.kivopat", patcher_json({}));
    write("Song/notes.txt", "x");
    write("Song/bundle.kvf", "x");
    // Wrong-typed values are ignored, version 3 draws the newer-version warning, the unknown key
    // stuff draws a category warning, collective is rejected, and every search entry either fails
    // to resolve or is not a usable dictionary.
    write("Song/Song.kivoproj", R"({"name":"Song","version":3,
        "viewrect":"wide","hideprojectwindow":"yes","akvdtype":"MIDI","coverimage":"!!not base64!!",
        "contents":{"stuff":{"Drums.kivopat":{"kind":"patcher","toplevel":1}},
                    "Data":{"notes.txt":{"kind":"textfile","singleton":{"bootpath":7,"projectrelativepath":"Work:x"}}},
                    "other":{"bundle.kvf":{"kind":"collective"},"bad":5},
                    "media":[1,2]},
        "searchpath":{"0":{"bootpath":"Work:/nowhere","projectrelativepath":"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\x"},
                      "1":{"bootpath":"/no/such/folder","projectrelativepath":"../../../../../../../../../../../.."},
                      "2":{"bootpath":"/no/such","projectrelativepath":"C:\\x"},
                      "3":"not a dictionary", "4":{"label":"no path"}}})");
    PostCapture posts;
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    const auto warnings = posts.texts(2), errors = posts.texts(1);
    EXPECT_TRUE(any_contains(warnings, "project Song created with a newer version of Kivo"));
    EXPECT_TRUE(any_contains(warnings, "invalid category stuff in project Song"));
    // Data differs from a known category only in case and is accepted without a warning.
    EXPECT_FALSE(any_contains(warnings, "invalid category Data"));
    EXPECT_TRUE(any_contains(errors, "project: error adding dataspec for bundle.kvf (invalid data type)"));
    // Filed by kind, whatever the key they were stored under.
    EXPECT_EQ(names(p), (std::vector<std::string>{"Drums.kivopat", "notes.txt"}));
    // Drums.kivopat was stored under stuff yet lands in category 0 because of its patcher kind.
    EXPECT_EQ(project_dataspec_category(p, item(p, "Drums.kivopat")), project_category_get(0));
    // All five stored search entries are dropped, leaving only the project's own folder.
    EXPECT_EQ(linklist_getsize(p->searchpath), 1); // only its own folder
    // The string "wide" is not read, so the third viewrect value keeps 300.
    EXPECT_EQ(p->viewrect[2], 300);
    // A string "yes" is not taken as true.
    EXPECT_EQ(p->hideprojectwindow, 0);
}

TEST_F(Project, AMovedProjectFindsItsNeighboursThroughRelativePaths) {
    write("shared/greet.kivopat", patcher_json({}));
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    // Added as a relative entry so it can still be found after both folders move.
    ASSERT_GE(project_searchpath_doadd(p, S((root_ / "shared").c_str()), 0, -1, 1, nullptr), 1);
    ASSERT_TRUE(project_add_file(p, "greet.kivopat", folder("shared"), -1, nullptr));
    // The item's folder is set to shared explicitly before saving.
    item(p, "greet.kivopat")->folder = folder("shared");
    save(p);
    object_free(p);

    // Song and shared move together, keeping their relative layout while the absolute paths in the
    // file no longer exist.
    fs::create_directories(root_ / "moved");
    fs::rename(root_ / "Song", root_ / "moved" / "Song");
    fs::rename(root_ / "shared", root_ / "moved" / "shared");
    t_project *q = make("Song", "moved/Song");
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(linklist_getsize(q->searchpath), 2);
    auto *e = static_cast<t_project_searchpath_entry *>(linklist_getindex(q->searchpath, 1));
    // The stored entry resolves to the moved shared folder through its relative path.
    EXPECT_EQ(e->folder, folder("moved/shared"));
    ASSERT_NE(item(q, "greet.kivopat"), nullptr);
    EXPECT_FALSE(item(q, "greet.kivopat")->missing);
}

// ---- items and dependencies

TEST_F(Project, DependenciesKeepTheirParentsAndGoWithTheLast) {
    // A and B both cache dep.txt, while C has no cache at all.
    write("Song/patchers/A.kivopat", patcher_json({"dep.txt"}));
    write("Song/patchers/B.kivopat", patcher_json({"dep.txt"}));
    write("Song/patchers/C.kivopat", patcher_json({}));
    write("Song/dep.txt", "x");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    for (const char *n : {"A.kivopat", "B.kivopat", "C.kivopat"})
        ASSERT_TRUE(project_add_file(p, n, folder("Song/patchers"), -1, nullptr)) << n;
    t_project_dataspec *dep = item(p, "dep.txt");
    ASSERT_NE(dep, nullptr);
    EXPECT_FALSE(dep->isexplicit);
    // One parent for each patcher that caches dep.txt.
    EXPECT_EQ(linklist_getsize(dep->parents), 2);
    EXPECT_TRUE(item(p, "C.kivopat")->nodependencycache);
    EXPECT_FALSE(item(p, "A.kivopat")->nodependencycache);

    // Adding a dependency makes it explicit; deleting it then leaves it a
    // dependency only.
    EXPECT_FALSE(project_add_file(p, "dep.txt", folder("Song"), -1, nullptr));
    EXPECT_TRUE(item(p, "dep.txt")->isexplicit);
    // Deleting the explicit dep.txt keeps it as an implicit item, because A and B still list it.
    project_delete_dataspec(p, item(p, "dep.txt"), 0);
    ASSERT_NE(item(p, "dep.txt"), nullptr);
    EXPECT_FALSE(item(p, "dep.txt")->isexplicit);

    // Removing one parent leaves the item with one parent left.
    project_delete_dataspec(p, item(p, "A.kivopat"), 0);
    ASSERT_NE(item(p, "dep.txt"), nullptr);
    EXPECT_EQ(linklist_getsize(item(p, "dep.txt")->parents), 1);
    // Once its last parent goes, dep.txt goes too, leaving only C.
    project_delete_dataspec(p, item(p, "B.kivopat"), 0);
    EXPECT_EQ(names(p), (std::vector<std::string>{"C.kivopat"}));
}

TEST_F(Project, ShowDependenciesOffAndOnRebuildsExactlyTheCachedOnes) {
    // gone.txt is never written, so it is listed but marked missing.
    write("Song/patchers/A.kivopat", patcher_json({"one.txt", "two.txt", "gone.txt"}));
    write("Song/one.txt", "x");
    write("Song/two.txt", "x");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(project_add_file(p, "A.kivopat", folder("Song/patchers"), -1, nullptr));
    const auto with = names(p);
    EXPECT_EQ(with, (std::vector<std::string>{"A.kivopat", "gone.txt(implicit)", "one.txt(implicit)",
                                              "two.txt(implicit)"}));
    EXPECT_TRUE(item(p, "gone.txt")->missing);
    // Turning dependencies off removes every implicit item; turning them on rebuilds the same set
    // from the caches, the missing one included.
    object_attr_setlong(&p->ob, S("showdependencies"), 0);
    EXPECT_EQ(names(p), (std::vector<std::string>{"A.kivopat"}));
    object_attr_setlong(&p->ob, S("showdependencies"), 1);
    EXPECT_EQ(names(p), with);
}

TEST_F(Project, ARewrittenItemFileRereadsItsDependenciesAndNotifiesModified) {
    write("Song/patchers/A.kivopat", patcher_json({"old.txt"}));
    write("Song/old.txt", "x");
    write("Song/new.txt", "x");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    Listener *l = make_listener();
    // Attaching registers the listener so the project's add, delete and modified notifications
    // reach g_heard.
    object_attach_byptr_register(l, p, S("nobox"));
    ASSERT_TRUE(project_add_file(p, "A.kivopat", folder("Song/patchers"), -1, nullptr));
    // Both the explicit item and its dependency are watched.
    EXPECT_NE(item(p, "A.kivopat")->watcher, nullptr);
    EXPECT_NE(item(p, "old.txt")->watcher, nullptr);
    // Cleared so only notifications caused by the rewrite count.
    g_heard.clear();
    write("Song/patchers/A.kivopat", patcher_json({"new.txt"}));
    // Delivers a change for A.kivopat as its watcher would; the second argument is 0.
    object_method(&p->ob, S("filechanged"), const_cast<char *>("A.kivopat"), reinterpret_cast<void *>(0));
    // The reread cache swaps old.txt for new.txt.
    EXPECT_EQ(names(p), (std::vector<std::string>{"A.kivopat", "new.txt(implicit)"}));
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "modified A.kivopat"), g_heard.end());
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "delete old.txt"), g_heard.end());
    EXPECT_NE(std::find(g_heard.begin(), g_heard.end(), "add new.txt"), g_heard.end());
    // A freeing project ignores its watchers.
    p->freeing = 1;
    g_heard.clear();
    object_method(&p->ob, S("filechanged"), const_cast<char *>("A.kivopat"), reinterpret_cast<void *>(0));
    EXPECT_TRUE(g_heard.empty());
    p->freeing = 0;
    object_detach_byptr(l, p);
    object_free(l);
}

TEST_F(Project, DeleteItemIgnoresUnknownCategoriesAndIndexes) {
    write("Song/notes.txt", "x");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(project_add_file(p, "notes.txt", folder("Song"), -1, nullptr));
    t_project_category *data = project_resolve_catname("DATA");
    ASSERT_NE(data, nullptr);
    // A zero-filled category that matches none in the table, so deleteitem ignores it.
    t_project_category bogus{};
    object_method(&p->ob, S("deleteitem"), &bogus, reinterpret_cast<void *>(0));
    // Index 5 is past the single item, so nothing is removed.
    object_method(&p->ob, S("deleteitem"), data, reinterpret_cast<void *>(5));
    EXPECT_EQ(names(p).size(), 1u);
    // Index 0 in the data category removes notes.txt.
    object_method(&p->ob, S("deleteitem"), data, reinterpret_cast<void *>(0));
    EXPECT_TRUE(names(p).empty());
}

TEST_F(Project, CategoriesFileKindsInTableOrder) {
    struct Case {
        const char *kind, *category;
    } cases[] = {{"patcher", "patchers"}, {"kivolink", "patchers"}, {"audiofile", "media"}, {"lua", "code"},
                 {"json", "data"},        {"object", "externals"},  {"file", "other"},       {"clipping", "patchers"},
                 {"collective", nullptr}};
    for (const Case &c : cases) {
        t_project_category *cat = project_category_forkind(S(c.kind));
        EXPECT_STREQ(cat ? cat->name->name : nullptr, c.category) << c.kind;
    }
    // "other" alone takes the three kinds its exclusions leave out.
    t_project_category *other = project_resolve_catname("Other");
    // other accepts all three kinds too, but clipping and kivolink still map to patchers because
    // that category comes first.
    for (const char *k : {"clipping", "snippetfile", "kivolink"}) EXPECT_TRUE(project_category_accepts_kind(other, S(k)));
}

TEST_F(Project, DeclaredFilesAreCopiedIntoTheirCategoryFolder) {
    write("shared/loop.wav", "RIFF");
    write("shared/skip.wav", "RIFF");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    t_atom args[3];
    // Arguments are flags, file name and source path id; flag 0 copies the file into its category
    // folder.
    atom_setlong(args, 0);
    atom_setsym(args + 1, S("loop.wav"));
    atom_setlong(args + 2, folder("shared"));
    object_method_typed(&p->ob, S("addfiletype"), 3, args, nullptr);
    atom_setlong(args, 1); // bit 0: leave it where it is
    atom_setsym(args + 1, S("skip.wav"));
    object_method_typed(&p->ob, S("addfile"), 3, args, nullptr);
    // The wav file is copied into the project's media folder, while skip.wav is left where it was.
    EXPECT_TRUE(fs::exists(root_ / "Song" / "media" / "loop.wav"));
    EXPECT_FALSE(fs::exists(root_ / "Song" / "media" / "skip.wav"));
}

// ---- commands, device helpers

TEST_F(Project, SavecollSaysItBuiltNothing) {
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    PostCapture posts;
    t_atom rv;
    // Set to 1 first so the check sees the command overwrite it with 0.
    atom_setlong(&rv, 1);
    object_handlecommand(&p->ob, S("savecoll"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getlong(&rv), 0);
    // No success message is posted at level 0, and at least one error is posted.
    EXPECT_FALSE(any_contains(posts.texts(0), "Successfully built"));
    EXPECT_FALSE(posts.texts(1).empty());
}

TEST_F(Project, DeviceProjectsNameTheirFolderAfterTheDevice) {
    t_object *owner = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    ASSERT_NE(owner, nullptr);
    // The stored marker is what makes a project owned by this patcher count as a device.
    object_obex_store(owner, S("##akvd##"), nullptr); // as the device loader marks it
    struct Case {
        const char *name, *folder;
    } cases[] = {{"Bass.akvd", "Bass Project"}, {"Bass.akvd.txt", "Bass.akvd.txt Project"}, {"Keys", "Keys Project"}};
    for (const Case &c : cases) {
        t_project *p = make(c.name, "Song", PROJECT_FLAG_SUPPRESSOPEN);
        ASSERT_NE(p, nullptr);
        // An embedded folder together with the marked owner makes project_is_device true.
        p->folder = kProjectEmbedded;
        p->owner = owner;
        EXPECT_TRUE(project_is_device(p));
        char out[KIVO_PATH_MAX];
        object_method(&p->ob, S("getfoldername"), out);
        EXPECT_STREQ(out, c.folder);
        // The owner is detached before the project is freed; it is freed itself at the end of the
        // test.
        p->owner = nullptr;
        // Freed here; make still lists it, and project_islive keeps TearDown from freeing it
        // again.
        object_free(p);
    }
    // Not a device: the development path stays ".".
    t_project *q = make();
    ASSERT_NE(q, nullptr);
    // A project that is not a device ignores both development path settings, keeping type 0 and
    // ".".
    object_attr_setlong(&q->ob, S("devpathtype"), 2);
    object_attr_setsym(&q->ob, S("devpath"), S("/somewhere"));
    EXPECT_EQ(q->devpathtype, 0);
    EXPECT_EQ(q->devpath, S("."));
    char out[KIVO_PATH_MAX];
    object_method(&q->ob, S("getfoldername"), out);
    // A plain project's folder name is just its own name.
    EXPECT_STREQ(out, "Song");
    object_free(owner);
}

// ---- the current project

TEST_F(Project, TheCurrentProjectComesFromTheContextAndNeverFromAFreedOne) {
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    t_object *patcher = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    ASSERT_NE(patcher, nullptr);
    // Outside any event context there is no current project.
    EXPECT_EQ(event_getproject(), nullptr);
    // The context object is the project itself.
    eventcontext_begin(0, 0, nullptr, p);
    EXPECT_EQ(event_getproject(), p);
    eventcontext_end();

    // A patcher whose project attribute names the project gives the same result.
    object_attr_setobj(patcher, S("project"), &p->ob);
    eventcontext_begin(0, 0, nullptr, patcher);
    EXPECT_EQ(event_getproject(), p);
    // The patcher still names the project once it is freed: the pointer is
    // never followed (the sanitizer build would see it read).
    object_free(p);
    EXPECT_EQ(event_getproject(), nullptr);
    eventcontext_end();
    // The attribute is cleared before the patcher is freed.
    object_attr_setobj(patcher, S("project"), nullptr);
    object_free(patcher);
}

TEST_F(Project, FileWantsGlobalFollowsTheItemsLocality) {
    write("Song/notes.txt", "x");
    t_project *p = make();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(project_add_file(p, "notes.txt", folder("Song"), -1, nullptr));
    auto wants = [&](const char *n) {
        return reinterpret_cast<t_ptr_int>(object_method(&p->ob, S("filewantsglobal"), S(n)));
    };
    // A local item does not want global until it is set.
    EXPECT_EQ(wants("notes.txt"), 0);
    // The upper-case name still finds notes.txt, so the lookup ignores case.
    object_method(&p->ob, S("setfilewantsglobal"), S("NOTES.TXT"), reinterpret_cast<void *>(1));
    EXPECT_EQ(wants("notes.txt"), 1);
    // A name with no item gives 0.
    EXPECT_EQ(wants("unknown.txt"), 0);
}

} // namespace unit_app_project_test
