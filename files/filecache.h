/*
 * The file-cache index: which derived files in the preferences folder's
 * "Cache" folder were made from which source file, and when each was last
 * used. Views that keep poster images or icons there ask it whether a
 * cached file can still be trusted.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_FILES_FILECACHE_H
#define KIVO_FILES_FILECACHE_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Sets the index up when needed; the "Cache" folder's path identifier, or
   0 when there is no preferences folder. */
KIVO_INTERNAL short kivocache_getpath(void);
/* Records a use of the cached file `cachename`, made from `name` in folder
   `id` (id 0 or name null: no source), and rewrites "cacheinfo.json". */
KIVO_INTERNAL void kivocache_usefile(t_symbol *cachename, short id, const char *name);
/* 1 when the cached file may be used, 0 when it must be made again. */
KIVO_INTERNAL long kivocache_checkfile(t_symbol *cachename, short id, const char *name);
/* Forgets the index and the instance, as at the start of a run (tests). */
KIVO_INTERNAL void kivocache_release(void);

KIVO_END_C

#endif
