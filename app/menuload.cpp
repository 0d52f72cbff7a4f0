/*
 * The File menu's Open: the open dialog over the document types, then the
 * chosen file opened by its kind and entered in the recent files whether
 * or not it opened.
 *
 * Lessons, packages, projects and collectives have no openers in this
 * build: choosing one opens nothing.
 */
#include "files/loading_internal.h"

#include "app/menucmds_internal.h"
#include "ui/ui_services.h"

namespace {

constexpr long kOpenTypes = 77; // patchers, collectives, devices, snippets

bool has_no_opener(t_fourcc type) {
    static const t_fourcc kinds[] = {
        KIVO_FOURCC('k', 'L', 's', 'n'), KIVO_FOURCC('k', 'P', 'a', 'k'),
        KIVO_FOURCC('k', 'P', 'r', 'j'), KIVO_FOURCC('k', 'Z', 'i', 'p'),
        KIVO_FOURCC('k', 'v', 'o', 'c'), KIVO_FOURCC('k', 'v', '@', 'c')};
    for (t_fourcc k : kinds)
        if (k == type) return true;
    return false;
}

} // namespace

extern "C" {

void *menuload_doload(const char *name, short path, t_fourcc dialogtype, t_fourcc filetype) {
    if (!name || !*name) return nullptr;
    if (has_no_opener(dialogtype)) return nullptr;
    t_atom v[10];
    for (int i = 0; i < 10; ++i) {
        char s[3] = {'#', static_cast<char>('0' + i), 0};
        atom_setsym(&v[i], gensym(s));
    }
    return fileload_extended(name, path, filetype, 10, v, nullptr);
}

void menuload(void) {
    t_fourcc types[TYPELIST_SIZE] = {};
    short count = 0;
    typelist_make(types, kOpenTypes, &count);
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc dialogtype = 0;
    if (jdialog_getfile(name, &path, &dialogtype, types, count, 0, nullptr, "Open") != 0) return;
    t_fileinfo info = {};
    t_fourcc filetype = dialogtype;
    if (path_extendedfileinfo(name, path, &info, types, count, 1) == 0) filetype = info.type;
    if (t_object *doc = static_cast<t_object *>(menuload_doload(name, path, dialogtype, filetype)))
        object_method(doc, gensym("vis"));
    recent_add(name, path, filetype);
}

} // extern "C"
