/*
 * The legacy pen-based drawing layer: each pen call becomes drawing calls
 * on the "qd" object's context. Nothing in Kivo calls it; externals do,
 * from their paint methods. Null objects and contexts are ignored, and
 * non-finite coordinates are left to the context, which refuses them.
 */
#include "kivo/qd.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "graphics/graphics_hooks.h"

namespace {

using kivo::obex::as_method;

// Created on first use by qd_initclass, which qd_new calls. Null means the class is not registered
// yet, or class_new failed; in that case the next qd_new tries again.
t_class *s_qd_class = nullptr; // made once, never freed

// Values for pathmode. In kDrawing each pen call draws at once. In kPolygon and kRegion, move and
// line calls only add to the context's current path until the matching close call. Only one
// recording can be open at a time.
constexpr int16_t kDrawing = 0, kPolygon = 1, kRegion = 2;

// Puts a qd into its starting state on context g: pen at the origin, pen size 1 by 1, fore and
// back colours opaque black, not recording. The context's own source colour is left as it is.
void reset(t_qd *qd, t_jgraphics *g) {
    qd->pen_x = qd->pen_y = 0;
    qd->jgraphics = g;
    qd->forecolor = {0, 0, 0, 1};
    qd->backcolor = {0, 0, 0, 1};
    qd->pen_width = qd->pen_height = 1;
    qd->pathmode = kDrawing;
    // Only the RGB channels of opcolor are zeroed here. qd_new then sets the whole colour, alpha
    // included, while qd_initialize keeps whatever alpha was there before.
    qd->opcolor.red = qd->opcolor.green = qd->opcolor.blue = 0;
}

// Every drawing entry point fetches the context through this, so a null qd, or a qd without a
// context, turns the call into a no-op.
t_jgraphics *ctx(t_qd *qd) { return qd ? qd->jgraphics : nullptr; }

// Keeps the stored fore colour and the context's source colour in step. Shape calls paint with the
// context source, so every fore-colour change goes through here.
void set_fore(t_qd *qd, const t_jrgba &c) {
    qd->forecolor = c;
    if (qd->jgraphics) jgraphics_set_source_jrgba(qd->jgraphics, &qd->forecolor);
}

// Maps a 0..1 channel to 0..65535, rounding half up: 0.5 gives trunc(32767.5 + 0.5) = 32768.
// Values outside the range saturate: -0.1 gives 0 and 1.2 gives 65535.
uint16_t to16(double c) {
    const double v = std::trunc(c * 65535.0 + 0.5);
    // Written as a negated "greater than" so that NaN, which fails every comparison, also ends
    // here as 0.
    if (!(v > 0)) return 0; // NaN too
    if (v >= 65535) return 65535;
    return static_cast<uint16_t>(v);
}

// A rectangle as origin plus size in doubles, the form the context's shape calls take.
struct Box {
    double x, y, w, h;
};
// Converts corner form to origin and size. A Rect with right < left yields a negative width,
// passed on unchanged. Example: left 10, top 20, right 50, bottom 30 gives x 10, y 20, w 40, h 10.
Box box_of(const Rect *r) {
    return {static_cast<double>(r->left), static_cast<double>(r->top), static_cast<double>(r->right - r->left),
            static_cast<double>(r->bottom - r->top)};
}
// Shrinks the box by half the pen width on every side, so a stroke of that width centred on the
// new outline stays inside the original box. With pen width 4, box 0,0,20,20 becomes 2,2,16,16.
Box inset(t_qd *qd, Box b) {
    const double p = qd->pen_width / 2;
    return {b.x + p, b.y + p, b.w - 2 * p, b.h - 2 * p};
}

// Adds an elliptic arc centred in the box from degree angles. 3π/2 is added so that a start of 0
// begins at the top of the ellipse in y-down coordinates. Example: start 90, arc 180 gives a1 = 2π
// and a2 = 3π, which runs from the right side round to the left.
void arc_path(t_jgraphics *g, Box b, double rx, double ry, double start, double arc) {
    const double a1 = start * std::numbers::pi / 180 + 3 * std::numbers::pi / 2;
    const double a2 = a1 + arc * std::numbers::pi / 180;
    jgraphics_ovalarc(g, b.x + b.w / 2, b.y + b.h / 2, rx, ry, a1, a2);
}

// Ends a recording of the given mode and returns a copy of the closed path. The caller frees the
// copy with qd_KillPoly or qd_DisposeRgn. A mismatched mode, such as ClosePoly while a region is
// recording, returns null and leaves the recording open.
t_jpath *close_recording(t_qd *qd, int16_t mode) {
    if (!qd || qd->pathmode != mode) return nullptr;
    // The mode is reset before the context check, so a qd without a context still leaves recording
    // mode.
    qd->pathmode = kDrawing;
    if (!qd->jgraphics) return nullptr;
    jgraphics_close_path(qd->jgraphics);
    return jgraphics_copy_path(qd->jgraphics);
}

// Starts only from kDrawing, so a second open while one is already recording is ignored. Starting
// a new path drops whatever the context held, so the later copy contains only the recorded
// segments.
void open_recording(t_qd *qd, int16_t mode) {
    if (!qd || qd->pathmode != kDrawing) return;
    qd->pathmode = mode;
    if (qd->jgraphics) jgraphics_new_path(qd->jgraphics);
}

// Replays a recorded path. Fill uses the current source colour. Stroke sets the pen width only
// when penWidth is true and otherwise uses the context's current line width: FramePoly passes
// true, FrameRgn passes false.
void draw_path(t_qd *qd, t_jpath *path, bool fill, bool penWidth) {
    t_jgraphics *g = ctx(qd);
    if (!g || !path) return;
    jgraphics_new_path(g);
    jgraphics_append_path(g, path);
    if (fill) {
        jgraphics_fill(g);
        return;
    }
    if (penWidth) jgraphics_set_line_width(g, qd->pen_width);
    jgraphics_stroke(g);
}

// Adapts qd_new to the constructor signature that class_new takes.
void *qd_new_method(t_jgraphics *g) { return qd_new(g); }

} // namespace

extern "C" {

// Idempotent. The class takes no typed arguments (AT_CANT) and lives in the "nobox" namespace.
void qd_initclass(void) {
    if (s_qd_class) return;
    t_class *c = class_new("qd", as_method(qd_new_method), nullptr, sizeof(t_qd), nullptr, AT_CANT, 0);
    if (!c) return;
    class_register(gensym("nobox"), c);
    s_qd_class = c;
}

// Registers the class on demand, so callers never have to call qd_initclass themselves.
t_qd *qd_new(t_jgraphics *g) {
    qd_initclass();
    if (!s_qd_class) return nullptr;
    auto *qd = static_cast<t_qd *>(object_alloc(s_qd_class));
    if (!qd) return nullptr;
    reset(qd, g);
    // Only here is the op colour's alpha cleared too; qd_initialize does not do this.
    qd->opcolor = {0, 0, 0, 0};
    return qd;
}

void qd_initialize(t_qd *qd, t_jgraphics *g) {
    if (qd) reset(qd, g);
}

// Copies pen, colours, pen size and path mode, but not the context, so dst keeps drawing to its
// own context. The copied fore colour is not pushed to dst's context source.
void qd_copystate(t_qd *dst, t_qd *src) {
    if (!dst || !src) return;
    dst->pen_x = src->pen_x;
    dst->pen_y = src->pen_y;
    dst->forecolor = src->forecolor;
    dst->backcolor = src->backcolor;
    dst->opcolor = src->opcolor;
    dst->pen_width = src->pen_width;
    dst->pen_height = src->pen_height;
    dst->pathmode = src->pathmode;
}

// ---- pen and colours

void qd_PenNormal(t_qd *qd) { qd_PenSize(qd, 1, 1); }

// Only stores the values. Drawing in this file reads pen_width alone; pen_height is only copied
// and kept.
void qd_PenSize(t_qd *qd, double width, double height) {
    if (!qd) return;
    qd->pen_width = width;
    qd->pen_height = height;
}

// Either out pointer may be null to read only one coordinate.
void qd_GetPenLoc(t_qd *qd, double *x, double *y) {
    if (!qd) return;
    if (x) *x = qd->pen_x;
    if (y) *y = qd->pen_y;
}

void qd_SetForeJColor(t_qd *qd, const t_jrgba *color) {
    if (qd && color) set_fore(qd, *color);
}
// Only stored. Drawing uses it only in qd_EraseRect.
void qd_SetBackJColor(t_qd *qd, const t_jrgba *color) {
    if (qd && color) qd->backcolor = *color;
}
void qd_SetOpJColor(t_qd *qd, const t_jrgba *color) {
    if (qd && color) qd->opcolor = *color;
}
void qd_GetForeJColor(t_qd *qd, t_jrgba *color) {
    if (qd && color) *color = qd->forecolor;
}
void qd_GetBackJColor(t_qd *qd, t_jrgba *color) {
    if (qd && color) *color = qd->backcolor;
}
void qd_GetOpJColor(t_qd *qd, t_jrgba *color) {
    if (qd && color) *color = qd->opcolor;
}

// Scales 16-bit channels to 0..1 with opaque alpha: 65535 gives 1.0 and 32768 gives about
// 0.500008.
void qd_RGBColorToJRGBA(const RGBColor *rgb, t_jrgba *color) {
    if (!rgb || !color) return;
    constexpr double k = 1.0 / 65535.0;
    *color = {rgb->red * k, rgb->green * k, rgb->blue * k, 1.0};
}

// Alpha is dropped, because RGBColor has only three channels.
void qd_JRGBAToRGBColor(const t_jrgba *color, RGBColor *rgb) {
    if (!rgb || !color) return;
    rgb->red = to16(color->red);
    rgb->green = to16(color->green);
    rgb->blue = to16(color->blue);
}

void qd_RGBForeColor(t_qd *qd, const RGBColor *rgb) {
    if (!qd || !rgb) return;
    t_jrgba c;
    qd_RGBColorToJRGBA(rgb, &c);
    set_fore(qd, c);
}
// A null rgb leaves backcolor unchanged, because the converter returns early.
void qd_RGBBackColor(t_qd *qd, const RGBColor *rgb) {
    if (qd) qd_RGBColorToJRGBA(rgb, &qd->backcolor);
}
void qd_OpColor(t_qd *qd, const RGBColor *rgb) {
    if (qd) qd_RGBColorToJRGBA(rgb, &qd->opcolor);
}
void qd_GetForeColor(t_qd *qd, RGBColor *rgb) {
    if (qd) qd_JRGBAToRGBColor(&qd->forecolor, rgb);
}
void qd_GetBackColor(t_qd *qd, RGBColor *rgb) {
    if (qd) qd_JRGBAToRGBColor(&qd->backcolor, rgb);
}
void qd_GetPortOpColor(t_qd *qd, RGBColor *rgb) {
    if (qd) qd_JRGBAToRGBColor(&qd->opcolor, rgb);
}

// The colour comes from the boxcolor_index hook when one is installed. Without the hook, or if the
// hook leaves c alone, the fore colour becomes opaque black.
void qd_BoxcolorIndexForeColor(t_qd *qd, long index) {
    if (!qd) return;
    t_jrgba c = {0, 0, 0, 1};
    if (g_graphics_hooks.boxcolor_index) g_graphics_hooks.boxcolor_index(index, &c);
    set_fore(qd, c);
}

void qd_Black(t_qd *qd) {
    if (qd) set_fore(qd, {0, 0, 0, 1});
}
void qd_White(t_qd *qd) {
    if (qd) set_fore(qd, {1, 1, 1, 1});
}

// ---- pixels

void qd_SetCPixel(t_jsurface *surface, int x, int y, const RGBColor *rgb) {
    // Writes straight into the surface, without any qd or its colours. The surface call decides
    // what happens to out-of-range coordinates.
    if (!surface || !rgb) return;
    t_jrgba c;
    qd_RGBColorToJRGBA(rgb, &c);
    jgraphics_image_surface_set_pixel(surface, x, y, c);
}

void qd_GetCPixel(t_jsurface *surface, double x, double y, RGBColor *rgb) {
    if (!surface || !rgb) return;
    // Non-finite coordinates, and those beyond ±2e9, are rejected before the cast to long; *rgb is
    // then left untouched.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 2e9 || std::fabs(y) > 2e9) return;
    // Starts as transparent black, so a pixel the surface does not fill reads back as 0,0,0.
    t_jrgba c = {0, 0, 0, 0};
    jgraphics_image_surface_get_pixel(surface, static_cast<long>(x), static_cast<long>(y), &c);
    qd_JRGBAToRGBColor(&c, rgb);
}

// ---- lines

void qd_MoveTo(t_qd *qd, double x, double y) {
    if (!qd) return;
    qd->pen_x = x;
    qd->pen_y = y;
    // While recording, a move also starts a new subpath in the context. In drawing mode it only
    // moves the pen, because nothing is drawn until a line call.
    if (qd->pathmode != kDrawing && qd->jgraphics) jgraphics_move_to(qd->jgraphics, x, y);
}

void qd_Move(t_qd *qd, double dx, double dy) {
    if (qd) qd_MoveTo(qd, qd->pen_x + dx, qd->pen_y + dy);
}

// When recording, the segment is appended to the path. When drawing, it is stroked at once from
// the pen. In both cases the pen then moves to the end point.
void qd_LineTo(t_qd *qd, double x, double y) {
    if (!qd) return;
    if (qd->pathmode != kDrawing) {
        if (qd->jgraphics) jgraphics_line_to(qd->jgraphics, x, y);
    } else {
        qd_LineSegment(qd, qd->pen_x, qd->pen_y, x, y);
    }
    qd->pen_x = x;
    qd->pen_y = y;
}

void qd_Line(t_qd *qd, double dx, double dy) {
    if (qd) qd_LineTo(qd, qd->pen_x + dx, qd->pen_y + dy);
}

// In recording mode this adds a separate subpath. In drawing mode both ends are shifted by half
// the pen width, so the stroke lies right of and below the pen position. Example: width 2 from
// (0,0) to (10,0) strokes along y 1 from x 1 to x 11.
void qd_LineSegment(t_qd *qd, double x1, double y1, double x2, double y2) {
    t_jgraphics *g = ctx(qd);
    if (!g) return;
    if (qd->pathmode != kDrawing) {
        jgraphics_move_to(g, x1, y1);
        jgraphics_line_to(g, x2, y2);
        return;
    }
    const double w = qd->pen_width;
    jgraphics_new_path(g);
    jgraphics_move_to(g, x1 + w / 2, y1 + w / 2);
    jgraphics_line_to(g, x2 + w / 2, y2 + w / 2);
    jgraphics_set_line_width(g, w);
    // Axis-aligned lines get square caps, which extend them over their end pixels; diagonal lines
    // get round caps.
    const bool diagonal = x1 != x2 && y1 != y2;
    jgraphics_set_line_cap(g, diagonal ? JGRAPHICS_LINE_CAP_ROUND : JGRAPHICS_LINE_CAP_SQUARE);
    jgraphics_stroke(g);
}

// ---- shapes

void qd_PaintRect(t_qd *qd, const Rect *rect) {
    t_jgraphics *g = ctx(qd);
    if (!g || !rect) return;
    const Box b = box_of(rect);
    // Fills with the context source, which is the fore colour. The pen width plays no part.
    jgraphics_rectangle_fill_fast(g, b.x, b.y, b.w, b.h);
}

void qd_FrameRect(t_qd *qd, const Rect *rect) {
    t_jgraphics *g = ctx(qd);
    if (!g || !rect) return;
    const Box b = box_of(rect);
    jgraphics_rectangle_draw_fast(g, b.x, b.y, b.w, b.h, qd->pen_width);
}

void qd_EraseRect(t_qd *qd, const Rect *rect) {
    t_jgraphics *g = ctx(qd);
    if (!g || !rect) return;
    const Box b = box_of(rect);
    // Switches the context source to the back colour only for this fill, then restores the fore
    // colour so later drawing is unaffected.
    jgraphics_set_source_jrgba(g, &qd->backcolor);
    jgraphics_rectangle_fill_fast(g, b.x, b.y, b.w, b.h);
    jgraphics_set_source_jrgba(g, &qd->forecolor);
}

void qd_PaintOval(t_qd *qd, const Rect *rect) {
    t_jgraphics *g = ctx(qd);
    if (!g || !rect) return;
    const Box b = box_of(rect);
    jgraphics_ellipse(g, b.x, b.y, b.w, b.h);
    jgraphics_fill(g);
}

void qd_FrameOval(t_qd *qd, const Rect *rect) {
    t_jgraphics *g = ctx(qd);
    if (!g || !rect) return;
    // Insets by half the pen width so the stroked outline stays within the rect.
    const Box b = inset(qd, box_of(rect));
    jgraphics_ellipse(g, b.x, b.y, b.w, b.h);
    jgraphics_set_line_width(g, qd->pen_width);
    jgraphics_stroke(g);
}

void qd_PaintRoundRect(t_qd *qd, const Rect *rect, double ovalwidth, double ovalheight) {
    t_jgraphics *g = ctx(qd);
    if (!g || !rect) return;
    // Fills and then strokes the same inset outline. The stroke uses whatever line width the
    // context last had, since none is set here.
    const Box b = inset(qd, box_of(rect));
    jgraphics_rectangle_rounded(g, b.x, b.y, b.w, b.h, ovalwidth, ovalheight);
    jgraphics_fill_preserve(g);
    jgraphics_stroke(g);
}

void qd_FrameRoundRect(t_qd *qd, const Rect *rect, double ovalwidth, double ovalheight) {
    t_jgraphics *g = ctx(qd);
    if (!g || !rect) return;
    const Box b = inset(qd, box_of(rect));
    jgraphics_rectangle_rounded(g, b.x, b.y, b.w, b.h, ovalwidth, ovalheight);
    jgraphics_set_line_width(g, qd->pen_width);
    jgraphics_stroke(g);
}

// Builds a pie wedge: the arc, a line back to the centre, then close and fill.
void qd_PaintArc(t_qd *qd, const Rect *rect, double startangle, double arcangle) {
    t_jgraphics *g = ctx(qd);
    if (!g || !rect) return;
    const Box b = box_of(rect);
    arc_path(g, b, b.w / 2, b.h / 2, startangle, arcangle);
    jgraphics_line_to(g, b.x + b.w / 2, b.y + b.h / 2);
    jgraphics_close_path(g);
    jgraphics_fill(g);
}

void qd_FrameArc(t_qd *qd, const Rect *rect, double startangle, double arcangle) {
    t_jgraphics *g = ctx(qd);
    if (!g || !rect) return;
    const Box b = box_of(rect);
    // Both radii shrink by half the pen width, matching the inset used by qd_FrameOval.
    const double p = qd->pen_width / 2;
    arc_path(g, b, b.w / 2 - p, b.h / 2 - p, startangle, arcangle);
    jgraphics_set_line_width(g, qd->pen_width);
    jgraphics_stroke(g);
}

// A t_rect is already origin and size in doubles, so no conversion is needed.
void qd_PaintTRect(t_qd *qd, const t_rect *trect) {
    t_jgraphics *g = ctx(qd);
    if (!g || !trect) return;
    jgraphics_rectangle_fill_fast(g, trect->x, trect->y, trect->width, trect->height);
}

// ---- polygons and regions

void qd_OpenPoly(t_qd *qd) { open_recording(qd, kPolygon); }
t_jpath *qd_ClosePoly(t_qd *qd) { return close_recording(qd, kPolygon); }
void qd_PaintPoly(t_qd *qd, t_jpath *poly) { draw_path(qd, poly, true, false); }
void qd_FramePoly(t_qd *qd, t_jpath *poly) { draw_path(qd, poly, false, true); }
// The qd argument is ignored. The path is freed whichever qd is passed.
void qd_KillPoly(t_qd *, t_jpath *poly) { jgraphics_path_destroy(poly); }
void qd_OpenRgn(t_qd *qd) { open_recording(qd, kRegion); }
t_jpath *qd_CloseRgn(t_qd *qd) { return close_recording(qd, kRegion); }
void qd_PaintRgn(t_qd *qd, t_jpath *rgn) { draw_path(qd, rgn, true, false); }
void qd_FrameRgn(t_qd *qd, t_jpath *rgn) { draw_path(qd, rgn, false, false); }
void qd_DisposeRgn(t_qd *, t_jpath *rgn) { jgraphics_path_destroy(rgn); }

// ---- rectangles

void qd_SetRect(Rect *rect, short left, short top, short right, short bottom) {
    if (!rect) return;
    rect->left = left;
    rect->top = top;
    rect->right = right;
    rect->bottom = bottom;
}

// Positive dh and dv shrink the rect and negative ones grow it. Results wrap to 16 bits through
// the cast.
void qd_InsetRect(Rect *rect, short dh, short dv) {
    if (!rect) return;
    rect->left = static_cast<int16_t>(rect->left + dh);
    rect->top = static_cast<int16_t>(rect->top + dv);
    rect->right = static_cast<int16_t>(rect->right - dh);
    rect->bottom = static_cast<int16_t>(rect->bottom - dv);
}

void qd_OffsetRect(Rect *rect, short dh, short dv) {
    if (!rect) return;
    rect->left = static_cast<int16_t>(rect->left + dh);
    rect->right = static_cast<int16_t>(rect->right + dh);
    rect->top = static_cast<int16_t>(rect->top + dv);
    rect->bottom = static_cast<int16_t>(rect->bottom + dv);
}

// Width and height lose twice the offset. Example: {0, 0, 10, 10} with dx = dy = 1 becomes {1, 1,
// 8, 8}.
void qd_InsetTRect(t_rect *trect, double dx, double dy) {
    if (!trect) return;
    trect->x += dx;
    trect->y += dy;
    trect->width -= 2 * dx;
    trect->height -= 2 * dy;
}

void qd_OffsetTRect(t_rect *trect, double dx, double dy) {
    if (!trect) return;
    trect->x += dx;
    trect->y += dy;
}

// Exact floating-point comparison, giving 1 or 0. A null argument gives 0.
long qd_EqualTRect(const t_rect *a, const t_rect *b) {
    if (!a || !b) return 0;
    return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

// Inclusive on all edges. A rect with negative width or height contains no point.
long qd_TPtInTRect(const t_rect *r, double x, double y) {
    if (!r) return 0;
    return x >= r->x && x <= r->x + r->width && y >= r->y && y <= r->y + r->height;
}

} // extern "C"

namespace {
// Truncated into 16 bits; values beyond the range (and NaN) saturate rather
// than being undefined.
int16_t trunc16(double v) {
    // v == v is false only for NaN.
    if (!(v == v)) return 0;
    const double t = std::trunc(v);
    // Saturates: 40000.7 gives 32767 and -1e6 gives -32768.
    if (t >= 32767) return 32767;
    if (t <= -32768) return -32768;
    return static_cast<int16_t>(t);
}
} // namespace

extern "C" {

// Right and bottom are truncated from x + width rather than from the truncated left. Example: x
// 1.6, width 1.6 gives left 1 and right 3 (trunc of 3.2).
void qd_TRectToRect(const t_rect *r, Rect *rect) {
    if (!r || !rect) return;
    rect->left = trunc16(r->x);
    rect->top = trunc16(r->y);
    rect->bottom = trunc16(r->y + r->height);
    rect->right = trunc16(r->x + r->width);
}

// The differences are computed in int before storing as double.
void qd_RectToTRect(const Rect *rect, t_rect *r) {
    if (!rect || !r) return;
    r->x = rect->left;
    r->y = rect->top;
    r->width = rect->right - rect->left;
    r->height = rect->bottom - rect->top;
}

// Keeps only the size, with the origin moved to 0,0.
void qd_TRectToRectZero(const t_rect *r, Rect *rect) {
    if (!r || !rect) return;
    rect->top = rect->left = 0;
    rect->right = trunc16(r->width);
    rect->bottom = trunc16(r->height);
}

} // extern "C"
