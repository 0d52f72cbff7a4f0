// The snapshot views on a virtual X server: the drawer's "Snapshots" tab
// following a patcher window and its selection, the list's rows, clicks,
// keys, drags and rename field against a box that keeps real snapshots,
// the window's commands and undo, and the toolbar snapshot menu.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/newobject.h"
#include "kivo/obex.h"
#include "kivo/snapshotlist.h"
#include "patcherview/pv_fixture.h"
#include "patcherwindow/drawercontroller.h"
#include "patcherwindow/snapshotviews.h"
#include "kivo/path.h"
#include "x11_pixels.h"
#include "xtest_input.h"

namespace {

using kivo::test::as_method;
using kivo::test::L;
using kivo::test::S;
using kivo::test::Y;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::patcher_json;

// ---- a box whose object keeps a snapshot list of one number

struct SvClient {
    // The t_object must stay first, because the tests cast the box's object straight to SvClient,
    // as in the restore checks.
    t_object ob;
    void *obex;
    // This is the one number a snapshot carries: createpayload saves it under "v" and applypayload
    // writes it back, so tests see a restore by watching this field change.
    double value;
};

// Answers 1 for every instance, so each kvt_svclient box offers snapshots.
long svc_cansnapshot(SvClient *) { return 1; }
// Returns the same symbol for every instance, whatever its state.
t_symbol *svc_snapshotname(SvClient *) { return gensym("Take"); }
// Fills the four outputs the snapshot list asks for; the type "patcher" is the one type passed to
// snapshotlist_setup in svc_new. With value 3 the payload is a fresh dictionary holding v = 3.
void svc_createpayload(SvClient *x, t_symbol **type, t_symbol **subtype, t_symbol **origin, t_dictionary **payload) {
    *type = gensym("patcher");
    *subtype = gensym("Undefined");
    *origin = gensym("svclient");
    *payload = dictionary_new();
    dictionary_appendfloat(*payload, gensym("v"), x->value);
}
void svc_applypayload(SvClient *x, t_dictionary *payload) {
    // If dictionary_getfloat does not write v, -1 is what ends up in value.
    double v = -1;
    dictionary_getfloat(payload, gensym("v"), &v);
    x->value = v;
}

// Declared ahead because svc_class names svc_new as the constructor, while svc_new itself calls
// svc_class.
void *svc_new(t_symbol *, long, t_atom *);

// Builds and registers the class on the first call only; the static local's initialiser runs once.
// SetUp calls this before loading the patcher, so boxes of class "kvt_svclient" can be made.
t_class *svc_class() {
    static t_class *c = [] {
        // AT_GIMME hands the constructor the raw arguments, which svc_new ignores.
        t_class *k = class_new("kvt_svclient", as_method(svc_new), nullptr, sizeof(SvClient), nullptr, AT_GIMME, 0);
        // offsetof keeps the registered obex position in step with the struct if its fields are
        // reordered.
        class_obexoffset_set(k, offsetof(SvClient, obex));
        // The four AT_CANT methods take C arguments; they are the owner hooks the snapshot list
        // calls, not messages a patch can send.
        class_addmethod(k, as_method(svc_cansnapshot), "cansnapshot", AT_CANT, 0);
        class_addmethod(k, as_method(svc_snapshotname), "snapshotname", AT_CANT, 0);
        class_addmethod(k, as_method(svc_createpayload), "createsnapshotpayload", AT_CANT, 0);
        class_addmethod(k, as_method(svc_applypayload), "applysnapshotpayload", AT_CANT, 0);
        // Registered in the "box" namespace, so a patcher can instantiate it as a box.
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

void *svc_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<SvClient *>(object_alloc(svc_class()));
    // A failed allocation is passed on as a failed construction.
    if (!x) return nullptr;
    x->value = 0;
    t_symbol *types[] = {gensym("patcher")};
    // Attaches a snapshot list that accepts the single type "patcher". The addsnapshot,
    // getnumsnapshots, getsnapshotname and similar messages the tests send are not added in
    // svc_class, so they depend on this call.
    snapshotlist_setup(&x->ob, nullptr, nullptr, 1, types, nullptr, 0);
    return x;
}

// ---- a stand-in snapshot object for the toolbar menu: many names, no files

struct SvMany {
    t_object ob;
    // count is the reported size, current the reported current index, and restored the last index
    // passed to restore, with -1 meaning none yet.
    long count, current, restored;
    // Counts addsnapshot calls, so the menu test can check that exactly one add happened.
    long added;
};

long svm_count(SvMany *x) { return x->count; }
long svm_current(SvMany *x) { return x->current; }
// Builds the name from the index; index 9999 gives "S9999", which the toolbar test checks.
t_symbol *svm_name(SvMany *, long i) { return gensym(("S" + std::to_string(i)).c_str()); }
t_symbol *svm_propose(SvMany *, long) { return gensym("Proposed"); }
// Used for "updatefilesnapshots": this object has no files to rescan.
void svm_nothing(SvMany *) {}
void svm_restore(SvMany *x, t_symbol *, long ac, t_atom *av) {
    // Only the first atom counts; an empty restore leaves restored as it was.
    if (ac > 0) x->restored = static_cast<long>(atom_getlong(av));
}
// Each add raises both counters, so the reported size grows along with the add count.
void svm_add(SvMany *x, t_symbol *, long, t_atom *) {
    x->added++;
    x->count++;
}

// The class has no constructor and lives in "nobox", so instances come only from this function,
// never from a patcher box.
SvMany *svm_new(long count) {
    static t_class *c = [] {
        t_class *k = class_new("kvt_svmany", nullptr, nullptr, sizeof(SvMany), nullptr, 0);
        class_addmethod(k, as_method(svm_count), "getnumsnapshots", AT_CANT, 0);
        class_addmethod(k, as_method(svm_current), "getcurrentsnapshot", AT_CANT, 0);
        class_addmethod(k, as_method(svm_name), "getsnapshotname", AT_CANT, 0);
        class_addmethod(k, as_method(svm_propose), "proposename", AT_CANT, 0);
        class_addmethod(k, as_method(svm_nothing), "updatefilesnapshots", AT_CANT, 0);
        class_addmethod(k, as_method(svm_restore), "restore", AT_GIMME, 0);
        class_addmethod(k, as_method(svm_add), "addsnapshot", AT_GIMME, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    auto *x = static_cast<SvMany *>(object_alloc(c));
    x->count = count;
    // A fixed current index of 3, which the menu test expects to see as the selected item.
    x->current = 3;
    x->restored = -1;
    x->added = 0;
    return x;
}

// Each test gets a loaded, visible patcher with two snapshot boxes (obj-1, obj-2) and one plain
// box (obj-3), the drawer switched to "Snapshots", and the drawer window and list found. The
// pointer members stay null when the base fixture skips.
class SnapshotViews : public kivo::test::pv::PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        // When the base fixture skips, none of the GUI set-up may run.
        if (IsSkipped()) return;
        svc_class();
        snapshotviews_initclasses();
        // The list draws its row icons from this named path; a non-zero result fails set-up. The
        // cache is rebuilt so lookups see the path, and TearDown undoes both steps.
        ASSERT_EQ(path_addnamed(1, KIVO_LIST_ICONS_DIR, 0, 0), 0);
        path_buildcache();
        BoxSpec a{"obj-1", "kvt_svclient", 20, 20, 80, 20};
        BoxSpec b{"obj-2", "kvt_svclient", 20, 60, 80, 20};
        BoxSpec c{"obj-3", "t b", 20, 100, 40, 20};
        patcher = load(patcher_json({a, b, c}));
        ASSERT_NE(patcher, nullptr);
        // "vis" opens the patcher window, without which there is no first view.
        object_method(patcher, S("vis"));
        view = jpatcher_get_firstview(patcher);
        ASSERT_NE(view, nullptr);
        controller = object_attr_getobj(view, S("drawercontroller"));
        ASSERT_NE(controller, nullptr);
        // Clicking the "Snapshots" tab creates the drawer window that drawer_window then returns.
        drawercontroller_clicked(controller, S("Snapshots"));
        window = kivo::snapview::drawer_window(controller);
        ASSERT_NE(window, nullptr);
        void *f = nullptr;
        object_method(view, S("getframecomponent_nosearch"), &f);
        // The top-level window is raised so that synthetic X clicks land on it and not on some
        // other window.
        if (auto *frame = static_cast<juce::Component *>(f)) frame->getTopLevelComponent()->toFront(true);
        pump(50);
        settle(view);
        // list is the JUCE list component behind the window's listbox object; tests drive it
        // directly and through X input.
        list = kivo::snapview::listbox_component(kivo::snapview::window_listbox(window));
        ASSERT_NE(list, nullptr);
        // An XTest connection for synthetic input; it may be null, and the click helpers assert on
        // it.
        dpy = kivo::test::xtest_open();
    }
    void TearDown() override {
        // Clears any popup override a test installed, so a later test's context menus are not
        // answered by it.
        kivo::snapview::set_contextmenu_popup(nullptr);
        if (dpy) XCloseDisplay(dpy);
        PatcherViewTest::TearDown();
        // The icon path is removed after the base teardown, then the cache is rebuilt to forget
        // it.
        path_removenamed(KIVO_LIST_ICONS_DIR);
        path_buildcache();
    }

    // For obj-1 and obj-2 this is the SvClient instance, so tests cast it to reach value.
    t_object *client(const char *id) { return jbox_get_object(box(patcher, id)); }
    t_object *listObject() { return kivo::snapview::window_listbox(window); }

    // Replaces the view's selection with exactly these boxes; an empty vector clears it. settle
    // lets the drawer follow the change.
    void select(std::vector<const char *> ids) {
        std::vector<t_atom> atoms;
        for (const char *id : ids) {
            t_atom a;
            atom_setobj(&a, box(patcher, id));
            atoms.push_back(a);
        }
        object_attr_setvalueof(view, S("selectedboxes"), static_cast<long>(atoms.size()), atoms.data());
        settle(view);
    }

    // Snapshots named as given, taken outside any view (no undo steps).
    void fill(t_object *o, std::vector<const char *> names) {
        // value is set to the name's length before each add, so the snapshot records it: "A"
        // stores 1, the value the restore test expects.
        for (const char *n : names) {
            reinterpret_cast<SvClient *>(o)->value = static_cast<double>(std::string(n).size());
            // Every add gets the same first argument, names.size() + 100; for two names that is
            // 102.
            t_atom av[2] = {L(static_cast<long>(names.size() + 100)), Y(n)};
            object_method_typed(o, S("addsnapshot"), 2, av, nullptr);
        }
        pump(5);
    }

    static std::vector<std::string> names(t_object *o) {
        std::vector<std::string> out;
        // object_method returns a pointer, so the count comes back cast to long, and indexes go in
        // the same way.
        const long n = reinterpret_cast<long>(object_method(o, S("getnumsnapshots")));
        for (long i = 0; i < n; ++i)
            out.emplace_back(static_cast<t_symbol *>(object_method(o, S("getsnapshotname"), reinterpret_cast<void *>(i)))->name);
        return out;
    }

    std::string title() {
        t_symbol *t = object_attr_getsym(kivo::snapview::window_patcher(window), S("title"));
        // An unset title reads as an empty string.
        return t ? t->name : "";
    }

    // A command sent the way the window's view forwards it.
    long command(const char *name) {
        // rv starts at 0, so a command that writes no answer reads as 0; the filter tests expect
        // -1 when there is no snapshot object.
        t_atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(window, S(name), 0, nullptr, &rv);
        settle(view);
        return static_cast<long>(atom_getlong(&rv));
    }
    long enabled(const char *name) {
        long handled = 0;
        // The enable state comes back as the method's pointer result; handled is only there to be
        // written by the callee.
        return reinterpret_cast<long>(object_method(window, S("updatecommand"), S(name), &handled));
    }

    // The screen point `x` pixels into list row `row`, half-way down.
    juce::Point<int> rowPoint(int row, int x) {
        // getRowPosition(row, true) is relative to the list, so the point is converted to screen
        // coordinates for XTest.
        const juce::Rectangle<int> r = list->getRowPosition(row, true);
        return list->localPointToGlobal(juce::Point<int>(r.getX() + x, r.getCentreY()));
    }
    // What the screen shows `x` pixels into list row `row`, `dy` from its
    // centre, as 0xRRGGBB.
    uint32_t pixelAt(int row, int x, int dy = 0) {
        // Pixels are read from the native window, so the point is taken relative to the top-level
        // component that owns the peer.
        juce::Component *top = list->getTopLevelComponent();
        juce::ComponentPeer *peer = top ? top->getPeer() : nullptr;
        // 0xdeadbeef marks a missing peer or a failed read, and it differs from the colours the
        // tests compare against, such as 0xe5e5e5.
        if (!peer) return 0xdeadbeef;
        const juce::Rectangle<int> r = list->getRowPosition(row, true);
        const juce::Point<int> p = top->getLocalPoint(list, juce::Point<int>(r.getX() + x, r.getCentreY() + dy));
        return kivo::test::x11_window_pixel(reinterpret_cast<unsigned long>(peer->getNativeHandle()), p.x, p.y)
            .value_or(0xdeadbeef);
    }
    // A click there, then the loop run until `done` holds (the X server
    // delivers it when it will).
    void clickRow(int row, int x, const std::function<bool()> &done) {
        // An ASSERT in a void helper returns from the helper only; the calling test carries on.
        ASSERT_NE(dpy, nullptr);
        ASSERT_TRUE(list->isShowing());
        const juce::Point<int> p = rowPoint(row, x);
        kivo::test::xtest_click_at(dpy, p.x, p.y);
        // pump_until stops at its 3000 limit, and a failure reports the row and x that were
        // clicked.
        EXPECT_TRUE(pump_until(done, 3000)) << "row " << row << " x " << x;
        settle(view);
        // Far enough apart that the next click is not a double click.
        pump(std::max(0, juce::MouseEvent::getDoubleClickTimeout()) + 20.0);
    }

    t_object *patcher = nullptr;
    t_object *view = nullptr;
    t_object *controller = nullptr;
    t_object *window = nullptr;
    // Taken from the listbox in SetUp and owned by the window, not by the fixture.
    HierarchicalListBox *list = nullptr;
    Display *dpy = nullptr;
};

// A header row and a "New..." row bracket the snapshots, so row counts are snapshots + 2, or 1
// when nothing is shown.
TEST_F(SnapshotViews, TheListFollowsTheSelectedBoxOrThePatcher) {
    fill(client("obj-1"), {"A", "B", "C"});
    EXPECT_EQ(kivo::snapview::window_activeview(window), view);

    // No box selected: the patcher's own (empty) list.
    select({});
    EXPECT_EQ(kivo::snapview::window_snapshotobject(window), patcher);
    EXPECT_EQ(title(), "patcher snapshots");
    EXPECT_EQ(list->getNumRows(), 2) << "header and New...";
    // The toggle for showing the patcher's own snapshots is visible only while the patcher list is
    // shown.
    EXPECT_EQ(reinterpret_cast<long>(object_method(window, S("toolbarcommandvisible"), S("sidebarpatchersnapshots"))), 1);

    // One box that keeps snapshots: header, three snapshots, New...
    select({"obj-1"});
    EXPECT_EQ(kivo::snapview::window_snapshotobject(window), client("obj-1"));
    EXPECT_EQ(list->getNumRows(), 5);
    EXPECT_EQ(title(), "kvt_svclient snapshots");
    EXPECT_EQ(reinterpret_cast<long>(object_method(window, S("toolbarcommandvisible"), S("sidebarpatchersnapshots"))), 0);

    // While boxes are dragged the selection is not followed; at the drop it is.
    object_notify(view, S("startdrag"), nullptr);
    select({"obj-2"});
    EXPECT_EQ(kivo::snapview::window_snapshotobject(window), client("obj-1"));
    object_notify(view, S("enddrag"), nullptr);
    EXPECT_EQ(kivo::snapview::window_snapshotobject(window), client("obj-2"));

    // A box without snapshots, or two boxes: nothing.
    for (std::vector<const char *> sel : {std::vector<const char *>{"obj-3"}, std::vector<const char *>{"obj-1", "obj-2"}}) {
        select(sel);
        EXPECT_EQ(kivo::snapview::window_snapshotobject(window), nullptr);
        EXPECT_EQ(list->getNumRows(), 1);
        EXPECT_EQ(title(), "snapshots");
        EXPECT_EQ(enabled("snapshotwindowaddsnapshot"), 0);
        EXPECT_EQ(command("snapshotwindowrestore"), -1) << "commands answer -1 without a snapshot object";
    }

    // Clearing the show flag with no box selected empties the list.
    select({});
    // The flag read by showpatchersnapshots() is not tied to this window, so the second command
    // restores it; otherwise later tests would start with it off.
    command("sidebarpatchersnapshots");
    EXPECT_FALSE(kivo::snapview::showpatchersnapshots());
    EXPECT_EQ(kivo::snapview::window_snapshotobject(window), nullptr);
    command("sidebarpatchersnapshots");
    EXPECT_EQ(kivo::snapview::window_snapshotobject(window), patcher);

    // A box freed while shown empties the list.
    select({"obj-2"});
    EXPECT_EQ(kivo::snapview::window_snapshotobject(window), client("obj-2"));
    // The box is freed while its list is shown; the window then falls back to the patcher, because
    // the selection is now empty.
    object_free(box(patcher, "obj-2"));
    settle(view);
    EXPECT_EQ(kivo::snapview::window_snapshotobject(window), patcher) << "the selection is empty now";
    EXPECT_EQ(list->getNumRows(), 2);
}

// With two snapshots the rows are: 0 header, 1 A, 2 B, 3 "New...".
TEST_F(SnapshotViews, ClicksOnRowsAddRestoreAndToggleEmbedding) {
    t_object *o = client("obj-1");
    fill(o, {"A", "B"});
    select({"obj-1"});
    ASSERT_EQ(list->getNumRows(), 4);
    auto *c = reinterpret_cast<SvClient *>(o);

    // "New..." adds a snapshot named by the object's proposal.
    c->value = 42;
    // The proposed name is fetched before the click; the click on "New..." must add a snapshot
    // with exactly that name.
    t_symbol *proposed = static_cast<t_symbol *>(object_method(o, S("proposename"), reinterpret_cast<void *>(1)));
    clickRow(3, 100, [&] { return names(o).size() == 3; });
    ASSERT_EQ(names(o).size(), 3u);
    EXPECT_EQ(names(o)[2], proposed->name);
    EXPECT_EQ(list->getNumRows(), 5);

    // A click on the marker restores that snapshot.
    c->value = 0;
    // x = 20 hits row 1's marker, so A (value 1) is restored and becomes current snapshot 0.
    clickRow(1, 20, [c] { return c->value == 1; });
    EXPECT_EQ(c->value, 1) << "snapshot A was taken with value 1";
    EXPECT_EQ(reinterpret_cast<long>(object_method(o, S("getcurrentsnapshot"))), 0);

    // x = 45 toggles the embed flag, and back; the storage marker, a ring
    // for a file snapshot, fills in while it is embedded.
    auto embedded = [o] { return reinterpret_cast<long>(object_method(o, S("getembedsnapshot"), reinterpret_cast<void *>(1))); };
    ASSERT_EQ(embedded(), 0) << "a taken snapshot is kept in a file";
    // Deselecting first keeps the selection highlight out of the sampled pixel.
    list->deselectAllRows();
    settle(view);
    // x = 48 sits in the marker's middle; the colour before the toggle is kept as the ring
    // reference.
    const uint32_t ring = pixelAt(2, 48);
    clickRow(2, 45, [&] { return embedded() == 1; });
    list->deselectAllRows();
    // Repaints arrive later, so the pixel is polled instead of read once.
    EXPECT_TRUE(pump_until([&] { return pixelAt(2, 48) == 0xe5e5e5u; })) << "the filled circle";
    EXPECT_NE(ring, 0xe5e5e5u) << "the ring's hole shows the row";
    clickRow(2, 45, [&] { return embedded() == 0; });
    list->deselectAllRows();
    EXPECT_TRUE(pump_until([&] { return pixelAt(2, 48) == ring; }));
    // The current snapshot's marker (A, restored above) is light while the
    // state matches it, in another colour once it has changed; the others
    // are dimmed.
    EXPECT_EQ(pixelAt(1, 28), 0xe5e5e5u);
    EXPECT_NE(pixelAt(2, 28), 0xe5e5e5u);
    // Setting snapshotvalid to 0 stands for a changed state, which must change the current
    // marker's colour.
    object_attr_setlong(o, S("snapshotvalid"), 0);
    EXPECT_TRUE(pump_until([&] { return pixelAt(1, 28) != 0xe5e5e5u; }));
    EXPECT_NE(pixelAt(1, 28), pixelAt(1, 8)) << "not the row's background either";

    // A right click further along shows the context menu; "Delete Snapshot".
    static std::vector<std::string> shown;
    shown.clear();
    kivo::snapview::set_contextmenu_popup([](long n, t_symbol **texts, t_object *, long, long) -> long {
        for (long i = 0; i < n; ++i) shown.emplace_back(texts[i]->name);
        // The answer 4 picks the fifth entry, "Delete Snapshot", in the list of texts expected
        // below.
        return 4;
    });
    const juce::Point<int> p = rowPoint(1, 120);
    kivo::test::xtest_move(dpy, p.x, p.y);
    // Button 3 is pressed and released at the pointer position set just before; XFlush sends both
    // events.
    XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
    XFlush(dpy);
    // A, the snapshot in row 1, is deleted, which leaves B and the snapshot added above.
    EXPECT_TRUE(pump_until([&] { return names(o).size() == 2; }));
    settle(view);
    EXPECT_EQ(shown, (std::vector<std::string>{"Restore Snapshot", "Snapshot", "Add Snapshot", "Rename Snapshot",
                                               "Delete Snapshot", "Show in Finder"}));
    EXPECT_EQ(names(o), (std::vector<std::string>{"B", proposed->name}));
}

TEST_F(SnapshotViews, KeysDragsAndSelectionRules) {
    t_object *o = client("obj-1");
    fill(o, {"A", "B", "C"});
    select({"obj-1"});
    ASSERT_EQ(list->getNumRows(), 5);

    // The header and "New..." cannot be selected; moving down stops at the
    // last snapshot.
    list->selectRow(0);
    EXPECT_EQ(object_attr_getlong(listObject(), S("selectedsnapshot")), -1);
    // Row 4 is "New...", so the selection moves up to row 3, snapshot 2.
    list->selectRow(4);
    EXPECT_EQ(object_attr_getlong(listObject(), S("selectedsnapshot")), 2) << "New... gives way to the row above";
    // From the last snapshot, moving down stays at row 3.
    list->selectNext();
    EXPECT_EQ(list->getSelectedRow(), 3);

    // Dragging snapshot 0 to the insertion row 2 moves it to index 1.
    juce::Component *holder = kivo::snapview::listview_component(listObject());
    ASSERT_NE(holder, nullptr);
    juce::SparseSet<int> rows;
    // JUCE ranges are half-open, so {1, 2} is row 1 alone, snapshot 0; that is why draggedrow
    // reads 0.
    rows.addRange({1, 2});
    EXPECT_TRUE(list->getDragSourceDescription(rows).toString().isNotEmpty());
    EXPECT_EQ(object_attr_getlong(listObject(), S("draggedrow")), 0);
    // y is 2 pixels into list row 3, so the insertion point is before snapshot 2, giving
    // insertionindex 2.
    const juce::Rectangle<int> r2 = list->getRowPosition(3, true); // list row of snapshot 2
    const auto at = holder->getLocalPoint(list, juce::Point<int>(30, r2.getY() + 2)).toFloat();
    const juce::Time now = juce::Time::getCurrentTime();
    juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                       1.0f, 0, 0, 0, 0, holder, holder, now, at, now, 1, false);
    holder->mouseDrag(e);
    EXPECT_EQ(object_attr_getlong(listObject(), S("insertionindex")), 2);
    holder->mouseUp(e);
    // Moving index 0 to insertion 2 lands it at index 1, since its removal shifts the later
    // snapshots up one: A B C becomes B A C.
    EXPECT_EQ(names(o), (std::vector<std::string>{"B", "A", "C"}));
    // Both drag attributes return to -1 after the drop.
    EXPECT_EQ(object_attr_getlong(listObject(), S("draggedrow")), -1);
    EXPECT_EQ(object_attr_getlong(listObject(), S("insertionindex")), -1);

    // Return on "New..." adds; Delete on a snapshot deletes it.
    t_symbol *proposed = static_cast<t_symbol *>(object_method(o, S("proposename"), reinterpret_cast<void *>(2)));
    // lastselectedrow is set to 2 before Return is pressed on row 4, "New..."; the new snapshot
    // still goes to the end.
    object_attr_setlong(listObject(), S("lastselectedrow"), 2);
    list->returnKeyPressed(4);
    settle(view);
    EXPECT_EQ(names(o), (std::vector<std::string>{"B", "A", "C", proposed->name}));
    // Snapshot 0 is now B, so Delete on row 1 removes B.
    object_attr_setlong(listObject(), S("selectedsnapshot"), 0);
    list->deleteKeyPressed(1);
    settle(view);
    EXPECT_EQ(names(o), (std::vector<std::string>{"A", "C", proposed->name}));
}

TEST_F(SnapshotViews, RenameInPlaceIsOneUndoableEditAndLongNamesAreKept) {
    t_object *o = client("obj-1");
    fill(o, {"A", "B"});
    select({"obj-1"});
    // Selects a snapshot, opens its field with the edit command (label at list row index + 1),
    // types text, and commits with hideEditor(false); rowtoedit going back to -1 marks the end of
    // the edit.
    auto rename = [&](long index, const juce::String &text) {
        object_attr_setlong(listObject(), S("selectedsnapshot"), index);
        EXPECT_EQ(command("snapshotwindoweditsnapshot"), 0);
        auto *label = dynamic_cast<juce::Label *>(list->getComponentForRowNumber(static_cast<int>(index + 1)));
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(pump_until([label] { return label->getCurrentTextEditor() != nullptr; }));
        label->getCurrentTextEditor()->setText(text);
        label->hideEditor(false);
        ASSERT_TRUE(pump_until([&] { return object_attr_getlong(listObject(), S("rowtoedit")) == -1; }));
        settle(view);
    };
    // A double click on a name opens the field for it; Escape keeps the name.
    ASSERT_NE(dpy, nullptr);
    const juce::Point<int> p = rowPoint(1, 120);
    kivo::test::xtest_move(dpy, p.x, p.y);
    // The existing comment calls this a double click on row 1; rowtoedit must then read 0,
    // snapshot A.
    kivo::test::xtest_click(dpy, 2);
    ASSERT_TRUE(pump_until([&] { return object_attr_getlong(listObject(), S("rowtoedit")) == 0; }));
    auto *field = dynamic_cast<juce::Label *>(list->getComponentForRowNumber(1));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(pump_until([field] { return field->getCurrentTextEditor() != nullptr; }));
    // hideEditor(true) throws away the editor's text, as Escape does.
    field->hideEditor(true);
    ASSERT_TRUE(pump_until([&] { return object_attr_getlong(listObject(), S("rowtoedit")) == -1; }));
    EXPECT_EQ(names(o), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(enabled("undo"), 0) << "an unchanged name is no edit";

    // Selecting the same box again while the field is open leaves it open.
    object_attr_setlong(listObject(), S("selectedsnapshot"), 0);
    command("snapshotwindoweditsnapshot");
    select({"obj-1"});
    EXPECT_EQ(object_attr_getlong(listObject(), S("rowtoedit")), 0);
    EXPECT_NE(dynamic_cast<juce::Label *>(list->getComponentForRowNumber(1)), nullptr);
    // Another box's list closes it without renaming anything.
    select({"obj-2"});
    EXPECT_EQ(object_attr_getlong(listObject(), S("rowtoedit")), -1);
    EXPECT_EQ(list->getComponentForRowNumber(1), nullptr);
    EXPECT_EQ(names(o), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(names(client("obj-2")).empty());
    select({"obj-1"});

    rename(1, "Verse");
    EXPECT_EQ(names(o), (std::vector<std::string>{"A", "Verse"}));
    // After committing, row 2 is a plain row again, with no Label component.
    EXPECT_EQ(list->getComponentForRowNumber(2), nullptr) << "the field is taken out";

    // Undo in the window takes the rename back; a non-snapshot edit then
    // disables it.
    EXPECT_EQ(enabled("undo"), 1);
    command("undo");
    EXPECT_EQ(names(o), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(enabled("redo"), 1);
    // A grid size change through the patcher's controller puts a non-snapshot step on top of the
    // undo stack, and then the window's undo must be disabled.
    auto *ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    t_atom grid[2] = {L(23), L(23)};
    jpatchercontroller_setpatcherattr(ctl, S("gridsize"), 2, grid);
    ASSERT_TRUE(jpatchercontroller_canundo(ctl));
    EXPECT_NE(jpatchercontroller_topundocategory(ctl), S("snapshotlist"));
    EXPECT_EQ(enabled("undo"), 0);

    // A name of 10,000 characters, and one with characters beyond ASCII.
    const juce::String longName = juce::String::repeatedString("x", 10000);
    rename(0, longName);
    EXPECT_EQ(names(o)[0].size(), 10000u);
    // The literal is split after \xbc because a hex escape keeps taking hex digits, and the
    // following "c" would become part of it.
    const char *bridge = "Br\xc3\xbc" "cke \xe2\x99\xab";
    rename(0, juce::String::fromUTF8(bridge));
    EXPECT_EQ(names(o)[0], std::string(bridge));
}

TEST_F(SnapshotViews, CommandsActOnTheSelectedSnapshot) {
    t_object *o = client("obj-1");
    fill(o, {"A", "B"});
    select({"obj-1"});
    auto *c = reinterpret_cast<SvClient *>(o);
    // restore is disabled until a snapshot is selected.
    EXPECT_EQ(enabled("snapshotwindowrestore"), 0) << "nothing selected";
    object_attr_setlong(listObject(), S("selectedsnapshot"), 1);
    EXPECT_EQ(enabled("snapshotwindowrestore"), 1);

    // snapshotwindowsnapshot overwrites selected snapshot 1 with value 77 and makes it current;
    // restore after zeroing must bring 77 back.
    c->value = 77;
    command("snapshotwindowsnapshot");
    EXPECT_EQ(reinterpret_cast<long>(object_method(o, S("getcurrentsnapshot"))), 1);
    c->value = 0;
    command("snapshotwindowrestore");
    EXPECT_EQ(c->value, 77);

    // After an add, the selection follows the new current snapshot.
    command("snapshotwindowaddsnapshot");
    EXPECT_EQ(names(o).size(), 3u);
    EXPECT_EQ(object_attr_getlong(listObject(), S("selectedsnapshot")),
              reinterpret_cast<long>(object_method(o, S("getcurrentsnapshot"))));

    // Deleting snapshot 0 leaves two snapshots and an undo step.
    object_attr_setlong(listObject(), S("selectedsnapshot"), 0);
    command("snapshotwindowdeletesnapshot");
    EXPECT_EQ(names(o).size(), 2u);
    EXPECT_EQ(enabled("undo"), 1);

    // The autosave toggle reads and sets the list's "autosave".
    object_method(window, S("setautosavesnapshotstate"), reinterpret_cast<void *>(1));
    EXPECT_EQ(object_attr_getlong(o, S("autosave")), 1);
    EXPECT_EQ(reinterpret_cast<long>(object_method(window, S("getautosavesnapshotstate"))), 1);
    object_attr_setlong(o, S("autosave"), 0);
    EXPECT_EQ(reinterpret_cast<long>(object_method(window, S("getautosavesnapshotstate"))), 0);
}

TEST_F(SnapshotViews, BadAttributeValuesAreKeptInRange) {
    t_object *o = client("obj-1");
    fill(o, {"A", "B"});
    select({"obj-1"});
    t_object *lv = listObject();
    // With two snapshots, valid selectedsnapshot values are 0 and 1; out-of-range numbers and
    // symbols read back as -1.
    struct Case {
        const char *attr;
        t_atom value;
        long expected;
    } cases[] = {
        {"selectedsnapshot", L(1), 1},
        {"selectedsnapshot", L(99), -1},
        {"selectedsnapshot", L(-3), -1},
        {"selectedsnapshot", Y("first"), -1},
        {"rowtoedit", L(2147483648LL), 2147483648L},
        {"rowtoedit", L(-7), -1},
        {"rowtoedit", Y("x"), -1},
    };
    for (Case &c : cases) {
        object_attr_setvalueof(lv, S(c.attr), 1, &c.value);
        settle(view);
        EXPECT_EQ(object_attr_getlong(lv, S(c.attr)), c.expected) << c.attr;
    }
    // No rename field opens for a rowtoedit with no snapshot, so the rows stay header, A, B,
    // "New...".
    EXPECT_EQ(list->getNumRows(), 4) << "a rename of no snapshot opens nothing";
    t_atom notAnObject = Y("box");
    // A refobject that is a symbol, not an object, leaves the list with the header row alone.
    object_attr_setvalueof(lv, S("refobject"), 1, &notAnObject);
    settle(view);
    EXPECT_EQ(list->getNumRows(), 1);
}

TEST_F(SnapshotViews, TheToolbarMenuListsAtMostTenThousandAndAddsWithNew) {
    t_object *p = load(patcher_json({}));
    // The box's attributes are wrapped under "box", the shape newobject_fromdictionary is given
    // here; the wrapper is freed once the object exists.
    t_dictionary *d = dictionary_sprintf("@kivoclass toolbarsnapshotmenu @patching_rect 10 10 200 24");
    t_dictionary *wrap = dictionary_new();
    dictionary_appenddictionary(wrap, S("box"), &d->ob);
    t_object *menu = newobject_fromdictionary(p, wrap);
    object_free(wrap);
    ASSERT_NE(menu, nullptr);
    make_view(p, "");
    // 12,000 names, against a menu that stops at 10,000 entries followed by "New...", giving
    // 10,001 items.
    SvMany *many = svm_new(12000);
    object_attr_setobj(menu, S("snapshotobject"), &many->ob);
    long selected = -1;
    auto items = kivo::snapview::toolbarmenu_items(menu, &selected);
    ASSERT_EQ(items.size(), 10001u);
    EXPECT_EQ(items[9999].first, "S9999");
    EXPECT_EQ(items.back().first, "New...");
    // "New..." carries the value -99, the value that triggers an add.
    EXPECT_EQ(items.back().second, -99);
    EXPECT_EQ(selected, 3);

    // Choosing: New... adds, a snapshot restores, values outside the table
    // do nothing.
    for (double v : {-99.0, 5.0, 10000.0, -5.0, 1e300})
        object_method_typed(menu, S("itemselected"), 1, std::vector<t_atom>{kivo::test::F(v)}.data(), nullptr);
    EXPECT_EQ(many->added, 1);
    EXPECT_EQ(many->restored, 5);
    object_attr_setobj(menu, S("snapshotobject"), nullptr);
    object_free(many);

    // A box's real list: the menu follows its changes, and New... is an
    // undoable edit of the box's patcher.
    t_object *o = client("obj-1");
    fill(o, {"A"});
    object_attr_setobj(menu, S("snapshotobject"), o);
    // One snapshot plus "New..." makes two items.
    EXPECT_EQ(kivo::snapview::toolbarmenu_items(menu, nullptr).size(), 2u);
    object_method_typed(menu, S("itemselected"), 1, std::vector<t_atom>{kivo::test::F(-99)}.data(), nullptr);
    settle(view);
    items = kivo::snapview::toolbarmenu_items(menu, &selected);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].first, "A");
    // The snapshot added through the menu is index 1 and becomes current.
    EXPECT_EQ(selected, 1) << "the new snapshot is the current one";
    auto *ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    EXPECT_EQ(jpatchercontroller_topundocategory(ctl), S("snapshotlist"));
    // Freeing the box must clear the menu's snapshotobject.
    object_free(box(patcher, "obj-1"));
    EXPECT_EQ(object_attr_getobj(menu, S("snapshotobject")), nullptr) << "a freed object is forgotten";
}

TEST_F(SnapshotViews, TheDrawerFollowsItsOwnWindowOnly) {
    fill(client("obj-1"), {"A"});
    select({"obj-1"});
    // Another patcher window in front: the drawer keeps showing its own.
    t_object *other = load(patcher_json({{"obj-1", "kvt_svclient", 20, 20, 80, 20}}));
    object_method(other, S("vis"));
    t_object *otherView = jpatcher_get_firstview(other);
    ASSERT_NE(otherView, nullptr);
    t_object *otherWind = nullptr, *ownWind = nullptr;
    // getholder gives each view's window object, the value the app's activewindow attribute takes.
    object_method(otherView, S("getholder"), &otherWind);
    object_method(view, S("getholder"), &ownWind);
    ASSERT_NE(otherWind, nullptr);
    t_object *app = kivo_getobject();
    object_attr_setobj(app, S("activewindow"), otherWind);
    settle(otherView);
    EXPECT_EQ(kivo::snapview::window_activeview(window), view);
    EXPECT_EQ(kivo::snapview::window_snapshotobject(window), client("obj-1"));
    object_attr_setobj(app, S("activewindow"), ownWind);
    settle(view);
    EXPECT_EQ(kivo::snapview::window_activeview(window), view);
    // activewindow is reset so later tests do not see a pointer to a window this fixture frees.
    object_attr_setobj(app, S("activewindow"), nullptr);
}

TEST_F(SnapshotViews, AWindowOfItsOwnOpensAtItsPlaceAndClosesCleanly) {
    // A separate snapshot window for obj-1, not the drawer; its view is expected to open at 250 by
    // 600.
    t_object *own = snapshotwindow_new(client("obj-1"), nullptr);
    ASSERT_NE(own, nullptr);
    t_object *v = kivo::snapview::window_view(own);
    ASSERT_NE(v, nullptr);
    settle(v);
    t_rect r{};
    object_attr_get_rect(v, S("rect"), &r);
    EXPECT_EQ(r.width, 250);
    EXPECT_EQ(r.height, 600);
    object_free(own);
    pump(5);

    // Freeing the host window takes its drawer window with it.
    object_free(patcher);
    // The patcher is already freed, so it is taken out of the fixture's patchers list.
    patchers.erase(std::find(patchers.begin(), patchers.end(), patcher));
    pump(5);
    // Freeing the host patcher must leave the drawer controller with no window.
    EXPECT_EQ(kivo::snapview::drawer_window(controller), nullptr);
}

} // namespace
