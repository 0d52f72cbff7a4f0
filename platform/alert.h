/*
 * The native alert: a modal alert with up to three buttons, optionally
 * placed over a window.
 *
 * With a display, in the running application and on its message thread,
 * the alert is a modal window that the toolkit shows (platform_hooks.h).
 * Otherwise (dialogs
 * suppressed, as a headless run does, a test binary, or another thread) it is
 * written to the console as an error line and answered at once with the
 * first enabled button: the one that Return would choose, so that a save
 * prompt answers "Save" and nothing is lost.
 *
 * Used by: app/ (the alerts), the window code. Not exported.
 */
#ifndef KIVO_PLATFORM_ALERT_H
#define KIVO_PLATFORM_ALERT_H

#include "kivo/export.h"
#include "kivo/sysdialog.h"

/* cocoa_utils_advise is declared with the other dialogs in kivo/sysdialog.h. */

KIVO_BEGIN_C

/* Turns the suppression of dialogs (g_kivo_testing_dialogsuppress) on or
   off. */
KIVO_INTERNAL void kivo_testing_dialogsuppress(long flag);
/* The window-closing code's no-cancel switch (wind_nocancel sets it):
   returns it and clears it. */
KIVO_INTERNAL long wind_nocancel_clear(void);

KIVO_END_C

#endif
