/*
 * What the dialogs of files/filedialog.cpp share with the save dialog and
 * the remembered folders of files/savedialog.cpp.
 *
 * Used by: files/filedialog.cpp, files/savedialog.cpp, tests. Not exported.
 */
#ifndef KIVO_FILES_FILEDIALOG_INTERNAL_H
#define KIVO_FILES_FILEDIALOG_INTERNAL_H

#include "kivo/files.h"

KIVO_BEGIN_C

/* The key set for the next dialog (0: none), which no longer has it. */
KIVO_INTERNAL t_fourcc dialog_takekey(void);
/* Calls fn with every remembered folder, in key order. fn must not
   remember folders itself. */
KIVO_INTERNAL void fileutils_eachdialogpath(void (*fn)(t_fourcc key, short path, long mark, void *arg),
                                            void *arg);
/* The type set by saveas_setselectedtype (0: none), which is then cleared. */
KIVO_INTERNAL t_fourcc saveas_takeselectedtype(void);
/* Reads the remembered folders from that file of the folder, carrying out
   only its "kivo setdialogpath KEY PATH" lines; any other line is skipped
   with a warning. A missing file is no error. */
KIVO_INTERNAL void fileutils_readdialogpaths(const char *filename, short folder);
/* Writes every remembered folder that is not marked and still names a
   folder, as "kivo setdialogpath KEY PATH" lines, replacing that file
   through a temporary one. 0 or the error. */
KIVO_INTERNAL t_kivo_err fileutils_writedialogpaths(const char *filename, short folder);

KIVO_END_C

#endif
