/*
 * Placing boxes by class name: the view's "insertobj" method, which the
 * key-command table's entries name ("definecommand m patcher insertobj
 * message"), and "insertincenter" and "dragincenter", which the object
 * palettes and the Object Explorer send. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_INSERT_KEYS_H
#define KIVO_PATCHERVIEW_INSERT_KEYS_H

#include "kivo/export.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// Adds "insertobj", "insertincenter" and "dragincenter" to the view class.
KIVO_INTERNAL void patcherview_insertkeys_addmethods(t_class *c);

KIVO_END_C

#endif
