/*
 * The data view demonstration boxes "jdatatest" and "fcb" (jdatatest.cpp),
 * registered by the start-up's built-in classes ("jdatatest" registers
 * "fcb" too).
 */
#ifndef KIVO_OBJECTS_JDATATEST_INTERNAL_H
#define KIVO_OBJECTS_JDATATEST_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

KIVO_INTERNAL void jdatatest_initclass(void);
KIVO_INTERNAL void fcb_initclass(void);

KIVO_END_C

#endif
