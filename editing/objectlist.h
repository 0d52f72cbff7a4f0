/*
 * Object lists: how the inspector sees several objects as one (the
 * selected boxes, the objects they hold, a patcher or a single object).
 *
 * - A list names objects without owning them. It attaches itself to each
 *   object it names, so that an object freed while named leaves every list
 *   at once (on its "free" notification): no list ever hands out a freed
 *   object.
 * - Other windows and saved box text never carry object addresses: an
 *   object travels as a handle of the private handle table
 *   (objectlist_handle_of), which is checked on every look-up and forgets
 *   an object when it is freed. An unknown or stale handle finds nothing.
 * - Arrays handed out are owned by the caller (freed with sysmem_freeptr)
 *   unless a call says otherwise.
 *
 * Used by: the inspector and its windows. Main thread only.
 */
#ifndef KIVO_EDITING_OBJECTLIST_H
#define KIVO_EDITING_OBJECTLIST_H

#include "kivo/kivo.h"
#include "kivo/jpatchercontroller.h"

KIVO_BEGIN_C

/* The list record; other modules read count and objects only. */
typedef struct _objectlist {
    t_object ob;
    t_atom_long count;  /* number of objects */
    t_object **objects; /* count slots, owned by the list; null when count is 0 */
} t_objectlist;

/* ---- making lists; the caller frees a list with object_free */

/* A list of count objects copied from objects; with null objects the
   slots are null and the caller fills them with objectlist_setslot. */
KIVO_INTERNAL t_objectlist *objectlist_new(long count, t_object **objects);
/* Fills slot i (an object named by a list made with null objects). */
KIVO_INTERNAL void objectlist_setslot(t_objectlist *x, long i, t_object *o);
/* A list of the atoms' objects. With handles set each atom is an integer
   handle of objectlist_handle_of; atoms that name no live object (stale
   or forged handles, atoms of another type) are left out. */
KIVO_INTERNAL t_objectlist *objectlist_new_fromatoms(long count, t_atom *atoms, long handles);
/* Object atoms of all objects into *atoms (atom_alloc_array's contract). */
KIVO_INTERNAL t_kivo_err objectlist_toatoms(t_objectlist *x, long *count, t_atom **atoms);
/* A new list of the object each box holds. */
KIVO_INTERNAL t_objectlist *objectlist_fromboxobjectlist(t_objectlist *x);

/* ---- handles instead of addresses */

/* The object's handle (the same one for as long as it lives); 0 for null. */
KIVO_INTERNAL t_atom_long objectlist_handle_of(t_object *o);
/* Integer handle atoms of all objects, for box text such as the
   inspector's "@inspectees" (atom_alloc_array's contract). */
KIVO_INTERNAL t_kivo_err objectlist_tohandles(t_objectlist *x, long *count, t_atom **atoms);
/* The live object of a handle, or null. */
KIVO_INTERNAL t_object *objectlist_handle_lookup(t_atom_long handle);

/* ---- queries; a null list answers 0 where noted */

KIVO_INTERNAL long objectlist_count(t_objectlist *x);
KIVO_INTERNAL t_object *objectlist_getfirst(t_objectlist *x);
/* Same count, same objects, same order. */
KIVO_INTERNAL long objectlist_same(t_objectlist *a, t_objectlist *b);
/* 0 for a null list. */
KIVO_INTERNAL long objectlist_contains(t_objectlist *x, t_object *o);
/* The same number of objects and each given one in the list, in any
   order; a null list matches only the empty set. */
KIVO_INTERNAL long objectlist_matchlist(t_objectlist *x, long count, t_object **objects);
/* Same count and the atoms' objects equal the list's in order; 0 for a
   null list. */
KIVO_INTERNAL long objectlist_atom_sameobjects(t_objectlist *x, long count, t_atom *atoms);
/* All objects of one class name; 0 for an empty list. */
KIVO_INTERNAL long objectlist_sameclass(t_objectlist *x);
/* The common class name, or null. */
KIVO_INTERNAL t_symbol *objectlist_classname(t_objectlist *x);
/* The attributes every object has in common, in the first object's order;
   *names is the caller's (sysmem_freeptr), null when *count is 0. */
KIVO_INTERNAL void objectlist_getcommonboxattributes(t_objectlist *x, long *count, t_symbol ***names);
/* The first object's inspectable attributes when every object shares its
   class and it is not a patcher; else none. */
KIVO_INTERNAL void objectlist_getcommonobjattributes(t_objectlist *x, long *count, t_symbol ***names);

/* ---- attribute properties across the list */

KIVO_INTERNAL long objectlist_attr_allbasic(t_objectlist *x, t_symbol *attr);
KIVO_INTERNAL long objectlist_attr_alljboxattr(t_objectlist *x, t_symbol *attr);
KIVO_INTERNAL long objectlist_attr_allsaveable(t_objectlist *x, t_symbol *attr);
KIVO_INTERNAL long objectlist_attr_anyfrozen(t_objectlist *x, t_symbol *attr);
KIVO_INTERNAL long objectlist_attr_anyfrozen_deviating(t_objectlist *x, t_symbol *attr);
KIVO_INTERNAL long objectlist_attr_hasnameddefault_deviating(t_objectlist *x, t_symbol *attr);
/* The first object's "enumenabled" values (the caller's atoms). */
KIVO_INTERNAL void objectlist_attr_getenumenabled(t_objectlist *x, t_symbol *attr, long *count, t_atom **atoms);

/* ---- acting on every object */

/* The client attaches to (registering each under "box") or detaches from
   every object. */
KIVO_INTERNAL void objectlist_attach(t_objectlist *x, t_object *client);
KIVO_INTERNAL void objectlist_detach(t_objectlist *x, t_object *client);
KIVO_INTERNAL void objectlist_notify(t_objectlist *x, t_symbol *msg, void *data);
KIVO_INTERNAL void objectlist_redraw(t_objectlist *x);
KIVO_INTERNAL void objectlist_show(t_objectlist *x);
/* Removes the last occurrence of o. */
KIVO_INTERNAL void objectlist_remove(t_objectlist *x, t_object *o);
/* Sets the value on each object (a patcher through its controller's
   undoable patcher-attribute setter). */
KIVO_INTERNAL void objectlist_attr_setvalueof(t_objectlist *x, t_symbol *attr, long count, t_atom *atoms);
/* Sets the value on all objects at once through the controller (one atom
   holding a dictionary: the dictionary setter). */
KIVO_INTERNAL void objectlist_setattr(t_objectlist *x, t_symbol *attr, t_jpatchercontroller *ctl, long count,
                                      t_atom *atoms);
/* Applies a pasted attribute from a dictionary of attributes: one undoable
   "pasteattr" when the objects' patcher has a controller. -1 and nothing
   changed when the dictionary holds no value of the attribute's type. */
KIVO_INTERNAL t_kivo_err objectlist_apply(t_objectlist *x, t_symbol *attr, t_dictionary *attributes);
/* A new instance attribute on every object, set to the atoms and marked
   "instanceattr"; the first object's attribute (borrowed), or null. */
KIVO_INTERNAL t_object *objectlist_addattr(t_objectlist *x, t_symbol *name, t_symbol *type, long flags, long count,
                                           t_atom *atoms);
KIVO_INTERNAL void objectlist_deleteattr(t_objectlist *x, t_symbol *name);
KIVO_INTERNAL void objectlist_freeze(t_objectlist *x, t_symbol *attr, long way);
KIVO_INTERNAL void objectlist_attr_setunits(t_objectlist *x, t_symbol *attr, t_symbol *units);

/* ---- names and tabs */

/* The objects' common name (help name or class name, of the boxes'
   objects with useboxobjects); when they differ, the empty symbol with
   blankifseveral, else the translated "multiple objects". */
KIVO_INTERNAL t_symbol *objectlist_objectname(t_objectlist *x, long useboxobjects, long blankifseveral);
/* Remembers the tab per class (in the inspector's table, when it set one
   with objectlist_setclasstabs) and per single object. */
KIVO_INTERNAL void objectlist_savetabpreference(t_objectlist *x, t_symbol *tab);
/* The inspector's table of tabs by class name (borrowed, may be null). */
KIVO_INTERNAL void objectlist_setclasstabs(t_hashtab *classtabs);
/* The symbol a "symobj" holds under key in the object's extension store,
   or null. */
KIVO_INTERNAL t_symbol *object_obex_lookup_symbol(t_object *o, t_symbol *key);
/* A new "symobj" holding s (the caller owns it). */
KIVO_INTERNAL t_object *symobj_new(t_symbol *s);

KIVO_END_C

#endif
