/*
 * Port choice for the MIDI objects: port arguments (a port's exact name or
 * one letter for an abbreviation), the creation arguments every MIDI class
 * parses, the pop-up port menu behind a double-click and the port items of
 * a MIDI box's context menu.
 *
 * Invariants:
 * - Menus count only ports without the deletion mark; a position in a menu
 *   is a position among those ports, in list order.
 * - In the menu form with "All Devices by Channel" that item is 1 and the
 *   separator after it 2, so ports start at 3; in the port-only form
 *   (flags bit 0) ports start at 1. Context-menu items are numbered the
 *   same way, with a leading separator as item 0.
 *
 * Main thread: the port lists change only there.
 */
#include <vector>

#include "kivo/jdesktop.h"
#include "kivo/kivo.h"
#include "objects/objects_internal.h"
#include "prefs/translation.h"

namespace {

constexpr long kPortsOnly = 1; // flags bit 0: no "All Devices by Channel"

std::vector<t_sysmidi_port *> all_ports(long input) {
    std::vector<t_sysmidi_port *> out;
    sysmidi_iterate([](t_sysmidi_port *p, void *data) { static_cast<std::vector<t_sysmidi_port *> *>(data)->push_back(p); },
                    &out, input);
    return out;
}

std::vector<t_sysmidi_port *> unmarked_ports(long input) {
    std::vector<t_sysmidi_port *> out;
    for (t_sysmidi_port *p : all_ports(input))
        if (p && !p->deleted) out.push_back(p);
    return out;
}

// An abstraction argument that was never filled in: "#" and a digit.
bool is_unresolved_arg(const t_atom *a) {
    if (atom_gettype(a) != AT_SYM) return false;
    const char *s = atom_getsym(a)->name;
    return s[0] == '#' && s[1] >= '0' && s[1] <= '9';
}

long portdialog(long flags, t_sysmidi_port **port, long input) {
    if (!port) return 0;
    const std::vector<t_sysmidi_port *> ports = unmarked_ports(input);
    if (ports.empty()) return 0;
    const bool bychannel = !(flags & kPortsOnly);
    const int first = bychannel ? 3 : 1; // item id of the first port
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return 0;
    long current = -1;
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i] == *port) current = static_cast<long>(i);
    const int checked = current >= 0 ? first + static_cast<int>(current) : 1;
    if (bychannel) {
        jpopupmenu_additem(menu, 1, gensym_tr("All Devices by Channel")->name, nullptr, checked == 1, 0, nullptr);
        jpopupmenu_addseperator(menu);
    }
    for (size_t i = 0; i < ports.size(); ++i) {
        const int id = first + static_cast<int>(i);
        jpopupmenu_additem(menu, id, sysmidi_getportname_decorated(ports[i])->name, nullptr, id == checked, 0,
                           nullptr);
    }
    // The checked item lands near the pointer.
    int mx = 0, my = 0;
    jmouse_getposition_global(&mx, &my);
    const long above = current > 0 ? current : 0;
    const t_pt at = {static_cast<double>(mx - 50), static_cast<double>(my - 12 * above)};
    const int chosen = jpopupmenu_popup(menu, at, checked);
    jpopupmenu_destroy(menu);
    if (chosen <= 0) return 0;
    if (bychannel && chosen == 1) {
        *port = nullptr;
        return 1;
    }
    const long index = chosen - first;
    if (index < 0 || index >= static_cast<long>(ports.size())) return 0;
    *port = ports[static_cast<size_t>(index)];
    return 1;
}

} // namespace

extern "C" {

long sysmidi_parseport(t_symbol *s, long input, short *abbrev, short *found) {
    if (abbrev) *abbrev = 0;
    if (found) *found = 0;
    if (!sysmidi_getinstance() || !s) return 0;
    const std::vector<t_sysmidi_port *> ports = all_ports(input);
    // A one-letter port name wins over the letter's abbreviation.
    for (t_sysmidi_port *p : ports) {
        if (p->name == s) {
            if (abbrev) *abbrev = p->abbrev;
            if (found) *found = 1;
            return p->id;
        }
    }
    const char *text = s->name;
    if (text[0] && !text[1]) {
        const long letter = static_cast<unsigned char>(text[0]) - 96;
        for (t_sysmidi_port *p : ports) {
            if (p->abbrev == letter) {
                if (abbrev) *abbrev = static_cast<short>(letter);
                if (found) *found = 1;
                return p->id;
            }
        }
    }
    return ports.empty() ? -1 : ports.front()->id;
}

void *getmidiargs(t_midiargs_creator creator, long input, t_symbol *classname, long argc, t_atom *argv) {
    if (!creator) return nullptr;
    if (argc <= 0 || !argv) return creator(0, 0, 0, 0, 0, 0);
    const long n = attr_args_offset(static_cast<short>(argc), argv);
    long portid = 0;
    short abbrev = 0, found = 0;
    long next = 0;
    if (n > 0 && atom_gettype(argv) == AT_SYM) {
        if (is_unresolved_arg(argv)) {
            if (n > 2) {
                portid = 1;
                next = 1;
            }
        } else {
            portid = sysmidi_parseport(atom_getsym(argv), input, &abbrev, &found);
            next = 1;
        }
    }
    const long count = n - next > 0 ? n - next : 0;
    long values[2] = {0, 0};
    for (long i = 0; i < count && i < 2; ++i) {
        const t_atom *a = argv + next + i;
        if (is_unresolved_arg(a)) {
            values[i] = 1;
        } else if (atom_gettype(a) == AT_LONG) {
            values[i] = static_cast<long>(atom_getlong(a));
        } else {
            object_error(gensym("#B")->thing, "%s: bad argument", classname ? classname->name : "midi");
            return nullptr;
        }
    }
    void *x = creator(portid, values[0], values[1], static_cast<short>(count > SHRT_MAX ? SHRT_MAX : count), abbrev,
                      found);
    if (x) attr_args_process(x, static_cast<short>(argc), argv);
    return x;
}

long sysmidi_inputdialog(long flags, t_sysmidi_port **port) {
    return portdialog(flags, port, 1);
}

long sysmidi_outputdialog(long flags, t_sysmidi_port **port) {
    return portdialog(flags, port, 0);
}

void sysmidi_listportitems(long flags, t_sysmidi_port *current, long input, long *count, t_symbol ***items) {
    if (count) *count = 0;
    if (items) *items = nullptr;
    if (!count || !items) return;
    const std::vector<t_sysmidi_port *> ports = unmarked_ports(input);
    if (ports.empty()) return;
    const bool bychannel = !(flags & kPortsOnly);
    const long total = static_cast<long>(ports.size()) + (bychannel ? 3 : 1);
    auto **list = reinterpret_cast<t_symbol **>(sysmem_newptrclear(static_cast<t_ptr_size>(total) * sizeof(t_symbol *)));
    if (!list) return;
    long at = 0;
    t_symbol *separator = gensym("-");
    list[at++] = separator;
    auto checked = [](t_symbol *s) {
        std::string text = "!";
        text += s->name;
        return gensym(text.c_str());
    };
    if (bychannel) {
        t_symbol *all = gensym_tr("All Devices by Channel");
        list[at++] = current ? all : checked(all);
        list[at++] = separator;
    }
    for (t_sysmidi_port *p : ports) {
        t_symbol *name = sysmidi_getportname_decorated(p);
        if (!name) name = p->name ? p->name : gensym("");
        list[at++] = p == current ? checked(name) : name;
    }
    *count = total;
    *items = list;
}

} // extern "C"
