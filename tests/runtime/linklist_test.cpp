// Linked lists from one thread: ownership flags, removal while iterating,
// order operations (rotate, sort, shuffle, moves) and the message routes.
// Several threads at once: containers_threads_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "containers_probe.h"
#include "kivo/kivo.h"
#include "runtime/linklist_internal.h"
#include "runtime/wordlock.h"

namespace {

using kivo::test::Probe;
using kivo::test::ProbeLog;
using kivo::test::probe_new;

using Visit = std::function<long(void *)>;

// Adapts the list's C callback signature to a std::function. `data` must point to a live Visit,
// and the visitor's return value goes back to the list unchanged.
long trampoline(void *item, void *data) { return (*static_cast<Visit *>(data))(item); }

// `visit` lives on this frame for the whole walk, so the pointer handed to linklist_funall stays
// valid until that call returns. This lets tests pass lambdas that capture locals.
long funall(t_linklist *x, Visit visit) { return linklist_funall(x, trampoline, &visit); }

// Stand-in items for lists of plain data (flags 2).
std::array<char, 64> g_tags;
// Addresses of single bytes in one array, so `i` must be within 0..63. Distinct ids give distinct
// pointers, and pointer order follows id order, which the `low` lambda further down relies on
// (item <= tag(1)).
void *tag(int i) { return &g_tags[static_cast<size_t>(i)]; }

// Reads the list position by position through getindex, so the result shows exactly what index
// lookups report, in list order.
std::vector<void *> items_of(t_linklist *x) {
    std::vector<void *> out;
    for (t_atom_long i = 0; i < linklist_getsize(x); i++) out.push_back(linklist_getindex(x, i));
    return out;
}

// Builds the expected pointer sequence for comparison with items_of.
std::vector<void *> tags(std::initializer_list<int> ids) {
    std::vector<void *> out;
    for (int i : ids) out.push_back(tag(i));
    return out;
}

// The data flag is set before any append, so the list treats tag(0) .. tag(n-1) as plain pointers
// that it must never free.
t_linklist *data_list(int n) {
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_FLAG_DATA);
    for (int i = 0; i < n; i++) linklist_append(x, tag(i));
    return x;
}

// A list of owned probes 0 .. n-1.
t_linklist *probe_list(int n, std::vector<Probe *> *out = nullptr) {
    // No flags are set, so the list keeps its default ownership: the tests below show items
    // removed by delete, or left when the list is freed, going through the probe's free function.
    t_linklist *x = linklist_new();
    for (int i = 0; i < n; i++) {
        Probe *p = probe_new(i);
        // Pointers are collected in list order so a test can free any probe the list leaves alive.
        if (out) out->push_back(p);
        linklist_append(x, p);
    }
    return x;
}

// Resets the probe log before each test, so freed_ids reports only what that test freed.
class LinklistTest : public ::testing::Test {
protected:
    void SetUp() override {
        kivo::test::probe_class();
        ProbeLog::get().reset();
    }
};

// ---- ownership

TEST_F(LinklistTest, FlagsDecideHowClearDisposesOfItems) {
    struct Case {
        long flags;
        bool freed_as_object; // through freeobject (the probe's free function runs)
        bool still_alive;     // the caller must free the items afterwards
    };
    // Flag 4 frees each item as a memory block: the probe's free function
    // never runs, and AddressSanitizer would report the block if it leaked.
    const Case cases[] = {
        {LINKLIST_FLAG_OWNED_OBJECTS, true, false},
        {LINKLIST_FLAG_NOFREE, false, true},
        {LINKLIST_FLAG_DATA, false, true},
        {LINKLIST_FLAG_MEMORY, false, false},
    };
    // Each case starts from three fresh probes under one flag value and checks what clear did with
    // them.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        // Reset per case, because the free count below is compared against 3 or 0 for this case
        // alone.
        ProbeLog::get().reset();
        std::vector<Probe *> probes;
        t_linklist *x = probe_list(3, &probes);
        linklist_flags(x, c.flags);
        linklist_clear(x);
        EXPECT_EQ(linklist_getsize(x), 0);
        // Clear must also drop both end pointers, not only the count, or a later append would link
        // onto freed nodes.
        EXPECT_EQ(x->head, nullptr);
        EXPECT_EQ(x->tail, nullptr);
        EXPECT_EQ(ProbeLog::get().freed_ids().size(), c.freed_as_object ? 3u : 0u);
        // The magic check shows these probes were not freed by clear, so the test frees them
        // itself to avoid leaks.
        if (c.still_alive)
            for (Probe *p : probes) {
                EXPECT_EQ(p->ob.magic, KIVO_OBJECT_MAGIC);
                object_free(p);
            }
        // The list is already empty, so freeing it here frees no items.
        object_free(x);
    }
}

// A node's own flags override the list's default for that one item. Marking probe 1's node NOFREE
// lets deleteindex unlink it without freeing it.
TEST_F(LinklistTest, NodeFlagsKeepAnItemThroughDelete) {
    std::vector<Probe *> probes;
    t_linklist *x = probe_list(3, &probes);
    linklist_objptrflags(x, probes[1], LINKLIST_FLAG_NOFREE);
    EXPECT_EQ(linklist_getobjptrflags(x, probes[1]), LINKLIST_FLAG_NOFREE);
    EXPECT_EQ(linklist_getobjptrflags(x, probes[0]), 0);
    // Deleteindex answers with the index it removed. After index 1 goes, probe 0 is still at index
    // 0.
    EXPECT_EQ(linklist_deleteindex(x, 1), 1);
    EXPECT_EQ(linklist_deleteindex(x, 0), 0);
    EXPECT_EQ(ProbeLog::get().freed_ids(), std::vector<long>{0});
    EXPECT_EQ(linklist_getsize(x), 1);
    // Only probe 1's node was flagged, so the test must free probe 1 itself. Probe 2 stays with
    // the list.
    object_free(probes[1]);
    object_free(x); // frees probe 2, which it owns
    EXPECT_TRUE(ProbeLog::get().was_freed(2));
}

TEST_F(LinklistTest, ChuckFormsNeverFreeAndFreeingTheListFreesWhatItOwns) {
    std::vector<Probe *> probes;
    t_linklist *x = probe_list(4, &probes);
    // chuckindex answers with the index. chuckobject answers 0 when it found the item and -1 once
    // the item is already gone.
    EXPECT_EQ(linklist_chuckindex(x, 0), 0);
    EXPECT_EQ(linklist_chuckobject(x, probes[2]), 0);
    EXPECT_EQ(linklist_chuckobject(x, probes[2]), -1);
    EXPECT_TRUE(ProbeLog::get().freed_ids().empty());
    EXPECT_EQ(items_of(x), (std::vector<void *>{probes[1], probes[3]}));

    // Deleteobject frees probe 3 through its free function, unlike the chuck calls above.
    EXPECT_EQ(linklist_deleteobject(x, probes[3]), 0);
    EXPECT_EQ(ProbeLog::get().freed_ids(), std::vector<long>{3});
    // Freeing the list frees the one owned probe still in it, so the log grows from {3} to {3, 1}.
    object_free(x);
    EXPECT_EQ(ProbeLog::get().freed_ids(), (std::vector<long>{3, 1}));

    t_linklist *y = linklist_new();
    linklist_append(y, probes[0]);
    linklist_append(y, probes[2]);
    // The count stays at 2, from probes 3 and 1 earlier: chucking y freed neither probe 0 nor
    // probe 2, so they are freed by hand.
    linklist_chuck(y);
    EXPECT_EQ(ProbeLog::get().freed_ids().size(), 2u);
    object_free(probes[0]);
    object_free(probes[2]);
}

TEST_F(LinklistTest, DeleteObjrangeRemovesConsecutiveNodesFromTheFirstMatch) {
    std::vector<Probe *> probes;
    t_linklist *x = probe_list(5, &probes);
    // Only the first entry is compared; the other two count nodes.
    void *range[] = {probes[1], probes[4], probes[4], nullptr};
    // The match is probe 1 at index 1. From there three nodes go (probes 1, 2 and 3), all freed in
    // order, leaving probes 0 and 4.
    linklist_deleteobjrange(x, range);
    EXPECT_EQ(items_of(x), (std::vector<void *>{probes[0], probes[4]}));
    EXPECT_EQ(ProbeLog::get().freed_ids(), (std::vector<long>{1, 2, 3}));
    void *past_end[] = {probes[4], probes[0], probes[0], nullptr};
    // Starting at the tail, the removal stops at the end of the list, so only probe 4 goes and
    // nothing wraps round.
    linklist_deleteobjrange(x, past_end);
    EXPECT_EQ(items_of(x), (std::vector<void *>{probes[0]}));
    object_free(x);
}

// ---- removal while iterating

TEST_F(LinklistTest, DeletingTheVisitedItemUnlinksItAtOnce) {
    std::vector<Probe *> probes;
    t_linklist *x = probe_list(4, &probes);
    std::vector<long> seen;
    std::vector<t_atom_long> sizes;
    // Deleting the item the walk is standing on takes effect at once: the size drops to 3 and the
    // probe is freed, yet the walk still goes on to probes 2 and 3.
    funall(x, [&](void *item) {
        auto *p = static_cast<Probe *>(item);
        seen.push_back(p->id);
        if (p->id == 1) {
            // isiterating reports the nesting depth of walks, so it is 1 inside a single walk and
            // 0 after it ends.
            EXPECT_EQ(linklist_isiterating(x), 1);
            EXPECT_EQ(linklist_deleteobject(x, p), 0);
            sizes.push_back(linklist_getsize(x));
        }
        return 0L;
    });
    EXPECT_EQ(seen, (std::vector<long>{0, 1, 2, 3}));
    EXPECT_EQ(sizes, std::vector<t_atom_long>{3});
    EXPECT_EQ(ProbeLog::get().freed_ids(), std::vector<long>{1});
    EXPECT_EQ(items_of(x), (std::vector<void *>{probes[0], probes[2], probes[3]}));
    EXPECT_EQ(linklist_isiterating(x), 0);
    object_free(x);
}

TEST_F(LinklistTest, RemovingALaterItemIsDeferredUntilTheWalkEnds) {
    // Both removal forms are run against the same script. They differ only in whether probe 2 is
    // freed or handed back to the caller.
    for (bool chuck : {false, true}) {
        SCOPED_TRACE(chuck ? "chuck" : "delete");
        ProbeLog::get().reset();
        std::vector<Probe *> probes;
        t_linklist *x = probe_list(5, &probes);
        std::vector<long> seen;
        funall(x, [&](void *item) {
            auto *p = static_cast<Probe *>(item);
            seen.push_back(p->id);
            if (p->id == 0) {
                // Removing a node ahead of the walk answers -1. The node stays linked but empty,
                // so the size is still 5, and index lookups and pointer search no longer see the
                // item.
                EXPECT_EQ(chuck ? linklist_chuckindex(x, 2) : linklist_deleteindex(x, 2), -1);
                // The item is gone (freed or detached) at once, the node not yet.
                EXPECT_EQ(ProbeLog::get().was_freed(2), !chuck);
                EXPECT_EQ(linklist_getsize(x), 5);
                EXPECT_EQ(linklist_getindex(x, 2), nullptr);
                EXPECT_EQ(linklist_objptr2index(x, probes[2]), -1);
                // Already emptied: a second removal finds nothing to do.
                EXPECT_EQ(linklist_deleteindex(x, 2), -1);
            }
            return 0L;
        });
        // The walk skips the emptied node, so probe 2 is never visited. When the walk ends, the
        // sweep unlinks it and the size falls to 4.
        EXPECT_EQ(seen, (std::vector<long>{0, 1, 3, 4}));
        EXPECT_EQ(linklist_getsize(x), 4);
        EXPECT_EQ(items_of(x), (std::vector<void *>{probes[0], probes[1], probes[3], probes[4]}));
        // Chucking detached probe 2 without freeing it, so the test frees it here.
        if (chuck) object_free(probes[2]);
        object_free(x);
    }
}

// Removals made during nested walks leave empty nodes linked until the outermost walk finishes.
// Only then is the list swept down to probes 0, 2 and 4.
TEST_F(LinklistTest, NestedWalksSweepOnlyWhenTheOutermostEnds) {
    std::vector<Probe *> probes;
    t_linklist *x = probe_list(5, &probes);
    std::vector<long> outer_seen;
    funall(x, [&](void *item) {
        auto *p = static_cast<Probe *>(item);
        outer_seen.push_back(p->id);
        // Only the outer visit of probe 0 starts an inner walk, so the nesting happens once.
        if (p->id != 0) return 0L;
        funall(x, [&](void *inner) {
            auto *q = static_cast<Probe *>(inner);
            EXPECT_EQ(linklist_isiterating(x), 2);
            // Probe 1 is both the inner walk's current node and the node the
            // outer walk will step to next; probe 3 lies ahead of both.
            const long id = q->id;
            if (id == 1) linklist_deleteobject(x, q);
            if (id == 2) linklist_deleteindex(x, 3);
            return 0L;
        });
        // The inner walk has ended, but the outer one is still running, so the two emptied nodes
        // are still counted.
        EXPECT_EQ(linklist_getsize(x), 5); // emptied, not swept
        EXPECT_EQ(linklist_isiterating(x), 1);
        return 0L;
    });
    // The outer walk steps over both emptied nodes, probes 1 and 3, and visits 0, 2 and 4.
    EXPECT_EQ(outer_seen, (std::vector<long>{0, 2, 4}));
    EXPECT_EQ(linklist_getsize(x), 3);
    EXPECT_EQ(items_of(x), (std::vector<void *>{probes[0], probes[2], probes[4]}));
    object_free(x);
}

TEST_F(LinklistTest, ClearDuringAWalkEmptiesTheListAtOnce) {
    std::vector<Probe *> probes;
    t_linklist *x = probe_list(4, &probes);
    std::vector<long> seen;
    // Clear inside the walk frees all four probes and empties the list at once. The walk then
    // stops, so only probe 0 is seen.
    funall(x, [&](void *item) {
        seen.push_back(static_cast<Probe *>(item)->id);
        linklist_clear(x);
        EXPECT_EQ(linklist_getsize(x), 0);
        EXPECT_EQ(x->head, nullptr);
        EXPECT_EQ(ProbeLog::get().freed_ids().size(), 4u);
        // The list takes new items while the old chain waits for the sweep.
        linklist_append(x, probe_new(9));
        return 0L;
    });
    EXPECT_EQ(seen, std::vector<long>{0});
    EXPECT_EQ(linklist_getsize(x), 1);
    EXPECT_EQ(static_cast<Probe *>(linklist_getindex(x, 0))->id, 9);
    // Probe 9 is owned by the list, so freeing the list frees it too.
    object_free(x);
}

TEST_F(LinklistTest, PruneAndFunallBreak) {
    std::vector<Probe *> probes;
    t_linklist *x = probe_list(6, &probes);
    // Prune removes every item for which the function answers nonzero. With a last argument of 0
    // the removed items are freed, as the log of 1, 3 and 5 shows.
    auto odd = [](void *item, void *) -> long { return static_cast<Probe *>(item)->id % 2; };
    linklist_prune(x, odd, nullptr, 0);
    EXPECT_EQ(items_of(x), (std::vector<void *>{probes[0], probes[2], probes[4]}));
    EXPECT_EQ(ProbeLog::get().freed_ids(), (std::vector<long>{1, 3, 5}));

    auto at_two = [](void *item, void *) -> long { return static_cast<Probe *>(item)->id == 2; };
    // A last argument of 1 chucks instead: probe 2 leaves the list unfreed and is freed by hand
    // below.
    linklist_prune(x, at_two, nullptr, 1); // chucked: survives
    EXPECT_EQ(linklist_getsize(x), 2);
    EXPECT_FALSE(ProbeLog::get().was_freed(2));
    object_free(probes[2]);

    std::vector<long> seen;
    Visit stop_at_four = [&](void *item) {
        seen.push_back(static_cast<Probe *>(item)->id);
        return static_cast<long>(static_cast<Probe *>(item)->id == 4);
    };
    // funall_break stops at the first nonzero answer and returns it. The list now holds probes 0
    // and 4, so it stops on the second item.
    EXPECT_EQ(linklist_funall_break(x, trampoline, &stop_at_four), 1);
    EXPECT_EQ(seen, (std::vector<long>{0, 4}));
    Visit never = [](void *) { return 0L; };
    // When no visit answers nonzero, the whole list is walked and the result is 0.
    EXPECT_EQ(linklist_funall_break(x, trampoline, &never), 0);
    object_free(x);
}

// ---- positions and search

TEST_F(LinklistTest, IndexOperationsAtAndBeyondTheEnds) {
    t_linklist *x = data_list(3);
    // Out-of-range positions are clamped and the position actually used is returned. From 0 1 2:
    // 10 at index 10 becomes 0 1 2 10 and returns 3; 11 at -5 goes to the front and returns 0; 12
    // at 2 gives 11 0 12 1 2 10 and returns 2.
    EXPECT_EQ(linklist_insertindex(x, tag(10), 10), 3);
    EXPECT_EQ(linklist_insertindex(x, tag(11), -5), 0);
    EXPECT_EQ(linklist_insertindex(x, tag(12), 2), 2);
    EXPECT_EQ(items_of(x), tags({11, 0, 12, 1, 2, 10}));
    // The list has six items, so -1 and 6 are both outside it and answer null or -1. Searching for
    // an absent item or null answers -1.
    EXPECT_EQ(linklist_getindex(x, -1), nullptr);
    EXPECT_EQ(linklist_getindex(x, 6), nullptr);
    EXPECT_EQ(linklist_deleteindex(x, 6), -1);
    EXPECT_EQ(linklist_deleteindex(x, -1), -1);
    EXPECT_EQ(linklist_objptr2index(x, tag(1)), 3);
    EXPECT_EQ(linklist_objptr2index(x, tag(40)), -1);
    EXPECT_EQ(linklist_objptr2index(x, nullptr), -1);

    void *array[6] = {};
    // makearray copies the first `count` items and returns that count. A count of 0 returns 0,
    // while a null array, or an empty list below, returns -1.
    EXPECT_EQ(linklist_makearray(x, array, 3), 3);
    EXPECT_EQ(std::vector<void *>(array, array + 3), tags({11, 0, 12}));
    EXPECT_EQ(linklist_makearray(x, array, 0), 0);
    EXPECT_EQ(linklist_makearray(x, nullptr, 3), -1);
    t_atom atoms[2];
    // Each atom holds one item as an object, in list order, so atoms[1] holds the second item,
    // tag(0).
    EXPECT_EQ(linklist_makeatomarray(x, 2, atoms), 2);
    EXPECT_EQ(atom_getobj(&atoms[1]), tag(0));

    linklist_swap(x, 0, 6); // out of range: nothing
    EXPECT_EQ(items_of(x), tags({11, 0, 12, 1, 2, 10}));
    // Swapping positions 0 and 5 exchanges the two ends, 11 and 10, and leaves the middle in
    // place.
    linklist_swap(x, 0, 5);
    EXPECT_EQ(items_of(x), tags({10, 0, 12, 1, 2, 11}));
    // The data flag means chuck frees only the list, never the tags.
    linklist_chuck(x);

    t_linklist *empty = linklist_new();
    EXPECT_EQ(linklist_makearray(empty, array, 3), -1);
    // On an empty list any insert position collapses to 0.
    EXPECT_EQ(linklist_insertindex(empty, tag(0), 5), 0);
    linklist_chuck(empty);
}

TEST_F(LinklistTest, NullListAnswersWithFailure) {
    // `out` starts non-null, so the check below shows findfirst clears it even when the list
    // itself is null.
    void *out = tag(0);
    EXPECT_EQ(linklist_getsize(nullptr), 0);
    EXPECT_EQ(linklist_append(nullptr, tag(0)), -1);
    EXPECT_EQ(linklist_getindex(nullptr, 0), nullptr);
    EXPECT_EQ(linklist_findfirst(nullptr, &out, linklist_match, tag(0)), -1);
    EXPECT_EQ(out, nullptr);
    // A null list counts as sorted, and sort, clear and chuck on it simply return.
    EXPECT_EQ(linklist_issorted(nullptr, linklist_match), 1);
    linklist_sort(nullptr, linklist_match);
    linklist_clear(nullptr);
    linklist_chuck(nullptr);
}

TEST_F(LinklistTest, InsertAndMoveRelativeToItems) {
    t_linklist *x = data_list(4); // 0 1 2 3
    // The insert-relative calls return the new node, or null when the anchor item is absent, in
    // which case nothing is inserted.
    EXPECT_NE(linklist_insertafterobjptr(x, tag(10), tag(3)), nullptr);
    EXPECT_NE(linklist_insertbeforeobjptr(x, tag(11), tag(0)), nullptr);
    EXPECT_EQ(linklist_insertafterobjptr(x, tag(12), tag(40)), nullptr);
    EXPECT_EQ(items_of(x), tags({11, 0, 1, 2, 3, 10}));
    // Inserting after the old tail must move the tail pointer as well.
    EXPECT_EQ(x->tail->item, tag(10));

    // Moving 11 after 10 gives 0 1 2 3 10 11. Moving 2 before 0 gives 2 0 1 3 10 11 and returns
    // the moved item's node.
    EXPECT_NE(linklist_moveafterobjptr(x, tag(11), tag(10)), nullptr);
    EXPECT_EQ(linklist_movebeforeobjptr(x, tag(2), tag(0))->item, tag(2));
    EXPECT_EQ(items_of(x), tags({2, 0, 1, 3, 10, 11}));
    // Moving an item relative to itself returns its node and changes nothing. An absent item or
    // anchor returns null, also without change.
    EXPECT_EQ(linklist_moveafterobjptr(x, tag(3), tag(3))->item, tag(3));
    EXPECT_EQ(linklist_moveafterobjptr(x, tag(40), tag(3)), nullptr);
    EXPECT_EQ(linklist_movebeforeobjptr(x, tag(3), tag(40)), nullptr);
    EXPECT_EQ(items_of(x), tags({2, 0, 1, 3, 10, 11}));
    EXPECT_EQ(x->head->prev, nullptr);
    EXPECT_EQ(x->tail->next, nullptr);
    EXPECT_EQ(linklist_getsize(x), 6);

    // Append_unique skips tag(0), which is already present, and appends only tag(20).
    linklist_append_unique(x, tag(0));
    linklist_append_unique(x, tag(20));
    EXPECT_EQ(items_of(x), tags({2, 0, 1, 3, 10, 11, 20}));
    // Substitute answers 0 both when it replaces an item and when the old item is absent; the
    // second call leaves the list untouched.
    EXPECT_EQ(linklist_substitute(x, tag(1), tag(21)), 0);
    EXPECT_EQ(linklist_substitute(x, tag(40), tag(22)), 0);
    EXPECT_EQ(items_of(x), tags({2, 0, 21, 3, 10, 11, 20}));
    linklist_reverse(x);
    EXPECT_EQ(items_of(x), tags({20, 11, 10, 3, 21, 0, 2}));
    EXPECT_EQ(x->head->prev, nullptr);
    EXPECT_EQ(x->tail->next, nullptr);
    linklist_chuck(x);
}

TEST_F(LinklistTest, StepsThroughNeighboursAndSearches) {
    t_linklist *x = data_list(3);
    void *out = nullptr;
    // next and prev write the neighbour of the given item, or null when there is none or the item
    // is absent. next also leaves the cache on the node it returned.
    linklist_next(x, tag(0), &out);
    EXPECT_EQ(out, tag(1));
    EXPECT_EQ(x->cache->item, tag(1));
    linklist_next(x, tag(1), &out);
    EXPECT_EQ(out, tag(2));
    linklist_next(x, tag(2), &out);
    EXPECT_EQ(out, nullptr);
    linklist_prev(x, tag(1), &out);
    EXPECT_EQ(out, tag(0));
    linklist_prev(x, tag(40), &out);
    EXPECT_EQ(out, nullptr);
    linklist_last(x, &out);
    EXPECT_EQ(out, tag(2));
    EXPECT_EQ(linklist_objptr2nodeptr(x, tag(2)), x->tail);
    // The cache must not outlive its node.
    linklist_deleteindex(x, 2);
    EXPECT_EQ(x->cache, nullptr);

    // findfirst returns the index of the first match and writes the item. A miss returns -1 and
    // writes null.
    EXPECT_EQ(linklist_findfirst(x, &out, linklist_match, tag(1)), 1);
    EXPECT_EQ(out, tag(1));
    EXPECT_EQ(linklist_findfirst(x, &out, linklist_match, tag(40)), -1);
    EXPECT_EQ(out, nullptr);

    t_linklist *found = nullptr;
    // Relies on tag addresses rising with their ids. After tag(2) was deleted and tag(0) appended,
    // the list reads 0 1 0 and every item matches.
    auto low = [](void *item, void *) -> long { return item <= tag(1); };
    linklist_append(x, tag(0));
    // findall builds a new list of the matches, which the caller then chucks. When nothing
    // matches, found is left null.
    linklist_findall(x, &found, low, nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(items_of(found), tags({0, 1, 0}));
    linklist_chuck(found);
    linklist_findall(x, &found, linklist_match, tag(40));
    EXPECT_EQ(found, nullptr);

    long hits = 0;
    auto count = [](void *item, void *data) -> long { return ++*static_cast<long *>(data); };
    // funindex calls the function on the item at the index and returns its answer. Here count
    // raises hits to 1 and answers 1, while index 7 is past the end and answers 0.
    EXPECT_EQ(linklist_funindex(x, 1, count, &hits), 1);
    EXPECT_EQ(linklist_funindex(x, 7, count, &hits), 0);
    linklist_chuck(x);
}

TEST_F(LinklistTest, FindFirstHashkeyReadsEntryKeys) {
    t_linklist *x = linklist_new();
    t_symbol *keys[] = {gensym("ll_k1"), gensym("ll_k2"), gensym("ll_k3")};
    // The list keeps its default flags, so freeing it below also frees the entries.
    for (t_symbol *k : keys) linklist_append(x, hashtab_entry_new(k, nullptr));
    void *out = nullptr;
    // Matches on each entry's key rather than on the item pointer, returning the index and the
    // entry itself.
    EXPECT_EQ(linklist_findfirst_hashkey(x, &out, keys[2]), 2);
    EXPECT_EQ(static_cast<t_hashtab_entry *>(out)->key, keys[2]);
    EXPECT_EQ(linklist_findfirst_hashkey(x, &out, gensym("ll_absent")), -1);
    EXPECT_EQ(out, nullptr);
    object_free(x);
}

// ---- order

TEST_F(LinklistTest, RotateMovesWholeNodes) {
    struct Case {
        int size;
        t_atom_long n;
        std::vector<int> expected;
    };
    // Positive n moves tail nodes to the front, negative n moves head nodes to the back, and n is
    // taken modulo the size. For three items 4 acts as 1, -4 as -1, 3 as 0 and 2 as -1. For four
    // items, 1000000000001 mod 4 is 1, giving 3 0 1 2.
    const Case cases[] = {
        {3, 1, {2, 0, 1}}, {3, -1, {1, 2, 0}}, {3, 4, {2, 0, 1}}, {3, -4, {1, 2, 0}},
        {3, 3, {0, 1, 2}}, {3, 0, {0, 1, 2}},  {3, 2, {1, 2, 0}}, {1, 5, {0}},
        {0, 3, {}},        {4, 1000000000001, {3, 0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " by " << c.n);
        t_linklist *x = data_list(c.size);
        // Flag 7 on tag(0)'s node shows that rotation relinks nodes rather than moving items
        // between nodes. An empty list has no tag(0) to flag.
        if (c.size) linklist_objptrflags(x, tag(0), 7);
        linklist_rotate(x, c.n);
        std::vector<void *> expected;
        for (int i : c.expected) expected.push_back(tag(i));
        EXPECT_EQ(items_of(x), expected);
        if (c.size) {
            EXPECT_EQ(linklist_getobjptrflags(x, tag(0)), 7); // the node moved with its item
            EXPECT_EQ(x->head->prev, nullptr);
            EXPECT_EQ(x->tail->next, nullptr);
            EXPECT_EQ(x->tail->item, expected.back());
        }
        linklist_chuck(x);
    }
}

// Sort key plus an id that tells items with equal keys apart.
struct Keyed {
    int key;
    int id;
};

// at_or_before is true on ties, while strictly_before is false on them. The sort tests show how
// each answer treats equal keys.
long at_or_before(void *a, void *b) { return static_cast<Keyed *>(a)->key <= static_cast<Keyed *>(b)->key; }
long strictly_before(void *a, void *b) { return static_cast<Keyed *>(a)->key < static_cast<Keyed *>(b)->key; }

TEST_F(LinklistTest, SortMatchesAStableSortWhenTiesMayStay) {
    // A fixed seed keeps the random keys the same on every run. Keys come from 0..5, so even a
    // list of two items can hold ties.
    std::mt19937 rng(7);
    for (int n : {1, 2, 3, 5, 8, 13, 31, 64, 100}) {
        SCOPED_TRACE(n);
        std::vector<Keyed> values(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) values[static_cast<size_t>(i)] = {static_cast<int>(rng() % 6), i};
        t_linklist *x = linklist_new();
        linklist_flags(x, LINKLIST_FLAG_DATA);
        // `values` is never resized after this, so the pointers stored in the list stay valid.
        for (Keyed &v : values) linklist_append(x, &v);

        // With ties allowed to stay, equal keys keep their insertion order, so the result must
        // equal std::stable_sort by key.
        linklist_sort(x, at_or_before);
        std::vector<Keyed *> expected;
        for (Keyed &v : values) expected.push_back(&v);
        std::stable_sort(expected.begin(), expected.end(),
                         [](Keyed *a, Keyed *b) { return a->key < b->key; });
        std::vector<void *> expected_items(expected.begin(), expected.end());
        EXPECT_EQ(items_of(x), expected_items);
        EXPECT_EQ(linklist_issorted(x, at_or_before), 1);
        EXPECT_EQ(x->tail->item, expected_items.back());
        // The back links are rebuilt too.
        std::vector<void *> backwards;
        for (t_linklistelem *node = x->tail; node; node = node->prev) backwards.push_back(node->item);
        EXPECT_EQ(backwards, std::vector<void *>(expected_items.rbegin(), expected_items.rend()));

        linklist_shuffle(x);
        // After a shuffle and a strict sort, only the key order is checked, because equal keys may
        // end up in any order.
        linklist_sort(x, strictly_before);
        std::vector<int> keys;
        for (void *item : items_of(x)) keys.push_back(static_cast<Keyed *>(item)->key);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        linklist_chuck(x);
    }
}

TEST_F(LinklistTest, StrictComparisonLetsEqualItemsOvertake) {
    Keyed a{1, 0}, b{1, 1};
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_FLAG_DATA);
    linklist_append(x, &a);
    linklist_append(x, &b);
    // For two equal items, strictly_before(a, b) is false, so the pair counts as unsorted and the
    // sort puts b before a.
    EXPECT_EQ(linklist_issorted(x, strictly_before), 0);
    linklist_sort(x, strictly_before);
    EXPECT_EQ(items_of(x), (std::vector<void *>{&b, &a}));

    Keyed c{0, 2}, d{1, 3}, e{5, 4};
    // Under at_or_before the pair b, a already counts as sorted and is kept as it is.
    linklist_sort(x, at_or_before);
    EXPECT_EQ(linklist_insert_sorted(x, &d, at_or_before), 0); // before the first it may precede
    // e has key 5, which no item is at or before, so it goes to the end at index 3. c has key 0
    // and goes to the front.
    EXPECT_EQ(linklist_insert_sorted(x, &e, at_or_before), 3);
    EXPECT_EQ(linklist_insert_sorted(x, &c, at_or_before), 0);
    EXPECT_EQ(items_of(x), (std::vector<void *>{&c, &d, &b, &a, &e}));
    linklist_chuck(x);
}

TEST_F(LinklistTest, ShuffleDrawsEveryOrderEquallyOften) {
    // A fixed seed makes the counts repeatable. The seed is reset to 0 at the end.
    rand_setseed(12345);
    t_linklist *x = data_list(3);
    std::map<std::vector<void *>, int> counts;
    const int trials = 60000;
    for (int i = 0; i < trials; i++) {
        // From the same order each time: repeated shuffles of one list would
        // mix away any bias.
        linklist_clear(x);
        for (int k = 0; k < 3; k++) linklist_append(x, tag(k));
        linklist_shuffle(x);
        counts[items_of(x)]++;
    }
    // Swapping each position with any position favours some orders by a
    // quarter (5/27 against 4/27 for three items); a uniform shuffle stays
    // within a few standard deviations (about 1%) of a sixth.
    ASSERT_EQ(counts.size(), 6u);
    for (const auto &[order, n] : counts) {
        // Each of the six orders should appear 10000 times out of 60000. The standard deviation is
        // about 91, so the allowed 500 is over five deviations, yet a biased order would land near
        // 11111 or 8889, well outside it.
        EXPECT_NEAR(n, trials / 6, trials / 6 * 5 / 100);
        // Each order must be a permutation of the three tags, with none lost or repeated.
        std::vector<void *> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, tags({0, 1, 2}));
    }
    linklist_chuck(x);
    rand_setseed(0);
}

// ---- messages

TEST_F(LinklistTest, MethodallMessagesObjectsOnlyWhenTheyAreObjects) {
    // Messages are sent only when the flags say the items are objects, that is, owned or NOFREE.
    // Under the data and memory flags, methodall and methodindex skip the items.
    for (long flags : {LINKLIST_FLAG_OWNED_OBJECTS, LINKLIST_FLAG_NOFREE, LINKLIST_FLAG_DATA,
                       LINKLIST_FLAG_MEMORY}) {
        SCOPED_TRACE(flags);
        std::vector<Probe *> probes;
        t_linklist *x = probe_list(3, &probes);
        linklist_flags(x, flags);
        // The expected values imply that poked holds the sum of the latest poke's arguments and
        // pokes counts the calls: 2+5=7 here, then 1, 4+4=8 and 9.
        linklist_methodall(x, gensym("poke"), reinterpret_cast<void *>(2), reinterpret_cast<void *>(5));
        void *answer = linklist_methodindex(x, 1, gensym("poke"), reinterpret_cast<void *>(1));
        const bool sends = flags == LINKLIST_FLAG_OWNED_OBJECTS || flags == LINKLIST_FLAG_NOFREE;
        EXPECT_EQ(probes[0]->pokes, sends ? 1 : 0);
        EXPECT_EQ(probes[1]->pokes, sends ? 2 : 0);
        EXPECT_EQ(probes[2]->poked, sends ? 7 : 0);
        EXPECT_EQ(probes[1]->poked, sends ? 1 : 0);
        EXPECT_EQ(answer, sends ? reinterpret_cast<void *>(1) : nullptr);
        // Index 9 is past the end, so methodindex sends nothing and answers null.
        EXPECT_EQ(linklist_methodindex(x, 9, gensym("poke")), nullptr);
        // The same through the list's own messages.
        object_method(x, gensym("methodall"), gensym("poke"), reinterpret_cast<void *>(4),
                      reinterpret_cast<void *>(4));
        EXPECT_EQ(probes[0]->poked, sends ? 8 : 0);
        object_method(x, gensym("methodindex"), reinterpret_cast<void *>(2), gensym("poke"),
                      reinterpret_cast<void *>(9));
        EXPECT_EQ(probes[2]->poked, sends ? 9 : 0);
        // Chuck leaves the probes alive under every flag tried, so the test frees them all itself.
        linklist_chuck(x);
        for (Probe *p : probes) object_free(p);
    }
}

TEST_F(LinklistTest, OperationsAnswerByMessageName) {
    t_linklist *x = linklist_new();
    linklist_flags(x, LINKLIST_FLAG_DATA);
    object_method(x, gensym("append"), tag(0));
    object_method(x, gensym("append"), tag(1));
    // Insert at index 0 puts tag(2) first, giving 2 0 1, so getindex 1 answers tag(0).
    object_method(x, gensym("insert"), tag(2), reinterpret_cast<void *>(0));
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(x, gensym("getsize"))), 3);
    EXPECT_EQ(object_method(x, gensym("getindex"), reinterpret_cast<void *>(1)), tag(0));
    // Rotating by 1 moves the tail, tag(1), to the front: 1 2 0.
    object_method(x, gensym("rotate"), reinterpret_cast<void *>(1));
    EXPECT_EQ(items_of(x), tags({1, 2, 0}));
    long calls = 0;
    auto count = [](void *, void *data) -> long { return ++*static_cast<long *>(data); };
    // The unary plus turns the captureless lambda into a plain function pointer that can travel as
    // a message argument.
    object_method(x, gensym("funallsafe"), reinterpret_cast<void *>(+count), &calls);
    EXPECT_EQ(calls, 3);
    // Deleting index 0 removes tag(1), leaving 2 0.
    object_method(x, gensym("delete"), reinterpret_cast<void *>(0));
    EXPECT_EQ(items_of(x), tags({2, 0}));
    object_method(x, gensym("chuck"));
}

TEST_F(LinklistTest, ReadonlyListTakesNoLockYetWorks) {
    t_linklist *x = data_list(3);
    // With readonly set, the operations skip the lock but still change the list, as the append and
    // delete below show.
    linklist_readonly(x, 1);
    // Holding the lock here would deadlock every operation that locks.
    kivo::wordlock_lock(x->lock);
    linklist_append(x, tag(3));
    linklist_deleteindex(x, 0);
    EXPECT_EQ(items_of(x), tags({1, 2, 3}));
    // Released before readonly is turned off, so the list's locking operations can take the lock
    // again.
    kivo::wordlock_unlock(x->lock);
    linklist_readonly(x, 0);
    EXPECT_EQ(x->readonly, 0);
    linklist_chuck(x);
}

} // namespace

namespace {

// A list that keeps an item table answers every lookup and removal as a
// list without one, through insertions, removals, moves, swaps,
// substitutions, clears and an item held twice (which gives the table up).
TEST_F(LinklistTest, AnIndexedListBehavesAsAPlainOne) {
    // A fixed seed makes the 4000-step script repeatable. Both lists hold plain tags, so no step
    // frees anything.
    std::mt19937 rng(57);
    t_linklist *plain = linklist_new();
    t_linklist *indexed = linklist_new();
    for (t_linklist *l : {plain, indexed}) linklist_flags(l, LINKLIST_FLAG_DATA);
    // keepindex answers 1 when the table is enabled on the indexed list.
    EXPECT_EQ(linklist_keepindex(indexed), 1);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Picks a tag not yet in the list, so items stay unique unless a step duplicates one on
    // purpose. After 200 misses it gives -1 and the step is skipped.
    auto absent = [&]() -> int {
        for (int tries = 0; tries < 200; ++tries) {
            int t = pick(64);
            if (!linklist_objptr2nodeptr(plain, tag(t))) return t;
        }
        return -1;
    };
    for (int step = 0; step < 4000; ++step) {
        // Operations 0 and 1 both append, so appends come twice as often as any other single
        // operation. Any op above 8 reverses.
        const int op = pick(10);
        const int size = static_cast<int>(linklist_getsize(plain));
        int a = pick(64), b = pick(64);
        switch (op) {
        case 0:
        case 1:
            if ((a = absent()) >= 0)
                for (t_linklist *l : {plain, indexed}) linklist_append(l, tag(a));
            break;
        case 2:
            if ((a = absent()) >= 0) {
                const int at = size ? pick(size) : 0;
                for (t_linklist *l : {plain, indexed}) linklist_insertindex(l, tag(a), at);
            }
            break;
        case 3:
            // Both the tag and the index may miss, so both lists must answer alike on failure as
            // well as success.
            EXPECT_EQ(linklist_chuckobject(plain, tag(a)), linklist_chuckobject(indexed, tag(a)));
            break;
        case 4:
            if (size) {
                const int i = pick(size);
                EXPECT_EQ(linklist_chuckindex(plain, i), linklist_chuckindex(indexed, i));
            }
            break;
        case 5:
            EXPECT_EQ(linklist_moveafterobjptr(plain, tag(a), tag(b)) != nullptr,
                      linklist_moveafterobjptr(indexed, tag(a), tag(b)) != nullptr);
            break;
        case 6:
            if (size) {
                const int i = pick(size), j = pick(size);
                for (t_linklist *l : {plain, indexed}) linklist_swap(l, i, j);
            }
            break;
        case 7:
            if ((b = absent()) >= 0)
                for (t_linklist *l : {plain, indexed}) linklist_substitute(l, tag(a), tag(b));
            break;
        case 8:
            // A clear needs this operation to be drawn on a step 8 past a multiple of 500. The
            // duplicate needs it to be drawn exactly at step 3001.
            if (step % 500 == 8)
                for (t_linklist *l : {plain, indexed}) linklist_clear(l);
            else if (step == 3001)
                for (t_linklist *l : {plain, indexed}) linklist_append(l, linklist_getindex(l, 0)); // held twice
            break;
        default:
            for (t_linklist *l : {plain, indexed}) linklist_reverse(l);
        }
        // ASSERT stops at the first divergence, since every later step would differ too, and the
        // message names the step and operation.
        ASSERT_EQ(items_of(plain), items_of(indexed)) << "step " << step << ", operation " << op;
        // Checks the tags this step used plus one random tag. The indexed list must find the same
        // node presence, the right item in that node and the same index as the plain list.
        for (int t : {a, b, pick(64)}) {
            if (t < 0) continue; // no tag was free for this operation
            const bool in = linklist_objptr2nodeptr(plain, tag(t)) != nullptr;
            t_linklistelem *node = linklist_objptr2nodeptr(indexed, tag(t));
            ASSERT_EQ(in, node != nullptr) << "step " << step << ", tag " << t;
            if (node) ASSERT_EQ(node->item, tag(t));
            ASSERT_EQ(linklist_objptr2index(plain, tag(t)), linklist_objptr2index(indexed, tag(t)));
        }
    }
    // Both lists hold data, so freeing them frees no tags.
    object_free(plain);
    object_free(indexed);
}

} // namespace
