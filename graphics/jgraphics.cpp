/*
 * Drawing contexts: the drawing state and its stack, creation over an
 * image surface or a paint call's graphics context, the user matrix and the
 * matrix records, groups, and the shared pattern table.
 *
 * Invariants:
 * - inverseUserMatrix is kept in step by every call that changes
 *   userMatrix.
 * - The live state is edited in place; save pushes a deep copy and restore
 *   swaps the newest copy back in, restoring the graphics context's own
 *   state (its clip) in the same step, so the two stacks never drift.
 * - Every matrix passes through the library's single-precision transform.
 *
 * Main thread only: a context and the surfaces it draws on stay on the
 * thread that paints.
 */
#include <cmath>
#include <vector>

#include "graphics/jgraphics_internal.h"

namespace {

using namespace kivo::graphics;

// One entry, held for the life of the process (never freed, so that no
// context drawing late at exit finds it gone).
std::vector<t_jpattern *> &s_shared_patterns = *new std::vector<t_jpattern *>;
// Holds the 8×8 surface built by jgraphics_initpatterns; once the pattern is made, its creation
// reference is released, so the pattern rather than this variable keeps the surface alive.
t_jsurface *s_shared_surface = nullptr;

// JUCE's constructor takes the first row (mat00, mat01, mat02) and then the second, so xx, xy, x0
// form the x row and yx, yy, y0 the y row. Each double is narrowed to float; m must not be null,
// as the callers check it first.
juce::AffineTransform to_juce(const t_jmatrix *m) {
    return juce::AffineTransform(static_cast<float>(m->xx), static_cast<float>(m->xy),
                                 static_cast<float>(m->x0), static_cast<float>(m->yx),
                                 static_cast<float>(m->yy), static_cast<float>(m->y0));
}

// This is the inverse of to_juce. Floats widen back to double, so a round trip keeps only float
// precision.
void from_juce(const juce::AffineTransform &t, t_jmatrix *m) {
    m->xx = t.mat00;
    m->xy = t.mat01;
    m->x0 = t.mat02;
    m->yx = t.mat10;
    m->yy = t.mat11;
    m->y0 = t.mat12;
}

// The context takes over the caller's reference to target, which jgraphics_destroy releases. The
// new state takes one more of its own. On a null return the caller still owns the reference it
// passed.
t_jgraphics *context_over(t_jsurface *target) {
    auto *g = new (std::nothrow) t_jgraphics;
    if (!g) return nullptr;
    g->target = target;
    g->state = state_new(target);
    return g;
}

} // namespace

namespace kivo::graphics {

// The state holds its own surface reference and starts with an opaque black source.
// surface_ensure_graphics makes sure the surface has a graphics context before any drawing call
// uses it.
t_jgraphics_state *state_new(t_jsurface *surface) {
    auto *st = new t_jgraphics_state;
    st->surface = jgraphics_surface_reference(surface);
    surface_ensure_graphics(surface);
    st->source = jgraphics_pattern_create_rgba(0, 0, 0, 1);
    return st;
}

// Builds the table on first use. jgraphics_initpatterns adds only the checkerboard, at index 0.
// Any other index, or every index if that build failed, gives null.
t_jpattern *shared_pattern(long index) {
    jgraphics_initpatterns();
    if (index < 0 || index >= static_cast<long>(s_shared_patterns.size())) return nullptr;
    return s_shared_patterns[static_cast<size_t>(index)];
}

} // namespace kivo::graphics

// Used by jgraphics_save. It takes fresh references on the surface and the source and copies the
// dash array, so deleting either state never frees what the other one holds.
t_jgraphics_state::t_jgraphics_state(const t_jgraphics_state &o)
    : surface(jgraphics_surface_reference(o.surface)), baseTransform(o.baseTransform),
      userMatrix(o.userMatrix), inverseUserMatrix(o.inverseUserMatrix),
      sourceMatrix(o.sourceMatrix), fillRule(o.fillRule), lineCap(o.lineCap),
      lineJoin(o.lineJoin), lineWidth(o.lineWidth), dashCount(o.dashCount),
      dashOffset(o.dashOffset), font(o.font), source(jgraphics_pattern_reference(o.source)),
      colour(o.colour) {
    std::copy(o.colourScale, o.colourScale + 4, colourScale);
    std::copy(o.colourOffset, o.colourOffset + 4, colourOffset);
    // Dashes are copied only when there is a positive count. Otherwise the copy allocates no
    // array.
    if (o.dashes && o.dashCount > 0) {
        dashes = new float[static_cast<size_t>(o.dashCount)];
        std::copy(o.dashes, o.dashes + o.dashCount, dashes);
    }
}

// Releases exactly what the copy constructor or state_new acquired: the dash array, the source
// reference and the surface reference.
t_jgraphics_state::~t_jgraphics_state() {
    delete[] dashes;
    jgraphics_pattern_destroy(source);
    jgraphics_surface_destroy(surface);
}

// Allocated once and never freed, like the pattern table, so it stays valid for code that still
// runs during static destruction.
const juce::Font &jgraphics_default_font() {
    static const juce::Font *font = new juce::Font();
    return *font;
}

// Maps a unit-length diagonal from the origin and returns its transformed length; the translation
// cancels out. For scale(2), (0,0)→(0,0) and (0.707,0.707)→(1.414,1.414), giving 2. For scale(2,1)
// the result is √2.5 ≈ 1.58.
double jgraphics_scale_factor_from_transform(const juce::AffineTransform &t) {
    if (t.isIdentity()) return 1.0;
    float x0 = 0, y0 = 0, x1 = 0.70710677f, y1 = 0.70710677f;
    t.transformPoint(x0, y0);
    t.transformPoint(x1, y1);
    return std::hypot(static_cast<double>(x1 - x0), static_cast<double>(y1 - y0));
}

// A null matrix gives the identity transform.
juce::AffineTransform juce_matrix_from_matrix(const t_jmatrix *m) {
    return m ? to_juce(m) : juce::AffineTransform();
}

void matrix_from_juce_matrix(const juce::AffineTransform &t, t_jmatrix *m) {
    if (m) from_juce(t, m);
}

// Wraps a paint call's graphics context in a surface that has no image and only stores gc's
// address. The width and height set here are what jgraphics_push_group uses to size groups.
t_jgraphics *jgraphics_create_internal(juce::Graphics &gc, const juce::AffineTransform &transform,
                                       double width, double height) {
    auto *s = new (std::nothrow) t_jsurface;
    if (!s) return nullptr;
    s->graphics = &gc;
    t_jgraphics *g = context_over(s);
    if (!g) {
        // Plain delete is used because context_over failed before any reference on s was handed
        // out.
        delete s;
        return nullptr;
    }
    g->state->baseTransform = transform;
    s->width = width;
    s->height = height;
    return g;
}

extern "C" {

// Calling this again does nothing once the table has an entry. If surface creation fails, the
// table stays empty and a later call tries again.
void jgraphics_initpatterns(void) {
    if (!s_shared_patterns.empty()) return;
    s_shared_surface = jgraphics_image_surface_create(JGRAPHICS_FORMAT_RGB24, 8, 8);
    if (!s_shared_surface) return;
    // Draws a one-pixel checkerboard: an even x+y is black and an odd one is white, so (0,0) is
    // black and (1,0) is white.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            s_shared_surface->image.setPixelAt(x, y, (x + y) % 2 ? juce::Colours::white
                                                                 : juce::Colours::black);
    t_jpattern *p = jgraphics_pattern_create_for_surface(s_shared_surface);
    // The pattern holds the surface from now on.
    jgraphics_surface_destroy(s_shared_surface);
    s_shared_patterns.push_back(p);
}

void jgraphics_init(void) { jgraphics_initpatterns(); }

// With a target, the context takes an extra reference and the caller keeps its own. Without one, a
// 1×1 ARGB surface is made, and its creation reference passes to the context.
t_jgraphics *jgraphics_create(t_jsurface *target) {
    if (target) return context_over(jgraphics_surface_reference(target));
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 1, 1);
    if (!s) return nullptr;
    t_jgraphics *g = context_over(s);
    if (!g) jgraphics_surface_destroy(s);
    return g;
}

// Replaces the base transform with a uniform scale. The user matrix stays at identity.
t_jgraphics *jgraphics_create_zoomed(t_jsurface *target, double zoom) {
    t_jgraphics *g = jgraphics_create(target);
    if (g) g->state->baseTransform = juce::AffineTransform::scale(static_cast<float>(zoom));
    return g;
}

t_jgraphics *jgraphics_reference(t_jgraphics *g) {
    if (g) g->refCount++;
    return g;
}

// Frees only when the last reference goes. Any states left on the stack by unmatched saves are
// deleted too, and then the target is released.
void jgraphics_destroy(t_jgraphics *g) {
    if (!g || --g->refCount > 0) return;
    delete g->state;
    while (!g->stateStack.empty()) {
        delete g->stateStack.back();
        g->stateStack.pop_back();
    }
    jgraphics_surface_destroy(g->target);
    delete g;
}

t_jsurface *jgraphics_get_target(t_jgraphics *g) { return g ? g->target : nullptr; }

// The graphics context's own state is saved only when the surface has one, and jgraphics_restore
// checks the same condition. This keeps the two stacks paired.
void jgraphics_save(t_jgraphics *g) {
    if (!g) return;
    g->stateStack.push_back(new t_jgraphics_state(*g->state));
    if (g->state->surface->graphics) g->state->graphics().saveState();
}

// Does nothing on an empty stack. restoreState runs on the saved state's surface, which after a
// group pop is the pre-group surface that received the matching saveState.
void jgraphics_restore(t_jgraphics *g) {
    if (!g || g->stateStack.empty()) return;
    t_jgraphics_state *saved = g->stateStack.back();
    g->stateStack.pop_back();
    delete g->state;
    g->state = saved;
    if (saved->surface->graphics) saved->graphics().restoreState();
}

// The translation is applied first, in user space. The inverse appends the opposite step, so it
// stays the exact inverse without a general inversion. With userMatrix scale 2, translate(3,0)
// sends (0,0) to (6,0), and the inverse takes (6,0) back through ×½ and −3 to (0,0).
void jgraphics_translate(t_jgraphics *g, double tx, double ty) {
    if (!g) return;
    auto *st = g->state;
    const auto fx = static_cast<float>(tx), fy = static_cast<float>(ty);
    st->userMatrix = juce::AffineTransform::translation(fx, fy).followedBy(st->userMatrix);
    st->inverseUserMatrix = st->inverseUserMatrix.followedBy(juce::AffineTransform::translation(-fx, -fy));
}

// A zero factor makes 1.0/0 infinite in the inverse. After that, jgraphics_device_to_user returns
// non-finite values.
void jgraphics_scale(t_jgraphics *g, double sx, double sy) {
    if (!g) return;
    auto *st = g->state;
    st->userMatrix = juce::AffineTransform::scale(static_cast<float>(sx), static_cast<float>(sy))
                         .followedBy(st->userMatrix);
    st->inverseUserMatrix = st->inverseUserMatrix.followedBy(
        juce::AffineTransform::scale(static_cast<float>(1.0 / sx), static_cast<float>(1.0 / sy)));
}

void jgraphics_rotate(t_jgraphics *g, double radians) {
    if (!g) return;
    auto *st = g->state;
    st->userMatrix = juce::AffineTransform::rotation(static_cast<float>(radians)).followedBy(st->userMatrix);
    st->inverseUserMatrix =
        st->inverseUserMatrix.followedBy(juce::AffineTransform::rotation(static_cast<float>(-radians)));
}

// An arbitrary matrix has no simple reverse step, so the inverse is rebuilt from the new user
// matrix.
void jgraphics_transform(t_jgraphics *g, const t_jmatrix *m) {
    if (!g || !m) return;
    auto *st = g->state;
    st->userMatrix = to_juce(m).followedBy(st->userMatrix);
    st->inverseUserMatrix = st->userMatrix.inverted();
}

// Replaces the user matrix only. The base transform (zoom, or the paint transform) stays as it
// was.
void jgraphics_set_matrix(t_jgraphics *g, const t_jmatrix *m) {
    if (!g || !m) return;
    g->state->userMatrix = to_juce(m);
    g->state->inverseUserMatrix = g->state->userMatrix.inverted();
}

void jgraphics_get_matrix(t_jgraphics *g, t_jmatrix *m) {
    if (g && m) from_juce(g->state->userMatrix, m);
}

void jgraphics_identity_matrix(t_jgraphics *g) {
    if (!g) return;
    g->state->userMatrix = {};
    g->state->inverseUserMatrix = {};
}

// Applies only the user matrix, not baseTransform. The values pass through float, so 16777217
// comes back as 16777216.
void jgraphics_user_to_device(t_jgraphics *g, double *x, double *y) {
    if (!g || !x || !y) return;
    auto fx = static_cast<float>(*x), fy = static_cast<float>(*y);
    g->state->userMatrix.transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

void jgraphics_device_to_user(t_jgraphics *g, double *x, double *y) {
    if (!g || !x || !y) return;
    auto fx = static_cast<float>(*x), fy = static_cast<float>(*y);
    g->state->inverseUserMatrix.transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

// ---- groups

void jgraphics_push_group(t_jgraphics *g) {
    // Saves first, so the later restore brings back the live surface. Target 100×50 at zoom 2
    // gives a 200×100 group. Non-finite sizes become 1, and every side is at least 1.
    if (!g) return;
    jgraphics_save(g);
    t_jgraphics_state *st = g->state;
    float w = static_cast<float>(g->target->width), h = static_cast<float>(g->target->height);
    st->baseTransform.transformPoint(w, h);
    long iw = std::isfinite(w) ? std::max(1, to_int_round(w)) : 1;
    long ih = std::isfinite(h) ? std::max(1, to_int_round(h)) : 1;
    // A group beyond the size bound is refused: drawing then lands on a
    // single pixel rather than on memory the machine cannot give.
    if (!surface_size_ok(iw, ih)) iw = ih = 1;
    t_jsurface *group = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, iw, ih);
    if (!group) group = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 1, 1);
    // If even a 1×1 surface cannot be made, the state stays saved and drawing continues on the
    // current surface. A later pop still restores it.
    if (!group) return;
    surface_ensure_graphics(group);
    if (st->surface->graphics) group->graphics->setFont(st->graphics().getCurrentFont());
    // Only the live state's reference to the old surface is released. The saved copy on the stack
    // keeps its own.
    jgraphics_surface_destroy(st->surface);
    st->surface = group; // the creation reference becomes the state's
}

// Returns a pattern the caller owns. The restore afterwards drops the group state and its surface
// reference.
t_jpattern *jgraphics_pop_group(t_jgraphics *g) {
    if (!g) return nullptr;
    t_jpattern *p = jgraphics_pattern_create_for_surface(g->state->surface);
    // The group already holds pixels through the base transform; the
    // pattern maps them back so that filling paints them where they were.
    if (p) p->matrix = g->state->userMatrix.followedBy(g->state->baseTransform);
    jgraphics_restore(g);
    return p;
}

void jgraphics_pop_group_to_source(t_jgraphics *g) {
    // The reference returned by the pop is released right after the pattern is set as the source.
    t_jpattern *p = jgraphics_pop_group(g);
    if (!p) return;
    jgraphics_set_source(g, p);
    jgraphics_pattern_destroy(p);
}

// The reference is taken before restore deletes the group state. The caller owns it. Its pixels
// stay in base-transformed space, with no mapping matrix.
t_jsurface *jgraphics_pop_group_surface(t_jgraphics *g) {
    if (!g) return nullptr;
    t_jsurface *s = jgraphics_surface_reference(g->state->surface);
    jgraphics_restore(g);
    return s;
}

// Borrowed, with no new reference taken. Outside a group this is the context's own target surface.
t_jsurface *jgraphics_get_group_target(t_jgraphics *g) { return g ? g->state->surface : nullptr; }

// ---- matrix records

void jgraphics_matrix_init(t_jmatrix *m, double xx, double yx, double xy, double yy, double x0,
                           double y0) {
    // Arguments are taken in t_jmatrix field order: xx, yx, xy, yy, x0, y0.
    if (m) *m = {xx, yx, xy, yy, x0, y0};
}
void jgraphics_matrix_init_identity(t_jmatrix *m) { jgraphics_matrix_init(m, 1, 0, 0, 1, 0, 0); }
void jgraphics_matrix_init_translate(t_jmatrix *m, double tx, double ty) {
    jgraphics_matrix_init(m, 1, 0, 0, 1, tx, ty);
}
void jgraphics_matrix_init_scale(t_jmatrix *m, double sx, double sy) {
    jgraphics_matrix_init(m, sx, 0, 0, sy, 0, 0);
}
// A point maps as x' = xx·x + xy·y + x0 and y' = yx·x + yy·y + y0. At a = π/2, (1,0) goes to
// (0,1). These init functions keep full double precision.
void jgraphics_matrix_init_rotate(t_jmatrix *m, double a) {
    jgraphics_matrix_init(m, std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0);
}

// JUCE's translated, scaled and rotated apply the new step after m's mapping. jgraphics_translate
// and its siblings apply theirs first instead. Each result is rounded to float.
void jgraphics_matrix_translate(t_jmatrix *m, double tx, double ty) {
    if (m) from_juce(to_juce(m).translated(static_cast<float>(tx), static_cast<float>(ty)), m);
}
void jgraphics_matrix_scale(t_jmatrix *m, double sx, double sy) {
    if (m) from_juce(to_juce(m).scaled(static_cast<float>(sx), static_cast<float>(sy)), m);
}
void jgraphics_matrix_rotate(t_jmatrix *m, double a) {
    if (m) from_juce(to_juce(m).rotated(static_cast<float>(a)), m);
}
void jgraphics_matrix_invert(t_jmatrix *m) {
    if (m) from_juce(to_juce(m).inverted(), m);
}
// The result is a's mapping followed by b's. Both inputs are converted before result is written,
// so result may be the same record as a or b.
void jgraphics_matrix_multiply(t_jmatrix *result, const t_jmatrix *a, const t_jmatrix *b) {
    if (result && a && b) from_juce(to_juce(a).followedBy(to_juce(b)), result);
}
void jgraphics_matrix_transform_point(const t_jmatrix *m, double *x, double *y) {
    if (!m || !x || !y) return;
    auto fx = static_cast<float>(*x), fy = static_cast<float>(*y);
    to_juce(m).transformPoint(fx, fy);
    *x = fx;
    *y = fy;
}

} // extern "C"
