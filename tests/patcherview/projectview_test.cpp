// The "projectview" box: a model's categories and items as a tree in a box
// of a patcher view (the built-in sample model, and a small model of the
// test's own that logs what the view asks of it), and the project window
// that "vis" makes for a project, with its details panel laid out.
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/obex_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jdrag.h"
#include "kivo/path.h"
#include "kivo/sysmem.h"
#include "projects/project_internal.h"
#include "projects/projectview.h"
#include "pv_fixture.h"
#include "x11_pixels.h"

namespace projectview_test {

using kivo::test::pv::patcher_json;

// ---- a model of the test's own: one category per list, names as given

struct TestModel {
    // The object header comes first, so a TestModel pointer can be passed wherever the object
    // system expects its object; the C++ containers below are held by pointer and are built with
    // new in tm_new rather than by constructors.
    t_object ob;
    // Read by the view through the "sortmode" attribute; the sort test expects 0 to keep the
    // model's order (b.js, A.js, c.js), 1 to give A.js, b.js, c.js and 2 to give c.js, b.js, A.js.
    long sortmode;
    // The outer index is the category's position; the category reference handed to the view is
    // that position + 1, so reference 1 means (*cats)[0].
    std::vector<std::vector<std::string>> *cats; // owned
    // One line per call the view makes into the model; tests read the last entries, so the order
    // of appends matters.
    std::vector<std::string> *log;               // owned: what the view asked
    // Set by shown_box only when it is given a model; tm_restore sends "restoreselection" here.
    t_object *box;                               // the view box, for restoring the selection
    // cachedcat holds a category reference, not a position; tm_restore acts only on values above
    // 0, so -1 means nothing is cached.
    long cachedcat, cachedindex;                 // -1 none
    std::string *cachedname;                     // owned
};

// Created by the first make_model call and reused by every later test in the process.
t_class *s_model_class = nullptr;

// Turns a reference back into its category: reference 2 gives (*cats)[1]. No range check is made
// here; tm_numitems, tm_item and tm_headername call valid first.
std::vector<std::string> &cat_of(TestModel *x, void *ref) {
    return (*x->cats)[static_cast<size_t>(reinterpret_cast<t_ptr_int>(ref) - 1)];
}
// Accepts references 1 to the number of categories; a null reference (0) is refused.
bool valid(TestModel *x, void *ref) {
    const t_ptr_int i = reinterpret_cast<t_ptr_int>(ref);
    return i >= 1 && i <= static_cast<t_ptr_int>(x->cats->size());
}

// Counts empty categories too; the view itself leaves out the header of a category with no items,
// as the sort test shows for TWO.
long tm_numcats(TestModel *x) { return static_cast<long>(x->cats->size()); }
// Position + 1, so no category gets a null reference, which tm_selected reads as a deselection.
void *tm_catref(TestModel *, long pos) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(pos + 1)); }
// An invalid reference reports no items.
long tm_numitems(TestModel *x, void *ref) { return valid(x, ref) ? static_cast<long>(cat_of(x, ref).size()) : 0; }
// Out-of-range requests return without writing, so the caller's values stand. The name is interned
// with gensym, so the pointer handed out does not point into the vector's strings; every item
// reports the kind "javascript".
void tm_item(TestModel *x, void *ref, long index, const char **name, const char **kind, long *flags) {
    if (!valid(x, ref) || index < 0 || index >= static_cast<long>(cat_of(x, ref).size())) return;
    *name = gensym(cat_of(x, ref)[static_cast<size_t>(index)].c_str())->name;
    *kind = "javascript";
    *flags = 2 | 4;
}
// References 1 to 3 map to ONE, TWO and THREE; an invalid reference leaves *out as the caller set
// it.
void tm_headername(TestModel *x, void *ref, const char **out) {
    static const char *const names[] = {"ONE", "TWO", "THREE"};
    if (valid(x, ref)) *out = names[reinterpret_cast<t_ptr_int>(ref) - 1];
}
// A null reference logs "select none"; otherwise the item's name at the model's index is logged.
void tm_selected(TestModel *x, void *ref, long index) {
    x->log->push_back(ref ? "select " + cat_of(x, ref)[static_cast<size_t>(index)] : "select none");
}
// Logs the name rather than deleting, so the backspace test can check what the view asked for.
void tm_deleteitem(TestModel *x, void *ref, long index) {
    x->log->push_back("delete " + cat_of(x, ref)[static_cast<size_t>(index)]);
}
// Keeps the category reference and the item's name, not its index, so tm_restore finds the item
// again after a rebuild: A.js stays at model index 1 while sort mode 1 draws it in the first row.
void *tm_cache(TestModel *x, void *ref, long index) {
    x->cachedcat = static_cast<long>(reinterpret_cast<t_ptr_int>(ref));
    *x->cachedname = cat_of(x, ref)[static_cast<size_t>(index)];
    return nullptr;
}
// As the project does: the cached item is found again by name.
void tm_restore(TestModel *x) {
    // Every index whose name matches is sent in turn as a pointer-sized integer in place of a
    // pointer.
    if (x->cachedcat > 0) {
        void *ref = reinterpret_cast<void *>(static_cast<t_ptr_int>(x->cachedcat));
        const auto &names = cat_of(x, ref);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == *x->cachedname)
                object_method(x->box, gensym("restoreselection"), ref, reinterpret_cast<void *>(i));
    }
    // Cleared after each restore, so a second restore without a new cache does nothing.
    x->cachedcat = -1;
}

// Only the owned containers and cachedcat are set here; make_model fills the categories after
// object_new returns.
void *tm_new() {
    auto *x = static_cast<TestModel *>(object_alloc(s_model_class));
    x->cats = new std::vector<std::vector<std::string>>();
    x->log = new std::vector<std::string>();
    x->cachedname = new std::string();
    x->cachedcat = -1;
    return x;
}
// Deletes the three owned containers; the fixture's TearDown reaches this through object_free for
// every model it made.
void tm_free(TestModel *x) {
    delete x->cats;
    delete x->log;
    delete x->cachedname;
}

// Registers the class once, in the "nobox" namespace under "kvt_pvmodel", then makes an instance
// and moves the given categories into it.
TestModel *make_model(std::vector<std::vector<std::string>> cats) {
    using kivo::obex::as_method;
    if (!s_model_class) {
        t_class *c = class_new("kvt_pvmodel", as_method(tm_new), as_method(tm_free), sizeof(TestModel), nullptr, 0);
        // Each message name is one the view sends to its model; the functions take plain C
        // arguments, so they are registered as AT_CANT.
        class_addmethod(c, as_method(tm_numcats), "getnumcategories", AT_CANT, 0);
        class_addmethod(c, as_method(tm_catref), "getcategoryreference", AT_CANT, 0);
        class_addmethod(c, as_method(tm_numitems), "getnumitemsforcategory", AT_CANT, 0);
        class_addmethod(c, as_method(tm_item), "getitemincategory", AT_CANT, 0);
        class_addmethod(c, as_method(tm_headername), "getcategoryheadername", AT_CANT, 0);
        class_addmethod(c, as_method(tm_selected), "categoryitemselected", AT_CANT, 0);
        class_addmethod(c, as_method(tm_deleteitem), "deleteitem", AT_CANT, 0);
        class_addmethod(c, as_method(tm_cache), "regenerate_cacheselection", AT_CANT, 0);
        class_addmethod(c, as_method(tm_restore), "regenerate_restoreselection", AT_CANT, 0);
        // The attribute points straight at the field by offset, so tests that set m->sortmode
        // directly change what the attribute reports.
        class_addattr(
            c, attr_offset_new("sortmode", gensym("long"), 0, nullptr, nullptr, offsetof(TestModel, sortmode)));
        class_register(gensym("nobox"), c);
        s_model_class = c;
    }
    auto *x = static_cast<TestModel *>(object_new(gensym("nobox"), gensym("kvt_pvmodel")));
    *x->cats = std::move(cats);
    return x;
}

// One box, "obj-1", at (10, 10) and w × h in size, whose last field names its class "projectview".
std::string view_box_json(double w = 300, double h = 400) {
    return patcher_json({{"obj-1", "", 10, 10, w, h, 0, 0, "", "projectview"}});
}

class ProjectViewTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        kivo::test::pv::PatcherViewTest::SetUp();
        // The base class may skip the test; the box class is then left uninitialised.
        if (IsSkipped()) return;
        projectview_initclass();
    }
    // Models are freed only after the base tear-down has run.
    void TearDown() override {
        kivo::test::pv::PatcherViewTest::TearDown();
        for (TestModel *m : models) object_free(m);
        models.clear();
    }
    // A patcher with one view box shown in a window-less view.
    t_object *shown_box(TestModel *model = nullptr, double w = 300, double h = 400) {
        // Returns null when the patcher does not load or has no object in "obj-1".
        t_object *p = load(view_box_json(w, h));
        t_object *b = p ? jbox_get_object(box(p, "obj-1")) : nullptr;
        if (!b) return nullptr;
        // The model and the back-pointer are set before the view is made, so the first settle
        // already builds the tree from this model.
        if (model) {
            t_atom a;
            atom_setobj(&a, model);
            object_attr_setvalueof(b, gensym("model"), 1, &a);
            model->box = b;
        }
        settle(make_view(p));
        return b;
    }
    // Kept in models so TearDown frees each one.
    TestModel *model(std::vector<std::vector<std::string>> cats) {
        models.push_back(make_model(std::move(cats)));
        return models.back();
    }
    std::vector<TestModel *> models;
};

TEST_F(ProjectViewTest, TheSampleModelShowsItsFourCategoriesAndDragsFromAllButSettings) {
    t_object *b = shown_box();
    ASSERT_NE(b, nullptr);
    ASSERT_NE(kivo::projectview::component(b), nullptr);
    const std::string tree = kivo::projectview::describe(b);
    // rfind at position 0 returning 0 means the tree text starts with this prefix.
    EXPECT_EQ(tree.rfind("PATCHERS\n  toplevel.kivopat\n  subpatcher1.kivopat\n  utility.kivopat\nMEDIA\n", 0), 0u)
        << tree;
    for (const char *h :
         {"\nCODE\n  manipulator.js\n", "\nSETTINGS\n  Open Actions\n  Search Paths\n  Preview Image\n"})
        EXPECT_NE(tree.find(h), std::string::npos) << tree;

    // A header drags its category's first item; the box carries its kind
    // and name for the drop target.
    const std::string text = kivo::projectview::drag_description(b, 1, -1);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(jdrag_fromstring(text.c_str()), nullptr);
    EXPECT_EQ(object_attr_getsym(b, gensym("dragrole")), gensym("audiofile"));
    t_symbol *name = nullptr;
    object_method(b, gensym("getname"), &name);
    EXPECT_EQ(name, gensym("scream.aiff"));
    // Category 3 is SETTINGS; an empty text means no drag is offered.
    EXPECT_TRUE(kivo::projectview::drag_description(b, 3, 0).empty()) << "SETTINGS cannot be dragged from";
}

// Rows dragged within the view: the drag carries the box, the model moves
// its record, the tree is rebuilt; a text that is no drag record is
// refused.
TEST_F(ProjectViewTest, ARowDroppedOnAnotherMovesItsItemAndStrangeDragsAreRefused) {
    t_object *b = shown_box();
    juce::Component *c = kivo::projectview::component(b);
    ASSERT_NE(c, nullptr);
    // The tree view is the component's first child.
    auto *tree = dynamic_cast<juce::TreeView *>(c->getChildComponent(0));
    ASSERT_NE(tree, nullptr);
    juce::TreeViewItem *patchers = tree->getRootItem()->getSubItem(0);
    // Category 0 index 2 is the third row under PATCHERS.
    const juce::String text = kivo::projectview::drag_description(b, 0, 2); // utility.kivopat
    ASSERT_TRUE(text.isNotEmpty());
    // The drag text is the description; no source component is given.
    const juce::DragAndDropTarget::SourceDetails details(text, nullptr, {});
    EXPECT_TRUE(patchers->getSubItem(0)->isInterestedInDragSource(details));
    const juce::DragAndDropTarget::SourceDetails strange(juce::String("not a drag"), nullptr, {});
    EXPECT_FALSE(patchers->getSubItem(0)->isInterestedInDragSource(strange));
    // MEDIA takes audio files only.
    EXPECT_FALSE(tree->getRootItem()->getSubItem(1)->getSubItem(0)->isInterestedInDragSource(details));

    // Dropped on the first PATCHERS row at insert index 0, so utility.kivopat moves to the top and
    // the others shift down.
    patchers->getSubItem(0)->itemDropped(details, 0);
    EXPECT_EQ(kivo::projectview::describe(b).rfind("PATCHERS\n  utility.kivopat\n  toplevel.kivopat\n  "
                                                   "subpatcher1.kivopat\nMEDIA\n",
                                                   0),
              0u)
        << kivo::projectview::describe(b);
}

TEST_F(ProjectViewTest, SortModesOrderTheRowsAndLeaveTheModelAlone) {
    // The second category is empty, so only ONE and THREE are drawn.
    TestModel *m = model({{"b.js", "A.js", "c.js"}, {}, {"z.js"}});
    t_object *b = shown_box(m);
    ASSERT_NE(b, nullptr);
    struct Case {
        long mode;
        const char *shown;
    } cases[] = {
        {0, "ONE\n  b.js\n  A.js\n  c.js\nTHREE\n  z.js\n"},
        {1, "ONE\n  A.js\n  b.js\n  c.js\nTHREE\n  z.js\n"},
        {2, "ONE\n  c.js\n  b.js\n  A.js\nTHREE\n  z.js\n"},
    };
    for (const Case &c : cases) {
        m->sortmode = c.mode;
        // refresh rebuilds the tree with the sort mode just set.
        object_method(b, gensym("refresh"));
        EXPECT_EQ(kivo::projectview::describe(b), c.shown) << "sort mode " << c.mode << " (a category without items "
                                                           << "has no header)";
        // Sorting changes only the drawn order; the model's own list keeps its order.
        EXPECT_EQ((*m->cats)[0], (std::vector<std::string>{"b.js", "A.js", "c.js"}));
    }
}

TEST_F(ProjectViewTest, ARebuildSelectsTheSameItemNotTheSameRow) {
    TestModel *m = model({{"b.js", "A.js", "c.js"}});
    t_object *b = shown_box(m);
    // Row 1 of category 0 in the model's order is A.js.
    ASSERT_TRUE(kivo::projectview::select_row(b, 0, 1)); // A.js, drawn second in the model's order
    EXPECT_EQ(kivo::projectview::selected_name(b), "A.js");
    EXPECT_EQ(m->log->back(), "select A.js");
    // Sorted, A.js is drawn first and b.js takes the second row.
    m->sortmode = 1;
    object_method(b, gensym("refresh"));
    EXPECT_EQ(kivo::projectview::selected_name(b), "A.js");

    // "getselection" answers the model's category and index, and
    // "deselect" clears it (the model hears a deselection).
    void *cat = nullptr;
    long index = -1;
    // The answer is in model terms: reference 1 for the first category and index 1 for A.js,
    // though A.js is now drawn first.
    object_method(b, gensym("getselection"), &cat, &index);
    EXPECT_EQ(cat, reinterpret_cast<void *>(1));
    EXPECT_EQ(index, 1);
    object_method(b, gensym("deselect"));
    EXPECT_EQ(kivo::projectview::selected_name(b), "");
    EXPECT_EQ(m->log->back(), "select none");
}

TEST_F(ProjectViewTest, BackspaceOnASelectedItemAsksTheModelToDeleteIt) {
    TestModel *m = model({{"a.js", "b.js"}});
    t_object *b = shown_box(m);
    juce::Component *c = kivo::projectview::component(b);
    ASSERT_NE(c, nullptr);
    // With nothing selected the key is not used and no delete is logged.
    EXPECT_FALSE(c->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey)));
    EXPECT_TRUE(std::find(m->log->begin(), m->log->end(), "delete a.js") == m->log->end()) << "nothing selected";
    ASSERT_TRUE(kivo::projectview::select_row(b, 0, 1));
    EXPECT_FALSE(c->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey))) << "never reported as used";
    ASSERT_GE(m->log->size(), 2u);
    // Deselection is logged before the delete, so the delete is the last entry.
    EXPECT_EQ((*m->log)[m->log->size() - 2], "select none") << "the row deselects itself first";
    EXPECT_EQ(m->log->back(), "delete b.js");
}

TEST_F(ProjectViewTest, AnEmptyModelShowsABigPlusUnlessTheViewIsTooLow) {
    TestModel *m = model({{}, {}});
    // Pixels of the component's own painting: the "+" is lighter than the
    // ground around it.
    auto plus_pixels = [&](double h) {
        t_object *b = shown_box(m, 200, h);
        juce::Component *c = kivo::projectview::component(b);
        if (!c) return -1;
        c->setSize(200, static_cast<int>(h));
        juce::Image img = c->createComponentSnapshot(c->getLocalBounds());
        const juce::Colour ground = img.getPixelAt(2, 2);
        int n = 0;
        // Every second pixel is sampled; a pixel counts when it is at least 0.1 brighter than the
        // one at (2, 2), taken as the ground.
        for (int y = 0; y < img.getHeight(); y += 2)
            for (int x = 0; x < img.getWidth(); x += 2)
                if (img.getPixelAt(x, y).getPerceivedBrightness() > ground.getPerceivedBrightness() + 0.1f) ++n;
        return n;
    };
    // A 200-pixel-high view shows the "+", while a 20-pixel one shows no light pixels at all.
    EXPECT_GT(plus_pixels(200), 25);
    EXPECT_EQ(plus_pixels(20), 0);
}

TEST_F(ProjectViewTest, TheModelAttributeTakesAnObjectOrAPointerInALong) {
    TestModel *m = model({{"x.js"}});
    t_object *b = shown_box();
    t_atom a;
    atom_setsym(&a, gensym("nonsense"));
    // A symbol is refused as a model.
    EXPECT_NE(object_attr_setvalueof(b, gensym("model"), 1, &a), KIVO_ERR_NONE);
    // The model's address is passed as a plain long, which the attribute accepts as a pointer.
    atom_setlong(&a, static_cast<t_atom_long>(reinterpret_cast<t_ptr_int>(m)));
    EXPECT_EQ(object_attr_setvalueof(b, gensym("model"), 1, &a), KIVO_ERR_NONE);
    object_method(b, gensym("refresh"));
    EXPECT_EQ(kivo::projectview::describe(b), "ONE\n  x.js\n");
    // One row height for every view.
    t_atom h;
    atom_setfloat(&h, 30.0);
    object_method_typed(b, gensym("size"), 1, &h, nullptr);
    EXPECT_DOUBLE_EQ(kivo::projectview::row_height(), 30.0);
    // The row height is shared by every view, so the test leaves it at 24 again after reading 30.
    atom_setfloat(&h, 24.0);
    object_method_typed(b, gensym("size"), 1, &h, nullptr);
}

// ---- the project window

class ProjectWindowTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        kivo::test::pv::PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        projectview_initclass();
        // mkdtemp fills the X's and makes the directory; the Song folder inside it is the
        // project's folder.
        char tmpl[] = "/tmp/kivo-pvwin-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directories(dir / "Song");
        char leaf[KIVO_FILENAME_MAX];
        // The folder is turned into the path id that project_create takes.
        ASSERT_EQ(path_frompathname((dir / "Song").c_str(), &folder, leaf), 0);
    }
    void TearDown() override {
        // The project is freed and events pumped once before the base tear-down, then the
        // temporary tree is removed with errors ignored.
        if (project) object_free(project);
        project = nullptr;
        pump(1);
        kivo::test::pv::PatcherViewTest::TearDown();
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    static t_rect rect_of(t_object *box) {
        t_rect r{};
        // Reads the box's patching_rect attribute; a zeroed rect is returned if the read leaves it
        // untouched.
        object_attr_get_rect(box, gensym("patching_rect"), &r);
        return r;
    }
    std::filesystem::path dir;
    short folder = 0;
    t_project *project = nullptr;
};

TEST_F(ProjectWindowTest, VisMakesTheWindowAndTheDetailsPanelTakesItsBottom) {
    project = project_create(gensym("Song"), folder, PROJECT_FLAG_SUPPRESSOPEN);
    ASSERT_NE(project, nullptr);
    object_method(project, gensym("vis"));
    ASSERT_NE(project->window, nullptr);
    ASSERT_NE(project->viewbox, nullptr);
    ASSERT_NE(project->dividerbox, nullptr);
    ASSERT_NE(project->detailsbox, nullptr);
    EXPECT_EQ(object_attr_getobj(project->viewbox, gensym("model")), &project->ob);
    t_object *view = static_cast<t_object *>(object_attr_getobj(project->window, gensym("firstview")));
    ASSERT_NE(view, nullptr);
    pump(50);
    // The window's canvas as 300 x 500, as a new project stores it.
    t_rect wr{0, 0, 300, 500};
    patcherview_set_rect(view, &wr);
    pump(20);
    t_rect vr{};
    patcherview_get_rect(view, &vr);
    ASSERT_DOUBLE_EQ(vr.height, 500);
    ASSERT_DOUBLE_EQ(vr.width, 300);
    EXPECT_DOUBLE_EQ(rect_of(project->viewbox).height, 500);
    // Until asked, the details panel stays hidden and the view box takes the full 500 pixels.
    EXPECT_EQ(object_attr_getlong(project->detailsbox, gensym("hidden")), 1);

    // What the screen shows: the project has no items, so the middle of
    // its view holds the light strokes of the "+" on the dark list.
    Display *dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const unsigned long root = DefaultRootWindow(dpy);
    XCloseDisplay(dpy);
    double cx = 0, cy = 0;
    patcherview_canvas_to_screen(view, 150, 250, &cx, &cy);
    double gx = 0, gy = 0;
    // Canvas (20, 480), near the bottom left of the list, gives the ground colour; (150, 250) is
    // the middle of the 300 × 500 view.
    patcherview_canvas_to_screen(view, 20, 480, &gx, &gy);
    auto light_in_middle = [&] {
        const auto ground = kivo::test::x11_window_pixel(root, static_cast<int>(gx), static_cast<int>(gy));
        if (!ground) return 0;
        // Only bits 8 to 15 of each pixel are compared; a point counts when that channel is more
        // than 40 above the ground's.
        const int g = static_cast<int>((*ground >> 8) & 0xff);
        int n = 0;
        // A 21 × 21 grid, every 3 pixels within 30 of the middle.
        for (int dy = -30; dy <= 30; dy += 3)
            for (int dx = -30; dx <= 30; dx += 3) {
                const auto p = kivo::test::x11_window_pixel(root, static_cast<int>(cx) + dx, static_cast<int>(cy) + dy);
                if (p && static_cast<int>((*p >> 8) & 0xff) > g + 40) ++n;
            }
        return n;
    };
    // The screen may update late, so it is polled for up to 3000 ms until more than 5 points are
    // light.
    EXPECT_TRUE(pump_until([&] { return light_in_middle() > 5; }, 3000)) << light_in_middle();

    t_atom rv;
    // showitemdetails toggles the panel. Shown: the view shrinks to 380, a 1-pixel divider 301
    // wide sits at 382 and the details start at 383, 119 high.
    object_method_typed(project, gensym("showitemdetails"), 0, nullptr, &rv);
    const t_rect v = rect_of(project->viewbox), d = rect_of(project->dividerbox), t = rect_of(project->detailsbox);
    EXPECT_DOUBLE_EQ(v.height, 380);
    EXPECT_DOUBLE_EQ(d.y, 382);
    EXPECT_DOUBLE_EQ(d.height, 1);
    EXPECT_DOUBLE_EQ(d.width, 301);
    EXPECT_DOUBLE_EQ(t.y, 383);
    EXPECT_DOUBLE_EQ(t.height, 119);
    EXPECT_EQ(object_attr_getlong(project->dividerbox, gensym("hidden")), 0);
    EXPECT_EQ(object_attr_getlong(project->detailsbox, gensym("hidden")), 0);

    // The second call hides the panel again and gives the view back its 500 pixels.
    object_method_typed(project, gensym("showitemdetails"), 0, nullptr, &rv);
    EXPECT_DOUBLE_EQ(rect_of(project->viewbox).height, 500);
    EXPECT_EQ(object_attr_getlong(project->dividerbox, gensym("hidden")), 1);
    EXPECT_EQ(object_attr_getlong(project->detailsbox, gensym("hidden")), 1);

    // A second "vis" shows the same window; closing it forgets the boxes.
    t_object *w = project->window;
    // While the window exists, vis reuses it rather than making another.
    object_method(project, gensym("vis"));
    EXPECT_EQ(project->window, w);
    object_method(project, gensym("unvis"));
    pump(20);
    EXPECT_EQ(project->window, nullptr);
    EXPECT_EQ(project->viewbox, nullptr);
}

// Opening shows the window a moment later, unless the project asks to be
// hidden.
TEST_F(ProjectWindowTest, OpeningShowsTheWindowUnlessHideprojectwindowIsOn) {
    // Hidden first, then shown; the pump lets the delayed showing run, and each project is freed
    // before the next round.
    for (long hide : {1L, 0L}) {
        project = project_create(gensym("Song"), folder, PROJECT_FLAG_SUPPRESSOPEN);
        ASSERT_NE(project, nullptr);
        object_attr_setlong(&project->ob, gensym("hideprojectwindow"), hide);
        project_window_show_onopen(project);
        pump(30);
        EXPECT_EQ(project->window != nullptr, hide == 0) << "hideprojectwindow " << hide;
        object_free(project);
        project = nullptr;
        pump(5);
    }
}

} // namespace projectview_test
