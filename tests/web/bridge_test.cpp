// The script bridge without the page engine: the wire text (reading hostile
// texts, writing for scripts), the conversions between atoms, dictionaries
// and transport values both ways with their depth and cycle limits, the
// chosen-items text, and the page client's dispatch against a helper the
// test plays itself (one end of a socket pair) with a jweb box as delegate
// and a recording owner.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo/sysdialog.h"
#include "kivo_test.h"
#include "message_recorder.h"
#include "ui/ui_hooks.h"
#include "web/bridge/bridge.h"
#include "web/web_init.h"
#include "web/webclient.h"

namespace unit_web_bridge {

namespace bridge = kivo::web::bridge;
using bridge::List;
using bridge::Value;
using kivo::test::MessageRecorder;
using kivo::test::RecordedMessage;
using kivo::test::recorded_args;

// Shorthand for gensym, used for class names, selectors and dictionary keys.
t_symbol *S(const char *s) { return gensym(s); }

// Atoms as text, nested objects opened: long "1", float "2.5f", symbol
// 'x', the empty atom <>, atom arrays [..], dictionaries {k:v,..}.
std::string atoms_text(long ac, const t_atom *av);

// Objects are told apart by class name: atom arrays and dictionaries print their contents through
// atoms_text and atom_text again, and any other object prints "obj". A dictionary holding k=1
// prints {k:1}.
std::string atom_text(const t_atom *a) {
    switch (atom_gettype(a)) {
    case AT_LONG: return std::to_string(atom_getlong(a));
    case AT_FLOAT: {
        char f[40];
        // %g drops a zero fraction, so 2.0 prints "2f" while 2.5 prints "2.5f".
        std::snprintf(f, sizeof f, "%gf", atom_getfloat(a));
        return f;
    }
    case AT_SYM: return std::string("'") + atom_getsym(a)->name + "'";
    case AT_OBJ: {
        auto *o = static_cast<t_object *>(atom_getobj(a));
        if (object_classname(o) == S("atomarray")) {
            long n = 0;
            t_atom *v = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &n, &v);
            return "[" + atoms_text(n, v) + "]";
        }
        if (object_classname(o) == S("dictionary")) {
            auto *d = reinterpret_cast<t_dictionary *>(o);
            long n = 0;
            t_symbol **keys = nullptr;
            dictionary_getkeys(d, &n, &keys);
            std::string out = "{";
            for (long k = 0; k < n; ++k) {
                t_atom v;
                dictionary_getatom(d, keys[k], &v);
                out += (k ? "," : "") + std::string(keys[k]->name) + ":" + atom_text(&v);
            }
            // The key array is released only when one was handed back.
            if (keys) dictionary_freekeys(d, n, keys);
            return out + "}";
        }
        return "obj";
    }
    // Any other type, the all-zero atom included, prints "<>".
    default: return "<>";
    }
}

// Atoms are joined by single spaces; zero atoms give the empty string.
std::string atoms_text(long ac, const t_atom *av) {
    std::string out;
    for (long k = 0; k < ac; ++k) out += (k ? " " : "") + atom_text(av + k);
    return out;
}

// The atoms that a message text's values become, as text; freed after.
std::string atoms_of(const std::string &values, long offset = 0) {
    Value v;
    // Text that fails to decode, or a value that is not a list, gives "not a list" without any
    // conversion.
    if (!bridge::decode_value(values, v) || v.type() != Value::Type::List) return "not a list";
    long n = 0;
    t_atom *av = nullptr;
    // The first offset items are skipped: "[5,\"a\",\"b\"]" with offset 1 gives 'a' 'b'. When no
    // items remain, av stays null and the text is "none".
    bridge::SetAtomsFromListOffset(v.items(), offset, &n, &av);
    // The text is built before the free below, while the nested objects that atom_text opens still
    // exist.
    const std::string text = av ? atoms_text(n, av) : "none";
    bridge::free_atom_objects(n, av);
    if (av) sysmem_freeptr(av);
    return text;
}

// A decode followed by an encode, so each case compares the canonical form: "1e3" comes back as
// "1000.0". Text that does not decode gives "invalid".
std::string reencode(const std::string &text) {
    Value v;
    if (!bridge::decode_value(text, v)) return "invalid";
    return bridge::encode_value(v);
}

// How many containers nest in v along its first items.
int depth_of(const Value &v) {
    // Follows only the first item or entry at each level: "[[1]]" gives 2, "[]" gives 1, a scalar
    // gives 0.
    if (v.type() == Value::Type::List) return 1 + (v.items().empty() ? 0 : depth_of(v.items()[0]));
    if (v.type() == Value::Type::Dict) return 1 + (v.entries().empty() ? 0 : depth_of(v.entries()[0].value));
    return 0;
}

/* ---- the wire text */

TEST(BridgeText, ReadingTypesValuesByTheirSyntaxAndRefusesWhatIsNotTheSyntax) {
    // Numbers past the 32-bit range, such as 2147483648, come back as reals with ".0"; the
    // repeated key "a" takes its last value 2 but keeps its first place.
    struct Case {
        const char *text;
        const char *again; // the value written back, or "invalid"
    } cases[] = {
        // Integers are what fits 32 bits without fraction or exponent.
        {"[1,-1,2147483647,-2147483648,2147483648,4294967297]", "[1,-1,2147483647,-2147483648,2147483648.0,4294967297.0]"},
        {"[2.0,-0.0,1e3,2.5E-1,NaN,Infinity,-Infinity]", "[2.0,-0.0,1000.0,0.25,NaN,Infinity,-Infinity]"},
        {" [ true , false , null ] ", "[true,false,null]"},
        {"{\"a\":1,\"b\":{\"c\":[]},\"a\":2}", "{\"a\":2,\"b\":{\"c\":[]}}"}, // a repeated key keeps its place
        {"\"a\\u00e9\\ud83d\\ude00\\ud800x\\n\\\"\\/\"", "\"a\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx\\n\\\"/\""},
        {"", "invalid"},
        {"[1,]", "invalid"},
        {"[1 2]", "invalid"},
        {"{\"a\"}", "invalid"},
        {"{1:2}", "invalid"},
        {"\"a\x01\"", "invalid"}, // a raw control character
        {"\"\\x\"", "invalid"},
        {"\"\\u12\"", "invalid"},
        {"\"open", "invalid"},
        {"[1]x", "invalid"},
        {"tru", "invalid"},
        {"-", "invalid"},
        {"1.", "invalid"},
        {"1e", "invalid"},
        {"-NaN", "invalid"},
        {"[[[", "invalid"},
        {"]", "invalid"},
    };
    for (const Case &c : cases) EXPECT_EQ(reencode(c.text), c.again) << c.text;

    std::string name;
    List args;
    // A message is exactly a two-item array, a name string and then an argument list.
    EXPECT_TRUE(bridge::decode_message("[\"kivo_outlet_call\",[\"go\",1]]", name, args));
    EXPECT_EQ(name, "kivo_outlet_call");
    ASSERT_EQ(args.size(), 2u);
    EXPECT_TRUE(bridge::decode_message("[\"n\",[]]", name, args));
    EXPECT_TRUE(args.empty());
    // Each text breaks that shape one way: arguments not a list, name not a string, a third item,
    // no arguments, no closing bracket, an object instead of an array.
    for (const char *bad : {"[\"n\",1]", "[1,[]]", "[\"n\",[],3]", "[\"n\"]", "[\"n\",[1]", "{\"n\":[]}"}) {
        // The name is reset each time so the check shows that a refused message leaves it
        // untouched.
        name = "kept";
        EXPECT_FALSE(bridge::decode_message(bad, name, args)) << bad;
        EXPECT_EQ(name, "kept");
    }
}

TEST(BridgeText, DeepTextsAreCutNotFollowed) {
    // 10,000 levels: read down to the limit, null below it, no recursion past it.
    const std::string deep = std::string(10000, '[') + "1" + std::string(10000, ']');
    Value v;
    ASSERT_TRUE(bridge::decode_value(deep, v));
    // The depth stops at kDepthMax exactly, whatever the text's nesting.
    EXPECT_EQ(depth_of(v), bridge::kDepthMax);
    // The "]" inside the string must not close a bracket, so this text still reads.
    const std::string mixed = std::string(5000, '[') + "{\"a\":\"]\"}" + std::string(5000, ']');
    ASSERT_TRUE(bridge::decode_value(mixed, v));
    // 5000 openings closed by 4999 "]" and one "}" must still fail: brackets are matched even
    // below the cut.
    EXPECT_FALSE(bridge::decode_value(std::string(5000, '[') + std::string(4999, ']') + "}", v));
    // As atoms it nests no deeper either, and frees whole.
    EXPECT_EQ(atoms_of("[" + deep + "]").substr(0, 4), "[[[[");
}

TEST(BridgeText, WritingForAScriptKeepsKeysAndEscapesWhatScriptsMisread) {
    // In a script object literal a plain __proto__ key sets the prototype; only the script form
    // (true) writes it as the computed key ["__proto__"], and the plain form keeps the ordinary
    // string key.
    Value d = Value::dict();
    d.set("__proto__", Value::integer(1));
    d.set("line", Value::string("a\xe2\x80\xa8" "b"));
    d.set("bad", Value::string("\xff\xc3(x\x01"));
    EXPECT_EQ(bridge::encode_value(d, true),
              "{[\"__proto__\"]:1,\"line\":\"a\\u2028b\",\"bad\":\"\\ufffd\\ufffd(x\\u0001\"}");
    EXPECT_EQ(bridge::encode_value(d), "{\"__proto__\":1,\"line\":\"a\\u2028b\",\"bad\":\"\\ufffd\\ufffd(x\\u0001\"}");
    List args{Value::integer(7), Value::string("add"), Value::real(2)};
    // The && guard makes the call a no-op when the page has no receive function; the real 2 is
    // written "2.0" and the integer 7 as "7".
    EXPECT_EQ(bridge::message_script("kivo_v8_message", args),
              "window.__kivo_bridge_receive__&&__kivo_bridge_receive__(\"kivo_v8_message\",[7,\"add\",2.0]);");
}

/* ---- atoms and values */

TEST(BridgeConvert, AtomsBecomeValuesByTheTable) {
    t_atom av[12];
    // 4294967297 is 2^32 + 1 and comes out as 1; 2147483648 is 2^31 and comes out as -2147483648,
    // as the expected text below shows.
    atom_setlong(av + 0, 4294967297LL);
    atom_setlong(av + 1, -1);
    atom_setlong(av + 2, 2147483648LL);
    atom_setfloat(av + 3, 2.0);
    atom_setsym(av + 4, S("x"));
    t_string *text = string_new("hi");
    // A string object with no text: it becomes "" in a list but gives no entry in a dictionary.
    t_string *none = string_new(nullptr);
    atom_setobj(av + 5, reinterpret_cast<t_object *>(text));
    atom_setobj(av + 6, reinterpret_cast<t_object *>(none));
    t_atom inner[2];
    atom_setlong(inner, 1);
    atom_setsym(inner + 1, S("a"));
    t_atomarray *array = atomarray_new(2, inner);
    atom_setobj(av + 7, reinterpret_cast<t_object *>(array));
    t_dictionary *dict = dictionary_new();
    dictionary_appendlong(dict, S("k"), 1);
    dictionary_appendobject(dict, S("none"), reinterpret_cast<t_object *>(string_new(nullptr)));
    atom_setobj(av + 8, reinterpret_cast<t_object *>(dict));
    // A linked list has no counterpart, so its position keeps "kept", as do the all-zero atom and
    // the null object.
    t_linklist *other = linklist_new();
    atom_setobj(av + 9, reinterpret_cast<t_object *>(other));
    std::memset(av + 10, 0, sizeof(t_atom)); // the empty atom
    atom_setobj(av + 11, nullptr);

    // Positions without a counterpart keep what they held.
    List list(13, Value::string("kept"));
    // Offset 1 puts atom k at list index k + 1, so the 12 atoms fill indices 1 to 12 of 13 and
    // index 0 keeps "kept".
    bridge::SetListFromAtoms(12, av, list, 1);
    Value whole = Value::list();
    whole.items() = list;
    EXPECT_EQ(bridge::encode_value(whole), "[\"kept\",1,-1,-2147483648,2.0,\"x\",\"hi\",\"\",[1,\"a\"],{\"k\":1},"
                                           "\"kept\",\"kept\",\"kept\"]");
    // Grown when short, never shrunk.
    List grown;
    // Offset 3 with 2 atoms needs 5 slots; the list grows to 5 and the leading unwritten slots are
    // null.
    bridge::SetListFromAtoms(2, av, grown, 3);
    EXPECT_EQ(grown.size(), 5u);
    EXPECT_TRUE(grown[0].isNull());
    List longer(9);
    // One atom into 9 slots leaves the size at 9.
    bridge::SetListFromAtoms(1, av, longer, 0);
    EXPECT_EQ(longer.size(), 9u);

    // A dictionary: a string object without text gives no entry; the keys
    // a value already had stay, and an empty dictionary adds nothing.
    Value engine = Value::dict();
    engine.set("before", Value::integer(0));
    // "before" stays, "k" is added, and the textless string under "none" adds nothing.
    bridge::SetDictionaryFromKivoDictionary(dict, engine);
    EXPECT_EQ(bridge::encode_value(engine), "{\"before\":0,\"k\":1}");
    t_dictionary *empty = dictionary_new();
    // An empty source dictionary neither adds nor clears: the 2 entries remain.
    bridge::SetDictionaryFromKivoDictionary(empty, engine);
    EXPECT_EQ(engine.entries().size(), 2u);

    for (t_object *o : {reinterpret_cast<t_object *>(text), reinterpret_cast<t_object *>(none),
                        reinterpret_cast<t_object *>(array), reinterpret_cast<t_object *>(dict),
                        reinterpret_cast<t_object *>(other), reinterpret_cast<t_object *>(empty)})
        object_free(o);
}

TEST(BridgeConvert, ValuesBecomeAtomsByTheTable) {
    // true and false become 1 and 0, the real 2.0 stays a float, "12" stays a symbol, null and []
    // become the empty atom, lists become atom arrays and objects dictionaries.
    EXPECT_EQ(atoms_of("[true,false,7,-1,2.5,2.0,\"12\",null,[],[1,null,\"x\"],[1,[2,3]],{\"u\":1,\"e\":[],\"n\":null}]"),
              "1 0 7 -1 2.5f 2f '12' <> <> [1 <> 'x'] [1 [2 3]] {u:1,e:<>,n:<>}");
    EXPECT_EQ(atoms_of("[5,\"a\",\"b\"]", 1), "'a' 'b'");
    // With no items from the offset on, no atom array is made at all, so both print "none".
    EXPECT_EQ(atoms_of("[]"), "none");
    EXPECT_EQ(atoms_of("[5]", 1), "none");

    // Writing into a patcher dictionary leaves exactly the value's keys.
    t_dictionary *d = dictionary_new();
    // "old" is gone afterwards and "a" is overwritten to 2, as the text below shows.
    dictionary_appendlong(d, S("old"), 1);
    dictionary_appendlong(d, S("a"), 0);
    Value v;
    ASSERT_TRUE(bridge::decode_value("{\"a\":2,\"l\":[1,{\"z\":\"y\"}]}", v));
    bridge::SetKivoDictionaryFromDictionary(v, d);
    t_atom a;
    atom_setobj(&a, reinterpret_cast<t_object *>(d));
    EXPECT_EQ(atom_text(&a), "{a:2,l:[1 {z:'y'}]}");
    object_free(d); // frees the nested values with it

    t_atom one;
    // Reads key "a" of v into one atom; a missing key gives the empty atom.
    bridge::SetAtomFromCefDictionaryValue(v, "a", &one);
    EXPECT_EQ(atom_text(&one), "2");
    bridge::SetAtomFromCefDictionaryValue(v, "missing", &one);
    EXPECT_EQ(atom_text(&one), "<>");
    // Entry 1 is "l" because decoding keeps key order; its item 0 is 1.
    bridge::SetAtomFromCefListValue(v.entries()[1].value.items(), 0, &one);
    EXPECT_EQ(atom_text(&one), "1");
}

// A dictionary or atom array inside itself, and nesting past the limit,
// end in nothing instead of endless recursion.
TEST(BridgeConvert, CyclesAndDeepNestingStopAtTheLimit) {
    t_atomarray *self = atomarray_new(0, nullptr); // flags 0: it does not free itself
    t_atom me;
    atom_setobj(&me, reinterpret_cast<t_object *>(self));
    // The array now holds itself twice.
    atomarray_appendatom(self, &me);
    atomarray_appendatom(self, &me);
    List list;
    // The outer array opens once; its two members point back to it and each becomes null, giving
    // [[null,null]].
    bridge::SetListFromAtoms(1, &me, list, 0);
    Value whole = Value::list();
    whole.items() = list;
    EXPECT_EQ(bridge::encode_value(whole), "[[null,null]]");

    t_dictionary *d = dictionary_new();
    t_atom back;
    atom_setobj(&back, reinterpret_cast<t_object *>(d));
    // The holder points back at d, and d holds the holder under "a", so the back reference becomes
    // null while "b" converts normally.
    t_atomarray *holder = atomarray_new(1, &back); // does not own the dictionary
    dictionary_appendobject(d, S("a"), reinterpret_cast<t_object *>(holder));
    dictionary_appendlong(d, S("b"), 2);
    Value engine = Value::dict();
    bridge::SetDictionaryFromKivoDictionary(d, engine);
    EXPECT_EQ(bridge::encode_value(engine), "{\"a\":[null],\"b\":2}");
    object_free(d);
    object_free(self);

    // 100 nested atom arrays: 64 levels arrive.
    t_atom leaf;
    atom_setlong(&leaf, 1);
    t_atomarray *outer = atomarray_new(1, &leaf);
    // Each level wraps the one before, so the array built last is outermost; with FREECHILDREN
    // each wrapper frees what it holds, and one free of outer releases the chain.
    for (int k = 1; k < 100; ++k) {
        t_atom in;
        atom_setobj(&in, reinterpret_cast<t_object *>(outer));
        outer = atomarray_new(1, &in);
        atomarray_flags(outer, ATOMARRAY_FLAG_FREECHILDREN);
    }
    t_atom top;
    atom_setobj(&top, reinterpret_cast<t_object *>(outer));
    List deep;
    bridge::SetListFromAtoms(1, &top, deep, 0);
    // 100 levels arrive cut to kDepthMax.
    EXPECT_EQ(depth_of(deep[0]), bridge::kDepthMax);
    object_free(outer);
}

TEST(BridgeConvert, ChosenItemsTextIsExactAndEscaped) {
    // An empty choice still gives the brackets with two spaces between them.
    EXPECT_EQ(bridge::chosen_items_text({}), "[  ]");
    // Folders and files are told apart by "kind"; quotes and backslashes in a path get a
    // backslash.
    EXPECT_EQ(bridge::chosen_items_text({{true, "/a/b"}, {false, "/a/\"q\"\\.txt"}}),
              "[ { \"kind\" : \"folder\",\"path\" : \"/a/b\"}, { \"kind\" : \"file\",\"path\" : "
              "\"/a/\\\"q\\\"\\\\.txt\"} ]");
}

/* ---- the page client's dispatch */

// A recording owner for "send" and "retval": nested values are opened
// during the call, while they still live.
struct t_bridgeowner {
    t_object ob;
};
// Set in SetUp and cleared in TearDown; the owner methods write through it, so they may run only
// while a fixture is live.
std::vector<std::string> *g_owner_calls = nullptr;

void bridgeowner_send(t_bridgeowner *, long ac, t_atom *av) {
    g_owner_calls->push_back("send " + atoms_text(ac, av));
}
void bridgeowner_retval(t_bridgeowner *, long number, long ac, t_atom *av) {
    g_owner_calls->push_back("retval " + std::to_string(number) + " " + atoms_text(ac, av));
}

// The class is made and registered under "nobox" on the first call only, and later calls return
// it. Both methods are AT_CANT, so the client calls them with plain C arguments, not typed atoms.
t_class *owner_class() {
    static t_class *c = nullptr;
    if (c) return c;
    c = class_new("bridgetestowner", reinterpret_cast<method>(+[]() -> void * {
                      return object_alloc(owner_class());
                  }),
                  nullptr, sizeof(t_bridgeowner), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(bridgeowner_send), "send", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(bridgeowner_retval), "retval", AT_CANT, 0);
    class_register(S("nobox"), c);
    return c;
}

// A jweb box in a windowless patcher as the delegate of a page client
// whose helper is the test (a socket pair).
class BridgeDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the web module every test of this fixture is skipped.
        if (!kivo_cef_isavailable()) GTEST_SKIP() << "the web module is not built";
        p = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
        ASSERT_NE(p, nullptr);
        box = newobject_sprintf(p, "@kivoclass jweb @patching_rect 10 10 200 150");
        ASSERT_NE(box, nullptr);
        // Messages from the box's first outlet land in got.
        outlet_add(outlet_nth(box, 0), out.object());
        g_owner_calls = &calls;
        owner = static_cast<t_object *>(object_alloc(owner_class()));
        int sv[2];
        // SOCK_SEQPACKET keeps record boundaries, so each send in record() arrives as one recv in
        // the client, and each recv in scripts() reads one record.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        peer = sv[1];
        // One end becomes the client's helper connection; the test reads and writes the other
        // through peer.
        kivo::web::helper::adopt(sv[0]);
        client = new kivo::web::KivoCefClient(nullptr, box);
        client->DoLoadUrl("file:///page.html", true, 10, 10);
        // Drains what the load sent and learns the view number from its headers.
        scripts(); // the page made
    }
    void TearDown() override {
        saved_dialog_restore();
        if (client) {
            // The client is detached and released before the patcher, and with it the box, is
            // freed below.
            client->DetachDelegate();
            client->Release();
        }
        kivo::web::helper::stop();
        if (peer >= 0) ::close(peer);
        if (owner) object_free(owner);
        if (p) object_free(p);
        g_owner_calls = nullptr;
    }
    void saved_dialog_restore() {
        if (dialogSaved) g_ui_hooks.openmultiplefiledialog = savedDialog;
        dialogSaved = false;
    }

    // The scripts Kivo sent the page since the last call, parts joined.
    std::vector<std::string> scripts() {
        std::vector<std::string> out;
        std::string part;
        std::vector<char> buf(70000);
        // Reads without waiting until nothing is left or a record is shorter than a header; -1
        // from an empty socket also ends the loop. Every header updates view, records other than
        // bridge records are skipped, and bridge parts are joined until one whose a is 0 ends a
        // script.
        for (;;) {
            const ssize_t n = ::recv(peer, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < static_cast<ssize_t>(sizeof(web_record_header))) break;
            web_record_header h;
            std::memcpy(&h, buf.data(), sizeof h);
            view = h.view;
            if (h.type != WEB_CMD_BRIDGE) continue;
            part.append(buf.data() + sizeof h, h.size);
            if (h.a == 0) {
                out.push_back(part);
                part.clear();
            }
        }
        return out;
    }
    static std::string answer(const std::string &values) {
        // The callback form that answers a request, with its number first.
        return "window.__kivo_bridge_receive__&&__kivo_bridge_receive__(\"kivo_v8_callback\",[" + values + "]);";
    }
    bool request(const char *name, const std::string &values) {
        List args;
        Value v;
        // False when the text does not decode; otherwise the client's own verdict on whether it
        // handled the name.
        if (!bridge::decode_value(values, v)) return false;
        args = v.items();
        return client->OnProcessMessageReceived(name, args);
    }
    // Records as the helper sends them.
    void record(uint32_t type, int more, const std::string &payload) {
        // more is 1 while further parts of the same message follow and 0 on the last; the view is
        // the one Kivo last used.
        web_record_header h = {type, lastView(), more, 0, 0, 0, static_cast<uint32_t>(payload.size())};
        std::string bytes(reinterpret_cast<const char *>(&h), sizeof h);
        bytes += payload;
        ASSERT_GT(::send(peer, bytes.data(), bytes.size(), 0), 0);
    }
    uint32_t lastView() const { return view; }
    // The condition is never true, so the main loop always runs the full ms.
    void pump(int ms) { kivo::app::mainpump_run_until([] { return false; }, ms); }

    std::vector<RecordedMessage> got;
    MessageRecorder out{"", [this](const RecordedMessage &m) { got.push_back(m); }};
    std::vector<std::string> calls;
    t_object *p = nullptr;
    t_object *box = nullptr;
    t_object *owner = nullptr;
    int peer = -1;
    // The view number from Kivo's last header, reused when the test writes as the helper.
    uint32_t view = 0;
    kivo::web::KivoCefClient *client = nullptr;
    decltype(g_ui_hooks.openmultiplefiledialog) savedDialog = nullptr;
    bool dialogSaved = false;
};

TEST_F(BridgeDispatch, NamedDictionariesAreReadAndReplacedAndOnlyWellFormedRequestsAnswered) {
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("a"), 1);
    dictionary_appendsym(d, S("b"), S("x"));
    t_symbol *name = S("bridge_test_d1");
    // The name goes by address; registering must hand back the same dictionary.
    ASSERT_EQ(dictobj_register(d, &name), d);

    EXPECT_TRUE(request("kivo_getDict_call", "[5,\"bridge_test_d1\"]"));
    EXPECT_TRUE(request("kivo_setDict_call", "[\"bridge_test_d1\",{\"a\":2}]"));
    EXPECT_TRUE(request("kivo_getDict_call", "[6,\"bridge_test_d1\"]"));
    EXPECT_TRUE(request("kivo_getDict_call", "[7,\"nosuch\"]"));
    // 6 shows that the set replaced the whole content ("b" is gone); an unknown name still answers
    // true with {}.
    EXPECT_EQ(scripts(), (std::vector<std::string>{answer("5,true,{\"a\":1,\"b\":\"x\"}"), answer("6,true,{\"a\":2}"),
                                                   answer("7,true,{}")}));
    // Not registered: nothing is made. Malformed: no answer, no change.
    EXPECT_TRUE(request("kivo_setDict_call", "[\"nosuch\",{\"a\":2}]"));
    EXPECT_EQ(dictobj_findregistered_retain(S("nosuch")), nullptr);
    // Missing name, a number given as a string or a real, a name that is not a string: none of
    // these is answered.
    for (const char *bad : {"[5]", "[\"5\",\"bridge_test_d1\"]", "[5.5,\"bridge_test_d1\"]", "[5,7]"})
        EXPECT_TRUE(request("kivo_getDict_call", bad)) << bad;
    EXPECT_TRUE(request("kivo_setDict_call", "[\"bridge_test_d1\",[1]]"));
    EXPECT_TRUE(request("kivo_setDict_call", "[\"bridge_test_d1\"]"));
    EXPECT_TRUE(scripts().empty());
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys(d, &n, &keys);
    // Only "a" from the earlier set remains, so neither bad set changed anything.
    EXPECT_EQ(n, 1);
    if (keys) dictionary_freekeys(d, n, keys);
    // An unknown call name is not handled, so the result is false.
    EXPECT_FALSE(request("kivo_nosuch_call", "[1]"));
    object_free(d);
}

TEST_F(BridgeDispatch, ValuesGoOutOfTheBoxAndToItsOwnerWhileTheyLive) {
    EXPECT_TRUE(request("kivo_outlet_call", "[\"go\",1]"));
    EXPECT_TRUE(request("kivo_outlet_call", "[\"solo\"]"));
    EXPECT_TRUE(request("kivo_outlet_call", "[2.5]"));
    EXPECT_TRUE(request("kivo_outlet_call", "[]"));
    // "[]" sends nothing, so four requests give three messages.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].selector, S("list"));
    // Several values go out as a list; a single symbol becomes the selector with no arguments, and
    // a single real a float.
    EXPECT_EQ(recorded_args(got[0].atoms), " go 1");
    EXPECT_EQ(got[1].selector, S("solo"));
    EXPECT_TRUE(got[1].atoms.empty());
    EXPECT_EQ(got[2].selector, S("float"));

    // Without an owner "send" and returned values go nowhere, silently.
    kivo::test::PostCapture posts;
    // With no owner these are not handled, nothing is called and nothing is posted.
    EXPECT_FALSE(request("kivo_send_call", "[\"t\",1]"));
    EXPECT_FALSE(request("kivo_v8_message_return_value", "[7,5]"));
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(posts.take().empty());

    object_attr_setobj(box, S("owner"), owner);
    ASSERT_EQ(object_attr_getobj(box, S("owner")), owner);
    // true becomes 1, "12" a symbol, null and [] the empty atom; nested values are opened by the
    // recorder during the call.
    EXPECT_FALSE(request("kivo_send_call", "[\"t\",true,\"12\",[1,null,\"x\"],[1,[2,3]],[],{\"d\":{\"e\":1}}]"));
    EXPECT_FALSE(request("kivo_v8_message_return_value", "[7,5]"));
    EXPECT_FALSE(request("kivo_v8_message_return_value", "[8,[1,2]]"));
    // A missing value or a number given as a string makes no retval call.
    EXPECT_FALSE(request("kivo_v8_message_return_value", "[9]"));
    EXPECT_FALSE(request("kivo_v8_message_return_value", "[\"9\",1]"));
    EXPECT_EQ(calls, (std::vector<std::string>{"send 't' 1 '12' [1 <> 'x'] [1 [2 3]] <> {d:{e:1}}", "retval 7 5",
                                               "retval 8 [1 2]"}));
    object_attr_setobj(box, S("owner"), nullptr);
}

TEST_F(BridgeDispatch, BoundInletsAndPageCallsAreSentAndNothingWithoutAPage) {
    EXPECT_TRUE(request("kivo_bindInlet_call", "[9,\"level\"]"));
    EXPECT_TRUE(request("kivo_bindInlet_call", "[9]"));
    t_atom three;
    atom_setlong(&three, 3);
    // The box knows the binding; its own client has no page, so nothing leaves.
    object_method_typed(box, S("level"), 1, &three, nullptr);
    EXPECT_TRUE(scripts().empty());

    t_atom values[3];
    // 4294967297 goes out as 1, and the all-zero atom becomes null in the inlet answer.
    atom_setlong(values, 4294967297LL);
    atom_setsym(values + 1, S("x"));
    std::memset(values + 2, 0, sizeof(t_atom));
    // The inlet message answers on callback 9 with false before its values; SendMessage with count
    // 2 sends only "x" after 1.
    client->SendInletMessage(9, S("level"), 3, values);
    client->SendMessage(7, S("add"), 2, values);
    EXPECT_EQ(scripts(), (std::vector<std::string>{
                             answer("9,false,1,\"x\",null"),
                             "window.__kivo_bridge_receive__&&__kivo_bridge_receive__(\"kivo_v8_message\",[7,\"add\",1,\"x\"]);"}));
    client->CloseBrowser();
    // Drains whatever closing sent, so the check below sees only what the sends produce.
    scripts();
    client->SendInletMessage(9, S("level"), 1, values);
    client->SendMessage(7, S("add"), 1, values);
    EXPECT_TRUE(scripts().empty());
}

TEST_F(BridgeDispatch, VersionDroppedFilesAndTheDialogAnswerTheirNumber) {
    char version[512] = {};
    sysabout_getversion(version);
    EXPECT_TRUE(request("kivo_getKivoVersion_call", "[3]"));
    EXPECT_EQ(scripts(), std::vector<std::string>{answer("3,true,\"" + bridge::json_escape(version) + "\"")});

    // The dragged call leaves the text in place while the first dropped call takes it, so the
    // second dropped call answers "".
    bridge::dropped_files() = "[ x ]";
    EXPECT_TRUE(request("kivo_getDraggedFiles_call", "[4]"));
    EXPECT_TRUE(request("kivo_getDroppedFiles_call", "[5]"));
    EXPECT_TRUE(request("kivo_getDroppedFiles_call", "[6]"));
    // An extra argument is not accepted, and no answer is sent.
    EXPECT_FALSE(request("kivo_getDraggedFiles_call", "[7,1]"));
    EXPECT_EQ(scripts(), (std::vector<std::string>{answer("4,true,\"[ x ]\""), answer("5,true,\"[ x ]\""),
                                                   answer("6,true,\"\"")}));

    namespace fs = std::filesystem;
    // The process id keeps the folder apart from other runs.
    const fs::path dir = fs::temp_directory_path() / ("kivo_bridge_" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "q\"b.txt") << "b";
    // Static because the hook lambda below captures nothing, as a plain function pointer needs.
    static std::vector<std::string> chosen;
    chosen = {"", (dir / "sub").string(), (dir / "q\"b.txt").string()};
    // Marked so TearDown puts the real dialog back even if a check fails.
    savedDialog = g_ui_hooks.openmultiplefiledialog;
    dialogSaved = true;
    // The panel's answer: an unresolved item first, then a folder and a file.
    g_ui_hooks.openmultiplefiledialog = [](const char *, short, t_linklist **list, void *, const t_fourcc *, long,
                                           long) -> long {
        *list = linklist_new();
        linklist_flags(*list, LINKLIST_FLAG_MEMORY);
        for (const std::string &full : chosen) {
            auto *r = reinterpret_cast<t_sysdialog_filerecord *>(sysmem_newptrclear(sizeof(t_sysdialog_filerecord)));
            // The empty path leaves a cleared record, and the expected text lists only the two
            // other items.
            if (!full.empty()) {
                char name[KIVO_PATH_MAX] = "";
                path_frompathname(full.c_str(), &r->path, name);
                std::strncpy(r->name, name, sizeof r->name - 1);
                // A record with a name is typed as a text file, one without as a folder.
                r->type = name[0] ? KIVO_FOURCC('T', 'E', 'X', 'T') : KIVO_FOURCC('f', 'o', 'l', 'd');
            }
            linklist_append(*list, r);
        }
        return 0;
    };
    // Each item's path as Kivo names it, in the database form.
    auto conformed = [](const fs::path &f) {
        char name[KIVO_PATH_MAX] = "", full[KIVO_PATH_MAX] = "", out[KIVO_PATH_MAX] = "";
        short id = 0;
        path_frompathname(f.string().c_str(), &id, name);
        path_topathname(id, name, full);
        path_nameconform(full, out, PATH_STYLE_KIVO, PATH_TYPE_DB);
        return bridge::json_escape(out);
    };
    EXPECT_TRUE(request("kivo_openFolderDialog_call", "[8]"));
    const std::string text = "[ { \"kind\" : \"folder\",\"path\" : \"" + conformed(dir / "sub") +
                             "\"}, { \"kind\" : \"file\",\"path\" : \"" + conformed(dir / "q\"b.txt") + "\"} ]";
    const std::vector<std::string> got8 = scripts();
    ASSERT_EQ(got8.size(), 1u);
    Value v;
    std::string name;
    List args;
    const std::string &s = got8[0];
    // The arguments between the first "(" and the last ")" are decoded as a message, so the
    // chosen-items text is compared unescaped.
    const size_t open = s.find('('), close = s.rfind(')');
    ASSERT_TRUE(bridge::decode_message("[" + s.substr(open + 1, close - open - 1) + "]", name, args));
    ASSERT_EQ(args.size(), 3u);
    // The arguments are the number 8, true, and the chosen-items text.
    EXPECT_EQ(args[2].getString(), text);

    // A cancelled panel returns nonzero and no list, which answers with empty brackets.
    g_ui_hooks.openmultiplefiledialog = [](const char *, short, t_linklist **list, void *, const t_fourcc *, long,
                                           long) -> long {
        *list = nullptr;
        return 1;
    };
    EXPECT_TRUE(request("kivo_openFileDialog_call", "[9]"));
    EXPECT_EQ(scripts(), std::vector<std::string>{answer("9,true,\"[  ]\"")});
    fs::remove_all(dir);
}

// Messages as the helper sends them: in parts, garbage, and too long.
TEST_F(BridgeDispatch, MessagesArriveInPartsAndOversizedOnesAreDroppedWithOneError) {
    const std::string text = "[\"kivo_outlet_call\",[\"go\",1]]";
    ASSERT_NE(view, 0u);

    // One message in three parts, 5 and 10 characters and the rest; only the last has more set to
    // 0.
    record(WEB_EV_BRIDGE, 1, text.substr(0, 5));
    record(WEB_EV_BRIDGE, 1, text.substr(5, 10));
    record(WEB_EV_BRIDGE, 0, text.substr(15));
    // This text is not a message and is dropped, yet the one after it still arrives.
    record(WEB_EV_BRIDGE, 0, "[\"kivo_outlet_call\",[\"go\",1]"); // not a message
    record(WEB_EV_BRIDGE, 0, "[\"kivo_outlet_call\",[\"after\"]]");
    ASSERT_TRUE(kivo::app::mainpump_run_until([&] { return got.size() >= 2; }, 3000));
    // Pumping on shows that nothing beyond the two messages arrives.
    pump(20);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(recorded_args(got[0].atoms), " go 1");
    EXPECT_EQ(got[1].selector, S("after"));

    kivo::test::PostCapture posts;
    // The helper's own drop notice gives one of the two errors checked below.
    record(WEB_EV_BRIDGE_DROPPED, 0, "");
    // Parts past 16 MiB: dropped whole, then the next message is read again.
    const std::string part(KIVO_WEB_BRIDGE_PART, ' ');
    // floor(kMessageMax / P) + 1 parts of P bytes always exceed kMessageMax by under one part.
    const size_t parts = bridge::kMessageMax / part.size() + 1;
    // A separate writer, since send blocks once the socket buffer fills and the main thread reads
    // only while it pumps.
    std::thread writer([&] {
        for (size_t k = 0; k < parts; ++k) record(WEB_EV_BRIDGE, 1, part);
        // This last part closes the oversized message, so "go" is dropped with it; "last" is the
        // third message to arrive.
        record(WEB_EV_BRIDGE, 0, text);
        record(WEB_EV_BRIDGE, 0, "[\"kivo_outlet_call\",[\"last\"]]");
    });
    const bool arrived = kivo::app::mainpump_run_until([&] { return got.size() >= 3; }, 10000);
    writer.join();
    ASSERT_TRUE(arrived);
    pump(20);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].selector, S("last"));
    const std::vector<std::string> errors = posts.texts(1);
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string &e : errors) EXPECT_NE(e.find("larger than 16 MiB"), std::string::npos) << e;

    // Kivo's own message over the limit: one error, nothing sent. (A
    // symbol holds at most 4 MiB.)
    t_atom big[5];
    // Five symbols of 4,000,000 bytes make 20,000,000, more than 16 MiB (16,777,216).
    t_symbol *four = gensym(std::string(4000000, 'y').c_str());
    for (t_atom &a : big) atom_setsym(&a, four);
    // Drains earlier scripts so the check sees only this send.
    scripts();
    client->SendMessage(1, S("f"), 5, big);
    EXPECT_TRUE(scripts().empty());
    EXPECT_EQ(posts.texts(1).size(), 1u);
}

} // namespace unit_web_bridge
