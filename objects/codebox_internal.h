/*
 * The code box class "codebox" (codebox.cpp), registered by the start-up's
 * built-in classes.
 */
#ifndef KIVO_OBJECTS_CODEBOX_INTERNAL_H
#define KIVO_OBJECTS_CODEBOX_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

KIVO_INTERNAL void codebox_initclass(void);

KIVO_END_C

#endif
