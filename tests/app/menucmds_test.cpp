// The menu commands of the application object, driven through its
// messages. The menu model, the window menu and the recent items are
// replaced here by recording fakes: the binary exports them, so the
// library's calls land in this file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "prefs/defaults.h"
#include "app/mainthread_internal.h"
#include "app/menucmds_internal.h"
#include "support/class_standin.h"
#include "tests/app/kivo_app_test.h"
#include "console/console_internal.h"
#include "windows/inspector_single.h"

namespace {

using kivo::test::S;
using namespace kivo::test::app;

// Every call the fakes below receive, as text ("setstate snaptogrid 1").
std::vector<std::string> &calls() {
    // The log is a function-local static, so the extern "C" fakes and the tests write to and read
    // from one vector. SetUp clears it before each test, so no entry carries over from an earlier
    // test.
    static std::vector<std::string> log;
    return log;
}

// Reduces a pointer to "menu" or "null" so logged calls compare as plain text. Any non-null
// pointer prints "menu", the command as well, which is why a listwindows call logs "listwindows
// menu menu".
std::string ptr_name(const void *p) {
    return p ? "menu" : "null";
}

// A stand-in for the browser's window class: remembers how it was asked.
struct BrowserRequest {
    std::string address;
    std::string kind;
    long newwindow;
};
std::vector<BrowserRequest> &browser_requests() {
    static std::vector<BrowserRequest> log;
    return log;
}

void *fake_unibrowser_new(t_symbol *address, t_symbol *kind, long newwindow) {
    // A null symbol is stored as "(null)", so a missing kind stays distinct from an empty address;
    // the reference test relies on this.
    browser_requests().push_back({address ? address->name : "(null)", kind ? kind->name : "(null)", newwindow});
    return nullptr; // the window does not open, as in this build
}

// The real shell makes no window either, and says nothing of what it was
// asked: a stand-in takes its name for a test and records the requests.
t_class *fake_browser_class() {
    // The class is made on the first call and kept in the static, so every ClassStandIn in these
    // tests installs the same class.
    static t_class *c = class_new("unibrowser", reinterpret_cast<method>(fake_unibrowser_new), nullptr,
                                  sizeof(t_object), nullptr, AT_CANT, 0);
    return c;
}

// The answer comes back as the method's pointer-sized return value and is cast to intptr_t, so -1
// survives. The tests read 1 and 0 as the enable or check answer, and -1 for an unknown name or a
// command that is only refreshed.
intptr_t updatecommand(const char *name) {
    return reinterpret_cast<intptr_t>(object_method(app(), S("updatecommand"), S(name)));
}

// The return atom is preset to 0 and then discarded, so handlers that write no result still leave
// a defined value. With no atoms the count is 0.
void send(const char *selector, std::vector<t_atom> atoms = {}) {
    t_atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(app(), S(selector), static_cast<long>(atoms.size()), atoms.data(), &rv);
}

class MenuCommands : public ::testing::Test {
protected:
    // Only the two logs shared with the fakes are cleared here; launched() and made() are cleared
    // by the code that fills them.
    void SetUp() override {
        calls().clear();
        browser_requests().clear();
    }
};

} // namespace

// ---- the fakes of the menu model and its neighbours

extern "C" {

// Each fake logs its call as one line of text and returns 0. The tests compare whole logs, so the
// order and the exact spelling of these lines are part of what is checked.
long jmenu_command_setstate(t_symbol *name, long state) {
    calls().push_back(std::string("setstate ") + name->name + " " + std::to_string(state));
    return 0;
}
long jmenu_command_enable(t_symbol *name, long on) {
    calls().push_back(std::string("enable ") + name->name + " " + std::to_string(on));
    return 0;
}
// Only the command name is logged; the menu and the object are ignored.
void jmenu_command_invalidate(t_symbol *name, t_jmenu *, t_object *) {
    calls().push_back(std::string("invalidate ") + name->name);
}
// Only whether a menu was passed is logged, which lets a test see that the handler forwarded the
// menu it was given.
void jmenu_clearenums(t_jmenu *menu, t_jcommand *) {
    calls().push_back("clearenums " + ptr_name(menu));
}
// The text is quoted so an empty item shows as '', the item the listcolors test expects last.
long jmenu_addenum(t_jmenu *, t_jcommand *, t_symbol *text) {
    calls().push_back(std::string("addenum '") + text->name + "'");
    return 0;
}
void interface_listwindows(t_jmenu *menu, t_jcommand *command) {
    calls().push_back("listwindows " + ptr_name(menu) + " " + ptr_name(command));
}
void interface_menubar_process(long id) {
    calls().push_back("menubar " + std::to_string(id));
}
void interface_selectwindow_fromcmd(long id) {
    calls().push_back("selectwindow " + std::to_string(id));
}
void interface_clear_snippetflags(void) { calls().push_back("clearsnippetflags"); }
// Tests pass the address of a void* slot cast to t_jm*, so reading through it yields whatever
// reference the test stored in that slot.
void *jm_getreference(t_jm *node) {
    // The fake node is a pointer to the reference it carries.
    return node ? *reinterpret_cast<void **>(node) : nullptr;
}
void interface_update_enuerated_menus(t_jmenu *) { calls().push_back("update enumerated"); }
// Logs the window's class name, or "none" for a null window. With the application object as the
// active window this logs "kivo".
void interface_setmenus_forwindow(t_object *window, t_jm *) {
    calls().push_back(std::string("setmenus ") + (window ? object_classname(window)->name : "none"));
}
void recent_fromcmd(long id) { calls().push_back("recent " + std::to_string(id)); }
void recent_project_fromname(t_symbol *name) {
    calls().push_back(std::string("recentproject ") + name->name);
}

} // extern "C"

// ---- registration

TEST_F(MenuCommands, EveryMenuCommandOfTheTableRunsItsOwnHandler) {
    long n = 0;
    // kivo_menucmds_table returns the menu commands' entries and reports their count through n.
    const t_kivo_msgentry *menu = kivo_menucmds_table(&n);
    // A lower bound keeps an empty or truncated table from letting the loop pass without checking
    // anything.
    ASSERT_GT(n, 90);
    long all = 0;
    const t_kivo_msgentry *table = kivo_msgtable(&all);
    for (long i = 0; i < n; ++i) {
        SCOPED_TRACE(menu[i].name);
        const t_kivo_msgentry *found = nullptr;
        // A linear search by name that stops at the first match, so only the first entry of a
        // given name is compared.
        for (long j = 0; j < all && !found; ++j)
            if (std::string(table[j].name) == menu[i].name) found = &table[j];
        ASSERT_NE(found, nullptr) << "not registered";
        EXPECT_EQ(found->fn, menu[i].fn);
        EXPECT_EQ(std::string(found->types), std::string(menu[i].types)) << "form differs";
        // This checks that the class really dispatches the function, beyond the table merely
        // listing it.
        EXPECT_EQ(object_getmethod(app(), S(menu[i].name)), menu[i].fn);
    }
}

// ---- flags

TEST_F(MenuCommands, OptionsDirtySetsTheFlag) {
    send("optionsdirty");
    EXPECT_EQ(kivo_optionsdirty_get(), 1);
}

TEST_F(MenuCommands, SnapToGridChecksTheCommandOnlyWhenTheValueChanges) {
    // The flag is reached through the symbol's thing slot. The assert below ties that slot to the
    // accessor's storage, so *flag reads exactly what the handler changed.
    auto *flag = reinterpret_cast<long *>(S("g_kivo_snaptogrid")->thing);
    ASSERT_EQ(flag, kivo_snaptogrid_ptr());
    // The untyped call resets the flag to 0 and the log is then cleared, so the run starts from a
    // known value whatever earlier tests left behind.
    object_method(app(), S("snaptogrid"), reinterpret_cast<void *>(0));
    calls().clear();
    t_atom one = kivo::test::L(1);
    send("snaptogrid", {one});
    // The repeated 1 changes nothing, and the expected log has a single setstate for it.
    send("snaptogrid", {one});
    EXPECT_EQ(*flag, 1);
    send("snaptogrid", {kivo::test::L(0)});
    EXPECT_EQ(*flag, 0);
    EXPECT_EQ(calls(), (std::vector<std::string>{"setstate snaptogrid 1", "setstate snaptogrid 0"}));
}

TEST_F(MenuCommands, NewTablePostsItsBugLine) {
    // PostCapture collects posts while it lives; here the handler's only effect is one bug-kind
    // line.
    kivo::test::PostCapture posts;
    send("newtable", {kivo::test::L(4353)});
    EXPECT_EQ(posts.texts(POST_KIND_BUG), (std::vector<std::string>{"kivo_newtable: no longer supported"}));
}

TEST_F(MenuCommands, OverdriveSetterChecksTheCommandAndEnablesItOnlyWithoutLocks) {
    // The preempt flag is saved and restored at the end, so later tests see its original value.
    const unsigned char saved = g_kivo_preempt;
    object_attr_setlong(app(), S("overdrive"), 1);
    EXPECT_EQ(g_kivo_preempt, 1);
    // Setting the attribute both checks the command and enables it, and the log expects that
    // order.
    EXPECT_EQ(calls(), (std::vector<std::string>{"setstate overdrive 1", "enable overdrive 1"}));
    calls().clear();
    // A lock taken with overdrive off disables the item while it is held.
    object_method(app(), S("lockoverdrive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(calls(), (std::vector<std::string>{"setstate overdrive 0", "enable overdrive 0"}));
    calls().clear();
    // Unlocking puts the check and the enable back to 1, the value set before the lock.
    object_method(app(), S("unlockoverdrive"), reinterpret_cast<void *>(0));
    EXPECT_EQ(calls(), (std::vector<std::string>{"setstate overdrive 1", "enable overdrive 1"}));
    object_attr_setlong(app(), S("overdrive"), saved);
}

// ---- enable and check answers

TEST_F(MenuCommands, UpdateCommandAnswersFromTheSchedulerAndTheDebugger) {
    struct Case {
        const char *name;
        intptr_t answer;
    };
    // These are the answers while the scheduler runs with no trace active. Only stopscheduler and
    // reference answer 1, and an unknown name gets -1.
    const Case running[] = {
        {"stopscheduler", 1}, {"resume", 0}, {"tracestep", 0}, {"tracecontinue", 0},
        {"traceabort", 0}, {"tracepause", 0}, {"removeallwiretaps", 0},
        {"reference", 1}, // no active window
        {"nosuchcommand", -1},
    };
    for (const Case &c : running) EXPECT_EQ(updatecommand(c.name), c.answer) << c.name;

    // Stopping enables resume and disables stopscheduler; resume then swaps them back.
    send("stopscheduler", {kivo::test::L(1)});
    EXPECT_EQ(updatecommand("resume"), 1);
    EXPECT_EQ(updatecommand("stopscheduler"), 0);
    send("resume", {kivo::test::L(2)});
    EXPECT_EQ(updatecommand("resume"), 0);
    EXPECT_EQ(updatecommand("stopscheduler"), 1);

    // disableschedstop makes stopscheduler answer 0 even while the scheduler runs. It is reset at
    // once so later tests are unaffected.
    object_attr_setlong(app(), S("disableschedstop"), 1);
    EXPECT_EQ(updatecommand("stopscheduler"), 0);
    object_attr_setlong(app(), S("disableschedstop"), 0);
}

TEST_F(MenuCommands, UpdateCommandChecksIntegerAttributesAndRefreshesListedCommands) {
    // The attribute is saved and restored, since the value 7 would otherwise stay for later tests.
    const t_atom_long saved = object_attr_getlong(app(), S("eventinterval"));
    object_attr_setlong(app(), S("eventinterval"), 7);
    // For an integer attribute the answer is -1, but the check state is set to its value: 7 gives
    // "setstate eventinterval 7".
    EXPECT_EQ(updatecommand("eventinterval"), -1);
    // A symbol attribute is no check state.
    EXPECT_EQ(updatecommand("kivourlproxy"), -1);
    // openrecent and subwindow answer -1 and only invalidate their command. kivourlproxy adds
    // nothing to the log.
    EXPECT_EQ(updatecommand("openrecent"), -1);
    EXPECT_EQ(updatecommand("subwindow"), -1);
    EXPECT_EQ(calls(), (std::vector<std::string>{"setstate eventinterval 7", "invalidate openrecent",
                                                 "invalidate subwindow"}));
    object_attr_setlong(app(), S("eventinterval"), saved);
}

// ---- items chosen from menus

TEST_F(MenuCommands, ItemHandlersNeedTheirIdAndTellTheUserMenuBar) {
    // The console must not exist yet, so the accessor turning non-null afterwards shows that
    // kivowindow opened it.
    ASSERT_EQ(kivo::console::jkivowindow_get(), nullptr);
    send("kivowindow", {kivo::test::L(4360)});
    EXPECT_NE(kivo::console::jkivowindow_get(), nullptr) << "the console is shown";
    kivo::console::jkivowindow_free(); // later posts go to the early list again
    send("hidesubs"); // typed in, not chosen: no item id
    send("showclue", {kivo::test::L(4361)});
    send("minimizeall", {kivo::test::L(4362)});
    // Of the three arguments, only the id 4400 reaches selectwindow.
    send("window", {kivo::test::Y("Untitled1"), kivo::test::L(4400), kivo::test::L(0)});
    send("subwindow", {kivo::test::Y("Untitled2")}); // no id: nothing
    send("openrecent", {kivo::test::Y("a.kivopat"), kivo::test::L(4500), kivo::test::L(0)});
    // Without its id, openrecent logs nothing. Below, recentprojectbyname given a number instead
    // of a symbol also logs nothing.
    send("openrecent", {kivo::test::Y("a.kivopat")});
    send("recentprojectbyname", {kivo::test::Y("/tmp/p.kivoproj")});
    send("recentprojectbyname", {kivo::test::L(3)});
    send("closeall", {kivo::test::L(4363)});
    // Only calls that carried an id or a symbol name forward anything. hidesubs, subwindow and the
    // id-less calls are absent from the log.
    EXPECT_EQ(calls(), (std::vector<std::string>{"menubar 4360", "menubar 4361", "menubar 4362",
                                                 "selectwindow 4400", "recent 4500",
                                                 "recentproject /tmp/p.kivoproj", "menubar 4363"}));
}

TEST_F(MenuCommands, EnumerationHandlersFillTheMenuTheyAreGiven) {
    // Two ints give distinct non-null addresses for the menu and the command. The fakes only test
    // these pointers for null and never read through them.
    int menu = 0, command = 0;
    auto *m = reinterpret_cast<t_jmenu *>(&menu);
    auto *c = reinterpret_cast<t_jcommand *>(&command);
    object_method(app(), S("listcolors"), m, c);
    // listcolors produces 18 logged calls, starting with the clear of the given menu and ending
    // with an item of empty text.
    ASSERT_EQ(calls().size(), 18u);
    EXPECT_EQ(calls().front(), "clearenums menu");
    EXPECT_EQ(calls().back(), "addenum ''");
    calls().clear();
    object_method(app(), S("listwindows"), m, c);
    object_method(app(), S("listfonts"), m, c);
    object_method(app(), S("dbupdated"));
    // listfonts leaves no trace in this log, and dbupdated only clears the snippet flags.
    EXPECT_EQ(calls(), (std::vector<std::string>{"listwindows menu menu", "clearsnippetflags"}));
}

TEST_F(MenuCommands, SnippetListingReplacesTheDomainsTable) {
    int menu = 0, command = 0;
    // The domain follows the listclippings_ prefix in the selector. Listing it makes a table for
    // that domain alone, so box stays null below.
    object_method(app(), S("listclippings_dsp.quib"), reinterpret_cast<t_jmenu *>(&menu),
                  reinterpret_cast<t_jcommand *>(&command));
    t_hashtab *first = kivo_clippings_table(S("dsp.quib"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(kivo_clippings_table(S("box")), nullptr);
    // The filter is the query text for the domain. A domain that is not known gives null.
    EXPECT_STREQ(kivo_clippings_filter(S("vxm.quib")),
                 "(_kind = 'clipping' AND _type = 'gVXM') OR (_kind = 'snippetfile' AND _meta LIKE "
                 "'%: \"quibvoxim\"%')");
    EXPECT_EQ(kivo_clippings_filter(S("nobox")), nullptr);
}

// ---- documentation and the browser

TEST_F(MenuCommands, DocumentationPagesAskTheBrowserForTheirAddress) {
    kivo::test::ClassStandIn browser("nobox", fake_browser_class());
    send("docnew", {kivo::test::L(1)});
    send("kivoindex");
    send("docintro");
    send("showunibrowser", {kivo::test::Y("metro")});
    send("openunibrowser");
    send("reference"); // no active window: the browser without query
    // Six messages give six requests. docnew and kivoindex build documentation addresses, docintro
    // and openunibrowser pass an empty address, showunibrowser passes its symbol, and reference
    // passes a null kind.
    ASSERT_EQ(browser_requests().size(), 6u);
    EXPECT_EQ(browser_requests()[0].address, "#documentation/docnew.kivovig.xml");
    EXPECT_EQ(browser_requests()[1].address, "#documentation/kivoindex.kivotut.xml");
    EXPECT_EQ(browser_requests()[2].address, "");
    EXPECT_EQ(browser_requests()[3].address, "metro");
    // showunibrowser reuses a window (0) while openunibrowser asks for a new one (1).
    EXPECT_EQ(browser_requests()[3].newwindow, 0);
    EXPECT_EQ(browser_requests()[4].address, "");
    EXPECT_EQ(browser_requests()[4].newwindow, 1);
    EXPECT_EQ(browser_requests()[5].kind, "(null)");
}

TEST_F(MenuCommands, MissingNamesAndHelpFilesPostTheirErrors) {
    kivo::test::ClassStandIn browser("nobox", fake_browser_class());
    kivo::test::PostCapture posts;
    // openweb with no argument and showdoc with a number post their errors at once. The page that
    // is not found adds no error, and openhelp's error only appears once the queue runs.
    send("openweb");
    send("showdoc", {kivo::test::L(3)});
    send("showdoc", {kivo::test::Y("no-such-page-anywhere.kivovig.xml")}); // not found, not a URL
    send("openhelp", {kivo::test::Y("metro")});
    EXPECT_EQ(posts.texts(POST_KIND_ERROR),
              (std::vector<std::string>{"kivo showweb needs URL/filename",
                                        "kivo showdoc needs URL/filename and optional style arg"}));
    kivo::app::mainpump_drain(1000); // the help lookup runs on the low-priority queue
    // The second read holds only the help error, so texts() hands back just the posts gathered
    // since it was last read.
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), (std::vector<std::string>{"no help file found for metro"}));
    EXPECT_TRUE(browser_requests().empty());
}

TEST_F(MenuCommands, VideoEnginesAreAddedOnceAndOnlyForTheirPlatform) {
    t_object *attr = object_attr_get(app(), S("videoengine"));
    ASSERT_NE(attr, nullptr);
    // Reads the enumvals of the attribute as symbols and frees the atom array that the getter
    // allocated.
    auto values = [&] {
        long ac = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(attr, S("enumvals"), &ac, &av);
        std::vector<std::string> out;
        for (long i = 0; i < ac; ++i) out.push_back(atom_getsym(av + i)->name);
        if (av) sysmem_freeptr(av);
        return out;
    };
    const std::vector<std::string> before = values();
    // The repeated "glint" is added once. The engine marked "windows" is skipped and the one
    // marked "mac" is added.
    send("installvideoengine", {kivo::test::Y("glint")});
    send("installvideoengine", {kivo::test::Y("glint")});
    send("installvideoengine", {kivo::test::Y("other"), kivo::test::Y("windows")});
    send("installvideoengine", {kivo::test::Y("mac-only"), kivo::test::Y("mac")});
    std::vector<std::string> expected = before;
    expected.push_back("glint");
    expected.push_back("mac-only");
    EXPECT_EQ(values(), expected);
}

// ---- key commands

namespace {

// The result atom is preset to the long -99, so a handler that writes no result shows up as -99
// instead of a plausible answer.
t_atom lookup(const char *selector, std::vector<t_atom> args) {
    t_atom rv;
    atom_setlong(&rv, -99);
    object_method_typed(app(), S(selector), static_cast<long>(args.size()), args.data(), &rv);
    return rv;
}

} // namespace

TEST_F(MenuCommands, KeyCommandsAreStoredPerContextWithTheirInstructions) {
    using kivo::test::L;
    using kivo::test::Y;
    // A definition is key, context, action and then the action's arguments.
    send("definecommand", {Y("t"), Y("patcher"), Y("insertobj"), Y("toggle")});
    send("definecommand", {L(1), Y("patcher"), Y("zoomkey"), L(100)}); // a number as key
    // Two atoms are fewer than a definition needs, so this key "x" stays undefined and its lookup
    // below returns the empty symbol.
    send("definecommand", {Y("x"), Y("patcher")});                     // too short: ignored

    // A found definition comes back as an object atom pointing at an atom array. For this key it
    // holds 1 and 0, then the action and its argument.
    t_atom found = lookup("lookupcommand", {Y("patcher"), Y("t")});
    ASSERT_EQ(atom_gettype(&found), AT_OBJ);
    auto *def = static_cast<t_atom *>(atom_getobj(&found));
    EXPECT_EQ(atom_getlong(def), 1);
    EXPECT_EQ(atom_getlong(def + 1), 0);
    EXPECT_EQ(atom_getsym(def + 2), S("insertobj"));
    EXPECT_EQ(atom_getsym(def + 3), S("toggle"));

    // A numeric key is looked up by the number itself.
    t_atom zoom = lookup("lookupcommand", {Y("patcher"), L(1)});
    ASSERT_EQ(atom_gettype(&zoom), AT_OBJ);
    EXPECT_EQ(atom_getlong(static_cast<t_atom *>(atom_getobj(&zoom)) + 3), 100);

    // A wrong context, an unknown key and a missing key all give the empty symbol rather than an
    // object.
    for (const std::vector<t_atom> &args :
         {std::vector<t_atom>{Y("editor"), Y("t")}, {Y("patcher"), Y("x")}, {Y("patcher")}}) {
        t_atom none = lookup("lookupcommand", args);
        ASSERT_EQ(atom_gettype(&none), AT_SYM);
        EXPECT_EQ(atom_getsym(&none), S(""));
    }

    send("definecommandinstructions", {Y("patcher"), Y("t"), Y("Insert a toggle")});
    // Instructions for a key that has no definition are dropped, so this lookup still answers
    // empty.
    send("definecommandinstructions", {Y("editor"), Y("t"), Y("lost")}); // no such definition
    t_atom told = lookup("lookupcommandinstructions", {Y("patcher"), Y("t")});
    t_atom untold = lookup("lookupcommandinstructions", {Y("editor"), Y("t")});
    EXPECT_EQ(atom_getsym(&told), S("Insert a toggle"));
    EXPECT_EQ(atom_getsym(&untold), S(""));

    // interface_lookupinsertobj maps an insertobj argument back to its key; a class that has no
    // key gets null.
    EXPECT_EQ(interface_lookupinsertobj(S("toggle")), S("t"));
    EXPECT_EQ(interface_lookupinsertobj(S("slider")), nullptr);
}

TEST_F(MenuCommands, KeyCommandsAreEnabledByActionAndNameSpace) {
    using kivo::test::L;
    using kivo::test::Y;
    struct Case {
        std::vector<t_atom> def;
        const char *ns;
        long enabled;
    };
    // keycommandmenu and zoomkey are enabled in either namespace, while paste is enabled only in
    // box. insertobj is enabled only with an argument that names a class that exists.
    const Case cases[] = {
        {{L(0), L(0), Y("keycommandmenu")}, "nobox", 1},
        {{L(1), L(0), Y("zoomkey"), L(2)}, "nobox", 1},
        {{L(0), L(0), Y("paste")}, "box", 1},
        {{L(0), L(0), Y("paste")}, "nobox", 0},
        {{L(1), L(0), Y("insertobj"), Y("jpatcher")}, "nobox", 1},
        {{L(1), L(0), Y("insertobj"), Y("no-such-class")}, "nobox", 0},
        {{L(0), L(0), Y("insertobj")}, "nobox", 0},
    };
    for (const Case &c : cases) {
        // Each definition is copied because the function takes a non-const atom pointer.
        std::vector<t_atom> def = c.def;
        EXPECT_EQ(interface_keycommand_enabled(def.data(), S(c.ns)), c.enabled)
            << atom_getsym(&def[2])->name << " in " << c.ns;
    }
    // A null definition answers 0.
    EXPECT_EQ(interface_keycommand_enabled(nullptr, S("box")), 0);
}

TEST_F(MenuCommands, OpenWebMakesALockedWebPagePatcherHoldingTheBox) {
    kivo::test::PostCapture posts;
    // g_kivo_newest is cleared so the check below can only see a box made by this message.
    g_kivo_newest = nullptr;
    send("openweb", {kivo::test::Y("https://example.org/page")});
    // The web box's class comes with the web engine; until then the box
    // stands in for it with the same rectangle.
    t_object *box = g_kivo_newest;
    ASSERT_NE(box, nullptr);
    t_rect r{};
    ASSERT_EQ(jbox_get_patching_rect(box, &r), KIVO_ERR_NONE);
    // The box gets a 600 by 700 patching rectangle.
    EXPECT_EQ(r.width, 600.0);
    EXPECT_EQ(r.height, 700.0);
    t_object *p = jbox_get_patcher(box);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(object_attr_getlong(p, S("locked")), 1);
    EXPECT_EQ(object_attr_getsym(p, S("title")), S("Web Page"));
    EXPECT_EQ(object_attr_getlong(p, S("noedit")), 1);
    // The test frees the patcher it caused to be made.
    object_free(p);
}

namespace {

std::vector<std::string> &launched() {
    static std::vector<std::string> log;
    return log;
}

void record_launch(t_kivo *, t_symbol *, long argc, t_atom *argv) {
    // Records the first argument when it is a symbol and "?" otherwise, so a call without an
    // address still shows in the count.
    launched().push_back(argc >= 1 && atom_gettype(argv) == AT_SYM ? atom_getsym(argv)->name : "?");
}

// Puts a recorder in place of "launchbrowser" while it lives.
class LaunchRecorder {
public:
    LaunchRecorder() {
        launched().clear();
        // Registering a method under the same name replaces the handler the class dispatches for
        // "launchbrowser".
        class_addmethod(kivo_getclass(), reinterpret_cast<method>(record_launch), "launchbrowser", AT_GIMME, 0);
    }
    ~LaunchRecorder() {
        // No pointer to the original handler was kept, so the destructor finds it by name in the
        // message table and registers it again.
        long n = 0;
        const t_kivo_msgentry *table = kivo_msgtable(&n);
        for (long i = 0; i < n; ++i)
            if (std::string(table[i].name) == "launchbrowser")
                class_addmethod(kivo_getclass(), table[i].fn, "launchbrowser", AT_GIMME, 0);
    }
};

} // namespace

TEST_F(MenuCommands, WebPagesOfTheMakerAndUnknownUrlsGoToTheBrowser) {
    kivo::test::ClassStandIn browser("nobox", fake_browser_class());
    LaunchRecorder recorder;
    // showdoc and opendoc hand URLs to launchbrowser, not to the documentation window.
    send("showdoc", {kivo::test::Y("https://example.org/nowhere.html")});
    send("opendoc", {kivo::test::Y("ftp://example.org/file")});
    send("supportpage", {kivo::test::L(1)});
    send("communitypage");
    send("doctesting");
    const short v = kivoversion();
    char page[64];
    // The version is split into three 4-bit fields. For example, 0x812 gives
    // "/support/version_8_1_2.html", and bits above the lowest twelve are dropped.
    std::snprintf(page, sizeof page, "/support/version_%d_%d_%d.html", (v >> 8) & 0xF, (v >> 4) & 0xF,
                  v & 0xF);
    ASSERT_EQ(launched().size(), 5u);
    EXPECT_EQ(launched()[0], "https://example.org/nowhere.html");
    EXPECT_EQ(launched()[1], "ftp://example.org/file");
    // Only the endings are checked, so the test does not depend on the host part of the address.
    EXPECT_TRUE(launched()[2].ends_with("/support")) << launched()[2];
    EXPECT_TRUE(launched()[3].ends_with("/community")) << launched()[3];
    EXPECT_TRUE(launched()[4].ends_with(page)) << launched()[4];
    EXPECT_TRUE(browser_requests().empty()) << "no documentation window for a URL";
}

TEST_F(MenuCommands, FoundDocumentationOpensOnlyWhileTheDocumentationServerIsBound) {
    kivo::test::ClassStandIn browser("nobox", fake_browser_class());
    namespace fs = std::filesystem;
    // The process id in the folder name keeps concurrent runs apart.
    const fs::path dir = fs::temp_directory_path() / ("kivo-docs-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (const char *name : {"metro.kivoref.xml", "guide two.kivovig.xml"}) {
        std::ofstream(dir / name) << "<doc/>";
        // path_addfile makes each file findable by its name.
        ASSERT_EQ(path_addfile((dir / name).c_str()), 0) << name;
    }
    send("showdoc", {kivo::test::Y("metro.kivoref.xml")});
    // While the documentation server's symbol is unbound, a page that was found opens no window.
    EXPECT_TRUE(browser_requests().empty()) << "no documentation windows without their server";

    // The symbol is bound to the application object only for these two messages and is restored
    // right after, so later tests see it unbound again.
    t_object *saved = S("##taleprim_docs##")->thing;
    S("##taleprim_docs##")->thing = app();
    send("showdoc", {kivo::test::Y("metro.kivoref.xml"), kivo::test::Y("any"), kivo::test::Y("outlets")});
    send("opendoc", {kivo::test::Y("guide two.kivovig.xml")});
    S("##taleprim_docs##")->thing = saved;

    ASSERT_EQ(browser_requests().size(), 2u);
    // A .kivoref file gives a kivoobject address named without its extension, and the third
    // argument follows a '#'. The second argument does not appear in the address.
    EXPECT_EQ(browser_requests()[0].address, "#kivoobject/metro#outlets");
    EXPECT_EQ(browser_requests()[0].newwindow, 0);
    // The space in the file name is encoded as %20. showdoc reuses a window (0) while opendoc asks
    // for a new one (1).
    EXPECT_EQ(browser_requests()[1].address, "#documentation/guide%20two.kivovig.xml");
    EXPECT_EQ(browser_requests()[1].newwindow, 1);
    for (const char *name : {"metro.kivoref.xml", "guide two.kivovig.xml"})
        path_removefile((dir / name).c_str());
    fs::remove_all(dir);
}

namespace {

std::vector<std::string> &made() {
    static std::vector<std::string> log;
    return log;
}

void ensure_fake_windows() {}

} // namespace

// The tour the menu commands start: recorded instead of opening a window.
extern "C" KIVO_EXPORT void *kivo_showtour(void *, t_symbol *tour) {
    // Each tour logs two lines, its name and then "bang", so the expected log counts tours in
    // pairs.
    made().push_back(std::string("tour ") + (tour ? tour->name : "?"));
    made().push_back("bang");
    return nullptr;
}


TEST_F(MenuCommands, InspectorAndTourAreAskedForByClass) {
    ensure_fake_windows();
    made().clear();
    send("preferences", {kivo::test::L(4370)});
    // The Preferences inspector is found by the object it inspects, and it is freed so later
    // lookups find none.
    t_singleinspector *prefs = singleinspector_find(app());
    EXPECT_NE(prefs, nullptr) << "the Preferences window inspects the application";
    if (prefs) object_free(prefs);
    // Options > Defaults... opens the Object Defaults window on the global
    // defaults object.
    send("defaults");
    t_singleinspector *defs = singleinspector_find(defaults_getinstance());
    EXPECT_NE(defs, nullptr) << "the Object Defaults window inspects the global defaults";
    if (defs) object_free(defs);
    // startuptour is saved and restored around the three messages. With 0, startuptour shows
    // nothing; forcestartuptour shows the tour anyway; with 1, startuptour shows it, giving two
    // tours.
    const t_atom_long tour = object_attr_getlong(app(), S("startuptour"));
    object_attr_setlong(app(), S("startuptour"), 0);
    send("startuptour");
    send("forcestartuptour");
    object_attr_setlong(app(), S("startuptour"), 1);
    send("startuptour");
    object_attr_setlong(app(), S("startuptour"), tour);
    EXPECT_EQ(made(), (std::vector<std::string>{"tour kivo_startuptour.kivotour", "bang",
                                                "tour kivo_startuptour.kivotour", "bang"}));
}

TEST_F(MenuCommands, UpdateMenuSetsTheMenusForTheActiveWindow) {
    t_kivo *k = kivo_getrecord();
    // The active window is saved and restored at the end, so later tests see the original one.
    t_object *saved = k->activewindow;
    t_object *client = static_cast<t_object *>(object_new(S("nobox"), S("jpatcher"))); // not a menu
    ASSERT_NE(client, nullptr);
    // Each slot's address is passed as the node. With an active window, every reference (the
    // application, a non-menu object or null) sets the menus for that window, and the method
    // answers null.
    void *references[] = {app(), client, nullptr};
    k->activewindow = app();
    for (void *&ref : references)
        EXPECT_EQ(object_method(app(), S("updatemenu"), reinterpret_cast<t_jm *>(&ref)), nullptr);
    // With no active window, a null reference gives "setmenus none". The call with no node after
    // it adds nothing to the log.
    k->activewindow = nullptr;
    object_method(app(), S("updatemenu"), reinterpret_cast<t_jm *>(&references[2]));
    object_method(app(), S("updatemenu"), nullptr);
    k->activewindow = saved;
    object_free(client);
    EXPECT_EQ(calls(), (std::vector<std::string>{"setmenus kivo", "setmenus kivo", "setmenus kivo",
                                                 "setmenus none"}));
}
