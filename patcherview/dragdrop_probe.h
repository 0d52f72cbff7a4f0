/*
 * What tests use to drive drag and drop (see patcherview_probe.h for why
 * they cannot reach the components). Canvas probes answer -1 for a view
 * without canvas. Points are canvas units.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_DRAGDROP_PROBE_H
#define KIVO_PATCHERVIEW_DRAGDROP_PROBE_H

#include "kivo/export.h"
#include "kivo/jdrag.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// The Option key as the drop sees it: 1 held, 0 not, -1 the real key. The
// previous setting.
KIVO_INTERNAL long dragprobe_set_option(long held);
// The Command key as the canvas's snapping sees it, likewise.
KIVO_INTERNAL long dragprobe_set_command(long held);
// jdrag_process_drop with keys typed into the action menu if one opens
// ("d" down, "u" up, "r" return, "e" escape): 1 when a menu opened.
KIVO_INTERNAL long dragprobe_process_drop(t_jdrag *drag, t_object *receiver, t_object *view, double x, double y,
                                          const char *keys);
// The entries of the last action menu, one a line: "<id> <text>", and
// " #aarrggbb" after an entry with a colour icon.
KIVO_INTERNAL long dragprobe_last_menu(char *buf, long size);

// The canvas's drag receiver, in place of its patcher (before any drag).
KIVO_INTERNAL long dropprobe_set_receiver(t_object *view, t_object *receiver);
// An item drag on the canvas: what is "interested", "enter", "move",
// "exit" or "drop"; the answer of "interested", else 0.
KIVO_INTERNAL long dropprobe_item(t_object *view, const char *what, const char *description, double x, double y);
// A file drag: what as above ("drop" for filesDropped).
KIVO_INTERNAL long dropprobe_files(t_object *view, const char *what, long count, const char **files, double x,
                                   double y);
// The canvas's snapping of an image whose top-left is at (x, y); out: the
// snapped point.
KIVO_INTERNAL long dropprobe_snap(t_object *view, double x, double y, double out[2]);
// The image offset the canvas gives a drag with the pointer at (x, y) and
// an image offset of (*dx, *dy) pixels; 1 when answered.
KIVO_INTERNAL long dropprobe_image_offset(t_object *view, const char *description, double x, double y, int *dx,
                                          int *dy);
// The alignment guides in the editing layer.
KIVO_INTERNAL long dropprobe_guides(t_object *view);
// The drag frame flag.
KIVO_INTERNAL long dropprobe_drag_active(t_object *view);
// The screen point of a canvas point.
KIVO_INTERNAL long dropprobe_canvas_to_screen(t_object *view, double x, double y, long out[2]);

// The same drags over a box's component in the view (-1 when the box has
// none there); points are canvas units, reaching the box in its pixels.
KIVO_INTERNAL long dropprobe_box_item(t_object *view, t_object *box, const char *what, const char *description,
                                      double x, double y);
KIVO_INTERNAL long dropprobe_box_files(t_object *view, t_object *box, const char *what, long count,
                                       const char **files, double x, double y);
// Where the UI library sends an item drag at (x, y): the component under
// the point, or the nearest parent, that is a drop target interested in it.
// 1 a box's component (*box: its box), 0 the canvas, 2 another or none.
KIVO_INTERNAL long dropprobe_target_at(t_object *view, const char *description, double x, double y,
                                       t_object **box);

KIVO_END_C

#endif
