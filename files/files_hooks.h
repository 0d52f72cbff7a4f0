/*
 * What the file layer asks of the layers above it: the dialogs that choose
 * files, the preference folder, the application's identity, the loadbang
 * queue that a load brackets, device prototypes and kind icons.
 *
 * Every member is filled once, by the folder named at it, from its
 * <folder>_register_hooks() before any initialiser runs, and never changes
 * afterwards. A null member is what a process that links only the lower
 * layers sees; each says what the file layer does then.
 *
 * Used by: files/; filled by prefs/, graphics/, ui/, patcher/, objects/
 * app/ and browser/. Not exported.
 */
#ifndef KIVO_FILES_FILES_HOOKS_H
#define KIVO_FILES_FILES_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

struct _jsurface;

typedef struct _files_hooks {
    /* ---- prefs/ (prefs_register_hooks) */
    /* The preference folder (created when `create`): 0, or non-zero when
       there is none. Null: there is none; nothing is read or saved. */
    short (*preferences_path)(const char *name, long create, short *path);
    /* A new, empty binbuf for a text preference file, and its writing (and
       freeing). Null: the dialog folders are not saved. */
    t_binbuf *(*textpreferences_open)(void);
    t_kivo_err (*textpreferences_close)(t_binbuf *b, const char *filename, short path);

    /* ---- graphics/ (graphics_register_hooks) */
    /* An image file read into a new surface (one reference), or null; and
       its release. Null: kinds have no icons. */
    struct _jsurface *(*image_surface_create)(const char *filename, short path);
    void (*surface_destroy)(struct _jsurface *surface);

    /* ---- ui/ (ui_register_hooks) */
    /* The toolkit's open dialog (jdialog_getfile): 0 when a file was
       chosen. Null: the dialog is cancelled (non-zero). */
    short (*getfile)(char *name, short *path, t_fourcc *type, const t_fourcc *types, long count,
                     short folder, const char *message, const char *prompt);
    /* The toolkit's save dialog (jdialog_savefile) starting in `folder`
       with `initialname`: 0 with the chosen name, folder and type. Null:
       cancelled (non-zero). */
    short (*savefile)(char *name, short *path, t_fourcc *type, const t_fourcc *types, long count,
                      short folder, const char *initialname);
    /* The toolkit's choose-folder dialog (jdialog_choosefolder): 0 with the
       chosen folder. Null: cancelled (non-zero). */
    short (*choosefolder)(short *path, short folder);

    /* ---- patcher/ (patcher_register_hooks) */
    /* Sets the prototype table that new objects of a device take their
       attributes from (null: none). Null hook: devices have no prototypes. */
    void (*setobexprototype)(t_dictionary *d);

    /* ---- objects/ (objects_register_hooks): the loadbang queue, which a
       load brackets. Null: there is no queue; a load sends no loadbang. */
    long (*loadbang_suspended)(void);
    long (*loadbang_pending)(void);
    void (*loadbang_clearqueue)(void);
    void (*loadbang_dequeue)(void);
    void (*loadbang_patcher)(t_object *object);

    /* ---- app/ (app_register_hooks) */
    /* Finds a document by name among the types, as "open" does: true when
       found. Null: never found. */
    bool (*locate_document)(char *file, size_t size, short *path, t_fourcc *type,
                            const t_fourcc *types, short ntypes);
    /* The platform open and save panels (cocoa_utils_openfiledialog,
       cocoa_utils_savedialog): 0 when chosen. Null: cancelled (1). */
    long (*openfiledialog)(const char *prompt, short initialpath, char *name, short *path,
                           t_fourcc *type, const t_fourcc *typelist, long numtypes,
                           long folderonly);
    long (*savedialog)(void *view, char *filename, short *path, t_fourcc *type,
                       const t_fourcc *typelist, long numtypes, short initialpath,
                       const char *initialname);
    /* A start-up switch's value (kivo_switch_get). Null: every switch is
       off. */
    long (*switch_get)(const char *name);
    /* Whether this process runs as a standalone application (looked at
       beside the executable), recorded with the packed version it implies.
       Null: not standalone (0). */
    long (*standalone_check)(void);

    /* ---- browser/ (browser_register_hooks): the file database follows
       the search path and the path cache. Null: there is no database. */
    long (*db_addfolder)(short path);
    void (*db_removefolder)(short path);
    long (*db_addfile)(const char *fullpath);
    long (*db_removefile)(const char *fullpath);
    /* The database form of a path name (path type 10). Null: the name
       itself. */
    void (*db_pathname_conform)(const char *src, char *dst);
    /* Installs a task run at quit (quittask_install). Null: the task never
       runs; its service lives until the process ends. */
    t_quittask *(*quittask_install)(t_quittaskfn fn, void *arg);

    /* ---- projects/ (projects_register_hooks): collectives, served as
       virtual folders with positive path ids. */
    /* Looks for a name in the open collectives: 0 found, 2 found but of low
       priority (files on disk go first), 1 not found. Null: never found. */
    short (*collective_locate)(char *name, short *path, t_fourcc *type, const t_fourcc *types,
                               short ntypes);
    /* Opens an entry of the collective with that volume id. Null: -1. */
    short (*collective_openfile)(const char *name, short volume, t_filehandle *fh, short perm);
    /* The patcher of a device whose data is a collective. Null: refused. */
    void *(*collective_loaddevice)(t_symbol *name, const char *data, t_ptr_size size);
    /* Opens a collective file and loads its start-up entries: non-zero when
       it opened. Null: collectives can't be opened. */
    long (*collective_open)(const char *name, short path);
    /* Rebuilds on disk the plug-in bundle kept under that name in the
       collective with that volume id, and loads it: 0; -1 when it failed
       (and said why); -2, with nothing said, when there is no such bundle. Null:
       externals in collectives don't load. */
    short (*collective_extload)(const char *name, t_symbol *classname, short volume);
    /* Hands a lookup to the current project (the event context's): 1 with
       the project's answer in *result, 0 when no project is current (the
       file layer searches on its own). Null: there are no projects. */
    long (*project_locate)(char *name, short *path, t_fourcc *type, const t_fourcc *types, short ntypes,
                           long flags, short *result);
    /* The current project's folders for path_getsearchpath_forcontext (the
       array is the caller's, freed with sysmem_freeptr). Null: none. */
    long (*project_searchpath)(long *count, short **paths);
    /* The default folder of projects (device 0) or device projects (1), or
       0. Null: none. */
    short (*project_defaultfolder)(long device);
    /* ---- docs/ (docs_register_hooks): a lesson file opened by the loader
       (null: lesson files do not open). */
    void *(*lesson_open)(const char *name, short path, long show);
} t_files_hooks;

KIVO_INTERNAL extern t_files_hooks g_files_hooks;

/* The open panel and the start-up switches through the table, with the
   null behaviour said above; the layers above call these rather than
   asking the application again. */
KIVO_INTERNAL long files_openfiledialog(const char *prompt, short initialpath, char *name, short *path,
                                        t_fourcc *type, const t_fourcc *typelist, long numtypes,
                                        long folderonly);
KIVO_INTERNAL long files_switch_get(const char *name);

KIVO_END_C

#endif
