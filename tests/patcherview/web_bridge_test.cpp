// The script bridge with the real page engine: a local page in
// [jweb]→[print w], with [dict d1] in the patch, drives `kivo` through
// scripts the test runs in it. Values out of the box and to its owner,
// named dictionaries both ways, the exceptions, bound inlets, the version,
// page calls with returned values, the file dialog (answered by the
// test), hostile values, and callback numbers that go on across a reload.
#include <cstring>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#ifdef KeyPress
#undef KeyPress
#endif
#include "console/post_internal.h"
#include "kivo/alerts.h"
#include "kivo/sysdialog.h"
#include "message_recorder.h"
#include "pv_fixture.h"
#include "ui/ui_hooks.h"
#include "web/bridge/bridge.h"
#include "web/web_init.h"

namespace unit_patcherview_web_bridge {

using kivo::test::MessageRecorder;
using kivo::test::RecordedMessage;
using kivo::test::recorded_args;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

t_symbol *S(const char *s) { return gensym(s); }

// The page the fixture loads; it is built from KIVO_TEST_DATA_DIR during static initialization, so
// it is ready before any test runs.
const std::string kPage = "file://" + std::string(KIVO_TEST_DATA_DIR) + "/web/bridge.html";

// The numbers of the numbered requests pages posted, in order.
std::vector<int> *g_numbers = nullptr;
// Request observer installed in SetUp. It keeps the first argument of each "kivo_getDict_call"
// request, when that argument is an integer, so tests can check that these numbers rise by one per
// call and keep rising after a reload. While g_numbers is null, for example after TearDown,
// requests are ignored.
void observe(const std::string &name, const kivo::web::bridge::List &args) {
    if (g_numbers && name == "kivo_getDict_call" && !args.empty() &&
        args[0].type() == kivo::web::bridge::Value::Type::Int)
        g_numbers->push_back(args[0].getInt());
}

// An owner that records "send" and "retval" as text (counts for long ones).
struct t_testowner {
    // The t_object header is the first member, so a pointer to the struct can be used as a
    // t_object.
    t_object ob;
};
// Points at the fixture's calls vector from SetUp until TearDown; both owner methods push into it
// without checking.
std::vector<std::string> *g_calls = nullptr;

// Renders atoms as text that tests can compare. More than 20 atoms become a count, so a
// 100000-entry atomarray prints as "[100000 values]". Nested atomarrays recurse in brackets,
// giving "[1 [2 3]]". Any other object prints as its class name, for example "dictionary". An atom
// of any other type prints as "<>".
std::string short_text(long ac, t_atom *av) {
    if (ac > 20) return std::to_string(ac) + " values";
    std::string out;
    for (long k = 0; k < ac; ++k) {
        if (k) out += ' ';
        const t_atom *a = av + k;
        switch (atom_gettype(a)) {
        case AT_LONG: out += std::to_string(atom_getlong(a)); break;
        case AT_FLOAT: {
            char f[40];
            // %g keeps 2.5 as "2.5" rather than "2.500000".
            std::snprintf(f, sizeof f, "%g", atom_getfloat(a));
            out += f;
            break;
        }
        case AT_SYM: out += atom_getsym(a)->name; break;
        case AT_OBJ: {
            auto *o = static_cast<t_object *>(atom_getobj(a));
            // Atomarrays are recognized by class name; only they are expanded.
            if (object_classname(o) == S("atomarray")) {
                long n = 0;
                t_atom *v = nullptr;
                atomarray_getatoms(reinterpret_cast<t_atomarray *>(o), &n, &v);
                out += "[" + short_text(n, v) + "]";
            } else {
                out += object_classname(o)->name;
            }
            break;
        }
        default: out += "<>"; break;
        }
    }
    return out;
}

void testowner_send(t_testowner *, long ac, t_atom *av) { g_calls->push_back("send " + short_text(ac, av)); }
// n is the number given as the first argument of send_message, so "send_message 7 ..." answered
// with 5 records "retval 7 5".
void testowner_retval(t_testowner *, long n, long ac, t_atom *av) {
    g_calls->push_back("retval " + std::to_string(n) + " " + short_text(ac, av));
}

// The class is created and registered in the nobox namespace once, then cached. Its AT_CANT
// methods are called directly with these C signatures rather than through typed messages.
t_class *testowner_class() {
    static t_class *c = nullptr;
    if (c) return c;
    c = class_new("webbridgetestowner", nullptr, nullptr, sizeof(t_testowner), nullptr, 0);
    class_addmethod(c, reinterpret_cast<method>(testowner_send), "send", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(testowner_retval), "retval", AT_CANT, 0);
    class_register(S("nobox"), c);
    return c;
}

// Each test gets a locked patcher with [jweb] feeding [print w] and a [dict d1], plus a recorder
// on the box's outlet.
class WebBridgeTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        if (!kivo_cef_isavailable()) GTEST_SKIP() << "the web module is not built";
        // The globals and the observer are set before the page loads, so its earliest requests are
        // recorded too.
        g_numbers = &numbers;
        g_calls = &calls;
        kivo::web::bridge::set_request_observer(observe);
        BoxSpec web{"obj-1", "", 20, 20, 200, 150, 1, 1, ",\"url\":\"" + kPage + "\",\"rendermode\":0", "jweb"};
        BoxSpec print{"obj-2", "print w", 20, 200, 60, 22, 1, 0};
        // This box supplies the named dictionary d1 that getDict and setDict reach from the page.
        BoxSpec dict{"obj-3", "dict d1", 120, 200, 60, 22, 2, 4};
        t_object *p = load(patcher_json({web, print, dict}, {LineSpec{"obj-1", 0, "obj-2", 0}}, ",\"locked\":1"));
        ASSERT_NE(p, nullptr);
        jweb = box(p, "obj-1");
        ASSERT_NE(jweb, nullptr);
        // The object behind [print w], matched against each post's object in printed().
        printer = jbox_get_object(box(p, "obj-2"));
        outlet_add(outlet_nth(jweb, 0), out.object());
        object_method(p, S("vis"));
        // The title "Bridge" shows that the page has loaded before any test runs a script.
        ASSERT_TRUE(heard("title", " Bridge"));
    }
    // The dialog hook is restored only if a test replaced it. The test owner is freed only after
    // the base TearDown has run.
    void TearDown() override {
        kivo::web::bridge::set_request_observer(nullptr);
        if (dialogSaved) g_ui_hooks.openmultiplefiledialog = savedDialog;
        PatcherViewTest::TearDown();
        if (owner) object_free(owner);
        g_numbers = nullptr;
        g_calls = nullptr;
    }

    // The whole script goes to the box as a single symbol argument of "executejavascript".
    void run(const std::string &script) {
        t_atom a;
        atom_setsym(&a, S(script.c_str()));
        object_method_typed(jweb, S("executejavascript"), 1, &a, nullptr);
    }
    // Polls until a message with this selector arrives whose recorded arguments equal args. Each
    // argument in that text follows a space, as in " 2.5".
    bool heard(const char *selector, const std::string &args, double timeout_ms = 20000) {
        return pump_until(
            [&] {
                for (const RecordedMessage &m : got)
                    if (m.selector == S(selector) && recorded_args(m.atoms) == args) return true;
                return false;
            },
            timeout_ms);
    }
    // What [print w] posted since the last call.
    std::vector<std::string> printed(kivo::test::PostCapture &posts) {
        std::vector<std::string> out;
        for (const auto &e : posts.take())
            if (e.object == printer) out.push_back(e.text);
        return out;
    }
    // Setting the owner attribute makes the box pass page sends and send_message answers to the
    // test owner.
    t_object *make_owner() {
        owner = static_cast<t_object *>(object_alloc(testowner_class()));
        object_attr_setobj(jweb, S("owner"), owner);
        return owner;
    }

    std::vector<RecordedMessage> got;
    MessageRecorder out{"", [this](const RecordedMessage &m) { got.push_back(m); }};
    std::vector<int> numbers;
    std::vector<std::string> calls;
    t_object *jweb = nullptr;
    t_object *printer = nullptr;
    t_object *owner = nullptr;
    // The hook that TheDialogIsAnswered replaces, kept so TearDown can put it back.
    decltype(g_ui_hooks.openmultiplefiledialog) savedDialog = nullptr;
    bool dialogSaved = false;
};

TEST_F(WebBridgeTest, OutletsPrintAndNamedDictionariesGoBothWays) {
    kivo::test::PostCapture posts;
    // Drops the "url" and "title" messages already recorded while the page loaded.
    got.clear(); // the page's "url" and "title"
    run("kivo.outlet('go',1); kivo.outlet('solo'); kivo.outlet(2.5);");
    ASSERT_TRUE(heard("float", " 2.5"));
    // [print w] shows "solo" with a trailing space and the float as "2.500000".
    EXPECT_EQ(printed(posts), (std::vector<std::string>{"go 1", "solo ", "2.500000"}));
    EXPECT_EQ(got[0].selector, S("list"));

    run("kivo.setDict('d1',{a:1,b:'x'});"
        "kivo.getDict('d1',function(d){kivo.outlet('got1',JSON.stringify(d));});"
        "kivo.setDict('d1',{a:2});"
        "kivo.getDict('d1',function(d){kivo.outlet('got2',JSON.stringify(d));});"
        "kivo.getDict('nosuch',function(d,e){kivo.outlet('got3',JSON.stringify(d),e);},'extra');");
    // Only got3 is waited for. got1 and got2 are then checked with no wait, so they must have
    // arrived first. The missing dictionary gives {} and the extra argument 'extra' after it.
    ASSERT_TRUE(heard("list", " got3 {} extra"));
    EXPECT_TRUE(heard("list", " got1 {\"a\":1,\"b\":\"x\"}", 0));
    EXPECT_TRUE(heard("list", " got2 {\"a\":2}", 0));
    // One number for each of the three getDict calls, each one more than the one before.
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[1] + 1);
}

// The first seven calls have bad arguments and throw. The last four are valid and return
// undefined.
TEST_F(WebBridgeTest, BadArgumentsThrowAndEveryFunctionReturnsUndefined) {
    run("var r=[];function t(f){try{r.push(String(f()));}catch(e){r.push(e.message);}}"
        "t(function(){return kivo.getDict('')});"
        "t(function(){return kivo.getDict('d')});"
        "t(function(){return kivo.getDict(5,function(){})});"
        "t(function(){return kivo.outlet()});"
        "t(function(){return kivo.send(1,2)});"
        "t(function(){return kivo.bindInlet('',function(){})});"
        "t(function(){return kivo.openFileDialog('f')});"
        "t(function(){return kivo.getDict('d1',function(){})});"
        "t(function(){return kivo.setDict('d1',[1,2])});"
        "t(function(){return kivo.getKivoVersion(function(){})});"
        "t(function(){return kivo.send('',1)});"
        "kivo.outlet('results',r.join('|'));");
    const std::string bad = "Invalid method arguments|";
    std::string expected = " results ";
    for (int k = 0; k < 7; ++k) expected += bad;
    expected += "undefined|undefined|undefined|undefined";
    EXPECT_TRUE(heard("list", expected)) << (got.empty() ? "" : recorded_args(got.back().atoms));
}

TEST_F(WebBridgeTest, BoundInletsTheVersionAndPageCallsAnswerThroughTheBox) {
    run("kivo.bindInlet('level',function(v,x){kivo.outlet('level',v,x);},'x');"
        "kivo.getKivoVersion(function(v,a,b){kivo.outlet('version',v,a,b);},'a',2);"
        "kivo.outlet('bound');");
    // A lone symbol from kivo.outlet arrives as its own selector with no arguments.
    ASSERT_TRUE(heard("bound", ""));
    char version[512] = {};
    sysabout_getversion(version);
    EXPECT_TRUE(heard("list", std::string(" version ") + version + " a 2"));
    t_atom v;
    // A message named after the bound inlet reaches the page function, followed by the bound extra
    // argument 'x'.
    for (long level : {3, 4}) {
        atom_setlong(&v, level);
        object_method_typed(jweb, S("level"), 1, &v, nullptr);
    }
    EXPECT_TRUE(heard("list", " level 3 x"));
    EXPECT_TRUE(heard("list", " level 4 x"));

    make_owner();
    t_atom av[4];
    atom_setlong(av, 7);
    atom_setsym(av + 1, S("add"));
    atom_setlong(av + 2, 2);
    atom_setlong(av + 3, 3);
    object_method_typed(jweb, S("send_message"), 4, av, nullptr);
    // The nested array reaches the owner as an atomarray, the object as a dictionary and true as
    // 1.
    run("kivo.send('hello',[1,[2,3]],{k:'v'},true);");
    ASSERT_TRUE(pump_until([&] { return calls.size() >= 2; }, 10000));
    EXPECT_EQ(calls[0], "retval 7 5");
    EXPECT_EQ(calls[1], "send hello [1 [2 3]] dictionary 1");

    // Patcher values as the page sees them; a function returning nothing
    // answers nothing.
    t_atom inner[2], outer[2];
    atom_setlong(inner, 2);
    atom_setlong(inner + 1, 3);
    t_atomarray *in = atomarray_new(2, inner);
    atom_setlong(outer, 1);
    atom_setobj(outer + 1, reinterpret_cast<t_object *>(in));
    t_atomarray *array = atomarray_new(2, outer);
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("u"), 1);
    t_atom values[8];
    atom_setlong(values, 8);
    atom_setsym(values + 1, S("echo"));
    // 4294967297 is 2^32 + 1; the expected answer lists it as 1, its low 32 bits.
    atom_setlong(values + 2, 4294967297LL);
    atom_setlong(values + 3, -1);
    atom_setfloat(values + 4, 2.5);
    atom_setsym(values + 5, S("12"));
    atom_setobj(values + 6, reinterpret_cast<t_object *>(array));
    atom_setobj(values + 7, reinterpret_cast<t_object *>(d));
    object_method_typed(jweb, S("send_message"), 8, values, nullptr);
    atom_setlong(values, 9);
    atom_setsym(values + 1, S("nothing"));
    // "nothing" returns no value, so no third retval should follow. The pump(200) below gives it
    // time to show up if it were sent.
    object_method_typed(jweb, S("send_message"), 2, values, nullptr);
    ASSERT_TRUE(pump_until([&] { return calls.size() >= 3; }, 10000));
    pump(200);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2], "retval 8 [1,-1,2.5,\"12\",[1,[2,3]],{\"u\":1}]");
    // The arrays and the dictionary belong to the test, which frees them here.
    object_free(array);
    object_free(in);
    object_free(d);
    // The owner is cleared before TearDown frees the owner object.
    object_attr_setobj(jweb, S("owner"), nullptr);
}

TEST_F(WebBridgeTest, HostileValuesAreCutOrDroppedAndThePageGoesOn) {
    kivo::test::PostCapture posts;
    make_owner();
    // The script sends a cyclic object, a 10000-deep array, 100000 numbers and two payloads over
    // 16 MiB (one of them raw). It also sends a raw message whose JSON is broken. It then checks
    // that "alive" still comes through.
    run("var o={a:1}; o.self=o; o.l=[o,2]; kivo.setDict('d1',o);"
        "var deep=[]; for(var i=0;i<10000;i++) deep=[deep]; kivo.send('deep',deep);"
        "var big=[]; for(var i=0;i<100000;i++) big.push(i); kivo.send('big',big);"
        "kivo.outlet('x'.repeat(17*1024*1024));"
        "window.webkit.messageHandlers.kivo.postMessage('3\\n[garbage');"
        "window.webkit.messageHandlers.kivo.postMessage('4\\n'+'y'.repeat(17*1024*1024));"
        "kivo.outlet('alive');");
    ASSERT_TRUE(heard("alive", ""));
    pump(100);
    // Only the two kivo.send calls reach the owner.
    ASSERT_EQ(calls.size(), 2u);
    // Only a prefix is checked: the deep array is cut, not rejected.
    EXPECT_EQ(calls[0].substr(0, 16), "send deep [[[[[[");
    EXPECT_EQ(calls[1], "send big [100000 values]");
    int errors = 0;
    for (const std::string &e : posts.texts(1))
        if (e.find("larger than 16 MiB") != std::string::npos) ++errors;
    // One size error each for the long outlet string and the long raw message. The broken JSON is
    // dropped without this error.
    EXPECT_EQ(errors, 2);

    // The retained dictionary is released at the end of the test.
    t_dictionary *d1 = dictobj_findregistered_retain(S("d1"));
    ASSERT_NE(d1, nullptr);
    EXPECT_TRUE(dictionary_hasentry(d1, S("a")));
    EXPECT_FALSE(dictionary_hasentry(d1, S("self")));
    t_atom l;
    ASSERT_EQ(dictionary_getatom(d1, S("l"), &l), KIVO_ERR_NONE);
    EXPECT_EQ(short_text(1, &l), "[<> 2]"); // the object itself left out: the empty atom
    dictobj_release(d1);
}

TEST_F(WebBridgeTest, TheDialogIsAnsweredAndNumbersGoOnAfterAReload) {
    savedDialog = g_ui_hooks.openmultiplefiledialog;
    dialogSaved = true;
    // The hook reports success with a null file list, which the page receives as an empty list,
    // printed "[  ]".
    g_ui_hooks.openmultiplefiledialog = [](const char *, short, t_linklist **list, void *, const t_fourcc *, long,
                                           long) -> long {
        *list = nullptr;
        return 1;
    };
    run("kivo.openFileDialog(function(t,e){kivo.outlet('chosen',t,e);},'e');"
        "kivo.getDict('d1',function(){});");
    EXPECT_TRUE(heard("list", " chosen [  ] e"));
    ASSERT_TRUE(pump_until([&] { return numbers.size() == 1; }, 5000));

    got.clear();
    // After the reload the page needs its title again before its bridge is used.
    run("location.reload();");
    ASSERT_TRUE(heard("title", " Bridge"));
    run("kivo.getDict('d1',function(){kivo.outlet('again');});");
    ASSERT_TRUE(heard("again", ""));
    ASSERT_EQ(numbers.size(), 2u);
    // The next numbered request continues above the earlier one instead of starting over.
    EXPECT_GT(numbers[1], numbers[0]);
}

} // namespace unit_patcherview_web_bridge
