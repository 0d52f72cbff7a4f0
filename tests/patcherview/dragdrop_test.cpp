// Drag and drop on a virtual X server: the drag record and its decoder,
// role tests, offers and the action menu (keys typed into the real popup),
// boxes made at the drop point, the drop-target protocol of the canvas for
// item and file drags, colour and URL descriptions, and the canvas's
// snapping of the dragged image, and boxes whose object takes drops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/path.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdrag.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_probe.h"
#include "gesture_fixture.h"
#include "tests/boxes/box_support.h"

namespace {

using kivo::test::as_method;
using kivo::test::S;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::GestureTest;
using kivo::test::pv::patcher_json;

// ---- what the test's objects record and answer

struct Seen {
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> offers; // message, label (jdrag_add)
    long accept = 1;
    long could = 0;
    bool offerOnMove = false; // "dragmove" reports a change and offers then
    bool performOnDrop = true;
    std::vector<t_object *> created;
    // A box of the class that answers the drag messages: its lines start
    // with "box:", and it answers boxAccept in place of accept.
    t_object *dropbox = nullptr;
    long boxAccept = 1;
    t_object *reference = nullptr; // of the last "acceptsdrag"
};
Seen *g = nullptr;

long W(void *p) { return static_cast<long>(reinterpret_cast<t_ptr_int>(p)); }

void note(t_object *x, const std::string &line) {
    g->log.push_back((x && x == g->dropbox ? "box:" : "") + line);
}

long rcv_acceptsdrag(t_object *x, t_jdrag *drag, t_object *reference) {
    note(x, "acceptsdrag");
    g->reference = reference;
    for (const auto &o : g->offers) jdrag_add(drag, nullptr, S(o.first.c_str()), o.second.c_str(), nullptr);
    return x && x == g->dropbox ? g->boxAccept : g->accept;
}
long rcv_couldacceptdrag(t_object *x, t_jdrag *, t_object *) {
    note(x, "couldacceptdrag");
    return g->could;
}
void rcv_dragenter(t_object *o, t_jdrag *, t_object *, void *, void *x, void *y) {
    note(o, "dragenter " + std::to_string(W(x)) + " " + std::to_string(W(y)));
}
void rcv_dragmove(t_object *x, t_jdrag *, t_object *, void *, void *, void *, t_ptr_int *changed) {
    note(x, "dragmove");
    if (g->offerOnMove && changed) *changed = 1;
}
void rcv_dragexit(t_object *x, t_jdrag *, t_object *, void *) { note(x, "dragexit"); }
void rcv_dragdrop(t_object *x, t_jdrag *drag, t_object *view, void *, void *px, void *py) {
    note(x, "dragdrop " + std::to_string(W(px)) + " " + std::to_string(W(py)));
    if (g->performOnDrop)
        jdrag_process_drop(drag, x, view, static_cast<double>(W(px)), static_cast<double>(W(py)));
}
void rcv_dragfail(t_object *x, t_jdrag *, t_object *, void *, void *, void *) { note(x, "dragfail"); }
void rcv_act(t_object *x, t_jdrag *, void *, t_object *, void *data) {
    note(x, std::string("act ") + (data ? static_cast<t_symbol *>(data)->name : "-"));
}
void rcv_act_a(t_object *x, t_jdrag *d, void *n, t_object *v, void *) { rcv_act(x, d, n, v, S("a")); }
void rcv_act_b(t_object *x, t_jdrag *d, void *n, t_object *v, void *) { rcv_act(x, d, n, v, S("b")); }

// A dragged object: "dragrole" (when its class has it), "getname", and
// the notices of the drop.
struct Src {
    t_object ob;
    t_symbol *dragrole;
    t_symbol *name;
    long clearSelect;
};
void src_getname(Src *x, t_symbol **out) { *out = x->name; }
void src_selectdropped(Src *x, long *flag) {
    g->log.push_back("selectdropped");
    if (x->clearSelect) *flag = 0;
}
void src_dragobjectcreated(Src *, t_object *box) {
    g->log.push_back("dragobjectcreated");
    g->created.push_back(box);
}

t_class *s_rcv = nullptr, *s_src = nullptr, *s_plain = nullptr;

void make_classes() {
    if (s_rcv) return;
    s_rcv = class_new("ddt_receiver", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    class_addmethod(s_rcv, as_method(rcv_acceptsdrag), "acceptsdrag", AT_CANT, 0);
    class_addmethod(s_rcv, as_method(rcv_couldacceptdrag), "couldacceptdrag", AT_CANT, 0);
    class_addmethod(s_rcv, as_method(rcv_dragenter), "dragenter", AT_CANT, 0);
    class_addmethod(s_rcv, as_method(rcv_dragmove), "dragmove", AT_CANT, 0);
    class_addmethod(s_rcv, as_method(rcv_dragexit), "dragexit", AT_CANT, 0);
    class_addmethod(s_rcv, as_method(rcv_dragdrop), "dragdrop", AT_CANT, 0);
    class_addmethod(s_rcv, as_method(rcv_dragfail), "dragfail", AT_CANT, 0);
    class_addmethod(s_rcv, as_method(rcv_act_a), "act_a", AT_CANT, 0);
    class_addmethod(s_rcv, as_method(rcv_act_b), "act_b", AT_CANT, 0);
    class_register(S("nobox"), s_rcv);
    for (t_class **c : {&s_src, &s_plain}) {
        *c = class_new(c == &s_src ? "ddt_source" : "ddt_plain", nullptr, nullptr, sizeof(Src), nullptr, 0);
        class_addmethod(*c, as_method(src_getname), "getname", AT_CANT, 0);
        class_addmethod(*c, as_method(src_selectdropped), "selectdropped", AT_CANT, 0);
        class_addmethod(*c, as_method(src_dragobjectcreated), "dragobjectcreated", AT_CANT, 0);
        class_register(S("nobox"), *c);
    }
    class_addattr(s_src, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(Src, dragrole)));
}

// A box class whose object (the box itself) answers the drag messages.
void *dropbox_new(t_symbol *, long argc, t_atom *argv);

t_class *dropbox_class() {
    static t_class *c = [] {
        using kivo::test::boxes::UiBox;
        t_class *k = class_new("ddt_dropbox", as_method(dropbox_new), as_method(kivo::test::boxes::uibox_free),
                               sizeof(UiBox), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, kivo::test::boxes::kUiFlags);
        class_addmethod(k, as_method(rcv_acceptsdrag), "acceptsdrag", AT_CANT, 0);
        class_addmethod(k, as_method(rcv_couldacceptdrag), "couldacceptdrag", AT_CANT, 0);
        class_addmethod(k, as_method(rcv_dragenter), "dragenter", AT_CANT, 0);
        class_addmethod(k, as_method(rcv_dragmove), "dragmove", AT_CANT, 0);
        class_addmethod(k, as_method(rcv_dragexit), "dragexit", AT_CANT, 0);
        class_addmethod(k, as_method(rcv_dragdrop), "dragdrop", AT_CANT, 0);
        class_addmethod(k, as_method(rcv_dragfail), "dragfail", AT_CANT, 0);
        class_addmethod(k, as_method(rcv_act_a), "act_a", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *dropbox_new(t_symbol *, long argc, t_atom *argv) {
    return kivo::test::boxes::make_uibox<kivo::test::boxes::UiBox>(dropbox_class(), kivo::test::boxes::kUiFlags,
                                                                   argc, argv);
}

class DragDrop : public GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        if (IsSkipped()) return;
        g = &seen;
        make_classes();
        receiver = static_cast<t_object *>(object_alloc(s_rcv));
    }
    void TearDown() override {
        if (g) {
            jdrag_new(); // no item of this test outlives it
            dragprobe_set_option(-1);
            dragprobe_set_command(-1);
            for (t_object *o : owned) object_free(o);
            object_free(receiver);
            g = nullptr;
        }
        GestureTest::TearDown();
    }

    t_object *source(const char *role, const char *name, bool withRole = true) {
        auto *x = static_cast<Src *>(object_alloc(withRole ? s_src : s_plain));
        x->dragrole = role ? S(role) : nullptr;
        x->name = S(name);
        owned.push_back(&x->ob);
        return &x->ob;
    }

    // A view of a patcher with one box "obj-1" at (100, 100, 60, 22).
    void open_one(bool window = false) {
        p = load(patcher_json({BoxSpec{"obj-1", "+ 1", 100, 100, 60, 22}}));
        ASSERT_NE(p, nullptr);
        view = make_view(p, window ? "jwind" : "");
        object_attr_setlong(view, S("locked"), 0);
        settle(view);
        ASSERT_EQ(dropprobe_set_receiver(view, receiver), 0);
    }

    // The view with "obj-1" and a box of the class that answers the drag
    // messages, "obj-2" at (200, 100, 60, 40).
    void open_with_dropbox() {
        dropbox_class();
        p = load(patcher_json({BoxSpec{"obj-1", "+ 1", 100, 100, 60, 22},
                               BoxSpec{"obj-2", "", 200, 100, 60, 40, 0, 0, "", "ddt_dropbox"}}));
        ASSERT_NE(p, nullptr);
        seen.dropbox = box(p, "obj-2");
        ASSERT_NE(seen.dropbox, nullptr);
        // Shown in a window: the UI library finds drop targets only on screen.
        view = make_view(p, "jwind");
        object_method(view, S("vis"));
        object_attr_setlong(view, S("locked"), 0);
        settle(view);
        ASSERT_EQ(dropprobe_set_receiver(view, receiver), 0);
    }

    std::string log() {
        std::string out;
        for (const auto &l : seen.log) out += l + ";";
        seen.log.clear();
        return out;
    }

    std::string menu() {
        char buf[4096];
        dragprobe_last_menu(buf, sizeof buf);
        return buf;
    }

    Seen seen;
    t_object *receiver = nullptr;
    std::vector<t_object *> owned;
};

long box_count(t_object *p) {
    long n = 0;
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
    return n;
}

// ---- the record and its description

// Only the live record's own text decodes; anything else (addresses of
// other memory included) gives null without being followed.
TEST_F(DragDrop, DescriptionDecodesOnlyTheLiveRecord) {
    t_jdrag *d = jdrag_new();
    ASSERT_NE(d, nullptr);
    const std::string mine = jdrag_tostring(d);
    EXPECT_EQ(jdrag_fromstring(mine.c_str()), d);
    int local = 0;
    char stack[64];
    std::snprintf(stack, sizeof stack, "%p", static_cast<void *>(&local));
    const std::string longText(5000, '7');
    const std::vector<std::string> foreign = {"0x10", "0", "", "(nil)", "garbage", "0x", stack, longText,
                                              mine + " ", " " + mine, mine + "0"};
    for (const std::string &text : foreign) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_EQ(jdrag_fromstring(text.c_str()), nullptr);
    }
    EXPECT_EQ(jdrag_fromstring(nullptr), nullptr);
    // The record is the same object for every drag, emptied each time.
    jdrag_addsource(d, source("patcher", "a"), nullptr);
    d->forcemenu = 1;
    EXPECT_EQ(jdrag_new(), d);
    EXPECT_EQ(jdrag_itemcount(d), 0);
    EXPECT_EQ(d->forcemenu, 0);
}

TEST_F(DragDrop, RoleTest) {
    struct Case {
        std::vector<const char *> roles; // null: a source without the attribute
        long every, some;
    } cases[] = {
        {{}, 0, 0},
        {{"patcher"}, 1, 1},
        {{"patcher", "patcher"}, 1, 1},
        {{"patcher", nullptr}, 0, 1},
        {{nullptr, "patcher"}, 0, 1},
        {{"patcher", "color"}, 0, 1},
        {{"color"}, 0, 0},
    };
    for (const auto &c : cases) {
        t_jdrag *d = jdrag_new();
        std::string trace;
        for (const char *r : c.roles) {
            jdrag_addsource(d, source(r, "x", r != nullptr), nullptr);
            trace += r ? r : "(none)";
            trace += " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(jdrag_matchdragrole(d, S("patcher"), 0), c.every);
        EXPECT_EQ(jdrag_matchdragrole(d, S("patcher"), 1), c.some);
        EXPECT_EQ(W(object_method(d, S("matchdragrole"), S("patcher"), reinterpret_cast<void *>(1))), c.some);
    }
}

TEST_F(DragDrop, ItemNames) {
    t_jdrag *d = jdrag_new();
    jdrag_addsource(d, source("patcher", "/some/folder/thing.json"), nullptr);
    jdrag_addsource(d, source("patcher", "two words"), nullptr);
    EXPECT_STREQ(jdrag_getitemstring(d, 0, 0, 0), "/some/folder/thing.json");
    EXPECT_STREQ(jdrag_getitemstring(d, 1, 1, 0), "\"two words\"");
    EXPECT_STREQ(jdrag_getitemstring(d, 2, 0, 0), "");
    EXPECT_STREQ(jdrag_getitemstring(d, -1, 0, 0), "");
    EXPECT_EQ(jdrag_getitemsymbol(d, 0), S("thing"));
    EXPECT_EQ(jdrag_getobject(d, 2), nullptr);
    EXPECT_EQ(object_method(d, S("getobject"), reinterpret_cast<void *>(1)), jdrag_getobject(d, 1));
    long n = 0;
    t_atom *av = nullptr;
    jdrag_attribute_getnames(d, &n, &av);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getsym(av + 1), S("two words"));
    sysmem_freeptr(av);
    // A name past the shared buffer is cut, never overrun.
    t_jdrag *e = jdrag_new();
    jdrag_addsource(e, source("patcher", std::string(6000, 'n').c_str()), nullptr);
    EXPECT_EQ(std::strlen(jdrag_getitemstring(e, 0, 0, 0)), 2047u);
    EXPECT_LT(std::strlen(jdrag_getitemstring(e, 0, 1, 0)), 2048u);
}

// ---- offers and the drop

// Exactly one offer is performed at once, whatever forces the menu; the
// first item's source hears "selectdropped" first.
TEST_F(DragDrop, SingleActionRunsAtOnce) {
    open_one();
    for (int force : {0, 1})
        for (int option : {0, 1}) {
            SCOPED_TRACE(std::to_string(force) + std::to_string(option));
            t_jdrag *d = jdrag_new();
            jdrag_addsource(d, source("patcher", "a"), nullptr);
            jdrag_add(d, nullptr, S("act_a"), "Do %s", nullptr);
            object_attr_setchar(reinterpret_cast<t_object *>(d), S("forcemenu"), static_cast<char>(force));
            EXPECT_EQ(d->forcemenu, force);
            dragprobe_set_option(option);
            EXPECT_EQ(dragprobe_process_drop(d, receiver, view, 10.5, -3.5, "e"), 0) << "no menu";
            EXPECT_EQ(log(), "selectdropped;act a;");
            EXPECT_EQ(d->location_x, 11);
            EXPECT_EQ(d->location_y, -3);
            EXPECT_EQ(d->selectdropped, 1);
        }
}

// The pointer into the view's window; a popup closes at once while no
// window of the program has the focus.
void pointer_into(t_object *view) {
    double sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, 300, 300, &sx, &sy);
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, static_cast<int>(sx), static_cast<int>(sy));
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// With two offers the menu opens only when forced; its entries are the
// labels with the item's name put in as text (a name full of conversions
// shows as it is); the choice runs, a dismissal runs nothing.
TEST_F(DragDrop, ActionMenu) {
    open_one(true);
    t_object *wind = reinterpret_cast<t_patcherview *>(view)->wind;
    ASSERT_NE(wind, nullptr);
    object_method(wind, S("vis"));
    object_method(wind, S("bringtofront"));
    pump(100);
    pointer_into(view);
    pump(200);

    auto make = [&](long clearSelect) {
        t_jdrag *d = jdrag_new();
        t_object *s = source("file", "%n%s%x");
        reinterpret_cast<Src *>(s)->clearSelect = clearSelect;
        jdrag_addsource(d, s, nullptr);
        jdrag_add(d, nullptr, S("act_a"), "Open %s now %d", nullptr);
        jdrag_object_add(d, nullptr, S("read"));
        jdrag_add(d, nullptr, S("act_b"), "Second", nullptr);
        return d;
    };

    t_jdrag *d = make(0);
    dragprobe_set_option(0);
    EXPECT_EQ(dragprobe_process_drop(d, receiver, view, 5, 5, "e"), 0);
    EXPECT_EQ(log(), "selectdropped;act a;") << "no menu without Option or forcemenu";

    struct Case {
        const char *keys;
        std::string expect;
    } cases[] = {{"ddr", "selectdropped;drag_newobj_message;"}, {"dddr", "selectdropped;act b;"}, {"e", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        d = make(1);
        d->forcemenu = 1;
        d->selectdropped = 7;
        dragprobe_set_option(0);
        // The read offer goes to the receiver as "drag_newobj_message",
        // which this receiver does not have: only the log tells.
        class_addmethod(s_rcv, as_method(+[](t_object *, t_jdrag *, void *, t_object *, void *) {
                            g->log.push_back("drag_newobj_message");
                        }),
                        "drag_newobj_message", AT_CANT, 0);
        EXPECT_EQ(dragprobe_process_drop(d, receiver, view, 5, 5, c.keys), 1);
        EXPECT_EQ(menu(), "1 Open %n%s%x now %d\n2 Read %n%s%x into this object\n3 Second\n");
        EXPECT_EQ(log(), c.expect);
        EXPECT_EQ(d->selectdropped, c.expect.empty() ? 7 : 0) << "the source may clear it";
    }
}

TEST_F(DragDrop, StandardOffersFollowLock) {
    open_one();
    t_object *b = box(p, "obj-1");
    t_object *inner = jbox_get_object(b);
    ASSERT_NE(inner, nullptr);
    struct Case {
        long locked;
        t_object *target;
        bool isBox;
        long count;
    } cases[] = {{0, inner, false, 2}, {1, inner, false, 1}, {0, b, true, 2}, {1, b, true, 1},
                 {0, receiver, false, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.locked) + (c.isBox ? " box" : " object"));
        object_attr_setlong(view, S("locked"), c.locked);
        t_jdrag *d = jdrag_new();
        jdrag_addsource(d, source("file", "f.txt"), nullptr);
        if (c.isBox) jdrag_box_add(d, c.target, S("read"));
        else jdrag_object_add(d, c.target, S("read"));
        EXPECT_EQ(jdrag_actioncount(d), c.count);
    }
}

// Boxes land in a cascade 15 units apart; a box location puts the first
// 40 units above that box and is used once. Each is its own undo step and
// its item's source is told.
TEST_F(DragDrop, CreateObjectCascade) {
    open_one();
    t_jdrag *d = jdrag_new();
    for (int i = 0; i < 3; ++i) jdrag_addsource(d, source("object", "o"), nullptr);
    jdrag_process_drop(d, receiver, view, 200, 150); // nothing offered: only the location
    EXPECT_EQ(log(), "");
    d->selectdropped = 0;
    auto rect_of = [&](t_object *b) {
        t_rect r{};
        jbox_get_rect_for_view(b, view, &r);
        return r;
    };
    std::vector<t_object *> made;
    for (long i = 0; i < 3; ++i) {
        t_object *nb = jdrag_createobject(d, view, dictionary_sprintf("@kivoclass newobj @text \"+ 2\""), i);
        ASSERT_NE(nb, nullptr);
        made.push_back(nb);
        const t_rect r = rect_of(nb);
        EXPECT_DOUBLE_EQ(r.x, 200 + 15.0 * i);
        EXPECT_DOUBLE_EQ(r.y, 150 + 15.0 * i);
    }
    EXPECT_EQ(seen.created, made);
    EXPECT_FALSE(top_undo().empty());
    EXPECT_EQ(box_count(p), 4);

    t_object *anchor = box(p, "obj-1");
    jdrag_setboxlocation(d, anchor);
    d->selectdropped = 1;
    t_object *above = jdrag_createnewobj(d, view, "+", "3");
    ASSERT_NE(above, nullptr);
    EXPECT_DOUBLE_EQ(rect_of(above).x, 100);
    EXPECT_DOUBLE_EQ(rect_of(above).y, 60);
    EXPECT_EQ(d->boxlocation, nullptr);
    EXPECT_EQ(selected(), std::vector<t_object *>{above}) << "selectdropped selects the new box";
    t_object *next = jdrag_createobject(d, view, dictionary_sprintf("@kivoclass newobj @text \"+ 4\""), 1);
    ASSERT_NE(next, nullptr);
    EXPECT_DOUBLE_EQ(rect_of(next).x, 215);

    t_atom av[2];
    atom_setfloat(av, 1.5);
    atom_setlong(av + 1, 2);
    t_object *msg = jdrag_createmessage(d, view, S("set"), 2, av);
    ASSERT_NE(msg, nullptr);
    // (This build has no message box class: the box stands in for one.)
    const long before = box_count(p);
    jpatchercontroller_undo(controller());
    EXPECT_EQ(box_count(p), before - 1) << "one drop, one undo step";
}

// ---- the canvas as drop target

TEST_F(DragDrop, ItemDragProtocol) {
    open_one();
    t_jdrag *d = jdrag_new();
    jdrag_addsource(d, source("patcher", "x"), nullptr);
    const std::string desc = jdrag_tostring(d);

    // The view's "dragactive" sets the canvas's frame flag.
    object_method(view, S("dragactive"), reinterpret_cast<void *>(1));
    EXPECT_EQ(dropprobe_drag_active(view), 1);
    object_method(view, S("dragactive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(dropprobe_drag_active(view), 0);

    // Foreign descriptions are ignored: no message, no interest.
    EXPECT_EQ(dropprobe_item(view, "interested", "0x10", 5, 5), 0);
    dropprobe_item(view, "drop", "text from elsewhere", 5, 5);
    EXPECT_EQ(log(), "");

    // Nothing offered: "couldacceptdrag" decides; the timer polls.
    seen.accept = 0;
    seen.could = 1;
    EXPECT_EQ(dropprobe_item(view, "interested", desc.c_str(), 5, 5), 1);
    EXPECT_EQ(log(), "acceptsdrag;couldacceptdrag;");
    dropprobe_item(view, "enter", desc.c_str(), 30, 40);
    EXPECT_EQ(log(), "dragenter 30 40;");
    seen.offerOnMove = true;
    seen.offers = {{"act_a", "A"}};
    pump(700);
    EXPECT_EQ(log().rfind("dragmove;acceptsdrag;", 0), 0u) << "polled, and offers rebuilt on change";
    EXPECT_EQ(jdrag_actioncount(d), 1);
    dropprobe_item(view, "exit", desc.c_str(), 0, 0);
    EXPECT_EQ(log(), "dragexit;");
    pump(600);
    EXPECT_EQ(log(), "") << "exit stopped the timer";

    // A drop with nothing offered fails, and no exit follows.
    jdrag_clearactions(d);
    dropprobe_item(view, "drop", desc.c_str(), 20, 20);
    EXPECT_EQ(log(), "dragfail;");
}

// Zoom 2, scrolled: the patcher gets canvas units, the drag the true
// screen position of the drop point (where the menu would open).
TEST_F(DragDrop, DropReportsCanvasUnitsAndScreenPosition) {
    open_one();
    ASSERT_EQ(patcherview_set_zoomfactor(view, 2.0), 0);
    t_pt scroll{40, 30};
    object_method(view, S("scrollto"), &scroll, reinterpret_cast<void *>(0));
    settle(view);
    t_jdrag *d = jdrag_new();
    jdrag_addsource(d, source("patcher", "x"), nullptr);
    seen.offers = {{"act_a", "A"}};
    const std::string desc = jdrag_tostring(d);
    ASSERT_EQ(dropprobe_item(view, "interested", desc.c_str(), 0, 0), 1);
    log();
    dropprobe_item(view, "drop", desc.c_str(), 150, 120);
    EXPECT_EQ(log(), "dragdrop 150 120;selectdropped;act a;");
    long screen[2];
    ASSERT_EQ(dropprobe_canvas_to_screen(view, 150, 120, screen), 0);
    EXPECT_NEAR(d->global_x, screen[0], 1);
    EXPECT_NEAR(d->global_y, screen[1], 1);
    EXPECT_EQ(d->location_x, 150);
    EXPECT_EQ(d->location_y, 120);
}

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/kivo-ddt-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string file(const std::string &name) {
        const std::string f = path + "/" + name;
        std::ofstream(f) << "x";
        return f;
    }
    std::string path;
};

TEST_F(DragDrop, FileDrags) {
    open_one();
    t_jdrag *rec = jdrag_new(); // the one record: its address never changes
    TempFolder t;
    const std::string a = t.file("a.txt"), b = t.file("b.txt");
    const char *two[] = {a.c_str(), b.c_str()};
    seen.offers = {{"act_a", "Open %s"}};

    EXPECT_EQ(dropprobe_files(view, "interested", 2, two, 10, 10), 1);
    EXPECT_EQ(log(), "acceptsdrag;");
    ASSERT_EQ(jdrag_itemcount(rec), 2);
    t_object *first = jdrag_getobject(rec, 0);
    EXPECT_STREQ(jdrag_getitemstring(rec, 0, 0, 0), a.c_str());
    EXPECT_EQ(dropprobe_files(view, "interested", 2, two, 10, 10), 1);
    EXPECT_EQ(jdrag_getobject(rec, 0), first) << "the same files keep their items";
    EXPECT_EQ(log(), "acceptsdrag;");
    EXPECT_EQ(jdrag_actioncount(rec), 1);

    // A receiver that refuses leaves the offers made before.
    seen.accept = 0;
    EXPECT_EQ(dropprobe_files(view, "interested", 2, two, 10, 10), 0);
    EXPECT_EQ(log(), "acceptsdrag;couldacceptdrag;");
    EXPECT_EQ(jdrag_actioncount(rec), 1);
    seen.accept = 1;

    // Names joined without a separator would make these two lists one.
    const std::string split1 = t.path + "/a", split2 = "b.txt", joined = t.path + "/ab.txt";
    const char *pair[] = {split1.c_str(), split2.c_str()}, *one[] = {joined.c_str()};
    dropprobe_files(view, "interested", 2, pair, 10, 10);
    EXPECT_EQ(jdrag_itemcount(rec), 2);
    dropprobe_files(view, "interested", 1, one, 10, 10);
    EXPECT_EQ(jdrag_itemcount(rec), 1);
    // A folder is of the kind "folder".
    const char *folder[] = {t.path.c_str()};
    dropprobe_files(view, "interested", 1, folder, 10, 10);
    EXPECT_EQ(object_attr_getsym(jdrag_getobject(rec, 0), S("dragrole")), S("folder"));
    log();

    // Dropped with nothing offered: "dragfail", no exit. With an offer:
    // the drop, then the exit.
    seen.performOnDrop = false;
    seen.accept = 0;
    seen.offers.clear();
    dropprobe_files(view, "interested", 2, two, 10, 10);
    dropprobe_files(view, "enter", 2, two, 10, 10);
    dropprobe_files(view, "drop", 2, two, 10, 10);
    EXPECT_EQ(log(), "acceptsdrag;couldacceptdrag;dragenter 10 10;dragfail;");
    seen.accept = 1;
    seen.offers = {{"act_a", "Open %s"}};
    const char *b1[] = {b.c_str()};
    dropprobe_files(view, "interested", 1, b1, 10, 10);
    dropprobe_files(view, "drop", 1, b1, 10, 10);
    EXPECT_EQ(log(), "acceptsdrag;dragdrop 10 10;dragexit;");
    EXPECT_STREQ(jdrag_getitemstring(rec, 0, 0, 0), b.c_str()) << "outside the search path: the full path";

    // In a folder of the search path the drop shortens the name.
    const std::string c = t.file("c_only_here.txt");
    ASSERT_EQ(path_addnamed(1, t.path.c_str(), 0, 0), 0);
    path_buildcache();
    const char *c1[] = {c.c_str()};
    dropprobe_files(view, "interested", 1, c1, 10, 10);
    dropprobe_files(view, "drop", 1, c1, 10, 10);
    EXPECT_STREQ(jdrag_getitemstring(rec, 0, 0, 0), "c_only_here.txt");
    path_removenamed(t.path.c_str());
    path_buildcache();
}

// Names that are not plain: decomposed accents become precomposed, a
// name past a path's room is kept as given (with an error), conversions
// stay text.
TEST_F(DragDrop, DroppedNamesThatAreNotPlain) {
    open_one();
    t_jdrag *rec = jdrag_new();
    seen.offers = {{"act_a", "Open %s"}};
    const std::string decomposed = "/tmp/caf" "e\xcc\x81" ".txt", longName = "/tmp/" + std::string(3000, 'l');
    const std::string percent = "/tmp/%n%s%p.txt";
    const char *names[] = {decomposed.c_str(), longName.c_str(), percent.c_str()};
    kivo::test::PostCapture posts;
    EXPECT_EQ(dropprobe_files(view, "interested", 3, names, 10, 10), 1);
    ASSERT_EQ(jdrag_itemcount(rec), 3);
    EXPECT_STREQ(jdrag_getitemstring(rec, 0, 0, 0), "/tmp/caf\xc3\xa9.txt");
    EXPECT_EQ(std::string(object_attr_getsym(jdrag_getobject(rec, 1), S("dragrole"))->name), "file");
    t_symbol *n1 = nullptr;
    object_method(jdrag_getobject(rec, 1), S("getname"), &n1);
    EXPECT_EQ(n1, S(longName.c_str())) << "nothing lost";
    EXPECT_STREQ(jdrag_getitemstring(rec, 2, 0, 0), percent.c_str());
    bool told = false;
    for (const auto &e : posts.take()) told = told || e.text.find("too long") != std::string::npos;
    EXPECT_TRUE(told);
}

TEST_F(DragDrop, UrlAndColourDescriptions) {
    const std::string u = jdrag_url_tostring("object:metro");
    t_jdrag *rec = jdrag_fromstring(u.c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(jdrag_matchdragrole(rec, S("object"), 0), 1);
    EXPECT_STREQ(jdrag_getitemstring(rec, 0, 0, 0), "metro");
    t_object *item = jdrag_getobject(rec, 0);
    EXPECT_EQ(jdrag_url_tostring("object:metro"), u);
    EXPECT_EQ(jdrag_getobject(rec, 0), item) << "the same URL keeps its item";
    jdrag_url_tostring("https://example.org/x");
    EXPECT_EQ(jdrag_matchdragrole(rec, S("url"), 0), 1);
    EXPECT_STREQ(jdrag_getitemstring(rec, 0, 0, 0), "");

    ASSERT_EQ(jdrag_fromstring(jdrag_color_tostring(S("red"), 1, 0, 0, 1)), rec);
    t_object *colour = jdrag_getobject(rec, 0);
    EXPECT_EQ(jdrag_matchdragrole(rec, S("color"), 0), 1);
    jdrag_color_tostring(S("crimson"), 1, 0, 0, 1);
    EXPECT_EQ(jdrag_getobject(rec, 0), colour) << "one item per colour";
    EXPECT_EQ(jdrag_itemcount(rec), 1);
    EXPECT_EQ(object_attr_getsym(colour, S("label")), S("crimson"));
    t_jrgba c{};
    object_attr_getjrgba(colour, S("color"), &c);
    EXPECT_DOUBLE_EQ(c.red, 1);
    // Another colour is another item (compared by its colour: the new item
    // may reuse the freed one's address).
    jdrag_color_tostring(S("blue"), 0, 0, 1, 1);
    object_attr_getjrgba(jdrag_getobject(rec, 0), S("color"), &c);
    EXPECT_DOUBLE_EQ(c.red, 0);
    EXPECT_DOUBLE_EQ(c.blue, 1);
    // Values outside 0 ... 1, NaN among them, are clamped.
    EXPECT_EQ(jdrag_fromstring(jdrag_color_tostring(nullptr, std::nan(""), 2, -1, 0.5)), rec);
    object_attr_getjrgba(jdrag_getobject(rec, 0), S("color"), &c);
    EXPECT_DOUBLE_EQ(c.red, 0);
    EXPECT_DOUBLE_EQ(c.green, 1);
}

// ---- snapping the dragged image

TEST_F(DragDrop, SnapToObjectsAndGrid) {
    open_one();
    double grid[2] = {102, 53};
    jpatcher_snappointtogrid(p, &grid[0], &grid[1]);
    struct Case {
        long objects, gridOn, command;
        double x, y, wantX, wantY;
        long guides;
    } cases[] = {
        {1, 0, 0, 102, 300, 100, 300, 1},          // 2 units right of the box's left edge
        {1, 0, 0, 104, 300, 104, 300, 0},          // 4 units: no snap
        {1, 0, 0, 300, 98, 300, 100, 1},           // the top edge
        {1, 1, 1, 102, 53, 102, 53, 0},            // Command turns both off
        {0, 0, 1, 102, 300, 100, 300, 1},          // ... and objects on when both were off
        {0, 1, 0, 102, 53, grid[0], grid[1], 0},   // the grid alone
        {1, 1, 0, 300, 300, 0, -1, 0},            // objects miss: the grid
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.objects) + std::to_string(c.gridOn) + std::to_string(c.command) + " " +
                     std::to_string(c.x) + "," + std::to_string(c.y));
        object_attr_setchar(view, S("snaptoobjects"), static_cast<char>(c.objects));
        object_attr_setchar(view, S("gridsnap"), static_cast<char>(c.gridOn));
        dragprobe_set_command(c.command);
        double out[2];
        ASSERT_EQ(dropprobe_snap(view, c.x, c.y, out), 0);
        if (c.wantY >= 0) {
            EXPECT_DOUBLE_EQ(out[0], c.wantX);
            EXPECT_DOUBLE_EQ(out[1], c.wantY);
        } else {
            double gx = c.x, gy = c.y;
            jpatcher_snappointtogrid(p, &gx, &gy);
            EXPECT_DOUBLE_EQ(out[0], gx);
            EXPECT_DOUBLE_EQ(out[1], gy);
        }
        EXPECT_EQ(dropprobe_guides(view), c.guides);
    }
    dragprobe_set_command(0);

    // The image offset follows the snap; a colour never snaps; the exit
    // takes the guides away.
    object_attr_setchar(view, S("snaptoobjects"), 1);
    object_attr_setchar(view, S("gridsnap"), 0);
    t_jdrag *d = jdrag_new();
    jdrag_addsource(d, source("patcher", "x"), nullptr);
    const std::string item = jdrag_tostring(d);
    int dx = -2, dy = 0;
    ASSERT_EQ(dropprobe_image_offset(view, item.c_str(), 104, 300, &dx, &dy), 1);
    EXPECT_EQ(dx, -4);
    EXPECT_EQ(dropprobe_guides(view), 1);
    dropprobe_item(view, "exit", item.c_str(), 0, 0);
    EXPECT_EQ(dropprobe_guides(view), 0);
    const std::string colour = jdrag_color_tostring(S(""), 0, 1, 0, 1);
    dx = -2;
    ASSERT_EQ(dropprobe_image_offset(view, colour.c_str(), 104, 300, &dx, &dy), 1);
    EXPECT_EQ(dx, -2);
    EXPECT_EQ(dropprobe_guides(view), 0);

    // A locked view snaps nothing and shows no guide.
    object_attr_setlong(view, S("locked"), 1);
    settle(view);
    double out[2];
    dropprobe_snap(view, 102, 300, out);
    EXPECT_DOUBLE_EQ(out[0], 102);
    EXPECT_EQ(dropprobe_guides(view), 0);
}

// ---- boxes as drop targets

// The UI library gives a drag to the box under the pointer when the box's
// object takes it, and to the canvas when the box has no drag methods or
// refuses.
TEST_F(DragDrop, DragGoesToTheBoxThatTakesIt) {
    open_with_dropbox();
    t_jdrag *d = jdrag_new();
    jdrag_addsource(d, source("patcher", "x"), nullptr);
    const std::string desc = jdrag_tostring(d);
    t_object *plain = box(p, "obj-1");

    struct Case {
        const char *name;
        double x, y;
        long boxAccept, could;
        long target; // 1 the drop box, 0 the canvas
        const char *log;
    } cases[] = {
        {"over the box, taken", 230, 120, 1, 0, 1, "box:acceptsdrag;"},
        {"over the box, refused", 230, 120, 0, 0, 0, "box:acceptsdrag;box:couldacceptdrag;acceptsdrag;"},
        {"over the box, nothing offered yet", 230, 120, 0, 1, 1, "box:acceptsdrag;box:couldacceptdrag;"},
        {"over a box without drag methods", 130, 110, 1, 0, 0, "acceptsdrag;"},
        {"over the empty canvas", 400, 300, 1, 0, 0, "acceptsdrag;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        seen.boxAccept = c.boxAccept;
        seen.could = c.could;
        seen.reference = nullptr;
        t_object *hit = nullptr;
        EXPECT_EQ(dropprobe_target_at(view, desc.c_str(), c.x, c.y, &hit), c.target);
        EXPECT_EQ(hit, c.target == 1 ? seen.dropbox : nullptr);
        EXPECT_EQ(log(), c.log);
        EXPECT_EQ(seen.reference, view) << "the reference is the canvas's view";
    }

    // A box without drag methods is asked nothing and takes nothing.
    EXPECT_EQ(dropprobe_box_item(view, plain, "interested", desc.c_str(), 130, 110), 0);
    dropprobe_box_item(view, plain, "drop", desc.c_str(), 130, 110);
    TempFolder t;
    const std::string a = t.file("a.txt");
    const char *one[] = {a.c_str()};
    EXPECT_EQ(dropprobe_box_files(view, plain, "interested", 1, one, 130, 110), 0);
    dropprobe_box_files(view, plain, "drop", 1, one, 130, 110);
    EXPECT_EQ(log(), "");
}

// Zoom 2, scrolled: the box gets the point in its component's pixels
// (its origin is 7 units up and left of the box), the drag the true
// screen position of the drop, for item and file drops alike.
TEST_F(DragDrop, DropOnABoxReportsItsPixelsAndTheScreenPosition) {
    open_with_dropbox();
    ASSERT_EQ(patcherview_set_zoomfactor(view, 2.0), 0);
    t_pt scroll{40, 30};
    object_method(view, S("scrollto"), &scroll, reinterpret_cast<void *>(0));
    settle(view);
    long screen[2];
    ASSERT_EQ(dropprobe_canvas_to_screen(view, 230, 120, screen), 0);
    seen.offers = {{"act_a", "A"}};

    // Files first: before any item drop has named the component.
    TempFolder t;
    const std::string a = t.file("a.txt");
    const char *one[] = {a.c_str()};
    seen.performOnDrop = false;
    ASSERT_EQ(dropprobe_box_files(view, seen.dropbox, "interested", 1, one, 230, 120), 1);
    dropprobe_box_files(view, seen.dropbox, "drop", 1, one, 230, 120);
    EXPECT_EQ(log(), "box:acceptsdrag;box:dragdrop 74 54;box:dragexit;");
    t_jdrag *d = jdrag_new();
    EXPECT_NEAR(d->global_x, screen[0], 1);
    EXPECT_NEAR(d->global_y, screen[1], 1);

    seen.performOnDrop = true;
    jdrag_addsource(d, source("patcher", "x"), nullptr);
    const std::string desc = jdrag_tostring(d);
    ASSERT_EQ(dropprobe_box_item(view, seen.dropbox, "interested", desc.c_str(), 230, 120), 1);
    dropprobe_box_item(view, seen.dropbox, "enter", desc.c_str(), 230, 120);
    dropprobe_box_item(view, seen.dropbox, "drop", desc.c_str(), 230, 120);
    EXPECT_EQ(log(), "box:acceptsdrag;box:dragenter 74 54;box:dragdrop 74 54;selectdropped;box:act a;");
    EXPECT_NEAR(d->global_x, screen[0], 1);
    EXPECT_NEAR(d->global_y, screen[1], 1);
}

} // namespace
