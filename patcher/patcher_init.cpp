/*
 * Fills the hook tables of the files, prefs, graphics, ui, kernel and console layers with
 * patcher-model functions, so those layers reach patchers, boxes and views only through function
 * pointers and never include patcher code. The one local helper gives prefs the address of the
 * style field inside a patcher record, so a style name is read and written in place.
 */
#include "patcher/patcher_init.h"

#include "files/files_hooks.h"
#include "patcher/patcher_queries.h"
#include "graphics/graphics_hooks.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "prefs/prefs_hooks.h"
#include "ui/ui_hooks.h"
#include "console/console_hooks.h"
#include "kernel/kernel_hooks.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_services.h"

namespace {
// Styles keep a patcher's style name in its record.
t_symbol **patcher_stylefield(t_object *p) { return &reinterpret_cast<t_jpatcher *>(p)->style; }
} // namespace

void patcher_register_hooks(void) {
    g_files_hooks.setobexprototype = jpatcher_setobexprototype;
    // Settings, drawing and toolkit: what they ask of patchers and views.
    g_prefs_hooks.patcher_parent = jpatcher_get_parentpatcher;
    g_prefs_hooks.patcher_overriddenprototype = jpatcher_getoverriddenprototype;
    g_prefs_hooks.patcher_dictionary_modernui = jpatcher_dictionary_modernui;
    // The argument must be a patcher record, since the cast is unchecked; writes through the
    // returned pointer change that patcher's style directly.
    g_prefs_hooks.patcher_stylefield = patcher_stylefield;
    g_graphics_hooks.patcher_firstview = jpatcher_get_firstview;
    g_graphics_hooks.view_next = patcherview_get_nextview;
    g_graphics_hooks.view_canvas_to_screen = patcherview_canvas_to_screen;
    g_graphics_hooks.box_rect_for_view = jbox_get_rect_for_view;
    g_graphics_hooks.attr_getcolor = object_attr_getcolor;
    g_graphics_hooks.boxcolor_index = set_jrgba_from_boxcolor_index;
    g_ui_hooks.systemfontsym = systemfontsym;
    g_ui_hooks.systemfontname = systemfontname;
    g_ui_hooks.patcher_boxnotify = jpatcher_boxnotify;
    g_ui_hooks.view_jgraphics = patcherview_get_jgraphics;
    g_ui_hooks.view_locked = patcherview_get_locked;
    // The kernel: boxes' objects, top patchers, overflow errors.
    g_kernel_hooks.isnewex = &isnewex;
    g_kernel_hooks.box_object = &jbox_get_object;
    g_kernel_hooks.patcher_firstobject = &jpatcher_get_firstobject;
    g_kernel_hooks.toppatcher = &jpatcher_get_toppatcher;
    // This getter and the setter below share one flag per patcher, read and written on different
    // threads.
    g_kernel_hooks.outlets_disabled = &jpatcher_outlets_disabled;
    g_kernel_hooks.set_outlets_disabled = &jpatcher_set_outlets_disabled;
    g_kernel_hooks.error_obtrusive_owner = &jpatcher_error_obtrusive_owner;
    // Posting: errors shown in a patcher's window.
    g_console_hooks.error_obtrusive = &jpatcher_error_obtrusive;
}
