/*
 * Showing a file or folder selected in the desktop's file manager.
 *
 * A file manager that serves org.freedesktop.FileManager1 on the session
 * bus is asked to show the item (ShowItems); without one, the item's folder
 * is opened with xdg-open. The item itself is never handed to xdg-open,
 * which would open a document in its application rather than show it. No
 * shell is involved: libdbus is opened on first use, and the folder
 * reaches xdg-open as an argument of its own.
 *
 * Used by: app/ (the "workspace" component). Nothing here is exported.
 */
#ifndef KIVO_PLATFORM_FILEMANAGER_H
#define KIVO_PLATFORM_FILEMANAGER_H

#include "kivo/export.h"

namespace kivo::platform {

// Shows the item at the absolute path `item` in the folder `folder` (also
// absolute). 0 when a file manager took it or xdg-open started; the
// system's error code otherwise; EINVAL for a missing path.
KIVO_INTERNAL int filemanager_show(const char *folder, const char *item);

} // namespace kivo::platform

#endif
