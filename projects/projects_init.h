/*
 * What the start-up sequence (app/startup.cpp) calls of projects/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_PROJECTS_PROJECTS_INIT_H
#define KIVO_PROJECTS_PROJECTS_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void projects_register_hooks(void);

/* Collectives and packages (startup_hooks.cpp): start-up and shutdown
   steps. */
KIVO_INTERNAL void xpcoll_init(void);
KIVO_INTERNAL void xpcoll_close(void);
KIVO_INTERNAL void packages_startup(void);
KIVO_INTERNAL void unibrowser_communicator_shutdown(void);
/* A new linklist of path ids (as long values): the base folder first when
   base is not 0, then the sub-folder of every enabled package; empty in safe
   mode. Freed by the caller with object_free. */
KIVO_INTERNAL t_linklist *packages_createsubpathlist(const char *foldername, short base);

KIVO_END_C

#endif
