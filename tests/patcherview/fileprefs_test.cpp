// The File Preferences window as a user meets it: opened for the
// application's search-path slots, a slot added and pointed at a folder
// with the "choose" button (which puts the folder on the search path),
// subfolders switched off, slots removed, the path list and the file
// manager, and the same window over an owner's slots.
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/pathslots.h"
#include "files/search_internal.h"
#include "kivo/jdataview.h"
#include "kivo/sysdialog.h"
#include "objects/filepreferences_internal.h"
#include "patcherview/dataviewcomponent.h"
#include "pv_fixture.h"
#include "ui/jdataview_client.h"
#include "windows/celleditors.h"

namespace fileprefs_test {
namespace {

using kivo::test::S;

std::string g_chosen; // what the folder dialog answers; empty: cancel

long folder_dialog(t_sysdialog_query *q) {
    q->button = g_chosen.empty() ? 0 : 1;
    std::snprintf(q->answer, sizeof q->answer, "%s", g_chosen.c_str());
    return 1;
}

// A folder of the test's own, with a file in it and one in a subfolder.
struct Folder {
    std::string root;
    Folder() {
        char tmpl[] = "/tmp/kivo-fileprefs-XXXXXX";
        root = mkdtemp(tmpl) ? tmpl : "";
        ::mkdir((root + "/sub").c_str(), 0700);
        std::ofstream(root + "/fptop.txt") << "top\n";
        std::ofstream(root + "/sub/fpdeep.txt") << "deep\n";
    }
    ~Folder() { std::system(("rm -rf '" + root + "'").c_str()); }
};

// The text windows open now.
std::vector<t_object *> jeds() {
    std::vector<t_object *> out;
    long n = 0;
    t_symbol **names = nullptr;
    object_register_getnames(gensym("nobox"), &n, &names);
    for (long i = 0; i < n; ++i)
        if (auto *o = static_cast<t_object *>(object_findregistered(gensym("nobox"), names[i])))
            if (object_classname(o) == gensym("jed")) out.push_back(o);
    if (names) sysmem_freeptr(names);
    return out;
}

bool found(const char *name) {
    char n[KIVO_PATH_MAX];
    std::snprintf(n, sizeof n, "%s", name);
    short path = 0;
    t_fourcc type = 0;
    return locatefile_extended(n, &path, &type, nullptr, 0) == 0;
}

class FilePrefsTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        filepreferences_initclass();
        DataViewComponent::setCellEditorMaker(celleditor_make);
        sysdialog_settesthook(folder_dialog);
        pathslot_release();
        // Four slots, as a fresh installation has them.
        for (long i = 1; i <= 4; ++i) {
            char label[32];
            std::snprintf(label, sizeof label, "builtin_%ld", i);
            path_setprefstring(1, i, S("<none>"), 0, S(label), 0);
        }
    }
    void TearDown() override {
        if (t_object *app = filepreferences_getapp()) object_free(app);
        for (t_object *o : owned) object_free(o);
        owned.clear();
        pump(20);
        sysdialog_settesthook(nullptr);
        g_chosen.clear();
        pathslot_release();
        PatcherViewTest::TearDown();
    }

    // Opens the window of x (the application's when null) and finds its
    // table.
    bool open(t_object *x = nullptr) {
        if (x) filepreferences_doshow(x);
        else filepreferences_showapp();
        fp = x ? x : filepreferences_getapp();
        window = filepreferences_getwindow(fp);
        if (!window) return false;
        view = jpatcher_get_firstview(window);
        viewer = filepreferences_getviewer(fp);
        if (!view || !viewer) return false;
        settle(view);
        dv = reinterpret_cast<t_jdataview *>(object_attr_getobj(viewer, S("dv")));
        juce::Component *c = nullptr;
        object_method(view, S("getcontainedcomponent"), viewer, &c);
        table = dynamic_cast<DataViewComponent *>(c);
        return dv && table;
    }
    long rows() { return jdataview_getnumrows(dv); }
    std::string text(const char *col, long slot) {
        char buf[256] = "unset";
        jdataview_getcelltext(dv, S(col), reinterpret_cast<void *>(slot), buf, sizeof buf);
        return buf;
    }
    long value(const char *col, long slot) {
        t_atom a[2];
        long n = 2;
        jdataview_getcellvalue(dv, S(col), reinterpret_cast<void *>(slot), &n, a);
        return n > 0 ? static_cast<long>(atom_getlong(a)) : -99;
    }
    std::pair<long, long> component(const char *col, long slot) {
        long kind = -1, flags = -1;
        t_symbol *opts = nullptr;
        jdataview_getcellcomponent(dv, S(col), reinterpret_cast<void *>(slot), &kind, &flags, &opts);
        return {kind, flags};
    }
    // A toolbar command sent to the window's owner, as the toolbar does.
    long command(const char *name) {
        t_atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(fp, S(name), 0, nullptr, &rv);
        return static_cast<long>(atom_getlong(&rv));
    }
    long enabled(const char *name) {
        long flag = 0;
        const long on = reinterpret_cast<t_ptr_int>(object_method(fp, S("updatecommand"), S(name), &flag));
        return flag ? on : -1;
    }
    void select(long slot) {
        jdataview_selectnone(dv);
        jdataview_selectcell(dv, S("slot"), reinterpret_cast<void *>(slot));
        pump(5);
    }
    template <typename T>
    T *editor(const char *col, long slot) {
        if (!table || !table->listBox) return nullptr;
        return dynamic_cast<T *>(table->listBox->getSectionCellComponent(
            jdataview_getnthsection(dv, 0), jcolumn_getid(jdataview_getnamedcolumn(dv, S(col))),
            static_cast<int>(slot - 1)));
    }
    t_rect view_rect() {
        t_rect r{};
        object_attr_get_rect(view, S("rect"), &r);
        return r;
    }
    // How many pixels of the table's band for a slot differ clearly from
    // the band's own background: the row's text and boxes, as drawn.
    int inked(long slot) {
        const juce::Image shot = table->createComponentSnapshot(table->getLocalBounds(), true, 1.0f);
        const juce::Rectangle<int> band =
            table->listBox->getRowPosition(static_cast<int>(slot - 1), true).getIntersection(shot.getBounds());
        if (band.isEmpty()) return 0;
        const juce::Colour bg = shot.getPixelAt(band.getRight() - 2, band.getCentreY());
        int n = 0;
        for (int y = band.getY(); y < band.getBottom(); ++y)
            for (int x = band.getX(); x < band.getRight(); ++x)
                if (std::abs(shot.getPixelAt(x, y).getPerceivedBrightness() - bg.getPerceivedBrightness()) > 0.3f)
                    ++n;
        return n;
    }

    t_object *fp = nullptr, *window = nullptr, *view = nullptr, *viewer = nullptr;
    t_jdataview *dv = nullptr;
    DataViewComponent *table = nullptr;
    std::vector<t_object *> owned;
};

TEST_F(FilePrefsTest, OpensAtItsPlaceWithFourColumnsAndItsSlotsReadOnlyBelowFive) {
    ASSERT_TRUE(open());
    EXPECT_STREQ(object_attr_getsym(window, S("title"))->name, "File Preferences");
    EXPECT_EQ(object_attr_getsym(window, S("toolbarid")), S("filepreferenceswindow"));
    EXPECT_EQ(object_attr_getlong(window, S("locked")), 1);
    EXPECT_EQ(object_attr_getobj(view, S("owner")), fp) << "the toolbar's commands go to the controller";
    const t_rect r = view_rect();
    EXPECT_EQ(r.x, 200);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 585);
    EXPECT_EQ(r.height, 380);

    struct Col {
        const char *name, *label;
        long width, narrowest, widest;
        bool hideable, numeric;
    } cols[] = {{"slot", "#", 35, 20, 100, false, true},
                {"name", "Name", 120, 35, 250, true, false},
                {"path", "Path", 350, 35, 1000, false, false},
                {"recursive", "Subfolders", 60, 20, 100, false, true}};
    ASSERT_EQ(jdataview_getnumcolumns(dv), 4);
    for (long i = 0; i < 4; ++i) {
        t_jcolumn *c = jdataview_getnthcolumn(dv, i);
        EXPECT_EQ(jcolumn_getname(c), S(cols[i].name)) << i;
        EXPECT_EQ(jcolumn_getlabel(c), S(cols[i].label)) << i;
        EXPECT_EQ(jcolumn_getminwidth(c), cols[i].narrowest) << i;
        EXPECT_EQ(jcolumn_getmaxwidth(c), cols[i].widest) << i;
        EXPECT_EQ(jcolumn_gethideable(c) != 0, cols[i].hideable) << i;
        EXPECT_EQ(jcolumn_getnumeric(c) != 0, cols[i].numeric) << i;
    }
    EXPECT_EQ(jcolumn_getwidth(jdataview_getnthcolumn(dv, 0)), 35);

    ASSERT_EQ(rows(), 4);
    EXPECT_EQ(text("slot", 2), "2");
    EXPECT_EQ(text("name", 2), "builtin_2");
    EXPECT_EQ(text("path", 2), "<none>");
    EXPECT_EQ(value("recursive", 2), 0);
    EXPECT_EQ(value("slot", 3), 3);
    EXPECT_EQ(value("name", 3), -99) << "only the number and the check box have values";
    for (long slot = 1; slot <= 4; ++slot) {
        EXPECT_EQ(component("name", slot).first, 0) << slot;
        EXPECT_EQ(component("path", slot).first, 0) << slot;
        EXPECT_EQ(component("recursive", slot).first, 1) << slot;
    }
    // A read-only slot keeps its label whatever is typed into it.
    t_atom a;
    atom_setsym(&a, S("renamed"));
    jdataview_setcellvalue(dv, S("name"), reinterpret_cast<void *>(2), 1, &a);
    EXPECT_EQ(text("name", 2), "builtin_2");

    // Nothing selected: only adding and listing are on.
    EXPECT_EQ(enabled("addpath"), 1);
    EXPECT_EQ(enabled("listpaths"), 1);
    EXPECT_EQ(enabled("removepath"), 0);
    EXPECT_EQ(enabled("revealinfinder"), 0);
    EXPECT_EQ(enabled("cut"), -1) << "a command not ours is not claimed";
    EXPECT_EQ(command("revealinfinder"), -1);
    select(3);
    EXPECT_EQ(enabled("removepath"), 0) << "slots 1 to 4 cannot be removed";
    EXPECT_EQ(enabled("revealinfinder"), 1);
    EXPECT_EQ(command("removepath"), -1);
    EXPECT_EQ(rows(), 4);
    EXPECT_EQ(text("name", 3), "builtin_3");
}

TEST_F(FilePrefsTest, AddPathMakesRowFiveThatTheChooseButtonPointsAtAFolderOnTheSearchPath) {
    Folder folder;
    ASSERT_TRUE(open());
    ASSERT_EQ(rows(), 4);
    const int before = inked(5);
    EXPECT_EQ(command("addpath"), 0);
    pump(20);
    ASSERT_EQ(rows(), 5);
    EXPECT_EQ(text("slot", 5), "5");
    EXPECT_EQ(text("name", 5), "userpath_5");
    EXPECT_EQ(text("path", 5), "<none>");
    EXPECT_EQ(value("recursive", 5), 1) << "Subfolders is ticked";
    EXPECT_EQ(component("name", 5), std::make_pair(2L, 1L));
    EXPECT_EQ(component("path", 5), std::make_pair(2L, 25L));
    long count = 0;
    t_fourcc *types = nullptr;
    char allocated = 0;
    jdataview_getcellfiletypes(dv, S("path"), reinterpret_cast<void *>(5), &count, &types, &allocated);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(types[0], KIVO_FOURCC('f', 'o', 'l', 'd'));
    if (allocated) sysmem_freeptr(types);
    // The new row is drawn: its number, label, "<none>" and ticked box.
    EXPECT_GT(inked(5), before + 40);
    auto *tick = editor<CheckBoxCustomComponent>("recursive", 5);
    ASSERT_NE(tick, nullptr);

    // The user clicks "choose" and picks the folder: the row shows it and
    // a file in it, and one in its subfolder, are found by name.
    EXPECT_FALSE(found("fptop.txt"));
    auto *path = editor<LabelCustomComponent>("path", 5);
    ASSERT_NE(path, nullptr);
    ASSERT_NE(path->button, nullptr);
    EXPECT_EQ(path->button->getButtonText(), "choose");
    g_chosen = folder.root;
    path->buttonClicked(path->button.get());
    pump(20);
    // Shown in the system's own style of path names.
    char conformed[KIVO_PATH_MAX] = "", file[KIVO_FILENAME_MAX];
    short id = 0;
    ASSERT_EQ(path_frompathname(folder.root.c_str(), &id, file), 0);
    ASSERT_EQ(path_topathname(id, "", conformed), 0);
    EXPECT_EQ(text("path", 5), conformed);
    EXPECT_TRUE(found("fptop.txt"));
    EXPECT_TRUE(found("fpdeep.txt"));
    // A cancelled chooser changes nothing, nor does a path too long for
    // the system typed in (an error says so).
    g_chosen.clear();
    path->buttonClicked(path->button.get());
    EXPECT_EQ(text("path", 5), conformed);
    t_atom longpath;
    atom_setsym(&longpath, S(("/" + std::string(5000, 'x')).c_str()));
    jdataview_setcellvalue(dv, S("path"), reinterpret_cast<void *>(5), 1, &longpath);
    EXPECT_EQ(text("path", 5), conformed);
    EXPECT_TRUE(found("fptop.txt"));

    // Unticking "Subfolders" leaves the folder searched, not its subfolders.
    tick = editor<CheckBoxCustomComponent>("recursive", 5);
    ASSERT_NE(tick, nullptr);
    tick->returnKeyPressed(); // a click on the box, as Return gives it
    pump(20);
    long flags = -1;
    pathslot_getflags(nullptr, 5, &flags);
    EXPECT_EQ(flags & 1, 0);
    EXPECT_EQ(value("recursive", 5), 0);
    EXPECT_TRUE(found("fptop.txt"));
    EXPECT_FALSE(found("fpdeep.txt"));

    // A new name typed in; an emptied name goes back to "<none>".
    t_atom a;
    atom_setsym(&a, S("samples"));
    jdataview_setcellvalue(dv, S("name"), reinterpret_cast<void *>(5), 1, &a);
    EXPECT_EQ(text("name", 5), "samples");
    atom_setsym(&a, S(""));
    jdataview_setcellvalue(dv, S("name"), reinterpret_cast<void *>(5), 1, &a);
    EXPECT_EQ(text("name", 5), "<none>");

    // Removing the last slot takes its row and its folder off the path.
    select(5);
    EXPECT_EQ(enabled("removepath"), 1);
    EXPECT_EQ(command("removepath"), 0);
    pump(20);
    EXPECT_EQ(rows(), 4);
    EXPECT_FALSE(found("fptop.txt"));
    t_symbol *s = nullptr;
    pathslot_getname(nullptr, 5, &s);
    EXPECT_EQ(s, S("<none>"));
}

TEST_F(FilePrefsTest, RemovingAMiddleSlotClearsItsFolderAndKeepsItsRowAndLabel) {
    Folder folder;
    path_setprefstring(1, 5, S("<none>"), 1, S("userpath_5"), 0);
    path_setprefstring(1, 6, S("<none>"), 1, S("userpath_6"), 0);
    ASSERT_TRUE(open());
    ASSERT_EQ(rows(), 6);
    ASSERT_EQ(pathslot_setpath(nullptr, 5, S(folder.root.c_str())), 0);
    EXPECT_TRUE(found("fptop.txt"));
    select(5);
    EXPECT_EQ(command("removepath"), 0);
    pump(20);
    EXPECT_EQ(rows(), 6);
    EXPECT_EQ(text("path", 5), "<none>");
    EXPECT_EQ(text("name", 5), "userpath_5");
    EXPECT_EQ(value("recursive", 5), 1);
    EXPECT_FALSE(found("fptop.txt"));

    // A slot stored elsewhere (a "setsearchpath", say) shows up in the
    // open window without a command of its own.
    path_setprefstring(1, 8, S("<none>"), 0, S("later"), 0);
    pump(5);
    EXPECT_EQ(rows(), 8);
    EXPECT_EQ(text("name", 8), "later");
}

TEST_F(FilePrefsTest, PathListAndFileManagerShowTheSlotsFolders) {
    Folder folder;
    // A stand-in for the desktop's opener, which writes what it was given.
    const std::string bin = folder.root + "/bin", log = folder.root + "/opened.txt";
    ::mkdir(bin.c_str(), 0700);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
    ::chmod((bin + "/xdg-open").c_str(), 0700);
    const std::string oldpath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + oldpath).c_str(), 1);
    // No file manager on a session bus: the opener shows the folder.
    const std::string oldbus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    path_setprefstring(1, 5, S("<none>"), 0, S("userpath_5"), 0);
    ASSERT_TRUE(open());
    ASSERT_EQ(pathslot_setpath(nullptr, 5, S((folder.root + "/sub").c_str())), 0);

    // The list of search paths opens in a text window of its own.
    EXPECT_EQ(command("listpaths"), 0);
    pump(20);
    std::vector<t_object *> eds = jeds();
    ASSERT_EQ(eds.size(), 1u);
    EXPECT_STREQ(object_attr_getsym(eds[0], S("title"))->name, "Path List");
    char *shown = nullptr;
    long size = 0;
    object_method(eds[0], S("gettext"), &size, &shown);
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(std::string(shown).find(folder.root + "/sub"), std::string::npos) << shown;
    sysmem_freeptr(shown);
    for (t_object *e : eds) object_free(e);

    // Revealing a slot without a folder opens nothing; one with a folder
    // opens the folder that holds it (the item itself is never opened).
    select(4);
    EXPECT_EQ(command("revealinfinder"), 0);
    select(5);
    EXPECT_EQ(command("revealinfinder"), 0);
    const bool opened = pump_until([&] {
        std::ifstream in(log);
        std::string line;
        return static_cast<bool>(std::getline(in, line));
    });
    setenv("PATH", oldpath.c_str(), 1);
    if (!oldbus.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", oldbus.c_str(), 1);
    ASSERT_TRUE(opened);
    std::ifstream in(log);
    std::string line, all;
    while (std::getline(in, line)) all += line + "\n";
    EXPECT_EQ(all, folder.root + "\n");
}

// An owner of slots as a project is: every slot operation is its own.
struct t_slotowner {
    t_object ob;
};
std::vector<std::pair<std::string, long>> g_slots; // label, flags; path in g_paths
std::vector<std::string> g_paths;
std::vector<std::string> g_calls;

long so_size(t_slotowner *) { return static_cast<long>(g_slots.size()); }
bool so_in(long slot) { return slot >= 1 && slot <= static_cast<long>(g_slots.size()); }
long so_getname(t_slotowner *, long slot, t_symbol **s) {
    if (!so_in(slot)) return -1;
    *s = gensym(g_slots[slot - 1].first.c_str());
    return 0;
}
long so_getpath(t_slotowner *, long slot, t_symbol **s) {
    if (!so_in(slot)) return -1;
    *s = gensym(g_paths[slot - 1].c_str());
    return 0;
}
long so_getflags(t_slotowner *, long slot, long *f) {
    if (!so_in(slot)) return -1;
    *f = g_slots[slot - 1].second;
    return 0;
}
long so_setpath(t_slotowner *, long slot, t_symbol *s) {
    g_calls.push_back("setpath " + std::to_string(slot) + " " + s->name);
    if (so_in(slot)) g_paths[slot - 1] = s->name;
    return 0;
}
long so_setflags(t_slotowner *, long slot, long f) {
    g_calls.push_back("setflags " + std::to_string(slot) + " " + std::to_string(f));
    if (so_in(slot)) g_slots[slot - 1].second = f;
    return 0;
}
long so_isreadonly(t_slotowner *, long slot) { return slot == 1; }
long so_addslot(t_slotowner *, long slot, t_symbol *path, long flags, t_symbol *label, long) {
    g_calls.push_back("addslot " + std::to_string(slot) + " " + std::to_string(flags) + (path ? " path" : "") +
                      (label ? " label" : ""));
    g_slots.push_back({"proj_" + std::to_string(slot), flags});
    g_paths.push_back("<none>");
    return 0;
}
long so_removeslot(t_slotowner *, long slot) {
    g_calls.push_back("removeslot " + std::to_string(slot));
    if (so_in(slot)) {
        g_slots.erase(g_slots.begin() + (slot - 1));
        g_paths.erase(g_paths.begin() + (slot - 1));
    }
    return 0;
}

template <typename F> method as_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

t_object *new_slotowner() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_fp_slotowner", nullptr, nullptr, sizeof(t_slotowner), nullptr, 0);
        const std::pair<const char *, method> ms[] = {
            {"pathslot_getprefsize", as_method(so_size)},
            {"pathslot_getname", as_method(so_getname)},
            {"pathslot_getpath", as_method(so_getpath)},
            {"pathslot_getflags", as_method(so_getflags)},
            {"pathslot_setpath", as_method(so_setpath)},
            {"pathslot_setflags", as_method(so_setflags)},
            {"pathslot_isreadonly", as_method(so_isreadonly)},
            {"pathslot_addslot", as_method(so_addslot)},
            {"pathslot_removeslot", as_method(so_removeslot)},
        };
        for (const auto &m : ms) class_addmethod(k, m.second, m.first, AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return static_cast<t_object *>(object_alloc(c));
}

struct t_closelistener {
    t_object ob;
    long wcloses;
};
t_kivo_err cl_notify(t_closelistener *x, t_symbol *, t_symbol *msg, void *, void *) {
    if (msg == S("wclose")) ++x->wcloses;
    return KIVO_ERR_NONE;
}

TEST_F(FilePrefsTest, AnOwnersSlotsAreEditedThroughItAndAClosedWindowReopensWhereItBegan) {
    g_slots = {{"project", 0}, {"media", 1}};
    g_paths = {"/proj", "/proj/media"};
    g_calls.clear();
    t_object *owner = new_slotowner();
    owned.push_back(owner);
    auto *x = static_cast<t_object *>(object_new(S("nobox"), S("filepreferences"), owner));
    ASSERT_NE(x, nullptr);
    owned.insert(owned.begin(), x); // freed before its owner
    // A long title with spaces is kept whole.
    const std::string title = "Project Search Paths of " + std::string(300, 'p');
    object_attr_setsym(x, S("title"), S(title.c_str()));
    ASSERT_TRUE(open(x));
    EXPECT_EQ(std::string(object_attr_getsym(window, S("title"))->name), title);
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(text("name", 2), "media");
    EXPECT_EQ(text("path", 1), "/proj");
    EXPECT_EQ(component("path", 1).first, 0) << "the owner says slot 1 is read-only";
    EXPECT_EQ(component("path", 2).first, 2);

    // Edits go to the owner, and the rows follow what it then answers.
    t_atom a;
    atom_setsym(&a, S("/elsewhere"));
    jdataview_setcellvalue(dv, S("path"), reinterpret_cast<void *>(2), 1, &a);
    atom_setlong(&a, 0);
    jdataview_setcellvalue(dv, S("recursive"), reinterpret_cast<void *>(2), 1, &a);
    atom_setsym(&a, S("/nope"));
    jdataview_setcellvalue(dv, S("path"), reinterpret_cast<void *>(1), 1, &a);
    EXPECT_EQ(text("path", 2), "/elsewhere");
    EXPECT_EQ(value("recursive", 2), 0);
    EXPECT_EQ(command("addpath"), 0);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(text("name", 3), "proj_3");
    select(2);
    EXPECT_EQ(command("removepath"), 0);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(text("name", 2), "proj_3");
    EXPECT_EQ(g_calls, (std::vector<std::string>{"setpath 2 /elsewhere", "setflags 2 0", "addslot 3 1",
                                                 "removeslot 2"}));

    // The user closes the window: the object's clients hear "wclose", and
    // the next show builds a new window at the first place.
    auto *listener = static_cast<t_closelistener *>(object_alloc([] {
        static t_class *c = [] {
            t_class *k = class_new("kvt_fp_listener", nullptr, nullptr, sizeof(t_closelistener), nullptr, 0);
            class_addmethod(k, as_method(cl_notify), "notify", AT_CANT, 0);
            class_register(S("nobox"), k);
            return k;
        }();
        return c;
    }()));
    listener->wcloses = 0;
    object_attach_byptr_register(listener, x, S("nobox"));
    t_rect moved{420, 180, 500, 300};
    object_attr_set_rect(view, S("rect"), &moved);
    pump(20);
    object_method(view, S("wclose"));
    EXPECT_TRUE(pump_until([&] { return filepreferences_getwindow(x) == nullptr; }));
    EXPECT_EQ(listener->wcloses, 1);
    ASSERT_TRUE(open(x));
    const t_rect r = view_rect();
    EXPECT_EQ(r.x, 200);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 585);
    EXPECT_EQ(r.height, 380);
    EXPECT_EQ(rows(), 2);
    object_detach_byptr(listener, x);
    object_free(listener);
    filepreferences_doshow(nullptr); // ignored
}

} // namespace
} // namespace fileprefs_test
