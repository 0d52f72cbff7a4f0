#include "graphics/graphics_init.h"

#include "files/files_hooks.h"
#include "kivo/jgraphics.h"

void graphics_register_hooks(void) {
    g_files_hooks.image_surface_create = jgraphics_image_surface_create_referenced;
    g_files_hooks.surface_destroy = jgraphics_surface_destroy;
}
