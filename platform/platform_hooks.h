/*
 * What the platform layer asks of the layers above it: the alert's window,
 * which needs the UI library.
 *
 * Every member is filled once, by the folder named at it, from its
 * <folder>_register_hooks() before any initialiser runs, and never changes
 * afterwards. A null member is what a process that links only the lower
 * layers sees; each says what the platform does then.
 *
 * Used by: platform/; filled by ui/. Not exported.
 */
#ifndef KIVO_PLATFORM_PLATFORM_HOOKS_H
#define KIVO_PLATFORM_PLATFORM_HOOKS_H

#include "kivo/kivo.h"
#include "kivo/sysdialog.h"

KIVO_BEGIN_C

typedef struct _platform_hooks {
    /* Filled by ui/ (ui_register_hooks). Shows the alert as a modal window
       over the native window `view` (or centred) when one can be shown and
       answered now, and returns the code of the button that ended it (1,
       3, 2). Returns 0 when no window can be shown (no display, not the
       message thread, no application). `titles` holds three titles, absent
       ones null or empty; `query` is the test hook's record, asked again
       once the window is on screen. Null: no alert ever shows; its text
       goes to the console and its default button answers, as in a
       headless run. */
    long (*alert_show)(void *view, const char *text, const char *explanation,
                       const char *const titles[3], const long enabled[3],
                       t_sysdialog_query *query);
} t_platform_hooks;

KIVO_INTERNAL extern t_platform_hooks g_platform_hooks;

KIVO_END_C

#endif
