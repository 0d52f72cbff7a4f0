/*
 * Toolbars, toolbar groups, controls, colours and command groups read from
 * the interface file, and what the patcher window's toolbar components ask
 * of them. Main thread only.
 */
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/jmenu_internal.h"
#include "ui/jcolor_internal.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"

namespace {

// One class per record kind. A non-null s_toolbar_class also tells classes() that all six are
// already made.
t_class *s_toolbar_class, *s_tbitem_class, *s_tbgroup_class, *s_control_class, *s_color_class, *s_group_class;
// Never destroyed: the records stay reachable to the end of the process.
std::unordered_map<t_symbol *, t_jtoolbar *> &s_toolbars = *new std::unordered_map<t_symbol *, t_jtoolbar *>;
// Never destroyed: the records stay reachable to the end of the process.
std::unordered_map<t_symbol *, t_jtoolbargroup *> &s_tbgroups = *new std::unordered_map<t_symbol *, t_jtoolbargroup *>;
// Never destroyed: the records stay reachable to the end of the process.
std::unordered_map<t_symbol *, t_jcontrol *> &s_controls = *new std::unordered_map<t_symbol *, t_jcontrol *>;
// Never destroyed: the records stay reachable to the end of the process.
std::unordered_map<t_symbol *, t_jcommandgroup *> &s_groups = *new std::unordered_map<t_symbol *, t_jcommandgroup *>;

// Records that left a registry stay allocated: callers may still hold them.
std::vector<void *> &s_retired_toolbars = *new std::vector<void *>;

// Replacing an id moves the old record to s_retired_toolbars instead of freeing it, so anyone
// still holding it keeps a live pointer. Records of every kind share that one vector. Loading two
// toolbars with id "main" leaves the first retired and the second registered.
template <class M, class V> void enter(M &registry, t_symbol *id, V *value) {
    auto i = registry.find(id);
    if (i != registry.end()) s_retired_toolbars.push_back(i->second);
    registry[id] = value;
}

using kivo::classhelp::sym;
bool is_blank(t_symbol *s) { return !s || !s->name[0]; }
// The constructor these classes are made with yields nothing. This file builds every instance with
// object_alloc and fills its fields by hand.
void *nothing_new() { return nullptr; }

// Each item was made by jtoolbaritem_new and belongs to the toolbar, so items are freed one by one
// before the list itself goes.
void toolbar_free(t_jtoolbar *x) {
    if (!x->items) return;
    for (long i = 0; i < linklist_getsize(x->items); ++i) object_free(linklist_getindex(x->items, i));
    linklist_chuck(x->items);
}

// The list holds symbols, which the group does not own, so only the list is released.
void group_free(t_jcommandgroup *x) {
    if (x->commands) linklist_chuck(x->commands);
}

// A menu item answers with its menu's default command, or the empty symbol when the menu has none.
// Any other item answers with the name it was created from. A null out gives -1.
t_kivo_err item_getname(t_jtoolbaritem *x, t_symbol **out) {
    if (!out) return -1;
    if (x->menu) *out = x->menu->defaultcommand ? x->menu->defaultcommand : sym("");
    else *out = x->name;
    return 0;
}

// The label comes from the first of menu, command or control that the item resolved to, in that
// order. It falls back to the empty symbol when none was found or a control has no label.
t_kivo_err item_getlabel(t_jtoolbaritem *x, t_symbol **out) {
    if (!out) return -1;
    if (x->menu) *out = x->menu->label;
    else if (x->command) *out = x->command->label;
    else if (x->control) *out = x->control->label ? x->control->label : sym("");
    else *out = sym("");
    return 0;
}

// Runs its body once. jmenu_init comes first so the menu side is ready before any toolbar item
// resolves names against it.
void classes() {
    if (s_toolbar_class) return;
    jmenu_init();
    auto mk = [](const char *name, long size, method freefn) {
        t_class *c = class_new(name, kivo::menus::as_method(nothing_new), freefn, size, nullptr, 0);
        return c;
    };
    s_toolbar_class = mk("toolbar", sizeof(t_jtoolbar), kivo::menus::as_method(toolbar_free));
    s_tbgroup_class = mk("toolbargroup", sizeof(t_jtoolbargroup), nullptr);
    s_tbitem_class = mk("toolbaritem", sizeof(t_jtoolbaritem), nullptr);
    // Registered as AT_CANT, these are reached through object_method with a pointer argument, not
    // as patcher messages.
    class_addmethod(s_tbitem_class, kivo::menus::as_method(item_getname), "getname", AT_CANT, 0);
    class_addmethod(s_tbitem_class, kivo::menus::as_method(item_getlabel), "getlabel", AT_CANT, 0);
    s_color_class = mk("jcolor", sizeof(t_jcolor), nullptr);
    s_control_class = mk("jcontrol", sizeof(t_jcontrol), nullptr);
    s_group_class = mk("jcommandgroup", sizeof(t_jcommandgroup), kivo::menus::as_method(group_free));
    for (t_class *c : {s_toolbar_class, s_tbgroup_class, s_tbitem_class, s_color_class, s_control_class, s_group_class})
        class_register(sym("nobox"), c);
}

// Only an object whose class is "dictionary" counts. Any other atom gives null, and each() skips
// that element.
t_dictionary *toolbar_element_dictionary(t_atom *a) {
    if (atom_gettype(a) != AT_OBJ || !atom_getobj(a)) return nullptr;
    if (object_classname(atom_getobj(a)) != sym("dictionary")) return nullptr;
    return reinterpret_cast<t_dictionary *>(atom_getobj(a));
}

// The entry must be an atom array. An absent entry, a single dictionary entry or a failed read
// calls f zero times. Within the array, non-dictionary elements are passed over silently.
template <class F> void each(t_dictionary *interface, const char *name, F f) {
    long argc = 0;
    t_atom *argv = nullptr;
    if (!dictionary_hasentry(interface, sym(name)) || dictionary_entryisdictionary(interface, sym(name))) return;
    if (dictionary_getatoms(interface, sym(name), &argc, &argv) != 0) return;
    for (long i = 0; i < argc; ++i)
        if (t_dictionary *d = toolbar_element_dictionary(argv + i)) f(d);
}

// Accepts a symbol atom or a "string" object, turning the string's text into a symbol. Anything
// else, or a string with no text pointer, gives null.
t_symbol *toolbar_element_symbol(t_atom *a) {
    if (atom_gettype(a) == AT_SYM) return atom_getsym(a);
    if (atom_gettype(a) == AT_OBJ && atom_getobj(a) && object_classname(atom_getobj(a)) == sym("string")) {
        const char *t = string_getptr(reinterpret_cast<t_string *>(atom_getobj(a)));
        return t ? sym(t) : nullptr;
    }
    return nullptr;
}

// A symbol entry (or string); null when absent or of another type.
t_symbol *toolbar_get_sym(t_dictionary *d, const char *key) {
    t_atom a;
    if (dictionary_getatom(d, sym(key), &a) != 0) return nullptr;
    if (atom_gettype(&a) == AT_SYM) return atom_getsym(&a);
    const char *t = nullptr;
    // Not a symbol atom, so the entry is tried again as a string. A number or an object that is
    // not a string ends up null.
    if (dictionary_getstring(d, sym(key), &t) == 0 && t) return sym(t);
    return nullptr;
}

// Integers and floats both come back as double. Any other atom type, or an absent key, gives def.
double get_num(t_dictionary *d, const char *key, double def) {
    t_atom a;
    if (dictionary_getatom(d, sym(key), &a) != 0) return def;
    if (atom_gettype(&a) == AT_LONG || atom_gettype(&a) == AT_FLOAT) return atom_getfloat(&a);
    return def;
}

long toolbar_get_long(t_dictionary *d, const char *key, long def) {
    t_atom a;
    if (dictionary_getatom(d, sym(key), &a) != 0) return def;
    if (atom_gettype(&a) == AT_LONG) return static_cast<long>(atom_getlong(&a));
    if (atom_gettype(&a) == AT_FLOAT) {
        double f = atom_getfloat(&a);
        if (f > -2.0e9 && f < 2.0e9) return static_cast<long>(f);
    }
    return def;
}

// Variants are tried in a fixed order: key_runtime, key_runtime_mac, key, key_mac. The first one
// present decides the result. If "commands_runtime" exists but cannot be read as atoms, the result
// is false even when "commands" is present.
bool toolbar_get_list(t_dictionary *d, const char *key, long *argc, t_atom **argv) {
    const std::string k(key);
    const std::string names[] = {k + "_runtime", k + "_runtime_mac", k, k + "_mac"};
    for (const auto &n : names)
        if (dictionary_hasentry(d, sym(n.c_str()))) return dictionary_getatoms(d, sym(n.c_str()), argc, argv) == 0;
    return false;
}

// Colours go to the jcolor registry through jcolor_enter, not into this file's maps. A colour with
// a blank id is dropped before anything is allocated.
void color_fromdictionary(t_dictionary *d) {
    t_symbol *id = toolbar_get_sym(d, "id");
    if (is_blank(id)) return;
    auto *c = static_cast<t_jcolor *>(object_alloc(s_color_class));
    if (!c) return;
    c->id = id;
    long argc = 0;
    t_atom *argv = nullptr;
    // A failed read must not leave a stale count, so argc drops to 0 and jcolor_atoms2color gets
    // an empty list.
    if (dictionary_getatoms(d, sym("oncolor"), &argc, &argv) != 0) argc = 0;
    jcolor_atoms2color(argc, argv, &c->on);
    argc = 0;
    argv = nullptr;
    if (dictionary_getatoms(d, sym("offcolor"), &argc, &argv) != 0) argc = 0;
    jcolor_atoms2color(argc, argv, &c->off);
    c->flags = toolbar_get_long(d, "flags", 0);
    kivo::ui::jcolor_enter(c);
}

// Fields are stored as given with no checks. A previous control with the same id is retired, not
// freed.
t_jcontrol *control_new(t_symbol *id, t_symbol *label, t_symbol *classname, t_symbol *updatemessage, t_symbol *target,
                        long length, long minlength, double initial, double min, double max, t_symbol *enabler,
                        t_symbol *color, long flags) {
    auto *c = static_cast<t_jcontrol *>(object_alloc(s_control_class));
    if (!c) return nullptr;
    c->id = id;
    c->label = label;
    c->classname = classname;
    c->updatemessage = updatemessage;
    c->target = target;
    c->length = length;
    c->minlength = minlength;
    c->initial = initial;
    c->min = min;
    c->max = max;
    c->enabler = enabler;
    c->color = color;
    c->flags = flags;
    enter(s_controls, id, c);
    return c;
}

// Both id and classname are required. Defaults: updatemessage "update", target "owner", length and
// minlength 100, initial 0, min 0, max 1, enabler the empty symbol, flags 0. Label and color may
// stay null.
void control_fromdictionary(t_dictionary *d) {
    t_symbol *id = toolbar_get_sym(d, "id"), *classname = toolbar_get_sym(d, "classname");
    if (is_blank(id) || is_blank(classname)) return;
    t_symbol *upd = toolbar_get_sym(d, "updatemessage"), *target = toolbar_get_sym(d, "target"), *en = toolbar_get_sym(d, "enabler");
    control_new(id, toolbar_get_sym(d, "label"), classname, upd ? upd : sym("update"), target ? target : sym("owner"),
                toolbar_get_long(d, "length", 100), toolbar_get_long(d, "minlength", 100), get_num(d, "initial", 0),
                get_num(d, "min", 0), get_num(d, "max", 1), en ? en : sym(""), toolbar_get_sym(d, "color"),
                toolbar_get_long(d, "flags", 0));
}

// Non-symbol entries in "commands" are skipped. A missing or unreadable list leaves the group with
// an empty list rather than a null one.
void group_fromdictionary(t_dictionary *d) {
    t_symbol *id = toolbar_get_sym(d, "id");
    if (is_blank(id)) return;
    auto *g = static_cast<t_jcommandgroup *>(object_alloc(s_group_class));
    if (!g) return;
    g->id = id;
    g->commands = linklist_new();
    long argc = 0;
    t_atom *argv = nullptr;
    if (dictionary_getatoms(d, sym("commands"), &argc, &argv) == 0)
        for (long i = 0; i < argc; ++i)
            if (t_symbol *s = toolbar_element_symbol(argv + i)) linklist_append(g->commands, s);
    enter(s_groups, id, g);
}

// The atoms are filtered here so a toolbar with no usable name is never created. Strings arrive at
// jtoolbar_new already turned into symbols. A missing id registers the toolbar under the empty
// symbol.
void toolbar_fromdictionary(t_dictionary *d) {
    long argc = 0;
    t_atom *argv = nullptr;
    if (!toolbar_get_list(d, "commands", &argc, &argv) || argc <= 0) return;
    std::vector<t_atom> names;
    for (long i = 0; i < argc; ++i)
        if (t_symbol *s = toolbar_element_symbol(argv + i)) {
            t_atom a;
            atom_setsym(&a, s);
            names.push_back(a);
        }
    if (names.empty()) return;
    t_symbol *id = toolbar_get_sym(d, "id");
    t_jtoolbar *tb = jtoolbar_new(id ? id : sym(""), static_cast<long>(names.size()), names.data());
    // jtoolbar_new does not set flags itself, so they are overwritten only when the dictionary
    // names them.
    if (tb && dictionary_hasentry(d, sym("flags"))) tb->flags = toolbar_get_long(d, "flags", 0);
}

// The four toolbar ids are kept as symbols and not resolved here; any of them may be null.
void tbgroup_fromdictionary(t_dictionary *d) {
    t_symbol *id = toolbar_get_sym(d, "id");
    if (is_blank(id)) return;
    auto *g = static_cast<t_jtoolbargroup *>(object_alloc(s_tbgroup_class));
    if (!g) return;
    g->id = id;
    g->toolbar = toolbar_get_sym(d, "toolbar");
    g->toptoolbar = toolbar_get_sym(d, "toptoolbar");
    g->lefttoolbar = toolbar_get_sym(d, "lefttoolbar");
    g->righttoolbar = toolbar_get_sym(d, "righttoolbar");
    enter(s_tbgroups, id, g);
}

} // namespace

// Every record moves to the retired list, then the registries empty, so lookups return null until
// the next load. Items inside retired toolbars stay allocated along with them.
void retire_toolbar_records() {
    for (auto &e : s_toolbars) s_retired_toolbars.push_back(e.second);
    for (auto &e : s_tbgroups) s_retired_toolbars.push_back(e.second);
    for (auto &e : s_controls) s_retired_toolbars.push_back(e.second);
    for (auto &e : s_groups) s_retired_toolbars.push_back(e.second);
    s_toolbars.clear();
    s_tbgroups.clear();
    s_controls.clear();
    kivo::ui::jcolor_retireall();
    s_groups.clear();
}

extern "C" {

KIVO_EXPORT void jmenu_colors_fromdictionary(t_dictionary *interface) {
    classes();
    each(interface, "colors", color_fromdictionary);
}

// The order matters. jtoolbaritem_new resolves a control when the item is created, so controls
// must be registered before the toolbars that name them. A control loaded later would leave those
// items without one.
KIVO_EXPORT void jmenu_toolbars_fromdictionary(t_dictionary *interface) {
    classes();
    each(interface, "controls", control_fromdictionary);
    each(interface, "commandgroups", group_fromdictionary);
    each(interface, "toolbars", toolbar_fromdictionary);
    each(interface, "toolbargroups", tbgroup_fromdictionary);
}

t_jtoolbar *jtoolbar_lookup(t_symbol *id) {
    KIVO_ASSERT_MAIN_THREAD();
    auto i = s_toolbars.find(id);
    return i == s_toolbars.end() ? nullptr : i->second;
}

// Items are visited in list order. A null toolbar or function visits none.
void jtoolbar_funall(t_jtoolbar *toolbar, t_jtoolbar_function function, void *argument) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!toolbar || !function) return;
    for (long i = 0; i < linklist_getsize(toolbar->items); ++i)
        function(static_cast<t_jtoolbaritem *>(linklist_getindex(toolbar->items, i)), argument);
}

t_jtoolbargroup *jtoolbargroup_lookup(t_symbol *id) {
    KIVO_ASSERT_MAIN_THREAD();
    auto i = s_tbgroups.find(id);
    return i == s_tbgroups.end() ? nullptr : i->second;
}

// A null id becomes the empty symbol. Atoms that are neither symbols nor strings are skipped, so
// count may exceed the number of items.
t_jtoolbar *jtoolbar_new(t_symbol *id, long count, t_atom *atoms) {
    KIVO_ASSERT_MAIN_THREAD();
    classes();
    auto *tb = static_cast<t_jtoolbar *>(object_alloc(s_toolbar_class));
    if (!tb) return nullptr;
    tb->id = id ? id : sym("");
    tb->items = linklist_new();
    for (long i = 0; i < count; ++i)
        if (t_symbol *s = toolbar_element_symbol(atoms + i)) jtoolbar_appendcommand(tb, s);
    enter(s_toolbars, tb->id, tb);
    return tb;
}

// Gives -1 for a null toolbar, a null name or a failed allocation, and 0 once the item is
// appended.
long jtoolbar_appendcommand(t_jtoolbar *toolbar, t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!toolbar || !name) return -1;
    t_jtoolbaritem *it = jtoolbaritem_new(name);
    if (!it) return -1;
    linklist_append(toolbar->items, it);
    return 0;
}

// The name is resolved once, at creation: first as a command, then as a menu (taking the menu's
// default command), then as a control. If all three miss, the item keeps only its name.
t_jtoolbaritem *jtoolbaritem_new(t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    classes();
    auto *it = static_cast<t_jtoolbaritem *>(object_alloc(s_tbitem_class));
    if (!it) return nullptr;
    it->name = name;
    if ((it->command = jcommand_lookup(name))) return it;
    if ((it->menu = jmenu_lookup(name))) {
        if (it->menu->defaultcommand) it->command = jcommand_lookup(it->menu->defaultcommand);
        return it;
    }
    it->control = jcontrol_lookup(name);
    return it;
}

// With no command of its own, the item uses its control's enabler command. That command is looked
// up on first use and cached on the control. If no command is found, both outputs are left
// untouched. A getenable result of -1 leaves *enabled unchanged, and any other non-zero value such
// as 2 becomes 1.
long jtoolbaritem_getstatus(t_jtoolbaritem *item, t_object *target, long *checked, long *enabled) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!item) return 0;
    t_jcommand *c = item->command;
    if (!c && item->control) {
        if (!item->control->enablercommand && !is_blank(item->control->enabler))
            item->control->enablercommand = jcommand_lookup(item->control->enabler);
        c = item->control->enablercommand;
    }
    if (!c) return 0;
    long r = jcommand_getenable(c, target);
    if (enabled && r != -1) *enabled = r ? 1 : 0;
    if (checked) *checked = c->checked;
    return 0;
}

void jtoolbaritem_processclick(t_jtoolbaritem *item, t_object *targetwindow, t_object *view, long wantmenu, long x,
                               long y) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!item) return;
    // A plain item, or a menu item clicked without wantmenu, runs its command; for a menu that is
    // its default command.
    if (!item->menu || !wantmenu) {
        if (item->command) jmenu_command_process(item->command, item->command->id, targetwindow);
        else error("click, but no command object!");
        return;
    }
    jmenu_invalidate(item->menu, view);
    // The menu is invalidated for the view first, then popped up at x, y unless its flags include
    // JMENU_FLAG_NOHELDPOPUP.
    if (!(item->menu->flags & JMENU_FLAG_NOHELDPOPUP)) jmenu_popup(item->menu, targetwindow, x, y, item->name);
}

t_jcontrol *jcontrol_lookup(t_symbol *id) {
    KIVO_ASSERT_MAIN_THREAD();
    auto i = s_controls.find(id);
    return i == s_controls.end() ? nullptr : i->second;
}

// Membership compares symbol pointers with the group's list. An unknown group id answers 0.
long jcommandgroup_contains(t_symbol *groupid, t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    auto i = s_groups.find(groupid);
    if (i == s_groups.end()) return 0;
    return linklist_objptr2index(i->second->commands, name) >= 0 ? 1 : 0;
}

} // extern "C"
