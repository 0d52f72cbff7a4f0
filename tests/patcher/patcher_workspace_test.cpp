// A patcher's saved dependency list and "dependency" message, its
// workspace entry, and applying a snapshot payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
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
#include "patcher/patcher_workspace.h"
#include "runtime/dictionary_internal.h"
#include "support/kivo_test.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::as_method;
using kivo::test::S;

// A stand-in for the objects a patcher talks to here (the dependency
// editor, a project, a view, an observer): it records what it receives.
struct Probe {
    t_object ob;
    std::vector<std::string> *got;
};

void probe_plain(Probe *x) { x->got->push_back("updatedependencies"); }
void probe_add(Probe *x, t_symbol *name, t_ptr_int path) {
    x->got->push_back(std::string("add ") + name->name + (path ? " in-folder" : ""));
}
void probe_addfolder(Probe *x, t_symbol *name, t_ptr_int) { x->got->push_back(std::string("addfolder ") + name->name); }
void probe_update(Probe *x) { x->got->push_back("update"); }
void probe_notify(Probe *x, t_symbol *, t_symbol *msg, void *, void *) { x->got->push_back(std::string("notify ") + msg->name); }

t_class *probe_class() {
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
    void SetUp() override {
        p_ = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
        ASSERT_NE(p_, nullptr);
        probe_ = static_cast<Probe *>(object_alloc(probe_class()));
        probe_->got = &got_;
    }
    void TearDown() override {
        if (jpatcher_cast(p_)) {
            jpatcher_cast(p_)->project = nullptr;
            object_free(p_);
        }
        object_free(&probe_->ob);
        if (t_object *app = kivo_getobject()) object_attr_setlong(app, S("quitting"), 0);
        kivo::app::mainpump_drain(1000);
    }
    t_object *p_ = nullptr;
    Probe *probe_ = nullptr;
    std::vector<std::string> got_;
};

// ---- dependencies

TEST_F(PatcherWorkspace, DuplicatesAreRefusedAndTheEditorHearsOfEachAddition) {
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
    for (const auto &c : cases) EXPECT_EQ(jpatcher_adddependency(p_, S(c.name), c.type), c.want) << c.name;
    EXPECT_EQ(jpatcher_getnumdependencies(p_), 2);
    EXPECT_EQ(got_, (std::vector<std::string>{"updatedependencies", "updatedependencies"}));
    hashtab_chuckkey(object_obex_get(p_), S("dependencies_editor"));

    kivo::test::PostCapture posts;
    t_atom a;
    atom_setsym(&a, S("dump"));
    typedmess(p_, S("dependency"), 1, &a);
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
    std::ofstream(dir / "a.wav") << "x";
    std::ofstream(dir / "b.js") << "x";
    const std::string text = R"({"dependencies":[{"name":")" + (dir / "a.wav").string() +
                             R"(","type":"WAVE"},{"name":")" + (dir / "b.js").string() + R"(","type":"TEXT"},
                             "not a dictionary"]})";
    t_dictionary *d = dictionary_fromjson(text.c_str());
    ASSERT_NE(d, nullptr);
    jpatcher_cast(p_)->project = &probe_->ob;
    jpatcher_restoredependencies(p_, d);
    EXPECT_EQ(got_, (std::vector<std::string>{"add a.wav in-folder", "add b.js in-folder", "update"}));
    EXPECT_EQ(jpatcher_getnumdependencies(p_), 0) << "the saved list stays empty";
    object_free(d);

    // Without "dependencies" the saved list is dropped.
    jpatcher_cast(p_)->project = nullptr;
    jpatcher_adddependency(p_, S("x.txt"), 0);
    t_dictionary *none = dictionary_new();
    jpatcher_restoredependencies(p_, none);
    EXPECT_EQ(jpatcher_getnumdependencies(p_), 0);
    object_free(none);
    fs::remove_all(dir);
}

// ---- workspace entries

// A view the patcher lists as its own: its "rootpatcherview" is itself.
struct View {
    t_object ob;
    t_object *self;
    t_atom_long visible;
};

t_class *view_class() {
    static t_class *c = [] {
        t_class *k = class_new("wsview", nullptr, nullptr, sizeof(View), nullptr, 0);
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
    object_obex_storesym(p_, S("##template_file_pathname##"), S("/templates/t.kivopat"));
    jpatcher_cast(p_)->name = S("Untitled5");

    const struct {
        bool dirty;
        long quitting;
        bool wantname;
    } cases[] = {{false, 0, false}, {true, 0, true}, {true, 1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dirty * 10 + c.quitting);
        jpatcher_cast(p_)->editserial = jpatcher_cast(p_)->savedserialnumber + (c.dirty ? 1 : 0);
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
    jpatcher_getkivoworkspacedata(p_, d);
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys(d, &n, &keys);
    EXPECT_EQ(n, 0);
    if (keys) dictionary_freekeys(d, n, keys);
    object_free(d);
}

TEST_F(PatcherWorkspace, RestoringAnUntitledEntryMakesANamedPatcherMarkedRestored) {
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, S("name"), S("Untitled7"));
    dictionary_appendlong(d, S("savedserialnumber"), 3);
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
    object_attach_byptr_register(&probe_->ob, p_, S("nobox"));
    jpatcher_applysnapshotpayload(p_, nullptr);
    EXPECT_NE(std::find(got_.begin(), got_.end(), "notify aftersnapshotrestore"), got_.end());
    EXPECT_EQ(object_attr_getlong(p_, S("snapshotvalid")), 0) << "set after the current event";
    ASSERT_TRUE(kivo::app::mainpump_drain(1000));
    EXPECT_EQ(object_attr_getlong(p_, S("snapshotvalid")), 1);
    object_detach_byptr(&probe_->ob, p_);

    // Without a parameter hub there is nothing to snapshot.
    EXPECT_EQ(jpatcher_cansnapshot(p_), 0);
    t_dictionary *payload = reinterpret_cast<t_dictionary *>(1);
    jpatcher_createsnapshotpayload(p_, nullptr, nullptr, nullptr, &payload);
    EXPECT_EQ(payload, nullptr);
}

} // namespace
