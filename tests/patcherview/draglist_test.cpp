// Drag lists shown in patcher views: the owner's rows in a list and its
// pictures in a grid, the questions and reports the owner gets from both,
// and owners whose answers make no sense.
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "kivo/jaccess.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/typedcall.h"
#include "patcherview/draglist.h"
#include "patcherview/patcherview_hooks.h"
#include "pv_fixture.h"
#include "xtest_input.h"

#undef KeyPress

namespace draglist_test {

using kivo::test::as_method;
using kivo::test::pv::patcher_json;

// ---- an owner box that keeps a drag list and logs what it hears

struct t_dlowner {
    // The box header comes first, so owner_box can cast the patcher's first object straight to a
    // t_dlowner, and &x->b.b_ob is the owner object itself.
    t_jbox b;
    // The drag list made in dlowner_new with this owner as its first argument. dlowner_free frees
    // it before the box, and the tests reach it through a reinterpret_cast to t_draglist.
    t_object *dl;
    // Registered as the four-element float64 attribute "bgcolor" and set to yellow in dlowner_new.
    // The tests expect the grid's and the list's unpainted area to show this colour.
    double bgcolor[4];
    // Symbol attribute "dragrole". The drop test expects it to hold "audiofile" once row 1's drag
    // description has been asked for, which is the role dlowner_getdragdescription gives that row.
    t_symbol *dragrole;
};

// Every report that an owner handler or the fake menu receives, in arrival order. SetUp clears it,
// and the tests compare it whole or filter it with only().
std::vector<std::string> g_heard;
long g_count = 5;           // its answer to "getnumitems"
// It is read only when dlowner_new makes the drag list, so it must be set before owner_box. With
// 0, the tests expect grid_of to return null.
long g_photos = 0;          // the photo flag of the next owner made
long g_wantclick = 0;       // its answer to "wantsmouseclick"
std::vector<t_symbol *> g_menu; // the contextual menu it offers
// With -1 no row matches, so the owner paints nothing.
long g_painted_row = -1;    // the row it paints blue

void heard(const std::string &s) { g_heard.push_back(s); }

// Packs the count into the pointer-sized answer. Negative and huge values pass through unchanged,
// which the out-of-range test depends on.
void *dlowner_getnumitems(t_dlowner *) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(g_count)); }
// When set, each handler that calls dlowner_refresh_maybe makes the drag list rebuild while the
// event that reached the owner is still being handled.
long g_refresh_from_handlers = 0; // the owner rebuilds the list from its handlers
void dlowner_refresh_maybe(t_dlowner *x) {
    if (g_refresh_from_handlers) object_method(x->dl, gensym("refresh"));
}
void dlowner_itemselected(t_dlowner *x, long i) {
    heard("itemselected " + std::to_string(i));
    dlowner_refresh_maybe(x);
}
// Writes "what index at x,y" with the point's doubles truncated to ints. For example, row 3
// pressed at (4.0, 7.0) gives "itemclicked 3 at 4,7".
void dlowner_report(const char *what, long i, t_pt *pt) {
    heard(std::string(what) + " " + std::to_string(i) + " at " + std::to_string(static_cast<int>(pt->x)) + "," +
          std::to_string(static_cast<int>(pt->y)));
}
void dlowner_itemclicked(t_dlowner *, long i, t_pt *pt, double *, long *) { dlowner_report("itemclicked", i, pt); }
void dlowner_itemmousedown(t_dlowner *, long i, t_pt *pt, double *, long *) {
    dlowner_report("itemmousedown", i, pt);
}
void dlowner_itemmouseup(t_dlowner *, long i, t_pt *pt, double *, long *) { dlowner_report("itemmouseup", i, pt); }
// A nonzero g_wantclick makes the list report the press and the release as itemmousedown and
// itemmouseup. In that case the clicks test expects no selection.
void *dlowner_wantsmouseclick(t_dlowner *, long, t_pt *, double *, long *) {
    return reinterpret_cast<void *>(static_cast<t_ptr_int>(g_wantclick));
}
// With an empty g_menu it returns null and leaves menu and count untouched. Otherwise it points
// menu at g_menu's own storage, which stays valid until g_menu changes, and returns non-null to
// say yes.
void *dlowner_getcontextualmenu(t_dlowner *, long i, t_symbol ***menu, long *count) {
    heard("getcontextualmenu " + std::to_string(i));
    if (g_menu.empty()) return nullptr;
    *menu = g_menu.data();
    *count = static_cast<long>(g_menu.size());
    return g_menu.data();
}
// r is the index the menu returned. The menu tests show it reported for 0 and 2 but never for -1.
void dlowner_contextualmenuresult(t_dlowner *, long i, long r) {
    heard("contextualmenuresult " + std::to_string(i) + " " + std::to_string(r));
}
// down is 1 on the press and 0 on the release, as the photo test's log shows.
void dlowner_mouse(t_dlowner *x, long i, long down) {
    heard("mouse " + std::to_string(i) + " " + std::to_string(down));
    dlowner_refresh_maybe(x);
}
void dlowner_photomousedown(t_dlowner *x, long i, t_pt *pt, double *, long *) {
    dlowner_report("photomousedown", i, pt);
    dlowner_refresh_maybe(x);
}
// Fills the whole w x h row through the view's current graphics context, but only for
// g_painted_row. It does nothing when the view has no context at that moment.
void dlowner_paintitem(t_dlowner *, t_object *view, long index, long, double w, double h) {
    if (index != g_painted_row) return;
    t_jgraphics *g = static_cast<t_jgraphics *>(patcherview_get_jgraphics(view));
    if (!g) return;
    jgraphics_set_source_rgba(g, 0, 0, 1, 1);
    jgraphics_rectangle(g, 0, 0, w, h);
    jgraphics_fill(g);
}

long g_dropanswer = 0;   // its answer to "dropfiles" and "item_dragdrop"
// Joins the atoms' symbol names, each after a space. Two files give " /tmp/a.wav /tmp/b c.wav",
// and no atoms give an empty string. Every atom is assumed to be a symbol.
std::string atoms_text(long argc, t_atom *argv) {
    std::string s;
    for (long i = 0; i < argc; ++i) s += std::string(" ") + atom_getsym(argv + i)->name;
    return s;
}
// Always accepts, so any files offered to a row are then dropped.
void *dlowner_candropfiles(t_dlowner *, long i, long argc, t_atom *argv) {
    heard("candropfiles " + std::to_string(i) + atoms_text(argc, argv));
    return reinterpret_cast<void *>(1);
}
// The drop test sees onItem as 1 for a drop on a row and 0 for a drop between rows. A nonzero
// g_dropanswer makes the list ask for its rows again.
long dlowner_dropfiles(t_dlowner *, long i, long onItem, long argc, t_atom *argv) {
    heard("dropfiles " + std::to_string(i) + " " + std::to_string(onItem) + atoms_text(argc, argv));
    return g_dropanswer;
}
// Logs how many items the drag carries and always accepts it.
void *dlowner_item_acceptsdrag(t_dlowner *, long, long, t_jdrag *drag) {
    heard("item_acceptsdrag " + std::to_string(jdrag_itemcount(drag)));
    return reinterpret_cast<void *>(1);
}
void *dlowner_item_dragdrop(t_dlowner *, long onItem, long i, t_jdrag *) {
    heard("item_dragdrop " + std::to_string(onItem) + " " + std::to_string(i));
    return reinterpret_cast<void *>(static_cast<t_ptr_int>(g_dropanswer));
}
// Only row 1 can be described. It gets a name and a role; every other row gets null, and the test
// expects an empty description for row 0.
void *dlowner_getdragdescription(t_dlowner *, long i, t_symbol **name, t_symbol **role) {
    if (i != 1) return nullptr;
    *name = gensym("clip one");
    *role = gensym("audiofile");
    return reinterpret_cast<void *>(1);
}
void dlowner_setname(t_dlowner *, t_symbol *name) { heard(std::string("setname ") + name->name); }

// Indexed by item. An index past the end yields null, and a name that finds no file leaves that
// photo without a picture.
std::vector<std::string> g_sources; // its answers to "getitem_source"
// The bounds check keeps negative or too-large indexes away from the vector.
void *dlowner_getitem_source(t_dlowner *, long i) {
    return i >= 0 && i < static_cast<long>(g_sources.size()) ? gensym(g_sources[static_cast<size_t>(i)].c_str())
                                                             : nullptr;
}
// Logs the request and hands back no object.
void dlowner_getdrag(t_dlowner *, long i, t_object **out) {
    heard("getdrag " + std::to_string(i));
    *out = nullptr;
}

// Fills the whole photo cell with full green. The picture test expects exactly this inside a photo
// whose picture was not found.
void dlowner_paintphoto(t_dlowner *, t_object *view, long, long, double w, double h) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    jgraphics_set_source_rgba(g, 0, 1, 0, 1);
    jgraphics_rectangle(g, 0, 0, w, h);
    jgraphics_fill(g);
}

// Passes each new patcher view on to the drag list. The tests then find the list and grid
// components through that view.
void dlowner_newpatcherview(t_dlowner *x, t_object *view) { object_method(x->dl, gensym("newpatcherview"), view); }
// Answers freepatcherview and the vis and invis messages by doing nothing.
void dlowner_nothing(t_dlowner *, t_object *) {}

t_class *g_dlowner_class = nullptr;

// If jbox_new fails, the half-made object is freed and null is returned, so no drag list is ever
// made for it.
void *dlowner_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_dlowner *>(object_alloc(g_dlowner_class));
    if (jbox_new(&x->b, JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // The box's own object is its first inlet.
    x->b.b_firstin = &x->b.b_ob;
    x->bgcolor[0] = 1, x->bgcolor[1] = 1, x->bgcolor[2] = 0, x->bgcolor[3] = 1; // yellow
    // The photo flag travels as a pointer-sized argument, taken from g_photos at this moment.
    x->dl = static_cast<t_object *>(object_new(gensym("nobox"), gensym("draglist"), x,
                                               reinterpret_cast<void *>(static_cast<t_ptr_int>(g_photos))));
    // Saved attributes are applied after the yellow default, so a patcher's own bgcolor or
    // dragrole replaces it.
    if (t_dictionary *d = object_dictionaryarg(argc, argv)) attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// The drag list goes first, while the box it points back to still exists. Clearing dl means a
// second call frees nothing twice.
void dlowner_free(t_dlowner *x) {
    if (x->dl) object_free(x->dl);
    x->dl = nullptr;
    jbox_free(&x->b);
}

// Returns early once the class exists, so each SetUp may call it.
void dlowner_initclass() {
    if (g_dlowner_class) return;
    // Initialises the "draglist" class before any owner can try to make one in dlowner_new.
    draglist_initclass();
    t_class *c = class_new("kvt_dlowner", as_method(dlowner_new), as_method(dlowner_free), sizeof(t_dlowner),
                           nullptr, AT_GIMME, 0);
    // Lets the new method receive the box's dictionary, which object_dictionaryarg picks out.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(jbox_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_nothing), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_nothing), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_nothing), "patcherview_invis", AT_CANT, 0);
    // Each handler is registered AT_CANT, so it is reached only through object_method with native
    // arguments.
    class_addmethod(c, as_method(dlowner_getnumitems), "getnumitems", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_itemselected), "itemselected", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_itemclicked), "itemclicked", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_itemmousedown), "itemmousedown", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_itemmouseup), "itemmouseup", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_wantsmouseclick), "wantsmouseclick", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_getcontextualmenu), "getcontextualmenu", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_contextualmenuresult), "contextualmenuresult", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_mouse), "mouse", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_photomousedown), "photomousedown", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_paintitem), "paintitem", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_getitem_source), "getitem_source", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_getdrag), "getdrag", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_paintphoto), "paintphoto", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_candropfiles), "candropfiles", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_dropfiles), "dropfiles", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_item_acceptsdrag), "item_acceptsdrag", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_item_dragdrop), "item_dragdrop", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_getdragdescription), "getdragdescription", AT_CANT, 0);
    class_addmethod(c, as_method(dlowner_setname), "setname", AT_CANT, 0);
    class_addattr(c, attr_offset_new("dragrole", gensym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_dlowner, dragrole))));
    class_addattr(c, attr_offset_array_new("bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           static_cast<long>(offsetof(t_dlowner, bgcolor))));
    // Registered among boxes, so the patcher JSON's "kvt_dlowner" entry can be loaded.
    class_register(gensym("box"), c);
    g_dlowner_class = c;
}

long g_popup_answer = -1; // what the fake menu answers
// Logs "menu" followed by each entry's text, then returns g_popup_answer. The tests treat -1 as a
// menu closed without a choice.
long fake_proxy_popup(long count, t_symbol **texts, t_object *, long, long) {
    std::string s = "menu";
    for (long i = 0; i < count; ++i) s += std::string(" ") + texts[i]->name;
    heard(s);
    return g_popup_answer;
}

// The application's own menu, heard as it answers.
long (*g_real_popup)(long, t_symbol **, t_object *, long, long) = nullptr;
// Calls the application's saved menu hook, then logs what it returned.
long real_proxy_popup(long count, t_symbol **texts, t_object *wind, long x, long y) {
    const long r = g_real_popup(count, texts, wind, x, y);
    heard("real menu " + std::to_string(r));
    return r;
}

// rfind(prefix, 0) == 0 is a starts-with test. So "mouse" matches "mouse 2 1" but not
// "photomousedown" or "itemmousedown".
std::vector<std::string> only(const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &s : g_heard)
        if (s.rfind(prefix, 0) == 0) out.push_back(s);
    return out;
}

class DragListTest : public kivo::test::pv::PatcherViewTest {
protected:
    // Resets every global, because they outlive each test, and puts the fake menu in place of the
    // application's.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        dlowner_initclass();
        g_heard.clear();
        g_count = 5;
        g_photos = 0;
        g_wantclick = 0;
        g_menu.clear();
        g_painted_row = -1;
        g_popup_answer = -1;
        g_dropanswer = 0;
        g_sources.clear();
        g_refresh_from_handlers = 0;
        // Saved before being replaced so TearDown can restore it. The window tests also call it as
        // the real menu.
        savedPopup = g_patcherview_hooks.menu_proxy_popup;
        g_patcherview_hooks.menu_proxy_popup = fake_proxy_popup;
    }
    void TearDown() override {
        g_patcherview_hooks.menu_proxy_popup = savedPopup;
        PatcherViewTest::TearDown();
    }

    // A patcher with one owner box of w x h.
    t_dlowner *owner_box(double w = 300, double h = 200) {
        // One object, "obj-1", placed at 10,10 with size w x h and class kvt_dlowner.
        patcher = load(patcher_json({{"obj-1", "", 10, 10, w, h, 0, 0, "", "kvt_dlowner"}}));
        // Null when the load fails. Otherwise the first object is the owner box.
        return patcher ? reinterpret_cast<t_dlowner *>(jpatcher_get_firstobject(patcher)) : nullptr;
    }
    // Asks the view for the component it holds for this box. Without photos the tests expect it to
    // be the list itself.
    juce::Component *contained(t_object *view, t_dlowner *x) {
        juce::Component *c = nullptr;
        object_method(view, gensym("getcontainedcomponent"), &x->b.b_ob, &c);
        return c;
    }
    // Both accessors read straight from t_draglist. The last test expects them to be null once the
    // view is freed.
    PlaylistComponent *list_of(t_dlowner *x) {
        return reinterpret_cast<t_draglist *>(x->dl)->listcomponent.getComponent();
    }
    PhotoGridComponent *grid_of(t_dlowner *x) { return reinterpret_cast<t_draglist *>(x->dl)->photogrid.getComponent(); }
    // Builds a single click with pressure 1 that was not dragged. c is both the event's component
    // and its originator, and at is also the mouse-down position.
    static juce::MouseEvent event_on(juce::Component *c, juce::Point<float> at, juce::ModifierKeys mods = {}) {
        const juce::Time now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0, 0, 0, 0, c, c,
                                now, at, now, 1, false);
    }
    // The row component of row i of the list.
    static juce::Component *row_component(PlaylistComponent *l, int i) {
        // A row's own component is the first child of the tree's item component. The result is
        // null until the tree has made that item.
        juce::Component *item = l->getTreeView()->getItemComponent(l->getRow(i));
        return item && item->getNumChildComponents() ? item->getChildComponent(0) : nullptr;
    }

    t_object *patcher = nullptr;
    long (*savedPopup)(long, t_symbol **, t_object *, long, long) = nullptr;
};

// ---- the photo grid's layout

TEST(PhotoGridLayout, ColumnsOfAtLeastEightyPixelsNeverFewerThanTwo) {
    struct Case {
        int width, count, columns, height;
        double cell;
    };
    // The expected values follow one rule: columns = width / 80 but at least 2, cell = width /
    // columns, height = rows × cell but at least 100. For 500 x 7 that gives 6 columns, cell
    // 83.33, 2 rows and height 166. For 100 x 5 it gives 2 columns, cell 50, 3 rows and 150.
    const Case cases[] = {
        {500, 7, 6, 166, 500.0 / 6}, // 7 photos in 6 columns: 2 rows
        {500, 6, 6, 100, 500.0 / 6}, // 1 row of 83 is raised to the least height
        {100, 5, 2, 150, 50},        // under 101 pixels: 2 columns
        {159, 1, 2, 100, 79.5},      // 159 / 80 is 1: still 2
        {240, 0, 3, 100, 80},        // no photos: the least height
        {0, 3, 2, 100, 0},           // nothing to show yet
    };
    // Each failure message names the width, so the failing case can be found.
    for (const Case &c : cases) {
        const PhotoGridLayout l = photogrid_layout(c.width, c.count);
        EXPECT_EQ(l.columns, c.columns) << c.width;
        EXPECT_DOUBLE_EQ(l.cell, c.cell) << c.width;
        EXPECT_EQ(l.height, c.height) << c.width << " x " << c.count;
    }
}

TEST_F(DragListTest, AFiveHundredPixelGridShowsSevenPhotosInSixColumnsOfTwoRows) {
    // Both flags must be set before the owner exists, because dlowner_new reads the photo flag
    // once.
    g_photos = 1;
    g_count = 7;
    t_dlowner *x = owner_box(500, 300);
    ASSERT_NE(x, nullptr);
    t_object *v = make_view(patcher);
    ASSERT_NE(contained(v, x), nullptr);
    PlaylistComponent *list = list_of(x);
    PhotoGridComponent *grid = grid_of(x);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(grid->isVisible());
    // Argument 1 switches from the list to the grid.
    object_method(x->dl, gensym("showview"), reinterpret_cast<void *>(1));
    EXPECT_FALSE(list->isVisible());
    EXPECT_TRUE(grid->isVisible());
    ASSERT_EQ(grid->getWidth(), 500);
    PhotoGridContentComponent *content = grid->getContent();
    ASSERT_EQ(content->getNumPhotos(), 7);
    EXPECT_EQ(content->getNumColumns(), 6);
    EXPECT_EQ(content->getHeight(), 166);
    // The 83.33-pixel cell is truncated. Photo 5 starts at 5 × 83.33 = 416.67, shown as 416, and
    // photo 6 wraps to the second row at y 83.
    EXPECT_EQ(content->getPhoto(0)->getBounds(), juce::Rectangle<int>(0, 0, 83, 83));
    EXPECT_EQ(content->getPhoto(5)->getBounds(), juce::Rectangle<int>(416, 0, 83, 83));
    EXPECT_EQ(content->getPhoto(6)->getBounds(), juce::Rectangle<int>(0, 83, 83, 83));

    // A press selects the photo and tells the owner, not the drag list.
    PhotoComponent *p = content->getPhoto(2);
    g_heard.clear();
    // Press, two drags and release. The owner hears the press, "mouse 2 1", a drag request once
    // the pointer moves, and "mouse 2 0", with no itemselected.
    p->mouseDown(event_on(p, {10, 12}));
    EXPECT_EQ(content->getSelectedIndex(), 2);
    EXPECT_TRUE(p->isPressed());
    p->mouseDrag(event_on(p, {20, 12}));
    p->mouseDrag(event_on(p, {30, 12}));
    p->mouseUp(event_on(p, {10, 12}));
    EXPECT_FALSE(p->isPressed());
    EXPECT_EQ(g_heard,
              (std::vector<std::string>{"photomousedown 2 at 10,12", "mouse 2 1", "getdrag 2", "mouse 2 0"}));

    // The grid's background is the owner's colour.
    object_method(x->dl, gensym("refresh"));
    g_count = 0;
    object_method(x->dl, gensym("refresh"));
    EXPECT_EQ(content->getNumPhotos(), 0);
    const juce::Image img = content->createComponentSnapshot(content->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(img.getPixelAt(250, 50).getARGB(), juce::Colours::yellow.getARGB());
}

TEST_F(DragListTest, APhotoShowsItsPictureScaledInsideAOnePixelMarginAndFramedWhenSelected) {
    // A 10 x 10 red picture, named by its full path; the second photo's
    // name finds nothing and it stays empty.
    const juce::File file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                .getChildFile("kvt_draglist_" + juce::String(juce::Time::currentTimeMillis()) + ".png");
    {
        juce::Image red(juce::Image::ARGB, 10, 10, true);
        red.clear(red.getBounds(), juce::Colours::red);
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        juce::PNGImageFormat().writeImageToStream(red, out);
    }
    // Photo 0 is named by the picture's full path, and photo 1 by a name that finds nothing.
    g_sources = {file.getFullPathName().toStdString(), "kvt_no_such_picture.png"};
    g_photos = 1;
    g_count = 2;
    t_dlowner *x = owner_box(500, 300);
    ASSERT_NE(x, nullptr);
    make_view(patcher);
    PhotoGridComponent *grid = grid_of(x);
    ASSERT_NE(grid, nullptr);
    object_method(x->dl, gensym("showview"), reinterpret_cast<void *>(1));
    PhotoGridContentComponent *content = grid->getContent();
    ASSERT_EQ(content->getNumPhotos(), 2);
    PhotoComponent *p = content->getPhoto(0);
    EXPECT_TRUE(p->hasPicture());
    EXPECT_FALSE(content->getPhoto(1)->hasPicture());
    PhotoComponent *empty = content->getPhoto(1);
    // 41,41 is the middle of the 83-pixel cell.
    EXPECT_EQ(empty->createComponentSnapshot(empty->getLocalBounds(), true, 1.0f).getPixelAt(41, 41).getARGB(),
              juce::Colours::lime.getARGB())
        << "a photo without a picture is the owner's to paint";
    // The tooltip shows only the file name, not its path.
    EXPECT_EQ(p->getTooltip(), file.getFileName());
    auto snap = [&] { return p->createComponentSnapshot(p->getLocalBounds(), true, 1.0f); };
    juce::Image img = snap();
    // The 10 x 10 picture is scaled to fill the cell inside a one-pixel margin. Pixel 1,1 is
    // already red, while columns 0 and 82 stay transparent.
    EXPECT_EQ(img.getPixelAt(41, 41).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ(img.getPixelAt(1, 1).getARGB(), juce::Colours::red.getARGB());
    EXPECT_EQ(img.getPixelAt(0, 41).getAlpha(), 0) << "the margin is left to the grid";
    EXPECT_EQ(img.getPixelAt(82, 41).getAlpha(), 0);
    // Selecting draws a frame of black at 40% alpha over the picture's edge. The red channel is
    // checked within 2 to allow for rounding, and the centre stays unframed.
    content->select(0);
    img = snap();
    const juce::Colour frame = juce::Colours::red.overlaidWith(juce::Colours::black.withAlpha(0.4f));
    EXPECT_LE(std::abs(img.getPixelAt(1, 41).getRed() - frame.getRed()), 2);
    EXPECT_EQ(img.getPixelAt(41, 41).getARGB(), juce::Colours::red.getARGB());
    file.deleteFile();
}

// No photo flag, so the contained component is the list, there is no grid, and showview leaves the
// 5 rows as they were.
TEST_F(DragListTest, AListWithoutPhotosShowsOnlyTheListAndShowviewDoesNothing) {
    t_dlowner *x = owner_box();
    ASSERT_NE(x, nullptr);
    t_object *v = make_view(patcher);
    PlaylistComponent *list = list_of(x);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(contained(v, x), list);
    EXPECT_EQ(grid_of(x), nullptr);
    object_method(x->dl, gensym("showview"), reinterpret_cast<void *>(1));
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->getNumRows(), 5);
}

// ---- the list's rows

TEST_F(DragListTest, SelectingRowThreeAfterRowOneSendsTheDeselectionThenThree) {
    t_dlowner *x = owner_box();
    ASSERT_NE(x, nullptr);
    make_view(patcher);
    PlaylistComponent *list = list_of(x);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getNumRows(), 5);
    juce::Component *r1 = row_component(list, 1), *r3 = row_component(list, 3);
    ASSERT_NE(r1, nullptr);
    ASSERT_NE(r3, nullptr);
    // Row 1 is selected first, so the next selection must first report leaving it.
    r1->mouseDown(event_on(r1, {4, 7}));
    r1->mouseUp(event_on(r1, {4, 7}));
    g_heard.clear();
    r3->mouseDown(event_on(r3, {4, 7}));
    r3->mouseUp(event_on(r3, {4, 7}));
    // Selecting row 3 reports "itemselected 0" before "itemselected 3", and only one click, at the
    // press point.
    EXPECT_EQ(only("itemselected"), (std::vector<std::string>{"itemselected 0", "itemselected 3"}));
    EXPECT_EQ(only("itemclicked"), (std::vector<std::string>{"itemclicked 3 at 4,7"}));
    EXPECT_TRUE(list->getRow(3)->isSelected());
    EXPECT_FALSE(list->getRow(1)->isSelected());
}

TEST_F(DragListTest, AnOwnerThatWantsClicksGetsPressAndReleaseAndNothingIsSelected) {
    // Set before the owner exists. The list asks it at each press.
    g_wantclick = 1;
    t_dlowner *x = owner_box();
    ASSERT_NE(x, nullptr);
    make_view(patcher);
    PlaylistComponent *list = list_of(x);
    ASSERT_NE(list, nullptr);
    juce::Component *r2 = row_component(list, 2);
    ASSERT_NE(r2, nullptr);
    r2->mouseDown(event_on(r2, {8, 3}));
    r2->mouseUp(event_on(r2, {9, 4}));
    // The press and the release are reported with their own points, 8,3 and 9,4, and no
    // itemselected is heard.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"itemmousedown 2 at 8,3", "itemmouseup 2 at 9,4"}));
    EXPECT_EQ(list->getTreeView()->getNumSelectedItems(), 0);
}

// make_view gives a view with no window.
TEST_F(DragListTest, AViewWithoutAWindowPopsUpNoMenu) {
    t_dlowner *x = owner_box();
    ASSERT_NE(x, nullptr);
    make_view(patcher);
    PlaylistComponent *list = list_of(x);
    ASSERT_NE(list, nullptr);
    juce::Component *r0 = row_component(list, 0);
    ASSERT_NE(r0, nullptr);
    g_menu = {gensym("Open")};
    g_popup_answer = 0;
    // The row is still selected and the menu is still asked for. But the fake popup never runs,
    // even with an entry and answer 0 ready.
    r0->mouseDown(event_on(r0, {5, 5}, juce::ModifierKeys(juce::ModifierKeys::popupMenuClickModifier)));
    EXPECT_EQ(g_heard, (std::vector<std::string>{"itemselected 0", "getcontextualmenu 0"}));
}

TEST_F(DragListTest, TheListPaintsItsLinesAndTheOwnerPaintsItsRows) {
    // Three rows in a 200-pixel list, with row 1 painted by the owner.
    g_count = 3;
    g_painted_row = 1;
    t_dlowner *x = owner_box(200, 200);
    ASSERT_NE(x, nullptr);
    t_object *v = make_view(patcher);
    PlaylistComponent *list = list_of(x);
    ASSERT_NE(list, nullptr);
    settle(v);
    const juce::Image img = list->createComponentSnapshot(list->getLocalBounds(), true, 1.0f);
    const juce::Colour line = juce_color_from_jrgba(list->getLineColour());
    // The expected pixels imply 30-pixel rows: lines at 0, 60 and 150 fall on row boundaries, y 45
    // lies in row 1 and y 15 in row 0.
    EXPECT_EQ(img.getPixelAt(100, 0), line);
    EXPECT_EQ(img.getPixelAt(100, 60), line);
    EXPECT_EQ(img.getPixelAt(100, 150), line) << "lines go on below the last row";
    EXPECT_EQ(img.getPixelAt(100, 45).getARGB(), juce::Colours::blue.getARGB()) << "row 1, painted by the owner";
    EXPECT_EQ(img.getPixelAt(100, 15).getARGB(), juce::Colours::yellow.getARGB()) << "the owner's background";

    // "size": rows follow the new height; the same height changes nothing.
    object_method_float(x->dl, gensym("size"), 20, nullptr);
    EXPECT_EQ(list->getRow(0)->getItemHeight(), 20);
    EXPECT_TRUE(pump_until([&] { return list->getRow(2)->getItemPosition(false).getY() == 40; }))
        << list->getRow(2)->getItemPosition(false).getY();
    // The list's own colour, by message.
    t_jrgba red{1, 0, 0, 1};
    // At 20-pixel rows, y 10 lies in unpainted row 0, so the list's own red replaces the owner's
    // yellow there.
    object_method(x->dl, gensym("bgcolor"), &red);
    const juce::Image after = list->createComponentSnapshot(list->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(after.getPixelAt(100, 10).getARGB(), juce::Colours::red.getARGB());
}

TEST_F(DragListTest, DropsReachTheOwnerWithTheirPlaceAndATrueAnswerRebuilds) {
    g_count = 4;
    t_dlowner *x = owner_box();
    ASSERT_NE(x, nullptr);
    make_view(patcher);
    PlaylistComponent *list = list_of(x);
    ASSERT_NE(list, nullptr);
    PlaylistItem *root = list->getRootItem();
    const juce::StringArray files{"/tmp/a.wav", "/tmp/b c.wav"};
    // A drop on row 2 asks candropfiles first and then dropfiles with onItem 1. Both pass the file
    // paths, the space included.
    EXPECT_TRUE(list->getRow(2)->isInterestedInFileDrag(files));
    list->getRow(2)->filesDropped(files, 0);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"candropfiles 2 /tmp/a.wav /tmp/b c.wav",
                                                 "dropfiles 2 1 /tmp/a.wav /tmp/b c.wav"}));
    // Between rows the tree's index stands, except 0, which is the end
    // when the last release lay below the first half row.
    struct Case {
        int insertIndex, lastUpY;
        std::string heard;
    };
    // Index 3 stays 3. Index 0 with the last release at y 5 stays 0. Index 0 with the release 100
    // pixels below the list's top becomes the count, 4.
    const Case cases[] = {
        {3, 5, "dropfiles 3 0 /tmp/a.wav /tmp/b c.wav"},
        {0, 5, "dropfiles 0 0 /tmp/a.wav /tmp/b c.wav"},
        {0, list->getY() + 100, "dropfiles 4 0 /tmp/a.wav /tmp/b c.wav"},
    };
    for (const Case &c : cases) {
        g_heard.clear();
        // Sets the list's recorded last release directly, so no real mouse is needed.
        list->getMouseListener().lastUpY = c.lastUpY;
        root->filesDropped(files, c.insertIndex);
        EXPECT_EQ(g_heard, (std::vector<std::string>{c.heard})) << c.insertIndex << " " << c.lastUpY;
    }
    // Answer 0 left the rows alone. Answer 1 with a new count of 6 must rebuild.
    EXPECT_EQ(list->getNumRows(), 4);
    g_dropanswer = 1;
    g_count = 6;
    root->filesDropped(files, 1);
    EXPECT_EQ(list->getNumRows(), 6) << "a true answer asks for the rows again";

    // Drags inside Kivo: only a description of the live drag record counts.
    g_heard.clear();
    g_dropanswer = 0;
    // Asking for row 1's description calls setname with the owner's name and sets dragrole to the
    // owner's role.
    const juce::var description = list->getRow(1)->getDragSourceDescription();
    EXPECT_EQ(g_heard, (std::vector<std::string>{"setname clip one"}));
    EXPECT_EQ(object_attr_getsym(&x->b.b_ob, gensym("dragrole")), gensym("audiofile"));
    // The description's text parses back into a drag whose first object is the owner box.
    t_jdrag *drag = jdrag_fromstring(description.toString().toRawUTF8());
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(jdrag_getobject(drag, 0), &x->b.b_ob);
    g_heard.clear();
    const juce::DragAndDropTarget::SourceDetails good(description, nullptr, {0, 0});
    // Any text that does not parse as a drag counts as no drag.
    const juce::DragAndDropTarget::SourceDetails bad(juce::var("not a drag"), nullptr, {0, 0});
    EXPECT_TRUE(list->getRow(3)->isInterestedInDragSource(good));
    EXPECT_FALSE(list->getRow(3)->isInterestedInDragSource(bad));
    list->getRow(3)->itemDropped(good, 0);
    list->getRow(3)->itemDropped(bad, 0);
    root->itemDropped(good, 2);
    // Exactly these three reports arrive, in this order. Nothing comes of the bad details, and a
    // drop on the root reports onItem 0 with the insert index.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"item_acceptsdrag 1", "item_dragdrop 1 3", "item_dragdrop 0 2"}));
    // The one drag record starts afresh with every drag out of a row.
    EXPECT_TRUE(list->getRow(0)->getDragSourceDescription().toString().isEmpty()) << "the owner says no";
}

// ---- a user's clicks in a locked window

class DragListWindowTest : public DragListTest {
protected:
    // Opens an X connection for faking a user's pointer and buttons, and fails the test if none
    // opens.
    void SetUp() override {
        DragListTest::SetUp();
        if (IsSkipped()) return;
        dpy = kivo::test::xtest_open();
        ASSERT_NE(dpy, nullptr);
    }
    void TearDown() override {
        if (dpy) {
            // Releases the button before closing, so a test that stopped mid-click leaves no
            // button held.
            kivo::test::xtest_button(dpy, false);
            XCloseDisplay(dpy);
        }
        DragListTest::TearDown();
    }
    // The list of an owner box in a locked window of its own.
    PlaylistComponent *in_window() {
        t_dlowner *x = owner_box(300, 200);
        if (!x) return nullptr;
        // Opens the patcher's window, then waits for the view to report itself visible and for its
        // layout to settle.
        object_method(patcher, gensym("vis"));
        view = jpatcher_get_firstview(patcher);
        if (!view) return nullptr;
        pump_until([&] { return object_attr_getlong(view, gensym("visible")) == 1; });
        pump(300);
        settle(view);
        PlaylistComponent *list = list_of(x);
        if (!list) return nullptr;
        // Brings the window to the front so the faked clicks land on it.
        if (auto *top = list->getTopLevelComponent()) top->toFront(true);
        // The default count is 5, so row 4 existing means every row is laid out.
        pump_until([&] { return row_component(list, 4) != nullptr; });
        return list;
    }
    // A click of the button on the middle of row i, as a user makes it.
    void click_row(PlaylistComponent *list, int i, unsigned button = 1) {
        juce::Component *row = row_component(list, i);
        ASSERT_NE(row, nullptr);
        // Clicks at the row's centre in screen coordinates. In X numbering, button 1 is the left
        // button and 3 the right.
        const juce::Point<int> c = row->getScreenBounds().getCentre();
        kivo::test::xtest_move(dpy, c.x, c.y);
        // The waits let the pointer move arrive before the press, and the press and release be
        // handled before the test looks.
        pump(60);
        XTestFakeButtonEvent(dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
        XFlush(dpy);
        pump(150);
    }
    Display *dpy = nullptr;
    t_object *view = nullptr;
};

TEST_F(DragListWindowTest, ClickingRowsSelectsThemAndACancelledMenuSendsNothing) {
    PlaylistComponent *list = in_window();
    ASSERT_NE(list, nullptr);
    click_row(list, 1);
    g_heard.clear();
    click_row(list, 3);
    // Real clicks give the same selection reports as the synthetic ones, with one plain click.
    EXPECT_EQ(only("itemselected"), (std::vector<std::string>{"itemselected 0", "itemselected 3"}));
    EXPECT_EQ(only("itemclicked").size(), 1u);

    // The application's own menu, closed without a choice.
    if (!savedPopup) GTEST_SKIP() << "no application menus in this binary";
    g_real_popup = savedPopup;
    g_patcherview_hooks.menu_proxy_popup = real_proxy_popup;
    g_menu = {gensym("Open"), gensym("Remove")};
    g_heard.clear();
    // Closes the real menu 400 ms after the right click, with no choice made.
    juce::Timer::callAfterDelay(400, [] { juce::PopupMenu::dismissAllActiveMenus(); });
    click_row(list, 2, 3);
    pump(500);
    EXPECT_EQ(only("getcontextualmenu"), (std::vector<std::string>{"getcontextualmenu 2"}));
    // The real menu returns -1 when dismissed, so no result reaches the owner.
    EXPECT_EQ(only("real menu"), (std::vector<std::string>{"real menu -1"}));
    EXPECT_TRUE(only("contextualmenuresult").empty());
    EXPECT_TRUE(only("itemclicked").empty()) << "a contextual click is no plain click";
}

TEST_F(DragListWindowTest, AContextualClickOffersTheOwnersMenuAndOnlyAChoiceIsReported) {
    PlaylistComponent *list = in_window();
    ASSERT_NE(list, nullptr);
    g_heard.clear();
    juce::Component *r1 = row_component(list, 1);
    ASSERT_NE(r1, nullptr);
    // Right button with the popup modifier, as a contextual click arrives.
    const juce::ModifierKeys right(juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::popupMenuClickModifier);
    // No menu from the owner: nothing pops up and it hears no click.
    r1->mouseDown(event_on(r1, {5, 5}, right));
    // The row is selected and the menu asked for. With an empty g_menu no popup runs and no click
    // is reported.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"itemselected 1", "getcontextualmenu 1"}));
    g_menu = {gensym("Open"), gensym("-"), gensym("Remove")};
    struct Case {
        long answer;
        std::vector<std::string> heard;
    };
    // Only -1 is a cancel; 0 is reported like any other choice. Row 1 is already selected, so no
    // itemselected appears again.
    const Case cases[] = {
        {-1, {"getcontextualmenu 1", "menu Open - Remove"}}, // cancelled: no result
        {2, {"getcontextualmenu 1", "menu Open - Remove", "contextualmenuresult 1 2"}},
        {0, {"getcontextualmenu 1", "menu Open - Remove", "contextualmenuresult 1 0"}},
    };
    for (const Case &c : cases) {
        g_heard.clear();
        g_popup_answer = c.answer;
        r1->mouseDown(event_on(r1, {5, 5}, right));
        EXPECT_EQ(g_heard, c.heard) << c.answer;
    }
}

// ---- owners that answer nonsense, and views that go

TEST_F(DragListTest, AnOwnerThatRebuildsFromItsHandlersDeletesNothingStillInUse) {
    g_photos = 1;
    g_count = 3;
    // Every selection, mouse and photo-press report now rebuilds the drag list from inside its own
    // event.
    g_refresh_from_handlers = 1;
    t_dlowner *x = owner_box();
    ASSERT_NE(x, nullptr);
    make_view(patcher);
    PlaylistComponent *list = list_of(x);
    PhotoGridComponent *grid = grid_of(x);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(grid, nullptr);
    // The selection's report rebuilds the rows under the click.
    juce::Component *r1 = row_component(list, 1);
    ASSERT_NE(r1, nullptr);
    // itemselected rebuilds the rows, so no itemclicked follows for the row that was pressed. The
    // count stays 3.
    r1->mouseDown(event_on(r1, {4, 4}));
    EXPECT_EQ(only("itemselected"), (std::vector<std::string>{"itemselected 1"}));
    EXPECT_TRUE(only("itemclicked").empty()) << "the row clicked is gone";
    EXPECT_EQ(list->getNumRows(), 3);
    // The press on a photo rebuilds the grid under it.
    PhotoComponent *p = grid->getContent()->getPhoto(0);
    // photomousedown rebuilds the grid under the press, so no "mouse" report follows.
    p->mouseDown(event_on(p, {4, 4}));
    EXPECT_EQ(only("mouse"), std::vector<std::string>{});
    EXPECT_EQ(grid->getContent()->getNumPhotos(), 3);
}

TEST_F(DragListTest, CountsOutOfRangeLeaveTheRowsAndPhotosAsTheyWere) {
    g_photos = 1;
    g_count = 4;
    t_dlowner *x = owner_box();
    ASSERT_NE(x, nullptr);
    make_view(patcher);
    PlaylistComponent *list = list_of(x);
    PhotoGridComponent *grid = grid_of(x);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(grid, nullptr);
    // Each count is negative or above kDragListMaxItems, and each refresh must keep both the 4
    // rows and the 4 photos.
    for (long bad : {-1L, -100000L, LONG_MIN, kDragListMaxItems + 1, LONG_MAX}) {
        g_count = bad;
        object_method(x->dl, gensym("refresh"));
        EXPECT_EQ(list->getNumRows(), 4) << bad;
        EXPECT_EQ(grid->getContent()->getNumPhotos(), 4) << bad;
    }
    // A drop between rows corrects index 0 with the count: a bad count is
    // no rows.
    g_count = -5;
    EXPECT_EQ(list->correctedInsertIndex(0), 0);
    EXPECT_EQ(list->correctedInsertIndex(3), 3);
}

TEST_F(DragListTest, MessagesAfterTheViewWentDoNothing) {
    g_photos = 1;
    t_dlowner *x = owner_box();
    ASSERT_NE(x, nullptr);
    t_object *v = make_view(patcher);
    ASSERT_NE(list_of(x), nullptr);
    // After the view is freed, pumping once lets the drag list drop its components.
    object_free(v);
    pump(1);
    EXPECT_EQ(list_of(x), nullptr);
    EXPECT_EQ(grid_of(x), nullptr);
    // refresh, size, showview and bgcolor arrive with no view at all.
    object_method(x->dl, gensym("refresh"));
    object_method_float(x->dl, gensym("size"), 12, nullptr);
    object_method(x->dl, gensym("showview"), reinterpret_cast<void *>(1));
    t_jrgba c{0, 0, 0, 1};
    object_method(x->dl, gensym("bgcolor"), &c);
    // A view made later shows the list again, at the new row height.
    t_object *v2 = make_view(patcher);
    ASSERT_NE(list_of(x), nullptr);
    // The size given while no view existed still applies: the new view's rows are 12 pixels high.
    EXPECT_EQ(list_of(x)->getRowHeight(), 12);
    (void)v2;
}

} // namespace draglist_test
