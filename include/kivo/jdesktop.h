/*
 * Desktop services of the drawing interface: borderless floating windows
 * that an object paints (`t_jdesktopui`), the mouse position and cursor,
 * displays and their work areas, the keyboard modifiers, popup menus
 * (`t_jpopupmenu`), popup bubbles beside boxes and the tooltip window.
 *
 * Modifier bits used in every mouse and key message: command 1 (the Control
 * key here), shift 2, control 4 (the Super key here), option 8 (Alt), left
 * button 16, right button 32, middle button 64, popup-menu click 128
 * (control or the right button), caps lock 256, key auto-repeat 512.
 *
 * Main thread only. Calls that reach the screen do nothing without a
 * display.
 */
#ifndef KIVO_JDESKTOP_H
#define KIVO_JDESKTOP_H

#include "kivo/jgraphics.h"
#include "kivo/jtypes.h"
#include "kivo/object.h"

KIVO_BEGIN_C

enum {
    eCommandKey = 1,
    eShiftKey = 2,
    eControlKey = 4,
    eAltKey = 8,
    eLeftButton = 16,
    eRightButton = 32,
    eMiddleButton = 64,
    ePopupMenu = 128,
    eCapsLock = 256,
    eAutoRepeat = 512
};

/* Kept with the window; no value changes behaviour. */
typedef enum _jdesktopui_flags { JDESKTOPUI_FLAGS_FIRSTFLAG = 1 } t_jdesktopui_flags;

typedef struct _jdesktopui t_jdesktopui;

/* ---- desktop windows (a null window is ignored everywhere) */
KIVO_EXPORT t_jdesktopui *jdesktopui_new(t_object *owner, t_jdesktopui_flags flags, t_rect *rect);
KIVO_EXPORT void jdesktopui_destroy(t_jdesktopui *x);
KIVO_EXPORT void jdesktopui_setvisible(t_jdesktopui *x, long visible);
KIVO_EXPORT void jdesktopui_setalwaysontop(t_jdesktopui *x, long flag);
KIVO_EXPORT void jdesktopui_setrect(t_jdesktopui *x, t_rect *rect);
KIVO_EXPORT void jdesktopui_setposition(t_jdesktopui *x, t_pt *pt);
KIVO_EXPORT void jdesktopui_getrect(t_jdesktopui *x, t_rect *rect);
KIVO_EXPORT void jdesktopui_setfadetimes(t_jdesktopui *x, int fade_in_ms, int fade_out_ms);
KIVO_EXPORT t_jgraphics *jdesktopui_get_jgraphics(t_jdesktopui *x);
KIVO_EXPORT void jdesktopui_redraw(t_jdesktopui *x);
KIVO_EXPORT void jdesktopui_redrawrect(t_jdesktopui *x, t_rect *rect);

/* ---- mouse (jmouse_setposition_global: kivo/legacyutil.h) */
KIVO_EXPORT void jmouse_getposition_global(int *x, int *y);
KIVO_EXPORT void jmouse_setposition_view(t_object *patcherview, double cx, double cy);
KIVO_EXPORT void jmouse_setposition_box(t_object *patcherview, t_object *box, double bx, double by);
/* Types 0 ... 18 (none, arrow, wait, I-beam, crosshair, copy, pointing
   hand, dragging hand, left-right, up-down, move, the four edges, the four
   corners); any other type is the arrow. */
KIVO_EXPORT void jmouse_setcursor(t_object *patcherview, t_object *box, long type);
KIVO_EXPORT void jmouse_setcursor_surface(t_object *patcherview, t_object *box, t_jsurface *surface,
                                          int xhotspot, int yhotspot);

/* ---- monitors (workarea non-zero: without panels and docks) */
KIVO_EXPORT long jmonitor_getnumdisplays(void);
KIVO_EXPORT void jmonitor_getdisplayrect(long workarea, long index, t_rect *rect);
KIVO_EXPORT void jmonitor_getdisplayrect_foralldisplays(long workarea, t_rect *rect);
KIVO_EXPORT void jmonitor_getdisplayrect_forpoint(long workarea, t_pt pt, t_rect *rect);

/* ---- keyboard */
KIVO_EXPORT long jkeyboard_getcurrentmodifiers(void);
KIVO_EXPORT long jkeyboard_getcurrentmodifiers_realtime(void);

/* ---- switches */
KIVO_EXPORT void jgraphics_setscrollmultiplier(double multiplier);
KIVO_EXPORT void jgraphics_setwindowrefreshperiod(double milliseconds);

/* ---- popup menus. Item ids are the caller's; 0 is "nothing chosen". */
typedef struct _jpopupmenu t_jpopupmenu;
/* text is valid only during the call. */
typedef void (*t_jpopupmenu_itemcallback)(void *userdata, const char *text, int itemid, int isactive,
                                          int isticked, int isseparator, void *itemcomponent);

KIVO_EXPORT t_jpopupmenu *jpopupmenu_create(void);
KIVO_EXPORT void jpopupmenu_destroy(t_jpopupmenu *menu);
KIVO_EXPORT void jpopupmenu_clear(t_jpopupmenu *menu);
KIVO_EXPORT void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, long margin, double fontsize);
KIVO_EXPORT double jpopupmenu_standardstyle_fontheight(double fontsize);
KIVO_EXPORT void jpopupmenu_setcolors(t_jpopupmenu *menu, t_jrgba text, t_jrgba bg, t_jrgba highlightedtext,
                                      t_jrgba highlightedbg);
KIVO_EXPORT void jpopupmenu_setfont(t_jpopupmenu *menu, t_jfont *font);
KIVO_EXPORT void jpopupmenu_setheadercolor(t_jpopupmenu *menu, t_jrgba *color);
KIVO_EXPORT void jpopupmenu_additem(t_jpopupmenu *menu, int itemid, const char *text, t_jrgba *textcolor,
                                    int checked, int disabled, t_jsurface *icon);
KIVO_EXPORT void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *text, t_jpopupmenu *submenu,
                                       int disabled);
KIVO_EXPORT void jpopupmenu_addseperator(t_jpopupmenu *menu);
KIVO_EXPORT void jpopupmenu_addheader(t_jpopupmenu *menu, const char *text);
KIVO_EXPORT void jpopupmenu_addownerdrawitem(t_jpopupmenu *menu, int itemid, t_object *owner);
KIVO_EXPORT void jpopupmenu_setitemcallback(t_jpopupmenu_itemcallback callback, void *userdata);

/* Each blocks until the menu closes; the chosen id, or 0. */
KIVO_EXPORT int jpopupmenu_popup(t_jpopupmenu *menu, t_pt screen, int defitemid);
KIVO_EXPORT int jpopupmenu_popup_belowrect(t_jpopupmenu *menu, t_rect screen, int defitemid);
KIVO_EXPORT int jpopupmenu_popup_nearbox(t_jpopupmenu *menu, t_object *box, t_object *view, int defitemid);
KIVO_EXPORT int jpopupmenu_popup_aboverect(t_jpopupmenu *menu, int defitemid, t_rect screen);
KIVO_EXPORT int jpopupmenu_popup_abovebox(t_jpopupmenu *menu, t_object *box, t_object *view, int offset,
                                          int defitemid);
KIVO_EXPORT int jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, t_pt screen, int defitemid, int compact);
KIVO_EXPORT void jpopupmenu_closeall(void);

/* ---- popup bubbles: a text beside a box in a patcher view, gone about
   1.75 s later unless the pointer rests on it. The handle is the caller's:
   popup_new makes it (empty), popup_free deletes its bubble at once and
   frees it. popup_show shows nothing for a null handle, box or view, or a
   view that has no canvas ("patchercomponent"); it reuses a bubble still
   shown and makes a new one once it has gone. */
KIVO_EXPORT void *popup_new(void);
KIVO_EXPORT void popup_show(void *handle, t_object *box, t_object *view, const char *text);
KIVO_EXPORT void popup_free(void *handle);

/* ---- the application's tooltip window. Tracking keeps a shown tooltip up
   while the pointer moves or clicks; starting and stopping hide it.
   Nothing happens without a display. The component is a UI-library
   component of the library's own that is a tooltip client. */
KIVO_EXPORT void patcherview_start_tooltip_tracking(void);
KIVO_EXPORT void patcherview_stop_tooltip_tracking(void);
KIVO_EXPORT void patcherview_set_tooltip_tracking(long on);
KIVO_EXPORT long patcherview_get_tooltip_tracking(void);
KIVO_EXPORT void patcherview_track_tooltip_for_component(void *component);

/* The edit command's standard command id ("cut", "copy", "paste",
   "selectall", "undo", "redo"), else 0. */
KIVO_EXPORT long jmenu_jucecommandid(t_symbol *command);

KIVO_END_C

#endif
