// The sectioned table list box: flat rows to sections and back, header
// rows (their component, text, clicks), the show-more switch, scrolling to
// a header, keys, cells entered and left by a real pointer, and bad input.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "juce_ui.h"
#include "ui/hierarchicaltablelistbox.h"

namespace {

using kivo::test::ui::have_display;
using kivo::test::ui::pump;

// AddGlobalTestEnvironment takes ownership of the environment. Holding the result in a
// namespace-scope constant registers it during static initialisation, before any test in this file
// runs.
[[maybe_unused]] ::testing::Environment *const g_juce_env =
    ::testing::AddGlobalTestEnvironment(new kivo::test::ui::JuceEnvironment);

// One section as the model describes it. The list only ever sees its address as a void*, and each
// TModel override reads one field. `defaultCount` is the number of rows shown before "show more",
// and 0 means no limit.
struct TSec {
    std::string name;
    int rows = 0;
    bool open = true;
    bool header = true;
    bool selectable = false;
    bool showsAll = false;
    int defaultCount = 0;
};

// Counts live instances so the tests can check that every cell component the model hands to the
// list is later destroyed by the list.
struct TCounted : juce::Component {
    static inline int live = 0;
    TCounted() { ++live; }
    ~TCounted() override { --live; }
};

// A model over TSec records that logs what it is told.
class TModel : public HierarchicalTableListBoxModel {
public:
    // A section's identity is the address of its element, so pointers held by a list are
    // meaningful only until `secs` is reassigned. The tests therefore rebuild or update the list
    // after replacing it.
    std::deque<TSec> secs;
    // Entries read "what section row", with " cN" added for a nonzero column, e.g. "enter A 0 c1".
    std::vector<std::string> log;
    // When false, cell requests go to the base model's default, so the other tests get no custom
    // cell components.
    bool cellComponents = false;
    // The answer given by the two catch-all key callbacks, so the tests can see that the list
    // passes the model's answer back to its caller.
    bool keyAnswer = false;

    TSec *sec(int i) { return &secs[(size_t)i]; }
    static TSec &of(void *s) { return *static_cast<TSec *>(s); }
    // A null section is logged as "-" rather than dereferenced.
    std::string name(void *s) { return s ? of(s).name : "-"; }
    void note(const std::string &what, void *s, int row, int col = 0) {
        log.push_back(what + " " + name(s) + " " + std::to_string(row) + (col ? " c" + std::to_string(col) : ""));
    }

    int getNumSections() override { return (int)secs.size(); }
    // An out-of-range index yields nullptr instead of indexing past the deque.
    void *getSectionAtIndex(int i) override { return i >= 0 && i < (int)secs.size() ? &secs[(size_t)i] : nullptr; }
    bool sectionHeaderIsSelectable(void *s) override { return of(s).selectable; }
    bool isSectionOpen(void *s) override { return of(s).open; }
    void sectionSetOpen(void *s, bool o) override { of(s).open = o; }
    bool sectionShowsAll(void *s) override { return of(s).showsAll; }
    void sectionSetShowsAll(void *s, bool a) override { of(s).showsAll = a; }
    bool isSectionHeaderVisible(void *s) override { return of(s).header; }
    int getNumRowsForSection(void *s) override { return of(s).rows; }
    int getSectionDefaultShowingItemCount(void *s) override { return of(s).defaultCount; }
    juce::String getSectionHeaderName(void *s) override { return juce::String(name(s)); }
    // Colours come from the base model's getSectionItemBackgroundColour, so the painting tests
    // check the base colours, not colours chosen here.
    void paintSectionRowBackground(juce::Graphics &g, void *s, int row, int, int, bool selected) override {
        g.fillAll(getSectionItemBackgroundColour(s, row, selected));
    }
    void paintSectionCell(juce::Graphics &g, void *, int row, int columnId, int w, int h, bool) override {
        g.setColour(juce::Colours::black);
        g.drawText(juce::String(row) + ":" + juce::String(columnId), 2, 0, w - 4, h,
                   juce::Justification::centredLeft, true);
    }
    // Header rows never reach this with a TCounted: the counts in CellComponents cover data rows
    // only.
    juce::Component *refreshComponentForSectionCell(void *s, int row, int columnId, bool,
                                                    juce::Component *existing) override {
        if (!cellComponents) return HierarchicalTableListBoxModel::refreshComponentForSectionCell(s, row, columnId, false, existing);
        // Reuses the component the list passes back, otherwise creates one. The list then owns it,
        // which TCounted::live checks.
        return existing ? existing : new TCounted();
    }
    void sectionOpeningChanged(void *s) override { note("opening", s, 0); }
    void sectionShowsAllChanged(void *s) override { note("showall", s, 0); }
    void selectedRowsChangedInSection(void *s, int row) override { note("selected", s, row); }
    void returnKeyPressedInSection(void *s, int row) override { note("return", s, row); }
    void deleteKeyPressedInSection(void *s, int row) override { note("delete", s, row); }
    bool otherKeyPressedInSection(const juce::KeyPress &k, void *s, int row) override {
        note("key" + std::to_string(k.getKeyCode()), s, row);
        return keyAnswer;
    }
    bool keyPressedWhenNothingSelected(const juce::KeyPress &k) override {
        log.push_back("nothing " + std::to_string(k.getKeyCode()));
        return keyAnswer;
    }
    void mouseEnteredSectionCell(void *s, int row, int col, const juce::MouseEvent &e) override {
        note("enter", s, row, col);
        lastPos = e.getPosition();
    }
    void mouseExitedSectionCell(void *s, int row, int col, const juce::MouseEvent &) override { note("exit", s, row, col); }
    void mouseMovedInSectionCell(void *s, int row, int col, const juce::MouseEvent &e) override {
        note("move", s, row, col);
        lastPos = e.getPosition();
    }
    // Writes each selected range as "start..end". SparseSet ranges are end-exclusive, so rows 0
    // and 1 give "B 0..2".
    juce::var getSectionDragSourceDescription(void *s, const juce::SparseSet<int> &rows) override {
        juce::String d(name(s));
        for (int i = 0; i < rows.getNumRanges(); i++)
            d << " " << rows.getRange(i).getStart() << ".." << rows.getRange(i).getEnd();
        return d;
    }
    // Gives every section a distinct width (rows × columnId), so a test can tell which section's
    // answer the list reports.
    int getColumnAutoSizeWidthForSection(void *s, int columnId) override { return of(s).rows * columnId; }
    juce::Point<int> lastPos;
};

// Builds a synthetic event at (x, y) in c's own coordinates, with c as both event and originating
// component. Tests can then call a component's mouse handlers directly, without a window or real
// pointer.
juce::MouseEvent mouse_at(juce::Component &c, float x, float y, int clicks = 1) {
    const juce::Point<float> p(x, y);
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &c, &c, now, p, now, clicks, false);
}

class HTListBox : public ::testing::Test {
protected:
    void SetUp() override {
        // Components need a display connection, so without one every test in the fixture is
        // skipped rather than failed.
        if (!have_display()) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
    }
    // A table of 400 × (28 + 20 rows of 20) with three columns of 100.
    std::unique_ptr<HierarchicalTableListBox> make_list(int rowsOnScreen = 20) {
        auto list = std::make_unique<HierarchicalTableListBox>("table", &model);
        // Column ids start at 1 because a JUCE TableHeader column id must not be zero.
        for (int id = 1; id <= 3; id++) list->getHeader().addColumn("c" + juce::String(id), id, 100);
        list->setHeaderHeight(28);
        list->setBounds(0, 0, 400, 28 + rowsOnScreen * 20);
        list->setVisible(true);
        // Without this the list has not yet asked the model for its rows, and getNumRows would not
        // reflect the sections.
        list->updateContent();
        return list;
    }
    // The header component sits in column 1 while that column is visible. The dynamic_cast yields
    // null for an ordinary cell or an empty one.
    HTLBSectionHeaderComponent *header_of(HierarchicalTableListBox &list, int row) {
        return dynamic_cast<HTLBSectionHeaderComponent *>(list.getCellComponent(1, row));
    }
    // Declared in the fixture so it outlives every list a test body creates, since each list keeps
    // a pointer to it.
    TModel model;
};

// The outputs are seeded with a non-null pointer, 99 and true, so a call that leaves them
// untouched reads as "bad". An out-of-range row must give null, -1 and false ("none"). A header
// row must give row -1 ("A:h").
std::string describe(HierarchicalTableListBox &list, int row) {
    void *s = reinterpret_cast<void *>(1);
    int r = 99;
    bool header = true;
    list.rowToSectionAndRow(row, &s, r, header);
    if (!s) return (r == -1 && !header) ? "none" : "bad";
    const std::string name = TModel::of(s).name;
    if (header) return r == -1 ? name + ":h" : "bad header row";
    return name + ":" + std::to_string(r);
}

//==============================================================================

TEST_F(HTListBox, RowMapping) {
    struct Case {
        const char *what;
        std::vector<TSec> secs;
        std::vector<std::string> rows;
    };
    // Each case lists the expected flat rows in order. For "limited to d", 12 rows with a default
    // of 5 give the header plus A:0–A:4. An empty section with a visible header still shows that
    // header, and a negative row count shows none.
    const Case cases[] = {
        {"hidden header, open", {{.name = "A", .rows = 3, .header = false}}, {"A:0", "A:1", "A:2"}},
        {"visible header, open", {{.name = "A", .rows = 3}}, {"A:h", "A:0", "A:1", "A:2"}},
        {"closed: the header only", {{.name = "A", .rows = 3, .open = false}}, {"A:h"}},
        {"closed and hidden: nothing", {{.name = "A", .rows = 3, .open = false, .header = false}}, {}},
        {"empty sections", {{.name = "A"}, {.name = "B", .header = false}, {.name = "C", .rows = 1}}, {"A:h", "C:h", "C:0"}},
        {"limited to d", {{.name = "A", .rows = 12, .defaultCount = 5}}, {"A:h", "A:0", "A:1", "A:2", "A:3", "A:4"}},
        {"a negative count is none", {{.name = "A", .rows = -4}}, {"A:h"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the sections before the list is built, because old section pointers no longer
        // refer to these records.
        model.secs.assign(c.secs.begin(), c.secs.end());
        auto list = make_list();
        ASSERT_EQ(list->getNumRows(), (int)c.rows.size());
        for (int row = 0; row < (int)c.rows.size(); row++) {
            EXPECT_EQ(describe(*list, row), c.rows[(size_t)row]) << "row " << row;
            void *s = nullptr;
            int r = 0;
            bool h = false;
            // The round trip checks that sectionAndRowToRow inverts the mapping for header rows
            // (row -1) as well as data rows.
            list->rowToSectionAndRow(row, &s, r, h);
            int back = -1;
            list->sectionAndRowToRow(s, r, back);
            EXPECT_EQ(back, row);
        }
        // One past the end and a negative row both map to no section.
        EXPECT_EQ(describe(*list, (int)c.rows.size()), "none");
        EXPECT_EQ(describe(*list, -5), "none");
    }
}

TEST_F(HTListBox, ShowMoreOrLess) {
    model.secs = {{.name = "A", .rows = 12, .defaultCount = 5}};
    auto list = make_list();
    // Six flat rows: the header plus the default 5 of 12.
    EXPECT_EQ(list->sectionRowCount(model.sec(0)), 6);
    EXPECT_TRUE(model.sectionShowsMoreOrLess(model.sec(0)));
    // 12 rows minus the 5 shown gives 7.
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.sec(0)), "Show 7 More");

    // A click on the painted text shows all; the text then offers the first 5.
    list->createComponentSnapshot(list->getLocalBounds());
    HTLBSectionHeaderComponent *header = header_of(*list, 0);
    ASSERT_NE(header, nullptr);
    // The header spans the whole list width even though it lives in column 1, which is only 100
    // wide.
    EXPECT_EQ(header->getWidth(), list->getWidth());
    const int x = header->getMoreLessX();
    ASSERT_LT(x, 400);
    ASSERT_GT(x, 200);
    // A click 3 px into the text toggles show-all, logging through sectionShowsAllChanged.
    header->mouseDown(mouse_at(*header, (float)x + 3, 10));
    EXPECT_EQ(model.log, std::vector<std::string>{"showall A 0"});
    // Thirteen flat rows: the header plus all 12.
    EXPECT_EQ(list->getNumRows(), 13);
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.sec(0)), "Show First 5 Results");
    list->toggleMoreOrLess(model.sec(0));
    EXPECT_EQ(list->getNumRows(), 6);

    // No switch: at most d rows, or d of 0.
    model.secs = {{.name = "B", .rows = 5, .defaultCount = 5}, {.name = "C", .rows = 50}};
    // B has exactly its default count of rows, and C has a default of 0, so neither offers the
    // switch.
    EXPECT_FALSE(model.sectionShowsMoreOrLess(model.sec(0)));
    EXPECT_FALSE(model.sectionShowsMoreOrLess(model.sec(1)));
    // The text is still computed as rows minus default: 5 − 5 gives 0.
    EXPECT_EQ(model.getSectionHeaderShowMoreText(model.sec(0)), "Show 0 More");
}

TEST_F(HTListBox, HeaderClicks) {
    struct Case {
        float x;
        int clicks;
        int rowsAfter;
        std::vector<std::string> log;
    };
    // A header and 3 rows; no show-more switch.
    const Case cases[] = {
        {0, 1, 1, {"opening A 0"}},
        {17, 1, 1, {"opening A 0"}},
        {18, 1, 4, {}},
        {300, 1, 4, {}},
        {300, 2, 1, {"opening A 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x << " clicks " << c.clicks);
        model.secs = {{.name = "A", .rows = 3}};
        model.log.clear();
        auto list = make_list();
        HTLBSectionHeaderComponent *header = header_of(*list, 0);
        ASSERT_NE(header, nullptr);
        if (c.clicks == 2)
            header->mouseDoubleClick(mouse_at(*header, c.x, 10, 2));
        else
            header->mouseDown(mouse_at(*header, c.x, 10));
        EXPECT_EQ(list->getNumRows(), c.rowsAfter);
        EXPECT_EQ(model.log, c.log);
    }
}

TEST_F(HTListBox, HeaderPainting) {
    // (16, 6) lies in the open triangle only, (11, 12) in the closed one only.
    for (bool open : {true, false}) {
        // One data row, so the header row paints alone in the strip captured below.
        model.secs = {{.name = "", .rows = 1, .open = open}};
        auto list = make_list();
        // Captures only flat row 0, the header, at y 28 under the 28 px column header.
        const juce::Image shot = list->createComponentSnapshot({0, 28, 400, 20});
        EXPECT_EQ(shot.getPixelAt(16, 6), open ? juce::Colours::darkgrey : juce::Colours::lightgrey) << open;
        EXPECT_EQ(shot.getPixelAt(11, 12), open ? juce::Colours::lightgrey : juce::Colours::darkgrey) << open;
        // Near the right edge nothing is drawn over the header's light grey background, open or
        // closed.
        EXPECT_EQ(shot.getPixelAt(390, 2), juce::Colours::lightgrey);
    }
}

TEST_F(HTListBox, CellComponents) {
    model.secs = {{.name = "A", .rows = 2}, {.name = "B", .rows = 1}};
    model.cellComponents = true;
    auto list = make_list();
    // Header rows: one header component, in the first visible column only.
    EXPECT_NE(header_of(*list, 0), nullptr);
    EXPECT_EQ(dynamic_cast<HTLBSectionHeaderComponent *>(list->getCellComponent(2, 0)), nullptr);
    // Arguments are (section, columnId, row). Row -1 is B's header, which has a component only in
    // column 1.
    EXPECT_EQ(list->getSectionCellComponent(model.sec(1), 3, -1), nullptr);
    EXPECT_NE(list->getSectionCellComponent(model.sec(1), 1, -1), nullptr);
    // Nine: three data rows (A:0, A:1, B:0) times three columns. Header rows get no TCounted.
    EXPECT_EQ(TCounted::live, 3 * 3);
    EXPECT_NE(dynamic_cast<TCounted *>(list->getSectionCellComponent(model.sec(1), 2, 0)), nullptr);
    // With the first column hidden the header moves to the next one.
    list->getHeader().setColumnVisible(1, false);
    list->updateContent();
    EXPECT_NE(dynamic_cast<HTLBSectionHeaderComponent *>(list->getCellComponent(2, 3)), nullptr);
    // Six: the same three data rows, now in two columns.
    EXPECT_EQ(TCounted::live, 3 * 2);
    // Closing A turns its rows' cells into B's: nothing leaks.
    list->toggleHeaderOpen(model.sec(0));
    // Rows are now A:h, B:h and B:0. The two remaining TCounted are B:0's cells, so the ones that
    // served A's rows were destroyed.
    EXPECT_EQ(list->getNumRows(), 3);
    EXPECT_EQ(TCounted::live, 2);
    EXPECT_NE(dynamic_cast<HTLBSectionHeaderComponent *>(list->getCellComponent(2, 1)), nullptr);
    // Destroying the list must delete every cell component it owns.
    list.reset();
    EXPECT_EQ(TCounted::live, 0);
}

TEST_F(HTListBox, ScrollToSectionHeader) {
    // Two sections of 40 and 60 flat rows: 100 rows, 20 on screen.
    model.secs = {{.name = "A", .rows = 39}, {.name = "B", .rows = 59}};
    auto list = make_list(20);
    ASSERT_EQ(list->getNumRows(), 100);
    ASSERT_EQ(list->getNumRowsOnScreen(), 20);
    list->scrollToSectionHeader(model.sec(1));
    // 100 rows with 20 on screen leave 80 rows of travel, and B's header at row 40 gives 40 / 80 =
    // 0.5.
    EXPECT_DOUBLE_EQ(list->getVerticalPosition(), 0.5);
    // A hidden header: its first row.
    model.sec(1)->header = false;
    model.sec(1)->rows = 60;
    list->updateContent();
    list->scrollToSectionHeader(model.sec(1));
    EXPECT_DOUBLE_EQ(list->getVerticalPosition(), 0.5);
    // Fitting, or an unknown section: the top.
    int unknown = 0;
    list->scrollToSectionHeader(&unknown);
    EXPECT_EQ(list->getVerticalPosition(), 0.0);
    // B is closed with a hidden header, so it has no rows. A's header is row 0, so scrolling to it
    // gives the top.
    model.sec(1)->open = false;
    list->updateContent();
    list->scrollToSectionHeader(model.sec(0));
    EXPECT_EQ(list->getVerticalPosition(), 0.0);
}

TEST_F(HTListBox, SelectionInSectionTerms) {
    // Rows: 0 A:h, 1 A:0, 2 A:1, 3 A:2, 4 B:h, 5 B:0, 6 B:1.
    model.secs = {{.name = "A", .rows = 3}, {.name = "B", .rows = 2}};
    auto list = make_list();
    list->setMultipleSelectionEnabled(true);
    // The last argument decides whether other rows are deselected first. Later calls pass false
    // and keep A's selection.
    list->selectRowInSection(model.sec(0), 1, true, true);
    // A's row 1 is flat row 2.
    EXPECT_EQ(list->getSelectedRow(0), 2);
    EXPECT_TRUE(list->isRowSelectedInSection(model.sec(0), 1));
    list->selectRowInSection(model.sec(1), 0, true, false);
    list->selectRowInSection(model.sec(1), 1, true, false);
    EXPECT_EQ(model.log, (std::vector<std::string>{"selected A 1", "selected B 0", "selected B 1"}));
    juce::SparseSet<int> rows;
    void *s = nullptr;
    // The section reported is B, while the set merges section-relative rows from both sections:
    // A's 1 and B's 0 and 1 give {0, 1}.
    list->getSelectedRowsAndSection(rows, &s);
    EXPECT_EQ(s, model.sec(1));
    EXPECT_EQ(rows.size(), 2); // A's 1 and B's 0..1 in one set
    EXPECT_TRUE(rows.contains(1) && rows.contains(0));
    // Flat rows 2, 5 and 6 reach the model as section B with rows 0..2.
    EXPECT_EQ(list->getDragSourceDescription(list->getSelectedRows()).toString(), "B 0..2");
    list->deselectAllRows();
    list->getSelectedRowsAndSection(rows, &s);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(rows.isEmpty());

    // Circular keyboard selection skips the unselectable headers.
    model.selectionIsCircular = true;
    // Row 6 is B:1, the last row. Next wraps past header row 0 to A:0 at row 1, and previous wraps
    // back from row 1 to 6.
    list->selectRow(6);
    list->selectNext();
    EXPECT_EQ(list->getSelectedRow(0), 1);
    list->selectPrevious();
    EXPECT_EQ(list->getSelectedRow(0), 6);
    model.selectionIsCircular = false;
    list->selectNext();
    EXPECT_EQ(list->getSelectedRow(0), 6);
}

TEST_F(HTListBox, BadInputIsHarmless) {
    // A gives 4 rows, E its header only (1), and Big 100001, including its header.
    model.secs = {{.name = "A", .rows = 3}, {.name = "E", .rows = 0}, {.name = "Big", .rows = 100000}};
    auto list = make_list();
    ASSERT_EQ(list->getNumRows(), 4 + 1 + 100001);
    int unknown = 0;
    // Covers both an address that is no section of the model and null.
    void *none[] = {&unknown, nullptr};
    for (void *s : none) {
        EXPECT_EQ(list->sectionRowCount(s), 0);
        list->selectRowInSection(s, 0, false, true);
        EXPECT_FALSE(list->isRowSelectedInSection(s, 0));
        EXPECT_EQ(list->getSectionCellComponent(s, 1, 0), nullptr);
        EXPECT_EQ(list->getSectionRowComponent(s, 0), nullptr);
        EXPECT_TRUE(list->getSectionCellPosition(s, 1, 0, true).isEmpty());
        list->scrollToEnsureSectionRowIsOnscreen(s, 0);
    }
    EXPECT_EQ(list->getNumSelectedRows(), 0);
    // Rows a section does not show.
    for (int r : {-2, 3, 99, 1 << 30}) {
        list->selectRowInSection(model.sec(0), r, false, true);
        list->selectRowInSection(model.sec(1), r, false, true);
        EXPECT_EQ(list->getSectionCellComponent(model.sec(0), 1, r), nullptr);
    }
    list->selectRowInSection(model.sec(1), 0, false, true);
    EXPECT_EQ(list->getNumSelectedRows(), 0);
    // The empty section's header can be named (row -1).
    list->selectRowInSection(model.sec(1), -1, false, true);
    EXPECT_EQ(list->getSelectedRow(0), 4);
    // The last row of the big section, and scrolling there.
    list->scrollToEnsureSectionRowIsOnscreen(model.sec(2), 99999);
    list->selectRowInSection(model.sec(2), 99999, false, true);
    EXPECT_EQ(list->getSelectedRow(0), 4 + 1 + 100000);
    // The row component exists because the scroll above brought the row on screen.
    EXPECT_NE(list->getSectionRowComponent(model.sec(2), 99999), nullptr);
    list->createComponentSnapshot(list->getLocalBounds());
    // Table questions about rows outside the sections.
    juce::Image img(juce::Image::ARGB, 10, 10, true);
    juce::Graphics g(img);
    // -1 and 200000 both lie outside the 100006 rows.
    for (int r : {-1, 200000}) {
        list->paintRowBackground(g, r, 10, 10, false);
        list->paintCell(g, r, 1, 10, 10, false);
        list->cellClicked(r, 1, mouse_at(*list, 0, 0));
        EXPECT_TRUE(list->getCellTooltip(r, 1).isEmpty());
        // The list returns null for an out-of-range row and must delete the existing component
        // passed in; the zero count below checks it.
        EXPECT_EQ(list->refreshComponentForCell(r, 1, false, new TCounted()), nullptr);
    }
    EXPECT_EQ(TCounted::live, 0);
    // The answer is Big's 100000 × 2; the other sections give 6 and 0.
    EXPECT_EQ(list->getColumnAutoSizeWidth(2), 200000);
    // The model's counts change under the list before it is told.
    model.sec(2)->rows = 0;
    list->createComponentSnapshot(list->getLocalBounds());
    list->updateContent();
    // Six rows: A's 4, E's header and Big's header.
    EXPECT_EQ(list->getNumRows(), 6);
    model.secs.clear();
    list->updateContent();
    EXPECT_EQ(list->getNumRows(), 0);
    list->selectNext();
    list->selectPrevious();
    // No model at all.
    HierarchicalTableListBox empty("empty", nullptr);
    EXPECT_EQ(empty.getNumRows(), 0);
    empty.toggleHeaderOpen(nullptr);
    list->toggleHeaderOpen(&unknown);
    list->toggleMoreOrLess(&unknown);
    empty.scrollToSectionHeader(nullptr);
    EXPECT_FALSE(empty.keyPressed(juce::KeyPress('x')));
}

TEST_F(HTListBox, Keys) {
    // Rows: 0 A:h, 1 A:0, 2 A:1, 3 B:h, 4 B:0.
    model.secs = {{.name = "A", .rows = 2}, {.name = "B", .rows = 1, .selectable = true}};
    auto list = make_list();
    // Clears the log first, so each check sees only the callbacks from one key.
    auto press = [&](const juce::KeyPress &key) {
        model.log.clear();
        return list->keyPressed(key);
    };
    // Nothing selected: every key goes to the model first.
    EXPECT_FALSE(press(juce::KeyPress('x')));
    EXPECT_EQ(model.log, std::vector<std::string>{"nothing 120"});
    // Select-all needs a selected row.
    list->setMultipleSelectionEnabled(true);
    const juce::KeyPress selectAll('a', juce::ModifierKeys::commandModifier, 0);
    // With no selected row, select-all goes to the model like any other key (code 97) and selects
    // nothing.
    EXPECT_FALSE(press(selectAll));
    EXPECT_EQ(model.log, std::vector<std::string>{"nothing 97"});
    EXPECT_EQ(list->getNumSelectedRows(), 0);
    list->selectRow(1);
    EXPECT_TRUE(press(selectAll));
    // All five flat rows are selected, headers included.
    EXPECT_EQ(list->getNumSelectedRows(), 5);
    list->setMultipleSelectionEnabled(false);
    list->selectRow(2);
    // Down from A:1 (row 2) stops on B's selectable header at row 3.
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_EQ(list->getSelectedRow(0), 3); // the selectable header
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::returnKey)));
    // Return on a header row is reported with row -1.
    EXPECT_EQ(model.log, std::vector<std::string>{"return B -1"});
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(list->getSelectedRow(0), 2);
    // Backspace is reported through deleteKeyPressedInSection, here for A's row 1.
    EXPECT_TRUE(press(juce::KeyPress(juce::KeyPress::backspaceKey)));
    EXPECT_EQ(model.log, std::vector<std::string>{"delete A 1"});
    EXPECT_FALSE(press(juce::KeyPress('y')));
    // Other keys reach the model with the selected section row, and its answer is returned: false
    // here, true after keyAnswer changes.
    EXPECT_EQ(model.log, std::vector<std::string>{"key121 A 1"});
    model.keyAnswer = true;
    EXPECT_TRUE(press(juce::KeyPress('y')));

    struct Deaf : TModel {
        // With every key ignored, the list returns false for arrows and return, leaves the
        // selection alone and calls no callback.
        bool ignoreAllKeyPresses() override { return true; }
    } deaf;
    deaf.secs = {{.name = "A", .rows = 3}};
    HierarchicalTableListBox quiet("quiet", &deaf);
    quiet.setBounds(0, 0, 200, 200);
    quiet.selectRow(1);
    deaf.log.clear();
    EXPECT_FALSE(quiet.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    EXPECT_FALSE(quiet.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(quiet.getSelectedRow(0), 1);
    EXPECT_TRUE(deaf.log.empty());
}

// A pointer moved over the table on a real window enters, moves in and
// leaves cells (every move is a move in the cell it ends in, after the
// enter when the cell changed); header rows, the column header and the
// outside are no cell.
TEST_F(HTListBox, PointerOverCells) {
    model.secs = {{.name = "A", .rows = 3}};
    // Five rows on screen, so the list is 128 px tall and shows A's header and three rows.
    auto list = make_list(5);
    juce::Component window;
    window.setSize(500, 300);
    window.addAndMakeVisible(*list);
    // A desktop window gives the list a native peer. The pump lets the window come up before
    // events are injected.
    window.addToDesktop(0);
    window.setVisible(true);
    pump(50);
    juce::ComponentPeer *peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    auto move = [&](int x, int y) {
        model.log.clear();
        // Injects a mouse move in window coordinates through the peer, as a real pointer would
        // arrive. The pump then lets it be dispatched.
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {(float)x, (float)y},
                               juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
        pump(10);
        return model.log;
    };
    using L = std::vector<std::string>;
    // Rows start at y 28; row 0 is A's header.
    EXPECT_EQ(move(50, 10), L{});       // the column header
    EXPECT_EQ(move(50, 38), L{});       // the section header
    // (50, 58): (58 − 28) / 20 = 1 gives flat row 1, which is A:0, and x 50 is in column 1.
    EXPECT_EQ(move(50, 58), (L{"enter A 0 c1", "move A 0 c1"}));
    // The event position is in the cell's coordinates: row 1 starts at y 48, so 58 − 48 = 10.
    EXPECT_EQ(model.lastPos, juce::Point<int>(50, 10));
    EXPECT_EQ(move(60, 59), (L{"move A 0 c1"}));
    EXPECT_EQ(move(150, 59), (L{"exit A 0 c1", "enter A 0 c2", "move A 0 c2"}));
    // Column 2 starts at x 100 and row 1 at y 48, so (150, 59) becomes (50, 11).
    EXPECT_EQ(model.lastPos, juce::Point<int>(50, 11));
    EXPECT_EQ(move(150, 79), (L{"exit A 0 c2", "enter A 1 c2", "move A 1 c2"}));
    // y 38 is the header row, which is no cell, so the only event is leaving A:1.
    EXPECT_EQ(move(150, 38), (L{"exit A 1 c2"}));
    EXPECT_EQ(move(150, 99), (L{"enter A 2 c2", "move A 2 c2"}));
    // x 480 is beyond the list's 400 px width.
    EXPECT_EQ(move(480, 99), (L{"exit A 2 c2"})); // off the list
    // The window is declared after the list and is destroyed first, so the list is detached and
    // the window taken off the desktop before the locals go.
    window.removeChildComponent(list.get());
    window.removeFromDesktop();
}

TEST_F(HTListBox, BackgroundFromTheModel) {
    struct Painter : TModel {
        juce::Rectangle<int> asked;
        // Records the area the list asks the model to fill and paints it orange, so the snapshot
        // shows where the model's background shows through.
        void paintBackground(juce::Graphics &g, int x, int y, int w, int h) override {
            asked = {x, y, w, h};
            g.setColour(juce::Colours::orange);
            g.fillRect(asked);
        }
    } painter;
    painter.secs = {{.name = "A", .rows = 1, .header = false}};
    HierarchicalTableListBox list("background", &painter);
    list.getHeader().addColumn("c", 1, 100);
    list.setHeaderHeight(28);
    // 128 px tall: a 28 px column header over 100 px of rows and background.
    list.setBounds(0, 0, 200, 128);
    list.setVisible(true);
    list.updateContent();
    const juce::Image shot = list.createComponentSnapshot(list.getLocalBounds());
    // The model is asked for the whole area below the column header, not only the part without
    // rows.
    EXPECT_EQ(painter.asked, juce::Rectangle<int>(0, 28, 200, 100));
    // y 110 is below the single row (y 28–48), so the model's orange shows.
    EXPECT_EQ(shot.getPixelAt(100, 110), juce::Colours::orange);   // below the rows
    // The row's whitesmoke, the base model's colour, is painted over the orange, and it spans the
    // row beyond its 100 px column.
    EXPECT_EQ(shot.getPixelAt(150, 30), juce::Colours::whitesmoke); // the row over it
}

} // namespace
