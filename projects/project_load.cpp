/*
 * Opening projects: from a ".kivoproj" file (command line, drop, recent
 * files, a restored workspace), from a ".kivozip" archive, and embedded in
 * a device patcher; the process-wide list of projects opened from files
 * (bound to "##currently_open_projects##" while it holds any), the first
 * read of a project's file, its "openactions.txt", and reloading.
 *
 * "openactions.txt" is message text evaluated as if typed in a message box
 * sent to nothing: any message, including messages to "kivo" itself. A
 * failing action posts its error and the rest still run; the load goes on
 * whatever the script does. Main thread only.
 */
#include "projects/project_internal.h"

#include <cstring>
#include <string>

#include "kivo/kivo.h"
#include "kivo/workspace.h"

namespace {

t_symbol *S(const char *s) { return gensym(s); }
// While the loader list exists, this symbol's thing points at it, so it can be reached by name. It
// is cleared each time the list is freed.
t_symbol *list_sym() { return gensym("##currently_open_projects##"); }

// Created on the first load and freed when its last project leaves, either through project_unload
// or after a failed first create. NOFREE means removing entries or freeing the list never frees
// the projects in it.
t_linklist *s_loader_projectlist = nullptr; // projects opened from files; owns nothing

// Cuts the name at the first ".kivoproj", wherever it appears: "a.kivoproj" gives "a". A name
// without that text is kept whole.
std::string project_name_of(const char *file) {
    std::string name = file;
    const size_t at = name.find(".kivoproj");
    if (at != std::string::npos) name.erase(at);
    return name;
}

// Runs from the low-priority queue after the load has returned. The project may have been freed by
// then, so it is checked as live before its open actions are read.
void openactions_deferred(void *x, t_symbol *, short, t_atom *) {
    if (project_islive(x)) project_openactions_read(static_cast<t_project *>(x));
}

} // namespace

extern "C" {

// A null or empty name gives null. A project already open from the same file and folder is shown
// again with "vis" instead of being opened twice. Otherwise a new project is created, listed and
// shown.
t_object *project_load(const char *name, short path, long) {
    if (!name || !name[0]) return nullptr;
    if (s_loader_projectlist) {
        const t_atom_long n = linklist_getsize(s_loader_projectlist);
        for (t_atom_long i = 0; i < n; ++i) {
            auto *x = static_cast<t_project *>(linklist_getindex(s_loader_projectlist, i));
            if (!x || !project_islive(x)) continue;
            // Matching rebuilds the file name from the project's name. So "song.kivoproj" in
            // folder 3 matches a project named "song" whose project folder is 3.
            const std::string file = std::string(x->name->name) + ".kivoproj";
            if (file == name && project_getprojectfolder(x) == path) {
                object_method(x, S("vis"));
                return &x->ob;
            }
        }
    } else {
        // On the first load the list is made here and published under the list symbol.
        s_loader_projectlist = linklist_new();
        if (!s_loader_projectlist) return nullptr;
        linklist_flags(s_loader_projectlist, LINKLIST_FLAG_NOFREE);
        list_sym()->thing = reinterpret_cast<t_object *>(s_loader_projectlist);
    }
    t_project *x = project_create(S(project_name_of(name).c_str()), path, 0);
    if (x) {
        linklist_append(s_loader_projectlist, x);
        project_window_show_onopen(x);
    } else if (linklist_getsize(s_loader_projectlist) == 0) {
        object_free(s_loader_projectlist);
        s_loader_projectlist = nullptr;
        list_sym()->thing = nullptr;
    }
    return x ? &x->ob : nullptr;
}

// Removes x from the loader list if it is there; a project not opened from a file is ignored.
// Removing the last one frees the list and unbinds the symbol.
void project_unload(t_project *x) {
    if (!s_loader_projectlist) return;
    const t_atom_long at = linklist_objptr2index(s_loader_projectlist, x);
    if (at < 0) return;
    linklist_chuckindex(s_loader_projectlist, at);
    if (linklist_getsize(s_loader_projectlist) == 0) {
        object_free(s_loader_projectlist);
        s_loader_projectlist = nullptr;
        list_sym()->thing = nullptr;
    }
}

// Reads <name>.kivoproj from the project's folder. Embedded or folderless projects, and a file
// that can't be read, leave the project as it is. The contents are cleared only after a successful
// read and then replaced. Afterwards the file text is remembered, the view updated and the open
// actions queued.
void project_initload(t_project *x) {
    if (!x->folder || x->folder == kProjectEmbedded) return;
    const std::string file = std::string(x->name->name) + ".kivoproj";
    t_dictionary *d = nullptr;
    if (dictionary_read(file.c_str(), x->folder, &d) != KIVO_ERR_NONE || !d) return;
    project_clear(x);
    project_deserialize(x, d);
    // The dictionary belongs to this function and is freed once its contents have been
    // deserialized.
    object_free(d);
    project_filetext_remember(x);
    project_update_view(x);
    // Deferred, so the script runs after this load has finished rather than inside it.
    defer_low(x, openactions_deferred, nullptr, 0, nullptr);
}

// Returns -1 when there is no real folder or no buffer, and 0 when the folder has no
// openactions.txt. Otherwise it returns binbuf_read's error, and the text is evaluated only when
// the read succeeded.
long project_openactions_read(t_project *x) {
    if (!x->folder || x->folder == kProjectEmbedded) return -1;
    if (!path_exists(x->folder, "openactions.txt")) return 0;
    t_binbuf *b = binbuf_new();
    if (!b) return -1;
    const short err = binbuf_read(b, "openactions.txt", x->folder, 0);
    if (!err) binbuf_eval(b, 0, nullptr, nullptr);
    object_free(b);
    return err;
}

// The name and folder are taken before the free, because x is gone afterwards. project_load then
// opens the file again as a new project.
void project_do_reload(t_project *x) {
    const std::string file = std::string(x->name->name) + ".kivoproj";
    const short folder = project_getprojectfolder(x);
    x->nosave = 1; // the file is read again as it stands
    object_free(x);
    project_load(file.c_str(), folder, 0);
}

// Extracts a .kivozip into the default projects folder through a kivozlib object, then opens the
// project file it names. Returns null if extraction fails or the archive names no project file. It
// also returns null if the kivo object exists with its openkivozip attribute off.
t_object *project_unpack(const char *name, short path) {
    auto *zip = static_cast<t_object *>(object_new(S("nobox"), S("kivozlib")));
    if (!zip) return nullptr;
    char archive[KIVO_PATH_MAX] = "", dest[KIVO_PATH_MAX] = "";
    char projectfile[KIVO_PATH_MAX] = "";
    short folder = 0;
    // The default projects folder, made when needed.
    project_get_defaultpath(nullptr);
    char *destpath = dest;
    project_getdefaultpotentialpath(dest, 0);
    // r stays -1, so nothing is opened, when the archive path can't be made absolute or no default
    // path is known.
    long r = -1;
    if (path_toabsolutesystempath(path, name, archive) == 0 && dest[0])
        r = reinterpret_cast<t_ptr_int>(object_method(zip, S("unkivozip"), archive, destpath, projectfile, &folder));
    object_free(zip);
    if (r != 0) return nullptr;
    t_object *app = S("kivo")->thing;
    if ((app && !object_attr_getlong(app, S("openkivozip"))) || !projectfile[0]) return nullptr;
    t_object *p = project_load(projectfile, folder, 0);
    // Only a project that actually opened is added to the recent files.
    if (p) recent_add(projectfile, folder, KIVO_FOURCC('k', 'P', 'r', 'j'));
    return p;
}

// ---- device projects

void project_setowner(t_project *x, t_object *patcher) {
    // ownerfolder is the patcher's "vol" value, or 0 when there is no patcher or no such value.
    x->owner = patcher;
    t_atom_long vol = 0;
    x->ownerfolder = patcher && object_obex_lookuplong(patcher, S("vol"), &vol) == KIVO_ERR_NONE
                         ? static_cast<short>(vol)
                         : 0;
}

// Makes x the patcher's embedded project. A different project already embedded there is detached
// and then freed. Binding the patcher lets event_getproject find x from it. The patcher's dataspec
// is added, and freed again if adding fails. Always returns 0.
long project_embed_in_existing_patcher(t_project *x, t_object *patcher) {
    t_object *old = object_attr_getobj(patcher, S("project"));
    if (old && old != &x->ob) {
        cpost("existing project found while embedding project in patcher. freeing, but this should be "
                    "investigated.\n");
        object_method(patcher, S("embedproject"), nullptr);
        object_free(old);
    }
    object_method(patcher, S("embedproject"), x);
    project_bindpatcher(x, patcher);
    if (t_project_dataspec *d = project_create_dataspec_forjpatcher(x, patcher))
        if (project_add_dataspec(x, d) != 0) project_free_dataspec(x, d);
    return 0;
}

// For a device patcher loaded with saved project contents. It needs a non-empty "##devicename##"
// on the patcher. The project is created embedded with opening suppressed, filled from d, and its
// open actions are queued as for a file load.
t_object *project_newfrompatcherdictionary(t_object *patcher, t_dictionary *d) {
    t_symbol *name = nullptr;
    if (!patcher || object_obex_lookupsym(patcher, S("##devicename##"), &name) != KIVO_ERR_NONE || !name ||
        !name->name[0]) {
        error("device project: device patcher has no name!");
        return nullptr;
    }
    t_project *x = project_create(name, kProjectEmbedded, PROJECT_FLAG_SUPPRESSOPEN);
    if (!x) return nullptr;
    project_setowner(x, patcher);
    project_embed_in_existing_patcher(x, patcher);
    project_deserialize(x, d);
    project_update_view(x);
    defer_low(x, openactions_deferred, nullptr, 0, nullptr);
    return &x->ob;
}

// For a new device with no saved contents. The project starts empty with its window hidden, and is
// embedded only when a patcher is given.
t_object *project_newfromdevicepatcher(t_symbol *name, t_object *patcher) {
    t_project *x = project_create(name, kProjectEmbedded, PROJECT_FLAG_SUPPRESSOPEN);
    if (!x) return nullptr;
    x->hideprojectwindow = 1;
    project_setowner(x, patcher);
    if (patcher) project_embed_in_existing_patcher(x, patcher);
    return &x->ob;
}

// Binds the patcher to the project of the current event context, if there is one; no new project
// is made.
t_object *project_forpatcher(t_object *patcher) {
    t_project *x = event_getproject();
    if (!x || !patcher) return nullptr;
    project_bindpatcher(x, patcher);
    return &x->ob;
}

// Saved contents in d take precedence. Without them, a non-empty device name is required.
t_object *project_fordevice(t_object *patcher, t_dictionary *d, t_symbol *devicename) {
    if (d) return project_newfrompatcherdictionary(patcher, d);
    if (!devicename || !devicename->name[0]) return nullptr;
    return project_newfromdevicepatcher(devicename, patcher);
}

// Clearing both cached folders makes project_getprojectfolder work the folder out again. It goes
// through project_get_devpath, which no longer has a cached devfolder.
void project_updateprojectpath(t_project *x) {
    if (!project_is_device(x)) return;
    x->devfolder = 0;
    x->folder = 0;
    x->folder = project_getprojectfolder(x);
}

} // extern "C"
