/*
 * What tests read of the cord and canvas overlays (cord_overlays.h), in
 * plain types: tests link the library but not its copy of the UI library.
 *
 * Overlays are made as the canvas would make them and named by a number
 * above 0; the number stays valid after the overlay is gone (alive: 0).
 * Every function answers -1 (or null) for an unknown or deleted overlay,
 * a view without canvas or a cord without component there.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CORD_OVERLAYS_PROBE_H
#define KIVO_PATCHERVIEW_CORD_OVERLAYS_PROBE_H

#include "kivo/export.h"
#include "kivo/jgraphics.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// A cord deleter for a pointer at (x, y), canvas component pixels.
KIVO_INTERNAL long pvprobe_overlay_deleter(t_object *view, t_object *line, int x, int y);
// A handle at the cord's point `pointIndex`, in the editing layer, placed.
KIVO_INTERNAL long pvprobe_overlay_handle(t_object *view, t_object *line, long pointIndex);
// The veil of a disabled patcher (replaces the canvas's current one).
KIVO_INTERNAL long pvprobe_overlay_disablescreen(t_object *view);
// The palette target at canvas (x, y) (replaces the canvas's current one).
KIVO_INTERNAL long pvprobe_overlay_target(t_object *view, int x, int y);
// A tinge over `rect` (canvas units), shown.
KIVO_INTERNAL long pvprobe_overlay_tinge(t_object *view, const t_rect *rect, long hilite, long sticky);

KIVO_INTERNAL long pvprobe_overlay_alive(long id);
KIVO_INTERNAL long pvprobe_overlay_free(long id);
// Its canvas rectangle (0s for the veil) and its bounds in its parent.
KIVO_INTERNAL long pvprobe_overlay_bounds(long id, double canvas[4], int local[4]);
// Places a zoomable overlay again from its canvas rectangle.
KIVO_INTERNAL long pvprobe_overlay_place(long id);
// A handle's segment (x1, y1, x2, y2), centre and colours.
KIVO_INTERNAL long pvprobe_overlay_handle_state(long id, double segment[4], double centre[2], t_jrgba *fill,
                                                t_jrgba *outline);
// A handle's box and inlet or outlet number.
KIVO_INTERNAL long pvprobe_overlay_handle_end(long id, t_object **box, long *index);
// Moves a handle onto the component of `line` (none when null).
KIVO_INTERNAL long pvprobe_overlay_handle_move(long id, t_object *view, t_object *line);
// 1 while the handle is the canvas's active one.
KIVO_INTERNAL long pvprobe_overlay_is_active(long id);
// The overlay's own hit test of a point in its pixels.
KIVO_INTERNAL long pvprobe_overlay_hittest(long id, int x, int y);
// 1 when the canvas finds this overlay at canvas component pixel (x, y).
KIVO_INTERNAL long pvprobe_overlay_at(t_object *view, long id, int x, int y);
// Hands the overlay a mouse event at (x, y), its own pixels: what is one
// of "down", "up", "drag", "move", "enter", "exit"; modifiers are the
// program's bits.
KIVO_INTERNAL long pvprobe_overlay_mouse(long id, const char *what, int x, int y, long modifiers);
// 1 when the overlay shows the copying cursor.
KIVO_INTERNAL long pvprobe_overlay_cursor(long id);
// Target and tinge: the timer's interval (0 when stopped), the opacity,
// the target's step and the tinge's fading flag.
KIVO_INTERNAL long pvprobe_overlay_timer(long id, long *interval, double *opacity, double *step, long *fading);
// Runs one timer tick now.
KIVO_INTERNAL long pvprobe_overlay_tick(long id);
// Begins a tinge's fade now.
KIVO_INTERNAL long pvprobe_overlay_fade(long id);
// The overlay painted alone into a new image surface of its size (the
// caller destroys it).
KIVO_INTERNAL t_jsurface *pvprobe_overlay_paint(long id);

KIVO_END_C

#endif
