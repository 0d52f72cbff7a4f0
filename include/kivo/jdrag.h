/*
 * Drag and drop: the process's one drag record, its items and the drop
 * actions a receiver offers, and the helpers that perform a drop and make
 * boxes at the drop point.
 *
 * A drag source calls jdrag_new, jdrag_addsource per dragged object and
 * hands jdrag_tostring's text to the UI library as its drag description. A
 * drop target decodes it with jdrag_fromstring, which answers null for any
 * text that does not name the live record.
 *
 * The record is made on first use and never freed. The description text
 * (256 bytes) and the item-name text (2048 bytes) live in static buffers
 * valid until the next call that writes them. Main thread only.
 */
#ifndef KIVO_JDRAG_H
#define KIVO_JDRAG_H

#include "kivo/object.h"

KIVO_BEGIN_C

typedef struct linklist t_linklist;
typedef struct dictionary t_dictionary;

/* The drag record. Other modules read every field; the operations below
   write them. */
typedef struct _jdrag {
    t_object ob;
    t_linklist *items;     /* t_dragitem, in the order added; owned */
    t_linklist *actions;   /* t_dropaction, in offer order; owned */
    int32_t global_x;      /* screen position of the drop (the menu opens there) */
    int32_t global_y;
    int32_t location_x;    /* drop position in canvas units, set by jdrag_process_drop */
    int32_t location_y;
    long selectdropped;    /* select the boxes a drop makes */
    t_object *boxlocation; /* box the next new box is placed above; not owned */
    t_symbol *hash;        /* identity of a file or colour drag, or null */
    char forcemenu;        /* attribute "forcemenu": menu for two or more actions */
} t_jdrag;

KIVO_EXPORT void jdrag_initclass(void);
/* The record, emptied (made on first use). */
KIVO_EXPORT t_jdrag *jdrag_new(void);
/* Appends a borrowed item for source; fn is stored and never called. */
KIVO_EXPORT void jdrag_addsource(t_jdrag *drag, t_object *source, method fn);
KIVO_EXPORT const char *jdrag_tostring(t_jdrag *drag);
/* The record when text is exactly its description; null otherwise. Never
   reads memory through the address it parses. */
KIVO_EXPORT t_jdrag *jdrag_fromstring(const char *text);
KIVO_EXPORT const char *jdrag_color_tostring(t_symbol *label, double red, double green, double blue,
                                             double alpha);
KIVO_EXPORT const char *jdrag_url_tostring(const char *url);

KIVO_EXPORT long jdrag_itemcount(t_jdrag *drag);
KIVO_EXPORT t_object *jdrag_getobject(t_jdrag *drag, long index);
/* The item's name (quoted when quote is set), "" when missing. */
KIVO_EXPORT char *jdrag_getitemstring(t_jdrag *drag, long index, long quote, long quoteflags);
KIVO_EXPORT t_symbol *jdrag_getitemsymbol(t_jdrag *drag, long index);
/* *atoms: a new array (sysmem_freeptr) with one symbol per item. */
KIVO_EXPORT void jdrag_attribute_getnames(t_jdrag *drag, long *count, t_atom **atoms);
/* flags bit 0 clear: every item with a source has the role; set: some does. */
KIVO_EXPORT long jdrag_matchdragrole(t_jdrag *drag, t_symbol *role, long flags);

KIVO_EXPORT long jdrag_actioncount(t_jdrag *drag);
KIVO_EXPORT void jdrag_clearactions(t_jdrag *drag);
/* Offers an action; the label is copied. A "%s" in it is replaced by the
   first item's name when the menu is built; nothing else in it is read as
   a format. */
KIVO_EXPORT void jdrag_add(t_jdrag *drag, t_object *object, t_symbol *message, const char *label, void *data);
KIVO_EXPORT void jdrag_object_add(t_jdrag *drag, t_object *object, t_symbol *message);
KIVO_EXPORT void jdrag_box_add(t_jdrag *drag, t_object *box, t_symbol *message);
/* The drop point in canvas units; the view is not consulted. */
KIVO_EXPORT void jdrag_getlocation(t_jdrag *drag, t_object *view, double *x, double *y);
KIVO_EXPORT void jdrag_setboxlocation(t_jdrag *drag, t_object *box);
/* Performs the first offered action, or the one picked from the action
   menu (Option held or "forcemenu", with two or more actions). */
KIVO_EXPORT void jdrag_process_drop(t_jdrag *drag, t_object *receiver, t_object *view, double x, double y);
/* Each takes the dictionary; the new box or null. */
KIVO_EXPORT t_object *jdrag_createobject(t_jdrag *drag, t_object *view, t_dictionary *box, long index);
KIVO_EXPORT t_object *jdrag_createnewobj(t_jdrag *drag, t_object *view, const char *classname,
                                         const char *argument);
KIVO_EXPORT t_object *jdrag_createmessage(t_jdrag *drag, t_object *view, t_symbol *selector, long argc,
                                          t_atom *argv);

KIVO_END_C

#endif
