// Collections kept as ".kivocoll" files: saving, renaming and deleting with
// the manager's notifications, names that would leave their folder, the
// folder in either letter case, list files with containers, and broken
// files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/collection_internal.h"
#include "kivo/collection.h"
#include "kivo/dictobj.h"
#include "kivo/kivo.h"
#include "files/path_internal.h"
#include "prefs/prefs_hooks.h"

namespace collection_test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Builds the per-user folder that every test here wipes and recreates. It uses XDG_DOCUMENTS_DIR
// when that is an absolute path, else $HOME/Documents, else /tmp/Documents, and always appends
// "Kivo 7". For example, HOME=/home/u with no XDG value gives /home/u/Documents/Kivo 7.
fs::path user_folder() {
    const char *docs = std::getenv("XDG_DOCUMENTS_DIR");
    const char *home = std::getenv("HOME");
    // A relative XDG value such as "docs" fails the docs[0] == '/' test and falls back to HOME,
    // and an empty one is never indexed past its terminator.
    fs::path d = docs && docs[0] == '/' ? fs::path(docs) : fs::path(home ? home : "/tmp") / "Documents";
    return d / "Kivo 7";
}

// Hears the collection manager.
struct Listener {
    // The object header that object_alloc fills in; class_new is given sizeof(Listener), so each
    // instance is exactly this header.
    t_object ob;
};
// Points at the running fixture's heard vector only between SetUp and TearDown; while it is null,
// notifications are dropped instead of written into a finished test.
Strings *g_heard = nullptr;
// Registered as the class's "notify" method. It records the message name and then the symbol
// passed as data, e.g. "modified Drums", so tests can compare the whole sequence as strings. The
// data pointer is read as a t_symbol * with no check.
t_kivo_err listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *data) {
    if (g_heard) g_heard->push_back(std::string(msg->name) + " " + static_cast<t_symbol *>(data)->name);
    return KIVO_ERR_NONE;
}

// Turns each member string into a symbol atom and hands the array to collection_new. With no
// members the count is 0, whatever av.data() returns.
t_collection *make(const char *name, long type, Strings members) {
    std::vector<t_atom> av(members.size());
    for (size_t i = 0; i < members.size(); ++i) atom_setsym(&av[i], gensym(members[i].c_str()));
    return collection_new(gensym(name), type, static_cast<long>(av.size()), av.data());
}

// Reads each content atom back as a symbol name. A null collection or null contents gives an empty
// list instead of a crash.
Strings members_of(t_collection *c) {
    Strings out;
    for (t_atom_long i = 0; c && c->contents && i < c->contents->count; ++i)
        out.push_back(atom_getsym(&c->contents->atoms[i])->name);
    return out;
}

// Copies the listed names into strings and then releases the returned array with sysmem_freeptr. A
// failing call returns the single entry "<error>", which can never equal an expected list, not
// even the empty one.
Strings names_in(const char *listfile, short path) {
    long n = 0;
    t_symbol **names = nullptr;
    Strings out;
    // A null list file with path 0 lists the user collections folder, which is how most tests use
    // it.
    if (collection_getnamesinvol(listfile, path, &n, &names) != 0) return {"<error>"};
    for (long i = 0; i < n; ++i) out.push_back(names[i]->name);
    if (names) sysmem_freeptr(names);
    return out;
}

// The check is EXPECT, not ASSERT, so a bad string reports its JSON and the function still
// returns; callers assert the result is non-null.
t_dictionary *parse(const std::string &json) {
    t_dictionary *d = nullptr;
    EXPECT_EQ(dictobj_dictionaryfromstring(&d, json.c_str(), 1, nullptr), KIVO_ERR_NONE) << json;
    return d;
}

class Collections : public ::testing::Test {
protected:
    // Starts each test with no collections on disk, then registers the listener class and attaches
    // one listener to the collection manager.
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(user_folder(), ec);
        fs::create_directories(user_folder());
        ASSERT_NE(path_userkivofolder(), 0);
        collection_initclass();
        // A function-local static, so the listener class is created and registered once per
        // process even though SetUp runs for every test.
        static t_class *c = [] {
            t_class *k = class_new("collection_test_listener", nullptr, nullptr, sizeof(Listener), nullptr, 0);
            // Passes through a plain function pointer type so listener_notify's real signature can
            // be stored as a generic method; AT_CANT marks it as not callable with typed
            // arguments.
            class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(listener_notify)), "notify",
                            AT_CANT, 0);
            class_register(gensym("nobox"), k);
            return k;
        }();
        listener = static_cast<Listener *>(object_alloc(c));
        // The manager must be the object bound to "##collectionmanager##", because the attach
        // below reaches it through collection_manager().
        ASSERT_EQ(gensym("##collectionmanager##")->thing, collection_manager());
        // From here on the manager's notifications reach listener_notify.
        object_attach_byptr(listener, collection_manager());
        g_heard = &heard;
    }
    // Undoes SetUp in reverse. g_heard is cleared first, and the listener is detached before it is
    // freed, so no notification can reach freed memory.
    void TearDown() override {
        g_heard = nullptr;
        object_detach_byptr(listener, collection_manager());
        object_free(listener);
        std::error_code ec;
        fs::remove_all(user_folder(), ec);
    }
    Listener *listener = nullptr;
    Strings heard;
};

TEST_F(Collections, SaveRenameDeleteRoundTripAndNotify) {
    t_collection *c = make("Drums", COLLECTION_FILELIST, {"kick.wav", "snare 2.wav"});
    ASSERT_NE(c, nullptr);
    // No "Collections" folder exists after SetUp, so this write must create one.
    EXPECT_EQ(collection_write(c, 0), 0);
    object_free(c);
    const fs::path made = user_folder() / "Collections" / "Drums.kivocoll";
    ASSERT_TRUE(fs::exists(made)) << "made as \"Collections\"";
    // The file holds the three keys, in order.
    std::ifstream in(made);
    // Reads the whole file into one string.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // A missing earlier key gives npos, the largest size_t, so the ordering checks fail instead of
    // passing by accident.
    EXPECT_LT(text.find("\"name\""), text.find("\"type\""));
    EXPECT_LT(text.find("\"type\""), text.find("\"contents\""));

    // With a null list file and path 0 the lookup reads the user folder. It returns a new object
    // that the caller frees.
    t_collection *back = collection_getnamedinvol(nullptr, 0, "Drums");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, COLLECTION_FILELIST);
    EXPECT_EQ(members_of(back), (Strings{"kick.wav", "snare 2.wav"}));
    object_free(back);

    EXPECT_EQ(collection_renamenamed("Drums", "Beats"), 0);
    EXPECT_EQ(collection_renamenamed("Beats", "Beats"), 0) << "the same name keeps the file";
    EXPECT_EQ(names_in(nullptr, 0), (Strings{"Beats"}));
    EXPECT_EQ(collection_deletenamed("Beats"), 0);
    EXPECT_EQ(collection_deletenamed("Beats"), -1) << "already gone";
    EXPECT_EQ(collection_renamenamed("Nothing", "Else"), -1);
    // Each entry pairs an action with a collection name. The test expects exactly these four, so
    // the same-name rename, the second delete and the rename of a missing name must add nothing.
    EXPECT_EQ(heard, (Strings{"modified Drums", "modified Beats", "delete Drums", "delete Beats"}));
    EXPECT_EQ(names_in(nullptr, 0), Strings{});
}

TEST_F(Collections, NamesThatLeaveTheFolderAreRefused) {
    t_collection *ok = make("Safe", COLLECTION_QUERY, {"kind:audio", "loop"});
    ASSERT_EQ(collection_write(ok, 0), 0);
    object_free(ok);
    // Drops the notification from saving "Safe", so any entry left afterwards could only come from
    // a refused call.
    heard.clear();
    // A parent step, a separator, a bare "..", ".." inside a name with no separator, and an
    // absolute path; every one must be refused by each operation below.
    for (const char *bad : {"../escape", "a/b", "..", "x..y", "/abs"}) {
        t_collection *c = make(bad, COLLECTION_FILELIST, {"a.wav"});
        EXPECT_EQ(collection_write(c, 0), -1) << bad;
        object_free(c);
        EXPECT_EQ(collection_renamenamed("Safe", bad), -1) << bad;
        EXPECT_EQ(collection_renamenamed(bad, "Other"), -1) << bad;
        EXPECT_EQ(collection_deletenamed(bad), -1) << bad;
        EXPECT_EQ(collection_getnamedinvol(nullptr, 0, bad), nullptr) << bad;
    }
    EXPECT_TRUE(heard.empty());
    // Had "../escape" been joined under the collections folder, it would have landed here, one
    // level up.
    EXPECT_FALSE(fs::exists(user_folder() / "escape.kivocoll"));
    // The renames were refused, so "Safe" keeps its name and is still the only collection.
    EXPECT_EQ(names_in(nullptr, 0), (Strings{"Safe"}));
}

TEST_F(Collections, TheFolderIsFoundInEitherCase) {
    for (const char *folder : {"collections", "Collections", "COLLECTIONS"}) {
        std::error_code ec;
        // Each spelling gets a fresh folder, so only that one spelling exists while it is checked.
        fs::remove_all(user_folder(), ec);
        fs::create_directories(user_folder() / folder);
        std::ofstream(user_folder() / folder / "Mine.kivocoll")
            << R"({"name": "Mine", "type": "query", "contents": ["tag:x", 3]})";
        // Not a ".kivocoll" file, so the listing below must skip it.
        std::ofstream(user_folder() / folder / "notes.txt") << "not a collection";
        EXPECT_EQ(names_in(nullptr, 0), (Strings{"Mine"})) << folder;
        t_collection *c = collection_findnamed(gensym("Mine"), 5);
        ASSERT_NE(c, nullptr) << folder;
        EXPECT_EQ(c->type, COLLECTION_QUERY);
        EXPECT_EQ(c->contents->count, 2);
        EXPECT_EQ(atom_getlong(&c->contents->atoms[1]), 3) << "numbers of a search stay numbers";
        object_free(c);
        // Writing goes to the folder that is there, not a second one.
        t_collection *w = make("Second", COLLECTION_FILELIST, {"a.wav"});
        EXPECT_EQ(collection_write(w, 0), 0);
        object_free(w);
        // The write lands in the existing folder with its own spelling, rather than in a new
        // "Collections" beside it.
        EXPECT_TRUE(fs::exists(user_folder() / folder / "Second.kivocoll")) << folder;
    }
}

TEST_F(Collections, BrokenFilesGiveNothing) {
    fs::create_directories(user_folder() / "collections");
    // Each of these fails in its own way: truncated JSON, no name, no contents, a top-level array,
    // and an empty file. None may yield a collection.
    const std::vector<std::pair<const char *, std::string>> files = {
        {"Cut", "{\"name\": \"Cut\", \"type\": "},
        {"NoName", R"({"type": "filelist", "contents": ["a.wav"]})"},
        {"NoContents", R"({"name": "NoContents", "type": "filelist"})"},
        {"Array", R"(["a", "b"])"},
        {"Empty", ""},
    };
    for (const auto &[name, json] : files) std::ofstream(user_folder() / "collections" / (std::string(name) + ".kivocoll")) << json;
    // Well-formed apart from its type, which must come back as unknown instead of being rejected.
    std::ofstream(user_folder() / "collections" / "Odd.kivocoll") << R"({"name": "Odd", "type": "weird", "contents": []})";
    for (const auto &[name, json] : files) EXPECT_EQ(collection_getnamedinvol(nullptr, 0, name), nullptr) << name;
    t_collection *odd = collection_getnamedinvol(nullptr, 0, "Odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->type, COLLECTION_UNKNOWN);
    EXPECT_EQ(collection_typesym(odd->type), gensym("unknown"));
    // The unknown type has no clone method, and that is why lookups that clone give nothing for
    // it.
    EXPECT_EQ(object_method(&odd->ob, gensym("object_clone")), nullptr) << "only file lists and queries clone";
    object_free(odd);
    t_atomarray *all = nullptr;
    ASSERT_EQ(collection_getall(&all, 1), 0);
    // Readable dictionaries only: the cut, empty and array files are left out.
    EXPECT_EQ(all->count, 3);
    object_free(all);
}

// A list with a container holding a file list, a query, an unknown type
// and a nested container; a dictionary member outside a container.
const char *const kList = R"({"collections": [
  {"name": "Drums", "type": "container", "contents": [
     {"name": "Kicks", "type": "filelist", "contents": ["k1.wav", "k2.wav"]},
     {"name": "Loud", "type": "query", "contents": ["kind:audio", "loud"]},
     {"name": "Strange", "type": "other", "contents": ["x"]},
     {"name": "Inner", "type": "container", "contents": [
        {"name": "Drums", "type": "filelist", "contents": ["deep.wav"]}]}]},
  {"name": "Flat", "type": "filelist", "contents": ["f.wav", {"name": "skipped"}]},
  {"type": "filelist", "contents": ["nameless.wav"]}]})";

TEST_F(Collections, ListFilesAndContainers) {
    t_dictionary *d = parse(kList);
    ASSERT_NE(d, nullptr);
    t_collectionlist *list = collectionlist_fromdictionary(d);
    ASSERT_NE(list, nullptr);
    // kList has three top-level entries but the expected size is two; the nameless entry also
    // never appears among the names below.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(&list->ob, gensym("getsize"))), 2);
    long n = 0;
    t_symbol **names = nullptr;
    // The flattened list steps into containers in order, including the nested Inner. It leaves out
    // container names but keeps Strange, whose type is unknown.
    object_method(&list->ob, gensym("getnames"), &n, &names);
    Strings flat;
    for (long i = 0; i < n; ++i) flat.push_back(names[i]->name);
    if (names) sysmem_freeptr(names);
    EXPECT_EQ(flat, (Strings{"Kicks", "Loud", "Strange", "Drums", "Flat"}));
    // A container's own name never matches: "Drums" is the nested file list.
    t_collection *drums = collectionlist_findbyname(list, gensym("Drums"));
    ASSERT_NE(drums, nullptr);
    EXPECT_EQ(members_of(drums), (Strings{"deep.wav"}));
    t_collection *fl = collectionlist_findbyname(list, gensym("Flat"));
    ASSERT_NE(fl, nullptr);
    EXPECT_EQ(members_of(fl), (Strings{"f.wav"})) << "a dictionary outside a container is skipped";

    // Written and read back as a list file.
    const short folder = collection_userfolder(1);
    ASSERT_NE(folder, 0);
    // object_method takes pointer arguments, so the short path id travels as a pointer-sized
    // integer, and the status comes back as a pointer cast to an integer.
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(&list->ob, gensym("write"), "list.json",
                                                          reinterpret_cast<void *>(static_cast<t_ptr_int>(folder)))),
              0);
    t_object *again = nullptr;
    ASSERT_EQ(collectionlist_read("list.json", folder, &again), 0);
    // Reading the list file back gives the same five names, so writing kept Strange and the nested
    // entries.
    EXPECT_EQ(names_in("list.json", folder), flat);
    object_free(again);
    t_collection *loud = collection_getnamedinvol("list.json", folder, "Loud");
    ASSERT_NE(loud, nullptr);
    EXPECT_EQ(members_of(loud), (Strings{"kind:audio", "loud"}));
    object_free(loud);
    EXPECT_EQ(collection_getnamedinvol("list.json", folder, "Strange"), nullptr) << "unknown types do not clone";
    // A container's name does not resolve to a collection.
    EXPECT_EQ(collection_getnamedinvol("list.json", folder, "Inner"), nullptr);
    t_object *none = nullptr;
    EXPECT_EQ(collectionlist_read("missing.json", folder, &none), -1);
    EXPECT_EQ(none, nullptr);
    // Only the list is freed here; d is still needed for the update below.
    object_free(list);

    // Every file list and query of the list becomes a file of its own.
    heard.clear();
    // Writes each file list and query as its own user file; the unknown type and the nameless
    // entry are skipped. One notification arrives per file written, and the nested "Drums" file
    // list takes that name.
    EXPECT_EQ(collection_updatefromdictionary(d), 0);
    EXPECT_EQ(names_in(nullptr, 0), (Strings{"Drums", "Flat", "Kicks", "Loud"}));
    EXPECT_EQ(heard.size(), 4u);
    object_free(d);
    t_dictionary *empty = parse(R"({"collections": []})");
    // An empty list and a null dictionary both fail instead of succeeding with nothing to write.
    EXPECT_EQ(collection_updatefromdictionary(empty), -1);
    EXPECT_EQ(collection_updatefromdictionary(nullptr), -1);
    object_free(empty);
}

// The packages' "collections" folders, for the test's hook.
short g_package_folder = 0;
// Stands in as the prefs hook: it ignores its arguments and returns a new list holding only
// g_package_folder. LINKLIST_FLAG_DATA stores that path id as a plain value in the entry's
// pointer.
t_linklist *package_folders(const char *, short) {
    t_linklist *l = linklist_new();
    linklist_flags(l, LINKLIST_FLAG_DATA);
    linklist_append(l, reinterpret_cast<void *>(static_cast<t_ptr_int>(g_package_folder)));
    return l;
}

TEST_F(Collections, AllNamesListUserCollectionsBeforePackages) {
    // Kept inside the user folder so that TearDown removes it too.
    const fs::path pkg = user_folder() / "packages" / "Tools" / "collections";
    fs::create_directories(pkg);
    std::ofstream(pkg / "Shared.kivocoll") << R"({"name": "Shared", "type": "filelist", "contents": ["p.wav"]})";
    std::ofstream(pkg / "Mine.kivocoll") << R"({"name": "Mine", "type": "filelist", "contents": ["pkg.wav"]})";
    t_collection *mine = make("Mine", COLLECTION_FILELIST, {"user.wav"});
    ASSERT_EQ(collection_write(mine, 0), 0);
    object_free(mine);
    // Turns the native folder into a path id for the hook to return.
    g_package_folder = path_fromnativefolder(pkg.c_str());
    ASSERT_NE(g_package_folder, 0);
    auto saved = g_prefs_hooks.package_subpaths;
    g_prefs_hooks.package_subpaths = package_folders;
    t_atomarray *names = nullptr;
    // User names come before package names, and a name both have appears twice.
    ASSERT_EQ(collection_getallnames(&names, 5), 0);
    Strings got;
    for (t_atom_long i = 0; i < names->count; ++i) got.push_back(atom_getsym(&names->atoms[i])->name);
    object_free(names);
    EXPECT_EQ(got, (Strings{"Mine", "Mine", "Shared"}));
    // The user's collection wins a name both have.
    t_collection *found = collection_findnamed(gensym("Mine"), 5);
    EXPECT_EQ(members_of(found), (Strings{"user.wav"}));
    if (found) object_free(found);
    found = collection_findnamed(gensym("Shared"), 5);
    EXPECT_EQ(members_of(found), (Strings{"p.wav"}));
    if (found) object_free(found);
    // With 1 instead of 5 as the second argument, the name that only the package has is not found.
    EXPECT_EQ(collection_findnamed(gensym("Shared"), 1), nullptr);
    g_prefs_hooks.package_subpaths = saved;
    // After the hook is restored this call fails, and it leaves names null.
    EXPECT_EQ(collection_getallnames(&names, 2), -1) << "no factory list here";
    EXPECT_EQ(names, nullptr);
}

} // namespace
} // namespace collection_test
