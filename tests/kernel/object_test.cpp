// Objects: allocation, creation by name, own attributes and methods, the
// value protocol, and how objects appear in atoms and console rows.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/obex_internal.h"
#include "objects_support.h"
#include "support/kivo_test.h"

namespace unit_kernel_object_test {

namespace {

using kivo::test::as_method;
using kivo::test::free_log;
using kivo::test::plain_class;
using kivo::test::Probe;
using kivo::test::probe_new;
using kivo::test::sym;
using kivo::test::unique_name;

// Name space in which every class in these tests is registered and looked up.
t_symbol *nobox() { return gensym("nobox"); }

// An object header followed by 40 body bytes, which the clearing test counts to see whether
// allocation zeroed the part past the header.
struct Body {
    t_object ob;
    char bytes[40];
};

// What the last constructor of these tests was given.
struct Received {
    // Selector handed to an AT_GIMME constructor, the class name when creation goes through
    // object_new_typed.
    t_symbol *s = nullptr;
    // Starts at -1, not 0, so a constructor that never set it is told apart from one given no
    // atoms; new_typed and new_words leave it at -1.
    long argc = -1;
    // Holds at most 8 atoms; new_gimme stops copying there whatever argc says.
    t_atom argv[8] = {};
    // The typed long argument, or in new_words the sum of the two raw words.
    t_atom_long l = 0;
    double f = 0;
    t_symbol *sym = nullptr;
} g_got;

// Set by registered() and by the dictionary test; every constructor here allocates this class, so
// only one class at a time can use them.
t_class *g_made = nullptr; // the class the constructors below allocate

// Resets g_got first so that values from an earlier construction never pass this test's checks,
// then copies up to 8 atoms and the selector.
void *new_gimme(t_symbol *s, long argc, t_atom *argv) {
    g_got = {};
    g_got.s = s;
    g_got.argc = argc;
    for (long i = 0; i < argc && i < 8; ++i) g_got.argv[i] = argv[i];
    return object_alloc(g_made);
}

// Fits the AT_LONG, AT_DEFFLOAT, AT_DEFSYM signature below: it receives values already converted,
// with defaults filled in for missing trailing arguments.
void *new_typed(t_atom_long l, double f, t_symbol *s) {
    g_got = {};
    g_got.l = l;
    g_got.f = f;
    g_got.sym = s;
    return object_alloc(g_made);
}

// An AT_CANT constructor receives raw pointer words; summing them shows that both arrived in
// order, 40 + 2 giving 42.
void *new_words(void *a, void *b) {
    g_got = {};
    g_got.l = reinterpret_cast<t_atom_long>(a) + reinterpret_cast<t_atom_long>(b);
    return object_alloc(g_made);
}

// Makes a class under a fresh unique name with the given constructor and up to four argument
// types, registers it in nobox and points g_made at it; the trailing 0 ends the type list.
t_class *registered(method ctor, short t0, short t1 = 0, short t2 = 0, short t3 = 0) {
    t_class *c = class_new(unique_name("obj_ctor").c_str(), ctor, nullptr, sizeof(t_object),
                           nullptr, t0, t1, t2, t3, 0);
    class_register(nobox(), c);
    g_made = c;
    return c;
}

TEST(Object, BodyIsClearedUnlessTheClassSaysNot) {
    t_class *cleared = plain_class(unique_name("obj_clear"), sizeof(Body));
    t_class *kept = plain_class(unique_name("obj_keep"), sizeof(Body));
    // With this flag the second round expects the body bytes left as the allocator gave them,
    // while the header is still set up.
    kept->flags |= CLASS_FLAG_NOT_CLEARED;
    // Recycle a block full of 0xAB so that fresh memory is not zero by luck.
    for (int round = 0; round < 2; ++round) {
        // Freeing a 0xAB-filled block of exactly the body's size just before allocating makes the
        // allocator likely to return those dirty bytes.
        void *junk = sysmem_newptr(sizeof(Body));
        std::memset(junk, 0xAB, sizeof(Body));
        sysmem_freeptr(junk);
        auto *x = static_cast<Body *>(object_alloc(round ? kept : cleared));
        // The header is set in both rounds: magic word written, inlet and outlet null.
        EXPECT_EQ(x->ob.magic, KIVO_OBJECT_MAGIC);
        EXPECT_EQ(x->ob.inlet, nullptr);
        EXPECT_EQ(x->ob.outlet, nullptr);
        int zeros = 0;
        for (char b : x->bytes) zeros += b == 0;
        if (round == 0)
            EXPECT_EQ(zeros, static_cast<int>(sizeof x->bytes));
        else
            EXPECT_LT(zeros, static_cast<int>(sizeof x->bytes)); // left as allocated
        object_free(x);
    }
    class_free(cleared);
    class_free(kept);
}

TEST(Object, TinyObjectsHaveOnlyTwoHeaderWordsAndNoStore) {
    struct Tiny {
        t_messlist *messlist;
        t_ptr_uint magic;
        t_atom_long value;
    };
    t_class *c = plain_class(unique_name("obj_tiny"), sizeof(Tiny));
    // A tiny class's objects carry only the messlist and magic words, so the field placed where a
    // full header's inlet would sit shows whether allocation or store calls write past them.
    c->tiny = 1;
    auto *x = static_cast<Tiny *>(object_alloc(c));
    x->value = 99; // where a full header's inlet word would be
    EXPECT_EQ(object_obex_get(x), nullptr);
    EXPECT_EQ(object_obex_storelong(x, gensym("k"), 1), 0); // not kept
    EXPECT_EQ(object_obex_get(x), nullptr);
    EXPECT_EQ(x->value, 99);
    object_free(x);

    // With a positive offset even a tiny object gets a store, and loses it
    // with the object.
    struct TinyWithStore {
        t_messlist *messlist;
        t_ptr_uint magic;
        t_hashtab *store;
    };
    t_class *d = plain_class(unique_name("obj_tinystore"), sizeof(TinyWithStore));
    d->tiny = 1;
    // A positive obexoffset tells allocation where the store pointer lives, and a hash table is
    // created there.
    d->obexoffset = offsetof(TinyWithStore, store);
    auto *y = static_cast<TinyWithStore *>(object_alloc(d));
    ASSERT_NE(y->store, nullptr);
    // Cleared so that only frees caused by object_free(y) are counted.
    free_log().clear();
    object_obex_store(y, gensym("probe"), &probe_new(3)->ob);
    object_free(y);
    // Freeing the owner frees what its store holds: the probe with id 3 appears once in the log.
    EXPECT_EQ(free_log(), std::vector<long>{3});
    class_free(c);
    class_free(d);
}

TEST(Object, BoxObjectsFindTheirPatcherAndBox) {
    t_class *c = plain_class(unique_name("obj_box"));
    c->flags |= CLASS_FLAG_BOX;
    Probe *patcher = probe_new(1);
    Probe *thebox = probe_new(2);
    t_symbol *P = gensym("#P"), *B = gensym("#B");
    // The things bound to #P and #B are process-wide, so they are saved here and restored after
    // both allocations.
    t_object *savedP = P->thing, *savedB = B->thing;
    P->thing = &patcher->ob;
    B->thing = &thebox->ob;
    // This flag makes allocation record #B as the new object's box; allocation clears it, so y
    // finds no box.
    g_jnewobj_fresh_poundb = 1;
    auto *x = static_cast<t_object *>(object_alloc(c));
    EXPECT_EQ(g_jnewobj_fresh_poundb, 0);
    auto *y = static_cast<t_object *>(object_alloc(c)); // the flag is spent
    P->thing = savedP;
    B->thing = savedB;

    t_object *found = nullptr;
    EXPECT_EQ(object_obex_lookup(x, P, &found), 0);
    EXPECT_EQ(found, &patcher->ob);
    EXPECT_EQ(object_obex_lookup(x, B, &found), 0);
    EXPECT_EQ(found, &thebox->ob);
    EXPECT_EQ(object_obex_lookup(y, B, &found), 0);
    EXPECT_EQ(found, nullptr);
    free_log().clear();
    object_free(x);
    object_free(y);
    // Lookups only return the stored pointers; the patcher and box probes are freed separately
    // below.
    EXPECT_TRUE(free_log().empty()); // neither owns patcher or box
    object_free(patcher);
    object_free(thebox);
    class_free(c);
}

TEST(Object, NewTypedPassesGimmeAtomsUnchanged) {
    registered(as_method(new_gimme), AT_GIMME);
    t_atom args[3];
    atom_setlong(&args[0], 1);
    atom_setfloat(&args[1], 2.5);
    atom_setsym(&args[2], gensym("three"));
    // Creation by name passes the atoms through untouched, and the constructor receives the class
    // name as its selector.
    auto *x = static_cast<t_object *>(object_new_typed(nobox(), g_made->name, 3, args));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(object_class(x), g_made);
    EXPECT_EQ(g_got.s, g_made->name);
    ASSERT_EQ(g_got.argc, 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(atom_equal(&g_got.argv[i], &args[i]));
    object_free(x);
}

TEST(Object, NewTypedConvertsAndFillsDefaults) {
    registered(as_method(new_typed), AT_LONG, AT_DEFFLOAT, AT_DEFSYM);
    struct Case {
        std::vector<t_atom> args;
        bool made;
        t_atom_long l;
        double f;
        const char *s;
    };
    auto L = [](t_atom_long v) { t_atom a; atom_setlong(&a, v); return a; };
    auto F = [](double v) { t_atom a; atom_setfloat(&a, v); return a; };
    auto S = [](const char *v) { t_atom a; atom_setsym(&a, gensym(v)); return a; };
    // Example: {F(7.9), L(2)} reaches the constructor as l = 7 with the float cut to a long, f =
    // 2.0 with the long widened, and the symbol left to its default.
    const Case cases[] = {
        {{L(4)}, true, 4, 0.0, ""},
        {{F(7.9), L(2)}, true, 7, 2.0, ""},
        {{L(1), F(0.5), S("x")}, true, 1, 0.5, "x"},
        {{S("word")}, false, 0, 0, nullptr},   // bad arguments
        {{}, false, 0, 0, nullptr},            // missing arguments
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args.size());
        // Each case gets its own capture, so the error count checked for a failed conversion
        // covers only that case.
        kivo::test::PostCapture posts;
        g_got = {};
        auto *x = static_cast<t_object *>(object_new_typed(
            nobox(), g_made->name, static_cast<long>(k.args.size()), const_cast<t_atom *>(k.args.data())));
        EXPECT_EQ(x != nullptr, k.made);
        if (!x) {
            EXPECT_EQ(posts.texts(POST_KIND_ERROR).size(), 1u);
            continue;
        }
        EXPECT_EQ(g_got.l, k.l);
        EXPECT_DOUBLE_EQ(g_got.f, k.f);
        EXPECT_STREQ(g_got.sym->name, k.s);
        object_free(x);
    }
    // A name never registered yields null rather than an object.
    EXPECT_EQ(object_new_typed(nobox(), sym(unique_name("obj_absent")), 0, nullptr), nullptr);
}

TEST(Object, NewPassesWordsToTheConstructor) {
    registered(as_method(new_words), AT_CANT);
    auto *x = static_cast<t_object *>(
        object_new(nobox(), g_made->name, reinterpret_cast<void *>(40), reinterpret_cast<void *>(2)));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(g_got.l, 42);
    object_free(x);
    // A registered class made without a constructor cannot be created through object_new.
    t_class *noctor = plain_class(unique_name("obj_noctor"));
    class_register(nobox(), noctor);
    EXPECT_EQ(object_new(nobox(), noctor->name), nullptr);
}

// With CLASS_FLAG_NEWDICTIONARY the constructor receives the dictionary object as its sole
// argument; it is kept as an object atom for the check.
void *new_from_dictionary(t_object *d) {
    g_got.argc = 1;
    atom_setobj(&g_got.argv[0], d);
    return object_alloc(g_made);
}

// Records only how many atoms the class's "stdargs" method received; the class name goes unused.
void stdargs_record(t_object *d, t_symbol *classname, long argc, t_atom *argv) {
    g_got.l = argc;
}

TEST(Object, DictionaryConstructorsTakeAPassedDictionaryWithoutFreeingIt) {
    t_class *c = class_new(unique_name("obj_dict").c_str(), as_method(new_from_dictionary), nullptr,
                           sizeof(t_object), nullptr, AT_OBJ, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    class_addmethod(c, as_method(stdargs_record), "stdargs", AT_CANT, 0);
    class_register(nobox(), c);
    g_made = c;
    g_got = {};
    auto *d = reinterpret_cast<t_object *>(dictionary_new());
    t_atom args[4];
    atom_setobj(&args[0], d);
    atom_setlong(&args[1], 5);
    atom_setsym(&args[2], gensym("@size"));
    atom_setlong(&args[3], 3);
    // A dictionary in the first atom is what marks the arguments as dictionary-style.
    EXPECT_EQ(object_dictionaryarg(4, args), reinterpret_cast<t_dictionary *>(d));
    auto *x = static_cast<t_object *>(object_new_typed(nobox(), c->name, 4, args));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(g_got.argv[0].value.w_obj, d);
    EXPECT_EQ(g_got.l, 1); // "stdargs" saw the atoms before "@size"
    // A still-valid magic word is how the test tells that creation did not free d.
    EXPECT_EQ(d->magic, KIVO_OBJECT_MAGIC);
    t_atom_long size = 0; // the "@" arguments went into the dictionary
    EXPECT_EQ(dictionary_getlong(reinterpret_cast<t_dictionary *>(d), gensym("size"), &size), 0);
    EXPECT_EQ(size, 3);
    object_free(x);
    object_free(d);

    t_atom plain;
    atom_setlong(&plain, 1);
    EXPECT_EQ(object_dictionaryarg(1, &plain), nullptr);
    // With a count of 0 the first atom is not looked at, even though args[0] still holds the
    // dictionary.
    EXPECT_EQ(object_dictionaryarg(0, args), nullptr);
}

TEST(Object, OwnAttributes) {
    t_class *c = plain_class(unique_name("obj_attrs"));
    auto *x = static_cast<t_object *>(object_alloc(c));
    EXPECT_EQ(object_deleteattr(x, gensym("probe1")), KIVO_ERR_GENERIC); // no table yet
    free_log().clear();
    // Each probe's attribute name is "probe" plus its id, so both of these adds use the name
    // probe1.
    EXPECT_EQ(object_addattr(x, &probe_new(1)->ob), 0);
    EXPECT_EQ(object_addattr(x, &probe_new(1)->ob), 0); // same name: the first goes
    EXPECT_EQ(free_log(), std::vector<long>{1});
    // Once the table exists, deleting a name that is not in it still returns 0.
    EXPECT_EQ(object_deleteattr(x, gensym("absent")), 0);
    Probe *p3 = probe_new(3);
    object_addattr(x, &p3->ob);
    // Chucking removes p3 from the table without freeing it, which is why the log gains only the
    // deleted probe1.
    EXPECT_EQ(object_chuckattr(x, gensym("probe3")), 0);
    EXPECT_EQ(object_deleteattr(x, gensym("probe1")), 0);
    EXPECT_EQ(free_log(), (std::vector<long>{1, 1}));
    // A null object is refused with an error code instead of a crash.
    EXPECT_EQ(object_addattr(nullptr, &p3->ob), KIVO_ERR_INVALID_PTR);
    object_free(x);
    EXPECT_EQ(free_log(), (std::vector<long>{1, 1})); // the chucked one is ours
    object_free(p3);
    class_free(c);
}

// Returns 7 as a pointer so that object_method's result shows this method ran.
void *own_answer(t_object *x) {
    return reinterpret_cast<void *>(7);
}

TEST(Object, OwnMethodsBelongToOneObject) {
    t_class *c = plain_class(unique_name("obj_meth"));
    class_addmethod(c, as_method(own_answer), "classwide", AT_CANT, 0);
    class_register(nobox(), c);
    auto *x = static_cast<t_object *>(object_alloc(c));
    auto *y = static_cast<t_object *>(object_alloc(c));
    EXPECT_EQ(object_addmethod(x, as_method(own_answer), "mine", AT_CANT, 0), 0);
    // Adding a method to one object sets this flag on the class as a whole, not only on x.
    EXPECT_TRUE(c->flags & CLASS_FLAG_OWNATTRIBUTES);
    EXPECT_EQ(object_method(x, gensym("mine")), reinterpret_cast<void *>(7));
    EXPECT_EQ(object_method(y, gensym("mine")), nullptr);
    // For an unknown name object_mess gives the shared no-method placeholder rather than null.
    EXPECT_EQ(object_mess(y, gensym("mine")), &_mess_nonmethod);
    // Class methods are still found, now through the method objects.
    EXPECT_EQ(object_method(y, gensym("classwide")), reinterpret_cast<void *>(7));
    EXPECT_EQ(object_deletemethod(x, gensym("mine")), 0);
    EXPECT_EQ(object_method(x, gensym("mine")), nullptr);
    EXPECT_EQ(object_deletemethod(y, gensym("mine")), KIVO_ERR_GENERIC); // no table
    // A null object is refused before any table is touched.
    EXPECT_EQ(object_addmethod(nullptr, as_method(own_answer), "x", 0), KIVO_ERR_INVALID_PTR);
    object_free(x);
    object_free(y);
}

long g_setcount = 0;

// Records the atom count so the test can tell whether the dispatcher reached this method.
t_kivo_err set_value(t_object *x, long ac, t_atom *av) {
    g_setcount = ac;
    return 0;
}

// Writes the extra pointer as the count and leaves *av alone; the test reads only ac.
t_kivo_err get_value_ext(t_object *x, long *ac, t_atom **av, void *extra) {
    *ac = reinterpret_cast<t_atom_long>(extra);
    return 0;
}

TEST(Object, ValueProtocol) {
    t_class *c = plain_class(unique_name("obj_value"));
    class_addmethod(c, as_method(set_value), "setvalueof", AT_CANT, 0);
    class_register(nobox(), c);
    auto *x = static_cast<t_object *>(object_alloc(c));
    t_atom a;
    atom_setlong(&a, 1);
    g_setcount = 0;
    // A zero count or a null atom pointer is refused before the method is called, as g_setcount
    // staying 0 then shows.
    EXPECT_EQ(object_setvalueof(x, 0, &a), KIVO_ERR_INVALID_PTR);
    EXPECT_EQ(object_setvalueof(x, 1, nullptr), KIVO_ERR_INVALID_PTR);
    EXPECT_EQ(g_setcount, 0);
    EXPECT_EQ(object_setvalueof(x, 1, &a), 0);
    EXPECT_EQ(g_setcount, 1);
    EXPECT_EQ(object_setvalueof_ext(x, 1, &a, nullptr), 0); // falls back on "setvalueof"

    // No "getvalueof": the dispatcher's default answers with the class name.
    long ac = 0;
    t_atom *av = nullptr;
    EXPECT_EQ(object_getvalueof(x, &ac, &av), 0);
    ASSERT_EQ(ac, 1);
    EXPECT_EQ(atom_getsym(av), sym("object (" + std::string(c->name->name) + ")"));
    // With ac 0 and av null the default allocates the answer atom, so the caller frees it.
    sysmem_freeptr(av);
    EXPECT_EQ(object_getvalueof(x, nullptr, &av), KIVO_ERR_INVALID_PTR);

    // The default writes into an atom the caller gives.
    t_atom mine;
    t_atom *minep = &mine;
    ac = 1;
    // Given a count of 1 and an atom pointer, the default writes into that atom instead of
    // allocating, and a null object leaves nothing between the parentheses.
    EXPECT_EQ(object_getvalueof_default(nullptr, &ac, &minep), 0);
    EXPECT_EQ(minep, &mine);
    EXPECT_EQ(atom_getsym(&mine), gensym("object ()"));

    // Added after x exists; the next call finds it through the class.
    class_addmethod(c, as_method(get_value_ext), "getvalueof_ext", AT_CANT, 0);
    ac = 0;
    // The extra pointer goes to the method unchanged: 5 comes back as the count.
    EXPECT_EQ(object_getvalueof_ext(x, &ac, &av, reinterpret_cast<void *>(5)), 0);
    EXPECT_EQ(ac, 5);
    object_free(x);
}

// Gives a name for console rows through the out parameter; the returned value plays no part in the
// check.
t_symbol *answer_postname(t_object *x, t_symbol **name) {
    *name = gensym("speaker");
    return nullptr;
}

TEST(Object, ObjectsInAtomsAndConsoleRows) {
    t_class *c = plain_class(unique_name("obj_text"));
    class_register(nobox(), c);
    t_class *named = plain_class(unique_name("obj_named"));
    class_addmethod(named, as_method(answer_postname), "postname", AT_CANT, 0);
    class_register(nobox(), named);
    auto *x = static_cast<t_object *>(object_alloc(c));
    auto *n = static_cast<t_object *>(object_alloc(named));

    t_atom a;
    atom_setobj(&a, x);
    // An object atom prints as its class name.
    EXPECT_STREQ(atom_string(&a), c->name->name);
    char text[256] = "";
    appendatom(&a, text);
    // appendatom adds the text followed by a single space.
    EXPECT_EQ(std::string(text), std::string(c->name->name) + " ");
    EXPECT_EQ(atom_getobjclass(&a, c->name), x);
    // Asking for the wrong class name yields null even though the atom holds an object.
    EXPECT_EQ(atom_getobjclass(&a, named->name), nullptr);
    EXPECT_FALSE(atomisdictionary(&a));
    EXPECT_FALSE(atomisstring(&a));
    EXPECT_FALSE(atomisatomarray(&a));

    EXPECT_EQ(kivo::post::postrow_refname(x), c->name);
    // A class with a "postname" method names its rows by what that method answers, instead of by
    // class name.
    EXPECT_EQ(kivo::post::postrow_refname(n), gensym("speaker"));
    EXPECT_EQ(kivo::post::postrow_refname(nullptr), gensym(""));
    object_free(x);
    object_free(n);
}

TEST(Object, FreeRefusesWhatIsNoObject) {
    // Zero-initialised: no magic word and no message list, so free must refuse it.
    t_object nolist{};
    EXPECT_EQ(object_free(nullptr), KIVO_ERR_INVALID_PTR);
    EXPECT_EQ(object_free(&nolist), KIVO_ERR_INVALID_PTR);
    EXPECT_EQ(object_alloc(nullptr), nullptr);
}

} // namespace

}  // namespace unit_kernel_object_test
