// Drawing helpers: colour attributes inside objects and their atom forms,
// rectangle tests and conversions, the font-family list's pruning, fixed
// widths and the image file types.
#include <juce_graphics/juce_graphics.h>

#include <cstddef>

#include "boxes/boxgeom_support.h"
#include "graphics/fontlist_internal.h"
#include "graphics_support.h"
#include "kivo/jgraphics_juce.h"
#include "kivo_test.h"

using namespace kivo::test::graphics;
using kivo::test::F;
using kivo::test::L;
using kivo::test::S;

namespace {

// An object with a four-value colour attribute and a three-value one, so the colour helpers are
// reached through real attributes.
struct t_colourobj {
    t_object ob;
    t_jrgba bg;
    double rgb[3]; // an attribute of three values only
};

t_class *colour_class() {
    static t_class *c = [] {
        // Instances come from object_alloc in Obj, not from this new method, which returns null.
        t_class *k = class_new("gfx_colourobj", reinterpret_cast<method>(reinterpret_cast<void (*)()>(
                                                    +[]() -> void * { return nullptr; })),
                               nullptr, sizeof(t_colourobj), nullptr, 0, 0);
        // bgcolor goes through jgraphics_attr_setrgba, so setting it exercises that setter.
        class_addattr(k, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr,
                                               kivo::test::as_method(jgraphics_attr_setrgba), 0,
                                               offsetof(t_colourobj, bg)));
        // rgb has no setter; tests write its doubles directly.
        class_addattr(k, attr_offset_array_new("rgb", gensym("float64"), 3, 0, nullptr, nullptr, 0,
                                               offsetof(t_colourobj, rgb)));
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct Obj {
    t_colourobj *x;
    // Allocates on construction and frees on destruction, so each test gets a fresh object.
    Obj() : x(static_cast<t_colourobj *>(object_alloc(colour_class()))) {}
    ~Obj() { object_free(x); }
    t_object *o() const { return &x->ob; }
};

void expect_rgba(const t_jrgba &c, double r, double g, double b, double a) {
    EXPECT_NEAR(c.red, r, 1e-9);
    EXPECT_NEAR(c.green, g, 1e-9);
    EXPECT_NEAR(c.blue, b, 1e-9);
    EXPECT_NEAR(c.alpha, a, 1e-9);
}

TEST(ColourAttributes, SetterFillsMissingComponents) {
    Obj obj;
    t_atom two[2] = {F(0.25), F(0.5)};
    // With two values, blue is filled with 0 and alpha with 1.
    object_attr_setvalueof(obj.o(), S("bgcolor"), 2, two);
    expect_rgba(obj.x->bg, 0.25, 0.5, 0, 1);
    t_atom four[4] = {F(2), F(-1), F(0.5), F(0.3)}; // not clamped
    object_attr_setvalueof(obj.o(), S("bgcolor"), 4, four);
    expect_rgba(obj.x->bg, 2, -1, 0.5, 0.3);

    t_object *attr = object_attr_get(obj.o(), S("bgcolor"));
    ASSERT_NE(attr, nullptr);
    t_atom bytes[3] = {L(255), L(128), L(0)};
    // Long atoms count as 0..255 bytes: 128 becomes 128/255, and with three values alpha is 1.
    jgraphics_attr_setrgb_alias(obj.o(), attr, 3, bytes);
    expect_rgba(obj.x->bg, 1, 128 / 255.0, 0, 1);
    t_atom out_of_range[2] = {L(300), L(-5)};
    // 300 is held at 1 and -5 at 0; the missing blue and alpha become 0 and 1.
    jgraphics_attr_setrgb_alias(obj.o(), attr, 2, out_of_range);
    expect_rgba(obj.x->bg, 1, 0, 0, 1);
    // A null object is accepted and reports 0.
    EXPECT_EQ(jgraphics_attr_setrgba(nullptr, attr, 2, two), 0);
}

TEST(ColourAttributes, GetAndSetAsColours) {
    Obj obj;
    // Worked rounding for the library colour at the end: 0.1*255 = 25.5 gives 26, 0.2 gives 51,
    // 0.3*255 = 76.5 gives 77, and 0.4 gives 102.
    t_jrgba c = {0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(object_attr_setjrgba(obj.o(), S("bgcolor"), &c), 0);
    t_jrgba back = {};
    EXPECT_EQ(object_attr_getjrgba(obj.o(), S("bgcolor"), &back), 0);
    expect_rgba(back, 0.1, 0.2, 0.3, 0.4);
    // Three values: the alpha is opaque rather than whatever was in memory.
    obj.x->rgb[0] = 1;
    obj.x->rgb[1] = 0.5;
    obj.x->rgb[2] = 0.25;
    t_jrgba three = {9, 9, 9, 9};
    EXPECT_EQ(object_attr_getjrgba(obj.o(), S("rgb"), &three), 0);
    expect_rgba(three, 1, 0.5, 0.25, 1);
    t_jrgba untouched = {9, 9, 9, 9};
    // An unknown attribute returns nonzero and leaves the colour as it was.
    EXPECT_NE(object_attr_getjrgba(obj.o(), S("nosuchattr"), &untouched), 0);
    expect_rgba(untouched, 9, 9, 9, 9);
    // Rounded to the nearest of 256 levels, halves upward.
    EXPECT_EQ(object_attr_juce_color(obj.o(), "bgcolor"),
              juce::Colour(juce::uint8(26), juce::uint8(51), juce::uint8(77), juce::uint8(102)));
}

TEST(ColourAttributes, AtomForms) {
    t_jrgba c = {0.1, 0.2, 0.3, 0.4};
    t_atom av[4];
    // Writes four atoms, red through alpha.
    jrgba_to_atoms(&c, av);
    EXPECT_EQ(atom_getfloat(av + 3), 0.4);
    t_jrgba d = {7, 7, 7, 7};
    // Fewer than three atoms are refused with -1, and d keeps its values.
    EXPECT_EQ(atoms_to_jrgba(2, av, &d), -1);
    expect_rgba(d, 7, 7, 7, 7);
    // Three atoms give an opaque colour.
    EXPECT_EQ(atoms_to_jrgba(3, av, &d), 0);
    expect_rgba(d, 0.1, 0.2, 0.3, 1);
    EXPECT_EQ(atoms_to_jrgba(4, av, &d), 0);
    EXPECT_EQ(d.alpha, 0.4);
}

TEST(Rectangles, IntersectionContainmentAndConversions) {
    struct Case {
        t_rect a, b;
        long intersects, contains;
    } cases[] = {
        {{0, 0, 10, 10}, {10, 0, 10, 10}, 0, 0},  // sharing an edge
        {{0, 0, 10, 10}, {0, 0, 10, 10}, -1, -1}, // itself
        {{0, 0, 10, 10}, {5, 5, 10, 10}, -1, 0},
        {{0, 0, 0, 10}, {-5, -5, 20, 20}, 0, 0},  // a first of width 0 never intersects
        {{0, 0, 10, 10}, {2, 2, 0, 5}, -1, -1},   // a second of width 0 inside does
    };
    for (auto &c : cases) {
        EXPECT_EQ(jgraphics_rectintersectsrect(&c.a, &c.b), c.intersects);
        EXPECT_EQ(jgraphics_rectcontainsrect(&c.a, &c.b), c.contains);
    }
    // Conversion to ints truncates toward zero: -0.7 becomes 0, 1.9 becomes 1, 10.5 becomes 10 and
    // 3.99 becomes 3.
    t_rect r = {-0.7, 1.9, 10.5, 3.99};
    juce::Rectangle<int> ir;
    juce_rectangle_from_rect(&r, &ir);
    EXPECT_EQ(ir, juce::Rectangle<int>(0, 1, 10, 3));
    t_rect back = {};
    rect_from_juce_rectangle(&ir, &back);
    EXPECT_EQ(back.height, 3);
    // A null source is accepted.
    juce_rectangle_from_rect(nullptr, &ir);
    // NaN comes out as x 0.
    t_rect wild = {NAN, 1e300, -1e300, 2};
    juce_rectangle_from_rect(&wild, &ir); // held to ints, no undefined conversion
    EXPECT_EQ(ir.getX(), 0);
}

TEST(BoxFonts, FaceGivesWeightAndSlant) {
    kivo::test::boxgeom::Scene scene;
    t_jbox *b = scene.box(JBOX_FLAG_FONTATTR | JBOX_FLAG_TEXTFIELD, {0, 0, 100, 20});
    // Through the attributes: a box's font attributes may come from its
    // styles, so the record's fields alone do not say what the box shows.
    object_attr_setsym(&b->b_ob, S("fontname"), S("Times New Roman"));
    object_attr_setfloat(&b->b_ob, S("fontsize"), 14);
    // fontface packs bold in bit 0 and italic in bit 1, so 3 is bold italic.
    struct Case {
        long face, weight, slant;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}};
    for (const auto &c : cases) {
        object_attr_setlong(&b->b_ob, S("fontface"), c.face);
        long w = -1, sl = -1;
        // The return value is the slant, and the weight comes back through w.
        EXPECT_EQ(jbox_fontface_to_weight_slant(&b->b_ob, &w, &sl), c.slant);
        EXPECT_EQ(w, c.weight);
        EXPECT_EQ(jbox_get_font_weight(&b->b_ob), c.weight);
        EXPECT_EQ(jbox_get_font_slant(&b->b_ob), c.slant);
        t_jfont *f = jbox_createfont(&b->b_ob);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(jfont_get_family(f), S("Times New Roman"));
        EXPECT_DOUBLE_EQ(jfont_get_font_size(f), 14);
        EXPECT_EQ(jfont_get_weight(f), c.weight);
        EXPECT_EQ(jfont_get_slant(f), c.slant);
        jfont_destroy(f);
    }
    // A null box gives no font.
    EXPECT_EQ(jbox_createfont(nullptr), nullptr);
}

TEST(FontList, StylesOfListedFamiliesAreRemoved) {
    std::vector<std::string> names = {"Helvetica", "Helvetica Bold", "Futura Bold", "Gill Sans Plain",
                                      "Gill Sans Italic", "Optima BoldItalic", "Optima",
                                      "Menlo  Bold Oblique", "Menlo"};
    // Per the expected list, Helvetica Bold, Gill Sans Italic, Optima BoldItalic and Menlo Bold
    // Oblique (even with its two spaces) go, while Futura Bold stays, having no other Futura
    // entry.
    kivo::graphics::prune_style_names(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Helvetica", "Futura Bold", "Gill Sans Plain", "Optima",
                                               "Menlo"}));
    long count = 0;
    t_symbol **fonts = nullptr;
    // The array is the caller's to free, which is done below.
    ASSERT_EQ(jfont_getfontlist(&count, &fonts), 0);
    bool liberation = false;
    for (long i = 0; i < count; i++) liberation |= fonts[i] == S("Liberation Sans");
    EXPECT_TRUE(liberation);
    sysmem_freeptr(fonts);
}

TEST(FontList, FixedWidthAndFileTypes) {
    EXPECT_EQ(jfont_isfixedwidth("Liberation Mono"), 1);
    EXPECT_EQ(jfont_isfixedwidth("Liberation Sans"), 0);
    EXPECT_GT(std::strlen(jfont_get_default_fixedwidth_name()), 0u);
    // Comparing pointers: every call returns the same string.
    EXPECT_EQ(jfont_get_default_fixedwidth_name(), jfont_get_default_fixedwidth_name());
    short count = 0;
    t_fourcc *types = nullptr;
    char alloc = 1;
    // No file is given; count, types and alloc are written back.
    jgraphics_getfiletypes(nullptr, &count, &types, &alloc);
    ASSERT_EQ(count, 34);
    // alloc comes back 0, and the test frees nothing.
    EXPECT_EQ(alloc, 0);
    EXPECT_EQ(types[0], KIVO_FOURCC('M', 'o', 'o', 'V'));
    EXPECT_EQ(types[7], types[30]); // "FLI " twice
    EXPECT_EQ(types[33], KIVO_FOURCC('s', 'v', 'g', ' '));
}

} // namespace
