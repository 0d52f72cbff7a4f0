/*
 * The command table of the edit model: per command name, the flags it was
 * registered with (PATCHERVIEW_COMMAND_TOROOT ...). Only non-zero flags are
 * kept; the table lives for the process. The view registers its commands
 * and routes them (patcherview/commands.h); the table needs no display.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_EDITING_COMMANDS_H
#define KIVO_EDITING_COMMANDS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Records the command's flags (0 keeps nothing, and forgets none). */
KIVO_INTERNAL void editing_command_setflags(t_symbol *command, long flags);
/* The flags the command was registered with; 0 when none. */
KIVO_INTERNAL long editing_command_flags(t_symbol *command);

KIVO_END_C

#endif
