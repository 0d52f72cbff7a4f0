/*
 * What the start-up sequence (app/startup.cpp) calls of console/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_CONSOLE_CONSOLE_INIT_H
#define KIVO_CONSOLE_CONSOLE_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

KIVO_END_C

#endif
