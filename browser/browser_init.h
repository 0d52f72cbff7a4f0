/*
 * What the start-up sequence (app/startup.cpp) calls of browser/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_BROWSER_BROWSER_INIT_H
#define KIVO_BROWSER_BROWSER_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the file layer's hooks with the file database's (kivodb.cpp). */
KIVO_INTERNAL void browser_register_hooks(void);

/* The file database and the snippets (startup_hooks.cpp): start-up
   steps. */
KIVO_INTERNAL void db_init(void);
KIVO_INTERNAL void snippet_init(void);
KIVO_INTERNAL void kivodb_new(void);

/* The classes of the named queries and the object lists (startup_hooks.cpp);
   then, once the file database is open, the object catalogue and the file
   index's rows of Kivo's own object classes. */
KIVO_INTERNAL void objexplorer_initclasses(void);
KIVO_INTERNAL void objexplorer_startup(void);

KIVO_END_C

#endif
