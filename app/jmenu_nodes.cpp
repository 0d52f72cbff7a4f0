/*
 * Menu nodes (`t_jm`), the flat system-menu layer over them, the one
 * menu-bar model that turns them into the UI library's menus and key
 * presses, the update pass before a menu is shown, and the Window menu.
 * Main thread only.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/headless_internal.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "app/jmenu_internal.h"
#include "windows/kivomenumodel.h"
#include "graphics/jgraphics_internal.h"
#include "prefs/translation.h"
#include "kivo/jwind.h"

// Window objects belong to the window layer; see pending_windows.cpp.
extern "C" {
// Declared with C linkage here and called once interface_listwindows has rebuilt the Window menu's
// entries.
void cocoa_utils_updatewindowsmenu(void);
}

namespace {

// Class for menu nodes, created by the first make_node and registered under nobox; its free method
// frees a node's children.
t_class *s_jm_class = nullptr;
// Class for Window-menu records, created by the first windowitem_new; it is given no free method
// of its own.
t_class *s_windowitem_class = nullptr;
// Created on demand by jm_new and jm_insertmenu. It receives inserted menus and shortcuts, and
// popups, jmenu_keypress and keypress_for all consult it. The model's destructor clears it when
// that model goes.
KivoMenuModel *s_current = nullptr;   // the current model
// Set by jm_setbar, and jm_getbar prefers it over s_current. jm_destroybar, jm_shutdown and the
// model's destructor clear it so it never points at a deleted model.
KivoMenuModel *s_installed = nullptr; // the model windows show as their bar
// Next id for plain items with no command id. build hands one out and increments it for each such
// item, so ids keep rising across rebuilds: 3000, 3001, and so on.
int s_zeroid = 3000;
// While set, interface_setmenus_forwindow skips the window logic and only applies the defaults
// plus the six edit commands.
bool s_editoverride = false;
// One flag per snippet context menu in interface_update_enuerated_menus. Each paste command is
// invalidated only on its menu's first update, until interface_clear_snippetflags resets all
// three.
bool s_snippetflags[3] = {false, false, false};
// Records of listed, visible windows. interface_listwindows rebuilds it and interface_addwindow
// appends to it; it owns the records it holds.
t_linklist *s_windowlist = nullptr;
// Window source set by windowlist_setsource; while null, windowlist_traverse falls back to
// jwind_getcount and jwind_getat.
kivo::menus::WindowCountFn s_countfn = nullptr;
kivo::menus::WindowAtFn s_atfn = nullptr;

using kivo::classhelp::sym;

// Test hook: keys typed into every popup once it is on screen.
std::string s_popup_testkeys;

// Types the test keys into the popup as the user would from the keyboard,
// as soon as it is the modal component on screen: first from a call queued
// before the menu's own loop starts, so that the keys arrive before the
// menu's focus check (which, on X without a window manager, may dismiss a
// menu that no focus event has reached yet), else from a timer.
class PopupKeyFeeder : public juce::Timer, public std::enable_shared_from_this<PopupKeyFeeder> {
public:
    explicit PopupKeyFeeder(std::string keys) : keys_(std::move(keys)) {}
    // Stopping the timer here keeps it from firing into a freed feeder; jm_popup drops its pointer
    // as soon as the menu closes.
    ~PopupKeyFeeder() override { stopTimer(); }

    // Starts both paths at once: a 10 ms timer and a queued call. The queued call holds only a
    // weak pointer, so it does nothing if jm_popup has already dropped the feeder.
    void start() {
        startTimer(10);
        std::weak_ptr<PopupKeyFeeder> weak = shared_from_this();
        juce::MessageManager::callAsync([weak] {
            if (auto self = weak.lock()) self->timerCallback();
        });
    }

private:
    // Acts at most once. It returns early until a modal component is showing with a peer, then
    // sets done_ and stops the timer, so whichever path fires later finds nothing to do.
    void timerCallback() override {
        if (done_) return;
        juce::Component *menu = juce::Component::getCurrentlyModalComponent();
        if (!menu || !menu->isShowing() || !menu->getPeer()) return;
        done_ = true;
        stopTimer();
        // The modal component is read again for each key, since Return or Escape may close the
        // menu; typing stops once none is left. Characters other than d, u, r and e are skipped.
        for (char k : keys_) {
            juce::Component::SafePointer<juce::Component> target(juce::Component::getCurrentlyModalComponent());
            if (!target) break;
            int code = 0;
            switch (k) {
            case 'd': code = juce::KeyPress::downKey; break;
            case 'u': code = juce::KeyPress::upKey; break;
            case 'r': code = juce::KeyPress::returnKey; break;
            case 'e': code = juce::KeyPress::escapeKey; break;
            default: continue;
            }
            // The key goes straight to the component's keyPressed as a keyboard press would. E.g.
            // "ddr" moves down twice and chooses that item.
            target->keyPressed(juce::KeyPress(code));
        }
    }
    std::string keys_;
    bool done_ = false;
};

// Constructs nothing: nodes come from object_alloc in make_node, and this only fills the new slot
// given to class_new.
void *jm_new_method() { return nullptr; }

// Frees the direct children, each of which frees its own children in turn, then the list itself. A
// node reached only through a child's submenu pointer is not freed here.
void jm_free_method(t_jm *x) {
    if (!x->children) return;
    const long n = static_cast<long>(linklist_getsize(x->children));
    for (long i = 0; i < n; ++i) object_free(linklist_getindex(x->children, i));
    linklist_chuck(x->children);
    x->children = nullptr;
}

// Positions are 1-based: index 1 is the child at list index 0. A null node, a node without a list,
// or an index outside 1..size answers null, and every index-taking accessor ignores such positions
// through this.
t_jm *child(t_jm *node, long index) {
    if (!node || !node->children || index < 1 || index > linklist_getsize(node->children)) return nullptr;
    return static_cast<t_jm *>(linklist_getindex(node->children, index - 1));
}

// Every node starts enabled, with an empty child list and its text interned as a symbol; null text
// becomes the empty symbol. Fields not set here keep whatever object_alloc leaves in them.
t_jm *make_node(const char *text) {
    if (!s_jm_class) {
        s_jm_class = class_new("_jm", kivo::menus::as_method(jm_new_method), kivo::menus::as_method(jm_free_method),
                               sizeof(t_jm), nullptr, 0);
        class_register(sym("nobox"), s_jm_class);
    }
    auto *n = static_cast<t_jm *>(object_alloc(s_jm_class));
    if (!n) return nullptr;
    n->children = linklist_new();
    n->text = sym(text ? text : "");
    n->enabled = 1;
    return n;
}

// The application object bound to the name kivo, or null when none is bound; the helpers below
// treat null as nothing to consult.
t_object *kivo_object() { return kivo::menus::bound(sym("kivo")); }

// True only for objects whose class name is menu. A node's reference is checked this way before it
// is cast to t_jmenu.
bool is_menu(void *p) { return p && object_classname(p) == sym("menu"); }

// The update pass: the application object's "updatemenu" when it has one,
// else the same steps here.
void run_update_pass(t_jm *node) {
    // When the application object answers updatemenu, it alone runs the pass. Otherwise the
    // enumerated menus are refreshed first, and then the commands are set for the top window.
    t_object *k = kivo_object();
    if (k && zgetfn(k, sym("updatemenu"))) {
        object_method(k, sym("updatemenu"), node);
        return;
    }
    if (node && is_menu(node->reference)) interface_update_enuerated_menus(static_cast<t_jmenu *>(node->reference));
    interface_setmenus_forwindow(interface_gettopwindow(), node);
}

// The id of the placeholder a menu with nothing in it shows; never chosen,
// as the item is disabled.
constexpr int kEmptyMenuItemId = 0x7ffffff0;

// Turns a node tree into a PopupMenu recursively: a submenu becomes a nested menu, the separator
// and header flags become a separator and a section header, and anything else becomes a plain
// item. Shortcut text appears only in bar menus (popupmode false) built with a model.
juce::PopupMenu build(t_jm *node, KivoMenuModel *model, bool popupmode) {
    juce::PopupMenu menu;
    bool anyItem = false;
    if (node && node->children) {
        const long n = static_cast<long>(linklist_getsize(node->children));
        for (long i = 1; i <= n; ++i) {
            t_jm *c = child(node, i);
            const juce::String text = juce::String::fromUTF8(c->text ? c->text->name : "");
            if (c->submenu) {
                menu.addSubMenu(text, build(c->submenu, model, popupmode), c->enabled != 0, nullptr, c->checked != 0);
                anyItem = true;
            } else if (c->separator) {
                // A separator does not set anyItem, and neither does a header, so a menu holding
                // only these still gets the disabled placeholder.
                menu.addSeparator();
            } else if (c->header) {
                menu.addSectionHeader(text);
            } else {
                // A plain item that shows its key press: the bar's own key
                // handling (jmenu_keypress) runs the command, so the item
                // needs no command manager, which would drop every item whose
                // command it has not registered.
                juce::PopupMenu::Item item(text);
                // An item with a command id reports that id when chosen; others take a fresh id
                // from s_zeroid. E.g. two such items in one build get 3000 and 3001, and the next
                // build continues from 3002.
                item.itemID = c->cmdid ? static_cast<int>(c->cmdid) : s_zeroid++;
                item.isEnabled = c->enabled != 0;
                item.isTicked = c->checked != 0;
                if (model && !popupmode)
                    if (const juce::KeyPress *k = model->keyPressFor(c->cmdid))
                        item.shortcutKeyDescription = k->getTextDescriptionWithIcons();
                menu.addItem(std::move(item));
                anyItem = true;
            }
        }
    }
    // A menu never drops down empty: an enumeration that found nothing
    // (no extras, no recent files) says so.
    if (!anyItem) menu.addItem(kEmptyMenuItemId, juce::String::fromUTF8(str_tr("(none)")), false, false);
    return menu;
}

} // namespace

// Public wrapper for build with the same rules and side effects, including the s_zeroid ids it
// hands out.
juce::PopupMenu jm_jucemenu(t_jm *node, KivoMenuModel *model, bool popupmode) { return build(node, model, popupmode); }

// ---- the model

KivoMenuModel::KivoMenuModel() { cached_.resize(kMaxMenus); }

// Clears whichever global points at this model, so neither dangles after delete.
KivoMenuModel::~KivoMenuModel() {
    if (s_current == this) s_current = nullptr;
    if (s_installed == this) s_installed = nullptr;
}

// The command manager is created only once a display is usable, and then kept. Without a display
// it answers null and callers skip registration.
juce::ApplicationCommandManager *KivoMenuModel::commandManager() {
    if (!manager_ && kivo::graphics::display_usable()) manager_ = std::make_unique<juce::ApplicationCommandManager>();
    return manager_.get();
}

// Bar titles in menus_ order; the app menu held in appMenu_ is not among them.
juce::StringArray KivoMenuModel::getMenuBarNames() {
    juce::StringArray names;
    for (t_jm *m : menus_) names.add(juce::String::fromUTF8(m->text ? m->text->name : ""));
    return names;
}

// Runs the update pass before every build so enable and check states are current, then caches the
// built menu per index in cached_. An index with no node gives an empty menu.
juce::PopupMenu KivoMenuModel::getMenuForIndex(int index, const juce::String &) {
    t_jm *node = menuAt(index);
    if (!node) return {};
    run_update_pass(node);
    cached_[static_cast<size_t>(index)] = build(node, this, false);
    return cached_[static_cast<size_t>(index)];
}

// The chosen id goes to the command layer for the top window; the placeholder id cannot arrive
// here because that item is disabled.
void KivoMenuModel::menuItemSelected(int id, int) { interface_process(id, interface_gettopwindow()); }

// Highlighting an item shows its command clue, and menuClosed clears the clue again.
void KivoMenuModel::menuItemHighlighted(int id, int) { jmenu_showcmdclue(id); }

void KivoMenuModel::menuClosed() { jcommand_showclue(nullptr, nullptr); }

// Lists the ids gathered by collectIds, which registerAllCommandsForTarget reads in jm_setbar and
// jm_popup.
void KivoMenuModel::getAllCommands(juce::Array<juce::CommandID> &commands) {
    for (int id : ids_) commands.add(id);
}

// Fills fixed placeholder names and the id's key press as its default. Active and ticked come from
// currentItem; with no currentItem the command is active and unticked.
void KivoMenuModel::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo &info) {
    info.setInfo("a command", "useful", "action", 0);
    if (const juce::KeyPress *k = keyPressFor(id)) info.addDefaultKeypress(k->getKeyCode(), k->getModifiers());
    info.commandID = id;
    info.setActive(!(currentItem && !currentItem->enabled));
    info.setTicked(currentItem && currentItem->checked);
}

// The first shortcut defined for an id wins and later ones are ignored. Letters and codes above
// 127 are lowercased, so 'S' is stored as 's'. The F-key kind replaces the code with F1 plus fkey
// minus one, e.g. fkey 3 gives F3. Char shortcuts always carry the command modifier.
void KivoMenuModel::defineKeyPress(long id, long kind, long key, long modifiers, long fkey) {
    if (keys_.count(id)) return;
    if (key > 0 && (key > 127 || std::isalpha(static_cast<int>(key))))
        key = key <= 127 ? std::tolower(static_cast<int>(key)) : juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(key));
    // The text character is taken after lowercasing but before the F-key code replaces key.
    const juce::juce_wchar text = static_cast<juce::juce_wchar>(key);
    if (kind == JSHORTCUT_FKEY) key = juce::KeyPress::F1Key + (fkey - 1);
    int mods = 0;
    if (modifiers & JSHORTCUT_SHIFT) mods |= juce::ModifierKeys::shiftModifier;
    if (modifiers & JSHORTCUT_OPTION) mods |= juce::ModifierKeys::altModifier;
    if (modifiers & JSHORTCUT_CONTROL) mods |= juce::ModifierKeys::ctrlModifier;
    if (kind == JSHORTCUT_CHAR) mods |= juce::ModifierKeys::commandModifier;
    // The "del" text (key 9) names the Delete key, pressed alone.
    if (kind == JSHORTCUT_CHAR && key == 9) {
        keys_.emplace(id, juce::KeyPress(juce::KeyPress::deleteKey, juce::ModifierKeys(), 0));
        return;
    }
    keys_.emplace(id, juce::KeyPress(static_cast<int>(key), juce::ModifierKeys(mods), text));
}

const juce::KeyPress *KivoMenuModel::keyPressFor(long id) const {
    auto i = keys_.find(id);
    return i == keys_.end() ? nullptr : &i->second;
}

// Looks first for an exact match of code and modifiers, ignoring mouse buttons, then tries the
// aliases below; 0 means no command. When two ids share a key press, whichever keys_ yields first
// wins.
long KivoMenuModel::commandForKeyPress(const juce::KeyPress &press) const {
    auto find = [this](int code, juce::ModifierKeys mods) -> long {
        for (const auto &[id, k] : keys_)
            if (k.getKeyCode() == code && k.getModifiers().withoutMouseButtons() == mods.withoutMouseButtons())
                return id;
        return 0;
    };
    const juce::ModifierKeys mods = press.getModifiers();
    int code = press.getKeyCode();
    if (long id = find(code, mods)) return id;
    // Keys a user reads as the same key: Backspace for Delete, the keypad's
    // plus and minus, and "=" for the "+" it carries on most layouts.
    if (code == juce::KeyPress::backspaceKey) return find(juce::KeyPress::deleteKey, mods);
    // E.g. Ctrl+= with no '=' shortcut of its own is looked up as Ctrl++.
    if (code == juce::KeyPress::numberPadAdd || code == '=') code = '+';
    else if (code == juce::KeyPress::numberPadSubtract) code = '-';
    if (long id = find(code, mods)) return id;
    // A symbol typed with Shift (Ctrl+Shift+= gives "+") is its shortcut
    // without the Shift it took to type it.
    if (code > 0 && code < 128 && !std::isalnum(code) && mods.isShiftDown())
        return find(code, mods.withoutFlags(juce::ModifierKeys::shiftModifier));
    return 0;
}

// Adds each command id in the tree once, in first-seen order. An item that has a command id is not
// descended into, even if it also has a submenu.
void KivoMenuModel::collectIds(t_jm *node) {
    if (!node || !node->children) return;
    const long n = static_cast<long>(linklist_getsize(node->children));
    for (long i = 1; i <= n; ++i) {
        t_jm *c = child(node, i);
        if (c->cmdid) {
            if (std::find(ids_.begin(), ids_.end(), static_cast<int>(c->cmdid)) == ids_.end())
                ids_.push_back(static_cast<int>(c->cmdid));
        } else if (c->submenu) {
            collectIds(c->submenu);
        }
    }
}

// A node titled <apple> becomes the app menu instead of a bar entry. Other nodes are appended in
// call order, or refused with an error once menuCount reaches kMaxMenus. Only ids set before this
// call are collected, and only for accepted nodes.
void KivoMenuModel::insertMenu(t_jm *node) {
    if (!node) return;
    if (node->text && !std::strcmp(node->text->name, "<apple>")) {
        appMenu_ = node;
    } else {
        if (menuCount() >= kMaxMenus) {
            error("jmenu: %s: the menu bar holds at most %d menus", node->text ? node->text->name : "",
                  kMaxMenus);
            return;
        }
        menus_.push_back(node);
    }
    collectIds(node);
}

namespace kivo::menus {

// Number of direct children; 0 for a null node or a node without a list.
long jm_childcount(t_jm *node) { return node && node->children ? static_cast<long>(linklist_getsize(node->children)) : 0; }
t_jm *jm_child(t_jm *node, long index) { return child(node, index); }

// Reads s_current, not the installed model. Either out pointer may be null, and modifiers come
// back as raw JUCE flags. Answers false when there is no current model or no shortcut for the id.
bool keypress_for(long id, int *keycode, int *modifiers) {
    const juce::KeyPress *k = s_current ? s_current->keyPressFor(id) : nullptr;
    if (!k) return false;
    if (keycode) *keycode = k->getKeyCode();
    if (modifiers) *modifiers = k->getModifiers().getRawFlags();
    return true;
}

namespace {
// Writes one line per item and indents submenu contents two spaces deeper. A separator is '-', a
// header is prefixed '# ' and a submenu title '> '. A plain item adds its shortcut in angle
// brackets, ' [x]' when ticked and ' (disabled)' when off.
void describe_into(const juce::PopupMenu &menu, const std::string &indent, std::string &out) {
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item &item = it.getItem();
        out += indent;
        if (item.isSeparator) {
            out += "-\n";
            continue;
        }
        if (item.isSectionHeader) {
            out += "# " + item.text.toStdString() + "\n";
            continue;
        }
        if (item.subMenu) {
            out += "> " + item.text.toStdString() + "\n";
            describe_into(*item.subMenu, indent + "  ", out);
            continue;
        }
        out += item.text.toStdString();
        if (item.shortcutKeyDescription.isNotEmpty()) out += " <" + item.shortcutKeyDescription.toStdString() + ">";
        if (item.isTicked) out += " [x]";
        if (!item.isEnabled) out += " (disabled)";
        out += "\n";
    }
}
} // namespace

// Builds the node as the bar would, with s_current's shortcuts, but without the update pass, so it
// shows the states already set. The build still advances s_zeroid.
std::string jm_describe_barmenu(t_jm *node) {
    std::string out;
    describe_into(build(node, s_current, false), "", out);
    return out;
}

// Null for either function makes windowlist_traverse use jwind for that part.
void windowlist_setsource(WindowCountFn count, WindowAtFn at) {
    s_countfn = count;
    s_atfn = at;
}

} // namespace kivo::menus

extern "C" {

// ---- nodes

t_jm *jm_new(t_jm *, const char *text) {
    // Makes sure a current model exists before any menu is made, so shortcuts and insertions have
    // a model to land on. The first argument is not used.
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_current) s_current = new KivoMenuModel();
    return make_node(text);
}

// Appends a plain, enabled item; if allocation fails, nothing is appended.
void jm_appenditem(t_jm *node, const char *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!node) return;
    if (t_jm *c = make_node(text)) linklist_append(node->children, c);
}

void jm_appendseparator(t_jm *node) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!node) return;
    // A separator is a node with text '-' and the separator flag set; a lone '-' from sysmenu text
    // does not set this flag.
    if (t_jm *c = make_node("-")) {
        c->separator = 1;
        linklist_append(node->children, c);
    }
}

long jm_itemcount(t_jm *node) { return kivo::menus::jm_childcount(node); }

void jm_deleteallitems(t_jm *node) {
    KIVO_ASSERT_MAIN_THREAD();
    // Removes from the front until none are left, so the positions of the remaining items never
    // matter.
    if (!node) return;
    while (jm_itemcount(node)) jm_deleteitem(node, 1);
}

void jm_deleteitem(t_jm *node, long index) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jm *c = child(node, index);
    if (!c) return;
    // Unlinking first keeps a freed child out of the list; later items each move down one
    // position.
    linklist_chuckindex(node->children, index - 1);
    c->submenu = nullptr; // the submenu node belongs to its own menu
    object_free(c);
}

void jm_settext(t_jm *node, long index, const char *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (t_jm *c = child(node, index)) c->text = sym(text ? text : "");
}

t_symbol *jm_gettext(t_jm *node, long index) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jm *c = child(node, index);
    return c ? c->text : nullptr;
}

// The node's own text, which the bar uses as the menu's title.
t_symbol *jm_gettitle(t_jm *node) { return node ? node->text : nullptr; }

// Any nonzero value is stored as 1.
void jm_setitem(t_jm *node, long index, long enabled) {
    KIVO_ASSERT_MAIN_THREAD();
    if (t_jm *c = child(node, index)) c->enabled = enabled ? 1 : 0;
}

// Any nonzero value is stored as 1; build shows it as a tick.
void jm_checkitem(t_jm *node, long index, long checked) {
    KIVO_ASSERT_MAIN_THREAD();
    if (t_jm *c = child(node, index)) c->checked = checked ? 1 : 0;
}

// A missing item reads 0, the same as an unchecked one.
long jm_getcheck(t_jm *node, long index) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jm *c = child(node, index);
    return c ? c->checked : 0;
}

void jm_setheader(t_jm *node, long index, long header) {
    KIVO_ASSERT_MAIN_THREAD();
    if (t_jm *c = child(node, index)) c->header = header ? 1 : 0;
}

// Only the pointer is stored, and the submenu stays a separate node. jm_deleteitem clears this
// pointer before freeing the item.
void jm_assignsubmenu(t_jm *node, long index, t_jm *submenu) {
    KIVO_ASSERT_MAIN_THREAD();
    if (t_jm *c = child(node, index)) c->submenu = submenu;
}

// build reports this id when the item is chosen, and shortcuts key on it; 0 means none. collectIds
// only sees ids that are set before the menu is inserted.
void jm_setcmdid(t_jm *node, long index, long id) {
    KIVO_ASSERT_MAIN_THREAD();
    if (t_jm *c = child(node, index)) c->cmdid = id;
}

long jm_getid(t_jm *node, long index) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jm *c = child(node, index);
    return c ? c->cmdid : 0;
}

// The update pass reads this as a t_jmenu once is_menu confirms its class.
// interface_setmenus_forwindow returns early for a node that has none.
void jm_setreference(t_jm *node, void *reference) {
    KIVO_ASSERT_MAIN_THREAD();
    if (node) node->reference = reference;
}

void *jm_getreference(t_jm *node) { return node ? node->reference : nullptr; }

// Frees the node and, through jm_free_method, its children.
void jm_delete(t_jm *node) {
    KIVO_ASSERT_MAIN_THREAD();
    if (node) object_free(node);
}

// There is no help menu here, so this always answers -1.
long jm_gethelp(void) { return -1; }
void jm_copyitems(t_jm *, t_jm *) {}

// Position -1 means do not insert, which sysmenu_insertsubmenu relies on. Any other position
// appends through insertMenu, creating the current model if needed.
void jm_insertmenu(t_jm *node, long position) {
    KIVO_ASSERT_MAIN_THREAD();
    if (position == -1 || !node) return;
    if (!s_current) s_current = new KivoMenuModel();
    s_current->insertMenu(node);
}

// Makes the given model both current and installed. It registers the model's commands if there is
// a manager and has shown bars read it again. Null clears the current model, and clears the
// installed one only when that was the current one. The previous model is not deleted.
void jm_setbar(void *model) {
    KIVO_ASSERT_MAIN_THREAD();
    auto *m = static_cast<KivoMenuModel *>(model);
    if (s_current && s_current != m && s_installed == s_current) s_installed = nullptr;
    if (m) {
        if (juce::ApplicationCommandManager *mgr = m->commandManager()) mgr->registerAllCommandsForTarget(m);
        s_installed = m;
        // Bars already shown read the menus again; without a display there
        // is no message loop to tell them.
        if (kivo::graphics::display_usable()) m->menuItemsChanged();
    }
    s_current = m;
}

// The installed model first, else the current one; null when neither exists.
void *jm_getbar(void) { return s_installed ? s_installed : s_current; }

// Deletes the model; its destructor also clears s_current if that pointed at it.
void jm_destroybar(void *model) {
    KIVO_ASSERT_MAIN_THREAD();
    auto *m = static_cast<KivoMenuModel *>(model);
    if (!m) return;
    if (s_installed == m) s_installed = nullptr;
    delete m;
}

// Detaches the current model from both globals before deleting it.
void jm_shutdown(void) {
    KIVO_ASSERT_MAIN_THREAD();
    KivoMenuModel *m = s_current;
    s_current = nullptr;
    if (s_installed == m) s_installed = nullptr;
    delete m;
}

// Only char and F-key shortcuts are kept, and only on the current model. The node argument is
// ignored, so a shortcut is keyed by command id alone.
void jm_setshortcut(t_jm *, long id, long kind, long key, long modifiers, long fkey) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_current || (kind != JSHORTCUT_CHAR && kind != JSHORTCUT_FKEY)) return;
    s_current->defineKeyPress(id, kind, key, modifiers, fkey);
}

// Runs the update pass even without a display, so states still change in headless runs, but then
// shows nothing and answers 0. Afterwards it answers the chosen id when commandidmode is set or
// nothing was chosen (0). Otherwise it answers the 1-based position of the first direct child with
// that id.
long jm_popup(t_jm *node, void *, long, long, long commandidmode, long) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!node) return 0;
    run_update_pass(node);
    if (!kivo::graphics::display_usable() || kivo::app::headless_active()) return 0;
    if (s_current)
        if (juce::ApplicationCommandManager *mgr = s_current->commandManager())
            mgr->registerAllCommandsForTarget(s_current);
    // popupmode is true here, so popups show no shortcut text.
    juce::PopupMenu menu = build(node, s_current, true);
    // The feeder lives only while showMenu runs its modal loop. Resetting it afterwards stops its
    // timer and turns any pending queued call into a no-op.
    std::shared_ptr<PopupKeyFeeder> feeder;
    if (!s_popup_testkeys.empty()) {
        feeder = std::make_shared<PopupKeyFeeder>(s_popup_testkeys);
        feeder->start();
    }
    const int id = menu.showMenu(juce::PopupMenu::Options().withMousePosition());
    feeder.reset();
    if (!id || commandidmode) return id;
    // The index of the chosen item in the node itself.
    for (long i = 1; i <= jm_itemcount(node); ++i)
        if (child(node, i)->cmdid == id) return i;
    // Reached when the chosen id belongs to a submenu item, or to an item without that command id,
    // e.g. one with an s_zeroid id.
    return 0;
}

// Applies the current model again, so its commands are registered and shown bars refresh once
// startup is done.
void jmenu_startup(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (s_current) jm_setbar(s_current);
}

// Maps a raw key to a command on the current model and runs it for targetwindow; answers 1 when a
// command ran, 0 otherwise. An fkey above 0 picks F1 plus fkey minus one. 127 and 8 become Delete
// and Backspace, and other ASCII codes are lowercased to match how defineKeyPress stores letters.
long jmenu_keypress(long key, long fkey, long modifiers, t_object *targetwindow) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_current) return 0;
    int code = static_cast<int>(key);
    if (fkey > 0) code = juce::KeyPress::F1Key + static_cast<int>(fkey - 1);
    else if (code == 127) code = juce::KeyPress::deleteKey;
    else if (code == 8) code = juce::KeyPress::backspaceKey;
    else if (code > 0 && code <= 127) code = std::tolower(code);
    int mods = 0;
    if (modifiers & JSHORTCUT_SHIFT) mods |= juce::ModifierKeys::shiftModifier;
    if (modifiers & JSHORTCUT_OPTION) mods |= juce::ModifierKeys::altModifier;
    if (modifiers & JSHORTCUT_CONTROL) mods |= juce::ModifierKeys::ctrlModifier;
    // This bit maps to the command modifier, the one defineKeyPress adds to every char shortcut.
    if (modifiers & 8) mods |= juce::ModifierKeys::commandModifier;
    const long id = s_current->commandForKeyPress(juce::KeyPress(code, juce::ModifierKeys(mods), 0));
    if (!id) return 0;
    // When the item is known, its menu's states are first set for the window, so a command
    // disabled there is refused with 0. An id with no known item runs without that check.
    t_jmenuitem *item = jmenuitem_fromid(id);
    if (item && item->parent) {
        interface_setmenus_forwindow(targetwindow, item->parent->node);
        if (!item->enabled) return 0;
    }
    interface_process(id, targetwindow);
    return 1;
}

// ---- the system-menu layer

void sysmenu_init(void) {}
// The first argument is ignored; jm_new makes the node and also makes sure a current model exists.
t_jm *sysmenu_new(long, const char *title) { return jm_new(nullptr, title); }
void sysmenu_dispose(t_jm *menu) { jm_delete(menu); }
void sysmenu_appendseparator(t_jm *menu) { jm_appendseparator(menu); }
void sysmenu_appendrawitem(t_jm *menu, const char *text) { jm_appenditem(menu, text); }

// Text of two or more characters whose second-to-last character is '/' and whose first is not a
// digit is appended verbatim; other text goes through sysmenu_processitemtext. E.g. 'Open/O' is
// kept, while '3/O' and 'Open' are processed.
void sysmenu_appenditem(t_jm *menu, const char *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu) return;
    if (!text) text = "";
    const size_t n = std::strlen(text);
    if (n >= 2 && text[n - 2] == '/' && !std::isdigit(static_cast<unsigned char>(text[0]))) {
        jm_appenditem(menu, text);
        return;
    }
    jm_appenditem(menu, "");
    sysmenu_processitemtext(menu, jm_itemcount(menu), text);
}

// Null or empty text becomes a single space. Text starting with '-' and longer than one character
// gets a leading space, e.g. '-x' becomes ' -x'. A lone '-' and all other text are set unchanged,
// and nothing else is parsed.
void sysmenu_processitemtext(t_jm *menu, long index, const char *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!text || !text[0]) {
        jm_settext(menu, index, " ");
        return;
    }
    if (text[0] == '-' && text[1]) {
        std::string t = std::string(" ") + text;
        jm_settext(menu, index, t.c_str());
        return;
    }
    jm_settext(menu, index, text);
}

void sysmenu_settext(t_jm *menu, long index, const char *text) { jm_settext(menu, index, text); }

// The buffer must hold 256 bytes. Longer text is cut to 255 characters plus the terminator, and a
// missing item gives an empty string.
void sysmenu_gettext(t_jm *menu, long index, char *buffer) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!buffer) return;
    t_symbol *s = jm_gettext(menu, index);
    std::snprintf(buffer, 256, "%s", s ? s->name : "");
}

// Same 256-byte rule as sysmenu_gettext, applied to the menu's own title.
void sysmenu_gettitle(t_jm *menu, char *buffer) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!buffer) return;
    t_symbol *s = jm_gettitle(menu);
    std::snprintf(buffer, 256, "%s", s ? s->name : "");
}

long sysmenu_itemcount(t_jm *menu) { return jm_itemcount(menu); }
void sysmenu_deleteitem(t_jm *menu, long index) { jm_deleteitem(menu, index); }
void sysmenu_deleteallitems(t_jm *menu) { jm_deleteallitems(menu); }
void sysmenu_setitem(t_jm *menu, long index, long enabled) { jm_setitem(menu, index, enabled); }
void sysmenu_checkitem(t_jm *menu, long index, long checked) { jm_checkitem(menu, index, checked); }

// jm_getcheck gives 0 for a missing item, so *checked is always written when the pointer is
// non-null.
void sysmenu_getcheck(t_jm *menu, long index, long *checked) {
    KIVO_ASSERT_MAIN_THREAD();
    if (checked) *checked = jm_getcheck(menu, index);
}

void sysmenu_setheader(t_jm *menu, long index, long header) { jm_setheader(menu, index, header); }
void sysmenu_cmdid_set(t_jm *menu, long index, long id) { jm_setcmdid(menu, index, id); }
// Answers the menu node's own cmdid narrowed to short, not any item's id.
short sysmenu_getid(t_jm *menu) { return menu ? static_cast<short>(menu->cmdid) : 0; }
void sysmenu_assignsubmenu(t_jm *menu, long index, t_jm *submenu) { jm_assignsubmenu(menu, index, submenu); }
// The four-character code is ignored, since each node keeps a single reference.
void sysmenu_setreference(t_jm *menu, t_fourcc, void *client) { jm_setreference(menu, client); }
void *sysmenu_getreference(t_jm *menu, t_fourcc) { return jm_getreference(menu); }

// The second and last long arguments are ignored. The menu is passed on, but jm_setshortcut does
// not use it.
void sysmenu_setshortcut(t_jm *menu, long id, long, long kind, long key, long modifiers, long fkey, long) {
    KIVO_ASSERT_MAIN_THREAD();
    if (kind == JSHORTCUT_CHAR || kind == JSHORTCUT_FKEY) jm_setshortcut(menu, id, kind, key, modifiers, fkey);
}

void sysmenu_insert(t_jm *menu, long position) { jm_insertmenu(menu, position); }
// Submenus never go on the bar: -1 makes jm_insertmenu return at once.
void sysmenu_insertsubmenu(t_jm *menu) { jm_insertmenu(menu, -1); }
void sysmenu_setbar(void *model) { jm_setbar(model); }
// Clears the current model through jm_setbar(nullptr), which does not delete it.
void sysmenu_clearbar(void) { jm_setbar(nullptr); }
void *sysmenu_getbar(void) { return jm_getbar(); }
void sysmenu_destroybar(void *model) { jm_destroybar(model); }

namespace {
// The top window's system window when it answers getsyswind, else null; jm_popup does not read
// this argument.
void *active_native_window() {
    t_object *w = interface_gettopwindow();
    return w && zgetfn(w, sym("getsyswind")) ? object_method(w, sym("getsyswind")) : nullptr;
}
} // namespace

// Answers the chosen item's 1-based position; sysmenu_cmdid_popup answers its command id instead.
long sysmenu_popup(t_jm *menu, long a, long b, long c) { return jm_popup(menu, active_native_window(), a, b, 0, c); }
long sysmenu_cmdid_popup(t_jm *menu, long a, long b, long c) {
    KIVO_ASSERT_MAIN_THREAD();
    return jm_popup(menu, active_native_window(), a, b, 1, c);
}
long sysmenu_gethelp(void) { return -1; }
long sysmenu_menufromid(void) { return 0; }
// Reports through bug and does nothing else.
void sysmenu_setfont(void) { bug("sysmenu_setfont: no longer supported"); }
void sysmenu_setcmd(t_jm *, long, long) {}
void sysmenu_delete(t_jm *) {}
void sysmenu_deletemh(void *) {}
void sysmenu_setmark(t_jm *, long, long) {}
void sysmenu_cmdid_settext(t_jm *, long, const char *) {}
void sysmenu_cmdid_check(t_jm *, long, long) {}
// The caller's flag is set, never left as it was: callers read it unchecked.
void sysmenu_cmdid_getcheck(t_jm *, long, long *checked) {
    if (checked) *checked = 0;
}
void sysmenu_cmdid_seticonindex(t_jm *, long, long) {}
void sysmenu_copyitems(t_jm *, t_jm *) {}

// ---- the update pass

t_object *interface_gettopwindow(void) {
    // The application object's activewindow attribute, or null when no application object is
    // bound.
    KIVO_ASSERT_MAIN_THREAD();
    t_object *k = kivo_object();
    return k ? object_attr_getobj(k, sym("activewindow")) : nullptr;
}

t_object *interface_gettopnonfloatingwindow(void) {
    KIVO_ASSERT_MAIN_THREAD();
    t_object *k = kivo_object();
    return k ? object_attr_getobj(k, sym("activenonfloatingwindow")) : nullptr;
}

// Each of the three snippet context menus invalidates its paste command on its first update. Its
// flag then keeps later updates from repeating this until interface_clear_snippetflags. Menus with
// other ids are left alone.
void interface_update_enuerated_menus(t_jmenu *menu) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu) return;
    static const char *const ids[] = {"patchercontextmenu_box", "patchercontextmenu_dsp.quib",
                                      "patchercontextmenu_vxm.quib"};
    static const char *const cmds[] = {"pastefrom_box", "pastefrom_dsp.quib", "pastefrom_vxm.quib"};
    for (int i = 0; i < 3; ++i)
        if (menu->id == sym(ids[i]) && !s_snippetflags[i]) {
            jmenu_command_invalidate(sym(cmds[i]), nullptr, kivo_object());
            s_snippetflags[i] = true;
        }
}

// After this, the next update of each snippet menu invalidates its command again.
void interface_clear_snippetflags(void) { s_snippetflags[0] = s_snippetflags[1] = s_snippetflags[2] = false; }

// Disables every owner and window command. With the edit override on, the six edit commands are
// then enabled again.
void interface_setmenus_default(void) {
    KIVO_ASSERT_MAIN_THREAD();
    jmenu_command_enableall_fortarget(sym("owner"), 0);
    jmenu_command_enableall_fortarget(sym("window"), 0);
    if (s_editoverride)
        for (const char *c : {"cut", "copy", "paste", "undo", "redo", "selectall"}) jmenu_command_enable(sym(c), 1);
}

void interface_editmenuoverride_enable(long on) { s_editoverride = on != 0; }

// The target is jmenu_gettargetwind's window, else the given one. A jwind target enables all
// window commands, while other targets get the defaults. close follows canclose, and selectwindow
// is enabled unless the target is the top jwind. A node without a reference stops before any of
// this.
void interface_setmenus_forwindow(t_object *window, t_jm *node) {
    KIVO_ASSERT_MAIN_THREAD();
    if (s_editoverride) {
        interface_setmenus_default();
        return;
    }
    t_object *target = jmenu_gettargetwind();
    if (!target) target = window;
    t_jmenu *menu = nullptr;
    if (node) {
        if (!node->reference) return;
        if (is_menu(node->reference)) menu = static_cast<t_jmenu *>(node->reference);
    }
    t_object *owner = nullptr;
    if (target) {
        if (object_classname(target) == sym("jwind")) jmenu_command_enableall_fortarget(sym("window"), 1);
        else interface_setmenus_default();
        if (zgetfn(target, sym("getassoc"))) owner = static_cast<t_object *>(object_method(target, sym("getassoc")));
        const bool canclose =
            zgetfn(target, sym("canclose")) && object_method(target, sym("canclose")) != nullptr;
        jmenu_command_enable(sym("close"), canclose);
        jmenu_command_enable(sym("selectwindow"), target != reinterpret_cast<t_object *>(jwind_gettopwindow()));
    } else {
        interface_setmenus_default();
    }
    if (menu) {
        // The menu's states are updated for the target's associated object, or for null when the
        // target has no getassoc or there is no target.
        jmenu_update(menu, owner);
        if (menu->id == sym("windowmenu") || menu->id == sym("windowsubmenu"))
            jmenu_command_invalidate(sym("window"), nullptr, nullptr);
    }
}

// ---- the Window menu

t_windowitem *windowitem_new(t_object *window, void *data) {
    // Makes a record that points at a window; the record does not own it.
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_windowitem_class) {
        s_windowitem_class = class_new("windowitem", kivo::menus::as_method(jm_new_method), nullptr,
                                       sizeof(t_windowitem), nullptr, 0);
        class_register(sym("nobox"), s_windowitem_class);
    }
    auto *w = static_cast<t_windowitem *>(object_alloc(s_windowitem_class));
    if (!w) return nullptr;
    w->window = window;
    w->data = data;
    (void)data;
    w->data = nullptr; // always null: kept for the record's layout
    return w;
}

// Writes the window's title, or <untitled> when the item, window or title is missing or empty. The
// buffer must hold 256 bytes.
void windowitem_makemenutitle(t_windowitem *item, char *buffer) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!buffer) return;
    t_symbol *title = item && item->window ? object_attr_getsym(item->window, sym("title")) : nullptr;
    std::snprintf(buffer, 256, "%s", title && title->name[0] ? title->name : "<untitled>");
}

// Compares the menu titles with strcmp, so order is bytewise and case-sensitive.
int windowitem_comparetitles(t_windowitem *a, t_windowitem *b) {
    KIVO_ASSERT_MAIN_THREAD();
    char ta[256], tb[256];
    windowitem_makemenutitle(a, ta);
    windowitem_makemenutitle(b, tb);
    return std::strcmp(ta, tb);
}

// Wraps each window in a new record and passes it to function. An answer of 0 means function kept
// the record; any other answer, or a failed allocation, leaves nothing kept. Null windows are
// skipped.
void windowlist_traverse(t_windowlist_function function, void *argument) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!function) return;
    const long n = s_countfn ? s_countfn() : jwind_getcount();
    for (long i = 0; i < n; ++i) {
        t_object *w = s_atfn ? s_atfn(i) : reinterpret_cast<t_object *>(jwind_getat(i));
        if (!w) continue;
        t_windowitem *item = windowitem_new(w, nullptr);
        if (item && function(item, argument) == 0) continue;
        if (item) object_free(item);
    }
}

void windowlist_hidesubwindows(void) {}

// Keeps the item in the list (answers 0) when its window is listed and
// visible; else answers 1 and the caller frees it.
long interface_enumerate(t_windowitem *item, void *context) {
    KIVO_ASSERT_MAIN_THREAD();
    auto *list = static_cast<t_linklist *>(context);
    // A null item, window or list answers 1, so the caller frees the record.
    if (!item || !item->window || !list) return 1;
    if (!object_attr_getlong(item->window, sym("listwindow")) || !object_attr_getlong(item->window, sym("visible")))
        return 1;
    linklist_append(list, item);
    return 0;
}

// Adds one window outside a full rebuild, creating the list on first use. The record is freed at
// once if the window is not listed or not visible; the menu itself is not touched.
void interface_addwindow(t_object *window) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_windowlist) s_windowlist = linklist_new();
    if (t_windowitem *item = windowitem_new(window, nullptr))
        if (interface_enumerate(item, s_windowlist)) object_free(item);
}

// Frees the old records and list, clears the menu's entries for command, and lists the visible,
// listed windows. It then adds one entry per window, sorted by title, with the window pointer as
// the entry's client. With a null menu or command the list is still rebuilt but no entries are
// added.
void interface_listwindows(t_jmenu *menu, t_jcommand *command) {
    KIVO_ASSERT_MAIN_THREAD();
    if (s_windowlist) {
        const long n = static_cast<long>(linklist_getsize(s_windowlist));
        for (long i = 0; i < n; ++i) object_free(linklist_getindex(s_windowlist, i));
        linklist_chuck(s_windowlist);
    }
    s_windowlist = linklist_new();
    if (menu && command) jmenu_clearcommands(menu, command);
    windowlist_traverse(interface_enumerate, s_windowlist);
    std::vector<std::pair<std::string, t_windowitem *>> sorted;
    const long n = static_cast<long>(linklist_getsize(s_windowlist));
    for (long i = 0; i < n; ++i) {
        auto *w = static_cast<t_windowitem *>(linklist_getindex(s_windowlist, i));
        char title[256];
        windowitem_makemenutitle(w, title);
        sorted.emplace_back(title, w);
    }
    // stable_sort keeps windows that share a title in traversal order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    if (menu && command)
        for (auto &[title, w] : sorted) {
            t_jmenuitem *item = nullptr;
            jmenu_addenum2(menu, command, sym(title.c_str()), &item);
            // interface_selectwindow_fromcmd reads this client back to find the window.
            if (item) item->client = reinterpret_cast<t_atom_long>(w->window);
        }
    cocoa_utils_updatewindowsmenu();
}

// Sends the chosen item's position in its parent menu to the object bound as menubar, as
// windowmenuindex. Nothing is sent when no such object or item exists.
void interface_menubar_process(long id) {
    KIVO_ASSERT_MAIN_THREAD();
    t_object *bar = kivo::menus::bound(sym("menubar"));
    t_jmenuitem *item = jmenuitem_fromid(id);
    if (!bar || !item) return;
    t_atom a;
    atom_setlong(&a, kivo::menus::item_position(item->parent, item));
    object_method_typed(bar, sym("windowmenuindex"), 1, &a, nullptr);
}

// Brings the item's window to front through its getwind answer, first moving it to the main screen
// when Option is held. The menubar is then told, except when the client lacks getwind or answers
// no window.
void interface_selectwindow_fromcmd(long id) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jmenuitem *item = jmenuitem_fromid(id);
    if (item && item->client) {
        auto *obj = reinterpret_cast<t_object *>(item->client);
        if (!zgetfn(obj, sym("getwind"))) return;
        auto *w = static_cast<t_object *>(object_method(obj, sym("getwind")));
        if (!w) return;
        if (OptionKeyDown()) object_method(w, sym("movetomainscreen"));
        object_method(w, sym("bringtofront"));
    }
    interface_menubar_process(id);
}

} // extern "C"

// Null clears the keys, and an empty string means jm_popup starts no feeder.
void kivo::menus::jm_popup_settestkeys(const char *keys) { s_popup_testkeys = keys ? keys : ""; }
