// The data tree: a client's items shown as a tree in a box of a patcher
// view (painting read back from snapshots and from the screen, callbacks,
// clients that free items while they are shown) and the demonstration box
// "jdatatreetest", which shows a folder made for each test.
#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kivo/files.h"
#include "kivo/path.h"
#include "kivo/sysmem.h"
#include "objects/jdatatreetest_internal.h"
#include "pv_fixture.h"
#include "ui/datatree.h"
#include "x11_pixels.h"
#include "xtest_input.h"

namespace datatree_test {

using kivo::test::pv::patcher_json;

std::vector<std::string> g_log;
// What the test's callbacks answer.
int g_style = 0, g_justification = 1;
unsigned char g_subitems = 0;
const char *g_text = nullptr;
bool g_freeOnSelect = false;

const char *nm(t_jdatatreeitem *i) { return i && i->name ? i->name->name : "?"; }
void cb_openclose(t_jdatatree *, t_jdatatreeitem *i, unsigned char open) {
    g_log.push_back(std::string("open ") + nm(i) + " " + std::to_string(open));
}
void cb_click(t_jdatatree *, t_jdatatreeitem *i, long, long) { g_log.push_back(std::string("click ") + nm(i)); }
void cb_select(t_jdatatree *, t_jdatatreeitem *i, unsigned char on) {
    g_log.push_back(std::string("select ") + nm(i) + " " + std::to_string(on));
    if (g_freeOnSelect && on) object_free(i);
}
void cb_subitems(t_jdatatree *, t_jdatatreeitem *, unsigned char *has) { *has = g_subitems; }
void cb_style(t_jdatatree *, t_jdatatreeitem *, int *style, int *just) {
    *style = g_style;
    *just = g_justification;
}
void cb_text(t_jdatatree *, t_jdatatreeitem *, char **text, long *length) {
    if (!g_text) return;
    const long n = static_cast<long>(std::strlen(g_text));
    *text = sysmem_newptr(n + 1); // the view frees it
    std::memcpy(*text, g_text, static_cast<size_t>(n) + 1);
    *length = n;
}
void cb_red(t_jdatatree *, t_jdatatreeitem *, t_jrgba *c) { *c = t_jrgba{1, 0, 0, 1}; }
void cb_nopaint(t_jdatatree *, t_jdatatreeitem *) {}

std::vector<std::string> names(juce::TreeViewItem *parent) {
    std::vector<std::string> out;
    for (int i = 0; parent && i < parent->getNumSubItems(); ++i)
        out.push_back(static_cast<DataTreeItemComponent *>(parent->getSubItem(i))->name->name);
    return out;
}

juce::TreeViewItem *child(juce::TreeViewItem *parent, const std::string &name) {
    for (int i = 0; parent && i < parent->getNumSubItems(); ++i)
        if (static_cast<DataTreeItemComponent *>(parent->getSubItem(i))->name->name == name)
            return parent->getSubItem(i);
    return nullptr;
}

int count(const std::vector<kivo::post::EarlyEntry> &posts, const std::string &prefix) {
    return static_cast<int>(std::count_if(posts.begin(), posts.end(),
                                          [&](const auto &e) { return e.text.rfind(prefix, 0) == 0; }));
}

bool near(juce::Colour c, int r, int g, int b, int tolerance = 2) {
    return std::abs(c.getRed() - r) <= tolerance && std::abs(c.getGreen() - g) <= tolerance &&
           std::abs(c.getBlue() - b) <= tolerance;
}

class DataTreeTest : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        kivo::test::pv::PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        jdatatree_initclass();
        g_log.clear();
        g_style = 0, g_justification = 1, g_subitems = 0, g_text = nullptr, g_freeOnSelect = false;
        // A folder of the test's own, with hidden entries and a link back
        // to itself, as the demonstration box's default folder.
        char tmpl[] = "/tmp/kivo-datatree-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        namespace fs = std::filesystem;
        for (const char *d : {"alpha", "alpha/sub", "alpha/onlyhidden", ".dotdir"}) fs::create_directory(dir / d);
        for (const char *f : {"alpha/child1", "alpha/.hid", "alpha/sub/z", "alpha/onlyhidden/.x", "beta.txt",
                              ".secret", ".dotdir/inside", "child3"})
            std::ofstream(dir / f) << "x";
        fs::create_directory_symlink(dir, dir / "loop");
        char leaf[KIVO_FILENAME_MAX];
        ASSERT_EQ(path_frompathname(dir.c_str(), &dirid, leaf), 0);
    }
    void TearDown() override {
        kivo::test::pv::PatcherViewTest::TearDown();
        if (trees.size()) {
            for (t_jdatatree *t : trees) object_free(t);
            trees.clear();
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    // A patcher in the test's folder holding one demonstration box, which
    // shows that folder (the default folder while a patcher loads is its
    // own).
    t_object *load_demo() {
        const std::string json = patcher_json({{"obj-1", "", 10, 10, 200, 200, 1, 1, "", "jdatatreetest"}});
        auto *p = static_cast<t_object *>(
            jpatcher_load_frombuffer("tree.kivopat", dirid, json.c_str(), static_cast<long>(json.size()), 0, nullptr));
        if (p) patchers.push_back(p);
        return p;
    }
    DataTreeComponent *demo() {
        patcher = load_demo();
        if (!patcher) return nullptr;
        box = jpatcher_get_firstobject(patcher);
        view = make_view(patcher);
        return shown(view);
    }
    DataTreeComponent *shown(t_object *v) {
        juce::Component *c = nullptr;
        object_method(v, gensym("getcontainedcomponent"), box, &c);
        return dynamic_cast<DataTreeComponent *>(c);
    }

    // A tree of the test's own, shown in an object box of a view: the root
    // "r" with "a" (holding "a1" and "a2"), "b" and "c", opened.
    DataTreeComponent *client(const t_jdatatree_callbacks &cb) {
        patcher = load(patcher_json({{"obj-1", "int", 10, 10, 200, 100}}));
        if (!patcher) return nullptr;
        box = jpatcher_get_firstobject(patcher);
        view = make_view(patcher);
        tree = jdatatree_new();
        trees.push_back(tree);
        tree->owner = box;
        tree->callbacks = cb;
        if (jdatatree_patchervis(tree, view) != 0) return nullptr;
        for (const char *n : {"r", "a", "a1", "a2", "b", "c"}) items[n] = jdatatreeitem_new(gensym(n), nullptr);
        jdatatreeitem_addsubitem(items["r"], items["a"]);
        jdatatreeitem_addsubitem(items["a"], items["a1"]);
        jdatatreeitem_addsubitem(items["a"], items["a2"]);
        jdatatreeitem_addsubitem(items["r"], items["b"]);
        jdatatreeitem_addsubitem(items["r"], items["c"]);
        jdatatree_setrootitem(tree, items["r"]);
        DataTreeComponent *c = tree->component;
        c->setSize(200, 140);
        items["r"]->component->setOpen(true);
        return c;
    }

    // The rows' components follow the tree on the loop's next turn.
    static juce::Image snap(juce::Component *c) {
        pump(1);
        return c->createComponentSnapshot(c->getLocalBounds(), true, 1.0f);
    }

    std::filesystem::path dir;
    short dirid = 0;
    t_object *patcher = nullptr, *box = nullptr, *view = nullptr;
    t_jdatatree *tree = nullptr;
    std::vector<t_jdatatree *> trees;
    std::map<std::string, t_jdatatreeitem *> items;
};

// ---- the demonstration box

TEST_F(DataTreeTest, TheDemoBoxShowsItsFolderWithoutDotNamesAndDoesNotFollowALinkBack) {
    kivo::test::PostCapture capture;
    DataTreeComponent *c = demo();
    ASSERT_NE(c, nullptr);
    auto *root = static_cast<DataTreeItemComponent *>(c->getRootItem());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(root->name->name), dir.filename().string());
    EXPECT_EQ(names(root), (std::vector<std::string>{"alpha", "beta.txt", "child3", "loop"}));
    juce::TreeViewItem *alpha = child(root, "alpha");
    EXPECT_EQ(names(alpha), (std::vector<std::string>{"child1", "onlyhidden", "sub"}));
    EXPECT_EQ(names(child(alpha, "sub")), (std::vector<std::string>{"z"}));
    EXPECT_EQ(names(child(root, "loop")), (std::vector<std::string>{})) << "the link back is listed, not entered";

    // Folders with a visible entry may open; a file or a folder of hidden
    // entries may not.
    struct Case {
        juce::TreeViewItem *item;
        bool opens;
    } cases[] = {{alpha, true}, {child(alpha, "onlyhidden"), false}, {child(root, "beta.txt"), false}};
    for (const Case &k : cases) {
        ASSERT_NE(k.item, nullptr);
        EXPECT_EQ(k.item->mightContainSubItems(), k.opens) << static_cast<DataTreeItemComponent *>(k.item)->name->name;
    }
    EXPECT_GE(count(capture.take(), "jdatatreetest: subitem callback for alpha"), 1);

    // "showroot" hides and shows the root row.
    object_method(box, gensym("showroot"), 0L);
    EXPECT_FALSE(c->isRootItemVisible());
    object_method(box, gensym("showroot"), 1L);
    EXPECT_TRUE(c->isRootItemVisible());
}

TEST_F(DataTreeTest, ClosingTheViewFreesEveryItemAndAViewOpenedLaterShowsTheFolderAgain) {
    ASSERT_NE(demo(), nullptr);
    kivo::test::PostCapture capture;
    object_free(view);
    pump(1);
    // The root, 4 entries, 3 in alpha and 1 in sub.
    const auto posts = capture.take();
    EXPECT_EQ(count(posts, "freeing jdatatreeitem (callback from Component)"), 9);
    EXPECT_EQ(count(posts, "jdatatreetest: free called for "), 9);
    EXPECT_EQ(count(posts, "jdatatreetest: free called for alpha"), 1);

    view = make_view(patcher);
    DataTreeComponent *c = shown(view);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(names(c->getRootItem()), (std::vector<std::string>{"alpha", "beta.txt", "child3", "loop"}));
}

TEST_F(DataTreeTest, TwoViewsShowItemsOfTheirOwnAndClosingTheFirstKeepsTheSecond) {
    DataTreeComponent *first = demo();
    ASSERT_NE(first, nullptr);
    t_object *firstView = view;
    t_object *second = make_view(patcher);
    DataTreeComponent *c = shown(second);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->getRootItem(), first->getRootItem());
    t_jdatatree *t = c->tree;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->component, c);

    object_free(firstView);
    pump(1);
    EXPECT_EQ(t->component, c) << "the first view's going leaves the tree with the second";
    ASSERT_NE(t->rootitem, nullptr);
    kivo::test::PostCapture capture;
    child(c->getRootItem(), "child3")->setSelected(true, true);
    EXPECT_EQ(count(capture.take(), "jdatatreetest: select callback for child3 (1)"), 1);
}

TEST_F(DataTreeTest, TheDemoBoxFreedWhileShownLeavesNoItemBehind) {
    DataTreeComponent *c = demo();
    ASSERT_NE(c, nullptr);
    kivo::test::PostCapture capture;
    object_free(box);
    pump(1);
    // Its items go with its view's row components.
    EXPECT_EQ(count(capture.take(), "freeing jdatatreeitem (callback from Component)"), 9);
}

// ---- a client's tree

TEST_F(DataTreeTest, WithoutCallbacksRowsShowTheirNamesInBlackLeftAlignedOnAlternatingHoneydew) {
    DataTreeComponent *c = client({});
    ASSERT_NE(c, nullptr);
    items["b"]->component->setSelected(true, true); // row 2
    const juce::Image img = snap(c);
    const int right = c->getWidth() - 4;
    // Rows 0..3: r, a, b (selected), c. Honeydew (240, 255, 240) and powder
    // blue (176, 224, 230) at half alpha over white.
    EXPECT_TRUE(near(img.getPixelAt(right, 10), 255, 255, 255)) << img.getPixelAt(right, 10).toString();
    EXPECT_TRUE(near(img.getPixelAt(right, 30), 248, 255, 248)) << img.getPixelAt(right, 30).toString();
    EXPECT_TRUE(near(img.getPixelAt(right, 50), 216, 240, 243)) << img.getPixelAt(right, 50).toString();
    EXPECT_TRUE(near(img.getPixelAt(right, 70), 248, 255, 248)) << img.getPixelAt(right, 70).toString();

    // Each name is drawn dark at the row's left, nothing in its right half.
    for (int row = 0; row < 4; ++row) {
        int darkest = 255, rightDarkest = 255;
        for (int y = row * 20 + 2; y < row * 20 + 18; ++y)
            for (int x = 0; x < c->getWidth(); ++x) {
                const juce::Colour p = img.getPixelAt(x, y);
                const int v = std::max({(int)p.getRed(), (int)p.getGreen(), (int)p.getBlue()});
                if (x < c->getWidth() / 2) darkest = std::min(darkest, v);
                else rightDarkest = std::min(rightDarkest, v);
            }
        EXPECT_LT(darkest, 90) << "row " << row;
        EXPECT_GT(rightDarkest, 200) << "row " << row;
    }
    // Without the callback an item with sub-items may open, one without not.
    EXPECT_TRUE(items["a"]->component->mightContainSubItems());
    EXPECT_FALSE(items["b"]->component->mightContainSubItems());
}

TEST_F(DataTreeTest, TheClientsAnswersChooseTextColourPlaceAndOpenButtons) {
    t_jdatatree_callbacks cb{};
    cb.ongettext = cb_text;
    cb.ongettextcolor = cb_red;
    cb.ongettextstyle = cb_style;
    cb.onsubitems = cb_subitems;
    DataTreeComponent *c = client(cb);
    ASSERT_NE(c, nullptr);
    // An answer of 0 hides the open button even of an item with sub-items.
    g_subitems = 0;
    EXPECT_FALSE(items["a"]->component->mightContainSubItems());
    g_subitems = 1;
    EXPECT_TRUE(items["b"]->component->mightContainSubItems());

    // Text answered in red, placed by the justification (row 2, "b").
    g_text = "WW";
    const int itemX = items["b"]->component->getItemPosition(true).getX();
    for (int justification : {1, 2, 4}) {
        g_justification = justification;
        const juce::Image img = snap(c);
        int minx = c->getWidth(), maxx = -1;
        for (int y = 42; y < 58; ++y)
            for (int x = 0; x < c->getWidth(); ++x) {
                const juce::Colour p = img.getPixelAt(x, y);
                if (p.getRed() > 150 && p.getGreen() < 100 && p.getBlue() < 100) {
                    minx = std::min(minx, x);
                    maxx = std::max(maxx, x);
                }
            }
        ASSERT_GE(maxx, 0) << justification;
        if (justification == 1) EXPECT_LE(minx, itemX + 4);
        if (justification == 2) EXPECT_GE(maxx, c->getWidth() - 4);
        if (justification == 4) EXPECT_NEAR((minx + maxx) / 2.0, (itemX + c->getWidth()) / 2.0, 3);
        if (justification != 1) EXPECT_GT(minx, itemX + 20) << justification;
    }

    // With the no-paint callback set the rows show nothing of their own.
    DataTreeComponent *bare = nullptr;
    {
        t_jdatatree_callbacks none{};
        none.nodefaultpaint = cb_nopaint;
        object_free(patcher);
        patchers.clear();
        bare = client(none);
    }
    ASSERT_NE(bare, nullptr);
    const juce::Image img = snap(bare);
    for (int x = 60; x < bare->getWidth(); x += 3) EXPECT_TRUE(near(img.getPixelAt(x, 30), 255, 255, 255)) << x;
}

TEST_F(DataTreeTest, SettingARootOfATreeWithoutAViewDoesNothing) {
    t_jdatatree *t = jdatatree_new();
    trees.push_back(t);
    t_jdatatreeitem *r = jdatatreeitem_new(gensym("r"), nullptr);
    t_jdatatreeitem *k = jdatatreeitem_new(gensym("k"), nullptr);
    ASSERT_EQ(jdatatreeitem_addsubitem(r, k), 0);
    EXPECT_EQ(jdatatreeitem_addsubitem(k, r), -1) << "a parent under its own child";
    EXPECT_EQ(jdatatreeitem_addsubitem(r, k), -1) << "a row already placed";
    jdatatree_setrootitem(t, r);
    EXPECT_EQ(t->rootitem, nullptr);
    EXPECT_EQ(jdatatree_patchervis(t, nullptr), -1) << "no owner, no view";
    // An item in no view takes its sub-items with it.
    kivo::test::PostCapture capture;
    object_free(r);
    EXPECT_EQ(count(capture.take(), "freeing jdatatreeitem (callback from Component)"), 1);
}

TEST_F(DataTreeTest, AClientThatFreesItemsWhileTheyAreShownNeverCrashes) {
    t_jdatatree_callbacks cb{};
    cb.onselect = cb_select;
    cb.onopenclose = cb_openclose;
    cb.onclick = cb_click;
    DataTreeComponent *c = client(cb);
    ASSERT_NE(c, nullptr);
    items["a"]->component->setOpen(true);
    auto *root = c->getRootItem();
    ASSERT_EQ(names(root), (std::vector<std::string>{"a", "b", "c"}));
    // A shown sub-item cannot become the root as well: nothing changes.
    jdatatree_setrootitem(tree, items["a"]);
    EXPECT_EQ(c->getRootItem(), root);
    EXPECT_EQ(tree->rootitem, items["r"]);

    // A freed row paints and answers until the loop's next turn, naming no
    // freed item; then it goes.
    DataTreeItemComponent *b = items["b"]->component;
    object_free(items["b"]);
    b->setSelected(true, true);
    c->createComponentSnapshot(c->getLocalBounds());
    EXPECT_EQ(g_log, (std::vector<std::string>{"open r 1", "open a 1"}));
    pump(1);
    EXPECT_EQ(names(root), (std::vector<std::string>{"a", "c"}));

    // A freed parent takes its sub-items and their items with it.
    kivo::test::PostCapture capture;
    object_free(items["a"]);
    pump(1);
    EXPECT_EQ(count(capture.take(), "freeing jdatatreeitem (callback from Component)"), 2);
    EXPECT_EQ(names(root), (std::vector<std::string>{"c"}));

    // An item freed by the client inside its own callback.
    g_freeOnSelect = true;
    items["c"]->component->setSelected(true, true);
    pump(1);
    snap(c);
    EXPECT_EQ(names(root), (std::vector<std::string>{}));

    // The root item: the tree lets go of it, the view drops it.
    object_free(items["r"]);
    EXPECT_EQ(tree->rootitem, nullptr);
    pump(1);
    EXPECT_EQ(c->getRootItem(), nullptr);
    snap(c);
}

TEST_F(DataTreeTest, AViewOutlivingItsTreePaintsAndAnswersNothing) {
    t_jdatatree_callbacks cb{};
    cb.onselect = cb_select;
    cb.ongettextcolor = cb_red;
    DataTreeComponent *c = client(cb);
    ASSERT_NE(c, nullptr);
    object_free(tree);
    trees.clear();
    EXPECT_EQ(c->tree, nullptr);
    items["b"]->component->setSelected(true, true);
    snap(c);
    EXPECT_TRUE(g_log.empty());
}

// ---- as a user meets it

TEST_F(DataTreeTest, AUserOpensTheFolderAndSelectsARowInAWindow) {
    Display *dpy = kivo::test::xtest_open();
    if (!dpy) GTEST_SKIP() << "no X test extension";
    patcher = load_demo();
    ASSERT_NE(patcher, nullptr);
    box = jpatcher_get_firstobject(patcher);
    view = make_view(patcher, "jwind");
    object_method(view, gensym("vis"));
    settle(view);
    DataTreeComponent *c = shown(view);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(pump_until([&] { return c->isShowing(); }));
    juce::TreeViewItem *root = c->getRootItem();
    ASSERT_NE(root, nullptr);

    // A click on the empty canvas first makes the window the active one,
    // as a user would.
    kivo::test::xtest_click_at(dpy, c->getScreenX() + 300, c->getScreenY() + 100);
    pump(800);

    kivo::test::PostCapture capture;
    // The pointer first, until the row under it has heard it move there.
    auto click = [&](juce::Point<int> at, const std::function<bool()> &done) {
        juce::Component *content = c->getViewport()->getViewedComponent();
        juce::Component *row = content->getComponentAt(content->getLocalPoint(nullptr, at));
        kivo::test::xtest_move(dpy, at.x, at.y);
        pump_until([&] { return row && row->isMouseOver(true); }, 2000);
        kivo::test::xtest_click(dpy);
        return pump_until(done, 2000);
    };
    // The open button left of the root's name, then the second row.
    const juce::Rectangle<int> rootRow = root->getItemPosition(true).translated(c->getScreenX(), c->getScreenY());
    ASSERT_TRUE(click({rootRow.getX() - c->getIndentSize() / 2, rootRow.getCentreY()}, [&] { return root->isOpen(); }));
    pump(300); // the new rows
    const std::string rootName = dir.filename().string();
    juce::TreeViewItem *alpha = child(root, "alpha");
    ASSERT_NE(alpha, nullptr);
    const juce::Rectangle<int> alphaRow = alpha->getItemPosition(true).translated(c->getScreenX(), c->getScreenY());
    ASSERT_TRUE(click(alphaRow.getCentre().withX(alphaRow.getX() + 30), [&] { return alpha->isSelected(); }));
    pump(20);
    const auto posts = capture.take();
    EXPECT_EQ(count(posts, "jdatatreetest: openclose callback for " + rootName + " (1)"), 1);
    EXPECT_EQ(count(posts, "jdatatreetest: select callback for alpha (1)"), 1);
    EXPECT_EQ(count(posts, "jdatatreetest: click callback for alpha (30 "), 1);

    // On the screen: row 1 ("alpha", selected) in powder blue over
    // honeydew, row 2 in honeydew's alternate, white, row 3 honeydew.
    const Window rootWindow = DefaultRootWindow(dpy);
    const int x = c->getScreenBounds().getRight() - 20;
    auto at = [&](int row) {
        return kivo::test::x11_window_pixel(rootWindow, x, rootRow.getY() + row * 20 + 10).value_or(0x123456);
    };
    auto seen = [&](int row, int r, int g, int b) { return near(juce::Colour(at(row)).withAlpha(1.0f), r, g, b, 3); };
    pump_until([&] { return seen(1, 212, 240, 239) && at(2) == 0xffffffu; }, 3000);
    EXPECT_EQ(at(2), 0xffffffu);
    const uint32_t honeydew = at(3), selected = at(1);
    EXPECT_TRUE(near(juce::Colour(honeydew).withAlpha(1.0f), 248, 255, 248)) << std::hex << honeydew;
    // Powder blue at half alpha over the honeydew stripe.
    EXPECT_TRUE(near(juce::Colour(selected).withAlpha(1.0f), 212, 240, 239, 3)) << std::hex << selected;
    XCloseDisplay(dpy);
}

} // namespace datatree_test
