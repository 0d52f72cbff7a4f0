/*
 * The "sketch" class family: the offscreen OpenGL drawing object, its
 * image class and its two stroke classes, and the B-spline curves the
 * strokes are sampled from.
 *
 * Used by: kernel/obexinit.cpp, graphics/sketch*.cpp, tests.
 */
#ifndef KIVO_GRAPHICS_SKETCH_INTERNAL_H
#define KIVO_GRAPHICS_SKETCH_INTERNAL_H

#include "kivo/object.h"
#include "kivo/sketch.h"

KIVO_BEGIN_C

/* Makes and registers "sketch", "sketch_image", "sketch_stroke_line" and
   "sketch_stroke_basic2d" in "nobox" (once). */
KIVO_INTERNAL void sketch_init(void);
KIVO_INTERNAL void sketch_image_init(void);
KIVO_INTERNAL void sketch_stroke_line_init(void);
KIVO_INTERNAL void sketch_stroke_basic2d_init(void);

/* The classes, for class checks between the family's members. */
KIVO_INTERNAL t_class *sketch_class(void);
KIVO_INTERNAL t_class *sketch_image_class(void);

/* ---- B-spline curves with any number of value dimensions */
typedef struct _spline_curve_point {
    long count;
    double *values;
} t_spline_curve_point;

typedef struct _spline_curve {
    long flags; /* bit 0: closed */
    long dimensions;
    t_atom_long *order; /* per dimension; 0 or below: constant */
    long npoints;
    long capacity;
    t_spline_curve_point **points;
} t_spline_curve;

typedef struct _spline_curve_eval_dim {
    long capacity;
    long count;
    double *values;
} t_spline_curve_eval_dim;

typedef struct _spline_curve_eval {
    long dimensions;
    t_spline_curve_eval_dim *dims;
} t_spline_curve_eval;

KIVO_INTERNAL t_spline_curve_point *spline_curve_point_new(long count,
                                                          const t_spline_curve_point *tmpl);
KIVO_INTERNAL void spline_curve_point_free(t_spline_curve_point *p);
KIVO_INTERNAL t_spline_curve *spline_curve_new(long dimensions, t_atom_long order);
KIVO_INTERNAL void spline_curve_free(t_spline_curve *c);
/* Appends a copy of the point; 0, or -1 without memory. */
KIVO_INTERNAL long spline_curve_append(t_spline_curve *c, const t_spline_curve_point *p);
KIVO_INTERNAL t_spline_curve_eval *spline_curve_evaluate(t_spline_curve *c, long segments);
KIVO_INTERNAL void spline_curve_eval_free(t_spline_curve_eval *e);
/* Samples a B-spline of degree k over n + 1 control values P and knots T
   into out (room for (n + 2k + 2) × (segments + 1) values); the count. */
KIVO_INTERNAL long bspl_to_points(long k, long n, const double *P, const double *T, long segments,
                                  double *out);

KIVO_END_C

#endif
