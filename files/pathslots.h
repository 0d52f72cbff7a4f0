/*
 * User search-path slots: the numbered folders that the File Preferences
 * window shows and edits (each a path, a label and flags), the
 * application object's search and help path handlers, and the
 * "remotekivopathsync" object that keeps the search paths of two
 * communicating instances in step.
 *
 * A slot operation given an owner (a project) is passed to the owner's
 * method of the same name and its answer returned; without one it works
 * on the global table.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_FILES_PATHSLOTS_H
#define KIVO_FILES_PATHSLOTS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* The slot table is type 1; type 3 names the help path, type 0 the
   start-up path. Slot numbers start at 1; 0 or below asks for a free slot
   when storing. Storing a number past PATHSLOT_MAX is refused (-1). */
#define PATHSLOT_MAX 4096

KIVO_INTERNAL short path_setprefstring(long type, long slot, t_symbol *path, long flags, t_symbol *label,
                                       long flag);
KIVO_INTERNAL short path_getprefstring(long type, long slot, t_symbol **path);
KIVO_INTERNAL short path_getpreflabel(long type, long slot, t_symbol **label);
KIVO_INTERNAL short path_getprefflags(long type, long slot, long *flags);
KIVO_INTERNAL long path_getprefsize(long type);
KIVO_INTERNAL void path_setpermanent(void);

KIVO_INTERNAL long pathslot_getname(t_object *owner, long slot, t_symbol **label);
KIVO_INTERNAL long pathslot_setname(t_object *owner, long slot, t_symbol *label);
KIVO_INTERNAL long pathslot_getpath(t_object *owner, long slot, t_symbol **path);
KIVO_INTERNAL long pathslot_setpath(t_object *owner, long slot, t_symbol *path);
KIVO_INTERNAL long pathslot_getflags(t_object *owner, long slot, long *flags);
KIVO_INTERNAL long pathslot_setflags(t_object *owner, long slot, long flags);
KIVO_INTERNAL long pathslot_isreadonly(t_object *owner, long slot);
KIVO_INTERNAL long pathslot_getprefsize(t_object *owner);
KIVO_INTERNAL long pathslot_addslot(t_object *owner, long slot, t_symbol *path, long flags, t_symbol *label,
                                    long flag);
KIVO_INTERNAL long pathslot_removeslot(t_object *owner, long slot);
/* A new handle (sysmem_freehandle) with the search list's full path
   names, one a line. */
KIVO_INTERNAL t_handle pathslot_listpaths(t_object *owner);

/* Called when a slot above 1 was stored, so that a File Preferences
   window can refresh; null (the default): nothing is told. */
KIVO_INTERNAL void pathslot_setupdatefn(void (*fn)(void));

/* The number of slots in the table (0 before first use; tests). */
KIVO_INTERNAL long pathslot_tablesize(void);
/* Empties the table and forgets the help and start-up names (tests). */
KIVO_INTERNAL void pathslot_release(void);

/* ---- remote path sync */
KIVO_INTERNAL void remotekivopathsync_initclass(void);
/* The search list calls this for every root folder that joins (added 1)
   or is about to leave (added 0) it. */
KIVO_INTERNAL void remotekivopathsync_notify(short id, long recursive, long added);
/* How a peer is reached: its object by name, and a typed call to it.
   Until the remote-call layer fills these there is no peer. */
typedef t_object *(*t_remote_get_fn)(t_symbol *name);
typedef long (*t_remote_call_fn)(t_object *peer, t_symbol *message, long argc, t_atom *argv);
KIVO_INTERNAL void remotekivopathsync_setremote(t_remote_get_fn get, t_remote_call_fn call);

KIVO_END_C

#endif
