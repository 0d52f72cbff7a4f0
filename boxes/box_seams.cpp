/*
 * The cord layer re-derives a cord's inlet or outlet number after a box's
 * inlets or outlets were re-ordered; without it there are no cords to tell.
 *
 * Weak definitions, in a source of their own: one that also held the real
 * definition would refuse the second.
 */
#include "boxes/jpatchline.h"

extern "C" __attribute__((weak)) void jpatchline_updateinletnum(t_object *, long) {}
extern "C" __attribute__((weak)) void jpatchline_updateoutletnum(t_object *, long) {}
