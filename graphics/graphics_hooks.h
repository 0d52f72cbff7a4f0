/*
 * What the drawing layer (graphics/) asks of the layers above it: the
 * boxes it draws for and the views that show them (cursors, the pointer's
 * position over a box, a box's font, colour and redraw).
 *
 * Every member is filled once at start-up by the folder named at it (in
 * its <folder>_register_hooks), before any initialiser runs, and never
 * changed after. Where only the lower layers are linked the members stay
 * null, and graphics/ behaves as described at each of them. The toolkit
 * (ui/) reads the same members.
 *
 * Used by: graphics/, ui/ (read), the folders that fill it. Main thread.
 */
#ifndef KIVO_GRAPHICS_GRAPHICS_HOOKS_H
#define KIVO_GRAPHICS_GRAPHICS_HOOKS_H

#include "kivo/kivo.h"
#include "kivo/jtypes.h"

KIVO_BEGIN_C

typedef struct _graphics_hooks {
    /* ---- boxes (filled by boxes/, boxes_register_hooks) */
    /* Non-zero when the attribute still holds its default. Null: 0, every
       fill attribute is saved. */
    long (*box_isdefaultattribute)(t_object *box, t_symbol *attrname);
    /* A box's font name and size. Null: null and 0 (the callers then take
       "Arial" and the font's own default size). */
    t_symbol *(*box_fontname)(t_object *box);
    double (*box_fontsize)(t_object *box);
    /* Asks a box to be drawn again. Null: nothing is redrawn. */
    void (*box_redraw)(t_object *box);

    /* ---- patchers and their views (filled by patcher/) */
    /* The first view of a patcher and the view after a view. Null: null
       (the patcher has no view). */
    t_object *(*patcher_firstview)(t_object *patcher);
    t_object *(*view_next)(t_object *view);
    /* A point of a view's canvas in screen coordinates. Null: *sx and *sy
       are left as the caller set them. */
    void (*view_canvas_to_screen)(t_object *view, double x, double y, double *sx, double *sy);
    /* A box's rectangle in a view (patching or presentation). Null: the
       rectangle is left as the caller set it, and non-zero comes back. */
    t_kivo_err (*box_rect_for_view)(t_object *box, t_object *view, t_rect *r);
    /* The colour an object's colour attribute holds. Null: non-zero, and
       the colour is left as the caller set it. */
    t_kivo_err (*attr_getcolor)(t_object *o, t_symbol *attrname, t_jrgba *c);
    /* The colour of the legacy box palette's entry (1 to 16). Null: the
       colour is left as the caller set it. */
    void (*boxcolor_index)(long index, t_jrgba *c);
} t_graphics_hooks;

KIVO_INTERNAL extern t_graphics_hooks g_graphics_hooks;

KIVO_END_C

#endif
