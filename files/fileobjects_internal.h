/*
 * File objects inside the library: what start-up, the quit tasks and tests
 * call of files/fileobjects.cpp.
 *
 * Used by: files/, app/ (start-up), tests.
 */
#ifndef KIVO_FILES_FILEOBJECTS_INTERNAL_H
#define KIVO_FILES_FILEOBJECTS_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Stops the asynchronous service: the worker performs what was queued,
   then ends; later requests are refused. A quit task; tests call it. */
KIVO_INTERNAL void asyncfile_terminate(void);
/* Registers the "obfile" class ("nobox"). */
KIVO_INTERNAL void obfile_initclass(void);

KIVO_END_C

#endif
