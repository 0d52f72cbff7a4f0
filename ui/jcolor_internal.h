/*
 * The table of named colours ("colors" of the interface file). The toolkit
 * owns the table, so that the look and feel and everything above it can
 * read a colour by name; the application's interface reader makes the
 * records and enters them.
 *
 * Invariants:
 * - A record that left the table (replaced by one of the same id, or
 *   retired) stays allocated to the end of the process: callers may still
 *   hold it.
 *
 * Used by: app/jtoolbar.cpp. Main thread only. Not exported.
 */
#ifndef KIVO_UI_JCOLOR_INTERNAL_H
#define KIVO_UI_JCOLOR_INTERNAL_H

#include "kivo/jmenu.h"

namespace kivo::ui {

// Enters `colour` under its id, replacing (and keeping) an earlier one.
KIVO_INTERNAL void jcolor_enter(t_jcolor *colour);

// Empties the table, keeping every record it held.
KIVO_INTERNAL void jcolor_retireall(void);

} // namespace kivo::ui

KIVO_BEGIN_C
/* The interface file's colour called name (its "on" value), or fallback
   when the file has none. */
KIVO_INTERNAL t_jrgba jcolor_named(const char *name, t_jrgba fallback);
KIVO_END_C

#endif
