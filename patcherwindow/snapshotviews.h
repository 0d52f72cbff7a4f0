/*
 * The snapshot views: the snapshot window ("snapshotwindow", nobox), which
 * shows as the drawer's "Snapshots" tab or as a window of its own; its list
 * box ("snapshotlistview", a box class); and the toolbar snapshot menu
 * ("toolbarsnapshotmenu", a box class).
 *
 * The views keep no snapshot data: they ask the snapshot object through the
 * methods its snapshot list gave it and send it the messages a patch could
 * send. Edits (add, replace, delete, move, rename) run inside a ui event
 * context of the snapshot-view variant naming the snapshot object, which
 * makes them undoable where the list allows; restores and embed toggles do
 * not.
 *
 * Uses: patcherview/ (views and their frames), params/ through messages
 * only, ui/ (the sectioned list box, the look and feel), app/ (the
 * application object). Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_SNAPSHOTVIEWS_H
#define KIVO_PATCHERWINDOW_SNAPSHOTVIEWS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

#include "kivo/object.h"
#include "ui/hierarchicallistbox.h"

/* Registers "snapshotwindow", "snapshotlistview" and "toolbarsnapshotmenu". */
KIVO_INTERNAL void snapshotviews_initclasses(void);

/* A snapshot window showing `first` (may be null); with `host` (a patcher
   window's view) it shows in that window's drawer, else in a window of its
   own. The caller owns the answer (object_free). */
KIVO_INTERNAL t_object *snapshotwindow_new(t_object *first, t_object *host);

/* The drawer's "Snapshots" tab of the window view `host` whose drawer
   controller is `controller`: made on first use (one per controller, freed
   with it) and shown in the drawer. */
KIVO_INTERNAL void snapshotwindow_showindrawer(t_object *controller, t_object *host);

namespace kivo::snapview {

/* What tests and benchmarks read and drive. */
KIVO_INTERNAL t_object *window_listbox(t_object *window);   // the "snapshotlistview" box's object
KIVO_INTERNAL t_object *window_view(t_object *window);      // its own patcher view
KIVO_INTERNAL t_object *window_patcher(t_object *window);
KIVO_INTERNAL t_object *window_snapshotobject(t_object *window);
KIVO_INTERNAL t_object *window_activeview(t_object *window);
/* The list box component of a "snapshotlistview" object, or null before
   its first view. */
KIVO_INTERNAL HierarchicalListBox *listbox_component(t_object *listview);
/* The component holding that list box (it tracks drags). */
KIVO_INTERNAL juce::Component *listview_component(t_object *listview);
/* The drawer snapshot window of a drawer controller, or null. */
KIVO_INTERNAL t_object *drawer_window(t_object *controller);
/* The popup the context menu uses (jmenu_proxy_popup by default); null
   restores the default. */
using ProxyPopup = long (*)(long count, t_symbol **texts, t_object *object, long x, long y);
KIVO_INTERNAL void set_contextmenu_popup(ProxyPopup popup);
/* The toolbar menu's labels and values, and its selected index. */
KIVO_INTERNAL std::vector<std::pair<juce::String, double>> toolbarmenu_items(t_object *menu, long *selected);
/* The show-the-patcher's-snapshots flag. */
KIVO_INTERNAL bool showpatchersnapshots();

} // namespace kivo::snapview

#endif
