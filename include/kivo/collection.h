/*
 * Collections of the file browser: named sets of files kept as one
 * ".kivocoll" file per collection in the user's "collections" folder (a
 * file list or a saved search), in the packages' "collections" folders,
 * and in the factory list "factory_content.json".
 *
 * Ownership: an out array or list made here is the caller's (object_free;
 * a name array of collection_getnamesinvol is freed with sysmem_freeptr).
 * Source flags: 1 the user's collections, 2 the factory list, 4 the
 * packages' collections.
 *
 * The collection manager, bound to "##collectionmanager##", notifies its
 * attached objects "modified" after a collection file is written and
 * "delete" after one is deleted (data: the collection's name symbol).
 *
 * Threads: main thread only.
 */
#ifndef KIVO_COLLECTION_H
#define KIVO_COLLECTION_H

#include "kivo/object.h"

KIVO_BEGIN_C

typedef struct atomarray t_atomarray;
typedef struct dictionary t_dictionary;

/* The names (symbols) of every collection of the flagged sources, user
   first, then factory, then packages. 0 and a new array, or -1 (and no
   array) when there is no name. */
KIVO_EXPORT long collection_getallnames(t_atomarray **names, long flags);
/* Deletes the user collection file of that name and notifies "delete".
   -1 when the folder or the file is missing, or the name would leave the
   folder ("/" or ".."); 0 otherwise. */
KIVO_EXPORT long collection_deletenamed(const char *name);
/* Renames a user collection: the new file is written ("modified"), then
   the old one deleted ("delete"). -1 when the old collection cannot be
   read, a name is refused or the folder is missing; 0 otherwise. */
KIVO_EXPORT long collection_renamenamed(const char *oldname, const char *newname);
/* Writes each file-list and query collection of a list dictionary
   ("collections": [...]) into the user collections folder, making it
   when missing. -1 without such a list. */
KIVO_EXPORT long collection_updatefromdictionary(t_dictionary *d);
/* Reads a list file into a new collection list (*list, the caller frees
   it). 0, or -1 and no list. */
KIVO_EXPORT long collectionlist_read(const char *filename, short path, t_object **list);

KIVO_END_C

#endif
