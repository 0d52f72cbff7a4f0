/*
 * What tests reach of the circular box menu (see
 * patcherview/patcherview_probe.h for why they cannot reach the components).
 * The box functions answer -1 for a view without canvas or a box without
 * component there.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_POSTCIRCULARMENU_PROBE_H
#define KIVO_PATCHERVIEW_POSTCIRCULARMENU_PROBE_H

#include <cstdint>

#include "kivo/export.h"
#include "kivo/jmenu.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// The round button painted into a cleared size x size image; its pixels,
// row by row, as 32-bit ARGB into argb (size * size values).
KIVO_INTERNAL long pcmprobe_paint_logo(double diameter, long over, long pressed, int size, uint32_t *argb);
// Whether a pointer at the canvas point is over the box's button strip.
KIVO_INTERNAL long pcmprobe_over_button(t_object *view, t_object *box, double cx, double cy);
// The box menu and the inlet menu of the box, with keys typed into each
// popup shown, one a tick: 'd' down, 'u' up, 'R' right (into a submenu),
// 'r' return, 'e' escape; null types escape. 1 when a popup was shown,
// 0 when none was.
KIVO_INTERNAL long pcmprobe_show(t_object *view, t_object *box, const char *keys);
KIVO_INTERNAL long pcmprobe_show_inlet_menu(t_object *view, t_object *box, const char *keys);
// A popup's items as text into buf, one line each: "-" a separator,
// "# text" a header, "> text" a submenu with its items indented below,
// else "hexid text" with " [x]" when checked and " (disabled)". Answers
// the full length.
KIVO_INTERNAL long pcmprobe_describe(t_jpopupmenu *popup, char *buf, long size);
// The popup's header text colour as 32-bit ARGB.
KIVO_INTERNAL long pcmprobe_header_colour(t_jpopupmenu *popup, uint32_t *argb);

KIVO_END_C

#endif
