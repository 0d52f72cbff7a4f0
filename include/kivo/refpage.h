/*
 * Help files and reference pages of object classes, as externals reach
 * them.
 *
 * Kivo ships no documentation store and no help or reference viewer: the
 * lookups answer null (a caller shows no documentation and goes on), a
 * help request posts "no help file found for NAME" and opens nothing, and
 * the reference and search openers only work out the names they would
 * open. Main thread only.
 */
#ifndef KIVO_REFPAGE_H
#define KIVO_REFPAGE_H

#include "kivo/object.h"

KIVO_BEGIN_C

/* Reports that no help file exists for the class's help name: the name
   recorded for it in the object-name table, else the registered name of
   the loaded box class of that name, else the name itself. Null or empty
   names post nothing. */
KIVO_EXPORT void classname_openhelp(const char *name);
/* Works out the reference name of the class; opens nothing. */
KIVO_EXPORT void classname_openrefpage(const char *name);
/* Hands the search for the name to the documentation window; there is
   none, so nothing opens. */
KIVO_EXPORT void classname_openquery(const char *name);
/* A class's documentation dictionary: always null, there is no store. */
KIVO_EXPORT void *object_refpage_get_class_info(t_class *c);
KIVO_EXPORT void *object_refpage_get_class_info_fromclassname(t_symbol *classname);
/* Whether the method or attribute record's "groupreference" is non-zero. */
KIVO_EXPORT long object_refpage_method_is_groupreference(t_object *x, t_object *record);
/* 1 when the record is "undocumented" or "obsolete", or its
   "undocumentedfor" names (the first 32) hold the object's help name;
   else 0. */
KIVO_EXPORT long object_refpage_method_is_undocumented(t_object *x, t_object *record);

KIVO_END_C

#endif
