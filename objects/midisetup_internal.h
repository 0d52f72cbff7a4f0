/*
 * The MIDI Setup window (midisetup.cpp): a locked patcher built at run
 * time around one "deviceviewer" box, a data-view client listing the MIDI
 * system's ports with their "On", "Abbrev" and "Offset" settings. The
 * controller ("midisetup", nobox) is a singleton that lives as long as its
 * window.
 *
 * Used by: objects/ (the MIDI system's "open" and automatic setup), tests.
 * Main thread only.
 */
#ifndef KIVO_OBJECTS_MIDISETUP_INTERNAL_H
#define KIVO_OBJECTS_MIDISETUP_INTERNAL_H

#include "kivo/kivo.h"
#include "kivo/sysmidi.h"

KIVO_BEGIN_C

/* Registers "devdisplay", "deviceviewer" and "midisetup"; once. */
KIVO_INTERNAL void midisetup_initclass(void);
/* Builds the controller and its window when there is none, then brings
   the window up. */
KIVO_INTERNAL void midisetup_show(void);
/* Redraws the list when the window is open. */
KIVO_INTERNAL void midisetup_invalidate(void);
/* The MIDI system tells the list of a port it is about to free, whether
   or not the window's patcher is reachable from a window. */
KIVO_INTERNAL void midisetup_portdeleted(t_sysmidi_port *port, long input);

/* What tests read: the window's patcher and list box (null without a
   window), and the rectangle the next window opens at. */
KIVO_INTERNAL t_object *midisetup_getwindow(void);
KIVO_INTERNAL t_object *midisetup_getviewer(void);
KIVO_INTERNAL void midisetup_getrect(double rect[4]);
/* Frees the controller and so its window (the rectangle is kept). */
KIVO_INTERNAL void midisetup_close(void);

KIVO_END_C

#endif
