// The application object's services and diagnostics: jargon, the remote
// server switch and remote sends, forwarding to named objects, the support
// information, browser and reference launching, test hooks, the memory
// benchmark's rounds and the video-library placeholder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/kivo_services_internal.h"
#include "kivo/systemclip.h"
#include "docs/docs_internal.h"
#include "files/path_internal.h"
#include "objects/through.h"
#include "platform/platform.h"
#include "tests/app/kivo_app_test.h"
#include "tests/support/virtual_time.h"

namespace {

using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;
using namespace kivo::test::app;
namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

// Sends a typed message to the application object. An empty vector sends no atoms.
void send(const char *selector, std::vector<t_atom> atoms = {}) {
    object_method_typed(app(), S(selector), static_cast<long>(atoms.size()), atoms.data(), nullptr);
}

// What the clue window shows: headline and text.
std::pair<std::string, std::string> clue() {
    // Null headline or text becomes an empty string.
    const char *headline = nullptr, *text = nullptr;
    jclue_gettext(&headline, &text);
    return {headline ? headline : "", text ? text : ""};
}

// A private folder removed with the test.
struct TempDir {
    // mkdtemp replaces the X's in the array. If it fails, the path stays empty.
    TempDir() {
        char tmpl[] = "/tmp/kivo-services-XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    // The error_code form keeps the destructor from throwing if removal fails.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Writes a file in the folder. executable replaces its permissions with owner read, write and
    // run.
    void put(const std::string &name, const std::string &text, bool executable = false) const {
        std::ofstream(path + "/" + name) << text;
        if (executable)
            fs::permissions(path + "/" + name, fs::perms::owner_all, fs::perm_options::replace);
    }
    std::string path;
};

// ---- done-when lines and small queries

TEST(KivoServices, TestHooksPostTheirArguments) {
    // Each hook posts its floats with six decimals, "f1=..." onwards.
    PostCapture capture;
    eval("kivo test2floats 1.5 2.5; kivo test3floats 1 2 3; kivo test4floats 0.25 -1 2 3");
    EXPECT_EQ(capture.texts(POST_KIND_POST),
              (Lines{"f1=1.500000, f2=2.500000", "f1=1.000000, f2=2.000000, f3=3.000000",
                     "f1=0.250000, f2=-1.000000, f3=2.000000, f4=3.000000"}));
    // The dispatcher calls no method of five arguments with a float among
    // them, so the five-float hook never runs.
    eval("kivo test5floats 1 2 3 4 5");
    // Refused before the hook runs: one error naming the selector, then the reason.
    const Lines refused = capture.texts(POST_KIND_ERROR);
    ASSERT_EQ(refused.size(), 1u);
    // rfind with position 0 checks that the text starts with the prefix.
    EXPECT_EQ(refused[0].rfind("test5floats: ", 0), 0u) << refused[0];
    EXPECT_NE(refused[0].find("unknown argument combination"), std::string::npos) << refused[0];

    // An unbound symbol posts value 0. A bound one posts its thing's address in hex, then in
    // decimal.
    eval("kivo printsymvalue zz_none");
    EXPECT_EQ(capture.texts(POST_KIND_POST), Lines{"zz_none value 0 (0)"});
    Bound bound("zz_services_bound");
    eval("kivo printsymvalue zz_services_bound");
    char want[128];
    // Whatever the Bound object left as the symbol's thing.
    const auto address = reinterpret_cast<uintptr_t>(S("zz_services_bound")->thing);
    std::snprintf(want, sizeof want, "zz_services_bound value %lx (%ld)", static_cast<unsigned long>(address),
                  static_cast<long>(address));
    EXPECT_EQ(capture.texts(POST_KIND_POST), Lines{want});

    // Direct call returning a C string.
    auto *sep = static_cast<const char *>(object_method(app(), S("getpattr_separator")));
    ASSERT_NE(sep, nullptr);
    EXPECT_STREQ(sep, "::");
}

// Compatibility selectors and retired messages pass silently.
TEST(KivoServices, NoOpsAreSilent) {
    // No post of any kind may appear, so take() must come back empty.
    PostCapture capture;
    eval("kivo v2; kivo kivo 1 2; kivo vxm foo; kivo dsp start; kivo int 3; kivo refgen; kivo ref_generate x; "
         "kivo newfilebrowser; kivo packagebrowser; kivo showdebugger; kivo showmatrixprobe; "
         "kivo showwiretaps; kivo showwatchpoints; kivo db.filter a; kivo db.dump; kivo db.search q; "
         "kivo crash; kivo debugbreak; kivo mempagetest; kivo updateclippings; "
         "kivo addobjecttocategory print Basic; kivo setbadgeforcategory Basic new; kivo openrefbar print");
    EXPECT_TRUE(capture.take().empty());
}

// "testschedulepurge" schedules writes for objects it frees at once: when
// their time comes, nothing is written (and nothing freed is touched). A
// call of a live object, due with the last of them, shows that the time
// did come.
long g_control_calls = 0;

// Four steps of 1000001 pass the control call's 3000000 delay, so it runs exactly once. Any write
// from a purged object would reach the syslog sink.
TEST(KivoServices, SchedulePurgeLeavesNothingToRun) {
    std::vector<std::string> log;
    kivo::platform::syslog_set_sink([&](std::string_view text) { log.emplace_back(text); });
    kivo::test::VirtualTime vt;
    g_control_calls = 0;
    t_string *control = string_new("control");
    ASSERT_NE(control, nullptr);
    // The callback only counts its calls.
    schedule_defer(control, [](void *, t_symbol *, short, t_atom *) { ++g_control_calls; }, 3000000, nullptr, 0,
                   nullptr);
    eval("kivo testschedulepurge");
    for (int i = 0; i < 4; ++i) {
        vt.advance(1000001);
        vt.poll();
    }
    // The sink is removed before the object is freed and before the checks.
    kivo::platform::syslog_set_sink({});
    object_free(control);
    EXPECT_EQ(g_control_calls, 1);
    // gtest evaluates the streamed message only on failure, so log.front() is read only when the
    // log holds something.
    EXPECT_TRUE(log.empty()) << log.front();
}

// A major version of 99 posts the five-line warning. 7 and 1 post nothing.
TEST(KivoServices, PatcherVersionWarningOnlyForNewerFormats) {
    PostCapture capture;
    // Major version passed as a pointer-sized argument to the direct call.
    auto check = [](long major) {
        object_method(app(), S("checkpatcherversion"), reinterpret_cast<void *>(major), nullptr, nullptr);
    };
    check(99);
    Lines lines = capture.texts(POST_KIND_POST);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "You are opening a patcher or device created with Kivo 99 in an older");
    EXPECT_TRUE(lines[1].starts_with("version of the software (")) << lines[1];
    check(7);
    check(1);
    EXPECT_TRUE(capture.take().empty());
}

// ---- jargon

TEST(KivoServices, JargonShowsDefinedWordsInTheClueWindow) {
    // Starts from an empty dictionary.
    eval("kivo killjargon");
    // Known clue text, so a message that leaves the window alone can be seen to do so.
    auto mark = [] { jclue_writetext(0, "mark", "mark"); };
    const std::pair<std::string, std::string> marked{"mark", "mark"};

    // "definejargon WORD text..." stores the rest of the atoms, the number too, joined with
    // spaces. "jargon WORD" shows WORD as the headline.
    eval("kivo definejargon patcher a window of boxes 3; kivo jargon patcher");
    EXPECT_EQ(clue(), (std::pair<std::string, std::string>{"patcher", "a window of boxes 3"}));
    // Defining a word again replaces its text.
    eval("kivo definejargon patcher replaced; kivo jargon patcher");
    EXPECT_EQ(clue().second, "replaced");

    // What leaves the window alone: unknown words, definitions without
    // text, the reserved word "clear", no atoms at all.
    mark();
    eval("kivo jargon unknownword; kivo definejargon lonely; kivo jargon lonely; kivo jargon");
    EXPECT_EQ(clue(), marked);

    // "clear", or anything but a word, clears the window.
    eval("kivo jargon clear");
    EXPECT_EQ(clue(), (std::pair<std::string, std::string>{"", ""}));
    mark();
    eval("kivo jargon 5");
    EXPECT_EQ(clue(), (std::pair<std::string, std::string>{"", ""}));

    eval("kivo killjargon");
    mark();
    eval("kivo jargon patcher");
    EXPECT_EQ(clue(), marked) << "the dictionary went with killjargon";
}

// ---- the remote-call server and remote sends

TEST(KivoServices, OneServerAtATime) {
    // The running server's start parameter.
    t_atom p;
    // Preset to -1, so a getter that writes nothing shows up as -1.
    const auto param = [&p]() -> t_atom * {
        atom_setlong(&p, -1);
        kivoserver_startparam(kivo_services_server(), &p);
        return &p;
    };
    // Starts with no server, whatever earlier tests left.
    eval("kivo stopkivoserver");
    ASSERT_EQ(kivo_services_server(), nullptr);
    eval("kivo startkivoserver 0");
    t_kivoserver *first = kivo_services_server();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(atom_getlong(param()), 0);
    EXPECT_EQ(kivoserver_islistening(), 1);
    // A second start is ignored: same server, same parameter.
    eval("kivo startkivoserver 7500");
    EXPECT_EQ(kivo_services_server(), first);
    EXPECT_EQ(atom_getlong(param()), 0) << "a second start changes nothing";

    eval("kivo stopkivoserver");
    EXPECT_EQ(kivo_services_server(), nullptr);
    EXPECT_EQ(kivoserver_islistening(), 0);
    eval("kivo startkivoserver 0");
    ASSERT_NE(kivo_services_server(), nullptr) << "a new server after a stop";
    // Without a port, the parameter becomes this fixed symbol, which is also the peer address.
    eval("kivo stopkivoserver; kivo startkivoserver");
    ASSERT_NE(kivo_services_server(), nullptr);
    EXPECT_EQ(atom_getsym(param()), gensym("kdl64_733")) << "without a port: the local socket";
    EXPECT_STREQ(kivoserver_peerurl(kivo_services_server())->name, "kdl64_733");
    // A second stop does nothing.
    eval("kivo stopkivoserver; kivo stopkivoserver");
    EXPECT_EQ(kivo_services_server(), nullptr);
}

TEST(KivoServices, RemoteSendsGoOnlyOnBuses) {
    // A bus with one recording listener. handleremotesend delivers only through buses.
    t_through *bus = through_new(S("svc_bus"));
    ASSERT_NE(bus, nullptr);
    std::vector<std::string> heard;
    kivo::test::MessageRecorder recorder("", [&](const kivo::test::RecordedMessage &m) { heard.push_back(describe(m)); });
    t_object *listener = recorder.object();
    through_add(bus, nullptr, listener);

    // "handleremotesend NAME message": a word starts the message, and a lone number arrives as
    // "int".
    eval("kivo handleremotesend svc_bus hello 1 two; kivo handleremotesend svc_bus 5");
    EXPECT_EQ(heard, (Lines{"hello 1 two", "int 5"}));
    heard.clear();
    // No message, or a name bound to nothing, delivers nothing.
    eval("kivo handleremotesend svc_bus; kivo handleremotesend svc_nothing hello");
    EXPECT_TRUE(heard.empty());

    // A name bound to an object that is no bus gets nothing.
    Bound plain("svc_plain");
    eval("kivo handleremotesend svc_plain hello 1");
    EXPECT_TRUE(plain.take().empty());

    // The listener is removed before the bus is detached.
    through_rm(bus, nullptr, listener);
    through_detach(bus);
}

TEST(KivoServices, SendToNamedAndSendAttr) {
    // A word is sent as a selector with its arguments, one number as "int" and several as "list".
    Bound named("svc_named");
    eval("kivo sendtonamed svc_named hello 1 2; kivo sendtonamed svc_named 5; kivo sendtonamed svc_named 1 2");
    EXPECT_EQ(named.take(), (Lines{"hello 1 2", "int 5", "list 1 2"}));
    PostCapture capture;
    // An empty message or an unbound name sends nothing and posts nothing.
    eval("kivo sendtonamed svc_named; kivo sendtonamed svc_unbound hello");
    EXPECT_TRUE(named.take().empty());
    EXPECT_TRUE(capture.take().empty());

    // A symbol whose thing is no object (no object magic) is not sent to.
    t_symbol *fake = S("svc_notanobject");
    // Zeroed static object. The thing is cleared right after, so the symbol does not keep pointing
    // at it.
    static t_object not_an_object{};
    fake->thing = &not_an_object;
    eval("kivo sendtonamed svc_notanobject hello");
    fake->thing = nullptr;

    // "sendattr ATTR NAME" sends "ATTR value" to NAME. An unknown attribute sends nothing.
    Bound reply("svc_attr_reply");
    t_kivo *x = kivo_getrecord();
    const t_atom_long saved = x->eventinterval;
    // Set directly and restored right after the evaluation, before any check.
    x->eventinterval = 7;
    eval("kivo sendattr eventinterval svc_attr_reply; kivo sendattr nosuchattribute svc_attr_reply");
    x->eventinterval = saved;
    EXPECT_EQ(reply.take(), Lines{"eventinterval 7"});
}

// ---- signed dictionary text, through the application object's direct calls

std::string sign(t_dictionary *d, const char *key) {
    // Direct call: dictionary, key and out text. The error code comes back as a pointer-sized
    // value, and the text is freed here.
    char *text = nullptr;
    auto err = reinterpret_cast<t_ptr_int>(object_method(app(), S("dictionarytosignedtext"), d, key, &text));
    EXPECT_EQ(err, KIVO_ERR_NONE);
    std::string out = text ? text : "";
    if (text) sysmem_freeptr(text);
    return out;
}

// The bytes are read from a copy without a terminating NUL, so reading past
// the length is caught.
t_dictionary *verify(const std::string &text, const char *key, long length = -1) {
    // A length of -1 means the whole text. The length is passed as a pointer-sized argument. A
    // result must come exactly when there is no error.
    std::vector<char> bytes(text.begin(), text.end());
    if (length < 0) length = static_cast<long>(bytes.size());
    t_dictionary *d = nullptr;
    auto err = reinterpret_cast<t_ptr_int>(object_method(app(), S("signedtexttodictionary"), bytes.data(), key,
                                                         reinterpret_cast<void *>(length), &d));
    EXPECT_EQ(err == KIVO_ERR_NONE, d != nullptr);
    return d;
}

// Signs a two-entry dictionary, reads it back, then checks that each change is refused with one
// error.
TEST(KivoServices, SignedTextRoundTripsAndRefusesChanges) {
    t_dictionary *d = dictionary_new();
    dictionary_appendlong(d, S("seats"), 3);
    dictionary_appendsym(d, S("owner"), S("someone"));
    const std::string text = sign(d, "secret");
    object_free(d);
    // The header is "kivosig1:" (9 characters), a 64-character signature, and a newline: 74 bytes
    // before the body.
    ASSERT_TRUE(text.starts_with("kivosig1:")) << text;

    t_dictionary *back = verify(text, "secret");
    ASSERT_NE(back, nullptr);
    t_atom_long seats = 0;
    t_symbol *owner = nullptr;
    EXPECT_EQ(dictionary_getlong(back, S("seats"), &seats), KIVO_ERR_NONE);
    EXPECT_EQ(dictionary_getsym(back, S("owner"), &owner), KIVO_ERR_NONE);
    EXPECT_EQ(seats, 3);
    EXPECT_EQ(owner, S("someone"));
    object_free(back);

    std::string changed_value = text;
    changed_value.replace(changed_value.find('3'), 1, "9");
    std::string changed_signature = text;
    // Index 9 is the first signature character. It is swapped for a different letter.
    changed_signature[9] = changed_signature[9] == 'a' ? 'b' : 'a';
    // A key differing only in case, a changed body or signature, a length 2 short, 74 bytes (the
    // header alone), the body without the header, and an upper-case signature are all refused.
    const struct {
        const char *what;
        std::string text;
        const char *key;
        long length;
    } refused[] = {
        {"another key", text, "Secret", -1},
        {"a changed value", changed_value, "secret", -1},
        {"a changed signature", changed_signature, "secret", -1},
        {"cut short", text, "secret", static_cast<long>(text.size()) - 2},
        {"the header alone", text, "secret", 74},
        {"no header", text.substr(74), "secret", -1},
        {"an upper-case signature", "kivosig1:" + std::string(64, 'A') + "\n{}", "secret", -1},
    };
    PostCapture capture;
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(verify(r.text, r.key, r.length), nullptr);
        // texts() drains what it returns, so each pass sees only its own error.
        EXPECT_EQ(capture.texts(POST_KIND_ERROR).size(), 1u);
    }
}

// ---- the support information

// The keys of a flat JSON object's first level, in order.
Lines json_keys(const std::string &json) {
    // Scans the text character by character, tracking nesting. A string at depth 1 counts as a key
    // only when a key is expected and the next non-blank character is ':'. That is how string
    // values are told apart from keys. A backslash copies the next character as it is.
    Lines keys;
    int depth = 0;
    bool in_string = false;
    std::string current;
    bool expect_key = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string) {
            if (c == '\\') {
                current += json[++i];
            } else if (c == '"') {
                in_string = false;
                size_t j = json.find_first_not_of(" \t\r\n", i + 1);
                if (depth == 1 && expect_key && j != std::string::npos && json[j] == ':') keys.push_back(current);
            } else {
                current += c;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
            current.clear();
        } else if (c == '{' || c == '[') {
            ++depth;
            expect_key = c == '{';
        } else if (c == '}' || c == ']') {
            --depth;
            expect_key = depth == 1;
        } else if (c == ',') {
            expect_key = depth == 1;
        }
    }
    return keys;
}

std::string clipboard_text() {
    // Reads the clipboard into a new handle. Text is kept only if the call returns 0 and the
    // handle has data.
    t_handle h = sysmem_newhandle(0);
    long length = 0;
    std::string text;
    if (systemclip_gettext(&length, h) == 0 && *h) text = *h;
    sysmem_freehandle(h);
    return text;
}

// The support information is twelve keys in a fixed order. mixerparallel shows as "on" or "off",
// and the platform is "mac". Two copies leave the dictionary at twelve entries, so a second copy
// does not add entries.
TEST(KivoServices, SupportInformationKeepsItsKeyOrder) {
    const Lines want = {"version",        "platform",     "arch",          "osversion",   "eventinterval",
                        "overdrive",      "mixerparallel", "mixercrossfade", "mixerlatency", "mixerramptime",
                        "videoengine",    "packages"};
    // The dictionary is reached through the symbol's thing.
    auto *info = reinterpret_cast<t_dictionary *>(S("#kivo:supportinfo")->thing);
    ASSERT_NE(info, nullptr);
    t_kivo *x = kivo_getrecord();
    const char saved = x->mixerparallel;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        x->mixerparallel = static_cast<char>(pass);
        // Filled beforehand, so a copy that did not happen fails the key check.
        systemclip_puttext("before", 6);
        eval("kivo copysupportinfotoclipboard");
        const std::string text = clipboard_text();
        EXPECT_EQ(json_keys(text), want) << text;
        EXPECT_NE(text.find(pass ? "\"mixerparallel\" : \"on\"" : "\"mixerparallel\" : \"off\""), std::string::npos)
            << text;
        EXPECT_NE(text.find("\"platform\" : \"mac\""), std::string::npos) << text;
        EXPECT_EQ(dictionary_getentrycount(info), static_cast<t_atom_long>(want.size()));
    }
    x->mixerparallel = saved;
}

// ---- browser and reference

// A recording xdg-open first on PATH while it lives: each start writes its
// arguments, one a line, to a file of its own (the starts may finish in any
// order).
class FakeXdgOpen {
public:
    // The script writes its arguments to call.<pid>.tmp and then renames the file. Readers never
    // see a half-written file, and $$ gives each start its own name.
    FakeXdgOpen() {
        const char *path = std::getenv("PATH");
        saved_ = path ? path : "";
        dir_.put("xdg-open",
                 "#!/bin/sh\nout='" + dir_.path + "/call.'$$\n"
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\"\nmv \"$out.tmp\" \"$out\"\n",
                 true);
        setenv("PATH", (dir_.path + ":" + saved_).c_str(), 1);
    }
    // The TempDir member is destroyed after this body, so the folder goes once PATH is back.
    ~FakeXdgOpen() { setenv("PATH", saved_.c_str(), 1); }
    std::string dir() const { return dir_.path; }
    // The argument lists of the starts, sorted, once there are `n` of them
    // (or what is there after 10 s).
    std::vector<Lines> wait_calls(size_t n) const {
        // Rereads the folder up to 1000 times, 10 ms apart, skipping .tmp files. The lists are
        // sorted because starts finish in no fixed order.
        std::vector<Lines> calls;
        for (int i = 0; i < 1000; ++i) {
            calls.clear();
            for (const auto &e : fs::directory_iterator(dir_.path)) {
                const std::string name = e.path().filename().string();
                if (!name.starts_with("call.") || name.ends_with(".tmp")) continue;
                Lines args;
                std::ifstream in(e.path());
                for (std::string l; std::getline(in, l);) args.push_back(l);
                calls.push_back(args);
            }
            if (calls.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::sort(calls.begin(), calls.end());
        return calls;
    }

private:
    TempDir dir_;
    std::string saved_;
};

// The four addresses alternate between the two selectors. Each must arrive as one argument,
// unchanged. The second and third would create the trap file only if a shell interpreted them.
TEST(KivoServices, UrlsReachXdgOpenAsOneArgumentEach) {
    FakeXdgOpen fake;
    const std::string trap = fake.dir() + "/pwned";
    const Lines urls = {"https://example.org/a?b=1&c=2",
                        "$(touch " + trap + ")",
                        "it's \"quoted\"; touch " + trap,
                        "a b\tc"};
    PostCapture capture;
    for (size_t i = 0; i < urls.size(); ++i)
        send(i % 2 ? "launch_browser" : "launchbrowser", {Y(urls[i].c_str())});
    // A number is not a word, so no fifth start is expected.
    send("launchbrowser", {L(5)}); // not a word: nothing to open
    std::vector<Lines> want;
    for (const std::string &u : urls) want.push_back({u});
    std::sort(want.begin(), want.end());
    EXPECT_EQ(fake.wait_calls(urls.size()), want);
    EXPECT_FALSE(fs::exists(trap)) << "a shell saw the address";
    EXPECT_TRUE(capture.texts(POST_KIND_ERROR).empty());
}

// PATH holds only an empty folder, so no xdg-open is found and one error is posted. PATH is
// restored before checking.
TEST(KivoServices, LaunchFailsWithoutXdgOpen) {
    TempDir empty;
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", empty.path.c_str(), 1);
    PostCapture capture;
    send("launchbrowser", {Y("https://example.org")});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(capture.texts(POST_KIND_ERROR), Lines{"Kivo could not launch URL. err = 2"});
}

// Function-local static, so the free recorder function can reach it.
Lines &shown_docs() {
    static Lines docs;
    return docs;
}

// Records the first argument's name, or "?" when it is not a symbol.
void record_showdoc(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    shown_docs().push_back(argc >= 1 && atom_gettype(argv) == AT_SYM ? atom_getsym(argv)->name : "?");
}

// Puts a recorder in place of "showdoc" while it lives.
class ShowdocRecorder {
public:
    // The test relies on adding "showdoc" again to replace the handler. The destructor reinstalls
    // the handler from the message table.
    ShowdocRecorder() {
        shown_docs().clear();
        class_addmethod(kivo_getclass(), reinterpret_cast<method>(record_showdoc), "showdoc", AT_GIMME, 0);
    }
    ~ShowdocRecorder() {
        long n = 0;
        const t_kivo_msgentry *table = kivo_msgtable(&n);
        for (long i = 0; i < n; ++i)
            if (std::string(table[i].name) == "showdoc")
                class_addmethod(kivo_getclass(), table[i].fn, "showdoc", AT_GIMME, 0);
    }
};

// "htmlref" and "html_ref" look for NAME.kivoref.xml on the search path. A found file's path goes
// to "showdoc", and a missing one posts three lines.
TEST(KivoServices, HtmlrefShowsTheReferenceFoundOnTheSearchPath) {
    TempDir dir;
    dir.put("svcref.kivoref.xml", "<c74object name=\"svcref\"/>\n");
    const short id = path_fromnativefolder(dir.path.c_str());
    ASSERT_NE(id, 0);
    // The folder is added and the cache rebuilt, so the lookup can see the file.
    path_build(pathlist_get(PATHLIST_SEARCH), id, 0);
    path_buildcache();
    ShowdocRecorder recorder;
    PostCapture capture;
    send("htmlref", {Y("svcref")});
    send("html_ref", {Y("svcmissing")});
    // Removed before the checks, so a failed check does not leave the folder on the path.
    path_removefromlist(pathlist_get(PATHLIST_SEARCH), id);
    path_buildcache();
    ASSERT_EQ(shown_docs().size(), 1u);
    EXPECT_EQ(fs::path(shown_docs()[0]), fs::path(dir.path) / "svcref.kivoref.xml");
    EXPECT_EQ(capture.texts(POST_KIND_POST),
              (Lines{"Kivo could not locate svcmissing.kivoref.xml", "Please make sure that the xml object ",
                     "reference is in the Kivo search path."}));
}

// ---- other hooks

TEST(KivoServices, TestDialogAnswersCancelledWhenNoDialogCanShow) {
    // The suppression flag makes the dialog answer 0 (cancelled). It is restored before checking.
    const long suppressed = g_kivo_testing_dialogsuppress;
    g_kivo_testing_dialogsuppress = 1;
    PostCapture capture;
    eval("kivo testdialog Title text");
    g_kivo_testing_dialogsuppress = suppressed;
    EXPECT_EQ(capture.texts(POST_KIND_POST), Lines{"result is 0"});
}

// "dspstatus" sends "status" to whatever is bound to "dsp".
TEST(KivoServices, DspStatusAsksTheBoundAudioObject) {
    Bound dsp("dsp");
    eval("kivo dspstatus");
    EXPECT_EQ(dsp.take(), Lines{"status"});
}

// A box class whose file is a bundle on the search path with one property.
TEST(KivoServices, PrintPropertyReadsTheClassBundle) {
    // The class's file is a bundle whose Info.plist holds one property, colour, under
    // MVNObjectProperties. Only the property that exists posts. A missing property, a class
    // without a bundle, or no class at all posts nothing.
    TempDir dir;
    fs::create_directories(dir.path + "/svcprop.kvo/Contents");
    dir.put("svcprop.kvo/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "  <key>CFBundleExecutable</key><string>x</string>\n"
            "  <key>MVNObjectProperties</key>\n  <dict>\n"
            "    <key>colour</key><string>blue</string>\n  </dict>\n</dict>\n</plist>\n");
    const short id = path_fromnativefolder(dir.path.c_str());
    ASSERT_NE(id, 0);
    path_build(pathlist_get(PATHLIST_SEARCH), id, 0);
    path_buildcache();
    t_class *c = class_new("svcprop", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    ASSERT_NE(c, nullptr);
    // The bundle name is set on the class, so the lookup finds the bundle on the search path.
    c->filename = S("svcprop.kvo");
    class_register(S("box"), c);

    PostCapture capture;
    eval("kivo printproperty svcprop colour; kivo printproperty svcprop size; "
         "kivo printproperty print colour; kivo printproperty svc_noclass colour");
    path_removefromlist(pathlist_get(PATHLIST_SEARCH), id);
    path_buildcache();
    EXPECT_EQ(capture.texts(POST_KIND_POST), Lines{"property colour of svcprop is blue"});
}

// Without the video library installed, messages to the placeholder stop
// without a word and leave it a placeholder.
TEST(KivoServices, VideoPlaceholderStopsSilentlyWithoutTheLibrary) {
    // The placeholder is bound to "voxim" and has class voximdummy. The messages below must post
    // nothing and leave it bound.
    t_object *placeholder = S("voxim")->thing;
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(object_classname(placeholder), S("voximdummy"));
    PostCapture capture;
    eval("voxim read movie.mov; voxim 1 2; vxm foo");
    EXPECT_TRUE(capture.take().empty());
    EXPECT_EQ(S("voxim")->thing, placeholder);
}

// ---- the memory benchmark

// Counts the blocks it is asked for, and how many are held at once. It
// hands out one small buffer for every size, so even the 21 MiB round
// costs nothing.
struct CountingAllocator {
    // held and most_held track live blocks. count, smallest and largest describe the requests.
    static inline long held = 0, most_held = 0, count = 0;
    static inline size_t smallest = SIZE_MAX, largest = 0;
    static inline char block[16];
    static void reset() {
        held = most_held = count = 0;
        smallest = SIZE_MAX;
        largest = 0;
    }
    // Returns the same 16-byte block for every size.
    static void *alloc(size_t size) {
        ++count;
        most_held = std::max(most_held, ++held);
        smallest = std::min(smallest, size);
        largest = std::max(largest, size);
        return block;
    }
    static void release(void *) { --held; }
};

// Each round makes 10240 requests within its size band. At most one block is held at a time, and
// all are released. Four syslog lines are written, with round 0 reporting bytes and the others
// MiB.
TEST(KivoServices, MembenchHoldsOneBlockAtATime) {
    std::vector<std::string> log;
    std::mutex lock;
    // Appends under a lock.
    kivo::platform::syslog_set_sink([&](std::string_view text) {
        std::lock_guard<std::mutex> g(lock);
        log.emplace_back(text);
    });
    // The benchmark takes its allocation and release functions from this pair.
    const t_membench_allocator counting = {CountingAllocator::alloc, CountingAllocator::release};
    constexpr size_t kMiB = 1024 * 1024;
    const struct {
        long round;
        size_t low, high;
        const char *entering, *where;
    } rounds[] = {
        {0, 0, 32750, "entering getbytes iteration in main thread\n", "below"},
        {1, 32752, 65502, "entering 1. > getbytes iteration in main thread\n", "above"},
        {2, kMiB, 2 * kMiB, "entering 2. > getbytes iteration in main thread\n", "above"},
        {3, 20 * kMiB + 1, 21 * kMiB, "entering 3. > getbytes iteration in main thread\n", "above"},
    };
    for (const auto &r : rounds) {
        SCOPED_TRACE(r.round);
        CountingAllocator::reset();
        log.clear();
        // Arguments: round, number of requests, a thread name, an empty string, and the allocator.
        kivo_membench_round(r.round, 10240, "main", "", &counting);
        EXPECT_EQ(CountingAllocator::count, 10240);
        EXPECT_EQ(CountingAllocator::most_held, 1);
        EXPECT_EQ(CountingAllocator::held, 0);
        EXPECT_GE(CountingAllocator::smallest, r.low);
        EXPECT_LE(CountingAllocator::largest, r.high);
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[0], r.entering);
        EXPECT_NE(log[1].find(std::string("sizes ") + r.where), std::string::npos) << log[1];
        EXPECT_NE(log[2].find(r.round == 0 ? " bytes)" : " MiB)"), std::string::npos) << log[2];
        EXPECT_NE(log[3].find("longest release"), std::string::npos) << log[3];
    }
    // More than the work area holds is cut to it; a round that is not one
    // of the four does nothing.
    CountingAllocator::reset();
    // A request for 1 << 20 (1048576) blocks is cut to 10240.
    kivo_membench_round(0, 1 << 20, "main", "", &counting);
    EXPECT_EQ(CountingAllocator::count, 10240);
    log.clear();
    // Round 4 is not one of the four rounds and logs nothing.
    kivo_membench_round(4, 10, "main", "", &counting);
    EXPECT_TRUE(log.empty());
    // Removes the sink, which refers to this test's locals.
    kivo::platform::syslog_set_sink({});
}

} // namespace
