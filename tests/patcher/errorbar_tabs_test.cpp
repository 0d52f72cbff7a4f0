// The error bar's list (where an error is filed, duplicates, dismissal,
// reading, links) and the tabs of a host patcher (order, resorting on a
// move, the root tab's life, freeing).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../boxes/box_support.h"
#include "kivo/kivo.h"
#include "kivo_test.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_services.h"
#include "files/loading_internal.h"

using kivo::test::as_method;
using kivo::test::PostCapture;
using kivo::test::S;
namespace kb = kivo::test::boxes;

namespace {

// ---- a view that says whether it is visible and framed, and logs what it
// is told

struct TView {
    // The object header comes first, so a TView pointer and its &ob are the same address. The
    // fixture relies on this when it links &v->ob to a patcher and later frees v.
    t_object ob;
    // This field is written through the "visible" attribute, which is registered at this offset. A
    // view whose value is 0 cannot show an error, so an error it would have shown goes to the
    // console.
    t_atom_long visible;
    // Returned by getframecomponent_nosearch. Any non-null value counts as a frame. With null
    // here, the error goes to the console even when the view is visible.
    void *frame;
    // Returned by getholder. Per the "held by a window without a frame" case, having a holder does
    // not make up for a missing frame.
    t_object *window;
};

// The log is a function-local static, so it outlives each test. SetUp clears it, and each entry
// pairs a view with the notice name it heard.
std::vector<std::pair<TView *, std::string>> &view_log() {
    static std::vector<std::pair<TView *, std::string>> log;
    return log;
}

// Only the first atom's symbol is kept. Notices such as "obtrusiveerror" and "tabschanged" are
// therefore counted by name alone, and a notice with no arguments leaves no entry.
void tview_patchernotify(TView *x, t_symbol *, long argc, t_atom *argv) {
    if (argc >= 1) view_log().emplace_back(x, atom_getsym(argv)->name);
}
// "vis" is logged under its own name, so a test can count how often the patcher raised the window.
void tview_vis(TView *x) { view_log().emplace_back(x, "vis"); }
void tview_getframe(TView *x, void **out) {
    if (out) *out = x->frame;
}
void tview_getholder(TView *x, t_object **out) {
    if (out) *out = x->window;
}

// The class is created and registered once, on the first call, through the static lambda. Later
// calls return the same class.
t_class *tview_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_barview", nullptr, nullptr, sizeof(TView), nullptr, 0);
        class_addattr(k, attr_offset_new("visible", S("long"), 0, nullptr, nullptr, offsetof(TView, visible)));
        class_addmethod(k, as_method(tview_patchernotify), "patchernotify", AT_GIMME, 0);
        // The AT_CANT methods are called directly with C arguments, not sent as typed messages.
        class_addmethod(k, as_method(tview_vis), "vis", AT_CANT, 0);
        class_addmethod(k, as_method(tview_getframe), "getframecomponent_nosearch", AT_CANT, 0);
        class_addmethod(k, as_method(tview_getholder), "getholder", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

// Counts the entries for view v with that name. The bool comparison adds 0 or 1 for each entry.
long heard(TView *v, const std::string &what) {
    long n = 0;
    for (auto &e : view_log()) n += e.first == v && e.second == what;
    return n;
}

// ---- an owner told of dismissals, and a stand-in application object

struct Owner {
    t_object ob;
};

// Records each errordismissed call, in order, as the owner and the param stored with its entry.
std::vector<std::pair<Owner *, t_atom_long>> &dismissals() {
    static std::vector<std::pair<Owner *, t_atom_long>> log;
    return log;
}

void owner_dismissed(Owner *x, t_atom_long param) { dismissals().emplace_back(x, param); }

// Each call allocates a fresh Owner. The fixture frees every owner in TearDown.
Owner *new_owner() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_barowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, as_method(owner_dismissed), "errordismissed", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return static_cast<Owner *>(object_alloc(c));
}

std::vector<std::string> &app_heard() {
    static std::vector<std::string> log;
    return log;
}

// Logs the selector with its argument count. For example, a "kvt_ping" message with no atoms
// becomes "kvt_ping/0".
void app_anything(t_object *, t_symbol *s, long argc, t_atom *) {
    app_heard().push_back(std::string(s->name) + "/" + std::to_string(argc));
}

// Only "anything" is registered, so every message sent to this object lands in app_heard.
t_object *new_app() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_barapp", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(k, as_method(app_anything), "anything", AT_GIMME, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

// ---- fixture: a host patcher with subpatcher boxes and views

class graph_errorbar : public kb::BoxTest {
protected:
    // The class is made ready before any view is built, and both logs start empty, so counts in
    // one test never include another test's notices.
    void SetUp() override {
        BoxTest::SetUp();
        tview_class();
        view_log().clear();
        dismissals().clear();
    }
    // Views are unlinked from each patcher that jpatcher_cast still recognises, before the base
    // teardown frees the patcher.
    void TearDown() override {
        for (auto &[p, v] : views_) {
            if (jpatcher_cast(p)) jpatcher_unlinkview(p, &v->ob);
        }
        // The patcher goes first: its errors are dismissed while the owners live.
        BoxTest::TearDown();
        // Views and owners are freed only after the patcher. Freeing the patcher calls
        // errordismissed on the owners, so they must still exist.
        for (auto &[p, v] : views_) object_free(v);
        for (Owner *o : owners_) object_free(o);
    }
    // framed makes the frame the view itself. windowed makes the holder the view's own object.
    // Both settings only need to be non-null.
    TView *view(t_object *p, bool visible, bool framed, bool windowed = false) {
        auto *v = static_cast<TView *>(object_alloc(tview_class()));
        v->visible = visible;
        v->frame = framed ? v : nullptr;
        v->window = windowed ? &v->ob : nullptr;
        jpatcher_linkview(p, &v->ob);
        views_.emplace_back(p, v);
        return v;
    }
    Owner *owner() {
        owners_.push_back(new_owner());
        return owners_.back();
    }
    // A subpatcher box "p NAME" at (x, y); its patcher.
    t_object *sub(const char *name, double x, double y, t_object **box = nullptr) {
        // For name "a" at (50, 0) the text is {"text":"p
        // a","patching_rect":[50.000000,0.000000,40,20]}. std::to_string writes a double with six
        // decimals.
        std::string text = std::string(R"({"text":"p )") + name + R"(","patching_rect":[)" + std::to_string(x) +
                           "," + std::to_string(y) + ",40,20]}";
        // The subpatcher is taken from the box's b_firstin. A failed make gives null for both the
        // box and the patcher.
        t_jbox *b = make(text.c_str(), nullptr, "newobj");
        if (box) *box = b ? &b->b_ob : nullptr;
        return b ? b->b_firstin : nullptr;
    }
    // Returns the raw list, which is null when no error is filed or the last one has been
    // dismissed.
    static t_linklist *errors(t_object *p) {
        return static_cast<t_linklist *>(jpatcher_cast(p)->obtrusiveerrors);
    }
    // Reads indices from 0 upward and stops at the first null message. Reading past the end clears
    // the message output.
    static std::vector<std::string> messages(t_object *p) {
        std::vector<std::string> out;
        for (long i = 0;; ++i) {
            const char *m = nullptr;
            jpatcher_get_obtrusiveerror(p, i, nullptr, &m, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (!m) return out;
            out.push_back(m);
        }
    }

    // Each view is kept with its patcher, so TearDown can unlink it from the right one.
    std::vector<std::pair<t_object *, TView *>> views_;
    std::vector<Owner *> owners_;
};

// ---- the error bar

TEST_F(graph_errorbar, SameMessageListedOnceAndDismissalTellsTheOwner) {
    // Captures console posts for this scope, so the test can check that a window-shown error never
    // reaches the console.
    PostCapture posts;
    TView *v = view(patcher_, true, true);
    Owner *first = owner(), *second = owner();
    t_object *obj = patcher_;

    // A return of 1 means a window took the error. The second call has the same text and a
    // different owner, but it adds no entry: the list keeps the first owner, first, with param 7.
    EXPECT_EQ(jpatcher_error_obtrusive_owner(patcher_, obj, "bad value", &first->ob, 7, "more", "kivo:x", S("noshow")),
              1);
    EXPECT_EQ(jpatcher_error_obtrusive_owner(patcher_, obj, "bad value", &second->ob, 9, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(messages(patcher_), (std::vector<std::string>{"bad value"}));
    // Two filings give one notice and one "vis": a duplicate message notifies nobody again.
    EXPECT_EQ(heard(v, "obtrusiveerror"), 1);
    EXPECT_EQ(heard(v, "vis"), 1);
    // The window's message bar shows it: the console does not hear of it.
    EXPECT_TRUE(posts.texts(POST_KIND_ERROR).empty());

    // The entry's keys, in order, and what reading it gives.
    t_dictionary *d = static_cast<t_dictionary *>(linklist_getindex(errors(patcher_), 0));
    // The dictionary keys keep insertion order: the object and owner data first, then the texts,
    // then the dontshowid symbol.
    EXPECT_EQ(keys(d), (std::vector<std::string>{"object", "owner", "param", "message", "linktext", "hyperlink",
                                                 "dontshowid"}));
    t_object *o = nullptr, *ow = nullptr;
    const char *msg = nullptr, *lt = nullptr, *hl = nullptr;
    t_atom_long param = 0;
    t_symbol *ds = nullptr;
    // The reader returns -1 whether or not it finds the entry, so the tests judge it by its
    // outputs.
    EXPECT_EQ(jpatcher_get_obtrusiveerror(patcher_, 0, &o, &msg, &ow, &param, &lt, &hl, &ds), -1);
    EXPECT_EQ(o, obj);
    EXPECT_EQ(ow, &first->ob);
    EXPECT_EQ(param, 7);
    EXPECT_STREQ(msg, "bad value");
    EXPECT_STREQ(lt, "more");
    EXPECT_STREQ(hl, "kivo:x");
    EXPECT_EQ(ds, S("noshow"));

    // Without an object (the patcher's "error" message), still an entry.
    jpatcher_error_obtrusive(patcher_, nullptr, "second", nullptr, nullptr, nullptr);
    EXPECT_EQ(messages(patcher_), (std::vector<std::string>{"bad value", "second"}));
    // o is preset to a non-null value to prove that an entry filed without an object reads back as
    // null, not as untouched.
    o = patcher_;
    jpatcher_get_obtrusiveerror(patcher_, 1, &o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(o, nullptr);

    view_log().clear();
    // Dismissing entry 0 sends errordismissed with param 7 to first only. second was never stored.
    jpatcher_clear_obtrusiveerror(patcher_, 0);
    EXPECT_EQ(dismissals(), (std::vector<std::pair<Owner *, t_atom_long>>{{first, 7}}));
    EXPECT_EQ(messages(patcher_), (std::vector<std::string>{"second"}));
    EXPECT_EQ(heard(v, "obtrusiveerror"), 1);

    // An index that does not exist changes nothing, but the views still hear.
    jpatcher_clear_obtrusiveerror(patcher_, 5);
    jpatcher_clear_obtrusiveerror(patcher_, -1);
    EXPECT_EQ(heard(v, "obtrusiveerror"), 3);
    EXPECT_EQ(messages(patcher_), (std::vector<std::string>{"second"}));

    // Without an owner nobody is told; the emptied list goes.
    jpatcher_clear_obtrusiveerror(patcher_, 0);
    EXPECT_EQ(dismissals().size(), 1u);
    EXPECT_EQ(errors(patcher_), nullptr);
}

TEST_F(graph_errorbar, FiledWithThePatcherWhoseWindowShowsIt) {
    // The error comes from a subpatcher; which window may show it decides.
    struct Case {
        const char *name;
        bool sub_view, top_view, visible, framed, windowed;
        const char *filed; // "sub", "top" or "console"
    } cases[] = {
        {"own window", true, true, true, true, false, "sub"},
        {"parent's window", false, true, true, true, false, "top"},
        {"parent's window hidden", false, true, false, true, false, "console"},
        {"parent's view without a frame", false, true, true, false, false, "console"},
        {"parent's view held by a window without a frame", false, true, true, false, true, "console"},
        {"no view anywhere", false, false, true, true, false, "console"},
    };
    // Each case builds its own box and views and frees them at the end, so no entry or view
    // carries over to the next row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t_object *box = nullptr;
        t_object *s = sub("inner", 10, 10, &box);
        ASSERT_NE(s, nullptr);
        TView *sv = c.sub_view ? view(s, c.visible, c.framed, c.windowed) : nullptr;
        TView *tv = c.top_view ? view(patcher_, c.visible, c.framed, c.windowed) : nullptr;
        view_log().clear();
        PostCapture posts;

        // A filed error returns 1 and a console post returns 0.
        EXPECT_EQ(jpatcher_error_obtrusive(s, box, "inner trouble", nullptr, nullptr, nullptr),
                  std::string(c.filed) == "console" ? 0 : 1);
        const std::vector<std::string> one{"inner trouble"}, none;
        EXPECT_EQ(messages(s), std::string(c.filed) == "sub" ? one : none);
        EXPECT_EQ(messages(patcher_), std::string(c.filed) == "top" ? one : none);
        if (std::string(c.filed) == "top") {
            EXPECT_EQ(heard(tv, "obtrusiveerror"), 1);
        }
        if (std::string(c.filed) == "sub") {
            EXPECT_EQ(heard(sv, "obtrusiveerror"), 1);
        }
        // A window's message bar shows a filed error; the console gets
        // only what no window can show, once, as an error of the object.
        auto got = posts.take();
        if (std::string(c.filed) == "console") {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].kind, POST_KIND_ERROR);
            EXPECT_EQ(got[0].text, "inner trouble");
            EXPECT_EQ(got[0].object, box);
        } else {
            EXPECT_TRUE(got.empty());
        }

        // Views are unlinked and freed before the box, so no view stays linked to the subpatcher
        // that freeing the box takes with it.
        jpatcher_clearall_obtrusiveerrors(patcher_);
        for (auto &[p, v] : views_) {
            if (jpatcher_cast(p)) jpatcher_unlinkview(p, &v->ob);
            object_free(v);
        }
        views_.clear();
        object_free(box);
    }
    // Not a patcher at all: the console.
    PostCapture posts;
    // A null patcher has no window to show the error, so it goes to the console and the call
    // returns 0.
    EXPECT_EQ(jpatcher_error_obtrusive(nullptr, nullptr, "nowhere", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), (std::vector<std::string>{"nowhere"}));
}

TEST_F(graph_errorbar, ReadingFillsOnlyWhatIsAskedFor) {
    view(patcher_, true, true);
    Owner *o = owner();
    jpatcher_error_obtrusive_owner(patcher_, patcher_, "m", &o->ob, 3, nullptr, nullptr, nullptr);

    // Every output may be null.
    EXPECT_EQ(jpatcher_get_obtrusiveerror(patcher_, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              -1);
    // Owner and param need the object asked for too; absent texts stay null.
    t_object *ow = &o->ob;
    // The presets show that outputs are overwritten. With no object asked for, the owner and param
    // come back as null and 0, and the absent linktext turns "x" into null.
    t_atom_long param = 99;
    const char *msg = nullptr, *lt = "x";
    jpatcher_get_obtrusiveerror(patcher_, 0, nullptr, &msg, &ow, &param, &lt, nullptr, nullptr);
    EXPECT_STREQ(msg, "m");
    EXPECT_EQ(ow, nullptr);
    EXPECT_EQ(param, 0);
    EXPECT_EQ(lt, nullptr);

    // Missing entries, missing lists and non-patchers clear the outputs.
    for (auto [p, index] : {std::pair<t_object *, long>{patcher_, 1}, {patcher_, -1}, {nullptr, 0}, {&o->ob, 0}}) {
        t_object *obj = patcher_;
        msg = "stale";
        EXPECT_EQ(jpatcher_get_obtrusiveerror(p, index, &obj, &msg, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(obj, nullptr);
        EXPECT_EQ(msg, nullptr);
    }
    // Both calls on a null patcher must simply return.
    jpatcher_clear_obtrusiveerror(nullptr, 0); // nothing to clear, no crash
    jpatcher_clearall_obtrusiveerrors(nullptr);
}

TEST_F(graph_errorbar, FreeingThePatcherDismissesItsErrors) {
    // This patcher is separate from the fixture's, so the test can free it and watch the
    // dismissals.
    auto *p = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher")));
    ASSERT_NE(p, nullptr);
    TView *v = view(p, true, true);
    Owner *a = owner(), *b = owner();
    jpatcher_error_obtrusive_owner(p, p, "one", &a->ob, 1, nullptr, nullptr, nullptr);
    jpatcher_error_obtrusive_owner(p, p, "two", &b->ob, 2, nullptr, nullptr, nullptr);
    // Freeing the patcher dismisses its entries in filing order: a with 1, then b with 2.
    object_free(p);
    EXPECT_EQ(dismissals(), (std::vector<std::pair<Owner *, t_atom_long>>{{a, 1}, {b, 2}}));
    // p is already freed, so the view is freed here and views_ is cleared, which keeps TearDown
    // from unlinking it again.
    object_free(v);
    views_.clear();
}

// A deleted box leaves no entry pointing at it or at its object: reading
// or dismissing the entry afterwards must not touch freed memory.
TEST_F(graph_errorbar, DeletedBoxesLeaveTheirEntries) {
    view(patcher_, true, true);
    t_object *box = nullptr;
    t_object *inner = sub("gone", 10, 10, &box);
    ASSERT_NE(inner, nullptr);
    // Filed from the subpatcher, shown by the parent's window.
    jpatcher_error_obtrusive_owner(inner, box, "from the box", inner, 3, nullptr, nullptr, nullptr);
    jpatcher_error_obtrusive_owner(patcher_, inner, "from the object", box, 4, nullptr, nullptr, nullptr);
    ASSERT_EQ(messages(patcher_), (std::vector<std::string>{"from the box", "from the object"}));
    // Freeing the box also frees its subpatcher, so both entries lose their object and their
    // owner.
    object_free(box);
    for (long i = 0; i < 2; ++i) {
        t_object *o = patcher_, *ow = patcher_;
        jpatcher_get_obtrusiveerror(patcher_, i, &o, nullptr, &ow, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(o, nullptr) << i;
        EXPECT_EQ(ow, nullptr) << i;
    }
    jpatcher_clearall_obtrusiveerrors(patcher_);
    // The owners of both entries were freed, so clearing them dismisses to nobody.
    EXPECT_TRUE(dismissals().empty()) << "nobody is left to tell";
}

TEST_F(graph_errorbar, KivoLinksSendTheirSelectorToTheApplication) {
    t_symbol *kivo = S("kivo");
    // The binding of the symbol "kivo" is saved here and restored at the end, so later tests see
    // it unchanged.
    t_object *saved = kivo->thing;
    t_object *app = new_app();
    kivo->thing = app;
    struct Case {
        const char *link;
        std::vector<std::string> sent;
    } cases[] = {
        {"kivo:kvt_ping", {"kvt_ping/0"}},
        {"kivo:", {}},
        {"https://example.org/kivo:kvt_ping", {}},
        {"KIVO:kvt_ping", {}},
        {nullptr, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link ? c.link : "(null)");
        app_heard().clear();
        // The link text plays no part, and only the link decides what is sent.
        jpatcher_obtrusiveerror_linkclicked(patcher_, "click here", c.link);
        EXPECT_EQ(app_heard(), c.sent);
    }
    kivo->thing = saved;
    object_free(app);
}

// ---- tabs

class graph_tabs : public graph_errorbar {
protected:
    // The tab patchers of the host's list, the root as "root", the others
    // as their box's (x, y).
    std::vector<std::string> order(t_object *host) {
        std::vector<std::string> out;
        // The root tab is found by its tabpatcher being the host itself. Every other tab is named
        // by its box's rect, truncated to int.
        t_linklist *l = jpatcher_cast(host)->tabs;
        for (long i = 0; l && i < linklist_getsize(l); ++i) {
            auto *t = static_cast<t_patchertabimpl *>(linklist_getindex(l, i));
            if (t->tabpatcher == host) {
                out.push_back("root");
                continue;
            }
            t_rect r{};
            jbox_get_patching_rect(jpatcher_cast(t->tabpatcher)->box, &r);
            out.push_back("(" + std::to_string(int(r.x)) + "," + std::to_string(int(r.y)) + ")");
        }
        return out;
    }
    t_object *tab_for(t_object *p) {
        // Creates a tab record for p and adds it to patcher_'s list, which starts with the root
        // tab when it is first made.
        t_object *t = patchertabimpl_new(p, 1);
        patchertabimpl_addtab(t, patcher_);
        return t;
    }
    static void move(t_object *box, double x, double y) {
        // Sets the size to 40 by 20, the same as sub, so only the position changes.
        t_atom av[4];
        atom_setfloat(av, x);
        atom_setfloat(av + 1, y);
        atom_setfloat(av + 2, 40);
        atom_setfloat(av + 3, 20);
        object_attr_setvalueof(box, S("patching_rect"), 4, av);
    }
    static std::string tabname(t_object *tab) { return object_attr_getsym(tab, S("tabname"))->name; }
};

TEST_F(graph_tabs, RootFirstThenByXThenY) {
    TView *v = view(patcher_, true, true);
    t_object *a = sub("a", 50, 0), *b = sub("b", 10, 30), *c = sub("c", 10, 20);
    ASSERT_TRUE(a && b && c);
    for (t_object *p : {a, b, c}) tab_for(p);
    // The patchers were made as a, b, c, but they are listed by x, then y: c (10,20), b (10,30), a
    // (50,0).
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"root", "(10,20)", "(10,30)", "(50,0)"}));
    // Adding three tabs gives four notices, because the root tab arrives with the first one.
    EXPECT_EQ(heard(v, "tabschanged"), 4) << "three tabs and the root";

    // Names: the window title, "unnamed" without one, " (root)" for the host.
    object_attr_setsym(patcher_, S("title"), S("host"));
    object_attr_setsym(a, S("title"), S("alpha"));
    // With both title and name empty, the tab name falls back to "unnamed".
    jpatcher_cast(b)->title = S("");
    jpatcher_cast(b)->name = S("");
    EXPECT_EQ(tabname(jpatcher_cast(patcher_)->tab), "host (root)");
    EXPECT_EQ(tabname(jpatcher_cast(a)->tab), "alpha");
    EXPECT_EQ(tabname(jpatcher_cast(b)->tab), "unnamed");
    EXPECT_EQ(object_attr_getobj(jpatcher_cast(a)->tab, S("tabpatcher")), a);

    // The host hides itself, then shows itself again.
    object_attr_setlong(patcher_, S("showrootpatcherontab"), 0);
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"(10,20)", "(10,30)", "(50,0)"}));
    object_attr_setlong(patcher_, S("showrootpatcherontab"), 1);
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"root", "(10,20)", "(10,30)", "(50,0)"}));
}

TEST_F(graph_tabs, MovingABoxResorts) {
    TView *v = view(patcher_, true, true);
    t_object *ba = nullptr, *bb = nullptr, *bc = nullptr;
    t_object *a = sub("a", 50, 0, &ba), *b = sub("b", 10, 30, &bb), *c = sub("c", 10, 20, &bc);
    for (t_object *p : {a, b, c}) tab_for(p);

    view_log().clear();
    // Moving a to x 5 puts it first, so one resort sends one notice.
    move(ba, 5, 0);
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"root", "(5,0)", "(10,20)", "(10,30)"}));
    EXPECT_EQ(heard(v, "tabschanged"), 1);
    move(bb, 10, 10); // same x: the y decides
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"root", "(5,0)", "(10,10)", "(10,20)"}));
    EXPECT_EQ(heard(v, "tabschanged"), 2);
    // A move that keeps the order says nothing.
    move(bc, 10, 25);
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"root", "(5,0)", "(10,10)", "(10,25)"}));
    EXPECT_EQ(heard(v, "tabschanged"), 2);
}

TEST_F(graph_tabs, LastSubpatcherTabTakesTheRootAndTheList) {
    t_object *box_b = nullptr;
    t_object *a = sub("a", 50, 0), *b = sub("b", 10, 30, &box_b), *c = sub("c", 10, 20);
    t_object *ta = tab_for(a), *tb = tab_for(b), *tc = tab_for(c);
    t_jpatcher *host = jpatcher_cast(patcher_);

    // Hidden: out of the list, but still its patcher's tab record.
    patchertabimpl_setshowontab(ta, 0);
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"root", "(10,20)", "(10,30)"}));
    EXPECT_EQ(jpatcher_cast(a)->tab, ta);
    // Freeing a tab takes it out of its host.
    object_free(tc);
    EXPECT_EQ(jpatcher_cast(c)->tab, nullptr);
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"root", "(10,30)"}));
    // Freeing the box frees the subpatcher and its tab: the last one.
    ASSERT_EQ(jpatcher_cast(b)->tab, tb);
    // ta is hidden, so tb is the last listed tab. Freeing its box frees it, and the host then
    // drops both the list and the root tab.
    object_free(box_b);
    EXPECT_EQ(host->tabs, nullptr);
    EXPECT_EQ(host->tab, nullptr);

    // Shown again, the tab brings a new list and root tab.
    patchertabimpl_setshowontab(ta, 1);
    EXPECT_EQ(host->tabs, nullptr) << "a tab without a host is not added by its flag";
    patchertabimpl_addtab(ta, patcher_);
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"root", "(50,0)"}));
    // Removing the only subpatcher tab again drops the list and the root tab, and clears the tab's
    // host.
    jpatcher_removetab(patcher_, ta);
    EXPECT_EQ(host->tabs, nullptr);
    EXPECT_EQ(host->tab, nullptr);
    EXPECT_EQ(reinterpret_cast<t_patchertabimpl *>(ta)->host, nullptr);
}

TEST_F(graph_tabs, ShowOnTabAttributePutsASubpatcherOnItsParentsTabsAndComesBackFromAFile) {
    t_object *a = sub("a", 50, 0);
    ASSERT_NE(a, nullptr);
    // showontab starts at 0. Setting it to 1 builds the root tab and a's tab, and setting it back
    // to 0 drops the list.
    EXPECT_EQ(object_attr_getlong(a, S("showontab")), 0);
    object_attr_setlong(a, S("showontab"), 1);
    EXPECT_EQ(object_attr_getlong(a, S("showontab")), 1);
    EXPECT_EQ(order(patcher_), (std::vector<std::string>{"root", "(50,0)"}));
    object_attr_setlong(a, S("showontab"), 0);
    EXPECT_EQ(jpatcher_cast(patcher_)->tabs, nullptr);

    // A saved subpatcher that was on a tab is on a tab again when read.
    const std::string text =
        "{\"patcher\":{\"fileversion\":1,\"rect\":[0,0,400,300],\"boxes\":[{\"box\":{\"id\":\"obj-1\","
        "\"kivoclass\":\"newobj\",\"text\":\"p alpha\",\"patching_rect\":[30,40,60,22],\"numinlets\":0,"
        "\"numoutlets\":0,\"patcher\":{\"fileversion\":1,\"rect\":[0,0,300,200],\"showontab\":1,"
        "\"boxes\":[],\"lines\":[]}}}],\"lines\":[]}}";
    // The nested patcher's saved showontab of 1 puts it on the loaded patcher's tabs, at its box's
    // rect (30,40).
    auto *loaded = static_cast<t_object *>(
        jpatcher_load_frombuffer("tabs.kivopat", 0, text.c_str(), static_cast<long>(text.size()), 0, nullptr));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(order(loaded), (std::vector<std::string>{"root", "(30,40)"}));
    object_free(loaded);
}

} // namespace
