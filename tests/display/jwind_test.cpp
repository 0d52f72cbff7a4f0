// Window objects with real top-level windows on a virtual X server (no
// window manager: frames are 0 and the work area is the whole screen).
// A small owner object stands in for a patcher view: it answers the
// attributes and messages a window object asks of its owner.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "app/menubar_internal.h"
#include "windows/jwind_internal.h"
#include "app/mainthread_internal.h"
#include "windows/shellutils_internal.h"
#include "windows/x11_eventhold.h"
#include "kivo/jwind.h"
#include "kivo/kivo.h"
#include "kivo/shellutils.h"
#include "prefs/preferences.h"
#include "interface_json.h"
#include "kivo_test.h"
#include "tests/app/kivo_app_test.h"

namespace {

using kivo::test::as_method;
using kivo::test::S;

// Without a window manager some window-manager atoms do not exist, and the
// UI library (which installs its own handler only in an application) asks
// for them anyway; Xlib's default handler would end the process.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// Both tests in this binary skip when DISPLAY is unset or set to an empty string, so a headless
// run reports skips, not failures.
bool have_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// Owner methods append to this log: "close <title>" from owner_close and "saveto <name>" from
// owner_saveto. Tests clear it before the step they check and compare entries in order. For
// example, a dependant closing before its main window reads {"close sub", "close main"}.
std::vector<std::string> g_log; // what owners were asked, in order

// Stands in for the window's owner. The window reads dirty, title, filepath, windowrect, patcher,
// visible and listwindow as attributes declared at their offsets in make_owner_class. The t_object
// header must stay first so object_alloc's pointer can be cast to Owner.
struct Owner {
    t_object ob;
    // The window made for this owner. owner_close sets it to null before freeing it, and TearDown
    // frees only a window still set here, so no window is freed twice.
    t_jwind *w;
    long dirty;
    t_symbol *title;
    t_symbol *filepath;
    // The saved rectangle (x, y, width, height). With x and y both 0 the window takes a cascade
    // slot but keeps the width and height given here. A non-zero position is used as given.
    double windowrect[4];
    // Two owners holding the same object here count as windows of one patcher. Closing one then
    // prompts first for a dirty other (see DirtyDependantPromptsFirst).
    t_object *patcher;
    // Returned by owner_saveto. Any non-zero value leaves dirty set, and the window then refuses
    // to close.
    long saveto_result;
    // Counts owner_close calls. The tests check it against 0 or 1 to tell closed windows from ones
    // kept or hidden.
    long closed;
    char visible;    // what the Window menu reads
    char listwindow;
};

// Made once, on the first SetUp, and shared by every test, because a class name can be registered
// only once per process.
t_class *s_owner = nullptr;         // answers "saveto"
t_class *s_owner_nosave = nullptr;  // writes nothing: no "saveto"

// The window's owner is asked to close. It logs, counts, then drops and frees its window. Clearing
// w first keeps TearDown from freeing the window a second time.
void owner_close(Owner *o) {
    g_log.push_back(std::string("close ") + o->title->name);
    ++o->closed;
    if (t_jwind *w = o->w) {
        o->w = nullptr;
        object_free(w);
    }
}

// Logs only the name part of the document path; the window passes the folder separately, and it is
// ignored here. Dirty is cleared only when the configured result is 0, as a real save would do on
// success.
long owner_saveto(Owner *o, const char *name, long folder) {
    (void)folder;
    g_log.push_back(std::string("saveto ") + (name ? name : ""));
    if (o->saveto_result == 0) o->dirty = 0;
    return o->saveto_result;
}

// Every attribute is an offset into Owner, so object_attr_get/set reach the struct fields
// directly. The "saveto" method is added only when saves is true, which gives a second class whose
// window has no way to write its document.
t_class *make_owner_class(const char *name, bool saves) {
    t_class *c = class_new(name, nullptr, nullptr, sizeof(Owner), nullptr, 0);
    class_addattr(c, attr_offset_new("dirty", S("long"), 0, nullptr, nullptr, offsetof(Owner, dirty)));
    class_addattr(c, attr_offset_new("title", S("symbol"), 0, nullptr, nullptr, offsetof(Owner, title)));
    class_addattr(c, attr_offset_new("filepath", S("symbol"), 0, nullptr, nullptr, offsetof(Owner, filepath)));
    class_addattr(c, attr_offset_new("patcher", S("object"), 0, nullptr, nullptr, offsetof(Owner, patcher)));
    class_addattr(c, attr_offset_new("visible", S("char"), 0, nullptr, nullptr, offsetof(Owner, visible)));
    class_addattr(c, attr_offset_new("listwindow", S("char"), 0, nullptr, nullptr, offsetof(Owner, listwindow)));
    // A four-element float64 array attribute, read by the window as the saved x, y, width and
    // height.
    class_addattr(c, attr_offset_array_new("windowrect", S("float64"), 4, 0, nullptr, nullptr, 0,
                                           offsetof(Owner, windowrect)));
    class_addmethod(c, as_method(owner_close), "close", AT_CANT, 0);
    if (saves) class_addmethod(c, as_method(owner_saveto), "saveto", AT_CANT, 0);
    class_register(S("nobox"), c);
    return c;
}

// A plain object that stands for a patcher shared by two windows.
t_object *new_patcher() {
    // The function-local static creates and registers the class only on the first call, however
    // many tests ask for a patcher.
    static t_class *c = [] {
        t_class *k = class_new("jwindtest_patcher", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// A document on disk (Save splits its path into folder and name).
t_symbol *document(const char *name) {
    // Writes "{}" so the file exists, then returns the full path as a symbol. Reusing one name
    // across cases simply overwrites the same file.
    const auto path = std::filesystem::temp_directory_path() / name;
    std::ofstream(path) << "{}";
    return gensym(path.c_str());
}

t_object *ob(t_jwind *w) { return reinterpret_cast<t_object *>(w); }

struct Rect {
    double x, y, w, h;
};

class Jwind : public ::testing::Test {
protected:
    // Each test starts from an empty log and no prompt hook, so the real alert answers unless a
    // test installs answer_prompt. One pump tick lets the main-thread machinery start before any
    // window is made.
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
        XSetErrorHandler(ignore_x_error);
        // Guarded because class registration is per process while SetUp runs once per test.
        if (!s_owner) {
            s_owner = make_owner_class("jwindtest_owner", true);
            s_owner_nosave = make_owner_class("jwindtest_owner_nosave", false);
        }
        kivo::app::mainpump_run_for(1);
        g_log.clear();
        kivo::app::jwind_testing_setprompt(nullptr);
    }
    // The hook is reset first so freeing a dirty window here cannot call into a test's answer
    // function. Windows go before their owners, and patchers go after the owners that point at
    // them.
    void TearDown() override {
        kivo::app::jwind_testing_setprompt(nullptr);
        for (Owner *o : owners) {
            if (o->w) object_free(o->w);
            object_free(o);
        }
        for (t_object *p : patchers) object_free(p);
    }

    // Every owner field is filled before the window is created, since the window takes its
    // rectangle and title from the owner at creation. With visible false, "vis" is never sent and
    // the window stays unshown; tests that only inspect state use that.
    Owner *open(const char *title, Rect saved = {}, t_class *cls = nullptr, bool visible = true) {
        auto *o = static_cast<Owner *>(object_alloc(cls ? cls : s_owner));
        o->w = nullptr;
        o->dirty = 0;
        o->title = gensym(title);
        o->filepath = gensym("");
        o->windowrect[0] = saved.x;
        o->windowrect[1] = saved.y;
        o->windowrect[2] = saved.w;
        o->windowrect[3] = saved.h;
        o->patcher = nullptr;
        o->saveto_result = 0;
        o->closed = 0;
        o->visible = visible ? 1 : 0;
        o->listwindow = 1;
        t_atom a;
        atom_setobj(&a, o);
        // The single object atom is the owner. Creation with no argument, a long, or a null object
        // yields null (CreationNeedsAnOwnerObject), so w may be null here.
        o->w = static_cast<t_jwind *>(object_new_typed(S("nobox"), S("jwind"), 1, &a));
        owners.push_back(o);
        if (o->w && visible) object_method(o->w, S("vis"));
        return o;
    }

    // Reads the content rectangle through the "getrect" message, which fills a t_rect in place.
    static Rect rect(t_jwind *w) {
        t_rect r{};
        object_method(w, S("getrect"), &r);
        return {r.x, r.y, r.width, r.height};
    }

    // The first atom must be a word such as "flags", "exec" or "constrain"; the rest are its
    // arguments.
    static void window(t_jwind *w, std::vector<t_atom> args) {
        object_method_typed(w, S("window"), static_cast<long>(args.size()), args.data(), nullptr);
    }

    // The close result is 0 when the window closed or was hidden, and -1 when a prompt was
    // cancelled or a save failed.
    static long close(t_jwind *w) { return reinterpret_cast<long>(object_method(w, S("close"))); }

    std::vector<Owner *> owners;
    std::vector<t_object *> patchers;
};

using kivo::test::L;
using kivo::test::Y;

TEST_F(Jwind, CreationNeedsAnOwnerObject) {
    EXPECT_EQ(object_new_typed(S("nobox"), S("jwind"), 0, nullptr), nullptr);
    t_atom a = L(3);
    EXPECT_EQ(object_new_typed(S("nobox"), S("jwind"), 1, &a), nullptr);
    t_atom none;
    atom_setobj(&none, nullptr);
    EXPECT_EQ(object_new_typed(S("nobox"), S("jwind"), 1, &none), nullptr);
}

// The six cascade windows take slots 0 to 5, at 25 + 25 * i on both axes, so slot 5 sits at (150,
// 150). Moving one off its spot frees its slot, and the next cascaded window fills the lowest free
// slot: slot 1 gives x = 25 + 25 = 50.
TEST_F(Jwind, CascadeSlotsAndSavedPositions) {
    std::vector<Owner *> six;
    for (int i = 0; i < 6; ++i) six.push_back(open("cascade", {0, 0, 300, 200}));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Rect r = rect(six[i]->w);
        EXPECT_EQ(kivo::app::jwind_cascadeslot(six[i]->w), i);
        EXPECT_EQ(r.x, 25 + 25 * i);
        EXPECT_EQ(r.y, 25 + 25 * i);
        EXPECT_EQ(r.w, 300);
        EXPECT_EQ(r.h, 200);
    }
    // Moving the second frees its slot: the seventh window takes it.
    t_rect moved{400, 300, 300, 200};
    object_method(six[1]->w, S("setrect"), &moved);
    // 127 is what jwind_cascadeslot reports for a window holding no slot, here and for the saved
    // window below.
    EXPECT_EQ(kivo::app::jwind_cascadeslot(six[1]->w), 127);
    Owner *seventh = open("seventh");
    EXPECT_EQ(kivo::app::jwind_cascadeslot(seventh->w), 1);
    EXPECT_EQ(rect(seventh->w).x, 50);

    // A saved non-zero position is kept and holds no slot.
    Owner *saved = open("saved", {120, 90, 200, 100});
    const Rect r = rect(saved->w);
    EXPECT_EQ(r.x, 120);
    EXPECT_EQ(r.y, 90);
    EXPECT_EQ(r.w, 200);
    EXPECT_EQ(kivo::app::jwind_cascadeslot(saved->w), 127);
}

TEST_F(Jwind, ConstrainLimits) {
    Owner *o = open("limits", {}, nullptr, false);
    // Limits come back as four ints. The third is raised to at least the first, values over 32768
    // clamp to 32768, and fewer than four numbers restore 50, 50, 32768, 32768. For example, (100,
    // 100, 80, 40000) becomes (100, 100, 100, 32768), and a first value of 60000 clamps to 32768
    // and drags the third up with it.
    struct Case {
        std::vector<t_atom> args;
        int want[4];
    } cases[] = {
        {{L(100), L(100), L(80), L(40000)}, {100, 100, 100, 32768}},
        {{L(10)}, {50, 50, 32768, 32768}},
        {{}, {50, 50, 32768, 32768}},
        {{L(60000), L(70), L(200), L(300)}, {32768, 70, 32768, 300}},
    };
    for (auto &c : cases) {
        std::vector<t_atom> args{Y("constrain")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        window(o->w, args);
        int got[4];
        kivo::app::jwind_getlimits(o->w, got);
        SCOPED_TRACE(c.args.size());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], c.want[i]) << "limit " << i;
    }
}

// "flags" only queues style words; "exec" applies the queue. The first batch may recreate the
// window once or not at all, so only the upper bound is checked.
TEST_F(Jwind, StyleWordsApplyAtExecAndRecreateOnce) {
    Owner *o = open("styles");
    t_jwind *w = o->w;
    const Rect before = rect(w);
    const long n0 = kivo::app::jwind_recreations(w);

    window(w, {Y("flags"), Y("nofloat"), Y("grow")});
    EXPECT_EQ(kivo::app::jwind_recreations(w), n0) << "queueing touches nothing";
    window(w, {Y("exec")});
    EXPECT_LE(kivo::app::jwind_recreations(w), n0 + 1);

    // Four recreating words in one batch still make the window once.
    const long n1 = kivo::app::jwind_recreations(w);
    // Four words that each need a new window, applied in one batch, recreate it exactly once (n1 +
    // 1). The position x, width and height survive the recreation.
    window(w, {Y("flags"), Y("float"), Y("noclose"), Y("nozoom"), Y("nominimize")});
    window(w, {Y("exec")});
    EXPECT_EQ(kivo::app::jwind_recreations(w), n1 + 1);
    EXPECT_EQ(object_attr_getlong(ob(w), S("floating")), 1);
    EXPECT_EQ(object_attr_getlong(ob(w), S("hasclose")), 0);
    EXPECT_EQ(reinterpret_cast<long>(object_method(w, S("canclose"))), 0);
    const Rect after = rect(w);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.w, before.w);
    EXPECT_EQ(after.h, before.h);

    // Outside a batch every button setting makes the window anew.
    object_attr_setlong(ob(w), S("hasclose"), 1);
    object_attr_setlong(ob(w), S("hasclose"), 1);
    EXPECT_EQ(kivo::app::jwind_recreations(w), n1 + 3);
    EXPECT_EQ(reinterpret_cast<long>(object_method(w, S("canclose"))), 0x80);

    // Without a title bar there is no resizable bit.
    object_attr_setlong(ob(w), S("hastitlebar"), 0);
    EXPECT_EQ(object_attr_getlong(ob(w), S("hastitlebar")), 0);
    EXPECT_EQ(object_attr_getlong(ob(w), S("hasgrow")), 0);
}

// PostCapture collects posted text while it lives. The three malformed "window" messages are
// checked against exactly two "bad arguments" lines.
TEST_F(Jwind, WindowMessageNeedsAWord) {
    Owner *o = open("bad", {}, nullptr, false);
    kivo::test::PostCapture posts;
    window(o->w, {});
    window(o->w, {L(4)});
    window(o->w, {Y("nosuchword")});
    int bad = 0;
    for (const auto &t : posts.texts(1)) bad += t.find("patcher: window: bad arguments") != std::string::npos;
    EXPECT_EQ(bad, 2);
}

// The untitled counter is process-wide. The first name handed out must be Untitled1, so no earlier
// test in this binary may have drawn one. Marking a number as in use only raises the counter,
// never lowers it.
TEST_F(Jwind, UntitledNames) {
    EXPECT_STREQ(jwind_getuntitledprefix()->name, "Untitled");
    EXPECT_STREQ(jwind_nextuntitled()->name, "Untitled1");
    EXPECT_STREQ(jwind_nextuntitled()->name, "Untitled2");
    jwind_setuntitlednum_inuse(7); // a restored "Untitled7"
    EXPECT_STREQ(jwind_nextuntitled()->name, "Untitled8");
    jwind_setuntitlednum_inuse(3); // an older one changes nothing
    EXPECT_STREQ(jwind_nextuntitled()->name, "Untitled9");
}

// The answer the hook gives: 1 means Save, 2 Don't Save, 3 Cancel, as the cases below use them.
short g_answer = 0;
std::vector<std::string> g_prompts;
// Records each prompt text so tests can check both how many prompts there were and their wording.
short answer_prompt(t_jwind *, const char *prompt) {
    g_prompts.push_back(prompt);
    return g_answer;
}

// For a dirty window with a file on disk: Save writes through "saveto" and closes; Cancel returns
// -1 and leaves the window open and dirty; Don't Save closes without writing and ends with dirty
// at 0.
TEST_F(Jwind, SavePromptAnswers) {
    kivo::app::jwind_testing_setprompt(answer_prompt);
    struct Case {
        const char *name;
        short answer;
        long result;
        bool closed;
        long dirty_after;
        bool saved;
    } cases[] = {
        {"Save", 1, 0, true, 0, true},
        {"Cancel", 3, -1, false, 1, false},
        {"Don't Save", 2, 0, true, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        g_prompts.clear();
        g_answer = c.answer;
        Owner *o = open(c.name);
        o->dirty = 1;
        // A real file is needed because Save splits the path into folder and name, and
        // owner_saveto logs only the name.
        o->filepath = document("jwindtest.kivopat");
        EXPECT_EQ(close(o->w), c.result);
        ASSERT_EQ(g_prompts.size(), 1u);
        EXPECT_EQ(g_prompts[0], std::string("Save changes to ") + c.name + " before closing?");
        EXPECT_EQ(o->closed != 0, c.closed);
        EXPECT_EQ(o->dirty, c.dirty_after);
        EXPECT_EQ(std::find(g_log.begin(), g_log.end(), "saveto jwindtest.kivopat") != g_log.end(), c.saved);
    }
}

// A class without "saveto", or a writer returning -1, makes a Save answer end in -1 with the owner
// never asked to close.
TEST_F(Jwind, SaveWithoutAWriterRefusesToClose) {
    // The prompt says Save, but the owner cannot write its document: the
    // window stays open and dirty rather than closing on lost edits.
    kivo::app::jwind_testing_setprompt(answer_prompt);
    g_answer = 1;
    Owner *o = open("nowriter", {}, s_owner_nosave);
    o->dirty = 1;
    o->filepath = document("jwindtest.kivopat");
    EXPECT_EQ(close(o->w), -1);
    EXPECT_EQ(o->closed, 0);
    EXPECT_EQ(o->dirty, 1);

    // A writer that fails is no better.
    Owner *failing = open("failing");
    failing->dirty = 1;
    failing->filepath = document("jwindtest.kivopat");
    failing->saveto_result = -1;
    EXPECT_EQ(close(failing->w), -1);
    EXPECT_EQ(failing->closed, 0);
}

// The dirty window is saved and closed: close returns 0, closed is 1, and the log holds "saveto
// jwindalert.kivopat".
TEST_F(Jwind, UnansweredPromptSaves) {
    // Without a hook the real alert answers: in a test binary it cannot
    // show, and answers its first button, "Save".
    Owner *o = open("alert");
    o->dirty = 1;
    o->filepath = document("jwindalert.kivopat");
    EXPECT_EQ(close(o->w), 0);
    EXPECT_EQ(o->closed, 1);
    EXPECT_NE(std::find(g_log.begin(), g_log.end(), "saveto jwindalert.kivopat"), g_log.end());
}

// The main window is clean and sub, which shares its patcher, is dirty. Closing main therefore
// prompts once, naming sub. Cancel keeps both open; Don't Save closes sub before main.
TEST_F(Jwind, DirtyDependantPromptsFirst) {
    kivo::app::jwind_testing_setprompt(answer_prompt);
    t_object *patcher = new_patcher();
    patchers.push_back(patcher);
    Owner *main = open("main");
    Owner *sub = open("sub");
    main->patcher = sub->patcher = patcher;
    sub->dirty = 1;

    g_prompts.clear();
    g_answer = 3; // Cancel keeps both
    EXPECT_EQ(close(main->w), -1);
    ASSERT_EQ(g_prompts.size(), 1u);
    EXPECT_EQ(g_prompts[0], "Save changes to sub before closing?");
    EXPECT_EQ(main->closed, 0);
    EXPECT_EQ(sub->closed, 0);

    g_log.clear();
    g_answer = 2;
    EXPECT_EQ(close(main->w), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"close sub", "close main"}));
}

// The newest window is in front, giving the order c, b, a. Windows with a close button go first,
// front to back, then b, which has none. Cancelling at dirty c stops the walk before b is reached.
// With Don't Save the order is c, a, b, and no window remains.
TEST_F(Jwind, CloseAllTakesWindowsWithACloseButtonFirst) {
    kivo::app::jwind_testing_setprompt(answer_prompt);
    Owner *a = open("a");
    Owner *b = open("b");
    Owner *c = open("c");
    object_attr_setlong(ob(b->w), S("hasclose"), 0);
    c->dirty = 1;

    g_answer = 3;
    EXPECT_EQ(jwind_closeall(), -1);
    EXPECT_EQ(c->closed, 0);
    EXPECT_EQ(b->closed, 0) << "the cancel stopped the walk";

    g_log.clear();
    g_answer = 2;
    EXPECT_EQ(jwind_closeall(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"close c", "close a", "close b"}));
    EXPECT_EQ(jwind_getcount(), 0);
}

// An event that a call waiting on the server read into the queue is
// handed out though nothing more comes from the server: before, a key typed
// after a copy waited for the next key.
TEST_F(Jwind, EventsReadIntoTheQueueByAWaitAreHandedOut) {
    Owner *a = open("a");
    void *va = jwind_getsyswind(a->w);
    ASSERT_NE(va, nullptr);
    kivo::app::mainpump_run_for(100);
    // The expose call waits on the server, so the resulting exposure is read into Xlib's queue
    // rather than arriving as new server input. Pumping must still deliver it, which the later
    // count of 0 confirms.
    kivo::app::x11_testing_expose(va); // waits on the server: the exposure lands in the queue
    ASSERT_GE(kivo::app::x11_testing_queued(va), 1);
    kivo::app::mainpump_run_for(200);
    EXPECT_EQ(kivo::app::x11_testing_queued(va), 0);
}

// A close-all of clean windows holds back the queued X events while the
// windows go (each teardown sweeps the queue): a window that stays (here
// one still referenced, which hides) gets its events back.
TEST_F(Jwind, CloseAllKeepsTheQueuedEventsOfWindowsThatStay) {
    Owner *a = open("a");
    Owner *b = open("b");
    Owner *c = open("c");
    // A retained window hides on close instead of being destroyed, so b survives close-all.
    object_method(b->w, S("retain")); // hides instead of closing
    void *va = jwind_getsyswind(a->w);
    void *vb = jwind_getsyswind(b->w);
    ASSERT_NE(va, nullptr);
    ASSERT_NE(vb, nullptr);
    kivo::app::mainpump_run_for(100);
    kivo::app::x11_testing_expose(va);
    kivo::app::x11_testing_expose(vb);
    const long queued_b = kivo::app::x11_testing_queued(vb);
    ASSERT_GE(queued_b, 1);

    // a and c close; b only hides, and its queued exposure count must not fall below what it was
    // before the close-all.
    EXPECT_EQ(jwind_closeall(), 0);
    EXPECT_EQ(a->closed, 1);
    EXPECT_EQ(c->closed, 1);
    EXPECT_EQ(b->closed, 0);
    EXPECT_GE(kivo::app::x11_testing_queued(vb), queued_b) << "b's exposure is still to be handed to it";

    // After the release the reference count is back to zero, and close destroys the window.
    object_method(b->w, S("release"));
    EXPECT_EQ(close(b->w), 0);
    EXPECT_EQ(b->closed, 1);
    kivo::app::mainpump_run_for(50);
}

// Each newly shown window goes to the front. With one window, prev returns that window itself and
// next returns null. With several, prev of the front-most wraps around to the back-most.
TEST_F(Jwind, FrontToBackOrder) {
    Owner *a = open("a");
    void *va = jwind_getsyswind(a->w);
    ASSERT_NE(va, nullptr);
    // One window: its "prev" is itself, it has no "next".
    EXPECT_EQ(cocoa_utils_prevwindow(va), va);
    EXPECT_EQ(cocoa_utils_nextwindow(va), nullptr);
    EXPECT_EQ(jwind_getprev(a->w), a->w);
    EXPECT_EQ(jwind_getnext(a->w), nullptr);

    Owner *b = open("b");
    Owner *c = open("c"); // front: c, b, a
    EXPECT_EQ(jwind_gettopwindow(), c->w);
    EXPECT_EQ(cocoa_utils_topwindow(), jwind_getsyswind(c->w));
    EXPECT_EQ(cocoa_utils_bottomwindow(), va);
    EXPECT_EQ(jwind_getnext(c->w), b->w);
    EXPECT_EQ(jwind_getprev(c->w), a->w) << "prev of the front-most wraps to the back";

    // "sendtoback" moves c behind all, and "sendbehind" with a places b directly behind a, giving
    // a, b, c. Active stays with c, the last window shown, regardless of stacking.
    object_method(c->w, S("sendtoback")); // b, a, c
    EXPECT_EQ(jwind_gettopwindow(), b->w);
    EXPECT_EQ(cocoa_utils_bottomwindow(), jwind_getsyswind(c->w));
    object_method(b->w, S("sendbehind"), a->w); // a, b, c
    EXPECT_EQ(jwind_getnext(a->w), b->w);
    EXPECT_EQ(jwind_fromsyswind(jwind_getsyswind(b->w)), b->w);
    EXPECT_EQ(jwind_getactive(), c->w) << "the last window shown is active";

    // Hidden windows leave the order.
    object_method(a->w, S("invis"), 0L);
    EXPECT_EQ(jwind_gettopwindow(), b->w);
    EXPECT_EQ(cocoa_utils_prevwindow(va), nullptr);
}

// Each case places the window with "setrect" and then asks it to move back on screen. Worked
// example: y 950 with height 200 moves up by 50 + 100 to y = 800. A window left of the screen goes
// to x = 0. A window at y = 5 goes to y = 20, where its 20-pixel strip fits. Width is never
// changed.
TEST_F(Jwind, MoveIfOffDisplayKeepsTheTitleStripReachable) {
    // The screen is 1440 x 900; without a window manager the title strip is
    // taken as 20 pixels above the content.
    struct Case {
        const char *name;
        Rect start;
        double want_x, want_y;
    } cases[] = {
        {"lower part off screen", {100, 800, 300, 400}, 100, 800},
        {"strip below the bottom", {100, 950, 300, 200}, 100, 800}, // up by 50 + 200 / 2
        {"left of the screen", {-500, 300, 300, 200}, 0, 300},
        {"above the screen", {200, 5, 300, 200}, 200, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Owner *o = open(c.name);
        t_rect r{c.start.x, c.start.y, c.start.w, c.start.h};
        object_method(o->w, S("setrect"), &r);
        object_method(o->w, S("moveifoffdisplay"));
        const Rect got = rect(o->w);
        EXPECT_EQ(got.x, c.want_x);
        EXPECT_EQ(got.y, c.want_y);
        EXPECT_EQ(got.w, c.start.w);
    }
}

// One retain makes refcount 1. Close then returns 0 without calling the owner and removes the
// window from the order. After a release the next close really closes it.
TEST_F(Jwind, ReferencedWindowHidesInsteadOfClosing) {
    Owner *o = open("kept");
    object_method(o->w, S("retain"));
    EXPECT_EQ(object_attr_getlong(ob(o->w), S("refcount")), 1);
    EXPECT_EQ(close(o->w), 0);
    EXPECT_EQ(o->closed, 0);
    EXPECT_EQ(cocoa_utils_topwindow(), nullptr) << "hidden, out of the order";
    object_method(o->w, S("release"));
    EXPECT_EQ(close(o->w), 0);
    EXPECT_EQ(o->closed, 1);
}

// Pointer and keyboard through the X test extension. Without a window
// manager the keyboard goes to the window under the pointer.
class JwindInput : public Jwind {
protected:
    // The base SetUp may skip the test for lack of a display; returning here avoids opening one. A
    // missing XTEST extension fails the test instead.
    void SetUp() override {
        Jwind::SetUp();
        if (IsSkipped()) return;
        dpy = XOpenDisplay(nullptr);
        ASSERT_NE(dpy, nullptr);
        int ev = 0, er = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(dpy, &ev, &er, &major, &minor));
    }
    // Clears the native-popup flag and parks the pointer near the bottom-right corner, so the next
    // test does not start with it resting over a spot where one of this test's windows stood.
    void TearDown() override {
        kivo::app::jwind_testing_setnativepopup(false);
        if (dpy) {
            XTestFakeMotionEvent(dpy, -1, 1400, 880, CurrentTime);
            XCloseDisplay(dpy);
        }
        Jwind::TearDown();
    }
    // Pumps the main loop in 10 ms steps until done holds, giving up after 5 seconds. The
    // condition is checked before each step, so an already-true condition costs no pumping.
    static bool pump_until(const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            kivo::app::mainpump_run_for(10);
        }
        return true;
    }
    // Puts the pointer in the middle of the window's content.
    void point_at(t_jwind *w) {
        const Rect r = rect(w);
        XTestFakeMotionEvent(dpy, -1, static_cast<int>(r.x + r.w / 2), static_cast<int>(r.y + r.h / 2), CurrentTime);
        XFlush(dpy);
        kivo::app::mainpump_run_for(50);
    }
    // Always button 1; XTest press and release are separate calls so tests can hold the button
    // between them.
    void button(bool down) {
        XTestFakeButtonEvent(dpy, 1, down, CurrentTime);
        XFlush(dpy);
    }
    void key(KeySym sym, bool down) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, CurrentTime);
        XFlush(dpy);
    }
    Display *dpy = nullptr;
};

// A plain click first proves clicks reach the window (count 1). With the flag raised, a press is
// swallowed and the flag stays until the button is released. Afterwards clicks count again (count
// 2). A key press also lowers the flag.
TEST_F(JwindInput, NativePopupFlagSwallowsButtonsUntilAllAreReleased) {
    Owner *o = open("popup");
    ASSERT_TRUE(pump_until([&] { return jwind_getsyswind(o->w) && rect(o->w).w > 0; }));
    point_at(o->w);
    button(true);
    button(false);
    ASSERT_TRUE(pump_until([&] { return kivo::app::jwind_testing_mousedowns(o->w) == 1; }))
        << "a plain click never reached the window";

    // Up: the press reaches nothing and the flag stays until the release.
    kivo::app::jwind_testing_setnativepopup(true);
    button(true);
    kivo::app::mainpump_run_for(150);
    EXPECT_TRUE(kivo::app::jwind_testing_nativepopup());
    button(false);
    EXPECT_TRUE(pump_until([] { return !kivo::app::jwind_testing_nativepopup(); })) << "the release left the flag up";
    EXPECT_EQ(kivo::app::jwind_testing_mousedowns(o->w), 1);

    // Lowered, clicks count again.
    button(true);
    button(false);
    EXPECT_TRUE(pump_until([&] { return kivo::app::jwind_testing_mousedowns(o->w) == 2; }));

    // A key press lowers it too.
    kivo::app::jwind_testing_setnativepopup(true);
    key(XK_a, true);
    key(XK_a, false);
    EXPECT_TRUE(pump_until([] { return !kivo::app::jwind_testing_nativepopup(); })) << "the key press left the flag up";
}


// Menu items are numbered from 1, so the loop runs 1 through jm_itemcount inclusive.
std::vector<std::string> item_texts(t_jmenu *menu) {
    std::vector<std::string> out;
    for (long i = 1; i <= jm_itemcount(menu->node); ++i) out.push_back(kivo::menus::jm_child(menu->node, i)->text->name);
    return out;
}

// The two windows are made only after the interface is loaded, so both frames show "Keys" and
// "Window". On X the "cmd" in a shortcut is typed with Control. take() empties the app log first,
// so only what the keys caused is compared.
TEST_F(JwindInput, MenuBarShortcutsAndWindowMenuInRealWindows) {
    kivo::test::app::Bound app("jwt_app");
    kivo::menus::model_reset();
    ASSERT_EQ(jmenu_interface_fromdictionary(interface_from_json(R"({"interface": {
        "commands": [
            {"message": "jwtgo", "label": "Go", "target": "jwt_app", "shortcut": "cmd g"},
            {"message": "window", "label": "W", "enummsg": "listwindows", "enumtarget": "jwt_none"}],
        "menus": [
            {"id": "jwt_keys", "label": "Keys", "commands": ["jwtgo"]},
            {"id": "jwt_window", "label": "Window", "commands": []}],
        "menubar": {"id": "jwt_bar", "menus_runtime": ["jwt_keys", "jwt_window"]}}})")),
              0);
    Owner *b = open("B");
    Owner *a = open("a");
    ASSERT_TRUE(pump_until([&] { return !kivo::app::jwind_testing_menunames(a->w).empty(); }))
        << "no menu bar showing in the window's frame";
    for (Owner *o : {a, b})
        EXPECT_EQ(kivo::app::jwind_testing_menunames(o->w), (std::vector<std::string>{"Keys", "Window"}));

    // Control+G over a window runs the command bound to "cmd g"; G alone
    // does not.
    point_at(a->w);
    app.take();
    key(XK_g, true);
    key(XK_g, false);
    key(XK_Control_L, true);
    key(XK_g, true);
    key(XK_g, false);
    key(XK_Control_L, false);
    // The command reaches the bound app as its message followed by the command's numeric id.
    const std::string want = "jwtgo " + std::to_string(jcommand_lookup(S("jwtgo"))->id);
    EXPECT_TRUE(pump_until([&] { return !app.log.empty(); })) << "the shortcut ran nothing";
    kivo::app::mainpump_run_for(100);
    EXPECT_EQ(app.take(), (std::vector<std::string>{want}));

    // The Window menu lists the window objects by title, in byte order,
    // leaving out those whose owner says not to.
    open("c")->listwindow = 0;
    t_jmenu *m = jmenu_lookup(S("jwt_window"));
    ASSERT_NE(m, nullptr);
    interface_listwindows(m, jcommand_lookup(S("window")));
    EXPECT_EQ(item_texts(m), (std::vector<std::string>{"B", "a"}));
    auto *first = static_cast<t_jmenuitem *>(linklist_getindex(m->items, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->client, reinterpret_cast<t_atom_long>(b->w));
}

// A patch's menubar shows its own menus in every window's frame while it
// is installed; taken down, the standard titles come back.
TEST_F(JwindInput, PatchMenuBarReplacesEveryWindowsBar) {
    kivo::menus::model_reset();
    ASSERT_EQ(jmenu_interface_fromdictionary(interface_from_json(R"({"interface": {
        "commands": [{"message": "jwtgo", "label": "Go", "target": "jwt_app"}],
        "menus": [
            {"id": "jwt_keys", "label": "Keys", "commands": ["jwtgo"]},
            {"id": "jwt_window", "label": "Window", "commands": []}],
        "menubar": {"id": "jwt_bar", "menus_runtime": ["jwt_keys", "jwt_window"],
                    "menus_menubar": ["jwt_keys"]}}})")),
              0);
    Owner *a = open("a");
    Owner *b = open("b");
    const std::vector<std::string> standard{"Keys", "Window"};
    ASSERT_TRUE(pump_until([&] { return kivo::app::jwind_testing_menunames(a->w) == standard; }));

    t_atom n;
    atom_setlong(&n, 6);
    // A menubar object is made by sending "menubar" with 6 to the object bound to "#N". The script
    // then fills in its titles and items before it is installed.
    auto *bar = static_cast<t_object *>(typedmess(gensym("#N")->thing, gensym("menubar"), 1, &n));
    ASSERT_NE(bar, nullptr);
    menubar_setscript(bar, "#X about Mine; #X menutitle 5 Tools; #X item 5 1 Run; #X menutitle 6 More;"
                           " #X item 6 1 Other; #X end;");
    menubar_setinstalled(bar, 1);
    const std::vector<std::string> custom{"Keys", "Tools", "More"};
    for (Owner *o : {a, b})
        EXPECT_TRUE(pump_until([&] { return kivo::app::jwind_testing_menunames(o->w) == custom; }))
            << "the window's bar shows the patch's menus";
    menubar_setinstalled(bar, 0);
    for (Owner *o : {a, b})
        EXPECT_TRUE(pump_until([&] { return kivo::app::jwind_testing_menunames(o->w) == standard; }))
            << "the standard titles came back";
    object_free(bar);
}

// The shell's viewport asks the look and feel: classic bars always show
// with the corner painted between them; overlay bars show only while the
// pointer is over the viewport.
TEST_F(JwindInput, ViewportAsksTheLookAndFeel) {
    const t_atom_long before = preferences_getlong("setscrollbarmode");
    preferences_setlong("setscrollbarmode", 1);
    void *classic = kivo::app::viewport_testing_open(300, 300, 200, 150);
    kivo::app::mainpump_run_for(50);
    auto st = kivo::app::viewport_testing_state(classic);
    EXPECT_FALSE(st.overlay);
    EXPECT_TRUE(st.verticalShown && st.horizontalShown);
    EXPECT_EQ(st.barThickness, 15);
    EXPECT_NE(st.cornerPixel, 0u);
    EXPECT_NE(st.cornerPixel, st.backgroundPixel) << "nothing painted the corner";
    kivo::app::viewport_testing_close(classic);

    preferences_setlong("setscrollbarmode", 0);
    XTestFakeMotionEvent(dpy, -1, 1000, 800, CurrentTime);
    XFlush(dpy);
    void *overlay = kivo::app::viewport_testing_open(300, 300, 200, 150);
    kivo::app::mainpump_run_for(50);
    st = kivo::app::viewport_testing_state(overlay);
    EXPECT_TRUE(st.overlay);
    EXPECT_EQ(st.barThickness, 11);
    EXPECT_FALSE(st.verticalShown || st.horizontalShown) << "overlay bars show before the pointer comes";
    XTestFakeMotionEvent(dpy, -1, 380, 360, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(pump_until([&] {
        auto s = kivo::app::viewport_testing_state(overlay);
        return s.verticalShown && s.horizontalShown;
    })) << "the pointer over the viewport did not show its bars";
    XTestFakeMotionEvent(dpy, -1, 1000, 800, CurrentTime);
    XFlush(dpy);
    EXPECT_TRUE(pump_until([&] {
        auto s = kivo::app::viewport_testing_state(overlay);
        return !s.verticalShown && !s.horizontalShown;
    })) << "the bars stayed after the pointer left";
    kivo::app::viewport_testing_close(overlay);
    preferences_setlong("setscrollbarmode", before);
}

// The text is cut at the first "<end>" in either case. A string with no marker comes back whole,
// and a leading marker gives an empty string.
TEST(ShellUtils, MenuTextStopsAtEnd) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"Open<end>more", "Open"}, {"Open<END>x<end>y", "Open"}, {"Plain", "Plain"}, {"<end>", ""}};
    for (const auto &c : cases) EXPECT_EQ(kivo::app::shellutils_menutext(c.in), c.out) << c.in;
}

} // namespace

namespace {

// Serves as both the outlet's owner (source) and the receiver (sink). Only the sink's heard
// pointer is set and used.
struct ReplySink {
    t_object ob;
    std::vector<std::string> *heard;
};

// Each message becomes one line: the selector, then each atom. Symbols give their text; any other
// atom is written as an integer.
void replysink_anything(ReplySink *x, t_symbol *s, long ac, t_atom *av) {
    std::string line = s->name;
    for (long i = 0; i < ac; ++i) {
        line += " ";
        line += atom_gettype(av + i) == AT_SYM ? std::string(atom_getsym(av + i)->name)
                                               : std::to_string(atom_getlong(av + i));
    }
    x->heard->push_back(line);
}

// The "window" queries answer through the running thispatcher's outlet,
// which "g_thispatcher_out" holds in a cell while its message runs.
TEST_F(Jwind, QueriesAnswerThroughTheRunningThispatchersOutlet) {
    static t_class *sink_class = [] {
        t_class *k = class_new("jwindtest_replysink", nullptr, nullptr, sizeof(ReplySink), nullptr, 0);
        class_addmethod(k, as_method(replysink_anything), "anything", AT_GIMME, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    Owner *o = open("replies", {}, nullptr, false);
    std::vector<std::string> heard;
    auto *sink = static_cast<ReplySink *>(object_alloc(sink_class));
    sink->heard = &heard;
    auto *source = static_cast<ReplySink *>(object_alloc(sink_class));
    auto *out = static_cast<t_outlet *>(outlet_new(source, nullptr));
    // A return of 0 means the connection from source to sink was made; without it the replies
    // would reach no one.
    ASSERT_EQ(outlet_add(out, sink), 0);

    t_object *saved = S("g_thispatcher_out")->thing;
    void *cell = nullptr;
    S("g_thispatcher_out")->thing = reinterpret_cast<t_object *>(&cell);
    object_method_typed(o->w, S("jw_gettitle"), 0, nullptr, nullptr);
    EXPECT_TRUE(heard.empty()) << "no thispatcher message running";
    cell = out;
    object_method_typed(o->w, S("jw_gettitle"), 0, nullptr, nullptr);
    object_method_typed(o->w, S("jw_getflags"), 0, nullptr, nullptr);
    S("g_thispatcher_out")->thing = saved;
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], "window title");
    EXPECT_EQ(heard[1].rfind("window flags ", 0), 0u) << heard[1];
    object_free(source);
    object_free(sink);
}

} // namespace
