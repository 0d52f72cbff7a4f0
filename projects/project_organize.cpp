/*
 * Adding files to a project and its category folders ("patchers", "media",
 * ... inside the project folder, made when first needed).
 *
 * Files are never moved here: a project folder is left as the user keeps
 * it, so organising reports that it changed nothing.
 */
#include "projects/project_internal.h"

#include <cstdio>
#include <cstring>

#include "kivo/kivo.h"

extern "C" {

long project_organize(t_project *, long) { return 0; }

short project_getpathforcategory(t_project *x, t_project_category *cat) {
    if (!x || !cat || !project_has_path(x)) return 0;
    short sub = 0;
    if (path_getpath(x->folder, cat->name->name, &sub) == 0 && sub) return sub;
    // The folder watchers would report the new folder as a change.
    project_filewatchers_stop(x);
    if (path_createfolder(x->folder, cat->name->name, &sub) != 0) sub = 0;
    project_filewatchers_start(x);
    return sub;
}

long project_copylocalfile(t_project *x, t_project_category *cat, const char *name, short from, short *out) {
    if (out) *out = 0;
    const short dest = project_getpathforcategory(x, cat);
    if (!dest || !name || path_copyfile(from, name, dest, name) != 0) return -1;
    project_searchpath_rebuild(x);
    if (out) *out = dest;
    return 0;
}

long project_add_file(t_project *x, const char *name, short folder, long index, t_project_dataspec **out) {
    if (out) *out = nullptr;
    if (!x || !name || !name[0] || (folder > 0 && folder != kProjectEmbedded)) return 0;
    t_symbol *kind = nullptr;
    filekind_getname(name, folder, &kind);
    t_project_category *cat = project_category_forkind(kind);
    if (!cat) return 0;

    t_project_dataspec *spec = nullptr;
    if (!project_itemname_is_unique(x, name, &spec) && spec) {
        if (!spec->missing) {
            if (!spec->isexplicit) {
                spec->isexplicit = 1;
                project_update_view(x);
            }
            return 0;
        }
        project_delete_dataspec(x, spec, 1);
    }

    long local = 1;
    short where = folder, hint = 0;
    char buf[KIVO_PATH_MAX];
    std::snprintf(buf, sizeof buf, "%s", name);
    if (project_has_path(x) && x->autolocalize) {
        short found = 0;
        if (project_path_resolvefile_recursive(buf, x->folder, &found) != 0) {
            short copied = 0;
            if (project_copylocalfile(x, cat, name, folder, &copied) != 0) return 0;
            where = copied;
        }
    } else {
        short found = 0;
        t_fourcc type = 0;
        if (locatefile_extended_flags(buf, &found, &type, nullptr, 0, LOCATEFILE_SKIP_DEFAULT) == 0 &&
            found == folder) {
            local = 0;
        } else {
            std::snprintf(buf, sizeof buf, "%s", name);
            short own = 0;
            hint = project_doresolvefile(x, buf, &own, 1) == 0 && own == folder ? 0 : folder;
        }
    }
    const long ci = project_category_index(cat);
    const long toplevel = ci == 0 && x->items[0] && linklist_getsize(x->items[0]) == 0 ? 1 : 0;
    spec = project_create_dataspec_forfile(x, gensym(name), where, 1, local, toplevel, hint);
    if (!spec) return 0;
    spec->local = local;
    if (project_insert_dataspec(x, spec, index) != 0) {
        project_free_dataspec(x, spec);
        return 0;
    }
    project_add_dependencies_forspec(x, spec);
    if (out) *out = spec;
    return 1;
}

long project_movelocalfile(t_project *x, t_project_category *cat, const char *name, short from, short *out) {
    if (out) *out = 0;
    const short dest = project_getpathforcategory(x, cat);
    if (!dest || !name || path_movefile(from, name, dest, name) != 0) return -1;
    if (out) *out = dest;
    return 0;
}

long project_do_organize(t_project *, short, const char *, long *, const char *, long) { return 0; }

long project_folderinproject(const char *name) { return project_resolve_catname(name) ? 1 : 0; }

void project_do_add_newfile(t_project *, t_project_category *) {}

t_project_category *project_cat_from_dragsource(t_project *, struct _jdrag *) { return nullptr; }

long project_consolidate(t_project *x, long, long snapshot) {
    if (snapshot) return project_snapshot(x);
    return 0;
}

// Snapshots are not built yet: say so rather than pack nothing.
long project_snapshot(t_project *x) {
    if (x) object_error(&x->ob, "project %s: snapshot is not available", x->name->name);
    return -1;
}

} // extern "C"
