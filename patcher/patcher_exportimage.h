/*
 * The application's "exportimage" message: a patcher named by a symbol,
 * written as a PNG image of its view.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHER_PATCHER_EXPORTIMAGE_H
#define KIVO_PATCHER_PATCHER_EXPORTIMAGE_H

#include "kivo/export.h"
#include "kivo/object.h"

KIVO_BEGIN_C

/* "exportimage" patcher-name [file] [dpi] [x y width height], sent to the
   application object (which it does not use). Errors are posted. */
KIVO_INTERNAL void kivo_exportimage(t_object *app, t_symbol *s, long argc, t_atom *argv);

KIVO_END_C

#endif
