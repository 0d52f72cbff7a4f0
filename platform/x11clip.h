/*
 * The X11 CLIPBOARD selection, for what the UI library does not read: the
 * selection owner's changes (through XFixes) and "image/png" data. Text
 * goes through the UI library's clipboard.
 *
 * The layer keeps its own connection to the X server and a hidden window
 * to receive conversions on. Main thread only.
 *
 * Used by: app/systemclip.cpp. Not exported.
 */
#ifndef KIVO_PLATFORM_X11CLIP_H
#define KIVO_PLATFORM_X11CLIP_H

#include <cstddef>
#include <vector>

#include "kivo/export.h"

namespace kivo::platform {

// Whether the X server's clipboard is reachable: $DISPLAY names a server
// that accepts a connection.
KIVO_INTERNAL bool x11clip_available();

// A count that grows each time the clipboard gets a new owner (any
// application's copy). -1 without a server or without XFixes.
KIVO_INTERNAL long x11clip_changecount();

// Whether the clipboard's owner offers "image/png".
KIVO_INTERNAL bool x11clip_hasimage();

// The owner's "image/png" data; false when it offers none, does not answer
// within a second, or sends more than `maxbytes`.
KIVO_INTERNAL bool x11clip_getpng(std::vector<unsigned char> &out, size_t maxbytes);

// Closes the connection. Shutdown (a later call opens it again).
KIVO_INTERNAL void x11clip_close();

} // namespace kivo::platform

#endif
