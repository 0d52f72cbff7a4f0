// The Object Explorer on a virtual X server: its boxes and their layout
// as the view narrows, the tags and search text that filter the catalogue,
// the query menu of the held last tag, the details pane, creating the
// selected object in the target view (and what is no target), the floating
// window's place near the target and its closing after a creation.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "browser/browserboxes.h"
#include "browser/explorer.h"
#include "browser/objdata.h"
#include "docs/docs_internal.h"
#include "kivo/jdesktop.h"
#include "patcherview/pv_fixture.h"

namespace unit_patcherwindow_explorer_test {
namespace {

namespace fs = std::filesystem;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

t_symbol *S(const char *s) { return gensym(s); }

// The catalogue the tests filter: initials, a name with a dot, digests
// that hold the search text, and one object of each flag.
const char *kCatalogue = R"({
  "metro":   { "digest": "Output a bang regularly", "category": ["Basic", "Timing"] },
  "newobj":  { "digest": "Make an object box", "category": ["Basic"] },
  "print":   { "digest": "Print any message", "category": ["Basic"] },
  "amp":     { "digest": "makes it louder", "category": ["Math"] },
  "vx.mix":  { "digest": "Mixes two", "category": ["Math"] },
  "vx.Mop":  { "digest": "Upper case after the dot", "category": ["Math"] },
  "line~":   { "digest": "Ramps", "category": ["Sonrel"] },
  "vxm.movie": { "digest": "Plays a movie", "category": ["Voxim"] },
  "toggle":  { "digest": "On and off", "category": ["Ignored"],
               "palette": { "category": ["UI"], "pic": "toggle.svg", "action": "toggle" } }
})";

// What the last menu offered, and what the next one answers.
struct MenuRecord {
    std::string kind;
    std::vector<std::string> items;
    long ticked = -1;
    long answer = 0;
    std::function<void()> during;
    int shown = 0;
} g_menu;

long record_menu(t_symbol *kind, long count, t_symbol **texts, long ticked) {
    g_menu.kind = kind->name;
    g_menu.items.clear();
    for (long i = 0; i < count; ++i) g_menu.items.emplace_back(texts[i]->name);
    g_menu.ticked = ticked;
    ++g_menu.shown;
    if (g_menu.during) g_menu.during();
    return g_menu.answer;
}

// The documentation the reference lookup answers.
t_dictionary *g_metrodoc = nullptr;
t_dictionary *doc_lookup(t_symbol *, t_symbol *name) { return name == S("metro") ? g_metrodoc : nullptr; }

std::string markup_text(t_object *b) {
    long ac = 0;
    t_atom *av = nullptr;
    object_attr_getvalueof(b, S("text"), &ac, &av);
    std::string s;
    if (ac == 1 && atom_gettype(av) == AT_OBJ) s = string_getptr(reinterpret_cast<t_string *>(atom_getobj(av)));
    if (av) sysmem_freeptr(av);
    return s;
}

t_rect rect_of(t_object *box) {
    t_rect r{};
    object_attr_get_rect(box, S("patching_rect"), &r);
    return r;
}

class ExplorerTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        static const bool searched = [] {
            short folder = 0;
            char file[KIVO_FILENAME_MAX];
            EXPECT_EQ(path_frompathname(KIVO_BOX_EXTERNALS_DIR, &folder, file), 0) << KIVO_BOX_EXTERNALS_DIR;
            path_addsearchpath(folder, 0);
            return true;
        }();
        (void)searched;
        dir = fs::temp_directory_path() / ("kvt_explorer_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "obj-qlookup.json") << kCatalogue;
        ASSERT_EQ(objdata_loadfiles((dir / "obj-qlookup.json").c_str(), 0, nullptr), 0);
        app = static_cast<t_object *>(kivo_getobject());
        wasActive = object_attr_getobj(app, S("activenonfloatingwindow"));
        explorer_setmenufn(record_menu);
        g_menu = MenuRecord{};
        for (const char *pref : {"explorer_hideaftercreate", "explorer_movebelowtarget"})
            object_attr_setlong(app, S(pref), 1);
        object_attr_setlong(app, S("explorer_tab"), 1);
    }
    void TearDown() override {
        if (app) object_attr_setobj(app, S("activenonfloatingwindow"), wasActive);
        for (t_object *e : explorers) object_free(e);
        explorers.clear();
        pump(1);
        explorer_setmenufn(nullptr);
        PatcherViewTest::TearDown();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // An explorer shown as a drawer shows it: its window-less view, sized.
    t_object *embedded(t_explorer_probe *p, int w = 600, int h = 500) {
        auto *e = static_cast<t_object *>(object_new(S("box"), S("explorer")));
        explorers.push_back(e);
        auto *view = static_cast<t_object *>(object_method(e, S("show"), reinterpret_cast<void *>(1L)));
        EXPECT_NE(view, nullptr);
        resize(view, w, h);
        explorer_probe(e, p);
        return e;
    }
    void resize(t_object *view, int w, int h) {
        juce::Component *canvas = nullptr;
        object_method(view, S("patchercomponent"), &canvas);
        ASSERT_NE(canvas, nullptr);
        canvas->setSize(w, h);
        settle(view);
    }
    // The names the explorer's filter passes now.
    std::vector<std::string> passed(t_object *e) {
        t_explorer_probe p;
        explorer_probe(e, &p);
        std::vector<std::string> out;
        // The filter the list is given, run over the catalogue.
        t_objdata_filterresult *r = objdata_performfilter(explorer_getfilter(), e, p.tags[5] ? 2 : 0, 0, nullptr);
        for (long g = 0; r && g < objdata_filterresult_count(r); ++g) {
            t_objdata_category *c = objdata_filterresult_group(r, g);
            for (long i = 0; i < objdata_category_count(c); ++i) {
                t_symbol *name = nullptr;
                dictionary_getsym(objdata_category_entry(c, i), S("name"), &name);
                if (name && std::find(out.begin(), out.end(), name->name) == out.end()) out.emplace_back(name->name);
            }
        }
        objdata_freefilterresult(r);
        std::sort(out.begin(), out.end());
        return out;
    }
    // A patcher window whose view the application takes as the active one.
    t_object *target_window(t_object **patcherOut = nullptr) {
        t_object *p = load(patcher_json({{"obj-1", "t b", 10, 20, 50, 20}}));
        if (patcherOut) *patcherOut = p;
        t_object *view = make_view(p, "jwind");
        object_attr_setobj(app, S("activenonfloatingwindow"), reinterpret_cast<t_patcherview *>(view)->wind);
        return view;
    }
    static long boxes_in(t_object *p) {
        long n = 0;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
        return n;
    }

    fs::path dir;
    t_object *app = nullptr;
    t_object *wasActive = nullptr;
    std::vector<t_object *> explorers;
};

TEST_F(ExplorerTest, BuildsItsBoxesAndWrapsTheTagsInANarrowView) {
    t_explorer_probe p;
    embedded(&p, 800, 500);
    ASSERT_NE(p.patcher, nullptr);
    ASSERT_NE(p.list, nullptr);
    EXPECT_EQ(object_classname(p.list), S("iconpalette"));
    EXPECT_EQ(object_classname(p.details), S("markup"));
    EXPECT_EQ(object_classname(p.searchfield), S("searchentry"));
    for (t_object *b : p.tagbuttons) ASSERT_NE(b, nullptr);
    EXPECT_EQ(object_attr_getsym(p.tagbuttons[0], S("text")), S("All"));
    EXPECT_EQ(object_attr_getlong(p.patcher, S("locked")), 1);

    // Wide: one row of tags, the lines and boxes below it at their rows.
    for (t_object *b : p.tagbuttons) EXPECT_EQ(rect_of(b).y, 4);
    EXPECT_EQ(rect_of(p.searchfield).y, 26);
    EXPECT_EQ(rect_of(p.list).y, 48);
    EXPECT_EQ(rect_of(p.list).height, 500 - 138);
    EXPECT_EQ(rect_of(p.details).y, 500 - 90);

    // Narrow: later rows start at x = 50, and each row moves the boxes
    // below by 24.
    resize(p.view, 220, 500);
    double last = 0;
    for (t_object *b : p.tagbuttons) last = std::max(last, rect_of(b).y);
    const double rows = (last - 4) / 24;
    ASSERT_GE(rows, 1);
    bool wrapped = false;
    for (t_object *b : p.tagbuttons)
        if (rect_of(b).y > 4 && rect_of(b).x == 50) wrapped = true;
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(rect_of(p.searchfield).y, 26 + 24 * rows);
    EXPECT_EQ(rect_of(p.list).y, 48 + 24 * rows);
    EXPECT_EQ(rect_of(p.list).height, 500 - 138 - 24 * rows);

    // Without details the list reaches the bottom and the pane hides.
    t_explorer_probe q;
    explorer_probe(explorers[0], &q);
    object_handlecommand(explorers[0], S("showdetails"), 0, nullptr, nullptr);
    EXPECT_EQ(rect_of(p.list).height, 500 - 48 - 24 * rows);
    EXPECT_EQ(object_attr_getlong(p.details, S("hidden")), 1);
}

TEST_F(ExplorerTest, TagsAndOneLetterSearchFilterByInitialNeverByDigest) {
    t_explorer_probe p;
    t_object *e = embedded(&p);
    using V = std::vector<std::string>;
    const V all = {"amp", "line~", "metro", "newobj", "print", "toggle", "vx.Mop", "vx.mix", "vxm.movie"};
    EXPECT_EQ(passed(e), all);

    struct {
        const char *search;
        V want;
    } cases[] = {
        // An initial, or the letter right after the first dot (case counts
        // there); "amp" and the "Mixes"/"makes" digests never match it.
        {"m", {"metro", "vx.mix", "vxm.movie"}},
        // Two letters: anywhere in the name or the digest, any case.
        {"ma", {"amp", "newobj"}},
        {"MIX", {"vx.mix"}},
        {"", all},
    };
    for (const auto &c : cases) {
        searchentry_type(p.searchfield, c.search);
        EXPECT_EQ(passed(e), c.want) << "\"" << c.search << "\"";
    }

    // A plain click on a tag shows it alone.
    object_notify(p.tagbuttons[3], S("mouseup"), p.view);
    EXPECT_EQ(passed(e), V{"line~"});
    explorer_probe(e, &p);
    EXPECT_EQ(std::vector<char>(p.tags, p.tags + 6), (std::vector<char>{0, 0, 0, 1, 0, 0}));
    explorer_tagclick(e, 1, 0);
    EXPECT_EQ(passed(e), V{"toggle"});
    explorer_tagclick(e, 2, 0);
    EXPECT_EQ(passed(e), (V{"amp", "metro", "newobj", "print", "toggle", "vx.Mop", "vx.mix"}));
    explorer_tagclick(e, 4, 1); // Shift adds a tag
    EXPECT_EQ(passed(e), (V{"amp", "metro", "newobj", "print", "toggle", "vx.Mop", "vx.mix", "vxm.movie"}));

    // Shift-click "Sonrel" with "All" chosen keeps "All": everything
    // passes. A plain click on "All" clears the others.
    explorer_tagclick(e, 0, 0);
    explorer_tagclick(e, 3, 1);
    explorer_probe(e, &p);
    EXPECT_EQ(std::vector<char>(p.tags, p.tags + 6), (std::vector<char>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(passed(e), all);
    explorer_tagclick(e, 0, 1);
    explorer_probe(e, &p);
    EXPECT_EQ(std::vector<char>(p.tags, p.tags + 6), (std::vector<char>{1, 0, 0, 0, 0, 0}));
    // The buttons show the choice once the queue has run.
    pump_until([&] { return object_attr_getlong(p.tagbuttons[3], S("state")) == 0; }, 1000);
    EXPECT_EQ(object_attr_getlong(p.tagbuttons[0], S("state")), 1);
    EXPECT_EQ(object_attr_getlong(p.tagbuttons[3], S("state")), 0);

    // Without a file database the query tag finds nothing.
    explorer_tagclick(e, 5, 0);
    EXPECT_EQ(passed(e), V{});
    // The count label follows the list.
    const std::string count = explorer_counttext(e)->name;
    EXPECT_EQ(count.substr(0, 2), "0 ") << count;
}

TEST_F(ExplorerTest, AHeldLastTagOpensTheQueryMenuAShortPressIsAClick) {
    // Two named queries stand in for those of a file database.
    t_linklist *queries = linklist_new();
    linklist_append(queries, querykind_newgeneric(S("patcher"), S("Abstractions")));
    linklist_append(queries, querykind_newgeneric(S("bpatcher"), S("Bpatchers")));
    explorer_setqueries(queries);
    t_explorer_probe p;
    t_object *e = embedded(&p);
    explorer_probe(e, &p);
    t_object *last = p.tagbuttons[5];

    // Released within 400 ms: a click on the tag, no menu.
    object_notify(last, S("mousedown"), p.view);
    pump(100);
    object_notify(last, S("mouseup"), p.view);
    pump(450);
    EXPECT_EQ(g_menu.shown, 0);
    explorer_probe(e, &p);
    EXPECT_EQ(p.tags[5], 1);
    EXPECT_EQ(p.tags[0], 0);

    // Held: the menu lists the queries with the current one ticked; a
    // release while it shows is no click; the chosen query relabels the
    // tag and is shown alone.
    explorer_tagclick(e, 0, 0);
    g_menu.answer = 2;
    g_menu.during = [&] { object_notify(p.tagbuttons[1], S("mouseup"), p.view); };
    object_notify(last, S("mousedown"), p.view);
    ASSERT_TRUE(pump_until([] { return g_menu.shown > 0; }, 2000));
    EXPECT_EQ(g_menu.kind, "query");
    EXPECT_EQ(g_menu.items, (std::vector<std::string>{"Abstractions", "Bpatchers"}));
    EXPECT_EQ(g_menu.ticked, 1);
    explorer_probe(e, &p);
    EXPECT_EQ(p.querylabel, S("Bpatchers"));
    EXPECT_EQ(std::vector<char>(p.tags, p.tags + 6), (std::vector<char>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(object_attr_getsym(last, S("text")), S("Bpatchers \xE2\x96\xBC"));

    // The category menu: "Show All", a separator, the list's categories.
    g_menu = MenuRecord{};
    explorer_tagclick(e, 0, 0);
    object_notify(p.categorybutton, S("mousedown"), p.view);
    EXPECT_EQ(g_menu.kind, "category");
    ASSERT_GE(g_menu.items.size(), 3u);
    EXPECT_EQ(g_menu.items[0], "Show All");
    EXPECT_EQ(g_menu.items[1], "");
    EXPECT_EQ(g_menu.items[2], "Basic");

    for (t_object *x : explorers) object_free(x);
    explorers.clear();
    explorer_setqueries(nullptr);
    object_free(queries);
}

TEST_F(ExplorerTest, DetailsShowReferenceCatalogueFileAndDefaultTexts) {
    t_explorer_probe p;
    t_object *e = embedded(&p);
    const char *title = nullptr, *text = nullptr;
    if (jclue_getmessage("explorer", "default", &title, &text) != 0) {
        explorer_showdetails(e, nullptr, nullptr);
        EXPECT_EQ(markup_text(p.details), "<b>object explorer</b>");
    }
    jclue_setmessage("explorer", "default", "Object Explorer", "Find an object");
    explorer_showdetails(e, nullptr, nullptr);
    EXPECT_EQ(markup_text(p.details), "<b>Object Explorer</b><br /><br />Find an object");

    // Documentation with a description that is not text falls back to the
    // plain one; a digest of the wrong type is empty.
    const char *json = R"({"digest": 5, "description_xml": {"x": 1}, "description": "metro sends bangs."})";
    t_atom a;
    t_jsonreader *r = jsonreader_new();
    jsonreader_parse(r, json, &a);
    object_free(r);
    g_metrodoc = static_cast<t_dictionary *>(atom_getobj(&a));
    refpage_setlookup(doc_lookup);
    fs::create_directories(dir / "files");
    std::ofstream(dir / "files" / "a&b.kivopat") << patcher_json({});
    short folder = 0;
    char file[KIVO_FILENAME_MAX];
    ASSERT_EQ(path_frompathname((dir / "files").c_str(), &folder, file), 0);
    path_addsearchpath(folder, 0);

    struct {
        const char *name, *role;
        std::string want;
    } cases[] = {
        {"metro", "object", "<b>metro</b>: <br /><br /> metro sends bangs."},
        {"newobj", "object", "<b>newobj</b><br /><br />Make an object box"},
        {"nosuchthing", "object", "<b>nosuchthing</b><br /><br />"},
        {"a&b.kivopat", "patcher", ""}, // checked below: the file was found
    };
    for (const auto &c : cases) {
        explorer_showdetails(e, S(c.name), S(c.role));
        if (!c.want.empty()) EXPECT_EQ(markup_text(p.details), c.want) << c.name;
    }
    const std::string found = markup_text(p.details);
    EXPECT_EQ(found.rfind("<b>a&#0038;b.kivopat</b><br /><br />", 0), 0u) << found;
    EXPECT_NE(found.find("Location:"), std::string::npos) << found;
    EXPECT_EQ(found.find("a&b"), std::string::npos) << "every name is escaped: " << found;

    // The category view shows no digest in the head.
    object_handlecommand(e, S("viewbyname"), 0, nullptr, nullptr);
    explorer_probe(e, &p);
    EXPECT_EQ(object_classname(p.list), S("obc"));
    explorer_showdetails(e, S("metro"), S("object"));
    EXPECT_EQ(markup_text(p.details), "<b>metro</b><br /><br /> metro sends bangs.");
    object_handlecommand(e, S("viewbyicon"), 0, nullptr, nullptr);

    // Choosing an icon shows its details.
    explorer_probe(e, &p);
    object_attr_setsym(p.list, S("selectedname"), S("newobj"));
    EXPECT_EQ(markup_text(p.details), "<b>newobj</b><br /><br />Make an object box");

    refpage_setlookup(nullptr);
    object_free(g_metrodoc);
    g_metrodoc = nullptr;
}

TEST_F(ExplorerTest, MakeoneCreatesInTheActiveUnlockedViewAndUndoRemovesIt) {
    t_object *patcher = nullptr;
    t_object *view = target_window(&patcher);
    patcherview_set_locked(view, 0);
    t_explorer_probe p;
    t_object *e = embedded(&p);
    EXPECT_EQ(explorer_canmakeone(e), 0) << "nothing selected";
    object_attr_setsym(p.list, S("selectedname"), S("print"));
    EXPECT_EQ(explorer_findtarget(e), view);
    ASSERT_EQ(explorer_canmakeone(e), 1);

    const long before = boxes_in(patcher);
    object_notify(p.list, S("action"), S("makeone"));
    ASSERT_EQ(boxes_in(patcher), before + 1);
    t_object *made = nullptr;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) made = b;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(object_classname(jbox_get_object(made)), S("print"));
    object_handlecommand(view, S("undo"), 0, nullptr, nullptr);
    settle(view);
    EXPECT_EQ(boxes_in(patcher), before) << "one undo step takes it away";
    pump(50);
    explorer_probe(e, &p);
    EXPECT_NE(p.patcher, nullptr) << "a drawer's explorer never closes after creating";

    // No target: a locked view, a patcher of another name space, no
    // active window.
    patcherview_set_locked(view, 1);
    EXPECT_EQ(explorer_canmakeone(e), 0);
    object_handlecommand(e, S("makeone"), 0, nullptr, nullptr);
    EXPECT_EQ(boxes_in(patcher), before);
    patcherview_set_locked(view, 0);
    object_method(patcher, S("setclassnamespace"), S("dsp.quib"));
    EXPECT_EQ(explorer_canmakeone(e), 0);
    object_method(patcher, S("setclassnamespace"), S("box"));
    object_attr_setobj(app, S("activenonfloatingwindow"), nullptr);
    EXPECT_EQ(explorer_findtarget(e), nullptr);
    object_notify(p.list, S("action"), S("makeone"));
    EXPECT_EQ(boxes_in(patcher), before);
}

TEST_F(ExplorerTest, AFreedTargetIsForgottenAndTheFloatingWindowClosesAfterCreating) {
    t_object *patcher = nullptr;
    t_object *view = target_window(&patcher);
    patcherview_set_locked(view, 0);
    auto *e = static_cast<t_object *>(object_new(S("box"), S("explorer")));
    explorers.push_back(e);

    // A target view that goes is forgotten before anything is sent to it.
    t_object *other = load(patcher_json({}));
    t_object *otherview = make_view(other);
    t_atom target[3];
    atom_setobj(target, otherview);
    atom_setfloat(target + 1, 30);
    atom_setfloat(target + 2, 40);
    object_method_typed(e, S("settarget"), 3, target, nullptr);
    t_explorer_probe p;
    explorer_probe(e, &p);
    EXPECT_EQ(p.target, otherview);
    object_free(otherview);
    explorer_probe(e, &p);
    EXPECT_EQ(p.target, nullptr);

    // A target point of exactly 0 leaves the floating window where it was.
    atom_setobj(target, view);
    atom_setfloat(target + 1, 0);
    atom_setfloat(target + 2, 50);
    object_method_typed(e, S("settarget"), 3, target, nullptr);
    object_method(e, S("show"));
    explorer_probe(e, &p);
    ASSERT_NE(p.view, nullptr);
    settle(p.view);
    t_rect before{};
    object_attr_get_rect(p.view, S("rect"), &before);
    object_method(e, S("show"));
    t_rect after{};
    object_attr_get_rect(p.view, S("rect"), &after);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);

    // A point: the window goes below it (the display has room).
    atom_setfloat(target + 1, 60);
    atom_setfloat(target + 2, 50);
    object_method_typed(e, S("settarget"), 3, target, nullptr);
    object_method(e, S("show"));
    double sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, 60, 50, &sx, &sy);
    t_rect display{};
    jmonitor_getdisplayrect_forpoint(1, t_pt{sx, sy}, &display);
    const t_rect want = explorer_placement(sx, sy, after, display);
    object_attr_get_rect(p.view, S("rect"), &after);
    EXPECT_EQ(after.y, want.y);
    EXPECT_EQ(after.x, want.x);

    // Creating closes the floating window later, and the next "show"
    // builds it again.
    object_attr_setsym(p.list, S("selectedname"), S("print"));
    const long n = boxes_in(patcher);
    object_handlecommand(e, S("makeone"), 0, nullptr, nullptr);
    ASSERT_EQ(boxes_in(patcher), n + 1);
    t_object *made = nullptr;
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) made = b;
    EXPECT_EQ(rect_of(made).x, 60) << "at the point the Explorer was asked for";
    EXPECT_EQ(rect_of(made).y, 50);
    ASSERT_TRUE(pump_until([&] { return explorer_probe(e, &p), p.patcher == nullptr; }, 2000));
    EXPECT_EQ(p.searchtext, S(""));
    object_method(e, S("show"));
    explorer_probe(e, &p);
    EXPECT_NE(p.patcher, nullptr);
}

} // namespace
} // namespace unit_patcherwindow_explorer_test
