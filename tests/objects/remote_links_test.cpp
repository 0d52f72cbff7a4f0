// pvar (linked to the box of its patcher with a scripting name, relinked
// as names change, never left holding a freed object's outlets) and grab
// (borrows a target's outlets for one message: connected, named, or every
// object a bus's receives feed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivo/newobject.h"
#include "objects/through.h"
#include "objects_support.h"
#include "patcher/jpatcher.h"

namespace unit_objects_remote_links_test {

namespace {

using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::objects::make;
using kivo::test::objects::Taps;

// Three outlets; a bang sends 3, 2 and 1 out of them, right to left, and
// any other message is noted and sent as 9 out of the left one.
struct Trio {
    // The object header comes first, so a Trio pointer is also a t_object pointer.
    t_object ob;
    // out[i] is outlet i counting from the left, as taps on outlets 0 and 2 hearing 1 and 3 show;
    // the loop in the constructor makes them rightmost first.
    void *out[3];
};

// Shared by every Trio: each message any Trio receives is appended here. SetUp clears it so each
// test sees only its own traffic.
std::vector<std::string> g_trio_heard;

// Registered once in the "box" namespace. The constructor is a captureless lambda, so it cannot
// reach k and instead finds its class by name.
t_class *trio_class() {
    static t_class *c = [] {
        t_class *k = class_new(
            "kvt_trio", kivo::test::as_method(+[](t_symbol *, long, t_atom *) -> void * {
                // The object is allocated with the class registered under "kvt_trio".
                auto *x = static_cast<Trio *>(object_alloc(class_findbyname(S("box"), S("kvt_trio"))));
                for (int i = 2; i >= 0; --i) x->out[i] = outlet_new(x, nullptr);
                return x;
            }),
            nullptr, sizeof(Trio), nullptr, AT_GIMME, 0);
        class_addmethod(k, kivo::test::as_method(+[](Trio *x) {
                            g_trio_heard.push_back("bang");
                            // The outlets fire right to left, 3 then 2 then 1, so tap lines for
                            // outlet 1 come before those for outlet 0.
                            for (int i = 2; i >= 0; --i) outlet_int(static_cast<t_outlet *>(x->out[i]), i + 1);
                        }),
                        "bang", 0);
        // Records the selector and the argument count only, then sends 9 from the left outlet;
        // "frob 4" is recorded as "frob 1".
        class_addmethod(k, kivo::test::as_method(+[](Trio *x, t_symbol *s, long argc, t_atom *) {
                            g_trio_heard.push_back(std::string(s->name) + " " + std::to_string(argc));
                            outlet_int(static_cast<t_outlet *>(x->out[0]), 9);
                        }),
                        "anything", AT_GIMME, 0);
        class_register(S("box"), k);
        return k;
    }();
    return c;
}

// The text buffer starts empty, so a call that writes nothing returns "".
std::string assist(t_object *x, long msg, long arg) {
    char text[512] = "";
    object_method(x, S("assist"), nullptr, reinterpret_cast<void *>(msg), reinterpret_cast<void *>(arg), text);
    return text;
}

// Each test gets a fresh patcher plus a list of objects made outside it. `taps` is declared first,
// so it is destroyed after everything it listens to.
class RemoteLinks : public ::testing::Test {
protected:
    void SetUp() override {
        trio_class();
        g_trio_heard.clear();
        // The patcher holds the pvar boxes and their targets.
        p_ = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
        ASSERT_NE(p_, nullptr);
        // As after its load-time pass: names set from now on reach its pvars.
        jpatcher_cast(p_)->loadbang_serial = 1;
    }
    // The patcher goes first, taking its boxes with it; loose objects are then freed in creation
    // order.
    void TearDown() override {
        object_free(p_);
        // In the order made: each feeds only objects made after it.
        for (t_object *x : loose_) object_free(x);
    }
    // An object box of the patcher holding `text`, named when `name` is set.
    t_object *box(const char *text, const char *name = "") {
        // Builds the attribute text for newobject_sprintf. For example, box("kvt_trio", "gone")
        // gives "@kivoclass newobj @varname gone @patching_rect 10 10 80 22 @text \"kvt_trio\"".
        std::string attrs = "@kivoclass newobj";
        if (*name) attrs += std::string(" @varname ") + name;
        attrs += std::string(" @patching_rect 10 10 80 22 @text \"") + text + "\"";
        t_object *b = newobject_sprintf(p_, "%s", attrs.c_str());
        EXPECT_NE(b, nullptr) << text;
        return b;
    }
    // A failed box passes through as null, so the caller's ASSERT can catch it.
    static t_object *obj(t_object *box) { return box ? jbox_get_object(box) : nullptr; }
    // Records the object for TearDown and returns it unchanged; null is not recorded.
    t_object *loose(t_object *x) {
        if (x) loose_.push_back(x);
        return x;
    }
    // The arguments go with the bang, to check how a bang carrying arguments is forwarded.
    static void bang(t_object *x, std::vector<t_atom> args = {}) {
        typedmess(x, S("bang"), static_cast<short>(args.size()), args.data());
    }
    // Runs the patcher's deferred name notifications.
    static void settle() { sched_dequeue(); }

    // Outlives TearDown: the objects it listens to go first.
    Taps taps;
    // The patcher is made in SetUp and freed in TearDown.
    t_object *p_ = nullptr;
    // Objects made with `make` outside the patcher, in creation order.
    std::vector<t_object *> loose_;
};

// ---- pvar

TEST_F(RemoteLinks, PvarLinksWhenABoxTakesItsNameLaterAndFollowsRenames) {
    // The pvar is made before any box holds the name "foo", so it starts unlinked.
    t_object *pv = obj(box("pvar foo 2"));
    t_object *trio_box = box("kvt_trio");
    t_object *trio = obj(trio_box);
    ASSERT_TRUE(pv && trio);
    taps.on(pv, 0, "0");
    taps.on(pv, 1, "1");
    bang(pv);
    bang(trio);
    // Only the trio's own bang was recorded; the pvar's bang went nowhere.
    EXPECT_TRUE(g_trio_heard == std::vector<std::string>{"bang"}) << "the pvar reached nothing";
    EXPECT_TRUE(taps.take().empty());
    EXPECT_EQ(assist(pv, 1, 0), "Messages for Object foo (Disconnected)");

    // Naming the box later links the pvar only after settle runs the deferred notice.
    jbox_set_varname(trio_box, S("foo"));
    settle();
    // "pvar foo 2" has two outlets, mapped to the trio's outlets 0 and 1; the trio's outlet 2,
    // sending 3, is not reached.
    bang(pv, {L(1), L(2)});
    EXPECT_EQ(g_trio_heard.back(), "bang") << "a bang with arguments arrives plain";
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"1: int 2", "0: int 1"})) << "its two leftmost outlets";
    // Outlet numbers in the help text count from 1, so index 1 reads "output 2".
    EXPECT_EQ(assist(pv, 2, 1), "Object foo (Connected) output 2 (In Use)");
    // Any other message is forwarded with its arguments; the trio records one argument and answers
    // 9 through the linked left outlet.
    typedmess(pv, S("frob"), 1, std::vector<t_atom>{L(4)}.data());
    EXPECT_EQ(g_trio_heard.back(), "frob 1");
    EXPECT_EQ(taps.take(), std::vector<std::string>{"0: int 9"});

    // Renaming the box unlinks the pvar.
    jbox_set_varname(trio_box, S("bar"));
    settle();
    bang(trio);
    EXPECT_TRUE(taps.take().empty()) << "renamed: unlinked";
    // "setname" relinks at once, with no settle needed before the next bang.
    typedmess(pv, S("setname"), 1, std::vector<t_atom>{Y("bar")}.data());
    bang(trio);
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"1: int 2", "0: int 1"}));
}

// The linked box goes: the pvar lets go of its outlets at once, before the
// patcher's deferred notice arrives.
TEST_F(RemoteLinks, PvarLetsGoOfAFreedObject) {
    // The pvar's third outlet maps to the trio's outlet 2, which sends 3.
    t_object *pv = obj(box("pvar gone 3"));
    t_object *trio_box = box("kvt_trio", "gone");
    settle();
    taps.on(pv, 2, "2");
    bang(obj(trio_box));
    EXPECT_EQ(taps.take(), std::vector<std::string>{"2: int 3"});
    // Freeing the box must unlink the pvar immediately: the help text reads Disconnected before
    // settle runs.
    object_free(trio_box);
    EXPECT_EQ(assist(pv, 2, 0), "Object gone (Disconnected) output 1 (Not In Use)");
    settle();
    bang(pv);
    EXPECT_TRUE(taps.take().empty());

    // A new box of that name links again.
    t_object *again = box("kvt_trio", "gone");
    // The deferred notice links the new box of the old name.
    settle();
    bang(obj(again));
    EXPECT_EQ(taps.take(), std::vector<std::string>{"2: int 3"});
}

// A single box named "t" with three outlets serves as the target for every case.
TEST_F(RemoteLinks, PvarOutletCounts) {
    box("kvt_trio", "t");
    settle();
    struct Case {
        const char *text;
        long outlets;
        long in_use; // of them, linked to the object
        // These are the expected outlet count, the outlets linked to "t" (at most its 3) and the
        // single expected error, or none.
        const char *error;
    } const cases[] = {
        {"pvar t 4", 4, 3, nullptr},
        {"pvar t", 1, 1, nullptr},
        {"pvar 3", 3, 0, nullptr},
        {"pvar t -1", 0, 0, "pvar: bad outlet count argument"},
        {"pvar t 5000000000", 256, 3, nullptr},
    };
    // Each case gets its own PostCapture, so errors are checked per box text. Taken from the
    // table: a lone number is an outlet count with no name, a negative count gives 0 outlets and
    // an error, and 5000000000 is clamped to 256 outlets.
    for (const Case &k : cases) {
        PostCapture posts;
        t_object *pv = obj(box(k.text));
        ASSERT_NE(pv, nullptr) << k.text;
        EXPECT_EQ(outlet_count(pv), k.outlets) << k.text;
        long used = 0;
        // An outlet counts as in use when its help text ends with "(In Use)".
        for (long i = 0; i < k.outlets; ++i)
            if (assist(pv, 2, i).ends_with("(In Use)")) ++used;
        EXPECT_EQ(used, k.in_use) << k.text;
        std::vector<std::string> errors = posts.texts(POST_KIND_ERROR);
        EXPECT_EQ(errors, k.error ? std::vector<std::string>{k.error} : std::vector<std::string>{}) << k.text;
    }
}

// "pvar 3" has a count but no name, so it reaches nothing until "setname x" links it.
TEST_F(RemoteLinks, PvarWithoutANameGoesNowhereUntilSetname) {
    t_object *pv = obj(box("pvar 3"));
    t_object *trio = obj(box("kvt_trio", "x"));
    settle();
    taps.on(pv, 0, "0");
    bang(pv);
    EXPECT_TRUE(g_trio_heard.empty());
    typedmess(pv, S("setname"), 1, std::vector<t_atom>{Y("x")}.data());
    bang(pv);
    EXPECT_EQ(g_trio_heard, std::vector<std::string>{"bang"});
    EXPECT_EQ(taps.take(), std::vector<std::string>{"0: int 1"});
    (void)trio;
}

// Named before the load-time pass: the link waits for "loadbang".
TEST_F(RemoteLinks, PvarWaitingAtCreationLinksAtLoadbang) {
    // Setting this to 0 puts the patcher back before its load-time pass, when naming alone does
    // not link.
    jpatcher_cast(p_)->loadbang_serial = 0;
    t_object *pv = obj(box("pvar late"));
    box("kvt_trio", "late");
    settle();
    taps.on(pv, 0);
    typedmess(pv, S("loadbang"), 0, nullptr);
    bang(pv);
    EXPECT_EQ(taps.take(), std::vector<std::string>{"int 1"});
}

// A pvar whose own box carries the name it looks for must not link to itself.
TEST_F(RemoteLinks, PvarInABoxOfItsOwnNameDoesNotTalkToItself) {
    t_object *pv = obj(box("pvar me", "me"));
    settle();
    bang(pv);
    // The int is sent to the pvar itself; afterwards the help text must still read Disconnected.
    typedmess(pv, S("int"), 1, std::vector<t_atom>{L(3)}.data());
    EXPECT_EQ(assist(pv, 1, 0), "Messages for Object me (Disconnected)");
}

// ---- grab

TEST_F(RemoteLinks, GrabTakesTheOutputOfWhatItsRightOutletFeeds) {
    // grab 2 has two result outlets plus a connect outlet at index 2, so it has 3 in all.
    t_object *g = loose(make("grab", {L(2)}));
    t_object *trio = loose(make("kvt_trio"));
    ASSERT_TRUE(g && trio);
    EXPECT_EQ(outlet_count(g), 3);
    ASSERT_EQ(outlet_add(outlet_nth(g, 2), trio), 0);
    taps.on(g, 0, "g0");
    taps.on(g, 1, "g1");
    taps.on(trio, 0, "own0");
    taps.on(trio, 2, "own2");
    // For one message the trio's outlets 0 and 1 feed grab's result outlets, while its outlet 2
    // still reaches its own tap.
    bang(g);
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"own2: int 3", "g1: int 2", "g0: int 1"}))
        << "the first two outlets are grabbed, the third keeps its own";
    // Once the message is done, the trio's left outlet reaches its own tap again.
    bang(trio);
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"own2: int 3", "own0: int 1"})) << "given back";

    // "set" does not change the target of a connected grab.
    typedmess(g, S("set"), 1, std::vector<t_atom>{Y("kvt_g_nothing")}.data());
    // The int reaches the trio as "int 1" through its anything method, and the 9 it answers comes
    // out of grab's left outlet.
    typedmess(g, S("int"), 1, std::vector<t_atom>{L(4)}.data());
    EXPECT_EQ(g_trio_heard.back(), "int 1");
    EXPECT_EQ(taps.take(), std::vector<std::string>{"g0: int 9"});
}

// grab's connect outlet (index 1, since grab has one result outlet) goes both to "+"'s right inlet
// and to the trio's left inlet.
TEST_F(RemoteLinks, GrabRefusesAnInletOtherThanTheLeftmost) {
    t_object *g = loose(make("grab"));
    t_object *plus = loose(make("+", {L(1)}));
    t_object *trio = loose(make("kvt_trio"));
    ASSERT_TRUE(g && plus && trio);
    t_outlet *connect = outlet_nth(g, 1);
    ASSERT_EQ(outlet_add(connect, inlet_nth(plus, 1)), 0);
    ASSERT_EQ(outlet_add(connect, trio), 0);
    taps.on(g, 0, "g");
    taps.on(plus, 0, "plus");
    PostCapture posts;
    typedmess(g, S("int"), 1, std::vector<t_atom>{L(5)}.data());
    // Exactly one post is expected: the refusal of the right inlet.
    EXPECT_EQ(posts.texts(1), std::vector<std::string>{"grab: can only connect to leftmost inlet"});
    EXPECT_EQ(g_trio_heard, std::vector<std::string>{"int 1"}) << "the leftmost inlet after it still gets it";
    EXPECT_EQ(taps.take(), std::vector<std::string>{"g: int 9"});
    typedmess(plus, S("bang"), 0, nullptr);
    // 0 + 1 = 1 shows that the 5 never reached "+"'s right inlet.
    EXPECT_EQ(taps.take(), std::vector<std::string>{"plus: int 1"}) << "its right operand was left alone";
}

// With a count of 0 there is one result outlet plus the connect outlet. With -2 there is only the
// connect outlet, at index 0.
TEST_F(RemoteLinks, GrabCountsAndTheirOutlets) {
    t_object *zero = loose(make("grab", {L(0)}));
    t_object *negative = loose(make("grab", {L(-2)}));
    t_object *trio = loose(make("kvt_trio"));
    ASSERT_TRUE(zero && negative && trio);
    EXPECT_EQ(outlet_count(zero), 2) << "one result outlet and the connect outlet";
    EXPECT_EQ(outlet_count(negative), 1) << "only the connect outlet";
    // With no result outlet the target's output must not come back to it.
    ASSERT_EQ(outlet_add(outlet_nth(negative, 0), trio), 0);
    // With no result outlet the message is not delivered, so the trio records nothing.
    bang(negative);
    EXPECT_TRUE(g_trio_heard.empty());

    // The help text covers the inlet, the result outlet and the connect outlet at outlet index 1.
    EXPECT_EQ(assist(zero, 1, 0), "Message to Send to Object");
    EXPECT_EQ(assist(zero, 2, 0), "Result of Remote Message");
    EXPECT_EQ(assist(zero, 2, 1), "Connect to Object That Will Receive Message");
}

// A named grab has no connect outlet. It drops messages while the name is bound to nothing and
// reaches the object bound to the name after "set".
TEST_F(RemoteLinks, GrabReachesTheObjectBoundToItsName) {
    t_object *trio = loose(make("kvt_trio"));
    t_object *g = loose(make("grab", {L(1), Y("kvt_g_unbound")}));
    ASSERT_TRUE(trio && g);
    EXPECT_EQ(outlet_count(g), 1) << "no connect outlet with a name";
    taps.on(g, 0, "g");
    taps.on(trio, 0, "own");
    bang(g);
    EXPECT_TRUE(g_trio_heard.empty()) << "bound to nothing: dropped";
    S("kvt_g_named")->thing = trio;
    typedmess(g, S("set"), 1, std::vector<t_atom>{Y("kvt_g_named")}.data());
    bang(g);
    EXPECT_EQ(taps.take(), std::vector<std::string>{"g: int 1"});
    // The symbol is unbound again so that no later test finds the freed trio through it.
    S("kvt_g_named")->thing = nullptr;
}

// grab names the bus of the receive "r kvt_g_bus"; the trio's outlets 0 and 1 lend their output
// through the receive's connection.
TEST_F(RemoteLinks, GrabOfABusReachesWhatItsReceivesFeed) {
    t_object *r = loose(make("r", {Y("kvt_g_bus")}));
    t_object *trio = loose(make("kvt_trio"));
    t_object *g = loose(make("grab", {L(2), Y("kvt_g_bus")}));
    ASSERT_TRUE(r && trio && g);
    ASSERT_EQ(outlet_add(outlet_nth(r, 0), trio), 0);
    // A listener connected as an inlet has no connections to lend: passed by.
    auto *bus = reinterpret_cast<t_through *>(S("kvt_g_bus")->thing);
    // An object whose extra inlet listens on the bus directly, as an inlet with no outlets to
    // grab.
    t_object *plain = loose(make("v", {Y("kvt_g_plain")}));
    t_inlet *side = inlet_new(plain, nullptr);
    // The inlet is added to the bus with the global scheduler and removed at the end, before
    // TearDown frees its object.
    through_add(bus, scheduler_getglobal(), side);
    taps.on(g, 0, "g0");
    taps.on(g, 1, "g1");
    taps.on(trio, 0, "own");
    bang(g);
    // Only the trio's two leftmost outlets are grabbed, and the plain inlet adds nothing.
    EXPECT_EQ(taps.take(), (std::vector<std::string>{"g1: int 2", "g0: int 1"}));
    EXPECT_EQ(g_trio_heard, std::vector<std::string>{"bang"});
    through_rm(bus, scheduler_getglobal(), side);
}

} // namespace

}  // namespace unit_objects_remote_links_test
