// The patcher view's commands: enablement (and its suspension while a
// transaction is open), the owner's precedence, routing to the window's
// root view, the edit commands as the menus send them (duplicate's
// displacement, cut and copy without boxes), toolbar visibility, the
// parents menu and the new object box; boxes placed by class name for the
// object palettes and the Object Explorer.
#include "gesture_fixture.h"

#include <cmath>
#include <string>
#include <vector>

#include "kivo/attr_conv.h"
#include "kivo/jmenu.h"
#include "patcher/patcher_queries.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/commands.h"

namespace {

using kivo::test::pv::GestureTest;

// ---- an owner that enables every command and counts the ones it runs

struct Owner {
    t_object ob;
    long enabled;
    long runs;
    t_object *activeview;
    t_object *seenview;
};

long owner_updatecommand(Owner *x, t_symbol *, long *handled) {
    if (handled) *handled = 1;
    x->seenview = x->activeview;
    return x->enabled;
}

t_kivo_err owner_activeview_set(Owner *x, t_object *, long ac, t_atom *av) {
    x->activeview = ac > 0 && av ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    return KIVO_ERR_NONE;
}

t_class *owner_class() {
    static t_class *c = [] {
        t_class *k = class_new("kt_viewowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(owner_updatecommand), "updatecommand", AT_CANT, 0);
        t_object *a = attribute_new("activeview", gensym("object"), 0, nullptr,
                                    kivo::test::as_method(owner_activeview_set));
        class_addattr(k, a);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// ---- a command registered on the view class by a test

long s_rootRuns = 0;
t_object *s_rootTarget = nullptr;
t_kivo_err root_command(t_object *view, t_symbol *, long, t_atom *, t_atom *rv) {
    ++s_rootRuns;
    s_rootTarget = view;
    if (rv) atom_setlong(rv, 7);
    return KIVO_ERR_NONE;
}

class CommandsTest : public GestureTest {
protected:
    long enabled(const char *command) { return patcherview_updatecommand(view, gensym(command)); }

    long run(const char *command) {
        t_atom rv;
        atom_setlong(&rv, 0);
        object_method_typed(view, gensym(command), 0, nullptr, &rv);
        settle(view);
        return static_cast<long>(atom_getlong(&rv));
    }

    long count_boxes() const {
        long n = 0;
        for (t_object *b = jpatcher_get_firstobject(p); b; b = jbox_get_nextobject(b)) ++n;
        return n;
    }

    t_rect rect(t_object *b) const {
        t_rect r{};
        jbox_get_patching_rect(b, &r);
        return r;
    }

    void select_line(t_object *line) {
        t_atom a;
        atom_setobj(&a, line);
        object_attr_setvalueof(view, gensym("selectedlines"), 1, &a);
        settle(view);
    }
};

// What each edit command's enabler answers for the unlocked and the locked
// view, by what is selected.
TEST_F(CommandsTest, EditCommandEnablement) {
    open({{"obj-1", "t b", 50, 50, 60, 22}, {"obj-2", "print", 50, 150, 60, 22}}, {{"obj-1", 0, "obj-2", 0}});
    struct Case {
        const char *command;
        long none, cordOnly, box, lockedBox;
    } cases[] = {
        {"cut", 0, 0, 1, 0},  {"copy", 0, 0, 1, 0}, {"copycompressed", 0, 0, 1, 0},
        {"clr", 0, 1, 1, 0},  {"dup", 0, 0, 1, 0},  {"nosuchcommand", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        select({});
        EXPECT_EQ(enabled(c.command), c.none);
        select_line(first_line(p));
        EXPECT_EQ(enabled(c.command), c.cordOnly);
        select_line(nullptr);
        select({box(p, "obj-1")});
        EXPECT_EQ(enabled(c.command), c.box);
        object_attr_setlong(view, gensym("locked"), 1);
        settle(view);
        // No box holds the keyboard focus, so no box answers "bcopy".
        EXPECT_EQ(enabled(c.command), c.lockedBox);
        object_attr_setlong(view, gensym("locked"), 0);
        settle(view);
    }
}

// While a transaction is open nothing is enabled, not even what the owner
// would enable; the owner otherwise decides, and sees the asking view.
TEST_F(CommandsTest, NothingIsEnabledDuringATransaction) {
    open({{"obj-1", "print", 50, 50, 60, 22}});
    select({box(p, "obj-1")});
    EXPECT_EQ(enabled("dup"), 1);
    ASSERT_EQ(jpatchercontroller_begintransaction(controller(), "test"), 0);
    EXPECT_EQ(enabled("dup"), 0);
    EXPECT_EQ(enabled("copy"), 0);

    auto *o = static_cast<Owner *>(object_alloc(owner_class()));
    ASSERT_NE(o, nullptr);
    o->enabled = 1;
    object_attr_setobj(view, gensym("owner"), &o->ob);
    EXPECT_EQ(enabled("anything_at_all"), 0);
    jpatchercontroller_endtransaction(controller());
    EXPECT_EQ(enabled("anything_at_all"), 1);
    EXPECT_EQ(o->seenview, view);
    EXPECT_EQ(o->activeview, nullptr);
    o->enabled = 0;
    EXPECT_EQ(enabled("dup"), 0) << "the owner's answer wins";
    object_attr_setobj(view, gensym("owner"), nullptr);
    object_free(&o->ob);
    expect_idle();
}

// A command flagged for the root view reaches the window's root view even
// when sent to another view in that window; others stay where sent.
TEST_F(CommandsTest, RootFlaggedCommandReachesTheRootView) {
    open({{"obj-1", "print", 50, 50, 60, 22}});
    t_object *root = make_view(p, "jwind");
    ASSERT_NE(root, nullptr);
    t_patcherview *rv = patcherview_cast(root);
    ASSERT_TRUE(rv && rv->wind);
    object_attr_setobj(rv->wind, gensym("commandtarget"), root);
    // A second view shown in the root view's window.
    t_atom av[3];
    atom_setobj(av, p);
    atom_setsym(av + 1, gensym("jwind"));
    atom_setobj(av + 2, rv->wind);
    auto *inner = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("patcherview"), 3, av));
    ASSERT_NE(inner, nullptr);
    settle(inner);
    if (object_attr_getobj(rv->wind, gensym("assoc")) != root) GTEST_SKIP() << "the window names no root view";

    t_class *c = object_class(root);
    ASSERT_EQ(patcherview_addcommand(c, kivo::test::as_method(root_command), kivo::test::as_method(patcherview_always_enable),
                                     "kt_rootcommand", PATCHERVIEW_COMMAND_TOROOT),
              0);
    ASSERT_EQ(patcherview_addcommand(c, kivo::test::as_method(root_command), kivo::test::as_method(patcherview_always_enable),
                                     "kt_localcommand", 0),
              0);
    s_rootRuns = 0;
    EXPECT_EQ(patcherview_targetforcommand(inner, gensym("kt_rootcommand")), root);
    EXPECT_EQ(patcherview_command(inner, gensym("kt_rootcommand"), 0, nullptr), 7);
    EXPECT_EQ(s_rootTarget, root);
    EXPECT_EQ(patcherview_command(inner, gensym("kt_localcommand"), 0, nullptr), 7);
    EXPECT_EQ(s_rootTarget, inner);
    // Sent as the menus send it: the typed message of that name.
    t_atom result;
    object_method_typed(inner, gensym("kt_rootcommand"), 0, nullptr, &result);
    EXPECT_EQ(s_rootTarget, root);
    EXPECT_EQ(s_rootRuns, 3);
    EXPECT_EQ(patcherview_command(inner, gensym("kt_unknown"), 0, nullptr), 0);
    object_free(inner);
    settle(nullptr);
}

// Duplicating twice without touching the selection keeps the first
// displacement; after the copies are dragged, the drag's displacement is
// kept; after another selection in between the default returns.
TEST_F(CommandsTest, DuplicateKeepsTheLastDisplacement) {
    open({{"obj-1", "print", 50, 50, 60, 22}, {"obj-2", "print", 300, 300, 60, 22}});
    t_object *a = box(p, "obj-1");
    select({a});
    run("dup");
    ASSERT_EQ(selected().size(), 1u);
    t_object *c1 = selected()[0];
    ASSERT_NE(c1, a);
    const double dx = rect(c1).x - rect(a).x, dy = rect(c1).y - rect(a).y;
    ASSERT_TRUE(dx != 0 || dy != 0);
    run("dup");
    ASSERT_EQ(selected().size(), 1u);
    t_object *c2 = selected()[0];
    EXPECT_DOUBLE_EQ(rect(c2).x - rect(c1).x, dx);
    EXPECT_DOUBLE_EQ(rect(c2).y - rect(c1).y, dy);

    // The copies moved to sit 40 right of their sources, still selected.
    t_rect r = rect(c2);
    r.x = rect(c1).x + 40;
    r.y = rect(c1).y;
    jbox_set_patching_rect(c2, &r);
    settle(view);
    run("dup");
    t_object *c3 = selected()[0];
    EXPECT_DOUBLE_EQ(rect(c3).x - rect(c2).x, 40);
    EXPECT_DOUBLE_EQ(rect(c3).y - rect(c2).y, 0);

    // Another selection in between: the controller's default again.
    select({box(p, "obj-2")});
    select({c3});
    run("dup");
    t_object *c4 = selected()[0];
    EXPECT_DOUBLE_EQ(rect(c4).x - rect(c3).x, dx);
    EXPECT_DOUBLE_EQ(rect(c4).y - rect(c3).y, dy);
    EXPECT_EQ(count_boxes(), 6);
    expect_idle();
}

// Cut and copy with only a cord selected do nothing; clear deletes it.
TEST_F(CommandsTest, CutAndCopyNeedABox) {
    open({{"obj-1", "t b", 50, 50, 60, 22}, {"obj-2", "print", 50, 150, 60, 22}}, {{"obj-1", 0, "obj-2", 0}});
    select_line(first_line(p));
    const long serial = jpatchercontroller_topserialnumber(controller());
    run("cut");
    run("copy");
    EXPECT_NE(first_line(p), nullptr);
    EXPECT_EQ(jpatchercontroller_topserialnumber(controller()), serial);
    run("clr");
    EXPECT_EQ(first_line(p), nullptr);
    EXPECT_EQ(count_boxes(), 2);
}

// A new object box asked at (0, 0) lands at the centre of the visible
// area, in editing; asked elsewhere it lands there; a double click on
// empty canvas puts one at the pointer.
TEST_F(CommandsTest, NewObjectBox) {
    open({{"obj-1", "print", 50, 50, 60, 22}});
    double vis[4] = {0, 0, 0, 0};
    {
        t_rect r{};
        object_method(view, gensym("getvisiblecanvasrect"), &r);
        vis[0] = r.x, vis[1] = r.y, vis[2] = r.width, vis[3] = r.height;
    }
    ASSERT_GT(vis[2], 0);
    t_object *made = patcherview_newobjectbox(view, t_pt{0, 0});
    settle(view);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(teprobe_edit_box(view), made);
    EXPECT_NEAR(rect(made).x, vis[0] + vis[2] / 2, 0.01);
    EXPECT_NEAR(rect(made).y, vis[1] + vis[3] / 2, 0.01);
    EXPECT_EQ(count_boxes(), 2);
    teprobe_end(view);
    settle(view);

    t_atom av[2];
    atom_setfloat(av, 120);
    atom_setfloat(av + 1, 200);
    object_method_typed(view, gensym("newobjectbox"), 2, av, nullptr);
    settle(view);
    t_object *second = teprobe_edit_box(view);
    ASSERT_NE(second, nullptr);
    EXPECT_NEAR(rect(second).x, 120, 0.01);
    EXPECT_NEAR(rect(second).y, 200, 0.01);
    teprobe_end(view);
    settle(view);

    select({});
    cgprobe_canvas_mouse(view, "down", 300, 250, 0, 2);
    cgprobe_canvas_mouse(view, "up", 300, 250, 0, 2);
    settle(view);
    t_object *third = teprobe_edit_box(view);
    ASSERT_NE(third, nullptr);
    EXPECT_NEAR(rect(third).x, 300, 1);
    EXPECT_NEAR(rect(third).y, 250, 1);
    teprobe_end(view);
    expect_idle();
}

// Toolbar commands: shown unless the patcher excludes them; with the
// patcher's settings left out the lists do not matter.
TEST_F(CommandsTest, ToolbarCommandVisibility) {
    open({{"obj-1", "print", 50, 50, 60, 22}});
    t_symbol *cmd = gensym("kt_toolbarcommand");
    EXPECT_EQ(patcherview_toolbarcommandvisible(view, cmd, 1), 1);
    jpatcher_excludetoolbaritem(p, cmd);
    EXPECT_EQ(patcherview_toolbarcommandvisible(view, cmd, 1), 0);
    EXPECT_EQ(patcherview_toolbarcommandvisible(view, cmd, 0), 1);
    jpatcher_includetoolbaritem(p, cmd);
    EXPECT_EQ(patcherview_toolbarcommandvisible(view, cmd, 1), 1);
}

// The parents menu of a subpatcher two levels deep lists the top-level
// patcher (value 1) and the parent (value 0), then a separator; a
// top-level patcher adds nothing.
TEST_F(CommandsTest, ParentsMenu) {
    const std::string inner =
        ",\"patcher\":{\"fileversion\":1,\"rect\":[0,0,300,200],\"boxes\":[{\"box\":{\"id\":\"s-1\","
        "\"kivoclass\":\"newobj\",\"text\":\"p deep\",\"patching_rect\":[10,10,60,22],\"numinlets\":0,"
        "\"numoutlets\":0,\"patcher\":{\"fileversion\":1,\"rect\":[0,0,300,200],\"boxes\":[],\"lines\":[]}}}],"
        "\"lines\":[]}";
    open({{"obj-1", "p middle", 50, 50, 60, 22, 0, 0, inner}});
    auto subpatcher = [](t_object *parent) -> t_object * {
        for (t_object *b = jpatcher_get_firstobject(parent); b; b = jbox_get_nextobject(b)) {
            auto *sp = static_cast<t_object *>(object_method(jbox_get_object(b), gensym("subpatcher"), nullptr, nullptr));
            if (sp && jpatcher_get_parentpatcher(sp) == parent) return sp;
        }
        return nullptr;
    };
    t_object *middle = subpatcher(p);
    t_object *deep = middle ? subpatcher(middle) : nullptr;
    if (!deep) GTEST_SKIP() << "subpatchers are not reachable here";
    t_object *deepView = make_view(deep);
    ASSERT_NE(deepView, nullptr);

    t_jmenu *menu = jmenu_new(gensym("kt_parents"), gensym("Parents"), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, 0, 0, 0, nullptr);
    t_jcommand *command = jcommand_new(gensym("kt_parentcommand"), gensym("Parent"), nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, 0, nullptr);
    ASSERT_TRUE(menu && command);
    object_method(view, gensym("listparents"), menu, command);
    EXPECT_EQ(linklist_getsize(menu->items), 0) << "a top-level patcher has no parents";
    object_method(deepView, gensym("listparents"), menu, command);
    ASSERT_EQ(linklist_getsize(menu->items), 3);
    auto item = [&](long i) { return static_cast<t_jmenuitem *>(linklist_getindex(menu->items, i)); };
    EXPECT_EQ(item(0)->kind, JMENUITEM_COMMAND);
    EXPECT_EQ(item(0)->client, 1);
    EXPECT_EQ(item(1)->client, 0);
    EXPECT_EQ(item(2)->kind, JMENUITEM_SEPARATOR);
    jmenu_clearitems(menu);
}

// The reference item: one selected box enables it; with no box it is
// enabled unless a box's text is being edited; without a canvas it is
// disabled.
TEST_F(CommandsTest, ReferenceItemEnablement) {
    open({{"obj-1", "print", 50, 50, 60, 22}, {"obj-2", "print", 150, 50, 60, 22}});
    auto enable = [&](t_object *v) {
        return reinterpret_cast<intptr_t>(object_method(v, gensym("reference_enable"), gensym("reference")));
    };
    EXPECT_EQ(enable(view), 1);
    select({box(p, "obj-1")});
    EXPECT_EQ(enable(view), 1);
    select({box(p, "obj-1"), box(p, "obj-2")});
    EXPECT_EQ(enable(view), 1);
    select({});
    ASSERT_EQ(teprobe_begin(view, box(p, "obj-1"), nullptr), 1);
    EXPECT_EQ(enable(view), 0);
    teprobe_end(view);
}

// ---- boxes placed by class name, as the object palettes and the Object
// Explorer ask for them

class InsertByNameTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        if (IsSkipped()) return;
        open({});
        object_method(view, gensym("getvisiblecanvasrect"), &visible);
        ASSERT_GT(visible.width, 0);
    }
    static t_atom along(long v) {
        t_atom a;
        atom_setlong(&a, v);
        return a;
    }
    static t_atom afloat(double v) {
        t_atom a;
        atom_setfloat(&a, v);
        return a;
    }
    static t_atom asym(const char *s) {
        t_atom a;
        atom_setsym(&a, gensym(s));
        return a;
    }
    void insertincenter(std::vector<t_atom> args) {
        object_method(view, gensym("insertincenter"), reinterpret_cast<void *>(static_cast<intptr_t>(args.size())),
                      args.empty() ? nullptr : args.data());
        settle(view);
    }
    // The box covers the middle of the visible area.
    void expect_centred(t_object *b) {
        const t_rect r = rect(b);
        const double cx = visible.x + visible.width / 2, cy = visible.y + visible.height / 2;
        EXPECT_TRUE(r.x <= cx && cx <= r.x + r.width && r.y <= cy && cy <= r.y + r.height)
            << r.x << "," << r.y << " " << r.width << "x" << r.height << " does not cover " << cx << "," << cy;
        // Centred, not hung from the middle by its corner.
        EXPECT_NEAR(r.y + r.height / 2, cy, 1.5);
    }
    t_rect visible{0, 0, 0, 0};
};

// Both forms, told apart by the first atom: (1, class) from the palettes,
// (class, 1[, x, y]) from the Explorer. A class that draws itself becomes
// its own box, any other an object box holding it, made whole rather than
// left for typing; each is one undo step.
TEST_F(InsertByNameTest, InsertInCenterTakesBothForms) {
    struct Case {
        const char *label;
        std::vector<t_atom> args;
        const char *made; // class of the box's object
        bool at;          // placed at (x, y), else centred
        double x, y;
    } cases[] = {
        {"palette, UI box", {along(1), asym("closebutton")}, "closebutton", false, 0, 0},
        {"palette popup: the name alone", {asym("closebutton")}, "closebutton", false, 0, 0},
        {"explorer, UI box", {asym("closebutton"), along(1)}, "closebutton", false, 0, 0},
        {"explorer, UI box at a point", {asym("closebutton"), along(1), afloat(200), afloat(150)}, "closebutton", true, 200, 150},
        {"explorer, object at a point", {asym("print"), along(1), afloat(60.5), along(300)}, "print", true, 60.5, 300},
        {"palette, object", {along(1), asym("print")}, "print", false, 0, 0},
        {"explorer, object, half a point", {asym("print"), along(1), afloat(60)}, "print", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(count_boxes(), 0);
        insertincenter(c.args);
        ASSERT_EQ(count_boxes(), 1);
        t_object *b = jpatcher_get_firstobject(p);
        EXPECT_EQ(object_classname(jbox_get_object(b)), gensym(c.made));
        if (c.at) {
            EXPECT_NEAR(rect(b).x, c.x, 0.01);
            EXPECT_NEAR(rect(b).y, c.y, 0.01);
        } else {
            expect_centred(b);
        }
        EXPECT_EQ(teprobe_edit_box(view), nullptr);
        jpatchercontroller_undo(controller());
        settle(view);
        EXPECT_EQ(count_boxes(), 0) << "one undo takes the box away";
        EXPECT_EQ(jpatchercontroller_canundo(controller()), 0) << "it was one step";
    }
    // The object box itself is made empty and opened for typing.
    insertincenter({along(1), asym("newobj")});
    ASSERT_EQ(count_boxes(), 1);
    EXPECT_EQ(teprobe_edit_box(view), jpatcher_get_firstobject(p));
    teprobe_end(view);
    expect_idle();
}

TEST_F(InsertByNameTest, InsertInCenterIgnoresWhatNamesNoClass) {
    const std::vector<std::vector<t_atom>> refused = {
        {}, {along(1)}, {along(1), along(2)}, {afloat(1), asym("closebutton")}, {asym(""), along(1)}, {along(1), asym("")},
    };
    for (const auto &args : refused) insertincenter(args);
    EXPECT_EQ(count_boxes(), 0);
    EXPECT_EQ(jpatchercontroller_canundo(controller()), 0);
    expect_idle();
}

// "dragincenter": a drag of a new box that starts and ends in the middle
// of the view. The drop makes the box as a dropped palette icon would: a
// UI box whole, an object box with the class typed and the text still
// open; a locked view takes no drop.
TEST_F(InsertByNameTest, DragInCenterDropsANewBoxInTheMiddle) {
    object_method(view, gensym("dragincenter"), gensym("closebutton"));
    settle(view);
    ASSERT_EQ(count_boxes(), 1);
    t_object *b = jpatcher_get_firstobject(p);
    EXPECT_EQ(object_classname(jbox_get_object(b)), gensym("closebutton"));
    expect_centred(b);
    jpatchercontroller_undo(controller());
    settle(view);
    EXPECT_EQ(count_boxes(), 0);

    t_atom name = asym("print");
    object_method_typed(view, gensym("dragincenter"), 1, &name, nullptr);
    settle(view);
    ASSERT_EQ(count_boxes(), 1);
    ASSERT_NE(teprobe_edit_box(view), nullptr) << "the object box is open for its arguments";
    teprobe_end(view);
    settle(view);
    ASSERT_EQ(count_boxes(), 1);
    EXPECT_EQ(object_classname(jbox_get_object(jpatcher_get_firstobject(p))), gensym("print"));

    object_attr_setlong(view, gensym("locked"), 1);
    settle(view);
    object_method(view, gensym("dragincenter"), gensym("closebutton"));
    object_method(view, gensym("dragincenter"), gensym(""));
    settle(view);
    EXPECT_EQ(count_boxes(), 1);
}

} // namespace
