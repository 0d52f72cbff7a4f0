// The parameter accessor interface: value entry points and the setting
// states of "valueof", generic access by info code, the notification
// translator, the carrier's sub-attributes, creation-time set-up,
// host colours, parameter-aware methods and the parameter path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo_test.h"
#include "params/param_access.h"
#include "params/param_hub.h"
#include "params/param_load.h"
#include "params/param_object.h"
#include "params/params_support.h"
#include "params/param_values.h"

using kivo::test::as_method;
using kivo::test::F;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;

namespace {

// A box object that holds one float value and records how its own value
// setter was reached.
struct AccBox {
    // Kept first so that the AccBox pointer from object_alloc and the t_object pointer from ob()
    // address the same memory; the casts in this file rely on that.
    t_object ob;
    // Its offset is given to class_obexoffset_set, so the extension store that holds
    // "_parameter_dictionary" after creation lives here.
    void *obex;
    double value;
    // A count of setter calls. The tests reset it to 0 before acting and then check exact counts,
    // such as 1 for one external set and 0 for a quiet set.
    int sets;
    long last_variant; // the innermost event context's variant at the last set
};

// Rejects an empty or null atom list with KIVO_ERR_GENERIC. Otherwise it stores the first atom as
// a float and counts the call. It also records the variant of the innermost event context, or -1
// when none is open, so the tests can tell which parameter state drove the set.
t_kivo_err accbox_setvalueof(AccBox *x, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->value = atom_getfloat(av);
    ++x->sets;
    t_eventcontext *c = eventcontext_get();
    x->last_variant = c ? c->variant : -1;
    return KIVO_ERR_NONE;
}

// Declared ahead because accbox_class hands accbox_new to class_new before the definition below.
void *accbox_new(t_symbol *, long, t_atom *);

t_class *accbox_class() {
    // The class is built once, on first use, through a static initialiser. Later calls return the
    // same pointer, so each test can call accbox_class() first without registering the class
    // twice.
    static t_class *c = [] {
        t_class *k = class_new("kvt_accbox", as_method(accbox_new), nullptr, sizeof(AccBox), nullptr, AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(AccBox, obex));
        // The getter comes from a shared test template; the setter is the local one above, so
        // value reads and writes both go through the box.
        class_addmethod(k, as_method(kivo::test::params::float_getvalueof<AccBox>), "getvalueof", AT_CANT, 0);
        class_addmethod(k, as_method(accbox_setvalueof), "setvalueof", AT_CANT, 0);
        // Registration in "box" gives the class parameter mode.
        class_register(S("box"), k);
        return k;
    }();
    return c;
}

void *accbox_new(t_symbol *, long, t_atom *) {
    // Allocation also runs the parameter set-up: the creation-time test reads
    // "_parameter_dictionary" right after object_alloc. The fields are zeroed by hand afterwards.
    auto *x = static_cast<AccBox *>(object_alloc(accbox_class()));
    if (!x) return nullptr;
    x->value = 0;
    x->sets = 0;
    x->last_variant = 0;
    return x;
}

// A box in parameter mode with a numeric parameter, outside any patcher.
struct Box {
    AccBox *x = nullptr;
    t_param_object *p = nullptr;
    // Each step that can fail returns early and leaves p null, which is why every test begins with
    // ASSERT_NE(b.p, nullptr).
    explicit Box(long type = PARAM_TYPE_FLOAT) {
        accbox_class();
        x = static_cast<AccBox *>(object_new(S("box"), S("kvt_accbox")));
        if (!x) return;
        // Registers the instance in the "box" namespace under a fresh unique symbol before
        // parameter mode is turned on.
        object_register(S("box"), symbol_unique(), x);
        // Turning parameter_enable on is what makes a parameter that param_access_get_parameter
        // can return on the next line.
        object_attr_setlong(ob(), S("parameter_enable"), 1);
        p = param_access_get_parameter(ob());
        if (!p) return;
        object_attr_setlong(&p->ob, S("parameter_type"), type);
        // Marks the load pass as done. is_initialized and the caching of Blob values both depend
        // on this flag.
        p->loaded = 1;
    }
    ~Box() {
        if (!x) return;
        // The parameter has to be fetched before object_free(x), because ob() points into the
        // freed box afterwards.
        t_param_object *left = param_access_get_parameter(ob());
        object_free(x);
        // The box does not own its parameter; nothing else holds it here.
        if (left) object_free(left);
    }
    t_object *ob() { return &x->ob; }
    // The object held by the "valueof" attribute. Its sub-attributes, such as parameter_type and
    // parameter_liveval, forward to the parameter.
    t_object *carrier() { return object_attr_get(ob(), S("valueof")); }
    // Reads one sub-attribute into a vector and frees the allocated atoms. A null buffer yields an
    // empty vector whatever count came back.
    std::vector<t_atom> sub(const char *name) {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(carrier(), S(name), &ac, &av);
        std::vector<t_atom> out(av, av + (av ? ac : 0));
        if (av) sysmem_freeptr(av);
        return out;
    }
    // An empty vector passes a count of 0 with data() that may be null; the tests use this to
    // check that a setter without a value changes nothing.
    t_kivo_err set_sub(const char *name, std::vector<t_atom> v) {
        return object_attr_setvalueof(carrier(), S(name), static_cast<long>(v.size()), v.data());
    }
};

// Gives NaN for an empty read, so an expected number can never be matched by accident.
double first_float(const std::vector<t_atom> &v) {
    return v.empty() ? NAN : atom_getfloat(&v[0]);
}

// ---- values and the setting states of "valueof"

TEST(ParamAccess, ValueGetReadsTheRangeOfEachType) {
    Box e(PARAM_TYPE_ENUM);
    ASSERT_NE(e.p, nullptr) << "parameter mode could not be turned on";
    ASSERT_NE(e.carrier(), nullptr);
    // Five names give the enum an index range of 0..4.
    object_attr_setvalueof(&e.p->ob, S("parameter_enum"), 5,
                           std::vector<t_atom>{Y("a"), Y("b"), Y("c"), Y("d"), Y("e")}.data());
    e.p->parameter_liveval = 2;
    e.p->parameter_automation_value = 4;
    double v = -1;
    // Kind 0 reads the live value and mode 0 normalises it: 2 of 0..4 is 2/4 = 0.5. Kind 1 reads
    // the automation value instead, and mode 1 returns the raw index.
    EXPECT_EQ(object_parameter_value_get(e.ob(), 0, 0, &v), 0);
    EXPECT_DOUBLE_EQ(v, 0.5); // 2 of 0..4
    object_parameter_value_get(e.ob(), 1, 0, &v);
    EXPECT_DOUBLE_EQ(v, 1.0); // the automation value, 4 of 0..4
    object_parameter_value_get(e.ob(), 0, 1, &v);
    EXPECT_DOUBLE_EQ(v, 2.0);
    v = 77;
    object_parameter_value_get(e.ob(), 2, 0, &v);
    EXPECT_EQ(v, 77); // kind 2 writes nothing

    Box f;
    ASSERT_NE(f.p, nullptr);
    // The expected 31.75 fits a 0..127 range: 63.5 is 0.5 of the way, 0.5 raised to the exponent 2
    // is 0.25, and 0.25 × 127 = 31.75.
    object_attr_setvalueof(&f.p->ob, S("parameter_exponent"), 1, std::vector<t_atom>{F(2)}.data());
    f.p->parameter_liveval = 63.5;
    object_parameter_value_get(f.ob(), 0, 2, &v);
    EXPECT_DOUBLE_EQ(v, 31.75); // linear to real through the exponent
    // An empty range gives its start, never NaN.
    f.p->parameter_mmin = f.p->parameter_mmax = 10;
    f.p->parameter_liveval = 10;
    object_parameter_value_get(f.ob(), 0, 0, &v);
    EXPECT_EQ(v, 0);

    // No parameter: 0.
    AccBox *plain = static_cast<AccBox *>(object_new(S("box"), S("kvt_accbox")));
    v = 5;
    EXPECT_EQ(object_parameter_value_get(&plain->ob, 0, 0, &v), 0);
    EXPECT_EQ(v, 0);
    object_free(plain);
}

TEST(ParamAccess, SettingValueofFromOutsideReachesTheBoxOnce) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    // A range of 0..100, so the 140 set below has to be clipped.
    object_attr_setvalueof(&b.p->ob, S("parameter_range"), 2, std::vector<t_atom>{F(0), F(100)}.data());
    b.x->sets = 0;
    // As a message to the box would: no parameter context is open.
    t_atom a = F(140);
    // Setting "valueof" on the box from outside runs the parameter first. The parameter clips the
    // value, then calls the box setter exactly once with the clipped value.
    EXPECT_EQ(object_attr_setvalueof(b.ob(), S("valueof"), 1, &a), 0);
    EXPECT_DOUBLE_EQ(b.p->parameter_liveval, 100); // clipped to the range
    EXPECT_DOUBLE_EQ(b.x->value, 100);
    EXPECT_EQ(b.x->sets, 1);
    // The box's own setter runs for a value the parameter wrote: state 3,
    // with the notify bit.
    EXPECT_EQ(b.x->last_variant, PARAM_CONTEXT_BASE + PARAM_STATE_ECHO + PARAM_CONTEXT_NOTIFY);
    // The context opened for the set is closed again before the call returns.
    EXPECT_EQ(eventcontext_get(), nullptr);
    // Read back from the box.
    long ac = 0;
    t_atom *av = nullptr;
    // The atoms are allocated for the caller, who frees them with sysmem_freeptr.
    ASSERT_EQ(object_parameter_value_getvalueof(b.ob(), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_DOUBLE_EQ(atom_getfloat(av), 100);
    sysmem_freeptr(av);
}

TEST(ParamAccess, QuietSettingDoesNotCallTheBoxBack) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    b.x->sets = 0;
    t_atom a = F(42);
    // With its last argument 0, the quiet setter stores the live value and echo_value but never
    // calls the box setter, and it clears changing_from_box.
    EXPECT_EQ(object_parameter_value_setvalueof_nonotify(b.ob(), 1, &a, 0), 0);
    EXPECT_DOUBLE_EQ(b.p->parameter_liveval, 42);
    EXPECT_EQ(b.x->sets, 0);
    EXPECT_DOUBLE_EQ(b.p->echo_value, 42); // what the box would have been given
    EXPECT_EQ(b.p->changing_from_box, 0);
    EXPECT_EQ(eventcontext_get(), nullptr);

    // The same value through the notifying entry point, with last argument 1, reaches the box
    // setter once.
    EXPECT_EQ(object_parameter_value_setvalueof(b.ob(), 1, &a, 1), 0);
    EXPECT_EQ(b.x->sets, 1);
    EXPECT_EQ(b.p->changing_from_box, 0);
}

TEST(ParamAccess, ValueChangedByTheBoxUpdatesTheParameter) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    // Five steps over 0..100 allow 0, 25, 50, 75 and 100. The 37 below is 12 from 25 and 13 from
    // 50, so it snaps to 25.
    object_attr_setvalueof(&b.p->ob, S("parameter_steps"), 1, std::vector<t_atom>{L(5)}.data());
    object_attr_setvalueof(&b.p->ob, S("parameter_range"), 2, std::vector<t_atom>{F(0), F(100)}.data());
    b.x->value = 37; // the box moved by itself
    // value_changed reads the box's own value through its getter, applies the parameter's rules
    // and writes the result back into the box.
    EXPECT_EQ(object_parameter_value_changed(b.ob(), 0), 0);
    EXPECT_DOUBLE_EQ(b.p->parameter_liveval, 25); // stepped: 0 25 50 75 100
    EXPECT_DOUBLE_EQ(b.x->value, 25);             // and written back
    // The quiet variant also returns 0 and leaves no event context open.
    EXPECT_EQ(object_parameter_value_changed_nonotify(b.ob(), 0), 0);
    EXPECT_EQ(eventcontext_get(), nullptr);
    // Not a parameter: nothing happens.
    EXPECT_EQ(object_parameter_value_changed(nullptr, 0), 0);
}

TEST(ParamAccess, BlobValueofIsCachedOnlyOnceLoaded) {
    Box b(PARAM_TYPE_BLOB);
    ASSERT_NE(b.p, nullptr);
    object_attr_setlong(&b.p->ob, S("parameter_invisible"), 1);
    // While the load pass has not run, a Blob value set through "valueof" is not cached in
    // blob_value.
    b.p->loaded = 0;
    t_atom two[2] = {Y("hello"), L(3)};
    object_attr_setvalueof(b.ob(), S("valueof"), 2, two);
    EXPECT_EQ(b.p->blob_value, nullptr);
    b.p->loaded = 1;
    b.x->sets = 0;
    // Once the parameter is loaded, the same two atoms are kept as an atomarray of size 2, and the
    // box setter runs once.
    object_attr_setvalueof(b.ob(), S("valueof"), 2, two);
    ASSERT_NE(b.p->blob_value, nullptr);
    EXPECT_EQ(atomarray_getsize(b.p->blob_value), 2);
    EXPECT_EQ(b.x->sets, 1);
}

TEST(ParamAccess, EndOfPresetRestoreIsFoundForItsDeviceOnly) {
    t_object *device = reinterpret_cast<t_object *>(0x1000);
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(device), 0);
    // Opens a parameter context for the device with the notify bit set, then a UI context on top
    // of it. The lookup still finds the parameter context below the innermost one.
    eventcontext_begin(PARAM_EVENTCONTEXT_CLASS, 0x904 | PARAM_CONTEXT_NOTIFY, nullptr, device);
    eventcontext_begin(EVENTCONTEXT_CLASS_UI, 0, nullptr, nullptr);
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(device), 1);
    // The match is on the device pointer given when the context was opened, so any other device
    // finds nothing.
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(reinterpret_cast<t_object *>(0x2000)), 0);
    eventcontext_end();
    eventcontext_end();
    // After both contexts end, nothing is found.
    EXPECT_EQ(object_parameter_is_in_endrestorepreset(device), 0);
}

// ---- generic access by info code

TEST(ParamAccess, InfoCodesReadAndWriteTheParameter) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    t_atom name = Y("cutoff");
    EXPECT_EQ(object_parameter_setinfo(b.ob(), PARAM_INFO_LONGNAME, 1, &name), 0);
    EXPECT_EQ(b.p->parameter_longname, S("cutoff"));
    long ac = 0;
    t_atom *av = nullptr;
    // getinfo allocates the returned atoms; the caller frees them.
    ASSERT_EQ(object_parameter_getinfo(b.ob(), PARAM_INFO_LONGNAME, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), S("cutoff"));
    sysmem_freeptr(av);
    b.p->loaded = 1; // a new long name queues the load pass; it has run

    // Code 0 reaches the box's value through the parameter.
    t_atom v = F(12);
    // The KIVOVAL code writes through the parameter, so the live value and the box's own value
    // both become 12.
    EXPECT_EQ(object_parameter_setinfo(b.ob(), PARAM_INFO_KIVOVAL, 1, &v), 0);
    EXPECT_DOUBLE_EQ(b.x->value, 12);
    EXPECT_DOUBLE_EQ(b.p->parameter_liveval, 12);

    // Read-only attributes report success and stay as they were.
    t_atom one = L(1);
    // Setting focus or learning mode returns 0 but leaves the field at 0.
    EXPECT_EQ(object_parameter_setinfo(b.ob(), PARAM_INFO_FOCUS, 1, &one), 0);
    EXPECT_EQ(b.p->parameter_focus, 0);
    EXPECT_EQ(object_parameter_setinfo(b.ob(), PARAM_INFO_LEARNING_MODE, 1, &one), 0);
    EXPECT_EQ(b.p->parameter_learning_mode, 0);

    // Each row must fail with -1: the code is unusable, the target is read-only, the code is out
    // of range, no value is given, or there is no box.
    struct Bad {
        t_object *box;
        long code;
        long argc;
        const char *why;
    } bad[] = {
        {b.ob(), PARAM_INFO_NONE, 1, "code 19 names nothing"},
        {b.ob(), PARAM_INFO_DEVICESTATE, 1, "the device state is read-only"},
        {b.ob(), 39, 1, "past the table"},
        {b.ob(), -1, 1, "before the table"},
        {b.ob(), PARAM_INFO_ORDER, 0, "no value"},
        {nullptr, PARAM_INFO_ORDER, 1, "no box"},
    };
    for (const Bad &c : bad) {
        EXPECT_EQ(object_parameter_setinfo(c.box, c.code, c.argc, &one), -1) << c.why;
        long n = 0;
        t_atom *got = nullptr;
        // getinfo is checked only for rows with a count. Reading ORDER from a valid box is legal,
        // so the "no value" row is a failure for setinfo only.
        if (c.argc) {
            EXPECT_EQ(object_parameter_getinfo(c.box, c.code, &n, &got), -1) << c.why;
        }
        // Frees anything a call allocated despite failing.
        if (got) sysmem_freeptr(got);
    }
    // A null atom pointer for setinfo and a null count pointer for getinfo are both rejected with
    // -1.
    EXPECT_EQ(object_parameter_setinfo(b.ob(), PARAM_INFO_ORDER, 1, nullptr), -1);
    EXPECT_EQ(object_parameter_getinfo(b.ob(), PARAM_INFO_ORDER, nullptr, &av), -1);

    // Parameter mode off: every access by code fails.
    object_attr_setlong(b.ob(), S("parameter_enable"), 0);
    EXPECT_EQ(object_parameter_setinfo(b.ob(), PARAM_INFO_ORDER, 1, &one), -1);
    ac = 0;
    av = nullptr;
    EXPECT_EQ(object_parameter_getinfo(b.ob(), PARAM_INFO_ORDER, &ac, &av), -1);
    EXPECT_EQ(object_parameter_is_parameter(b.ob()), 0);
    EXPECT_EQ(object_parameter_is_initialized(b.ob()), 0);
    // wants_focus reports -1 rather than 0 when there is no parameter.
    EXPECT_EQ(object_parameter_wants_focus(b.ob()), -1);
}

TEST(ParamAccess, StateQueriesAndTextFollowParameterMode) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    EXPECT_EQ(object_parameter_is_parameter(b.ob()), 1);
    EXPECT_EQ(object_parameter_is_initialized(b.ob()), 1);
    // is_initialized follows the loaded flag: 1 once the load pass has run, 0 before.
    b.p->loaded = 0;
    EXPECT_EQ(object_parameter_is_initialized(b.ob()), 0);
    b.p->parameter_order = 7;
    EXPECT_EQ(object_parameter_get_order(b.ob()), 7);
    // A null box has order 0.
    EXPECT_EQ(object_parameter_get_order(nullptr), 0);

    // Time units over 0..20000. The tests expect 1500 to be shown as "1.50 s" and "20ms" to be
    // read back as 20.
    object_attr_setlong(&b.p->ob, S("parameter_unitstyle"), PARAM_UNIT_TIME);
    object_attr_setvalueof(&b.p->ob, S("parameter_range"), 2, std::vector<t_atom>{F(0), F(20000)}.data());
    char *text = nullptr;
    EXPECT_EQ(object_parameter_string_get(b.ob(), &text, 1500), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "1.50 s");
    sysmem_freeptr(text);
    double v = 0;
    char in[] = "20ms";
    EXPECT_EQ(object_parameter_stringtovalue(b.ob(), &v, in), 0);
    EXPECT_DOUBLE_EQ(v, 20);
    EXPECT_EQ(object_parameter_string_get(nullptr, &text, 1), 0);
    object_attr_setlong(b.ob(), S("parameter_enable"), 0);
    EXPECT_EQ(object_parameter_string_get(b.ob(), &text, 1), -1);
    EXPECT_EQ(object_parameter_stringtovalue(b.ob(), &v, in), -1);
}

// ---- notifications

TEST(ParamAccess, NotifyTranslatesParameterAttributes) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    // Null attribute data is not translated; the result is 0.
    EXPECT_EQ(object_parameter_notify(b.ob(), S("x"), S("attr_modified"), b.p, nullptr, nullptr), 0);

    t_param_notify_info info{};
    object_attr_setsym(&b.p->ob, S("parameter_longname"), S("gain"));
    // The attribute object itself is passed as data, as an attr_modified notification would carry
    // it.
    t_object *longname = object_attr_get(&b.p->ob, S("parameter_longname"));
    // The result 1 means translated. info then carries the code and one atom holding the new long
    // name, and the caller frees the atoms.
    EXPECT_EQ(object_parameter_notify(b.ob(), S("x"), S("attr_modified"), b.p, longname, &info), 1);
    EXPECT_EQ(info.code, PARAM_INFO_LONGNAME);
    ASSERT_EQ(info.count, 1);
    EXPECT_EQ(atom_getsym(info.atoms), S("gain"));
    sysmem_freeptr(info.atoms);

    // Untranslated: the type's editability, unknown names, other senders.
    struct Case {
        t_symbol *message;
        void *sender;
        void *data;
    } none[] = {
        {S("attr_modified"), b.p, object_attr_get(&b.p->ob, S("parameter_type_enable"))},
        {S("attr_modified"), b.p, object_attr_get(&b.p->ob, S("parameter_bogus"))},
        {S("attr_modified"), b.x, longname},
        {S("free"), b.p, nullptr},
    };
    for (const Case &c : none) {
        info = {5, 5, nullptr};
        EXPECT_EQ(object_parameter_notify(b.ob(), S("x"), c.message, c.sender, c.data, &info), 0);
        EXPECT_EQ(info.code, -1);
        EXPECT_EQ(info.count, 0);
        EXPECT_EQ(info.atoms, nullptr);
    }

    // For devicestatechanged, the data pointer's value itself becomes the one long atom, 3 here.
    EXPECT_EQ(object_parameter_notify(b.ob(), S("x"), S("devicestatechanged"), b.p, reinterpret_cast<void *>(3), &info),
              1);
    EXPECT_EQ(info.code, PARAM_INFO_DEVICESTATE);
    ASSERT_EQ(info.count, 1);
    EXPECT_EQ(atom_getlong(info.atoms), 3);
    sysmem_freeptr(info.atoms);
}

// ---- the carrier's sub-attributes

TEST(ParamAccess, TypeIsSetOnlyAsTheInspectorAllows) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    ASSERT_NE(b.carrier(), nullptr);
    // A class parameter-enabled by registration offers Float..Blob.
    EXPECT_EQ(atom_getlong(b.sub("parameter_type_enable").data()), 2);
    EXPECT_EQ(b.set_sub("parameter_type", {L(PARAM_TYPE_ENUM)}), 0);
    EXPECT_EQ(b.p->parameter_type, PARAM_TYPE_ENUM);

    // At 1, Blob is refused and the type stays Enum, while Float is accepted. The
    // "_parameter_type" attribute is present on the box.
    EXPECT_EQ(b.set_sub("parameter_type_enable", {L(1)}), 0);
    EXPECT_EQ(atom_getlong(b.sub("parameter_type_enable").data()), 1);
    b.set_sub("parameter_type", {L(PARAM_TYPE_BLOB)});
    EXPECT_EQ(b.p->parameter_type, PARAM_TYPE_ENUM) << "Blob needs blobenable";
    b.set_sub("parameter_type", {L(PARAM_TYPE_FLOAT)});
    EXPECT_EQ(b.p->parameter_type, PARAM_TYPE_FLOAT);
    EXPECT_NE(object_attr_get(b.ob(), S("_parameter_type")), nullptr);

    // At 0, "_parameter_type" is removed from the box and any type set is refused.
    EXPECT_EQ(b.set_sub("parameter_type_enable", {L(0)}), 0);
    EXPECT_EQ(object_attr_get(b.ob(), S("_parameter_type")), nullptr);
    b.set_sub("parameter_type", {L(PARAM_TYPE_INT)});
    EXPECT_EQ(b.p->parameter_type, PARAM_TYPE_FLOAT) << "the inspector is off";
}

TEST(ParamAccess, SubAttributesForwardToTheParameter) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    ASSERT_NE(b.carrier(), nullptr);
    // Setters convert their first atom; getters read back what stuck.
    struct Case {
        const char *name;
        t_atom in;
        double expect;
    } cases[] = {
        {"parameter_order", F(3.7), 3},         {"parameter_steps", F(4.2), 4},
        {"parameter_exponent", L(3), 3},        {"parameter_speedlim", L(25), 25},
        {"parameter_unitstyle", L(4), 4},       {"parameter_defer", L(1), 1},
        {"parameter_initial_enable", L(1), 1}, {"parameter_modmin", L(-4), -4},
        {"parameter_invisible", L(2), 2},       {"parameter_mapping_index", L(9), 9},
        {"parameter_mmax", L(300), 300},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(b.set_sub(c.name, {c.in}), 0) << c.name;
        EXPECT_DOUBLE_EQ(first_float(b.sub(c.name)), c.expect) << c.name;
    }
    // parameter_info is set as a symbol: a symbol atom is kept, and a number becomes the empty
    // symbol.
    b.set_sub("parameter_info", {Y("hint")});
    EXPECT_EQ(b.p->parameter_info, S("hint"));
    b.set_sub("parameter_info", {L(5)});
    EXPECT_EQ(b.p->parameter_info, S("")); // set as symbol: a number is no text
    b.set_sub("parameter_units", {Y("Hz")});
    EXPECT_EQ(atom_getsym(b.sub("parameter_units").data()), S("Hz"));

    // Setters without a value change nothing.
    EXPECT_EQ(b.set_sub("parameter_order", {}), 0);
    EXPECT_DOUBLE_EQ(first_float(b.sub("parameter_order")), 3);

    // The live value goes through the live-value rule and into the box.
    b.set_sub("parameter_steps", {L(0)});
    b.set_sub("parameter_exponent", {F(1)});
    b.set_sub("parameter_liveval", {F(500)});
    EXPECT_DOUBLE_EQ(b.p->parameter_liveval, 300);
    EXPECT_DOUBLE_EQ(b.x->value, 300);
    EXPECT_DOUBLE_EQ(first_float(b.sub("parameter_liveval")), 300);
    EXPECT_DOUBLE_EQ(first_float(b.sub("parameter_kivoval")), 300);
    // Setting kivoval through the carrier writes the box value directly.
    b.set_sub("parameter_kivoval", {F(10)});
    EXPECT_DOUBLE_EQ(b.x->value, 10);

    // The parameter's own attributes that forward to the carrier meet
    // getters that read fields, not a loop.
    long ac = 0;
    t_atom *av = nullptr;
    // Reading the forwarded attribute from the parameter side returns the stored field, 10,
    // instead of going back through the carrier.
    ASSERT_EQ(object_attr_getvalueof(&b.p->ob, S("parameter_liveval"), &ac, &av), 0);
    EXPECT_DOUBLE_EQ(atom_getfloat(av), 10);
    sysmem_freeptr(av);
    ac = 0;
    av = nullptr;
    // parameter_initial_editable reads 1 by default.
    ASSERT_EQ(object_attr_getvalueof(&b.p->ob, S("parameter_initial_editable"), &ac, &av), 0);
    EXPECT_EQ(atom_getlong(av), 1);
    sysmem_freeptr(av);
}

TEST(ParamAccess, InitialEditableAddsAndRemovesTheVisibleAttribute) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    // "_parameter_initial" exists on the box while the initial value is editable. Setting editable
    // to 0 removes it, and setting it to 1 restores it.
    EXPECT_NE(object_attr_get(b.ob(), S("_parameter_initial")), nullptr);
    b.set_sub("parameter_initial_editable", {L(0)});
    EXPECT_EQ(atom_getlong(b.sub("parameter_initial_editable").data()), 0);
    EXPECT_EQ(object_attr_get(b.ob(), S("_parameter_initial")), nullptr);
    b.set_sub("parameter_initial_editable", {L(1)});
    EXPECT_NE(object_attr_get(b.ob(), S("_parameter_initial")), nullptr);
}

TEST(ParamAccess, PathOfABoxOutsideAnyPatcherIsItsOwnId) {
    Box b;
    ASSERT_NE(b.p, nullptr);
    // No box: the empty path.
    EXPECT_EQ(atom_getsym(b.sub("parameter_path").data()), S(""));
    // The path is computed, so a set returns 0 and changes nothing.
    EXPECT_EQ(b.set_sub("parameter_path", {Y("x::y")}), 0); // accepted, ignored
}

// Boxes in patchers: a top patcher holding "p" subpatchers, freed at the end.
struct Patch {
    t_object *top = nullptr;
    // Creates a top patcher in the "nobox" namespace; the destructor frees it with everything it
    // holds.
    Patch() { top = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher"))); }
    ~Patch() {
        if (top) object_free(top);
    }
    t_object *add(const char *json) {
        // Parses the JSON into a dictionary, creates the box from it in the top patcher and frees
        // the dictionary. A parse error gives null.
        t_jsonreader *r = jsonreader_new();
        t_atom result;
        long err = jsonreader_parse(r, json, &result);
        object_free(r);
        if (err) return nullptr;
        auto *d = static_cast<t_dictionary *>(atom_getobj(&result));
        t_object *box = newobject_fromdictionary(top, d);
        object_free(d);
        return box;
    }
};

// The first box of the patcher inside a "p" box.
t_object *inside(t_object *box) {
    // Goes from a "p" box to its patcher, then to that patcher's first box. Null at any step gives
    // null.
    t_object *sub = box ? jbox_get_object(box) : nullptr;
    return sub ? jpatcher_get_firstobject(sub) : nullptr;
}

TEST(ParamAccess, PathNamesTheEnclosingBoxesOutermostFirst) {
    accbox_class();
    Patch patch;
    ASSERT_NE(patch.top, nullptr);
    // Three levels of nesting: obj-7 holds obj-5, which holds the kvt_accbox box obj-3.
    t_object *outer = patch.add(R"({"kivoclass":"newobj","id":"obj-7","text":"p outer",
        "patcher":{"boxes":[{"box":{"kivoclass":"newobj","id":"obj-5","text":"p middle",
            "patcher":{"boxes":[{"box":{"kivoclass":"newobj","id":"obj-3","text":"kvt_accbox"}}]}}}]}})");
    ASSERT_NE(outer, nullptr);
    // Two steps down: first into the patcher of "p outer", then into the patcher of "p middle".
    t_object *leafbox = inside(inside(outer));
    ASSERT_NE(leafbox, nullptr);
    t_object *leaf = jbox_get_object(leafbox);
    ASSERT_EQ(object_classname(leaf), S("kvt_accbox"));
    object_attr_setlong(leaf, S("parameter_enable"), 1);
    t_object *carrier = object_attr_get(leaf, S("valueof"));
    ASSERT_NE(carrier, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(carrier, S("parameter_path"), &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    // The ids of the enclosing boxes, outermost first, joined by "::" and ending with the box's
    // own id.
    EXPECT_EQ(atom_getsym(av), S("obj-7::obj-5::obj-3"));
    sysmem_freeptr(av);

    // Linking the names: the scripting name, once there is one, wins.
    t_atom name = Y("cutoff");
    // Setting the scripting name through the carrier also sets the box's varname.
    object_attr_setvalueof(carrier, S("parameter_scriptname"), 1, &name);
    EXPECT_EQ(jbox_get_varname(leafbox), S("cutoff"));
    t_atom on = L(1);
    // With linknames on, the long name takes the scripting name "cutoff".
    object_attr_setvalueof(carrier, S("parameter_linknames"), 1, &on);
    t_param_object *p = param_access_get_parameter(leaf);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->parameter_linknames, 1);
    EXPECT_EQ(p->parameter_longname, S("cutoff"));
}

TEST(ParamAccess, ValuesWaitForAHubRestoreUnlessHidden) {
    accbox_class();
    Patch patch;
    ASSERT_NE(patch.top, nullptr);
    t_object *box = patch.add(R"({"kivoclass":"newobj","id":"obj-1","text":"kvt_accbox"})");
    ASSERT_NE(box, nullptr);
    t_object *x = jbox_get_object(box);
    object_attr_setlong(x, S("parameter_enable"), 1);
    t_param_object *p = param_access_get_parameter(x);
    ASSERT_NE(p, nullptr);
    object_attr_setlong(&p->ob, S("parameter_type"), PARAM_TYPE_FLOAT);
    p->loaded = 1;
    // The hub the load pass would find for it.
    t_param_hub *hub = param_hub_new(patch.top);
    ASSERT_NE(hub, nullptr);
    p->hub_cache = &hub->ob;
    p->hub_cache_valid = 1;

    t_atom a = F(30);
    // No restore is running, so the value is applied at once.
    object_attr_setvalueof(x, S("valueof"), 1, &a);
    EXPECT_DOUBLE_EQ(p->parameter_liveval, 30);

    // During a hub restore, a parameter whose restore_done is 0 holds a new value back, so the
    // live value stays at 30.
    param_hub_beginrestore(hub);
    ASSERT_TRUE(hub->pending != nullptr);
    p->restore_done = 0;
    a = F(50);
    object_attr_setvalueof(x, S("valueof"), 1, &a);
    EXPECT_DOUBLE_EQ(p->parameter_liveval, 30) << "a value arriving mid-restore waits for the restore";
    // A Hidden parameter is not restored, so nothing waits for it.
    object_attr_setlong(&p->ob, S("parameter_invisible"), 2);
    object_attr_setvalueof(x, S("valueof"), 1, &a);
    EXPECT_DOUBLE_EQ(p->parameter_liveval, 50);
    // restore_done is set before endrestore, and the test then checks that no event context is
    // left open.
    p->restore_done = 1;
    param_hub_endrestore(hub);
    EXPECT_EQ(eventcontext_get(), nullptr);
    p->hub_cache = nullptr;
    p->hub_cache_valid = 0;
    object_free(hub);
}

// ---- creation-time set-up

TEST(ParamAccess, InitReadsTheSavedSettingsOfTheBoxDictionary) {
    accbox_class();
    // The box dictionary holds saved object attributes with a "valueof" of 64, and saved attribute
    // attributes whose "valueof" entry gives a speed limit of 0 and the long name "gain".
    t_dictionary *d = dictionary_new();
    t_dictionary *saved_object = dictionary_new();
    t_dictionary *saved_attrs = dictionary_new();
    t_dictionary *valueof = dictionary_new();
    dictionary_appendfloat(saved_object, S("valueof"), 64);
    dictionary_appendlong(valueof, S("parameter_speedlim"), 0);
    dictionary_appendsym(valueof, S("parameter_longname"), S("gain"));
    dictionary_appenddictionary(saved_attrs, S("valueof"), reinterpret_cast<t_object *>(valueof));
    dictionary_appenddictionary(d, S("saved_object_attributes"), reinterpret_cast<t_object *>(saved_object));
    dictionary_appenddictionary(d, S("saved_attribute_attributes"), reinterpret_cast<t_object *>(saved_attrs));
    // The set-up reads the box dictionary from the "#D" symbol while the object is allocated. The
    // previous binding is kept and put back right after.
    t_object *was = S("#D")->thing;
    S("#D")->thing = reinterpret_cast<t_object *>(d);
    auto *x = static_cast<AccBox *>(object_alloc(accbox_class())); // runs the set-up
    S("#D")->thing = was;
    ASSERT_NE(x, nullptr);

    // The saved value is no ordinary attribute.
    EXPECT_FALSE(dictionary_hasentry(saved_object, S("valueof")));
    // An integer 0 speed limit is the 1 ms floor, in the file and the set-up.
    t_atom a;
    // The integer 0 is rewritten in the saved dictionary itself, as the float 1.0.
    ASSERT_EQ(dictionary_getatom(valueof, S("parameter_speedlim"), &a), 0);
    EXPECT_EQ(atom_gettype(&a), AT_FLOAT);
    EXPECT_EQ(atom_getfloat(&a), 1.0);
    t_object *setup = nullptr;
    ASSERT_EQ(object_obex_lookup(x, S("_parameter_dictionary"), &setup), 0);
    ASSERT_NE(setup, nullptr);
    auto *sd = reinterpret_cast<t_dictionary *>(setup);
    double speedlim = 0;
    EXPECT_EQ(dictionary_getfloat(sd, S("parameter_speedlim"), &speedlim), 0);
    EXPECT_EQ(speedlim, 1.0);
    t_symbol *name = nullptr;
    dictionary_getsym(sd, S("parameter_longname"), &name);
    EXPECT_EQ(name, S("gain"));
    t_atom_long type = -1, enable = -1;
    dictionary_getlong(sd, S("parameter_type"), &type);
    dictionary_getlong(sd, S("parameter_type_enable"), &enable);
    // The set-up records Blob as the type and 2 as type_enable for this class.
    EXPECT_EQ(type, PARAM_TYPE_BLOB);
    EXPECT_EQ(enable, 2);
    // A second call keeps the set-up (no parameter yet, it is rebuilt
    // from nothing, still with the type).
    EXPECT_EQ(object_parameter_init(&x->ob, PARAM_TYPE_INT), 0);
    object_obex_lookup(x, S("_parameter_dictionary"), &setup);
    dictionary_getlong(reinterpret_cast<t_dictionary *>(setup), S("parameter_type"), &type);
    EXPECT_EQ(type, PARAM_TYPE_INT);
    object_free(x);
    object_free(d);

    // An object that can hold no extension store.
    EXPECT_EQ(object_parameter_init(nullptr, 0), -1);
}

TEST(ParamAccess, ABoxReadFromAPatcherSeesItsDictionaryWhileItIsMade) {
    accbox_class();
    Patch patch;
    ASSERT_NE(patch.top, nullptr);
    // The binding is saved here to check that creating a box from the patcher puts it back
    // afterwards.
    t_object *outer = S("#D")->thing;
    t_object *box = patch.add(R"({"kivoclass":"kvt_accbox","id":"obj-1",
        "saved_attribute_attributes":{"valueof":{"parameter_longname":"level","parameter_speedlim":0}}})");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(S("#D")->thing, outer) << "the binding ends with the box";
    t_object *setup = nullptr;
    ASSERT_EQ(object_obex_lookup(box, S("_parameter_dictionary"), &setup), 0);
    ASSERT_NE(setup, nullptr);
    auto *sd = reinterpret_cast<t_dictionary *>(setup);
    t_symbol *name = nullptr;
    dictionary_getsym(sd, S("parameter_longname"), &name);
    EXPECT_EQ(name, S("level"));
    double speedlim = 0;
    EXPECT_EQ(dictionary_getfloat(sd, S("parameter_speedlim"), &speedlim), 0);
    EXPECT_EQ(speedlim, 1.0);
    // The test class is no box record, so the patcher does not hold it.
    object_free(box);
}

// ---- host colours

TEST(ParamAccess, HostColoursComeFromTheTableOrTheBuiltInDefaults) {
    t_jrgba c{};
    // A null object and a known name give the built-in default, with red 0.6 and alpha 1. An
    // unknown name gives -1.
    EXPECT_EQ(object_parameter_color_get(nullptr, S("control_bg"), &c), 0);
    EXPECT_DOUBLE_EQ(c.red, 0.6);
    EXPECT_DOUBLE_EQ(c.alpha, 1);
    EXPECT_EQ(object_parameter_color_get(nullptr, S("no_such_colour"), &c), -1);

    // A host colour changed in the table wins over the default.
    t_param_global *g = param_global_new();
    ASSERT_NE(g, nullptr);
    t_dictionary *d = dictionary_new();
    t_atom rgba[4] = {F(0.1), F(0.2), F(0.3), F(1)};
    dictionary_appendatoms(d, S("led_bg"), 4, rgba);
    object_method(g, S("colors_changed"), d);
    EXPECT_EQ(object_parameter_color_get(nullptr, S("led_bg"), &c), 0);
    EXPECT_DOUBLE_EQ(c.green, 0.2);

    // A registration is kept for later colour changes.
    const t_atom_long before = linklist_getsize(g->registrations);
    EXPECT_EQ(class_parameter_register_default_color(accbox_class(), S("kvtcolor"), S("led_bg")), 0);
    ASSERT_EQ(linklist_getsize(g->registrations), before + 1);
    auto *r = static_cast<t_param_color_registration *>(linklist_getindex(g->registrations, before));
    EXPECT_EQ(r->cls, accbox_class());
    EXPECT_EQ(r->attrname, S("kvtcolor"));
    EXPECT_EQ(r->colorname, S("led_bg"));
    // A null class is rejected with -2.
    EXPECT_EQ(class_parameter_register_default_color(nullptr, S("a"), S("led_bg")), -2);
    param_global_initializecolors(); // back to the defaults for other tests
    object_free(d);
}

// ---- parameter-aware methods

void real_fn(t_object *) {}
void pre_fn(t_object *) {}
void post_fn(t_object *) {}
void own_fn(t_object *) {}

TEST(ParamAccess, AddmethodRecordsHooksByFlags) {
    t_class *c = class_new("kvt_accmethods", nullptr, nullptr, sizeof(t_object), nullptr, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(class_parameter_addmethod(nullptr, as_method(real_fn), "int", 0, AT_LONG, 0), -2);
    // With PRE and POST both set, two extra words follow, pre first and then post, before the
    // argument types.
    EXPECT_EQ(class_parameter_addmethod(c, as_method(real_fn), "int", PARAM_METHOD_PRE | PARAM_METHOD_POST,
                                        as_method(pre_fn), as_method(post_fn), AT_LONG, 0),
              0);
    // OWNFN takes one extra word, the function listed for the selector.
    EXPECT_EQ(class_parameter_addmethod(c, as_method(real_fn), "anything", PARAM_METHOD_OWNFN, as_method(own_fn),
                                        AT_GIMME, 0),
              0);
    // PLAIN takes no extra words.
    EXPECT_EQ(class_parameter_addmethod(c, as_method(real_fn), "bang", PARAM_METHOD_PLAIN, 0), 0);
    // Registered before object_alloc, so the instance is made from the finished class.
    class_register(S("nobox"), c);
    t_object *x = static_cast<t_object *>(object_alloc(c));
    ASSERT_NE(x, nullptr);

    method real, pre, post;
    // A fourth argument of 1 returns the hooks as well. With 0 only the real method comes back,
    // and pre and post are null.
    parameter_get_methods(x, S("int"), 1, &real, &pre, &post);
    EXPECT_EQ(real, as_method(real_fn));
    EXPECT_EQ(pre, as_method(pre_fn));
    EXPECT_EQ(post, as_method(post_fn));
    // The message list gets the default wrapper for the selector.
    EXPECT_EQ(class_method(c, S("int")), class_parameter_get_override_method_for_name(S("int")));
    parameter_get_methods(x, S("int"), 0, &real, &pre, &post);
    EXPECT_EQ(real, as_method(real_fn));
    EXPECT_EQ(pre, nullptr);
    EXPECT_EQ(post, nullptr);

    // Flag 4: the first extra word is the message-list function; no hooks.
    EXPECT_EQ(class_method(c, S("anything")), as_method(own_fn));
    parameter_get_methods(x, S("anything"), 1, &real, &pre, &post);
    EXPECT_EQ(real, as_method(real_fn));
    EXPECT_EQ(pre, nullptr);
    EXPECT_EQ(post, nullptr);
    // An unregistered selector falls back to "anything".
    parameter_get_methods(x, S("float"), 1, &real, &pre, &post);
    EXPECT_EQ(real, as_method(real_fn));

    // Flag 0x8000: the method itself is listed; no real method recorded.
    EXPECT_EQ(class_method(c, S("bang")), as_method(real_fn));
    parameter_get_methods(x, S("bang"), 1, &real, &pre, &post);
    EXPECT_EQ(real, nullptr);
    object_free(x);
}

TEST(ParamAccess, DefaultAnythingPostSetsValueofFromTheMessage) {
    Box b(PARAM_TYPE_BLOB);
    ASSERT_NE(b.p, nullptr);
    object_attr_setlong(&b.p->ob, S("parameter_invisible"), 1);
    t_atom av[2] = {L(1), L(2)};
    // For the "list" selector the atoms are stored as they are, so blob_value holds 2 atoms.
    EXPECT_EQ(parameter_default_anything_post(b.ob(), S("list"), 2, av), 0);
    ASSERT_NE(b.p->blob_value, nullptr);
    long n = 0;
    t_atom *got = nullptr;
    atomarray_getatoms(b.p->blob_value, &n, &got);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(atom_getlong(got), 1);
    // Any other selector is stored in front of the atoms: "preset" 1 2 makes 3 atoms, with 2 last.
    EXPECT_EQ(parameter_default_anything_post(b.ob(), S("preset"), 2, av), 0);
    atomarray_getatoms(b.p->blob_value, &n, &got);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(atom_getsym(got), S("preset"));
    EXPECT_EQ(atom_getlong(got + 2), 2);
}

} // namespace
