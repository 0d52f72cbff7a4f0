/*
 * The typed edit operations of the editing controller: every change to a
 * patcher that can be undone is one of these messages, sent by the
 * program's own entry points and sent again by undo, redo and the edit-log
 * replay from recorded invocations.
 *
 * Invariants:
 * - While the undo manager runs a list (replaying) an operation applies its
 *   change and records nothing; otherwise it records into the open
 *   transaction, opening its own when none is open.
 * - Records name boxes and cords by fresh monikers, never by pointer, so
 *   a record stays valid after the box was deleted and made again.
 * - Bad atoms return -1 (or 0 where callers expect it) without a change;
 *   boxes, cords and objects that no longer resolve are skipped. Damaged
 *   edit logs replay through here, so nothing may trust an atom's type.
 * - Messages to the patcher name boxes by the box objects just resolved,
 *   so a moniker of a held object acts on its box.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "boxes/jpatchline.h"
#include "kivo/dispatch.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "kivo/stringobj.h"
#include "kivo/sysmem.h"
#include "params/param_access.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_queries.h"
#include "patcher/patcher_writer.h"
#include "editing/controller_internal.h"
#include "prefs/preferences.h"
#include "prefs/styles.h"
#include "prefs/translation.h"

namespace {

using kivo::ed::edit_box;
using kivo::ed::edit_cord;
using kivo::ed::free_objects;
using kivo::ed::moniker_atom;
using kivo::ed::replaying;
using kivo::ed::Transaction;

using kivo::classhelp::S;
using kivo::classhelp::as_method;

// Integer and float atoms both count; callers read them with atom_getlong or atom_getfloat.
bool is_number(const t_atom *a) { return a && (a->type == AT_LONG || a->type == AT_FLOAT); }
bool is_long(const t_atom *a) { return a && a->type == AT_LONG; }
// A symbol atom holding a null symbol is rejected as well.
bool is_symbol(const t_atom *a) { return a && a->type == AT_SYM && a->value.w_sym; }
bool is_object(const t_atom *a) { return a && a->type == AT_OBJ && a->value.w_obj; }
// Checked by class name, so only a true dictionary reaches dict_of, which casts without a check.
bool atom_is_dictionary(const t_atom *a) { return is_object(a) && object_classname(a->value.w_obj) == S("dictionary"); }
bool is_rectattr(t_symbol *s) { return s == S("patching_rect") || s == S("presentation_rect"); }
t_dictionary *dict_of(const t_atom *a) { return reinterpret_cast<t_dictionary *>(a->value.w_obj); }

// as_word and long_of carry a long through the pointer-sized arguments and results of
// object_method. An id of 7 goes out as the word 7 and comes back as 7.
void *as_word(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }
long long_of(void *w) { return static_cast<long>(reinterpret_cast<intptr_t>(w)); }

// Atoms whose objects (monikers, copies) this holds and frees.
struct OwnedAtoms {
    // The atoms. Each object atom is freed by the destructor; free_objects skips the rest.
    std::vector<t_atom> v;
    OwnedAtoms() = default;
    // Not copyable, so each held object is freed exactly once.
    OwnedAtoms(const OwnedAtoms &) = delete;
    OwnedAtoms &operator=(const OwnedAtoms &) = delete;
    ~OwnedAtoms() { free_objects(size(), v.data()); }
    long size() const { return static_cast<long>(v.size()); }
    t_atom *data() { return v.data(); }
};

// Ends a transaction begun by hand (the submenu and snapshot kinds) when
// it goes out of scope.
struct Ender {
    // Null means there is nothing to end. begin_snapshot and the align and distribute operations
    // set it only after beginning a transaction.
    t_jpatchercontroller *x = nullptr;
    Ender() = default;
    Ender(const Ender &) = delete;
    Ender &operator=(const Ender &) = delete;
    ~Ender() { end(); }
    // Clears x after ending, so calling end() and then leaving the scope ends only once.
    void end() {
        if (x) jpatchercontroller_endtransaction(x);
        x = nullptr;
    }
};

// The objects the atoms name (through `pick`), each once, in argument
// order.
template <typename Pick>
std::vector<t_object *> unique_objects(long argc, const t_atom *argv, Pick pick) {
    // Atoms that resolve to nothing, and repeats, are dropped, keeping the first occurrence. Atoms
    // naming A, B, an unknown id and A again give A, B.
    std::vector<t_object *> out;
    std::unordered_set<t_object *> seen;
    for (long i = 0; argv && i < argc; ++i)
        if (t_object *o = pick(argv + i); o && seen.insert(o).second) out.push_back(o);
    return out;
}

std::vector<t_object *> boxes_of(t_jpatchercontroller *x, long argc, const t_atom *argv) {
    return unique_objects(argc, argv, [x](const t_atom *a) { return edit_box(x, a); });
}

std::vector<t_object *> cords_of(t_jpatchercontroller *x, long argc, const t_atom *argv) {
    return unique_objects(argc, argv, [x](const t_atom *a) { return edit_cord(x, a); });
}

// Object atoms of the objects, borrowed.
std::vector<t_atom> object_atoms(const std::vector<t_object *> &objs) {
    // The atoms borrow the objects, so nothing here may free them.
    std::vector<t_atom> out(objs.size());
    for (size_t i = 0; i < objs.size(); ++i) atom_setobj(&out[i], objs[i]);
    return out;
}

// Fresh monikers of the objects (skipping those without one).
void add_monikers(t_jpatchercontroller *x, const std::vector<t_object *> &objs, OwnedAtoms &out) {
    // Each moniker is a new dictionary owned by out. Objects that yield none are simply missing,
    // so out may be shorter than objs.
    for (t_object *o : objs) {
        t_atom m;
        if (moniker_atom(x, o, &m)) out.v.push_back(m);
    }
}

// What an attribute atom names: a box, a cord, or an object a box of the
// patcher holds (a moniker made for the held object names that object).
t_object *attr_target(t_jpatchercontroller *x, const t_atom *a) {
    // Any other resolved object, one that is not a box, not a cord and not held by a box of this
    // patcher, gives null, so setattr skips it.
    t_object *o = kivo::ed::resolve(x, a);
    if (!o) return nullptr;
    if (jbox_cast(o) || object_classname(o) == S("jpatchline")) return o;
    return jpatcher_getjboxfromobj(x->patcher, o) ? o : nullptr;
}

std::string ops_localized(const char *key) {
    const char *text = key;
    localize_lookupstring(S("transactions"), S(key), &text);
    // Falls back to the key itself when the lookup leaves a null text.
    return text ? text : key;
}

void record_do(t_jpatchercontroller *x, t_invocation *inv, t_invocation_matchfn match = nullptr,
               t_invocation_hashfn hash = nullptr) {
    // Shorthands for record with the do list (keep-last) and the undo list (keep-first).
    kivo::ed::record(x, true, inv, match, hash);
}

void record_undo(t_jpatchercontroller *x, t_invocation *inv, t_invocation_matchfn match = nullptr,
                 t_invocation_hashfn hash = nullptr) {
    kivo::ed::record(x, false, inv, match, hash);
}

void tell_outlet(t_object *box, long outletnum) {
    t_jbox *b = jbox_cast(box);
    // Tells the source outlet that its connections changed; a box without that outlet is skipped.
    if (auto *o = b ? static_cast<t_outlet *>(jbox_getoutlet(b, outletnum)) : nullptr) outlet_notify(o);
}

// A cord made again goes back behind the cord that was newer than it
// ("orderafter", see jpatchercontroller_create_newlines_invocation); the
// patcher made it at the front.
void restore_place(t_jpatchercontroller *x, t_object *cord, t_dictionary *d) {
    t_jpatcher *p = jpatcher_cast(x->patcher);
    t_object *m = nullptr;
    // A cord made without an "orderafter" entry stays at the front, where the patcher put it.
    if (!p || !d || dictionary_getdictionary(d, S("orderafter"), &m) || !m) return;
    t_object *newer = jpatcher_objectformoniker(x->patcher, m);
    // The newer cord must still be a cord in this patcher's list and must not be the new cord
    // itself; otherwise the order is left alone.
    if (newer && newer != cord && object_classname(newer) == S("jpatchline") &&
        linklist_objptr2nodeptr(p->lines, newer))
        linklist_moveafterobjptr(p->lines, cord, newer);
}

// ---- geometry

// Sets one box's rectangle through "setboxrect" with flag bit 0, so the box
// records its first and last rectangle inside the running transaction.
void move_box_to(t_jpatchercontroller *x, t_object *box, t_symbol *rectattr, const t_rect &r) {
    t_atom a;
    atom_setobj(&a, box);
    t_rect copy = r;
    // Goes through the public setboxrect with flag 1, so each box's move becomes a nested
    // setboxrect step that saves the rectangle before the change and records it after.
    jpatchercontroller_setboxrect(x, 1, &a, rectattr, &copy);
}

struct Placed {
    // A box with its rectangle for the chosen attribute; the aligning code edits this copy and
    // then moves the box to it.
    t_object *box;
    t_rect r;
};

std::vector<Placed> placed_boxes(t_jpatchercontroller *x, t_symbol *rectattr, long argc, const t_atom *argv) {
    std::vector<Placed> out;
    for (t_object *box : boxes_of(x, argc, argv)) {
        t_rect r{};
        // Boxes whose rectangle cannot be read are left out, so they are neither measured nor
        // moved.
        if (!jbox_get_rect_for_sym(box, rectattr, &r)) out.push_back({box, r});
    }
    return out;
}

struct Bounds {
    // Start values that any real rectangle beats. widths and heights sum the box sizes for the
    // distribute spacing.
    double left = 1e10, right = -1e10, top = 1e10, bottom = -1e10, widths = 0, heights = 0;
};

Bounds bounds_of(const std::vector<Placed> &boxes) {
    // Example: a box at x 10, y 20 sized 50 by 30 and one at x 100, y 40 sized 60 by 20 give left
    // 10, right 160, top 20, bottom 60, widths 110 and heights 50.
    Bounds b;
    for (const Placed &p : boxes) {
        b.left = std::min(b.left, p.r.x);
        b.right = std::max(b.right, p.r.x + p.r.width);
        b.top = std::min(b.top, p.r.y);
        b.bottom = std::max(b.bottom, p.r.y + p.r.height);
        b.widths += p.r.width;
        b.heights += p.r.height;
    }
    return b;
}

// The rectangles fix-width changes (jpatchercontroller_dofixwidth): the
// view's, else the patching one and, for a box in the presentation, the
// presentation one.
std::vector<t_symbol *> fixwidth_rects(t_object *box, t_object *view) {
    // With a view only the view's current rectangle is saved. Without one the patching rectangle
    // is always saved, and the presentation one too when the box is in the presentation.
    if (view) return {kivo::ed::rectattr_for_view(view)};
    std::vector<t_symbol *> out{S("patching_rect")};
    if (jbox_get_presentation(box)) out.push_back(S("presentation_rect"));
    return out;
}

// ---- snapshots

// The snapshot list of the object a moniker names, or null.
t_object *snapshot_list(t_jpatchercontroller *x, const t_atom *a, t_object **objout = nullptr) {
    t_object *box = edit_box(x, a);
    t_object *obj = box ? jbox_get_object(box) : nullptr;
    // A snapshot list gives the method to its client object, not its class.
    t_messlist *m = obj ? object_mess(obj, S("snapshotlist")) : nullptr;
    // The method is looked up first, so a held object without "snapshotlist" is never sent it; a
    // missing or non-method entry gives null.
    if (!m || m == &_mess_nonmethod || !m->fun) return nullptr;
    // objout is filled only on success.
    if (objout) *objout = obj;
    return static_cast<t_object *>(object_method(obj, S("snapshotlist")));
}

// Begins the snapshot transaction (not replaying): localized, with the
// command's category set so the snapshot list can tell its own steps.
void begin_snapshot(t_jpatchercontroller *x, Ender &e, const char *key) {
    // While replaying nothing begins and e.x stays null; the snapshot operations test e.x to skip
    // recording.
    if (replaying(x)) return;
    jpatchercontroller_begintransaction_localized(x, S(key));
    e.x = x;
    // The category is set only when the begin left a command open.
    if (x->transaction) undoable_command_set_category(x->transaction, S("snapshotlist"));
}

// ---- parameters

// The object of the patcher whose parameter long name is the name.
t_object *parameter_object(t_jpatchercontroller *x, t_symbol *name) {
    if (!name || !x->patcher) return nullptr;
    // Scans the boxes in patcher order and returns the first match, so when two parameters share a
    // long name the earlier box's one is always found. Bogus parameters never match.
    for (t_object *b = jpatcher_get_firstobject(x->patcher); b; b = jbox_get_nextobject(b)) {
        t_object *obj = jbox_get_object(b);
        // A box in parameter mode: its parameter carries the attributes.
        if (t_param_object *p = obj ? param_access_get_parameter(obj) : nullptr)
            if (p->parameter_longname == name && !p->parameter_bogus) return &p->ob;
        // Boxes not in parameter mode are matched by their "parameter_longname" attribute; the
        // returned value array is freed before the next box.
        long ac = 0;
        t_atom *av = nullptr;
        if (!obj || object_attr_getvalueof(obj, S("parameter_longname"), &ac, &av) != 0) continue;
        // Only the first atom of the attribute value is compared.
        const bool match = ac > 0 && av && atom_getsym(av) == name;
        if (av) sysmem_freeptr(av);
        if (match) return obj;
    }
    return nullptr;
}

// The shared body of "hide", "show" and their kin: one "setattr" of a
// one-number attribute inside a transaction of the named command.
long setflag(t_jpatchercontroller *x, const char *command, const char *attr, long value, long argc, t_atom *argv) {
    // Builds the setattr atoms, followed by the targets: the attribute, an inherit of -1 so
    // inheritance is left alone, one value, and the value itself. Hiding A and B sends hidden, -1,
    // 1, 1, A, B. The outer transaction carries the command's label, and setattr's own begin only
    // nests in it.
    if (argc < 1 || !argv) return -1;
    Transaction t(x, Transaction::Command, command);
    std::vector<t_atom> av(4);
    atom_setsym(&av[0], S(attr));
    atom_setlong(&av[1], -1);
    atom_setlong(&av[2], 1);
    atom_setlong(&av[3], value);
    av.insert(av.end(), argv, argv + argc);
    return jpatchercontroller_setattr_imp(x, S("setattr"), static_cast<long>(av.size()), av.data());
}

long modify_zorder(t_jpatchercontroller *x, const char *command, const char *selector, const char *attr, long argc,
                   t_atom *argv) {
    if (!x || argc < 1 || !argv) return -1;
    // Forwards to jpatchercontroller_modifyzorder_imp with the command key, the selector and the
    // attribute; a null attribute is passed as null.
    return jpatchercontroller_modifyzorder_imp(x, S(command), S(selector), attr ? S(attr) : nullptr, argc, argv);
}

// The patcher dictionary of the boxes and their inner cords with the
// application version; null without boxes.
t_dictionary *copy_of_boxes(t_jpatchercontroller *x, long argc, t_atom *argv) {
    // The box atoms are borrowed. A failed copy gives null; on success the caller owns the
    // dictionary and frees it.
    std::vector<t_object *> boxes = boxes_of(x, argc, argv);
    if (boxes.empty()) return nullptr;
    std::vector<t_atom> av = object_atoms(boxes);
    t_dictionary *d = nullptr;
    if (jpatchercontroller_copytodictionary(x, static_cast<long>(av.size()), av.data(), &d) || !d) return nullptr;
    jpatcher_appendappversiontodictionary(d);
    return d;
}

// The shared body of "alignlines" and "route".
long cord_edit(t_jpatchercontroller *x, const char *command, const char *message, long argc, t_atom *argv) {
    if (!x || argc < 1 || !argv) return -1;
    // Cords that no longer resolve are skipped. When recording, midpoints are saved to the undo
    // list before each cord gets the message, and to the do list after.
    std::vector<t_object *> cords = cords_of(x, argc, argv);
    std::vector<t_atom> av = object_atoms(cords);
    const long n = static_cast<long>(av.size());
    const bool rec = !replaying(x);
    Transaction t(x, Transaction::Command, command);
    if (rec) kivo::ed::save_cord_midpoints(x, 0, n, av.data());
    for (t_object *cord : cords) object_method(cord, S(message));
    if (rec) kivo::ed::save_cord_midpoints(x, 1, n, av.data());
    return 0;
}

} // namespace

extern "C" {

// ---- geometry

long jpatchercontroller_moveboxes_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: a symbol, two numbers, then the boxes. The boxes are swapped for the resolved box
    // objects before the message goes to the patcher, and the patcher is sent nothing when none
    // resolves. This operation records nothing itself.
    if (!x || argc < 4 || !argv || !is_symbol(argv) || !is_number(argv + 1) || !is_number(argv + 2)) return -1;
    std::vector<t_atom> av(argv, argv + 3);
    std::vector<t_atom> boxes = object_atoms(boxes_of(x, argc - 3, argv + 3));
    if (boxes.empty()) return 0;
    av.insert(av.end(), boxes.begin(), boxes.end());
    object_method_typed(x->patcher, S("moveboxes"), static_cast<long>(av.size()), av.data(), nullptr);
    return 0;
}

long jpatchercontroller_sizeboxes_imp(t_jpatchercontroller *, t_symbol *, long, t_atom *) { return -1; }

long jpatchercontroller_setboxrect_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: rectangle attribute, flags, box, then x, y, width and height. The box atom is not
    // type-checked here; edit_box resolves it.
    if (!x || argc < 7 || !argv || !is_symbol(argv) || !is_number(argv + 1)) return -1;
    for (long i = 3; i < 7; ++i)
        if (!is_number(argv + i)) return -1;
    t_symbol *rectattr = atom_getsym(argv);
    // Any other name would set whatever attribute it names.
    if (!is_rectattr(rectattr)) return -1;
    // Bit 0 asks for a transaction of its own around this box; bit 1 sets the rectangle while
    // scaling the font size.
    const long flags = static_cast<long>(atom_getlong(argv + 1));
    t_object *box = edit_box(x, argv + 2);
    if (!box) return 0;
    const bool rec = !replaying(x);
    // Only a recorded call opens its own step; during a replay the change is just applied.
    const bool own = rec && (flags & 1);
    if (own) {
        jpatchercontroller_begintransaction_localized(x, S("setboxrect"));
        t_atom which[2] = {argv[0], argv[2]};
        // Saves the box's current rectangle before anything changes.
        jpatchercontroller_saveboxrect(x, 2, which);
    }
    if (rec) {
        // The record copies the seven atoms, with the box atom replaced by a fresh moniker;
        // without a moniker nothing is recorded. The match and hash functions let a later
        // setboxrect of the same box take the place of an earlier one in the do list.
        std::vector<t_atom> av(argv, argv + 7);
        if (moniker_atom(x, box, &av[2]))
            record_do(x, kivo::ed::invocation_from(x, "setboxrect", av),
                      jpatchercontroller_match_setboxrect_invocation, jpatchercontroller_hash_setboxrect_invocation);
    }
    // The cached text measurement belongs to the old size.
    if (object_attr_get(box, S("boxtextinfo"))) object_deleteattr(box, S("boxtextinfo"));
    t_rect r = {atom_getfloat(argv + 3), atom_getfloat(argv + 4), atom_getfloat(argv + 5), atom_getfloat(argv + 6)};
    long result = 0;
    // The scaling call's return is not read, so result stays 0 on that path.
    if (flags & 2)
        jbox_setrect_scalefontsize(jbox_cast(box), rectattr, &r);
    else
        result = jbox_set_rect_for_sym(box, rectattr, &r);
    // Ended after the change, so the step holds both the saved and the new rectangle.
    if (own) jpatchercontroller_endtransaction(x);
    return result;
}

long jpatchercontroller_fixwidth_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // The first atom is a view object, or any symbol for no view. A dictionary or any other atom
    // returns 0 with no change.
    if (!x || argc < 2 || !argv) return 0;
    t_object *view = nullptr;
    if (is_object(argv) && !atom_is_dictionary(argv)) view = argv->value.w_obj;
    else if (!is_symbol(argv)) return 0;
    std::vector<t_object *> boxes = boxes_of(x, argc - 1, argv + 1);
    const bool rec = !replaying(x);
    // Opened after the boxes are resolved. When replaying it is not opened and nothing is saved.
    Transaction t(x, Transaction::Command, "fixwidth");
    // Every rectangle fix-width may change is saved, so undo gives back
    // the presentation rectangle too.
    auto save = [&](bool dolist) {
        for (t_object *box : boxes) {
            t_atom a;
            atom_setobj(&a, box);
            for (t_symbol *r : fixwidth_rects(box, view))
                kivo::ed::save_boxrects(x, dolist ? kivo::ed::do_list(x) : kivo::ed::undo_list(x), r, 1, &a);
        }
    };
    if (rec) save(false);
    // Undo rectangles are saved for every box before any box changes, and do rectangles after all
    // of them have changed.
    for (t_object *box : boxes) jpatchercontroller_dofixwidth(box, view);
    if (rec) save(true);
    return 0;
}

long jpatchercontroller_alignboxes_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: the rectangle attribute, then the boxes.
    if (!x || argc < 3 || !argv || !is_symbol(argv) || !is_rectattr(atom_getsym(argv))) return 0;
    t_symbol *rectattr = atom_getsym(argv);
    std::vector<Placed> boxes = placed_boxes(x, rectattr, argc - 1, argv + 1);
    Transaction t(x, Transaction::Command, "lineup");
    const Bounds b = bounds_of(boxes);
    // Example: boxes at (10, 100), (200, 110) and (400, 95) spread 390 across and 15 down, so they
    // form a row and every top goes to 100, the top of the leftmost box. A column instead takes
    // the left edge of the topmost box.
    double maxx = -1e10, maxy = -1e10;
    for (const Placed &p : boxes) {
        maxx = std::max(maxx, p.r.x);
        maxy = std::max(maxy, p.r.y);
    }
    // A row when the left edges spread wider than the top edges.
    const bool row = maxx - b.left > maxy - b.top;
    double target = 0;
    // The first box in argument order that sits on the extreme edge gives the target; with no
    // boxes nothing moves.
    for (const Placed &p : boxes) {
        if (row && p.r.x == b.left) {
            target = p.r.y;
            break;
        }
        if (!row && p.r.y == b.top) {
            target = p.r.x;
            break;
        }
    }
    for (Placed &p : boxes) {
        (row ? p.r.y : p.r.x) = target;
        // Each box moves through its own nested setboxrect step, inside the "lineup" step.
        move_box_to(x, p.box, rectattr, p.r);
    }
    return 0;
}

long jpatchercontroller_alignboxes_specific_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: rectangle attribute, option, then the boxes.
    if (!x || argc < 4 || !argv || !is_symbol(argv) || !is_symbol(argv + 1) || !is_rectattr(atom_getsym(argv)))
        return 0;
    t_symbol *rectattr = atom_getsym(argv), *option = atom_getsym(argv + 1);
    std::vector<Placed> boxes = placed_boxes(x, rectattr, argc - 2, argv + 2);
    Ender e;
    // Begun by hand because the name joins the menu and option labels; the Ender closes it on
    // every return.
    if (!replaying(x)) {
        jpatchercontroller_begintransaction_submenu_command(x, S("alignmenu"), option);
        e.x = x;
    }
    const Bounds b = bounds_of(boxes);
    const std::string opt = option->name;
    // Every box is measured against the group bounds taken before any box moved. For align_center
    // with left 10, right 160 and a box 50 wide, x becomes 85 - 25 = 60.
    for (Placed &p : boxes) {
        if (opt == "align_left") p.r.x = b.left;
        else if (opt == "align_center") p.r.x = (b.left + b.right) / 2 - p.r.width / 2;
        else if (opt == "align_right") p.r.x = b.right - p.r.width;
        else if (opt == "align_top") p.r.y = b.top;
        else if (opt == "align_middle") p.r.y = (b.top + b.bottom) / 2 - p.r.height / 2;
        else if (opt == "align_bottom") p.r.y = b.bottom - p.r.height;
        else p.r.y = b.bottom;
        move_box_to(x, p.box, rectattr, p.r);
    }
    return 0;
}

long jpatchercontroller_distribute_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 5 || !argv || !is_symbol(argv) || !is_symbol(argv + 1) || !is_rectattr(atom_getsym(argv)))
        return 0;
    t_symbol *rectattr = atom_getsym(argv), *option = atom_getsym(argv + 1);
    std::vector<Placed> boxes = placed_boxes(x, rectattr, argc - 2, argv + 2);
    // Fewer than three boxes leave nothing between the outer ones to space, so nothing changes.
    if (boxes.size() < 3) return 0;
    Ender e;
    if (!replaying(x)) {
        jpatchercontroller_begintransaction_submenu_command(x, S("distributemenu"), option);
        e.x = x;
    }
    const Bounds b = bounds_of(boxes);
    const double n = static_cast<double>(boxes.size());
    const bool horizontal = option == S("distribute_horizontally");
    double gap = 0;
    if (horizontal || option == S("distribute_vertically")) {
        std::vector<t_object *> order;
        for (const Placed &p : boxes) order.push_back(p.box);
        std::vector<t_atom> av = object_atoms(order);
        // The patcher sorts the atoms by position. Each sorted atom is matched back to its Placed
        // entry; if the counts then differ, the argument order is kept.
        if (horizontal)
            jpatcher_sortboxes_byxpos_sym(x->patcher, rectattr, 1, static_cast<long>(av.size()), av.data());
        else
            jpatcher_sortboxes_byypos_sym(x->patcher, rectattr, 1, static_cast<long>(av.size()), av.data());
        std::vector<Placed> sorted;
        for (const t_atom &a : av)
            for (const Placed &p : boxes)
                if (p.box == a.value.w_obj) sorted.push_back(p);
        if (sorted.size() == boxes.size()) boxes = sorted;
        // The gap is the span left free by the box sizes, divided over the n - 1 gaps. Boxes at x
        // 0 width 20, x 50 width 20 and x 200 width 40 give span 240, widths 80 and gap 80; the
        // first stays, the second goes to 100 and the third to 200.
        gap = horizontal ? (b.right - b.left - b.widths) / (n - 1) : (b.bottom - b.top - b.heights) / (n - 1);
    }
    // Boxes that overlap more than the span end up touching, never closer.
    if (gap < 0) gap = 0;
    // The first box after sorting keeps its place; each next one starts one gap after the previous
    // box's far edge.
    const Placed &first = boxes.front();
    double pos = horizontal ? first.r.x + first.r.width + gap : first.r.y + first.r.height + gap;
    for (size_t i = 1; i < boxes.size(); ++i) {
        Placed &p = boxes[i];
        (horizontal ? p.r.x : p.r.y) = pos;
        pos += (horizontal ? p.r.width : p.r.height) + gap;
        move_box_to(x, p.box, rectattr, p.r);
    }
    return 0;
}

// ---- order

/*
 * "setzorder" is the undo form of the stacking operations: pairs (box, the
 * box that must lie directly in front of it, or the empty symbol for none).
 * Putting one box in place can move another out of place, so it repeats
 * passes until one changes nothing. Pairs taken from one order form chains
 * that are independent of each other, and a pass settles at least the last
 * unsettled link of each chain, so pairs + 1 passes always suffice. Pairs
 * that contradict each other (a damaged log) could swap boxes forever;
 * beyond that bound they are left as they are.
 */
long jpatchercontroller_setzorder_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // An odd atom count, or a nonzero count with no atoms, returns -1.
    if (!x || argc < 0 || (argc % 2) != 0 || (argc && !argv)) return -1;
    const long pairs = argc / 2;
    // Allows up to pairs + 2 passes and stops at the first pass that moves nothing; with 3 pairs
    // at most 5 passes run.
    for (long pass = 0; pass <= pairs + 1; ++pass) {
        bool changed = false;
        for (long i = 0; i < pairs; ++i) {
            t_object *box = edit_box(x, argv + 2 * i);
            if (!box) continue;
            const t_atom *f = argv + 2 * i + 1;
            t_object *front = nullptr;
            // The empty symbol asks for no box in front, so front stays null.
            if (!(is_symbol(f) && f->value.w_sym == S(""))) {
                front = edit_box(x, f);
                // A box that is gone gives no place; "none" would mean the front.
                if (!front) continue;
            }
            // A pair already in place is skipped without a message.
            if (front == box || jbox_get_nextobject(box) == front) continue;
            // orderbefore returning 0 counts as a move, which asks for another pass.
            if (long_of(object_method(box, S("orderbefore"), front)) == 0) changed = true;
        }
        if (!changed) break;
    }
    return 0;
}

long jpatchercontroller_bringtofront_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Each stacking operation passes its label key and its selector, and for the background pair
    // also the "background" attribute.
    return modify_zorder(x, "bfront", "bringtofront", nullptr, argc, argv);
}

long jpatchercontroller_sendtoback_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return modify_zorder(x, "back", "sendtoback", nullptr, argc, argv);
}

long jpatchercontroller_bringforward_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return modify_zorder(x, "forward", "bringforward", nullptr, argc, argv);
}

long jpatchercontroller_sendbackward_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return modify_zorder(x, "backward", "sendbackward", nullptr, argc, argv);
}

long jpatchercontroller_includebg_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return modify_zorder(x, "includebg", "includebg", "background", argc, argv);
}

long jpatchercontroller_excludebg_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return modify_zorder(x, "excludebg", "excludebg", "background", argc, argv);
}

// ---- creation and removal

long jpatchercontroller_newobjects_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: a flags number, then the box dictionaries; other atoms are ignored. The transaction
    // name is singular only for exactly one dictionary.
    if (!x || argc < 1 || !argv || !is_long(argv)) return -1;
    const long flags = static_cast<long>(atom_getlong(argv));
    std::vector<t_atom> dicts;
    for (long i = 1; i < argc; ++i)
        if (atom_is_dictionary(argv + i)) dicts.push_back(argv[i]);
    // With auto-connect, the selections are saved before any box is made; they are freed after the
    // new boxes are processed.
    if (flags & NEWOBJ_AUTOCONNECT) jpatchercontroller_saveselections(x);
    long result = 0;
    {
        Transaction t(x, Transaction::Localized, dicts.size() == 1 ? "insertobject" : "insertobjects");
        jpatcher_beginlognewobjects(x->patcher);
        for (t_atom &d : dicts) {
            t_atom rv;
            atom_setobj(&rv, nullptr);
            object_method_typed(x->patcher, S("newobject"), 1, &d, &rv);
        }
        jpatchercontroller_processnewobjects(x, x->view, flags);
        jpatchercontroller_freesavedselections(x);
        // With keep_newobjects set the log stays open and -1 is returned; otherwise ending the log
        // gives the result.
        result = x->keep_newobjects ? -1 : jpatcher_endlognewobjects(x->patcher);
    }
    return result;
}

long jpatchercontroller_removeobjects_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 1 || !argv) return -1;
    // A leading number is a refresh flag, 1 by default; it is read only during a replay.
    long refresh = 1;
    if (is_long(argv)) {
        refresh = static_cast<long>(atom_getlong(argv));
        ++argv;
        --argc;
    }
    if (argc < 1) return -1;
    const char *key = argc == 1 ? "removeobject" : "removeobjects";
    // A box, or its object, on the debugger's message stack stops the whole removal; it returns 0
    // with no change.
    if (jpatchercontroller_checkdebugstack(x, argc, argv, ops_localized(key).c_str())) return 0;
    std::vector<t_object *> boxes = boxes_of(x, argc, argv);
    std::vector<t_atom> av = object_atoms(boxes);
    const long n = static_cast<long>(av.size());
    if (!replaying(x)) {
        Transaction t(x, Transaction::Localized, key);
        // The boxes as they are, with their cords, come back on undo; without
        // that record nothing may go.
        if (!n || jpatchercontroller_saveboxes(x, nullptr, kivo::ed::undo_list(x), NEWOBJ_SELECT, n, av.data()))
            return -1;
        // Recorded before the removal, while the boxes still exist.
        record_do(x, jpatchercontroller_create_removeobjects_invocation(x, n, av.data()));
        object_method_typed(x->patcher, S("remove"), n, av.data(), nullptr);
        return 0;
    }
    // During a replay, boxes that no longer resolve are skipped; with none left nothing is
    // removed.
    if (!n) return 0;
    t_undomanager *m = x->undomanager;
    if (t_undoable_command *c = refresh ? undomanager_currentcommand(m) : nullptr) {
        // Redo must rebuild the boxes as they are now, not as first recorded.
        t_linklist *list = undomanager_insideundo(m) ? c->do_invocations : c->undo_invocations;
        // Inside an undo the removal undoes a creation, so the do list is rebuilt; inside a redo
        // the undo list is.
        jpatchercontroller_refreshboxes(x, c, list, NEWOBJ_SELECT, n, av.data());
    }
    object_method_typed(x->patcher, S("remove"), n, av.data(), nullptr);
    return 0;
}

long jpatchercontroller_newlines_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: cord dictionaries; other atoms are skipped.
    if (!x || argc < 1 || !argv) return -1;
    const bool rec = !replaying(x);
    Transaction t(x, Transaction::Localized, argc == 1 ? "insertline" : "insertlines");
    std::vector<t_object *> made;
    for (long i = 0; i < argc; ++i) {
        if (!atom_is_dictionary(argv + i)) continue;
        t_atom rv;
        atom_setobj(&rv, nullptr);
        // rv stays a null object when the patcher makes no cord, and that dictionary is then
        // skipped.
        object_method_typed(x->patcher, S("newpatchline"), 1, argv + i, &rv);
        auto *cord = rv.type == AT_OBJ ? rv.value.w_obj : nullptr;
        if (t_jpatchline *c = cord ? jpatchline_cast(cord) : nullptr) {
            restore_place(x, cord, dict_of(argv + i));
            made.push_back(cord);
            // The source outlet is told once for each new cord.
            tell_outlet(c->box1, static_cast<long>(c->outletnum));
        }
    }
    if (made.empty()) return 0;
    std::vector<t_atom> cords = object_atoms(made);
    const long n = static_cast<long>(cords.size());
    // The view's cord selection becomes the new cords, except while the history is being loaded
    // from a log file.
    if (x->view && !undomanager_inside_loadfromlogfile(x->undomanager))
        object_attr_setvalueof(x->view, S("selectedlines"), n, cords.data());
    if (rec) {
        // Undo removes the cords; redo makes them again from the cords as they are now.
        record_undo(x, jpatchercontroller_create_removelines_invocation(x, n, cords.data()));
        record_do(x, jpatchercontroller_create_newlines_invocation(x, n, cords.data()));
    }
    return 0;
}

long jpatchercontroller_removelines_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 1 || !argv) return -1;
    std::vector<t_object *> cords = cords_of(x, argc, argv);
    const bool rec = !replaying(x);
    // Opened before the empty check; with no cord it records nothing and is discarded.
    Transaction t(x, Transaction::Localized, argc == 1 ? "removeline" : "removelines");
    if (cords.empty()) return 0;
    std::vector<t_atom> av = object_atoms(cords);
    const long n = static_cast<long>(av.size());
    // Recorded before the cords are freed, while their ends and order can still be read.
    if (rec) {
        record_do(x, jpatchercontroller_create_removelines_invocation(x, n, av.data()));
        record_undo(x, jpatchercontroller_create_newlines_invocation(x, n, av.data()));
    }
    for (t_object *cord : cords) {
        t_jpatchline *c = jpatchline_cast(cord);
        // The source box and outlet are read before the free, since the cord is gone afterwards.
        t_object *src = c ? c->box1 : nullptr;
        const long outlet = c ? static_cast<long>(c->outletnum) : 0;
        object_free(cord);
        if (src) tell_outlet(src, outlet);
    }
    return 0;
}

long jpatchercontroller_completeconnection_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: the pending cord object, the destination object and the inlet number. The first must
    // be a jpatchline.
    if (!x || argc < 3 || !argv || !is_object(argv) || !is_object(argv + 1) || !is_long(argv + 2)) return -1;
    t_object *pending = argv[0].value.w_obj;
    if (object_classname(pending) != S("jpatchline")) return -1;
    t_object *dst = argv[1].value.w_obj;
    const long inlet = static_cast<long>(atom_getlong(argv + 2));
    const bool rec = !replaying(x);
    Transaction t(x, Transaction::Localized, "connect");
    const long r = long_of(object_method(pending, S("completeconnection"), dst, as_word(inlet)));
    // A failed connection returns its code with nothing recorded, and the empty transaction is
    // discarded.
    if (r != 0) return r;
    t_atom a;
    atom_setobj(&a, pending);
    if (rec) {
        record_do(x, jpatchercontroller_create_newlines_invocation(x, 1, &a));
        record_undo(x, jpatchercontroller_create_removelines_invocation(x, 1, &a));
    }
    if (t_jpatchline *c = jpatchline_cast(pending)) tell_outlet(c->box1, static_cast<long>(c->outletnum));
    return r;
}

long jpatchercontroller_replaceboxes_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: an optional flags number, the replacement dictionary, then the boxes.
    if (!x || argc < 1 || !argv) return -1;
    long flags = 0;
    if (is_long(argv)) {
        flags = static_cast<long>(atom_getlong(argv));
        ++argv;
        --argc;
    }
    if (argc < 1 || !atom_is_dictionary(argv)) return -1;
    t_atom dict = argv[0];
    std::vector<t_object *> boxes = boxes_of(x, argc - 1, argv + 1);
    std::vector<t_atom> av = object_atoms(boxes);
    const long n = static_cast<long>(av.size());
    // Callers open the transaction; a lone call still becomes one step.
    Transaction t(x, Transaction::Plain, "replace");
    if (!replaying(x) && n) {
        // mon owns the monikers; the records get deep copies of them through copy_atoms.
        OwnedAtoms mon;
        add_monikers(x, boxes, mon);
        t_dictionary *copy = dictionary_clone(dict_of(&dict));
        if (copy) {
            std::vector<t_atom> d(2);
            atom_setlong(&d[0], flags);
            atom_setobj(&d[1], copy);
            kivo::ed::copy_atoms(d, mon.size(), mon.data());
            // The do record holds the flags, a clone of the dictionary and the monikers. A failed
            // clone records no do step.
            record_do(x, kivo::ed::invocation_from(x, "replace", d));
        }
        // The saved boxes go into the undo list first, then "removeobjects" with refresh 0 and the
        // same monikers. Undo runs the newest record first, so the removal runs before the saved
        // boxes are rebuilt, and refresh 0 keeps that removal from rebuilding the lists.
        jpatchercontroller_saveboxes(x, nullptr, kivo::ed::undo_list(x), flags, n, av.data());
        std::vector<t_atom> r(1);
        atom_setlong(&r[0], 0);
        kivo::ed::copy_atoms(r, mon.size(), mon.data());
        record_undo(x, kivo::ed::invocation_from(x, "removeobjects", r));
    }
    if (!n) return 0;
    jpatcher_beginlognewobjects(x->patcher);
    std::vector<t_atom> msg{dict};
    msg.insert(msg.end(), av.begin(), av.end());
    object_method_typed(x->patcher, S("replace"), static_cast<long>(msg.size()), msg.data(), nullptr);
    // NEWOBJ_NORECORD processes the new boxes without records of their own, since this operation
    // recorded the step above.
    jpatchercontroller_processnewobjects(x, x->view, flags | NEWOBJ_NORECORD);
    jpatcher_endlognewobjects(x->patcher);
    return 0;
}

// ---- text

long jpatchercontroller_entertext_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: the box, a fix-width number and an optional text, given as a symbol or a string
    // object. Any other third atom leaves the text as it is.
    if (!x || argc < 2 || !argv || !is_number(argv + 1)) return -1;
    t_object *box = edit_box(x, argv);
    if (!box) return -1;
    const long fixwidth = static_cast<long>(atom_getlong(argv + 1));
    const char *text = nullptr;
    if (argc >= 3) {
        if (is_symbol(argv + 2)) text = argv[2].value.w_sym->name;
        else if (is_object(argv + 2) && object_classname(argv[2].value.w_obj) == S("string"))
            text = string_getptr(reinterpret_cast<t_string *>(argv[2].value.w_obj));
    }
    OwnedAtoms mon;
    add_monikers(x, {box}, mon);
    // The moniker is taken before "enter", since the box may be replaced, and it is resolved again
    // afterwards. No moniker means -1 with no change.
    if (!mon.size()) return -1;
    const bool rec = !replaying(x);
    // Logging new objects lets the record below tell a remade box, where the log count is above
    // zero, from a plain text change.
    if (rec) jpatcher_beginlognewobjects(x->patcher);
    if (text) object_method(box, S("settext"), text);
    // An object box may give way to a new box with the same id.
    object_method(box, S("enter"));
    box = edit_box(x, mon.data());
    // Fix-width is applied without a record of its own: the text record
    // below takes the box as it ends up, and the saved state from before.
    if (fixwidth && box) jpatchercontroller_dofixwidth(box, x->view);
    // Replays stop here, with no log begun.
    if (!rec) return 0;
    {
        // Opened after the change, so the records describe the finished edit.
        Transaction t(x, Transaction::Localized, "typing");
        t_undoable_command *c = x->transaction;
        if (c && box && jpatcher_getnewobjectssize(x->patcher) > 0) {
            // For a remade box, redo removes the box the moniker names and rebuilds the new one.
            // Undo takes savebox_cmd's undo records, when the controller holds one, then removes
            // the new box.
            record_do(x, jpatchercontroller_create_removeobjects_invocation(x, 1, mon.data()));
            jpatchercontroller_saveboxes(x, nullptr, kivo::ed::do_list(x), NEWOBJ_SELECT, 1, mon.data());
            if (x->savebox_cmd) undoable_command_append_command_undo_invocations(c, x->savebox_cmd);
            record_undo(x, jpatchercontroller_create_removeobjects_invocation(x, 1, mon.data()));
        } else if (c && box) {
            // For the same box, redo sets the new text and both rectangles; undo takes
            // savetext_cmd's undo records when present.
            jpatchercontroller_savetext(x, kivo::ed::do_list(x), mon.data());
            kivo::ed::save_boxrects(x, kivo::ed::do_list(x), S("patching_rect"), 1, mon.data());
            kivo::ed::save_boxrects(x, kivo::ed::do_list(x), S("presentation_rect"), 1, mon.data());
            if (x->savetext_cmd) undoable_command_append_command_undo_invocations(c, x->savetext_cmd);
        }
    }
    jpatcher_endlognewobjects(x->patcher);
    return 0;
}

// ---- clipboard

long jpatchercontroller_copyboxes_imp(t_jpatchercontroller *x, t_symbol *s, long argc, t_atom *argv) {
    if (!x || argc < 1 || !argv) return -1;
    // Sets paste_offset to 15, 15 on every call, even when the copy then fails.
    x->paste_offset = {15, 15};
    t_dictionary *d = copy_of_boxes(x, argc, argv);
    if (!d) return -1;
    // The patcher's styles go with the boxes.
    jpatcher_styles_appendtodictionary(x->patcher, d);
    long result = -1;
    // "copycompressed" asks the clipboard to compress, and any other selector copies plainly. The
    // temporary clipboard object and the dictionary are freed before the return; the result is -1
    // when no clipboard can be made.
    if (auto *cb = static_cast<t_object *>(object_new(S("nobox"), S("clipboard")))) {
        if (s == S("copycompressed"))
            result = long_of(object_method(cb, S("fromdictionary_compress"), d, as_word(1)));
        else
            result = long_of(object_method(cb, S("fromdictionary"), d));
        object_free(cb);
    }
    object_free(d);
    return result;
}

long jpatchercontroller_cutboxes_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 1 || !argv) return -1;
    Transaction t(x, Transaction::Command, "cut");
    // The copy comes first, so a failed copy removes nothing and the empty transaction is
    // discarded.
    if (jpatchercontroller_copyboxes_imp(x, S("copy"), argc, argv)) return -1;
    // Resets the offset that the copy just set to 15, 15.
    x->paste_offset = {0, 0};
    return jpatchercontroller_removeobjects_imp(x, S("removeobjects"), argc, argv);
}

long jpatchercontroller_duplicateboxes_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 1 || !argv) return -1;
    Transaction t(x, Transaction::Command, "dup");
    t_dictionary *d = copy_of_boxes(x, argc, argv);
    if (!d) return -1;
    // The offset is set only when no caller has disabled it, and offset_disabled is held at 1
    // during the paste, then cleared. A caller that disabled it keeps its own setting.
    const bool setoffset = !x->offset_disabled;
    if (setoffset) {
        x->offset_disabled = 1;
        jpatcher_setoffset(x->patcher, 15, 15);
    }
    long flags = NEWOBJ_FRONT | NEWOBJ_SELECT;
    // Auto-connect happens only for a single box, with the patchingmechanics preference on and
    // Shift held.
    if (argc == 1 && preferences_getlong("patchingmechanics") && (jkeyboard_getcurrentmodifiers() & eShiftKey))
        flags |= NEWOBJ_AUTOCONNECT;
    const long result = jpatchercontroller_pastefromdictionary(x, d, flags);
    if (setoffset) {
        jpatcher_setoffset(x->patcher, 0, 0);
        x->offset_disabled = 0;
    }
    object_free(d);
    return result;
}

// ---- cords

long jpatchercontroller_alignlines_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return cord_edit(x, "lineup", "lineup", argc, argv);
}

long jpatchercontroller_route_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return cord_edit(x, "route", "route", argc, argv);
}

// ---- attributes

long jpatchercontroller_setattr_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: attribute, inherit number, value count n, the n values, then the targets.
    if (!x || argc <= 3 || !argv || !is_symbol(argv) || !is_number(argv + 1) || !is_long(argv + 2)) return -1;
    t_symbol *attr = atom_getsym(argv);
    const long inherit = static_cast<long>(atom_getlong(argv + 1));
    const long n = static_cast<long>(atom_getlong(argv + 2));
    // At least one atom must follow the values: hidden, -1, 1, 1, A has argc 5, and 3 + 1 = 4 is
    // below it.
    if (n < 0 || 3 + n >= argc) return -1;
    t_atom *values = argv + 3;
    const std::vector<t_object *> targets =
        unique_objects(argc - 3 - n, argv + 3 + n, [x](const t_atom *a) { return attr_target(x, a); });
    const bool rec = !replaying(x);
    Transaction t(x, Transaction::Plain, "setattr");
    if (rec && attr == S("presentation")) {
        // Leaving the presentation forgets the box's presentation rectangle
        // and joining it puts a copy of the patching one there; undo sets
        // the rectangle back after the flag (it is recorded first, so it
        // runs last).
        for (t_object *o : targets) {
            // Only boxes have a presentation rectangle.
            if (!jbox_cast(o)) continue;
            t_atom a;
            atom_setobj(&a, o);
            kivo::ed::save_boxrects(x, kivo::ed::undo_list(x), S("presentation_rect"), 1, &a);
        }
    }
    if (rec)
        for (t_object *o : targets) kivo::ed::save_object_attr(x, false, o, attr);
    for (t_object *o : targets) {
        object_attr_setvalueof(o, attr, n, values);
        // An inherit of -1 leaves inheritance untouched; any other value sets it.
        if (inherit != -1) object_attr_setinherited(o, attr, inherit, 1);
    }
    if (rec)
        for (t_object *o : targets) kivo::ed::save_object_attr(x, true, o, attr);
    return 0;
}

long jpatchercontroller_hideobjects_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return x ? setflag(x, "hide", "hidden", 1, argc, argv) : -1;
}

long jpatchercontroller_showobjects_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return x ? setflag(x, "show", "hidden", 0, argc, argv) : -1;
}

long jpatchercontroller_ignoreclick_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return x ? setflag(x, "ignoreclick", "ignoreclick", 1, argc, argv) : -1;
}

long jpatchercontroller_respondtoclick_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return x ? setflag(x, "respondtoclick", "ignoreclick", 0, argc, argv) : -1;
}

long jpatchercontroller_addtopresentation_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return x ? setflag(x, "addtopresentation", "presentation", 1, argc, argv) : -1;
}

long jpatchercontroller_removefrompresentation_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    return x ? setflag(x, "removefrompresentation", "presentation", 0, argc, argv) : -1;
}

long jpatchercontroller_setpatcherattr_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: attribute, count n, then the n values.
    if (!x || !x->patcher || argc < 2 || !argv || !is_symbol(argv) || !is_long(argv + 1)) return -1;
    t_symbol *attr = atom_getsym(argv);
    const long n = static_cast<long>(atom_getlong(argv + 1));
    if (n < 0 || 2 + n > argc) return -1;
    // A replay sets the value directly, with no transaction.
    if (replaying(x)) {
        object_attr_setvalueof(x->patcher, attr, n, argv + 2);
        return 0;
    }
    Transaction t(x, Transaction::Localized, "patcherattrchange");
    // savepatcherattr with 0 and then 1 records the value before the change and after it.
    jpatchercontroller_savepatcherattr(x, 0, attr);
    object_attr_setvalueof(x->patcher, attr, n, argv + 2);
    jpatchercontroller_savepatcherattr(x, 1, attr);
    return 0;
}

long jpatchercontroller_setglobalattr_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 3 || !argv || !is_symbol(argv) || !is_symbol(argv + 1) || !is_long(argv + 2)) return -1;
    t_symbol *name = atom_getsym(argv);
    const long n = static_cast<long>(atom_getlong(argv + 2));
    // The first symbol's thing is the object to set. An empty name or an unbound symbol returns
    // -1.
    if (!name->name[0] || !name->thing || n < 0 || 3 + n > argc) return -1;
    // Nothing is recorded, so the transaction is discarded: a global
    // setting is not part of the patcher's history.
    Transaction t(x, Transaction::Plain, "setglobalattr");
    object_attr_setvalueof(name->thing, atom_getsym(argv + 1), n, argv + 3);
    return 0;
}

long jpatchercontroller_setparameterattr_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: the parameter long name, the attribute, count n, then the n values.
    if (!x || argc < 3 || !argv || !is_symbol(argv) || !is_symbol(argv + 1) || !is_long(argv + 2)) return -1;
    t_symbol *attr = atom_getsym(argv + 1);
    const long n = static_cast<long>(atom_getlong(argv + 2));
    if (n < 0 || 3 + n > argc) return -1;
    // An unknown parameter gives -1.
    t_object *param = parameter_object(x, atom_getsym(argv));
    if (!param) return -1;
    if (replaying(x)) {
        object_attr_setvalueof(param, attr, n, argv + 3);
        return 0;
    }
    Transaction t(x, Transaction::Localized, "parameterattrchange");
    long pc = 0;
    t_atom *prev = nullptr;
    const bool had = object_attr_getvalueof(param, attr, &pc, &prev) == 0;
    object_attr_setvalueof(param, attr, n, argv + 3);
    std::vector<t_atom> undo(3);
    long lc = 0;
    t_atom *longname = nullptr;
    // The long name is read after the change, so when the change renames the parameter the undo
    // record finds it by its new name.
    object_attr_getvalueof(param, S("parameter_longname"), &lc, &longname);
    atom_setsym(&undo[0], lc > 0 && longname ? atom_getsym(longname) : atom_getsym(argv));
    if (longname) sysmem_freeptr(longname);
    atom_setsym(&undo[1], attr);
    atom_setlong(&undo[2], had ? pc : 0);
    // Undo is recorded only when the old value could be read and copied; the read array is freed
    // either way.
    if (had && kivo::ed::copy_atoms(undo, pc, prev))
        record_undo(x, kivo::ed::invocation_from(x, "setparameterattr", undo));
    if (prev) sysmem_freeptr(prev);
    std::vector<t_atom> redo;
    // Redo replays the call's own atoms, copied.
    if (kivo::ed::copy_atoms(redo, 3 + n, argv))
        record_do(x, kivo::ed::invocation_from(x, "setparameterattr", redo));
    return 0;
}

// ---- dependencies: the patcher's dependency list edits itself

long jpatchercontroller_adddependency_imp(t_jpatchercontroller *, t_symbol *, long, t_atom *) { return -1; }
long jpatchercontroller_setdependency_imp(t_jpatchercontroller *, t_symbol *, long, t_atom *) { return -1; }
long jpatchercontroller_removedependency_imp(t_jpatchercontroller *, t_symbol *, long, t_atom *) { return -1; }
long jpatchercontroller_restoredependencies_imp(t_jpatchercontroller *, t_symbol *, long, t_atom *) { return -1; }

// ---- snapshots

/*
 * The snapshot list is asked by word messages: "getcontainerid"
 * (dictionary -> id), "getcontainerbyid" (id -> dictionary, borrowed),
 * "getcontainerposition" (id -> position), and changed by
 * "replacecontainer", "insertcontainer", "deletecontainerandfile",
 * "movecontainer", "namecontainer". Dictionaries handed to it are borrowed:
 * the list copies what it keeps.
 */

long jpatchercontroller_replacesnapshot_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: the object's moniker, the container id and the new dictionary.
    if (!x || argc < 3 || !argv || !is_long(argv + 1) || !atom_is_dictionary(argv + 2)) return -1;
    t_object *list = snapshot_list(x, argv);
    // An object without a snapshot list returns 0 with no change.
    if (!list) return 0;
    const long id = static_cast<long>(atom_getlong(argv + 1));
    t_dictionary *d = dict_of(argv + 2);
    {
        Ender e;
        begin_snapshot(x, e, "snapshot");
        // Records only when begin_snapshot opened a step. The old container is read here, before
        // the list changes.
        if (e.x) {
            record_do(x, jpatchercontroller_replacesnapshotinvocation(x, argv, id, d));
            // Undo names the container by the id the list reports for the new dictionary, and
            // brings the old dictionary back.
            const long newid = long_of(object_method(list, S("getcontainerid"), d));
            if (auto *old = static_cast<t_dictionary *>(object_method(list, S("getcontainerbyid"), as_word(id))))
                record_undo(x, jpatchercontroller_replacesnapshotinvocation(x, argv, newid, old));
        }
    }
    // The change runs after the Ender has closed the step, outside the transaction.
    object_method(list, S("replacecontainer"), as_word(id), d);
    return 0;
}

long jpatchercontroller_addsnapshot_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 3 || !argv || !atom_is_dictionary(argv + 1) || !is_long(argv + 2)) return -1;
    t_object *list = snapshot_list(x, argv);
    if (!list) return 0;
    t_dictionary *d = dict_of(argv + 1);
    const long index = static_cast<long>(atom_getlong(argv + 2));
    const bool rec = !replaying(x);
    {
        Ender e;
        begin_snapshot(x, e, "snapshot");
        if (e.x) {
            record_do(x, jpatchercontroller_addsnapshotinvocation(x, argv, d, index));
            const long id = long_of(object_method(list, S("getcontainerid"), d));
            // Undo deletes the container by the id the list reports for d, at the same index.
            record_undo(x, jpatchercontroller_deletesnapshotinvocation(x, argv, id, index));
        }
    }
    // The third word is 0 when recording and 1 when replaying.
    object_method(list, S("insertcontainer"), d, as_word(index), as_word(rec ? 0 : 1));
    return 0;
}

long jpatchercontroller_deletesnapshot_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 3 || !argv || !is_long(argv + 1) || !is_long(argv + 2)) return -1;
    t_object *list = snapshot_list(x, argv);
    if (!list) return 0;
    const long id = static_cast<long>(atom_getlong(argv + 1));
    const long index = static_cast<long>(atom_getlong(argv + 2));
    {
        Ender e;
        begin_snapshot(x, e, "deletesnapshot");
        if (e.x) {
            record_do(x, jpatchercontroller_deletesnapshotinvocation(x, argv, id, index));
            // The old dictionary is fetched before deletecontainerandfile; without it no undo is
            // recorded.
            if (auto *old = static_cast<t_dictionary *>(object_method(list, S("getcontainerbyid"), as_word(id))))
                record_undo(x, jpatchercontroller_addsnapshotinvocation(x, argv, old, index));
        }
    }
    object_method(list, S("deletecontainerandfile"), as_word(id));
    return 0;
}

long jpatchercontroller_movesnapshot_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 3 || !argv || !is_long(argv + 1) || !is_long(argv + 2)) return -1;
    t_object *list = snapshot_list(x, argv);
    if (!list) return 0;
    const long id = static_cast<long>(atom_getlong(argv + 1));
    const long position = static_cast<long>(atom_getlong(argv + 2));
    {
        Ender e;
        begin_snapshot(x, e, "snapshot");
        if (e.x) {
            record_do(x, jpatchercontroller_movesnapshotinvocation(x, argv, id, position));
            // The previous position is read before the move, so undo moves the container back
            // there.
            const long was = long_of(object_method(list, S("getcontainerposition"), as_word(id)));
            record_undo(x, jpatchercontroller_movesnapshotinvocation(x, argv, id, was));
        }
    }
    object_method(list, S("movecontainer"), as_word(id), as_word(position));
    return 0;
}

long jpatchercontroller_namesnapshot_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 4 || !argv || !is_long(argv + 1) || !is_symbol(argv + 2) || !is_symbol(argv + 3)) return -1;
    t_object *list = snapshot_list(x, argv);
    if (!list) return 0;
    const long id = static_cast<long>(atom_getlong(argv + 1));
    t_symbol *from = atom_getsym(argv + 2), *to = atom_getsym(argv + 3);
    {
        Ender e;
        begin_snapshot(x, e, "snapshot");
        if (e.x) {
            record_do(x, jpatchercontroller_namesnapshotinvocation(x, argv, id, from, to));
            // Undo swaps the two names.
            record_undo(x, jpatchercontroller_namesnapshotinvocation(x, argv, id, to, from));
        }
    }
    object_method(list, S("namecontainer"), as_word(id), to);
    return 0;
}

long jpatchercontroller_autosavesnapshot_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    // Atoms: the moniker and the new value.
    if (!x || argc < 2 || !argv || !is_long(argv + 1)) return -1;
    t_object *obj = nullptr;
    // Needs the held object as well as the list, since the attribute lives on the object.
    if (!snapshot_list(x, argv, &obj) || !obj) return 0;
    t_symbol *attr = S("autosavesnapshot");
    Ender e;
    begin_snapshot(x, e, "autosavesnapshot");
    // The Ender here lives to the end of the function, so the step closes after the change and
    // both saves.
    if (e.x) kivo::ed::save_object_attr(x, false, obj, attr);
    object_attr_setlong(obj, attr, atom_getlong(argv + 1));
    if (e.x) kivo::ed::save_object_attr(x, true, obj, attr);
    return 0;
}

// ---- the method table

void jpatchercontroller_addoperations(t_class *c) {
    // A null class is ignored.
    if (!c) return;
    struct Op {
        const char *name;
        long (*fn)(t_jpatchercontroller *, t_symbol *, long, t_atom *);
    };
    static const Op ops[] = {
        {"moveboxes", jpatchercontroller_moveboxes_imp},
        {"sizeboxes", jpatchercontroller_sizeboxes_imp},
        {"setboxrect", jpatchercontroller_setboxrect_imp},
        {"fixwidth", jpatchercontroller_fixwidth_imp},
        {"alignboxes", jpatchercontroller_alignboxes_imp},
        {"alignboxes_specific", jpatchercontroller_alignboxes_specific_imp},
        {"distribute", jpatchercontroller_distribute_imp},
        {"setzorder", jpatchercontroller_setzorder_imp},
        {"bringtofront", jpatchercontroller_bringtofront_imp},
        {"sendtoback", jpatchercontroller_sendtoback_imp},
        {"bringforward", jpatchercontroller_bringforward_imp},
        {"sendbackward", jpatchercontroller_sendbackward_imp},
        {"includebg", jpatchercontroller_includebg_imp},
        {"excludebg", jpatchercontroller_excludebg_imp},
        {"newobjects", jpatchercontroller_newobjects_imp},
        {"removeobjects", jpatchercontroller_removeobjects_imp},
        {"entertext", jpatchercontroller_entertext_imp},
        {"copy", jpatchercontroller_copyboxes_imp},
        {"cut", jpatchercontroller_cutboxes_imp},
        {"paste", jpatchercontroller_paste_imp},
        {"pastereplace", jpatchercontroller_pastereplaceboxes_imp},
        {"replace", jpatchercontroller_replaceboxes_imp},
        {"duplicate", jpatchercontroller_duplicateboxes_imp},
        {"newlines", jpatchercontroller_newlines_imp},
        {"removelines", jpatchercontroller_removelines_imp},
        {"completeconnection", jpatchercontroller_completeconnection_imp},
        {"alignlines", jpatchercontroller_alignlines_imp},
        {"route", jpatchercontroller_route_imp},
        {"hide", jpatchercontroller_hideobjects_imp},
        {"show", jpatchercontroller_showobjects_imp},
        {"ignoreclick", jpatchercontroller_ignoreclick_imp},
        {"respondtoclick", jpatchercontroller_respondtoclick_imp},
        {"addtopresentation", jpatchercontroller_addtopresentation_imp},
        {"removefrompresentation", jpatchercontroller_removefrompresentation_imp},
        {"setattr", jpatchercontroller_setattr_imp},
        {"setpatcherattr", jpatchercontroller_setpatcherattr_imp},
        {"setglobalattr", jpatchercontroller_setglobalattr_imp},
        {"adddependency", jpatchercontroller_adddependency_imp},
        {"setdependency", jpatchercontroller_setdependency_imp},
        {"removedependency", jpatchercontroller_removedependency_imp},
        {"restoredependencies", jpatchercontroller_restoredependencies_imp},
        {"replacesnapshot", jpatchercontroller_replacesnapshot_imp},
        {"addsnapshot", jpatchercontroller_addsnapshot_imp},
        {"deletesnapshot", jpatchercontroller_deletesnapshot_imp},
        {"movesnapshot", jpatchercontroller_movesnapshot_imp},
        {"namesnapshot", jpatchercontroller_namesnapshot_imp},
        {"autosavesnapshot", jpatchercontroller_autosavesnapshot_imp},
        {"setparameterattr", jpatchercontroller_setparameterattr_imp},
    };
    // Every operation is added as AT_GIMME, so it is called with the controller, the selector and
    // the atom list, under the table's message name.
    for (const Op &op : ops) class_addmethod(c, as_method(op.fn), op.name, AT_GIMME, 0);
}

} // extern "C"
