/*
 * Data views: a table model ("jdataview" in the "nobox" name space) that
 * holds sections of rows, columns ("jcolumn") and appearance, and asks a
 * client object for every cell's content. A row is an opaque non-null
 * pointer of the client; the model never reads through it. Every change is
 * broadcast to the data view's views, one per patcher view in which its
 * box is visible.
 *
 * An index map ("indexmap") is the row store of one section: row ids in
 * display order, with position -> row id and row id -> position both
 * answered in constant time.
 *
 * Main thread only, except the redraw calls and jdataview_addrow /
 * jdataview_addrows, which another thread may call: they are carried to the
 * main thread.
 */
#ifndef KIVO_JDATAVIEW_H
#define KIVO_JDATAVIEW_H

#include "kivo/export.h"
#include "kivo/jtypes.h"
#include "kivo/object.h"
#include "kivo/symbol.h"
#include "kivo/types.h"
#include "kivo/atom.h"
#include "kivo/dictionary.h"

/* Opens the linkage block that KIVO_END_C closes at the end of the header; every declaration in
   between shares it. */
KIVO_BEGIN_C

typedef struct _indexmap t_indexmap;
/* Opaque to callers, who hold only pointers and reach its state through the jdataview_ functions
   below. */
typedef struct _jdataview t_jdataview;
typedef struct _jcolumn t_jcolumn;
/* Opaque; pointers to sections come from jdataview_newsection and jdataview_getnthsection and are
   passed back to the section calls. */
typedef struct _jdataview_section t_jdataview_section;

/* The cell of a cell notification. */
typedef struct _celldesc {
    long row;                      /* index within its section, -1 when unknown */
    long column;                   /* column id, -1 when unknown */
    /* Needed beside row because row is a position inside one section's index map, so the same
       number can name different rows in different sections. */
    t_jdataview_section *section;  /* the section holding the row */
} t_celldesc;

/* Handed to the client with "sortdata" before a custom sort; valid until the
   sort ends. */
typedef struct _jdataview_sortrec {
    t_jcolumn *column;
    /* A char here, while jdataview_sortcolumn and jdataview_sort take the direction as a long. */
    char forward;
    /* With dataview, this lets the client's "sortdata" handler reach the model and itself from the
       record alone. */
    t_object *client;
    t_jdataview *dataview;
} t_jdataview_sortrec;

/* A comparator: non-zero when row a belongs before row b. */
typedef long (*t_indexmap_cmpfn)(void *a, void *b);

/* ---- index maps */
KIVO_EXPORT t_indexmap *indexmap_new(void);
/* free ends the map's life, while clear drops its rows and leaves the map in place. */
KIVO_EXPORT void indexmap_free(t_indexmap *x);
KIVO_EXPORT void indexmap_clear(t_indexmap *x);
/* Adds one row id at the end of the display order; the model never reads through the pointer. */
KIVO_EXPORT void indexmap_append(t_indexmap *x, void *data);
/* 0 when removed, -1 when absent. */
KIVO_EXPORT long indexmap_delete(t_indexmap *x, void *data);
/* The many-row form of indexmap_delete: count row ids are read from the data array. */
KIVO_EXPORT long indexmap_delete_multi(t_indexmap *x, long count, void **data);
/* The position to row id direction of the map, one of the two lookups answered in constant time. */
KIVO_EXPORT void *indexmap_datafromindex(t_indexmap *x, long index);
/* The row id to position direction; the position goes out through index and the status is the
   return value. */
KIVO_EXPORT t_kivo_err indexmap_indexfromdata(t_indexmap *x, void *data, long *index);
KIVO_EXPORT long indexmap_getsize(t_indexmap *x);
/* Reorders the rows by cmp; after it, both lookups answer for the new order. */
KIVO_EXPORT void indexmap_sort(t_indexmap *x, t_indexmap_cmpfn cmp);
/* Room in the position array (for tests and diagnostics). */
KIVO_EXPORT long indexmap_getcapacity(t_indexmap *x);

/* ---- creation, client and views */
KIVO_EXPORT t_jdataview *jdataview_new(void);
/* The client set here is the object the model asks for every cell's content. */
KIVO_EXPORT void jdataview_setclient(t_jdataview *dv, t_object *client);
KIVO_EXPORT t_object *jdataview_getclient(t_jdataview *dv);
/* Stores an untyped pointer that jdataview_getcontext hands back. */
KIVO_EXPORT void jdataview_setcontext(t_jdataview *dv, void *context);
KIVO_EXPORT void *jdataview_getcontext(t_jdataview *dv);
/* Registers one patcher view showing the box; each change is then broadcast to it with the others. */
KIVO_EXPORT long jdataview_patchervis(t_jdataview *dv, t_object *pv, t_object *box);
/* Counterpart of jdataview_patchervis for a patcher view that no longer shows the box. */
KIVO_EXPORT void jdataview_patcherinvis(t_jdataview *dv, t_object *pv);
KIVO_EXPORT void jdataview_obscuring(t_jdataview *dv, t_object *pv);
/* Takes the box, not the model; width and height are passed by pointer, and the two auto-size
   flags arrive as arguments instead of being read from a model. */
KIVO_EXPORT long jdataview_containersizechange(t_object *box, double *width, double *height,
                                               long autoright, long autobottom,
                                               double canvaswidth, double canvasheight);
KIVO_EXPORT void jdataview_entermodalstate(t_jdataview *dv, long flag);
/* Asks the client "getfonttarget" (long *count, t_object ***targets,
   t_object **view; the array is freed here) and gives the font panel the
   targets and the view, showing it when show is non-zero. */
KIVO_EXPORT void jdataview_updatefontpanelforclient(t_jdataview *dv, long show);
/* Both this and jdataview_getrowobject take only the model; getrowobject also takes a row id,
   which stays opaque. */
KIVO_EXPORT t_object *jdataview_getdragreceiver(t_jdataview *dv);
KIVO_EXPORT t_object *jdataview_getrowobject(t_jdataview *dv, void *rowid);

/* ---- sections */
KIVO_EXPORT t_jdataview_section *jdataview_newsection(t_jdataview *dv, const char *name, void *data,
                                                      t_object *icon, char open, char headervisible);
/* With jdataview_getnthsection this walks the sections by index. */
KIVO_EXPORT long jdataview_numsections(t_jdataview *dv);
KIVO_EXPORT t_jdataview_section *jdataview_getnthsection(t_jdataview *dv, long index);
KIVO_EXPORT long jdataview_section_isopen(t_jdataview *dv, t_jdataview_section *s);
KIVO_EXPORT long jdataview_section_headervisible(t_jdataview *dv, t_jdataview_section *s);
KIVO_EXPORT t_symbol *jdataview_section_getname(t_jdataview *dv, t_jdataview_section *s);
KIVO_EXPORT t_object *jdataview_section_geticon(t_jdataview *dv, t_jdataview_section *s);
KIVO_EXPORT void *jdataview_section_getdata(t_jdataview *dv, t_jdataview_section *s);
/* Counts the rows of one section, whereas jdataview_getnumrows takes only the model. */
KIVO_EXPORT long jdataview_section_getnumrows(t_jdataview *dv, t_jdataview_section *s);
KIVO_EXPORT void jdataview_section_setopen(t_jdataview *dv, t_jdataview_section *s, long open);
/* Hands the open state of the sections out through a char pointer; jdataview_setsectionopenness
   takes such a string back, so the state can be saved and restored. */
KIVO_EXPORT void jdataview_getsectionopenness(t_jdataview *dv, char **state);
KIVO_EXPORT void jdataview_setsectionopenness(t_jdataview *dv, const char *state);
KIVO_EXPORT void jdataview_setheadertextcolor(t_jdataview *dv, t_jrgba *c);
KIVO_EXPORT void jdataview_getheadertextcolor(t_jdataview *dv, t_jrgba *c);
KIVO_EXPORT void jdataview_getheaderbgcolor(t_jdataview *dv, t_jrgba *c);
KIVO_EXPORT long jdataview_getheadersolidcolor(t_jdataview *dv);
/* The row count goes out through count, unlike jdataview_getallrows, which takes no count
   argument. */
KIVO_EXPORT void **jdataview_section_getallrows(t_jdataview *dv, t_jdataview_section *s, long *count);
KIVO_EXPORT void jdataview_scrolltosection(t_jdataview *dv, t_jdataview_section *s);
KIVO_EXPORT void jdataview_scrolltotop(t_jdataview *dv);

/* ---- columns */
KIVO_EXPORT t_jcolumn *jdataview_addcolumn(t_jdataview *dv, t_symbol *name, t_symbol *before);
/* Same arguments as jdataview_addcolumn; before names the column to insert ahead of. */
KIVO_EXPORT t_jcolumn *jdataview_addcolumn_hidden(t_jdataview *dv, t_symbol *name, t_symbol *before);
KIVO_EXPORT void jdataview_deletecolumn(t_jdataview *dv, t_jcolumn *col);
KIVO_EXPORT t_jcolumn *jdataview_getnamedcolumn(t_jdataview *dv, t_symbol *name);
KIVO_EXPORT t_jcolumn *jdataview_getnthcolumn(t_jdataview *dv, long index);
/* Columns are reached by name, by id (an int) and by position (a long index); id and index are
   separate numbers, so passing one where the other is asked picks the wrong column. */
KIVO_EXPORT t_jcolumn *jdataview_id2column(t_jdataview *dv, int id);
KIVO_EXPORT t_symbol *jdataview_id2colname(t_jdataview *dv, int id);
KIVO_EXPORT int jdataview_colname2id(t_jdataview *dv, t_symbol *name);
KIVO_EXPORT long jdataview_colname2index(t_jdataview *dv, t_symbol *name);
KIVO_EXPORT long jdataview_getnumcolumns(t_jdataview *dv);

/* ---- rows */
KIVO_EXPORT void jdataview_addrow(t_jdataview *dv, void *rowid);
/* Like jdataview_addrow, one of the few calls another thread may make; the rows are carried to the
   main thread. */
KIVO_EXPORT void jdataview_addrows(t_jdataview *dv, long count, void **rowids);
/* The section variants are not in the list of calls carried across threads, so they stay on the
   main thread. */
KIVO_EXPORT void jdataview_addrowtosection(t_jdataview *dv, t_jdataview_section *s, void *rowid);
KIVO_EXPORT void jdataview_addrowstosection(t_jdataview *dv, t_jdataview_section *s, long count,
                                            void **rowids);
KIVO_EXPORT void jdataview_deleterow(t_jdataview *dv, void *rowid);
/* Takes count row ids from rowids, the many-row form of jdataview_deleterow. */
KIVO_EXPORT void jdataview_deleterows(t_jdataview *dv, long count, void **rowids);
KIVO_EXPORT void jdataview_deleteselectedrows(t_jdataview *dv);
/* Acts on the selection of one patcher view, while jdataview_deleteselectedrows takes only the
   model. */
KIVO_EXPORT void jdataview_deleteselectedrowsforview(t_jdataview *dv, t_object *pv);
KIVO_EXPORT void jdataview_clear(t_jdataview *dv);
KIVO_EXPORT long jdataview_getnumrows(t_jdataview *dv);
KIVO_EXPORT void **jdataview_getallrows(t_jdataview *dv);
/* Gives the row's index and, through section, the section holding it; jdataview_id2row goes back
   from that pair to the row id. */
KIVO_EXPORT long jdataview_row2id(t_jdataview *dv, void *rowid, t_jdataview_section **section);
KIVO_EXPORT void *jdataview_id2row(t_jdataview *dv, t_jdataview_section *s, long index);
/* Fills desc for the named column and row; the row and column ids are -1 when unknown. */
KIVO_EXPORT void jdataview_celldesc(t_jdataview *dv, t_symbol *colname, void *rowid, t_celldesc *desc);
/* The text is returned through out, with separator put between parts. */
KIVO_EXPORT void jdataview_gettextinrows(t_jdataview *dv, void **rows, const char *separator,
                                         char **out);

/* ---- selection and focus */
KIVO_EXPORT void **jdataview_getselectedrows(t_jdataview *dv);
/* The per-view form: each patcher view of the model is asked separately. */
KIVO_EXPORT void **jdataview_getselectedrowsforview(t_jdataview *dv, t_object *pv);
KIVO_EXPORT long jdataview_selectedrowcount(t_jdataview *dv);
KIVO_EXPORT long jdataview_selectedrowcountforview(t_jdataview *dv, t_object *pv);
KIVO_EXPORT void jdataview_selectnone(t_jdataview *dv);
KIVO_EXPORT void jdataview_selectallforview(t_jdataview *dv, t_object *pv);
KIVO_EXPORT void jdataview_selectcell(t_jdataview *dv, t_symbol *colname, void *rowid);
/* Selects in one patcher view only; jdataview_selectcell takes no view. */
KIVO_EXPORT void jdataview_selectcellinview(t_jdataview *dv, t_object *pv, t_symbol *colname,
                                            void *rowid);
KIVO_EXPORT void jdataview_showrow(t_jdataview *dv, void *rowid);
KIVO_EXPORT void jdataview_forcecellvisible(t_jdataview *dv, t_symbol *colname, void *rowid);
/* Takes the column itself, as does jdataview_setreturnkeycolumn, whose choice
   jdataview_getreturnkeycolumn returns. */
KIVO_EXPORT void jdataview_setsearchcolumn(t_jdataview *dv, t_jcolumn *col);
KIVO_EXPORT void jdataview_setreturnkeycolumn(t_jdataview *dv, t_jcolumn *col);
KIVO_EXPORT t_jcolumn *jdataview_getreturnkeycolumn(t_jdataview *dv);
KIVO_EXPORT void jdataview_keynavigate(t_jdataview *dv, const char *text);

/* ---- redraw, enabling and editing */
KIVO_EXPORT void jdataview_redrawcell(t_jdataview *dv, t_symbol *colname, void *rowid);
/* A redraw call, so another thread may make it; it is carried to the main thread. */
KIVO_EXPORT void jdataview_redrawrow(t_jdataview *dv, void *rowid);
KIVO_EXPORT void jdataview_redrawcolumn(t_jdataview *dv, t_symbol *colname);
/* Not a redraw call, so main thread only, like jdataview_enablecell. */
KIVO_EXPORT void jdataview_enablerow(t_jdataview *dv, void *rowid, long flag);
KIVO_EXPORT void jdataview_enablecell(t_jdataview *dv, t_symbol *colname, void *rowid, long flag);
KIVO_EXPORT void jdataview_editcell(t_jdataview *dv, t_symbol *colname, void *rowid);
/* The char flag is passed straight to the query, which answers as a long. */
KIVO_EXPORT long jdataview_iscelltextselected(t_jdataview *dv, char flag);
KIVO_EXPORT void jdataview_cellcut(t_jdataview *dv);
KIVO_EXPORT void jdataview_cellcopy(t_jdataview *dv);
KIVO_EXPORT void jdataview_cellpaste(t_jdataview *dv);

/* ---- sorting */
KIVO_EXPORT void jdataview_sortcolumn(t_jdataview *dv, t_symbol *colname, long forward);
/* Takes no column or direction. */
KIVO_EXPORT void jdataview_resort(t_jdataview *dv);
/* Unlike jdataview_sortcolumn, this answers with a long. */
KIVO_EXPORT long jdataview_sort(t_jdataview *dv, t_symbol *colname, long forward);
/* Answers with a long, not a t_jcolumn pointer. */
KIVO_EXPORT long jdataview_getsortcolumn(t_jdataview *dv);

/* ---- scrolling */
KIVO_EXPORT long jdataview_gethorizscrollvalues(t_jdataview *dv, double *rangestart, double *rangeend,
                                                double *start, double *size);
KIVO_EXPORT void jdataview_sethorizscrollvalues(t_jdataview *dv, double start, double size);
/* The range and the visible part go out through the four pointers, the same shape as the
   horizontal getter. */
KIVO_EXPORT long jdataview_getvertscrollvalues(t_jdataview *dv, double *rangestart, double *rangeend,
                                               double *start, double *size);
/* Takes start and size, the same shape as jdataview_sethorizscrollvalues. */
KIVO_EXPORT void jdataview_setvertscrollvalues(t_jdataview *dv, double start, double size);
/* Sets the vertical and horizontal bars in one call. */
KIVO_EXPORT void jdataview_setscrollvisible(t_jdataview *dv, long vertical, long horizontal);

/* ---- column widths */
KIVO_EXPORT void jdataview_savecolumnwidths(t_jdataview *dv, t_dictionary **out);
/* Takes back a dictionary of the kind jdataview_savecolumnwidths hands out through its double
   pointer. */
KIVO_EXPORT void jdataview_restorecolumnwidths(t_jdataview *dv, t_dictionary *d);

/* ---- appearance */
KIVO_EXPORT void jdataview_setheight(t_jdataview *dv, long height);
/* The height is a long, while the column header height below is a double. */
KIVO_EXPORT long jdataview_getheight(t_jdataview *dv);
KIVO_EXPORT void jdataview_setcolumnheaderheight(t_jdataview *dv, double height);
KIVO_EXPORT double jdataview_getcolumnheaderheight(t_jdataview *dv);
/* Colors are passed by pointer in both directions; the two row colors have separate setters and
   getters. */
KIVO_EXPORT void jdataview_setrowcolor1(t_jdataview *dv, t_jrgba *c);
KIVO_EXPORT void jdataview_setrowcolor2(t_jdataview *dv, t_jrgba *c);
KIVO_EXPORT void jdataview_getrowcolor1(t_jdataview *dv, t_jrgba *c);
KIVO_EXPORT void jdataview_getrowcolor2(t_jdataview *dv, t_jrgba *c);
KIVO_EXPORT void jdataview_setselectcolor(t_jdataview *dv, t_jrgba *c);
KIVO_EXPORT void jdataview_getselectcolor(t_jdataview *dv, t_jrgba *c);
/* A long flag kept apart from the select color set with jdataview_setselectcolor. */
KIVO_EXPORT void jdataview_setcustomselectcolor(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getcustomselectcolor(t_jdataview *dv);
KIVO_EXPORT void jdataview_setusegradient(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getusegradient(t_jdataview *dv);
KIVO_EXPORT void jdataview_setcanselectmultiple(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getcanselectmultiple(t_jdataview *dv);
KIVO_EXPORT long jdataview_getinset(t_jdataview *dv);
/* The flag kept here is separate from the autoright argument of jdataview_containersizechange,
   which the caller passes in itself. */
KIVO_EXPORT void jdataview_setautosizeright(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getautosizeright(t_jdataview *dv);
KIVO_EXPORT void jdataview_setautosizebottom(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getautosizebottom(t_jdataview *dv);
KIVO_EXPORT void jdataview_setautosizerightcolumn(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getautosizerightcolumn(t_jdataview *dv);
KIVO_EXPORT void jdataview_setdragenabled(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getdragenabled(t_jdataview *dv);
KIVO_EXPORT void jdataview_setfontname(t_jdataview *dv, t_symbol *name);
KIVO_EXPORT t_symbol *jdataview_getfontname(t_jdataview *dv);
KIVO_EXPORT void jdataview_setfontsize(t_jdataview *dv, double size);
KIVO_EXPORT double jdataview_getfontsize(t_jdataview *dv);
KIVO_EXPORT void jdataview_setusesystemfont(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getusesystemfont(t_jdataview *dv);
/* Has no matching getter here. */
KIVO_EXPORT void jdataview_setusecharheightfont(t_jdataview *dv, long flag);
KIVO_EXPORT void jdataview_setcolumnheadercluemsg(t_jdataview *dv, t_symbol *msg);
KIVO_EXPORT void jdataview_setdrawgrid(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getdrawgrid(t_jdataview *dv);
KIVO_EXPORT void jdataview_setpaintcellseparator(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getpaintcellseparator(t_jdataview *dv);
/* Top and bottom are set together and read back together through jdataview_getrowinset. */
KIVO_EXPORT void jdataview_setrowinset(t_jdataview *dv, long top, long bottom);
KIVO_EXPORT void jdataview_getrowinset(t_jdataview *dv, long *top, long *bottom);
KIVO_EXPORT void jdataview_setborderthickness(t_jdataview *dv, long thickness);
KIVO_EXPORT long jdataview_getborderthickness(t_jdataview *dv);
KIVO_EXPORT void jdataview_setbordercolor(t_jdataview *dv, t_jrgba *c);
/* Unlike the other color getters, which return nothing, this answers with a long beside filling c. */
KIVO_EXPORT long jdataview_getbordercolor(t_jdataview *dv, t_jrgba *c);
KIVO_EXPORT void jdataview_setkeyfocusable(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getkeyfocusable(t_jdataview *dv);
KIVO_EXPORT void jdataview_setenabledeletekey(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getenabledeletekey(t_jdataview *dv);
KIVO_EXPORT void jdataview_setoverridefocus(t_jdataview *dv, long flag);
KIVO_EXPORT long jdataview_getoverridefocus(t_jdataview *dv);

/* ---- columns' properties */
KIVO_EXPORT t_symbol *jcolumn_getname(t_jcolumn *c);
/* The same int id that jdataview_id2column and jdataview_id2colname take. */
KIVO_EXPORT int jcolumn_getid(t_jcolumn *c);
/* The before name returned as a symbol, of the kind jdataview_addcolumn takes. */
KIVO_EXPORT t_symbol *jcolumn_getinsertbefore(t_jcolumn *c);
/* Width, maximum and minimum are separate longs, each with its own setter and getter. */
KIVO_EXPORT void jcolumn_setwidth(t_jcolumn *c, long width);
KIVO_EXPORT long jcolumn_getwidth(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setmaxwidth(t_jcolumn *c, long width);
KIVO_EXPORT long jcolumn_getmaxwidth(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setminwidth(t_jcolumn *c, long width);
KIVO_EXPORT long jcolumn_getminwidth(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setlabel(t_jcolumn *c, t_symbol *label);
KIVO_EXPORT t_symbol *jcolumn_getlabel(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setvisible(t_jcolumn *c, long visible);
KIVO_EXPORT long jcolumn_getvisible(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setsortable(t_jcolumn *c, long flag);
KIVO_EXPORT long jcolumn_getsortable(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setdraggable(t_jcolumn *c, long flag);
KIVO_EXPORT long jcolumn_getdraggable(t_jcolumn *c);
KIVO_EXPORT void jcolumn_sethideable(t_jcolumn *c, long flag);
KIVO_EXPORT long jcolumn_gethideable(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setinitiallysorted(t_jcolumn *c, long flag);
KIVO_EXPORT long jcolumn_getinitiallysorted(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setnumeric(t_jcolumn *c, long flag);
KIVO_EXPORT long jcolumn_getnumeric(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setcheckbox(t_jcolumn *c, t_symbol *msg);
/* Takes three messages, msg, beginmsg and endmsg, where the other message setters take one. */
KIVO_EXPORT void jcolumn_setvaluemsg(t_jcolumn *c, t_symbol *msg, t_symbol *beginmsg, t_symbol *endmsg);
KIVO_EXPORT void jcolumn_setrowcomponentmsg(t_jcolumn *c, t_symbol *msg);
KIVO_EXPORT t_symbol *jcolumn_getrowcomponentmsg(t_jcolumn *c);
/* Answers with a long, while jcolumn_getrowcomponentmsg answers with the message symbol. */
KIVO_EXPORT long jcolumn_getcomponent(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setcustomsort(t_jcolumn *c, t_symbol *msg);
/* A char flag, beside jcolumn_setcustomsort, which takes a message. */
KIVO_EXPORT void jcolumn_setoverridesort(t_jcolumn *c, char flag);
KIVO_EXPORT void jcolumn_setcustompaint(t_jcolumn *c, t_symbol *msg);
KIVO_EXPORT t_symbol *jcolumn_getcustompaint(t_jcolumn *c);
KIVO_EXPORT void jcolumn_setindentspacing(t_jcolumn *c, double spacing);
KIVO_EXPORT void jcolumn_setcellcluemsg(t_jcolumn *c, t_symbol *msg);
KIVO_EXPORT void jcolumn_setcelltextcolormsg(t_jcolumn *c, t_symbol *msg);
KIVO_EXPORT void jcolumn_setcelltextstylemsg(t_jcolumn *c, t_symbol *msg);
KIVO_EXPORT void jcolumn_setcellentermsg(t_jcolumn *c, t_symbol *msg);
KIVO_EXPORT void jcolumn_setcellexitmsg(t_jcolumn *c, t_symbol *msg);
KIVO_EXPORT void jcolumn_setcellmovedmsg(t_jcolumn *c, t_symbol *msg);
KIVO_EXPORT void jcolumn_setshowinfobutton(t_jcolumn *c, long flag);
KIVO_EXPORT long jcolumn_getshowinfobutton(t_jcolumn *c);
/* Stores an untyped pointer that jcolumn_getreference hands back. */
KIVO_EXPORT void jcolumn_setreference(t_jcolumn *c, void *ref);
KIVO_EXPORT void *jcolumn_getreference(t_jcolumn *c);
/* Takes one message symbol for the column. */
KIVO_EXPORT void jcolumn_update(t_jcolumn *c, t_symbol *msg);

/* Closes the block opened by KIVO_BEGIN_C. */
KIVO_END_C

#endif
