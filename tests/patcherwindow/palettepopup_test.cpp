// The object palette on a virtual X server: the grid's size for a count of
// icons and categories, the palette made from a named description on a
// double click, category switching, hovering and clicking an icon, and
// descriptions too large or empty for it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kivo/dictobj.h"
#include "kivo/jaccess.h"
#include "patcherview/pv_fixture.h"
#include "patcherwindow/palettepopup.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::free_patchers;
using kivo::test::pv::patcher_json;

TEST(PaletteLayout, GridFollowsIconAndCategoryCounts) {
    struct Case {
        long categories, n, maxIcons;
        t_palettepopup_layout want;
    } cases[] = {
        {1, 17, 17, {1, 17, 560, 81}},   // one full row
        {1, 29, 29, {2, 15, 496, 113}},  // 12 left over: 17 - 5 / 2 = 15 columns
        {1, 28, 28, {2, 17, 560, 113}},  // 11 left over: the 17 columns stay
        {1, 5, 5, {1, 5, 240, 81}},      // fewer than 8 columns: 240 wide
        {1, 8, 8, {1, 8, 272, 81}},
        {1, 40, 40, {3, 17, 560, 145}},
        {1, 0, 0, {0, 17, 560, 49}},     // nothing to show
        {2, 3, 10, {1, 10, 336, 114}},   // a row as long as the largest category, 82 more
        {6, 1, 4, {1, 4, 240, 114}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.categories) + " categories, " + std::to_string(c.n) + " icons");
        const t_palettepopup_layout l = palettepopup_computelayout(c.categories, c.n, c.maxIcons);
        EXPECT_EQ(l.rows, c.want.rows);
        EXPECT_EQ(l.columns, c.want.columns);
        EXPECT_EQ(l.width, c.want.width);
        EXPECT_EQ(l.height, c.want.height);
    }
}

// Class names "pp0", "pp1", ... as a JSON array.
std::string classes(int n, const char *prefix = "pp") {
    std::string out = "[";
    for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + "\"" + prefix + std::to_string(i) + "\"";
    return out + "]";
}

std::string category(const std::string &name, int primary, int secondary, const char *colour = "") {
    std::string c = "{\"name\":\"" + name + "\",\"primary_classes\":" + classes(primary, (name + "p").c_str()) +
                    ",\"secondary_classes\":" + classes(secondary, (name + "s").c_str());
    if (*colour) c += std::string(",\"color\":") + colour;
    return c + "}";
}

class PaletteTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        // The comments and lines of the palette, from the build's externals.
        static const bool searched = [] {
            short folder = 0;
            char file[KIVO_FILENAME_MAX];
            EXPECT_EQ(path_frompathname(KIVO_BOX_EXTERNALS_DIR, &folder, file), 0) << KIVO_BOX_EXTERNALS_DIR;
            path_addsearchpath(folder, 0);
            return true;
        }();
        (void)searched;
        host = load(patcher_json({BoxSpec{"obj-1", "palettepopup", 30, 30, 90, 22}}));
        ASSERT_NE(host, nullptr);
        view = make_view(host, "jwind");
        ASSERT_NE(view, nullptr);
        object_method(reinterpret_cast<t_patcherview *>(view)->wind, gensym("vis"));
        settle(view);
        t_object *b = box(host, "obj-1");
        ASSERT_NE(b, nullptr);
        palette = jbox_get_object(b);
        ASSERT_NE(palette, nullptr);
        ASSERT_EQ(object_classname(palette), gensym("palettepopup"));
    }
    void TearDown() override {
        free_patchers(patchers); // the palette's window goes with its box
        pump(1);
        for (t_dictionary *d : described) dictobj_release(d);
        PatcherViewTest::TearDown();
    }

    // Registers {"categories": [...]} under a fresh name and hands it to
    // the palette.
    void describe(const std::vector<std::string> &categories) {
        std::string json = "{\"categories\":[";
        for (size_t i = 0; i < categories.size(); ++i) json += (i ? "," : "") + categories[i];
        json += "]}";
        t_dictionary *d = nullptr;
        ASSERT_EQ(dictobj_dictionaryfromstring(&d, json.c_str(), 1, nullptr), 0) << json;
        t_symbol *name = gensym(("pptest_" + std::to_string(described.size())).c_str());
        ASSERT_NE(dictobj_register(d, &name), nullptr);
        described.push_back(d);
        object_method(palette, gensym("palette"), name);
    }

    void open() {
        object_method(palette, gensym("dblclick"));
        pump(50);
        ASSERT_NE(palettepopup_getpatcher(palette), nullptr);
        ASSERT_NE(palettepopup_getview(palette), nullptr);
    }

    static t_rect rect_of(t_object *box) {
        t_rect r{};
        jbox_get_patching_rect(box, &r);
        return r;
    }

    std::vector<t_object *> icons(long category) {
        long n = 0;
        t_object **list = palettepopup_geticons(palette, category, &n);
        return std::vector<t_object *>(list, list + n);
    }

    static std::string text_of(t_object *comment) {
        t_object *field = comment ? jbox_get_textfield(comment) : nullptr;
        const char *text = field ? static_cast<const char *>(object_method(field, gensym("getptr"))) : nullptr;
        return text ? std::string(text) : std::string();
    }

    t_object *host = nullptr, *view = nullptr, *palette = nullptr;
    std::vector<t_dictionary *> described;
};

// One category of 29: the icons fill 15 columns of 32 units from (12, 12),
// the window is the grid's size, and the separator lies under the grid.
TEST_F(PaletteTest, OneCategoryLaysOutItsGrid) {
    describe({category("Basic", 20, 9)});
    open();
    const t_palettepopup_layout l = palettepopup_getlayout(palette);
    EXPECT_EQ(l.columns, 15);
    EXPECT_EQ(l.rows, 2);
    EXPECT_EQ(l.width, 496);
    EXPECT_EQ(l.height, 2 * 32 + 49);
    const std::vector<t_object *> list = icons(0);
    ASSERT_EQ(list.size(), 29u);
    // Primary classes first, then the secondary ones, in the same grid.
    EXPECT_EQ(object_attr_getsym(list[19], gensym("dataname")), gensym("Basicp19"));
    EXPECT_EQ(object_attr_getsym(list[20], gensym("dataname")), gensym("Basics0"));
    struct Placed {
        size_t index;
        double x, y;
    } placed[] = {{0, 12, 12}, {14, 460, 12}, {15, 12, 44}, {28, 428, 44}};
    for (const Placed &p : placed) {
        const t_rect r = rect_of(list[p.index]);
        EXPECT_EQ(r.x, p.x) << p.index;
        EXPECT_EQ(r.y, p.y) << p.index;
        EXPECT_EQ(r.width, 24) << p.index;
    }
    t_rect window{};
    patcherview_get_rect(palettepopup_getview(palette), &window);
    EXPECT_EQ(window.width, 496);
    EXPECT_EQ(window.height, 113);
    // The single category's name sits on the line under the grid.
    const t_rect title = rect_of(palettepopup_getcategorytitle(palette, 0));
    EXPECT_EQ(title.x, 8);
    EXPECT_EQ(title.y, 2 * 32 + 17);
}

// Two categories: one row as long as the larger, 82 units more for the
// names across the top; a click on a name's screen switches, placing the
// other category's icons and parking the first's; the next opening with
// a toolbar command starts on the category shown last.
TEST_F(PaletteTest, CategoriesSwitchFromTheirNames) {
    describe({category("Alpha", 3, 0, "[1, 0, 0, 1]"), category("Beta", 9, 1)});
    open();
    t_palettepopup_layout l = palettepopup_getlayout(palette);
    EXPECT_EQ(l.columns, 10);
    EXPECT_EQ(l.rows, 1);
    EXPECT_EQ(l.height, 32 + 82);
    EXPECT_EQ(rect_of(icons(0)[0]).y, 12 + 33);
    // The names spread over the width.
    const t_rect a = rect_of(palettepopup_getcategorytitle(palette, 0));
    const t_rect b = rect_of(palettepopup_getcategorytitle(palette, 1));
    EXPECT_EQ(a.x, 8);
    EXPECT_EQ(a.y, 5);

    long current = -1;
    t_object *screen = nullptr;
    // The click screens are the boxes with a listener.
    for (t_object *o = jpatcher_get_firstobject(palettepopup_getpatcher(palette)); o; o = jbox_get_nextobject(o))
        if (object_classname(o) == gensym("clickscreen") && rect_of(o).x == b.x) screen = o;
    ASSERT_NE(screen, nullptr);
    // The last name's screen ends 14 units inside the right edge (its
    // comment may size itself to its text).
    EXPECT_NEAR(rect_of(screen).x + rect_of(screen).width, static_cast<double>(l.width) - 14, 1);
    object_method(palette, gensym("clickscreen_mousedown"), screen, view, t_pt{1, 1}, 0L);
    EXPECT_EQ(palettepopup_getcategories(palette, &current), 2);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(rect_of(icons(1)[9]).x, 9 * 32 + 12);
    EXPECT_EQ(rect_of(icons(0)[0]).x, -100);
}

// Opened as a popover for a toolbar command, the palette starts on the
// category shown last; hiding it records the time and unchecks the
// command.
TEST_F(PaletteTest, PopoverRemembersItsCategoryAndRecordsItsHiding) {
    describe({category("Alpha", 2, 0), category("Beta", 3, 0)});
    open();
    palettepopup_switchtocategory(palette, 1);
    // A second palette box, opened from a toolbar command.
    t_object *other = load(patcher_json({BoxSpec{"obj-1", "palettepopup", 30, 30, 90, 22}}));
    ASSERT_NE(other, nullptr);
    t_object *second = jbox_get_object(box(other, "obj-1"));
    object_method(second, gensym("palette"), gensym("pptest_0"));
    object_method(second, gensym("ownerview"), view);
    palettepopup_createwindow(second, gensym("pptest_cmd"));
    pump(50);
    long current = 0;
    EXPECT_EQ(palettepopup_getcategories(second, &current), 2);
    EXPECT_EQ(current, 1);
    t_object *popover = palettepopup_getview(second);
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(object_attr_getobj(popover, gensym("owner")), second);
    EXPECT_EQ(popchecker_hidetime(gensym("pptest_cmd")), 0u);
    patcherview_set_visible(popover, 0);
    pump(20);
    EXPECT_NE(popchecker_hidetime(gensym("pptest_cmd")), 0u);
    palettepopup_switchtocategory(second, 0); // for the tests that follow
}

// Hovering names the class (with its insert key when the interface has
// one) and leaving clears it; a click asks the box's own view to insert
// the class in its centre.
TEST_F(PaletteTest, IconsNameAndInsertTheirClass) {
    describe({"{\"name\":\"Ops\",\"primary_classes\":[\"pack\",\"toggle\"]}"});
    open();
    const std::vector<t_object *> list = icons(0);
    ASSERT_EQ(list.size(), 2u);
    t_object *title = palettepopup_getcomment(palette, 0);
    ASSERT_NE(title, nullptr);
    object_notify(list[0], gensym("mouseenter"), nullptr);
    EXPECT_EQ(text_of(title), "pack");
    EXPECT_EQ(object_attr_getchar(palettepopup_getcategorytitle(palette, 0), gensym("hidden")), 1);
    object_notify(list[0], gensym("mouseleave"), nullptr);
    EXPECT_EQ(text_of(title), "");

    auto packs = [&] {
        long n = 0;
        for (t_object *o = jpatcher_get_firstobject(host); o; o = jbox_get_nextobject(o))
            if (t_object *inner = jbox_get_object(o); inner && object_classname(inner) == gensym("pack")) ++n;
        return n;
    };
    EXPECT_EQ(packs(), 0);
    object_notify(list[0], gensym("mouseup"), nullptr);
    pump(20);
    EXPECT_EQ(packs(), 1);
}

// More than six categories: the first six are kept, with one line saying
// so; icons past the palette's room are cut the same way; a description
// without categories opens an empty palette.
TEST_F(PaletteTest, OversizedAndEmptyDescriptionsAreCut) {
    struct Case {
        std::vector<std::string> categories;
        long count, maxIcons;
        const char *said;
    } cases[] = {
        {{category("A", 1, 0), category("B", 1, 0), category("C", 1, 0), category("D", 1, 0), category("E", 1, 0),
          category("F", 1, 0), category("G", 2, 0)},
         6,
         1,
         "only the first 6 of 7 categories are shown"},
        {{category("Huge", 10000, 0)}, 1, PALETTEPOPUP_MAXICONS,
         "category \"Huge\" holds 10000 icons: only the first 500 are shown"},
        {{}, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said ? c.said : "no categories");
        // A fresh palette box for each: the patcher is made once per box.
        free_patchers(patchers);
        pump(1);
        SetUp();
        kivo::test::PostCapture posts;
        describe(c.categories);
        const auto start = std::chrono::steady_clock::now();
        open();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        long current = 0;
        EXPECT_EQ(palettepopup_getcategories(palette, &current), c.count);
        long most = 0;
        for (long i = 0; i < c.count; ++i) most = std::max(most, static_cast<long>(icons(i).size()));
        EXPECT_EQ(most, c.maxIcons);
        bool said = false;
        for (const auto &e : posts.take()) said |= c.said && e.text == c.said;
        EXPECT_EQ(said, c.said != nullptr);
        const t_palettepopup_layout l = palettepopup_getlayout(palette);
        EXPECT_LE(l.width, 32767);
        EXPECT_LE(l.height, 32767);
        RecordProperty(c.said ? "open_ms_cut" : "open_ms_empty", static_cast<int>(ms));
    }
}

// Freeing the box closes its palette; the palette's icons then tell
// nobody (the sanitizer sees a freed palette being told).
TEST_F(PaletteTest, FreeingTheBoxTakesThePaletteWindow) {
    describe({category("Basic", 3, 0)});
    open();
    t_object *paletteview = palettepopup_getview(palette);
    ASSERT_NE(paletteview, nullptr);
    free_patchers(patchers);
    pump(20);
    SUCCEED();
}

TEST(PopChecker, RecordsWhenEachPopupWasHidden) {
    EXPECT_EQ(popchecker_hidetime(gensym("pptest_never")), 0u);
    popchecker_hide(gensym("pptest_cmd"));
    const uint32_t first = popchecker_hidetime(gensym("pptest_cmd"));
    EXPECT_NE(first, 0u);
    EXPECT_LE(first, systime_ms() ? systime_ms() : 1);
    EXPECT_EQ(popchecker_hidetime(gensym("pptest_other")), 0u);
}

} // namespace
