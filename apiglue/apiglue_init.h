/*
 * What the start-up sequence (app/startup.cpp) calls of apiglue/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_APIGLUE_APIGLUE_INIT_H
#define KIVO_APIGLUE_APIGLUE_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The hand-over of the exported interface to externals (machoglue.cpp):
   start-up and shutdown steps. */
KIVO_INTERNAL void machoglue_init(void);
KIVO_INTERNAL void machoglue_close(void);

KIVO_END_C

#endif
