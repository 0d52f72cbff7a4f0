/*
 * The "preset" box: slots of records, each record one message that gives
 * an object back its state (length, object, class name, selector, args).
 *
 * Invariants:
 * - A slot's atoms are either live form (position 1 an object reference)
 *   or, while saveform_pending / legacy_pending is set, the form they were
 *   loaded in; every path that reads records runs the pending conversion
 *   first (recall, save, "loadbang").
 * - An object reference in a slot is used only while preset_object_is_live
 *   says so. That answer comes from a set of the objects the presets have
 *   seen, each watched through the registry until its "free" notification:
 *   a freed object is recognised without reading its memory.
 * - The slot list only grows, and never past PRESET_MAX_SLOT.
 * - "_preset" holds a collecting binbuf only inside a store; stores are
 *   serialised by one process-wide lock, and a nested store puts back the
 *   buffer it found.
 * - busy is set only while a recall sends its records; store, clear and
 *   recall are refused while it is set.
 */
#include "params/preset_box.h"
#include "kernel/classhelp.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kernel/obex_internal.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_script.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

// Set only at the very end of jpreset_initclass, so it also serves as the "already set up" test
// there and as the precondition jpreset_new checks before allocating a box.
t_class *s_preset_class = nullptr;
t_class *s_preobj_class = nullptr;
// Class of the legacy collector; both jpreset_new and vpreset_new compare the object bound to "#X"
// against it before treating that object as a collector.
t_class *s_vpreset_class = nullptr;
t_class *s_watch_class = nullptr;
// The single object attached to every watched object; its notify method is watch_notify. If it
// could not be made, watch records nothing, so no object is ever live and recall skips every
// record.
t_object *s_watcher = nullptr; // never freed

using kivo::classhelp::sym;

// Member names follow the symbols, except that int_ is "int", del is "delete", free_ is "free",
// invalid is "<invalid>", empty is the empty symbol, pound_x/pound_b/pound_p are "#X"/"#B"/"#P".
struct PresetSyms {
    t_symbol *preset, *_preset, *pound_x, *pound_b, *pound_p, *newobj, *invalid, *store, *int_, *del, *realclass,
        *free_, *slot_modified, *usedslotlist, *slotname_get, *attr_modified, *pattrstorage, *number, *data,
        *preset_data, *clear, *empty, *binbuf, *nobox;
};
// Built once, on the first call; jpreset_initclass makes that call up front, so later calls only
// read the table.
const PresetSyms &preset_syms() {
    static const PresetSyms s = {sym("preset"),        sym("_preset"),      sym("#X"),           sym("#B"),
                           sym("#P"),            sym("newobj"),       sym("<invalid>"),    sym("store"),
                           sym("int"),           sym("delete"),       sym("realclass"),    sym("free"),
                           sym("slot_modified"), sym("usedslotlist"), sym("slotname_get"), sym("attr_modified"),
                           sym("pattrstorage"),  sym("number"),       sym("data"),         sym("preset_data"),
                           sym("clear"),         sym(""),             sym("binbuf"),       sym("nobox")};
    return s;
}

// ---- the registry of live objects

struct Live {
    // Guards the set, which watch, watch_notify and preset_object_is_live all read or change.
    std::mutex lock;
    // Holds addresses only and never dereferences them: an entry means the object was attached
    // while alive and has not yet sent "free".
    std::unordered_set<const void *> set;
};
Live &preset_live() {
    static Live *l = new Live; // outlives every object that may notify it
    return *l;
}

// Reached for every notification a watched object sends; only "free" matters. Erasing by address
// means a new object later allocated at the same address is not live until watch records it again.
t_kivo_err watch_notify(t_object *, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg == preset_syms().free_) {
        std::lock_guard<std::mutex> g(preset_live().lock);
        preset_live().set.erase(sender);
    }
    return KIVO_ERR_NONE;
}

// Called only with an object that is alive now (just answered a store, or
// just found in the patcher).
void watch(t_object *o) {
    if (!o || !s_watcher) return;
    {
        std::lock_guard<std::mutex> g(preset_live().lock);
        // An object already in the set is not attached a second time, so each object is attached
        // at most once. The lock is released before the registry calls below.
        if (preset_live().set.count(o)) return;
    }
    t_symbol *ns = nullptr, *name = nullptr;
    // An object the registry does not know is first registered, unnamed, under the "nobox"
    // namespace, so that the attach below has a registry entry to find.
    if (object_findregisteredbyptr(&ns, &name, o) != KIVO_ERR_NONE) object_register(preset_syms().nobox, nullptr, o);
    if (object_attach_byptr(s_watcher, o) != KIVO_ERR_NONE) return; // never seen as live: its records are skipped
    std::lock_guard<std::mutex> g(preset_live().lock);
    // Inserted only after a successful attach, so every address in the set belongs to an object
    // whose "free" notification will reach watch_notify.
    preset_live().set.insert(o);
}

// ---- slots

t_preobj *preobj_make() {
    // Slots can be made only after jpreset_initclass created the class; before that every expandto
    // fails.
    if (!s_preobj_class) return nullptr;
    auto *p = static_cast<t_preobj *>(object_alloc(s_preobj_class));
    if (!p) return nullptr;
    p->stored = 0;
    p->spare = 0;
    t_atom zero;
    atom_setlong(&zero, 0);
    // A new slot holds one atom, a 0, not an empty array; vpreset_append treats a size below 2 as
    // "nothing appended yet" and replaces it.
    p->atoms = atomarray_new(1, &zero);
    return p;
}

void *preobj_new(t_symbol *, long, t_atom *) { return preobj_make(); }

// The slot owns its atom array and frees it here; the slot object itself is freed by slots_free.
void preobj_free(t_preobj *p) {
    if (p->atoms) object_free(p->atoms);
    p->atoms = nullptr;
}

// Grows the list to k slots; false when k is out of range or memory ran out.
bool expandto(t_linklist *list, t_atom_long k) {
    // Slot numbers are 1-based. Example: k = 5 on a list of 3 appends slots 4 and 5; k = 0,
    // negative or above PRESET_MAX_SLOT adds nothing.
    if (!list || k < 1 || k > PRESET_MAX_SLOT) return false;
    while (linklist_getsize(list) < k) {
        t_preobj *p = preobj_make();
        // Slots appended before a failure stay in the list; it is longer but every entry is a
        // complete slot.
        if (!p) return false;
        linklist_append(list, p);
    }
    return true;
}

t_preobj *slot_of(t_linklist *list, t_atom_long k) {
    // Slot k lives at list index k - 1; any k outside 1..size gives null, which every caller
    // checks before use.
    if (!list || k < 1 || k > linklist_getsize(list)) return nullptr;
    return static_cast<t_preobj *>(linklist_getindex(list, k - 1));
}

// All slots, in order (borrowed pointers; the list never shrinks).
std::vector<t_preobj *> all_slots(t_linklist *list) {
    std::vector<t_preobj *> v;
    const t_atom_long n = list ? linklist_getsize(list) : 0;
    if (n <= 0) return v;
    v.resize(static_cast<size_t>(n));
    // The vector is trimmed to the count linklist_makearray reports; a negative count yields an
    // empty vector.
    const t_atom_long got = linklist_makearray(list, reinterpret_cast<void **>(v.data()), n);
    v.resize(static_cast<size_t>(got < 0 ? 0 : got));
    return v;
}

// Empties the records and unmarks the slot but keeps the slot object, so the list never shrinks
// and slot numbers stay stable.
void clear_preobj(t_preobj *p) {
    if (!p) return;
    if (p->atoms) atomarray_clear(p->atoms);
    p->stored = 0;
}

void slots_free(t_linklist *list) {
    if (!list) return;
    // Every slot object is freed here (preobj_free frees its atoms); the list was made with
    // LINKLIST_FLAG_NOFREE, so disposing of it below does not touch them again.
    for (t_preobj *p : all_slots(list)) object_free(p);
    linklist_chuck(list);
}

t_linklist *slots_new() {
    t_linklist *l = linklist_new();
    if (l) linklist_flags(l, LINKLIST_FLAG_NOFREE); // slots_free frees the slots
    return l;
}

// The record length at position i, or 0 when it is not a number.
t_atom_long record_length(const t_atom *a) {
    const long t = atom_gettype(a);
    // Floats count as lengths, truncated by atom_getlong; a symbol or object yields 0, which ends
    // the walk.
    return t == AT_LONG || t == AT_FLOAT ? atom_getlong(a) : 0;
}

// Calls fn(start, length) for each record of the sequence; stops at a
// record shorter than 1 or running past the end.
template <class F>
void walk(long ac, t_atom *av, F fn) {
    // Example: atoms [3, o, c, 2, o2] give a record at 0 of length 3, then one at 3 of length 2,
    // and i = 5 ends the loop.
    for (long i = 0; i < ac;) {
        const t_atom_long len = record_length(av + i);
        // A length claiming more atoms than remain stops the walk, so fn never reads past av + ac;
        // with [3, o, c, 9, x] the walk ends at i = 3.
        if (len < 1 || len > ac - i) return;
        fn(i, static_cast<long>(len));
        i += static_cast<long>(len);
    }
}

void preset_redraw(t_jpreset *x) { jbox_redraw(&x->b); }

t_object *preset_patcher_of(t_jpreset *x) { return x->b.b_patcher; }

// The include outlet counts as connected when it has a first connection; a store then asks only
// those objects.
bool include_connected(t_jpreset *x) { return outlet_get(static_cast<t_outlet *>(x->out_include)) != nullptr; }

// ---- the collecting buffer

std::recursive_mutex &store_lock() {
    // Recursive, so a store started while another is collecting on the same thread can take the
    // lock again; never deleted, like the live set.
    static std::recursive_mutex *m = new std::recursive_mutex;
    return *m;
}

// One collection: a fresh buffer bound to "_preset" for the life of the
// object, the one found there put back after.
class Collect {
  public:
    // Members are initialised in declaration order: the lock is held before "_preset" is read and
    // rebound, and the destructor restores the binding before guard_ releases it.
    Collect() : guard_(store_lock()), buf_(binbuf_new()), saved_(preset_syms()._preset->thing) {
        // While bound, every preset_store call appends to this buffer; if binbuf_new failed, null
        // is bound and preset_store drops everything.
        preset_syms()._preset->thing = reinterpret_cast<t_object *>(buf_);
    }
    ~Collect() {
        // Restored before the buffer is freed, so "_preset" never names a freed buffer; in a
        // nested collection saved_ is the outer collection's buffer.
        preset_syms()._preset->thing = saved_;
        if (buf_) freeobject(reinterpret_cast<t_object *>(buf_));
    }
    Collect(const Collect &) = delete;
    Collect &operator=(const Collect &) = delete;

    // The collected messages as records, appended to the array: each
    // message's length + 1 in front of it.
    void append_to(t_atomarray *arr) {
        if (!buf_ || !arr) return;
        long ac = 0;
        t_atom *av = nullptr;
        // The atoms are a fresh copy of the buffer, released with sysmem_freeptr below.
        if (atom_setbinbuf(&ac, &av, buf_) != KIVO_ERR_NONE || !av) return;
        std::vector<t_atom> out;
        out.reserve(static_cast<size_t>(ac) + 8);
        long start = 0;
        // Turns atoms start..end-1, without the semicolon, into one record. Example: "o c int 5 ;"
        // gives n = 4 and the record [5, o, c, int, 5].
        auto flush = [&](long end) {
            const long n = end - start;
            if (n <= 0) return;
            t_atom len;
            atom_setlong(&len, n + 1);
            out.push_back(len);
            // The first atom of a message is the object preset_store wrote; watching it here is
            // what later lets recall trust that reference.
            if (atom_gettype(av + start) == AT_OBJ) watch(static_cast<t_object *>(atom_getobj(av + start)));
            out.insert(out.end(), av + start, av + end);
        };
        for (long i = 0; i < ac; ++i)
            if (atom_gettype(av + i) == AT_SEMI) {
                flush(i);
                start = i + 1;
            }
        // A final message with no semicolon is still taken; an empty tail (n <= 0) adds nothing.
        flush(ac);
        sysmem_freeptr(av);
        // Appended, not set, because one store may collect from several objects into the same
        // slot.
        if (!out.empty()) atomarray_appendatoms(arr, static_cast<long>(out.size()), out.data());
    }

  private:
    std::lock_guard<std::recursive_mutex> guard_;
    t_binbuf *buf_;
    t_object *saved_;
};

// ---- conversions

// The box an object lives in, or null.
t_object *box_of(t_object *o) {
    if (!o) return nullptr;
    if (jbox_cast(o)) return o;
    t_object *box = nullptr;
    // An object inside a box finds it through its "#B" entry; an object that is itself a box is
    // returned as is.
    if (object_obex_lookup(o, preset_syms().pound_b, &box) == KIVO_ERR_NONE && box) return box;
    return nullptr;
}

void tosaveformat(long ac, t_atom *av) {
    walk(ac, av, [&](long i, long len) {
        if (i == ac - 1) {
            // A record that is nothing but its length: an earlier writer
            // ran past its end.
            cpost("overwrite detected\n");
            // The lone atom is reported and left unchanged.
            return;
        }
        // An object among the arguments cannot be written, and may be gone.
        for (long k = i + 2; k < i + len; ++k)
            if (atom_gettype(av + k) == AT_OBJ) atom_setsym(av + k, preset_syms().invalid);
        // Records with no position 1, or whose position 1 is already a symbol, are left as they
        // are.
        if (len < 2 || atom_gettype(av + i + 1) != AT_OBJ) return;
        auto *o = static_cast<t_object *>(atom_getobj(av + i + 1));
        // Liveness is checked before box_of, so the memory of a freed object is never read.
        t_object *box = preset_object_is_live(o) ? box_of(o) : nullptr;
        t_symbol *id = box ? jbox_get_id(box) : nullptr;
        // The reference becomes its box's id, which fromsaveformat resolves on load; no box, no id
        // or an empty id gives "<invalid>", which loads as a null object.
        atom_setsym(av + i + 1, id && id != preset_syms().empty ? id : preset_syms().invalid);
    });
}

void fromsaveformat(t_jpreset *x, t_atomarray *arr) {
    long ac = 0;
    t_atom *av = nullptr;
    if (!arr || atomarray_getatoms(arr, &ac, &av) != KIVO_ERR_NONE || !av) return;
    t_object *p = preset_patcher_of(x);
    walk(ac, av, [&](long i, long len) {
        // Only records whose position 1 is a symbol are converted; records already holding objects
        // are skipped, so a second run changes nothing.
        if (len < 2 || atom_gettype(av + i + 1) != AT_SYM) return;
        t_symbol *id = atom_getsym(av + i + 1);
        t_object *o = nullptr;
        if (id != preset_syms().invalid && p) {
            // A "newobj" box gives the object inside it, any other box stands for itself, matching
            // how tosaveformat mapped objects to boxes.
            if (t_object *box = jpatcher_getboxfromid(p, id))
                o = object_classname(box) == preset_syms().newobj ? jbox_get_object(box) : box;
        }
        // An id not found, or "<invalid>", leaves a null object, which preset_object_is_live
        // rejects at recall.
        watch(o);
        atom_setobj(av + i + 1, o);
    });
}

bool is_legacy_end(const t_atom *a) {
    // A legacy record may end with a real semicolon or with the symbol ";".
    return atom_gettype(a) == AT_SEMI || (atom_gettype(a) == AT_SYM && atom_getsym(a) == sym(";"));
}

// One legacy slot: (index, three atoms, selector, args..., ";") records
// become (length, object, class name, selector, args...).
void convert_legacy(t_jpreset *x, t_preobj *slot) {
    long ac = 0;
    t_atom *av = nullptr;
    if (!slot->atoms || atomarray_getatoms(slot->atoms, &ac, &av) != KIVO_ERR_NONE || !av) return;
    std::vector<t_atom> out;
    t_object *p = preset_patcher_of(x);
    long start = 0;
    // i runs up to ac inclusive, so the last record is closed even without a final ";".
    for (long i = 0; i <= ac; ++i) {
        if (i < ac && !is_legacy_end(av + i)) continue;
        const long n = i - start;
        // Records of fewer than 4 atoms are dropped. Example: [3, a, b, c, set, 7, ;] has n = 6
        // and becomes [5, obj, cls, set, 7], its length counting itself, object, class, selector
        // and argument.
        if (n >= 4) {
            // The object's index, three atoms that play no part, then the
            // selector and arguments: n - 1 atoms in all.
            t_object *o = p ? jpatcher_getnthobject(p, static_cast<long>(atom_getlong(av + start))) : nullptr;
            if (o && object_classname(o) == preset_syms().newobj) o = jbox_get_object(o); // what the text made
            t_atom a;
            atom_setlong(&a, n - 1);
            out.push_back(a);
            atom_setobj(&a, o);
            out.push_back(a);
            // The class name recorded now is the one recall compares against; for a "newobj" box
            // it is the inner object's class.
            atom_setsym(&a, o ? object_classname(o) : preset_syms().invalid);
            out.push_back(a);
            watch(o);
            out.insert(out.end(), av + start + 4, av + i);
        }
        start = i + 1;
    }
    // When no record qualifies, the slot keeps the atoms it was loaded with.
    if (!out.empty()) atomarray_setatoms(slot->atoms, static_cast<long>(out.size()), out.data());
}

void run_pending(t_jpreset *x) {
    // The two conversions exclude each other, legacy first; each flag is cleared before
    // converting, so a slot list is converted only once.
    if (x->legacy_pending) {
        x->legacy_pending = 0;
        // Only stored slots are converted; unstored ones hold just their initial 0.
        for (t_preobj *p : all_slots(x->slots))
            if (p->stored) convert_legacy(x, p);
    } else if (x->saveform_pending) {
        x->saveform_pending = 0;
        for (t_preobj *p : all_slots(x->slots))
            if (p->stored && p->atoms) fromsaveformat(x, p->atoms);
    }
}

// ---- store, recall, clear

void send_typed_long(t_object *o, t_symbol *s, t_atom_long n, bool with_arg = true) {
    if (!o) return;
    t_atom a;
    atom_setlong(&a, n);
    // With with_arg false the selector is sent with no arguments.
    object_method_typed(o, s, with_arg ? 1 : 0, with_arg ? &a : nullptr, nullptr);
}

// Context carried through jpatcher_iterate; exclude is true when the exclude outlet has any
// connection.
struct IterArg {
    t_jpreset *x;
    t_preobj *slot;
    bool exclude;
};

long store_iterate_cb(void *arg, t_object *box) {
    auto *it = static_cast<IterArg *>(arg);
    // Contributes only from boxes not named "newobj", whose object is not a patcher and has a
    // "preset" method.
    if (!box || object_classname(box) == preset_syms().newobj) return 0;
    t_object *o = jbox_get_object(box);
    if (!o || jpatcher_is_patcher(o)) return 0;
    if (!object_getmethod(o, preset_syms().preset)) return 0;
    // An object connected to the exclude outlet is skipped only when that outlet is connected at
    // all.
    if (it->exclude && outlet_connected(static_cast<t_outlet *>(it->x->out_exclude), o)) return 0;
    // One collection per object: its messages become records and are appended before the next box
    // is visited, and the lock is held for one object at a time.
    Collect c;
    object_method(o, preset_syms().preset);
    c.append_to(it->slot->atoms);
    return 0;
}

} // namespace

extern "C" {

long preset_object_is_live(const void *o) {
    // Null is never live; the lock keeps this check consistent with the erase in watch_notify.
    if (!o) return 0;
    std::lock_guard<std::mutex> g(preset_live().lock);
    return preset_live().set.count(o) ? 1 : 0;
}

void preset_store(const char *fmt, ...) {
    // Outside a store "_preset" holds null or something that is not a buffer, and the call does
    // nothing.
    t_object *buf = preset_syms()._preset->thing;
    if (!buf || !fmt || !object_classname_compare(buf, preset_syms().binbuf)) return;
    va_list ap;
    va_start(ap, fmt);
    binbuf_valistinsert(reinterpret_cast<t_binbuf *>(buf), fmt, ap);
    va_end(ap);
}

void preset_set(t_object *x, t_atom_long value) {
    // Writes the record layout recall expects: the object, its class name, the selector "set" and
    // the value.
    if (x) preset_store("ossl", x, object_classname(x), sym("set"), static_cast<int>(value));
}

void preset_int(t_object *x, t_atom_long value) {
    // Same layout as preset_set with the selector "int", so recall sends "int value" back to x.
    if (x) preset_store("ossl", x, object_classname(x), preset_syms().int_, static_cast<int>(value));
}

} // extern "C"

namespace {

void jpreset_store(t_jpreset *x, t_atom_long k) {
    // The unsigned cast turns every negative k into a huge value, so one test refuses negatives
    // and slots above PRESET_MAX_SLOT; nothing is stored during a recall.
    if (static_cast<t_atom_ulong>(k) > PRESET_MAX_SLOT || x->busy) return;
    // 0 means the current slot; with none yet, slot 1 becomes current.
    if (k == 0) {
        if (!x->current) x->current = 1;
        k = x->current;
    }
    if (!expandto(x->slots, k)) return;
    t_preobj *slot = slot_of(x->slots, k);
    if (!slot || !slot->atoms) return;
    // The old records are dropped first, so a store replaces the slot's contents instead of
    // merging.
    atomarray_clear(slot->atoms);
    // Sources in order: an attached storage object stores under its own numbering; else the
    // objects on the include outlet; else every eligible box in the patcher.
    if (x->storage) {
        // With storage the slot's own atoms stay empty; the slot is only marked stored below.
        send_typed_long(x->storage, preset_syms().store, k);
    } else if (include_connected(x)) {
        Collect c;
        outlet_anything(static_cast<t_outlet *>(x->out_include), preset_syms().preset, 0, nullptr);
        c.append_to(slot->atoms);
    } else if (t_object *p = preset_patcher_of(x)) {
        IterArg arg = {x, slot, outlet_get(static_cast<t_outlet *>(x->out_exclude)) != nullptr};
        jpatcher_iterate(p, store_iterate_cb, &arg, JPATCHER_ITER_BOX, nullptr);
    }
    // Marked stored even when nothing was collected, so such a slot recalls and sends nothing.
    slot->stored = 1;
    preset_redraw(x);
}

// Sends one slot's records; true when the slot was recalled.
bool jpreset_execute(t_jpreset *x, t_atom_long k) {
    // Pending conversions run first, so the records hold object references, not ids or legacy
    // indices, before anything is sent.
    run_pending(x);
    if (k <= 0 || x->busy) return false;
    t_preobj *slot = slot_of(x->slots, k);
    if (!slot || !slot->atoms) return false;
    if (x->storage) {
        send_typed_long(x->storage, preset_syms().int_, k);
    } else {
        // A copy: a recalled object may load new data into this very slot.
        long ac = 0;
        t_atom *av = nullptr;
        if (atomarray_copyatoms(slot->atoms, &ac, &av) == KIVO_ERR_NONE && av) {
            // A slot holding only its initial 0 has no records to send.
            if (ac > 1) {
                // Set for the whole walk: a store, clear or recall triggered by a recalled object
                // is refused until it ends.
                x->busy = 1;
                walk(ac, av, [&](long i, long len) {
                    // A record needs length, object, class and selector, so at least 4 atoms.
                    if (len < 4 || atom_gettype(av + i + 1) != AT_OBJ) return;
                    auto *o = static_cast<t_object *>(atom_getobj(av + i + 1));
                    if (!preset_object_is_live(o)) return;
                    t_symbol *cls = atom_getsym(av + i + 2), *sel = atom_getsym(av + i + 3);
                    // A missing or empty selector leaves nothing to send.
                    if (!sel || sel == preset_syms().empty) return;
                    bool same = cls == object_classname(o);
                    // A class mismatch can still match through the object's "realclass" attribute.
                    if (!same && object_attr_get(o, preset_syms().realclass)) same = object_attr_getsym(o, preset_syms().realclass) == cls;
                    // The arguments are the len - 4 atoms after the selector. Example: [5, o, cls,
                    // set, 7] sends "set 7" to o.
                    if (same) object_method_typed(o, sel, len - 4, av + i + 4, nullptr);
                });
                x->busy = 0;
            }
            sysmem_freeptr(av);
        }
    }
    // The recalled slot becomes current even when the storage object did the recall.
    x->current = k;
    preset_redraw(x);
    return true;
}

bool slot_stored(t_jpreset *x, t_atom_long k) {
    t_preobj *p = slot_of(x->slots, k);
    return p && p->stored;
}

void jpreset_doclear(t_jpreset *x, t_atom_long k) {
    if (x->storage) {
        // -1 sends "delete" with no argument to the storage object; any other k sends "delete k".
        if (k == -1) object_method_typed(x->storage, preset_syms().del, 0, nullptr, nullptr);
        else send_typed_long(x->storage, preset_syms().del, k);
    }
    if (!x->storage) {
        if (k == -1)
            for (t_preobj *p : all_slots(x->slots)) clear_preobj(p);
        else
            clear_preobj(slot_of(x->slots, k));
    }
    preset_redraw(x);
}

void jpreset_clear(t_jpreset *x, t_atom_long k) {
    // -1 means all slots; anything below -1 or above PRESET_MAX_SLOT is refused, as is any clear
    // during a recall.
    if (k < -1 || k > PRESET_MAX_SLOT || x->busy) return;
    if (k == 0) {
        if (!x->current) x->current = 1;
        k = x->current;
    }
    jpreset_doclear(x, k);
    // Clearing the current slot, or all slots, leaves no current slot.
    if (k == x->current || k == -1) {
        x->current = 0;
        preset_redraw(x);
    }
}

// ---- messages

void jpreset_int(t_jpreset *x, t_atom_long n) {
    // Only stored slots are recalled, and only then does the recalled outlet report the number.
    if (!slot_stored(x, n)) return;
    jpreset_execute(x, n);
    outlet_int(static_cast<t_outlet *>(x->out_recalled), n);
}

void jpreset_float(t_jpreset *x, double f) {
    // Non-finite or very large values are ignored; others truncate toward zero: 3.9 recalls slot
    // 3, and -0.5 gives 0, which is never stored.
    if (!std::isfinite(f) || std::fabs(f) > 1e15) return;
    jpreset_int(x, static_cast<t_atom_long>(std::trunc(f)));
}

void jpreset_bang(t_jpreset *x) {
    // Recalls the current slot without reporting on the recalled outlet; no current slot, nothing
    // happens.
    if (x->current) jpreset_execute(x, x->current);
}

// list and anything messages act as bang.
void jpreset_list(t_jpreset *x, t_symbol *, long, t_atom *) { jpreset_bang(x); }
void jpreset_anything(t_jpreset *x, t_symbol *, long, t_atom *) { jpreset_bang(x); }

void jpreset_storemsg(t_jpreset *x, t_atom_long k) { jpreset_store(x, k); }
void jpreset_clearmsg(t_jpreset *x, t_atom_long k) { jpreset_clear(x, k); }
void jpreset_clearall(t_jpreset *x) { jpreset_clear(x, -1); }

// "read" and "write": [number] [file name], or [file name].
void file_args(long ac, t_atom *av, t_atom_long def, t_atom_long *n, t_symbol **name) {
    *n = def;
    *name = preset_syms().empty;
    // Without arguments the number is def and the name is empty.
    if (ac < 1 || !av) return;
    // Example: "read 3 foo" gives n = 3 and name foo; "write bar" gives def and name bar.
    if (atom_gettype(av) == AT_LONG || atom_gettype(av) == AT_FLOAT) {
        *n = atom_getlong(av);
        if (ac > 1 && atom_gettype(av + 1) == AT_SYM) *name = atom_getsym(av + 1);
    } else if (atom_gettype(av) == AT_SYM) {
        *name = atom_getsym(av);
    }
}

void file_message(t_jpreset *x, t_symbol *s, long ac, t_atom *av, t_atom_long def, t_deferfn fn) {
    // With storage the whole message goes to the storage object unchanged.
    if (x->storage) {
        object_method_typed(x->storage, s, ac, av, nullptr);
        return;
    }
    t_atom_long n = 0;
    t_symbol *name = nullptr;
    file_args(ac, av, def, &n, &name);
    t_atom a;
    atom_setlong(&a, n);
    // The file work runs later through defer, with the name as selector and the number as its
    // single argument.
    defer(x, fn, name, 1, &a);
}

void jpreset_read(t_jpreset *x, t_symbol *s, long ac, t_atom *av) {
    // read defaults the number to -1, write to 0.
    file_message(x, s, ac, av, -1, reinterpret_cast<t_deferfn>(jpreset_doread));
}

void jpreset_write(t_jpreset *x, t_symbol *s, long ac, t_atom *av) {
    file_message(x, s, ac, av, 0, reinterpret_cast<t_deferfn>(jpreset_dowrite));
}

// A missing argument becomes the empty symbol.
void jpreset_name(t_jpreset *x, t_symbol *s) { x->filetype = s ? s : preset_syms().empty; }

// ---- storage attachment

void storage_detach(t_jpreset *x) {
    // Storage is forgotten before the clear below, so jpreset_clear empties the local slots and
    // resets the current slot instead of sending "delete".
    if (x->storage_box) object_detach_byptr(x, x->storage_box);
    x->storage_box = nullptr;
    x->storage = nullptr;
    x->storage_name = preset_syms().empty;
    jpreset_clear(x, -1);
}

void storage_attach(t_jpreset *x, t_symbol *name) {
    t_object *p = preset_patcher_of(x);
    // The name is resolved as a box of this patcher; nothing found leaves the preset detached.
    t_object *box = p ? jpatcher_resolvebox(p, name, nullptr) : nullptr;
    if (!box) return;
    t_object *o = jbox_get_object(box);
    if (!o) return;
    // The attach routes the storage box's notifications, "slot_modified" and "free", to
    // jpreset_notify.
    object_attach_byptr(x, box);
    x->storage_box = box;
    x->storage_name = name;
    x->storage = o;
    long count = 0;
    t_atom *used = nullptr;
    using t_used = t_kivo_err (*)(t_object *, long *, t_atom **);
    method m = object_getmethod(o, preset_syms().usedslotlist);
    // A missing "usedslotlist" method or an error counts as no used slots, so none are marked.
    if (!m || kivo::obex::from_method<t_used>(m)(o, &count, &used) != KIVO_ERR_NONE) count = 0;
    for (long i = 0; i < count && used; ++i) {
        const t_atom_long k = atom_getlong(used + i);
        // Each used number within 1..PRESET_MAX_SLOT marks that slot stored; its atoms stay empty,
        // since the storage object holds the data.
        if (k < 1) continue;
        if (k > PRESET_MAX_SLOT) {
            object_error(&x->b.b_ob, "slot %lld out of range (1 to %d): ignored", static_cast<long long>(k),
                         PRESET_MAX_SLOT);
            continue;
        }
        if (expandto(x->slots, k)) slot_of(x->slots, k)->stored = 1;
    }
    // The used-slot array is released here with sysmem_freeptr.
    if (used) sysmem_freeptr(used);
    preset_redraw(x);
}

void jpreset_pattrstorage_psto(t_jpreset *x, t_symbol *, short argc, t_atom *argv) {
    // Only a first argument that is a symbol names a storage object; anything else counts as
    // empty.
    t_symbol *name = argc > 0 && argv && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : preset_syms().empty;
    // An empty name detaches; a name given while the box has no patcher changes nothing. Either
    // way the attribute change is announced.
    if (name == preset_syms().empty) {
        storage_detach(x);
    } else if (preset_patcher_of(x)) {
        storage_detach(x);
        storage_attach(x, name);
    }
    object_notify(x, preset_syms().attr_modified, object_attr_get(&x->b.b_ob, preset_syms().pattrstorage));
}

t_kivo_err pattrstorage_set(t_jpreset *x, t_object *, long ac, t_atom *av) {
    // Runs later at low priority, passing at most the first atom. Example: "pattrstorage foo"
    // reaches jpreset_pattrstorage_psto with argc 1 and argv pointing at foo.
    defer_low(x, reinterpret_cast<t_deferfn>(jpreset_pattrstorage_psto), nullptr, static_cast<short>(ac > 0 ? 1 : 0),
              av);
    return KIVO_ERR_NONE;
}

t_kivo_err pattrstorage_get(t_jpreset *x, t_object *, long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    // A caller's array is reused; with none, one atom is allocated. The result is always exactly
    // one symbol.
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setsym(*av, x->storage_name ? x->storage_name : preset_syms().empty);
    return KIVO_ERR_NONE;
}

t_kivo_err jpreset_notify(t_jpreset *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    // Notifications the box sends itself go to the default box handling.
    if (sender == x) return jbox_notify(&x->b.b_ob, s, msg, sender, data);
    if (sender && sender == x->storage_box) {
        // The storage object changed its slots; detaching and attaching again rebuilds the stored
        // marks from its "usedslotlist".
        if (msg == preset_syms().slot_modified) {
            // Kept before detaching, since storage_detach empties storage_name.
            t_symbol *name = x->storage_name;
            storage_detach(x);
            storage_attach(x, name);
        } else if (msg == preset_syms().free_) {
            // The storage box is going: forget it, with no call into it.
            x->storage_box = nullptr;
            x->storage = nullptr;
            x->storage_name = preset_syms().empty;
            // Only local marks are cleared, and directly, because jpreset_clear would send
            // "delete" to the storage being freed.
            for (t_preobj *p : all_slots(x->slots)) clear_preobj(p);
            x->current = 0;
        }
    }
    return KIVO_ERR_NONE;
}

// ---- attributes

t_kivo_err presetdata_set(t_jpreset *x, t_object *, long ac, t_atom *av) {
    if (ac > 0 && av) {
        // Slots loaded from a saved patch keep box ids until run_pending resolves them.
        jpreset_loaddata(x, ac, av);
        preset_redraw(x);
    }
    return KIVO_ERR_NONE;
}

t_kivo_err bubblesize_set(t_jpreset *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    const t_atom_long v = atom_getlong(av);
    // Clamped to 2..100000: setting 1 gives 2, setting 500000 gives 100000.
    x->bubblesize = static_cast<int32_t>(v < 2 ? 2 : v > 100000 ? 100000 : v);
    preset_redraw(x);
    return KIVO_ERR_NONE;
}

t_kivo_err obsolete_get(t_object *, t_object *, long *ac, t_atom **) {
    // These attributes read as empty and ignore writes, so patches that set them still load.
    if (ac) *ac = 0;
    return KIVO_ERR_NONE;
}
t_kivo_err obsolete_set(t_object *, t_object *, long, t_atom *) { return KIVO_ERR_NONE; }

t_kivo_err color_set(t_jpreset *x, t_object *attr, long ac, t_atom *av) {
    // Redraws even when setting the colour failed; the setter's error is still returned.
    t_kivo_err e = jgraphics_attr_setrgba(&x->b.b_ob, attr, ac, av);
    preset_redraw(x);
    return e;
}

// ---- mouse

t_rect box_rect(t_jpreset *x, t_object *view) {
    t_rect r = {0, 0, 0, 0};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    return r;
}

void mousedown_impl(t_jpreset *x, t_object *view, t_pt pt, long modifiers) {
    const t_rect r = box_rect(x, view);
    // The slot under the pointer, from the same grid the box is drawn with.
    const long slot = jpreset_pt2index(x, r.width, r.height, pt.x, pt.y);
    x->pending_store = 0;
    x->pressed = 0;
    x->modifiers = modifiers;
    // Modifier bits as named here: 2 is taken as shift, 8 as option.
    const bool shift = modifiers & 2, option = modifiers & 8;
    // Shift and option together clear the slot under the pointer.
    if (shift && option) {
        jpreset_clear(x, slot);
    } else if (shift) {
        // Shift alone marks the slot for a store that happens on mouse up.
        x->pressed = slot;
        x->pending_store = 1;
        preset_redraw(x);
    } else if (slot_stored(x, slot)) {
        jpreset_execute(x, slot);
        outlet_int(static_cast<t_outlet *>(x->out_recalled), slot);
        x->pressed = slot;
    }
}

void mouseup_impl(t_jpreset *x, t_object *, t_pt, long) {
    x->modifiers = 0;
    // The store goes to the slot pressed on mouse down, wherever the pointer is on release.
    if (x->pending_store && x->pressed) {
        const t_atom_long k = x->pressed;
        jpreset_store(x, k);
        outlet_int(static_cast<t_outlet *>(x->out_stored), k);
        x->pending_store = 0;
    }
    if (x->pressed) {
        x->pressed = 0;
        preset_redraw(x);
    }
}

void mousemove_impl(t_jpreset *x, t_object *view, t_pt pt, long modifiers) {
    const t_rect r = box_rect(x, view);
    const long slot = jpreset_pt2index(x, r.width, r.height, pt.x, pt.y);
    // Redraws only when the hovered slot or the modifiers changed.
    if (slot == x->hovered && modifiers == x->modifiers) return;
    x->hovered = slot;
    x->modifiers = modifiers;
    preset_redraw(x);
}

void mouseleave_impl(t_jpreset *x, t_object *, t_pt, long) {
    x->modifiers = 0;
    if (x->hovered) {
        x->hovered = 0;
        preset_redraw(x);
    }
}

// The view reads a result from each mouse handler: 0, nothing special.
long jpreset_mousedown(t_jpreset *x, t_object *view, t_pt pt, long modifiers) {
    mousedown_impl(x, view, pt, modifiers);
    return 0;
}
long jpreset_mouseup(t_jpreset *x, t_object *view, t_pt pt, long modifiers) {
    mouseup_impl(x, view, pt, modifiers);
    return 0;
}
long jpreset_mousemove(t_jpreset *x, t_object *view, t_pt pt, long modifiers) {
    mousemove_impl(x, view, pt, modifiers);
    return 0;
}
long jpreset_mouseleave(t_jpreset *x, t_object *view, t_pt pt, long modifiers) {
    mouseleave_impl(x, view, pt, modifiers);
    return 0;
}

// ---- assistance, legacy arguments

void jpreset_assist(t_jpreset *, void *, long io, long index, char *s) {
    if (!s) return;
    // io 1 gets the single description; otherwise indices 0 to 3 name the include, recalled,
    // exclude and stored outlets, and any other index leaves s untouched.
    if (io == 1) {
        snprintf_zero(s, 256, "Store or Recall Presets");
        return;
    }
    switch (index) {
    case 0: sprintf_tr(s, 256, "Connect to Objects to Include in a Preset"); break;
    case 1: sprintf_tr(s, 256, "Preset Number When Recalled"); break;
    case 2: sprintf_tr(s, 256, "Connect to Objects to Exclude From a Preset"); break;
    case 3: sprintf_tr(s, 256, "Preset Number When Stored"); break;
    default: break;
    }
}

void jpreset_stdargs(t_dictionary *d, t_symbol *, long argc, t_atom *argv) {
    if (!d) return;
    if (argc > 0 && argv) {
        // Arguments given replace the saved rectangle.
        dictionary_deleteentry(d, sym("patching_rect"));
        dictionary_appendatoms(d, sym("patching_rect"), argc, argv);
    }
    // Appearance values written into the dictionary before it is processed.
    dictionary_appendlong(d, sym("bubblesize"), 8);
    dictionary_appendlong(d, sym("margin"), 4);
    dictionary_appendlong(d, sym("spacing"), 2);
}

// ---- life

void *jpreset_new(t_symbol *, long argc, t_atom *argv) {
    // A box needs its dictionary; without one no object is made.
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d || !s_preset_class) return nullptr;
    auto *x = static_cast<t_jpreset *>(object_alloc(s_preset_class));
    if (!x) return nullptr;
    x->slots = nullptr;
    // Set before jbox_new, so if it fails, object_free reaches jpreset_free with nothing to detach
    // and no slots.
    x->storage = x->storage_box = nullptr;
    x->storage_name = preset_syms().empty;
    if (jbox_new(&x->b, 0x1004f, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->out_stored = intout(x);
    x->out_exclude = outlet_new(x, "preset");
    x->out_recalled = intout(x);
    x->out_include = outlet_new(x, "preset");
    x->filetype = preset_syms().empty;
    x->write_only = 0;
    x->legacy_pending = x->saveform_pending = 0;
    // A collector left by legacy loading is taken over: its slots move here, it is freed with null
    // slots so vpreset_free frees none, and legacy conversion is flagged.
    t_object *collector = preset_syms().pound_x->thing;
    if (collector && s_vpreset_class && object_class(collector) == s_vpreset_class) {
        auto *v = reinterpret_cast<t_vpreset *>(collector);
        x->slots = v->slots;
        v->slots = nullptr;
        // Unbound before the free, so no later box takes the same collector.
        preset_syms().pound_x->thing = nullptr;
        object_free(v);
        x->legacy_pending = 1;
    }
    // The slot list exists before the attributes are processed, since preset_data may load slots.
    if (!x->slots) x->slots = slots_new();
    x->spacing = 4;
    x->margin = 4;
    x->bubblesize = 8;
    x->embed = 1;
    // Defaults first, then the dictionary, so saved values override the ones set above.
    jbox_processlegacydefaults(&x->b, d, 0);
    attr_dictionary_process(x, d);
    x->hovered = x->pressed = x->current = 0;
    x->busy = x->pending_store = 0;
    x->modifiers = 0;
    jbox_ready(&x->b);
    return x;
}

void jpreset_free(t_jpreset *x) {
    // The storage box is detached before the slots are freed, so its notifications stop reaching
    // this box.
    if (x->storage_box) object_detach_byptr(x, x->storage_box);
    x->storage_box = nullptr;
    x->storage = nullptr;
    slots_free(x->slots);
    x->slots = nullptr;
    if (x->b.b_patcher) jbox_free(&x->b);
}

// ---- the legacy collector

void vpreset_free(t_vpreset *v) {
    // Unbinds "#X" only when it still names this collector, leaving a newer one in place.
    if (preset_syms().pound_x->thing == &v->ob) preset_syms().pound_x->thing = nullptr;
    slots_free(v->slots);
    v->slots = nullptr;
}

void vpreset_append(t_vpreset *v, t_symbol *, long argc, t_atom *argv) {
    // Needs a slot number and a second value before any record atoms.
    if (argc < 2 || !argv || !v->slots) return;
    const t_atom_long k = atom_getlong(argv);
    if (k < 1) return;
    if (k > PRESET_MAX_SLOT) {
        object_error(&v->ob, "slot %lld out of range (1 to %d): ignored", static_cast<long long>(k), PRESET_MAX_SLOT);
        return;
    }
    if (!expandto(v->slots, k)) return;
    t_preobj *p = slot_of(v->slots, k);
    p->stored = 1;
    // The second argument is kept in spare, narrowed to a char.
    p->spare = static_cast<char>(atom_getlong(argv + 1));
    // The first append replaces the initial 0; later appends add to what is there.
    if (atomarray_getsize(p->atoms) < 2) atomarray_setatoms(p->atoms, argc - 2, argv + 2);
    else atomarray_appendatoms(p->atoms, argc - 2, argv + 2);
}

void *vpreset_new_msg(t_atom_long n) { return vpreset_new(n); }

// ---- class set-up helpers

void aa(t_class *c, const char *attr, const char *name, const char *type, const char *value) {
    // Parses value as text into the named attribute's attribute of the given type.
    class_attr_addattr_parse(c, attr, name, sym(type), 0, value);
}

void legacydefault(t_class *c, const char *attr, const char *value) {
    aa(c, attr, "legacydefault", "float64", value);
    // The class's legacy-defaults table is made on first use and kept in its extras; each entry
    // maps an attribute's name to itself.
    auto *table = static_cast<t_hashtab *>(class_extra_lookup(c, sym("legacydefaults")));
    if (!table) {
        table = hashtab_new(0);
        if (!table) return;
        hashtab_flags(table, 2);
        class_extra_store(c, sym("legacydefaults"), table);
    }
    hashtab_storesym(table, sym(attr), sym(attr));
}

void add_color(t_class *c, const char *name, size_t offset, const char *label, const char *def, const char *map,
               const char *preview, bool basic, const char *style) {
    // Four float64 values, set through color_set so every change redraws the box.
    t_object *a = attr_offset_array_new(name, sym("float64"), 4, 0, nullptr, as_method(color_set), 0,
                                        static_cast<long>(offset));
    if (!a) return;
    // An attribute the class refused is freed here and gets no further attributes.
    if (class_addattr(c, a) != KIVO_ERR_NONE) {
        object_free(a);
        return;
    }
    char quoted[128];
    // Quoted so a label of several words parses as one symbol; labels longer than the buffer are
    // cut.
    std::snprintf(quoted, sizeof quoted, "\"%s\"", label);
    aa(c, name, "label", "symbol", quoted);
    aa(c, name, "category", "symbol", "Color");
    aa(c, name, "save", "long", "1");
    aa(c, name, "paint", "long", "1");
    aa(c, name, "styleattr", "long", "1");
    if (map) aa(c, name, "stylemap", "symbol", map);
    if (style) aa(c, name, "style", "symbol", style);
    aa(c, name, "preview", "symbol", preview);
    if (basic) aa(c, name, "basic", "long", "1");
    aa(c, name, "default", "float64", def);
    legacydefault(c, name, def);
}

} // namespace

extern "C" {

void *vpreset_new(t_atom_long) {
    // No collector can exist before jpreset_initclass made its class.
    if (!s_vpreset_class) return nullptr;
    auto *v = static_cast<t_vpreset *>(object_alloc(s_vpreset_class));
    if (!v) return nullptr;
    v->slots = slots_new();
    // A collector nobody took is dropped: the newest one wins.
    if (t_object *old = preset_syms().pound_x->thing; old && object_class(old) == s_vpreset_class) object_free(old);
    preset_syms().pound_x->thing = &v->ob;
    return v;
}

void jpreset_grid(const t_jpreset *x, double w, double h, long *columns, long *rows) {
    // Pitch of one slot. Example: bubblesize 8, spacing 4, margin 4, width 100 gives trunc(96 /
    // 12) = 8 columns; height 40 gives 3 rows.
    const double p = static_cast<double>(x->bubblesize) + x->spacing;
    double c = std::trunc((w - x->margin) / p), r = std::trunc((h - x->margin) / p);
    // Non-finite or sub-1 counts become 1, and the caps below keep the counts within long range.
    if (!std::isfinite(c) || c < 1) c = 1;
    if (!std::isfinite(r) || r < 1) r = 1;
    if (c > 1e6) c = 1e6;
    if (r > 1e6) r = 1e6;
    if (columns) *columns = static_cast<long>(c);
    if (rows) *rows = static_cast<long>(r);
}

long jpreset_pt2index(const t_jpreset *x, double w, double h, double px, double py) {
    long C = 1, R = 1;
    jpreset_grid(x, w, h, &C, &R);
    const double p = static_cast<double>(x->bubblesize) + x->spacing;
    const double fx = (px - x->margin) / p, fy = (py - x->margin) / p;
    long column = 1, row = 0;
    // Points left of the margin fall in column 1; columns past the last are clamped to it, rows
    // likewise to the last row.
    if (fx > 0) column = static_cast<long>(std::trunc(fx < C - 1 ? fx : C - 1)) + 1;
    if (fy > 0) row = static_cast<long>(std::trunc(fy < R - 1 ? fy : R - 1));
    // Example with 8 columns, pitch 12, margin 4: point (30, 20) gives fx 2.17 and column 3, fy
    // 1.33 and row 1, so slot 1 * 8 + 3 = 11.
    return row * C + column;
}

long jpreset_getstate(const t_jpreset *x, long slot) {
    const bool stored = slot_stored(const_cast<t_jpreset *>(x), slot);
    // Codes in order of precedence: 0 pressed, 1 current, 2 stored, 3 otherwise; an unstored slot
    // pressed for a pending store also gives 0.
    if (stored && slot == x->pressed) return 0;
    if (stored && slot == x->current) return 1;
    if (stored) return 2;
    if (x->pending_store && slot == x->pressed) return 0;
    return 3;
}

t_atomarray *jpreset_slot_atoms(t_jpreset *x, long slot) {
    t_preobj *p = x ? slot_of(x->slots, slot) : nullptr;
    // Only a stored slot gives its atoms; the array still belongs to the slot.
    return p && p->stored ? p->atoms : nullptr;
}

// Each dictionary atom with a slot "number" and non-empty "data" fills one slot; the count of
// slots filled is returned.
long jpreset_loaddata(t_jpreset *x, long ac, t_atom *av) {
    long taken = 0;
    for (long i = 0; i < ac && av; ++i) {
        if (atom_gettype(av + i) != AT_OBJ) continue;
        auto *d = static_cast<t_object *>(atom_getobj(av + i));
        if (!d || !object_classname_compare(d, sym("dictionary"))) continue;
        auto *dict = reinterpret_cast<t_dictionary *>(d);
        t_atom_long k = 0;
        if (dictionary_getlong(dict, preset_syms().number, &k) != KIVO_ERR_NONE || k < 1) continue;
        if (k > PRESET_MAX_SLOT) {
            object_error(&x->b.b_ob, "slot %lld out of range (1 to %d): ignored", static_cast<long long>(k),
                         PRESET_MAX_SLOT);
            continue;
        }
        long dc = 0;
        t_atom *dv = nullptr;
        if (dictionary_getatoms(dict, preset_syms().data, &dc, &dv) != KIVO_ERR_NONE || dc < 1 || !dv) continue;
        if (!expandto(x->slots, k)) continue;
        // Objects in saved data belong to the dictionary, which goes away:
        // none may stay in a slot, where it would be taken for a reference.
        std::vector<t_atom> data(dv, dv + dc);
        for (t_atom &a : data)
            if (atom_gettype(&a) == AT_OBJ) atom_setsym(&a, preset_syms().invalid);
        t_preobj *p = slot_of(x->slots, k);
        atomarray_setatoms(p->atoms, dc, data.data());
        p->stored = 1;
        // Ids in the data are resolved later by run_pending, at the next recall, save or
        // "loadbang".
        x->saveform_pending = 1;
        ++taken;
    }
    return taken;
}

void jpreset_jsave(t_jpreset *x, t_dictionary *d) {
    if (!x || !d) return;
    // Pending conversions run first, so tosaveformat sees object references.
    run_pending(x);
    // With storage only its name is saved; the storage object keeps the data.
    if (x->storage) {
        dictionary_appendsym(d, preset_syms().pattrstorage, x->storage_name);
        return;
    }
    std::vector<t_atom> entries;
    t_atom_long k = 0;
    for (t_preobj *p : all_slots(x->slots)) {
        ++k;
        // A non-zero write_only limits the save to that one slot.
        if (!p->stored || !p->atoms || (x->write_only && k != x->write_only)) continue;
        long ac = 0;
        t_atom *av = nullptr;
        // A copy, because tosaveformat rewrites the atoms and the slot must keep its live
        // references.
        if (atomarray_copyatoms(p->atoms, &ac, &av) != KIVO_ERR_NONE || !av) continue;
        if (ac > 0) {
            tosaveformat(ac, av);
            if (t_dictionary *e = dictionary_new()) {
                dictionary_appendlong(e, preset_syms().number, k);
                dictionary_appendatoms_flags(e, preset_syms().data, ac, av, 1);
                t_atom a;
                atom_setobj(&a, e);
                entries.push_back(a);
            }
        }
        sysmem_freeptr(av);
    }
    // With no stored slots no "preset_data" key is written.
    if (!entries.empty())
        dictionary_appendatoms(d, preset_syms().preset_data, static_cast<long>(entries.size()), entries.data());
}

void jpreset_loadbang(t_jpreset *x) {
    if (x) run_pending(x);
}

void jpreset_initclass(void) {
    // A second call does nothing once the preset class exists.
    if (s_preset_class) return;
    (void)preset_syms();
    // The watcher is made before any box, so watch can record objects from the first store on.
    s_watch_class = class_new("preset_watch", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
    if (s_watch_class) {
        class_addmethod(s_watch_class, as_method(watch_notify), "notify", AT_CANT, 0);
        s_watcher = static_cast<t_object *>(object_alloc(s_watch_class));
    }
    s_preobj_class = class_new("preobj", as_method(preobj_new), as_method(preobj_free), sizeof(t_preobj), nullptr,
                               AT_GIMME, 0);
    s_vpreset_class = class_new("vpreset", as_method(vpreset_new_msg), as_method(vpreset_free), sizeof(t_vpreset),
                                nullptr, AT_LONG, 0);
    if (s_vpreset_class) class_addmethod(s_vpreset_class, as_method(vpreset_append), "append", AT_GIMME, 0);

    t_class *c = class_new("preset", as_method(jpreset_new), as_method(jpreset_free), sizeof(t_jpreset), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    // With this flag jpreset_new receives the box's dictionary, which object_dictionaryarg reads.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x40000);
    aa(c, "patching_rect", "default", "float64", "0. 0. 100. 40.");

    class_addmethod(c, as_method(jpreset_bang), "bang", 0);
    class_addmethod(c, as_method(jpreset_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(jpreset_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(jpreset_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(jpreset_anything), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(jpreset_storemsg), "store", AT_LONG, 0);
    class_addmethod(c, as_method(jpreset_clearmsg), "clear", AT_LONG, 0);
    class_addmethod(c, as_method(jpreset_clearall), "clearall", 0);
    class_addmethod(c, as_method(jpreset_read), "read", AT_GIMME, 0);
    class_addmethod(c, as_method(jpreset_write), "write", AT_GIMME, 0);
    // AT_DEFSYM: a missing argument arrives as the empty symbol.
    class_addmethod(c, as_method(jpreset_name), "name", AT_DEFSYM, 0);
    class_addmethod(c, as_method(jpreset_loadbang), "loadbang", AT_CANT, 0);
    class_addmethod(c, as_method(jpreset_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(jpreset_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(jpreset_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(jpreset_mousemove), "mousemove", AT_CANT, 0);
    class_addmethod(c, as_method(jpreset_mouseleave), "mouseleave", AT_CANT, 0);
    class_addmethod(c, as_method(jpreset_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(jpreset_jsave), "jsave", AT_CANT, 0);
    class_addmethod(c, as_method(jpreset_assist), "assist", AT_CANT, 0);
    class_addmethod(c, as_method(jpreset_stdargs), "stdargs", AT_CANT, 0);

    if (t_object *a = attr_offset_new("embed", sym("char"), 0, nullptr, nullptr, offsetof(t_jpreset, embed));
        a && class_addattr(c, a) == KIVO_ERR_NONE) {
        aa(c, "embed", "label", "symbol", "\"Save Preset in Patcher\"");
        aa(c, "embed", "category", "symbol", "Behavior");
        aa(c, "embed", "style", "symbol", "onoff");
        aa(c, "embed", "save", "long", "1");
        aa(c, "embed", "basic", "long", "1");
        aa(c, "embed", "default", "long", "1");
    }
    if (t_object *a = attr_offset_new("bubblesize", sym("long"), 0, nullptr, as_method(bubblesize_set),
                                      offsetof(t_jpreset, bubblesize));
        a && class_addattr(c, a) == KIVO_ERR_NONE) {
        aa(c, "bubblesize", "label", "symbol", "\"Slot Size\"");
        aa(c, "bubblesize", "category", "symbol", "Appearance");
        aa(c, "bubblesize", "save", "long", "1");
        aa(c, "bubblesize", "paint", "long", "1");
        aa(c, "bubblesize", "default", "long", "8");
    }
    add_color(c, "bgcolor", offsetof(t_jpreset, bgcolor), "Background Color", ".94 .94 .94 1.", nullptr, "rect_fill",
              true, "rgba");
    add_color(c, "textcolor", offsetof(t_jpreset, textcolor), "Text Color", ".5 .5 .5 1.", nullptr, "text_number",
              false, "rgba");
    add_color(c, "stored1", offsetof(t_jpreset, stored1), "Stored Color", ".412 .412 .412 1.", "accentcolor",
              "rect_fill", false, nullptr);
    add_color(c, "active1", offsetof(t_jpreset, active1), "Active Color", ".79 .83 1. 1.", "color", "rect_fill", false,
              nullptr);
    add_color(c, "emptycolor", offsetof(t_jpreset, emptycolor), "Empty Color", ".83 .83 .83 1.", "elementcolor",
              "rect_fill", false, nullptr);
    if (t_object *a = attribute_new("pattrstorage", sym("symbol"), 0, as_method(pattrstorage_get),
                                    as_method(pattrstorage_set));
        a && class_addattr(c, a) == KIVO_ERR_NONE) {
        aa(c, "pattrstorage", "label", "symbol", "Pattrstorage");
        aa(c, "pattrstorage", "save", "long", "0");
    }
    // Set only from a saved dictionary and never read back through the attribute; jpreset_jsave
    // writes the key itself.
    if (t_object *a = attribute_new("preset_data", sym("atom"), ATTR_FLAG_NOUSERSET | ATTR_FLAG_NOGET, nullptr,
                                    as_method(presetdata_set));
        a && class_addattr(c, a) == KIVO_ERR_NONE) {
        aa(c, "preset_data", "invisible", "long", "1");
    }
    // Names jbox_initclass already defined keep their attributes; the rest get hidden placeholders
    // that read empty and drop values.
    for (const char *name : {"active2", "bordercolor", "circlecolor", "clicked1", "clicked2", "margin", "showtrack",
                             "spacing", "stored2"}) {
        if (class_attr_get(c, sym(name))) continue;
        if (t_object *a = attribute_new(name, sym("atom"), 0, as_method(obsolete_get), as_method(obsolete_set));
            a && class_addattr(c, a) == KIVO_ERR_NONE) {
            aa(c, name, "invisible", "long", "1");
            aa(c, name, "save", "long", "0");
        }
    }
    for (const char *s : {"fontname", "fontsize", "fontface"}) aa(c, s, "styleattr", "long", "1");
    aa(c, "style", "introduced", "symbol", "7.0.0");
    class_register(sym("box"), c);
    // Set only after every attribute is added, so a call that returned early above leaves it null.
    s_preset_class = c;
    // Preset files are JSON under their own suffix.
    fileformat_add(sym(".kivopresets"), sym("JSON"), 0, sym("Kivo Presets"), nullptr);
}

} // extern "C"
