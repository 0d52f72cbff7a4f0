/*
 * The drawer controller: the "drawercontroller" nobox object that every
 * patcher window view ("jwind" and "hostwind") owns from its creation. It
 * knows the drawer's tabs, the view shown in the drawer and the drawer's
 * width, and makes the tool views (explorer, inspector, reference, console)
 * on demand.
 *
 * The patcher view, a lower layer, makes it by name
 * (object_new(nobox, "drawercontroller", view)) once the class is
 * registered, and frees it with itself; it never calls in here.
 *
 * Attributes: "activeview" (object; the view in the drawer, null for none),
 * "activeviewname" (symbol; the active tab), "tabs" (symbols, read only: the
 * associated object's "drawertabs", else the six default titles),
 * "drawerwidth" (long: the view's own non-zero width, else the
 * application-wide one; setting it changes the application-wide width only
 * while the view has none of its own).
 *
 * Preferences of the application object: "newpatchershowsdrawer",
 * "helppatchershowsdrawer" (on/off, stored only) and "drawerwidth" (the
 * application-wide width, 400 at first; hidden from the preferences window).
 *
 * Messages (for the patcher view, which cannot call in here): "clicked"
 * (tab name; "Lessons" shows the lesson browser), "defaulttab" (answers the name), "reference" and
 * "kivowindow" (inSidebar), each the function of that name below.
 *
 * A tool that is not built (its class is missing) is skipped without a
 * message: the drawer then keeps what it shows.
 *
 * May include: kivo/ (C interface), the layers below and app/.
 * Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_DRAWERCONTROLLER_H
#define KIVO_PATCHERWINDOW_DRAWERCONTROLLER_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

// The application-wide drawer width before any preference sets it.
#define DRAWERCONTROLLER_DEFAULTWIDTH 400
// Narrower than this a drawer closes; no stored width is below it.
#define DRAWERCONTROLLER_MINWIDTH 50

// Registers the class, interns the default tab titles and defines the
// preferences. Idempotent; called at start-up and by drawercontroller_new.
KIVO_INTERNAL void drawercontroller_initclass(void);

// A new controller for view (borrowed; may be null); the caller frees it with
// object_free. Null when it cannot be allocated.
KIVO_INTERNAL t_object *drawercontroller_new(t_object *view);

// The application-wide width (sanitised: 50 and above).
KIVO_INTERNAL long drawercontroller_getappwidth(void);

// "Inspector" when the owner view's "dialog" command is enabled, else the
// console's tab.
KIVO_INTERNAL t_symbol *drawercontroller_defaulttab(t_object *controller);

// A click on tab tabName: the associated object of the owner's patcher may
// take it ("drawertabclicked"); else the four tools open in the drawer.
KIVO_INTERNAL void drawercontroller_clicked(t_object *controller, t_symbol *tabName);

// The tools; inSidebar non-zero shows them in the drawer.
KIVO_INTERNAL void drawercontroller_objectexplorer(t_object *controller, long inSidebar, double x, double y);
KIVO_INTERNAL void drawercontroller_kivowindow(t_object *controller, long inSidebar);
KIVO_INTERNAL void drawercontroller_inspector(t_object *controller, long inSidebar, t_object *target);
KIVO_INTERNAL void drawercontroller_reference(t_object *controller, long inSidebar);
// The lesson browser in the drawer (made on first use, kept until the
// controller goes).
KIVO_INTERNAL void drawercontroller_lessons(t_object *controller);

KIVO_END_C

#endif
