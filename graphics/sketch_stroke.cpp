/*
 * Strokes of the sketch object: B-spline curves with one order per value
 * dimension, sampled per knot span, drawn as a 3-D line strip or as a flat
 * 2-D ribbon with optional outline and texture coordinates.
 *
 * Orders are clamped to 1..64 because the sampler's work array holds 65
 * values. Main thread only; drawing goes to the current OpenGL context.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "graphics/sketch_gl.h"
#include "graphics/sketch_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"

extern "C" {

// Makes a zero-filled point of count values, always with at least one slot so that a count of 0
// still gets an array. A negative count or a lack of memory gives null.
t_spline_curve_point *spline_curve_point_new(long count, const t_spline_curve_point *tmpl) {
    if (count < 0) return nullptr;
    auto *p = new (std::nothrow) t_spline_curve_point{count, nullptr};
    if (!p) return nullptr;
    p->values = new (std::nothrow) double[std::max(1L, count)]();
    if (!p->values) {
        delete p;
        return nullptr;
    }
    // The template is copied only when it holds at least count values; otherwise the new point
    // stays all zeros.
    if (tmpl && tmpl->values && tmpl->count >= count) std::memcpy(p->values, tmpl->values, sizeof(double) * count);
    return p;
}

void spline_curve_point_free(t_spline_curve_point *p) {
    if (!p) return;
    delete[] p->values;
    delete p;
}

// Every dimension starts with the same order. The point list starts empty with no storage, which
// spline_curve_append allocates on first use.
t_spline_curve *spline_curve_new(long dimensions, t_atom_long order) {
    dimensions = std::max(1L, dimensions);
    auto *c = new (std::nothrow) t_spline_curve{};
    if (!c) return nullptr;
    c->dimensions = dimensions;
    c->order = new (std::nothrow) t_atom_long[dimensions];
    if (!c->order) {
        delete c;
        return nullptr;
    }
    for (long d = 0; d < dimensions; ++d) c->order[d] = order;
    return c;
}

void spline_curve_free(t_spline_curve *c) {
    if (!c) return;
    // Frees every point copy the curve owns, then the curve; a null curve is ignored.
    for (long i = 0; i < c->npoints; ++i) spline_curve_point_free(c->points[i]);
    delete[] c->points;
    delete[] c->order;
    delete c;
}

long spline_curve_append(t_spline_curve *c, const t_spline_curve_point *p) {
    if (!c || !p) return -1;
    // Grows by doubling from a minimum of 8 slots (8, 16, 32, ...); on failure the curve is left
    // as it was.
    if (c->npoints == c->capacity) {
        const long cap = std::max(8L, c->capacity * 2);
        auto **n = new (std::nothrow) t_spline_curve_point *[cap];
        if (!n) return -1;
        if (c->npoints) std::memcpy(n, c->points, sizeof(*n) * c->npoints);
        delete[] c->points;
        c->points = n;
        c->capacity = cap;
    }
    // The curve owns a deep copy, so the caller may keep changing its own point. If the copy
    // fails, the grown array stays but npoints does not advance.
    t_spline_curve_point *copy = spline_curve_point_new(p->count, p);
    if (!copy) return -1;
    c->points[c->npoints++] = copy;
    return 0;
}

// De Boor's algorithm: for each knot span [T[i], T[i+1]) with i from k - 1 to k + n - 2 it samples
// segments + 1 parameters, both ends included, so neighbouring spans repeat their joint value.
// Spans of zero length add no samples, and the count is (non-empty spans) × (segments + 1). For k
// = 3, n = 3, knots 0 0 0 1 2 3 3 3 and segments 20, the three spans give 63 values.
long bspl_to_points(long k, long n, const double *P, const double *T, long segments, double *out) {
    if (k < 1 || k > 64 || n < 1 || !P || !T || !out) return 0;
    segments = std::max(1L, segments);
    // Holds the k + 1 control values of one span; k above 64 is refused, so this array is never
    // overrun.
    double d[65];
    long count = 0;
    for (long i = k - 1; i <= k + n - 2; ++i) {
        if (!(T[i] < T[i + 1])) continue;
        for (long s = 0; s <= segments; ++s) {
            const double t = T[i] + s * (T[i + 1] - T[i]) / segments;
            for (long j = 0; j <= k; ++j) d[j] = P[i + 1 - k + j];
            // Each round r blends neighbouring values with a weight taken from the knots, and
            // after k rounds d[k] is the curve value at t. A zero knot difference gives weight 0
            // instead of a division by zero.
            for (long r = 1; r <= k; ++r)
                for (long j = k; j >= r; --j) {
                    const double den = T[i + 1 + j - r] - T[i - k + j];
                    const double a = den != 0 ? (T[i + 1 + j - r] - t) / den : 0.0;
                    d[j] = (1 - a) * d[j] + a * d[j - 1];
                }
            out[count++] = d[k];
        }
    }
    return count;
}

// Accepts a partly built result in which dims is null or some values arrays are still null,
// because delete[] of null does nothing.
void spline_curve_eval_free(t_spline_curve_eval *e) {
    if (!e) return;
    if (e->dims)
        for (long d = 0; d < e->dimensions; ++d) delete[] e->dims[d].values;
    delete[] e->dims;
    delete e;
}

t_spline_curve_eval *spline_curve_evaluate(t_spline_curve *c, long segments) {
    if (!c) return nullptr;
    segments = std::max(1L, segments);
    // The result of a curve beyond 2^26 values is refused, not allocated.
    if (segments > (1L << 20) || c->npoints > (1L << 20) ||
        static_cast<double>(c->npoints + 2 * 64 + 2) * static_cast<double>(segments + 1) > static_cast<double>(1L << 26))
        return nullptr;
    // The bound above uses 64, the largest order, so (npoints + 130) × (segments + 1) also caps
    // the buffer of every dimension allocated below.
    auto *e = new (std::nothrow) t_spline_curve_eval{c->dimensions, nullptr};
    if (!e) return nullptr;
    e->dims = new (std::nothrow) t_spline_curve_eval_dim[c->dimensions]();
    if (!e->dims) {
        delete e;
        return nullptr;
    }
    const long N = c->npoints;
    const bool closed = c->flags & 1;
    for (long d = 0; d < c->dimensions; ++d) {
        t_spline_curve_eval_dim &out = e->dims[d];
        // Orders above 64 are cut to what bspl_to_points accepts; a dimension with an order of 0
        // or below is constant.
        const long k = std::min<t_atom_long>(c->order[d], 64);
        // A point with fewer values than the curve has dimensions reads as 0 in the missing ones.
        auto value = [&](long i) {
            const t_spline_curve_point *p = c->points[i];
            return d < p->count ? p->values[d] : 0.0;
        };
        // A constant dimension keeps a single value: the first point's, or 0 when there are no
        // points yet.
        if (k <= 0) {
            out.values = new (std::nothrow) double[1];
            if (!out.values) {
                spline_curve_eval_free(e);
                return nullptr;
            }
            out.capacity = out.count = 1;
            out.values[0] = N > 0 ? value(0) : 0.0;
            continue;
        }
        // A varying dimension without points fails the whole evaluation, so a stroke with no
        // points draws nothing.
        if (N < 1) {
            spline_curve_eval_free(e);
            return nullptr;
        }
        // Control values and knots: clamped and uniform for an open curve;
        // for a closed one the control values wrap around and the knots
        // are uniform, so that the last span meets the first smoothly.
        const long nP = closed ? N + k : N + k - 1;
        const long nT = closed ? N + 2 * k + 1 : N + 2 * k - 2;
        std::vector<double> P(static_cast<size_t>(nP)), T(static_cast<size_t>(std::max(nT, 2 * k + 2)));
        for (long i = 0; i < nP; ++i) P[i] = closed ? value(i % N) : value(std::min(i, N - 1));
        for (long m = 0; m < static_cast<long>(T.size()); ++m)
            T[m] = closed ? static_cast<double>(m) : (m < k ? 0.0 : static_cast<double>(std::min(m - k + 1, N - 1)));
        // Room for the sampler's worst case: with N = 4, k = 3 and segments 20 that is 12 × 21 =
        // 252 values, of which 63 are used when open and 84 when closed.
        out.capacity = (N + 2 * k + 2) * (segments + 1);
        out.values = new (std::nothrow) double[out.capacity];
        if (!out.values) {
            spline_curve_eval_free(e);
            return nullptr;
        }
        // A closed curve has one span per point; an open one N - 1.
        out.count = bspl_to_points(k, closed ? N : N - 1, P.data(), T.data(), segments, out.values);
    }
    return e;
}

} // extern "C"

namespace {

using kivo::obex::as_method;
using kivo::sketchgl::Api;

// kClosed mirrors the curve's closed bit, kOutline turns on the edge lines, and kOutColor records
// that an outline colour was given apart from the fill.
enum { kClosed = 1, kOutline = 2, kOutColor = 4 };

// A stroke keeps its curve and a template point whose current values (position, colour, width and
// so on) are copied into the curve at each stroke point. count is the number of points appended,
// and segments is the number of samples per span.
struct t_sketch_stroke {
    t_object ob;
    long flags;
    long count;
    long segments;
    t_spline_curve *curve;
    t_spline_curve_point *point;
};

t_class *s_line_class = nullptr;
t_class *s_basic2d_class = nullptr;

// Dimensions of the two styles.
enum { L_X, L_Y, L_Z, L_R, L_G, L_B, L_A, L_DIMS };
enum { B_X, B_Y, B_R, B_G, B_B, B_A, B_OR, B_OG, B_OB, B_OA, B_W, B_TEX, B_SPARE, B_DIMS };

// Uses order 3 for the position dimensions and -1 (constant) for every dimension from colour_at
// on, with 20 samples per span. If the curve or the point cannot be made, the object is still
// returned with both null, and each method then does nothing.
void *stroke_make(t_class *cls, long dims, long colour_at, long alpha_dims_end, long flags) {
    auto *x = static_cast<t_sketch_stroke *>(object_alloc(cls));
    if (!x) return nullptr;
    x->flags = flags;
    x->count = 0;
    x->segments = 20;
    x->curve = spline_curve_new(dims, 3);
    x->point = spline_curve_point_new(dims, nullptr);
    if (!x->curve || !x->point) {
        spline_curve_free(x->curve);
        spline_curve_point_free(x->point);
        x->curve = nullptr;
        x->point = nullptr;
        return x;
    }
    for (long d = colour_at; d < dims; ++d) x->curve->order[d] = -1;
    (void)alpha_dims_end;
    return x;
}

void *line_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_sketch_stroke *>(stroke_make(s_line_class, L_DIMS, L_R, 0, 0));
    // The template starts zeroed, so a line is opaque black until a colour is set.
    if (x && x->point) x->point->values[L_A] = 1;
    return x;
}

void *basic2d_new(t_symbol *, long, t_atom *) {
    // A ribbon starts with its outline on, an opaque black fill and outline, and a width of 0.001.
    auto *x = static_cast<t_sketch_stroke *>(stroke_make(s_basic2d_class, B_DIMS, B_R, 0, kOutline));
    if (x && x->point) {
        x->point->values[B_A] = 1;
        x->point->values[B_OA] = 1;
        x->point->values[B_W] = 0.001;
    }
    return x;
}

// Both free functions accept null, so a stroke whose allocation failed still frees without
// trouble.
void stroke_free(t_sketch_stroke *x) {
    spline_curve_free(x->curve);
    spline_curve_point_free(x->point);
}

void stroke_point(t_sketch_stroke *x, t_symbol *, long argc, t_atom *argv) {
    if (!x->curve || !x->point) return;
    // Only the position comes from the message: x, y, z for a line and x, y for a ribbon. Extra
    // atoms are ignored, and missing ones keep their previous values.
    const long n = std::min(argc, object_class(x) == s_line_class ? 3L : 2L);
    // Values pass through float, so they keep only single precision.
    for (long i = 0; i < n; ++i) x->point->values[i] = static_cast<float>(atom_getfloat(argv + i));
    // count rises only when the append succeeds; vary relies on it to know whether points exist.
    if (spline_curve_append(x->curve, x->point) == 0) x->count++;
}

// Dimensions [from, to) vary from now on when points already exist.
void vary(t_sketch_stroke *x, long from, long to) {
    // Before the first point a dimension can stay constant, because a constant dimension takes its
    // value from point 0, which will carry the current setting. Once points exist, a change has to
    // vary per point or it would be lost. The dimension then takes order[0], the position order,
    // so all varying dimensions share one order and one sample count.
    if (x->count <= 0) return;
    for (long d = from; d < to; ++d) x->curve->order[d] = x->curve->order[0];
}

void set_values(t_sketch_stroke *x, long at, long max, long argc, t_atom *argv) {
    // The atoms after the parameter name fill up to max values from index at; if there are fewer
    // atoms, the remaining values stay as they were.
    for (long i = 0; i < max && i + 1 < argc; ++i) x->point->values[at + i] = atom_getfloat(argv + i + 1);
}

void stroke_param(t_sketch_stroke *x, t_symbol *, long argc, t_atom *argv) {
    // The first atom must be the parameter name as a symbol.
    if (!x->curve || !x->point || argc < 1 || atom_gettype(argv) != AT_SYM) return;
    const bool line = object_class(x) == s_line_class;
    const std::string name = atom_getsym(argv)->name;
    const long red = line ? static_cast<long>(L_R) : static_cast<long>(B_R);
    if (name == "segments" || name == "slices") {
        // More samples per span than pixels on any buffer serve nothing.
        if (argc > 1) x->segments = static_cast<long>(std::clamp<t_atom_long>(atom_getlong(argv + 1), 0, 4096));
        // A 0 from the clamp becomes 1.
        if (x->segments <= 0) x->segments = 1;
    } else if (name == "order") {
        // Without an argument the current order is kept but clamped again. Only varying dimensions
        // change, so constant ones stay constant.
        t_atom_long n = argc > 1 ? atom_getlong(argv + 1) : x->curve->order[0];
        n = std::clamp<t_atom_long>(n, 1, 64);
        for (long d = 0; d < x->curve->dimensions; ++d)
            if (x->curve->order[d] > 0) x->curve->order[d] = n;
    } else if (name == "color") {
        // color takes r, g, b, a. alpha, below, takes only a but still makes all four colour
        // dimensions vary.
        set_values(x, red, 4, argc, argv);
        vary(x, red, red + 4);
        // Until outcolor is given, the ribbon's outline follows the fill colour.
        if (!line && !(x->flags & kOutColor)) {
            std::memcpy(x->point->values + B_OR, x->point->values + B_R, 4 * sizeof(double));
        }
    } else if (name == "alpha") {
        set_values(x, red + 3, 1, argc, argv);
        vary(x, red, red + 4);
    } else if (line) {
        return;
    } else if (name == "outcolor") {
        x->flags |= kOutColor;
        set_values(x, B_OR, 4, argc, argv);
        vary(x, B_OR, B_OR + 4);
    } else if (name == "scale") {
        set_values(x, B_W, 1, argc, argv);
        vary(x, B_W, B_W + 1);
    } else if (name == "texture") {
        set_values(x, B_TEX, 1, argc, argv);
        vary(x, B_TEX, B_TEX + 1);
    } else if (name == "closed") {
        // Once set, closed stays set for the life of the stroke.
        x->flags |= kClosed;
        x->curve->flags |= 1;
    } else if (name == "outline") {
        if (argc > 1) {
            // Any nonzero number turns the outline on and 0 turns it off; without an argument the
            // setting is unchanged.
            if (atom_getfloat(argv + 1) != 0) x->flags |= kOutline;
            else x->flags &= ~kOutline;
        }
    }
}

// Sample i of dimension d: per sample when it varies, else its one value.
double at(const t_spline_curve_eval *e, const t_spline_curve *c, long d, long i) {
    // Because varying dimensions share one order, i normally stays below count; the clamp still
    // keeps reads in range.
    const t_spline_curve_eval_dim &v = e->dims[d];
    if (v.count <= 0) return 0.0;
    if (c->order[d] > 0) return v.values[std::min(i, v.count - 1)];
    return v.values[0];
}

void line_end(t_sketch_stroke *x) {
    const Api *gl = kivo::sketchgl::api();
    if (!gl || !x->curve) return;
    t_spline_curve_eval *e = spline_curve_evaluate(x->curve, x->segments);
    if (!e) return;
    // The vertex count is the sample count of the X dimension.
    const long M = e->dims[L_X].count;
    const bool varies = x->curve->order[L_R] > 0;
    // The colour is set before the strip, so a constant colour needs no call per vertex. varies is
    // judged from red alone because the four colour dimensions always vary together.
    gl->glColor4f(at(e, x->curve, L_R, 0), at(e, x->curve, L_G, 0), at(e, x->curve, L_B, 0),
                  at(e, x->curve, L_A, 0));
    gl->glBegin(GL_LINE_STRIP);
    for (long i = 0; i < M; ++i) {
        if (varies)
            gl->glColor4f(at(e, x->curve, L_R, i), at(e, x->curve, L_G, i), at(e, x->curve, L_B, i),
                          at(e, x->curve, L_A, i));
        gl->glVertex3f(at(e, x->curve, L_X, i), at(e, x->curve, L_Y, i), at(e, x->curve, L_Z, i));
    }
    gl->glEnd();
    spline_curve_eval_free(e);
}

// Draws the ribbon at z = 0: each sample is offset sideways by half its width, and vertices are
// placed on either side of the centre line.
void basic2d_end(t_sketch_stroke *x) {
    const Api *gl = kivo::sketchgl::api();
    if (!gl || !x->curve) return;
    t_spline_curve_eval *e = spline_curve_evaluate(x->curve, x->segments);
    if (!e) return;
    const t_spline_curve *c = x->curve;
    const long M = e->dims[B_X].count;
    // Fewer than two samples give no direction, so nothing is drawn.
    if (M < 2) {
        spline_curve_eval_free(e);
        return;
    }
    std::vector<double> ox(M), oy(M);
    auto width = [&](long i) { return at(e, c, B_W, i); };
    double ux = 1, uy = 0;
    // The offset at sample i is half the width times the unit normal of the segment to i + 1.
    // Direction (1, 0) with width 2 gives ox = 0 and oy = 1, so left is (x, y + 1) and right is
    // (x, y - 1). A zero-length segment keeps the previous direction, which starts as (1, 0).
    for (long i = 0; i < M - 1; ++i) {
        const double dx = at(e, c, B_X, i + 1) - at(e, c, B_X, i), dy = at(e, c, B_Y, i + 1) - at(e, c, B_Y, i);
        const double L = std::sqrt(dx * dx + dy * dy);
        if (L != 0) ux = dx / L, uy = dy / L;
        const double hw = width(i) * 0.5;
        ox[i] = hw * uy;
        oy[i] = hw * ux;
    }
    // The last sample has no following segment and reuses the previous offset. When width varies,
    // the offset is scaled by the width ratio: widths 2 then 4 double it, and a previous width of
    // 0 collapses it.
    ox[M - 1] = ox[M - 2];
    oy[M - 1] = oy[M - 2];
    if (c->order[B_W] > 0) {
        const double w0 = width(M - 2);
        const double f = w0 != 0 ? width(M - 1) / w0 : 0.0;
        ox[M - 1] *= f;
        oy[M - 1] *= f;
    }
    // Texture coordinates are sent only while 2-D texturing is enabled in the current context.
    const bool texturing = gl->glIsEnabled(GL_TEXTURE_2D);
    const bool outline = x->flags & kOutline;
    const bool closed = x->flags & kClosed;
    // Without an explicit outline colour, the outline reads the fill dimensions.
    const long oc = (x->flags & kOutColor) ? B_OR : B_R;
    const bool fill_varies = c->order[B_R] > 0;
    const bool out_varies = c->order[oc] > 0;
    auto fill_colour = [&](long i) {
        gl->glColor4f(at(e, c, B_R, i), at(e, c, B_G, i), at(e, c, B_B, i), at(e, c, B_A, i));
    };
    auto out_colour = [&](long i) {
        gl->glColor4f(at(e, c, oc, i), at(e, c, oc + 1, i), at(e, c, oc + 2, i), at(e, c, oc + 3, i));
    };
    // The texture s coordinate comes from the texture dimension; t is 0 on the left edge and 1 on
    // the right.
    auto tex = [&](long i, double t) {
        if (texturing) gl->glTexCoord2f(static_cast<float>(at(e, c, B_TEX, i)), static_cast<float>(t));
    };
    auto left = [&](long i, double dx, double dy) {
        gl->glVertex3f(at(e, c, B_X, i) - dx, at(e, c, B_Y, i) + dy, 0);
    };
    auto right = [&](long i, double dx, double dy) {
        gl->glVertex3f(at(e, c, B_X, i) + dx, at(e, c, B_Y, i) - dy, 0);
    };

    // Separate quads per segment are drawn when the fill colour varies, or when an outline is
    // drawn with texturing or with its own colour. Otherwise a single strip with averaged offsets
    // is used.
    if (fill_varies || (outline && (texturing || (x->flags & kOutColor)))) {
        for (long i = 0; i < M - 1; ++i) {
            if (!fill_varies) fill_colour(0);
            gl->glBegin(GL_TRIANGLE_STRIP);
            // Consecutive quads use the same offsets at their shared sample i + 1, so their edges
            // meet.
            for (long s : {i, i + 1}) {
                if (fill_varies) fill_colour(s);
                tex(s, 0);
                left(s, ox[s], oy[s]);
                if (fill_varies) fill_colour(s);
                tex(s, 1);
                right(s, ox[s], oy[s]);
            }
            gl->glEnd();
            if (outline) {
                // A constant outline colour is set again for each segment because drawing the fill
                // has changed the current colour.
                if (!out_varies) out_colour(0);
                // An open ribbon gets a cap across its first sample, drawn once with the first
                // segment.
                if (i == 0 && !closed) {
                    out_colour(0);
                    gl->glBegin(GL_LINES);
                    left(0, ox[0], oy[0]);
                    right(0, ox[0], oy[0]);
                    gl->glEnd();
                }
                gl->glBegin(GL_LINES);
                // Draws both side edges of this segment, the left one first and then the right.
                for (int side = 0; side < 2; ++side)
                    for (long s : {i, i + 1}) {
                        if (out_varies) out_colour(s);
                        if (side == 0) left(s, ox[s], oy[s]);
                        else right(s, ox[s], oy[s]);
                    }
                gl->glEnd();
            }
        }
        // The matching end cap across the last sample of an open ribbon, followed by a report of
        // any pending OpenGL error under a label.
        if (outline && !closed) {
            out_colour(out_varies ? M - 1 : 0);
            gl->glBegin(GL_LINES);
            left(M - 1, ox[M - 1], oy[M - 1]);
            right(M - 1, ox[M - 1], oy[M - 1]);
            gl->glEnd();
            kivo::sketchgl::report_error(*gl, "YOWSER2");
        }
    } else {
        // Interior samples and the last sample take the mean of the offsets on either side, so
        // offsets 0 and 1 give 0.5. The first sample keeps its own offset.
        auto avg = [&](long i, double &dx, double &dy) {
            if (i >= 1 && i < M - 1) dx = (ox[i - 1] + ox[i]) * 0.5, dy = (oy[i - 1] + oy[i]) * 0.5;
            else if (i == M - 1 && M >= 2) dx = (ox[i - 1] + ox[i]) * 0.5, dy = (oy[i - 1] + oy[i]) * 0.5;
            else dx = ox[i], dy = oy[i];
        };
        fill_colour(0);
        gl->glBegin(GL_TRIANGLE_STRIP);
        for (long i = 0; i < M; ++i) {
            double dx = ox[i], dy = oy[i];
            // In the strip only interior samples are averaged; both ends keep their own offsets.
            if (i < M - 1 && i >= 1) avg(i, dx, dy);
            tex(i, 0);
            left(i, dx, dy);
            tex(i, 1);
            right(i, dx, dy);
        }
        gl->glEnd();
        if (outline) {
            // The outline runs forward along the right edge and back along the left, closed into
            // one loop.
            gl->glBegin(GL_LINE_LOOP);
            for (long i = 0; i < M; ++i) {
                double dx, dy;
                avg(i, dx, dy);
                right(i, dx, dy);
            }
            for (long i = M - 1; i >= 0; --i) {
                double dx, dy;
                avg(i, dx, dy);
                left(i, dx, dy);
            }
            gl->glEnd();
        }
    }
    spline_curve_eval_free(e);
}

// Dispatch is by the object's class, so one method table serves both styles.
void stroke_end(t_sketch_stroke *x) {
    if (object_class(x) == s_line_class) line_end(x);
    else basic2d_end(x);
}

// Both stroke classes share their size, free routine and methods. The three methods are registered
// with AT_CANT, so they receive the caller's raw arguments, and the class is registered in the
// nobox namespace.
t_class *make_class(const char *name, method ctor) {
    t_class *c = class_new(name, ctor, as_method(stroke_free), sizeof(t_sketch_stroke), nullptr, AT_GIMME, 0);
    if (!c) return nullptr;
    class_addmethod(c, as_method(stroke_point), "strokepoint", AT_CANT, 0);
    class_addmethod(c, as_method(stroke_param), "strokeparam", AT_CANT, 0);
    class_addmethod(c, as_method(stroke_end), "endstroke", AT_CANT, 0);
    class_register(_sym(nobox), c);
    return c;
}

} // namespace

extern "C" {

// The class is made once. If making it fails, the pointer stays null and a later call tries again.
void sketch_stroke_line_init(void) {
    if (!s_line_class) s_line_class = make_class("sketch_stroke_line", as_method(line_new));
}

void sketch_stroke_basic2d_init(void) {
    if (!s_basic2d_class) s_basic2d_class = make_class("sketch_stroke_basic2d", as_method(basic2d_new));
}

} // extern "C"
