/*
 * New objects, paste and placement: every way of adding boxes through the
 * editing controller ends in jpatchercontroller_processnewobjects, which
 * takes the boxes the patcher has just listed in its new-object log and,
 * steered by the new-object flags, selects, places, connects and records
 * them. Around it: object creation, pastes from the clipboard, from
 * dictionaries, legacy message lists, files and registered dictionaries,
 * collision avoidance, auto-connection, lining up connections and setting
 * boxes to their defaults.
 *
 * The typed operations "paste" and "pastereplace" live here
 * (jpatchercontroller_paste_imp, jpatchercontroller_pastereplaceboxes_imp);
 * the other operations are in controller_ops.cpp.
 *
 * Invariants:
 * - The patcher's paste offset point is (0, 0) outside a paste: whoever
 *   sets it around a paste resets it, also on every early return.
 * - The saved selection holds monikers (owned), never box pointers, so a
 *   box deleted between the save and its use is simply not found.
 * - A replayed insert records nothing, and what an insert records for redo
 *   is the boxes where processing left them, with placement flags cleared,
 *   so redo rebuilds them in place instead of placing them again.
 * - Clipboard text is foreign input: text that does not read leaves the
 *   patcher, its history and its dirty state as they were.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "boxes/jpatchline.h"
#include "kivo/binbuf.h"
#include "kivo/dictobj.h"
#include "kivo/files.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "kivo/systemclip.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_edit.h"
#include "patcher/patcher_eachdo.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_queries.h"
#include "patcher/patcher_writer.h"
#include "patcher/vpatcher_internal.h"
#include "editing/controller_internal.h"
#include "prefs/preferences.h"
#include "prefs/styles.h"

namespace {

using kivo::ed::free_objects;
using kivo::ed::moniker_atom;
using kivo::ed::replaying;
using kivo::ed::Transaction;

using kivo::classhelp::S;

// Packs a long into a pointer-sized word so that it can travel through the void* arguments of
// object_method; as_long below turns a method's pointer-sized result back into a long.
void *arg_word(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }
long as_long(void *r) { return static_cast<long>(reinterpret_cast<intptr_t>(r)); }

// Flags whose placement is already in the recorded boxes: a redo that ran
// them again would move the boxes or connect them a second time.
constexpr long k_placementflags =
    NEWOBJ_TOOFFSET | NEWOBJ_AVOIDCOLLISION | NEWOBJ_KEEPVISIBLE | NEWOBJ_ASSIGNPOSITION | NEWOBJ_AUTOCONNECT;

// An atom array from sysmem (the patcher's queries), freed with the guard.
struct Atoms {
    long n = 0;
    t_atom *av = nullptr;
    Atoms() = default;
    // Copying is deleted so that each array is freed exactly once. The destructor frees only the
    // array, not any object its atoms point to.
    Atoms(const Atoms &) = delete;
    Atoms &operator=(const Atoms &) = delete;
    ~Atoms() {
        if (av) sysmem_freeptr(av);
    }
};

// Monikers the guard owns.
struct Monikers {
    std::vector<t_atom> atoms;
    Monikers() = default;
    Monikers(const Monikers &) = delete;
    Monikers &operator=(const Monikers &) = delete;
    // The destructor frees the moniker objects themselves, because these atoms own what they name,
    // unlike those in Atoms.
    ~Monikers() { free_objects(static_cast<long>(atoms.size()), atoms.data()); }
    long size() const { return static_cast<long>(atoms.size()); }
    t_atom *data() { return atoms.data(); }
};

// The patcher's paste offset point for the life of the guard; back to
// (0, 0) at its end.
class OffsetPoint {
public:
    // With apply false, p_ stays null and neither the constructor nor the destructor touches the
    // patcher. The pastes pass !offset_disabled here, so under an OffsetDisabled guard the outer
    // caller's point survives: pasteat sets (px, py), and the inner pastefromdictionary then
    // leaves it alone instead of putting paste_offset over it.
    OffsetPoint(t_object *patcher, double px, double py, bool apply = true) : p_(apply ? patcher : nullptr) {
        if (p_) jpatcher_setoffset(p_, px, py);
    }
    ~OffsetPoint() {
        // Resetting in the destructor is what keeps the offset point at (0, 0) after every early
        // return from a paste.
        if (p_) jpatcher_setoffset(p_, 0, 0);
    }
    OffsetPoint(const OffsetPoint &) = delete;
    OffsetPoint &operator=(const OffsetPoint &) = delete;

private:
    t_object *p_;
};

// `offset_disabled` set for the life of the guard, restored at its end.
class OffsetDisabled {
public:
    // Saves the previous value rather than assuming zero, so nested guards each restore what they
    // found.
    explicit OffsetDisabled(t_jpatchercontroller *x) : x_(x), was_(x->offset_disabled) { x->offset_disabled = 1; }
    ~OffsetDisabled() { x_->offset_disabled = was_; }
    OffsetDisabled(const OffsetDisabled &) = delete;
    OffsetDisabled &operator=(const OffsetDisabled &) = delete;

private:
    t_jpatchercontroller *x_;
    long was_;
};

// The patcher's new-object log for the life of the guard. A log somebody
// else opened stays open for them.
class NewObjectLog {
public:
    explicit NewObjectLog(t_object *patcher) : p_(patcher) {
        t_jpatcher *jp = jpatcher_cast(patcher);
        // mine_ is true only when the patcher had no log open before. Begin is called either way,
        // and only the guard that opened the log closes it, so an enclosing log survives a nested
        // paste.
        mine_ = jp && !jp->newobject_log;
        jpatcher_beginlognewobjects(patcher);
    }
    ~NewObjectLog() {
        if (mine_) jpatcher_endlognewobjects(p_);
    }
    NewObjectLog(const NewObjectLog &) = delete;
    NewObjectLog &operator=(const NewObjectLog &) = delete;

private:
    t_object *p_;
    bool mine_ = false;
};

// The caller frees the clipboard object with object_free.
t_object *new_clipboard() { return static_cast<t_object *>(object_new(S("nobox"), S("clipboard"))); }

bool is_dictionary_object(t_object *o) { return o && object_classname(o) == S("dictionary"); }

// True only for a non-null box whose rectangle query for `which` returned 0; r is undefined
// otherwise.
bool rect_of(t_object *box, t_symbol *which, t_rect *r) { return box && jbox_get_rect_for_sym(box, which, r) == 0; }

// The boxes the atoms name, in order, skipping what does not resolve.
std::vector<t_object *> paste_boxes_of(t_jpatchercontroller *x, long count, const t_atom *atoms) {
    std::vector<t_object *> out;
    // Each atom may be a moniker or an object. kivo::ed::resolve turns it into an object, and a
    // non-box object is mapped to the box that holds it. Atoms that resolve to nothing are
    // dropped, so the result can be shorter than count; duplicates are kept.
    for (long i = 0; atoms && i < count; ++i) {
        t_object *o = kivo::ed::resolve(x, atoms + i);
        if (o && !jbox_cast(o)) o = jpatcher_getjboxfromobj(x->patcher, o);
        if (o && jbox_cast(o)) out.push_back(o);
    }
    return out;
}

std::vector<t_atom> paste_object_atoms(const std::vector<t_object *> &objs) {
    // The atoms only point at the boxes; they own nothing and need no freeing.
    std::vector<t_atom> av(objs.size());
    for (size_t i = 0; i < objs.size(); ++i) atom_setobj(&av[i], objs[i]);
    return av;
}

// Sends the patcher "moveboxes": placement during processing is not
// recorded on its own, the processing records where the boxes end.
void move_boxes(t_jpatchercontroller *x, t_symbol *rectattr, long count, const t_atom *boxes, double dx, double dy) {
    // Nothing is sent for an empty list or a zero move. The message is laid out as rectattr, dx,
    // dy and then the boxes, so two boxes moved by (10, 0) make five atoms.
    if (count < 1 || (dx == 0 && dy == 0)) return;
    std::vector<t_atom> av(3);
    atom_setsym(&av[0], rectattr);
    atom_setfloat(&av[1], dx);
    atom_setfloat(&av[2], dy);
    av.insert(av.end(), boxes, boxes + count);
    object_method_typed(x->patcher, S("moveboxes"), static_cast<long>(av.size()), av.data(), nullptr);
}

// The first inlet or outlet record's placement relative to its box, or a
// zero rectangle.
t_rect io_rect(t_object *box, long n, bool outlet) {
    t_rect r{0, 0, 0, 0};
    // Any failure gives the zero rectangle. Callers use only x and width, so a box without that
    // inlet or outlet gets no horizontal correction.
    if (t_jbox *b = jbox_cast(box); !b || jbox_ioplacement(b, nullptr, n, &r, outlet ? 1 : 0) != 0)
        r = t_rect{0, 0, 0, 0};
    return r;
}

bool connect(t_jpatchercontroller *x, t_object *src, long outlet, t_object *dst, long inlet) {
    // Refuses a box connected to itself and reports success only when jpatcher_connectobj returns
    // 0.
    if (!src || !dst || src == dst) return false;
    return jpatcher_connectobj(x->patcher, src, outlet, dst, inlet, 0, 0) == 0;
}

t_object *first_new_box(t_jpatchercontroller *x) {
    Atoms made;
    // Reads the first entry of the patcher's current new-object log. The Atoms guard frees the
    // array, but the box itself stays.
    if (jpatcher_getnewobjects(x->patcher, &made.n, &made.av) || made.n < 1) return nullptr;
    return static_cast<t_object *>(atom_getobj(made.av));
}

// The patcher's cords from the front of its list whose both ends are among
// the boxes.
std::vector<t_object *> cords_within(t_object *patcher, long count, t_atom *boxes) {
    std::vector<t_object *> out;
    Atoms cords;
    // Only cords with both ends among the boxes come back. Null entries are skipped, and a failed
    // query gives an empty list.
    if (jpatcher_getfullyconnectedlines(patcher, count, boxes, &cords.n, &cords.av) == 0)
        for (long i = 0; i < cords.n; ++i)
            if (auto *c = static_cast<t_object *>(atom_getobj(cords.av + i))) out.push_back(c);
    return out;
}

// ---- legacy patcher text

// Legacy text addresses its statements to the names "#N" (the creator) and
// "#P" (the patcher being built). Its outermost "#N vpatcher" and the
// matching "#P pop" are dropped so that the statements land in a patcher
// made here; statements to any other name (an application object, a
// receiver) are dropped too: pasted text may only build boxes. Of the
// creator's statements only nested "vpatcher" stays: anything else it
// makes would belong to nobody.
t_binbuf *patcher_statements(t_binbuf *in) {
    // Atoms are gathered until a semicolon, and flush then judges the whole statement. depth
    // counts open "#N vpatcher" statements. outer records that the outermost one was already
    // dropped, so that only the pop that returns depth to 0 is dropped as well.
    t_binbuf *out = binbuf_new();
    if (!out) return nullptr;
    t_atom_long tp = 0, vo = 0;
    t_atom a;
    std::vector<t_atom> msg;
    long depth = 0;
    bool outer = false;
    auto flush = [&] {
        if (msg.empty()) return;
        t_symbol *to = msg[0].type == AT_SYM ? msg[0].value.w_sym : nullptr;
        t_symbol *sel = msg.size() > 1 && msg[1].type == AT_SYM ? msg[1].value.w_sym : nullptr;
        // A statement is kept only if it is sent to a name starting with '#' and has fewer than
        // 32000 atoms, which leaves room for the added semicolon within binbuf_insq's short count.
        // A statement to "#N" is kept only if its selector is vpatcher.
        bool keep = to && to->name[0] == '#' && msg.size() < 32000 && (to != S("#N") || sel == S("vpatcher"));
        if (keep && to == S("#N") && sel == S("vpatcher")) {
            // Example: "#N vpatcher; #P newobj; #N vpatcher; #P pop; #P pop;" drops the first
            // vpatcher (depth 1) and keeps newobj. It keeps the nested vpatcher (depth 2) and its
            // pop (depth 1), then drops the last pop (depth 0).
            if (depth++ == 0 && !outer) {
                keep = false;
                outer = true;
            }
        } else if (keep && to == S("#P") && sel == S("pop") && depth > 0) {
            if (--depth == 0 && outer) keep = false;
        }
        if (keep) {
            // The semicolon ends each kept statement in the output, so that statements stay
            // separate when evaluated.
            t_atom semi;
            semi.type = AT_SEMI;
            semi.value.w_long = 0;
            msg.push_back(semi);
            binbuf_insq(out, static_cast<short>(msg.size()), msg.data(), 0, 0);
        }
        msg.clear();
    };
    // tp and vo are binbuf_getatom's read cursor, and a nonzero return ends the input. The flush
    // after the loop keeps a last statement that has no semicolon.
    while (!binbuf_getatom(in, &tp, &vo, &a)) {
        if (a.type == AT_SEMI) flush();
        else msg.push_back(a);
    }
    flush();
    return out;
}

// A new patcher holding what the legacy text builds, or null. Foreign text
// must not reach whatever "#P" or "#B" name at the moment (a patcher being
// loaded): the patcher made here is "#P" while the text runs.

// ---- auto-connection

// A point in the view's canvas from the mouse, or false without a view.
bool mouse_in_canvas(t_object *view, t_pt *out) {
    // The view must answer screentocanvas. It converts the global mouse position into canvas
    // coordinates, which come back through the two double pointers.
    if (!view || !my_object_getmethod(view, S("screentocanvas"))) return false;
    int mx = 0, my = 0;
    jmouse_getposition_global(&mx, &my);
    double cx = 0, cy = 0;
    object_method(view, S("screentocanvas"), arg_word(mx), arg_word(my), &cx, &cy);
    *out = t_pt{cx, cy};
    return true;
}

// N above or below the one selected box S, its position taken from the
// inlet or outlet of S nearest to the point.
void connect_by_point(t_jpatchercontroller *x, t_object *view, t_object *sel, t_object *n, t_pt p, double g) {
    t_symbol *which = kivo::ed::rectattr_for_view(view);
    t_rect sr, nr;
    if (!rect_of(sel, which, &sr) || !rect_of(n, which, &nr)) return;
    t_atom one;
    atom_setobj(&one, sel);
    t_object *found = nullptr;
    long index = -1;
    // A point above the middle of S means N goes above S: its outlet 0 feeds the S inlet nearest
    // the point. Otherwise N goes below and S's nearest outlet feeds N's inlet 0. Only S is
    // offered to the search, so any other answer is rejected.
    const bool above = p.y < sr.y + sr.height / 2;
    if (above) jpatcher_nearestinlet(x->patcher, view, 1, &one, &found, &index, p.x, p.y);
    else jpatcher_nearestoutlet(x->patcher, view, 1, &one, &found, &index, p.x, p.y);
    if (found != sel || index < 0) return;
    if (above) {
        // A zero height is taken as 25, so that N still sits fully above S.
        if (nr.height == 0) nr.height = 25;
        // N's bottom ends g above S's top. Horizontally, N's outlet 0 lines up with the chosen
        // inlet: sr.x 100, inlet offset 40 and outlet offset 0 give nr.x 140.
        nr.y = sr.y - nr.height - g;
        nr.x = sr.x + io_rect(sel, index, false).x - io_rect(n, 0, true).x;
    } else {
        // Below: N's top sits g under S's bottom, so sr.y 200 with height 22 and g 10 gives nr.y
        // 232.
        nr.y = sr.y + sr.height + g;
        nr.x = sr.x + io_rect(sel, index, true).x - io_rect(n, 0, false).x;
    }
    // Only y is snapped to the grid, because x was computed to line up the inlet and outlet.
    if (view && object_attr_getchar(view, S("gridsnap"))) jpatcher_snappointtogrid(x->patcher, nullptr, &nr.y);
    jbox_set_rect_for_sym(n, which, &nr);
    if (above) connect(x, n, 0, sel, index);
    else connect(x, sel, index, n, 0);
}

// N spliced into the one selected cord A:o -> Z:i.
void splice_into_cord(t_jpatchercontroller *x, t_object *cord, t_object *n) {
    t_object *a = jpatchline_get_box1(cord), *z = jpatchline_get_box2(cord);
    const long o = jpatchline_get_outletnum(cord), i = jpatchline_get_inletnum(cord);
    t_rect ar, zr, nr;
    if (!a || !z || !rect_of(a, S("patching_rect"), &ar) || !rect_of(z, S("patching_rect"), &zr) ||
        !rect_of(n, S("patching_rect"), &nr))
        return;
    // N's top goes halfway between the tops of A and Z, with its x kept: A at 100 and Z at 200 put
    // N at 150. This always uses patching rectangles, whatever view is shown.
    nr.y = ar.y + (zr.y - ar.y) / 2;
    jbox_set_rect_for_sym(n, S("patching_rect"), &nr);
    t_atom m;
    // The old cord is removed through the controller by moniker, and the moniker is freed as soon
    // as it has been used.
    if (moniker_atom(x, cord, &m)) {
        jpatchercontroller_removelines(x, 1, &m);
        free_objects(1, &m);
    }
    connect(x, a, o, n, 0);
    connect(x, n, 0, z, i);
    t_atom an[2];
    atom_setobj(an, a);
    atom_setobj(an + 1, n);
    // After the two new cords exist, A and N are lined up by their connection. Then A, N and Z are
    // spread evenly in the vertical.
    jpatchercontroller_alignconnections_imp(x, nullptr, 2, an);
    t_atom anz[3];
    atom_setobj(anz, a);
    atom_setobj(anz + 1, n);
    atom_setobj(anz + 2, z);
    jpatchercontroller_distribute(x, S("patching_rect"), S("distribute_vertically"), 3, anz);
}

// ---- set to defaults

long setdefaults_imp(t_jpatchercontroller *x, long count, t_atom *boxes) {
    // The transaction gathers every attribute change under one "setdefaults" command. Each box
    // first has style and parentstyle cleared to the empty symbol, then its remaining attributes
    // are handled one by one.
    Transaction t(x, Transaction::Command, "setdefaults");
    for (t_object *box : paste_boxes_of(x, count, boxes)) {
        t_atom b;
        atom_setobj(&b, box);
        if (object_attr_get(box, S("style"))) {
            t_atom empty;
            atom_setsym(&empty, S(""));
            jpatchercontroller_setattr(x, 1, &b, S("style"), 0, 1, &empty);
            jpatchercontroller_setattr(x, 1, &b, S("parentstyle"), 0, 1, &empty);
        }
        long nnames = 0;
        t_symbol **names = nullptr;
        // A box whose attribute names cannot be read is skipped. names stays null then, so there
        // is nothing to free.
        if (object_attr_getnames(box, &nnames, &names) != 0) continue;
        for (long k = 0; k < nnames; ++k) {
            t_symbol *name = names[k];
            if (!name || name == S("style") || name == S("parentstyle")) continue;
            if (object_attr_isstyleattr(box, name)) {
                // Set to what it shows now, then marked to follow the style.
                Atoms v;
                if (object_attr_getvalueof(box, name, &v.n, &v.av) == 0 && v.n > 0)
                    jpatchercontroller_setattr(x, 1, &b, name, 1, v.n, v.av);
                continue;
            }
            // Attributes marked jboxattr are left alone, and so is each attribute without a
            // "defaultname" attr-attribute. Each remaining one is set to its "default" value, and
            // a bug report is posted when that value is missing or empty.
            if (object_attr_attr_getlong(box, name, S("jboxattr"))) continue;
            if (!object_attr_attr_get(box, name, S("defaultname"))) continue;
            Atoms def;
            if (object_attr_attr_getvalueof(box, name, S("default"), &def.n, &def.av) == 0 && def.n > 0)
                jpatchercontroller_setattr(x, 1, &b, name, -1, def.n, def.av);
            else
                bug("%s: %s attr uses defaultname, no longer supported", object_classname(box)->name, name->name);
        }
        if (names) sysmem_freeptr(names);
    }
    return 0;
}

// ---- files

long dopastefileat(t_jpatchercontroller *x, const char *filename, double px, double py) {
    // Returns 0 on every path. The two guards pin the paste to (px, py): the inner pastes see
    // offset_disabled and leave that point alone, and NEWOBJ_TOOFFSET then moves the new boxes
    // there.
    if (!x || !filename || !*filename) return 0;
    OffsetDisabled off(x);
    OffsetPoint at(x->patcher, px, py);
    // Patcher files and snippets.
    static t_fourcc s_types[TYPELIST_SIZE];
    // Built once, on the first call, because it is a function-local static.
    static const short s_ntypes = typelist_make(s_types, 0x1 | 0x40, nullptr);
    char name[KIVO_PATH_MAX];
    // locatefile_extended takes a writable name, so the filename is copied first; snprintf cuts a
    // name too long for the buffer.
    std::snprintf(name, sizeof name, "%s", filename);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, s_types, s_ntypes)) return 0;
    const long flags = NEWOBJ_FRONT | NEWOBJ_SCROLL | NEWOBJ_TOOFFSET | NEWOBJ_SELECT;
    // Files of these two types are read as dictionaries. Only their "patcher" sub-dictionary is
    // pasted, and the read dictionary is freed whether or not that entry existed.
    if (type == KIVO_FOURCC('J', 'S', 'O', 'N') || type == KIVO_FOURCC('k', 'S', 'n', 'p')) {
        t_dictionary *d = nullptr;
        if (dictionary_read(name, path, &d) == 0 && d) {
            t_object *pd = nullptr;
            if (dictionary_getdictionary(d, S("patcher"), &pd) == 0 && is_dictionary_object(pd))
                jpatchercontroller_pastefromdictionary(x, reinterpret_cast<t_dictionary *>(pd), flags);
        }
        if (d) object_free(d);
        return 0;
    }
    t_binbuf *b = binbuf_new();
    if (!b) return 0;
    // Old atom reading is turned on only for this read, and the previous setting is restored
    // straight after. A 'kvob' file is read with the last argument 1, the others with 0.
    const long saved = cmdlex_setoldreadatom(1);
    const short unread = binbuf_read(b, name, path, type == KIVO_FOURCC('k', 'v', 'o', 'b') ? 1 : 0);
    cmdlex_setoldreadatom(saved);
    // binbuf_read returns zero on success; a file that did not read pastes nothing.
    if (!unread) jpatchercontroller_pastefrombinbuf(x, b, 1, flags);
    object_free(b);
    return 0;
}

} // namespace

namespace kivo::ed {

t_object *patcher_from_binbuf(t_binbuf *b) {
    t_binbuf *statements = patcher_statements(b);
    if (!statements) return nullptr;
    // The things bound to "#P" and "#B" are saved and put back on every path, also when
    // vpatcher_new fails. This keeps whatever was bound to them before from being reached by the
    // pasted text.
    t_symbol *hash_p = S("#P"), *hash_b = S("#B");
    t_object *saved_p = hash_p->thing, *saved_b = hash_b->thing;
    // Statements to the newest box reach no box of somebody else's.
    hash_b->thing = nullptr;
    t_object *made = vpatcher_new(100, 100, 740, 580);
    if (made) {
        // The filtered statements run against the new patcher, and "pop" then closes it. The
        // caller owns the returned patcher and must free it.
        binbuf_eval(statements, 0, nullptr, nullptr);
        object_method(made, S("pop"));
    }
    hash_p->thing = saved_p;
    hash_b->thing = saved_b;
    object_free(statements);
    return made;
}

} // namespace kivo::ed

extern "C" {

// ---- processing

long jpatchercontroller_processnewobjects(t_jpatchercontroller *x, t_object *view, long flags) {
    // Returns -1 on every path, so callers learn nothing from the result. Its work is driven by
    // the new-object log and the flags.
    if (!x) return -1;
    const bool replay = replaying(x);
    // Nothing is recorded with NEWOBJ_NORECORD or during replay. Otherwise the controller's
    // current transaction receives the record, if there is one.
    t_undoable_command *cmd = (flags & NEWOBJ_NORECORD) || replay ? nullptr : x->transaction;
    // A replay always scrolls to show the rebuilt boxes, whatever the flags say.
    const bool scroll = replay || (flags & NEWOBJ_SCROLL);
    Atoms made;
    if (jpatcher_getnewobjects(x->patcher, &made.n, &made.av) || made.n < 1) {
        // autoedit_nextbox is cleared even when there is nothing to process, so that the request
        // never carries over to a later insert.
        x->autoedit_nextbox = 0;
        return -1;
    }
    const long n = made.n;
    t_atom *boxes = made.av;
    t_object *first = static_cast<t_object *>(atom_getobj(boxes));
    t_symbol *cls = first ? object_classname(first) : nullptr;
    // Text editing starts at once only for exactly one new box of class newobj, message or
    // comment.
    const bool autoedit = x->autoedit_nextbox && n == 1 &&
                          (cls == S("newobj") || cls == S("message") || cls == S("comment"));

    if (view) {
        // In a presentation view, new boxes join the presentation. This is skipped during replay.
        if (!replay && object_attr_getchar(view, S("presentation"))) {
            t_atom on;
            atom_setlong(&on, 1);
            jpatchercontroller_setattr(x, n, boxes, S("presentation"), -1, 1, &on);
        }
        // Selecting is skipped while the undo manager loads from its log file and in a locked
        // view. It is also skipped when the box goes straight into editing, which begineditbox
        // handles.
        if ((flags & NEWOBJ_SELECT) && !undomanager_inside_loadfromlogfile(x->undomanager) &&
            !object_attr_getchar(view, S("locked")) && !autoedit)
            object_attr_setvalueof(view, S("selectedboxes"), n, boxes);
    }
    if ((flags & NEWOBJ_FRONT) && !replay) object_method_typed(x->patcher, S("bringtofront"), n, boxes, nullptr);
    if (flags & NEWOBJ_FIXWIDTH)
        for (long i = 0; i < n; ++i) jpatchercontroller_dofixwidth(static_cast<t_object *>(atom_getobj(boxes + i)), nullptr);
    // The pending prototype name is used by one processing only and is cleared after it.
    if ((flags & NEWOBJ_PROTOTYPE) && x->pending_prototypename) {
        for (long i = 0; i < n; ++i)
            jbox_set_prototypename(static_cast<t_object *>(atom_getobj(boxes + i)), x->pending_prototypename);
        x->pending_prototypename = nullptr;
    }

    // Placing at the offset point or at an assigned position needs no view:
    // without one the patching rectangles are meant.
    const bool place = flags & (NEWOBJ_TOOFFSET | NEWOBJ_ASSIGNPOSITION);
    if (place || (view && ((flags & NEWOBJ_KEEPVISIBLE) || scroll))) {
        t_symbol *which = kivo::ed::rectattr_for_view(view);
        t_rect span{0, 0, 0, 0};
        // span is the bounding rectangle of all new boxes; the later steps move it along with
        // them.
        jpatcher_boxspan(x->patcher, view, n, boxes, &span);
        if (view && (flags & NEWOBJ_KEEPVISIBLE)) {
            t_rect vis{0, 0, 0, 0};
            object_method(view, S("getvisiblecanvasrect"), &vis);
            // Cascade wrap: the paste offset goes back to (15, 15) once it would fall within 50 of
            // the visible right or bottom edge. For example, a visible width of 600 from x 0
            // resets an offset x of 560.
            if (x->paste_offset.x > vis.x + vis.width - 50 || x->paste_offset.y > vis.y + vis.height - 50)
                x->paste_offset = t_pt{15, 15};
            if (!jgraphics_rectintersectsrect(&span, &vis)) {
                // Boxes wholly outside the visible rectangle move so that the span's corner lands
                // at the paste offset inside it. With vis.x 0, offset x 30 and span.x 900, dx is
                // -870.
                const double dx = x->paste_offset.x + vis.x - span.x, dy = x->paste_offset.y + vis.y - span.y;
                move_boxes(x, which, n, boxes, dx, dy);
                span.x += dx;
                span.y += dy;
            }
        }
        if (flags & NEWOBJ_TOOFFSET) {
            double ox = 0, oy = 0;
            jpatcher_getoffset(x->patcher, &ox, &oy);
            // The span's corner moves to the offset point set by an OffsetPoint guard: an offset x
            // of 200 and span.x 50 move the boxes by 150.
            move_boxes(x, which, n, boxes, ox - span.x, oy - span.y);
            span.x = ox;
            span.y = oy;
        }
        if (scroll && view) object_method(view, S("scrollviewtoshow"), &span, arg_word(1));
        // Each box's top-left is set to the same assigned point, so several boxes end up stacked
        // there.
        if (flags & NEWOBJ_ASSIGNPOSITION)
            jpatchercontroller_assignboxposition(x, n, boxes, which, x->assigned_position.x, x->assigned_position.y);
    }
    // Collision avoidance runs after all other placement, and auto-connection runs last, so it
    // sees the final positions.
    if (flags & NEWOBJ_AVOIDCOLLISION) jpatchercontroller_movetoavoidcollision(x, n, boxes, view);
    if (flags & NEWOBJ_AUTOCONNECT) jpatchercontroller_autoconnectnewobjects(x);

    if (cmd) {
        // The undo side removes the boxes. The redo side saves them where they are now, with
        // placement flags stripped, so that a redo rebuilds them in place.
        kivo::ed::record(x, false, jpatchercontroller_create_removeobjects_invocation(x, n, boxes));
        jpatchercontroller_saveboxes(x, cmd, cmd->do_invocations, flags & ~k_placementflags, n, boxes);
    }
    if (autoedit && view && first) {
        t_atom a;
        atom_setobj(&a, first);
        object_method_typed(view, S("begineditbox"), 1, &a, nullptr);
    }
    x->autoedit_nextbox = 0;
    return -1;
}

t_object *jpatchercontroller_createobject(t_jpatchercontroller *x, t_dictionary *box, long flags) {
    if (!x || !box) return nullptr;
    // If the wrapper cannot be made, box is freed here, so the caller must not use box after this
    // call on any path.
    t_dictionary *wrap = dictionary_new();
    if (!wrap) {
        object_free(box);
        return nullptr;
    }
    dictionary_appenddictionary(wrap, S("box"), &box->ob);
    t_atom av[2];
    atom_setlong(av, flags);
    atom_setobj(av + 1, wrap);
    // keep_newobjects keeps the new-object log open past newobjects_imp until first_new_box has
    // read it; the log is then closed here.
    x->keep_newobjects = 1;
    jpatchercontroller_newobjects_imp(x, S("newobjects"), 2, av);
    t_object *made = first_new_box(x);
    x->keep_newobjects = 0;
    jpatcher_endlognewobjects(x->patcher);
    object_free(wrap);
    return made;
}

long jpatchercontroller_connectobjects(t_jpatchercontroller *x, t_object *src, long outlet, t_object *dst,
                                       long inlet, t_symbol *key) {
    if (!x || !src || !dst) return 0;
    // An existing cord means nothing to do, and nothing is recorded.
    if (jpatcher_findcord(x->patcher, src, outlet, dst, inlet)) return 0;
    jpatcher_connectobj(x->patcher, src, outlet, dst, inlet, 0, 0);
    // The cord is looked up again, so that recording happens only if the connection really exists.
    t_object *cord = jpatcher_findcord(x->patcher, src, outlet, dst, inlet);
    if (replaying(x) || !cord) return 0;
    jpatchercontroller_begintransaction_localized(x, key ? key : S("insertobject"));
    t_atom m;
    if (moniker_atom(x, cord, &m)) {
        // Redo recreates the cord and undo removes it, both addressed by one moniker, which is
        // freed once both invocations hold it.
        kivo::ed::record(x, true, jpatchercontroller_create_newlines_invocation(x, 1, &m));
        kivo::ed::record(x, false, jpatchercontroller_create_removelines_invocation(x, 1, &m));
        free_objects(1, &m);
    }
    jpatchercontroller_endtransaction(x);
    return 0;
}

// ---- copy, cut, paste

long jpatchercontroller_copytodictionary(t_jpatchercontroller *x, long count, t_atom *boxes, t_dictionary **out) {
    // *out is cleared before any check, so a failure always leaves it null. On success the caller
    // owns the dictionary.
    if (out) *out = nullptr;
    if (!x || !out || count < 1 || !boxes) return -1;
    std::vector<t_atom> own = paste_object_atoms(paste_boxes_of(x, count, boxes));
    if (own.empty()) return -1;
    t_dictionary *d = dictionary_new();
    if (!d) return -1;
    const long n = static_cast<long>(own.size());
    jpatcher_appendboxestodictionary(x->patcher, d, n, own.data());
    // Only cords with both ends among the copied boxes go with them.
    std::vector<t_atom> cords = paste_object_atoms(cords_within(x->patcher, n, own.data()));
    jpatcher_appendlinestodictionary(x->patcher, d, static_cast<long>(cords.size()), cords.data());
    *out = d;
    return 0;
}

long jpatchercontroller_copyboxes(t_jpatchercontroller *x, long count, t_atom *boxes, long compressed) {
    if (!x) return -1;
    return jpatchercontroller_copyboxes_imp(x, S(compressed ? "copycompressed" : "copy"), count, boxes);
}

long jpatchercontroller_cutboxes(t_jpatchercontroller *x, long count, t_atom *boxes) {
    return x ? jpatchercontroller_cutboxes_imp(x, S("cut"), count, boxes) : -1;
}

long jpatchercontroller_paste(t_jpatchercontroller *x) {
    if (!x) return -1;
    t_atom f;
    // Without a given point, the clipboard paste keeps new boxes visible and cascades them instead
    // of placing them at an offset point.
    atom_setlong(&f, NEWOBJ_FRONT | NEWOBJ_SCROLL | NEWOBJ_SELECT | NEWOBJ_KEEPVISIBLE);
    return jpatchercontroller_paste_imp(x, S("paste"), 1, &f);
}

long jpatchercontroller_pasteat(t_jpatchercontroller *x, double px, double py) {
    if (!x) return -1;
    // Same guard pattern as dopastefileat: the inner paste leaves (px, py) alone, and
    // NEWOBJ_TOOFFSET moves the boxes there.
    OffsetDisabled off(x);
    OffsetPoint at(x->patcher, px, py);
    t_atom f;
    atom_setlong(&f, NEWOBJ_FRONT | NEWOBJ_SCROLL | NEWOBJ_TOOFFSET | NEWOBJ_SELECT);
    return jpatchercontroller_paste_imp(x, S("paste"), 1, &f);
}

long jpatchercontroller_pastefromdictionary(t_jpatchercontroller *x, t_dictionary *d, long flags) {
    if (!x || !d) return -1;
    Transaction t(x, Transaction::Plain, "pastefromdictionary");
    // With offset_disabled clear, the cascade's paste_offset becomes the offset point for this
    // paste.
    OffsetPoint at(x->patcher, x->paste_offset.x, x->paste_offset.y, !x->offset_disabled);
    // The selection is saved before processing replaces it with the new boxes, because
    // auto-connection works from the selection as it was before.
    if (flags & NEWOBJ_AUTOCONNECT) jpatchercontroller_saveselections(x);
    t_symbol *group = nullptr;
    t_object *g = nullptr;
    // A "group" sub-dictionary takes the place of d. A missing name becomes the empty symbol, so
    // group is still non-null and the new boxes are grouped.
    if (dictionary_getdictionary(d, S("group"), &g) == 0 && is_dictionary_object(g)) {
        d = reinterpret_cast<t_dictionary *>(g);
        if (dictionary_getsym(d, S("name"), &group) || !group) group = S("");
    }
    {
        // The log is scoped so that it closes, if this guard opened it, before the saved selection
        // is freed.
        NewObjectLog log(x->patcher);
        jpatcher_pastefromdictionary(x->patcher, d);
        jpatchercontroller_processnewobjects(x, x->view, flags);
        // Groups of boxes are not kept: a pasted group arrives as its boxes.
        if (group) patcherview_newgroup_fromnewobjects(x->view);
    }
    jpatchercontroller_freesavedselections(x);
    return 0;
}

long jpatchercontroller_pastefrombinbuf(t_jpatchercontroller *x, void *binbuf, long format, long flags) {
    if (!x || !binbuf) return -1;
    Transaction t(x, Transaction::Plain, "pastefrombinbuf");
    OffsetPoint at(x->patcher, x->paste_offset.x, x->paste_offset.y, !x->offset_disabled);
    NewObjectLog log(x->patcher);
    // A failure is answered: the paste's cascade moves only after a paste
    // that read something.
    if (jpatcher_pastefrombinbuf(x->patcher, binbuf, format) != 0) return -1;
    jpatchercontroller_processnewobjects(x, x->view, flags);
    return 0;
}

long jpatchercontroller_duplicateboxes(t_jpatchercontroller *x, long count, t_atom *boxes) {
    return x ? jpatchercontroller_duplicateboxes_imp(x, S("duplicate"), count, boxes) : -1;
}

long jpatchercontroller_replaceboxes(t_jpatchercontroller *x, t_dictionary *d, long count, t_atom *boxes,
                                     long flags) {
    if (!x || !d) return -1;
    // Builds one atom list for replaceboxes_imp: flags, then the dictionary, then any boxes to
    // replace.
    std::vector<t_atom> av(2);
    atom_setlong(&av[0], flags);
    atom_setobj(&av[1], d);
    if (boxes && count > 0) av.insert(av.end(), boxes, boxes + count);
    return jpatchercontroller_replaceboxes_imp(x, S("replace"), static_cast<long>(av.size()), av.data());
}

long jpatchercontroller_paste_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x) return -1;
    // A long first argument gives the flags; anything else falls back to the same default as
    // jpatchercontroller_paste.
    const long flags = argc > 0 && argv && atom_gettype(argv) == AT_LONG
                           ? static_cast<long>(atom_getlong(argv))
                           : NEWOBJ_FRONT | NEWOBJ_SCROLL | NEWOBJ_SELECT | NEWOBJ_KEEPVISIBLE;
    Transaction t(x, Transaction::Command, "paste");
    t_object *cb = new_clipboard();
    if (!cb) return -1;
    long result = -1;
    bool pasted = false;
    systemclip_beginpatchercontext();
    // The data type read through todictionary is checked first, and the one read through tobinbuf
    // is checked only when it is absent. A clipboard holding both is pasted as a dictionary. With
    // neither, result stays -1.
    if (as_long(object_method(cb, S("hasdatatype"), arg_word(4)))) {
        t_dictionary *d = nullptr;
        result = as_long(object_method(cb, S("todictionary"), &d));
        if (result == 0 && d) {
            result = jpatchercontroller_pastefromdictionary(x, d, flags);
            pasted = result == 0;
        }
        if (d) object_free(d);
    } else if (as_long(object_method(cb, S("hasdatatype"), arg_word(2)))) {
        t_binbuf *b = binbuf_new();
        short whole = 1;
        if (b) {
            result = as_long(object_method(cb, S("tobinbuf"), b, &whole));
            if (result == 0) {
                result = jpatchercontroller_pastefrombinbuf(x, b, 1, flags);
                pasted = result == 0;
            }
            object_free(b);
        }
    }
    systemclip_endpatchercontext();
    object_free(cb);
    // Only a paste that read something moves the cascade on.
    if (pasted) {
        // Each successful paste shifts the cascade by 15 in both directions; KEEPVISIBLE
        // processing wraps it back near the view's edge.
        x->paste_offset.x += 15;
        x->paste_offset.y += 15;
    }
    return result;
}

long jpatchercontroller_pastereplaceboxes_imp(t_jpatchercontroller *x, t_symbol *, long argc, t_atom *argv) {
    if (!x || argc < 1 || !argv) return -1;
    Transaction t(x, Transaction::Command, "pastereplace");
    t_object *cb = new_clipboard();
    if (!cb) return -1;
    t_dictionary *d = nullptr;
    // The clipboard is freed right after reading, before the replace runs. A read that reports
    // success but yields no dictionary is still answered with -1.
    long result = as_long(object_method(cb, S("todictionary"), &d));
    object_free(cb);
    if (result == 0 && d) result = jpatchercontroller_replaceboxes(x, d, argc, argv, NEWOBJ_SCROLL | NEWOBJ_SELECT);
    else if (result == 0) result = -1;
    if (d) object_free(d);
    return result;
}

// ---- files and registered dictionaries

long jpatchercontroller_pastefileat(t_jpatchercontroller *x, const char *filename, void *, double px, double py) {
    dopastefileat(x, filename, px, py);
    return 0;
}

t_object *jpatchercontroller_pastefileintoobject(void *, t_object *obj, const char *filename) {
    if (!obj) return nullptr;
    long index = 0;
    std::vector<t_object *> subs;
    // object_subpatcher advances index as a cursor and returns null when there are no more. The
    // file is pasted at (0, 0) into each subpatcher that has a controller.
    while (void *sub = object_subpatcher(obj, &index, nullptr)) {
        subs.push_back(static_cast<t_object *>(sub));
        if (index > 4096) break; // an object that answers forever
    }
    for (t_object *sub : subs)
        if (t_jpatchercontroller *c = jpatcher_getcontroller(sub)) dopastefileat(c, filename, 0, 0);
    return nullptr;
}

// Same guard pattern as pasteat, but for a given dictionary.
long jpatchercontroller_pastedictobjat(t_jpatchercontroller *x, t_dictionary *d, double px, double py) {
    if (!x || !d) return 0;
    OffsetDisabled off(x);
    OffsetPoint at(x->patcher, px, py);
    jpatchercontroller_pastefromdictionary(x, d, NEWOBJ_FRONT | NEWOBJ_SCROLL | NEWOBJ_TOOFFSET | NEWOBJ_SELECT);
    return 0;
}

long jpatchercontroller_pastedictionaryat(t_jpatchercontroller *x, t_symbol *name, void *, double px, double py) {
    if (!x || !name) return -1;
    // The registered dictionary is retained for the paste and released afterwards. An unknown name
    // posts an error and returns -1.
    t_dictionary *d = dictobj_findregistered_retain(name);
    if (!d) {
        error("no dict for %s", name->name);
        return -1;
    }
    jpatchercontroller_pastedictobjat(x, d, px, py);
    dictobj_release(d);
    return 0;
}

// ---- placement

void jpatchercontroller_assignboxposition(t_jpatchercontroller *x, long count, t_atom *boxes, t_symbol *rectattr,
                                          double px, double py) {
    if (!x || !rectattr) return;
    // Only the position changes; width and height are kept. Boxes without that rectangle are
    // skipped.
    for (t_object *box : paste_boxes_of(x, count, boxes)) {
        t_rect r;
        if (!rect_of(box, rectattr, &r)) continue;
        r.x = px;
        r.y = py;
        jbox_set_rect_for_sym(box, rectattr, &r);
    }
}

long jpatchercontroller_movetoavoidcollision(t_jpatchercontroller *x, long count, t_atom *boxes, t_object *view) {
    if (!x || count < 1 || !boxes) return 0;
    t_symbol *which = kivo::ed::rectattr_for_view(view);
    t_rect s{0, 0, 0, 0};
    jpatcher_boxspan(x->patcher, view, count, boxes, &s);
    // The new boxes' span is padded by 3 on every side, so after the move a 3-unit gap is left
    // beside the box they clear.
    s = t_rect{s.x - 3, s.y - 3, s.width + 6, s.height + 6};
    Atoms all;
    if (jpatcher_getboxes(x->patcher, &all.n, &all.av) || all.n < 1) return 0;
    long others = all.n;
    // excludeboxes packs the boxes other than the new ones at the front of all.av, and `others`
    // becomes their count.
    if (t_kivo_err err = jpatcher_excludeboxes(x->patcher, count, boxes, &others, all.av)) return err;
    t_rect q = s;
    double dx = 0;
    std::vector<t_atom> hits;
    // Each pass moves the probe past at least one box, so the passes are
    // bounded by the number of boxes; the count guards against rectangles
    // that never compare (NaN).
    for (long pass = 0; pass <= others; ++pass) {
        // hits is refilled each pass because the intersection query filters it in place and
        // returns the count in nhits.
        hits.assign(all.av, all.av + others);
        long nhits = others;
        jpatcher_rectintersectsboxrect(x->patcher, &q, which, &nhits, hits.data());
        if (nhits < 1) break;
        double right = q.x;
        // The probe jumps to the rightmost right edge among the boxes it touches. Example: a
        // padded s.x of 97 hitting a box that spans 90 to 200 moves the probe to 200, so dx is
        // 103. If the next pass finds no hits, the boxes move right by 103.
        for (long i = 0; i < nhits; ++i) {
            t_rect r;
            if (rect_of(static_cast<t_object *>(atom_getobj(&hits[static_cast<size_t>(i)])), which, &r))
                right = std::max(right, r.x + r.width);
        }
        // Stops when there is no progress, which also catches NaN, since the comparison is then
        // false.
        if (!(right > q.x)) break;
        q.x = right;
        dx = q.x - s.x;
        // A clear spot more than 500 to the right is given up on, and the boxes stay where they
        // are.
        if (dx > 500) {
            dx = 0;
            break;
        }
    }
    if (dx != 0) move_boxes(x, which, count, boxes, dx, 0);
    return 0;
}

void jpatchercontroller_autoconnectnewobjects(t_jpatchercontroller *x) {
    if (!x) return;
    // Works from the selection saved before the paste: exactly one box, or no box and exactly one
    // cord. Any other selection makes no connection.
    const bool onebox = x->saved_selboxes_count == 1;
    const bool onecord = x->saved_selboxes_count == 0 && x->saved_sellines_count == 1;
    if (!onebox && !onecord) return;
    t_object *n = first_new_box(x);
    if (!n) return;
    t_object *view = x->view;
    if (onecord) {
        t_object *cord = kivo::ed::resolve(x, x->saved_sellines);
        if (cord && object_classname(cord) == S("jpatchline")) splice_into_cord(x, cord, n);
        return;
    }
    std::vector<t_object *> selected = paste_boxes_of(x, 1, x->saved_selboxes);
    t_object *sel = selected.empty() ? nullptr : selected[0];
    if (!sel || sel == n) return;
    double gx = 0, gy = 0;
    jpatcher_get_gridsize(x->patcher, &gx, &gy);
    // The gap between the boxes is the grid's height, at most 10.
    const double g = std::min(gy, 10.0);
    t_pt mouse{0, 0};
    if (preferences_getchar("autoconnectusesmouseposition") && mouse_in_canvas(view, &mouse)) {
        connect_by_point(x, view, sel, n, mouse, g);
        return;
    }
    t_symbol *which = kivo::ed::rectattr_for_view(view);
    t_rect nr, sr;
    if (!rect_of(n, which, &nr) || !rect_of(sel, which, &sr)) return;
    // Without the mouse path, positions are kept and only the vertical order decides the
    // direction. A new box above connects its outlet 0 to the selected box's inlet 0; otherwise
    // the selected box's outlet 0 feeds the new box's inlet 0.
    if (nr.y < sr.y) connect(x, n, 0, sel, 0);
    else connect(x, sel, 0, n, 0);
}

long jpatchercontroller_alignconnections_imp(t_jpatchercontroller *x, void *, long count, t_atom *boxes) {
    if (!x || count < 1 || !boxes) return -1;
    std::vector<t_atom> own = paste_object_atoms(paste_boxes_of(x, count, boxes));
    Atoms cords;
    const long result = jpatcher_getfullyconnectedlines(x->patcher, static_cast<long>(own.size()), own.data(),
                                                        &cords.n, &cords.av);
    if (result) return result;
    // The temp marks are pushed and cleared before use, then cleared and popped afterwards, so
    // that any enclosing user of the marks gets its own back.
    jpatcher_box_pushtemp(x->patcher);
    jpatcher_box_cleartemp(x->patcher);
    bool began = false;
    t_symbol *pr = S("patching_rect");
    for (long k = 0; k < cords.n; ++k) {
        auto *cord = static_cast<t_object *>(atom_getobj(cords.av + k));
        t_object *src = jpatchline_get_box1(cord), *dst = jpatchline_get_box2(cord);
        const long o = jpatchline_get_outletnum(cord), i = jpatchline_get_inletnum(cord);
        // Only cords with outlet 0 or inlet 0 are lined up; a cord between two nonzero ports is
        // left as it is.
        if (!src || !dst || (o != 0 && i != 0)) continue;
        t_rect sr, dr;
        if (!rect_of(src, pr, &sr) || !rect_of(dst, pr, &dr)) continue;
        const t_rect out = io_rect(src, o, true), in = io_rect(dst, i, false);
        // co and ci are the horizontal centres of the outlet and the inlet in patcher coordinates.
        const double co = sr.x + out.x + out.width / 2, ci = dr.x + in.x + in.width / 2;
        // The command is begun on the first cord that gets this far, and never during replay.
        if (!began && !replaying(x)) {
            jpatchercontroller_begintransaction_command(x, S("lineupconnections"));
            began = true;
        }
        t_atom a;
        // For a nonzero inlet, the source moves so that its outlet centre sits over the inlet. The
        // destination is marked as anchored, and a source already anchored stays put.
        if (i != 0) {
            if (jpatcher_box_checktemp(x->patcher, src)) continue;
            jpatcher_box_settemp(x->patcher, dst, 1);
            sr.x -= co - ci;
            atom_setobj(&a, src);
            jpatchercontroller_setboxrect(x, 1, &a, pr, &sr);
        } else {
            if (jpatcher_box_checktemp(x->patcher, dst)) continue;
            jpatcher_box_settemp(x->patcher, src, 1);
            // For inlet 0 the destination moves instead: co 120 and ci 105 shift it right by 15.
            // The source is marked as anchored.
            dr.x += co - ci;
            atom_setobj(&a, dst);
            jpatchercontroller_setboxrect(x, 1, &a, pr, &dr);
        }
    }
    jpatcher_box_cleartemp(x->patcher);
    jpatcher_box_poptemp(x->patcher);
    if (began) jpatchercontroller_endtransaction(x);
    return result;
}

void jpatchercontroller_dofixwidth(t_object *box, t_object *view) {
    // Boxes without a bfixwidth method are left alone. With a view, the box is given the view.
    // Without one, it is given the patching rectangle, and the presentation rectangle as well when
    // it is in presentation.
    if (!box || !my_object_getmethod(box, S("bfixwidth"))) return;
    t_atom a;
    if (view) {
        atom_setobj(&a, view);
        object_method_typed(box, S("bfixwidth"), 1, &a, nullptr);
        return;
    }
    atom_setsym(&a, S("patching_rect"));
    object_method_typed(box, S("bfixwidth"), 1, &a, nullptr);
    if (jbox_get_presentation(box)) {
        atom_setsym(&a, S("presentation_rect"));
        object_method_typed(box, S("bfixwidth"), 1, &a, nullptr);
    }
}

long jpatchercontroller_setdefaults(t_jpatchercontroller *x, long count, t_atom *boxes) {
    if (!x || count < 1 || !boxes) return 0;
    return setdefaults_imp(x, count, boxes);
}

// ---- the saved selection

void jpatchercontroller_saveselections(t_jpatchercontroller *x) {
    if (!x) return;
    // The old saved selection is freed first, so that it never leaks. Without a view both saved
    // lists stay empty.
    jpatchercontroller_freesavedselections(x);
    if (!x->view) return;
    auto save = [&](const char *attr, long &count, t_atom *&saved) {
        Atoms sel;
        if (object_attr_getvalueof(x->view, S(attr), &sel.n, &sel.av) || sel.n < 1) return;
        std::vector<t_atom> m;
        for (long i = 0; i < sel.n; ++i) {
            t_atom a;
            // Objects that yield no moniker are dropped; the saved arrays hold only owned
            // monikers.
            if (auto *o = static_cast<t_object *>(atom_getobj(sel.av + i)); o && moniker_atom(x, o, &a))
                m.push_back(a);
        }
        if (m.empty()) return;
        saved = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(m.size() * sizeof(t_atom))));
        // When allocation fails, the monikers are freed and count stays 0. count is set only after
        // the copy.
        if (!saved) {
            free_objects(static_cast<long>(m.size()), m.data());
            return;
        }
        std::copy(m.begin(), m.end(), saved);
        count = static_cast<long>(m.size());
    };
    save("selectedboxes", x->saved_selboxes_count, x->saved_selboxes);
    save("selectedlines", x->saved_sellines_count, x->saved_sellines);
}

void jpatchercontroller_freesavedselections(t_jpatchercontroller *x) {
    if (!x) return;
    auto drop = [](long &count, t_atom *&saved) {
        // Frees the monikers, then the array, and leaves each list null with count 0, so calling
        // this twice does no harm.
        if (saved) {
            free_objects(count, saved);
            sysmem_freeptr(saved);
        }
        saved = nullptr;
        count = 0;
    };
    drop(x->saved_selboxes_count, x->saved_selboxes);
    drop(x->saved_sellines_count, x->saved_sellines);
}

// ---- the patcher's paste of legacy patcher text

long jpatcher_pastefrombinbuf(t_object *patcher, void *binbuf, long) {
    // The format argument is ignored. Text that builds no patcher returns -1 before the target
    // patcher is touched.
    if (!jpatcher_cast(patcher) || !binbuf) return -1;
    t_object *tmp = kivo::ed::patcher_from_binbuf(static_cast<t_binbuf *>(binbuf));
    if (!tmp) return -1;
    // The boxes built in the temporary patcher are pasted into the target, and the temporary
    // patcher is then freed.
    jpatcher_pastefrompatcher(patcher, tmp);
    object_free(tmp);
    return 0;
}

} // extern "C"
