// User search-path slots (the table, its operations with and without an
// owner, the application's search and help path handlers) and the remote
// path sync between two instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/pathslots.h"
#include "kivo_test.h"
#include "search_fixture.h"

namespace {

using kivo::test::PostCapture;
using kivo::test::SearchFixture;

// Releasing the slot table before and after each test keeps one test's slots out of the next. The
// first test relies on the table being back at its starting size of 16.
class PathSlotTest : public SearchFixture {
protected:
    void SetUp() override {
        SearchFixture::SetUp();
        pathslot_release();
    }
    void TearDown() override {
        pathslot_release();
        SearchFixture::TearDown();
    }
    std::string slotpath(long slot) {
        t_symbol *s = nullptr;
        EXPECT_EQ(pathslot_getpath(nullptr, slot, &s), 0);
        return s ? s->name : "";
    }
    // Label counterpart of slotpath. Its return code goes unchecked, so out-of-range slot numbers
    // can be probed with it.
    std::string slotlabel(long slot) {
        t_symbol *s = nullptr;
        pathslot_getname(nullptr, slot, &s);
        return s ? s->name : "";
    }
    // Starts at -1 so that a call that leaves the flags unwritten shows as -1, not as a plausible
    // 0 or 1.
    long slotflags(long slot) {
        long f = -1;
        pathslot_getflags(nullptr, slot, &f);
        return f;
    }
    // Full path text of a folder id, or an empty string when the id does not convert; slot paths
    // are compared against it.
    std::string full(short id) {
        char buf[KIVO_PATH_MAX];
        return path_topathname(id, "", buf) == 0 ? buf : "";
    }
};

// Traces the table size. It starts at 16. Setting slot 20 grows it to exactly 20. After a release,
// sixteen free-slot requests fill slots 1 to 16 without growing it. The seventeenth grows it by 10
// to 26, lands in slot 26 and leaves 17 to 25 empty.
TEST_F(PathSlotTest, TheTableStartsAt16GrowsToANumberAndBy10ForAFreeSlot) {
    // Reports the highest slot in use, but never less than 1 when nothing is set.
    EXPECT_EQ(path_getprefsize(1), 1) << "nothing set: at least 1";
    EXPECT_EQ(pathslot_tablesize(), 16);
    EXPECT_EQ(slotpath(3), "<none>");
    EXPECT_EQ(slotlabel(3), "<none>");

    // Slot 20 is past the initial 16, so the table grows to exactly the number asked for rather
    // than by a step of 10.
    ASSERT_EQ(path_setprefstring(1, 20, gensym("/tmp"), 1, gensym("twenty"), 0), 0);
    EXPECT_EQ(pathslot_tablesize(), 20);
    EXPECT_EQ(path_getprefsize(1), 20);
    EXPECT_EQ(pathslot_getprefsize(nullptr), 20);

    pathslot_release();
    // Slot number 0 asks for a free slot, so each call takes the next empty one, 1 through 16.
    for (long i = 0; i < 16; ++i) ASSERT_EQ(path_setprefstring(1, 0, gensym("/tmp"), 0, nullptr, 0), 0);
    EXPECT_EQ(pathslot_tablesize(), 16) << "free slots are taken first";
    // No free slot is left, so the table grows from 16 to 26 and the entry takes slot 26, not 17.
    ASSERT_EQ(path_setprefstring(1, 0, gensym("/usr"), 0, gensym("last"), 0), 0);
    EXPECT_EQ(pathslot_tablesize(), 26);
    EXPECT_EQ(slotlabel(26), "last");
    EXPECT_EQ(slotpath(25), "<none>");

    // Reads clamp: 0 and below read slot 1, past the end the last slot.
    EXPECT_EQ(slotlabel(-5), slotlabel(1));
    // A huge slot number clamps to the last slot, 26, whose label is "last".
    EXPECT_EQ(slotlabel(1000000000), "last");

    // A label alone keeps a slot in use for the size.
    pathslot_release();
    // The table is empty after the release, so slot 9 holds only a label and no path.
    pathslot_setname(nullptr, 9, gensym("named"));
    EXPECT_EQ(path_getprefsize(1), 9);
    EXPECT_EQ(slotpath(9), "<none>");
}

// Each refusal returns -1 and leaves the table at or under 16 slots. The error count reaching only
// 2 shows that the refused pathslot_addslot call posted no error, while each refused
// path_setprefstring call posted one.
TEST_F(PathSlotTest, BadSlotNumbersAndPathsAreRefusedWithoutGrowingTheTable) {
    PostCapture cap;
    EXPECT_EQ(path_setprefstring(1, 1000000000, gensym("/tmp"), 1, nullptr, 0), -1);
    EXPECT_LE(pathslot_tablesize(), 16);
    EXPECT_EQ(cap.texts(POST_KIND_ERROR).size(), 1u);
    EXPECT_EQ(pathslot_addslot(nullptr, PATHSLOT_MAX + 1, gensym("/tmp"), 1, nullptr, 0), -1);
    // A 5001-character path is refused, and slot 6 stays unset.
    const std::string longname = "/" + std::string(5000, 'a');
    EXPECT_EQ(path_setprefstring(1, 6, gensym(longname.c_str()), 1, nullptr, 0), -1);
    EXPECT_EQ(slotpath(6), "<none>");
    EXPECT_EQ(cap.texts(POST_KIND_ERROR).size(), 2u);
    // 0 and negative numbers take a free slot.
    EXPECT_EQ(path_setprefstring(1, -5, gensym("/tmp"), 1, gensym("neg"), 0), 0);
    // The -5 request took the first free slot, 1.
    EXPECT_EQ(slotlabel(1), "neg");
    EXPECT_EQ(path_setprefstring(7, 1, gensym("/tmp"), 1, nullptr, 0), -1) << "unknown type";
}

// Without an owner, pathslot_addslot with no label gives the label "userpath_<slot>". Changing a
// slot's path or flags rebuilds that slot's entries on the search list.
TEST_F(PathSlotTest, SlotOperationsWithoutAnOwner) {
    short user = folder("user");
    folder("user/sub");
    const std::string name = full(user);

    // Flags 1 make the folder searched together with its subfolders.
    EXPECT_EQ(pathslot_addslot(nullptr, 7, gensym(name.c_str()), 1, nullptr, 0), 0);
    EXPECT_EQ(slotlabel(7), "userpath_7");
    EXPECT_EQ(slotflags(7), 1);
    EXPECT_EQ(slotpath(7), name);
    EXPECT_EQ(pathslot_addslot(nullptr, 8, nullptr, 0, gensym("empty"), 0), 0);
    EXPECT_EQ(slotpath(8), "<none>");

    // Slots 1 to 4 report read-only and slots 5 and up do not; -1 answers as slots 1 to 4 do.
    struct {
        long slot, readonly;
    } ro[] = {{-1, 1}, {1, 1}, {4, 1}, {5, 0}, {100, 0}};
    for (auto c : ro) EXPECT_EQ(pathslot_isreadonly(nullptr, c.slot), c.readonly) << c.slot;

    // Setting the path moves the folder onto the search list; the same
    // path again changes nothing.
    t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
    ASSERT_EQ(pathslot_setpath(nullptr, 7, gensym("<none>")), 0);
    EXPECT_EQ(names(search), std::vector<std::string>{});
    // With flags 1, both the folder and user/sub go on the search list.
    ASSERT_EQ(pathslot_setpath(nullptr, 7, gensym(name.c_str())), 0);
    EXPECT_EQ(names(search), (std::vector<std::string>{"user", "user/sub"}));
    // The folder is taken off the list by hand, so the next call shows whether an unchanged path
    // is re-added.
    path_removenamed(name.c_str());
    ASSERT_EQ(pathslot_setpath(nullptr, 7, gensym(name.c_str())), 0);
    EXPECT_EQ(path_listcount(search), 0) << "unchanged path: the search list is left alone";
    EXPECT_EQ(slotlabel(7), "userpath_7") << "label kept";
    EXPECT_EQ(slotflags(7), 1) << "flags kept";

    // Flags from 1 to 0 drop the subfolders and keep the folder.
    path_addnamed(1, name.c_str(), 1, 0);
    // Dropping to flags 0 rebuilds the entry without subfolders; going back to 1 brings user/sub
    // back.
    ASSERT_EQ(pathslot_setflags(nullptr, 7, 0), 0);
    EXPECT_EQ(names(search), (std::vector<std::string>{"user"}));
    ASSERT_EQ(pathslot_setflags(nullptr, 7, 1), 0);
    EXPECT_EQ(names(search), (std::vector<std::string>{"user", "user/sub"}));

    // Removing a global slot does nothing.
    EXPECT_EQ(pathslot_removeslot(nullptr, 7), 0);
    EXPECT_EQ(slotpath(7), name);

    // Holds each searched folder's full path followed by a newline, subfolders included. The
    // caller frees the handle.
    t_handle h = pathslot_listpaths(nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(*h), name + "\n" + full(path_fromnativefolder(at("user/sub").c_str())) + "\n");
    sysmem_freehandle(h);
}

// An owner (a project) answers the slot operations itself.
struct t_slotowner {
    // The t_object header comes first, so the struct can be allocated and used as an object of its
    // class.
    t_object ob;
};
// Records each owner method call in order, so the test can check which operations reached the
// owner.
std::vector<std::string> g_ownerheard;
// Registered on the first run and reused afterwards, since the class is kept for the whole
// process.
t_class *s_slotowner_class = nullptr;

// Answers the label "owned" for any slot number.
long slotowner_getname(t_slotowner *, long slot, t_symbol **label) {
    g_ownerheard.push_back("getname " + std::to_string(slot));
    *label = gensym("owned");
    return 0;
}
long slotowner_setflags(t_slotowner *, long slot, long flags) {
    g_ownerheard.push_back("setflags " + std::to_string(slot) + " " + std::to_string(flags));
    return 0;
}
// Reports every slot read-only, unlike slots 5 and up of the global table.
long slotowner_isreadonly(t_slotowner *, long slot) {
    g_ownerheard.push_back("isreadonly " + std::to_string(slot));
    return 1;
}
// Does not record its call, so only its result, 3, shows that it was reached.
long slotowner_getprefsize(t_slotowner *) { return 3; }

// With an owner, each pathslot_* call goes to the owner's method registered under the same name,
// marked AT_CANT. The global table is not consulted or changed.
TEST_F(PathSlotTest, AnOwnerAnswersInsteadOfTheGlobalTable) {
    // The class is made only once, so repeated runs in one process reuse it.
    if (!s_slotowner_class) {
        t_class *c = class_new("slotowner_test", nullptr, nullptr, sizeof(t_slotowner), nullptr, 0);
        class_addmethod(c, reinterpret_cast<method>(slotowner_getname), "pathslot_getname", AT_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(slotowner_setflags), "pathslot_setflags", AT_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(slotowner_isreadonly), "pathslot_isreadonly", AT_CANT, 0);
        class_addmethod(c, reinterpret_cast<method>(slotowner_getprefsize), "pathslot_getprefsize", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        s_slotowner_class = c;
    }
    auto *owner = static_cast<t_object *>(object_alloc(s_slotowner_class));
    g_ownerheard.clear();
    t_symbol *label = nullptr;
    EXPECT_EQ(pathslot_getname(owner, 12, &label), 0);
    EXPECT_EQ(label, gensym("owned"));
    EXPECT_EQ(pathslot_setflags(owner, 6, 1), 0);
    EXPECT_EQ(pathslot_isreadonly(owner, 9), 1);
    EXPECT_EQ(pathslot_getprefsize(owner), 3);
    // getprefsize is absent from the list because that owner method records nothing.
    EXPECT_EQ(g_ownerheard, (std::vector<std::string>{"getname 12", "setflags 6 1", "isreadonly 9"}));
    // The owner was asked to set slot 6 to flags 1, yet the global slot 6 still reads 0.
    EXPECT_EQ(slotflags(6), 0) << "the global table is untouched";
    object_free(owner);
}

// The atoms are an optional slot number, a path and an optional label. The message name sets the
// flags: setsearchpath_nonrecursive gives 0 and setsearchpath gives 1.
TEST_F(PathSlotTest, SetSearchPathStoresItsSlotAndHelpPathIsRemembered) {
    short user = folder("user");
    folder("user/sub");
    short other = folder("other");
    const std::string name = full(user);
    t_atom av[3];
    atom_setlong(av, 9);
    atom_setsym(av + 1, gensym(name.c_str()));
    atom_setsym(av + 2, gensym("mine"));
    // Non-recursive, so only "user" is searched and user/sub is not.
    path_setsearchpath(nullptr, gensym("setsearchpath_nonrecursive"), 3, av);
    EXPECT_EQ(slotpath(9), name);
    EXPECT_EQ(slotlabel(9), "mine");
    EXPECT_EQ(slotflags(9), 0);
    EXPECT_EQ(names(pathlist_get(PATHLIST_SEARCH)), (std::vector<std::string>{"user"}));

    // Without a number: the first free slot, label "<none>", recursive.
    atom_setsym(av, gensym(full(other).c_str()));
    path_setsearchpath(nullptr, gensym("setsearchpath"), 1, av);
    EXPECT_EQ(slotpath(1), full(other));
    EXPECT_EQ(slotlabel(1), "<none>");
    EXPECT_EQ(slotflags(1), 1);

    // "<none>" clears a slot and adds nothing.
    atom_setlong(av, 9);
    atom_setsym(av + 1, gensym("<none>"));
    path_setsearchpath(nullptr, gensym("setsearchpath"), 2, av);
    EXPECT_EQ(slotpath(9), "<none>");
    // A slot number out of range is refused, the folder still searched.
    atom_setlong(av, 1000000000);
    atom_setsym(av + 1, gensym(name.c_str()));
    PostCapture cap;
    path_setsearchpath(nullptr, gensym("setsearchpath"), 2, av);
    EXPECT_EQ(cap.texts(POST_KIND_ERROR).size(), 1u);
    EXPECT_EQ(pathslot_tablesize(), 16);

    t_symbol *help = nullptr;
    EXPECT_EQ(path_getprefstring(3, 0, &help), 1) << "no help path yet";
    EXPECT_EQ(help, gensym("<none>"));
    atom_setsym(av, gensym(name.c_str()));
    path_sethelppath(nullptr, gensym("sethelppath"), 1, av);
    EXPECT_EQ(path_getprefstring(3, 0, &help), 0);
    EXPECT_EQ(help, gensym(name.c_str()));
    t_symbol *startup = nullptr;
    // Type 0 gives the fixed startup name "kivo-startup".
    EXPECT_EQ(path_getprefstring(0, 0, &startup), 0);
    EXPECT_STREQ(startup->name, "kivo-startup");
}

// ---- remote path sync, with a peer object in this process standing for
// the other instance

std::vector<std::string> g_peerheard;
// Object handed out for the name "thepeer"; only its pointer is passed around.
t_object *g_peer = nullptr;

// Any name other than "thepeer" finds no remote object.
t_object *peer_get(t_symbol *name) { return name == gensym("thepeer") ? g_peer : nullptr; }
// Joins the message and its arguments with spaces. Symbols appear by name and anything else as a
// long, so tests compare exactly what was sent.
long peer_call(t_object *, t_symbol *message, long argc, t_atom *argv) {
    std::string s = message->name;
    for (long i = 0; i < argc; ++i)
        s += " " + (atom_gettype(argv + i) == AT_SYM ? std::string(atom_getsym(argv + i)->name)
                                                     : std::to_string(atom_getlong(argv + i)));
    g_peerheard.push_back(s);
    return 0;
}

// Each test gets a new remotekivopathsync object aimed at "thepeer", with the lookup and call
// hooks installed first. TearDown frees the object before clearing the hooks.
class PathSyncTest : public PathSlotTest {
protected:
    void SetUp() override {
        PathSlotTest::SetUp();
        // The class must exist before object_new_typed can make one by name.
        remotekivopathsync_initclass();
        g_peerheard.clear();
        g_peer = reinterpret_cast<t_object *>(1); // never called through
        remotekivopathsync_setremote(peer_get, peer_call);
        t_atom a;
        atom_setsym(&a, gensym("thepeer"));
        // The single argument names the remote object and becomes its remoteobjid attribute.
        sync_ = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("remotekivopathsync"), 1, &a));
        ASSERT_NE(sync_, nullptr);
    }
    void TearDown() override {
        if (sync_) object_free(sync_);
        // Cleared so that later tests cannot reach peer_call.
        remotekivopathsync_setremote(nullptr, nullptr);
        PathSlotTest::TearDown();
    }
    t_object *sync_ = nullptr;
};

TEST_F(PathSyncTest, LocalChangesReachThePeerButChangesFromThePeerDoNotGoBack) {
    EXPECT_EQ(object_attr_getsym(sync_, gensym("remoteobjid")), gensym("thepeer"));
    t_symbol *local = object_attr_getsym(sync_, gensym("localobjid"));
    ASSERT_NE(local, nullptr);
    // The local id is a symbol bound to the sync object, so the peer can reach it by name.
    EXPECT_EQ(local->thing, sync_) << "bound to its unique name";

    short a = folder("a");
    folder("a/sub");
    short b = folder("b");
    // Adding with flag 1 sends "addpath <path> 1", and removing sends "removepath <path> 0"; a/sub
    // is never sent.
    path_addnamed(1, full(a).c_str(), 1, 0);
    path_removenamed(full(a).c_str());
    EXPECT_EQ(g_peerheard, (std::vector<std::string>{"addpath " + full(a) + " 1", "removepath " + full(a) + " 0"}))
        << "roots only, never their subfolders";

    g_peerheard.clear();
    t_atom av[2], rv;
    atom_setsym(av, gensym(full(b).c_str()));
    atom_setlong(av + 1, 0);
    // addpath from the peer with flag 0 adds only b.
    EXPECT_EQ(object_method_typed(sync_, gensym("addpath"), 2, av, &rv), 0);
    EXPECT_EQ(names(pathlist_get(PATHLIST_SEARCH)), (std::vector<std::string>{"b"}));
    EXPECT_EQ(object_method_typed(sync_, gensym("removepath"), 1, av, &rv), 0);
    EXPECT_EQ(path_listcount(pathlist_get(PATHLIST_SEARCH)), 0);
    EXPECT_TRUE(g_peerheard.empty()) << "what the peer sent is not sent back";

    atom_setlong(&rv, 0);
    // With no arguments both messages return -1; addpath also writes -1 into the return atom.
    EXPECT_EQ(object_method_typed(sync_, gensym("addpath"), 0, nullptr, &rv), -1);
    EXPECT_EQ(atom_getlong(&rv), -1);
    EXPECT_EQ(object_method_typed(sync_, gensym("removepath"), 0, nullptr, &rv), -1);
}

TEST_F(PathSyncTest, GetAllPathsListsRootsAndAddPathsTakesPairs) {
    short a = folder("a");
    folder("a/sub");
    short b = folder("b");
    short c = folder("c");
    t_atom av[5], rv;
    atom_setsym(av, gensym(full(a).c_str()));
    atom_setlong(av + 1, 1);
    atom_setsym(av + 2, gensym(full(b).c_str()));
    atom_setlong(av + 3, 0);
    atom_setsym(av + 4, gensym(full(c).c_str())); // a lone last atom: ignored
    // The atoms are read as path and flag pairs: a recursive, b not; c has no flag and is dropped.
    object_method_typed(sync_, gensym("addpaths"), 5, av, &rv);
    EXPECT_EQ(names(pathlist_get(PATHLIST_SEARCH)), (std::vector<std::string>{"a", "a/sub", "b"}));

    atom_setlong(&rv, 0);
    // Returns an atomarray as an object atom, holding a path and flag pair for each root only. The
    // caller frees it.
    object_method_typed(sync_, gensym("getallpaths"), 0, nullptr, &rv);
    ASSERT_EQ(atom_gettype(&rv), AT_OBJ);
    auto *aa = reinterpret_cast<t_atomarray *>(atom_getobj(&rv));
    long ac = 0;
    t_atom *list = nullptr;
    atomarray_getatoms(aa, &ac, &list);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getsym(list), gensym(full(a).c_str()));
    EXPECT_EQ(atom_getlong(list + 1), 1);
    EXPECT_EQ(atom_getsym(list + 2), gensym(full(b).c_str()));
    EXPECT_EQ(atom_getlong(list + 3), 0);
    object_free(aa);

    // Only the last made sync object is active; freeing it quiets them all.
    g_peerheard.clear();
    // Once this sync object is freed, search-list changes are no longer forwarded.
    object_free(sync_);
    sync_ = nullptr;
    path_removenamed(full(a).c_str());
    EXPECT_TRUE(g_peerheard.empty());
}

} // namespace
