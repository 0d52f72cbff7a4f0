/*
 * Drops onto a patcher: the "jpatcher" class's drag messages
 * ("acceptsdrag", "couldacceptdrag", "dragenter", "dragmove", "dragexit",
 * "dragdrop", "dragfail", "insertdrag", "isindrop") and its drop handlers
 * ("drag_message", "drag_audiofile_sound" and the rest), added to the
 * class when the view layer starts.
 *
 * May include: kivo/, patcher/, editing/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_PATCHER_DROP_H
#define KIVO_PATCHERVIEW_PATCHER_DROP_H

#include "kivo/jdrag.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Adds the messages to "jpatcher" (once; nothing before the class exists). */
KIVO_INTERNAL void patcher_drop_addmethods(void);
/* True while a drop is carried out on the patcher; *drag: its drag. */
KIVO_INTERNAL long jpatcher_isindrop(t_object *patcher, t_jdrag **drag);
/* Whether the patcher would accept the drag if it were unlocked. */
KIVO_INTERNAL long jpatcher_couldacceptdrag(t_object *patcher, t_jdrag *drag);
/* How "buffer~" boxes learn an audio file's channel count (-1: unknown).
   By default the file's header is read (sndfile_info); null: the count
   is left out. */
KIVO_INTERNAL void patcher_drop_setchannelcount(long (*fn)(const char *name));

KIVO_END_C

#endif
