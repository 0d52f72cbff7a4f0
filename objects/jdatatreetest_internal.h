/*
 * The data tree's classes and its demonstration box "jdatatreetest"
 * (jdatatreetest.cpp), registered by the start-up's built-in classes.
 */
#ifndef KIVO_OBJECTS_JDATATREETEST_INTERNAL_H
#define KIVO_OBJECTS_JDATATREETEST_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* "jdatatree", "jdatatreeitem" and the box "jdatatreetest". */
KIVO_INTERNAL void jdatatree_initclass(void);

KIVO_END_C

#endif
