/*
 * SVG images: vector drawings parsed from SVG text, drawn into a context
 * at their own size or fitted into a rectangle, and recoloured by a colour
 * remapping that makes a new image.
 *
 * Made and drawn on the main thread; jsvg_destroy may be called from any
 * thread.
 */
#ifndef KIVO_JSVG_H
#define KIVO_JSVG_H

#include "kivo/jgraphics.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _jsvg t_jsvg;
typedef struct _jsvg_remap t_jsvg_remap;

/* Null when the file cannot be read or holds no SVG document. */
KIVO_EXPORT t_jsvg *jsvg_create_from_file(const char *filename, short path);
/* Null when the text has no document element. */
KIVO_EXPORT t_jsvg *jsvg_create_from_xmlstring(const char *xml);
/* The bundle's resource of that name with the extension "svg". */
KIVO_EXPORT t_jsvg *jsvg_create_from_resource(const void *moduleRef, const char *resname);
/* The image of the named file along the search path, loaded once and kept
   for the whole run; *out is left alone when there is none. */
KIVO_EXPORT void jsvg_load_cached(t_symbol *name, t_jsvg **out);
/* The right and bottom edges of the drawing (0 for nothing). */
KIVO_EXPORT void jsvg_get_size(t_jsvg *svg, double *width, double *height);
/* Draws at the context's current transform. */
KIVO_EXPORT void jsvg_render(t_jsvg *svg, t_jgraphics *g);
/* Draws scaled to fit rect, keeping the aspect ratio, centred. flags is
   not read. */
KIVO_EXPORT void jgraphics_draw_jsvg(t_jgraphics *g, t_jsvg *svg, t_rect *rect, long flags,
                                     double opacity);
KIVO_EXPORT void jsvg_destroy(t_jsvg *svg);

/* The remapping refers to svg's drawing, which must outlive it. */
KIVO_EXPORT t_jsvg_remap *jsvg_remap_create(t_jsvg *svg);
/* Maps the exact 8-bit colour src to the solid colour dst. */
KIVO_EXPORT void jsvg_remap_addcolor(t_jsvg_remap *remap, t_jrgba *src, t_jrgba *dst);
/* A recoloured copy in a new image (*out, freed with jsvg_destroy); the
   result is its drawing, or null. */
KIVO_EXPORT void *jsvg_remap_perform(t_jsvg_remap *remap, t_jsvg **out);
KIVO_EXPORT void jsvg_remap_destroy(t_jsvg_remap *remap);

#ifdef __cplusplus
}
#endif

#endif
