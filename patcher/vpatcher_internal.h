/*
 * Patchers of old text ("#N vpatcher ...") and the patcher's messages of
 * that format. The exported part of the older interface is in
 * kivo/vpatcher.h.
 *
 * Used by: objects/ (the legacy creator), patcher/ (class set-up),
 * patcherview/ (paste), tests. Not exported. Main thread only.
 */
#ifndef KIVO_PATCHER_VPATCHER_INTERNAL_H
#define KIVO_PATCHER_VPATCHER_INTERNAL_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

/* A new patcher in its legacy form, importing: it is bound to "#P", so
   that the "#P" lines that follow build its boxes, until its "pop". The
   four numbers are its window's left, top, right and bottom. An object
   bound to "#PO" (made ready in advance) is returned instead, and "#PO"
   is unbound. The caller owns the patcher; null when none can be made. */
KIVO_INTERNAL t_object *vpatcher_new(t_atom_long left, t_atom_long top, t_atom_long right,
                                     t_atom_long bottom);

/* Adds the old text format's messages to the patcher class: "window",
   "hidden", "fasten", "lcolor", "brgb", "brgba", "setbglock", "pop",
   "objectname", "getlinecount", "origin". */
KIVO_INTERNAL void jpatcher_legacy_addmethods(t_class *c);

/* Holds the message back until the patcher is next shown; the patcher
   keeps a copy of the atoms (numbers and symbols) until then. */
KIVO_INTERNAL void jpatcher_appendvismessage(t_object *p, t_symbol *selector, long argc, t_atom *argv);

/* Before a "#P newobj" box takes the newest object as its own: forgets
   that object when it is a box, a cord, or a patcher that is unfinished
   or already in a box, so that the box gets a placeholder instead. */
KIVO_INTERNAL void jpatcher_legacy_screennewest(void);

/* The font of an old box with the font number: with no old font set on
   the patcher, *name is the font of that number and the number is
   returned; otherwise *size (when asked for) and *name come from the
   patcher's old font, and 0 is returned. size and name may be null. */
KIVO_INTERNAL short jpatcher_getboxfont(t_object *p, short fontnum, double *size, t_symbol **name);

KIVO_END_C

#endif
