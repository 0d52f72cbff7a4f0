/*
 * Fills the settings, drawing, toolkit and kernel hook tables with box functions, so those layers
 * reach boxes through the tables. boxes_register_hooks must run at start-up, before any of them
 * calls a hook; until then their box hooks stay as they were.
 */
#include "boxes/boxes_init.h"

#include "boxes/jbox_internal.h"
#include "graphics/graphics_hooks.h"
#include "kivo/jbox.h"
#include "prefs/prefs_hooks.h"
#include "ui/ui_hooks.h"
#include "kernel/kernel_hooks.h"
#include "boxes/boxes_hooks.h"

// Zeroed, so every hook is null until app/ fills it.
t_boxes_hooks g_boxes_hooks = {};

namespace {

// Settings, drawing and toolkit: what they ask of boxes.
long box_patcher(t_object *x, t_object **patcher) {
    t_jbox *b = jbox_cast(x);
    // Not a box: answers 0 and leaves *patcher unwritten.
    if (!b) return 0;
    // A null out-pointer only asks whether x is a box.
    if (patcher) *patcher = b->b_patcher;
    return 1;
}

void box_redraw(t_object *box) { jbox_redraw(reinterpret_cast<t_jbox *>(box)); }

} // namespace

void boxes_register_hooks(void) {
    g_prefs_hooks.box_patcher = box_patcher;
    g_prefs_hooks.class_is_box = class_is_jbox;
    g_graphics_hooks.box_isdefaultattribute = jbox_isdefaultattribute;
    g_graphics_hooks.box_fontname = jbox_get_fontname;
    g_graphics_hooks.box_fontsize = jbox_get_fontsize;
    g_graphics_hooks.box_redraw = box_redraw;
    g_ui_hooks.box_cast = jbox_cast;
    g_ui_hooks.box_patching_rect = jbox_get_patching_rect;
    g_ui_hooks.box_presentation = jbox_get_presentation;
    g_ui_hooks.box_validaterects = jbox_validaterects;
    // The kernel: walking a patcher's boxes.
    g_kernel_hooks.box_nextobject = &jbox_get_nextobject;
}
