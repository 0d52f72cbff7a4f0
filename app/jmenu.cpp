/*
 * The command and menu model: commands, menus, items and the menu bar read
 * from the interface file, their registries, shortcut texts, processing of
 * a chosen item, enabling and relabelling, and enumerating commands.
 * Main thread only.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/jmenu_internal.h"
#include "docs/docs_internal.h"
#include "kivo/jdesktop.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"

using kivo::menus::bound;

// Read the toolbar and colour sections of an interface dictionary; jmenu_interface_fromdictionary
// calls them around its own sections.
extern "C" KIVO_EXPORT void jmenu_toolbars_fromdictionary(t_dictionary *interface);
extern "C" KIVO_EXPORT void jmenu_colors_fromdictionary(t_dictionary *interface);
// Moves the toolbar records into the retired list; model_reset calls it with the other registries
// so that a reset leaves no record freed under a holder.
KIVO_INTERNAL void retire_toolbar_records();

namespace {

// The classes of every record kind, made once by jmenu_init; object_alloc on them gives commands,
// items, menus, popup proxies, bars, folder-listing entries and folder watchers.
t_class *s_command_class, *s_item_class, *s_menu_class, *s_proxy_class, *s_bar_class, *s_enum_class,
    *s_watcher_class;
// Guards jmenu_init so that the classes and the shared separator are made only once; every public
// constructor and reader calls jmenu_init first, so the model can be used before interface_init
// has run.
bool s_inited = false;

// Never destroyed: the records stay reachable to the end of the process.
std::unordered_map<t_symbol *, t_jcommand *> &s_commands = *new std::unordered_map<t_symbol *, t_jcommand *>;
// Never destroyed: the records stay reachable to the end of the process.
std::unordered_map<long, t_jcommand *> &s_commands_byid = *new std::unordered_map<long, t_jcommand *>;
// Never destroyed: the records stay reachable to the end of the process.
std::unordered_map<t_symbol *, t_jmenu *> &s_menus = *new std::unordered_map<t_symbol *, t_jmenu *>;
// Never destroyed: the records stay reachable to the end of the process.
std::unordered_map<long, t_jmenuitem *> &s_items = *new std::unordered_map<long, t_jmenuitem *>;

// The next native menu id that sysmenu_new receives; each jmenu_new takes one, and model_reset
// puts it back to 256.
long s_menuid = 256;
// The last generated item id: next_itemid pre-increments it, so the first generated id after a
// reset is 4353. Commands with a fixed edit id never draw from it.
long s_itemid = 4352;
// The one separator record that every menu shares: appended any number of times, skipped by
// renumbering, enabling and freeing, and never given a parent or an id.
t_jmenuitem *s_separator = nullptr;
// The interface dictionary last read, kept for jmenu_interface_getdictionary until model_reset
// retires it.
t_dictionary *s_interface = nullptr;
// The application's menu bar, built from the interface's "menubar" entry; null until an interface
// with one is read.
t_jmenubar *s_appbar = nullptr;

// Records that left a registry (replaced, or forgotten by a reset) stay
// allocated: callers may still hold them.
std::vector<void *> &s_retired = *new std::vector<void *>;

// The window of the command being processed, set only for the length of a send and restored
// afterwards, so a send made from inside another sees its own window.
t_object *s_targetwind = nullptr;
// While jmenu_popup shows a menu, the owner of its window; jmenu_update then asks this object
// instead of the target it is given.
t_object *s_popuptarget = nullptr;

using kivo::classhelp::sym;
// The empty symbol stands for "no value" in fields that are never left null.
t_symbol *empty() { return gensym(""); }
// A null symbol and an empty one count the same everywhere below.
bool is_empty(t_symbol *s) { return !s || !s->name[0]; }

// The constructor all classes share: records come from object_alloc and are filled in by the
// function that makes them, so the class's own creation does nothing.
void *command_new_method() { return nullptr; }

// One watched folder of one command; jcommand_watchpath makes at most one per folder, and
// command_free frees them through the command's watchers list.
struct t_jmenu_pathwatcher_rec {
    t_object ob;
    t_jcommand *command;
    short path;
    long flags;
    t_filewatcher *watcher;
};

// Frees the file watcher the record owns; the record itself goes with object_free.
void watcher_free(t_jmenu_pathwatcher_rec *x) {
    if (x->watcher) object_free(x->watcher);
}

// A watched folder changed: the command's enumerations are made again.
void watcher_filechanged(t_jmenu_pathwatcher_rec *x, char *, long) {
    // Passing no menu and no target rebuilds the command in every menu that lists it.
    if (x->command) jmenu_command_invalidate(x->command->name, nullptr, nullptr);
}

// ---- instance attributes of commands

t_dictionary *element_dictionary(t_atom *a);

// How setting an attribute moves the check mark among the command's items.
enum class MarkKind { none, name, number, index };

// The state of one instance attribute of a command: how its value picks an item to check, whether
// it holds a value, and the value.
struct CommandAttr {
    MarkKind kind = MarkKind::none;
    bool has = true; // false after a set without a value
    t_atom value{};
};

// Keyed by command first, so one command's records sit together and command_free can erase them as
// one run from lower_bound; made by command_addattrs.
std::map<std::pair<t_jcommand *, t_symbol *>, CommandAttr> s_command_attrs;

// Finds the record by the attribute object's own name; null for an attribute that command_addattrs
// did not make.
CommandAttr *command_attr(t_object *owner, t_object *attr) {
    auto found = s_command_attrs.find(
        {reinterpret_cast<t_jcommand *>(owner), attr_getname(reinterpret_cast<t_attr *>(attr))});
    return found == s_command_attrs.end() ? nullptr : &found->second;
}

// Whether the item at 1-based position pos is the one a value points at. For name, the item's text
// must be the same symbol; for number, the text must be a whole decimal number equal to the value
// ("12" matches 12, "12 px" does not); for index the value counts from 0, so 2 matches position 3.
bool item_matches(t_jcommand *c, t_jmenu *menu, t_jmenuitem *it, long pos, MarkKind kind, const t_atom &v) {
    if (it->kind != JMENUITEM_COMMAND || it->command != c) return false;
    switch (kind) {
    case MarkKind::name: {
        t_symbol *text = jm_gettext(menu->node, pos);
        return text && text == atom_getsym(&v);
    }
    case MarkKind::number: {
        t_symbol *text = jm_gettext(menu->node, pos);
        if (!text || !*text->name) return false;
        char *end = nullptr;
        const long n = std::strtol(text->name, &end, 10);
        return end && !*end && n == atom_getlong(&v);
    }
    case MarkKind::index: return pos - 1 == atom_getlong(&v);
    case MarkKind::none: break;
    }
    return false;
}

// Sets the check state of every matching item in every menu in c->menus. A name mark with a
// non-symbol or empty value does nothing, since an empty name would otherwise match every item
// whose text is empty.
void mark_items(t_jcommand *c, MarkKind kind, const t_atom &v, long state) {
    if (kind == MarkKind::name && (atom_gettype(&v) != AT_SYM || atom_getsym(&v) == gensym(""))) return;
    if (!c->menus) return;
    for (long m = 0; m < linklist_getsize(c->menus); ++m) {
        auto *menu = static_cast<t_jmenu *>(linklist_getindex(c->menus, m));
        if (!menu || !menu->items) continue;
        for (long i = 0; i < linklist_getsize(menu->items); ++i) {
            auto *it = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i));
            if (it && item_matches(c, menu, it, i + 1, kind, v)) jm_checkitem(menu->node, i + 1, state);
        }
    }
}

// Answers no atoms when the attribute holds no value (a set without atoms); otherwise one atom,
// allocated through atom_alloc when the caller gave none.
t_kivo_err command_attr_get(t_object *owner, t_object *attr, long *ac, t_atom **av) {
    if (!ac || !av) return -1;
    CommandAttr *a = command_attr(owner, attr);
    if (!a || !a->has) {
        *ac = 0;
        return 0;
    }
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0) return -1;
    **av = a->value;
    *ac = 1;
    return 0;
}

// Unchecks the items the old value pointed at, stores the new value, then checks the items it
// points at: under an index kind, going from 2 to 5 unchecks position 3 and checks position 6. A
// set with no atoms clears the value and leaves no item checked.
t_kivo_err command_attr_set(t_object *owner, t_object *attr, long ac, t_atom *av) {
    CommandAttr *a = command_attr(owner, attr);
    if (!a) return -1;
    auto *c = reinterpret_cast<t_jcommand *>(owner);
    if (a->kind != MarkKind::none && a->has) mark_items(c, a->kind, a->value, 0);
    a->has = ac > 0 && av;
    if (a->has) a->value = av[0];
    if (a->kind != MarkKind::none && a->has) mark_items(c, a->kind, a->value, 1);
    return 0;
}

// Makes one attribute per dictionary element that has a non-empty "name"; "type" chooses the mark
// kind, and a missing or unknown type stores the value without marking. An attribute the object
// refuses is freed and never recorded.
void command_addattrs(t_jcommand *c, long count, t_atom *attributes) {
    for (long i = 0; i < count && attributes; ++i) {
        t_dictionary *d = element_dictionary(attributes + i);
        if (!d) continue;
        t_symbol *name = nullptr, *type = nullptr;
        if (dictionary_getsym(d, sym("name"), &name) != 0 || is_empty(name)) continue;
        if (dictionary_getsym(d, sym("type"), &type) != 0) type = empty();
        CommandAttr rec;
        if (type == sym("name")) rec.kind = MarkKind::name;
        else if (type == sym("number")) rec.kind = MarkKind::number;
        else if (type == sym("index")) rec.kind = MarkKind::index;
        // The value starts as 0 and is held, so the getter answers 0 before any set.
        atom_setlong(&rec.value, 0);
        t_object *attr = attribute_new(name->name, sym("atom"), 0, kivo::menus::as_method(command_attr_get),
                                       kivo::menus::as_method(command_attr_set));
        if (!attr) continue;
        if (object_addattr(reinterpret_cast<t_object *>(c), attr) != KIVO_ERR_NONE) {
            object_free(attr);
            continue;
        }
        // A second attribute of the same name replaces the record for this command.
        s_command_attrs[{c, name}] = rec;
    }
}

// Drops the command's attribute records and its lists; the menus in them belong to the menu
// registry and stay, while the folder watchers belong to the command and are freed.
void command_free(t_jcommand *x) {
    for (auto it = s_command_attrs.lower_bound({x, nullptr}); it != s_command_attrs.end() && it->first.first == x;)
        it = s_command_attrs.erase(it);
    if (x->menus) linklist_chuck(x->menus);
    if (x->enummenus) linklist_chuck(x->enummenus);
    if (x->watchers) {
        for (long i = 0; i < linklist_getsize(x->watchers); ++i) object_free(linklist_getindex(x->watchers, i));
        linklist_chuck(x->watchers);
    }
}

// Drops the item list without freeing the items (jmenu_clearitems does that) and deletes the
// native menu.
void menu_free(t_jmenu *x) {
    if (x->items) linklist_chuck(x->items);
    if (x->node) jm_delete(x->node);
}

// Drops the bar's list only: its menus stay registered.
void bar_free(t_jmenubar *x) {
    if (x->menus) linklist_chuck(x->menus);
}

// Lets a menu be refreshed by sending it "update" with the target to ask.
t_kivo_err menu_update_method(t_jmenu *x, t_object *target) {
    jmenu_update(x, target);
    return 0;
}

// The menu list as a vector, for walks that change it.
std::vector<t_jmenuitem *> items_of(t_jmenu *menu) {
    // A snapshot: the walks that use it remove items from the list as they go, which would skip
    // entries in a live walk.
    std::vector<t_jmenuitem *> v;
    if (!menu || !menu->items) return v;
    const long n = static_cast<long>(linklist_getsize(menu->items));
    v.reserve(n);
    for (long i = 0; i < n; ++i) v.push_back(static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i)));
    return v;
}

// True only when the list exists and holds the pointer.
bool list_has(t_linklist *l, void *p) { return l && linklist_objptr2index(l, p) >= 0; }

// A command with a fixed edit id gives that id to each of its items; any other item gets a fresh
// id from the counter.
long next_itemid(t_jcommand *command) {
    const long edit = command ? jmenu_jucecommandid(command->name) : 0;
    if (edit) return edit;
    return ++s_itemid;
}

// New items start enabled; a command item takes the command's shortcut, which enumerated items
// clear again.
t_jmenuitem *item_new(long kind, t_jcommand *command) {
    auto *it = static_cast<t_jmenuitem *>(object_alloc(s_item_class));
    if (!it) return nullptr;
    it->kind = kind;
    it->command = command;
    it->enabled = 1;
    if (command && kind == JMENUITEM_COMMAND) it->shortcut = command->shortcut;
    return it;
}

// Unregisters an item's id, but only where the registries still point at it.
void unregister_item(t_jmenuitem *it) {
    // Each registry entry is erased only while it still points at this item, since a later item
    // with the same id may have replaced it. A command with a fixed edit id keeps its id entry, as
    // that id stays the command's.
    if (!it || !it->id) return;
    auto i = s_items.find(it->id);
    if (i != s_items.end() && i->second == it) s_items.erase(i);
    if (it->command) {
        auto c = s_commands_byid.find(it->id);
        if (c != s_commands_byid.end() && c->second == it->command && !jmenu_jucecommandid(it->command->name))
            s_commands_byid.erase(c);
    }
}

// Gives each item its 1-based position; a separator takes up a position but its shared record is
// left alone.
void renumber(t_jmenu *menu) {
    long i = 1;
    for (t_jmenuitem *it : items_of(menu))
        if (it != s_separator) it->index = static_cast<short>(i++);
        else ++i;
}

// Erased only while the registry still holds this menu: a newer menu with the same id may have
// replaced it.
void unregister_menu(t_jmenu *menu) {
    auto i = s_menus.find(menu->id);
    if (i != s_menus.end() && i->second == menu) s_menus.erase(i);
}

// Unhooks the native submenu at the item's position and clears the pointer; the submenu record
// itself is left to the caller.
void detach_submenu(t_jmenu *menu, t_jmenuitem *it) {
    long pos = kivo::menus::item_position(menu, it);
    if (pos) jm_assignsubmenu(menu->node, pos, nullptr);
    it->submenu = nullptr;
}

// Removes the item at a position from the menu and its node.
void remove_at(t_jmenu *menu, t_jmenuitem *it) {
    // Removes the same position from the list (0-based) and from the native menu (1-based), so
    // that the two stay aligned; an item not in the menu changes nothing.
    long pos = kivo::menus::item_position(menu, it);
    if (!pos) return;
    linklist_chuckindex(menu->items, pos - 1);
    jm_deleteitem(menu->node, pos);
}

// Returns -1 when there is no target or it has no "updatecommand" method, which callers read as
// "leave the item as it is"; otherwise the method's answer, where 0 means disabled.
long query_updatecommand(t_object *target, t_symbol *name) {
    if (!target || !zgetfn(target, sym("updatecommand"))) return -1;
    long spare = 0;
    return static_cast<long>(reinterpret_cast<intptr_t>(object_method(target, sym("updatecommand"), name, &spare)));
}

// The object that a window belongs to, through its "getassoc" method; null when the window has
// none.
t_object *owner_of(t_object *window) {
    if (!window || !zgetfn(window, sym("getassoc"))) return nullptr;
    return static_cast<t_object *>(object_method(window, sym("getassoc")));
}

// Platform variants of symbol and integer keys: the key, then "<key>_mac".
bool variant_key(t_dictionary *d, const char *key, t_symbol **found) {
    // The plain key wins; "<key>_mac" is used only when the plain key is missing, so a dictionary
    // holding only "label_mac" gives "label_mac".
    if (dictionary_hasentry(d, sym(key))) {
        *found = sym(key);
        return true;
    }
    std::string mac = std::string(key) + "_mac";
    if (dictionary_hasentry(d, sym(mac.c_str()))) {
        *found = sym(mac.c_str());
        return true;
    }
    return false;
}

// Accepts a symbol or a string; a missing or unreadable entry gives the empty symbol, never null.
t_symbol *get_sym(t_dictionary *d, const char *key, bool variants = false) {
    t_symbol *k = sym(key);
    if (variants && !variant_key(d, key, &k)) return empty();
    t_atom a;
    if (dictionary_getatom(d, k, &a) != 0) return empty();
    if (atom_gettype(&a) == AT_SYM && atom_getsym(&a)) return atom_getsym(&a);
    const char *text = nullptr;
    if (dictionary_getstring(d, k, &text) == 0 && text) return sym(text);
    return empty();
}

// Null, not the empty symbol, for a missing or empty entry: the optional fields (icons, captions,
// default command) are tested against null.
t_symbol *get_sym_or_null(t_dictionary *d, const char *key) {
    if (!dictionary_hasentry(d, sym(key))) return nullptr;
    t_symbol *s = get_sym(d, key);
    return is_empty(s) ? nullptr : s;
}

// A long comes back as is and a float is truncated toward zero (3.9 gives 3) when it is within the
// bounds; any other value, or a missing key, gives def.
t_atom_long get_long(t_dictionary *d, const char *key, t_atom_long def, bool variants = false) {
    t_symbol *k = sym(key);
    if (variants && !variant_key(d, key, &k)) return def;
    t_atom a;
    if (dictionary_getatom(d, k, &a) != 0) return def;
    if (atom_gettype(&a) == AT_LONG) return atom_getlong(&a);
    if (atom_gettype(&a) == AT_FLOAT) {
        double f = atom_getfloat(&a);
        if (f > -9.0e18 && f < 9.0e18) return static_cast<t_atom_long>(f);
    }
    return def;
}

// The list under one of the four variant names of an array key.
bool get_list(t_dictionary *d, const char *key, long *argc, t_atom **argv) {
    // The first of these names present wins, even when its list cannot be read, which then returns
    // false. With key "menus_runtime" the names tried are "menus_runtime_runtime",
    // "menus_runtime_runtime_mac", "menus_runtime", "menus_runtime_mac".
    const std::string k(key);
    const std::string names[] = {k + "_runtime", k + "_runtime_mac", k, k + "_mac"};
    for (const auto &n : names)
        if (dictionary_hasentry(d, sym(n.c_str())))
            return dictionary_getatoms(d, sym(n.c_str()), argc, argv) == 0;
    return false;
}

// A list element as a symbol: symbols and strings; anything else is null.
t_symbol *element_symbol(t_atom *a) {
    // A "string" object gives its text as a symbol; numbers and other objects give null and are
    // skipped by callers.
    if (atom_gettype(a) == AT_SYM) return atom_getsym(a);
    if (atom_gettype(a) == AT_OBJ && atom_getobj(a) && object_classname(atom_getobj(a)) == sym("string")) {
        const char *text = string_getptr(reinterpret_cast<t_string *>(atom_getobj(a)));
        return text ? sym(text) : nullptr;
    }
    return nullptr;
}

// Null unless the atom holds a dictionary object.
t_dictionary *element_dictionary(t_atom *a) {
    if (atom_gettype(a) != AT_OBJ || !atom_getobj(a)) return nullptr;
    if (object_classname(atom_getobj(a)) != sym("dictionary")) return nullptr;
    return reinterpret_cast<t_dictionary *>(atom_getobj(a));
}

// The entry must be an atom array, or present and not a dictionary; elements that are not
// dictionaries are skipped, and a missing section gives an empty list.
std::vector<t_dictionary *> section(t_dictionary *interface, const char *name) {
    std::vector<t_dictionary *> out;
    long argc = 0;
    t_atom *argv = nullptr;
    if (!dictionary_entryisatomarray(interface, sym(name)) &&
        !(dictionary_hasentry(interface, sym(name)) && !dictionary_entryisdictionary(interface, sym(name))))
        return out;
    if (dictionary_getatoms(interface, sym(name), &argc, &argv) != 0) return out;
    for (long i = 0; i < argc; ++i)
        if (t_dictionary *d = element_dictionary(argv + i)) out.push_back(d);
    return out;
}

// The first character as an unsigned byte, 0 when the text is empty.
long navkey_of(t_symbol *s) { return is_empty(s) ? 0 : static_cast<unsigned char>(s->name[0]); }

// "message" names the command; a missing or empty "target" means "kivo". Only dictionary elements
// of "attributes" are passed on, and "label", "invlabel", "shortcut" and "flags" also accept their
// "_mac" variants.
void command_fromdictionary(t_dictionary *d) {
    t_symbol *name = get_sym(d, "message");
    if (is_empty(name)) return;
    t_symbol *target = dictionary_hasentry(d, sym("target")) ? get_sym(d, "target") : sym("kivo");
    if (is_empty(target)) target = sym("kivo");
    std::vector<t_atom> attrs;
    long argc = 0;
    t_atom *argv = nullptr;
    if (dictionary_getatoms(d, sym("attributes"), &argc, &argv) == 0)
        for (long i = 0; i < argc; ++i)
            if (element_dictionary(argv + i)) attrs.push_back(argv[i]);
    jcommand_new(name, get_sym(d, "label", true), target, get_sym(d, "enumtarget"), get_sym(d, "enummsg"),
                 get_sym(d, "invmsg"), get_sym(d, "invlabel", true), get_sym(d, "shortcut", true),
                 static_cast<long>(get_long(d, "flags", 0, true)), navkey_of(get_sym(d, "navkey")),
                 get_sym_or_null(d, "icon"), get_sym_or_null(d, "downicon"), get_sym_or_null(d, "caption"),
                 get_sym_or_null(d, "downcaption"), get_sym(d, "cluename"), get_sym(d, "color"),
                 static_cast<long>(attrs.size()), attrs.empty() ? nullptr : attrs.data());
}

// Only symbol or string elements of the command list are kept. jmenu_new resolves each name at
// once, so a submenu must be defined earlier in the file than the menu that names it.
void menu_fromdictionary(t_dictionary *d) {
    long argc = 0;
    t_atom *argv = nullptr;
    std::vector<t_atom> content;
    if (get_list(d, "commands", &argc, &argv))
        for (long i = 0; i < argc; ++i)
            if (t_symbol *s = element_symbol(argv + i)) {
                t_atom a;
                atom_setsym(&a, s);
                content.push_back(a);
            }
    jmenu_new(get_sym(d, "id"), get_sym(d, "label", true), get_sym(d, "enabler"), get_sym_or_null(d, "icon"),
              get_sym_or_null(d, "downicon"), get_sym_or_null(d, "caption"), get_sym_or_null(d, "downcaption"),
              get_sym_or_null(d, "defaultcommand"), navkey_of(get_sym(d, "navkey")),
              static_cast<long>(get_long(d, "flags", 0)), static_cast<long>(content.size()),
              content.empty() ? nullptr : content.data());
}

// Compares the characters, not symbol identity, and is false when either is null.
bool text_equals(t_symbol *a, t_symbol *b) { return a && b && std::strcmp(a->name, b->name) == 0; }

// The texts belong to the caller of jmenu_proxy_popup and are borrowed for the popup only; chosen
// stays -1 unless an item is invoked.
struct t_jmenu_proxy {
    t_object ob;
    long count;
    t_symbol **texts;
    long chosen;
};

// Rebuilds the popup's items from the texts: "-" gives a separator, a leading "(" a disabled item
// without it ("(Paste" shows a greyed "Paste"), anything else an enabled item.
void proxy_enumerate(t_jmenu_proxy *x, t_jmenu *menu, t_jcommand *command) {
    jmenu_clearenums(menu, command);
    for (long i = 0; i < x->count; ++i) {
        t_symbol *t = x->texts[i];
        if (!t) continue;
        if (!std::strcmp(t->name, "-")) jmenu_addseparator(menu);
        else if (t->name[0] == '(') jmenu_addenum3(menu, command, sym(t->name + 1), nullptr, 0);
        else jmenu_addenum(menu, command, t);
    }
}

// The first argument is the chosen item's text; the index of the first text with the same symbol
// is recorded.
void proxy_invoke(t_jmenu_proxy *x, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || atom_gettype(argv) != AT_SYM) return;
    t_symbol *text = atom_getsym(argv);
    for (long i = 0; i < x->count; ++i)
        if (x->texts[i] == text) {
            x->chosen = i;
            return;
        }
}

} // namespace

namespace kivo::menus {

// The 1-based position of the item in the menu's list, 0 when it is not there.
long item_position(t_jmenu *menu, t_jmenuitem *item) {
    if (!menu || !menu->items || !item) return 0;
    t_atom_long i = linklist_objptr2index(menu->items, item);
    return i < 0 ? 0 : static_cast<long>(i + 1);
}

t_object *popup_target() { return s_popuptarget; }

// Puts the id counters back, shuts the native menus down, and moves every registered record into
// the retired list before clearing the registries, since callers may still hold them. The classes
// and the separator survive, as s_inited stays set.
void model_reset() {
    s_itemid = 4352;
    s_menuid = 256;
    jm_shutdown();
    for (auto &e : s_commands) s_retired.push_back(e.second);
    for (auto &e : s_menus) s_retired.push_back(e.second);
    for (auto &e : s_items) s_retired.push_back(e.second);
    s_retired.push_back(s_appbar);
    s_retired.push_back(s_interface);
    retire_toolbar_records();
    s_commands.clear();
    s_commands_byid.clear();
    s_menus.clear();
    s_items.clear();
    s_appbar = nullptr;
    s_interface = nullptr;
    s_targetwind = nullptr;
    s_popuptarget = nullptr;
}

} // namespace kivo::menus

extern "C" {

// Makes and registers the classes, then the shared separator, which needs the item class.
void jmenu_init(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (s_inited) return;
    s_inited = true;
    // Every class shares the do-nothing constructor; the size is what object_alloc gives each
    // record.
    auto reg = [](const char *name, long size, method freefn) {
        t_class *c = class_new(name, kivo::menus::as_method(command_new_method), freefn, size, nullptr, 0);
        return c;
    };
    s_command_class = reg("command", sizeof(t_jcommand), kivo::menus::as_method(command_free));
    // Gives commands the storage that object_addattr uses, so command_addattrs can hang instance
    // attributes on them.
    class_obexoffset_set(s_command_class, offsetof(t_jcommand, obex));
    s_item_class = reg("jmenuitem", sizeof(t_jmenuitem), nullptr);
    s_menu_class = reg("menu", sizeof(t_jmenu), kivo::menus::as_method(menu_free));
    class_addmethod(s_menu_class, kivo::menus::as_method(menu_update_method), "update", AT_CANT, 0);
    s_proxy_class = reg("menu_proxy", sizeof(t_jmenu_proxy), nullptr);
    class_addmethod(s_proxy_class, kivo::menus::as_method(proxy_enumerate), "enumerate", AT_CANT, 0);
    class_addmethod(s_proxy_class, kivo::menus::as_method(proxy_invoke), "invoke", AT_GIMME, 0);
    s_bar_class = reg("jmenubar", sizeof(t_jmenubar), kivo::menus::as_method(bar_free));
    for (t_class *c : {s_command_class, s_item_class, s_menu_class, s_proxy_class, s_bar_class})
        class_register(sym("nobox"), c);
    s_enum_class = reg("jenum", sizeof(t_jenum), nullptr);
    s_watcher_class = reg("jmenu_pathwatcher", sizeof(t_jmenu_pathwatcher_rec), kivo::menus::as_method(watcher_free));
    class_addmethod(s_watcher_class, kivo::menus::as_method(watcher_filechanged), "filechanged", AT_CANT, 0);
    class_register(sym("nobox"), s_enum_class);
    class_register(sym("nobox"), s_watcher_class);
    s_separator = item_new(JMENUITEM_SEPARATOR, nullptr);
}

t_dictionary *jmenu_interface_getdictionary(void) { return s_interface; }

// Reads the sections in dependency order: colours, commands, menus that name the commands, the bar
// that names the menus, then toolbars. Returns -1 only for a null dictionary, and keeps the
// dictionary as the current interface.
long jmenu_interface_fromdictionary(t_dictionary *interface) {
    KIVO_ASSERT_MAIN_THREAD();
    jmenu_init();
    if (!interface) return -1;
    jmenu_colors_fromdictionary(interface);
    for (t_dictionary *d : section(interface, "commands")) command_fromdictionary(d);
    for (t_dictionary *d : section(interface, "menus")) menu_fromdictionary(d);
    t_object *bar = nullptr;
    if (dictionary_getdictionary(interface, sym("menubar"), &bar) == 0 && bar)
        s_appbar = jmenubar_fromdictionary(reinterpret_cast<t_dictionary *>(bar), nullptr, sym("menus_runtime"));
    jmenu_toolbars_fromdictionary(interface);
    s_interface = interface;
    return 0;
}

// A file whose type is neither JSON nor TEXT is ignored with 0; one that is missing, unreadable or
// lacks an "interface" dictionary gives -1.
long jmenu_interface_fromfile(const char *name, short path) {
    KIVO_ASSERT_MAIN_THREAD();
    jmenu_init();
    t_fileinfo info;
    if (!name || path_fileinfo(name, path, &info) != 0) return -1;
    if (info.type != KIVO_FOURCC('J', 'S', 'O', 'N') && info.type != KIVO_FOURCC('T', 'E', 'X', 'T')) return 0;
    t_dictionary *file = nullptr;
    if (dictionary_read(name, path, &file) != 0 || !file) {
        error("jmenu: %s: cannot read the interface file", name);
        return -1;
    }
    t_object *interface = nullptr;
    if (dictionary_getdictionary(file, sym("interface"), &interface) != 0 || !interface) {
        error("jmenu: %s: no \"interface\" dictionary", name);
        object_free(file);
        return -1;
    }
    // The interface dictionary outlives the file's: detach it first.
    dictionary_chuckentry(file, sym("interface"));
    object_free(file);
    return jmenu_interface_fromdictionary(reinterpret_cast<t_dictionary *>(interface));
}

t_jmenubar *jmenubar_getapplicationbar(void) { return s_appbar; }

// ---- commands

t_jcommand *jcommand_new(t_symbol *name, t_symbol *label, t_symbol *target, t_symbol *enumtarget,
                         t_symbol *enummsg, t_symbol *invmsg, t_symbol *invlabel, t_symbol *shortcut, long flags,
                         long navkey, t_symbol *icon, t_symbol *downicon, t_symbol *caption,
                         t_symbol *downcaption, t_symbol *cluename, t_symbol *color, long attributecount,
                         t_atom *attributes) {
    // An empty name gives null. A second command with the same name takes over the name and the
    // old one is retired, not freed. An empty target means "kivo", and only commands with an
    // enumeration message get an enummenus list.
    KIVO_ASSERT_MAIN_THREAD();
    jmenu_init();
    if (is_empty(name)) return nullptr;
    auto *c = static_cast<t_jcommand *>(object_alloc(s_command_class));
    if (!c) return nullptr;
    c->name = name;
    c->label = label ? label : empty();
    c->target = is_empty(target) ? sym("kivo") : target;
    c->invmsg = invmsg ? invmsg : empty();
    c->invlabel = invlabel ? invlabel : empty();
    c->enummsg = enummsg ? enummsg : empty();
    c->enumtarget = enumtarget ? enumtarget : empty();
    c->icon = icon;
    c->downicon = downicon;
    c->downcaption = downcaption;
    c->caption = caption;
    c->cluename = cluename ? cluename : empty();
    c->color = color ? color : empty();
    c->flags = flags;
    c->navkey = navkey;
    // The shortcut is parsed from its text; an empty text leaves none.
    if (!is_empty(shortcut)) jcommand_setshortcut(c, shortcut->name);
    // The check state starts from the flags and is then set by jmenu_command_setstate.
    c->checked = (flags & JCOMMAND_FLAG_CHECKED) ? 1 : 0;
    c->menus = linklist_new();
    if (!is_empty(c->enummsg)) c->enummenus = linklist_new();
    auto found = s_commands.find(name);
    if (found != s_commands.end()) {
        cpost("jcommand_new: duplicate command for %s\n", name->name);
        s_retired.push_back(found->second);
    }
    s_commands[name] = c;
    command_addattrs(c, attributecount, attributes);
    return c;
}

t_jcommand *jcommand_lookup(t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    auto i = s_commands.find(name);
    return i == s_commands.end() ? nullptr : i->second;
}

t_jcommand *jcommand_fromid(long id) {
    KIVO_ASSERT_MAIN_THREAD();
    auto i = s_commands_byid.find(id);
    return i == s_commands_byid.end() ? nullptr : i->second;
}

t_jmenuitem *jmenuitem_fromid(long id) {
    KIVO_ASSERT_MAIN_THREAD();
    auto i = s_items.find(id);
    return i == s_items.end() ? nullptr : i->second;
}

t_jmenu *jmenu_lookup(t_symbol *id) {
    KIVO_ASSERT_MAIN_THREAD();
    auto i = s_menus.find(id);
    return i == s_menus.end() ? nullptr : i->second;
}

// Fails when the command is unknown or the id already belongs to a command; jmenu_appenditem later
// sets c->id to each new item's id.
t_kivo_err jmenu_command_setid(t_symbol *name, long id) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcommand *c = jcommand_lookup(name);
    if (!c) return -1;
    if (s_commands_byid.count(id)) return -1;
    c->id = id;
    s_commands_byid[id] = c;
    return 0;
}

// Modifiers are found as substrings anywhere in the text. An 'F' followed by digits makes a
// function key, so "shift F12" is shift with F12; an 'F' followed by no digit, or by a number
// above 32767, leaves no shortcut at all. Otherwise "del" gives the delete key, and any other text
// its last character, as in "ctrl s".
void jcommand_setshortcut(t_jcommand *c, const char *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!c) return;
    c->shortcut = t_jshortcut{};
    if (!text || !text[0]) return;
    short mods = 0;
    if (std::strstr(text, "shift")) mods |= JSHORTCUT_SHIFT;
    if (std::strstr(text, "alt") || std::strstr(text, "opt")) mods |= JSHORTCUT_OPTION;
    if (std::strstr(text, "ctrl")) mods |= JSHORTCUT_CONTROL;
    c->shortcut.modifiers = mods;
    const char *f = std::strchr(text, 'F');
    while (f && !f[1]) f = nullptr;
    if (f) {
        // Decimal, saturated: an overflowing number is no valid key either.
        long n = 0;
        for (const char *p = f + 1; *p >= '0' && *p <= '9'; ++p) {
            n = n * 10 + (*p - '0');
            if (n > 32767) {
                n = 0;
                break;
            }
        }
        if (n) {
            c->shortcut.kind = JSHORTCUT_FKEY;
            c->shortcut.key = 16;
            c->shortcut.fkey = static_cast<short>(n);
        } else {
            c->shortcut = t_jshortcut{};
        }
        return;
    }
    c->shortcut.kind = JSHORTCUT_CHAR;
    if (std::strstr(text, "del")) {
        c->shortcut.key = 9;
        c->shortcut.glyph = 23;
    } else {
        c->shortcut.key = static_cast<signed char>(text[std::strlen(text) - 1]);
    }
}

// A command targeting "owner" asks the target it is given; any other asks the object bound to its
// target name. -1 when nobody answers "updatecommand".
long jcommand_getenable(t_jcommand *command, t_object *target) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!command) return -1;
    t_object *asked = command->target == sym("owner") ? target : bound(command->target);
    return query_updatecommand(asked, command->name);
}

// Reaches only the menus in the command's menus list, and only its command items there.
long jcommand_enable(t_jcommand *command, long on) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!command) return -1;
    const long n = static_cast<long>(linklist_getsize(command->menus));
    for (long m = 0; m < n; ++m) {
        auto *menu = static_cast<t_jmenu *>(linklist_getindex(command->menus, m));
        for (t_jmenuitem *it : items_of(menu))
            if (it != s_separator && it->kind == JMENUITEM_COMMAND && it->command == command) jmenuitem_enable(it, on);
    }
    return 0;
}

long jmenu_command_enable(t_symbol *name, long on) { return jcommand_enable(jcommand_lookup(name), on); }

// Walks the item registry rather than the menus, so every registered item whose command has that
// target is reached, whichever menu holds it.
long jmenu_command_enableall_fortarget(t_symbol *targetsymbol, long on) {
    KIVO_ASSERT_MAIN_THREAD();
    for (auto &[id, it] : s_items)
        if (it->command && it->command->target == targetsymbol) jmenuitem_enable(it, on);
    return 0;
}

} // extern "C"
namespace {
// Reaches only items present in the id registry: where several items share an id, only the one
// registered last.
template <class F> void each_registered_item(t_jcommand *c, F f) {
    for (auto &[id, it] : s_items)
        if (it->command == c && it->kind == JMENUITEM_COMMAND) f(it);
}
// A null text clears the label; an item not in its parent changes nothing.
void set_item_text(t_jmenuitem *it, t_symbol *text) {
    long pos = kivo::menus::item_position(it->parent, it);
    if (pos) jm_settext(it->parent->node, pos, text ? text->name : "");
}
} // namespace
extern "C" {

// Marks each item as overridden, so the next jmenu_update puts the command's label back.
long jmenu_command_settext(t_symbol *name, t_symbol *text) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcommand *c = jcommand_lookup(name);
    if (!c) return -1;
    each_registered_item(c, [&](t_jmenuitem *it) {
        set_item_text(it, text);
        it->textoverridden = 1;
    });
    return 0;
}

// The state is stored on the command as well, so items appended later start with the same check.
long jmenu_command_setstate(t_symbol *name, long state) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcommand *c = jcommand_lookup(name);
    if (!c) return -1;
    c->checked = state;
    each_registered_item(c, [&](t_jmenuitem *it) {
        long pos = kivo::menus::item_position(it->parent, it);
        if (pos) jm_checkitem(it->parent->node, pos, state);
    });
    return 0;
}

long jmenu_command_getstate(t_symbol *name, long *state) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcommand *c = jcommand_lookup(name);
    if (!c) return -1;
    if (state) *state = c->checked;
    return 0;
}

// Shows invlabel or label; jmenuitem_process later compares the item's text with invlabel to
// choose which message to send.
long jmenu_command_invert(t_symbol *name, long inverted) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcommand *c = jcommand_lookup(name);
    if (!c) return -1;
    each_registered_item(c, [&](t_jmenuitem *it) {
        set_item_text(it, inverted ? c->invlabel : c->label);
        it->textoverridden = 1;
    });
    return 0;
}

// The clue is found under cluename, or the command's name when none. The title is the clue's
// headline, else the given text, else the command's label; a null command or a missing clue clears
// the clue area.
void jcommand_showclue(t_jcommand *command, const char *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!command) {
        jclue_clear();
        return;
    }
    t_symbol *key = is_empty(command->cluename) ? command->name : command->cluename;
    t_symbol *headline = nullptr, *clue = nullptr;
    if (jclue_getmessage("commands", key->name, &headline, &clue) != 0 || is_empty(clue)) {
        jclue_clear();
        return;
    }
    const char *title = !is_empty(headline) ? headline->name
                        : (text && *text) ? text
                                          : command->label->name;
    jclue_writetext(-1, title, clue->name);
}

void jmenu_showcmdclue(long id) { jcommand_showclue(jcommand_fromid(id), nullptr); }

// ---- menus and items

t_jmenu *jmenu_new(t_symbol *id, t_symbol *label, t_symbol *enabler, t_symbol *icon, t_symbol *downicon,
                   t_symbol *caption, t_symbol *downcaption, t_symbol *defaultcommand, long navkey, long flags,
                   long count, t_atom *atoms) {
    // Registers the menu before reading its contents, so a content name equal to its own id finds
    // the menu itself, which is refused below. Contents are taken in order: "-" a separator, a
    // command name an item, a menu id a submenu item whose enabler command is resolved by name.
    KIVO_ASSERT_MAIN_THREAD();
    jmenu_init();
    auto *m = static_cast<t_jmenu *>(object_alloc(s_menu_class));
    if (!m) return nullptr;
    m->id = id ? id : empty();
    m->label = label ? label : empty();
    m->enabler = enabler ? enabler : empty();
    m->icon = icon;
    m->downicon = downicon;
    m->caption = caption;
    m->downcaption = downcaption;
    m->defaultcommand = defaultcommand;
    m->navkey = navkey;
    m->flags = flags;
    m->items = linklist_new();
    // A menu that had this id is retired, not freed.
    if (t_jmenu *old = jmenu_lookup(m->id)) s_retired.push_back(old);
    s_menus[m->id] = m;
    m->node = sysmenu_new(s_menuid++, m->label->name);
    jm_setreference(m->node, m);
    for (long i = 0; i < count; ++i) {
        t_symbol *s = atom_gettype(atoms + i) == AT_SYM ? atom_getsym(atoms + i) : nullptr;
        if (!s) continue;
        if (!std::strcmp(s->name, "-")) {
            jmenu_addseparator(m);
        } else if (t_jcommand *c = jcommand_lookup(s)) {
            jmenu_add(m, c);
        } else if (t_jmenu *sub = jmenu_lookup(s); sub && sub != m) {
            jmenu_addsubmenu(m, sub, is_empty(sub->enabler) ? nullptr : jcommand_lookup(sub->enabler));
        } else {
            error("jmenu: %s: reference to undefined command or submenu", s->name);
        }
    }
    return m;
}

// Unregisters then frees the record; its items are not freed here, so callers empty it with
// jmenu_clearitems first.
void jmenu_free(t_jmenu *menu) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu) return;
    unregister_menu(menu);
    object_free(menu);
}

// A command with an enumeration message gets no item of its own: the menu is recorded in enummenus
// and filled by jmenu_enumerate, and null is returned. Otherwise the command's item is appended,
// and the first command added becomes the menu's default when it has none.
t_jmenuitem *jmenu_add(t_jmenu *menu, t_jcommand *command) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu || !command) return nullptr;
    if (!is_empty(command->enummsg)) {
        if (!list_has(command->enummenus, menu)) linklist_append(command->enummenus, menu);
        jmenu_enumerate(menu, command);
        return nullptr;
    }
    if (!list_has(command->menus, menu)) linklist_append(command->menus, menu);
    t_jmenuitem *it = item_new(JMENUITEM_COMMAND, command);
    if (!it) return nullptr;
    it->id = next_itemid(command);
    if (!menu->defaultcommand) menu->defaultcommand = command->name;
    jmenu_appenditem(menu, it, command->label);
    return it;
}

// Appends the shared separator record and returns it.
t_jmenuitem *jmenu_addseparator(t_jmenu *menu) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu) return nullptr;
    jmenu_appenditem(menu, s_separator, nullptr);
    return s_separator;
}

// The submenu's item carries its enabler command (possibly null), which jmenu_update asks.
t_jmenuitem *jmenu_addsubmenu(t_jmenu *menu, t_jmenu *submenu, t_jcommand *enablercommand) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu || !submenu) return nullptr;
    t_jmenuitem *it = item_new(JMENUITEM_SUBMENU, enablercommand);
    if (!it) return nullptr;
    it->submenu = submenu;
    jmenu_appenditem(menu, it, submenu->label);
    return it;
}

// The item's index is the native item count after the append, so the list and the native menu must
// hold the same number of entries beforehand. A command item is registered under its id in both id
// maps and sets the command's id, so jcommand_fromid finds the command from any of its registered
// items.
void jmenu_appenditem(t_jmenu *menu, t_jmenuitem *it, t_symbol *text) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu || !it) return;
    linklist_append(menu->items, it);
    if (it == s_separator || it->kind == JMENUITEM_SEPARATOR) {
        jm_appendseparator(menu->node);
        return;
    }
    it->parent = menu;
    // A text of "-" shows as a native separator while the record stays a normal item.
    if (text && !std::strcmp(text->name, "-")) jm_appendseparator(menu->node);
    else sysmenu_appendrawitem(menu->node, text ? text->name : "");
    const long index = jm_itemcount(menu->node);
    it->index = static_cast<short>(index);
    if (it->kind == JMENUITEM_SUBMENU || it->submenu) {
        if (it->submenu) jm_assignsubmenu(menu->node, index, it->submenu->node);
    }
    if (it->kind == JMENUITEM_COMMAND && it->command) {
        t_jcommand *c = it->command;
        jm_setcmdid(menu->node, index, it->id);
        if (it->shortcut.kind)
            sysmenu_setshortcut(menu->node, it->id, index, it->shortcut.kind, it->shortcut.key,
                                it->shortcut.modifiers, it->shortcut.fkey, it->shortcut.glyph);
        if (c->checked) jm_checkitem(menu->node, index, 1);
        if (c->flags & JCOMMAND_FLAG_HEADER) jm_setheader(menu->node, index, 1);
        s_commands_byid[it->id] = c;
        s_items[it->id] = it;
        c->id = it->id;
    }
    // Items made disabled (enumerated entries with enabled 0) are greyed as they are added.
    if (!it->enabled) jm_setitem(menu->node, index, 0);
}

// Enumerated entries carry no shortcut. Returns the new item's id, or 0 when nothing was added.
long jmenu_addenum3(t_jmenu *menu, t_jcommand *command, t_symbol *text, t_jmenuitem **item, long enabled) {
    KIVO_ASSERT_MAIN_THREAD();
    if (item) *item = nullptr;
    if (!menu || !command) return 0;
    t_jmenuitem *it = item_new(JMENUITEM_COMMAND, command);
    if (!it) return 0;
    it->shortcut = t_jshortcut{};
    it->id = next_itemid(command);
    it->enabled = enabled ? 1 : 0;
    jmenu_appenditem(menu, it, text ? text : empty());
    if (item) *item = it;
    return it->id;
}

long jmenu_addenum2(t_jmenu *menu, t_jcommand *command, t_symbol *text, t_jmenuitem **item) {
    KIVO_ASSERT_MAIN_THREAD();
    return jmenu_addenum3(menu, command, text, item, 1);
}

long jmenu_addenum(t_jmenu *menu, t_jcommand *command, t_symbol *text) {
    KIVO_ASSERT_MAIN_THREAD();
    return jmenu_addenum3(menu, command, text, nullptr, 1);
}

// Removes every item of the command from the menu and its native node. A carrier item (flag 1 on a
// submenu command) keeps its place and only loses its submenu; jmenu_enumerate then finds the old
// generated submenu by name and frees it. A submenu item's menu is cleared of the command too,
// freed when generated, retired otherwise.
void jmenu_clearcommands(t_jmenu *menu, t_jcommand *command) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu || !command) return;
    for (t_jmenuitem *it : items_of(menu)) {
        if (it == s_separator || it->command != command) continue;
        if (it->kind == JMENUITEM_COMMAND) {
            const bool carrier = (it->flags & 1) && (command->flags & JCOMMAND_FLAG_SUBMENU) && it->submenu;
            if (carrier) {
                detach_submenu(menu, it);
                continue;
            }
            remove_at(menu, it);
            unregister_item(it);
            if (it->submenu) it->submenu = nullptr;
            object_free(it);
        } else if (it->kind == JMENUITEM_SUBMENU) {
            remove_at(menu, it);
            if (t_jmenu *sub = it->submenu) {
                unregister_menu(sub);
                jmenu_clearcommands(sub, command);
                // A generated submenu has no other holder: it goes with its item.
                if (sub->flags & JMENU_FLAG_GENERATED) {
                    jmenu_clearitems(sub);
                    object_free(sub);
                } else {
                    s_retired.push_back(sub);
                }
            }
            object_free(it);
        }
    }
    // Positions change after removals, so the indexes are recomputed; the menu then leaves the
    // command's menus list.
    renumber(menu);
    if (command->menus) linklist_chuckobject(command->menus, menu);
}

// With no menu, every menu in both of the command's lists is cleared; they are copied first, since
// clearing takes each menu out of command->menus.
void jmenu_clearenums(t_jmenu *menu, t_jcommand *command) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!command) return;
    if (menu) {
        jmenu_clearcommands(menu, command);
        return;
    }
    std::vector<t_jmenu *> menus;
    for (t_linklist *l : {command->menus, command->enummenus})
        if (l)
            for (long i = 0; i < linklist_getsize(l); ++i) menus.push_back(static_cast<t_jmenu *>(linklist_getindex(l, i)));
    for (t_jmenu *m : menus) jmenu_clearcommands(m, command);
}

// Clears command by command first, so submenus and command lists are handled, then frees whatever
// items remain (the shared separator never), and leaves an empty list and an empty native menu.
void jmenu_clearitems(t_jmenu *menu) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu) return;
    std::vector<t_jcommand *> commands;
    for (t_jmenuitem *it : items_of(menu))
        if (it != s_separator && it->command && std::find(commands.begin(), commands.end(), it->command) == commands.end())
            commands.push_back(it->command);
    for (t_jcommand *c : commands) jmenu_clearcommands(menu, c);
    for (t_jmenuitem *it : items_of(menu))
        if (it != s_separator) {
            unregister_item(it);
            object_free(it);
        }
    linklist_chuck(menu->items);
    menu->items = linklist_new();
    jm_deleteallitems(menu->node);
}

// Generated menus are never enumerated into, which keeps a command's listing from feeding itself.
// With the submenu flag the entries go into a menu made fresh each time under "<name>_submenu" (a
// command named "fonts" gets "fonts_submenu"), hung on the command's existing item or on a new
// carrier item.
void jmenu_enumerate(t_jmenu *menu, t_jcommand *command) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu || !command || (menu->flags & JMENU_FLAG_GENERATED)) return;
    t_jmenu *into = menu;
    if (command->flags & JCOMMAND_FLAG_SUBMENU) {
        char name[512];
        std::snprintf(name, sizeof name, "%s_submenu", command->name->name);
        t_jmenuitem *found = nullptr;
        for (t_jmenuitem *it : items_of(menu))
            if (it != s_separator && it->kind == JMENUITEM_COMMAND && it->command == command) {
                found = it;
                break;
            }
        if (t_jmenu *old = jmenu_lookup(sym(name))) {
            jmenu_clearitems(old);
            if (found && found->submenu == old) detach_submenu(menu, found);
            jmenu_free(old);
        }
        if (found && found->submenu) detach_submenu(menu, found);
        t_jmenu *sub = jmenu_new(sym(name), command->label, empty(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                 command->navkey, JMENU_FLAG_GENERATED, 0, nullptr);
        if (!sub) return;
        if (found) {
            found->submenu = sub;
            jm_assignsubmenu(menu->node, kivo::menus::item_position(menu, found), sub->node);
        } else {
            t_jmenuitem *it = item_new(JMENUITEM_COMMAND, command);
            if (!it) return;
            it->flags |= 1;
            it->submenu = sub;
            it->shortcut = t_jshortcut{};
            it->id = next_itemid(command);
            jmenu_appenditem(menu, it, command->label);
        }
        into = sub;
    }
    // The object bound to the enumeration target receives the enumeration message with the menu to
    // fill and the command; with no such object a disabled-looking "standin" entry marked with
    // flag 1 takes its place.
    if (t_object *receiver = bound(command->enumtarget)) {
        object_method(receiver, command->enummsg, into, command);
    } else {
        t_jmenuitem *it = nullptr;
        jmenu_addenum2(into, command, sym("standin"), &it);
        if (it) it->flags |= 1;
    }
}

// When the command enumerates its owner, the "owner" symbol is bound to the given target for the
// length of the rebuild and then restored. With a menu only that menu is rebuilt; without one the
// command is cleared from its menus list and enumerated again into each menu of enummenus.
void jmenu_command_invalidate(t_symbol *name, t_jmenu *menu, t_object *target) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcommand *c = jcommand_lookup(name);
    if (!c || is_empty(c->enummsg)) return;
    t_symbol *owner = sym("owner");
    t_object *saved = owner->thing;
    const bool bind = target && c->enumtarget == owner;
    if (bind) owner->thing = target;
    if (menu) {
        jmenu_clearcommands(menu, c);
        jmenu_enumerate(menu, c);
    } else {
        std::vector<t_jmenu *> menus;
        for (long i = 0; i < linklist_getsize(c->menus); ++i)
            menus.push_back(static_cast<t_jmenu *>(linklist_getindex(c->menus, i)));
        for (t_jmenu *m : menus) jmenu_clearcommands(m, c);
        menus.clear();
        for (long i = 0; i < linklist_getsize(c->enummenus); ++i)
            menus.push_back(static_cast<t_jmenu *>(linklist_getindex(c->enummenus, i)));
        for (t_jmenu *m : menus) jmenu_enumerate(m, c);
    }
    if (bind) owner->thing = saved;
}

// Rebuilds each enumerated command of the menu once, however many of its entries the menu holds.
void jmenu_invalidate(t_jmenu *menu, t_object *target) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu) return;
    std::vector<t_symbol *> names;
    for (t_jmenuitem *it : items_of(menu))
        if (it != s_separator && it->command && !is_empty(it->command->enummsg) &&
            std::find(names.begin(), names.end(), it->command->name) == names.end())
            names.push_back(it->command->name);
    for (t_symbol *n : names) jmenu_command_invalidate(n, menu, target);
}

// Restores overridden labels and asks each command item's command whether it is enabled; -1 leaves
// the item as it is, and items in generated menus are skipped. Submenu items ask their
// owner-targeted command or the submenu's owner-targeted enabler, and a submenu without an enabler
// is updated in turn.
void jmenu_update(t_jmenu *menu, t_object *target) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu) return;
    if (s_popuptarget) target = s_popuptarget;
    for (t_jmenuitem *it : items_of(menu)) {
        if (it == s_separator) continue;
        if (it->kind == JMENUITEM_COMMAND) {
            if (!it->parent || (it->parent->flags & JMENU_FLAG_GENERATED) || !it->command) continue;
            if (it->textoverridden) {
                set_item_text(it, it->command->label);
                it->textoverridden = 0;
            }
            long r = jcommand_getenable(it->command, target);
            if (r != -1) jmenuitem_enable(it, r != 0);
        } else if (it->kind == JMENUITEM_SUBMENU) {
            if (it->command && it->command->target == sym("owner")) {
                if (target) {
                    long r = query_updatecommand(target, it->command->name);
                    if (r != -1) jmenuitem_enable(it, r != 0);
                }
            } else if (it->submenu && is_empty(it->submenu->enabler)) {
                jmenu_update(it->submenu, target);
            } else if (it->submenu) {
                t_jcommand *en = jcommand_lookup(it->submenu->enabler);
                if (en && en->target == sym("owner") && target) {
                    long r = query_updatecommand(target, en->name);
                    if (r != -1) jmenuitem_enable(it, r != 0);
                }
            }
        }
    }
}

} // extern "C"
namespace {
// Index is 1-based; out of range gives null.
t_jmenuitem *item_at(t_jmenu *menu, long index) {
    if (!menu || index < 1 || index > linklist_getsize(menu->items)) return nullptr;
    return static_cast<t_jmenuitem *>(linklist_getindex(menu->items, index - 1));
}

// Matches only items inside submenus (depth above 0), searching at most 16 levels down; an item
// that holds a submenu is searched, never matched itself.
t_jmenuitem *nested_item_fromid(t_jmenu *menu, long id, int depth) {
    if (!menu || depth > 16) return nullptr;
    for (t_jmenuitem *it : items_of(menu)) {
        if (it == s_separator) continue;
        if (it->submenu) {
            if (t_jmenuitem *found = nested_item_fromid(it->submenu, id, depth + 1)) return found;
        } else if (depth > 0 && it->id == id) {
            return it;
        }
    }
    return nullptr;
}
} // namespace

t_jmenuitem *kivo::menus::submenu_item_fromid(t_jmenu *menu, long id) { return nested_item_fromid(menu, id, 0); }
extern "C" {

// Only an index within the menu's list is checked or unchecked.
void jmenu_checkitem(t_jmenu *menu, long index, long on) {
    KIVO_ASSERT_MAIN_THREAD();
    if (item_at(menu, index)) jm_checkitem(menu->node, index, on);
}

void jmenu_enableitem(t_jmenu *menu, long index, long on) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jmenuitem *it = item_at(menu, index);
    if (!it || it == s_separator) return;
    it->enabled = on ? 1 : 0;
    jm_setitem(menu->node, index, on);
}

void jmenu_markitem(t_jmenu *, long, long) {}

// The flag is kept on the record, and the native item changes only while the item is in its
// parent.
void jmenuitem_enable(t_jmenuitem *it, long on) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!it || it == s_separator) return;
    it->enabled = on ? 1 : 0;
    long pos = kivo::menus::item_position(it->parent, it);
    if (pos) jm_setitem(it->parent->node, pos, on ? 1 : 0);
}

// Reads the check from the native menu; a separator or an item not in its parent gives 0.
void jmenuitem_getcheck(t_jmenuitem *it, long *checked) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!checked) return;
    *checked = 0;
    if (!it || it == s_separator) return;
    long pos = kivo::menus::item_position(it->parent, it);
    if (pos) *checked = jm_getcheck(it->parent->node, pos);
}

// ---- processing

long jmenuitem_process(t_jcommand *command, t_jmenuitem *item, long id, t_object *targetwindow) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!command) return -1;
    // The text sent is the chosen item's label as the native menu shows it now, empty when there
    // is no item.
    t_symbol *text = empty();
    long pos = item ? kivo::menus::item_position(item->parent, item) : 0;
    if (pos) text = jm_gettext(item->parent->node, pos);
    if (!text) text = empty();
    t_object *receiver = nullptr;
    // "window" sends to the window itself, "owner" to the object the window belongs to, and any
    // other target to the object bound to its name; -1 when there is none.
    if (command->target == sym("window")) receiver = targetwindow;
    else if (command->target == sym("owner") && targetwindow) receiver = owner_of(targetwindow);
    else receiver = bound(command->target);
    if (!receiver) return -1;
    // Saved and restored around the send, so a command processed from inside this one sees its own
    // window.
    t_object *saved = s_targetwind;
    s_targetwind = targetwindow;
    t_atom a[3];
    // Every send carries a result slot: receivers that register their
    // commands to answer (the patcher view's edit commands, the enumerated
    // items' handlers) are refused by the kernel without one.
    t_atom result;
    atom_setlong(&result, 0);
    // A toggle sends the opposite of the item's check (a checked item sends 0) and then tells the
    // application its options changed unless the flag says not to; a toggle with no item sends
    // nothing.
    if (command->flags & JCOMMAND_FLAG_TOGGLE) {
        if (item) {
            long checked = 0;
            jmenuitem_getcheck(item, &checked);
            atom_setlong(a, checked ? 0 : 1);
            object_method_typed(receiver, command->name, 1, a, &result);
            if (!(command->flags & JCOMMAND_FLAG_NOOPTIONSDIRTY))
                if (t_object *k = bound(sym("kivo"))) object_method_typed(k, sym("optionsdirty"), 0, nullptr, nullptr);
        }
    } else if (!is_empty(command->enummsg)) {
        // Enumerated entries send their text, the id and the item's client value.
        atom_setsym(a, text);
        atom_setlong(a + 1, id);
        atom_setlong(a + 2, item ? item->client : 0);
        object_method_typed(receiver, command->name, 3, a, &result);
    } else {
        // An item currently showing invlabel (after jmenu_command_invert) sends invmsg instead of
        // the command's name. Returns 0 whatever the receiver did.
        t_symbol *sel = command->name;
        if (!is_empty(command->invmsg) && text_equals(text, command->invlabel)) sel = command->invmsg;
        atom_setlong(a, id);
        object_method_typed(receiver, sel, 1, a, &result);
    }
    s_targetwind = saved;
    return 0;
}

// The item is looked up by id; an id that is not registered gives a null item.
long jmenu_command_process(t_jcommand *command, long id, t_object *targetwindow) {
    KIVO_ASSERT_MAIN_THREAD();
    return jmenuitem_process(command, jmenuitem_fromid(id), id, targetwindow);
}

// Runs the command inside a UI event context; an id with no registered command gives -1.
long jmenu_process(long id, t_object *targetwindow) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcommand *c = jcommand_fromid(id);
    if (!c) return -1;
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, 256, targetwindow, nullptr);
    long r = jmenu_command_process(c, id, targetwindow);
    eventcontext_end();
    return r;

}

// The result truncated to short.
short interface_process(long id, t_object *targetwindow) { return static_cast<short>(jmenu_process(id, targetwindow)); }

// An index above kSubmenuItemIdBase is an item id offset by that base, looked up in nested
// submenus; anything else is a 1-based position. The item's id is not passed on: the send carries
// 0.
long jmenu_processitem(t_jmenu *menu, long index, t_object *targetwindow) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jmenuitem *it = index > kivo::menus::kSubmenuItemIdBase
                          ? kivo::menus::submenu_item_fromid(menu, index - kivo::menus::kSubmenuItemIdBase)
                          : item_at(menu, index);
    if (!it || it == s_separator || it->kind != JMENUITEM_COMMAND) return -1;
    return jmenuitem_process(it->command, it, 0, targetwindow);
}

// The window of the command being processed, null outside a send.
t_object *jmenu_gettargetwind(void) { return s_targetwind; }

// A window that goes away clears itself, but only if it is the current target.
void jmenu_cleartargetwind(t_object *window) {
    KIVO_ASSERT_MAIN_THREAD();
    if (s_targetwind == window) s_targetwind = nullptr;
}

// ---- popups

long jmenu_popup(t_jmenu *menu, t_object *targetwindow, long x, long y, t_symbol *selectcommandname) {
    // The target window and its owner are installed for the time the menu is shown, so
    // jmenu_update during the popup asks that owner, and both are restored afterwards. Returns 0
    // when nothing is chosen.
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu) return 0;
    long index = 0;
    if (selectcommandname)
        for (t_jmenuitem *it : items_of(menu))
            if (it != s_separator && it->command && it->command->name == selectcommandname) {
                index = kivo::menus::item_position(menu, it);
                break;
            }
    (void)index;
    t_object *savedw = s_targetwind, *savedp = s_popuptarget;
    if (targetwindow) {
        s_targetwind = targetwindow;
        s_popuptarget = owner_of(targetwindow);
    }
    long id = sysmenu_cmdid_popup(menu->node, x, y, 0);
    long r = 0;
    if (id) r = jmenu_process(id, targetwindow);
    s_targetwind = savedw;
    s_popuptarget = savedp;
    return r;
}

} // extern "C"

// Builds a temporary "proxypop" menu holding one enumerated command whose target and enumeration
// target are the proxy, bound under "__jmenu_proxy__". Adding the command runs proxy_enumerate to
// fill the menu, a choice sends "invoke" to proxy_invoke, and the menu is then emptied and freed.
// Returns the chosen text's index or -1.
extern "C" long jmenu_proxy_popup(long count, t_symbol **texts, t_object *object, long x, long y) {
    jmenu_init();
    if (!object || !zgetfn(object, sym("getwind"))) return -1;
    // Owners answer "getwind" with the window; a patcher view writes it to
    // an argument instead. Both are asked at once.
    t_object *written = nullptr;
    // The window written to the argument is preferred over the returned one.
    t_object *answered = static_cast<t_object *>(object_method(object, sym("getwind"), &written));
    t_object *wind = written ? written : answered;
    if (!wind) return -1;
    auto *p = static_cast<t_jmenu_proxy *>(object_alloc(s_proxy_class));
    if (!p) return -1;
    p->count = count;
    p->texts = texts;
    p->chosen = -1;
    t_symbol *bind = sym("__jmenu_proxy__");
    t_object *saved = bind->thing;
    bind->thing = &p->ob;
    t_jmenu *menu = jmenu_new(sym("proxypop"), sym("proxypop"), empty(), nullptr, nullptr, nullptr, nullptr,
                              nullptr, 0, 0, 0, nullptr);
    t_jcommand *inv = jcommand_new(sym("invoke"), sym("Inv"), bind, bind, sym("enumerate"), empty(), empty(),
                                   empty(), 0, 0, nullptr, nullptr, nullptr, nullptr, empty(), empty(), 0, nullptr);
    if (menu && inv) {
        jmenu_add(menu, inv);
        jmenu_popup(menu, wind, x, y, nullptr);
        jmenu_clearitems(menu);
        jmenu_free(menu);
    }
    long r = p->chosen;
    bind->thing = saved;
    object_free(p);
    return r;
}

// ---- menu bars

extern "C" {

// Appends the menu to the bar's list and inserts its native menu at the given position.
void jmenubar_addmenu(t_jmenubar *bar, t_jmenu *menu, long position) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!bar || !menu) return;
    linklist_append(bar->menus, menu);
    sysmenu_insert(menu->node, position);
}

// Names that match no registered menu are skipped; all menus go to the same position.
t_jmenubar *jmenubar_new(t_symbol *id, long position, long count, t_atom *atoms) {
    KIVO_ASSERT_MAIN_THREAD();
    jmenu_init();
    auto *bar = static_cast<t_jmenubar *>(object_alloc(s_bar_class));
    if (!bar) return nullptr;
    bar->id = id ? id : empty();
    bar->menus = linklist_new();
    for (long i = 0; i < count; ++i) {
        t_symbol *s = element_symbol(atoms + i);
        if (t_jmenu *m = s ? jmenu_lookup(s) : nullptr) jmenubar_addmenu(bar, m, position);
    }
    return bar;
}

// The id is taken from the dictionary when none is given; a key beginning with '_' inserts the
// menus at -1, any other at 0.
t_jmenubar *jmenubar_fromdictionary(t_dictionary *d, t_symbol *id, t_symbol *key) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!d || !key) return nullptr;
    if (!id) id = get_sym(d, "id");
    (void)get_long(d, "insertid", 0);
    long argc = 0;
    t_atom *argv = nullptr;
    if (!get_list(d, key->name, &argc, &argv)) argc = 0;
    return jmenubar_new(id, key->name[0] == '_' ? -1 : 0, argc, argv);
}

// ---- folder and data enumeration

void jmenu_enumerate_path_ext(t_jmenu *menu, t_jcommand *command, short path, long flags,
                              t_jmenu_filefilter filefilter, t_jmenu_folderfilter folderfilter, long typelistflags,
                              t_hashtab *table, long dbmode, const char *data) {
    // Names are collected first and the folder closed before any item is made; hidden names
    // (leading '.') are skipped. Outside db mode each name of a listed type that the filter
    // accepts becomes an entry (0x2 strips the suffix, 0x4 appends "..."), recorded in the table
    // under its id as text. With 0x1 each accepted folder becomes a generated submenu, filled the
    // same way.
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu || !command) return;
    t_fourcc types[64];
    short ntypes = 0;
    bool typelist = false;
    if (!dbmode && typelistflags) {
        typelist_make(types, typelistflags, &ntypes);
        typelist = true;
    }
    t_folderiterator *it = path_openfolder(path);
    if (!it) return;
    char name[KIVO_FILENAME_MAX];
    t_fourcc type = 0;
    std::vector<std::pair<std::string, t_fourcc>> entries;
    while (path_foldernextfile(it, &type, name, 0)) {
        if (name[0] == '.') continue;
        entries.emplace_back(name, type);
    }
    path_closefolder(it);
    for (auto &[n, t] : entries) {
        if (!dbmode) {
            bool typed = !typelist || std::find(types, types + ntypes, t) != types + ntypes;
            if (typed && (!filefilter || filefilter(t, n.c_str(), path) == 0)) {
                char shown[KIVO_FILENAME_MAX + 4];
                std::snprintf(shown, sizeof shown, "%s", n.c_str());
                if (flags & 0x2) fileformat_stripsuffix(shown, nullptr, 0);
                // Bounded by the room left, so a long name takes the "..." only as far as the
                // buffer allows.
                if (flags & 0x4) std::strncat(shown, "...", sizeof shown - std::strlen(shown) - 1);
                long id = jmenu_addenum(menu, command, sym(shown));
                if (table && id) {
                    auto *e = static_cast<t_jenum *>(object_alloc(s_enum_class));
                    if (e) {
                        e->name = sym(n.c_str());
                        e->path = path;
                        e->type = t;
                        char key[32];
                        // The table key is the entry's id as decimal text: id 4360 is stored under
                        // "4360", as jmenu_enumerate_getfile expects.
                        std::snprintf(key, sizeof key, "%ld", id);
                        hashtab_store(table, sym(key), &e->ob);
                    }
                }
            }
        }
        if (t == PATH_TYPE_FOLDER && (flags & 0x1) && (!folderfilter || folderfilter(n.c_str(), path) == 0)) {
            char id[1024];
            // A folder "synths" listed with no data from path 12 gets "enumeratepath_synths__12";
            // a menu already under that id is emptied and freed before the new one is made.
            std::snprintf(id, sizeof id, "enumeratepath_%s_%s_%d", n.c_str(), data ? data : "", path);
            if (t_jmenu *old = jmenu_lookup(sym(id))) {
                jmenu_clearitems(old);
                jmenu_free(old);
            }
            t_jmenu *sub = jmenu_new(sym(id), sym(n.c_str()), empty(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                     0, JMENU_FLAG_GENERATED | JMENU_FLAG_FOLDER, 0, nullptr);
            short subpath = 0;
            if (sub && path_getpath(path, n.c_str(), &subpath) == 0 && subpath) {
                jmenu_enumerate_path_ext(sub, command, subpath, flags, filefilter, folderfilter, typelistflags,
                                         table, dbmode, data);
                jmenu_addsubmenu(menu, sub, command);
            }
        }
    }
}

// Without 0x8 the command's earlier entries are cleared first; with it the listing is added to
// them, as extras_enumerate does with 0xB for every folder after the first.
void jmenu_enumerate_path(t_jmenu *menu, t_jcommand *command, short path, long flags, t_jmenu_filefilter filefilter,
                          long typelistflags, t_hashtab *table, const char *data) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!(flags & 0x8)) jmenu_clearcommands(menu, command);
    jmenu_enumerate_path_ext(menu, command, path, flags, filefilter, nullptr, typelistflags, table, 0, data);
}

// The db mode adds no file entries: only the folder submenus are made.
void jmenu_enumerate_path_db(t_jmenu *menu, t_jcommand *command, short path, long flags,
                             t_jmenu_filefilter filefilter, long typelistflags, t_hashtab *table, const char *data) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!(flags & 0x8)) jmenu_clearcommands(menu, command);
    jmenu_enumerate_path_ext(menu, command, path, flags, filefilter, nullptr, typelistflags, table, 1, data);
}

// The function is called with 0, 1, 2 and so on until it returns 0; each text is forced to end
// within the buffer, and a nonzero client value is stored in the table under the entry's id.
void jmenu_enumerate_data(t_jmenu *menu, t_jcommand *command, void *, t_jmenu_datafunction function, void *argument,
                          t_hashtab *table) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!menu || !command || !function) return;
    jmenu_clearcommands(menu, command);
    char text[2048];
    for (long i = 0;; ++i) {
        text[0] = 0;
        t_atom_long client = 0;
        if (!function(i, argument, text, &client)) break;
        text[sizeof text - 1] = 0;
        long id = jmenu_addenum(menu, command, sym(text));
        if (table && client) {
            char key[32];
            std::snprintf(key, sizeof key, "%ld", id);
            hashtab_store(table, sym(key), reinterpret_cast<t_object *>(client));
        }
    }
}

// The table entry must be a listing record; the name is copied truncated to KIVO_FILENAME_MAX, and
// a missing id gives -1.
long jmenu_enumerate_getfile(t_hashtab *table, long id, t_fourcc *type, char *name, short *path,
                             t_atom_long *client) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!table) return -1;
    char key[32];
    std::snprintf(key, sizeof key, "%ld", id);
    t_object *o = nullptr;
    if (hashtab_lookup(table, sym(key), &o) != 0 || !o) return -1;
    auto *e = reinterpret_cast<t_jenum *>(o);
    if (type) *type = e->type;
    if (name) std::snprintf(name, KIVO_FILENAME_MAX, "%s", e->name->name);
    if (path) *path = static_cast<short>(e->path);
    if (client) *client = e->client;
    return 0;
}

// A linear search of all keys; entries that are not listing records (client values from
// jmenu_enumerate_data) are skipped, the first matching name ends the search, and the key array is
// freed.
long jmenu_enumerate_getfilebyname(t_hashtab *table, const char *name, t_fourcc *type, char *outname, short *path,
                                   t_atom_long *client) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!table || !name) return -1;
    long n = 0;
    t_symbol **keys = nullptr;
    if (hashtab_getkeys(table, &n, &keys) != 0) return -1;
    long r = -1;
    for (long i = 0; i < n && r != 0; ++i) {
        t_object *o = nullptr;
        if (hashtab_lookup(table, keys[i], &o) != 0 || !o || object_classname(o) != sym("jenum")) continue;
        auto *e = reinterpret_cast<t_jenum *>(o);
        if (std::strcmp(e->name->name, name) != 0) continue;
        if (type) *type = e->type;
        if (outname) std::snprintf(outname, KIVO_FILENAME_MAX, "%s", e->name->name);
        if (path) *path = static_cast<short>(e->path);
        if (client) *client = e->client;
        r = 0;
    }
    if (keys) sysmem_freeptr(keys);
    return r;
}

// At most one watcher per command and folder; a change in the folder reaches watcher_filechanged,
// which rebuilds the command's enumerations.
void jcommand_watchpath(t_jcommand *command, short path, long flags) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!command || jcommand_iswatchingpath(command, path)) return;
    auto *w = static_cast<t_jmenu_pathwatcher_rec *>(object_alloc(s_watcher_class));
    if (!w) return;
    w->command = command;
    w->path = path;
    w->flags = flags;
    w->watcher = filewatcher_new(&w->ob, path, "");
    if (w->watcher) filewatcher_start(w->watcher);
    if (!command->watchers) command->watchers = linklist_new();
    linklist_append(command->watchers, w);
}

// 1 when one of the command's watchers has that folder, else 0.
long jcommand_iswatchingpath(t_jcommand *command, short path) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!command || !command->watchers) return 0;
    for (long i = 0; i < linklist_getsize(command->watchers); ++i)
        if (static_cast<t_jmenu_pathwatcher_rec *>(linklist_getindex(command->watchers, i))->path == path) return 1;
    return 0;
}

} // extern "C"
