/*
 * What the patcher model asks of the layers above it: the parameter hub
 * and the snapshot list a patcher carries (params/), the loadbang queue
 * (objects/), and the application's quit tasks, recent items, workspace
 * and untitled names (app/). The model builds without them; each member
 * says what a null hook means, which is what a test that links only the
 * model and the layers below it sees.
 *
 * Filled at start-up by the <folder>_register_hooks functions, before any
 * initialiser runs; read on the main thread only.
 *
 * Used by: patcher/, params/, objects/, app/ (registration).
 */
#ifndef KIVO_PATCHER_PATCHER_HOOKS_H
#define KIVO_PATCHER_PATCHER_HOOKS_H

#include "kivo/alerts.h"
#include "kivo/kivo.h"
#include "kivo/workspace.h"

KIVO_BEGIN_C

typedef struct _patcher_hooks {
    /* ---- params/ (params_register_hooks) */
    /* The patcher's parameter hub (borrowed), made when `create` is set;
       null when there is none. Null hook: no patcher has a hub. */
    t_object *(*parameter_hub)(t_object *patcher, long create);
    /* The reader hands the saved "parameters" of a patcher dictionary over
       before it makes the boxes. Null: saved parameter values are not
       restored (the dictionary is left alone). */
    void (*parameters_restore)(t_object *patcher, t_dictionary *patcherdict);
    /* A new patcher made from a dictionary gets its snapshot list. Null:
       patchers have none. */
    void (*snapshots_attach)(t_object *patcher, t_dictionary *saved);
    /* Adds the snapshot messages and attributes to the patcher class
       before it is registered. Null: patchers answer none of them. */
    void (*snapshots_classinit)(t_class *patcherclass);
    /* The patcher is being freed (a never-saved untitled patcher deletes
       its snapshots). Null: nothing. */
    void (*snapshots_freeing)(t_object *patcher);
    /* After the load passes: restores the current snapshot when the list
       says so; 1 when it restored (it then tells "aftersnapshotrestore"
       itself). Null: 0. */
    long (*snapshots_initial_restore)(t_object *patcher);
    /* The patcher was saved under a new name. Null: nothing. */
    void (*snapshots_rename)(t_object *patcher, t_symbol *name);
    /* Appends the snapshot list to the patcher's saved dictionary. Null:
       nothing is written. */
    void (*snapshots_save)(t_object *patcher, t_dictionary *patcherdict);
    /* Registers the box classes of params/ that patcher files hold
       (the preset box), among the patcher's own box classes. Null:
       those classes are missing and such boxes load as bogus boxes. */
    void (*boxclasses_init)(void);

    /* ---- objects/ (objects_register_hooks) */
    /* A completed patcher joins the loadbang queue. Null: no loadbang. */
    void (*loadbang_queue)(t_object *patcher);
    /* A freed patcher leaves the loadbang queue. Null: nothing. */
    void (*loadbang_forget)(t_object *patcher);

    /* ---- app/ (app_register_hooks) */
    /* Runs fn(arg) when the application quits. Null: not run (the global
       name tables are then freed with the process). */
    t_quittask *(*quittask_install)(t_quittaskfn fn, void *arg);
    /* Records a saved top-level patcher file in the recent items. Null:
       nothing is recorded. */
    long (*recent_add)(const char *name, short path, t_fourcc type, ...);
    /* The application object (borrowed), or null. Null hook: null, so the
       model never sees the application quitting nor its workspace. */
    t_object *(*application)(void);
    /* The per-process workspace, made on first use. Null hook (or a null
       answer): patchers are not recorded in a workspace and the calls
       below are not made. */
    t_kivoworkspace *(*workspace)(void);
    long (*workspace_addclient)(t_kivoworkspace *ws, t_object *client);
    void (*workspace_removeclient)(t_kivoworkspace *ws, t_object *client);
    long (*workspace_hasclient)(t_kivoworkspace *ws, t_object *client);
    void (*workspace_notifychange)(t_kivoworkspace *ws, t_object *client);
    /* Keeps d (the workspace takes it) under name. */
    t_kivo_err (*workspace_adddata)(t_kivoworkspace *ws, t_symbol *name, t_dictionary *d);
    /* The prefix of untitled patcher names. Null: "Untitled" (read it
       through jpatcher_untitledprefix). */
    t_symbol *(*untitled_prefix)(void);
    /* A restored untitled patcher holds number n: new ones count on from
       there. Null: nothing. */
    void (*untitled_inuse)(long n);

    /* ---- browser/ (browser_register_hooks) */
    /* A patcher with snippet information writes it: completes it and
       stores it (with its "tags" and "description") in the patcher's
       dictionary. Null: the information is stored as it is. */
    void (*snippet_save)(t_object *patcher, t_dictionary *patcherdict);

    /* ---- projects/ (projects_register_hooks) */
    /* Opens a project file, or finds the project already open from it: the
       project, or null. Null hook: projects are not opened. */
    t_object *(*project_load)(const char *name, short path, long flags);
    /* The patcher of the project's patcher item of that name, opened when
       needed; null when there is none. Null hook: null. */
    t_object *(*project_open_patcher)(t_object *project, const char *name);
    /* The project a new top-level patcher belongs to: the current event's
       project, which from now on also answers lookups made for this
       patcher; or null. Null hook: patchers belong to no project. */
    t_object *(*project_forpatcher)(t_object *patcher);
    /* The project of a device's top patcher: made from the stored project
       dictionary, or empty when `d` is null; the patcher owns it. Null
       hook: devices have no project. */
    t_object *(*project_fordevice)(t_object *patcher, t_dictionary *d, t_symbol *devicename);
    /* The patcher's project changed (null: none): lookups made for the
       patcher, its boxes and subpatchers go to that project while it
       lives. Null hook: nothing. */
    void (*project_bind)(t_object *patcher, t_object *project);
    /* The patcher's "resolveconflicts": opens the window of its
       collective's conflicts with the disk. Null: the message does nothing. */
    void (*resolveconflicts_show)(t_object *patcher);
} t_patcher_hooks;

KIVO_INTERNAL extern t_patcher_hooks g_patcher_hooks;

/* The patcher's parameter hub through the hook; null without it. */
KIVO_INTERNAL t_object *jpatcher_parameterhub(t_object *patcher, long create);
/* The prefix of untitled patcher names ("Untitled" without the hook). */
KIVO_INTERNAL t_symbol *jpatcher_untitledprefix(void);

KIVO_END_C

#endif
