/*
 * What the start-up sequence (app/startup.cpp) calls of patcherwindow/.
 *
 * Used by: app/ (start-up), the test mains.
 */
#ifndef KIVO_PATCHERWINDOW_PATCHERWINDOW_INIT_H
#define KIVO_PATCHERWINDOW_PATCHERWINDOW_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the patcher view's hook table with the window frame's maker and
   the tab action menu. Runs before any initialiser; where only lower
   layers are linked it is never called and views keep their bare canvas. */
KIVO_INTERNAL void patcherwindow_register_hooks(void);

/* Registers the nobox classes of the window frame's toolbars ("caption",
   "viewzoommenu", the transport, audio, level, title, search and snapshot
   controls), the stand-in mixer's classes and the favourite-save strip's
   owner ("favoritesave"). Once the interface classes exist; a second call
   does nothing. */
KIVO_INTERNAL void patcherwindow_initclasses(void);

KIVO_END_C

#endif
