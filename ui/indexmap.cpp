/*
 * The row store of a data view section.
 *
 * Invariants: for every position i below `count`, `entries[i]->index` is i
 * and `lookup` maps `entries[i]->data` to `entries[i]`; a row id is held
 * at most once. Readers (position, row id, size) take no lock: the data
 * view changes its maps on the main thread only, where it also reads them.
 * Every change runs under `lock`, and an entry is stored before `count`
 * admits it, so a reader never meets a position without an entry.
 */
#include "kivo/jdataview.h"

#include "kivo/class.h"
#include "kivo/linklist.h"
#include "kivo/object.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {
// Function pointers of any shape go through a plain function type first,
// which the class and message tables store.
template <class T, class F> T map_fn_cast(F f) { return reinterpret_cast<T>(reinterpret_cast<void (*)()>(f)); }
} // namespace

namespace kivo::ui {

struct IndexMapEntry {
    long index;
    void *data;
    long deleted;  // marked for removal during one delete_multi
};

} // namespace kivo::ui

namespace {
using kivo::ui::IndexMapEntry;
constexpr long kInitialCapacity = 100;
} // namespace

struct _indexmap {
    t_object ob;
    // Owned: the entries (through `entries`), the table and the lock. A
    // table that grows with the map keeps the row id -> position question
    // one probe however many rows a section holds.
    std::unordered_map<void *, IndexMapEntry *> *lookup;
    IndexMapEntry **entries;
    long capacity;
    long count;
    std::mutex *lock;
};

namespace {

t_class *s_indexmap_class = nullptr;

void indexmap_reset(t_indexmap *x) {
    x->lookup = new std::unordered_map<void *, IndexMapEntry *>();
    x->entries = static_cast<IndexMapEntry **>(std::calloc(kInitialCapacity, sizeof(IndexMapEntry *)));
    x->capacity = x->entries ? kInitialCapacity : 0;
    x->count = 0;
}

void indexmap_release(t_indexmap *x) {
    if (x->lookup) {
        for (auto &kv : *x->lookup) delete kv.second;
        delete x->lookup;
        x->lookup = nullptr;
    }
    std::free(x->entries);
    x->entries = nullptr;
    x->capacity = 0;
    x->count = 0;
}

void *indexmap_construct(void) {
    auto *x = static_cast<t_indexmap *>(object_alloc(s_indexmap_class));
    if (!x) return nullptr;
    x->lock = new std::mutex();
    indexmap_reset(x);
    return x;
}

void indexmap_destruct(t_indexmap *x) {
    indexmap_release(x);
    delete x->lock;
    x->lock = nullptr;
}

} // namespace

extern "C" {

KIVO_INTERNAL void indexmap_initclass(void);

void indexmap_initclass(void) {
    if (s_indexmap_class) return;
    s_indexmap_class = class_new("indexmap", map_fn_cast<method>(indexmap_construct),
                                 map_fn_cast<method>(indexmap_destruct), sizeof(t_indexmap),
                                 nullptr, 0, 0);
}

t_indexmap *indexmap_new(void) {
    indexmap_initclass();
    return static_cast<t_indexmap *>(indexmap_construct());
}

void indexmap_free(t_indexmap *x) {
    if (x) object_free(x);
}

void indexmap_clear(t_indexmap *x) {
    if (!x) return;
    std::lock_guard<std::mutex> g(*x->lock);
    indexmap_release(x);
    indexmap_reset(x);
}

void indexmap_append(t_indexmap *x, void *data) {
    if (!x) return;
    auto *e = new (std::nothrow) IndexMapEntry{0, data, 0};
    if (!e) return;
    std::lock_guard<std::mutex> g(*x->lock);
    long p = x->count;
    if (p >= x->capacity) {
        // Doubling keeps 10^5 appends linear; the first step still gives 200.
        long cap = x->capacity < kInitialCapacity ? kInitialCapacity : x->capacity * 2;
        auto *grown = static_cast<IndexMapEntry **>(std::realloc(x->entries, cap * sizeof(IndexMapEntry *)));
        if (!grown) {
            delete e;
            return;
        }
        for (long i = x->capacity; i < cap; ++i) grown[i] = nullptr;
        x->entries = grown;
        x->capacity = cap;
    }
    e->index = p;
    try {
        auto [it, fresh] = x->lookup->emplace(data, e);
        if (!fresh) {
            // A row id is stored once; a second append of it is refused
            // rather than leaving two positions for one id.
            delete e;
            return;
        }
    } catch (...) {
        delete e;
        return;
    }
    x->entries[p] = e;
    x->count = p + 1;
}

long indexmap_delete(t_indexmap *x, void *data) {
    if (!x) return -1;
    std::lock_guard<std::mutex> g(*x->lock);
    auto it = x->lookup->find(data);
    if (it == x->lookup->end()) return -1;
    IndexMapEntry *e = it->second;
    x->lookup->erase(it);
    for (long i = e->index + 1; i < x->count; ++i) {
        x->entries[i - 1] = x->entries[i];
        x->entries[i - 1]->index = i - 1;
    }
    x->count--;
    x->entries[x->count] = nullptr;
    delete e;
    return 0;
}

long indexmap_delete_multi(t_indexmap *x, long count, void **data) {
    if (!x || count <= 0 || !data) return 0;
    std::lock_guard<std::mutex> g(*x->lock);
    for (long i = 0; i < count; ++i) {
        auto it = x->lookup->find(data[i]);
        if (it != x->lookup->end() && it->second->index < x->count) it->second->deleted = 1;
    }
    long out = 0;
    for (long i = 0; i < x->count; ++i) {
        IndexMapEntry *e = x->entries[i];
        if (e->deleted) {
            x->lookup->erase(e->data);
            delete e;
        } else {
            e->index = out;
            x->entries[out++] = e;
        }
    }
    for (long i = out; i < x->count; ++i) x->entries[i] = nullptr;
    x->count = out;
    return 0;
}

void *indexmap_datafromindex(t_indexmap *x, long index) {
    if (!x || index < 0 || index >= x->count) return nullptr;
    return x->entries[index]->data;
}

t_kivo_err indexmap_indexfromdata(t_indexmap *x, void *data, long *index) {
    if (!x) return -1;
    auto it = x->lookup->find(data);
    if (it == x->lookup->end()) return -1;
    if (index) *index = it->second->index;
    return 0;
}

long indexmap_getsize(t_indexmap *x) { return x ? x->count : 0; }

long indexmap_getcapacity(t_indexmap *x) { return x ? x->capacity : 0; }

void indexmap_sort(t_indexmap *x, t_indexmap_cmpfn cmp) {
    if (!x || !cmp) return;
    std::lock_guard<std::mutex> g(*x->lock);
    if (x->count < 2) return;
    t_linklist *list = linklist_new();
    if (!list) return;
    for (long i = 0; i < x->count; ++i) linklist_append(list, x->entries[i]->data);
    linklist_sort(list, cmp);
    auto *sorted = static_cast<void **>(std::malloc(x->count * sizeof(void *)));
    long n = sorted ? linklist_makearray(list, sorted, x->count) : 0;
    for (long i = 0; i < n && i < x->count; ++i) {
        auto it = x->lookup->find(sorted[i]);
        if (it == x->lookup->end()) continue;
        it->second->index = i;
        x->entries[i] = it->second;
    }
    std::free(sorted);
    linklist_chuck(list);
}

} // extern "C"
