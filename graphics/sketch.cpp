/*
 * "sketch": an invisible object that owns an offscreen pixel buffer and an
 * OpenGL 1.x context rendering into it, driven by messages named after the
 * OpenGL and GLU calls, by shapes tessellated here, by text drawn through
 * the 2-D drawing layer and by B-spline strokes.
 *
 * Nothing is recorded: each message acts on the context at once, and each
 * shape, text or stroke ends with a glFinish so that the buffer memory is
 * complete whenever a client reads it. All sketches share one "current"
 * record, so every drawing message makes its own context current first.
 *
 * Sizes are clamped to 8..2048 (the buffer is twice that under double
 * resolution): larger ones would overflow the 32-bit row stride.
 * Main thread only.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numbers>
#include <string>

#include "graphics/sketch_gl.h"
#include "graphics/sketch_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "kivo/sketch.h"

namespace {

using kivo::obex::as_method;
using kivo::sketchgl::Api;

// Allowed side lengths in logical pixels. clamp_side applies them to constructor arguments and to
// the size attribute.
constexpr t_atom_long kMinSide = 8, kMaxSide = 2048;

// A platform context together with the image it renders into. It is owned by the sketch whose
// context field points at it.
struct t_sketch_context {
    void *gl;                      // the platform context
    t_sketch_native_image *target; // the memory it renders into
};

// The context last made current by setcontext_sys or create_context, shared by all sketches.
// ensure compares against it to skip switches, and destroy_context clears it when that context
// goes.
t_sketch_context *g_sketch_context = nullptr;

// Per-object state. Several fields mirror GL state set by messages, so shapes, text and queries
// can read them without asking GL.
struct t_sketch {
    t_object ob;
    void *obex;
    // The pixel buffer. It is width by height, or twice each under doubling.
    t_sketch_native_image *native;
    t_sketch_context *context;
    t_atom_long width, height;
    // 0 is the 2-D orthographic preset, 1 perspective, 2 orthographic with depth test and
    // lighting; see apply_mode.
    t_atom_long defaultmode;
    t_atom_long depthbuffer;
    // fsaa asks for double resolution and nofsaa vetoes it; doubled() combines the two.
    t_atom_long fsaa;
    t_atom_long nofsaa;
    t_atom_long quality;
    // The current colour. glcolor also sets it as the ambient and diffuse material.
    float color[4];
    // Pen position in world coordinates. Shapes are placed at it and the line, point and text
    // messages move it.
    float pen[3];
    float shapeorient[3];
    // Entries 0 and 1 are the slice and stack counts used by tessellation; entries 2 and 3 are
    // only stored.
    t_atom_long shapeslice[4];
    // The GL primitive that each tessellated row of a shape is drawn with.
    t_atom_long shapeprim;
    // Nonzero between a glbegin and the glEnd that close() issues.
    char primitive_open;
    t_symbol *fontname;
    float fontsize;
    t_symbol *textalign_h, *textalign_v;
    // Nonzero once texture_id holds a name from glGenTextures. texture_pixels then holds the
    // padded copy of size texture_width by texture_height.
    t_atom_long texture_made;
    GLuint texture_id;
    t_atom_long texture_width, texture_height;
    unsigned char *texture_pixels;
    // The stroke object between beginstroke and endstroke.
    t_object *stroke;
    // A 2-D drawing context over the same buffer memory. It is built on first use by text or
    // gettextinfo and freed by release.
    t_jgraphics *text_context;
    t_jsurface *text_surface;
};

t_class *s_sketch_class = nullptr;

// True means the buffer has twice the pixels each way, and pixel coordinates from messages are
// scaled by 2.
bool doubled(const t_sketch *x) {
    return x->fsaa && !x->nofsaa;
}

// ---- arguments

struct Args {
    // The arguments of one message. Every accessor returns a default when the index is past the
    // end or av is null, so handlers never check counts themselves.
    long ac;
    t_atom *av;
    bool has(long i) const { return ac > i && av; }
    // True only for integer and float atoms, so a symbol in that slot is treated as a name.
    bool num(long i) const {
        return has(i) && (atom_gettype(av + i) == AT_LONG || atom_gettype(av + i) == AT_FLOAT);
    }
    double d(long i, double def = 0) const { return has(i) ? atom_getfloat(av + i) : def; }
    float f(long i, float def = 0) const { return static_cast<float>(d(i, def)); }
    // Integers are kept within 2^40 so that doubling and offsets cannot overflow.
    long l(long i, long def = 0) const {
        // Example: 2^50 reads as 2^40, so later doubling or adding offsets stays within 64 bits.
        return has(i) ? static_cast<long>(std::clamp<t_atom_long>(atom_getlong(av + i), -(1LL << 40), 1LL << 40)) : def;
    }
    // Missing and non-symbol atoms give the same fallback symbol, so a number in a name slot
    // matches no table entry.
    t_symbol *s(long i) const {
        return has(i) && atom_gettype(av + i) == AT_SYM ? atom_getsym(av + i) : gensym("");
    }
    // Symbols are interned, so this is a pointer comparison.
    bool is(long i, const char *name) const { return s(i) == gensym(name); }
};

// One name-to-enum pair for the lookup tables.
struct Named {
    const char *name;
    GLenum value;
};

// Linear scan comparing interned symbols; the first match wins and an unknown name gives
// otherwise. Example: "tri_fan" in kPrimitives gives GL_TRIANGLE_FAN, and "foo" with GL_LINES as
// fallback gives GL_LINES.
template <size_t N>
GLenum lookup(t_symbol *s, const Named (&table)[N], GLenum otherwise) {
    for (const Named &n : table)
        if (s == gensym(n.name)) return n.value;
    return otherwise;
}

// Accepts both the short and long strip and fan names. "tri_grid" and "quad_grid" map to the plain
// strip primitives.
const Named kPrimitives[] = {{"points", GL_POINTS},       {"lines", GL_LINES},
                             {"line_loop", GL_LINE_LOOP}, {"line_strip", GL_LINE_STRIP},
                             {"triangles", GL_TRIANGLES}, {"tri_strip", GL_TRIANGLE_STRIP},
                             {"triangle_strip", GL_TRIANGLE_STRIP}, {"tri_fan", GL_TRIANGLE_FAN},
                             {"triangle_fan", GL_TRIANGLE_FAN}, {"quads", GL_QUADS},
                             {"quad_strip", GL_QUAD_STRIP}, {"polygon", GL_POLYGON},
                             {"tri_grid", GL_TRIANGLE_STRIP}, {"quad_grid", GL_QUAD_STRIP}};
// The same as kPrimitives without the long triangle aliases; used by shapeprim.
const Named kShapePrimitives[] = {{"points", GL_POINTS},       {"lines", GL_LINES},
                                  {"line_loop", GL_LINE_LOOP}, {"line_strip", GL_LINE_STRIP},
                                  {"triangles", GL_TRIANGLES}, {"tri_strip", GL_TRIANGLE_STRIP},
                                  {"tri_fan", GL_TRIANGLE_FAN}, {"quads", GL_QUADS},
                                  {"quad_strip", GL_QUAD_STRIP}, {"polygon", GL_POLYGON},
                                  {"tri_grid", GL_TRIANGLE_STRIP}, {"quad_grid", GL_QUAD_STRIP}};
// Indexed 0..10 in the same order as kBlendNames; blend_factor relies on that order.
const GLenum kBlendFactors[] = {GL_ZERO,          GL_ONE,       GL_DST_COLOR,          GL_SRC_COLOR,
                                GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,
                                GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                GL_SRC_ALPHA_SATURATE};
const char *const kBlendNames[] = {"zero",          "one",       "dst_color",          "src_color",
                                   "one_minus_dst_color", "one_minus_src_color", "src_alpha",
                                   "one_minus_src_alpha", "dst_alpha", "one_minus_dst_alpha",
                                   "src_alpha_saturate"};
// The names accepted by glenable and gldisable. Any other name gives 0 and the message is ignored.
const Named kCapabilities[] = {
    {"fog", GL_FOG}, {"lighting", GL_LIGHTING}, {"texture", GL_TEXTURE_2D}, {"line_stipple", GL_LINE_STIPPLE},
    {"polygon_stipple", GL_POLYGON_STIPPLE}, {"cull_face", GL_CULL_FACE}, {"alpha_test", GL_ALPHA_TEST},
    {"blend", GL_BLEND}, {"index_logic_op", GL_INDEX_LOGIC_OP}, {"color_logic_op", GL_COLOR_LOGIC_OP},
    {"dither", GL_DITHER}, {"stencil_test", GL_STENCIL_TEST}, {"depth_test", GL_DEPTH_TEST},
    {"clip_plane0", GL_CLIP_PLANE0}, {"clip_plane1", GL_CLIP_PLANE1}, {"clip_plane2", GL_CLIP_PLANE2},
    {"clip_plane3", GL_CLIP_PLANE3}, {"clip_plane4", GL_CLIP_PLANE4}, {"clip_plane5", GL_CLIP_PLANE5},
    {"light0", GL_LIGHT0}, {"light1", GL_LIGHT1}, {"light2", GL_LIGHT2}, {"light3", GL_LIGHT3},
    {"light4", GL_LIGHT4}, {"light5", GL_LIGHT5}, {"light6", GL_LIGHT6}, {"light7", GL_LIGHT7},
    {"texture_gen_s", GL_TEXTURE_GEN_S}, {"texture_gen_t", GL_TEXTURE_GEN_T},
    {"texture_gen_r", GL_TEXTURE_GEN_R}, {"texture_gen_q", GL_TEXTURE_GEN_Q},
    {"point_smooth", GL_POINT_SMOOTH}, {"line_smooth", GL_LINE_SMOOTH}, {"polygon_smooth", GL_POLYGON_SMOOTH},
    {"scissor_test", GL_SCISSOR_TEST}, {"color_material", GL_COLOR_MATERIAL}, {"normalize", GL_NORMALIZE},
    {"auto_normal", GL_AUTO_NORMAL}, {"polygon_offset_point", GL_POLYGON_OFFSET_POINT},
    {"polygon_offset_line", GL_POLYGON_OFFSET_LINE}, {"polygon_offset_fill", GL_POLYGON_OFFSET_FILL}};
const Named kMaterials[] = {{"ambient", GL_AMBIENT},
                            {"diffuse", GL_DIFFUSE},
                            {"specular", GL_SPECULAR},
                            {"emission", GL_EMISSION},
                            {"shininess", GL_SHININESS}};
const Named kLightParams[] = {{"ambient", GL_AMBIENT},
                              {"diffuse", GL_DIFFUSE},
                              {"specular", GL_SPECULAR},
                              {"position", GL_POSITION},
                              {"spot_direction", GL_SPOT_DIRECTION},
                              {"spot_exponent", GL_SPOT_EXPONENT},
                              {"spot_cutoff", GL_SPOT_CUTOFF},
                              {"constant_attenuation", GL_CONSTANT_ATTENUATION},
                              {"linear_attenuation", GL_LINEAR_ATTENUATION},
                              {"quadratic_attenuation", GL_QUADRATIC_ATTENUATION}};
const Named kLogicOps[] = {{"clear", GL_CLEAR},           {"and", GL_AND},
                           {"and_inverse", GL_AND_REVERSE}, {"copy", GL_COPY},
                           {"noop", GL_NOOP},             {"xor", GL_XOR},
                           {"or", GL_OR},                 {"nor", GL_NOR},
                           {"equiv", GL_EQUIV},           {"invert", GL_INVERT},
                           {"or_reverse", GL_OR_REVERSE}, {"copy_inverted", GL_COPY_INVERTED},
                           {"or_inverted", GL_OR_INVERTED}, {"nand", GL_NAND},
                           {"set", GL_SET}};
const Named kHintTargets[] = {{"perspective_correction", GL_PERSPECTIVE_CORRECTION_HINT},
                              {"point_smooth", GL_POINT_SMOOTH_HINT},
                              {"line_smooth", GL_LINE_SMOOTH_HINT},
                              {"polygon_smooth", GL_POLYGON_SMOOTH_HINT},
                              {"fog", GL_FOG_HINT}};
const Named kHintModes[] = {{"dont_care", GL_DONT_CARE}, {"nicest", GL_NICEST}, {"fastest", GL_FASTEST}};

// A number from 0 to 10 indexes kBlendFactors, a name is looked up in kBlendNames, and a missing
// argument gives def. Anything else gives GL_ZERO. Example: 7 gives GL_ONE_MINUS_SRC_ALPHA, and -1
// gives GL_ZERO.
GLenum blend_factor(const Args &a, long i, GLenum def) {
    if (!a.has(i)) return def;
    if (a.num(i)) {
        const long n = a.l(i);
        return n >= 0 && n <= 10 ? kBlendFactors[n] : GL_ZERO;
    }
    for (int n = 0; n <= 10; ++n)
        if (a.s(i) == gensym(kBlendNames[n])) return kBlendFactors[n];
    return GL_ZERO;
}

// Numbered names: "<prefix>N" or the number N in 0..count - 1; else 0.
long numbered(const Args &a, long i, const char *prefix, long count) {
    if (a.num(i)) {
        const long n = a.l(i);
        return n >= 0 && n < count ? n : 0;
    }
    const char *name = a.s(i)->name;
    const size_t len = std::strlen(prefix);
    // Only a single digit after the prefix is accepted, and it must be below count. With prefix
    // "light" and count 8, "light7" gives 7, while "light8" and "light10" give 0.
    if (std::strncmp(name, prefix, len) == 0 && name[len] >= '0' && name[len] < '0' + count && !name[len + 1])
        return name[len] - '0';
    return 0;
}

// Numbers: 1 means back, 2 means front, anything else both faces. Names: "front", "back", anything
// else both.
GLenum face(const Args &a, long i) {
    if (a.num(i)) {
        const long n = a.l(i);
        return n == 1 ? GL_BACK : n == 2 ? GL_FRONT : GL_FRONT_AND_BACK;
    }
    if (a.is(i, "front")) return GL_FRONT;
    if (a.is(i, "back")) return GL_BACK;
    return GL_FRONT_AND_BACK;
}

// Up to four floats from argument `from` on; the rest 0.
void four(const Args &a, long from, float v[4]) {
    for (long k = 0; k < 4; ++k) v[k] = a.has(from + k) ? a.f(from + k) : 0.0f;
}

// ---- contexts

void setcontext_sys(t_sketch_context *c) {
    // A null context is only recorded; nothing is made current on the platform.
    g_sketch_context = c;
    if (c) sketch_nsglSetCurrentContext(c->gl);
}

// Makes the object's context current; the calls, or null without OSMesa.
const Api *ensure(t_sketch *x) {
    // The platform switch happens only when this object's context differs from the recorded one,
    // so a run of messages to one sketch costs one switch.
    const Api *gl = kivo::sketchgl::api();
    if (x->context != g_sketch_context) setcontext_sys(x->context);
    return gl;
}

// The context current before a visit, put back afterwards.
struct Visit {
    // Queries and release go through Visit, so the sketch that was current before them is current
    // again afterwards.
    t_sketch_context *prev;
    const Api *gl;
    explicit Visit(t_sketch *x) : prev(g_sketch_context), gl(ensure(x)) {}
    ~Visit() {
        if (g_sketch_context != prev) setcontext_sys(prev);
    }
};

void report(const Api *gl, const char *label) {
    if (gl) kivo::sketchgl::report_error(*gl, label);
}

// Ends an open primitive and waits until the buffer memory is complete.
const Api *close(t_sketch *x) {
    const Api *gl = ensure(x);
    if (gl) {
        // Ends a primitive left open by glbegin; GL accepts state and read calls such as glFinish
        // only outside a begin/end pair.
        if (x->primitive_open) gl->glEnd();
        gl->glFinish();
    }
    // Cleared even without GL, so the flag never outlives the primitive.
    x->primitive_open = 0;
    return gl;
}

void destroy_context(t_sketch_context *c) {
    if (!c) return;
    // Clears the shared record first, so ensure never treats a freed context as current.
    if (g_sketch_context == c) g_sketch_context = nullptr;
    sketch_nsglDestroyContext(c->gl);
    delete c;
}

// Builds a platform context that renders into the target's memory and leaves it current and
// recorded. A target without data gives null without a message. If creation fails, the reason no
// offscreen GL is available is logged once.
t_sketch_context *create_context(t_sketch_native_image *target) {
    if (!target) {
        error("sketch_create_context: NULL target");
        return nullptr;
    }
    if (!target->data) return nullptr;
    void *format = sketch_nsglChoosePixelFormat(nullptr);
    void *gl = format ? sketch_nsglCreateContext(format, nullptr) : nullptr;
    if (gl) {
        sketch_nsglSetOffscreen(gl, target->width, target->height, target->rowstride, target->data);
        sketch_nsglSetCurrentContext(gl);
        sketch_nsglUpdateContext(gl);
    }
    // Freed on every path, because the format is needed only while the context is created.
    sketch_nsglDestroyPixelFormat(format);
    if (!gl) {
        error("sketch_create_context: nsglCreateContext failed");
        if (!kivo::sketchgl::api()) {
            // Static, so the missing-GL reason is logged only once per process.
            static bool told = false;
            if (!told) error("sketch: no offscreen OpenGL: %s", kivo::sketchgl::reason());
            told = true;
        }
        return nullptr;
    }
    // If the record cannot be allocated, the platform context is destroyed so it does not leak.
    auto *c = new (std::nothrow) t_sketch_context{gl, target};
    if (!c) {
        sketch_nsglDestroyContext(gl);
        return nullptr;
    }
    g_sketch_context = c;
    return c;
}

// Frees what depends on the buffer and context before the context and buffer themselves. The GL
// texture needs its context current, hence the Visit, and the text surface wraps buffer memory.
// Each pointer is nulled, so a second call finds nothing to free.
void release(t_sketch *x) {
    if (x->stroke) {
        object_free(x->stroke);
        x->stroke = nullptr;
    }
    if (x->texture_made) {
        Visit v(x);
        if (v.gl) {
            v.gl->glDeleteTextures(1, &x->texture_id);
            report(v.gl, "glDeleteTextures");
        }
    }
    x->texture_made = 0;
    x->texture_id = 0;
    x->texture_width = x->texture_height = 0;
    delete[] x->texture_pixels;
    x->texture_pixels = nullptr;
    if (x->text_context) jgraphics_destroy(x->text_context);
    x->text_context = nullptr;
    if (x->text_surface) jgraphics_surface_destroy(x->text_surface);
    x->text_surface = nullptr;
    destroy_context(x->context);
    x->context = nullptr;
    sketch_native_image_free(x->native);
    x->native = nullptr;
    x->primitive_open = 0;
}

void apply_mode(t_sketch *x, long mode);

void rebuild(t_sketch *x) {
    // Recreates buffer and context from scratch, so anything drawn before is lost. Example: size
    // 100 50 with doubling gives a 200 by 100 buffer.
    release(x);
    const int k = doubled(x) ? 2 : 1;
    x->native = sketch_native_image_new(x->width * k, x->height * k);
    if (!x->native) {
        object_error(&x->ob, "sketch: could not create offscreen");
        return;
    }
    // White also when no context can clear it.
    sketch_native_image_clearchar(x->native, 255, 255, 255, 255);
    // On failure the buffer stays white and every GL message becomes a no-op, since ensure returns
    // null.
    x->context = create_context(x->native);
    if (!x->context) {
        object_error(&x->ob, "sketch: could not create context");
        return;
    }
    // Any stored defaultmode other than 1 or 2 is applied as 0, and apply_mode then stores 0.
    apply_mode(x, x->defaultmode == 1 ? 1 : x->defaultmode == 2 ? 2 : 0);
}

// Resets GL to one of three presets and clears to opaque white. Mode 0 is orthographic without
// depth test or lighting. Mode 1 is a 53-degree perspective with depth test and light 0. Mode 2 is
// orthographic with depth test and lighting. The camera looks from (0,0,2) at the origin with y
// up.
void apply_mode(t_sketch *x, long mode) {
    const Api *gl = ensure(x);
    // Stored even without GL, so a later rebuild applies it.
    x->defaultmode = mode;
    if (!gl) return;
    // width / height; a zero height is read as 1. Example: 64 by 32 gives an orthographic x range
    // of -2..2 and y range of -1..1.
    const double aspect = static_cast<double>(x->width) / static_cast<double>(x->height ? x->height : 1);
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    report(gl, "sketch poly_mode");
    // Doubled buffers get doubled point and line sizes, so they appear the same width at logical
    // scale.
    const float w = doubled(x) ? 2.0f : 1.0f;
    gl->glPointSize(w);
    gl->glLineWidth(w);
    report(gl, "pointsize/linewidth");
    if (mode == 0) gl->glDisable(GL_DEPTH_TEST);
    else gl->glEnable(GL_DEPTH_TEST);
    report(gl, "depthtest");
    gl->glDisable(GL_FOG);
    report(gl, "fog");
    // Texture parameters are set with texturing briefly on, then it is turned off again; only
    // glbindtexture enables it for drawing.
    gl->glEnable(GL_TEXTURE_2D);
    gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glDisable(GL_TEXTURE_2D);
    report(gl, "texture");
    gl->glColor4fv(x->color);
    gl->glShadeModel(GL_SMOOTH);
    if (mode == 0) {
        gl->glDisable(GL_LIGHTING);
        gl->glDisable(GL_LIGHT0);
        gl->glDisable(GL_NORMALIZE);
    } else {
        gl->glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
        gl->glEnable(GL_LIGHTING);
        gl->glEnable(GL_LIGHT0);
        gl->glEnable(GL_NORMALIZE);
        gl->glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, x->color);
    }
    report(gl, "lighting/shading");
    gl->glMatrixMode(GL_PROJECTION);
    gl->glLoadIdentity();
    // Near plane 0.1, far plane 100.
    if (mode == 1) kivo::sketchgl::perspective(*gl, 53, aspect, 0.1, 100);
    else gl->glOrtho(-aspect, aspect, -1, 1, -1, 100);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glLoadIdentity();
    kivo::sketchgl::lookat(*gl, 0, 0, 2, 0, 0, 0, 0, 1, 0);
    report(gl, "camera/view/lookat");
    gl->glClearColor(1, 1, 1, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Blending is on by default; copypixels and text read this flag to decide whether alpha
    // applies.
    gl->glEnable(GL_BLEND);
    gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// ---- coordinates

struct Matrices {
    // A snapshot of the current matrices and viewport for project and unproject.
    double model[16], proj[16];
    int viewport[4];
};

bool read_matrices(const Api *gl, Matrices &m) {
    if (!gl) return false;
    gl->glGetIntegerv(GL_VIEWPORT, m.viewport);
    gl->glGetDoublev(GL_MODELVIEW_MATRIX, m.model);
    gl->glGetDoublev(GL_PROJECTION_MATRIX, m.proj);
    return true;
}

// Projects a world point to logical pixels with y measured down from the top: GL's y-up window y
// is flipped using the viewport height. Without GL, or when projection fails, the result is zeros
// and the return value is -1.
long world_to_screen(t_sketch *x, const double in[3], double out[3]) {
    out[0] = out[1] = out[2] = 0;
    Visit v(x);
    Matrices m;
    double wx, wy, wz;
    if (!read_matrices(v.gl, m) || !kivo::sketchgl::project(in[0], in[1], in[2], m.model, m.proj, m.viewport, &wx,
                                                            &wy, &wz))
        return -1;
    // The physical result is halved. Example: viewport height 200, wx 101, wy 50 gives x
    // trunc(50.75) = 50 and y trunc(150.5) * 0.5 = 75.
    if (doubled(x)) {
        out[0] = std::trunc((wx + 0.5) * 0.5);
        out[1] = std::trunc(m.viewport[3] - wy + 0.5) * 0.5;
    } else {
        out[0] = wx;
        out[1] = m.viewport[3] - wy;
    }
    out[2] = wz;
    return 0;
}

// The inverse of world_to_screen. Logical x and y are scaled to physical pixels and y is flipped;
// in[2] is the window depth from 0 to 1. On failure the output is zeros and the return value is
// -1.
long screen_to_world(t_sketch *x, const double in[3], double out[3]) {
    out[0] = out[1] = out[2] = 0;
    Visit v(x);
    Matrices m;
    if (!read_matrices(v.gl, m)) return -1;
    const double k = doubled(x) ? 2 : 1;
    if (!kivo::sketchgl::unproject(in[0] * k, m.viewport[3] - in[1] * k, in[2], m.model, m.proj, m.viewport,
                                   &out[0], &out[1], &out[2])) {
        out[0] = out[1] = out[2] = 0;
        return -1;
    }
    return 0;
}

// Wraps the atoms in a new atomarray object that becomes the single return atom. rv may be null.
t_kivo_err back(t_atom *rv, const t_atom *atoms, long n) {
    if (rv) atom_setobj(rv, atomarray_new(n, atoms));
    return 0;
}

t_kivo_err back3(t_atom *rv, const double v[3]) {
    t_atom a[3];
    // Results go back as float atoms, so doubles are narrowed.
    for (int i = 0; i < 3; ++i) atom_setfloat(a + i, static_cast<float>(v[i]));
    return back(rv, a, 3);
}

// ---- emission helpers

void vertex(const Api *gl, double x, double y, double z) {
    gl->glVertex3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}
void normal(const Api *gl, double x, double y, double z) {
    gl->glNormal3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}
void texcoord(const Api *gl, double s, double t) {
    gl->glTexCoord2f(static_cast<float>(s), static_cast<float>(t));
}

// Shapes, text and strokes leave the buffer memory complete.
struct Drawn {
    const Api *gl;
    ~Drawn() {
        if (gl) gl->glFinish();
    }
};

// Placed shapes draw in a frame at the pen, turned by shapeorient.
struct Placed {
    const Api *gl;
    Placed(t_sketch *x, const Api *g) : gl(g) {
        // Pushes the modelview matrix so the translation and rotations are undone when the shape
        // ends. The shape is moved to the pen, then rotated about x, y and z in that order.
        gl->glMatrixMode(GL_MODELVIEW);
        gl->glPushMatrix();
        gl->glTranslatef(x->pen[0], x->pen[1], x->pen[2]);
        gl->glRotatef(x->shapeorient[0], 1, 0, 0);
        gl->glRotatef(x->shapeorient[1], 0, 1, 0);
        gl->glRotatef(x->shapeorient[2], 0, 0, 1);
    }
    ~Placed() { gl->glPopMatrix(); }
};

double frac(long i, long n) {
    // A zero count gives 0, so with 0 slices every column collapses onto the start angle.
    return n ? static_cast<double>(i) / static_cast<double>(n) : 0.0;
}

double rad(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

// Filled arcs are a triangle fan around the centre; outlines are a line strip along the rim.
// shapeslice[0] gives n segments, so n + 1 rim points. Example: n 4 from 0 to 360 puts points at
// 0, 90, 180, 270 and 360 degrees, closing the loop. A negative n emits no rim points.
void arc(t_sketch *x, const Api *gl, bool filled, double rx, double ry, double start, double end) {
    const long n = static_cast<long>(x->shapeslice[0]);
    Placed p(x, gl);
    gl->glBegin(filled ? GL_TRIANGLE_FAN : GL_LINE_STRIP);
    if (filled) {
        normal(gl, 0, 0, 1);
        vertex(gl, 0, 0, 0);
    }
    for (long k = 0; k <= n; ++k) {
        const double a = rad(start + frac(k, n) * (end - start));
        normal(gl, 0, 0, 1);
        vertex(gl, rx * std::cos(a), ry * std::sin(a), 0);
    }
    gl->glEnd();
}

// One row of a solid: for each column the vertex on edge i, then on i + 1.
template <typename F>
void rows(t_sketch *x, const Api *gl, long slices, long stacks, F emit) {
    // Each of the stacks rows is its own glBegin with shapeprim, with 2 * (slices + 1) vertices.
    // With the default quad strip this makes quads between edges i and i + 1. Zero stacks draw
    // nothing.
    for (long i = 0; i < stacks; ++i) {
        gl->glBegin(static_cast<GLenum>(x->shapeprim));
        for (long j = 0; j <= slices; ++j) {
            emit(i, j);
            emit(i + 1, j);
        }
        gl->glEnd();
    }
}

// A corner fan of the rounded plane, a quarter turn from a0 to a1.
void corner(const Api *gl, double cx, double cy, double r, double a0, double a1, long stacks, double f, double L,
            double T, double R, double B) {
    // The same texture mapping as the pt helper of roundedplane, so the corner fans line up with
    // the strips. A zero-width or zero-height inner rectangle maps to 0 instead of dividing by
    // zero.
    auto tex = [&](double px, double py) {
        const double pw = R - L, ph = B - T;
        const double p = pw != 0 ? (px - L) / pw : 0, q = ph != 0 ? (py - T) / ph : 0;
        texcoord(gl, (p + r) * f, (q + r) * f);
    };
    gl->glBegin(GL_TRIANGLE_FAN);
    normal(gl, 0, 0, 1);
    tex(cx, cy);
    vertex(gl, cx, cy, 0);
    // The fan has 2 * stacks + 1 rim points for its quarter turn.
    const long n = 2 * stacks;
    for (long k = 0; k <= n; ++k) {
        const double a = a0 + frac(k, n) * (a1 - a0);
        const double px = cx + r * std::cos(a), py = cy + r * std::sin(a);
        normal(gl, 0, 0, 1);
        tex(px, py);
        vertex(gl, px, py, 0);
    }
    gl->glEnd();
}

// Symbols by name, integers with %lld, floats with %g; other types and missing atoms give an empty
// string. Example: 2.5 gives "2.5".
std::string atom_text(const Args &a, long i) {
    if (!a.has(i)) return {};
    char buf[64];
    switch (atom_gettype(a.av + i)) {
    case AT_SYM: return atom_getsym(a.av + i)->name;
    case AT_LONG: std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(atom_getlong(a.av + i))); return buf;
    case AT_FLOAT: std::snprintf(buf, sizeof buf, "%g", atom_getfloat(a.av + i)); return buf;
    default: return {};
    }
}

// Wraps the buffer memory in a premultiplied ARGB32 surface, so text drawn by the 2-D layer lands
// in the same pixels GL renders into. It is made once and kept until release; if any step fails,
// nothing is kept.
bool build_text_context(t_sketch *x) {
    if (x->text_context) return true;
    if (!x->native || !x->native->data) return false;
    x->text_surface = jgraphics_image_surface_create_for_data_premult(
        x->native->data, JGRAPHICS_FORMAT_ARGB32, x->native->width, x->native->height, x->native->rowstride, nullptr,
        nullptr);
    if (!x->text_surface) return false;
    x->text_context = jgraphics_create(x->text_surface);
    if (!x->text_context) {
        jgraphics_surface_destroy(x->text_surface);
        x->text_surface = nullptr;
        return false;
    }
    jgraphics_select_font_face(x->text_context, x->fontname->name, JGRAPHICS_FONT_SLANT_NORMAL,
                               JGRAPHICS_FONT_WEIGHT_NORMAL);
    return true;
}

// ---- the messages

using Gimme = void (*)(t_sketch *, const Args &);

// Declares a message handler with the shared signature that the kGimme table uses.
#define GIMME(name) void name(t_sketch *x, const Args &a)

// A glbegin while a primitive is open ends the previous one first, so begins never nest. An
// unknown or missing name draws GL_LINES.
GIMME(m_glbegin) {
    const Api *gl = ensure(x);
    if (!gl) return;
    if (x->primitive_open) gl->glEnd();
    x->primitive_open = 1;
    gl->glBegin(lookup(a.s(0), kPrimitives, GL_LINES));
}
GIMME(m_glend) {
    (void)a;
    close(x);
}
GIMME(m_glvertex) {
    // The pen follows each vertex, so pen-based shapes after a glbegin sequence start at the last
    // vertex.
    x->pen[0] = a.f(0);
    x->pen[1] = a.f(1);
    x->pen[2] = a.f(2);
    if (const Api *gl = kivo::sketchgl::api()) gl->glVertex3f(x->pen[0], x->pen[1], x->pen[2]);
}
GIMME(m_glnormal) {
    if (const Api *gl = kivo::sketchgl::api()) gl->glNormal3f(a.f(0), a.f(1), a.f(2));
}
GIMME(m_gltexcoord) {
    if (const Api *gl = kivo::sketchgl::api()) gl->glTexCoord2f(a.f(0), a.f(1));
}
// With three arguments alpha is 1, so "glcolor 1 0 0" stores 1,0,0,1. The colour also becomes the
// ambient and diffuse material, so lit presets show it.
GIMME(m_glcolor) {
    const Api *gl = ensure(x);
    x->color[0] = a.f(0);
    x->color[1] = a.f(1);
    x->color[2] = a.f(2);
    x->color[3] = a.ac >= 4 ? a.f(3) : 1.0f;
    if (!gl) return;
    gl->glColor4fv(x->color);
    gl->glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, x->color);
}
GIMME(m_glclearcolor) {
    if (const Api *gl = ensure(x)) gl->glClearColor(a.f(0), a.f(1), a.f(2), a.f(3));
}
GIMME(m_glcleardepth) {
    if (const Api *gl = ensure(x)) gl->glClearDepth(a.d(0));
}
GIMME(m_glclear) {
    const Api *gl = ensure(x);
    if (!gl) return;
    // Without an argument, or with an unknown name, both the colour and depth buffers are cleared.
    GLbitfield bits = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    if (a.is(0, "color")) bits = GL_COLOR_BUFFER_BIT;
    else if (a.is(0, "depth")) bits = GL_DEPTH_BUFFER_BIT;
    else if (a.is(0, "stencil")) bits = GL_STENCIL_BUFFER_BIT;
    else if (a.is(0, "accum")) bits = GL_ACCUM_BUFFER_BIT;
    gl->glClear(bits);
}
GIMME(m_glblendfunc) {
    if (const Api *gl = ensure(x))
        gl->glBlendFunc(blend_factor(a, 0, GL_SRC_ALPHA), blend_factor(a, 1, GL_ONE_MINUS_SRC_ALPHA));
}
GIMME(m_glclipplane) {
    const Api *gl = ensure(x);
    if (!gl) return;
    // Missing plane coefficients are 0. The plane index comes from "clip_planeN" or N; anything
    // else gives plane 0.
    const double eq[4] = {a.d(1), a.d(2), a.d(3), a.d(4)};
    gl->glClipPlane(static_cast<GLenum>(GL_CLIP_PLANE0 + numbered(a, 0, "clip_plane", 6)), eq);
}
GIMME(m_glcolormask) {
    if (const Api *gl = ensure(x)) gl->glColorMask(a.d(0) != 0, a.d(1) != 0, a.d(2) != 0, a.d(3) != 0);
}
GIMME(m_glcolormaterial) {
    if (const Api *gl = ensure(x))
        gl->glColorMaterial(face(a, 0), a.has(1) ? lookup(a.s(1), kMaterials, GL_AMBIENT_AND_DIFFUSE)
                                                 : GL_AMBIENT_AND_DIFFUSE);
}
// The number codes here differ from face(): 2 is front, 3 is both, anything else back.
GIMME(m_glcullface) {
    const Api *gl = ensure(x);
    if (!gl) return;
    GLenum f = GL_BACK;
    if (a.num(0)) {
        const long n = a.l(0);
        f = n == 2 ? GL_FRONT : n == 3 ? GL_FRONT_AND_BACK : GL_BACK;
    } else if (a.is(0, "front")) {
        f = GL_FRONT;
    } else if (a.is(0, "front_and_back")) {
        f = GL_FRONT_AND_BACK;
    }
    gl->glCullFace(f);
}
GIMME(m_gldepthmask) {
    if (const Api *gl = ensure(x)) gl->glDepthMask(a.d(0) != 0);
}
GIMME(m_gldepthrange) {
    if (const Api *gl = ensure(x)) gl->glDepthRange(a.d(0), a.d(1));
}
void able(t_sketch *x, const Args &a, bool on) {
    const Api *gl = ensure(x);
    // An unknown name gives 0 and the message is ignored.
    const GLenum cap = lookup(a.s(0), kCapabilities, 0);
    if (!gl || !cap) return;
    if (on) gl->glEnable(cap);
    else gl->glDisable(cap);
}
GIMME(m_glenable) {
    able(x, a, true);
}
GIMME(m_gldisable) {
    able(x, a, false);
}
GIMME(m_gledgeflag) {
    if (const Api *gl = ensure(x)) gl->glEdgeFlag(a.d(0) != 0);
}
GIMME(m_glfinish) {
    (void)a;
    close(x);
}
GIMME(m_glflush) {
    (void)a;
    // Ends any open primitive and finishes before flushing.
    if (const Api *gl = close(x)) gl->glFlush();
}
GIMME(m_glfog) {
    const Api *gl = ensure(x);
    if (!gl) return;
    GLenum mode = GL_LINEAR;
    if (a.is(0, "exp")) mode = GL_EXP;
    else if (a.is(0, "exp2")) mode = GL_EXP2;
    // The mode, and the value as the linear fog's end or the exponential
    // fogs' density.
    gl->glFogi(GL_FOG_MODE, static_cast<GLint>(mode));
    gl->glFogf(mode == GL_LINEAR ? GL_FOG_END : GL_FOG_DENSITY, a.f(1));
}
GIMME(m_glfrustum) {
    if (const Api *gl = ensure(x)) gl->glFrustum(a.f(0), a.f(1), a.f(2), a.f(3), a.f(4), a.f(5));
}
GIMME(m_glortho) {
    if (const Api *gl = ensure(x)) gl->glOrtho(a.f(0), a.f(1), a.f(2), a.f(3), a.f(4), a.f(5));
}
GIMME(m_glhint) {
    // An unknown target or mode name is passed to GL as 0.
    if (const Api *gl = ensure(x)) gl->glHint(lookup(a.s(0), kHintTargets, 0), lookup(a.s(1), kHintModes, 0));
}
GIMME(m_gllightmodel) {
    const Api *gl = ensure(x);
    if (!gl) return;
    // Defaults to the ambient parameter; the values come from arguments 1 to 4.
    GLenum p = GL_LIGHT_MODEL_AMBIENT;
    if (a.is(0, "local_viewer")) p = GL_LIGHT_MODEL_LOCAL_VIEWER;
    else if (a.is(0, "two_side")) p = GL_LIGHT_MODEL_TWO_SIDE;
    float v[4];
    four(a, 1, v);
    gl->glLightModelfv(p, v);
}
// Argument 0 is the light ("lightN" or N), argument 1 the parameter (default ambient), arguments 2
// to 5 the values. Example: "gllight light1 position 0 0 1 0" sets GL_LIGHT1's position to
// (0,0,1,0).
GIMME(m_gllight) {
    const Api *gl = ensure(x);
    if (!gl) return;
    float v[4];
    four(a, 2, v);
    gl->glLightfv(static_cast<GLenum>(GL_LIGHT0 + numbered(a, 0, "light", 8)),
                  a.has(1) ? lookup(a.s(1), kLightParams, GL_AMBIENT) : GL_AMBIENT, v);
}
GIMME(m_gllinestipple) {
    // Defaults are factor 1 and pattern 240; the GLushort cast keeps only the low 16 bits of the
    // pattern.
    if (const Api *gl = ensure(x))
        gl->glLineStipple(static_cast<GLint>(a.l(0, 1)), static_cast<GLushort>(a.l(1, 240)));
}
GIMME(m_gllinewidth) {
    // Doubled under doubling, matching apply_mode.
    if (const Api *gl = ensure(x)) gl->glLineWidth(a.f(0) * (doubled(x) ? 2 : 1));
}
GIMME(m_glpointsize) {
    if (const Api *gl = ensure(x)) gl->glPointSize(a.f(0) * (doubled(x) ? 2 : 1));
}
GIMME(m_glloadidentity) {
    (void)a;
    if (const Api *gl = ensure(x)) gl->glLoadIdentity();
}
void matrix16(const Args &a, double m[16]) {
    // 16 values in the order GL's load and multiply matrix calls take them. Missing entries come
    // from the identity, whose diagonal indices 0, 5, 10 and 15 are exactly those with i % 5 == 0.
    // So a message with no arguments loads the identity.
    for (long i = 0; i < 16; ++i) m[i] = a.has(i) ? a.d(i) : (i % 5 == 0 ? 1.0 : 0.0);
}
GIMME(m_glloadmatrix) {
    const Api *gl = ensure(x);
    if (!gl) return;
    double m[16];
    matrix16(a, m);
    gl->glLoadMatrixd(m);
}
GIMME(m_glmultmatrix) {
    const Api *gl = ensure(x);
    if (!gl) return;
    double m[16];
    matrix16(a, m);
    gl->glMultMatrixd(m);
}
GIMME(m_gllogicop) {
    if (const Api *gl = ensure(x)) gl->glLogicOp(lookup(a.s(0), kLogicOps, GL_COPY));
}
GIMME(m_glmaterial) {
    const Api *gl = ensure(x);
    if (!gl) return;
    float v[4];
    four(a, 2, v);
    gl->glMaterialfv(face(a, 0), a.has(1) ? lookup(a.s(1), kMaterials, GL_AMBIENT_AND_DIFFUSE) : GL_AMBIENT_AND_DIFFUSE,
                     v);
}
GIMME(m_glmatrixmode) {
    const Api *gl = ensure(x);
    if (!gl) return;
    GLenum mode = GL_MODELVIEW;
    // Numbers: 1 means projection, 2 means texture, anything else modelview.
    if (a.is(0, "projection") || (a.num(0) && a.l(0) == 1)) mode = GL_PROJECTION;
    else if (a.is(0, "texture") || (a.num(0) && a.l(0) == 2)) mode = GL_TEXTURE;
    gl->glMatrixMode(mode);
}
GIMME(m_glpolygonmode) {
    const Api *gl = ensure(x);
    if (!gl) return;
    GLenum mode = GL_FILL;
    // Argument 0 is the face. Argument 1 is "line" or 1, "point" or 2, or otherwise fill.
    if (a.is(1, "line") || (a.num(1) && a.l(1) == 1)) mode = GL_LINE;
    else if (a.is(1, "point") || (a.num(1) && a.l(1) == 2)) mode = GL_POINT;
    gl->glPolygonMode(face(a, 0), mode);
}
GIMME(m_glpolygonoffset) {
    if (const Api *gl = ensure(x)) gl->glPolygonOffset(a.f(0), a.f(1));
}
GIMME(m_glpushattrib) {
    (void)a;
    if (const Api *gl = ensure(x)) gl->glPushAttrib(GL_ALL_ATTRIB_BITS);
}
GIMME(m_glpopattrib) {
    (void)a;
    if (const Api *gl = ensure(x)) gl->glPopAttrib();
}
GIMME(m_glpushmatrix) {
    (void)a;
    if (const Api *gl = ensure(x)) gl->glPushMatrix();
}
GIMME(m_glpopmatrix) {
    (void)a;
    if (const Api *gl = ensure(x)) gl->glPopMatrix();
}
GIMME(m_glrect) {
    if (const Api *gl = ensure(x)) gl->glRectf(a.f(0), a.f(1), a.f(2), a.f(3));
}
GIMME(m_glrotate) {
    if (const Api *gl = ensure(x)) gl->glRotatef(a.f(0), a.f(1), a.f(2), a.f(3));
}
GIMME(m_glscale) {
    if (const Api *gl = ensure(x)) gl->glScalef(a.f(0), a.f(1), a.f(2));
}
GIMME(m_gltranslate) {
    if (const Api *gl = ensure(x)) gl->glTranslatef(a.f(0), a.f(1), a.f(2));
}
GIMME(m_glscissor) {
    if (const Api *gl = ensure(x))
        gl->glScissor(static_cast<GLint>(a.l(0)), static_cast<GLint>(a.l(1)), static_cast<GLsizei>(a.l(2)),
                      static_cast<GLsizei>(a.l(3)));
}
GIMME(m_glviewport) {
    const Api *gl = ensure(x);
    if (!gl) return;
    // Logical units become physical ones, then each value is clamped to ±2^24 so it fits GLint.
    const long k = doubled(x) ? 2 : 1;
    auto clampi = [](long v) { return static_cast<GLint>(std::clamp<long>(v, -(1L << 24), 1L << 24)); };
    gl->glViewport(clampi(a.l(0) * k), clampi(a.l(1) * k), clampi(a.l(2) * k), clampi(a.l(3) * k));
}
GIMME(m_glshademodel) {
    // "smooth" or any nonzero number selects smooth shading; anything else selects flat.
    if (const Api *gl = ensure(x))
        gl->glShadeModel(a.is(0, "smooth") || (a.num(0) && a.d(0) != 0) ? GL_SMOOTH : GL_FLAT);
}
GIMME(m_gltexenv) {
    const Api *gl = ensure(x);
    if (!gl) return;
    // "color" sets the environment colour from arguments 1 to 4. Otherwise argument 0 is not read,
    // and argument 1 picks the mode, defaulting to modulate.
    if (a.is(0, "color")) {
        float v[4];
        four(a, 1, v);
        gl->glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, v);
        return;
    }
    GLint mode = GL_MODULATE;
    if (a.is(1, "decal")) mode = GL_DECAL;
    else if (a.is(1, "blend")) mode = GL_BLEND;
    else if (a.is(1, "replace")) mode = GL_REPLACE;
    gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
}
GIMME(m_gltexgen) {
    const Api *gl = ensure(x);
    if (!gl) return;
    static const GLenum coords[] = {GL_S, GL_T, GL_R, GL_Q};
    static const char *const coordnames[] = {"s", "t", "r", "q"};
    long c = 0;
    // Coordinate: s, t, r, q or 0 to 3; anything else gives s. The parameter: mode, object_plane,
    // eye_plane or 0 to 2; anything else gives mode.
    if (a.num(0)) c = a.l(0) >= 0 && a.l(0) <= 3 ? a.l(0) : 0;
    else
        for (long k = 0; k < 4; ++k)
            if (a.is(0, coordnames[k])) c = k;
    static const GLenum pnames[] = {GL_TEXTURE_GEN_MODE, GL_OBJECT_PLANE, GL_EYE_PLANE};
    long p = 0;
    if (a.num(1)) p = a.l(1) >= 0 && a.l(1) <= 2 ? a.l(1) : 0;
    else if (a.is(1, "object_plane")) p = 1;
    else if (a.is(1, "eye_plane")) p = 2;
    float v[4] = {0, 0, 0, 0};
    if (p == 0 && a.has(2)) {
        GLenum mode = GL_OBJECT_LINEAR;
        if (a.is(2, "sphere_map") || (a.num(2) && a.l(2) == 2)) mode = GL_SPHERE_MAP;
        else if (a.is(2, "eye_linear") || (a.num(2) && a.l(2) == 3)) mode = GL_EYE_LINEAR;
        // For the mode parameter, GL takes the mode enum through the float vector. The default is
        // object linear; "sphere_map" or 2 and "eye_linear" or 3 choose the others.
        v[0] = static_cast<float>(mode);
    } else {
        four(a, 2, v);
    }
    gl->glTexGenfv(coords[c], pnames[p], v);
}
GIMME(m_gltexparameter) {
    const Api *gl = ensure(x);
    if (!gl) return;
    if (a.is(0, "border_color")) {
        float v[4];
        four(a, 1, v);
        gl->glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, v);
        return;
    }
    // Apart from border_color, a name and a value are required. An unknown parameter name is
    // ignored, while an unknown value is passed as 0.
    if (a.ac < 2) return;
    GLenum pname = 0;
    if (a.is(0, "mag_filter")) pname = GL_TEXTURE_MAG_FILTER;
    else if (a.is(0, "min_filter")) pname = GL_TEXTURE_MIN_FILTER;
    else if (a.is(0, "wrap_s")) pname = GL_TEXTURE_WRAP_S;
    else if (a.is(0, "wrap_t")) pname = GL_TEXTURE_WRAP_T;
    if (!pname) return;
    GLint value = 0;
    if (a.is(1, "nearest")) value = GL_NEAREST;
    else if (a.is(1, "linear")) value = GL_LINEAR;
    else if (a.is(1, "clamp")) value = GL_CLAMP;
    else if (a.is(1, "repeat")) value = GL_REPEAT;
    gl->glTexParameteri(GL_TEXTURE_2D, pname, value);
}
GIMME(m_glulookat) {
    if (const Api *gl = ensure(x))
        kivo::sketchgl::lookat(*gl, a.f(0), a.f(1), a.f(2), a.f(3), a.f(4), a.f(5), a.f(6), a.f(7), a.f(8));
}
GIMME(m_gluortho2d) {
    if (const Api *gl = ensure(x)) kivo::sketchgl::ortho2d(*gl, a.d(0), a.d(1), a.d(2), a.d(3));
}
GIMME(m_gluperspective) {
    if (const Api *gl = ensure(x)) kivo::sketchgl::perspective(*gl, a.d(0), a.d(1), a.d(2), a.d(3));
}

GIMME(m_default2d) {
    (void)a;
    // These three restore the presets without recreating the buffer, so the clear in apply_mode
    // wipes the drawing.
    apply_mode(x, 0);
}
GIMME(m_default3d) {
    (void)a;
    apply_mode(x, 1);
}
GIMME(m_ortho3d) {
    (void)a;
    apply_mode(x, 2);
}
GIMME(m_setcontext) {
    (void)a;
    // Only makes this sketch's context current. Every message does that itself, which is why
    // restorecontext does nothing.
    ensure(x);
}
GIMME(m_restorecontext) {
    (void)a;
    (void)x;
}

// Arguments: x y r g b [a]. Writes straight into the buffer without GL, and alpha defaults to 1.
// Under doubling it fills the 2 by 2 block of physical pixels, and coordinates outside 0..2^20 are
// ignored.
GIMME(m_setpixel) {
    const float c[4] = {a.f(2, 0), a.f(3, 0), a.f(4, 0), a.has(5) ? a.f(5) : 1.0f};
    const long px = a.l(0), py = a.l(1);
    if (doubled(x)) {
        if (px < 0 || py < 0 || px > (1L << 20) || py > (1L << 20)) return;
        for (long dy = 0; dy < 2; ++dy)
            for (long dx = 0; dx < 2; ++dx) sketch_native_image_setpixelfloat(x->native, px * 2 + dx, py * 2 + dy, c);
    } else {
        sketch_native_image_setpixelfloat(x->native, px, py, c);
    }
}

// The source must be another sketch or a sketch image. Arguments after it are destination x y,
// source x y, width, height. Blending and the current alpha are read from GL so the copy follows
// the same rules as drawing. When blending is off, the blend and constant-alpha flags are cleared.
GIMME(m_copypixels) {
    t_object *o = a.has(0) && atom_gettype(a.av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(a.av)) : nullptr;
    if (!o || !x->native) return;
    const bool from_sketch = object_class(o) == s_sketch_class;
    if (!from_sketch && object_class(o) != sketch_image_class()) return;
    auto *src = static_cast<t_sketch_native_image *>(object_method(o, gensym("getnative")));
    if (!src) return;
    bool blending = true;
    float current[4] = {x->color[0], x->color[1], x->color[2], x->color[3]};
    {
        Visit v(x);
        if (v.gl) {
            blending = v.gl->glIsEnabled(GL_BLEND);
            v.gl->glGetFloatv(GL_CURRENT_COLOR, current);
        }
    }
    long dx = a.l(1), dy = a.l(2), sx = a.l(3), sy = a.l(4), w = a.l(5), h = a.l(6);
    long flags = 0;
    if (from_sketch) {
        const bool src_dbl = doubled(reinterpret_cast<t_sketch *>(o)), dst_dbl = doubled(x);
        // When both sketches are doubled, the coordinates are doubled here. When only one is, the
        // copy routine is told through a flag which side to scale.
        if (src_dbl && dst_dbl) {
            // Clamped to ±2^40 like the argument reader.
            auto twice = [](long v) { return static_cast<long>(std::clamp<long long>(2LL * v, -(1LL << 40), 1LL << 40)); };
            dx = twice(dx), dy = twice(dy), sx = twice(sx), sy = twice(sy), w = twice(w), h = twice(h);
        } else if (src_dbl) {
            flags |= COPY_SRC_DOUBLED;
        } else if (dst_dbl) {
            flags |= COPY_DST_DOUBLED;
        }
        flags |= COPY_BLEND | COPY_CONST_ALPHA;
    } else {
        if (doubled(x)) flags |= COPY_DST_DOUBLED;
        flags |= COPY_BLEND;
    }
    if (!blending) flags &= ~(COPY_BLEND | COPY_CONST_ALPHA);
    sketch_native_image_copypixels(x->native, src, flags, dx, dy, w, current[3], h, sx, sy, w, h);
}

// Copies a sketch image into a power-of-two texture at least 4 pixels a side. The padding repeats
// the last column and row. The texture matrix is scaled so coordinates 0..1 cover only the image.
// Example: 100 by 30 becomes 128 by 32 with scale 0.78125 by 0.9375.
GIMME(m_glbindtexture) {
    t_object *o = a.has(0) && atom_gettype(a.av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(a.av)) : nullptr;
    if (!o || object_class(o) != sketch_image_class()) return;
    auto *img = static_cast<t_sketch_native_image *>(object_method(o, gensym("getnative")));
    if (!img || !img->data) return;
    const Api *gl = ensure(x);
    if (!gl) return;
    auto pow2 = [](long v) {
        long p = 1;
        while (p < v) p <<= 1;
        return std::max(p, 4L);
    };
    const long tw = pow2(img->width), th = pow2(img->height);
    gl->glEnable(GL_TEXTURE_2D);
    // One texture name per sketch, reused by every bind until release deletes it.
    if (!x->texture_made) {
        gl->glGenTextures(1, &x->texture_id);
        x->texture_made = 1;
        report(gl, "bindtexture: glGenTextures");
    }
    // The staging buffer is reallocated only when the padded size changes. On failure its size is
    // zeroed, so the next bind allocates again.
    if (!x->texture_pixels || tw != x->texture_width || th != x->texture_height) {
        delete[] x->texture_pixels;
        x->texture_pixels = new (std::nothrow) unsigned char[static_cast<size_t>(tw) * th * 4];
        x->texture_width = x->texture_pixels ? tw : 0;
        x->texture_height = x->texture_pixels ? th : 0;
        if (!x->texture_pixels) {
            object_error(&x->ob, "sketch: could not allocate memory for texture");
            return;
        }
    }
    unsigned char *t = x->texture_pixels;
    for (long y = 0; y < img->height; ++y) {
        unsigned char *row = t + y * tw * 4;
        std::memcpy(row, img->data + y * img->rowstride, static_cast<size_t>(img->width) * 4);
        // Pads each row to the right with copies of its last pixel.
        for (long i = img->width; i < tw; ++i) std::memcpy(row + i * 4, row + (img->width - 1) * 4, 4);
    }
    // Rows below the image repeat the previous, already padded row.
    for (long y = img->height; y < th; ++y) std::memcpy(t + y * tw * 4, t + (y - 1) * tw * 4, static_cast<size_t>(tw) * 4);
    gl->glBindTexture(GL_TEXTURE_2D, x->texture_id);
    report(gl, "bindtexture: glBindTexture");
    gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    report(gl, "bindtexture: glTexParameteri");
    // Each pixel is read as a native 32-bit word with alpha in the top byte.
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(tw), static_cast<GLsizei>(th), 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, t);
    report(gl, "bindtexture: glTexImage2D");
    // The texture matrix is changed and then modelview is selected, whatever matrix mode was
    // active before.
    gl->glMatrixMode(GL_TEXTURE);
    gl->glLoadIdentity();
    gl->glScalef(static_cast<float>(img->width) / tw, static_cast<float>(img->height) / th, 1);
    gl->glMatrixMode(GL_MODELVIEW);
}

// ---- shapes and text

GIMME(m_moveto) {
    // Closes any open primitive first, so pen-based drawing never lands inside a glbegin block.
    close(x);
    for (int i = 0; i < 3; ++i) x->pen[i] = a.f(i);
}
GIMME(m_move) {
    close(x);
    for (int i = 0; i < 3; ++i) x->pen[i] += a.f(i);
}
GIMME(m_shapeorient) {
    close(x);
    for (int i = 0; i < 3; ++i) x->shapeorient[i] = a.f(i);
}
GIMME(m_shapeslice) {
    close(x);
    // No arguments reset all four counts to 0.
    if (a.ac < 1) {
        for (auto &v : x->shapeslice) v = 0;
        return;
    }
    // Tessellation counts beyond 1024 would only stall the renderer.
    auto count = [&](long i) { return static_cast<t_atom_long>(std::clamp<long>(a.l(i), -1, 1024)); };
    x->shapeslice[0] = count(0);
    x->shapeslice[1] = a.ac > 1 ? count(1) : x->shapeslice[0];
    if (a.ac > 2) x->shapeslice[2] = a.l(2);
    if (a.ac > 3) x->shapeslice[3] = a.l(3);
}
GIMME(m_shapeprim) {
    close(x);
    // An unknown name gives the quad strip.
    x->shapeprim = lookup(a.s(0), kShapePrimitives, GL_QUAD_STRIP);
}
GIMME(m_font) {
    close(x);
    // No argument, and "Sans Serif", both select "Geneva".
    t_symbol *name = a.has(0) ? a.s(0) : gensym("Sans Serif");
    if (name == gensym("Sans Serif")) name = gensym("Geneva");
    x->fontname = name;
}
GIMME(m_fontsize) {
    close(x);
    // Defaults to 9. Values below 1, and NaN, become 1; the upper limit is 10000.
    float size = a.has(0) ? a.f(0) : 9.0f;
    if (!(size > 1)) size = 1;
    x->fontsize = std::min(size, 10000.0f);
}
GIMME(m_textalign) {
    close(x);
    // Only symbol arguments replace an alignment; numbers leave it unchanged.
    if (a.has(0) && atom_gettype(a.av) == AT_SYM) x->textalign_h = a.s(0);
    if (a.has(1) && atom_gettype(a.av + 1) == AT_SYM) x->textalign_v = a.s(1);
}

// Draws one line, finishes it, and leaves the pen at p1.
void segment(t_sketch *x, const Api *gl, const float p0[3], const float p1[3]) {
    gl->glBegin(GL_LINES);
    gl->glVertex3f(p0[0], p0[1], p0[2]);
    gl->glVertex3f(p1[0], p1[1], p1[2]);
    gl->glEnd();
    gl->glFinish();
    std::memcpy(x->pen, p1, sizeof x->pen);
}

GIMME(m_point) {
    const Api *gl = close(x);
    // The pen moves even when no GL is available.
    for (int i = 0; i < 3; ++i) x->pen[i] = a.f(i);
    if (!gl) return;
    gl->glBegin(GL_POINTS);
    gl->glVertex3f(x->pen[0], x->pen[1], x->pen[2]);
    gl->glEnd();
    gl->glFinish();
}
GIMME(m_line) {
    const Api *gl = close(x);
    const float p0[3] = {x->pen[0], x->pen[1], x->pen[2]};
    // Relative to the pen, while lineto is absolute and linesegment gives both ends.
    const float p1[3] = {p0[0] + a.f(0), p0[1] + a.f(1), p0[2] + a.f(2)};
    if (gl) segment(x, gl, p0, p1);
    else std::memcpy(x->pen, p1, sizeof x->pen);
}
GIMME(m_lineto) {
    const Api *gl = close(x);
    const float p0[3] = {x->pen[0], x->pen[1], x->pen[2]};
    const float p1[3] = {a.f(0), a.f(1), a.f(2)};
    if (gl) segment(x, gl, p0, p1);
    else std::memcpy(x->pen, p1, sizeof x->pen);
}
GIMME(m_linesegment) {
    const Api *gl = close(x);
    const float p0[3] = {a.f(0), a.f(1), a.f(2)};
    const float p1[3] = {a.f(3), a.f(4), a.f(5)};
    if (gl) segment(x, gl, p0, p1);
    else std::memcpy(x->pen, p1, sizeof x->pen);
}

// The unit normal of a × b. Parallel or zero vectors give the zero vector instead of dividing by
// zero.
void cross_normal(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
    const double len = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
    for (int i = 0; i < 3; ++i) out[i] = len > 0 ? out[i] / len : 0.0;
}

// Reads 3 or 4 corners, three floats each, and leaves the pen at the last corner. A triangle
// shares one normal, (p0 - p2) × (p1 - p0): for (0,0,0), (1,0,0), (0,1,0) that is (0,-1,0) ×
// (1,0,0) = (0,0,1). Each quad corner gets its own normal from its incoming and outgoing edges.
void polygon(t_sketch *x, const Args &a, int corners, GLenum prim) {
    const Api *gl = close(x);
    double p[4][3];
    for (int c = 0; c < corners; ++c)
        for (int i = 0; i < 3; ++i) p[c][i] = a.f(c * 3 + i);
    for (int i = 0; i < 3; ++i) x->pen[i] = static_cast<float>(p[corners - 1][i]);
    if (!gl) return;
    double n[4][3];
    if (corners == 3) {
        const double u[3] = {p[0][0] - p[2][0], p[0][1] - p[2][1], p[0][2] - p[2][2]};
        const double v[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        cross_normal(u, v, n[0]);
        std::memcpy(n[1], n[0], sizeof n[0]);
        std::memcpy(n[2], n[0], sizeof n[0]);
    } else {
        for (int c = 0; c < 4; ++c) {
            const double *prev = p[(c + 3) % 4], *cur = p[c], *next = p[(c + 1) % 4];
            const double u[3] = {cur[0] - prev[0], cur[1] - prev[1], cur[2] - prev[2]};
            const double v[3] = {next[0] - cur[0], next[1] - cur[1], next[2] - cur[2]};
            cross_normal(u, v, n[c]);
        }
    }
    gl->glBegin(prim);
    for (int c = 0; c < corners; ++c) {
        normal(gl, n[c][0], n[c][1], n[c][2]);
        vertex(gl, p[c][0], p[c][1], p[c][2]);
    }
    gl->glEnd();
    gl->glFinish();
}
GIMME(m_tri) {
    polygon(x, a, 3, GL_TRIANGLES);
}
GIMME(m_frametri) {
    polygon(x, a, 3, GL_LINE_LOOP);
}
GIMME(m_quad) {
    polygon(x, a, 4, GL_QUADS);
}
GIMME(m_framequad) {
    polygon(x, a, 4, GL_LINE_LOOP);
}

GIMME(m_circle) {
    if (const Api *gl = close(x)) {
        Drawn done{gl};
        // Arguments: radius (default 1), then start and end angles in degrees (default 0 and 360).
        const double r = a.d(0, 1);
        arc(x, gl, true, r, r, a.d(1, 0), a.d(2, 360));
    }
}
GIMME(m_framecircle) {
    if (const Api *gl = close(x)) {
        Drawn done{gl};
        const double r = a.d(0, 1);
        arc(x, gl, false, r, r, a.d(1, 0), a.d(2, 360));
    }
}
GIMME(m_ellipse) {
    if (const Api *gl = close(x)) {
        Drawn done{gl};
        const double rx = a.d(0, 1);
        // The y radius defaults to the x radius.
        arc(x, gl, true, rx, a.d(1, rx), a.d(2, 0), a.d(3, 360));
    }
}
GIMME(m_frameellipse) {
    if (const Api *gl = close(x)) {
        Drawn done{gl};
        const double rx = a.d(0, 1);
        arc(x, gl, false, rx, a.d(1, rx), a.d(2, 0), a.d(3, 360));
    }
}

GIMME(m_sphere) {
    const Api *gl = close(x);
    if (!gl) return;
    Drawn done{gl};
    // Arguments: radius, theta range (default 0..360) around z, phi range (default 0..180)
    // measured from the +z pole.
    const double r = a.d(0, 1), t0 = rad(a.d(1, 0)), t1 = rad(a.d(2, 360)), p0 = rad(a.d(3, 0)), p1 = rad(a.d(4, 180));
    const long slices = static_cast<long>(x->shapeslice[0]), stacks = static_cast<long>(x->shapeslice[1]);
    Placed p(x, gl);
    rows(x, gl, slices, stacks, [&](long i, long j) {
        const double th = t0 + frac(j, slices) * (t1 - t0), ph = p0 + frac(i, stacks) * (p1 - p0);
        const double nx = std::sin(ph) * std::cos(th), ny = std::sin(ph) * std::sin(th), nz = std::cos(ph);
        normal(gl, nx, ny, nz);
        texcoord(gl, frac(j, slices), frac(i, stacks));
        vertex(gl, r * nx, r * ny, r * nz);
    });
}

GIMME(m_cylinder) {
    const Api *gl = close(x);
    if (!gl) return;
    Drawn done{gl};
    // r1 is the radius at z = h and r2 at z = -h, so the body is 2h long.
    const double r1 = a.d(0, 1), r2 = a.d(1, r1), h = std::fabs(a.d(2, 1)), t0 = rad(a.d(3, 0)), t1 = rad(a.d(4, 360));
    // The normal's z part tilts toward the narrower end. Example: r1 2, r2 1 gives m = 0.5. The
    // normal is not unit length; the lit presets enable GL_NORMALIZE.
    const double m = r1 > r2 ? 1 - r2 / r1 : r1 < r2 ? r1 / r2 - 1 : 0.0;
    const long slices = static_cast<long>(x->shapeslice[0]), stacks = static_cast<long>(x->shapeslice[1]);
    Placed p(x, gl);
    rows(x, gl, slices, stacks, [&](long i, long j) {
        const double th = t0 + frac(j, slices) * (t1 - t0);
        const double z = h - 2 * h * frac(i, stacks), r = r1 + (r2 - r1) * frac(i, stacks);
        normal(gl, std::cos(th), std::sin(th), m);
        texcoord(gl, frac(j, slices), frac(i, stacks));
        vertex(gl, r * std::cos(th), r * std::sin(th), z);
    });
}

GIMME(m_torus) {
    const Api *gl = close(x);
    if (!gl) return;
    Drawn done{gl};
    // Arguments: major radius (1), tube radius (0.25), tube angle range th, and the range ph
    // around the z axis.
    const double major = a.d(0, 1), minor = a.d(1, 0.25), t0 = rad(a.d(2, 0)), t1 = rad(a.d(3, 360)),
                 p0 = rad(a.d(4, 0)), p1 = rad(a.d(5, 360));
    const long slices = static_cast<long>(x->shapeslice[0]), stacks = static_cast<long>(x->shapeslice[1]);
    Placed p(x, gl);
    rows(x, gl, slices, stacks, [&](long i, long j) {
        const double th = t0 + frac(j, slices) * (t1 - t0), ph = p0 + frac(i, stacks) * (p1 - p0);
        const double w = minor * std::cos(th) + major;
        normal(gl, std::cos(ph) * std::cos(th), std::sin(ph) * std::cos(th), std::sin(th));
        texcoord(gl, frac(j, slices), frac(i, stacks));
        vertex(gl, std::cos(ph) * w, std::sin(ph) * w, minor * std::sin(th));
    });
}

GIMME(m_plane) {
    const Api *gl = close(x);
    if (!gl) return;
    Drawn done{gl};
    // pa is the half-width along the top row, pc along the bottom, pb the half-height at the left
    // and pd at the right. "plane 1" gives the square from -1 to 1.
    const double pa = a.d(0, 1), pb = a.d(1, pa), pc = a.d(2, pa), pd = a.d(3, pb);
    const long slices = static_cast<long>(x->shapeslice[0]), stacks = static_cast<long>(x->shapeslice[1]);
    Placed p(x, gl);
    rows(x, gl, slices, stacks, [&](long i, long j) {
        const double u = frac(j, slices), v = frac(i, stacks);
        normal(gl, 0, 0, 1);
        texcoord(gl, u, v);
        vertex(gl, (2 * u - 1) * ((1 - v) * pa + v * pc), (1 - 2 * v) * ((1 - u) * pb + u * pd), 0);
    });
}

GIMME(m_cube) {
    const Api *gl = close(x);
    if (!gl) return;
    Drawn done{gl};
    // Half extents along x, y and z; the y and z extents default to x.
    const double cx = a.d(0, 1), cy = a.d(1, cx), cz = a.d(2, cx);
    // Each face is a grid of shapeslice[0] / 2 cells per side, so the default 40 gives 20 by 20. A
    // count below 2 draws nothing.
    const long n = static_cast<long>(x->shapeslice[0] / 2);
    if (n <= 0) return;
    Placed p(x, gl);
    for (int f = 0; f < 6; ++f) {
        rows(x, gl, n, n, [&](long i, long j) {
            const double u = frac(j, n), v = frac(i, n);
            double nx = 0, ny = 0, nz = 0, vx = 0, vy = 0, vz = 0;
            switch (f) {
            case 0: nz = 1, vx = cx * (1 - 2 * u), vy = cy * (2 * v - 1), vz = cz; break;
            case 1: nz = -1, vx = cx * (2 * u - 1), vy = cy * (2 * v - 1), vz = -cz; break;
            case 2: ny = -1, vx = cx * (1 - 2 * u), vy = -cy, vz = cz * (2 * v - 1); break;
            case 3: ny = 1, vx = cx * (2 * u - 1), vy = cy, vz = cz * (2 * v - 1); break;
            case 4: nx = -1, vx = -cx, vy = cy * (2 * u - 1), vz = cz * (2 * v - 1); break;
            default: nx = 1, vx = cx, vy = cy * (1 - 2 * u), vz = cz * (2 * v - 1); break;
            }
            normal(gl, nx, ny, nz);
            texcoord(gl, u, v);
            vertex(gl, vx, vy, vz);
        });
    }
}

GIMME(m_roundedplane) {
    const Api *gl = close(x);
    if (!gl) return;
    Drawn done{gl};
    // Arguments: corner radius (default 0.1), half width (1) and half height (default the half
    // width).
    double r = a.d(0, 0.1);
    const double w = a.d(1, 1), h = a.d(2, w);
    // The radius is kept between 0 and each non-negative half extent.
    if (r < 0) r = 0;
    if (w >= 0 && r > w) r = w;
    if (h >= 0 && r > h) r = h;
    // L, R, T and B are the inner rectangle's edges, with y up, so T is the upper edge. f scales
    // texture coordinates. Example: r 0.1, w 1 gives L -0.9, R 0.9 and f 1/1.2.
    const double L = r - w, R = w - r, T = h - r, B = r - h, f = 1 / (1 + 2 * r);
    const long slices = static_cast<long>(x->shapeslice[0]), stacks = static_cast<long>(x->shapeslice[1]);
    Placed p(x, gl);
    auto pt = [&](double px, double py) {
        const double pw = R - L, ph = B - T;
        const double u = pw != 0 ? (px - L) / pw : 0, v = ph != 0 ? (py - T) / ph : 0;
        normal(gl, 0, 0, 1);
        texcoord(gl, (u + r) * f, (v + r) * f);
        vertex(gl, px, py, 0);
    };
    auto strip = [&](auto emit, long count) {
        gl->glBegin(static_cast<GLenum>(x->shapeprim));
        for (long k = 0; k <= count; ++k) emit(k);
        gl->glEnd();
    };
    // The four corner fans and the four edge strips go round the inner rectangle, then the inner
    // grid fills it. Angles run from π to 0 at the top, then down through -π/2 to -π.
    corner(gl, L, T, r, std::numbers::pi, std::numbers::pi / 2, stacks, f, L, T, R, B);
    strip([&](long j) { const double px = L + (R - L) * frac(j, slices); pt(px, T), pt(px, T + r); }, slices);
    corner(gl, R, T, r, std::numbers::pi / 2, 0, stacks, f, L, T, R, B);
    strip([&](long i) { const double py = T + (B - T) * frac(i, stacks); pt(R, py), pt(R + r, py); }, stacks);
    corner(gl, R, B, r, 0, -std::numbers::pi / 2, stacks, f, L, T, R, B);
    strip([&](long j) { const double px = R + (L - R) * frac(j, slices); pt(px, B), pt(px, B - r); }, slices);
    corner(gl, L, B, r, -std::numbers::pi / 2, -std::numbers::pi, stacks, f, L, T, R, B);
    strip([&](long i) { const double py = B + (T - B) * frac(i, stacks); pt(L, py), pt(L - r, py); }, stacks);
    for (long i = 0; i < stacks; ++i) {
        gl->glBegin(static_cast<GLenum>(x->shapeprim));
        for (long j = 0; j <= slices; ++j) {
            const double px = L + (R - L) * frac(j, slices);
            pt(px, T + (B - T) * frac(i, stacks));
            pt(px, T + (B - T) * frac(i + 1, stacks));
        }
        gl->glEnd();
    }
}

// Projects the pen to screen pixels and draws the text there with the 2-D layer, in the current GL
// colour. Alpha applies only while blending is on, and the text is placed according to textalign.
// Afterwards a left-aligned text moves the pen by its width; right and centre alignment leave it
// at the anchor. The new screen point goes back to world space at the same depth.
GIMME(m_text) {
    const Api *gl = close(x);
    const double world[3] = {x->pen[0], x->pen[1], x->pen[2]};
    double screen[3];
    world_to_screen(x, world, screen);
    const bool dbl = doubled(x);
    // The text context works in physical pixels.
    if (dbl) screen[0] *= 2, screen[1] *= 2;
    // Without GL or a text context the pen stays where it was.
    if (!gl || !build_text_context(x)) return;
    const bool blending = gl->glIsEnabled(GL_BLEND);
    float c[4] = {0, 0, 0, 1};
    gl->glGetFloatv(GL_CURRENT_COLOR, c);
    jgraphics_select_font_face(x->text_context, x->fontname->name, JGRAPHICS_FONT_SLANT_NORMAL,
                               JGRAPHICS_FONT_WEIGHT_NORMAL);
    jgraphics_set_font_size(x->text_context, x->fontsize * (dbl ? 2 : 1));
    jgraphics_set_source_rgba(x->text_context, c[0], c[1], c[2], blending ? c[3] : 1.0);
    const std::string text = atom_text(a, 0);
    double width = 0, height = 0;
    jgraphics_text_measure(x->text_context, text.c_str(), &width, &height);
    t_jgraphics_font_extents ext{};
    jgraphics_font_extents(x->text_context, &ext);
    double base = screen[1], start = screen[0];
    if (x->textalign_v == gensym("top")) base = screen[1] + ext.ascent;
    else if (x->textalign_v == gensym("center")) base = screen[1] + (ext.ascent + ext.descent) * 0.5 - ext.descent;
    const bool right = x->textalign_h == gensym("right"), centre = x->textalign_h == gensym("center");
    if (right) start = screen[0] - width;
    else if (centre) start = screen[0] - (width + 0.5) * 0.5;
    // Clamps to ±1e9 and truncates to whole pixels; non-finite values become 0.
    auto tr = [](double v) { return std::isfinite(v) ? std::trunc(std::clamp(v, -1e9, 1e9)) : 0.0; };
    jgraphics_move_to(x->text_context, tr(start), tr(base));
    jgraphics_show_text(x->text_context, text.c_str());
    double nx = screen[0], ny = screen[1];
    if (!right && !centre) nx += width;
    if (dbl) nx *= 0.5, ny *= 0.5;
    const double in[3] = {nx, ny, screen[2]};
    double out[3];
    screen_to_world(x, in, out);
    for (int i = 0; i < 3; ++i) x->pen[i] = static_cast<float>(out[i]);
}

// ---- strokes

GIMME(m_endstroke) {
    (void)a;
    // Asks the stroke to finish its drawing, waits for GL, then frees it.
    if (!x->stroke) return;
    const Api *gl = close(x);
    object_method(x->stroke, gensym("endstroke"));
    if (gl) gl->glFinish();
    object_free(x->stroke);
    x->stroke = nullptr;
}
GIMME(m_beginstroke) {
    // Ends any current stroke first. "basic2d" picks that class; anything else gives the line
    // stroke.
    if (x->stroke) m_endstroke(x, Args{0, nullptr});
    const char *cls = a.is(0, "basic2d") ? "sketch_stroke_basic2d" : "sketch_stroke_line";
    x->stroke = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym(cls), 0, nullptr));
}
GIMME(m_strokepoint) {
    // Passes the arguments on, with the message name as the selector.
    if (x->stroke) object_method(x->stroke, gensym("strokepoint"), gensym("strokepoint"), a.ac, a.av);
}
GIMME(m_strokeparam) {
    if (x->stroke) object_method(x->stroke, gensym("strokeparam"), gensym("strokeparam"), a.ac, a.av);
}

#undef GIMME

// Each gimme message through one entry point that finds its handler.
struct Entry {
    const char *name;
    Gimme fn;
};

// Each name is tied to its handler through the table index: add_gimme registers one gimme_entry
// instantiation per entry.
const Entry kGimme[] = {
    {"glbegin", m_glbegin}, {"glend", m_glend}, {"glvertex", m_glvertex}, {"glnormal", m_glnormal},
    {"gltexcoord", m_gltexcoord}, {"glcolor", m_glcolor}, {"glclearcolor", m_glclearcolor},
    {"glcleardepth", m_glcleardepth}, {"glclear", m_glclear}, {"glblendfunc", m_glblendfunc},
    {"glclipplane", m_glclipplane}, {"glcolormask", m_glcolormask}, {"glcolormaterial", m_glcolormaterial},
    {"glcullface", m_glcullface}, {"gldepthmask", m_gldepthmask}, {"gldepthrange", m_gldepthrange},
    {"glenable", m_glenable}, {"gldisable", m_gldisable}, {"gledgeflag", m_gledgeflag}, {"glfinish", m_glfinish},
    {"glflush", m_glflush}, {"glfog", m_glfog}, {"glfrustum", m_glfrustum}, {"glortho", m_glortho},
    {"glhint", m_glhint}, {"gllightmodel", m_gllightmodel}, {"gllight", m_gllight},
    {"gllinestipple", m_gllinestipple}, {"gllinewidth", m_gllinewidth}, {"glpointsize", m_glpointsize},
    {"glloadidentity", m_glloadidentity}, {"glloadmatrix", m_glloadmatrix}, {"glmultmatrix", m_glmultmatrix},
    {"gllogicop", m_gllogicop}, {"glmaterial", m_glmaterial}, {"glmatrixmode", m_glmatrixmode},
    {"glpolygonmode", m_glpolygonmode}, {"glpolygonoffset", m_glpolygonoffset}, {"glpushattrib", m_glpushattrib},
    {"glpopattrib", m_glpopattrib}, {"glpushmatrix", m_glpushmatrix}, {"glpopmatrix", m_glpopmatrix},
    {"glrect", m_glrect}, {"glrotate", m_glrotate}, {"glscale", m_glscale}, {"gltranslate", m_gltranslate},
    {"glscissor", m_glscissor}, {"glviewport", m_glviewport}, {"glshademodel", m_glshademodel},
    {"gltexenv", m_gltexenv}, {"gltexgen", m_gltexgen}, {"gltexparameter", m_gltexparameter},
    {"glulookat", m_glulookat}, {"gluortho2d", m_gluortho2d}, {"gluperspective", m_gluperspective},
    {"default2d", m_default2d}, {"default3d", m_default3d}, {"ortho3d", m_ortho3d},
    {"setcontext", m_setcontext}, {"restorecontext", m_restorecontext}, {"setpixel", m_setpixel},
    {"copypixels", m_copypixels}, {"glbindtexture", m_glbindtexture}, {"moveto", m_moveto}, {"move", m_move},
    {"shapeorient", m_shapeorient}, {"shapeslice", m_shapeslice}, {"shapeprim", m_shapeprim}, {"font", m_font},
    {"fontsize", m_fontsize}, {"textalign", m_textalign}, {"point", m_point}, {"line", m_line},
    {"lineto", m_lineto}, {"linesegment", m_linesegment}, {"tri", m_tri}, {"frametri", m_frametri},
    {"quad", m_quad}, {"framequad", m_framequad}, {"circle", m_circle}, {"framecircle", m_framecircle},
    {"ellipse", m_ellipse}, {"frameellipse", m_frameellipse}, {"sphere", m_sphere}, {"cylinder", m_cylinder},
    {"torus", m_torus}, {"plane", m_plane}, {"roundedplane", m_roundedplane}, {"cube", m_cube}, {"text", m_text},
    {"beginstroke", m_beginstroke}, {"strokepoint", m_strokepoint}, {"strokeparam", m_strokeparam},
    {"endstroke", m_endstroke},
};

template <size_t I>
void gimme_entry(t_sketch *x, t_symbol *, long argc, t_atom *argv) {
    // One function per table index, so the registered method needs no lookup at call time.
    kGimme[I].fn(x, Args{argc, argv});
}

template <size_t... I>
void add_gimme(t_class *c, std::index_sequence<I...>) {
    (class_addmethod(c, as_method(&gimme_entry<I>), kGimme[I].name, AT_GIMME, 0), ...);
}

// ---- "back" messages

t_kivo_err b_worldtoscreen(t_sketch *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    const Args a{argc, argv};
    // Returns screen x, screen y and depth; missing arguments are 0.
    const double in[3] = {a.d(0), a.d(1), a.d(2)};
    double out[3];
    world_to_screen(x, in, out);
    return back3(rv, out);
}

t_kivo_err b_screentoworld(t_sketch *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    const Args a{argc, argv};
    double z = a.d(2);
    // Without a depth argument, the depth of the world origin is used. The result then lies on the
    // surface through the origin at that window depth.
    if (!a.has(2)) {
        const double origin[3] = {0, 0, 0};
        double s[3];
        world_to_screen(x, origin, s);
        z = s[2];
    }
    const double in[3] = {a.d(0), a.d(1), z};
    double out[3];
    screen_to_world(x, in, out);
    return back3(rv, out);
}

t_kivo_err b_depthatpixel(t_sketch *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    // Reads one depth value at a logical pixel, with y flipped as in world_to_screen. Without GL
    // or a buffer the result is 0.
    const Args a{argc, argv};
    float depth = 0;
    Visit v(x);
    if (v.gl && x->native) {
        const double k = doubled(x) ? 2 : 1;
        GLint vp[4] = {0, 0, 0, 0};
        v.gl->glGetIntegerv(GL_VIEWPORT, vp);
        const double px = a.d(0) * k, py = vp[3] - a.d(1) * k;
        if (std::isfinite(px) && std::isfinite(py))
            v.gl->glReadPixels(static_cast<GLint>(std::clamp(px, -1e6, 1e6)), static_cast<GLint>(std::clamp(py, -1e6, 1e6)),
                               1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    }
    t_atom out;
    atom_setfloat(&out, depth);
    return back(rv, &out, 1);
}

t_kivo_err b_getpixel(t_sketch *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    const Args a{argc, argv};
    const long px = a.l(0), py = a.l(1);
    float c[4] = {0, 0, 0, 1};
    // Under doubling the 2 by 2 block is averaged. Out-of-range coordinates, or any failed read,
    // give opaque black.
    if (doubled(x)) {
        float sum[4] = {0, 0, 0, 0}, one[4];
        bool ok = px >= 0 && py >= 0 && px < (1L << 20) && py < (1L << 20);
        for (long dy = 0; ok && dy < 2; ++dy)
            for (long dx = 0; ok && dx < 2; ++dx) {
                ok = sketch_native_image_getpixelfloat(x->native, px * 2 + dx, py * 2 + dy, one) == 0;
                for (int i = 0; i < 4; ++i) sum[i] += one[i];
            }
        if (ok)
            for (int i = 0; i < 4; ++i) c[i] = sum[i] / 4;
    } else if (sketch_native_image_getpixelfloat(x->native, px, py, c)) {
        c[0] = c[1] = c[2] = 0;
        c[3] = 1;
    }
    t_atom out[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(out + i, c[i]);
    return back(rv, out, 4);
}

t_kivo_err b_gettextinfo(t_sketch *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    const Args a{argc, argv};
    double w = 0, h = 0;
    // Measured with the text context's current font, which only build_text_context and text set.
    // The width and height are truncated to integers.
    if (build_text_context(x)) jgraphics_text_measure(x->text_context, atom_text(a, 0).c_str(), &w, &h);
    t_atom out[2];
    atom_setlong(out, static_cast<t_atom_long>(std::isfinite(w) ? w : 0));
    atom_setlong(out + 1, static_cast<t_atom_long>(std::isfinite(h) ? h : 0));
    return back(rv, out, 2);
}

// ---- direct ("cant") messages

void *c_getoffscreen(t_sketch *x) {
    {
        Visit v(x);
        // Finishes GL before handing out the platform image, so its memory is complete.
        if (v.gl) v.gl->glFinish();
    }
    return x->native ? x->native->platform_image : nullptr;
}
void *c_getnative(t_sketch *x) {
    return x->native;
}
void *c_getnativedata(t_sketch *x) {
    return x->native ? x->native->data : nullptr;
}
void *c_getnativerowbytes(t_sketch *x) {
    // The row stride is returned packed into the pointer result.
    return reinterpret_cast<void *>(static_cast<t_ptr_int>(x->native ? x->native->rowstride : 0));
}
void c_nofsaa(t_sketch *x, t_ptr_int v) {
    const t_atom_long n = v != 0;
    // Rebuilds only on a change, because a rebuild loses the drawing.
    if (n == x->nofsaa) return;
    x->nofsaa = n;
    rebuild(x);
}

// ---- attributes

t_kivo_err two_longs(long *ac, t_atom **av, t_atom_long a, t_atom_long b, long n) {
    // atom_alloc_array may reuse the caller's array or allocate one; n is 1 or 2.
    char alloc = 0;
    if (!ac || !av || atom_alloc_array(n, ac, av, &alloc)) return -1;
    atom_setlong(*av, a);
    if (n > 1) atom_setlong(*av + 1, b);
    *ac = n;
    return 0;
}

t_atom_long clamp_side(t_atom_long v) {
    return std::clamp(v, kMinSide, kMaxSide);
}

t_kivo_err size_get(t_sketch *x, t_object *, long *ac, t_atom **av) {
    return two_longs(ac, av, x->width, x->height, 2);
}
t_kivo_err size_set(t_sketch *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return -1;
    // A single value gives a square. Example: "size 5000 4" gives 2048 by 8.
    x->width = clamp_side(atom_getlong(av));
    x->height = clamp_side(ac > 1 ? atom_getlong(av + 1) : atom_getlong(av));
    rebuild(x);
    return 0;
}
t_kivo_err fsaa_get(t_sketch *x, t_object *, long *ac, t_atom **av) {
    // Reports the effective state, so a nofsaa veto reads as 0.
    return two_longs(ac, av, doubled(x) ? 1 : 0, 0, 1);
}
t_kivo_err fsaa_set(t_sketch *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return -1;
    x->fsaa = atom_getlong(av) != 0;
    // Rebuilds only when nofsaa allows doubling, because only then does the buffer size change.
    if (!x->nofsaa) rebuild(x);
    return 0;
}
t_kivo_err depthbuffer_set(t_sketch *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return -1;
    x->depthbuffer = atom_getlong(av) != 0;
    rebuild(x);
    return 0;
}
t_kivo_err quality_set(t_sketch *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return -1;
    x->quality = atom_getlong(av) != 0;
    rebuild(x);
    return 0;
}
t_kivo_err defaultmode_set(t_sketch *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return -1;
    // Any value is stored; rebuild maps anything other than 1 or 2 to 0.
    x->defaultmode = atom_getlong(av);
    rebuild(x);
    return 0;
}

// ---- life

void *sketch_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_sketch *>(object_alloc(s_sketch_class));
    if (!x) return nullptr;
    const Args a{argc, argv};
    // Leading numbers give the size, defaulting to 32 by 32 and clamped.
    x->width = clamp_side(a.num(0) ? a.l(0) : 32);
    x->height = clamp_side(a.num(1) ? a.l(1) : 32);
    x->defaultmode = 0;
    x->depthbuffer = 1;
    x->fsaa = 1;
    x->nofsaa = 0;
    x->quality = 0;
    x->color[0] = x->color[1] = x->color[2] = 0;
    x->color[3] = 1;
    for (int i = 0; i < 3; ++i) x->pen[i] = x->shapeorient[i] = 0;
    for (auto &v : x->shapeslice) v = 40;
    x->shapeprim = GL_QUAD_STRIP;
    x->primitive_open = 0;
    x->fontname = gensym("Geneva");
    x->fontsize = 9;
    x->textalign_h = gensym("left");
    x->textalign_v = gensym("bottom");
    x->texture_made = 0;
    x->texture_id = 0;
    x->texture_width = x->texture_height = 0;
    x->texture_pixels = nullptr;
    x->stroke = nullptr;
    x->text_context = nullptr;
    x->text_surface = nullptr;
    x->native = nullptr;
    x->context = nullptr;
    // Built before attributes are processed; attributes such as size rebuild again.
    rebuild(x);
    // "@name value" pairs after the size.
    long first_attr = 0;
    while (first_attr < argc && a.num(first_attr)) ++first_attr;
    if (first_attr < argc) attr_args_process(x, static_cast<short>(argc - first_attr), argv + first_attr);
    return x;
}

void sketch_free(t_sketch *x) {
    release(x);
}

} // namespace

extern "C" {

t_class *sketch_class(void) {
    return s_sketch_class;
}

void sketch_init(void) {
    // Idempotent. Registers the class with its attributes and methods, then the image and two
    // stroke classes it creates.
    if (s_sketch_class) return;
    t_class *c = class_new("sketch", as_method(sketch_new), as_method(sketch_free), sizeof(t_sketch), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    class_obexoffset_set(c, offsetof(t_sketch, obex));
    // size covers two longs starting at width, so height must follow width in t_sketch.
    class_addattr(c, attr_offset_array_new("size", _sym(long), 2, 0, as_method(size_get), as_method(size_set), 0,
                                           offsetof(t_sketch, width)));
    class_addattr(c, attr_offset_new("fsaa", _sym(long), 0, as_method(fsaa_get), as_method(fsaa_set),
                                     offsetof(t_sketch, fsaa)));
    class_addattr(c, attr_offset_new("depthbuffer", _sym(long), 0, nullptr, as_method(depthbuffer_set),
                                     offsetof(t_sketch, depthbuffer)));
    class_addattr(c, attr_offset_new("quality", _sym(long), 0, nullptr, as_method(quality_set),
                                     offsetof(t_sketch, quality)));
    class_addattr(c, attr_offset_new("defaultmode", _sym(long), 0, nullptr, as_method(defaultmode_set),
                                     offsetof(t_sketch, defaultmode)));
    add_gimme(c, std::make_index_sequence<std::size(kGimme)>{});
    class_addmethod(c, as_method(b_worldtoscreen), "worldtoscreen", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(b_screentoworld), "screentoworld", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(b_depthatpixel), "depthatpixel", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(b_getpixel), "getpixel", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(b_gettextinfo), "gettextinfo", AT_GIMMEBACK, 0);
    // Methods for C callers through object_method, such as getnative, which copypixels and
    // glbindtexture use.
    class_addmethod(c, as_method(c_getoffscreen), "getoffscreen", AT_CANT, 0);
    class_addmethod(c, as_method(c_getnative), "getnative", AT_CANT, 0);
    class_addmethod(c, as_method(c_getnativedata), "getnativedata", AT_CANT, 0);
    class_addmethod(c, as_method(c_getnativerowbytes), "getnativerowbytes", AT_CANT, 0);
    class_addmethod(c, as_method(c_nofsaa), "nofsaa", AT_CANT, 0);
    class_register(_sym(nobox), c);
    s_sketch_class = c;
    sketch_image_init();
    sketch_stroke_line_init();
    sketch_stroke_basic2d_init();
}

} // extern "C"
