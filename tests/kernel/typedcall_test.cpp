// Typed call conveniences: a receiver with an AT_GIMMEBACK method records
// the selector and atoms it got, and where the atoms lived.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo/binbuf.h"
#include "kivo_test.h"
#include "objects_support.h"

namespace unit_kernel_typedcall_test {

namespace {

using kivo::test::as_method;
using kivo::test::L;
using kivo::test::Y;

// What the last call to "take" received. It is reset before each case and is global because record
// is a plain C function with nowhere else to put it.
struct Seen {
    void *self = nullptr;
    t_symbol *sel = nullptr;
    std::vector<t_atom> atoms;
    bool on_stack = false; // the atoms lived near this thread's stack
    // Counts calls, so a test can tell whether the method was reached at all.
    int calls = 0;
};
Seen g_seen;

// Heap blocks are far from the machine stack; the caller's local area is
// within a few frames of the method's own locals.
bool near_stack(const void *p) {
    // Measures the distance from p to a local in this frame. Anything within 1 << 20 bytes (1 MiB)
    // either way counts as being on the stack.
    char here;
    auto d = reinterpret_cast<std::intptr_t>(p) - reinterpret_cast<std::intptr_t>(&here);
    return d > -(1 << 20) && d < (1 << 20);
}

// Same type and value (atom_equal mixes longs with floats and skips objects).
bool same(const t_atom &a, const t_atom &b) {
    // Types are compared first. Non-float atoms are then compared through w_long, so symbol and
    // object atoms compare by the value held in the union.
    if (a.type != b.type) return false;
    if (a.type == AT_FLOAT) return a.value.w_float == b.value.w_float;
    return a.value.w_long == b.value.w_long;
}

// The AT_GIMMEBACK signature: object, selector, count, atoms and result atom. It copies the atoms
// because argv may be stack memory that is gone after return, writes argc into rv when rv is
// given, and returns 42 so tests can see the method's own result passed up.
t_kivo_err record(t_object *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    ++g_seen.calls;
    g_seen.self = x;
    g_seen.sel = s;
    g_seen.atoms.assign(argv, argv + argc);
    // An empty call has no atom address worth checking, so on_stack stays false when argc is 0.
    g_seen.on_stack = argc > 0 && near_stack(argv);
    if (rv) atom_setlong(rv, argc);
    return 42;
}

t_class *typedcall_class() {
    static t_class *c = [] {
        t_class *k = class_new("typedcall_receiver", nullptr, nullptr,
                               static_cast<long>(sizeof(t_object)), nullptr, 0);
        // Registered as AT_GIMMEBACK, so typed calls reach record with a result atom.
        class_addmethod(k, as_method(record), "take", AT_GIMMEBACK, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

class TypedCallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts with an empty record and a new receiver, freed again in TearDown.
        g_seen = Seen{};
        x_ = static_cast<t_object *>(object_alloc(typedcall_class()));
    }
    void TearDown() override { object_free(x_); }
    t_object *x_ = nullptr;
    // gensym gives the same symbol for the same text, so take_ can be compared by pointer with the
    // selector record saw.
    t_symbol *take_ = gensym("take");
};

TEST_F(TypedCallTest, LongArrayUsesTheStackUpTo2048) {
    // Tries 1, 2048, 2049 and 5000 longs. Counts up to TYPEDCALL_LOCAL are built into atoms near
    // the stack; larger counts are built elsewhere.
    for (long n : {1L, 2048L, 2049L, 5000L}) {
        std::vector<t_atom_long> v(n);
        for (long i = 0; i < n; ++i) v[i] = i * 3 - 7;
        g_seen = Seen{};
        t_atom rv;
        EXPECT_EQ(object_method_long_array(x_, take_, n, v.data(), &rv), 42) << n;
        ASSERT_EQ(static_cast<long>(g_seen.atoms.size()), n);
        EXPECT_EQ(g_seen.on_stack, n <= TYPEDCALL_LOCAL) << n;
        EXPECT_EQ(g_seen.atoms[n - 1].type, AT_LONG);
        // The last value is (n-1)*3-7. For example, n = 5000 gives 4999*3-7 = 14990.
        EXPECT_EQ(g_seen.atoms[n - 1].value.w_long, (n - 1) * 3 - 7);
        // record wrote argc into rv, so rv tells how many atoms arrived.
        EXPECT_EQ(rv.value.w_long, n);
    }
}

TEST_F(TypedCallTest, SingleValuesAndArraysBuildTheirAtoms) {
    struct Case {
        const char *name;
        std::function<t_kivo_err()> call;
        std::vector<t_atom> expected;
    };
    t_object *o = x_;
    t_atom rv; // the method answers through a result atom
    const unsigned char bytes[] = {0, 255};
    const float floats[] = {0.5f, -2.25f};
    const double doubles[] = {0.1, 1e300};
    t_symbol *const syms[] = {gensym("a"), gensym("b")};
    t_object *const objs[] = {o};
    // Each case names a call, runs it and lists the atoms expected. A char 200 arrives as long 200
    // and bytes 0 and 255 as longs. A float is widened, so 0.1f is expected as
    // static_cast<double>(0.1f), not 0.1. "set 1 2" parses to a symbol and two longs. Format "sl"
    // reads one symbol and one long from the varargs, which is why 5L is passed. An empty array
    // gives no atoms.
    Case cases[] = {
        {"char", [&] { return object_method_char(o, take_, 200, &rv); }, {L(200)}},
        {"long", [&] { return object_method_long(o, take_, -5, &rv); }, {L(-5)}},
        {"float", [&] { return object_method_float(o, take_, 0.1f, &rv); },
         {kivo::test::F(static_cast<double>(0.1f))}},
        {"double", [&] { return object_method_double(o, take_, 0.1, &rv); },
         {kivo::test::F(0.1)}},
        {"sym", [&] { return object_method_sym(o, take_, gensym("z"), &rv); }, {Y("z")}},
        {"obj", [&] { return object_method_obj(o, take_, o, &rv); }, {kivo::test::O(o)}},
        {"char_array", [&] { return object_method_char_array(o, take_, 2, bytes, &rv); },
         {L(0), L(255)}},
        {"float_array", [&] { return object_method_float_array(o, take_, 2, floats, &rv); },
         {kivo::test::F(0.5), kivo::test::F(-2.25)}},
        {"double_array",
         [&] { return object_method_double_array(o, take_, 2, doubles, &rv); },
         {kivo::test::F(0.1), kivo::test::F(1e300)}},
        {"sym_array", [&] { return object_method_sym_array(o, take_, 2, syms, &rv); },
         {Y("a"), Y("b")}},
        {"obj_array", [&] { return object_method_obj_array(o, take_, 1, objs, &rv); },
         {kivo::test::O(o)}},
        {"parse", [&] { return object_method_parse(o, take_, "set 1 2", &rv); },
         {Y("set"), L(1), L(2)}},
        {"format", [&] { return object_method_format(o, take_, &rv, "sl", gensym("q"), 5L); },
         {Y("q"), L(5)}},
        {"empty array", [&] { return object_method_long_array(o, take_, 0, nullptr, &rv); }, {}},
    };
    for (auto &c : cases) {
        g_seen = Seen{};
        // Every case must reach record exactly once and pass up its 42.
        EXPECT_EQ(c.call(), 42) << c.name;
        EXPECT_EQ(g_seen.calls, 1) << c.name;
        EXPECT_EQ(g_seen.sel, take_) << c.name;
        ASSERT_EQ(g_seen.atoms.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(same(g_seen.atoms[i], c.expected[i])) << c.name << " atom " << i;
    }
}

TEST_F(TypedCallTest, CallBranchCallsTheGivenMethod) {
    method m = as_method(record);
    t_atom rv;
    g_seen = Seen{};
    // call_method_long calls the given function pointer directly with the selector passed in,
    // whatever that selector is.
    EXPECT_EQ(call_method_long(m, x_, gensym("any"), 9, &rv), 42);
    EXPECT_EQ(g_seen.self, x_);
    EXPECT_EQ(g_seen.sel, gensym("any")) << "no lookup: the selector is passed through";
    ASSERT_EQ(g_seen.atoms.size(), 1u);
    EXPECT_EQ(g_seen.atoms[0].value.w_long, 9);
    // rv holds 1 because exactly one atom arrived.
    EXPECT_EQ(rv.value.w_long, 1);

    g_seen = Seen{};
    // A null result atom is accepted; record only writes rv when it is given.
    EXPECT_EQ(call_method_format(m, x_, take_, nullptr, "sl", gensym("q"), 5L), 42);
    EXPECT_EQ(g_seen.atoms.size(), 2u);
    g_seen = Seen{};
    std::vector<t_atom_long> big(3000, 1);
    // 3000 atoms is above TYPEDCALL_LOCAL, so this goes through the larger-array path.
    EXPECT_EQ(call_method_long_array(m, x_, take_, 3000, big.data(), nullptr), 42);
    EXPECT_EQ(g_seen.atoms.size(), 3000u);
}

TEST_F(TypedCallTest, NullMethodBuildsFreesAndReturnsMinusTwo) {
    std::vector<t_atom_long> big(3000, 1);
    t_atom one = L(1);
    // With a null method every variant returns -2, including inputs that need building (a
    // 3000-long array, a parsed text), and record is never reached.
    EXPECT_EQ(call_method_long(nullptr, x_, take_, 1, nullptr), -2);
    EXPECT_EQ(call_method_long_array(nullptr, x_, take_, 3000, big.data(), nullptr), -2);
    EXPECT_EQ(call_method_parse(nullptr, x_, take_, "a b c", nullptr), -2);
    EXPECT_EQ(call_method_typed(nullptr, x_, take_, 1, &one, nullptr), -2);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(TypedCallTest, BinbufSourceAndLookupFailure) {
    // A binbuf holding a symbol and a long is handed over as those two atoms.
    t_binbuf *b = binbuf_new();
    t_atom in[] = {Y("x"), L(3)};
    binbuf_set(b, nullptr, 2, in);
    t_atom rv;
    EXPECT_EQ(object_method_binbuf(x_, take_, b, &rv), 42);
    ASSERT_EQ(g_seen.atoms.size(), 2u);
    EXPECT_EQ(g_seen.atoms[1].value.w_long, 3);
    // The binbuf is freed as an object.
    freeobject(reinterpret_cast<t_object *>(b));

    // An unknown selector is object_method_typed's failure, passed up.
    kivo::test::PostCapture cap;
    // -1 comes from the failed lookup, not from the method, whose answer would be 42.
    EXPECT_EQ(object_method_long(x_, gensym("typedcall_nosuch"), 1, &rv), -1);
}

} // namespace

}  // namespace unit_kernel_typedcall_test
