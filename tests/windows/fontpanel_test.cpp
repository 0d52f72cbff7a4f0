// The font panel: a font chosen in the system font window (the application
// object's "fontpanelfont*" attributes) reaches the targets as one undoable
// "changefont" of the boxes that differ; the panel follows views, client
// windows and drags; the recent and favourite lists survive damaged files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "kernel/attr_answers.h"
#include "kernel/classhelp.h"
#include "kivo/fontpanel.h"
#include "kivo/jdataview.h"
#include "kivo/jgraphics.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "tests/patcherview/editing_fixture.h"
#include "ui/ui_hooks.h"
#include "windows/fontpanel_internal.h"
#include "windows/windows_hooks.h"
#include "windows/windows_init.h"

namespace {

using kivo::classhelp::as_method;
using kivo::test::pv::BoxSpec;

t_symbol *S(const char *s) { return gensym(s); }

std::string font(t_object *o) {
    t_symbol *s = object_attr_getsym(o, S("fontname"));
    return s ? s->name : "";
}

// The count travels through object_method as a pointer-sized value, followed by the array and the
// view. An empty vector passes a count of 0.
void set_targets(t_fontpanel *p, std::vector<t_object *> targets, t_object *view = nullptr) {
    object_method(p, S("set"), reinterpret_cast<void *>(static_cast<long>(targets.size())), targets.data(), view);
}

// This copies the panel's current target array, duplicates included.
std::vector<t_object *> targets_of(t_fontpanel *p) { return {p->targets, p->targets + p->numtargets}; }

std::vector<std::string> names(t_dictionary *d) {
    std::vector<std::string> out;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) out.push_back(keys[i]->name);
    if (keys) dictionary_freekeys(d, n, keys);
    return out;
}

// It returns an empty string when the preferences folder cannot be found, which callers then
// assert against.
std::string prefs_file(const char *name) {
    short folder = 0;
    char native[4096] = "";
    if (preferences_path("", 1, &folder) != 0) return "";
    path_toabsolutesystempath(folder, name, native);
    return native;
}

// Blanks are stripped so that the JSON comparison does not depend on how the file is laid out.
std::string without_blanks(std::string s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
    return out;
}

// What the system font window was told, through a hook that stands in for it.
struct WindowProbe {
    bool visible = true;
    int calls = 0;
    std::string name;
    // -1 marks that no selection has been reported yet.
    long mixed = -1;
    long fixedonly = -1;
};
// The hook lambdas capture nothing, so they reach the probe through this pointer.
WindowProbe *s_probe = nullptr;

class FontPanelTest : public kivo::test::ed::EditingTest {
protected:
    void SetUp() override {
        // The hooks are saved here and restored in TearDown so that other tests see the real font
        // window.
        saved = g_windows_hooks;
        probe = {};
        s_probe = &probe;
        g_windows_hooks.fontwindow_isvisible = [] { return s_probe && s_probe->visible ? 1L : 0L; };
        g_windows_hooks.fontwindow_show = [](long flag) {
            if (s_probe) s_probe->visible = flag != 0;
        };
        g_windows_hooks.fontwindow_setselection = [](const char *name, const t_jrgba *, long fixedonly, long mixed,
                                                     double) {
            if (!s_probe) return;
            ++s_probe->calls;
            s_probe->name = name ? name : "";
            s_probe->mixed = mixed;
            s_probe->fixedonly = fixedonly;
        };
        g_windows_hooks.fontwindow_free = nullptr;
        panel = fontpanel_getinstance();
        ASSERT_NE(panel, nullptr);
        app = kivo_getobject();
        ASSERT_NE(app, nullptr);
        // Every test starts with no targets.
        set_targets(panel, {});
    }

    void TearDown() override {
        // Targets are cleared before the hooks are restored and before the fixture frees its
        // patchers.
        set_targets(panel, {});
        g_windows_hooks = saved;
        s_probe = nullptr;
        EditingTest::TearDown();
    }

    // Three boxes; obj-2 already shows Courier.
    t_object *three_boxes() {
        return load(kivo::test::pv::patcher_json({
            {"obj-1", "t b", 10, 10, 50, 20, 1, 2, ",\"fontname\":\"Arial\""},
            {"obj-2", "t b", 10, 40, 50, 20, 1, 2, ",\"fontname\":\"Courier\""},
            {"obj-3", "t b", 10, 70, 50, 20, 1, 2, ",\"fontname\":\"Arial\",\"fontsize\":18"},
        }));
    }

    // Setting the application's font name attribute is what applies the chosen font to the
    // targets.
    void choose(const char *name) { object_attr_setsym(app, S("fontpanelfontname"), S(name)); }

    t_windows_hooks saved{};
    WindowProbe probe;
    t_fontpanel *panel = nullptr;
    t_object *app = nullptr;
};

TEST_F(FontPanelTest, ChosenFontIsOneChangefontStepOfTheBoxesThatDiffer) {
    t_object *p = three_boxes();
    ASSERT_NE(p, nullptr);
    t_object *b1 = box(p, "obj-1"), *b2 = box(p, "obj-2"), *b3 = box(p, "obj-3");
    t_jpatchercontroller *c = ctl(p);
    ASSERT_FALSE(jpatchercontroller_canundo(c));
    // obj-2 already shows Courier, so only obj-1 and obj-3 differ and only they enter the step.
    set_targets(panel, {b1, b2, b3});

    choose("Courier");
    EXPECT_EQ(font(b1), "Courier");
    EXPECT_EQ(font(b2), "Courier");
    EXPECT_EQ(font(b3), "Courier");
    const char *label = "changefont";
    localize_lookupstring(S("transactions"), S("changefont"), &label);
    EXPECT_STREQ(jpatchercontroller_topundoname(c), label);

    // obj-2 was not part of the step: undo leaves what it has now.
    object_attr_setsym(b2, S("fontname"), S("Lato"));
    jpatchercontroller_undo(c);
    EXPECT_EQ(font(b1), "Arial");
    EXPECT_EQ(font(b2), "Lato");
    EXPECT_EQ(font(b3), "Arial");
    EXPECT_FALSE(jpatchercontroller_canundo(c)) << "one step only";
}

TEST_F(FontPanelTest, FontAllTargetsHaveMakesNoStep) {
    t_object *p = three_boxes();
    t_object *b2 = box(p, "obj-2");
    t_jpatchercontroller *c = ctl(p);
    set_targets(panel, {b2});
    // Courier is already obj-2's font, so the serial number stays put: no transaction is opened at
    // all.
    const long serial = jpatchercontroller_topserialnumber(c);
    choose("Courier");
    EXPECT_EQ(jpatchercontroller_topserialnumber(c), serial);
    EXPECT_FALSE(jpatchercontroller_canundo(c));
}

// Targets kept without a view (or through a drag) may be freed: they leave
// the panel, and a font chosen next reaches only those still there.
TEST_F(FontPanelTest, FreedTargetsLeaveThePanel) {
    t_object *p = three_boxes();
    t_object *q = load(kivo::test::pv::patcher_json({{"obj-1", "t b", 10, 10, 50, 20, 1, 2, ""}}));
    t_object *b1 = box(p, "obj-1"), *other = box(q, "obj-1");
    // b1 appears twice and both entries survive. Freeing q removes only its own box, and pop_back
    // stops the fixture from freeing q a second time.
    set_targets(panel, {b1, other, b1});
    object_free(q);
    patchers.pop_back();
    EXPECT_EQ(targets_of(panel), (std::vector<t_object *>{b1, b1}));
    choose("Courier");
    EXPECT_EQ(font(b1), "Courier");
    // Freeing the patchers removes both b1 entries. The choice that follows has no targets and
    // must change nothing.
    kivo::test::pv::free_patchers(patchers);
    EXPECT_EQ(panel->numtargets, 0);
    choose("Arial");
}

TEST_F(FontPanelTest, SystemWindowShowsSeveralFontsState) {
    t_object *p = three_boxes();
    t_object *b1 = box(p, "obj-1"), *b2 = box(p, "obj-2"), *b3 = box(p, "obj-3");
    struct Case {
        std::vector<t_object *> targets;
        long mixed;
    } cases[] = {
        {{b1}, 0},
        {{b1, b3}, 4},     // sizes differ
        {{b1, b2}, 1},     // names differ
        {{b1, b2, b3}, 5}, // both
    };
    for (const Case &k : cases) {
        probe.calls = 0;
        set_targets(panel, k.targets);
        EXPECT_EQ(probe.calls, 1);
        EXPECT_EQ(probe.name, "Arial");
        EXPECT_EQ(probe.mixed, k.mixed) << k.targets.size() << " targets";
    }
    // A hidden system window is not updated.
    probe.visible = false;
    probe.calls = 0;
    set_targets(panel, {b1});
    EXPECT_EQ(probe.calls, 0);
}

TEST_F(FontPanelTest, RecentFontsListEachNameOnceAndAreWrittenAtShutdown) {
    t_object *p = three_boxes();
    set_targets(panel, {box(p, "obj-1")});
    dictionary_clear(fontpanel_getrecent());
    choose("Courier");
    // Choosing the same font twice lists it once, and the empty name is not added.
    choose("Courier");
    fontpanel_addrecent(S(""));
    EXPECT_EQ(names(fontpanel_getrecent()), std::vector<std::string>{"Courier"});

    const std::string file = prefs_file("recentfonts.kivofonts");
    ASSERT_FALSE(file.empty());
    std::remove(file.c_str());
    // Shutdown writes the recent list as a JSON object, with each font name as a key and an empty
    // string as its value.
    fontpanel_shutdown();
    EXPECT_EQ(without_blanks(kivo::test::ed::read_file(file)), R"({"Courier":""})");
}

// Damaged or odd list files: what is read, and what the file holds after
// a shutdown with and without a change.
TEST_F(FontPanelTest, ListFilesThatAreDamagedAreReportedAndKept) {
    const std::string file = prefs_file("favoritefonts.kivofonts");
    ASSERT_FALSE(file.empty());
    const std::string longname(5000, 'x');
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> read;
        bool kept; // the damaged text stays beside the new file
    } cases[] = {
        {"not JSON", "Arial, Courier", {}, true},
        {"values that are not text", R"({"Arial":3,"Lato":"","Monaco":[1,2]})", {"Arial", "Lato", "Monaco"}, false},
        {"a font name of any length", "{\"" + longname + "\":\"\"}", {longname}, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The .unreadable copy from the previous row is removed so that each row checks its own.
        std::remove((file + ".unreadable").c_str());
        std::ofstream(file, std::ios::binary) << k.text;
        fontpanel_readlists();
        EXPECT_EQ(names(fontpanel_getfavorites()), k.read);

        // Unchanged: a damaged file is not overwritten.
        fontpanel_shutdown();
        if (k.kept) {
            EXPECT_EQ(kivo::test::ed::read_file(file), k.text);
        }

        // Adding a favourite appends it after the names read from the file, and the list read back
        // keeps that order. For damaged text, the old content ends up beside the file in
        // .unreadable.
        fontpanel_readlists();
        fontpanel_addfavorite(S("Courier"));
        fontpanel_shutdown();
        fontpanel_readlists();
        std::vector<std::string> want = k.read;
        want.push_back("Courier");
        EXPECT_EQ(names(fontpanel_getfavorites()), want);
        if (k.kept) {
            EXPECT_EQ(kivo::test::ed::read_file(file + ".unreadable"), k.text);
        }
    }
    // Both files are removed and the lists read again, so later tests do not see this test's
    // entries.
    std::remove(file.c_str());
    std::remove((file + ".unreadable").c_str());
    fontpanel_readlists();
}

TEST_F(FontPanelTest, EnforceFixedWidth) {
    const char *mono = jfont_get_default_fixedwidth_name();
    ASSERT_TRUE(mono && *mono);
    // A name that is not fixed-width, or an empty one, is replaced by the default fixed-width
    // font; that font itself passes through unchanged.
    EXPECT_STREQ(fontpanel_enforce_fixedwidth(S("Lato"))->name, mono);
    EXPECT_STREQ(fontpanel_enforce_fixedwidth(S(mono))->name, mono);
    EXPECT_STREQ(fontpanel_enforce_fixedwidth(S(""))->name, mono);
}

// ---- client windows

t_class *s_client = nullptr;
// fptestplain lacks the client-window setup and serves as a window of neither kind.
t_class *s_plain = nullptr;
int s_fontinfochanged = 0;

void *client_new(t_symbol *, long, t_atom *) { return object_alloc(s_client); }
void *plain_new(t_symbol *, long, t_atom *) { return object_alloc(s_plain); }
void client_free(t_object *) {}
// getassoc answers with the window itself.
t_object *self_assoc(t_object *x) { return x; }
void count_fontinfochanged(t_object *) { ++s_fontinfochanged; }

void make_classes() {
    // The classes are made once and reused by later tests.
    if (s_client) return;
    s_client = class_new("fptestclient", as_method(client_new), as_method(client_free),
                         sizeof(t_object), nullptr, AT_GIMME, 0);
    fontpanel_clientwindow_initclass(s_client);
    class_addmethod(s_client, as_method(self_assoc), "getassoc", AT_CANT, 0);
    class_addmethod(s_client, as_method(count_fontinfochanged), "fontinfochanged", AT_CANT, 0);
    class_register(S("nobox"), s_client);
    s_plain = class_new("fptestplain", as_method(plain_new), as_method(client_free),
                        sizeof(t_object), nullptr, AT_GIMME, 0);
    class_addmethod(s_plain, as_method(self_assoc), "getassoc", AT_CANT, 0);
    class_register(S("nobox"), s_plain);
}

TEST_F(FontPanelTest, ClientWindowFollowsActiveWindowsDragsAndItsOwnFree) {
    make_classes();
    auto *win = static_cast<t_object *>(object_new(S("nobox"), S("fptestclient")));
    auto *plain = static_cast<t_object *>(object_new(S("nobox"), S("fptestplain")));
    ASSERT_TRUE(win && plain);
    t_object *p = three_boxes();
    t_object *b1 = box(p, "obj-1");

    // Its command takes the panel over and shows the system window.
    probe.visible = false;
    t_atom rv;
    atom_setlong(&rv, 0);
    // The command returns 1 in rv and shows the system window. The panel then follows win, with
    // win itself as its only target.
    object_handlecommand(win, S("showfontpanel"), 0, nullptr, &rv);
    EXPECT_EQ(atom_getlong(&rv), 1);
    EXPECT_TRUE(probe.visible);
    EXPECT_EQ(panel->view, win);
    EXPECT_EQ(targets_of(panel), std::vector<t_object *>{win});
    EXPECT_EQ(object_attr_getlong(win, S("fontpanel_isclientwindow")), 1);

    // A window of neither kind becoming active leaves the targets (the
    // panel follows no view then).
    object_attr_setobj(app, S("activewindow"), plain);
    EXPECT_EQ(panel->view, nullptr);
    EXPECT_EQ(targets_of(panel), std::vector<t_object *>{win});

    // Not a box: the font is set directly, and the window hears of it.
    s_fontinfochanged = 0;
    choose("Courier");
    // win is not a box, so it gets fontname directly and is sent exactly one fontinfochanged.
    EXPECT_EQ(font(win), "Courier");
    EXPECT_EQ(s_fontinfochanged, 1);
    t_symbol *name = nullptr;
    double size = -1;
    fontpanel_clientwindow_setfontinfo(win, S("Lato"), 14, 1);
    // getfontinfo returns 1 and accepts nullptr for the last argument.
    EXPECT_EQ(fontpanel_clientwindow_getfontinfo(win, &name, &size, nullptr), 1);
    EXPECT_EQ(name, S("Lato"));
    EXPECT_EQ(size, 14);

    // While a drag is under way the targets stay; the drop re-reads them.
    set_targets(panel, {b1}, win);
    EXPECT_EQ(panel->view, win);
    object_notify(win, S("startdrag"), nullptr);
    // While the drag is under way, a change to fonttarget does not change the targets. Only
    // enddrag reads them again and returns the panel to win.
    object_notify(win, S("attr_modified"), object_attr_get(win, S("fonttarget")));
    EXPECT_EQ(targets_of(panel), std::vector<t_object *>{b1});
    object_notify(win, S("enddrag"), nullptr);
    EXPECT_EQ(targets_of(panel), std::vector<t_object *>{win});

    object_handlecommand(win, S("hidefontpanel"), 0, nullptr, &rv);
    EXPECT_FALSE(probe.visible);

    // Freed while followed: nothing is left pointing at it.
    object_attr_setobj(app, S("activewindow"), nullptr);
    // Freeing the followed window clears both the view and the targets.
    object_free(win);
    EXPECT_EQ(panel->view, nullptr);
    EXPECT_EQ(panel->numtargets, 0);
    object_free(plain);
}

// A window whose owner inspects the current targets does not take the
// panel over (an inspector of the selected boxes keeps them as targets).
t_class *s_inspectorwin = nullptr;
t_object *s_inspector = nullptr; // answers "matchinspectees"
long s_matches = 1;
void *inspectorwin_new(t_symbol *, long, t_atom *) { return object_alloc(s_inspectorwin); }
// The owner attribute answers with s_inspector. Its matchinspectees reply, taken from s_matches,
// decides whether the window takes the panel.
t_kivo_err owner_get(t_object *, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_obj(ac, av, s_inspector);
}
long matchinspectees(t_object *, long, t_object **) { return s_matches; }

TEST_F(FontPanelTest, InspectorOfTheTargetsKeepsThem) {
    make_classes();
    if (!s_inspectorwin) {
        s_inspectorwin = class_new("fptestinspectorwin", as_method(inspectorwin_new), as_method(client_free),
                                   sizeof(t_object), nullptr, AT_GIMME, 0);
        fontpanel_clientwindow_initclass(s_inspectorwin);
        class_addattr(s_inspectorwin, attribute_new("owner", S("object"), 0, as_method(owner_get), nullptr));
        class_addmethod(s_inspectorwin, as_method(self_assoc), "getassoc", AT_CANT, 0);
        class_register(S("nobox"), s_inspectorwin);
        t_class *c = class_new("fptestinspector", as_method(plain_new), as_method(client_free), sizeof(t_object),
                               nullptr, AT_GIMME, 0);
        class_addmethod(c, as_method(matchinspectees), "matchinspectees", AT_CANT, 0);
        class_register(S("nobox"), c);
        s_inspector = static_cast<t_object *>(object_alloc(c));
    }
    auto *win = static_cast<t_object *>(object_new(S("nobox"), S("fptestclient")));
    auto *inspector = static_cast<t_object *>(object_new(S("nobox"), S("fptestinspectorwin")));
    t_object *p = three_boxes();
    t_object *b1 = box(p, "obj-1");
    set_targets(panel, {b1}, win);
    for (long matches : {1L, 0L}) {
        SCOPED_TRACE(matches);
        s_matches = matches;
        object_attr_setobj(app, S("activewindow"), inspector);
        // When the inspector matches the targets, the panel stays on win with b1. When it does not
        // match, the inspector window takes over with itself as the target.
        EXPECT_EQ(panel->view, matches ? win : inspector);
        EXPECT_EQ(targets_of(panel), matches ? std::vector<t_object *>{b1} : std::vector<t_object *>{inspector});
    }
    object_attr_setobj(app, S("activewindow"), nullptr);
    EXPECT_EQ(panel->view, nullptr);
    EXPECT_EQ(panel->numtargets, 0);
    object_free(inspector);
    object_free(win);
}

// A data view's client names the targets and the view.
t_class *s_dvclient = nullptr;
t_object *s_dvtarget = nullptr;
void *dvclient_new(t_symbol *, long, t_atom *) { return object_alloc(s_dvclient); }
// This fills in one target in an array from sysmem_newptr and names the client itself as the view.
void dvclient_getfonttarget(t_object *x, long *count, t_object ***targets, t_object **view) {
    *count = 1;
    *targets = reinterpret_cast<t_object **>(sysmem_newptr(sizeof(t_object *)));
    (*targets)[0] = s_dvtarget;
    *view = x;
}

TEST_F(FontPanelTest, DataViewAsksItsClientForTheFontTargets) {
    make_classes();
    if (!s_dvclient) {
        s_dvclient = class_new("fptestdvclient", as_method(dvclient_new),
                               as_method(client_free), sizeof(t_object), nullptr, AT_GIMME, 0);
        fontpanel_clientwindow_initclass(s_dvclient);
        class_addmethod(s_dvclient, as_method(dvclient_getfonttarget), "getfonttarget", AT_CANT, 0);
        class_register(S("nobox"), s_dvclient);
    }
    auto *client = static_cast<t_object *>(object_new(S("nobox"), S("fptestdvclient")));
    t_object *p = three_boxes();
    s_dvtarget = box(p, "obj-3");
    t_jdataview *dv = jdataview_new();
    jdataview_setclient(dv, client);
    probe.visible = false;
    // Updating the panel for the client shows the system window and takes the client as the view,
    // with its target.
    jdataview_updatefontpanelforclient(dv, 1);
    EXPECT_TRUE(probe.visible);
    EXPECT_EQ(panel->view, client);
    EXPECT_EQ(targets_of(panel), std::vector<t_object *>{s_dvtarget});
    jdataview_setclient(dv, nullptr);
    object_free(dv);
    // Freeing the client clears the panel's view.
    object_free(client);
    EXPECT_EQ(panel->view, nullptr);
}

} // namespace
