/*
 * The toolkit's side of the native dialogs: whether a modal dialog can be
 * shown and answered now, the watch that asks the dialogs' test hook again
 * once a dialog is on screen, and the alert window that the platform's
 * alert shows through its hook.
 *
 * Used by: ui/ui_init.cpp (the hooks), app/sysdialog.cpp. Not exported.
 */
#ifndef KIVO_UI_DIALOGWINDOW_H
#define KIVO_UI_DIALOGWINDOW_H

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/sysdialog.h"

namespace kivo::ui {

// Whether a modal dialog can be shown and answered now: a display, the
// message thread, dialogs not suppressed, and a running application or a
// test hook that will answer it.
bool dialog_canshow();

// While `dialog` runs, polls until it is on screen, then asks the test hook
// with `shown` 1; a non-zero answer calls `end` with the query. Destroy the
// result when the dialog has ended. Null without a test hook.
std::unique_ptr<juce::Timer> dialog_watch(juce::Component &dialog, t_sysdialog_query &query,
                                          std::function<void(const t_sysdialog_query &)> end);

// The platform alert's window (t_platform_hooks::alert_show): the code of
// the button that ended it, or 0 when no window can be shown now.
long alert_show(void *view, const char *text, const char *explanation,
                const char *const titles[3], const long enabled[3], t_sysdialog_query *query);

// Whether this process owns the active window (t_runtime_hooks::process_isfront).
long process_isfront();

} // namespace kivo::ui

#endif
