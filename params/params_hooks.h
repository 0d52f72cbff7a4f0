/*
 * What parameters, presets and snapshots ask of the application above
 * them. They build without it; each member says what a null hook means,
 * which is what a test that links only the objects layer and those below
 * it sees.
 *
 * Filled at start-up by app/ (app_register_hooks), before any
 * initialiser runs; read on the main thread.
 *
 * Used by: params/, app/ (registration).
 */
#ifndef KIVO_PARAMS_PARAMS_HOOKS_H
#define KIVO_PARAMS_PARAMS_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _params_hooks {
    /* The open panel for "read" without a file name, of presets and
       snapshots (cocoa_utils_openfiledialog): 0 when a file was chosen
       (name, *path and *type filled). Null: cancelled (1), so nothing is
       read. */
    long (*openfiledialog)(const char *prompt, short initialpath, char *name, short *path, t_fourcc *type,
                           const t_fourcc *typelist, long numtypes, long folderonly);
} t_params_hooks;

KIVO_INTERNAL extern t_params_hooks g_params_hooks;

KIVO_END_C

#endif
