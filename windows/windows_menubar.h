/*
 * Tells every Kivo window that the application's menu model was replaced
 * (a patch's own menu bar went up or came down), so that each frame shows
 * the new one.
 *
 * Used by: app/menubar.cpp. Main thread only.
 */
#ifndef KIVO_WINDOWS_WINDOWS_MENUBAR_H
#define KIVO_WINDOWS_WINDOWS_MENUBAR_H

#include "kivo/kivo.h"

KIVO_INTERNAL void windows_menubar_changed(void);

#endif
