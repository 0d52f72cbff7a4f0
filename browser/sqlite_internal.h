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
/* Runs one statement as "execstring" does, with ?1..?nparams bound to the
   texts of params (a null text binds NULL): user words reach SQL only as
   values. 0, or SQLite's error code (posted while "log" is on). */
KIVO_INTERNAL long sqlite_exec_bound(t_object *db, const char *sql, const char *const *params, long nparams,
                                     t_db_result **out);

KIVO_END_C

#endif
