/*
 * The project object: a ".kivoproj" document that files the items of a
 * piece of work by category, carries a search path of its own that lookups
 * try first, and watches its files.
 *
 * A project is an object of class "project" in "nobox", made with
 * object_new(nobox, "project", name, folder, flags) (C arguments). Its
 * items live in six category lists, one per record of the category table;
 * an item sits in exactly one list from filing until it is freed.
 *
 *   made (project_new) --> [self entry, file read, cache built] --> live
 *   live --"free"--> freeing flag set (file changes are ignored from here)
 *        --> watchers freed, unloaded, items freed, cache and lists freed
 *
 * Folder identifiers: 0 none yet; kProjectEmbedded (0x7fff) embedded in a
 * device patcher (no folder of its own); negative a disk folder.
 *
 * Everything here runs on the main thread without locks; file watchers
 * deliver "filechanged" there.
 *
 * Files: project.cpp (class, messages, commands, attributes, categories,
 * the current project), project_file.cpp (serialize, deserialize),
 * project_items.cpp (items, dependencies, watching), project_organize.cpp
 * (adding files, organising, consolidating), project_searchpath.cpp (the search
 * path and its cache), project_locate.cpp (the search order, the project's
 * folder), project_load.cpp (opening, reloading, device projects).
 *
 * Used by: projects/, app/ (start-up, opening documents), tests.
 */
#ifndef KIVO_PROJECTS_PROJECT_INTERNAL_H
#define KIVO_PROJECTS_PROJECT_INTERNAL_H

#include "kivo/datetime.h"
#include "kivo/dictionary.h"
#include "kivo/files.h"
#include "kivo/linklist.h"
#include "kivo/object.h"
#include "kivo/path.h"
#include "kivo/qelem.h"

KIVO_BEGIN_C

/* The folder identifier of a project embedded in a device patcher, and
   the stored folder of the item that stands for the device's own patcher. */
enum { kProjectEmbedded = 0x7fff };
enum { PROJECT_NUMCATEGORIES = 6 };

/* Creation flags (third constructor argument). */
enum {
    PROJECT_FLAG_SUPPRESSOPEN = 1, /* top-level patchers are not opened when the file is read */
    PROJECT_FLAG_NODATABASE = 2    /* search folders are not offered to the file database */
};

/* One category of the table (made at start-up, shared by every project,
   freed at quit). A category is identified by its record; its position in
   the table is its index. */
typedef struct _project_category {
    t_symbol *name;       /* also the name of its folder in the project folder */
    t_linklist *accepted; /* of t_symbol * kinds; null = every kind */
    t_linklist *excluded; /* of t_symbol * kinds; null = none */
} t_project_category;

/* One item: a cleared heap block owned by its project (made and freed by
   project_items.cpp). */
typedef struct _project_dataspec {
    t_symbol *name;           /* the file name */
    t_symbol *kind;           /* the file-kind name ("patcher" for a device's own patcher) */
    long toplevel;            /* opened when the project is loaded */
    long isexplicit;          /* 1 put into the project; 0 listed only as a dependency */
    long local;               /* 1 the project's own copy is wanted; 0 the global one */
    long missing;             /* could not be located */
    long localchanged;        /* the locality found differs from the one asked for */
    t_linklist *parents;      /* explicit items whose dependencies name this one; not owned; null while empty */
    t_object *patcher;        /* the patcher the project opened for it (attached), or null */
    long consolidated;        /* consolidation mark */
    long nodependencycache;   /* the patcher's dictionary carries no "dependency_cache" */
    long marked;              /* highlighted as a parent of the selected item */
    t_filewatcher *watcher;   /* owned; watches the item's file, or null */
    short folder;             /* where it was found when made; 0 = through the search path;
                                 kProjectEmbedded = the device's own patcher */
    t_object *embeddedpatcher; /* the device patcher of an embedded project's item, or null */
    char lowername[KIVO_FILENAME_MAX]; /* the name in lower case */
    short watchedfolder;      /* the folder the watcher watches the name in */
} t_project_dataspec;

/* One search-path entry, owned by the project's search-path list. */
typedef struct _project_searchpath_entry {
    t_object *owner;  /* the project */
    t_symbol *path;   /* as given when added; "<none>" for an empty slot */
    short folder;     /* 0 for an empty slot */
    char recursive;
    char enabled;
    char self;        /* the project's own folder: always index 0 */
    t_symbol *label;  /* the empty symbol when none */
} t_project_searchpath_entry;

/* The located file of an item, handed with the "add", "delete" and
   "modified" notifications; valid while the listeners run. */
typedef struct _project_pathrecord {
    char name[KIVO_FILENAME_MAX];
    short folder;
} t_project_pathrecord;

typedef struct _project {
    t_object ob;
    void *obex;
    t_symbol *name;                 /* read-only "name"; the file name without ".kivoproj" */
    short folder;                   /* 0, kProjectEmbedded or a disk folder */
    t_datetime creationdate;
    t_datetime modificationdate;
    t_linklist *searchpath;         /* of t_project_searchpath_entry *, freed with sysmem_freeptr */
    t_pathcache_fast *cache;        /* owned, or null */
    char searchpathchanged;
    t_object *viewbox;              /* the "projectview" box of the project window, or null */
    t_linklist *items[PROJECT_NUMCATEGORIES]; /* of t_project_dataspec *, in table order */
    t_object *window;               /* the project window's patcher, or null */
    char preferlocal;
    char autoorganize;
    char hideprojectwindow;
    char showdependencies;
    char autolocalize;
    long openpatchers;              /* item patchers opened and still tracked */
    t_filewatcher *folderwatchers[6]; /* owned; project folder, patchers, media, data, code, other */
    char suppressopen;
    t_object *searchpathwindow;     /* owned "filepreferences" window, or null */
    double viewrect[4];             /* x, y, width, height */
    t_object *detailsbox;
    t_object *dividerbox;
    char detailsvisible;
    t_project_dataspec *cachedselection;
    t_qelem *updateqelem;           /* owned; sends "refresh" to the view box */
    t_object *owner;                /* the device patcher that owns an embedded or device project */
    short ownerfolder;
    t_fourcc akvdtype;              /* 'aaaa', 'mmmm', 'iiii' or 0 */
    struct _jsurface *coverimage;   /* owned, or null */
    t_symbol *browsertext;          /* the empty symbol for none */
    char nodatabase;
    long pluginvol;                 /* the device file's folder */
    char readonly;
    char freeing;
    long devpathtype;               /* 0 disabled, 1 relative to device, 2 absolute */
    t_symbol *devpath;
    short devfolder;                /* the development folder; 0 = not resolved yet */
    long sortmode;                  /* 0 manual, 1 ascending, 2 descending */
    long updates;                   /* view updates asked for (tests) */
    char consolidating;             /* closing item patchers for a consolidation: frees nothing */
    void *nameindex;                /* owned (project_items.cpp): the items by lower-case name, or null */
    char *filetext;                 /* owned (sysmem): the project file's text as last read or written,
                                       or null when the project was not read from a file of its own */
    char nosave;                    /* being reloaded from its file: what it holds is not written back */
} t_project;

/* ---- class and object (project.cpp) */

/* Makes and registers "project" in "nobox" and builds the category table
   (once). */
KIVO_INTERNAL void project_init(void);
/* Frees every project still alive, the category table, and cleans the
   empty default folders (at quit). */
KIVO_INTERNAL void project_shutdown(void);
/* The number of live projects (tests). */
KIVO_INTERNAL long project_opencount(void);
/* 1 when p is a live project. Never reads p, so a freed pointer is safe. */
KIVO_INTERNAL long project_islive(const void *p);
/* A new project, or null (see the creation rules); same as object_new of
   "project" in "nobox". */
KIVO_INTERNAL t_project *project_create(t_symbol *name, short folder, long flags);

KIVO_INTERNAL long project_is_device(t_project *x);
/* 1 and the owner's collective in *coll (may be null) for a device project
   whose owner holds one. */
KIVO_INTERNAL long project_is_frozendevice(t_project *x, t_object **coll);
/* 1 when the name is valid and the folder is neither 0 nor embedded. */
KIVO_INTERNAL long project_has_path(t_project *x);
/* The project folder's name into out (KIVO_PATH_MAX bytes): the name, or
   for a device "<device> Project"; empty for a device with a development
   folder. */
KIVO_INTERNAL void project_getfoldername(t_project *x, char *out);
KIVO_INTERNAL void project_set_devpathtype(t_project *x, long type);
KIVO_INTERNAL void project_set_devpath(t_project *x, t_symbol *path);
/* Sets the view-update qelem. */
KIVO_INTERNAL void project_update_view(t_project *x);
/* Starts or stops keeping the folder organised after "autoorganize"
   changed; when on, organises at once (every file, not only the items',
   with `force`: a project file just read). */
KIVO_INTERNAL void project_organize_setup(t_project *x, long force);

/* ---- categories (project.cpp) */
KIVO_INTERNAL long project_category_count(void);
KIVO_INTERNAL t_project_category *project_category_get(long index);
KIVO_INTERNAL long project_category_index(const t_project_category *cat);
/* 1 when the category accepts the kind. */
KIVO_INTERNAL long project_category_accepts_kind(const t_project_category *cat, t_symbol *kind);
/* The first category accepting the kind, or null. */
KIVO_INTERNAL t_project_category *project_category_forkind(t_symbol *kind);
/* The category of that name, compared in lower case, or null. */
KIVO_INTERNAL t_project_category *project_resolve_catname(const char *name);

/* ---- the project file (project_file.cpp) */

/* A new dictionary (the caller's), or null. */
KIVO_INTERNAL t_dictionary *project_serialize(t_project *x);
KIVO_INTERNAL t_dictionary *project_serialize_contents(t_project *x, long leaveouttoplevel);
KIVO_INTERNAL t_dictionary *project_serialize_searchpath(t_project *x);
/* Applies d to the project. 0, or -1 when refused ("wrong name"). */
KIVO_INTERNAL long project_deserialize(t_project *x, t_dictionary *d);
KIVO_INTERNAL void project_deserialize_searchpath(t_project *x, t_dictionary *d);
KIVO_INTERNAL void project_deserialize_contents(t_project *x, t_dictionary *d);

/* ---- items (project_items.cpp) */

KIVO_INTERNAL t_project_dataspec *project_init_dataspec(t_symbol *name, t_symbol *kind, long isexplicit,
                                                       long local, long toplevel, short folder);
KIVO_INTERNAL t_project_dataspec *project_create_dataspec(t_project *x, t_symbol *name, t_symbol *kind,
                                                         long isexplicit, long local, long toplevel,
                                                         short folder);
KIVO_INTERNAL t_project_dataspec *project_create_dataspec_forfile(t_project *x, t_symbol *name, short folder,
                                                                 long isexplicit, long local, long toplevel,
                                                                 short hint);
KIVO_INTERNAL t_project_dataspec *project_create_dataspec_forjpatcher(t_project *x, t_object *patcher);
/* 0 found (name: KIVO_PATH_MAX bytes; *folder), non-zero not found.
   locality (may be null) is in/out. */
KIVO_INTERNAL long project_locate_dataspec(t_project *x, t_project_dataspec *spec, char *name, short *folder,
                                           long *locality);
KIVO_INTERNAL long project_dataspec_topath(t_project *x, t_project_dataspec *spec, t_project_pathrecord *rec);

/* Iteration callback: 0 go on, 1 take the item out and free it, 2 stop. */
typedef long (*t_project_itfn)(t_project *x, t_project_dataspec *spec, t_project_category *cat, void *data);
/* 0, or -1 when a callback asked to stop. */
KIVO_INTERNAL long project_iterate_specs(t_project *x, t_project_itfn fn, void *data);
/* The first item (categories in order) of that name, compared in lower
   case, or null. */
KIVO_INTERNAL t_project_dataspec *project_find_dataspec(t_project *x, const char *name);
/* 1 (and *item null) when no item has this name, else 0 and the item. */
KIVO_INTERNAL long project_itemname_is_unique(t_project *x, const char *name, t_project_dataspec **item);
/* The category whose list holds the item, or null. */
KIVO_INTERNAL t_project_category *project_dataspec_category(t_project *x, t_project_dataspec *spec);
/* 0, or -1 when no category accepts the kind. */
KIVO_INTERNAL long project_add_dataspec(t_project *x, t_project_dataspec *spec);
/* Files spec after position index of its category (index < 0: appends). */
KIVO_INTERNAL long project_insert_dataspec(t_project *x, t_project_dataspec *spec, long index);
KIVO_INTERNAL void project_delete_dataspec(t_project *x, t_project_dataspec *spec, long force);
KIVO_INTERNAL void project_free_dataspec(t_project *x, t_project_dataspec *spec);
/* Takes the item out of its category's list without freeing it. */
KIVO_INTERNAL void project_chuck_dataspec(t_project *x, t_project_dataspec *spec);
/* Empties every category list, freeing the items. */
KIVO_INTERNAL void project_clear(t_project *x);
KIVO_INTERNAL long project_open_dataspec(t_project *x, t_project_dataspec *spec);
KIVO_INTERNAL long project_open_dataspec_vis(t_project *x, t_project_dataspec *spec, long visible);
KIVO_INTERNAL t_object *project_open_patcher(t_project *x, const char *name, long visible);
KIVO_INTERNAL void project_watch_dataspec(t_project *x, t_project_dataspec *spec);
KIVO_INTERNAL void project_watch_dataspec_forfile(t_project *x, t_project_dataspec *spec, short folder);
KIVO_INTERNAL void project_add_dependencies_forspec(t_project *x, t_project_dataspec *spec);
KIVO_INTERNAL void project_update_dependencies_forspec(t_project *x, t_project_dataspec *spec);
/* The update pass after the search path changed: every item located
   again. */
KIVO_INTERNAL void project_items_relocate(t_project *x);
KIVO_INTERNAL void project_filewatchers_start(t_project *x);
KIVO_INTERNAL void project_filewatchers_stop(t_project *x);
KIVO_INTERNAL void project_filewatchers_free(t_project *x);
/* Frees every item's watcher and the folder watchers. */
KIVO_INTERNAL void project_releaseresources(t_project *x);
KIVO_INTERNAL long project_spec_ispatcher(const t_project_dataspec *spec);
KIVO_INTERNAL long project_spec_holdsproject(const t_project_dataspec *spec, t_project *x);
KIVO_INTERNAL void project_dataspec_markparents(t_project_dataspec *spec);
/* The "filechanged" handler. */
KIVO_INTERNAL void project_filechanged(t_project *x, const char *name);
/* Frees the items' name index (with the project). */
KIVO_INTERNAL void project_nameindex_free(t_project *x);

/* ---- the current project (project.cpp) */

/* The project of the calling thread's event contexts, or null. Project
   pointers held by patchers are weak: one is used only while the project
   is live (project_islive), so a freed project is never read. */
KIVO_INTERNAL t_project *event_getproject(void);

/* ---- snapshots, device export and cloning (project_snapshot.cpp) */

/* What project_itfn_counttoplevel fills: the count of top-level items and
   the item when it is the only one. */
typedef struct _project_toplevelcount {
    long count;
    t_project_dataspec *item;
} t_project_toplevelcount;
KIVO_INTERNAL long project_itfn_counttoplevel(t_project *x, t_project_dataspec *spec, t_project_category *cat,
                                              void *data);
/* The archive name a snapshot taken at `when` offers, into out. */
KIVO_INTERNAL void project_snapshot_name(t_project *x, const t_datetime *when, char *out, long size);
/* The new project (flags 3) on a copy of the folder in target (0: the
   default projects folder), or null. */
KIVO_INTERNAL t_project *project_clone(t_project *x, t_symbol *newname, short target);
/* 0 written, non-zero not (nothing left behind). */
KIVO_INTERNAL long project_freezedevice_and_ziptofile(t_project *x, const char *frozenname, short folder,
                                                      const char *archive);
/* "exportakvd": 0, or -1 after an error message. */
KIVO_INTERNAL long project_do_exportakvd(t_project *x);
/* A patcher loaded from the item's file (the caller frees it), or null. */
KIVO_INTERNAL t_object *project_spec_getfilepatcher(t_project *x, t_project_dataspec *spec);
KIVO_INTERNAL long project_spec_hasfilepatcher(t_project *x, t_project_dataspec *spec);

/* ---- search path, lookups and opening (project_searchpath.cpp,
   project_locate.cpp, project_load.cpp) */

/* Adds the search path's messages, path-slot callbacks and the command
   "projectsearchpaths" to the class (before it is registered). */
KIVO_INTERNAL void project_searchpath_classinit(t_class *c);
/* The entry's index, or -1. */
KIVO_INTERNAL long project_searchpath_doadd(t_project *x, t_symbol *path, long recursive, long index, long enabled,
                                            t_symbol *label);
KIVO_INTERNAL void project_searchpath_addself(t_project *x);
KIVO_INTERNAL void project_searchpath_rebuild(t_project *x);
KIVO_INTERNAL void project_searchpath_free(t_project *x);
/* A new string (sysmem_freeptr), Unicode-conformed when it holds non-ASCII
   bytes, or null when the key holds no string. */
KIVO_INTERNAL char *project_dictionary_getconformedstring(t_dictionary *d, t_symbol *key);
KIVO_INTERNAL t_symbol *project_dictionary_getconformedsym(t_dictionary *d, t_symbol *key);
/* The folder skip rule for a subfolder's name: 1 skipped. */
KIVO_INTERNAL long project_folder_skipped(const char *name);
/* The project's folder, or 0. */
KIVO_INTERNAL short project_getprojectfolder(t_project *x);
KIVO_INTERNAL short project_get_devpath(t_project *x);
/* 0 or -1; name is a KIVO_PATH_MAX buffer. */
KIVO_INTERNAL short project_locatefile_flags(t_project *x, char *name, short *folder, t_fourcc *type,
                                             const t_fourcc *types, short ntypes, long *locality, long flags);
KIVO_INTERNAL short project_doresolvefile(t_project *x, char *name, short *folder, long incollective);
KIVO_INTERNAL short project_path_resolvefile_recursive(const char *name, short folder, short *out);
KIVO_INTERNAL t_object *project_load(const char *name, short path, long flags);
KIVO_INTERNAL void project_unload(t_project *x);
KIVO_INTERNAL void project_initload(t_project *x);
/* A project read from its own ".kivoproj": remembers the file's text as the
   project gives it now (after reading or writing it). */
KIVO_INTERNAL void project_filetext_remember(t_project *x);
/* Writes the project's file when what the project holds differs from the
   text last read or written (items added, removed or moved, settings, the
   window's place), with a new modification date; files are written whole
   or not at all. Nothing for projects not read from a file of their own. */
KIVO_INTERNAL void project_save_ifchanged(t_project *x);

/* ---- the search path, lookups and opening: the rest
   (project_searchpath.cpp, project_locate.cpp, project_load.cpp) */

/* The folders of the items and of the enabled entries (with the allowed
   subfolders of recursive ones), each once; a new array in *paths
   (sysmem_freeptr). The count, 0 for none. */
KIVO_INTERNAL long project_getsearchpath(t_project *x, long *count, short **paths);
KIVO_INTERNAL short project_object_locatefile(t_project *x, char *name, short *folder, t_fourcc *type,
                                              const t_fourcc *types, short ntypes, long flags);
KIVO_INTERNAL short project_get_defaultpath(t_project *x);
KIVO_INTERNAL short project_setdefaultpath(short folder, long device);
KIVO_INTERNAL void project_setdefaultpotentialpath(char *buffer, long device);
KIVO_INTERNAL void project_getdefaultpotentialpath(char *buffer, long device);
KIVO_INTERNAL short project_getdefaultpotentialvol(long device);
/* Deletes the default folder of that kind when it holds nothing. */
KIVO_INTERNAL void project_clean_defaultpath(long device);
/* Forgets the default folders (tests). */
KIVO_INTERNAL void project_forget_defaultpaths(void);
/* Binds a patcher to a project for event_getproject: weak, forgotten when
   either is freed. */
KIVO_INTERNAL void project_bindpatcher(t_project *x, t_object *patcher);
KIVO_INTERNAL void project_unbindpatcher(t_object *patcher);
KIVO_INTERNAL void project_unbindall(t_project *x);
/* Fills the file layer's project hooks (projects_register_hooks). */
KIVO_INTERNAL void project_locate_registerhooks(void);
KIVO_INTERNAL t_object *project_unpack(const char *name, short path);
KIVO_INTERNAL long project_openactions_read(t_project *x);
KIVO_INTERNAL void project_do_reload(t_project *x);
KIVO_INTERNAL long project_embed_in_existing_patcher(t_project *x, t_object *patcher);
KIVO_INTERNAL void project_setowner(t_project *x, t_object *patcher);
KIVO_INTERNAL void project_updateprojectpath(t_project *x);
KIVO_INTERNAL t_object *project_newfrompatcherdictionary(t_object *patcher, t_dictionary *d);
KIVO_EXPORT t_object *project_newfromdevicepatcher(t_symbol *name, t_object *patcher);
/* The patcher's hooks (patcher_hooks.h): the project a new top-level
   patcher joins, and a device's own project. */
KIVO_INTERNAL t_object *project_forpatcher(t_object *patcher);
KIVO_INTERNAL t_object *project_fordevice(t_object *patcher, t_dictionary *d, t_symbol *devicename);
KIVO_INTERNAL void project_bind(t_object *patcher, t_object *project);

/* ---- adding and organising files (project_organize.cpp) */

/* 1 added, 0 not; *out (may be null) the item. */
KIVO_INTERNAL long project_add_file(t_project *x, const char *name, short folder, long index,
                                    t_project_dataspec **out);
/* 1 when anything moved. */
KIVO_INTERNAL long project_organize(t_project *x, long force);
/* The category's folder in the project folder (made when missing), or 0. */
KIVO_INTERNAL short project_getpathforcategory(t_project *x, t_project_category *cat);
/* Copies the file into the category's folder; 0 and *out on success. */
KIVO_INTERNAL long project_copylocalfile(t_project *x, t_project_category *cat, const char *name, short from,
                                         short *out);
/* Moves the file into the category's folder; 0 and *out on success. */
KIVO_INTERNAL long project_movelocalfile(t_project *x, t_project_category *cat, const char *name, short from,
                                         short *out);
/* Organises one folder of the project (its name in foldername); adds 1 to
   *changed (may be null) when anything moved or went; dupname is the run's
   "duplicates_..." folder name. 1 when the folder is empty afterwards. */
KIVO_INTERNAL long project_do_organize(t_project *x, short folder, const char *foldername, long *changed,
                                       const char *dupname, long force);
/* 1 when the name is a category's (compared in lower case). */
KIVO_INTERNAL long project_folderinproject(const char *name);
/* The "addnewfile" command (cat null) and a category's "Add New File...". */
KIVO_INTERNAL void project_do_add_newfile(t_project *x, t_project_category *cat);
/* The first category (table order) whose drop test accepts the drag, or
   null. The drop test is the project's "item_acceptsdrag" message. */
KIVO_INTERNAL t_project_category *project_cat_from_dragsource(t_project *x, struct _jdrag *drag);
/* A drag of `text` from `source` dropped on the category at index (< 0:
   appended): an item of that name already listed is moved (a drag from
   the project's own view box) or replaced, never left unfiled. 1 when the
   view must be rebuilt. */
KIVO_INTERNAL long project_drop_item(t_project *x, t_project_category *cat, long index, t_object *source,
                                     t_symbol *text);
/* "consolidate" (1, 0), "deconsolidate" (0, 0) and "snapshot" (1, 1):
   0, or the snapshot's error. A clone being packed is consolidated with
   (1, 0). */
KIVO_INTERNAL long project_consolidate(t_project *x, long consolidate, long snapshot);
/* The "snapshot" command's work: 0, or the device snapshot's error. */
KIVO_INTERNAL long project_snapshot(t_project *x);

/* ---- the project window (project_window.cpp) */

/* Makes the window (a locked patcher with the view box, the divider and
   the details box) and shows it, or shows the one there is. */
KIVO_INTERNAL void project_window_show(t_project *x);
/* After a project was opened: shows its window later, unless
   "hideprojectwindow" is set or there is no display. */
KIVO_INTERNAL void project_window_show_onopen(t_project *x);
/* Lays the window's boxes out for its view's rectangle and the details
   flag. */
KIVO_INTERNAL void project_resized(t_project *x);

/* ---- the browser interface (project_browser.cpp)

   The messages a "projectview" box sends its model (object_method, C
   arguments; cat is a category reference, index an item index):
     "getnumcategories"                                   -> t_atom_long
     "getcategoryreference" (t_atom_long position)        -> reference
     "getnumitemsforcategory" (cat)                       -> t_atom_long
     "getitemincategory" (cat, index, const char **name, const char **kind, long *flags)
         flags: 1 toplevel, 2 explicit, 4 local, 8 missing, 16 local-changed, 32 marked
     "getcategoryheadername" (cat, const char **text)
     "getcategoryheadericon" (const char **text)
     "categoryitemclicked" (cat, index, unused)
     "categoryitemdoubleclicked" (cat, index)
     "getitempathname" (cat, index, const char **text)   the text lives until the next call
     "candropfiles" (cat or null, index, long count, t_atom *paths) -> t_atom_long
     "dropfiles" (cat or null, index, long count, t_atom *paths)    -> t_atom_long
     "item_acceptsdrag" (cat or null, index, t_jdrag *)   -> t_atom_long
     "item_dragdrop" (cat or null, index, t_jdrag *)      -> t_atom_long (rebuild)
     "getdragdescription" (cat, index, t_symbol **name, t_symbol **kind) -> t_atom_long
     "getcontextualmenu" (cat, index, long *count, t_symbol ***labels)
     "contextualmenuresult" (cat, index, t_atom_long choice)
     "getheadercontextualmenu" (cat, long *count, t_symbol ***labels)
     "headercontextualmenuresult" (cat, t_atom_long choice)
     "headeritemclicked" (cat, unused), "headeritemselected" (cat)
     "categoryitemselected" (cat or null, index)
     "regenerate_cacheselection" (cat, index)             -> the cached item
     "regenerate_restoreselection"
     "linkaction" (long count, t_atom *atoms), as a markup box's listener gets it
   Label arrays are the caller's: free them with sysmem_freeptr. A label
   "-" is a separator, one beginning with "(" a disabled entry. */
KIVO_INTERNAL void project_browser_classinit(t_class *c);
/* 1 when the category (null: any category) takes the drag. */
KIVO_INTERNAL long project_item_acceptsdrag(t_project *x, t_project_category *cat, struct _jdrag *drag);
/* The first category, in table order, that takes the drag, or null. */
KIVO_INTERNAL t_project_category *project_cat_from_dragsource(t_project *x, struct _jdrag *drag);
/* Shows an item's details, or a plain text, in the details box
   (project_details.cpp); nothing without a details box. */
KIVO_INTERNAL void project_setdetails(t_project *x, t_project_dataspec *spec, const char *text);
/* "Add New File..." of a category's header menu (cat may be null). */
KIVO_INTERNAL void project_do_add_newfile(t_project *x, t_project_category *cat);
/* The sample model of a "projectview" box made without one
   (pv_fakedata.cpp): object_new(nobox, "pv_fakedata", box). */
KIVO_INTERNAL void pv_fakedata_initclass(void);

KIVO_END_C

#ifdef __cplusplus
#include <vector>

namespace kivo::projects {

// A list's items in order, walked once: an index loop over a linked list
// walks it again for every index, which a project of thousands of items
// cannot afford.
template <typename T> std::vector<T *> list_items(t_linklist *l) {
    std::vector<T *> v;
    if (l)
        linklist_funall(
            l,
            [](void *item, void *data) -> long {
                static_cast<std::vector<T *> *>(data)->push_back(static_cast<T *>(item));
                return 0;
            },
            &v);
    return v;
}

} // namespace kivo::projects
#endif

#endif
