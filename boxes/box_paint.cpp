/*
 * Helpers of the box classes' "paint" methods (see box_paint_internal.h).
 *
 * Main thread only.
 */
#include "boxes/box_paint_internal.h"

#include <cmath>

#include "boxes/boxes_hooks.h"
#include "kernel/interned.h"
#include "kivo/jaccess.h"
#include "kivo/jmenu.h"

extern "C" {

t_kivo_err box_paint_rect(t_jbox *b, t_object *view, t_rect *out) {
    if (!b || !out) return -1;
    const bool presenting = b->b_presentation && view && patcherview_get_presentation(view);
    const t_rect &r = presenting ? b->b_presentation_rect : b->b_patching_rect;
    // A box squeezed to nothing, or sized from a damaged file, paints
    // nothing rather than handing the context a size it cannot use.
    if (!std::isfinite(r.width) || !std::isfinite(r.height) || r.width <= 0 || r.height <= 0) return -1;
    *out = t_rect{0, 0, r.width, r.height};
    return 0;
}

void box_bogus_colors(t_jrgba *first, t_jrgba *second) {
    t_jrgba on = {1, 0, 0, 1};
    t_jrgba off = on;
    // The colour table leaves the second alone for a one-colour entry, and
    // both alone for an unknown name: the defaults above stay.
    if (jcolor_getcolor(KSYM("object_bogus_color"), &on, nullptr) == 0) {
        off = on;
        jcolor_getcolor(KSYM("object_bogus_color"), nullptr, &off);
    }
    if (first) *first = on;
    if (second) *second = off;
}

} // extern "C"
