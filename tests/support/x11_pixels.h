// Reads what an X11 window shows from the X server itself, through a
// connection of its own: what a user would see, not what a component
// believes it painted.
#ifndef KIVO_TESTS_SUPPORT_X11_PIXELS_H
#define KIVO_TESTS_SUPPORT_X11_PIXELS_H

#include <cstdint>
#include <optional>

namespace kivo::test {

// The colour at (x, y) of the window, in window coordinates, as 0xRRGGBB;
// nothing when there is no display, the window is unknown or unmapped, or
// the point lies outside it.
std::optional<uint32_t> x11_window_pixel(unsigned long window, int x, int y);

} // namespace kivo::test

#endif
