/*
 * The box layer's working parts that the library (patcher, object boxes,
 * cords, views) and the tests call: the operations behind the common box
 * attributes, the box dictionary writer and the steps of creation.
 *
 * Geometry, inlets and outlets (box_geometry.cpp, box_io.cpp,
 * box_hittest.cpp) and text and fonts (box_text.cpp) are declared here too,
 * because the attribute setters and the dictionary writer go through them.
 *
 * Module state: the live-box count and byte total (box_life.cpp), main
 * thread only.
 *
 * Layer: boxes/ and patcher/ are one layer, the model, and read each
 * other's records (a box reads its t_jpatcher, the patcher walks t_jbox and
 * t_jpatchline). Nothing here includes or calls a layer above; the
 * application's counters and colours come through boxes/boxes_hooks.h.
 *
 * Used by: boxes/, patcher/, tests. Includes only kivo/ headers.
 */
#ifndef KIVO_BOXES_JBOX_INTERNAL_H
#define KIVO_BOXES_JBOX_INTERNAL_H

#include "kivo/jbox.h"

KIVO_BEGIN_C

/* The box record of an object of a class set up by jbox_initclass; null
   for anything else (and for null). */
KIVO_INTERNAL t_jbox *jbox_cast(t_object *x);
/* True when the class was set up by jbox_initclass. */
KIVO_INTERNAL long class_is_jbox(t_class *c);
/* firstin, or the box itself when it is null. */
KIVO_INTERNAL t_object *jbox_getobject(t_jbox *b);

/* ---- operations behind the attribute setters (box_attrs.cpp) */
/* The common attributes, in their order, as the flag word asks. */
KIVO_INTERNAL void jbox_addcommonattrs(t_class *c, long flags);
KIVO_INTERNAL void jbox_setname(t_jbox *b, t_symbol *name);
KIVO_INTERNAL void jbox_setbackground(t_jbox *b, long on);
KIVO_INTERNAL void jbox_setignoreclick(t_jbox *b, long on);
KIVO_INTERNAL void jbox_setpresentation(t_jbox *b, long on);
KIVO_INTERNAL t_symbol *jbox_getdescription(t_jbox *b);
/* The box's place in the patcher's box list (back to front). */
/* The setter behind a box class's own colour fields ("bgcolor",
   "tricolor"): four components into the field, then a redraw. The field
   keeps its value when fewer than four are given. */
KIVO_INTERNAL t_kivo_err jbox_colorfield_set(t_jbox *b, t_jrgba *field, long ac, t_atom *av);
KIVO_INTERNAL void jbox_sendtoback(t_jbox *b);
KIVO_INTERNAL void jbox_bringtofront(t_jbox *b);
KIVO_INTERNAL void jbox_orderbefore(t_jbox *b, t_jbox *other);
/* The 16-entry box palette; an index outside 0..15 gives entry 0. */
KIVO_INTERNAL void jbox_palettecolor(long index, t_jrgba *out);

/* ---- values read from a file (box_life.cpp) and written to one (box_dict.cpp)

   Atoms own nothing: a setter only borrows the objects (dictionaries,
   atom arrays, strings) in the atoms it is given, and those of a file's
   dictionary go with it once the file is read. So what a box or patcher
   hands a setter from a file is a copy that it keeps itself for as long
   as it lives; and since a dictionary owns the objects stored in it, what
   goes into a dictionary being written is a copy too. Getters hand out
   borrowed objects. */

/* Replaces every object in the atoms by a copy that `owner` keeps until it
   is freed. An object that cannot be copied (or kept) becomes the empty
   symbol: the owner never holds what it does not own. */
KIVO_INTERNAL void jbox_keepcopies(t_object *owner, long ac, t_atom *av);
/* `owner` takes o over and frees it when it is freed itself. */
KIVO_INTERNAL t_kivo_err jbox_keepobject(t_object *owner, t_object *o);
/* Appends copies of the atoms to d under key: a single atom as itself
   unless `array`, else an array. An object that cannot be copied is
   written as its class's name, as the file writer shows it. */
KIVO_INTERNAL t_kivo_err jbox_appendcopies(t_dictionary *d, t_symbol *key, long ac, const t_atom *av,
                                           long array);

/* ---- life cycle steps (box_life.cpp) */
KIVO_INTERNAL void jbox_markattributefrozen(t_jbox *b, t_symbol *name);
KIVO_INTERNAL void jbox_getinstanceattributes(t_jbox *b, t_dictionary *d);
KIVO_INTERNAL void jbox_markfrozenattributes(t_jbox *b, t_dictionary *d);
KIVO_INTERNAL void jbox_cacheattrattributes(t_jbox *b, t_dictionary *d);
KIVO_INTERNAL void jbox_process_frozen_pendingattrs(t_jbox *b);
KIVO_INTERNAL void jbox_getattrattributes(t_jbox *b);
/* The live-box count and, with debug values on, their byte total. */
KIVO_INTERNAL long jbox_live_count(void);
KIVO_INTERNAL long jbox_live_bytes(void);

/* ---- the box dictionary (box_dict.cpp) */
KIVO_INTERNAL void jbox_appendtodictionary(t_jbox *b, t_dictionary *d);
KIVO_INTERNAL void jbox_appendattributes(t_jbox *b, t_dictionary *d);
/* Between begin and end (nestable) box dictionaries are written with the
   facts of each attribute object read once: for writing many boxes while
   no attribute definition changes. Main thread only. */
KIVO_INTERNAL void jbox_dictcache_begin(void);
KIVO_INTERNAL void jbox_dictcache_end(void);
/* Which outermost write is running (a number that differs from that of
   every other write), 0 outside one: for what else a write may keep. */
KIVO_INTERNAL long jbox_dictcache_serial(void);
/* The attribute object's "save", "frozen" and "attr_attr_save" flags (read
   once per write between begin and end). */
KIVO_INTERNAL void jbox_attrflags(t_object *attr, long *save, long *frozen, long *attr_attr_save);
/* The patcher's "imprint" (jpatcher_get_imprint), read once per patcher
   within a write: every box and cord of a patcher asks for it. */
KIVO_INTERNAL long jbox_dictcache_imprint(t_object *patcher);
/* Room, in atoms, that a write lends an attribute's getter for its value. */
#define JBOX_VALUE_ROOM 16
/* Non-zero when `getter`, attribute object attr's "get" method, writes the
   value into room it is lent (argc, argv set to JBOX_VALUE_ROOM atoms)
   instead of allocating: the offset getters, and an offset array's only
   when its whole value fits (it is cut to the room). */
KIVO_INTERNAL long jbox_getter_fillsroom(t_object *attr, method getter);
/* As jbox_isdefaultattribute, with x's value of the attribute already read
   (ac, av): a write that reads the value anyway does not read it twice. */
KIVO_INTERNAL long jbox_isdefaultvalue(t_object *x, t_symbol *attrname, long ac, t_atom *av);
KIVO_INTERNAL void jbox_appendparameters(t_jbox *b, t_dictionary *d);
KIVO_INTERNAL void jbox_appendattrattributes(t_jbox *b, t_dictionary *d);
KIVO_INTERNAL void jbox_removedefaultattributes(t_jbox *b, t_dictionary *d);

/* ---- geometry, inlets and outlets (box_geometry.cpp, box_io.cpp) */
/* Copies the rectangle named "patching_rect" or "presentation_rect";
   nothing for another name. */
KIVO_INTERNAL void jbox_getrect(t_jbox *b, t_symbol *which, t_rect *out);
/* Size checks, store, inlet placement, then the box notification named
   after the rectangle; nothing when unchanged or for another name. */
KIVO_INTERNAL void jbox_setrect(t_jbox *b, t_symbol *which, double x, double y, double width,
                                double height);
/* The named rectangle with its first n (<= 4) components replaced. */
KIVO_INTERNAL void jbox_setrect_fromatoms(t_jbox *b, t_symbol *which, long n, t_atom *av);
KIVO_INTERNAL void jbox_io(t_jbox *b);
KIVO_INTERNAL long jbox_numinlets(t_jbox *b);
KIVO_INTERNAL long jbox_numoutlets(t_jbox *b);
/* Drops the inlet and outlet positions kept for a box that goes. */
KIVO_INTERNAL void jbox_forgetinletoutletxpos(t_jbox *b);
/* Frees a text pre-measurement left in b_pending. */
KIVO_INTERNAL void jbox_freepending(t_jbox *b);

/* ---- text and fonts (box_text.cpp) */
KIVO_INTERNAL void jbox_updatefont(t_jbox *b, t_symbol *attrname, t_symbol *fontname, long fontface,
                                   long justification, double fontsize);
KIVO_INTERNAL void jbox_setfontsize(t_jbox *b, double size);
KIVO_INTERNAL void jbox_settextjustification(t_jbox *b, long index);
/* Adds "bfixwidth", "reline", "settext", "bfont", "fontchanged",
   "measuretext", "fontfixwidth" as the flag word asks (bits 11 and 19). */
KIVO_INTERNAL void jbox_text_addmethods(t_class *c, long flags);

KIVO_END_C

#endif
