/*
 * The workspace, recent items and Extras as tests and the rest of the
 * shell see them. Not exported.
 */
#ifndef KIVO_APP_WORKSPACE_INTERNAL_H
#define KIVO_APP_WORKSPACE_INTERNAL_H

#include <string>
#include <vector>

#include "kivo/jmenu.h"
#include "kivo/jwind.h"
#include "kivo/kivo.h"
#include "kivo/workspace.h"

KIVO_BEGIN_C

KIVO_EXPORT void sysabout_initclass(void);

KIVO_END_C

namespace kivo::app {

// The name of this process's workspace file: "kivoworkspace-<pid>.txt".
KIVO_INTERNAL std::string workspace_filename();
// The key a client's entry is stored under (at most 127 characters).
KIVO_INTERNAL std::string workspace_entrykey(t_symbol *name);
KIVO_INTERNAL t_dictionary *workspace_data(t_kivoworkspace *ws);
KIVO_INTERNAL t_dictionary *workspace_quitcopy(t_kivoworkspace *ws);
KIVO_INTERNAL void workspace_quitcounts_reset();
// Start-up: reopens the patchers named by the workspace files of
// processes that are gone (killed, or quit with "Restore Windows on
// Launch"), replaying their edit logs, and deletes those files. The number
// of patchers reopened; they are added to *reopened when given.
KIVO_INTERNAL long workspace_restoreabandoned(std::vector<t_object *> *reopened = nullptr);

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
// Lists the Extras menu from this folder alone (0: forget it; the next
// listing looks for the default folder again).
KIVO_INTERNAL void extras_testsetfolder(short path);

// The About patcher as built for a display whose work area is given; the
// caller frees it.
KIVO_INTERNAL t_object *sysabout_buildpatcher(const t_rect &workarea);
// The shown About window's patcher, or null; and freeing the About object.
KIVO_INTERNAL t_object *sysabout_currentpatcher();
// The About window's window object, or null while none is shown.
KIVO_INTERNAL t_object *sysabout_currentwindow();
KIVO_INTERNAL void sysabout_testfree();

} // namespace kivo::app

#endif
