/*
 * The canvas probe: what the window tests and the benchmarks drive and
 * read of a view's canvas, in plain C types. Its functions are defined
 * beside the code they reach and go through the canvas's public methods
 * and its collaborators' (gestures, selection, layers, drop target, key
 * commands), never through their private state.
 *
 * Every function answers -1 (or null) for a view without canvas or an
 * object without a component there. Points are canvas units unless named
 * "world" (world-component pixels). Modifier bits: 1 Shift, 2 Command
 * (Ctrl), 4 Option (Alt).
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CANVAS_PROBE_H
#define KIVO_PATCHERVIEW_CANVAS_PROBE_H

#include "kivo/export.h"
#include "kivo/hashtab.h"
#include "kivo/jdesktop.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics.h"
#include "kivo/jmenu.h"
#include "kivo/object.h"

KIVO_BEGIN_C

// ==== the canvas and its components (probe.cpp and beside the components)
// What tests and benchmarks read of a view's components.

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

// ==== the canvas's mouse gestures (canvas_gestures.cpp)
// What tests use to drive the canvas's mouse gestures.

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

// ==== what a box offers the canvas (box_gestures.cpp)
// Test hooks into the canvas's handling of box events: the hover record
// and the inspector button.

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

// ==== connecting cords (cord_connect.cpp)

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

// ==== keys and the small services (canvas_keys.cpp)
// What tests use to drive the canvas's keyboard.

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

// ==== canvas listeners (canvas_listeners.cpp)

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
// A real move step of one box to (x, y) (canvas units), with the pointer
// over it: ends a move still running, begins one (by mouse or by keys) and
// steps it; a null box only ends the running move.
// Watches for modal popups: once one has painted, shown(arg, its screen
// bounds x, y, w, h) is called from inside its modal loop, then the keys
// ('d' down, 'u' up, 'r' return, 'e' escape) are typed into it, one a tick.
// keys null: stop watching.
KIVO_INTERNAL long pvprobe_menu_watch(const char *keys, void (*shown)(void *arg, const int *bounds), void *arg);
// The popups reported so far (-1 when not watching); 1 while one is open.
KIVO_INTERNAL long pvprobe_menu_watch_seen(void);
KIVO_INTERNAL long pvprobe_menu_open(void);
KIVO_INTERNAL long pvprobe_listeners_movestep(t_object *view, t_object *box, double x, double y, long byMouse);
// Sets the millisecond counter the assistance delay reads (-1 real).
KIVO_INTERNAL void pvprobe_listeners_settime(long ms);
// Runs the timer of the named listener ("PatchlinePatcherComponentListener" …) now.
KIVO_INTERNAL long pvprobe_listeners_firetimer(t_object *view, const char *listener);
// SignalBubbleMessageComponent::litSegments.
KIVO_INTERNAL long pvprobe_listeners_metersegments(double level, long segments);

// ==== overlays on boxes (box_overlays.cpp)
// What tests read of the overlays on boxes.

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

// ==== overlays on cords (cord_overlays.cpp)
// Overlays are made as the canvas would make them and named by a number
// above 0; the number stays valid after the overlay is gone (alive: 0).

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

// ==== text editing in boxes (textediting.cpp)
// Test hooks into in-box text editing and its completion window: they
// drive the editor of the canvas' current edit box as a person would type.

// Starts editing box in view; key: the first typed character as UTF-8, or
// null. 1 editing, 0 refused, -1 without a canvas or box component.
KIVO_INTERNAL long teprobe_begin(t_object *view, t_object *box, const char *key);
// The box being edited in view, or null.
KIVO_INTERNAL t_object *teprobe_edit_box(t_object *view);
// One key press (UI-library key code, modifier bits, character) to the
// editor; -1 without an editor, else whether the editor used it.
KIVO_INTERNAL long teprobe_key(t_object *view, long keycode, long modifiers, long character);
// Each character of utf8 as a key press. -1 without an editor.
KIVO_INTERNAL long teprobe_type(t_object *view, const char *utf8);
// The editor's text (sysmem_freeptr), selection and caret. -1 without an editor.
KIVO_INTERNAL long teprobe_text(t_object *view, char **text, long *selStart, long *selEnd, long *caret);
// Delivers the messages already queued (the editor's change notices)
// without waiting for more; answers how many, or -1 without an editor.
KIVO_INTERNAL long teprobe_deliver(t_object *view);
// Puts utf8 on the clipboard and presses the paste key. -1 without an editor.
KIVO_INTERNAL long teprobe_paste(t_object *view, const char *utf8);
// The box component's insertText on the edit box. -1 without an editor.
KIVO_INTERNAL long teprobe_insert(t_object *view, const char *text);
// Paints the canvas over the edit box's area, as a keystroke's repaint
// does; *ms: the time it took. -1 without an edit box.
KIVO_INTERNAL long teprobe_paint_edit_box(t_object *view, double *ms);
// Ends the edit of the edit box. -1 without one.
KIVO_INTERNAL long teprobe_end(t_object *view);
// The completion window of the edit: its mode, whether its list shows, and
// the names of its "text_completion" section (borrowed). -1 without one.
KIVO_INTERNAL long acprobe_state(t_object *view, long *mode, long *shown, long *count, t_symbol ***names);
// The rows of the list: row texts joined with "\n" (sysmem_freeptr).
// -1 without a shown list.
KIVO_INTERNAL long acprobe_rows(t_object *view, char **text);
// Orders names for typed as the completion does; answers the count written.
KIVO_INTERNAL long acprobe_rank(const char *typed, t_symbol **names, long count, t_hashtab *history,
                                t_hashtab *winners);
// Reads a ranking file as the completion does at start; see
// kivo::completion::readRanking for the outputs and their owner.
KIVO_INTERNAL long acprobe_read_ranking(const char *filename, short path, t_hashtab **winners, t_hashtab **losers);
// The completion's "autocompletion_actant" instance, or null before the
// first list was shown.
KIVO_INTERNAL t_object *acprobe_actant();
// The box being edited in the view completes from `source` (not owned; it
// must outlive the edit) instead of its own answer: -1 without an edit.
KIVO_INTERNAL long acprobe_usesource(t_object *view, t_object *source);
// The description under the completion list (a copy, freed with
// sysmem_freeptr): -1 without an edit that completes.
KIVO_INTERNAL long acprobe_description(t_object *view, char **text);
// The shown completion window's X window and the rectangle of a list row
// in that window's coordinates: -1 without a shown list or such a row.
KIVO_INTERNAL long acprobe_rowrect(t_object *view, long row, unsigned long *xwindow, long *x, long *y, long *width,
                                   long *height);

// ==== find (find.cpp)
// A stand-in window frame with a find bar records what the view asks of
// the bar.

typedef struct _pvprobe_findbar {
    long visible;        // setFindVisible's last "visible"
    long selectall;      // and its "showSelectAll"
    long enabled;        // setFindEnablement's last flag
    t_object *master;    // setFindMaster's last object
    char label1[256];    // the result labels, UTF-8; "unset" until set
    char label2[256];
} t_pvprobe_findbar;

// Gives a view without a frame the window frame that a patcher window
// shows (through the frame hook), with its find bar; 0, or -1 when the
// view has a frame already or no frame can be made.
KIVO_INTERNAL long pvprobe_find_attachframe(t_object *view);
// Deletes the frame of a view without a window; a no-op otherwise.
KIVO_INTERNAL void pvprobe_find_detachframe(t_object *view);
// What the view's frame's find bar shows; -1 without one.
KIVO_INTERNAL long pvprobe_find_bar(t_object *view, t_pvprobe_findbar *out);
// The menu's items as "id text" lines into buf (at most size bytes, always
// terminated); the length the whole text needs, or -1.
KIVO_INTERNAL long pvprobe_find_describemenu(t_jpopupmenu *menu, char *buf, long size);

// ==== drag and drop (dragdrop.cpp, canvas_drop.cpp)
// What tests use to drive drag and drop.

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

// ==== the circular box menu (postcircularmenu.cpp)
// What tests reach of the circular box menu. The box functions answer -1
// for a view without canvas or a box without component there.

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
