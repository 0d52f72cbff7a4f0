// The preset box: grid and hit testing, store/recall/clear and who takes
// part, saved slot data and its conversions, preset files, the storage
// object's protocol, legacy slot data, the mouse, and stale references.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "app/mainthread_internal.h"
#include "boxes/box_support.h"
#include "boxes/boxgeom_support.h"
#include "boxes/jbox_internal.h"
#include "kivo/kivo.h"
#include "kivo/preset.h"
#include "fifo_watchdog.h"
#include "kivo_test.h"
#include "params/preset_box.h"
#include "params_support.h"

namespace {

using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;

// ---- a box that takes part in presets: one number, recalled with "int"

struct PBox {
    // The jbox comes first, so a PBox pointer is also its object: make() returns it as void*, and
    // pbox() casts the t_object from make() back to PBox.
    t_jbox b;
    // Recall sets this field through the "int" method, and store reads it through the "preset"
    // method. The tests zero it before a recall and then check whether the stored number came
    // back.
    t_atom_long value;
    // The empty-slot checks use this count: a recall that sends nothing leaves it at 0.
    long ints; // "int" messages received
};

// The class is built once, by the initializer of the function-local static. make calls
// pbox_class() again, but only when an instance is created, which is after c is set, so the
// initializer is never re-entered.
t_class *pbox_class() {
    static t_class *c = [] {
        auto make = +[](t_symbol *, long argc, t_atom *argv) -> void * {
            // Creation fails without a dictionary argument. In these tests that argument only
            // comes from the fixture's make(), which always passes one.
            if (!object_dictionaryarg(argc, argv)) return nullptr;
            // value and ints are given their starting values only when make_uibox returned an
            // object.
            auto *x = static_cast<PBox *>(kivo::test::boxes::make_uibox<PBox>(pbox_class(), 0, argc, argv));
            if (x) {
                x->value = 0;
                x->ints = 0;
            }
            return x;
        };
        // jbox_free runs only when b_patcher is set.
        auto drop = +[](PBox *x) {
            if (x->b.b_patcher) jbox_free(&x->b);
        };
        t_class *k = class_new("kvt_presetbox", kivo::test::as_method(make), kivo::test::as_method(drop),
                               sizeof(PBox), nullptr, AT_GIMME, 0);
        // With this flag the constructor gets the box dictionary as its single argument, which is
        // the form the fixture's make() uses.
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, 0);
        // During a recall the preset sends the stored value back with "int". The method both sets
        // the value and counts the call.
        class_addmethod(k, kivo::test::as_method(+[](PBox *x, t_atom_long n) {
                            x->value = n;
                            ++x->ints;
                        }),
                        "int", AT_LONG, 0);
        // A store calls this method on each box that takes part. preset_int records [5, box, class
        // name, "int", value], the five-atom record checked in
        // IncludeOutletLimitsAndExcludeOutletRemoves.
        class_addmethod(k, kivo::test::as_method(+[](PBox *x) { preset_int(&x->b.b_ob, x->value); }), "preset", 0);
        // Registering the class in the "box" namespace lets object_new_typed(gensym("box"), ...)
        // in the fixture find it by name.
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// A box without a "preset" method: never takes part.
t_class *plainbox_class() {
    static t_class *c = [] {
        auto make = +[](t_symbol *, long argc, t_atom *argv) -> void * {
            // Unlike pbox_class, this constructor does not require a dictionary and does not
            // initialise value or ints. Both are unused, because the class has no "int" or
            // "preset" method.
            return kivo::test::boxes::make_uibox<PBox>(plainbox_class(), 0, argc, argv);
        };
        auto drop = +[](PBox *x) {
            if (x->b.b_patcher) jbox_free(&x->b);
        };
        t_class *k = class_new("kvt_plainbox", kivo::test::as_method(make), kivo::test::as_method(drop),
                               sizeof(PBox), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// ---- a receiver of the number outlets

struct Sink {
    t_object ob;
    std::vector<t_atom_long> *got;
};

// The class is not registered, because listen() creates sinks directly with object_alloc. It has
// no constructor or destructor, and got is filled in after allocation.
t_class *sink_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_presetsink", nullptr, nullptr, sizeof(Sink), nullptr, 0, 0);
        // Each "int" sent to the outlet the sink is attached to is appended, in order, to the
        // vector owned by the fixture.
        class_addmethod(k, kivo::test::as_method(+[](Sink *x, t_atom_long n) { x->got->push_back(n); }), "int",
                        AT_LONG, 0);
        return k;
    }();
    return c;
}

// ---- a stand-in storage object: records what the preset asks of it

struct Storage {
    t_jbox b;
    // The log points at the global g_storage_log, so the test can still read the records after the
    // box is deleted.
    std::vector<std::string> *log;
    // These are the slot numbers that "usedslotlist" reports. Tests assign them directly,
    // including 0, -4 and 2049, to see which numbers the preset keeps. The field is a C++ vector
    // inside an object from the C allocator, so make builds it in place and drop destroys it by
    // hand.
    std::vector<t_atom_long> used;
};

// Gives the message as "selector arg arg". A symbol argument is written as its name, and any other
// argument goes through atom_getlong, so the message write with 4 and f.json becomes "write 4
// f.json".
std::string describe(t_symbol *s, long ac, t_atom *av) {
    std::string out = s->name;
    for (long i = 0; i < ac; ++i) {
        // snprintf cuts off a symbol name longer than this 64-byte buffer, so a long argument is
        // logged shortened.
        char buf[64];
        if (atom_gettype(av + i) == AT_SYM) std::snprintf(buf, sizeof buf, " %s", atom_getsym(av + i)->name);
        else std::snprintf(buf, sizeof buf, " %lld", static_cast<long long>(atom_getlong(av + i)));
        out += buf;
    }
    return out;
}

// All storage boxes share this log. SetUp clears it so each test sees only its own records.
std::vector<std::string> g_storage_log;

t_class *storage_class() {
    static t_class *c = [] {
        auto make = +[](t_symbol *, long argc, t_atom *argv) -> void * {
            // The dictionary is taken before jbox_new and applied after it through
            // attr_dictionary_process. That is how "varname":"keeper" from the test JSON reaches
            // the box.
            t_dictionary *d = object_dictionaryarg(argc, argv);
            auto *x = static_cast<Storage *>(object_alloc(storage_class()));
            // The vector has to exist before the failure path below destroys it, and drop destroys
            // it as well.
            new (&x->used) std::vector<t_atom_long>();
            x->log = &g_storage_log;
            if (jbox_new(&x->b, 0, argc, argv)) {
                x->used.~vector();
                object_free(x);
                return nullptr;
            }
            // The object itself serves as the first inlet, so messages sent there go to the
            // methods added below.
            x->b.b_firstin = &x->b.b_ob;
            if (d) attr_dictionary_process(x, d);
            jbox_ready(&x->b);
            return x;
        };
        auto drop = +[](Storage *x) {
            x->used.~vector();
            if (x->b.b_patcher) jbox_free(&x->b);
        };
        t_class *k = class_new("kvt_storage", kivo::test::as_method(make), kivo::test::as_method(drop),
                               sizeof(Storage), nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, 0);
        // A single logging handler serves all four selectors. The preset forwards "clear" as
        // "delete", so the expected log contains "delete 2", and also "delete" with no argument
        // for clear -1.
        auto typed = +[](Storage *x, t_symbol *s, long ac, t_atom *av) { x->log->push_back(describe(s, ac, av)); };
        for (const char *m : {"store", "delete", "read", "write"})
            class_addmethod(k, kivo::test::as_method(typed), m, AT_GIMME, 0);
        // A recall forwarded to the storage object arrives as "int N" and is logged that way.
        class_addmethod(k, kivo::test::as_method(+[](Storage *x, t_atom_long n) {
                            x->log->push_back("int " + std::to_string(n));
                        }),
                        "int", AT_LONG, 0);
        // The method fills count and list from used, always allocating one atom more than used
        // holds. An empty used therefore still gets a non-empty allocation.
        class_addmethod(k, kivo::test::as_method(+[](Storage *x, long *count, t_atom **list) -> t_kivo_err {
                            *count = static_cast<long>(x->used.size());
                            *list = reinterpret_cast<t_atom *>(sysmem_newptr(
                                static_cast<t_ptr_size>(sizeof(t_atom) * (x->used.size() + 1))));
                            for (size_t i = 0; i < x->used.size(); ++i) atom_setlong(*list + i, x->used[i]);
                            return KIVO_ERR_NONE;
                        }),
                        "usedslotlist", AT_CANT, 0);
        // The method returns a name only for slot 2 and null for every other number.
        class_addmethod(k, kivo::test::as_method(+[](Storage *, t_atom_long n) -> t_symbol * {
                            return n == 2 ? gensym("verse") : nullptr;
                        }),
                        "slotname_get", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// ---- the fixture: a patcher, boxes made from JSON, the preset

class Preset : public ::testing::Test {
  protected:
    // The test classes are created before any instance, so the "box" lookup in make() finds them.
    // The patcher is asserted to exist because every helper adds boxes to it.
    void SetUp() override {
        pbox_class();
        plainbox_class();
        storage_class();
        g_storage_log.clear();
        patcher_ = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
        ASSERT_NE(patcher_, nullptr);
    }
    // The patcher is freed first, which takes the boxes inside it. Sinks were never added to the
    // patcher, so they are freed here separately. Their vectors are released later, through
    // owned_, when the fixture is destroyed.
    void TearDown() override {
        object_free(patcher_);
        for (Sink *s : sinks_) object_free(s);
    }

    // Returns null when the JSON does not parse. Otherwise the result is whatever the class
    // constructor returns, which is null when the constructor refuses.
    t_object *make(const char *cls, const char *box_json = "{}") {
        t_dictionary *d = kivo::test::params::parse(box_json);
        if (!d) return nullptr;
        // "#P" tells the constructor which patcher to join. NOFREE keeps dictionary teardown from
        // freeing the patcher.
        dictionary_appendobject_flags(d, gensym("#P"), patcher_, DICTIONARY_ENTRY_FLAG_NOFREE);
        t_atom a;
        atom_setobj(&a, d);
        auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(cls), 1, &a));
        // The "#P" entry is removed before the dictionary is freed, so freeing the dictionary
        // cannot touch the patcher.
        dictionary_chuckentry(d, gensym("#P"));
        object_free(d);
        return x;
    }
    // Makes a participating box with the given id at a fixed rectangle. value is set after
    // creation, because the constructor sets it to 0.
    PBox *pbox(const char *id, t_atom_long value) {
        char json[128];
        std::snprintf(json, sizeof json, R"({"id":"%s","patching_rect":[0,60,20,20]})", id);
        auto *b = reinterpret_cast<PBox *>(make("kvt_presetbox", json));
        if (b) b->value = value;
        return b;
    }
    // By default the preset has the id "obj-1". Tests that need two presets pass different ids.
    t_jpreset *preset(const char *json = R"({"id":"obj-1"})") {
        return reinterpret_cast<t_jpreset *>(make("preset", json));
    }
    // The sink vector lives until the fixture is destroyed, so the returned pointer stays valid
    // for the whole test. outlet_add connects the sink so that every int sent from the outlet is
    // collected.
    std::vector<t_atom_long> *listen(void *outlet) {
        auto *s = static_cast<Sink *>(object_alloc(sink_class()));
        s->got = new std::vector<t_atom_long>;
        owned_.emplace_back(s->got);
        sinks_.push_back(s);
        outlet_add(static_cast<t_outlet *>(outlet), s);
        return s->got;
    }
    // Returns a copy of the slot's atoms. The result is empty when the slot has no atom array,
    // which is the state of a slot that was cleared or never stored.
    static std::vector<t_atom> atoms_of(t_jpreset *x, long slot) {
        t_atomarray *a = jpreset_slot_atoms(x, slot);
        long ac = 0;
        t_atom *av = nullptr;
        if (!a || atomarray_getatoms(a, &ac, &av)) return {};
        return std::vector<t_atom>(av, av + ac);
    }
    // This counts slot entries, not filled slots. A store into slot 5 alone makes the count 5, as
    // StoreRecallsEveryBoxWithAPresetMethodAndOutputsTheNumber shows.
    static long slots(t_jpreset *x) { return static_cast<long>(linklist_getsize(x->slots)); }
    // The "preset_data" the box writes now, as JSON text.
    static std::string saved(t_jpreset *x) {
        t_dictionary *d = dictionary_new();
        // "jsave" writes the box's saved state into a new dictionary, and a jsonwriter turns that
        // dictionary into text.
        object_method(x, gensym("jsave"), d);
        t_object *w = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jsonwriter")));
        object_method(w, gensym("writedictionary"), d);
        t_handle h = nullptr;
        object_method(w, gensym("getoutput"), &h);
        // When the writer produced no output handle, the result is an empty string.
        std::string text = h && *h ? *h : "";
        object_free(w);
        object_free(d);
        std::string out;
        // All whitespace is removed, including whitespace inside strings. The expected texts
        // contain none, so they can be written as compact JSON.
        for (char ch : text)
            if (ch != ' ' && ch != '\n' && ch != '\t' && ch != '\r') out += ch;
        return out;
    }

    t_object *patcher_ = nullptr;
    std::vector<Sink *> sinks_;
    // These own the vectors that listen() hands to sinks, so the vectors are freed with the
    // fixture.
    std::vector<std::unique_ptr<std::vector<t_atom_long>>> owned_;
};

// ---- grid and hit testing

TEST_F(Preset, GridAndHitTestingShareOneGeometry) {
    t_jpreset *x = preset();
    ASSERT_NE(x, nullptr);
    // A new box starts with a bubble size of 8.
    EXPECT_EQ(x->bubblesize, 8);
    long c = 0, r = 0;
    // A 100×40 box gives 8 columns and 3 rows, which is 24 slots.
    jpreset_grid(x, 100, 40, &c, &r);
    EXPECT_EQ(c * r, 24);
    EXPECT_EQ(c, 8);
    struct Case {
        double px, py;
        long slot;
    } cases[] = {
        {12, 5, 1},   {15.9, 5, 1}, {16, 5, 2},   {4, 4, 1},    {-30, -30, 1}, // gaps and margins go to the nearest
        {5, 16, 9},   {99, 39, 24}, {500, 5, 8},  {5, 500, 17},                // beyond the grid: last column or row
    };
    // Slots are numbered row by row from 1, with 8 to a row. (5,16) falls in row 2, giving slot 9,
    // and (99,39) is the last slot, 24. Points beyond the right or bottom edge clamp to column 8
    // or row 3, so (500,5) gives 8 and (5,500) gives 17. Negative points clamp to slot 1.
    for (const Case &k : cases)
        EXPECT_EQ(jpreset_pt2index(x, 100, 40, k.px, k.py), k.slot) << k.px << "," << k.py;

    t_atom one = L(1);
    // Setting the attribute to 1 does not keep 1: the value reads back as 2.
    object_attr_setvalueof(&x->b.b_ob, S("bubblesize"), 1, &one);
    EXPECT_EQ(x->bubblesize, 2);
    jpreset_grid(x, 3, 3, &c, &r); // a box smaller than one slot still shows one
    EXPECT_EQ(c * r, 1);
    // In a 3×3 box with a single slot, every point maps to slot 1.
    EXPECT_EQ(jpreset_pt2index(x, 3, 3, 2, 2), 1);
}

TEST_F(Preset, OutletsLeftToRightAreIncludeRecalledExcludeStored) {
    t_jpreset *x = preset();
    ASSERT_NE(x, nullptr);
    // The box has exactly four outlets. Their order from the left matches the fields checked
    // below.
    ASSERT_EQ(outlet_count(&x->b.b_ob), 4);
    EXPECT_EQ(static_cast<void *>(outlet_nth(&x->b.b_ob, 0)), x->out_include);
    EXPECT_EQ(static_cast<void *>(outlet_nth(&x->b.b_ob, 1)), x->out_recalled);
    EXPECT_EQ(static_cast<void *>(outlet_nth(&x->b.b_ob, 2)), x->out_exclude);
    EXPECT_EQ(static_cast<void *>(outlet_nth(&x->b.b_ob, 3)), x->out_stored);
}

// ---- store, recall, clear

TEST_F(Preset, StoreRecallsEveryBoxWithAPresetMethodAndOutputsTheNumber) {
    PBox *a = pbox("obj-2", 64);
    PBox *b = pbox("obj-3", 7);
    // This box is in the patcher but has no "preset" method, so a store does not record it.
    ASSERT_TRUE(make("kvt_plainbox"));
    t_jpreset *x = preset();
    ASSERT_TRUE(a && b && x);
    auto *recalled = listen(x->out_recalled);
    // A store into slot 5 creates entries 1 to 5, and only entry 5 is filled.
    object_method(x, S("store"), reinterpret_cast<void *>(5));
    EXPECT_EQ(slots(x), 5);
    // Both values are zeroed, so a later non-zero value can only have come from a recall.
    a->value = b->value = 0;

    object_method(x, S("int"), reinterpret_cast<void *>(4)); // empty: nothing
    EXPECT_TRUE(recalled->empty());
    EXPECT_EQ(a->ints, 0);

    // A recall sends the stored values back, outputs the slot number on the recalled outlet and
    // makes that slot current.
    object_method(x, S("int"), reinterpret_cast<void *>(5));
    EXPECT_EQ(a->value, 64);
    EXPECT_EQ(b->value, 7);
    EXPECT_EQ(*recalled, std::vector<t_atom_long>{5});
    EXPECT_EQ(x->current, 5);

    a->value = 1;
    // "bang" recalls the current slot again, which undoes the change to a->value, but adds nothing
    // to the recalled outlet.
    object_method(x, S("bang")); // again, without output
    EXPECT_EQ(a->value, 64);
    EXPECT_EQ(recalled->size(), 1u);

    t_atom f;
    atom_setfloat(&f, 5.9);
    // The float 5.9 recalls slot 5: the fraction is dropped, and the number 5 is output a second
    // time.
    object_method_typed(x, S("float"), 1, &f, nullptr);
    EXPECT_EQ((*recalled), (std::vector<t_atom_long>{5, 5}));
}

TEST_F(Preset, IncludeOutletLimitsAndExcludeOutletRemoves) {
    PBox *a = pbox("obj-2", 1);
    PBox *b = pbox("obj-3", 2);
    t_jpreset *x = preset();
    ASSERT_TRUE(a && b && x);
    // With b on the exclude outlet, a store made while include is empty walks the patcher and
    // skips b.
    outlet_add(static_cast<t_outlet *>(x->out_exclude), b);
    object_method(x, S("store"), reinterpret_cast<void *>(1));
    // A slot holds records of five atoms each: the length 5, the object, its class name, the
    // message and its argument. The slot 2 checks below show the full layout.
    auto one = atoms_of(x, 1);
    ASSERT_EQ(one.size(), 5u); // a alone
    EXPECT_EQ(atom_getobj(&one[1]), static_cast<void *>(a));

    // Once b is on the include outlet, only b is recorded. That holds even though b is still on
    // the exclude outlet and a sits in the patcher.
    outlet_add(static_cast<t_outlet *>(x->out_include), b); // include wins over the patcher walk
    object_method(x, S("store"), reinterpret_cast<void *>(2));
    auto two = atoms_of(x, 2);
    ASSERT_EQ(two.size(), 5u);
    EXPECT_EQ(atom_getobj(&two[1]), static_cast<void *>(b));
    EXPECT_EQ(atom_getlong(&two[0]), 5);
    EXPECT_EQ(atom_getsym(&two[2]), S("kvt_presetbox"));
    EXPECT_EQ(atom_getsym(&two[3]), S("int"));
    EXPECT_EQ(atom_getlong(&two[4]), 2);
}

TEST_F(Preset, SlotNumbersZeroMinusOneAndOutOfRange) {
    PBox *a = pbox("obj-2", 3);
    t_jpreset *x = preset();
    ASSERT_TRUE(a && x);
    object_method(x, S("store"), reinterpret_cast<void *>(0)); // no current: slot 1, made current
    EXPECT_EQ(x->current, 1);
    EXPECT_EQ(atoms_of(x, 1).size(), 5u);
    // "clear 0" empties the current slot and leaves no slot current.
    object_method(x, S("clear"), reinterpret_cast<void *>(0));
    EXPECT_EQ(x->current, 0);
    EXPECT_TRUE(atoms_of(x, 1).empty());
    object_method(x, S("clear"), reinterpret_cast<void *>(0)); // no current: slot 1, none current after
    EXPECT_EQ(x->current, 0);

    // 2049 is above the highest slot number and -2 and -7 are below -1, so store and clear ignore
    // all three. The slot count stays at 1.
    for (t_atom_long bad : {2049L, -2L, -7L}) {
        object_method(x, S("store"), reinterpret_cast<void *>(bad));
        object_method(x, S("clear"), reinterpret_cast<void *>(bad));
    }
    EXPECT_EQ(slots(x), 1);

    // 2048 is accepted as a slot number, and storing into it creates all 2048 entries.
    object_method(x, S("store"), reinterpret_cast<void *>(2048));
    EXPECT_EQ(slots(x), 2048);
    object_method(x, S("store"), reinterpret_cast<void *>(3));
    object_method(x, S("int"), reinterpret_cast<void *>(3));
    // "clear -1" empties every slot: slot 3 and slot 2048 both end up empty, and no slot remains
    // current.
    object_method(x, S("clear"), reinterpret_cast<void *>(-1));
    EXPECT_EQ(x->current, 0);
    EXPECT_TRUE(atoms_of(x, 3).empty());
    EXPECT_TRUE(atoms_of(x, 2048).empty());
    object_method(x, S("store"), reinterpret_cast<void *>(4));
    // "clearall" empties the slots just as "clear -1" does.
    object_method(x, S("clearall"));
    EXPECT_TRUE(atoms_of(x, 4).empty());
}

// A recalled object that talks back to the preset is refused store and
// clear; an "int" arriving meanwhile recalls nothing but is still output.
struct Echo {
    t_jbox b;
    // The preset to talk back to. It is set after both objects exist.
    t_object *preset;
};

TEST_F(Preset, ObjectsTalkingBackDuringARecallAreRefused) {
    // The class is built on the first run of this test only. make_echo refers to echo, but it runs
    // only after the static has been set.
    static t_class *echo = [] {
        auto make_echo = +[](t_symbol *, long argc, t_atom *argv) -> void * {
            auto *x = static_cast<Echo *>(object_alloc(echo));
            x->preset = nullptr;
            if (jbox_new(&x->b, 0, argc, argv)) {
                object_free(x);
                return nullptr;
            }
            x->b.b_firstin = &x->b.b_ob;
            jbox_ready(&x->b);
            return x;
        };
        t_class *k = class_new("kvt_presetecho", kivo::test::as_method(make_echo),
                               kivo::test::as_method(+[](Echo *x) { jbox_free(&x->b); }), sizeof(Echo), nullptr,
                               AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, 0);
        // Each store records the fixed value 9 for this box, so both slots get a record of five
        // atoms.
        class_addmethod(k, kivo::test::as_method(+[](Echo *x) { preset_int(&x->b.b_ob, 9); }), "preset", 0);
        // This method runs while a recall is sending to the box, so each of these messages reaches
        // the preset in the middle of that recall.
        class_addmethod(k, kivo::test::as_method(+[](Echo *x, t_atom_long) {
                            object_method(x->preset, S("store"), reinterpret_cast<void *>(1));
                            object_method(x->preset, S("clear"), reinterpret_cast<void *>(2));
                            object_method(x->preset, S("int"), reinterpret_cast<void *>(2));
                        }),
                        "int", AT_LONG, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    auto *e = reinterpret_cast<Echo *>(make("kvt_presetecho"));
    t_jpreset *x = preset();
    ASSERT_TRUE(e && x);
    e->preset = &x->b.b_ob;
    object_method(x, S("store"), reinterpret_cast<void *>(1));
    object_method(x, S("store"), reinterpret_cast<void *>(2));
    auto *recalled = listen(x->out_recalled);
    const auto before = atoms_of(x, 1).size();
    // Recalling slot 1 reaches Echo, and Echo tries store 1, clear 2 and int 2. Slot 1 keeps its
    // size and slot 2 keeps its record, so the store and the clear were refused. The inner int
    // only outputs 2. After the outer recall has output 1, slot 1 is current and busy is back at
    // 0.
    object_method(x, S("int"), reinterpret_cast<void *>(1));
    EXPECT_EQ(atoms_of(x, 1).size(), before);
    EXPECT_EQ(atoms_of(x, 2).size(), 5u);
    EXPECT_EQ(*recalled, (std::vector<t_atom_long>{2, 1})); // the inner "int 2" is output first
    EXPECT_EQ(x->current, 1);
    EXPECT_EQ(x->busy, 0);
}

// Two presets storing on two threads at once: the one collecting buffer
// is taken in turn, so each slot holds its own box's record only.
TEST_F(Preset, StoresOnTwoThreadsKeepTheirRecordsApart) {
    PBox *a = pbox("obj-2", 1);
    PBox *b = pbox("obj-3", 2);
    t_jpreset *x = preset(R"({"id":"obj-4"})");
    t_jpreset *y = preset(R"({"id":"obj-5"})");
    ASSERT_TRUE(a && b && x && y);
    outlet_add(static_cast<t_outlet *>(x->out_include), a);
    outlet_add(static_cast<t_outlet *>(y->out_include), b);
    object_method(x, S("store"), reinterpret_cast<void *>(1)); // the slots exist before the threads start
    object_method(y, S("store"), reinterpret_cast<void *>(1));
    std::atomic<bool> mixed{false};
    // Each thread stores 300 times into its own preset's slot 1. Any slot that does not hold
    // exactly its own box's single record sets mixed.
    auto run = [&](t_jpreset *p, PBox *own) {
        for (int i = 0; i < 300; ++i) {
            object_method(p, S("store"), reinterpret_cast<void *>(1));
            auto got = atoms_of(p, 1);
            if (got.size() != 5 || atom_getobj(&got[1]) != static_cast<void *>(own)) mixed = true;
        }
    };
    // Two threads run at the same time, each with its own preset and box, and both are joined
    // before the flag is read.
    std::thread one(run, x, a), two(run, y, b);
    one.join();
    two.join();
    EXPECT_FALSE(mixed);
}

// ---- the exported functions

TEST_F(Preset, ExportsDoNothingOutsideAStoreAndBuildMessagesInside) {
    PBox *a = pbox("obj-2", 0);
    ASSERT_NE(a, nullptr);
    preset_int(&a->b.b_ob, 3); // outside a store: harmless
    preset_store("ossl", a, S("x"), S("y"), 1);
    // A store outside a preset leaves the "_preset" symbol unbound.
    EXPECT_EQ(S("_preset")->thing, nullptr);

    t_binbuf *buf = binbuf_new();
    // Binding a buffer to "_preset" stands in for a store in progress. The two calls below append
    // their messages to that buffer.
    S("_preset")->thing = reinterpret_cast<t_object *>(buf);
    // Read back, the buffer holds two messages: atoms 0–5 for this call, with 70000 at 3, the
    // float 0.25 at 4 and a semicolon at 5, and atoms 6–10 for preset_set, with "set" at 8 and 4
    // at 9. That makes 11 atoms.
    preset_store("osslfq", a, S("kvt_presetbox"), S("set"), 70000, 0.25);
    preset_set(&a->b.b_ob, 4);
    // The buffer is unbound before it is read, so later calls cannot append to it.
    S("_preset")->thing = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    atom_setbinbuf(&ac, &av, buf);
    ASSERT_EQ(ac, 11);
    EXPECT_EQ(atom_getlong(av + 3), 70000);
    EXPECT_EQ(atom_gettype(av + 4), AT_FLOAT);
    EXPECT_FLOAT_EQ(atom_getfloat(av + 4), 0.25);
    EXPECT_EQ(atom_gettype(av + 5), AT_SEMI);
    EXPECT_EQ(atom_getsym(av + 8), S("set"));
    EXPECT_EQ(atom_getlong(av + 9), 4);
    // The atom array filled by atom_setbinbuf is freed here, and the buffer itself is freed next.
    sysmem_freeptr(av);
    freeobject(reinterpret_cast<t_object *>(buf));
}

// ---- saved slot data

TEST_F(Preset, SavesBoxIdsAndRecallsThemAfterReloading) {
    PBox *a = pbox("obj-2", 64);
    t_jpreset *x = preset();
    ASSERT_TRUE(a && x);
    object_method(x, S("store"), reinterpret_cast<void *>(1));
    // In saved data the object appears as its box id, "obj-2", and not as a pointer.
    EXPECT_EQ(saved(x), R"({"preset_data":[{"number":1,"data":[5,"obj-2","kvt_presetbox","int",64]}]})");

    // The same data in a new box, before and after the box it names exists.
    const char *json = R"({"id":"obj-9","preset_data":[{"number":1,"data":[5,"obj-2","kvt_presetbox","int",64]},
        {"number":3,"data":[5,"obj-77","kvt_presetbox","int",1,5,"obj-2","kvt_presetbox","int",12]}]})";
    t_jpreset *y = preset(json);
    ASSERT_NE(y, nullptr);
    // While the saved ids are still unresolved, the new box marks its data as pending. "loadbang"
    // resolves them and clears the mark.
    EXPECT_EQ(y->saveform_pending, 1);
    a->value = 0;
    object_method(y, S("loadbang"));
    EXPECT_EQ(y->saveform_pending, 0);
    object_method(y, S("int"), reinterpret_cast<void *>(1));
    EXPECT_EQ(a->value, 64);
    // A record naming a box that is gone stays in the slot and is skipped.
    object_method(y, S("int"), reinterpret_cast<void *>(3));
    EXPECT_EQ(a->value, 12);
    // The unresolved record for obj-77 stays in slot 3, so the slot keeps both records, 10 atoms
    // in all.
    EXPECT_EQ(atoms_of(y, 3).size(), 10u);
    // When saved again, the record that never resolved names "<invalid>" in place of a box id.
    EXPECT_NE(saved(y).find(R"("data":[5,"<invalid>","kvt_presetbox","int",1,5,"obj-2")"), std::string::npos);
}

TEST_F(Preset, BadSlotDataIsIgnoredOrStopsTheWalk) {
    PBox *a = pbox("obj-2", 0);
    ASSERT_NE(a, nullptr);
    // Captures the errors posted while parsing, so the counts below can be checked.
    kivo::test::PostCapture posts;
    struct Case {
        const char *data;
        t_atom_long want; // the value after recalling slot 1
    } cases[] = {
        {R"([5,"obj-2","kvt_presetbox","int",8])", 8},
        {R"([0,"obj-2","kvt_presetbox","int",8])", 0},                    // shorter than 1: stop
        {R"([9,"obj-2","kvt_presetbox","int",8])", 0},                    // past the end: stop
        {R"([2,"obj-2",5,"obj-2","kvt_presetbox","int",8])", 8},          // short record skipped
        {R"([5,"obj-2","kvt_other","int",8])", 0},                        // another class
        {R"([5,"obj-2","kvt_presetbox","int",8,-3,"x"])", 8},             // a bad tail stops after
        {R"(["x","obj-2","kvt_presetbox","int",8])", 0},
        {R"([5,{"a":1},"kvt_presetbox","int",8])", 0},                    // no object in saved data
    };
    for (const Case &k : cases) {
        // Each case is wrapped as slot 1 of a new preset's saved data.
        std::string json = R"({"preset_data":[{"number":1,"data":)" + std::string(k.data) + "}]}";
        t_jpreset *x = preset(json.c_str());
        ASSERT_NE(x, nullptr) << k.data;
        a->value = 0;
        object_method(x, S("int"), reinterpret_cast<void *>(1)); // runs the conversion first
        EXPECT_EQ(a->value, k.want) << k.data;
        // The preset is deleted after each case, so the patcher never holds more than one preset
        // during the loop.
        object_method(patcher_, S("deleteobj"), x);
    }
    // Numbers: below 1 or missing skipped; above 2048 skipped with one error
    // naming the number, and no slots made for it.
    t_jpreset *x = preset(R"({"preset_data":[{"number":0,"data":[1]},{"data":[1]},{"number":2000000000,"data":[1]},
        {"number":2049,"data":[1]},{"number":4,"data":[]},"not a dictionary",{"number":2,"data":[1]}]})");
    ASSERT_NE(x, nullptr);
    // Only number 2 creates slots. The empty data of number 4 and the entry that is a string
    // create none, so the list ends at 2.
    EXPECT_EQ(slots(x), 2);
    auto errors = posts.texts(POST_KIND_ERROR);
    long big = 0, small = 0;
    // Each number that is too big must be named in exactly one error.
    for (auto &e : errors) {
        big += e.find("2000000000") != std::string::npos;
        small += e.find("2049") != std::string::npos;
    }
    EXPECT_EQ(big, 1);
    EXPECT_EQ(small, 1);
}

TEST_F(Preset, DeletedBoxRecordIsSkippedWithoutTouchingIt) {
    PBox *a = pbox("obj-2", 1);
    PBox *b = pbox("obj-3", 2);
    t_jpreset *x = preset();
    ASSERT_TRUE(a && b && x);
    object_method(x, S("store"), reinterpret_cast<void *>(1));
    // The box counts as live while it is in the patcher, and stops counting once deleteobj frees
    // it.
    EXPECT_TRUE(preset_object_is_live(b));
    object_method(patcher_, S("deleteobj"), b); // freed: its record now points at freed memory
    EXPECT_FALSE(preset_object_is_live(b));
    a->value = 0;
    object_method(x, S("int"), reinterpret_cast<void *>(1)); // ASan catches any read of b
    // a's record still recalls even though b's record, stored in the same slot, is skipped.
    EXPECT_EQ(a->value, 1);
    // Saved, the gone object has no box.
    EXPECT_NE(saved(x).find(R"(5,"<invalid>","kvt_presetbox","int",2)"), std::string::npos);
}

// ---- preset files

class PresetFiles : public Preset {
  protected:
    void SetUp() override {
        Preset::SetUp();
        // A directory per process keeps runs of this test from sharing files.
        dir_ = std::filesystem::temp_directory_path() / ("kvt-presets-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        Preset::TearDown();
    }
    std::string file(const char *name) const { return (dir_ / name).string(); }
    // Returns the file's text with spaces, tabs and newlines removed, to match compact expected
    // JSON.
    static std::string contents(const std::string &path) {
        std::ifstream in(path);
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string out;
        for (char ch : s)
            if (ch != ' ' && ch != '\n' && ch != '\t') out += ch;
        return out;
    }
    // Sends the message and then drains the main pump, with a limit of 5000, so work queued there
    // has run before the checks.
    static void run(t_jpreset *x, const char *msg, std::vector<t_atom> args) {
        object_method_typed(x, S(msg), static_cast<long>(args.size()), args.data(), nullptr);
        kivo::app::mainpump_drain(5000);
    }
    std::filesystem::path dir_;
};

TEST_F(PresetFiles, WriteOneSlotOrAllAndReadMerges) {
    PBox *a = pbox("obj-2", 10);
    t_jpreset *x = preset();
    ASSERT_TRUE(a && x);
    // Slots 1, 2 and 3 hold the values 10, 20 and 30.
    for (long k : {1, 2, 3}) {
        a->value = 10 * k;
        object_method(x, S("store"), reinterpret_cast<void *>(k));
    }
    const std::string three = file("three.kivopresets"), all = file("all.kivopresets");
    // When a slot number comes before the path, only that slot is written. write_only is back to 0
    // afterwards.
    run(x, "write", {L(3), Y(three.c_str())});
    EXPECT_EQ(contents(three), R"({"preset_data":[{"number":3,"data":[5,"obj-2","kvt_presetbox","int",30]}]})");
    EXPECT_EQ(x->write_only, 0);
    // A path without a slot number writes every slot.
    run(x, "write", {Y(all.c_str())});
    EXPECT_NE(contents(all).find(R"("number":1)"), std::string::npos);
    EXPECT_NE(contents(all).find(R"("number":2)"), std::string::npos);

    // Slots 1 and 2 held; the file holds 2 and 7: 2 replaced, 7 added, 1 kept.
    const std::string merge = file("merge.kivopresets");
    {
        std::ofstream out(merge);
        out << R"({"preset_data":[{"number":2,"data":[5,"obj-2","kvt_presetbox","int",222]},
                  {"number":7,"data":[5,"obj-2","kvt_presetbox","int",777]}]})";
    }
    t_jpreset *y = preset(R"({"id":"obj-8"})");
    ASSERT_NE(y, nullptr);
    a->value = 1;
    // Before the read, slots 1 and 2 of y both hold the value 1.
    object_method(y, S("store"), reinterpret_cast<void *>(1));
    object_method(y, S("store"), reinterpret_cast<void *>(2));
    run(y, "read", {Y(merge.c_str())});
    // Recalling each slot shows which of the two sources it came from.
    for (auto [slot, want] : {std::pair{1L, 1L}, {2L, 222L}, {7L, 777L}}) {
        a->value = 0;
        object_method(y, S("int"), reinterpret_cast<void *>(slot));
        EXPECT_EQ(a->value, want) << slot;
    }
}

// Each file that cannot be read is named with the reason it cannot.
TEST_F(PresetFiles, UnreadableFilesAreReportedWithTheirReasonAndChangeNothing) {
    t_jpreset *x = preset();
    ASSERT_NE(x, nullptr);
    const std::string old = file("old.kivopresets"), broken = file("broken.kivopresets"),
                      folder = file("folder.kivopresets");
    // A file in an older text format, which the preset does not import.
    std::ofstream(old) << "max v2;\n#N preset 1 2 3;\n";
    // JSON that breaks off mid-object.
    std::ofstream(broken) << "{\"preset_data\":[{\"number\":2,";
    // A directory that carries the preset file's name.
    std::filesystem::create_directory(folder);
    struct Case {
        std::string name, error;
    };
    const Case cases[] = {
        {old, "importing old preset files not implemented"},
        {file("nosuch.kivopresets"), "preset: file " + file("nosuch.kivopresets") + " not found"},
        {folder, "preset: can't read " + folder + ": it is a folder, not a preset file"},
        {broken, "preset: can't read " + broken + ": key expected"},
    };
    // Each read must post exactly one error, and the error must begin with the expected text.
    // rfind at position 0 is a prefix test.
    for (const Case &c : cases) {
        kivo::test::PostCapture posts;
        run(x, "read", {Y(c.name.c_str())});
        auto errors = posts.texts(POST_KIND_ERROR);
        ASSERT_EQ(errors.size(), 1u) << c.name;
        EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << errors[0];
    }
    // None of the failed reads created a slot.
    EXPECT_EQ(slots(x), 0);
}

// ---- the storage object

TEST_F(Preset, AttachedToAStorageObjectItForwardsAndShowsUsedSlots) {
    auto *st = reinterpret_cast<Storage *>(make("kvt_storage", R"({"varname":"keeper"})"));
    PBox *a = pbox("obj-2", 5);
    t_jpreset *x = preset();
    ASSERT_TRUE(st && a && x);
    object_method(x, S("store"), reinterpret_cast<void *>(1)); // a local slot, cleared by the attach
    // 0 and -4 are dropped without comment, while 2049 is reported in an error. The highest kept
    // number, 5, sets the slot count.
    st->used = {2, 5, 0, -4, 2049};
    kivo::test::PostCapture posts;
    t_atom name = Y("keeper");
    object_attr_setvalueof(&x->b.b_ob, S("pattrstorage"), 1, &name);
    EXPECT_EQ(x->storage, nullptr); // deferred
    // The attach happens later, so the main pump runs until storage is set or the limit of 5000 is
    // reached.
    kivo::app::mainpump_run_until([&] { return x->storage != nullptr; }, 5000);
    ASSERT_EQ(x->storage, &st->b.b_ob);
    EXPECT_EQ(object_attr_getsym(&x->b.b_ob, S("pattrstorage")), S("keeper"));
    // Slot 1, cleared by the attach, reads 3, the state of a cleared slot in the mouse test. Slots
    // 2 and 5, named by the storage object, read 2, the state a store gives.
    EXPECT_EQ(jpreset_getstate(x, 1), 3);
    EXPECT_EQ(jpreset_getstate(x, 2), 2);
    EXPECT_EQ(jpreset_getstate(x, 5), 2);
    EXPECT_EQ(slots(x), 5);
    auto errors = posts.texts(POST_KIND_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("2049"), std::string::npos);

    // While the preset is attached, each of these messages is forwarded to the storage object, as
    // the log below shows. Nothing is stored locally.
    object_method(x, S("store"), reinterpret_cast<void *>(3));
    object_method(x, S("int"), reinterpret_cast<void *>(3));
    object_method(x, S("clear"), reinterpret_cast<void *>(2));
    object_method(x, S("clear"), reinterpret_cast<void *>(-1));
    t_atom args[2] = {L(4), Y("f.json")};
    object_method_typed(x, S("write"), 2, args, nullptr);
    object_method_typed(x, S("read"), 0, nullptr, nullptr);
    // "clear 2" arrives as "delete 2" and "clear -1" as a bare "delete". "write" keeps its
    // arguments, and "read" with no arguments stays bare.
    EXPECT_EQ(g_storage_log, (std::vector<std::string>{"store 3", "int 3", "delete 2", "delete", "write 4 f.json",
                                                       "read"}));
    // While attached, only the storage name is saved and no slot data is.
    EXPECT_EQ(saved(x), R"({"pattrstorage":"keeper"})");

    // "slot_modified" re-reads the used slots.
    st->used = {7};
    // The notification makes the preset ask again for the used slots, so slot 2 loses its used
    // state and slot 7 gains it.
    object_notify(st, S("slot_modified"), nullptr);
    EXPECT_EQ(jpreset_getstate(x, 2), 3);
    EXPECT_EQ(jpreset_getstate(x, 7), 2);

    // A storage box that goes away is forgotten.
    object_method(patcher_, S("deleteobj"), st);
    // Once the storage box is deleted, the preset holds no reference to it, and stores go back
    // into its own slots.
    EXPECT_EQ(x->storage, nullptr);
    object_method(x, S("store"), reinterpret_cast<void *>(1));
    EXPECT_EQ(atoms_of(x, 1).size(), 5u);
}

TEST_F(Preset, AttachingByANameThatResolvesNowhereStaysDetached) {
    t_jpreset *x = preset();
    ASSERT_NE(x, nullptr);
    t_atom name = Y("nobody");
    object_attr_setvalueof(&x->b.b_ob, S("pattrstorage"), 1, &name);
    kivo::app::mainpump_drain(5000);
    EXPECT_EQ(x->storage, nullptr);
    // A name that resolves to nothing is not kept as the attribute's value.
    EXPECT_EQ(object_attr_getsym(&x->b.b_ob, S("pattrstorage")), S(""));
}

// ---- legacy slot data

TEST_F(Preset, LegacyCollectorIsTakenByTheNextPresetAndConverted) {
    PBox *a = pbox("obj-2", 0); // object 1 once the preset exists: the newest box is object 0
    ASSERT_NE(a, nullptr);
    kivo::test::PostCapture posts;
    // While no preset exists, a new collector binds itself to "#X".
    t_object *v = static_cast<t_object *>(vpreset_new(0));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(S("#X")->thing, v);
    std::vector<t_atom> line = {L(2), L(0), L(1), L(0), L(0), L(0), Y("int"), L(42), Y(";"),
                                L(5), L(0), L(0), Y(";")}; // the second is too short: dropped
    // The two records are split at ";". The first sets 42 through "int".
    object_method_typed(v, S("append"), static_cast<long>(line.size()), line.data(), nullptr);
    std::vector<t_atom> big = {L(100000), L(0), L(0)};
    object_method_typed(v, S("append"), 3, big.data(), nullptr);
    std::vector<t_atom> tiny = {L(1)};
    object_method_typed(v, S("append"), 1, tiny.data(), nullptr);
    // Of the three appends, exactly one posts an error.
    EXPECT_EQ(posts.texts(POST_KIND_ERROR).size(), 1u);

    t_jpreset *x = preset();
    ASSERT_NE(x, nullptr);
    // The preset created next takes the collector, unbinds "#X" and marks the data as pending
    // conversion.
    EXPECT_EQ(S("#X")->thing, nullptr);
    EXPECT_EQ(x->legacy_pending, 1);
    EXPECT_EQ(slots(x), 2);
    // The recall converts the legacy data, after which slot 2 holds a normal five-atom record.
    object_method(x, S("int"), reinterpret_cast<void *>(2));
    EXPECT_EQ(a->value, 42);
    auto two = atoms_of(x, 2);
    ASSERT_EQ(two.size(), 5u);
    EXPECT_EQ(atom_getlong(&two[0]), 5);
    EXPECT_EQ(atom_getsym(&two[2]), S("kvt_presetbox"));

    // A collector freed before any preset takes it leaves "#X" unbound.
    t_object *w = static_cast<t_object *>(vpreset_new(0));
    // Freeing a collector that no preset has taken unbinds "#X" as well.
    object_free(w);
    EXPECT_EQ(S("#X")->thing, nullptr);
}

// ---- the mouse

TEST_F(Preset, ClickRecallsShiftClickStoresShiftOptionClickClears) {
    PBox *a = pbox("obj-2", 33);
    t_jpreset *x = preset(R"({"patching_rect":[0,0,100,40]})");
    ASSERT_TRUE(a && x);
    auto *recalled = listen(x->out_recalled);
    auto *stored = listen(x->out_stored);
    using MouseFn = long (*)(t_object *, t_object *, t_pt, long);
    auto mouse = [&](const char *what, double px, double py, long mods) {
        method m = object_getmethod(x, S(what));
        ASSERT_NE(m, nullptr);
        // Looks up the method by name and calls it with no patcherview.
        reinterpret_cast<MouseFn>(reinterpret_cast<void (*)()>(m))(&x->b.b_ob, nullptr, t_pt{px, py}, mods);
    };
    // The point is 4 + 2·12 + 2 = 30: two 12-wide columns past slot 1's left edge at 4, plus 2
    // more, which puts it inside slot 3. The grid test puts slot 2's start at 16.
    const t_pt slot3 = {4 + 2 * 12 + 2, 6};
    mouse("mousedown", slot3.x, slot3.y, 2); // Shift
    EXPECT_EQ(jpreset_getstate(x, 3), 0);    // drawn pressed while held
    EXPECT_TRUE(stored->empty());
    mouse("mouseup", slot3.x, slot3.y, 0);
    // With Shift held, the slot is stored on mouseup and the stored outlet outputs its number.
    EXPECT_EQ(*stored, std::vector<t_atom_long>{3});
    EXPECT_EQ(jpreset_getstate(x, 3), 2);

    a->value = 0;
    // A plain click recalls on mousedown and outputs the slot number.
    mouse("mousedown", slot3.x, slot3.y, 0);
    EXPECT_EQ(a->value, 33);
    EXPECT_EQ(*recalled, std::vector<t_atom_long>{3});
    mouse("mouseup", slot3.x, slot3.y, 0);
    // After release, the recalled slot reads 1, its state as the current slot.
    EXPECT_EQ(jpreset_getstate(x, 3), 1);

    // (6,6) lies in slot 1, which is empty, so the click outputs nothing.
    mouse("mousedown", 6, 6, 0); // an empty slot: nothing
    EXPECT_EQ(recalled->size(), 1u);

    // Shift together with Option clears the slot, and the slot is no longer current.
    mouse("mousedown", slot3.x, slot3.y, 2 | 8); // Shift-Option
    EXPECT_EQ(jpreset_getstate(x, 3), 3);
    EXPECT_EQ(x->current, 0);

    // Moving the mouse records the slot under the pointer. Leaving the box resets both the hovered
    // slot and the stored modifiers.
    mouse("mousemove", slot3.x, slot3.y, 2);
    EXPECT_EQ(x->hovered, 3);
    mouse("mouseleave", 0, 0, 0);
    EXPECT_EQ(x->hovered, 0);
    EXPECT_EQ(x->modifiers, 0);
}

TEST_F(Preset, ClassDeclaresItsStyleColoursAndAssistance) {
    t_jpreset *x = preset();
    ASSERT_NE(x, nullptr);
    struct Colour {
        const char *name, *map;
    } colours[] = {{"bgcolor", nullptr}, {"textcolor", nullptr}, {"stored1", "accentcolor"},
                   {"active1", "color"}, {"emptycolor", "elementcolor"}};
    for (const Colour &c : colours) {
        // Every listed colour is a style attribute. Those given a map also carry a "stylemap"
        // naming the style colour they follow.
        EXPECT_EQ(object_attr_attr_getlong(&x->b.b_ob, S(c.name), S("styleattr")), 1) << c.name;
        if (!c.map) continue;
        long ac = 0;
        t_atom *av = nullptr;
        ASSERT_EQ(object_attr_attr_getvalueof(&x->b.b_ob, S(c.name), S("stylemap"), &ac, &av), KIVO_ERR_NONE);
        ASSERT_GE(ac, 1);
        EXPECT_EQ(atom_getsym(av), S(c.map)) << c.name;
        sysmem_freeptr(av);
    }
    t_atom two[2] = {kivo::test::F(0.5), kivo::test::F(0.25)};
    object_attr_setvalueof(&x->b.b_ob, S("bgcolor"), 2, two); // missing blue 0, alpha 1
    EXPECT_DOUBLE_EQ(x->bgcolor.red, 0.5);
    EXPECT_DOUBLE_EQ(x->bgcolor.blue, 0);
    EXPECT_DOUBLE_EQ(x->bgcolor.alpha, 1);
    char text[256] = "";
    // Index 2 is asked for, and the outlet test shows that index 2 is the exclude outlet.
    object_method(x, S("assist"), nullptr, reinterpret_cast<void *>(2), reinterpret_cast<void *>(2), text);
    EXPECT_STREQ(text, "Connect to Objects to Exclude From a Preset");
}

// ---- display: the slots' colours read back from a painted surface

TEST_F(Preset, DisplayPaintsEachSlotInItsStateColour) {
    PBox *a = pbox("obj-2", 1);
    t_jpreset *x = preset(R"({"patching_rect":[0,0,100,40]})");
    ASSERT_TRUE(a && x);
    object_method(x, S("store"), reinterpret_cast<void *>(2));
    object_method(x, S("store"), reinterpret_cast<void *>(3));
    object_method(x, S("int"), reinterpret_cast<void *>(2));
    auto *view = static_cast<kivo::test::boxgeom::GView *>(object_alloc(kivo::test::boxgeom::gview_class()));
    ASSERT_NE(view, nullptr);
    // The surface is the same 100×40 size as the box rectangle, so pixel coordinates are box
    // coordinates.
    t_jsurface *s = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 100, 40);
    t_jgraphics *g = jgraphics_create(s);
    // The view draws into this graphics context only for this one paint call.
    patcherview_set_jgraphics(&view->ob, g);
    object_method(x, S("paint"), &view->ob);
    patcherview_set_jgraphics(&view->ob, nullptr);
    jgraphics_destroy(g);
    auto at = [&](long px, long py) {
        t_jrgba c;
        jgraphics_image_surface_get_pixel(s, px, py, &c);
        return c;
    };
    // The colours as the attributes give them: a new box takes them from
    // its style.
    struct Case {
        const char *what;
        long px, py;
        const char *attr;
    } cases[] = {
        {"background", 1, 1, "bgcolor"},         {"empty slot 1", 8, 8, "emptycolor"},
        {"current slot 2", 20, 8, "active1"},    {"stored slot 3", 32, 8, "stored1"},
        {"empty slot 9", 8, 20, "emptycolor"},
    };
    for (const Case &k : cases) {
        // The expected colour is read from the attribute itself, so the check holds whatever
        // colour the style supplies.
        t_jrgba want = {0, 0, 0, 0};
        ASSERT_EQ(object_attr_getcolor(&x->b.b_ob, S(k.attr), &want), KIVO_ERR_NONE) << k.attr;
        const t_jrgba c = at(k.px, k.py);
        EXPECT_NEAR(c.red, want.red, 0.01) << k.what;
        EXPECT_NEAR(c.green, want.green, 0.01) << k.what;
        EXPECT_NEAR(c.blue, want.blue, 0.01) << k.what;
    }
    // The three slot colours differ, or the test above proves little.
    t_jrgba e, cur, st;
    object_attr_getcolor(&x->b.b_ob, S("emptycolor"), &e);
    object_attr_getcolor(&x->b.b_ob, S("active1"), &cur);
    object_attr_getcolor(&x->b.b_ob, S("stored1"), &st);
    EXPECT_FALSE(e.red == cur.red && e.green == cur.green && e.blue == cur.blue);
    EXPECT_FALSE(st.red == cur.red && st.green == cur.green && st.blue == cur.blue);
    // Locked, the hovered slot gets an outline and its number beside it.
    view->locked = 1;
    x->hovered = 3;
    t_jsurface *h = jgraphics_image_surface_create(JGRAPHICS_FORMAT_ARGB32, 100, 40);
    t_jgraphics *hg = jgraphics_create(h);
    patcherview_set_jgraphics(&view->ob, hg);
    object_method(x, S("paint"), &view->ob);
    patcherview_set_jgraphics(&view->ob, nullptr);
    jgraphics_destroy(hg);
    t_jrgba edge, inside, plain;
    jgraphics_image_surface_get_pixel(h, 28, 8, &edge); // the outline's column at x + 0.5
    jgraphics_image_surface_get_pixel(h, 32, 8, &inside);
    jgraphics_image_surface_get_pixel(s, 28, 8, &plain);
    // The outline column differs from the unhovered paint, while the inside of the slot keeps its
    // stored colour.
    EXPECT_FALSE(edge.red == plain.red && edge.green == plain.green && edge.blue == plain.blue);
    EXPECT_NEAR(inside.red, at(32, 8).red, 0.01);
    // Both surfaces are destroyed and the view is freed, so the test leaves no graphics objects
    // behind.
    jgraphics_surface_destroy(h);
    jgraphics_surface_destroy(s);
    object_free(view);
}

// A FIFO named to "read" would wait for a writer for ever.
TEST_F(PresetFiles, ReadingAFifoFailsAtOnce) {
    t_jpreset *x = preset();
    ASSERT_NE(x, nullptr);
    const std::string pipe = file("pipe.kivopresets");
    // Creates a FIFO at the path. The assertion stops the test if it cannot be made.
    ASSERT_TRUE(kivo::test::FifoWatchdog::make(pipe));
    kivo::test::PostCapture posts;
    kivo::test::FifoWatchdog dog({pipe});
    run(x, "read", {Y(pipe.c_str())});
    // stop() returns true when the read blocked on the FIFO, so false means it returned at once.
    EXPECT_FALSE(dog.stop()) << "the read waited on the FIFO";
    EXPECT_FALSE(posts.texts(POST_KIND_ERROR).empty());
    // The failed read posts an error and creates no slots.
    EXPECT_EQ(slots(x), 0);
}

} // namespace
