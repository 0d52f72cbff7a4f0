/*
 * The Extras menu: patchers from the "extras" folder of the application
 * and of every enabled package, opened as single copies that stay out of
 * the Window menu.
 *
 * Main thread only.
 */
#include <cstring>

#include "app/app_internal.h"
#include "app/startup.h"
#include "projects/projects_init.h"
#include "app/workspace_internal.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"

namespace {

short g_default = 0;              // the default Extras folder, 0 for none
t_linklist *g_folders = nullptr;  // path ids, as long values
t_hashtab *g_table = nullptr;     // item id -> t_jenum, of the last listing

t_linklist *make_folders() { return packages_createsubpathlist("extras", g_default); }

long filefilter(t_fourcc type, const char *name, short path) { return extras_filter(type, name, path); }

void open_found(long err, const char *name, short path) {
    if (err == 0 && name && name[0]) extras_openfile(name, path);
}

} // namespace

extern "C" {

void extras_initdefault(void) {
    g_default = 0;
    t_object *app = kivo_getobject();
    t_symbol *translation = app ? object_attr_getsym(app, gensym("translation")) : nullptr;
    if (!translation || !std::strstr(translation->name, "(en)")) return;
    short sys = 0;
    if (path_sysnameinpath("extras", &sys) == 0) return;
    short found = 0;
    if (nameinpath("extras", &found) == 0) g_default = found;
}

long extras_filter(t_fourcc, const char *name, short) {
    return name && std::strstr(name, ".kivopat") ? 0 : 1;
}

void extras_enumerate(t_jmenu *menu, t_jcommand *command) {
    if (!g_folders) {
        extras_initdefault();
        g_folders = make_folders();
    }
    if (!g_folders || linklist_getsize(g_folders) == 0) return;
    if (g_table) object_free(g_table);
    g_table = hashtab_new(0);
    for (t_atom_long i = 0, n = linklist_getsize(g_folders); i < n; ++i) {
        const short path = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(g_folders, i)));
        jmenu_enumerate_path(menu, command, path, i == 0 ? 0x3 : 0xB, &filefilter, 1, g_table, nullptr);
    }
}

void extras_fromcmd(long id) {
    if (!g_table) return;
    char name[KIVO_FILENAME_MAX] = "";
    t_fourcc type = 0;
    short path = 0;
    t_atom_long client = 0;
    // The lookup fills name and path: it must run before they are read.
    const long err = jmenu_enumerate_getfile(g_table, id, &type, name, &path, &client);
    open_found(err, name, path);
}

void extras_fromname(t_symbol *sym) {
    if (!g_table || !sym) return;
    char name[KIVO_FILENAME_MAX] = "";
    t_fourcc type = 0;
    short path = 0;
    t_atom_long client = 0;
    const long err = jmenu_enumerate_getfilebyname(g_table, sym->name, &type, name, &path, &client);
    open_found(err, name, path);
}

void extras_openfile(const char *name, short path) {
    auto *o = static_cast<t_object *>(onecopy_fileload(name, path));
    if (!o || !object_classname_compare(o, gensym("jpatcher"))) return;
    if (t_object *view = jpatcher_get_firstview(o)) object_attr_setlong(view, gensym("listwindow"), 0);
}

void extras_update(void) {
    t_linklist *old = g_folders;
    g_folders = make_folders();
    if (t_object *app = kivo_getobject()) object_method(app, gensym("refreshmenu"), gensym("extra"));
    // The list holds folder ids, not objects: drop it without freeing them.
    if (old) linklist_chuck(old);
}

} // extern "C"

namespace kivo::app {

void extras_testsetfolder(short path) {
    if (g_folders) linklist_chuck(g_folders);
    if (g_table) object_free(g_table);
    g_table = nullptr;
    g_default = path;
    g_folders = path ? make_folders() : nullptr;
}

} // namespace kivo::app
