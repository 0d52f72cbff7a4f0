// Old text patchers: the "#N vpatcher" patcher and "#PO", telling patchers
// and boxes apart, and the patcher's old-format messages evaluated as the
// text of an old file ("window", "hidden", "fasten", "lcolor", the
// background, "pop" and nested subpatchers, "objectname", the old font).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boxes/jbox_internal.h"
#include "kivo/kivo.h"
#include "kivo/vpatcher.h"
#include "kivo_test.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_eachdo.h"
#include "patcher/patcher_internal.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_queries.h"
#include "patcher/vpatcher_internal.h"

namespace {

using kivo::test::PostCapture;
using kivo::test::S;

constexpr const char *kHead = "#N vpatcher 10 20 310 420;\n";

bool posted(const std::vector<std::string> &texts, const std::string &text) {
    for (const auto &t : texts)
        if (t.find(text) != std::string::npos) return true;
    return false;
}

std::vector<double> color_of(const t_jrgba &c) { return {c.red, c.green, c.blue, c.alpha}; }

class Legacy : public ::testing::Test {
protected:
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) object_free(*it);
    }
    // Evaluates old text as a file's would be; the patcher its outer
    // "#N vpatcher" made and popped, or null.
    t_object *run(const std::string &text) {
        t_binbuf *b = binbuf_new();
        t_handle h = sysmem_newhandle(text.size());
        std::memcpy(*h, text.data(), text.size());
        EXPECT_EQ(binbuf_text(b, h, text.size()), 0) << text;
        sysmem_freehandle(h);
        auto *p = static_cast<t_object *>(binbuf_eval(b, 0, nullptr, nullptr));
        object_free(b);
        if (!jpatcher_cast(p)) return nullptr;
        made_.push_back(p);
        return p;
    }
    // One patcher with loadbang, a trigger and a print box (index 2, 1, 0)
    // and the lines between them.
    t_object *three(const std::string &lines) {
        return run(std::string(kHead) + "#P newex 50 50 60 196617 loadbang;\n"
                                        "#P newex 50 100 60 196617 t b b;\n"
                                        "#P newex 50 150 60 196617 print got;\n" +
                   lines + "#P pop;\n");
    }
    static t_jpatcher *X(t_object *p) { return jpatcher_cast(p); }
    static long cords(t_object *p) { return static_cast<long>(linklist_getsize(X(p)->lines)); }

    std::vector<t_object *> made_;
};

// ---- the "#N vpatcher" patcher

TEST_F(Legacy, VpatcherMakesAHiddenImportingPatcherUntilItsPop) {
    t_object *before = S("#P")->thing;
    t_object *p = vpatcher_new(10, 20, 310, 420);
    ASSERT_NE(p, nullptr);
    made_.push_back(p);
    t_jpatcher *x = X(p);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(std::vector<double>(x->defrect, x->defrect + 4), (std::vector<double>{10, 20, 300, 400}));
    EXPECT_EQ(linklist_getsize(x->views), 0);
    EXPECT_TRUE(x->importing && x->legacy);
    EXPECT_EQ(S("#P")->thing, p);

    // "pop" hands "#P" back and leaves the patcher as the newest object,
    // for the box line that follows.
    EXPECT_EQ(object_method(p, S("pop")), p);
    EXPECT_EQ(S("#P")->thing, before);
    EXPECT_FALSE(x->importing);
    EXPECT_EQ(g_kivo_newest, p);

    // A finished patcher ignores a further "pop": "#P" keeps its binding.
    t_object *other = vpatcher_new(0, 0, 10, 10);
    made_.push_back(other);
    EXPECT_EQ(object_method(p, S("pop")), nullptr);
    EXPECT_EQ(S("#P")->thing, other);
    object_method(other, S("pop"));

    // Freeing the newest object clears the record, so no later box takes
    // a freed patcher.
    made_.pop_back();
    object_free(other);
    EXPECT_NE(g_kivo_newest, other);
}

TEST_F(Legacy, VpatcherTakesTheReadyPatcherOnce) {
    auto *ready = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    ASSERT_NE(ready, nullptr);
    made_.push_back(ready);
    const long live = jpatcher_instance_count();
    S("#PO")->thing = ready;
    EXPECT_EQ(vpatcher_new(1, 2, 3, 4), ready);
    EXPECT_EQ(S("#PO")->thing, nullptr);
    EXPECT_EQ(jpatcher_instance_count(), live);
    t_object *fresh = vpatcher_new(1, 2, 3, 4);
    ASSERT_NE(fresh, nullptr);
    made_.push_back(fresh);
    EXPECT_NE(fresh, ready);
    object_method(fresh, S("pop"));
}

// ---- kinds of object, what a box understands, box names

TEST_F(Legacy, KindsUnderstandingAndNames) {
    t_object *p = run(std::string(kHead) + "#P newex 50 50 60 196617 print;\n#P objectname printer;\n"
                                           "#P message 50 100 40 196617 hello;\n#P pop;\n");
    ASSERT_NE(p, nullptr);
    t_object *msg = jpatcher_getnthobject(p, 0), *box = jpatcher_getnthobject(p, 1);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(msg, nullptr);
    struct Case {
        void *obj;
        long patcher, newex, bpatcher;
    } kinds[] = {{nullptr, 0, 0, 0}, {p, 1, 0, 0}, {box, 0, 1, 0}, {msg, 0, 0, 0}};
    for (const auto &k : kinds) {
        EXPECT_EQ(ispatcher(k.obj), k.patcher) << k.obj;
        EXPECT_EQ(isnewex(static_cast<t_object *>(k.obj)), k.newex) << k.obj;
        EXPECT_EQ(isbpatcher(k.obj), k.bpatcher) << k.obj;
    }

    EXPECT_EQ(newex_knows(box, S("bang")), -1);
    EXPECT_EQ(newex_knows(box, S("kvt_nothing")), 0);
    // A message box is not asked at all, whatever it would answer.
    EXPECT_EQ(newex_knows(msg, S("bang")), 0);
    EXPECT_EQ(newex_knows(nullptr, S("bang")), 0);

    t_symbol *name = S("untouched");
    EXPECT_EQ(patcher_boxname(nullptr, box, &name), 0);
    EXPECT_EQ(name, S("printer"));
    name = S("untouched");
    EXPECT_EQ(patcher_boxname(p, nullptr, &name), -1);
    EXPECT_EQ(name, S("untouched"));
    EXPECT_EQ(patcher_boxname(p, box, nullptr), -1);
}

// ---- asking an object for its subpatchers

// An object that answers "subpatcher" in the typed form: the patcher it
// keeps for index 0 and 1, then nothing.
struct Holder {
    t_object ob;
    t_object *patcher;
};

t_kivo_err holder_subpatcher(Holder *x, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    const t_atom_long index = argc > 0 ? atom_getlong(argv) : -1;
    atom_setobj(rv, index == 0 || index == 1 ? x->patcher : nullptr);
    return KIVO_ERR_NONE;
}

t_class *holder_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_holder", nullptr, nullptr, sizeof(Holder), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(holder_subpatcher), "subpatcher", AT_GIMMEBACK, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

TEST_F(Legacy, SubpatchersAreAskedForByIndexUntilNull) {
    t_object *p = run(std::string(kHead) + "#N vpatcher 30 40 330 440;\n#P pop;\n"
                                           "#P newobj 50 100 40 196617 p inner;\n#P pop;\n");
    ASSERT_NE(p, nullptr);
    t_object *box = jpatcher_getnthobject(p, 0);
    t_object *inner = jbox_get_object(box);
    ASSERT_TRUE(ispatcher(inner));
    auto *holder = static_cast<Holder *>(object_alloc(holder_class()));
    ASSERT_NE(holder, nullptr);
    holder->patcher = inner;
    t_object *nothing = static_cast<t_object *>(object_new(S("nobox"), S("dictionary")));

    struct Case {
        const char *what;
        void *obj;
        std::vector<t_object *> want; // answers for 0, 1, ... up to the null
        long index_after;            // the index once null came back
    } cases[] = {
        {"patcher", p, {p}, 2},
        {"box", box, {inner}, 2},
        {"typed answer", holder, {inner, inner}, 3},
        {"no subpatcher message", nothing, {}, 0},
    };
    for (const auto &c : cases) {
        long index = 0;
        std::vector<t_object *> got;
        while (void *sub = object_subpatcher(c.obj, &index, nullptr)) {
            got.push_back(static_cast<t_object *>(sub));
            if (got.size() > 4) break;
        }
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_EQ(index, c.index_after) << c.what;
    }
    object_free(nothing);
    object_free(holder);
}

// ---- cords: "fasten" and "lcolor"

TEST_F(Legacy, FastenMakesCordsWithTheEvenMidpoints) {
    struct Case {
        const char *line;
        long cords;
        long midpoints; // points, two values each
        bool error;
    } cases[] = {
        {"#P fasten 1 0 0 0 15 60 25 70 9;\n", 1, 2, false}, // nine atoms: four values
        {"#P fasten 1 0 0 0 15 60 25;\n", 1, 1, false},      // an odd value is dropped
        {"#P fasten 1 0 0 0 15;\n", 1, 0, false},            // five atoms: a plain cord
        {"#P fasten 1 0 0 0;\n", 1, 0, false},
        {"#P fasten 1 0 9 0 15 60;\n", 0, 0, false},         // index out of range: nothing
        {"#P fasten -1 0 0 0 15 60;\n", 0, 0, false},
        {"#P fasten 1 0;\n", 0, 0, true},                    // too few for a cord
        {"#P fasten 1 0 nobox 0 15 60;\n", 0, 0, true},
    };
    for (const auto &c : cases) {
        PostCapture posts;
        t_object *p = three(c.line);
        ASSERT_NE(p, nullptr) << c.line;
        EXPECT_EQ(cords(p), c.cords) << c.line;
        EXPECT_EQ(posted(posts.texts(POST_KIND_ERROR), "patcher: connect: invalid arguments"), c.error) << c.line;
        if (c.cords != 1) {
            EXPECT_EQ(X(p)->last_line, nullptr) << c.line;
            continue;
        }
        t_object *cord = X(p)->last_line;
        ASSERT_NE(cord, nullptr) << c.line;
        EXPECT_EQ(jpatchline_get_nummidpoints(cord), c.midpoints) << c.line;
    }

    // The midpoints are the values given, in order.
    t_object *p = three("#P fasten 1 0 0 0 15 60 25 70;\n");
    ASSERT_NE(p, nullptr);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(object_attr_getvalueof(X(p)->last_line, S("midpoints"), &ac, &av), 0);
    std::vector<double> got;
    for (long i = 0; i < ac; ++i) got.push_back(atom_getfloat(av + i));
    sysmem_freeptr(av);
    EXPECT_EQ(got, (std::vector<double>{15, 60, 25, 70}));
}

TEST_F(Legacy, LcolorColoursTheLastCordOnly) {
    t_jrgba palette5;
    set_jrgba_from_boxcolor_index(5, &palette5);
    struct Case {
        const char *n;
        std::vector<double> want; // empty: the patcher's default cord colour
    } cases[] = {{"1", {0.6667, 0.6667, 0.6667, 1.0}}, {"0", {}}, {"-4", {}}, {"5", color_of(palette5)}};
    for (const auto &c : cases) {
        t_object *p = three(std::string("#P connect 2 0 1 0;\n#P lcolor ") + c.n + ";\n");
        ASSERT_NE(p, nullptr);
        std::vector<double> want = c.want;
        if (want.empty()) {
            t_jrgba d = X(p)->default_plcolor;
            jpatcher_getdefaultcolor(p, S("default_plcolor"), &d);
            want = color_of(d);
        }
        t_jrgba got{};
        ASSERT_EQ(jpatchline_get_color(X(p)->last_line, &got), 0);
        std::vector<double> have = color_of(got);
        ASSERT_EQ(have.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(have[i], want[i], 1e-4) << "lcolor " << c.n;
    }
    // No cord yet: nothing to colour and nothing goes wrong; a failed
    // "fasten" leaves no cord behind for a following "lcolor" either.
    PostCapture posts;
    t_object *p = three("#P lcolor 1;\n#P connect 2 0 1 0;\n#P fasten 1 0 9 0;\n#P lcolor 3;\n");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(cords(p), 1);
    EXPECT_EQ(X(p)->last_line, nullptr);
    EXPECT_TRUE(posts.texts(POST_KIND_ERROR).empty());
}

// ---- hidden creation

TEST_F(Legacy, HiddenHidesWhatOneLineMakes) {
    t_object *p = run(std::string(kHead) + "#P hidden newex 50 50 60 196617 loadbang;\n"
                                           "#P newex 50 100 60 196617 print got;\n"
                                           "#P hidden connect 1 0 0 0;\n"
                                           "#P hidden hidden newex 50 150 60 196617 print other;\n"
                                           "#P hidden 5;\n#P hidden;\n#P pop;\n");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(jbox_get_hidden(jpatcher_getnthobject(p, 2)));
    EXPECT_FALSE(jbox_get_hidden(jpatcher_getnthobject(p, 1)));
    EXPECT_TRUE(jbox_get_hidden(jpatcher_getnthobject(p, 0)));
    ASSERT_EQ(cords(p), 1);
    EXPECT_TRUE(jpatchline_get_hidden(X(p)->last_line));
    EXPECT_EQ(X(p)->hidden_creation, 0);
}

// ---- "window"

TEST_F(Legacy, WindowSettingsWithoutAView) {
    // Old font and line count are the patcher's own.
    t_object *p = three("#P window setfont \"Sans Serif\" 9.;\n#P window linecount 3;\n");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(X(p)->legacy_font, nullptr);
    EXPECT_EQ(X(p)->legacy_font->fontname, X(p)->fontname);
    EXPECT_EQ(X(p)->legacy_font->fontsize, 9.0);
    EXPECT_EQ(reinterpret_cast<long>(object_method(p, S("getlinecount"))), 3);
    // "pop" ends the old font state.
    EXPECT_EQ(X(p)->legacy_font->fontnum, -1);

    // Anything else waits for the window, whatever it is; "nogrow" in an
    // old patcher hides its bars at once.
    PostCapture posts;
    t_object *q = three("#P window flags nogrow;\n#P window nosuchcommand 1 2;\n#P window;\n#P window 12 3;\n");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(linklist_getsize(X(q)->vismessages), 2);
    EXPECT_EQ(X(q)->statusbarvisible, 0);
    EXPECT_EQ(X(q)->toolbarvisible, 0);
    EXPECT_TRUE(posts.texts(POST_KIND_ERROR).empty());
}

TEST_F(Legacy, WindowGetsizeAnswersThroughTheRunningPatcherControl) {
    // The trigger's outlet stands in for the patcher-control object's: what
    // leaves it reaches the print box.
    t_object *p = three("#P connect 1 0 0 0;\n");
    ASSERT_NE(p, nullptr);
    t_jpatcher *x = X(p);
    const double rect[4] = {100, 50, 400, 300};
    std::memcpy(x->defrect, rect, sizeof rect);
    void *cell = jbox_getoutlet(jbox_cast(jpatcher_getnthobject(p, 1)), 0);
    ASSERT_NE(cell, nullptr);
    t_symbol *out = S("g_thispatcher_out");
    t_object *was = out->thing;
    out->thing = reinterpret_cast<t_object *>(&cell);
    PostCapture posts;
    t_atom getsize;
    atom_setsym(&getsize, S("getsize"));
    object_method_typed(p, S("window"), 1, &getsize, nullptr);
    out->thing = was;
    EXPECT_TRUE(posted(posts.texts(POST_KIND_POST), "window size 100 50 500 350"));
    EXPECT_EQ(linklist_getsize(x->vismessages), 0);
}

// ---- background, names, "origin"

TEST_F(Legacy, BackgroundColourAndLock) {
    struct Case {
        const char *line;
        std::vector<double> want;
    } cases[] = {{"#P brgb 255 0 51;\n", {1, 0, 0.2, 1}},
                 {"#P brgb 255;\n", {1, 0, 0, 1}},
                 {"#P brgba 0.1 0.2 0.3 0.4;\n", {0.1, 0.2, 0.3, 0.4}}};
    for (const auto &c : cases) {
        t_object *p = three(c.line);
        ASSERT_NE(p, nullptr);
        std::vector<double> got = color_of(X(p)->locked_bgcolor);
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-9) << c.line;
    }
    t_object *p = three("#P setbglock 1;\n#P origin 12 40;\n");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(jpatcher_get_bglocked(p), 1);
}

// ---- subpatchers

TEST_F(Legacy, TheBoxAfterAPopHoldsTheSubpatcher) {
    PostCapture posts;
    t_object *p = run(std::string(kHead) + "#P newex 50 50 60 196617 loadbang;\n"
                                           "#N vpatcher 30 40 330 440;\n"
                                           "#P inlet 20 20 15 0;\n"
                                           "#P newex 20 60 60 196617 print sub;\n"
                                           "#P connect 1 0 0 0;\n"
                                           "#P pop;\n"
                                           "#P newobj 50 100 40 196617 p inner;\n"
                                           "#P newobj 50 150 40 196617 p again;\n"
                                           "#P connect 2 0 1 0;\n"
                                           "#P pop;\n");
    ASSERT_NE(p, nullptr);
    t_object *box = jpatcher_getnthobject(p, 1);
    t_object *inner = jbox_get_object(box);
    ASSERT_TRUE(ispatcher(inner));
    EXPECT_EQ(jpatcher_get_box(inner), box);
    EXPECT_EQ(jpatcher_get_name(inner), S("inner"));
    EXPECT_EQ(jpatcher_get_count(inner), 2);
    // One pop, one patcher: the second box does not take it too.
    EXPECT_NE(jbox_get_object(jpatcher_getnthobject(p, 0)), inner);

    posts.take();
    jpatcher_loadbang(p);
    EXPECT_TRUE(posted(posts.texts(POST_KIND_POST), "bang"));
}

TEST_F(Legacy, NewobjTakesNoObjectThatIsNotItsToTake) {
    // Without a "pop" before it, the newest object is whatever the last
    // line made: a box, a cord, or the patcher being built itself.
    const char *cases[] = {
        "#P newobj 50 10 40 196617 p self;\n",
        "#P newex 50 50 60 196617 loadbang;\n#P newobj 50 100 40 196617 p afterbox;\n",
        "#P newex 50 50 60 196617 loadbang;\n#P newex 50 90 60 196617 print;\n"
        "#P connect 1 0 0 0;\n#P newobj 50 130 40 196617 p aftercord;\n",
        "#P newex 50 50 60 196617 loadbang;\n#P newex 50 90 60 196617 print;\n"
        "#P connect 1 9 0 0;\n#P newobj 50 130 40 196617 p afterbadcord;\n",
    };
    for (const char *c : cases) {
        t_object *p = run(std::string(kHead) + c + "#P pop;\n");
        ASSERT_NE(p, nullptr) << c;
        t_object *box = jpatcher_getnthobject(p, 0);
        ASSERT_TRUE(isnewex(box)) << c;
        EXPECT_EQ(object_classname(jbox_get_object(box)), S("jbogus")) << c;
    }
}

// ---- objects of "#N" lines that no box takes

// A box class that counts its live instances, so that a dropped object
// shows as one still alive.
struct Probe {
    t_object ob;
};
long g_probes = 0;

void probe_free(Probe *) { --g_probes; }

void *probe_new(t_symbol *, long, t_atom *) {
    static t_class *c = [] {
        t_class *k = class_new("kvt_probe", kivo::test::as_method(probe_new), kivo::test::as_method(probe_free),
                               sizeof(Probe), nullptr, AT_GIMME, 0);
        class_register(S("box"), k);
        return k;
    }();
    auto *x = static_cast<Probe *>(object_alloc(c));
    if (x) ++g_probes;
    return x;
}

// Loads old text as a file is loaded; the result, or null.
t_object *load(const std::string &text) {
    t_binbuf *b = binbuf_new();
    t_handle h = sysmem_newhandle(text.size());
    std::memcpy(*h, text.data(), text.size());
    EXPECT_EQ(binbuf_text(b, h, text.size()), 0) << text;
    sysmem_freehandle(h);
    auto *p = static_cast<t_object *>(binbuf_loadeval(b, 0, nullptr, nullptr));
    object_free(b);
    return p;
}

TEST_F(Legacy, ObjectsNoBoxTakesAreFreedByTheEndOfTheLoad) {
    object_free(probe_new(nullptr, 0, nullptr)); // registers the class
    const long outside = g_probes;
    constexpr const char *kBox = "#P newobj 50 100 40 196617 kvt_probe;\n";
    struct Case {
        const char *name;
        std::string text;
        long held;        // probes alive while the patcher is
        long patchers;    // patchers alive while it is, the top one included
        const char *dropped;  // what the error names, or null
    } cases[] = {
        {"no box line", std::string(kHead) + "#N kvt_probe;\n#P pop;\n", 0, 1, "kvt_probe"},
        {"the text ends", std::string(kHead) + "#N kvt_probe 1 2;\n", 0, 1, "kvt_probe"},
        {"a box takes it", std::string(kHead) + "#N kvt_probe;\n" + kBox + "#P pop;\n", 1, 1, nullptr},
        {"the box takes only the newest", std::string(kHead) + "#N kvt_probe;\n#N kvt_probe;\n" + kBox + "#P pop;\n",
         1, 1, "kvt_probe"},
        {"a box line other than newobj", std::string(kHead) + "#N kvt_probe;\n#P message 50 50 40 196617 hi;\n#P pop;\n",
         0, 1, "kvt_probe"},
        {"a subpatcher no box takes",
         std::string(kHead) + "#N vpatcher 0 0 100 100;\n#N kvt_probe;\n" + kBox + "#P pop;\n#N kvt_probe;\n" + kBox +
             "#P pop;\n",
         1, 1, "a subpatcher"},
        {"the text ends inside a subpatcher", std::string(kHead) + "#N vpatcher 0 0 100 100;\n#N kvt_probe;\n", 0, 1,
         "kvt_probe"},
        {"a subpatcher a box takes",
         std::string(kHead) + "#N vpatcher 0 0 100 100;\n#N kvt_probe;\n" + kBox +
             "#P pop;\n#P newobj 50 100 40 196617 p sub;\n#P pop;\n",
         1, 2, nullptr},
    };
    for (const Case &c : cases) {
        const long patchers = jpatcher_instance_count();
        PostCapture posts;
        t_object *p = load(c.text);
        ASSERT_TRUE(jpatcher_cast(p)) << c.name;
        EXPECT_EQ(S("#P")->thing, nullptr) << c.name;
        EXPECT_EQ(g_probes - outside, c.held) << c.name;
        EXPECT_EQ(jpatcher_instance_count() - patchers, c.patchers) << c.name;
        const auto errors = posts.texts(POST_KIND_ERROR);
        EXPECT_EQ(posted(errors, "no box to hold it"), c.dropped != nullptr) << c.name;
        if (c.dropped) {
            EXPECT_TRUE(posted(errors, c.dropped)) << c.name;
        }
        object_free(p);
        EXPECT_EQ(g_probes, outside) << c.name;
        EXPECT_EQ(jpatcher_instance_count(), patchers) << c.name;
    }
}

// A stand-in view: this binary has no patcher views, and showing a
// patcher makes one. It links itself into its patcher.
struct FakeView {
    t_object ob;
    t_object *patcher;
};

std::vector<FakeView *> &fake_views() {
    static std::vector<FakeView *> v;
    return v;
}

void *fakeview_new(t_symbol *, long argc, t_atom *argv) {
    static t_class *c = [] {
        t_class *k = class_new("patcherview", kivo::test::as_method(fakeview_new), nullptr, sizeof(FakeView),
                               nullptr, AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    if (argc < 1) return nullptr; // the registration call
    auto *x = static_cast<FakeView *>(object_alloc(c));
    x->patcher = static_cast<t_object *>(atom_getobj(argv));
    jpatcher_linkview(x->patcher, &x->ob);
    fake_views().push_back(x);
    return x;
}

TEST_F(Legacy, PopShowsOnlyWhenAllowed) {
    if (!class_findbyname(S("nobox"), S("patcherview"))) fakeview_new(nullptr, 0, nullptr);
    ASSERT_NE(class_findbyname(S("nobox"), S("patcherview")), nullptr);
    const long saved = g_dont_show_subpatchers;
    t_object *inhibit = S("inhibit_subpatcher_vis")->thing;
    // Any object bound to the name inhibits showing.
    auto *marker = static_cast<t_object *>(object_new(S("nobox"), S("dictionary")));
    struct Case {
        const char *what;
        long dont_show;
        bool inhibited;
        const char *pop;
        long views;
    } cases[] = {{"shown", 0, false, "#P pop 1;\n", 1},
                 {"not asked", 0, false, "#P pop;\n", 0},
                 {"subpatchers kept closed", 1, false, "#P pop 1;\n", 0},
                 {"inhibited", 0, true, "#P pop 1;\n", 0}};
    for (const auto &c : cases) {
        g_dont_show_subpatchers = c.dont_show;
        S("inhibit_subpatcher_vis")->thing = c.inhibited ? marker : nullptr;
        t_object *p = run(std::string(kHead) + c.pop);
        g_dont_show_subpatchers = saved;
        S("inhibit_subpatcher_vis")->thing = inhibit;
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(linklist_getsize(X(p)->views), c.views) << c.what;
    }
    for (FakeView *v : fake_views()) {
        jpatcher_unlinkview(v->patcher, &v->ob);
        object_free(&v->ob);
    }
    fake_views().clear();
    object_free(marker);
}

// ---- the old box font

TEST_F(Legacy, BoxFontFollowsTheOldFontState) {
    fontinfo_add(nullptr, 77, S("Kvtfont"));
    // The font state lasts while the text is read, until "pop".
    t_object *p = vpatcher_new(0, 0, 100, 100);
    ASSERT_NE(p, nullptr);
    made_.push_back(p);
    const auto setfont = [&](const char *name, long size) {
        t_atom av[3];
        atom_setsym(av, S("setfont"));
        atom_setsym(av + 1, S(name));
        atom_setlong(av + 2, size);
        object_method_typed(p, S("window"), 3, av, nullptr);
    };
    double size = -1;
    t_symbol *name = nullptr;
    EXPECT_EQ(jpatcher_getboxfont(p, 3, &size, &name), 3);
    EXPECT_EQ(name, fontinfo_getname(3));
    EXPECT_EQ(size, -1);

    // A font without a number of its own: the box's number names it.
    setfont("Kvtnosuchfont", 12);
    EXPECT_EQ(jpatcher_getboxfont(p, 77, &size, &name), 0);
    EXPECT_EQ(name, S("Kvtfont"));
    EXPECT_EQ(size, fontinfo_getsize(12));

    setfont("Kvtfont", 10);
    EXPECT_EQ(jpatcher_getboxfont(p, 3, nullptr, &name), 0);
    EXPECT_EQ(name, S("Kvtfont"));

    object_method(p, S("pop"));
    EXPECT_EQ(jpatcher_getboxfont(p, 3, nullptr, &name), 3);
}

TEST_F(Legacy, SetfontRecordsNumbersAsImported) {
    fontinfo_add(nullptr, 77, S("Kvtfont"));
    // Each line is read into a patcher that is still importing.
    t_object *p = vpatcher_new(0, 0, 100, 100);
    ASSERT_NE(p, nullptr);
    made_.push_back(p);
    struct Case {
        std::vector<t_atom> av;
        const char *name; // null: the patcher's own font
        short num;
        double size;
    } cases[] = {
        {{kivo::test::Y("setfont"), kivo::test::Y("Kvtfont"), kivo::test::L(10)}, "Kvtfont", 77, 10},
        {{kivo::test::Y("setfont"), kivo::test::Y("Kvtnosuchfont"), kivo::test::F(12.5)}, "Kvtnosuchfont", -100, 12.5},
        {{kivo::test::Y("setfont"), kivo::test::Y("Sans Serif")}, nullptr, -100, 12.5},
    };
    for (auto &c : cases) {
        object_method_typed(p, S("window"), static_cast<long>(c.av.size()), c.av.data(), nullptr);
        t_jpatcher_legacyfont *f = X(p)->legacy_font;
        EXPECT_EQ(f->fontname, c.name ? S(c.name) : X(p)->fontname) << (c.name ? c.name : "Sans Serif");
        const long own = fontinfo_getnumber(X(p)->fontname);
        EXPECT_EQ(f->fontnum, c.name ? c.num : (own >= 0 ? own : -100));
        EXPECT_EQ(f->fontsize, c.size);
    }
    object_method(p, S("pop"));
}

} // namespace
