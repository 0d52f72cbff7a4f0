// The inspector's writing side: value edits as one undoable step for all
// inspected objects, the row tools, instance attributes and the store of
// recently used attributes.
//
// An edit gesture: begin (inchange 1, transaction opened on the patcher's
// controller) -> set, any number of times -> end (transaction closed,
// inchange 0). An end without a begin does nothing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "editing/editing_hooks.h"
#include "editing/inspector.h"
#include "kivo/attr_conv.h"
#include "kivo/dictionary.h"
#include "kivo/eventcontext.h"
#include "kivo/fifo.h"
#include "kivo/hashtab.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/json.h"
#include "kivo/sysmem.h"
#include "prefs/defaults.h"

namespace {

// Created by ie_recent_init, which every entry point of the recent store calls first, and shared
// by every class and every inspector.
t_fifo *s_recent_boxattrs = nullptr;       // four box attributes of any class
// Lists are added on demand by ie_classlist with make true and by loading; each fifo is stored
// through its object header, so the table holds it as an object.
t_hashtab *s_recent_classattrs = nullptr;  // class name -> t_fifo of ten

// The capacities given to fifo_new: one box list of four and, for each class, one list of ten.
constexpr long kRecentBoxCapacity = 4;
constexpr long kRecentClassCapacity = 10;
// A recent file's list longer than this is not one the inspector wrote.
constexpr long kRecentFileMaxNames = 64;

// A short form of gensym. The == comparisons with its results throughout the file rely on equal
// names giving the same symbol pointer.
t_symbol *iesym(const char *s) { return gensym(s); }

// The first inspected object stands for all of them whenever one controller, class or prototype is
// needed.
t_object *ie_first(t_jinspector *x) { return objectlist_getfirst(x->inspectees); }

// A null patcher gives no controller instead of passing null on.
t_jpatchercontroller *ie_controller_of(t_object *patcher) {
    return patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
}

// Null is not a patcher.
bool ie_ispatcher(t_object *o) { return o && object_classname(o) == iesym("jpatcher"); }

// The controller a gesture's transaction lives on, or null.
t_jpatchercontroller *ie_transaction_controller(t_jinspector *x) {
    t_object *first = ie_first(x);
    if (!first) return nullptr;
    // When boxes are inspected, the transaction goes on the controller of the patcher that holds
    // the first box.
    if (x->boxtarget) return ie_controller_of(jbox_get_patcher(first));
    // An inspected patcher uses its own controller. Any other target gets no transaction, so begin
    // and end only set and clear inchange.
    if (ie_ispatcher(first)) return ie_controller_of(first);
    return nullptr;
}

// The box fifo doubles as the done flag, so fifo_initclass runs once and both stores are created
// together.
void ie_recent_init() {
    if (s_recent_boxattrs) return;
    fifo_initclass();
    s_recent_boxattrs = fifo_new(kRecentBoxCapacity);
    s_recent_classattrs = hashtab_new(0);
}

// With make false, a class never recorded gives null instead of an empty list, so isrecent and
// getrecent never grow the table.
t_fifo *ie_classlist(t_symbol *cls, bool make) {
    ie_recent_init();
    t_object *o = nullptr;
    // A stored null counts as absent.
    if (hashtab_lookup(s_recent_classattrs, cls, &o) == KIVO_ERR_NONE && o) return reinterpret_cast<t_fifo *>(o);
    if (!make) return nullptr;
    t_fifo *f = fifo_new(kRecentClassCapacity);
    // If fifo_new fails, nothing is stored and null is returned.
    if (f) hashtab_store(s_recent_classattrs, cls, &f->ob);
    return f;
}

// Adds an array entry's names oldest (last) first, so that the list ends
// in the file's order.
void ie_fill(t_fifo *f, t_dictionary *d, t_symbol *key, bool unique) {
    long ac = 0;
    t_atom *av = nullptr;
    if (!f || dictionary_getatoms(d, key, &ac, &av) != KIVO_ERR_NONE || !av) return;
    // A list the inspector never wrote (too long, or holding numbers) is
    // ignored whole, so that the lists in memory lose nothing to it.
    if (ac > kRecentFileMaxNames) return;
    // Every entry is checked before any is added, so a mixed list adds nothing at all rather than
    // its leading names.
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) != AT_SYM) return;
    // For a file list ["a","b","c"], "c" goes in first and "a" last, so "a" is the newest, as it
    // was when saved.
    for (long i = ac - 1; i >= 0; --i) {
        if (unique)
            fifo_add_unique(f, atom_getsym(av + i));
        else
            fifo_add(f, atom_getsym(av + i));
    }
}

// Sets the value on every object of the row without a controller, so no undo step is recorded; the
// listener, if any, gets the attribute's name.
void ie_setvalue_direct(t_jinspector *x, t_attreditor *row, long count, t_atom *atoms) {
    objectlist_attr_setvalueof(row->list, row->name, count, atoms);
    if (x->listener) object_notify(x->listener, iesym("inspectorchange"), row->name);
}

} // namespace

void jinspector_value_beginchange(t_jinspector *x, t_attreditor *row) {
    if (!x || !row) return;
    x->inchange = 1;
    // The revert value is taken only on the row's first gesture and only for a single object. A
    // box whose value is 5 keeps [5] through all later edits; rows with several objects keep
    // revertcount 0, so revert does nothing for them.
    if (row->revertcount == 0 && objectlist_count(row->list) == 1) {
        long ac = 0;
        t_atom *av = nullptr;
        // On success, the getter's buffer becomes the row's own; an empty or failed read only
        // frees it.
        if (object_attr_getvalueof(objectlist_getfirst(row->list), row->name, &ac, &av) == KIVO_ERR_NONE && ac > 0) {
            row->revertvalues = av;
            row->revertcount = ac;
        } else if (av) {
            sysmem_freeptr(av);
        }
    }
    // The transaction is named by the target kind, so undo shows an attribute change or a patcher
    // attribute change.
    t_jpatchercontroller *ctl = ie_transaction_controller(x);
    if (ctl)
        jpatchercontroller_begintransaction_localized(ctl, iesym(x->boxtarget ? "attrchange" : "patcherattrchange"));
}

void jinspector_value_setvalue(t_jinspector *x, t_attreditor *row, long count, t_atom *atoms) {
    // A negative count, a nonzero count without atoms, or a row with no objects is ignored. Count
    // 0 with null atoms passes and sets an empty value.
    if (!x || !row || count < 0 || (count > 0 && !atoms) || objectlist_count(row->list) == 0) return;
    // Focus changes the edit causes must not retarget the inspector.
    if (g_editing_hooks.setlockactivewindow) g_editing_hooks.setlockactivewindow(1);
    long options = 0;
    attreditor_rowcomponent(row, &options);
    t_object *first = ie_first(x);
    // Boxes are set through the controller inside an event context on the top patcher, so the
    // change joins the transaction that begin opened. Without a controller, or for other targets,
    // the value is set directly.
    if (x->boxtarget && first) {
        t_object *patcher = jbox_get_patcher(first);
        t_jpatchercontroller *ctl = ie_controller_of(patcher);
        eventcontext_begin(0, 0, patcher ? jpatcher_get_toppatcher(patcher) : nullptr, nullptr);
        if (ctl)
            objectlist_setattr(row->list, row->name, ctl, count, atoms);
        else
            ie_setvalue_direct(x, row, count, atoms);
        eventcontext_end();
    } else {
        ie_setvalue_direct(x, row, count, atoms);
    }
    // Unlocks what the line above locked, guarded on the hook in the same way.
    if (g_editing_hooks.setlockactivewindow) g_editing_hooks.setlockactivewindow(0);
}

void jinspector_value_endchange(t_jinspector *x) {
    // An end without a begin, or a second end, returns at once.
    if (!x || !x->inchange) return;
    t_jpatchercontroller *ctl = ie_transaction_controller(x);
    if (ctl) {
        // The inspected boxes are redrawn only when the transaction recorded at least one change.
        long recorded = jpatchercontroller_endtransaction(ctl);
        if (x->boxtarget && recorded > 0) objectlist_redraw(x->inspectees);
    }
    // Cleared even when no controller was found, so the next gesture starts fresh.
    x->inchange = 0;
}

namespace {
// A whole begin, set and end gesture per tool, so each tool is one undoable step. With count 0
// begin and end still run but nothing is set. Only the value cell of a shown row is redrawn.
void ie_tool_set(t_jinspector *x, t_attreditor *row, long count, t_atom *atoms) {
    jinspector_value_beginchange(x, row);
    if (count > 0 && atoms) jinspector_value_setvalue(x, row, count, atoms);
    jinspector_value_endchange(x);
    if (x->dv && row->shown) jdataview_redrawcell(x->dv, iesym("value"), row);
}
} // namespace

void jinspector_tool_revert(t_jinspector *x, t_attreditor *row) {
    if (!x || !row || row->revertcount < 1) return;
    // The row's own atoms are set; a copy keeps them whole should the set
    // reach the row again.
    std::vector<t_atom> v(row->revertvalues, row->revertvalues + row->revertcount);
    ie_tool_set(x, row, static_cast<long>(v.size()), v.data());
}

// Rows without a default do nothing.
void jinspector_tool_default(t_jinspector *x, t_attreditor *row) {
    if (!x || !row || !row->hasdefault) return;
    t_object *first = ie_first(x);
    // The prototype dictionary of the first object's class supplies the value for every object of
    // the row.
    t_dictionary *proto = first ? dictionary_prototypefromclass(object_class(first)) : nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    // A missing prototype, a missing key or an empty entry leaves everything as it is.
    if (!proto || dictionary_getatoms(proto, row->name, &ac, &av) != KIVO_ERR_NONE || ac < 1) return;
    std::vector<t_atom> v(av, av + ac);
    ie_tool_set(x, row, ac, v.data());
}

// The objects are tried in list order and the first non-empty defaults entry wins; owned tells
// whether that buffer must be freed here.
void jinspector_tool_settonamedvalue(t_jinspector *x, t_attreditor *row) {
    if (!x || !row) return;
    long ac = 0;
    t_atom *av = nullptr;
    char mustfree = 0;
    for (long i = 0; i < objectlist_count(row->list); ++i) {
        t_object *o = row->list->objects[i];
        long n = 0;
        t_atom *v = nullptr;
        char owned = 0;
        if (!o || defaults_attr_getvalueof(o, row->name, &n, &v, &owned) != KIVO_ERR_NONE) continue;
        if (n > 0 && v) {
            ac = n, av = v, mustfree = owned;
            break;
        }
        // An empty entry that was allocated is freed before the next object is tried.
        if (v && owned) sysmem_freeptr(v);
    }
    ie_tool_set(x, row, ac, av);
    // Freed only after the set, which reads it.
    if (av && mustfree) sysmem_freeptr(av);
}

void jinspector_tool_settofrozenvalue(t_jinspector *x, t_attreditor *row) {
    if (!x || !row) return;
    long ac = 0;
    t_atom *av = nullptr;
    for (long i = 0; i < objectlist_count(row->list); ++i) {
        t_object *o = row->list->objects[i];
        if (!o || !object_attr_frozen(o, row->name)) continue;
        // The frozen value is left in av and freed after the set. With no frozen object, ac stays
        // 0 and the gesture sets nothing.
        object_attr_getvalueof_frozen(o, row->name, 1, &ac, &av);
        break; // only the first frozen object is asked
    }
    ie_tool_set(x, row, ac, av);
    if (av) sysmem_freeptr(av);
}

t_attreditor *jinspector_tool_addinstance(t_jinspector *x) {
    if (!x || objectlist_count(x->inspectees) == 0) return nullptr;
    char name[64];
    // The counter is post-incremented: with untitledcount 3 the name is "untitled_attr_3" and the
    // counter becomes 4, even when the add below fails.
    std::snprintf(name, sizeof name, "untitled_attr_%lld", static_cast<long long>(x->untitledcount++));
    // Added to every inspectee with type "atom" and no initial value.
    if (!objectlist_addattr(x->inspectees, iesym(name), iesym("atom"), 0, 0, nullptr)) return nullptr;
    t_attreditor *row = attreditor_new(&x->b.b_ob, x->editors, x->inspectees, iesym(name), 1, 0);
    // The current view is shown again so the new row appears; before the first view (view -1)
    // nothing is shown.
    if (row && x->view >= 0) jinspector_selectview(x, x->view);
    return row;
}

void jinspector_tool_removeinstance(t_jinspector *x, t_attreditor *row) {
    if (!x || !row) return;
    t_object *first = ie_first(x);
    long ac = 0;
    t_atom *av = nullptr;
    // Only attributes that the first object flags with "instanceattr" can be removed; other
    // attributes return unchanged.
    object_attr_attr_getvalueof(first, row->name, iesym("instanceattr"), &ac, &av);
    bool instance = ac > 0 && av && atom_getlong(av) != 0;
    if (av) sysmem_freeptr(av);
    if (!instance) return;
    // The name is kept before the deletion, which may free the row.
    t_symbol *name = row->name;
    // The row's section is out of jdataview_deleterow's reach: the view
    // lets go of every row first and shows the others again after.
    const bool shown = x->dv && row->shown;
    if (shown) jdataview_clear(x->dv);
    objectlist_deleteattr(x->inspectees, name);
    // The deletion's "attr_deleted" may have taken the row already.
    if (jinspector_editor(x, name) == row) hashtab_delete(x->editors, name);
    // Shown again only when the row was shown and a view has been selected.
    if (shown && x->view >= 0) jinspector_selectview(x, x->view);
}

void jinspector_renameinstance(t_jinspector *x, t_attreditor *row, t_symbol *name) {
    // Null, unchanged and empty names are ignored.
    if (!x || !row || !name || name == row->name || name == iesym("")) return;
    if (jinspector_editor(x, name)) return; // a name in use would lose that row
    t_symbol *old = row->name;
    t_atom names[2];
    atom_setsym(names, old);
    atom_setsym(names + 1, name);
    // Each object is told of the rename with the atoms [old, new] before anything changes.
    for (long i = 0; i < objectlist_count(row->list); ++i)
        if (t_object *o = row->list->objects[i]) object_notify(o, iesym("attr_renamed"), names);
    long ac = 0;
    t_atom *av = nullptr;
    // The new attribute takes the first object's value under the old name and is added to every
    // inspectee.
    object_attr_getvalueof(objectlist_getfirst(row->list), old, &ac, &av);
    objectlist_addattr(x->inspectees, name, iesym("atom"), 0, ac, av);
    if (av) sysmem_freeptr(av);
    // The row's attribute pointer is fetched again for the new name.
    row->attr = object_attr_get(ie_first(x), name);
    // Re-filed first: the old name's table entry must not free the row.
    hashtab_chuckkey(x->editors, old);
    row->name = name;
    // The row is stored under the new name before the old attribute is deleted, so the deletion no
    // longer finds it by the old name.
    hashtab_store(x->editors, name, &row->ob);
    objectlist_deleteattr(row->list, old);
    if (x->dv && row->shown) jdataview_redrawrow(x->dv, row);
}

// ---- copy and paste of one attribute

namespace {
// Gives the first selected row, but only while the editors table still holds that same pointer
// under its name; otherwise null.
t_attreditor *ie_selectedrow(t_jinspector *x) {
    if (!x || !x->dv || jdataview_selectedrowcount(x->dv) < 1) return nullptr;
    void **rows = jdataview_getselectedrows(x->dv);
    if (!rows) return nullptr;
    t_attreditor *r = jinspector_editor(x, rows[0] ? static_cast<t_attreditor *>(rows[0])->name : nullptr);
    if (r != rows[0]) r = nullptr;
    std::free(rows); // the data view's array comes from malloc
    return r;
}
} // namespace

void jinspector_copy(t_jinspector *x) {
    t_attreditor *row = ie_selectedrow(x);
    if (!row) return;
    // While cell text is selected, that text is copied instead of the attribute.
    if (jdataview_iscelltextselected(x->dv, 0)) {
        jdataview_cellcopy(x->dv);
        return;
    }
    jinspector_copyrow(x, row);
}

void jinspector_copyrow(t_jinspector *, t_attreditor *row) {
    if (!row) return;
    long ac = 0;
    t_atom *av = nullptr;
    // The first object's value represents the row.
    object_attr_getvalueof(objectlist_getfirst(row->list), row->name, &ac, &av);
    if (ac < 1 || !av) {
        if (av) sysmem_freeptr(av);
        return;
    }
    t_dictionary *attrs = dictionary_new();
    // A single dictionary value is cloned and nested under the attribute's name; any other value
    // is stored as atoms, so [10 20] under "size" becomes {"attributes":{"size":[10,20]}}.
    if (ac == 1 && atom_gettype(av) == AT_OBJ && object_classname(atom_getobj(av)) == iesym("dictionary"))
        dictionary_appenddictionary(attrs, row->name,
                                    reinterpret_cast<t_object *>(dictionary_clone(static_cast<t_dictionary *>(atom_getobj(av)))));
    else
        dictionary_appendatoms(attrs, row->name, ac, av);
    sysmem_freeptr(av);
    t_dictionary *outer = dictionary_new();
    dictionary_appenddictionary(outer, iesym("attributes"), reinterpret_cast<t_object *>(attrs));
    // A clipboard object is made for the copy and freed right after.
    if (t_object *cb = static_cast<t_object *>(object_new(iesym("nobox"), iesym("clipboard")))) {
        object_method(cb, iesym("fromdictionary"), outer);
        object_free(cb);
    }
    object_free(outer);
}

t_kivo_err jinspector_paste(t_jinspector *x) { return jinspector_pasterow(x, ie_selectedrow(x)); }

t_kivo_err jinspector_pasterow(t_jinspector *x, t_attreditor *row) {
    if (!x || !row) return KIVO_ERR_GENERIC;
    t_object *cb = static_cast<t_object *>(object_new(iesym("nobox"), iesym("clipboard")));
    if (!cb) return KIVO_ERR_GENERIC;
    t_kivo_err err = KIVO_ERR_GENERIC;
    // inchange stays 1 while pasting, as it does during an edit gesture.
    x->inchange = 1;
    // Attribute data is tried first. Plain text is pasted only into a cell whose text is being
    // edited; anything else leaves err generic.
    if (object_method(cb, iesym("hasdatatype"), reinterpret_cast<void *>(static_cast<t_ptr_int>(0x10)))) {
        t_dictionary *d = nullptr;
        object_method(cb, iesym("todictionary"), &d);
        t_dictionary *attrs = nullptr;
        if (d && dictionary_getdictionary(d, iesym("attributes"), reinterpret_cast<t_object **>(&attrs)) == KIVO_ERR_NONE)
            err = objectlist_apply(row->list, row->name, attrs);
        if (d) object_free(d);
    } else if (object_method(cb, iesym("hasdatatype"), reinterpret_cast<void *>(static_cast<t_ptr_int>(1))) &&
               jdataview_iscelltextselected(x->dv, 1)) {
        jdataview_cellpaste(x->dv);
        err = KIVO_ERR_NONE;
    }
    x->inchange = 0;
    object_free(cb);
    return err;
}

// ---- recent attributes

void jinspector_addrecent(t_object *o, t_symbol *attr, long isbox) {
    // Attributes that cannot be inspected are never recorded.
    if (!o || !attr || !object_attr_inspectable(o, attr)) return;
    ie_recent_init();
    // Box attributes share one list; each class list is made on its first use.
    t_fifo *f = isbox ? s_recent_boxattrs : ie_classlist(object_classname(o), true);
    if (f) fifo_add_unique(f, attr);
}

long jinspector_isrecent(t_object *o, t_symbol *attr, long isbox) {
    if (!o || !attr) return 0;
    ie_recent_init();
    // Make is false here, so a lookup never creates a list.
    t_fifo *f = isbox ? s_recent_boxattrs : ie_classlist(object_classname(o), false);
    return f ? fifo_contains(f, attr) : 0;
}

void jinspector_clearrecent(void) {
    ie_recent_init();
    fifo_clear(s_recent_boxattrs);
    hashtab_clear(s_recent_classattrs);
}

void jinspector_getrecent(t_symbol *classname, long *count, t_symbol ***names) {
    ie_recent_init();
    t_atom_long n = 0;
    *names = nullptr;
    // A null class reads the box list. An unknown class gives count 0 and null names.
    t_fifo *f = classname ? ie_classlist(classname, false) : s_recent_boxattrs;
    if (f) fifo_getall_newestfirst(f, &n, names);
    *count = static_cast<long>(n);
}

namespace {
// Same keys in the same order, each with the same atoms.
bool ie_samelists(t_dictionary *a, t_dictionary *b) {
    // Order matters: the same names in another order count as a change and rewrite the file.
    long na = 0, nb = 0;
    t_symbol **ka = nullptr, **kb = nullptr;
    dictionary_getkeys(a, &na, &ka);
    dictionary_getkeys(b, &nb, &kb);
    bool same = na == nb;
    for (long i = 0; same && i < na; ++i) {
        long ca = 0, cb = 0;
        t_atom *va = nullptr, *vb = nullptr;
        same = ka[i] == kb[i] && dictionary_getatoms(a, ka[i], &ca, &va) == KIVO_ERR_NONE &&
               dictionary_getatoms(b, kb[i], &cb, &vb) == KIVO_ERR_NONE && ca == cb;
        for (long j = 0; same && j < ca; ++j) same = atom_equal(va + j, vb + j);
    }
    if (ka) dictionary_freekeys(a, na, ka);
    if (kb) dictionary_freekeys(b, nb, kb);
    return same;
}

void ie_saverecent(short path) {
    ie_recent_init();
    t_dictionary *d = dictionary_new();
    long ac = 0;
    t_atom *av = nullptr;
    // An empty box list writes no "jboxattr" key.
    if (fifo_getitemcount(s_recent_boxattrs) > 0 &&
        fifo_symbols_toatoms_newestfirst(s_recent_boxattrs, &ac, &av) == KIVO_ERR_NONE && av) {
        dictionary_appendatoms(d, iesym("jboxattr"), ac, av);
        sysmem_freeptr(av);
    }
    long kc = 0;
    t_symbol **keys = nullptr;
    // Each class list is written under its class name, next to "jboxattr" for the boxes.
    hashtab_getkeys(s_recent_classattrs, &kc, &keys);
    for (long i = 0; i < kc; ++i) {
        t_fifo *f = ie_classlist(keys[i], false);
        ac = 0;
        av = nullptr;
        if (f && fifo_symbols_toatoms_newestfirst(f, &ac, &av) == KIVO_ERR_NONE && av) {
            dictionary_appendatoms(d, keys[i], ac, av);
            sysmem_freeptr(av);
        }
    }
    if (keys) sysmem_freeptr(keys);
    // A save that changes nothing leaves the file alone (and makes none
    // for empty lists): the preferences folder is rewritten only by change.
    t_dictionary *old = nullptr;
    dictionary_read("inspector_recent.kivopref", path, &old);
    long n = 0;
    t_symbol **none = nullptr;
    // The keys are fetched only to count them.
    dictionary_getkeys(d, &n, &none);
    if (none) dictionary_freekeys(d, n, none);
    // With no readable file, the save counts as unchanged only when there is nothing to write.
    // Memory equal to a file {"jboxattr":["size"]} writes nothing.
    bool unchanged = old ? ie_samelists(old, d) : n == 0;
    if (old) object_free(old);
    if (!unchanged) dictionary_write(d, "inspector_recent.kivopref", path);
    object_free(d);
}

void ie_loadrecent(short path) {
    ie_recent_init();
    t_dictionary *d = nullptr;
    // A missing, unreadable or non-object file changes nothing.
    if (dictionary_read("inspector_recent.kivopref", path, &d) != KIVO_ERR_NONE || !d) return;
    // Box entries are merged into the list in memory, keeping each name once.
    ie_fill(s_recent_boxattrs, d, iesym("jboxattr"), true);
    long kc = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys(d, &kc, &keys);
    for (long i = 0; i < kc; ++i) {
        // Skipped here because the box list was filled above.
        if (keys[i] == iesym("jboxattr")) continue; // the box list is not a class
        t_fifo *f = fifo_new(kRecentClassCapacity);
        if (!f) continue;
        ie_fill(f, d, keys[i], false);
        // A class whose entries were all rejected gets no list.
        if (fifo_getitemcount(f) == 0) {
            object_free(f);
            continue;
        }
        hashtab_store(s_recent_classattrs, keys[i], &f->ob);
    }
    if (keys) dictionary_freekeys(d, kc, keys);
    object_free(d);
}
} // namespace

// Any other kind does nothing.
void jinspector_preferences(long kind, short path) {
    if (kind == 1)
        ie_loadrecent(path);
    else if (kind == 2)
        ie_saverecent(path);
}
