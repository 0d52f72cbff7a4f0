/*
 * What the start-up sequence (app/startup.cpp) calls of apiglue/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_APIGLUE_APIGLUE_INIT_H
#define KIVO_APIGLUE_APIGLUE_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void apiglue_register_hooks(void);

/* The hand-over of the exported interface to externals (machoglue.cpp):
   start-up and shutdown steps. */
KIVO_INTERNAL void machoglue_init(void);
KIVO_INTERNAL void machoglue_close(void);

KIVO_END_C

#endif
