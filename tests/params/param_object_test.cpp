// The parameter object: its defaults, the attribute rules (type, range,
// enumeration, modulation, visibility, names, units, initial value,
// mapping index), bad input, copying, the parameter event context, the
// host-colour registry and the subsystem's start-up and shutdown.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo_test.h"
#include "params/param_object.h"
#include "params/param_values.h"

using kivo::test::F;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;

namespace {

// A plain object standing in for the box.
struct Owner {
    t_object ob;
    // Counts notify calls; last keeps the message symbol of the latest one.
    long notified;
    t_symbol *last;
};

// Notify handler matching the argument order the class registers under "notify". It only counts
// calls and records the message, which the automation test checks.
void owner_notify(Owner *x, t_symbol *, t_symbol *msg, void *, void *) {
    ++x->notified;
    x->last = msg;
}

t_class *owner_class() {
    // The class is built and registered in "nobox" once, by a static initialised from a lambda.
    // Later fixtures reuse it.
    static t_class *c = [] {
        t_class *k = class_new("kvt_paramowner", nullptr, nullptr, sizeof(Owner), nullptr, AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(owner_notify), "notify", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

struct Param {
    Owner *owner = nullptr;
    t_param_object *p = nullptr;
    Param() {
        // The owner is allocated and registered under a unique name before the parameter is made
        // for it, so the parameter starts with a registered owner.
        owner = static_cast<Owner *>(object_alloc(owner_class()));
        object_register(gensym("nobox"), symbol_unique(), owner);
        p = param_object_new(&owner->ob);
    }
    ~Param() {
        // The parameter is freed before its owner; FreedOwnerLeavesABogusParameter covers the
        // reverse order.
        if (p) object_free(p);
        object_free(owner);
    }
    t_object *ob() { return &p->ob; }
    void set(const char *attr, std::vector<t_atom> v) {
        // Discards the setter's result; set_err below returns it so tests can check the error
        // code.
        object_attr_setvalueof(ob(), gensym(attr), static_cast<long>(v.size()), v.data());
    }
    t_kivo_err set_err(const char *attr, std::vector<t_atom> v) {
        return object_attr_setvalueof(ob(), gensym(attr), static_cast<long>(v.size()), v.data());
    }
    std::vector<t_atom> get(const char *attr) {
        long ac = 0;
        t_atom *av = nullptr;
        // The getter hands back an allocated atom array. It is copied into the vector and then
        // freed with sysmem_freeptr.
        object_attr_getvalueof(ob(), gensym(attr), &ac, &av);
        std::vector<t_atom> out(av, av + ac);
        if (av) sysmem_freeptr(av);
        return out;
    }
};

std::vector<std::string> texts(const std::vector<t_atom> &v) {
    std::vector<std::string> out;
    // Non-symbol atoms become "?", so a getter returning numbers where symbol items are expected
    // shows up as a mismatch.
    for (const t_atom &a : v) out.push_back(atom_gettype(&a) == AT_SYM ? atom_getsym(&a)->name : "?");
    return out;
}

TEST(ParamObject, NewParameterHasTheRecordDefaults) {
    Param x;
    ASSERT_NE(x.p, nullptr);
    t_param_object *p = x.p;
    EXPECT_EQ(p->owner, &x.owner->ob);
    EXPECT_EQ(p->parameter_mmin, 0);
    EXPECT_EQ(p->parameter_mmax, 127);
    EXPECT_EQ(p->parameter_lmax, 127);
    EXPECT_EQ(p->parameter_modmax, 127);
    EXPECT_EQ(p->parameter_exponent, 1.0);
    EXPECT_EQ(p->parameter_speedlim, 1.0);
    EXPECT_EQ(p->parameter_unitstyle, PARAM_UNIT_NATIVE);
    EXPECT_EQ(p->parameter_index, -1);
    EXPECT_EQ(p->parameter_invisible, 0);
    EXPECT_EQ(p->restore_done, 1);
    EXPECT_EQ(p->parameter_longname, gensym(""));
    EXPECT_EQ(p->cached_boxpath, gensym(""));
    EXPECT_NE(p->load_qelem, nullptr);
    EXPECT_NE(p->gesture_qelem, nullptr);
    // With no owner, no parameter is made.
    EXPECT_EQ(param_object_new(nullptr), nullptr);
    // Made by name, as the box will make it.
    auto *q = static_cast<t_param_object *>(object_new(gensym("nobox"), gensym("param_object"), &x.owner->ob));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->parameter_index, -1);
    object_free(q);
}

TEST(ParamObject, TypeIsClampedAndSetsTheLiveRange) {
    struct Case {
        t_atom_long in;
        int32_t stored;
    } cases[] = {{7, PARAM_TYPE_FILE}, {-3, PARAM_TYPE_FLOAT}, {0, PARAM_TYPE_FLOAT}, {2, PARAM_TYPE_ENUM},
                 {4, PARAM_TYPE_FILE}, {1, PARAM_TYPE_INT}};
    // Per the table, values above the top type clamp to FILE and values below zero clamp to FLOAT;
    // 0, 1, 2 and 4 map to the types listed.
    for (const Case &c : cases) {
        Param x;
        x.set("parameter_type", {L(c.in)});
        EXPECT_EQ(x.p->parameter_type, c.stored) << c.in;
    }
    Param x;
    x.set("parameter_range", {F(-2), F(3)});
    x.set("parameter_enum", {Y("a"), Y("b"), Y("c")});
    // Turning to Enum makes the live range 0..count-1, so three items give 0..2. Turning back to
    // Float restores -2..3 from the stored range.
    x.set("parameter_type", {L(PARAM_TYPE_ENUM)});
    EXPECT_EQ(x.p->parameter_lmin, 0);
    EXPECT_EQ(x.p->parameter_lmax, 2);
    x.set("parameter_type", {L(PARAM_TYPE_FLOAT)});
    EXPECT_EQ(x.p->parameter_lmin, -2);
    EXPECT_EQ(x.p->parameter_lmax, 3);
    // Blob leaves the live range as it was and forces the parameter invisible.
    x.set("parameter_type", {L(PARAM_TYPE_BLOB)}); // Blob leaves the live range
    EXPECT_EQ(x.p->parameter_lmax, 3);
    EXPECT_EQ(x.p->parameter_invisible, 1) << "Blob cannot be automated";
}

TEST(ParamObject, RangeRules) {
    struct Case {
        const char *what;
        int32_t type;
        const char *attr;
        std::vector<t_atom> value;
        double mmin, mmax;
    } cases[] = {
        {"Int max past 255", PARAM_TYPE_INT, "parameter_mmax", {L(1000)}, 0, 255},
        {"Int min below max-255", PARAM_TYPE_INT, "parameter_mmin", {L(-500)}, -128, 127},
        {"Int range too wide", PARAM_TYPE_INT, "parameter_range", {L(10), L(400)}, 10, 265},
        {"Int range reversed", PARAM_TYPE_INT, "parameter_range", {F(400.7), F(10.2)}, 10, 265},
        {"Float range reversed", PARAM_TYPE_FLOAT, "parameter_range", {F(5), F(-5)}, -5, 5},
        {"Float max unbounded", PARAM_TYPE_FLOAT, "parameter_mmax", {F(1000)}, 0, 1000},
        {"one atom ignored", PARAM_TYPE_FLOAT, "parameter_range", {F(5)}, 0, 127},
        {"symbol ignored", PARAM_TYPE_FLOAT, "parameter_range", {Y("x"), F(5)}, 0, 127},
        {"Blob ignores", PARAM_TYPE_BLOB, "parameter_range", {F(1), F(2)}, 0, 127},
    };
    // Int keeps max-min within 255. mmax 1000 with min 0 gives 255, and mmin -500 with max 127
    // gives -128. A range of 10..400 becomes 10..265; reversed floats are sorted and truncated
    // first. Float ranges are only sorted. One atom, a leading symbol or a Blob type leaves the
    // 0..127 defaults, and the live range copies the model range except for Blob.
    for (const Case &c : cases) {
        Param x;
        x.set("parameter_type", {L(c.type)});
        x.set(c.attr, c.value);
        EXPECT_EQ(x.p->parameter_mmin, c.mmin) << c.what;
        EXPECT_EQ(x.p->parameter_mmax, c.mmax) << c.what;
        if (c.type != PARAM_TYPE_BLOB) {
            EXPECT_EQ(x.p->parameter_lmin, c.mmin) << c.what;
            EXPECT_EQ(x.p->parameter_lmax, c.mmax) << c.what;
        }
    }
    // The getter's shape follows the type.
    Param x;
    x.set("parameter_range", {F(0.5), F(9.75)});
    // For Float the range comes back as floats. Switching to Int makes the getter return longs, so
    // 9.75 reads as 9, and File gives no atoms.
    auto r = x.get("parameter_range");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(atom_gettype(&r[0]), AT_FLOAT);
    EXPECT_EQ(atom_getfloat(&r[1]), 9.75);
    x.set("parameter_type", {L(PARAM_TYPE_INT)});
    r = x.get("parameter_range");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(atom_gettype(&r[0]), AT_LONG);
    EXPECT_EQ(atom_getlong(&r[1]), 9);
    x.set("parameter_type", {L(PARAM_TYPE_FILE)});
    EXPECT_TRUE(x.get("parameter_range").empty());
}

TEST(ParamObject, AutomationValueFollowsTheRange) {
    Param x;
    // The automation value is pulled into the new range. 100 with max 50 becomes 50, and -10 with
    // min 5 becomes 5.
    x.p->parameter_automation_value = 100;
    x.set("parameter_mmax", {F(50)});
    EXPECT_EQ(x.p->parameter_automation_value, 50);
    x.p->parameter_automation_value = -10;
    x.set("parameter_mmin", {F(5)});
    EXPECT_EQ(x.p->parameter_automation_value, 5);
}

TEST(ParamObject, EnumerationItems) {
    Param x;
    x.set("parameter_type", {L(PARAM_TYPE_ENUM)});
    // Numeric items are stored as symbols, so 1 and 2.5 read back as "1" and "2.5".
    x.set("parameter_enum", {L(1), F(2.5)});
    EXPECT_EQ(texts(x.get("parameter_enum")), (std::vector<std::string>{"1", "2.5"}));
    EXPECT_EQ(x.p->enum_count, 2);
    // For Enum, mmax reads as the last item index as a long: two items give 1.
    auto mx = x.get("parameter_mmax");
    ASSERT_EQ(mx.size(), 1u);
    EXPECT_EQ(atom_gettype(&mx[0]), AT_LONG);
    EXPECT_EQ(atom_getlong(&mx[0]), 1);
    auto mn = x.get("parameter_mmin");
    ASSERT_EQ(mn.size(), 1u);
    EXPECT_EQ(atom_gettype(&mn[0]), AT_LONG);
    // Three symbols through the range replace the items; one atom is ignored.
    x.set("parameter_range", {Y("lo"), Y("mid"), Y("hi")});
    EXPECT_EQ(texts(x.get("parameter_range")), (std::vector<std::string>{"lo", "mid", "hi"}));
    EXPECT_EQ(x.p->parameter_lmax, 2);
    x.set("parameter_range", {Y("only")});
    EXPECT_EQ(x.p->enum_count, 3);
    // Multi-word symbols stay one item each.
    x.set("parameter_enum", {Y("two words"), Y("x")});
    EXPECT_EQ(texts(x.get("parameter_enum")), (std::vector<std::string>{"two words", "x"}));
    // An empty list clears every item and sets the count to 0.
    x.set("parameter_enum", {});
    EXPECT_TRUE(x.get("parameter_enum").empty());
    EXPECT_EQ(x.p->enum_count, 0);
}

TEST(ParamObject, ModulationModeFollowsTheType) {
    struct Case {
        int32_t type;
        t_atom_long in;
        int32_t stored;
    } cases[] = {{PARAM_TYPE_INT, 2, 0}, {PARAM_TYPE_INT, 4, 4}, {PARAM_TYPE_INT, 1, 0}, {PARAM_TYPE_FLOAT, 2, 2},
                 {PARAM_TYPE_FLOAT, 9, 4}, {PARAM_TYPE_FLOAT, -1, 0}, {PARAM_TYPE_ENUM, 4, 0},
                 {PARAM_TYPE_BLOB, 1, 0}};
    // Per the table, Int keeps only mode 4 and turns other values to 0. Float keeps 2, clamps 9 to
    // 4 and -1 to 0. Enum and Blob always store 0, and the getter agrees with what is stored.
    for (const Case &c : cases) {
        Param x;
        x.set("parameter_type", {L(c.type)});
        x.set("parameter_modmode", {L(c.in)});
        EXPECT_EQ(x.p->parameter_modmode, c.stored) << c.type << " " << c.in;
        auto g = x.get("parameter_modmode");
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(atom_getlong(&g[0]), c.stored);
    }
    Param x;
    // Unipolar sets the modulation value to 1.0 and resets the step to 0; bipolar sets the value
    // to 0.0.
    x.p->modulation_step = 3;
    x.set("parameter_modmode", {L(PARAM_MOD_UNIPOLAR)});
    EXPECT_EQ(x.p->parameter_modulation_value, 1.0);
    EXPECT_EQ(x.p->modulation_step, 0);
    x.set("parameter_modmode", {L(PARAM_MOD_BIPOLAR)});
    EXPECT_EQ(x.p->parameter_modulation_value, 0.0);
    // Reversed modrange bounds are sorted into -3..9. A leading symbol is rejected and the old
    // bounds stay.
    x.set("parameter_modrange", {F(9), F(-3)});
    EXPECT_EQ(x.p->parameter_modmin, -3);
    EXPECT_EQ(x.p->parameter_modmax, 9);
    x.set("parameter_modrange", {Y("a"), F(1)});
    EXPECT_EQ(x.p->parameter_modmin, -3);
}

TEST(ParamObject, VisibilityFollowsTheType) {
    struct Case {
        int32_t type;
        t_atom_long in;
        char stored;
        t_atom_long got;
    } cases[] = {{PARAM_TYPE_BLOB, 0, 1, 1}, {PARAM_TYPE_FILE, 0, 1, 1}, {PARAM_TYPE_BLOB, 2, 2, 2},
                 {PARAM_TYPE_FLOAT, 0, 0, 0}, {PARAM_TYPE_FLOAT, 7, 2, 2}, {PARAM_TYPE_INT, -4, 0, 0}};
    // Blob and File turn 0 into 1 but keep 2. Float clamps 7 to 2 and Int clamps -4 to 0; the
    // getter returns the stored value.
    for (const Case &c : cases) {
        Param x;
        x.set("parameter_type", {L(c.type)});
        x.set("parameter_invisible", {L(c.in)});
        EXPECT_EQ(x.p->parameter_invisible, c.stored) << c.type << " " << c.in;
        auto g = x.get("parameter_invisible");
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(atom_getlong(&g[0]), c.got);
    }
    // A visibility chosen for Float is corrected when the type becomes Blob.
    Param x;
    x.set("parameter_type", {L(PARAM_TYPE_BLOB)});
    EXPECT_EQ(x.p->parameter_invisible, 1);
}

// Only a long is taken and returns 0. A symbol, a float or no atom returns -1 and leaves the
// stored 7.
TEST(ParamObject, MappingIndexWantsAnInteger) {
    Param x;
    EXPECT_EQ(x.set_err("parameter_mapping_index", {L(7)}), 0);
    EXPECT_EQ(x.p->parameter_mapping_index, 7);
    for (t_atom bad : {Y("seven"), F(3.0)}) {
        EXPECT_EQ(x.set_err("parameter_mapping_index", {bad}), -1);
        EXPECT_EQ(x.p->parameter_mapping_index, 7);
    }
    EXPECT_EQ(x.set_err("parameter_mapping_index", {}), -1);
}

TEST(ParamObject, SettersIgnoreWrongAtomTypesAndMissingValues) {
    Param x;
    // Order takes only a long and the file path only a symbol. Other atom kinds are dropped
    // without changing the stored value.
    x.set("parameter_order", {L(4)});
    x.set("parameter_order", {F(9.5)});
    x.set("parameter_order", {Y("x")});
    EXPECT_EQ(x.p->parameter_order, 4);
    x.set("parameter_fileref_path", {Y("/a/b")});
    x.set("parameter_fileref_path", {L(3)});
    EXPECT_EQ(x.p->parameter_fileref_path, gensym("/a/b"));
    // An empty list on each listed attribute returns 0 yet changes nothing, so type stays Float
    // and mmax stays 127.
    for (const char *attr : {"parameter_type", "parameter_mmin", "parameter_mmax", "parameter_modmode",
                             "parameter_invisible", "parameter_initial", "parameter_longname", "parameter_liveval"})
        EXPECT_EQ(x.set_err(attr, {}), 0) << attr;
    EXPECT_EQ(x.p->parameter_type, PARAM_TYPE_FLOAT);
    EXPECT_EQ(x.p->parameter_mmax, 127);
    // The focus flag cannot be set.
    x.set("parameter_focus", {L(1)});
    EXPECT_EQ(x.p->parameter_focus, 0);
    // Without a plug device there is no learning mode.
    x.p->parameter_learning_mode = 5;
    auto g = x.get("parameter_learning_mode");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(atom_getlong(&g[0]), 0);
}

TEST(ParamObject, EnumerationOverTheLimitKeepsTheFirstItems) {
    Param x;
    std::vector<t_atom> many;
    // PARAM_ENUM_MAX + 44 items are sent. Only the first PARAM_ENUM_MAX are kept, so the last kept
    // item is PARAM_ENUM_MAX - 1, and one error post names the limit.
    for (int i = 0; i < PARAM_ENUM_MAX + 44; ++i) many.push_back(L(i));
    kivo::test::PostCapture posts;
    x.set("parameter_enum", many);
    EXPECT_EQ(x.p->enum_count, PARAM_ENUM_MAX);
    auto items = x.get("parameter_enum");
    ASSERT_EQ(items.size(), static_cast<size_t>(PARAM_ENUM_MAX));
    EXPECT_EQ(atom_getsym(&items[PARAM_ENUM_MAX - 1])->name, std::to_string(PARAM_ENUM_MAX - 1));
    const auto errors = posts.texts(1);
    ASSERT_EQ(errors.size(), 1u) << "the cut is reported";
    EXPECT_NE(errors[0].find("limit of " + std::to_string(PARAM_ENUM_MAX)), std::string::npos) << errors[0];
    // An item's text is cut to 1,024 characters.
    std::string huge(5000, 'q');
    // A 5000-character item is cut to 1024 characters.
    x.set("parameter_enum", {Y(huge.c_str())});
    EXPECT_EQ(std::strlen(atom_getsym(&x.get("parameter_enum")[0])->name), 1024u);
}

TEST(ParamObject, NamesAndUnitsJoinTheirAtoms) {
    Param x;
    // Atoms are joined with single spaces, numbers included: "Filter", 2 and 0.5 become "Filter 2
    // 0.5".
    x.set("parameter_longname", {Y("Filter"), L(2), F(0.5)});
    EXPECT_EQ(x.p->parameter_longname, gensym("Filter 2 0.5"));
    x.set("parameter_longname", {Y("")});
    EXPECT_EQ(x.p->parameter_longname, gensym("Filter 2 0.5")) << "an empty name changes nothing";
    x.set("parameter_shortname", {Y("cut"), Y("off")});
    EXPECT_EQ(x.p->parameter_shortname, gensym("cut off"));
    x.set("parameter_shortname", {});
    EXPECT_EQ(x.p->parameter_shortname, gensym("cut off"));
    x.set("parameter_units", {Y("%.2f"), Y("Hz")});
    EXPECT_EQ(x.p->parameter_units, gensym("%.2f Hz"));
    // Units differ from names: an empty list clears them to the empty symbol, while an empty long
    // or short name keeps the old one.
    x.set("parameter_units", {});
    EXPECT_EQ(x.p->parameter_units, gensym(""));
    std::string huge(10000, 'u');
    // Units longer than 4096 characters are cut to 4096.
    x.set("parameter_units", {Y(huge.c_str())});
    EXPECT_EQ(std::strlen(x.p->parameter_units->name), 4096u);
}

TEST(ParamObject, LongNameQueuesTheLoadPassOutsideLoading) {
    Param x;
    x.p->loaded = 1;
    // Inside a loading context, a new long name neither clears loaded nor queues a load pass.
    // Outside it, loaded drops to 0 and the pass is queued.
    eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_CONSTRUCTION, nullptr, nullptr);
    x.set("parameter_longname", {Y("a")});
    eventcontext_end();
    EXPECT_EQ(x.p->loaded, 1);
    EXPECT_EQ(x.p->load_queued, 0);
    x.set("parameter_longname", {Y("b")});
    EXPECT_EQ(x.p->loaded, 0);
    EXPECT_EQ(x.p->load_queued, 1);
}

TEST(ParamObject, UnitStyleIsClamped) {
    struct Case {
        t_atom_long in;
        int32_t stored;
    } cases[] = {{11, 10}, {-1, 0}, {9, 9}, {3, 3}};
    // Unit style is clamped into 0..10: 11 becomes 10 and -1 becomes 0.
    for (const Case &c : cases) {
        Param x;
        x.set("parameter_unitstyle", {L(c.in)});
        EXPECT_EQ(x.p->parameter_unitstyle, c.stored) << c.in;
    }
}

TEST(ParamObject, InitialValue) {
    Param x;
    // Numeric types keep only the first atom, 3.5 here, while Blob keeps all three atoms of a
    // mixed list.
    x.set("parameter_initial", {F(3.5), F(7)});
    auto g = x.get("parameter_initial");
    ASSERT_EQ(g.size(), 1u) << "numeric types keep the first atom";
    EXPECT_EQ(atom_getfloat(&g[0]), 3.5);
    x.set("parameter_type", {L(PARAM_TYPE_BLOB)});
    x.set("parameter_initial", {Y("a"), L(2), F(3)});
    EXPECT_EQ(x.get("parameter_initial").size(), 3u);
    // An atom array is cloned; the source stays the caller's.
    t_atom three[3] = {L(1), L(2), L(3)};
    t_atomarray *arr = atomarray_new(3, three);
    t_atom a = kivo::test::O(arr);
    // An atom array given as one object atom is cloned. Freeing the source afterwards still leaves
    // three atoms.
    x.set("parameter_initial", {a});
    object_free(arr);
    EXPECT_EQ(x.get("parameter_initial").size(), 3u);
    // Any nonzero enable value is stored as 1.
    x.set("parameter_initial_enable", {L(5)});
    EXPECT_EQ(x.p->parameter_initial_enable, 1);
}

TEST(ParamObject, CopyTakesIdentityAlwaysAndTheValueModelUnlessReadOnly) {
    Param a, b;
    a.set("parameter_longname", {Y("gain")});
    a.set("parameter_shortname", {Y("g")});
    a.set("parameter_enum", {Y("x"), Y("y")});
    a.set("parameter_type", {L(PARAM_TYPE_ENUM)});
    a.set("parameter_initial", {L(1)});
    a.p->parameter_mapping_index = 3;
    a.p->initial_taken = 1;
    a.p->parameter_exponent = 2.5;
    // The copy takes the names, mapping index and initial_taken flag, plus type and exponent from
    // a writable source. The enum items and initial value are fresh copies, not shared pointers,
    // and the destination ends up loaded.
    param_object_copy(a.p, b.p);
    EXPECT_EQ(b.p->parameter_longname, gensym("gain"));
    EXPECT_EQ(b.p->parameter_shortname, gensym("g"));
    EXPECT_EQ(b.p->parameter_mapping_index, 3);
    EXPECT_EQ(b.p->initial_taken, 1);
    EXPECT_EQ(b.p->parameter_type, PARAM_TYPE_ENUM);
    EXPECT_EQ(b.p->parameter_exponent, 2.5);
    EXPECT_EQ(b.p->loaded, 1);
    ASSERT_NE(b.p->enum_items, nullptr);
    EXPECT_NE(b.p->enum_items, a.p->enum_items) << "a copy of its own";
    EXPECT_EQ(b.p->enum_count, 2);
    ASSERT_NE(b.p->initial_value, nullptr);
    EXPECT_NE(b.p->initial_value, a.p->initial_value);

    Param c, d;
    c.set("parameter_longname", {Y("ro")});
    c.p->parameter_exponent = 4;
    c.p->initial_taken = 1;
    c.p->readonly = 1;
    // With a read-only source, identity fields still copy but the value model does not, so the
    // exponent stays 1.0.
    param_object_copy(c.p, d.p);
    EXPECT_EQ(d.p->parameter_longname, gensym("ro"));
    EXPECT_EQ(d.p->initial_taken, 1);
    EXPECT_EQ(d.p->parameter_exponent, 1.0) << "a read-only source keeps its value model";
}

TEST(ParamEventContext, StatesAndNotifyFlag) {
    Param x, y;
    t_param_object *p = x.p;
    // With no context open, notify reads 1 and the setting state reads -1.
    EXPECT_EQ(param_get_notify_state(p), 1);
    EXPECT_EQ(param_get_setting_state(p), -1);
    struct Case {
        long state, notify;
        long read_state, read_notify;
    } cases[] = {{-1, 1, 0, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, {2, 0, 2, 0}, {3, 1, 3, 1}};
    // Each state is opened, read back and closed. A state of -1 reads back as 0, other states read
    // as given, and notify reads as given. Another parameter outside the context still reads -1.
    for (const Case &c : cases) {
        ASSERT_NE(param_begin_setting_state(p, c.state, c.notify), nullptr);
        EXPECT_EQ(param_get_setting_state(p), c.read_state) << c.state;
        EXPECT_EQ(param_get_notify_state(p), c.read_notify) << c.state;
        EXPECT_EQ(param_get_setting_state(y.p), -1) << "another parameter's context is not ours";
        eventcontext_end();
    }
    // An inner hub variant hides an outer state of the same parameter.
    param_begin_setting_state(p, PARAM_STATE_TO_BOX, 1);
    // An inner hub variant for the same parameter makes it read -1 and notify 0 until that variant
    // ends; then the outer TO_BOX state shows again.
    eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, PARAM_CONTEXT_BASE + 4, nullptr, p);
    EXPECT_EQ(param_get_setting_state(p), -1);
    EXPECT_EQ(param_get_notify_state(p), 0);
    eventcontext_end();
    EXPECT_EQ(param_get_setting_state(p), PARAM_STATE_TO_BOX);
    // Other classes of context are looked through.
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, 0, nullptr, p);
    EXPECT_EQ(param_get_setting_state(p), PARAM_STATE_TO_BOX);
    eventcontext_end();
    eventcontext_end();
}

TEST(ParamObject, AutomationReachesClientsOnlyWhenThereAreSome) {
    Param x;
    x.owner->notified = 0;
    // Without any automation client, automate does not reach the owner.
    object_method(x.ob(), gensym("param_automate"), nullptr);
    EXPECT_EQ(x.owner->notified, 0);
    // After one client is added, a modulate message reaches the owner's notify with that message
    // as msg.
    object_method(x.ob(), gensym("parameter_autoclient_add"));
    object_method(x.ob(), gensym("param_modulate"), nullptr);
    EXPECT_EQ(x.owner->notified, 1);
    EXPECT_EQ(x.owner->last, gensym("param_modulate"));
    object_method(x.ob(), gensym("parameter_autoclient_remove"));
    // Removing twice leaves the count at 0, and automate again does not notify.
    object_method(x.ob(), gensym("parameter_autoclient_remove"));
    EXPECT_EQ(x.p->autoclient_count, 0);
    object_method(x.ob(), gensym("param_automate"), nullptr);
    EXPECT_EQ(x.owner->notified, 1);
}

TEST(ParamObject, FreedOwnerLeavesABogusParameter) {
    auto *owner = static_cast<Owner *>(object_alloc(owner_class()));
    object_register(gensym("nobox"), symbol_unique(), owner);
    t_param_object *p = param_object_new(&owner->ob);
    ASSERT_NE(p, nullptr);
    // Attaching lets the parameter hear its owner's free. It then drops the owner pointer and
    // marks itself freed, so freeing it later touches no freed owner.
    object_attach_byptr(p, owner); // as parameter mode does
    object_free(owner);
    EXPECT_EQ(p->owner, nullptr);
    EXPECT_EQ(p->parameter_bogus, PARAM_BOGUS_FREED);
    object_free(p); // no dangling owner to touch
}

// ---- the host-colour registry

struct Painted {
    t_object ob;
    // Four float64 components, set through the "tint" array attribute.
    double tint[4];
};

t_class *painted_class() {
    static t_class *c = [] {
        // The "tint" attribute gets a "defaultname" attribute-attribute parsed from text; this is
        // the entry colour registrations feed.
        t_class *k = class_new("kvt_painted", nullptr, nullptr, sizeof(Painted), nullptr, AT_CANT, 0);
        class_addattr(k, attr_offset_array_new("tint", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               offsetof(Painted, tint)));
        class_attr_addattr_parse(k, "tint", "defaultname", gensym("float64"), 0, "0.5 0.5 0.5 1.");
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

void add_registration(t_param_global *g, t_class *c, const char *attr, const char *color) {
    // A registration is allocated with sysmem_newptr and appended to the global list, linking
    // class, attribute and host colour name.
    auto *r = reinterpret_cast<t_param_color_registration *>(sysmem_newptr(sizeof(t_param_color_registration)));
    r->cls = c;
    r->attrname = gensym(attr);
    r->colorname = gensym(color);
    linklist_append(g->registrations, r);
}

std::vector<double> named_default(t_param_global *g, const char *name) {
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<double> out;
    // Reads one named attribute of the global defaults object. It gives an empty vector when the
    // getter returns nonzero.
    if (!object_attr_getvalueof(g->defaults, gensym(name), &ac, &av))
        for (long i = 0; i < ac; ++i) out.push_back(atom_getfloat(av + i));
    if (av) sysmem_freeptr(av);
    return out;
}

const double *color(const char *name) {
    t_object *v = nullptr;
    // Looks up in the table bound to the "host_current_colors" symbol. It returns nullptr when
    // that table is missing or the name is not in it.
    auto *colors = reinterpret_cast<t_hashtab *>(gensym("host_current_colors")->thing);
    if (!colors || hashtab_lookup(colors, gensym(name), &v)) return nullptr;
    return reinterpret_cast<const double *>(v);
}

TEST(ParamGlobal, InstanceBindingsAndBuiltInColours) {
    auto *g = reinterpret_cast<t_param_global *>(gensym("param_global_instance")->thing);
    ASSERT_NE(g, nullptr);
    // Asking for a new global returns the instance already bound to "param_global_instance".
    EXPECT_EQ(param_global_new(), g) << "one instance";
    EXPECT_EQ(gensym("host_current_colors")->thing, reinterpret_cast<t_object *>(g->colors));
    EXPECT_EQ(gensym("host_color_list")->thing, reinterpret_cast<t_object *>(g->color_names));
    ASSERT_EQ(linklist_getsize(g->color_names), PARAM_HOST_COLOR_COUNT);
    // Index 0 and 23 name colours; 24 and -1 give nullptr. An unknown name maps back to index -1.
    EXPECT_EQ(object_method(g, gensym("index_to_colorname"), reinterpret_cast<void *>(0)), gensym("surface_bg"));
    EXPECT_EQ(object_method(g, gensym("index_to_colorname"), reinterpret_cast<void *>(23)), gensym("led_bg"));
    EXPECT_EQ(object_method(g, gensym("index_to_colorname"), reinterpret_cast<void *>(24)), nullptr);
    EXPECT_EQ(object_method(g, gensym("index_to_colorname"), reinterpret_cast<void *>(-1)), nullptr);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(g, gensym("colorname_to_index"), gensym("value_arc"))), 8);
    EXPECT_EQ(reinterpret_cast<t_atom_long>(object_method(g, gensym("colorname_to_index"), gensym("nope"))), -1);
    EXPECT_EQ(object_method(g, gensym("getdefaults")), g->defaults);
    EXPECT_TRUE(object_classname_compare(g->defaults, gensym("defaults")));
    // Every host colour starts at its built-in default.
    for (long i = 0; i < PARAM_HOST_COLOR_COUNT; ++i) {
        const double *c = color(param_global_colorname(i));
        ASSERT_NE(c, nullptr) << param_global_colorname(i);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(c[k], param_global_defaultcolor(i)[k]);
    }
    EXPECT_EQ(color("control_fg")[2], 0.078431);
}

// Registrations for a known and an unknown host colour are added. Only the known one, "led_bg",
// feeds the class default.
TEST(ParamGlobal, ColorsChangedStoresColoursAndFeedsRegistrations) {
    t_param_global *g = param_global_new();
    ASSERT_NE(g, nullptr);
    t_class *c = painted_class();
    const t_atom_long before = linklist_getsize(g->registrations);
    add_registration(g, c, "tint", "led_bg");
    add_registration(g, c, "tint", "not_a_host_colour"); // skipped
    t_dictionary *d = dictionary_new();
    // Four numeric atoms, mixed float and long, form a colour. Three atoms, or a symbol first, are
    // rejected, and those names keep their built-in values.
    t_atom led[4] = {F(0.1), F(0.2), F(0.3), L(1)};
    dictionary_appendatoms(d, gensym("led_bg"), 4, led);
    t_atom three[3] = {F(1), F(1), F(1)};
    dictionary_appendatoms(d, gensym("selection"), 3, three); // not a colour
    t_atom worded[4] = {Y("red"), F(1), F(1), F(1)};
    dictionary_appendatoms(d, gensym("value_bar"), 4, worded); // not a colour
    const double *led_before = color("led_bg");
    object_method(g, gensym("colors_changed"), d);
    object_free(d);
    const double *now = color("led_bg");
    // The stored colour buffer is rewritten in place, so the pointer fetched before the change
    // still reads the new values.
    EXPECT_EQ(now, led_before) << "an existing entry is overwritten in place";
    EXPECT_EQ(now[0], 0.1);
    EXPECT_EQ(now[3], 1.0);
    EXPECT_EQ(color("selection")[0], 0.498039);
    EXPECT_EQ(color("value_bar")[0], 0.94902);
    // The default is stored under the class name joined to the attribute name, "kvt_painted_tint",
    // with the four new components.
    EXPECT_EQ(named_default(g, "kvt_painted_tint"), (std::vector<double>{0.1, 0.2, 0.3, 1}));
    // The registrations stay for later changes; take ours out again.
    while (linklist_getsize(g->registrations) > before) linklist_deleteindex(g->registrations, before);
}

TEST(ParamGlobal, ShutdownReleasesAndStartUpRestores) {
    ASSERT_NE(gensym("param_global_instance")->thing, nullptr);
    // Shutdown unbinds all three global symbols, and a second call is allowed.
    parameter_free();
    EXPECT_EQ(gensym("param_global_instance")->thing, nullptr);
    EXPECT_EQ(gensym("host_current_colors")->thing, nullptr);
    EXPECT_EQ(gensym("host_color_list")->thing, nullptr);
    parameter_free(); // twice is harmless
    // Start-up returns 0, rebinds the instance with the full colour list and the colour table, and
    // parameters can be made again afterwards.
    ASSERT_EQ(parameter_init(), 0);
    auto *g = reinterpret_cast<t_param_global *>(gensym("param_global_instance")->thing);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(linklist_getsize(g->color_names), PARAM_HOST_COLOR_COUNT);
    EXPECT_NE(color("led_bg"), nullptr);
    // Parameters can still be made.
    Param x;
    EXPECT_NE(x.p, nullptr);
}

} // namespace
