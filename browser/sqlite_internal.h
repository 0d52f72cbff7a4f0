/*
 * The "sqlite", "sqlite_view" and "sqlite_result" classes (sqlite_classes.cpp)
 * as the rest of browser/ sees them.
 *
 * Used by: browser/ (db_access.cpp registers the classes; kivodb.cpp
 * writes the file index through the connection with prepared statements).
 */
#ifndef KIVO_BROWSER_SQLITE_INTERNAL_H
#define KIVO_BROWSER_SQLITE_INTERNAL_H

#include "kivo/kivo.h"
#include "kivo/database.h"

struct sqlite3;

KIVO_BEGIN_C

/* Registers the three classes in the "nobox" name space; later calls do
   nothing. */
KIVO_INTERNAL void sqlite_initclasses(void);
/* The connection of a "sqlite" object (owned by it), or null for anything
   else. */
KIVO_INTERNAL struct sqlite3 *sqlite_db_handle(t_object *db);

KIVO_END_C

#endif
