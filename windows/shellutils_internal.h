/*
 * Pieces of the shell's platform services that tests reach directly.
 */
#ifndef KIVO_WINDOWS_SHELLUTILS_INTERNAL_H
#define KIVO_WINDOWS_SHELLUTILS_INTERNAL_H

#include <cstdint>
#include <string>

#include "kivo/export.h"

namespace kivo::app {

// A menu item's text as a popup shows it: cut before the first "<end>"
// (any case).
KIVO_INTERNAL std::string shellutils_menutext(const std::string &text);

// A window on the desktop holding one shell viewport over a larger content
// (both scroll bars wanted), for tests: its state and pixels as painted.
struct ViewportTestState {
    bool overlay = false;
    bool verticalShown = false, horizontalShown = false;
    int barThickness = 0;
    uint32_t cornerPixel = 0;     // ARGB at the middle of the bars' corner
    uint32_t backgroundPixel = 0; // what the window paints behind everything
};
KIVO_INTERNAL void *viewport_testing_open(int x, int y, int width, int height);
KIVO_INTERNAL ViewportTestState viewport_testing_state(void *window);
KIVO_INTERNAL void viewport_testing_close(void *window);

} // namespace kivo::app

#endif
