// Object-side attribute access: lookup and class hooks, setting values with
// their notifications and dirty marks, object boxes, "@" arguments, the
// conveniences, filter helpers, touching, the attribute lock and the
// attribute routes of dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/attr_internal.h"
#include "kivo/kivo.h"
#include "objects_support.h"
#include "support/kivo_test.h"

namespace unit_kernel_attr_access_test {

namespace {

using kivo::test::F;
using kivo::test::L;
using kivo::test::PostCapture;
using kivo::test::sym;
using kivo::test::unique_name;
using kivo::test::Y;

using kivo::test::as_method;

using kivo::test::S;

// ---- notifications seen by an attached client

struct Seen {
    // One notify call as the client received it: receiver is the client itself, message the
    // notification's name, sender the watched object and data its payload, which for
    // "attr_modified" is the attribute object that modified() asks for its name.
    void *receiver;
    t_symbol *message;
    void *sender;
    void *data;
};

// A function-local static, so every client in every test appends to one log; Watch and modified()
// clear it so each check only sees calls made since.
std::vector<Seen> &seen() {
    static std::vector<Seen> log;
    return log;
}

// The "attr_modified" notifications seen since the last call, as (sender,
// attribute name) pairs.
std::vector<std::pair<void *, t_symbol *>> modified() {
    // Only "attr_modified" entries are kept, in arrival order, so a test can compare the exact
    // sequence of senders and names.
    std::vector<std::pair<void *, t_symbol *>> out;
    for (auto &s : seen())
        if (s.message == S("attr_modified"))
            out.emplace_back(s.sender, static_cast<t_symbol *>(object_method(s.data, S("getname"))));
    // The whole log is cleared, other messages included, so the next call starts empty.
    seen().clear();
    return out;
}

// The smallest object that can be attached to another and receive notifications: a header plus the
// obex pointer whose offset the class records.
struct Client {
    t_object ob;
    void *obex;
};

// Records every notification whatever its name and always returns 0, so the sender never sees a
// failure from the client.
t_kivo_err client_notify(Client *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    seen().push_back({x, msg, sender, data});
    return 0;
}

// The class is built once, on first use, by the static initializer, and reused by every Watch in
// every test.
t_class *client_class() {
    static t_class *c = [] {
        t_class *k = class_new("attrtest.client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        class_obexoffset_set(k, offsetof(Client, obex));
        // Registered as "notify" with AT_CANT, so the kernel calls it directly with the five
        // arguments instead of through typed messages.
        class_addmethod(k, as_method(client_notify), "notify", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// ---- the object under test

struct Obj {
    // The header comes first, so a t_object pointer and an Obj pointer to the same memory agree;
    // Owned::p and the reinterpret_casts below depend on this.
    t_object ob;
    void *obex;
    // Storage for up to four values of the "size" array attribute; sizecount holds how many are in
    // use, and both offsets are given to attr_offset_array_new.
    t_atom_long size[4];
    t_atom_long sizecount;
    t_symbol *color;
    double gain;
    // Backs the class attribute made with ATTR_FLAG_NOUSERSET, which "@" arguments and usercanset
    // refuse.
    t_atom_long locked;
    // No class attribute uses this field; tests add their own attributes at its offset.
    t_atom_long level;
    // The arguments of the last "dumpout" call, so a test can see what a typed get sent.
    struct {
        t_symbol *name;
        long ac;
        t_atom av[4];
    } dumped;
};

// Copies at most four atoms although ac may be larger; dumped.ac keeps the full count.
t_kivo_err obj_dumpout(Obj *x, t_symbol *name, long ac, t_atom *av) {
    x->dumped.name = name;
    x->dumped.ac = ac;
    for (long i = 0; i < ac && i < 4; ++i) x->dumped.av[i] = av[i];
    return 0;
}

// unique_name gives each call a fresh class name, so several tests can build classes with the same
// attributes without clashing in the "nobox" registry.
t_class *obj_class_new(const char *prefix, long classflags = 0) {
    t_class *c = class_new(unique_name(prefix).c_str(), nullptr, nullptr, sizeof(Obj), nullptr, 0);
    class_obexoffset_set(c, offsetof(Obj, obex));
    class_addattr(c, attr_offset_array_new("size", S("long"), 4, 0, nullptr, nullptr,
                                           offsetof(Obj, sizecount), offsetof(Obj, size)));
    class_addattr(c, attr_offset_new("color", S("symbol"), 0, nullptr, nullptr, offsetof(Obj, color)));
    class_addattr(c, attr_offset_new("gain", S("float64"), 0, nullptr, nullptr, offsetof(Obj, gain)));
    class_addattr(c, attr_offset_new("locked", S("long"), ATTR_FLAG_NOUSERSET, nullptr, nullptr,
                                     offsetof(Obj, locked)));
    class_addmethod(c, as_method(obj_dumpout), "dumpout", AT_CANT, 0);
    // Extra class flags are ORed in after the attributes are added and before registration, for
    // example CLASS_FLAG_NOATTRIBUTES.
    c->flags |= classflags;
    class_register(S("nobox"), c);
    return c;
}

// One class shared by many tests; state it gathers, such as attr_get_cache, carries over from test
// to test.
t_class *obj_class() {
    static t_class *c = obj_class_new("attrtest.obj");
    return c;
}

// Owns one instance and frees it when the scope ends; p() is valid only because Obj begins with
// its t_object.
struct Owned {
    t_object *x;
    explicit Owned(t_class *c) : x(static_cast<t_object *>(object_alloc(c))) {}
    ~Owned() { object_free(x); }
    Obj *p() { return reinterpret_cast<Obj *>(x); }
};

// A client attached to x for as long as it lives.
struct Watch {
    // The member initializer runs before the constructor body, so the client exists by the time it
    // is attached.
    t_object *client = static_cast<t_object *>(object_alloc(client_class()));
    t_object *target;
    explicit Watch(t_object *x) : target(x) {
        // Attaches and registers in one step, so the client gets the target's notifications from
        // now on.
        object_attach_byptr_register(client, x, S("nobox"));
        // Drops anything sent while attaching, so tests count only their own changes.
        seen().clear();
    }
    ~Watch() {
        // Detaches before freeing the client, so the target never notifies a freed object.
        object_detach_byptr(client, target);
        object_free(client);
        seen().clear();
    }
};

// Returns an empty vector when the value cannot be read; the atom array is allocated by the kernel
// and must be released with sysmem_freeptr.
std::vector<t_atom_long> longs_of(t_object *x, const char *name) {
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<t_atom_long> out;
    if (object_attr_getvalueof(x, S(name), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i) out.push_back(atom_getlong(av + i));
    if (av) sysmem_freeptr(av);
    return out;
}

// ---- lookup and the class hooks

t_object *g_hooked_attr;
// The object that hook_gettarget names as holder of "level"; set by the hooks test before any
// lookup.
t_object *g_target;
// Counts calls to hook_attr_get, so a test can show that the attribute tables are searched before
// the hook.
int g_attr_get_calls;

// Answers only "virtual", with the attribute stored in g_hooked_attr, and null for every other
// name, which leaves those names to the tables.
t_object *hook_attr_get(t_object *, t_symbol *name) {
    ++g_attr_get_calls;
    return name == S("virtual") ? g_hooked_attr : nullptr;
}

// Redirects "level" to g_target and leaves every other name on the object itself.
t_object *hook_gettarget(t_object *x, t_symbol *name) {
    return name == S("level") ? g_target : x;
}

// Allocates with sysmem_newptr because the caller frees with sysmem_freeptr; the return value 5
// lets the test see that the hook's result is passed back unchanged.
t_kivo_err hook_getnames(t_object *, long *ac, t_symbol ***av) {
    *ac = 1;
    *av = reinterpret_cast<t_symbol **>(sysmem_newptr(sizeof(t_symbol *)));
    (*av)[0] = S("virtual");
    return 5;
}

// Covers lookup through the class and instance tables, the user-permission queries, and the order
// of names.
TEST(AttrAccess, LookupOrderAndNames) {
    t_class *c = obj_class_new("attrtest.lookup");
    Owned x(c);
    // Class attributes are single objects shared by every instance, so the object lookup must
    // return this very pointer.
    t_object *class_gain = class_attr_get(c, S("gain"));
    EXPECT_EQ(object_attr_get(x.x, S("gain")), class_gain);
    EXPECT_EQ(object_attr_get(x.x, S("attrtest.none")), nullptr);
    EXPECT_EQ(object_attr_get(nullptr, S("gain")), nullptr);
    // "locked" carries ATTR_FLAG_NOUSERSET, so the query answers 0; "gain" has no such flag and
    // answers 1.
    EXPECT_EQ(object_attr_usercanset(x.x, S("locked")), 0);
    EXPECT_EQ(object_attr_usercanset(x.x, S("gain")), 1);
    EXPECT_EQ(object_attr_usercanget(x.x, S("attrtest.none")), 0);

    // An instance attribute overrides the class's and is listed once, at
    // the class's place; a new one comes after the class names.
    t_object *own_gain = attr_offset_new("gain", S("float64"), 0, nullptr, nullptr, offsetof(Obj, gain));
    // Added at an offset in Obj, so it reads and writes the same field as the class's "gain" it
    // hides.
    ASSERT_EQ(object_addattr(x.x, own_gain), 0);
    ASSERT_EQ(object_addattr(x.x, attribute_new("extra", S("long"), 0, nullptr, nullptr)), 0);
    EXPECT_EQ(object_attr_get(x.x, S("gain")), own_gain);
    long ac = 0;
    t_symbol **av = nullptr;
    ASSERT_EQ(object_attr_getnames(x.x, &ac, &av), 0);
    // The names are copied before the kernel-allocated array is freed.
    std::vector<t_symbol *> names(av, av + ac);
    sysmem_freeptr(av);
    long classcount = 0;
    t_symbol **classnames = nullptr;
    // The expected order is the class table's own key order, with the purely instance name "extra"
    // after it; the overriding "gain" keeps its class position.
    hashtab_getkeys(c->attributes, &classcount, &classnames);
    std::vector<t_symbol *> expected(classnames, classnames + classcount);
    sysmem_freeptr(classnames);
    expected.push_back(S("extra"));
    EXPECT_EQ(names, expected);

    // A class that answers no attribute messages lists none.
    t_class *none = obj_class_new("attrtest.noattrs", CLASS_FLAG_NOATTRIBUTES);
    Owned y(none);
    // ac is preset to 7 to show that the call overwrites it with 0 rather than leaving it.
    ac = 7;
    EXPECT_EQ(object_attr_getnames(y.x, &ac, &av), 0);
    EXPECT_EQ(ac, 0);
}

// Covers the attr_get, attr_gettarget and attr_getnames hooks of a class, and the cache of whether
// a class has one.
TEST(AttrAccess, ClassHooksAnswerOnceLookedUp) {
    t_class *c = obj_class_new("attrtest.hooks");
    class_addmethod(c, as_method(hook_attr_get), "attr_get", AT_CANT, 0);
    class_addmethod(c, as_method(hook_gettarget), "attr_gettarget", AT_CANT, 0);
    class_addmethod(c, as_method(hook_getnames), "attr_getnames", AT_CANT, 0);
    Owned x(c), other(obj_class());
    g_target = other.x;
    t_object *virt = attr_offset_new("virtual", S("long"), 0, nullptr, nullptr, offsetof(Obj, level));
    g_hooked_attr = virt;

    g_attr_get_calls = 0;
    // "gain" is in the class table, so the call count staying 0 shows the hook is asked only after
    // the tables miss.
    EXPECT_EQ(object_attr_get(x.x, S("gain")), class_attr_get(c, S("gain"))); // tables first
    EXPECT_EQ(g_attr_get_calls, 0);
    EXPECT_EQ(object_attr_get(x.x, S("virtual")), virt);
    EXPECT_EQ(g_attr_get_calls, 1);
    // After the first lookup the class stores what it found for "attr_get", so later lookups skip
    // the method search.
    EXPECT_NE(c->attr_get_cache, nullptr);

    long ac = 0;
    t_symbol **av = nullptr;
    // The hook's list replaces the table names entirely (one name, not the class's), and its
    // return code 5 comes back as is.
    EXPECT_EQ(object_attr_getnames(x.x, &ac, &av), 5);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av[0], S("virtual"));
    sysmem_freeptr(av);

    // The target holds the value: a "level" attribute of x reads and writes
    // the other object, and both are told of the change.
    t_object *level = attr_offset_new("level", S("long"), 0, nullptr, nullptr, offsetof(Obj, level));
    // An instance attribute on x, but its offset is applied to whatever object attr_gettarget
    // names.
    object_addattr(x.x, level);
    Watch wx(x.x), wo(other.x);
    EXPECT_EQ(object_attr_gettarget(x.x, S("level")), other.x);
    EXPECT_EQ(object_attr_gettarget(x.x, S("gain")), x.x);
    // The write lands in the target's level: other becomes 12 while x's own field stays 0, and the
    // read goes through the target too.
    EXPECT_EQ(object_attr_setlong(x.x, S("level"), 12), 0);
    EXPECT_EQ(reinterpret_cast<Obj *>(other.x)->level, 12);
    EXPECT_EQ(reinterpret_cast<Obj *>(x.x)->level, 0);
    EXPECT_EQ(object_attr_getlong(x.x, S("level")), 12);
    auto m = modified();
    // Both objects are told, x first and then the target, each under the name "level".
    EXPECT_EQ(m, (std::vector<std::pair<void *, t_symbol *>>{{x.x, S("level")}, {other.x, S("level")}}));
    // virt was never added to an object, so it has to be freed by hand.
    object_free(virt);

    // Classes without hooks remember that too.
    Owned plain(obj_class());
    object_attr_get(plain.x, S("attrtest.none"));
    // A class without the hook caches -1 cast to a method; the lookup on plain makes sure the
    // shared class has been asked at least once.
    EXPECT_EQ(obj_class()->attr_get_cache, reinterpret_cast<method>(static_cast<t_ptr_int>(-1)));
}

// Attributes of attributes: a class's "sticky_attr" table gives each
// attribute added afterwards a copy of its entries.
TEST(AttrAccess, StickyAttributesGoToAttributesAddedAfter) {
    // This class has no obex offset and is never instantiated; only its attributes are examined.
    t_class *c = class_new(unique_name("attrtest.sticky").c_str(), nullptr, nullptr, sizeof(Obj), nullptr, 0);
    t_object *label = attribute_new("label", S("symbol"), 0, nullptr, nullptr);
    t_atom v = Y("Gain");
    // Called with a null object, this stores "Gain" as label's value so that copies can be checked
    // for it.
    attribute_method_set(nullptr, reinterpret_cast<t_attribute *>(label), 1, &v);
    // Every attribute added to the class from now on gets a copy of label.
    ASSERT_EQ(class_sticky(c, S("sticky_attr"), S("label"), label), 0);
    class_addattr(c, attr_offset_new("gain", S("float64"), 0, nullptr, nullptr, offsetof(Obj, gain)));
    // Clearing after "gain" and before "color" means only "gain" gets the copy.
    class_sticky_clear(c, S("sticky_attr"), nullptr);
    class_addattr(c, attr_offset_new("color", S("symbol"), 0, nullptr, nullptr, offsetof(Obj, color)));
    class_register(S("nobox"), c);

    t_object *gain = class_attr_get(c, S("gain"));
    t_object *copy = object_attr_get(gain, S("label"));
    ASSERT_NE(copy, nullptr);
    // The attribute holds its own copy, not the registered label, and the copy keeps the value
    // "Gain".
    EXPECT_NE(copy, label);
    EXPECT_EQ(object_attr_getsym(gain, S("label")), S("Gain"));
    EXPECT_EQ(object_attr_get(class_attr_get(c, S("color")), S("label")), nullptr);
}

// ---- setting, notifications and dirty marks

TEST(AttrAccess, SettingNotifiesAndMarksPerObject) {
    // a and b share the class's attribute objects; only a is watched.
    Owned a(obj_class()), b(obj_class());
    Watch wa(a.x);

    EXPECT_EQ(object_attr_setfloat(a.x, S("gain"), 0.25), 0);
    EXPECT_EQ(a.p()->gain, 0.25);
    EXPECT_EQ(modified(), (std::vector<std::pair<void *, t_symbol *>>{{a.x, S("gain")}}));

    // The mark belongs to the object that was set, although "gain" is one
    // attribute object shared by the class.
    EXPECT_NE(object_attr_getdirty(a.x, S("gain")), 0);
    EXPECT_EQ(object_attr_getdirty(b.x, S("gain")), 0);
    EXPECT_EQ(object_attr_getdirty(a.x, S("color")), 0);
    EXPECT_EQ(object_attr_getdirty(a.x, S("attrtest.none")), 0);
    // cleanall clears every mark the object holds and returns 0.
    EXPECT_EQ(object_attr_cleanall(a.x), 0);
    EXPECT_EQ(object_attr_getdirty(a.x, S("gain")), 0);

    // An instance attribute keeps its mark in its own flags.
    t_object *own = attribute_new("note", S("symbol"), 0, nullptr, nullptr);
    object_addattr(a.x, own);
    object_attr_setsym(a.x, S("note"), S("hello"));
    EXPECT_NE(object_attr_getdirty(a.x, S("note")), 0);
    EXPECT_TRUE(reinterpret_cast<t_attr *>(own)->flags & ATTR_FLAG_DIRTY);
    object_attr_cleanall(a.x);
    EXPECT_FALSE(reinterpret_cast<t_attr *>(own)->flags & ATTR_FLAG_DIRTY);
    // Called only to drain the log before the next checks.
    modified();

    // A message named after the attribute notifies without marking; the
    // typed form goes through object_attr_setvalueof and marks.
    t_atom v = F(0.5);
    // The direct message form passes the count as a pointer-sized value followed by the atoms; it
    // sets and notifies, but leaves the mark clear.
    object_method(a.x, S("gain"), reinterpret_cast<void *>(1), &v);
    EXPECT_EQ(a.p()->gain, 0.5);
    EXPECT_EQ(modified().size(), 1u);
    EXPECT_EQ(object_attr_getdirty(a.x, S("gain")), 0);
    v = F(0.75);
    // The typed message goes through object_attr_setvalueof, which notifies and also marks.
    typedmess(a.x, S("gain"), 1, &v);
    EXPECT_EQ(a.p()->gain, 0.75);
    EXPECT_EQ(modified().size(), 1u);
    EXPECT_NE(object_attr_getdirty(a.x, S("gain")), 0);

    // Failures: no object, no attribute.
    EXPECT_EQ(object_attr_setvalueof(nullptr, S("gain"), 1, &v), -1);
    EXPECT_EQ(object_attr_setvalueof(a.x, S("attrtest.none"), 1, &v), -1);
    EXPECT_EQ(object_attr_setlong(nullptr, S("gain"), 1), -1);
    // Failed sets send no notification.
    EXPECT_TRUE(modified().empty());
}

// Adds four long attributes to the class so that the marks of one object must cover seven
// attributes.
TEST(AttrAccess, ManyMarksOnOneObjectStayItsOwn) {
    // More class attributes than an object's first few marks have room for.
    static t_class *c = [] {
        // The static lambda builds this class only once, even when the test is repeated.
        t_class *k = obj_class_new("attrtest.many");
        for (const char *name : {"l1", "l2", "l3", "l4"})
            class_addattr(k, attr_offset_new(name, S("long"), 0, nullptr, nullptr, offsetof(Obj, level)));
        return k;
    }();
    // Includes a float, a symbol and an array attribute, each set through setlong.
    const std::vector<const char *> names = {"gain", "color", "l1", "l2", "l3", "l4", "size"};
    Owned a(c), b(c);
    for (const char *name : names) ASSERT_EQ(object_attr_setlong(a.x, S(name), 1), 0) << name;
    for (const char *name : names) {
        EXPECT_NE(object_attr_getdirty(a.x, S(name)), 0) << name;
        EXPECT_EQ(object_attr_getdirty(b.x, S(name)), 0) << name;
    }
    // "locked" was never set, so its mark stays clear among all the marked ones.
    EXPECT_EQ(object_attr_getdirty(a.x, S("locked")), 0);

    object_attr_cleanall(a.x);
    for (const char *name : names) EXPECT_EQ(object_attr_getdirty(a.x, S(name)), 0) << name;
    // After cleanall, one set on each object must mark just that attribute on just that object.
    object_attr_setlong(a.x, S("l3"), 2);
    object_attr_setlong(b.x, S("l1"), 2);
    for (const char *name : names) {
        EXPECT_EQ(object_attr_getdirty(a.x, S(name)) != 0, std::string(name) == "l3") << name;
        EXPECT_EQ(object_attr_getdirty(b.x, S(name)) != 0, std::string(name) == "l1") << name;
    }
}

// ---- instance attributes added before anybody listens

std::vector<t_symbol *> names_of(t_object *x) {
    // On failure the kernel may leave v null, so it is freed only when set.
    long n = 0;
    t_symbol **v = nullptr;
    object_attr_getnames(x, &n, &v);
    std::vector<t_symbol *> out(v, v + n);
    if (v) sysmem_freeptr(v);
    return out;
}

// The class's names, in the class table's order, then `own`.
std::vector<t_symbol *> class_names_and(std::vector<t_symbol *> own) {
    // A fresh instance of the shared class with no instance attributes shows the class's own order
    // of names.
    Owned plain(obj_class());
    std::vector<t_symbol *> all = names_of(plain.x);
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

// An attribute added with object_addattr_deferred must answer every query the same, whether or not
// it has already been created.
TEST(AttrAccess, AttributeAddedUnheardAnswersAsIfMade) {
    // Three values: 0, 2, 1.
    t_atom info[3] = {L(0), L(2), L(1)};
    // Each way of looking at the object sees the same attribute, whether or
    // not it had been made before.
    const std::vector<std::pair<const char *, void (*)(t_object *)>> looks = {
        {"names", [](t_object *x) { EXPECT_EQ(names_of(x), class_names_and({S("info")})); }},
        {"value", [](t_object *x) { EXPECT_EQ(longs_of(x, "info"), (std::vector<t_atom_long>{0, 2, 1})); }},
        {"marks",
         [](t_object *x) {
             // Added with final argument 1, the attribute reports "invisible" as 1; with
             // NOUSERGET, usercanget is 0; and it starts unmarked.
             EXPECT_EQ(object_attr_attr_getlong(x, S("info"), S("invisible")), 1);
             EXPECT_EQ(object_attr_usercanget(x, S("info")), 0);
             EXPECT_EQ(object_attr_getdirty(x, S("info")), 0);
         }},
        {"store",
         [](t_object *x) {
             t_object *table = nullptr;
             // Instance attributes live in a hash table stored in the obex under "attributes".
             ASSERT_EQ(object_obex_lookup(x, S("attributes"), &table), 0);
             t_object *attr = nullptr;
             ASSERT_TRUE(table);
             EXPECT_EQ(hashtab_lookup(reinterpret_cast<t_hashtab *>(table), S("info"), &attr), 0);
             EXPECT_EQ(attr, object_attr_get(x, S("info")));
         }},
        {"cleanall", [](t_object *x) { EXPECT_EQ(object_attr_cleanall(x), 0); }},
        {"nothing", [](t_object *) {}},
    };
    // Each look runs first on a new object and is then followed by every look, so each one is seen
    // both before and after another has forced the attribute into being.
    for (auto &[first, look] : looks) {
        SCOPED_TRACE(first);
        Owned a(obj_class());
        // Flags hide the attribute from user get and set; three initial values are given.
        ASSERT_EQ(object_addattr_deferred(a.x, "info", S("long"), ATTR_FLAG_NOUSERGET | ATTR_FLAG_NOUSERSET, 3,
                                          info, 1),
                  0);
        look(a.x);
        for (auto &[name, again] : looks) {
            SCOPED_TRACE(name);
            again(a.x);
        }
    }

    // Another instance attribute added later follows the class's names with
    // it (the instance table lists its own names in its walk order, which
    // follows the symbols' addresses); deleting it leaves the other.
    Owned b(obj_class());
    // The final argument 0 gives no "invisible" attribute-of-attribute, as the lookup further down
    // shows.
    object_addattr_deferred(b.x, "info", S("long"), 0, 3, info, 0);
    object_addattr(b.x, attribute_new("note", S("symbol"), 0, nullptr, nullptr));
    std::vector<t_symbol *> both = names_of(b.x);
    const std::vector<t_symbol *> plain = class_names_and({});
    // Two instance names follow the class names.
    ASSERT_EQ(both.size(), plain.size() + 2);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), both.begin()));
    // The two instance names are compared as a set, because their order follows the instance
    // table's walk order.
    EXPECT_EQ((std::set<t_symbol *>(both.end() - 2, both.end())), (std::set<t_symbol *>{S("info"), S("note")}));
    EXPECT_EQ(object_attr_attr_get(b.x, S("info"), S("invisible")), nullptr);
    // Deleting "info" leaves "note" as the only name after the class's.
    EXPECT_EQ(object_deleteattr(b.x, S("info")), 0);
    EXPECT_EQ(names_of(b.x), class_names_and({S("note")}));
}

// When the object is being watched, object_addattr_deferred creates the attribute at once and
// announces only "attr_added".
TEST(AttrAccess, AttributeAddedWhileWatchedIsMadeAtOnce) {
    Owned a(obj_class());
    Watch w(a.x);
    t_atom v = L(7);
    ASSERT_EQ(object_addattr_deferred(a.x, "info", S("long"), 0, 1, &v, 1), 0);
    std::vector<t_symbol *> heard;
    for (auto &n : seen()) heard.push_back(n.message);
    EXPECT_EQ(heard, (std::vector<t_symbol *>{S("attr_added")}));
    t_hashtab *own = nullptr;
    object_obex_lookup(a.x, S("attributes"), reinterpret_cast<t_object **>(&own));
    // The instance table holds exactly one entry, the created "info".
    EXPECT_EQ(own ? hashtab_getsize(own) : 0, 1);
    EXPECT_EQ(longs_of(a.x, "info"), (std::vector<t_atom_long>{7}));
    // Too many values to wait, or a name the class has: made at once too.
    Owned b(obj_class());
    t_atom five[5] = {L(1), L(2), L(3), L(4), L(5)};
    // Five values are more than a deferred attribute holds, so the attribute is created
    // immediately, with all five values.
    object_addattr_deferred(b.x, "wide", S("long"), 0, 5, five, 0);
    EXPECT_EQ(longs_of(b.x, "wide"), (std::vector<t_atom_long>{1, 2, 3, 4, 5}));
    // A name the class already has is also created at once; the instance "gain" takes the class's
    // place in the names, so only "wide" is added to the list.
    object_addattr_deferred(b.x, "gain", S("long"), 0, 1, &v, 0);
    EXPECT_EQ(longs_of(b.x, "gain"), (std::vector<t_atom_long>{7}));
    EXPECT_EQ(names_of(b.x), class_names_and({S("wide")}));
}

// An object box: the kernel sees the header and the held object first.
struct Box {
    // Layout order matters: the kernel reads the header and then the held object pointer.
    t_object ob;
    t_object *b_object;
    void *obex;
};

t_class *box_class() {
    static t_class *c = [] {
        // The class name "newobj" is what makes the kernel treat instances as boxes.
        t_class *k = class_new("newobj", nullptr, nullptr, sizeof(Box), nullptr, 0);
        class_obexoffset_set(k, offsetof(Box, obex));
        return k;
    }();
    return c;
}

TEST(AttrAccess, BoxesPassValuesToTheirObjectAndNotifyThemselves) {
    Owned inner(obj_class());
    // Allocated by hand, so it is freed only after the Watch scope has detached both clients.
    t_object *box = static_cast<t_object *>(object_alloc(box_class()));
    reinterpret_cast<Box *>(box)->b_object = inner.x;
    {
        Watch wb(box), wi(inner.x);
        EXPECT_EQ(object_attr_setsym(box, S("color"), S("red")), 0);
        EXPECT_EQ(inner.p()->color, S("red"));
        // Only the box is notified, under its own pointer, even though the inner object is watched
        // as well.
        EXPECT_EQ(modified(), (std::vector<std::pair<void *, t_symbol *>>{{box, S("color")}}));
        // The mark goes on the inner object, which holds the value.
        EXPECT_NE(object_attr_getdirty(inner.x, S("color")), 0);
        EXPECT_EQ(object_attr_getsym(box, S("color")), S("red"));
        // A box holding nothing has no attributes to give.
        reinterpret_cast<Box *>(box)->b_object = nullptr;
        EXPECT_EQ(object_attr_setsym(box, S("color"), S("blue")), -1);
        EXPECT_EQ(object_attr_getsym(box, S("color")), nullptr);
    }
    object_free(box);
}

// Touching sends "attr_modified" without changing the value and without marking it.
TEST(AttrAccess, TouchingNotifiesWithoutChanging) {
    Owned x(obj_class());
    x.p()->gain = 3;
    Watch w(x.x);
    EXPECT_EQ(object_attr_touch(x.x, S("gain")), 0);
    // An unknown name fails with -1 and sends nothing.
    EXPECT_EQ(object_attr_touch(x.x, S("attrtest.none")), -1);
    EXPECT_EQ(modified(), (std::vector<std::pair<void *, t_symbol *>>{{x.x, S("gain")}}));
    EXPECT_EQ(x.p()->gain, 3);
    EXPECT_EQ(object_attr_getdirty(x.x, S("gain")), 0);

    // Names are split on spaces and tabs; a name that is no attribute is skipped, and the call
    // still returns 0.
    EXPECT_EQ(object_attr_touch_parse(x.x, "  color gain\tattrtest.never-interned-name size "), 0);
    EXPECT_EQ(modified(), (std::vector<std::pair<void *, t_symbol *>>{
                              {x.x, S("color")}, {x.x, S("gain")}, {x.x, S("size")}}));
}

// ---- reading through messages

TEST(AttrAccess, TypedGetSendsTheValueToDumpout) {
    // "getsize" reads "size" and sends its name and values to the object's "dumpout" method.
    Owned x(obj_class());
    t_atom two[2] = {L(4), L(5)};
    object_attr_setvalueof(x.x, S("size"), 2, two);
    EXPECT_EQ(typedmess(x.x, S("getsize"), 0, nullptr), nullptr);
    EXPECT_EQ(x.p()->dumped.name, S("size"));
    ASSERT_EQ(x.p()->dumped.ac, 2);
    EXPECT_EQ(atom_getlong(&x.p()->dumped.av[1]), 5);
    // Without a "dumpout" method nothing happens; a selector naming nothing
    // is refused.
    t_object *quiet = static_cast<t_object *>(object_alloc(client_class()));
    EXPECT_EQ(object_attr_getdump(quiet, S("getsize"), 0, nullptr), 0);
    object_free(quiet);
    // "get" with nothing after it names no attribute and fails with -1.
    EXPECT_EQ(object_attr_getdump(x.x, S("get"), 0, nullptr), -1);
}

// ---- "@" arguments

TEST(AttrAccess, AtArgumentsSetAttributesInGroups) {
    // The first "@" is at index 2, so two leading arguments are left for the object's own use.
    std::vector<t_atom> args = {L(1), L(2), Y("@size"), L(10), L(20), Y("@color"), Y("red")};
    EXPECT_EQ(attr_args_offset(static_cast<short>(args.size()), args.data()), 2);
    Owned x(obj_class());
    Watch w(x.x);
    // Each "@name" starts a group that takes every following atom up to the next "@" word.
    attr_args_process(x.x, static_cast<short>(args.size()), args.data());
    EXPECT_EQ(longs_of(x.x, "size"), (std::vector<t_atom_long>{10, 20}));
    EXPECT_EQ(x.p()->color, S("red"));
    // One notification per group: size, then color.
    EXPECT_EQ(modified().size(), 2u);
    // Set by message, so not marked.
    EXPECT_EQ(object_attr_getdirty(x.x, S("size")), 0);

    // An attribute the user may not set, or none, is reported and skipped;
    // the next group still applies.
    PostCapture cap;
    // "locked" refuses user sets and "attrtest.nosuch" does not exist; each is reported, and the
    // "gain" group is still applied.
    std::vector<t_atom> bad = {Y("@locked"), L(1), Y("@attrtest.nosuch"), Y("@gain"), F(0.5)};
    attr_args_process(x.x, static_cast<short>(bad.size()), bad.data());
    EXPECT_EQ(x.p()->locked, 0);
    EXPECT_EQ(x.p()->gain, 0.5);
    // Error texts begin with the object's class name.
    const std::string cls = object_classname(x.x)->name;
    EXPECT_EQ(cap.texts(POST_KIND_ERROR),
              (std::vector<std::string>{cls + ": \"locked\" is not a valid attribute argument",
                                        cls + ": \"attrtest.nosuch\" is not a valid attribute argument"}));

    struct Offset {
        std::vector<t_atom> args;
        long expected;
    };
    // Only an atom that begins with "@" starts the attributes: a lone "@" counts, "b@" does not,
    // and a list without one returns its full length.
    const Offset offsets[] = {
        {{}, 0}, {{L(1)}, 1}, {{Y("@")}, 0}, {{Y("a"), Y("b@")}, 2}, {{F(1), Y("@x"), Y("@y")}, 1}};
    for (const auto &k : offsets)
        EXPECT_EQ(attr_args_offset(static_cast<short>(k.args.size()), const_cast<t_atom *>(k.args.data())),
                  k.expected);
    // With null atoms the count is returned as is, negative counts included.
    EXPECT_EQ(attr_args_offset(3, nullptr), 3);
    EXPECT_EQ(attr_args_offset(-1, nullptr), -1);
}

// ---- conveniences

TEST(AttrAccess, PlainAndArrayConveniences) {
    // Setting a char on the float64 "gain" stores 65, so it reads back as 'A' or as 65.0.
    Owned x(obj_class());
    EXPECT_EQ(object_attr_setchar(x.x, S("gain"), 'A'), 0);
    EXPECT_EQ(object_attr_getchar(x.x, S("gain")), 'A');
    EXPECT_EQ(object_attr_getfloat(x.x, S("gain")), 65.0);
    // An unknown name or a null object reads as 0.
    EXPECT_EQ(object_attr_getlong(x.x, S("attrtest.none")), 0);
    EXPECT_EQ(object_attr_getfloat(nullptr, S("gain")), 0.0);
    EXPECT_EQ(object_attr_getsym(x.x, S("gain")), S("")); // a number as a symbol
    EXPECT_EQ(object_attr_getsym(x.x, S("attrtest.none")), nullptr);
    // A number is not an object, so getobj answers null.
    EXPECT_EQ(object_attr_getobj(x.x, S("gain")), nullptr);

    t_atom_long five[5] = {1, 2, 3, 4, 5};
    t_object *list = attribute_new("list", S("long"), 0, nullptr, nullptr);
    object_addattr(x.x, list);
    EXPECT_EQ(object_attr_setlong_array(x.x, S("list"), 5, five), 0);
    t_atom_long two[2] = {};
    // The return value is the attribute's full count, 5, while only the first two values are
    // copied.
    EXPECT_EQ(object_attr_getlong_array(x.x, S("list"), 2, two), 5);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);

    // The byte values read back as longs, and 250 comes back unchanged.
    unsigned char bytes[3] = {250, 0, 7};
    EXPECT_EQ(object_attr_setchar_array(x.x, S("list"), 3, bytes), 0);
    EXPECT_EQ(longs_of(x.x, "list"), (std::vector<t_atom_long>{250, 0, 7}));
    unsigned char back[3] = {};
    EXPECT_EQ(object_attr_getchar_array(x.x, S("list"), 3, back), 3);
    EXPECT_EQ(back[0], 250);

    double d[2] = {0.5, 1.5};
    // "settype" changes the type of the instance attribute, so the same attribute then takes
    // doubles and later symbols.
    object_method(list, S("settype"), S("float64"));
    EXPECT_EQ(object_attr_setdouble_array(x.x, S("list"), 2, d), 0);
    float f[2] = {};
    EXPECT_EQ(object_attr_getfloat_array(x.x, S("list"), 2, f), 2);
    EXPECT_EQ(f[1], 1.5f);

    t_symbol *syms[2] = {S("a"), S("b")};
    object_method(list, S("settype"), S("symbol"));
    EXPECT_EQ(object_attr_setsym_array(x.x, S("list"), 2, syms), 0);
    t_symbol *sback[1] = {};
    // The count returned is 2 although the buffer holds only one symbol.
    EXPECT_EQ(object_attr_getsym_array(x.x, S("list"), 1, sback), 2);
    EXPECT_EQ(sback[0], S("a"));

    // More than fits on the stack is still set whole.
    object_method(list, S("settype"), S("long"));
    // 1000 values, each equal to its index.
    std::vector<t_atom_long> many(1000);
    for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<t_atom_long>(i);
    EXPECT_EQ(object_attr_setlong_array(x.x, S("list"), 1000, many.data()), 0);
    // A null buffer with room for 0 still reports the count, showing all 1000 were stored.
    EXPECT_EQ(object_attr_getlong_array(x.x, S("list"), 0, nullptr), 1000);

    // Null values or a null object fail with -1; an unknown name reads a count of 0.
    EXPECT_EQ(object_attr_setlong_array(x.x, S("list"), 1, nullptr), -1);
    EXPECT_EQ(object_attr_setlong_array(nullptr, S("list"), 1, five), -1);
    EXPECT_EQ(object_attr_getlong_array(x.x, S("attrtest.none"), 2, two), 0);
}

// ---- filter helpers

TEST(AttrAccess, FilterHelpers) {
    // "scaled" shares gain's storage, so the filter's effect shows in the raw field.
    Owned x(obj_class());
    t_object *scaled = attr_offset_new("scaled", S("float64"), 0, nullptr, nullptr, offsetof(Obj, gain));
    object_addattr(x.x, scaled);
    // Scale 2.0 with both clip flags 0: sets are multiplied by 2 and gets divided back, so 1.0 is
    // stored as 2.0 and read as 1.0.
    EXPECT_EQ(attr_addfilter_clip_scale(scaled, 2.0, 0.0, 0.0, 0, 0), 0);
    object_attr_setfloat(x.x, S("scaled"), 1.0);
    EXPECT_EQ(x.p()->gain, 2.0);
    EXPECT_EQ(object_attr_getfloat(x.x, S("scaled")), 1.0);

    // An integer attribute keeps integers through the clip.
    t_object *level = attr_offset_new("lvl", S("long"), 0, nullptr, nullptr, offsetof(Obj, level));
    object_addattr(x.x, level);
    // Set clip 0..10: 17.9 is stored as 10, and stays an integer because the attribute is long.
    EXPECT_EQ(attr_addfilterset_clip(level, 0, 10, 1, 1), 0);
    // Get clip 0..5: the stored 10 reads as 5, still typed AT_LONG.
    EXPECT_EQ(attr_addfilterget_clip(level, 0, 5, 1, 1), 0);
    object_attr_setfloat(x.x, S("lvl"), 17.9);
    EXPECT_EQ(x.p()->level, 10);
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(x.x, S("lvl"), &ac, &av);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(av[0].type, AT_LONG);
    EXPECT_EQ(atom_getlong(av), 5);
    sysmem_freeptr(av);

    // Adding a filter to a null attribute fails with -1.
    EXPECT_EQ(attr_addfilterset_clip(nullptr, 0, 1, 1, 1), -1);
    EXPECT_EQ(attr_addfilterset_proc(nullptr, nullptr), -1);
}

// ---- the attribute lock

TEST(AttrAccess, AttributeLockIsRecursiveAndMadeOnce) {
    Owned x(obj_class());
    // No lock exists before the first lock call, so unlocking fails with -1.
    EXPECT_EQ(object_attr_unlock(x.x), -1);
    // Locking twice and then unlocking twice succeeds, so the lock is recursive.
    EXPECT_EQ(object_attr_lock(x.x), 0);
    EXPECT_EQ(object_attr_lock(x.x), 0);
    EXPECT_EQ(object_attr_unlock(x.x), 0);
    EXPECT_EQ(object_attr_unlock(x.x), 0);
    t_object *lock = nullptr;
    // The lock is kept in the obex under "attr_lock" as a mutex_object.
    object_obex_lookup(x.x, S("attr_lock"), &lock);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(object_classname(lock), S("mutex_object"));

    // Threads that lock a fresh object at once share one lock, which keeps
    // their changes whole.
    Owned y(obj_class());
    // Threads wait on this flag, so all four try the first lock at about the same time and must
    // end up sharing one lock.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 2000; ++i) {
                object_attr_lock(y.x);
                reinterpret_cast<Obj *>(y.x)->level += 1;
                object_attr_unlock(y.x);
            }
        });
    go = true;
    for (auto &t : threads) t.join();
    // 4 threads × 2000 increments = 8000; a lost update would leave less.
    EXPECT_EQ(reinterpret_cast<Obj *>(y.x)->level, 8000);

    // A mutex object can also be made on its own and freed.
    t_object *m = mutex_object_new(0);
    ASSERT_NE(m, nullptr);
    object_free(m);
}

// ---- typed setter through a method object

std::vector<t_atom_long> g_typed_received;

// Records the two longs that the method object passes on.
void typed_target(t_object *, t_atom_long a, t_atom_long b) {
    g_typed_received = {a, b};
}

TEST(AttrAccess, TypedFunctionSetter) {
    Owned x(obj_class());
    // The attribute's setter is attr_typedfun_set, which looks for a method object to call.
    t_object *attr = attribute_new("pair", S("long"), 0, nullptr, as_method(attr_typedfun_set));
    object_addattr(x.x, attr);
    PostCapture cap;
    t_atom two[2] = {L(3), L(4)};
    // With no method object the set still returns 0, but an error is posted.
    EXPECT_EQ(object_attr_setvalueof(x.x, S("pair"), 2, two), 0);
    EXPECT_EQ(cap.texts(POST_KIND_ERROR), std::vector<std::string>{"attr_typedfun_set: no method object"});

    // A method object that passes two longs to typed_target.
    t_method_object *mo = method_object_new(as_method(typed_target), "pair", AT_LONG, AT_LONG, 0);
    // The attribute-of-attribute is an object value kept in the attribute.
    t_object *holder = attribute_new("typedfun", S("object"), 0, nullptr, nullptr);
    // The "typedfun" attribute is added to the attribute itself, and its object value is the
    // method object that attr_typedfun_set calls.
    object_addattr(attr, holder);
    EXPECT_EQ(object_attr_setobj(attr, S("typedfun"), &mo->ob), 0);
    g_typed_received.clear();
    EXPECT_EQ(object_attr_setvalueof(x.x, S("pair"), 2, two), 0);
    // The two atoms reach typed_target as the longs 3 and 4.
    EXPECT_EQ(g_typed_received, (std::vector<t_atom_long>{3, 4}));
    // A null attribute pointer gives KIVO_ERR_INVALID_PTR.
    EXPECT_EQ(attr_typedfun_set(x.x, nullptr, 2, two), KIVO_ERR_INVALID_PTR);
    object_free(mo);
}

// ---- registered names as selectors

struct Named {
    // A bare class, so objects of it can be registered by name.
    t_object ob;
    void *obex;
};

t_symbol *g_named_arg;

void takes_named(t_object *, t_symbol *name) {
    g_named_arg = name;
}

TEST(AttrAccess, RegisteredNamesReachTheMethodNamedAfterTheirClass) {
    // The class name, made unique, is also used as a method name on the receiver.
    t_symbol *kind = sym(unique_name("attrtest.kind"));
    t_class *named = class_new(kind->name, nullptr, nullptr, sizeof(Named), nullptr, 0);
    class_obexoffset_set(named, offsetof(Named, obex));
    class_register(S("nobox"), named);
    t_class *rc = obj_class_new("attrtest.receiver");
    // The receiver has a method named after the registered object's class that takes one symbol.
    class_addmethod(rc, as_method(takes_named), kind->name, AT_SYM, 0);

    Owned receiver(rc);
    t_object *thing = static_cast<t_object *>(object_alloc(named));
    t_symbol *name = sym(unique_name("attrtest.thing"));
    // Registering returns the object itself.
    ASSERT_EQ(object_register(S("nobox"), name, thing), thing);
    // A single symbol that stands for the registered object in the "nobox" namespace.
    t_symbol *single = reg_object_singlesym(S("nobox"), name);
    ASSERT_NE(single, nullptr);

    g_named_arg = nullptr;
    // Sending that symbol reaches the receiver's method named after the object's class, with the
    // registered name as the argument.
    typedmess(receiver.x, single, 0, nullptr);
    EXPECT_EQ(g_named_arg, name);

    // An "obj:" name of nothing registered is not understood.
    PostCapture cap;
    // An "obj:" selector that names nothing registered falls through to the usual "doesn't
    // understand" error.
    typedmess(receiver.x, S("obj:nobox:attrtest.nothing"), 0, nullptr);
    EXPECT_EQ(cap.texts(POST_KIND_ERROR),
              std::vector<std::string>{"doesn't understand \"obj:nobox:attrtest.nothing\""});
    object_free(thing);
}

} // namespace

}  // namespace unit_kernel_attr_access_test
