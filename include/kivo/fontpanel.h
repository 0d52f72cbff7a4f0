/*
 * The font panel: the one "fontpanel" object (in "nobox") that joins the
 * system's font window with the objects whose font the user edits (the
 * selected boxes of the active patcher view, the box being edited, or a
 * window that declares itself a font-panel client). It also keeps the
 * recent and favourite font names, saved as "recentfonts.kivofonts" and
 * "favoritefonts.kivofonts" in the preferences folder.
 *
 * A font chosen for boxes of a patcher with an editing controller is one
 * undoable step, "changefont", that changes only the boxes whose value
 * differs.
 *
 * Main thread only.
 */
#ifndef KIVO_FONTPANEL_H
#define KIVO_FONTPANEL_H

#include "kivo/export.h"
#include "kivo/object.h"
#include "kivo/symbol.h"
#include "kivo/dictionary.h"

KIVO_BEGIN_C

typedef struct _fontpanel t_fontpanel;

/* The single panel, made on first use and never freed. */
KIVO_EXPORT t_fontpanel *fontpanel_getinstance(void);
/* Shows the targets' font in the system window (when it is visible). */
KIVO_EXPORT void fontpanel_refresh(void);
/* The lists: the panel's own dictionaries (keys are font names in the
   order added, values the empty symbol); null before the panel exists. */
KIVO_EXPORT t_dictionary *fontpanel_getrecent(void);
KIVO_EXPORT t_dictionary *fontpanel_getfavorites(void);
/* Appends the name unless it is null, empty or already listed. */
KIVO_EXPORT void fontpanel_addrecent(t_symbol *name);
KIVO_EXPORT void fontpanel_addfavorite(t_symbol *name);
/* The name when that font is monospaced, else the default monospaced
   font's name. */
KIVO_EXPORT t_symbol *fontpanel_enforce_fixedwidth(t_symbol *name);
/* Makes a window class a font-panel client: the attributes "fonttarget",
   "fontname", "fontface", "fontsize", "fontcolor",
   "fontpanel_isclientwindow" and "fontpanel_isfixedwidth", and the
   commands "showfontpanel" and "hidefontpanel". */
KIVO_EXPORT void fontpanel_clientwindow_initclass(t_class *c);
KIVO_EXPORT void fontpanel_clientwindow_setfontinfo(t_object *window, t_symbol *name, double size, long face);
/* Any output may be null; answers the face. */
KIVO_EXPORT long fontpanel_clientwindow_getfontinfo(t_object *window, t_symbol **name, double *size, long *face);

KIVO_END_C

#endif
