// The data view demonstration boxes: "jdatatest" (two sections, every
// editor kind, custom painting, check boxes, column messages) and "fcb" (a
// grid of numbers), asked as their data views ask them and painted in a
// patcher view.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kivo/jdataview.h"
#include "patcherview/dataviewcomponent.h"
#include "pv_fixture.h"
#include "ui/jdataview_client.h"

namespace jdatatest_test {

using kivo::test::pv::patcher_json;

// Turns a numeric row id into the opaque pointer the data view uses as a row handle; id_of below
// undoes it, and going through t_ptr_int keeps the integer as wide as the pointer.
void *row(long id) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(id)); }
long id_of(void *r) { return static_cast<long>(reinterpret_cast<t_ptr_int>(r)); }

// shown() must run first in each test: it fills patcher, box, view and dv, and every other helper
// reads dv. If the table is not found, dv keeps its earlier value.
class DemoBoxTest : public kivo::test::pv::PatcherViewTest {
protected:
    // A box of the class in a view, and its data view's table there.
    DataViewComponent *shown(const char *cls, double w = 320, double h = 240) {
        // Loads a patcher holding one box of class cls, placed at 10,10 and sized w by h. A failed
        // load returns before any field is touched.
        t_object *p = load(patcher_json({{"obj-1", "", 10, 10, w, h, 1, 1, "", cls}}));
        if (!p) return nullptr;
        // A second call, as in the scroll test, points all four fields at the newly loaded patcher
        // and its box.
        patcher = p;
        box = jpatcher_get_firstobject(p);
        view = make_view(p);
        juce::Component *c = nullptr;
        // Asks the view for the component that shows this box. dynamic_cast yields null when that
        // component is no DataViewComponent, and then dv is left unchanged.
        object_method(view, gensym("getcontainedcomponent"), box, &c);
        auto *t = dynamic_cast<DataViewComponent *>(c);
        if (t) dv = t->dataview;
        return t;
    }
    // The buffer starts as "unset", so a cell the data view never writes reads back as "unset"
    // instead of garbage. Answers are capped at 64 bytes.
    std::string text(const char *col, long id) {
        char buf[64] = "unset";
        jdataview_getcelltext(dv, gensym(col), row(id), buf, sizeof buf);
        return buf;
    }
    // The first integer of a cell's value, or -99 when none is answered.
    long value(const char *col, long id) {
        t_atom a[16];
        long n = 16;
        jdataview_getcellvalue(dv, gensym(col), row(id), &n, a);
        return n > 0 ? static_cast<long>(atom_getlong(a)) : -99;
    }
    void setvalue(const char *col, long id, long v) {
        t_atom a;
        atom_setlong(&a, v);
        jdataview_setcellvalue(dv, gensym(col), row(id), 1, &a);
    }
    // Returns the section's row ids in the order the data view keeps them.
    std::vector<long> rows_of(t_jdataview_section *s) {
        long n = 0;
        void **ids = jdataview_section_getallrows(dv, s, &n);
        std::vector<long> out;
        for (long i = 0; i < n; ++i) out.push_back(id_of(ids[i]));
        std::free(ids); // the data view's array is plainly allocated
        return out;
    }
    t_object *patcher = nullptr, *box = nullptr, *view = nullptr;
    t_jdataview *dv = nullptr;
};

TEST_F(DemoBoxTest, TheTableHasItsColumnsSectionsAndAnswers) {
    ASSERT_NE(shown("jdatatest"), nullptr);
    ASSERT_NE(dv, nullptr);
    // The demo sets a 40-pixel column header and turns override-focus on.
    EXPECT_EQ(jdataview_getcolumnheaderheight(dv), 40);
    EXPECT_EQ(jdataview_getoverridefocus(dv), 1);
    struct Col {
        const char *name, *label;
    } cols[] = {{"one", "one"}, {"two", "two"}, {"three", "three"}, {"four", "checked?"}, {"five", "five"}};
    // Exactly five columns, in this order. Only "four" has a label that differs from its name.
    ASSERT_EQ(jdataview_getnumcolumns(dv), 5);
    for (long i = 0; i < 5; ++i) {
        t_jcolumn *c = jdataview_getnthcolumn(dv, i);
        EXPECT_EQ(jcolumn_getname(c), gensym(cols[i].name)) << i;
        EXPECT_EQ(jcolumn_getlabel(c), gensym(cols[i].label)) << i;
    }
    // Column "three" draws its cells through "paint3" and cannot be sorted. "two" is numeric and
    // sorted from the start. "four" uses component kind 1.
    t_jcolumn *three = jdataview_getnamedcolumn(dv, gensym("three"));
    EXPECT_EQ(jcolumn_getcustompaint(three), gensym("paint3"));
    EXPECT_FALSE(jcolumn_getsortable(three));
    EXPECT_TRUE(jcolumn_gethideable(three));
    EXPECT_TRUE(jcolumn_getnumeric(jdataview_getnamedcolumn(dv, gensym("two"))));
    EXPECT_TRUE(jcolumn_getinitiallysorted(jdataview_getnamedcolumn(dv, gensym("two"))));
    EXPECT_EQ(jcolumn_getcomponent(jdataview_getnamedcolumn(dv, gensym("four"))), 1);
    EXPECT_FALSE(jcolumn_getdraggable(jdataview_getnamedcolumn(dv, gensym("five"))));

    // Section 0 is the data view's own and starts empty. The demo's sections are at indices 1 and
    // 2.
    ASSERT_EQ(jdataview_numsections(dv), 3); // the data view's own first section, then two
    t_jdataview_section *one = jdataview_getnthsection(dv, 1), *two = jdataview_getnthsection(dv, 2);
    EXPECT_EQ(jdataview_section_getname(dv, one), gensym("section one"));
    EXPECT_EQ(jdataview_section_getname(dv, two), gensym("section two"));
    EXPECT_TRUE(jdataview_section_isopen(dv, two) && jdataview_section_headervisible(dv, two));
    EXPECT_EQ(rows_of(one), (std::vector<long>{1, 2}));
    EXPECT_EQ(rows_of(two), (std::vector<long>{3, 4}));

    // Texts, values and editor kinds, row by row.
    struct Row {
        long id;
        const char *one, *two, *three, *four;
        long kind;
    } expected[] = {
        {1, "1--1", "2", "3--1", "0--1", 1},
        {2, "1--2", "4", "3--2", "0--2", 2},
        {4, "1--4", "8", "3--4", "0--4", 4},
        {7, "1--0", "14", "3--0", "0--0", 0},
    };
    // Rows 1, 2 and 4 carry their id in the text suffixes and in the editor kind. Row 7 is in no
    // section: its texts end in 0 and its kind is 0, yet "two" still answers 14.
    for (const Row &r : expected) {
        EXPECT_EQ(text("one", r.id), r.one);
        EXPECT_EQ(text("two", r.id), r.two);
        EXPECT_EQ(text("three", r.id), r.three);
        EXPECT_EQ(text("four", r.id), r.four);
        // Column "two" is numeric, and its value is twice the id, the same number its text shows.
        EXPECT_EQ(value("two", r.id), 2 * r.id);
        long kind = -1, flags = -1;
        t_symbol *options = nullptr;
        // The editor kind for column "five" differs from row to row. Its flags come back 0 in
        // every case checked here.
        jdataview_getcellcomponent(dv, gensym("five"), row(r.id), &kind, &flags, &options);
        EXPECT_EQ(kind, r.kind) << r.id;
        EXPECT_EQ(flags, 0);
    }
    EXPECT_EQ(value("one", 1), -99) << "other columns answer no value";

    // Colours by column, darker on odd rows.
    t_jrgba c{};
    // The fourth argument asks for the alternate shade, which is the base colour scaled by 0.9.
    // For example, green 232/255 ≈ 0.910 becomes ≈ 0.819, and alpha stays 1.
    jdataview_getcellcolor(dv, gensym("two"), row(1), 0, &c);
    EXPECT_NEAR(c.green, 232 / 255.0, 1e-9);
    jdataview_getcellcolor(dv, gensym("two"), row(1), 1, &c);
    EXPECT_NEAR(c.green, 0.9 * 232 / 255.0, 1e-9);
    EXPECT_EQ(c.alpha, 1);
    jdataview_getcellcolor(dv, gensym("five"), row(1), 0, &c);
    EXPECT_NEAR(c.red, 239 / 255.0, 1e-9);

    // Row 2 is editable every other time it is asked.
    std::vector<long> answers;
    // Each answer differs from the one before, so row 2 flips between editable and not on every
    // query. Row 3 is always editable.
    for (int i = 0; i < 4; ++i) answers.push_back(jdataview_getcelleditable(dv, gensym("one"), row(2)));
    EXPECT_TRUE(answers[0] != answers[1] && answers[1] != answers[2] && answers[2] != answers[3]);
    EXPECT_EQ(jdataview_getcelleditable(dv, gensym("one"), row(3)), 1);
}

TEST_F(DemoBoxTest, CheckBoxesAndValuesAreKeptAndNewRowsTakeFreshIds) {
    ASSERT_NE(shown("jdatatest"), nullptr);
    kivo::test::PostCapture posts;
    // Row 1 keeps its value; row 3 too; others only post.
    setvalue("five", 1, 42);
    setvalue("five", 3, 7);
    setvalue("five", 2, 9);
    EXPECT_EQ(value("five", 1), 42);
    EXPECT_EQ(value("five", 3), 7);
    EXPECT_EQ(value("five", 2), -99);
    std::vector<std::string> said;
    for (const auto &e : posts.take()) said.push_back(e.text);
    EXPECT_EQ(said, (std::vector<std::string>{"row one value5", "row three value5", "some other value row 2"}));

    // The check table starts with ids whose remainder by 5 is 1 or 3.
    for (long id : {1L, 3L, 6L, 8L}) EXPECT_EQ(value("four", id), 1) << id;
    for (long id : {2L, 4L, 5L, 10L}) EXPECT_EQ(value("four", id), 0) << id;
    const long before = value("four", 2);
    setvalue("four", 2, 1);
    EXPECT_EQ(value("four", 2), 1);
    // Puts row 2 back to its starting check so the toggle leaves the table as it was.
    setvalue("four", 2, before);

    // New rows go to the first section, numbered after every fixed row.
    object_method(box, gensym("addrow"));
    object_method(box, gensym("addrow"));
    EXPECT_EQ(rows_of(jdataview_getnthsection(dv, 0)), (std::vector<long>{5, 6}));
    EXPECT_EQ(rows_of(jdataview_getnthsection(dv, 2)), (std::vector<long>{3, 4}));
    t_jdataview_section *where = nullptr;
    // row2id answers 1 and reports the section that holds the row, which for row 4 is section 2.
    EXPECT_EQ(jdataview_row2id(dv, row(4), &where), 1);
    EXPECT_EQ(where, jdataview_getnthsection(dv, 2));

    // Past the 50-entry check table rows still come, read unchecked and
    // keep no check.
    for (int i = 0; i < 60; ++i) object_method(box, gensym("addrow"));
    // The 2 earlier rows plus 60 more make 62, with ids running from 5 to 66.
    EXPECT_EQ(jdataview_section_getnumrows(dv, jdataview_getnthsection(dv, 0)), 62);
    // Row 60 lies past the 50-entry table, so setting its check is not kept. Row 49 lies inside
    // it: 49 divided by 5 leaves 4, so it starts unchecked, keeps a set, and is cleared again
    // afterwards.
    setvalue("four", 60, 1);
    EXPECT_EQ(value("four", 60), 0);
    EXPECT_EQ(value("four", 49), 0);
    setvalue("four", 49, 1);
    EXPECT_EQ(value("four", 49), 1);
    setvalue("four", 49, 0);
}

TEST_F(DemoBoxTest, ColumnMessagesAddDeleteAndChangeNamedColumns) {
    ASSERT_NE(shown("jdatatest"), nullptr);
    // With no arguments the new column is named and labelled after the count it makes, "col 6",
    // with width 100, minimum 50 and maximum 200.
    object_method_typed(box, gensym("addcolumn"), 0, nullptr, nullptr);
    t_jcolumn *added = jdataview_getnamedcolumn(dv, gensym("col 6"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(jcolumn_getlabel(added), gensym("col 6"));
    EXPECT_TRUE(jcolumn_getvisible(added));
    EXPECT_EQ(jcolumn_getwidth(added), 100);
    EXPECT_EQ(jcolumn_getminwidth(added), 50);
    EXPECT_EQ(jcolumn_getmaxwidth(added), 200);

    t_atom av[6];
    atom_setsym(av, gensym("extra"));
    atom_setsym(av + 1, gensym("Extra"));
    atom_setlong(av + 2, 80);
    atom_setlong(av + 3, 40);
    atom_setlong(av + 4, 120);
    atom_setsym(av + 5, gensym("two"));
    // The arguments are name, label, width, minimum, maximum and a column to insert before.
    // "extra" lands just ahead of "two" with width 80.
    object_method_typed(box, gensym("addcolumn"), 6, av, nullptr);
    EXPECT_EQ(jdataview_colname2index(dv, gensym("extra")) + 1, jdataview_colname2index(dv, gensym("two")));
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnamedcolumn(dv, gensym("extra"))), 80);

    struct Set {
        const char *msg;
        long (*get)(t_jcolumn *);
        long v;
    } sets[] = {{"setcolumnvisible", jcolumn_getvisible, 0},   {"setcolumndraggable", jcolumn_getdraggable, 0},
                {"setcolumnsortable", jcolumn_getsortable, 0}, {"setcolumnhideable", jcolumn_gethideable, 0},
                {"setcolumnwidth", jcolumn_getwidth, 77}};
    // Each message takes a column name and a value. The same message with an unknown column must
    // change nothing.
    for (const Set &s : sets) {
        t_atom a[2];
        atom_setsym(a, gensym("one"));
        atom_setlong(a + 1, s.v);
        object_method_typed(box, gensym(s.msg), 2, a, nullptr);
        EXPECT_EQ(s.get(jdataview_getnamedcolumn(dv, gensym("one"))), s.v) << s.msg;
        atom_setsym(a, gensym("nosuchcolumn"));
        object_method_typed(box, gensym(s.msg), 2, a, nullptr); // nothing, no crash
    }

    // After "colname x", column "three" is labelled "oof!".
    object_method(box, gensym("colname"), gensym("x"));
    EXPECT_EQ(jcolumn_getlabel(jdataview_getnamedcolumn(dv, gensym("three"))), gensym("oof!"));
    // Deleting "extra" and then a missing name leaves six columns: the five originals plus "col
    // 6".
    object_method(box, gensym("deletecolumn"), gensym("extra"));
    EXPECT_EQ(jdataview_getnamedcolumn(dv, gensym("extra")), nullptr);
    object_method(box, gensym("deletecolumn"), gensym("nosuchcolumn"));
    EXPECT_EQ(jdataview_getnumcolumns(dv), 6);

    // A sort by the custom comparator follows the kept direction.
    using Cmp = long (*)(void *, void *);
    // The comparator is fetched as a raw method pointer. It is cast through a plain
    // function-pointer type before taking its two-row signature.
    auto sort3 = reinterpret_cast<Cmp>(reinterpret_cast<void (*)()>(zgetfn(box, gensym("sort3"))));
    ASSERT_NE(sort3, nullptr);
    // The fields are the sort column, forward = 1, the box and the data view. "sortdata" records
    // the direction, and sort3 then answers 1 for rows 1 and 2, or 0 once forward is 0.
    t_jdataview_sortrec rec{jdataview_getnamedcolumn(dv, gensym("one")), 1, box, dv};
    object_method(box, gensym("sortdata"), gensym("one"), &rec);
    EXPECT_EQ(sort3(row(1), row(2)), 1);
    rec.forward = 0;
    object_method(box, gensym("sortdata"), gensym("one"), &rec);
    EXPECT_EQ(sort3(row(1), row(2)), 0);
}

TEST_F(DemoBoxTest, TheTablePaintsItsCellColoursAndTheCustomCell) {
    DataViewComponent *t = shown("jdatatest", 560, 240);
    ASSERT_NE(t, nullptr);
    // The view settles before the snapshot so the cells are painted.
    settle(view);
    const juce::Image img = t->createComponentSnapshot(t->getLocalBounds(), true, 1.0f);
    // Count the pixels of each expected colour: column "one" (198 grey),
    // column "two" (its own colour), and the light grey inside column
    // "three"'s custom drawing, with its black diagonals.
    int one = 0, two = 0, custom = 0, black = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x) {
            const juce::Colour c = img.getPixelAt(x, y);
            // The colours must match exactly. "Black" means every channel below 40, which counts
            // the diagonals of the custom cell.
            if (c == juce::Colour(198, 198, 198)) ++one;
            else if (c == juce::Colour(215, 232, 137)) ++two;
            else if (c == juce::Colour(230, 230, 230)) ++custom;
            else if (c.getRed() < 40 && c.getGreen() < 40 && c.getBlue() < 40) ++black;
        }
    // Each colour has to cover more than 100 pixels, and the dark lines more than 20.
    EXPECT_GT(one, 100);
    EXPECT_GT(two, 100);
    EXPECT_GT(custom, 100);
    EXPECT_GT(black, 20);
}

TEST_F(DemoBoxTest, TheScrollMessagesReadAndSetTheViewsScrollBars) {
    ASSERT_NE(shown("jdatatest", 200, 80), nullptr);
    // Twenty more rows in an 80-pixel-high box give the vertical scroll bar room to move.
    for (int i = 0; i < 20; ++i) object_method(box, gensym("addrow"));
    settle(view);
    kivo::test::PostCapture posts;
    t_atom at[2];
    atom_setfloat(at, 0), atom_setfloat(at + 1, 30);
    // The arguments are horizontal then vertical, so the vertical start becomes 30.
    // getvertscrollvalues returns 0 when it answers.
    object_method_typed(box, gensym("setscroll"), 2, at, nullptr);
    double rs = 0, re = 0, start = -1, size = 0;
    ASSERT_EQ(jdataview_getvertscrollvalues(dv, &rs, &re, &start, &size), 0);
    EXPECT_DOUBLE_EQ(start, 30);
    object_method(box, gensym("scrollstuff"));
    std::vector<std::string> said;
    // Only the first five characters are compared: one "horiz" line, then one "vert " line.
    for (const auto &e : posts.take()) said.push_back(e.text.substr(0, 5));
    EXPECT_EQ(said, (std::vector<std::string>{"horiz", "vert "}));

    // The grid says whether a view took its scroll bar setting.
    ASSERT_NE(shown("fcb", 200, 200), nullptr);
    atom_setlong(at, 1), atom_setlong(at + 1, 0);
    object_method_typed(box, gensym("setscroll"), 2, at, nullptr);
    bool succeeded = false;
    for (const auto &e : posts.take()) succeeded |= e.text == "scroller call succeeded";
    EXPECT_TRUE(succeeded);
}

TEST_F(DemoBoxTest, TheGridShowsItsNumbersAndGrowsKeepingThem) {
    // The grid opens with ten columns, "c 0" to "c 9", and ten rows with ids 1 to 10.
    ASSERT_NE(shown("fcb", 200, 200), nullptr);
    ASSERT_EQ(jdataview_getnumcolumns(dv), 10);
    EXPECT_EQ(jcolumn_getname(jdataview_getnthcolumn(dv, 3)), gensym("c 3"));
    EXPECT_EQ(jdataview_getnumrows(dv), 10);
    // Texts have two decimals. An id past row 10 answers an empty string, and a cell's value reads
    // 0 here.
    EXPECT_EQ(text("c 3", 3), "26.00"); // 20 + 2 x 3
    EXPECT_EQ(text("c 0", 1), "20.00");
    EXPECT_EQ(text("c 3", 11), "") << "outside the grid";
    EXPECT_EQ(value("c 3", 3), 0);

    // A typed cell takes a float only.
    t_atom a;
    // A float replaces the cell's number. A symbol is refused and the text stays "1.25".
    atom_setfloat(&a, 1.25);
    jdataview_setcellvalue(dv, gensym("c 1"), row(1), 1, &a);
    EXPECT_EQ(text("c 1", 1), "1.25");
    atom_setsym(&a, gensym("x"));
    jdataview_setcellvalue(dv, gensym("c 1"), row(1), 1, &a);
    EXPECT_EQ(text("c 1", 1), "1.25");

    // "setcell" and "list" by grid row and column from 0.
    t_atom av[3];
    // Grid row r is row id r + 1, and grid column c is named "c c". So setcell 2 4 writes id 3 in
    // "c 4", and list 9 9 5 writes id 10 in "c 9".
    atom_setlong(av, 2), atom_setlong(av + 1, 4), atom_setfloat(av + 2, -3.5);
    object_method_typed(box, gensym("setcell"), 3, av, nullptr);
    EXPECT_EQ(text("c 4", 3), "-3.50");
    atom_setlong(av, 9), atom_setlong(av + 1, 9), atom_setlong(av + 2, 5);
    object_method_typed(box, gensym("list"), 3, av, nullptr);
    EXPECT_EQ(text("c 9", 10), "5.00");
    kivo::test::PostCapture posts;
    // Grid row 10 is outside rows 0 to 9, and a symbol row is no number. Each of the two posts one
    // message that starts with "setcell: ".
    atom_setlong(av, 10);
    object_method_typed(box, gensym("setcell"), 3, av, nullptr);
    atom_setsym(av, gensym("a"));
    object_method_typed(box, gensym("setcell"), 3, av, nullptr);
    int errors = 0;
    for (const auto &e : posts.take()) errors += e.text.rfind("setcell: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(errors, 2) << "a cell outside the grid and a row that is no number are errors";

    // Selection colours the one selected cell.
    t_jrgba c{};
    // A two-atom list selects grid row 0, column 1, which is id 1 in "c 1". Its selected colour
    // has red 0.67.
    atom_setlong(av, 0), atom_setlong(av + 1, 1);
    object_method_typed(box, gensym("list"), 2, av, nullptr);
    jdataview_getcellcolor(dv, gensym("c 1"), row(1), 0, &c);
    EXPECT_NEAR(c.red, 0.67, 1e-9);
    // Selecting another cell frees "c 1": odd rows turn white in green, with red 0.9 in odd grid
    // columns. Row 2 in "c 0" has red 0.8.
    jdataview_selected(dv, gensym("c 2"), row(1));
    jdataview_getcellcolor(dv, gensym("c 1"), row(1), 0, &c);
    EXPECT_EQ(c.green, 1.0) << "odd rows are white once unselected";
    EXPECT_EQ(c.red, 0.9) << "in an odd grid column";
    jdataview_getcellcolor(dv, gensym("c 0"), row(2), 0, &c);
    EXPECT_EQ(c.red, 0.8);

    // Growing keeps the cells and adds zeros.
    object_method(box, gensym("addrow"));
    object_method(box, gensym("addcolumn"));
    EXPECT_EQ(jdataview_getnumrows(dv), 11);
    EXPECT_EQ(jcolumn_getname(jdataview_getnthcolumn(dv, 10)), gensym("c 10"));
    EXPECT_EQ(text("c 4", 3), "-3.50");
    EXPECT_EQ(text("c 3", 3), "26.00");
    EXPECT_EQ(text("c 10", 11), "0.00");
    EXPECT_EQ(text("c 10", 1), "0.00");
}

} // namespace jdatatest_test
