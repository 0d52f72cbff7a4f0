/*
 * The menu-command handlers of the application object "kivo"
 * (kivo_menucmds.cpp) and what they call of the menus, windows, recent
 * items and dialogs.
 *
 * The functions of the second half belong to the menu model, the window
 * objects, the recent-items and Extras lists and the platform dialogs; they
 * are declared here with the same names and arguments as in their own
 * headers, so that both declarations agree once those are present.
 *
 * Invariants:
 * - The key-command, insert-object and instruction tables are made on
 *   first use and kept until the process ends; a definition's address stays
 *   valid until it is defined again under the same context and key.
 * - Main thread only, except that "openhelp" does its work later on the
 *   low-priority queue.
 *
 * Used by: app/kivoobj.cpp (the message table), prefs/ (the "overdrive"
 * preference), tests. Not exported beyond the library's own users.
 */
#ifndef KIVO_APP_MENUCMDS_INTERNAL_H
#define KIVO_APP_MENUCMDS_INTERNAL_H

#include "app/kivo_internal.h"
#include "kivo/jmenu.h"
#include "kivo/jwind.h"
#include "kivo/kivo.h"
#include "kivo/shellutils.h"
#include "kivo/sysdialog.h"
#include "kivo/workspace.h"

KIVO_BEGIN_C

/* ---- functions called by other code */

/* The "overdrive" preference's setter: tells the scheduler, stores the
   setting, checks the command "overdrive" and enables it only while no
   overdrive lock is held. */
KIVO_INTERNAL void kivo_overdrive(t_kivo *x, long on);
/* Sends "refresh" to every top-level window, last to first. */
KIVO_EXPORT void kivo_refreshall(void);
/* Opens the file browser window: query from the first atom (else empty),
   kind (null from the menus), a new window for "openunibrowser" or with
   the option key down. */
KIVO_EXPORT void kivo_showbrowserwindow(t_symbol *kind, t_symbol *selector, long argc, t_atom *argv);
/* Called once a command-line file was opened; there is no welcome screen to
   cancel. */
KIVO_INTERNAL void kivo_cancelwelcome(void);
/* The enable answer of "reference": the active window's answer, or 1. */
KIVO_EXPORT long kivo_reference_enable(t_symbol *name);
/* The key symbol whose key command inserts that class, or null. */
KIVO_EXPORT t_symbol *interface_lookupinsertobj(t_symbol *classname);
/* 1 when the patcher editor may run the definition (as "lookupcommand"
   answers it) in a patcher of that class name space. */
KIVO_EXPORT long interface_keycommand_enabled(t_atom *definition, t_symbol *classnamespace);
/* Fills the snippet submenus of a domain ("box", "dsp.quib", "vxm.quib");
   filter is the domain's query condition. */
KIVO_INTERNAL void interface_listclippings_withhashtab_andfilter(t_jmenu *menu, t_jcommand *command,
                                                                 t_hashtab **table, const char *filter,
                                                                 t_symbol *domain);
/* The file-database condition of a snippet domain; null for another name. */
KIVO_INTERNAL const char *kivo_clippings_filter(t_symbol *domain);
/* The snippet table of a domain (null before its first listing). */
KIVO_INTERNAL t_hashtab *kivo_clippings_table(t_symbol *domain);
/* The options-dirty flag: set by "optionsdirty" and the timer interval,
   never cleared; nothing depends on it. */
KIVO_INTERNAL long kivo_optionsdirty_get(void);
KIVO_INTERNAL void kivo_optionsdirty_mark(void);
/* The application-wide snap-to-grid flag (bound to "g_kivo_snaptogrid"). */
KIVO_INTERNAL long *kivo_snaptogrid_ptr(void);

/* Lists the files of the application's folder of that name and of each
   package's folder of that name as the command's items (in package order,
   suffixes stripped, descending into subfolders); *table is replaced by a
   new table of the listed files. */
KIVO_INTERNAL void kivo_enumerate_packagefolders(t_jmenu *menu, t_jcommand *command, const char *folder,
                                                 t_hashtab **table);
/* The handlers, in the order of their entries in the message table. */
KIVO_INTERNAL const t_kivo_msgentry *kivo_menucmds_table(long *count);

KIVO_END_C

#endif
