/*
 * The dialogs' test hook, shared by the alert and the other dialogs: the
 * hook installed with sysdialog_settesthook, and a watch that asks it again
 * once a real dialog is on screen.
 *
 * Used by: platform/alert.cpp, app/sysdialog.cpp. Not exported.
 */
#ifndef KIVO_PLATFORM_DIALOG_HOOK_H
#define KIVO_PLATFORM_DIALOG_HOOK_H

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/sysdialog.h"

namespace kivo::platform {

// The installed hook, or null.
t_sysdialog_hook dialog_testhook();

// Asks the hook (when there is one) before a dialog shows; true when it
// answered in the query.
bool dialog_asked(t_sysdialog_query &query);

// Whether a modal dialog can be shown and answered now: a display, the
// message thread, dialogs not suppressed, and a running application or a
// test hook that will answer it.
bool dialog_canshow();

// While `dialog` runs, polls until it is on screen, then asks the hook with
// `shown` 1; a non-zero answer calls `end` with the query. Destroy the
// result when the dialog has ended.
std::unique_ptr<juce::Timer> dialog_watch(juce::Component &dialog, t_sysdialog_query &query,
                                          std::function<void(const t_sysdialog_query &)> end);

} // namespace kivo::platform

#endif
