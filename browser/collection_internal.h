/*
 * The collection objects ("collection", "collectionlist" and the one
 * "collectionmanager", all nobox) and the readers and writers of
 * collection files behind include/kivo/collection.h.
 *
 * Ownership: every collection, list, dictionary or array returned here is
 * new and the caller's (object_free); name arrays are freed with
 * sysmem_freeptr. A collection owns its members, a list its collections.
 *
 * Used by: browser/ (the search's "collection:" key and completion),
 * tests. Main thread only.
 */
#ifndef KIVO_BROWSER_COLLECTION_INTERNAL_H
#define KIVO_BROWSER_COLLECTION_INTERNAL_H

#include "kivo/collection.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

enum { COLLECTION_UNKNOWN = 0, COLLECTION_CONTAINER = 1, COLLECTION_FILELIST = 2, COLLECTION_QUERY = 4 };

/* Fields other modules may read: all. */
typedef struct _collection {
    t_object ob;
    t_symbol *name;        /* never empty */
    t_atomarray *contents; /* owned with its objects; null when made without members */
    int32_t type;          /* COLLECTION_* */
} t_collection;

typedef struct _collectionlist {
    t_object ob;
    t_linklist *collections; /* owned, with the collections */
} t_collectionlist;

/* Registers the three classes and makes the manager; later calls do
   nothing. */
KIVO_INTERNAL void collection_initclass(void);
/* The manager bound to "##collectionmanager##" (made when missing). */
KIVO_INTERNAL t_object *collection_manager(void);

KIVO_INTERNAL t_collection *collection_new(t_symbol *name, long type, long argc, t_atom *argv);
KIVO_INTERNAL t_symbol *collection_typesym(long type);
KIVO_INTERNAL long collection_typefromsym(t_symbol *s);
KIVO_INTERNAL t_dictionary *collection_todictionary(t_collection *x);
KIVO_INTERNAL t_collection *collection_fromdictionary(t_dictionary *d);
/* Writes a file list or query as "NAME.kivocoll" into the folder (0: the
   user collections folder, made when missing) and notifies "modified".
   Other types and refused names write nothing. 0, or -1 when nothing
   could be written. */
KIVO_INTERNAL long collection_write(t_collection *x, short path);

KIVO_INTERNAL t_collectionlist *collectionlist_fromdictionary(t_dictionary *d);
/* The first non-container collection of that name, containers searched
   depth first (borrowed), or null. */
KIVO_INTERNAL t_collection *collectionlist_findbyname(t_collectionlist *x, t_symbol *name);
KIVO_INTERNAL t_collection *collection_findbyname(t_collection *container, t_symbol *name);

/* The user's collections folder, found whatever the letter case of its
   name, or 0; with `create`, made as "Collections" when missing. */
KIVO_INTERNAL short collection_userfolder(long create);
/* The factory list's folder ("interfaces" on the search path), or 0. */
KIVO_INTERNAL short collection_factoryfolder(void);
/* Whether a collection name stays inside its folder. */
KIVO_INTERNAL long collection_nameissafe(const char *name);

KIVO_INTERNAL t_collection *collection_findnamed(t_symbol *name, long flags);
KIVO_INTERNAL t_collection *collection_getnamedinvol(const char *listfile, short path, const char *name);
KIVO_INTERNAL long collection_getnamesinvol(const char *listfile, short path, long *count, t_symbol ***names);
KIVO_INTERNAL t_atomarray *collection_getatomarrayforvol(const char *listfile, short path);
KIVO_INTERNAL long collection_getall(t_atomarray **out, long flags);

KIVO_END_C

#endif
