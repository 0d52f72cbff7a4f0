#include "patcherview/patcherview_init.h"

#include "boxes/boxes_edit_hooks.h"
#include "patcher/patcher_edit_hooks.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/images.h"

void patcherview_register_hooks(void) {
    // A box's selection in a view, and a view's image.
    g_boxes_edit_hooks.is_selected_in_view = jbox_is_selected_in_view;
    g_patcher_edit_hooks.exportimage = patcherview_doexportimage;
}
