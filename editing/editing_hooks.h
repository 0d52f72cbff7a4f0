/*
 * What the edit model asks of the layers above it.
 *
 * Every member is filled at start-up by the folder named beside it, before
 * any initialiser runs; null where that folder is not linked (the editing
 * tests), and each member says what the edit model then does.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_EDITING_EDITING_HOOKS_H
#define KIVO_EDITING_EDITING_HOOKS_H

#include "kivo/kivo.h"
#include "kivo/linklist.h"

KIVO_BEGIN_C

typedef struct _editing_hooks {
    /* app/ (start-up). The application's default patcher width and height
       ("defaultpatcherwidth", "defaultpatcherheight"; 0 or less: unset).
       Null: unset, and the clipboard's old-text header uses 640 x 480. */
    long (*defaultpatcherwidth)(void);
    long (*defaultpatcherheight)(void);
    /* projects/. The folders named foldername inside the base folder and
       the enabled packages (a new list the caller frees, path identifiers
       as items). Null: a list holding only base (none when base is 0). */
    t_linklist *(*subpathlist)(const char *foldername, short base);
} t_editing_hooks;

/* The subpathlist hook, or its null behaviour. */
KIVO_INTERNAL t_linklist *editing_subpathlist(const char *foldername, short base);

KIVO_INTERNAL extern t_editing_hooks g_editing_hooks;

KIVO_END_C

#endif
