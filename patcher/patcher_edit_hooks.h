/*
 * What the patcher asks of the layers above it: its editing controller
 * (undo, the edit log, dependencies), templates, and a view's image.
 *
 * Every member is filled at start-up by the folder named beside it, in its
 * <folder>_register_hooks(), before any initialiser runs. Where only the
 * model and the layers below it are linked (the model's tests) the table
 * stays null, and each member says what the patcher then does.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHER_PATCHER_EDIT_HOOKS_H
#define KIVO_PATCHER_PATCHER_EDIT_HOOKS_H

#include "kivo/jgraphics.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _patcher_edit_hooks {
    /* editing/. Makes the editing classes (controller, undo, clipboard ...)
       with the patcher's own. Null: there are none. */
    void (*initclasses)(void);
    /* editing/. A new controller for the patcher, made once the patcher has
       read its dictionary; it takes the saved undo history the patcher kept
       (jpatcher_takesavedundo). Null: the patcher has no controller, edits
       are not undoable and it is never dirty by edits. */
    t_jpatchercontroller *(*newcontroller)(t_object *patcher);
    /* editing/. The controller's topmost undo serial number. Null: 0. */
    long (*topserialnumber)(t_jpatchercontroller *c);
    /* editing/. Undoes or redoes to the history's position. Null: nothing. */
    void (*undo_or_redo_to_position)(t_jpatchercontroller *c, double position);
    /* editing/. Schedules a rewrite of the controller's edit log (the
       patcher was saved). Null: nothing. */
    void (*updatelogfile)(t_jpatchercontroller *c);
    /* editing/. The controller's edit-log name, and setting it. Null: no
       log (the empty symbol), and a restored name is dropped. */
    t_symbol *(*getlogfilename)(t_jpatchercontroller *c);
    void (*setlogfilename)(t_jpatchercontroller *c, t_symbol *name);
    /* editing/. The view the controller edits through. Null: nothing. */
    void (*setpatcherview)(t_jpatchercontroller *c, t_object *view);
    /* editing/. Replays the changes an edit log holds after a crash. Null:
       nothing is replayed. */
    void (*restorependingchanges)(t_jpatchercontroller *c);
    /* editing/. The patcher finished loading from a workspace. Null:
       nothing. */
    void (*notifyloadfinished)(t_jpatchercontroller *c);
    /* editing/. Undoable edits of the patcher's dependency list. Null: the
       edit is not made (answers non-zero). */
    long (*adddependency)(t_jpatchercontroller *c, t_symbol *name, t_fourcc type);
    long (*removedependencyat)(t_jpatchercontroller *c, long index);
    long (*cleardependencies)(t_jpatchercontroller *c);
    /* editing/. A recorded message (an invocation) the patcher runs later.
       Null: the message is not kept. */
    t_invocation *(*newinvocation)(t_object *target, t_symbol *selector, long argc, const t_atom *argv);
    /* editing/. Applies a named template's patcher settings. Null: none. */
    void (*applytemplate)(t_object *patcher, t_symbol *name);
    /* editing/. A new patcher from a template file. Null: none (null). */
    t_object *(*loadtemplate)(const char *name, short path);
    /* patcherview/. Writes a PNG image of the view. Null: nothing is
       written. */
    t_kivo_err (*exportimage)(t_object *view, t_symbol *name, long dpi, t_rect rect);
} t_patcher_edit_hooks;

KIVO_INTERNAL extern t_patcher_edit_hooks g_patcher_edit_hooks;

/* The saved undo history a patcher read ("undo", borrowed: a copy is
   kept), until its controller takes it or the patcher is freed. */
KIVO_INTERNAL void jpatcher_keepsavedundo(t_object *patcher, t_dictionary *undo);
/* The kept history as a dictionary holding "undo", handed over once: the
   caller owns it and later calls answer null. Null when none was read. */
KIVO_INTERNAL t_dictionary *jpatcher_takesavedundo(t_object *patcher);
/* Drops what is kept for the patcher (it is being freed). */
KIVO_INTERNAL void jpatcher_forgetsavedundo(t_object *patcher);

KIVO_END_C

#endif
