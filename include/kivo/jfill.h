/*
 * Fill attributes: object attributes whose value is a fill dictionary, a
 * solid colour or a two-colour linear gradient. These helpers set a
 * context's source from such an attribute and read its colour at a
 * position along the gradient.
 *
 * Main thread only (the attribute is read under the object's attribute
 * lock).
 */
#ifndef KIVO_JFILL_H
#define KIVO_JFILL_H

#include "kivo/jgraphics.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the source from the attribute's fill over rect. A gradient returns
   the new pattern (the caller destroys it); a solid colour returns null.
   An attribute without a value fills solid opaque black. */
KIVO_EXPORT t_jpattern *jgraphics_attr_setfill(t_object *x, t_jgraphics *g, t_symbol *attrname,
                                               t_rect *rect);
/* The same after applying the modifiers of the dictionary ("darker",
   "brighter", "contrasting", "contrastwith", "interpolated" with
   "proportion", "overlay", "withalpha"). */
KIVO_EXPORT t_jpattern *jgraphics_attr_setfill_transformed(t_object *x, t_jgraphics *g,
                                                           t_symbol *attrname, t_rect *rect,
                                                           t_dictionary *modifiers);
/* Fills rect with the attribute's fill; the context is left as it was. */
KIVO_EXPORT void jgraphics_attr_fillrect(t_object *x, t_jgraphics *g, t_symbol *attrname,
                                         t_rect *rect);
/* The colour of the attribute's fill at position 0..1 along its gradient
   (its colour when solid). Returns 0. */
KIVO_EXPORT long object_attr_getfillcolor_atposition(t_object *x, const char *attrname,
                                                     t_jrgba *out, double position);

#ifdef __cplusplus
}
#endif

#endif
