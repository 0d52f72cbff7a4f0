/*
 * What tests use to drive the canvas's keyboard (see patcherview_probe.h
 * for why they cannot reach the components). Every function answers -1
 * for a view without canvas.
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CANVAS_KEYS_PROBE_H
#define KIVO_PATCHERVIEW_CANVAS_KEYS_PROBE_H

#include "kivo/export.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// Hands the canvas's content component a key press. key: one character
// ("t", "H") or a key name: "delete", "backspace", "escape", "return",
// "tab", "up", "down", "left", "right", "help". modifiers: the program's
// bits (eCommandKey …); autorepeat: the press repeats a held key. 1 when
// the canvas consumed or handled it, 0 when not.
KIVO_INTERNAL long kprobe_key(t_object *view, const char *key, long modifiers, long autorepeat);
// The key state changed with no key held (what a release of every key
// does).
KIVO_INTERNAL long kprobe_key_state_changed(t_object *view);
// How many keys are broadcast as pressed and not yet as released.
KIVO_INTERNAL long kprobe_keys_down(void);
// Sets the canvas's mouse-button-down state (a gesture running).
KIVO_INTERNAL long kprobe_set_mouse_down(t_object *view, long down);
// 1 while the canvas shows the inspector button; with make, shows one.
KIVO_INTERNAL long kprobe_inspector_button(t_object *view, long make);

// The canvas's tinge: a new handle (for kprobe_fadetinge), or null.
KIVO_INTERNAL void *kprobe_tinge(t_object *view, double x, double y, double w, double h, long hilite, long sticky);
// fadeTingeAndDelete on the handle (which may outlive its tinge).
KIVO_INTERNAL long kprobe_fadetinge(void *handle);
// setPatcherDisabled, showTarget / hideTarget (show 0), updateOffset.
KIVO_INTERNAL long kprobe_disable(t_object *view, long disabled);
KIVO_INTERNAL long kprobe_target(t_object *view, long show, int x, int y);
KIVO_INTERNAL long kprobe_updateoffset(t_object *view, double x, double y);
// out: tinges in the editing layer, palette target shown, disabled screen
// shown and covering the whole canvas (1) or not (0).
KIVO_INTERNAL long kprobe_overlays(t_object *view, long out[3]);
// The background colour the window frame would paint (0xAARRGGBB).
KIVO_INTERNAL long kprobe_background(t_object *view, unsigned long *argb);

KIVO_END_C

#endif
