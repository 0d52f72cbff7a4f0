/*
 * Box views: a box whose object answers "candisplayview" shows a live
 * patcher view inside its rectangle (a bpatcher shows the patcher it
 * holds). The box-view record ("jboxview", nobox) carries the eight
 * box-view attributes, one contained view per outer patcher view, the
 * sizes to restore when the view is shown or hidden, and a drag-scroll.
 *
 * Invariants:
 * - The record is made the first time anything asks whether the box can
 *   display a view and its object says yes; it lives until the box is
 *   freed (jbox_free calls jboxview_free_for_box).
 * - A contained view never outlives the outer view it is shown in, nor
 *   its own patcher: the record listens to both and frees or forgets the
 *   contained view first, telling the outer view to forget its canvas
 *   ("forgetcontainedcomponent") before that canvas goes.
 * - The attributes live on the box itself; their getters and setters reach
 *   the record through the box's extension store ("jboxview").
 *
 * Used by: boxes/ (box class set-up, creation, saving, freeing),
 * patcherview/ (the canvas and ViewHolderBoxComponent), tests.
 * Main thread only.
 */
#ifndef KIVO_BOXES_JBOXVIEW_H
#define KIVO_BOXES_JBOXVIEW_H

#include "kivo/jbox.h"

KIVO_BEGIN_C

typedef struct _jboxview t_jboxview;

/* The eight attribute names, in the order they are saved, restored and
   enabled. */
#define JBOXVIEW_NUMATTRS 8
KIVO_INTERNAL const char *const *jboxview_attrnames(void);

/* Registers the "jboxview" class; a second call does nothing. */
KIVO_INTERNAL void jboxview_init(void);
/* Installs the box methods of box-view classes on c (box flag 0x800000). */
KIVO_INTERNAL void jboxview_addmethods(t_class *c);

/* Asks the box's object "candisplayview" (anew on every call) and makes the
   record the first time the answer is true. */
KIVO_INTERNAL long jboxview_can_display_containingview(t_object *box);
/* Can display, and "viewvisibility" is on. */
KIVO_INTERNAL long jboxview_display_containingview(t_object *box);
/* The record, or null. */
KIVO_INTERNAL t_jboxview *jbox_get_jboxview(t_object *box);
/* The contained view shown for the outer view, or null. */
KIVO_INTERNAL t_object *jboxview_find_containedview(t_object *box, t_object *outerview);

/* Saving and loading: appends the eight attributes in table order; sets
   aside the eight entries of a box dictionary before the record exists;
   applies them once the box is ready. */
KIVO_INTERNAL void jboxview_dictionary_appendattributes(t_object *box, t_dictionary *d);
KIVO_INTERNAL void jboxview_cachejboxviewattributes(t_object *box, t_dictionary *d);
KIVO_INTERNAL void jboxview_restorejboxviewattributes(t_object *box);

KIVO_INTERNAL void jboxview_enable_containedviewattrs(t_object *box, long on);
/* Applies a change of "viewvisibility" to the box's rectangles. */
KIVO_INTERNAL void jboxview_viewvisibilitychanged(t_object *box);
KIVO_INTERNAL void jboxview_notifybgcolor(t_object *box);
KIVO_INTERNAL void jboxview_updatescrollbars(t_object *box);

/* The box methods. Points are in canvas units relative to the box. */
KIVO_INTERNAL void jboxview_internal_newpatcherview(t_object *box, t_object *outerview);
KIVO_INTERNAL void jboxview_freepatcherview(t_object *box, t_object *outerview);
KIVO_INTERNAL long jboxview_mousedown(t_object *box, t_object *outerview, t_pt pt, long modifiers);
KIVO_INTERNAL long jboxview_mousedrag(t_object *box, t_object *outerview, t_pt pt, long modifiers);
KIVO_INTERNAL long jboxview_mouseup(t_object *box, t_object *outerview, t_pt pt, long modifiers);
KIVO_INTERNAL void jboxview_clearsizecache(t_object *box);
/* Whether a drag-scroll press would start: a contained view for the outer
   view, command and shift held, and in a locked view "lockeddragscroll". */
KIVO_INTERNAL long jboxview_wantsdragscroll(t_object *box, t_object *outerview, long modifiers);
/* 1 between a drag-scroll press and its release. */
KIVO_INTERNAL long jboxview_isdragging(t_object *box);

/* Called by jbox_free: frees the record and every contained view. */
KIVO_INTERNAL void jboxview_free_for_box(t_object *box);

KIVO_END_C

#endif
