/*
 * Box layers: off-screen images that a box paints once and then only
 * copies to the screen until something invalidates them. There is one
 * layer per name, box and view; each view keeps its own at its own zoom.
 *
 * The usual paint method of a box class:
 *
 *     t_jgraphics *lg = jbox_start_layer(box, view, name, w, h);
 *     if (lg) { draw into lg in box units; jbox_end_layer(box, view, name); }
 *     jbox_paint_layer(box, view, name, 0, 0);
 *
 * Every call answers -1 (or null) for a null box, view or name, and for a
 * box the view does not show. Ownership: the view owns its layers and
 * frees them with the box's component; the context jbox_start_layer hands
 * out is closed by jbox_end_layer, never by the caller.
 *
 * Main thread only.
 */
#ifndef KIVO_JBOXLAYER_H
#define KIVO_JBOXLAYER_H

#include "kivo/jgraphics.h"
#include "kivo/object.h"

KIVO_BEGIN_C

/* A context for drawing the layer, in box units; null when the cached
   image is still valid (nothing to draw) or none could be made. A width
   or height of 0 means the box's own for the view. Images are limited in
   pixel size: beyond the limit a layer is drawn at a lower resolution and
   stretched, never allocated in full. */
KIVO_EXPORT t_jgraphics *jbox_start_layer(t_object *box, t_object *view, t_symbol *name, double width,
                                          double height);
/* Closes the context of the last successful start: 0, or -1 when there is
   no such layer or no open context. */
KIVO_EXPORT t_kivo_err jbox_end_layer(t_object *box, t_object *view, t_symbol *name);
/* Copies the layer into the view's current drawing context with its top
   left corner at (x, y) box units: 0, or -1 without layer, image or current
   context. */
KIVO_EXPORT t_kivo_err jbox_paint_layer(t_object *box, t_object *view, t_symbol *name, double x, double y);
/* Makes the next start redraw: in one view, or in every view of the box's
   patcher when view is null; a null name means every layer of the box.
   The last view's answer (0, or -1 where the box has no component); 0 when
   no view was reached. */
KIVO_EXPORT t_kivo_err jbox_invalidate_layer(t_object *box, t_object *view, t_symbol *name);
/* Frees the layer, in one view or (view null) in every view; the last
   view's answer. */
KIVO_EXPORT t_kivo_err jbox_remove_layer(t_object *box, t_object *view, t_symbol *name);

KIVO_END_C

#endif
