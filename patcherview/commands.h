/*
 * The patcher view's commands: how they are registered, routed (to the
 * window's root view, to the view's owner, to the class's own handler) and
 * enabled, which toolbar commands show, and the command-like messages
 * (reference, parents menu, popup menus, in-box editing, new object box).
 * The flags of each command are kept in the edit model's command table
 * (editing/commands.h).
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_COMMANDS_H
#define KIVO_PATCHERVIEW_COMMANDS_H

#include "kivo/export.h"
#include "kivo/jgraphics.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// Flag bit of a command: it goes to the root view of the view's window.
enum { PATCHERVIEW_COMMAND_TOROOT = 0x1 };

// Registers a command of the view class: fn (a t_command_fn) handles it,
// enabler (a t_command_enabler_fn, may be null: never enabled) answers
// "updatecommand" for it. Non-zero flags are kept process-wide.
KIVO_INTERNAL long patcherview_addcommand(t_class *c, method fn, method enabler, const char *name, long flags);
// The view that handles the command: the window's root view for a command
// with PATCHERVIEW_COMMAND_TOROOT (when the window names one), else view.
KIVO_INTERNAL t_object *patcherview_targetforcommand(t_object *view, t_symbol *command);
// Runs a command: the owner's method of that name first, then the class's
// handler. 0 when nothing handled it.
KIVO_INTERNAL long patcherview_command(t_object *view, t_symbol *s, long argc, t_atom *argv);
// Non-zero when the command is enabled for the view.
KIVO_INTERNAL long patcherview_updatecommand(t_object *view, t_symbol *command);
// 1 when the object of the box holding the keyboard focus on the view's
// canvas has a method named selector.
KIVO_INTERNAL long patcherview_checklockedmenu(t_object *view, t_symbol *selector);
KIVO_INTERNAL long patcherview_always_enable(t_object *view, t_symbol *command);
KIVO_INTERNAL long patcherview_donothing_enabler(t_object *view, t_symbol *command);
KIVO_INTERNAL long patcherview_referenceitem_enable(t_object *view, t_symbol *command, const char *label);
KIVO_INTERNAL long patcherview_toolbarcommandvisible(t_object *view, t_symbol *command, long usePatcherSettings);

// A new object box at point (canvas units; (0, 0): the centre of the
// visible area), its text being edited. The new box, or null.
KIVO_INTERNAL t_object *patcherview_newobjectbox(t_object *view, t_pt point);
KIVO_INTERNAL t_object *patcherview_inserttextobj_autocomplete(t_object *view, long useText, t_atom *textAtom,
                                                             t_pt point, long showCompletion);
// Makes one box from its dictionary (borrowed) through the editing
// controller, as one undoable step.
KIVO_INTERNAL void patcherview_doinsert(t_object *view, t_dictionary *box);

// Adds the commands and command-like messages to the view class.
KIVO_INTERNAL void patcherview_commands_addmethods(t_class *c);

KIVO_END_C

#endif
