/*
 * The font panel's record, for the tests that check what it follows.
 *
 * Used by: windows/fontpanel.cpp, tests. Main thread only.
 */
#ifndef KIVO_WINDOWS_FONTPANEL_INTERNAL_H
#define KIVO_WINDOWS_FONTPANEL_INTERNAL_H

#include "kivo/fontpanel.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

/* Other modules may read every field; only fontpanel.cpp writes them. */
struct _fontpanel {
    t_object ob;
    t_object **targets;          /* owned; numtargets entries, null when none */
    long numtargets;
    t_object *view;              /* the followed view or client window (attached), or null */
    char dragging;               /* the view reports a drag in progress */
    t_dictionary *recentfonts;   /* owned */
    t_dictionary *favoritefonts; /* owned */
};

/* Reads both lists again from the preferences folder, as the panel does
   when it is made (an unreadable file gives an empty list and an error). */
KIVO_INTERNAL void fontpanel_readlists(void);
/* A data view's client names the targets (kept by the caller) and the
   view: the panel follows the view without re-reading it, takes the
   targets, and shows the font window when show is non-zero. */
KIVO_INTERNAL void fontpanel_setforclient(long count, t_object **targets, t_object *view, long show);

KIVO_END_C

#endif
