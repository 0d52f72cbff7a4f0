/*
 * The box layer as far as the kernel reaches it today: the flag the object
 * box sets while it makes its object lives in the kernel, which reads it.
 *
 * Used by: boxes/jnewobj.cpp. Includes only kernel/obex_internal.h.
 */
#ifndef KIVO_BOXES_BOXES_INTERNAL_H
#define KIVO_BOXES_BOXES_INTERNAL_H

#include "kernel/obex_internal.h"

#endif
