/*
 * What the box classes' "paint" methods share: the rectangle a box is
 * painted in for a view, and the colours of a box that stands in for an
 * object that could not be made.
 *
 * A class's "paint" draws only the box's own content, in box coordinates
 * (origin at the box's top left), into the view's current context; the
 * box component draws the frame, inlets, outlets, selection and text.
 *
 * Used by: boxes/ (object box, inlet and outlet boxes, placeholders).
 * Main thread only.
 */
#ifndef KIVO_BOXES_BOX_PAINT_INTERNAL_H
#define KIVO_BOXES_BOX_PAINT_INTERNAL_H

#include "kivo/jbox.h"
#include "kivo/jgraphics.h"

KIVO_BEGIN_C

/* The box's rectangle for the view moved to (0, 0): its presentation
   rectangle when the box is in the presentation and the view presents,
   else its patching rectangle. 0, or -1 (and *out untouched) for a null
   argument or a size that is not positive and finite: nothing to paint. */
KIVO_INTERNAL t_kivo_err box_paint_rect(t_jbox *b, t_object *view, t_rect *out);
/* The two colours of the named colour "object_bogus_color": *first the
   fill, *second the accents. A named colour without a second gives the
   first for both; without the named colour, opaque red for both. Either
   pointer may be null. */
KIVO_INTERNAL void box_bogus_colors(t_jrgba *first, t_jrgba *second);

KIVO_END_C

#endif
