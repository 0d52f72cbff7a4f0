// The single-object inspector on a virtual X server: the Preferences window
// of the application object and windows on test objects that answer the
// inspectee messages, opened, edited, remembered and closed as a user would.
// The UI library before any X header (the fixture's), which would break it.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "editing/inspector.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/fontpanel.h"
#include "kivo/jbox.h"
#include "kivo/jdataview.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/registry.h"
#include "patcherview/pv_fixture.h"
#include "prefs/defaults.h"
#include "prefs/translation.h"
#include "ui/jdataview_client.h"
#include "windows/inspector_single.h"
#include "x11_pixels.h"

namespace {

using kivo::classhelp::as_method;

// Interns the name; symbols throughout these tests are compared by pointer.
t_symbol *SI(const char *s) { return gensym(s); }

// ---- an inspectee whose answers each test chooses

struct SiAnswers {
    // Answered by "inspector_rect" as x, y, width, height; the rectangle test puts bad values here
    // to see which parts fall back to defaults.
    double rect[4] = {0, 0, 0, 0};
    // When false, sithing_rect leaves the outputs as the caller set them, so the window gets no
    // answer at all.
    bool answersrect = true;
    bool commontab = false;         // answers "inspector_getcommontabname" with "Things"
    bool fontattrs = false;         // names "face_name", "face_size", "face_style"
    bool enable = true;             // "command_enable" and the add/remove enablers
    // When null the out-pointer is left untouched, which the toolbar test treats as no answer.
    t_symbol *toolbarid = nullptr;  // "inspector_toolbarid", when set
};
// Global because the class's methods get no test context; SetUp resets it before each test so one
// test's answers never reach the next.
SiAnswers g_si_answers;

// The inspectee; its attributes, declared in sithing_class by offset into this struct, are the
// rows the window shows.
struct SiThing {
    t_object ob;
    // Located through class_obexoffset_set; it backs the attributes that addattr adds to a live
    // object.
    void *obex;
    t_atom_long level;
    double tint[4];
    double shade[4];
    t_symbol *face_name;
    double face_size;
    t_atom_long face_style;
    long added;
    // A pointer rather than a member, created in sithing_new and deleted in sithing_free, since
    // the object comes from object_alloc and not from a constructor.
    std::vector<std::string> *heard;   // "inspectorchange NAME", forwarded commands
};

// Built on the first call to sithing_class and reused by every later call.
t_class *s_sithing = nullptr;

// Starts at Arial, size 12, so the font test has a known base; the unique registration is what
// name_of and object_findregistered look up later.
void *sithing_new() {
    auto *x = static_cast<SiThing *>(object_alloc(s_sithing));
    x->face_name = SI("Arial");
    x->face_size = 12;
    x->heard = new std::vector<std::string>;
    object_register(SI("nobox"), symbol_unique(), x);
    return x;
}
void sithing_free(SiThing *x) { delete x->heard; }

// Only "inspectorchange" is recorded, with the changed attribute's name taken from data; the value
// test expects exactly one such entry.
void sithing_notify(SiThing *x, t_symbol *, t_symbol *msg, void *, void *data) {
    if (msg == SI("inspectorchange")) x->heard->push_back(std::string("inspectorchange ") + static_cast<t_symbol *>(data)->name);
}
// Fills all four outputs from g_si_answers.rect, bad values included, so the window alone decides
// what to keep.
void sithing_rect(SiThing *, double *x, double *y, double *w, double *h) {
    if (!g_si_answers.answersrect) return;
    *x = g_si_answers.rect[0];
    *y = g_si_answers.rect[1];
    *w = g_si_answers.rect[2];
    *h = g_si_answers.rect[3];
}
void sithing_title(SiThing *, t_symbol **out) { *out = SI("Thing Settings"); }
void sithing_toolbarid(SiThing *, t_symbol **out) {
    if (g_si_answers.toolbarid) *out = g_si_answers.toolbarid;
}
// Without the flag the label stays as the caller set it and the window picks its own second tab.
void sithing_commontab(SiThing *, t_symbol **out) {
    if (g_si_answers.commontab) *out = SI("Things");
}
// Naming these three attributes is what ties the window's font to the inspectee in the font test.
void sithing_fontattr(SiThing *, t_symbol **name, t_symbol **size, t_symbol **face) {
    if (!g_si_answers.fontattrs) return;
    *name = SI("face_name");
    *size = SI("face_size");
    *face = SI("face_style");
}
// These three enablers all follow g_si_answers.enable, so one switch turns commands, adding and
// removing on or off together.
long sithing_command_enable(SiThing *, t_symbol *, t_symbol *) { return g_si_answers.enable; }
long sithing_enable(SiThing *) { return g_si_answers.enable; }
long sithing_removeenable(SiThing *, t_symbol *) { return g_si_answers.enable; }
// Each call adds a long attribute with default 7, named from a running count, and returns its
// name: the first call gives "extra_1", which the commands test expects to get a row.
t_kivo_err sithing_addattr(SiThing *x, t_symbol *, long, t_atom *, t_atom *rv) {
    char name[32];
    std::snprintf(name, sizeof name, "extra_%ld", ++x->added);
    object_addattr_parse(&x->ob, name, SI("long"), 0, "7");
    atom_setsym(rv, SI(name));
    return KIVO_ERR_NONE;
}
// Records the name to remove ("?" when no argument came) and answers 1; that non-zero answer is
// what makes the window drop the row.
t_kivo_err sithing_removeattr(SiThing *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    x->heard->push_back(std::string("removeattr ") + (ac > 0 ? atom_getsym(av)->name : "?"));
    atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}
// Records every argument and the symbol in rv, so the test can see both the chosen skin and the
// row the window sent as the selection, e.g. "loadskin dark selected=level".
t_kivo_err sithing_loadskin(SiThing *x, t_symbol *, long ac, t_atom *av, t_atom *rv) {
    std::string s = "loadskin";
    for (long i = 0; i < ac; ++i) s += std::string(" ") + atom_getsym(av + i)->name;
    s += std::string(" selected=") + (atom_gettype(rv) == AT_SYM ? atom_getsym(rv)->name : "?");
    x->heard->push_back(s);
    return KIVO_ERR_NONE;
}

// Builds and registers the class only once; later calls return the same class.
t_class *sithing_class() {
    if (s_sithing) return s_sithing;
    t_class *c = class_new("sithing", as_method(sithing_new), as_method(sithing_free), sizeof(SiThing), nullptr, 0);
    class_obexoffset_set(c, static_cast<long>(offsetof(SiThing, obex)));
    class_addattr(c, attr_offset_new("level", SI("long"), 0, nullptr, nullptr, offsetof(SiThing, level)));
    // Two four-double arrays styled "rgba"; the tab tests expect exactly these two under the Color
    // category.
    for (const char *name : {"tint", "shade"}) {
        // Chooses the struct offset by name, so both arrays share one declaration.
        const size_t off = std::string(name) == "tint" ? offsetof(SiThing, tint) : offsetof(SiThing, shade);
        class_addattr(c, attr_offset_array_new(name, SI("float64"), 4, 0, nullptr, nullptr, 0, static_cast<long>(off)));
        class_attr_addattr_parse(c, name, "style", SI("symbol"), 0, "rgba");
    }
    class_addattr(c, attr_offset_new("face_name", SI("symbol"), 0, nullptr, nullptr, offsetof(SiThing, face_name)));
    class_addattr(c, attr_offset_new("face_size", SI("float64"), 0, nullptr, nullptr, offsetof(SiThing, face_size)));
    class_addattr(c, attr_offset_new("face_style", SI("long"), 0, nullptr, nullptr, offsetof(SiThing, face_style)));
    class_addmethod(c, as_method(sithing_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(sithing_rect), "inspector_rect", AT_CANT, 0);
    class_addmethod(c, as_method(sithing_title), "inspector_title", AT_CANT, 0);
    class_addmethod(c, as_method(sithing_toolbarid), "inspector_toolbarid", AT_CANT, 0);
    class_addmethod(c, as_method(sithing_commontab), "inspector_getcommontabname", AT_CANT, 0);
    class_addmethod(c, as_method(sithing_fontattr), "inspector_fontattr", AT_CANT, 0);
    class_addmethod(c, as_method(sithing_command_enable), "command_enable", AT_CANT, 0);
    class_addmethod(c, as_method(sithing_enable), "addattr_enable", AT_CANT, 0);
    class_addmethod(c, as_method(sithing_removeenable), "removeattr_enable", AT_CANT, 0);
    class_addmethod(c, as_method(sithing_addattr), "addattr", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(sithing_removeattr), "removeattr", AT_GIMMEBACK, 0);
    class_addmethod(c, as_method(sithing_loadskin), "loadskin", AT_GIMMEBACK, 0);
    // Registering under "nobox" is what lets new_thing create it with object_new.
    class_register(SI("nobox"), c);
    s_sithing = c;
    return c;
}

// Makes sure the class exists before object_new looks it up by name.
SiThing *new_thing() {
    sithing_class();
    return static_cast<SiThing *>(object_new(SI("nobox"), SI("sithing")));
}

// ---- a stand-in "tab" box where the system has none: it reports
// "activetab" on every choice, as the windows need of it

struct SiTab {
    // The box comes first so the object can be handled as a box.
    t_jbox b;
    t_atom_long activetab;
    t_symbol *tabs[8];
    long ntabs;
    t_symbol *activetabname;
};
t_class *s_sitab = nullptr;

// Tab names come from the "tabs" entry of the creation dictionary; at most 8 are kept, the size of
// the tabs array.
void *sitab_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    auto *x = static_cast<SiTab *>(object_alloc(s_sitab));
    jbox_new(&x->b, 0, argc, argv);
    x->b.b_firstin = &x->b.b_ob;
    long ac = 0;
    t_atom *av = nullptr;
    if (d && dictionary_getatoms(d, SI("tabs"), &ac, &av) == KIVO_ERR_NONE)
        for (long i = 0; i < ac && i < 8; ++i) x->tabs[x->ntabs++] = atom_getsym(av + i);
    // Empty until a tab is chosen.
    x->activetabname = SI("");
    jbox_ready(&x->b);
    return x;
}
void sitab_free(SiTab *x) { jbox_free(&x->b); }
// Out-of-range indices change nothing and notify no one; on a valid choice both attributes are set
// before the touch, so a listener reading "activetabname" sees the new name.
void sitab_choose(SiTab *x, long i) {
    if (i < 0 || i >= x->ntabs) return;
    x->activetab = i;
    x->activetabname = x->tabs[i];
    object_attr_touch(&x->b.b_ob, SI("activetab"));
}
void sitab_int(SiTab *x, t_atom_long i) { sitab_choose(x, static_cast<long>(i)); }
// An unknown name matches no tab and changes nothing.
void sitab_symbol(SiTab *x, t_symbol *s) {
    for (long i = 0; i < x->ntabs; ++i)
        if (x->tabs[i] == s) return sitab_choose(x, i);
}

// Registers this class only when no "tab" box class exists, so an existing one is used as is.
void ensure_tab_class() {
    if (class_findbyname(SI("box"), SI("tab"))) return;
    t_class *c = class_new("tab", as_method(sitab_new), as_method(sitab_free), sizeof(SiTab), nullptr, AT_GIMME, 0);
    // Lets the constructor receive the box dictionary that sitab_new reads "tabs" from.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(sitab_int), "int", AT_LONG, 0);
    class_addmethod(c, as_method(sitab_symbol), "symbol", AT_SYM, 0);
    class_addattr(c, attr_offset_new("activetab", SI("long"), 0, nullptr, nullptr, offsetof(SiTab, activetab)));
    class_addattr(c, attr_offset_new("activetabname", SI("symbol"), 0, nullptr, nullptr,
                                     offsetof(SiTab, activetabname)));
    class_register(SI("box"), c);
    s_sitab = c;
}

// ---- the fixture

class SingleInspectorTest : public kivo::test::pv::PatcherViewTest {
protected:
    // Resets the inspectee's answers to their defaults before each test; the tests rely on
    // first-use values such as a place at 100, 100.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        singleinspector_initclass();
        singleinspector_forget();
        g_si_answers = SiAnswers{};
    }
    // Frees the things the fixture still owns, and a Preferences window left open, before the base
    // teardown; pump(1) lets pending work run first.
    void TearDown() override {
        for (SiThing *t : things) object_free(t);
        things.clear();
        if (t_singleinspector *x = singleinspector_find(kivo_getobject())) object_free(x);
        pump(1);
        PatcherViewTest::TearDown();
    }
    SiThing *thing() {
        SiThing *t = new_thing();
        things.push_back(t);
        return t;
    }
    // Tests that free a thing themselves call this first, so TearDown does not free it a second
    // time.
    void forget(SiThing *t) { std::erase(things, t); }

    // Gives a zero rectangle when there is no window or no view.
    static t_rect view_rect(t_singleinspector *x) {
        t_rect r{};
        if (x && x->view) object_attr_get_rect(x->view, SI("rect"), &r);
        return r;
    }
    // Null when the window has no inspector or no row for the attribute.
    static t_attreditor *row(t_singleinspector *x, const char *attr) {
        return x && x->inspector ? jinspector_editor(x->inspector, SI(attr)) : nullptr;
    }
    static void select(t_singleinspector *x, const char *attr) {
        // Selects the row's value cell; that row is what commands pass to the inspectee as the
        // selection.
        jdataview_selectcell(x->inspector->dv, SI("value"), row(x, attr));
    }
    // The row array ends at a null entry and is released here with std::free; sorting makes
    // comparisons independent of display order.
    static std::vector<std::string> shown(t_singleinspector *x) {
        std::vector<std::string> out;
        void **rows = jdataview_getallrows(x->inspector->dv);
        for (long i = 0; rows && rows[i]; ++i) out.push_back(static_cast<t_attreditor *>(rows[i])->name->name);
        if (rows) std::free(rows);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The handled flag must come back 1 for every command asked; the returned value says whether
    // the command is enabled.
    static long enabled(t_singleinspector *x, const char *cmd) {
        long result = 0;
        auto on = reinterpret_cast<intptr_t>(object_method(x, SI("updatecommand"), SI(cmd), &result));
        EXPECT_EQ(result, 1);
        return static_cast<long>(on);
    }
    // rv starts as long 0, so a command that writes no answer reads back as 0.
    static t_atom command(t_singleinspector *x, const char *cmd, long ac = 0, t_atom *av = nullptr) {
        t_atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(x, SI(cmd), ac, av, &rv);
        return rv;
    }
    // The registered name of an object, to ask later whether it still lives.
    static t_symbol *name_of(void *o) {
        // Null once the object is no longer registered, which is how the tests tell that it was
        // freed.
        t_symbol *ns = nullptr, *name = nullptr;
        return object_findregisteredbyptr(&ns, &name, o) == KIVO_ERR_NONE ? name : nullptr;
    }

    // Owned by the fixture until forget or TearDown.
    std::vector<SiThing *> things;
};

// A second "preferences" must reuse the open window, which sits at 100, 100, 640 by 360.
TEST_F(SingleInspectorTest, PreferencesTwiceIsOneWindowAtItsPlaceTitledPreferences) {
    t_object *app = kivo_getobject();
    ASSERT_NE(app, nullptr);
    object_method(app, SI("preferences"));
    t_singleinspector *x = singleinspector_find(app);
    ASSERT_NE(x, nullptr);
    object_method(app, SI("preferences"));
    EXPECT_EQ(singleinspector_find(app), x) << "the existing window, no second object";
    ASSERT_NE(x->view, nullptr);
    pump(50);
    // Compared with the translated title, so the check holds in any language.
    EXPECT_EQ(jpatcher_get_title(x->inspector_patcher), gensym_tr("Preferences"));
    const t_rect r = view_rect(x);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 360);
    ASSERT_NE(x->inspector, nullptr);
    EXPECT_FALSE(shown(x).empty()) << "a view of the preferences is shown";
    EXPECT_EQ(object_attr_getobj(x->view, SI("owner")), &x->ob);
    EXPECT_EQ(x->inspector->clueclass, SI("kivo"));
    // Its font mirrors the application's default font, when it has one.
    if (object_attr_get(app, SI("default_fontname")))
        EXPECT_EQ(object_attr_getsym(&x->ob, SI("fontname")), object_attr_getsym(app, SI("default_fontname")));
}

// What the screen shows: the Setting column's text of the first attribute
// row, light on the dark row.
TEST_F(SingleInspectorTest, PreferencesRowsShowTheirSettingText) {
    t_object *app = kivo_getobject();
    object_method(app, SI("preferences"));
    t_singleinspector *x = singleinspector_find(app);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->view, nullptr);
    juce::Component *canvas = nullptr;
    object_method(x->view, SI("patchercomponent"), &canvas);
    ASSERT_NE(canvas, nullptr);
    juce::Component *top = canvas->getTopLevelComponent();
    ASSERT_NE(top->getPeer(), nullptr);
    const auto window = reinterpret_cast<unsigned long>(top->getPeer()->getNativeHandle());
    const auto origin = canvas->getScreenPosition() - top->getScreenPosition();
    const int name_width = static_cast<int>(x->inspector->name_width);
    // Row 0 is the first section's header, row 1 its first attribute.
    const int y = origin.y + static_cast<int>(x->tabheight) + 24 + 12;
    int text = 0, ground = 0;
    // Scans the name column from x 4, counting pixels with every channel over 150 as text and
    // every channel under 100 as background; it passes with at least 3 text pixels and more than
    // half the column dark.
    auto count = [&] {
        text = ground = 0;
        for (int px = 4; px < name_width; ++px) {
            auto p = kivo::test::x11_window_pixel(window, origin.x + px, y);
            if (!p) continue;
            const int lo = std::min({int(*p >> 16 & 255), int(*p >> 8 & 255), int(*p & 255)});
            const int hi = std::max({int(*p >> 16 & 255), int(*p >> 8 & 255), int(*p & 255)});
            if (lo > 150) ++text;
            if (hi < 100) ++ground;
        }
        return text > 2 && ground > name_width / 2;
    };
    // The first paint loads fonts, which takes seconds on a loaded machine:
    // one pixel is watched until the rows are there, then the row is read.
    auto painted = [&] {
        // Red under 100 at x 2 shows the dark row has been painted.
        auto p = kivo::test::x11_window_pixel(window, origin.x + 2, y);
        return p && (*p >> 16 & 255) < 100;
    };
    ASSERT_TRUE(pump_until(painted, 20000)) << "the rows were never painted";
    EXPECT_TRUE(pump_until(count)) << text << " text pixels, " << ground << " background pixels";
}

// A menu cell asks the data view for its items with no room given; a
// preference chosen by item number showed no current item that way.
TEST_F(SingleInspectorTest, ItemNumberPreferenceShowsItsItemThroughTheDataView) {
    t_object *app = kivo_getobject();
    object_method(app, SI("preferences"));
    t_singleinspector *x = singleinspector_find(app);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->inspector, nullptr);
    // The row may appear only in the full view, so that view is chosen when it is missing.
    t_attreditor *r = row(x, "setscrollbarmode");
    if (!r) {
        jinspector_selectview(x->inspector, JINSPECTOR_VIEW_ALL);
        r = row(x, "setscrollbarmode");
    }
    ASSERT_NE(r, nullptr);
    t_atom items[512];
    long n = 0, current = -1;
    // The room argument is null, the case under test; the current item must equal the stored item
    // number.
    ASSERT_EQ(jdataview_getcellmenu(x->inspector->dv, SI("value"), r, &n, items, nullptr, &current), 0);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(atom_getsym(items)->name, "Dynamically");
    EXPECT_EQ(current, object_attr_getlong(app, SI("scrollbarmode")));
    object_free(x);
}

// A preference edited here applies at once and leaves undo disabled; the last lines put the old
// value back for later tests.
TEST_F(SingleInspectorTest, PreferenceEditedInTheWindowIsSetWithoutUndo) {
    t_object *app = kivo_getobject();
    object_method(app, SI("preferences"));
    t_singleinspector *x = singleinspector_find(app);
    ASSERT_NE(x, nullptr);
    t_attreditor *r = row(x, "wiggletime");
    ASSERT_NE(r, nullptr);
    const t_atom_long before = object_attr_getlong(app, SI("wiggletime"));
    t_atom v;
    atom_setlong(&v, before + 25);
    jinspector_value_beginchange(x->inspector, r);
    jinspector_value_setvalue(x->inspector, r, 1, &v);
    jinspector_value_endchange(x->inspector);
    EXPECT_EQ(object_attr_getlong(app, SI("wiggletime")), before + 25);
    EXPECT_FALSE(enabled(x, "undo"));
    atom_setlong(&v, before);
    object_attr_setvalueof(app, SI("wiggletime"), 1, &v);
}

// The defaults window opens at 500 by 400 with "Patcher" as its second tab, whose rows are some,
// not none, of all rows.
TEST_F(SingleInspectorTest, ObjectDefaultsWindowHasItsOwnTitlePlaceAndSecondTab) {
    t_object *defs = defaults_getinstance();
    ASSERT_NE(defs, nullptr);
    t_singleinspector *x = singleinspector_new(defs);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(jpatcher_get_title(x->inspector_patcher), SI("Object Defaults"));
    const t_rect r = view_rect(x);
    EXPECT_EQ(r.width, 500);
    EXPECT_EQ(r.height, 400);
    t_symbol *name = nullptr;
    object_method(x, SI("getcommontabname"), &name);
    EXPECT_EQ(name, SI("Patcher"));
    jinspector_selectview(x->inspector, JINSPECTOR_VIEW_ALL);
    const size_t all = shown(x).size();
    jinspector_selectview(x->inspector, JINSPECTOR_VIEW_COMMON);
    const size_t patcher = shown(x).size();
    EXPECT_GT(patcher, 0u) << "the defaults' own filter picks its Patcher entries";
    EXPECT_LE(patcher, all);
    object_free(x);
}

// Each part falls back on its own: width 0 gives 300, no answer gives 100, 100, 300, 400, NaN x
// and height give 100 and 400 while y 70 and width 320 stay, and width -20 gives 300.
TEST_F(SingleInspectorTest, RectangleFromTheInspecteeEachBadValueTakesItsDefault) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double answer[4];
        bool answers;
        double want[4];
    } cases[] = {
        {{50, 60, 0, 250}, true, {50, 60, 300, 250}},
        {{0, 0, 0, 0}, false, {100, 100, 300, 400}},
        {{nan, 70, 320, nan}, true, {100, 70, 320, 400}},
        {{40, 40, -20, 280}, true, {40, 40, 300, 280}},
    };
    for (const Case &c : cases) {
        g_si_answers.answersrect = c.answers;
        for (int i = 0; i < 4; ++i) g_si_answers.rect[i] = c.answer[i];
        // A new thing for each case, so each gets a fresh window; all are freed in TearDown.
        SiThing *t = thing();
        t_singleinspector *x = singleinspector_new(&t->ob);
        ASSERT_NE(x, nullptr);
        const t_rect r = view_rect(x);
        EXPECT_EQ(r.x, c.want[0]) << c.answer[0];
        EXPECT_EQ(r.y, c.want[1]);
        EXPECT_EQ(r.width, c.want[2]) << c.answer[2];
        EXPECT_EQ(r.height, c.want[3]);
        EXPECT_EQ(jpatcher_get_title(x->inspector_patcher), SI("Thing Settings"));
    }
}

TEST_F(SingleInspectorTest, ToolbarIdOfAnyLengthIsKeptWhole) {
    const std::string id(900, 't');
    struct Case {
        t_symbol *answer;
        t_symbol *want;
    } cases[] = {{nullptr, SI("\"\"")}, {SI(id.c_str()), SI(id.c_str())}, {SI("with two words"), SI("with two words")}};
    for (const Case &c : cases) {
        g_si_answers.toolbarid = c.answer;
        SiThing *t = thing();
        t_singleinspector *x = singleinspector_new(&t->ob);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(object_attr_getsym(x->inspector_patcher, SI("toolbarid")), c.want);
    }
}

TEST_F(SingleInspectorTest, ClosedWindowReopensWhereTheUserLeftIt) {
    SiThing *t = thing();
    t_singleinspector *x = singleinspector_new(&t->ob);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->view, nullptr);
    t_rect moved{140, 120, 360, 300};
    object_attr_set_rect(x->view, SI("rect"), &moved);
    pump(50);
    jcolumn_setwidth(jdataview_getnamedcolumn(x->inspector->dv, SI("name")), 133);
    // Taken before closing, since the patcher is freed with the window.
    t_symbol *patcher = name_of(x->inspector_patcher);
    ASSERT_NE(patcher, nullptr);
    object_method(x->view, SI("wclose"));
    // The close takes effect while pumping, so the test waits until the window is gone.
    ASSERT_TRUE(pump_until([&] { return singleinspector_find(&t->ob) == nullptr; })) << "closing frees the inspector";
    EXPECT_EQ(object_findregistered(SI("nobox"), patcher), nullptr) << "and its patcher";

    x = singleinspector_new(&t->ob);
    ASSERT_NE(x, nullptr);
    const t_rect r = view_rect(x);
    EXPECT_EQ(r.x, 140);
    EXPECT_EQ(r.y, 120);
    EXPECT_EQ(r.width, 360);
    EXPECT_EQ(r.height, 300);

    // The place is the object's; the column widths are its class's.
    SiThing *u = thing();
    // A second object of the same class opens at the default 100 but keeps the 133 column width
    // set on the first window.
    t_singleinspector *y = singleinspector_new(&u->ob);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(view_rect(y).x, 100);
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnamedcolumn(y->inspector->dv, SI("name"))), 133);
}

TEST_F(SingleInspectorTest, FreedInspecteeTakesItsWindowAlong) {
    SiThing *t = thing();
    t_singleinspector *x = singleinspector_new(&t->ob);
    ASSERT_NE(x, nullptr);
    t_symbol *patcher = name_of(x->inspector_patcher);
    t_symbol *self = name_of(x);
    ASSERT_NE(patcher, nullptr);
    ASSERT_NE(self, nullptr);
    // Removed from the fixture first so TearDown does not free it again; freeing the inspectee
    // must unregister both the window and its patcher.
    forget(t);
    object_free(t);
    pump(20);
    EXPECT_EQ(singleinspector_find(&t->ob), nullptr);
    EXPECT_EQ(object_findregistered(SI("nobox"), patcher), nullptr);
    EXPECT_EQ(object_findregistered(SI("nobox"), self), nullptr);
}

TEST_F(SingleInspectorTest, ValueSetTellsTheInspecteeAndLeavesNothingToUndo) {
    SiThing *t = thing();
    t_singleinspector *x = singleinspector_new(&t->ob);
    ASSERT_NE(x, nullptr);
    t_attreditor *r = row(x, "level");
    ASSERT_NE(r, nullptr);
    t_atom v;
    atom_setlong(&v, 42);
    jinspector_value_beginchange(x->inspector, r);
    jinspector_value_setvalue(x->inspector, r, 1, &v);
    jinspector_value_endchange(x->inspector);
    EXPECT_EQ(t->level, 42);
    EXPECT_EQ(*t->heard, std::vector<std::string>{"inspectorchange level"});
    // The inspectee is no patcher, so the edit is set directly, undo stays disabled and the undo
    // command answers -1.
    EXPECT_FALSE(enabled(x, "undo"));
    t_atom undone = command(x, "undo");
    EXPECT_EQ(atom_getlong(&undone), -1) << "no patcher: nothing to undo";
}

TEST_F(SingleInspectorTest, PatcherInspecteeEditsAreUndoneThroughItsView) {
    t_object *p = load(kivo::test::pv::patcher_json({}));
    ASSERT_NE(p, nullptr);
    object_method(p, SI("vis"));
    pump(50);
    const double before = object_attr_getfloat(p, SI("gridsize"));
    t_singleinspector *x = singleinspector_new(p);
    ASSERT_NE(x, nullptr);
    t_attreditor *r = row(x, "gridsize");
    ASSERT_NE(r, nullptr);
    t_atom v[2];
    atom_setfloat(v, 31);
    atom_setfloat(v + 1, 31);
    jinspector_value_beginchange(x->inspector, r);
    // "gridsize" takes two floats; the edit goes through the patcher's own undo, so undo is
    // enabled and restores the old size.
    jinspector_value_setvalue(x->inspector, r, 2, v);
    jinspector_value_endchange(x->inspector);
    ASSERT_EQ(object_attr_getfloat(p, SI("gridsize")), 31);
    EXPECT_TRUE(enabled(x, "undo"));
    command(x, "undo");
    EXPECT_EQ(object_attr_getfloat(p, SI("gridsize")), before);
    object_free(x);
}

TEST_F(SingleInspectorTest, SecondTabListsColoursWithoutTheInspecteesOwn) {
    SiThing *t = thing();
    t_singleinspector *x = singleinspector_new(&t->ob);
    ASSERT_NE(x, nullptr);
    t_symbol *name = nullptr;
    object_method(x, SI("getcommontabname"), &name);
    // Without an answer from the inspectee the second tab is the translated "Color", listing only
    // tint and shade; once it answers, its own label is used.
    EXPECT_EQ(name, gensym_tr("Color"));
    jinspector_selectcategory(x->inspector, gensym_tr("Color"));
    EXPECT_EQ(shown(x), (std::vector<std::string>{"shade", "tint"}));

    g_si_answers.commontab = true;
    SiThing *u = thing();
    t_singleinspector *y = singleinspector_new(&u->ob);
    object_method(y, SI("getcommontabname"), &name);
    EXPECT_EQ(name, SI("Things")) << "the inspectee's own label";
}

TEST_F(SingleInspectorTest, ChosenTabIsTheFirstTabOfTheNextWindowOfThatClass) {
    // The window needs a "tab" box class for x->tab to exist.
    ensure_tab_class();
    SiThing *t = thing();
    t_singleinspector *x = singleinspector_new(&t->ob);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(x->tab, nullptr);
    EXPECT_EQ(x->inspector->view, JINSPECTOR_VIEW_BASIC) << "first use: the first tab";
    // Choosing Color by name sets the window's category; once this window closes, the next window
    // of the class opens on Color.
    object_method_sym(x->tab, SI("symbol"), gensym_tr("Color"), nullptr);
    EXPECT_EQ(x->category, gensym_tr("Color"));
    EXPECT_EQ(shown(x), (std::vector<std::string>{"shade", "tint"}));
    object_method(x->view, SI("wclose"));
    ASSERT_TRUE(pump_until([&] { return singleinspector_find(&t->ob) == nullptr; }));

    SiThing *u = thing();
    t_singleinspector *y = singleinspector_new(&u->ob);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->category, gensym_tr("Color"));
    EXPECT_EQ(shown(y), (std::vector<std::string>{"shade", "tint"}));
}

TEST_F(SingleInspectorTest, CommandsGoToTheInspecteeWithTheSelectedRow) {
    SiThing *t = thing();
    t_singleinspector *x = singleinspector_new(&t->ob);
    ASSERT_NE(x, nullptr);
    jinspector_selectview(x->inspector, JINSPECTOR_VIEW_ALL);
    select(x, "level");
    t_atom skin;
    atom_setsym(&skin, SI("dark"));
    EXPECT_TRUE(enabled(x, "loadskin"));
    // The skin goes out with the selected row "level"; "saveskin" has no method on the inspectee,
    // so nothing is recorded for it.
    command(x, "loadskin", 1, &skin);
    EXPECT_EQ(t->heard->back(), "loadskin dark selected=level");
    command(x, "saveskin", 1, &skin); // not answered: nothing happens

    EXPECT_TRUE(enabled(x, "addattr_single"));
    const t_atom added = command(x, "addattr_single");
    ASSERT_EQ(atom_getsym(&added), SI("extra_1"));
    EXPECT_NE(row(x, "extra_1"), nullptr) << "the answer gets a row";

    select(x, "level");
    EXPECT_TRUE(enabled(x, "removeattr_single"));
    command(x, "removeattr_single");
    EXPECT_EQ(t->heard->back(), "removeattr level");
    EXPECT_EQ(row(x, "level"), nullptr) << "a non-zero answer removes the row";
    const std::vector<std::string> left = shown(x);
    EXPECT_EQ(std::count(left.begin(), left.end(), "level"), 0) << "and the view lets go of it";
    EXPECT_EQ(std::count(left.begin(), left.end(), "tint"), 1) << "the others stay";

    // With the enablers answering 0 the same commands report disabled.
    g_si_answers.enable = false;
    EXPECT_FALSE(enabled(x, "loadskin"));
    EXPECT_FALSE(enabled(x, "addattr_single"));
}

TEST_F(SingleInspectorTest, ShowAttrsOnlyWhenAllowedAndTogglesTheColumn) {
    SiThing *t = thing();
    t_singleinspector *x = singleinspector_new(&t->ob);
    ASSERT_NE(x, nullptr);
    // Disabled until "canshowattrs" is set; each "showattrs" toggles the attrname column, so two
    // calls bring it back.
    EXPECT_FALSE(enabled(x, "showattrs"));
    object_attr_setlong(&x->ob, SI("canshowattrs"), 1);
    EXPECT_TRUE(enabled(x, "showattrs"));
    t_jcolumn *c = jdataview_getnamedcolumn(x->inspector->dv, SI("attrname"));
    ASSERT_NE(c, nullptr);
    const long before = jcolumn_getvisible(c);
    command(x, "showattrs");
    EXPECT_NE(jcolumn_getvisible(c), before);
    command(x, "showattrs");
    EXPECT_EQ(jcolumn_getvisible(c), before);
}

TEST_F(SingleInspectorTest, WindowFontFollowsTheInspecteeAndWritesBack) {
    // With the font attributes named, each window takes its inspectee's font, follows later
    // changes to it and writes picked fonts back.
    g_si_answers.fontattrs = true;
    SiThing *t = thing();
    SiThing *u = thing();
    t->face_name = SI("Courier");
    t_singleinspector *x = singleinspector_new(&t->ob);
    t_singleinspector *y = singleinspector_new(&u->ob);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(object_attr_getsym(&x->ob, SI("fontname")), SI("Courier"));
    EXPECT_EQ(object_attr_getsym(&y->ob, SI("fontname")), SI("Arial")) << "each window its own font";

    object_attr_setfloat(&t->ob, SI("face_size"), 17);
    EXPECT_EQ(object_attr_getfloat(&x->ob, SI("fontsize")), 17);

    // Size 0 leaves face_size at 17, while the name and style 2 are written to the inspectee.
    fontpanel_clientwindow_setfontinfo(&x->ob, SI("Helvetica"), 0, 2);
    object_method(x, SI("fontinfochanged"));
    EXPECT_EQ(t->face_name, SI("Helvetica"));
    EXPECT_EQ(t->face_size, 17) << "a size of 0 is not written";
    EXPECT_EQ(t->face_style, 2);

    t_atom fv;
    // The font view reported is the window itself.
    object_method(x, SI("getfontview"), &fv);
    EXPECT_EQ(atom_getobj(&fv), &x->ob);
}

} // namespace
