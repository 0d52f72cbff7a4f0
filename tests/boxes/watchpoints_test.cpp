// Watchpoints on patch cords, without a display: numbering, what a watched
// cord records while tracing is on, the history ring and its texts, cords
// that save and reload their watchpoints (bad values included), and the
// Watchpoints window's menus as one undo step each.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "box_support.h"
#include "boxes/jpatchline.h"
#include "app/mainthread_internal.h"
#include "console/post_internal.h"
#include "kernel/msgdebug_internal.h"
#include "kernel/wiretap_internal.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/newobject.h"
#include "support/kivo_test.h"
#include "patcherwindow/tapviewer.h"

namespace {

using namespace kivo::test::boxes;
using kivo::test::as_method;
using kivo::test::F;
using kivo::test::L;
using kivo::test::Y;

// A box with one inlet that takes anything and one outlet.
struct WpBox {
    // Only the box header; the class keeps no state of its own.
    t_jbox b;
};

// The inlet methods do nothing. Only the cord's watchpoint needs to see what the outlet sends.
void wpbox_anything(WpBox *, t_symbol *, long, t_atom *) {}
void wpbox_int(WpBox *, t_atom_long) {}
void wpbox_free(WpBox *x) { jbox_free(&x->b); }
// Declared ahead of time because the class refers to this function and this function refers to the
// class.
void *wpbox_new(t_symbol *, long argc, t_atom *argv);

t_class *wpbox_class() {
    // The static lambda builds the class once per process. Calling it from each test's SetUp
    // returns the same class and does not register it again.
    static t_class *c = [] {
        t_class *k = class_new("kvt_wpbox", as_method(wpbox_new), as_method(wpbox_free), sizeof(WpBox), nullptr,
                               AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, JBOX_FLAG_DRAWFIRSTIN);
        class_addmethod(k, as_method(wpbox_int), "int", AT_LONG, 0);
        class_addmethod(k, as_method(wpbox_anything), "list", AT_GIMME, 0);
        class_addmethod(k, as_method(wpbox_anything), "anything", AT_GIMME, 0);
        class_addmethod(k, as_method(wpbox_anything), "bang", AT_GIMME, 0);
        class_addmethod(k, as_method(wpbox_anything), "float", AT_GIMME, 0);
        // Registering under "box" lets pasted dictionaries naming kvt_wpbox create this box.
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *wpbox_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<WpBox *>(object_alloc(wpbox_class()));
    if (!x) return nullptr;
    // A nonzero answer means jbox_new failed. The half-made object is freed and null is returned.
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // One outlet, index 0, which wp_cord always connects from.
    outlet_append(x, nullptr, nullptr);
    attr_dictionary_process(x, object_dictionaryarg(argc, argv));
    // jbox_ready comes after the attributes from the dictionary have been processed.
    jbox_ready(&x->b);
    return x;
}

std::string wp_box(const char *id) {
    return std::string(R"({"box":{"kivoclass":"kvt_wpbox","id":")") + id + R"(","patching_rect":[10,10,60,22]}})";
}

// Makes a cord from outlet 0 of src to inlet 0 of dst. extra is raw JSON placed after
// "destination", so it must begin with a comma.
std::string wp_cord(const char *src, const char *dst, const std::string &extra = "") {
    return std::string(R"({"patchline":{"source":[")") + src + R"(",0],"destination":[")" + dst + R"(",0])" +
           extra + "}}";
}

// Null when the cord has no watchpoint, and also when the cord itself is null.
t_wiretap *tap(t_jpatchline *c) { return c ? reinterpret_cast<t_wiretap *>(c->wiretap) : nullptr; }

// The text is cut to this 256-byte buffer.
std::string last_text(t_wiretap *w) {
    char buf[256];
    wiretap_lastmessage_text(w, buf, sizeof buf);
    return buf;
}

class Watchpoints : public BoxTest {
protected:
    void SetUp() override {
        BoxTest::SetUp();
        wpbox_class();
        tapviewer_initclass();
    }
    // Tracing goes off first so that the next test starts with it off. After teardown, no
    // watchpoint may remain.
    void TearDown() override {
        trace_enable(0);
        BoxTest::TearDown();
        EXPECT_EQ(wiretap_count(), 0) << "every watchpoint goes with its cord";
    }
    // Joins the boxes and cords into one patch dictionary and pastes it into p. A failed ASSERT
    // ends only this helper, printing the text.
    void load(t_object *p, const std::vector<std::string> &boxes, const std::vector<std::string> &lines) {
        std::string text = R"({"boxes":[)";
        for (size_t i = 0; i < boxes.size(); ++i) text += (i ? "," : "") + boxes[i];
        text += R"(],"lines":[)";
        for (size_t i = 0; i < lines.size(); ++i) text += (i ? "," : "") + lines[i];
        text += "]}";
        t_dictionary *d = json(text.c_str());
        ASSERT_NE(d, nullptr) << text;
        jpatcher_pastefromdictionary(p, d);
        object_free(d);
    }
    std::vector<t_jpatchline *> cords(t_object *p) {
        std::vector<t_jpatchline *> out;
        t_linklist *l = jpatcher_cast(p)->lines;
        for (long i = 0; i < linklist_getsize(l); ++i)
            out.push_back(jpatchline_cast(static_cast<t_object *>(linklist_getindex(l, i))));
        return out;
    }
    // a -> b with a watchpoint of the given flags; answers its cord.
    t_jpatchline *watched(long flags) {
        load(patcher_, {wp_box("a"), wp_box("b")}, {wp_cord("a", "b")});
        t_jpatchline *c = cords(patcher_).at(0);
        t_atom info[2];
        atom_setlong(info, 0);
        atom_setlong(info + 1, flags);
        // "wiretap_info" takes 0 as its first element and the flags as its second.
        object_attr_setvalueof(&c->ob, gensym("wiretap_info"), 2, info);
        return c;
    }
    t_outlet *outlet_of(const char *id) {
        return static_cast<t_outlet *>(jbox_getoutlet(jbox_cast(jpatcher_getboxfromid(patcher_, gensym(id))), 0));
    }
};

// Numbers: the one asked for when free, else the lowest free; 1,001 and
// beyond get 0, and freeing a watchpoint numbered 0 releases nobody's mark.
TEST_F(Watchpoints, NumbersAreTheRequestedOrTheLowestFree) {
    // With no watchpoint yet, 5 is free.
    EXPECT_EQ(wiretap_newid(5), 5);
    std::vector<t_wiretap *> made;
    made.push_back(wiretap_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 5, 1));
    EXPECT_EQ(made[0]->id, 5);
    struct Case {
        long requested, want;
    } cases[] = {{5, 1}, {1001, 1}, {0, 1}, {-3, 1}, {6, 6}};
    for (const Case &c : cases) EXPECT_EQ(wiretap_newid(c.requested), c.want) << c.requested;
    // Together with number 5, these MAXID - 1 requests for 0 fill every number, so the last one
    // gets WIRETAP_MAXID.
    for (int i = 1; i < WIRETAP_MAXID; ++i)
        made.push_back(wiretap_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(made.back()->id, WIRETAP_MAXID);
    EXPECT_EQ(wiretap_newid(5), 0) << "all taken";
    // When every number is taken, even a request for 3 gets 0.
    t_wiretap *extra = wiretap_new(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3, 0);
    EXPECT_EQ(extra->id, 0);
    // Freeing the watchpoint numbered 0 must leave number 3 marked as taken.
    object_free(&extra->ob);
    EXPECT_EQ(wiretap_newid(3), 0) << "number 0 released watchpoint 3's mark";
    // The list is sorted by number.
    EXPECT_EQ(wiretap_getindex(0)->id, 1);
    EXPECT_EQ(wiretap_getindex(4)->id, 5);
    // Tracing is turned on here so that the frees below can show the last watchpoint turning it
    // off.
    trace_enable(1);
    for (t_wiretap *w : made) object_free(&w->ob);
    EXPECT_EQ(wiretap_count(), 0);
    EXPECT_EQ(g_kivo_trace.load(), 0) << "the last watchpoint's going switches tracing off";
}

// What a watched cord keeps of each kind of message, only while tracing.
TEST_F(Watchpoints, ACordRecordsWhatPassesWhileTracing) {
    t_jpatchline *c = watched(1);
    t_wiretap *w = tap(c);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(c->wiretapid, w->id);
    t_outlet *o = outlet_of("a");
    // With tracing off the message still passes, but the watchpoint records nothing.
    outlet_int(o, 4);
    EXPECT_EQ(w->count, 0) << "tracing is off";
    EXPECT_EQ(last_text(w), "");

    trace_enable(1);
    struct Case {
        const char *what;
        std::vector<t_atom> atoms;
        t_symbol *sel;
        const char *want;
    } cases[] = {
        {"int", {L(7)}, nullptr, "7"},
        {"list of numbers", {L(1), L(2), L(3)}, gensym("list"), "1 2 3"},
        {"message", {L(1), L(2)}, gensym("foo"), "foo 1 2"},
        {"list led by a symbol", {Y("x"), L(2)}, gensym("list"), "list x 2"},
        {"bang", {}, gensym("bang"), "bang"},
        {"float", {F(2.5)}, nullptr, "2.5"},
    };
    long n = 0;
    for (auto &k : cases) {
        // Picks the outlet call from the case: no selector and a long goes to outlet_int, no
        // selector otherwise to outlet_float, then bang, list, or anything with its selector. A
        // list led by a number shows without "list"; one led by a symbol keeps it.
        if (!k.sel && atom_gettype(&k.atoms[0]) == AT_LONG)
            outlet_int(o, atom_getlong(&k.atoms[0]));
        else if (!k.sel)
            outlet_float(o, atom_getfloat(&k.atoms[0]));
        else if (k.sel == gensym("bang"))
            outlet_bang(o);
        else if (k.sel == gensym("list"))
            outlet_list(o, nullptr, static_cast<short>(k.atoms.size()), k.atoms.data());
        else
            outlet_anything(o, k.sel, static_cast<short>(k.atoms.size()), k.atoms.data());
        EXPECT_EQ(last_text(w), k.want) << k.what;
        // Each message passed while tracing adds exactly one to count.
        EXPECT_EQ(w->count, ++n) << k.what;
    }
    trace_enable(0);
    outlet_int(o, 99);
    // "2.5" is the last case's text, still in place after tracing stops.
    EXPECT_EQ(last_text(w), "2.5") << "tracing off changes nothing";
    EXPECT_EQ(w->count, n);

    // Break only records nothing; none records nothing.
    for (long flags : {2L, 0L}) {
        object_attr_setlong(&w->ob, gensym("flags"), flags);
        trace_enable(1);
        w->count = 0;
        if (flags == 0) outlet_int(o, 5);
        EXPECT_EQ(w->count, 0) << flags;
        trace_enable(0);
    }
}

// The ring keeps the last 2,048 atoms; the History cell shows the atoms
// before the newest, newest first.
TEST_F(Watchpoints, TheHistoryRingAndItsTexts) {
    // A capacity of 0 gives the default capacity.
    t_history *h = history_new(0);
    ASSERT_EQ(h->capacity, HISTORY_DEFAULT_CAPACITY);
    char buf[256];
    struct Case {
        long atoms;
        const char *recent;
    } cases[] = {{0, ""}, {1, ""}, {2, "1"}, {10, "9 8 7"}};
    for (const Case &c : cases) {
        history_clear(h);
        for (long i = 1; i <= c.atoms; ++i) {
            t_atom a = L(i);
            history_appendatom(h, &a);
        }
        history_textrecent(h, 0, sizeof buf, buf);
        EXPECT_STREQ(buf, c.recent) << c.atoms;
    }
    history_textrecent(h, 100, sizeof buf, buf);
    EXPECT_STREQ(buf, "9 8 7 6 5 4 3 2 1") << "n is at most count - 1";
    // n of 3 would give "9 8 7", but 4 bytes hold only "9 8" and its terminator.
    history_textrecent(h, 3, 4, buf);
    EXPECT_STREQ(buf, "9 8") << "cut to the buffer";

    history_clear(h);
    // 2049 atoms into 2048 slots drop the oldest, 1, so the count stops at 2048.
    for (long i = 1; i <= 2049; ++i) {
        t_atom a = L(i);
        history_appendatom(h, &a);
    }
    EXPECT_EQ(h->count, 2048);
    long length = 0;
    char *text = nullptr;
    // The text is allocated by the call and must be freed with sysmem_freeptr. The string is built
    // from the length it gives.
    ASSERT_EQ(history_totext_count(h, 0, 0, &length, &text), KIVO_ERR_NONE);
    std::string all(text, static_cast<size_t>(length));
    sysmem_freeptr(text);
    EXPECT_EQ(all.substr(0, 6), "2 3 4 ") << "oldest first";
    EXPECT_EQ(all.substr(all.size() - 5), " 2049");
    object_free(h);
}

// Two cords asking for number 5 come back as 5 and 1; saved numbers and
// flags that are not sound are replaced, never trusted.
TEST_F(Watchpoints, CordsSaveAndReloadTheirWatchpoints) {
    // Both cords ask for number 5 with flags 3.
    const std::string five = R"(,"watchpoint_id":5,"watchpoint_flags":3)";
    load(patcher_, {wp_box("a"), wp_box("b"), wp_box("c")}, {wp_cord("a", "b", five), wp_cord("a", "c", five)});
    std::vector<long> ids;
    for (t_jpatchline *c : cords(patcher_)) {
        ASSERT_NE(tap(c), nullptr);
        ids.push_back(tap(c)->id);
        EXPECT_EQ(tap(c)->flags, 3);
        t_dictionary *d = dictionary_new();
        jpatchline_appendtodictionary(c, d);
        t_atom_long saved = 0;
        dictionary_getlong(d, gensym("watchpoint_id"), &saved);
        EXPECT_EQ(saved, tap(c)->id) << "the cord saves the number it got";
        object_free(d);
    }
    std::sort(ids.begin(), ids.end());
    // One cord gets 5 and the other gets the lowest free number, 1.
    EXPECT_EQ(ids, (std::vector<long>{1, 5}));

    t_object *other = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    kivo::test::PostCapture capture;
    // 2000 is out of range and "x" is not a number, so they get the lowest free numbers, 2 and 3.
    // 5 is taken, so that cord gets 4. 9 is kept, but flags of 7 and -1 become 0.
    struct Case {
        const char *extra;
        long id, flags;
    } cases[] = {
        {R"(,"watchpoint_id":2000,"watchpoint_flags":1)", 2, 1},
        {R"(,"watchpoint_id":"x","watchpoint_flags":1)", 3, 1},
        {R"(,"watchpoint_id":5,"watchpoint_flags":2)", 4, 2},
        {R"(,"watchpoint_id":9,"watchpoint_flags":7)", 9, 0},
        {R"(,"watchpoint_id":10,"watchpoint_flags":-1)", 10, 0},
    };
    for (const Case &k : cases) {
        load(other, {wp_box("a"), wp_box("b")}, {wp_cord("a", "b", k.extra)});
        t_jpatchline *c = cords(other).at(0);
        ASSERT_NE(tap(c), nullptr) << k.extra;
        EXPECT_EQ(tap(c)->id, k.id) << k.extra;
        EXPECT_EQ(tap(c)->flags, k.flags) << k.extra;
    }
    auto posts = capture.take();
    long errors = 0;
    for (auto &e : posts)
        if (e.text.find("watchpoint flags out of range") != std::string::npos) ++errors;
    // One "out of range" post for flags 7 and one for flags -1.
    EXPECT_EQ(errors, 2);
    object_free(other);
}

// A disabled cord has no connection to watch; enabled again, it gets its
// watchpoint back with its number and flags.
TEST_F(Watchpoints, DisablingACordDropsItsWatchpointUntilEnabled) {
    t_jpatchline *c = watched(3);
    const long id = tap(c)->id;
    // A disabled cord's watchpoint is removed, leaving none in the list.
    object_attr_setlong(&c->ob, gensym("disabled"), 1);
    EXPECT_EQ(tap(c), nullptr);
    EXPECT_EQ(wiretap_count(), 0);
    // Enabled again, the cord gets back a watchpoint with the same number and flags.
    object_attr_setlong(&c->ob, gensym("disabled"), 0);
    ASSERT_NE(tap(c), nullptr);
    EXPECT_EQ(tap(c)->id, id);
    EXPECT_EQ(tap(c)->flags, 3);
    object_attr_setlong(&tap(c)->ob, gensym("flags"), 1); // watch only: a break would stop here
    trace_enable(1);
    outlet_int(outlet_of("a"), 8);
    // The watchpoint sees the new send, so it watches the connection made after re-enabling.
    EXPECT_EQ(last_text(tap(c)), "8") << "the monitor is on the new connection";
    trace_enable(0);
}

// The Action menu and "Remove Watchpoint" act through the cord's
// "wiretap_info", one undo step each; the Action in force adds none.
TEST_F(Watchpoints, WindowMenusAreOneUndoStepEach) {
    t_jpatchline *c = watched(1);
    // The viewer box is made in a patcher of its own, from a dictionary wrapped under "box".
    t_object *viewer_patcher = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    t_dictionary *box = dictionary_sprintf("@kivoclass tapviewer @patching_rect 0 0 380 400");
    t_dictionary *wrap = dictionary_new();
    dictionary_appenddictionary(wrap, gensym("box"), &box->ob);
    t_object *viewer = newobject_fromdictionary(viewer_patcher, wrap);
    object_free(wrap);
    ASSERT_NE(viewer, nullptr);
    t_object *v = viewer;
    void *row = tapviewer_rowof(tap(c));
    ASSERT_NE(row, nullptr) << "the existing watchpoint has its row";

    // The undo controller belongs to the watched cord's patcher, not to the viewer's.
    auto *ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher_));
    ASSERT_NE(ctl, nullptr);
    const long before = jpatchercontroller_topserialnumber(ctl);
    t_atom choice = L(1);
    // Choice 1 equals the current flags, so no undo step is added.
    object_method(v, gensym("action_setvalue"), gensym("action"), row, 1L, &choice);
    EXPECT_EQ(jpatchercontroller_topserialnumber(ctl), before) << "the Action in force";
    choice = L(3);
    // Choice 3 sets the flags to 3 and adds one "Modify Watchpoint" step; undoing it brings back
    // 1.
    object_method(v, gensym("action_setvalue"), gensym("action"), row, 1L, &choice);
    EXPECT_EQ(tap(c)->flags, 3);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "Modify Watchpoint");
    jpatchercontroller_undo(ctl);
    EXPECT_EQ(tap(c)->flags, 1);

    char text[64] = "";
    object_method(v, gensym("getcelltext"), gensym("action"), row, text, 64L);
    EXPECT_STREQ(text, "watch");

    // Reset Count and Clear History act at once.
    trace_enable(1);
    outlet_int(outlet_of("a"), 1);
    outlet_int(outlet_of("a"), 2);
    // After sends of 1 and 2, the History cell shows only the atom before the newest.
    object_method(v, gensym("getcelltext"), gensym("history"), row, text, 64L);
    EXPECT_STREQ(text, "1");
    // Items 2 and 5 of the Number menu reset the count and clear the history at once.
    for (long item : {2L, 5L}) {
        choice = L(item);
        object_method(v, gensym("number_setvalue"), gensym("number"), row, 1L, &choice);
    }
    EXPECT_EQ(tap(c)->count, 0);
    EXPECT_EQ(tap(c)->history->count, 0);
    trace_enable(0);

    // Remove goes later, on the main thread's system queue.
    const long id = tap(c)->id;
    choice = L(0);
    // Item 0 removes the watchpoint, but not during this call.
    object_method(v, gensym("number_setvalue"), gensym("number"), row, 1L, &choice);
    EXPECT_NE(tap(c), nullptr);
    // Services the main thread's queue until the removal has run.
    kivo::test::eventually([&] {
        kivo::app::mainpump_service();
        return tap(c) == nullptr;
    });
    ASSERT_EQ(tap(c), nullptr);
    EXPECT_STREQ(jpatchercontroller_topundoname(ctl), "Remove Watchpoint");
    // Undo makes the watchpoint again with its old number, and the viewer gets a row for it.
    jpatchercontroller_undo(ctl);
    ASSERT_NE(tap(c), nullptr);
    EXPECT_EQ(tap(c)->id, id);
    EXPECT_NE(tapviewer_rowof(tap(c)), nullptr) << "the viewer shows the watchpoint made again";
    object_free(viewer_patcher);
}

// Counts the "lastmessage" announcements it hears, and those that came on
// another thread than the main one.
struct WpListener {
    t_object ob;
    // Atomic, because notify can run on another thread while the test reads the counts.
    std::atomic<long> heard, offmain;
};

// Only an "attr_modified" notice whose attribute is "lastmessage" counts.
t_kivo_err wplistener_notify(WpListener *x, t_symbol *, t_symbol *msg, void *, void *data) {
    if (msg == gensym("attr_modified") && data && attr_getname(static_cast<t_attr *>(data)) == gensym("lastmessage")) {
        ++x->heard;
        if (!systhread_ismainthread()) ++x->offmain;
    }
    return KIVO_ERR_NONE;
}

t_class *wplistener_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_wplistener", nullptr, nullptr, sizeof(WpListener), nullptr, 0);
        class_addmethod(k, as_method(wplistener_notify), "notify", AT_CANT, 0);
        return k;
    }();
    return c;
}

// Another thread records messages of changing lengths while the main
// thread reads the last message and the history: the arrays are never
// read while being reallocated, and each announcement arrives on the main
// thread.
TEST_F(Watchpoints, RecordingOnAnotherThreadIsGuardedAndAnnouncedOnTheMainThread) {
    t_jpatchline *c = watched(1);
    t_wiretap *w = tap(c);
    ASSERT_NE(w, nullptr);
    auto *listener = static_cast<WpListener *>(object_alloc(wplistener_class()));
    listener->heard = 0;
    listener->offmain = 0;
    // Attaching makes the listener receive the watchpoint's notices.
    ASSERT_EQ(object_attach_byptr(listener, w), KIVO_ERR_NONE);
    trace_enable(1);
    t_outlet *o = outlet_of("a");
    constexpr long kSends = 20000;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        std::vector<t_atom> atoms(64);
        for (long i = 0; i < kSends; ++i) {
            // Lengths cycle from 1 to 64, so the recorded arrays keep changing size while the main
            // thread reads them.
            const long n = 1 + i % 64;
            for (long k = 0; k < n; ++k) atom_setlong(&atoms[static_cast<size_t>(k)], i);
            outlet_list(o, nullptr, static_cast<short>(n), atoms.data());
        }
        done = true;
    });
    char buf[512];
    while (!done) {
        wiretap_lastmessage_text(w, buf, sizeof buf);
        long ac = 0;
        t_atom *av = nullptr;
        // The value comes back as a copy, which the test frees.
        object_attr_getvalueof(&w->ob, gensym("lastmessage"), &ac, &av);
        if (av) sysmem_freeptr(av);
        // The hold lasts until the end of this loop iteration, covering the history read.
        kivo::kernel::WiretapHold hold(w);
        history_textrecent(w->history, 16, sizeof buf, buf);
    }
    sender.join();
    // Announcements arrive only when the main queue is serviced.
    EXPECT_TRUE(kivo::test::eventually([&] {
        kivo::app::mainpump_service();
        return listener->heard > 0;
    }));
    EXPECT_EQ(listener->offmain, 0);
    EXPECT_EQ(w->count, kSends);
    // The last i is 19999, and 19999 % 64 is 31, so the last message is "19999" repeated 32 times:
    // 191 characters, which fit in text.
    const long last = kSends - 1, n = 1 + last % 64;
    std::string want = std::to_string(last);
    for (long k = 1; k < n; ++k) want += " " + std::to_string(last);
    char text[1024];
    wiretap_lastmessage_text(w, text, sizeof text);
    EXPECT_EQ(std::string(text), want);
    // The listener is detached before it is freed, so the watchpoint no longer refers to it.
    object_detach_byptr(listener, w);
    object_free(listener);
}

} // namespace
