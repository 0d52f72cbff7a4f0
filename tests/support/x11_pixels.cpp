#include "x11_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kivo::test {

namespace {

// Scales the bits of `pixel` under `mask` to 0..255, whatever the visual's
// channel widths.
uint32_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<uint32_t>(((pixel & mask) >> shift) * 255 / max);
}

// An X error (a window gone, a point outside it) must fail the read, not
// end the test process as Xlib's default handler does.
bool g_failed = false;
int note_error(Display *, XErrorEvent *) {
    g_failed = true;
    return 0;
}

} // namespace

std::optional<uint32_t> x11_window_pixel(unsigned long window, int x, int y) {
    Display *display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    XSync(display, False);
    g_failed = false;
    auto previous = XSetErrorHandler(note_error);
    XWindowAttributes attrs{};
    std::optional<uint32_t> result;
    if (XGetWindowAttributes(display, window, &attrs) && !g_failed && attrs.map_state == IsViewable &&
        x >= 0 && y >= 0 && x < attrs.width && y < attrs.height) {
        XImage *image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        XSync(display, False);
        if (image && !g_failed) {
            const unsigned long pixel = XGetPixel(image, 0, 0);
            result = channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                     channel(pixel, image->blue_mask);
        }
        if (image) XDestroyImage(image);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return result;
}

} // namespace kivo::test
