/*
 * The snapshot list record ("snapshotlist", nobox) and what the patcher
 * model, the tests, the fuzz target and the benchmark need beyond the
 * exported calls (kivo/snapshotlist.h).
 *
 * Invariants:
 * - Every container in `containers` is the list's own dictionary
 *   {"ID": unique symbol, "snapshot": snapshot dictionary}; container IDs
 *   are compared by identity only, never dereferenced, so an ID that a
 *   damaged undo history hands back finds nothing.
 * - `current` is -1 or any integer a saved list gave; every index is
 *   checked against the list before use.
 * - `restoring` is set only while one restore runs: a nested restore is
 *   refused, never run.
 * - `quiet` is set only while a check of file snapshots runs.
 * - The client outlives the list (the client's extension store frees it);
 *   freeing the list calls nothing on the client.
 *
 * Used by: params/, patcher/, tests, fuzz, bench. Not exported.
 */
#ifndef KIVO_PARAMS_SNAPSHOT_LIST_H
#define KIVO_PARAMS_SNAPSHOT_LIST_H

#include "kivo/snapshotlist.h"

KIVO_BEGIN_C

struct snapshotlist {
    t_object ob;
    t_object *client;            /* borrowed: the client owns the list */
    t_symbol *name;              /* "snapshotlist" */
    t_symbol *origin;            /* the client's class name */
    t_linklist *containers;      /* owned list, owned container dictionaries; null until the first */
    void *fileids;               /* owned std::map file id -> found name / marker / null */
    long current;                /* -1: none */
    long typecount;
    t_symbol **types;            /* owned (sysmem), without "list" */
    char momentary_valid;
    t_dictionary *momentary;     /* owned cache, or null */
    char valid;                  /* the client's "snapshotvalid" */
    char autosave;               /* the client's "autosave" */
    char restoring;
    char filecheckdone;
    char quiet;
    t_object *hub;               /* borrowed: the client's hub it listens to, or null */
    t_dictionary *refused;       /* owned: saved snapshot data refused at load, saved back as it
                                    was while the list stays empty; or null */
};

/* ---- for the patcher model */
KIVO_INTERNAL void snapshotlist_rewriteorigin(t_snapshotlist *x, t_symbol *neworigin);
KIVO_INTERNAL void snapshotlist_deleteallsnapshots(t_snapshotlist *x);
/* The patcher's part: a list for a patcher made from its dictionary. */
KIVO_INTERNAL t_snapshotlist *snapshotlist_setup_patcher(t_object *patcher, t_dictionary *saved);
/* Called as a patcher is freed: a never-saved untitled patcher deletes its
   snapshots and their files. */
KIVO_INTERNAL void snapshotlist_patcher_freeing(t_object *patcher);

/* ---- the algorithms behind the client messages (main thread) */
KIVO_INTERNAL long snapshotlist_count(t_snapshotlist *x);
/* Borrowed snapshot dictionary of the container at `index`, or null. */
KIVO_INTERNAL t_dictionary *snapshotlist_snapshot_at(t_snapshotlist *x, long index);
/* Takes a snapshot (the worker of "snapshot", "addsnapshot", autosave):
   0, or -1 when nothing was taken. */
KIVO_INTERNAL long snapshotlist_take(t_snapshotlist *x, long index, t_symbol *name, long replace,
                                     t_symbol *filepath);
/* "restore" with parsed arguments: index (used when `file` is null) or a
   file name symbol. */
KIVO_INTERNAL void snapshotlist_restore(t_snapshotlist *x, long index, t_symbol *file);
KIVO_INTERNAL void snapshotlist_delete(t_snapshotlist *x, long index, long newcurrent);
KIVO_INTERNAL void snapshotlist_move(t_snapshotlist *x, long from, long to);
KIVO_INTERNAL void snapshotlist_rename(t_snapshotlist *x, long index, t_symbol *name);
KIVO_INTERNAL void snapshotlist_setembed(t_snapshotlist *x, long index, long flag);
KIVO_INTERNAL t_symbol *snapshotlist_proposename(t_snapshotlist *x, long index);
KIVO_INTERNAL void snapshotlist_applysnapshot(t_snapshotlist *x, t_dictionary *d);
/* Reads a snapshot dictionary into the list (list snapshot: replaces the
   containers; single snapshot: appended and made current). 1 when it was
   read; `momentary` (may be null) receives a list's momentary snapshot. */
KIVO_INTERNAL long snapshotlist_read(t_snapshotlist *x, t_dictionary *d, t_dictionary **momentary);
/* The check of file snapshots, run now (it is normally deferred). */
KIVO_INTERNAL void snapshotlist_checkfiles(t_snapshotlist *x);
/* Whether the snapshot at `index` exists and has contents. */
KIVO_INTERNAL long snapshotlist_hascontents(t_snapshotlist *x, long index);
/* Sets the valid flag through the client's attribute (notifies). */
KIVO_INTERNAL void snapshotlist_setvalid(t_snapshotlist *x, long valid);
/* "snapshotlistchanged" to the client's listeners, unless quiet. */
KIVO_INTERNAL void snapshotlist_notify(t_snapshotlist *x);
/* The list class, registered on first use. */
KIVO_INTERNAL t_class *snapshotlist_class(void);
/* The client's methods and attributes (snapshot_list_client.cpp). */
KIVO_INTERNAL void snapshotlist_addclientmethods(t_snapshotlist *x);
/* The same messages and attributes on the patcher class, at its set-up. */
KIVO_INTERNAL void snapshotlist_addpatcherclassmethods(t_class *c);

KIVO_END_C

#endif
