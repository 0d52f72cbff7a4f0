/*
 * The database access layer (db_*) over the nobox classes "sqlite" and
 * "sqlite_result", and the file database's interface (kivodb_*).
 *
 * Ownership: whoever opens a database or receives a result frees it
 * (db_close, object_free); a view belongs to its database until
 * db_view_remove; texts of a result live until it is freed, cleared or
 * reset. NULL values read as null pointers.
 *
 * Threads: main thread only, like every caller.
 */
#ifndef KIVO_DATABASE_H
#define KIVO_DATABASE_H

#include "kivo/object.h"

KIVO_BEGIN_C

typedef t_object t_database;
typedef t_object t_db_view;
typedef t_object t_db_result;
typedef struct hashtab t_hashtab;
typedef struct dictionary t_dictionary;
typedef struct _jmenu t_jmenu;
typedef struct _jcommand t_jcommand;

/* The longest SQL text db_query runs is one less than this. */
#define DB_QUERY_MAX 4096
/* db_open_ext flags */
#define DB_OPEN_FLAGS_READONLY 1

/* ---- databases */
KIVO_EXPORT void db_init(void);
KIVO_EXPORT t_kivo_err db_open(t_symbol *dbname, const char *fullpath, t_database **db);
KIVO_EXPORT t_kivo_err db_open_ext(t_symbol *dbname, const char *fullpath, t_database **db, long flags);
KIVO_EXPORT t_kivo_err db_close(t_database **db);
KIVO_EXPORT t_kivo_err db_query(t_database *db, t_db_result **dbresult, const char *sql, ...) KIVO_FORMAT(3, 4);
KIVO_EXPORT t_kivo_err db_query_direct(t_database *db, t_db_result **dbresult, const char *sql);
KIVO_EXPORT t_kivo_err db_query_silent(t_database *db, t_db_result **dbresult, const char *sql, ...)
    KIVO_FORMAT(3, 4);
KIVO_EXPORT t_kivo_err db_query_getlastinsertid(t_database *db, long *id);
KIVO_EXPORT t_kivo_err db_query_table_new(t_database *db, const char *tablename);
KIVO_EXPORT t_kivo_err db_query_table_addcolumn(t_database *db, const char *tablename, const char *columnname,
                                                const char *columntype, const char *flags);
KIVO_EXPORT t_kivo_err db_transaction_start(t_database *db);
KIVO_EXPORT t_kivo_err db_transaction_end(t_database *db);
KIVO_EXPORT t_kivo_err db_transaction_flush(t_database *db);

/* ---- views */
KIVO_EXPORT t_kivo_err db_view_create(t_database *db, const char *sql, t_db_view **dbview);
KIVO_EXPORT t_kivo_err db_view_remove(t_database *db, t_db_view **dbview);
KIVO_EXPORT t_kivo_err db_view_getresult(t_db_view *dbview, t_db_result **result);
KIVO_EXPORT t_kivo_err db_view_setquery(t_db_view *dbview, const char *newquery);

/* ---- results */
KIVO_EXPORT char **db_result_nextrecord(t_db_result *result);
KIVO_EXPORT void db_result_reset(t_db_result *result);
KIVO_EXPORT void db_result_clear(t_db_result *result);
KIVO_EXPORT long db_result_numrecords(t_db_result *result);
KIVO_EXPORT long db_result_numfields(t_db_result *result);
KIVO_EXPORT char *db_result_fieldname(t_db_result *result, long fieldindex);
KIVO_EXPORT char *db_result_string(t_db_result *result, long recordindex, long fieldindex);
KIVO_EXPORT long db_result_long(t_db_result *result, long recordindex, long fieldindex);
KIVO_EXPORT float db_result_float(t_db_result *result, long recordindex, long fieldindex);
KIVO_EXPORT uint64_t db_result_datetimeinseconds(t_db_result *result, long recordindex, long fieldindex);
KIVO_EXPORT uint64_t db_util_stringtodate(const char *string, uint64_t *date);
KIVO_EXPORT void db_util_datetostring(uint64_t date, char *string);

/* ---- the file database (kivodb_*). The database lives in the user's data
   folder ("Morvane/Kivo 7/kivofiles.db"); kivodb_getdb is null when it
   could not be opened. */
KIVO_EXPORT void kivodb_new(void);
KIVO_EXPORT void kivodb_free(void);
KIVO_EXPORT void kivodb_config(void);
KIVO_EXPORT void kivodb_setdroponquit(void);
KIVO_EXPORT void kivodb_filter(void);
KIVO_EXPORT long kivodb_reset(void);
KIVO_EXPORT t_object *kivodb_getlistener(void);
KIVO_EXPORT long kivodb_object_typed(void *unused, t_symbol *classname);
KIVO_EXPORT long kivodb_addfolder(short path);
KIVO_EXPORT void kivodb_removefolder(short path);
KIVO_EXPORT long kivodb_addfile(const char *fullpath);
KIVO_EXPORT long kivodb_removefile(const char *fullpath);
KIVO_EXPORT void kivodb_tag(const char *filename, const char *kind, t_symbol *tag);
KIVO_EXPORT long kivodb_search(t_dictionary *query);
KIVO_EXPORT long kivodb_search_or(t_dictionary *query);
KIVO_EXPORT long kivodb_search_sprintf(const char *fmt, ...);
KIVO_EXPORT void kivodb_transaction_start(void);
KIVO_EXPORT void kivodb_transaction_end(void);
KIVO_EXPORT int32_t kivodb_getstate(void);
KIVO_EXPORT void kivodb_enablenotifications(long on);
KIVO_EXPORT void kivodb_user_singleton_add(const char *fullpath);
KIVO_EXPORT void kivodb_user_singleton_remove(const char *fullpath);
KIVO_EXPORT long kivodb_user_singleton_exists(const char *fullpath);
KIVO_EXPORT void kivodb_user_singleton_drop(void);
KIVO_EXPORT void kivodb_user_singleton_purge(void);
KIVO_EXPORT t_database *kivodb_getdb(void);
KIVO_EXPORT const char *kivodb_mvnrepos(void);
KIVO_EXPORT void kivodb_pathname_conform(const char *src, char *dst);
/* The filter callback answers a string object (freed here) or null. */
typedef t_object *(*t_kivodb_filefilter)(void *unused, short path);
KIVO_EXPORT void kivodb_enumerate_path(t_jmenu *menu, t_jcommand *command, short path, long flags,
                                       t_kivodb_filefilter filter, long typelistflags, t_hashtab *table);

/* ---- searches of the file database (Kivo's search language). Each posts
   "browser error: can't open the database." and answers -1 without one. */
/* Appends the rows of the result to "sqlresult" (an atom array of
   dictionaries mapping field names to string objects). */
KIVO_EXPORT void db_result_to_dictionary(t_db_result *result, t_dictionary *d);
/* Fills "sqlresult", "optimized" and "elements"; 0, or -1 without a query. */
KIVO_EXPORT long unibrowser_search_dosearch(const char *text, t_dictionary *d);
/* "factory", "collections" and "packages": every collection's dictionary;
   answers -1. */
KIVO_EXPORT long unibrowser_search_collection_getall(t_dictionary *d);
/* The object of the day, as "name" and "description". */
KIVO_EXPORT long unibrowser_search_ootd(t_dictionary *d);
/* Completions of the last comma-separated part of text: mode 0 file
   names, 1 tags, 2 collection names. */
KIVO_EXPORT long unibrowser_search_autocomplete_dosearch(long mode, const char *text, t_dictionary *d);
/* Snippets by row id, exact name or words, one entry per file name. */
KIVO_EXPORT long unibrowser_search_snippets_dosearch(long id, const char *text, t_dictionary *d, long exact);
/* The snippet information of a file on the search path, or null. */
KIVO_EXPORT t_dictionary *unibrowser_search_getsnippetdictionary(const char *filename);

KIVO_END_C

#endif
