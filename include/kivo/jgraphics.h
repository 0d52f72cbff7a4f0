/*
 * The drawing interface: contexts (`t_jgraphics`) with a state stack and a
 * user matrix, paths, patterns and sources, filling and stroking, colours,
 * image surfaces, fonts and text layouts, and the legacy font numbers.
 *
 * A context draws either into an image surface (jgraphics_create) or into
 * the graphics context of a component's paint call
 * (jgraphics_create_internal, kivo/jgraphics_juce.h). Points added to the
 * current path are mapped by the user matrix current at that moment; the
 * base transform (a zoom, a component's transform) is applied when the path
 * is filled or stroked.
 *
 * Reference counting: contexts, patterns, surfaces and fonts start with one
 * reference; *_reference adds one, *_destroy drops one (null ignored).
 * Paths (`t_jpath`) and text layouts are owned outright.
 *
 * Fonts: typefaces are found by family name through the system's font
 * configuration; "Arial", "Times New Roman" and "Courier New" resolve to
 * their metric-compatible Liberation faces, and a family the system does
 * not have is replaced by DejaVu Sans, so text measures the same with and
 * without a display.
 *
 * Main thread only (contexts, surfaces, fonts and layouts are not shared
 * between threads while drawing).
 */
#ifndef KIVO_JGRAPHICS_H
#define KIVO_JGRAPHICS_H

#include "kivo/object.h"
#include "kivo/jtypes.h"

KIVO_BEGIN_C

typedef struct _jgraphics t_jgraphics;
typedef struct _jpath t_jpath;
typedef struct _jpattern t_jpattern;
typedef struct _jsurface t_jsurface;
typedef struct _jfont t_jfont;
typedef struct _jtextlayout t_jtextlayout;

/* A point maps as x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0. */
typedef struct _jmatrix {
    double xx;
    double yx;
    double xy;
    double yy;
    double x0;
    double y0;
} t_jmatrix;

typedef enum {
    JGRAPHICS_FORMAT_ARGB32 = 0,
    JGRAPHICS_FORMAT_RGB24 = 1,
    JGRAPHICS_FORMAT_A8 = 2
} t_jgraphics_format;

typedef enum {
    JGRAPHICS_FILEFORMAT_PNG = 0,
    JGRAPHICS_FILEFORMAT_JPEG = 1
} t_jgraphics_fileformat;

typedef enum {
    JGRAPHICS_LINE_CAP_BUTT = 0,
    JGRAPHICS_LINE_CAP_ROUND = 1,
    JGRAPHICS_LINE_CAP_SQUARE = 2
} t_jgraphics_line_cap;

typedef enum {
    JGRAPHICS_LINE_JOIN_MITER = 0,
    JGRAPHICS_LINE_JOIN_ROUND = 1,
    JGRAPHICS_LINE_JOIN_BEVEL = 2
} t_jgraphics_line_join;

typedef enum {
    JGRAPHICS_FILL_RULE_WINDING = 0,
    JGRAPHICS_FILL_RULE_EVEN_ODD = 1
} t_jgraphics_fill_rule;

typedef enum {
    JGRAPHICS_PATTERN_TYPE_SOLID = 0,
    JGRAPHICS_PATTERN_TYPE_SURFACE = 1,
    JGRAPHICS_PATTERN_TYPE_LINEAR = 2,
    JGRAPHICS_PATTERN_TYPE_RADIAL = 3
} t_jgraphics_pattern_type;

typedef enum {
    JGRAPHICS_EXTEND_NONE = 0,
    JGRAPHICS_EXTEND_REPEAT = 1,
    JGRAPHICS_EXTEND_REFLECT = 2,
    JGRAPHICS_EXTEND_PAD = 3
} t_jgraphics_extend;

typedef enum {
    JGRAPHICS_PATH_MOVETO = 0,
    JGRAPHICS_PATH_LINETO = 1,
    JGRAPHICS_PATH_QUADRATICTO = 2,
    JGRAPHICS_PATH_CUBICTO = 3,
    JGRAPHICS_PATH_CLOSEPATH = 4
} t_jgraphics_path_type;

/* One element of a path as jgraphics_path_getpathelems hands it out
   (28 bytes). Coordinates a type does not use are 0. */
typedef struct _jgraphics_path_elem {
    float x1, y1; /* move/line point; curve control */
    float x2, y2; /* quadratic end; cubic second control */
    float x3, y3; /* cubic end */
    int type;     /* t_jgraphics_path_type */
} t_jgraphics_path_elem;

/* Bubble arrow sides of jgraphics_bubble. */
typedef enum {
    JGRAPHICS_BUBBLE_SIDE_TOP = 0,
    JGRAPHICS_BUBBLE_SIDE_LEFT = 1,
    JGRAPHICS_BUBBLE_SIDE_BOTTOM = 2,
    JGRAPHICS_BUBBLE_SIDE_RIGHT = 3
} t_jgraphics_bubble_side;

/* The largest image surface made: no side above this, and no more than
   KIVO_JSURFACE_MAX_PIXELS pixels in all. Larger requests are refused. */
#define KIVO_JSURFACE_MAX_SIDE 32768
#define KIVO_JSURFACE_MAX_PIXELS (1L << 28)

/* ---- start-up */
/* Builds the shared pattern table (once). */
KIVO_EXPORT void jgraphics_init(void);
KIVO_EXPORT void jgraphics_initpatterns(void);

/* ---- contexts */
/* A context over an image surface; a null target makes a 1 x 1 ARGB one
   that lives as long as the context. Null when no surface can be made. */
KIVO_EXPORT t_jgraphics *jgraphics_create(t_jsurface *target);
/* The same with the base transform scaling by zoom both ways. */
KIVO_EXPORT t_jgraphics *jgraphics_create_zoomed(t_jsurface *target, double zoom);
KIVO_EXPORT t_jgraphics *jgraphics_reference(t_jgraphics *g);
KIVO_EXPORT void jgraphics_destroy(t_jgraphics *g);
/* No reference added. */
KIVO_EXPORT t_jsurface *jgraphics_get_target(t_jgraphics *g);

/* ---- state stack: the clip follows it; the current path does not */
KIVO_EXPORT void jgraphics_save(t_jgraphics *g);
/* Nothing when nothing is saved. */
KIVO_EXPORT void jgraphics_restore(t_jgraphics *g);

/* ---- the user matrix (user to base coordinates) */
/* The new transformation acts on user coordinates before the old matrix. */
KIVO_EXPORT void jgraphics_translate(t_jgraphics *g, double tx, double ty);
KIVO_EXPORT void jgraphics_scale(t_jgraphics *g, double sx, double sy);
/* Positive angles turn from +x towards +y (clockwise on screen). */
KIVO_EXPORT void jgraphics_rotate(t_jgraphics *g, double radians);
KIVO_EXPORT void jgraphics_transform(t_jgraphics *g, const t_jmatrix *matrix);
KIVO_EXPORT void jgraphics_set_matrix(t_jgraphics *g, const t_jmatrix *matrix);
/* The user matrix alone (without the base transform). */
KIVO_EXPORT void jgraphics_get_matrix(t_jgraphics *g, t_jmatrix *matrix);
KIVO_EXPORT void jgraphics_identity_matrix(t_jgraphics *g);
/* "Device" means base coordinates: the user matrix only. */
KIVO_EXPORT void jgraphics_user_to_device(t_jgraphics *g, double *x, double *y);
KIVO_EXPORT void jgraphics_device_to_user(t_jgraphics *g, double *x, double *y);

/* ---- groups: drawing goes to a temporary surface until the pop */
KIVO_EXPORT void jgraphics_push_group(t_jgraphics *g);
/* An image pattern of the group; the caller owns one reference. */
KIVO_EXPORT t_jpattern *jgraphics_pop_group(t_jgraphics *g);
KIVO_EXPORT void jgraphics_pop_group_to_source(t_jgraphics *g);
/* The group's surface; the caller owns one reference. */
KIVO_EXPORT t_jsurface *jgraphics_pop_group_surface(t_jgraphics *g);
/* The surface drawing goes to now (no reference added). */
KIVO_EXPORT t_jsurface *jgraphics_get_group_target(t_jgraphics *g);

/* ---- matrix records. The init functions store doubles as given; the
   others pass through single precision. */
KIVO_EXPORT void jgraphics_matrix_init(t_jmatrix *m, double xx, double yx, double xy, double yy,
                                       double x0, double y0);
KIVO_EXPORT void jgraphics_matrix_init_identity(t_jmatrix *m);
KIVO_EXPORT void jgraphics_matrix_init_translate(t_jmatrix *m, double tx, double ty);
KIVO_EXPORT void jgraphics_matrix_init_scale(t_jmatrix *m, double sx, double sy);
KIVO_EXPORT void jgraphics_matrix_init_rotate(t_jmatrix *m, double radians);
/* m followed by the translation (unlike the context's call). */
KIVO_EXPORT void jgraphics_matrix_translate(t_jmatrix *m, double tx, double ty);
KIVO_EXPORT void jgraphics_matrix_scale(t_jmatrix *m, double sx, double sy);
KIVO_EXPORT void jgraphics_matrix_rotate(t_jmatrix *m, double radians);
/* A singular matrix stays as it was. */
KIVO_EXPORT void jgraphics_matrix_invert(t_jmatrix *m);
/* result = a followed by b; result may be a or b. */
KIVO_EXPORT void jgraphics_matrix_multiply(t_jmatrix *result, const t_jmatrix *a, const t_jmatrix *b);
KIVO_EXPORT void jgraphics_matrix_transform_point(const t_jmatrix *m, double *x, double *y);

/* ---- the current path (user coordinates) */
KIVO_EXPORT void jgraphics_new_path(t_jgraphics *g);
KIVO_EXPORT void jgraphics_close_path(t_jgraphics *g);
KIVO_EXPORT void jgraphics_move_to(t_jgraphics *g, double x, double y);
KIVO_EXPORT void jgraphics_line_to(t_jgraphics *g, double x, double y);
KIVO_EXPORT void jgraphics_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2,
                                    double x3, double y3);
KIVO_EXPORT void jgraphics_rel_move_to(t_jgraphics *g, double x, double y);
KIVO_EXPORT void jgraphics_rel_line_to(t_jgraphics *g, double x, double y);
KIVO_EXPORT void jgraphics_rel_curve_to(t_jgraphics *g, double x1, double y1, double x2, double y2,
                                        double x3, double y3);
KIVO_EXPORT void jgraphics_get_current_point(t_jgraphics *g, double *x, double *y);
/* Angles in radians from +x towards +y; the span is cut to one turn. */
KIVO_EXPORT void jgraphics_arc(t_jgraphics *g, double xc, double yc, double radius, double angle1,
                               double angle2);
KIVO_EXPORT void jgraphics_arc_negative(t_jgraphics *g, double xc, double yc, double radius,
                                        double angle1, double angle2);
KIVO_EXPORT void jgraphics_ovalarc(t_jgraphics *g, double xc, double yc, double radiusx,
                                   double radiusy, double angle1, double angle2);
KIVO_EXPORT void jgraphics_piesegment(t_jgraphics *g, double xc, double yc, double radius,
                                      double angle1, double angle2, double innerproportion);
/* Negative sizes are normalised. */
KIVO_EXPORT void jgraphics_rectangle(t_jgraphics *g, double x, double y, double width, double height);
/* ovalwidth and ovalheight are the corner oval's full size. */
KIVO_EXPORT void jgraphics_rectangle_rounded(t_jgraphics *g, double x, double y, double width,
                                             double height, double ovalwidth, double ovalheight);
KIVO_EXPORT void jgraphics_ellipse(t_jgraphics *g, double x, double y, double width, double height);
/* Not mapped by the user matrix: lands in base coordinates as given. */
KIVO_EXPORT void jgraphics_oval(t_jgraphics *g, double x, double y, double width, double height);
KIVO_EXPORT void jgraphics_triangle(t_jgraphics *g, double x1, double y1, double x2, double y2,
                                    double x3, double y3);
KIVO_EXPORT void jgraphics_bubble(t_jgraphics *g, double bodyx, double bodyy, double bodywidth,
                                  double bodyheight, double cornersize, double arrowtipx,
                                  double arrowtipy, t_jgraphics_bubble_side whichside,
                                  double arrowedgeproportion, double arrowwidth);
KIVO_EXPORT void jgraphics_path_roundcorners(t_jgraphics *g, double cornerradius);
KIVO_EXPORT long jgraphics_in_fill(t_jgraphics *g, double x, double y);
KIVO_EXPORT long jgraphics_path_intersects_line(t_jgraphics *g, double x1, double y1, double x2,
                                                double y2);
KIVO_EXPORT void jgraphics_fill_extents(t_jgraphics *g, double *x1, double *y1, double *x2,
                                        double *y2);

/* ---- path objects */
/* The current path as stored (already mapped). */
KIVO_EXPORT t_jpath *jgraphics_copy_path(t_jgraphics *g);
/* Adds the path mapped by the current user matrix. */
KIVO_EXPORT void jgraphics_append_path(t_jgraphics *g, t_jpath *path);
KIVO_EXPORT void jgraphics_path_destroy(t_jpath *path);
KIVO_EXPORT t_jpath *jgraphics_path_createstroked(t_jpath *path, double thickness,
                                                  t_jgraphics_line_join join,
                                                  t_jgraphics_line_cap cap);
KIVO_EXPORT long jgraphics_path_intersectsline(t_jpath *path, double x1, double y1, double x2,
                                               double y2);
KIVO_EXPORT double jgraphics_path_getlength(t_jpath *path);
KIVO_EXPORT void jgraphics_path_getpointalongpath(t_jpath *path, double distance, double *x,
                                                  double *y);
/* The distance along the path of the nearest point (written where the
   pointers are not null). */
KIVO_EXPORT double jgraphics_path_getnearestpoint(t_jpath *path, double x, double y,
                                                  double *path_x, double *path_y);
/* The element count; *elems receives a block (sysmem_freeptr). */
KIVO_EXPORT long jgraphics_path_getpathelems(t_jpath *path, t_jgraphics_path_elem **elems);

/* ---- geometry */
/* Half-open: the left and top edges are inside, the right and bottom not. */
KIVO_EXPORT long jgraphics_ptinrect(t_pt pt, t_rect rect);
/* Here ovalwidth and ovalheight are the corner radii. */
KIVO_EXPORT long jgraphics_ptinroundedrect(t_pt pt, t_rect rect, double ovalwidth,
                                           double ovalheight);
/* 1 and the crossing in (*ix, *iy) for the first edge crossed (top, left,
   right, bottom); else 0. */
KIVO_EXPORT long jgraphics_line_intersects_rect(double x1, double y1, double x2, double y2,
                                                t_rect rect, double *ix, double *iy);
/* 1 when (ax, ay) and (bx, by) lie strictly on the same side of the line
   through (cx, cy) and (dx, dy). */
KIVO_EXPORT long jgraphics_points_on_same_side_of_line(double ax, double ay, double bx, double by,
                                                       double cx, double cy, double dx, double dy);
/* -1 (all bits) when they overlap (touching is not enough) and r1 has a
   positive size, else 0. */
KIVO_EXPORT long jgraphics_rectintersectsrect(t_rect *r1, t_rect *r2);
/* -1 when inner lies inside outer, edges allowed to coincide, else 0. */
KIVO_EXPORT long jgraphics_rectcontainsrect(t_rect *outer, t_rect *inner);

/* ---- fast drawing with the last solid colour (no path) */
KIVO_EXPORT void jgraphics_rectangle_fill_fast(t_jgraphics *g, double x, double y, double width,
                                               double height);
KIVO_EXPORT void jgraphics_rectangle_draw_fast(t_jgraphics *g, double x, double y, double width,
                                               double height, double linewidth);
KIVO_EXPORT void jgraphics_line_draw_fast(t_jgraphics *g, double x1, double y1, double x2,
                                          double y2, double linewidth);
KIVO_EXPORT void jgraphics_diagonal_line_fill(t_jgraphics *g, double pixels, double x, double y,
                                              double width, double height);

/* ---- patterns */
KIVO_EXPORT t_jpattern *jgraphics_pattern_create_rgba(double red, double green, double blue,
                                                      double alpha);
KIVO_EXPORT t_jpattern *jgraphics_pattern_create_for_surface(t_jsurface *surface);
KIVO_EXPORT t_jpattern *jgraphics_pattern_create_linear(double x0, double y0, double x1, double y1);
KIVO_EXPORT t_jpattern *jgraphics_pattern_create_radial(double cx0, double cy0, double radius0,
                                                        double cx1, double cy1, double radius1);
/* Gradients only. */
KIVO_EXPORT void jgraphics_pattern_add_color_stop_rgba(t_jpattern *pattern, double offset,
                                                       double red, double green, double blue,
                                                       double alpha);
KIVO_EXPORT void jgraphics_pattern_add_color_for_proportion(t_jpattern *pattern, double proportion);
KIVO_EXPORT t_jgraphics_pattern_type jgraphics_pattern_get_type(t_jpattern *pattern);
KIVO_EXPORT void jgraphics_pattern_set_extend(t_jpattern *pattern, t_jgraphics_extend extend);
KIVO_EXPORT t_jgraphics_extend jgraphics_pattern_get_extend(t_jpattern *pattern);
KIVO_EXPORT void jgraphics_pattern_set_matrix(t_jpattern *pattern, const t_jmatrix *matrix);
KIVO_EXPORT void jgraphics_pattern_get_matrix(t_jpattern *pattern, t_jmatrix *matrix);
/* The pattern's matrix followed by the transformation; null is ignored. */
KIVO_EXPORT void jgraphics_pattern_translate(t_jpattern *pattern, double tx, double ty);
KIVO_EXPORT void jgraphics_pattern_scale(t_jpattern *pattern, double sx, double sy);
KIVO_EXPORT void jgraphics_pattern_rotate(t_jpattern *pattern, double radians);
KIVO_EXPORT void jgraphics_pattern_identity_matrix(t_jpattern *pattern);
/* The surface of an image pattern (no reference added), else null. */
KIVO_EXPORT t_jsurface *jgraphics_pattern_get_surface(t_jpattern *pattern);
KIVO_EXPORT t_jpattern *jgraphics_pattern_reference(t_jpattern *pattern);
KIVO_EXPORT void jgraphics_pattern_destroy(t_jpattern *pattern);

/* ---- the source */
KIVO_EXPORT void jgraphics_set_source(t_jgraphics *g, t_jpattern *source);
KIVO_EXPORT void jgraphics_set_source_rgba(t_jgraphics *g, double red, double green, double blue,
                                           double alpha);
KIVO_EXPORT void jgraphics_set_source_rgb(t_jgraphics *g, double red, double green, double blue);
KIVO_EXPORT void jgraphics_set_source_jrgba(t_jgraphics *g, const t_jrgba *color);
/* The surface's origin at (x, y) in user coordinates. */
KIVO_EXPORT void jgraphics_set_source_surface(t_jgraphics *g, t_jsurface *surface, double x,
                                              double y);
/* Index 0: the black and white checkerboard. */
KIVO_EXPORT void jgraphics_set_source_shared(t_jgraphics *g, long index);
/* Adjust colours set afterwards: channel * scale + offset. */
KIVO_EXPORT void jgraphics_scale_source_rgba(t_jgraphics *g, double redscale, double greenscale,
                                             double bluescale, double alphascale);
KIVO_EXPORT void jgraphics_translate_source_rgba(t_jgraphics *g, double redoffset,
                                                 double greenoffset, double blueoffset,
                                                 double alphaoffset);

/* ---- line and fill settings */
KIVO_EXPORT void jgraphics_set_line_width(t_jgraphics *g, double width);
KIVO_EXPORT double jgraphics_get_line_width(t_jgraphics *g);
KIVO_EXPORT void jgraphics_set_line_cap(t_jgraphics *g, t_jgraphics_line_cap cap);
KIVO_EXPORT t_jgraphics_line_cap jgraphics_get_line_cap(t_jgraphics *g);
KIVO_EXPORT void jgraphics_set_line_join(t_jgraphics *g, t_jgraphics_line_join join);
KIVO_EXPORT t_jgraphics_line_join jgraphics_get_line_join(t_jgraphics *g);
KIVO_EXPORT void jgraphics_set_fill_rule(t_jgraphics *g, t_jgraphics_fill_rule rule);
KIVO_EXPORT t_jgraphics_fill_rule jgraphics_get_fill_rule(t_jgraphics *g);
/* count 0 turns dashing off. Dashes whose lengths are not all positive
   and finite draw solid. The offset is kept and not used. */
KIVO_EXPORT void jgraphics_set_dash(t_jgraphics *g, double *dashes, int numdashes, double offset);

/* ---- drawing with the source */
KIVO_EXPORT void jgraphics_fill(t_jgraphics *g);
KIVO_EXPORT void jgraphics_fill_preserve(t_jgraphics *g);
KIVO_EXPORT void jgraphics_fill_with_alpha(t_jgraphics *g, double alpha);
KIVO_EXPORT void jgraphics_fill_preserve_with_alpha(t_jgraphics *g, double alpha);
KIVO_EXPORT void jgraphics_stroke(t_jgraphics *g);
KIVO_EXPORT void jgraphics_stroke_preserve(t_jgraphics *g);
KIVO_EXPORT void jgraphics_stroke_with_alpha(t_jgraphics *g, double alpha);
KIVO_EXPORT void jgraphics_stroke_preserve_with_alpha(t_jgraphics *g, double alpha);
KIVO_EXPORT void jgraphics_paint(t_jgraphics *g);
KIVO_EXPORT void jgraphics_paint_with_alpha(t_jgraphics *g, double alpha);
/* Narrows the clip to the rectangle mapped to pixels, truncated. */
KIVO_EXPORT void jgraphics_clip(t_jgraphics *g, double x, double y, double width, double height);

/* A gradient fill specification, as read from a fill dictionary ("type",
   "color", "color1", "color2", "pt1", "pt2", "angle", "autogradient",
   "proportion"). Points are proportions of the filled rectangle. */
typedef struct _fillspec {
    char gradient;       /* 1 for a gradient, 0 for a plain colour */
    char haspoints;      /* 1 when pt1 and pt2 were given */
    double pt1x, pt1y;
    double pt2x, pt2y;
    double angle;        /* degrees (270 by default) */
    double proportion;   /* where the middle colour lies (0.5 by default) */
    t_jrgba color1;
    t_jrgba color2;
    t_jrgba color;       /* the plain colour */
    double autogradient; /* non-zero: color2 is color1 scaled by it */
} t_fillspec;

/* A solid fill sets its colour as the source and returns null; a gradient
   spec sets a linear gradient over rect as the source and returns it (the
   caller owns that reference). */
KIVO_EXPORT t_jpattern *jgraphics_setfill_fromfillspec(t_jgraphics *g, t_fillspec *spec, t_rect *rect);

/* ---- gradients from colours and proportions of a rectangle */
KIVO_EXPORT void jgraphics_gradient_with_points(void *g, const t_jrgba *color1,
                                                const t_jrgba *color2, const t_rect *rect,
                                                t_jpattern **out, double x1, double y1, double x2,
                                                double y2, double proportion);
/* The angle in degrees. */
KIVO_EXPORT void jgraphics_gradient_setup(void *g, const t_jrgba *color1, const t_jrgba *color2,
                                          const t_rect *rect, t_jpattern **out, double proportion,
                                          double angle);

/* ---- colours */
KIVO_EXPORT void jrgba_set(t_jrgba *color, double red, double green, double blue, double alpha);
KIVO_EXPORT void jrgba_copy(t_jrgba *dest, const t_jrgba *src);
/* 1 when all four channels are exactly equal. */
KIVO_EXPORT long jrgba_compare(const t_jrgba *a, const t_jrgba *b);
KIVO_EXPORT void jgraphics_clip_rgba(t_jrgba *color);
KIVO_EXPORT void jgraphics_jrgba_set_brightness(t_jrgba *color, double amount);
KIVO_EXPORT void jgraphics_jrgba_brighter(t_jrgba *out, const t_jrgba *color, double amount);
KIVO_EXPORT void jgraphics_jrgba_darker(t_jrgba *out, const t_jrgba *color, double amount);
KIVO_EXPORT void jgraphics_jrgba_contrasting(t_jrgba *out, const t_jrgba *color, double amount);
KIVO_EXPORT void jgraphics_jrgba_contrastwith(t_jrgba *out, const t_jrgba *c1, const t_jrgba *c2);
/* c2 composited over c1. */
KIVO_EXPORT void jgraphics_jrgba_overlay(t_jrgba *out, const t_jrgba *c1, const t_jrgba *c2);
KIVO_EXPORT void jgraphics_jrgba_interpolate(t_jrgba *out, const t_jrgba *c1, const t_jrgba *c2,
                                             double proportion);
KIVO_EXPORT void jgraphics_jrgba_gethsb(const t_jrgba *color, double *h, double *s, double *b);
KIVO_EXPORT void jgraphics_jrgba_fromhsb(t_jrgba *out, double h, double s, double b, double a);

/* ---- image surfaces */
/* A cleared surface; a size of 0 is taken as 1. Null for sizes beyond
   the bound or without memory. */
KIVO_EXPORT t_jsurface *jgraphics_image_surface_create(t_jgraphics_format format, long width,
                                                       long height);
/* Over the caller's pixels (not copied); freefun(freearg) runs when the
   image is finally released. */
KIVO_EXPORT t_jsurface *jgraphics_image_surface_create_for_data(unsigned char *data,
                                                                t_jgraphics_format format,
                                                                long width, long height,
                                                                long stride, method freefun,
                                                                void *freearg);
/* The same, premultiplying ARGB pixels in place first. */
KIVO_EXPORT t_jsurface *jgraphics_image_surface_create_for_data_premult(
    unsigned char *data, t_jgraphics_format format, long width, long height, long stride,
    method freefun, void *freearg);
KIVO_EXPORT t_jsurface *jgraphics_image_surface_create_from_file(const char *filename, short path);
/* Shared through the image cache by file name and path. */
KIVO_EXPORT t_jsurface *jgraphics_image_surface_create_referenced(const char *filename, short path);
KIVO_EXPORT t_jsurface *jgraphics_image_surface_create_from_filedata(const void *data,
                                                                     unsigned long datalen);
KIVO_EXPORT t_jsurface *jgraphics_image_surface_create_from_resource(const void *moduleRef,
                                                                     const char *resname);
KIVO_EXPORT long jgraphics_get_resource_data(const void *moduleRef, const char *resname,
                                             long extcount, t_atom *exts, void **data,
                                             unsigned long *datasize);
/* Base64 image text (PNG or JPEG file bytes); text that is not an image
   gives the Missing Image picture; no text gives null. */
KIVO_INTERNAL t_jsurface *jgraphics_image_surface_create_from_base64(const char *text,
                                                                     long length);
KIVO_EXPORT t_jsurface *jgraphics_surface_reference(t_jsurface *surface);
KIVO_EXPORT void jgraphics_surface_destroy(t_jsurface *surface);
KIVO_EXPORT long jgraphics_image_surface_get_width(t_jsurface *surface);
KIVO_EXPORT long jgraphics_image_surface_get_height(t_jsurface *surface);
KIVO_EXPORT void jgraphics_image_surface_set_pixel(t_jsurface *surface, long x, long y,
                                                   t_jrgba color);
KIVO_EXPORT void jgraphics_image_surface_get_pixel(t_jsurface *surface, long x, long y,
                                                   t_jrgba *color);
/* One lock at a time; a new lock releases the previous one. */
KIVO_EXPORT unsigned char *jgraphics_image_surface_lockpixels(t_jsurface *surface, long x,
                                                              long y, long width, long height,
                                                              long *linestride,
                                                              long *pixelstride);
KIVO_EXPORT const unsigned char *jgraphics_image_surface_lockpixels_readonly(
    t_jsurface *surface, long x, long y, long width, long height, long *linestride,
    long *pixelstride);
KIVO_EXPORT void jgraphics_image_surface_unlockpixels(t_jsurface *surface, unsigned char *data);
KIVO_EXPORT void jgraphics_image_surface_unlockpixels_readonly(t_jsurface *surface,
                                                               const unsigned char *data);
KIVO_EXPORT void jgraphics_image_surface_clear(t_jsurface *surface, long x, long y, long width,
                                               long height);
/* *path (when given) receives the area the moved copy did not cover. */
KIVO_EXPORT void jgraphics_image_surface_scroll(t_jsurface *surface, long x, long y, long width,
                                                long height, long dx, long dy, t_jpath **path);
KIVO_EXPORT void jgraphics_surface_set_device_offset(t_jsurface *surface, double x_offset,
                                                     double y_offset);
KIVO_EXPORT void jgraphics_surface_get_device_offset(t_jsurface *surface, double *x_offset,
                                                     double *y_offset);
/* Halves round upward. */
KIVO_EXPORT long jgraphics_round(double d);
KIVO_EXPORT long jgraphics_image_file_supported(const char *filename);
KIVO_EXPORT void jgraphics_image_surface_draw(t_jgraphics *g, t_jsurface *surface, t_rect srcRect,
                                              t_rect destRect);
KIVO_EXPORT void jgraphics_image_surface_draw_fast(t_jgraphics *g, t_jsurface *surface);
/* 0, or -1 when the surface is invalid or the file cannot be written. */
KIVO_EXPORT long jgraphics_image_surface_writepng(t_jsurface *surface, const char *filename,
                                                  short path, long dpi);
KIVO_EXPORT long jgraphics_image_surface_writejpeg(t_jsurface *surface, const char *filename,
                                                   short path);
/* *data receives a block (sysmem_freeptr); size 0 for an unknown format. */
KIVO_EXPORT void jgraphics_write_image_surface_to_filedata(t_jsurface *surface,
                                                           t_jgraphics_fileformat fmt,
                                                           void **data, long *size);
/* Base64 image text, NUL-terminated; *size counts the NUL. */
KIVO_INTERNAL void jgraphics_write_image_surface_to_base64(t_jsurface *surface,
                                                           t_jgraphics_fileformat fmt,
                                                           char **base64, long *size);

/* ---- fonts */
typedef enum {
    JGRAPHICS_FONT_SLANT_NORMAL = 0,
    JGRAPHICS_FONT_SLANT_ITALIC = 1
} t_jgraphics_font_slant;

typedef enum {
    JGRAPHICS_FONT_WEIGHT_NORMAL = 0,
    JGRAPHICS_FONT_WEIGHT_BOLD = 1
} t_jgraphics_font_weight;

/* Justification bits of jtextlayout_set (only the low seven are used). */
typedef enum {
    JGRAPHICS_TEXT_JUSTIFICATION_LEFT = 1,
    JGRAPHICS_TEXT_JUSTIFICATION_RIGHT = 2,
    JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED = 4,
    JGRAPHICS_TEXT_JUSTIFICATION_TOP = 8,
    JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM = 16,
    JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED = 32,
    JGRAPHICS_TEXT_JUSTIFICATION_HJUSTIFIED = 64,
    JGRAPHICS_TEXT_JUSTIFICATION_CENTERED = 36
} t_jgraphics_text_justification;

/* Layout flags of jtextlayout_set. */
typedef enum {
    JGRAPHICS_TEXTLAYOUT_NOWRAP = 1,     /* one line, cut at the width */
    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS = 3 /* one line, the cut marked with an ellipsis */
} t_jgraphics_textlayout_flags;

typedef struct _jgraphics_font_extents {
    double ascent;
    double descent;
    double height;             /* ascent + descent */
    double greatest_x_advance; /* always 0 */
    double greatest_y_advance; /* always 0 */
} t_jgraphics_font_extents;

/* One reference; null when no typeface at all can be made. Any non-zero
   slant or weight means italic or bold. */
KIVO_EXPORT t_jfont *jfont_create(const char *family, t_jgraphics_font_slant slant,
                                  t_jgraphics_font_weight weight, double size);
/* "Courier" when the number names no font. */
KIVO_EXPORT t_jfont *jfont_create_from_kivofont(short number, short size);
KIVO_EXPORT t_jfont *jfont_reference(t_jfont *font);
/* Null is ignored. */
KIVO_EXPORT void jfont_destroy(t_jfont *font);
KIVO_EXPORT long jfont_isequalto(t_jfont *a, t_jfont *b);
KIVO_EXPORT void jfont_set_family(t_jfont *font, t_symbol *family);
/* The family asked for (the empty symbol for null). */
KIVO_EXPORT t_symbol *jfont_get_family(t_jfont *font);
/* The setters take exactly 1 as italic or bold; other values mean normal. */
KIVO_EXPORT void jfont_set_slant(t_jfont *font, t_jgraphics_font_slant slant);
KIVO_EXPORT long jfont_get_slant(t_jfont *font);
KIVO_EXPORT void jfont_set_weight(t_jfont *font, t_jgraphics_font_weight weight);
KIVO_EXPORT long jfont_get_weight(t_jfont *font);
KIVO_EXPORT void jfont_set_underline(t_jfont *font, long underline);
KIVO_EXPORT long jfont_get_underline(t_jfont *font);
KIVO_EXPORT double jfont_get_font_size(t_jfont *font);
KIVO_EXPORT void jfont_set_font_size(t_jfont *font, double size);
KIVO_EXPORT void jfont_extents(t_jfont *font, t_jgraphics_font_extents *extents);
/* height: the font's full height; width: the whole string on one line.
   Null pointers are skipped. */
KIVO_EXPORT void jfont_text_measure(t_jfont *font, const char *utf8, double *width,
                                    double *height);
/* The text wrapped at wrapwidth, measured as jtextlayout_measuretext does. */
KIVO_EXPORT void jfont_text_measuretext_wrapped(t_jfont *font, const char *utf8,
                                                double wrapwidth, long includeblanks,
                                                double *width, double *height,
                                                long *numlines);
KIVO_EXPORT void jfont_get_em_dimensions(t_jfont *font, double *width, double *height);
/* Full height over character height (the em size); 1.0 without a font. */
KIVO_EXPORT double jfont_get_heighttocharheightratio(t_jfont *font);
KIVO_EXPORT void jfont_copy_juce_default_fontname(char *buf, long size);
/* A null buffer fills the cached name; otherwise copies it (128 bytes). */
KIVO_EXPORT void jfont_copy_juce_platform_fontname(char *buf, long size);
KIVO_EXPORT long jgraphics_fontname_hasglyph(const char *name, long character);
/* The process-wide font scale (1.0). */
KIVO_EXPORT double jgraphics_getfontscale(void);

/* ---- text on a context (the state's font) */
KIVO_EXPORT void jgraphics_select_font_face(t_jgraphics *g, const char *family,
                                            t_jgraphics_font_slant slant,
                                            t_jgraphics_font_weight weight);
KIVO_EXPORT void jgraphics_select_jfont(t_jgraphics *g, t_jfont *font);
KIVO_EXPORT void jgraphics_set_font_size(t_jgraphics *g, double size);
KIVO_EXPORT void jgraphics_set_underline(t_jgraphics *g, long underline);
KIVO_EXPORT void jgraphics_font_extents(t_jgraphics *g, t_jgraphics_font_extents *extents);
KIVO_EXPORT void jgraphics_text_measure(t_jgraphics *g, const char *utf8, double *width,
                                        double *height);
KIVO_EXPORT void jgraphics_text_measuretext_wrapped(t_jgraphics *g, const char *utf8,
                                                    double wrapwidth, long includeblanks,
                                                    double *width, double *height,
                                                    long *numlines);
/* Draws at the current point and moves it past the text. */
KIVO_EXPORT void jgraphics_show_text(t_jgraphics *g, const char *utf8);
/* Adds the glyph outlines to the current path and moves past the text. */
KIVO_EXPORT void jgraphics_text_path(t_jgraphics *g, const char *utf8);

/* ---- text-rendering switches (process-wide) */
KIVO_EXPORT long jgraphics_getnativetextrendering(void);
KIVO_EXPORT void jgraphics_setnativetextrendering(long on);
KIVO_EXPORT long jgraphics_system_canantialiastexttotransparentbg(void);
KIVO_EXPORT void jgraphics_setdebugrepaints(long on);
KIVO_EXPORT void jgraphics_setcoalescerepaintrectangles(long on);
KIVO_EXPORT void jgraphics_settriggerrepaintsfrommainthread(long on);
KIVO_EXPORT double jgraphics_getmaxcharheightforsubpixelantialiasing(void);
KIVO_EXPORT void jgraphics_setmaxcharheightforsubpixelantialiasing(double height);

/* ---- text layouts */
KIVO_EXPORT t_jtextlayout *jtextlayout_create(void);
/* The same; both arguments are unused. */
KIVO_EXPORT t_jtextlayout *jtextlayout_withbgcolor(t_jgraphics *g, const t_jrgba *bgcolor);
KIVO_EXPORT void jtextlayout_destroy(t_jtextlayout *layout);
/* Lays the text out in the rectangle; a width or height of exactly 0
   leaves the layout empty. */
KIVO_EXPORT void jtextlayout_set(t_jtextlayout *layout, const char *utf8, t_jfont *font,
                                 double x, double y, double width, double height,
                                 t_jgraphics_text_justification justification,
                                 t_jgraphics_textlayout_flags flags);
/* One line, baseline at y = 0, from x = 0, no width limit. */
KIVO_EXPORT void jtextlayout_settext(t_jtextlayout *layout, const char *utf8, t_jfont *font);
KIVO_EXPORT void jtextlayout_settextcolor(t_jtextlayout *layout, const t_jrgba *color);
KIVO_EXPORT void jtextlayout_draw(t_jtextlayout *layout, t_jgraphics *g);
/* The bounding box of glyphs startindex ... startindex + numchars - 1
   (numchars -1: to the end); blanks count only with includeblanks. The
   line count is that of the whole layout (0 when empty). */
KIVO_EXPORT void jtextlayout_measuretext(t_jtextlayout *layout, long startindex, long numchars,
                                         long includeblanks, double *width, double *height,
                                         long *numlines);
KIVO_EXPORT long jtextlayout_getnumchars(t_jtextlayout *layout);
/* 0, or -1 for a null argument or an index out of range. */
KIVO_EXPORT long jtextlayout_getcharbox(t_jtextlayout *layout, long index, t_rect *box);
KIVO_EXPORT long jtextlayout_getchar(t_jtextlayout *layout, long index, long *ch);
/* The glyph outlines (an empty path for a null layout). */
KIVO_EXPORT t_jpath *jtextlayout_createpath(t_jtextlayout *layout);

/* ---- legacy font numbers */
KIVO_EXPORT void fontinfo_init(void);
/* Enters (number, name); the first argument is not used. */
KIVO_EXPORT void fontinfo_add(void *unused, long number, t_symbol *name);
/* The name stored for the number; else the system's classic font of that
   number; else "Arial". */
KIVO_EXPORT t_symbol *fontinfo_getname(short number);
/* The system's classic font of that number: the empty symbol here. */
KIVO_EXPORT t_symbol *fontinfo_getname_altura(unsigned number);
/* The number stored for the name (any case); -1 when none. */
KIVO_EXPORT long fontinfo_getnumber(t_symbol *name);
/* The size times the import font scale (1.0). */
KIVO_EXPORT double fontinfo_getsize(long size);
KIVO_EXPORT long fontinfo_getencoding(void);
KIVO_EXPORT long fontinfo_makefile(void);
KIVO_EXPORT long fontinfo_makecode(void);
KIVO_EXPORT long fontinfo_prefcheckencoding(void);
/* Text in a system encoding (a script code: 0 Mac Roman, ...) to UTF-8;
   *out receives a block (sysmem_freeptr). 0, or the converter's error. */
KIVO_EXPORT long fontinfo_convert(t_object *x, const char *text, long length, long encoding,
                                  char **out);
KIVO_EXPORT long fontinfo_reconvert(t_object *x, const char *utf8, long length, long encoding,
                                    char **out);
KIVO_EXPORT void fontinfo_reconverthandle(t_object *x, t_handle h, long encoding);
KIVO_EXPORT t_symbol *fontinfo_lowersym(t_symbol *s);

/* ---- font-name map */
/* The substitute of the first entry for name (*found 1), else name (*found 0). */
KIVO_EXPORT t_symbol *fontmap_getmapping(t_symbol *name, char *found);

/* ---- colour attributes, box fonts and other helpers */
KIVO_EXPORT t_kivo_err jgraphics_attr_setrgba(t_object *x, t_object *attr, long argc, t_atom *argv);
KIVO_EXPORT t_kivo_err jgraphics_attr_setrgb_alias(t_object *x, t_object *attr, long argc,
                                                   t_atom *argv);
KIVO_EXPORT t_kivo_err object_attr_getjrgba(void *ob, t_symbol *s, t_jrgba *c);
KIVO_EXPORT t_kivo_err object_attr_setjrgba(void *ob, t_symbol *s, t_jrgba *c);
KIVO_EXPORT void jrgba_to_atoms(const t_jrgba *c, t_atom *argv);
/* -1 with fewer than three atoms. */
KIVO_EXPORT t_kivo_err atoms_to_jrgba(long argc, t_atom *argv, t_jrgba *c);
/* Returns the slant. */
KIVO_EXPORT long jbox_fontface_to_weight_slant(t_object *box, long *weight, long *slant);
KIVO_EXPORT long jbox_get_font_weight(t_object *box);
KIVO_EXPORT long jbox_get_font_slant(t_object *box);
KIVO_EXPORT t_jfont *jbox_createfont(t_object *box);
/* *fonts receives a block of symbols (sysmem_freeptr). */
KIVO_EXPORT long jfont_getfontlist(long *count, t_symbol ***fonts);
KIVO_EXPORT long jfont_isfixedwidth(const char *name);
KIVO_EXPORT const char *jfont_get_default_fixedwidth_name(void);
/* A fixed table of 34 type codes; *alloc is 0 (do not free it). */
KIVO_EXPORT void jgraphics_getfiletypes(void *dummy, short *count, t_fourcc **typelist,
                                        char *alloc);

KIVO_END_C

#endif
