/*
 * What the start-up sequence (app/startup.cpp) calls of windows/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_WINDOWS_WINDOWS_INIT_H
#define KIVO_WINDOWS_WINDOWS_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C
/* Writes the font panel's recent and favourite fonts to the preferences
   folder (nothing without one) and frees the system font window. */
KIVO_INTERNAL void fontpanel_shutdown(void);
/* Registers the popover window class "jpopupholder". */
KIVO_INTERNAL void jpopupholder_initclass(void);
/* Registers the device view's window class "hostwind" (once). */
KIVO_INTERNAL void hostwind_initclass(void);
/* Registers the text window class "jed" and its preferences (a second
   call does nothing). */
KIVO_INTERNAL void jed_initclass(void);
/* The text window's calls that ui/ reaches through its hooks
   (ui/ui_services.h says what each does). */
KIVO_INTERNAL t_object *jed_new_window(t_object *owner, long flags);
KIVO_INTERNAL long jed_openfile_window(const char *name, short path);
KIVO_INTERNAL void jed_open_window(void);
KIVO_INTERNAL void jed_binbuf_window(void *binbuf);
/* Fills the hooks that windows/ gives the layers below it. */
KIVO_INTERNAL void windows_register_hooks(void);

KIVO_END_C

#endif
