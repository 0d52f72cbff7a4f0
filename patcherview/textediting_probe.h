/*
 * Test hooks into in-box text editing and its completion window: they
 * drive the editor of the canvas' current edit box as a person would type.
 * Not part of the exported interface. Main thread only.
 */
#pragma once

#include "kivo/export.h"
#include "kivo/hashtab.h"
#include "kivo/object.h"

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
