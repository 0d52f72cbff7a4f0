// Hash tables from one thread: slot counts and key order, value ownership,
// notifications, whole-table walks, and seeded random operations checked
// against a plain vector of pairs. Several threads: containers_threads_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "containers_probe.h"
#include "kivo/kivo.h"
#include "runtime/hashtab_internal.h"
#include "support/kivo_test.h"

namespace {

using kivo::test::Probe;
using kivo::test::ProbeLog;
using kivo::test::probe_new;

// One notification as record_notice received it: the sending table, the message name copied into a
// string, and the data pointer. The defaulted equality lets whole notice sequences be compared in
// a single EXPECT_EQ.
struct Notice {
    t_hashtab *table;
    std::string message;
    void *data;
    bool operator==(const Notice &) const = default;
};

// record_notice and take_notices both lock this mutex before touching g_notices, so appending a
// notice and taking the list never overlap.
std::mutex g_notices_mutex;
std::vector<Notice> g_notices;

// "notify" of the listener class: what the tables tell their clients.
t_kivo_err record_notice(t_object *, t_symbol *, t_symbol *message, void *sender, void *data) {
    std::lock_guard<std::mutex> lock(g_notices_mutex);
    // The sender is cast to a table because only tables are attached to listeners in this file.
    // The message name is copied, so the notice keeps the text rather than the symbol pointer.
    g_notices.push_back({static_cast<t_hashtab *>(sender), message->name, data});
    return 0;
}

// An object attached to the table as its client.
t_object *listen_to(t_hashtab *x) {
    // The class is created and registered only on the first call, through a function-local static
    // set by a lambda; later calls reuse it. Its only method is notify, bound to record_notice.
    static t_class *c = [] {
        t_class *k = class_new("ht_listener", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        // The double cast turns record_notice, which takes five arguments, into the generic method
        // pointer type that class_addmethod accepts.
        class_addmethod(k, reinterpret_cast<method>(reinterpret_cast<void (*)()>(record_notice)), "notify",
                        AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    // Each call allocates a fresh listener. The caller frees it with object_free, as
    // NotifiesStoresRemovalsAndTheEnd does at its end.
    auto *listener = static_cast<t_object *>(object_alloc(c));
    // Attaching under the name ht_test makes the table send its notify messages to this listener.
    object_attach_byptr_register(listener, x, gensym("ht_test"));
    return listener;
}

// Returns every notice seen so far and leaves the vector empty, so each check sees only what
// happened since the previous call. SetUp calls it to drop notices left over from earlier tests.
std::vector<Notice> take_notices() {
    std::lock_guard<std::mutex> lock(g_notices_mutex);
    return std::exchange(g_notices, {});
}

// With n at 0 and keys null, hashtab_getkeys makes the array itself. The keys are copied in the
// order the table gives them, and the array is then freed.
std::vector<t_symbol *> keys_of(t_hashtab *x) {
    long n = 0;
    t_symbol **keys = nullptr;
    hashtab_getkeys(x, &n, &keys);
    std::vector<t_symbol *> out(keys, keys + n);
    sysmem_freeptr(keys);
    return out;
}

// The slot these tests expect a key to occupy: the symbol's address modulo the slot count. For
// example, a symbol at address 4096 in a table of 7 slots lands in slot 4096 % 7 = 1.
t_atom_long slot_of(t_symbol *key, t_atom_long slotcount) {
    return static_cast<t_atom_long>(reinterpret_cast<uintptr_t>(key) % static_cast<uint64_t>(slotcount));
}

t_symbol *sym(const std::string &name) { return gensym(name.c_str()); }

class HashtabTest : public ::testing::Test {
protected:
    // Before each test: makes sure the probe class exists, empties the probe log and throws away
    // old notices, so the freed ids and the notice list both start empty.
    void SetUp() override {
        kivo::test::probe_class();
        ProbeLog::get().reset();
        take_notices();
    }
};

TEST_F(HashtabTest, SlotCountIsOddAndDefaultsTo59) {
    // Pairs of (asked, made) slot counts. Zero or a negative count gives 59, an even count is
    // raised to the next odd number (100 becomes 101, 2 becomes 3), and an odd count, 1 included,
    // is kept as it is.
    const std::pair<long, t_atom_long> cases[] = {{0, 59}, {-3, 59}, {100, 101}, {7, 7}, {1, 1}, {2, 3}};
    for (auto [asked, made] : cases) {
        t_hashtab *x = hashtab_new(asked);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->slotcount, made) << asked;
        EXPECT_EQ(x->mobex, nullptr);
        EXPECT_EQ(hashtab_getsize(x), 0);
        object_free(x);
    }
}

// Every operation checked against a vector of (key, value) pairs in first
// store order. The table's key order must be that vector stably sorted by
// slot, and the values it frees exactly those replaced or deleted.
TEST_F(HashtabTest, RandomOperationsAgreeWithAVectorOfPairs) {
    // Only forty distinct keys, so stores often hit keys already present and deletes often find
    // their key.
    std::vector<t_symbol *> pool;
    for (int i = 0; i < 40; i++) pool.push_back(sym("ht_random_" + std::to_string(i)));
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        ProbeLog::get().reset();
        std::mt19937 rng(seed);
        // With seven slots the forty keys share slot lists, which exercises the ordering rule
        // within one slot.
        t_hashtab *x = hashtab_new(7);
        // The model keeps pairs in first-store order. A replace updates its pair in place and a
        // delete erases the pair, so a key stored again after a delete goes to the end.
        std::vector<std::pair<t_symbol *, Probe *>> model;
        // Probe ids in the order the table is expected to free them, compared with the probe log's
        // freed list at each checkpoint.
        std::vector<long> expect_freed;
        long next_id = 0;
        // Linear search of the model by key pointer. Symbols are interned, so equal pointers mean
        // equal names.
        auto find = [&](t_symbol *k) {
            return std::find_if(model.begin(), model.end(), [k](auto &e) { return e.first == k; });
        };
        for (int step = 0; step < 1500; step++) {
            t_symbol *key = pool[rng() % pool.size()];
            auto it = find(key);
            // The draw of rng() % 8 picks the operation: values 0 to 3 store (half of all steps),
            // 4 and 5 delete, 6 chucks the key, and 7 looks it up.
            switch (rng() % 8) {
            case 0: case 1: case 2: case 3: { // store
                Probe *p = probe_new(next_id++);
                // The old id is read before the store, because the store frees the old probe;
                // after that, it->second must not be dereferenced.
                const long old_id = it != model.end() ? it->second->id : -1;
                ASSERT_EQ(hashtab_store(x, key, &p->ob), 0);
                if (it != model.end()) {
                    expect_freed.push_back(old_id);
                    it->second = p;
                } else {
                    model.emplace_back(key, p);
                }
                break;
            }
            case 4: case 5: { // delete
                const long old_id = it != model.end() ? it->second->id : -1;
                // Delete answers -1 for a key that is absent and 0 for one that is present.
                EXPECT_EQ(hashtab_delete(x, key), it == model.end() ? -1 : 0);
                if (it != model.end()) {
                    expect_freed.push_back(old_id);
                    model.erase(it);
                }
                break;
            }
            case 6: // chuckkey: the value is ours again
                EXPECT_EQ(hashtab_chuckkey(x, key), it == model.end() ? -1 : 0);
                if (it != model.end()) {
                    // chuckkey drops the entry without freeing its value. The test therefore frees
                    // the probe itself and records its id as the next one freed.
                    EXPECT_FALSE(ProbeLog::get().was_freed(it->second->id));
                    expect_freed.push_back(it->second->id);
                    object_free(it->second);
                    model.erase(it);
                }
                break;
            default: { // lookup
                t_object *value = nullptr;
                EXPECT_EQ(hashtab_lookup(x, key, &value), it == model.end() ? -1 : 0);
                EXPECT_EQ(value, it == model.end() ? nullptr : &it->second->ob);
            }
            }
            // The full comparison runs only on steps 49, 99, 149 and so on.
            if (step % 50 != 49) continue;
            ASSERT_EQ(hashtab_getsize(x), static_cast<t_atom_long>(model.size()));
            // The expected key order is the model stably sorted by slot, so keys in one slot keep
            // their first-store order. For example, k1 (slot 3), k2 (slot 1) and k3 (slot 3),
            // stored in that order, are expected as k2, k1, k3.
            auto ordered = model;
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](auto &a, auto &b) { return slot_of(a.first, 7) < slot_of(b.first, 7); });
            std::vector<t_symbol *> expected_keys;
            for (auto &e : ordered) expected_keys.push_back(e.first);
            ASSERT_EQ(keys_of(x), expected_keys);
            ASSERT_EQ(ProbeLog::get().freed_ids(), expect_freed);
        }
        object_free(x);
        // Freeing the table frees each remaining value once. The total is therefore everything
        // freed before plus what the model still holds.
        EXPECT_EQ(ProbeLog::get().freed_ids().size(), expect_freed.size() + model.size());
    }
}

TEST_F(HashtabTest, ReplacingAValueKeepsTheEntrysPlace) {
    t_hashtab *x = hashtab_new(1); // every key in one slot list
    t_symbol *a = sym("ht_place_a"), *b = sym("ht_place_b"), *c = sym("ht_place_c");
    hashtab_storelong(x, a, 1);
    hashtab_storelong(x, b, 2);
    hashtab_storelong(x, c, 3);
    // Replacing b's value leaves b in its place between a and c.
    hashtab_storelong(x, b, 20);
    EXPECT_EQ(keys_of(x), (std::vector<t_symbol *>{a, b, c}));
    hashtab_delete(x, a);
    // A key that is deleted and then stored again goes to the end of its slot list, after c.
    hashtab_storelong(x, a, 10);
    EXPECT_EQ(keys_of(x), (std::vector<t_symbol *>{b, c, a}));
    t_atom_long value = 0;
    EXPECT_EQ(hashtab_lookuplong(x, b, &value), 0);
    EXPECT_EQ(value, 20);
    object_free(x);
}

TEST_F(HashtabTest, KeysWhoseAddressesShareASlotAreBothFound) {
    t_hashtab *x = hashtab_new(7);
    t_symbol *first = sym("ht_share_0");
    t_symbol *second = nullptr;
    // Tries ht_share_1, ht_share_2 and so on until one is interned at an address that falls in the
    // same slot as first.
    for (int i = 1; !second; i++) {
        t_symbol *s = sym("ht_share_" + std::to_string(i));
        if (slot_of(s, 7) == slot_of(first, 7)) second = s;
    }
    hashtab_storesym(x, first, first);
    hashtab_storesym(x, second, second);
    t_symbol *out = nullptr;
    EXPECT_EQ(hashtab_lookupsym(x, first, &out), 0);
    EXPECT_EQ(out, first);
    EXPECT_EQ(hashtab_lookupsym(x, second, &out), 0);
    EXPECT_EQ(out, second);
    // Both keys sit in one slot list, in the order they were stored.
    EXPECT_EQ(keys_of(x), (std::vector<t_symbol *>{first, second}));
    object_free(x);
}

// ---- ownership

TEST_F(HashtabTest, FlagsDecideHowValuesGo) {
    enum Fate { kFreedAsObject, kFreedAsMemory, kSurvives };
    // Each row gives the table flags, the entry flags, and what becomes of the value after a
    // delete, after a replace by null, and after a clear.
    struct Case {
        long table_flags;
        long entry_flags;
        Fate on_delete;
        Fate on_replace;
        Fate on_clear;
    };
    // A value freed as memory skips the probe's free function; the sanitizer
    // reports it if it leaks, and a double free if a survivor was freed.
    const Case cases[] = {
        {0, 0, kFreedAsObject, kFreedAsObject, kFreedAsObject},
        {0, HASHTAB_FLAG_NOFREE, kSurvives, kSurvives, kSurvives},
        {0, HASHTAB_FLAG_DATA, kSurvives, kSurvives, kSurvives},
        {HASHTAB_FLAG_NOFREE, 0, kSurvives, kSurvives, kSurvives},
        {0, HASHTAB_FLAG_MEMORY, kFreedAsMemory, kFreedAsMemory, kFreedAsMemory},
        {HASHTAB_FLAG_MEMORY, 0, kFreedAsMemory, kFreedAsMemory, kFreedAsMemory},
        // Delete and replace test 1 and 2 first; freeing an entry (clear)
        // tests 4 first.
        {0, HASHTAB_FLAG_MEMORY | HASHTAB_FLAG_NOFREE, kSurvives, kSurvives, kFreedAsMemory},
        {HASHTAB_FLAG_NOFREE, HASHTAB_FLAG_MEMORY, kSurvives, kSurvives, kFreedAsMemory},
    };
    t_symbol *key = sym("ht_fate");
    for (const Case &c : cases) {
        // Each row runs three times on a fresh table and a fresh probe: op 0 deletes, op 1
        // replaces the value with null, and op 2 clears the table.
        for (int op = 0; op < 3; op++) {
            SCOPED_TRACE(testing::Message() << c.table_flags << "/" << c.entry_flags << " op " << op);
            ProbeLog::get().reset();
            t_hashtab *x = hashtab_new(0);
            hashtab_flags(x, c.table_flags);
            Probe *p = probe_new(1);
            hashtab_storeflags(x, key, &p->ob, c.entry_flags);
            Fate fate;
            if (op == 0) {
                EXPECT_EQ(hashtab_delete(x, key), 0);
                fate = c.on_delete;
            } else if (op == 1) {
                hashtab_storeflags(x, key, nullptr, 0);
                fate = c.on_replace;
            } else {
                hashtab_clear(x);
                fate = c.on_clear;
            }
            // Only a free as an object reaches the probe's free function and the log. A value
            // freed as memory and a survivor both leave was_freed false; the sanitizer tells those
            // two apart.
            EXPECT_EQ(ProbeLog::get().was_freed(1), fate == kFreedAsObject);
            // A surviving probe still belongs to the test; leaving it unfreed would show up as a
            // leak.
            if (fate == kSurvives) object_free(p);
            object_free(x);
        }
    }
}

TEST_F(HashtabTest, ValuesWithoutTheObjectMagicAreNotFreedAsObjects) {
    t_hashtab *x = hashtab_new(0);
    // A zeroed t_object lacks the object magic, and 5 is no usable address. The delete, the second
    // store and the final free must all leave both values alone.
    t_object fake{};
    hashtab_store(x, sym("ht_fake"), &fake);
    hashtab_store(x, sym("ht_small"), reinterpret_cast<t_object *>(5));
    EXPECT_EQ(hashtab_delete(x, sym("ht_fake")), 0);
    hashtab_store(x, sym("ht_fake"), &fake);
    object_free(x); // neither value is touched
}

TEST_F(HashtabTest, StoringTheHeldValueAgainKeepsItAlive) {
    t_hashtab *x = hashtab_new(0);
    Probe *p = probe_new(1);
    hashtab_store(x, sym("ht_again"), &p->ob);
    // Storing the pointer already held must not free it as a replaced value; otherwise the lookup
    // below would return freed memory.
    hashtab_store(x, sym("ht_again"), &p->ob);
    EXPECT_FALSE(ProbeLog::get().was_freed(1));
    t_object *value = nullptr;
    hashtab_lookup(x, sym("ht_again"), &value);
    EXPECT_EQ(value, &p->ob);
    object_free(x);
    EXPECT_TRUE(ProbeLog::get().was_freed(1));
}

TEST_F(HashtabTest, StoreSafeNeverFreesTheValueItReplaces) {
    t_hashtab *x = hashtab_new(0);
    Probe *a = probe_new(1), *b = probe_new(2);
    hashtab_storeflags(x, sym("ht_safe"), &a->ob, HASHTAB_FLAG_NOFREE | HASHTAB_FLAG_SILENT);
    // store_safe puts b in place of a but keeps the entry's NOFREE and SILENT flags, as the next
    // check shows.
    hashtab_store_safe(x, sym("ht_safe"), &b->ob);
    EXPECT_FALSE(ProbeLog::get().was_freed(1));
    EXPECT_EQ(hashtab_getkeyflags(x, sym("ht_safe")), HASHTAB_FLAG_NOFREE | HASHTAB_FLAG_SILENT);
    // Clearing the flags hands b to the table, so freeing the table frees b (id 2) and nothing
    // else; a still belongs to the test.
    hashtab_keyflags(x, sym("ht_safe"), 0);
    object_free(x);
    EXPECT_EQ(ProbeLog::get().freed_ids(), std::vector<long>{2});
    object_free(a);
}

TEST_F(HashtabTest, KeyflagsProtectTheValueButNotTheEntry) {
    t_hashtab *x = hashtab_new(0);
    Probe *p = probe_new(1);
    hashtab_store(x, sym("ht_kf"), &p->ob);
    EXPECT_EQ(hashtab_keyflags(x, sym("ht_kf"), HASHTAB_FLAG_NOFREE), 0);
    // Setting flags for an absent key fails with -1, and getkeyflags answers 0 for that key.
    EXPECT_EQ(hashtab_keyflags(x, sym("ht_absent"), HASHTAB_FLAG_NOFREE), -1);
    EXPECT_EQ(hashtab_getkeyflags(x, sym("ht_kf")), HASHTAB_FLAG_NOFREE);
    EXPECT_EQ(hashtab_getkeyflags(x, sym("ht_absent")), 0);
    t_object *value = nullptr;
    long flags = -1;
    EXPECT_EQ(hashtab_lookupflags(x, sym("ht_kf"), &value, &flags), 0);
    EXPECT_EQ(value, &p->ob);
    EXPECT_EQ(flags, HASHTAB_FLAG_NOFREE);
    EXPECT_EQ(hashtab_lookupflags(x, sym("ht_absent"), &value, &flags), -1);
    // A failed lookup writes null to the value output and 0 to the flags output instead of leaving
    // them as they were.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(flags, 0);
    // A null value output makes the lookup fail even though the key is present.
    EXPECT_EQ(hashtab_lookupflags(x, sym("ht_kf"), nullptr, &flags), -1);
    // The entry goes with the key (a leak otherwise); the value stays.
    EXPECT_EQ(hashtab_delete(x, sym("ht_kf")), 0);
    EXPECT_FALSE(ProbeLog::get().was_freed(1));
    object_free(p);
    object_free(x);
}

TEST_F(HashtabTest, ClearEmptiesAndLeavesTheTableUsable) {
    t_hashtab *x = hashtab_new(0);
    hashtab_store(x, sym("ht_c1"), &probe_new(1)->ob);
    hashtab_storelong(x, sym("ht_c2"), 0x12345678);
    // The test expects -1 from a clear that emptied a table of two entries, the same answer as for
    // a null table below.
    EXPECT_EQ(hashtab_clear(x), -1);
    EXPECT_EQ(hashtab_getsize(x), 0);
    // Only the probe is freed as an object; the integer stored under ht_c2 is no object.
    EXPECT_EQ(ProbeLog::get().freed_ids(), std::vector<long>{1});
    EXPECT_EQ(hashtab_storelong(x, sym("ht_c2"), 4), 0);
    t_atom_long v = 0;
    EXPECT_EQ(hashtab_lookuplong(x, sym("ht_c2"), &v), 0);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(hashtab_lookuplong(x, sym("ht_c1"), &v), -1);
    // A failed lookuplong writes 0 over v.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(hashtab_clear(nullptr), -1);
    object_free(x);
}

TEST_F(HashtabTest, NullTableAndOutputsFail) {
    // The outputs start at the non-null value 1, so the checks show that each failure writes null
    // into them.
    t_object *value = reinterpret_cast<t_object *>(1);
    t_hashtab_entry *entry = reinterpret_cast<t_hashtab_entry *>(1);
    EXPECT_EQ(hashtab_store(nullptr, sym("ht_n"), nullptr), -1);
    EXPECT_EQ(hashtab_lookup(nullptr, sym("ht_n"), &value), -1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(hashtab_lookupentry(nullptr, sym("ht_n"), &entry), -1);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(hashtab_delete(nullptr, sym("ht_n")), -1);
    EXPECT_EQ(hashtab_getsize(nullptr), 0);
    EXPECT_EQ(hashtab_getkeyflags(nullptr, sym("ht_n")), 0);
    t_hashtab *x = hashtab_new(0);
    EXPECT_EQ(hashtab_lookup(x, sym("ht_n"), nullptr), -1);
    EXPECT_EQ(hashtab_lookupentry(x, sym("ht_n"), nullptr), -1);
    EXPECT_EQ(hashtab_delete(x, sym("ht_n")), -1);
    EXPECT_EQ(hashtab_chuckkey(x, sym("ht_n")), -1);
    EXPECT_EQ(hashtab_findfirst(x, nullptr, nullptr, nullptr), -1);
    // A null key lives in slot 0.
    EXPECT_EQ(hashtab_storelong(x, nullptr, 9), 0);
    t_atom_long v = 0;
    EXPECT_EQ(hashtab_lookuplong(x, nullptr, &v), 0);
    EXPECT_EQ(v, 9);
    object_free(x);
}

// ---- notifications

TEST_F(HashtabTest, NotifiesStoresRemovalsAndTheEnd) {
    t_hashtab *x = hashtab_new(0);
    t_object *listener = listen_to(x);
    t_symbol *k = sym("ht_note"), *q = sym("ht_quiet");
    hashtab_storelong(x, k, 1);
    hashtab_storelong(x, k, 2);
    // q is stored as silent data, so neither its store nor its delete is announced.
    hashtab_storeflags(x, q, nullptr, HASHTAB_FLAG_DATA | HASHTAB_FLAG_SILENT);
    hashtab_delete(x, q);
    hashtab_chuckkey(x, k);
    hashtab_clear(x);
    // Expected: k's first store and its replacement each send hashtab_entry_new, chuckkey sends
    // hashtab_entry_free for k, and clear sends hashtab_free with no data. None of the four
    // carries q.
    EXPECT_EQ(take_notices(), (std::vector<Notice>{{x, "hashtab_entry_new", k},
                                                   {x, "hashtab_entry_new", k},
                                                   {x, "hashtab_entry_free", k},
                                                   {x, "hashtab_free", nullptr}}));
    Probe *p = probe_new(1);
    // The probe is stored so that the check below can show chuck leaves it alive.
    hashtab_store(x, k, &p->ob);
    take_notices();
    // The free function's own "hashtab_free" comes after the registration
    // has ended, when nobody is attached any more.
    EXPECT_EQ(hashtab_chuck(x), -1);
    EXPECT_EQ(take_notices(), (std::vector<Notice>{{x, "hashtab_free", nullptr},
                                                   {x, "willfree", nullptr},
                                                   {x, "free", nullptr}}));
    EXPECT_FALSE(ProbeLog::get().was_freed(1));
    object_free(p);

    t_hashtab *silent = hashtab_new(0);
    t_object *deaf = listen_to(silent);
    // The SILENT table flag mutes every entry notice and the clear's notice. Only the object's own
    // willfree and free messages still reach the listener.
    hashtab_flags(silent, HASHTAB_FLAG_SILENT);
    hashtab_storelong(silent, k, 1);
    hashtab_delete(silent, k);
    hashtab_storelong(silent, k, 1);
    hashtab_clear(silent);
    object_free(silent);
    EXPECT_EQ(take_notices(), (std::vector<Notice>{{silent, "willfree", nullptr}, {silent, "free", nullptr}}));
    object_free(listener);
    object_free(deaf);
}

// ---- whole-table operations

TEST_F(HashtabTest, GetkeysFillsTheCallersArrayOrMakesOne) {
    t_hashtab *x = hashtab_new(0);
    for (int i = 0; i < 5; i++) hashtab_storelong(x, sym("ht_keys_" + std::to_string(i)), i);
    t_symbol *mine[2] = {};
    t_symbol **keys = mine;
    // The caller passes an array of two with n at 2. The call fills that array with two keys and
    // leaves both n and the pointer unchanged.
    long n = 2;
    EXPECT_EQ(hashtab_getkeys(x, &n, &keys), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(keys, mine);
    EXPECT_NE(mine[1], nullptr);
    std::vector<t_symbol *> all = keys_of(x);
    EXPECT_EQ(all.size(), 5u);
    // The two keys written are the first two of the full key order.
    EXPECT_EQ(std::vector<t_symbol *>(all.begin(), all.begin() + 2), std::vector<t_symbol *>(mine, mine + 2));

    t_hashtab *empty = hashtab_new(0);
    // For an empty table the call writes n as 0 and a null pointer, dropping the caller's array.
    n = 0;
    keys = mine;
    EXPECT_EQ(hashtab_getkeys(empty, &n, &keys), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(keys, nullptr);
    object_free(empty);
    object_free(x);
}

// findfirst test: true when the value is exactly the pointer passed as data.
long value_is(void *value, void *data) { return value == data; }

// Entries reach funall callbacks as t_hashtab_entry records; the key is appended and 0 is returned
// for each one.
long collect_entry(void *entry, void *data) {
    static_cast<std::vector<t_symbol *> *>(data)->push_back(static_cast<t_hashtab_entry *>(entry)->key);
    return 0;
}

// Order function for funall_sorted: non-zero when a's key name sorts at or before b's.
long by_name(void *a, void *b) {
    return std::strcmp(static_cast<t_hashtab_entry *>(a)->key->name, static_cast<t_hashtab_entry *>(b)->key->name) <= 0;
}

TEST_F(HashtabTest, WalksVisitEveryEntryInKeyOrder) {
    t_hashtab *x = hashtab_new(5);
    std::vector<Probe *> probes;
    for (int i = 0; i < 6; i++) {
        probes.push_back(probe_new(i));
        // Keys are named 5 down to 0 while probe ids rise from 0, so name order and store order
        // differ.
        hashtab_store(x, sym("ht_walk_" + std::to_string(5 - i)), &probes.back()->ob);
    }
    hashtab_storelong(x, sym("ht_walk_int"), 77); // never messaged

    std::vector<t_symbol *> visited;
    hashtab_funall(x, collect_entry, &visited);
    EXPECT_EQ(visited, keys_of(x));

    std::vector<t_symbol *> sorted;
    // The sorted walk must match the key list sorted by name, whatever the slot order.
    hashtab_funall_sorted(x, collect_entry, &sorted, by_name);
    std::vector<t_symbol *> expected = keys_of(x);
    std::sort(expected.begin(), expected.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    EXPECT_EQ(sorted, expected);

    t_linklist *values = hashtab_tolinklist(x, nullptr);
    t_linklist *entries = hashtab_entriestolinklist(x, nullptr);
    ASSERT_EQ(linklist_getsize(values), 7);
    // The value list and the entry list come out in the same order, index for index.
    for (t_atom_long i = 0; i < 7; i++)
        EXPECT_EQ(linklist_getindex(values, i), static_cast<t_hashtab_entry *>(linklist_getindex(entries, i))->value);
    linklist_chuck(values);
    linklist_chuck(entries);

    t_object *found = nullptr;
    // findfirst stops at the value that equals probe 3. No stored value is null, so the search for
    // null fails with -1.
    EXPECT_EQ(hashtab_findfirst(x, &found, value_is, probes[3]), 0);
    EXPECT_EQ(found, &probes[3]->ob);
    EXPECT_EQ(hashtab_findfirst(x, &found, value_is, nullptr), -1);

    // methodall sends poke with 3 and 4 to each object value, and each probe ends with poked at 7.
    // The integer value is never messaged.
    hashtab_methodall(x, gensym("poke"), reinterpret_cast<void *>(3), reinterpret_cast<void *>(4));
    for (Probe *p : probes) EXPECT_EQ(p->poked, 7);
    long objects = 0;
    auto count = [](void *, void *data) -> long { return ++*static_cast<long *>(data); };
    // objfunall calls back only for the six object values, not for the integer 77.
    hashtab_objfunall(x, count, &objects);
    EXPECT_EQ(objects, 6);

    // The same broadcast sent as the methodall message; afterwards each probe reads 2 for the
    // arguments 1 and 1.
    object_method(x, gensym("methodall"), gensym("poke"), reinterpret_cast<void *>(1), reinterpret_cast<void *>(1));
    for (Probe *p : probes) EXPECT_EQ(p->poked, 2);

    // With NOFREE and DATA set on the table, methodall sends nothing, so pokes stays at the two
    // earlier calls.
    hashtab_flags(x, HASHTAB_FLAG_NOFREE | HASHTAB_FLAG_DATA);
    hashtab_methodall(x, gensym("poke"), reinterpret_cast<void *>(1));
    EXPECT_EQ(probes[0]->pokes, 2);
    // The flags are cleared again so that freeing the table frees the six probes.
    hashtab_flags(x, 0);
    object_free(x);
    EXPECT_EQ(ProbeLog::get().freed_ids().size(), 6u);
}

TEST_F(HashtabTest, CallbacksMayDeleteEntriesOfTheSlotTheyWalk) {
    t_hashtab *x = hashtab_new(1);
    for (int i = 0; i < 5; i++) hashtab_store(x, sym("ht_del_" + std::to_string(i)), &probe_new(i)->ob);
    struct Walk {
        t_hashtab *table;
        std::vector<long> seen;
    } walk{x, {}};
    auto visit = [](void *item, void *data) -> long {
        auto *w = static_cast<Walk *>(data);
        auto *entry = static_cast<t_hashtab_entry *>(item);
        long id = reinterpret_cast<Probe *>(entry->value)->id;
        w->seen.push_back(id);
        if (id == 1) {
            hashtab_delete(w->table, entry->key);         // the entry being visited
            hashtab_delete(w->table, sym("ht_del_3"));    // one ahead
            EXPECT_EQ(hashtab_getsize(w->table), 4);     // the latter waits for the sweep
        }
        return 0;
    };
    hashtab_funall(x, visit, &walk);
    // The visits skip 3, which was deleted one ahead; entry 1, deleted while being visited, had
    // already been seen.
    EXPECT_EQ(walk.seen, (std::vector<long>{0, 1, 2, 4}));
    // Once the walk has ended, both deletes have taken effect: 5 - 2 = 3 entries remain.
    EXPECT_EQ(hashtab_getsize(x), 3);
    // Both values are freed, 1 before 3, in the order they were deleted.
    EXPECT_EQ(ProbeLog::get().freed_ids(), (std::vector<long>{1, 3}));
    object_free(x);
}

// An entry found by key is the same record, at the same address, for as
// long as its key is stored, however the table grows around it.
TEST_F(HashtabTest, EntriesStayWhereTheyAreWhileTheirKeysAreStored) {
    t_hashtab *x = hashtab_new(3);
    t_symbol *key = sym("ht_stay");
    hashtab_storelong(x, key, 1);
    t_hashtab_entry *entry = nullptr;
    ASSERT_EQ(hashtab_lookupentry(x, key, &entry), 0);
    // Two thousand more keys go into three slots and then every other one is deleted. The first
    // entry must keep its address through all of it.
    for (int i = 0; i < 2000; i++) hashtab_storelong(x, sym("ht_stay_" + std::to_string(i)), i);
    for (int i = 0; i < 2000; i += 2) hashtab_delete(x, sym("ht_stay_" + std::to_string(i)));
    // Replacing the value updates the same record in place.
    hashtab_storelong(x, key, 2);
    t_hashtab_entry *again = nullptr;
    ASSERT_EQ(hashtab_lookupentry(x, key, &again), 0);
    EXPECT_EQ(again, entry);
    EXPECT_EQ(entry->key, key);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(entry->value), 2);
    EXPECT_EQ(entry->table, x);
    // The entry answers the messages of its class.
    long objects = 0;
    // The unary plus turns the capture-less lambda into a plain function pointer, which can then
    // be passed as void*.
    object_method(entry, gensym("objfun"), reinterpret_cast<void *>(+[](void *, void *data) -> long {
        return ++*static_cast<long *>(data);
    }), &objects);
    EXPECT_EQ(objects, 0); // an integer value is no object
    // 1 + 2000 - 1000 = 1001 keys remain.
    EXPECT_EQ(hashtab_getsize(x), 1001);
    object_free(x);
}

// Callbacks may empty the whole table, also the slots the walk has yet to
// reach; the walk then ends without visiting anything more, and every
// owned value is freed once.
TEST_F(HashtabTest, ClearingFromAWalkEndsItSafely) {
    // One slot puts every later entry in the current slot list; seven slots spread the entries
    // over slots the walk has not yet reached.
    for (long slots : {1L, 7L}) {
        SCOPED_TRACE(slots);
        ProbeLog::get().reset();
        t_hashtab *x = hashtab_new(slots);
        for (int i = 0; i < 6; i++) hashtab_store(x, sym("ht_wclear_" + std::to_string(i)), &probe_new(i)->ob);
        long visits = 0;
        struct Ctx {
            t_hashtab *x;
            long *visits;
        } ctx{x, &visits};
        hashtab_funall(x, [](void *, void *data) -> long {
            auto *c = static_cast<Ctx *>(data);
            // The second visit empties the table, and the walk must visit nothing after that.
            if (++*c->visits == 2) hashtab_clear(c->x);
            return 0;
        }, &ctx);
        EXPECT_EQ(visits, 2);
        EXPECT_EQ(hashtab_getsize(x), 0);
        EXPECT_EQ(ProbeLog::get().freed_ids().size(), 6u);
        // The table still works after the walk: one store gives one key, and freeing the table
        // frees no more probes, so the count stays at 6.
        hashtab_storelong(x, sym("ht_wclear_0"), 5);
        EXPECT_EQ(keys_of(x), std::vector<t_symbol *>{sym("ht_wclear_0")});
        object_free(x);
        EXPECT_EQ(ProbeLog::get().freed_ids().size(), 6u);
    }
}

// A value whose free function stores into and reads the table that frees it.
struct Reentrant {
    t_object ob;
    // The table that this value's free function writes into, and the key it stores under.
    t_hashtab *table;
    t_symbol *key;
};

// Runs while the table is removing this value. It stores 1 under key and reads it back, so the
// table must accept a store and a lookup in the middle of a removal.
void reentrant_free(Reentrant *r) {
    hashtab_storelong(r->table, r->key, 1);
    t_atom_long v = 0;
    hashtab_lookuplong(r->table, r->key, &v);
}

Reentrant *reentrant_new(t_hashtab *table, t_symbol *key) {
    // Registered once with reentrant_free as the free function, in the same way as the listener
    // class above.
    static t_class *c = [] {
        t_class *k = class_new("ht_reentrant", nullptr, reinterpret_cast<method>(reentrant_free),
                               sizeof(Reentrant), nullptr, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *r = static_cast<Reentrant *>(object_alloc(c));
    r->table = table;
    r->key = key;
    return r;
}

TEST_F(HashtabTest, FreeFunctionsOfValuesMayUseTheTable) {
    t_hashtab *x = hashtab_new(1);
    t_symbol *a = sym("ht_re_a"), *b = sym("ht_re_b"), *c = sym("ht_re_c");
    // Deleting a frees its value, and that value's free function stores b.
    hashtab_store(x, a, &reentrant_new(x, b)->ob);
    hashtab_store(x, c, &reentrant_new(x, c)->ob);
    EXPECT_EQ(hashtab_delete(x, a), 0);          // stores b while a goes
    // b, stored while a was being removed, lands after c in the single slot.
    EXPECT_EQ(keys_of(x), (std::vector<t_symbol *>{c, b}));
    hashtab_store(x, c, nullptr);                // the old value stores c again
    t_atom_long v = 0;
    // The 1 stored by the old value's free function replaces the null that the store had just put
    // in.
    EXPECT_EQ(hashtab_lookuplong(x, c, &v), 0);
    EXPECT_EQ(v, 1);
    hashtab_store(x, a, &reentrant_new(x, a)->ob);
    EXPECT_EQ(hashtab_clear(x), -1);             // the value stores a into the emptied table
    // The clear's entries are gone, but the store of a made by the free function survives it.
    EXPECT_EQ(keys_of(x), std::vector<t_symbol *>{a});
    object_free(x);
}

TEST_F(HashtabTest, PrintReportsTheSlots) {
    t_hashtab *x = hashtab_new(1);
    hashtab_storelong(x, sym("ht_p1"), 1);
    hashtab_storelong(x, sym("ht_p2"), 2);
    kivo::test::PostCapture capture;
    hashtab_print(x);
    // The captured lines are one for slot 0 followed by the totals. With 2 entries in 1 used slot,
    // the average is 2 / 1 = 2.000000.
    EXPECT_EQ(capture.texts(0), (std::vector<std::string>{
                                    "slot[0] contains 2 entries", "total size is 2 entries",
                                    "using 1 out of 1 slots", "average entries per non-empty slot is 2.000000",
                                    "maximum entries in a slot is 2"}));
    hashtab_clear(x);
    hashtab_print(x);
    // After the clear no slot line is printed, so index 2 is the average line, which reads 0 when
    // no slot is used.
    EXPECT_EQ(capture.texts(0)[2], "average entries per non-empty slot is 0.000000");
    object_free(x);
}

TEST_F(HashtabTest, AnswersByMessageName) {
    t_hashtab *x = hashtab_new(0);
    // class_hashtab answers 1 for a table.
    EXPECT_EQ(object_method(x, gensym("class_hashtab")), reinterpret_cast<void *>(1));
    // storeflags by message: value 8 with entry flags 2, both passed as pointers.
    object_method(x, gensym("storeflags"), sym("ht_msg"), reinterpret_cast<void *>(8), reinterpret_cast<void *>(2));
    t_object *value = nullptr;
    object_method(x, gensym("lookup"), sym("ht_msg"), &value);
    EXPECT_EQ(value, reinterpret_cast<t_object *>(8));
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("getsize"))), 1);
    // chuck by message releases the table, so no object_free follows.
    object_method(x, gensym("chuck"));
}

TEST_F(HashtabTest, QuickmapMapsBothWays) {
    t_quickmap *m = quickmap_new();
    t_symbol *a = sym("qm_a"), *b = sym("qm_b"), *c = sym("qm_c");
    EXPECT_EQ(quickmap_add(m, a, b), 0);
    void *out = nullptr;
    EXPECT_EQ(quickmap_lookup_key2(m, b, &out), 0);
    EXPECT_EQ(out, a);
    EXPECT_EQ(quickmap_lookup_key1(m, a, &out), 0);
    EXPECT_EQ(out, b);
    quickmap_add(m, a, c); // re-pairs a forwards; b still maps back to a
    EXPECT_EQ(quickmap_lookup_key1(m, a, &out), 0);
    EXPECT_EQ(out, c);
    EXPECT_EQ(quickmap_lookup_key2(m, b, &out), 0);
    EXPECT_EQ(out, a);
    // Dropping the pair a, b removes both directions, while c's backward mapping to a stays, as
    // the last lookup shows.
    EXPECT_EQ(quickmap_drop(m, a, b), 0);
    EXPECT_EQ(quickmap_lookup_key1(m, a, &out), -1);
    EXPECT_EQ(quickmap_lookup_key2(m, b, &out), -1);
    EXPECT_EQ(quickmap_lookup_key2(m, c, &out), 0);
    quickmap_readonly(m, 1);
    // Setting the map read-only sets the flag on its forward table.
    EXPECT_EQ(m->forward->readonly, 1);
    object_free(m);
}

} // namespace
