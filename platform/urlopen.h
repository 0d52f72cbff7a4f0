/*
 * Opening a web address or a folder in the desktop's own program, through
 * xdg-open (xdg-utils).
 *
 * The address reaches xdg-open as one argument of its own: no shell ever
 * sees it, so quotes, "$(...)" and blanks in it are only text. The call
 * does not wait for the browser or file manager; a helper thread only
 * reaps xdg-open when it ends, so no zombie is left behind.
 *
 * Used by: app/ (the application object's browser and folder messages).
 * Includes only the C and C++ libraries. Nothing here is exported.
 */
#ifndef KIVO_PLATFORM_URLOPEN_H
#define KIVO_PLATFORM_URLOPEN_H

#include "kivo/export.h"

namespace kivo::platform {

// Starts "xdg-open TARGET", looked up along PATH. 0 once it runs; the
// system's error code when it could not be started (ENOENT when there is
// no xdg-open); EINVAL for a null or empty target.
KIVO_INTERNAL int url_open(const char *target);

} // namespace kivo::platform

#endif
