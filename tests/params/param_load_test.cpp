// Parameter registration and load: unique long names per hub holder,
// takeover of bogus parameters, the read-only rule and the probe for a
// free "base[n]".
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <random>
#include <set>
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
#include "boxes/jbox_internal.h"
#include "kivo/jpatchercontroller.h"
#include "patcher/jpatcher.h"

namespace unit_params_param_load_test {

using kivo::test::as_method;
using kivo::test::F;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;

namespace {

using kivo::test::params::parse;

// Instance layout for the "kvt_loadbox" class: the object header, then the obex pointer, then a
// double. RemadeBoxTakesBackNameOrderAndValue casts a box's object to this type to read that
// double as the value a remade box got back.
struct LoadBox {
    t_object ob;
    void *obex;
    double value;
};

// Builds or fetches the float box class with this layout under "kvt_loadbox". Patch's constructor
// calls it so the class exists before any box text names it.
t_class *loadbox_class() { return kivo::test::params::float_box_class<LoadBox>("kvt_loadbox"); }

// A top patcher of parameter boxes; each box gets a Float parameter.
struct Patch {
    t_object *top = nullptr;
    // Counter for the "obj-N" box ids that add() writes into its JSON. It starts at 1 and grows
    // after each use, so every box in one Patch gets a distinct id.
    int next_id = 1;
    Patch() {
        loadbox_class();
        // The top patcher that holds each box, the parameter table and the hub that the tests read
        // back through its obex.
        top = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    }
    ~Patch() {
        // Only the top patcher is freed here. Boxes made in it are not freed one by one, except
        // the ones a test frees itself.
        if (top) object_free(top);
    }
    // Builds a box from JSON text. It returns nullptr when parsing fails or when the box cannot be
    // made. The parsed dictionary is freed either way once the box exists.
    t_object *box_from(t_object *patcher, const char *json) {
        t_dictionary *d = parse(json);
        if (!d) return nullptr;
        t_object *box = newobject_fromdictionary(patcher, d);
        object_free(d);
        return box;
    }
    // A box holding a loadbox in parameter mode named `name` (not loaded yet).
    t_object *add(const char *name, t_object *patcher = nullptr) {
        char json[200];
        // The fixed JSON plus an int id fits well within 200 bytes; with next_id 3 the id is
        // "obj-3". The counter moves on even when box creation later fails.
        std::snprintf(json, sizeof json, R"({"kivoclass":"newobj","id":"obj-%d","text":"kvt_loadbox"})", next_id++);
        t_object *box = box_from(patcher ? patcher : top, json);
        if (!box) return nullptr;
        t_object *x = jbox_get_object(box);
        // Parameter mode is switched on before the parameter is asked for. When no parameter comes
        // back, the box is returned without a type or name.
        object_attr_setlong(x, S("parameter_enable"), 1);
        t_param_object *p = param_access_get_parameter(x);
        if (!p) return box;
        object_attr_setlong(&p->ob, S("parameter_type"), PARAM_TYPE_FLOAT);
        // Type and optional long name are only set here, not loaded. Each test calls load()
        // itself, so the naming rules run at a moment it picks.
        if (name) object_attr_setsym(&p->ob, S("parameter_longname"), S(name));
        return box;
    }
};

t_param_object *param_of(t_object *box) {
    // Tolerates a null box so helpers can be chained on a failed add().
    return box ? param_access_get_parameter(jbox_get_object(box)) : nullptr;
}

std::string longname(t_object *box) {
    t_param_object *p = param_of(box);
    return p && p->parameter_longname ? p->parameter_longname->name : "<none>";
}

void load(t_object *box) {
    // Runs the parameter's load pass directly rather than waiting for any queued one.
    if (t_param_object *p = param_of(box)) param_object_loadfn(p);
}

// Assumes the box has a parameter, since p is used unchecked. It sets the new name and loads again
// so the uniqueness rule runs on the new name.
void rename(t_object *box, const char *name) {
    t_param_object *p = param_of(box);
    object_attr_setsym(&p->ob, S("parameter_longname"), S(name));
    param_object_loadfn(p);
}

// The holder's table of registered names sits in its obex under "_parameter_hash". This returns
// nullptr when the lookup leaves t unset.
t_hashtab *table_of(t_object *holder) {
    t_object *t = nullptr;
    object_obex_lookup(holder, S("_parameter_hash"), &t);
    return reinterpret_cast<t_hashtab *>(t);
}

// ---- unique names

TEST(ParamLoad, SecondAndThirdOfANameGetTheNextFreeIndex) {
    Patch patch;
    // Three boxes ask for the same name and are loaded in order. The first keeps "gain", and each
    // later one takes the lowest free index after it.
    t_object *a = patch.add("gain");
    t_object *b = patch.add("gain");
    t_object *c = patch.add("gain");
    ASSERT_TRUE(a && b && c);
    load(a);
    load(b);
    load(c);
    EXPECT_EQ(longname(a), "gain");
    EXPECT_EQ(longname(b), "gain[1]");
    EXPECT_EQ(longname(c), "gain[2]");
    // The short name follows the registered long name when it had none.
    EXPECT_EQ(std::string(param_of(b)->parameter_shortname->name), "gain[1]");
    // Loading again keeps what was given.
    param_of(b)->loaded = 0;
    // With loaded cleared the pass runs again. Because b already holds "gain[1]" in the table, it
    // keeps that name instead of probing again to "gain[3]".
    load(b);
    EXPECT_EQ(longname(b), "gain[1]");
    t_hashtab *tab = table_of(patch.top);
    ASSERT_NE(tab, nullptr);
    // One table entry per registered name, so three boxes give three entries.
    EXPECT_EQ(hashtab_getsize(tab), 3);
}

TEST(ParamLoad, RenamingOntoATakenNameMovesToTheNextFree) {
    Patch patch;
    t_object *a = patch.add("freq");
    t_object *b = patch.add("freq");
    load(a);
    load(b);
    EXPECT_EQ(longname(a), "freq");
    EXPECT_EQ(longname(b), "freq[1]");
    // a asks for "freq[1]", which b holds, so b keeps it. Probing starts at index 1: freq[1] is
    // held by b, so a lands on freq[2]. Plain "freq" is given up, as c shows next.
    rename(a, "freq[1]");
    EXPECT_EQ(longname(b), "freq[1]");
    EXPECT_EQ(longname(a), "freq[2]");
    // The old name is free again and a free indexed name is kept as given.
    t_object *c = patch.add("freq");
    t_object *d = patch.add("freq[7]");
    load(c);
    load(d);
    EXPECT_EQ(longname(c), "freq");
    EXPECT_EQ(longname(d), "freq[7]");
    // Taken: the search works on the base, not on "freq[7][1]".
    t_object *e = patch.add("freq[7]");
    load(e);
    // The wanted "freq[7]" is held by d, so the index is dropped and probing runs on "freq":
    // freq[1] is b's and freq[2] is a's, so e gets freq[3].
    EXPECT_EQ(longname(e), "freq[3]");
}

TEST(ParamLoad, ParametersOfSeparateTopPatchersDoNotCollide) {
    Patch one, two;
    t_object *a = one.add("gain");
    t_object *b = two.add("gain");
    load(a);
    load(b);
    EXPECT_EQ(longname(a), "gain");
    EXPECT_EQ(longname(b), "gain");
    // Each top patcher maps to its own table name, so equal long names in different patchers do
    // not meet. A null patcher maps to the empty symbol.
    EXPECT_NE(param_object_patcher_to_hashtab_name(one.top), param_object_patcher_to_hashtab_name(two.top));
    EXPECT_EQ(param_object_patcher_to_hashtab_name(nullptr), S(""));
}

TEST(ParamLoad, UnnamedParameterTakesTheBoxScriptingName) {
    Patch patch;
    // The box carries the scripting name "cutoff" through its "varname" key.
    t_object *box = patch.box_from(patch.top, R"({"kivoclass":"newobj","id":"obj-9","varname":"cutoff","text":"kvt_loadbox"})");
    ASSERT_NE(box, nullptr);
    object_attr_setlong(jbox_get_object(box), S("parameter_enable"), 1);
    t_param_object *p = param_of(box);
    ASSERT_NE(p, nullptr);
    // An empty long name and a cleared loaded flag make the next load pass fall back to the box's
    // scripting name.
    p->parameter_longname = S("");
    p->loaded = 0;
    load(box);
    EXPECT_EQ(longname(box), "cutoff");
}

// The probe must end on a name nobody holds, whatever names already exist.
TEST(ParamLoad, ProbeAlwaysEndsWithAFreeName) {
    // A fixed seed makes every one of the 40 rounds repeat identically from run to run.
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        Patch patch;
        t_object *first = patch.add("lvl");
        load(first);
        // A random set of lvl[n] already held, with gaps.
        std::set<int> held;
        // count draws of 1..12 pick indices in 1..16. The set drops duplicates, so held can end up
        // smaller than count.
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < count; ++i) held.insert(1 + static_cast<int>(rng() % 16));
        std::vector<t_object *> boxes{first};
        for (int n : held) {
            std::string name = "lvl[" + std::to_string(n) + "]";
            t_object *b = patch.add(name.c_str());
            load(b);
            // Each free indexed name is kept exactly as asked, which the probe below depends on.
            ASSERT_EQ(longname(b), name);
            boxes.push_back(b);
        }
        t_object *probe = patch.add("lvl");
        load(probe);
        const std::string got = longname(probe);
        // The probe must not land on any name already held, checked against every earlier box.
        for (t_object *b : boxes) ASSERT_NE(longname(b), got) << "round " << round;
        // rfind at position 0 only matches a prefix, so the probe must have come out indexed under
        // "lvl".
        ASSERT_EQ(got.rfind("lvl[", 0), 0u) << got;
        // With no gap among 1..k the result is k + 1.
        int k = 0;
        while (held.count(k + 1)) ++k;
        // k counts the run of held indices from 1 upward, and the exact result is checked only
        // when that run is all of held. For example, held {1,2,3} gives k 3 and expects lvl[4].
        // Held {1,3} gives k 1, which is not 2, so only freeness is checked.
        if (k == static_cast<int>(held.size())) EXPECT_EQ(got, "lvl[" + std::to_string(k + 1) + "]");
    }
}

// ---- bogus parameters

TEST(ParamLoad, BoxFreedLeavesItsParameterToTheNextOfThatName) {
    Patch patch;
    t_object *a = patch.add("gain");
    load(a);
    t_param_object *old = param_of(a);
    object_attr_setsym(&old->ob, S("parameter_units"), S("dB"));
    t_atom v = F(12);
    // Setting a value before the free lets the test see that the freed parameter keeps it cached.
    object_attr_setvalueof(&old->ob, S("parameter_kivoval"), 1, &v);
    object_free(a); // freed in the patcher: state 2
    EXPECT_EQ(old->parameter_bogus, PARAM_BOGUS_FREED);
    EXPECT_EQ(old->owner, nullptr);
    // After the free, the parameter holds exactly one cached atom carrying the value 12.
    ASSERT_EQ(old->cached_count, 1);
    EXPECT_DOUBLE_EQ(atom_getfloat(old->cached_atoms), 12);

    // A new box asking for the same name takes over the freed parameter. It gets "gain" with no
    // index, becomes active, and inherits "dB". The table ends with one entry, not two.
    t_object *b = patch.add("gain");
    load(b);
    t_param_object *p = param_of(b);
    EXPECT_EQ(longname(b), "gain");
    EXPECT_EQ(p->parameter_bogus, PARAM_BOGUS_ACTIVE);
    EXPECT_EQ(p->parameter_units, S("dB")) << "state 2 copies the attributes";
    EXPECT_EQ(hashtab_getsize(table_of(patch.top)), 1) << "the bogus parameter was freed";
}

TEST(ParamLoad, ReplacedParameterGivesItsNameButNotItsAttributes) {
    Patch patch;
    t_object *a = patch.add("gain");
    load(a);
    t_param_object *old = param_of(a);
    object_attr_setsym(&old->ob, S("parameter_units"), S("dB"));
    // A box freed inside a "Prototype" edit leaves a state-3 parameter.
    // The patcher's own controller (the patcher keeps it).
    auto *ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patch.top));
    ASSERT_NE(ctl, nullptr);
    // The test expects 0 from opening the "Prototype" transaction. The free that follows happens
    // inside it.
    ASSERT_EQ(jpatchercontroller_begintransaction(ctl, "Prototype"), 0);
    object_free(a);
    // Cancelling after the free still leaves the parameter in the replaced state, as the next
    // check expects.
    jpatchercontroller_canceltransaction(ctl, 0);
    EXPECT_EQ(old->parameter_bogus, PARAM_BOGUS_REPLACED);

    t_object *b = patch.add("gain");
    t_param_object *p = param_of(b);
    // "Hz" is set before load so the test can show that the replaced parameter's "dB" does not
    // overwrite it.
    object_attr_setsym(&p->ob, S("parameter_units"), S("Hz"));
    load(b);
    EXPECT_EQ(longname(b), "gain");
    EXPECT_EQ(p->parameter_units, S("Hz"));
    EXPECT_EQ(hashtab_getsize(table_of(patch.top)), 1);
}

TEST(ParamLoad, BogusParameterMetWhileProbingIsTakenWithoutItsAttributes) {
    Patch patch;
    t_object *a = patch.add("gain");
    t_object *b = patch.add("gain");
    load(a);
    load(b);
    ASSERT_EQ(longname(b), "gain[1]");
    object_attr_setsym(&param_of(b)->ob, S("parameter_units"), S("dB"));
    // b is freed outside any transaction, leaving a bogus parameter under "gain[1]". c finds
    // "gain" held by a, probes to "gain[1]" and takes the bogus one, but keeps its own empty
    // units.
    object_free(b);
    t_object *c = patch.add("gain");
    load(c);
    EXPECT_EQ(longname(c), "gain[1]");
    EXPECT_EQ(param_of(c)->parameter_units, S(""));
    // a's entry plus the taken-over "gain[1]" entry make two, so no third entry was added.
    EXPECT_EQ(hashtab_getsize(table_of(patch.top)), 2);
}

TEST(ParamLoad, RemadeBoxTakesBackNameOrderAndValue) {
    Patch patch;
    t_object *a = patch.add("gain");
    t_object *b = patch.add("gain");
    t_object *c = patch.add("gain");
    load(a);
    load(b);
    load(c);
    t_param_object *pb = param_of(b);
    object_attr_setlong(&pb->ob, S("parameter_order"), 5);
    t_atom v = F(42);
    object_attr_setvalueof(&pb->ob, S("parameter_kivoval"), 1, &v);
    // The hub has gathered the three; the dead one stays in its list until
    // the next gather.
    t_object *hubob = nullptr;
    object_obex_lookup(patch.top, S("_parameter_hub"), &hubob);
    auto *hub = reinterpret_cast<t_param_hub *>(hubob);
    ASSERT_NE(hub, nullptr);
    // Gathering and then swapping makes the hub hold the three parameters before b is freed.
    param_hub_gather(hub, 0);
    param_hub_swap_data(hub);
    t_dictionary *d = dictionary_new();
    // b's box is saved, along with its order and value, into a dictionary before it is freed, so
    // it can be remade from that state.
    jbox_appendtodictionary(reinterpret_cast<t_jbox *>(b), d);
    object_free(b);

    // The remade box is built from the saved dictionary in the same top patcher, then the
    // dictionary is freed.
    t_object *again = newobject_fromdictionary(patch.top, d);
    object_free(d);
    ASSERT_NE(again, nullptr);
    load(again);
    t_param_object *p = param_of(again);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(longname(again), "gain[1]");
    EXPECT_EQ(p->parameter_order, 5);
    EXPECT_DOUBLE_EQ(reinterpret_cast<LoadBox *>(jbox_get_object(again))->value, 42);
    // Still three entries: the remade box took back "gain[1]" with order 5 and value 42 instead of
    // adding a new name.
    EXPECT_EQ(hashtab_getsize(table_of(patch.top)), 3);
}

// ---- read-only

TEST(ParamLoad, ParametersInsideAFileLoadedSubpatcherAreReadOnly) {
    Patch patch;
    // A "p inner" box carrying an empty patcher, used as a subpatcher inside the top patcher.
    t_object *sbox = patch.box_from(patch.top, R"({"kivoclass":"newobj","id":"obj-50","text":"p inner","patcher":{"boxes":[]}})");
    ASSERT_NE(sbox, nullptr);
    t_object *sub = jbox_get_object(sbox);
    ASSERT_NE(sub, nullptr);
    t_object *embedded = patch.add("inside", sub);
    load(embedded);
    // Embedded in the patch without a file of its own, the parameter is writable, and its
    // top-level patcher is the outer one.
    EXPECT_EQ(param_of(embedded)->readonly, 0);
    EXPECT_EQ(param_object_toplevelpatcher(param_of(embedded)), patch.top);

    // The same subpatcher, now known by a file of its own.
    char dir[] = "/tmp/kvt_paramload_XXXXXX";
    // mkdtemp gives a unique directory. An empty file is created in it so path_frompathname has a
    // real file to resolve.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/kvt_inner.kvpat";
    if (FILE *f = std::fopen(file.c_str(), "w")) std::fclose(f);
    short path = 0;
    char filename[KIVO_PATH_MAX] = {};
    ASSERT_EQ(path_frompathname(file.c_str(), &path, filename), 0);
    auto *jp = reinterpret_cast<t_jpatcher *>(sub);
    // Setting path and filename by hand makes the subpatcher report a non-empty "filepath", which
    // is what the read-only rule looks at.
    jp->path = path;
    jp->filename = S(filename);
    ASSERT_NE(object_attr_getsym(sub, S("filepath")), S(""));
    t_object *loaded = patch.add("inside2", sub);
    load(loaded);
    EXPECT_EQ(param_of(loaded)->readonly, 1);
    // Asking again for the earlier parameter now gives 1, even though its stored readonly flag was
    // set to 0 at its own load.
    EXPECT_EQ(param_object_determine_readonly(param_of(embedded)), 1);
    // Its parameters still register with the top patcher.
    EXPECT_EQ(hashtab_getsize(table_of(patch.top)), 2);
    // The subpatcher's file fields are cleared before the temporary file and directory are
    // removed.
    jp->path = 0;
    jp->filename = S("");
    std::remove(file.c_str());
    rmdir(dir);
}

} // namespace

}  // namespace unit_params_param_load_test
