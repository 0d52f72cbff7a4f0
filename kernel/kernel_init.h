/*
 * What the start-up sequence (app/startup.cpp) calls of kernel/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_KERNEL_KERNEL_INIT_H
#define KIVO_KERNEL_KERNEL_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* obex_init and the other kernel initialisers: kernel/obex_internal.h and
   the kivo/ headers. */

/* Quit: stops the background workers, then the parameters and projects
   free their state (their hooks). Runs first at quit. */
KIVO_INTERNAL void obex_shutdown(void);
/* Reads the box colour preference file over the built-in colours. */
KIVO_INTERNAL void boxcolor_init(void);
/* Makes the class of global symbol objects (once). */
KIVO_INTERNAL void globalsymbol_initclass(void);

KIVO_END_C

#endif
