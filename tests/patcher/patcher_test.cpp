// The patcher record: life cycle, attributes, helpers.
#include <gtest/gtest.h>

#include <string>

#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_internal.h"
#include "virtual_time.h"

using kivo::test::F;
using kivo::test::L;
using kivo::test::O;
using kivo::test::S;
using kivo::test::Y;

namespace {

// Creates a jpatcher in the "nobox" namespace and passes argc and argv through to it; the tests
// below give either no atoms or six atoms, and six atoms select the legacy form.
t_object *new_patcher(long argc = 0, t_atom *argv = nullptr) {
    return static_cast<t_object *>(object_new_typed(S("nobox"), S("jpatcher"), argc, argv));
}

// Frees the patchers a test makes, whatever happens in it.
struct Patchers {
    // Holds every non-null patcher that make returned, in the order they were created.
    std::vector<t_object *> made;
    // Records only non-null results, so the destructor never hands a null pointer to object_free.
    t_object *make(long argc = 0, t_atom *argv = nullptr) {
        t_object *p = new_patcher(argc, argv);
        if (p) made.push_back(p);
        return p;
    }
    // Frees newest first, so a patcher made while an earlier one was bound to "#P" (sub after top)
    // is freed before the patcher it names as its creation parent.
    ~Patchers() {
        for (auto it = made.rbegin(); it != made.rend(); ++it) object_free(*it);
    }
};

// Shorthand to reach the patcher's record fields through jpatcher_cast.
t_jpatcher *R(t_object *p) { return jpatcher_cast(p); }

// Checks what a patcher made with no arguments starts with: a 640 by 480 rectangle at the origin,
// a 15 by 15 grid, zoom 1, locked, no boxes, file version 1, namespace "box", and neither
// constructing nor importing.
TEST(PatcherLife, NewPatcherHasItsDefaults) {
    Patchers ps;
    t_object *p = ps.make();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(jpatcher_is_patcher(p));
    t_rect r{};
    // The getters return 0 when they succeed, so the rectangle is only read after that has been
    // checked.
    ASSERT_EQ(jpatcher_get_defrect(p, &r), 0);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    double gx = 0, gy = 0;
    ASSERT_EQ(jpatcher_get_gridsize(p, &gx, &gy), 0);
    EXPECT_EQ(gx, 15);
    EXPECT_EQ(gy, 15);
    EXPECT_EQ(object_attr_getfloat(p, S("zoomfactor")), 1.0);
    EXPECT_EQ(jpatcher_get_locked(p), 1);
    EXPECT_EQ(jpatcher_get_count(p), 0);
    EXPECT_EQ(jpatcher_get_firstobject(p), nullptr);
    EXPECT_EQ(jpatcher_get_fileversion(p), 1);
    EXPECT_EQ(object_attr_getsym(p, S("classnamespace")), S("box"));
    EXPECT_EQ(R(p)->statusbarvisible, 2);
    EXPECT_EQ(R(p)->constructing, 0);
    EXPECT_EQ(R(p)->importing, 0);
    // "#P" is back to what it was once construction ends.
    EXPECT_EQ(S("#P")->thing, nullptr);
}

TEST(PatcherLife, IdentifiersAreUniqueAndFollowReinitialisation) {
    Patchers ps;
    t_object *a = ps.make();
    t_object *b = ps.make();
    ASSERT_TRUE(a && b);
    t_symbol *ida = R(a)->patcherid;
    // rfind with a start position of 0 returns 0 only when the identifier begins with "pat-".
    EXPECT_EQ(std::string(ida->name).rfind("pat-", 0), 0u);
    EXPECT_NE(ida, R(b)->patcherid);
    EXPECT_EQ(jpatcher_find_by_id(ida), a);
    // Reading a dictionary re-initialises the patcher: the old identifier
    // must no longer find it.
    jpatcher_initdefaults(R(a));
    // Re-initialising assigns a fresh identifier and takes the old one out of the lookup, while
    // the new one finds the same object.
    EXPECT_NE(R(a)->patcherid, ida);
    EXPECT_EQ(jpatcher_find_by_id(ida), nullptr);
    EXPECT_EQ(jpatcher_find_by_id(R(a)->patcherid), a);
}

// This patcher is freed by hand instead of through Patchers because the test has to look up its
// identifier, name and the instance count after the free.
TEST(PatcherLife, FreedPatcherLeavesNoIdentifierOrName) {
    t_object *p = new_patcher();
    ASSERT_NE(p, nullptr);
    t_symbol *id = R(p)->patcherid;
    // Giving it a global name registers it, so the later lookup checks that the free really
    // unregistered it.
    ASSERT_EQ(object_attr_setsym(p, S("globalpatchername"), S("freed-one")), 0);
    // The count is read while p is still alive, so freeing it must lower the count by exactly one.
    long before = jpatcher_instance_count();
    object_free(p);
    EXPECT_EQ(jpatcher_find_by_id(id), nullptr);
    EXPECT_EQ(jpatcher_find_by_globalname(S("freed-one")), nullptr);
    EXPECT_EQ(jpatcher_instance_count(), before - 1);
}

TEST(PatcherLife, LegacyFormKeepsPoundPUntilPop) {
    Patchers ps;
    // Six atoms select the legacy form: x, y, width and height come first. The sixth is a symbol
    // where the other legacy tests pass a long, and the legacy form is still taken.
    t_atom args[6] = {F(10), F(20), F(300), F(400), L(0), Y("oops")};
    t_object *p = ps.make(6, args);
    ASSERT_NE(p, nullptr);
    t_rect r{};
    jpatcher_get_defrect(p, &r);
    EXPECT_EQ(r.x, 10);
    EXPECT_EQ(r.y, 20);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 400);
    EXPECT_EQ(R(p)->legacy, 1);
    EXPECT_EQ(R(p)->importing, 1);
    // A legacy patcher stays bound to "#P" and stays importing after construction ends; the "pop"
    // message below undoes both.
    EXPECT_EQ(S("#P")->thing, p);
    object_method(p, S("pop"));
    EXPECT_EQ(S("#P")->thing, nullptr);
    EXPECT_EQ(R(p)->importing, 0);
}

// p is never popped, so only freeing it can clear "#P"; without that, "#P" would point at freed
// memory in later tests.
TEST(PatcherLife, FreeingAPatcherBoundToPoundPUnbindsIt) {
    t_atom args[6] = {F(0), F(0), F(10), F(10), L(0), L(0)};
    t_object *p = new_patcher(6, args);
    ASSERT_EQ(S("#P")->thing, p);
    object_free(p);
    EXPECT_EQ(S("#P")->thing, nullptr);
}

TEST(PatcherLife, PatcherMadeInsideAnotherSharesItsScheduler) {
    Patchers ps;
    t_atom args[6] = {F(0), F(0), F(10), F(10), L(0), L(0)};
    // top is still bound to "#P" when sub is made, which is how sub finds top as its creation
    // parent; the "pop" must therefore come after sub is made.
    t_object *top = ps.make(6, args); // stays bound to "#P"
    t_object *sub = ps.make();
    object_method(top, S("pop"));
    ASSERT_TRUE(top && sub);
    EXPECT_EQ(R(sub)->creation_parent, top);
    EXPECT_EQ(jpatcher_get_parentpatcher(sub), top);
    EXPECT_EQ(jpatcher_get_toppatcher(sub), top);
    // sub runs on top's scheduler, top's scheduler is not the global one, and sub keeps no
    // scheduler of its own.
    EXPECT_EQ(scheduler_fromobject(sub), scheduler_fromobject(top));
    EXPECT_NE(scheduler_fromobject(top), scheduler_getglobal());
    EXPECT_EQ(R(sub)->own_scheduler, nullptr);
}

// A clock made while the patcher is being built belongs to the patcher's
// scheduler; with no host to run that scheduler it must still fire.
int g_fired = 0;
// Counts firings; the test resets g_fired just before it arms the clock.
void fire(void *) { g_fired++; }

TEST(PatcherLife, ClocksInsideATopLevelPatcherFire) {
    // vt is declared before ps, so it is destroyed after the patcher is freed.
    kivo::test::VirtualTime vt;
    Patchers ps;
    t_object *p = ps.make();
    ASSERT_NE(p, nullptr);
    t_scheduler *s = scheduler_fromobject(p);
    ASSERT_NE(s, scheduler_getglobal());
    g_fired = 0;
    // The clock is tied directly to the patcher's own scheduler, not the global one.
    t_clock *c = clock_new_withscheduler(p, kivo::test::as_method(fire), s);
    ASSERT_NE(c, nullptr);
    // Arms the clock for 5 units and then moves virtual time 20 units on, well past the due time.
    // A single poll must fire it exactly once even though no host runs that scheduler.
    clock_fdelay(c, 5);
    vt.advance(20);
    vt.poll();
    EXPECT_EQ(g_fired, 1);
    // The clock is freed before ps frees the patcher that owns its scheduler.
    clock_free(c);
}

TEST(PatcherLife, LegacyInstanceRestoresPoundPAndDefaultPath) {
    Patchers ps;
    t_object *p = ps.make();
    ASSERT_NE(p, nullptr);
    // Recorded so the test can confirm that a failed "newex" leaves the default path as it found
    // it.
    short path_before = path_getdefault();
    // "user" needs a class name; nothing is made without one.
    EXPECT_EQ(jpatcher_newinstance(R(p), S("user"), 0, nullptr), nullptr);
    // x, y and a class name that nothing defines. The result is not checked; only the state
    // restored afterwards is.
    t_atom args[3] = {L(10), L(20), Y("no-such-class-anywhere")};
    jpatcher_newinstance(R(p), S("newex"), 3, args);
    EXPECT_EQ(S("#P")->thing, nullptr);
    EXPECT_EQ(path_getdefault(), path_before);
}

TEST(PatcherAttrs, SettersKeepTheirRules) {
    Patchers ps;
    t_object *p = ps.make();
    ASSERT_NE(p, nullptr);

    // One number sets both grid components.
    t_atom g = L(20);
    // setvalueof returns 0 when the attribute accepts the value.
    ASSERT_EQ(object_attr_setvalueof(p, S("gridsize"), 1, &g), 0);
    double gx = 0, gy = 0;
    jpatcher_get_gridsize(p, &gx, &gy);
    EXPECT_EQ(gx, 20);
    EXPECT_EQ(gy, 20);

    // Missing colour components: 0 for green and blue, 1 for alpha.
    t_atom half = F(0.5);
    // A single atom sets only the red component of the colour.
    ASSERT_EQ(object_attr_setvalueof(p, S("locked_bgcolor"), 1, &half), 0);
    t_jrgba c{};
    ASSERT_EQ(jpatcher_get_bgcolor(p, &c), 0);
    EXPECT_EQ(c.red, 0.5);
    EXPECT_EQ(c.green, 0);
    EXPECT_EQ(c.blue, 0);
    EXPECT_EQ(c.alpha, 1);

    // The patcher's lock is what its new views start with, and it can be
    // lifted (a view's own lock is separate).
    jpatcher_set_locked(p, 0);
    EXPECT_EQ(jpatcher_get_locked(p), 0);
    jpatcher_set_locked(p, 1);
    EXPECT_EQ(jpatcher_get_locked(p), 1);

    t_atom five = L(5);
    // A value of 5 is stored as 1, so any non-zero setting reads back as 1.
    ASSERT_EQ(object_attr_setvalueof(p, S("abstraction"), 1, &five), 0);
    EXPECT_EQ(object_attr_getlong(p, S("abstraction")), 1);
    // An abstraction not being edited in place reads as not editable.
    EXPECT_EQ(jpatcher_get_noedit(p), 1);

    t_atom zero = L(0);
    // Once the patcher is an abstraction, turning "noedit" off is refused with a non-zero return.
    EXPECT_NE(object_attr_setvalueof(p, S("noedit"), 1, &zero), 0);

    t_atom big = L(50000);
    // 50000 is above the limit and reads back clamped to 10000.
    object_attr_setvalueof(p, S("boxanimatetime"), 1, &big);
    EXPECT_EQ(object_attr_getlong(p, S("boxanimatetime")), 10000);
}

TEST(PatcherAttrs, TitleFullTitleAndFilename) {
    Patchers ps;
    t_object *p = ps.make();
    ASSERT_NE(p, nullptr);
    // With no title or file set, "fulltitle" is the empty symbol.
    EXPECT_EQ(object_attr_getsym(p, S("fulltitle")), S("")); // the (empty) name
    t_atom words[3] = {Y("my"), L(2), Y("patch")};
    // Atoms of any kind are joined with single spaces: "my", 2 and "patch" become "my 2 patch".
    ASSERT_EQ(object_attr_setvalueof(p, S("title"), 3, words), 0);
    EXPECT_EQ(jpatcher_get_title(p), S("my 2 patch"));
    EXPECT_EQ(object_attr_getsym(p, S("fulltitle")), S("my 2 patch"));
    // Without a file the file name is the title.
    EXPECT_EQ(jpatcher_get_filename(p), S("my 2 patch"));

    // A 700-character title is kept as its first 511 characters.
    std::string longtext(700, 'x');
    t_atom t = Y(longtext.c_str());
    ASSERT_EQ(object_attr_setvalueof(p, S("title"), 1, &t), 0);
    EXPECT_EQ(std::string(jpatcher_get_title(p)->name).size(), 511u);
}

TEST(PatcherAttrs, GlobalNamesAreMadeUnique) {
    Patchers ps;
    t_object *a = ps.make();
    t_object *b = ps.make();
    ASSERT_EQ(object_attr_setsym(a, S("globalpatchername"), S("shared")), 0);
    ASSERT_EQ(object_attr_setsym(b, S("globalpatchername"), S("shared")), 0);
    // Both setters succeed, but b's request for a name already in use gives it a different name
    // while a keeps "shared".
    t_symbol *na = object_attr_getsym(a, S("globalpatchername"));
    t_symbol *nb = object_attr_getsym(b, S("globalpatchername"));
    EXPECT_EQ(na, S("shared"));
    EXPECT_NE(nb, na);
    EXPECT_EQ(jpatcher_find_by_globalname(na), a);
    EXPECT_EQ(jpatcher_find_by_globalname(nb), b);
    // Renaming gives the old name back.
    ASSERT_EQ(object_attr_setsym(a, S("globalpatchername"), S("other")), 0);
    // After a is renamed, "shared" finds nothing, because b never held that exact name.
    EXPECT_EQ(jpatcher_find_by_globalname(S("shared")), nullptr);
}

TEST(PatcherHelpers, BoxPaletteOutsideRangeIsWhite) {
    struct Case {
        long index;
        double r, g, b;
    } cases[] = {{0, 1, 1, 1}, {17, 1, 1, 1}, {1, 1, 1, 1}, {6, 1, 227 / 255.0, 23 / 255.0}};
    for (const Case &c : cases) {
        t_jrgba col{};
        set_jrgba_from_boxcolor_index(c.index, &col);
        // Streaming the index into the failure message names the case that failed.
        EXPECT_DOUBLE_EQ(col.red, c.r) << c.index;
        EXPECT_DOUBLE_EQ(col.green, c.g) << c.index;
        EXPECT_DOUBLE_EQ(col.blue, c.b) << c.index;
        EXPECT_DOUBLE_EQ(col.alpha, 1.0) << c.index;
    }
}

TEST(PatcherHelpers, ColourIndexesAndVersions) {
    t_jrgba c = {0.8, 0.61, 0.38, 1};
    // This colour maps to box palette index 1, and white maps to -1 because it is not in that
    // palette.
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&c), 1);
    t_jrgba white = {1, 1, 1, 1};
    EXPECT_EQ(get_boxcolor_index_from_jrgba(&white), -1);
    t_jrgba black{};
    // A separate palette from the box palette: index 1 here sets red to 0 and alpha to 1.
    set_jrgba_from_palette_index(1, &black);
    EXPECT_EQ(black.red, 0);
    EXPECT_EQ(black.alpha, 1);

    // A null dictionary counts as modern UI. An empty dictionary does not. A dictionary whose
    // "appversion" sub-dictionary has modernui 1 does.
    EXPECT_EQ(jpatcher_dictionary_modernui(nullptr), 1);
    t_dictionary *d = dictionary_new();
    EXPECT_EQ(jpatcher_dictionary_modernui(d), 0);
    t_dictionary *av = dictionary_new();
    dictionary_appendlong(av, S("modernui"), 1);
    dictionary_appenddictionary(d, S("appversion"), reinterpret_cast<t_object *>(av));
    EXPECT_EQ(jpatcher_dictionary_modernui(d), 1);
    // Bound but without "major": the major version of the file format
    // this program writes, not that of its release.
    S("#PD")->thing = reinterpret_cast<t_object *>(d);
    EXPECT_EQ(jpatcher_dictionary_version(), 7);
    // The binding is cleared before d is freed, so "#PD" never refers to a freed dictionary.
    S("#PD")->thing = nullptr;
    object_free(d);

    EXPECT_EQ(jpatcher_get_currentfileversion(), 1);
    // Each call returns a value one higher than the call before it.
    long first = jpatcher_inc_kivosendcontext();
    EXPECT_EQ(jpatcher_inc_kivosendcontext(), first + 1);
}

TEST(PatcherHelpers, BoxNamespace) {
    Patchers ps;
    t_object *p = ps.make();
    // The default namespace "box" counts as a box namespace; any other namespace, such as
    // "dsp.gen", does not.
    EXPECT_EQ(jpatcher_is_box_namespace(R(p)), 1);
    object_attr_setsym(p, S("classnamespace"), S("dsp.gen"));
    EXPECT_EQ(jpatcher_is_box_namespace(R(p)), 0);
}

TEST(PatcherAccessors, ColoursPassThroughSinglePrecision) {
    Patchers ps;
    t_object *p = ps.make();
    t_jrgba c = {0.1, 0.2, 0.3, 0.4};
    ASSERT_EQ(jpatcher_set_bgcolor(p, &c), 0);
    t_jrgba back{};
    ASSERT_EQ(jpatcher_get_bgcolor(p, &back), 0);
    // Colours are stored at single precision, so 0.1 comes back as the float 0.1 widened to
    // double, not the double 0.1.
    EXPECT_EQ(back.red, static_cast<double>(0.1f));
    // Reading an attribute that does not exist gives -1, and so does setting a colour on a null
    // object.
    EXPECT_EQ(object_attr_getcolor(p, S("no-such-attr"), &back), -1);
    EXPECT_EQ(object_attr_setcolor(nullptr, S("locked_bgcolor"), &c), -1);
}

} // namespace
