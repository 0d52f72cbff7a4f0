/*
 * The "menubar" object: a patch's own menu bar, described by a script of
 * messages ("about", "file", "edit", "menutitle", "item", "end"), installed
 * in every window's frame on "int" 1 and taken down on "int" 0. Items it
 * makes are commands aimed at "menubar", the symbol the one "mbreceiver"
 * is bound to; the receiver tells every installed menubar what was chosen.
 *
 * Invariants:
 * - "#X" names a menubar only between its creation (or its editor's
 *   parse) and "end"; freeing unbinds it when it still names the object.
 * - one standard bar at most is remembered for the process; it comes back
 *   when the last installed menubar is taken down.
 * - slot k (1-based) owns outlet k - 1; slots 1 to 4 are always
 *   initialised, script slots 5 and up only after "menutitle".
 * - item texts and titles are at most 255 bytes, cut at a character
 *   boundary.
 *
 * Bar: standard --"int" 1--> installed --"int" 0, "stop", "backtokivo",
 * freeing--> standard. Script: idle --"about"--> reading --"end"--> ended.
 * Main thread only (installing and restoring are deferred to it).
 */
#include "app/menubar_internal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/jmenu_internal.h"
#include "app/kivo_internal.h"
#include "kernel/classhelp.h"
#include "kivo/binbuf.h"
#include "kivo/jmenu.h"
#include "kivo/kivo.h"
#include "ui/jdialog.h"
#include "windows/windows_menubar.h"

namespace {

using kivo::classhelp::M;

// Symbol shorthand. Selectors are compared by pointer (s == MS("file")), which works because
// gensym returns the same symbol for the same text.
t_symbol *MS(const char *s) { return gensym(s); }

// Size of every object's slot array, whatever its menu count; mb_new clamps nmenus to between 4
// and this value.
constexpr long kMbSlots = 64;
// Byte limit for item texts, titles and the about text, applied by mb_cut_utf8.
constexpr size_t kMbTextMax = 255;

// One menu item as the script gave it. For example "item 5 3 Tools" becomes slot 4 and number 3.
struct MbItem {
    long slot;           // 0-based
    t_atom_long number;  // sent when chosen
    std::string text;
    char shortcut = 0;
    bool enabled = true;
    // Set for items added by "append". build_menu adds appended items again only in slots 4 and
    // up.
    bool appended = false;
    // Once made, the command is reused on later installs; add_live_item refreshes its label and
    // shortcut each time.
    t_jcommand *command = nullptr; // made on first installation; the menu system keeps it
};

// One menu. The slot's index is also the index of its outlet in mb_out, so slot 0 is the about
// outlet and slot 1 the File outlet.
struct MbSlot {
    std::vector<MbItem> items;
    t_symbol *title = nullptr;
    bool initialised = false;
    void *outlet = nullptr;
    // Emptied by remove_commands, which takes each of these commands out of the live menu.
    std::vector<t_jcommand *> commands; // put in the live menu by this object
    // Fixed names for File and Edit, set in mb_new and looked up by live_menu. Script slots get a
    // unique symbol at their first "menutitle", kept on later titles.
    t_symbol *menuname = nullptr;
    t_jmenu *menu = nullptr; // script menus: owned
};

// The object record. The C++ members are pointers, made with new in mb_new and deleted in mb_free;
// the record itself comes from object_alloc.
struct t_menubar {
    t_object ob;
    std::string *about;
    // Redirect numbers for New, Open and Save As. Nonzero sends the number out the File outlet
    // instead of running the standard command; 0 restores it.
    t_atom_long open, newitem, saveas;
    // Read at install to enable the "close" command, and saved as "#X closeitem" when nonzero.
    char closeitem;
    MbSlot *slots; // kMbSlots
    // Between 4 and kMbSlots; also the number of outlets.
    long nmenus;
    // Bit 1 disables "overdrive" and bit 2 disables "resume" while this bar is installed. Saved in
    // the "#N" header line.
    long flags;
    // Filled by add_live_item and cleared by mb_install and destroy_menus. mb_notify and
    // menubar_chooseitem read it.
    std::unordered_map<long, std::pair<long, size_t>> *installeditems; // menu item id -> (slot, index)
    // Rebuilt on every install from the interface dictionary's "menubar" entry; freed by the next
    // install or by mb_free.
    t_jmenubar *bar;
    // installed means the object is in s_installed. reading runs from "about" to "end", and ended
    // records that "end" closed a script. editing is set only while menubar_scripttext builds its
    // text.
    char installed, editing, reading, ended;
};

t_class *s_menubar_class = nullptr;
t_class *s_receiver_class = nullptr;
// The one "mbreceiver" instance, bound to the "menubar" symbol. Install attaches each menubar to
// it and restore detaches it.
t_object *s_receiver = nullptr;
void *s_remembered = nullptr; // the standard bar while a custom one is up
// Installed menubars in install order. The first one runs standard File commands (runs_standard).
std::vector<t_menubar *> s_installed;

// ---- texts

std::string mb_cut_utf8(std::string s) {
    // Texts within the limit come back unchanged.
    if (s.size() <= kMbTextMax) return s;
    // A byte of the form 10xxxxxx continues a UTF-8 character, so the cut moves back to the
    // character's lead byte. For example, a 2-byte character at bytes 254 and 255 gives s[255] as
    // a continuation byte, so n becomes 254 and the partial character is dropped.
    size_t n = kMbTextMax;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

// Joins the atoms into one text with atom_gettext. Gives an empty string on no atoms or on
// failure, then cuts to the byte limit.
std::string mb_join_atoms(long argc, t_atom *argv) {
    long size = 0;
    char *text = nullptr;
    std::string s;
    if (argc > 0 && argv && atom_gettext(argc, argv, &size, &text, 0) == 0 && text) s = text;
    if (text) sysmem_freeptr(text);
    return mb_cut_utf8(s);
}

// A leading "(" disables the item, and a trailing "/c" with a printable c makes c its shortcut.
// For example "(Save/s" gives a disabled item "Save" with shortcut 's'. A bare "/s" (size 2) stays
// as text.
MbItem mb_parse_item(long slot, t_atom_long number, long argc, t_atom *argv) {
    MbItem it;
    it.slot = slot;
    it.number = number;
    std::string t = mb_join_atoms(argc, argv);
    if (!t.empty() && t[0] == '(') {
        it.enabled = false;
        t.erase(0, 1);
    }
    if (t.size() > 2 && t[t.size() - 2] == '/' && std::isprint(static_cast<unsigned char>(t.back()))) {
        it.shortcut = t.back();
        t.resize(t.size() - 2);
    }
    it.text = t;
    return it;
}

// The reverse of mb_parse_item, so the saved and edited script gives back the same item: disabled
// "Save" with 's' becomes "(Save/s".
std::string item_script_text(const MbItem &it) {
    std::string s = it.enabled ? "" : "(";
    s += it.text;
    if (it.shortcut) {
        s += '/';
        s += it.shortcut;
    }
    return s;
}

// Only integer atoms count; a float item or menu number is refused.
bool mb_is_int(t_atom *a) { return a && atom_gettype(a) == AT_LONG; }

// ---- live menus

t_jmenu *live_menu(t_menubar *x, long slot) {
    MbSlot &s = x->slots[slot];
    if (slot == 1 || slot == 2) return s.menuname ? jmenu_lookup(s.menuname) : nullptr;
    return s.menu;
}

// The command list is emptied even when the live menu is gone.
void remove_commands(t_menubar *x, long slot) {
    MbSlot &s = x->slots[slot];
    if (t_jmenu *m = live_menu(x, slot))
        for (t_jcommand *c : s.commands) jmenu_clearcommands(m, c);
    s.commands.clear();
}

// Each command targets "menubar", so choosing the item reaches the receiver. The made item's id is
// mapped to (slot, index) so that mb_notify can find which item was chosen. If jmenu_add fails,
// nothing is recorded.
void add_live_item(t_menubar *x, long slot, size_t index, t_jmenu *menu) {
    MbItem &it = x->slots[slot].items[index];
    if (!it.command) {
        it.command = jcommand_new(symbol_unique(), gensym(it.text.c_str()), MS("menubar"), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                  nullptr);
        if (!it.command) return;
    }
    it.command->label = gensym(it.text.c_str());
    char shortcut[16] = "";
    // Builds the shortcut, for example 's' becomes "cmd s"; no shortcut passes an empty string.
    if (it.shortcut) std::snprintf(shortcut, sizeof shortcut, "cmd %c", it.shortcut);
    jcommand_setshortcut(it.command, shortcut);
    t_jmenuitem *made = jmenu_add(menu, it.command);
    if (!made) return;
    if (!it.enabled) jmenuitem_enable(made, 0);
    x->slots[slot].commands.push_back(it.command);
    (*x->installeditems)[made->id] = {slot, index};
}

// Old commands are removed first, so rebuilding on a later install does not add the items twice.
void build_menu(t_menubar *x, long slot) {
    t_jmenu *m = live_menu(x, slot);
    if (!m) return;
    remove_commands(x, slot);
    MbSlot &s = x->slots[slot];
    for (size_t i = 0; i < s.items.size(); ++i)
        if (!s.items[i].appended || slot >= 4) add_live_item(x, slot, i, m);
}

// Slots 0 to 3 keep their title and stay initialised. Script slots lose their menu, title and
// initialised mark. Every slot loses its items and commands.
void destroy_menus(t_menubar *x) {
    for (long k = 0; k < kMbSlots; ++k) {
        MbSlot &s = x->slots[k];
        // Commands can only be live in initialised slots; slots 0 to 3 always qualify.
        if (s.initialised) remove_commands(x, k);
        if (k >= 4) {
            if (s.menu) jmenu_free(s.menu);
            s.menu = nullptr;
            s.title = nullptr;
            s.initialised = false;
        }
        s.items.clear();
    }
    x->installeditems->clear();
}

// Resets only the four fixed slots and the File settings. Script slots keep whatever destroy_menus
// or mb_new left.
void reset_slots(t_menubar *x) {
    static const char *const kTitles[4] = {"Application", "File", "Edit", "Window"};
    for (long k = 0; k < 4; ++k) {
        x->slots[k].title = MS(kTitles[k]);
        x->slots[k].initialised = true;
    }
    *x->about = "About Kivo";
    x->open = x->newitem = x->saveas = 0;
    x->closeitem = 1;
}

// ---- installing and restoring

void mb_restore(t_menubar *x) {
    if (s_receiver) object_detach_byptr(x, s_receiver);
    if (!x->installed) return;
    x->installed = 0;
    std::erase(s_installed, x);
    if (!s_installed.empty() || !s_remembered) return;
    jmenu_command_enable(MS("overdrive"), 1);
    jmenu_command_enable(MS("resume"), 1);
    void *custom = sysmenu_getbar();
    sysmenu_setbar(s_remembered);
    if (custom && custom != s_remembered) sysmenu_destroybar(custom);
    s_remembered = nullptr;
    windows_menubar_changed();
}

// The standard bar is remembered only by the first install. While it is remembered, any other
// current bar is a custom one and is destroyed before the bar is cleared and rebuilt.
void mb_install(t_menubar *x) {
    if (!s_remembered) s_remembered = sysmenu_getbar();
    else if (void *other = sysmenu_getbar(); other && other != s_remembered) sysmenu_destroybar(other);
    sysmenu_clearbar();
    if (t_jcommand *about = jcommand_lookup(MS("customabout"))) {
        t_jcommand *standard = jcommand_lookup(MS("about"));
        // Script about text wins; with none, the custom about command takes the standard about
        // label.
        if (!x->about->empty()) about->label = gensym(x->about->c_str());
        else if (standard) about->label = standard->label;
    }
    if (x->bar) object_free(x->bar);
    x->bar = nullptr;
    t_object *bardict = nullptr;
    if (t_dictionary *ui = jmenu_interface_getdictionary())
        if (dictionary_getdictionary(ui, MS("menubar"), &bardict) == 0 && bardict)
            x->bar = jmenubar_fromdictionary(reinterpret_cast<t_dictionary *>(bardict), symbol_unique(),
                                             MS("menus_menubar"));
    x->installeditems->clear();
    // "close" is set only when the File menu exists.
    if (t_jmenu *file = live_menu(x, 1)) {
        jmenu_command_enable(MS("close"), x->closeitem ? 1 : 0);
        (void)file;
    }
    build_menu(x, 1);
    build_menu(x, 2);
    // Flag bit 1 turns "overdrive" off and bit 2 turns "resume" off; mb_restore turns both on
    // again.
    jmenu_command_enable(MS("overdrive"), (x->flags & 1) ? 0 : 1);
    jmenu_command_enable(MS("resume"), (x->flags & 2) ? 0 : 1);
    // Script menus go on the bar in slot order, after the dictionary's menus and before Window and
    // the help menu. Slots without a "menutitle" are skipped.
    for (long k = 4; k < x->nmenus; ++k) {
        if (!x->slots[k].initialised || !x->slots[k].menu) continue;
        build_menu(x, k);
        if (x->bar) jmenubar_addmenu(x->bar, x->slots[k].menu, 0);
    }
    if (x->bar) {
        if (t_jmenu *w = jmenu_lookup(MS("windowmenu"))) {
            jmenubar_addmenu(x->bar, w, 0);
            // "kivoinwmenu 0" asked for the Window menu without the console.
            if (kivo_nokivowindowmenu_get())
                if (t_jcommand *console = jcommand_lookup(MS("kivowindow"))) jmenu_clearcommands(w, console);
        }
        if (t_jmenu *h = jmenu_lookup(MS("customhelpmenu"))) jmenubar_addmenu(x->bar, h, 0);
        // The bar is new: the standard items' keys (Ctrl+S, Ctrl+C ...)
        // work in it only once they are defined again.
        for (long i = 0; i < static_cast<long>(linklist_getsize(x->bar->menus)); ++i)
            kivo::menus::jmenu_reapplyshortcuts(static_cast<t_jmenu *>(linklist_getindex(x->bar->menus, i)));
    }
    sysmenu_setbar(sysmenu_getbar());
    x->installed = 1;
    // Reinstalling keeps one entry per object, so notifications reach it once.
    if (std::find(s_installed.begin(), s_installed.end(), x) == s_installed.end()) s_installed.push_back(x);
    if (s_receiver) object_attach_byptr(x, s_receiver);
    windows_menubar_changed();
}

// Runs on the main thread. "backtokivo" calls it with no atoms, which counts as 0 and takes the
// bar down.
void deferred_int(t_menubar *x, t_symbol *, short argc, t_atom *argv) {
    const bool on = argc > 0 && atom_getlong(argv) != 0;
    if (on && !x->installed) mb_install(x);
    else if (!on && x->installed) mb_restore(x);
}

// ---- messages

bool need_reading(t_menubar *x, t_symbol *s) {
    if (x->reading) return true;
    object_error(&x->ob, "%s: not reading a script", s->name);
    return false;
}

// Installing and restoring are deferred; the number travels as the one atom.
void mb_int(t_menubar *x, t_atom_long n) {
    t_atom a;
    atom_setlong(&a, n);
    defer(x, reinterpret_cast<t_deferfn>(deferred_int), nullptr, 1, &a);
}

// Starts a script even when the arguments are bad; the about text then stays as it was. Bound to
// both "about" and "apple".
void mb_about(t_menubar *x, t_symbol *s, long argc, t_atom *argv) {
    x->reading = 1;
    if (argc < 1 || !argv) {
        object_error(&x->ob, "%s: bad or missing arguments", s->name);
        return;
    }
    *x->about = mb_join_atoms(argc, argv);
}

// "file N text" goes to slot 1 and "edit N text"; N is sent when the item is chosen.
void mb_fileedit(t_menubar *x, t_symbol *s, long argc, t_atom *argv) {
    if (!need_reading(x, s)) return;
    if (argc < 2 || !mb_is_int(argv)) {
        object_error(&x->ob, "%s: bad or missing arguments", s->name);
        return;
    }
    const long slot = s == MS("file") ? 1 : 2;
    x->slots[slot].items.push_back(mb_parse_item(slot, atom_getlong(argv), argc - 1, argv + 1));
}

// The menu index is 1-based, from 5 to nmenus. For example, with 6 menus "menutitle 6 Tools" fills
// slot 5. The menu is made once and only relabelled later.
void mb_menutitle(t_menubar *x, t_symbol *s, long argc, t_atom *argv) {
    if (!need_reading(x, s)) return;
    if (argc < 2 || !mb_is_int(argv)) {
        object_error(&x->ob, "%s: bad or missing arguments", s->name);
        return;
    }
    const t_atom_long m = atom_getlong(argv);
    if (m < 5) {
        object_error(&x->ob, "menutitle: index must be >= 5 (was %ld)", static_cast<long>(m));
        return;
    }
    if (m > x->nmenus) {
        object_error(&x->ob, "menutitle: index must be <= %ld (was %ld)", x->nmenus, static_cast<long>(m));
        return;
    }
    MbSlot &slot = x->slots[m - 1];
    slot.title = gensym(mb_join_atoms(argc - 1, argv + 1).c_str());
    slot.initialised = true;
    if (!slot.menuname) slot.menuname = symbol_unique();
    if (!slot.menu)
        slot.menu = jmenu_new(slot.menuname, slot.title, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                              nullptr);
    else
        slot.menu->label = slot.title;
}

// "item" and "append": menu index, item number, text. Answers the slot or
// -1 after posting the error.
long mb_item_args(t_menubar *x, const char *name, long argc, t_atom *argv, bool forappend) {
    if (argc < 3 || !argv || !(mb_is_int(argv) || mb_is_int(argv + 1))) {
        object_error(&x->ob, "%s: bad or missing arguments", name);
        return -1;
    }
    const t_atom_long m = atom_getlong(argv);
    if (m < 5 || m > x->nmenus) {
        if (forappend) object_error(&x->ob, "append: %d illegal as item number", static_cast<int>(m));
        else object_error(&x->ob, "item: %ld illegal as item number", static_cast<long>(m));
        return -1;
    }
    if (!x->slots[m - 1].initialised) {
        if (forappend) object_error(&x->ob, "append: menu %d not initialized", static_cast<int>(m));
        else object_error(&x->ob, "item: menu %ld not initialized with menutitle message", static_cast<long>(m));
        return -1;
    }
    return static_cast<long>(m - 1);
}

// Unlike "append", this is accepted only while a script is read.
void mb_item(t_menubar *x, t_symbol *s, long argc, t_atom *argv) {
    if (!need_reading(x, s)) return;
    const long slot = mb_item_args(x, "item", argc, argv, false);
    if (slot < 0) return;
    x->slots[slot].items.push_back(mb_parse_item(slot, atom_getlong(argv + 1), argc - 2, argv + 2));
}

// Works outside a script. When the bar is up, the new item goes straight into the live menu.
void mb_append(t_menubar *x, t_symbol *, long argc, t_atom *argv) {
    const long slot = mb_item_args(x, "append", argc, argv, true);
    if (slot < 0) return;
    MbItem it = mb_parse_item(slot, atom_getlong(argv + 1), argc - 2, argv + 2);
    it.appended = true;
    x->slots[slot].items.push_back(it);
    if (x->installed)
        if (t_jmenu *m = live_menu(x, slot)) add_live_item(x, slot, x->slots[slot].items.size() - 1, m);
}

// Menus 1 and 2 are found by name, and 5 to nmenus are script menus; menus 3, 4 and indexes out of
// range are ignored. Any selector other than check or mark enables or disables.
void mb_itemstate(t_menubar *x, t_symbol *s, t_atom_long m, t_atom_long i, t_atom_long flag) {
    t_jmenu *menu = nullptr;
    if (m == 1) menu = jmenu_lookup(MS("customfile"));
    else if (m == 2) menu = jmenu_lookup(MS("customedit"));
    else if (m >= 5 && m <= x->nmenus) menu = x->slots[m - 1].menu;
    if (!menu) return;
    if (s == MS("checkitem")) jmenu_checkitem(menu, static_cast<long>(i), static_cast<long>(flag));
    else if (s == MS("markitem")) jmenu_markitem(menu, static_cast<long>(i), static_cast<long>(flag));
    else jmenu_enableitem(menu, static_cast<long>(i), static_cast<long>(flag));
}

void mb_checkitem(t_menubar *x, t_atom_long m, t_atom_long i, t_atom_long f) { mb_itemstate(x, MS("checkitem"), m, i, f); }
void mb_markitem(t_menubar *x, t_atom_long m, t_atom_long i, t_atom_long f) { mb_itemstate(x, MS("markitem"), m, i, f); }
void mb_enableitem(t_menubar *x, t_atom_long m, t_atom_long i, t_atom_long f) { mb_itemstate(x, MS("enableitem"), m, i, f); }

void mb_open(t_menubar *x, t_atom_long n) { x->open = n; }
void mb_newitem(t_menubar *x, t_atom_long n) { x->newitem = n; }
void mb_saveas(t_menubar *x, t_atom_long n) { x->saveas = n; }
void mb_closeitem(t_menubar *x) { x->closeitem = 1; }

// Releases "#X" only if it still names this object, and marks the script ended only if one was
// being read.
void mb_end(t_menubar *x) {
    if (MS("#X")->thing == &x->ob) MS("#X")->thing = nullptr;
    if (x->reading) x->ended = 1;
    x->reading = 0;
}

void mb_stop(t_menubar *x) { mb_restore(x); }

// The outlet index is the 0-based slot. Indexes at or past nmenus are dropped.
void mb_out(t_menubar *x, long outlet, t_atom_long n) {
    if (outlet >= 0 && outlet < x->nmenus && x->slots[outlet].outlet)
        outlet_int(static_cast<t_outlet *>(x->slots[outlet].outlet), n);
}

// The menu's target window, or else the top window. A window answering "getassoc" hands over its
// associated object, which then gets the save message.
t_object *target_window_owner() {
    t_object *w = jmenu_gettargetwind();
    if (!w) w = interface_gettopwindow();
    if (w && zgetfn(w, MS("getassoc"))) return static_cast<t_object *>(object_method(w, MS("getassoc")));
    return w;
}

// The redirect number behind a File notification ("customnew" ...), or 0.
t_atom_long redirect_of(const t_menubar *x, t_symbol *msg) {
    if (msg == MS("customnew")) return x->newitem;
    if (msg == MS("customopen")) return x->open;
    if (msg == MS("customsave") || msg == MS("customsaveas")) return x->saveas;
    return 0;
}

// With several menubars up, the standard command runs once (through the
// first installed), and only when none of them takes it.
bool runs_standard(const t_menubar *x, t_symbol *msg) {
    // For example, with A installed before B and only B having "open 3", Open on A finds B's
    // redirect and returns false. B then sends 3, and the standard open does not run.
    if (s_installed.empty() || s_installed.front() != x) return false;
    for (const t_menubar *m : s_installed)
        if (redirect_of(m, msg)) return false;
    return true;
}

// data carries an integer in a pointer: an item id or the window menu index. Ids not in this
// object's map belong to another menubar and are ignored. Save sends saveas minus 1, so "saveas
// 10" gives 10 for Save As and 9 for Save.
void mb_notify(t_menubar *x, t_symbol *, t_symbol *msg, void *, void *data) {
    const auto n = static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(data));
    if (msg == MS("itemchosen")) {
        auto found = x->installeditems->find(static_cast<long>(n));
        if (found == x->installeditems->end()) return;
        const auto [slot, index] = found->second;
        if (!x->slots[slot].initialised || index >= x->slots[slot].items.size()) return;
        mb_out(x, slot, x->slots[slot].items[index].number);
    } else if (msg == MS("customabout")) {
        mb_out(x, 0, 1);
    } else if (msg == MS("customnew")) {
        if (x->newitem) mb_out(x, 1, x->newitem);
        else if (!runs_standard(x, msg)) return;
        else if (t_object *k = MS("kivo")->thing) object_method_typed(k, MS("newjpatcher"), 0, nullptr, nullptr);
    } else if (msg == MS("customopen")) {
        if (x->open) mb_out(x, 1, x->open);
        else if (!runs_standard(x, msg)) return;
        else if (t_object *k = MS("kivo")->thing) object_method_typed(k, MS("jopen"), 0, nullptr, nullptr);
    } else if (msg == MS("customsaveas")) {
        if (x->saveas) mb_out(x, 1, x->saveas);
        else if (!runs_standard(x, msg)) return;
        else if (t_object *o = target_window_owner()) object_method_typed(o, MS("windsaveas"), 0, nullptr, nullptr);
    } else if (msg == MS("customsave")) {
        if (x->saveas) mb_out(x, 1, x->saveas - 1);
        else if (!runs_standard(x, msg)) return;
        else if (t_object *o = target_window_owner()) object_method_typed(o, MS("windsave"), 0, nullptr, nullptr);
    } else if (msg == MS("backtokivo")) {
        // Deferred low with no atoms: deferred_int takes it as 0 and restores the bar.
        defer_low(x, reinterpret_cast<t_deferfn>(deferred_int), nullptr, 0, nullptr);
    } else if (msg == MS("windowmenuindex")) {
        // The Window menu index goes out the fourth outlet.
        mb_out(x, 3, n);
    }
}

// Writes the script as binbuf lines, each addressed to "#X". Item texts are parsed back into atoms
// so each word is its own atom. Order: about, redirects, closeitem, File, Edit, then each
// initialised script menu with its items.
void script_lines(t_menubar *x, t_binbuf *b, bool header) {
    auto line = [&](std::vector<t_atom> av) { binbuf_insert(b, nullptr, static_cast<short>(av.size()), av.data()); };
    auto sym_atom = [](const char *s) {
        t_atom a;
        atom_setsym(&a, gensym(s));
        return a;
    };
    auto long_atom = [](t_atom_long n) {
        t_atom a;
        atom_setlong(&a, n);
        return a;
    };
    auto text_atoms = [](const std::string &text, std::vector<t_atom> &av) {
        long ac = 0;
        t_atom *parsed = nullptr;
        if (!text.empty() && atom_setparse(&ac, &parsed, text.c_str()) == 0 && parsed) {
            av.insert(av.end(), parsed, parsed + ac);
            sysmem_freeptr(parsed);
        }
    };
    // Only the saved form has this line; its count and flags are the two arguments mb_new reads.
    if (header) line({sym_atom("#N"), sym_atom("menubar"), long_atom(x->nmenus), long_atom(x->flags)});
    std::vector<t_atom> about{sym_atom("#X"), sym_atom("about")};
    text_atoms(*x->about, about);
    line(about);
    if (x->open) line({sym_atom("#X"), sym_atom("open"), long_atom(x->open)});
    if (x->newitem) line({sym_atom("#X"), sym_atom("newitem"), long_atom(x->newitem)});
    if (x->saveas) line({sym_atom("#X"), sym_atom("saveas"), long_atom(x->saveas)});
    if (x->closeitem) line({sym_atom("#X"), sym_atom("closeitem")});
    for (long slot : {1L, 2L})
        for (const MbItem &it : x->slots[slot].items) {
            std::vector<t_atom> av{sym_atom("#X"), sym_atom(slot == 1 ? "file" : "edit"), long_atom(it.number)};
            text_atoms(item_script_text(it), av);
            line(av);
        }
    for (long k = 4; k < x->nmenus; ++k) {
        const MbSlot &s = x->slots[k];
        if (!s.initialised) continue;
        // Slot k is written as the 1-based index k + 1, which menutitle and item expect.
        std::vector<t_atom> title{sym_atom("#X"), sym_atom("menutitle"), long_atom(k + 1)};
        text_atoms(s.title ? s.title->name : "", title);
        line(title);
        for (const MbItem &it : s.items) {
            std::vector<t_atom> av{sym_atom("#X"), sym_atom("item"), long_atom(k + 1), long_atom(it.number)};
            text_atoms(item_script_text(it), av);
            line(av);
        }
    }
    line({sym_atom("#X"), sym_atom("end")});
}

void mb_save(t_menubar *x, t_binbuf *b) {
    if (b) script_lines(x, b, true);
}

// Opens the box editor on the script text. Cancelling (nonzero result) or getting no text leaves
// the object as it was; the edited text is freed after use.
void mb_dblclick(t_menubar *x) {
    std::string text = menubar_scripttext(&x->ob);
    t_object *box = nullptr;
    object_obex_lookup(&x->ob, MS("#B"), &box);
    char *edited = nullptr;
    if (jdialog_boxeditorwindow(box, nullptr, "menubar script", text.c_str(), 0, &edited) != 0 || !edited) return;
    menubar_setscript(&x->ob, edited);
    sysmem_freeptr(edited);
}

// msg 1 describes the inlet and msg 2 an outlet, whose index is the slot. An untitled slot falls
// back to its 1-based number.
void mb_assist(t_menubar *x, void *, long msg, long arg, char *dst) {
    if (msg == 1) {
        std::snprintf(dst, 256, "1 Enables Menus, 0 Disables Menus");
    } else if (msg == 2 && arg >= 0 && arg < x->nmenus) {
        if (t_symbol *t = x->slots[arg].title; t && t->name[0])
            std::snprintf(dst, 256, "%s Menu Item Index Chosen", t->name);
        else
            std::snprintf(dst, 256, "Menu %ld Item Index Chosen", arg + 1);
    }
}

// The first argument (int or float) is the menu count, 4 by default and clamped to 4..64. For
// example "menubar 100" gives 64 and "menubar 2" gives 4. The second argument is the flags.
void *mb_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_menubar *>(object_alloc(s_menubar_class));
    if (!x) return nullptr;
    long n = argc > 0 && argv && (atom_gettype(argv) == AT_LONG || atom_gettype(argv) == AT_FLOAT)
                 ? static_cast<long>(atom_getlong(argv))
                 : 4;
    x->nmenus = n < 4 ? 4 : n > kMbSlots ? kMbSlots : n;
    x->flags = argc > 1 ? static_cast<long>(atom_getlong(argv + 1)) : 0;
    x->about = new std::string();
    x->slots = new MbSlot[kMbSlots];
    x->installeditems = new std::unordered_map<long, std::pair<long, size_t>>();
    x->slots[1].menuname = MS("customfilemenu");
    x->slots[2].menuname = MS("customeditmenu");
    reset_slots(x);
    // Outlets are made from the last slot down to slot 0.
    for (long k = x->nmenus; --k >= 0;) x->slots[k].outlet = intout(x);
    // Legacy text addresses its "#X" lines to the newest menubar.
    MS("#X")->thing = &x->ob;
    return x;
}

// Releases "#X", takes the bar down and frees the script menus before the heap members go.
void mb_free(t_menubar *x) {
    if (MS("#X")->thing == &x->ob) MS("#X")->thing = nullptr;
    if (x->slots) {
        mb_restore(x);
        destroy_menus(x);
    }
    if (x->bar) object_free(x->bar);
    delete x->about;
    delete[] x->slots;
    delete x->installeditems;
}

// ---- the receiver

void rcv_notify_all(t_symbol *s, t_atom_long n) {
    // A notified menubar may take its bar down: walk a copy.
    std::vector<t_menubar *> all = s_installed;
    // Skips menubars that an earlier one's handling took out of the installed list.
    for (t_menubar *m : all)
        if (std::find(s_installed.begin(), s_installed.end(), m) != s_installed.end())
            mb_notify(m, nullptr, s, nullptr, reinterpret_cast<void *>(static_cast<t_ptr_int>(n)));
}

// The first atom is taken as a menu item id, as menubar_chooseitem passes it. Every installed
// menubar checks its own map.
void rcv_anything(t_object *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv) return;
    rcv_notify_all(MS("itemchosen"), atom_getlong(argv));
}

// Only "windowmenuindex" carries a number; the other notifications pass 0.
void rcv_named(t_object *, t_symbol *s, long argc, t_atom *argv) {
    if (argc < 1 || !argv) return;
    rcv_notify_all(s, s == MS("windowmenuindex") ? atom_getlong(argv) : 0);
}

} // namespace

// The editor's form of the script, without the "#N" header. Gives an empty string if the binbuf
// cannot be made.
std::string menubar_scripttext(t_object *o) {
    auto *x = reinterpret_cast<t_menubar *>(o);
    t_binbuf *b = binbuf_new();
    if (!b) return {};
    x->editing = 1;
    script_lines(x, b, false);
    x->editing = 0;
    std::string s;
    if (t_handle h = sysmem_newhandle(0)) {
        t_ptr_size size = 0;
        if (!binbuf_totext(b, h, &size) && *h) s.assign(*h, static_cast<size_t>(size));
        // The editor shows one message per line.
        std::replace(s.begin(), s.end(), '\r', '\n');
        sysmem_freehandle(h);
    }
    object_free(b);
    return s;
}

// Replaces the script. It takes the bar down, clears every menu, resets the fixed slots and points
// "#X" at this object so each line of the text reaches it. If the bar was up, it goes back up
// afterwards. Null text changes nothing.
void menubar_setscript(t_object *o, const char *text) {
    auto *x = reinterpret_cast<t_menubar *>(o);
    t_binbuf *b = binbuf_new();
    if (!b || !text) {
        if (b) object_free(b);
        return;
    }
    const bool was = x->installed;
    if (was) mb_restore(x);
    destroy_menus(x);
    reset_slots(x);
    x->reading = x->ended = 0;
    MS("#X")->thing = &x->ob;
    const size_t length = std::strlen(text);
    if (t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(length ? length : 1))) {
        std::memcpy(*h, text, length);
        binbuf_text(b, h, static_cast<t_ptr_size>(length));
        sysmem_freehandle(h);
    }
    // Every line names its receiver ("#X"), the first one too.
    binbuf_eval(b, 0, nullptr, nullptr);
    // "end" may already have released "#X"; it is cleared only if it still names this object.
    if (MS("#X")->thing == &x->ob) MS("#X")->thing = nullptr;
    object_free(b);
    if (was) mb_install(x);
}

// Runs once. It makes the receiver class and its single instance bound to "menubar", then the
// menubar class. The receiver takes item ids through "anything" and the named File notifications
// through rcv_named.
extern "C" void menubar_initclass(void) {
    if (s_menubar_class) return;
    t_class *r = class_new("mbreceiver", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    class_addmethod(r, M(rcv_anything), "anything", AT_GIMME, 0);
    for (const char *n : {"customabout", "customnew", "customopen", "customclose", "customsaveas", "customsave",
                          "backtokivo", "windowmenuindex"})
        class_addmethod(r, M(rcv_named), n, AT_GIMME, 0);
    class_register(MS("nobox"), r);
    s_receiver_class = r;
    s_receiver = static_cast<t_object *>(object_alloc(r));
    if (s_receiver) {
        object_register(MS("nobox"), symbol_unique(), s_receiver);
        MS("menubar")->thing = s_receiver;
    }
    t_class *c = class_new("menubar", M(mb_new), M(mb_free), sizeof(t_menubar), nullptr, AT_GIMME, 0);
    class_addmethod(c, M(mb_int), "int", AT_LONG, 0);
    class_addmethod(c, M(mb_about), "about", AT_GIMME, 0);
    class_addmethod(c, M(mb_about), "apple", AT_GIMME, 0);
    class_addmethod(c, M(mb_fileedit), "file", AT_GIMME, 0);
    class_addmethod(c, M(mb_fileedit), "edit", AT_GIMME, 0);
    class_addmethod(c, M(mb_menutitle), "menutitle", AT_GIMME, 0);
    class_addmethod(c, M(mb_item), "item", AT_GIMME, 0);
    class_addmethod(c, M(mb_append), "append", AT_GIMME, 0);
    class_addmethod(c, M(mb_checkitem), "checkitem", AT_LONG, AT_LONG, AT_LONG, 0);
    class_addmethod(c, M(mb_markitem), "markitem", AT_LONG, AT_LONG, AT_LONG, 0);
    class_addmethod(c, M(mb_enableitem), "enableitem", AT_LONG, AT_LONG, AT_LONG, 0);
    class_addmethod(c, M(mb_open), "open", AT_LONG, 0);
    class_addmethod(c, M(mb_newitem), "newitem", AT_LONG, 0);
    class_addmethod(c, M(mb_saveas), "saveas", AT_LONG, 0);
    class_addmethod(c, M(mb_closeitem), "closeitem", 0);
    class_addmethod(c, M(mb_end), "end", 0);
    class_addmethod(c, M(mb_stop), "stop", 0);
    class_addmethod(c, M(mb_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, M(mb_save), "save", AT_CANT, 0);
    class_addmethod(c, M(mb_notify), "notify", AT_CANT, 0);
    class_addmethod(c, M(mb_assist), "assist", AT_CANT, 0);
    class_register(MS("box"), c);
    s_menubar_class = c;
}

// Maps a standard File command to its custom notification when any installed menubar redirects it.
// For example "open" with one having "open 5" gives "customopen"; otherwise null.
t_symbol *menubar_redirect(t_symbol *command) {
    static const std::pair<const char *, const char *> kFileCommands[] = {
        {"newpatcher", "customnew"}, {"open", "customopen"}, {"save", "customsave"}, {"saveas", "customsaveas"}};
    if (!command || s_installed.empty()) return nullptr;
    for (const auto &[standard, custom] : kFileCommands) {
        if (command != MS(standard)) continue;
        for (const t_menubar *m : s_installed)
            if (redirect_of(m, MS(custom))) return MS(custom);
        return nullptr;
    }
    return nullptr;
}

long menubar_isinstalled(t_object *o) { return o ? reinterpret_cast<t_menubar *>(o)->installed : 0; }

// Installs or restores at once, unlike "int", which defers.
void menubar_setinstalled(t_object *o, long on) {
    auto *x = reinterpret_cast<t_menubar *>(o);
    if (!x) return;
    if (on && !x->installed) mb_install(x);
    else if (!on && x->installed) mb_restore(x);
}

// Acts as if the live item at a 0-based slot and item index were chosen. Nothing happens when that
// item is not in the installed map.
void menubar_chooseitem(t_object *o, long slot, long index) {
    auto *x = reinterpret_cast<t_menubar *>(o);
    if (!x || slot < 0 || slot >= kMbSlots) return;
    for (const auto &[id, where] : *x->installeditems)
        if (where.first == slot && where.second == static_cast<size_t>(index)) {
            t_atom a;
            atom_setlong(&a, id);
            rcv_anything(s_receiver, nullptr, 1, &a);
            return;
        }
}

// Labels of the menus on this object's bar, in bar order. Empty before the first install.
std::vector<std::string> menubar_barlabels(t_object *o) {
    auto *x = reinterpret_cast<t_menubar *>(o);
    std::vector<std::string> out;
    if (!x || !x->bar || !x->bar->menus) return out;
    for (long i = 0; i < static_cast<long>(linklist_getsize(x->bar->menus)); ++i)
        if (auto *m = static_cast<t_jmenu *>(linklist_getindex(x->bar->menus, i)); m && m->label)
            out.push_back(m->label->name);
    return out;
}
