/*
 * Portable paths: a folder or file written relative to a base folder
 * ("./media", "../shared/x.wav"), so that a project or patcher folder moved
 * with its neighbours still finds them. Texts written elsewhere may use the
 * backslash in the same roles; the reader tells the separator from the text.
 *
 * Used by: projects/ (the project file), patcher/ (dependency lists).
 */
#ifndef KIVO_FILES_RELATIVEPATH_H
#define KIVO_FILES_RELATIVEPATH_H

#include "kivo/path.h"

KIVO_BEGIN_C

/* The path (an existing or potential file or folder) relative to the base
   folder into out (KIVO_PATH_MAX bytes). 0, or -1 when it cannot be made;
   a path on another volume is then copied unchanged into out. */
KIVO_INTERNAL long path_torelativepath(short base, const char *path, char *out);
/* The file or folder a relative text names from the base folder: its name
   (KIVO_FILENAME_MAX bytes) and folder. With create set, missing folders
   of the remainder are made. 0, the lookup's error, or -1. */
KIVO_INTERNAL long path_fromrelativepath(short base, const char *text, char *name, short *folder, long create);
/* 1 when the text is relative ("./a", "a/b"), 0 for "", "/a", "Work:/a". */
KIVO_INTERNAL long path_isrelativepath(const char *text);

KIVO_END_C

#endif
