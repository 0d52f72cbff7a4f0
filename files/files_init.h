/*
 * What the start-up sequence (app/startup.cpp) calls of files/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_FILES_FILES_INIT_H
#define KIVO_FILES_FILES_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* ---- start-up and shutdown steps (app/startup.cpp runs them in its
   fixed order) */
/* startup_hooks.cpp */
KIVO_INTERNAL void path_getappfileref(void);
KIVO_INTERNAL void path_saveprefpaths(void);
/* filedialog.cpp */
KIVO_INTERNAL void fileutils_init(void);
KIVO_INTERNAL void fileutils_saveprefs(void);
/* docload.cpp */
KIVO_INTERNAL void onecopy_init(void);

/* ---- start-up files (startupfile.cpp) */
/* Runs a start-up file: 1 when it made an object. */
KIVO_INTERNAL long startupfile(const char *filename, short path, t_fourcc type);
/* Evaluates message text as a start-up file would be evaluated: 0, or 1
   when the text holds no message for an object (posted). */
KIVO_INTERNAL long startupfile_text(const char *text);

KIVO_END_C

#endif
