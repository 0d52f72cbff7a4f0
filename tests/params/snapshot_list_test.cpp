// Snapshot lists: taking, adding, replacing, deleting, moving, naming,
// restoring, the check of file snapshots, saving and reading back, bad
// saved input, autosave, validity, and the container messages the patcher
// controller replays.
#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cstdio>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "params/param_access.h"
#include "params/param_load.h"
#include "params/param_object.h"
#include "params/snapshot_file.h"
#include "params/snapshot_list.h"
#include "params_support.h"
#include "boxes/jbox_internal.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_saving.h"
#include "kivo/jpatchercontroller.h"

namespace unit_params_snapshot_list_test {

namespace {

using kivo::test::PostCapture;
using kivo::test::params::parse;

// A client of the list protocol that holds one number: its payload is
// {"v": value}; applying a payload sets the value and logs it.
struct Client {
    // The object header comes first, so a Client pointer can be passed wherever the API expects a
    // t_object pointer, as make and every message send do.
    t_object ob;
    // Extension-store slot whose offset client_class and snapbox_class register with
    // class_obexoffset_set.
    void *obex;
    // The one number a snapshot captures: c_createpayload writes it under "v", and c_applypayload
    // overwrites it on restore.
    double value;
    // Returned by c_cansnapshot. Tests set it to 0 so the list refuses to take any snapshot.
    long cansnap;
    long reenter;                 // restores to start from inside an apply
    // Records every applied value in order, so tests can check how many restores reached the
    // client and with which payload. It is allocated in make or snapbox_new and deleted by c_free.
    std::vector<double> *applied; // owned
};

// Shorthand for gensym, used when building the list's accepted types in make.
t_symbol *S(const char *s) { return gensym(s); }

// The four AT_CANT methods form the client side that the list calls. cansnapshot gates taking,
// snapshotname gives the default name, createsnapshotpayload builds a payload and
// applysnapshotpayload consumes one on restore.
long c_cansnapshot(Client *x) { return x->cansnap; }
// A fixed name, which is why unnamed snapshots and the first proposed name come out as
// "Untitled1".
t_symbol *c_snapshotname(Client *) { return gensym("Untitled1"); }
// Fills all four out-parameters and hands the caller a newly made payload dictionary holding only
// the current value under "v".
void c_createpayload(Client *x, t_symbol **type, t_symbol **subtype, t_symbol **origin, t_dictionary **payload) {
    *type = gensym("patcher");
    *subtype = gensym("Undefined");
    *origin = gensym("Untitled1");
    *payload = dictionary_new();
    dictionary_appendfloat(*payload, gensym("v"), x->value);
}
// Sets the value from the payload and logs it. v starts at -1, the same value payload_v answers
// with, before the lookup of "v".
void c_applypayload(Client *x, t_dictionary *payload) {
    double v = -1;
    dictionary_getfloat(payload, gensym("v"), &v);
    x->value = v;
    x->applied->push_back(v);
    // With reenter set, the apply sends restore back into the list while that list is still
    // restoring. Each apply uses up one count, so reenter 1 gives exactly one nested restore.
    if (x->reenter > 0) {
        --x->reenter;
        object_method_typed(x, gensym("restore"), 0, nullptr, nullptr);
    }
}
// Free method for both test classes. It deletes only the log vector and leaves the snapshot list
// alone.
void c_free(Client *x) { delete x->applied; }

// Builds the class once, on first call, through a function-local static set up by a lambda, so
// every SetUp shares one registered class. It has no new method, so make creates clients with
// object_alloc, and it is registered in the "nobox" namespace.
t_class *client_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_snapclient", nullptr, kivo::test::as_method(c_free), sizeof(Client), nullptr,
                               0, 0);
        class_obexoffset_set(k, offsetof(Client, obex));
        class_addmethod(k, kivo::test::as_method(c_cansnapshot), "cansnapshot", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(c_snapshotname), "snapshotname", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(c_createpayload), "createsnapshotpayload", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(c_applypayload), "applysnapshotpayload", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Runs queued main-thread work so that deferred effects are visible before a test asserts, such as
// the file check that sets filecheckdone.
void drain() { kivo::app::mainpump_drain(1000); }

// Serialises a dictionary to JSON text with a jsonwriter, giving an empty string when the writer
// produced nothing. Tests use it to round-trip a saved list as a file would carry it, and to
// compare two dictionaries by their text.
std::string json_text(t_dictionary *d) {
    t_jsonwriter *w = jsonwriter_new();
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    // The handle can be null, or point to null, when there is no output, so both are checked
    // before copying.
    std::string out = h && *h ? *h : "";
    object_free(w);
    return out;
}

// Each test starts with a fresh Client whose list accepts the types "patcher" and "list". make can
// be called again mid-test to rebuild both from saved data, freeing the previous client first.
struct SnapList : ::testing::Test {
    Client *c = nullptr;
    t_snapshotlist *list = nullptr;

    void SetUp() override { make(nullptr); }
    // c may be null when a test has already freed the client itself, as
    // FreeingTheClientFreesItsList does.
    void TearDown() override {
        if (c) object_free(c);
    }
    // A fresh client; its list read from `saved` (may be null).
    void make(t_dictionary *saved) {
        // Freeing the old client first lets make run once per case inside a loop.
        if (c) object_free(c);
        c = static_cast<Client *>(object_alloc(client_class()));
        ASSERT_NE(c, nullptr);
        c->value = 0;
        c->cansnap = 1;
        c->reenter = 0;
        c->applied = new std::vector<double>;
        object_register(gensym("nobox"), symbol_unique(), c);
        // The list takes snapshots of these two types only. A saved entry of any other type is
        // skipped, as AnEntryOfAForeignTypeIsSkippedAlone shows.
        t_symbol *types[] = {S("patcher"), S("list")};
        // The count 2 matches the types array. Any saved dictionary is read during this call, so
        // tests check its effects (entries, current, the load restore) right after make.
        list = snapshotlist_setup(&c->ob, nullptr, nullptr, 2, types, saved, 0);
        ASSERT_NE(list, nullptr);
    }
    // Sends a typed message to the client and then drains. Anything the list defers in handling it
    // has therefore happened by the time send returns.
    void send(const char *msg, std::vector<t_atom> args = {}) {
        object_method_typed(c, gensym(msg), static_cast<long>(args.size()), args.data(), nullptr);
        drain();
    }
    long count() { return snapshotlist_count(list); }
    std::string name(long i) { return snapshot_getname(snapshotlist_snapshot_at(list, i))->name; }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (long i = 0; i < count(); ++i) out.push_back(name(i));
        return out;
    }
    // Reads entry i back through a snapshot reader and returns its "v", or -1 when neither reader
    // nor payload can be had. Both the reader and the payload it hands out are freed here.
    double payload_v(long i) {
        t_snapshotreader *r = snapshotreader_from_dictionary(snapshotlist_snapshot_at(list, i));
        t_dictionary *p = nullptr;
        if (r) snapshotreader_getpayload(r, &p);
        double v = -1;
        if (p) dictionary_getfloat(p, gensym("v"), &v);
        if (p) object_free(p);
        if (r) object_free(r);
        return v;
    }
    // Takes one snapshot per value, each named.
    void fill(std::initializer_list<const char *> ns) {
        // Values run 1, 2, 3 and so on, so entry k of a fill holds k+1. For example,
        // fill({"A","B"}) stores A with 1 and B with 2, which the restore tests rely on.
        double v = 1;
        for (const char *n : ns) {
            c->value = v++;
            // Passing count() as the index appends, so the entries keep the order given.
            send("addsnapshot", {kivo::test::L(count()), kivo::test::Y(n)});
        }
    }
};

// ---- taking and adding

TEST_F(SnapList, SnapshotAddsThenReplacesAndAddsnapshotAppends) {
    // The first snapshot into an empty list is added, named by the client's snapshotname, and
    // becomes current.
    c->value = 10;
    send("snapshot");
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(name(0), "Untitled1");
    EXPECT_EQ(list->current, 0);
    // embed 0 means the payload is kept in a stored file rather than inside the entry, as the next
    // check confirms.
    EXPECT_EQ(snapshot_getembed(snapshotlist_snapshot_at(list, 0)), 0);
    EXPECT_TRUE(snapshot_fileexists(snapshotlist_snapshot_at(list, 0))) << "a taken snapshot's file is stored";

    c->value = 20;
    send("snapshot");
    ASSERT_EQ(count(), 1) << "the current one is replaced";
    EXPECT_EQ(payload_v(0), 20);

    // addsnapshot with no arguments appends a second "Untitled1" and moves current to it, index 1.
    send("addsnapshot");
    EXPECT_EQ(names(), (std::vector<std::string>{"Untitled1", "Untitled1"}));
    EXPECT_EQ(list->current, 1);
}

TEST_F(SnapList, IndexesOfSnapshotAndAddsnapshot) {
    // fill leaves A=1 and B=2, with current at 1.
    fill({"A", "B"});
    c->value = 50;
    // Index 5 in a list of two is taken as an append, so the new entry lands at index 2 and
    // becomes current.
    send("snapshot", {kivo::test::L(5)});
    ASSERT_EQ(count(), 3) << "an index past the end adds at the end";
    EXPECT_EQ(payload_v(2), 50);
    EXPECT_EQ(list->current, 2);

    c->value = 60;
    send("snapshot", {kivo::test::L(1)});
    ASSERT_EQ(count(), 3) << "an index inside replaces";
    EXPECT_EQ(payload_v(1), 60);
    EXPECT_EQ(name(1), "B") << "a replaced snapshot keeps its name";

    // Inserting at index 1 pushes B and the earlier "Untitled1" entry one place right. current
    // moves to the inserted "Chorus".
    send("addsnapshot", {kivo::test::L(1), kivo::test::Y("Chorus")});
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "Chorus", "B", "Untitled1"}));
    EXPECT_EQ(list->current, 1);
}

TEST_F(SnapList, NothingIsTakenWhenTheClientCannotSnapshot) {
    // With cansnapshot answering 0, neither message takes anything. The momentary snapshot call
    // also answers -1 and leaves its out-parameter null.
    c->cansnap = 0;
    send("snapshot");
    send("addsnapshot");
    EXPECT_EQ(count(), 0);
    t_dictionary *m = nullptr;
    EXPECT_EQ(snapshotlist_momentary_snapshot(list, &m), -1);
    EXPECT_EQ(m, nullptr);
}

// ---- deleting, moving, naming

TEST_F(SnapList, DeletingKeepsCurrentSensible) {
    // Each row builds size entries named "0" to "size-1", sets current, and deletes del.
    // newcurrent is sent as a second argument when given. The row then checks the size and current
    // that remain.
    struct Case {
        const char *what;
        long size, current, del, newcurrent; // newcurrent -1: not given
        long want_size, want_current;
    } cases[] = {
        {"0 then 9 in five: the last is current", 5, 2, 0, 9, 4, 3},
        {"the current one: the first becomes current", 3, 1, 1, -1, 2, 0},
        {"an earlier one: current follows its snapshot", 3, 2, 0, -1, 2, 1},
        {"a later one: current stays", 3, 0, 2, -1, 2, 0},
        {"the only one: none is current", 1, 0, 0, -1, 0, -1},
        {"an index past the end: nothing", 2, 1, 7, -1, 2, 1},
        {"a new current inside the list", 4, 0, 3, 1, 3, 1},
    };
    for (const Case &k : cases) {
        make(nullptr);
        for (long i = 0; i < k.size; ++i) send("addsnapshot", {kivo::test::L(i), kivo::test::Y(std::to_string(i).c_str())});
        // setcurrentsnapshot takes its index directly as the method's pointer argument, hence the
        // cast from long to void pointer.
        object_method(c, gensym("setcurrentsnapshot"), reinterpret_cast<void *>(k.current));
        std::vector<t_atom> args{kivo::test::L(k.del)};
        // The second argument is added only when the row gives a new current, since -1 in the
        // table means none.
        if (k.newcurrent >= 0) args.push_back(kivo::test::L(k.newcurrent));
        send("deletesnapshot", args);
        EXPECT_EQ(count(), k.want_size) << k.what;
        EXPECT_EQ(list->current, k.want_current) << k.what;
    }
}

// Deleting an entry kept in a file removes that file from disk. The file name and volume are read
// before the delete, while the entry still exists.
TEST_F(SnapList, DeletingTakesTheFileAlong) {
    fill({"A"});
    t_symbol *file = nullptr;
    short path = 0;
    // 0 means the entry has a file name and volume to report.
    ASSERT_EQ(snapshot_getfilenameandvol(snapshotlist_snapshot_at(list, 0), &file, &path), 0);
    send("deletesnapshot", {kivo::test::L(0)});
    char full[KIVO_PATH_MAX];
    path_toabsolutesystempath(path, file->name, full);
    EXPECT_FALSE(std::filesystem::exists(full));
}

// In three entries, moving 0 to 3 puts A after C. A target equal to the count means the end, and
// current follows A from 0 to 2.
TEST_F(SnapList, MovingKeepsCurrentOnItsSnapshot) {
    fill({"A", "B", "C"});
    object_method(c, gensym("setcurrentsnapshot"), reinterpret_cast<void *>(0));
    object_method_typed(c, gensym("movesnapshot"), 2, std::vector<t_atom>{kivo::test::L(0), kivo::test::L(3)}.data(),
                        nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(list->current, 2);
    // Each pair leaves the order as it was: a target past the count (4 with three entries), a move
    // onto itself, or a source that is negative or equal to the count.
    for (auto [from, to] : {std::pair{0L, 4L}, {1L, 1L}, {-1L, 0L}, {3L, 0L}}) {
        object_method_typed(c, gensym("movesnapshot"), 2,
                            std::vector<t_atom>{kivo::test::L(from), kivo::test::L(to)}.data(), nullptr);
        EXPECT_EQ(names(), (std::vector<std::string>{"B", "C", "A"})) << from << " to " << to;
    }
    // The C-level move from 2 to 0 brings A back to the front, and current again follows A.
    snapshotlist_move(list, 2, 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(list->current, 0);
}

// Renaming changes only the name. The file name symbol is identical before and after, and the
// file's own header is rewritten with the new name.
TEST_F(SnapList, RenamingKeepsTheFileAndBadIndexesAnswerEmpty) {
    fill({"A"});
    t_symbol *before = nullptr, *after = nullptr;
    short path = 0;
    snapshot_getfilenameandvol(snapshotlist_snapshot_at(list, 0), &before, &path);
    object_method_typed(c, gensym("setsnapshotname"), 2, std::vector<t_atom>{kivo::test::L(0), kivo::test::Y("Intro")}.data(),
                        nullptr);
    EXPECT_EQ(name(0), "Intro");
    snapshot_getfilenameandvol(snapshotlist_snapshot_at(list, 0), &after, &path);
    EXPECT_EQ(before, after);
    // The file carries the new name too.
    t_snapshotreader *r = snapshotreader_from_filename(after->name, path);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(snapshotreader_getname(r), gensym("Intro"));
    object_free(r);

    // With only one entry, index 5 and index -1 find nothing. getsnapshotname answers the empty
    // symbol, getembedsnapshot null, and getfileinfo -1.
    EXPECT_EQ(static_cast<t_symbol *>(object_method(c, gensym("getsnapshotname"), reinterpret_cast<void *>(5))), gensym(""));
    EXPECT_EQ(object_method(c, gensym("getembedsnapshot"), reinterpret_cast<void *>(-1)), nullptr);
    t_symbol *fn = nullptr;
    EXPECT_EQ(reinterpret_cast<long>(object_method(c, gensym("getfileinfo"), reinterpret_cast<void *>(3), &fn, &path)), -1);
}

TEST_F(SnapList, ProposedNamesCountOnFromABracketedNumber) {
    // proposename takes an index as its pointer argument and returns a symbol. Index -1 starts
    // from the client's snapshotname instead of an entry's name.
    auto propose = [this](long i) {
        return std::string(static_cast<t_symbol *>(object_method(c, gensym("proposename"), reinterpret_cast<void *>(i)))->name);
    };
    EXPECT_EQ(propose(-1), "Untitled1") << "the client's name while no snapshot has it";
    fill({"Verse", "Verse [2]", "Untitled1", "Mix[2b]", "Take[x]", "Big[99999999999999999999]"});
    struct Case {
        long index;
        const char *want;
    } cases[] = {{0, "Verse[1]"}, {1, "Verse [3]"}, {-1, "Untitled1[1]"}, {3, "Mix[2b][1]"}, {4, "Take[x][1]"},
                 {5, "Big[99999999999999999999][1]"}};
    for (const Case &k : cases) EXPECT_EQ(propose(k.index), k.want) << k.index;
    // A proposal already taken moves on.
    send("addsnapshot", {kivo::test::L(count()), kivo::test::Y("Verse[1]")});
    // Once "Verse[1]" exists, proposing from "Verse" skips it and offers "Verse[2]".
    EXPECT_EQ(propose(0), "Verse[2]");
    EXPECT_EQ(propose(99), "") << "a bad index has no name to start from";
}

// ---- restoring

TEST_F(SnapList, RestoreAppliesThePayloadAndMakesItCurrent) {
    // A=1 and B=2. The log is cleared so that only the restores below count.
    fill({"A", "B"});
    c->applied->clear();
    send("restore", {kivo::test::L(0)});
    EXPECT_EQ(*c->applied, (std::vector<double>{1}));
    EXPECT_EQ(list->current, 0);
    // Index 9 applies nothing. The bare restore re-applies the current entry, now 0, so 1 is
    // logged a second time.
    send("restore", {kivo::test::L(9)}); // no such snapshot
    send("restore");                     // the current one
    EXPECT_EQ(*c->applied, (std::vector<double>{1, 1}));
}

// While entry 1 is applied, the client sends one nested restore. The list warns and drops it, B's
// value 2 is the only one logged, and the guard is released so the next restore works.
TEST_F(SnapList, RecursiveRestoreIsCancelledOnceAndTheOuterCompletes) {
    fill({"A", "B"});
    c->applied->clear();
    c->reenter = 1;
    // capture keeps the posts made while it lives, so the warning text can be compared exactly.
    PostCapture capture;
    send("restore", {kivo::test::L(1)});
    EXPECT_EQ(capture.texts(POST_KIND_WARN), (std::vector<std::string>{"recursive snapshot restore - cancelled"}));
    EXPECT_EQ(*c->applied, (std::vector<double>{2}));
    EXPECT_EQ(list->current, 1);
    send("restore", {kivo::test::L(0)});
    EXPECT_EQ(list->current, 0) << "later restores work";
}

TEST_F(SnapList, RestoringAMissingFileReportsAndChangesNothing) {
    fill({"A", "B"});
    PostCapture capture;
    // A symbol argument is taken as a file name. An unknown one posts a single error and leaves
    // both the entries and current (1) as they were.
    send("restore", {kivo::test::Y("nosuch")});
    EXPECT_EQ(capture.texts(POST_KIND_ERROR), (std::vector<std::string>{"could not read snapshot: nosuch: file not found"}));
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(list->current, 1);
    send("restore", {kivo::test::L(0)});
    EXPECT_EQ(list->current, 0);
}

TEST_F(SnapList, RestoringAFileByNameFindsItsEntryOrReadsIt) {
    fill({"A"});
    t_symbol *file = nullptr;
    short path = 0;
    ASSERT_EQ(snapshot_getfilenameandvol(snapshotlist_snapshot_at(list, 0), &file, &path), 0);
    char full[KIVO_PATH_MAX];
    path_toabsolutesystempath(path, file->name, full);
    c->value = 99;
    c->applied->clear();
    // Restoring by the full path of entry 0's file matches that entry. No entry is added, and the
    // stored 1 is applied rather than the client's current 99.
    send("restore", {kivo::test::Y(full)});
    EXPECT_EQ(count(), 1) << "the file is that of snapshot 0";
    EXPECT_EQ(*c->applied, (std::vector<double>{1}));

    // A list that does not know the file reads it in.
    make(nullptr);
    // The client made by make starts with an empty list. Restoring the same path adds one entry
    // and applies 1 read from the file.
    send("restore", {kivo::test::Y(full)});
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(*c->applied, (std::vector<double>{1}));
}

// A snapshot kept in a file that has become unreadable is not restored,
// whether a list entry refers to it or a restore names the file, and the
// error names the file and what is wrong with it.
TEST_F(SnapList, RestoringFromAnUnreadableFileSaysWhichAndWhy) {
    fill({"A", "B"});
    t_symbol *file = nullptr;
    short path = 0;
    ASSERT_EQ(snapshot_getfilenameandvol(snapshotlist_snapshot_at(list, 1), &file, &path), 0);
    char full[KIVO_PATH_MAX];
    path_toabsolutesystempath(path, file->name, full);
    // An entry that keeps only the reference to B's file, as one read
    // from a patcher saved without its snapshots embedded.
    t_dictionary *ref = dictionary_clone(snapshotlist_snapshot_at(list, 1));
    // Removing the "snapshot" key drops the embedded payload, so the entry only points at B's
    // file.
    dictionary_deleteentry(ref, gensym("snapshot"));
    snapshot_setname(ref, gensym("B by reference"));
    t_dictionary *container = dictionary_new();
    // Each container carries a unique ID symbol. appendcontainer adds this one as entry 2, which
    // the count then confirms.
    dictionary_appendsym(container, gensym("ID"), symbol_unique());
    dictionary_appenddictionary(container, gensym("snapshot"), &ref->ob);
    object_method(list, gensym("appendcontainer"), container, reinterpret_cast<void *>(0));
    object_free(container);
    ASSERT_EQ(count(), 3);
    struct Case {
        const char *text; // of the file
        const char *why;
    };
    // Each row either overwrites B's file with text that fails in a different way, or removes the
    // file. why is the start of the reason expected in the error.
    const Case cases[] = {
        {"{ \"filetype\" : ", "value expected"},
        {"[1]", "the file holds no dictionary"},
        {"{}", "it is not a snapshot file"},
        {nullptr, "No such file or directory"},
    };
    for (const Case &k : cases) {
        if (k.text)
            std::ofstream(full, std::ios::trunc) << k.text;
        else
            std::filesystem::remove(full);
        // Through the list's entry, then naming the file.
        c->applied->clear();
        PostCapture posts;
        send("restore", {kivo::test::L(2)});
        // The restore by file name is sent only while the file exists. With the file removed, only
        // the entry's restore posts, hence one error instead of two.
        if (k.text) send("restore", {kivo::test::Y(full)});
        EXPECT_TRUE(c->applied->empty()) << k.why;
        const auto errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), k.text ? 2u : 1u) << k.why;
        // rfind(prefix, 0) returning 0 checks that the message starts with the prefix. This lets
        // the reason carry more detail after it.
        EXPECT_EQ(errors[0].rfind(std::string("could not read snapshot file ") + full + ": " + k.why, 0), 0u)
            << errors[0];
        if (k.text)
            EXPECT_EQ(errors[1].rfind(std::string("could not read snapshot: ") + full + ": " + k.why, 0), 0u)
                << errors[1];
    }
}

// ---- validity

TEST_F(SnapList, ValidFallsOnChangeAndRisesOnRestore) {
    // A list with no entries still reads as valid.
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("snapshotvalid")), 1);
    snapshotlist_devalidate_snapshot(list); // no snapshot: cleared quietly
    EXPECT_EQ(list->valid, 0);
    fill({"A"});
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("snapshotvalid")), 1);
    // devalidatesnapshot clears validity. Restoring the current entry sets it again, and
    // restoreenabled then answers 1.
    object_method(c, gensym("devalidatesnapshot"));
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("snapshotvalid")), 0);
    send("restore");
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("snapshotvalid")), 1);
    EXPECT_EQ(reinterpret_cast<long>(object_method(c, gensym("restoreenabled"))), 1);
}

// ---- the check of file snapshots

TEST_F(SnapList, FileCheckKeepsStoredSnapshotsAndDropsLostOnes) {
    fill({"A"});
    // getnumsnapshots is asked before and after the drain. The deferred file check runs during the
    // drain and sets filecheckdone, and a snapshot whose file is stored survives it.
    EXPECT_EQ(reinterpret_cast<long>(object_method(c, gensym("getnumsnapshots"))), 1);
    drain();
    EXPECT_EQ(list->filecheckdone, 1);
    EXPECT_EQ(reinterpret_cast<long>(object_method(c, gensym("getnumsnapshots"))), 1);
    EXPECT_TRUE(snapshot_fileexists(snapshotlist_snapshot_at(list, 0)));

    // A snapshot kept in a file that is gone, and a second entry for the
    // same file, are dropped; an embedded duplicate stays.
    fill({"B"});
    t_dictionary *b = snapshotlist_snapshot_at(list, 1);
    t_symbol *file = nullptr;
    short path = 0;
    ASSERT_EQ(snapshot_getfilenameandvol(b, &file, &path), 0);
    char full[KIVO_PATH_MAX];
    path_toabsolutesystempath(path, file->name, full);
    // B's file is deleted on disk while its entry stays, giving the check a lost file to find.
    std::filesystem::remove(full);
    t_dictionary *a = snapshotlist_snapshot_at(list, 0);
    // Two copies of A's entry are appended. With embed 0 the copy is a second reference to A's
    // file; with embed 1 it counts as embedded.
    for (long embed : {0L, 1L}) {
        t_dictionary *copy = dictionary_clone(a);
        dictionary_appendlong(copy, gensym("embed"), embed);
        snapshot_setname(copy, gensym(embed ? "A embedded" : "A again"));
        t_dictionary *container = dictionary_new();
        dictionary_appendsym(container, gensym("ID"), symbol_unique());
        dictionary_appenddictionary(container, gensym("snapshot"), &copy->ob);
        object_method(list, gensym("appendcontainer"), container, reinterpret_cast<void *>(0));
        object_free(container);
    }
    // Forces the check to run again. After the drain, B and "A again" are gone, while A and the
    // embedded copy remain.
    snapshotlist_forceupdatefilesnapshots(list);
    drain();
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "A embedded"}));
}

// ---- saving and reading back

TEST_F(SnapList, SavedListReadsBackAndRestoresAtLoad) {
    fill({"A", "B", "C"});
    // current is set to B, so the list restores B when it is read back.
    object_method(c, gensym("setcurrentsnapshot"), reinterpret_cast<void *>(1));
    t_dictionary *saved = dictionary_new();
    // The saved form holds an "autosave" long, 0 by default, and a "snapshot" header of type
    // "list". The header is named "snapshotlist", and its origin is the client's class name.
    snapshotlist_appendtodictionary(list, saved);
    t_atom_long autosave = -1;
    EXPECT_EQ(dictionary_getlong(saved, gensym("autosave"), &autosave), 0);
    EXPECT_EQ(autosave, 0);
    t_dictionary *snap = nullptr;
    ASSERT_EQ(dictionary_getdictionary(saved, gensym("snapshot"), reinterpret_cast<t_object **>(&snap)), 0);
    EXPECT_EQ(snapshot_gettype(snap), gensym("list"));
    EXPECT_EQ(snapshot_getname(snap), gensym("snapshotlist"));
    EXPECT_EQ(snapshot_getorigin(snap), gensym("kvt_snapclient"));

    // Through JSON, as a file would carry it.
    t_dictionary *back = parse(json_text(saved).c_str());
    object_free(saved);
    ASSERT_NE(back, nullptr);
    make(back);
    object_free(back);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(list->current, 1);
    // The saved current makes the list restore at load. B's value 2 is applied once, during make.
    EXPECT_EQ(snapshotlist_will_restore(list), 1);
    EXPECT_EQ(snapshotlist_initial_restore(list), 1);
    EXPECT_EQ(*c->applied, (std::vector<double>{2}));
}

TEST_F(SnapList, BadSavedSnapshotsAreIgnored) {
    // One valid embedded "patcher" entry holding v 5, reused inside several cases.
    const std::string entry =
        R"({"filetype":"MVNSnapshot","version":2,"name":"A","type":"patcher","embed":1,"snapshot":{"v":5}})";
    struct Case {
        const char *what;
        std::string json;
        long want_count, want_restore;
    } cases[] = {
        {"snapshot is a number", R"({"snapshot":7})", 0, 0},
        {"snapshot is text", R"({"snapshot":"x"})", 0, 0},
        {"no version", R"({"snapshot":{"filetype":"f","name":"s","type":"list","snapshotlist":{"entries":[)" + entry + "]}}}", 0, 0},
        {"only foreign types", R"({"snapshot":{"filetype":"f","version":2,"name":"s","type":"list","snapshotlist":{"entries":[)"
                                   R"({"filetype":"f","version":2,"name":"B","type":"device"}]}}})", 0, 0},
        {"entries that are not snapshots", R"({"snapshot":{"filetype":"f","version":2,"name":"s","type":"list","snapshotlist":{"current_snapshot":0,"entries":[3,"x",)" + entry + R"(,{"name":1}]}}})", 1, 1},
        {"current out of range", R"({"snapshot":{"filetype":"f","version":2,"name":"s","type":"list","snapshotlist":{"current_snapshot":7,"entries":[)" + entry + "," + entry + "," + entry + "]}}}", 3, 0},
        {"current negative", R"({"snapshot":{"filetype":"f","version":2,"name":"s","type":"list","snapshotlist":{"current_snapshot":-5,"entries":[)" + entry + "]}}}", 1, 0},
        {"current is text", R"({"snapshot":{"filetype":"f","version":2,"name":"s","type":"list","snapshotlist":{"current_snapshot":"x","entries":[)" + entry + "]}}}", 1, 1},
        {"entries is a dictionary", R"({"snapshot":{"filetype":"f","version":2,"name":"s","type":"list","snapshotlist":{"entries":)" + entry + "}}}", 1, 1},
        {"autosave is text", R"({"autosave":"yes"})", 0, 0},
        {"a list without its list part", R"({"snapshot":{"filetype":"f","version":2,"name":"s","type":"list","snapshot":{"v":5}}})", 0, 0},
    };
    for (const Case &k : cases) {
        t_dictionary *d = parse(k.json.c_str());
        ASSERT_NE(d, nullptr) << k.what;
        make(d);
        object_free(d);
        EXPECT_EQ(count(), k.want_count) << k.what;
        EXPECT_EQ(snapshotlist_initial_restore(list), k.want_restore) << k.what;
        // Whatever was read, every message stays safe.
        object_method(c, gensym("getsnapshotname"), reinterpret_cast<void *>(list->current));
        send("restore");
        send("deletesnapshot", {kivo::test::L(0)});
    }
}

// One entry of a type the list does not take is skipped with a warning;
// the entries around it are kept, and so is the current one.
TEST_F(SnapList, AnEntryOfAForeignTypeIsSkippedAlone) {
    // Builds one embedded entry with the given name, type and payload value.
    auto entry = [](const char *name, const char *type, int v) {
        return std::string(R"({"filetype":"f","version":2,"name":")") + name + R"(","type":")" + type +
               R"(","embed":1,"snapshot":{"v":)" + std::to_string(v) + "}}";
    };
    // current_snapshot 1 names the foreign B. After B is skipped, C sits at index 1, and C's value
    // 3 is what the load restore applies.
    const std::string json = R"({"snapshot":{"filetype":"f","version":2,"name":"s","type":"list","snapshotlist":)"
                             R"({"current_snapshot":1,"entries":[)" +
                             entry("A", "patcher", 1) + "," + entry("B", "device", 2) + "," + entry("C", "patcher", 3) +
                             "]}}}";
    t_dictionary *d = parse(json.c_str());
    ASSERT_NE(d, nullptr);
    PostCapture posts;
    make(d);
    object_free(d);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(posts.texts(POST_KIND_WARN),
              (std::vector<std::string>{"snapshot \"B\" skipped: its type \"device\" is not one this list takes"}));
    EXPECT_EQ(snapshotlist_initial_restore(list), 1);
    EXPECT_EQ(*c->applied, (std::vector<double>{3}));
}

// A saved list under a header of another type is refused with an error
// and saved back exactly as it was read, not rewritten as a list.
TEST_F(SnapList, AListUnderAForeignHeaderIsRefusedAndKeptAsItWas) {
    // The header's type is "patcher", not "list", so none of its entries are read, even though the
    // entry's own type is accepted.
    const std::string json =
        R"({"snapshot":{"filetype":"f","version":2,"name":"s","type":"patcher","snapshotlist":)"
        R"({"current_snapshot":0,"entries":[{"filetype":"f","version":2,"name":"A","type":"patcher","embed":1,"snapshot":{"v":5}}]}}})";
    t_dictionary *d = parse(json.c_str());
    ASSERT_NE(d, nullptr);
    PostCapture posts;
    make(d);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(snapshotlist_initial_restore(list), 0);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR),
              (std::vector<std::string>{"snapshot list \"s\" not read: its type is \"patcher\", not \"list\""}));
    t_dictionary *saved = dictionary_new();
    // Appending after a refused read writes the header back. Comparing the JSON text of both
    // dictionaries shows it unchanged.
    snapshotlist_appendtodictionary(list, saved);
    t_dictionary *was = nullptr, *now = nullptr;
    // was is read out of d, so d is freed only after the comparison.
    dictionary_getdictionary(d, gensym("snapshot"), reinterpret_cast<t_object **>(&was));
    dictionary_getdictionary(saved, gensym("snapshot"), reinterpret_cast<t_object **>(&now));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(json_text(now), json_text(was));
    object_free(saved);
    object_free(d);
}

TEST_F(SnapList, AutosaveTakesASnapshotOnlyWhileSaving) {
    // Setting "autosave" is read back through "autosavesnapshot", so both names reach the same
    // setting.
    object_attr_setlong(&c->ob, gensym("autosave"), 1);
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("autosavesnapshot")), 1);
    t_dictionary *d = dictionary_new();
    // Outside any event context, appending takes no snapshot and writes no "snapshot" key.
    snapshotlist_appendtodictionary(list, d);
    EXPECT_EQ(count(), 0) << "outside a save nothing is taken";
    EXPECT_FALSE(dictionary_hasentry(d, gensym("snapshot")));
    object_free(d);

    d = dictionary_new();
    // Inside the event context opened here, the same append first takes one snapshot, which
    // becomes current, and then writes the list.
    eventcontext_begin(13, 0, c, c);
    snapshotlist_appendtodictionary(list, d);
    eventcontext_end();
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(list->current, 0);
    EXPECT_TRUE(dictionary_hasentry(d, gensym("snapshot")));
    object_free(d);

    // A saved "autosave" wins over the default.
    t_dictionary *saved = parse(R"({"autosave":1})");
    make(saved);
    object_free(saved);
    EXPECT_EQ(object_attr_getlong(&c->ob, gensym("autosave")), 1);
}

// ---- applying from outside

TEST_F(SnapList, ApplyingSingleAndListSnapshots) {
    // A single "patcher" snapshot is applied straight to the client without touching the list. No
    // entry is added, and current stays -1.
    t_dictionary *single =
        parse(R"({"filetype":"f","version":2,"name":"X","type":"patcher","embed":1,"snapshot":{"v":7}})");
    object_method(c, gensym("applysnapshot"), single);
    object_free(single);
    EXPECT_EQ(*c->applied, (std::vector<double>{7}));
    EXPECT_EQ(list->current, -1);
    EXPECT_EQ(count(), 0);

    // Applying a "list" snapshot takes its entries in (here A) and applies the momentary payload,
    // 3, not the entry named by current_snapshot. current stays -1.
    t_dictionary *withmomentary = parse(
        R"({"filetype":"f","version":2,"name":"L","type":"list","snapshotlist":{"current_snapshot":0,"entries":[)"
        R"({"filetype":"f","version":2,"name":"A","type":"patcher","embed":1,"snapshot":{"v":1}}],)"
        R"("momentary_snapshot":{"filetype":"f","version":2,"name":"M","type":"patcher","snapshot":{"v":3}}}})");
    object_method(c, gensym("applysnapshot"), withmomentary);
    object_free(withmomentary);
    EXPECT_EQ(*c->applied, (std::vector<double>{7, 3}));
    EXPECT_EQ(list->current, -1);
    EXPECT_EQ(names(), (std::vector<std::string>{"A"}));

    // The value protocol carries the momentary snapshot.
    c->value = 42;
    // getvalueof packs the momentary snapshot into one atom holding an object. setvalueof with
    // that atom applies it, bringing the value back to 42. The test then frees both the object and
    // the atom array.
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(snapshotlist_getvalueof(list, &ac, &av), KIVO_ERR_NONE);
    ASSERT_EQ(ac, 1);
    c->value = 0;
    snapshotlist_setvalueof(list, ac, av);
    EXPECT_EQ(c->value, 42);
    object_free(atom_getobj(av));
    sysmem_freeptr(av);

    object_method(c, gensym("applysnapshot"), nullptr); // nothing
    EXPECT_EQ(c->applied->size(), 3u);
}

// ---- the container messages of the controller

TEST_F(SnapList, ContainerMessagesAnswerTheController) {
    // The list keeps each entry in a container dictionary inside a linklist. The controller refers
    // to containers by an ID symbol, which getcontainerid reads and getcontainerbyid and
    // getcontainerposition look up.
    fill({"A", "B"});
    auto *first = static_cast<t_dictionary *>(linklist_getindex(list->containers, 0));
    auto *id = static_cast<t_symbol *>(object_method(list, gensym("getcontainerid"), first));
    ASSERT_FALSE(id->name[0] == 0);
    EXPECT_EQ(object_method(list, gensym("getcontainerbyid"), id), first);
    EXPECT_EQ(reinterpret_cast<long>(object_method(list, gensym("getcontainerposition"), id)), 0);

    // Delete and insert back (undo of a delete), then rename, move, replace.
    t_dictionary *kept = dictionary_clone(first);
    object_method(list, gensym("deletecontainerandfile"), id);
    EXPECT_EQ(names(), (std::vector<std::string>{"B"}));
    // Inserted at position 0, as an undo of the delete would do, after which A's file is expected
    // to exist again.
    object_method(list, gensym("insertcontainer"), kept, reinterpret_cast<void *>(0), reinterpret_cast<void *>(1));
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(snapshot_fileexists(snapshotlist_snapshot_at(list, 0))) << "the assured file is stored again";
    object_method(list, gensym("namecontainer"), id, gensym("Intro"));
    // With two entries, moving to position 2 puts the renamed entry after B.
    object_method(list, gensym("movecontainer"), id, reinterpret_cast<void *>(2));
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "Intro"}));
    // replacecontainer puts kept, which still carries the name A, in that entry's place.
    object_method(list, gensym("replacecontainer"), id, kept);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"}));
    object_free(kept);

    // IDs that name nothing (a damaged history) find nothing.
    for (void *bad : {static_cast<void *>(gensym("nosuch")), static_cast<void *>(nullptr),
                      reinterpret_cast<void *>(0x1234)}) {
        EXPECT_EQ(object_method(list, gensym("getcontainerbyid"), bad), nullptr);
        EXPECT_EQ(reinterpret_cast<long>(object_method(list, gensym("getcontainerposition"), bad)), -1);
        object_method(list, gensym("deletecontainerandfile"), bad);
        object_method(list, gensym("movecontainer"), bad, reinterpret_cast<void *>(0));
        object_method(list, gensym("namecontainer"), bad, gensym("x"));
    }
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(static_cast<t_symbol *>(object_method(list, gensym("getcontainerid"), nullptr)), gensym(""));
}

// A box whose object keeps a snapshot list, as a plug-in host box would.
void *snapbox_new(t_symbol *, long, t_atom *);

// Same client methods as client_class, but with a new method and registration in the "box"
// namespace. This lets a patcher create the object from box text.
t_class *snapbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_snapbox", kivo::test::as_method(snapbox_new), kivo::test::as_method(c_free),
                               sizeof(Client), nullptr, AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(Client, obex));
        class_addmethod(k, kivo::test::as_method(c_cansnapshot), "cansnapshot", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(c_snapshotname), "snapshotname", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(c_createpayload), "createsnapshotpayload", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(c_applypayload), "applysnapshotpayload", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// The object sets up a one-type list at creation. The returned pointer is not kept, because
// snapshotlist_get finds the list again through the object.
void *snapbox_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<Client *>(object_alloc(snapbox_class()));
    if (!x) return nullptr;
    x->value = 0;
    x->cansnap = 1;
    x->reenter = 0;
    x->applied = new std::vector<double>;
    t_symbol *types[] = {gensym("patcher")};
    snapshotlist_setup(&x->ob, nullptr, nullptr, 1, types, nullptr, 0);
    return x;
}

// Edits sent inside a UI event context of the snapshot-view variant become undo steps on the
// patcher's controller, filed under the "snapshotlist" category.
TEST(SnapListUndo, EditsFromASnapshotViewUndoAndRedo) {
    snapbox_class();
    auto *top = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    ASSERT_NE(top, nullptr);
    t_dictionary *d = parse(R"({"kivoclass":"newobj","id":"obj-1","text":"kvt_snapbox"})");
    t_object *box = newobject_fromdictionary(top, d);
    object_free(d);
    ASSERT_NE(box, nullptr);
    auto *obj = reinterpret_cast<Client *>(jbox_get_object(box));
    t_snapshotlist *list = snapshotlist_get(&obj->ob);
    ASSERT_NE(list, nullptr);
    auto ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(top));
    auto names = [list] {
        std::vector<std::string> out;
        for (long i = 0; i < snapshotlist_count(list); ++i)
            out.push_back(snapshot_getname(snapshotlist_snapshot_at(list, i))->name);
        return out;
    };
    auto send = [obj](const char *msg, std::vector<t_atom> args) {
        object_method_typed(obj, gensym(msg), static_cast<long>(args.size()), args.data(), nullptr);
        drain();
    };
    // The context targets obj, and the four edits sent inside it are recorded as steps.
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_SNAPSHOTVIEW, nullptr, obj);
    send("addsnapshot", {kivo::test::L(0), kivo::test::Y("A")});
    send("addsnapshot", {kivo::test::L(1), kivo::test::Y("B")});
    send("setsnapshotname", {kivo::test::L(1), kivo::test::Y("C")});
    send("deletesnapshot", {kivo::test::L(0)});
    eventcontext_end();
    EXPECT_EQ(names(), (std::vector<std::string>{"C"}));
    EXPECT_EQ(jpatchercontroller_topundocategory(ctl), gensym("snapshotlist"));

    // Undo goes back one edit at a time, newest first. Undoing the delete brings A back with its
    // file.
    jpatchercontroller_undo(ctl); // the deletion
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(snapshot_fileexists(snapshotlist_snapshot_at(list, 0))) << "its file is stored again";
    jpatchercontroller_undo(ctl); // the rename
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    jpatchercontroller_undo(ctl); // the second add
    EXPECT_EQ(names(), (std::vector<std::string>{"A"}));
    // Redo replays the second add, bringing B back.
    jpatchercontroller_redo(ctl);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));

    // Outside a view's context the edit is made directly, with no undo step.
    send("deletesnapshot", {kivo::test::L(0)});
    EXPECT_EQ(names(), (std::vector<std::string>{"B"}));
    object_free(top);
    drain();
}

// fill leaves an entry with a stored file, so freeing the client has a list with content to
// release.
TEST_F(SnapList, FreeingTheClientFreesItsList) {
    fill({"A"});
    object_free(c);
    c = nullptr; // its extension store freed the list; ASan would catch a leak or a late use
    drain();
}

} // namespace

// ---- a patcher as the client

namespace {

// A parameter box of one float value.
struct PBox {
    // The object header comes first, so the box's object can be used as a PBox. value is read and
    // written by the float getvalueof and setvalueof helpers.
    t_object ob;
    void *obex;
    double value;
};

void *pbox_new(t_symbol *, long, t_atom *);

// Registered in "box" so add_float_param_box can create it from box text. It has no free method,
// because it holds only a number.
t_class *pbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_snapparambox", kivo::test::as_method(pbox_new), nullptr, sizeof(PBox), nullptr,
                               AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(PBox, obex));
        class_addmethod(k, kivo::test::as_method(kivo::test::params::float_getvalueof<PBox>), "getvalueof", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(kivo::test::params::float_setvalueof<PBox>), "setvalueof", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *pbox_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<PBox *>(object_alloc(pbox_class()));
    if (x) x->value = 0;
    return x;
}

// A parameter box of float type in p, or null (the caller asserts).
PBox *add_float_param_box(t_object *p, t_param_object **param) {
    // The box is created inside patcher p. Turning on parameter_enable gives it a parameter
    // object, which param_access_get_parameter then returns.
    t_dictionary *bd = parse(R"({"kivoclass":"newobj","id":"obj-1","text":"kvt_snapparambox"})");
    t_object *b = newobject_fromdictionary(p, bd);
    object_free(bd);
    if (!b) return nullptr;
    auto *box = reinterpret_cast<PBox *>(jbox_get_object(b));
    object_attr_setlong(&box->ob, gensym("parameter_enable"), 1);
    *param = param_access_get_parameter(&box->ob);
    if (!*param) return nullptr;
    object_attr_setlong(&(*param)->ob, gensym("parameter_type"), PARAM_TYPE_FLOAT);
    return box;
}

} // namespace

TEST(SnapListPatcher, ChangedParametersMarkTheSnapshotInvalidAndRestoringMendsIt) {
    pbox_class();
    t_dictionary *pd = parse(R"({"rect":[0,0,200,100]})");
    ASSERT_NE(pd, nullptr);
    t_atom a;
    atom_setobj(&a, pd);
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), 1, &a));
    object_free(pd);
    ASSERT_NE(p, nullptr);
    t_snapshotlist *list = snapshotlist_get(p);
    ASSERT_NE(list, nullptr) << "a patcher made from its dictionary has a list";
    EXPECT_EQ(snapshotlist_initial_restore(list), 0);
    t_param_object *param = nullptr;
    PBox *box = add_float_param_box(p, &param);
    ASSERT_NE(box, nullptr);
    // The parameter gets a maximum and a long name, and then its load function runs, before any
    // value is reported.
    object_attr_setfloat(&param->ob, gensym("parameter_mmax"), 127);
    object_attr_setsym(&param->ob, gensym("parameter_longname"), gensym("gain"));
    param_object_loadfn(param);
    drain();
    box->value = 64;
    // Reporting the change tells the parameter system the box now holds 64, so the snapshot taken
    // next records 64.
    object_parameter_value_changed(&box->ob, 0);
    drain();
    object_method_typed(p, gensym("snapshot"), 0, nullptr, nullptr);
    drain();
    ASSERT_EQ(snapshotlist_count(list), 1);
    EXPECT_EQ(object_attr_getlong(p, gensym("snapshotvalid")), 1);
    EXPECT_EQ(reinterpret_cast<long>(object_method(p, gensym("restoreenabled"))), 1);

    // A later change to 10, reported the same way, marks the snapshot invalid.
    box->value = 10;
    object_parameter_value_changed(&box->ob, 0);
    drain();
    EXPECT_EQ(object_attr_getlong(p, gensym("snapshotvalid")), 0);

    std::vector<t_atom> zero{kivo::test::L(0)};
    // Restoring entry 0 writes 64 back into the box and makes the snapshot valid again.
    object_method_typed(p, gensym("restore"), 1, zero.data(), nullptr);
    drain();
    EXPECT_EQ(box->value, 64);
    EXPECT_EQ(object_attr_getlong(p, gensym("snapshotvalid")), 1);

    // Saved with the patcher, under its own keys.
    t_dictionary *d = dictionary_new();
    // The patcher's saved form nests its own dictionary under "patcher", and the list's "snapshot"
    // and "autosave" keys sit inside it.
    object_method(p, gensym("appendtodictionary"), d);
    t_dictionary *inner = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, gensym("patcher"), reinterpret_cast<t_object **>(&inner)), 0);
    EXPECT_TRUE(dictionary_hasentry(inner, gensym("snapshot")));
    EXPECT_TRUE(dictionary_hasentry(inner, gensym("autosave")));
    object_free(d);

    // An untitled patcher freed without a file takes its snapshot files along.
    t_symbol *file = nullptr;
    short path = 0;
    // The file path is resolved before the free, while the entry still exists to give it.
    ASSERT_EQ(snapshot_getfilenameandvol(snapshotlist_snapshot_at(list, 0), &file, &path), 0);
    char full[KIVO_PATH_MAX];
    path_toabsolutesystempath(path, file->name, full);
    object_attr_setsym(p, gensym("name"), gensym("Untitled3"));
    ASSERT_EQ(jpatcher_get_name(p), gensym("Untitled3"));
    object_free(p);
    drain();
    EXPECT_FALSE(std::filesystem::exists(full));
}

TEST(SnapListPatcher, ANewUntitledPatcherTakesSnapshotsAndNamesThemForTheDatabase) {
    pbox_class();
    t_object *p = jpatcher_newdefault();
    ASSERT_NE(p, nullptr);
    t_snapshotlist *list = snapshotlist_get(p);
    ASSERT_NE(list, nullptr) << "a patcher made from no file has a list too";
    t_param_object *param = nullptr;
    PBox *box = add_float_param_box(p, &param);
    ASSERT_NE(box, nullptr);
    object_attr_setsym(&param->ob, gensym("parameter_longname"), gensym("gain"));
    param_object_loadfn(param);
    drain();
    box->value = 5;
    object_parameter_value_changed(&box->ob, 0);
    drain();
    object_method_typed(p, gensym("snapshot"), 0, nullptr, nullptr);
    drain();
    EXPECT_EQ(snapshotlist_count(list), 1);

    // Its name is the origin, "patcher" the type; name and subtype unused.
    t_symbol *name = gensym("x"), *origin = nullptr, *type = nullptr, *subtype = gensym("x");
    // name and subtype start non-null and origin and type start null, so the checks show which
    // out-parameters the call wrote.
    object_method(p, gensym("getsearchdata"), &name, &origin, &type, &subtype);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(origin, jpatcher_get_name(p));
    EXPECT_EQ(type, gensym("patcher"));
    EXPECT_EQ(subtype, nullptr);
    object_free(p);
    drain();
}

// ---- the snapshot messages live on the patcher class

namespace {

// malloc_trim releases free memory first. mallinfo2's uordblks then gives the bytes held in
// allocated blocks.
size_t heap_in_use() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// With null json the patcher is created with no arguments, and so without a list. Otherwise the
// parsed dictionary is passed as one object atom and freed once the patcher exists.
t_object *patcher_from(const char *json) {
    t_dictionary *pd = json ? parse(json) : nullptr;
    t_atom a;
    if (pd) atom_setobj(&a, pd);
    auto *p = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatcher"), pd ? 1 : 0, &a));
    if (pd) object_free(pd);
    return p;
}

TEST(SnapListPatcher, EveryPatcherAnswersTheMessagesWithItsOwnListOrNone) {
    t_object *a = patcher_from(R"({"rect":[0,0,200,100]})");
    t_object *b = patcher_from(R"({"rect":[0,0,200,100],"autosave":1})");
    t_object *none = patcher_from(nullptr); // no dictionary: no list
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(none, nullptr);
    ASSERT_EQ(snapshotlist_get(none), nullptr);

    // The messages reach the list of the patcher they are sent to.
    EXPECT_EQ(object_method(a, gensym("snapshotlist")), snapshotlist_get(a));
    EXPECT_EQ(object_method(b, gensym("snapshotlist")), snapshotlist_get(b));
    EXPECT_NE(snapshotlist_get(a), snapshotlist_get(b));
    // Current 3 is kept and read back even on a's empty list. b keeps its own current, showing the
    // lists are separate.
    object_method(a, gensym("setcurrentsnapshot"), reinterpret_cast<void *>(3));
    EXPECT_EQ(reinterpret_cast<long>(object_method(a, gensym("getcurrentsnapshot"))), 3);
    EXPECT_NE(reinterpret_cast<long>(object_method(b, gensym("getcurrentsnapshot"))), 3);
    // A patcher without a list answers as an empty one and ignores the rest.
    object_method_typed(none, gensym("snapshot"), 0, nullptr, nullptr);
    object_method(none, gensym("setcurrentsnapshot"), reinterpret_cast<void *>(3));
    drain();
    EXPECT_EQ(reinterpret_cast<long>(object_method(none, gensym("getnumsnapshots"))), 0);
    EXPECT_EQ(reinterpret_cast<long>(object_method(none, gensym("restoreenabled"))), 0);
    EXPECT_EQ(reinterpret_cast<long>(object_method(none, gensym("getcurrentsnapshot"))), -1);
    EXPECT_EQ(object_method(none, gensym("snapshotlist")), nullptr);

    // The attributes read and write the patcher's own list.
    EXPECT_EQ(object_attr_getlong(a, gensym("autosave")), 0);
    EXPECT_EQ(object_attr_getlong(b, gensym("autosave")), 1);
    // autosavesnapshot and autosave reach the same setting of each patcher's own list. A change on
    // one patcher leaves the other's untouched.
    object_attr_setlong(a, gensym("autosavesnapshot"), 1);
    EXPECT_EQ(object_attr_getlong(a, gensym("autosave")), 1);
    EXPECT_EQ(object_attr_getlong(b, gensym("autosave")), 1);
    object_attr_setlong(b, gensym("autosave"), 0);
    EXPECT_EQ(object_attr_getlong(a, gensym("autosave")), 1);
    EXPECT_EQ(snapshotlist_get(b)->autosave, 0);
    object_attr_setlong(none, gensym("autosave"), 1); // nowhere to keep it: ignored
    EXPECT_EQ(object_attr_getlong(none, gensym("autosave")), 0);
    // The autosave attribute is styled as an on/off toggle, and snapshotvalid is marked invisible.
    t_object *attr = object_attr_get(a, gensym("autosave"));
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(object_attr_getsym(attr, gensym("style")), gensym("onoff"));
    EXPECT_EQ(object_attr_getlong(object_attr_get(a, gensym("snapshotvalid")), gensym("invisible")), 1);

    object_free(none);
    object_free(b);
    object_free(a);
    drain();
}

TEST(SnapListPatcher, APatcherCarriesNoTablesOfItsOwnForTheSnapshotMessages) {
    const char *json = R"({"rect":[0,0,200,100]})";
    std::vector<t_object *> made;
    // Twenty patchers are made before measuring, so one-time allocations fall outside the measured
    // span.
    for (int i = 0; i < 20; ++i) made.push_back(patcher_from(json));
    constexpr int kPatchers = 300;
    const size_t before = heap_in_use();
    for (int i = 0; i < kPatchers; ++i) made.push_back(patcher_from(json));
    const size_t after = heap_in_use();
    for (t_object *p : made) ASSERT_NE(p, nullptr);
    // The average heap growth in bytes over the 300 measured patchers.
    const double each = static_cast<double>(after - before) / kPatchers;
    std::printf("patcher from a dictionary: %.0f bytes each (%d patchers)\n", each, kPatchers);
    RecordProperty("bytes_per_patcher", static_cast<int>(each));
    // About 17 KB when every patcher was given the 21 messages and 3
    // attributes of its snapshot list one by one; about 6 KB since.
    EXPECT_LT(each, 10.0 * 1024);
    for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
    drain();
}

} // namespace

}  // namespace unit_params_snapshot_list_test
