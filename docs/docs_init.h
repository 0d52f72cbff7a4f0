/*
 * What the start-up sequence (app/startup.cpp) calls of docs/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_DOCS_DOCS_INIT_H
#define KIVO_DOCS_DOCS_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void docs_register_hooks(void);

/* The documentation's private fonts (startup_hooks.cpp): a start-up step. */
KIVO_INTERNAL void kivoprivatefonts_init(void);

KIVO_END_C

#endif
