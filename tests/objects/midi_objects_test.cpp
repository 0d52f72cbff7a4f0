// The MIDI objects and port choice. A driver of the test's own gives the
// layer four input ports and two output ports (channel offsets 0, 16, 32,
// 48 and 0, 16) and records every byte sent to it. Input objects are fed
// "input" messages as the scheduler's senders make them, or through the
// senders themselves; outlets are tapped and read as lines in order.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kivo/eventcontext.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "objects/objects_internal.h"
#include "objects/through.h"

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::O;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using Atoms = std::vector<t_atom>;
using Lines = std::vector<std::string>;
using Bytes = std::array<long, 4>; // count, byte1, byte2, byte3

// ---- the test driver

struct t_kvt_driver {
    // The driver object begins with the layer's t_sysmidi_driver; its embedded ob is given to the
    // ports created below as their owner.
    t_sysmidi_driver d;
};

// Every message sent to the driver, in order; tests clear both vectors before the sends they
// check.
std::vector<Bytes> g_sent;
// The same sends paired with the port each went to, so tests can check the port choice separately
// from the bytes.
std::vector<std::pair<t_sysmidi_port *, Bytes>> g_sentports;

// count says how many of b1..b3 are meaningful; a two-byte program change arrives with count 2 and
// b3 left at 0.
void kvt_send(t_object *, t_sysmidi_port *port, long count, long b1, long b2, long b3) {
    const Bytes bytes{count, b1, b2, b3};
    g_sent.push_back(bytes);
    g_sentports.emplace_back(port, bytes);
}

struct Ports {
    t_sysmidi_port *in[4] = {};  // "kvt in A" (a), "kvt in B" (b), "kvt in C" (c), "c" (no letter)
    t_sysmidi_port *out[2] = {}; // "kvt out A" (a), "kvt out B" (b)
} g_ports;

t_class *kvt_driver_class() {
    // Built once on first use and reused by every test through the static.
    static t_class *c = [] {
        t_class *k = class_new("kvt_mididriver", nullptr, nullptr, sizeof(t_kvt_driver), nullptr, 0);
        // Marks the driver available only when the layer asks for its info; add_test_driver
        // creates it with available 0.
        class_addmethod(k, kivo::test::as_method(+[](t_kvt_driver *x) { x->d.available = 1; }), "mididriverinfo", 0);
        // Creates the four inputs (flag 1) and two outputs (flag 0) with channel offsets 16 per
        // port, so "kvt in C" starts at 32 and "c" at 48.
        class_addmethod(k, kivo::test::as_method(+[](t_kvt_driver *x, void *) {
                            const char *in[4] = {"kvt in A", "kvt in B", "kvt in C", "c"};
                            for (int i = 0; i < 4; ++i) {
                                t_sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), 0, S(in[i]), &x->d.ob, 1,
                                                                       SYSMIDI_PORT_ENABLED);
                                p->offset = static_cast<short>(16 * i);
                                // The first three inputs get letters 1 to 3, which parse as a, b,
                                // c; the port named "c" gets 0, so it has no letter.
                                p->abbrev = static_cast<short>(i < 3 ? i + 1 : 0);
                                g_ports.in[i] = p;
                            }
                            const char *out[2] = {"kvt out A", "kvt out B"};
                            for (int i = 0; i < 2; ++i) {
                                t_sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), 0, S(out[i]), &x->d.ob, 0,
                                                                       SYSMIDI_PORT_ENABLED);
                                p->offset = static_cast<short>(16 * i);
                                p->abbrev = static_cast<short>(i + 1);
                                g_ports.out[i] = p;
                            }
                        }),
                        "setup", AT_CANT, 0);
        // These messages are accepted and do nothing, so the layer can call them on this driver.
        for (const char *quiet : {"openports", "stop"})
            class_addmethod(k, kivo::test::as_method(+[](t_kvt_driver *) {}), quiet, 0);
        class_addmethod(k, kivo::test::as_method(+[](t_kvt_driver *, void *, void *) {}), "portenable", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(+[](t_kvt_driver *, void *, void *) {}), "saveprefs", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

void add_test_driver() {
    // Runs once per process: the MIDI layer is set up and the driver added only on the first call.
    static bool added = [] {
        sysmidi_init();
        auto *x = static_cast<t_kvt_driver *>(object_alloc(kvt_driver_class()));
        x->d.name = S("kvtdriver");
        x->d.available = 0;
        x->d.send = kvt_send;
        // The layer is found as the object bound to the "#SM" symbol; if none is bound, nothing is
        // added and the assertion below fails.
        t_object *layer = S("#SM")->thing;
        if (layer) object_method(layer, S("adddriver"), nullptr, x);
        return layer != nullptr;
    }();
    ASSERT_TRUE(added) << "no MIDI layer bound to #SM";
    // Ports exist only if adding the driver led the layer to call its setup method before this
    // point.
    ASSERT_NE(g_ports.in[0], nullptr) << "the layer did not set the test driver up";
}

// ---- making objects and reading their outlets

t_object *make(const char *name, Atoms args = {}) {
    // New objects are made by sending the class name with its arguments to the object bound to
    // "#N"; the result is null when creation fails.
    return static_cast<t_object *>(typedmess(S("#N")->thing, S(name), static_cast<short>(args.size()), args.data()));
}

std::string atom_text(const t_atom &a) {
    char buf[64];
    switch (a.type) {
    case AT_LONG: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value.w_long)); return buf;
    // Floats get up to nine significant digits and a trailing "f", so "bend: 0f" is told apart
    // from the integer "bend: 0".
    case AT_FLOAT: std::snprintf(buf, sizeof buf, "%.9g", a.value.w_float); return std::string(buf) + "f";
    case AT_SYM: return a.value.w_sym->name;
    default: return "?";
    }
}

struct Tap {
    // The object header comes first so the struct can be allocated as an instance of tap_class.
    t_object ob;
    Lines *lines;
    char tag[16];
};

// Read after a send to see which event context class was active while the message was handled.
long g_lastclass = -1; // the event context's class at the last message a tap heard

void tap_line(Tap *x, const std::string &text) {
    t_eventcontext *ec = eventcontext_get();
    // A missing context is recorded as -1.
    g_lastclass = ec ? ec->eclass : -1;
    x->lines->push_back(std::string(x->tag) + ": " + text);
}

t_class *tap_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_miditap", nullptr, nullptr, sizeof(Tap), nullptr, 0);
        // int, float, list and any other selector each become one line prefixed by the tap's tag.
        class_addmethod(k, kivo::test::as_method(+[](Tap *x, t_atom_long n) { tap_line(x, std::to_string(n)); }), "int",
                        AT_LONG, 0);
        // The float goes through an atom so it prints with the same "f" suffix as floats inside
        // lists.
        class_addmethod(k, kivo::test::as_method(+[](Tap *x, double f) { tap_line(x, atom_text(F(f))); }), "float",
                        AT_FLOAT, 0);
        // Any other selector is printed first, then each argument.
        class_addmethod(k, kivo::test::as_method(+[](Tap *x, t_symbol *s, long argc, t_atom *argv) {
                            std::string line = s->name;
                            for (long i = 0; i < argc; ++i) line += " " + atom_text(argv[i]);
                            tap_line(x, line);
                        }),
                        "anything", AT_GIMME, 0);
        class_addmethod(k, kivo::test::as_method(+[](Tap *x, t_symbol *, long argc, t_atom *argv) {
                            std::string line = "list";
                            for (long i = 0; i < argc; ++i) line += " " + atom_text(argv[i]);
                            tap_line(x, line);
                        }),
                        "list", AT_GIMME, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

class Taps {
public:
    // Frees each tap this holder made; tests declare Taps before their Freer, so the tapped object
    // is destroyed first.
    ~Taps() {
        for (t_object *t : taps_) object_free(t);
    }
    void on(t_object *x, long n, const char *tag) {
        auto *t = static_cast<Tap *>(object_alloc(tap_class()));
        // All taps of one holder append to the same vector, so outlets of several objects read
        // back as one sequence in firing order.
        t->lines = &lines;
        // The tag is cut to fit 16 bytes with a terminating zero.
        strncpy_zero(t->tag, tag, sizeof t->tag);
        // outlet_add connects the tap to outlet n and is expected to return 0.
        ASSERT_EQ(outlet_add(outlet_nth(x, n), t), 0);
        taps_.push_back(&t->ob);
    }
    // Taps every outlet, named by the tags from the left.
    void all(t_object *x, std::vector<const char *> tags) {
        // The tag count must match the object's outlets exactly, so a wrong number of outlets
        // fails here.
        ASSERT_EQ(outlet_count(x), static_cast<long>(tags.size()));
        for (size_t i = 0; i < tags.size(); ++i) on(x, static_cast<long>(i), tags[i]);
    }
    // Returns the lines so far and leaves the vector empty for the next step.
    Lines take() {
        Lines out;
        out.swap(lines);
        return out;
    }
    Lines lines;

private:
    std::vector<t_object *> taps_;
};

// Frees the object at scope end; a test that frees it early sets x to null to avoid a second free.
struct Freer {
    t_object *x;
    ~Freer() {
        if (x) object_free(x);
    }
};

void send(t_object *x, const char *selector, t_atom_long n) {
    t_atom a = L(n);
    typedmess(x, S(selector), 1, &a);
}

// Sends an "input" message with the atoms as given; tests put the port object first, as the
// scheduler's senders do.
void input(t_object *x, Atoms atoms) { typedmess(x, S("input"), static_cast<short>(atoms.size()), atoms.data()); }

class MidiObjects : public ::testing::Test {
protected:
    void SetUp() override {
        // The driver and its ports persist across tests; only the send records are reset here.
        add_test_driver();
        g_sent.clear();
        g_sentports.clear();
    }
    t_sysmidi_port *in(int i) { return g_ports.in[i]; }
    t_sysmidi_port *out(int i) { return g_ports.out[i]; }
};

// ---- port arguments and creation arguments

TEST_F(MidiObjects, ParsePortByNameThenLetter) {
    // Index 0 with flag 1 is the first input port, the fallback for an unmatched input name.
    t_sysmidi_port *first_in = sysmidi_indextoport(0, 1);
    ASSERT_NE(first_in, nullptr);
    struct Case {
        const char *arg;
        long input;
        t_sysmidi_port *want; // null: not found
        short abbrev;
    } cases[] = {
        {"kvt in B", 1, in(1), 2},
        {"b", 1, in(1), 2},
        {"c", 1, in(3), 0},       // the port named "c" wins over the letter c
        {"z", 1, nullptr, 0},     // no port has letter 26
        {"B", 1, nullptr, 0},     // letters are lower case
        {"kvt in", 1, nullptr, 0}, // names match whole
        {"kvt out B", 0, out(1), 2},
        {"kvt out B", 1, nullptr, 0}, // an output name on the input list
        {"", 1, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.arg) + (c.input ? " in" : " out"));
        short abbrev = -1, found = -1;
        const long id = sysmidi_parseport(S(c.arg), c.input, &abbrev, &found);
        if (c.want) {
            EXPECT_EQ(found, 1);
            EXPECT_EQ(id, c.want->id);
        } else {
            EXPECT_EQ(found, 0);
            // A miss still returns an id, that of the first port in the requested direction, with
            // found 0.
            EXPECT_EQ(id, c.input ? first_in->id : sysmidi_indextoport(0, 0)->id);
        }
        EXPECT_EQ(abbrev, c.abbrev);
    }
}

struct Args {
    long portid, v1, v2;
    short count, abbrev, found;
    // Defaulted comparison so a whole result can be checked in one expectation.
    bool operator==(const Args &) const = default;
};
Args g_args;
int g_creations = 0;
t_object *g_madeobject = nullptr;

// Records the parsed arguments, counts calls and returns g_madeobject, which these tests leave
// null.
void *record_args(long portid, long v1, long v2, short count, short abbrev, short found) {
    g_args = {portid, v1, v2, count, abbrev, found};
    ++g_creations;
    return g_madeobject;
}

TEST_F(MidiObjects, GetMidiArgs) {
    struct Case {
        const char *what;
        Atoms args;
        bool made;
        Args want;
    } cases[] = {
        {"nothing", {}, true, {0, 0, 0, 0, 0, 0}},
        {"a 3 5 7: the third value counts but is not read", {Y("a"), L(3), L(5), L(7)}, true, {in(0)->id, 3, 5, 3, 1, 1}},
        {"values only", {L(4), L(9)}, true, {0, 4, 9, 2, 0, 0}},
        {"unknown port", {Y("z"), L(4)}, true, {sysmidi_indextoport(0, 1)->id, 4, 0, 1, 0, 0}},
        {"#1 as a value when few", {Y("#1"), L(5)}, true, {0, 1, 5, 2, 0, 0}},
        {"#1 skipped as a port when many", {Y("#1"), L(5), L(6)}, true, {1, 5, 6, 2, 0, 0}},
        {"#2 as a later value", {Y("b"), Y("#2")}, true, {in(1)->id, 1, 0, 1, 2, 1}},
        {"attributes do not count", {L(3), Y("@name"), Y("x")}, true, {0, 3, 0, 1, 0, 0}},
        {"float value", {F(1.5)}, false, {}},
        {"symbol value", {Y("a"), Y("foo")}, false, {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_creations = 0;
        // -9 marks every field, so one the call did not set shows in the failure output.
        g_args = {-9, -9, -9, -9, -9, -9};
        PostCapture posts;
        // Called as the "notein" class, so its error posts carry that name.
        getmidiargs(record_args, 1, S("notein"), static_cast<long>(c.args.size()), c.args.data());
        if (c.made) {
            EXPECT_EQ(g_creations, 1);
            EXPECT_TRUE(g_args == c.want) << g_args.portid << " " << g_args.v1 << " " << g_args.v2 << " "
                                          << g_args.count << " " << g_args.abbrev << " " << g_args.found;
            EXPECT_TRUE(posts.texts(POST_KIND_ERROR).empty());
        } else {
            EXPECT_EQ(g_creations, 0);
            // A rejected argument makes no object and posts exactly one error naming the class.
            EXPECT_EQ(posts.texts(POST_KIND_ERROR), Lines{"notein: bad argument"});
        }
    }
}

TEST_F(MidiObjects, BadArgumentMakesNoObject) {
    for (const char *name : {"notein", "ctlout", "midiin", "midiout"}) {
        SCOPED_TRACE(name);
        PostCapture posts;
        // A float as the first argument is refused for each class, input or output, channel or
        // raw.
        EXPECT_EQ(make(name, {F(1.5)}), nullptr);
        EXPECT_EQ(posts.texts(POST_KIND_ERROR), Lines{std::string(name) + ": bad argument"});
    }
}

// ---- channel inputs

TEST_F(MidiObjects, ChannelInputsDeliverRightToLeft) {
    struct Case {
        const char *what;
        const char *cls;
        Atoms args;
        std::vector<const char *> outlets;
        Atoms event;
        Lines want;
    } cases[] = {
        {"notein on any port and channel", "notein", {}, {"pitch", "vel", "chan"},
         {O(in(1)), L(60), L(100), L(18)}, {"chan: 18", "vel: 100", "pitch: 60"}},
        {"a note-off reads as velocity 0", "notein", {}, {"pitch", "vel", "chan"},
         {O(in(0)), L(60), L(0), L(1)}, {"chan: 1", "vel: 0", "pitch: 60"}},
        {"a port makes the channel relative", "notein", {Y("b")}, {"pitch", "vel", "chan"},
         {O(in(1)), L(61), L(90), L(19)}, {"chan: 3", "vel: 90", "pitch: 61"}},
        {"another port is not heard", "notein", {Y("b")}, {"pitch", "vel", "chan"},
         {O(in(0)), L(61), L(90), L(3)}, {}},
        {"fixed channel on the first port", "notein", {Y("a"), L(2)}, {"pitch", "vel"},
         {O(in(0)), L(62), L(80), L(2)}, {"vel: 80", "pitch: 62"}},
        {"fixed channel, other channel", "notein", {Y("a"), L(2)}, {"pitch", "vel"},
         {O(in(0)), L(62), L(80), L(3)}, {}},
        {"fixed channel on a later port", "notein", {Y("b"), L(2)}, {"pitch", "vel"},
         {O(in(1)), L(63), L(70), L(18)}, {"vel: 70", "pitch: 63"}},
        {"absolute channel without a port", "notein", {L(18)}, {"pitch", "vel"},
         {O(in(1)), L(64), L(60), L(18)}, {"vel: 60", "pitch: 64"}},
        {"absolute channel 18 is not channel 2 of port a", "notein", {L(18)}, {"pitch", "vel"},
         {O(in(0)), L(64), L(60), L(2)}, {}},
        {"ctlin reports numbers in the middle", "ctlin", {}, {"value", "number", "chan"},
         {O(in(0)), L(7), L(64), L(1)}, {"chan: 1", "number: 7", "value: 64"}},
        {"ctlin with a number", "ctlin", {L(7)}, {"value", "chan"},
         {O(in(0)), L(7), L(65), L(1)}, {"chan: 1", "value: 65"}},
        {"ctlin with another number", "ctlin", {L(7)}, {"value", "chan"}, {O(in(0)), L(8), L(65), L(1)}, {}},
        {"ctlin 128 listens to 0", "ctlin", {L(128)}, {"value", "chan"},
         {O(in(0)), L(0), L(66), L(1)}, {"chan: 1", "value: 66"}},
        {"ctlin 0 listens to 0", "ctlin", {L(0)}, {"value", "chan"},
         {O(in(0)), L(0), L(67), L(4)}, {"chan: 4", "value: 67"}},
        {"ctlin 129 reports numbers", "ctlin", {L(129)}, {"value", "number", "chan"},
         {O(in(0)), L(3), L(1), L(1)}, {"chan: 1", "number: 3", "value: 1"}},
        {"ctlin number and channel on a later port", "ctlin", {Y("b"), L(7), L(2)}, {"value"},
         {O(in(1)), L(7), L(68), L(18)}, {"value: 68"}},
        {"ctlin number and channel, other channel", "ctlin", {Y("b"), L(7), L(2)}, {"value"},
         {O(in(1)), L(7), L(68), L(17)}, {}},
        {"polyin swaps like ctlin", "polyin", {}, {"pressure", "key", "chan"},
         {O(in(0)), L(60), L(30), L(1)}, {"chan: 1", "key: 60", "pressure: 30"}},
        {"pgmin counts from 1", "pgmin", {}, {"program", "chan"}, {O(in(0)), L(0), L(1)}, {"chan: 1", "program: 1"}},
        {"touchin", "touchin", {L(5)}, {"touch"}, {O(in(0)), L(44), L(5)}, {"touch: 44"}},
        {"bendin has the top 7 bits", "bendin", {}, {"bend", "chan"}, {O(in(0)), L(64), L(1)}, {"chan: 1", "bend: 64"}},
        {"too few atoms", "bendin", {}, {"bend", "chan"}, {O(in(0)), L(64)}, {}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An ASSERT failure here ends the whole test, not just this case.
        t_object *x = make(c.cls, c.args);
        ASSERT_NE(x, nullptr);
        Taps taps;
        Freer f{x};
        taps.all(x, c.outlets);
        input(x, c.event);
        // The expected lines are right to left: channel first, pitch or value last.
        EXPECT_EQ(taps.take(), c.want);
    }
}

TEST_F(MidiObjects, ChannelInputMessages) {
    t_object *x = make("ctlin", {L(7)});
    ASSERT_NE(x, nullptr);
    Taps taps;
    Freer f{x};
    taps.all(x, {"value", "chan"});
    // Disabled, the object passes nothing on.
    send(x, "enable", 0);
    input(x, {O(in(0)), L(7), L(1), L(1)});
    EXPECT_TRUE(taps.take().empty());
    send(x, "enable", 1);
    // "set" changes the controller number, so controller 7 is no longer heard and 9 is.
    send(x, "set", 9);
    input(x, {O(in(0)), L(7), L(2), L(1)});
    input(x, {O(in(0)), L(9), L(3), L(1)});
    EXPECT_EQ(taps.take(), (Lines{"chan: 1", "value: 3"}));
    // Any symbol names a port; one that names none changes nothing.
    typedmess(x, S("kvt in C"), 0, nullptr);
    EXPECT_EQ(object_attr_getsym(x, S("name")), S("kvt in C"));
    typedmess(x, S("port"), 1, std::vector<t_atom>{Y("nosuchport")}.data());
    EXPECT_EQ(object_attr_getsym(x, S("name")), S("kvt in C"));
    input(x, {O(in(0)), L(9), L(4), L(1)});
    // Port "kvt in C" has offset 32, so absolute channel 33 is channel 1 there; the event from
    // port a is ignored.
    input(x, {O(in(2)), L(9), L(5), L(33)});
    EXPECT_EQ(taps.take(), (Lines{"chan: 1", "value: 5"}));
    // "name" takes the first port whose name contains the text.
    object_attr_setsym(x, S("name"), S("in B"));
    EXPECT_EQ(object_attr_getsym(x, S("name")), S("kvt in B"));
}

TEST_F(MidiObjects, NameAttributeAtCreation) {
    // The name matches only output port "kvt out B", which an input object does not take, so its
    // name stays empty.
    t_object *x = make("notein", {Y("@name"), Y("out B")});
    ASSERT_NE(x, nullptr);
    Freer f{x};
    EXPECT_EQ(object_attr_getsym(x, S("name")), S("")); // an input takes only input ports
    t_object *y = make("noteout", {Y("@name"), Y("out B")});
    ASSERT_NE(y, nullptr);
    Freer g{y};
    EXPECT_EQ(object_attr_getsym(y, S("name")), S("kvt out B"));
    // The note goes to the port chosen by the name attribute.
    send(y, "int", 60);
    ASSERT_EQ(g_sentports.size(), 1u);
    EXPECT_EQ(g_sentports[0].first, out(1));
}

TEST_F(MidiObjects, InputsHearTheSendersOverTheirBuses) {
    t_object *note = make("notein", {Y("a")});
    t_object *raw = make("midiin", {Y("a")});
    t_object *rt = make("rtin", {Y("a")});
    t_object *sysex = make("sysexin", {Y("a")});
    t_object *otherraw = make("midiin", {Y("b")});
    ASSERT_TRUE(note && raw && rt && sysex && otherraw);
    Taps taps;
    Freer f1{note}, f2{raw}, f3{rt}, f4{sysex}, f5{otherraw};
    taps.all(note, {"pitch", "vel", "chan"});
    taps.on(raw, 0, "midiin");
    taps.on(rt, 0, "rtin");
    taps.on(sysex, 0, "sysexin");
    taps.on(otherraw, 0, "other");

    unsigned char note_on[3] = {0x92, 60, 99};
    // A copy of the port's state is filled as the scheduler would, so the senders can be called
    // directly.
    t_sysmidi_port state = *in(0);
    state.kind = 1;
    // Offset 0 plus 2 gives absolute channel 2, reported 1-based as 3.
    state.channel = 2 + in(0)->offset;
    state.bytes = note_on;
    state.length = 3;
    // The channel sender receives only the data bytes after the status byte.
    stdin_sendinput(scheduler_getglobal(), &state, in(0), note_on + 1);
    // Raw senders pass the whole packet byte by byte: 0x92 is 146.
    midiin_sendinput(SYSMIDI_INPUT_PACKET, scheduler_getglobal(), &state, in(0), note_on, 3);
    unsigned char clock = 0xF8;
    // A clock byte (248) reaches only rtin, and the sysex bytes only sysexin; the midiin on port b
    // hears none of it.
    midiin_sendinput(SYSMIDI_INPUT_REALTIME, scheduler_getglobal(), &state, in(0), &clock, 1);
    unsigned char sx[4] = {0xF0, 0x7D, 0x01, 0xF7};
    midiin_sendinput(SYSMIDI_INPUT_SYSEX, scheduler_getglobal(), &state, in(0), sx, 4);
    EXPECT_EQ(taps.take(), (Lines{"chan: 3", "vel: 99", "pitch: 60", "midiin: 146", "midiin: 60", "midiin: 99",
                                  "rtin: 248", "sysexin: 240", "sysexin: 125", "sysexin: 1", "sysexin: 247"}));
    // Handled inside an event context of class MIDI, which ends with it.
    EXPECT_EQ(g_lastclass, EVENTCONTEXT_CLASS_MIDI);
    t_eventcontext *after = eventcontext_get();
    EXPECT_TRUE(!after || after->eclass != EVENTCONTEXT_CLASS_MIDI);

    // A freed object leaves its bus.
    t_through *bus = reinterpret_cast<t_through *>(S("##stdin_notein##")->thing);
    ASSERT_NE(bus, nullptr);
    const long refs = bus->refcount;
    object_free(note);
    // Already freed above, so the Freer must not free it again.
    f1.x = nullptr;
    EXPECT_EQ(bus->refcount, refs - 1);
    stdin_sendinput(scheduler_getglobal(), &state, in(0), note_on + 1);
    EXPECT_TRUE(taps.take().empty());
}

// ---- raw inputs

TEST_F(MidiObjects, RawInputPortChoice) {
    struct Case {
        Atoms args;
        t_sysmidi_port *want;
    } cases[] = {
        {{}, in(0)}, {{L(1)}, in(1)}, {{Y("c")}, in(3)}, {{Y("kvt in C")}, in(2)}, {{L(9)}, nullptr},
    };
    for (Case &c : cases) {
        t_object *x = make("midiin", c.args);
        ASSERT_NE(x, nullptr);
        Freer f{x};
        EXPECT_EQ(object_attr_getsym(x, S("name")), c.want ? c.want->name : S(""));
    }
    // Bytes from another port, or sent to a disabled object, are not passed on.
    t_object *x = make("midiin", {Y("b")});
    Taps taps;
    Freer f{x};
    taps.on(x, 0, "raw");
    unsigned char bytes[2] = {0xC0, 5};
    // The object listens on port b, so bytes from port a are dropped.
    input(x, {O(in(0)), O(bytes), L(2)});
    send(x, "enable", 0);
    input(x, {O(in(1)), O(bytes), L(2)});
    send(x, "enable", 1);
    // The second atom is a number instead of a byte block, so nothing is read.
    input(x, {O(in(1)), L(5), L(2)}); // no block: nothing to read
    input(x, {O(in(1)), O(bytes), L(2)});
    // Only the last input passes, one line per byte: 0xC0 is 192.
    EXPECT_EQ(taps.take(), (Lines{"raw: 192", "raw: 5"}));
}

// ---- channel outputs

TEST_F(MidiObjects, ChannelOutputsFormMessages) {
    struct Send {
        const char *selector; // "int", "float", "in1", "in2"
        double value;
    };
    struct Case {
        const char *what;
        const char *cls;
        Atoms args;
        std::vector<Send> sends;
        std::vector<Bytes> want;
        int port; // output port index of every send
    } cases[] = {
        {"noteout with no velocity sends a note-off", "noteout", {}, {{"int", 60}}, {{3, 0x90, 60, 0}}, 0},
        {"noteout velocity and channel", "noteout", {Y("a")}, {{"in1", 100}, {"in2", 3}, {"int", 61}},
         {{3, 0x92, 61, 100}}, 0},
        {"the channel chooses the port", "noteout", {L(18)}, {{"int", 62}}, {{3, 0x91, 62, 0}}, 1},
        {"channel 0 is 1", "noteout", {}, {{"in2", 0}, {"int", 1}}, {{3, 0x90, 1, 0}}, 0},
        {"channels beyond the total are the last", "noteout", {}, {{"in2", 99}, {"int", 1}}, {{3, 0x9F, 1, 0}}, 1},
        {"data and values are clipped", "noteout", {}, {{"in1", 200}, {"int", 300}, {"in1", -5}, {"int", -1}},
         {{3, 0x90, 127, 127}, {3, 0x90, 0, 0}}, 0},
        {"a float is truncated", "noteout", {}, {{"float", 60.9}}, {{3, 0x90, 60, 0}}, 0},
        {"ctlout without arguments sends controller 1", "ctlout", {}, {{"int", 64}}, {{3, 0xB0, 1, 64}}, 0},
        {"ctlout 0 sends controller 0", "ctlout", {L(0)}, {{"int", 64}}, {{3, 0xB0, 0, 64}}, 0},
        {"ctlout number and channel", "ctlout", {L(7), L(2)}, {{"int", 10}, {"in1", 300}, {"int", 11}},
         {{3, 0xB1, 7, 10}, {3, 0xB1, 127, 11}}, 0},
        {"polyout key and channel", "polyout", {L(60), L(2)}, {{"int", 30}}, {{3, 0xA1, 60, 30}}, 0},
        {"pgmout counts from 1", "pgmout", {}, {{"int", 1}, {"int", 0}, {"int", 128}}, {{2, 0xC0, 0, 0}, {2, 0xC0, 0, 0}, {2, 0xC0, 127, 0}}, 0},
        {"pgmout floats count from 1 too", "pgmout", {}, {{"float", 5.7}}, {{2, 0xC0, 4, 0}}, 0},
        {"pgmout channel is in1", "pgmout", {}, {{"in1", 16}, {"int", 3}}, {{2, 0xCF, 2, 0}}, 0},
        {"touchout", "touchout", {L(3)}, {{"int", 50}}, {{2, 0xD2, 50, 0}}, 0},
        {"bendout sends the top 7 bits", "bendout", {}, {{"int", 64}}, {{3, 0xE0, 0, 64}}, 0},
        {"an explicit port keeps its place", "noteout", {Y("b"), L(3)}, {{"int", 5}}, {{3, 0x92, 5, 0}}, 1},
        {"a port by name and a channel beyond it", "noteout", {Y("kvt out A"), L(20)}, {{"int", 5}},
         {{3, 0x93, 5, 0}}, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        t_object *x = make(c.cls, c.args);
        ASSERT_NE(x, nullptr);
        Freer f{x};
        g_sent.clear();
        g_sentports.clear();
        for (const Send &s : c.sends) {
            if (std::string(s.selector) == "float") {
                t_atom a = F(s.value);
                typedmess(x, S("float"), 1, &a);
            } else {
                t_atom a = L(static_cast<t_atom_long>(s.value));
                typedmess(x, S(s.selector), 1, &a);
            }
        }
        EXPECT_EQ(g_sent, c.want);
        // Each send in the case must have gone to the one expected port.
        for (auto &sp : g_sentports) EXPECT_EQ(sp.first, out(c.port));
    }
}

TEST_F(MidiObjects, ChannelOutputPortMessages) {
    t_object *x = make("noteout", {L(1)});
    ASSERT_NE(x, nullptr);
    Freer f{x};
    send(x, "enable", 0);
    send(x, "int", 60);
    EXPECT_TRUE(g_sent.empty());
    send(x, "enable", 1);
    typedmess(x, S("b"), 0, nullptr); // the selector names the port
    t_atom ch = L(2);
    // Channel 2 now goes out on port b, which the channel alone would not choose.
    typedmess(x, S("in2"), 1, &ch);   // the channel no longer chooses it
    send(x, "int", 60);
    ASSERT_EQ(g_sentports.size(), 1u);
    EXPECT_EQ(g_sentports[0].first, out(1));
    EXPECT_EQ(g_sentports[0].second, (Bytes{3, 0x91, 60, 0}));
    // "All Devices by Channel" from the context menu hands the choice back.
    object_method(x, S("objectspecific_itemchosen"), reinterpret_cast<void *>(1));
    t_atom ch17 = L(17);
    // Channel 17 is port b's channel 1, so status 0x90 on out(1).
    typedmess(x, S("in2"), 1, &ch17);
    send(x, "int", 61);
    ASSERT_EQ(g_sentports.size(), 2u);
    EXPECT_EQ(g_sentports[1].first, out(1));
    EXPECT_EQ(g_sentports[1].second, (Bytes{3, 0x90, 61, 0}));
}

// ---- raw output

TEST_F(MidiObjects, MidioutSendsBytesUnclipped) {
    t_object *x = make("midiout", {Y("b")});
    ASSERT_NE(x, nullptr);
    Freer f{x};
    // Each number is sent alone with count 1 and no clipping or status check.
    send(x, "int", 0x90);
    // In the list the symbol and the float are skipped, and 300 goes out unclipped.
    Atoms list{L(60), Y("skip"), F(2.5), L(300)};
    typedmess(x, S("list"), static_cast<short>(list.size()), list.data());
    // A float message on its own is truncated to 100 and sent.
    t_atom half = F(100.7);
    typedmess(x, S("float"), 1, &half);
    EXPECT_EQ(g_sent, (std::vector<Bytes>{{1, 0x90, 0, 0}, {1, 60, 0, 0}, {1, 300, 0, 0}, {1, 100, 0, 0}}));
    for (auto &sp : g_sentports) EXPECT_EQ(sp.first, out(1));
    t_object *y = make("midiout");
    ASSERT_NE(y, nullptr);
    Freer g{y};
    // Without an argument, midiout takes the first output port.
    EXPECT_EQ(object_attr_getsym(y, S("name")), S("kvt out A"));
}

// ---- context menus and deleted ports

std::vector<std::string> item_texts(long count, t_symbol **items) {
    std::vector<std::string> out;
    for (long i = 0; i < count; ++i) out.push_back(items[i]->name);
    return out;
}

TEST_F(MidiObjects, ContextMenuItemsSkipMarkedPorts) {
    t_object *x = make("notein", {Y("c")});
    t_object *raw = make("midiin", {Y("kvt in C")});
    ASSERT_TRUE(x && raw);
    Freer f{x}, g{raw};
    // Marked deleted, port b is left out of both menus below.
    in(1)->deleted = 1;
    long count = 0;
    t_symbol **items = nullptr;
    object_method(x, S("objectspecific_enumerate"), &count, &items);
    ASSERT_NE(items, nullptr);
    // Channel objects start with "All Devices by Channel" between separators; a leading "!" marks
    // the current choice.
    EXPECT_EQ(item_texts(count, items),
              (std::vector<std::string>{"-", "All Devices by Channel", "-", "kvt in A", "kvt in C", "!c"}));
    sysmem_freeptr(items);
    object_method(raw, S("objectspecific_enumerate"), &count, &items);
    ASSERT_NE(items, nullptr);
    // Raw inputs have no "All Devices by Channel" entry.
    EXPECT_EQ(item_texts(count, items), (std::vector<std::string>{"-", "kvt in A", "!kvt in C", "c"}));
    sysmem_freeptr(items);
    // Items count among the unmarked ports: the second port shown is the third.
    object_method(x, S("objectspecific_itemchosen"), reinterpret_cast<void *>(4));
    EXPECT_EQ(object_attr_getsym(x, S("name")), S("kvt in C"));
    object_method(raw, S("objectspecific_itemchosen"), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_attr_getsym(raw, S("name")), S("kvt in A"));
    // Item 1 is "All Devices by Channel", which clears the port name.
    object_method(x, S("objectspecific_itemchosen"), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_attr_getsym(x, S("name")), S(""));
    // Unmarked again for the rest of the test.
    in(1)->deleted = 0;

    // No ports chosen: "All Devices by Channel" is the checked one.
    object_method(x, S("objectspecific_enumerate"), &count, &items);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(std::string(items[1]->name), "!All Devices by Channel");
    sysmem_freeptr(items);
    // Headless, the pop-up port menu chooses nothing.
    t_sysmidi_port *p = in(0);
    // It returns 0 and leaves the port pointer as it was.
    EXPECT_EQ(sysmidi_inputdialog(0, &p), 0);
    EXPECT_EQ(p, in(0));
}

TEST_F(MidiObjects, DeletedPortIsReplaced) {
    // By letter first, else the first unmarked port.
    t_object *x = make("notein", {Y("kvt in C")});
    t_object *y = make("notein", {Y("b")});
    t_object *o = make("noteout", {Y("b")});
    t_object *unrelated = make("notein", {Y("a")});
    ASSERT_TRUE(x && y && o && unrelated);
    Freer f1{x}, f2{y}, f3{o}, f4{unrelated};
    // Gives the port named "c" the letter of "kvt in C", so deleting that port finds it by letter.
    in(3)->abbrev = 3; // the port named "c" now has the letter of "kvt in C"
    // The object is told that port C went away; the replacement is reported through its name
    // attribute.
    object_method(x, S("inportdeleted"), in(2));
    EXPECT_EQ(object_attr_getsym(x, S("name")), S("c"));
    in(3)->abbrev = 0;
    // No other port has letter b, so the first unmarked input is used.
    object_method(y, S("inportdeleted"), in(1));
    EXPECT_EQ(object_attr_getsym(y, S("name")), S("kvt in A"));
    // An object on port a, told of port b's deletion, is left on port a.
    object_method(unrelated, S("inportdeleted"), in(1));
    EXPECT_EQ(object_attr_getsym(unrelated, S("name")), S("kvt in A"));
    object_method(o, S("outportdeleted"), out(1));
    EXPECT_EQ(object_attr_getsym(o, S("name")), S("kvt out A"));
}

// ---- the plug interface

struct t_kvt_plug {
    // The header comes first so the struct is an object of plug_class.
    t_object ob;
    // Exposed as the long attribute "plugcontext" through its offset, so the objects can read it
    // by name.
    long plugcontext;
    t_sysmidi_port *inport, *outport;
};

t_class *plug_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_pluginterface", nullptr, nullptr, sizeof(t_kvt_plug), nullptr, 0);
        // The objects ask the interface for their ports through these two methods.
        class_addmethod(k, kivo::test::as_method(+[](t_kvt_plug *x) -> void * { return x->inport; }), "midiinport",
                        AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(+[](t_kvt_plug *x) -> void * { return x->outport; }), "midioutport",
                        AT_CANT, 0);
        class_addattr(k, attr_offset_new("plugcontext", S("long"), 0, nullptr, nullptr,
                                         static_cast<long>(offsetof(t_kvt_plug, plugcontext))));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(MidiObjects, PlugInterfaceSuppliesThePorts) {
    for (long context : {1L, 2L}) {
        SCOPED_TRACE(context);
        t_object *patcher = static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), 0, nullptr));
        ASSERT_NE(patcher, nullptr);
        auto *plug = static_cast<t_kvt_plug *>(object_alloc(plug_class()));
        plug->plugcontext = context;
        plug->inport = in(2);
        plug->outport = out(1);
        // Stored in the patcher's extension store under this name, where the boxes made below find
        // it.
        object_obex_store(patcher, S("##pluginterface##"), &plug->ob);
        t_object *inbox = newobject_fromboxtext(patcher, "notein a");
        t_object *outbox = newobject_fromboxtext(patcher, "noteout a");
        ASSERT_TRUE(inbox && outbox);
        t_object *x = jbox_get_object(inbox);
        t_object *o = jbox_get_object(outbox);
        Taps taps;
        taps.all(x, {"pitch", "vel", "chan"});
        // In context 1 this port change is ignored; in context 2 it moves the input to port b.
        typedmess(x, S("kvt in B"), 0, nullptr); // ignored with a live interface
        // Port C has offset 32, so channel 33 is reported as 1.
        input(x, {O(in(2)), L(60), L(1), L(33)});
        input(x, {O(in(0)), L(61), L(1), L(1)});
        input(x, {O(in(1)), L(62), L(1), L(17)});
        send(o, "int", 70);
        // In context 1 only the interface's input port is heard and the output goes to its output
        // port, out(1).
        if (context == 1) {
            EXPECT_EQ(taps.take(), (Lines{"chan: 1", "vel: 1", "pitch: 60"}));
            ASSERT_EQ(g_sentports.size(), 1u);
            EXPECT_EQ(g_sentports[0].first, out(1));
        } else {
            // Outside the host the object's own port settings apply.
            EXPECT_EQ(taps.take(), (Lines{"chan: 1", "vel: 1", "pitch: 62"}));
            ASSERT_EQ(g_sentports.size(), 1u);
            EXPECT_EQ(g_sentports[0].first, out(0));
        }
        g_sentports.clear();
        g_sent.clear();
        object_free(patcher); // its extension store frees the interface
    }
}

// ---- midiparse

struct Parse {
    const char *what;
    long hires;
    // feed() sends whole numbers as int messages and others as float messages.
    std::vector<double> values; // whole numbers go as ints
    Lines want;
};

void feed(t_object *x, const std::vector<double> &values) {
    for (double v : values) {
        // A value is sent as an int when converting it to long and back gives the same number.
        t_atom a = v == static_cast<double>(static_cast<long>(v)) ? L(static_cast<long>(v)) : F(v);
        typedmess(x, a.type == AT_LONG ? S("int") : S("float"), 1, &a);
    }
}

TEST(Midiparse, Table) {
    const Parse cases[] = {
        {"running status", 0, {0x90, 60, 100, 62, 0},
         {"chan: 1", "note: list 60 100", "event: midievent 144 60 100", "chan: 1", "note: list 62 0",
          "event: midievent 144 62 0"}},
        {"note-off keeps its release in the event", 0, {0x83, 60, 64},
         {"chan: 4", "note: list 60 0", "event: midievent 131 60 64"}},
        {"poly and control", 0, {0xA1, 60, 10, 0xBF, 7, 127},
         {"chan: 2", "poly: list 60 10", "event: midievent 161 60 10", "chan: 16", "ctl: list 7 127",
          "event: midievent 191 7 127"}},
        {"program repeats per byte", 0, {0xC0, 5, 6},
         {"chan: 1", "pgm: 5", "event: midievent 192 5", "chan: 1", "pgm: 6", "event: midievent 192 6"}},
        {"aftertouch", 0, {0xD2, 33}, {"chan: 3", "touch: 33", "event: midievent 210 33"}},
        {"bend, 7 bits", 0, {0xE0, 0, 64}, {"chan: 1", "bend: 64", "event: midievent 224 0 64"}},
        {"bend, float", 1, {0xE0, 0, 64, 0, 0, 127, 127},
         {"chan: 1", "bend: 0f", "event: midievent 224 0 64", "chan: 1", "bend: -1f", "event: midievent 224 0 0",
          "chan: 1", "bend: 0.99987793f", "event: midievent 224 127 127"}},
        {"bend, 14 bits", 2, {0xE0, 0, 64, 127, 127}, {"chan: 1", "bend: 0", "event: midievent 224 0 64", "chan: 1",
                                                      "bend: 8191", "event: midievent 224 127 127"}},
        {"data before any status", 0, {60, 100}, {}},
        {"system bytes clear the status", 0, {0x90, 60, 0xF8, 100, 62}, {}},
        {"a status drops a held byte", 0, {0x90, 60, 0x90, 61, 62},
         {"chan: 1", "note: list 61 62", "event: midievent 144 61 62"}},
        {"negative and large values", 0, {0x90, -68, -28, 356, 1, 2},
         {"chan: 1", "note: list 60 100", "event: midievent 144 60 100"}},
        {"floats are truncated", 0, {144.9, 60.5, 100.2}, {"chan: 1", "note: list 60 100", "event: midievent 144 60 100"}},
    };
    for (const Parse &c : cases) {
        SCOPED_TRACE(c.what);
        Atoms args{Y("@hires"), L(c.hires)};
        t_object *x = make("midiparse", args);
        ASSERT_NE(x, nullptr);
        Taps taps;
        Freer f{x};
        // Eight outlets from the left: note, poly, control, program, aftertouch, bend, channel and
        // the whole event.
        taps.all(x, {"note", "poly", "ctl", "pgm", "touch", "bend", "chan", "event"});
        feed(x, c.values);
        EXPECT_EQ(taps.take(), c.want);
    }
}

TEST(Midiparse, BangClearsTheRunningStatus) {
    t_object *x = make("midiparse");
    ASSERT_NE(x, nullptr);
    Taps taps;
    Freer f{x};
    taps.on(x, 0, "note");
    feed(x, {0x90, 60});
    // bang drops both the status and the held 60, so the bytes that follow form nothing.
    object_method(x, S("bang"));
    feed(x, {100, 61, 62});
    EXPECT_TRUE(taps.take().empty());
    char text[512] = "";
    object_attr_setlong(x, S("hires"), 2);
    // Asks for the assist text of the bend outlet, index 5, with hires 2 set just before.
    object_method(x, S("assist"), nullptr, reinterpret_cast<void *>(2), reinterpret_cast<void *>(5), text);
    EXPECT_STREQ(text, "Pitch Bend (-8192 to 8191)");
}

// ---- midiformat

struct Format {
    const char *what;
    Atoms args;
    long inlet;
    Atoms message; // one number, or a list
    Lines want;
};

void send_to_inlet(t_object *x, long inlet, Atoms &message) {
    // The class has no inlet of its own: its first inlet is the first in the list.
    auto *target = static_cast<t_object *>(inlet_nth(x, inlet + 1));
    ASSERT_NE(target, nullptr);
    // More than one atom goes as a list, otherwise as an int or a float by the atom's type.
    if (message.size() > 1)
        typedmess(target, S("list"), static_cast<short>(message.size()), message.data());
    else if (message[0].type == AT_FLOAT)
        typedmess(target, S("float"), 1, message.data());
    else
        typedmess(target, S("int"), 1, message.data());
}

TEST(Midiformat, Table) {
    Format cases[] = {
        {"note-on", {}, 0, {L(60), L(100)}, {"event: midievent 144 60 100", "byte: 144", "byte: 60", "byte: 100"}},
        {"three elements with 0 velocity: note-off", {}, 0, {L(60), L(0), L(64)},
         {"event: midievent 128 60 64", "byte: 128", "byte: 60", "byte: 64"}},
        {"a zero release is a note-on", {}, 0, {L(60), L(0), L(0)},
         {"event: midievent 144 60 0", "byte: 144", "byte: 60", "byte: 0"}},
        {"data bytes are masked", {L(2)}, 0, {L(188), L(-1)},
         {"event: midievent 145 60 127", "byte: 145", "byte: 60", "byte: 127"}},
        {"poly", {}, 1, {L(60), L(5)}, {"event: midievent 160 60 5", "byte: 160", "byte: 60", "byte: 5"}},
        {"control", {L(16)}, 2, {L(7), L(99)}, {"event: midievent 191 7 99", "byte: 191", "byte: 7", "byte: 99"}},
        {"program", {}, 3, {L(130)}, {"event: midievent 192 2", "byte: 192", "byte: 2"}},
        {"aftertouch", {}, 4, {L(40)}, {"event: midievent 208 40", "byte: 208", "byte: 40"}},
        {"bend 64", {}, 5, {L(64)}, {"event: midievent 224 0 64", "byte: 224", "byte: 0", "byte: 64"}},
        {"bend 127", {}, 5, {L(127)}, {"event: midievent 224 126 127", "byte: 224", "byte: 126", "byte: 127"}},
        {"bend 65 has no fine part", {}, 5, {L(65)}, {"event: midievent 224 0 65", "byte: 224", "byte: 0", "byte: 65"}},
        {"bend float 1.0", {Y("@hires"), L(1)}, 5, {F(1.0)},
         {"event: midievent 224 127 127", "byte: 224", "byte: 127", "byte: 127"}},
        {"bend float -1.0", {Y("@hires"), L(1)}, 5, {F(-1.0)}, {"event: midievent 224 0 0", "byte: 224", "byte: 0", "byte: 0"}},
        {"bend float beyond the range", {Y("@hires"), L(1)}, 5, {F(7.5)},
         {"event: midievent 224 127 127", "byte: 224", "byte: 127", "byte: 127"}},
        {"bend int with float hires", {Y("@hires"), L(1)}, 5, {L(0)},
         {"event: midievent 224 0 64", "byte: 224", "byte: 0", "byte: 64"}},
        {"bend 14 bits, centre", {Y("@hires"), L(2)}, 5, {L(0)},
         {"event: midievent 224 0 64", "byte: 224", "byte: 0", "byte: 64"}},
        {"bend 14 bits, bottom", {Y("@hires"), L(2)}, 5, {L(-8192)},
         {"event: midievent 224 0 0", "byte: 224", "byte: 0", "byte: 0"}},
        {"bend 14 bits, top", {Y("@hires"), L(2)}, 5, {L(8191)},
         {"event: midievent 224 127 127", "byte: 224", "byte: 127", "byte: 127"}},
        {"bend 14 bits, no overflow at the end of the range", {Y("@hires"), L(2)}, 5,
         {L(std::numeric_limits<t_atom_long>::max())}, {"event: midievent 224 127 63", "byte: 224", "byte: 127", "byte: 63"}},
        {"bend float with 7-bit hires is truncated", {}, 5, {F(64.9)},
         {"event: midievent 224 0 64", "byte: 224", "byte: 0", "byte: 64"}},
    };
    for (Format &c : cases) {
        SCOPED_TRACE(c.what);
        t_object *x = make("midiformat", c.args);
        ASSERT_NE(x, nullptr);
        Taps taps;
        Freer f{x};
        // Seven inlets: six message kinds and the channel.
        EXPECT_EQ(inlet_count(x), 7);
        taps.all(x, {"byte", "event"});
        send_to_inlet(x, c.inlet, c.message);
        EXPECT_EQ(taps.take(), c.want);
    }
}

TEST(Midiformat, ChannelInlet) {
    t_object *x = make("midiformat");
    ASSERT_NE(x, nullptr);
    Taps taps;
    Freer f{x};
    taps.on(x, 0, "byte");
    Atoms ch{L(10)}, pgm{L(3)}, ch0{L(0)};
    // Channel 10 on program change gives 0xC9, 201.
    send_to_inlet(x, 6, ch);
    send_to_inlet(x, 3, pgm);
    // Channel 0 gives 0xCF, 207.
    send_to_inlet(x, 6, ch0); // 0 wraps to channel 16
    send_to_inlet(x, 3, pgm);
    EXPECT_EQ(taps.take(), (Lines{"byte: 201", "byte: 3", "byte: 207", "byte: 3"}));
    char cold = 0;
    // The channel inlet is reported cold, so setting it sends nothing; the bend inlet is hot.
    object_method(x, S("inletinfo"), nullptr, reinterpret_cast<void *>(6), &cold);
    EXPECT_EQ(cold, 1);
    object_method(x, S("inletinfo"), nullptr, reinterpret_cast<void *>(5), &cold);
    EXPECT_EQ(cold, 0);
}

} // namespace
