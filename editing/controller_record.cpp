/*
 * Recording of edits: the functions that read the current state of boxes,
 * cords and attributes and turn it into invocations addressed to the
 * controller, the match and hash functions that let repeated records of
 * one property coalesce, and the entry points that the canvas, the menus,
 * in-box editing and the inspector call to make an undoable edit.
 *
 * Invariants:
 * - Everything recorded names boxes and cords by fresh monikers that the
 *   invocation owns; atoms handed in by callers are never taken over.
 * - A record goes into the open transaction's command, or into the list of
 *   the command that owns the given list (the in-box editing scratch
 *   commands, or the command the undo manager is running); never into a
 *   list that no command owns.
 * - In an undo list the first record of a property survives (the state
 *   before), in a do list the last (the state after).
 *
 * Main thread only.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kivo/eventcontext.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "kivo/stringobj.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_writer.h"
#include "editing/controller_internal.h"
#include "prefs/styles.h"

namespace {

using kivo::ed::free_objects;
using kivo::ed::moniker_atom;
using kivo::ed::replaying;

using kivo::classhelp::S;

// True only for a non-null object atom whose class name is "dictionary"; a null atom, a symbol, a
// number or a null object all give false, so callers may read the atom as a t_dictionary after
// this check.
bool is_dictionary(const t_atom *a) {
    return a && a->type == AT_OBJ && a->value.w_obj && object_classname(a->value.w_obj) == S("dictionary");
}

// Cords are told apart from boxes by class name alone; a null object is not a cord.
bool is_cord(t_object *o) { return o && object_classname(o) == S("jpatchline"); }

// A moniker names the object it holds when it was made for a box's held
// object; edits act on the box.
t_object *box_of(t_jpatchercontroller *x, const t_atom *a) {
    // A moniker that resolves to nothing, or to a cord, yields null, so box edits never act on
    // cords.
    t_object *o = kivo::ed::resolve(x, a);
    if (!o || is_cord(o)) return nullptr;
    // An object that is not itself a box is looked up as the held object of some box in this
    // patcher; if no box holds it, the final check returns null.
    if (!jbox_cast(o)) o = jpatcher_getjboxfromobj(x->patcher, o);
    return o && jbox_cast(o) ? o : nullptr;
}

t_object *cord_of(t_jpatchercontroller *x, const t_atom *a) {
    // Boxes and unresolved monikers both give null here, so every cord edit below skips them
    // without further checks.
    t_object *o = kivo::ed::resolve(x, a);
    return is_cord(o) ? o : nullptr;
}

// A new invocation from atoms whose objects it takes over; on failure the
// objects are freed here.
t_invocation *new_invocation(t_jpatchercontroller *x, const char *sel, std::vector<t_atom> &av) {
    // The atoms go to make_invocation, which takes over their objects; if it fails they are freed
    // here, so in neither case may the caller free them.
    t_invocation *inv = kivo::ed::make_invocation(x, sel, static_cast<long>(av.size()), av.data());
    if (!inv) free_objects(static_cast<long>(av.size()), av.data());
    // Clearing av in both cases leaves the caller's vector holding no atoms that could be freed
    // twice or reused by mistake.
    av.clear();
    return inv;
}

// The command whose do or undo list this is, or null.
t_undoable_command *owner_of(t_jpatchercontroller *x, t_linklist *list) {
    // The candidates are the open transaction, the two in-box editing scratch commands and the
    // command the undo manager is running, checked in that order; a list is matched by pointer
    // against each command's do and undo lists.
    if (!x || !list) return nullptr;
    t_undoable_command *candidates[] = {x->transaction, x->savebox_cmd, x->savetext_cmd,
                                        undomanager_currentcommand(x->undomanager)};
    for (t_undoable_command *c : candidates)
        if (c && (c->do_invocations == list || c->undo_invocations == list)) return c;
    return nullptr;
}

// Adds to the list (keep-first in an undo list, keep-last in a do list).
// A list no known command owns cannot keep an index, so it gets no record.
void add_to(t_jpatchercontroller *x, t_linklist *list, t_invocation *inv, t_invocation_matchfn match = nullptr,
            t_invocation_hashfn hash = nullptr) {
    // A null invocation is accepted so callers can pass the result of a builder straight in
    // without testing it.
    if (!inv) return;
    t_undoable_command *c = owner_of(x, list);
    // With no owning command the invocation is freed here, so ownership of every invocation handed
    // to this function ends somewhere.
    if (!c) {
        object_free(inv);
        return;
    }
    // The match and hash functions are passed through unchanged; the command uses them to find an
    // earlier record of the same property in the list.
    undoable_command_add_invocation(c, list, UNDO_ADD_REPLACE_IF_DO, inv, match, hash);
}

// A deep copy of one atom; false for an object that cannot be copied.
bool copy_atom(const t_atom *in, t_atom *out) {
    *out = *in;
    // Symbols, numbers and null objects hold nothing to free, so the plain copy above already is
    // their copy.
    if (in->type != AT_OBJ || !in->value.w_obj) return true;
    t_object *o = in->value.w_obj;
    t_symbol *cls = object_classname(o);
    // A dictionary is cloned, so the copy can be freed by its invocation without touching the
    // original.
    if (cls == S("dictionary")) {
        t_dictionary *d = dictionary_clone(reinterpret_cast<t_dictionary *>(o));
        if (!d) return false;
        atom_setobj(out, d);
        return true;
    }
    // A string is copied by making a new string from the original's text.
    if (cls == S("string")) {
        t_string *s = string_new(string_getptr(reinterpret_cast<t_string *>(o)));
        if (!s) return false;
        atom_setobj(out, s);
        return true;
    }
    // Any other class cannot be copied; out then still holds the borrowed pointer, so callers drop
    // it without freeing.
    return false;
}

// Appends deep copies; false (nothing appended) when one cannot be copied.
// An invocation frees every object it holds, so an object recorded by
// reference would be freed under its owner.
bool append_copies(std::vector<t_atom> &av, long n, const t_atom *values) {
    // start marks where this call's atoms begin, so a failure frees and removes only them.
    // Example: av holds the 3 header atoms of a "setattr", n is 2 and the second value fails; the
    // first copy at av[3] is freed and av is resized back to 3.
    const size_t start = av.size();
    for (long i = 0; i < n; ++i) {
        t_atom a;
        if (!copy_atom(values + i, &a)) {
            free_objects(static_cast<long>(av.size() - start), av.data() + start);
            av.resize(start);
            return false;
        }
        av.push_back(a);
    }
    return true;
}

// A key for the object a box or cord atom names: equal atoms, equal keys.
size_t object_key(const t_atom *a) {
    // Symbol atoms are keyed by their pointer, other object atoms by the object pointer,
    // dictionaries by their contents; numbers and a null atom all give 0.
    std::hash<const void *> hp;
    if (!a) return 0;
    if (a->type == AT_SYM) return hp(a->value.w_sym);
    if (!is_dictionary(a)) return a->type == AT_OBJ ? hp(a->value.w_obj) : 0;
    auto *d = reinterpret_cast<t_dictionary *>(a->value.w_obj);
    t_symbol *type = nullptr, *s = nullptr;
    dictionary_getsym(d, S("type"), &type);
    // A cord dictionary carries no id, so it is keyed by its two box symbols and its outlet and
    // inlet numbers. Example: box1 b1, box2 b2, outlet 0, inlet 1 gives hp(b1)*31 + hp(b2)*17 + 0
    // + 1 + 1.
    if (type == S("jpatchline")) {
        t_symbol *b1 = nullptr, *b2 = nullptr;
        t_atom_long o = 0, i = 0;
        dictionary_getsym(d, S("box1"), &b1);
        dictionary_getsym(d, S("box2"), &b2);
        dictionary_getlong(d, S("outletnum"), &o);
        dictionary_getlong(d, S("inletnum"), &i);
        return hp(b1) * 31 + hp(b2) * 17 + static_cast<size_t>(o) * 7 + static_cast<size_t>(i) + 1;
    }
    // A box dictionary is keyed by its "id" symbol; a missing id leaves s null, and every such
    // dictionary gets the same key.
    dictionary_getsym(d, S("id"), &s);
    return hp(s);
}

// Mixes the attribute symbol's pointer with the object key into one hash for the undo list's
// index.
unsigned long long combine(const void *attr, size_t obj) {
    unsigned long long h = std::hash<const void *>()(attr);
    h ^= obj + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    // The hash functions return 0 for an invocation they cannot read, so a real combination that
    // comes out as 0 is moved to 1.
    return h ? h : 1;
}

// The first object atom of a "setattr": after attribute, inherit, n and
// the n values; null when the count does not fit.
const t_atom *setattr_object(const t_invocation *x, long *objects) {
    // The layout read here is attribute, inherit, n, n values, then the objects. Example: argc 7
    // with n 2 puts the first object at index 5 and gives 2 objects; with n 4 the first object
    // would be at 7, not below argc, so the result is null.
    if (!x || x->argc < 3) return nullptr;
    const long n = static_cast<long>(atom_getlong(x->argv + 2));
    const long first = 3 + n;
    if (n < 0 || first >= x->argc) return nullptr;
    if (objects) *objects = x->argc - first;
    return x->argv + first;
}

bool same_object(const t_atom *a, const t_atom *b) {
    // Two moniker objects are compared by what they name, not by pointer; any other pair, such as
    // symbols or dictionaries, goes through the box atom comparison.
    if (a->type == AT_OBJ && b->type == AT_OBJ) return jpatcher_comparemonikers(a->value.w_obj, b->value.w_obj);
    return jpatcher_compareboxatoms(a, b);
}

// The leading atom of "saveboxrect" is either the rectangle attribute's symbol itself or a view
// object from which the attribute is chosen; anything else gives null, which saveboxrect rejects.
t_symbol *rect_attr_of(const t_atom *a) {
    if (!a) return nullptr;
    if (a->type == AT_SYM) return a->value.w_sym;
    if (a->type == AT_OBJ && a->value.w_obj) return kivo::ed::rectattr_for_view(a->value.w_obj);
    return nullptr;
}

// Records each box's rectangle into the list; no transaction needed (the
// scratch commands of in-box editing record outside one).
void save_rects(t_jpatchercontroller *x, t_linklist *list, t_symbol *rectattr, long count, const t_atom *boxes) {
    // Each box gets its own "setboxrect" record of seven atoms: attribute, flag 1, moniker, then
    // x, y, width and height.
    for (long i = 0; i < count; ++i) {
        t_object *box = box_of(x, boxes + i);
        t_rect r{};
        // Boxes that do not resolve, and boxes whose rectangle read returns nonzero, are skipped
        // without a record.
        if (!box || jbox_get_rect_for_sym(box, rectattr, &r)) continue;
        std::vector<t_atom> av(3);
        atom_setsym(&av[0], rectattr);
        atom_setlong(&av[1], 1);
        // When no moniker can be made nothing has been allocated yet, so skipping the box frees
        // nothing.
        if (!moniker_atom(x, box, &av[2])) continue;
        for (double v : {r.x, r.y, r.width, r.height}) {
            t_atom a;
            atom_setfloat(&a, v);
            av.push_back(a);
        }
        // The match and hash key on attribute and box, so repeated saves of one box's rectangle in
        // one list coalesce.
        add_to(x, list, new_invocation(x, "setboxrect", av), jpatchercontroller_match_setboxrect_invocation,
               jpatchercontroller_hash_setboxrect_invocation);
    }
}

// "setattr" of one object's current value, or null when it has none that
// can be read and copied.
t_invocation *attr_invocation(t_jpatchercontroller *x, t_object *obj, t_symbol *attr) {
    // The value comes back in a newly allocated array that is freed below, whether or not the copy
    // succeeds.
    long ac = 0;
    t_atom *avals = nullptr;
    if (object_attr_getvalueof(obj, attr, &ac, &avals) != 0) return nullptr;
    // Cords and attributes that are not style attributes record -1 for inherit; a style attribute
    // of a box records whether it is currently inherited, so undo can bring back the inherited
    // state.
    long inherit = -1;
    if (!is_cord(obj) && object_attr_isstyleattr(obj, attr)) inherit = object_attr_getinherited(obj, attr);
    std::vector<t_atom> av(3);
    atom_setsym(&av[0], attr);
    atom_setlong(&av[1], inherit);
    atom_setlong(&av[2], ac);
    // The result has the layout setattr_object reads, with exactly one object atom after the n
    // values.
    const bool copied = append_copies(av, ac, avals);
    if (avals) sysmem_freeptr(avals);
    if (!copied) return nullptr;
    t_atom m;
    // If no moniker can be made, the value copies already in av are freed here, since no
    // invocation took them over.
    if (!moniker_atom(x, obj, &m)) {
        free_objects(static_cast<long>(av.size()), av.data());
        return nullptr;
    }
    av.push_back(m);
    return new_invocation(x, "setattr", av);
}

// Records the "midpoints" of the cords into the open command's undo (0) or
// do (1) list.
void save_midpoints(t_jpatchercontroller *x, long which, long count, const t_atom *cords) {
    // Cords that do not resolve are skipped; an attribute that cannot be read gives a null
    // invocation, which add_to ignores.
    t_linklist *list = which ? kivo::ed::do_list(x) : kivo::ed::undo_list(x);
    for (long i = 0; i < count; ++i)
        if (t_object *cord = cord_of(x, cords + i))
            add_to(x, list, attr_invocation(x, cord, S("midpoints")), jpatchercontroller_match_setattr_invocation,
                   jpatchercontroller_hash_setattr_invocation);
}

// dictionary_funall hands its callback one pointer, so the arguments of one dictionary_setattr
// call travel together in this struct.
struct DictAttrArgs {
    t_jpatchercontroller *x;
    t_symbol *prefix;
    long inherit;
    long count;
    t_atom *boxes;
};

// Each dictionary entry becomes its own "setattr" on all the boxes, with the attribute name built
// as prefix, underscore, key. Example: prefix "bg" and key "color" give "bg_color"; a null prefix
// gives "_color".
void jpatchercontroller_dictionaryattr_cb(t_dictionary_entry *entry, void *data) {
    auto *a = static_cast<DictAttrArgs *>(data);
    t_symbol *key = dictionary_entry_getkey(entry);
    if (!key) return;
    long ac = 0;
    t_atom *av = nullptr;
    // The entry's values are passed on as they are; jpatchercontroller_setattr copies them into
    // its own atom vector.
    dictionary_entry_getvalues(entry, &ac, &av);
    const std::string name = std::string(a->prefix ? a->prefix->name : "") + "_" + key->name;
    jpatchercontroller_setattr(a->x, a->count, a->boxes, S(name.c_str()), a->inherit, ac, av);
}

// The box's text, "" without a text field.
std::string box_text(t_object *box) {
    // The text field's "getptr" method supplies the text; a missing text field or a null pointer
    // both give an empty string, and the text is copied into the result.
    t_object *tf = jbox_get_textfield(box);
    const char *t = tf ? static_cast<const char *>(object_method(tf, S("getptr"))) : nullptr;
    return t ? t : "";
}

// Runs f with the object's moniker as its first atom; 0 when the object
// has no moniker.
template <typename F>
long with_moniker(t_jpatchercontroller *x, t_object *obj, F f) {
    // The moniker lives only for the call of f and is freed after it, so f must not keep it; f's
    // result is returned.
    t_atom m;
    if (!moniker_atom(x, obj, &m)) return 0;
    const long r = f(m);
    free_objects(1, &m);
    return r;
}

} // namespace

namespace {

// The copied object atom and a clone of the snapshot dictionary; false
// (nothing kept) when either cannot be had.
bool object_and_clone(const t_atom *obj, t_dictionary *d, t_atom &o, t_atom &dd) {
    // On failure nothing is kept: a failed copy allocated nothing, and a null or uncloneable
    // dictionary frees the copied object atom; dd is set only on success.
    if (!copy_atom(obj, &o)) return false;
    t_dictionary *c = d ? dictionary_clone(d) : nullptr;
    if (!c) {
        free_objects(1, &o);
        return false;
    }
    atom_setobj(&dd, c);
    return true;
}

// selector object a b
t_invocation *object_and_two_longs(t_jpatchercontroller *x, const char *sel, const t_atom *obj, long a, long b) {
    // The recorded layout is object, a, b; the object atom is deep-copied so the invocation owns
    // it.
    t_atom o;
    if (!copy_atom(obj, &o)) return nullptr;
    std::vector<t_atom> av{o, {}, {}};
    atom_setlong(&av[1], a);
    atom_setlong(&av[2], b);
    return new_invocation(x, sel, av);
}

} // namespace

// The recorded forms of the snapshot operations; dictionaries are cloned.
extern "C" {

// Layout object, id, cloned dictionary: the same order jpatchercontroller_replacesnapshot passes
// to its implementation.
t_invocation *jpatchercontroller_replacesnapshotinvocation(t_jpatchercontroller *x, t_atom *obj, long id,
                                                          t_dictionary *d) {
    t_atom o, dd;
    if (!object_and_clone(obj, d, o, dd)) return nullptr;
    std::vector<t_atom> av{o, {}, dd};
    atom_setlong(&av[1], id);
    return new_invocation(x, "replacesnapshot", av);
}

// Layout object, cloned dictionary, index: the order jpatchercontroller_addsnapshot passes.
t_invocation *jpatchercontroller_addsnapshotinvocation(t_jpatchercontroller *x, t_atom *obj, t_dictionary *d,
                                                      long index) {
    t_atom o, dd;
    if (!object_and_clone(obj, d, o, dd)) return nullptr;
    std::vector<t_atom> av{o, dd, {}};
    atom_setlong(&av[2], index);
    return new_invocation(x, "addsnapshot", av);
}

// Layout object, id, index, as jpatchercontroller_deletesnapshot passes.
t_invocation *jpatchercontroller_deletesnapshotinvocation(t_jpatchercontroller *x, t_atom *obj, long id,
                                                         long index) {
    return object_and_two_longs(x, "deletesnapshot", obj, id, index);
}

// Layout object, id, position, as jpatchercontroller_movesnapshot passes.
t_invocation *jpatchercontroller_movesnapshotinvocation(t_jpatchercontroller *x, t_atom *obj, long id,
                                                       long position) {
    return object_and_two_longs(x, "movesnapshot", obj, id, position);
}

// Layout object, id, old name, new name; a null name becomes the empty symbol, as in
// jpatchercontroller_namesnapshot.
t_invocation *jpatchercontroller_namesnapshotinvocation(t_jpatchercontroller *x, t_atom *obj, long id,
                                                       t_symbol *from, t_symbol *to) {
    t_atom o;
    if (!copy_atom(obj, &o)) return nullptr;
    std::vector<t_atom> av{o, {}, {}, {}};
    atom_setlong(&av[1], id);
    atom_setsym(&av[2], from ? from : S(""));
    atom_setsym(&av[3], to ? to : S(""));
    return new_invocation(x, "namesnapshot", av);
}

} // extern "C"

namespace kivo::ed {

// Records "setattr" of the objects' attribute into the open command.
void save_object_attr(t_jpatchercontroller *x, bool dolist, t_object *obj, t_symbol *attr) {
    // An attribute that cannot be read or copied gives a null invocation, so nothing is recorded
    // for that object.
    add_to(x, dolist ? do_list(x) : undo_list(x), attr_invocation(x, obj, attr),
           jpatchercontroller_match_setattr_invocation, jpatchercontroller_hash_setattr_invocation);
}

// These give the file's local helpers names in kivo::ed, so other editing files share one way of
// resolving, copying and recording.
t_object *edit_box(t_jpatchercontroller *x, const t_atom *a) { return box_of(x, a); }
t_object *edit_cord(t_jpatchercontroller *x, const t_atom *a) { return cord_of(x, a); }
bool copy_atoms(std::vector<t_atom> &out, long n, const t_atom *values) { return append_copies(out, n, values); }
void save_boxrects(t_jpatchercontroller *x, t_linklist *list, t_symbol *rectattr, long count, const t_atom *boxes) {
    save_rects(x, list, rectattr, count, boxes);
}
void save_cord_midpoints(t_jpatchercontroller *x, long which, long count, const t_atom *cords) {
    save_midpoints(x, which, count, cords);
}
t_invocation *invocation_from(t_jpatchercontroller *x, const char *sel, std::vector<t_atom> &av) {
    return new_invocation(x, sel, av);
}

} // namespace kivo::ed

extern "C" {

// ---- match and hash

long jpatchercontroller_match_setboxrect_invocation(t_invocation *a, t_invocation *b) {
    // Two records match when they have the same selector, the same rectangle attribute and the
    // same box; flags and coordinates are ignored, so patching and presentation rectangles of one
    // box stay separate records.
    if (!a || !b || a->selector != b->selector || a->argc <= 2 || b->argc <= 2) return 0;
    if (atom_getsym(a->argv) != atom_getsym(b->argv)) return 0;
    return jpatcher_compareboxatoms(a->argv + 2, b->argv + 2) ? 1 : 0;
}

unsigned long long jpatchercontroller_hash_setboxrect_invocation(t_invocation *x) {
    // Hashes the same two things the match compares, attribute and box key, so matching records
    // land on the same hash.
    if (!x || x->argc < 3) return 0;
    return combine(atom_getsym(x->argv), object_key(x->argv + 2));
}

long jpatchercontroller_match_setattr_invocation(t_invocation *a, t_invocation *b) {
    // Values are not compared: records of one attribute on the same objects match whatever they
    // set. Only the first object atom is compared, together with the count of object atoms.
    if (!a || !b || a->selector != S("setattr") || b->selector != S("setattr") || a->argc <= 2 || b->argc <= 2)
        return 0;
    if (atom_getsym(a->argv) != atom_getsym(b->argv)) return 0;
    long na = 0, nb = 0;
    const t_atom *oa = setattr_object(a, &na), *ob = setattr_object(b, &nb);
    if (!oa || !ob || na != nb) return 0;
    return same_object(oa, ob) ? 1 : 0;
}

unsigned long long jpatchercontroller_hash_setattr_invocation(t_invocation *x) {
    // A malformed "setattr" hashes to 0; otherwise the attribute and the first object are
    // combined, the same things the match compares.
    const t_atom *o = setattr_object(x, nullptr);
    if (!o) return 0;
    return combine(atom_getsym(x->argv), object_key(o));
}

long jpatchercontroller_match_setpatcherattr_invocation(t_invocation *a, t_invocation *b) {
    // Patcher attribute records match on the attribute name alone, since they all act on one
    // patcher.
    if (!a || !b || a->selector != b->selector || a->argc < 1 || b->argc < 1) return 0;
    return atom_getsym(a->argv) == atom_getsym(b->argv) ? 1 : 0;
}

long jpatchercontroller_match_newobjects(t_invocation *a, t_invocation *b) {
    // Records match when they have the same atom count and, at each position where both atoms are
    // dictionaries, the wrapped "box" dictionaries have the same "id". Positions that are not
    // dictionaries in both, such as the leading flags, are not compared, so two saves of the same
    // boxes in the same order match even with different flags.
    if (!a || !b || a->selector != S("newobjects") || b->selector != S("newobjects") || a->argc != b->argc) return 0;
    for (long i = 0; i < a->argc; ++i) {
        if (!is_dictionary(a->argv + i) || !is_dictionary(b->argv + i)) continue;
        t_dictionary *ba = nullptr, *bb = nullptr;
        // A nonzero result from the lookups, or a missing "box" dictionary in either, makes the
        // records differ.
        if (dictionary_getdictionary(reinterpret_cast<t_dictionary *>(a->argv[i].value.w_obj), S("box"),
                                     reinterpret_cast<t_object **>(&ba)) ||
            dictionary_getdictionary(reinterpret_cast<t_dictionary *>(b->argv[i].value.w_obj), S("box"),
                                     reinterpret_cast<t_object **>(&bb)) ||
            !ba || !bb)
            return 0;
        t_symbol *ia = nullptr, *ib = nullptr;
        if (dictionary_getsym(ba, S("id"), &ia) || dictionary_getsym(bb, S("id"), &ib) || ia != ib) return 0;
    }
    return 1;
}

// ---- geometry

long jpatchercontroller_setboxrect(t_jpatchercontroller *x, long flags, t_atom *box, t_symbol *rectattr, t_rect *r) {
    // The seven atoms follow the "setboxrect" layout that save_rects records, with the caller's
    // box atom placed as the third atom.
    if (!x || !box || !rectattr || !r) return -1;
    t_atom av[7];
    atom_setsym(av, rectattr);
    atom_setlong(av + 1, flags);
    av[2] = *box;
    atom_setfloat(av + 3, r->x);
    atom_setfloat(av + 4, r->y);
    atom_setfloat(av + 5, r->width);
    atom_setfloat(av + 6, r->height);
    return jpatchercontroller_setboxrect_imp(x, S("setboxrect"), 7, av);
}

long jpatchercontroller_moveboxes(t_jpatchercontroller *x, long count, t_atom *boxes, t_symbol *rectattr, double dx,
                                  double dy) {
    // A count of 0 is allowed and leaves only the attribute, dx and dy.
    if (!x || count < 0 || (count && !boxes) || !rectattr) return -1;
    std::vector<t_atom> av(3);
    atom_setsym(&av[0], rectattr);
    atom_setfloat(&av[1], dx);
    atom_setfloat(&av[2], dy);
    av.insert(av.end(), boxes, boxes + count);
    return jpatchercontroller_moveboxes_imp(x, S("moveboxes"), static_cast<long>(av.size()), av.data());
}

long jpatchercontroller_saveboxrect(t_jpatchercontroller *x, long argc, t_atom *argv) {
    // argv[0] names the rectangle attribute, the remaining atoms are the boxes; a null list makes
    // the rectangles go into the open transaction's undo list.
    if (!x || argc < 1 || !argv) return -1;
    t_symbol *rectattr = rect_attr_of(argv);
    if (!rectattr) return -1;
    return jpatchercontroller_dosaveboxrects(x, nullptr, rectattr, argc - 1, argv + 1);
}

long jpatchercontroller_dosaveboxrects(t_jpatchercontroller *x, t_linklist *list, t_symbol *rectattr, long count,
                                       t_atom *boxes) {
    // An open transaction is required even when a list is given; a null list selects the
    // transaction's undo list.
    if (!x || !x->transaction || !rectattr || count < 0 || (count && !boxes)) return -1;
    save_rects(x, list ? list : x->transaction->undo_invocations, rectattr, count, boxes);
    return 0;
}

long jpatchercontroller_distribute(t_jpatchercontroller *x, t_symbol *rectattr, t_symbol *option, long count,
                                   t_atom *boxes) {
    // Layout: rectangle attribute, option, then the boxes.
    if (!x || !rectattr || !option || count < 0 || (count && !boxes)) return -1;
    std::vector<t_atom> av(2);
    atom_setsym(&av[0], rectattr);
    atom_setsym(&av[1], option);
    av.insert(av.end(), boxes, boxes + count);
    return jpatchercontroller_distribute_imp(x, S("distribute"), static_cast<long>(av.size()), av.data());
}

// ---- cords

long jpatchercontroller_savelinemidpoints(t_jpatchercontroller *x, long which, long count, t_atom *cords) {
    // The midpoints are saved while a Localized transaction named "movelines" is held; which
    // selects the undo list (0) or the do list (any other value).
    if (!x || count < 0 || (count && !cords)) return -1;
    kivo::ed::Transaction t(x, kivo::ed::Transaction::Localized, "movelines");
    save_midpoints(x, which, count, cords);
    return 0;
}

long jpatchercontroller_movelines(t_jpatchercontroller *x, long recordundo, long count, t_atom *cords, double dx,
                                  double dy) {
    if (!x || count < 0 || (count && !cords)) return -1;
    // While replaying, nothing is recorded and the cords are only moved.
    const bool rec = !replaying(x);
    // The state before goes to the undo list only when recordundo asks for it; the state after is
    // always saved while recording, so a drag made of many calls ends with its last position in
    // the do list.
    if (rec && recordundo) jpatchercontroller_savelinemidpoints(x, 0, count, cords);
    t_atom d[2];
    atom_setfloat(d, dx);
    atom_setfloat(d + 1, dy);
    for (long i = 0; i < count; ++i)
        if (t_object *cord = cord_of(x, cords + i)) object_method_typed(cord, S("offsetmidpoints"), 2, d, nullptr);
    if (rec) jpatchercontroller_savelinemidpoints(x, 1, count, cords);
    return 0;
}

long jpatchercontroller_movesegment(t_jpatchercontroller *x, t_atom *cord, long recordundo, long segment, double px,
                                    double py) {
    if (!x || !cord) return -1;
    t_object *c = cord_of(x, cord);
    if (!c) return -1;
    // Same order as movelines: state before into the undo list if asked, the move, then the state
    // after into the do list; the move's own result in rv is not returned.
    const bool rec = !replaying(x);
    if (rec && recordundo) jpatchercontroller_savelinemidpoints(x, 0, 1, cord);
    t_atom av[3], rv;
    atom_setlong(av, segment);
    atom_setfloat(av + 1, px);
    atom_setfloat(av + 2, py);
    atom_setlong(&rv, 0);
    object_method_typed(c, S("movesegment"), 3, av, &rv);
    if (rec) jpatchercontroller_savelinemidpoints(x, 1, 1, cord);
    return 0;
}

long jpatchercontroller_removesegment(t_jpatchercontroller *x, t_atom *cord, long segment) {
    if (!x || !cord) return -1;
    t_object *c = cord_of(x, cord);
    if (!c) return -1;
    // While replaying, the segment is removed with nothing recorded, and the removal's result is
    // returned.
    if (replaying(x)) return jpatchline_removesegment(jpatchline_cast(c), segment);
    kivo::ed::Transaction t(x, kivo::ed::Transaction::Localized, "removesegment");
    // The midpoints before and after are saved inside one Localized transaction, so undo restores
    // the segment; the result returned is the removal's.
    save_midpoints(x, 0, 1, cord);
    const long r = jpatchline_removesegment(jpatchline_cast(c), segment);
    save_midpoints(x, 1, 1, cord);
    return r;
}

long jpatchercontroller_removelines(t_jpatchercontroller *x, long count, t_atom *cords) {
    if (!x || count < 0 || (count && !cords)) return -1;
    // The cords are passed to the implementation as they are.
    return jpatchercontroller_removelines_imp(x, S("removelines"), count, cords);
}

long jpatchercontroller_completeconnection(t_jpatchercontroller *x, t_object *pending, t_object *dstbox, long inlet) {
    // The pending object and the destination box are passed as object atoms without checks; only x
    // is tested.
    if (!x) return -1;
    t_atom av[3];
    atom_setobj(av, pending);
    atom_setobj(av + 1, dstbox);
    atom_setlong(av + 2, inlet);
    return jpatchercontroller_completeconnection_imp(x, S("completeconnection"), 3, av);
}

// ---- attributes

long jpatchercontroller_setattr(t_jpatchercontroller *x, long count, t_atom *boxes, t_symbol *attr, long inherit,
                                long n, t_atom *values) {
    // Layout: attribute, inherit, n, the n values, then the boxes, the same layout setattr_object
    // reads. Example: n 2 and 3 boxes give 8 atoms, with the boxes at argv[5] to argv[7].
    if (!x || !attr || count < 1 || !boxes || n < 0 || (n && !values)) return -1;
    std::vector<t_atom> av(3);
    atom_setsym(&av[0], attr);
    atom_setlong(&av[1], inherit);
    atom_setlong(&av[2], n);
    av.insert(av.end(), values, values + n);
    av.insert(av.end(), boxes, boxes + count);
    return jpatchercontroller_setattr_imp(x, S("setattr"), static_cast<long>(av.size()), av.data());
}

long jpatchercontroller_dictionary_setattr(t_jpatchercontroller *x, t_symbol *prefix, t_dictionary *d, long inherit,
                                           long count, t_atom *boxes) {
    // One "setattr" is made per dictionary entry, and 0 is returned whatever each of them returns.
    if (!x || !d || count < 1 || !boxes) return -1;
    DictAttrArgs args{x, prefix, inherit, count, boxes};
    dictionary_funall(d, jpatchercontroller_dictionaryattr_cb, &args);
    return 0;
}

long jpatchercontroller_saveattr(t_jpatchercontroller *x, long which, long count, t_atom *boxes, t_symbol *attr) {
    // which 0 saves into the undo list, any other value into the do list; an open transaction is
    // required, and boxes that do not resolve are skipped.
    if (!x || !x->transaction || !attr || count < 0 || (count && !boxes)) return -1;
    for (long i = 0; i < count; ++i)
        if (t_object *box = box_of(x, boxes + i)) kivo::ed::save_object_attr(x, which != 0, box, attr);
    return 0;
}

long jpatchercontroller_setpatcherattr(t_jpatchercontroller *x, t_symbol *attr, long n, t_atom *values) {
    // Layout: attribute, n, then the n values.
    if (!x || !attr || n < 0 || (n && !values)) return -1;
    std::vector<t_atom> av(2);
    atom_setsym(&av[0], attr);
    atom_setlong(&av[1], n);
    av.insert(av.end(), values, values + n);
    return jpatchercontroller_setpatcherattr_imp(x, S("setpatcherattr"), static_cast<long>(av.size()), av.data());
}

long jpatchercontroller_savepatcherattr(t_jpatchercontroller *x, long which, t_symbol *attr) {
    // Unlike saveattr, this reads the attribute from the patcher itself, and a failed read or copy
    // returns -1.
    if (!x || !x->transaction || !attr || !x->patcher) return -1;
    long ac = 0;
    t_atom *avals = nullptr;
    if (object_attr_getvalueof(x->patcher, attr, &ac, &avals) != 0) return -1;
    std::vector<t_atom> av(2);
    atom_setsym(&av[0], attr);
    atom_setlong(&av[1], ac);
    const bool copied = append_copies(av, ac, avals);
    if (avals) sysmem_freeptr(avals);
    if (!copied) return -1;
    // No hash is given; the match compares the attribute name only.
    add_to(x, which ? kivo::ed::do_list(x) : kivo::ed::undo_list(x), new_invocation(x, "setpatcherattr", av),
           jpatchercontroller_match_setpatcherattr_invocation, nullptr);
    return 0;
}

long jpatchercontroller_setparameterattr(t_jpatchercontroller *x, t_symbol *name, t_symbol *attr, long n,
                                         t_atom *values) {
    // Layout: parameter name, attribute, n, then the n values.
    if (!x || !name || !attr || n < 0 || (n && !values)) return -1;
    std::vector<t_atom> av(3);
    atom_setsym(&av[0], name);
    atom_setsym(&av[1], attr);
    atom_setlong(&av[2], n);
    av.insert(av.end(), values, values + n);
    return jpatchercontroller_setparameterattr_imp(x, S("setparameterattr"), static_cast<long>(av.size()),
                                                   av.data());
}

// ---- z-order

long jpatchercontroller_savezorders(t_jpatchercontroller *x, t_linklist *list, long count, t_atom *boxes) {
    // One "setzorder" record holds a pair for each box: the box's id and the id of the object
    // jbox_get_nextobject gives, or the empty symbol when there is none. Boxes that do not
    // resolve, or that have no id, are skipped.
    if (!x || count < 0 || (count && !boxes)) return -1;
    std::vector<t_atom> av;
    for (long i = 0; i < count; ++i) {
        t_object *box = box_of(x, boxes + i);
        if (!box || !jbox_get_id(box)) continue;
        t_object *front = jbox_get_nextobject(box);
        t_symbol *fid = front ? jbox_get_id(front) : nullptr;
        t_atom a[2];
        atom_setsym(a, jbox_get_id(box));
        atom_setsym(a + 1, fid ? fid : S(""));
        av.insert(av.end(), a, a + 2);
    }
    // Without a selector-specific match, z-order records are added without coalescing functions.
    add_to(x, list, new_invocation(x, "setzorder", av));
    return 0;
}

long jpatchercontroller_modifyzorder_imp(t_jpatchercontroller *x, t_symbol *command, t_symbol *selector,
                                         t_symbol *attr, long count, t_atom *boxes) {
    if (!x || !selector || count < 1 || !boxes) return -1;
    // While replaying, the caller's boxes go straight to the patcher method and nothing is
    // recorded.
    if (replaying(x)) {
        object_method_typed(x->patcher, selector, count, boxes, nullptr);
        return 0;
    }
    // Inside one Command transaction, named by command or empty, the z-order and the optional
    // attribute are saved into the undo list before anything changes.
    kivo::ed::Transaction t(x, kivo::ed::Transaction::Command, command ? command->name : "");
    jpatchercontroller_savezorders(x, kivo::ed::undo_list(x), count, boxes);
    if (attr) jpatchercontroller_saveattr(x, 0, count, boxes, attr);
    std::vector<t_atom> monikers;
    // Fresh monikers are made so the do-list record owns its atoms and does not take over the
    // caller's.
    for (long i = 0; i < count; ++i) {
        t_atom m;
        if (t_object *box = box_of(x, boxes + i); box && moniker_atom(x, box, &m)) monikers.push_back(m);
    }
    // When no box resolves, the undo records stay saved but nothing is changed or recorded in the
    // do list.
    if (monikers.empty()) return 0;
    // The patcher is changed first, while the monikers are still in the vector; new_invocation
    // then takes them over for redo.
    object_method_typed(x->patcher, selector, static_cast<long>(monikers.size()), monikers.data(), nullptr);
    add_to(x, kivo::ed::do_list(x), new_invocation(x, selector->name, monikers));
    return 0;
}

// ---- objects

long jpatchercontroller_newobjects(t_jpatchercontroller *x, long flags, long count, t_atom *dicts) {
    if (!x || count < 1 || !dicts) return -1;
    // Layout: flags, then the dictionaries.
    std::vector<t_atom> av(1);
    atom_setlong(&av[0], flags);
    av.insert(av.end(), dicts, dicts + count);
    return jpatchercontroller_newobjects_imp(x, S("newobjects"), static_cast<long>(av.size()), av.data());
}

long jpatchercontroller_removeobjects(t_jpatchercontroller *x, long count, t_atom *boxes) {
    // The boxes are passed to the implementation as they are.
    if (!x || count < 1 || !boxes) return -1;
    return jpatchercontroller_removeobjects_imp(x, S("removeobjects"), count, boxes);
}

long jpatchercontroller_saveboxes(t_jpatchercontroller *x, t_undoable_command *command, t_linklist *list, long flags,
                                  long count, t_atom *boxes) {
    if (!x) return -1;
    // A null command means the open transaction; without either, or without a list, nothing is
    // saved.
    if (!command) command = x->transaction;
    if (!command || !list) return -1;
    t_invocation *lines = nullptr;
    t_invocation *objs = jpatchercontroller_create_newobjects_invocation(x, flags, count, boxes, &lines);
    // When the box record fails, lines are freed here too; lines are only made after a box record
    // succeeds, so this covers any later change.
    if (!objs) {
        if (lines) object_free(lines);
        return -1;
    }
    // Boxes are made before their cords in both directions: the undo list
    // runs its newest entry first.
    const bool isdo = list == command->do_invocations;
    t_invocation *first = isdo ? objs : lines, *second = isdo ? lines : objs;
    if (first) undoable_command_add_invocation(command, list, UNDO_ADD_REPLACE_IF_DO, first, nullptr, nullptr);
    if (second) undoable_command_add_invocation(command, list, UNDO_ADD_REPLACE_IF_DO, second, nullptr, nullptr);
    return 0;
}

t_invocation *jpatchercontroller_create_newobjects_invocation(t_jpatchercontroller *x, long flags, long count,
                                                             t_atom *boxes, t_invocation **lines) {
    // *lines is cleared first, so a caller sees null on every early return.
    if (lines) *lines = nullptr;
    t_jpatcher *p = x ? jpatcher_cast(x->patcher) : nullptr;
    if (!p || count < 1 || !boxes) return nullptr;
    std::vector<t_atom> av(1);
    atom_setlong(&av[0], flags);
    // The boxes are read before marking; the temporary marks are pushed, cleared and set for the
    // given boxes, then popped after the walk, so marks set by an outer caller come back.
    std::vector<t_object *> all = jpatcher_items(p->boxes);
    jpatcher_box_pushtemp(x->patcher);
    jpatcher_box_cleartemp(x->patcher);
    jpatcher_box_marktemp(x->patcher, count, boxes);
    // Front-most first, as a patcher file lists them.
    for (size_t i = all.size(); i-- > 0;) {
        t_object *box = all[i];
        if (!jpatcher_box_checktemp(x->patcher, box)) continue;
        t_dictionary *wrap = dictionary_new();
        t_dictionary *bd = dictionary_new();
        if (!wrap || !bd) {
            if (wrap) object_free(wrap);
            if (bd) object_free(bd);
            continue;
        }
        object_method(box, S("appendtodictionary"), bd);
        // orderbefore names the box at the next index, whether or not it is saved too; the box at
        // the last index gets orderfront 1. Example: boxes A, B, C with A and C saved: C is listed
        // first with orderfront 1, then A with orderbefore B.
        t_symbol *front = i + 1 < all.size() ? jbox_get_id(all[i + 1]) : nullptr;
        // Any order keys the box wrote into its dictionary are removed first, so each dictionary
        // carries exactly one of the two.
        dictionary_deleteentry(bd, S("orderbefore"));
        dictionary_deleteentry(bd, S("orderfront"));
        if (front) dictionary_appendsym(bd, S("orderbefore"), front);
        else dictionary_appendlong(bd, S("orderfront"), 1);
        // Each box is wrapped as a dictionary with a single "box" entry, the shape
        // match_newobjects reads.
        dictionary_appenddictionary(wrap, S("box"), &bd->ob);
        t_atom a;
        atom_setobj(&a, wrap);
        av.push_back(a);
    }
    jpatcher_box_poptemp(x->patcher);
    // Only the flags atom left means no box was saved, and no record is made.
    if (av.size() < 2) return nullptr;
    t_invocation *inv = new_invocation(x, "newobjects", av);
    if (inv && lines) {
        long n = 0;
        t_atom *cords = nullptr;
        // Cords are looked for only when the box record exists and the caller asked for them; each
        // cord is named by a fresh moniker.
        if (!jpatcher_getsemiconnectedlines(x->patcher, count, boxes, &n, &cords) && n > 0) {
            std::vector<t_atom> monikers;
            for (long i = 0; i < n; ++i) {
                t_atom m;
                if (moniker_atom(x, static_cast<t_object *>(atom_getobj(cords + i)), &m)) monikers.push_back(m);
            }
            *lines = jpatchercontroller_create_newlines_invocation(x, static_cast<long>(monikers.size()),
                                                                   monikers.data());
            // create_newlines resolves the monikers and makes its own, so the ones made here are
            // freed after the call, and the cord array from the patcher is freed below.
            free_objects(static_cast<long>(monikers.size()), monikers.data());
        }
        if (cords) sysmem_freeptr(cords);
    }
    return inv;
}

/*
 * The patcher keeps its cords newest first, and a cord made from a
 * dictionary goes to the front. So that cords made again by undo take
 * their old places, the dictionaries are listed oldest first and each
 * wrapper carries "orderafter": the moniker of the nearest newer cord that
 * is not among them (none: the cord was the newest). Made again in that
 * order, each right behind its "orderafter" cord or at the front, the
 * cords come back in the order they had.
 */
t_invocation *jpatchercontroller_create_newlines_invocation(t_jpatchercontroller *x, long count, t_atom *cords) {
    t_jpatcher *p = x ? jpatcher_cast(x->patcher) : nullptr;
    if (!p || count < 1 || !cords) return nullptr;
    // The set keeps each resolved cord once; duplicates and monikers that do not resolve add
    // nothing.
    std::unordered_set<t_object *> given;
    for (long i = 0; i < count; ++i)
        if (t_object *c = cord_of(x, cords + i)) given.insert(c);
    std::vector<std::pair<t_object *, t_object *>> ordered; // (cord, newer cord kept), newest first
    t_object *newer = nullptr;
    // newer follows the most recent cord, seen newest first, that is not among those given.
    // Example: lines L1, L2, L3, L4 newest first with L2 and L4 given: L2 pairs with L1 and L4
    // with L3; listed in reverse, L4 comes first with orderafter L3, then L2 with orderafter L1.
    for (t_object *c : jpatcher_items(p->lines)) {
        if (given.count(c)) ordered.emplace_back(c, newer);
        else newer = c;
    }
    std::vector<t_atom> out;
    for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
        t_atom a, d;
        atom_setobj(&a, it->first);
        atom_setobj(&d, nullptr);
        // Each cord is turned into a dictionary on its own; a cord that fails is left out and the
        // rest are kept.
        if (jpatcher_linestodictionaries(x->patcher, 1, &a, &d) || !d.value.w_obj) continue;
        t_atom m;
        // A nonzero result means the append failed, and only then is the moniker freed; on success
        // the dictionary holds it. A cord without a newer cord gets no "orderafter".
        if (it->second && moniker_atom(x, it->second, &m) &&
            dictionary_appenddictionary(reinterpret_cast<t_dictionary *>(d.value.w_obj), S("orderafter"),
                                        m.value.w_obj))
            free_objects(1, &m);
        out.push_back(d);
    }
    // No dictionaries means no record.
    if (out.empty()) return nullptr;
    return new_invocation(x, "newlines", out);
}

t_invocation *jpatchercontroller_create_removeobjects_invocation(t_jpatchercontroller *x, long count,
                                                                t_atom *boxes) {
    // Each box that resolves gets a fresh moniker; when none resolves the result is null and
    // nothing has been allocated.
    if (!x || count < 1 || !boxes) return nullptr;
    std::vector<t_atom> av;
    for (long i = 0; i < count; ++i) {
        t_atom m;
        if (t_object *box = box_of(x, boxes + i); box && moniker_atom(x, box, &m)) av.push_back(m);
    }
    return av.empty() ? nullptr : new_invocation(x, "removeobjects", av);
}

t_invocation *jpatchercontroller_create_removelines_invocation(t_jpatchercontroller *x, long count, t_atom *cords) {
    // As for boxes: fresh monikers for the cords that resolve, null when none does.
    if (!x || count < 1 || !cords) return nullptr;
    std::vector<t_atom> av;
    for (long i = 0; i < count; ++i) {
        t_atom m;
        if (t_object *cord = cord_of(x, cords + i); cord && moniker_atom(x, cord, &m)) av.push_back(m);
    }
    return av.empty() ? nullptr : new_invocation(x, "removelines", av);
}

long jpatchercontroller_refreshboxes(t_jpatchercontroller *x, t_undoable_command *command, t_linklist *list,
                                     long flags, long count, t_atom *boxes) {
    // The record goes straight to the given command and list without an owner check, and without
    // cords; match_newobjects lets repeated refreshes of the same boxes coalesce in that list.
    if (!x || !command || !list) return -1;
    t_invocation *inv = jpatchercontroller_create_newobjects_invocation(x, flags, count, boxes, nullptr);
    if (!inv) return -1;
    undoable_command_add_invocation(command, list, UNDO_ADD_REPLACE_IF_DO, inv, jpatchercontroller_match_newobjects,
                                    nullptr);
    return 0;
}

long jpatchercontroller_savelines(t_jpatchercontroller *x, t_linklist *list, long count, t_atom *cords) {
    if (!x || !list) return -1;
    // The record goes through add_to, so a list with no known owner drops it, and 0 is still
    // returned.
    t_invocation *inv = jpatchercontroller_create_newlines_invocation(x, count, cords);
    if (!inv) return -1;
    add_to(x, list, inv);
    return 0;
}

// ---- text

long jpatchercontroller_beginentertext(t_jpatchercontroller *x, t_atom *box) {
    if (!x || !box) return -1;
    // Earlier scratch commands are freed, so at most one in-box edit's records are kept at a time.
    if (x->savebox_cmd) object_free(x->savebox_cmd);
    if (x->savetext_cmd) object_free(x->savetext_cmd);
    x->savebox_cmd = undoable_command_new("savebox");
    x->savetext_cmd = undoable_command_new("savetext");
    // The scratch commands record into their undo lists outside any transaction; owner_of
    // recognises them as owners, so add_to keeps these records.
    if (x->savebox_cmd)
        jpatchercontroller_saveboxes(x, x->savebox_cmd, x->savebox_cmd->undo_invocations, NEWOBJ_SELECT, 1, box);
    if (x->savetext_cmd) {
        // The rectangles come back after the text: a new text may resize the box.
        save_rects(x, x->savetext_cmd->undo_invocations, S("patching_rect"), 1, box);
        save_rects(x, x->savetext_cmd->undo_invocations, S("presentation_rect"), 1, box);
        jpatchercontroller_savetext(x, x->savetext_cmd->undo_invocations, box);
    }
    return -1;
}

long jpatchercontroller_entertext(t_jpatchercontroller *x, t_atom *box, long fixwidth, const char *text) {
    // The box must resolve before anything is made; a null text is sent as two atoms, with no
    // string.
    if (!x || !box || !box_of(x, box)) return -1;
    t_atom av[3];
    av[0] = *box;
    atom_setlong(av + 1, fixwidth);
    long ac = 2;
    t_string *s = text ? string_new(text) : nullptr;
    if (s) {
        atom_setobj(av + 2, s);
        ac = 3;
    }
    // The call runs inside an entertext UI event context, ended right after it returns.
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, EVENTCONTEXT_VARIANT_ENTERTEXT, nullptr, nullptr);
    const long r = jpatchercontroller_entertext_imp(x, S("entertext"), ac, av);
    eventcontext_end();
    // The string is freed after the call, so the implementation must not keep it.
    if (s) object_free(s);
    return r;
}

// The record has the layout entertext passes: moniker, fixwidth 0, a string of the current text;
// only boxes with a text field are recorded.
long jpatchercontroller_savetext(t_jpatchercontroller *x, t_linklist *list, t_atom *box) {
    t_object *b = x && box ? box_of(x, box) : nullptr;
    if (!b || !jbox_get_textfield(b)) return -1;
    t_string *s = string_new(box_text(b).c_str());
    if (!s) return -1;
    std::vector<t_atom> av(3);
    // If no moniker can be made, the string is freed here, since no invocation took it over.
    if (!moniker_atom(x, b, &av[0])) {
        object_free(s);
        return -1;
    }
    atom_setlong(&av[1], 0);
    atom_setobj(&av[2], s);
    add_to(x, list, new_invocation(x, "entertext", av));
    return 0;
}

// ---- snapshots

long jpatchercontroller_replacesnapshot(t_jpatchercontroller *x, t_object *obj, long id, t_dictionary *d) {
    // The object is named by a fresh moniker only for the call, and the dictionary is passed as it
    // is; the invocation builders above are the ones that clone it. 0 comes back when no moniker
    // can be made.
    if (!x || !obj || !d) return -1;
    return with_moniker(x, obj, [&](t_atom &m) {
        t_atom av[3] = {m, {}, {}};
        atom_setlong(av + 1, id);
        atom_setobj(av + 2, d);
        return jpatchercontroller_replacesnapshot_imp(x, S("replacesnapshot"), 3, av);
    });
}

// Same pattern with the order object, dictionary, index.
long jpatchercontroller_addsnapshot(t_jpatchercontroller *x, t_object *obj, t_dictionary *d, long index) {
    if (!x || !obj || !d) return -1;
    return with_moniker(x, obj, [&](t_atom &m) {
        t_atom av[3] = {m, {}, {}};
        atom_setobj(av + 1, d);
        atom_setlong(av + 2, index);
        return jpatchercontroller_addsnapshot_imp(x, S("addsnapshot"), 3, av);
    });
}

// Same pattern with id and index as longs.
long jpatchercontroller_deletesnapshot(t_jpatchercontroller *x, t_object *obj, long id, long index) {
    if (!x || !obj) return -1;
    return with_moniker(x, obj, [&](t_atom &m) {
        t_atom av[3] = {m, {}, {}};
        atom_setlong(av + 1, id);
        atom_setlong(av + 2, index);
        return jpatchercontroller_deletesnapshot_imp(x, S("deletesnapshot"), 3, av);
    });
}

// Same pattern with id and the new position.
long jpatchercontroller_movesnapshot(t_jpatchercontroller *x, t_object *obj, long id, long position) {
    if (!x || !obj) return -1;
    return with_moniker(x, obj, [&](t_atom &m) {
        t_atom av[3] = {m, {}, {}};
        atom_setlong(av + 1, id);
        atom_setlong(av + 2, position);
        return jpatchercontroller_movesnapshot_imp(x, S("movesnapshot"), 3, av);
    });
}

long jpatchercontroller_namesnapshot(t_jpatchercontroller *x, t_object *obj, long id, t_symbol *oldname,
                                     t_symbol *newname) {
    if (!x || !obj) return -1;
    // Null names are passed as the empty symbol, as the recorded form does.
    return with_moniker(x, obj, [&](t_atom &m) {
        t_atom av[4] = {m, {}, {}, {}};
        atom_setlong(av + 1, id);
        atom_setsym(av + 2, oldname ? oldname : S(""));
        atom_setsym(av + 3, newname ? newname : S(""));
        return jpatchercontroller_namesnapshot_imp(x, S("namesnapshot"), 4, av);
    });
}

// Layout: moniker, then the flag as a long.
long jpatchercontroller_autosavesnapshot(t_jpatchercontroller *x, t_object *obj, long flag) {
    if (!x || !obj) return -1;
    return with_moniker(x, obj, [&](t_atom &m) {
        t_atom av[2] = {m, {}};
        atom_setlong(av + 1, flag);
        return jpatchercontroller_autosavesnapshot_imp(x, S("autosavesnapshot"), 2, av);
    });
}

// ---- dependencies: the patcher's dependency list edits itself

long jpatchercontroller_adddependency(t_jpatchercontroller *x, t_symbol *name, t_fourcc type) {
    if (!x) return -1;
    // The four bytes of the code are written most significant first and closed with a terminating
    // zero, so the code becomes a four-character symbol; a null name becomes the empty symbol.
    char code[5] = {static_cast<char>((type >> 24) & 0xff), static_cast<char>((type >> 16) & 0xff),
                    static_cast<char>((type >> 8) & 0xff), static_cast<char>(type & 0xff), 0};
    t_atom av[2];
    atom_setsym(av, name ? name : S(""));
    atom_setsym(av + 1, S(code));
    return jpatchercontroller_adddependency_imp(x, S("adddependency"), 2, av);
}

long jpatchercontroller_removedependencyat(t_jpatchercontroller *x, long index) {
    if (!x || !x->patcher) return -1;
    t_symbol *name = nullptr;
    t_fourcc type = 0;
    // A nonzero error from the lookup is returned as it is.
    if (const long err = jpatcher_getdependencyat(x->patcher, index, &name, &type)) return err;
    return -1;
}

long jpatchercontroller_cleardependencies(t_jpatchercontroller *) { return -1; }

} // extern "C"
