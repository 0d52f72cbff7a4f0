// The circular box menu on a virtual X server: the round button's pixels
// and strip, the box menu and the inlet menu built from a test interface,
// what their items send when chosen (keys typed into the real popup), and
// what the view is told while an item is highlighted.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "interface_json.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/obex.h"
#include "patcherview/canvas_probe.h"
#include "platform/platform.h"
#include "tests/patcherview/pv_fixture.h"

namespace {

using kivo::test::as_method;
using kivo::test::S;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::PatcherViewTest;
using kivo::test::pv::patcher_json;

// ---- what the test's objects record

struct Seen {
    t_object *view = nullptr;
    t_object *box = nullptr;
    std::map<t_object *, std::string> names; // objects as they appear in the logs
    std::vector<std::string> app;            // messages to the application object
    std::vector<std::string> view_msgs;      // commands sent to the view
    std::vector<std::string> tracks;         // "enumitemtrack" to the view
    std::string snapshot;                    // the popup as the view-built command found it
    uint32_t headerColour = 0;
    std::vector<std::string> console;
};
Seen *g = nullptr;

std::string name_of(t_object *o) {
    if (!o) return "null";
    auto i = g->names.find(o);
    return i == g->names.end() ? "?" : i->second;
}

std::string describe(t_symbol *s, long argc, t_atom *argv) {
    std::string out = s ? s->name : "?";
    for (long i = 0; i < argc; ++i) {
        out += ' ';
        switch (atom_gettype(argv + i)) {
        case AT_LONG: out += std::to_string(atom_getlong(argv + i)); break;
        case AT_SYM: out += atom_getsym(argv + i)->name[0] ? atom_getsym(argv + i)->name : "''"; break;
        case AT_OBJ: out += name_of(static_cast<t_object *>(atom_getobj(argv + i))); break;
        default: out += '?'; break;
        }
    }
    return out;
}

// The application object's stand-in and the enabler of the "cm_app"
// commands.
struct Plain {
    t_object ob;
};
void app_anything(Plain *, t_symbol *s, long argc, t_atom *argv) { g->app.push_back(describe(s, argc, argv)); }
void *app_updatecommand(Plain *, t_symbol *name, long *) {
    if (name == S("cm_grey")) return nullptr;
    if (name == S("cm_named")) object_obex_storesym(g->view, S("getname"), S("Renamed"));
    return reinterpret_cast<void *>(1);
}
t_object *new_plain(const char *classname, bool app) {
    t_class *c = class_findbyname(S("nobox"), S(classname));
    if (!c) {
        c = class_new(classname, nullptr, nullptr, sizeof(Plain), nullptr, 0);
        if (app) class_addmethod(c, as_method(app_anything), "anything", AT_GIMME, 0);
        else class_addmethod(c, as_method(app_updatecommand), "updatecommand", AT_CANT, 0);
        class_register(S("nobox"), c);
    }
    return static_cast<t_object *>(object_alloc(c));
}

// ---- the view's side: listing handlers, the view-built items, tracking

void view_command(t_object *, t_symbol *s, long argc, t_atom *argv) { g->view_msgs.push_back(describe(s, argc, argv)); }

t_symbol **names_of(std::initializer_list<const char *> texts) {
    auto **names = reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<long>(sizeof(t_symbol *) * texts.size())));
    long i = 0;
    for (const char *t : texts) names[i++] = S(t);
    return names;
}

// The lists are the menu's to free.
void list_enum(t_object *, t_symbol *, t_object *box, long *count, t_symbol ***names, t_jsurface ***,
               t_object **data, long *keep) {
    EXPECT_EQ(box, g->box);
    *count = 3;
    *names = names_of({"One", "-", "!Two"});
    *data = reinterpret_cast<t_object *>(linklist_new());
    g->names[*data] = "enumdata";
    *keep = 0;
}

// The handler keeps its list: freeing it would be a fault.
void list_sub(t_object *, t_symbol *, t_object *, long *count, t_symbol ***names, t_jsurface ***, t_object **data,
              long *keep) {
    static t_symbol *kept[2];
    kept[0] = S("Alpha");
    kept[1] = S("!Beta");
    *count = 2;
    *names = kept;
    *data = reinterpret_cast<t_object *>(linklist_new());
    g->names[*data] = "subdata";
    *keep = 1;
}

void list_none(t_object *, t_symbol *, t_object *, long *count, t_symbol ***, t_jsurface ***, t_object **, long *) {
    *count = 0;
}

void build_items(t_object *, t_object *box, t_ptr_int base, t_jpopupmenu *popup) {
    EXPECT_EQ(box, g->box);
    char buf[4096];
    pcmprobe_describe(popup, buf, sizeof buf);
    g->snapshot = buf;
    pcmprobe_header_colour(popup, &g->headerColour);
    jpopupmenu_additem(popup, static_cast<int>(base) | 3, "Built", nullptr, 0, 0, nullptr);
    // An id whose number no item of the menu has.
    jpopupmenu_additem(popup, (0x3ff << 16) | 0x40000000 | 5, "Stray", nullptr, 0, 0, nullptr);
}

void track(t_object *, t_symbol *message, t_object *box, char *text, t_ptr_int index, t_ptr_int active,
           t_ptr_int ticked, void *) {
    EXPECT_EQ(box, g->box);
    g->tracks.push_back(std::string(message ? message->name : "?") + " " + (text ? text : "null") + " " +
                        std::to_string(index) + " " + std::to_string(active) + " " + std::to_string(ticked));
}

void add_view_methods() {
    t_class *c = class_findbyname(S("nobox"), S("patcherview"));
    ASSERT_NE(c, nullptr);
    for (const char *m : {"cm_section", "cm_grey", "cm_named", "cm_checked", "cm_enum", "cm_view", "cm_inlet_a",
                          "cm_inlet_b"})
        class_addmethod(c, as_method(view_command), m, AT_GIMME, 0);
    class_addmethod(c, as_method(list_enum), "cm_list", AT_CANT, 0);
    class_addmethod(c, as_method(list_sub), "cm_sublist", AT_CANT, 0);
    class_addmethod(c, as_method(list_none), "cm_none", AT_CANT, 0);
    class_addmethod(c, as_method(build_items), "cm_build", AT_CANT, 0);
    class_addmethod(c, as_method(track), "enumitemtrack", AT_CANT, 0);
}

// ---- the interface

const char *kColours = R"(
  "colors": [
    {"id": "patcher_circle_fill", "oncolor": [0.0, 0.0, 1.0, 1.0]},
    {"id": "patcher_circle_outline", "oncolor": [0.0, 1.0, 0.0, 1.0]},
    {"id": "cm_enum_header", "oncolor": [1.0, 0.0, 0.0, 1.0]}
  ])";

const char *kCommands = R"(
  "commands": [
    {"message": "cm_section", "label": "Section", "target": "cm_app", "flags": 512},
    {"message": "cm_plain", "label": "Plain", "target": "kivo"},
    {"message": "cm_grey", "label": "Grey", "target": "cm_app"},
    {"message": "cm_named", "label": "Named", "target": "cm_app"},
    {"message": "cm_checked", "label": "Checked", "target": "cm_app", "flags": 16},
    {"message": "cm_enum", "label": "Enum", "target": "cm_app", "enummsg": "cm_list", "enumtarget": "cm_nobody"},
    {"message": "cm_sub", "label": "Sub", "target": "kivo", "enummsg": "cm_sublist", "enumtarget": "cm_nobody",
     "flags": 8},
    {"message": "cm_empty", "label": "Empty", "target": "cm_app", "enummsg": "cm_none", "enumtarget": "cm_nobody"},
    {"message": "cm_view", "label": "View", "target": "cm_app", "enummsg": "cm_build", "enumtarget": "cm_nobody",
     "flags": 8192},
    {"message": "cm_inlet_a", "label": "Inlet A", "target": "cm_app", "enummsg": "cm_list",
     "enumtarget": "cm_nobody"},
    {"message": "cm_inlet_b", "label": "Inlet B", "target": "kivo", "enummsg": "cm_sublist",
     "enumtarget": "cm_nobody"}
  ])";

std::string interface_text(const std::string &menus) {
    return std::string("{\"interface\":{") + kColours + "," + kCommands + ",\"menus\":[" + menus + "]}}";
}

const char *kModifyMenu = R"({"id": "modifymenu", "label": "Modify", "commands": ["cm_section", "cm_plain",
  "cm_grey", "cm_named", "-", "cm_checked", "cm_enum", "cm_sub", "cm_empty", "cm_view"]})";
const char *kInletMenu = R"({"id": "boxinletmenu", "label": "Inlet", "commands": ["cm_inlet_a", "cm_inlet_b"]})";

t_jmenuitem *item_of(const char *menu, const char *command) {
    t_jmenu *m = jmenu_lookup(S(menu));
    if (!m) return nullptr;
    for (long i = 0; i < linklist_getsize(m->items); ++i) {
        auto *it = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        if (it->command && it->command->name == S(command)) return it;
    }
    return nullptr;
}

// The pointer into the view's window, far from where the popups open. The
// X server's focus follows the pointer; a popup closes at once while no
// window of the program has the focus, and an item under the pointer would
// take the highlight from the keys.
void pointer_into(t_object *view) {
    double sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, 600, 440, &sx, &sy);
    Display *d = XOpenDisplay(nullptr);
    if (!d) return;
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, static_cast<int>(sx), static_cast<int>(sy));
    XSync(d, False);
    XCloseDisplay(d);
}

std::string hex(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lx", v);
    return buf;
}

class CircularMenu : public PatcherViewTest {
protected:
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        g = &seen;
        add_view_methods();
        app = new_plain("cmt_app", true);
        enabler = new_plain("cmt_enabler", false);
        savedKivo = S("kivo")->thing;
        S("kivo")->thing = app;
        S("cm_app")->thing = enabler;
        kivo::platform::syslog_set_sink([](std::string_view text) { g->console.emplace_back(text); });
    }
    void TearDown() override {
        if (g) {
            kivo::platform::syslog_set_sink({});
            S("kivo")->thing = savedKivo;
            S("cm_app")->thing = nullptr;
            object_free(app);
            object_free(enabler);
            g = nullptr;
        }
        PatcherViewTest::TearDown();
    }

    void load_interface(const std::string &menus) {
        kivo::menus::model_reset();
        t_dictionary *d = interface_from_json(interface_text(menus).c_str());
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(jmenu_interface_fromdictionary(d), 0);
    }

    // One "+ 1" box at (100, 100) sized 60 x 40 in a window with the focus.
    void open() {
        patcher = load(patcher_json({BoxSpec{"obj-1", "+ 1", 100, 100, 60, 40}}));
        ASSERT_NE(patcher, nullptr);
        b = box(patcher, "obj-1");
        ASSERT_NE(b, nullptr);
        view = make_view(patcher, "jwind");
        ASSERT_NE(view, nullptr);
        t_object *wind = reinterpret_cast<t_patcherview *>(view)->wind;
        ASSERT_NE(wind, nullptr);
        object_method(wind, S("vis"));
        object_method(wind, S("bringtofront"));
        pump(100);
        pointer_into(view);
        pump(200);
        seen.view = view;
        seen.box = b;
        seen.names[b] = "box";
    }

    std::vector<std::string> selected() {
        std::vector<std::string> out;
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(view, S("selectedboxes"), &ac, &av);
        for (long i = 0; i < ac; ++i) out.push_back(name_of(static_cast<t_object *>(atom_getobj(av + i))));
        if (av) sysmem_freeptr(av);
        return out;
    }

    Seen seen;
    t_object *app = nullptr, *enabler = nullptr, *savedKivo = nullptr;
    t_object *patcher = nullptr, *b = nullptr, *view = nullptr;
};

// Fill and triangle in the interface colours; the triangle darkens while
// the pointer is over the button or it is pressed; outside the circle
// nothing is painted.
TEST_F(CircularMenu, ButtonPaintsCircleAndTriangle) {
    load_interface("");
    const int d = 14;
    struct Case {
        bool over, pressed, dark;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.over) + std::to_string(c.pressed));
        std::vector<uint32_t> px(d * d, 0);
        ASSERT_EQ(pcmprobe_paint_logo(d, c.over, c.pressed, d, px.data()), 0);
        EXPECT_EQ(px[7 * d + 2], 0xff0000ffu) << "circle fill";
        EXPECT_EQ(px[0], 0u) << "outside the circle";
        const uint32_t tri = px[7 * d + 7];
        EXPECT_EQ(tri & 0xffff00ffu, 0xff000000u) << std::hex << tri;
        const uint32_t green = (tri >> 8) & 0xff;
        if (c.dark) {
            EXPECT_GT(green, 100u);
            EXPECT_LT(green, 200u);
        } else {
            EXPECT_EQ(green, 0xffu);
        }
    }
}

// The strip is 6 units wide inside the margin, and leaves out a tenth of
// the component's height at top and bottom. The box (100, 100, 60, 40)
// has the component (93, 93, 74, 54): 105.4 <= y < 134.6.
TEST_F(CircularMenu, ButtonStripEdges) {
    load_interface("");
    open();
    struct Case {
        double x, y;
        long over;
    } cases[] = {{100, 120, 1}, {99, 120, 0},  {105, 120, 1}, {106, 120, 0}, {103, 105, 0},
                 {103, 106, 1}, {103, 134, 1}, {103, 135, 0}, {130, 120, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(pcmprobe_over_button(view, b, c.x, c.y), c.over) << c.x << ", " << c.y;
    EXPECT_EQ(pcmprobe_over_button(view, nullptr, 100, 120), -1);
}

// A box under 8 units high has no strip at all; one of 8 has, in its
// middle.
TEST_F(CircularMenu, ThinBoxesShowNoButton) {
    load_interface("");
    // Image buttons take any size; object boxes grow to their text.
    BoxSpec thinSpec{"obj-1", "", 100, 100, 60, 6, 0, 0};
    BoxSpec eightSpec{"obj-2", "", 100, 200, 60, 8, 0, 0};
    thinSpec.kivoclass = eightSpec.kivoclass = "svgcolor";
    patcher = load(patcher_json({thinSpec, eightSpec}));
    ASSERT_NE(patcher, nullptr);
    view = make_view(patcher, "jwind");
    ASSERT_NE(view, nullptr);
    object_method(reinterpret_cast<t_patcherview *>(view)->wind, S("vis"));
    pump(100);
    t_object *thin = box(patcher, "obj-1"), *eight = box(patcher, "obj-2");
    t_rect r{};
    jbox_get_patching_rect(thin, &r);
    ASSERT_EQ(r.height, 6);
    // The box's own height counts, not its component's with the margins.
    for (double y = 100; y < 106; y += 0.5) EXPECT_EQ(pcmprobe_over_button(view, thin, 102, y), 0) << y;
    EXPECT_EQ(pcmprobe_over_button(view, eight, 102, 204), 1);
}

// The popup as built: the object's class name as header, a header
// command, an enabled and a disabled item, a text the enabler set, a
// check mark, listed items with their header, "-" and "!", a submenu,
// nothing for an empty list; the enumerating header's colour wins.
TEST_F(CircularMenu, BoxMenuBuildsTheInterfaceMenu) {
    load_interface(kModifyMenu);
    open();
    ASSERT_EQ(pcmprobe_show(view, b, "e"), 1);
    const long plain = item_of("modifymenu", "cm_plain")->id, grey = item_of("modifymenu", "cm_grey")->id,
               named = item_of("modifymenu", "cm_named")->id, checked = item_of("modifymenu", "cm_checked")->id,
               en = item_of("modifymenu", "cm_enum")->id, sub = item_of("modifymenu", "cm_sub")->id;
    const long listed = 0x40000000;
    const std::string want = "# +\n"
                             "# Section\n" +
                             hex(plain << 16) + " Plain\n" + hex(grey << 16) + " Grey (disabled)\n" +
                             hex(named << 16) + " Renamed\n" + "-\n" + hex(checked << 16) + " Checked [x]\n" +
                             "# Enum\n" + hex((en << 16) | listed) + " One\n" + "-\n" +
                             hex((en << 16) | listed | 2) + " Two [x]\n" + "> Sub\n" + "  # Sub\n" + "  " +
                             hex((sub << 16) | listed) + " Alpha\n" + "  " + hex((sub << 16) | listed | 1) +
                             " Beta [x]\n";
    EXPECT_EQ(seen.snapshot, want);
    EXPECT_EQ(seen.headerColour, 0xffff0000u);
    EXPECT_TRUE(seen.app.empty());
    EXPECT_TRUE(seen.view_msgs.empty());
    EXPECT_EQ(selected(), std::vector<std::string>{"box"});
    // The view's "menu" entry does not outlive the opening.
    t_object *menubox = nullptr;
    object_obex_lookup(view, S("menu"), &menubox);
    EXPECT_EQ(menubox, nullptr);
}

// Choosing sends the command's message with (id & 0xffff, text, box, the
// list's data): to the application object for the target "kivo", else to
// the view. Keys skip headers, separators and the disabled item.
TEST_F(CircularMenu, ChosenItemSendsItsCommand) {
    load_interface(kModifyMenu);
    open();
    struct Case {
        const char *keys;
        std::vector<std::string> app, view;
    } cases[] = {
        {"dr", {"cm_plain 0 Plain box null"}, {}},
        {"ddr", {}, {"cm_named 0 Renamed box null"}},
        {"dddddr", {}, {"cm_enum 2 Two box enumdata"}},
        {"ddddddRdr", {"cm_sub 1 Beta box subdata"}, {}},
        {"dddddddr", {}, {"cm_view 3 Built box null"}},
        {"de", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(pcmprobe_show(view, b, c.keys), 1);
        EXPECT_EQ(seen.app, c.app);
        EXPECT_EQ(seen.view_msgs, c.view);
        seen.app.clear();
        seen.view_msgs.clear();
    }
    EXPECT_TRUE(seen.console.empty());
}

// An id whose number no item has: a console line, nothing sent.
TEST_F(CircularMenu, UnknownItemNumberSendsNothing) {
    load_interface(kModifyMenu);
    open();
    EXPECT_EQ(pcmprobe_show(view, b, "ddddddddr"), 1);
    EXPECT_TRUE(seen.app.empty());
    EXPECT_TRUE(seen.view_msgs.empty());
    EXPECT_EQ(seen.console, std::vector<std::string>{"no menu item found 1023 5\n"});
}

// Highlighting a listed item tells the view which (text, index, enabled,
// checked); leaving it (the popup reports that before the next item), and
// closing, tell it that none is.
TEST_F(CircularMenu, HighlightedListedItemsAreTracked) {
    load_interface(kModifyMenu);
    open();
    EXPECT_EQ(pcmprobe_show(view, b, "dddddde"), 1);
    const std::vector<std::string> want = {"cm_enum One 0 1 0", "cm_enum null 0 0 0", "cm_enum Two 2 1 1",
                                           "cm_enum null 0 0 0"};
    EXPECT_EQ(seen.tracks, want);
}

// Without "modifymenu", or with nothing choosable in it, nothing pops up;
// the box is selected all the same. Items without a command are reported.
TEST_F(CircularMenu, NothingShownWithoutItems) {
    struct Case {
        const char *menus;
    } cases[] = {{""}, {R"({"id": "modifymenu", "label": "Modify", "commands": ["cm_section", "-", "cm_empty"]})"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.menus);
        load_interface(c.menus);
        if (!patcher) open();
        object_attr_setvalueof(view, S("selectedboxes"), 0, nullptr);
        EXPECT_EQ(pcmprobe_show(view, b, "dr"), 0);
        EXPECT_EQ(selected(), std::vector<std::string>{"box"});
        EXPECT_TRUE(seen.app.empty());
        EXPECT_TRUE(seen.view_msgs.empty());
    }
}

// The inlet menu: a header per command, its listed items numbered from
// 500; the interface's own items keep their numbers.
TEST_F(CircularMenu, InletMenuSendsListedItems) {
    load_interface(kInletMenu);
    open();
    const long a = item_of("boxinletmenu", "cm_inlet_a")->id, bb = item_of("boxinletmenu", "cm_inlet_b")->id;
    struct Case {
        const char *keys;
        std::vector<std::string> app, view;
    } cases[] = {
        {"dr", {}, {"cm_inlet_a 0 One box enumdata"}},
        {"ddr", {}, {"cm_inlet_a 2 Two box enumdata"}},
        {"dddr", {"cm_inlet_b 0 Alpha box subdata"}, {}},
        {"e", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(pcmprobe_show_inlet_menu(view, b, c.keys), 1);
        EXPECT_EQ(seen.app, c.app);
        EXPECT_EQ(seen.view_msgs, c.view);
        seen.app.clear();
        seen.view_msgs.clear();
    }
    EXPECT_EQ(item_of("boxinletmenu", "cm_inlet_a")->id, a);
    EXPECT_EQ(item_of("boxinletmenu", "cm_inlet_b")->id, bb);
    EXPECT_TRUE(seen.console.empty());
}

} // namespace

// ---- the menus of the application's own interface file

// The file's "modifymenu" and "boxinletmenu" over a box: "reference" goes
// to the application object, the box's on-off settings show checked and
// turn over as one undoable step, and the inlet menu sends the message
// chosen to the box's object.
class ApplicationMenus : public CircularMenu {
protected:
    void SetUp() override {
        CircularMenu::SetUp();
        if (IsSkipped()) return;
        kivo::menus::model_reset();
        short path = 0;
        char name[KIVO_FILENAME_MAX];
        ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
        ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
    }
    void TearDown() override {
        CircularMenu::TearDown();
        kivo::menus::model_reset();
    }

    // What the view lists for an enumerating command, as the menu asks.
    std::vector<std::string> listed(const char *listing, t_object *forBox) {
        long count = 0, keep = 0;
        t_symbol **names = nullptr;
        t_jsurface **icons = nullptr;
        t_object *data = nullptr;
        object_method(view, S(listing), S(listing), forBox, &count, &names, &icons, &data, &keep);
        std::vector<std::string> out;
        for (long i = 0; i < count; ++i) out.emplace_back(names[i]->name);
        EXPECT_EQ(keep, 0);
        if (names) sysmem_freeptr(names);
        return out;
    }
};

TEST_F(ApplicationMenus, BoxMenuRunsTheInterfaceCommands) {
    open();
    // Unlocked, where the editing commands act.
    object_attr_setlong(view, S("locked"), 0);
    pump(20);
    ASSERT_EQ(patcherview_get_locked(view), 0);
    // The settings as listed: all off for a new box.
    const std::vector<std::string> off = {"Hide on Lock", "Include in Presentation", "Ignore Click",
                                          "Include in Background"};
    EXPECT_EQ(listed("listboxoptions", b), off);
    // The model's own form of the question, (menu, command), gets nothing.
    long count = 0;
    object_method(view, S("listboxoptions"), reinterpret_cast<t_symbol *>(jmenu_lookup(S("modifymenu"))),
                  jcommand_lookup(S("boxoptions")), &count, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(count, 0);

    // Open Reference, then the settings.
    EXPECT_EQ(pcmprobe_show(view, b, "dr"), 1);
    ASSERT_EQ(seen.app.size(), 1u);
    EXPECT_EQ(seen.app[0].rfind("reference 0 ", 0), 0u) << seen.app[0];
    EXPECT_NE(seen.app[0].find(" box null"), std::string::npos) << seen.app[0];

    EXPECT_EQ(pcmprobe_show(view, b, "dddr"), 1); // "Include in Presentation"
    EXPECT_EQ(object_attr_getchar(b, S("presentation")), 1);
    std::vector<std::string> on = off;
    on[1] = "!" + on[1];
    EXPECT_EQ(listed("listboxoptions", b), on);
    // One undoable step.
    auto *controller = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    ASSERT_NE(controller, nullptr);
    jpatchercontroller_undo(controller);
    EXPECT_EQ(object_attr_getchar(b, S("presentation")), 0);
    jpatchercontroller_redo(controller);
    EXPECT_EQ(object_attr_getchar(b, S("presentation")), 1);
    EXPECT_EQ(pcmprobe_show(view, b, "dddr"), 1); // and off again
    EXPECT_EQ(object_attr_getchar(b, S("presentation")), 0);

    EXPECT_TRUE(seen.console.empty());
}

// An object that records what reaches it by name: what the inlet menu
// offers and sends.
struct Target {
    t_object ob;
};
void target_bang(Target *) { g->app.push_back("target bang"); }
void target_hello(Target *, t_symbol *s, long argc, t_atom *argv) {
    g->app.push_back("target " + describe(s, argc, argv));
}
void target_secret(Target *, void *) { g->app.push_back("target secret"); }
void *target_new(t_symbol *, long, t_atom *) {
    return object_alloc(class_findbyname(S("box"), S("pcmt_target")));
}

TEST_F(ApplicationMenus, InletMenuSendsTheChosenMessage) {
    if (!class_findbyname(S("box"), S("pcmt_target"))) {
        t_class *c = class_new("pcmt_target", as_method(target_new), nullptr, sizeof(Target), nullptr, AT_GIMME, 0);
        class_addmethod(c, as_method(target_bang), "bang", 0);
        class_addmethod(c, as_method(target_hello), "hello", AT_GIMME, 0);
        class_addmethod(c, as_method(target_secret), "secret", AT_CANT, 0);
        class_register(S("box"), c);
    }
    patcher = load(patcher_json({BoxSpec{"obj-1", "pcmt_target", 100, 100, 90, 22}}));
    ASSERT_NE(patcher, nullptr);
    b = box(patcher, "obj-1");
    ASSERT_NE(b, nullptr);
    view = make_view(patcher, "jwind");
    ASSERT_NE(view, nullptr);
    t_object *wind = reinterpret_cast<t_patcherview *>(view)->wind;
    object_method(wind, S("vis"));
    object_method(wind, S("bringtofront"));
    pump(100);
    pointer_into(view);
    pump(200);
    seen.view = view;
    seen.box = b;
    seen.names[b] = "box";

    // The typed messages, sorted; nothing the object keeps for code.
    EXPECT_EQ(listed("listinletmessages", b), (std::vector<std::string>{"bang", "hello"}));
    EXPECT_EQ(pcmprobe_show_inlet_menu(view, b, "ddr"), 1);
    EXPECT_EQ(pcmprobe_show_inlet_menu(view, b, "dr"), 1);
    EXPECT_EQ(pcmprobe_show_inlet_menu(view, b, "de"), 1);
    EXPECT_EQ(seen.app, (std::vector<std::string>{"target hello", "target bang"}));
    // A text the list did not offer sends nothing.
    t_atom av[4];
    atom_setlong(av, 0);
    atom_setsym(av + 1, S("secret"));
    atom_setobj(av + 2, b);
    atom_setobj(av + 3, nullptr);
    object_method_typed(view, S("inletmessages"), 4, av, nullptr);
    EXPECT_EQ(seen.app.size(), 2u);
}
