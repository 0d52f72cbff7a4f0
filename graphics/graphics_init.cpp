/*
 * Defines the drawing layer's hook table, empty here, and gives the files and preferences layers
 * the drawing layer's image-surface and fill functions by storing them in those layers' hook
 * tables.
 */
#include "graphics/graphics_init.h"
#include "graphics/graphics_hooks.h"
#include "graphics/jfill_internal.h"
#include "prefs/prefs_hooks.h"

#include "files/files_hooks.h"
#include "kivo/jgraphics.h"

t_graphics_hooks g_graphics_hooks = {};

void graphics_register_hooks(void) {
    // The create and destroy hooks are set as a pair, so surfaces the files layer gets are freed
    // by the drawing layer that made them.
    g_files_hooks.image_surface_create = jgraphics_image_surface_create_referenced;
    g_files_hooks.surface_destroy = jgraphics_surface_destroy;
    // Styles declare fill attributes and read a patcher's flattened fill.
    g_prefs_hooks.fill_addattrs = fill_addattrs;
    g_prefs_hooks.fill_getbgcolor = fill_attr_getbgcolor;
    g_prefs_hooks.fill_setbgcolor = fill_attr_setbgcolor;
    g_prefs_hooks.fill_jsave = fill_jsave;
    g_prefs_hooks.fill_unflatten_from = fill_unflatten_from;
}
