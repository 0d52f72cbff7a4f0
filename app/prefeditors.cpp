/*
 * The editors menu lists the patchers of the "preference-editors" folders
 * (the system's, then the packages'); choosing one opens it once.
 */
#include "app/prefeditors.h"

#include "app/menucmds_internal.h"
#include "app/startup.h"
#include "files/loading_internal.h"

namespace {
t_hashtab *s_editors = nullptr; // item id -> t_jenum, replaced at each listing
} // namespace

extern "C" {

void prefeditors_enumerate(t_jmenu *menu, t_jcommand *command) {
    if (!menu || !command) return;
    kivo_enumerate_packagefolders(menu, command, "preference-editors", &s_editors);
}

void prefeditors_fromcmd(long id) {
    if (!s_editors) return;
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    if (jmenu_enumerate_getfile(s_editors, id, &type, name, &path, nullptr) == 0)
        onecopy_fileload(name, path);
}

} // extern "C"
