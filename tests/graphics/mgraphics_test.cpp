// The scripted drawing object "mgraphics" and its carriers: dispatch and
// its errors, relative coordinates read back as pixels, autofill, line
// settings, refused input (sizes, non-finite numbers, dash lengths),
// patterns, paths, SVG drawings and the font list.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "graphics/mgraphics_internal.h"
#include "graphics_support.h"
#include "kivo/jgraphics_juce.h"
#include "support/kivo_test.h"

using namespace kivo::test;
using kivo::test::graphics::Px;

namespace {

// Deleter that lets std::unique_ptr own objects made through the object system, releasing each one
// with object_free when its Obj is reset or goes out of scope.
struct ObjectFree {
    void operator()(void *o) const {
        if (o) object_free(o);
    }
};
using Obj = std::unique_ptr<t_object, ObjectFree>;

// Non-finite values that the refusal tests feed into messages, attributes and constructors.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Creates an instance of class cls in the "nobox" namespace. Empty args pass a null atom pointer
// rather than the data of an empty vector. The returned Obj is null when the class refuses to
// construct, which SurfaceSizesAreBounded relies on.
Obj make(const char *cls, std::vector<t_atom> args = {}) {
    return Obj(static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym(cls), static_cast<long>(args.size()),
                                                        args.empty() ? nullptr : args.data())));
}

// Sends msg with its atoms and no return atom, so only the message's side effects and its posted
// errors can be observed.
void send(t_object *x, const char *msg, std::vector<t_atom> args = {}) {
    object_method_typed(x, gensym(msg), static_cast<long>(args.size()), args.empty() ? nullptr : args.data(),
                        nullptr);
}

// The answer of a message that answers in the returned atom.
t_atom ask(t_object *x, const char *msg, std::vector<t_atom> args = {}) {
    // The answer atom starts as the long -12345, so a message that writes no answer leaves this
    // marker, and checks such as "type != AT_OBJ" tell "nothing made" apart from an object.
    t_atom rv;
    atom_setlong(&rv, -12345);
    object_method_typed(x, gensym(msg), static_cast<long>(args.size()), args.empty() ? nullptr : args.data(), &rv);
    return rv;
}

// The floats of an answered array (the array is freed).
std::vector<double> floats(t_atom rv) {
    // An answer that is not an object, such as the -12345 marker, gives an empty vector. An object
    // is read as an atomarray, converted atom by atom with atom_getfloat, and then freed, so the
    // caller must not touch rv's object afterwards.
    std::vector<double> out;
    if (rv.type != AT_OBJ) return out;
    auto *aa = static_cast<t_atomarray *>(atom_getobj(&rv));
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(aa, &ac, &av);
    for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
    object_free(aa);
    return out;
}

// Views the object as its t_mgraphics record, so tests can read jgraphics, owner, surface and size
// directly instead of through messages.
t_mgraphics *mg(const Obj &o) {
    return reinterpret_cast<t_mgraphics *>(o.get());
}
// Asks the object for its surface through its private message. For an owned object that has
// borrowed a context, this is the owner's surface, as the dispatch test checks.
t_jsurface *surface(const Obj &o) {
    return static_cast<t_jsurface *>(object_method(o.get(), gensym("get_surface_private")));
}
t_jgraphics *context(const Obj &o) {
    // The context the object draws into; an owned object's field changes once the owner lends its
    // context through the "jgraphics" attribute.
    return mg(o)->jgraphics;
}

// The current point in pixels, whatever the coordinate mode.
std::pair<double, double> pixel_point(const Obj &o) {
    // Reads the point from the context itself, bypassing the object's relative-coordinate
    // conversion. A relative (0, 0) on a 200 x 100 surface therefore reads back as (100, 50).
    double x = 0, y = 0;
    jgraphics_get_current_point(context(o), &x, &y);
    return {x, y};
}

// True when every pixel's alpha is zero. The whole surface is scanned, so a single partly covered
// pixel anywhere makes it non-blank.
bool blank(t_jsurface *s) {
    const long w = jgraphics_image_surface_get_width(s), h = jgraphics_image_surface_get_height(s);
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            if (graphics::pixel(s, x, y).a != 0) return false;
    return true;
}

// The captured posts of kind 1. The tests read these after each step and expect only that step's
// errors.
std::vector<std::string> errors(PostCapture &posts) {
    return posts.texts(1);
}

// Each test gets a fresh capture, so errors posted in one test cannot count in another.
class Mgraphics : public ::testing::Test {
protected:
    PostCapture posts;
};

// ---- the checks the object was asked to pass

TEST_F(Mgraphics, RelativeRectangleCoversTheWholeSurface) {
    // A surface of 200 x 100 in relative mode: the origin is the centre, one unit is half the
    // height (50 pixels) on both axes, and y grows upward.
    Obj o = make("mgraphics", {L(200), L(100)});
    ASSERT_TRUE(o);
    object_attr_setlong(o.get(), gensym("relative_coords"), 1);
    send(o.get(), "set_source_rgba", {F(1), F(0), F(0), F(1)});
    // Traced: x -2 maps to 100 - 2 * 50 = 0, y 1 maps to 50 - 50 = 0, a width of 4 gives 200
    // pixels and a height of 2 gives 100, so the rectangle is exactly the surface.
    send(o.get(), "rectangle", {F(-2), F(1), F(4), F(2)});
    send(o.get(), "fill");
    t_jsurface *s = surface(o);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(jgraphics_image_surface_get_width(s), 200);
    ASSERT_EQ(jgraphics_image_surface_get_height(s), 100);
    // The same rectangle given in pixels, for comparison: the rasteriser
    // leaves the last column a shade short of opaque either way.
    Obj ref = make("mgraphics", {L(200), L(100)});
    send(ref.get(), "set_source_rgba", {F(1), F(0), F(0), F(1)});
    send(ref.get(), "rectangle", {F(0), F(0), F(200), F(100)});
    send(ref.get(), "fill");
    // The four corner pixels and the centre must match the pixel-mode reference exactly, as well
    // as being red.
    for (auto [x, y] : {std::pair{0L, 0L}, {199L, 0L}, {0L, 99L}, {199L, 99L}, {100L, 50L}}) {
        const Px p = graphics::pixel(s, x, y);
        EXPECT_EQ(p, graphics::pixel(surface(ref), x, y)) << x << ", " << y;
        EXPECT_EQ(p.r, 255) << x << ", " << y;
        EXPECT_EQ(p.g + p.b, 0) << x << ", " << y;
        EXPECT_GE(p.a, 250) << x << ", " << y;
    }
    EXPECT_TRUE(errors(posts).empty());
}

TEST_F(Mgraphics, ArcWithTwoNumbersPostsExactlyOneErrorAndDrawsNothing) {
    // Arc needs more than two numbers. The count check must stop the call before anything is added
    // to the path, so the later fill has nothing to draw.
    Obj o = make("mgraphics", {L(32), L(32)});
    send(o.get(), "set_source_rgba", {F(0), F(0), F(1), F(1)});
    send(o.get(), "arc", {F(1), F(2)});
    send(o.get(), "fill");
    EXPECT_EQ(errors(posts), std::vector<std::string>{"mgraphics: not enough arguments for arc"});
    EXPECT_TRUE(blank(surface(o)));
}

// ---- dispatch

TEST_F(Mgraphics, DispatchErrorsComeInTheOrderOfTheChecks) {
    // One number makes a square surface, here 8 x 8. An object argument instead makes an owned
    // object that keeps the owner and has no surface of its own until a context is lent.
    Obj owner = make("mgraphics", {L(8)}); // any object serves as owner
    Obj owned = make("mgraphics", {O(owner.get())});
    ASSERT_TRUE(owned);
    EXPECT_EQ(mg(owned)->owner, owner.get());
    EXPECT_EQ(mg(owned)->surface, nullptr);
    struct Case {
        const char *msg;
        std::vector<t_atom> args;
        const char *error;
    } cases[] = {
        {"move_to", {F(1)}, "mgraphics: not enough arguments for move_to"},
        {"move_to", {F(1), F(2)}, "mgraphics: no jgraphics context"},
        {"rectangle_rounded", {F(1), F(2), F(3), F(4), F(5)}, "mgraphics: not enough arguments for rectangle_rounded"},
        {"fill", {}, "mgraphics: no jgraphics context"},
        {"set_source_rgb", {F(1), F(1), F(1)}, "mgraphics: no jgraphics context"},
    };
    // The cases show the argument count is checked before the context. move_to with one number
    // reports the count even without a context, and rectangle_rounded with five numbers is still
    // short of what it needs. Each message posts exactly one error.
    for (auto &c : cases) {
        send(owned.get(), c.msg, c.args);
        EXPECT_EQ(errors(posts), std::vector<std::string>{c.error}) << c.msg;
    }
    // A selector that is not in the table (reached only by a direct call).
    mgraphics_call_jgraphics_method(mg(owned), gensym("frobnicate"), 0, nullptr);
    EXPECT_EQ(errors(posts), std::vector<std::string>{"mgraphics: frobnicate is an unrecognized method"});

    // Once the owner lends a context, the same messages draw into it.
    object_attr_setobj(owned.get(), gensym("jgraphics"), reinterpret_cast<t_object *>(context(owner)));
    send(owned.get(), "set_source_rgb", {F(0), F(1), F(0)});
    send(owned.get(), "paint");
    EXPECT_EQ(graphics::pixel(surface(owner), 3, 3), (Px{0, 255, 0, 255}));
    EXPECT_EQ(surface(owned), surface(owner));
    EXPECT_TRUE(errors(posts).empty());
    // Freeing the borrower must leave the lent context intact, shown by the owner painting
    // afterwards without error.
    owned.reset(); // frees nothing of the owner's
    send(owner.get(), "paint");
    EXPECT_TRUE(errors(posts).empty());
}

TEST_F(Mgraphics, ExtraAtomsAreIgnoredAndNumbersMayBeIntegers) {
    Obj o = make("mgraphics", {L(20), L(20)});
    // Two numbers are needed. The longs 3 and 4 count as numbers, and the trailing symbol and
    // float are ignored without an error.
    send(o.get(), "move_to", {L(3), L(4), Y("junk"), F(99)});
    EXPECT_EQ(pixel_point(o), (std::pair{3.0, 4.0}));
    EXPECT_TRUE(errors(posts).empty());
}

// ---- relative coordinates

TEST_F(Mgraphics, RelativeCoordinatesMapToPixels) {
    // For this 200 x 100 surface, px = 100 + 50 * x and py = 50 - 50 * y, which every case below
    // follows.
    Obj o = make("mgraphics", {L(200), L(100)});
    object_attr_setlong(o.get(), gensym("relative_coords"), 1);
    struct Case {
        std::vector<std::pair<const char *, std::vector<t_atom>>> msgs;
        double x, y; // the current point in pixels afterwards
    } cases[] = {
        {{{"move_to", {F(0), F(0)}}}, 100, 50},
        {{{"move_to", {F(-2), F(1)}}}, 0, 0},
        {{{"move_to", {F(2), F(-1)}}}, 200, 100},
        // A step goes right and up.
        {{{"move_to", {F(0), F(0)}}, {"rel_line_to", {F(1), F(1)}}}, 150, 0},
        {{{"move_to", {F(0), F(0)}}, {"rel_move_to", {F(-0.5), F(-0.5)}}}, 75, 75},
        {{{"move_to", {F(0), F(0)}}, {"line_to", {F(1), F(0.5)}}}, 150, 25},
        {{{"move_to", {F(0), F(0)}}, {"curve_to", {F(0), F(0), F(0), F(0), F(-1), F(-1)}}}, 50, 100},
    };
    // new_path before each case keeps one case's point from leaking into the next. Traced:
    // rel_line_to (1, 1) from the centre gives (150, 0), rel_move_to (-0.5, -0.5) gives (75, 75),
    // and the curve's end (-1, -1) gives (50, 100).
    for (auto &c : cases) {
        send(o.get(), "new_path");
        for (auto &[m, a] : c.msgs) send(o.get(), m, a);
        auto [px, py] = pixel_point(o);
        EXPECT_NEAR(px, c.x, 1e-3) << c.msgs.back().first;
        EXPECT_NEAR(py, c.y, 1e-3) << c.msgs.back().first;
    }
    // Points come back in relative units.
    send(o.get(), "new_path");
    // The pixel point (112.5, 75) converts back to (0.25, -0.5) when asked, so the answer is in
    // the units the caller used.
    send(o.get(), "move_to", {F(0.25), F(-0.5)});
    auto back = floats(ask(o.get(), "get_current_point"));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_NEAR(back[0], 0.25, 1e-6);
    EXPECT_NEAR(back[1], -0.5, 1e-6);

    // A translation moves the origin right and down, without the flip.
    send(o.get(), "translate", {F(1), F(1)});
    t_jmatrix m;
    jgraphics_get_matrix(context(o), &m);
    EXPECT_DOUBLE_EQ(m.x0, 50);
    EXPECT_DOUBLE_EQ(m.y0, 50);
    auto answered = floats(ask(o.get(), "get_matrix"));
    ASSERT_EQ(answered.size(), 6u);
    EXPECT_DOUBLE_EQ(answered[4], 1);
    EXPECT_DOUBLE_EQ(answered[5], 1);

    // Lengths scale by half the height: a radius of 0.5 is 25 pixels.
    send(o.get(), "identity_matrix");
    send(o.get(), "new_path");
    send(o.get(), "arc", {F(0), F(0), F(0.5), F(0), F(6.283185307)});
    auto ext = floats(ask(o.get(), "fill_extents"));
    ASSERT_EQ(ext.size(), 4u);
    EXPECT_NEAR(ext[0], -0.5, 0.02);
    EXPECT_NEAR(ext[1], 0.5, 0.02);
    EXPECT_NEAR(ext[2], 0.5, 0.02);
    EXPECT_NEAR(ext[3], -0.5, 0.02);
}

// ---- autofill and settings

TEST_F(Mgraphics, AutofillFillsShapesAtOnce) {
    // With autofill on, the rectangle is filled at once and its path consumed. With it off, the
    // path stays and the surface stays blank until a fill.
    for (long autofill : {0L, 1L}) {
        Obj o = make("mgraphics", {L(20), L(20)});
        object_attr_setlong(o.get(), gensym("autofill"), autofill);
        send(o.get(), "set_source_rgb", {F(1), F(1), F(1)});
        send(o.get(), "rectangle", {F(0), F(0), F(10), F(10)});
        const auto path = graphics::current_elems(context(o));
        if (autofill) {
            EXPECT_TRUE(path.empty());
            EXPECT_EQ(graphics::pixel(surface(o), 5, 5), (Px{255, 255, 255, 255}));
        } else {
            EXPECT_FALSE(path.empty());
            EXPECT_TRUE(blank(surface(o)));
        }
    }
}

TEST_F(Mgraphics, LineCapAndJoinWords) {
    Obj o = make("mgraphics");
    struct Case {
        const char *set, *word, *get, *answer;
    } cases[] = {
        {"set_line_cap", "round", "get_line_cap", "round"},
        {"set_line_cap", "square", "get_line_cap", "square"},
        {"set_line_cap", "wobbly", "get_line_cap", "butt"},
        {"set_line_join", "bevel", "get_line_join", "bevel"},
        {"set_line_join", "round", "get_line_join", "round"},
        {"set_line_join", "wobbly", "get_line_join", "miter"},
    };
    // Cases run in order on one object, so "wobbly" right after "square" answering "butt" shows an
    // unknown word resets to the default rather than keeping the previous setting.
    for (auto &c : cases) {
        send(o.get(), c.set, {Y(c.word)});
        t_atom rv = ask(o.get(), c.get);
        EXPECT_EQ(atom_getsym(&rv), gensym(c.answer)) << c.set << " " << c.word;
    }
}

TEST_F(Mgraphics, DashLengthsMustBePositive) {
    Obj o = make("mgraphics");
    // The state pointer is read once and checked after each message, which assumes the context
    // keeps the same state record across these calls.
    const t_jgraphics_state *st = context(o)->state;
    send(o.get(), "set_dash", {F(4), F(2)});
    ASSERT_EQ(st->dashCount, 2);
    EXPECT_FLOAT_EQ(st->dashes[0], 4);
    EXPECT_FLOAT_EQ(st->dashes[1], 2);
    // Refused lengths leave the dashes as they were.
    for (auto bad : {std::pair{4.0, 0.0}, {0.0, 3.0}, {-1.0, 2.0}, {2.0, -1e-9}}) {
        send(o.get(), "set_dash", {F(bad.first), F(bad.second)});
        EXPECT_EQ(errors(posts).size(), 1u) << bad.first << " " << bad.second;
        EXPECT_EQ(st->dashCount, 2);
    }
    // All-zero lengths are not an error: they turn dashing off, leaving no dashes.
    send(o.get(), "set_dash", {F(0), F(0)});
    EXPECT_EQ(st->dashCount, 0);
    EXPECT_TRUE(errors(posts).empty());
}

TEST_F(Mgraphics, SelectFontFaceReadsStyleWords) {
    Obj o = make("mgraphics");
    struct Case {
        std::vector<t_atom> args;
        bool bold, italic;
    } cases[] = {
        {{Y("Arial"), Y("bold"), Y("italic")}, true, true},
        {{Y("Arial"), Y("italic")}, false, true},
        {{Y("Arial"), Y("normal")}, false, false},
        {{Y("Arial"), Y("bold"), Y("fancy")}, true, false},
    };
    // Cases run on one object in order. "normal" clearing the italic left by the case before shows
    // each call sets both flags anew, and the unknown word "fancy" is skipped while "bold" still
    // counts.
    for (auto &c : cases) {
        send(o.get(), "select_font_face", c.args);
        const juce::Font &f = context(o)->state->font;
        EXPECT_EQ(f.isBold(), c.bold);
        EXPECT_EQ(f.isItalic(), c.italic);
    }
}

// ---- refused input

TEST_F(Mgraphics, SurfaceSizesAreBounded) {
    // Sizes: none gives 64 x 64, one number gives a square, non-positive sides become 1, and
    // floats are truncated (12.9 to 12). Oversized requests make no object and post one "too
    // large" error.
    struct Case {
        std::vector<t_atom> args;
        long w, h; // 0: refused
    } cases[] = {
        {{}, 64, 64},
        {{L(30)}, 30, 30},
        {{L(0), L(-5)}, 1, 1},
        {{F(12.9), F(3.2)}, 12, 3},
        {{L(100000), L(100000)}, 0, 0},
        {{L(32768), L(32768)}, 0, 0}, // each side fits, the pixel count does not
        {{F(1e30), L(4)}, 0, 0},
        {{L(4), F(kInf)}, 0, 0},
    };
    // 32768 x 32768 is 1,073,741,824 pixels, so it is refused for its total even though each side
    // alone fits.
    for (auto &c : cases) {
        Obj o = make("mgraphics", c.args);
        if (c.w == 0) {
            EXPECT_FALSE(o);
            auto e = errors(posts);
            ASSERT_EQ(e.size(), 1u);
            EXPECT_NE(e[0].find("too large"), std::string::npos) << e[0];
            continue;
        }
        ASSERT_TRUE(o);
        EXPECT_EQ(jgraphics_image_surface_get_width(surface(o)), c.w);
        EXPECT_EQ(jgraphics_image_surface_get_height(surface(o)), c.h);
        EXPECT_EQ(mg(o)->size[0], c.w);
        EXPECT_EQ(mg(o)->size[1], c.h);
    }
    // "size" keeps relative coordinates well defined.
    Obj o = make("mgraphics", {L(10), L(10)});
    // Zero, negative and 1 << 40 heights are each refused with one error, and the stored height
    // stays 10, so the half-height scale of relative mode never becomes zero or absurd.
    for (long bad : {0L, -3L, 1L << 40}) {
        t_atom a[2] = {L(10), L(bad)};
        object_attr_setvalueof(o.get(), gensym("size"), 2, a);
        EXPECT_EQ(errors(posts).size(), 1u) << bad;
        EXPECT_EQ(mg(o)->size[1], 10);
    }
}

TEST_F(Mgraphics, NonFiniteNumbersAreRefusedWhereverTheyEnter) {
    Obj o = make("mgraphics", {L(16), L(16)});
    send(o.get(), "set_source_rgb", {F(1), F(1), F(1)});
    struct Case {
        const char *msg;
        std::vector<t_atom> args;
        bool relative = false;
    } cases[] = {
        {"rectangle", {F(0), F(0), F(kInf), F(10)}},
        {"move_to", {F(kNaN), F(0)}},
        {"arc", {F(8), F(8), F(4), F(0), F(-kInf)}},
        {"set_source_rgba", {F(kNaN), F(1), F(1), F(1)}},
        {"transform", {F(1), F(0), F(0), F(1), F(kInf), F(0)}},
        {"set_line_width", {F(kNaN)}},
        {"set_dash", {F(kInf), F(1)}},
        {"in_fill", {F(kNaN), F(1)}},
        {"pattern_create_linear", {F(0), F(0), F(kInf), F(0)}},
        {"image_surface_draw", {O(o.get()), F(0), F(0), F(kNaN), F(1)}},
        {"svg_render", {Y("<svg/>"), F(0), F(0), F(kInf), F(1)}},
        {"user_to_device", {F(kNaN), F(0)}},
        // Finite on the way in, infinite once scaled to pixels.
        {"rectangle", {F(5e307), F(0), F(1), F(1)}, true},
        {"translate", {F(5e307), F(0)}, true},
    };
    // For every case: exactly one error, no pixels drawn and no translation left in the matrix. In
    // relative mode on this 16 x 16 surface the scale is 8, so 5e307 * 8 = 4e308 exceeds the
    // double range and becomes infinite after conversion.
    for (auto &c : cases) {
        object_attr_setlong(o.get(), gensym("relative_coords"), c.relative);
        ask(o.get(), c.msg, c.args); // answering messages run only when asked
        send(o.get(), "fill");
        EXPECT_EQ(errors(posts).size(), 1u) << c.msg;
        EXPECT_TRUE(blank(surface(o))) << c.msg;
        t_jmatrix m;
        jgraphics_get_matrix(context(o), &m);
        EXPECT_EQ(m.x0, 0) << c.msg;
    }
    // The carriers refuse them too.
    t_atom p = ask(o.get(), "pattern_create_linear", {F(0), F(0), F(10), F(0)});
    ASSERT_EQ(p.type, AT_OBJ);
    Obj pattern(static_cast<t_object *>(atom_getobj(&p)));
    send(pattern.get(), "translate", {F(kNaN), F(0)});
    EXPECT_EQ(errors(posts).size(), 1u);
    auto mat = floats(ask(pattern.get(), "get_matrix"));
    ASSERT_EQ(mat.size(), 6u);
    EXPECT_EQ(mat[4], 0);
}

// Finite numbers can still put text, SVG drawings and images where the UI
// library's integer rasteriser overflows or runs out of memory.
TEST_F(Mgraphics, DrawingFarOutsideTheSurfaceIsRefused) {
    struct Case {
        std::vector<std::pair<const char *, std::vector<t_atom>>> setup;
    } cases[] = {
        {{{"ellipse", {F(-1), F(0), F(1), F(5.6e252)}}}},
        {{{"scale", {F(1e9), F(1e9)}}, {"move_to", {F(0), F(0)}}}},
        // Within the surface, but glyphs a quarter of a million pixels tall.
        {{{"scale", {F(-21504), F(7056)}}, {"move_to", {F(0), F(0)}}}},
    };
    // Each setup must be accepted silently. Only the text messages that follow are refused, each
    // with one error, and nothing reaches the surface.
    for (auto &c : cases) {
        Obj o = make("mgraphics", {L(64), L(64)});
        send(o.get(), "set_source_rgb", {F(1), F(1), F(1)});
        for (auto &[m, a] : c.setup) send(o.get(), m, a);
        ASSERT_TRUE(errors(posts).empty());
        for (const char *msg : {"show_text", "text_path"}) {
            send(o.get(), msg, {Y("Wide text")});
            EXPECT_EQ(errors(posts).size(), 1u) << c.setup.front().first << " " << msg;
        }
        EXPECT_TRUE(blank(surface(o))) << c.setup.front().first;
    }
    // Fills and strokes of paths reaching that far.
    struct PathCase {
        const char *shape;
        std::vector<t_atom> args;
        const char *draw;
    } paths[] = {
        {"rel_curve_to", {F(0), F(0), F(2.3e29), F(0.001), F(0.001), F(1e30)}, "stroke_with_alpha"},
        {"curve_to", {F(0), F(0), F(1e20), F(1e20), F(10), F(10)}, "fill"},
        {"rectangle", {F(0), F(0), F(10), F(10)}, "stroke"},
    };
    // A fill or stroke reaching that far is refused with one error, nothing drawn, and the path
    // left in place. The stroke case makes a rectangle far-reaching through a line width of 1e12,
    // and the curves start at (1, 1). The extra number is ignored by fill and stroke.
    for (auto &c : paths) {
        Obj o = make("mgraphics", {L(64), L(64)});
        send(o.get(), "set_source_rgb", {F(1), F(1), F(1)});
        if (!std::strcmp(c.shape, "rectangle")) send(o.get(), "set_line_width", {F(1e12)});
        else send(o.get(), "move_to", {F(1), F(1)});
        send(o.get(), c.shape, c.args);
        send(o.get(), c.draw, {F(1)});
        EXPECT_TRUE(blank(surface(o))) << c.shape;
        EXPECT_EQ(errors(posts).size(), 1u) << c.shape;
        EXPECT_FALSE(graphics::current_elems(context(o)).empty()) << c.shape; // left as it was
    }
    // Autofill refuses the same way and starts over.
    Obj a = make("mgraphics", {L(64), L(64)});
    object_attr_setlong(a.get(), gensym("autofill"), 1);
    send(a.get(), "ellipse", {F(0), F(0), F(1e20), F(1e20)});
    EXPECT_EQ(errors(posts).size(), 1u);
    EXPECT_TRUE(graphics::current_elems(context(a)).empty());
    EXPECT_TRUE(blank(surface(a)));

    // SVG drawings and images fitted to such boxes.
    const char *markup = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\">"
                         "<circle cx=\"4\" cy=\"4\" r=\"3\"/></svg>";
    struct Draw {
        const char *setup;
        const char *msg;
        std::vector<t_atom> args;
    } draws[] = {
        {nullptr, "svg_render", {Y(markup), F(0), F(-57), F(1e30), F(1e30), F(1)}},
        {"scale", "svg_render", {Y(markup)}},
    };
    // The first draw fits the markup into a box of 1e30 pixels. The second draws at the markup's
    // own size under a scale of 1e9. Each is refused with one error.
    for (auto &d : draws) {
        Obj o = make("mgraphics", {L(64), L(64)});
        if (d.setup) send(o.get(), d.setup, {F(1e9), F(1e9)});
        send(o.get(), d.msg, d.args);
        EXPECT_TRUE(blank(surface(o))) << d.msg;
        EXPECT_EQ(errors(posts).size(), 1u) << d.msg;
    }
    // Ordinary text draws.
    Obj o = make("mgraphics", {L(64), L(64)});
    send(o.get(), "set_source_rgb", {F(1), F(1), F(1)});
    send(o.get(), "set_font_size", {F(20)});
    send(o.get(), "move_to", {F(2), F(40)});
    send(o.get(), "show_text", {Y("Wide")});
    EXPECT_FALSE(blank(surface(o)));
    EXPECT_TRUE(errors(posts).empty());
}

// Arcs step through their angles in single precision, which never ends
// once a step is below the angle's precision: such angles are refused.
TEST_F(Mgraphics, ArcAnglesBeyondAnyUseAreRefused) {
    // Each case must post one error and add nothing to the path, since the path stays empty from
    // case to case.
    Obj o = make("mgraphics", {L(64), L(64)});
    struct Case {
        const char *msg;
        std::vector<t_atom> args;
    } cases[] = {
        {"arc", {F(8), F(8), F(4), F(4.1e189), F(-2)}},
        {"arc", {F(0), F(-106), F(4), F(15202304), F(-2.1875)}},
        {"arc", {F(8), F(8), F(4), F(0), F(-1e300)}},
        {"arc_negative", {F(8), F(8), F(4), F(-3e20), F(1)}},
        {"ovalarc", {F(8), F(8), F(4), F(2), F(0), F(1e17)}},
    };
    for (auto &c : cases) {
        send(o.get(), c.msg, c.args);
        EXPECT_EQ(errors(posts).size(), 1u) << c.msg;
        EXPECT_TRUE(graphics::current_elems(context(o)).empty()) << c.msg;
    }
    // Many turns are fine.
    send(o.get(), "arc", {F(32), F(32), F(10), F(-1000), F(1000)});
    EXPECT_FALSE(graphics::current_elems(context(o)).empty());
    EXPECT_TRUE(errors(posts).empty());
}

TEST_F(Mgraphics, DoublesFromAtomsZeroesUnusableValues) {
    // The output starts as 99 everywhere, so each expected value shows its slot was written.
    // Infinities, NaN, magnitudes of 2^1023, the smallest normal 2^-1022 and the subnormal 5e-324
    // all become 0, while 2^-1021, 2^1022, 1.5 and the long -7 pass through.
    const double big = std::ldexp(1.0, 1023), tiny = std::ldexp(1.0, -1022);
    std::vector<t_atom> in = {F(kInf), F(-kInf), F(kNaN), F(big), F(-big), F(tiny), F(5e-324),
                              F(0), F(std::ldexp(1.0, -1021)), F(1.5), L(-7), F(std::ldexp(1.0, 1022))};
    std::vector<double> want = {0, 0, 0, 0, 0, 0, 0, 0, std::ldexp(1.0, -1021), 1.5, -7, std::ldexp(1.0, 1022)};
    std::vector<double> out(in.size(), 99);
    mgraphics_doubles_from_atoms(out.data(), static_cast<long>(in.size()), in.data());
    EXPECT_EQ(out, want);
}

// ---- patterns, paths, images and SVG drawings

TEST_F(Mgraphics, PatternsOutliveTheirCarrierOnceSetAsSource) {
    Obj o = make("mgraphics", {L(20), L(10)});
    // With no numbers, no pattern is made. One number already makes a solid pattern, as the first
    // case shows.
    EXPECT_NE(ask(o.get(), "pattern_create_rgba").type, AT_OBJ); // nothing made without numbers
    struct Case {
        const char *msg;
        std::vector<t_atom> args;
        const char *type;
    } cases[] = {
        {"pattern_create_rgba", {F(1)}, "solid"},
        {"pattern_create_linear", {F(0), F(0), F(20), F(0)}, "linear"},
        {"pattern_create_radial", {F(10), F(5), F(0), F(10), F(5), F(10)}, "radial"},
    };
    for (auto &c : cases) {
        t_atom rv = ask(o.get(), c.msg, c.args);
        ASSERT_EQ(rv.type, AT_OBJ) << c.msg;
        Obj p(static_cast<t_object *>(atom_getobj(&rv)));
        EXPECT_EQ(object_classname(p.get()), gensym("mgraphics_pattern"));
        t_atom type = ask(p.get(), "get_type");
        EXPECT_EQ(atom_getsym(&type), gensym(c.type));
    }
    t_atom rv = ask(o.get(), "pattern_create_linear", {F(0), F(0), F(20), F(0)});
    Obj p(static_cast<t_object *>(atom_getobj(&rv)));
    send(p.get(), "add_color_stop_rgba", {F(0), F(1), F(0), F(0), F(1)});
    send(p.get(), "add_color_stop_rgba", {F(1), F(0), F(0), F(1), F(1)});
    send(p.get(), "set_extend", {Y("reflect")});
    t_atom ext = ask(p.get(), "get_extend");
    EXPECT_EQ(atom_getsym(&ext), gensym("reflect"));
    // Setting the pattern as source must keep it alive: the carrier is freed before paint, and the
    // paint still shows the red stop at x 0 and the blue stop at x 19 under the reflect extend.
    send(o.get(), "set_source", {O(p.get())});
    p.reset();
    send(o.get(), "paint");
    const Px left = graphics::pixel(surface(o), 0, 5), right = graphics::pixel(surface(o), 19, 5);
    EXPECT_GT(left.r, 200);
    EXPECT_GT(right.b, 200);
    // An object of another class is no source.
    send(o.get(), "set_source", {O(o.get())});
    send(o.get(), "set_source", {L(1234)});
    EXPECT_TRUE(errors(posts).empty());
}

// A gradient drawn before it has any colour stop draws nothing (the UI
// library would read a stop that is not there); stops added later count.
TEST_F(Mgraphics, GradientsWithoutStopsDrawNothing) {
    Obj o = make("mgraphics", {L(20), L(20)});
    t_atom rv = ask(o.get(), "pattern_create_radial", {F(10), F(10), F(0), F(10), F(10), F(10)});
    ASSERT_EQ(rv.type, AT_OBJ);
    Obj p(static_cast<t_object *>(atom_getobj(&rv)));
    // p stays alive, so the stop added later is seen by the context that already holds the pattern
    // as source. Until then, paint, fill and text draw nothing.
    send(o.get(), "set_source", {O(p.get())});
    send(o.get(), "paint");
    send(o.get(), "rectangle", {F(0), F(0), F(20), F(20)});
    send(o.get(), "fill");
    EXPECT_TRUE(graphics::current_elems(context(o)).empty()); // the fill still took the path
    send(o.get(), "move_to", {F(2), F(15)});
    send(o.get(), "show_text", {Y("Wide")});
    EXPECT_TRUE(blank(surface(o)));
    EXPECT_GT(pixel_point(o).first, 2);                       // the text still moved the point
    // With a single green stop the gradient is solid, so the centre pixel becomes opaque green.
    send(p.get(), "add_color_stop_rgba", {F(0), F(0), F(1), F(0), F(1)});
    send(o.get(), "paint");
    EXPECT_EQ(graphics::pixel(surface(o), 10, 10), (Px{0, 255, 0, 255}));
}

// A line drawn right after a close starts at the closed subpath's start;
// rounding the corners of such a path must not lose that start.
TEST_F(Mgraphics, RoundedCornersAfterAClosedSubpath) {
    Obj o = make("mgraphics", {L(40), L(40)});
    send(o.get(), "set_source_rgb", {F(1), F(1), F(1)});
    // The rectangle closes its subpath, so the line that follows runs from (2, 2) to (38, 38).
    send(o.get(), "rectangle", {F(2), F(2), F(30), F(30)});
    send(o.get(), "line_to", {F(38), F(38)});
    send(o.get(), "path_roundcorners", {F(6)});
    const auto es = graphics::current_elems(context(o));
    ASSERT_FALSE(es.empty());
    EXPECT_EQ(es.front().type, JGRAPHICS_PATH_MOVETO);
    // A width of 2 centred on y 2 covers rows 1 to 3, so pixel (17, 2) on the top edge is fully
    // opaque. Pixel (30, 30) lies on the diagonal.
    send(o.get(), "set_line_width", {F(2)});
    send(o.get(), "stroke");
    EXPECT_EQ(graphics::pixel(surface(o), 17, 2).a, 255); // the rectangle's top edge
    EXPECT_GT(graphics::pixel(surface(o), 30, 30).a, 0);  // the diagonal from (2, 2)
    EXPECT_TRUE(errors(posts).empty());
}

TEST_F(Mgraphics, CopiedPathsAppendElsewhere) {
    Obj a = make("mgraphics", {L(20), L(20)});
    Obj b = make("mgraphics", {L(20), L(20)});
    send(a.get(), "rectangle", {F(2), F(2), F(6), F(6)});
    // The copy is a separate object that can be appended to another drawing object. The rectangle
    // from 2 to 8 covers (4, 4) but not (12, 12).
    t_atom rv = ask(a.get(), "copy_path");
    ASSERT_EQ(rv.type, AT_OBJ);
    Obj path(static_cast<t_object *>(atom_getobj(&rv)));
    EXPECT_EQ(object_classname(path.get()), gensym("mgraphics_path"));
    send(b.get(), "append_path", {O(path.get())});
    send(b.get(), "append_path", {O(a.get())}); // not a path: ignored
    send(b.get(), "set_source_rgb", {F(1), F(1), F(1)});
    send(b.get(), "fill");
    EXPECT_EQ(graphics::pixel(surface(b), 4, 4).a, 255);
    EXPECT_EQ(graphics::pixel(surface(b), 12, 12).a, 0);
}

// An image object of the video library's kind: it answers its surface.
struct TestImage {
    // The t_object comes first, so a pointer to ob is also a pointer to the whole record, as
    // test_image_class's method and the Obj wrapper rely on. The surface is borrowed and is never
    // freed by this class.
    t_object ob;
    t_jsurface *surface;
};
t_class *test_image_class() {
    // The class is made and registered once, on first use, through a function-local static. The
    // surface method is added with AT_CANT, so it is reached by direct calls, not by atom
    // messages.
    static t_class *c = [] {
        t_class *k = class_new("mgraphics_test_image", nullptr, nullptr, sizeof(TestImage), nullptr, 0);
        class_addmethod(k, as_method(+[](TestImage *x) -> void * { return x->surface; }), "get_image_surface",
                        AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Mgraphics, ImageSurfaceDrawTakesSourceAndDestination) {
    // A 10 x 10 image: red on its left half, blue on its right.
    graphics::Surface img = graphics::argb(10, 10);
    for (long y = 0; y < 10; ++y)
        for (long x = 0; x < 10; ++x)
            jgraphics_image_surface_set_pixel(img.get(), x, y, x < 5 ? t_jrgba{1, 0, 0, 1} : t_jrgba{0, 0, 1, 1});
    // img is declared before held, so the surface is destroyed after the object that points at it.
    auto *holder = static_cast<TestImage *>(object_alloc(test_image_class()));
    holder->surface = img.get();
    Obj held(&holder->ob);
    // Registering under "voxim" lets the cases name the image as a symbol instead of passing the
    // object.
    ASSERT_TRUE(object_register(gensym("voxim"), gensym("mgraphics_test_img"), held.get()));

    struct Case {
        std::vector<t_atom> args;
        Px at_2_2, at_30_30;
    } cases[] = {
        // The whole image at the origin.
        {{O(held.get())}, {255, 0, 0, 255}, {0, 0, 0, 0}},
        // By name; four numbers are the source and the destination.
        {{Y("mgraphics_test_img"), F(5), F(0), F(5), F(10)}, {0, 0, 0, 0}, {0, 0, 0, 0}},
        // The blue half stretched over (20, 20, 20, 20).
        {{Y("vxm_matrix"), Y("mgraphics_test_img"), F(5), F(0), F(5), F(10), F(20), F(20), F(20), F(20)},
         {0, 0, 0, 0},
         {0, 0, 255, 255}},
    };
    // Traced: one object argument draws the whole image at the origin, so (2, 2) is red and (30,
    // 30) lies outside the 10 x 10 image. Four numbers use the right half as both source and
    // destination, so (7, 5) is blue and (2, 2) stays empty. With a leading symbol, the last four
    // numbers stretch that 5 x 10 half over 20 x 20 at (20, 20).
    for (auto &c : cases) {
        Obj o = make("mgraphics", {L(40), L(40)});
        send(o.get(), "image_surface_draw", c.args);
        EXPECT_EQ(graphics::pixel(surface(o), 2, 2), c.at_2_2);
        EXPECT_EQ(graphics::pixel(surface(o), 30, 30), c.at_30_30);
        if (c.args.size() == 5) {
            EXPECT_EQ(graphics::pixel(surface(o), 7, 5), (Px{0, 0, 255, 255}));
        }
    }
    // An "mgraphics" is no image object: it answers no surface.
    Obj o = make("mgraphics", {L(40), L(40)});
    // An object that answers no surface, or a plain number, draws nothing and posts no error.
    send(o.get(), "image_surface_draw", {O(o.get())});
    send(o.get(), "image_surface_draw", {L(77)});
    EXPECT_TRUE(blank(surface(o)));
    EXPECT_TRUE(errors(posts).empty());
    // A destination millions of pixels wide is refused, not rasterised.
    send(o.get(), "image_surface_draw", {O(held.get()), F(0), F(0), F(8), F(8), F(0), F(0), F(1e30), F(1e30)});
    EXPECT_TRUE(blank(surface(o)));
    EXPECT_EQ(errors(posts).size(), 1u);
    // Unregistered before held frees the object, so the name no longer points at freed memory.
    object_unregister(held.get());
}

TEST_F(Mgraphics, SvgCarriersDrawRemapAndReportTheirSize) {
    const char *markup =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
        "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"#ff0000\"/></svg>";
    Obj svg = make("mgraphics_svg", {Y(markup)});
    ASSERT_TRUE(svg);
    EXPECT_EQ(object_attr_getlong(svg.get(), gensym("loaded")), 1);
    long ac = 0;
    t_atom *av = nullptr;
    // The size is read back through an attribute array that the call allocates, hence
    // sysmem_freeptr afterwards.
    object_attr_getvalueof(svg.get(), gensym("size"), &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_DOUBLE_EQ(atom_getfloat(av), 10);
    EXPECT_DOUBLE_EQ(atom_getfloat(av + 1), 10);
    sysmem_freeptr(av);

    Obj o = make("mgraphics", {L(20), L(20)});
    // Without a box, the drawing keeps its own 10 x 10 size at the origin, so (5, 5) is red and
    // (15, 15) is empty.
    send(o.get(), "svg_render", {O(svg.get())});
    EXPECT_EQ(graphics::pixel(surface(o), 5, 5), (Px{255, 0, 0, 255}));
    EXPECT_EQ(graphics::pixel(surface(o), 15, 15).a, 0);

    // mapcolor replaces red with blue for later draws. The box (10, 10, 10, 10) puts the drawing
    // over (15, 15). mapreset undoes the mapping.
    send(svg.get(), "mapcolor", {F(1), F(0), F(0), F(1), F(0), F(0), F(1), F(1)});
    send(o.get(), "svg_render", {O(svg.get()), F(10), F(10), F(10), F(10)});
    EXPECT_EQ(graphics::pixel(surface(o), 15, 15), (Px{0, 0, 255, 255}));
    send(svg.get(), "mapreset");

    // Markup given directly is drawn through a carrier of the call's own.
    Obj p = make("mgraphics", {L(20), L(20)});
    // The box spans the whole 20 x 20 surface, so the 10 x 10 markup is stretched and (18, 18) is
    // red.
    send(p.get(), "svg_render", {Y(markup), F(0), F(0), F(20), F(20), F(1)});
    EXPECT_EQ(graphics::pixel(surface(p), 18, 18), (Px{255, 0, 0, 255}));

    // Markup that does not parse and names that are no file are reported.
    Obj bad = make("mgraphics_svg", {Y("<nothing</")});
    ASSERT_TRUE(bad);
    EXPECT_EQ(object_attr_getlong(bad.get(), gensym("loaded")), 0);
    Obj missing = make("mgraphics_svg", {Y("no-such-file-here.svg")});
    ASSERT_TRUE(missing);
    EXPECT_EQ(object_attr_getlong(missing.get(), gensym("loaded")), 0);
    EXPECT_EQ(errors(posts), (std::vector<std::string>{"could not create svg object from XML string",
                                                       "could not locate svg file: no-such-file-here.svg"}));
}

TEST_F(Mgraphics, FontListStartsWithTheSystemsFirstAndStopsAt512) {
    Obj o = make("mgraphics");
    long count = 0;
    t_symbol **fonts = nullptr;
    // The object's answer is compared with the font list taken straight from the font layer.
    ASSERT_EQ(jfont_getfontlist(&count, &fonts), 0);
    t_atom rv = ask(o.get(), "getfontlist");
    // With no fonts, the message answers no array and posts one error; the list from the font
    // layer is still freed.
    if (count == 0) {
        sysmem_freeptr(fonts);
        EXPECT_EQ(errors(posts), std::vector<std::string>{"no fonts available"});
        return;
    }
    ASSERT_EQ(rv.type, AT_OBJ);
    auto *aa = static_cast<t_atomarray *>(atom_getobj(&rv));
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(aa, &ac, &av);
    // The answer holds at most 512 names and begins with the font layer's first name.
    EXPECT_EQ(ac, std::min(count, 512L));
    EXPECT_EQ(atom_getsym(av), fonts[0]);
    object_free(aa);
    sysmem_freeptr(fonts);
}

TEST_F(Mgraphics, InitFlipsTheOwnersFlagsAndInFillNeedsTwoNumbers) {
    Obj o = make("mgraphics", {L(20), L(20)});
    // A new object starts with autosketch 1 and autopaint 0, and init swaps both.
    EXPECT_EQ(object_attr_getlong(o.get(), gensym("autosketch")), 1);
    EXPECT_EQ(object_attr_getlong(o.get(), gensym("autopaint")), 0);
    send(o.get(), "init");
    EXPECT_EQ(object_attr_getlong(o.get(), gensym("autosketch")), 0);
    EXPECT_EQ(object_attr_getlong(o.get(), gensym("autopaint")), 1);

    send(o.get(), "rectangle", {F(0), F(0), F(10), F(10)});
    // Against the rectangle from 0 to 10, (5, 5) answers 1 and (15, 5) answers 0. A single number
    // answers nothing and posts one error.
    t_atom in = ask(o.get(), "in_fill", {F(5), F(5)}), out = ask(o.get(), "in_fill", {F(15), F(5)});
    EXPECT_EQ(atom_getlong(&in), 1);
    EXPECT_EQ(atom_getlong(&out), 0);
    ask(o.get(), "in_fill", {F(5)});
    EXPECT_EQ(errors(posts), std::vector<std::string>{"mgraphics: in_fill needs x and y args"});
}

} // namespace
