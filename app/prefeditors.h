/*
 * The editors menu: the files of the "preference-editors" folders.
 *
 * Used by: app/ (menu commands). Main thread.
 */
#ifndef KIVO_APP_PREFEDITORS_H
#define KIVO_APP_PREFEDITORS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _jmenu t_jmenu;
typedef struct _jcommand t_jcommand;
/* Fills the editors menu. */
KIVO_INTERNAL void prefeditors_enumerate(t_jmenu *menu, t_jcommand *command);
/* Opens the chosen editor file as a single copy; nothing for an unknown id. */
KIVO_INTERNAL void prefeditors_fromcmd(long id);

KIVO_END_C

#endif
