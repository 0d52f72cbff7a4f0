/*
 * Images of a patcher view: of a canvas area at a zoom, of one box, and
 * of a patcher for export as a PNG file.
 *
 * Every function answers a new image surface that the caller frees
 * (jgraphics_surface_destroy), or null when there is nothing to render.
 * The view's zoom, scroll position and selection are the same before and
 * after every call.
 *
 * May include: kivo/ (C interface). Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_IMAGES_H
#define KIVO_PATCHERVIEW_IMAGES_H

#include "kivo/export.h"
#include "kivo/jgraphics.h"
#include "kivo/object.h"

KIVO_BEGIN_C

/* The canvas at `zoom`: the area `rect` (canvas units) when it has a
   positive width and height, else the whole content. Null without a
   canvas, for a zoom that is not positive, or when nothing is drawn. */
KIVO_INTERNAL t_jsurface *patcherview_dogetimage_ex(t_object *view, t_rect *rect, double zoom,
                                                    long hideUnselected, long noFade);

/* The image for an export at `dpi` (below 1: the "export_dpi"
   preference), one pixel per canvas unit for every 72 dpi. An empty rect
   takes the span of `boxes` (count > 0), else of the selected boxes, else
   the whole patcher. A resolution below 72 dpi, or an image larger than
   the canvas can make, posts an error and answers null. */
KIVO_INTERNAL t_jsurface *patcherview_getexportimagesurface_ex(t_object *view, long dpi, long count,
                                                               t_atom *boxes, long hideUnselected,
                                                               long noFade, t_rect rect);

/* Writes the export image of the view as a PNG file that records `dpi`
   (0 or less: the preference): to `name` (a full or relative path name,
   whose file need not exist) or, when name is null or empty, to the file
   the save dialog asks for. The file is replaced only once the whole image
   is written. 0 when written or when there was nothing to write (an
   empty patcher, a cancelled dialog); a negative code after an error
   (a resolution below 72 dpi, an area outside the patcher, an image
   too large to draw, a file that cannot be written), which has been
   posted. */
KIVO_INTERNAL t_kivo_err patcherview_doexportimage(t_object *view, t_symbol *name, long dpi, t_rect rect);

/* Adds "getimage", "getzoomedimage" and "getboximage" to the view class. */
KIVO_INTERNAL void patcherview_images_addmethods(t_class *c);

KIVO_END_C

#endif
