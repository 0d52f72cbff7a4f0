/*
 * Start-up and shutdown hooks of the parts of the shell that come with the
 * windows: menus, the interface file, the recent-files list and temporary
 * windows.
 */
#include "app/startup.h"

extern "C" {

void recent_save(void) {}

} // extern "C"

