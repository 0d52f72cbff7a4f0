/*
 * The history of typed object texts: per box class, the texts the user
 * typed, most recent first, each with the class's sequence number at the
 * time ("date"; larger is more recent). Kept in "userhistory.kivopref",
 * read on first use and written at quit when it was used.
 *
 * Used by: boxes/ (the object box), app/ (quit), tests. Main thread only.
 */
#ifndef KIVO_PREFS_HISTORY_H
#define KIVO_PREFS_HISTORY_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* One recorded text: a plain record, safe to copy and to free as memory. */
typedef struct _historyentry {
    t_symbol *text;      /* the recorded text */
    t_symbol *kind;      /* what it made ("object") */
    t_symbol *othertext; /* a second text; the empty symbol when none */
    t_atom_long date;    /* the class's sequence number at recording */
} t_historyentry;

/* Reads the file once (also done by add and search). */
KIVO_INTERNAL void userhistory_init(void);
/* Records text at the front of the class's list, replacing an entry with
   the same text. */
KIVO_INTERNAL void userhistory_add(t_symbol *classname, t_symbol *text, t_symbol *kind,
                                   t_symbol *othertext);
/* The class's entries whose text contains fragment (bytes, case-sensitive;
   empty matches all), most recent first: *entries is a new array of
   *count records (sysmem_freeptr), *count 0 when nothing matches. A class
   without history leaves both untouched. */
KIVO_INTERNAL void userhistory_search(t_symbol *classname, const char *fragment, long *count,
                                      t_historyentry **entries);
/* Writes the file when the history was used this run. */
KIVO_INTERNAL void userhistory_save(void);
/* Forgets everything in memory, as a new run would (tests). */
KIVO_INTERNAL void userhistory_reset(void);

KIVO_END_C

#endif
