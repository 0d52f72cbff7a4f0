/*
 * The reference aids: the "details" box (one class's name, digest,
 * description and action links), the "refbar" box (a class's reference as
 * a sectioned list), the "refbarwindow" sidebar that shows a refbar beside
 * a patcher and follows its selection, and the operator help overlay
 * ("helpover", its bubble box "helpoverui").
 *
 * The probes are what tests read of the boxes and windows; they change
 * nothing.
 *
 * Main thread only.
 */
#ifndef KIVO_DOCS_REFERENCE_H
#define KIVO_DOCS_REFERENCE_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

KIVO_INTERNAL void details_initclass(void);
KIVO_INTERNAL void refbar_initclass(void);
KIVO_INTERNAL void refbarwindow_initclass(void);
KIVO_INTERNAL void helpover_initclass(void);

/* ---- "details" */
/* Where the action links go: x from 5, each at the bottom (height - 25),
   20 high, its label's width + 5 wide, the next 15 past the label. */
KIVO_INTERNAL void details_placebuttons(const double *labelwidths, long count, double height, t_rect *out);
/* What the box's component shows; -1 without a component. visible and
   rects take three entries; text is the title line as laid out. */
typedef struct _details_probe {
    long isdefault;
    long buttons;       /* buttons made */
    long visible[3];
    t_rect rects[3];
    char title[512];
    char description[1024];
    t_jrgba background; /* the fill of the component */
} t_details_probe;
KIVO_INTERNAL long details_probe(t_object *box, t_details_probe *out);
/* Clicks the button made n-th (0-based), as the mouse does. */
KIVO_INTERNAL void details_clickbutton(t_object *box, long n);

/* ---- "refbar" */
/* The shown rows of every section, as "key: name|description" lines
   (headers as "[label]"), one string per row; answers the row count. The
   caller frees the array and its strings with sysmem_freeptr. */
KIVO_INTERNAL long refbar_probe_rows(t_object *box, char ***rows);
/* Selects the row of the section key and item name as a click does: 0,
   -1 when there is no such shown row. */
KIVO_INTERNAL long refbar_clickitem(t_object *box, t_symbol *key, t_symbol *name);
/* Double-clicks it: 0, -1 when not shown. */
KIVO_INTERNAL long refbar_doubleclickitem(t_object *box, t_symbol *key, t_symbol *name);

/* ---- "refbarwindow" */
typedef struct _refbarwindow_probe {
    t_symbol *name;     /* current name, or null */
    t_symbol *pagename; /* current page name */
    long hasdictionary;
    long back;          /* history lengths */
    long forward;
    t_symbol *backnames[8]; /* most recent first */
    t_symbol *forwardnames[8];
    t_object *refbar;
    t_object *details;
    t_object *comment;
    t_object *panel;
    t_object *patcher;
    t_object *observed;
} t_refbarwindow_probe;
KIVO_INTERNAL void refbarwindow_probe(t_object *window, t_refbarwindow_probe *out);

/* ---- "helpover" */
/* The file-name part of an operator: "!=" gives "noteq". */
KIVO_INTERNAL t_symbol *map_objectname_to_filename(t_symbol *name);
/* The first symbol of the "module" array of a class information
   dictionary, or the empty symbol. */
KIVO_INTERNAL t_symbol *quib_class_info_get_domain(t_dictionary *info);
/* The bubble height for a description: (lines + 1) x rounded line height
   + 32. */
KIVO_INTERNAL double helpover_bubbleheight(const char *description);
/* The overlay's "i" button box, or null. */
KIVO_INTERNAL t_object *helpover_docbutton(t_object *overlay);
/* The text the overlay gives its markup box for an operator. */
KIVO_INTERNAL void helpover_maketext(t_symbol *opname, const char *description, char *out, long size);

KIVO_END_C

#endif
