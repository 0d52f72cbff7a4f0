/*
 * Walking every patcher reachable from the top-level windows, and the
 * templates menu.
 *
 * Used by: app/ (menu commands), tests. Main thread.
 */
#ifndef KIVO_PATCHER_PATCHER_EACHDO_H
#define KIVO_PATCHER_PATCHER_EACHDO_H

#include "kivo/jwind.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef long (*t_patcher_eachfn)(t_object *patcher, void *arg);
/* Calls fn once for every patcher reachable from the top-level windows
   (the nobox class "jwind"'s "iterate"); nothing without that class.
   Answers 0. */
KIVO_INTERNAL long patcher_eachdo(t_patcher_eachfn fn, void *arg);
/* The step of patcher_eachdo for one window object; answers 0. */
KIVO_INTERNAL long patcher_doeachdo(t_object *windowobject, void *context, t_jwind *window);
/* The object's subpatcher at *index (then *index + 1), or null without a
   "subpatcher" message. */
KIVO_INTERNAL void *object_subpatcher(void *obj, long *index, void *arg);

typedef struct _jmenu t_jmenu;
typedef struct _jcommand t_jcommand;
/* Fills the templates menu from the "templates" folders. */
KIVO_INTERNAL void templates_enumerate(t_jmenu *menu, t_jcommand *command);

KIVO_END_C

#endif
