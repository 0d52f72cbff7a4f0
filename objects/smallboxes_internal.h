/*
 * The small box classes "rectbar", "rolodex" and "closebutton"
 * (smallboxes.cpp), registered by the start-up's built-in classes.
 */
#ifndef KIVO_OBJECTS_SMALLBOXES_INTERNAL_H
#define KIVO_OBJECTS_SMALLBOXES_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

KIVO_INTERNAL void rectbar_initclass(void);
KIVO_INTERNAL void rolodex_initclass(void);
KIVO_INTERNAL void closebutton_initclass(void);

KIVO_END_C

#endif
