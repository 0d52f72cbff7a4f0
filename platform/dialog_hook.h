/*
 * The dialogs' test hook, shared by the alert and the other dialogs: the
 * hook installed with sysdialog_settesthook. The watch that asks it again
 * once a real dialog is on screen is the toolkit's (ui/dialogwindow.h).
 *
 * Used by: platform/alert.cpp, ui/dialogwindow.cpp, app/sysdialog.cpp. Not
 * exported.
 */
#ifndef KIVO_PLATFORM_DIALOG_HOOK_H
#define KIVO_PLATFORM_DIALOG_HOOK_H

#include "kivo/sysdialog.h"

namespace kivo::platform {

// The installed hook, or null.
t_sysdialog_hook dialog_testhook();

// Asks the hook (when there is one) before a dialog shows; true when it
// answered in the query.
bool dialog_asked(t_sysdialog_query &query);

} // namespace kivo::platform

#endif
