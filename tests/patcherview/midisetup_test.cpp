// The MIDI Setup window as a user meets it: opened through the MIDI system,
// its list of ports (the loopback driver's pair and ports of the test's
// own), the cells' texts and menus, what a menu choice and a click on "On"
// store in the port, a port deleted while its menu is open, and where the
// window reopens after it was moved and closed.
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kivo/jdataview.h"
#include "objects/midisetup_internal.h"
#include "objects/objects_internal.h"
#include "patcherview/datatablecomponent.h"
#include "patcherview/dataviewcomponent.h"
#include "pv_fixture.h"
#include "ui/jdataview_client.h"
#include "windows/celleditors.h"

namespace midisetup_test {
namespace {

using kivo::test::S;

// Puts the drivers' folder on the search path and adds the loopback
// driver to the MIDI system, once.
void add_loopback() {
    static bool done = [] {
        short folder = 0;
        char file[KIVO_FILENAME_MAX];
        EXPECT_EQ(path_frompathname(KIVO_MIDIDRIVERS_DIR, &folder, file), 0);
        path_addsearchpath(folder, 0);
        t_object *layer = S("#SM")->thing;
        if (!layer || sysmidi_nametoport(S("loopback"), 1)) return true;
        S("#SM_DI")->thing = layer;
        auto *d = static_cast<t_object *>(newinstance(S("loopback"), 0, nullptr));
        S("#SM_DI")->thing = nullptr;
        if (d) object_method(layer, S("adddriver"), S("loopback"), d);
        return true;
    }();
    (void)done;
}

class MidiSetupTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        if (!S("#SM")->thing) sysmidi_init();
        add_loopback();
        DataViewComponent::setCellEditorMaker(celleditor_make);
    }
    void TearDown() override {
        celleditor_setmenurunner(nullptr);
        midisetup_close();
        pump(20);
        PatcherViewTest::TearDown();
    }

    // Opens the window as "kivo midisetup" does and finds its table.
    bool open() {
        sysmidi_setup();
        window = midisetup_getwindow();
        if (!window) return false;
        view = jpatcher_get_firstview(window);
        viewer = midisetup_getviewer();
        if (!view || !viewer) return false;
        settle(view);
        dv = reinterpret_cast<t_jdataview *>(object_attr_getobj(viewer, S("dv")));
        juce::Component *c = nullptr;
        object_method(view, S("getcontainedcomponent"), viewer, &c);
        table = dynamic_cast<DataViewComponent *>(c);
        return dv && table;
    }
    // The row ids in the order the table shows them.
    std::vector<void *> rows() {
        std::vector<void *> out;
        t_jdataview_section *s = jdataview_getnthsection(dv, 0);
        long n = 0;
        void **ids = jdataview_section_getallrows(dv, s, &n);
        for (long i = 0; i < n; ++i) out.push_back(ids[i]);
        std::free(ids);
        return out;
    }
    // The row of a port, and its position in the table (-1 for none).
    int row_index(t_sysmidi_port *p, long input) {
        const std::vector<void *> r = rows();
        for (size_t i = 0; i < r.size(); ++i)
            if (text("name", r[i]) == p->name->name && text("kind", r[i]) == (input ? "input" : "output"))
                return static_cast<int>(i);
        return -1;
    }
    std::string text(const char *col, void *row) {
        char buf[256] = "unset";
        jdataview_getcelltext(dv, S(col), row, buf, sizeof buf);
        return buf;
    }
    long value(const char *col, void *row) {
        t_atom a[4];
        long n = 4;
        jdataview_getcellvalue(dv, S(col), row, &n, a);
        return n > 0 ? static_cast<long>(atom_getlong(a)) : -99;
    }
    std::vector<std::string> menu(const char *col, void *row) {
        std::vector<t_atom> items(512);
        long n = 0;
        char *enabled = nullptr;
        long current = -1;
        jdataview_getcellmenu(dv, S(col), row, &n, items.data(), &enabled, &current);
        std::vector<std::string> out;
        for (long i = 0; i < n; ++i) {
            char buf[32];
            if (atom_gettype(&items[i]) == AT_LONG)
                std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(atom_getlong(&items[i])));
            else
                std::snprintf(buf, sizeof buf, "%s", atom_getsym(&items[i])->name);
            out.push_back(std::string(buf) + (enabled && enabled[i] ? "" : "(off)"));
        }
        if (enabled) sysmem_freeptr(enabled);
        return out;
    }
    // The cell editor the table shows for a column of a row.
    template <typename T>
    T *editor(const char *col, int row) {
        if (!table || !table->listBox) return nullptr;
        return dynamic_cast<T *>(table->listBox->getSectionCellComponent(
            jdataview_getnthsection(dv, 0), jcolumn_getid(jdataview_getnamedcolumn(dv, S(col))), row));
    }
    t_rect view_rect() {
        t_rect r{};
        object_attr_get_rect(view, S("rect"), &r);
        return r;
    }

    t_object *window = nullptr, *view = nullptr, *viewer = nullptr;
    t_jdataview *dv = nullptr;
    DataViewComponent *table = nullptr;
};

TEST_F(MidiSetupTest, OpensAtItsPlaceWithItsTitleColumnsAndARowPerPort) {
    t_sysmidi_port *extra = sysmidi_createport(sysmidi_uniqueid(), 0, S("kvt extra port"), nullptr, 0,
                                               SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_DYNAMIC);
    ASSERT_TRUE(open());
    EXPECT_STREQ(object_attr_getsym(window, S("title"))->name, "MIDI Setup");
    EXPECT_EQ(object_attr_getlong(window, S("locked")), 1);
    const t_rect r = view_rect();
    EXPECT_EQ(r.x, 300);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 400);

    struct Col {
        const char *name, *label;
        long width, narrowest, widest;
        bool hideable;
    } cols[] = {{"kind", "Type", 50, 40, 80, false},
                {"enable", "On", 29, 21, 50, false},
                {"name", "Name", 180, 50, 280, true},
                {"abbrev", "Abbrev", 60, 30, 140, true},
                {"offset", "Offset", 60, 30, 100, false}};
    ASSERT_EQ(jdataview_getnumcolumns(dv), 5);
    for (long i = 0; i < 5; ++i) {
        t_jcolumn *c = jdataview_getnthcolumn(dv, i);
        EXPECT_EQ(jcolumn_getname(c), S(cols[i].name)) << i;
        EXPECT_EQ(jcolumn_getlabel(c), S(cols[i].label)) << i;
        EXPECT_EQ(jcolumn_getwidth(c), cols[i].width) << i;
        EXPECT_EQ(jcolumn_getminwidth(c), cols[i].narrowest) << i;
        EXPECT_EQ(jcolumn_getmaxwidth(c), cols[i].widest) << i;
        EXPECT_EQ(jcolumn_gethideable(c) != 0, cols[i].hideable) << i;
    }
    // Inputs first, then outputs, in the MIDI system's order.
    t_sysmidi_port *in = sysmidi_nametoport(S("loopback"), 1), *out = sysmidi_nametoport(S("loopback"), 0);
    ASSERT_NE(in, nullptr);
    const int iin = row_index(in, 1), iout = row_index(out, 0), iextra = row_index(extra, 0);
    EXPECT_GE(iin, 0);
    EXPECT_LT(iin, iout);
    EXPECT_LT(iout, iextra);
    EXPECT_EQ(static_cast<long>(rows().size()), sysmidi_numinports() + sysmidi_numoutports());

    // A port made on request is written in the second style.
    void *row = rows()[static_cast<size_t>(iextra)];
    long style = -1;
    jdataview_getcelltextstyle(dv, S("name"), row, &style);
    EXPECT_EQ(style, 2);
    jdataview_getcelltextstyle(dv, S("name"), rows()[static_cast<size_t>(iin)], &style);
    EXPECT_EQ(style, 0);

    // An automatic setup gives every port a letter; the open list shows it.
    object_method(S("#SM")->thing, S("autosetup"));
    EXPECT_EQ(text("abbrev", rows()[static_cast<size_t>(iin)]), "a");
    EXPECT_EQ(text("offset", rows()[static_cast<size_t>(iextra)]), std::to_string(16 * (sysmidi_numoutports() - 1)));

    // The table is shown: the menu editors and the check box are there.
    for (int i : {iin, iout, iextra}) {
        EXPECT_NE(editor<MenuCustomComponent>("offset", i), nullptr) << i;
        EXPECT_NE(editor<CheckBoxCustomComponent>("enable", i), nullptr) << i;
    }
    EXPECT_NE(editor<MenuCustomComponent>("offset", iextra), nullptr);
    EXPECT_NE(editor<CheckBoxCustomComponent>("enable", iextra), nullptr);
    extra->deleted = 1;
    sysmidi_deletemarked(0);
}

TEST_F(MidiSetupTest, CellsShowTheLetterAndOffsetAndMenusStoreWhatIsChosen) {
    t_sysmidi_port *p = sysmidi_createport(sysmidi_uniqueid(), 0, S("kvt menus"), nullptr, 1, SYSMIDI_PORT_ENABLED);
    p->abbrev = 0;
    p->offset = 0;
    ASSERT_TRUE(open());
    const int at = row_index(p, 1);
    ASSERT_GE(at, 0);
    void *row = rows()[static_cast<size_t>(at)];
    EXPECT_EQ(text("abbrev", row), "-");
    EXPECT_EQ(text("offset", row), "0");
    EXPECT_EQ(text("kind", row), "input");
    const std::vector<std::string> letters = menu("abbrev", row);
    ASSERT_EQ(letters.size(), 27u);
    EXPECT_EQ(letters[0], "_");
    EXPECT_EQ(letters[1], "a");
    EXPECT_EQ(letters[26], "z");
    const std::vector<std::string> offsets = menu("offset", row);
    ASSERT_EQ(offsets.size(), 20u);
    EXPECT_EQ(offsets[3], "48");
    EXPECT_EQ(offsets[19], "304");
    EXPECT_TRUE(menu("name", row).empty());

    // The user picks the fourth offset, then the letter c, from the menus.
    auto *offset = editor<MenuCustomComponent>("offset", at);
    ASSERT_NE(offset, nullptr);
    celleditor_setmenurunner([](juce::PopupMenu &, juce::Rectangle<int>) { return 4; });
    offset->popupMenu();
    EXPECT_EQ(p->offset, 48);
    EXPECT_EQ(value("offset", row), 3);
    EXPECT_EQ(text("offset", row), "48");
    auto *abbrev = editor<MenuCustomComponent>("abbrev", at);
    ASSERT_NE(abbrev, nullptr);
    abbrev->popupMenu();
    EXPECT_EQ(p->abbrev, 3);
    EXPECT_EQ(text("abbrev", row), "c");

    // Values outside the menus change nothing.
    for (long bad : {-1L, 27L, 1000L}) {
        t_atom a;
        atom_setlong(&a, bad);
        jdataview_setcellvalue(dv, S("abbrev"), row, 1, &a);
        jdataview_setcellvalue(dv, S("offset"), row, 1, &a);
    }
    jdataview_setcellvalue(dv, S("offset"), row, 0, nullptr);
    EXPECT_EQ(p->abbrev, 3);
    EXPECT_EQ(p->offset, 48);

    // Unticking "On" switches the port off through the MIDI system at once;
    // ticking it again switches it back on.
    auto *on = editor<CheckBoxCustomComponent>("enable", at);
    ASSERT_NE(on, nullptr);
    // The box can be seen on its row: painted over the row's own colour,
    // its outline stands out from it.
    {
        const juce::Colour bg = on->owner.getSectionItemBackgroundColour(on->section, on->row, false);
        const int w = std::max(on->getWidth(), 24), h = std::max(on->getHeight(), 18);
        on->setSize(w, h);
        juce::Image shot(juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g(shot);
            g.fillAll(bg);
            on->paintEntireComponent(g, false);
        }
        int standing_out = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (std::abs(shot.getPixelAt(x, y).getPerceivedBrightness() - bg.getPerceivedBrightness()) > 0.3f)
                    ++standing_out;
        EXPECT_GT(standing_out, 8) << "the \"On\" box is drawn in its row's own colour";
    }
    on->returnKeyPressed(); // a click on the box, as Return gives it
    pump(20);
    EXPECT_EQ(p->enabled, 0);
    EXPECT_EQ(value("enable", row), 0);
    on->returnKeyPressed();
    pump(20);
    EXPECT_EQ(p->enabled, 1);
    t_atom off;
    atom_setlong(&off, 0);
    jdataview_setcellvalue(dv, S("enable"), row, 1, &off);
    EXPECT_EQ(p->enabled, 0);
    p->deleted = 1;
    sysmidi_deletemarked(1);
}

TEST_F(MidiSetupTest, APortDeletedWhileItsMenuIsOpenChangesNoOtherPort) {
    t_sysmidi_port *gone = sysmidi_createport(sysmidi_uniqueid(), 0, S("kvt going"), nullptr, 1, SYSMIDI_PORT_ENABLED);
    t_sysmidi_port *next = sysmidi_createport(sysmidi_uniqueid(), 0, S("kvt staying"), nullptr, 1, SYSMIDI_PORT_ENABLED);
    next->offset = 16;
    next->abbrev = 5;
    ASSERT_TRUE(open());
    const int at = row_index(gone, 1);
    ASSERT_GE(at, 0);
    const size_t before = rows().size();
    auto *offset = editor<MenuCustomComponent>("offset", at);
    ASSERT_NE(offset, nullptr);
    void *gonerow = rows()[static_cast<size_t>(at)];
    // The port goes while the menu is up; the user then picks an item.
    celleditor_setmenurunner([&](juce::PopupMenu &, juce::Rectangle<int>) {
        gone->deleted = 1;
        sysmidi_deletemarked(1);
        return 8;
    });
    offset->popupMenu();
    EXPECT_EQ(rows().size(), before - 1);
    EXPECT_EQ(row_index(next, 1), at); // the next port moved up into its place
    EXPECT_EQ(next->offset, 16);
    EXPECT_EQ(next->abbrev, 5);
    // A stale id answers nothing and stores nothing.
    EXPECT_EQ(text("name", gonerow), "");
    t_atom a;
    atom_setlong(&a, 2);
    jdataview_setcellvalue(dv, S("abbrev"), gonerow, 1, &a);
    // Deleting a port again, or one without a row, does nothing.
    object_method(viewer, S("inportdeleted"), gone);
    midisetup_portdeleted(next, 0);
    EXPECT_EQ(rows().size(), before - 1);

    // A port listed above the one whose menu is open goes meanwhile: the
    // rows below move up, and no other port takes the choice.
    t_sysmidi_port *last = sysmidi_createport(sysmidi_uniqueid(), 0, S("kvt last"), nullptr, 1, SYSMIDI_PORT_ENABLED);
    midisetup_close();
    pump(20);
    ASSERT_TRUE(open());
    const int below = row_index(last, 1);
    ASSERT_EQ(below, row_index(next, 1) + 1);
    auto *lastmenu = editor<MenuCustomComponent>("offset", below);
    ASSERT_NE(lastmenu, nullptr);
    celleditor_setmenurunner([&](juce::PopupMenu &, juce::Rectangle<int>) {
        next->deleted = 1;
        sysmidi_deletemarked(1);
        return 8;
    });
    lastmenu->popupMenu();
    EXPECT_EQ(row_index(last, 1), below - 1);
    for (void *r : rows())
        if (text("name", r) != "kvt last") EXPECT_NE(text("offset", r), "112") << text("name", r);
    last->deleted = 1;
    sysmidi_deletemarked(1);
}

TEST_F(MidiSetupTest, AMovedWindowReopensWhereItWasAndShowingAgainKeepsOneWindow) {
    ASSERT_TRUE(open());
    sysmidi_setup();
    EXPECT_EQ(midisetup_getwindow(), window);
    t_rect moved{420, 180, 400, 400};
    object_attr_set_rect(view, S("rect"), &moved);
    pump(50);
    moved = view_rect();
    EXPECT_EQ(moved.x, 420);
    // The user closes the window; the controller goes with it.
    object_method(view, S("wclose"));
    EXPECT_TRUE(pump_until([] { return midisetup_getwindow() == nullptr; }));
    ASSERT_TRUE(open());
    const t_rect r = view_rect();
    EXPECT_EQ(r.x, moved.x);
    EXPECT_EQ(r.y, moved.y);
    EXPECT_EQ(r.width, 400);
    EXPECT_EQ(r.height, 400);
}

} // namespace
} // namespace midisetup_test
