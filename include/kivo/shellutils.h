/*
 * Small platform services of the application shell: a popup menu shown as
 * a context menu with a synchronous choice, the front-to-back order of the
 * application's windows, zoom and minimise-all, the live state of keys and
 * the mouse button, cursor and menu-bar visibility, the scroll-bar style,
 * the preferred language and first weekday, relaunching, the clipboard's
 * change count, a window's represented file, the system log and native
 * view handles.
 *
 * Native windows are named by their view handle (what jwind_getsyswind
 * answers). On X11 without a window manager there is no stacking order to
 * ask for, so the order is our own list, kept as windows come to the front,
 * go to the back, appear and disappear.
 *
 * Key codes: 55 command, 56 shift, 57 caps lock, 58 option, 59 control,
 * 47 period. Every key reads 0 without a display. Main thread only.
 */
#ifndef KIVO_SHELLUTILS_H
#define KIVO_SHELLUTILS_H

#include "kivo/export.h"

KIVO_BEGIN_C

/* ---- popup menus: `juce_menu` is a juce::PopupMenu *, the native menu an
   opaque copy of it, freed with cocoa_utils_release. */
KIVO_EXPORT void *cocoa_utils_convert_juce_to_nsmenu(void *juce_menu);
/* Shows the menu and waits for the choice: the chosen item's position in
   its own menu and its id, both 0 when nothing was chosen. */
KIVO_EXPORT void cocoa_utils_popup(void *menu, void *view, long ignored1, long ignored2, long *index,
                                   long *command, long ignored3);
KIVO_EXPORT void cocoa_utils_updatewindowsmenu(void);

/* ---- window order (view handles) */
KIVO_EXPORT void *cocoa_utils_topwindow(void);
KIVO_EXPORT void *cocoa_utils_bottomwindow(void);
KIVO_EXPORT void *cocoa_utils_nextwindow(void *view);
KIVO_EXPORT void *cocoa_utils_prevwindow(void *view);
KIVO_EXPORT void cocoa_utils_zoom(void *view);
KIVO_EXPORT void cocoa_utils_miniaturizeall(void);

/* ---- keys and the mouse */
KIVO_EXPORT long cocoa_utils_optiondown(void);
KIVO_EXPORT long cocoa_utils_shiftdown(void);
KIVO_EXPORT long cocoa_utils_cmddown(void);
KIVO_EXPORT long cocoa_utils_alphalockdown(void);
KIVO_EXPORT long cocoa_utils_ctrldown(void);
KIVO_EXPORT long cocoa_utils_keydown(unsigned short keycode);
KIVO_EXPORT long cocoa_utils_leftmousebuttondown(void);
KIVO_EXPORT void cocoa_utils_hidecursor(void);
KIVO_EXPORT void cocoa_utils_showcursor(void);

/* ---- system */
KIVO_EXPORT void cocoa_utils_showmenubar(long flag);
KIVO_EXPORT long cocoa_utils_getscrollbarpreference(void);
KIVO_EXPORT void cocoa_utils_getpreferredlanguage(char **code, char **name);
KIVO_EXPORT void cocoa_utils_getnameforlanguagecode(const char *code, char **name);
KIVO_EXPORT long cocoa_utils_getfirstweekday(void);
KIVO_EXPORT long cocoa_utils_relaunchkivo(void);
KIVO_EXPORT unsigned long cocoa_utils_pasteboardchangenumber(void);
KIVO_EXPORT void cocoa_utils_setproxyicon(void *view, const char *path);
KIVO_EXPORT void cocoa_utils_outputdebugstring(const char *text);
KIVO_EXPORT long cocoa_utils_runninglion(void);
KIVO_EXPORT void *cocoa_utils_new_autoreleased_nsview(void);
KIVO_EXPORT void cocoa_utils_retain(void *view);
KIVO_EXPORT void cocoa_utils_release(void *view);
KIVO_EXPORT void cocoa_utils_editmenustatus(void);

KIVO_END_C

#endif
