/*
 * Window objects: the nobox class "jwind" that stands between an owner (a
 * patcher view, the text editor, a tool) and one top-level window of the
 * UI library. The owner makes the window object with jwind_new and frees
 * it; the window object makes and owns the native window.
 *
 * A window object turns window styles into attributes ("floating",
 * "hastitlebar", "hasgrow", ...), runs the close-and-save sequence with its
 * prompt, saves and restores its settings as "window" messages, answers
 * the window-list queries below and hands out "Untitled" names. Every
 * message it sends to the owner is optional: the owner answers those it
 * implements ("getcomponent", "patchercomponent", "title", "dirty",
 * "windowrect", "saveto", "okclose", ...).
 *
 * Main thread only.
 */
#ifndef KIVO_JWIND_H
#define KIVO_JWIND_H

#include "kivo/object.h"

KIVO_BEGIN_C

typedef struct _jwind t_jwind;

/* Style bits of the native window's style word. */
enum {
    JWIND_STYLE_RESIZABLE = 0x10,
    JWIND_STYLE_MINIMISE = 0x20,
    JWIND_STYLE_ZOOM = 0x40,
    JWIND_STYLE_CLOSE = 0x80,
    JWIND_STYLE_FLOATING = 0x800,
    JWIND_STYLE_NOTITLE = 0x1000,
    JWIND_STYLE_HUD = 0x2000
};

/* The most style words one "window" settings block may queue. */
#define JWIND_MAXPENDING 20

/* ---- creation: object_new_typed(gensym("nobox"), gensym("jwind"), 1, &owner)
   or jwind_new directly; null without an owner object. */
KIVO_EXPORT t_jwind *jwind_new(t_symbol *s, long argc, t_atom *argv);
KIVO_EXPORT void jwind_free(t_jwind *x);

/* The native view handle of the window's peer (what "getsyswind" answers),
   or null while the window has none. */
KIVO_EXPORT void *jwind_getsyswind(t_jwind *x);

/* ---- the window list */

/* Top-level windows of the UI library, in creation order. */
KIVO_EXPORT long jwind_getcount(void);
/* The window object of the n-th top-level window, or null when that window
   is not one of ours. */
KIVO_EXPORT t_jwind *jwind_getat(long n);
/* The window object of the active top-level window, or null. */
KIVO_EXPORT t_jwind *jwind_getactive(void);
/* The window object whose "getsyswind" handle is `handle`, or null. */
KIVO_EXPORT t_jwind *jwind_fromsyswind(void *handle);
/* Front-to-back neighbours; "prev" wraps from the front to the back. */
KIVO_EXPORT t_jwind *jwind_getnext(t_jwind *x);
KIVO_EXPORT t_jwind *jwind_getprev(t_jwind *x);
/* The window object of the front-most window, or null. */
KIVO_EXPORT t_jwind *jwind_gettopwindow(void);
/* Clears the application's "activewindow" when it is `w`. */
KIVO_EXPORT void jwind_checkactive(t_jwind *w);

/* Calls fn(owner, arg, window) for every window object with an owner, from
   the last to the first; stops at the first non-zero result, which it
   returns (0 when every call gave 0). */
typedef long (*t_jwind_iterfn)(t_object *owner, void *arg, t_jwind *w);
KIVO_EXPORT long jwind_iterate(t_jwind_iterfn fn, void *arg);

/* Closes every window, those with a close button first; 0, or -1 when one
   refused (the rest stay open). The quit sequence calls it. */
KIVO_EXPORT long jwind_closeall(void);

KIVO_EXPORT void jwind_setrenderingengine(long engine);
/* Sends "processactive" with the flag to every window's owner. */
KIVO_EXPORT void jwind_notifyprocessactive(long active);
KIVO_EXPORT void jwind_setlockactivewindow(long locked);
/* For a UI-library top-level window (a juce::TopLevelWindow *): whether it
   is a floating window of ours, and whether its window object is the
   application's "activenonfloatingwindow". */
KIVO_EXPORT long jwind_isfloating(void *toplevelwindow);
KIVO_EXPORT long jwind_isactivenonfloatingwindow(void *toplevelwindow);

/* ---- untitled names */

/* "Untitled1", "Untitled2", ...: each call takes the next number. */
KIVO_EXPORT t_symbol *jwind_nextuntitled(void);
/* Non-zero while a native window sets its title: the menu update pass
 * leaves the active window's menus alone meanwhile. */
KIVO_EXPORT long jwind_settingtitle(void);
KIVO_EXPORT t_symbol *jwind_getuntitledprefix(void);
/* A restored window holds "Untitled<n>": later names start above n. */
KIVO_EXPORT void jwind_setuntitlednum_inuse(long n);

/* Removes the UI library's temporary windows (menus, tooltips, pop-ups). */
KIVO_EXPORT void jwind_close_temporaries(void);

KIVO_END_C

#endif
