// The font library's start-up keeps blocks that only its memory-mapped
// caches point to, which the leak checker cannot see: fuzz targets that
// draw text make them once, at initialisation, outside its view.
#pragma once

#include <sanitizer/lsan_interface.h>

#include "kivo/jgraphics.h"

inline void fuzz_warm_fonts() {
    __lsan_disable();
    jfont_destroy(jfont_create("Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 12));
    __lsan_enable();
}
