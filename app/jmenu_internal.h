/*
 * Internals shared by the command and menu model, the menu nodes and the
 * menu-bar model.
 */
#ifndef KIVO_APP_JMENU_INTERNAL_H
#define KIVO_APP_JMENU_INTERNAL_H

#include <cstdint>
#include <string>

#include "kivo/jmenu.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"

namespace kivo::menus {

using kivo::classhelp::as_method;

// The object bound to a symbol, or null.
inline t_object *bound(t_symbol *s) { return s ? s->thing : nullptr; }

// 1-based position of the item in its menu's list, 0 when it is not there.
KIVO_INTERNAL long item_position(t_jmenu *menu, t_jmenuitem *item);

// A popup made by jpopupmenu_makefromjmenu answers an item of a menu by
// its position and an item of one of its submenus by this base plus the
// item's id; jmenu_processitem takes both. Positions stay far below it.
constexpr long kSubmenuItemIdBase = 0x1000000;

// The item of the menu or of its submenus, at any depth, whose id is `id`;
// null when none.
KIVO_INTERNAL t_jmenuitem *submenu_item_fromid(t_jmenu *menu, long id);

// The popup target while a popup is shown, else null.
KIVO_INTERNAL t_object *popup_target();

// Forgets every record read from a file: commands, menus, items, bar,
// toolbars, colours. Test fixtures call it to start from an empty model;
// records still pointed at by callers are leaked, not freed.
KIVO_INTERNAL void model_reset();

// The source of the top-level windows that windowlist_traverse visits:
// the window objects' count and the one at an index. Tests install fakes;
// null restores the window objects.
using WindowCountFn = long (*)();
using WindowAtFn = t_object *(*)(long);
KIVO_INTERNAL void windowlist_setsource(WindowCountFn count, WindowAtFn at);

// The texts of a node's items, for tests ("-" for a separator).
KIVO_INTERNAL long jm_childcount(t_jm *node);
KIVO_INTERNAL t_jm *jm_child(t_jm *node, long index);

// Key press defined for a command id: kind, key code and modifier flags of
// the UI library; false when none.
KIVO_INTERNAL bool keypress_for(long id, int *keycode, int *modifiers);

// For tests only: every popup menu shown by jm_popup (and so by
// jmenu_popup and jmenu_proxy_popup), once it is on screen, gets these key
// presses: 'd' down, 'u' up, 'r' return, 'e' escape. Null or "" removes
// the hook.
KIVO_INTERNAL void jm_popup_settestkeys(const char *keys);

// The items of a popup menu as text, one line each, for tests: "-" for a
// separator, "# text" for a header, else "id text", then " [x]" when
// checked and " (disabled)" when disabled; "> text" for a submenu followed
// by its own lines indented by two blanks.
KIVO_INTERNAL std::string jpopupmenu_describe(t_jpopupmenu *menu);

// The menu a node drops down as in a window's menu bar (the current
// model's key presses shown), as text, one line each: "-" for a separator,
// "# text" for a header, "> text" for a submenu followed by its own lines
// indented by two blanks, else the text, then " <key>" with the shortcut's
// description when it has one, " [x]" when checked and " (disabled)" when
// disabled. For tests.
KIVO_INTERNAL std::string jm_describe_barmenu(t_jm *node);

// The interface colour's on and off colours as the UI library's 32-bit
// ARGB values, through jcolor_getjucecolor(s); each stays unchanged where
// those leave the colour unchanged.
KIVO_INTERNAL void jcolor_getargb(t_symbol *name, uint32_t *on, uint32_t *onboth, uint32_t *offboth);

} // namespace kivo::menus

#endif
