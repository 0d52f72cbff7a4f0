/*
 * Class initialisers of the built-in objects that start-up calls. The
 * objects themselves come with their own work; until then each initialiser
 * registers nothing. ("toolfile" makes its class when a file object is
 * first needed.)
 */
#include "app/startup.h"

extern "C" {

// The operator classes (obj2_init) live in operators.cpp, the keyboard
// classes in console_objects.cpp, "expr" in expr.cpp and "if" in ifthen.cpp.

// Called by internals_initclass in this order.
KIVO_INTERNAL void menubar_initclass(void) {}
KIVO_INTERNAL void follow_initclass(void) {}
KIVO_INTERNAL void bendin_initclass(void) {}
KIVO_INTERNAL void bendout_initclass(void) {}
KIVO_INTERNAL void ctlin_initclass(void) {}
KIVO_INTERNAL void ctlout_initclass(void) {}
KIVO_INTERNAL void midiformat_initclass(void) {}
KIVO_INTERNAL void midiin_initclass(void) {}
KIVO_INTERNAL void notein_initclass(void) {}
KIVO_INTERNAL void noteout_initclass(void) {}
KIVO_INTERNAL void midiparse_initclass(void) {}
KIVO_INTERNAL void midiout_initclass(void) {}
KIVO_INTERNAL void pgmin_initclass(void) {}
KIVO_INTERNAL void pgmout_initclass(void) {}
KIVO_INTERNAL void polyin_initclass(void) {}
KIVO_INTERNAL void polyout_initclass(void) {}
KIVO_INTERNAL void rtin_initclass(void) {}
KIVO_INTERNAL void sysexin_initclass(void) {}
KIVO_INTERNAL void touchin_initclass(void) {}
KIVO_INTERNAL void touchout_initclass(void) {}
KIVO_INTERNAL void toolfile_initclass(void) {}
KIVO_INTERNAL void midiseq_initclass(void) {}

} // extern "C"
