/*
 * What tests drive and read of the connecting gesture (cord_connect.cpp),
 * in plain types: tests link the library but not its copy of the UI
 * library. Points are canvas units. Modifier bits: 1 Shift, 2 Command
 * (Ctrl), 4 Option (Alt).
 *
 * Every function answers -1 (or null) for a view without canvas.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CORD_CONNECT_PROBE_H
#define KIVO_PATCHERVIEW_CORD_CONNECT_PROBE_H

#include "kivo/export.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// startConnecting with the free end put at (x, y); the new cord or null.
KIVO_INTERNAL t_object *pvprobe_connect_start(t_object *view, t_object *box, long index, long fromOutlet,
                                              long segmented, double x, double y);
// updatePendingLinesEndpoint at (x, y).
KIVO_INTERNAL long pvprobe_connect_move(t_object *view, double x, double y);
// The mouse history, newest point first (count pairs).
KIVO_INTERNAL long pvprobe_connect_history(t_object *view, long count, const double *xy);
KIVO_INTERNAL long pvprobe_connect_finish(t_object *view, long mods);
KIVO_INTERNAL long pvprobe_connect_abandon(t_object *view, long immediately);
// What the mouse is near: kind (PatcherComponent::HitTestResult), the box
// of a box component (else null) and the index.
KIVO_INTERNAL long pvprobe_connect_near(t_object *view, long *kind, t_object **box, long *index);
// The centre of inlet (outlet) n of the box, canvas units.
KIVO_INTERNAL long pvprobe_connect_iocentre(t_object *view, t_object *box, long n, long outlet, double *x,
                                           double *y);
// Sets what the mouse is near (the box's component; null: none).
KIVO_INTERNAL long pvprobe_connect_setnear(t_object *view, long kind, t_object *box, long index);
// The pending cords (count; the first in *first) and the canvas's flags.
KIVO_INTERNAL long pvprobe_connect_pending(t_object *view, long *count, t_object **first);
KIVO_INTERNAL long pvprobe_connect_state(t_object *view, long *transactionOpen, long *reconnecting,
                                         long *continued, long *activeHandle);
// Runs the handle rebuild now; the number of cord handles in the editing
// layer, and of those the ones on `line` (any line when null).
KIVO_INTERNAL long pvprobe_connect_updatehandles(t_object *view);
KIVO_INTERNAL long pvprobe_connect_handlecount(t_object *view, t_object *line);
// Makes the handle at the inlet end (inletEnd 1) or outlet end of the
// selected cord `line` the active one, with the mouse near the cord, as
// the pointer entering it does; 0 when found.
KIVO_INTERNAL long pvprobe_connect_grabhandle(t_object *view, t_object *line, long inletEnd);
// The handle being left by the pointer (setPatchlineHandleComponent null).
KIVO_INTERNAL long pvprobe_connect_releasehandle(t_object *view);
// handleDragConnection at (x, y).
KIVO_INTERNAL long pvprobe_connect_handledrag(t_object *view, long mods, double x, double y);

// Hands the box's component a mouse event at canvas point (x, y): what is
// "down", "drag" or "up"; drags and the release go to the box pressed, as
// the UI library sends them.
KIVO_INTERNAL long pvprobe_connect_boxmouse(t_object *view, t_object *box, const char *what, double x, double y,
                                            long mods);

KIVO_END_C

#endif
