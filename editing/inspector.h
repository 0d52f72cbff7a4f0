/*
 * The inspector box ("inspector" in the "box" name space): one row per
 * attribute the inspected objects have in common, in sections by category,
 * filtered by a view (Basic, the common tab, Recent, All, one category) and
 * a search text. It draws nothing itself: its data view asks it for every
 * cell.
 *
 * - Rows are built once, at creation; another set of objects means a new
 *   inspector. Afterwards rows change only on "attr_added", "attr_deleted"
 *   and "attr_setinvisible".
 * - The inspected objects arrive as handles (objectlist_handle_of) in the
 *   box dictionary's "inspectees", never as addresses; a stale or forged
 *   handle inspects nothing.
 * - The inspector owns its data view, both object lists and the editors
 *   table (rows); a freed inspected object leaves the lists and the view.
 *
 * Main thread only.
 */
#ifndef KIVO_EDITING_INSPECTOR_H
#define KIVO_EDITING_INSPECTOR_H

#include <stdint.h>

#include "editing/attreditor.h"
#include "editing/objectlist.h"
#include "kivo/jbox.h"
#include "kivo/jdataview.h"
#include "kivo/jgraphics.h"

KIVO_BEGIN_C

/* The view indexes of "selectview". */
enum {
    JINSPECTOR_VIEW_BASIC = 0,
    JINSPECTOR_VIEW_COMMON = 1,
    JINSPECTOR_VIEW_RECENT = 2,
    JINSPECTOR_VIEW_ALL = 3,
    JINSPECTOR_VIEW_CATEGORY = 4
};

typedef struct _jinspector_sections t_jinspector_sections;

/* The inspector record; other modules read dv, inspectees, objects,
   editors, controller and the flags. */
typedef struct _jinspector {
    t_jbox b;
    t_jrgba brgba;                /* even rows */
    t_jrgba frgba;                /* odd rows */
    t_jrgba selectcolor;
    t_jdataview *dv;              /* owned */
    t_objectlist *inspectees;     /* owned; never null after creation */
    t_objectlist *objects;        /* owned; the boxes' objects, or null */
    t_hashtab *editors;           /* owned with its rows: name -> t_attreditor */
    double name_width, name_minwidth, name_maxwidth;
    double attrname_width, attrname_minwidth, attrname_maxwidth;
    double value_width, value_minwidth, value_maxwidth;
    double rowheight;
    char autosize, boxtarget, attrvisible, cluelookupattr, showsaveable;
    t_atom_long untitledcount;
    t_symbol *clueclass;
    char objtype, modal;
    t_atom_long top_inset, bottom_inset;
    char savelasttab;
    char inchange;
    t_object *controller;         /* borrowed, may be null */
    t_object *listener;           /* borrowed, may be null */
    t_symbol *category;           /* the category of view 4 */
    t_jinspector_sections *categories; /* owned: category -> section record */
    t_symbol *searchtext;         /* never null; the empty symbol for none */
    uint64_t lastpopup;
    long view;                    /* the view shown last, -1 before the first */
} t_jinspector;

/* Registers "objectlist", "inspector", "attreditor" and "symobj" (start-up;
   repeated calls do nothing). */
KIVO_INTERNAL void jinspector_initclass(void);

/* Shows the rows of view index (JINSPECTOR_VIEW_*); an index out of range
   does nothing. */
KIVO_INTERNAL void jinspector_selectview(t_jinspector *x, long index);
/* Maps a tab name to its view, any other name to that category. */
KIVO_INTERNAL void jinspector_selectcategory(t_jinspector *x, t_symbol *tab);
/* Sets the search text (null or empty: none) and shows the view again. */
KIVO_INTERNAL void jinspector_setsearch(t_jinspector *x, t_symbol *text);
/* The row of an attribute, or null (borrowed). */
KIVO_INTERNAL t_attreditor *jinspector_editor(t_jinspector *x, t_symbol *attr);
/* 1 when the search text passes the name or label: contained as it is, or
   both upper-cased. */
KIVO_INTERNAL long jinspector_searchpasses(const char *search, const char *name, const char *label);
/* The tab the view index stands for ("Basic", the common tab, "Recent",
   the "All" label); null for a category view. */
KIVO_INTERNAL t_symbol *jinspector_viewtabname(t_jinspector *x, long index);
/* The translated "All" label with its down-pointing triangle. */
KIVO_INTERNAL t_symbol *jinspector_alllabel(void);

/* The categories of the rows in ascending byte order (the caller frees
   *names with sysmem_freeptr). */
KIVO_INTERNAL void jinspector_getcategories(t_jinspector *x, long *count, t_symbol ***names);
/* The icon of a category named after an SVG file (found along the search
   paths, rendered at its natural size once and kept for the run; owned by
   the cache), or null when the file cannot be found or read. */
KIVO_INTERNAL t_jsurface *jinspector_svgicon(t_symbol *category);
/* Opens the section of the category, closes every other one and scrolls
   to it. */
KIVO_INTERNAL void jinspector_opencategory(t_jinspector *x, t_symbol *category);

/* ---- edits (inspector_edit.cpp) */

/* A "Value" cell edit: begin opens one undoable transaction ("attrchange"
   on boxes, "patcherattrchange" on a patcher), set applies the value to
   every object of the row, end closes the transaction. */
KIVO_INTERNAL void jinspector_value_beginchange(t_jinspector *x, t_attreditor *row);
KIVO_INTERNAL void jinspector_value_setvalue(t_jinspector *x, t_attreditor *row, long count, t_atom *atoms);
KIVO_INTERNAL void jinspector_value_endchange(t_jinspector *x);
/* Row tools, each one undoable step. */
KIVO_INTERNAL void jinspector_tool_revert(t_jinspector *x, t_attreditor *row);
KIVO_INTERNAL void jinspector_tool_default(t_jinspector *x, t_attreditor *row);
KIVO_INTERNAL void jinspector_tool_settofrozenvalue(t_jinspector *x, t_attreditor *row);
/* The first object's object-defaults entry for the attribute, if any. */
KIVO_INTERNAL void jinspector_tool_settonamedvalue(t_jinspector *x, t_attreditor *row);
/* The selected row's value to the clipboard as {"attributes":{NAME:...}},
   or the selected cell text. */
KIVO_INTERNAL void jinspector_copy(t_jinspector *x);
/* Attribute data on the clipboard onto the selected row's objects (one
   undoable "pasteattr"; a value of the wrong type is refused whole), or
   clipboard text into the cell being edited. 0, or -1 when nothing was
   pasted. */
KIVO_INTERNAL t_kivo_err jinspector_paste(t_jinspector *x);
/* The same for a given row. */
KIVO_INTERNAL void jinspector_copyrow(t_jinspector *x, t_attreditor *row);
KIVO_INTERNAL t_kivo_err jinspector_pasterow(t_jinspector *x, t_attreditor *row);
/* A new instance attribute "untitled_attr_N" on every inspected box and
   its row (borrowed), or null. */
KIVO_INTERNAL t_attreditor *jinspector_tool_addinstance(t_jinspector *x);
KIVO_INTERNAL void jinspector_tool_removeinstance(t_jinspector *x, t_attreditor *row);
/* Renames an instance attribute on every object of the row. */
KIVO_INTERNAL void jinspector_renameinstance(t_jinspector *x, t_attreditor *row, t_symbol *name);

/* ---- recent attributes: four box attributes of any class, ten others per
   class, newest first */

KIVO_INTERNAL void jinspector_addrecent(t_object *o, t_symbol *attr, long isbox);
KIVO_INTERNAL long jinspector_isrecent(t_object *o, t_symbol *attr, long isbox);
/* The preferences client: 1 loads "inspector_recent.kivopref" from the
   folder, 2 saves it there. */
KIVO_INTERNAL void jinspector_preferences(long kind, short path);
/* Forgets every recent attribute (tests). */
KIVO_INTERNAL void jinspector_clearrecent(void);
/* Newest first; the caller frees *names with sysmem_freeptr. */
KIVO_INTERNAL void jinspector_getrecent(t_symbol *classname, long *count, t_symbol ***names);

KIVO_END_C

#endif
