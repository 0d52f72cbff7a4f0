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

/* The clue window's class, its clue table (from "kivoclues.json" of the
   "interfaces" folder), preferences and colours: a start-up step, after
   the interface file is read. */
KIVO_INTERNAL void jclue_initclass(void);
/* Frees the clue window at quit, keeping its place for the next start. */
KIVO_INTERNAL void jclue_shutdown(void);

/* The reference pages' class-info table: made with the object system and
   freed at its shutdown (which also ends the application's jargon). */
KIVO_INTERNAL void object_refpage_init(void);
KIVO_INTERNAL void object_refpage_free(void);

KIVO_END_C

#endif
