/*
 * The object catalogue ("obj-qlookup.json"), the named database queries
 * ("querykind") and the pieces the object lists share: the text test of
 * the Explorer's filter and the row records of the category views.
 *
 * Used by: browser/ (the lists, the palette, the objects owner and the
 * export), app/ (the application object's catalogue messages, start-up),
 * tests. Not exported.
 */
#ifndef KIVO_BROWSER_OBJDATA_H
#define KIVO_BROWSER_OBJDATA_H

#include "kivo/database.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

/* ---- the catalogue (objdata.cpp) */

/* The Explorer's filter: nonzero shows the item. digest may be null. */
typedef long (*t_objdata_filterfn)(void *data, t_symbol *name, t_symbol *digest, long flags, t_symbol *kind);

/* Entry flags. */
enum {
    OBJDATA_PALETTE = 1, /* the entry has a "palette" dictionary */
    OBJDATA_QUERY = 2,   /* a named query's row, in filter results only */
    OBJDATA_AUDIO = 8,   /* a category names "Sonrel" or "Audio" */
    OBJDATA_VIDEO = 16   /* a category names "Voxim" */
};

/* One group: its name and its entry dictionaries, ordered by "name"
   without case. In the catalogue the entries belong to the catalogue; in a
   filter result the query rows belong to the result. */
typedef struct _objdata_category t_objdata_category;
KIVO_INTERNAL t_symbol *objdata_category_name(t_objdata_category *c);
KIVO_INTERNAL long objdata_category_count(t_objdata_category *c);
KIVO_INTERNAL t_dictionary *objdata_category_entry(t_objdata_category *c, long index);

/* A filter's groups, already in display order ("Basic" first, then by
   name byte by byte). Freed with objdata_freefilterresult, which leaves
   catalogue entries alone. */
typedef struct _objdata_filterresult t_objdata_filterresult;
KIVO_INTERNAL long objdata_filterresult_count(t_objdata_filterresult *r);
KIVO_INTERNAL t_objdata_category *objdata_filterresult_group(t_objdata_filterresult *r, long index);
KIVO_INTERNAL void objdata_freefilterresult(t_objdata_filterresult *r);

/* Loads the main catalogue of the interfaces folder, then the packages'
   "*obj-qlookup.json"; 0, or -1 when the main file is missing or
   unreadable. Once per run. */
KIVO_INTERNAL long objdata_init(void);
/* What objdata_init does, from the named main file and folders (for tests
   and benchmarks); replaces any loaded catalogue. */
KIVO_INTERNAL long objdata_loadfiles(const char *mainfile, long nfolders, const char **folders);
/* Forgets the catalogue and the badges (tests). */
KIVO_INTERNAL void objdata_reset(void);
/* The merged catalogue (class name to entry), or null before loading. */
KIVO_INTERNAL t_dictionary *objdata_getcatalogue(void);
/* The catalogue entry of a class, or null. */
KIVO_INTERNAL t_dictionary *objdata_getentry(t_symbol *classname);

/* Flag 2 runs the count named queries of queries (querykind objects). Null
   when no catalogue is loaded. */
KIVO_INTERNAL t_objdata_filterresult *objdata_performfilter(t_objdata_filterfn filter, void *data, long flags,
                                                            long count, t_object **queries);
/* Nonzero when the group named a goes before the group named b. */
KIVO_INTERNAL long objdata_categoryname_sort(t_symbol *a, t_symbol *b);
KIVO_INTERNAL void objdata_getobjectbynameincategory(t_symbol *category, t_symbol *classname, t_dictionary **entry);
KIVO_INTERNAL long objdata_ismemberofcategory(t_symbol *classname, t_symbol *category);
KIVO_INTERNAL void objdata_addobjecttocategory(t_symbol *classname, t_symbol *category);
KIVO_INTERNAL void objdata_setcategorybadge(t_symbol *category, t_symbol *badge);
KIVO_INTERNAL t_symbol *objdata_getcategorybadge(t_symbol *category);
KIVO_INTERNAL t_symbol *objdata_classcategorybadge(t_symbol *classname);
/* The catalogue's category names of a class, joined by "," (for the file
   index's tags); "" when it has none. The text is the caller's to free
   with sysmem_freeptr. */
KIVO_INTERNAL char *objdata_classtags(t_symbol *classname);

/* ---- named queries (querykind.cpp) */

typedef t_kivo_err (*t_querykind_runfn)(t_object *kind, t_db_result **result);
KIVO_INTERNAL void querykind_initclass(void);
/* A new list of the twelve named queries, empty without a database. The
   caller frees the list (object_free frees the query kinds too). */
KIVO_INTERNAL void querykind_init(t_linklist **out);
/* A query kind made straight from the class. */
KIVO_INTERNAL t_object *querykind_new(t_symbol *name, t_symbol *label, t_querykind_runfn run);
/* A query kind of the generic query: the rows of the kind named name. */
KIVO_INTERNAL t_object *querykind_newgeneric(t_symbol *name, t_symbol *label);
KIVO_INTERNAL t_symbol *querykind_getname(t_object *kind);

/* ---- the object lists (obc.cpp) */

/* 1 when text matches search as the Explorer's filter means it. */
KIVO_INTERNAL long obc_searchtext(const char *text, const char *search, long allowinitial);
KIVO_INTERNAL void obc_initclass(void);
KIVO_INTERNAL void objectsearch_initclass(void);
KIVO_INTERNAL void iconpalette_initclass(void);
KIVO_INTERNAL void querylist_initclass(void);

/* ---- the file index's rows of Kivo's own object classes and the export
   (objects_export.cpp) */

/* Rewrites the rows of kind "object", type "iLaX", package "Kivo" of the
   catalogue's main classes; the number written, -1 without a database. */
KIVO_INTERNAL long objdata_indexbuiltinobjects(void);
/* "exportobjects": the object list as comma-separated lines, to the
   console (null or empty name) or to the file of the default path. */
KIVO_INTERNAL void kivo_exportobjects_write(t_symbol *filename);
/* The class information the export reads ("reffile", "digest"); null
   restores the reference lookup (tests). */
typedef void *(*t_objects_classinfofn)(t_symbol *classnamespace, t_symbol *classname);
KIVO_INTERNAL void objects_export_setclassinfo(t_objects_classinfofn fn);
/* One export line, without its line feed (tests). */
KIVO_INTERNAL char *objects_export_line(const char *name, const char *reffile, const char *digest,
                                        const char *package, const char *tags);

KIVO_END_C

#endif
