/*
 * Seams to later layers: the reader, showing, the load-time queue and box
 * redraws define the real ones; these keep a patcher without them whole.
 *
 * Weak definitions, in a source of their own: one that also held a real
 * definition would refuse the second.
 */
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"

extern "C" {

// Made for a legacy instance message whose class cannot be created; the
// reader supplies the real placeholder box.
__attribute__((weak)) t_object *jpatcher_placeholder_box(t_jpatcher *, t_symbol *, t_dictionary *) {
    return nullptr;
}

__attribute__((weak)) void jpatcher_fromdictionary(t_jpatcher *, t_dictionary *) {}
__attribute__((weak)) void jpatcher_show_hook(t_jpatcher *) {}
__attribute__((weak)) void jpatcher_redraw_boxes_hook(t_jpatcher *) {}
__attribute__((weak)) void jpatcher_notify_views(t_jpatcher *, t_symbol *) {}
__attribute__((weak)) void jpatcher_notify_lines(t_jpatcher *, t_symbol *) {}
__attribute__((weak)) long jpatcher_getdirty(t_jpatcher *) { return 0; }

} // extern "C"
