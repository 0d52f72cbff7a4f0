/*
 * The font-family list's pruning of style entries, apart from the font
 * service that fills it, so that it can be checked on any list.
 *
 * Used by: graphics/jgraphics_attr.cpp, tests.
 */
#ifndef KIVO_GRAPHICS_FONTLIST_INTERNAL_H
#define KIVO_GRAPHICS_FONTLIST_INTERNAL_H

#include <string>
#include <vector>

#include "kivo/export.h"

namespace kivo::graphics {

// Removes every entry that is a style of another entry ("Helvetica Bold"
// beside "Helvetica" or "Helvetica Plain"), walking from the last entry to
// the first.
KIVO_INTERNAL void prune_style_names(std::vector<std::string> &names);

} // namespace kivo::graphics

#endif
