// The "kivo" and "kivomessage" URL schemes without the page engine: the
// parts a URL's rest gives and their types, the builder's limits, hostile
// rests, the dispatch to the outlet and the application object, the page
// client's check of the URL, the box's file-page rule for "kivo:", the
// proxy file, and the box without the engine's module.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "message_recorder.h"
#include "prefs/preferences.h"
#include "web/web_init.h"
#include "web/web_internal.h"
#include "web/webclient.h"

namespace unit_web_webscheme {

using kivo::test::MessageRecorder;
using kivo::test::RecordedMessage;
using kivo::test::recorded_args;

t_symbol *S(const char *s) { return gensym(s); }

// The atoms of a rest, each as "type:value".
std::string typed(const char *rest) {
    std::vector<std::string> parts;
    // A false return from scheme_parts becomes "dropped", so a URL rejected whole stays distinct
    // from an empty rest, which gives the empty string.
    if (!kivo::web::scheme_parts(rest, parts)) return "dropped";
    std::string out;
    for (const std::string &p : parts) {
        t_atom a;
        // make_atom picks the atom type from the part's text. The cases below show that "1"
        // becomes a long, "2.5" a float and "1.2.3" a symbol.
        make_atom(&a, p.c_str());
        if (!out.empty()) out += ' ';
        switch (atom_gettype(&a)) {
        case AT_LONG: out += "l:" + std::to_string(atom_getlong(&a)); break;
        case AT_FLOAT: {
            char f[32];
            // %g prints 2.5 as "2.5" and drops trailing zeros, so the float expectations can be
            // written short.
            std::snprintf(f, sizeof f, "f:%g", atom_getfloat(&a));
            out += f;
            break;
        }
        // Symbols are closed with '|' so that an empty part shows as "s:|" and a trailing space
        // stays visible.
        default: out += std::string("s:") + atom_getsym(&a)->name + "|"; break;
        }
    }
    return out;
}

// Traced examples: "%20" and '+' both decode to a space inside one part, and "a//b/" gives an
// empty middle part but nothing for the trailing slash. "1.2.3" is not a valid number, so it stays
// a symbol.
TEST(WebScheme, RestsBecomeTypedParts) {
    struct Case {
        const char *rest;
        const char *atoms;
    } cases[] = {
        {"hello/1/2.5/x", "s:hello| l:1 f:2.5 s:x|"},
        {"a%20b+c", "s:a b c|"},
        {"-/./-3/1.2.3", "s:-| s:.| l:-3 s:1.2.3|"},
        {"a\\/b", "s:a\\/b|"},
        {"a//b/", "s:a| s:| s:b|"},
        {"/a", "s:/a|"},              // the first character always belongs to the part
        {"7", "l:7"},                 // one digit is a number
        {"-", "s:-|"},
        {"3-1", "s:3-1|"},            // '-' only leads
        {"%zz/%4", "s:%zz| s:%4|"},   // no two hex digits: kept
        {"%2F/x", "s:/| s:x|"},       // an escaped slash splits nothing
        {"%C3%A9", "s:\xC3\xA9|"},
        {"", ""},
    };
    // The rest is streamed into the failure message so a failing row names itself.
    for (const Case &c : cases) EXPECT_EQ(typed(c.rest), c.atoms) << c.rest;
}

TEST(WebScheme, OversizedUrlsAreDroppedWhole) {
    // A 1023-character part is the longest kept. One more character drops the whole URL, even when
    // the long part sits between two short ones.
    const std::string part1023(1023, 'a');
    EXPECT_EQ(typed(part1023.c_str()), "s:" + part1023 + "|");
    EXPECT_EQ(typed((part1023 + "a").c_str()), "dropped");
    EXPECT_EQ(typed(("x/" + part1023 + "a/y").c_str()), "dropped");
    std::string parts1024, parts1025;
    // Each "p/" ends a part and the trailing slash adds none, so 1024 repeats give exactly 1024
    // parts. Appending "q" makes the 1025th part and the URL is refused.
    for (int i = 0; i < 1024; ++i) parts1024 += "p/";
    parts1025 = parts1024 + "q";
    std::vector<std::string> out;
    EXPECT_TRUE(kivo::web::scheme_parts(parts1024.c_str(), out));
    EXPECT_EQ(out.size(), 1024u);
    EXPECT_FALSE(kivo::web::scheme_parts(parts1025.c_str(), out));
    // out still held the 1024 parts from the previous call, so this shows that a refused URL
    // clears the vector rather than leaving old parts in it.
    EXPECT_TRUE(out.empty());

    // One error, and nothing leaves the outlet.
    std::vector<RecordedMessage> got;
    // The recorder is attached to a fresh outlet so that anything jweb_dokivomessage sends out
    // would be seen.
    MessageRecorder rec("", [&](const RecordedMessage &m) { got.push_back(m); });
    auto *o = static_cast<t_outlet *>(outlet_new(rec.object(), nullptr));
    outlet_add(o, rec.object());
    kivo::test::PostCapture posts;
    jweb_dokivomessage(o, S("kivomessage"), parts1025.c_str());
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(posts.texts(1).size(), 1u);
}

// Random rests: no crash, every part within bounds and every atom typed.
TEST(WebScheme, HostileRestsNeverBreakTheBuilder) {
    // The fixed seed makes the 1500 rounds repeatable. The length stays under 64, far below the
    // size limits, so every rest must be accepted. sizeof alphabet - 1 leaves out the terminating
    // NUL.
    std::mt19937 rng(82);
    const char alphabet[] = "/\\%+-.0123456789aZ\xC3\xA9\x01 ";
    for (int round = 0; round < 1500; ++round) {
        std::string rest;
        const int n = static_cast<int>(rng() % 64);
        for (int i = 0; i < n; ++i) rest += alphabet[rng() % (sizeof alphabet - 1)];
        std::vector<std::string> parts;
        ASSERT_TRUE(kivo::web::scheme_parts(rest.c_str(), parts)) << rest;
        for (const std::string &p : parts) {
            t_atom a;
            const long r = make_atom(&a, p.c_str());
            // make_atom returns 0 for an empty part and 1 for any other part.
            EXPECT_EQ(r, p.empty() ? 0 : 1);
            EXPECT_TRUE(atom_gettype(&a) == AT_SYM || atom_gettype(&a) == AT_LONG || atom_gettype(&a) == AT_FLOAT);
        }
    }
}

TEST(WebScheme, KivomessageLeavesTheOutletAndKivoReachesTheApplication) {
    std::vector<RecordedMessage> got;
    MessageRecorder out("", [&](const RecordedMessage &m) { got.push_back(m); });
    auto *o = static_cast<t_outlet *>(outlet_new(out.object(), nullptr));
    outlet_add(o, out.object());
    // With the "kivomessage" selector the parts leave the outlet as the arguments of a
    // "kivomessage" message. recorded_args puts a space before each argument.
    jweb_dokivomessage(o, S("kivomessage"), "hello/1/2.5/x");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].selector, S("kivomessage"));
    EXPECT_EQ(recorded_args(got[0].atoms), " hello 1 2.5 x");

    std::vector<RecordedMessage> app;
    {
        // The recorder named "kivo" stands in for the application object. Its scope closes before
        // the checks, so it hears only these three calls.
        MessageRecorder kivo("kivo", [&](const RecordedMessage &m) { app.push_back(m); });
        // The first part becomes the selector. Here "1" is numeric, so the selector is the empty
        // symbol and only the 2 remains as an argument.
        jweb_dokivomessage(o, S("kivo"), "1/2");
        jweb_dokivomessage(o, S("kivo"), "size/3");
        jweb_dokivomessage(o, S("kivo"), ""); // no atoms: nothing
    }
    ASSERT_EQ(app.size(), 2u);
    EXPECT_EQ(app[0].selector, S(""));
    EXPECT_EQ(recorded_args(app[0].atoms), " 2");
    EXPECT_EQ(app[1].selector, S("size"));
    EXPECT_EQ(recorded_args(app[1].atoms), " 3");
    // The "kivo" calls send nothing out of the outlet; only the first message is there.
    EXPECT_EQ(got.size(), 1u);
}

// A jweb box in a windowless patcher: no page is ever made, so these run
// without the engine.
class WebBox : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the web module no box can be made, so the whole fixture is skipped.
        if (!kivo_cef_isavailable()) GTEST_SKIP() << "the web module is not built";
        p = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
        ASSERT_NE(p, nullptr);
        box = newobject_sprintf(p, "@kivoclass jweb @patching_rect 10 10 200 150");
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(object_classname(box), S("jweb"));
        outlet_add(outlet_nth(box, 0), out.object());
    }
    void TearDown() override {
        if (p) object_free(p);
    }
    // The page client's scheme record, as the helper sends it.
    void scheme(const std::string &url, const std::string &page) {
        // The client gets no browser, only the box. The payload is the requested URL and the page
        // URL joined by a NUL.
        auto *client = new kivo::web::KivoCefClient(nullptr, box);
        kivo::web::WebEvent e;
        e.header.type = WEB_EV_SCHEME;
        e.payload = url + '\0' + page;
        client->helperEvent(e);
        // The predicate never holds, so the pump runs for its full limit and delivers whatever the
        // event queued.
        kivo::app::mainpump_run_until([] { return false; }, 30);
        // The delegate is detached before Release so the client no longer refers to the box.
        client->DetachDelegate();
        client->Release();
    }
    std::vector<RecordedMessage> got;
    MessageRecorder out{"", [this](const RecordedMessage &m) { got.push_back(m); }};
    t_object *p = nullptr;
    t_object *box = nullptr;
};

TEST_F(WebBox, SchemeRequestsBecomeMessagesAndKivoObeysOnlyFilePages) {
    kivo::test::PostCapture posts;
    // A "kivomessage" request reaches the outlet even when the page is served over http.
    scheme("kivomessage:hello/1/2.5/x", "http://127.0.0.1:8000/page.html");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].selector, S("kivomessage"));
    EXPECT_EQ(recorded_args(got[0].atoms), " hello 1 2.5 x");

    scheme("kivomessage:x", "file:///tmp/a.html"); // one character after ':': dropped
    // A URL without any colon is dropped as well, so the count stays at one.
    scheme("kivomessage", "file:///tmp/a.html");
    EXPECT_EQ(got.size(), 1u);

    // A "kivo" request from an http page is not passed on, and so nothing is posted.
    scheme("kivo:zqprobe/7", "http://127.0.0.1:8000/page.html");
    EXPECT_TRUE(posts.take().empty());
    // From a file page the request reaches the application. Its complaint about the unknown
    // "zqprobe" is the proof of delivery.
    scheme("kivo:zqprobe/7", "file:///tmp/page.html");
    bool understood = false;
    for (const auto &e : posts.take())
        if (e.text.find("doesn't understand \"zqprobe\"") != std::string::npos) understood = true;
    EXPECT_TRUE(understood);
}

TEST_F(WebBox, AddressAndTitleLeaveTheOutletAndTheTitleCanNameThePatcher) {
    // The two notifications arrive in the outlet only through the main pump, so the test waits for
    // up to 1000 for both, url first and title second.
    object_method(box, S("onaddresschange"), const_cast<char *>("file:///tmp/nav.html"));
    object_method(box, S("ontitlechange"), const_cast<char *>("Nav"));
    kivo::app::mainpump_run_until([&] { return got.size() >= 2; }, 1000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].selector, S("url"));
    EXPECT_EQ(recorded_args(got[0].atoms), " file:///tmp/nav.html");
    EXPECT_EQ(got[1].selector, S("title"));
    EXPECT_EQ(recorded_args(got[1].atoms), " Nav");
    // The url attribute follows the navigation, not just the outlet.
    EXPECT_EQ(object_attr_getsym(box, S("url")), S("file:///tmp/nav.html"));

    // Setting "url" to the empty symbol keeps it.
    object_attr_setsym(box, S("url"), S(""));
    EXPECT_EQ(object_attr_getsym(box, S("url")), S("file:///tmp/nav.html"));
    // -1 is a sentinel: showfind must overwrite it, and a box with no window reports 0.
    long mode = -1;
    object_method(box, S("showfind"), &mode);
    EXPECT_EQ(mode, 0); // offscreen: no find bar
}

TEST(WebEngine, WithoutTheModuleNoBoxIsMadeAndTheErrorIsPosted) {
    // The current value is kept so the variable can be restored or unset afterwards.
    const char *saved = std::getenv("KIVO_WEB_MODULE");
    const std::string keep = saved ? saved : "";
    // A module path that does not exist makes the engine unavailable before any box is made.
    setenv("KIVO_WEB_MODULE", "/nonexistent/kivo_webkit.so", 1);
    EXPECT_EQ(kivo_cef_isavailable(), 0);
    t_object *p = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    kivo::test::PostCapture posts;
    t_object *b = newobject_sprintf(p, "@kivoclass jweb @patching_rect 10 10 200 150");
    bool said = false;
    for (const auto &e : posts.take())
        if (e.text == "cweb: CEF is not available!") said = true;
    EXPECT_TRUE(said);
    // Creation either fails or yields an object of some other class; both are accepted.
    EXPECT_TRUE(b == nullptr || object_classname(b) != S("jweb"));
    object_free(p);
    if (saved) setenv("KIVO_WEB_MODULE", keep.c_str(), 1);
    else unsetenv("KIVO_WEB_MODULE");
    // Shutdown without a helper does nothing.
    kivo_cef_shutdown();
}

TEST(WebEngine, TheProxyFileLosesItsLineEndsAndIsCut) {
    // proxy_pref_file gives the path that cweb_getproxyurlfromfile reads.
    const std::string file = kivo::web::proxy_pref_file();
    ASSERT_FALSE(file.empty());
    kivo::prefs::folder_native(true);
    struct Case {
        std::string text;
        long size;
        std::string url;
    } cases[] = {
        {"http://127.0.0.1:3128\n", 2048, "http://127.0.0.1:3128"},
        {"http://127.0.0.1:3128\r\n\n", 2048, "http://127.0.0.1:3128"},
        {"", 2048, ""},
        {std::string(3000, 'h'), 2048, std::string(2047, 'h')},
        {"http://p:1\n", 5, "http"},
    };
    for (const Case &c : cases) {
        std::ofstream(file, std::ios::binary) << c.text;
        // The buffer is pre-filled with 'x' so a missing terminator or a stray leftover would show
        // in the comparison.
        std::vector<char> buf(static_cast<size_t>(c.size), 'x');
        cweb_getproxyurlfromfile(buf.data(), c.size);
        EXPECT_EQ(std::string(buf.data()), c.url) << c.text;
    }
    // With the file removed the buffer becomes empty, overwriting "junk".
    std::remove(file.c_str());
    char buf[16] = "junk";
    cweb_getproxyurlfromfile(buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

} // namespace unit_web_webscheme
