// The sectioned list box: flat rows to sections and back, header and item
// painting read back from pixels, clicks on headers and items, the keyboard
// selection across sections (called directly and through a focused list on
// a real window), components, drags and scrolling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "juce_ui.h"
#include "kivo/jpatcher.h"
#include "ui/hierarchicallistbox.h"

namespace {

using kivo::test::ui::have_display;
using kivo::test::ui::pump;

// Registers the JUCE environment with gtest once for the whole test binary, and gtest takes
// ownership of it; the pointer is kept only so that the registration runs during static
// initialisation.
[[maybe_unused]] ::testing::Environment *const g_juce_env =
    ::testing::AddGlobalTestEnvironment(new kivo::test::ui::JuceEnvironment);

// A section that keeps whatever the list box tells it.
struct Sec {
    std::string name;
    // The number of items in the section, whether or not they are all shown.
    int rows = 0;
    bool open = true;
    bool header = true;
    bool selectable = false;
    // When true, every item is shown, whatever defaultCount says.
    bool showsAll = false;
    // The same 20 that the base model reports, so sections behave as under the base model unless a
    // test lowers it; 0 means every item is shown.
    int defaultCount = 20;
};

// A component whose live instances are counted, to see who deletes what.
struct Counted : juce::Component {
    // Shared by every test; RowComponents asserts it is 0 when it starts, so any test that makes
    // Counted instances must let the list delete them all.
    static inline int live = 0;
    Counted() { ++live; }
    ~Counted() override { --live; }
};

// A model over a list of Sec records that records what it is told.
class Model : public HierarchicalListBoxModel {
public:
    // After secs is replaced, the tests either build a new list or call updateContent before the
    // old list reads rows again.
    std::deque<Sec> secs; // a deque: sections are pointers into it
    // Each entry is "what section row", and tests compare the whole vector, so both the order and
    // the count of calls matter.
    std::vector<std::string> log;
    bool circular = true;
    bool topSelectable = false;
    int topCalls = 0;
    // Returned from sectionHeaderClicked; when true, a single click on a header has no further
    // effect, while a double click still toggles the section.
    bool headerClickHandled = false;
    // Returned from otherKeyPressed; true makes the list treat the key as handled and skip its own
    // navigation for it.
    bool otherKeyAnswer = false;
    // While false, refreshComponentForSectionRow hands back whatever component it was given and
    // logs nothing.
    bool itemComponents = false;

    // Unchecked index; callers pass only indices that exist in secs.
    Sec *sec(int i) { return &secs[(size_t)i]; }
    // A null section is logged as "-", which is how a Delete on a header shows up ("delete - -1").
    std::string name(t_hlb_section s) { return s ? static_cast<Sec *>(s)->name : "-"; }
    // For example, note("click", section A, 1) appends "click A 1".
    void note(const std::string &what, t_hlb_section s, int row) {
        log.push_back(what + " " + name(s) + " " + std::to_string(row));
    }

    int getNumSections() override { return (int)secs.size(); }
    t_hlb_section getSectionAtIndex(int i) override {
        return i >= 0 && i < (int)secs.size() ? &secs[(size_t)i] : nullptr;
    }
    bool sectionHeaderIsSelectable(t_hlb_section s) override { return static_cast<Sec *>(s)->selectable; }
    bool isSectionOpen(t_hlb_section s) override { return static_cast<Sec *>(s)->open; }
    void sectionSetOpen(t_hlb_section s, bool open) override { static_cast<Sec *>(s)->open = open; }
    bool sectionShowsAll(t_hlb_section s) override { return static_cast<Sec *>(s)->showsAll; }
    void sectionSetShowsAll(t_hlb_section s, bool all) override { static_cast<Sec *>(s)->showsAll = all; }
    bool isSectionHeaderVisible(t_hlb_section s) override { return static_cast<Sec *>(s)->header; }
    void topWasSelected() override { ++topCalls; }
    int getNumRowsForSection(t_hlb_section s) override { return static_cast<Sec *>(s)->rows; }
    juce::String getSectionHeaderName(t_hlb_section s) override { return juce::String(name(s)); }
    int getSectionDefaultShowingItemCount(t_hlb_section s) override {
        return static_cast<Sec *>(s)->defaultCount;
    }
    void sectionOpeningChanged(t_hlb_section s) override { note("opening", s, 0); }
    void sectionShowingAllChanged(t_hlb_section s) override { note("showall", s, 0); }
    void sectionItemClicked(t_hlb_section s, int row, const juce::MouseEvent &) override {
        note("click", s, row);
    }
    void sectionItemDoubleClicked(t_hlb_section s, int row, const juce::MouseEvent &) override {
        note("doubleclick", s, row);
    }
    // Logs the click's x rather than a row, so the log shows where on the header the click landed,
    // for example "headerclick B 5" for the triangle.
    bool sectionHeaderClicked(t_hlb_section s, const juce::MouseEvent &e) override {
        note("headerclick", s, e.x);
        return headerClickHandled;
    }
    void selectedRowsChangedInSection(t_hlb_section s, int row) override { note("selected", s, row); }
    // Logs the switch's text before the base drawing, so a paint call reveals whether the switch
    // was drawn at all and whether it read "Show More" or "Show Less".
    void drawMoreOrLess(t_hlb_section s, juce::Graphics &g, int w, int h) override {
        log.push_back("switch " + getSectionHeaderShowMoreText(s).toStdString());
        HierarchicalListBoxModel::drawMoreOrLess(s, g, w, h);
    }
    juce::Component *refreshComponentForSectionRow(t_hlb_section s, int row, bool,
                                                   juce::Component *existing) override {
        if (!itemComponents) return existing;
        note("component", s, row);
        // An existing component is handed back so that a slot keeps its instance; otherwise a new
        // Counted is made, and from then on the list owns it.
        return existing ? existing : new Counted();
    }
    bool otherKeyPressed(const juce::KeyPress &key, int row) override {
        // The row is the flat list row, not a section row; -1 means nothing is selected.
        log.push_back("key " + std::to_string(key.getKeyCode()) + " " + std::to_string(row));
        return otherKeyAnswer;
    }
    void deleteKeyPressed(t_hlb_section s, int row) override { note("delete", s, row); }
    void returnKeyPressed(t_hlb_section s, int row) override { note("return", s, row); }
    bool getSelectionIsCircular() override { return circular; }
    bool getTopIsSelectable() override { return topSelectable; }
    // Ranges print as start..end with an exclusive end, so items 1 and 2 of A print as "A 1..3".
    juce::String getSectionDragSourceDescription(t_hlb_section s, const juce::SparseSet<int> &rows) override {
        juce::String d(name(s));
        for (int i = 0; i < rows.getNumRanges(); i++)
            d << " " << rows.getRange(i).getStart() << ".." << rows.getRange(i).getEnd();
        return d;
    }
};

// "A:h" for the header of section A, "A:3" for its item 3, "none".
std::string describe(HierarchicalListBox &list, int row) {
    // The outputs start as a non-null section, a row of 99 and header set to true, so a call that
    // fails to write any of them comes out as "bad" rather than passing.
    t_hlb_section s = reinterpret_cast<t_hlb_section>(1);
    int r = 99;
    bool header = true;
    list.rowToSectionAndRow(row, &s, &r, &header);
    // A row outside the list must give no section, row -1 and no header; anything else is "bad".
    if (!s) return (r == -1 && !header) ? "none" : "bad";
    const std::string name = static_cast<Sec *>(s)->name;
    // A header must come with row -1.
    if (header) return r == -1 ? name + ":h" : "bad header row";
    return name + ":" + std::to_string(r);
}

juce::Image paint_row(HierarchicalListBox &list, int row, int w = 400, int h = 20, bool selected = false) {
    // A transparent ARGB image, so pixels the list leaves alone keep alpha 0, which
    // all_transparent relies on.
    juce::Image img(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g(img);
    list.paintListBoxItem(row, g, w, h, selected);
    return img;
}

// Pixels that differ between two images of one size, in columns [x0, x1).
int differing(const juce::Image &a, const juce::Image &b, int x0 = 0, int x1 = -1) {
    // Compares exact ARGB values; b must be at least as large as a.
    if (x1 < 0) x1 = a.getWidth();
    int n = 0;
    for (int y = 0; y < a.getHeight(); y++)
        for (int x = x0; x < x1; x++)
            if (a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB()) n++;
    return n;
}

bool all_transparent(const juce::Image &img) {
    for (int y = 0; y < img.getHeight(); y++)
        for (int x = 0; x < img.getWidth(); x++)
            if (img.getPixelAt(x, y).getAlpha() != 0) return false;
    return true;
}

juce::MouseEvent mouse_at(juce::Component &c, float x, float y, int clicks = 1) {
    const juce::Point<float> p(x, y);
    const juce::Time now = juce::Time::getCurrentTime();
    // The component is both the event component and the originator, and the position is also the
    // mouse-down position, so e.x is x as given; clicks set to 2 makes a double-click event.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, clicks, false);
}

class HListBox : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
    }
    // A list of 400 × 200 over the model.
    std::unique_ptr<HierarchicalListBox> make_list() {
        // The list keeps a pointer to the fixture's model, which outlives the returned list
        // because the list is a local of the test body.
        auto list = std::make_unique<HierarchicalListBox>("list", &model);
        // 400 × 200 with rows 20 high leaves 10 row slots on screen, which ScrollToSectionHeader
        // depends on.
        list->setBounds(0, 0, 400, 200);
        // Visible, so that updateContent refreshes every row slot.
        list->setVisible(true);
        list->updateContent();
        return list;
    }
    Model model;
};

//==============================================================================

TEST_F(HListBox, BaseModelDefaults) {
    HierarchicalListBoxModel base;
    // A list over the base model has no sections, so row 0 is already past the end.
    HierarchicalListBox list("empty", &base);
    EXPECT_EQ(list.getNumRows(), 0);
    EXPECT_EQ(list.getRowHeight(), 20);
    EXPECT_TRUE(all_transparent(paint_row(list, 0)));
    EXPECT_EQ(describe(list, 0), "none");

    int probe = 0;
    EXPECT_FALSE(base.sectionShowsMoreOrLess(&probe)); // 0 rows
    EXPECT_EQ(base.getSectionDefaultShowingItemCount(&probe), 20);
    EXPECT_TRUE(base.getSectionHeaderShowItemCount(&probe));
    EXPECT_TRUE(base.getSelectionIsCircular());
    EXPECT_FALSE(base.getTopIsSelectable());
    EXPECT_FALSE(base.getSectionHeaderIcon(&probe).isValid());
    EXPECT_TRUE(base.getSectionDragSourceDescription(&probe, {}).isEmpty());

    const juce::Font header = base.getSectionHeaderFont(&probe);
    const juce::Font item = base.getSectionItemFont(&probe, 0);
    // Both fonts use the platform font name that systemfontname returns; only the header is bold
    // and 13 high.
    EXPECT_EQ(header.getTypefaceName(), juce::String::fromUTF8(systemfontname()));
    EXPECT_TRUE(header.isBold());
    EXPECT_FLOAT_EQ(header.getHeight(), 13.0f);
    EXPECT_EQ(item.getTypefaceName(), juce::String::fromUTF8(systemfontname()));
    EXPECT_FALSE(item.isBold());

    EXPECT_EQ(base.getSectionHeaderBackgroundColour(&probe, true), juce::Colours::lightgrey);
    EXPECT_EQ(base.getSectionHeaderTextColour(&probe, false), juce::Colours::darkgrey);
    EXPECT_EQ(base.getSectionItemTextColour(&probe, 0, true), juce::Colours::black);
    // Item backgrounds alternate by row, whitesmoke for even rows and white for odd ones, and
    // selection overrides both with lightblue.
    EXPECT_EQ(base.getSectionItemBackgroundColour(&probe, 0, false), juce::Colours::whitesmoke);
    EXPECT_EQ(base.getSectionItemBackgroundColour(&probe, 1, false), juce::Colours::white);
    EXPECT_EQ(base.getSectionItemBackgroundColour(&probe, 1, true), juce::Colours::lightblue);
}

TEST_F(HListBox, ShowMoreOrLessFollowsTheModel) {
    // A has 21 rows, above its default count of 20; B has exactly 20; C shows all because its
    // default count is 0.
    model.secs = {{.name = "A", .rows = 21}, {.name = "B", .rows = 20}, {.name = "C", .rows = 50, .defaultCount = 0}};
    EXPECT_TRUE(model.sectionShowsMoreOrLess(model.sec(0)));
    // Rows equal to the default count fit without a switch, so none is offered.
    EXPECT_FALSE(model.sectionShowsMoreOrLess(model.sec(1)));
    // With a default count of 0 everything is already shown, so there is no switch even for 50
    // rows.
    EXPECT_FALSE(model.sectionShowsMoreOrLess(model.sec(2)));
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.sec(0)), "Show More");
    model.sec(0)->showsAll = true;
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.sec(0)), "Show Less");
}

TEST_F(HListBox, RowMapping) {
    struct Case {
        const char *what;
        std::vector<Sec> secs;
        std::vector<std::string> rows; // every flat row, in order
    };
    // Each expected row lists the flat rows in order, so its size is also the expected row count.
    const Case cases[] = {
        {"closed with a header: the header only", {{.name = "A", .rows = 3, .open = false}}, {"A:h"}},
        {"closed without a header: nothing", {{.name = "A", .rows = 3, .open = false, .header = false}}, {}},
        {"open without a header", {{.name = "A", .rows = 2, .header = false}}, {"A:0", "A:1"}},
        {"open and empty", {{.name = "A", .rows = 0}}, {"A:h"}},
        {"limited to the default count",
         {{.name = "A", .rows = 5, .defaultCount = 2}},
         {"A:h", "A:0", "A:1"}},
        {"showing all", {{.name = "A", .rows = 3, .showsAll = true, .defaultCount = 2}}, {"A:h", "A:0", "A:1", "A:2"}},
        {"a default count of 0 shows all", {{.name = "A", .rows = 3, .defaultCount = 0}}, {"A:h", "A:0", "A:1", "A:2"}},
        {"mixed",
         {{.name = "A", .rows = 4, .open = false},
          {.name = "B", .rows = 2, .header = false},
          {.name = "C", .rows = 0, .open = false, .header = false},
          {.name = "D", .rows = 9, .defaultCount = 2}},
         {"A:h", "B:0", "B:1", "D:h", "D:0", "D:1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model.secs.assign(c.secs.begin(), c.secs.end());
        auto list = make_list();
        ASSERT_EQ(list->getNumRows(), (int)c.rows.size());
        int total = 0;
        // The per-section counts must add up to the flat row count; const_cast is needed because
        // sectionRowCount takes a mutable section pointer.
        for (const Sec &s : model.secs) total += list->sectionRowCount(const_cast<Sec *>(&s));
        EXPECT_EQ(total, (int)c.rows.size());
        for (int row = 0; row < (int)c.rows.size(); row++) {
            EXPECT_EQ(describe(*list, row), c.rows[(size_t)row]) << "row " << row;
            // And back.
            t_hlb_section s = nullptr;
            int r = 0;
            // A null header output must be accepted.
            list->rowToSectionAndRow(row, &s, &r, nullptr);
            int back = -1;
            // Round trip: a header maps back by its row of -1, an item by its section row.
            list->sectionAndRowToRow(s, r, &back);
            EXPECT_EQ(back, row);
        }
        EXPECT_EQ(describe(*list, (int)c.rows.size()), "none");
        // Both sides of the list are out of range: one past the end and -1.
        EXPECT_EQ(describe(*list, -1), "none");
    }
    int unknown = 0, row = -1;
    auto list = make_list();
    // The pointer is not one of the model's sections, and the row it yields is 0.
    list->sectionAndRowToRow(&unknown, 3, &row);
    EXPECT_EQ(row, 0);
}

// One open section with 25 rows and a default count of 20: the header
// reads "name (25)" with the switch at its right; clicks right of the
// triangle show all and back, a click on the triangle closes it.
TEST_F(HListBox, HeaderTextSwitchAndClicks) {
    model.secs = {{.name = "name", .rows = 25}};
    auto list = make_list();
    // 1 header plus the 20 items of the default count.
    ASSERT_EQ(list->getNumRows(), 21);

    // The header's text, against the same text drawn where it belongs.
    const int w = 400, h = 20;
    // Draws text with the header's font and colours starting at x 26, which is where the header's
    // own text is expected to begin.
    auto text_image = [&](const juce::String &text) {
        juce::Image img(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        juce::Graphics g(img);
        g.fillAll(juce::Colours::lightgrey);
        g.setFont(model.getSectionHeaderFont(model.sec(0)));
        g.setColour(juce::Colours::darkgrey);
        g.drawText(text, 26, 0, w - 26, h, juce::Justification::centredLeft, true);
        return img;
    };
    const juce::Image header = paint_row(*list, 0, w, h);
    // Guards the next check: if "(25)" and "(24)" drew the same pixels, an exact match would prove
    // nothing about the count.
    ASSERT_NE(differing(text_image("name (25)"), text_image("name (24)"), 20, 300), 0) << "no text is drawn";
    // The header shows the total of 25 items, not the 20 shown.
    EXPECT_EQ(differing(header, text_image("name (25)"), 20, 300), 0);
    // A single paint draws the switch exactly once, offering "Show More" while only 20 items are
    // shown.
    EXPECT_EQ(model.log, std::vector<std::string>{"switch Show More"});
    // The switch sits at the right edge.
    EXPECT_NE(differing(header, text_image("name (25)"), 300, w), 0);

    model.log.clear();
    // x 30 lies right of the triangle, so the click shows all items: 1 + 25 = 26 rows.
    list->listBoxItemClicked(0, mouse_at(*list, 30, 10));
    EXPECT_EQ(list->getNumRows(), 26);
    paint_row(*list, 0, w, h);
    // The header click reaches the model first, then the show-all change, then the repaint draws
    // the switch with its new text.
    EXPECT_EQ(model.log, (std::vector<std::string>{"headerclick name 30", "showall name 0", "switch Show Less"}));

    // No room for the switch: it is left out.
    model.log.clear();
    // At 110 px wide the switch does not fit, so it is never drawn and nothing is logged.
    paint_row(*list, 0, 110, h);
    EXPECT_TRUE(model.log.empty());

    // x 17 falls on the triangle, so the section closes and only its header row remains.
    list->listBoxItemClicked(0, mouse_at(*list, 17, 10));
    EXPECT_EQ(list->getNumRows(), 1);
    EXPECT_FALSE(model.sec(0)->open);
    EXPECT_EQ(model.log, (std::vector<std::string>{"headerclick name 17", "opening name 0"}));
    // Closed: no switch.
    model.log.clear();
    paint_row(*list, 0, w, h);
    EXPECT_TRUE(model.log.empty());
}

TEST_F(HListBox, ClicksInSectionTerms) {
    struct Case {
        const char *what;
        int row;
        float x;
        int clicks;
        bool handled;
        int rowsAfter;
        std::vector<std::string> log;
    };
    // A: header and 3 of 5 rows (default 3); B: header and 2 rows.
    const Case cases[] = {
        {"item click", 2, 50, 1, false, 7, {"click A 1"}},
        {"item double click", 5, 50, 2, false, 7, {"doubleclick B 0"}},
        {"triangle click opens or closes", 4, 5, 1, false, 5, {"headerclick B 5", "opening B 0"}},
        {"handled header click does nothing else", 0, 5, 1, true, 7, {"headerclick A 5"}},
        {"handled header click keeps showing all", 0, 40, 1, true, 7, {"headerclick A 40"}},
        {"click right of the triangle shows all", 0, 40, 1, false, 9, {"headerclick A 40", "showall A 0"}},
        {"no switch: a click right of the triangle does nothing", 4, 40, 1, false, 7, {"headerclick B 40"}},
        {"header double click anywhere toggles", 4, 200, 2, false, 5, {"opening B 0"}},
        {"header double click ignores a handled click", 0, 200, 2, true, 4, {"opening A 0"}},
        {"a row past the end", 7, 5, 1, false, 7, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model.secs = {{.name = "A", .rows = 5, .defaultCount = 3}, {.name = "B", .rows = 2}};
        model.log.clear();
        model.headerClickHandled = c.handled;
        auto list = make_list();
        ASSERT_EQ(list->getNumRows(), 7);
        const juce::MouseEvent e = mouse_at(*list, c.x, 10, c.clicks);
        // The click count picks which list entry point is called, matching the event's own click
        // count.
        if (c.clicks == 2)
            list->listBoxItemDoubleClicked(c.row, e);
        else
            list->listBoxItemClicked(c.row, e);
        EXPECT_EQ(list->getNumRows(), c.rowsAfter);
        // A double click on a header does not report a header click to the model; it only toggles
        // the section.
        EXPECT_EQ(model.log, c.log);
    }
}

TEST_F(HListBox, HeaderPainting) {
    // Pixels clear of the text: (16, 6) lies in the open triangle only,
    // (11, 12) in the closed one only.
    struct Case {
        bool open;
        juce::Colour at16_6, at11_12;
    };
    const juce::Colour bg = juce::Colours::lightgrey, fg = juce::Colours::darkgrey;
    // The open triangle covers (16, 6) but not (11, 12), and the closed one the other way round,
    // so each case expects the foreground at one point and the background at the other.
    for (const Case &c : {Case{true, fg, bg}, Case{false, bg, fg}}) {
        // An empty name keeps text away from the probed pixels.
        model.secs = {{.name = "", .rows = 1, .open = c.open}};
        auto list = make_list();
        const juce::Image img = paint_row(*list, 0);
        EXPECT_EQ(img.getPixelAt(16, 6), c.at16_6) << "open " << c.open;
        EXPECT_EQ(img.getPixelAt(11, 12), c.at11_12) << "open " << c.open;
        // Far right of the triangle, where only the header background shows.
        EXPECT_EQ(img.getPixelAt(300, 2), bg);
    }

    // The background of a selected header shows selected only when the
    // header can be selected.
    struct Coloured : Model {
        // Red for selected and green otherwise, so a pixel tells which colour the list asked for.
        juce::Colour getSectionHeaderBackgroundColour(t_hlb_section, bool selected) override {
            return selected ? juce::Colours::red : juce::Colours::green;
        }
        bool paintSectionHeader(t_hlb_section s, juce::Graphics &g, int, int, bool) override {
            // Returning true only for "own" means the list paints the other headers itself, and
            // paints nothing over "own".
            if (name(s) != "own") return false;
            g.fillAll(juce::Colours::blue);
            return true;
        }
    } coloured;
    coloured.secs = {{.name = "", .open = false}, {.name = "", .open = false, .selectable = true},
                     {.name = "own", .open = false}};
    // No updateContent is called here: painting by row number reads the model as it stands.
    HierarchicalListBox list("coloured", &coloured);
    // Row 0's header is not selectable, so it is drawn with the unselected colour even when
    // painted as selected.
    EXPECT_EQ(paint_row(list, 0, 400, 20, true).getPixelAt(300, 2), juce::Colours::green);
    EXPECT_EQ(paint_row(list, 1, 400, 20, true).getPixelAt(300, 2), juce::Colours::red);
    EXPECT_EQ(paint_row(list, 1, 400, 20, false).getPixelAt(300, 2), juce::Colours::green);
    EXPECT_EQ(paint_row(list, 2, 400, 20, true).getPixelAt(1, 2), juce::Colours::blue);
}

TEST_F(HListBox, ItemPainting) {
    struct Items : Model {
        bool ownPainting = false;
        // The list is expected to pass no second icon: the log must stay empty after painting.
        void getSectionItem(t_hlb_section, int row, juce::Image &icon, juce::Image *second,
                            juce::String &text, juce::String &detail) override {
            if (second) log.push_back("second icon asked");
            text = "item";
            if (row == 0) {
                icon = juce::Image(juce::Image::ARGB, 4, 4, true);
                icon.clear(icon.getBounds(), juce::Colours::red);
                detail = "detail";
            }
        }
        bool paintSectionRowItem(t_hlb_section, int row, juce::Graphics &, int, int, bool) override {
            return ownPainting && row == 1;
        }
    } items;
    items.secs = {{.name = "A", .rows = 2, .header = false}};
    HierarchicalListBox list("items", &items);
    const int w = 400, h = 20;

    // Row 0 against the same row drawn by the rules: icon at (16, 4), the
    // text in bold at 36, the detail in the plain font right after it.
    const juce::Font font = items.getSectionItemFont(nullptr, 0);
    juce::Image expected(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g(expected);
        g.fillAll(juce::Colours::whitesmoke);
        g.setColour(juce::Colours::black);
        juce::Image icon(juce::Image::ARGB, 4, 4, true);
        icon.clear(icon.getBounds(), juce::Colours::red);
        g.drawImageAt(icon, 16, 4);
        g.setFont(font.boldened());
        g.drawText("item", 36, 0, w - 36, h, juce::Justification::centredLeft, true);
        // The detail starts where the bold text ends; its leading space provides the gap.
        const int x = 36 + font.boldened().getStringWidth("item");
        g.setFont(font);
        g.drawText(" detail", x, 0, w - x, h, juce::Justification::centredLeft, true);
    }
    const juce::Image row0 = paint_row(list, 0, w, h);
    EXPECT_EQ(differing(row0, expected), 0);
    // The 4 × 4 icon at x 16 covers columns 16 to 19, so x 15 must still be background.
    EXPECT_EQ(row0.getPixelAt(17, 5), juce::Colours::red);
    EXPECT_EQ(row0.getPixelAt(15, 5), juce::Colours::whitesmoke);
    EXPECT_TRUE(items.log.empty());

    // Odd rows are white, selected rows light blue.
    EXPECT_EQ(paint_row(list, 1, w, h).getPixelAt(2, 2), juce::Colours::white);
    EXPECT_EQ(paint_row(list, 0, w, h, true).getPixelAt(2, 2), juce::Colours::lightblue);
    items.ownPainting = true;
    // Once the model paints row 1 itself, the list draws nothing, not even the background.
    EXPECT_TRUE(all_transparent(paint_row(list, 1, w, h)));
}

//==============================================================================
// Keyboard selection.

TEST_F(HListBox, SelectNextAndPrevious) {
    enum Op { Next, Previous };
    struct Case {
        const char *what;
        // top makes the model report the top as selectable, so leaving the list at either end
        // hands the selection over instead of wrapping.
        bool selectableHeaders, circular, top;
        int start; // -1: nothing selected
        Op op;
        int expected; // -1: nothing selected
        // Expected calls to topWasSelected; a handover also clears the list's selection.
        int topCalls;
    };
    // Rows: 0 A:h, 1 A:0, 2 A:1, 3 B:h, 4 B:0, 5 B:1.
    const Case cases[] = {
        {"next skips a header", false, true, false, 2, Next, 4, 0},
        {"next from the last wraps past the first header", false, true, false, 5, Next, 1, 0},
        {"next from the last without wrapping stays", false, false, false, 5, Next, 5, 0},
        {"next from the last hands over to the top", false, true, true, 5, Next, -1, 1},
        {"next with nothing selected", false, true, false, -1, Next, 1, 0},
        {"next reaches a selectable header", true, true, false, 2, Next, 3, 0},
        {"next wraps onto a selectable header", true, true, false, 5, Next, 0, 0},
        {"previous skips a header", false, true, false, 4, Previous, 2, 0},
        {"previous from the first item wraps", false, true, false, 1, Previous, 5, 0},
        {"previous from the first item without wrapping stays", false, false, false, 1, Previous, 1, 0},
        {"previous from the first item hands over to the top", false, true, true, 1, Previous, -1, 1},
        {"previous reaches a selectable first header", true, true, false, 1, Previous, 0, 0},
        {"previous from a selected first header reaches the top", true, true, true, 0, Previous, -1, 1},
        {"previous with nothing selected starts at the last", false, true, false, -1, Previous, 5, 0},
        {"previous with nothing selected, not circular", false, false, false, -1, Previous, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model.secs = {{.name = "A", .rows = 2, .selectable = c.selectableHeaders},
                      {.name = "B", .rows = 2, .selectable = c.selectableHeaders}};
        model.circular = c.circular;
        model.topSelectable = c.top;
        model.topCalls = 0;
        auto list = make_list();
        // Without a start, the list begins with nothing selected.
        if (c.start >= 0) list->selectRow(c.start);
        if (c.op == Next)
            list->selectNext();
        else
            list->selectPrevious();
        EXPECT_EQ(list->getSelectedRow(0), c.expected);
        // Every move leaves at most one row selected.
        EXPECT_EQ(list->getNumSelectedRows(), c.expected < 0 ? 0 : 1);
        EXPECT_EQ(model.topCalls, c.topCalls);
    }
}

TEST_F(HListBox, SelectionSearchesEnd) {
    // No selectable row at all: both searches give up.
    model.secs = {{.name = "A", .rows = 3, .open = false}, {.name = "B", .rows = 3, .open = false}};
    auto list = make_list();
    list->selectNext();
    EXPECT_EQ(list->getSelectedRow(0), -1);
    list->selectPrevious();
    EXPECT_EQ(list->getSelectedRow(0), -1);
    // selectRow can still select a header; the searches then leave it as it is, since they find no
    // other candidate.
    list->selectRow(1);
    list->selectNext();
    EXPECT_EQ(list->getSelectedRow(0), 1);
    list->selectPrevious();
    EXPECT_EQ(list->getSelectedRow(0), 1);

    // The one selectable row keeps the selection after a full round.
    model.secs = {{.name = "A", .rows = 1}};
    list->updateContent();
    // Row 1 is A's only item; a full round of either search comes back to it.
    list->selectRow(1);
    list->selectNext();
    EXPECT_EQ(list->getSelectedRow(0), 1);
    list->selectPrevious();
    EXPECT_EQ(list->getSelectedRow(0), 1);

    // An empty list.
    model.secs.clear();
    list->updateContent();
    list->selectNext();
    list->selectPrevious();
    EXPECT_EQ(list->getSelectedRow(0), -1);
    // Even a circular search on an empty list never hands over to the top.
    EXPECT_EQ(model.topCalls, 0);
}

// Keys sent to a list box that has the focus on a real window reach the
// section-aware handling.
TEST_F(HListBox, KeysOnAFocusedList) {
    model.secs = {{.name = "A", .rows = 2}, {.name = "B", .rows = 2}};
    juce::Component window;
    window.setSize(400, 200);
    auto list = make_list();
    window.addAndMakeVisible(*list);
    // Style flags of 0 give a plain native window; its peer is the route keys take in this test.
    window.addToDesktop(0);
    window.setVisible(true);
    // The window manager-less server gives focus as windows ask for it;
    // ask again until it arrives.
    for (int tries = 0; tries < 40 && !list->hasKeyboardFocus(false); ++tries) {
        window.toFront(true);
        list->grabKeyboardFocus();
        pump(50);
    }
    ASSERT_TRUE(list->hasKeyboardFocus(false));
    juce::ComponentPeer *peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    auto press = [&](const juce::KeyPress &key) {
        model.log.clear();
        // Going through the peer exercises the real focus path to the list rather than calling
        // keyPressed directly.
        return peer->handleKeyPress(key);
    };

    // Rows: 0 A:h, 1 A:0, 2 A:1, 3 B:h, 4 B:0, 5 B:1; row 5 is the last item.
    list->selectRow(5);
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(list->getSelectedRow(0), 1); // wrapped past the header of A
    // Only item selections reach the model, in section terms.
    EXPECT_EQ(model.log, std::vector<std::string>{"selected A 0"});
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(list->getSelectedRow(0), 2);
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::downKey)));
    // Down from A's last item skips B's header at row 3.
    EXPECT_EQ(list->getSelectedRow(0), 4);
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(list->getSelectedRow(0), 2);

    // Home keeps the plain navigation, which does not skip headers, after
    // the model declined it.
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::homeKey)));
    EXPECT_EQ(list->getSelectedRow(0), 0);
    // The model is offered Home first, with the selected row 2, and then the list falls back to
    // its plain navigation.
    EXPECT_EQ(model.log.front(), "key " + std::to_string(juce::KeyPress::homeKey) + " 2");
    // ... or the model's own when it takes it.
    model.otherKeyAnswer = true;
    list->selectRow(4);
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::endKey)));
    // When the model takes End, the list does not move the selection.
    EXPECT_EQ(list->getSelectedRow(0), 4);
    EXPECT_TRUE(press(juce::KeyPress('x')));
    // 'x' arrives with key code 120 and the selected flat row 4.
    EXPECT_EQ(model.log, std::vector<std::string>{"key 120 4"});
    model.otherKeyAnswer = false;
    // Neither the model nor the list handles 'y', so the peer reports the key as unhandled.
    EXPECT_FALSE(press(juce::KeyPress('y')));

    // Return and Delete in section terms; on a header with neither.
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(model.log, std::vector<std::string>{"return B 0"});
    // Backspace reaches the model as a delete, the same as the Delete key.
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::backspaceKey)));
    EXPECT_EQ(model.log, std::vector<std::string>{"delete B 0"});
    // Row 3 is B's header.
    list->selectRow(3);
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_EQ(model.log, std::vector<std::string>{"delete - -1"});
    // With nothing selected Return is just another key.
    list->deselectAllRows();
    // With nothing selected, Return goes to the model's other-key handler instead, and since the
    // model declines it the key is unhandled.
    EXPECT_FALSE(press(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(model.log, std::vector<std::string>{"key " + std::to_string(juce::KeyPress::returnKey) + " -1"});

    // Detach the list and remove the window's peer before the window and the list are destroyed.
    window.removeChildComponent(list.get());
    window.removeFromDesktop();
}

TEST_F(HListBox, IgnoringAllKeys) {
    struct Deaf : HierarchicalListBox {
        using HierarchicalListBox::HierarchicalListBox;
        // Overriding this is enough to make keyPressed decline every key without touching the
        // selection or the model.
        bool ignoreAllKeyPresses() override { return true; }
    };
    model.secs = {{.name = "A", .rows = 3}};
    Deaf list("deaf", &model);
    // No window and no focus: keyPressed is called directly.
    list.setBounds(0, 0, 400, 200);
    list.selectRow(1);
    model.log.clear();
    EXPECT_FALSE(list.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_FALSE(list.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(list.keyPressed(juce::KeyPress('x')));
    EXPECT_EQ(list.getSelectedRow(0), 1);
    EXPECT_TRUE(model.log.empty());
}

//==============================================================================

TEST_F(HListBox, SelectionChangesInSectionTerms) {
    model.secs = {{.name = "A", .rows = 2, .selectable = true}, {.name = "B", .rows = 2}};
    auto list = make_list();
    model.log.clear();
    // Row 0 is A's header, which is selectable, and row 3 is B's header, which is not; selectRow
    // selects either.
    list->selectRow(0); // a header: no model selection operation
    list->selectRow(3);
    list->selectRow(4);
    // Only row 4, B's first item, is reported to the model.
    EXPECT_EQ(model.log, std::vector<std::string>{"selected B 0"});
}

TEST_F(HListBox, RowComponents) {
    model.secs = {{.name = "A", .rows = 3}};
    auto list = make_list();
    // Rows: 0 A:h, 1–3 A:0–2.
    ASSERT_EQ(Counted::live, 0);

    // A header drops the component it is handed; an item hands it to the model.
    EXPECT_EQ(list->refreshComponentForRow(0, false, new Counted()), nullptr);
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(list->refreshComponentForRow(0, false, nullptr), nullptr);
    model.itemComponents = true;
    model.log.clear();
    // Row 2 is A's item 1, which the model is asked about in section terms.
    juce::Component *c = list->refreshComponentForRow(2, true, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(model.log, std::vector<std::string>{"component A 1"});
    // A row past the end drops it too: the list box gave it away.
    EXPECT_EQ(list->refreshComponentForRow(9, false, c), nullptr);
    EXPECT_EQ(Counted::live, 0);

    // The list's own rows: components made for items go away when the
    // items do, past the end of the list as on a header.
    list->updateContent();
    EXPECT_EQ(Counted::live, 3);
    // Closing A leaves only its header, so the item rows are refreshed past the end and their
    // components deleted.
    list->setHeaderOpen(model.sec(0), false);
    EXPECT_EQ(list->getNumRows(), 1);
    EXPECT_EQ(Counted::live, 0);
}

TEST_F(HListBox, DragRowsInSectionTerms) {
    // Rows: 0 A:h, 1 A:0, 2 A:1, 3 A:2, 4 B:h, 5 B:0, 6 B:1.
    model.secs = {{.name = "A", .rows = 3}, {.name = "B", .rows = 2}};
    auto list = make_list();
    t_hlb_section s = model.sec(0);
    // An empty set gives an empty result and clears the section.
    juce::SparseSet<int> none = list->transformRows({}, &s);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(none.isEmpty());

    juce::SparseSet<int> rows;
    // Flat rows 2 and 3, which are A's items 1 and 2.
    rows.addRange({2, 4});
    EXPECT_EQ(list->getDragSourceDescription(rows).toString(), "A 1..3");
    rows.addRange({5, 7});
    // With items from two sections, the section reported is B, the one holding the last rows, and
    // all the item rows are gathered under it.
    juce::SparseSet<int> mapped = list->transformRows(rows, &s);
    EXPECT_EQ(s, model.sec(1));
    EXPECT_EQ(mapped.getNumRanges(), 1); // A's 1..3 and B's 0..2 merge
    EXPECT_EQ(list->getDragSourceDescription(rows).toString(), "B 0..3");
    // A base model's empty description means the rows cannot be dragged.
    HierarchicalListBoxModel base;
    HierarchicalListBox plain("plain", &base);
    EXPECT_TRUE(plain.getDragSourceDescription(rows).toString().isEmpty());
}

TEST_F(HListBox, ScrollToSectionHeader) {
    // 4 sections of header + 9 rows: 40 rows, 10 on screen.
    for (const char *n : {"A", "B", "C", "D"}) model.secs.push_back({.name = n, .rows = 9});
    auto list = make_list();
    ASSERT_EQ(list->getNumRowsOnScreen(), 10);
    list->scrollToSectionHeader(model.sec(2));
    // C's header is flat row 20: 20 / 30.
    EXPECT_DOUBLE_EQ(list->getVerticalPosition(), 20.0 / 30.0);
    model.sec(2)->header = false;
    list->updateContent();
    list->scrollToSectionHeader(model.sec(2));
    // Without C's header there are 39 rows and a range of 29; C's first item is still flat row 20:
    // 20 / 29.
    EXPECT_NEAR(list->getVerticalPosition(), 20.0 / 29.0, 1e-9);

    // A list that fits goes to the top.
    for (Sec &s : model.secs) s.open = false;
    // 4 closed headers fit on screen, so there is nothing to scroll.
    list->updateContent();
    list->scrollToSectionHeader(model.sec(3));
    EXPECT_EQ(list->getVerticalPosition(), 0.0);
}

TEST_F(HListBox, BackgroundFromTheModel) {
    struct Painter : Model {
        juce::Rectangle<int> asked;
        // Records the rectangle the list asks for and fills it, so both the area and the painting
        // can be checked.
        void paintBackground(juce::Graphics &g, int x, int y, int w, int h) override {
            asked = {x, y, w, h};
            g.setColour(juce::Colours::orange);
            g.fillRect(asked);
        }
    } painter;
    painter.secs = {{.name = "A", .rows = 1, .header = false}};
    HierarchicalListBox list("background", &painter);
    list.setBounds(0, 0, 200, 100);
    list.setVisible(true);
    list.updateContent();
    // Taking a snapshot paints the list and its rows, which triggers the model's paintBackground.
    const juce::Image shot = list.createComponentSnapshot(list.getLocalBounds());
    // The model is asked to paint the list's whole bounds.
    EXPECT_EQ(painter.asked, juce::Rectangle<int>(0, 0, 200, 100));
    EXPECT_EQ(shot.getPixelAt(100, 80), juce::Colours::orange);  // below the rows
    // The single item row covers the top 20 px, so its even-row background hides the orange there.
    EXPECT_EQ(shot.getPixelAt(100, 10), juce::Colours::whitesmoke); // the item over it
}

} // namespace
