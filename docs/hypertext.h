/*
 * What the documentation's windows use to show markup: the layout engine
 * and MarkupComponent (ui/markuplayout.h, in the toolkit layer so that the
 * patcher view's completion pane can show markup too), the token layout
 * and HypertextComponent (ui/hypertext.h), and the "markup" box
 * (docs/markup.cpp).
 *
 * Includes: ui/markuplayout.h. Main thread only.
 */
#ifndef KIVO_DOCS_HYPERTEXT_H
#define KIVO_DOCS_HYPERTEXT_H

#include "ui/markuplayout.h"

KIVO_BEGIN_C

/* Registers the box class "markup" (and the nobox class "layout"). */
KIVO_INTERNAL void markup_initclass(void);

KIVO_END_C

#endif
