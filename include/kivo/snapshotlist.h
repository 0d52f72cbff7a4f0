/*
 * Snapshot lists: the snapshots one client object keeps (a patcher, or any
 * object that attaches a list with snapshotlist_setup). The list lives in
 * the client's extension store under "snapshotlist" and is freed with it;
 * it asks the client for payloads and hands them back through the client
 * protocol ("cansnapshot", "snapshotname", "createsnapshotpayload",
 * "applysnapshotpayload", optionally "getsearchdata").
 *
 * Ownership: dictionaries handed out through out arguments are the
 * caller's; dictionaries taken are copied.
 *
 * Threads: main thread only; the messages that take optional arguments
 * defer their work to the main thread.
 */
#ifndef KIVO_SNAPSHOTLIST_H
#define KIVO_SNAPSHOTLIST_H

#include "kivo/export.h"
#include "kivo/object.h"
#include "kivo/types.h"

KIVO_BEGIN_C

typedef struct dictionary t_dictionary;
typedef struct snapshotlist t_snapshotlist;

/* Makes the client's list (replacing one it had), gives the client the
   snapshot methods and the attributes "autosave" and "snapshotvalid", and
   reads `saved` (null allowed). `types` are the snapshot types the client
   accepts ("list" is implied). Null when the client has no extension
   store or nothing could be made. The two symbols are not used. */
KIVO_EXPORT t_snapshotlist *snapshotlist_setup(t_object *client, t_symbol *name, t_symbol *classname,
                                               long typecount, t_symbol **types, t_dictionary *saved,
                                               long defaultautosave);
/* The list of a client, or null. */
KIVO_EXPORT t_snapshotlist *snapshotlist_get(t_object *client);
/* Restores the current snapshot when it has contents: 1, else 0. */
KIVO_EXPORT long snapshotlist_initial_restore(t_snapshotlist *x);
KIVO_EXPORT long snapshotlist_will_restore(t_snapshotlist *x);
/* Writes "autosave" and, for a non-empty list, "snapshot" into `d`. */
KIVO_EXPORT void snapshotlist_appendtodictionary(t_snapshotlist *x, t_dictionary *d);
KIVO_EXPORT void snapshotlist_devalidate_snapshot(t_snapshotlist *x);
/* Reports every locatable snapshot file to `usage` ("addfile" message:
   file name symbol, path id, flags 0) when it answers it. */
KIVO_EXPORT void snapshotlist_fileusage(t_snapshotlist *x, t_object *usage);
/* A copy of the client's present state as an embedded snapshot: 0, or -1
   when the client cannot snapshot now. */
KIVO_EXPORT long snapshotlist_momentary_snapshot(t_snapshotlist *x, t_dictionary **out);
KIVO_EXPORT t_kivo_err snapshotlist_getvalueof(t_snapshotlist *x, long *ac, t_atom **av);
KIVO_EXPORT t_kivo_err snapshotlist_setvalueof(t_snapshotlist *x, long ac, t_atom *av);
KIVO_EXPORT void snapshotlist_forceupdatefilesnapshots(t_snapshotlist *x);

KIVO_END_C

#endif
