// The reference aids in patcher views: the "details" box, the "refbar"
// list, the reference sidebar window with its history and layout, and the
// operator help overlay. Class documentation comes from a test store set
// through the reference-page lookup (Kivo ships none).
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "docs/docs_internal.h"
#include "docs/reference.h"
#include "kivo/json.h"
#include "pv_fixture.h"

namespace reference_test {

using kivo::test::L;
using kivo::test::Y;

// The atom is preset to long 0, so a failed parse, or a result that is not an object, returns null
// instead of reading garbage.
t_dictionary *dict_of(const char *json) {
    t_jsonreader *r = jsonreader_new();
    t_atom a;
    atom_setlong(&a, 0);
    jsonreader_parse(r, json, &a);
    object_free(r);
    return atom_gettype(&a) == AT_OBJ ? static_cast<t_dictionary *>(atom_getobj(&a)) : nullptr;
}

// The store: (name space, class) -> documentation.
std::map<std::pair<std::string, std::string>, t_dictionary *> g_store;

// Installed through refpage_setlookup. It hands back the stored pointer, and the store keeps
// ownership until TearDown frees it.
t_dictionary *store_lookup(t_symbol *ns, t_symbol *name) {
    auto it = g_store.find({ns->name, name->name});
    return it == g_store.end() ? nullptr : it->second;
}

// The ASSERT returns only from this helper on a bad parse. A later store under the same (name
// space, class) pair replaces the map entry.
void store(const char *ns, const char *name, const char *json) {
    t_dictionary *d = dict_of(json);
    ASSERT_NE(d, nullptr) << json;
    g_store[{ns, name}] = d;
}

// metro: every section, a non-dictionary category, a placeholder digest,
// the arguments' OBJARG_NAME entry and see-also entries of two kinds.
const char *kMetro = R"({
  "digest": "Output a bang at regular intervals",
  "description": "metro sends bangs.",
  "inlets": {"0": {"digest": "Start or stop"}},
  "outlets": "not a dictionary",
  "objargs": {"OBJARG_NAME": {"digest": "skip"}, "interval": {"digest": "TEXT HERE"}},
  "methods": {"bang": {"digest": "Start the metronome", "description": "bang starts it"},
              "stop": {"digest": "Stop the metronome"},
              "Bang": {"digest": "Another case"}},
  "attributes": {"active": {"digest": "On or off", "displayname": "Active"}},
  "seealsos": {"object": {"counter": "Counter object"}, "tutorial": {"timing": "Timing & <sync>"}, "bad": 5},
  "tags": {"Timing": {}}
})";

class ReferenceTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        // The static initialiser runs once per process, so the externals folder is added to the
        // search path only once across all tests.
        static bool externals = [] {
            short folder = 0;
            char file[KIVO_FILENAME_MAX];
            if (path_frompathname(KIVO_BOX_EXTERNALS_DIR, &folder, file) == 0) path_addsearchpath(folder, 0);
            return true;
        }();
        (void)externals;
        // The capture records what the library posts; errors() reads the level-1 texts from it.
        capture = std::make_unique<kivo::test::PostCapture>();
        store("box", "metro", kMetro);
        store("box", "line", R"({"digest": "Ramp", "methods": {"float": {"digest": "Go there"}}})");
        store("box", "delay", R"({"digest": "Wait", "methods": {}})");
        store("box", "counter", R"({"digest": "Count", "description": "counts"})");
        // Set after the store is filled, so the first lookup already finds every class.
        refpage_setlookup(store_lookup);
    }
    void TearDown() override {
        // The lookup is cleared first. The stored dictionaries are freed only after the base
        // TearDown has freed the patchers and the views that showed them.
        refpage_setlookup(nullptr);
        PatcherViewTest::TearDown();
        for (auto &e : g_store) object_free(e.second);
        g_store.clear();
        capture.reset();
    }
    std::vector<std::string> errors() { return capture->texts(1); }

    t_object *one_box(const std::string &cls, const std::string &extra, double w = 240, double h = 200) {
        // The one box gets class cls, empty text, one inlet and no outlets. Its patcher is kept in
        // the member for make_view and freed by TearDown.
        patcher = load(kivo::test::pv::patcher_json({{"obj-1", "", 10, 10, w, h, 1, 0, extra, cls}}));
        return patcher ? box(patcher, "obj-1") : nullptr;
    }
    static std::vector<std::string> rows(t_object *refbar) {
        char **r = nullptr;
        // The probe returns a row count and an allocated array of allocated strings; each string
        // and then the array are freed here.
        long n = refbar_probe_rows(refbar, &r);
        std::vector<std::string> out;
        for (long i = 0; i < n; ++i) {
            out.emplace_back(r[i]);
            sysmem_freeptr(r[i]);
        }
        if (r) sysmem_freeptr(r);
        return out;
    }
    std::unique_ptr<kivo::test::PostCapture> capture;
    t_object *patcher = nullptr;
};

// ---- details

TEST_F(ReferenceTest, DetailsButtonsSitLeftToRightAlongTheBottom) {
    const double widths[3] = {30, 25, 20};
    t_rect r[3];
    // With widths 30, 25 and 20 and 100 as the third argument, each button is 5 wider than its
    // width (35, 30, 25), 10 apart: x is 5, 50 and 90. Each top is 100 - 25 = 75 and each height
    // is 20.
    details_placebuttons(widths, 3, 100, r);
    const double want[3][4] = {{5, 75, 35, 20}, {50, 75, 30, 20}, {90, 75, 25, 20}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].x, want[i][0]) << i;
        EXPECT_EQ(r[i].y, want[i][1]) << i;
        EXPECT_EQ(r[i].width, want[i][2]) << i;
        EXPECT_EQ(r[i].height, want[i][3]) << i;
    }
}

// Records the "action" notices of a box.
std::vector<std::string> g_actions;
void watcher_notify(t_object *, t_symbol *, t_symbol *msg, void *, void *data) {
    // Only "action" notices are kept, and their data is the action's symbol.
    if (msg == gensym("action")) g_actions.push_back(static_cast<t_symbol *>(data)->name);
}
t_object *watcher_new() {
    // The class is made and registered once per process, however many tests call this.
    static t_class *k = [] {
        t_class *c = class_new("kvt_ref_watcher", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(c, kivo::test::as_method(watcher_notify), "notify", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    return static_cast<t_object *>(object_alloc(k));
}

TEST_F(ReferenceTest, DetailsShowsDefaultsKnownAndUnknownClassesAndReportsButtonClicks) {
    t_object *b = one_box("details",
                          R"(,"deftitle":"Objects","defdigest":"Pick one","defdesc":"Long text",)"
                          R"("button1":["open","Open"],"button2":["","Help"],"defaultbgcolor":[0.1,0.2,0.3,1.0])");
    ASSERT_NE(b, nullptr);
    t_details_probe p;
    // Before any view exists the box has no component, so the probe fails with -1.
    EXPECT_EQ(details_probe(b, &p), -1) << "no view: no component";
    object_method_typed(b, gensym("show"), 0, nullptr, nullptr); // nothing without a component, no crash
    t_object *view = make_view(patcher);
    ASSERT_EQ(details_probe(b, &p), 0);

    object_method_typed(b, gensym("show"), 0, nullptr, nullptr);
    ASSERT_EQ(details_probe(b, &p), 0);
    EXPECT_EQ(p.isdefault, 1);
    EXPECT_STREQ(p.title, "Objects - Pick one");
    EXPECT_STREQ(p.description, "Long text");
    EXPECT_DOUBLE_EQ(p.background.blue, 0.3);
    // button2's action is empty, so only button1 is made.
    ASSERT_EQ(p.buttons, 1) << "an empty action makes no button";
    EXPECT_EQ(p.visible[0], 0) << "buttons hide under the default texts";

    // A known class: name, digest and description; a button set after the
    // first show is made at the next.
    t_atom two[2] = {Y("help"), Y("Help")};
    // button2 is set after the first show; the button is made at the next show, which the count of
    // 2 below confirms.
    object_attr_setvalueof(b, gensym("button2"), 2, two);
    t_atom name = Y("metro");
    object_method_typed(b, gensym("show"), 1, &name, nullptr);
    ASSERT_EQ(details_probe(b, &p), 0);
    EXPECT_EQ(p.isdefault, 0);
    EXPECT_STREQ(p.title, "metro - Output a bang at regular intervals");
    EXPECT_STREQ(p.description, "metro sends bangs.");
    ASSERT_EQ(p.buttons, 2);
    EXPECT_EQ(p.visible[0], 1);
    EXPECT_EQ(p.rects[0].x, 5);
    // The box is 200 high, so buttons sit 25 above its bottom, as details_placebuttons places
    // them.
    EXPECT_EQ(p.rects[0].y, 200 - 25);
    EXPECT_GT(p.rects[1].x, p.rects[0].x + p.rects[0].width);
    t_symbol *shown = nullptr;
    object_method(b, gensym("getname"), &shown);
    EXPECT_EQ(shown, gensym("metro"));

    // Unknown: the name alone.
    name = Y("nosuchclass");
    object_method_typed(b, gensym("show"), 1, &name, nullptr);
    ASSERT_EQ(details_probe(b, &p), 0);
    EXPECT_STREQ(p.title, "nosuchclass");
    EXPECT_STREQ(p.description, "");

    t_object *w = watcher_new();
    // Registering and attaching the watcher lets the box's action notices reach watcher_notify.
    object_attach_byptr_register(w, b, gensym("box"));
    g_actions.clear();
    // Button 1 is clicked before button 0, and the recorded actions keep that order: "help", then
    // "open".
    details_clickbutton(b, 1);
    details_clickbutton(b, 0);
    EXPECT_EQ(g_actions, (std::vector<std::string>{"help", "open"}));
    object_detach_byptr(w, b);
    object_free(w);
    object_free(view);
}

// ---- refbar

TEST_F(ReferenceTest, RefbarBuildsSectionsFromDocumentationAndFilters) {
    t_object *b = one_box("refbar", R"(,"objectname":"metro")");
    ASSERT_NE(b, nullptr);
    // With no name space given, the refbar uses "box".
    EXPECT_EQ(object_attr_getsym(b, gensym("classnamespace")), gensym("box"));
    long n = 0;
    t_symbol **keys = nullptr;
    object_method(b, gensym("getcategories"), &n, &keys);
    // Nine category keys in a fixed order: inlets first, seealsos seventh, constructors last. The
    // caller frees the array.
    ASSERT_EQ(n, 9);
    EXPECT_EQ(keys[0], gensym("inlets"));
    EXPECT_EQ(keys[6], gensym("seealsos"));
    EXPECT_EQ(keys[8], gensym("constructors"));
    sysmem_freeptr(keys);

    // Outlets that are not a dictionary and empty sections show nothing;
    // OBJARG_NAME is skipped and a placeholder digest is no description.
    const std::vector<std::string> all = {
        "[Inlets]",        "inlets: 0|Start or stop",
        "[Arguments]",     "objargs: interval|",
        "[Messages]",      "methods: bang|Start the metronome",
        "methods: stop|Stop the metronome", "methods: Bang|Another case",
        "[Attributes]",    "attributes: Active|On or off",
        "[See Also]",      "seealsos: counter|Count",
        "seealsos: timing|", "[Tags]", "tags: Timing|"};
    // Headings are "[Section]" and rows are "key: name|digest". The attribute shows its
    // displayname, counter's digest comes from the store, and timing has no page, so its digest is
    // empty.
    EXPECT_EQ(rows(b), all);

    struct {
        const char *filter;
        bool contains;
        std::vector<std::string> want;
    } cases[] = {
        // Contains reads the digest too; starts-with the name only.
        {"metronome", true, {"[Messages]", "methods: bang|Start the metronome", "methods: stop|Stop the metronome"}},
        {"metronome", false, {}},
        {"st", false, {"[Messages]", "methods: stop|Stop the metronome"}},
        // Case counts.
        {"B", false, {"[Messages]", "methods: Bang|Another case"}},
        {"", true, all},
    };
    // Each filter replaces the one before; the last case, an empty contains filter, shows every
    // row again.
    for (const auto &c : cases) {
        object_method(b, gensym(c.contains ? "perform_filter_contains" : "perform_filter_startswith"),
                      gensym(c.filter));
        EXPECT_EQ(rows(b), c.want) << c.filter << (c.contains ? " contains" : " starts with");
    }
    // Filters longer than the buffer are cut, not overrun.
    object_method(b, gensym("perform_filter_contains"), gensym(std::string(200, 'x').c_str()));
    EXPECT_TRUE(rows(b).empty());
    // An unknown category key is accepted without effect.
    object_method(b, gensym("scrolltocategory"), gensym("nosuchkey"));

    // A click publishes the selection.
    EXPECT_EQ(refbar_clickitem(b, gensym("methods"), gensym("stop")), -1) << "filtered away";
    object_method(b, gensym("perform_filter_contains"), gensym(""));
    ASSERT_EQ(refbar_clickitem(b, gensym("methods"), gensym("stop")), 0);
    EXPECT_EQ(object_attr_getsym(b, gensym("selectedname")), gensym("stop"));
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(b, gensym("selecteditem"), &ac, &av);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(atom_getsym(av), gensym("methods"));
    EXPECT_EQ(atom_getsym(av + 1), gensym("stop"));
    // The value array is allocated for the caller, which frees it.
    sysmem_freeptr(av);

    // The list in a view shows every row again.
    object_method(b, gensym("perform_filter_startswith"), gensym("zzz"));
    t_object *view = make_view(patcher);
    // Making a view shows all rows although the "zzz" filter was set before.
    EXPECT_EQ(rows(b), all);
    object_free(view);
}

TEST_F(ReferenceTest, RefbarCategoriesFromADictionaryOpenOnlyBoxClasses) {
    // The non-dictionary "broken" entry is skipped. "!=" has an empty dictionary, so its digest is
    // empty.
    t_dictionary *ops = dict_of(R"({"math": {"+": {"digest": "Add"}, "!=": {}}, "broken": 3})");
    ASSERT_NE(ops, nullptr);
    for (const char *ns : {"box", "dsp.quib"}) {
        t_object *b = one_box("refbar", std::string(R"(,"classnamespace":")") + ns + "\"");
        ASSERT_NE(b, nullptr);
        // Without an object name the refbar has no sections until categories are given.
        EXPECT_TRUE(rows(b).empty()) << "no object name: no sections";
        object_method(b, gensym("dictionary_categories"), ops);
        EXPECT_EQ(rows(b), (std::vector<std::string>{"[math]", "math: +|Add", "math: !=|"})) << ns;
        // take() drops earlier posts, so errors() then holds only what the double-click posts.
        capture->take();
        // Double-click: an object of the "box" name space asks for its help;
        // an operator of a code-generation patcher opens nothing.
        EXPECT_EQ(refbar_doubleclickitem(b, gensym("math"), gensym("+")), 0);
        const auto said = errors();
        if (std::string(ns) == "box")
            EXPECT_EQ(said, std::vector<std::string>{"no help file found for plus"});
        else
            EXPECT_TRUE(said.empty()) << said[0];
    }
    object_free(ops);
}

// ---- the sidebar window

struct Sidebar {
    t_object *w = nullptr;
    t_refbarwindow_probe p{};
    void read() { refbarwindow_probe(w, &p); }
    std::vector<std::string> names(t_symbol **list, long n) {
        std::vector<std::string> out;
        // At most eight names are read; null entries show as "(null)".
        for (long i = 0; i < n && i < 8; ++i) out.emplace_back(list[i] ? list[i]->name : "(null)");
        return out;
    }
    // The comma operator refreshes the probe before the list is read.
    std::vector<std::string> back() { return read(), names(p.backnames, p.back); }
    std::vector<std::string> forward() { return read(), names(p.forwardnames, p.forward); }
    std::string name() { return read(), p.name ? p.name->name : "(null)"; }
    void go(const char *object) {
        t_atom a[2] = {Y("object"), Y(object)};
        // The atom count travels in the pointer argument, followed by the atoms ("object" and the
        // name), as the linkaction message receives it.
        object_method(w, gensym("linkaction"), reinterpret_cast<void *>(2L), a);
    }
};

t_object *new_sidebar(const char *name, t_object *owner = nullptr) {
    // The owner atom is passed only when an owner is given, making four arguments instead of
    // three.
    t_atom a[4] = {Y(name), Y(""), L(0), kivo::test::O(owner)};
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("refbarwindow"), owner ? 4 : 3, a));
}

std::string markup_text(t_object *b) {
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(b, gensym("text"), &ac, &av);
    std::string s;
    // The text attribute holds one string object; anything else gives "".
    if (ac == 1 && atom_gettype(av) == AT_OBJ) s = string_getptr(reinterpret_cast<t_string *>(atom_getobj(av)));
    if (av) sysmem_freeptr(av);
    return s;
}

TEST_F(ReferenceTest, SidebarHistoryStepsBackAndForwardAndANewPageEmptiesForward) {
    Sidebar s;
    s.w = new_sidebar("metro");
    ASSERT_NE(s.w, nullptr);
    s.read();
    ASSERT_TRUE(s.p.hasdictionary);
    EXPECT_EQ(s.name(), "metro");
    // The patcher's title is the page name followed by " reference".
    EXPECT_EQ(object_attr_getsym(s.p.patcher, gensym("title")), gensym("metro reference"));
    EXPECT_FALSE(rows(s.p.refbar).empty());

    // Going to the page already shown records nothing in the history.
    s.go("metro"); // the page shown: nothing recorded
    EXPECT_TRUE(s.back().empty());
    s.go("line");
    s.go("delay");
    // The back list runs from the most recent page: line, then metro.
    EXPECT_EQ(s.back(), (std::vector<std::string>{"line", "metro"}));
    object_method(s.w, gensym("refbar_back"));
    EXPECT_EQ(s.name(), "line");
    EXPECT_EQ(s.forward(), std::vector<std::string>{"delay"});
    EXPECT_EQ(s.back(), std::vector<std::string>{"metro"});
    object_method(s.w, gensym("refbar_fwd"));
    EXPECT_EQ(s.name(), "delay");
    EXPECT_EQ(s.back(), (std::vector<std::string>{"line", "metro"}));
    EXPECT_TRUE(s.forward().empty());

    object_method(s.w, gensym("refbar_back"));
    ASSERT_EQ(s.forward().size(), 1u);
    // A new page after a back step empties the forward list.
    s.go("counter"); // a new page after a back step
    EXPECT_TRUE(s.forward().empty());
    EXPECT_EQ(s.name(), "counter");
    object_method(s.w, gensym("refbar_fwd")); // nothing to step to
    EXPECT_EQ(s.name(), "counter");

    // An unknown object changes the name but keeps the boxes and records
    // nothing more.
    const long before = (s.read(), s.p.back);
    s.go("nosuchclass");
    s.read();
    EXPECT_FALSE(s.p.hasdictionary);
    // The page left is still recorded, but the boxes keep counter's content, as the unchanged
    // title shows.
    EXPECT_EQ(s.p.back, before + 1) << "the counter page was left";
    EXPECT_EQ(object_attr_getsym(s.p.patcher, gensym("title")), gensym("counter reference"));
    object_free(s.w);
}

TEST_F(ReferenceTest, SidebarDetailsFollowTheListAndLayoutFollowsShowdetails) {
    Sidebar s;
    s.w = new_sidebar("metro");
    ASSERT_NE(s.w, nullptr);
    s.read();
    ASSERT_NE(s.p.details, nullptr);
    ASSERT_NE(s.p.refbar, nullptr);
    // At first the details show metro's description.
    EXPECT_EQ(markup_text(s.p.details), "metro sends bangs.");
    ASSERT_NE(s.p.comment, nullptr);
    ASSERT_NE(s.p.panel, nullptr);

    struct {
        const char *key, *item, *want;
    } cases[] = {
        {"methods", "bang", "<b>bang</b><br /> bang starts it"},
        {"seealsos", "counter",
         "<link type=\"refpage\" name=\"counter\" display=\"Counter object\">Counter object</link><br /> counts"},
        // The title is escaped for the markup it goes into.
        {"seealsos", "timing", "<b>Timing &#0038; &#0060;sync&#0062;</b><br />Double-click to view the document"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(refbar_clickitem(s.p.refbar, gensym(c.key), gensym(c.item)), 0) << c.item;
        EXPECT_EQ(markup_text(s.p.details), c.want) << c.item;
    }
    // No errors were posted, so every details text parsed as markup.
    EXPECT_EQ(errors(), std::vector<std::string>{}) << "every details text parses";

    // A refpage link shows the display text's object under the link's page.
    t_atom link[7] = {Y("link"), Y("type"), Y("refpage"), Y("name"), Y("line"), Y("display"), Y("line")};
    // Seven atoms: the word "link" and three key-value pairs.
    object_method(s.w, gensym("linkaction"), reinterpret_cast<void *>(7L), link);
    EXPECT_EQ(s.name(), "line");

    // Without details the list reaches the bottom and the pane hides.
    t_object *view = nullptr;
    object_attr_getvalueof(s.w, gensym("view"), nullptr, nullptr);
    // The sidebar's view is read from its "view" attribute.
    view = object_attr_getobj(s.w, gensym("view"));
    ASSERT_NE(view, nullptr);
    object_attr_setlong(s.w, gensym("showdetails"), 0);
    s.go("metro");
    s.read();
    t_rect r{}, vr{};
    jbox_get_rect_for_view(s.p.refbar, view, &r);
    object_attr_get_rect(view, gensym("rect"), &vr);
    juce::Component *canvas = nullptr;
    object_method(view, gensym("patchercomponent"), &canvas);
    // The canvas height is used when a component with a height exists, else 600.
    const double h = canvas && canvas->getHeight() > 0 ? canvas->getHeight() : 600;
    // The list top stays at 33 and it reaches the bottom of the canvas.
    EXPECT_EQ(r.y, 33);
    EXPECT_EQ(r.height, h - 33);
    EXPECT_EQ(object_attr_getlong(s.p.details, gensym("hidden")), 1);
    EXPECT_EQ(object_attr_getlong(s.p.panel, gensym("hidden")), 1);
    object_free(s.w);
}

TEST_F(ReferenceTest, SidebarShowsTheOperatorsOfACodeGenerationPatcher) {
    t_dictionary *ops = dict_of(R"({"math": {"+": {"digest": "Add"}, "-": {"digest": "Subtract"}}})");
    t_symbol *ns = gensym("kvt.quib");
    patcher = load(kivo::test::pv::patcher_json({{"obj-1", "+", 10, 10, 40, 22, 2, 1}}, {},
                                                 R"(,"classnamespace":"kvt.quib")"));
    ASSERT_NE(patcher, nullptr);
    // The name space is also set by message, and the check below confirms it holds.
    object_method(patcher, gensym("setclassnamespace"), ns);
    ASSERT_EQ(object_attr_getsym(patcher, gensym("classnamespace")), ns);
    t_object *owner = make_view(patcher);
    ASSERT_EQ(patcherview_get_patcher(owner), patcher);
    // What registers the name space binds its operators to its name.
    t_object *was = ns->thing;
    // The operators dictionary becomes the symbol's thing, as registering a name space would do.
    // The old value is put back at the end.
    ns->thing = &ops->ob;
    Sidebar s;
    // An empty name with an owner view shows the operators of the owner patcher's name space, and
    // the page name stays null.
    s.w = new_sidebar("", owner);
    ASSERT_NE(s.w, nullptr);
    s.read();
    EXPECT_EQ(s.p.name, nullptr);
    ASSERT_NE(s.p.refbar, nullptr);
    EXPECT_EQ(rows(s.p.refbar), (std::vector<std::string>{"[math]", "math: +|Add", "math: -|Subtract"}));
    // The search keeps only the "-" row, whose digest is "Subtract".
    object_method(s.w, gensym("performsearch"), "Sub");
    EXPECT_EQ(rows(s.p.refbar), (std::vector<std::string>{"[math]", "math: -|Subtract"}));
    // Recorded as the operator list when another page comes.
    store("kvt.quib", "+", R"({"digest": "Add two values"})");
    s.go("+");
    s.read();
    EXPECT_TRUE(s.p.hasdictionary);
    // The operator list is recorded in the history as "operators".
    EXPECT_EQ(s.back(), std::vector<std::string>{"operators"});
    object_method(s.w, gensym("refbar_back"));
    s.read();
    EXPECT_EQ(s.p.name, nullptr);
    // "+" is filed in the forward list under the mapped name "plus".
    EXPECT_EQ(s.forward(), std::vector<std::string>{"plus"}) << "filed under its reference name";
    object_free(s.w);
    object_free(owner);
    ns->thing = was;
    object_free(ops);
}

// ---- the operator help overlay

TEST_F(ReferenceTest, OverlayNamesMapsTextAndHeight) {
    const char *map[][2] = {{"+", "plus"}, {"!=", "noteq"}, {">=", "gte"}, {"%", "mod"}, {"foo", "foo"}};
    // Each operator maps to its file name, and names with no mapping, such as "foo", stay as they
    // are.
    for (auto &m : map) EXPECT_STREQ(map_objectname_to_filename(gensym(m[0]))->name, m[1]);

    t_dictionary *info = dict_of(R"({"module": ["dsp", "x"]})");
    // The domain is the first item of the "module" array; a "module" that is not an array gives
    // the empty symbol.
    EXPECT_EQ(quib_class_info_get_domain(info), gensym("dsp"));
    object_free(info);
    info = dict_of(R"({"module": 3})");
    EXPECT_EQ(quib_class_info_get_domain(info), gensym(""));
    object_free(info);

    char text[4096];
    // The operator name is escaped into the link, and the description's <b> markup is dropped.
    helpover_maketext(gensym("<"), "<b>Less</b> than", text, sizeof text);
    EXPECT_STREQ(text, "<a href=\"doc\" title=\"Open Operator Documentation\">&lt;</a><br /><br />Less than<br />");
    helpover_maketext(gensym("+"), "a < b", text, sizeof text);
    EXPECT_NE(std::string(text).find("a &lt; b"), std::string::npos) << text;

    t_jfont *f = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 11);
    double fh = 0;
    jfont_text_measure(f, "foo", nullptr, &fh);
    jfont_destroy(f);
    // One line of text is twice the rounded font height plus 32; for example, a height of 13.2
    // gives 2 × 13 + 32 = 58.
    EXPECT_DOUBLE_EQ(helpover_bubbleheight("Adds two numbers"), 2 * std::floor(fh + 0.5) + 32);
    // Long text wraps onto more lines, so the bubble is taller than the one-line height.
    EXPECT_GT(helpover_bubbleheight(std::string(400, 'w').append(" and more words to wrap").c_str()),
              2 * std::floor(fh + 0.5) + 32);
}

// Records that an object was freed.
int g_freed = 0;
void freewatch_notify(t_object *, t_symbol *, t_symbol *msg, void *, void *) {
    // Counts "free" notices from the object being watched.
    if (msg == gensym("free")) ++g_freed;
}
t_object *freewatch_new() {
    static t_class *k = [] {
        t_class *c = class_new("kvt_ref_freewatch", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        class_addmethod(c, kivo::test::as_method(freewatch_notify), "notify", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        return c;
    }();
    return static_cast<t_object *>(object_alloc(k));
}

TEST_F(ReferenceTest, OverlayFreesItselfFromTheQueueAndAHelpPatcherReplacesIt) {
    patcher = load(kivo::test::pv::patcher_json({{"obj-1", "!=", 40, 40, 30, 22, 2, 1}}, {},
                                                 R"(,"classnamespace":"kvt.quib")"));
    ASSERT_NE(patcher, nullptr);
    t_object *view = make_view(patcher);
    t_object *b = box(patcher, "obj-1");
    auto overlay = [&] {
        // The overlay's arguments are the view, the name space, the operator's box, the operator
        // name and its description.
        return static_cast<t_object *>(object_new(gensym("nobox"), gensym("helpover"), view, gensym("kvt.quib"), b,
                                                  gensym("!="), "Not equal"));
    };

    struct {
        const char *how;
        std::function<void(t_object *)> dismiss;
    } cases[] = {
        {"link", [](t_object *o) { object_method(o, gensym("linkaction")); }},
        {"popup gone", [](t_object *o) { object_method(o, gensym("patcherview_invis"), nullptr); }},
        {"i button", [](t_object *o) {
             t_object *button = helpover_docbutton(o);
             ASSERT_NE(button, nullptr);
             object_notify(button, gensym("modified"), nullptr);
         }},
    };
    for (auto &c : cases) {
        t_object *o = overlay();
        ASSERT_NE(o, nullptr) << c.how;
        ASSERT_EQ(object_classname(o), gensym("helpover"));
        t_object *w = freewatch_new();
        object_attach_byptr_register(w, o, gensym("nobox"));
        g_freed = 0;
        c.dismiss(o);
        // The overlay is freed later from the queue, never inside the call that dismisses it.
        EXPECT_EQ(g_freed, 0) << c.how << ": never inside the call that asks";
        // The main loop is pumped until the free notice arrives or 2000 ms pass.
        pump_until([] { return g_freed > 0; }, 2000);
        EXPECT_EQ(g_freed, 1) << c.how;
        object_free(w);
    }

    // The operator's box goes while the bubble is up.
    t_object *o = overlay();
    ASSERT_NE(o, nullptr);
    // "vis" puts the bubble up before the box is deleted.
    object_method(o, gensym("vis"));
    t_object *w = freewatch_new();
    object_attach_byptr_register(w, o, gensym("nobox"));
    g_freed = 0;
    // Deleting the operator's box makes the overlay free itself through the queue.
    object_method(patcher, gensym("deleteobj"), b);
    pump_until([] { return g_freed > 0; }, 2000);
    EXPECT_EQ(g_freed, 1);
    object_free(w);

    // A help patcher of the operator's own opens instead of a bubble.
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kvt_helpover_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The help file is named after the name space and the operator's mapped file name: "!="
    // becomes "noteq".
    std::ofstream(dir / "kvt.quib-noteq.kivohelp")
        << kivo::test::pv::patcher_json({{"obj-1", "print helped", 10, 10, 80, 22, 1, 0}});
    short folder = 0;
    char file[KIVO_FILENAME_MAX];
    ASSERT_EQ(path_frompathname(dir.c_str(), &folder, file), 0);
    // Adding the folder to the search path lets the overlay find the help file.
    path_addsearchpath(folder, 0);
    t_object *b2 = newobject_sprintf(patcher, "@kivoclass newobj @text \"!=\" @patching_rect 10 10 30 22");
    ASSERT_NE(b2, nullptr);
    auto *help = static_cast<t_object *>(object_new(gensym("nobox"), gensym("helpover"), view, gensym("kvt.quib"), b2,
                                                    gensym("!="), "Not equal"));
    ASSERT_NE(help, nullptr);
    // With a help patcher found, object_new returns that patcher instead of an overlay.
    EXPECT_EQ(object_classname(help), gensym("jpatcher"));
    object_free(help);
    object_free(view);
    fs::remove_all(dir);
}

} // namespace reference_test
