/*
 * The shell's small platform services (include/kivo/shellutils.h) on X11.
 *
 * - Popup menus are the UI library's, shown modally; the "native" menu is a
 *   cleaned copy of the popup menu.
 * - The window order is our own front-to-back list: X without a window
 *   manager keeps no order we could ask for.
 * - Keys and the mouse button come from the X server (all up headless).
 * - Things X has no notion of (menu-bar hiding, the Window menu
 *   placeholder, proxy icons, the user-interface version) do nothing.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/keysym.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows/jwind_internal.h"
#include "windows/shellutils_internal.h"
#include "windows/windows_hooks.h"
#include "files/loading_internal.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/shellutils.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/x11keys.h"

namespace {

// Changed only by the windoworder_ functions; entries are plain pointers, so a component must be
// taken out with windoworder_remove before it is deleted.
std::vector<juce::Component *> s_order; // front first

// Handles that this file hands out (empty views and menus), counted; any
// other handle given to retain or release (a real window's) is left alone.
struct Handle {
    // The virtual destructor lets cocoa_utils_release delete a MenuHandle through a Handle pointer
    // and lets the popup tell menu handles from plain view handles by dynamic_cast.
    virtual ~Handle() = default;
    // A new handle starts with one reference, held by whoever received it.
    long refs = 1;
};
struct MenuHandle : Handle {
    juce::PopupMenu menu;
};
// Every handle created here and not yet deleted.
std::vector<Handle *> s_handles;

Handle *handle_lookup(void *p) {
    // Compares addresses only, so a pointer this file did not create is never dereferenced.
    auto it = std::find(s_handles.begin(), s_handles.end(), static_cast<Handle *>(p));
    return it == s_handles.end() ? nullptr : *it;
}

void *handle_of(juce::Component *c) {
    auto *peer = c ? c->getPeer() : nullptr;
    // Null for no component or for a component without a peer, so the order queries below can
    // return null for a listed window that is not on the desktop.
    return peer ? peer->getNativeHandle() : nullptr;
}

long find_view(void *view) {
    if (!view) return -1;
    for (size_t i = 0; i < s_order.size(); ++i)
        if (handle_of(s_order[i]) == view) return static_cast<long>(i);
    return -1;
}

// ---- popup menus

juce::PopupMenu convert(const juce::PopupMenu &in) {
    juce::PopupMenu out;
    for (juce::PopupMenu::MenuItemIterator it(in); it.next();) {
        const auto &item = it.getItem();
        // Each label is cut at an "<end>" marker by shellutils_menutext.
        const juce::String text(kivo::app::shellutils_menutext(item.text.toStdString()));
        if (item.isSeparator) {
            out.addSeparator();
        } else if (item.isSectionHeader) {
            out.addSectionHeader(text);
        } else if (item.subMenu) {
            // Submenus are converted recursively and keep their item id, enabled state and the
            // absence of an image.
            out.addSubMenu(text, convert(*item.subMenu), item.isEnabled, nullptr, false, item.itemID);
        } else {
            // Only the label, id, enabled and ticked state are carried over; every other property
            // of the item is left behind.
            juce::PopupMenu::Item copy(text);
            copy.itemID = item.itemID;
            copy.isEnabled = item.isEnabled;
            copy.isTicked = item.isTicked;
            out.addItem(copy);
        }
    }
    return out;
}

// The position of the item with `id` within its own menu, or -1.
long position_of(const juce::PopupMenu &menu, int id) {
    // The index counts every item at this level, separators and headers included.
    long index = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next(); ++index) {
        const auto &item = it.getItem();
        if (item.subMenu) {
            // A match inside a submenu returns its position within that submenu: id 7 as the
            // second item of a submenu gives 1, whatever the submenu's own position.
            const long inner = position_of(*item.subMenu, id);
            if (inner >= 0) return inner;
        } else if (!item.isSeparator && item.itemID == id) {
            return index;
        }
    }
    return -1;
}

bool display_ok() {
    const char *d = std::getenv("DISPLAY");
    // Requires a non-empty DISPLAY and an existing message manager; it never creates one.
    return d && *d && juce::MessageManager::getInstanceWithoutCreating();
}

// Reports 1 only when both modifiers are held, which on X means Control and Shift.
long probe_command_shift() { return cocoa_utils_cmddown() && cocoa_utils_shiftdown() ? 1 : 0; }

// Nesting count of hide calls: the cursor hides on the first and returns only when every hide has
// been matched by a show.
int s_cursor_hides = 0;

} // namespace


namespace kivo::app {

std::string shellutils_menutext(const std::string &text) {
    std::string lower(text);
    // The lower-cased copy is used only to find the marker, so "Open<END>x" gives "Open", keeping
    // the original case up to the marker.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto at = lower.find("<end>");
    return at == std::string::npos ? text : text.substr(0, at);
}

void windoworder_tofront(juce::Component *c) {
    if (!c) return;
    // Removing first keeps each component in the list at most once.
    windoworder_remove(c);
    s_order.insert(s_order.begin(), c);
}

void windoworder_toback(juce::Component *c) {
    if (!c) return;
    windoworder_remove(c);
    s_order.push_back(c);
}

void windoworder_behind(juce::Component *c, juce::Component *other) {
    if (!c || !other || c == other) return;
    windoworder_remove(c);
    auto it = std::find(s_order.begin(), s_order.end(), other);
    // When other is not in the list, c goes to the back.
    if (it == s_order.end())
        s_order.push_back(c);
    else
        s_order.insert(it + 1, c);
}

// The erase-remove pair drops every occurrence; a component that is not listed leaves the list
// unchanged.
void windoworder_remove(juce::Component *c) { s_order.erase(std::remove(s_order.begin(), s_order.end(), c), s_order.end()); }

const std::vector<juce::Component *> &windoworder_list() { return s_order; }

void shellutils_install_modifierprobe() { loadbang_setmodifierprobe(&probe_command_shift); }

} // namespace kivo::app

extern "C" {

void *cocoa_utils_convert_juce_to_nsmenu(void *juce_menu) {
    if (!juce_menu) return nullptr;
    auto *h = new MenuHandle;
    // The menu is converted now, so later changes to the source menu do not reach this handle.
    h->menu = convert(*static_cast<juce::PopupMenu *>(juce_menu));
    s_handles.push_back(h);
    return h;
}

void cocoa_utils_popup(void *menu, void *, long, long, long *index, long *command, long) {
    long chosenIndex = 0, chosenCommand = 0;
    // Handles that are unknown or are plain views, or a missing display, leave both outputs at 0.
    auto *h = dynamic_cast<MenuHandle *>(handle_lookup(menu));
    if (h && display_ok()) {
        auto *m = &h->menu;
        // The switch is on only while the modal menu runs, and showMenu blocks until it closes.
        KivoDesktopSwitches::setInsideNativePopupMenu(true);
        const int id = m->showMenu(juce::PopupMenu::Options().withMousePosition());
        KivoDesktopSwitches::setInsideNativePopupMenu(false);
        // An id of 0 means the menu was dismissed without a choice.
        if (id != 0) {
            chosenCommand = id;
            // Clamped so that a -1 from position_of reports index 0.
            chosenIndex = std::max(0L, position_of(*m, id));
        }
    }
    if (index) *index = chosenIndex;
    if (command) *command = chosenCommand;
}

void cocoa_utils_updatewindowsmenu(void) {}

void *cocoa_utils_topwindow(void) { return s_order.empty() ? nullptr : handle_of(s_order.front()); }

void *cocoa_utils_bottomwindow(void) { return s_order.empty() ? nullptr : handle_of(s_order.back()); }

void *cocoa_utils_nextwindow(void *view) {
    const long i = find_view(view);
    // The back window has no next one and gives null.
    if (i < 0 || i + 1 >= static_cast<long>(s_order.size())) return nullptr;
    return handle_of(s_order[static_cast<size_t>(i + 1)]);
}

void *cocoa_utils_prevwindow(void *view) {
    const long i = find_view(view);
    if (i < 0) return nullptr;
    // Unlike next, previous wraps: the front window's previous is the back window.
    return handle_of(i == 0 ? s_order.back() : s_order[static_cast<size_t>(i - 1)]);
}

void cocoa_utils_zoom(void *view) {
    const long i = find_view(view);
    if (i < 0) return;
    // Toggles full screen only for resizable windows; any other listed component is left alone.
    if (auto *w = dynamic_cast<juce::ResizableWindow *>(s_order[static_cast<size_t>(i)]))
        w->setFullScreen(!w->isFullScreen());
}

void cocoa_utils_miniaturizeall(void) {
    for (auto *c : s_order)
        if (auto *w = dynamic_cast<juce::ResizableWindow *>(c)) w->setMinimised(true);
}

long cocoa_utils_optiondown(void) { return (kivo::platform::x11_modifiers() & kivo::platform::X11_ALT) ? 1 : 0; }
long cocoa_utils_shiftdown(void) { return (kivo::platform::x11_modifiers() & kivo::platform::X11_SHIFT) ? 1 : 0; }
// The command modifier is read from Control on X, and the ctrl query below reads Super.
long cocoa_utils_cmddown(void) { return (kivo::platform::x11_modifiers() & kivo::platform::X11_CONTROL) ? 1 : 0; }
long cocoa_utils_alphalockdown(void) {
    return (kivo::platform::x11_modifiers() & kivo::platform::X11_CAPSLOCK) ? 1 : 0;
}
long cocoa_utils_ctrldown(void) { return (kivo::platform::x11_modifiers() & kivo::platform::X11_SUPER) ? 1 : 0; }

// Each code is answered by the modifier or keysym beside it; any other code reports 0, as does
// everything when headless.
long cocoa_utils_keydown(unsigned short keycode) {
    switch (keycode) {
    case 55: return cocoa_utils_cmddown();
    case 56: return cocoa_utils_shiftdown();
    case 57: return cocoa_utils_alphalockdown();
    case 58: return cocoa_utils_optiondown();
    case 59: return cocoa_utils_ctrldown();
    case 47: return kivo::platform::x11_keysym_down(XK_period) ? 1 : 0;
    case 53: return kivo::platform::x11_keysym_down(XK_Escape) ? 1 : 0;
    case 49: return kivo::platform::x11_keysym_down(XK_space) ? 1 : 0;
    case 36: return kivo::platform::x11_keysym_down(XK_Return) ? 1 : 0;
    case 48: return kivo::platform::x11_keysym_down(XK_Tab) ? 1 : 0;
    default: return 0;
    }
}

long cocoa_utils_leftmousebuttondown(void) {
    return (kivo::platform::x11_modifiers() & kivo::platform::X11_BUTTON1) ? 1 : 0;
}

void cocoa_utils_hidecursor(void) {
    // Only the first of nested hides acts.
    if (++s_cursor_hides == 1 && display_ok())
        juce::Desktop::getInstance().getMainMouseSource().showMouseCursor(juce::MouseCursor::NoCursor);
}

void cocoa_utils_showcursor(void) {
    // A show with no hide pending is ignored, so the count never goes negative.
    if (s_cursor_hides > 0 && --s_cursor_hides == 0 && display_ok())
        juce::Desktop::getInstance().getMainMouseSource().revealCursor();
}

void cocoa_utils_showmenubar(long) {}

long cocoa_utils_getscrollbarpreference(void) { return 1; }

void cocoa_utils_getnameforlanguagecode(const char *code, char **name) {
    static const struct {
        const char *code, *name;
    } names[] = {{"en", "English"}, {"fr", "French"},  {"de", "German"},   {"es", "Spanish"},
                 {"it", "Italian"}, {"ja", "Japanese"}, {"zh", "Chinese"}, {"ko", "Korean"},
                 {"pt", "Portuguese"}, {"nl", "Dutch"}, {"sv", "Swedish"}, {"ru", "Russian"}};
    if (!name) return;
    // An unknown code yields the code itself as the name, and a null code yields an empty string.
    const char *found = code ? code : "";
    for (const auto &n : names)
        if (code && std::strncmp(code, n.code, 2) == 0) found = n.name;
    const size_t len = std::strlen(found);
    *name = static_cast<char *>(sysmem_newptrclear(static_cast<t_ptr_size>(len + 1)));
    if (*name) std::memcpy(*name, found, len);
}

void cocoa_utils_getpreferredlanguage(char **code, char **name) {
    // The first of LANGUAGE's list, else the language of the locale.
    std::string lang;
    // The first variable that is set and non-empty wins, even if a later one names another
    // language.
    for (const char *var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *v = std::getenv(var);
        if (v && *v) {
            lang = v;
            break;
        }
    }
    // Keeps what precedes the first separator: "fr_FR.UTF-8" gives "fr" and "de:en" gives "de".
    lang = lang.substr(0, lang.find_first_of(":_.@"));
    if (lang.empty() || lang == "C" || lang == "POSIX") lang = "en";
    if (code) {
        *code = static_cast<char *>(sysmem_newptrclear(static_cast<t_ptr_size>(lang.size() + 1)));
        if (*code) std::memcpy(*code, lang.data(), lang.size());
    }
    cocoa_utils_getnameforlanguagecode(lang.c_str(), name);
}

long cocoa_utils_getfirstweekday(void) {
    // glibc gives the first weekday as the first byte of the returned string, counting from 1;
    // anything outside 1 to 7 falls back to 1.
    const int day = static_cast<unsigned char>(*nl_langinfo(_NL_TIME_FIRST_WEEKDAY));
    return day >= 1 && day <= 7 ? day : 1;
}

long cocoa_utils_relaunchkivo(void) {
    // The helper "relaunch" ships beside the executable.
    const std::string exe = kivo::platform::process_exe_path(getpid());
    if (exe.empty()) return -1;
    const std::string folder = exe.substr(0, exe.find_last_of('/'));
    const std::string helper = folder + "/relaunch";
    // Fails with -1 when the helper is missing or not executable.
    if (access(helper.c_str(), X_OK) != 0) return -1;
    int err = 0;
    // The helper receives its own path, the executable's path and this process's id; quit is sent
    // to the object bound to "kivo", if any, only after the spawn succeeds.
    if (!kivo::platform::process_spawn(helper, {helper, exe, std::to_string(getpid())}, &err)) return -1;
    if (t_object *app = gensym("kivo")->thing) object_method(app, gensym("quit"));
    return 0;
}

unsigned long cocoa_utils_pasteboardchangenumber(void) {
    // Returns 0 when no clipboard hook is installed.
    return g_windows_hooks.clipboard_changenumber ? static_cast<unsigned long>(g_windows_hooks.clipboard_changenumber()) : 0;
}

void cocoa_utils_setproxyicon(void *, const char *) {}

void cocoa_utils_outputdebugstring(const char *text) { kivo::platform::syslog_write(text ? text : ""); }

long cocoa_utils_runninglion(void) { return 0; }

// A view handle that nothing draws.
void *cocoa_utils_new_autoreleased_nsview(void) {
    auto *h = new Handle;
    s_handles.push_back(h);
    return h;
}
void cocoa_utils_retain(void *view) {
    if (Handle *h = handle_lookup(view)) ++h->refs;
}
void cocoa_utils_release(void *view) {
    Handle *h = handle_lookup(view);
    // Handles not created here, such as real window handles, are ignored; a counted handle is
    // deleted when its last reference goes.
    if (!h || --h->refs > 0) return;
    s_handles.erase(std::find(s_handles.begin(), s_handles.end(), h));
    delete h;
}

void cocoa_utils_editmenustatus(void) {
    // Posts the native-dialog switch as 1 or 0 to the console.
    post("menu mode %d", KivoDesktopSwitches::get().getNativeDialog() ? 1 : 0);
}

} // extern "C"
