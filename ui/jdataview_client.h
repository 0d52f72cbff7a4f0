/*
 * The data view's questions to its client: each function turns what a view
 * or a cell editor needs into the client message of that name, with the
 * client's answer written through the out-arguments.
 *
 * Common rules: nothing is sent without a data view, a client, a row id or
 * a column name (where the function takes one); a function that answers a
 * long then answers -1, and out-arguments keep what the caller preset
 * (texts are emptied first). Messages that the client may lack (the
 * optional ones) are looked up without complaint and, when missing, the
 * stated default applies. Texts come back always terminated within the
 * caller's buffer, whatever the client wrote.
 *
 * Main thread only.
 */
#ifndef KIVO_UI_JDATAVIEW_CLIENT_H
#define KIVO_UI_JDATAVIEW_CLIENT_H

#include "kivo/jdataview.h"
#include "kivo/jgraphics.h"

KIVO_BEGIN_C

/* ---- cell questions */
/* "getcelltext": 0 when asked, -1 otherwise; `text` is emptied first and
   always terminated. */
KIVO_INTERNAL long jdataview_getcelltext(t_jdataview *dv, t_symbol *colname, void *rowid, char *text, long size);
/* "getcellvalue": `*count` holds the room in atoms on entry and the number
   written on return (0 when nothing was answered; never more than the
   room, nor trailing atoms the client left unwritten). */
KIVO_INTERNAL long jdataview_getcellvalue(t_jdataview *dv, t_symbol *colname, void *rowid, long *count,
                                          t_atom *values);
/* "getcellmenu": up to 512 item atoms; `*enabled` may be set to a block the
   caller frees (sysmem_freeptr); `*current` the current item or -1. */
KIVO_INTERNAL long jdataview_getcellmenu(t_jdataview *dv, t_symbol *colname, void *rowid, long *count,
                                         t_atom *items, char **enabled, long *current);
/* "getcelltextlength" (optional): -1 when the client has no such method. */
KIVO_INTERNAL long jdataview_getcelltextlength(t_jdataview *dv, t_symbol *colname, void *rowid, long *length);
/* "getcellunitsyms": a fresh array the caller frees with sysmem_freeptr. */
KIVO_INTERNAL long jdataview_getcellunitsyms(t_jdataview *dv, t_symbol *colname, void *rowid, long *count,
                                             t_atom **units);
KIVO_INTERNAL long jdataview_getcellicon(t_jdataview *dv, t_symbol *colname, void *rowid, t_jsurface **icon);
/* "getcelltooltip": `cell` in list-box coordinates. */
KIVO_INTERNAL long jdataview_getcelltooltip(t_jdataview *dv, t_symbol *colname, void *rowid, t_rect *cell,
                                            char *text, long size);
KIVO_INTERNAL long jdataview_getcellfiletypes(t_jdataview *dv, t_symbol *colname, void *rowid, long *count,
                                              t_fourcc **types, char *allocated);
/* "getcellfilterval": the filter symbol, or null. */
KIVO_INTERNAL t_symbol *jdataview_getcellfilterval(t_jdataview *dv, t_symbol *colname, void *rowid);
/* "getcelldescription": `text` (room for 2048 bytes) is emptied first. */
KIVO_INTERNAL long jdataview_getcelldescription(t_jdataview *dv, t_symbol *colname, void *rowid, char *text);
/* "getcelleditable" (optional, called directly): 1 without the method. */
KIVO_INTERNAL long jdataview_getcelleditable(t_jdataview *dv, t_symbol *colname, void *rowid);
/* The column's text colour selector (optional); `*c` is preset to the
   default cell text colour. */
KIVO_INTERNAL void jdataview_getcelltextcolor(t_jdataview *dv, t_symbol *colname, void *rowid, t_jrgba *c);
/* The column's text style selector (optional); `*style` preset 0. */
KIVO_INTERNAL void jdataview_getcelltextstyle(t_jdataview *dv, t_symbol *colname, void *rowid, long *style);
/* The editor kind of a cell: the column's row-component selector's answer,
   or the column's own kind with flags 0 and the empty options symbol. */
KIVO_INTERNAL void jdataview_getcellcomponent(t_jdataview *dv, t_symbol *colname, void *rowid, long *kind,
                                              long *flags, t_symbol **options);
/* "getcellindentlevel" times the column's indent spacing, in pixels; 0 for
   a column without spacing (then nothing is asked). */
KIVO_INTERNAL double jdataview_getcellindent(t_jdataview *dv, t_symbol *colname, void *rowid);
/* The column's clue selector: the clue title and text, and whether the
   title and text name a class and its message. Non-zero when both came.
   The texts stay the client's: the data view neither copies nor frees
   them, and they need only last until the client is asked again (the clue
   window copies what it shows). */
KIVO_INTERNAL long jdataview_getcellclue(t_jdataview *dv, t_symbol *colname, void *rowid, char **title,
                                         char **text, char *ismessage, char *kind);

/* ---- colours */
/* "getrowcolor" (optional): without it (or without a client or row id)
   rowcolor2 for odd rows, rowcolor1 for even ones. */
KIVO_INTERNAL void jdataview_getrowcolor(t_jdataview *dv, void *rowid, long odd, t_jrgba *c);
/* "getcellcolor" (optional): the row colour without it. */
KIVO_INTERNAL void jdataview_getcellcolor(t_jdataview *dv, t_symbol *colname, void *rowid, long odd, t_jrgba *c);
/* Non-zero when the client has "getcellcolor": rows are painted cell by
   cell. */
KIVO_INTERNAL long jdataview_colorbycell(t_jdataview *dv);

/* ---- what the user did */
/* The column's value selector, with the new value. */
KIVO_INTERNAL void jdataview_setcellvalue(t_jdataview *dv, t_symbol *colname, void *rowid, long argc, t_atom *argv);
KIVO_INTERNAL void jdataview_selected(t_jdataview *dv, t_symbol *colname, void *rowid);
KIVO_INTERNAL void jdataview_selectedrow(t_jdataview *dv, void *rowid);
KIVO_INTERNAL void jdataview_doubleclick(t_jdataview *dv, t_symbol *colname, void *rowid);
KIVO_INTERNAL void jdataview_contextualclick(t_jdataview *dv, t_symbol *colname, void *rowid);
/* The begin and end of one user edit of a cell: `inchange` is set before
   the column's begin selector and cleared before its end selector. */
KIVO_INTERNAL void jdataview_begincellchange(t_jdataview *dv, t_symbol *colname, void *rowid);
KIVO_INTERNAL void jdataview_endcellchange(t_jdataview *dv, t_symbol *colname, void *rowid);
/* Mouse over cells: the clue window, then the column's direct enter, move
   or exit function with the mouse position. Leaving a cell clears the clue
   window even without a client. */
KIVO_INTERNAL void jdataview_cellenter(t_jdataview *dv, t_symbol *colname, void *rowid, double x, double y);
KIVO_INTERNAL void jdataview_cellmove(t_jdataview *dv, t_symbol *colname, void *rowid, double x, double y);
KIVO_INTERNAL void jdataview_cellexit(t_jdataview *dv, t_symbol *colname, void *rowid, double x, double y);
/* The column's custom paint function, called directly; the view has made
   its drawing context current in `pv` around the call. */
KIVO_INTERNAL void jdataview_clientpaintcell(t_jdataview *dv, t_symbol *msg, t_object *pv, t_symbol *colname,
                                             void *rowid, long selected, long index, double width,
                                             double height);

KIVO_END_C

#endif
