// A patcher's saved dependency list and "dependency" message, its
// workspace entry, and applying a snapshot payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_hooks.h"
#include "patcher/patcher_workspace.h"
#include "runtime/dictionary_internal.h"
#include "kivo/sysdialog.h"
#include "standin_boxes.h"
#include "support/kivo_test.h"

// ---- the later subsystems this code calls, faked here: the binary exports
// them, so the library's calls reach these instead of its do-nothing
// stand-ins.

namespace fakes {

// Maps a patcher to its parameter hub. A patcher with no entry gets null, and the snapshot code
// then has nothing to snapshot.
std::map<t_object *, t_object *> hubs;             // patcher -> parameter hub
// Maps a controller to the log file name it reports. WorkspaceTree fills this for the top
// patcher's controller.
std::map<t_object *, t_symbol *> logs;             // controller -> log file name
// An ordered record of each call the library made into these functions; tests clear it before they
// compare.
std::vector<std::string> calls;                    // what the fakes were asked
// When this is null, dependencylist_new returns null and the patcher has no dependency list.
t_object *(*make_list)(t_object *) = nullptr;      // dependencylist_new
// Returned by project_load; set to the probe in RestoringByProjectUsesThePatcherTheProjectOpens.
t_object *project = nullptr;                       // project_load's answer
t_object *project_patcher = nullptr;               // project_open_patcher's answer

} // namespace fakes

extern "C" {
// These are defined with C linkage so the library's calls resolve to them. The second argument is
// ignored, and a patcher with no hub gets null.
t_object *parameter_get_hub_for_patcher(t_object *p, long) {
    auto it = fakes::hubs.find(p);
    return it == fakes::hubs.end() ? nullptr : it->second;
}
t_symbol *jpatchercontroller_getlogfilename(t_object *c) {
    auto it = fakes::logs.find(c);
    return it == fakes::logs.end() ? nullptr : it->second;
}
// Records the name it is given; name must not be null.
void jpatchercontroller_setlogfilename(t_object *, t_symbol *name) {
    fakes::calls.push_back(std::string("setlogfilename ") + name->name);
}
void jpatchercontroller_restorependingchanges(t_object *) { fakes::calls.push_back("restorependingchanges"); }
void jpatchercontroller_notifyloadfinished(t_object *) { fakes::calls.push_back("notifyloadfinished"); }
// Delegates to make_list, so each test chooses what list, if any, a patcher gets.
t_object *dependencylist_new(t_object *p) { return fakes::make_list ? fakes::make_list(p) : nullptr; }
void dependencylist_refresh(t_object *) { fakes::calls.push_back("refresh"); }
// Records the collective's file name and always reports success.
t_kivo_err dependencylist_buildcollective(t_object *, const char *name, short) {
    fakes::calls.push_back(std::string("buildcollective ") + name);
    return 0;
}
}

namespace fakes {
// Reached only through g_patcher_hooks, which the project test points at these two functions and
// restores afterwards.
t_object *project_load(const char *name, short, long) {
    calls.push_back(std::string("project_load ") + name);
    return project;
}
t_object *project_open_patcher(t_object *, const char *name) {
    calls.push_back(std::string("project_open_patcher ") + name);
    return project_patcher;
}
} // namespace fakes

namespace {

namespace fs = std::filesystem;
using kivo::test::as_method;
using kivo::test::S;

// A stand-in for the objects a patcher talks to here (the dependency
// editor, a project, a view, an observer): it records what it receives.
struct Probe {
    // ob comes first, so &probe_->ob can be passed wherever a t_object is expected and the same
    // pointer is used to free the probe.
    t_object ob;
    // Points at the fixture's got_; it is set right after allocation because object_alloc does not
    // set it.
    std::vector<std::string> *got;
};

void probe_plain(Probe *x) { x->got->push_back("updatedependencies"); }
void probe_add(Probe *x, t_symbol *name, t_ptr_int path) {
    // A non-zero path adds " in-folder", so the test can see that a folder was found for the file.
    x->got->push_back(std::string("add ") + name->name + (path ? " in-folder" : ""));
}
void probe_addfolder(Probe *x, t_symbol *name, t_ptr_int) { x->got->push_back(std::string("addfolder ") + name->name); }
void probe_update(Probe *x) { x->got->push_back("update"); }
// Only the message name is recorded; the sender and the data are ignored.
void probe_notify(Probe *x, t_symbol *, t_symbol *msg, void *, void *) { x->got->push_back(std::string("notify ") + msg->name); }

t_class *probe_class() {
    // The class is built and registered once, on the first call. Its methods are AT_CANT, so they
    // are reached through object_method, not as typed messages.
    static t_class *c = [] {
        t_class *k = class_new("wsprobe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addmethod(k, as_method(probe_plain), "updatedependencies", AT_CANT, 0);
        class_addmethod(k, as_method(probe_add), "add", AT_CANT, 0);
        class_addmethod(k, as_method(probe_addfolder), "addfolder", AT_CANT, 0);
        class_addmethod(k, as_method(probe_update), "update", AT_CANT, 0);
        class_addmethod(k, as_method(probe_notify), "notify", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class PatcherWorkspace : public ::testing::Test {
protected:
    // Each test gets a fresh jpatcher and a probe whose records go into got_.
    void SetUp() override {
        p_ = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
        ASSERT_NE(p_, nullptr);
        probe_ = static_cast<Probe *>(object_alloc(probe_class()));
        probe_->got = &got_;
    }
    void TearDown() override {
        if (jpatcher_cast(p_)) {
            // Tests may point project at the probe, which is freed separately just after, so the
            // link is cut before the patcher is freed.
            jpatcher_cast(p_)->project = nullptr;
            object_free(p_);
        }
        object_free(&probe_->ob);
        // Clears any "quitting" a test set, then drains the main-thread queue so deferred work
        // does not run into the next test.
        if (t_object *app = kivo_getobject()) object_attr_setlong(app, S("quitting"), 0);
        kivo::app::mainpump_drain(1000);
    }
    t_object *p_ = nullptr;
    Probe *probe_ = nullptr;
    std::vector<std::string> got_;
};

// ---- dependencies

TEST_F(PatcherWorkspace, DuplicatesAreRefusedAndTheEditorHearsOfEachAddition) {
    // Stored with NOFREE so the patcher's obex never frees the probe; the key is removed again
    // before the probe is freed.
    object_obex_storeflags(p_, S("dependencies_editor"), &probe_->ob, HASHTAB_FLAG_NOFREE);
    const struct {
        const char *name;
        t_fourcc type;
        long want;
    } cases[] = {
        {"lib.js", KIVO_FOURCC('T', 'E', 'X', 'T'), 0},
        {"lib.js", KIVO_FOURCC('T', 'E', 'X', 'T'), -1}, // the same entry
        {"lib.js", 0, -1},                               // type unknown: matches any
        {"lib.js", KIVO_FOURCC('J', 'S', 'O', 'N'), 0},  // another type: a new entry
        {"", 0, -1},
    };
    // An accepted addition returns 0 and a refused one returns -1. A type of 0 matches an existing
    // entry of any type, so adding "lib.js" with type 0 is refused once the TEXT entry exists.
    for (const auto &c : cases) EXPECT_EQ(jpatcher_adddependency(p_, S(c.name), c.type), c.want) << c.name;
    EXPECT_EQ(jpatcher_getnumdependencies(p_), 2);
    // The editor hears exactly one "updatedependencies" for each accepted addition, and nothing
    // for a refusal.
    EXPECT_EQ(got_, (std::vector<std::string>{"updatedependencies", "updatedependencies"}));
    hashtab_chuckkey(object_obex_get(p_), S("dependencies_editor"));

    kivo::test::PostCapture posts;
    t_atom a;
    atom_setsym(&a, S("dump"));
    typedmess(p_, S("dependency"), 1, &a);
    // "dump" posts a heading, then one line per saved entry with the type in parentheses.
    EXPECT_EQ(posts.texts(0), (std::vector<std::string>{"patcher dependencies:", "  lib.js (TEXT)", "  lib.js (JSON)"}));

    // Sub-commands handed to the editing controller change nothing yet.
    t_atom rm[2];
    atom_setsym(rm, S("remove"));
    atom_setsym(rm + 1, S("lib.js"));
    typedmess(p_, S("dependency"), 2, rm);
    typedmess(p_, S("dependency"), 0, nullptr);
    EXPECT_EQ(jpatcher_getnumdependencies(p_), 2);
}

TEST_F(PatcherWorkspace, APatcherInAProjectHandsItsDependenciesToTheProject) {
    const fs::path dir = fs::temp_directory_path() / "deps_test";
    fs::create_directories(dir);
    // Files are written to disk for both names. The probe then reports " in-folder" for each,
    // showing that a non-zero path reached the project.
    std::ofstream(dir / "a.wav") << "x";
    std::ofstream(dir / "b.js") << "x";
    // Two entries with full paths and one plain string; the string is not a dictionary and is
    // skipped.
    const std::string text = R"({"dependencies":[{"name":")" + (dir / "a.wav").string() +
                             R"(","type":"WAVE"},{"name":")" + (dir / "b.js").string() + R"(","type":"TEXT"},
                             "not a dictionary"]})";
    t_dictionary *d = dictionary_fromjson(text.c_str());
    ASSERT_NE(d, nullptr);
    jpatcher_cast(p_)->project = &probe_->ob;
    // With a project set, each entry goes to the project's "add" under its file name alone,
    // followed by one "update", and nothing is kept in the patcher's own list.
    jpatcher_restoredependencies(p_, d);
    EXPECT_EQ(got_, (std::vector<std::string>{"add a.wav in-folder", "add b.js in-folder", "update"}));
    EXPECT_EQ(jpatcher_getnumdependencies(p_), 0) << "the saved list stays empty";
    object_free(d);

    // Without "dependencies" the saved list is dropped.
    jpatcher_cast(p_)->project = nullptr;
    jpatcher_adddependency(p_, S("x.txt"), 0);
    t_dictionary *none = dictionary_new();
    // With no project and no "dependencies" key, the entry added just before is dropped too.
    jpatcher_restoredependencies(p_, none);
    EXPECT_EQ(jpatcher_getnumdependencies(p_), 0);
    object_free(none);
    fs::remove_all(dir);
}

// ---- workspace entries

// A view the patcher lists as its own: its "rootpatcherview" is itself.
struct View {
    t_object ob;
    // rootpatcherview points back at the view itself, which marks it as its own root view.
    t_object *self;
    t_atom_long visible;
};

t_class *view_class() {
    static t_class *c = [] {
        t_class *k = class_new("wsview", nullptr, nullptr, sizeof(View), nullptr, 0);
        // Both attributes are plain offsets into View, so reading them needs no method.
        class_addattr(k, attr_offset_new("rootpatcherview", S("object"), 0, nullptr, nullptr, offsetof(View, self)));
        class_addattr(k, attr_offset_new("visible", S("long"), 0, nullptr, nullptr, offsetof(View, visible)));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(PatcherWorkspace, AnUntitledPatcherWritesItsNameOnlyWhenDirtyAndNotQuitting) {
    auto *v = static_cast<View *>(object_alloc(view_class()));
    v->self = &v->ob;
    jpatcher_linkview(p_, &v->ob);
    // The template path is kept in the obex under this key and copied into the entry as
    // "template_file_pathname" in every case.
    object_obex_storesym(p_, S("##template_file_pathname##"), S("/templates/t.kivopat"));
    // Given a name but no file, the patcher counts as untitled.
    jpatcher_cast(p_)->name = S("Untitled5");

    const struct {
        bool dirty;
        long quitting;
        bool wantname;
    } cases[] = {{false, 0, false}, {true, 0, true}, {true, 1, false}};
    for (const auto &c : cases) {
        // Labels each case as dirty times 10 plus quitting: 0, 10 and 11.
        SCOPED_TRACE(c.dirty * 10 + c.quitting);
        jpatcher_cast(p_)->markeddirty = c.dirty ? 1 : 0;
        // Setting markeddirty alone is not enough; updatedirty recomputes the dirty state that the
        // getter reads.
        jpatcher_updatedirty(p_);
        ASSERT_EQ(jpatcher_get_dirty(p_) != 0, c.dirty);
        object_attr_setlong(kivo_getobject(), S("quitting"), c.quitting);
        t_dictionary *d = dictionary_new();
        jpatcher_getkivoworkspacedata(p_, d);
        t_symbol *tmpl = nullptr, *name = nullptr;
        dictionary_getsym(d, S("template_file_pathname"), &tmpl);
        EXPECT_EQ(tmpl, S("/templates/t.kivopat"));
        EXPECT_EQ(dictionary_getsym(d, S("name"), &name) == 0, c.wantname);
        EXPECT_FALSE(dictionary_hasentry(d, S("filepath")));
        object_free(d);
    }
    jpatcher_unlinkview(p_, &v->ob);
    object_free(&v->ob);

    // Without a view nothing is written.
    t_dictionary *d = dictionary_new();
    object_attr_setlong(kivo_getobject(), S("quitting"), 0);
    // With no view linked, nothing at all is written, not even the template path.
    jpatcher_getkivoworkspacedata(p_, d);
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys(d, &n, &keys);
    EXPECT_EQ(n, 0);
    // Keys are freed only when getkeys returned an array.
    if (keys) dictionary_freekeys(d, n, keys);
    object_free(d);
}

TEST_F(PatcherWorkspace, RestoringAnUntitledEntryMakesANamedPatcherMarkedRestored) {
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("name"), S("Untitled7"));
    dictionary_appendlong(d, S("savedserialnumber"), 3);
    // The entry has a name and no file path, so a new patcher is made with that name; it is marked
    // as restored and takes the saved serial number.
    t_object *r = jpatcher_restorefromkivoworkspace(d);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(jpatcher_get_name(r), S("Untitled7"));
    t_atom_long was = 0;
    EXPECT_EQ(object_obex_lookuplong(r, S("##wasrestored##"), &was), 0);
    EXPECT_EQ(was, 1);
    EXPECT_EQ(jpatcher_cast(r)->savedserialnumber, 3);
    object_free(r);
    object_free(d);
}

// ---- snapshots

TEST_F(PatcherWorkspace, ApplyingANullPayloadStillNotifiesAndLaterMarksTheSnapshotValid) {
    // The probe is attached so it receives the patcher's notifications.
    object_attach_byptr_register(&probe_->ob, p_, S("nobox"));
    jpatcher_applysnapshotpayload(p_, nullptr);
    // The restore is announced at once, even with no payload.
    EXPECT_NE(std::find(got_.begin(), got_.end(), "notify aftersnapshotrestore"), got_.end());
    EXPECT_EQ(object_attr_getlong(p_, S("snapshotvalid")), 0) << "set after the current event";
    // snapshotvalid only becomes 1 once the queued main-thread work has run.
    ASSERT_TRUE(kivo::app::mainpump_drain(1000));
    EXPECT_EQ(object_attr_getlong(p_, S("snapshotvalid")), 1);
    object_detach_byptr(&probe_->ob, p_);

    // Without a parameter hub there is nothing to snapshot.
    EXPECT_EQ(jpatcher_cansnapshot(p_), 0);
    // The value is preset to non-null so the test can see the call overwrite it with null; it is
    // never dereferenced.
    t_dictionary *payload = reinterpret_cast<t_dictionary *>(1);
    jpatcher_createsnapshotpayload(p_, nullptr, nullptr, nullptr, &payload);
    EXPECT_EQ(payload, nullptr);
}


// ---- more dependencies

namespace sb = kivo::test::patcher;

// A dependency-list entry and the list, as the dependency-list objects
// show them: attributes of each entry and the list's "entries".
struct FakeEntry {
    // Each field is exposed as an attribute, as the patcher reads them from a list entry.
    t_object ob;
    t_symbol *name;
    t_atom_long type, flags, modtime, size;
    long nsources;
    // Holds at most 4 sources.
    t_symbol *sources[4];
};

t_kivo_err entry_sources(FakeEntry *x, t_object *, long *ac, t_atom **av) {
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (x->nsources ? x->nsources : 1)));
    *ac = x->nsources;
    for (long i = 0; i < x->nsources; ++i) atom_setsym(*av + i, x->sources[i]);
    return KIVO_ERR_NONE;
}

// Holds at most 4 entries and frees them through list_free.
struct FakeList {
    t_object ob;
    long n;
    FakeEntry *entries[4];
};

// Counts freed lists, so tests can check that a list was freed exactly once.
long g_lists_freed = 0;

void list_free(FakeList *x) {
    // Frees each entry the list holds before counting the list itself.
    for (long i = 0; i < x->n; ++i) object_free(&x->entries[i]->ob);
    ++g_lists_freed;
}

t_kivo_err list_entries(FakeList *x, t_object *, long *ac, t_atom **av) {
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (x->n ? x->n : 1)));
    *ac = x->n;
    for (long i = 0; i < x->n; ++i) atom_setobj(*av + i, x->entries[i]);
    return KIVO_ERR_NONE;
}

t_class *entry_class() {
    static t_class *c = [] {
        t_class *k = class_new("wsdepentry", nullptr, nullptr, sizeof(FakeEntry), nullptr, 0);
        class_addattr(k, attr_offset_new("name", S("symbol"), 0, nullptr, nullptr, offsetof(FakeEntry, name)));
        class_addattr(k, attr_offset_new("type", S("long"), 0, nullptr, nullptr, offsetof(FakeEntry, type)));
        class_addattr(k, attr_offset_new("flags", S("long"), 0, nullptr, nullptr, offsetof(FakeEntry, flags)));
        class_addattr(k, attr_offset_new("modtime", S("long"), 0, nullptr, nullptr, offsetof(FakeEntry, modtime)));
        class_addattr(k, attr_offset_new("size", S("long"), 0, nullptr, nullptr, offsetof(FakeEntry, size)));
        // "sources" has only a getter, which builds the atoms on demand.
        class_addattr(k, attribute_new("sources", S("atom"), 0, as_method(entry_sources), nullptr));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

t_class *list_class() {
    static t_class *c = [] {
        // list_free is the free method, so object_free on a list also frees its entries.
        t_class *k = class_new("wsdeplist", nullptr, as_method(list_free), sizeof(FakeList), nullptr, 0);
        class_addattr(k, attribute_new("entries", S("atom"), 0, as_method(list_entries), nullptr));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

FakeEntry *entry(const char *name, t_atom_long type, t_atom_long flags, std::time_t mod, t_atom_long size,
                 std::vector<const char *> sources) {
    // sources must not hold more than 4 names, the size of the array.
    auto *e = static_cast<FakeEntry *>(object_alloc(entry_class()));
    e->name = S(name);
    e->type = type;
    e->flags = flags;
    e->modtime = mod;
    e->size = size;
    e->nsources = static_cast<long>(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) e->sources[i] = S(sources[i]);
    return e;
}

// Matches make_list's signature and ignores the patcher. It returns two entries with flags 3 and
// 2, modification time 0 and sizes 4096 and 0; only the first has sources.
t_object *two_entry_list(t_object *) {
    auto *l = static_cast<FakeList *>(object_alloc(list_class()));
    l->n = 2;
    l->entries[0] = entry("drums.wav", 1463899717, 3, 0, 4096, {"main.kivopat", "sub.kivopat"});
    l->entries[1] = entry("lib", 1718578276, 2, 0, 0, {});
    return &l->ob;
}

std::vector<std::string> trimmed(std::vector<std::string> v) {
    // Strips trailing newlines so posted lines compare as plain text.
    for (auto &t : v)
        while (!t.empty() && t.back() == '\n') t.pop_back();
    return v;
}

// Sends the "dependency" message with a single symbol argument.
void dependency(t_object *p, const char *word) {
    t_atom a;
    atom_setsym(&a, S(word));
    typedmess(p, S("dependency"), 1, &a);
}

TEST_F(PatcherWorkspace, TheCachedListIsMadeOnceRefreshedWhileDirtyDumpedAndCleared) {
    fakes::make_list = two_entry_list;
    fakes::calls.clear();
    g_lists_freed = 0;
    // The first request builds the list through dependencylist_new, and later requests return the
    // cached list.
    void *list = jpatcher_getdependencylist(p_);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(jpatcher_getdependencylist(p_), list) << "kept";
    EXPECT_TRUE(fakes::calls.empty()) << "a clean patcher's list is not refreshed";
    jpatcher_cast(p_)->markeddirty = 1;
    jpatcher_updatedirty(p_);
    // Once the patcher is dirty, the "getdependencylist" message still returns the cached list but
    // first asks for one refresh.
    EXPECT_EQ(object_method(p_, S("getdependencylist")), list);
    EXPECT_EQ(fakes::calls, (std::vector<std::string>{"refresh"}));

    std::tm tm{};
    const std::time_t zero = 0;
    // The expected time line is built from time 0 in local time, so the test holds in any time
    // zone.
    localtime_r(&zero, &tm);
    char when[64];
    std::strftime(when, sizeof when, "    diskfilemodtime=%Y-%m-%d %H:%M:%S", &tm);
    kivo::test::PostCapture posts;
    // "dumpall" prints each entry's attributes. Flags 3 print both flag names, while flags 2 print
    // an empty first slot followed by FROMONLYFOLDER.
    dependency(p_, "dumpall");
    EXPECT_EQ(trimmed(posts.texts(0)),
              (std::vector<std::string>{"dependencies: 2 total", "  name=drums.wav", "    type=1463899717",
                                        "    flags=DEPENDENCY_FLAG_EXPLICIT, DEPENDENCY_FLAG_FROMONLYFOLDER", when,
                                        "    diskfilesize=4096", "    sources=[main.kivopat, sub.kivopat]",
                                        "  name=lib", "    type=1718578276",
                                        "    flags=, DEPENDENCY_FLAG_FROMONLYFOLDER", when, "    diskfilesize=0",
                                        "    sources=[]"}));

    dependency(p_, "cleardependencylist");
    // Clearing frees the cached list once and empties the field, and the next request builds a new
    // list.
    EXPECT_EQ(g_lists_freed, 1);
    EXPECT_EQ(jpatcher_cast(p_)->dependencylist, nullptr);
    EXPECT_NE(jpatcher_getdependencylist(p_), nullptr) << "made anew on the next request";
    // Reset so later tests give their patchers no list.
    fakes::make_list = nullptr;
}

// Holds the button to press and the path to return, and counts how often the dialog was asked and
// which types it offered.
struct SaveAnswer {
    long button;
    std::string answer;
    long asked = 0;
    std::vector<std::string> offered;
};
// Points at the current case's answer; it must be set before any "build" that reaches the dialog.
SaveAnswer *g_save = nullptr;

// Answers the save dialog at once: it checks the dialog is a save, records the offered types, then
// sets the button and the path, truncated to the answer buffer, with no chosen type.
long save_hook(t_sysdialog_query *q) {
    ++g_save->asked;
    EXPECT_EQ(q->kind, SYSDIALOG_KIND_SAVE);
    g_save->offered.assign(q->offered, q->offered + q->numoffered);
    q->button = g_save->button;
    std::snprintf(q->answer, sizeof q->answer, "%s", g_save->answer.c_str());
    q->chosentype[0] = 0;
    return 1;
}

TEST_F(PatcherWorkspace, BuildWritesACollectiveOnlyWhenConfirmedAndAlwaysFreesTheList) {
    const fs::path dir = fs::temp_directory_path() / "ws_build_test";
    fs::create_directories(dir);
    fakes::make_list = two_entry_list;
    sysdialog_settesthook(save_hook);
    struct Case {
        long button;
        std::vector<std::string> calls;
    } cases[] = {{0, {}}, {1, {"buildcollective coll.kvc"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        SaveAnswer answer{c.button, (dir / "coll.kvc").string()};
        g_save = &answer;
        fakes::calls.clear();
        g_lists_freed = 0;
        dependency(p_, "build");
        EXPECT_EQ(answer.asked, 1);
        EXPECT_EQ(fakes::calls, c.calls);
        // The list built for "build" is freed in both cases, and the cached list field is left
        // null.
        EXPECT_EQ(g_lists_freed, 1) << "the temporary list is freed";
        EXPECT_EQ(jpatcher_cast(p_)->dependencylist, nullptr) << "the cached list is not touched";
    }
    // The dialog remembers where it ended under its own key.
    short remembered = 0, folder = 0;
    char name[KIVO_FILENAME_MAX];
    // A file is written in dir so path_frompathname can give dir's path id, which the dialog must
    // have remembered under its own key.
    std::ofstream(dir / "x") << "x";
    ASSERT_EQ(path_frompathname((dir / "x").c_str(), &folder, name), 0);
    ASSERT_EQ(fileutils_getdialogpath(KIVO_FOURCC('c', 'b', 'l', 'd'), &remembered), 0);
    EXPECT_EQ(remembered, folder);

    // Without a list nothing is asked.
    fakes::make_list = nullptr;
    SaveAnswer none{1, ""};
    g_save = &none;
    // With no list, the dialog is never shown.
    dependency(p_, "build");
    EXPECT_EQ(none.asked, 0);
    sysdialog_settesthook(nullptr);
    g_save = nullptr;
    fs::remove_all(dir);
}

TEST_F(PatcherWorkspace, RestoredDependenciesFillTheSavedListOfAPatcherWithoutAProject) {
    t_dictionary *d = dictionary_fromjson(R"({"dependencies":[{"name":"a.wav","type":"WAVE"},
        {"name":"a.wav","type":"WAVE"},{"name":"lib","type":"fold"},{"name":"b.js","type":"TEXT"}, 7]})");
    ASSERT_NE(d, nullptr);
    jpatcher_restoredependencies(p_, d);
    std::vector<std::string> got;
    for (long i = 0, n = jpatcher_getnumdependencies(p_); i < n; ++i) {
        t_symbol *name = nullptr;
        t_fourcc type = 0;
        ASSERT_EQ(jpatcher_getdependencyat(p_, i, &name, &type), 0);
        t_symbol *ts = nullptr;
        // The stored type is turned back into a symbol; "?" is shown if none results.
        fileformat_filetypetosym(type, &ts);
        got.push_back(std::string(name->name) + " " + (ts ? ts->name : "?"));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a.wav WAVE", "lib fold", "b.js TEXT"})) << "the duplicate is refused";
    // Outputs are preset to non-zero values so the test can see that the failed lookup at index 3
    // clears them to null and 0.
    t_symbol *name = S("x");
    t_fourcc type = 1;
    EXPECT_EQ(jpatcher_getdependencyat(p_, 3, &name, &type), -1);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(type, 0u);
    object_free(d);
}

// ---- workspace entries of a patcher with views and a subpatcher

// A view with the attributes a workspace entry keeps.
struct FullView {
    t_object ob;
    t_object *root;
    t_atom_long visible, presentation, locked;
    // The rectangle is stored as four doubles through an array attribute.
    double rect[4];
    t_symbol *title;
};

t_class *fullview_class() {
    static t_class *c = [] {
        t_class *k = class_new("wsfullview", nullptr, nullptr, sizeof(FullView), nullptr, 0);
        class_addattr(k, attr_offset_new("rootpatcherview", S("object"), 0, nullptr, nullptr, offsetof(FullView, root)));
        class_addattr(k, attr_offset_new("visible", S("long"), 0, nullptr, nullptr, offsetof(FullView, visible)));
        class_addattr(k, attr_offset_new("presentation", S("long"), 0, nullptr, nullptr,
                                         offsetof(FullView, presentation)));
        class_addattr(k, attr_offset_new("locked", S("long"), 0, nullptr, nullptr, offsetof(FullView, locked)));
        class_addattr(k, attr_offset_array_new("rect", S("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(FullView, rect)));
        class_addattr(k, attr_offset_new("title", S("symbol"), 0, nullptr, nullptr, offsetof(FullView, title)));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// A null root makes the view its own root view. rect must hold at least four values.
FullView *new_view(t_object *root, long visible, long presentation, long locked, std::vector<double> rect,
                   const char *title) {
    auto *v = static_cast<FullView *>(object_alloc(fullview_class()));
    v->root = root ? root : &v->ob;
    v->visible = visible;
    v->presentation = presentation;
    v->locked = locked;
    for (int i = 0; i < 4; ++i) v->rect[i] = rect[i];
    v->title = S(title);
    return v;
}

std::vector<double> rect_of(FullView *v) { return {v->rect[0], v->rect[1], v->rect[2], v->rect[3]}; }


// Returns null when the key is missing, because o stays null.
t_dictionary *sub_dict(t_dictionary *d, const char *key) {
    t_object *o = nullptr;
    dictionary_getdictionary(d, S(key), &o);
    return reinterpret_cast<t_dictionary *>(o);
}

// Gives the number of atoms under "views" (0 when the key is missing) and the dictionary at index,
// or null when index is past the end.
t_dictionary *view_dict(t_dictionary *d, long index, long *count) {
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, S("views"), &ac, &av) != 0) ac = 0;
    *count = ac;
    return index < ac ? static_cast<t_dictionary *>(atom_getobj(av + index)) : nullptr;
}

class WorkspaceTree : public PatcherWorkspace {
protected:
    void SetUp() override {
        PatcherWorkspace::SetUp();
        // The test is skipped when sb::install fails.
        if (!sb::install()) GTEST_SKIP() << "no stand-in boxes";
        // One tbox "obj-3" that holds an empty subpatcher.
        tree_ = sb::make_patcher(R"({"boxes":[{"box":{"kivoclass":"tbox","id":"obj-3","sub":{"boxes":[]}}}]})");
        ASSERT_NE(tree_, nullptr);
        box_ = sb::box_at(tree_, 0);
        sub_ = reinterpret_cast<sb::TBox *>(box_)->sub;
        ASSERT_NE(sub_, nullptr);
        // Named by its box path as a real subpatcher box names it: through
        // the object in the box.
        holder_ = jbox_get_object(box_);
        // TearDown undoes these three steps before the tree is freed.
        object_obex_store(holder_, S("#B"), box_);
        jpatcher_cast(sub_)->box = nullptr;
        jpatcher_cast(sub_)->assoc = holder_;
        // The top patcher's controller is the key under which its log file name is reported.
        top_ctl_ = jpatcher_cast(tree_)->controller;
        top_ = new_view(nullptr, 1, 1, 1, {10, 20, 300, 200}, "Top");
        // second_'s root is top_, so it is not its own root view and stays out of the entry.
        second_ = new_view(&top_->ob, 1, 0, 0, {1, 1, 1, 1}, "inner"); // not its own root view
        subview_ = new_view(nullptr, 0, 0, 0, {5, 6, 100, 50}, "Sub");
        jpatcher_linkview(tree_, &top_->ob);
        jpatcher_linkview(tree_, &second_->ob);
        jpatcher_linkview(sub_, &subview_->ob);
        fakes::logs[top_ctl_] = S("log-top.txt");
        // The tree is untitled, has serial number 4 and is dirty, so its entry carries a name.
        jpatcher_cast(tree_)->name = S("Untitled3");
        jpatcher_cast(tree_)->savedserialnumber = 4;
        jpatcher_cast(tree_)->markeddirty = 1;
        jpatcher_updatedirty(tree_);
        jpatcher_cast(sub_)->savedserialnumber = 2;
        ASSERT_STREQ(jpatcher_get_boxpath(sub_)->name, "obj-3.0"); // the first subpatcher of box obj-3
    }
    void TearDown() override {
        // Unwinds only when SetUp got as far as making the views. It puts back sub_'s box and
        // assoc before freeing the tree, and frees the views after the tree.
        if (tree_ && top_) {
            jpatcher_unlinkview(tree_, &top_->ob);
            jpatcher_unlinkview(tree_, &second_->ob);
            jpatcher_unlinkview(sub_, &subview_->ob);
            jpatcher_cast(sub_)->assoc = nullptr;
            jpatcher_cast(sub_)->box = box_;
            object_obex_chuck(holder_, S("#B"));
            object_free(tree_);
            for (FullView *v : {top_, second_, subview_}) object_free(&v->ob);
        }
        fakes::logs.clear();
        PatcherWorkspace::TearDown();
    }
    t_object *tree_ = nullptr, *sub_ = nullptr, *top_ctl_ = nullptr, *box_ = nullptr, *holder_ = nullptr;
    FullView *top_ = nullptr, *second_ = nullptr, *subview_ = nullptr;
};

TEST_F(WorkspaceTree, EntryHoldsViewsAndSubpatchersAndRestoresThem) {
    t_dictionary *d = dictionary_new();
    jpatcher_getkivoworkspacedata(tree_, d);
    // The entry has exactly these five keys; dirty and untitled is why "name" is among them.
    EXPECT_EQ(kivo::test::dict_keys(d), (std::vector<std::string>{"name", "logfilename", "savedserialnumber", "views", "subpatchers"}));
    long nviews = 0;
    t_dictionary *v = view_dict(d, 0, &nviews);
    EXPECT_EQ(nviews, 1) << "only a view that is its own root";
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(kivo::test::dict_keys(v), (std::vector<std::string>{"visible", "rect", "presentation", "locked", "title"}));
    t_dictionary *subs = sub_dict(d, "subpatchers");
    ASSERT_NE(subs, nullptr);
    EXPECT_EQ(kivo::test::dict_keys(subs), (std::vector<std::string>{"obj-3.0"}));
    // A subpatcher's entry sits under its box path and holds only its serial number and its views.
    t_dictionary *sd = sub_dict(subs, "obj-3.0");
    ASSERT_NE(sd, nullptr);
    EXPECT_EQ(kivo::test::dict_keys(sd), (std::vector<std::string>{"savedserialnumber", "views"}));

    // Everything the entry holds comes back onto changed views.
    for (FullView *fv : {top_, subview_}) {
        fv->presentation = fv->locked = 0;
        for (double &r : fv->rect) r = 0;
    }
    top_->visible = 0;
    jpatcher_cast(tree_)->savedserialnumber = 0;
    jpatcher_cast(sub_)->savedserialnumber = 0;
    jpatcher_cast(tree_)->name = S("other");
    fakes::calls.clear();
    object_attach_byptr_register(&probe_->ob, tree_, S("nobox"));
    // Restores into the existing tree, writing back the name, the serial numbers and each listed
    // view's attributes.
    jpatcher_restorefromkivoworkspace_initpatcher(tree_, d);
    object_detach_byptr(&probe_->ob, tree_);
    EXPECT_EQ(jpatcher_get_name(tree_), S("Untitled3"));
    EXPECT_EQ(jpatcher_cast(tree_)->savedserialnumber, 4);
    EXPECT_EQ(jpatcher_cast(sub_)->savedserialnumber, 2);
    // Dirty is recomputed after the serial number is restored, and the patcher stays dirty.
    EXPECT_NE(jpatcher_get_dirty(tree_), 0) << "recomputed: the edits since the save remain";
    EXPECT_EQ(rect_of(top_), (std::vector<double>{10, 20, 300, 200}));
    EXPECT_EQ(top_->presentation, 1);
    EXPECT_EQ(top_->locked, 1);
    EXPECT_EQ(rect_of(subview_), (std::vector<double>{5, 6, 100, 50}));
    EXPECT_EQ(rect_of(second_), (std::vector<double>{1, 1, 1, 1})) << "not in the entry, not touched";
    // The log name is restored once, for the top controller; pending changes are restored twice,
    // once for the tree and once for the subpatcher.
    EXPECT_EQ(fakes::calls, (std::vector<std::string>{"setlogfilename log-top.txt", "restorependingchanges",
                                                      "restorependingchanges"}));
    EXPECT_NE(std::find(got_.begin(), got_.end(), "notify restorefromworkspace"), got_.end());
    object_free(d);
}

TEST_F(WorkspaceTree, APatcherWithoutAControllerOrWithAnAssociatedObjectIsLeftOut) {
    t_object *ctl = jpatcher_cast(sub_)->controller;
    // A subpatcher with no controller is left out, and the "subpatchers" key is not written at all
    // while the views still are.
    jpatcher_cast(sub_)->controller = nullptr;
    t_dictionary *d = dictionary_new();
    jpatcher_getkivoworkspacedata(tree_, d);
    EXPECT_FALSE(dictionary_hasentry(d, S("subpatchers")));
    EXPECT_TRUE(dictionary_hasentry(d, S("views")));
    object_free(d);
    jpatcher_cast(sub_)->controller = ctl;

    // A top patcher with an associated object writes nothing.
    jpatcher_cast(tree_)->assoc = &probe_->ob;
    d = dictionary_new();
    jpatcher_getkivoworkspacedata(tree_, d);
    EXPECT_TRUE(kivo::test::dict_keys(d).empty());
    jpatcher_cast(tree_)->assoc = nullptr;
    object_free(d);
}

// ---- restoring entries by file, by project and for a device

TEST_F(PatcherWorkspace, RestoringByFileLoadsItOnceThenAFurtherCopy) {
    const fs::path dir = fs::temp_directory_path() / "ws_restore_test";
    fs::create_directories(dir);
    // A minimal patcher file that loads with no boxes.
    std::ofstream(dir / "song.kivopat") << R"({"patcher":{"fileversion":1,"boxes":[]}})";
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("filepath"), S((dir / "song.kivopat").c_str()));
    dictionary_appendlong(d, S("savedserialnumber"), 5);
    fakes::calls.clear();
    t_object *first = jpatcher_restorefromkivoworkspace(d);
    ASSERT_NE(first, nullptr);
    // The file name is the base name of the restored path.
    EXPECT_EQ(jpatcher_get_filename(first), S("song.kivopat"));
    EXPECT_EQ(jpatcher_cast(first)->savedserialnumber, 5);
    // Restoring the same entry again loads a new copy marked as restored.
    t_object *second = jpatcher_restorefromkivoworkspace(d);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "the restored one is not reused";
    t_atom_long was = 0;
    EXPECT_EQ(object_obex_lookuplong(second, S("##wasrestored##"), &was), 0);
    EXPECT_EQ(was, 1);
    // Each restore reports that loading finished once.
    EXPECT_EQ(std::count(fakes::calls.begin(), fakes::calls.end(), "notifyloadfinished"), 2);
    object_free(second);
    object_free(first);

    object_free(d);
    fs::remove_all(dir);
}

TEST_F(PatcherWorkspace, RestoringByProjectUsesThePatcherTheProjectOpens) {
    const fs::path dir = fs::temp_directory_path() / "ws_project_test";
    fs::create_directories(dir);
    std::ofstream(dir / "set.kivoproj") << "{}";
    std::ofstream(dir / "inproject.kivopat") << "{}";
    // The project hooks are swapped in here, and the saved copy is put back before the test ends.
    fakes::project = &probe_->ob;
    fakes::project_patcher = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    const t_patcher_hooks saved = g_patcher_hooks;
    g_patcher_hooks.project_load = fakes::project_load;
    g_patcher_hooks.project_open_patcher = fakes::project_open_patcher;
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("filepath"), S((dir / "inproject.kivopat").c_str()));
    dictionary_appendsym(d, S("projectfilepath"), S((dir / "set.kivoproj").c_str()));
    fakes::calls.clear();
    t_object *r = jpatcher_restorefromkivoworkspace(d);
    EXPECT_EQ(r, fakes::project_patcher);
    // The project is loaded by its file's base name, then the patcher is opened by its base name,
    // then pending changes are restored and loading is reported finished.
    EXPECT_EQ(fakes::calls, (std::vector<std::string>{"project_load set.kivoproj",
                                                      "project_open_patcher inproject.kivopat",
                                                      "restorependingchanges", "notifyloadfinished"}));
    t_atom_long was = 0;
    EXPECT_EQ(object_obex_lookuplong(r, S("##wasrestored##"), &was), 0);
    g_patcher_hooks = saved;
    object_free(fakes::project_patcher);
    fakes::project_patcher = nullptr;
    fakes::project = nullptr;
    object_free(d);
    fs::remove_all(dir);
}

TEST_F(PatcherWorkspace, AnEntryForADeviceThatIsNotOpenIsKeptForLater) {
    struct Case {
        const char *filepath, *title, *key;
    } cases[] = {
        {"/nowhere/device.akvd", "Dev", "/nowhere/device.akvd"},
        {nullptr, "Device title", "Device title"},
        {nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title ? c.title : "none");
        t_dictionary *d = dictionary_new();
        if (c.filepath) dictionary_appendsym(d, S("filepath"), S(c.filepath));
        if (c.title) dictionary_appendsym(d, S("title"), S(c.title));
        dictionary_appendlong(d, S("hostowner"), 1);
        kivo::test::PostCapture posts;
        // No patcher is made for any of these entries.
        EXPECT_EQ(jpatcher_restorefromkivoworkspace(d), nullptr);
        if (c.key) {
            EXPECT_EQ(posts.texts(0), (std::vector<std::string>{std::string("Edits to KDL device will be recovered "
                                                                             "when edited (device is at ") +
                                                                 c.key + ")"}));
            t_dictionary *kept = nullptr;
            // The entry is kept in the global workspace as a copy under the key and still holds
            // hostowner; it is removed so it cannot leak into later tests.
            ASSERT_EQ(kivoworkspace_getdata(kivoworkspace_getglobal(), S(c.key), &kept), 0);
            ASSERT_NE(kept, nullptr);
            EXPECT_NE(kept, d) << "a copy";
            t_atom_long host = 0;
            EXPECT_EQ(dictionary_getlong(kept, S("hostowner"), &host), 0);
            kivoworkspace_removedata(kivoworkspace_getglobal(), S(c.key));
        } else {
            EXPECT_TRUE(posts.texts(0).empty());
        }
        object_free(d);
    }
}

// ---- snapshot payload round trip

// An object in a box that takes a child snapshot and hears the restore.
struct Child {
    t_object ob;
};
std::vector<std::string> g_child_calls;
// Records the "value" from the child snapshot it receives, or 0 when there is none.
void child_apply(Child *, t_dictionary *d) {
    t_atom_long v = 0;
    dictionary_getlong(d, S("value"), &v);
    g_child_calls.push_back("applysnapshot " + std::to_string(v));
}
void child_after(Child *) { g_child_calls.push_back("aftersnapshotrestore"); }
// The inner class carries the methods but is never registered. The class registered below under
// the same name only supplies this constructor, so a box holding "wschild" gets an object of the
// inner class.
void *child_new(t_symbol *, long, t_atom *) {
    static t_class *c = [] {
        t_class *k = class_new("wschild", nullptr, nullptr, sizeof(Child), nullptr, 0);
        class_addmethod(k, as_method(child_apply), "applysnapshot", AT_CANT, 0);
        class_addmethod(k, as_method(child_after), "aftersnapshotrestore", AT_CANT, 0);
        return k;
    }();
    return object_alloc(c);
}

TEST_F(PatcherWorkspace, APayloadReachesTheChildrenAtItsBoxPathsAndEveryBoxHearsTheRestore) {
    if (!sb::install()) GTEST_SKIP() << "no stand-in boxes";
    // The class is registered only the first time, so repeated runs do not register it twice.
    if (!class_findbyname(sb::ns(), S("wschild"))) {
        t_class *k = class_new("wschild", as_method(child_new), nullptr, sizeof(Child), nullptr, AT_GIMME, 0);
        class_register(sb::ns(), k);
    }
    // obj-1 and obj-2 each hold a child; obj-3 holds none.
    t_object *p = sb::make_patcher(R"({"boxes":[{"box":{"kivoclass":"tbox","id":"obj-1","held":"wschild"}},
        {"box":{"kivoclass":"tbox","id":"obj-2","held":"wschild"}},{"box":{"kivoclass":"tbox","id":"obj-3"}}]})");
    ASSERT_NE(p, nullptr);
    // Only "a" names a box that exists. "b" names a missing box, "c" has no box path and "d" is
    // not a dictionary, so only the value 7 is applied.
    t_dictionary *payload = dictionary_fromjson(R"({"valuedictionary":{"gain":0.5},"childsnapshots":{
        "a":{"boxpath":"obj-2","value":7},"b":{"boxpath":"obj-99","value":8},"c":{"value":9},"d":3}})");
    ASSERT_NE(payload, nullptr);
    g_child_calls.clear();
    object_method(p, S("applysnapshotpayload"), payload);
    // Both children hear the restore, including obj-1, which had no snapshot.
    EXPECT_EQ(g_child_calls, (std::vector<std::string>{"applysnapshot 7", "aftersnapshotrestore",
                                                       "aftersnapshotrestore"}))
        << "the child at its box path only; every box that can hear the restore";
    // snapshotvalid only becomes 1 after the main-thread queue is drained.
    ASSERT_TRUE(kivo::app::mainpump_drain(1000));
    EXPECT_EQ(object_attr_getlong(p, S("snapshotvalid")), 1);
    object_free(payload);
    object_free(p);
}

} // namespace
