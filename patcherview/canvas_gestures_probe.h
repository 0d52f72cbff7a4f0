/*
 * What tests use to drive the canvas's mouse gestures (see
 * patcherview_probe.h for why they cannot reach the components). Every
 * function answers -1 for a view without canvas.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CANVAS_GESTURES_PROBE_H
#define KIVO_PATCHERVIEW_CANVAS_GESTURES_PROBE_H

#include "kivo/export.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// Hands the canvas's content component a mouse event at canvas point
// (x, y): what is "down", "drag", "up" or "move"; modifiers are the
// program's bits; clicks is the click count (1, 2 for a double click).
KIVO_INTERNAL long cgprobe_canvas_mouse(t_object *view, const char *what, double x, double y, long modifiers,
                                        long clicks);
// The same at a world point of the content component that may lie outside
// the visible area (auto-scroll): px, py are viewport pixels.
KIVO_INTERNAL long cgprobe_canvas_mouse_viewport(t_object *view, const char *what, int px, int py,
                                                 long modifiers);
// Hands the sizing handle of the box with the given mode a mouse event at
// canvas point (x, y); -1 when the box has no such handle.
KIVO_INTERNAL long cgprobe_handle_mouse(t_object *view, t_object *box, long mode, const char *what, double x,
                                        double y, long modifiers);
// out: transaction open, moving, sizing, mouse down, rubber band active.
KIVO_INTERNAL long cgprobe_state(t_object *view, long out[5]);

KIVO_END_C

#endif
