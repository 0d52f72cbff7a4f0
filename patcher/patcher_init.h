/*
 * What the start-up sequence (app/startup.cpp) calls of patcher/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_PATCHER_PATCHER_INIT_H
#define KIVO_PATCHER_PATCHER_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void patcher_register_hooks(void);

/* Registers the patcher classes and the box classes the patcher model
   needs (inlet, outlet, patcher box, bogus box, cord, new object, preset
   box through params/' hook), and the patcher file formats. Once per
   process; later calls do nothing. */
KIVO_INTERNAL void jpatcher_api_init(void);

KIVO_END_C

#endif
