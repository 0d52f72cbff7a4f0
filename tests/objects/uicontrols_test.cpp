// The control boxes shipped as externals ("number.kvo", "flonum.kvo",
// "toggle.kvo", "button.kvo", "slider.kvo"), found along the search path as
// any run finds them: what each does with its input (clamping, whole
// numbers, silent "set"), the pieces of logic they share, their saved
// attributes read back, and the patcher's old creation messages.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "boxes/jbox_internal.h"
#include "files/loading_internal.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "uicontrols_catch.h"

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;

using kivo::test::uicontrols::setup_once;
using kivo::test::uicontrols::value_of;
// A reference to the one record that every uicatch instance appends to; it outlives each test and
// each box, so tests clear it before the messages whose output they compare.
std::vector<std::string> &g_caught = kivo::test::uicontrols::caught();

// A patcher holding one control box (class and extra saved keys) whose
// outlet feeds a catcher.
t_object *patch_with(const std::string &cls, const std::string &extra) {
    // The control box's extra keys are spliced in just before its closing braces, so they must
    // begin with a comma: cls "number" with extra `,"maximum":2.7` yields
    // `..."numoutlets":1,"maximum":2.7}}`. The one patchline joins outlet 0 of obj-1 to inlet 0 of
    // obj-2.
    const std::string json = R"({"patcher":{"fileversion":1,"rect":[0,0,400,300],"boxes":[)"
                             R"({"box":{"id":"obj-1","kivoclass":")" +
                             cls + R"(","patching_rect":[10,10,40,40],"numinlets":1,"numoutlets":1)" + extra +
                             R"(}},{"box":{"id":"obj-2","kivoclass":"newobj","text":"uicatch",)"
                             R"("patching_rect":[10,80,60,22],"numinlets":1,"numoutlets":0}}],)"
                             R"("lines":[{"patchline":{"source":["obj-1",0],"destination":["obj-2",0]}}]}})";
    // May give null when loading fails; make() and first_box() both accept that.
    return static_cast<t_object *>(
        jpatcher_load_frombuffer("uicontrols", 0, json.c_str(), static_cast<long>(json.size()), 0, nullptr));
}

// The control box: the one that is not the catcher's object box.
t_object *first_box(t_object *p) {
    // The catcher is an object box of class "newobj", so the first box of any other class is the
    // control; a null patcher gives null.
    for (t_object *b = p ? jpatcher_get_firstobject(p) : nullptr; b; b = jbox_get_nextobject(b))
        if (object_classname(b) != gensym("newobj")) return b;
    return nullptr;
}

// A message as message text: "int 5", "set 3", "bang", "list 3 4".
void send(t_object *box, const std::string &text) {
    t_atom *av = nullptr;
    long ac = 0;
    // Three shapes are handled. A leading number becomes the selector "int" or "float" and every
    // atom is sent, so "5" sends int 5. A leading "int" or "float" word is dropped and the rest is
    // sent. Any other first word is the selector and the rest are its arguments, so "list 3 4"
    // sends list with 3 and 4, and "set" alone sends set with no atoms.
    ASSERT_EQ(atom_setparse(&ac, &av, text.c_str()), 0) << text;
    t_symbol *sel = atom_getsym(av);
    if (atom_gettype(av) == AT_LONG) sel = S("int");
    if (atom_gettype(av) == AT_FLOAT) sel = S("float");
    if (sel == S("int") || sel == S("float"))
        object_method_typed(jbox_get_object(box), sel, atom_gettype(av) == AT_SYM ? ac - 1 : ac,
                            atom_gettype(av) == AT_SYM ? av + 1 : av, nullptr);
    else
        object_method_typed(jbox_get_object(box), sel, ac - 1, av + 1, nullptr);
    // The parsed atoms were allocated by atom_setparse and are released here, once the message has
    // been delivered.
    sysmem_freeptr(av);
}

class UiControls : public ::testing::Test {
protected:
    // setup_once registers uicatch and the search path a single time per process; the record is
    // cleared so nothing from an earlier test remains.
    void SetUp() override {
        setup_once();
        g_caught.clear();
    }
    void TearDown() override {
        for (t_object *p : patchers) object_free(p);
    }
    // The patcher is kept for TearDown even when no control box is found in it, so it is freed
    // either way.
    t_object *make(const std::string &cls, const std::string &extra = "") {
        t_object *p = patch_with(cls, extra);
        if (p) patchers.push_back(p);
        return first_box(p);
    }
    std::vector<t_object *> patchers;
};

// A row of the input table: the messages are sent in order, then the outlet's record and the value
// afterwards are compared.
struct InputCase {
    const char *cls;
    const char *attrs; // saved keys, with a leading comma
    std::vector<const char *> messages;
    std::vector<std::string> sent; // what the outlet sent, in order
    const char *value;             // the value afterwards ("": none to read)
};

TEST_F(UiControls, InputSetsClampsAndSends) {
    // "set" changes the value without sending and "bang" resends it. A number drops a float's
    // fraction toward zero. A toggle sends 1 for any nonzero input and flips on bang. A default
    // slider holds 0 to 127. With size 10 and min 5 it holds 5 to 14, so 100 gives 14 and 0 gives
    // 5. A button answers every message with bang.
    const InputCase cases[] = {
        {"number", "", {"int 5", "float 7.9", "float -7.9"}, {"i 5", "i 7", "i -7"}, "-7"},
        {"number", "", {"set 9", "bang"}, {"i 9"}, "9"},
        {"number", "", {"list 3 4"}, {"i 3"}, "3"},
        {"number", R"(,"minimum":0,"maximum":100)", {"int 150", "int -5", "set 1000"}, {"i 100", "i 0"}, "100"},
        // Integer bounds of a "number" are whole: 2.7 counts as 2.
        {"number", R"(,"maximum":2.7)", {"int 5"}, {"i 2"}, "2"},
        {"number", "", {"float 99999999999999999999999.0"}, {"i 9200000000000000000"}, "9200000000000000000"},
        {"flonum", "", {"float 2.5", "int 3", "set 0.125"}, {"f 2.5", "f 3.0"}, "0.125"},
        {"flonum", R"(,"minimum":3.5,"maximum":4.25)", {"float 2.5", "float 9"}, {"f 3.5", "f 4.25"}, "4.25"},
        {"toggle", "", {"int 5", "int 0", "float 0.5", "bang"}, {"i 1", "i 0", "i 1", "i 0"}, "0"},
        {"toggle", "", {"set 7", "bang", "set 0"}, {"i 0"}, "0"},
        {"toggle", "", {"int -3"}, {"i 1"}, "1"},
        {"slider", "", {"int 300", "int -1", "float 64.9", "bang"}, {"i 127", "i 0", "i 64", "i 64"}, "64"},
        {"slider", R"(,"size":10,"min":5)", {"int 100", "int 0", "set 7"}, {"i 14", "i 5"}, "7"},
        {"button", "", {"bang", "int 3", "float 1.5", "list 1 2", "foo bar"}, {"bang", "bang", "bang", "bang", "bang"},
         ""},
    };
    for (const InputCase &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + c.attrs + " " + c.messages.front());
        t_object *box = make(c.cls, c.attrs);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(object_classname(jbox_get_object(box)), S(c.cls)) << "the external was not found";
        // Cleared after the box is made, so only what the listed messages caused is compared.
        g_caught.clear();
        for (const char *m : c.messages) send(box, m);
        EXPECT_EQ(g_caught, c.sent);
        // A button has no value to read, which is why its row gives "".
        if (*c.value) EXPECT_EQ(value_of(box), c.value);
    }
}

TEST_F(UiControls, BadInputIsRefusedAndChangesNothing) {
    kivo::test::PostCapture posts;
    for (const char *cls : {"number", "flonum", "toggle", "slider"}) {
        SCOPED_TRACE(cls);
        t_object *box = make(cls);
        ASSERT_NE(box, nullptr);
        // A known value first, so a refused "set" can be seen to leave it unchanged; flonum shows
        // 1 as "1.0", as format_float prints it.
        send(box, "set 1");
        g_caught.clear();
        send(box, "set");
        send(box, "set foo");
        EXPECT_TRUE(g_caught.empty());
        EXPECT_EQ(value_of(box), std::string(cls) == "flonum" ? "1.0" : "1");
    }
    const auto errors = posts.texts(1);
    // Two bad messages to each of the four classes give at least 8 texts.
    EXPECT_GE(errors.size(), 8u);
}

TEST_F(UiControls, ChangedBoundsPullTheValueInWithoutSending) {
    t_object *box = make("number");
    send(box, "int 50");
    g_caught.clear();
    t_atom a = L(10);
    // Lowering the maximum below the held 50 moves the value to 10, yet nothing reaches the
    // outlet.
    object_attr_setvalueof(jbox_get_object(box), S("maximum"), 1, &a);
    EXPECT_EQ(value_of(box), "10");
    EXPECT_TRUE(g_caught.empty());
    // No atom: no bound any more.
    object_attr_setvalueof(jbox_get_object(box), S("maximum"), 0, nullptr);
    send(box, "int 500");
    EXPECT_EQ(g_caught, std::vector<std::string>{"i 500"});

    t_object *slider = make("slider");
    send(slider, "set 100");
    a = L(50);
    // With min 0 and size 50 the top value is 49, so the held 100 comes down to it.
    object_attr_setvalueof(jbox_get_object(slider), S("size"), 1, &a);
    EXPECT_EQ(value_of(slider), "49");
    a = L(0);
    object_attr_setvalueof(jbox_get_object(slider), S("size"), 1, &a);
    // A size of 0 is raised to 1.
    EXPECT_EQ(object_attr_getlong(jbox_get_object(slider), S("size")), 1) << "a range of at least one step";
    // Huge ranges stay inside the integers: the top end is reachable and exact.
    a = L(std::numeric_limits<t_atom_long>::max());
    // Min is set before size, both to the largest long, and then the largest long is sent as
    // input.
    object_attr_setvalueof(jbox_get_object(slider), S("min"), 1, &a);
    object_attr_setvalueof(jbox_get_object(slider), S("size"), 1, &a);
    g_caught.clear();
    send(slider, "int 9223372036854775807");
    EXPECT_EQ(g_caught, std::vector<std::string>{"i " + std::to_string((1LL << 40) + (1LL << 32) - 1)});
}

// Saved attributes come back; unset bounds and default ranges are not
// written at all.
TEST_F(UiControls, AttributesAreSavedAndReadBack) {
    struct Case {
        const char *cls, *attrs;
        std::vector<const char *> present, absent;
    } cases[] = {
        {"number", R"(,"minimum":-4,"maximum":12)", {"minimum", "maximum"}, {}},
        {"number", "", {}, {"minimum", "maximum"}},
        {"flonum", R"(,"maximum":0.75)", {"maximum"}, {"minimum"}},
        {"slider", R"(,"size":200,"min":10)", {"size", "min"}, {}},
        {"slider", "", {}, {"size", "min"}},
        {"button", R"(,"blinktime":400)", {"blinktime"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cls) + c.attrs);
        t_object *box = make(c.cls, c.attrs);
        ASSERT_NE(box, nullptr);
        t_dictionary *d = dictionary_new();
        // The control's object is handed over as its box, and it writes its saved keys into the
        // new dictionary.
        jbox_appendtodictionary(reinterpret_cast<t_jbox *>(jbox_get_object(box)), d);
        for (const char *k : c.present) EXPECT_TRUE(dictionary_hasentry(d, S(k))) << k;
        for (const char *k : c.absent) EXPECT_FALSE(dictionary_hasentry(d, S(k))) << k;
        // Read back into a new box: the same values.
        t_jsonwriter *w = jsonwriter_new();
        jsonwriter_writedictionary(w, d);
        t_handle h = nullptr;
        jsonwriter_getoutput(w, &h);
        // An empty handle leaves the text empty, and the brace search below then fails its
        // assertion.
        std::string text = h && *h ? *h : "";
        object_free(w);
        object_free(d);
        const size_t open = text.find('{');
        ASSERT_NE(open, std::string::npos);
        // Only the outermost braces are stripped, so the dictionary's keys become extra keys for a
        // new box: `{"minimum":-4,"maximum":12}` becomes `"minimum":-4,"maximum":12`.
        text = text.substr(open + 1, text.rfind('}') - open - 1);
        t_object *again = make(c.cls, "," + text);
        ASSERT_NE(again, nullptr);
        for (const char *k : c.present) {
            long a1 = 0, a2 = 0;
            t_atom *v1 = nullptr, *v2 = nullptr;
            object_attr_getvalueof(jbox_get_object(box), S(k), &a1, &v1);
            object_attr_getvalueof(jbox_get_object(again), S(k), &a2, &v2);
            // Each saved attribute holds one atom. Comparing them as floats covers integer and
            // float attributes alike.
            ASSERT_EQ(a1, 1) << k;
            ASSERT_EQ(a2, 1) << k;
            EXPECT_EQ(atom_getfloat(v1), atom_getfloat(v2)) << k;
            sysmem_freeptr(v1);
            sysmem_freeptr(v2);
        }
    }
}

// The patcher's old creation messages make the boxes with their old
// geometry: left, top, then a size (square boxes) or width and height.
TEST_F(UiControls, OldCreationMessagesMakeTheBoxes) {
    // The toggle patcher only serves as the receiver of the creation messages; it is kept so that
    // TearDown frees it.
    t_object *p = patch_with("toggle", "");
    ASSERT_NE(p, nullptr);
    patchers.push_back(p);
    struct Case {
        const char *sel;
        std::vector<t_atom> args;
        t_rect rect;
        double fontsize; // 0: not checked
    } cases[] = {
        {"toggle", {L(40), L(60), L(20), L(0)}, {40, 60, 20, 20}, 0},
        {"button", {L(5), L(6), L(30)}, {5, 6, 30, 30}, 0},
        {"slider", {L(100), L(50), L(15), L(128)}, {100, 50, 15, 128}, 0},
        {"number", {L(50), L(120), L(35), L(9)}, {50, 120, 35, 22}, 9},
        {"flonum", {L(1), L(2)}, {1, 2, 50, 22}, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.sel);
        // The creation message goes to the patcher itself, with the class name as the selector.
        auto *made = static_cast<t_object *>(typedmess(p, S(c.sel), static_cast<short>(c.args.size()), c.args.data()));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(object_classname(jbox_get_object(made)), S(c.sel));
        t_rect r{};
        jbox_get_patching_rect(made, &r);
        EXPECT_EQ(r.x, c.rect.x);
        EXPECT_EQ(r.y, c.rect.y);
        EXPECT_EQ(r.width, c.rect.width);
        EXPECT_EQ(r.height, c.rect.height);
        if (c.fontsize > 0) EXPECT_EQ(jbox_get_fontsize(made), c.fontsize);
    }
}

TEST(UiControlLogic, FloatDisplay) {
    const std::pair<double, const char *> cases[] = {
        {0, "0.0"}, {1, "1.0"}, {-0.0, "0.0"}, {0.25, "0.25"}, {-3.14159265, "-3.141593"},
        {2.5e12, "2.5e+12"}, {1e-7, "1e-07"}, {123456.5, "123456.5"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(kivo_ui::format_float(v), text) << v;
    // Fewer decimals for a narrow box: rounded, and a point left at none.
    const std::tuple<double, int, const char *> narrow[] = {
        {3.14159, 2, "3.14"}, {2.999, 2, "3.0"}, {3.9, 0, "3."}, {-0.4, 0, "0."}, {-0.001, 1, "0.0"},
    };
    for (auto [v, decimals, text] : narrow) EXPECT_EQ(kivo_ui::format_float(v, decimals), text) << v;
}

TEST(UiControlLogic, TypedEntry) {
    using kivo_ui::accepts_char;
    // Arguments are the text typed so far, the new character, and whether the box takes floats.
    EXPECT_TRUE(accepts_char("", '-', false));
    EXPECT_FALSE(accepts_char("1", '-', false)) << "a minus only first";
    EXPECT_FALSE(accepts_char("1", '.', false)) << "no point in an integer box";
    EXPECT_TRUE(accepts_char("1", '.', true));
    EXPECT_FALSE(accepts_char("1.5", '.', true)) << "one point";
    EXPECT_FALSE(accepts_char("", 'a', true));
    double v = 0;
    EXPECT_TRUE(kivo_ui::parse_entry("-12.5", &v));
    EXPECT_EQ(v, -12.5);
    // An entry with no digit, even one with a sign or a point, is refused.
    for (const char *bad : {"", "-", ".", "-."}) EXPECT_FALSE(kivo_ui::parse_entry(bad, &v)) << bad;
}

TEST(UiControlLogic, SliderPositions) {
    using kivo_ui::slider_value_at;
    // A 128-step range over a 100-unit track: the ends, the middle, beyond.
    EXPECT_EQ(slider_value_at(0, 100, 0, 128), 0);
    // The top of a 128-step range from 0 is 127, min plus size less one.
    EXPECT_EQ(slider_value_at(100, 100, 0, 128), 127);
    EXPECT_EQ(slider_value_at(50, 100, 0, 128), 64);
    EXPECT_EQ(slider_value_at(-20, 100, 0, 128), 0);
    EXPECT_EQ(slider_value_at(500, 100, 0, 128), 127);
    // Halfway along a range of 11 values from 10 lands on 15.
    EXPECT_EQ(slider_value_at(50, 100, 10, 11), 15);
    EXPECT_EQ(slider_value_at(50, 0, 3, 10), 3) << "a track of no length";
    EXPECT_EQ(kivo_ui::slider_fraction(127, 0, 128), 1.0);
    // A one-step range sits at fraction 0 for its only value.
    EXPECT_EQ(kivo_ui::slider_fraction(5, 5, 1), 0.0);
}

} // namespace
