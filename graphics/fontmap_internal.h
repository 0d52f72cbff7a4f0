/*
 * The font-name map's entries, for the application object's messages
 * ("fontmap", "genericfontmap", "savefontmap", "genericsavefontmap").
 *
 * Used by: app/kivoobj.cpp, tests.
 */
#ifndef KIVO_GRAPHICS_FONTMAP_INTERNAL_H
#define KIVO_GRAPHICS_FONTMAP_INTERNAL_H

#include "kivo/symbol.h"

KIVO_BEGIN_C

/* Replaces the substitute of requested's entry (its generic flag kept), or
   appends a new entry with the generic flag. */
KIVO_INTERNAL void fontmap_set(t_symbol *requested, t_symbol *substitute, long generic);
/* Appends to the saved list. */
KIVO_INTERNAL void fontmap_save(t_symbol *requested, t_symbol *substitute, long generic);
/* The generic flag of requested's entry, -1 when there is none. */
KIVO_INTERNAL long fontmap_getgeneric(t_symbol *requested);
KIVO_INTERNAL long fontmap_savedcount(void);

KIVO_END_C

#endif
