// Fill dictionaries: reading and writing the format, the colour along a
// gradient, colour modifiers, fill attributes drawn into a context and
// their flattened save keys.
#include <juce_graphics/juce_graphics.h>

#include "graphics/jfill_internal.h"
#include "graphics_support.h"
#include "kivo/jfill_juce.h"
#include "kivo_test.h"

using namespace kivo::test::graphics;
using kivo::test::F;
using kivo::test::S;

namespace {

// Owns one dictionary. Each chained sym, num and nums call appends an entry and returns the same
// Dict. The destructor frees the dictionary unless release has first handed it to another owner.
struct Dict {
    t_dictionary *d = dictionary_new();
    ~Dict() { if (d) object_free(d); }
    Dict &sym(const char *k, const char *v) { dictionary_appendsym(d, S(k), S(v)); return *this; }
    Dict &num(const char *k, double v) { dictionary_appendfloat(d, S(k), v); return *this; }
    // Turns the listed numbers into float atoms and stores them as one multi-value entry, so {0,
    // 0, 0, 1} becomes a four-value colour, here opaque black.
    Dict &nums(const char *k, std::initializer_list<double> vs) {
        std::vector<t_atom> av;
        for (double v : vs) av.push_back(F(v));
        dictionary_appendatoms(d, S(k), static_cast<long>(av.size()), av.data());
        return *this;
    }
    // Nulls d so the destructor skips object_free; the new owner, usually an Obj, frees the
    // returned dictionary.
    t_dictionary *release() { t_dictionary *r = d; d = nullptr; return r; }
};

// Starts from a zero-initialised spec, so any field the reader leaves alone reads as zero. The
// dictionary may be null, which gives the defaults checked in
// NullDictionaryGivesBlackWithoutPoints.
t_fillspec read(t_dictionary *d) {
    t_fillspec s{};
    fillspec_fromdictionary(d, &s);
    return s;
}

// An object whose "bgfillcolor" holds a fill dictionary it owns.
struct t_fillobj {
    t_object ob;
    // The dictionary this object owns, or null for no value. fill_set frees it when a different
    // one replaces it, and Obj's destructor frees whatever is held at the end.
    t_dictionary *fill;
};

// Getter for bgfillcolor. With no dictionary it reports zero atoms and still succeeds. Otherwise
// it returns one object atom holding the stored pointer itself, so a reader must not free that
// dictionary.
t_kivo_err fill_get(t_fillobj *x, t_object *, long *ac, t_atom **av) {
    if (!x->fill) { *ac = 0; return 0; }
    char alloc = 0;
    atom_alloc(ac, av, &alloc);
    atom_setobj(*av, x->fill);
    *ac = 1;
    return 0;
}

// Setter for bgfillcolor. No atoms, or a first atom that is not an object, fails with -1.
// Otherwise the object frees its old dictionary and takes ownership of the new one.
t_kivo_err fill_set(t_fillobj *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || atom_gettype(av) != AT_OBJ) return -1;
    auto *d = static_cast<t_dictionary *>(atom_getobj(av));
    // Setting the dictionary already held must return here, before the free below, which would
    // otherwise destroy the value being stored.
    if (d == x->fill) return 0;
    if (x->fill) object_free(x->fill);
    x->fill = d;
    return 0;
}

// Builds and registers the class once, on the first call, through the static local's initialiser.
// Later calls return that same class, so every test shares it.
t_class *fill_class() {
    static t_class *c = [] {
        // The constructor slot gets a capture-less lambda returning null, converted to a plain
        // function pointer. Instances here are made with object_alloc alone.
        t_class *k = class_new("gfx_fillobj", reinterpret_cast<method>(reinterpret_cast<void (*)()>(
                                                  +[]() -> void * { return nullptr; })),
                               nullptr, sizeof(t_fillobj), nullptr, 0, 0);
        // Routes reads and writes of the bgfillcolor attribute to fill_get and fill_set. The
        // jgraphics_attr_* and object_attr_* calls in the tests reach the dictionary this way.
        class_addattr(k, attribute_new("bgfillcolor", S("atom"), 0,
                                       kivo::test::as_method(fill_get),
                                       kivo::test::as_method(fill_set)));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// Allocates one instance and stores the given dictionary, or null, directly without fill_set. On
// destruction it frees the fill held at that time, then the object.
struct Obj {
    t_fillobj *x = static_cast<t_fillobj *>(object_alloc(fill_class()));
    explicit Obj(t_dictionary *fill) { x->fill = fill; }
    ~Obj() {
        if (x->fill) object_free(x->fill);
        object_free(x);
    }
    t_object *o() const { return &x->ob; }
};

// A gradient from opaque black (color1) to opaque white (color2) with no points, angle or
// proportion, so readers fall back to their defaults for those.
Dict gradient_black_white() {
    Dict g;
    g.sym("type", "gradient").nums("color1", {0, 0, 0, 1}).nums("color2", {1, 1, 1, 1});
    return g;
}

} // namespace

// With no points, the reader derives a vertical line from the 270 angle, inset 5% from each end of
// the unit square: (0.5, 0.05) to (0.5, 0.95).
TEST(FillDictionary, GradientWithoutPointsRunsTopToBottom) {
    Dict d;
    d.sym("type", "gradient");
    t_fillspec s = read(d.d);
    EXPECT_EQ(s.gradient, 1);
    EXPECT_EQ(s.haspoints, 0);
    EXPECT_DOUBLE_EQ(s.angle, 270);
    EXPECT_DOUBLE_EQ(s.proportion, 0.5);
    EXPECT_NEAR(s.pt1x, 0.5, 1e-12);
    EXPECT_NEAR(s.pt1y, 0.05, 1e-12);
    EXPECT_NEAR(s.pt2x, 0.5, 1e-12);
    EXPECT_NEAR(s.pt2y, 0.95, 1e-12);
    EXPECT_EQ(s.color1.alpha, 1);
    EXPECT_EQ(s.color1.red, 0);
}

// The points (0, 0) to (1, 1) decide the angle, 315, even though 90 was stored. Writing the spec
// and reading it again keeps both points and that angle.
TEST(FillDictionary, ExplicitPointsGiveAngleAndAreWrittenBack) {
    Dict d;
    d.sym("type", "gradient").nums("pt1", {0, 0}).nums("pt2", {1, 1}).num("angle", 90);
    t_fillspec s = read(d.d);
    EXPECT_EQ(s.haspoints, 1);
    EXPECT_NEAR(s.angle, 315, 1e-9); // the points win over the stored angle
    EXPECT_DOUBLE_EQ(s.pt2x, 1);

    Dict out;
    fillspec_setdictionary(&s, out.d);
    t_fillspec back = read(out.d);
    EXPECT_EQ(back.haspoints, 1);
    EXPECT_DOUBLE_EQ(back.pt2y, 1);
    EXPECT_NEAR(back.angle, 315, 1e-9);
    // A spec without points writes none, so reading it again uses the angle.
    s.haspoints = 0;
    Dict plain;
    fillspec_setdictionary(&s, plain.d);
    EXPECT_FALSE(dictionary_hasentry(plain.d, S("pt1")));
    EXPECT_FALSE(dictionary_hasentry(plain.d, S("pt2")));
}

// Only a symbol other than "color" makes a gradient. A missing type and numeric types, even 1,
// read as solid, while an unknown symbol such as "radial" still counts as a gradient.
TEST(FillDictionary, TypeIsGradientOnlyForAnotherSymbol) {
    struct Case { const char *name; std::function<void(Dict &)> set; int gradient; };
    const Case cases[] = {
        {"missing", [](Dict &) {}, 0},
        {"number 0", [](Dict &d) { d.num("type", 0); }, 0},
        {"number 1", [](Dict &d) { d.num("type", 1); }, 0},
        {"color", [](Dict &d) { d.sym("type", "color"); }, 0},
        {"gradient", [](Dict &d) { d.sym("type", "gradient"); }, 1},
        {"other symbol", [](Dict &d) { d.sym("type", "radial"); }, 1},
    };
    for (const Case &c : cases) {
        Dict d;
        c.set(d);
        EXPECT_EQ(read(d.d).gradient, c.gradient) << c.name;
    }
}

TEST(FillDictionary, AutogradientKeepsItsFraction) {
    // A null dictionary gives the default spec, which is written out after the two fields are set
    // by hand.
    t_fillspec s = read(nullptr);
    s.gradient = 1;
    s.autogradient = 0.7;
    Dict out;
    fillspec_setdictionary(&s, out.d);
    double v = 0;
    // A zero return from dictionary_getfloat means the entry exists as a float. The fraction 0.7
    // is stored as given and survives a second read.
    ASSERT_EQ(dictionary_getfloat(out.d, S("autogradient"), &v), 0);
    EXPECT_DOUBLE_EQ(v, 0.7);
    EXPECT_DOUBLE_EQ(read(out.d).autogradient, 0.7);
}

TEST(FillDictionary, NullDictionaryGivesBlackWithoutPoints) {
    t_fillspec s{};
    s.haspoints = 1;
    s.color = {1, 1, 1, 0.5};
    // The preset haspoints and half-transparent white must both be overwritten, so the reader
    // resets fields rather than keeping earlier values.
    fillspec_fromdictionary(nullptr, &s);
    EXPECT_EQ(s.haspoints, 0);
    for (const t_jrgba &c : {s.color, s.color1, s.color2}) {
        EXPECT_EQ(c.red, 0);
        EXPECT_EQ(c.alpha, 1);
    }
}

TEST(FillColour, AtPositionIgnoresProportionAndClamps) {
    Dict d = gradient_black_white();
    // Proportion 0.9 is stored but ignored here: position 0.5 still gives the plain midpoint, red
    // 0.5, and position 7 is clamped to the end, giving white.
    d.num("proportion", 0.9);
    t_fillspec s = read(d.d);
    t_jrgba c;
    fillspec_getfillcolor_atposition(&s, 0.5, &c);
    EXPECT_NEAR(c.red, 0.5, 1e-9);
    EXPECT_NEAR(c.alpha, 1, 1e-9);
    fillspec_getfillcolor_atposition(&s, 7, &c);
    EXPECT_NEAR(c.green, 1, 1e-9);
    // With gradient cleared, the position no longer matters and the solid colour comes back
    // unchanged.
    s.gradient = 0;
    s.color = {0.2, 0.3, 0.4, 0.5};
    fillspec_getfillcolor_atposition(&s, 0.9, &c);
    EXPECT_DOUBLE_EQ(c.blue, 0.4);
}

TEST(FillColour, ModifiersApplyInOrderToGradientColours) {
    Dict d;
    d.sym("type", "gradient").nums("color1", {0.8, 0.6, 0.4, 1}).nums("color2", {0.4, 0.4, 0.4, 1});
    t_fillspec s = read(d.d);
    // A copy of the spec that is only darkened, used as the reference for the two-modifier result.
    t_fillspec only_darker = s;
    Dict m1;
    m1.num("darker", 0.5);
    fillspec_transform(&only_darker, m1.d);

    Dict m2;
    m2.num("withalpha", 0.25).num("darker", 0.5);
    fillspec_transform(&s, m2.d);
    // Equal reds show that withalpha leaves the colour channels alone and darker works the same
    // with or without it. Both gradient colours are checked.
    for (auto [got, want] : {std::pair{s.color1, only_darker.color1}, {s.color2, only_darker.color2}}) {
        EXPECT_DOUBLE_EQ(got.red, want.red);
        EXPECT_DOUBLE_EQ(got.alpha, 0.25); // darkening kept the alpha; withalpha came last
    }
    // Darker did lower red from its starting 0.8, so the equality above is not between two
    // unchanged colours.
    EXPECT_LT(s.color1.red, 0.8);
    // A solid spec changes only its own colour.
    t_fillspec solid = read(nullptr);
    solid.gradient = 0;
    solid.color = {1, 0, 0, 1};
    Dict m3;
    // "interpolated" toward opaque blue with proportion 1 lands fully on blue for the solid
    // colour. color1 keeps the zero it got from the null read.
    m3.nums("interpolated", {0, 0, 1, 1}).num("proportion", 1);
    fillspec_transform(&solid, m3.d);
    EXPECT_NEAR(solid.color.blue, 1, 1e-6);
    EXPECT_NEAR(solid.color.red, 0, 1e-6);
    EXPECT_EQ(solid.color1.red, 0);
}

TEST(FillAttribute, FillRectDrawsGradientAndSolidInPlace) {
    Dict d = gradient_black_white();
    // The Obj now owns the dictionary; d no longer frees it.
    Obj obj(d.release());
    Surface s = argb(20, 20);
    Context g(jgraphics_create(s.get()));
    // The rectangle covers columns 10 to 19 only, so column 5 must stay transparent.
    t_rect r = {10, 0, 10, 20};
    jgraphics_attr_fillrect(obj.o(), g.get(), S("bgfillcolor"), &r);
    // 270 runs from top to bottom inside the rectangle; left half untouched.
    EXPECT_LT(pixel(s.get(), 15, 1).r, 35);
    EXPECT_GT(pixel(s.get(), 15, 18).r, 220);
    EXPECT_EQ(pixel(s.get(), 5, 10).a, 0);
    // The context's transform is back where it was.
    t_jmatrix m;
    // Reading the matrix after the fill shows the translation used to draw into the rectangle was
    // undone.
    jgraphics_get_matrix(g.get(), &m);
    EXPECT_EQ(m.x0, 0);

    Dict solid;
    solid.sym("type", "color").nums("color", {0, 0, 1, 1});
    Obj blue(solid.release());
    t_rect all = {0, 0, 20, 20};
    // A solid "color" fill paints the whole rectangle with its color entry, opaque blue.
    jgraphics_attr_fillrect(blue.o(), g.get(), S("bgfillcolor"), &all);
    EXPECT_EQ(pixel(s.get(), 3, 3), (Px{0, 0, 255, 255}));
}

TEST(FillAttribute, SetFillReturnsPatternOnlyForGradients) {
    Dict d = gradient_black_white();
    Obj obj(d.release());
    Obj none(nullptr);
    Surface s = argb(4, 4);
    Context g(jgraphics_create(s.get()));
    t_rect r = {0, 0, 4, 4};
    // For a gradient, the caller gets a pattern back and must destroy it.
    t_jpattern *p = jgraphics_attr_setfill(obj.o(), g.get(), S("bgfillcolor"), &r);
    ASSERT_NE(p, nullptr);
    jgraphics_pattern_destroy(p);
    // Without a value: solid opaque black, no pattern.
    EXPECT_EQ(jgraphics_attr_setfill(none.o(), g.get(), S("bgfillcolor"), &r), nullptr);
    // Painting shows that the source set for a missing value is opaque black.
    jgraphics_paint(g.get());
    EXPECT_EQ(pixel(s.get(), 1, 1), (Px{0, 0, 0, 255}));
    t_fillspec spec{};
    spec.angle = 42;
    // With no value, getfillspec fails with -1 and leaves the caller's spec untouched, so the
    // preset angle 42 survives.
    EXPECT_EQ(object_attr_getfillspec(none.o(), S("bgfillcolor"), &spec), -1);
    EXPECT_EQ(spec.angle, 42);

    t_jrgba c;
    // Position 0.25 on black-to-white gives red 0.25. This call takes the attribute name as a C
    // string, not a symbol.
    EXPECT_EQ(object_attr_getfillcolor_atposition(obj.o(), "bgfillcolor", &c, 0.25), 0);
    EXPECT_NEAR(c.red, 0.25, 1e-9);
}

TEST(FillAttribute, FlattenedKeysRoundTrip) {
    Dict d = gradient_black_white();
    d.num("autogradient", 0.5);
    Obj obj(d.release());
    Dict box;
    // Writes each entry under "<attribute>_<entry>", so type becomes "bgfillcolor_type" and color2
    // keeps its four values.
    fill_flatten_into(obj.o(), S("bgfillcolor"), box.d);
    t_symbol *type = nullptr;
    ASSERT_EQ(dictionary_getsym(box.d, S("bgfillcolor_type"), &type), 0);
    EXPECT_EQ(type, S("gradient"));
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(box.d, S("bgfillcolor_color2"), &ac, &av), 0);
    EXPECT_EQ(ac, 4);

    Dict other;
    // The target starts solid, with other colours and zero autogradient. Each field checked after
    // unflattening therefore proves it was replaced from the box.
    other.sym("type", "color").nums("color1", {0, 0, 0, 1}).nums("color2", {0, 0, 0, 1}).num("autogradient", 0);
    Obj target(other.release());
    EXPECT_EQ(fill_unflatten_from(target.o(), S("bgfillcolor"), box.d), 4);
    t_fillspec spec{};
    ASSERT_EQ(object_attr_getfillspec(target.o(), S("bgfillcolor"), &spec), 0);
    EXPECT_EQ(spec.gradient, 1);
    EXPECT_DOUBLE_EQ(spec.color2.red, 1);
    EXPECT_DOUBLE_EQ(spec.autogradient, 0.5);
}

TEST(FillAttribute, JuceFillHonoursWidthAndHeightEntries) {
    Dict d = gradient_black_white();
    // pt2 at (1, 0) is scaled by the width entry 10 rather than by the 100-wide area, so the
    // gradient ends at x 10.
    d.nums("pt1", {0, 0}).nums("pt2", {1, 0}).num("width", 10).num("height", 10);
    juce::FillType fill;
    jgraphics_filltype_from_dictionary(d.d, 0, 0, 100, 100, fill);
    ASSERT_TRUE(fill.isGradient());
    EXPECT_FLOAT_EQ(fill.gradient->point2.x, 10);
}

namespace {

// A second class like fill_class, but the attribute is marked as a fill and fill_addattrs adds
// sub-attributes named "bgfillcolor_<entry>". Its own class name keeps the plain class without
// them.
t_class *subattr_class() {
    static t_class *c = [] {
        t_class *k = class_new("gfx_fillsubobj", reinterpret_cast<method>(reinterpret_cast<void (*)()>(
                                                     +[]() -> void * { return nullptr; })),
                               nullptr, sizeof(t_fillobj), nullptr, 0, 0);
        class_addattr(k, attribute_new("bgfillcolor", S("atom"), 0,
                                       kivo::test::as_method(fill_get),
                                       kivo::test::as_method(fill_set)));
        // Sets the attribute's own "fill" attribute, parsed from the string "1".
        class_attr_addattr_parse(k, "bgfillcolor", "fill", S("long"), 0, "1");
        fill_addattrs(k, S("bgfillcolor"));
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

} // namespace

TEST(FillAttribute, SubAttributesEditOneEntryOfACopy) {
    Dict d = gradient_black_white();
    t_dictionary *original = d.d;
    // Allocated without Obj, so the test frees the fill and the object itself further down.
    auto *x = static_cast<t_fillobj *>(object_alloc(subattr_class()));
    x->fill = d.release();
    t_object *o = &x->ob;

    long ac = 0;
    t_atom *av = nullptr;
    // A sub-attribute read returns the entry's atoms, here the four of color2 starting with red 1;
    // the caller frees the array.
    ASSERT_EQ(object_attr_getvalueof(o, S("bgfillcolor_color2"), &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_EQ(atom_getfloat(av), 1);
    sysmem_freeptr(av);

    // Two values for a colour: blue 0 and alpha 1 are filled in.
    t_atom two[2] = {F(0.25), F(0.5)};
    // Only color1 is written. Its green becomes 0.5 and the missing alpha becomes 1, while color2
    // is carried into the new dictionary unchanged.
    ASSERT_EQ(object_attr_setvalueof(o, S("bgfillcolor_color1"), 2, two), 0);
    EXPECT_NE(x->fill, original); // a copy took the original's place
    t_fillspec spec{};
    ASSERT_EQ(object_attr_getfillspec(o, S("bgfillcolor"), &spec), 0);
    EXPECT_DOUBLE_EQ(spec.color1.green, 0.5);
    EXPECT_DOUBLE_EQ(spec.color1.alpha, 1);
    EXPECT_DOUBLE_EQ(spec.color2.red, 1); // the other entries stay

    t_atom ag = F(0.6);
    // A one-number entry reads back through the float getter.
    object_attr_setvalueof(o, S("bgfillcolor_autogradient"), 1, &ag);
    EXPECT_DOUBLE_EQ(object_attr_getfloat(o, S("bgfillcolor_autogradient")), 0.6);
    // Point entries are created hidden. Each sub-attribute records, under "fill_dictentryname",
    // the entry it edits.
    EXPECT_EQ(object_attr_attr_getlong(o, S("bgfillcolor_pt1"), S("invisible")), 1);
    t_symbol *entry = nullptr;
    t_object *attr = object_attr_get(o, S("bgfillcolor_pt1"));
    ASSERT_NE(attr, nullptr);
    entry = object_attr_getsym(attr, S("fill_dictentryname"));
    EXPECT_EQ(entry, S("pt1"));

    // Saving writes the flattened keys of fill attributes.
    Dict box;
    // The box receives the flattened keys of the object's fill attribute, including the
    // autogradient just set through its sub-attribute.
    fill_jsave(o, box.d);
    EXPECT_TRUE(dictionary_hasentry(box.d, S("bgfillcolor_color1")));
    double agv = 0;
    ASSERT_EQ(dictionary_getfloat(box.d, S("bgfillcolor_autogradient"), &agv), 0);
    EXPECT_DOUBLE_EQ(agv, 0.6);

    // Manual cleanup, since no Obj owns this instance.
    object_free(x->fill);
    object_free(x);

    // Without a fill there is nothing to edit: no dictionary is made up.
    auto *bare = static_cast<t_fillobj *>(object_alloc(subattr_class()));
    bare->fill = nullptr;
    // With no fill, the write creates no dictionary; its return value is not checked.
    object_attr_setvalueof(&bare->ob, S("bgfillcolor_color1"), 2, two);
    EXPECT_EQ(bare->fill, nullptr);
    object_free(bare);
}

TEST(FillAttribute, BgcolorAliasReadsMidpointAndWritesSolid) {
    Dict d = gradient_black_white();
    Obj obj(d.release());
    long ac = 0;
    t_atom *av = nullptr;
    // The bgcolor getter reads the bgfillcolor value. For a gradient it returns four atoms for the
    // midpoint colour, so red is 0.5 between black and white.
    ASSERT_EQ(fill_attr_getbgcolor(obj.o(), nullptr, &ac, &av), 0);
    ASSERT_EQ(ac, 4);
    EXPECT_NEAR(atom_getfloat(av), 0.5, 1e-9);
    sysmem_freeptr(av);
    t_atom rgb[3] = {F(0), F(1), F(0)};
    // Three values set red, green and blue; alpha becomes 1 and the fill turns solid.
    ASSERT_EQ(fill_attr_setbgcolor(obj.o(), nullptr, 3, rgb), 0);
    t_fillspec spec{};
    ASSERT_EQ(object_attr_getfillspec(obj.o(), S("bgfillcolor"), &spec), 0);
    EXPECT_EQ(spec.gradient, 0);
    EXPECT_EQ(spec.color.green, 1);
    EXPECT_EQ(spec.color.alpha, 1);
}
