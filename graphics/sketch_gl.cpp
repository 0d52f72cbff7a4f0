/*
 * OSMesa, opened on first use, and the offscreen-context helpers of the
 * sketch object on top of it; the five GLU calls the sketch makes are
 * computed here rather than taken from libGLU, which would pull the
 * vendor-neutral libGL in beside OSMesa's own dispatch.
 */
#include "graphics/sketch_gl.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define KIVO_SKETCH_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_SKETCH_LSAN 1
#endif
#endif
#ifdef KIVO_SKETCH_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "kivo/post.h"
#include "kivo/sketch.h"

namespace kivo::sketchgl {
namespace {

// The OSMesa entry points; types spelled out so that no OSMesa header is
// needed at build time beyond the one the Debian package brings.
using OSMesaContext = void *;
using CreateContextExtFn = OSMesaContext (*)(GLenum, GLint, GLint, GLint, OSMesaContext);
using DestroyContextFn = void (*)(OSMesaContext);
using MakeCurrentFn = GLboolean (*)(OSMesaContext, void *, GLenum, GLsizei, GLsizei);
using GetCurrentContextFn = OSMesaContext (*)();
using PixelStoreFn = void (*)(GLint, GLint);
using GetProcAddressFn = void *(*)(const char *);

// OSMesa constants passed through unchanged: the first as the colour format argument of
// OSMesaCreateContextExt, the other two as OSMesaPixelStore parameter names.
constexpr GLenum kOSMesaBGRA = 0x1;
constexpr GLint kOSMesaRowLength = 0x10;
constexpr GLint kOSMesaYUp = 0x11;

// Process-wide loader state, filled once by load(): the library handle, the six OSMesa entry
// points, the GL table the sketch calls through, and the outcome. ok is true only when every
// lookup succeeded, and why holds the message for the first failure.
struct OSMesa {
    void *handle = nullptr;
    CreateContextExtFn create = nullptr;
    DestroyContextFn destroy = nullptr;
    MakeCurrentFn make_current = nullptr;
    GetCurrentContextFn get_current = nullptr;
    PixelStoreFn pixel_store = nullptr;
    GetProcAddressFn get_proc = nullptr;
    Api gl{};
    bool tried = false;
    bool ok = false;
    std::string why;
};

// The function-local static is created on first call and shared by every caller, so all helpers
// see the same loader state.
OSMesa &lib() {
    static OSMesa m;
    return m;
}

template <typename F>
bool sym(void *handle, const char *name, F &out) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

// Runs its body at most once: tried is set before any work, so a failed load is not retried later.
// Loading proceeds in order: open the library, then the OSMesa context calls, then each GL call
// through OSMesaGetProcAddress. ok is set only after all of these succeed.
void load() {
    OSMesa &m = lib();
    if (m.tried) return;
    m.tried = true;
    // Candidates are tried in this order and the first that opens wins. RTLD_NOW resolves symbols
    // at open, and RTLD_LOCAL keeps them out of the global namespace.
    for (const char *name : {"libOSMesa.so.8", "libOSMesa.so.6", "libOSMesa.so"}) {
        m.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (m.handle) break;
    }
    if (!m.handle) {
        const char *e = dlerror();
        m.why = std::string("OSMesa is not installed (libOSMesa.so.8: ") + (e ? e : "not found") + ")";
        return;
    }
    if (!sym(m.handle, "OSMesaCreateContextExt", m.create) || !sym(m.handle, "OSMesaDestroyContext", m.destroy) ||
        !sym(m.handle, "OSMesaMakeCurrent", m.make_current) ||
        !sym(m.handle, "OSMesaGetCurrentContext", m.get_current) ||
        !sym(m.handle, "OSMesaPixelStore", m.pixel_store) || !sym(m.handle, "OSMesaGetProcAddress", m.get_proc)) {
        m.why = "the OSMesa library lacks its context calls";
        return;
    }
// Expanded once per name listed by KIVO_SKETCH_GL_CALLS. The first missing call stops loading,
// leaving ok false, so api() returns null even though earlier table entries are filled.
#define KIVO_SKETCH_GL_LOAD(name)                                                  \
    m.gl.name = reinterpret_cast<decltype(m.gl.name)>(m.get_proc(#name));           \
    if (!m.gl.name) {                                                              \
        m.why = "the OSMesa library does not provide " #name;                     \
        return;                                                                    \
    }
    KIVO_SKETCH_GL_CALLS(KIVO_SKETCH_GL_LOAD)
#undef KIVO_SKETCH_GL_LOAD
    m.ok = true;
}

// 4 × 4 matrices in OpenGL's column order: m[col * 4 + row].
void mult_matrix(const double a[16], const double b[16], double out[16]) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + r] * b[c * 4 + k];
            out[c * 4 + r] = s;
        }
}

// Computes out = m × in for a column vector, reading m in column order.
void transform(const double m[16], const double in[4], double out[4]) {
    for (int r = 0; r < 4; ++r)
        out[r] = m[r] * in[0] + m[4 + r] * in[1] + m[8 + r] * in[2] + m[12 + r] * in[3];
}

// Gauss-Jordan with partial pivoting; false when singular.
bool invert(const double m[16], double out[16]) {
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[c * 4 + r];
            a[r][c + 4] = r == c ? 1.0 : 0.0;
        }
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        // A zero or non-finite pivot after choosing the largest magnitude in the column means no
        // usable pivot, so the matrix is treated as singular.
        if (a[p][c] == 0.0 || !std::isfinite(a[p][c])) return false;
        if (p != c)
            for (int k = 0; k < 8; ++k) std::swap(a[p][k], a[c][k]);
        const double d = a[c][c];
        for (int k = 0; k < 8; ++k) a[c][k] /= d;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            if (f == 0.0) continue;
            for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
        }
    }
    // Copies the right half back in column order.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = a[r][c + 4];
    return true;
}

} // namespace

// Builds "prefix: GL Error: text" into out, truncated by snprintf to size bytes. A code outside
// the six named ones is printed in both decimal and hex.
void format_error(const char *label, unsigned code, char *out, long size) {
    char prefix[512];
    if (label) std::snprintf(prefix, sizeof prefix, "sketch - %s:", label);
    else std::snprintf(prefix, sizeof prefix, "sketch: ");
    const char *what = nullptr;
    switch (code) {
    case GL_INVALID_ENUM: what = "Invalid enumeration"; break;
    case GL_INVALID_VALUE: what = "Invalid value"; break;
    case GL_INVALID_OPERATION: what = "Invalid operation"; break;
    case GL_STACK_OVERFLOW: what = "Stack overflow"; break;
    case GL_STACK_UNDERFLOW: what = "Stack underflow"; break;
    case GL_OUT_OF_MEMORY: what = "Out of memory"; break;
    default: break;
    }
    if (what) std::snprintf(out, static_cast<size_t>(size), "%s: GL Error: %s", prefix, what);
    else std::snprintf(out, static_cast<size_t>(size), "%s: GL Error: %u, hex %x", prefix, code, code);
}

// Reads a single error flag per call; glGetError returns one pending flag at a time, so any others
// remain for later calls.
void report_error(const Api &gl, const char *label) {
    const GLenum code = gl.glGetError();
    if (code == GL_NO_ERROR) return;
    char line[600];
    format_error(label, code, line, sizeof line);
    error("%s", line);
}

// Triggers the one-time load; null means OSMesa or one of its calls is unavailable.
const Api *api() {
    load();
    return lib().ok ? &lib().gl : nullptr;
}

// Empty when loading succeeded; otherwise the message recorded by load(), valid for the life of
// the process.
const char *reason() {
    load();
    return lib().ok ? "" : lib().why.c_str();
}

// Multiplies the current matrix by a view rotation and then a translation by minus the eye, so
// vertices are first moved relative to the eye. Worked case: eye at the origin, centre (0,0,-1),
// up (0,1,0) gives f=(0,0,-1), s=(1,0,0), u=(0,1,0), so the rotation is the identity. A
// zero-length f or s is left unnormalised.
void lookat(const Api &gl, double ex, double ey, double ez, double cx, double cy, double cz, double ux,
            double uy, double uz) {
    double f[3] = {cx - ex, cy - ey, cz - ez};
    double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    if (fl != 0)
        for (double &v : f) v /= fl;
    double s[3] = {f[1] * uz - f[2] * uy, f[2] * ux - f[0] * uz, f[0] * uy - f[1] * ux};
    double sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    if (sl != 0)
        for (double &v : s) v /= sl;
    const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    const double m[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, 0, 0, 0, 1};
    gl.glMultMatrixd(m);
    gl.glTranslated(-ex, -ey, -ez);
}

// Fixes near and far at -1 and 1 for a flat 2D projection.
void ortho2d(const Api &gl, double left, double right, double bottom, double top) {
    gl.glOrtho(left, right, bottom, top, -1.0, 1.0);
}

// rad is half the field of view in radians. Degenerate input returns without touching the matrix.
// Worked case: fovy 90 gives cot 1, and aspect 2 makes the first entry 0.5. With znear 1 and zfar
// 3, dz is 2, entry 10 is -2 and entry 14 is -3.
void perspective(const Api &gl, double fovy, double aspect, double znear, double zfar) {
    const double rad = fovy / 2 * 3.141592653589793 / 180;
    const double dz = zfar - znear;
    const double sine = std::sin(rad);
    if (dz == 0 || sine == 0 || aspect == 0) return;
    const double cot = std::cos(rad) / sine;
    const double m[16] = {cot / aspect, 0, 0, 0, 0, cot, 0, 0, 0, 0, -(zfar + znear) / dz, -1,
                          0, 0, -2 * znear * zfar / dz, 0};
    gl.glMultMatrixd(m);
}

// Maps object coordinates through model then proj, divides by w, and rescales [-1,1] to [0,1]. For
// example, NDC x of 0 lands at viewport[0] + viewport[2]/2. Returns 0 with outputs unchanged when
// w is 0.
int project(double ox, double oy, double oz, const double model[16], const double proj[16],
            const int viewport[4], double *wx, double *wy, double *wz) {
    const double in[4] = {ox, oy, oz, 1.0};
    double eye[4], clip[4];
    transform(model, in, eye);
    transform(proj, eye, clip);
    if (clip[3] == 0.0) return 0;
    for (int i = 0; i < 3; ++i) clip[i] = clip[i] / clip[3] * 0.5 + 0.5;
    *wx = clip[0] * viewport[2] + viewport[0];
    *wy = clip[1] * viewport[3] + viewport[1];
    *wz = clip[2];
    return 1;
}

// Inverts proj × model and maps window coordinates back to [-1,1]; for example, wx equal to
// viewport[0] becomes -1. Returns 0 when the matrix is singular, the viewport has zero size, or
// the result has w of 0.
int unproject(double wx, double wy, double wz, const double model[16], const double proj[16],
              const int viewport[4], double *ox, double *oy, double *oz) {
    double pm[16], inv[16];
    mult_matrix(proj, model, pm);
    if (!invert(pm, inv) || viewport[2] == 0 || viewport[3] == 0) return 0;
    const double in[4] = {(wx - viewport[0]) / viewport[2] * 2 - 1, (wy - viewport[1]) / viewport[3] * 2 - 1,
                          wz * 2 - 1, 1.0};
    double out[4];
    transform(inv, in, out);
    if (out[3] == 0.0) return 0;
    *ox = out[0] / out[3];
    *oy = out[1] / out[3];
    *oz = out[2] / out[3];
    return 1;
}

} // namespace kivo::sketchgl

namespace {

using kivo::sketchgl::lib;

// OSMesa keeps a drawable record per buffer it was made current on, for
// the life of the process; the leak checker is not to count them.
struct OSMesaAllocations {
#ifdef KIVO_SKETCH_LSAN
    // While an instance is in scope, leak detection is off for allocations made on this thread, so
    // OSMesa's records are not reported. Without the sanitizer the struct does nothing.
    OSMesaAllocations() { __lsan_disable(); }
    ~OSMesaAllocations() { __lsan_enable(); }
#endif
};

// The fixed pixel format: 24-bit colour with 8-bit alpha (BGRA bytes, the
// sketch's own pixel order), 16-bit depth, no stencil-free fallback.
struct PixelFormat {
    // Passed to OSMesaCreateContextExt in this order as colour format, depth, stencil and
    // accumulation bits.
    GLenum format;
    GLint depth;
    GLint stencil;
    GLint accum;
};

// Wraps an OSMesa context with the target buffer. base stays null until sketch_nsglSetOffscreen is
// called, and until then making it current only releases the current context.
struct GLContext {
    void *osmesa = nullptr;
    void *base = nullptr;
    long width = 0, height = 0, rowbytes = 0;
};

} // namespace

extern "C" {

// The argument is ignored. The loop reads key/value pairs for keys 8, 11 and 12; for the list
// shown it finds colour 24, alpha 8 and depth 16, yielding BGRA, depth 16, stencil 8 and no
// accumulation.
void *sketch_nsglChoosePixelFormat(void *) {
    // The attribute list of the offscreen format: colour 24, alpha 8,
    // depth 16, no recovery, offscreen.
    static const int attributes[] = {8, 24, 11, 8, 12, 16, 72, 53, 0};
    if (!kivo::sketchgl::api()) return nullptr;
    int colour = 0, alpha = 0, depth = 0;
    for (const int *a = attributes; *a; ++a) {
        if (*a == 8) colour = *++a;
        else if (*a == 11) alpha = *++a;
        else if (*a == 12) depth = *++a;
    }
    // Only this colour and alpha combination is accepted. Null is also returned if allocation
    // fails.
    if (colour != 24 || alpha != 8) return nullptr;
    return new (std::nothrow) PixelFormat{kivo::sketchgl::kOSMesaBGRA, depth, 8, 0};
}

void sketch_nsglDestroyPixelFormat(void *format) {
    delete static_cast<PixelFormat *>(format);
}

// A non-null share makes the new context share objects with that wrapper's OSMesa context.
void *sketch_nsglCreateContext(void *format, void *share) {
    auto *pf = static_cast<PixelFormat *>(format);
    if (!pf || !kivo::sketchgl::api()) return nullptr;
    auto *sh = static_cast<GLContext *>(share);
    OSMesaAllocations quiet;
    void *ctx = lib().create(pf->format, pf->depth, pf->stencil, pf->accum, sh ? sh->osmesa : nullptr);
    if (!ctx) return nullptr;
    auto *c = new (std::nothrow) GLContext;
    // The OSMesa context is destroyed when the wrapper cannot be allocated, so a failed call
    // leaves nothing behind.
    if (!c) {
        lib().destroy(ctx);
        return nullptr;
    }
    c->osmesa = ctx;
    return c;
}

// Only records the buffer geometry. It takes effect on the next sketch_nsglSetCurrentContext or
// sketch_nsglUpdateContext.
void sketch_nsglSetOffscreen(void *context, long width, long height, long rowbytes, void *baseaddr) {
    auto *c = static_cast<GLContext *>(context);
    if (!c) return;
    c->base = baseaddr;
    c->width = width;
    c->height = height;
    c->rowbytes = rowbytes;
}

void sketch_nsglSetCurrentContext(void *context) {
    if (!kivo::sketchgl::api()) return;
    auto *c = static_cast<GLContext *>(context);
    OSMesaAllocations quiet;
    // A null context, a missing buffer or an empty size releases whatever context is current
    // instead of binding.
    if (!c || !c->base || c->width < 1 || c->height < 1) {
        lib().make_current(nullptr, nullptr, 0, 0, 0);
        return;
    }
    // If binding fails, the pixel-store settings are left as they were.
    if (!lib().make_current(c->osmesa, c->base, GL_UNSIGNED_BYTE, static_cast<GLsizei>(c->width),
                            static_cast<GLsizei>(c->height)))
        return;
    // Rows of the sketch's memory are padded, and its first row is the top.
    lib().pixel_store(kivo::sketchgl::kOSMesaRowLength, static_cast<GLint>(c->rowbytes / 4));
    lib().pixel_store(kivo::sketchgl::kOSMesaYUp, 0);
}

// Rebinds only when this context is current, so new geometry from sketch_nsglSetOffscreen reaches
// OSMesa without changing which context is active.
void sketch_nsglUpdateContext(void *context) {
    auto *c = static_cast<GLContext *>(context);
    if (!c || !kivo::sketchgl::api()) return;
    if (lib().get_current() == c->osmesa) sketch_nsglSetCurrentContext(c);
}

// Unbinds first when this context is current, then destroys it. If OSMesa never loaded, only the
// wrapper is freed.
void sketch_nsglDestroyContext(void *context) {
    auto *c = static_cast<GLContext *>(context);
    if (!c) return;
    if (kivo::sketchgl::api()) {
        OSMesaAllocations quiet;
        if (lib().get_current() == c->osmesa) lib().make_current(nullptr, nullptr, 0, 0, 0);
        lib().destroy(c->osmesa);
    }
    delete c;
}

} // extern "C"
