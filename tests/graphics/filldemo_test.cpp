// The "filldemo" box: its fill drawn into a surface and read back, its
// attributes, and the drags of its handles through its mouse methods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../boxes/box_support.h"
#include "objects/filldemo_internal.h"
#include "graphics/jfill_internal.h"
#include "graphics_support.h"
#include "prefs/styles.h"

namespace kb = kivo::test::boxes;
using namespace kivo::test::graphics;
using kivo::test::F;
using kivo::test::S;

namespace {

// A client that keeps the names of the notifications it hears.
struct Watch {
    t_object ob;
    // Points at a vector owned by the test; the watch only appends to it, so the vector must
    // outlive the attachment.
    std::vector<std::string> *heard;
};

// Keeps only names that start with fill_dictionary (rfind at position 0 is a prefix test), so
// other notifications from the box cannot disturb the exact sequences the drag test compares.
void watch_notify(Watch *w, t_symbol *, t_symbol *msg, void *, void *) {
    if (msg && std::string(msg->name).rfind("fill_dictionary", 0) == 0) w->heard->push_back(msg->name);
}

t_class *watch_class() {
    // Built and registered once, on first use, by the static lambda, so several tests can allocate
    // watches without registering the class twice.
    static t_class *c = [] {
        t_class *k = class_new("kvt_fillwatch", nullptr, nullptr, sizeof(Watch), nullptr, 0);
        // Registered as notify so that, once attached, the box's notifications reach watch_notify.
        class_addmethod(k, kivo::test::as_method(watch_notify), "notify", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// A black-to-white gradient running left to right across the box.
t_dictionary *left_to_right() {
    // pt1 (0,0.5) and pt2 (1,0.5) are fractions of the box, so in the 40-pixel test box they sit
    // at (0,20) and (40,20).
    return kb::json(R"({"type":"gradient","color1":[0,0,0,1],"color2":[1,1,1,1],"pt1":[0,0.5],"pt2":[1,0.5]})");
}

// True when every colour channel is within tol of grey and the pixel is fully opaque; for example
// (120,130,125,255) is near 128 at the default 12, but any pixel with alpha 254 is not.
bool near(Px got, int grey, int tol = 12) {
    return std::abs(got.r - grey) <= tol && std::abs(got.g - grey) <= tol && std::abs(got.b - grey) <= tol &&
           got.a == 255;
}

class FillDemo : public kb::BoxTest {
protected:
    void SetUp() override {
        kb::BoxTest::SetUp();
        // Styles are initialised after the base setup and before any box is made, since bgcolor is
        // read through the bgfillcolor style.
        style_initclass();
    }
    // The default 40x40 rectangle matches the surfaces paint() makes, so a fraction of the box
    // maps to pixels by a factor of 40.
    t_object *demo(const char *json = R"({"patching_rect":[0,0,40,40]})") {
        t_jbox *b = make(json, nullptr, "filldemo");
        // Null when make() fails, so a test can assert on it.
        return b ? &b->b_ob : nullptr;
    }
    static void set_fill(t_object *x, t_dictionary *d) {
        t_atom a;
        atom_setobj(&a, d);
        object_attr_setvalueof(x, S("bgcolor"), 1, &a);
        // The dictionary is freed straight after the set, so callers hand it over and must not use
        // it again.
        object_free(d);
    }
    static Surface paint(t_object *x) {
        Surface s = argb(40, 40);
        // The context is declared after the surface, so it is destroyed first, before the surface
        // is returned.
        Context g(jgraphics_create(s.get()));
        filldemo_paint(x, g.get());
        return s;
    }
    static std::vector<double> floats(t_object *x, const char *attr) {
        long ac = 0;
        t_atom *av = nullptr;
        std::vector<double> out;
        // getvalueof returns 0 on success; on failure the vector stays empty, so a size check
        // catches a missing attribute.
        if (!object_attr_getvalueof(x, S(attr), &ac, &av))
            for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
        // av starts null, so it is freed only if the getter filled it in.
        if (av) sysmem_freeptr(av);
        return out;
    }
};

TEST_F(FillDemo, NeedsABoxDictionaryAndFollowsTheStyleFill) {
    // Made without a box dictionary the object is refused, yet an empty dictionary is enough.
    EXPECT_EQ(object_new_typed(S("box"), S("filldemo"), 0, nullptr), nullptr);
    t_object *x = demo("{}");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_attr_getlong(x, S("editmode")), 0);
    EXPECT_TRUE(object_attr_getfill(x, S("bgcolor")));
    EXPECT_EQ(object_attr_stylemapname(x, S("bgcolor")), S("bgfillcolor"));
}

// Out of edit mode the box is its fill; in edit mode the handles of both
// points (white, dark outline while inside the box) sit on the line.
TEST_F(FillDemo, PaintsTheFillAndInEditModeItsHandles) {
    t_object *x = demo();
    set_fill(x, left_to_right());
    Surface plain = paint(x);
    // On row y=20, x=1 is near the black end and x=38 near the white end; at x=20, halfway along
    // the gradient, the grey is about 128 on any row.
    EXPECT_TRUE(near(pixel(plain.get(), 1, 20), 0, 16)) << pixel(plain.get(), 1, 20);
    EXPECT_TRUE(near(pixel(plain.get(), 38, 20), 255, 16)) << pixel(plain.get(), 38, 20);
    EXPECT_TRUE(near(pixel(plain.get(), 20, 5), 128, 16)) << pixel(plain.get(), 20, 5);

    object_attr_setlong(x, S("editmode"), 1);
    Surface edit = paint(x);
    // pt1 lies at (0,20), so pixel (1,20) falls inside its white handle.
    EXPECT_EQ(pixel(edit.get(), 1, 20), (Px{255, 255, 255, 255})) << "inside pt1's handle";
    EXPECT_TRUE(near(pixel(edit.get(), 0, 16), 64, 20)) << pixel(edit.get(), 0, 16) << " pt1's dark outline";
    // The proportion handle sits at the middle of the line, (20,20).
    EXPECT_TRUE(near(pixel(edit.get(), 20, 20), 204, 8)) << pixel(edit.get(), 20, 20) << " the proportion handle";
    EXPECT_TRUE(near(pixel(edit.get(), 12, 20), 204, 8)) << pixel(edit.get(), 12, 20) << " the line";
    EXPECT_TRUE(near(pixel(edit.get(), 20, 5), 128, 16)) << "the fill away from the line";
}

TEST_F(FillDemo, PointsAngleAndProportionAttributes) {
    t_object *x = demo();
    set_fill(x, left_to_right());
    // pt1 to pt2 runs left to right, which reads as angle 0.
    EXPECT_NEAR(object_attr_getfloat(x, S("angle")), 0, 1e-9);

    // (0,0) to (1,1) runs down and to the right; with y growing downward that is 315 degrees.
    t_atom pts[4] = {F(0), F(0), F(1), F(1)};
    ASSERT_EQ(object_attr_setvalueof(x, S("points"), 4, pts), 0);
    EXPECT_NEAR(object_attr_getfloat(x, S("angle")), 315, 1e-9);
    t_fillspec spec{};
    ASSERT_EQ(object_attr_getfillspec(x, S("bgcolor"), &spec), 0);
    EXPECT_EQ(spec.haspoints, 1);
    EXPECT_DOUBLE_EQ(spec.pt2y, 1);
    // Three values are refused with -1.
    EXPECT_EQ(object_attr_setvalueof(x, S("points"), 3, pts), -1) << "exactly four values";

    // Setting the angle rewrites the points: 90 puts pt1 at x 0.5, y 0.95 and pt2 at y 0.05,
    // centred and inset 0.05 from the edges.
    object_attr_setfloat(x, S("angle"), 90);
    const std::vector<double> p = floats(x, "points");
    ASSERT_EQ(p.size(), 4u);
    EXPECT_NEAR(p[0], 0.5, 1e-9);
    EXPECT_NEAR(p[1], 0.95, 1e-9); // 90 runs bottom to top
    EXPECT_NEAR(p[3], 0.05, 1e-9);

    object_attr_setfloat(x, S("proportion"), 0.3);
    ASSERT_EQ(object_attr_getfillspec(x, S("bgcolor"), &spec), 0);
    EXPECT_DOUBLE_EQ(spec.proportion, 0.3);
}

// Dragging pt2 out past the right edge keeps the point where the mouse
// went, draws its handle on the right border with the light outline, and
// tells the clients at each step.
TEST_F(FillDemo, DraggingAPointOutOfTheBox) {
    t_object *x = demo();
    set_fill(x, left_to_right());
    object_attr_setlong(x, S("editmode"), 1);
    std::vector<std::string> heard;
    // Attached with the box as its server, so the box's notifications reach watch_notify.
    auto *w = static_cast<Watch *>(object_alloc(watch_class()));
    w->heard = &heard;
    object_attach_byptr_register(w, x, S("box"));

    // (39,21) is within reach of pt2's handle at (40,20), so this press picks pt2.
    filldemo_mousedown(x, nullptr, t_pt{39, 21}, 0);
    filldemo_mousedrag(x, nullptr, t_pt{50, 20}, 0);
    // The release point moves the point too: 60/40 gives pt2 an x of 1.5 and 20/40 a y of 0.5,
    // though that lies outside the box.
    filldemo_mouseup(x, nullptr, t_pt{60, 20}, 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"fill_dictionary_drag_start", "fill_dictionary_changed",
                                               "fill_dictionary_changed", "fill_dictionary_drag_end"}));
    const std::vector<double> p = floats(x, "points");
    ASSERT_EQ(p.size(), 4u);
    EXPECT_DOUBLE_EQ(p[2], 1.5);
    EXPECT_DOUBLE_EQ(p[3], 0.5);

    Surface s = paint(x);
    // The handle of a point outside the box is drawn on the border at x 39, with the light
    // outline.
    EXPECT_TRUE(near(pixel(s.get(), 39, 16), 217, 20)) << pixel(s.get(), 39, 16) << " light outline on the border";
    EXPECT_TRUE(near(pixel(s.get(), 0, 16), 64, 20)) << pixel(s.get(), 0, 16) << " pt1 still inside";

    // A press away from every handle drags nothing.
    heard.clear();
    // (20,35) is away from both point handles and from the proportion handle at (20,20).
    filldemo_mousedown(x, nullptr, t_pt{20, 35}, 0);
    filldemo_mouseup(x, nullptr, t_pt{5, 5}, 0);
    // The points are compared whole against the earlier copy, so any change fails.
    EXPECT_EQ(floats(x, "points"), p);
    EXPECT_EQ(heard, (std::vector<std::string>{"fill_dictionary_drag_start", "fill_dictionary_drag_end"}));
    // Detached before it is freed, so the box is left holding no pointer to it.
    object_detach_byptr(w, x);
    object_free(w);
}

TEST_F(FillDemo, DraggingTheProportionHandleProjectsOntoTheLine) {
    t_object *x = demo();
    set_fill(x, left_to_right());
    object_attr_setlong(x, S("editmode"), 1);
    paint(x);
    // (21,22) hits the proportion handle at the middle of the line.
    filldemo_mousedown(x, nullptr, t_pt{21, 22}, 0);
    filldemo_mouseup(x, nullptr, t_pt{30, 35}, 0); // off the line: only the projection counts
    // The release at x 30 projects onto the horizontal line at 30/40 = 0.75.
    EXPECT_NEAR(object_attr_getfloat(x, S("proportion")), 0.75, 1e-9);
    filldemo_mousedown(x, nullptr, t_pt{30, 20}, 0);
    // x 400 projects far beyond pt2, and the proportion is held at 0.99.
    filldemo_mouseup(x, nullptr, t_pt{400, 20}, 0);
    EXPECT_NEAR(object_attr_getfloat(x, S("proportion")), 0.99, 1e-9);

    // Out of edit mode the mouse changes nothing.
    object_attr_setlong(x, S("editmode"), 0);
    // (39,20) is on pt2's handle, yet with editmode 0 pt2 stays at x 1.
    filldemo_mousedown(x, nullptr, t_pt{39, 20}, 0);
    filldemo_mouseup(x, nullptr, t_pt{10, 10}, 0);
    EXPECT_DOUBLE_EQ(floats(x, "points")[2], 1);
}

} // namespace
