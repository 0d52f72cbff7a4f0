// The undo history: coalescing of recorded invocations, the undo and redo
// stacks with their serial numbers, and the dictionary form the edit log
// is written in.
#include <string>
#include <vector>

#include "editing_fixture.h"
#include "kivo/atomarray.h"
#include "kivo/stringobj.h"

namespace {

using namespace kivo::test;

// A receiver that logs what invocations send it.
struct Probe {
    // The object header is the whole of a probe; the class is made with sizeof(Probe), so the
    // struct has room for nothing else.
    t_object ob;
};

// One log shared by every probe in the process; SetUp clears it so each test sees only the
// messages its own commands sent.
std::vector<std::string> &sent() {
    static std::vector<std::string> log;
    return log;
}

// Writes each message as one line, the selector then each atom, with symbols by name and any other
// atom as its integer value: set(probe, "undo", 2) logs "set undo 2".
void probe_anything(Probe *, t_symbol *s, long argc, t_atom *argv) {
    std::string line = s->name;
    for (long i = 0; i < argc; ++i) {
        line += ' ';
        if (argv[i].type == AT_SYM) line += argv[i].value.w_sym->name;
        else line += std::to_string(atom_getlong(argv + i));
    }
    sent().push_back(line);
}

t_object *new_probe() {
    // The class is made and registered once, on the first call; the "anything" method with
    // AT_GIMME takes every selector, so "set" and any other message land in probe_anything.
    static t_class *c = [] {
        t_class *k = class_new("undotest_probe", nullptr, nullptr, sizeof(Probe), nullptr, 0);
        class_addmethod(k, as_method(probe_anything), "anything", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// "set <key> <value>": the first atom names the property, so two records
// of one key coalesce.
long match_key(t_invocation *a, t_invocation *b) {
    // Compares keys only and ignores values, so "set a 1" and "set a 3" match; an invocation with
    // no arguments matches nothing.
    return a->argc > 0 && b->argc > 0 && atom_getsym(a->argv) == atom_getsym(b->argv);
}
// gensym returns one pointer per name, so the same key always hashes alike; an invocation without
// arguments hashes to 0.
unsigned long long hash_key(t_invocation *x) {
    return x->argc > 0 ? reinterpret_cast<unsigned long long>(atom_getsym(x->argv)) : 0;
}
// Every key lands on one slot: the match function must sort them out.
unsigned long long hash_collide(t_invocation *) { return 42; }

// For example, set(probe, "a", 3) builds the invocation "set a 3" aimed at probe.
t_invocation *set(t_object *target, const char *key, long value) {
    t_atom av[2] = {Y(key), L(value)};
    return invocation_new(target, gensym("set"), 2, av);
}

// Reads the value atom (the second) of the invocation at that index, or -1 when no invocation is
// there.
long value_of(t_linklist *list, long index) {
    auto *inv = static_cast<t_invocation *>(linklist_getindex(list, index));
    return inv ? static_cast<long>(atom_getlong(inv->argv + 1)) : -1;
}

class UndoHistory : public ::testing::Test {
protected:
    // The undo manager class is set up before any command is made, and each test gets a fresh
    // probe and an empty log.
    void SetUp() override {
        undomanager_initclass();
        probe = new_probe();
        sent().clear();
    }
    void TearDown() override { object_free(probe); }
    t_object *probe = nullptr;
};

TEST_F(UndoHistory, CoalescingKeepsTheFirstUndoAndTheLastDoPerProperty) {
    // The same checks run with a hash by key, with a constant hash and with none, so the result
    // must rest on match_key alone.
    for (t_invocation_hashfn hash : {hash_key, hash_collide, static_cast<t_invocation_hashfn>(nullptr)}) {
        t_undoable_command *c = undoable_command_new("move");
        // Records undo a=1,2,3 and do a=10,20,30; the command should keep undo a=1, which restores
        // the oldest state, and do a=30, which is the newest.
        for (long v : {1, 2, 3}) {
            undoable_command_add_undo_invocation(c, set(probe, "a", v), match_key, hash);
            undoable_command_add_do_invocation(c, set(probe, "a", v * 10), match_key, hash);
        }
        undoable_command_add_undo_invocation(c, set(probe, "b", 7), match_key, hash);
        undoable_command_add_do_invocation(c, set(probe, "b", 70), match_key, hash);
        // Keys a and b leave one entry each in both lists.
        ASSERT_EQ(linklist_getsize(c->undo_invocations), 2);
        ASSERT_EQ(linklist_getsize(c->do_invocations), 2);
        // The undo list runs the last recorded first.
        EXPECT_EQ(value_of(c->undo_invocations, 0), 7);
        EXPECT_EQ(value_of(c->undo_invocations, 1), 1);
        // The do list keeps recorded order: a's 30, then b's 70.
        EXPECT_EQ(value_of(c->do_invocations, 0), 30);
        EXPECT_EQ(value_of(c->do_invocations, 1), 70);
        object_free(c);
    }
}

TEST_F(UndoHistory, WithoutAMatchFunctionEveryRecordStays) {
    // A null name reads back as an empty string.
    t_undoable_command *c = undoable_command_new(nullptr);
    EXPECT_STREQ(c->name, "");
    for (long v : {1, 2}) undoable_command_add_undo_invocation(c, set(probe, "a", v), nullptr, nullptr);
    EXPECT_EQ(linklist_getsize(c->undo_invocations), 2);
    // With no match function both records stay, and the later one, value 2, comes first.
    EXPECT_EQ(value_of(c->undo_invocations, 0), 2);
    object_free(c);
}

TEST_F(UndoHistory, UndoAndRedoMoveCommandsBetweenTheStacksKeepingTheirSerials) {
    // The two pushes take serials 1 and 2.
    t_undomanager *m = undomanager_new(nullptr);
    for (long v : {1, 2}) {
        t_undoable_command *c = undoable_command_new(v == 1 ? "first" : "second");
        undoable_command_add_do_invocation(c, set(probe, "do", v), nullptr, nullptr);
        undoable_command_add_undo_invocation(c, set(probe, "undo", v), nullptr, nullptr);
        undomanager_pushundoablecommand(m, c);
    }
    EXPECT_EQ(undomanager_topserialnumber(m), 2);
    // undo returns 0 when a command ran and -1 on an empty stack; undos run newest first, which is
    // why "set undo 2" is logged before "set undo 1".
    EXPECT_EQ(undomanager_undo(m), 0);
    EXPECT_EQ(undomanager_undo(m), 0);
    EXPECT_EQ(undomanager_undo(m), -1) << "an empty undo stack";
    EXPECT_EQ(sent(), (std::vector<std::string>{"set undo 2", "set undo 1"}));
    EXPECT_EQ(undomanager_topserialnumber(m), 0) << "the saved serial, with every command undone";
    EXPECT_STREQ(undomanager_topredoname(m), "first");
    // Redo moves "first" back with its own serial 1 instead of taking a new one.
    EXPECT_EQ(undomanager_redo(m), 0);
    EXPECT_EQ(undomanager_topserialnumber(m), 1);
    EXPECT_EQ(undomanager_inside_undo_or_redo(m), 0);

    // A new push drops what could be redone, and takes the next serial.
    t_undoable_command *c = undoable_command_new("third");
    undoable_command_add_do_invocation(c, set(probe, "do", 3), nullptr, nullptr);
    // This push takes serial 3, not 2, because serials keep counting past the dropped "second".
    undomanager_pushundoablecommand(m, c);
    EXPECT_EQ(undomanager_canredo(m), 0);
    EXPECT_EQ(undomanager_topserialnumber(m), 3);
    EXPECT_STREQ(undomanager_topundoname(m), "third");
    object_free(m);
}

TEST_F(UndoHistory, TheListsRunWithTheManagerInsideAndCurrentSet) {
    t_undomanager *m = undomanager_new(nullptr);
    struct Seen {
        t_undomanager *m;
        long inside_undo = -1, inside_either = -1;
        t_undoable_command *current = nullptr;
    };
    // Static so the captureless Watch::fn can reach it; it is reset to this test's manager each
    // run.
    static Seen seen{};
    seen = Seen{m};
    struct Watch {
        t_object ob;
        // Samples the manager's state while an undo or redo is running the invocation.
        static void fn(Watch *, t_symbol *, long, t_atom *) {
            seen.inside_undo = undomanager_insideundo(seen.m);
            seen.inside_either = undomanager_inside_undo_or_redo(seen.m);
            seen.current = undomanager_currentcommand(seen.m);
        }
    };
    static t_class *wc = [] {
        t_class *k = class_new("undotest_watch", nullptr, nullptr, sizeof(Watch), nullptr, 0);
        class_addmethod(k, as_method(Watch::fn), "look", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *w = static_cast<t_object *>(object_alloc(wc));
    t_undoable_command *c = undoable_command_new("step");
    undoable_command_add_undo_invocation(c, invocation_new(w, gensym("look"), 0, nullptr), nullptr, nullptr);
    undoable_command_add_do_invocation(c, invocation_new(w, gensym("look"), 0, nullptr), nullptr, nullptr);
    undomanager_pushundoablecommand(m, c);
    undomanager_undo(m);
    // During undo, insideundo is 1 and currentcommand is the command being run.
    EXPECT_EQ(seen.inside_undo, 1);
    EXPECT_EQ(seen.current, c);
    undomanager_redo(m);
    // During redo, insideundo is 0 while inside_undo_or_redo is 1, and currentcommand is cleared
    // once redo returns.
    EXPECT_EQ(seen.inside_undo, 0);
    EXPECT_EQ(seen.inside_either, 1);
    EXPECT_EQ(undomanager_currentcommand(m), nullptr);
    object_free(m);
    object_free(w);
}

TEST_F(UndoHistory, CloningCopiesObjectAtomsAndAppendingOtherUndoListsKeepsTheirOrder) {
    // A string object atom: the clone must hold its own copy, a different pointer with the same
    // text, so both invocations can be freed on their own.
    t_atom av[2] = {Y("text"), O(string_new("hello"))};
    t_invocation *inv = invocation_new(probe, gensym("entertext"), 2, av);
    t_invocation *copy = invocation_clone(inv);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->argv[1].value.w_obj, inv->argv[1].value.w_obj);
    EXPECT_STREQ(string_getptr(reinterpret_cast<t_string *>(copy->argv[1].value.w_obj)), "hello");
    object_free(inv);
    object_free(copy);

    t_undoable_command *saved = undoable_command_new("savetext");
    undoable_command_add_undo_invocation(saved, set(probe, "x", 1), nullptr, nullptr);
    // The undo list puts the later record first, so saved holds x=2 then x=1.
    undoable_command_add_undo_invocation(saved, set(probe, "x", 2), nullptr, nullptr); // runs first
    t_undoable_command *c = undoable_command_new("typing");
    undoable_command_add_undo_invocation(c, set(probe, "y", 9), nullptr, nullptr);
    // saved's entries land ahead of c's own y=9 in their order 2 then 1, so on undo they run
    // before it.
    undoable_command_append_command_undo_invocations(c, saved);
    ASSERT_EQ(linklist_getsize(c->undo_invocations), 3);
    EXPECT_EQ(value_of(c->undo_invocations, 0), 2);
    EXPECT_EQ(value_of(c->undo_invocations, 1), 1);
    EXPECT_EQ(value_of(c->undo_invocations, 2), 9);
    object_free(saved);
    object_free(c);
}

// The dictionary form round-trips names, serials and every kind of atom,
// skips entries that are not invocations, and restarts the serials.
TEST_F(UndoHistory, TheDictionaryFormRoundTripsAndSkipsWhatIsNotACommand) {
    t_undomanager *m = undomanager_new(nullptr);
    t_dictionary *moniker = dictionary_new();
    dictionary_appendsym(moniker, gensym("type"), gensym("jbox"));
    dictionary_appendsym(moniker, gensym("id"), gensym("obj-3"));
    // One atom of each kind the dictionary form must carry: symbol, long, dictionary object and
    // float.
    t_atom av[4] = {Y("patching_rect"), L(1), O(moniker), F(12.5)};
    t_undoable_command *c = undoable_command_new("Move");
    undoable_command_add_do_invocation(c, invocation_new(probe, gensym("setboxrect"), 4, av), nullptr, nullptr);
    undomanager_pushundoablecommand(m, c);
    t_undoable_command *c2 = undoable_command_new("Later");
    undoable_command_add_do_invocation(c2, set(probe, "a", 1), nullptr, nullptr);
    undomanager_pushundoablecommand(m, c2);
    // Undoing "Later" puts it on the redo stack, so both stacks get written.
    undomanager_undo(m);

    t_dictionary *d = dictionary_new();
    ASSERT_EQ(undomanager_appendtodictionary(m, d, 1), 0);
    t_undomanager *back = undomanager_new(nullptr);
    ASSERT_EQ(undomanager_fromdictionary(back, d), 0);
    EXPECT_STREQ(undomanager_topundoname(back), "Move");
    EXPECT_STREQ(undomanager_topredoname(back), "Later");
    auto *top = static_cast<t_undoable_command *>(linklist_getindex(back->undostack, 0));
    // The read-back command keeps its serial 1.
    EXPECT_EQ(top->serialnumber, 1);
    auto *inv = static_cast<t_invocation *>(linklist_getindex(top->do_invocations, 0));
    ASSERT_NE(inv, nullptr);
    EXPECT_EQ(inv->selector, gensym("setboxrect"));
    ASSERT_EQ(inv->argc, 4);
    EXPECT_EQ(atom_getsym(inv->argv), gensym("patching_rect"));
    EXPECT_DOUBLE_EQ(atom_getfloat(inv->argv + 3), 12.5);
    ASSERT_EQ(inv->argv[2].type, AT_OBJ);
    // Monikers are compared by content, since the read-back atom holds a different dictionary.
    EXPECT_TRUE(jpatcher_comparemonikers(inv->argv[2].value.w_obj, &moniker->ob));
    object_free(back);
    object_free(d);

    // A stack whose elements are not all commands, read over a history.
    d = dictionary_new();
    // A hand-built history: saved serial 5 and an undo stack of a long, which is not a command,
    // and an empty dictionary.
    t_dictionary *u = dictionary_new();
    dictionary_appendlong(u, gensym("savedserialnumber"), 5);
    t_dictionary *good = dictionary_new();
    t_atom stack[2] = {L(3), O(good)};
    dictionary_appendatoms(u, gensym("undostack"), 2, stack);
    dictionary_appenddictionary(d, gensym("undo"), &u->ob);
    // Read over m, which still held "Move" and "Later": afterwards it has only the one command and
    // nothing to redo.
    ASSERT_EQ(undomanager_fromdictionary(m, d), 0);
    EXPECT_EQ(linklist_getsize(m->undostack), 1);
    EXPECT_EQ(undomanager_canredo(m), 0);
    // The empty dictionary becomes a command whose name is empty.
    EXPECT_STREQ(undomanager_topundoname(m), "") << "a command without a name";
    t_undoable_command *next = undoable_command_new("next");
    undoable_command_add_do_invocation(next, set(probe, "a", 1), nullptr, nullptr);
    undomanager_pushundoablecommand(m, next);
    // Serials resume from the saved 5, so the next push is 6.
    EXPECT_EQ(next->serialnumber, 6) << "the saved serial plus one";
    object_free(d);

    t_dictionary *none = dictionary_new();
    // A dictionary without an "undo" entry gives -1.
    EXPECT_EQ(undomanager_fromdictionary(m, none), -1);
    object_free(none);
    object_free(m);
}

} // namespace
