// The browser's result views without a window: the list's protocol as its
// controller hears it (prefixes, selection, submenu clicks, double clicks,
// refresh), the grid's geometry, picture placement, fill and picture cache,
// and the play circle's button.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "browser/browserboxes.h"
#include "browser/resultviews.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "tests/patcherview/pv_fixture.h"

namespace resultviews_test {
namespace {

namespace fs = std::filesystem;
// Interns a C string as a symbol, the form selectors, class names and bound names take in the
// object system.
t_symbol *S(const char *s) { return gensym(s); }
// Casts any function pointer to the generic method type by way of void(*)(), so class_addmethod
// takes functions of any signature; nothing checks that the callee's parameters match what the
// sender of that selector passes.
template <class F> method M(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

// ---- a controller that answers the protocol and records what it hears

struct Heard {
    // The full selector as recorded by hear, prefix included, e.g. "filtertab_itemdblclick", or a
    // bare "count" for the shared query handler.
    std::string selector;
    // The row the call concerned, or -1 for count, which has no row.
    long row;
};

// The fake controller's instance layout: the t_object header comes first so an object pointer can
// be passed where a Fake pointer is expected.
struct Fake {
    t_object ob;
};

// Every selector that reached the fake, in arrival order; SetUp empties it, and tests clear it
// again just before the step whose calls they inspect.
std::vector<Heard> g_heard;
// The row count the fake reports; tests set it before building a component so the list sizes
// itself from it.
long g_count = 0;
// Read by f_submenucount by row index; rows outside it report no submenu.
std::vector<long> g_submenus; // itemsubmenucount per row
std::vector<std::string> g_files; // full paths served by getnthresult
// Dictionaries served by index through getnthresult; add_result fills it, and TearDown frees each
// entry and empties it.
std::vector<t_dictionary *> g_results;
std::vector<std::string> g_notified; // what the boxes told their dependents

// The name is copied into a std::string, so a record stays valid after the call.
void hear(t_symbol *s, long row) { g_heard.push_back({s->name, row}); }

// Every selector of the protocol reaches one of these through a method
// registered under both prefixes.
void f_count(Fake *, long *n) {
    // Recorded with row -1 under a bare name, whichever prefix the list asked under; the null
    // check lets a caller pass no out pointer.
    hear(S("count"), -1);
    if (n) *n = g_count;
}
// The text lives in one function-local static buffer, so a returned pointer stays valid only until
// the next getitem call; mustfree 0 tells the caller not to free it. Row 4 reads "row 4".
void f_getitem(Fake *, long row, long, char **text, char **, char **, char *mustfree) {
    static std::string buf;
    buf = "row " + std::to_string(row);
    if (text) *text = buf.data();
    if (mustfree) *mustfree = 0;
}
// Opaque black background, transparent frame and white text for every row; the submenu test finds
// the drawn triangles by their brightness against this black.
void f_itemcolors(Fake *, long, long, t_jrgba *bg, t_jrgba *frame, t_jrgba *text) {
    *bg = {0, 0, 0, 1};
    *frame = {0, 0, 0, 0};
    *text = {1, 1, 1, 1};
}
void f_submenucount(Fake *, long row, long *n) {
    // With g_submenus {0, 2, 0}, row 1 reports 2 and row 5 reports 0, so a row past the vector is
    // never indexed.
    if (n) *n = row >= 0 && row < static_cast<long>(g_submenus.size()) ? g_submenus[static_cast<size_t>(row)] : 0;
}
void f_row(Fake *, long row) {}
t_dictionary *f_getnthresult(Fake *, long index) {
    // A borrowed dictionary from g_results, or null for an index outside it.
    return index >= 0 && index < static_cast<long>(g_results.size()) ? g_results[static_cast<size_t>(index)] : nullptr;
}

// Created once by fake_init and kept for the whole run, since a registered class outlives each
// test.
t_class *g_fake_class = nullptr;

// One method per full selector, recording under its own name.
#define FAKE_ROW_METHOD(NAME)                                                                                    \
    void NAME(Fake *, long row) { hear(S(#NAME), row); }
// Each expansion records under its own function name through #NAME, so the function registered as
// results_itemselected is heard as "results_itemselected".
FAKE_ROW_METHOD(results_itemselected)
FAKE_ROW_METHOD(results_itemdblclick)
FAKE_ROW_METHOD(results_displayinfo)
FAKE_ROW_METHOD(filtertab_itemselected)
FAKE_ROW_METHOD(filtertab_itemdblclick)
FAKE_ROW_METHOD(filtertab_displayinfo)
void results_itemsubmenupopup(Fake *, long row, double *) { hear(S("results_itemsubmenupopup"), row); }
// The popup handlers take an extra double pointer that the fake ignores; only the row is recorded.
void filtertab_itemsubmenupopup(Fake *, long row, double *) { hear(S("filtertab_itemsubmenupopup"), row); }
#undef FAKE_ROW_METHOD

void fake_init() {
    // SetUp calls this before every test; only the first call builds and registers the class.
    if (g_fake_class) return;
    // The constructor reads g_fake_class, which is assigned only at the end of this function;
    // object_new calls it only after registration.
    t_class *c = class_new("resultviews_fake", M(+[]() -> void * { return object_alloc(g_fake_class); }), nullptr,
                           sizeof(Fake), nullptr, 0, 0);
    // The four query handlers are registered under both prefixes to the same functions. The event
    // selectors below each get their own function, so the prefix a list used shows in g_heard.
    for (const char *prefix : {"results", "filtertab"}) {
        auto add = [&](method m, const char *name) {
            // For the prefix "filtertab" and the name "getitem" this registers
            // "filtertab_getitem"; the temporary string lives until class_addmethod returns.
            class_addmethod(c, m, (std::string(prefix) + "_" + name).c_str(), AT_CANT, 0);
        };
        add(M(f_count), "count");
        add(M(f_getitem), "getitem");
        add(M(f_itemcolors), "itemcolors");
        add(M(f_submenucount), "itemsubmenucount");
    }
    class_addmethod(c, M(results_itemselected), "results_itemselected", AT_CANT, 0);
    class_addmethod(c, M(results_itemdblclick), "results_itemdblclick", AT_CANT, 0);
    class_addmethod(c, M(results_displayinfo), "results_displayinfo", AT_CANT, 0);
    class_addmethod(c, M(filtertab_itemselected), "filtertab_itemselected", AT_CANT, 0);
    class_addmethod(c, M(filtertab_itemdblclick), "filtertab_itemdblclick", AT_CANT, 0);
    class_addmethod(c, M(filtertab_displayinfo), "filtertab_displayinfo", AT_CANT, 0);
    class_addmethod(c, M(results_itemsubmenupopup), "results_itemsubmenupopup", AT_CANT, 0);
    class_addmethod(c, M(filtertab_itemsubmenupopup), "filtertab_itemsubmenupopup", AT_CANT, 0);
    // Registered without a prefix; the grid reaches add_result's dictionaries through it by index.
    class_addmethod(c, M(f_getnthresult), "getnthresult", AT_CANT, 0);
    // Registered in the "nobox" namespace, the one SetUp uses with object_new.
    class_register(S("nobox"), c);
    g_fake_class = c;
}

// Hears the boxes' own notifications.
struct Listener {
    t_object ob;
};
t_class *g_listener_class = nullptr;
// Keeps only the message name of each notification, so tests look for names such as
// "results_refreshed" or "searchtext"; the sender and data are ignored.
t_kivo_err listener_notify(Listener *, t_symbol *, t_symbol *msg, void *, void *) {
    g_notified.push_back(msg->name);
    return KIVO_ERR_NONE;
}

class ResultViews : public ::testing::Test {
protected:
    void SetUp() override {
        // Both classes must exist before the object_new calls below.
        fake_init();
        if (!g_listener_class) {
            g_listener_class = class_new("resultviews_listener", M(+[]() -> void * { return object_alloc(g_listener_class); }),
                                         nullptr, sizeof(Listener), nullptr, 0, 0);
            class_addmethod(g_listener_class, M(listener_notify), "notify", AT_CANT, 0);
            class_register(S("nobox"), g_listener_class);
        }
        controller = static_cast<t_object *>(object_new(S("nobox"), S("resultviews_fake")));
        // The controller is bound to the name make_box writes as "controllername", which is how a
        // box finds it.
        S("__resultviews_ctl__")->thing = controller;
        listener = static_cast<t_object *>(object_new(S("nobox"), S("resultviews_listener")));
        // The records are cleared after the objects are made, so anything heard while they were
        // created is dropped.
        g_heard.clear();
        g_notified.clear();
        g_submenus.clear();
        g_count = 0;
    }
    void TearDown() override {
        // Components go first, while the boxes they were made for still exist; the patchers are
        // freed after them.
        components.clear();
        kivo::test::pv::free_patchers(patchers);
        for (t_dictionary *d : g_results) object_free(d);
        g_results.clear();
        // The binding is cleared before the controller is freed, so the name never points at a
        // freed object.
        S("__resultviews_ctl__")->thing = nullptr;
        object_free(listener);
        object_free(controller);
        // dir is set only by png, so only tests that wrote pictures remove a temporary tree.
        if (!dir.empty()) fs::remove_all(dir);
    }

    // A box of the class in a patcher of its own, driven by the fake.
    t_object *make_box(const char *cls, const std::string &extra = "") {
        // One box, obj-1, at 10,10 and 400 by 400; extra is appended to its JSON after
        // controllername, e.g. ",\"multiselect\":1".
        const std::string json = kivo::test::pv::patcher_json(
            {{"obj-1", "", 10, 10, 400, 400, 1, 0, ",\"controllername\":\"__resultviews_ctl__\"" + extra, cls}});
        t_object *p = kivo::test::pv::load_patcher("resultviews.kivopat", json, patchers);
        if (!p) return nullptr;
        t_object *box = jbox_get_object(jpatcher_get_firstobject(p));
        // Attaching the listener routes the box's notifications into g_notified.
        object_attach_byptr_register(listener, box, S("nobox"));
        return box;
    }

    std::vector<std::string> heard_names() const {
        std::vector<std::string> out;
        for (const Heard &h : g_heard) out.push_back(h.selector);
        return out;
    }

    std::vector<long> selected(t_object *box) {
        long ac = 0;
        t_atom *av = nullptr;
        // Reads the attribute as atoms; the array the getter hands back is released below with
        // sysmem_freeptr.
        object_attr_getvalueof(box, S("selected"), &ac, &av);
        std::vector<long> out;
        for (long i = 0; i < ac; ++i) out.push_back(static_cast<long>(atom_getlong(av + i)));
        if (av) sysmem_freeptr(av);
        return out;
    }

    void set_selected(t_object *box, std::vector<long> rows) {
        // The rows are passed unsorted and possibly out of range, so tests see how the box
        // normalises them.
        std::vector<t_atom> av(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) atom_setlong(&av[i], rows[i]);
        object_attr_setvalueof(box, S("selected"), static_cast<long>(av.size()), av.data());
    }

    // A PNG of one colour in dir/sub/name.
    std::string png(const std::string &sub, const std::string &name, juce::Colour c, int w = 40, int h = 40) {
        // One temporary folder per test, made on the first picture; mkdtemp fills in the XXXXXX of
        // tmpl in place.
        if (dir.empty()) {
            char tmpl[] = "/tmp/kivo-resultviews-XXXXXX";
            dir = mkdtemp(tmpl);
        }
        fs::create_directories(dir / sub);
        const fs::path f = dir / sub / name;
        juce::Image img(juce::Image::RGB, w, h, true);
        juce::Graphics(img).fillAll(c);
        juce::File file(f.string());
        // A FileOutputStream on an existing file writes at its end, so any earlier file of that
        // name is deleted first.
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(img, out);
        return f.string();
    }

    void add_result(const std::string &full) {
        // Splits a full path into "filename" and "metadata"/"path", so the two same.png files
        // differ only in their folder.
        t_dictionary *d = dictionary_new();
        const fs::path p(full);
        dictionary_appendsym(d, S("filename"), S(p.filename().string().c_str()));
        t_dictionary *meta = dictionary_new();
        dictionary_appendsym(meta, S("path"), S(p.parent_path().string().c_str()));
        dictionary_appenddictionary(d, S("metadata"), &meta->ob);
        g_results.push_back(d);
    }

    t_object *controller = nullptr, *listener = nullptr;
    std::vector<t_object *> patchers;
    std::vector<std::unique_ptr<juce::Component>> components;
    fs::path dir;
};

// ---- the list

TEST_F(ResultViews, ListSelectionReadsBackSortedAndTellsTheLastRowKept) {
    // multiselect allows more than one row to be selected.
    t_object *box = make_box("results", ",\"multiselect\":1");
    ASSERT_NE(box, nullptr);
    g_count = 10;
    components.emplace_back(results_newcomponent(box));
    juce::ListBox *list = results_getlist(components.back().get());
    ASSERT_NE(list, nullptr);
    // The component gets a size before updateContent, so the list has room for rows.
    components.back()->setSize(200, 300);
    list->updateContent();

    g_heard.clear();
    set_selected(box, {5, 3, 42}); // 42 is past the count
    // Sorted ascending, with rows at or past the count of 10 dropped: {5, 3, 42} reads back as {3,
    // 5}.
    EXPECT_EQ(selected(box), (std::vector<long>{3, 5}));
    ASSERT_FALSE(g_heard.empty());
    std::vector<Heard> told;
    for (const Heard &h : g_heard)
        if (h.selector == "results_itemselected") told.push_back(h);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].row, 3) << "nothing was selected before: the first selected row is the last";

    // The second press of a double click leaves the first press's selection.
    results_press(components.back().get(), 7, 40, 1, juce::ModifierKeys());
    g_heard.clear();
    // Click count 2 on row 7: only the double click is heard and no new selection is announced;
    // the first press at the same spot already selected row 7.
    results_press(components.back().get(), 7, 40, 2, juce::ModifierKeys());
    EXPECT_EQ(heard_names(), (std::vector<std::string>{"results_itemdblclick"}));
    EXPECT_EQ(selected(box), (std::vector<long>{7}));

    // "refresh" clears the selection and is announced.
    g_notified.clear();
    // refresh is called directly on the box.
    object_method(box, S("refresh"));
    EXPECT_TRUE(selected(box).empty());
    EXPECT_NE(std::find(g_notified.begin(), g_notified.end(), "results_refreshed"), g_notified.end());
}

TEST_F(ResultViews, ListAsksUnderItsPrefixAndOpensSubmenusOnlyInTheLeftStrip) {
    t_object *box = make_box("results", ",\"prefix\":\"filtertab\"");
    ASSERT_NE(box, nullptr);
    g_count = 3;
    // Only row 1 has a submenu.
    g_submenus = {0, 2, 0};
    components.emplace_back(results_newcomponent(box));
    juce::Component *c = components.back().get();
    c->setSize(200, 100);
    results_getlist(c)->updateContent();
    // A transparent row-sized image; paintrow draws row 1, unselected, across the full width of
    // 200.
    juce::Image img(juce::Image::ARGB, 200, 22, true);
    juce::Graphics g(img);
    results_paintrow(c, 1, g, 0, 200, 22, false);
    // The row with a submenu draws its triangles in the text colour (white)
    // at x 10, and its text starts at 20.
    EXPECT_GT(img.getPixelAt(10, 11 - 4).getBrightness(), 0.5f);
    EXPECT_LT(img.getPixelAt(16, 11).getBrightness(), 0.2f) << "nothing between the triangles and the text";

    struct Case {
        int row, x;
        bool popup;
    } cases[] = {{1, 14, true}, {1, 15, false}, {0, 3, false}};
    for (const Case &k : cases) {
        g_heard.clear();
        results_press(c, k.row, k.x, 1, juce::ModifierKeys());
        const auto names = heard_names();
        const bool popped =
            std::find(names.begin(), names.end(), "filtertab_itemsubmenupopup") != names.end();
        EXPECT_EQ(popped, k.popup) << "row " << k.row << " x " << k.x;
    }
    // Only the last case's calls remain in g_heard; none may begin with "results", since the list
    // asks under "filtertab".
    for (const std::string &n : heard_names()) EXPECT_EQ(n.rfind("results", 0), std::string::npos) << n;
}

TEST_F(ResultViews, ListWithoutControllerIsEmptyAndRefreshesAnyway) {
    // No controllername, so the box has no controller to ask.
    const std::string json =
        kivo::test::pv::patcher_json({{"obj-1", "", 10, 10, 100, 100, 1, 0, "", "results"}});
    t_object *p = kivo::test::pv::load_patcher("resultviews.kivopat", json, patchers);
    ASSERT_NE(p, nullptr);
    t_object *box = jbox_get_object(jpatcher_get_firstobject(p));
    object_attach_byptr_register(listener, box, S("nobox"));
    g_count = 5;
    components.emplace_back(results_newcomponent(box));
    // Zero rows even though the fake would answer 5, because nothing asks it.
    EXPECT_EQ(results_getlist(components.back().get())->getModel()->getNumRows(), 0);
    object_method(box, S("refresh"));
    // The fake was never asked anything, yet the refresh is still announced.
    EXPECT_TRUE(g_heard.empty());
    EXPECT_EQ(g_notified, (std::vector<std::string>{"results_refreshed"}));
}

// ---- the grid

TEST_F(ResultViews, GridGeometry) {
    // The cases expect at least two columns even when the width fits fewer: 100 wide fits one 80
    // tile but gives 2 columns of 50. For 400 and 120, 3 columns of 133 (400/3 rounded down);
    // itemsize 0 acts as 80, giving 5 columns of 80. Five tiles in 2 columns make 3 rows of 50, so
    // 150 high.
    struct Case {
        int width;
        long itemsize;
        int count, columns, tile, height;
    } cases[] = {
        {100, 500, 0, 2, 50, 100}, // narrow: 2 columns whatever the size; no tiles: 100 high
        {100, 80, 5, 2, 50, 150},  // 5 tiles in 2 columns of 50
        {400, 120, 0, 3, 133, 100},
        {400, 0, 0, 5, 80, 100}, // itemsize 0 counts as 80
        {400, 300, 1, 2, 200, 200},
    };
    for (const Case &c : cases) {
        const PhotoGridGeometry g = photogrid_geometry(c.width, c.itemsize, c.count);
        EXPECT_EQ(g.columns, c.columns) << c.width << "/" << c.itemsize;
        EXPECT_EQ(g.tile, c.tile) << c.width << "/" << c.itemsize;
        EXPECT_EQ(g.contentHeight, c.height) << c.width << "/" << c.itemsize << " n " << c.count;
    }
}

TEST_F(ResultViews, PicturePlacementCropsAndFits) {
    // sw and sh are the picture's size, w and h the target's. Cropping 200x100 into a square takes
    // the middle 100x100 from x 50 when centred and from x 0 otherwise; fitting 100x200 keeps the
    // whole picture and draws it 25x50. A 20x30 picture already inside 50x50 is not enlarged, and
    // 200x40 fits as 50x10.
    struct Case {
        int sw, sh, w, h;
        bool fit, centred;
        PhotoPlacement want;
    } cases[] = {
        {200, 100, 50, 50, false, true, {50, 0, 100, 100, 50, 50}},
        {200, 100, 50, 50, false, false, {0, 0, 100, 100, 50, 50}},
        {100, 200, 50, 50, false, true, {0, 50, 100, 100, 50, 50}},
        {100, 200, 50, 50, true, true, {0, 0, 100, 200, 25, 50}},
        {20, 30, 50, 50, true, true, {0, 0, 20, 30, 20, 30}},
        {200, 40, 50, 50, true, true, {0, 0, 200, 40, 50, 10}}, // wider only
        {0, 0, 50, 50, false, true, {0, 0, 0, 0, 50, 50}},       // an empty picture divides by nothing
    };
    for (const Case &c : cases) {
        const PhotoPlacement p = photogrid_placement(c.sw, c.sh, c.w, c.h, c.fit, c.centred);
        EXPECT_EQ(std::vector<int>({p.srcX, p.srcY, p.srcW, p.srcH, p.dstW, p.dstH}),
                  std::vector<int>({c.want.srcX, c.want.srcY, c.want.srcW, c.want.srcH, c.want.dstW, c.want.dstH}))
            << c.sw << "x" << c.sh << " fit " << c.fit << " centred " << c.centred;
    }
}

// Two files of one name in two folders are two pictures; a file that is
// not a picture stays a placeholder; the cache keeps within its bound.
TEST_F(ResultViews, GridFillsFromResultsAndCachesByFullPath) {
    // The picture cache is shared by every grid in the process, so each test starts and ends by
    // emptying it.
    photogrid_cacheclear();
    const std::string red = png("one", "same.png", juce::Colours::red);
    const std::string blue = png("two", "same.png", juce::Colours::blue);
    fs::create_directories(dir / "three");
    // A file named like a PNG that holds text, so it cannot be read as a picture.
    std::ofstream(dir / "three" / "broken.png") << "not a picture";
    add_result(red);
    add_result(blue);
    add_result((dir / "three" / "broken.png").string());
    g_count = 3;
    // An itemsize of 120 in a width of 400 gives tiles of 133, hence tile 1 at x 133 below.
    t_object *box = make_box("photogrid", ",\"kind\":\"imagefile\",\"itemsize\":120");
    ASSERT_NE(box, nullptr);
    components.emplace_back(photogrid_newcomponent(box, nullptr));
    juce::Component *grid = components.back().get();
    grid->setSize(400, 300);
    // Each refresh is followed by photogrid_fillnow before the tiles are counted.
    object_method(box, S("refresh"));
    photogrid_fillnow(box);
    ASSERT_EQ(photogrid_tilecount(grid), 3);
    EXPECT_NE(std::find(g_notified.begin(), g_notified.end(), "results_refreshed"), g_notified.end());
    EXPECT_EQ(photogrid_tile(grid, 1)->getBounds(), juce::Rectangle<int>(133, 0, 133, 133));

    // Samples a snapshot a third of the way in from the tile's top left corner.
    auto centre = [&](int i) {
        juce::Component *t = photogrid_tile(grid, i);
        juce::Image img = t->createComponentSnapshot(t->getLocalBounds(), false);
        return img.getPixelAt(img.getWidth() / 3, img.getHeight() / 3);
    };
    EXPECT_FALSE(photogrid_tileplaceholder(grid, 0));
    EXPECT_EQ(centre(0), juce::Colours::red);
    EXPECT_EQ(centre(1), juce::Colours::blue) << "same name, other folder: its own picture";
    EXPECT_TRUE(photogrid_tileplaceholder(grid, 2));
    // Three entries for three results, the unreadable file included.
    EXPECT_EQ(photogrid_cachesize(), 3u);

    // A refresh that returns the same files takes them from the cache: the
    // files may be gone by now.
    fs::remove(red);
    // g_count is still 3 and the red entry is still in g_results.
    object_method(box, S("refresh"));
    photogrid_fillnow(box);
    ASSERT_EQ(photogrid_tilecount(grid), 2) << "the removed file adds no tile";
    EXPECT_EQ(centre(0), juce::Colours::blue);

    // The limit is shared by the whole process, so it is put back afterwards.
    const size_t saved = photogrid_cachelimit();
    photogrid_setcachelimit(2);
    add_result(png("four", "x.png", juce::Colours::green));
    g_count = 4;
    object_method(box, S("refresh"));
    photogrid_fillnow(box);
    for (int i = 0; i < photogrid_tilecount(grid); ++i) photogrid_tileplaceholder(grid, i);
    // With a limit of 2 and four results, the cache may hold at most two pictures.
    EXPECT_LE(photogrid_cachesize(), 2u);
    photogrid_setcachelimit(saved);
    photogrid_cacheclear();
}

TEST_F(ResultViews, GridSelectionFollowsTheListRules) {
    photogrid_cacheclear();
    // Nine 8x8 grey pictures, p0 to p8, in one folder.
    for (int i = 0; i < 9; ++i) add_result(png("sel", "p" + std::to_string(i) + ".png", juce::Colours::grey, 8, 8));
    g_count = 9;
    t_object *box = make_box("photogrid", ",\"kind\":\"imagefile\"");
    components.emplace_back(photogrid_newcomponent(box, nullptr));
    juce::Component *grid = components.back().get();
    grid->setSize(400, 300);
    object_method(box, S("refresh"));
    photogrid_fillnow(box);
    ASSERT_EQ(photogrid_tilecount(grid), 9);

    // A mouse down and up at (5, 5) inside tile i with the given modifiers and a click count of 1,
    // delivered straight to the tile.
    auto press = [&](int i, juce::ModifierKeys mods) {
        juce::Component *t = photogrid_tile(grid, i);
        const juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), {5, 5}, mods, 0, 0, 0, 0, 0, t, t,
                                 juce::Time::getCurrentTime(), {5, 5}, juce::Time::getCurrentTime(), 1, false);
        t->mouseDown(e);
        t->mouseUp(e.withNewPosition(juce::Point<float>(5, 5)));
    };
    press(7, juce::ModifierKeys());
    // Shift extends from the last pressed tile, 7, to 2, so rows 2 to 7.
    press(2, juce::ModifierKeys(juce::ModifierKeys::shiftModifier));
    EXPECT_EQ(selected(box), (std::vector<long>{2, 3, 4, 5, 6, 7}));
    // Command toggles row 4 alone out of the selection.
    press(4, juce::ModifierKeys(juce::ModifierKeys::commandModifier));
    EXPECT_EQ(selected(box), (std::vector<long>{2, 3, 5, 6, 7}));
    // The same normalisation as the list: sorted, and 30 is dropped as past the count of 9.
    set_selected(box, {8, 1, 30});
    EXPECT_EQ(selected(box), (std::vector<long>{1, 8}));
    photogrid_cacheclear();
}

// ---- the play circle

TEST_F(ResultViews, PlayCircleButtonAndState) {
    // In a 22x22 box the rectangle's centre is (7.66 + 3.34, 7 + 4) = (11, 11), the middle of the
    // box.
    const juce::Rectangle<float> r = PlayCircleComponent::buttonRect(22, 22);
    EXPECT_NEAR(r.getX(), 7.66, 1e-4);
    EXPECT_NEAR(r.getY(), 7.0, 1e-4);
    EXPECT_NEAR(r.getWidth(), 6.68, 1e-4);
    EXPECT_NEAR(r.getHeight(), 8.0, 1e-4);
    // For a 2x2 box the width stops at zero.
    EXPECT_EQ(PlayCircleComponent::buttonRect(2, 2).getWidth(), 0.0f) << "never negative";

    // Built with a null argument, outside any browser.
    PlayCircleComponent c(nullptr);
    c.setSize(22, 22);
    c.setState(1);
    c.setProgress(0.5);
    // initializePreview undoes the state and progress set just before.
    c.initializePreview();
    EXPECT_EQ(c.getState(), 0);
    EXPECT_EQ(c.getProgress(), 0.0);
}

// ---- the panel's small boxes

t_object *box_with_id(t_object *p, const char *id) {
    // Walks the patcher's boxes in order and returns the first box (not its object) whose "id"
    // attribute matches, or null.
    for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b))
        if (t_symbol *s = object_attr_getsym(b, gensym("id")); s && std::strcmp(s->name, id) == 0) return b;
    return nullptr;
}

TEST_F(ResultViews, SmallBoxesKeepTheirValuesInRange) {
    const std::string json = kivo::test::pv::patcher_json(
        {{"obj-1", "", 10, 10, 100, 60, 1, 1, ",\"itemtexts\":[\"Grid\",\"List\",\"Both\"]", "radiogroup"},
         {"obj-2", "", 10, 80, 120, 20, 1, 1, ",\"min\":0,\"size\":100", "rslider"},
         {"obj-3", "", 10, 110, 160, 22, 1, 1, "", "searchentry"}});
    t_object *p = kivo::test::pv::load_patcher("boxes.kivopat", json, patchers);
    ASSERT_NE(p, nullptr);
    t_object *radio = jbox_get_object(box_with_id(p, "obj-1"));
    t_object *range = jbox_get_object(box_with_id(p, "obj-2"));
    t_object *search = jbox_get_object(box_with_id(p, "obj-3"));
    ASSERT_TRUE(radio && range && search);
    for (t_object *b : {radio, range, search}) object_attach_byptr_register(listener, b, S("nobox"));

    struct RadioCase {
        long in, want;
    } radios[] = {{1, 1}, {7, 2}, {-3, 0}};
    for (const RadioCase &k : radios) {
        // The integer travels in the pointer-sized argument slot.
        object_method(radio, S("int"), reinterpret_cast<void *>(static_cast<t_ptr_int>(k.in)));
        EXPECT_EQ(object_attr_getlong(radio, S("value")), k.want) << k.in;
    }
    struct RangeCase {
        double a, b, lo, hi;
    } ranges[] = {{25, 75, 25, 75}, {80, 10, 10, 80}, {-5, 500, 0, 100}};
    for (const RangeCase &k : ranges) {
        t_atom av[2];
        atom_setfloat(av, k.a);
        atom_setfloat(av + 1, k.b);
        object_method_typed(range, S("set"), 2, av, nullptr);
        EXPECT_EQ(object_attr_getfloat(range, S("low")), k.lo) << k.a << " " << k.b;
        EXPECT_EQ(object_attr_getfloat(range, S("high")), k.hi) << k.a << " " << k.b;
    }
    // "set" is silent; a user's typing is told, once per change.
    g_notified.clear();
    t_atom a;
    atom_setsym(&a, S("osc"));
    object_method_typed(search, S("set"), 1, &a, nullptr);
    EXPECT_EQ(searchentry_gettext(search), S("osc"));
    EXPECT_TRUE(std::find(g_notified.begin(), g_notified.end(), "searchtext") == g_notified.end());
    searchentry_type(search, "osc");
    // Typing the text already set is no change, so nothing is told.
    EXPECT_TRUE(std::find(g_notified.begin(), g_notified.end(), "searchtext") == g_notified.end()) << "no change";
    searchentry_type(search, "oscil");
    EXPECT_EQ(std::count(g_notified.begin(), g_notified.end(), "searchtext"), 1);
}

} // namespace
} // namespace resultviews_test
