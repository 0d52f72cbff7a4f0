/*
 * The editors menu lists the patchers of the "preference-editors" folders
 * (the system's, then the packages'); choosing one opens it once.
 */
#include "prefs/prefeditors.h"

#include "app/menucmds_internal.h"
#include "app/startup.h"
#include "files/loading_internal.h"

namespace {
t_hashtab *s_editors = nullptr; // item id -> t_jenum, replaced at each listing
} // namespace

extern "C" {

void prefeditors_enumerate(t_jmenu *menu, t_jcommand *command) {
    if (!menu || !command) return;
    if (s_editors) object_free(s_editors);
    s_editors = hashtab_new(0);
    short base = 0;
    if (path_sysnameinpath("preference-editors", &base) != 0) base = 0;
    long flags = 0x3; // descend, strip suffixes; the first folder clears
    if (t_linklist *folders = packages_createsubpathlist("preference-editors", base)) {
        for (t_atom_long i = 0, n = linklist_getsize(folders); i < n; ++i) {
            short path = static_cast<short>(reinterpret_cast<t_atom_long>(linklist_getindex(folders, i)));
            jmenu_enumerate_path(menu, command, path, flags, nullptr, 1, s_editors, nullptr);
            flags = 0xB;
        }
        object_free(folders);
    }
    if (flags == 0x3) jmenu_clearenums(menu, command);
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
