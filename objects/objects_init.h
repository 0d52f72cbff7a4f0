/*
 * What the start-up sequence (app/startup.cpp) calls of objects/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_OBJECTS_OBJECTS_INIT_H
#define KIVO_OBJECTS_OBJECTS_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Fills the lower layers' hook tables with this folder's functions. Runs
   before any initialiser, lowest layer first, so that no hook is read
   before it is set; where only lower layers are linked it is never called
   and their hooks stay null. */
KIVO_INTERNAL void objects_register_hooks(void);
/* The MIDI layer's part of the runtime's hooks (midi_dispatch.cpp). */
KIVO_INTERNAL void objects_register_midi_hooks(void);

/* The operator classes (operators.cpp). */
KIVO_INTERNAL void obj2_init(void);
/* The "key" and "keyup" classes (console_objects.cpp). */
KIVO_INTERNAL void key_initclass(void);
KIVO_INTERNAL void keyup_initclass(void);
/* The "eventreporter" class (eventreporter.cpp); run at the end of start-up. */
KIVO_INTERNAL void eventreporter_init(void);

KIVO_END_C

#endif
