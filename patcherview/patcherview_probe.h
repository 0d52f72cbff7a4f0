/*
 * What tests and benchmarks read of a view's components. They link the
 * library, whose copy of the UI library is private to it, so they cannot
 * reach the components themselves: these functions answer in plain types.
 * Every function answers -1 (or null) for a view without canvas or an
 * object without component there.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_PROBE_H
#define KIVO_PATCHERVIEW_PROBE_H

#include "kivo/export.h"
#include "kivo/jgraphics.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// The box's component: its rectangle in canvas units and its bounds in its
// layer (world pixels); either output may be null.
KIVO_INTERNAL long pvprobe_box_bounds(t_object *view, t_object *box, double canvas[4], int layer[4]);
// 1 visible, 0 hidden.
KIVO_INTERNAL long pvprobe_box_visible(t_object *view, t_object *box);
// 0 in the background box layer, 1 in the box layer; *index: its place
// among that layer's children, 0 at the back.
KIVO_INTERNAL long pvprobe_box_layer(t_object *view, t_object *box, long *index);
// 1 when the component takes clicks, 0 when not.
KIVO_INTERNAL long pvprobe_box_takes_clicks(t_object *view, t_object *box);
KIVO_INTERNAL long pvprobe_line_bounds(t_object *view, t_object *line, int layer[4]);
KIVO_INTERNAL long pvprobe_line_visible(t_object *view, t_object *line);
// 1 when the cord has a badge.
KIVO_INTERNAL long pvprobe_line_badge(t_object *view, t_object *line);
// "boxes", "lines": components; "selectedboxes", "selectedlines"; "handles".
KIVO_INTERNAL long pvprobe_count(t_object *view, const char *what);
// The sizing handles of the box's component: up to max (mode, position)
// pairs in the order they were made; answers their number.
KIVO_INTERNAL long pvprobe_handles(t_object *view, t_object *box, long *modes, long *positions, long max);
// 0 when the cord layer lies directly below the editing layer, 1 when
// directly below the box layer.
KIVO_INTERNAL long pvprobe_line_layer_place(t_object *view);
// World pixel of a canvas point; the world's origin and size.
KIVO_INTERNAL long pvprobe_canvas_to_world(t_object *view, double x, double y, int *wx, int *wy);
KIVO_INTERNAL long pvprobe_world(t_object *view, int *originx, int *originy, int *width, int *height);
// The content component's size and the viewport's view position.
KIVO_INTERNAL long pvprobe_content(t_object *view, int *width, int *height, int *viewx, int *viewy);
// Resizes the canvas (the window's content) to w x h pixels.
KIVO_INTERNAL long pvprobe_set_canvas_size(t_object *view, int w, int h);
// createPatcherSnapshot as a new image surface (the caller destroys it).
KIVO_INTERNAL t_jsurface *pvprobe_snapshot(t_object *view, const t_rect *area, long hideUnselected, long noFade);
// Paints the canvas as the window would after being uncovered (cached
// images of the canvas dropped first), into a new image surface of the
// canvas's size (the caller destroys it); *ms: the time the paint took.
KIVO_INTERNAL t_jsurface *pvprobe_paint(t_object *view, double *ms);
// Runs queued bounds updates now (what the view's qelems would do).
KIVO_INTERNAL void pvprobe_flush(t_object *view);

// ---- the canvas's own operations, for its tests
// ZoomTo on the canvas (anchor used when useanchor); answers the zoom after.
KIVO_INTERNAL double pvprobe_zoomto(t_object *view, double zoom, long useanchor, double ax, double ay);
// Sets the viewport's view position at once (no animation).
KIVO_INTERNAL long pvprobe_set_view_position(t_object *view, int x, int y);
// Runs a scroll animation to (x, y) over ms with a simulated clock that
// steps by the timer period; writes up to max x positions after each step
// and answers the number of steps.
KIVO_INTERNAL long pvprobe_scroll_animation(t_object *view, int x, int y, int ms, int *xs, long max);
// Brings the grid tile up to date: the zoomed cell, tile size and phase on
// each axis (cell 0: no grid).
KIVO_INTERNAL long pvprobe_grid(t_object *view, double *cellw, double *cellh, int *tilew, int *tileh,
                                double *phasex, double *phasey);
// which: "boxes" or "lines". The hidden-state accessors of the canvas.
KIVO_INTERNAL long pvprobe_get_hidden(t_object *view, const char *which, long *count, t_atom **atoms);
KIVO_INTERNAL long pvprobe_set_hidden(t_object *view, const char *which, long count, t_atom *atoms);
// Selects exactly these boxes (object atoms) on the canvas.
KIVO_INTERNAL long pvprobe_select_boxes(t_object *view, long count, t_atom *atoms);
// Makes these boxes the ones of a move gesture, then getCurrentBoxes.
KIVO_INTERNAL long pvprobe_set_moving(t_object *view, long count, t_atom *atoms);
KIVO_INTERNAL long pvprobe_current_boxes(t_object *view, long *count, t_atom **atoms);
// Canvas point <-> world pixel and content pixel; the viewport's largest
// visible size.
KIVO_INTERNAL long pvprobe_world_to_canvas(t_object *view, int wx, int wy, double *x, double *y);
KIVO_INTERNAL long pvprobe_canvas_to_content(t_object *view, double x, double y, int *cx, int *cy);
KIVO_INTERNAL long pvprobe_visible_size(t_object *view, int *w, int *h);

// ---- box components (defined with them)
// Hands the component a mouse event at canvas point (x, y): what is one of
// "down", "up", "drag", "move", "enter", "exit", "doubleclick"; modifiers
// are the program's bits.
KIVO_INTERNAL long pvprobe_box_mouse(t_object *view, t_object *box, const char *what, double x, double y,
                                     long modifiers);
// setHilitedInletOutlet of the box's component.
KIVO_INTERNAL long pvprobe_box_hilite(t_object *view, t_object *box, long index, long outlet);
// The named layer of the box in the view: its image's pixel size (0 x 0
// without image), resolution and dirty flag; -1 when there is no layer.
KIVO_INTERNAL long pvprobe_box_layer_image(t_object *view, t_object *box, const char *name, long *pw, long *ph,
                                           double *scale, long *dirty);

// The selection summary the menu enablers read, as 21 numbers in the order
// of the canvas's summary record (the slot `spare` stays as passed).
KIVO_INTERNAL long pvprobe_selectioninfo(t_object *view, long long info[21]);
// The colour of the selection: 1 and *colour, or 0 when nothing is selected.
KIVO_INTERNAL long pvprobe_selection_color(t_object *view, t_jrgba *colour);
// getSelectedObjects of the box set (lines 0) or the cord set (lines 1).
KIVO_INTERNAL long pvprobe_selected_objects(t_object *view, long lines, long *count, t_atom **atoms, long before,
                                            long after);

// Cord components (patchlinecomponent.cpp). Hit test of the point (world
// pixels) and of a world rectangle; *segment is -7 when the cord was not
// asked.
KIVO_INTERNAL long pvprobe_line_hittest(t_object *view, t_object *line, int wx, int wy, long *segment);
KIVO_INTERNAL long pvprobe_line_intersects(t_object *view, t_object *line, const int rect[4], long *segment);
// The longest straight segment (x1, y1, x2, y2), canvas units.
KIVO_INTERNAL long pvprobe_line_longest(t_object *view, t_object *line, double out[4]);
// 1 while the cord's message dot runs (its distance along the path and
// whether it rests), else 0.
KIVO_INTERNAL long pvprobe_line_animation(t_object *view, t_object *line, double *position, long *holding);
// Message dots alive in the program.
KIVO_INTERNAL long pvprobe_line_animations_alive(void);
// What the canvas does when the cord's pulsation changes.
KIVO_INTERNAL long pvprobe_line_updatepulsation(t_object *view, t_object *line);
// 1 with a badge: its distance along the path and bounds (world pixels).
KIVO_INTERNAL long pvprobe_line_badgeposition(t_object *view, t_object *line, double *pathposition, int bounds[4]);

KIVO_END_C

#endif
