// Drags over boxes on a virtual X server: what a box offers for attribute,
// message, colour and file drags, locked views, the highlight a box shows
// under a drag, and quick control objects wired to an inlet.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/jbox.h"
#include "kivo/jdrag.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/path.h"
#include "kivo/sysmem.h"
#include "patcherview/box_drag.h"
#include "patcherview/canvas_probe.h"
#include "gesture_fixture.h"
#include "tests/boxes/box_support.h"
#include "patcher/patcher_model.h"
#include "x11_pixels.h"

#include <X11/Xlib.h>
#undef None
#undef Bool
#undef KeyPress

namespace {

using kivo::test::as_method;
using kivo::test::S;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::GestureTest;
using kivo::test::pv::patcher_json;

// Set by SetUp to the fixture's log and cleared in TearDown; bdt_read records into it only while
// it is set.
std::vector<std::string> *g_bdt_log = nullptr;

// A box that is its own object, with a "size" attribute, two colours and a
// method of three numbers; it reads dropped files itself.
struct BdtBox {
    t_jbox b;
    // Backs the "size" attribute; the attrui made by an attribute drop writes here, so the drop
    // test reads 12 after the control is edited.
    long size;
    // Backs "bgcolor"; a colour drop writes the source's colour here, so element 2 becomes 0.75,
    // and undo puts back the value from before the drop.
    double bg[4];
    double fg[4];
};

// Does nothing; only its registration with three long arguments matters, as that gives the message
// box text "setthree $1 $2 $3".
void bdt_setthree(BdtBox *, t_atom_long, t_atom_long, t_atom_long) {}
// Registered so that the quick control for "int" is a number box; "bang" below gives a button the
// same way.
void bdt_int(BdtBox *, t_atom_long) {}
void bdt_bang(BdtBox *) {}
// Accepts only drags whose role is "file", adding "read" as the action with the box as receiver.
// That single action produces both "Read … (using message read)" and the message box offer in the
// file case.
long bdt_acceptsdrag_unlocked(BdtBox *x, t_jdrag *drag, t_object *) {
    if (!jdrag_matchdragrole(drag, S("file"), 0)) return 0;
    jdrag_box_add(drag, &x->b.b_ob, S("read"));
    return 1;
}
// Logs the path as "read <path>"; a null symbol logs "read " with nothing after it.
void bdt_read(BdtBox *, t_symbol *s) {
    if (g_bdt_log) g_bdt_log->push_back(std::string("read ") + (s ? s->name : ""));
}
void *bdt_new(t_symbol *, long argc, t_atom *argv);

// Built once by the static initialiser and registered in the "box" namespace, so patcher text
// naming "bdt_box" can create it.
t_class *bdt_class() {
    static t_class *c = [] {
        t_class *k = class_new("bdt_box", as_method(bdt_new), as_method(kivo::test::boxes::uibox_free),
                               sizeof(BdtBox), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, kivo::test::boxes::kUiFlags);
        class_addattr(k, attr_offset_new("size", S("long"), 0, nullptr, nullptr, offsetof(BdtBox, size)));
        class_addattr(k, attr_offset_array_new("bgcolor", S("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(BdtBox, bg)));
        class_addattr(k, attr_offset_array_new("textcolor", S("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(BdtBox, fg)));
        // Both colour attributes get style "rgba"; only bgcolor gets a label, so the offers show
        // "Set Background" for it and "Set textcolor" by name.
        for (const char *a : {"bgcolor", "textcolor"}) class_attr_addattr_parse(k, a, "style", S("symbol"), 0, "rgba");
        class_attr_addattr_parse(k, "bgcolor", "label", S("symbol"), 0, "Background");
        // Three long arguments become "$1 $2 $3" in the quick control's text; the selection starts
        // after "setthree ", at 9.
        class_addmethod(k, as_method(bdt_setthree), "setthree", AT_LONG, AT_LONG, AT_LONG, 0);
        class_addmethod(k, as_method(bdt_int), "int", AT_LONG, 0);
        class_addmethod(k, as_method(bdt_bang), "bang", 0);
        class_addmethod(k, as_method(bdt_acceptsdrag_unlocked), "acceptsdrag_unlocked", AT_CANT, 0);
        class_addmethod(k, as_method(bdt_read), "read", AT_SYM, 0);
        class_register(S("box"), k);
        return k;
    }();
    return c;
}

void *bdt_new(t_symbol *, long argc, t_atom *argv) {
    return kivo::test::boxes::make_uibox<BdtBox>(bdt_class(), kivo::test::boxes::kUiFlags, argc, argv);
}

// A dragged thing: its role, name, colour label and colour.
struct BdtSrc {
    t_object ob;
    // The role that jdrag_matchdragrole and the box's offers check, such as "attribute",
    // "message", "file" or "color".
    t_symbol *dragrole;
    t_symbol *name;
    // For a colour drag, names the attribute offered first; when no attribute of the box has this
    // name, the drag's forcemenu is set.
    t_symbol *label;
    double color[4];
};
// Hands back the source's name through the out-parameter; the tests' names are attribute names,
// selectors or file paths.
void bdtsrc_getname(BdtSrc *x, t_symbol **out) { *out = x->name; }

// The two variants are cached separately. Only the coloured one has a "color" attribute, so a
// plain source dropped as a colour has no value to give, and the drop leaves bgcolor alone.
t_class *bdtsrc_class(bool withColour) {
    static t_class *plain = nullptr, *coloured = nullptr;
    t_class *&c = withColour ? coloured : plain;
    if (c) return c;
    c = class_new(withColour ? "bdt_colour" : "bdt_source", nullptr, nullptr, sizeof(BdtSrc), nullptr, 0);
    class_addmethod(c, as_method(bdtsrc_getname), "getname", AT_CANT, 0);
    class_addattr(c, attr_offset_new("dragrole", S("symbol"), 0, nullptr, nullptr, offsetof(BdtSrc, dragrole)));
    class_addattr(c, attr_offset_new("label", S("symbol"), 0, nullptr, nullptr, offsetof(BdtSrc, label)));
    if (withColour)
        class_addattr(c, attr_offset_array_new("color", S("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(BdtSrc, color)));
    // Sources are never boxes, so they go in the "nobox" namespace.
    class_register(S("nobox"), c);
    return c;
}

class BoxDrag : public GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        // A skip in the base SetUp must stop here, or the asserts below would run without a
        // display.
        if (IsSkipped()) return;
        g_bdt_log = &log;
        bdt_class();
        // The control boxes live in externals of their own.
        static const bool found = [] {
            short folder = 0;
            char file[KIVO_FILENAME_MAX];
            if (path_frompathname(KIVO_BOX_EXTERNALS_DIR, &folder, file) != 0) return false;
            path_addsearchpath(folder, 0);
            return true;
        }();
        ASSERT_TRUE(found) << KIVO_BOX_EXTERNALS_DIR;
    }
    void TearDown() override {
        jdrag_new();
        dragprobe_set_option(-1);
        // Drag sources are freed only here, after every drag that refers to them is done.
        for (t_object *o : owned) object_free(o);
        g_bdt_log = nullptr;
        GestureTest::TearDown();
    }
    // "obj-1", the test box, at (100, 200, 80, 30); "obj-2", an object box.
    void open_boxes(bool window = false) {
        // obj-1 sits at (100, 200), so a quick control placed 30 above it lands at (100, 170).
        p = load(patcher_json({BoxSpec{"obj-1", "", 100, 200, 80, 30, 1, 1, "", "bdt_box"},
                               BoxSpec{"obj-2", "+ 1", 300, 200, 60, 22}}));
        ASSERT_NE(p, nullptr);
        target = box(p, "obj-1");
        ASSERT_NE(target, nullptr);
        // Only the file drop test asks for a window, because it reads the highlight off the
        // screen.
        view = make_view(p, window ? "jwind" : "");
        if (window) object_method(view, S("vis"));
        // Unlocked, since a locked view offers nothing for these drags.
        object_attr_setlong(view, S("locked"), 0);
        settle(view);
    }
    t_jdrag *drag(const char *role, std::vector<const char *> names, const char *label = nullptr,
                  bool colour = false) {
        // One source per name, all with the same role, label and colour; an empty list gives a
        // drag with no sources, which the box refuses.
        t_jdrag *d = jdrag_new();
        for (const char *n : names) {
            auto *s = static_cast<BdtSrc *>(object_alloc(bdtsrc_class(colour)));
            s->dragrole = S(role);
            s->name = S(n);
            s->label = label ? S(label) : nullptr;
            // The colour the drop test checks: element 2, 0.75, lands in bgcolor.
            s->color[0] = 0.25, s->color[1] = 0.5, s->color[2] = 0.75, s->color[3] = 1;
            owned.push_back(&s->ob);
            jdrag_addsource(d, &s->ob, nullptr);
        }
        return d;
    }
    // The offers' labels, read from the action menu a drop shows.
    std::vector<std::string> offers(t_jdrag *d) {
        // An "END" action is added last as a sentinel, so the parsing below stops at it and
        // ignores whatever follows.
        jdrag_add(d, nullptr, S("bdt_none"), "END", nullptr);
        const char forced = d->forcemenu;
        // Forcing the menu makes the drop show it even when the drag would not ask; the drag's own
        // value is put back afterwards so later checks see it.
        d->forcemenu = 1;
        dragprobe_set_option(0);
        dragprobe_process_drop(d, target, view, 0, 0, "e");
        d->forcemenu = forced;
        char buf[4096];
        dragprobe_last_menu(buf, sizeof buf);
        std::vector<std::string> out;
        std::string all = buf, line;
        // Each newline-ended line keeps the text after its first space, with any " #…" tail cut
        // off. For example, "2 Set Background #x" gives "Set Background". A last line without a
        // newline is dropped.
        for (char ch : all) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            const std::string text = line.substr(line.find(' ') + 1);
            line.clear();
            if (text.rfind("END", 0) == 0) break;
            out.push_back(text.substr(0, text.find(" #")));
        }
        return out;
    }
    // Counts every box in the patcher, obj-2 included: 2 after open_boxes, 3 once a drop or quick
    // control has added one.
    long boxes() {
        long n = 0;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
        return n;
    }
    // Sends "acceptsdrag" to the box with the view, and reads the pointer-sized result as the
    // accept flag.
    long accepts(t_jdrag *d) { return reinterpret_cast<t_ptr_int>(object_method(target, S("acceptsdrag"), d, view)); }

    t_object *target = nullptr;
    std::vector<std::string> log;
    std::vector<t_object *> owned;
};

TEST_F(BoxDrag, WhatABoxOffers) {
    ASSERT_NO_FATAL_FAILURE(open_boxes());
    struct Case {
        const char *name, *role;
        std::vector<const char *> items;
        long accepted;
        std::vector<std::string> offers;
    };
    const std::string connect = "Connect a message box to this object";
    const Case cases[] = {
        {"attribute of the object", "attribute", {"size"}, 1, {connect}},
        {"every attribute must be there", "attribute", {"size", "nosuch"}, 0, {}},
        {"message the object answers", "message", {"setthree"}, 1, {connect}},
        {"message it does not", "message", {"nosuch"}, 0, {}},
        {"no names", "attribute", {}, 0, {}},
        {"missing prototype", "prototype", {"nosuchproto"}, 0, {}},
        {"file, read by the object", "file", {"/tmp/a.txt"}, 1,
         {"Read /tmp/a.txt into this object (using message read)",
          "Connect a message box containing read /tmp/a.txt to this object"}},
        {"other role", "patcher", {"x"}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_jdrag *d = drag(c.role, c.items);
        // Clearing the actions first means each case's offers come only from this call to
        // acceptsdrag.
        jdrag_clearactions(d);
        EXPECT_EQ(accepts(d), c.accepted);
        EXPECT_EQ(offers(d), c.offers);
    }
}

TEST_F(BoxDrag, ColourDragsOfferTheLabelledAttributeFirst) {
    ASSERT_NO_FATAL_FAILURE(open_boxes());
    t_jdrag *d = drag("color", {"swatch"}, "textcolor", true);
    jdrag_clearactions(d);
    EXPECT_EQ(accepts(d), 1);
    // A label that names one of the box's attributes lets the drop proceed without asking.
    EXPECT_EQ(d->forcemenu, 0);
    std::vector<std::string> got = offers(d);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "Set textcolor");
    EXPECT_NE(std::find(got.begin(), got.end(), "Set Background"), got.end()) << "the attribute's label";

    d = drag("color", {"swatch"}, "nosuch", true);
    jdrag_clearactions(d);
    EXPECT_EQ(accepts(d), 1);
    EXPECT_EQ(d->forcemenu, 1) << "no attribute matches: the drop always asks";

    // Dropped: the colour lands in the first offered attribute, undoably.
    d = drag("color", {"swatch"}, "bgcolor", true);
    jdrag_clearactions(d);
    ASSERT_EQ(accepts(d), 1);
    dragprobe_set_option(0);
    dragprobe_process_drop(d, target, view, 0, 0, "e");
    // The box object is the BdtBox itself, so its colour array can be read directly.
    auto *bx = reinterpret_cast<BdtBox *>(target);
    EXPECT_DOUBLE_EQ(bx->bg[2], 0.75);
    jpatchercontroller_undo(controller());
    EXPECT_DOUBLE_EQ(bx->bg[2], 0.0);

    // A colour without a "color" value changes nothing.
    d = drag("color", {"plain"}, "bgcolor", false);
    jdrag_clearactions(d);
    ASSERT_EQ(accepts(d), 1);
    dragprobe_process_drop(d, target, view, 0, 0, "e");
    EXPECT_DOUBLE_EQ(bx->bg[2], 0.0);
}

TEST_F(BoxDrag, LockedViewsAskTheDragTarget) {
    ASSERT_NO_FATAL_FAILURE(open_boxes());
    object_attr_setlong(view, S("locked"), 1);
    settle(view);
    t_jdrag *d = drag("attribute", {"size"});
    jdrag_clearactions(d);
    // Locked, the box neither accepts nor adds any action.
    EXPECT_EQ(accepts(d), 0);
    EXPECT_EQ(jdrag_actioncount(d), 0);
}

// An attribute dropped on a box makes an attribute control for it, wired
// to the box: what it sends when edited sets the attribute. One undo takes
// both away.
TEST_F(BoxDrag, AttributeDropMakesAnAttruiThatSetsTheAttribute) {
    ASSERT_NO_FATAL_FAILURE(open_boxes());
    t_jdrag *d = drag("attribute", {"size"});
    jdrag_clearactions(d);
    ASSERT_EQ(accepts(d), 1);
    dragprobe_set_option(0);
    dragprobe_process_drop(d, target, view, 0, 0, "e");
    ASSERT_EQ(boxes(), 3);
    t_object *made = nullptr;
    // The attrui is the one box that is neither obj-1 nor obj-2.
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (b != target && b != box(p, "obj-2")) made = b;
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(object_classname(made)->name, "attrui");
    EXPECT_EQ(object_attr_getsym(made, S("attr")), S("size"));
    EXPECT_NE(jpatcher_findcord(p, made, 0, target, 0), nullptr) << "wired to the box";
    // Typed into (a value arrives, then "bang" sends it) it sets "size".
    object_method_long(made, S("int"), 12, nullptr);
    object_method(made, S("bang"));
    EXPECT_EQ(reinterpret_cast<BdtBox *>(target)->size, 12);
    jpatchercontroller_undo(controller());
    EXPECT_EQ(boxes(), 2);
}

TEST_F(BoxDrag, FileDropOnABoxReadsItAndTheHighlightShowsMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(open_boxes(true));
    pump(200);
    const char *files[] = {"/tmp/bdt_dropped.txt"};
    // Asked before any enter, the box reports interest in the file.
    EXPECT_EQ(dropprobe_box_files(view, target, "interested", 1, files, 140, 215), 1);
    long corner[2] = {0, 0};
    // Canvas point (104, 215) lies 4 in from the box's left edge and halfway down its 30-high
    // side; its pixel is compared before and during the drag.
    ASSERT_EQ(dropprobe_canvas_to_screen(view, 100 + 4, 200 + 15, corner), 0);
    // The display is opened only to find the root window, then closed again.
    Display *dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const unsigned long root = DefaultRootWindow(dpy);
    XCloseDisplay(dpy);
    const auto before = kivo::test::x11_window_pixel(root, static_cast<int>(corner[0]), static_cast<int>(corner[1]));
    ASSERT_EQ(dropprobe_box_files(view, target, "enter", 1, files, 140, 215), 0);
    EXPECT_EQ(jbox_cast(target)->b_draghilite, 1);
    std::optional<uint32_t> during;
    EXPECT_TRUE(pump_until([&] {
        during = kivo::test::x11_window_pixel(root, static_cast<int>(corner[0]), static_cast<int>(corner[1]));
        // The pixel must change from its earlier value, and its lowest byte must exceed the byte
        // 16 bits above it.
        return during && before && *during != *before && (*during & 0xFF) > ((*during >> 16) & 0xFF);
    })) << std::hex << before.value_or(0) << " " << during.value_or(0);
    ASSERT_EQ(dropprobe_box_files(view, target, "drop", 1, files, 140, 215), 0);
    // The drop clears the highlight and passes the file to the box's read method.
    EXPECT_EQ(jbox_cast(target)->b_draghilite, 0);
    EXPECT_EQ(log, std::vector<std::string>{"read /tmp/bdt_dropped.txt"});
}

TEST_F(BoxDrag, QuickControlObjects) {
    ASSERT_NO_FATAL_FAILURE(open_boxes());
    struct Case {
        const char *selector;
        long inlet;
        const char *kivoclass;
        std::string edit;      // the text opened for editing, or "" for none
        long selStart;         // the selected arguments
    };
    const Case cases[] = {
        {"int", 0, "number", "", 0},
        {"bang", 0, "button", "", 0},
        {"setthree", 0, "message", "setthree $1 $2 $3", 9},
        {"nosuch", 0, "message", "nosuch $1", 7},
        {"size", 0, "attrui", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.selector);
        t_object *made = jbox_quickref_makeobject(target, view, c.inlet, S(c.selector));
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(object_classname(made)->name, c.kivoclass);
        t_rect r{};
        jbox_get_patching_rect(made, &r);
        EXPECT_DOUBLE_EQ(r.x, 100);
        EXPECT_DOUBLE_EQ(r.y, 170);
        EXPECT_NE(jpatcher_findcord(p, made, 0, target, c.inlet), nullptr) << "wired to the inlet";
        if (std::string(c.kivoclass) == "attrui") {
            EXPECT_EQ(object_attr_getsym(made, S("attr")), S(c.selector));
        }
        char *text = nullptr;
        long s0 = -1, s1 = -1, caret = -1;
        if (c.edit.empty()) {
            EXPECT_EQ(teprobe_edit_box(view), nullptr);
        } else {
            EXPECT_EQ(teprobe_edit_box(view), made);
            ASSERT_EQ(teprobe_text(view, &text, &s0, &s1, &caret), 0);
            EXPECT_STREQ(text, c.edit.c_str());
            EXPECT_EQ(s0, c.selStart);
            EXPECT_EQ(s1, static_cast<long>(c.edit.size()));
            sysmem_freeptr(text);
            teprobe_end(view);
        }
        // One step undoes the box and its cord.
        EXPECT_EQ(boxes(), 3);
        // Each case is undone before the next, so every new control starts from the same two
        // boxes.
        jpatchercontroller_undo(controller());
        EXPECT_EQ(boxes(), 2);
    }
}

} // namespace
