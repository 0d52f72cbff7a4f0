// Drops onto a patcher: the options a patcher offers for each kind of
// dragged file or item, and the boxes each option makes at the drop point,
// driven through the canvas's drop target in a view on the virtual X
// server as a file manager's drop reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdrag.h"
#include "kivo/jpatcher.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/patcher_drop.h"
#include "gesture_fixture.h"
#include "kivo_test.h"
#include "boxes/jbox_internal.h"
#include "kivo/dictionary.h"
#include "browser/snippets.h"
#include "patcher/jpatcher.h"
#include "x11_pixels.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::GestureTest;
using kivo::test::pv::patcher_json;

// Shorthand for gensym, used for every symbol in this file.
t_symbol *pdt_sym(const char *s) { return gensym(s); }

// A dragged item of a given role and name, as the browser or the
// inspector make them.
struct PdtItem {
    t_object ob;
    // Read as the "dragrole" attribute through its offset; the drop code uses the role to choose
    // its options.
    t_symbol *dragrole;
    // Returned by the getname method; drop_items and the snippet cases set it to an object name or
    // a file path.
    t_symbol *name;
};
// Registered once, lazily, by the first SetUp and shared by every later test.
t_class *s_pdt_item = nullptr;
void pdt_item_getname(PdtItem *x, t_symbol **name) { *name = x->name; }

class PatcherDrop : public GestureTest {
protected:
    void SetUp() override {
        GestureTest::SetUp();
        // When the base fixture has skipped the test, nothing else is set up.
        if (IsSkipped()) return;
        if (!s_pdt_item) {
            t_class *c = class_new("pdt_item", nullptr, nullptr, sizeof(PdtItem), nullptr, 0);
            class_addmethod(c, reinterpret_cast<method>(pdt_item_getname), "getname", AT_CANT, 0);
            class_addattr(c, attr_offset_new("dragrole", pdt_sym("symbol"), 0, nullptr, nullptr, offsetof(PdtItem, dragrole)));
            class_register(pdt_sym("nobox"), c);
            s_pdt_item = c;
        }
        char tmpl[] = "/tmp/kivo-pdrop-XXXXXX";
        // mkdtemp replaces the X's in place, so dir gets the real directory name, which TearDown
        // removes.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        open({});
        // The drag record is shared: the member comment on rec says its address never changes.
        rec = jdrag_new();
    }
    void TearDown() override {
        // Calling jdrag_new resets the shared record before the items are freed, so the record no
        // longer lists them. The probe's option is set back with -1.
        jdrag_new();
        dragprobe_set_option(-1);
        for (t_object *o : items) object_free(o);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        GestureTest::TearDown();
    }
    std::string file(const std::string &name, const std::string &bytes = "x") {
        // Writes bytes in binary mode to a file in the test's directory, a single "x" by default,
        // and returns the full path.
        const std::string f = dir + "/" + name;
        std::ofstream(f, std::ios::binary) << bytes;
        return f;
    }
    std::string patcher_file(const std::string &name, const std::string &boxtext) {
        // A file holding a one-box patcher: the box is at 10,10 and has the given text.
        return file(name, patcher_json({BoxSpec{"obj-1", boxtext.c_str(), 10, 10, 60, 22}}));
    }
    // Drags files over the canvas and drops them at (x, y): what the
    // patcher offered, one "message|label" a line.
    // Drags files over the canvas and drops them at (x, y): the number of
    // options the patcher offered, or -1 when the canvas was not interested.
    long drop_files(const std::vector<std::string> &names, double x, double y, bool drop = true) {
        // Asks "interested" first; a refusal returns -1 without any enter or drop. The option
        // count is read from the shared record at that point. With drop false the record keeps the
        // files, so a test can send a handler itself.
        std::vector<const char *> list;
        for (const auto &n : names) list.push_back(n.c_str());
        const long n = static_cast<long>(list.size());
        if (!dropprobe_files(view, "interested", n, list.data(), x, y)) return -1;
        const long offers = jdrag_actioncount(rec);
        dropprobe_files(view, "enter", n, list.data(), x, y);
        if (drop) dropprobe_files(view, "drop", n, list.data(), x, y);
        settle(view);
        return offers;
    }
    // A drag of items of one role, offered and dropped at (x, y).
    long drop_items(const char *role, std::vector<const char *> names, double x, double y) {
        // Resets the shared record and adds one item per name as a source. The items go into items
        // for TearDown to free.
        t_jdrag *drag = jdrag_new();
        for (const char *n : names) {
            auto *it = static_cast<PdtItem *>(object_alloc(s_pdt_item));
            it->dragrole = pdt_sym(role);
            it->name = pdt_sym(n);
            items.push_back(&it->ob);
            jdrag_addsource(drag, &it->ob, nullptr);
        }
        // The drag is described as a string, and that description is what the probe hands to the
        // view. A drop is sent only when the view is interested.
        const std::string description = jdrag_tostring(drag);
        const long interested = dropprobe_item(view, "interested", description.c_str(), x, y);
        if (interested) dropprobe_item(view, "drop", description.c_str(), x, y);
        settle(view);
        return interested;
    }
    static std::string text_of(t_object *bx) {
        // Returns an empty string when the box has no textfield or the textfield has no text.
        t_object *tf = jbox_get_textfield(bx);
        const char *s = tf ? static_cast<const char *>(object_method(tf, gensym("getptr"))) : nullptr;
        return s ? s : "";
    }
    // Every box: "class|text|x,y".
    std::vector<std::string> boxes() {
        std::vector<std::string> out;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) {
            t_rect r{};
            jbox_get_patching_rect(b, &r);
            char at[64];
            std::snprintf(at, sizeof at, "%g,%g", r.x, r.y);
            // Through the box's saved form: this binary lacks some box
            // classes, whose boxes stand in as placeholders keeping it.
            t_dictionary *d = dictionary_new();
            // Class and text are taken from the saved dictionary. The text falls back to the
            // textfield when the dictionary has no "text" string.
            jbox_appendtodictionary(reinterpret_cast<t_jbox *>(b), d);
            t_symbol *cls = nullptr;
            dictionary_getsym(d, pdt_sym("kivoclass"), &cls);
            const char *t = nullptr;
            std::string text;
            if (dictionary_getstring(d, pdt_sym("text"), &t) == 0 && t) text = t;
            else text = text_of(b);
            object_free(d);
            while (!text.empty() && text.back() == ' ') text.pop_back();
            // "?" stands where the saved form has no class.
            out.push_back(std::string(cls ? cls->name : "?") + "|" + text + "|" + at);
        }
        return out;
    }
    void clear_boxes() {
        // All boxes are collected first, because a box deleted during the walk could no longer be
        // asked for its next one.
        std::vector<t_object *> all;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) all.push_back(b);
        for (t_object *b : all) object_method(p, gensym("deleteobj"), b);
        settle(view);
    }
    std::string dir;
    // Items made by drop_items and the snippet cases, freed in TearDown.
    std::vector<t_object *> items;
    t_jdrag *rec = jdrag_new(); // the one record: its address never changes
};

TEST_F(PatcherDrop, AudioFilesMakeOnePlaylistBoxListingEveryName) {
    const std::string a = file("a.wav"), b = file("b c.wav");
    EXPECT_EQ(drop_files({a, b}, 100, 80), 4) << "playlist~, sfplay~, buffer~ and a message box";
    const auto all = boxes();
    ASSERT_EQ(all.size(), 1u);
    // Both paths are put in the style the box text uses. The second name holds a space, so it is
    // quoted in the box text and the first is not.
    char ca[KIVO_PATH_MAX], cb[KIVO_PATH_MAX];
    ASSERT_EQ(path_nameconform(a.c_str(), ca, PATH_STYLE_KIVO, PATH_TYPE_ABSOLUTE), 0);
    ASSERT_EQ(path_nameconform(b.c_str(), cb, PATH_STYLE_KIVO, PATH_TYPE_ABSOLUTE), 0);
    EXPECT_EQ(all[0], std::string("newobj|playlist~ @sources ") + ca + " \"" + cb + "\"|100,80")
        << "a missing class still gets its box";

    // The other options of the same drag, each sent as the menu would.
    struct Case {
        const char *handler;
        const char *argument;
        std::string expected;
    } cases[] = {
        {"drag_audiofile_sfplay", nullptr, "newobj|sfplay~ 2 @audiofile " + a},
        {"drag_audiofile_buffer", nullptr, "newobj|buffer~ " + a + " " + a + " -1"},
        {"drag_file_message", "open", "message|open " + a},
    };
    const std::string one = a;
    // One file is offered but not dropped, which leaves it in the record. Each case then clears
    // the patcher and sends its handler directly, with the drop point set to 20,30.
    drop_files({one}, 20, 30, false);
    for (const Case &c : cases) {
        clear_boxes();
        rec->location_x = 20;
        rec->location_y = 30;
        // The record, the view and the optional argument (here "open" for the message box) are
        // sent as the menu would send them.
        object_method(p, pdt_sym(c.handler), rec, nullptr, view, c.argument ? pdt_sym(c.argument) : nullptr);
        settle(view);
        ASSERT_EQ(boxes().size(), 1u) << c.handler;
        EXPECT_EQ(boxes()[0], c.expected + "|20,30") << c.handler;
    }
}

TEST_F(PatcherDrop, ABufferBoxTakesTheChannelCountFromTheSoundFilesHeader) {
    // 16-bit WAVE at 44,100 Hz with 6 and 2 channels, and a header that
    // says 0 channels: the count comes from the header or is left out.
    auto wave = [](uint16_t channels) {
        // Explicit lengths are needed because the literals hold zero bytes, which would otherwise
        // end the string early.
        std::string h("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0", 22);
        // The channel count is appended as two raw bytes in the host's byte order.
        h += std::string(reinterpret_cast<const char *>(&channels), 2);
        h += std::string("\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data\x40\0\0\0", 20);
        return h + std::string(64, '\0');
    };
    struct Case {
        const char *name;
        uint16_t channels;
        const char *count;
    } cases[] = {{"six.wav", 6, " 6"}, {"two.wav", 2, " 2"}, {"none.wav", 0, ""}};
    // Each file gets a clean patcher and a fresh undropped drag before the buffer handler is sent.
    for (const Case &c : cases) {
        const std::string f = file(c.name, wave(c.channels));
        clear_boxes();
        drop_files({f}, 20, 30, false);
        rec->location_x = 20;
        rec->location_y = 30;
        object_method(p, pdt_sym("drag_audiofile_buffer"), rec, nullptr, view, nullptr);
        settle(view);
        ASSERT_EQ(boxes().size(), 1u) << c.name;
        EXPECT_EQ(boxes()[0], "newobj|buffer~ " + f + " " + f + " -1" + c.count + "|20,30") << c.name;
    }
}

TEST_F(PatcherDrop, PatcherFilesInsertedOneAfterAnotherFromTheDropPoint) {
    const std::string f1 = patcher_file("one.kivopat", "+ 1"), f2 = patcher_file("two.kivopat", "- 2"),
                      f3 = patcher_file("three.kivopat", "* 3");
    // Three patcher files offered together give five options; this drag is not dropped.
    EXPECT_EQ(drop_files({f1, f2, f3}, 200, 150, false), 5);
    rec->location_x = 200;
    rec->location_y = 150;
    object_method(p, pdt_sym("drag_patcher_insert"), rec, nullptr, view, nullptr);
    settle(view);
    auto all = boxes();
    std::sort(all.begin(), all.end());
    // Sorted so the order of creation does not matter. Each next file's box sits 15 further on
    // both axes from 200,150: 200,150, then 215,165, then 230,180.
    EXPECT_EQ(all, (std::vector<std::string>{"newobj|* 3|230,180", "newobj|+ 1|200,150", "newobj|- 2|215,165"}));

    // The first option, taken by a plain drop: an instance of the file.
    clear_boxes();
    // A plain drop takes the first option, which makes an instance named by the file's full path.
    drop_files({f1}, 60, 70);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "newobj|" + f1 + "|60,70") << "outside the search path: the full name";
}

TEST_F(PatcherDrop, MessageNamesChooseTheirBox) {
    struct Case {
        const char *name;
        std::string expected;
    } cases[] = {
        {"int", "number|int|"}, {"float", "flonum|float|"}, {"bang", "button||"},
        {"list", "message|$1 $2|"}, {"anything", "message|$1 $2|"}, {"set", "message|set|"},
    };
    for (const Case &c : cases) {
        clear_boxes();
        ASSERT_EQ(drop_items("message", {c.name}, 50, 60), 1) << c.name;
        const auto all = boxes();
        ASSERT_EQ(all.size(), 1u) << c.name;
        // Compared up to the last '|', which leaves the drop position out.
        EXPECT_EQ(all[0].substr(0, all[0].rfind('|') + 1), c.expected) << c.name;
    }
}

// Object names dropped (a palette icon, an Explorer row): a class that
// draws itself is made at its own size, not without one, its corner where
// the drop fell; any other class becomes an object box with its name
// typed and left open for arguments.
TEST_F(PatcherDrop, ObjectNamesMakeTheirBoxes) {
    ASSERT_EQ(drop_items("object", {"closebutton"}, 40, 50), 1);
    ASSERT_EQ(boxes().size(), 1u);
    t_object *b = jpatcher_get_firstobject(p);
    EXPECT_EQ(object_classname(b), pdt_sym("closebutton"));
    t_rect r{};
    jbox_get_patching_rect(b, &r);
    EXPECT_EQ(r.x, 40);
    EXPECT_EQ(r.y, 50);
    // 13 by 13 is the class's own size, not the size an object box would get.
    EXPECT_EQ(r.width, 13);
    EXPECT_EQ(r.height, 13);
    clear_boxes();

    ASSERT_EQ(drop_items("object", {"print"}, 60, 70), 1);
    // The box stays open in the text editor; ending the edit is what makes the print object.
    ASSERT_NE(teprobe_edit_box(view), nullptr) << "the object box is open for its arguments";
    teprobe_end(view);
    settle(view);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"newobj|print|60,70"}));
    EXPECT_EQ(object_classname(jbox_get_object(jpatcher_get_firstobject(p))), pdt_sym("print"));
}

TEST_F(PatcherDrop, WhatALockedPatcherAndACodePatcherRefuse) {
    const std::string a = file("a.wav");
    object_attr_setlong(view, pdt_sym("locked"), 1);
    settle(view);
    EXPECT_EQ(drop_files({a}, 30, 30), 0) << "refused; the canvas stays interested for an unlock";
    // Still 1 while locked, so the patcher keeps its interest and can accept the drag after an
    // unlock.
    EXPECT_EQ(jpatcher_couldacceptdrag(p, rec), 1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(drop_items("module", {"mod"}, 10, 10), 1) << "a locked patcher takes modules";

    object_attr_setlong(view, pdt_sym("locked"), 0);
    // Switching the class namespace makes this a code patcher. It is set back to "box" at the end.
    object_attr_setsym(p, pdt_sym("classnamespace"), pdt_sym("dsp.quib"));
    settle(view);
    // -1 means the canvas was not interested in the file drop at all.
    EXPECT_EQ(drop_files({a}, 30, 30), -1);
    EXPECT_EQ(jpatcher_couldacceptdrag(p, rec), 0) << "an unlocked patcher";
    EXPECT_EQ(drop_items("quibdsp", {"osc.qb"}, 30, 40), 1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "newobj|quib @quib osc.qb|30,40");
    object_attr_setsym(p, pdt_sym("classnamespace"), pdt_sym("box"));
}

TEST_F(PatcherDrop, OtherFilesFoldersAndMissingItems) {
    const std::string t = file("notes.xyzzy"), js = file("ui.js");
    // A file of unknown type gets at least one option; the first makes a "read" message box.
    EXPECT_GE(drop_files({t}, 10, 20), 1);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "message|read " + t + "|10,20");
    clear_boxes();

    // A folder gives two options, and the plain drop makes a umenu.
    EXPECT_EQ(drop_files({dir}, 10, 20), 2);
    ASSERT_EQ(boxes().size(), 1u);
    // rfind at position 0 tests whether the string starts with the prefix.
    EXPECT_EQ(boxes()[0].rfind("umenu|", 0), 0u) << boxes()[0];
    clear_boxes();

    // A registered dictionary that is not there: nothing made, said once.
    kivo::test::PostCapture cap;
    EXPECT_EQ(drop_items("patcherdictionary", {"no_such_dict"}, 10, 10), 1);
    EXPECT_TRUE(boxes().empty());
    const auto said = cap.texts(POST_KIND_POST);
    EXPECT_NE(std::find(said.begin(), said.end(), "no dict for no_such_dict"), said.end());

    // A handler sent with an empty drag makes nothing.
    jdrag_new();
    // The record was reset just before, so each handler meets a drag with nothing in it.
    for (const char *h : {"drag_audiofile_sound", "drag_patcher_insert", "drag_message", "drag_javascript_jsui"})
        object_method(p, pdt_sym(h), rec, nullptr, view, nullptr);
    EXPECT_TRUE(boxes().empty());
    t_jdrag *during = nullptr;
    // After these handlers no drop is in progress, and nothing is reported through during.
    EXPECT_EQ(jpatcher_isindrop(p, &during), 0);
    EXPECT_EQ(during, nullptr);
}

TEST_F(PatcherDrop, AFileDroppedInAWindowShowsItsBoxWhereItFell) {
    // The canvas of a window on screen, as a file manager's drop reaches it.
    view = make_view(p, "jwind");
    object_method(view, pdt_sym("vis"));
    object_attr_setlong(view, pdt_sym("locked"), 0);
    settle(view);
    const std::string t = file("notes.txt");
    // A text file offers two options; the plain drop takes the text object.
    EXPECT_EQ(drop_files({t}, 120, 90), 2) << "a text object, or a message box";
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "newobj|text " + t + "|120,90");
    EXPECT_EQ(pvprobe_box_visible(view, jpatcher_get_firstobject(p)), 1);

    // Zoomed, the drop still lands in canvas units where it fell.
    clear_boxes();
    // With a zoom factor of 2, the drop still lands at the canvas coordinates given.
    object_attr_setfloat(view, pdt_sym("zoomfactor"), 2.0);
    settle(view);
    drop_files({t}, 60, 45);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "newobj|text " + t + "|60,45");
    EXPECT_EQ(dropprobe_drag_active(view), 0) << "the drop ends the drag's frame";
}

// ---- snippets

// A snippet file holding one box, with its snippet information.
std::string snippet_json(const char *boxtext, const std::string &info) {
    // One box at 30,40, 120 wide and 22 high.
    std::string j = patcher_json({BoxSpec{"obj-1", boxtext, 30, 40, 120, 22}});
    const std::string key = "\"boxes\"";
    // The "snippetinfo" entry is inserted just before the "boxes" key, so it sits in the same
    // object as the boxes.
    return j.insert(j.find(key), "\"snippetinfo\":" + info + ",");
}

TEST_F(PatcherDrop, ASnippetDroppedInAWindowLandsUpAndLeftOfThePointer) {
    view = make_view(p, "jwind");
    object_method(view, pdt_sym("vis"));
    object_attr_setlong(view, pdt_sym("locked"), 0);
    settle(view);
    pump(200);
    const std::string snip = file("printer.kivosnip", snippet_json("print", R"({"name": "printer"})"));
    EXPECT_EQ(drop_files({snip}, 200, 150), 1) << "one option: insert the snippet";
    ASSERT_EQ(boxes().size(), 1u);
    // Dropped at 200,150, the snippet's box lands 10 up and 10 left, at 190,140.
    EXPECT_EQ(boxes()[0], "newobj|print|190,140");

    // What the user sees inside the new box, right of its text, is the
    // box's background.
    t_object *bx = jpatcher_get_firstobject(p);
    long n = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(bx, pdt_sym("bgcolor"), &n, &av), KIVO_ERR_NONE);
    ASSERT_EQ(n, 4);
    // The color's atoms are taken as fractions from 0 to 1 and scaled to 0..255, rounded to the
    // nearest value.
    auto channel = [&](int i) { return static_cast<int>(atom_getfloat(av + i) * 255.0 + 0.5); };
    const int want[3] = {channel(0), channel(1), channel(2)};
    sysmem_freeptr(av);
    long at[2] = {0, 0};
    // 110 right and 11 down from the box's corner: inside the 120 by 22 box, at half its height,
    // right of the short text.
    ASSERT_EQ(dropprobe_canvas_to_screen(view, 190 + 110, 140 + 11, at), 0);
    Display *dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const unsigned long root = DefaultRootWindow(dpy);
    XCloseDisplay(dpy);
    std::optional<uint32_t> px;
    // Splits the pixel as 0xRRGGBB and accepts it when each channel is within 6 of the wanted one.
    auto close = [&] {
        if (!px) return false;
        const int got[3] = {static_cast<int>((*px >> 16) & 0xFF), static_cast<int>((*px >> 8) & 0xFF),
                            static_cast<int>(*px & 0xFF)};
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 6) return false;
        return true;
    };
    // The pixel is read again while events are pumped, until it matches or pump_until gives up;
    // the message prints the last pixel read.
    EXPECT_TRUE(pump_until([&] {
        px = kivo::test::x11_window_pixel(root, static_cast<int>(at[0]), static_cast<int>(at[1]));
        return close();
    })) << std::hex << px.value_or(0) << " vs " << want[0] << "," << want[1] << "," << want[2];
}

TEST_F(PatcherDrop, SnippetsOfCodePatchersAreRefusedByOrdinaryOnes) {
    const std::string quib = file("osc.kivosnip", snippet_json("print", R"({"name": "osc", "type": "quibaudio"})"));
    const std::string bare = file("bare.kivosnip", patcher_json({BoxSpec{"obj-1", "print", 30, 40, 60, 22}}));
    const std::string broken = file("broken.kivosnip", "{\"patcher\": {\"snippetinfo\": ");
    for (const std::string &f : {quib, bare, broken}) {
        // Either 0 (refused) or -1 (not interested) is accepted; in both cases nothing may be
        // added.
        EXPECT_LE(drop_files({f}, 100, 100), 0) << f;
        EXPECT_TRUE(boxes().empty()) << f << ": a refused snippet adds nothing";
    }

    // Each kind of patcher takes its own kind of snippet; the answer is
    // remembered for the same patcher and file.
    const std::string video = file("v.kivosnip", snippet_json("print", R"({"type": "quibvoxim"})"));
    const std::string pexo = file("x.kivosnip", snippet_json("print", R"({"type": "pexo"})"));
    const std::string plain = file("p.kivosnip", snippet_json("print", R"({"name": "p"})"));
    struct Case {
        const char *classnamespace;
        const std::string *file;
        long accepted;
    } cases[] = {
        {"box", &quib, 0},      {"box", &video, 0},      {"box", &pexo, 1},      {"box", &plain, 1},
        {"dsp.quib", &quib, 1}, {"dsp.quib", &video, 0}, {"dsp.quib", &plain, 0},
        {"vxm.quib", &quib, 0}, {"vxm.quib", &video, 1}, {"vxm.quib", &pexo, 0},
    };
    for (const Case &c : cases) {
        // The namespace is set on the struct directly, so each case asks the same patcher under a
        // different kind.
        reinterpret_cast<t_jpatcher *>(p)->classnamespace = pdt_sym(c.classnamespace);
        t_jdrag *drag = jdrag_new();
        auto *it = static_cast<PdtItem *>(object_alloc(s_pdt_item));
        it->dragrole = pdt_sym("snippetfile");
        it->name = pdt_sym(c.file->c_str());
        items.push_back(&it->ob);
        jdrag_addsource(drag, &it->ob, nullptr);
        // Two questions for the same patcher and file must cost one snippet lookup: the second is
        // answered from the cache.
        const long reads = snippet_lookupcount();
        EXPECT_EQ(jpatcher_wantsdrag_snippet(p, drag, nullptr), c.accepted) << c.classnamespace << " " << *c.file;
        EXPECT_EQ(jpatcher_wantsdrag_snippet(p, drag, nullptr), c.accepted);
        EXPECT_EQ(snippet_lookupcount(), reads + 1) << "the second question is answered from memory";
    }
    reinterpret_cast<t_jpatcher *>(p)->classnamespace = pdt_sym("box");
    // Restores the namespace and empties the snippet caches, so their answers do not outlive this
    // test.
    snippet_clearcaches();
}

TEST_F(PatcherDrop, SnippetInformationOfTheChosenBoxes) {
    p = load(patcher_json({BoxSpec{"obj-1", "+ 1", 10, 10, 50, 22}, BoxSpec{"obj-2", "midiin", 10, 50, 50, 22},
                           BoxSpec{"obj-3", "+ 2", 100, 10, 50, 22}}));
    ASSERT_NE(p, nullptr);
    view = make_view(p);
    settle(view);
    auto text = [](t_dictionary *d, const char *key) {
        const char *v = nullptr;
        return dictionary_getstring(d, pdt_sym(key), &v) == KIVO_ERR_NONE && v ? std::string(v) : "<none>";
    };
    // Every box: classes once each, in the order met; the midi word.
    t_dictionary *info = dictionary_new();
    // With no selection given, every box is described.
    ASSERT_EQ(jpatcher_getsnippetinfo(p, view, info, 0, nullptr), 0);
    // Two "+" boxes still give "+" only once, followed by midiin in the order met.
    EXPECT_EQ(text(info, "objects"), "+, midiin");
    EXPECT_EQ(text(info, "tags"), "midi");
    EXPECT_EQ(text(info, "name"), "Untitled Snippet (from untitled patcher)") << "loaded from text: no file name";
    const std::string all = text(info, "description");
    // The boxes span x from 10 to 150, so the description starts with a width of 140.
    EXPECT_EQ(all.rfind("140 x ", 0), 0u) << all;
    EXPECT_NE(all.find(", containing 3 objects"), std::string::npos) << all;
    EXPECT_FALSE(dictionary_hasentry(info, pdt_sym("type")));
    EXPECT_EQ(text(info, "image").rfind("iVBORw0KGgo", 0), 0u) << "a PNG image";
    // One box of the selection; what the user wrote is kept, "objects"
    // and "image" are made again.
    object_free(info);
    info = dictionary_new();
    dictionary_appendsym(info, pdt_sym("name"), pdt_sym("Mine"));
    dictionary_appendsym(info, pdt_sym("tags"), pdt_sym("kept"));
    dictionary_appendsym(info, pdt_sym("objects"), pdt_sym("stale"));
    dictionary_appendsym(info, pdt_sym("type"), pdt_sym("quibaudio"));
    t_atom one;
    atom_setobj(&one, box(p, "obj-3"));
    // Only obj-3 is passed. The user's name and tags survive, while the stale objects value and
    // the type entry are replaced or removed.
    jpatcher_getsnippetinfo(p, view, info, 1, &one);
    EXPECT_EQ(text(info, "name"), "Mine");
    EXPECT_EQ(text(info, "tags"), "kept");
    EXPECT_EQ(text(info, "objects"), "+");
    const std::string one_box = text(info, "description");
    // One box of width 50 gives a width of 50.
    EXPECT_EQ(one_box.rfind("50 x ", 0), 0u) << one_box;
    // 21 is the length of ", containing 1 object", so the description must end exactly there.
    EXPECT_EQ(one_box.substr(one_box.size() - 21), ", containing 1 object") << one_box;
    EXPECT_FALSE(dictionary_hasentry(info, pdt_sym("type"))) << "an ordinary patcher's snippet has no type";
    object_free(info);
}

TEST_F(PatcherDrop, ASnippetOfOneCommentBoxSavedAndReadBack) {
    // The externals folder is added to the search path once per process, so the comment box class
    // can be found.
    static const bool found = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        if (path_frompathname(KIVO_BOX_EXTERNALS_DIR, &folder, file) != 0) return false;
        path_addsearchpath(folder, 0);
        return true;
    }();
    ASSERT_TRUE(found);
    p = load(patcher_json({BoxSpec{"obj-1", "hello", 20, 20, 80, 20, 1, 0, "", "comment"}}));
    ASSERT_NE(p, nullptr);
    view = make_view(p);
    settle(view);
    ASSERT_EQ(object_classname(jbox_get_object(jpatcher_get_firstobject(p))), pdt_sym("comment"));
    // A patcher holding snippet information completes it when it is saved.
    reinterpret_cast<t_jpatcher *>(p)->snippetinfo = dictionary_new();
    t_dictionary *saved = dictionary_new();
    object_method(p, pdt_sym("appendtodictionary"), saved);
    t_object *pd = nullptr, *si = nullptr;
    ASSERT_EQ(dictionary_getdictionary(saved, pdt_sym("patcher"), &pd), KIVO_ERR_NONE);
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(pd), pdt_sym("snippetinfo"), &si),
              KIVO_ERR_NONE);
    const char *objects = nullptr, *description = nullptr, *copied = nullptr;
    dictionary_getstring(reinterpret_cast<t_dictionary *>(si), pdt_sym("objects"), &objects);
    ASSERT_NE(objects, nullptr);
    EXPECT_STREQ(objects, "comment");
    dictionary_getstring(reinterpret_cast<t_dictionary *>(si), pdt_sym("description"), &description);
    ASSERT_NE(description, nullptr);
    EXPECT_NE(std::string(description).find(", containing 1 object"), std::string::npos) << description;
    ASSERT_EQ(dictionary_getstring(reinterpret_cast<t_dictionary *>(pd), pdt_sym("description"), &copied),
              KIVO_ERR_NONE)
        << "the description reaches the patcher too";
    EXPECT_STREQ(copied, description);
    EXPECT_FALSE(dictionary_hasentry(reinterpret_cast<t_dictionary *>(si), pdt_sym("type")));
    object_free(saved);
}

TEST_F(PatcherDrop, SelectedBoxesSavedAsASnippetAndPastedBack) {
    p = load(patcher_json({BoxSpec{"obj-1", "+ 1", 10, 10, 50, 22}, BoxSpec{"obj-2", "print", 40, 60, 60, 22}}));
    ASSERT_NE(p, nullptr);
    view = make_view(p);
    object_attr_setlong(view, pdt_sym("locked"), 0);
    settle(view);
    t_atom one;
    atom_setobj(&one, box(p, "obj-2"));
    ASSERT_EQ(pvprobe_select_boxes(view, 1, &one), 0);
    long id = -5;
    // An empty name, a name climbing to the parent folder and a name with a slash are each refused
    // with -1.
    for (const char *bad : {"", "../out", "a/b"}) EXPECT_EQ(patcherview_savesnippetwithname(view, bad, 0, &id), -1);
    EXPECT_EQ(patcherview_savesnippetwithname(view, "kivo-test printer", 0, &id), 0);
    const short folder = snippet_getuserfolder();
    ASSERT_NE(folder, 0);
    char full[KIVO_PATH_MAX], native[KIVO_PATH_MAX];
    ASSERT_EQ(path_topathname(folder, "kivo-test printer.kivosnip", full), 0);
    ASSERT_EQ(path_nameconform(full, native, PATH_STYLE_NATIVE, PATH_TYPE_PATH), 0);
    EXPECT_EQ(snippet_pathisreadonly(folder), 0) << "the user's own snippets";

    // Dropped on the patcher, the saved snippet brings back only the
    // selected box, where it fell.
    clear_boxes();
    // The saved snippet offers one option, and its box lands 10 up and 10 left of 300,200, at
    // 290,190. Only the selected print box comes back.
    EXPECT_EQ(drop_files({native}, 300, 200), 1);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"newobj|print|290,190"}));
    t_dictionary *d = nullptr;
    ASSERT_EQ(dictionary_read("kivo-test printer.kivosnip", folder, &d), KIVO_ERR_NONE);
    t_object *pd = nullptr, *si = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, pdt_sym("patcher"), &pd), KIVO_ERR_NONE);
    ASSERT_EQ(dictionary_getdictionary(reinterpret_cast<t_dictionary *>(pd), pdt_sym("snippetinfo"), &si),
              KIVO_ERR_NONE);
    const char *name = nullptr, *objects = nullptr;
    dictionary_getstring(reinterpret_cast<t_dictionary *>(si), pdt_sym("name"), &name);
    dictionary_getstring(reinterpret_cast<t_dictionary *>(si), pdt_sym("objects"), &objects);
    EXPECT_STREQ(name, "kivo-test printer");
    EXPECT_STREQ(objects, "print");
    object_free(d);
    // The file is deleted and the caches emptied, so later runs do not find this snippet.
    path_deletefile("kivo-test printer.kivosnip", folder);
    snippet_clearcaches();
}

} // namespace
