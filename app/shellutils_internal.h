/*
 * Pieces of the shell's platform services that tests reach directly.
 */
#ifndef KIVO_APP_SHELLUTILS_INTERNAL_H
#define KIVO_APP_SHELLUTILS_INTERNAL_H

#include <string>

#include "kivo/export.h"

namespace kivo::app {

// A menu item's text as a popup shows it: cut before the first "<end>"
// (any case).
KIVO_INTERNAL std::string shellutils_menutext(const std::string &text);

} // namespace kivo::app

#endif
