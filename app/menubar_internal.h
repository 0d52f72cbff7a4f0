/*
 * The "menubar" object (app/menubar.cpp): what start-up and the tests call.
 *
 * Main thread only.
 */
#ifndef KIVO_APP_MENUBAR_INTERNAL_H
#define KIVO_APP_MENUBAR_INTERNAL_H

#include <string>
#include <vector>

#include "kivo/kivo.h"

/* Registers "menubar" and "mbreceiver", and binds the one
   receiver to "menubar". */
KIVO_BEGIN_C
KIVO_INTERNAL void menubar_initclass(void);
KIVO_END_C
/* The script as the editor shows it (without the "#N" line). */
KIVO_INTERNAL std::string menubar_scripttext(t_object *menubar);
/* Replaces the script with the text, as the editor's confirmation does. */
KIVO_INTERNAL void menubar_setscript(t_object *menubar, const char *text);
/* The message ("customnew", "customopen", "customsave", "customsaveas")
   that the menu system sends to "menubar" instead of the standard command
   named (the File menu's "newpatcher", "open", "save", "saveas") while an
   installed menubar redirects it; null otherwise. */
KIVO_INTERNAL t_symbol *menubar_redirect(t_symbol *command);
/* Installs (on) or restores at once, without deferring. */
KIVO_INTERNAL void menubar_setinstalled(t_object *menubar, long on);
KIVO_INTERNAL long menubar_isinstalled(t_object *menubar);
/* Chooses item `index` (0-based) of slot `slot` (0-based) of the
   installed bar, as the menu system does. */
/* The titles of the menus of the bar it built (empty before installing). */
KIVO_INTERNAL std::vector<std::string> menubar_barlabels(t_object *menubar);
KIVO_INTERNAL void menubar_chooseitem(t_object *menubar, long slot, long index);

#endif
