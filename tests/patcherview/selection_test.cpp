// Selections of a canvas: one "attr_modified" per change and none for a
// re-selection, the view's mode re-applied, sizing handles, the order of
// the selected objects, and the summary and colour the menus read.
#include <map>
#include <string>
#include <vector>

#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "pv_fixture.h"

namespace {

using kivo::test::pv::BoxSpec;
using kivo::test::pv::LineSpec;
using kivo::test::pv::patcher_json;

// Counts the "attr_modified" notices of a view by attribute name.
struct Client {
    t_object ob;
    // Points at the fixture's map once attach_counter sets it; while it is null the notify method
    // returns at once, so a Client allocated any other way, like the stranger below, counts
    // nothing.
    std::map<std::string, int> *counts;
};

// The class is made and registered in the "nobox" namespace once, on the first call, through the
// static initialiser; later calls return the same class.
t_class *client_class() {
    static t_class *c = [] {
        t_class *k = class_new("pvsel_client", nullptr, nullptr, sizeof(Client), nullptr, 0);
        // Drops every message but "attr_modified", and any notice with no data or no map;
        // otherwise asks the attribute object for its name and adds one to that name's count, so a
        // notice for another attribute never touches the selection counts.
        class_addmethod(k, kivo::test::as_method(+[](Client *x, t_symbol *, t_symbol *msg, void *, void *data) {
                            if (msg != gensym("attr_modified") || !data || !x->counts) return;
                            auto *name = static_cast<t_symbol *>(object_method(data, gensym("getname")));
                            if (name) ++(*x->counts)[name->name];
                        }),
                        "notify", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Each test gets a fresh patcher with boxes a, b, c, the cord from a to b, and one view of it, in
// which the selection attributes are set and read.
class SelectionTest : public kivo::test::pv::PatcherViewTest {
protected:
    // Three boxes (two of one class) and a cord from the first to the
    // second.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        // Only obj-1 is marked for presentation, which is why the presentation tests keep only a;
        // obj-1 and obj-2 are both "+" boxes, the pair the one-class summary counts as one class.
        p = load(patcher_json({{"obj-1", "+ 1", 20, 20, 60, 22, 2, 1, ",\"presentation\":1"},
                               {"obj-2", "+ 2", 120, 20, 60, 22},
                               {"obj-3", "* 2", 220, 20, 60, 22}},
                              {{"obj-1", 0, "obj-2", 0}}));
        ASSERT_NE(p, nullptr);
        a = box(p, "obj-1");
        b = box(p, "obj-2");
        c = box(p, "obj-3");
        line = first_line(p);
        ASSERT_TRUE(a && b && c && line);
        view = make_view(p);
        ASSERT_NE(view, nullptr);
        // Every test starts unlocked and in patching mode, where boxes and cords can both be
        // selected.
        set_mode(0, 0);
    }

    void TearDown() override {
        // client exists only if attach_counter ran; it is detached before it is freed so the view
        // holds no pointer to a freed client.
        if (client) {
            object_detach_byptr(client, view);
            object_free(client);
        }
        PatcherViewTest::TearDown();
    }

    // Sets the view's lock and presentation; setting presentation re-applies
    // the mode to the content and the selections.
    void set_mode(long locked, long presentation) {
        object_attr_setlong(view, gensym("locked"), locked);
        object_attr_setlong(view, gensym("presentation"), presentation);
        settle(view);
    }

    // Packs the objects as object atoms in the order given and sets the attribute in a single
    // call, so the whole list is one change for the notice counts.
    void select(const char *attr, std::initializer_list<t_object *> objects) {
        std::vector<t_atom> av(objects.size());
        size_t i = 0;
        for (t_object *o : objects) atom_setobj(&av[i++], o);
        object_attr_setvalueof(view, gensym(attr), static_cast<long>(av.size()), av.data());
    }

    // The getter allocates the atom array, which is freed here with sysmem_freeptr; the null check
    // covers an empty selection that returns no array.
    std::vector<t_object *> selected(const char *attr) {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(view, gensym(attr), &ac, &av);
        std::vector<t_object *> out;
        for (long i = 0; i < ac; ++i) out.push_back(static_cast<t_object *>(atom_getobj(av + i)));
        if (av) sysmem_freeptr(av);
        return out;
    }

    void attach_counter() {
        client = static_cast<Client *>(object_alloc(client_class()));
        client->counts = &counts;
        // The counter only sees notices sent after this attach; 0 is the success result.
        ASSERT_EQ(object_attach_byptr(client, view), 0);
    }

    // Reads up to 16 (mode, position) pairs in the order the view made them; the loop also stops
    // at 16 should the probe report more than the arrays hold.
    std::vector<std::pair<long, long>> handles(t_object *bx) {
        long modes[16], positions[16];
        long n = pvprobe_handles(view, bx, modes, positions, 16);
        std::vector<std::pair<long, long>> out;
        for (long i = 0; i < n && i < 16; ++i) out.emplace_back(modes[i], positions[i]);
        return out;
    }

    t_object *p = nullptr, *a = nullptr, *b = nullptr, *c = nullptr, *line = nullptr, *view = nullptr;
    Client *client = nullptr;
    std::map<std::string, int> counts;
};

// SizingMode values.
enum { TopLeft = 0, Top, TopRight, Right, BottomRight, Bottom, BottomLeft, Left };

TEST_F(SelectionTest, OneNoticePerChangeAndNoneForReselection) {
    attach_counter();
    // Setting the attribute sends one notice of its own; what the set sends
    // on top of that is what is measured.
    auto notices = [&](const char *attr, std::initializer_list<t_object *> objects) {
        counts.clear();
        select(attr, objects);
        // The set itself sends one notice, so a count of 2 means the change sent exactly one more.
        return counts[attr] - 1;
    };
    EXPECT_EQ(notices("selectedboxes", {a, b, c}), 1) << "one notice for the whole change, not one per box";
    EXPECT_EQ(selected("selectedboxes"), (std::vector<t_object *>{a, b, c}));

    EXPECT_EQ(notices("selectedboxes", {a, b, c}), 0) << "re-selecting the selection is no change";
    // Three boxes in patching mode with four handles each make 12.
    EXPECT_EQ(pvprobe_count(view, "handles"), 12) << "handles of boxes that stay selected stay as they are";

    // Minimal update: c leaves, b stays where it was in the order.
    EXPECT_EQ(notices("selectedboxes", {b, a}), 1);
    // The order asked for was b, a, but the kept boxes stay in their old order a, b.
    EXPECT_EQ(selected("selectedboxes"), (std::vector<t_object *>{a, b}));
    // Two boxes left, four handles each: 8.
    EXPECT_EQ(pvprobe_count(view, "handles"), 8);

    EXPECT_EQ(notices("selectedlines", {line}), 1);
    // Changing only the cords sends no notice for the box selection.
    EXPECT_EQ(counts["selectedboxes"], 0);

    EXPECT_EQ(notices("selectedboxes", {}), 1);
    EXPECT_EQ(pvprobe_count(view, "selectedboxes"), 0);
    EXPECT_EQ(pvprobe_count(view, "handles"), 0);
}

// The list holds an object that is in no patcher, a symbol that names no box id, and b; only b is
// selected.
TEST_F(SelectionTest, ObjectsThatNameNothingAreSkipped) {
    t_object *stranger = static_cast<t_object *>(object_alloc(client_class()));
    t_atom av[3];
    atom_setobj(av, stranger);
    atom_setsym(av + 1, gensym("no-such-id"));
    atom_setobj(av + 2, b);
    object_attr_setvalueof(view, gensym("selectedboxes"), 3, av);
    EXPECT_EQ(selected("selectedboxes"), (std::vector<t_object *>{b}));
    object_free(stranger);
}

TEST_F(SelectionTest, LockingEmptiesBothSetsAndRemovesHandles) {
    select("selectedboxes", {a, b});
    select("selectedlines", {line});
    ASSERT_EQ(pvprobe_count(view, "selectedboxes"), 2);
    ASSERT_EQ(pvprobe_count(view, "selectedlines"), 1);
    ASSERT_EQ(pvprobe_count(view, "handles"), 8);

    // Locking the view clears both selections and every handle.
    set_mode(1, 0);
    EXPECT_EQ(pvprobe_count(view, "selectedboxes"), 0);
    EXPECT_EQ(pvprobe_count(view, "selectedlines"), 0);
    EXPECT_EQ(pvprobe_count(view, "handles"), 0);
}

TEST_F(SelectionTest, PresentationKeepsOnlyBoxesInPresentation) {
    select("selectedboxes", {a, b});
    select("selectedlines", {line});
    set_mode(0, 1);
    // a is the only box in presentation, so b drops out and the cord selection is emptied.
    EXPECT_EQ(selected("selectedboxes"), (std::vector<t_object *>{a}));
    EXPECT_EQ(pvprobe_count(view, "selectedlines"), 0);
    EXPECT_EQ(handles(b).size(), 0u);

    // b is not in presentation: asking for it there selects nothing of it.
    select("selectedboxes", {b, a});
    EXPECT_EQ(selected("selectedboxes"), (std::vector<t_object *>{a}));
}

// In patching mode the box gets four corner handles whose modes only resize left or right; in
// presentation it gets two side handles.
TEST_F(SelectionTest, HandlesOfABoxThatGrowsOnlyInWidth) {
    struct Case {
        long presentation;
        std::vector<std::pair<long, long>> expected; // (mode, position) in the order made
    } cases[] = {
        {0, {{Left, TopLeft}, {Right, TopRight}, {Right, BottomRight}, {Left, BottomLeft}}},
        {1, {{Right, Right}, {Left, Left}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.presentation ? "presentation" : "patching");
        set_mode(0, k.presentation);
        select("selectedboxes", {a});
        EXPECT_EQ(handles(a), k.expected);
        EXPECT_EQ(pvprobe_count(view, "handles"), static_cast<long>(k.expected.size()));
        select("selectedboxes", {});
    }

    // Switching the mode with the box selected re-makes its handles rather
    // than adding a second set.
    set_mode(0, 0);
    select("selectedboxes", {a});
    set_mode(0, 1);
    // After the mode switch the handles are exactly the presentation pair, with no patching
    // handles left over.
    EXPECT_EQ(handles(a), (std::vector<std::pair<long, long>>{{Right, Right}, {Left, Left}}));
    set_mode(0, 0);
    EXPECT_EQ(pvprobe_count(view, "handles"), 4);
}

TEST_F(SelectionTest, SelectedObjectsWithRoomBeforeAndAfter) {
    select("selectedboxes", {c, a, b});
    long n = 0;
    t_atom *av = nullptr;
    // Asks for 2 empty slots before and 1 after the objects: 2 + 3 + 1 = 6 atoms, with the boxes
    // in selection order c, a, b.
    ASSERT_EQ(pvprobe_selected_objects(view, 0, &n, &av, 2, 1), 0);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(av[0].type, 0);
    EXPECT_EQ(av[1].type, 0);
    EXPECT_EQ(atom_getobj(av + 2), static_cast<void *>(c));
    EXPECT_EQ(atom_getobj(av + 3), static_cast<void *>(a));
    EXPECT_EQ(atom_getobj(av + 4), static_cast<void *>(b));
    EXPECT_EQ(av[5].type, 0);

    // A caller's buffer: too small is refused untouched, large enough is
    // filled and the count left as it was.
    t_atom small[4];
    atom_setlong(small, 77);
    t_atom *sp = small;
    long sn = 4;
    // A 4-atom buffer cannot hold the 6 needed, so the call fails and small[0] still holds 77.
    EXPECT_EQ(pvprobe_selected_objects(view, 0, &sn, &sp, 2, 1), -1);
    EXPECT_EQ(atom_getlong(small), 77);
    sn = 6;
    // With no spare slots only 3 atoms are needed; the 6-atom buffer from above is filled from its
    // start and sn stays 6.
    EXPECT_EQ(pvprobe_selected_objects(view, 0, &sn, &av, 0, 0), 0);
    EXPECT_EQ(sn, 6);
    EXPECT_EQ(atom_getobj(av), static_cast<void *>(c));
    sysmem_freeptr(av);

    // A null count pointer is refused.
    EXPECT_EQ(pvprobe_selected_objects(view, 0, nullptr, &av, 0, 0), -1);
    long zero = 0;
    t_atom *none = nullptr;
    select("selectedboxes", {});
    // An empty selection succeeds, leaving the count 0 and allocating nothing.
    EXPECT_EQ(pvprobe_selected_objects(view, 0, &zero, &none, 0, 0), 0);
    EXPECT_EQ(zero, 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(SelectionTest, SummaryCountsAndOneClass) {
    // Indices into the 21-slot array the selection info probe fills.
    enum { boxcount = 0, linecount = 1, spare = 8, presentationboxes = 12, oneclass = 17, editing = 18 };
    struct Case {
        const char *what;
        std::vector<t_object *> boxes;
        bool withLine;
        long long oneclass;
    };
    const Case cases[] = {
        {"nothing", {}, false, 0},
        {"same class", {a, b}, false, 1},
        {"different classes", {a, c}, false, 0},
        {"cords only", {}, true, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<t_atom> av(k.boxes.size());
        for (size_t i = 0; i < k.boxes.size(); ++i) atom_setobj(&av[i], k.boxes[i]);
        object_attr_setvalueof(view, gensym("selectedboxes"), static_cast<long>(av.size()), av.data());
        t_atom l;
        atom_setobj(&l, line);
        // With a count of 0 the atom is ignored and the cord selection is emptied.
        object_attr_setvalueof(view, gensym("selectedlines"), k.withLine ? 1 : 0, &l);

        long long info[21];
        // Prefilling with -5 shows which slots the probe leaves unwritten.
        for (auto &v : info) v = -5;
        ASSERT_EQ(pvprobe_selectioninfo(view, info), 0);
        EXPECT_EQ(info[boxcount], static_cast<long long>(k.boxes.size()));
        EXPECT_EQ(info[linecount], k.withLine ? 1 : 0);
        EXPECT_EQ(info[oneclass], k.oneclass);
        EXPECT_EQ(info[spare], -5) << "the spare slot keeps what the caller put there";
        EXPECT_EQ(info[editing], 0);
    }
    select("selectedboxes", {a, b});
    // Zeroed here; of a and b only a is in presentation, so that slot reads 1.
    long long info[21] = {};
    ASSERT_EQ(pvprobe_selectioninfo(view, info), 0);
    EXPECT_EQ(info[presentationboxes], 1);
}

TEST_F(SelectionTest, ColourOfSelectionPrefersACord) {
    t_jrgba red = {1, 0, 0, 1}, out = {};
    ASSERT_EQ(jpatchline_set_color(line, &red), 0);

    // With nothing selected no colour is reported and the result is 0.
    EXPECT_EQ(pvprobe_selection_color(view, &out), 0) << "nothing selected";
    select("selectedboxes", {a});
    select("selectedlines", {line});
    // With a box and the cord both selected, the result is 1 and the colour is the cord's red.
    ASSERT_EQ(pvprobe_selection_color(view, &out), 1);
    EXPECT_DOUBLE_EQ(out.red, 1);
    EXPECT_DOUBLE_EQ(out.green, 0);
    EXPECT_DOUBLE_EQ(out.blue, 0);
}

} // namespace
