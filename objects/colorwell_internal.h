/*
 * The colour well and its popup: the box classes "colorwell" and
 * "clickscreen", the nobox classes "colorpopup" and "colorpalette"
 * (colorwell.cpp, colorpopup.cpp, colorpalette.cpp).
 *
 * Uses: boxes/, patcher/ and the drawing layer; the colour panel is reached
 * through the hooks below, which the layer that owns the panel fills.
 * Main thread only.
 */
#ifndef KIVO_OBJECTS_COLORWELL_INTERNAL_H
#define KIVO_OBJECTS_COLORWELL_INTERNAL_H

#include <string>
#include <vector>

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Registers the four classes and reads the palettes of the packages (one
   of the start-up's built-in classes). */
KIVO_INTERNAL void colorwell_initclass(void);

/* The palette stored under attrname, else the one stored under "default",
   else null. */
KIVO_INTERNAL t_object *colorpalette_default(t_symbol *attrname);
/* A new array of the labels of every palette in list order (freed by the
   caller with sysmem_freeptr) and its count; null and 0 when none. */
KIVO_INTERNAL t_symbol **colorpalette_getnames(long *count);
/* The n-th palette of the list, or null. */
KIVO_INTERNAL t_object *colorpalette_nth(long n);

/* The popup open in the process, or null. */
KIVO_INTERNAL t_object *colorpopup_current(void);

/* The colour panel, as the colour-panel bridge offers it: a proxy that
   calls `change` with (user data, kind, colour or null), and handing the
   panel to a proxy (colour null: taking it back). The toolkit's bridge
   (ui/colorpanel.h) fills them; tests may put fakes in. Null hooks: the
   well works without the panel. */
typedef void (*t_colorwell_proxychange)(void *userdata, long kind, const t_jrgba *color);
typedef struct _colorwell_hooks {
    t_object *(*proxy_new)(t_colorwell_proxychange change, void *userdata);
    void (*proxy_enable)(t_object *proxy, t_jrgba *color, long show);
    /* The text of a new drag with the box as its one source (the view
       layer's drags); null: a well cannot be dragged. */
    const char *(*drag_describe)(t_object *box);
} t_colorwell_hooks;
KIVO_INTERNAL extern t_colorwell_hooks g_colorwell_hooks;

KIVO_END_C

/* Reads the palettes again from the given folders (path ids; 0 entries are
   skipped), replacing every palette read before. Start-up passes the
   packages' "palettes" folders. */
KIVO_INTERNAL void colorpalette_readfolders(const std::vector<short> &folders);

/* The classes of colorpalette.cpp (with the palettes read) and of
   colorpopup.cpp, registered by colorwell_initclass. */
KIVO_INTERNAL void colorpalette_classes_init();
KIVO_INTERNAL void colorpopup_initclass();
/* The owner going away: the popup lets go of it and tells it nothing more. */
KIVO_INTERNAL void colorpopup_forgetowner(t_object *popup);
/* Moves an open popup's view under the anchor (screen coordinates). */
KIVO_INTERNAL void colorpopup_moveto(t_object *popup, const t_rect &anchor);

/* For tests: the popup's patcher and view. */
KIVO_INTERNAL t_object *colorpopup_getpatcher(t_object *popup);
KIVO_INTERNAL t_object *colorpopup_getview(t_object *popup);

#endif
