// The activity calendar's views on a virtual X server: the month grid's
// cells and arrows, the day menu the popup builds, the stream's ranges and
// row height, and the popup's life against its owner view.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/jaccess.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/newobject.h"
#include "kivo/typedcall.h"
#include "patcherwindow/calendarviews.h"
#include "prefs/calendar.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "tests/patcherview/pv_fixture.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::pv::patcher_json;

t_symbol *S(const char *s) { return gensym(s); }

constexpr t_atom_long kCalDay = 86400;

t_object *cal_first_of_class(t_object *patcher, const char *cls) {
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (object_classname(jbox_get_object(b)) == S(cls)) return jbox_get_object(b);
    return nullptr;
}

class CalendarViews : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        char tmpl[] = "/tmp/kivo-calendar-XXXXXX";
        dir = mkdtemp(tmpl);
        calendar_reset();
        fs::remove(fs::path(kivo::prefs::folder_native(false)) / "kivocalendar.json");
        calendar_init();
        S("##calhack##")->thing = calendar_get();
    }
    void TearDown() override {
        PatcherViewTest::TearDown();
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Records an event of a new file `name` at local time `when`.
    std::string record(const std::string &name, t_atom_long when, const char *kind) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << "{}";
        calendar_addevent_at(when, path.c_str(), name.c_str(), S("JSON"), S(kind));
        return path;
    }

    t_object *grid_patcher() {
        return load(patcher_json({{"obj-1", "", 10, 10, 210, 210, 1, 0, "", "calendargrid"}}));
    }

    fs::path dir;
};

// The 42 cells around month boundaries, leap years and both week starts.
TEST_F(CalendarViews, GridCellsFollowTheGregorianCalendar) {
    t_object *grid = box(grid_patcher(), "obj-1");
    ASSERT_NE(grid, nullptr);
    grid = jbox_get_object(grid);
    struct Case {
        long year, month, firstweekday, cell, day, inmonth;
    } cases[] = {
        {2016, 3, 2, 0, 29, 0},  // Tuesday the 1st, Monday start: 29 February first
        {2016, 3, 2, 1, 1, 1},
        {2016, 3, 1, 0, 28, 0},  // Sunday start: two days of February
        {2016, 3, 1, 2, 1, 1},
        {2016, 5, 2, 6, 1, 1},   // a Sunday the 1st lands in the seventh column
        {2016, 5, 2, 5, 30, 0},
        {2016, 5, 1, 0, 1, 1},
        {2016, 1, 1, 0, 27, 0},  // January reaches back into December
        {2015, 12, 1, 33, 1, 0}, // December runs on into January
        {2016, 2, 1, 29, 29, 1}, // 2016 is a leap year
        {2015, 2, 1, 28, 1, 0},  // 2015 is not
        {1900, 2, 1, 32, 1, 0},  // nor is 1900
        {2000, 2, 1, 30, 29, 1}, // but 2000 is
    };
    for (const Case &c : cases) {
        calendargrid_setmonth(grid, c.year, c.month);
        calendargrid_setfirstweekday(grid, c.firstweekday);
        long day = -1, state = -1, today = -1, inmonth = -1;
        calendargrid_getstate(grid, c.cell, &day, &state, &today, &inmonth);
        EXPECT_EQ(day, c.day) << c.year << "-" << c.month << " cell " << c.cell << " start " << c.firstweekday;
        EXPECT_EQ(inmonth, c.inmonth) << c.year << "-" << c.month << " cell " << c.cell;
        EXPECT_EQ(state, 0) << "no model: no state";
    }
}

// The model's day states reach in-month cells only, and today is marked.
TEST_F(CalendarViews, GridAsksItsModelForInMonthDays) {
    t_object *grid = jbox_get_object(box(grid_patcher(), "obj-1"));
    auto *model = static_cast<t_object *>(object_new(S("box"), S("calendarwindow"), nullptr));
    ASSERT_NE(model, nullptr);
    object_attr_setobj(grid, S("model"), model);
    const t_atom_long now = static_cast<t_atom_long>(systime_seconds());
    record("lesson.kivopat", now, "completed_lesson");
    t_datetime today{};
    systime_secondstodate(systime_seconds(), &today);
    calendargrid_setfirstweekday(grid, 1);
    const long cell = calendar_firstcolumn(today.year, today.month, 1) + today.day - 1;
    long day = 0, state = 0, istoday = 0, inmonth = 0;
    calendargrid_getstate(grid, cell, &day, &state, &istoday, &inmonth);
    EXPECT_EQ(day, today.day);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(istoday, 1);
    EXPECT_EQ(inmonth, 1);
    // The same date shown as the previous month's trailing cell has no state.
    long y = today.year, m = today.month + 1;
    if (m > 12) m = 1, ++y;
    calendargrid_setmonth(grid, y, m);
    for (long c = 0; c < 7; ++c) {
        calendargrid_getstate(grid, c, &day, &state, &istoday, &inmonth);
        if (!inmonth) EXPECT_EQ(state, 0);
    }
    object_attr_setobj(grid, S("model"), nullptr);
    object_free(model);
}

long cal_mouseup(t_object *grid, t_object *view, t_rect r) {
    using Fn = long (*)(t_object *, t_object *, t_pt, long);
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(zgetfn(grid, S("mouseup"))));
    return fn(grid, view, t_pt{r.x + r.width / 2, r.y + r.height / 2}, 0);
}

// The arrows as painted: none goes before January 2009 nor past the month
// of creation; the others step, across years too.
TEST_F(CalendarViews, GridArrowsStopAtTheirBounds) {
    t_object *p = grid_patcher();
    t_object *grid = jbox_get_object(box(p, "obj-1"));
    t_object *view = make_view(p, "jwind");
    ASSERT_NE(view, nullptr);
    patcherview_set_visible(view, 1);
    t_datetime now{};
    systime_secondstodate(systime_seconds(), &now);
    // Shows month y-m and waits for a paint of it: its arrows' states.
    auto painted = [&](long y, long m) {
        calendargrid_setmonth(grid, y, m);
        const long wantprev = y == 2009 && m == 1 ? 0 : 1, wantnext = y == now.year && m == now.month ? 0 : 1;
        pump_until([&] {
            settle(view);
            t_rect a{}, b{};
            long e1 = -1, e2 = -1;
            calendargrid_getbuttons(grid, &a, &b, &e1, &e2);
            return a.width > 0 && e1 == wantprev && e2 == wantnext;
        });
    };
    t_rect prev{}, next{};
    long pe = -1, ne = -1, y = 0, m = 0;

    painted(2009, 1);
    calendargrid_getbuttons(grid, &prev, &next, &pe, &ne);
    ASSERT_GT(prev.width, 0) << "the grid was never painted";
    EXPECT_EQ(pe, 0);
    EXPECT_EQ(ne, 1);
    cal_mouseup(grid, view, prev);
    calendargrid_getmonth(grid, &y, &m);
    EXPECT_EQ(y * 100 + m, 200901) << "previous went before January 2009";

    painted(2015, 12);
    calendargrid_getbuttons(grid, &prev, &next, &pe, &ne);
    cal_mouseup(grid, view, next);
    calendargrid_getmonth(grid, &y, &m);
    EXPECT_EQ(y * 100 + m, 201601);
    painted(2016, 1);
    calendargrid_getbuttons(grid, &prev, &next, &pe, &ne);
    cal_mouseup(grid, view, prev);
    calendargrid_getmonth(grid, &y, &m);
    EXPECT_EQ(y * 100 + m, 201512);

    painted(now.year, now.month);
    calendargrid_getbuttons(grid, &prev, &next, &pe, &ne);
    EXPECT_EQ(ne, 0) << "next is enabled in the month of creation";
    cal_mouseup(grid, view, next);
    calendargrid_getmonth(grid, &y, &m);
    EXPECT_EQ(y * 100 + m, now.year * 100L + now.month);
}

struct CalMenuLine {
    bool header;
    int id;
    std::string text;
};

std::vector<CalMenuLine> cal_menu_lines(t_jpopupmenu *menu) {
    std::vector<CalMenuLine> out;
    juce::PopupMenu::MenuItemIterator it(*jpopupmenu_getjucemenu(menu));
    while (it.next()) {
        const auto &item = it.getItem();
        out.push_back({item.isSectionHeader, item.itemID, item.text.toStdString()});
    }
    return out;
}

// A day's menu lists completed lessons first, then the other kinds in
// order, numbered across the menu; a day without events gives none.
TEST_F(CalendarViews, DayMenuGroupsEventsByKind) {
    const t_atom_long now = static_cast<t_atom_long>(systime_seconds());
    record("b.kivopat", now, "lesson");
    record("done.kivopat", now, "completed_lesson");
    record("c.kivopat", now, "lesson");
    record("doc.kivopat", now - 2 * kCalDay, "document");
    auto *window = static_cast<t_object *>(object_new(S("box"), S("calendarwindow"), nullptr));
    ASSERT_NE(window, nullptr);
    t_datetime today{};
    systime_secondstodate(systime_seconds(), &today);
    t_atom_long date[3] = {today.year, today.month, today.day};
    t_jpopupmenu *menu = nullptr;
    object_method(window, S("calendarmenu"), date, &menu);
    ASSERT_NE(menu, nullptr);
    const std::vector<CalMenuLine> lines = cal_menu_lines(menu);
    jpopupmenu_destroy(menu);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[0].header);
    EXPECT_EQ(lines[0].text, "Completed Lessons");
    EXPECT_EQ(lines[1].id, 1);
    EXPECT_EQ(lines[1].text, "done.kivopat");
    EXPECT_TRUE(lines[2].header);
    EXPECT_EQ(lines[2].text, "Lessons");
    EXPECT_EQ(lines[3].id, 2);
    EXPECT_EQ(lines[3].text, "b.kivopat");
    EXPECT_EQ(lines[4].id, 3);
    EXPECT_EQ(lines[4].text, "c.kivopat");

    t_atom_long empty[3] = {2010, 5, 5};
    menu = reinterpret_cast<t_jpopupmenu *>(1);
    object_method(window, S("calendarmenu"), empty, &menu);
    EXPECT_EQ(menu, nullptr);
    // An id of no menu item opens nothing and does not crash.
    object_method(window, S("menuresult"), reinterpret_cast<void *>(7L));
    object_free(window);
}

class StreamViews : public CalendarViews {
protected:
    void TearDown() override {
        if (stream) object_method_double(stream, S("size"), 24.0, nullptr);
        CalendarViews::TearDown();
    }
    // A stream box shown in a view; its lists are read when it is made.
    t_object *show_stream() {
        t_object *p = load(patcher_json({{"obj-1", "", 0, 0, 240, 400, 1, 0, "", "calendarstream"}}));
        stream = jbox_get_object(box(p, "obj-1"));
        make_view(p, "jwind");
        pump_until([&] { return calendarstream_component(stream) != nullptr; });
        return stream;
    }
    t_object *stream = nullptr;
};

// Each event shows under the first range that holds it; distinct events of
// the same second are all listed.
TEST_F(StreamViews, EventsShowUnderTheirFirstRange) {
    const t_atom_long now = static_cast<t_atom_long>(systime_seconds());
    record("week.kivopat", now - 7 * kCalDay, "document");
    record("ten.kivopat", now - 10 * kCalDay, "document");
    record("same1.kivopat", now, "lesson");
    record("same2.kivopat", now, "lesson");
    record("old.kivopat", now - 40 * kCalDay, "document");
    ASSERT_NE(show_stream(), nullptr);
    ASSERT_NE(calendarstream_component(stream), nullptr);
    t_symbol *cats[11] = {};
    long counts[11] = {};
    const long n = calendarstream_shown(stream, cats, counts, 11);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(cats[0], S("today"));
    EXPECT_EQ(counts[0], 2);
    EXPECT_EQ(cats[1], S("7daysago"));
    EXPECT_EQ(counts[1], 1);
    EXPECT_EQ(cats[2], S("last2weeks"));
    EXPECT_EQ(counts[2], 1) << "the 7-day-old event was listed again";
}

// "size" sets the row height of every event row of every stream; a new
// event reaches the tree when the calendar saves.
TEST_F(StreamViews, SizeSetsEveryEventRowAndSavesRefresh) {
    const t_atom_long now = static_cast<t_atom_long>(systime_seconds());
    record("a.kivopat", now, "document");
    record("b.kivopat", now - kCalDay, "document");
    ASSERT_NE(show_stream(), nullptr);
    object_method_double(stream, S("size"), 30.0, nullptr);
    EXPECT_EQ(calendarstream_rowheight(), 30.0);
    pump(50); // the tree lays its rows out again on its own turn
    auto *c = static_cast<juce::Component *>(calendarstream_component(stream));
    juce::TreeView *tree = nullptr;
    for (auto *child : c->getChildren())
        if ((tree = dynamic_cast<juce::TreeView *>(child))) break;
    ASSERT_NE(tree, nullptr);
    juce::TreeViewItem *root = tree->getRootItem();
    ASSERT_EQ(root->getNumSubItems(), 2);
    for (int h = 0; h < root->getNumSubItems(); ++h) {
        juce::TreeViewItem *header = root->getSubItem(h);
        EXPECT_EQ(header->getItemHeight(), 24);
        for (int i = 0; i < header->getNumSubItems(); ++i)
            EXPECT_EQ(header->getSubItem(i)->getItemPosition(false).getHeight(), 30);
    }
    // Bad sizes change nothing.
    object_method_double(stream, S("size"), std::nan(""), nullptr);
    object_method_double(stream, S("size"), -3.0, nullptr);
    EXPECT_EQ(calendarstream_rowheight(), 30.0);

    record("c.kivopat", now, "document");
    long counts[11] = {};
    calendarstream_shown(stream, nullptr, counts, 11);
    EXPECT_EQ(counts[0], 2);
}

// The popup opens and closes by turns for its owner view, closes when the
// view is locked, and the view type carries over.
TEST_F(CalendarViews, PopupTogglesAndFollowsItsOwner) {
    t_object *p = load(patcher_json({}));
    t_object *view = make_view(p, "jwind");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(calendarwindow_show(view), 1);
    EXPECT_EQ(calendarwindow_isshowing(view), 1);
    pump(50);
    EXPECT_EQ(calendarwindow_show(view), 0);
    EXPECT_EQ(calendarwindow_isshowing(view), 0);

    ASSERT_EQ(calendarwindow_show(view), 1);
    t_object *window = calendarwindow_find(view);
    t_object *popup = calendarwindow_getpatcher(window);
    ASSERT_NE(popup, nullptr);
    t_object *grid = cal_first_of_class(popup, "calendargrid");
    t_object *stream = cal_first_of_class(popup, "calendarstream");
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(object_attr_getchar(grid, S("hidden")), 0);
    EXPECT_EQ(object_attr_getchar(stream, S("hidden")), 1);
    // The stream's click area is the header's right half.
    t_object *streamswitch = nullptr;
    for (t_object *b = jpatcher_get_firstobject(popup); b; b = jbox_get_nextobject(b)) {
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        if (object_classname(jbox_get_object(b)) == S("clickscreen") && r.x == 120) streamswitch = jbox_get_object(b);
    }
    ASSERT_NE(streamswitch, nullptr);
    using Fn = long (*)(t_object *, t_object *, t_object *, t_pt, long);
    reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(zgetfn(window, S("clickscreen_mousedown"))))(
        window, streamswitch, nullptr, t_pt{5, 5}, 0);
    EXPECT_EQ(calendarwindow_viewtype(), 1);
    EXPECT_EQ(object_attr_getchar(grid, S("hidden")), 1);

    object_attr_setchar(view, S("locked"), 1);
    pump(50);
    EXPECT_EQ(calendarwindow_isshowing(view), 0) << "locking the view left the popup up";

    ASSERT_EQ(calendarwindow_show(view), 1);
    popup = calendarwindow_getpatcher(calendarwindow_find(view));
    EXPECT_EQ(object_attr_getchar(cal_first_of_class(popup, "calendarstream"), S("hidden")), 0)
        << "the next popup did not open on the stream";
    object_method(calendarwindow_find(view), S("clickinscreen"));
    EXPECT_EQ(calendarwindow_isshowing(view), 0);
    pump(700); // the popup shrinks out
}

} // namespace

namespace {

// A translated title of any length is kept whole.
TEST_F(CalendarViews, LongTranslatedTextsStayWhole) {
    const std::string title = "Calendrier " + std::string(400, 'x') + " fin";
    kivo::prefs::translation_load_for_test("\"Palette\" \"" + title + "\"", false);
    t_object *p = load(patcher_json({}));
    t_object *view = make_view(p, "jwind");
    ASSERT_EQ(calendarwindow_show(view), 1);
    t_object *popup = calendarwindow_getpatcher(calendarwindow_find(view));
    ASSERT_NE(popup, nullptr);
    t_symbol *t = object_attr_getsym(popup, S("title"));
    EXPECT_EQ(std::string(t ? t->name : ""), title);
    kivo::prefs::translation_clear_for_test();
    EXPECT_EQ(calendarwindow_show(view), 0);
    pump(700); // the popup shrinks out
}

} // namespace

namespace {

// The brightest channel inside cell `cell` of a grid at (10, 10) of side
// 210, as the canvas painted it: day numbers are the only bright pixels.
int brightest_in_cell(juce::Component &canvas, long cell) {
    const int side = 30, x = 10 + static_cast<int>(cell % 7) * side, y = 10 + static_cast<int>(cell / 7 + 1) * side;
    const juce::Image shot = canvas.createComponentSnapshot({x + 4, y + 4, side - 8, side - 8}, false);
    int best = 0;
    for (int py = 0; py < shot.getHeight(); ++py)
        for (int px = 0; px < shot.getWidth(); ++px) {
            const juce::Colour c = shot.getPixelAt(px, py);
            best = std::max({best, static_cast<int>(c.getRed()), static_cast<int>(c.getGreen()),
                             static_cast<int>(c.getBlue())});
        }
    return best;
}

// March 2016 with weeks from Monday: the first week opens with 29
// February in grey, then the 1st of March in white.
TEST_F(CalendarViews, GridPaintsNeighbouringMonthsDaysGrey) {
    t_object *p = grid_patcher();
    t_object *grid = jbox_get_object(box(p, "obj-1"));
    t_object *view = make_view(p, "jwind");
    ASSERT_NE(view, nullptr);
    patcherview_set_visible(view, 1);
    calendargrid_setfirstweekday(grid, 2);
    calendargrid_setmonth(grid, 2016, 3);
    juce::Component *canvas = nullptr;
    object_method(view, S("patchercomponent"), &canvas);
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(pump_until([&] {
        settle(view);
        return brightest_in_cell(*canvas, 1) > 230;
    })) << "the 1st of March is not white";
    const int grey = brightest_in_cell(*canvas, 0);
    EXPECT_GT(grey, 90) << "no day number in the first cell";
    EXPECT_LT(grey, 160) << "29 February is not grey";
}

} // namespace

namespace {

// The owner view going first takes its popup with it.
TEST_F(CalendarViews, PopupGoesWithItsOwnerView) {
    t_object *p = load(patcher_json({}));
    t_object *view = make_view(p, "jwind");
    ASSERT_EQ(calendarwindow_show(view), 1);
    pump(50);
    object_free(p);
    patchers.clear();
    EXPECT_EQ(calendarwindow_isshowing(view), 0);
    pump(700);
}

} // namespace
