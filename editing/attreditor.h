/*
 * Attribute editor rows of the inspector, and the attribute questions the
 * inspector asks: whether an attribute is shown, its label, its text, its
 * category, which cell edits it and the order of the rows.
 *
 * - A row names its objects through an object list (which drops freed
 *   objects); the row owns its revert atoms and nothing else.
 * - attreditor_sort is a strict weak order: equal rows answer 0 both ways,
 *   so the rows can be sorted by any standard sort.
 *
 * Used by: the inspector, object defaults, watchpoints. Main thread only.
 */
#ifndef KIVO_EDITING_ATTREDITOR_H
#define KIVO_EDITING_ATTREDITOR_H

#include "editing/objectlist.h"
#include "kivo/files.h"
#include "kivo/jdataview.h"
#include "kivo/kivo.h"

KIVO_BEGIN_C

/* One row; other modules read every field and set shown, isobjattr and
   basic. */
typedef struct _attreditor {
    t_object ob;
    t_object *attr;         /* the attribute of the first object (borrowed; stale once that
                               object is freed: look it up again from list) */
    t_object *inspector;    /* the inspector that owns the row (borrowed) */
    t_objectlist *list;     /* the objects the row edits (borrowed from the inspector) */
    t_symbol *name;         /* the attribute name */
    t_symbol *dragrole;     /* "attribute" */
    t_atom *revertvalues;   /* owned; null when revertcount is 0 */
    t_symbol *filestyle;    /* the file style the editor table found, or null */
    t_atom_long revertcount;
    char hasdefault;        /* the class prototype holds a value */
    char shown;             /* in the current view */
    char isobjattr;         /* on the inspector's objects list */
    char isboxattr;         /* "jboxattr" on every object */
    char basic;             /* in the Basic view */
} t_attreditor;

/* Cell kinds of the data view that the editor table answers. */
enum {
    ATTREDITOR_KIND_NONE = 0,
    ATTREDITOR_KIND_CHECKBOX = 1,
    ATTREDITOR_KIND_TEXT = 2,
    ATTREDITOR_KIND_COLOR = 4,
    ATTREDITOR_KIND_MENU = 5,
    ATTREDITOR_OPTION_DISABLED = 0x1000
};

/* ---- rows */

/* A new row for the attribute name of the list's objects, filed in editors
   under name (the table takes it, freeing a row it replaces). editors may
   be null: the caller then owns the row. */
KIVO_INTERNAL t_attreditor *attreditor_new(t_object *inspector, t_hashtab *editors, t_objectlist *list,
                                           t_symbol *name, long shown, long isobjattr);
/* 1 when the row has revert values and the first object's value differs. */
KIVO_INTERNAL long attreditor_changed(t_attreditor *x);
KIVO_INTERNAL t_symbol *attreditor_category(t_attreditor *x);
/* 1 when row a orders strictly before row b in the current sort. */
KIVO_INTERNAL long attreditor_sort(t_attreditor *a, t_attreditor *b);
/* The sort the data view is doing (borrowed until the sort ends); null:
   ascending by label. */
KIVO_INTERNAL void attreditor_setsortrec(t_jdataview_sortrec *rec);
/* 0 and the description when the reference has one, else -1 with the
   translated "No reference description available"; the title is the
   label. Symbols are borrowed. */
KIVO_INTERNAL long attreditor_cluefromobjref(t_attreditor *x, t_symbol **title, t_symbol **text, t_symbol **digest);
/* A message box "NAME $1" in the patcher (connected to box when given),
   each step undoable. -1 when nothing was made. */
KIVO_INTERNAL t_kivo_err attreditor_makeobject(t_attreditor *x, t_object *patcher, t_object *box);
/* The "Value" cell: the kind (ATTREDITOR_KIND_*) and its option bits; the
   row's filestyle is recorded. */
KIVO_INTERNAL long attreditor_rowcomponent(t_attreditor *x, long *options);
/* The file types the row's file cell accepts: count 0 for any file;
   *types is the caller's (sysmem_freeptr). */
KIVO_INTERNAL void attreditor_getcellfiletypes(t_attreditor *x, long *count, t_fourcc **types, char *hastypes);

/* ---- attribute questions, each of (object, attribute name) */

KIVO_INTERNAL long object_attr_inspectable(t_object *o, t_symbol *attr);
/* Borrowed. */
KIVO_INTERNAL t_symbol *object_attr_getlabel(t_object *o, t_symbol *attr);
/* The editor type ("text", "flonum", "rgba" ...), or null without a style. */
KIVO_INTERNAL t_symbol *object_attr_geteditortype(t_object *o, t_symbol *attr);
/* An owned text (sysmem_freeptr) and its length; never null. */
KIVO_INTERNAL void object_attr_gettext(t_object *o, t_symbol *attr, long *length, char **text);
KIVO_INTERNAL void object_attr_gettext_frozen(t_object *o, t_symbol *attr, long frozen, long *length, char **text);
KIVO_INTERNAL long frozen_comparevalue(t_object *o, t_symbol *attr);
KIVO_INTERNAL long object_attr_hasdefault(t_object *o, t_symbol *attr);
KIVO_INTERNAL long object_attr_appearancedefault(t_object *o, t_symbol *attr);
KIVO_INTERNAL long object_attr_jboxattr(t_object *o, t_symbol *attr);
KIVO_INTERNAL long object_attr_isparam(t_object *o, t_symbol *attr);
KIVO_INTERNAL long object_attr_params_purgeable(t_object *o, t_symbol *attr);
KIVO_INTERNAL long object_attr_unique(t_object *o, t_symbol *attr);
/* 1 integer, 2 decimal, 0 otherwise (several values included). */
KIVO_INTERNAL long object_attr_numeric(t_object *o, t_symbol *attr);
KIVO_INTERNAL long object_attr_saveable(t_object *o, t_symbol *attr);

/* Registers the "attreditor" class (start-up; repeated calls do nothing). */
KIVO_INTERNAL void attreditor_initclass(void);

KIVO_END_C

#endif
