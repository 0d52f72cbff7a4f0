// Iteration, traversal, find and the patcher's small queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/hashtab.h"
#include "patcher/patcher_queries.h"
#include "patcher_edit_support.h"
#include "kernel/msgdebug_internal.h"
#include "kernel/inout_internal.h"
#include "boxes/jpatchline.h"

namespace {

using namespace kivo::test::edit;
using kivo::test::L;
using kivo::test::O;
using kivo::test::S;
using kivo::test::Y;

// Fixture for the query tests; with_subpatcher builds a two-level patcher, and ids turns an atom
// array from jpatcher_find into plain strings for comparison.
class Queries : public EditTest {
protected:
    // The patcher holds "a", "b" and a "p" box whose subpatcher holds
    // "s1" and "s2".
    t_object *with_subpatcher() {
        // The two plain boxes are loaded first and the subpatcher box is added afterwards, so the
        // top level ends up with three boxes.
        load({box("a"), box("b")});
        t_object *p = subpatcher_box("sub", {box("s1"), box("s2")});
        // Returns the patcher inside the "sub" box rather than the box itself; null only if the
        // box could not be made, which every caller asserts against.
        return p ? jbox_get_object(p) : nullptr;
    }
    // Reads each atom as a symbol; with n of 0 the loop never runs, so a null av is fine in that
    // case.
    static std::vector<std::string> ids(long n, t_atom *av) {
        std::vector<std::string> out;
        for (long i = 0; i < n; ++i) out.push_back(atom_getsym(av + i)->name);
        return out;
    }
};

// Iteration callback: the user data points at a long counter, and returning 0 tells
// jpatcher_iterate to keep walking.
long count_cb(void *n, t_object *) {
    ++*static_cast<long *>(n);
    return 0;
}

// A function-local static lets record_cb log visits without using its user data; it outlives each
// test, so every test clears it before a walk.
std::vector<t_object *> &visits() {
    static std::vector<t_object *> v;
    return v;
}

// Traversal callbacks take the patcher first and the user data second, the reverse of the iterate
// callback; returning 0 keeps the traversal going.
long record_cb(t_object *p, void *) {
    visits().push_back(p);
    return 0;
}

TEST_F(Queries, IterationDescendsOnlyWhenAsked) {
    t_object *sub = with_subpatcher();
    ASSERT_NE(sub, nullptr);
    long n = 0;
    // With no flags only the top-level boxes are counted (a, b, sub = 3); adding DESCEND also
    // reaches s1 and s2, giving 5.
    jpatcher_iterate(patcher_, count_cb, &n, 0, nullptr);
    EXPECT_EQ(n, 3);
    n = 0;
    jpatcher_iterate(patcher_, count_cb, &n, JPATCHER_ITER_DESCEND, nullptr);
    EXPECT_EQ(n, 5);
    // A stop inside the subpatcher reports the box that holds it.
    t_object *stopped = nullptr;
    // The lambda returns 1 on box s2; with ITER_BOX the out-parameter gets the top-level box that
    // holds the stop, not s2 itself.
    jpatcher_iterate(
        patcher_, [](void *, t_object *o) -> long { return jbox_get_id(o) == gensym("s2"); }, nullptr,
        JPATCHER_ITER_DESCEND | JPATCHER_ITER_BOX, &stopped);
    EXPECT_EQ(stopped, at("sub"));
}

TEST_F(Queries, TraversalSkipsFilesAndRunsPostOrder) {
    t_object *sub = with_subpatcher();
    ASSERT_NE(sub, nullptr);
    visits().clear();
    long result = 0;
    // Traversal visits patchers, not boxes, so there are just two entries, and post-order puts the
    // subpatcher before its parent.
    jpatcher_traverse_flags(patcher_, record_cb, nullptr, &result, JPATCHER_TRAV_POSTORDER);
    EXPECT_EQ(visits(), (std::vector<t_object *>{sub, patcher_}));
    EXPECT_EQ(result, 0);

    // A nonzero path marks the subpatcher as file-backed so SKIPFILES leaves it out; it is reset
    // to 0 so the subpatcher again counts as having no file.
    jpatcher_cast(sub)->path = 7;  // as if it had a file of its own
    visits().clear();
    jpatcher_traverse_flags(patcher_, record_cb, nullptr, &result, JPATCHER_TRAV_SKIPFILES);
    EXPECT_EQ(visits(), (std::vector<t_object *>{patcher_}));
    jpatcher_cast(sub)->path = 0;
}

TEST_F(Queries, TraverseUniqueVisitsAPatcherOnce) {
    ASSERT_NE(with_subpatcher(), nullptr);
    // The table records visited patchers across calls; NOFREE keeps freeing the table from freeing
    // the patchers stored in it.
    t_hashtab *seen = hashtab_new(0);
    hashtab_flags(seen, HASHTAB_FLAG_NOFREE);
    visits().clear();
    long result = 0;
    jpatcher_traverseunique(patcher_, record_cb, nullptr, seen, &result);
    EXPECT_EQ(visits().size(), 2u);
    // The same table is passed again, so both patchers already count as seen and nothing new is
    // visited.
    jpatcher_traverseunique(patcher_, record_cb, nullptr, seen, &result);
    EXPECT_EQ(visits().size(), 2u);
    object_free(seen);
}

// jpatcher_find puts matching boxes of this patcher in found, and reports hits inside subpatchers
// only as (patcherid, count) pairs.
TEST_F(Queries, FindCollectsOwnHitsAndCountsHitsBelow) {
    t_object *sub = with_subpatcher();
    ASSERT_NE(sub, nullptr);
    struct Case {
        const char *text;
        long flags;
        std::vector<std::string> direct;
        long below; // hits in the subpatcher
    };
    // Class search ignores case and matches substrings unless MATCHCASE or WHOLE is set; WHOLE
    // needs the full "kvt_edbox". "jpatch" hits the subpatcher box itself, TEXT never matches
    // class names, and empty text finds nothing.
    const std::vector<Case> cases = {
        {"edbox", JPATCHER_FIND_CLASS, {"a", "b"}, 2},
        {"EDBOX", JPATCHER_FIND_CLASS, {"a", "b"}, 2},
        {"EDBOX", JPATCHER_FIND_CLASS | JPATCHER_FIND_MATCHCASE, {}, 0},
        {"edbox", JPATCHER_FIND_CLASS | JPATCHER_FIND_WHOLE, {}, 0},
        {"kvt_edbox", JPATCHER_FIND_CLASS | JPATCHER_FIND_WHOLE, {"a", "b"}, 2},
        {"jpatch", JPATCHER_FIND_CLASS, {"sub"}, 0},
        {"edbox", JPATCHER_FIND_TEXT, {}, 0},
        {"", JPATCHER_FIND_CLASS, {}, 0},
    };
    for (const Case &k : cases) {
        // Seeded with -1 so the checks prove that find wrote both counts.
        long n = -1, pn = -1;
        t_atom *found = nullptr, *pairs = nullptr;
        ASSERT_EQ(jpatcher_find(patcher_, k.text, k.flags, &n, &found, &pn, &pairs), 0);
        EXPECT_EQ(ids(n, found), k.direct) << k.text << " " << k.flags;
        // One subpatcher means exactly one pair: its patcherid followed by the number of hits
        // inside it.
        if (k.below) {
            ASSERT_EQ(pn, 1) << k.text;
            EXPECT_EQ(atom_getsym(pairs), jpatcher_cast(sub)->patcherid);
            EXPECT_EQ(atom_getlong(pairs + 1), k.below);
        } else {
            EXPECT_EQ(pn, 0) << k.text << " " << k.flags;
        }
        // Both arrays are allocated by find and belong to the caller.
        if (found) sysmem_freeptr(found);
        if (pairs) sysmem_freeptr(pairs);
    }
    long n = 0, pn = 0;
    t_atom *found = nullptr, *pairs = nullptr;
    // A null search text or a null count pointer makes find fail with -1.
    EXPECT_EQ(jpatcher_find(patcher_, nullptr, 1, &n, &found, &pn, &pairs), -1);
    EXPECT_EQ(jpatcher_find(patcher_, "a", 1, nullptr, &found, &pn, &pairs), -1);
}

TEST_F(Queries, FindMatchesScriptingNamesAndBoxText) {
    // The varname "Volume" matches "volume", so varname search ignores case; adding TEXT also
    // picks up the text box, giving 2 hits.
    load({box("a", 10, 10, R"(,"varname":"Volume")"), box("b")});
    t_jbox *text = make(R"({"id":"t","text":"hello volume"})", nullptr, "kvt_textbox");
    ASSERT_NE(text, nullptr);
    long n = 0, pn = 0;
    t_atom *found = nullptr, *pairs = nullptr;
    ASSERT_EQ(jpatcher_find(patcher_, "volume", JPATCHER_FIND_VARNAME, &n, &found, &pn, &pairs), 0);
    EXPECT_EQ(ids(n, found), (std::vector<std::string>{"a"}));
    sysmem_freeptr(found);
    ASSERT_EQ(jpatcher_find(patcher_, "volume", JPATCHER_FIND_VARNAME | JPATCHER_FIND_TEXT, &n, &found, &pn,
                            &pairs), 0);
    EXPECT_EQ(n, 2);
    sysmem_freeptr(found);
}

// Excluding an item that is on the included list only removes it from that list; a second exclude
// adds it to the excluded list, and a third adds no duplicate.
TEST_F(Queries, ToolbarItemsMoveBetweenTheLists) {
    jpatcher_includetoolbaritem(patcher_, S("grid"));
    ASSERT_NE(px()->toolbar_included, nullptr);
    EXPECT_EQ(linklist_getsize(px()->toolbar_included), 1);
    // Excluding an included item only takes it off the included list.
    object_method(patcher_, S("excludetoolbaritem"), S("grid"));
    EXPECT_EQ(linklist_getsize(px()->toolbar_included), 0);
    EXPECT_TRUE(!px()->toolbar_excluded || linklist_getsize(px()->toolbar_excluded) == 0);
    object_method(patcher_, S("excludetoolbaritem"), S("grid"));
    ASSERT_NE(px()->toolbar_excluded, nullptr);
    EXPECT_EQ(linklist_getsize(px()->toolbar_excluded), 1);
    EXPECT_EQ(linklist_getindex(px()->toolbar_excluded, 0), S("grid"));
    // Again: not twice.
    object_method(patcher_, S("excludetoolbaritem"), S("grid"));
    EXPECT_EQ(linklist_getsize(px()->toolbar_excluded), 1);
}

TEST_F(Queries, SubpatcherParentAndHolderQueries) {
    t_object *sub = with_subpatcher();
    ASSERT_NE(sub, nullptr);
    // Index 0 yields patcher_ itself; index 1 yields null in this patcher.
    EXPECT_EQ(object_method(patcher_, S("subpatcher"), reinterpret_cast<void *>(0), nullptr), patcher_);
    EXPECT_EQ(object_method(patcher_, S("subpatcher"), reinterpret_cast<void *>(1), nullptr), nullptr);
    t_object *out = nullptr;
    // Asked from the subpatcher, getvnewobj gives the box holding it and getvnewobjparent the
    // patcher that holds that box; a top-level patcher has neither.
    object_method(sub, S("getvnewobj"), &out);
    EXPECT_EQ(out, at("sub"));
    object_method(sub, S("getvnewobjparent"), &out);
    EXPECT_EQ(out, patcher_);
    object_method(patcher_, S("getvnewobjparent"), &out);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(jpatcher_getparentpatcher(sub), patcher_);
    // parent starts non-null so the check shows that getparent wrote null.
    void *parent = &out;
    object_method(sub, S("getparent"), &parent);
    EXPECT_EQ(parent, nullptr);
    long compiled = -1;
    // The flag is stored as a boolean: 5 reads back as 1.
    object_method(patcher_, S("setcompiledflag"), reinterpret_cast<void *>(5));
    object_method(patcher_, S("getcompiledflag"), &compiled);
    EXPECT_EQ(compiled, 1);
}

// Minimal object whose class logs each refpatcher and derefpatcher call, so the test can see how
// the patcher holds on to its chain.
struct Chain {
    t_object ob;
    std::vector<std::string> *log;
};
void chain_ref(Chain *x, t_object *) { x->log->push_back("ref"); }
void chain_deref(Chain *x, t_object *) { x->log->push_back("deref"); }

// The class is built once through a static initializer and registered under "nobox" so that
// object_alloc can make instances; its methods are AT_CANT, so they are reached only through
// object_method.
t_class *chain_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_dspchain", nullptr, nullptr, sizeof(Chain), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(chain_ref), "refpatcher", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(chain_deref), "derefpatcher", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Queries, SignalChainIsFoundUpTheHoldingBoxes) {
    t_object *sub = with_subpatcher();
    ASSERT_NE(sub, nullptr);
    std::vector<std::string> log1, log2;
    auto *c1 = static_cast<Chain *>(object_alloc(chain_class()));
    auto *c2 = static_cast<Chain *>(object_alloc(chain_class()));
    c1->log = &log1;
    c2->log = &log2;
    // found starts non-null to show it is reset to null when no chain exists up the hierarchy.
    t_object *found = &c2->ob;
    EXPECT_EQ(jpatcher_getdspchain(sub, &found), nullptr);
    EXPECT_EQ(found, nullptr);
    object_method(patcher_, S("setdspchain"), &c1->ob);
    EXPECT_EQ(jpatcher_getdspchain(sub, nullptr), &c1->ob);
    // Replacing the chain derefs the old one and refs the new one: log1 reads ref then deref,
    // while log2 has only ref.
    object_method(patcher_, S("setdspchain"), &c2->ob);
    EXPECT_EQ(log1, (std::vector<std::string>{"ref", "deref"}));
    EXPECT_EQ(log2, (std::vector<std::string>{"ref"}));
    // A patcher made inside another, not in a box, follows its creation parent.
    t_object *loose = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    jpatcher_cast(loose)->creation_parent = patcher_;
    EXPECT_EQ(jpatcher_getdspchain(loose, nullptr), &c2->ob);
    object_free(loose);
    // The chain is cleared before c1 and c2 are freed, so the patcher no longer points at them.
    object_method(patcher_, S("setdspchain"), nullptr);
    object_free(&c1->ob);
    object_free(&c2->ob);
}

// Checks setrock with two atoms, whose values turn out to be enabled and descend: {0,0} disables
// "a" and leaves s1 at -1 (never set), while {1,1} also reaches s2.
TEST_F(Queries, SetrockEnablesObjectsAndDescendsOnRequest) {
    t_object *sub = with_subpatcher();
    ASSERT_NE(sub, nullptr);
    auto enabled = [&](const char *id, t_object *in) { return reinterpret_cast<EdBox *>(at(id, in))->enabled; };
    t_atom off[2] = {L(0), L(0)};
    object_method(patcher_, S("setrock"), reinterpret_cast<void *>(2), off);
    EXPECT_EQ(enabled("a", nullptr), 0);
    EXPECT_EQ(enabled("s1", sub), -1);
    t_atom on[2] = {L(1), L(1)};
    object_method(patcher_, S("setrock"), reinterpret_cast<void *>(2), on);
    EXPECT_EQ(enabled("a", nullptr), 1);
    EXPECT_EQ(enabled("s2", sub), 1);
}

// A break on a cord into the third inlet: the debugger stops with the box's
// object as destination, makes the cord pulsate while stopped and stops
// the pulsing when stepped on.
struct StopWatch {
    // dst is captured only once; pulsating stays -1 until the break has been seen.
    t_object *dst = nullptr;
    long pulsating = -1, refused = 0;
    t_object *cord = nullptr;
    t_object *patcher = nullptr;
    void *qelem = nullptr;
    // Polls from the queue: it re-arms its qelem until the debugger is in its trace loop, then
    // captures the stop once and steps on. It does not re-arm after stepping, which ends the
    // polling.
    static void pass(void *arg, void *) {
        auto *w = static_cast<StopWatch *>(arg);
        if (g_msg_debug_intraceloop.load() && !w->dst) {
            t_msg_stack *stack = msg_stack_current();
            w->dst = stack->top ? stack->top->dst : nullptr;
            w->pulsating = jpatchline_cast(w->cord)->pulsate;
            // Closing the patcher is refused while its box is in flight.
            w->refused = jpatcher_forbidclose(w->patcher) != nullptr;
            msg_debug_step();
            return;
        }
        sysqelem_set(w->qelem);
    }
};

TEST_F(Queries, ABreakOnACordStopsAtTheReceivingObjectAndPulsesTheCord) {
    // Inlet index 2 is the third of the three inlets given to b.
    load({box("a"), box("b", 100, 100, R"(,"ins":3)")}, {cord("a", 0, "b", 2)});
    t_jpatchline *line = nullptr;
    // The loop keeps the last cord in the list; there is only one.
    for (t_object *o = jpatcher_get_firstline(patcher_); o; o = jpatchline_get_nextline(o)) line = jpatchline_cast(o);
    ASSERT_NE(line, nullptr);
    auto *o = static_cast<t_outlet *>(jbox_getoutlet(jbox_cast(at("a")), 0));
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->connections, nullptr);
    // The breakpoint goes on the connection from a's outlet 0 to its single receiver.
    outlet_addmonitor(o, nullptr, o->connections->receiver, nullptr, DLL_FLAG_BREAKPOINT);
    StopWatch w;
    w.cord = &line->ob;
    w.patcher = patcher_;
    // The qelem is armed before the send, so pass can run while the message is held at the
    // breakpoint.
    w.qelem = sysqelem_new(&w, &StopWatch::pass);
    sysqelem_set(w.qelem);
    kivo::test::PostCapture posts;
    trace_enable(1);
    send("a", 0, 5);
    trace_enable(0);
    object_free(w.qelem);
    EXPECT_EQ(w.dst, jbox_get_object(at("b")));
    EXPECT_EQ(w.pulsating, 1);
    EXPECT_EQ(w.refused, 1);
    EXPECT_EQ(line->pulsate, 0) << "stepping on stops the pulsing";
    // Once the message has finished, no stack entries remain.
    EXPECT_EQ(msg_stack_objectcount(), 0);
}

// jpatcher_forbidclose checks the message stack for a destination object that belongs to this
// patcher; a source from another patcher doesn't count.
TEST_F(Queries, CloseIsForbiddenWhileTheDebuggerHoldsAnObject) {
    load({box("a"), box("b")});
    EXPECT_EQ(jpatcher_forbidclose(patcher_), nullptr);
    t_object *other = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    t_msg_stack *stack = msg_stack_current();
    // A node is pushed by hand; only setting its dst to b's object makes the close be refused.
    t_msg_stack_node *node = msg_stack_push(stack, nullptr, S("bang"), 0, nullptr);
    ASSERT_NE(node, nullptr);
    node->src = other;
    EXPECT_EQ(jpatcher_forbidclose(patcher_), nullptr);
    node->dst = jbox_get_object(at("b"));
    {
        kivo::test::PostCapture posts;
        EXPECT_EQ(jpatcher_forbidclose(patcher_), jbox_get_object(at("b")));
        bool told = false;
        for (auto &e : posts.take())
            told |= e.text.find("patcher cannot be closed because objects are in use by debugger") != std::string::npos;
        EXPECT_TRUE(told);
    }
    // After the node is popped, nothing from this patcher is in use and closing is allowed again.
    msg_stack_pop(stack);
    EXPECT_EQ(jpatcher_forbidclose(patcher_), nullptr);
    object_free(other);
}

// The atoms are joined with spaces into one message: "cannot open 3".
TEST_F(Queries, ErrorJoinsItsAtomsIntoOneText) {
    kivo::test::PostCapture posts;
    t_atom av[3] = {Y("cannot"), Y("open"), L(3)};
    EXPECT_EQ(jpatcher_error(patcher_, S("error"), 3, av), 0);
    bool seen = false;
    for (auto &e : posts.take()) seen |= e.text.find("cannot open 3") != std::string::npos;
    EXPECT_TRUE(seen);

    t_dictionary *d = kivo::test::boxes::json(R"({"message":"cannot open 3"})");
    // The callback needs the whole message: the prefix "cannot open" does not match.
    EXPECT_TRUE(jpatcher_match_obstrusive_cb(d, "cannot open 3"));
    EXPECT_FALSE(jpatcher_match_obstrusive_cb(d, "cannot open"));
    object_free(d);
}

} // namespace

namespace {

using namespace kivo::test::edit;

// Fixture for the walk-order tests of jpatcher_iterate.
class Iterate : public EditTest {};

TEST_F(Iterate, SelfFlagReachesEverySubpatcherAndAStopThereEndsTheWalk) {
    load({box("a")});
    t_object *holder = subpatcher_box("sub", {kivo::test::edit::box("s1")});
    ASSERT_NE(holder, nullptr);
    t_object *sub = jbox_get_object(holder);
    std::vector<t_object *> seen;
    auto record = [](void *v, t_object *o) -> long {
        static_cast<std::vector<t_object *> *>(v)->push_back(o);
        return 0;
    };
    // SELF reports patcher_ first; with BOX and DESCEND each holder box comes before its
    // subpatcher and that subpatcher's boxes.
    jpatcher_iterate(patcher_, record, &seen, JPATCHER_ITER_SELF | JPATCHER_ITER_DESCEND | JPATCHER_ITER_BOX, nullptr);
    // A new box goes in at the rear: the holder comes before "a".
    EXPECT_EQ(seen, (std::vector<t_object *>{patcher_, holder, sub, at("s1", sub), at("a")}));

    // Stopping at the subpatcher itself reports the box that holds it.
    struct Stop {
        t_object *at;
        long calls;
    } stop{sub, 0};
    t_object *stopped = nullptr;
    // The walk stops on the third call (patcher_, holder, sub) and returns null, while stopped
    // gets the holding box.
    t_object *r = jpatcher_iterate(
        patcher_,
        [](void *v, t_object *o) -> long {
            auto *st = static_cast<Stop *>(v);
            ++st->calls;
            return o == st->at;
        },
        &stop, JPATCHER_ITER_SELF | JPATCHER_ITER_DESCEND | JPATCHER_ITER_BOX, &stopped);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(stopped, holder);
    EXPECT_EQ(stop.calls, 3);
}

} // namespace

namespace {

using kivo::test::S;

// An object-defaults stand-in: makes a prototype dictionary per class name
// and counts how often it was asked.
struct Defaults {
    t_object ob;
    long asked;
};

// Counts each request and returns a fresh dictionary that names the requested class.
t_dictionary *defaults_create(Defaults *x, t_symbol *name) {
    ++x->asked;
    t_dictionary *d = dictionary_new();
    dictionary_appendsym(d, gensym("kivoclass"), name);
    return d;
}

// Made once and registered under "nobox" so that object_alloc can create the object the test
// stores on the patcher.
t_class *defaults_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_defaults", nullptr, nullptr, sizeof(Defaults), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(defaults_create), "createoverridenprototype", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Queries, OverriddenPrototypesAreMadeOncePerClassAndNameThePatcher) {
    // With no "defaults" object stored on the patcher, there is no prototype.
    EXPECT_EQ(jpatcher_getoverriddenprototype(patcher_, S("slider")), nullptr);
    auto *defs = static_cast<Defaults *>(object_alloc(defaults_class()));
    object_obex_store(patcher_, S("defaults"), &defs->ob);
    // The slider prototype is made once and cached; dial makes a second, so asked ends at 2. The
    // dictionary also gets "#P" set to the patcher.
    t_dictionary *slider = jpatcher_getoverriddenprototype(patcher_, S("slider"));
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(jpatcher_getoverriddenprototype(patcher_, S("slider")), slider);
    EXPECT_NE(jpatcher_getoverriddenprototype(patcher_, S("dial")), slider);
    EXPECT_EQ(defs->asked, 2);
    t_object *p = nullptr;
    dictionary_getobject(slider, S("#P"), &p);
    EXPECT_EQ(p, patcher_);
}

TEST_F(Queries, ContextMenuOfAnAbstractionOffersItsOriginal) {
    t_object *holder = subpatcher_box("sub", {});
    ASSERT_NE(holder, nullptr);
    t_jpatcher *sub = jpatcher_cast(jbox_get_object(holder));
    ASSERT_NE(sub, nullptr);
    // Marks the subpatcher as an abstraction; the menu text drops the brackets from its name.
    sub->abstraction = 1;
    sub->name = S("[synth.kivopat]");
    long choice = 0, count = 0;
    t_atom *items = nullptr;
    ASSERT_EQ(jpatcher_contextmenu(&sub->ob, &choice, &count, &items), 0);
    EXPECT_EQ(choice, 1);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(atom_getsym(items)->name, "Open Original \"synth.kivopat\"");
    sysmem_freeptr(items);
    // Once edited in place it is no longer offered; a top-level patcher has no menu.
    sub->editedabstraction = 1;
    choice = 0;
    ASSERT_EQ(jpatcher_contextmenu(&sub->ob, &choice, &count, &items), 0);
    EXPECT_EQ(choice, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(jpatcher_contextmenu(patcher_, &choice, &count, &items), -1);
}

} // namespace
