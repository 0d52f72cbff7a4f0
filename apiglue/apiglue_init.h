/*
 * What the start-up sequence (app/startup.cpp) calls of apiglue/.
 *
 * Used by: app/ (start-up and shutdown), the test mains.
 */
#ifndef KIVO_APIGLUE_APIGLUE_INIT_H
#define KIVO_APIGLUE_APIGLUE_INIT_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The hand-over of the exported interface to externals (machoglue.cpp):
   start-up and shutdown steps. */
KIVO_INTERNAL void machoglue_init(void);
KIVO_INTERNAL void machoglue_close(void);

/* The stub found under a file name (lib/ beside the executable first, then
   /usr/local/lib/kivo), not loaded; null when neither folder has it. The
   caller owns the result and releases it with machoglue_free. */
typedef struct t_apistub t_apistub;
KIVO_INTERNAL t_apistub *machoglue_get(const char *filename);
KIVO_INTERNAL void machoglue_free(t_apistub *stub);

/* For tests: look in these folders instead (null or "": the real ones). */
KIVO_INTERNAL void machoglue_set_folders(const char *appfolder, const char *sysfolder);
/* The path of the stub machoglue_init found, or null. */
KIVO_INTERNAL const char *machoglue_stubpath(void);

KIVO_END_C

#endif
