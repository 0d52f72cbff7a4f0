// The parameter hub: list order and indexes, restore transactions, bad input.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo/parameters.h"
#include "kivo_test.h"
#include "params/param_hub.h"
#include "params/param_object.h"
#include "params/param_values.h"
#include "params/param_access.h"
#include "params/param_load.h"
#include "boxes/jbox_internal.h"
#include "kivo/jpatchercontroller.h"
#include "patcher/jpatcher.h"

namespace unit_params_param_hub_test {

namespace {

// kvt_hubowner objects carry only the object header. The class adds no methods, so instances act
// as holders and parameter owners that have no value of their own.
struct Owner {
    t_object ob;
};

// The class is made and registered in the "nobox" space once, on the first call, by the static
// initializer. Its constructor slot is null, so the tests allocate instances with object_alloc
// instead of object_new.
t_class *hub_owner_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_hubowner", nullptr, nullptr, sizeof(Owner), nullptr, AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Each call also registers the new object in "nobox" under a fresh unique name. That gives it the
// registered identity that param_hub_notify names as sender in the pupdate test.
t_object *new_plain() {
    auto *o = static_cast<t_object *>(object_alloc(hub_owner_class()));
    object_register(gensym("nobox"), symbol_unique(), o);
    return o;
}

// A hub over a stand-in holder whose name table the test fills itself.
struct HubFixture : ::testing::Test {
    // The object the hub is made for. Its address also builds the name of the table below.
    t_object *holder = nullptr;
    // The name table read through the holder, filled only by add(): each longname maps to its
    // parameter.
    t_hashtab *table = nullptr;
    t_param_hub *hub = nullptr;
    // Owner objects, one per parameter made by add(). They are freed after the parameters in
    // TearDown.
    std::vector<t_object *> owners;

    // The order matters: the table is registered under the holder's name before param_hub_new
    // runs, and a null hub stops the test at once.
    void SetUp() override {
        // The tests count main-thread passes: work an earlier test left
        // queued (more than one pass takes) must not use them up.
        ASSERT_TRUE(kivo::app::mainpump_drain(10000));
        holder = new_plain();
        table = hashtab_new(0);
        // Entries are not freed with the table. Every parameter is freed from params in TearDown,
        // including those the hub has pruned.
        hashtab_flags(table, HASHTAB_FLAG_NOFREE);
        char name[256];
        // The table's name is "__parameter_" followed by the holder's address as %p prints it.
        std::snprintf(name, sizeof name, "__parameter_%p", static_cast<void *>(holder));
        object_register(gensym("\"parameter\""), gensym(name), table);
        hub = param_hub_new(holder);
        ASSERT_NE(hub, nullptr);
    }
    // The hub goes first, before the parameters its lists point at. The table follows, then each
    // parameter before its owner, and the holder last.
    void TearDown() override {
        object_free(hub);
        object_unregister(table);
        object_free(table);
        for (t_param_object *p : params) object_free(p);
        for (t_object *o : owners) object_free(o);
        object_free(holder);
    }
    // Every parameter add() made, in order of creation, whether or not a gather still lists it.
    std::vector<t_param_object *> params;
    // Fields are written directly, bypassing attribute setters. loaded is set to 1 without any
    // load pass. A nonzero visibility value, as in the "stored" case below, keeps a parameter out
    // of the index count.
    t_param_object *add(const char *name, long type, long order, long visibility = 0) {
        t_object *o = new_plain();
        owners.push_back(o);
        t_param_object *p = param_object_new(o);
        params.push_back(p);
        p->parameter_type = static_cast<int32_t>(type);
        p->parameter_order = order;
        p->parameter_invisible = static_cast<char>(visibility);
        p->parameter_longname = gensym(name);
        p->loaded = 1;
        hashtab_storeflags(table, gensym(name), &p->ob, HASHTAB_FLAG_NOFREE);
        return p;
    }
    // Gives the longnames of hub->current's list in list order. The result is empty when there is
    // no current list.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        t_linklist *l = hub->current ? hub->current->params : nullptr;
        for (t_atom_long i = 0; l && i < linklist_getsize(l); ++i)
            out.push_back(static_cast<t_param_object *>(linklist_getindex(l, i))->parameter_longname->name);
        return out;
    }
};

// Traced: the list sorts by order, and equal orders sort by name, so a_same comes before b_same.
// Indexes go only to visible floats, counted in list order: one=0, two=1, a_same=2, b_same=3, so
// the count is 4. The blob and the invisible "stored" get -1.
TEST_F(HubFixture, OrdersListAndGivesIndexesToNumericAutomatedOnes) {
    t_param_object *blob = add("blob", PARAM_TYPE_BLOB, 0);
    t_param_object *f2 = add("two", PARAM_TYPE_FLOAT, 2);
    t_param_object *f1 = add("one", PARAM_TYPE_FLOAT, 1);
    t_param_object *b1 = add("b_same", PARAM_TYPE_FLOAT, 5);
    t_param_object *a1 = add("a_same", PARAM_TYPE_FLOAT, 5);
    t_param_object *stored = add("stored", PARAM_TYPE_FLOAT, 9, 1);
    // The checks read hub->current, which reflects this gather only after param_hub_swap_data.
    param_hub_gather(hub, 0);
    param_hub_swap_data(hub);
    EXPECT_EQ(listed(), (std::vector<std::string>{"blob", "one", "two", "a_same", "b_same", "stored"}));
    EXPECT_EQ(blob->parameter_index, -1);
    EXPECT_EQ(f1->parameter_index, 0);
    EXPECT_EQ(f2->parameter_index, 1);
    EXPECT_EQ(a1->parameter_index, 2);
    EXPECT_EQ(b1->parameter_index, 3);
    EXPECT_EQ(stored->parameter_index, -1);
    EXPECT_EQ(hub->current->count, 4);
    // An invisible parameter is listed yet cannot be found by name.
    EXPECT_EQ(param_hub_getnamedparameter(hub, gensym("stored")), nullptr);
    EXPECT_EQ(param_hub_has_gathered(hub), 1);
}

TEST_F(HubFixture, DeadParameterStaysUntilNextGatherAndFreedParamsAreSkipped) {
    t_param_object *a = add("a", PARAM_TYPE_FLOAT, 0);
    add("b", PARAM_TYPE_FLOAT, 1);
    param_hub_gather(hub, 0);
    param_hub_swap_data(hub);
    // Marks a as freed without freeing it, so the object stays valid for TearDown. The list is
    // untouched until the next gather.
    a->parameter_bogus = PARAM_BOGUS_FREED;
    EXPECT_EQ(param_hub_hasbogusparameters(hub), 1);
    EXPECT_EQ(listed().size(), 2u);
    // The table does not own its entries here: free the orphan ourselves
    // after the prune removed it.
    param_hub_gather(hub, 0);
    // This second gather and swap drop a, and the bogus flag clears with it.
    param_hub_swap_data(hub);
    EXPECT_EQ(listed(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(param_hub_hasbogusparameters(hub), 0);
}

// A burst of "pupdate" (a patcher may send one per box it touches) is
// gathered once, later, on the main thread.
TEST_F(HubFixture, PupdateBurstGathersOnceOnTheMainThread) {
    t_param_object *a = add("a", PARAM_TYPE_FLOAT, 0);
    // Each notify only queues work: nothing is gathered while the three calls return.
    for (int i = 0; i < 3; ++i) param_hub_notify(hub, gensym("nobox"), gensym("pupdate"), holder, nullptr);
    EXPECT_EQ(param_hub_has_gathered(hub), 0);
    // Up to ten main-thread passes. SetUp drained earlier queued work so that it cannot use these
    // passes up.
    for (int i = 0; i < 10 && !param_hub_has_gathered(hub); ++i) kivo::app::mainpump_service();
    EXPECT_EQ(param_hub_has_gathered(hub), 1);
    // No explicit swap here: the deferred pass alone leaves a indexed.
    EXPECT_EQ(a->parameter_index, 0);
}

TEST_F(HubFixture, RestoreTransactionMessagesAndBadText) {
    add("a", PARAM_TYPE_FLOAT, 0);
    param_hub_gather(hub, 0);
    param_hub_swap_data(hub);
    // Unbalanced end changes nothing and does not crash.
    param_hub_endrestore(hub);
    // The unbalanced end left no pending transaction behind.
    EXPECT_EQ(hub->pending, nullptr);
    param_hub_beginrestore(hub);
    // A second begin without an end leaves one pending transaction, not two to close.
    param_hub_beginrestore(hub); // nested: starts afresh
    EXPECT_NE(hub->pending, nullptr);
    param_hub_endrestore(hub);
    EXPECT_EQ(hub->pending, nullptr);
    EXPECT_EQ(hub->applying, nullptr);

    for (const char *bad : {"", "[1,2,3]", "42", "\"text\"", "{", "{\"a\":", "nul\x01l"})
        EXPECT_EQ(param_hub_restoreparamsfromjson(hub, bad), -1) << bad;
    // Rejected inputs, including null, return -1: empty text, an array, a number, a string,
    // unclosed or cut-off objects, and a control byte inside a word.
    EXPECT_EQ(param_hub_restoreparamsfromjson(hub, nullptr), -1);
    // A well-formed object with values of the wrong type still returns 0. The restore also closes
    // its own transaction.
    EXPECT_EQ(param_hub_restoreparamsfromjson(hub, "{\"a\": \"wrong type\", \"blob\": 3}"), 0);
    EXPECT_EQ(hub->pending, nullptr);
}

// No gather runs first, yet "a" is written from the table.
TEST_F(HubFixture, SavesSinglePrecisionValue) {
    t_param_object *a = add("a", PARAM_TYPE_FLOAT, 0);
    a->parameter_mmin = 0;
    a->parameter_mmax = 1;
    a->parameter_automation_value = 0.1;
    t_dictionary *d = dictionary_new();
    ASSERT_EQ(param_hub_saveparamstodictionary(hub, d), 0);
    double v = 0;
    ASSERT_EQ(dictionary_getfloat(d, gensym("a"), &v), 0);
    // 0.1 is stored at single precision and read back widened: 0.10000000149011612, not 0.1.
    EXPECT_DOUBLE_EQ(v, 0.10000000149011612);
    object_free(d);
    char *text = nullptr;
    EXPECT_EQ(param_hub_saveparamstojson(nullptr, &text), -1);
    // A text pointer that already points somewhere is refused with -1, just as a null hub is.
    char other[] = "x";
    char *given = other;
    EXPECT_EQ(param_hub_saveparamstojson(hub, &given), -1);
}

// ---- real patchers: boxes in parameter mode, loaded through their load pass

struct HubBox {
    t_object ob;
    // The object-extension slot whose offset hubbox_class registers.
    void *obex;
    // Up to four atoms. count 0 means no value has been set yet.
    t_atom value[4];
    long count;
};

// With no caller buffer (ac 0 or av null), n atoms are allocated with sysmem_newptr for the caller
// to own; otherwise the caller's buffer must hold n. A never-set box reports n=1 with the float 0.
t_kivo_err hubbox_getvalueof(HubBox *x, long *ac, t_atom **av) {
    const long n = x->count ? x->count : 1;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * n));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = n;
    if (x->count)
        for (long i = 0; i < n; ++i) (*av)[i] = x->value[i];
    else
        atom_setfloat(*av, 0);
    return KIVO_ERR_NONE;
}

// Empty input is refused. Past four atoms the rest are dropped: ac=6 keeps 4.
t_kivo_err hubbox_setvalueof(HubBox *x, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    x->count = ac < 4 ? ac : 4;
    for (long i = 0; i < x->count; ++i) x->value[i] = av[i];
    return KIVO_ERR_NONE;
}

// Declared ahead because the class needs the constructor and the constructor needs the class.
void *hubbox_new(t_symbol *, long, t_atom *);

// Registered in "box" with a constructor, so a patcher box whose text is "kvt_hubbox" can make
// one.
t_class *hubbox_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_hubbox", reinterpret_cast<method>(hubbox_new), nullptr, sizeof(HubBox), nullptr,
                               AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(HubBox, obex));
        class_addmethod(k, reinterpret_cast<method>(hubbox_getvalueof), "getvalueof", AT_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(hubbox_setvalueof), "setvalueof", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *hubbox_new(t_symbol *, long, t_atom *) { return object_alloc(hubbox_class()); }

// Returns null when parsing fails, discarding the error text; otherwise the caller frees the
// dictionary.
t_dictionary *parse_json(const char *json) {
    t_dictionary *d = nullptr;
    char err[256] = {0};
    if (dictobj_dictionaryfromstring(&d, json, 1, err)) return nullptr;
    return d;
}

// Owns a top-level patcher. The constructor registers kvt_hubbox before any box text names it.
struct HubPatch {
    t_object *top = nullptr;
    // Numbers box ids as obj-1, obj-2 and so on, unique within one HubPatch.
    int next_id = 1;
    HubPatch() {
        hubbox_class();
        top = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    }
    ~HubPatch() {
        if (top) object_free(top);
    }
    // Returns null on bad JSON. The description dictionary is freed once the box exists.
    t_object *box_from(t_object *patcher, const char *json) {
        t_dictionary *d = parse_json(json);
        if (!d) return nullptr;
        t_object *box = newobject_fromdictionary(patcher, d);
        object_free(d);
        return box;
    }
    // A box of kvt_hubbox in parameter mode (its load pass not run yet).
    t_object *add(const char *name, long type, long visibility = 0, t_object *patcher = nullptr) {
        char json[200];
        std::snprintf(json, sizeof json, R"({"kivoclass":"newobj","id":"obj-%d","text":"kvt_hubbox"})", next_id++);
        t_object *box = box_from(patcher ? patcher : top, json);
        if (!box) return nullptr;
        t_object *x = jbox_get_object(box);
        // Parameter mode is enabled before the parameter is asked for. Without a parameter the box
        // is returned untouched.
        object_attr_setlong(x, gensym("parameter_enable"), 1);
        t_param_object *p = param_access_get_parameter(x);
        if (!p) return box;
        // Unlike the fixture's add(), these fields go through attribute setters.
        object_attr_setlong(&p->ob, gensym("parameter_type"), type);
        object_attr_setlong(&p->ob, gensym("parameter_invisible"), visibility);
        if (name) object_attr_setsym(&p->ob, gensym("parameter_longname"), gensym(name));
        return box;
    }
    // Tests check the result for null before use.
    t_param_hub *hub() { return reinterpret_cast<t_param_hub *>(parameter_get_hub_for_patcher(top, 1)); }
};

t_param_object *param_of(t_object *box) { return box ? param_access_get_parameter(jbox_get_object(box)) : nullptr; }
HubBox *object_of(t_object *box) { return reinterpret_cast<HubBox *>(jbox_get_object(box)); }
std::string name_of(t_object *box) {
    t_param_object *p = param_of(box);
    return p && p->parameter_longname ? p->parameter_longname->name : "<none>";
}

TEST(HubStorage, BlobIntAndEnumValuesRoundHalfAwayFromZero) {
    HubPatch patch;
    struct Case {
        const char *name;
        long type;
        const char *json;
        long want;
    } cases[] = {
        {"up", PARAM_TYPE_INT, "3.5", 4},      {"down", PARAM_TYPE_INT, "-3.5", -4},
        {"below", PARAM_TYPE_INT, "2.49", 2},  {"zero", PARAM_TYPE_INT, "-0.4", 0},
        {"menu", PARAM_TYPE_ENUM, "1.5", 2},   {"whole", PARAM_TYPE_INT, "7", 7},
        // Past a long's reach the value saturates instead of overflowing.
        {"huge", PARAM_TYPE_INT, "1e40", 0},
    };
    std::vector<t_object *> boxes;
    for (const Case &c : cases) {
        t_object *b = patch.add(c.name, c.type, 1); // "Stored Only": kept in the hub's blob
        ASSERT_NE(b, nullptr);
        // Each load pass runs before the gather that builds the hub's list.
        param_object_loadfn(param_of(b));
        boxes.push_back(b);
    }
    t_param_hub *hub = patch.hub();
    ASSERT_NE(hub, nullptr);
    param_hub_gather(hub, 0);
    param_hub_swap_data(hub);
    std::string json = "{\"blob\":{";
    // Builds {"blob":{"up":[3.5],"down":[-3.5],...}}. The comma is skipped only when the text so
    // far ends in '{', that is, for the first entry.
    for (const Case &c : cases) json += std::string(json.back() == '{' ? "" : ",") + "\"" + c.name + "\":[" + c.json + "]";
    json += "}}";
    ASSERT_EQ(param_hub_restoreparamsfromjson(hub, json.c_str()), 0);
    for (size_t i = 0; i < boxes.size(); ++i) {
        HubBox *x = object_of(boxes[i]);
        ASSERT_EQ(x->count, 1) << cases[i].name;
        ASSERT_EQ(atom_gettype(x->value), AT_LONG) << cases[i].name;
        // want 0 marks only "huge" as unchecked by value. "zero" still compares exactly, and
        // "huge" must only exceed 10^18.
        if (cases[i].want || std::string(cases[i].name) != "huge")
            EXPECT_EQ(atom_getlong(x->value), cases[i].want) << cases[i].name;
        else
            EXPECT_GT(atom_getlong(x->value), 1000000000000000000LL);
    }
    // The blob sub-dictionary also applies at once outside a transaction.
    t_dictionary *blob = parse_json(R"({"up": [-3.5]})");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(param_hub_setblob_dictionary(hub, blob), 0);
    // [-3.5] lands on "up" at once as -4, with no transaction.
    EXPECT_EQ(atom_getlong(object_of(boxes[0])->value), -4);
    object_free(blob);
}

// Saved identities other than [long], [long, short], [long, short, order]
// and those with a value are ignored: the box keeps its own name, and an
// object in the file never reaches the load pass as a value array.
TEST(HubStorage, MalformedParametersEntriesLeaveTheBoxItsOwnName) {
    // Kept forms: a string, or [long, short, order] with an optional value. Any other shape, empty
    // string or number leaves "gain".
    struct Case {
        const char *entry;
        const char *want;
    } cases[] = {
        {R"(["vol", "v", 3])", "vol"},
        {R"("solo")", "solo"},
        {R"(["vol", "v", 3, 0.5])", "vol"},
        {R"([])", "gain"},
        {R"([1, "vol"])", "gain"},
        {R"(["vol", "v", 3, 0.5, 9])", "gain"},
        {R"({"vol": 1})", "gain"},
        {R"(["vol", "v", {"c": 1}])", "gain"},
        {R"(["vol", "v", 3, {"c": [1, 2]}])", "gain"},
        {R"("")", "gain"},
        {R"(7)", "gain"},
    };
    for (const Case &c : cases) {
        // A fresh patcher for each case, so no entry consumed earlier can leak into the next.
        HubPatch patch;
        t_object *box = patch.add("gain", PARAM_TYPE_FLOAT);
        ASSERT_NE(box, nullptr);
        t_param_object *p = param_of(box);
        t_symbol *path = param_object_get_boxpath(p);
        ASSERT_NE(path, nullptr);
        std::string json = std::string("{\"") + path->name + "\": " + c.entry + "}";
        t_dictionary *d = parse_json(json.c_str());
        ASSERT_NE(d, nullptr) << c.entry;
        t_param_hub *hub = patch.hub();
        ASSERT_NE(hub, nullptr);
        // The file's entry is cached before the load pass, which reads it by box path.
        param_hub_restorefromdictionary_patcher(hub, d);
        object_free(d);
        param_object_loadfn(p);
        EXPECT_EQ(name_of(box), c.want) << c.entry;
        if (std::string(c.want) == "vol") {
            EXPECT_EQ(p->parameter_order, 3) << c.entry;
            EXPECT_EQ(std::string(p->parameter_shortname->name), "v") << c.entry;
        }
        // Consumed either way: asking again finds nothing from the file.
        t_atomarray *again = param_hub_get_cachedvals_for_boxpath(hub, path);
        EXPECT_EQ(again, nullptr) << c.entry;
        if (again) object_free(again);
    }
}

// The writer and the reader of a patcher agree: a saved patcher's
// "parameters" give its boxes back their names, short names and orders.
TEST(HubStorage, ParametersKeyRoundTripsThroughThePatcherDictionary) {
    HubPatch patch;
    t_object *a = patch.add("gain", PARAM_TYPE_FLOAT);
    t_object *b = patch.add("gain", PARAM_TYPE_FLOAT);
    param_object_loadfn(param_of(a));
    param_object_loadfn(param_of(b));
    // Two boxes named "gain": the second is loaded as "gain[1]".
    ASSERT_EQ(name_of(b), "gain[1]");
    object_attr_setlong(&param_of(b)->ob, gensym("parameter_order"), 4);
    t_dictionary *pd = dictionary_new();
    param_hub_appendtodictionary_patcher(patch.hub(), pd);
    t_dictionary *params = nullptr;
    ASSERT_EQ(dictionary_getdictionary(pd, gensym("parameters"), reinterpret_cast<t_object **>(&params)), 0);
    t_symbol *path_b = param_object_get_boxpath(param_of(b));
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(params, path_b, &ac, &av), 0);
    // Saved as [long, short, order]: three atoms, with the order 4 set through the attribute.
    ASSERT_EQ(ac, 3);
    EXPECT_EQ(atom_getsym(av), gensym("gain[1]"));
    EXPECT_EQ(atom_getlong(av + 2), 4);

    // A second patcher whose box carries b's path reads the identity back.
    HubPatch other;
    t_object *c = other.add("other", PARAM_TYPE_FLOAT);
    other.add("other", PARAM_TYPE_FLOAT);
    t_symbol *path_c = param_object_get_boxpath(param_of(c));
    t_dictionary *renamed = dictionary_new();
    // The atoms saved for b are filed under c's own path, so c's load pass takes b's name and
    // order.
    dictionary_appendatoms(renamed, path_c, ac, av);
    param_hub_restorefromdictionary_patcher(other.hub(), renamed);
    object_free(renamed);
    param_object_loadfn(param_of(c));
    EXPECT_EQ(name_of(c), "gain[1]");
    EXPECT_EQ(param_of(c)->parameter_order, 4);
    // pd outlives every use of av taken from it.
    object_free(pd);
}

// "parameter_values" is restored through a transaction: named values
// arrive, a parameter the dictionary does not name keeps its value, and no
// transaction is left open.
TEST(HubStorage, ParameterValuesRestoreThroughATransaction) {
    HubPatch patch;
    t_object *a = patch.add("a", PARAM_TYPE_FLOAT);
    t_object *b = patch.add("b", PARAM_TYPE_FLOAT);
    // kept is invisible, and the restored dictionary never names it.
    t_object *kept = patch.add("kept", PARAM_TYPE_FLOAT, 1);
    for (t_object *x : {a, b, kept}) {
        param_object_loadfn(param_of(x));
        object_attr_setfloat(&param_of(x)->ob, gensym("parameter_mmin"), 0);
        object_attr_setfloat(&param_of(x)->ob, gensym("parameter_mmax"), 1);
    }
    t_atom v;
    // The box reports its own changes, as a box in parameter mode does.
    atom_setfloat(&v, 0.25);
    object_setvalueof(jbox_get_object(kept), 1, &v);
    // The value is set, then reported as changed, as a box in parameter mode does itself.
    object_parameter_value_changed(jbox_get_object(kept), 1);
    t_param_hub *hub = patch.hub();
    t_dictionary *snap = parse_json(R"({"parameter_values": {"a": 0.75, "blob": {}}})");
    ASSERT_NE(snap, nullptr);
    // Returns 0, and a's box and automation value both read 0.75, while kept holds 0.25.
    ASSERT_EQ(param_hub_restorefromdictionary_value(hub, snap), 0);
    EXPECT_EQ(hub->pending, nullptr);
    EXPECT_EQ(hub->applying, nullptr);
    EXPECT_NEAR(atom_getfloat(object_of(a)->value), 0.75, 1e-6);
    EXPECT_NEAR(param_of(a)->parameter_automation_value, 0.75, 1e-6);
    EXPECT_NEAR(atom_getfloat(object_of(kept)->value), 0.25, 1e-6);
    object_free(snap);

    // Written and read back: the same values, single precision.
    t_dictionary *out = dictionary_new();
    ASSERT_EQ(param_hub_appendtodictionary_value(hub, out), 0);
    atom_setfloat(&v, 0.9);
    object_setvalueof(jbox_get_object(kept), 1, &v);
    object_parameter_value_changed(jbox_get_object(kept), 1);
    // out carries kept's 0.25, so this restore undoes the change to 0.9.
    ASSERT_EQ(param_hub_restorefromdictionary_value(hub, out), 0);
    EXPECT_NEAR(atom_getfloat(object_of(kept)->value), 0.25, 1e-6);
    EXPECT_NEAR(atom_getfloat(object_of(a)->value), 0.75, 1e-6);
    object_free(out);

    t_dictionary *none = dictionary_new();
    // A dictionary without "parameter_values" returns -1.
    EXPECT_EQ(param_hub_restorefromdictionary_value(hub, none), -1);
    object_free(none);
}

// A patcher that held a hub before it became part of a tree loses it to
// the tree's hub; parameters that cached the lost hub look it up again.
TEST(HubStorage, HighlanderFreesSubHubAndClearsItsParametersCache) {
    HubPatch patch;
    // A subpatcher box whose object is itself a patcher, holding no boxes yet.
    t_object *sbox = patch.box_from(patch.top, R"({"kivoclass":"newobj","id":"obj-90","text":"p inner","patcher":{"boxes":[]}})");
    ASSERT_NE(sbox, nullptr);
    t_object *sub = jbox_get_object(sbox);
    ASSERT_NE(sub, nullptr);
    t_object *box = patch.add("inside", PARAM_TYPE_FLOAT, 0, sub);
    ASSERT_NE(box, nullptr);
    t_param_object *p = param_of(box);

    // A second hub attached to the subpatcher by hand, with p's cache pointing at it.
    t_param_hub *subhub = param_hub_new(sub);
    ASSERT_NE(subhub, nullptr);
    object_obex_store(sub, gensym("_parameter_hub"), &subhub->ob);
    p->hub_cache = &subhub->ob;
    p->hub_cache_valid = 1;

    t_param_hub *top = patch.hub();
    ASSERT_NE(top, nullptr);
    // Run on the tree's hub, it takes the subpatcher's hub entry away.
    param_hub_highlander(top);
    t_object *left = nullptr;
    EXPECT_NE(object_obex_lookup(sub, gensym("_parameter_hub"), &left), 0);
    EXPECT_EQ(left, nullptr);
    // The cache is marked invalid, so param_object_get_hub looks the hub up again and finds the
    // top one.
    EXPECT_EQ(p->hub_cache_valid, 0);
    EXPECT_EQ(param_object_get_hub(p), &top->ob);
    // The tree's own hub survives its rule.
    t_object *still = nullptr;
    EXPECT_EQ(object_obex_lookup(patch.top, gensym("_parameter_hub"), &still), 0);
    EXPECT_EQ(still, &top->ob);
}

} // namespace

}  // namespace unit_params_param_hub_test
