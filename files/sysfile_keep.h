/*
 * Settings files that are written again at every quit: a close that would
 * replace the file with the very bytes it holds leaves it alone.
 *
 * Used by: prefs/ (preference and text-preference files). Not exported.
 */
#ifndef KIVO_FILES_SYSFILE_KEEP_H
#define KIVO_FILES_SYSFILE_KEEP_H

#include "kivo/kivo.h"
#include "kivo/path.h"

KIVO_BEGIN_C

/* Marks fh, a file being written through a temporary file
   (path_createsysfile), so that sysfile_close removes the temporary and
   keeps the target, unsynced and unrenamed, when the target is a regular
   file holding exactly the bytes written. Any other handle: no effect. */
KIVO_INTERNAL void sysfile_keepifsame(t_filehandle fh);

KIVO_END_C

#endif
