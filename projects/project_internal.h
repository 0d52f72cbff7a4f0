/*
 * The "project" class: the project record, its items, its own search path,
 * the lookups made through it and the ways projects are opened.
 *
 * Invariants:
 * - `folder` is 0 (none yet), a negative disk folder, or kProjectEmbedded
 *   for a project that lives inside a device patcher.
 * - A project with a real folder has exactly one self entry in its search
 *   path, at index 0.
 * - Every live project is in the live set (project_islive); a pointer that
 *   is not there is never dereferenced as a project.
 *
 * Used by: projects/, app/ (loading, the workspace), tests.
 */
#ifndef KIVO_PROJECTS_PROJECT_INTERNAL_H
#define KIVO_PROJECTS_PROJECT_INTERNAL_H

#include "kivo/kivo.h"
#include "kivo/files.h"
#include "kivo/dictionary.h"

KIVO_BEGIN_C

enum { kProjectEmbedded = 0x7fff };
/* Creation flags. */
enum { PROJECT_FLAG_SUPPRESSOPEN = 1, PROJECT_FLAG_NODATABASE = 2 };

typedef struct _project_searchpath_entry {
    t_object *owner;  /* the project (borrowed) */
    t_symbol *path;   /* as given; "<none>" for an empty slot */
    short folder;     /* 0 for an empty slot */
    char recursive;
    char enabled;
    char self;        /* the project's own folder; always at index 0 */
    t_symbol *label;  /* the empty symbol when none */
} t_project_searchpath_entry;

typedef struct _project_dataspec {
    t_symbol *name;
    t_symbol *kind;
    long toplevel;
    long isexplicit;
    long local;
    long missing;
    long localchanged;
    t_object *patcher;        /* the patcher the project opened for it (borrowed) */
    short folder;             /* kProjectEmbedded: the device's own patcher */
    char lowername[512];
} t_project_dataspec;

enum { PROJECT_NUMCATEGORIES = 6 };

typedef struct _project {
    t_object ob;
    void *obex;
    t_symbol *name;
    short folder;
    t_linklist *searchpath;          /* of t_project_searchpath_entry, owned (memory blocks) */
    t_pathcache_fast *cache;         /* owned, or null */
    char searchpathchanged;
    t_linklist *items[PROJECT_NUMCATEGORIES]; /* of t_project_dataspec, owned */
    char hideprojectwindow;
    char suppressopen;
    t_object *searchpathwindow;      /* owned "filepreferences", or null */
    t_object *owner;                 /* device patcher (borrowed) */
    short ownerfolder;
    t_fourcc akvdtype;
    char nodatabase;
    long pluginvol;                  /* the device file's folder */
    char readonly;
    char freeing;
    long devpathtype;
    t_symbol *devpath;
    short devfolder;                 /* cache; 0 while unresolved */
    long updates;                    /* view updates asked for (tests) */
} t_project;

/* ---- the record (project.cpp) */
KIVO_INTERNAL void project_init(void);
KIVO_INTERNAL void project_shutdown(void);
KIVO_INTERNAL long project_opencount(void);
/* Whether x is a live project, without touching x. */
KIVO_INTERNAL long project_islive(const void *x);
/* A new project in "nobox" (name, folder, creation flags), or null. */
KIVO_INTERNAL t_project *project_create(t_symbol *name, short folder, long flags);
KIVO_INTERNAL long project_is_device(t_project *x);
KIVO_INTERNAL long project_has_path(t_project *x);
KIVO_INTERNAL void project_getfoldername(t_project *x, char *out);
KIVO_INTERNAL void project_update(t_project *x);
/* Items. */
KIVO_INTERNAL long project_itemname_is_unique(t_project *x, const char *name, t_project_dataspec **item);
KIVO_INTERNAL t_project_dataspec *project_additem(t_project *x, const char *name, t_symbol *kind, long local,
                                                  long toplevel, short folder);
/* Locates an item again: 0 with its folder. */
KIVO_INTERNAL short project_locate_dataspec(t_project *x, t_project_dataspec *d, short *folder);
/* Every item located again (after the search path changed). */
KIVO_INTERNAL void project_items_relocate(t_project *x);
KIVO_INTERNAL void project_clear(t_project *x);
KIVO_INTERNAL void project_deserialize(t_project *x, t_dictionary *d);
KIVO_INTERNAL t_object *project_openitem(t_project *x, t_project_dataspec *d);

/* ---- the search path (project_searchpath.cpp) */
KIVO_INTERNAL long project_searchpath_doadd(t_project *x, t_symbol *path, long recursive, long index, long enabled,
                                            t_symbol *label);
KIVO_INTERNAL void project_searchpath_addself(t_project *x);
KIVO_INTERNAL void project_searchpath_rebuild(t_project *x);
KIVO_INTERNAL void project_searchpath_free(t_project *x);
KIVO_INTERNAL void project_searchpath_clear(t_project *x);
KIVO_INTERNAL void project_searchpath_classinit(t_class *c);
KIVO_INTERNAL long project_getsearchpath(t_project *x, long *count, short **paths);
/* The folder skip rule for a subfolder's name. */
KIVO_INTERNAL long project_folder_skipped(const char *name);
KIVO_INTERNAL char *project_dictionary_getconformedstring(t_dictionary *d, t_symbol *key);
KIVO_INTERNAL t_symbol *project_dictionary_getconformedsym(t_dictionary *d, t_symbol *key);

/* ---- lookups (project_locate.cpp) */
KIVO_INTERNAL t_project *event_getproject(void);
KIVO_INTERNAL short project_getprojectfolder(t_project *x);
KIVO_INTERNAL short project_get_devpath(t_project *x);
KIVO_INTERNAL short project_get_defaultpath(t_project *x);
KIVO_INTERNAL short project_setdefaultpath(short folder, long device);
KIVO_INTERNAL void project_setdefaultpotentialpath(char *buffer, long device);
KIVO_INTERNAL void project_getdefaultpotentialpath(char *buffer, long device);
KIVO_INTERNAL short project_getdefaultpotentialvol(long device);
KIVO_INTERNAL void project_clean_defaultpath(long device);
/* Forgets the default folders (tests and quit). */
KIVO_INTERNAL void project_forget_defaultpaths(void);
KIVO_INTERNAL short project_locatefile_flags(t_project *x, char *name, short *folder, t_fourcc *type,
                                             const t_fourcc *types, short ntypes, long *locality, long flags);
KIVO_INTERNAL short project_object_locatefile(t_project *x, char *name, short *folder, t_fourcc *type,
                                              const t_fourcc *types, short ntypes, long flags);
KIVO_INTERNAL short project_doresolvefile(t_project *x, char *name, short *folder, long incollective);
KIVO_INTERNAL short project_path_resolvefile_recursive(const char *name, short folder, short *out);
/* Binds a patcher to a project for event_getproject (weak: forgotten when
   either is freed). */
KIVO_INTERNAL void project_bindpatcher(t_project *x, t_object *patcher);
KIVO_INTERNAL void project_unbindpatcher(t_object *patcher);
KIVO_INTERNAL void project_unbindall(t_project *x);
/* The file layer's hooks. */
KIVO_INTERNAL void project_locate_registerhooks(void);

/* ---- opening (project_load.cpp) */
KIVO_INTERNAL t_object *project_load(const char *name, short path, long flags);
KIVO_INTERNAL t_object *project_unpack(const char *name, short path);
KIVO_INTERNAL void project_unload(t_project *x);
KIVO_INTERNAL void project_initload(t_project *x);
KIVO_INTERNAL long project_openactions_read(t_project *x);
KIVO_INTERNAL void project_do_reload(t_project *x);
KIVO_INTERNAL long project_embed_in_existing_patcher(t_project *x, t_object *patcher);
KIVO_INTERNAL void project_setowner(t_project *x, t_object *patcher);
KIVO_INTERNAL void project_updateprojectpath(t_project *x);
KIVO_INTERNAL t_object *project_open_patcher(t_object *project, const char *name);
/* The patcher's hooks (patcher_hooks.h). */
KIVO_INTERNAL t_object *project_forpatcher(t_object *patcher);
KIVO_INTERNAL t_object *project_fordevice(t_object *patcher, t_dictionary *d, t_symbol *devicename);
KIVO_INTERNAL t_object *project_newfrompatcherdictionary(t_object *patcher, t_dictionary *d);
KIVO_EXPORT t_object *project_newfromdevicepatcher(t_symbol *name, t_object *patcher);

KIVO_END_C

#endif
