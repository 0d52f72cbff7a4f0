// Patcher services: the class factory of other name spaces, help names and
// descriptions, the file list, the hub holder and device queries, the
// "latency" attribute, "notifypreview" and paths after a file moved.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kivo/dispatch.h"
#include "kivo/multigraph.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_services.h"
#include "patcher/patcher_writer.h"
#include "patcher_edit_support.h"

namespace {

using namespace kivo::test::edit;
using kivo::test::as_method;
using kivo::test::L;
using kivo::test::S;

// ---- test classes

// A plain object that keeps its argument count and what it was told.
struct Thing {
    // Kept as the first member so a pointer to a Thing and a pointer to its t_object are
    // interchangeable; the tests cast objects back with reinterpret_cast on that basis.
    t_object ob;
    long argc;
    // Points at the one vector returned by previews(), so every Thing records into a single list
    // that a test reads after sending "notifypreview".
    std::vector<long> *previews;
    // Counts "updatepath" calls; file and file_sets are written only by the "file" attribute
    // setter file_set, which bumps file_sets on every call.
    long updatepaths;
    t_symbol *file;
    long file_sets;
};

// A function-local static, so all Things in all tests share one vector; SetUp clears it before
// each test.
std::vector<long> &previews() {
    static std::vector<long> v;
    return v;
}

// Fills in a Thing allocated from class c and returns null if allocation fails. The counters start
// at zero and file starts as the symbol of an empty string, so tests can count calls from a known
// start.
void *thing_new_in(t_class *c, long argc) {
    auto *x = static_cast<Thing *>(object_alloc(c));
    if (!x) return nullptr;
    x->argc = argc;
    x->previews = &previews();
    x->updatepaths = 0;
    x->file = gensym("");
    x->file_sets = 0;
    return x;
}

// A class of plain Things named in the name space, with the extra set-up.
template <typename Setup>
t_class *thing_class(const char *name_space, const char *name, Setup setup) {
    // An already registered class is returned as it is and setup is not run again; kvt_pathaware
    // is declared by two tests and the second gets the first one's class.
    t_class *found = class_findbyname(S(name_space), S(name));
    if (found) return found;
    // The constructor is a captureless lambda turned into a function pointer, so it cannot see
    // name_space; it looks the class name s up in "box", then in "kvt_dom_plain". For example,
    // "kvt_domthing" is found only in the second. A class registered only in "nobox" is never
    // found here, and null is returned.
    t_class *k = class_new(name, as_method(+[](t_symbol *s, long argc, t_atom *) -> void * {
                               // The name space is found again by the class name.
                               for (const char *ns : {"box", "kvt_dom_plain"})
                                   if (t_class *c = class_findbyname(S(ns), s)) return thing_new_in(c, argc);
                               return nullptr;
                           }),
                           nullptr, sizeof(Thing), nullptr, AT_GIMME, 0);
    // Setup runs before class_register, so the methods and attributes it adds are already there
    // when the class can be found by name.
    setup(k);
    class_register(S(name_space), k);
    return k;
}

t_class *plain_class(const char *name_space, const char *name) {
    return thing_class(name_space, name, [](t_class *) {});
}

// The empty body is never relied on; only its registration under "dsp64" or "dsp" matters, for the
// file list.
void dsp_stub(Thing *) {}

// Passing an empty file name makes the result just the folder's absolute system path.
t_symbol *folder_name(short path) {
    char buf[KIVO_PATH_MAX] = "";
    path_toabsolutesystempath(path, "", buf);
    return gensym(buf);
}

class Services : public EditTest {
protected:
    // Each test gets a new temporary root with subfolders a and b, each turned into a path id.
    // mkdtemp rewrites the XXXXXX in tmpl in place, and canonical resolves any symbolic links so
    // the root matches paths resolved later. The default path is saved here so TearDown can
    // restore it after tests call path_setdefault.
    void SetUp() override {
        EditTest::SetUp();
        char tmpl[] = "/tmp/kivo-services-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = std::filesystem::canonical(tmpl).string();
        std::filesystem::create_directories(root_ + "/a");
        std::filesystem::create_directories(root_ + "/b");
        fileformat_init();
        folder_ = path_fromnativefolder(root_.c_str());
        a_ = path_fromnativefolder((root_ + "/a").c_str());
        b_ = path_fromnativefolder((root_ + "/b").c_str());
        ASSERT_LT(folder_, 0);
        saved_default_ = path_getdefault();
        previews().clear();
    }
    void TearDown() override {
        // The default path is restored only when one was saved (zero means none), and the
        // error_code overload keeps remove_all from throwing during tear-down.
        EditTest::TearDown();
        if (saved_default_) path_setdefault(saved_default_, 0);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void write(const std::string &rel, const std::string &text = "{}") {
        // The temporary ofstream is flushed and closed at the end of the statement, so the file
        // exists on the very next line.
        std::ofstream(root_ + "/" + rel) << text;
    }
    // An object box with the text in the patcher; with inner patcher JSON it
    // holds a subpatcher.
    t_object *objbox(t_object *in, const std::string &id, const std::string &text, const char *inner = nullptr,
                     double x = 10, double y = 10) {
        // id and text are pasted into the JSON as they are, so they must hold no quotes or
        // backslashes. std::to_string writes 10 as "10.000000"; every box is 60 wide and 22 high.
        std::string j = R"({"kivoclass":"newobj","id":")" + id + R"(","text":")" + text +
                        R"(","patching_rect":[)" + std::to_string(x) + "," + std::to_string(y) + ",60,22]";
        if (inner) j += std::string(R"(,"patcher":)") + inner;
        j += "}";
        t_dictionary *d = kivo::test::boxes::json(j.c_str());
        // Null when the JSON does not parse; the dictionary is freed once the box has been built
        // from it.
        if (!d) return nullptr;
        t_jbox *b = kivo::test::boxes::box_from_dictionary(in, d, "newobj");
        object_free(d);
        return b ? &b->b_ob : nullptr;
    }
    // The patcher inside a new "p" box.
    t_object *subpatcher(t_object *in, const std::string &id, const std::string &text = "p inner") {
        // The inner patcher JSON has an empty boxes array, and jbox_get_object gives the patcher
        // that the new box holds.
        t_object *box = objbox(in, id, text, R"({"boxes":[]})");
        return box ? jbox_get_object(box) : nullptr;
    }
    std::string help(t_object *p) {
        // Prefilled with "junk", so a helpname method that writes nothing would show up as "junk"
        // and not as an expected name.
        char name[512] = "junk";
        object_method(p, S("helpname"), name);
        return name;
    }
    std::string root_;
    // Path ids start at zero, which TearDown reads as no saved default.
    short folder_ = 0, a_ = 0, b_ = 0, saved_default_ = 0;
};

// Suites named graph_*: the issue's check runs them by that prefix.
class graph_classfactory : public Services {};
class graph_services : public Services {};

// ---- class factory

TEST_F(graph_classfactory, BoxNameSpaceAndNoPatcherGivePoundN) {
    // The factory for the box name space is the thing bound to the "#N" symbol; both a null
    // patcher and a patcher left in its starting name space get that same object.
    t_object *creator = S("#N")->thing;
    ASSERT_NE(creator, nullptr);
    EXPECT_EQ(jpatcher_getclassfactory(nullptr), creator);
    EXPECT_EQ(jpatcher_getclassfactory(patcher_), creator);
}

TEST_F(graph_classfactory, OneRegisteredFactoryPerNameSpaceMakesItsClasses) {
    plain_class("kvt_dom_plain", "kvt_domthing");
    t_object *other = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    ASSERT_NE(other, nullptr);
    // Both patchers are put in the same name space so the test can check that they share one
    // factory.
    px()->classnamespace = S("kvt_dom_plain");
    jpatcher_cast(other)->classnamespace = S("kvt_dom_plain");

    t_object *f = jpatcher_getclassfactory(patcher_);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f, S("#N")->thing);
    EXPECT_EQ(object_classname(f), S("jpatcher_classfactory"));
    EXPECT_EQ(jpatcher_getclassfactory(patcher_), f) << "made once";
    EXPECT_EQ(jpatcher_getclassfactory(other), f) << "shared by the name space";
    // The factory is registered under the class name "jpatcher_classfactory", with the name space
    // as its registered name.
    EXPECT_EQ(object_findregistered(S("jpatcher_classfactory"), S("kvt_dom_plain")), f);

    t_atom args[2] = {L(1), L(2)};
    // Cleared so the next check shows that making through the factory sets it.
    g_kivo_newest = nullptr;
    // The class name is the message; its two arguments reach thing_new_in through the lambda, so
    // argc becomes 2.
    auto *made = static_cast<t_object *>(typedmess(f, S("kvt_domthing"), 2, args));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(made), S("kvt_domthing"));
    EXPECT_EQ(reinterpret_cast<Thing *>(made)->argc, 2);
    EXPECT_EQ(g_kivo_newest, made) << "the newest object";
    object_free(made);

    // A class of the box name space is not one of this name space.
    plain_class("box", "kvt_boxonly");
    // Set to a non-null value so the check after the failed make shows that it is reset to null.
    g_kivo_newest = made;
    EXPECT_EQ(typedmess(f, S("kvt_boxonly"), 0, nullptr), nullptr);
    EXPECT_EQ(g_kivo_newest, nullptr);
    object_free(other);
}

// Records the last call to domain_creator; argc -1 means it has not been called.
struct CreatorCall {
    void *userdata = nullptr;
    t_symbol *s = nullptr;
    long argc = -1;
};
CreatorCall g_creator_call;

// Takes its class directly through thing_new_in, so the name-space search in thing_class's lambda
// is not involved.
void *domain_creator(void *userdata, t_symbol *s, long argc, t_atom *) {
    g_creator_call = {userdata, s, argc};
    t_class *c = plain_class("nobox", "kvt_madebycreator");
    return thing_new_in(c, argc);
}

// Always returns null; it is registered only to show that a second registration leaves the first
// creator in place.
void *other_creator(void *, t_symbol *, long, t_atom *) { return nullptr; }

TEST_F(graph_classfactory, ACreatorIsUsedWithItsUserDataAndKeptFirst) {
    t_symbol *domain = S("kvt_dom_creator");
    // A null creator or a null domain gives a nonzero result. A valid pair gives 0, and so does a
    // later registration for the same domain, which keeps the first creator.
    EXPECT_NE(jpatcher_classfactory_register(domain, nullptr), 0);
    EXPECT_NE(jpatcher_classfactory_register(nullptr, as_method(domain_creator)), 0);
    ASSERT_EQ(jpatcher_classfactory_register(domain, as_method(domain_creator)), 0);
    EXPECT_EQ(jpatcher_classfactory_register(domain, as_method(other_creator)), 0) << "the first stays";

    // Box text in a patcher of the domain reaches the creator.
    ASSERT_EQ(patcherdomain_namespace_init(domain, nullptr), 0);
    px()->classnamespace = domain;
    g_creator_call = {};
    // "anything 7 8 9" reaches the creator as message "anything" with 3 arguments, and its
    // userdata is the domain symbol given at registration.
    t_object *box = objbox(patcher_, "obj-1", "anything 7 8 9");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(g_creator_call.userdata, domain);
    EXPECT_EQ(g_creator_call.s, S("anything"));
    EXPECT_EQ(g_creator_call.argc, 3);
    t_object *held = jbox_get_object(box);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(object_classname(held), S("kvt_madebycreator"));
}

// ---- help names and descriptions

TEST_F(graph_services, HelpNameFollowsNameTitleAndHelpFiles) {
    t_object *sub = subpatcher(patcher_, "obj-1");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(help(sub), "patcher") << "a subpatcher without a help file";

    // A named abstraction: its help file beside it gives its name.
    t_object *abs = subpatcher(patcher_, "obj-2", "p greeter");
    ASSERT_NE(abs, nullptr);
    // The abstraction gets a file name in folder a, and a becomes the default path so a help file
    // beside it can be found.
    jpatcher_filename(jpatcher_cast(abs), "greeter.kivopat", a_);
    path_setdefault(a_, 0);
    EXPECT_EQ(help(abs), "patcher") << "no help file yet";
    write("a/greeter.kivohelp");
    EXPECT_EQ(help(abs), "greeter");
    // The newer suffix is removed first, so the lookup can only succeed through ".help".
    std::filesystem::remove(root_ + "/a/greeter.kivohelp");
    write("a/greeter.help");
    EXPECT_EQ(help(abs), "greeter") << "the older suffix";

    // Without a box: the name without its suffix, else the title.
    EXPECT_EQ(help(patcher_), "patcher");
    object_attr_setsym(patcher_, S("title"), S("Mixer"));
    EXPECT_EQ(help(patcher_), "Mixer");
    jpatcher_filename(px(), "host.kivopat", a_);
    EXPECT_EQ(help(patcher_), "host");
}

TEST_F(graph_services, DescriptionsSayWhatHoldsThePatcher) {
    t_object *sub = subpatcher(patcher_, "obj-1", "p mixing desk");
    t_object *abs = subpatcher(patcher_, "obj-2", "p greeter");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(abs, nullptr);
    jpatcher_filename(jpatcher_cast(abs), "greeter.kivopat", a_);
    // size bounds the write including the terminator, so 8 gives the 7 characters "subpatc". The
    // top patcher and a null patcher both give an empty string.
    struct Case {
        t_object *p;
        long size;
        const char *text;
    } cases[] = {
        {sub, 512, "subpatcher mixing desk"},
        {sub, 8, "subpatc"},
        {abs, 512, "abstraction greeter.kivopat"},
        {patcher_, 512, ""},
        {nullptr, 512, ""},
    };
    for (const Case &c : cases) {
        char text[512];
        // Filling the buffer with 'x' makes a missing terminator, or nothing written at all, fail
        // EXPECT_STREQ.
        std::memset(text, 'x', sizeof text);
        jpatcher_getdescription(c.p, text, c.size);
        EXPECT_STREQ(text, c.text) << c.size;
    }
}

// ---- file list

TEST_F(graph_services, FileListListsAbstractionsThenExternalsByName) {
    // All three externals get folder b as their class path. zext has dsp64 and mext has dsp, while
    // aext has neither; the expected lines label them "Sonrel64 Object", "Sonrel32 Object" and
    // "Kivo Object". kvt_builtin gets no class path and must not appear.
    t_class *e64 = thing_class("box", "kvt_zext", [](t_class *k) {
        class_addmethod(k, as_method(dsp_stub), "dsp64", AT_CANT, 0);
    });
    t_class *e32 = thing_class("box", "kvt_mext", [](t_class *k) {
        class_addmethod(k, as_method(dsp_stub), "dsp", AT_CANT, 0);
    });
    t_class *eplain = plain_class("box", "kvt_aext");
    for (t_class *k : {e64, e32, eplain}) class_setpath(k, b_);
    plain_class("box", "kvt_builtin");

    // The host file name gives the window title "File List (host)" and its heading line.
    jpatcher_filename(px(), "host.kivopat", folder_);
    t_object *zeta = subpatcher(patcher_, "obj-1", "p zeta");
    t_object *alpha = subpatcher(patcher_, "obj-2", "p alpha");
    // again uses the same file as alpha, and alpha.kivopat is expected on one line only.
    t_object *again = subpatcher(patcher_, "obj-3", "p alpha");
    // plain has no file, so the boxes inside it are listed as externals; kvt_zext is used both
    // here and at the top, yet appears once.
    t_object *plain = subpatcher(patcher_, "obj-4");
    ASSERT_TRUE(zeta && alpha && again && plain);
    write("a/zeta.kivopat");
    write("a/alpha.kivopat");
    jpatcher_filename(jpatcher_cast(zeta), "zeta.kivopat", a_);
    jpatcher_filename(jpatcher_cast(alpha), "alpha.kivopat", a_);
    jpatcher_filename(jpatcher_cast(again), "alpha.kivopat", a_);
    // Externals at the top and inside a subpatcher without a file; one is
    // used twice, and a class of the application is not listed.
    ASSERT_NE(objbox(patcher_, "obj-5", "kvt_zext"), nullptr);
    ASSERT_NE(objbox(plain, "obj-6", "kvt_mext"), nullptr);
    ASSERT_NE(objbox(plain, "obj-7", "kvt_zext"), nullptr);
    ASSERT_NE(objbox(alpha, "obj-8", "kvt_aext"), nullptr);
    ASSERT_NE(objbox(patcher_, "obj-9", "kvt_builtin"), nullptr);

    char full[KIVO_PATH_MAX];
    // Expects path_topathname to succeed and returns the full path of the name inside folder a.
    auto file_of = [&](const char *name) {
        EXPECT_EQ(path_topathname(a_, name, full), 0) << name;
        return std::string(full);
    };
    const std::string ext_folder = folder_name(b_)->name;
    // The longest name, "alpha.kivopat" (13), plus 19.
    auto line = [](std::string left, const std::string &right) {
        // The label column is 15 characters and the longest name is 13. "Abstraction
        // alpha.kivopat" is 28 long, so it is padded with 4 spaces to 32.
        left.resize(32, ' ');
        return left + right + "\n";
    };
    // Abstractions come first, by name (alpha before zeta), then externals by file name (aext,
    // mext, zext); each external line shows folder b.
    const std::string expected = line("Abstraction    alpha.kivopat", file_of("alpha.kivopat")) +
                                 line("Abstraction    zeta.kivopat", file_of("zeta.kivopat")) +
                                 line("Kivo Object    kvt_aext.kvo", ext_folder) +
                                 line("Sonrel32 Objectkvt_mext.kvo", ext_folder) +
                                 line("Sonrel64 Objectkvt_zext.kvo", ext_folder);
    EXPECT_EQ(jpatcher_filelist_text(patcher_), expected);

    // listfiles opens a window of class "jed" whose text is the same lines under one heading.
    t_object *window = jpatcher_listfiles(patcher_);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(object_classname(window), S("jed"));
    EXPECT_EQ(object_attr_getsym(window, S("title")), S("File List (host)"));
    char *shown = nullptr;
    long length = 0;
    // gettext is expected to return 0 and hand over a buffer, which is freed with sysmem_freeptr
    // below.
    ASSERT_EQ(reinterpret_cast<long>(object_method(window, S("gettext"), &length, &shown)), 0);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(std::string(shown), "Externals and subpatcher files for host:\n" + expected) << "the window shows its lines";
    // The window is expected not to be marked dirty once its text is filled in.
    EXPECT_EQ(object_attr_getlong(window, S("dirty")), 0);
    sysmem_freeptr(shown);
    object_free(window);

    // A patcher with no boxes gives empty text.
    t_object *empty = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    EXPECT_EQ(jpatcher_filelist_text(empty), "");
    object_free(empty);
}

// ---- hub holder and devices

struct Device {
    // Only an object header; the devices are told apart by their class names.
    t_object ob;
};

// Reuses the nobox class of that name, or makes one with no constructor, and allocates a bare
// instance.
t_object *device_of(const char *classname) {
    t_class *c = class_findbyname(S("nobox"), S(classname));
    if (!c) {
        c = class_new(classname, nullptr, nullptr, sizeof(Device), nullptr, 0);
        class_register(S("nobox"), c);
    }
    return static_cast<t_object *>(object_alloc(c));
}

TEST_F(graph_services, HubHolderIsTheHighestPatcherSharingTheNearestDevice) {
    t_object *mid = subpatcher(patcher_, "obj-1");
    ASSERT_NE(mid, nullptr);
    t_object *leaf = subpatcher(mid, "obj-2");
    ASSERT_NE(leaf, nullptr);
    t_object *host = device_of("hostowner");
    t_object *other = device_of("kivotilde_plugdevice");
    // The obex key under which a patcher stores its device.
    t_symbol *key = S("##plugdevice##");

    // holder_of_leaf is the highest patcher whose stored device is the same as the device nearest
    // the leaf. In the last case mid holds host and the top holds other, so the nearest device is
    // host, the top does not share it, and mid is the holder. With no device anywhere, the holder
    // is the top patcher.
    struct Case {
        const char *what;
        t_object *top_device, *mid_device;
        t_object *holder_of_leaf;
    } cases[] = {
        {"no device", nullptr, nullptr, patcher_},
        {"device in the middle", nullptr, host, mid},
        {"the same device higher up", host, host, patcher_},
        {"another device higher up", other, host, mid},
    };
    for (const Case &c : cases) {
        // NOFREE keeps chucking the entry from freeing the device; both devices are freed at the
        // end of the test.
        if (c.top_device) object_obex_storeflags(patcher_, key, c.top_device, HASHTAB_FLAG_NOFREE);
        if (c.mid_device) object_obex_storeflags(mid, key, c.mid_device, HASHTAB_FLAG_NOFREE);
        EXPECT_EQ(jpatcher_get_hubholder(leaf), c.holder_of_leaf) << c.what;
        EXPECT_EQ(jpatcher_get_hubholder(patcher_), patcher_) << c.what;
        t_object *expected = c.mid_device ? c.mid_device : c.top_device;
        // got starts as leaf so the check can tell when getplugdevice leaves it unchanged.
        t_object *got = leaf; // left alone without a device
        object_method(leaf, S("getplugdevice"), &got);
        EXPECT_EQ(got, expected ? expected : leaf) << c.what;
        // isinhost holds only when the nearest device is the "hostowner" one. In these cases other
        // is never the nearest device, so isinkivotilde stays 0.
        EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(leaf, S("isinhost"))), expected == host) << c.what;
        EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(leaf, S("isinkivotilde"))), 0) << c.what;
        // Removed from both patchers after each case, so no case carries over into the next.
        object_obex_chuck(patcher_, key);
        object_obex_chuck(mid, key);
    }
    // With other stored on leaf itself, leaf answers 1 while mid, which stores nothing, still
    // answers 0.
    object_obex_storeflags(leaf, key, other, HASHTAB_FLAG_NOFREE);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(leaf, S("isinkivotilde"))), 1);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(mid, S("isinkivotilde"))), 0);
    object_obex_chuck(leaf, key);

    // A device patcher holds its device only with a project.
    EXPECT_EQ(jpatcher_holdsakvd(patcher_), 0);
    // Storing the "##akvd##" entry alone is not enough; holdsakvd turns 1 only once a project is
    // set, and the leaf gets the top patcher's project.
    object_obex_store(patcher_, S("##akvd##"), nullptr);
    EXPECT_EQ(jpatcher_holdsakvd(patcher_), 0);
    px()->project = host;
    EXPECT_EQ(jpatcher_holdsakvd(patcher_), 1);
    EXPECT_EQ(jpatcher_getproject(leaf), host);
    px()->project = nullptr;
    object_free(host);
    object_free(other);
}

// ---- the mixer owner

struct MixerOwner {
    // engine and top hold the arguments mixerowner_new received, so the test can check them.
    t_object ob;
    t_object *engine, *top;
};
std::vector<MixerOwner *> g_mixer_owners;

// The owner stores itself on the top patcher with NOFREE, so the test's owner() finds it and the
// test frees it itself.
void *mixerowner_new(t_object *engine, t_object *top) {
    auto *x = static_cast<MixerOwner *>(object_alloc(class_findbyname(S("nobox"), S("mixerpatcherowner"))));
    x->engine = engine;
    x->top = top;
    // As the audio library's owner does: the top-level patcher keeps it.
    object_obex_storeflags(top, S("##mixerpatcherowner##"), &x->ob, HASHTAB_FLAG_NOFREE);
    g_mixer_owners.push_back(x);
    return x;
}

TEST_F(graph_services, MixerOwnerIsMadeOnceForTheTopPatcherWhenTheQueueRuns) {
    // The patcher window's stand-in mixer registers the class at start-up;
    // a library without it gets this fake, which also records its arguments.
    if (!class_findbyname(S("nobox"), S("mixerpatcherowner"))) {
        t_class *k = class_new("mixerpatcherowner", as_method(mixerowner_new), nullptr, sizeof(MixerOwner),
                               nullptr, AT_CANT, 0);
        class_register(S("nobox"), k);
    }
    // Looks only at the top patcher's obex; o starts null, so a missing entry reads as null.
    const auto owner = [this] {
        t_object *o = nullptr;
        object_obex_lookup(patcher_, S("##mixerpatcherowner##"), &o);
        return o;
    };
    t_object *sub = subpatcher(patcher_, "obj-1");
    ASSERT_NE(sub, nullptr);
    g_mixer_owners.clear();

    // Without an engine the queue runs and nothing is made.
    object_method(sub, S("makemixerpatcherowner"));
    // sched_dequeue runs the queued work; with no engine bound to "##mixerengineinstance##",
    // nothing is made.
    sched_dequeue();
    EXPECT_EQ(owner(), nullptr);

    t_object *engine = device_of("kvt_mixerengine");
    // The engine is found through the thing bound to this symbol.
    S("##mixerengineinstance##")->thing = engine;
    object_method(sub, S("makemixerpatcherowner"));
    EXPECT_EQ(owner(), nullptr) << "only when the queue runs";
    sched_dequeue();
    t_object *made = owner();
    ASSERT_NE(made, nullptr) << "kept by the top patcher";
    EXPECT_EQ(object_classname(made), S("mixerpatcherowner"));
    if (!g_mixer_owners.empty()) {
        ASSERT_EQ(g_mixer_owners.size(), 1u);
        EXPECT_EQ(g_mixer_owners[0]->engine, engine);
        EXPECT_EQ(g_mixer_owners[0]->top, patcher_);
    }
    // Asking again from the top patcher once an owner exists leaves that same owner in place.
    object_method(patcher_, S("makemixerpatcherowner"));
    sched_dequeue();
    EXPECT_EQ(owner(), made) << "the top patcher has its owner";

    // The symbol is unbound and the obex entry removed before the objects are freed, since the
    // entry was stored with NOFREE.
    S("##mixerengineinstance##")->thing = nullptr;
    object_obex_chuck(patcher_, S("##mixerpatcherowner##"));
    object_free(made);
    object_free(engine);
    // A qelem still set goes with its patcher.
    object_method(sub, S("makemixerpatcherowner"));
}

// ---- latency, previews

TEST_F(graph_services, LatencyReadsZeroAndIgnoresWrites) {
    t_object *target = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    // Defines the attributes of patcher_ on target, which must return 0.
    ASSERT_EQ(jpatcher_defineattributes(patcher_, target), 0);
    EXPECT_EQ(object_attr_getlong(target, S("latency")), 0);
    // The write of 512 is ignored, and the attribute still reads 0.
    object_attr_setlong(target, S("latency"), 512);
    EXPECT_EQ(object_attr_getlong(target, S("latency")), 0);
    t_object *attr = static_cast<t_object *>(object_attr_get(target, S("latency")));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(object_attr_getsym(attr, S("label")), S("Defined Latency"));
    EXPECT_EQ(object_attr_getlong(attr, S("invisible")), 1);
    object_free(target);
}

// A pointer passed as the message argument arrives as a t_atom_long, so (void*)1 records 1 and
// nullptr records 0.
void preview_method(Thing *x, t_atom_long value) { x->previews->push_back(static_cast<long>(value)); }

TEST_F(graph_services, NotifyPreviewReachesObjectsInSubpatchers) {
    thing_class("box", "kvt_previewer", [](t_class *k) {
        class_addmethod(k, as_method(preview_method), "notifypreview", AT_CANT, 0);
    });
    ASSERT_NE(objbox(patcher_, "obj-1", "kvt_previewer"), nullptr);
    t_object *sub = subpatcher(patcher_, "obj-2");
    t_object *deeper = subpatcher(sub, "obj-3");
    ASSERT_NE(objbox(deeper, "obj-4", "kvt_previewer"), nullptr);
    load({box("obj-5")}); // a box without the method is passed over
    // From the top, both the top box and the box two levels down are reached, giving two entries
    // of 1. Sent to sub, only deeper's box is reached, giving one 0.
    object_method(patcher_, S("notifypreview"), reinterpret_cast<void *>(1));
    EXPECT_EQ(previews(), (std::vector<long>{1, 1}));
    previews().clear();
    object_method(sub, S("notifypreview"), nullptr);
    EXPECT_EQ(previews(), (std::vector<long>{0}));
}

// ---- paths after a move

void updatepath_method(Thing *x) { ++x->updatepaths; }

// Stores the first argument only when it is a symbol, counts every call, and always returns 0.
t_kivo_err file_set(Thing *x, t_object *, long ac, t_atom *av) {
    if (ac > 0 && av && atom_gettype(av) == AT_SYM) x->file = atom_getsym(av);
    ++x->file_sets;
    return 0;
}

TEST_F(graph_services, UpdateObjectPathsFollowsAMovedFileElseTheBoxesResolveAgain) {
    thing_class("box", "kvt_pathaware", [](t_class *k) {
        class_addmethod(k, as_method(updatepath_method), "updatepath", AT_CANT, 0);
    });
    thing_class("box", "kvt_filer", [](t_class *k) {
        // A symbol attribute stored at Thing::file with file_set as its setter; the class also
        // stores "file" under "file" with NOFREE. The test expects updateobjectpaths to set this
        // attribute to its own value.
        t_object *a = attr_offset_new("file", S("symbol"), 0, nullptr, as_method(file_set), offsetof(Thing, file));
        class_addattr(k, a);
        class_extra_storeflags(k, S("file"), S("file"), HASHTAB_FLAG_NOFREE);
    });
    t_object *aware = objbox(patcher_, "obj-1", "kvt_pathaware");
    t_object *filer = objbox(patcher_, "obj-2", "kvt_filer");
    ASSERT_TRUE(aware && filer);
    auto *aw = reinterpret_cast<Thing *>(jbox_get_object(aware));
    auto *fi = reinterpret_cast<Thing *>(jbox_get_object(filer));
    object_attr_setsym(&fi->ob, S("file"), S("drums.wav"));
    // Reset after the first set, so only the calls made by updateobjectpaths are counted.
    fi->file_sets = 0;

    // No file of its own: only the boxes.
    EXPECT_EQ(jpatcher_updateobjectpaths(patcher_), 0);
    EXPECT_EQ(aw->updatepaths, 1);
    EXPECT_EQ(fi->file_sets, 1);
    EXPECT_EQ(fi->file, S("drums.wav")) << "set to its own value";

    // Its file where it was: the boxes again.
    write("a/moved.kivopat");
    // The file exists in folder a, so the path stays a_ and the result is 0.
    jpatcher_filename(px(), "moved.kivopat", a_);
    path_setdefault(a_, 0);
    EXPECT_EQ(jpatcher_updateobjectpaths(patcher_), 0);
    EXPECT_EQ(px()->path, a_);
    EXPECT_EQ(aw->updatepaths, 2);

    // Gone from everywhere: the paths stay, the boxes are visited.
    std::filesystem::rename(root_ + "/a/moved.kivopat", root_ + "/moved.kivopat.gone");
    EXPECT_EQ(jpatcher_updateobjectpaths(patcher_), 0);
    EXPECT_EQ(px()->path, a_);
    EXPECT_EQ(aw->updatepaths, 3);

    // Moved to another folder on the search path: the patcher follows.
    std::filesystem::rename(root_ + "/moved.kivopat.gone", root_ + "/b/moved.kivopat");
    path_setdefault(b_, 0);
    EXPECT_EQ(jpatcher_updateobjectpaths(patcher_), 1);
    EXPECT_EQ(px()->path, b_);
    EXPECT_EQ(px()->filename, S("moved.kivopat"));
    EXPECT_EQ(aw->updatepaths, 3) << "a moved patcher is read again instead";
}

TEST_F(graph_services, UpdatePathIdsReachesBoxesInSubpatchers) {
    // The same class as in the previous test; thing_class hands back the one already registered.
    thing_class("box", "kvt_pathaware", [](t_class *k) {
        class_addmethod(k, as_method(updatepath_method), "updatepath", AT_CANT, 0);
    });
    t_object *sub = subpatcher(patcher_, "obj-1");
    t_object *deeper = subpatcher(sub, "obj-2");
    t_object *top_box = objbox(patcher_, "obj-3", "kvt_pathaware");
    t_object *deep_box = objbox(deeper, "obj-4", "kvt_pathaware");
    ASSERT_TRUE(top_box && deep_box);
    // Sent to the top patcher, "updatepathids" reaches both the top box and the box inside the
    // patcher nested two levels down, once each.
    object_method(patcher_, S("updatepathids"));
    EXPECT_EQ(reinterpret_cast<Thing *>(jbox_get_object(top_box))->updatepaths, 1);
    EXPECT_EQ(reinterpret_cast<Thing *>(jbox_get_object(deep_box))->updatepaths, 1);
}

} // namespace
