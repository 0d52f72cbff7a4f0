/*
 * What tests read of the overlays on boxes (see patcherview_probe.h for
 * why they cannot reach the components). Every function answers -1 for a
 * view without canvas or a box without component there.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_BOX_OVERLAYS_PROBE_H
#define KIVO_PATCHERVIEW_BOX_OVERLAYS_PROBE_H

#include "kivo/export.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// Where a sizing handle at `position` (0 top left ... 7 left) of the box
// sits: x, y, width, height in canvas units.
KIVO_INTERNAL long bovprobe_handle_rect(t_object *view, t_object *box, long position, double out[4]);
// The place of an inspector button and of a drag-over badge of `size` made
// for the box (each made, measured and deleted).
KIVO_INTERNAL long bovprobe_inspector_rect(t_object *view, t_object *box, double out[4]);
KIVO_INTERNAL long bovprobe_badge_rect(t_object *view, t_object *box, long size, double out[4]);
// A guide from (x1, y1) to (x2, y2), left on the canvas; its place.
KIVO_INTERNAL long bovprobe_guide_new(t_object *view, double x1, double y1, double x2, double y2, double out[4]);
// Makes the scaling frame over the selected boxes, or deletes the one
// there is (what the canvas's scale command does); 1 made, 0 deleted.
KIVO_INTERNAL long bovprobe_scale_toggle(t_object *view);
// The frame's span and its place (canvas units); *boxes, *lines: what it
// holds. Any output may be null. -1 without a frame.
KIVO_INTERNAL long bovprobe_scale_frame(t_object *view, double frame[4], double place[4], long *boxes,
                                        long *lines);
// The region under a canvas point.
KIVO_INTERNAL long bovprobe_scale_region_at(t_object *view, double x, double y);
// Hands the frame a mouse event ("down", "drag", "up", "move") at a
// canvas point; modifiers are the program's bits.
KIVO_INTERNAL long bovprobe_scale_mouse(t_object *view, const char *what, double x, double y, long modifiers);
// The bubble's text into buf (UTF-8): 1 with a bubble, 0 without.
KIVO_INTERNAL long bovprobe_scale_bubble(t_object *view, char *buf, long size);
// The scaling of one box: its start rectangle in a start frame whose
// edges become (left, top, right, bottom).
KIVO_INTERNAL long bovprobe_scaled_rect(const double start[4], const double frame[4], const double edges[4],
                                        long sizeToo, long growy, long growboth, double out[4]);
// 1 while a scaling gesture has begun.
KIVO_INTERNAL long bovprobe_scale_gesture(t_object *view);

KIVO_END_C

#endif
