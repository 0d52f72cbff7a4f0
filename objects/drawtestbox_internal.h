/*
 * The "jgraphics_tester" box: numbered drawing demonstrations, an image or
 * SVG file, and a fill pattern, under a transform set by messages; a way
 * to check the drawing code by eye (see drawtestbox.cpp).
 */
#ifndef KIVO_OBJECTS_DRAWTESTBOX_INTERNAL_H
#define KIVO_OBJECTS_DRAWTESTBOX_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Registers the box class "jgraphics_tester"; once. Main thread. */
KIVO_INTERNAL void jgraphics_tester_initclass(void);
/* Frees the scrolling demonstration's strip, which otherwise lives for the
   whole run; the next paint of that demonstration starts a new one. */
KIVO_INTERNAL void jgraphics_tester_scroll_release(void);

KIVO_END_C

#endif
