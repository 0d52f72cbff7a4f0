/*
 * The Object Explorer ("explorer"): its record, shared between the window
 * (explorer.cpp) and the details pane, target and creation
 * (explorer_create.cpp), the pure geometry both use, and what tests probe.
 *
 * Used by: browser/explorer*.cpp, browser/startup_hooks.cpp, tests. Not
 * exported. Main thread only.
 */
#ifndef KIVO_BROWSER_EXPLORER_H
#define KIVO_BROWSER_EXPLORER_H

#include "browser/objdata.h"
#include "kivo/kivo.h"

#define EXPLORER_NUMTAGS 6

KIVO_BEGIN_C

/* ---- the class (explorer.cpp) */

KIVO_INTERNAL void explorer_initclass(void);

/* The tag row laid out from the left edge `start`: each button's width
   (already whole) in `widths`, the rectangles out (x, y, width, height).
   Answers the offset of the last row (0, 24, 48 ...). */
KIVO_INTERNAL double explorer_layouttags(const double *widths, long n, double start, double viewwidth,
                                         t_rect *out);

/* Where the floating window goes for a target point already on screen
   (sx, sy): `current` is its rectangle, `display` the display's that holds
   the point. */
KIVO_INTERNAL t_rect explorer_placement(double sx, double sy, t_rect current, t_rect display);

/* What tests read and do of an explorer. */
typedef struct _explorer_probe {
    t_object *patcher, *view, *list, *details, *searchfield, *countlabel, *categorybutton;
    t_object *tagbuttons[EXPLORER_NUMTAGS];
    char tags[EXPLORER_NUMTAGS];
    long viewtype;
    long iconwidth, iconheight;
    char showdetails;
    t_symbol *searchtext;
    t_symbol *querylabel;
    t_object *target;
    double targetx, targety;
    char querypress, querymenuup;
} t_explorer_probe;
KIVO_INTERNAL long explorer_probe(t_object *explorer, t_explorer_probe *out);
/* The filter the explorer gives its list (data: the explorer). */
KIVO_INTERNAL t_objdata_filterfn explorer_getfilter(void);
/* A click on tag `index` with Shift held or not, as the button's release
   does it. */
KIVO_INTERNAL void explorer_tagclick(t_object *explorer, long index, long shift);
/* The text of the count label. */
KIVO_INTERNAL t_symbol *explorer_counttext(t_object *explorer);

/* The menus pop up through this when set (tests): `kind` "query" or
   "category", the item texts (item k is texts[k-1]; an empty text is a
   separator), the ticked item; answers the chosen item, 0 for none. */
typedef long (*t_explorer_menufn)(t_symbol *kind, long count, t_symbol **texts, long ticked);
KIVO_INTERNAL void explorer_setmenufn(t_explorer_menufn fn);
/* Replaces the named queries every explorer shares (tests: there is no
   file database to run them on); the list stays the caller's. Null makes
   them again on next use. */
KIVO_INTERNAL void explorer_setqueries(t_linklist *queries);

/* ---- details, target and creation (explorer_create.cpp) */

/* Where the default text of the details pane comes from: the clue table's
   entry of a class and element (headline and text), 0 when found. The
   application sets the clue window's lookup; without one the pane shows
   its built-in title. */
typedef long (*t_explorer_cluefn)(const char *classname, const char *element, const char **headline,
                                  const char **text);
KIVO_INTERNAL void explorer_setcluefn(t_explorer_cluefn fn);

/* The view that "makeone" creates in, or null. */
KIVO_INTERNAL t_object *explorer_findtarget(t_object *explorer);
/* Nonzero when "makeone" would create something. */
KIVO_INTERNAL long explorer_canmakeone(t_object *explorer);
/* Creates the list's selected object in the target (the "makeone"
   command). */
KIVO_INTERNAL void explorer_makeone(t_object *explorer);
/* Shows what the pane shows for a name of a role (both may be null). */
KIVO_INTERNAL void explorer_showdetails(t_object *explorer, t_symbol *name, t_symbol *role);
/* Moves the floating window near its target point, as showing it does. */
KIVO_INTERNAL void explorer_movenear_target(t_object *explorer);
/* Closes the floating window later, when the options ask for it. */
KIVO_INTERNAL void explorer_hideaftercreate(t_object *explorer);
/* The "linkaction" handler of the details pane. */
KIVO_INTERNAL void explorer_linkaction(t_object *explorer, long ac, t_atom *av);

KIVO_END_C

#ifdef __cplusplus
namespace kivo_explorer {

class ViewSizer;

/* The record. Boxes are the window patcher's (null while no window is
   built); the view is the patcher's first view. */
struct t_explorer {
    t_object ob;
    t_object *patcher; // owned while built; null until first shown and after it goes
    t_object *view;    // the patcher's first view; the patcher's
    t_object *categorylabel, *countlabel, *showlabel;
    t_object *categorybutton;
    t_object *searchfield;
    t_object *list;
    t_object *details;
    t_object *app;              // the application object, attached
    t_object *ownerpatcherview; // attribute: the drawer's view that embeds this explorer
    t_object *topline, *middleline, *detailsline;
    t_atom_long viewtype; // 1 icon view, 2 category view
    t_atom_long iconwidth, iconheight;
    t_atom_long appliedwidth, appliedheight;
    char showdetails;
    char detailsready;
    t_object *tagbuttons[EXPLORER_NUMTAGS];
    char tags[EXPLORER_NUMTAGS];
    t_symbol *searchtext;
    t_object *query; // one of the shared named queries; not owned
    t_symbol *querylabel;
    char querymenuup;
    char querypress;
    t_object *target; // attached while set; cleared on its "free"
    double targetx, targety;
    char categorymenuup;
    char embedded; // shown as a drawer's view ("show" 1)
    ViewSizer *sizer; // owned: follows the canvas's size
};

inline t_symbol *S(const char *s) { return gensym(s); }

/* Preferences the two files share. */
extern char g_hideaftercreate;
extern char g_movebelowtarget;

bool is_embedded(t_explorer *x);
/* Whether x is an explorer that has not been freed (for work queued
   before it may have gone). */
bool alive(t_explorer *x);

} // namespace kivo_explorer
#endif

#endif
