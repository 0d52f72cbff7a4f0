/*
 * What tests read of and drive in a canvas's listeners, in plain types:
 * they link the library but have their own copy of the UI library, so
 * they never touch a component themselves. Main thread only.
 *
 * May include: kivo/.
 */
#ifndef KIVO_PATCHERVIEW_LISTENERS_PROBE_H
#define KIVO_PATCHERVIEW_LISTENERS_PROBE_H

#include "kivo/export.h"
#include "kivo/object.h"

// Each answers -1 for a view without canvas.
KIVO_BEGIN_C
// Sends one notification by name ("mouseEnterOutletArea", …, "moveBoxBegin"
// with arg as byMouse) after recording what the pointer is over: kind as
// HitTestResult, over a box or a cord (either may be null), with index.
KIVO_INTERNAL long pvprobe_listeners_notify(t_object *view, const char *name, long kind, t_object *box,
                                            t_object *line, long index, long arg);
// The listeners' class names, last added first, comma separated.
KIVO_INTERNAL long pvprobe_listeners_names(t_object *view, char *out, long size);
// The state of the listeners by field:
//   "enteredBox", "hoveredLine", "probedLine": 1/0, the box or cord in *object;
//   "hilitedInlet", "hilitedOutlet", "ioHovered": of the box's component;
//   "mouseIsOver": of the cord passed as box;
//   "cursor": of the content (0 normal, 1 left-right, 2 up-down, 3 four-way);
//   "pendingDelay": the assistance delay running (ms), 0 when none;
//   "assistanceShown": 1/0, the bubble's text into text;
//   "connecting": 1/0;
//   "guides": vertical 1 + horizontal 2;
//   "guide": the vertical guide's ends as "x1 y1 x2 y2" into text (the
//   horizontal one's when box is not null); 0 without;
//   "infoText", "probeBubble": 1/0 for the bubble, its text into text;
//   "probeWithoutBubble": 1/0;
//   "timer": text names the listener ("hover", "probe", "sizing",
//   "assistance"); answers its interval while it runs, else 0.
KIVO_INTERNAL long pvprobe_listeners_get(t_object *view, const char *field, t_object *box, t_object **object,
                                         char *text, long size);
// Makes the boxes the canvas's current gesture (moving or sizing by
// sizingMode), their present rectangles its start.
KIVO_INTERNAL long pvprobe_listeners_setgesture(t_object *view, long count, t_object **boxes, long sizingMode);
// Holds or releases the Command key as the listeners see it (-1 real).
KIVO_INTERNAL void pvprobe_listeners_commandkey(long held);
// Sets the millisecond counter the assistance delay reads (-1 real).
KIVO_INTERNAL void pvprobe_listeners_settime(long ms);
// Runs the timer of the named listener ("PatchlinePatcherComponentListener" …) now.
KIVO_INTERNAL long pvprobe_listeners_firetimer(t_object *view, const char *listener);
// SignalBubbleMessageComponent::litSegments.
KIVO_INTERNAL long pvprobe_listeners_metersegments(double level, long segments);
KIVO_END_C

#endif
