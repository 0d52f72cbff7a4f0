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
#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _jcommand t_jcommand;
typedef struct _jmenu t_jmenu;
typedef struct _jmenuitem t_jmenuitem;
typedef struct _jenum t_jenum;
typedef struct _windowitem t_windowitem;
typedef struct _jwind t_jwind;
typedef struct _jm t_jm;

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

/* The handlers, in the order of their entries in the message table. */
KIVO_INTERNAL const t_kivo_msgentry *kivo_menucmds_table(long *count);

/* ---- the menu model */
KIVO_EXPORT t_jcommand *jcommand_lookup(t_symbol *name);
KIVO_EXPORT t_jmenuitem *jmenuitem_fromid(long id);
KIVO_EXPORT t_jmenu *jmenu_lookup(t_symbol *id);
KIVO_EXPORT long jmenu_command_enable(t_symbol *name, long on);
KIVO_EXPORT long jmenu_command_setstate(t_symbol *name, long state);
KIVO_EXPORT t_jmenu *jmenu_new(t_symbol *id, t_symbol *label, t_symbol *enabler, t_symbol *icon,
                               t_symbol *downicon, t_symbol *caption, t_symbol *downcaption,
                               t_symbol *defaultcommand, long navkey, long flags, long count, t_atom *atoms);
KIVO_EXPORT t_jmenuitem *jmenu_addsubmenu(t_jmenu *menu, t_jmenu *submenu, t_jcommand *enablercommand);
KIVO_EXPORT long jmenu_addenum(t_jmenu *menu, t_jcommand *command, t_symbol *text);
KIVO_EXPORT void jmenu_clearenums(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void jmenu_command_invalidate(t_symbol *name, t_jmenu *menu, t_object *target);
typedef long (*t_jmenu_filefilter)(t_fourcc type, const char *name, short path);
KIVO_EXPORT void jmenu_enumerate_path(t_jmenu *menu, t_jcommand *command, short path, long flags,
                                      t_jmenu_filefilter filefilter, long typelistflags, t_hashtab *table,
                                      const char *data);
KIVO_EXPORT void jmenu_enumerate_path_db(t_jmenu *menu, t_jcommand *command, short path, long flags,
                                         t_jmenu_filefilter filefilter, long typelistflags, t_hashtab *table,
                                         const char *data);
KIVO_EXPORT long jmenu_enumerate_getfile(t_hashtab *table, long id, t_fourcc *type, char *name, short *path,
                                         t_atom_long *client);
KIVO_EXPORT long jmenu_enumerate_getfilebyname(t_hashtab *table, const char *name, t_fourcc *type,
                                               char *outname, short *path, t_atom_long *client);
KIVO_EXPORT void *jm_getreference(t_jm *node);
KIVO_EXPORT void interface_update_enuerated_menus(t_jmenu *menu);
KIVO_EXPORT void interface_setmenus_forwindow(t_object *window, t_jm *node);
KIVO_EXPORT void interface_clear_snippetflags(void);
KIVO_EXPORT void interface_listwindows(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void interface_selectwindow_fromcmd(long id);
KIVO_EXPORT void interface_menubar_process(long id);

/* ---- window objects and platform services */
KIVO_EXPORT long jwind_getcount(void);
KIVO_EXPORT t_jwind *jwind_getat(long n);
KIVO_EXPORT t_symbol *jwind_nextuntitled(void);
KIVO_EXPORT void cocoa_utils_miniaturizeall(void);
KIVO_EXPORT long cocoa_utils_relaunchkivo(void);

/* ---- recent items, Extras and the About window */
KIVO_EXPORT long recent_add(const char *name, short path, t_fourcc type, ...);
KIVO_EXPORT void recent_enumerate(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void recent_project_enumerate(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void recent_fromcmd(long id);
KIVO_EXPORT void recent_project_fromcmd(long id);
KIVO_EXPORT void recent_fromname(t_symbol *fullpath);
KIVO_EXPORT void recent_project_fromname(t_symbol *fullpath);
KIVO_EXPORT void extras_enumerate(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void extras_fromcmd(long id);
KIVO_EXPORT void extras_fromname(t_symbol *name);
KIVO_EXPORT void sysabout_show(void);

/* ---- platform dialogs */
KIVO_EXPORT long cocoa_utils_openfiledialog(const char *prompt, short initialpath, char *name,
                                            short *path, t_fourcc *type,
                                            const t_fourcc *typelist, long numtypes,
                                            long folderonly);

KIVO_END_C

#endif
