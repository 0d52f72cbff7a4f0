/*
 * The colour panel bridge: one "colorpanel" object between the shell's
 * colour panel (reached through ui_hooks.h) and whichever editor owns it
 * through a "colorproxy". An owner hears a drag in the panel as begin,
 * change ... change, end (then stop when the panel leaves it), so that one
 * drag becomes one undoable edit. Without an owner, a picked colour goes
 * to the selected boxes and cords of the frontmost patcher window in one
 * undoable "colorchange".
 *
 * Used by: the colour selector box, colour wells, data view colour cells,
 * the patcher view (selection changes), tests. Main thread only.
 */
#ifndef KIVO_UI_COLORPANEL_H
#define KIVO_UI_COLORPANEL_H

#include "kivo/kivo.h"
#include "kivo/jtypes.h"

KIVO_BEGIN_C

/* What an owner hears: a change began (with the colour), the colour
   changed (with the colour), the change ended (null), the panel no longer
   serves this owner (null). */
enum {
    COLORPROXY_BEGIN = 1,
    COLORPROXY_CHANGE = 2,
    COLORPROXY_END = 3,
    COLORPROXY_STOP = 4,
};
typedef void (*t_colorproxy_fn)(void *userdata, long kind, const t_jrgba *color);

/* Fields are read by tests; only colorpanel.cpp writes them. */
typedef struct _colorproxy {
    t_object ob;
    t_colorproxy_fn callback; /* may be null */
    void *userdata;           /* the owner; borrowed */
    long state;               /* 1 attached and idle, 2 a change runs, 3 it ended */
} t_colorproxy;

typedef struct _colorpanel {
    t_object ob;
    t_colorproxy *current; /* the owner, attached to the panel, or null */
    t_jrgba color;         /* the colour this bridge last gave the panel */
    char shown;            /* opened by the bridge and not closed since */
    char tracking;         /* the mouse-track timer is armed */
    void *timer;           /* the mouse-track timer (owned), made on first use */
} t_colorpanel;

/* Registers "colorpanel" and "colorproxy" and makes the one panel. */
KIVO_INTERNAL void colorpanel_initclass(void);
/* The one panel (made on first use). */
KIVO_INTERNAL t_colorpanel *colorpanel_getinstance(void);

/* Hands the panel to a proxy with a colour (show non-zero opens the
   panel), or, without a colour, takes it back from the proxy. */
KIVO_INTERNAL void colorpanel_enable(t_colorproxy *proxy, const t_jrgba *color, long show);
/* The patcher view's selection changed and its boxes and cords share
   `color` (null: they do not). The shown panel without an owner follows. */
KIVO_INTERNAL void colorpanel_selectioncolor(const t_jrgba *color);
/* Non-zero when a selection change would be followed (shown, no owner). */
KIVO_INTERNAL long colorpanel_followsselection(void);

/* A proxy in state 1; object_free takes the panel back from it. */
KIVO_INTERNAL t_colorproxy *colorproxy_new(t_colorproxy_fn callback, void *userdata);
/* colorpanel_enable, except while dialogs are suppressed for tests. */
KIVO_INTERNAL void colorproxy_enable(t_colorproxy *proxy, const t_jrgba *color, long show);
/* When the proxy owns the panel, the panel shows the colour (no echo). */
KIVO_INTERNAL void colorproxy_setcolor(t_colorproxy *proxy, const t_jrgba *color);

/* Tests: one tick of the mouse-track timer, with the left button's state
   given instead of read. */
KIVO_INTERNAL void colorpanel_test_tick(long leftbuttondown);

KIVO_END_C

#endif
