// The inspector box on boxes of a real patcher, read through its data
// view's client protocol: which rows it builds, the Basic rows, views,
// sections, the search filter, cell texts, handles in place of addresses and
// boxes freed while inspected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "editing/inspector.h"
#include "patcher_edit_support.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/path.h"
#include "prefs/translation.h"
#include "ui/jdataview_client.h"

namespace {

using namespace kivo::test::edit;
using kivo::test::S;

void own_attr(t_object *o, const char *name, long value, const char *category = nullptr) {
    t_object *a = attribute_new(name, S("long"), 0, nullptr, nullptr);
    ASSERT_EQ(object_addattr(o, a), KIVO_ERR_NONE) << name;
    t_atom v;
    atom_setlong(&v, value);
    object_attr_setvalueof(o, S(name), 1, &v);
    if (category) object_attr_addattr_parse(o, name, "category", S("symbol"), 0, category);
}

class InspectorTest : public EditTest {
protected:
    void SetUp() override {
        EditTest::SetUp();
        jinspector_initclass();
        load({box("a", 10, 10), box("b", 10, 50)});
        a_ = at("a");
        b_ = at("b");
        ASSERT_TRUE(a_ && b_);
    }
    // An inspector box of the patcher inspecting the objects by handle;
    // extra holds more JSON keys; null when the box was refused.
    t_jinspector *inspect(std::vector<t_object *> objs, const std::string &extra = "") {
        // The list holds handles from objectlist_handle_of, not addresses. Extra goes after the
        // closing bracket, so it must start with a comma. For example, two objects with extra
        // `,"boxtarget":1` give `"inspectees":[h1,h2],"boxtarget":1}`.
        std::string text = R"({"kivoclass":"inspector","patching_rect":[300,10,300,300],"inspectees":[)";
        for (size_t i = 0; i < objs.size(); ++i)
            text += (i ? "," : "") + std::to_string(objectlist_handle_of(objs[i]));
        text += "]" + extra + "}";
        return make(text);
    }
    // Returns null both when the JSON does not parse (recorded as a failure through EXPECT) and
    // when box_from_dictionary refuses the inspector.
    t_jinspector *make(const std::string &text) {
        t_dictionary *d = kivo::test::boxes::json(text.c_str());
        EXPECT_NE(d, nullptr) << text;
        if (!d) return nullptr;
        t_jbox *b = kivo::test::boxes::box_from_dictionary(patcher_, d, "inspector");
        // The dictionary is only needed to build the box and is freed here. The returned box lives
        // on in the patcher.
        object_free(d);
        return reinterpret_cast<t_jinspector *>(b);
    }
    // Collects every editor row whose basic flag is set, by walking the keys of the editors table.
    // The keys array is freed only when one was handed out, since an empty table may leave it
    // null.
    static std::set<std::string> basic_rows(t_jinspector *x) {
        std::set<std::string> out;
        long n = 0;
        t_symbol **keys = nullptr;
        hashtab_getkeys(x->editors, &n, &keys);
        for (long i = 0; i < n; ++i)
            if (jinspector_editor(x, keys[i])->basic) out.insert(keys[i]->name);
        if (keys) sysmem_freeptr(keys);
        return out;
    }
    // The rows in view, section by section, as "section/attribute".
    static std::vector<std::string> shown(t_jinspector *x) {
        std::vector<std::string> out;
        // Each row becomes "section/attribute". A section without a name gives "/attribute", so
        // callers split at the first '/'.
        for (long s = 0; s < jdataview_numsections(x->dv); ++s) {
            t_jdataview_section *sec = jdataview_getnthsection(x->dv, s);
            t_symbol *name = jdataview_section_getname(x->dv, sec);
            for (long i = 0; i < jdataview_section_getnumrows(x->dv, sec); ++i)
                out.push_back(std::string(name ? name->name : "") + "/" +
                              static_cast<t_attreditor *>(jdataview_id2row(x->dv, sec, i))->name->name);
        }
        return out;
    }
    static std::string cell(t_jinspector *x, const char *col, const char *attr) {
        // The buffer starts as "?", so a call that writes nothing at all shows up as "?" rather
        // than as an empty text.
        char buf[256] = "?";
        jdataview_getcelltext(x->dv, S(col), jinspector_editor(x, S(attr)), buf, sizeof buf);
        return buf;
    }
    static bool has(const std::vector<std::string> &v, const std::string &s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }
    t_object *a_ = nullptr, *b_ = nullptr;
};

TEST_F(InspectorTest, ObjectsComeOnlyAsLiveHandles) {
    // A dictionary without an "inspectees" key makes no box at all.
    EXPECT_EQ(make(R"({"kivoclass":"inspector","patching_rect":[0,0,200,200]})"), nullptr)
        << "no inspectees, no inspector";

    // A number that once was an address, or no handle at all: nothing is
    // inspected and nothing is read through it.
    t_jinspector *forged = make(R"({"kivoclass":"inspector","inspectees":[140737488355328, -5, 0]})");
    // Unlike the case above, a list of numbers that are not live handles still makes a box. Its
    // list is simply empty, so no view can build a row.
    ASSERT_NE(forged, nullptr);
    EXPECT_EQ(objectlist_count(forged->inspectees), 0);
    EXPECT_EQ(jdataview_getnumrows(forged->dv), 0);
    jinspector_selectview(forged, JINSPECTOR_VIEW_ALL);
    EXPECT_EQ(jdataview_getnumrows(forged->dv), 0);

    // Only box a gets this attribute. Rows are made for attributes common to every inspectee, so
    // "onlya" gets no editor.
    own_attr(a_, "onlya", 1);
    t_jinspector *x = inspect({a_, b_});
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(objectlist_count(x->inspectees), 2);
    EXPECT_NE(jinspector_editor(x, S("patching_rect")), nullptr);
    EXPECT_EQ(jinspector_editor(x, S("onlya")), nullptr) << "not common to both boxes";

    // The attribute hands out handles, never the objects' addresses.
    long ac = 0;
    t_atom *av = nullptr;
    // The getter allocates the atom array, which is freed once the checks are done. The first atom
    // is a's handle, and its number differs from a's address.
    ASSERT_EQ(object_attr_getvalueof(&x->b.b_ob, S("inspectees"), &ac, &av), KIVO_ERR_NONE);
    ASSERT_EQ(ac, 2);
    EXPECT_EQ(objectlist_handle_lookup(atom_getlong(av)), a_);
    EXPECT_NE(atom_getlong(av), reinterpret_cast<t_atom_long>(a_));
    sysmem_freeptr(av);
}

TEST_F(InspectorTest, BasicRowsFillWithOwnAttributesAlphabetically) {
    struct Case {
        std::vector<const char *> own;     // own attributes of box a
        std::vector<const char *> marked;  // of them, marked "basic"
        std::set<std::string> want;        // basic rows among own and the four box names
    };
    const Case cases[] = {
        // Six own, none marked but varname (always basic): the first four
        // by name make five.
        {{"zeta", "mu", "alpha", "beta", "gamma", "delta"}, {}, {"alpha", "beta", "delta", "gamma", "varname"}},
        // One marked: three own are visited, the marked one among them.
        {{"zeta", "mu", "alpha", "beta", "gamma"}, {"beta"}, {"alpha", "beta", "gamma", "varname"}},
        // One marked out of the alphabetical reach stays, three more join.
        {{"zeta", "mu", "alpha", "beta", "gamma"}, {"zeta"}, {"alpha", "beta", "gamma", "zeta", "varname"}},
        // Three marked (varname included): nothing else joins.
        {{"zeta", "mu", "alpha", "beta"}, {"zeta", "mu"}, {"mu", "zeta", "varname"}},
        // Two own: the box's hidden, varname, annotation and color join.
        {{"solo", "duo"}, {}, {"duo", "solo", "hidden", "varname", "annotation", "color"}},
    };
    // Each case loads a fresh box k0, k1, … placed 40 units lower than the previous one. This way
    // own attributes from earlier cases never reach the box under test.
    int n = 0;
    for (const Case &c : cases) {
        load({box(("k" + std::to_string(n)).c_str(), 100, 10 + 40.0 * n)});
        t_object *o = at(("k" + std::to_string(n++)).c_str());
        ASSERT_NE(o, nullptr);
        for (const char *name : c.own) own_attr(o, name, 1);
        // Marking means giving the attribute a "basic" long attribute-attribute with value 1.
        for (const char *name : c.marked) object_attr_addattr_parse(o, name, "basic", S("long"), 0, "1");
        t_jinspector *x = inspect({o});
        ASSERT_NE(x, nullptr);
        std::set<std::string> got;
        // Only own attributes and the four box names are compared. Other basic rows of the box
        // class cannot change the result.
        for (const std::string &s : basic_rows(x)) {
            bool boxname = s == "hidden" || s == "varname" || s == "annotation" || s == "color";
            bool own = std::find_if(c.own.begin(), c.own.end(), [&](const char *v) { return s == v; }) != c.own.end();
            if (own || boxname) got.insert(s);
        }
        // A box class without one of the four names cannot show it.
        std::set<std::string> want;
        // A name the box class lacks has no editor, so it is dropped from the expected set before
        // comparing.
        for (const std::string &s : c.want)
            if (jinspector_editor(x, S(s.c_str()))) want.insert(s);
        EXPECT_EQ(got, want) << "case " << n - 1;
        jinspector_selectview(x, JINSPECTOR_VIEW_BASIC);
        // Once the Basic view is shown, every row in it must belong to a basic editor. The section
        // prefix is cut off before the lookup.
        for (const std::string &s : shown(x)) EXPECT_TRUE(jinspector_editor(x, S(s.substr(s.find('/') + 1).c_str()))->basic) << s;
    }
}

TEST_F(InspectorTest, ViewsBuildSectionsInNameOrder) {
    // The same three attributes go on both boxes so that they are common and get rows. "gain" and
    // "bias" share the category "Zed".
    for (t_object *o : {a_, b_}) {
        own_attr(o, "gain", 1, "Zed");
        own_attr(o, "bias", 2, "Zed");
        own_attr(o, "mode", 3, "Alpha");
    }
    t_jinspector *x = inspect({a_, b_});
    ASSERT_NE(x, nullptr);

    jinspector_selectview(x, JINSPECTOR_VIEW_ALL);
    std::vector<std::string> all = shown(x);
    EXPECT_TRUE(has(all, "Alpha/mode"));
    auto bias = std::find(all.begin(), all.end(), "Zed/bias");
    auto gain = std::find(all.begin(), all.end(), "Zed/gain");
    ASSERT_TRUE(bias != all.end() && gain != all.end());
    // "Alpha/mode" must come before any Zed row, because the Alpha section precedes the Zed
    // section.
    EXPECT_LT(std::find(all.begin(), all.end(), "Alpha/mode"), bias) << "sections in ascending name order";
    std::vector<std::string> sections;
    // The data view's own default section stays first and empty.
    for (long s = 0; s < jdataview_numsections(x->dv); ++s) {
        // Only sections that hold rows are named and compared. The empty default section is
        // skipped by the row count test.
        t_jdataview_section *sec = jdataview_getnthsection(x->dv, s);
        if (jdataview_section_getnumrows(x->dv, sec) > 0) sections.push_back(jdataview_section_getname(x->dv, sec)->name);
    }
    std::vector<std::string> sorted = sections;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sections, sorted);

    // Choosing a category switches to the category view, which then shows only that category's
    // rows.
    jinspector_selectcategory(x, S("Zed"));
    EXPECT_EQ(x->view, JINSPECTOR_VIEW_CATEGORY);
    std::vector<std::string> zed = shown(x);
    std::sort(zed.begin(), zed.end());
    EXPECT_EQ(zed, (std::vector<std::string>{"Zed/bias", "Zed/gain"}));

    // Tab names map to their views; the All label carries its triangle.
    jinspector_selectcategory(x, jinspector_alllabel());
    EXPECT_EQ(x->view, JINSPECTOR_VIEW_ALL);
    // The All tab's label is the translated "All" followed by a space and the triangle's UTF-8
    // bytes.
    EXPECT_EQ(std::string(jinspector_alllabel()->name), std::string(gensym_tr("All")->name) + " \xE2\x96\xBC");
    jinspector_selectcategory(x, gensym_tr("Basic"));
    EXPECT_EQ(x->view, JINSPECTOR_VIEW_BASIC);
    // View 7 is out of range, so the view stays Basic from the step before.
    jinspector_selectview(x, 7);
    EXPECT_EQ(x->view, JINSPECTOR_VIEW_BASIC) << "an index out of range does nothing";
}

// A category named after an SVG file shows that file as its section's
// icon and its name without ".svg"; a file that is not there leaves the
// section without an icon. Choosing a category from the All tab's popup
// opens its section alone.
TEST_F(InspectorTest, SvgCategoriesGetIconsAndAChosenCategoryOpensAlone) {
    namespace fs = std::filesystem;
    // The directory name carries the process id, so that runs in parallel write separate folders.
    const fs::path dir = fs::temp_directory_path() / ("inspsvg" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A small valid SVG file. Only inspicons.svg is written; inspmissing.svg is deliberately left
    // absent.
    std::ofstream(dir / "inspicons.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="10"><rect width="12" height="10" fill="#f00"/></svg>)";
    short folder = 0;
    char file[KIVO_FILENAME_MAX];
    // Turns the directory into a path id; file receives the file-name part of the path. Adding the
    // id to the search path lets the category's file be found by name alone.
    ASSERT_EQ(path_frompathname(dir.string().c_str(), &folder, file), 0);
    path_addsearchpath(folder, 0);
    for (t_object *o : {a_, b_}) {
        // Three kinds of category are set up: an SVG that exists, an SVG that does not, and a
        // plain name. Each kind is checked below.
        own_attr(o, "gain", 1, "inspicons.svg");
        own_attr(o, "bias", 2, "inspmissing.svg");
        own_attr(o, "mode", 3, "Alpha");
    }
    t_jinspector *x = inspect({a_, b_});
    ASSERT_NE(x, nullptr);
    jinspector_selectview(x, JINSPECTOR_VIEW_ALL);
    std::map<std::string, t_jdataview_section *> byname;
    for (long s = 0; s < jdataview_numsections(x->dv); ++s) {
        t_jdataview_section *sec = jdataview_getnthsection(x->dv, s);
        // Sections are keyed by their shown names. The SVG categories appear here without ".svg",
        // as the lookup of "inspicons" expects.
        if (t_symbol *name = jdataview_section_getname(x->dv, sec)) byname[name->name] = sec;
    }
    ASSERT_TRUE(byname.count("inspicons") && byname.count("inspmissing") && byname.count("Alpha"));
    EXPECT_NE(jdataview_section_geticon(x->dv, byname["inspicons"]), nullptr);
    EXPECT_EQ(jdataview_section_geticon(x->dv, byname["inspmissing"]), nullptr);
    EXPECT_EQ(jdataview_section_geticon(x->dv, byname["Alpha"]), nullptr);

    long n = 0;
    t_symbol **cats = nullptr;
    // The category list is sorted by name and is freed by the caller. Unlike the section names,
    // its entries keep the ".svg" ending.
    jinspector_getcategories(x, &n, &cats);
    std::vector<std::string> names;
    for (long i = 0; i < n; ++i) names.emplace_back(cats[i]->name);
    if (cats) sysmem_freeptr(cats);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    EXPECT_TRUE(std::find(names.begin(), names.end(), "inspicons.svg") != names.end());

    // Opening Alpha leaves the two SVG sections closed. An unknown name then closes Alpha as well,
    // so no section stays open.
    jinspector_opencategory(x, S("Alpha"));
    EXPECT_TRUE(jdataview_section_isopen(x->dv, byname["Alpha"]));
    EXPECT_FALSE(jdataview_section_isopen(x->dv, byname["inspicons"]));
    EXPECT_FALSE(jdataview_section_isopen(x->dv, byname["inspmissing"]));
    jinspector_opencategory(x, S("no such category"));
    EXPECT_FALSE(jdataview_section_isopen(x->dv, byname["Alpha"]));
    fs::remove_all(dir);
}

TEST_F(InspectorTest, SearchMatchesNamesAndLabelsUpperCased) {
    struct Case {
        const char *search, *name, *label;
        long want;
    };
    // Matching works on upper-cased text, so "bgc" and "BGC" both match "bgcolor". "GROUND c"
    // matches because it lies inside the upper-cased label "BACKGROUND COLOR". An empty search
    // passes everything. "x" finds nothing, as the label is empty and "bgcolor" has no x.
    const Case cases[] = {
        {"", "bgcolor", "Background Color", 1},
        {"bgc", "bgcolor", "Background Color", 1},
        {"BGC", "bgcolor", "Background Color", 1},
        {"ground", "bgcolor", "Background Color", 1},
        {"GROUND c", "bgcolor", "Background Color", 1},
        {"fg", "bgcolor", "Background Color", 0},
        {"x", "bgcolor", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jinspector_searchpasses(c.search, c.name, c.label), c.want) << c.search << " in " << c.name;

    for (t_object *o : {a_, b_}) {
        own_attr(o, "gain", 1);
        own_attr(o, "bias", 2);
    }
    t_jinspector *x = inspect({a_, b_});
    ASSERT_NE(x, nullptr);
    jinspector_selectview(x, JINSPECTOR_VIEW_ALL);
    // With the filter set in the All view, the only row left is "gain". Clearing the filter with
    // null brings back more than two rows.
    jinspector_setsearch(x, S("GAI"));
    std::vector<std::string> rows = shown(x);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].substr(rows[0].find('/') + 1), "gain");
    jinspector_setsearch(x, nullptr);
    EXPECT_GT(jdataview_getnumrows(x->dv), 2);
}

TEST_F(InspectorTest, CellsReadTheFirstObject) {
    own_attr(a_, "_x", 7);
    own_attr(a_, "gain", 3);
    // The label is given in quotes, so the two words become one symbol.
    object_attr_addattr_parse(a_, "gain", "label", S("symbol"), 0, "\"Input Gain\"");
    own_attr(b_, "_x", 9);
    own_attr(b_, "gain", 4);
    t_jinspector *x = inspect({a_, b_});
    ASSERT_NE(x, nullptr);
    jinspector_selectview(x, JINSPECTOR_VIEW_ALL);

    // The attribute named "_x" shows the translated "(hidden)" in the attrname column instead of
    // its own name.
    EXPECT_EQ(cell(x, "attrname", "_x"), gensym_tr("(hidden)")->name);
    EXPECT_EQ(cell(x, "attrname", "gain"), "gain");
    EXPECT_EQ(cell(x, "name", "gain"), "Input Gain");
    // a holds 3 and b holds 4, and the cell shows a's value because a comes first in the list.
    EXPECT_EQ(cell(x, "value", "gain"), "3") << "the first inspected object's value";
    EXPECT_EQ(cell(x, "value", "_x"), "7");

    // A cut text keeps its terminator inside the buffer.
    char small[4] = "???";
    jdataview_getcelltext(x->dv, S("name"), jinspector_editor(x, S("gain")), small, sizeof small);
    EXPECT_STREQ(small, "Inp");

    t_atom values[8];
    // count goes in as the capacity of values (8) and comes back as the number of atoms written
    // (1).
    long count = 8;
    jdataview_getcellvalue(x->dv, S("value"), jinspector_editor(x, S("gain")), &count, values);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(atom_getlong(values), 3);

    long kind = -1, options = -1;
    jdataview_getcellcomponent(x->dv, S("value"), jinspector_editor(x, S("gain")), &kind, &options, nullptr);
    EXPECT_EQ(kind, ATTREDITOR_KIND_TEXT) << "an integer without style";
    EXPECT_EQ(options, 512);
    jdataview_getcellcomponent(x->dv, S("name"), jinspector_editor(x, S("gain")), &kind, &options, nullptr);
    EXPECT_EQ(kind, 0) << "a class attribute's name is not editable";
}

// Freeing a box takes it out of the inspector's list without any call to the inspector.
TEST_F(InspectorTest, FreedBoxesLeaveTheInspector) {
    for (t_object *o : {a_, b_}) own_attr(o, "gain", 1);
    t_jinspector *x = inspect({a_, b_});
    ASSERT_NE(x, nullptr);
    jinspector_selectview(x, JINSPECTOR_VIEW_ALL);
    ASSERT_GT(jdataview_getnumrows(x->dv), 0);

    object_free(a_);
    a_ = nullptr;
    EXPECT_EQ(objectlist_count(x->inspectees), 1);
    EXPECT_EQ(objectlist_getfirst(x->inspectees), b_);
    // Reading every cell after the free reads the remaining box only.
    jinspector_selectview(x, JINSPECTOR_VIEW_ALL);
    EXPECT_EQ(cell(x, "value", "gain"), "1");
    object_free(b_);
    b_ = nullptr;
    EXPECT_EQ(objectlist_count(x->inspectees), 0);
    jinspector_selectview(x, JINSPECTOR_VIEW_ALL);
    // With no inspectees left, the value cell reads as an empty text.
    EXPECT_EQ(cell(x, "value", "gain"), "");
}

// ---- edits and recent attributes

std::string undo_label(const char *key) {
    // label starts as the key, so the key itself is returned when the lookup in "transactions"
    // sets nothing.
    const char *label = key;
    localize_lookupstring(S("transactions"), S(key), &label);
    return label;
}

class InspectorEditTest : public InspectorTest {
protected:
    t_jpatchercontroller *ctl() { return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher_)); }
    // One gesture through the data view, as a user's typing sends it.
    static void edit(t_jinspector *x, const char *attr, std::vector<t_atom> value) {
        t_attreditor *r = jinspector_editor(x, S(attr));
        ASSERT_NE(r, nullptr) << attr;
        jdataview_begincellchange(x->dv, S("value"), r);
        jdataview_setcellvalue(x->dv, S("value"), r, static_cast<long>(value.size()), value.data());
        jdataview_endcellchange(x->dv, S("value"), r);
    }
    static long get(t_object *o, const char *attr) { return static_cast<long>(object_attr_getlong(o, S(attr))); }
};

TEST_F(InspectorEditTest, AnEditOfSeveralBoxesIsOneUndoStep) {
    load({box("c", 10, 90)});
    t_object *c = at("c");
    for (t_object *o : {a_, b_, c}) own_attr(o, "level", 1);
    // The extra JSON key boxtarget is set to 1 for this inspector.
    t_jinspector *x = inspect({a_, b_, c}, R"(,"boxtarget":1)");
    ASSERT_NE(x, nullptr);
    edit(x, "level", {kivo::test::L(9)});
    for (t_object *o : {a_, b_, c}) EXPECT_EQ(get(o, "level"), 9);
    // inchange is back to 0 once the end call has closed the gesture.
    EXPECT_EQ(x->inchange, 0);
    ASSERT_TRUE(jpatchercontroller_canundo(ctl()));
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(ctl())), undo_label("attrchange"));
    jpatchercontroller_undo(ctl());
    // One undo puts level back to 1 on all three boxes, which also leaves nothing more to undo.
    for (t_object *o : {a_, b_, c}) EXPECT_EQ(get(o, "level"), 1) << "one undo restores all three";
    EXPECT_FALSE(jpatchercontroller_canundo(ctl()));

    // An end without a begin closes nothing.
    jdataview_endcellchange(x->dv, S("value"), jinspector_editor(x, S("level")));
    EXPECT_FALSE(jpatchercontroller_canundo(ctl()));
}

TEST_F(InspectorEditTest, APatcherAttributeIsAPatcherStep) {
    // The patcher itself is inspected here. Its gridsize edit is labelled as a patcher attribute
    // change.
    t_jinspector *x = inspect({patcher_});
    ASSERT_NE(x, nullptr);
    ASSERT_NE(jinspector_editor(x, S("gridsize")), nullptr);
    edit(x, "gridsize", {kivo::test::L(25), kivo::test::L(30)});
    EXPECT_EQ(object_attr_getfloat(patcher_, S("gridsize")), 25);
    ASSERT_TRUE(jpatchercontroller_canundo(ctl()));
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(ctl())), undo_label("patcherattrchange"));
    jpatchercontroller_undo(ctl());
    EXPECT_NE(object_attr_getfloat(patcher_, S("gridsize")), 25);
}

TEST_F(InspectorEditTest, RevertRestoresTheValueOfTheStart) {
    own_attr(a_, "level", 4);
    t_jinspector *x = inspect({a_}, R"(,"boxtarget":1)");
    ASSERT_NE(x, nullptr);
    edit(x, "level", {kivo::test::L(5)});
    edit(x, "level", {kivo::test::L(6)});
    ASSERT_EQ(get(a_, "level"), 6);
    t_attreditor *r = jinspector_editor(x, S("level"));
    EXPECT_EQ(attreditor_changed(r), 1);
    // After the two edits 4→5 and 5→6, revert brings back 4, the value before the first edit, and
    // clears the changed flag.
    jinspector_tool_revert(x, r);
    EXPECT_EQ(get(a_, "level"), 4);
    EXPECT_EQ(attreditor_changed(r), 0);
    jpatchercontroller_undo(ctl());
    EXPECT_EQ(get(a_, "level"), 6) << "the revert is an undoable step of its own";
}

TEST_F(InspectorEditTest, InstanceAttributesAreNumberedAddedAndRemovedOnEveryBox) {
    t_jinspector *x = inspect({a_, b_}, R"(,"boxtarget":1)");
    ASSERT_NE(x, nullptr);
    jinspector_selectview(x, JINSPECTOR_VIEW_ALL);
    // New instance attributes get the next number in the untitled_attr_ series, and each one is
    // added to both boxes.
    t_attreditor *one = jinspector_tool_addinstance(x);
    t_attreditor *two = jinspector_tool_addinstance(x);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->name, S("untitled_attr_1"));
    EXPECT_EQ(two->name, S("untitled_attr_2"));
    for (t_object *o : {a_, b_}) EXPECT_NE(object_attr_get(o, S("untitled_attr_2")), nullptr);
    long kind = -1, options = 0;
    jdataview_getcellcomponent(x->dv, S("name"), two, &kind, &options, nullptr);
    EXPECT_EQ(kind, ATTREDITOR_KIND_TEXT) << "an instance attribute's name is editable";

    // Renamed through its Setting cell: the value goes with it.
    t_atom v = kivo::test::L(3);
    object_attr_setvalueof(a_, S("untitled_attr_2"), 1, &v);
    t_atom newname;
    atom_setsym(&newname, S("depth"));
    // Renaming through the name cell moves a's value 3 over to "depth". The old name is gone from
    // b as well.
    jdataview_setcellvalue(x->dv, S("name"), two, 1, &newname);
    EXPECT_EQ(jinspector_editor(x, S("depth")), two);
    EXPECT_EQ(jinspector_editor(x, S("untitled_attr_2")), nullptr);
    EXPECT_EQ(object_attr_get(b_, S("untitled_attr_2")), nullptr);
    EXPECT_EQ(get(a_, "depth"), 3);
    EXPECT_NE(object_attr_get(b_, S("depth")), nullptr);

    jinspector_tool_removeinstance(x, one);
    for (t_object *o : {a_, b_}) EXPECT_EQ(object_attr_get(o, S("untitled_attr_1")), nullptr);
    EXPECT_EQ(jinspector_editor(x, S("untitled_attr_1")), nullptr);
    // A class attribute is no instance attribute and stays.
    jinspector_tool_removeinstance(x, jinspector_editor(x, S("patching_rect")));
    EXPECT_NE(jinspector_editor(x, S("patching_rect")), nullptr);
    // The count goes on from 2 to 3 even though untitled_attr_1 was removed, so numbers are not
    // reused.
    EXPECT_EQ(jinspector_tool_addinstance(x)->name, S("untitled_attr_3")) << "numbers are not reused";
}

TEST_F(InspectorEditTest, ACopiedAttributePastesOntoEveryBoxOfTheRow) {
    load({box("c", 10, 90)});
    t_object *c = at("c");
    for (t_object *o : {a_, b_, c}) own_attr(o, "level", 1);
    object_attr_setlong(a_, S("level"), 8);
    t_jinspector *from = inspect({a_}, R"(,"boxtarget":1)");
    t_jinspector *to = inspect({b_, c}, R"(,"boxtarget":1)");
    ASSERT_TRUE(from && to);
    // Paste fails when no row is selected. Copy and pasterow instead work on an explicit row.
    EXPECT_NE(jinspector_paste(to), KIVO_ERR_NONE) << "no selected row";
    jinspector_copyrow(from, jinspector_editor(from, S("level")));
    // The copied value 8 is written to both b and c, and one undo puts both back to 1.
    ASSERT_EQ(jinspector_pasterow(to, jinspector_editor(to, S("level"))), KIVO_ERR_NONE);
    EXPECT_EQ(get(b_, "level"), 8);
    EXPECT_EQ(get(c, "level"), 8);
    EXPECT_EQ(std::string(jpatchercontroller_topundoname(ctl())), undo_label("pasteattr"));
    jpatchercontroller_undo(ctl());
    EXPECT_EQ(get(b_, "level"), 1);
    EXPECT_EQ(get(c, "level"), 1);
}

class RecentTest : public InspectorTest {
protected:
    void SetUp() override {
        InspectorTest::SetUp();
        // The recent lists outlive each test, so they are cleared both before and after it. The
        // directory, again named by process id, holds the preferences file that
        // jinspector_preferences reads and writes through path_.
        jinspector_clearrecent();
        dir_ = std::filesystem::temp_directory_path() / ("kivo_recent_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        char name[512];
        ASSERT_EQ(path_frompathname(dir_.c_str(), &path_, name), 0);
    }
    void TearDown() override {
        jinspector_clearrecent();
        std::filesystem::remove_all(dir_);
        InspectorTest::TearDown();
    }
    void write(const std::string &text) { std::ofstream(dir_ / "inspector_recent.kivopref") << text; }
    std::string read() {
        std::ifstream in(dir_ / "inspector_recent.kivopref");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A null class gives the list of box attributes. A class symbol gives that class's own list.
    static std::vector<std::string> recent(t_symbol *cls) {
        long n = 0;
        t_symbol **names = nullptr;
        jinspector_getrecent(cls, &n, &names);
        std::vector<std::string> out;
        for (long i = 0; i < n; ++i) out.push_back(names[i]->name);
        if (names) sysmem_freeptr(names);
        return out;
    }
    std::filesystem::path dir_;
    short path_ = 0;
};

TEST_F(RecentTest, BoxAttributesKeepTheFourNewest) {
    for (const char *n : {"a1", "a2", "a3", "a4", "a5"}) own_attr(a_, n, 1);
    for (const char *n : {"a1", "a2", "a3", "a4"}) jinspector_addrecent(a_, S(n), 1);
    // Adding a2 again moves it to the front. The next new name, a5, then pushes out a1, the
    // oldest.
    jinspector_addrecent(a_, S("a2"), 1);
    EXPECT_EQ(recent(nullptr), (std::vector<std::string>{"a2", "a4", "a3", "a1"})) << "present: moved to the front";
    jinspector_addrecent(a_, S("a5"), 1);
    EXPECT_EQ(recent(nullptr), (std::vector<std::string>{"a5", "a2", "a4", "a3"})) << "the oldest goes";
    EXPECT_EQ(jinspector_isrecent(a_, S("a1"), 1), 0);
    // A name that is no inspectable attribute of the box is not added.
    jinspector_addrecent(a_, S("nosuch"), 1);
    EXPECT_EQ(recent(nullptr).size(), 4u) << "not an inspectable attribute";

    // Other attributes are recent per class, and feed the Recent view.
    jinspector_addrecent(a_, S("a1"), 0);
    EXPECT_EQ(recent(S("kvt_edbox")), (std::vector<std::string>{"a1"}));
    t_jinspector *x = inspect({a_});
    ASSERT_NE(x, nullptr);
    jinspector_selectview(x, JINSPECTOR_VIEW_RECENT);
    EXPECT_EQ(jdataview_getnumrows(x->dv), 1) << "a1 only: the box list's names are not box attributes here";
}

TEST_F(RecentTest, TheFileComesBackInItsOrderAndBadFilesChangeNothing) {
    write(R"({"jboxattr":["a","b"],"jpatcher":["gridsize"]})");
    // Mode 1 loads the file and keeps its order. After the file is deleted, mode 2 writes it again
    // with "a" before "b".
    jinspector_preferences(1, path_);
    EXPECT_EQ(recent(nullptr), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(recent(S("jpatcher")), (std::vector<std::string>{"gridsize"}));
    std::filesystem::remove(dir_ / "inspector_recent.kivopref");
    jinspector_preferences(2, path_);
    std::string text = read();
    EXPECT_NE(text.find("\"a\""), std::string::npos) << text;
    EXPECT_LT(text.find("\"a\""), text.find("\"b\"")) << text;

    std::string many = R"({"jboxattr":[)";
    // A 10000-entry list, "n0" to "n9999", is one of the bad files.
    for (int i = 0; i < 10000; ++i) many += (i ? "," : "") + std::string("\"n") + std::to_string(i) + "\"";
    many += "]}";
    for (const std::string &bad : {std::string("[1,2,3]"), std::string(R"({"jboxattr":[1,2.5]})"),
                                   std::string(R"({"jboxattr":["c",3]})"), std::string("not json"), many}) {
        // Every bad file is read over a good load of a and b, and each one must leave that list as
        // it was.
        jinspector_clearrecent();
        write(R"({"jboxattr":["a","b"]})");
        jinspector_preferences(1, path_);
        write(bad);
        jinspector_preferences(1, path_);
        EXPECT_EQ(recent(nullptr), (std::vector<std::string>{"a", "b"})) << "ignored: " << bad.substr(0, 40);
    }
}

} // namespace
