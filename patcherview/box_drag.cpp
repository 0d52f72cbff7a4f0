/*
 * The box's side of drag and drop: which actions a box offers for a drag
 * over it ("acceptsdrag"), its hover highlight, the drop, and the actions
 * themselves (connect a message box, apply a prototype or a colour, read
 * the items into the object); and quick control objects wired to an inlet
 * (jbox_quickref_makeobject).
 *
 * Every box class gets these methods when it is set up (through the boxes'
 * hook table), unless it answers a message of the same name itself.
 * During a drop the box's `b_pending` holds the view; whatever it held
 * before (a text pre-measurement) is put back afterwards.
 *
 * Every action that makes or connects boxes is one "insertobject" step of
 * the patcher's undo history. Main thread only.
 */
#include "patcherview/box_drag.h"

#include <cstring>
#include <string>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "editing/controller_internal.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/dictionary.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdrag.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jtemplates.h"
#include "kivo/kivo.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"

namespace {

using kivo::classhelp::M;

t_symbol *BS(const char *s) { return gensym(s); }

long bd_answer(void *r) { return static_cast<long>(reinterpret_cast<t_ptr_int>(r)); }

bool bd_has(t_object *o, const char *name) { return o && zgetfn(o, BS(name)) != nullptr; }

// Answers whether the box is seen locked: the view's lock state when a view is given, otherwise
// its patcher's; with neither a box nor a view the box counts as unlocked.
bool view_locked(t_object *box, t_object *view) {
    if (view) return patcherview_get_locked(view) != 0;
    t_object *p = box ? jbox_get_patcher(box) : nullptr;
    return p && jpatcher_get_locked(p);
}

t_jpatchercontroller *controller_of(t_object *box) {
    t_object *p = box ? jbox_get_patcher(box) : nullptr;
    return p ? jpatcher_getcontroller(p) : nullptr;
}

bool is_attribute(t_object *o, t_symbol *name) { return o && name && object_attr_get(o, name) != nullptr; }

// The drag's attribute names, or false when an item is not a symbol.
bool drag_names(t_jdrag *drag, std::vector<t_symbol *> &names) {
    // Collects the drag's attribute names into names. An item that is not a non-empty symbol is
    // skipped but makes the answer false, so callers can refuse the whole drag; the array from
    // jdrag is freed here.
    long n = 0;
    t_atom *av = nullptr;
    jdrag_attribute_getnames(drag, &n, &av);
    bool ok = true;
    for (long i = 0; i < n && av; ++i) {
        if (atom_gettype(av + i) != AT_SYM || !atom_getsym(av + i) || !atom_getsym(av + i)->name[0]) ok = false;
        else names.push_back(atom_getsym(av + i));
    }
    if (av) sysmem_freeptr(av);
    return ok;
}

// Offers "drag_attr_connectmessage" when every dragged name is an attribute of the target, or, if
// the box is a different object, of the box. Otherwise it offers "drag_connectmessage" when the
// target has a method named like the first failing name. Example: names {"bang"}, neither object
// has a "bang" attribute, and the target answers "bang", so the plain connect is offered. The
// answer is 1 when an action was added, else 0.
long offer_attribute(t_object *box, t_jdrag *drag, t_object *target) {
    std::vector<t_symbol *> names;
    if (!drag_names(drag, names) || names.empty()) return 0;
    const char *text = "Connect a message box to this object";
    char label[512];
    sprintf_tr(label, sizeof label, "%s", text);
    t_symbol *failed = nullptr;
    for (t_symbol *n : names)
        if (!is_attribute(target, n)) {
            failed = n;
            break;
        }
    if (!failed) {
        jdrag_add(drag, target, BS("drag_attr_connectmessage"), label, nullptr);
        return 1;
    }
    // failed is reset here, so after this loop it holds the first name the box lacks, not the
    // target's.
    if (box != target) {
        failed = nullptr;
        for (t_symbol *n : names)
            if (!is_attribute(box, n)) {
                failed = n;
                break;
            }
        if (!failed) {
            jdrag_add(drag, target, BS("drag_attr_connectmessage"), label, nullptr);
            return 1;
        }
    }
    if (bd_has(target, failed->name)) {
        jdrag_add(drag, target, BS("drag_connectmessage"), label, nullptr);
        return 1;
    }
    return 0;
}

// Only the first drag item's symbol counts; it must name a prototype for the target's class.
long offer_prototype(t_jdrag *drag, t_object *target) {
    t_symbol *name = jdrag_getitemsymbol(drag, 0);
    if (!name || !name->name[0] || !target) return 0;
    if (!prototype_getnamed(object_classname(target), name)) return 0;
    char label[512];
    sprintf_tr(label, sizeof label, "Apply the %s prototype to this object", name->name);
    jdrag_add(drag, target, BS("drag_applyprototype"), label, nullptr);
    return 1;
}

// Adds one "Set ..." action for each of the box's colour attributes, that is each whose "style"
// attribute attribute is the symbol "rgba" and which is neither invisible nor an alias. The answer
// is true when at least one action was added.
long offer_color(t_object *box, t_jdrag *drag) {
    t_object *dragged = jdrag_getobject(drag, 0);
    t_symbol *label = dragged && object_attr_get(dragged, BS("label")) ? object_attr_getsym(dragged, BS("label")) : nullptr;
    long n = 0;
    t_symbol **names = nullptr;
    object_attr_getnames(box, &n, &names);
    // A null names array gives an empty list, because both ends of the range are then null.
    std::vector<t_symbol *> list(names, names ? names + n : names);
    if (names) sysmem_freeptr(names);
    bool matched = false;
    if (label && label->name[0])
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == label) {
                // Moves the attribute named by the dragged object's "label" to the front and keeps
                // the others in order, so it becomes the first action offered.
                list.erase(list.begin() + static_cast<long>(i));
                list.insert(list.begin(), label);
                matched = true;
                break;
            }
    // When no label matched, the drag's forcemenu flag is set.
    if (!matched) drag->forcemenu = 1;
    long offered = 0;
    for (t_symbol *a : list) {
        t_object *style = object_attr_attr_get(box, a, BS("style"));
        if (!style) continue;
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_attr_getvalueof(box, a, BS("style"), &ac, &av);
        const bool rgba = ac > 0 && av && atom_gettype(av) == AT_SYM && atom_getsym(av) == BS("rgba");
        if (av) sysmem_freeptr(av);
        if (!rgba) continue;
        if (object_attr_attr_getlong(box, a, BS("invisible"))) continue;
        if (object_attr_attr_get(box, a, BS("alias"))) continue;
        const char *shown = a->name;
        long lc = 0;
        t_atom *lv = nullptr;
        std::string labeltext;
        // A "label" attribute attribute replaces the attribute's name in the text; shown then
        // points into labeltext, which lives until the end of this loop pass, after sprintf_tr has
        // used it.
        if (object_attr_attr_getvalueof(box, a, BS("label"), &lc, &lv) == 0 && lc > 0 && lv && atom_gettype(lv) == AT_SYM)
            labeltext = atom_getsym(lv)->name;
        if (lv) sysmem_freeptr(lv);
        if (!labeltext.empty()) shown = labeltext.c_str();
        char text[512];
        sprintf_tr(text, sizeof text, "Set %s", shown);
        // The attribute symbol goes with the action and comes back as attr in bd_drag_applycolor.
        jdrag_add(drag, box, BS("drag_applycolor"), text, a);
        ++offered;
    }
    return offered > 0;
}

// Runs fn inside one "insertobject" step of the box's patcher, with the
// view as the controller's view.
template <typename Fn> void in_insert_step(t_object *box, t_object *view, Fn fn) {
    // Without a controller fn never runs. The view is set only for the duration of fn, inside the
    // transaction, so the undo step and any view lookups cover just this action.
    t_jpatchercontroller *c = controller_of(box);
    if (!c) return;
    jpatchercontroller_begintransaction_localized(c, BS("insertobject"));
    jpatchercontroller_setpatcherview(c, view);
    fn(c);
    jpatchercontroller_setpatcherview(c, nullptr);
    jpatchercontroller_endtransaction(c);
}

// Connects outlet 0 of the new box to the given inlet of box; nothing happens when either is null.
void connect_new(t_jpatchercontroller *c, t_object *made, t_object *box, long inlet) {
    if (made && box) jpatchercontroller_connectobjects(c, made, 0, box, inlet, BS("insertobject"));
}

// ---- methods

long bd_acceptsdrag(t_object *box, t_jdrag *drag, t_object *view) {
    // In a locked view only the target's own "acceptsdrag_locked" decides. Unlocked, the roles are
    // tried in order (attribute or message, prototype, colour) before the target's
    // "acceptsdrag_unlocked"; the first matching role decides, even when it offers nothing.
    if (!box || !drag) return 0;
    const bool locked = view_locked(box, view);
    t_object *target = jbox_get_dragtarget(box, locked);
    if (!target) return 0;
    if (locked) {
        if (!bd_has(target, "acceptsdrag_locked")) return 0;
        // The method's pointer-sized answer is reduced to 0 or 1.
        return bd_answer(object_method(target, BS("acceptsdrag_locked"), drag, view)) != 0;
    }
    if (jdrag_matchdragrole(drag, BS("attribute"), 0) || jdrag_matchdragrole(drag, BS("message"), 0))
        return offer_attribute(box, drag, target);
    if (jdrag_matchdragrole(drag, BS("prototype"), 0)) return offer_prototype(drag, target);
    if (jdrag_matchdragrole(drag, BS("color"), 0)) return offer_color(box, drag);
    if (!bd_has(target, "acceptsdrag_unlocked")) return 0;
    return bd_answer(object_method(target, BS("acceptsdrag_unlocked"), drag, view)) != 0;
}

// Redraws only when the highlight actually changes, so repeated enter or exit calls cost nothing.
void set_hilite(t_object *box, unsigned char on) {
    t_jbox *b = jbox_cast(box);
    if (!b || b->b_draghilite == on) return;
    b->b_draghilite = on;
    jbox_redraw(b);
}

void bd_dragenter(t_object *box) { set_hilite(box, 1); }
void bd_dragexit(t_object *box) { set_hilite(box, 0); }
void bd_dragmove(t_object *) {}

// While jdrag_process_drop runs the chosen action, the box's b_pending holds the view, and the
// earlier value is put back afterwards.
void bd_dragdrop(t_object *box, t_jdrag *drag, t_object *view, void *, t_ptr_int x, t_ptr_int y) {
    t_jbox *b = jbox_cast(box);
    if (!b || !drag) return;
    void *before = b->b_pending;
    b->b_pending = view;
    jdrag_process_drop(drag, box, view, static_cast<double>(x), static_cast<double>(y));
    // The action may have freed the box (a prototype replaces it).
    if (t_jbox *still = jbox_cast(box); still == b) {
        set_hilite(box, 0);
        b->b_pending = before;
    }
}

// Places the drag at the box, asks the patcher's ask method to make a box from the drag, and wires
// that box's outlet 0 to inlet 0. A patcher without that method still opens and closes an empty
// insert step.
void connect_patcher_box(t_object *box, t_jdrag *drag, t_object *view, const char *ask) {
    in_insert_step(box, view, [&](t_jpatchercontroller *c) {
        jdrag_setboxlocation(drag, box);
        t_object *p = jbox_get_patcher(box);
        if (!bd_has(p, ask)) return;
        auto *made = static_cast<t_object *>(object_method(p, BS(ask), drag, nullptr, view));
        connect_new(c, made, box, 0);
    });
}

// For attribute drags the patcher's "drag_attr_attrui" makes the box.
void bd_drag_attr_connectmessage(t_object *box, t_jdrag *drag, void *, t_object *view) {
    if (box && drag) connect_patcher_box(box, drag, view, "drag_attr_attrui");
}

// For message drags the patcher's "drag_message" makes the box.
void bd_drag_connectmessage(t_object *box, t_jdrag *drag, void *, t_object *view) {
    if (box && drag) connect_patcher_box(box, drag, view, "drag_message");
}

// Makes a message box from selector and its arguments through jdrag_createmessage, in its own undo
// step, wired to inlet 0.
void bd_drag_generic_connectmessage(t_object *box, t_jdrag *drag, void *, t_object *view, t_symbol *selector,
                                    long argc, t_atom *argv) {
    if (!box || !drag || !selector) return;
    in_insert_step(box, view, [&](t_jpatchercontroller *c) {
        jdrag_setboxlocation(drag, box);
        connect_new(c, jdrag_createmessage(drag, view, selector, argc, argv), box, 0);
    });
}

// One connected message box per drag item, each its own "insertobject" step, carrying the selector
// and the item's string as one symbol argument.
void bd_drag_jbox_connect(t_object *box, t_jdrag *drag, void *, t_object *view, t_symbol *selector) {
    if (!box || !drag || !selector) return;
    const long n = jdrag_itemcount(drag);
    for (long i = 0; i < n; ++i) {
        t_atom a;
        atom_setsym(&a, gensym(jdrag_getitemstring(drag, i, 0, 0)));
        bd_drag_generic_connectmessage(box, drag, nullptr, view, selector, 1, &a);
    }
}

// Sends selector with each item's string straight to the box, once per item; no box is made and no
// undo step is opened.
void bd_drag_jbox_message(t_object *box, t_jdrag *drag, void *, void *, t_symbol *selector) {
    if (!box || !drag || !selector) return;
    const long n = jdrag_itemcount(drag);
    for (long i = 0; i < n; ++i) {
        t_atom a;
        atom_setsym(&a, gensym(jdrag_getitemstring(drag, i, 0, 0)));
        typedmess(box, selector, 1, &a);
    }
}

// Reduces the dragged path to a prototype name. Example: "/protos/Big.kivoproto" becomes "Big";
// ':' also counts as a separator. The suffix is cut only when something precedes it, so a bare
// ".kivoproto" stays unchanged.
void bd_drag_applyprototype(t_object *box, t_jdrag *drag, void *, void *, void *) {
    if (!box || !drag) return;
    std::string name = jdrag_getitemstring(drag, 0, 0, 0);
    if (name.empty()) return;
    if (const size_t slash = name.find_last_of("/:"); slash != std::string::npos) name = name.substr(slash + 1);
    const std::string suffix = ".kivoproto";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    if (name.empty()) return;
    if (t_jpatchercontroller *c = controller_of(box)) jpatchercontroller_applyboxprototype(c, box, gensym(name.c_str()), 0);
}

void bd_drag_applycolor(t_object *box, t_jdrag *drag, void *, void *, t_symbol *attr) {
    if (!box || !drag || !attr) return;
    t_object *dragged = jdrag_getobject(drag, 0);
    // The dragged object must have a "color" attribute with at least one value, otherwise nothing
    // is set.
    if (!dragged || !object_attr_get(dragged, BS("color"))) return;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(dragged, BS("color"), &ac, &av) != 0 || ac < 1 || !av) {
        if (av) sysmem_freeptr(av);
        return;
    }
    if (t_jpatchercontroller *c = controller_of(box)) {
        t_atom who;
        atom_setobj(&who, box);
        // Sets attr on this one box through the controller, passing all of the colour's atoms as
        // they are.
        jpatchercontroller_setattr(c, 1, &who, attr, 0, ac, av);
    }
    sysmem_freeptr(av);
}

} // namespace

// A box's "dragtarget" method, called with 1 for locked and 0 for unlocked, chooses the target;
// otherwise the box's object is used.
t_object *jbox_get_dragtarget(t_object *box, long locked) {
    if (!box) return nullptr;
    if (method m = zgetfn(box, BS("dragtarget"))) {
        using Fn = t_object *(*)(t_object *, long);
        return reinterpret_cast<Fn>(m)(box, locked ? 1 : 0);
    }
    return jbox_get_object(box);
}

void jbox_drag_addmethods(t_class *c) {
    if (!c) return;
    struct Entry {
        const char *name;
        method fn;
    };
    const Entry entries[] = {
        {"acceptsdrag", M(bd_acceptsdrag)},
        {"dragenter", M(bd_dragenter)},
        {"dragexit", M(bd_dragexit)},
        {"dragmove", M(bd_dragmove)},
        {"dragdrop", M(bd_dragdrop)},
        {"drag_attr_connectmessage", M(bd_drag_attr_connectmessage)},
        {"drag_connectmessage", M(bd_drag_connectmessage)},
        {"drag_generic_connectmessage", M(bd_drag_generic_connectmessage)},
        {"drag_jbox_connect", M(bd_drag_jbox_connect)},
        {"drag_jbox_message", M(bd_drag_jbox_message)},
        {"drag_applyprototype", M(bd_drag_applyprototype)},
        {"drag_applycolor", M(bd_drag_applycolor)},
    };
    // A method is added only when the class has none of that name, so a class's own drag handling
    // wins.
    for (const Entry &e : entries)
        if (!class_mess(c, gensym(e.name))) class_addmethod(c, e.fn, e.name, AT_CANT, 0);
    // Subpatcher view boxes also get the patcher file drop.
    if (c->name == gensym("bpatcher")) bpatcher_drag_addmethods(c);
}

// ---- quick control objects

namespace {

// The attribute's value as text, "$1" when it has none.
std::string attribute_value_text(t_object *owner, t_symbol *attr) {
    // Formats at most 20 of the attribute's atoms with the KIVO_GETTEXT_TWODIGITS flag; a failed
    // or empty result gives "$1".
    long ac = 0;
    t_atom *av = nullptr;
    std::string text;
    if (object_attr_getvalueof(owner, attr, &ac, &av) == 0 && ac > 0 && av) {
        long size = 0;
        char *s = nullptr;
        if (atom_gettext(ac > 20 ? 20 : ac, av, &size, &s, KIVO_GETTEXT_TWODIGITS) == 0 && s) text = s;
        if (s) sysmem_freeptr(s);
    }
    if (av) sysmem_freeptr(av);
    return text.empty() ? "$1" : text;
}

// Builds placeholder arguments from the number of type entries in the object's method for the
// selector, looked up as "anything" when the selector is empty. With no object or no method the
// answer is "$1"; with no type entries it is "". Example: two entries give "$1 $2", and six or
// seven are capped at "$1 $2 $3 $4 $5".
std::string args_for(t_object *inner, t_symbol *selector) {
    t_symbol *lookup = selector->name[0] ? selector : BS("anything");
    t_messlist *m = inner ? object_mess(inner, lookup) : nullptr;
    long types = 1;
    if (m) {
        types = 0;
        while (types < 7 && m->type[types]) ++types;
    }
    if (types == 0) return "";
    static const char *const kArgs[] = {"$1", "$1 $2", "$1 $2 $3", "$1 $2 $3 $4", "$1 $2 $3 $4 $5"};
    return kArgs[types > 5 ? 4 : types - 1];
}

} // namespace

t_object *jbox_quickref_makeobject(t_object *box, t_object *view, long inlet, t_symbol *selector) {
    if (!box || !view || !selector) return nullptr;
    t_jpatchercontroller *c = controller_of(box);
    t_jbox *b = jbox_cast(box);
    if (!c || !b) return nullptr;
    t_rect r{};
    jbox_get_rect_for_view(box, view, &r);
    double x = r.x;
    // For a later inlet the new box starts at that inlet's offset less the patcher's inletinset,
    // but never left of the box.
    if (inlet > 0) {
        t_rect io{};
        t_jpatcher *p = jpatcher_cast(b->b_patcher);
        if (jbox_ioplacement(b, view, inlet, &io, 0) == 0) x = io.x + r.x - (p ? p->inletinset : 0);
        if (x < r.x) x = r.x;
    }
    const double y = r.y - 30;
    t_object *inner = jbox_get_object(box);
    t_dictionary *d = nullptr;
    long flags = 32;
    std::string edit; // what is opened for editing, without its quotes
    if (selector == BS("bang")) {
        d = dictionary_sprintf("@kivoclass button @patching_position %.6f %.6f", x, y);
        flags = 48;
    } else if (selector == BS("int")) {
        d = dictionary_sprintf("@kivoclass number @patching_position %.6f %.6f", x, y);
        flags = 48;
    } else if (selector == BS("float")) {
        d = dictionary_sprintf("@kivoclass flonum @patching_position %.6f %.6f", x, y);
        flags = 48;
    } else if (is_attribute(inner, selector) || is_attribute(box, selector)) {
        const bool ofbox = !is_attribute(inner, selector);
        t_object *owner = ofbox ? box : inner;
        t_symbol *name = selector;
        long ac = 0;
        t_atom *av = nullptr;
        // A "msgattrname" attribute attribute replaces the name the attrui shows.
        if (object_attr_attr_getvalueof(owner, selector, BS("msgattrname"), &ac, &av) == 0 && ac > 0 && av &&
            atom_gettype(av) == AT_SYM)
            name = atom_getsym(av);
        if (av) sysmem_freeptr(av);
        d = dictionary_sprintf("@kivoclass attrui @patching_position %.6f %.6f @attr %s", x, y, name->name);
        // Example: an object attribute "size" with value 12 gives "size 12", and with no value
        // "size $1"; a box attribute is prefixed with "sendbox ".
        edit = std::string(ofbox ? "sendbox " : "") + selector->name + " " + attribute_value_text(owner, selector);
    } else {
        const std::string args = args_for(inner, selector);
        // Example: selector "set" with a two-type method gives "set $1 $2".
        edit = args.empty() ? std::string(selector->name) : std::string(selector->name) + " " + args;
        d = dictionary_sprintf("@kivoclass message @patching_position %.6f %.6f @text \"%s\"", x, y, edit.c_str());
    }
    if (!d) return nullptr;
    t_dictionary *wrap = dictionary_new();
    if (!wrap) {
        object_free(d);
        return nullptr;
    }
    dictionary_appenddictionary(wrap, BS("box"), &d->ob);
    t_object *made = nullptr;
    jpatchercontroller_begintransaction_localized(c, BS("insertobject"));
    jpatchercontroller_setpatcherview(c, view);
    // Keeping new objects lets jpatcher_getnewobjects report the box just made; only the first one
    // reported is used.
    jpatchercontroller_setkeepnewobjects(c, 1);
    t_atom a;
    atom_setobj(&a, wrap);
    jpatchercontroller_newobjects(c, flags, 1, &a);
    long n = 0;
    t_atom *boxes = nullptr;
    t_object *patcher = jbox_get_patcher(box);
    if (jpatcher_getnewobjects(patcher, &n, &boxes) == 0 && n > 0 && boxes) made = static_cast<t_object *>(atom_getobj(boxes));
    if (boxes) sysmem_freeptr(boxes);
    jpatchercontroller_setkeepnewobjects(c, 0);
    jpatcher_endlognewobjects(patcher);
    connect_new(c, made, box, inlet);
    // Only attribute and message boxes open for editing, since the button, number and flonum leave
    // edit empty.
    if (made && !edit.empty()) {
        t_atom m;
        atom_setobj(&m, made);
        object_method_typed(view, BS("begineditbox"), 1, &m, nullptr);
        t_atom pos[2];
        atom_setlong(pos, static_cast<t_atom_long>(edit.size()));
        object_method_typed(view, BS("seteditboxcaretposition"), 1, pos, nullptr);
        // Selects from just after the first " $" to the end. Example: in "set $1 $2" the match is
        // at 3, so characters 4 to 9, "$1 $2", are highlighted.
        if (const size_t dollar = edit.find(" $"); dollar != std::string::npos) {
            atom_setlong(pos, static_cast<t_atom_long>(dollar + 1));
            atom_setlong(pos + 1, static_cast<t_atom_long>(edit.size()));
            object_method_typed(view, BS("seteditboxhighlightedregion"), 2, pos, nullptr);
        }
    }
    // The view is cleared and the transaction closed only after the editing calls, so they fall
    // inside the same step.
    jpatchercontroller_setpatcherview(c, nullptr);
    jpatchercontroller_endtransaction(c);
    object_free(wrap);
    return made;
}
