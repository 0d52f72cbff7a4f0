/*
 * The application's colour swatches: 56 colours that every colour selector
 * shows and edits, read from "swatches.kivoswatches" in the preferences
 * folder (else the older "swatches.kivopref") on first use, and written
 * back there at quit only when a swatch changed or a file was loaded.
 *
 * The file is JSON: {"swatches": [{"color": [r, g, b, a]}, ...]}, each
 * number 0..1. A reader takes any number of entries from 1 on, uses the
 * first 56, and leaves a swatch alone when its entry has no "color" of at
 * least four numbers.
 *
 * Used by: ui/colourselector.cpp, app/ (quit), tests. Main thread only.
 */
#ifndef KIVO_UI_SWATCHES_H
#define KIVO_UI_SWATCHES_H

#include "kivo/kivo.h"
#include "kivo/jtypes.h"

KIVO_BEGIN_C

enum { SWATCHES_COUNT = 56 };

/* Reads the preferences folder's swatch file, or the older one; the
   defaults stay when neither reads. */
KIVO_INTERNAL void swatches_init(void);
/* Reads a swatch file into the store: 0, or -1 when the file is missing,
   not JSON, without "swatches" or with no entry (nothing changes then). */
KIVO_INTERNAL long swatches_read(const char *filename, short path);
/* Writes all 56 swatches (to a temporary file renamed into place): 0, or
   -1 when the file could not be written. */
KIVO_INTERNAL long swatches_write(const char *filename, short path);
/* The quit step: writes the preferences folder's file when the store is
   dirty. */
KIVO_INTERNAL void swatches_shutdown(void);

/* swatches_init, once per process (later calls do nothing). */
KIVO_INTERNAL void swatches_load(void);
/* The store. An index outside 0..55 reads black and sets nothing. Reading
   a colour first loads the store (swatches_init) once per process. */
KIVO_INTERNAL t_jrgba swatches_get(long index);
KIVO_INTERNAL void swatches_set(long index, const t_jrgba *color);
KIVO_INTERNAL long swatches_isdirty(void);
KIVO_INTERNAL void swatches_setdirty(void);
/* Number format shared by all selectors: 1 "0-255", 2 "0-1", 3 "hex". */
KIVO_INTERNAL long swatches_getdisplaymode(void);
KIVO_INTERNAL void swatches_setdisplaymode(long mode);
/* Tests: back to the defaults, not loaded, not dirty, display mode 2. */
KIVO_INTERNAL void swatches_reset(void);

KIVO_END_C

#endif
