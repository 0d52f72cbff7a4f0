// The sketch object family: the offscreen OpenGL drawing object (its
// buffer, sizes, context switching, pixels, coordinates, textures, shapes,
// text and strokes), its pixel buffers and the sketch_image class, and the
// B-spline sampler behind strokes. Tests that render need OSMesa and skip,
// saying why, without it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include "graphics/sketch_gl.h"
#include "graphics/sketch_internal.h"
#include "graphics_support.h"
#include "kivo/sketch.h"
#include "support/kivo_test.h"

using namespace kivo::test;

namespace {

struct SketchObjectFree {
    void operator()(void *o) const {
        if (o) object_free(o);
    }
};
using SketchObj = std::unique_ptr<t_object, SketchObjectFree>;

// Creates an object of class cls in the "nobox" namespace. An empty argument list is passed as
// nullptr rather than the data of an empty vector. The returned pointer is null when creation
// fails, which is why tests wrap it in ASSERT_TRUE before using it.
SketchObj make(const char *cls, std::initializer_list<t_atom> args = {}) {
    std::vector<t_atom> v(args);
    return SketchObj(static_cast<t_object *>(
        object_new_typed(gensym("nobox"), gensym(cls), static_cast<long>(v.size()), v.empty() ? nullptr : v.data())));
}

// Calls a typed method and throws away any result by passing nullptr for the return atom.
void send(t_object *x, const char *msg, std::initializer_list<t_atom> args = {}) {
    std::vector<t_atom> v(args);
    object_method_typed(x, gensym(msg), static_cast<long>(v.size()), v.empty() ? nullptr : v.data(), nullptr);
}

// The atoms a "back" message returns.
std::vector<double> ask(t_object *x, const char *msg, std::initializer_list<t_atom> args = {}) {
    std::vector<t_atom> v(args);
    // rv starts as a long atom holding 0. If the method fills in nothing, atom_getobj finds no
    // object in it and ask returns an empty vector instead of reading garbage.
    t_atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(x, gensym(msg), static_cast<long>(v.size()), v.empty() ? nullptr : v.data(), &rv);
    std::vector<double> out;
    auto *aa = static_cast<t_atomarray *>(atom_getobj(&rv));
    if (!aa) return out;
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(aa, &ac, &av);
    for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
    // The returned atomarray is the caller's to free, so it is released once its atoms have been
    // copied out as doubles.
    object_free(aa);
    return out;
}

// Reads the object's pixel buffer through its "getnative" method. Tests read and write this buffer
// directly, bypassing the messages.
t_sketch_native_image *native(t_object *x) {
    return static_cast<t_sketch_native_image *>(object_method(x, gensym("getnative")));
}

// Bytes of one buffer pixel as (r, g, b, a).
graphics::Px bytes(t_sketch_native_image *img, long x, long y) {
    // A pixel takes 4 bytes: blue at offset 0, green at 1, red at 2 and alpha at 3. Rows advance
    // by rowstride, not width × 4, because rows are padded; see the 16-byte boundary test.
    const unsigned char *p = img->data + y * img->rowstride + x * 4;
    return {p[2], p[1], p[0], p[3]};
}

// The default tolerance of 1e-3 is about a quarter of one 8-bit step (1/255 ≈ 0.0039), so the
// colour must match to the byte.
void expect_rgba(const std::vector<double> &got, double r, double g, double b, double a, double tol = 1e-3) {
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NEAR(got[0], r, tol);
    EXPECT_NEAR(got[1], g, tol);
    EXPECT_NEAR(got[2], b, tol);
    EXPECT_NEAR(got[3], a, tol);
}

// Every rendering test uses this fixture. When kivo::sketchgl::api() gives no context it skips the
// test and reports reason().
class SketchGL : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kivo::sketchgl::api()) GTEST_SKIP() << "no offscreen OpenGL: " << kivo::sketchgl::reason();
    }
};

// ---- the object

TEST_F(SketchGL, SizesAreClampedAndDoubledUnderDoubleResolution) {
    // Default is 32×32. Width 4 is raised to 8 and height 5000 is lowered to 2048. A lone -3
    // raises the width to 8 and keeps the default height of 32. 100×20 passes unchanged. With fsaa
    // on by default, each buffer is twice the logical size.
    struct Case {
        std::vector<t_atom> args;
        long w, h;
    } cases[] = {{{}, 32, 32}, {{L(4), L(5000)}, 8, 2048}, {{L(-3)}, 8, 32}, {{L(100), L(20)}, 100, 20}};
    for (Case &c : cases) {
        SketchObj x(static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("sketch"), static_cast<long>(c.args.size()),
                                                        c.args.empty() ? nullptr : c.args.data())));
        ASSERT_TRUE(x);
        t_atom_long size[2] = {0, 0};
        object_attr_getlong_array(x.get(), gensym("size"), 2, size);
        EXPECT_EQ(size[0], c.w);
        EXPECT_EQ(size[1], c.h);
        EXPECT_EQ(sketch_native_image_getwidth(native(x.get())), 2 * c.w);
        EXPECT_EQ(sketch_native_image_getheight(native(x.get())), 2 * c.h);
    }
    // The attribute clamps as well: a huge size would overflow the row stride.
    SketchObj x = make("sketch");
    // A width of 1<<30 clamps to 2048 and a height of 1 to 8. Doubled, that gives the 4096×16
    // buffer checked below.
    t_atom_long huge[2] = {1 << 30, 1};
    object_attr_setlong_array(x.get(), gensym("size"), 2, huge);
    EXPECT_EQ(sketch_native_image_getwidth(native(x.get())), 4096);
    EXPECT_EQ(sketch_native_image_getheight(native(x.get())), 16);
}

// The fsaa attribute defaults to 1. The "nofsaa" method takes its flag as the pointer argument
// itself. Passing 1 forces fsaa to 0 and shrinks the buffer to 32 wide. While that veto holds,
// setting fsaa back to 1 does not double the buffer. Passing 0 lifts the veto, and the buffer is
// 64 wide again.
TEST_F(SketchGL, NofsaaVetoesDoubleResolution) {
    SketchObj x = make("sketch");
    EXPECT_EQ(object_attr_getlong(x.get(), gensym("fsaa")), 1);
    object_method(x.get(), gensym("nofsaa"), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_attr_getlong(x.get(), gensym("fsaa")), 0);
    EXPECT_EQ(sketch_native_image_getwidth(native(x.get())), 32);
    object_attr_setlong(x.get(), gensym("fsaa"), 1); // vetoed: still single
    EXPECT_EQ(sketch_native_image_getwidth(native(x.get())), 32);
    object_method(x.get(), gensym("nofsaa"), reinterpret_cast<void *>(0));
    EXPECT_EQ(sketch_native_image_getwidth(native(x.get())), 64);
}

TEST_F(SketchGL, NewBufferIsWhiteAndACircleAtThePenIsRed) {
    SketchObj x = make("sketch");
    // glfinish makes sure all rendering has reached the buffer before its bytes are read directly.
    send(x.get(), "glfinish");
    t_sketch_native_image *img = native(x.get());
    ASSERT_EQ(img->width, 64);
    for (long y = 0; y < img->height; ++y)
        for (long i = 0; i < img->width; ++i) ASSERT_EQ(bytes(img, i, y), (graphics::Px{255, 255, 255, 255})) << i << "," << y;

    send(x.get(), "glcolor", {L(1), L(0), L(0)});
    send(x.get(), "moveto", {L(0), L(0), L(0)});
    send(x.get(), "circle", {F(0.5)});
    // The view spans -1..1 across 32 logical pixels, so 16 pixels make one unit. The origin lands
    // on (16,16), inside the radius-0.5 disc. (1,1) lies far outside it.
    expect_rgba(ask(x.get(), "getpixel", {L(16), L(16)}), 1, 0, 0, 1);
    expect_rgba(ask(x.get(), "getpixel", {L(1), L(1)}), 1, 1, 1, 1);
    // The rim of a radius-0.5 disc lies 8 logical pixels from the centre.
    expect_rgba(ask(x.get(), "getpixel", {L(16), L(5)}), 1, 1, 1, 1);
}

TEST_F(SketchGL, EachSketchDrawsIntoItsOwnBuffer) {
    SketchObj a = make("sketch");
    // Creating b makes it the current context. Drawing through a therefore has to switch to a's
    // own context first, or the circle would land in b's buffer.
    SketchObj b = make("sketch"); // made current last
    send(a.get(), "glcolor", {L(0), L(0), L(1)});
    send(a.get(), "circle", {F(0.5)});
    expect_rgba(ask(a.get(), "getpixel", {L(16), L(16)}), 0, 0, 1, 1);
    expect_rgba(ask(b.get(), "getpixel", {L(16), L(16)}), 1, 1, 1, 1);
    // Freeing the current sketch leaves the other one drawable.
    send(b.get(), "setcontext");
    // b is made current and then freed. The next draw through a must still reach a's buffer.
    b.reset();
    send(a.get(), "glcolor", {L(0), L(1), L(0)});
    send(a.get(), "circle", {F(0.5)});
    expect_rgba(ask(a.get(), "getpixel", {L(16), L(16)}), 0, 1, 0, 1);
}

TEST_F(SketchGL, PixelsUnderDoubleResolutionCoverFourBufferPixels) {
    // A 10×10 sketch has a 20×20 buffer, so logical pixel (3,4) covers buffer pixels x 6..7 and y
    // 8..9.
    SketchObj x = make("sketch", {L(10), L(10)});
    send(x.get(), "setpixel", {L(3), L(4), F(0.5), F(0.25), F(0.75), L(1)});
    t_sketch_native_image *img = native(x.get());
    for (long dy = 0; dy < 2; ++dy)
        for (long dx = 0; dx < 2; ++dx) EXPECT_EQ(bytes(img, 6 + dx, 8 + dy), (graphics::Px{127, 63, 191, 255}));
    expect_rgba(ask(x.get(), "getpixel", {L(3), L(4)}), 127 / 255.0, 63 / 255.0, 191 / 255.0, 1);
    // One buffer pixel changed: the mean of the four.
    const float black[4] = {0, 0, 0, 1};
    sketch_native_image_setpixelfloat(img, 0, 0, black);
    // One black pixel among three white ones averages to 765/4 ≈ 191, which reads back as 0.75
    // within the tolerance.
    expect_rgba(ask(x.get(), "getpixel", {L(0), L(0)}), 0.75, 0.75, 0.75, 1);
    // Coordinates off either edge, including 1<<40, read back as opaque black rather than failing.
    for (auto p : {std::pair<long, long>{-1, 0}, {10, 0}, {0, 10}, {1L << 40, 0}})
        expect_rgba(ask(x.get(), "getpixel", {L(p.first), L(p.second)}), 0, 0, 0, 1);
    send(x.get(), "setpixel", {L(10), L(0), L(0)}); // outside: ignored
    // Buffer column 19 is the last column of logical x 9. It staying white shows the ignored
    // setpixel at x 10 wrote nothing into the buffer.
    EXPECT_EQ(bytes(img, 19, 0), (graphics::Px{255, 255, 255, 255}));
}

TEST_F(SketchGL, WorldAndScreenCoordinatesRoundTrip) {
    // With fsaa 0 the buffer is a plain 32×32, so screen and buffer pixels coincide.
    SketchObj x = make("sketch", {L(32), L(32), Y("@fsaa"), L(0)});
    std::vector<double> s = ask(x.get(), "worldtoscreen", {L(0), L(0), L(0)});
    ASSERT_EQ(s.size(), 3u);
    EXPECT_NEAR(s[0], 16, 1e-4);
    EXPECT_NEAR(s[1], 16, 1e-4);
    // Right edge of the 2-D view is x = aspect = 1; up is screen y 0.
    s = ask(x.get(), "worldtoscreen", {L(1), L(1)});
    EXPECT_NEAR(s[0], 32, 1e-4);
    EXPECT_NEAR(s[1], 0, 1e-4);
    // Screen (8,24) maps to x = (8−16)/16 = −0.5. The y axis is flipped: y = (16−24)/16 = −0.5.
    std::vector<double> w = ask(x.get(), "screentoworld", {L(8), L(24)});
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NEAR(w[0], -0.5, 1e-4);
    EXPECT_NEAR(w[1], -0.5, 1e-4);
    EXPECT_NEAR(w[2], 0, 1e-4); // on the plane through the origin

    // Perspective: the origin still projects to the centre.
    send(x.get(), "default3d");
    // With no arguments the result matches the origin, so missing coordinates act as zero.
    s = ask(x.get(), "worldtoscreen", {});
    EXPECT_NEAR(s[0], 16, 1e-3);
    EXPECT_NEAR(s[1], 16, 1e-3);
    w = ask(x.get(), "screentoworld", {L(16), L(16)});
    EXPECT_NEAR(w[0], 0, 1e-3);
    EXPECT_NEAR(w[2], 0, 1e-3);
}

TEST_F(SketchGL, StateMessagesReachTheContext) {
    // glpointsize 3 and gllinewidth 1.5 reach the context doubled, as 6 and 3, because the buffer
    // is at double resolution.
    SketchObj x = make("sketch"); // double resolution
    const kivo::sketchgl::Api *gl = kivo::sketchgl::api();
    send(x.get(), "glpointsize", {L(3)});
    send(x.get(), "gllinewidth", {F(1.5)});
    // glGet reads whatever context is current, so the sketch's context is made current before the
    // state is queried directly.
    send(x.get(), "setcontext");
    float v = 0;
    gl->glGetFloatv(GL_POINT_SIZE, &v);
    EXPECT_EQ(v, 6);
    gl->glGetFloatv(GL_LINE_WIDTH, &v);
    EXPECT_EQ(v, 3);
    struct Case {
        const char *msg;
        std::vector<t_atom> args;
        GLenum query;
        GLint want;
    } cases[] = {
        {"glblendfunc", {Y("one"), L(0)}, GL_BLEND_SRC, GL_ONE},
        {"glblendfunc", {Y("nonsense"), Y("one")}, GL_BLEND_SRC, GL_ZERO},
        {"glcullface", {L(2)}, GL_CULL_FACE_MODE, GL_FRONT},
        {"glcullface", {Y("front_and_back")}, GL_CULL_FACE_MODE, GL_FRONT_AND_BACK},
        {"glmatrixmode", {Y("projection")}, GL_MATRIX_MODE, GL_PROJECTION},
        {"glmatrixmode", {Y("bogus")}, GL_MATRIX_MODE, GL_MODELVIEW},
        {"gllogicop", {Y("xor")}, GL_LOGIC_OP_MODE, GL_XOR},
        {"gllogicop", {Y("and_inverted")}, GL_LOGIC_OP_MODE, GL_COPY},
        {"glshademodel", {L(0)}, GL_SHADE_MODEL, GL_FLAT},
        {"glshademodel", {Y("smooth")}, GL_SHADE_MODEL, GL_SMOOTH},
        {"glenable", {Y("depth_test")}, GL_DEPTH_TEST, 1},
        {"gldisable", {Y("depth_test")}, GL_DEPTH_TEST, 0},
        {"glviewport", {L(0), L(0), L(10), L(12)}, GL_VIEWPORT, 0},
    };
    for (Case &c : cases) {
        object_method_typed(x.get(), gensym(c.msg), static_cast<long>(c.args.size()), c.args.data(), nullptr);
        GLint got[4] = {-1, -1, -1, -1};
        gl->glGetIntegerv(c.query, got);
        EXPECT_EQ(got[0], c.want) << c.msg;
        // Every message, including those with bad names, must leave the GL error flag clear.
        EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.msg;
    }
    GLint vp[4];
    gl->glGetIntegerv(GL_VIEWPORT, vp);
    // The glviewport case asked for 10×12. The context holds 20×24 because the sketch is at double
    // resolution.
    EXPECT_EQ(vp[2], 20); // doubled
    EXPECT_EQ(vp[3], 24);
}

TEST_F(SketchGL, ClearAndBeginMessagesPickTheirTargets) {
    SketchObj x = make("sketch", {L(8), L(8), Y("@fsaa"), L(0)});
    send(x.get(), "glclearcolor", {L(0), L(1), L(0), L(1)});
    // Clearing only the stencil leaves the white colour buffer untouched.
    send(x.get(), "glclear", {Y("stencil")});
    send(x.get(), "glfinish");
    EXPECT_EQ(bytes(native(x.get()), 3, 3), (graphics::Px{255, 255, 255, 255}));
    // With no arguments glclear clears the colour buffer, to the green set just before.
    send(x.get(), "glclear");
    send(x.get(), "glfinish");
    EXPECT_EQ(bytes(native(x.get()), 3, 3), (graphics::Px{0, 255, 0, 255}));
    // Begin twice: the first primitive ends before the second; an unknown
    // name draws lines. Nothing is left open for the finish.
    send(x.get(), "glcolor", {L(0), L(0), L(0)});
    send(x.get(), "glbegin", {Y("points")});
    send(x.get(), "glbegin", {Y("nonsense")});
    // The 8-pixel-tall view maps y 0.06 to row (1 − 0.06) × 4 = 3.76. The line across the full
    // width therefore darkens every pixel of row 3.
    send(x.get(), "glvertex", {F(-1), F(0.06)});
    send(x.get(), "glvertex", {F(1), F(0.06)});
    send(x.get(), "glend");
    // A second glbegin ends the first one. An unbalanced glBegin would show up here as a GL error.
    EXPECT_EQ(kivo::sketchgl::api()->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    int dark = 0;
    for (long i = 0; i < 8; ++i) dark += bytes(native(x.get()), i, 3).r == 0;
    EXPECT_EQ(dark, 8);
}

TEST_F(SketchGL, BoundTextureIsPaddedByEdgeReplication) {
    SketchObj x = make("sketch");
    SketchObj img = make("sketch_image", {L(5), L(3)});
    t_sketch_native_image *pix = native(img.get());
    for (long y = 0; y < 3; ++y)
        for (long i = 0; i < 5; ++i) {
            // Red rises with the column (i/4) and green with the row (y/2), so the last column and
            // row are both 1.
            const float c[4] = {i / 4.0f, y / 2.0f, 0, 1};
            sketch_native_image_setpixelfloat(pix, i, y, c);
        }
    send(x.get(), "glbindtexture", {O(img.get())});
    const kivo::sketchgl::Api *gl = kivo::sketchgl::api();
    send(x.get(), "setcontext");
    double m[16];
    gl->glGetDoublev(GL_TEXTURE_MATRIX, m);
    // The 5×3 image sits in an 8×4 texture. The texture matrix scales coordinates by 5/8 = 0.625
    // and 3/4 = 0.75, so texcoords 0..1 cover only the image and never the padding.
    EXPECT_DOUBLE_EQ(m[0], 0.625);
    EXPECT_DOUBLE_EQ(m[5], 0.75);
    EXPECT_DOUBLE_EQ(m[10], 1);
    send(x.get(), "glenable", {Y("texture")});
    send(x.get(), "glcolor", {L(1), L(1), L(1)});
    // The whole texture over the whole view: the image's last column and
    // row reach the right and bottom edges, never the padding's black.
    send(x.get(), "glbegin", {Y("quads")});
    for (auto c : {std::pair<int, int>{0, 0}, {1, 0}, {1, 1}, {0, 1}}) {
        send(x.get(), "gltexcoord", {L(c.first), L(c.second)});
        // Texcoord (0,0) goes to the top-left vertex (−1,1) and (1,1) to the bottom-right (1,−1),
        // so the texture is upright on screen.
        send(x.get(), "glvertex", {L(c.first ? 1 : -1), L(c.second ? -1 : 1)});
    }
    send(x.get(), "glend");
    std::vector<double> corner = ask(x.get(), "getpixel", {L(31), L(31)});
    ASSERT_EQ(corner.size(), 4u);
    EXPECT_GT(corner[0], 0.8); // red of column 4
    EXPECT_GT(corner[1], 0.8); // green of row 2
}

// The rightmost buffer column with a dark pixel, -1 without one.
long rightmost_ink(t_sketch_native_image *img) {
    long right = -1;
    for (long y = 0; y < img->height; ++y)
        for (long i = 0; i < img->width; ++i)
            if (bytes(img, i, y).r < 128) right = std::max(right, i);
    return right;
}

TEST_F(SketchGL, TextMovesThePenByItsWidthUnlessAlignedRightOrCentre) {
    auto ink = [](const char *align, int times) {
        // A 128×32 sketch leaves room for two widths of "Hi" starting at the left edge.
        SketchObj x = make("sketch", {L(128), L(32)});
        // gettextinfo returns two values; the first, the text's width, must be more than 4.
        std::vector<double> info = ask(x.get(), "gettextinfo", {Y("Hi")});
        EXPECT_EQ(info.size(), 2u);
        if (info.size() == 2) {
            EXPECT_GT(info[0], 4);
        }
        send(x.get(), "glcolor", {L(0), L(0), L(0)});
        send(x.get(), "textalign", {Y(align)});
        send(x.get(), "moveto", {F(-1), F(0)});
        for (int i = 0; i < times; ++i) send(x.get(), "text", {Y("Hi")});
        return rightmost_ink(native(x.get()));
    };
    const long left1 = ink("left", 1), left2 = ink("left", 2);
    ASSERT_GT(left1, 0) << "no text drawn";
    // With left alignment the second "Hi" starts where the first one ended, so the ink reaches
    // more than 8 buffer pixels further right.
    EXPECT_GT(left2, left1 + 8);
    // Right and centre alignment leave the pen where it was, so the second "Hi" lands on the first
    // and the rightmost ink stays the same.
    EXPECT_EQ(ink("right", 2), ink("right", 1));
    EXPECT_EQ(ink("center", 2), ink("center", 1));
}

TEST_F(SketchGL, StrokesDrawAlongTheirCurve) {
    SketchObj x = make("sketch");
    send(x.get(), "beginstroke", {Y("line")});
    send(x.get(), "strokeparam", {Y("color"), L(1), L(0), L(0)});
    // Four points along y = 0 from x −0.8 to 0.8. The curve passes through the view's centre.
    for (double px : {-0.8, -0.2, 0.4, 0.8}) send(x.get(), "strokepoint", {F(px), F(0), F(0)});
    send(x.get(), "endstroke");
    std::vector<double> c = ask(x.get(), "getpixel", {L(16), L(16)});
    ASSERT_EQ(c.size(), 4u);
    EXPECT_GT(c[0], 0.9);
    // The limits are a range rather than exact values, leaving room for the blended edge of a thin
    // line.
    EXPECT_LT(c[1], 0.6);
    // Pixel (16,4) lies 0.75 units above the curve and must stay white.
    expect_rgba(ask(x.get(), "getpixel", {L(16), L(4)}), 1, 1, 1, 1);

    // A wide ribbon covers its width; the outline colour differs.
    send(x.get(), "beginstroke", {Y("basic2d")});
    send(x.get(), "strokeparam", {Y("color"), L(0), L(0), L(1)});
    send(x.get(), "strokeparam", {Y("scale"), F(0.5)});
    // A vertical ribbon at x 0.5, which is screen x 24. Scale 0.5 sets its width.
    for (double py : {-0.8, 0.0, 0.8}) send(x.get(), "strokepoint", {F(0.5), F(py)});
    send(x.get(), "beginstroke"); // draws the ribbon first
    send(x.get(), "endstroke");   // a stroke without points draws nothing
    // The ribbon's middle is filled with the stroke colour. Allowing 0.02 leaves room for shading
    // inside the ribbon.
    expect_rgba(ask(x.get(), "getpixel", {L(24), L(16)}), 0, 0, 1, 1, 0.02);
    // (12,2) lies left of the ribbon, near its top end, and stays white.
    expect_rgba(ask(x.get(), "getpixel", {L(12), L(2)}), 1, 1, 1, 1);
}

TEST_F(SketchGL, StrokeColourVariesOnlyWhenSetAfterTheFirstPoint) {
    // Red before the first point, blue after it: red at the start, blue at
    // the end. Set before any point, the colour would stay constant.
    auto ends = [](bool after) {
        SketchObj x = make("sketch");
        send(x.get(), "beginstroke");
        send(x.get(), "strokeparam", {Y("color"), L(1), L(0), L(0)});
        send(x.get(), "strokepoint", {F(-0.8), L(0), L(0)});
        if (after) send(x.get(), "strokeparam", {Y("color"), L(0), L(0), L(1)});
        for (double px : {-0.3, 0.3, 0.8}) send(x.get(), "strokepoint", {F(px)});
        send(x.get(), "endstroke");
        // Pixel 4 is near x −0.75, at the first point; pixel 27 is near x 0.69, close to the last
        // point.
        std::vector<double> l = ask(x.get(), "getpixel", {L(4), L(16)}), r = ask(x.get(), "getpixel", {L(27), L(16)});
        return std::make_pair(l[0] - l[2], r[0] - r[2]); // red minus blue
    };
    auto varying = ends(true), constant = ends(false);
    EXPECT_GT(varying.first, 0.2);
    EXPECT_LT(varying.second, -0.2);
    EXPECT_GT(constant.first, 0.2);
    EXPECT_GT(constant.second, 0.2);
}

TEST_F(SketchGL, PlacedShapesAndTheirDegenerateForms) {
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, std::vector<t_atom>>> msgs;
        bool centre_drawn;
    } cases[] = {
        {"sphere", {{"sphere", {F(0.5)}}}, true},
        {"cube slices 3", {{"shapeslice", {L(3)}}, {"cube", {F(0.5)}}}, true},
        {"cube slices 1 draws nothing", {{"shapeslice", {L(1)}}, {"cube", {F(0.5)}}}, false},
        {"framecircle leaves the centre", {{"framecircle", {F(0.5)}}}, false},
        {"plane", {{"plane", {F(0.5)}}}, true},
        {"roundedplane clamped radius", {{"roundedplane", {L(2), L(1), F(0.5)}}}, true},
        {"torus hole", {{"torus", {F(0.6), F(0.2)}}}, false},
        {"cylinder seen along its axis is hollow", {{"cylinder", {F(0.5)}}}, false},
        {"cylinder from the side", {{"shapeorient", {L(90), L(0), L(0)}}, {"cylinder", {F(0.5)}}}, true},
        {"shapeslice -1 fan is only its centre", {{"shapeslice", {L(-1)}}, {"circle", {F(0.5)}}}, false},
        {"tri", {{"tri", {F(-0.5), F(-0.5), L(0), F(0.5), F(-0.5), L(0), L(0), F(0.5), L(0)}}}, true},
        {"quad", {{"quad", {F(-0.5), F(-0.5), L(0), F(0.5), F(-0.5), L(0), F(0.5), F(0.5), L(0), F(-0.5), F(0.5), L(0)}}},
         true},
    };
    for (Case &c : cases) {
        // A fresh sketch for each case keeps shapeslice and shapeorient from carrying over into
        // later cases.
        SketchObj x = make("sketch");
        send(x.get(), "glcolor", {L(0), L(0), L(0)});
        for (auto &m : c.msgs)
            object_method_typed(x.get(), gensym(m.first), static_cast<long>(m.second.size()), m.second.data(), nullptr);
        // The pen is black, so a red value below 0.5 means the shape covered the centre pixel.
        std::vector<double> px = ask(x.get(), "getpixel", {L(16), L(16)});
        ASSERT_EQ(px.size(), 4u);
        EXPECT_EQ(px[0] < 0.5, c.centre_drawn) << c.what;
    }
}

TEST_F(SketchGL, CopyPixelsPastesAnImageWithThePenAlpha) {
    // A new 4×4 sketch_image is opaque black.
    SketchObj x = make("sketch", {L(10), L(10)});
    SketchObj img = make("sketch_image", {L(4), L(4)}); // opaque black
    // The arguments are: source, destination x and y, source x and y, width and height. The image
    // lands on logical pixels 2..5, so (3,3) turns black and (6,6) stays white.
    send(x.get(), "copypixels", {O(img.get()), L(2), L(2), L(0), L(0), L(4), L(4)});
    expect_rgba(ask(x.get(), "getpixel", {L(3), L(3)}), 0, 0, 0, 1);
    expect_rgba(ask(x.get(), "getpixel", {L(6), L(6)}), 1, 1, 1, 1);
    send(x.get(), "glcolor", {L(0), L(0), L(0), F(0.5)});
    // With a pen alpha of 0.5, the black 2×2 paste at (6,6) blends half-way over white.
    send(x.get(), "copypixels", {O(img.get()), L(6), L(6), L(0), L(0), L(2), L(2)});
    std::vector<double> half = ask(x.get(), "getpixel", {L(6), L(6)});
    ASSERT_EQ(half.size(), 4u);
    EXPECT_NEAR(half[0], 0.5, 0.01);
    // Anything else is ignored.
    send(x.get(), "copypixels", {L(3), L(0), L(0)});
    send(x.get(), "copypixels", {O(x.get())});
}

TEST(SketchErrors, GLErrorLinesNameTheLabelAndCode) {
    char line[600];
    // A code is printed in decimal and hex: 0x506 appears as 1286 and 506 after the label.
    kivo::sketchgl::format_error("texture", 0x506, line, sizeof line);
    EXPECT_STREQ(line, "sketch - texture:: GL Error: 1286, hex 506");
    // Without a label the prefix has nothing to show. GL_INVALID_VALUE is printed by its name.
    kivo::sketchgl::format_error(nullptr, GL_INVALID_VALUE, line, sizeof line);
    EXPECT_STREQ(line, "sketch: : GL Error: Invalid value");
}

TEST(SketchErrors, BadArgumentsNeverCrash) {
    // Runs with or without OpenGL: every message with no, wrong or extreme
    // arguments, including nonsense object pointers where numbers go.
    SketchObj x = make("sketch", {L(8), L(8)});
    ASSERT_TRUE(x);
    const char *msgs[] = {"glbegin", "glvertex", "glcolor", "glclear", "glblendfunc", "glclipplane", "glcullface",
                          "glenable", "glfog", "glhint", "gllight", "gllightmodel", "gllinewidth", "glloadmatrix",
                          "glmaterial", "glpolygonmode", "gltexgen", "gltexparameter", "gltexenv", "glviewport",
                          "gluperspective", "glulookat", "glpopmatrix", "glpopattrib", "circle", "sphere", "torus",
                          "cylinder", "plane", "roundedplane", "cube", "text", "shapeslice", "fontsize", "font",
                          "textalign", "beginstroke", "strokepoint", "strokeparam", "endstroke", "setpixel",
                          "glbindtexture", "copypixels", "glend"};
    // Five argument sets per message: none, an empty symbol, non-finite and extreme numbers,
    // negatives, and unrelated symbols.
    const std::vector<std::vector<t_atom>> argsets = {
        {},
        {Y("")},
        {F(NAN), F(INFINITY), F(-INFINITY), F(1e30), L(-1), L(1LL << 62)},
        {L(-5), L(-5), L(-5), L(-5), L(-5), L(-5), L(-5)},
        {Y("front"), Y("shininess"), F(1e9), F(-1e9), Y("x"), Y("y")},
    };
    for (const char *m : msgs)
        for (const auto &args : argsets)
            object_method_typed(x.get(), gensym(m), static_cast<long>(args.size()),
                                const_cast<t_atom *>(args.data()), nullptr);
    // A stroke with a huge segment count and order and NaN coordinates has to be refused or
    // clipped, not allocated or drawn blindly.
    send(x.get(), "beginstroke", {Y("basic2d")});
    send(x.get(), "strokeparam", {Y("segments"), F(1e12)});
    send(x.get(), "strokeparam", {Y("order"), L(1LL << 40)});
    for (int i = 0; i < 3; ++i) send(x.get(), "strokepoint", {L(i), F(NAN)});
    send(x.get(), "endstroke");
    send(x.get(), "glfinish");
    // A size of −4 is raised to 8 and 1<<40 is lowered to 2048. Doubled, that is 16×4096. This
    // holds without OpenGL too.
    t_atom_long size[2] = {-4, 1LL << 40};
    object_attr_setlong_array(x.get(), gensym("size"), 2, size);
    EXPECT_EQ(sketch_native_image_getwidth(native(x.get())), 16);
    EXPECT_EQ(sketch_native_image_getheight(native(x.get())), 4096);
}

// ---- pixel buffers

TEST(SketchNativeImage, RowsStartOn16ByteBoundaries) {
    struct Case {
        long w, stride;
    } cases[] = {{1, 16}, {4, 16}, {5, 32}, {8, 32}, {9, 48}};
    for (Case c : cases) {
        t_sketch_native_image *img = sketch_native_image_new(c.w, 2);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(sketch_native_image_getrowstride(img), c.stride) << c.w;
        EXPECT_EQ(img->bytesperpixel, 4);
        sketch_native_image_free(img);
    }
    // A zero width, or a height of 1<<31, makes creation return null. Null images give −1 from the
    // getters.
    EXPECT_EQ(sketch_native_image_new(0, 4), nullptr);
    EXPECT_EQ(sketch_native_image_new(4, 1L << 31), nullptr);
    EXPECT_EQ(sketch_native_image_getwidth(nullptr), -1);
    float c[4];
    EXPECT_EQ(sketch_native_image_getpixelfloat(nullptr, 0, 0, c), -1);
}

// A buffer cleared to one colour and freed on scope exit. set writes bytes in the same
// blue-green-red-alpha order that bytes() reads.
struct Img {
    t_sketch_native_image *p;
    Img(long w, long h, unsigned char r, unsigned char g, unsigned char b, unsigned char a)
        : p(sketch_native_image_new(w, h)) {
        sketch_native_image_clearchar(p, r, g, b, a);
    }
    ~Img() { sketch_native_image_free(p); }
    graphics::Px at(long x, long y) const { return bytes(p, x, y); }
    void set(long x, long y, graphics::Px v) {
        unsigned char *q = p->data + y * p->rowstride + x * 4;
        q[2] = static_cast<unsigned char>(v.r), q[1] = static_cast<unsigned char>(v.g);
        q[0] = static_cast<unsigned char>(v.b), q[3] = static_cast<unsigned char>(v.a);
    }
};

TEST(SketchNativeImage, PixelFloatsStoreTruncatedClampedBytes) {
    Img img(2, 2, 0, 0, 0, 0);
    const float c[4] = {0.5f, 0.25f, 0.75f, 1};
    ASSERT_EQ(sketch_native_image_setpixelfloat(img.p, 0, 0, c), 0);
    EXPECT_EQ(img.at(0, 0), (graphics::Px{127, 63, 191, 255}));
    const float wild[4] = {-3, 7, NAN, 0.999f};
    sketch_native_image_setpixelfloat(img.p, 1, 1, wild);
    // Out-of-range floats clamp: −3 → 0 and 7 → 255. NaN becomes 0. 0.999 × 255 = 254.7 truncates
    // to 254.
    EXPECT_EQ(img.at(1, 1), (graphics::Px{0, 255, 0, 254}));
    // x 2 is past a 2-wide image, so the call fails with −1 and writes nothing.
    EXPECT_EQ(sketch_native_image_setpixelfloat(img.p, 2, 0, c), -1);
    // Channels are numbered 0..3, so channel 4 is rejected. Clearing channel 3 (alpha) with 0.5
    // gives 127.
    EXPECT_EQ(sketch_native_image_clearchannelchar(img.p, 4, 9), -1);
    EXPECT_EQ(sketch_native_image_clearchannelfloat(img.p, 3, 0.5f), 0);
    EXPECT_EQ(img.at(0, 0).a, 127);
}

TEST(SketchNativeImage, BlitModes) {
    const graphics::Px src_px{200, 100, 40, 128};
    struct Case {
        const char *what;
        long flags;
        double alpha;
        graphics::Px want;
    } cases[] = {
        {"copy keeps the source alpha", 0, 0.3, {200, 100, 40, 128}},
        {"constant alpha replaces it", COPY_CONST_ALPHA, 0.5, {200, 100, 40, 127}},
        // k = (128 × 256) >> 8 = 128: halfway, destination alpha kept.
        {"blend by source alpha", COPY_BLEND, 1.0, {100, 50, 20, 255}},
        // k = 127 (0.5 × 255).
        {"blend by constant alpha", COPY_BLEND | COPY_CONST_ALPHA, 0.5, {99, 49, 19, 255}},
        {"alpha clamps above 1", COPY_BLEND | COPY_CONST_ALPHA, 7.0, {200, 100, 40, 255}},
    };
    for (Case &c : cases) {
        // Each case starts from a fresh opaque black 4×4 destination and a 2×2 source.
        Img dst(4, 4, 0, 0, 0, 255), src(2, 2, 0, 0, 0, 0);
        for (long y = 0; y < 2; ++y)
            for (long x = 0; x < 2; ++x) src.set(x, y, src_px);
        // The source is placed at destination (1,1), covering (1,1) to (2,2). The remaining
        // arguments are zero.
        EXPECT_EQ(sketch_native_image_copypixels(dst.p, src.p, c.flags, 1, 1, 0, c.alpha, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(dst.at(1, 1), c.want) << c.what;
        EXPECT_EQ(dst.at(2, 2), c.want) << c.what;
        // (0,0) and (3,3) lie outside the 2×2 target and must keep their black.
        EXPECT_EQ(dst.at(3, 3), (graphics::Px{0, 0, 0, 255})) << c.what;
        EXPECT_EQ(dst.at(0, 0), (graphics::Px{0, 0, 0, 255})) << c.what;
    }
}

TEST(SketchNativeImage, BlitDoublingAndClipping) {
    // A doubled source: each destination pixel is the mean of a 2 × 2 block.
    Img src(4, 4, 0, 0, 0, 255), dst(2, 2, 9, 9, 9, 9);
    src.set(0, 0, {100, 0, 0, 255});
    src.set(1, 1, {100, 0, 0, 255});
    src.set(2, 0, {255, 255, 255, 255});
    ASSERT_EQ(sketch_native_image_copypixels(dst.p, src.p, COPY_SRC_DOUBLED | COPY_CONST_ALPHA, 0, 0, 0, 1.0, 0, 0, 0,
                                             0, 0),
              0);
    // Block (0..1, 0..1) holds 100, 0, 0, 100, so the mean red is 50. The next block holds 255, 0,
    // 0, 0, and 255/4 = 63.75 truncates to 63.
    EXPECT_EQ(dst.at(0, 0), (graphics::Px{50, 0, 0, 255}));
    EXPECT_EQ(dst.at(1, 0), (graphics::Px{63, 63, 63, 255}));

    // A doubled destination: one source pixel fills a 2 × 2 block.
    Img one(1, 1, 10, 20, 30, 255), big(4, 4, 0, 0, 0, 0);
    // With a doubled destination, position (1,1) is scaled too. The single pixel fills buffer
    // pixels 2..3 on both axes and leaves (1,1) unset.
    ASSERT_EQ(sketch_native_image_copypixels(big.p, one.p, COPY_DST_DOUBLED, 1, 1, 0, 1.0, 0, 0, 0, 0, 0), 0);
    for (long y = 2; y < 4; ++y)
        for (long x = 2; x < 4; ++x) EXPECT_EQ(big.at(x, y), (graphics::Px{10, 20, 30, 255}));
    EXPECT_EQ(big.at(1, 1), (graphics::Px{0, 0, 0, 0}));

    // A negative destination moves the source; the copy ends at both edges.
    Img grad(3, 1, 0, 0, 0, 255), row(3, 1, 0, 0, 0, 0);
    for (long x = 0; x < 3; ++x) grad.set(x, 0, {static_cast<int>(x * 10 + 10), 0, 0, 255});
    // Destination x −1 drops source column 0. Columns 1 and 2 land at 0 and 1, and column 2 of the
    // row is never written.
    ASSERT_EQ(sketch_native_image_copypixels(row.p, grad.p, 0, -1, 0, 0, 1.0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(row.at(0, 0).r, 20);
    EXPECT_EQ(row.at(1, 0).r, 30);
    EXPECT_EQ(row.at(2, 0).a, 0);
    // Entirely outside: nothing, and still success.
    for (long dx : {4L, -10L, 1L << 40, LONG_MAX, LONG_MIN}) {
        Img r(3, 1, 0, 0, 0, 0);
        EXPECT_EQ(sketch_native_image_copypixels(r.p, grad.p, 0, dx, 0, 0, 1.0, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(r.at(0, 0).a, 0);
        EXPECT_EQ(r.at(2, 0).a, 0);
    }
    EXPECT_EQ(sketch_native_image_copypixels(nullptr, grad.p, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0), -1);
}

TEST(SketchNativeImage, ChannelsFlipsAndTransposition) {
    Img a(3, 2, 0, 0, 0, 255);
    a.set(0, 0, {10, 0, 0, 255});
    a.set(2, 1, {200, 0, 0, 255});
    Img b(3, 2, 0, 0, 0, 255);
    // Channels are byte offsets: 0 blue, 1 green, 2 red, 3 alpha. Here a's red is written inverted
    // into b's alpha: 255−10 = 245 and 255−200 = 55.
    EXPECT_EQ(sketch_native_image_copychannel(b.p, a.p, COPY_INVERT, 3, 2, 1), 0);
    EXPECT_EQ(b.at(0, 0).a, 245);
    EXPECT_EQ(b.at(2, 1).a, 55);
    // Blending a's red into b's red (0) at 0.5 gives half of 200, which is 100.
    EXPECT_EQ(sketch_native_image_copychannel(b.p, a.p, COPY_BLEND, 2, 2, 0.5), 0);
    EXPECT_EQ(b.at(2, 1).r, 100);
    // Channel 5 is out of range and the call fails.
    EXPECT_EQ(sketch_native_image_copychannel(b.p, a.p, 0, 2, 5, 1), -1);

    EXPECT_EQ(sketch_native_image_adjustchannel(a.p, 2, 0.5, 0.1), 0);
    EXPECT_EQ(a.at(2, 1).r, 25 + 100); // trunc(0.1 × 255) + (128 × 200) >> 8
    // A huge scale clamps to 255. A NaN scale with offset −1 clamps to 0.
    EXPECT_EQ(sketch_native_image_adjustchannel(a.p, 2, 1e300, 0), 0);
    EXPECT_EQ(a.at(2, 1).r, 255);
    EXPECT_EQ(sketch_native_image_adjustchannel(a.p, 2, NAN, -1), 0);
    EXPECT_EQ(a.at(2, 1).r, 0);

    Img f(3, 2, 0, 0, 0, 0);
    f.set(0, 0, {1, 0, 0, 0});
    f.set(2, 0, {2, 0, 0, 0});
    // Flipping both axes turns the picture half a turn: (0,0) goes to (2,1) and (2,0) goes to
    // (0,1).
    EXPECT_EQ(sketch_native_image_flip(f.p, 1, 1), 0); // half a turn
    EXPECT_EQ(f.at(2, 1).r, 1);
    EXPECT_EQ(f.at(0, 1).r, 2);

    Img t(2, 3, 0, 0, 0, 0);
    // t must be 2×3 to take the transpose of the 3×2 f: t(x,y) = f(y,x).
    EXPECT_EQ(sketch_native_image_swapxy(t.p, f.p), 0);
    EXPECT_EQ(t.at(1, 2).r, 1); // column 1, row 2 = source column 2, row 1
    EXPECT_EQ(t.at(1, 0).r, 2);
    EXPECT_EQ(sketch_native_image_channel_sym2int(gensym("alpha")), 3);
    // The capitalised "Red" is not accepted as a channel name.
    EXPECT_EQ(sketch_native_image_channel_sym2int(gensym("Red")), -1);
}

// ---- sketch_image

TEST(SketchImage, MessagesEditThePicture) {
    SketchObj img = make("sketch_image", {L(4), L(3)});
    ASSERT_TRUE(img);
    expect_rgba(ask(img.get(), "getpixel", {L(1), L(1)}), 0, 0, 0, 1);
    // clear sets red to 1 and green to 0.5 → 127. Blue stays 0 and alpha stays opaque.
    send(img.get(), "clear", {L(1), F(0.5)});
    expect_rgba(ask(img.get(), "getpixel", {L(3), L(2)}), 1, 127 / 255.0, 0, 1);
    // x 4 is past the 4-wide image and reads as opaque black.
    expect_rgba(ask(img.get(), "getpixel", {L(4), L(0)}), 0, 0, 0, 1);

    // Distances 150, 100 and 300 from black with T = F = 128.
    t_sketch_native_image *p = native(img.get());
    const float grey[4] = {50 / 255.f + 1e-4f, 50 / 255.f + 1e-4f, 50 / 255.f + 1e-4f, 1};
    // 0.14 × 255 → 35 and 0.12 × 255 → 30, so the distance is 35 + 35 + 30 = 100. The grey gives 3
    // × 50 = 150 and far gives 3 × 100 = 300.
    const float near[4] = {0.14f, 0.14f, 0.12f, 1};
    const float far[4] = {100 / 255.f + 1e-4f, 100 / 255.f + 1e-4f, 100 / 255.f + 1e-4f, 1};
    sketch_native_image_setpixelfloat(p, 0, 0, grey);
    sketch_native_image_setpixelfloat(p, 1, 0, near);
    sketch_native_image_setpixelfloat(p, 2, 0, far);
    send(img.get(), "alphachroma", {L(0), L(0), L(0), F(0.5), F(0.5), L(0), L(1)});
    // At or below T the alpha is 0; at or above T + F = 256 it is 255. In between, (150 − 128) /
    // 128 × 255 = 43.8, which truncates to 43.
    EXPECT_EQ(bytes(p, 0, 0).a, 43);
    EXPECT_EQ(bytes(p, 1, 0).a, 0);
    EXPECT_EQ(bytes(p, 2, 0).a, 255);

    // The unknown channel "purple" is ignored and the alpha is left as it was.
    send(img.get(), "adjustchannel", {Y("purple"), L(0), L(1)});
    EXPECT_EQ(bytes(p, 0, 0).a, 43);

    send(img.get(), "scale", {L(2), L(3)});
    t_atom_long size[2];
    // The size attribute and the buffer are read back together to show they stay in step after a
    // scale.
    object_attr_getlong_array(img.get(), gensym("size"), 2, size);
    EXPECT_EQ(size[0], 4);
    EXPECT_EQ(size[1], 4);
    EXPECT_EQ(sketch_native_image_getwidth(native(img.get())), 4);

    send(img.get(), "swapxy");
    send(img.get(), "scale", {L(6), L(2)});
    // Transposing, scaling, then transposing back lets the result be compared on the original
    // axes.
    send(img.get(), "swapxy");
    object_attr_getlong_array(img.get(), gensym("size"), 2, size);
    EXPECT_EQ(size[0], 4);
    EXPECT_EQ(size[1], 6);
    EXPECT_EQ(sketch_native_image_getheight(native(img.get())), 6);

    EXPECT_EQ(object_method_typed(img.get(), gensym("tonamedmatrix"), 0, nullptr, nullptr), 0);
}

// Scaling goes through the resampler's default (Mitchell) kernel: a lone
// bright pixel rings into slightly negative lobes that a bilinear scale
// never makes, so the result must match the resampler byte for byte.
TEST(SketchImage, ScaleResamplesThroughTheDefaultKernel) {
    SketchObj img = make("sketch_image", {L(5), L(5)});
    t_sketch_native_image *p = native(img.get());
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1}, white[4] = {1, 1, 1, 1};
    sketch_native_image_clearfloat(p, grey);
    sketch_native_image_setpixelfloat(p, 2, 2, white);

    t_bitwrap_image from{};
    // The bitwrap image wraps the buffer in place, sharing the same data pointer, so the resampler
    // writes straight into the pixels.
    ASSERT_EQ(sketch_native_image_to_bitwrap(p, &from), 0);
    EXPECT_EQ(from.data, p->data);
    EXPECT_EQ(from.rowbytes, 32); // 5 pixels round up to 16-byte rows
    EXPECT_EQ(from.components, 4);
    EXPECT_EQ(from.bitspercomponent, 8);
    EXPECT_EQ(from.reserved1, 0);
    EXPECT_EQ(from.reserved2, 0);

    t_sketch_native_image *want = sketch_native_image_new(9, 7);
    ASSERT_NE(want, nullptr);
    t_bitwrap_image to{};
    ASSERT_EQ(sketch_native_image_to_bitwrap(want, &to), 0);
    // The expected picture comes from running the resampler directly with the Mitchell filter into
    // a separate 9×7 buffer.
    ASSERT_EQ(bitwrap_interp(&from, &to, bitwrap_mitchell_filter, 0), 0);

    send(img.get(), "scale", {L(9), L(7)});
    t_sketch_native_image *got = native(img.get());
    ASSERT_EQ(got->width, 9);
    ASSERT_EQ(got->height, 7);
    bool dipped = false;
    for (long y = 0; y < 7; ++y)
        for (long x = 0; x < 9; ++x) {
            EXPECT_EQ(bytes(got, x, y), bytes(want, x, y)) << x << "," << y;
            dipped |= bytes(got, x, y).r < 127;
        }
    EXPECT_TRUE(dipped) << "the kernel's negative lobes darken the grey around the bright pixel";
    sketch_native_image_free(want);

    // A zeroed image with no data, and a null image, are both rejected with −1.
    t_sketch_native_image empty{};
    EXPECT_EQ(sketch_native_image_to_bitwrap(&empty, &from), -1);
    EXPECT_EQ(sketch_native_image_to_bitwrap(nullptr, &from), -1);
}

TEST(SketchImage, SurfacesAreMadeOnceAndPremultipliedOnRequest) {
    SketchObj img = make("sketch_image", {L(2), L(2)});
    const float c[4] = {1, 0.5f, 0, 0.5f};
    sketch_native_image_setpixelfloat(native(img.get()), 0, 0, c);
    // The surface is made on the first request. The no-premultiply request afterwards gets the
    // same cached pointer back, so whichever request comes first decides premultiplication.
    auto *s = static_cast<t_jsurface *>(object_method(img.get(), gensym("get_image_surface")));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(object_method(img.get(), gensym("get_image_surface_no_premultiply")), s);
    long stride = 0, pixel = 0;
    const unsigned char *d = jgraphics_image_surface_lockpixels_readonly(s, 0, 0, 2, 2, &stride, &pixel);
    ASSERT_NE(d, nullptr);
    // Alpha 0.5 is stored as 127, so red 255 premultiplied becomes (255 × 127) >> 8 = 126.
    EXPECT_EQ(d[2], (255 * 127) >> 8); // red premultiplied by alpha 127
    EXPECT_EQ(d[3], 127);
    jgraphics_image_surface_unlockpixels_readonly(s, d);
    // A resize drops it; the next request decides again.
    object_attr_setlong(img.get(), gensym("size"), 3);
    EXPECT_NE(object_method(img.get(), gensym("get_image_surface")), nullptr);
}

TEST(SketchImage, ReadsImageFilesWithTheirSize) {
    const std::string file =
        (std::filesystem::temp_directory_path() / ("kivo_sketch_" + std::to_string(::getpid()) + ".png")).string();
    {
        graphics::Surface s = graphics::argb(3, 2);
        jgraphics_image_surface_set_pixel(s.get(), 2, 1, t_jrgba{0, 0.5, 1, 1});
        jgraphics_image_surface_set_pixel(s.get(), 0, 0, t_jrgba{1, 0, 0, 1});
        ASSERT_EQ(jgraphics_image_surface_writepng(s.get(), file.c_str(), 0, 72), 0);
    }
    SketchObj img = make("sketch_image", {Y(file.c_str())});
    // The file is removed straight after construction, so the picture must have been read while
    // the object was being built.
    std::filesystem::remove(file);
    ASSERT_TRUE(img);
    t_atom_long size[2] = {0, 0};
    object_attr_getlong_array(img.get(), gensym("size"), 2, size);
    EXPECT_EQ(size[0], 3);
    EXPECT_EQ(size[1], 2);
    // 0.5 green is written to the PNG as 128, so the tolerance is 0.01.
    expect_rgba(ask(img.get(), "getpixel", {L(2), L(1)}), 0, 128 / 255.0, 1, 1, 0.01);
    expect_rgba(ask(img.get(), "getpixel", {L(0), L(0)}), 1, 0, 0, 1);
}

TEST(SketchImage, FilesAndSizesThatFailLeaveTheImageUsable) {
    // PostCapture collects posted messages, so the failure texts can be searched afterwards.
    PostCapture posts;
    SketchObj img = make("sketch_image", {L(3), L(3)});
    t_atom name = Y("no-such-image-file.png");
    EXPECT_EQ(object_method_typed(img.get(), gensym("read"), 1, &name, nullptr), 0);
    // A failed read returns 0 and keeps the existing 3×3 buffer.
    EXPECT_EQ(sketch_native_image_getwidth(native(img.get())), 3);
    bool told = false;
    for (const std::string &t : posts.texts(1)) told |= t.find("can't find file no-such-image-file.png") != std::string::npos;
    EXPECT_TRUE(told);

    t_atom_long huge[2] = {1L << 40, 5};
    object_attr_setlong_array(img.get(), gensym("size"), 2, huge);
    // A size too large to allocate leaves the image with no buffer and posts an error.
    EXPECT_EQ(native(img.get()), nullptr);
    told = false;
    for (const std::string &t : posts.texts(1)) told |= t.find("could not create image") != std::string::npos;
    EXPECT_TRUE(told);
    // Every message must cope with the missing buffer, and the surface request returns null.
    for (const char *m : {"clear", "flip", "swapxy", "alphachroma", "adjustchannel", "getpixel"})
        send(img.get(), m, {L(1), L(1)});
    EXPECT_EQ(object_method(img.get(), gensym("get_image_surface")), nullptr);
    // Scaling with a single dimension builds a new 5-wide buffer, so the image is usable again.
    send(img.get(), "scale", {L(5)});
    EXPECT_EQ(sketch_native_image_getwidth(native(img.get())), 5);
}

TEST_F(SketchGL, ImagesTakeTheAveragedPixelsOfASketch) {
    SketchObj sk = make("sketch", {L(10), L(10)});
    // 10×10 logical gives a 20×20 buffer. Changing one buffer pixel alters only the first 2×2
    // block.
    t_sketch_native_image *buf = native(sk.get());
    const float dark[4] = {0, 0, 0, 0.2f};
    sketch_native_image_setpixelfloat(buf, 0, 0, dark);
    SketchObj img = make("sketch_image", {O(sk.get())});
    ASSERT_TRUE(img);
    // The image has the sketch's logical size, with each 2×2 buffer block averaged into one pixel.
    EXPECT_EQ(sketch_native_image_getwidth(native(img.get())), 10);
    // Three white pixels and one black: 3 × 255 >> 2, alpha forced opaque.
    EXPECT_EQ(bytes(native(img.get()), 0, 0), (graphics::Px{191, 191, 191, 255}));

    SketchObj into = make("sketch_image", {L(10), L(10)});
    // The target image starts opaque black before the blend.
    send(into.get(), "blendpixels", {O(sk.get()), F(0.5)});
    // White over black with k = 127: (255 × 127) >> 8.
    EXPECT_EQ(bytes(native(into.get()), 5, 5), (graphics::Px{126, 126, 126, 255}));
}

// ---- splines

TEST(Spline, OpenCurveStartsAndEndsAtItsEndPoints) {
    // One dimension. Five points with values 0..4 are appended.
    t_spline_curve *c = spline_curve_new(1, 3);
    ASSERT_NE(c, nullptr);
    t_spline_curve_point *p = spline_curve_point_new(1, nullptr);
    // The same point object is refilled and appended each time; the curve keeps each value, as the
    // distinct samples show.
    for (int i = 0; i <= 4; ++i) {
        p->values[0] = i;
        ASSERT_EQ(spline_curve_append(c, p), 0);
    }
    t_spline_curve_eval *e = spline_curve_evaluate(c, 2);
    ASSERT_NE(e, nullptr);
    const t_spline_curve_eval_dim &d = e->dims[0];
    // Two segments give three samples per span, and there are four spans: 12 samples.
    ASSERT_EQ(d.count, 12);
    EXPECT_DOUBLE_EQ(d.values[0], 0);
    EXPECT_DOUBLE_EQ(d.values[11], 4);
    // Interior span ends appear twice.
    for (long i : {2L, 5L, 8L}) EXPECT_DOUBLE_EQ(d.values[i], d.values[i + 1]) << i;
    // The interior span ends fall at 1.9167, 3 and 3.8333, not at the control values 1, 2 and 3,
    // because the curve is smoothed and not interpolated.
    EXPECT_NEAR(d.values[2], 1.9167, 1e-4);
    EXPECT_NEAR(d.values[5], 3.0, 1e-9);
    EXPECT_NEAR(d.values[8], 3.8333, 1e-4);
    spline_curve_eval_free(e);

    // Zero segments count as one: two samples per span.
    e = spline_curve_evaluate(c, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dims[0].count, 8);
    spline_curve_eval_free(e);
    // 1<<40 segments per span would overflow the sample buffer, so evaluate returns null.
    EXPECT_EQ(spline_curve_evaluate(c, 1L << 40), nullptr); // refused, not allocated

    // A closed curve comes back to where it started.
    c->flags |= 1;
    e = spline_curve_evaluate(c, 4);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->dims[0].count, 5 * 5);
    EXPECT_NEAR(e->dims[0].values[0], e->dims[0].values[24], 1e-9);
    spline_curve_eval_free(e);
    spline_curve_point_free(p);
    spline_curve_free(c);
}

TEST(Spline, ConstantDimensionsTakeTheFirstPointAndEmptyCurvesFail) {
    t_spline_curve *c = spline_curve_new(2, 3);
    // An order of −1 makes dimension 1 constant.
    c->order[1] = -1;
    // With no points, the varying dimension 0 cannot be sampled, so evaluate returns null.
    EXPECT_EQ(spline_curve_evaluate(c, 4), nullptr); // no points, varying dimension
    t_spline_curve_point *p = spline_curve_point_new(2, nullptr);
    p->values[1] = 7;
    spline_curve_append(c, p);
    p->values[1] = 9;
    spline_curve_append(c, p);
    t_spline_curve_eval *e = spline_curve_evaluate(c, 4);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dims[1].count, 1);
    // A constant dimension yields a single sample, taken from the first point: 7, not the later 9.
    // This also shows append copied the values.
    EXPECT_EQ(e->dims[1].values[0], 7);
    spline_curve_eval_free(e);
    // One point: nothing to sample.
    t_spline_curve *single = spline_curve_new(1, 64);
    spline_curve_append(single, p);
    e = spline_curve_evaluate(single, 3);
    ASSERT_NE(e, nullptr);
    // A lone point yields an evaluation with zero samples, not null.
    EXPECT_EQ(e->dims[0].count, 0);
    spline_curve_eval_free(e);
    spline_curve_free(single);
    spline_curve_point_free(p);
    spline_curve_free(c);
}

} // namespace
