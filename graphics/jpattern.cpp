/*
 * Patterns (solid colours, images, gradients), the context's source, line
 * and fill settings, filling, stroking, painting and clipping, gradients
 * from colours and proportions, and colour arithmetic.
 *
 * Invariants:
 * - Whoever uses a pattern holds a reference: the state using it as the
 *   source, each saved copy of that state, the caller of a create call.
 * - A solid pattern's channels are stored as given; they are clamped and
 *   quantised to 8 bits only on the way to the library.
 * - Dashes are used only when every length is positive and finite and the
 *   path's length and the pattern give at most k_dash_segments dashes,
 *   crossing at most k_dash_rows pixel rows in all; otherwise the line is
 *   drawn solid. The library's dasher
 *   never returns on lengths of 0 or less.
 * - A gradient's stops are in offset order, stops of equal offset in the
 *   order they were added. A gradient without stops draws nothing: the
 *   library's gradient fill reads its first stop without looking.
 * - Paths reaching past k_device_limit pixels, or stroked wider, are not
 *   drawn (but are consumed as drawn ones are).
 *
 * Main thread only.
 */
#include <cmath>
#include <utility>
#include <vector>

#include "graphics/jgraphics_internal.h"
#include "kivo/attr.h"
#include "kivo/jpatcher.h"
#include "graphics/graphics_hooks.h"

namespace {

using namespace kivo::graphics;

// Turns a drawing context's source pattern into the library's fill type, and drives fill, stroke,
// paint and clip through it; C entry points create, reference, transform and release patterns and
// do colour arithmetic. jgraphics_set_source takes its own reference and records the user matrix
// of that moment as the source matrix, so later user-space changes leave the pattern where it was.
// Each draw runs apply_source, which asks the pattern for a fill type from that source matrix
// followed by the base transform and the call's alpha, and installs it before drawing. Released
// solid patterns go to a per-thread pool that jgraphics_pattern_create_rgba draws from first.
// clamp01 sends NaN and anything at or below 0 to 0, and anything at or above 1 to 1.
double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// Solid patterns whose last reference went, kept with their fill for the
// next colour: a paint sets a colour for nearly every primitive, and this
// keeps solid drawing free of heap traffic. One pool per painting thread.
struct SolidPool {
    // Recycled solids, taken from the back. jgraphics_pattern_destroy keeps the count at
    // k_solid_pool_max or below.
    std::vector<t_jpattern_solid *> free;
    // Create and destroy check this, so a pattern released after the thread's pool has been torn
    // down is deleted rather than pushed into a destroyed vector.
    bool open = true; // false once the thread's pool is gone
    ~SolidPool() {
        open = false;
        for (t_jpattern_solid *p : free) delete p;
        free.clear();
    }
};
// Each thread has its own pool: a solid released on another thread joins that thread's pool, not
// the one it came from.
thread_local SolidPool s_solid_pool;
// Once the pool holds this many, further released solids are deleted.
constexpr size_t k_solid_pool_max = 256;

// A pattern is a gradient here when its type is 2 or 3. Null, solid and image patterns give null,
// so the stop-adding calls ignore them.
t_jpattern_gradient *as_gradient(t_jpattern *p) {
    return p && (p->getType() == 2 || p->getType() == 3) ? static_cast<t_jpattern_gradient *>(p)
                                                         : nullptr;
}

// Drops the state's source and resets the graphics context's fill.
void drop_source(t_jgraphics_state *st) {
    if (!st->source) return;
    if (st->surface->graphics) st->graphics().setFillType(juce::FillType());
    jgraphics_pattern_destroy(st->source);
    st->source = nullptr;
}

// Join 0 is mitered and 1 curved; cap 0 is butt and 1 rounded. Any other value gives beveled or
// square.
juce::PathStrokeType stroke_type(const t_jgraphics_state *st, float width) {
    auto joint = st->lineJoin == 0   ? juce::PathStrokeType::mitered
                 : st->lineJoin == 1 ? juce::PathStrokeType::curved
                                     : juce::PathStrokeType::beveled;
    auto cap = st->lineCap == 0   ? juce::PathStrokeType::butt
               : st->lineCap == 1 ? juce::PathStrokeType::rounded
                                  : juce::PathStrokeType::square;
    return juce::PathStrokeType(width, joint, cap);
}

// Whether a path can be handed to the library's rasteriser: non-finite
// coordinates would make it loop or write outside its tables, and huge
// ones overflow them or take it minutes.
constexpr double k_dash_segments = 1e5;
constexpr double k_dash_rows = 2e7;

// finite_all rejects NaN or infinite bounds before device_box_ok checks their size under the base
// transform.
bool drawable(t_jgraphics *g) {
    const juce::Path &p = g->path;
    if (p.isEmpty()) return false;
    auto b = p.getBounds();
    return finite_all({b.getX(), b.getY(), b.getWidth(), b.getHeight()}) &&
           device_box_ok(b, g->state->baseTransform);
}

// The path is cleared unless preserve is set, even when nothing was drawn because there is no
// graphics context or the path failed drawable.
void fill(t_jgraphics *g, double alpha, bool preserve) {
    if (!g) return;
    t_jgraphics_state *st = g->state;
    if (st->surface->graphics && drawable(g)) {
        path_reopen_closed(g->path);
        // Fill rule 0 means non-zero winding; any other value means even-odd.
        g->path.setUsingNonZeroWinding(st->fillRule == 0);
        // The fill type is rebuilt from the source before each fill, so this call's alpha takes
        // effect.
        apply_source(st, alpha);
        st->graphics().fillPath(g->path, st->baseTransform);
    }
    if (!preserve) g->path.clear();
}

void stroke(t_jgraphics *g, double alpha, bool preserve) {
    if (!g) return;
    t_jgraphics_state *st = g->state;
    // Line width is in user units. Scaling it by the user matrix then the base transform gives
    // pixels, and only that figure is checked against k_device_limit.
    const double device_width =
        st->lineWidth * jgraphics_scale_factor_from_transform(st->userMatrix.followedBy(st->baseTransform));
    if (st->surface->graphics && drawable(g) && std::fabs(device_width) <= k_device_limit) {
        path_reopen_closed(g->path);
        bool dashed = st->dashCount > 0 && st->dashes;
        // Lengths scaled to base coordinates; a short pattern needs no heap.
        float small[16];
        // Only used when the pattern has more than 16 lengths; dash then points into it.
        std::vector<float> large;
        const int n = dashed ? st->dashCount : 0;
        float *dash = small;
        if (n > 16) {
            large.resize(static_cast<size_t>(n));
            dash = large.data();
        }
        // The scale of the user matrix alone takes dash lengths from user units to base
        // coordinates. The dashed outline is built there and mapped to pixels by the base
        // transform when filled.
        const double f = jgraphics_scale_factor_from_transform(st->userMatrix);
        if (dashed) {
            double period = 0;
            for (int i = 0; i < n; i++) {
                dash[i] = static_cast<float>(st->dashes[i] * f);
                // !(x > 0) also catches NaN. One zero, negative or infinite length turns the whole
                // line solid; the loop still finishes summing.
                if (!(dash[i] > 0) || !std::isfinite(dash[i])) dashed = false;
                period += dash[i];
            }
            // The dasher makes one outline per length of the pattern, and
            // the fill adds an edge on every row each outline crosses: the
            // count of segments, and their rows, are known before any work.
            // Beyond them the line is drawn solid, as so fine a pattern
            // looks anyway.
            if (dashed) {
                // For example, a path 100 long with dashes {4, 6} at scale 1 has period 10 and
                // ceil(10) * 2 = 20 segments; width 3 gives 5 rows, so 100 against the row bound.
                const double segments = std::ceil(g->path.getLength() / period) * n;
                const double rows = std::fabs(st->lineWidth * f) + 2;
                // Written as !(a <= b) so that a NaN count, from an infinite path length or
                // period, also falls back to solid.
                if (!(segments <= k_dash_segments) || !(segments * rows <= k_dash_rows)) dashed = false;
            }
        }
        if (!dashed) {
            const auto width = static_cast<float>(device_width);
            g->path.setUsingNonZeroWinding(st->fillRule == 0);
            apply_source(st, alpha);
            st->graphics().strokePath(g->path, stroke_type(st, width), st->baseTransform);
        } else {
            juce::Path outline;
            // The dasher gets an identity transform because the path and the scaled lengths are
            // already in base coordinates; the base transform is applied once, in the fillPath
            // below.
            stroke_type(st, static_cast<float>(st->lineWidth * f))
                .createDashedStroke(outline, g->path, dash, n, juce::AffineTransform(), 1.0f);
            apply_source(st, alpha);
            // The dashed outline is a filled shape, so it goes through fillPath rather than
            // strokePath.
            st->graphics().fillPath(outline, st->baseTransform);
        }
    }
    if (!preserve) g->path.clear();
}

} // namespace

namespace kivo::graphics {

// When the pattern gives no fill type, the context keeps whatever fill it had.
void apply_source(t_jgraphics_state *st, double alpha) {
    if (!st->source) return;
    juce::FillType *fill = st->source->getFillType(st->sourceMatrix.followedBy(st->baseTransform), alpha);
    if (fill) st->graphics().setFillType(*fill);
}

} // namespace kivo::graphics

// ---- the pattern family

juce::FillType *t_jpattern_solid::getFillType(const juce::AffineTransform &, double a) {
    // The transform is ignored, since a colour does not vary across the plane. The stored alpha
    // and the call's alpha are each clamped and multiplied: 0.5 and 2 give 0.5.
    juce::Colour c = juce_color_from_doubles(red, green, blue, 1.0)
                         .withAlpha(static_cast<float>(clamp01(alpha) * clamp01(a)));
    // The fill type is kept and recoloured, so a pooled solid reuses its allocation on every draw.
    if (!fillType) fillType = std::make_unique<juce::FillType>(c);
    else fillType->setColour(c);
    return fillType.get();
}

// Releases the surface reference taken in jgraphics_pattern_create_for_surface.
t_jpattern_image::~t_jpattern_image() { jgraphics_surface_destroy(surface); }

juce::FillType *t_jpattern_image::getFillType(const juce::AffineTransform &toPixels, double a) {
    // The inverse of the pattern matrix takes pattern space back to source space; the image offset
    // is then added on top of the mapping to pixels.
    juce::AffineTransform t = matrix.inverted().followedBy(
        toPixels.translated(static_cast<float>(offsetX), static_cast<float>(offsetY)));
    if (!fillType) fillType = std::make_unique<juce::FillType>(image, t);
    else fillType->setTiledImage(image, t);
    // Only the call's alpha is applied here, clamped to [0, 1].
    fillType->setOpacity(static_cast<float>(clamp01(a)));
    return fillType.get();
}

juce::FillType *t_jpattern_gradient::getFillType(const juce::AffineTransform &toPixels, double a) {
    // With no stops, a transparent fill stands in, so the library's gradient code never sees an
    // empty gradient.
    if (gradient.getNumColours() == 0) {
        fillType = std::make_unique<juce::FillType>(juce::Colours::transparentBlack);
        return fillType.get();
    }
    // A fresh fill type is built on every call, so stops added since the last draw are always
    // used.
    fillType = std::make_unique<juce::FillType>(gradient);
    // Same mapping as for images: inverse pattern matrix, then source space to pixels.
    fillType->transform = matrix.inverted().followedBy(toPixels);
    fillType->setOpacity(static_cast<float>(clamp01(a)));
    return fillType.get();
}

// The library inserts a stop after those of equal offset, except at 0 (or
// below), where it overwrites the first stop whatever its offset. A stop at
// 0 therefore goes in by hand: at the front when the gradient has none at
// 0 yet, rebuilding the rest behind it; otherwise at the smallest offset
// above 0, which sorts after the stops at 0 and falls on the same entry of
// every colour table the library makes.
void t_jpattern_gradient::addStop(double offset, double r, double g, double b, double a) {
    const juce::Colour colour = juce_color_from_doubles(r, g, b, a);
    // Offsets above 1 become 1. Negative offsets are left as they are and take the at-or-below-0
    // path below.
    offset = offset < 1 ? offset : 1;
    const int n = gradient.getNumColours();
    if (offset > 0) {
        gradient.addColour(offset, colour);
    } else if (n > 0 && gradient.getColourPosition(0) <= 0) {
        gradient.addColour(std::nextafter(0.0, 1.0), colour);
    } else {
        // Here the gradient is empty or its first stop is above 0. With stops at 0.3 and 1, a stop
        // at -0.2 clears them, goes in at 0, and then 0.3 and 1 are added back, all above 0.
        std::vector<std::pair<double, juce::Colour>> rest;
        rest.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) rest.emplace_back(gradient.getColourPosition(i), gradient.getColour(i));
        gradient.clearColours();
        gradient.addColour(0, colour);
        for (const auto &[at, c] : rest) gradient.addColour(at, c);
    }
    clearFillType();
}

// Writes all zeros when there are no stops; otherwise the library interpolates the colour at that
// position.
void t_jpattern_gradient::getColorAtDistance(double position, t_jrgba *out) const {
    if (!out) return;
    if (gradient.getNumColours() == 0) {
        *out = {0, 0, 0, 0};
        return;
    }
    *out = jrgba_from_juce_color(gradient.getColourAtPosition(position));
}

void jgraphics_filltype_from_fillspec(t_fillspec *spec, double x, double y, double w, double h,
                                      juce::FillType &fill) {
    if (!spec) return;
    if (!spec->gradient) {
        fill = juce::FillType(juce_color_from_jrgba(spec->color));
        return;
    }
    // Non-finite coordinates become 0, so NaN never reaches the gradient's points.
    auto f = [](double v) { return std::isfinite(v) ? static_cast<float>(v) : 0.0f; };
    juce::ColourGradient gradient(juce_color_from_jrgba(spec->color1), f(x + spec->pt1x * w),
                                  f(y + spec->pt1y * h), juce_color_from_jrgba(spec->color2),
                                  f(x + spec->pt2x * w), f(y + spec->pt2y * h), false);
    // The colour that was at the midpoint moves to the proportion: with 0.25, the mix found at 0.5
    // is added as a stop at 0.25, shortening the first half of the blend.
    if (spec->proportion != 0.5 && std::isfinite(spec->proportion))
        gradient.addColour(spec->proportion, gradient.getColourAtPosition(0.5));
    fill = juce::FillType(gradient);
}

juce::Colour object_attr_juce_color(t_object *o, const char *name) {
    // Opaque black is returned when there is no object, name or hook, or when the hook leaves the
    // colour unwritten.
    t_jrgba c = {0, 0, 0, 1};
    if (o && name && g_graphics_hooks.attr_getcolor) g_graphics_hooks.attr_getcolor(o, gensym(name), &c);
    return juce_color_from_jrgba(c);
}

extern "C" {

t_jpattern *jgraphics_pattern_create_rgba(double r, double g, double b, double a) {
    t_jpattern_solid *p = nullptr;
    // A recycled solid keeps its old count, matrix and extend, so all three are reset. Its fill
    // type survives and is recoloured on the next draw.
    if (s_solid_pool.open && !s_solid_pool.free.empty()) {
        p = s_solid_pool.free.back();
        s_solid_pool.free.pop_back();
        p->refCount = 1;
        p->matrix = {};
        p->extend = 0;
    } else {
        // nothrow turns an allocation failure into a null result instead of an exception.
        p = new (std::nothrow) t_jpattern_solid;
    }
    if (!p) return nullptr;
    p->red = r;
    p->green = g;
    p->blue = b;
    p->alpha = a;
    return p;
}

t_jpattern *jgraphics_pattern_create_for_surface(t_jsurface *s) {
    if (!s) return nullptr;
    auto *p = new (std::nothrow) t_jpattern_image;
    if (!p) return nullptr;
    // The pattern holds its own surface reference, released in its destructor, so the caller may
    // destroy the surface first.
    p->surface = jgraphics_surface_reference(s);
    p->image = s->image;
    return p;
}

t_jpattern *jgraphics_pattern_create_linear(double x0, double y0, double x1, double y1) {
    auto *p = new (std::nothrow) t_jpattern_gradient;
    if (!p) return nullptr;
    p->gradient.point1 = {static_cast<float>(x0), static_cast<float>(y0)};
    p->gradient.point2 = {static_cast<float>(x1), static_cast<float>(y1)};
    p->gradient.isRadial = false;
    // New gradients pad by default; solids recycled from the pool are set to extend 0 instead.
    p->extend = JGRAPHICS_EXTEND_PAD;
    return p;
}

t_jpattern *jgraphics_pattern_create_radial(double cx0, double cy0, double r0, double cx1,
                                            double cy1, double r1) {
    // A radial gradient starts as a linear one with the two centres as its points. The type is
    // then switched and the radii kept on the pattern.
    auto *p = static_cast<t_jpattern_gradient *>(jgraphics_pattern_create_linear(cx0, cy0, cx1, cy1));
    if (!p) return nullptr;
    p->gradient.isRadial = true;
    p->radius0 = static_cast<float>(r0);
    p->radius1 = static_cast<float>(r1);
    return p;
}

void jgraphics_pattern_add_color_stop_rgba(t_jpattern *p, double offset, double r, double g,
                                           double b, double a) {
    // A non-finite offset becomes 0, so a NaN stop goes to the front.
    if (auto *gr = as_gradient(p)) gr->addStop(std::isfinite(offset) ? offset : 0, r, g, b, a);
}

void jgraphics_pattern_add_color_for_proportion(t_jpattern *p, double proportion) {
    auto *gr = as_gradient(p);
    if (!gr) return;
    t_jrgba mid;
    // The midpoint is sampled before the new stop is added, so the new stop repeats the colour
    // that was at 0.5.
    gr->getColorAtDistance(0.5, &mid);
    gr->addStop(std::isfinite(proportion) ? proportion : 0.5, mid.red, mid.green, mid.blue, mid.alpha);
}

t_jgraphics_pattern_type jgraphics_pattern_get_type(t_jpattern *p) {
    // Null gives type 0.
    return static_cast<t_jgraphics_pattern_type>(p ? p->getType() : 0);
}

void jgraphics_pattern_set_extend(t_jpattern *p, t_jgraphics_extend extend) {
    if (p) p->extend = extend;
}

t_jgraphics_extend jgraphics_pattern_get_extend(t_jpattern *p) {
    return static_cast<t_jgraphics_extend>(p ? p->extend : 0);
}

void jgraphics_pattern_set_matrix(t_jpattern *p, const t_jmatrix *m) {
    if (p && m) p->matrix = juce_matrix_from_matrix(m);
}

void jgraphics_pattern_get_matrix(t_jpattern *p, t_jmatrix *m) {
    if (p && m) matrix_from_juce_matrix(p->matrix, m);
}

void jgraphics_pattern_translate(t_jpattern *p, double tx, double ty) {
    if (p) p->matrix = p->matrix.translated(static_cast<float>(tx), static_cast<float>(ty));
}

void jgraphics_pattern_scale(t_jpattern *p, double sx, double sy) {
    if (p) p->matrix = p->matrix.scaled(static_cast<float>(sx), static_cast<float>(sy));
}

void jgraphics_pattern_rotate(t_jpattern *p, double radians) {
    if (p) p->matrix = p->matrix.rotated(static_cast<float>(radians));
}

void jgraphics_pattern_identity_matrix(t_jpattern *p) {
    if (p) p->matrix = {};
}

t_jsurface *jgraphics_pattern_get_surface(t_jpattern *p) {
    return p && p->getType() == 1 ? static_cast<t_jpattern_image *>(p)->surface : nullptr;
}

t_jpattern *jgraphics_pattern_reference(t_jpattern *p) {
    if (p) p->refCount++;
    return p;
}

void jgraphics_pattern_destroy(t_jpattern *p) {
    // Only the release that takes the count to 0 or below goes on to free or pool the pattern.
    if (!p || --p->refCount > 0) return;
    // Type 0 patterns are the solids made by jgraphics_pattern_create_rgba; only they are pooled.
    if (p->getType() == 0 && s_solid_pool.open && s_solid_pool.free.size() < k_solid_pool_max) {
        // The full capacity is reserved at the first push, so later pushes never reallocate.
        if (s_solid_pool.free.capacity() == 0) s_solid_pool.free.reserve(k_solid_pool_max);
        s_solid_pool.free.push_back(static_cast<t_jpattern_solid *>(p));
        return;
    }
    delete p;
}

// ---- the source

void jgraphics_set_source(t_jgraphics *g, t_jpattern *p) {
    // Setting the pattern already in use does nothing. Dropping first could release its last
    // reference before it was taken again.
    if (!g || g->state->source == p) return;
    t_jgraphics_state *st = g->state;
    drop_source(st);
    if (p) {
        st->source = jgraphics_pattern_reference(p);
        // Snapshot of the user matrix, used by apply_source for every later draw with this source.
        st->sourceMatrix = st->userMatrix;
    }
}

void jgraphics_set_source_rgba(t_jgraphics *g, double r, double gr, double b, double a) {
    if (!g) return;
    t_jgraphics_state *st = g->state;
    drop_source(st);
    // Each channel goes through the state's colour scale then offset: red 0.5 with scale 2 and
    // offset -0.25 becomes 0.75. Values are not clamped here.
    const double c[4] = {r * st->colourScale[0] + st->colourOffset[0],
                         gr * st->colourScale[1] + st->colourOffset[1],
                         b * st->colourScale[2] + st->colourOffset[2],
                         a * st->colourScale[3] + st->colourOffset[3]};
    // If allocation fails the state is left with no source, and draws keep the context's previous
    // fill.
    st->source = jgraphics_pattern_create_rgba(c[0], c[1], c[2], c[3]);
    st->colour = juce_color_from_doubles(c[0], c[1], c[2], c[3]);
}

void jgraphics_set_source_rgb(t_jgraphics *g, double r, double gr, double b) {
    jgraphics_set_source_rgba(g, r, gr, b, 1.0);
}

void jgraphics_set_source_jrgba(t_jgraphics *g, const t_jrgba *c) {
    if (g && c) jgraphics_set_source_rgba(g, c->red, c->green, c->blue, c->alpha);
}

void jgraphics_set_source_surface(t_jgraphics *g, t_jsurface *s, double x, double y) {
    if (!g) return;
    t_jpattern *p = jgraphics_pattern_create_for_surface(s);
    if (!p) return;
    // getFillType inverts the pattern matrix, so translating by -x, -y puts the surface's origin
    // at (x, y) in user space.
    if (x != 0 || y != 0) jgraphics_pattern_translate(p, -x, -y);
    jgraphics_set_source(g, p);
    // Drops the create reference; the state keeps the one jgraphics_set_source took.
    jgraphics_pattern_destroy(p);
}

void jgraphics_set_source_shared(t_jgraphics *g, long index) {
    // An index with no shared pattern leaves the current source unchanged.
    if (t_jpattern *p = shared_pattern(index)) jgraphics_set_source(g, p);
}

void jgraphics_scale_source_rgba(t_jgraphics *g, double r, double gr, double b, double a) {
    if (!g) return;
    const double v[4] = {r, gr, b, a};
    // Scales multiply with earlier ones and apply only to colours set afterwards through
    // jgraphics_set_source_rgba.
    for (int i = 0; i < 4; i++) g->state->colourScale[i] *= v[i];
}

void jgraphics_translate_source_rgba(t_jgraphics *g, double r, double gr, double b, double a) {
    if (!g) return;
    const double v[4] = {r, gr, b, a};
    // Offsets add to earlier ones; like the scale, they touch only colours set afterwards.
    for (int i = 0; i < 4; i++) g->state->colourOffset[i] += v[i];
}

// ---- settings

void jgraphics_set_line_width(t_jgraphics *g, double w) {
    if (g) g->state->lineWidth = w;
}
double jgraphics_get_line_width(t_jgraphics *g) { return g ? g->state->lineWidth : 0; }
void jgraphics_set_line_cap(t_jgraphics *g, t_jgraphics_line_cap cap) {
    if (g) g->state->lineCap = cap;
}
t_jgraphics_line_cap jgraphics_get_line_cap(t_jgraphics *g) {
    return static_cast<t_jgraphics_line_cap>(g ? g->state->lineCap : 0);
}
void jgraphics_set_line_join(t_jgraphics *g, t_jgraphics_line_join join) {
    if (g) g->state->lineJoin = join;
}
t_jgraphics_line_join jgraphics_get_line_join(t_jgraphics *g) {
    return static_cast<t_jgraphics_line_join>(g ? g->state->lineJoin : 0);
}
void jgraphics_set_fill_rule(t_jgraphics *g, t_jgraphics_fill_rule rule) {
    if (g) g->state->fillRule = rule;
}
t_jgraphics_fill_rule jgraphics_get_fill_rule(t_jgraphics *g) {
    return static_cast<t_jgraphics_fill_rule>(g ? g->state->fillRule : 0);
}

void jgraphics_set_dash(t_jgraphics *g, double *dashes, int count, double offset) {
    if (!g) return;
    t_jgraphics_state *st = g->state;
    // The old pattern is freed first, so a call with count 0 or null dashes turns dashing off.
    delete[] st->dashes;
    st->dashes = nullptr;
    st->dashCount = 0;
    if (count > 0 && dashes) {
        st->dashes = new float[static_cast<size_t>(count)];
        // Lengths are copied as given, negatives and NaN included; stroke decides whether they can
        // be used.
        for (int i = 0; i < count; i++) st->dashes[i] = static_cast<float>(dashes[i]);
        st->dashCount = count;
    }
    st->dashOffset = offset;
}

// ---- drawing

void jgraphics_fill(t_jgraphics *g) { fill(g, 1.0, false); }
void jgraphics_fill_preserve(t_jgraphics *g) { fill(g, 1.0, true); }
void jgraphics_fill_with_alpha(t_jgraphics *g, double alpha) { fill(g, alpha, false); }
void jgraphics_fill_preserve_with_alpha(t_jgraphics *g, double alpha) { fill(g, alpha, true); }
void jgraphics_stroke(t_jgraphics *g) { stroke(g, 1.0, false); }
void jgraphics_stroke_preserve(t_jgraphics *g) { stroke(g, 1.0, true); }
void jgraphics_stroke_with_alpha(t_jgraphics *g, double alpha) { stroke(g, alpha, false); }
void jgraphics_stroke_preserve_with_alpha(t_jgraphics *g, double alpha) { stroke(g, alpha, true); }

void jgraphics_paint_with_alpha(t_jgraphics *g, double alpha) {
    // Painting ignores the path and fills the whole clip region with the source.
    if (!g || !g->state->surface->graphics) return;
    apply_source(g->state, alpha);
    g->state->graphics().fillAll();
}

void jgraphics_paint(t_jgraphics *g) { jgraphics_paint_with_alpha(g, 1.0); }

void jgraphics_clip(t_jgraphics *g, double x, double y, double w, double h) {
    if (!g || !g->state->surface->graphics) return;
    t_jgraphics_state *st = g->state;
    // The rectangle is in user space; user matrix then base transform takes its corners to pixels.
    const juce::AffineTransform m = st->userMatrix.followedBy(st->baseTransform);
    float x1 = static_cast<float>(x), y1 = static_cast<float>(y);
    float x2 = static_cast<float>(x + w), y2 = static_cast<float>(y + h);
    m.transformPoint(x1, y1);
    m.transformPoint(x2, y2);
    // A non-finite corner reduces the clip to an empty rectangle, so later draws in this state
    // produce nothing.
    if (!finite_all({x1, y1, x2, y2})) {
        st->graphics().reduceClipRegion(juce::Rectangle<int>());
        return;
    }
    // Width and height come from the transformed corners and are truncated to whole pixels.
    st->graphics().reduceClipRegion(to_int_trunc(x1), to_int_trunc(y1), to_int_trunc(x2 - x1),
                                    to_int_trunc(y2 - y1));
}

// ---- gradients from proportions of a rectangle

t_jpattern *jgraphics_setfill_fromfillspec(t_jgraphics *g, t_fillspec *spec, t_rect *r) {
    // A solid spec sets the source and returns null. A gradient returns its pattern, which still
    // holds the create reference on top of the one the source took.
    if (!g || !spec) return nullptr;
    if (!spec->gradient) {
        jgraphics_set_source_jrgba(g, &spec->color);
        return nullptr;
    }
    // With no rectangle, a gradient spec leaves the current source unchanged.
    if (!r) return nullptr;
    const t_jrgba &c1 = spec->color1;
    t_jrgba c2 = spec->color2;
    // A non-zero autogradient derives the second colour from the first: red 0.5 with k 0.8 gives
    // 0.4; alpha is kept.
    if (spec->autogradient != 0) {
        const double k = spec->autogradient;
        c2 = {c1.red * k, c1.green * k, c1.blue * k, c1.alpha};
    }
    t_jpattern *p = nullptr;
    if (spec->haspoints)
        jgraphics_gradient_with_points(g, &c1, &c2, r, &p, spec->pt1x, spec->pt1y, spec->pt2x,
                                       spec->pt2y, spec->proportion);
    else
        jgraphics_gradient_setup(g, &c1, &c2, r, &p, spec->proportion, spec->angle);
    if (p) jgraphics_set_source(g, p);
    return p;
}

void jgraphics_gradient_with_points(void *, const t_jrgba *c1, const t_jrgba *c2, const t_rect *r,
                                    t_jpattern **out, double x1, double y1, double x2, double y2,
                                    double proportion) {
    if (!c1 || !c2 || !r || !out) return;
    // Points are proportions of the rectangle's size and measured from (0, 0), not from the
    // rectangle's x and y.
    t_jpattern *p = jgraphics_pattern_create_linear(x1 * r->width, y1 * r->height, x2 * r->width,
                                                    y2 * r->height);
    if (!p) return;
    jgraphics_pattern_add_color_stop_rgba(p, 0, c1->red, c1->green, c1->blue, c1->alpha);
    jgraphics_pattern_add_color_stop_rgba(p, 1, c2->red, c2->green, c2->blue, c2->alpha);
    // The proportion is clamped to [0, 1] before the midpoint colour is moved there.
    if (proportion != 0.5) jgraphics_pattern_add_color_for_proportion(p, clamp01(proportion));
    *out = p;
}

void jgraphics_gradient_setup(void *g, const t_jrgba *c1, const t_jrgba *c2, const t_rect *r,
                              t_jpattern **out, double proportion, double angle) {
    // The angle becomes radians, negated. Angle 0 gives a = 0 and runs from (0, 0.5) to (1, 0.5),
    // left to right. Angle 90 gives a = -pi/2 and runs from (0.5, 1) to (0.5, 0), bottom to top.
    const double a = std::fmod(angle, 360.0) / -360.0 * 2 * juce::MathConstants<double>::pi;
    const double pi = juce::MathConstants<double>::pi;
    jgraphics_gradient_with_points(g, c1, c2, r, out, 0.5 + 0.5 * std::cos(a - pi),
                                   0.5 + 0.5 * std::sin(a - pi), 0.5 + 0.5 * std::cos(a),
                                   0.5 + 0.5 * std::sin(a), proportion);
}

// ---- colours

void jrgba_set(t_jrgba *c, double r, double g, double b, double a) {
    if (c) *c = {r, g, b, a};
}

void jrgba_copy(t_jrgba *dst, const t_jrgba *src) {
    if (dst && src) *dst = *src;
}

long jrgba_compare(const t_jrgba *a, const t_jrgba *b) {
    if (!a || !b) return 0;
    // Gives 1 for exact equality of all four channels and 0 otherwise, including when either
    // pointer is null.
    return a->red == b->red && a->green == b->green && a->blue == b->blue && a->alpha == b->alpha;
}

void jgraphics_clip_rgba(t_jrgba *c) {
    if (!c) return;
    c->red = clamp01(c->red);
    c->green = clamp01(c->green);
    c->blue = clamp01(c->blue);
    c->alpha = clamp01(c->alpha);
}

void jgraphics_jrgba_brighter(t_jrgba *out, const t_jrgba *c, double amount) {
    if (out && c) *out = jrgba_from_juce_color(juce_color_from_jrgba(*c).brighter(static_cast<float>(amount)));
}

void jgraphics_jrgba_darker(t_jrgba *out, const t_jrgba *c, double amount) {
    if (out && c) *out = jrgba_from_juce_color(juce_color_from_jrgba(*c).darker(static_cast<float>(amount)));
}

void jgraphics_jrgba_set_brightness(t_jrgba *c, double amount) {
    if (!c) return;
    // The input is copied because the result is written back through the same pointer.
    t_jrgba in = *c;
    // A positive amount brightens; zero or negative darkens by its magnitude.
    if (amount > 0) jgraphics_jrgba_brighter(c, &in, amount);
    else jgraphics_jrgba_darker(c, &in, -amount);
}

void jgraphics_jrgba_contrasting(t_jrgba *out, const t_jrgba *c, double amount) {
    if (out && c)
        *out = jrgba_from_juce_color(juce_color_from_jrgba(*c).contrasting(static_cast<float>(amount)));
}

void jgraphics_jrgba_contrastwith(t_jrgba *out, const t_jrgba *c1, const t_jrgba *c2) {
    if (out && c1 && c2)
        *out = jrgba_from_juce_color(juce::Colour::contrasting(juce_color_from_jrgba(*c1),
                                                               juce_color_from_jrgba(*c2)));
}

void jgraphics_jrgba_overlay(t_jrgba *out, const t_jrgba *c1, const t_jrgba *c2) {
    if (out && c1 && c2)
        *out = jrgba_from_juce_color(juce_color_from_jrgba(*c1).overlaidWith(juce_color_from_jrgba(*c2)));
}

void jgraphics_jrgba_interpolate(t_jrgba *out, const t_jrgba *c1, const t_jrgba *c2, double proportion) {
    if (out && c1 && c2)
        *out = jrgba_from_juce_color(juce_color_from_jrgba(*c1).interpolatedWith(
            juce_color_from_jrgba(*c2), static_cast<float>(proportion)));
}

void jgraphics_jrgba_gethsb(const t_jrgba *c, double *h, double *s, double *b) {
    if (!c) return;
    // Each output pointer is optional, and a null one is skipped.
    float fh = 0, fs = 0, fb = 0;
    juce_color_from_jrgba(*c).getHSB(fh, fs, fb);
    if (h) *h = fh;
    if (s) *s = fs;
    if (b) *b = fb;
}

void jgraphics_jrgba_fromhsb(t_jrgba *out, double h, double s, double b, double a) {
    // Only alpha is clamped; hue, saturation and brightness go to the library as given.
    if (out)
        *out = jrgba_from_juce_color(juce::Colour::fromHSV(static_cast<float>(h), static_cast<float>(s),
                                                           static_cast<float>(b), static_cast<float>(clamp01(a))));
}

} // extern "C"
