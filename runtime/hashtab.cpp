/*
 * Hash tables keyed by symbol address.
 *
 * - slotcount is odd and never changes; a key lives in slot
 *   (address mod slotcount), a null key in slot 0.
 * - Slot i holds a chain of the table's nodes, one per key, in first-store
 *   order; the head's prev is the chain's tail. Walks go slot by slot.
 * - Nodes come from chunks the table owns, the first of them in the
 *   table's own block, and never move: an entry stays where it is while its
 *   key is stored. A node's state is its entry's magic word, the object
 *   magic while the node is live.
 * - One lock per table, none while read-only. Owned values are freed and
 *   clients notified with the lock released, so a value's free function or
 *   a client may use the table.
 * - While a walk may hold a node's address, the node stays in its chain:
 *   a removal empties it in place, and the last walk's sweep unlinks it.
 *   count includes such nodes until then (getsize), except the node the
 *   single running walk is visiting, which is counted out at once.
 * - The value rule lives in two places on purpose: a replaced value tests
 *   "not owned" (1, 2) before "memory" (4); a freed entry tests 4 first.
 *
 * Node states:
 *
 *   free --store--> live --remove, no walk can reach it-------------> free
 *                     |  --remove, the single walk visits it--> gone --sweep-^
 *                     |  --remove, another walk may reach it--> emptied --sweep-^
 *                     '--clear------------> doomed --value freed--> gone
 */
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/legacy.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "kernel/obex_internal.h"
#include "runtime/hashtab_internal.h"
#include "runtime/linklist_internal.h"
#include "runtime/nodechunk.h"
#include "runtime/wordlock.h"

// A node of a slot chain; its entry is the "hashtab_entry" object that
// callers see.
struct hashtab_node {
    hashtab_node *next;
    hashtab_node *prev; // the head's prev is the chain's tail
    t_hashtab_entry entry;
};

namespace {

using kivo::obex::as_method;
using HashNode = hashtab_node;

t_class *s_hashtab_class = nullptr;
t_class *s_hashtab_entry_class = nullptr;
t_class *s_quickmap_class = nullptr;
t_symbol *s_sym_forward = nullptr;
t_symbol *s_sym_objfun = nullptr;

constexpr long kTableNotOwned = HASHTAB_FLAG_NOFREE | HASHTAB_FLAG_DATA;
constexpr long kNoMessages = HASHTAB_FLAG_DATA | HASHTAB_FLAG_MEMORY;

// Node states (the entry's magic word).
constexpr t_ptr_uint kFree = 0;
constexpr t_ptr_uint kLive = KIVO_OBJECT_MAGIC;
constexpr t_ptr_uint kEmptied = 1; // removed during a walk, still counted
constexpr t_ptr_uint kGone = 2;    // removed during a walk, counted out
constexpr t_ptr_uint kDoomed = 3;  // cleared; its value waits to be freed

using HashChunk = kivo::NodeChunk<HashNode>;

// Nodes of the smallest and the largest chunk of their own, both powers of
// two.
constexpr uint32_t kChunkMin = 1;
constexpr uint32_t kHashChunkMax = 256;
constexpr int kChunkClasses = 9; // kChunkMin << 8 == kHashChunkMax
// Tables of up to this many slots keep their slot heads in their own block.
constexpr t_atom_long kInlineHeadsMax = 127;

// The whole object: the public record, then the private state; in the
// same block follow the slot heads (small tables) and the first chunk.
struct Impl {
    t_hashtab pub;
    uint32_t lock;        // see wordlock.h
    int32_t walking;      // walks in progress (atomic)
    t_atom_long count;    // what getsize answers (atomic reads)
    HashNode *iternode;       // the node the innermost walk is visiting, or null
    t_atom_long iterslot; // its slot
    HashChunk *chunks;        // newest first; the first made is in the block
    HashNode *freelist;       // through next
    uint8_t sweep;        // removed nodes wait in their chains
    uint8_t own_heads;    // 1: the slot heads are a block of their own
    uint8_t own_node;     // 1: the block holds a chunk of one node
};

Impl *table_impl(t_hashtab *x) { return reinterpret_cast<Impl *>(x); }

/*
 * Chunks of freed tables wait here, by size, for the next tables. Handing
 * them back to malloc at once lets it return the pages to the system and
 * fault fresh ones in for the next table, which costs more than all the
 * stores into them; small blocks never had that problem. At most
 * kSparesMax bytes wait.
 */
struct Spares {
    uint32_t lock;
    size_t bytes;
    HashChunk *lists[kChunkClasses];
} s_spares;
constexpr size_t kSparesMax = 1 << 20;

size_t chunk_bytes(uint32_t cap) { return sizeof(HashChunk) + cap * sizeof(HashNode); }

int chunk_class(uint32_t cap) {
    int i = 0;
    while ((kChunkMin << i) < cap) i++;
    return i;
}

// A chunk of cap nodes (a power of two within the limits), none used.
HashChunk *chunk_new(uint32_t cap) {
    const int i = chunk_class(cap);
    kivo::wordlock_lock(s_spares.lock);
    HashChunk *c = s_spares.lists[i];
    if (c) {
        s_spares.lists[i] = c->next;
        s_spares.bytes -= chunk_bytes(cap);
    }
    kivo::wordlock_unlock(s_spares.lock);
    if (!c && !(c = static_cast<HashChunk *>(std::malloc(chunk_bytes(cap))))) return nullptr;
    c->next = nullptr;
    c->cap = cap;
    c->used = 0;
    return c;
}

void chunk_free(HashChunk *c) {
    const size_t bytes = chunk_bytes(c->cap);
    kivo::wordlock_lock(s_spares.lock);
    const bool keep = s_spares.bytes + bytes <= kSparesMax;
    if (keep) {
        const int i = chunk_class(c->cap);
        c->next = s_spares.lists[i];
        s_spares.lists[i] = c;
        s_spares.bytes += bytes;
    }
    kivo::wordlock_unlock(s_spares.lock);
    if (!keep) std::free(c);
}


long method_is_hashtab(void *) { return 1; }

// "methodall" arrives with the eight words of a word message, the selector
// among them; this takes exactly those, so that nothing reads past them.
t_kivo_err table_methodall_message(t_hashtab *x, t_symbol *s, void *p1, void *p2, void *p3, void *p4,
                             void *p5, void *p6, void *p7) {
    return hashtab_methodall_imp(x, s, p1, p2, p3, p4, p5, p6, p7);
}

// flags and readonly may be set from any thread without a lock.
long table_flags(t_hashtab *x) {
    return std::atomic_ref<long>(x->flags).load(std::memory_order_relaxed);
}

long table_readonly(t_hashtab *x) {
    return std::atomic_ref<long>(x->readonly).load(std::memory_order_relaxed);
}

// count is written under the lock and read without it by getsize.
void table_count_add(Impl *t, t_atom_long delta) {
    std::atomic_ref<t_atom_long>(t->count).fetch_add(delta, std::memory_order_relaxed);
}

t_atom_long table_count_get(Impl *t) {
    return std::atomic_ref<t_atom_long>(t->count).load(std::memory_order_relaxed);
}

std::atomic_ref<int32_t> walking_of(Impl *t) { return std::atomic_ref<int32_t>(t->walking); }

// A value that is freed or messaged as an object must carry the object
// magic; the pointer tests keep integers stored without flags from being
// read as addresses.
bool table_valid_object(const void *p) {
    auto a = reinterpret_cast<uintptr_t>(p);
    if (a < 4096 || a % alignof(t_object)) return false;
    return static_cast<const t_object *>(p)->magic == KIVO_OBJECT_MAGIC;
}

// Only objects attached to the table hear it.
void notify(t_hashtab *x, t_symbol *message, void *data) {
    object_notify(x, message, data);
}

// The entry rule; flags: the entry's | the table's.
void free_value(t_object *value, long flags) {
    if (!value) return;
    if (flags & HASHTAB_FLAG_MEMORY)
        sysmem_freeptr(value);
    else if (!(flags & kTableNotOwned) && table_valid_object(value))
        freeobject(value);
}

// A value being replaced in place; flags: table | the entry's old flags.
void free_replaced(t_object *value, long flags) {
    if (!value || (flags & kTableNotOwned)) return;
    if (flags & HASHTAB_FLAG_MEMORY)
        sysmem_freeptr(value);
    else if (table_valid_object(value))
        object_free(value);
}

// The table's lock for a scope, unless the table is read-only. The
// readonly word is read once, so that a release always matches its
// acquisition even if the word changes meanwhile.
class HashGuard {
public:
    explicit HashGuard(t_hashtab *x) : t_(table_impl(x)), on_(table_readonly(x) == 0) { lock(); }
    ~HashGuard() { unlock(); }
    HashGuard(const HashGuard &) = delete;
    HashGuard &operator=(const HashGuard &) = delete;
    void lock() {
        if (on_ && !held_) kivo::wordlock_lock(t_->lock);
        held_ = on_;
    }
    void unlock() {
        if (held_) kivo::wordlock_unlock(t_->lock);
        held_ = false;
    }

private:
    Impl *t_;
    bool on_;
    bool held_ = false;
};

t_atom_long table_slot_of(t_hashtab *x, t_symbol *key) {
    return key ? static_cast<t_atom_long>(reinterpret_cast<uintptr_t>(key) %
                                          static_cast<uint64_t>(x->slotcount))
               : 0;
}

// With the lock held: key's live node, or null.
HashNode *table_find_locked(t_hashtab *x, t_symbol *key) {
    for (HashNode *n = x->slots[table_slot_of(x, key)]; n; n = n->next)
        if (n->entry.key == key && n->entry.ob.magic == kLive) return n;
    return nullptr;
}

HashNode *table_node_alloc(Impl *t) {
    if (HashNode *n = t->freelist) {
        t->freelist = n->next;
        return n;
    }
    HashChunk *c = t->chunks;
    if (!c || c->used == c->cap) {
        // Each new chunk doubles the room, up to kHashChunkMax nodes.
        uint32_t cap = c ? 2 * c->cap : kChunkMin;
        if (cap < kChunkMin) cap = kChunkMin;
        if (cap > kHashChunkMax) cap = kHashChunkMax;
        HashChunk *fresh = chunk_new(cap);
        if (!fresh) return nullptr;
        fresh->next = c;
        t->chunks = c = fresh;
    }
    return c->nodes() + c->used++;
}

void table_node_release(Impl *t, HashNode *n) {
    n->entry.ob.magic = kFree;
    n->next = t->freelist;
    t->freelist = n;
}

void table_link_tail(t_hashtab *x, t_atom_long slot, HashNode *n) {
    HashNode *&head = x->slots[slot];
    n->next = nullptr;
    if (head) {
        HashNode *tail = head->prev;
        tail->next = n;
        n->prev = tail;
        head->prev = n;
    } else {
        n->prev = n;
        head = n;
    }
}

void table_unlink(t_hashtab *x, t_atom_long slot, HashNode *n) {
    HashNode *&head = x->slots[slot];
    if (n == head) {
        head = n->next;
        if (head) head->prev = n->prev;
    } else {
        n->prev->next = n->next;
        if (n->next)
            n->next->prev = n->prev;
        else
            head->prev = n->prev;
    }
}

// With the lock held: a new live node at the end of key's slot; null when
// out of memory.
HashNode *table_insert_locked(t_hashtab *x, t_symbol *key, t_object *value, long flags) {
    Impl *t = table_impl(x);
    HashNode *n = table_node_alloc(t);
    if (!n) return nullptr;
    // Entries are "hashtab_entry" objects by their header; their memory is
    // the table's.
    n->entry.ob.messlist = s_hashtab_entry_class->messlist + 1;
    n->entry.ob.magic = kLive;
    n->entry.ob.inlet = nullptr;
    n->entry.ob.outlet = nullptr;
    n->entry.key = key;
    n->entry.value = value;
    n->entry.flags = flags;
    n->entry.table = x;
    table_link_tail(x, table_slot_of(x, key), n);
    table_count_add(t, 1);
    return n;
}

// With the lock held: takes a live node out of play; its value is the
// caller's to free, read before this call. See the state diagram.
void table_remove_locked(t_hashtab *x, HashNode *n) {
    Impl *t = table_impl(x);
    const t_atom_long slot = table_slot_of(x, n->entry.key);
    const int32_t walks = walking_of(t).load(std::memory_order_acquire);
    // A single walk holds only the node after the one it visits, in the
    // slot it visits.
    if (walks == 0 || (walks == 1 && slot != t->iterslot)) {
        table_unlink(x, slot, n);
        table_node_release(t, n);
        table_count_add(t, -1);
        return;
    }
    n->entry.value = nullptr;
    t->sweep = 1;
    if (walks == 1 && n == t->iternode) {
        n->entry.ob.magic = kGone;
        table_count_add(t, -1);
    } else {
        n->entry.ob.magic = kEmptied;
    }
}

// With the lock held and no walk running: unlinks and releases the nodes
// that removals left in the chains.
void table_sweep_locked(t_hashtab *x) {
    Impl *t = table_impl(x);
    if (!t->sweep || walking_of(t).load(std::memory_order_acquire) != 0) return;
    t->sweep = 0;
    for (t_atom_long i = 0; i < x->slotcount; i++) {
        for (HashNode *n = x->slots[i]; n;) {
            HashNode *next = n->next;
            if (n->entry.ob.magic != kLive) {
                if (n->entry.ob.magic == kEmptied) table_count_add(t, -1);
                table_unlink(x, i, n);
                table_node_release(t, n);
            }
            n = next;
        }
    }
}

HashChunk *table_inline_chunk(t_hashtab *x) {
    Impl *t = table_impl(x);
    char *end = reinterpret_cast<char *>(t + 1);
    if (!t->own_heads) end += x->slotcount * sizeof(HashNode *);
    return reinterpret_cast<HashChunk *>(end);
}

// Frees the chunks of their own; the one in the table's block is emptied.
void free_table_chunks(t_hashtab *x) {
    Impl *t = table_impl(x);
    HashChunk *keep = t->own_node ? table_inline_chunk(x) : nullptr;
    for (HashChunk *c = t->chunks; c;) {
        HashChunk *next = c->next;
        if (c != keep) chunk_free(c);
        c = next;
    }
    t->chunks = keep;
    if (keep) {
        keep->next = nullptr;
        keep->used = 0;
    }
    t->freelist = nullptr;
}

/*
 * Visits every node in state `want`, slot by slot, with the lock released
 * around the visit. take(node) runs with the lock held and answers what
 * visit gets. The next node is read before the visit; it stays in its
 * chain because no node is unlinked from the visited slot while a walk
 * runs. With stop set, a non-zero answer ends the walk and the result is 1.
 */
template <typename Take, typename Visit>
long table_walk(t_hashtab *x, t_ptr_uint want, Take take, Visit visit, bool stop) {
    Impl *t = table_impl(x);
    long stopped = 0;
    HashGuard g(x);
    HashNode *outer = t->iternode;
    const t_atom_long outerslot = t->iterslot;
    walking_of(t).fetch_add(1, std::memory_order_acq_rel);
    for (t_atom_long i = 0; i < x->slotcount && !stopped; i++) {
        for (HashNode *n = x->slots[i]; n;) {
            if (n->entry.ob.magic != want) {
                n = n->next;
                continue;
            }
            t->iternode = n;
            t->iterslot = i;
            HashNode *next = n->next;
            auto item = take(n);
            g.unlock();
            long answer = visit(item);
            g.lock();
            if (stop && answer) {
                stopped = 1;
                break;
            }
            n = next;
        }
    }
    t->iternode = outer;
    t->iterslot = outerslot;
    walking_of(t).fetch_sub(1, std::memory_order_acq_rel);
    table_sweep_locked(x);
    return stopped;
}

template <typename Visit>
long walk_entries(t_hashtab *x, Visit visit, bool stop) {
    return table_walk(x, kLive, [](HashNode *n) { return &n->entry; }, visit, stop);
}

// Stores value under key; safe: keep an existing entry's flags and never
// free what it held.
t_kivo_err table_store(t_hashtab *x, t_symbol *key, t_object *value, long flags, bool safe) {
    if (!x || !x->slots) return -1;
    const long tflags = table_flags(x);
    t_object *old = nullptr;
    long oldflags = 0;
    long newflags = flags;
    bool replaced = false;
    {
        HashGuard g(x);
        if (HashNode *n = table_find_locked(x, key)) {
            old = n->entry.value;
            oldflags = n->entry.flags;
            n->entry.value = value;
            if (!safe) n->entry.flags = flags;
            newflags = n->entry.flags;
            replaced = !safe;
        } else if (!table_insert_locked(x, key, value, flags)) {
            return KIVO_ERR_OUT_OF_MEMORY; // nothing stored; the caller still owns the value
        }
    }
    // Storing the value a key already holds must not free it under the
    // table's feet.
    if (replaced && old != value) free_replaced(old, tflags | oldflags);
    if (!((tflags | newflags) & HASHTAB_FLAG_SILENT)) notify(x, _sym(hashtab_entry_new), key);
    return 0;
}

// delete and chuckkey: the notification goes out before the entry does,
// with no lock held, and the entry is then looked up again by key, so that
// whatever a client did meanwhile, the key's current entry is the one
// removed.
t_kivo_err remove_key(t_hashtab *x, t_symbol *key, bool keep_value) {
    if (!x || !x->slots) return -1;
    long flags;
    {
        HashGuard g(x);
        HashNode *n = table_find_locked(x, key);
        if (!n) return -1;
        flags = table_flags(x) | n->entry.flags;
    }
    if (!(flags & HASHTAB_FLAG_SILENT)) notify(x, _sym(hashtab_entry_free), key);
    t_object *value;
    {
        HashGuard g(x);
        HashNode *n = table_find_locked(x, key);
        if (!n) return 0; // a client removed it already
        flags = table_flags(x) | n->entry.flags;
        value = (keep_value || (flags & kTableNotOwned)) ? nullptr : n->entry.value;
        table_remove_locked(x, n);
    }
    free_value(value, flags);
    return 0;
}

// Appends, in key order, what pick() takes from each entry.
template <typename Pick>
t_linklist *table_collect(t_hashtab *x, t_linklist *list, Pick pick) {
    if (!x || !x->slots) return list;
    HashGuard g(x);
    for (t_atom_long i = 0; i < x->slotcount; i++) {
        for (HashNode *n = x->slots[i]; n; n = n->next) {
            if (n->entry.ob.magic != kLive) continue;
            if (!list && !(list = linklist_new())) return nullptr;
            linklist_append(list, pick(&n->entry));
        }
    }
    return list;
}

struct Doomed {
    t_object *value;
    long flags;
};

// Removes every entry, freeing the values in key order with the lock
// released; the table reads as empty from the start.
void clear_entries(t_hashtab *x) {
    {
        HashGuard g(x);
        Impl *t = table_impl(x);
        for (t_atom_long i = 0; i < x->slotcount; i++) {
            for (HashNode *n = x->slots[i]; n; n = n->next) {
                if (n->entry.ob.magic == kLive)
                    n->entry.ob.magic = kDoomed;
                else if (n->entry.ob.magic == kEmptied)
                    n->entry.ob.magic = kGone;
            }
        }
        std::atomic_ref<t_atom_long>(t->count).store(0, std::memory_order_relaxed);
        t->sweep = 1;
    }
    table_walk(x, kDoomed,
         [x](HashNode *n) {
             Doomed d{n->entry.value, n->entry.flags | table_flags(x)};
             n->entry.value = nullptr;
             n->entry.ob.magic = kGone;
             return d;
         },
         [](Doomed d) {
             free_value(d.value, d.flags);
             return 0L;
         },
         false);
    HashGuard g(x);
    // Emptied for good (no walk ran on): the memory goes back.
    if (table_count_get(table_impl(x)) == 0 && !table_impl(x)->sweep && walking_of(table_impl(x)).load() == 0) free_table_chunks(x);
}

} // namespace

// ---- classes

t_class *hashtab_class(void) { return s_hashtab_class; }
t_class *hashtab_entry_class(void) { return s_hashtab_entry_class; }

void hashtab_initclass(void) {
    if (s_hashtab_class) return;
    t_class *c = class_new("hashtab", as_method(hashtab_new), as_method(hashtab_free), sizeof(Impl),
                           nullptr, AT_CANT, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NOT_CLEARED;
    kivo::obex::class_addmethods_cant(c, {
        {as_method(method_is_hashtab), "class_hashtab"},
        {as_method(hashtab_store), "store"},
        {as_method(hashtab_lookup), "lookup"},
        {as_method(hashtab_delete), "delete"},
        {as_method(hashtab_clear), "clear"},
        {as_method(hashtab_chuckkey), "chuckkey"},
        {as_method(hashtab_chuck), "chuck"},
        {as_method(hashtab_getsize), "getsize"},
        {as_method(hashtab_print), "print"},
        {as_method(hashtab_findfirst), "findfirst"},
        {as_method(table_methodall_message), "methodall"},
        {as_method(hashtab_funall), "funall"},
        {as_method(hashtab_funall_sorted), "funall_sorted"},
        {as_method(hashtab_objfunall), "objfunall"},
        {as_method(hashtab_getkeys), "getkeys"},
        {as_method(hashtab_readonly), "readonly"},
        {as_method(hashtab_flags), "flags"},
        {as_method(hashtab_getflags), "getflags"},
        {as_method(hashtab_storeflags), "storeflags"},
        {as_method(hashtab_lookupflags), "lookupflags"},
        {as_method(hashtab_lookupentry), "lookupentry"},
        {as_method(hashtab_keyflags), "keyflags"},
        {as_method(hashtab_getkeyflags), "getkeyflags"},
        {as_method(hashtab_tolinklist), "tolinklist"},
    });

    t_class *e = class_new("hashtab_entry", as_method(hashtab_entry_new), as_method(hashtab_entry_free),
                           sizeof(t_hashtab_entry), nullptr, AT_CANT, 0);
    if (!e) {
        class_free(c);
        return;
    }
    e->flags |= CLASS_FLAG_NOT_CLEARED;
    class_addmethod(e, as_method(hashtab_entry_forward), "forward", AT_CANT, 0);
    class_addmethod(e, as_method(hashtab_entry_objfun), "objfun", AT_CANT, 0);
    s_sym_forward = gensym("forward");
    s_sym_objfun = gensym("objfun");
    s_hashtab_entry_class = e;
    s_hashtab_class = c;
}

// ---- creation and freeing

t_hashtab *hashtab_new(long slotcount) { return hashtab_new_tail(slotcount, 0, nullptr); }

// Most tables hold one key (attribute tables of boxes, among others), and
// those that hold more grow by chunks of their own.
t_hashtab *hashtab_new_tail(long slotcount, t_ptr_size tail, void **tail_out) {
    return hashtab_new_tail_nodes(slotcount, 1, tail, tail_out);
}

t_hashtab *hashtab_new_tail_nodes(long slotcount, long own_nodes, t_ptr_size tail, void **tail_out) {
    if (tail_out) *tail_out = nullptr;
    if (slotcount <= 0) slotcount = HASHTAB_DEFAULT_SLOTCOUNT;
    if (slotcount % 2 == 0) slotcount++;
    if (static_cast<uint64_t>(slotcount) > PTRDIFF_MAX / (2 * sizeof(HashNode *))) return nullptr;
    if (!s_hashtab_class) return nullptr;
    const bool inline_heads = slotcount <= kInlineHeadsMax;
    const uint32_t nodes = own_nodes > 0 ? 1 : 0;
    const t_ptr_size body = (inline_heads ? slotcount * sizeof(HashNode *) : 0) +
                            (nodes ? sizeof(HashChunk) + nodes * sizeof(HashNode) : 0);
    // The tail starts at the block's next boundary fit for any record.
    constexpr t_ptr_size kAlign = alignof(std::max_align_t);
    const t_ptr_size head = sizeof(Impl) + body;
    const t_ptr_size tail_at = (head + kAlign - 1) / kAlign * kAlign;
    const t_ptr_size extra = tail ? tail_at - sizeof(Impl) + tail : body;
    auto *x = static_cast<t_hashtab *>(object_alloc_extra(s_hashtab_class, extra));
    if (!x) return nullptr;
    // A class derived from "hashtab" would lay its own fields over the
    // private part that follows the public record: refused, before anything
    // is written there.
    if (object_class(x) != s_hashtab_class) {
        object_error(&x->ob, "classes derived from hashtab are not supported");
        sysmem_freeptr(x);
        return nullptr;
    }
    Impl *t = table_impl(x);
    x->slotcount = slotcount;
    x->readonly = 0;
    x->flags = 0;
    x->mobex = nullptr;
    t->lock = 0;
    t->walking = 0;
    t->count = 0;
    t->iternode = nullptr;
    t->iterslot = -1;
    t->freelist = nullptr;
    t->sweep = 0;
    t->own_heads = inline_heads ? 0 : 1;
    t->own_node = nodes ? 1 : 0;
    if (inline_heads) {
        x->slots = reinterpret_cast<HashNode **>(t + 1);
        for (t_atom_long i = 0; i < slotcount; i++) x->slots[i] = nullptr;
    } else {
        x->slots = reinterpret_cast<HashNode **>(sysmem_newptrclear(slotcount * sizeof(HashNode *)));
    }
    t->chunks = nullptr;
    if (nodes) {
        HashChunk *c = table_inline_chunk(x);
        c->next = nullptr;
        c->cap = nodes;
        c->used = 0;
        t->chunks = c;
    }
    if (!x->slots) {
        x->flags = HASHTAB_FLAG_SILENT; // nobody can have attached yet
        object_free(x);
        return nullptr;
    }
    if (tail && tail_out) {
        *tail_out = reinterpret_cast<char *>(t) + tail_at;
        std::memset(*tail_out, 0, tail);
    }
    return x;
}

void hashtab_free(t_hashtab *x) {
    if (!x) return;
    if (x->slots) {
        clear_entries(x);
        free_table_chunks(x);
        if (table_impl(x)->own_heads) sysmem_freeptr(x->slots);
        x->slots = nullptr;
    }
    if (!(table_flags(x) & HASHTAB_FLAG_SILENT)) notify(x, _sym(hashtab_free), nullptr);
}

t_kivo_err hashtab_chuck(t_hashtab *x) {
    if (!x) return -1;
    if (x->slots) {
        HashGuard g(x);
        for (t_atom_long i = 0; i < x->slotcount; i++)
            for (HashNode *n = x->slots[i]; n; n = n->next)
                if (n->entry.ob.magic == kLive) hashtab_entry_null(&n->entry);
    }
    if (!(table_flags(x) & HASHTAB_FLAG_SILENT)) notify(x, _sym(hashtab_free), nullptr);
    freeobject(reinterpret_cast<t_object *>(x));
    return -1;
}

t_kivo_err hashtab_clear(t_hashtab *x) {
    if (!x) return -1;
    if (x->slots) clear_entries(x);
    if (!(table_flags(x) & HASHTAB_FLAG_SILENT)) notify(x, _sym(hashtab_free), nullptr);
    return -1;
}

// ---- storing

t_kivo_err hashtab_storeflags(t_hashtab *x, t_symbol *key, t_object *value, long flags) {
    return table_store(x, key, value, flags, false);
}

t_kivo_err hashtab_store(t_hashtab *x, t_symbol *key, t_object *value) {
    return table_store(x, key, value, 0, false);
}

t_hashtab *hashtab_grown(t_hashtab *x, long tableflags, long entryflags) {
    if (!x) return nullptr;
    const t_atom_long n = hashtab_getsize(x);
    if (n <= 2 * x->slotcount) return nullptr;
    t_hashtab *bigger = hashtab_new(static_cast<long>(n * 4 + 1));
    if (!bigger) return nullptr;
    hashtab_flags(bigger, tableflags);
    long count = 0;
    t_symbol **keys = nullptr;
    bool ok = hashtab_getkeys(x, &count, &keys) == KIVO_ERR_NONE;
    for (long i = 0; ok && i < count; ++i) {
        t_object *value = nullptr;
        if (hashtab_lookup(x, keys[i], &value) == KIVO_ERR_NONE)
            ok = hashtab_storeflags(bigger, keys[i], value, entryflags) == KIVO_ERR_NONE;
    }
    if (keys) sysmem_freeptr(keys);
    if (!ok) {
        // A copy without every entry would lose some: keep the full table.
        object_free(bigger);
        return nullptr;
    }
    return bigger;
}

t_kivo_err hashtab_storelong(t_hashtab *x, t_symbol *key, t_atom_long value) {
    return table_store(x, key, reinterpret_cast<t_object *>(value), HASHTAB_FLAG_DATA, false);
}

t_kivo_err hashtab_storesym(t_hashtab *x, t_symbol *key, t_symbol *value) {
    return table_store(x, key, reinterpret_cast<t_object *>(value), HASHTAB_FLAG_DATA, false);
}

t_kivo_err hashtab_store_safe(t_hashtab *x, t_symbol *key, t_object *value) {
    return table_store(x, key, value, 0, true);
}

// ---- looking up

// With the table locked, calls found(entry) when key is present.
template <typename Found>
t_kivo_err with_entry(t_hashtab *x, t_symbol *key, Found found) {
    if (!x || !x->slots) return -1;
    HashGuard g(x);
    HashNode *n = table_find_locked(x, key);
    if (!n) return -1;
    found(&n->entry);
    return 0;
}

t_kivo_err hashtab_lookupentry(t_hashtab *x, t_symbol *key, t_hashtab_entry **entry) {
    if (!entry) return -1;
    *entry = nullptr;
    return with_entry(x, key, [&](t_hashtab_entry *e) { *entry = e; });
}

t_kivo_err hashtab_lookup(t_hashtab *x, t_symbol *key, t_object **value) {
    if (!value) return -1;
    *value = nullptr;
    return with_entry(x, key, [&](t_hashtab_entry *e) { *value = e->value; });
}

t_kivo_err hashtab_lookuplong(t_hashtab *x, t_symbol *key, t_atom_long *value) {
    if (!value) return -1;
    *value = 0;
    return with_entry(x, key, [&](t_hashtab_entry *e) { *value = reinterpret_cast<t_atom_long>(e->value); });
}

t_kivo_err hashtab_lookupsym(t_hashtab *x, t_symbol *key, t_symbol **value) {
    if (!value) return -1;
    *value = nullptr;
    return with_entry(x, key, [&](t_hashtab_entry *e) { *value = reinterpret_cast<t_symbol *>(e->value); });
}

t_kivo_err hashtab_lookupflags(t_hashtab *x, t_symbol *key, t_object **value, long *flags) {
    if (!value || !flags) return -1;
    *value = nullptr;
    *flags = 0;
    return with_entry(x, key, [&](t_hashtab_entry *e) {
        *value = e->value;
        *flags = e->flags;
    });
}

long hashtab_getkeyflags(t_hashtab *x, t_symbol *key) {
    long flags = 0;
    with_entry(x, key, [&](t_hashtab_entry *e) { flags = e->flags; });
    return flags;
}

// ---- removing

t_kivo_err hashtab_delete(t_hashtab *x, t_symbol *key) { return remove_key(x, key, false); }

t_kivo_err hashtab_chuckkey(t_hashtab *x, t_symbol *key) { return remove_key(x, key, true); }

// ---- whole-table operations

t_atom_long hashtab_getsize(t_hashtab *x) {
    if (!x || !x->slots) return 0;
    return table_count_get(table_impl(x));
}

t_kivo_err hashtab_getkeys(t_hashtab *x, long *kc, t_symbol ***kv) {
    if (!kc || !kv) return -1;
    const bool allocate = *kc == 0 || *kv == nullptr;
    t_atom_long size = hashtab_getsize(x);
    if (size == 0) {
        *kc = 0;
        *kv = nullptr;
        return x ? 0 : -1;
    }
    t_atom_long capacity = allocate ? size : *kc;
    t_symbol **keys = allocate ? reinterpret_cast<t_symbol **>(sysmem_newptr(size * sizeof(t_symbol *))) : *kv;
    if (!keys) {
        *kc = 0;
        *kv = nullptr;
        return KIVO_ERR_OUT_OF_MEMORY;
    }
    // Entries stored meanwhile by other threads beyond the first count are
    // left out rather than written past the array.
    t_atom_long n = 0;
    {
        HashGuard g(x);
        for (t_atom_long i = 0; i < x->slotcount && n < capacity; i++)
            for (HashNode *node = x->slots[i]; node && n < capacity; node = node->next)
                if (node->entry.ob.magic == kLive) keys[n++] = node->entry.key;
    }
    if (allocate && n == 0) {
        sysmem_freeptr(keys);
        keys = nullptr;
    }
    *kc = static_cast<long>(n);
    *kv = keys;
    return 0;
}

t_linklist *hashtab_tolinklist(t_hashtab *x, t_linklist *list) {
    return table_collect(x, list, [](t_hashtab_entry *e) -> void * { return e->value; });
}

t_linklist *hashtab_entriestolinklist(t_hashtab *x, t_linklist *list) {
    return table_collect(x, list, [](t_hashtab_entry *e) -> void * { return e; });
}

t_kivo_err hashtab_findfirst(t_hashtab *x, t_object **value, t_hashtab_fn test, void *data) {
    if (!x || !x->slots || !value) return -1;
    if (hashtab_getsize(x) > 0) *value = nullptr;
    // The test gets the value read under the lock, and runs without it.
    t_object *seen = nullptr;
    const long found = table_walk(
        x, kLive, [](HashNode *n) { return n->entry.value; },
        [&](t_object *v) {
            seen = v;
            return test(v, data);
        },
        true);
    if (!found) return -1;
    *value = seen;
    return 0;
}

t_kivo_err hashtab_funall(t_hashtab *x, t_hashtab_fn fn, void *data) {
    if (!x || !x->slots) return -1;
    walk_entries(x, [&](t_hashtab_entry *e) { return fn(e, data); }, false);
    return 0;
}

t_kivo_err hashtab_funall_sorted(t_hashtab *x, t_hashtab_fn fn, void *data, t_linklist_cmpfn cmp) {
    if (!x || !x->slots) return -1;
    t_linklist *list = hashtab_entriestolinklist(x, nullptr);
    if (!list) return 0;
    linklist_sort(list, cmp);
    linklist_funall(list, fn, data);
    linklist_chuck(list);
    return 0;
}

t_kivo_err hashtab_objfunall(t_hashtab *x, t_hashtab_fn fn, void *data) {
    if (!x || !x->slots) return -1;
    walk_entries(x, [&](t_hashtab_entry *e) {
        hashtab_entry_objfun(e, fn, data);
        return 0L;
    }, false);
    return 0;
}

t_kivo_err(hashtab_methodall)(t_hashtab *x, t_symbol *s, ...) {
    void *p[7];
    va_list ap;
    va_start(ap, s);
    for (auto &w : p) w = va_arg(ap, void *);
    va_end(ap);
    return hashtab_methodall_imp(x, s, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
}

t_kivo_err hashtab_methodall_imp(t_hashtab *x, t_symbol *s, void *p1, void *p2, void *p3, void *p4,
                                 void *p5, void *p6, void *p7) {
    if (!x || !x->slots) return -1;
    walk_entries(x, [&](t_hashtab_entry *e) {
        hashtab_entry_forward(e, s, p1, p2, p3, p4, p5, p6, p7);
        return 0L;
    }, false);
    return 0;
}

t_kivo_err hashtab_print(t_hashtab *x) {
    if (!x || !x->slots) return -1;
    t_atom_long total = 0, used = 0, most = 0;
    for (t_atom_long i = 0; i < x->slotcount; i++) {
        t_atom_long n = 0;
        {
            HashGuard g(x);
            for (HashNode *node = x->slots[i]; node; node = node->next)
                n += node->entry.ob.magic == kLive || node->entry.ob.magic == kEmptied;
        }
        if (n <= 0) continue;
        post("slot[%d] contains %d entries", static_cast<int>(i), static_cast<int>(n));
        total += n;
        used++;
        if (n > most) most = n;
    }
    post("total size is %d entries", static_cast<int>(total));
    post("using %d out of %d slots", static_cast<int>(used), static_cast<int>(x->slotcount));
    // An empty table has no average; 0 reads better than nan.
    post("average entries per non-empty slot is %f", used ? static_cast<double>(total) / used : 0.0);
    post("maximum entries in a slot is %d", static_cast<int>(most));
    return 0;
}

// ---- flags and modes

void hashtab_readonly(t_hashtab *x, long readonly) {
    if (!x) return;
    std::atomic_ref<long>(x->readonly).store(readonly, std::memory_order_relaxed);
}

void hashtab_flags(t_hashtab *x, long flags) {
    if (x) std::atomic_ref<long>(x->flags).store(flags, std::memory_order_relaxed);
}

long hashtab_getflags(t_hashtab *x) { return x ? table_flags(x) : 0; }

t_kivo_err hashtab_keyflags(t_hashtab *x, t_symbol *key, long flags) {
    // The entry's flags alone protect its value; the entry itself is always
    // the table's.
    return with_entry(x, key, [&](t_hashtab_entry *e) { e->flags = flags; });
}

// ---- entries

t_hashtab_entry *hashtab_entry_new(t_symbol *key, t_object *value) {
    auto *x = static_cast<t_hashtab_entry *>(object_alloc(s_hashtab_entry_class));
    if (!x) return nullptr;
    x->key = key;
    x->value = value;
    x->flags = 0;
    x->table = nullptr;
    return x;
}

void hashtab_entry_free(t_hashtab_entry *x) {
    if (!x) return;
    free_value(x->value, x->flags | (x->table ? table_flags(x->table) : 0));
    x->value = nullptr;
    x->flags = 0;
    x->table = nullptr;
}

void *hashtab_entry_forward(t_hashtab_entry *x, t_symbol *s, void *p1, void *p2, void *p3, void *p4,
                            void *p5, void *p6, void *p7) {
    if (!x) return nullptr;
    long flags = x->flags | (x->table ? table_flags(x->table) : 0);
    if ((flags & kNoMessages) || !table_valid_object(x->value)) return nullptr;
    return object_method_imp(x->value, s, p1, p2, p3, p4, p5, p6, p7, nullptr);
}

void hashtab_entry_objfun(t_hashtab_entry *x, t_hashtab_fn fn, void *data) {
    if (x && fn && table_valid_object(x->value)) fn(x->value, data);
}

void hashtab_entry_null(t_hashtab_entry *x) {
    if (x) x->value = nullptr;
}

long hashtab_cmpfn(t_hashtab_entry *x, void **pair) {
    auto test = reinterpret_cast<t_hashtab_fn>(pair[0]);
    return test(x->value, pair[1]);
}

// ---- two-way map

void quickmap_initclass(void) {
    if (s_quickmap_class) return;
    t_class *c = class_new("quickmap", as_method(quickmap_new), as_method(quickmap_free), sizeof(t_quickmap),
                           nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(quickmap_add), "add", AT_CANT, 0);
    class_addmethod(c, as_method(quickmap_drop), "drop", AT_CANT, 0);
    class_addmethod(c, as_method(quickmap_lookup_key1), "lookup_key1", AT_CANT, 0);
    class_addmethod(c, as_method(quickmap_lookup_key2), "lookup_key2", AT_CANT, 0);
    class_addmethod(c, as_method(quickmap_readonly), "readonly", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_quickmap_class = c;
}

t_quickmap *quickmap_new(void) {
    auto *x = static_cast<t_quickmap *>(object_alloc(s_quickmap_class));
    if (!x) return nullptr;
    x->forward = hashtab_new(0);
    x->backward = hashtab_new(0);
    if (!x->forward || !x->backward) {
        object_free(x);
        return nullptr;
    }
    hashtab_flags(x->forward, HASHTAB_FLAG_DATA);
    hashtab_flags(x->backward, HASHTAB_FLAG_DATA);
    return x;
}

void quickmap_free(t_quickmap *x) {
    if (!x) return;
    if (x->forward) object_free(x->forward);
    if (x->backward) object_free(x->backward);
    x->forward = x->backward = nullptr;
}

t_kivo_err quickmap_add(t_quickmap *x, void *key1, void *key2) {
    if (!x) return -1;
    hashtab_store(x->forward, static_cast<t_symbol *>(key1), static_cast<t_object *>(key2));
    return hashtab_store(x->backward, static_cast<t_symbol *>(key2), static_cast<t_object *>(key1));
}

t_kivo_err quickmap_drop(t_quickmap *x, void *key1, void *key2) {
    if (!x) return -1;
    hashtab_chuckkey(x->forward, static_cast<t_symbol *>(key1));
    return hashtab_chuckkey(x->backward, static_cast<t_symbol *>(key2));
}

t_kivo_err quickmap_lookup_key1(t_quickmap *x, void *key1, void **key2) {
    if (!x) return -1;
    return hashtab_lookup(x->forward, static_cast<t_symbol *>(key1), reinterpret_cast<t_object **>(key2));
}

t_kivo_err quickmap_lookup_key2(t_quickmap *x, void *key2, void **key1) {
    if (!x) return -1;
    return hashtab_lookup(x->backward, static_cast<t_symbol *>(key2), reinterpret_cast<t_object **>(key1));
}

void quickmap_readonly(t_quickmap *x, long readonly) {
    if (!x) return;
    hashtab_readonly(x->forward, readonly);
    hashtab_readonly(x->backward, readonly);
}
