// Find in a patcher, the view's side: the search run from the view's
// queue with the bar's text and flags, the result labels, stepping through
// the results (with wrapping), locked views and their find master, the
// subpatchers that also match, and views whose window has no find bar.
// The window frame is the library's stand-in, which records what the view
// asks of its find bar.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jdesktop.h"
#include "kivo/qelem.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_queries.h"
#include "patcher/patcher_model.h"
#include "patcherview/find.h"
#include "patcherview/canvas_probe.h"
#include "pv_fixture.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

std::string sub(const std::vector<std::string> &texts) {
    std::string out = ",\"patcher\":{\"fileversion\":1,\"rect\":[0,0,300,200],\"boxes\":[";
    for (size_t i = 0; i < texts.size(); ++i)
        out += std::string(i ? "," : "") + "{\"box\":{\"id\":\"s-" + std::to_string(i) +
               "\",\"kivoclass\":\"newobj\",\"text\":\"" + texts[i] +
               "\",\"patching_rect\":[10,10,60,22],\"numinlets\":1,\"numoutlets\":1}}";
    return out + "],\"lines\":[]}";
}

// Well-formed UTF-8: lead bytes followed by as many continuation bytes as
// they announce, no overlong two-byte forms, nothing past U+10FFFF.
bool valid_utf8(const char *text) {
    for (auto *p = reinterpret_cast<const unsigned char *>(text); *p;) {
        const int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
        if (n < 0 || *p == 0xc0 || *p == 0xc1 || *p > 0xf4) return false;
        ++p;
        for (int i = 0; i < n; ++i, ++p)
            if ((*p & 0xc0) != 0x80) return false;
    }
    return true;
}

class FindTest : public kivo::test::pv::PatcherViewTest {
protected:
    void TearDown() override {
        for (t_object *v : framed) pvprobe_find_detachframe(v);
        PatcherViewTest::TearDown();
    }

    // Three top-level metros, a print, a subpatcher with one metro and two
    // lines, and one with two lines.
    t_object *patch() {
        return load(patcher_json({
            {"obj-1", "metro 100", 20, 20, 70, 22},
            {"obj-2", "print", 20, 60, 50, 22},
            {"obj-3", "metro 200", 20, 100, 70, 22},
            {"obj-4", "metro 300", 20, 140, 70, 22},
            {"obj-5", "p one", 120, 20, 60, 22, 1, 1, sub({"metro 5", "line", "line 2"})},
            {"obj-6", "p two", 120, 60, 60, 22, 1, 1, sub({"line", "line 3"})},
        }));
    }

    // An unlocked view (patchers open locked) with a stand-in frame.
    t_object *framed_view(t_object *p) {
        t_object *v = make_view(p);
        object_attr_setchar(v, gensym("locked"), 0);
        EXPECT_EQ(pvprobe_find_attachframe(v), 0);
        framed.push_back(v);
        return v;
    }

    static t_pvprobe_findbar bar(t_object *view) {
        t_pvprobe_findbar b{};
        EXPECT_EQ(pvprobe_find_bar(view, &b), 0);
        return b;
    }

    // Types text into the bar the way code does and lets the queue run.
    void search(t_object *view, const char *text) {
        object_method(view, gensym("executefind"), const_cast<char *>(text));
        run_queue();
    }

    // No application runs the main thread's queue here.
    static void run_queue() {
        pump(1);
        sched_dequeue();
    }

    static std::vector<t_object *> selected(t_object *view) {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(view, gensym("selectedboxes"), &ac, &av);
        std::vector<t_object *> out;
        for (long i = 0; i < ac; ++i) out.push_back(static_cast<t_object *>(atom_getobj(av + i)));
        if (av) sysmem_freeptr(av);
        return out;
    }

    // The view's results as boxes, in result order.
    std::vector<t_object *> results(t_object *p, t_object *view) {
        t_patcherview *pv = patcherview_cast(view);
        std::vector<t_object *> out;
        for (long i = 0; i < pv->find_count; ++i) out.push_back(box(p, atom_getsym(pv->find_results + i)->name));
        return out;
    }

    static std::vector<t_object *> sorted(std::vector<t_object *> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    static void send(t_object *view, const char *message) { object_method(view, gensym(message)); }

    std::vector<t_object *> framed;
};

TEST_F(FindTest, SearchFillsResultsLabelsAndEnablement) {
    t_object *p = patch();
    ASSERT_NE(p, nullptr);
    t_object *view = framed_view(p);
    struct Case {
        const char *text;
        unsigned long flags;
        long count;
        const char *label1, *label2;
    };
    const Case cases[] = {
        {"metro", 0xffff, 3, "3 matches", "(1 in a subpatcher)"},
        {"PRINT", 0xffff, 1, "1 match", ""},
        {"line", 0xffff, 0, "0 matches", "(2 subpatchers have matches)"},
        // The flags reach the patcher's search unchanged.
        {"PRINT", 0xffff | JPATCHER_FIND_MATCHCASE, 0, "0 matches", ""},
        {"metro", JPATCHER_FIND_VARNAME, 0, "0 matches", ""},
        {"", 0xffff, 0, "0 matches", ""},
        {"nothing like it", 0xffff, 0, "0 matches", ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        object_method(view, gensym("setfindflags"), reinterpret_cast<void *>(static_cast<long>(k.flags)));
        search(view, k.text);
        t_patcherview *pv = patcherview_cast(view);
        EXPECT_EQ(pv->find_count, k.count);
        EXPECT_STREQ(bar(view).label1, k.label1);
        EXPECT_STREQ(bar(view).label2, k.label2);
        EXPECT_EQ(bar(view).enabled, k.count != 0 ? 1 : 0);
    }
    // executefind opened the bar for the view itself, with Select All.
    EXPECT_TRUE(bar(view).visible);
    EXPECT_TRUE(bar(view).selectall);
    EXPECT_EQ(bar(view).master, view);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(view, gensym("find_active"))), 1);
    send(view, "finddoneclicked");
    EXPECT_FALSE(bar(view).visible);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(view, gensym("find_active"))), 0);
}

// Texts nobody types. A megabyte is refused at once (the field would take
// seconds to lay it out): the bar keeps its text and results. Bytes that
// are no UTF-8 are dropped and what is left is searched; the label counts
// what was found and the bar answers its text as valid UTF-8.
TEST_F(FindTest, HugeAndInvalidTextsAreSearchedSafely) {
    t_object *p = patch();
    ASSERT_NE(p, nullptr);
    t_object *view = framed_view(p);
    search(view, "metro");
    const double start = systimer_gettime();
    for (const std::string &text : {std::string(1 << 20, 'm'), std::string(1001, 'm')}) {
        search(view, text.c_str());
        object_method(view, gensym("setfindtext"), const_cast<char *>(text.c_str()));
        run_queue();
    }
    EXPECT_LT(systimer_gettime() - start, 500.0);
    EXPECT_STREQ(bar(view).label1, "3 matches");
    const std::string longest(1000, 'm');
    search(view, longest.c_str());
    EXPECT_STREQ(bar(view).label1, "0 matches") << "the longest text a bar holds is searched";

    const struct {
        const char *text;
        long count; // -1: whatever is left once the bad bytes are dropped
    } cases[] = {{"\xff\xfe", 0}, {"metr\xc3", -1}, {"\xe2\x82metro", -1}, {"pr\x80int\xf8\x88\x80\x80\x80", -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        search(view, c.text);
        const long n = patcherview_cast(view)->find_count;
        if (c.count >= 0) EXPECT_EQ(n, c.count);
        EXPECT_EQ(std::string(bar(view).label1), std::to_string(n) + (n == 1 ? " match" : " matches"));
        char *got = nullptr;
        object_method(view, gensym("getfindtext"), &got);
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(valid_utf8(got)) << got;
        sysmem_freeptr(got);
    }
}

TEST_F(FindTest, NextAndPreviousWrapAroundTheResults) {
    t_object *p = patch();
    ASSERT_NE(p, nullptr);
    t_object *view = framed_view(p);
    search(view, "metro");
    const std::vector<t_object *> r = results(p, view);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(sorted(r), sorted({box(p, "obj-1"), box(p, "obj-3"), box(p, "obj-4")}));
    for (int i : {0, 1, 2, 0, 1}) {
        send(view, "findnextclicked");
        EXPECT_EQ(selected(view), std::vector<t_object *>{r[i]});
    }
    for (int i : {0, 2, 1, 0, 2}) {
        send(view, "findprevclicked");
        EXPECT_EQ(selected(view), std::vector<t_object *>{r[i]});
    }
    send(view, "findselectallclicked");
    EXPECT_EQ(sorted(selected(view)), sorted(r));
}

// Deleting a match searches again; stepping from an index the smaller
// result no longer reaches starts over instead of selecting nothing for
// ever.
TEST_F(FindTest, DeletingAMatchSearchesAgainAndNextStillWraps) {
    t_object *p = patch();
    ASSERT_NE(p, nullptr);
    t_object *view = framed_view(p);
    search(view, "metro");
    const std::vector<t_object *> r = results(p, view);
    ASSERT_EQ(r.size(), 3u);
    for (int i = 0; i < 3; ++i) send(view, "findnextclicked");
    ASSERT_EQ(selected(view), std::vector<t_object *>{r[2]});
    object_free(r[2]);
    object_free(r[1]);
    run_queue();
    EXPECT_EQ(patcherview_cast(view)->find_count, 1);
    EXPECT_STREQ(bar(view).label1, "1 match");
    send(view, "findnextclicked");
    EXPECT_EQ(selected(view), std::vector<t_object *>{r[0]});
    send(view, "findnextclicked");
    EXPECT_EQ(selected(view), std::vector<t_object *>{r[0]});
}

TEST_F(FindTest, WithoutResultsNavigationSelectsNothing) {
    t_object *p = patch();
    ASSERT_NE(p, nullptr);
    t_object *view = framed_view(p);
    search(view, "nothing like it");
    for (const char *message : {"findnextclicked", "findprevclicked", "findselectallclicked", "findreturnkeypressed"}) {
        SCOPED_TRACE(message);
        send(view, message);
        EXPECT_TRUE(selected(view).empty());
    }
    // The same after results existed: a search that finds none leaves no
    // stale box behind.
    search(view, "metro");
    send(view, "findnextclicked");
    object_method(view, gensym("setfindtext"), const_cast<char *>("nothing like it"));
    send(view, "updatefind");
    run_queue();
    object_attr_setvalueof(view, gensym("selectedboxes"), 0, nullptr);
    send(view, "findnextclicked");
    send(view, "findselectallclicked");
    EXPECT_TRUE(selected(view).empty());
}

TEST_F(FindTest, TheBarTextAndFlagsRoundTripAndActivationSearchesAgain) {
    t_object *p = patch();
    ASSERT_NE(p, nullptr);
    t_object *view = framed_view(p);
    const char *text = "m\xc3\xa9tro";
    object_method(view, gensym("setfindtext"), const_cast<char *>(text));
    char *got = nullptr;
    object_method(view, gensym("getfindtext"), &got);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, text);
    sysmem_freeptr(got);
    object_method(view, gensym("setfindflags"), reinterpret_cast<void *>(5L));
    long flags = 0;
    object_method(view, gensym("getfindflags"), &flags);
    EXPECT_EQ(flags, 5);
    object_method(view, gensym("setfindflags"), reinterpret_cast<void *>(0xffffL));

    // A view activated while its window shows the bar searches again.
    search(view, "print");
    object_method(view, gensym("setfindtext"), const_cast<char *>("metro"));
    run_queue();
    EXPECT_EQ(patcherview_cast(view)->find_count, 1);
    object_method(view, gensym("activate"), reinterpret_cast<void *>(1L));
    run_queue();
    EXPECT_EQ(patcherview_cast(view)->find_count, 3);
}

TEST_F(FindTest, ViewsWithoutAFindBarIgnoreFind) {
    t_object *p = patch();
    ASSERT_NE(p, nullptr);
    t_object *view = make_view(p);
    search(view, "metro");
    object_method(view, gensym("findtextchanged"));
    run_queue();
    EXPECT_EQ(patcherview_cast(view)->find_count, 0);
    EXPECT_EQ(patcherview_cast(view)->find_shown, 0);
    char sentinel[] = "untouched";
    char *got = sentinel;
    object_method(view, gensym("getfindtext"), &got);
    EXPECT_EQ(got, sentinel);
    long flags = -7;
    object_method(view, gensym("getfindflags"), &flags);
    EXPECT_EQ(flags, -7);
    for (const char *message : {"findnextclicked", "findprevclicked", "findselectallclicked", "findreturnkeypressed",
                                "finddoneclicked"})
        send(view, message);
    object_method(view, gensym("findresults2clicked"), reinterpret_cast<void *>(10L), reinterpret_cast<void *>(10L));
    object_method(view, gensym("executefind"), nullptr);
    object_method(view, gensym("setfindtext"), nullptr);
    EXPECT_TRUE(selected(view).empty());
}

// A locked view needs a find master that offers the bar; its own
// "executefind" does nothing either way.
TEST_F(FindTest, LockedViewsFindThroughTheirMaster) {
    struct Master {
        t_object ob;
    };
    static t_class *k = [] {
        t_class *c = class_new("kvt_findmaster", nullptr, nullptr, sizeof(Master), nullptr, 0);
        using Answer = long (*)(Master *, long *);
        Answer showfind = [](Master *, long *out) -> long { return *out = 1; };
        using Plain = long (*)(Master *);
        Plain noSelectAll = [](Master *) -> long { return 0; };
        class_addmethod(c, kivo::test::as_method(showfind), "showfind", AT_CANT, 0);
        class_addmethod(c, kivo::test::as_method(noSelectAll), "find_enableselectall", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    t_object *p = patch();
    ASSERT_NE(p, nullptr);
    t_object *view = framed_view(p);
    object_attr_setchar(view, gensym("locked"), 1);

    patcherview_find(patcherview_cast(view));
    EXPECT_FALSE(bar(view).visible);
    search(view, "metro");
    EXPECT_FALSE(bar(view).visible);
    EXPECT_EQ(patcherview_cast(view)->find_count, 0);

    auto *master = static_cast<t_object *>(object_alloc(k));
    object_attr_setobj(view, gensym("findmaster"), master);
    patcherview_find(patcherview_cast(view));
    EXPECT_TRUE(bar(view).visible);
    EXPECT_FALSE(bar(view).selectall);
    EXPECT_EQ(bar(view).master, master);
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(view, gensym("find_active"))), 1);
    send(view, "finddoneclicked");
    EXPECT_EQ(reinterpret_cast<t_ptr_int>(object_method(view, gensym("find_active"))), 0);
    object_attr_setobj(view, gensym("findmaster"), nullptr);
    object_free(master);
}

TEST_F(FindTest, MatchingSubpatchersAreOfferedAndOpened) {
    t_object *p = patch();
    ASSERT_NE(p, nullptr);
    t_object *view = framed_view(p);

    // Two subpatchers: a menu of both, ids from 1 in result order.
    search(view, "line");
    ASSERT_EQ(patcherview_cast(view)->find_subpatcher_count, 2);
    t_jpopupmenu *menu = patcherview_find_subpatchermenu(patcherview_cast(view));
    ASSERT_NE(menu, nullptr);
    char items[512];
    pvprobe_find_describemenu(menu, items, sizeof items);
    jpopupmenu_destroy(menu);
    // Ids follow the result order, which is the patcher's.
    t_object *first = jpatcher_frompatcherid(atom_getsym(patcherview_cast(view)->find_subpatcher_results));
    const bool oneFirst = first == jbox_get_object(box(p, "obj-5"));
    EXPECT_STREQ(items, oneFirst ? "1 subpatcher one (2 matches)\n2 subpatcher two (2 matches)\n"
                                 : "1 subpatcher two (2 matches)\n2 subpatcher one (2 matches)\n");

    // One subpatcher: clicking the label opens it, unlocked, with no menu.
    search(view, "metro");
    ASSERT_EQ(patcherview_cast(view)->find_subpatcher_count, 1);
    t_object *one = jbox_get_object(box(p, "obj-5"));
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(jpatcher_get_firstview(one), nullptr);
    object_method(view, gensym("findresults2clicked"), reinterpret_cast<void *>(10L), reinterpret_cast<void *>(10L));
    run_queue();
    t_object *opened = jpatcher_get_firstview(one);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(object_attr_getchar(opened, gensym("locked")), 0);
}

} // namespace
