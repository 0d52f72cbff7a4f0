/*
 * What every write through a temporary file beside its target shares: the
 * temporary's name, the removal of temporaries that killed processes left
 * behind, and the check that the target may be replaced at all.
 *
 * A temporary is named ".kivotmp-<pid>-<start>-<n>": the process writing
 * it, that process's start time (clock ticks after boot, as the kernel
 * reports it; with the pid it names one process even after the pid is
 * reused) and a count within the process. A temporary is stale once its
 * process is gone: no process has that pid, or the one that has it started
 * at another time. Names of the older form ".kivotmp-<pid>-<n>" are stale
 * only when no process has the pid. Anything else is never touched.
 *
 * Used by: files/sysfile.cpp, files/fileops.cpp, kernel/legacyutil.cpp,
 * patcher/ and patcherview/ saves.
 */
#ifndef KIVO_PLATFORM_SAVEFILE_H
#define KIVO_PLATFORM_SAVEFILE_H

#include <string>
#include <sys/types.h>

#include "kivo/export.h"

/* The start time of the process pid (clock ticks after boot), or 0 when it
   cannot be read (no such process, or its record is hidden). */
KIVO_INTERNAL unsigned long long savefile_processstart(pid_t pid);

/* A fresh temporary path in the folder of target, for this process; empty
   (errno ENAMETOOLONG) when it would not fit KIVO_PATH_MAX bytes. The
   caller creates it exclusively. */
KIVO_INTERNAL std::string savefile_tempbeside(const std::string &target);

/* Removes from the folder the temporaries of processes that are gone;
   failures are ignored. The number removed. */
KIVO_INTERNAL int savefile_removestale(const std::string &folder);

/* Why a save may not put a file at target (the native path of the file,
   which need not exist): 0 when it may, else EACCES with a short reason
   ("the file is read-only", "its folder cannot be written") in *why, or
   EROFS with the system's words for a read-only mount.
   Permission bits are judged for everyone, root included: a file or folder
   without any write permission is taken as locked by its owner. */
KIVO_INTERNAL int savefile_refusal(const std::string &target, const char **why = nullptr);

#endif
