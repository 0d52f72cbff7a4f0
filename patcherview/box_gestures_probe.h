/*
 * Test hooks into the canvas's handling of box events: the hover record
 * and the inspector button. Not part of the exported interface.
 */
#pragma once

#include "kivo/export.h"
#include "kivo/object.h"

// The hover: kind (0 nothing, 1 box, 2 inlet, 3 outlet, 4 handle, 5 cord,
// 6 locked cord), the box or cord object, the index. 0, or -1 without a canvas.
KIVO_INTERNAL long bgprobe_hover(t_object *view, long *kind, t_object **object, long *index);
// The box the inspector button is shown for, or null.
KIVO_INTERNAL t_object *bgprobe_inspector(t_object *view);
// Presses the inspector button (it shows the box menu). -1 without one.
KIVO_INTERNAL long bgprobe_press_inspector(t_object *view);
// Answers of the canvas for a double click and a wheel move on the box.
KIVO_INTERNAL long bgprobe_box_answers(t_object *view, t_object *box, long modifiers, long *doubleclick,
                                       long *wheel);
// The cord of the deleter a locked view shows under the pointer, or null.
KIVO_INTERNAL t_object *bgprobe_locked_deleter(t_object *view);
