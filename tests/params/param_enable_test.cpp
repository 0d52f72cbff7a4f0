// Parameter mode of box classes: which classes get "parameter_enable",
// what turning it on and off leaves on the box, and the settings a box
// file keeps for its parameter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "params/param_access.h"
#include "params/param_load.h"
#include "params/param_object.h"
#include "params/params_support.h"
#include "prefs/translation.h"

namespace unit_params_param_enable_test {

using kivo::test::as_method;
using kivo::test::F;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;

namespace {

using kivo::test::params::parse;

// Instance layout for every class make_class builds. The obex slot's offset is handed to
// class_obexoffset_set, so obex lookups such as the "_parameter" one in param_of have somewhere to
// keep their entries. own_enable is the storage that the char attribute declared for OWN_ENABLE
// points at through offsetof.
struct EnBox {
    t_object ob;
    void *obex;
    double value;
    char own_enable; // for the class that declares its own attribute
};

// Which methods a test class gets before it is registered in "box".
enum Has { GET = 1, SET = 2, OWN_ENABLE = 4 };

// Builds a test class with exactly the value methods asked for and registers it in "box". The flag
// and attribute checks in OnlyClassesWithBothValueMethodsAreFlagged read the class right after
// this returns, so they see whatever registration added.
t_class *make_class(const char *name, int has) {
    // A class already registered under the name is returned as it is, and `has` is then ignored.
    // This keeps a second call, or a repeated test run, from registering the same name twice.
    if (t_class *c = class_findbyname(S("box"), S(name))) return c;
    t_class *c = class_new(name, nullptr, nullptr, sizeof(EnBox), nullptr, AT_GIMME, 0);
    // Without an obex offset the box could not hold the "_parameter" entry that parameter mode
    // stores on it.
    class_obexoffset_set(c, offsetof(EnBox, obex));
    if (has & GET) class_addmethod(c, as_method(kivo::test::params::float_getvalueof<EnBox>), "getvalueof", AT_CANT, 0);
    if (has & SET) class_addmethod(c, as_method(kivo::test::params::float_setvalueof<EnBox>), "setvalueof", AT_CANT, 0);
    // The class declares its own "parameter_enable" before registration. The test expects such a
    // class to stay unflagged and its attribute's category to be left as declared.
    if (has & OWN_ENABLE)
        class_addattr(c, attr_offset_new("parameter_enable", S("char"), 0, nullptr, nullptr,
                                         offsetof(EnBox, own_enable)));
    // Registration comes last, after every method and attribute is in place, because the class is
    // expected to be flagged (or not) at registration.
    class_register(S("box"), c);
    return c;
}

// Patch's constructor calls this so the "kvt_enbox" class exists before any box whose text names
// it is made.
t_class *enbox_class() { return kivo::test::params::float_box_class<EnBox>("kvt_enbox"); }

// Owns one patcher made in the "nobox" namespace and frees it on destruction. Each test that needs
// a second, independent patcher for reloading a saved box makes another Patch.
struct Patch {
    t_object *top = nullptr;
    Patch() {
        enbox_class();
        top = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    }
    ~Patch() {
        if (top) object_free(top);
    }
    // Returns nullptr when the JSON does not parse; otherwise the box made inside this patcher.
    t_object *box(const char *json) {
        t_dictionary *d = parse(json);
        if (!d) return nullptr;
        t_object *b = newobject_fromdictionary(top, d);
        // The parsed dictionary is freed as soon as the box has been made from it.
        object_free(d);
        return b;
    }
    // The caller keeps ownership of d; the save/reload tests free it after this call.
    t_object *box(t_dictionary *d) { return newobject_fromdictionary(top, d); }
};

// The parameter lives in the box's obex under "_parameter". A nonzero lookup result means there is
// no entry, so a box never put in parameter mode, or a null box, gives nullptr.
t_param_object *param_of(t_object *x) {
    t_object *e = nullptr;
    if (!x || object_obex_lookup(x, S("_parameter"), &e)) return nullptr;
    return reinterpret_cast<t_param_object *>(e);
}

// The box's "_parameter_*" attributes.
std::set<std::string> visible(t_object *x) {
    std::set<std::string> out;
    long n = 0;
    t_symbol **names = nullptr;
    // If the names cannot be read, the result is an empty set, the same as a box showing nothing.
    if (object_attr_getnames(x, &n, &names)) return out;
    for (long i = 0; i < n; ++i)
        if (!std::string(names[i]->name).rfind("_parameter_", 0)) out.insert(names[i]->name + 11);
    // Only the array is freed; the symbols it points to are not.
    sysmem_freeptr(names);
    return out;
}

// Reads an attribute object's "category". Returns nullptr when the value cannot be read or is
// empty, and frees the atoms either way.
t_symbol *attr_category(t_object *attr) {
    long ac = 0;
    t_atom *av = nullptr;
    t_symbol *s = nullptr;
    if (!object_attr_getvalueof(attr, S("category"), &ac, &av) && ac > 0) s = atom_getsym(av);
    if (av) sysmem_freeptr(av);
    return s;
}

// ---- which classes get parameter mode

TEST(ParamEnable, OnlyClassesWithBothValueMethodsAreFlagged) {
    // One row per class: the methods it gets and whether registration should flag it. Only the row
    // with both value methods and no attribute of its own expects the flag.
    struct Case {
        const char *name;
        int has;
        bool flagged;
    } cases[] = {
        {"kvt_en_both", GET | SET, true},
        {"kvt_en_getonly", GET, false},
        {"kvt_en_setonly", SET, false},
        {"kvt_en_none", 0, false},
        {"kvt_en_own", GET | SET | OWN_ENABLE, false},
    };
    for (const Case &c : cases) {
        t_class *k = make_class(c.name, c.has);
        ASSERT_NE(k, nullptr) << c.name;
        // CLASS_FLAG_PARAMETER is checked on the registered class itself, right after make_class.
        EXPECT_EQ((k->flags & CLASS_FLAG_PARAMETER) != 0, c.flagged) << c.name;
        t_object *attr = class_attr_get(k, S("parameter_enable"));
        // The attribute exists when registration added it (flagged) or when the class declared it
        // (OWN_ENABLE). For example, kvt_en_own has the attribute but is not flagged.
        EXPECT_EQ(attr != nullptr, c.flagged || (c.has & OWN_ENABLE)) << c.name;
        if (c.flagged) {
            // An attribute added at registration is filed under the translated "Parameter"
            // category.
            EXPECT_EQ(attr_category(attr), gensym_tr("Parameter")) << c.name;
        } else if (attr) {
            // The class's own attribute is left as it was declared.
            EXPECT_NE(attr_category(attr), gensym_tr("Parameter")) << c.name;
        }
    }
}

// ---- turning parameter mode on and off

TEST(ParamEnable, TurningOnMakesTheParameterTheCarrierAndTheVisibleAttributes) {
    Patch patch;
    t_object *b = patch.box(R"({"kivoclass":"newobj","id":"obj-1","text":"kvt_enbox"})");
    ASSERT_NE(b, nullptr);
    t_object *x = jbox_get_object(b);
    // Before enabling, the box reports off and has no "valueof" carrier.
    EXPECT_EQ(object_attr_getlong(x, S("parameter_enable")), 0);
    EXPECT_EQ(object_attr_get(x, S("valueof")), nullptr);
    // Setting the attribute to 1 is what creates the parameter object and stores it on the box.
    object_attr_setlong(x, S("parameter_enable"), 1);
    t_param_object *p = param_of(x);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_classname(p), S("param_object"));
    // The parameter points back at the box that holds it.
    EXPECT_EQ(p->owner, x);
    EXPECT_EQ(object_attr_getlong(x, S("parameter_enable")), 1);

    // The "valueof" attribute is the carrier: the parameter_* settings hang off it as attributes
    // of that attribute.
    t_object *carrier = object_attr_get(x, S("valueof"));
    ASSERT_NE(carrier, nullptr);
    // The carrier's "parameter_owner" leads back to the box.
    EXPECT_EQ(object_attr_getobj(carrier, S("parameter_owner")), x);
    for (const char *sub : {"parameter_longname", "parameter_type", "parameter_initial", "parameter_steps",
                            "parameter_mapping_index", "parameter_scriptname"})
        EXPECT_NE(object_attr_get(carrier, S(sub)), nullptr) << sub;
    // A box without a name gets one from its class, and the long name has
    // queued the load pass.
    EXPECT_NE(jbox_get_varname(b), S(""));
    // An "annotation_name" attribute also appears once the box is in parameter mode.
    EXPECT_NE(object_attr_get(x, S("annotation_name")), nullptr);

    // No saved settings: a Blob parameter, and only the Blob subset shows
    // (with the type, which a class flagged at registration lets the
    // inspector choose).
    EXPECT_EQ(p->parameter_type, PARAM_TYPE_BLOB);
    // Seven visible names for a Blob; range, steps and the other numeric settings are left out.
    EXPECT_EQ(visible(x), (std::set<std::string>{"order", "longname", "shortname", "initial_enable", "initial",
                                                 "invisible", "type"}));

    // A numeric parameter shows the full set (no host: no mapping index).
    object_attr_setlong(carrier, S("parameter_type"), PARAM_TYPE_FLOAT);
    // The type was written through the carrier, so the test removes and re-adds the visible
    // attributes itself to see the set for the new type.
    object_parameter_remove_dummy_attrs(x);
    object_parameter_add_dummy_attrs(x);
    // Seventeen names for a Float. "mapping_index" is absent because no host is present.
    EXPECT_EQ(visible(x),
              (std::set<std::string>{"order", "linknames", "longname", "shortname", "range", "modmode", "modrange",
                                     "initial_enable", "initial", "unitstyle", "units", "exponent", "steps",
                                     "speedlim", "defer", "invisible", "type"}));
    // Visible attributes share the "Parameter" category with the class's own "parameter_enable".
    t_object *vis = object_attr_get(x, S("_parameter_steps"));
    ASSERT_NE(vis, nullptr);
    EXPECT_EQ(attr_category(vis), gensym_tr("Parameter"));

    // Writing a visible attribute writes the parameter; with a host index
    // the parameter is marked dirty.
    p->parameter_index = 0;
    // The dirty flag is cleared first, so the check after the write shows that this write set it.
    p->parameter_dirty = 0;
    // Writes through the visible "_parameter_steps"; both the parameter field and the read-back
    // show 5.
    object_attr_setlong(x, S("_parameter_steps"), 5);
    EXPECT_EQ(p->parameter_steps, 5);
    EXPECT_EQ(p->parameter_dirty, 1);
    EXPECT_EQ(object_attr_getlong(x, S("_parameter_steps")), 5);
}

// Boxes of different types side by side: each box's attributes say
// what is disabled and which modulation modes are enabled for its own type
// (the attributes are shared between boxes until one differs), and a
// change on one box leaves the other as it was.
TEST(ParamEnable, DisabledStatesFollowEachBoxsOwnType) {
    Patch patch;
    t_object *xs[2] = {};
    // Two boxes, obj-1 and obj-2, are made in one patcher from the same class, so they start with
    // the same Blob settings.
    for (int i = 0; i < 2; ++i) {
        char json[96];
        // The 96-byte buffer holds the JSON with a one-digit id.
        std::snprintf(json, sizeof json, R"({"kivoclass":"newobj","id":"obj-%d","text":"kvt_enbox"})", i + 1);
        t_object *b = patch.box(json);
        ASSERT_NE(b, nullptr);
        xs[i] = jbox_get_object(b);
        object_attr_setlong(xs[i], S("parameter_enable"), 1);
        ASSERT_NE(param_of(xs[i]), nullptr);
    }
    auto carrier = [](t_object *x) { return object_attr_get(x, S("valueof")); };
    // A missing "disabled" attribute attribute counts as 0, meaning enabled.
    auto disabled = [](t_object *x, const char *attr) {
        return object_attr_attr_get(x, S(attr), S("disabled")) ? object_attr_attr_getlong(x, S(attr), S("disabled"))
                                                                : 0;
    };
    // Joins the carrier's "enumenabled" list for parameter_modmode into a digit string, for
    // example "10001". It gives "" when the list cannot be read.
    auto modes = [&](t_object *x) {
        long ac = 0;
        t_atom *av = nullptr;
        std::string out;
        if (!object_attr_attr_getvalueof(carrier(x), S("parameter_modmode"), S("enumenabled"), &ac, &av))
            for (long i = 0; i < ac; ++i) out += std::to_string(atom_getlong(av + i));
        if (av) sysmem_freeptr(av);
        return out;
    };
    // blob is the expected "disabled" value for a Blob box, number the expected value for a Float
    // or Int box.
    struct Row {
        const char *attr;
        long blob, number; // disabled for a Blob, for a Float or Int
    };
    // parameter_units is disabled for every type here, because only a custom unit style enables it
    // (see the unit-style step below).
    const Row rows[] = {{"parameter_range", 1, 0},    {"parameter_exponent", 1, 0}, {"parameter_steps", 1, 0},
                        {"parameter_speedlim", 1, 0}, {"parameter_defer", 1, 0},    {"parameter_info", 1, 0},
                        {"parameter_unitstyle", 1, 0}, {"parameter_modmode", 1, 0}, {"parameter_units", 1, 1}};
    // The carrier is checked for every row. A visible "_"-prefixed copy is checked only where the
    // box shows one; a Blob box, for instance, has no "_parameter_range".
    auto check = [&](t_object *x, bool blob, const char *want_modes, const char *when) {
        for (const Row &r : rows) {
            const long want = blob ? r.blob : r.number;
            EXPECT_EQ(disabled(carrier(x), r.attr), want) << when << ": carrier " << r.attr;
            const std::string vis = std::string("_") + r.attr;
            if (object_attr_get(x, S(vis.c_str()))) {
                EXPECT_EQ(disabled(x, vis.c_str()), want) << when << ": " << vis;
            }
        }
        EXPECT_EQ(modes(x), want_modes) << when;
    };
    // Both boxes start as Blob, with every modulation mode off.
    check(xs[0], true, "00000", "both Blob");
    check(xs[1], true, "00000", "both Blob");

    // Only the second box changes type. The first must keep its Blob states even though the
    // attributes were shared until now.
    object_attr_setlong(carrier(xs[1]), S("parameter_type"), PARAM_TYPE_INT);
    check(xs[0], true, "00000", "the other box made Int");
    // An Int box enables the first and last modulation modes only.
    check(xs[1], false, "10001", "made Int");

    object_attr_setlong(carrier(xs[0]), S("parameter_type"), PARAM_TYPE_FLOAT);
    // A Float box enables all five modes.
    check(xs[0], false, "11111", "made Float");
    check(xs[1], false, "10001", "the other box made Float");

    // Custom units enable "parameter_units" for that box only.
    object_attr_setlong(carrier(xs[0]), S("parameter_unitstyle"), PARAM_UNIT_CUSTOM);
    // PARAM_UNIT_CUSTOM on the first box enables its units while the second box's units stay
    // disabled.
    EXPECT_EQ(disabled(carrier(xs[0]), "parameter_units"), 0);
    EXPECT_EQ(disabled(carrier(xs[1]), "parameter_units"), 1);

    // Sending the second box back to Blob must not disturb the first box's Float states, checked
    // on the next lines.
    object_attr_setlong(carrier(xs[1]), S("parameter_type"), PARAM_TYPE_BLOB);
    check(xs[1], true, "00000", "back to Blob");
    EXPECT_EQ(disabled(carrier(xs[0]), "parameter_range"), 0) << "the other box's type changed";
    EXPECT_EQ(modes(xs[0]), "11111");
}

TEST(ParamEnable, TurningOffKeepsTheParameterForTurningOnAgain) {
    Patch patch;
    // The varname "cut" gives the load pass a name to work from.
    t_object *b = patch.box(R"({"kivoclass":"newobj","id":"obj-1","varname":"cut","text":"kvt_enbox"})");
    ASSERT_NE(b, nullptr);
    t_object *x = jbox_get_object(b);
    object_attr_setlong(x, S("parameter_enable"), 1);
    t_param_object *p = param_of(x);
    ASSERT_NE(p, nullptr);
    object_attr_setsym(object_attr_get(x, S("valueof")), S("parameter_units"), S("Hz"));
    // Runs the load pass so the long name is settled before it is recorded for comparison.
    param_object_loadfn(p);
    const t_symbol *name = p->parameter_longname;

    // Turning off keeps the same parameter object on the box, marks it PARAM_BOGUS_OFF, drops the
    // carrier and clears every visible attribute.
    object_attr_setlong(x, S("parameter_enable"), 0);
    EXPECT_EQ(param_of(x), p) << "the parameter stays on the box";
    EXPECT_EQ(p->parameter_bogus, PARAM_BOGUS_OFF);
    EXPECT_EQ(object_attr_get(x, S("valueof")), nullptr);
    EXPECT_TRUE(visible(x).empty());
    EXPECT_EQ(object_attr_getlong(x, S("parameter_enable")), 0);

    // Turning on again reuses that object: it goes back to PARAM_BOGUS_ACTIVE with its long name
    // and units unchanged.
    object_attr_setlong(x, S("parameter_enable"), 1);
    EXPECT_EQ(param_of(x), p);
    EXPECT_EQ(p->parameter_bogus, PARAM_BOGUS_ACTIVE);
    EXPECT_EQ(p->parameter_longname, name);
    EXPECT_EQ(p->parameter_units, S("Hz"));
    EXPECT_NE(object_attr_get(x, S("valueof")), nullptr);
    EXPECT_FALSE(visible(x).empty());
}

TEST(ParamEnable, VisibleAttributeAccessorsRefuseForeignNamesAndMissingCarrier) {
    Patch patch;
    t_object *b = patch.box(R"({"kivoclass":"newobj","id":"obj-1","text":"kvt_enbox"})");
    t_object *x = jbox_get_object(b);
    // An attribute whose name is not one of the parameter's, used to probe the accessors.
    t_object *foreign = attribute_new("notaparam", S("atom"), 0, nullptr, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    t_atom v = L(1);
    object_attr_setlong(x, S("parameter_enable"), 1);
    // Both accessors answer KIVO_ERR_GENERIC for a name that is not a parameter setting.
    EXPECT_EQ(object_parameter_dummy_attr_get(x, foreign, &ac, &av), KIVO_ERR_GENERIC);
    EXPECT_EQ(object_parameter_dummy_attr_set(x, foreign, 1, &v), KIVO_ERR_GENERIC);
    // A fresh box is a Blob, so "_parameter_steps" is not shown.
    t_object *steps = object_attr_get(x, S("_parameter_steps")); // Blob: not shown
    EXPECT_EQ(steps, nullptr);
    t_object *order = object_attr_get(x, S("_parameter_order"));
    ASSERT_NE(order, nullptr);
    // A second box that never enters parameter mode and so has no carrier.
    t_object *plain = jbox_get_object(patch.box(R"({"kivoclass":"newobj","id":"obj-2","text":"kvt_enbox"})"));
    ASSERT_NE(plain, nullptr); // never in parameter mode: no carrier
    // Even a real visible attribute, "_parameter_order" taken from the first box, is refused on a
    // box without a carrier.
    EXPECT_EQ(object_parameter_dummy_attr_set(plain, order, 1, &v), KIVO_ERR_GENERIC);
    EXPECT_EQ(object_parameter_dummy_attr_get(plain, order, &ac, &av), KIVO_ERR_GENERIC);
    object_free(foreign);
    // av is freed in case a refused get still allocated it.
    if (av) sysmem_freeptr(av);
}

// ---- settings in box files

TEST(ParamEnable, BoxFileKeepsTheSettingsAndReadsThemBack) {
    Patch patch;
    // In a saved file a parameter_type of 0 reads as PARAM_TYPE_FLOAT (asserted below), and
    // parameter_mmax is carried in the same "valueof" entry.
    t_object *b = patch.box(R"({"kivoclass":"newobj","id":"obj-3","varname":"cutoff","text":"kvt_enbox",
        "saved_attribute_attributes":{"valueof":{"parameter_type":0,"parameter_mmax":1000.0}}})");
    ASSERT_NE(b, nullptr);
    t_object *x = jbox_get_object(b);
    // Settings already read from the file are applied when parameter mode is turned on afterwards.
    object_attr_setlong(x, S("parameter_enable"), 1);
    t_object *carrier = object_attr_get(x, S("valueof"));
    ASSERT_NE(carrier, nullptr);
    t_param_object *p = param_of(x);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->parameter_type, PARAM_TYPE_FLOAT);
    EXPECT_DOUBLE_EQ(p->parameter_mmax, 1000);
    object_attr_setsym(carrier, S("parameter_longname"), S("freq"));
    object_attr_setsym(carrier, S("parameter_units"), S("Hz"));
    object_attr_setlong(carrier, S("parameter_steps"), 5);
    object_attr_setlong(carrier, S("parameter_initial_enable"), 1);
    t_atom init = F(64);
    // The initial value is written as a one-atom list through the carrier.
    object_attr_setvalueof(carrier, S("parameter_initial"), 1, &init);

    t_dictionary *d = dictionary_new();
    // Saves the box into d; the settings land under saved_attribute_attributes → valueof.
    jbox_appendtodictionary(reinterpret_cast<t_jbox *>(b), d);
    t_dictionary *saa = nullptr, *valueof = nullptr;
    // A return of 0 means the nested dictionary was found.
    ASSERT_EQ(dictionary_getdictionary(d, S("saved_attribute_attributes"), reinterpret_cast<t_object **>(&saa)), 0);
    ASSERT_EQ(dictionary_getdictionary(saa, S("valueof"), reinterpret_cast<t_object **>(&valueof)), 0);
    t_symbol *s = nullptr;
    EXPECT_EQ(dictionary_getsym(valueof, S("parameter_longname"), &s), 0);
    EXPECT_EQ(s, S("freq"));
    EXPECT_TRUE(dictionary_hasentry(valueof, S("parameter_units")));
    EXPECT_TRUE(dictionary_hasentry(valueof, S("parameter_initial")));

    // A second patcher reads them back.
    Patch other;
    // A fresh patcher builds the box from the saved dictionary, which is freed once the box
    // exists.
    t_object *b2 = other.box(d);
    object_free(d);
    ASSERT_NE(b2, nullptr);
    t_object *x2 = jbox_get_object(b2);
    // The saved file alone turns parameter mode back on.
    EXPECT_EQ(object_attr_getlong(x2, S("parameter_enable")), 1);
    t_param_object *q = param_of(x2);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->parameter_longname, S("freq"));
    EXPECT_EQ(q->parameter_units, S("Hz"));
    EXPECT_EQ(q->parameter_steps, 5);
    EXPECT_EQ(q->parameter_type, PARAM_TYPE_FLOAT);
    EXPECT_DOUBLE_EQ(q->parameter_mmax, 1000);
    EXPECT_EQ(q->parameter_initial_enable, 1);
    ASSERT_NE(q->initial_value, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    // The initial value comes back as an atom array holding the single float 64.
    atomarray_getatoms(q->initial_value, &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_DOUBLE_EQ(atom_getfloat(av), 64);
}

// Each badly typed setting is dropped by itself, while the well-typed shortname still applies.
TEST(ParamEnable, WrongTypedSettingsInAFileAreRefused) {
    Patch patch;
    t_object *b = patch.box(R"({"kivoclass":"newobj","id":"obj-4","varname":"safe","text":"kvt_enbox",
        "saved_object_attributes":{"parameter_enable":1},
        "saved_attribute_attributes":{"valueof":{
            "parameter_type":"Float",
            "parameter_shortname":"ok",
            "parameter_mmax":"lots",
            "parameter_steps":{"a":1},
            "parameter_units":["a","b"],
            "parameter_bogus":2,
            "parameter_enum":[{"x":1}],
            "parameter_initial":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,
                31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63,64,
                65,66,67,68,69,70,71,72,73,74,75,76,77,78,79,80,81,82,83,84,85,86,87,88,89,90,91,92,93,94,95,96,97,98,
                99,100,101,102,103,104,105,106,107,108,109,110,111,112,113,114,115,116,117,118,119,120,121,122,123,124,
                125,126,127,128,129,130,131,132,133,134,135,136,137,138,139,140,141,142,143,144,145,146,147,148,149,150,
                151,152,153,154,155,156,157,158,159,160,161,162,163,164,165,166,167,168,169,170,171,172,173,174,175,176,
                177,178,179,180,181,182,183,184,185,186,187,188,189,190,191,192,193,194,195,196,197,198,199,200,201,202,
                203,204,205,206,207,208,209,210,211,212,213,214,215,216,217,218,219,220,221,222,223,224,225,226,227,228,
                229,230,231,232,233,234,235,236,237,238,239,240,241,242,243,244,245,246,247,248,249,250,251,252,253,254,
                255,256,257]}}})");
    ASSERT_NE(b, nullptr);
    t_object *x = jbox_get_object(b);
    t_param_object *p = param_of(x);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getlong(x, S("parameter_enable")), 1);
    EXPECT_EQ(p->parameter_shortname, S("ok")) << "well-typed settings still apply";
    // The string "lots" is refused, so mmax keeps 127, the value it has without that setting.
    EXPECT_DOUBLE_EQ(p->parameter_mmax, 127);
    // A dictionary for steps is refused, and a two-item list for units is refused as well.
    EXPECT_EQ(p->parameter_steps, 0);
    EXPECT_EQ(p->parameter_units, S(""));
    // The file's "parameter_bogus" of 2 is not applied; the parameter stays active.
    EXPECT_EQ(p->parameter_bogus, PARAM_BOGUS_ACTIVE);
    // The 257-number initial list is refused, so there is no initial value or an empty one.
    EXPECT_TRUE(p->initial_value == nullptr || atomarray_getsize(p->initial_value) == 0);
    // Messages meet the same check.
    t_object *carrier = object_attr_get(x, S("valueof"));
    t_atom word = Y("many");
    // A symbol sent to an integer setting fails, and the field is left at 0.
    EXPECT_NE(object_attr_setvalueof(carrier, S("parameter_steps"), 1, &word), KIVO_ERR_NONE);
    EXPECT_EQ(p->parameter_steps, 0);
    // After the load pass the long name is taken from the varname "safe".
    param_object_loadfn(p);
    EXPECT_EQ(p->parameter_longname, S("safe"));
}


// A speed limit saved as 0, as an integer or as the float a save writes,
// is applied as the 1 ms floor, and saved back as that.
TEST(ParamEnable, SpeedLimitSavedAsZeroIsAppliedAsTheFloor) {
    // Each of the three saved values, 0 as an integer, 0.0 as a float and -3, must become 1.0.
    for (const char *zero : {"0", "0.0", "-3"}) {
        Patch patch;
        // Builds a box file with parameter mode on, parameter_type 0 and the speed limit under
        // test.
        const std::string json = std::string(R"({"kivoclass":"newobj","id":"obj-6","text":"kvt_enbox",)"
                                             R"("saved_object_attributes":{"parameter_enable":1},)"
                                             R"("saved_attribute_attributes":{"valueof":{"parameter_type":0,)"
                                             R"("parameter_speedlim":)") + zero + "}}}";
        t_object *b = patch.box(json.c_str());
        ASSERT_NE(b, nullptr) << zero;
        t_param_object *p = param_of(jbox_get_object(b));
        ASSERT_NE(p, nullptr) << zero;
        EXPECT_EQ(p->parameter_speedlim, 1.0) << zero;
        // Saves the box and reads it back in another patcher, so the 1 ms floor survives a save.
        t_dictionary *d = dictionary_new();
        jbox_appendtodictionary(reinterpret_cast<t_jbox *>(b), d);
        Patch other;
        t_object *b2 = other.box(d);
        t_param_object *q = b2 ? param_of(jbox_get_object(b2)) : nullptr;
        ASSERT_NE(q, nullptr) << zero;
        EXPECT_EQ(q->parameter_speedlim, 1.0) << zero;
        // d is freed only after the second box has been made from it.
        object_free(d);
    }
}

// A menu of a thousand items is taken from a file, saved with the box and
// read back whole; one past the limit is refused by naming the limit.
TEST(ParamEnable, LargeEnumerationsSurviveSaveAndReload) {
    // Builds a box file with an n-item menu ("item 0", "item 1", ...), adding a comma before every
    // item except the first. parameter_type 2 reads as PARAM_TYPE_ENUM.
    auto enum_json = [](long n) {
        std::string items;
        for (long i = 0; i < n; ++i) items += (i ? ",\"item " : "\"item ") + std::to_string(i) + "\"";
        return std::string(R"({"kivoclass":"newobj","id":"obj-5","varname":"menu","text":"kvt_enbox",)"
                           R"("saved_object_attributes":{"parameter_enable":1},)"
                           R"("saved_attribute_attributes":{"valueof":{"parameter_type":2,"parameter_enum":[)") +
               items + "]}}}";
    };
    Patch patch;
    // Collects posted messages for the rest of the test, so errors from both box loads can be
    // inspected.
    kivo::test::PostCapture posts;
    t_object *b = patch.box(enum_json(1000).c_str());
    ASSERT_NE(b, nullptr);
    // (The stand-in box record is not registered, which the attach says.)
    for (const std::string &e : posts.texts(POST_KIND_ERROR))
        EXPECT_EQ(e.find("parameter_enum"), std::string::npos) << e;
    t_param_object *p = param_of(jbox_get_object(b));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->parameter_type, PARAM_TYPE_ENUM);
    EXPECT_EQ(p->enum_count, 1000);

    t_dictionary *d = dictionary_new();
    jbox_appendtodictionary(reinterpret_cast<t_jbox *>(b), d);
    t_dictionary *saa = nullptr, *valueof = nullptr;
    ASSERT_EQ(dictionary_getdictionary(d, S("saved_attribute_attributes"), reinterpret_cast<t_object **>(&saa)), 0);
    ASSERT_EQ(dictionary_getdictionary(saa, S("valueof"), reinterpret_cast<t_object **>(&valueof)), 0);
    long ac = 0;
    t_atom *av = nullptr;
    // The saved entry holds all 1000 items as atoms.
    ASSERT_EQ(dictionary_getatoms(valueof, S("parameter_enum"), &ac, &av), 0);
    EXPECT_EQ(ac, 1000);
    Patch other;
    t_object *b2 = other.box(d);
    object_free(d);
    t_param_object *q = b2 ? param_of(jbox_get_object(b2)) : nullptr;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->enum_count, 1000);
    t_atom last;
    // Index 999 is the last item, so the reload kept the list whole.
    ASSERT_EQ(atomarray_getindex(q->enum_items, 999, &last), 0);
    EXPECT_EQ(atom_getsym(&last), S("item 999"));

    Patch third;
    // One item more than PARAM_ENUM_MAX must be refused.
    t_object *b3 = third.box(enum_json(PARAM_ENUM_MAX + 1).c_str());
    ASSERT_NE(b3, nullptr);
    long said = 0;
    // The earlier loop showed that no error named parameter_enum before this box, so every match
    // here comes from the oversized menu, and each must quote the limit.
    for (const std::string &e : posts.texts(POST_KIND_ERROR))
        if (e.find("parameter_enum") != std::string::npos) {
            ++said;
            EXPECT_NE(e.find("more than the limit of " + std::to_string(PARAM_ENUM_MAX)), std::string::npos) << e;
        }
    EXPECT_GE(said, 1);
}

// ---- default message handlers

struct HookBox {
    // A box class whose real methods record what they received. The test can then tell what
    // reached the box apart from what reached the parameter.
    t_object ob;
    void *obex;
    double value;
    double real_got;
    t_atom_long int_got;
};

// Writes one float. When the caller passes no atoms (ac 0 or av null), it allocates one atom for
// the caller; otherwise it writes into the caller's first atom.
t_kivo_err hookbox_getvalueof(HookBox *x, long *ac, t_atom **av) {
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    atom_setfloat(*av, x->value);
    return KIVO_ERR_NONE;
}
t_kivo_err hookbox_setvalueof(HookBox *x, long ac, t_atom *av) {
    // An empty list or null atoms is refused without changing the value.
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->value = atom_getfloat(av);
    return KIVO_ERR_NONE;
}
void hookbox_float(HookBox *x, double f) { x->real_got = f; }
void hookbox_int(HookBox *x, t_atom_long n) { x->int_got = n; }
// The pre method doubles its input, so 20 becomes 40.
t_atom_long hookbox_int_pre(HookBox *, t_atom_long n) { return n * 2; }

t_class *hookbox_class() {
    // The lambda runs once, so the class is built and registered a single time however many tests
    // ask for it.
    static t_class *c = [] {
        t_class *k = class_new("kvt_hookbox", nullptr, nullptr, sizeof(HookBox), nullptr, AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(HookBox, obex));
        class_addmethod(k, as_method(hookbox_getvalueof), "getvalueof", AT_CANT, 0);
        class_addmethod(k, as_method(hookbox_setvalueof), "setvalueof", AT_CANT, 0);
        // The float handler is added with no pre method.
        class_parameter_addmethod(k, as_method(hookbox_float), "float", 0, AT_FLOAT, 0);
        // The int handler passes its value through hookbox_int_pre first.
        class_parameter_addmethod(k, as_method(hookbox_int), "int", PARAM_METHOD_PRE, as_method(hookbox_int_pre),
                                  AT_LONG, 0);
        class_register(S("box"), k);
        return k;
    }();
    return c;
}

TEST(ParamEnable, DefaultHandlersReachTheRealMethodAndTheParameter) {
    auto *x = static_cast<HookBox *>(object_alloc(hookbox_class()));
    ASSERT_NE(x, nullptr);
    // Registered in "box" under a unique name.
    object_register(S("box"), symbol_unique(), x);
    // Fields are zeroed because the assertions read them directly.
    x->value = x->real_got = 0;
    x->int_got = 0;
    // Off: the real method only.
    object_method_float(&x->ob, S("float"), 3.5, nullptr);
    EXPECT_DOUBLE_EQ(x->real_got, 3.5);
    EXPECT_EQ(param_of(&x->ob), nullptr);

    object_attr_setlong(&x->ob, S("parameter_enable"), 1);
    t_param_object *p = param_of(&x->ob);
    ASSERT_NE(p, nullptr);
    // The type is written on the parameter's own object, not through a box carrier.
    object_attr_setlong(&p->ob, S("parameter_type"), PARAM_TYPE_FLOAT);
    // Marks the parameter loaded by hand; no load pass is run.
    p->loaded = 1;
    // No pre method: the float reaches the real method and "valueof" as sent.
    object_method_float(&x->ob, S("float"), 12.25, nullptr);
    EXPECT_DOUBLE_EQ(x->real_got, 12.25);
    // The live value equals the sent float, 12.25.
    EXPECT_DOUBLE_EQ(p->parameter_liveval, 12.25);
    // A pre method's result is what the real method and the parameter get.
    object_method_long(&x->ob, S("int"), 20, nullptr);
    EXPECT_EQ(x->int_got, 40);
    EXPECT_DOUBLE_EQ(p->parameter_liveval, 40);

    object_free(x);
    object_free(p); // the box does not own its parameter
}

} // namespace

}  // namespace unit_params_param_enable_test
