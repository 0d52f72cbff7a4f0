// The conflict window as a user meets it: a patcher whose collective
// differs from the disk is sent "resolveconflicts"; the window lists the
// conflicts, the action menu chooses which version wins (an unchosen one is
// drawn red and blocks unfreezing), the commands list and refresh the rows,
// and the window reopens where it was left.
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/path_internal.h"
#include "kivo/jdataview.h"
#include "patcher/patcher_services.h"
#include "patcherview/dataviewcomponent.h"
#include "projects/project_internal.h"
#include "projects/resolveconflicts.h"
#include "projects/xpcoll.h"
#include "pv_fixture.h"
#include "ui/jdataview_client.h"

namespace conflicts_window_test {
namespace {

namespace fs = std::filesystem;
using kivo::test::S;

// Every collective entry in write_collective is stored under this one type code, so the entries
// differ only in name, bytes and date.
constexpr t_fourcc kTEXT = KIVO_FOURCC('T', 'E', 'X', 'T');
// Every collective entry is dated kOld. kNewer is later, so a disk file dated kNewer is the newer
// side, and the action menu's "(Older)" and "(Newer)" labels follow from this ordering.
constexpr uint64_t kOld = 3600000000ULL;   // 2018, seconds since 1904
constexpr uint64_t kNewer = 3700000000ULL; // 2021

// The fixture builds a temporary tree with a "disk" folder of four text files and a "store" folder
// holding a collective under the same four names. It loads an empty patcher, attaches the
// collective with "setcoll", and its helpers open the conflict window and reach its data view and
// drawn table.
class ConflictsWindowTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        // The process id keeps parallel test processes apart, and remove_all first clears anything
        // left by an earlier run with the same id.
        root_ = fs::temp_directory_path() / ("kivo-conflicts-" + std::to_string(static_cast<long>(::getpid())));
        fs::remove_all(root_);
        fs::create_directories(root_ / "disk");
        fs::create_directories(root_ / "store");
        disk("x.txt", "the disk's text", kNewer);  // differs in date and size
        disk("eq.txt", "same date, longer", kOld); // differs in size only
        disk("same.txt", "same", kOld);            // no conflict
        disk("later.txt", "late", kOld);           // one once it changes
        // disk_ is kept so TearDown can call path_removepath on the same id that was added here.
        disk_ = folder("disk");
        path_addpath(disk_, 0, 0);
        write_collective();
        owner = load(R"({"patcher":{"rect":[10,10,200,100],"boxes":[],"lines":[]}})");
        ASSERT_NE(owner, nullptr);
        // The conflicts the window lists are the differences between this collective and the disk
        // folder; TearDown detaches it again with a null "setcoll".
        object_method(owner, S("setcoll"), coll);
    }
    void TearDown() override {
        if (owner) {
            // The editor is freed and the collective detached while the patcher still exists.
            // xpcoll_free runs only after the base TearDown, and the files are removed last.
            if (t_object *ed = resolveconflicts_geteditor(owner)) object_free(ed);
            object_method(owner, S("setcoll"), nullptr);
        }
        pump(10);
        PatcherViewTest::TearDown();
        if (coll) xpcoll_free(reinterpret_cast<t_xpcoll *>(coll));
        if (disk_) path_removepath(disk_);
        fs::remove_all(root_);
    }
    short folder(const char *rel) { return path_fromnativefolder((root_ / rel).c_str()); }
    void disk(const char *name, const std::string &bytes, uint64_t date) {
        std::ofstream(root_ / "disk" / name, std::ios::binary) << bytes;
        // The date is set after the bytes are written, since writing stamps the file anew; it uses
        // the same units as kOld and kNewer.
        path_setfilemoddate(name, folder("disk"), date);
    }
    void write_collective() {
        t_xpcoll *w = nullptr;
        // The collective is written as "dev.kvf" in the store folder (begin, one addhandle per
        // entry, end, free the writer) and then opened again for reading as coll.
        ASSERT_EQ(xpcoll_beginwrite("dev.kvf", folder("store"), &w), 0);
        const struct {
            const char *name, *bytes;
        } entries[] = {{"x.txt", "device"}, {"same.txt", "same"}, {"eq.txt", "same date"}, {"later.txt", "late"}};
        for (const auto &e : entries) {
            // Lengths come from strlen and exclude the terminator, so "device" is stored as 6
            // bytes, which the " - 6 bytes" check relies on.
            t_handle h = sysmem_newhandle(std::strlen(e.bytes));
            std::memcpy(*h, e.bytes, std::strlen(e.bytes));
            // With all entries at kOld, x.txt differs in both date and size (6 vs 15 bytes) and
            // eq.txt in size only (9 vs 17 bytes). same.txt and later.txt match until later.txt is
            // rewritten.
            xpcoll_addhandle(w, h, e.name, kTEXT, 0, 0, 0, kOld);
            sysmem_freehandle(h);
        }
        ASSERT_EQ(xpcoll_endwrite(w), 0);
        xpcoll_free(w);
        coll = reinterpret_cast<t_object *>(
            xpcoll_open("dev.kvf", folder("store"), KIVO_FOURCC('k', 'v', '@', 'c'), 0, 0, nullptr));
        ASSERT_NE(coll, nullptr);
    }

    // open() fetches editor, window, viewer and view afresh on each call and returns false if any
    // link is missing, so callers ASSERT_TRUE before using dv or table. The reopen test relies on
    // this refetching after the window is freed.
    bool open() {
        object_method(owner, S("resolveconflicts"));
        editor = resolveconflicts_geteditor(owner);
        window = resolveconflicts_getwindow(editor);
        viewer = resolveconflicts_getviewer(editor);
        view = window ? jpatcher_get_firstview(window) : nullptr;
        if (!view || !viewer) return false;
        settle(view);
        dv = reinterpret_cast<t_jdataview *>(object_attr_getobj(viewer, S("dv")));
        juce::Component *c = nullptr;
        // dynamic_cast yields null for any other component type, and then open() returns false.
        object_method(view, S("getcontainedcomponent"), viewer, &c);
        table = dynamic_cast<DataViewComponent *>(c);
        return dv && table;
    }
    // Row ids are 1-based row numbers cast to pointers; red_in_action converts them to the list
    // box's 0-based index with n - 1.
    void *row(long n) { return reinterpret_cast<void *>(static_cast<intptr_t>(n)); }
    std::string text(const char *col, long n) {
        // The buffer starts as "unset", so a cell that is never written reads differently from an
        // empty one.
        char buf[512] = "unset";
        jdataview_getcelltext(dv, S(col), row(n), buf, sizeof buf);
        return buf;
    }
    std::vector<std::string> menu(long n, long *current) {
        t_atom items[16];
        // count goes in as the capacity of items and comes back as the number of menu items, each
        // of which is read as a symbol.
        long count = 16;
        char *enabled = nullptr;
        jdataview_getcellmenu(dv, S("action"), row(n), &count, items, &enabled, current);
        std::vector<std::string> out;
        for (long i = 0; i < count; ++i) out.push_back(atom_getsym(items + i)->name);
        // The enabled array is optional; when it is returned, every item must be enabled, and it
        // is freed here.
        if (enabled) {
            for (long i = 0; i < count; ++i) EXPECT_EQ(enabled[i], 1) << i;
            sysmem_freeptr(enabled);
        }
        return out;
    }
    // The value is the menu item's index: 0 for No Action, 1 for the device version, 2 for the
    // disk version. The pump lets the change take effect before checks.
    void choose(long n, long item) {
        t_atom a;
        atom_setlong(&a, item);
        jdataview_setcellvalue(dv, S("action"), row(n), 1, &a);
        pump(20);
    }
    t_xpcentry *entry(const char *name) { return xpcoll_getnamedentry(reinterpret_cast<t_xpcoll *>(coll), name); }
    long command(const char *name) {
        t_atom rv;
        // rv is preset to 0, so a command that writes no result reads as 0.
        atom_setlong(&rv, 0);
        object_method_typed(editor, S(name), 0, nullptr, &rv);
        return static_cast<long>(atom_getlong(&rv));
    }
    t_rect view_rect() {
        t_rect r{};
        object_attr_get_rect(view, S("rect"), &r);
        return r;
    }
    // Clearly red pixels in the action cell of a row, as drawn.
    int red_in_action(long n) {
        const juce::Image shot = table->createComponentSnapshot(table->getLocalBounds(), true, 1.0f);
        const juce::Rectangle<int> band =
            table->listBox->getRowPosition(static_cast<int>(n - 1), true).getIntersection(shot.getBounds());
        // The action column: after "name" (200) and "device" (160), 140 wide.
        int red = 0;
        // Columns 360 to 500 are the action cell only while "name" and "device" keep their default
        // widths. A pixel counts as red when red > 150 and green and blue are both < 90.
        for (int y = band.getY(); y < band.getBottom(); ++y)
            for (int x = 360; x < 500 && x < shot.getWidth(); ++x) {
                const juce::Colour c = shot.getPixelAt(x, y);
                if (c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90) ++red;
            }
        return red;
    }

    fs::path root_;
    short disk_ = 0;
    t_object *coll = nullptr, *owner = nullptr;
    t_object *editor = nullptr, *window = nullptr, *viewer = nullptr, *view = nullptr;
    t_jdataview *dv = nullptr;
    DataViewComponent *table = nullptr;
};

TEST_F(ConflictsWindowTest, ListsTheConflictsInItsLockedWindowWithFourColumns) {
    ASSERT_TRUE(open());
    t_symbol *name = object_attr_getsym(owner, S("name"));
    // A patcher not yet saved has no name: its window says whose it is anyway.
    const std::string whose = name && name->name[0] ? name->name : "Untitled";
    EXPECT_EQ(std::string(object_attr_getsym(window, S("title"))->name), whose + " Conflicts");
    EXPECT_EQ(object_attr_getsym(window, S("toolbarid")), S("resolveconflictswindow"));
    EXPECT_EQ(object_attr_getlong(window, S("locked")), 1);
    EXPECT_EQ(object_attr_getobj(view, S("owner")), editor) << "the toolbar's commands go to the editor";
    const t_rect r = view_rect();
    EXPECT_EQ(r.x, 200);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 660);
    EXPECT_EQ(r.height, 380);

    struct Col {
        const char *name, *label;
        long narrowest, widest;
    } cols[] = {{"name", "Name", 35, 450},
                {"device", "Device Version", 35, 250},
                {"action", "Action", 35, 250},
                {"disk", "Disk Version", 35, 250}};
    ASSERT_EQ(jdataview_getnumcolumns(dv), 4);
    for (long i = 0; i < 4; ++i) {
        t_jcolumn *c = jdataview_getnthcolumn(dv, i);
        EXPECT_EQ(jcolumn_getname(c), S(cols[i].name)) << i;
        EXPECT_EQ(jcolumn_getlabel(c), S(cols[i].label)) << i;
        EXPECT_EQ(jcolumn_getminwidth(c), cols[i].narrowest) << i;
        EXPECT_EQ(jcolumn_getmaxwidth(c), cols[i].widest) << i;
        EXPECT_NE(jcolumn_gethideable(c), 0) << i;
    }
    // The name column's default width of 200 is also the offset that red_in_action assumes.
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnthcolumn(dv, 0)), 200);

    // x.txt and eq.txt differ; same.txt and later.txt do not.
    ASSERT_EQ(jdataview_getnumrows(dv), 2);
    EXPECT_EQ(text("name", 1), "x.txt");
    EXPECT_EQ(text("name", 2), "eq.txt");
    EXPECT_NE(text("device", 1).find(" - 6 bytes"), std::string::npos) << text("device", 1);
    EXPECT_NE(text("disk", 1).find(" - 15 bytes"), std::string::npos) << text("disk", 1);
    // "2018" appears because the device side carries kOld.
    EXPECT_NE(text("device", 1).find("2018"), std::string::npos) << text("device", 1);
    // Row 1 starts with the device version chosen, and the menu's current index of 1 agrees.
    EXPECT_EQ(text("action", 1), "\xE2\x86\x90 Use Device Version");
    long current = -1;
    EXPECT_EQ(menu(1, &current), (std::vector<std::string>{"No Action", "\xE2\x86\x90 Use (Older) Device Version",
                                                            "Use (Newer) Disk Version \xE2\x86\x92"}));
    EXPECT_EQ(current, 1);
    // The same date on both sides: neither is newer.
    EXPECT_EQ(menu(2, &current), (std::vector<std::string>{"No Action", "\xE2\x86\x90 Use (Older) Device Version",
                                                            "Use (Older) Disk Version \xE2\x86\x92"}));

    kivo::test::PostCapture posts;
    // PostCapture gathers what listconflicts posts. Each line must quote the device and disk cells
    // exactly as the table shows them.
    EXPECT_EQ(command("listconflicts"), 0);
    std::string all;
    for (const auto &e : posts.take()) all += e.text + "\n";
    EXPECT_NE(all.find("conflict 1: x.txt: device (" + text("device", 1) + "), disk (" + text("disk", 1) + ")"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("conflict 2: eq.txt: device ("), std::string::npos) << all;
}

TEST_F(ConflictsWindowTest, TheActionMenuChoosesTheWinnerAndNoActionIsRedAndBlocksUnfreezing) {
    ASSERT_TRUE(open());
    // Before any change row 1 already has a winner, so nothing is drawn red.
    EXPECT_EQ(red_in_action(1), 0);
    choose(1, 2);
    EXPECT_EQ(xpcentry_mergeaction(entry("x.txt")), XPCENTRY_MERGE_DISK);
    // The cell label omits the "(Newer)" that the menu item carries.
    EXPECT_EQ(text("action", 1), "Use Disk Version \xE2\x86\x92");
    choose(1, 1);
    EXPECT_EQ(xpcentry_mergeaction(entry("x.txt")), XPCENTRY_MERGE_COLLECTIVE);

    // Item 0 leaves the conflict unresolved: merge action NONE, the text "Choose...", a red colour
    // and text style 1.
    choose(1, 0);
    EXPECT_EQ(xpcentry_mergeaction(entry("x.txt")), XPCENTRY_MERGE_NONE);
    EXPECT_EQ(text("action", 1), "Choose...");
    t_jrgba c{};
    jdataview_getcelltextcolor(dv, S("action"), row(1), &c);
    EXPECT_EQ(c.red, 1);
    EXPECT_EQ(c.green, 0);
    long style = 0;
    jdataview_getcelltextstyle(dv, S("action"), row(1), &style);
    EXPECT_EQ(style, 1);
    // The pump lets the table repaint before the snapshot; row 2 was never changed and stays free
    // of red.
    pump(50);
    EXPECT_GT(red_in_action(1), 5) << "the unchosen action is drawn red";
    EXPECT_EQ(red_in_action(2), 0);

    kivo::test::PostCapture posts;
    // While any entry is at NONE, unfreezing returns -1 and the owner keeps its collective.
    EXPECT_EQ(xpcoll_unfreezedevice(reinterpret_cast<t_xpcoll *>(coll), owner, nullptr), -1);
    EXPECT_EQ(object_attr_getobj(owner, S("collective")), coll) << "a refused unfreeze changes nothing";
}

TEST_F(ConflictsWindowTest, RefreshAddsARowForANewConflictAndTheWindowReopensWhereItWasLeft) {
    ASSERT_TRUE(open());
    EXPECT_EQ(jdataview_getnumrows(dv), 2);
    // With no row selected, "updatecommand" answers null for "revealinfinder".
    EXPECT_EQ(object_method(editor, S("updatecommand"), S("revealinfinder"), nullptr), nullptr)
        << "nothing selected: nothing to reveal";
    // later.txt now differs in both bytes and date, so refreshconflicts appends it as row 3.
    disk("later.txt", "changed later", kNewer);
    EXPECT_EQ(command("refreshconflicts"), 0);
    ASSERT_EQ(jdataview_getnumrows(dv), 3);
    EXPECT_EQ(text("name", 3), "later.txt");

    // Moved, closed, and opened again: where it was.
    t_rect moved{300, 150, 700, 420};
    // The rect is set and pumped before the window is freed, so the reopened window can come back
    // at 300, 150, 700, 420.
    object_attr_set_rect(view, S("rect"), &moved);
    pump(50);
    object_free(window);
    pump(20);
    EXPECT_EQ(resolveconflicts_geteditor(owner), nullptr) << "the editor goes with its window";
    // A new editor is made, and it again finds three rows because later.txt still differs on disk.
    ASSERT_TRUE(open());
    const t_rect r = view_rect();
    EXPECT_EQ(r.x, 300);
    EXPECT_EQ(r.y, 150);
    EXPECT_EQ(r.width, 700);
    EXPECT_EQ(r.height, 420);
    EXPECT_EQ(jdataview_getnumrows(dv), 3);
    // A second "resolveconflicts" brings the same window forward.
    t_object *before = editor;
    ASSERT_TRUE(open());
    EXPECT_EQ(editor, before);
}

// A frozen device's patcher, once built, is unfrozen from the low-priority
// queue into its project's folder, and lets go of its collective.
TEST_F(ConflictsWindowTest, AFrozenDeviceUnfreezesIntoItsProjectFolderOnceLoaded) {
    fs::create_directories(root_ / "Dev");
    t_project *project = project_create(S("Dev"), folder("Dev"), PROJECT_FLAG_SUPPRESSOPEN);
    ASSERT_NE(project, nullptr);
    jpatcher_setproject(owner, &project->ob);
    // The collective is detached first so the check after xpcoll_device_loaded shows that call
    // attaching it again.
    object_method(owner, S("setcoll"), nullptr);
    kivo::test::PostCapture posts;
    xpcoll_device_loaded(reinterpret_cast<t_xpcoll *>(coll), owner);
    EXPECT_EQ(object_attr_getobj(owner, S("collective")), coll);
    EXPECT_FALSE(fs::exists(root_ / "Dev" / "x.txt")) << "not before the queue runs";
    // The unfreeze runs later from the queue; its end shows as the patcher's collective becoming
    // null.
    EXPECT_TRUE(pump_until([&] { return object_attr_getobj(owner, S("collective")) == nullptr; }));
    std::string all;
    for (const auto &e : posts.take()) all += e.text + "\n";
    EXPECT_NE(all.find("unfreeze complete"), std::string::npos) << all;
    // x.txt differs from the disk's, which lies outside the device's folder:
    // the device's copy is written into it, the disk's backed up there.
    std::ifstream written(root_ / "Dev" / "x.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "device");
    EXPECT_TRUE(fs::exists(root_ / "Dev" / "discarded"));
    EXPECT_TRUE(fs::exists(root_ / "disk" / "x.txt"));
    // The project is detached from the patcher before it is freed.
    jpatcher_setproject(owner, nullptr);
    object_free(project);
}

} // namespace
} // namespace conflicts_window_test
