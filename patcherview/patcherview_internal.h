/*
 * The patcher view object: the record behind the "patcherview" class, and
 * the functions the view's modules share.
 *
 * A view shows one patcher, never another; it owns its canvas (a
 * PatcherComponent) and, when it made it, its window. Other code reaches a
 * view only through its attributes and messages; the canvas reads the
 * record directly.
 *
 * May include: kivo/ (C interface). Main thread only, except the patcher's
 * count of visible views, which is changed atomically.
 */
#ifndef KIVO_PATCHERVIEW_PATCHERVIEW_INTERNAL_H
#define KIVO_PATCHERVIEW_PATCHERVIEW_INTERNAL_H

#include "kivo/export.h"
#include "kivo/jgraphics.h"
#include "kivo/linklist.h"
#include "kivo/object.h"
#include "kivo/qelem.h"

#ifdef __cplusplus
class PatcherComponent;
#else
typedef struct PatcherComponent PatcherComponent;
#endif

typedef struct _patcherview {
    t_object ob;
    void *obex;                     // the class's extension; "#P" holds the patcher
    t_object *patcher;              // not owned
    t_object *owner;                // optional delegate; not owned
    t_object *wind;                 // the window that holds the view, or null
    long ownswind;                  // 1: wind was made here and is freed here
    PatcherComponent *component;    // the canvas; owned
    void *framecomponent;           // the window frame; owned; null until frames exist
    t_jgraphics *jgraphics;         // context current while boxes paint; not owned
    t_symbol *title;                // title set on the view; null = none
    char visible;
    char locked;
    char unlockedinteraction;
    char presentation;
    char enablehscroll, enablevscroll;
    char skip_activate_notify;      // the next activation change skips the "active" objects
    char listwindow;
    char window_rebuilding;         // hiding now sends no "closebang"
    char grid;
    char gridsnap;
    char snaptoobjects;
    char toolbarvisible;
    char active;
    char closing;
    char showcpuusage;
    t_symbol *toolbarid;
    t_object *findmaster;
    t_qelem *find_qelem;            // owned
    char find_shown, find_shown_locked;
    long find_count;
    t_atom *find_results;           // owned, find_count long
    long find_subpatcher_count;
    t_atom *find_subpatcher_results; // owned; (patcher id, count) pairs
    long find_index;
    long drawerwidth;
    double minimumviewspan[4];
    t_linklist *mouselisteners;     // the list only is owned
    t_object *drawercontroller;     // owned
    t_object *keydelegate;
    t_linklist *tempwindows;        // the list only is owned
    t_object *explorertarget;
    t_object *captionowner;
    char fitinwindow;
    char overridelockedcommandenable;
} t_patcherview;

KIVO_BEGIN_C

// Registers "patcherview" in "nobox" (and sets up the UI library) unless it
// exists. Needs a display: without one the class stays unregistered and
// patchers open no views.
KIVO_INTERNAL void patcherview_initclass(void);

// The view as a record, or null when o is not a patcher view.
KIVO_INTERNAL t_patcherview *patcherview_cast(t_object *o);
// Shows the view's window root and brings it to the front; when the root's
// frame has tabs and one shows the view, that tab becomes current: 0. -1
// for a view without a window, or one shown without a tab.
extern "C" KIVO_INTERNAL long patcherview_showtab(t_object *view);
// The canvas of a view object, or null.
inline PatcherComponent *patcherview_canvas(t_object *view) {
    t_patcherview *pv = view ? patcherview_cast(view) : nullptr;
    return pv ? pv->component : nullptr;
}

// Builds the canvas's components for every box and cord of the patcher.
KIVO_INTERNAL void patcherview_init(t_patcherview *x);

// Shows the view (front: bring its window forward and focus it).
KIVO_INTERNAL void patcherview_dovisible(t_patcherview *x, long front);

// Sends the view's clients "attr_modified" for one of its attributes.
KIVO_INTERNAL void patcherview_attr_modified(t_patcherview *x, const char *attrname);

// Hides the view ("invis").
KIVO_INTERNAL void patcherview_invis(t_patcherview *x);
// The title changed: clients hear "attr_modified" for "title".
KIVO_INTERNAL void patcherview_titlechanged(t_patcherview *x);
// Adds the messages of notifications, visibility and windows to the class.
KIVO_INTERNAL void patcherview_notify_addmethods(t_class *c);
// Deletes the view's mouse listeners and frees their list.
KIVO_INTERNAL void patcherview_release_mouselisteners(t_patcherview *x);

KIVO_INTERNAL void patcherview_setenablescrollbars(t_patcherview *x, long h, long v);
KIVO_INTERNAL void patcherview_get_zoomtable(t_patcherview *x, long *count, double *values);
KIVO_INTERNAL t_object *patcherview_findpatcherview(int x, int y);
// The mixer owner kept under "##mixerpatcherowner##" by the view's top
// patcher, or null (also for a null view).
KIVO_INTERNAL t_object *patcherview_getmixerpatcherowner(t_patcherview *x);
// Releases one auto-hide lock of the unpinned toolbar on a side of the
// view's frame: 1 left, 2 top, 4 right, 8 bottom; nothing for other sides
// or without a frame, and a release without a lock is ignored.
KIVO_INTERNAL void patcherview_unlockunpinnedtoolbar(t_object *view, long side);
// The object-browser panel shown for the view, if any: flags bit 1 shrinks
// it ("shrink"), else it is freed.
KIVO_INTERNAL void patcherview_hideslideouts(t_object *view, long flags);
// Stores the frame's unpinned toolbars in the patcher's
// "toolbars_unpinned_last_save"; nothing without a frame.
KIVO_INTERNAL void patcherview_update_jpatcher_toolbars_unpinned_last_save_attr(t_object *view);

KIVO_END_C

#endif
