/*
 * The application shell's small stores behind menus and quitting: the
 * recent-files and recent-projects lists, the Extras menu and the
 * per-process workspace that patchers hand their state to.
 *
 * All of it runs on the main thread.
 */
#ifndef KIVO_WORKSPACE_H
#define KIVO_WORKSPACE_H

#include "kivo/export.h"
#include "kivo/types.h"
#include "kivo/symbol.h"

KIVO_BEGIN_C

typedef struct _kivoworkspace t_kivoworkspace;
typedef struct _jmenu t_jmenu;
typedef struct _jcommand t_jcommand;
typedef struct dictionary t_dictionary;

/* ---- recent items */

/* Records an opened or saved document (newest first, at most
   RECENT_MAXITEMS per list); a project file goes to the projects list.
   0, or -1 for a name that cannot be turned into a full path. */
KIVO_EXPORT long recent_add(const char *name, short path, t_fourcc type, ...);
KIVO_EXPORT void recent_enumerate(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void recent_project_enumerate(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void recent_fromcmd(long id);
KIVO_EXPORT void recent_project_fromcmd(long id);
KIVO_EXPORT void recent_fromname(t_symbol *fullpath);
KIVO_EXPORT void recent_project_fromname(t_symbol *fullpath);
/* A new atom array (free it with sysmem_freeptr) of the entries' full
   paths; *count 0 and no array for an empty list. */
KIVO_EXPORT void recent_getlist(long *count, t_atom **atoms);
KIVO_EXPORT void recent_project_getlist(long *count, t_atom **atoms);
KIVO_EXPORT void recent_openfile(const char *name, short path, t_fourcc type);
/* Writes "recentitems.txt" in the preferences folder when the lists were
   made (read or added to). */
KIVO_INTERNAL void recent_save(void);

#define RECENT_MAXITEMS 20

/* ---- Extras */

KIVO_EXPORT void extras_enumerate(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void extras_fromcmd(long id);
KIVO_EXPORT void extras_fromname(t_symbol *name);
KIVO_EXPORT void extras_update(void);
KIVO_EXPORT void extras_initdefault(void);
/* A menu file filter: 0 (list it) for a name holding ".kivopat", else 1. */
KIVO_EXPORT long extras_filter(t_fourcc type, const char *name, short path);
KIVO_EXPORT void extras_openfile(const char *name, short path);

/* ---- the workspace */

KIVO_EXPORT t_kivoworkspace *kivoworkspace_getglobal(void);
KIVO_EXPORT void kivoworkspace_shutdown(void);
KIVO_EXPORT t_kivo_err kivoworkspace_adddata(t_kivoworkspace *ws, t_symbol *name, t_dictionary *d);
KIVO_EXPORT t_kivo_err kivoworkspace_getdata(t_kivoworkspace *ws, t_symbol *name, t_dictionary **d);
KIVO_EXPORT void kivoworkspace_removedata(t_kivoworkspace *ws, t_symbol *name);
KIVO_EXPORT long kivoworkspace_inside_restore(t_kivoworkspace *ws, long *flag);
KIVO_EXPORT void kivoworkspace_set_inside_restore(t_kivoworkspace *ws, long on);
KIVO_EXPORT long kivoworkspace_addclient(t_kivoworkspace *ws, t_object *client);
KIVO_EXPORT void kivoworkspace_removeclient(t_kivoworkspace *ws, t_object *client);
KIVO_EXPORT void kivoworkspace_removeclient_sync(t_kivoworkspace *ws);
KIVO_EXPORT void kivoworkspace_notifychange(t_kivoworkspace *ws, t_object *client);
KIVO_EXPORT long kivoworkspace_hasclient(t_kivoworkspace *ws, t_object *client);
KIVO_EXPORT void kivoworkspace_notifymightquit(t_kivoworkspace *ws);
KIVO_EXPORT void kivoworkspace_notifywillquit(t_kivoworkspace *ws);
KIVO_EXPORT void kivoworkspace_notifyquitcancelled(t_kivoworkspace *ws);
/* 0, or -1 when the preferences folder or the file cannot be had. */
KIVO_EXPORT t_kivo_err kivoworkspace_writetodisk(void *ignored, t_dictionary *d);

KIVO_END_C

#endif
