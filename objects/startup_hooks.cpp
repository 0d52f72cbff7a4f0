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
KIVO_INTERNAL void toolfile_initclass(void) {}

} // extern "C"
