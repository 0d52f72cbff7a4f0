/*
 * The workspace, recent items and Extras as tests and the rest of the
 * shell see them. Not exported.
 */
#ifndef KIVO_APP_WORKSPACE_INTERNAL_H
#define KIVO_APP_WORKSPACE_INTERNAL_H

#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo/workspace.h"

KIVO_BEGIN_C

/* Built with the menus (kivo/jmenu.h); declared here with the same
   signatures for the Recent and Extras listings. */
typedef long (*t_jmenu_filefilter)(t_fourcc type, const char *name, short path);
KIVO_EXPORT long jmenu_addenum(t_jmenu *menu, t_jcommand *command, t_symbol *text);
KIVO_EXPORT void jmenu_clearenums(t_jmenu *menu, t_jcommand *command);
KIVO_EXPORT void jmenu_enumerate_path(t_jmenu *menu, t_jcommand *command, short path, long flags,
                                      t_jmenu_filefilter filefilter, long typelistflags, t_hashtab *table,
                                      const char *data);
KIVO_EXPORT long jmenu_enumerate_getfile(t_hashtab *table, long id, t_fourcc *type, char *name, short *path,
                                         t_atom_long *client);
KIVO_EXPORT long jmenu_enumerate_getfilebyname(t_hashtab *table, const char *name, t_fourcc *type,
                                               char *outname, short *path, t_atom_long *client);

KIVO_EXPORT void sysabout_initclass(void);
KIVO_EXPORT void sysabout_show(void);

/* Built with the window objects (kivo/jwind.h). */
KIVO_EXPORT t_symbol *jwind_getuntitledprefix(void);
KIVO_EXPORT void jwind_setuntitlednum_inuse(long n);

KIVO_END_C

namespace kivo::app {

// The name of this process's workspace file: "kivoworkspace-<pid>.txt".
KIVO_INTERNAL std::string workspace_filename();
// The key a client's entry is stored under (at most 127 characters).
KIVO_INTERNAL std::string workspace_entrykey(t_symbol *name);
KIVO_INTERNAL t_dictionary *workspace_data(t_kivoworkspace *ws);
KIVO_INTERNAL t_dictionary *workspace_quitcopy(t_kivoworkspace *ws);
KIVO_INTERNAL void workspace_quitcounts_reset();

// One message of the recent-items file: "recentfile" or "recentproject",
// the file-type symbol, the full path name and an optional integer.
struct RecentLine {
    bool project;
    std::string type;
    std::string path;
};
// Reads the recent-items text. Only "kivo recentfile ..." and "kivo
// recentproject ..." messages are taken; anything else is skipped and
// evaluates nothing. Unreadable text gives an empty list.
KIVO_INTERNAL std::vector<RecentLine> recent_parse(const char *text, size_t size);
// The recent lists' full paths, newest first.
KIVO_INTERNAL std::vector<std::string> recent_paths(bool projects);
// Forgets both lists; the next listing reads the file again.
KIVO_INTERNAL void recent_testreset();

// The About patcher as built for a display whose work area is given; the
// caller frees it.
KIVO_INTERNAL t_object *sysabout_buildpatcher(const t_rect &workarea);
// The shown About window's patcher, or null; and freeing the About object.
KIVO_INTERNAL t_object *sysabout_currentpatcher();
KIVO_INTERNAL void sysabout_testfree();

} // namespace kivo::app

#endif
