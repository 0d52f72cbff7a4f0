/*
 * What the view lists and does for the enumerating commands of the box
 * menu ("modifymenu") and the inlet menu ("boxinletmenu") that the
 * interface file names:
 * - "listboxoptions" / "boxoptions": the box's on-off appearance and
 *   behaviour attributes, checked when on; choosing one turns it over.
 * - "listinletmessages" / "inletmessages": the messages the box's object
 *   takes as typed messages; choosing one sends it without arguments.
 *
 * The lists are the menu's to free (keep 0); the names are permanent
 * symbols. Main thread only.
 */
#include "patcherview/box_menus.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/classhelp.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"

namespace {

using kivo::classhelp::M;

struct BoxOption {
    const char *attr, *label;
};
constexpr BoxOption kBoxOptions[] = {{"hidden", "Hide on Lock"},
                                     {"presentation", "Include in Presentation"},
                                     {"ignoreclick", "Ignore Click"},
                                     {"background", "Include in Background"}};

void hand_over(const std::vector<t_symbol *> &list, long *count, t_symbol ***names, long *keep) {
    if (keep) *keep = 0;
    if (!count || !names) return;
    *count = 0;
    *names = nullptr;
    if (list.empty()) return;
    auto *out = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(list.size() * sizeof(t_symbol *))));
    if (!out) return;
    std::copy(list.begin(), list.end(), out);
    *names = out;
    *count = static_cast<long>(list.size());
}

bool is_box(t_object *box) { return box && jbox_get_patcher(box); }

// The menu model asks enumerating commands with (menu, command) when it
// shows them in a menu of its own; only the circular menu's form, which
// names the list first, is answered.
void m_listboxoptions(t_object *, t_symbol *listing, t_object *box, long *count, t_symbol ***names, t_jsurface ***,
                      t_object **, long *keep) {
    if (listing != gensym("listboxoptions")) return;
    std::vector<t_symbol *> list;
    if (is_box(box))
        for (const BoxOption &o : kBoxOptions) {
            // An attribute the box keeps read-only is not offered.
            if (!object_attr_get(box, gensym(o.attr)) || !object_attr_usercanset(box, gensym(o.attr))) continue;
            const std::string label = str_tr(o.label);
            list.push_back(gensym(((object_attr_getchar(box, gensym(o.attr)) ? "!" : "") + label).c_str()));
        }
    hand_over(list, count, names, keep);
}

// (index, text, box, data): the index is the item's place in the list,
// which the text confirms, so an attribute the list skipped is never hit.
void m_boxoptions(t_object *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 3 || atom_gettype(argv + 1) != AT_SYM || atom_gettype(argv + 2) != AT_OBJ) return;
    auto *box = static_cast<t_object *>(atom_getobj(argv + 2));
    t_symbol *text = atom_getsym(argv + 1);
    if (!is_box(box)) return;
    for (const BoxOption &o : kBoxOptions)
        if (text == gensym_tr(o.label)) {
            t_symbol *attr = gensym(o.attr);
            t_atom value, target;
            atom_setlong(&value, object_attr_getchar(box, attr) ? 0 : 1);
            atom_setobj(&target, box);
            // Through the editing controller: one undoable step that marks
            // the patcher changed, as the inspector's edits are.
            auto *c = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(jbox_get_patcher(box)));
            if (!c) {
                object_attr_setvalueof(box, attr, 1, &value);
                return;
            }
            jpatchercontroller_begintransaction(c, text->name);
            jpatchercontroller_setattr(c, 1, &target, attr, 0, 1, &value);
            jpatchercontroller_endtransaction(c);
            return;
        }
}

t_object *object_of(t_object *box) {
    t_object *o = is_box(box) ? jbox_get_object(box) : nullptr;
    return o ? o : (is_box(box) ? box : nullptr);
}

bool offered(const t_messlist &m) {
    const char *name = m.sym->name;
    if (!m.fun || !name[0] || name[0] == '#') return false;
    const int type = static_cast<unsigned char>(m.type[0]);
    if (type == AT_CANT || type == AT_GIMMEBACK) return false;
    // What every object answers for the system rather than the user.
    for (const char *internal : {"anything", "dictionary", "free", "notify", "dblclick", "sendbox"})
        if (!std::strcmp(name, internal)) return false;
    return true;
}

void m_listinletmessages(t_object *, t_symbol *listing, t_object *box, long *count, t_symbol ***names,
                         t_jsurface ***, t_object **, long *keep) {
    if (listing != gensym("listinletmessages")) return;
    std::vector<t_symbol *> list;
    if (t_object *o = object_of(box)) {
        t_class *c = object_class(o);
        for (t_atom_long i = 1; c && c->messlist && i < c->messcount && c->messlist[i].sym; ++i)
            if (offered(c->messlist[i])) list.push_back(c->messlist[i].sym);
        std::sort(list.begin(), list.end(),
                  [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
        list.erase(std::unique(list.begin(), list.end()), list.end());
        // "!" and "-" mean check marks and separators in a listed menu.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](t_symbol *s) { return s->name[0] == '!' || !std::strcmp(s->name, "-"); }),
                   list.end());
    }
    hand_over(list, count, names, keep);
}

void m_inletmessages(t_object *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 3 || atom_gettype(argv + 1) != AT_SYM || atom_gettype(argv + 2) != AT_OBJ) return;
    t_symbol *selector = atom_getsym(argv + 1);
    t_object *o = object_of(static_cast<t_object *>(atom_getobj(argv + 2)));
    // Only what the list offered: the text could name any method.
    t_messlist *m = o && selector->name[0] ? object_mess(o, selector) : nullptr;
    if (m && offered(*m)) object_method_typed(o, selector, 0, nullptr, nullptr);
}

} // namespace

extern "C" void patcherview_boxmenus_addmethods(t_class *c) {
    if (!c) return;
    class_addmethod(c, M(m_listboxoptions), "listboxoptions", AT_CANT, 0);
    class_addmethod(c, M(m_boxoptions), "boxoptions", AT_GIMME, 0);
    class_addmethod(c, M(m_listinletmessages), "listinletmessages", AT_CANT, 0);
    class_addmethod(c, M(m_inletmessages), "inletmessages", AT_GIMME, 0);
}
