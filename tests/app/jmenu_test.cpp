// The command and menu model read from interface text: numbering, shortcut
// texts, processing of chosen items, enumeration, relabelling, menu nodes
// and key presses, the Window menu over fake windows, toolbars and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/jmenu_internal.h"
#include "docs/docs_internal.h"
#include "files/path_internal.h"
#include "tests/app/kivo_app_test.h"

namespace {

using kivo::test::S;
using namespace kivo::test::app;

// Parses JSON text with a jsonreader that is freed at once. A parse error fails the test and
// reports the text, but the function still returns what the reader left in the atom. That is a
// null dictionary if the reader stored nothing, because the atom starts as a null object.
t_dictionary *parse(const std::string &text) {
    t_jsonreader *r = jsonreader_new();
    t_atom parsed;
    atom_setobj(&parsed, nullptr);
    long err = jsonreader_parse(r, text.c_str(), &parsed);
    object_free(r);
    EXPECT_EQ(err, 0) << text;
    return reinterpret_cast<t_dictionary *>(atom_getobj(&parsed));
}

// Reads an "interface" dictionary from JSON text into a fresh model.
t_dictionary *load(const std::string &interface) {
    // Resetting first makes every test start from an empty model. The numbering test depends on
    // this: it expects the first item made after the reset to get id 4353.
    kivo::menus::model_reset();
    // Callers pass only the inner object; it is wrapped as the value of an "interface" key so the
    // JSON reader yields a dictionary around it.
    t_dictionary *top = parse("{\"interface\":" + interface + "}");
    t_object *inner = nullptr;
    dictionary_getdictionary(top, S("interface"), &inner);
    // The entry is detached from top before top is freed, so the inner dictionary returned below
    // outlives its wrapper and belongs to the caller.
    dictionary_chuckentry(top, S("interface"));
    object_free(top);
    // A nonzero result fails the test, but the dictionary is returned either way so later
    // expectations can still run.
    EXPECT_EQ(jmenu_interface_fromdictionary(reinterpret_cast<t_dictionary *>(inner)), 0);
    return reinterpret_cast<t_dictionary *>(inner);
}

// Reads what the node layer shows, not the jmenuitem list. Children are walked 1-based up to
// jm_itemcount, with a separator written as "-" and any other child as its text.
std::vector<std::string> texts(t_jmenu *menu) {
    std::vector<std::string> out;
    for (long i = 1; i <= jm_itemcount(menu->node); ++i) {
        t_jm *c = kivo::menus::jm_child(menu->node, i);
        out.push_back(c->separator ? "-" : c->text->name);
    }
    return out;
}

// Node positions are 1-based and linklist_getindex is 0-based, so item(menu, 1) is the first entry
// of menu->items.
t_jmenuitem *item(t_jmenu *menu, long index) {
    return static_cast<t_jmenuitem *>(linklist_getindex(menu->items, index - 1));
}

// copy and paste target "owner". mtnew has both a label and a label_mac, and mtonlymac has only
// label_mac. mt_ctx gives both a commands list and a commands_runtime list.
const char *kEditFile = R"({
  "commands": [
    {"message": "copy", "label": "Copy", "target": "owner", "shortcut": "cmd c"},
    {"message": "paste", "label": "Paste", "target": "owner"},
    {"message": "mtnew", "label": "New", "label_mac": "New mac", "target": "mt_app"},
    {"message": "mtonlymac", "label_mac": "Only Mac", "target": "mt_app"}
  ],
  "menus": [
    {"id": "mt_edit", "label": "Edit", "commands": ["mtnew", "-", "copy", "paste"]},
    {"id": "mt_ctx", "label": "Context", "commands": ["copy"], "commands_runtime": ["copy", "mtonlymac"]}
  ]
})";

// Ids follow the command, not the position. copy and paste sit at positions 3 and 4 but get 4100
// and 4101. copy keeps 4100 in a second menu, and jcommand_fromid maps that id back to the copy
// command.
TEST(MenuModel, NumberingVariantsAndEditIds) {
    load(kEditFile);
    t_jmenu *edit = jmenu_lookup(S("mt_edit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(item(edit, 1)->id, 4353); // the first item made
    EXPECT_EQ(texts(edit), (std::vector<std::string>{"New", "-", "Copy", "Paste"}));
    EXPECT_EQ(item(edit, 3)->id, 4100);
    EXPECT_EQ(item(edit, 4)->id, 4101);
    t_jmenu *ctx = jmenu_lookup(S("mt_ctx"));
    // The runtime variant of the list wins; the mac label is used only alone.
    EXPECT_EQ(texts(ctx), (std::vector<std::string>{"Copy", "Only Mac"}));
    EXPECT_EQ(item(ctx, 1)->id, 4100);
    EXPECT_EQ(jcommand_fromid(4100), jcommand_lookup(S("copy")));
    // mt_edit has no defaultcommand key; the test expects mtnew, the first entry of its commands
    // list.
    EXPECT_EQ(edit->defaultcommand, S("mtnew"));
}

// A menu may only refer to submenus defined before it. mt_outer names mt_inner, which comes later,
// and mt_nothing, which exists nowhere; both get the same error. mt_after, defined after mt_inner,
// links to it.
TEST(MenuModel, LaterSubmenuIsAnErrorAndSkipped) {
    kivo::test::PostCapture posts;
    load(R"({
      "commands": [{"message": "mtone", "label": "One"}],
      "menus": [
        {"id": "mt_outer", "label": "Outer", "commands": ["mtone", "mt_inner", "mt_nothing"]},
        {"id": "mt_inner", "label": "Inner", "commands": ["mtone"]},
        {"id": "mt_after", "label": "After", "commands": ["mt_inner"]}
      ]})");
    EXPECT_EQ(posts.texts(1), (std::vector<std::string>{
                                  "jmenu: mt_inner: reference to undefined command or submenu",
                                  "jmenu: mt_nothing: reference to undefined command or submenu"}));
    // Both unresolved references are dropped without leaving an empty or placeholder item, so only
    // "One" remains.
    EXPECT_EQ(texts(jmenu_lookup(S("mt_outer"))), (std::vector<std::string>{"One"}));
    t_jmenu *after = jmenu_lookup(S("mt_after"));
    ASSERT_EQ(jm_itemcount(after->node), 1);
    // The child node of mt_after points at the very node of mt_inner, not a copy built for this
    // menu.
    EXPECT_EQ(kivo::menus::jm_child(after->node, 1)->submenu, jmenu_lookup(S("mt_inner"))->node);
}

TEST(MenuModel, BadInputIsSkippedNotFatal) {
    kivo::test::PostCapture posts;
    std::string bar = "[";
    // Builds a JSON array of 105 identical "mt_bar" names for the menubar's runtime list, more
    // than the bar keeps.
    for (int i = 0; i < 105; ++i) bar += std::string(i ? "," : "") + "\"mt_bar\"";
    bar += "]";
    // Every kind of wrong-typed value appears once. Non-object commands, a command without a
    // usable message, non-string fields, an overflowing F key number and a huge flags number must
    // all be skipped or defaulted, never abort the load.
    load(R"({
      "colors": "not an array",
      "commands": [
        7, {"label": "no message"}, {"message": 12},
        {"message": "mtbad", "label": 3.5, "flags": "x", "shortcut": "F99999999999999999999", "target": 4},
        {"message": "mtbig", "flags": 1e300}
      ],
      "menus": [{"label": "no id", "commands": "mtbad"}, {"id": "mt_bar", "label": "Bar", "commands": ["mtbad", 5, {}]}],
      "menubar": {"menus_runtime": )" + bar + R"(},
      "toolbars": [{"id": "tb_empty", "commands": []}, {"commands": ["mtbad"]}],
      "controls": [{"id": "ct_noclass"}], "commandgroups": [{"commands": ["a"]}], "toolbargroups": [3]
    })");
    t_jcommand *bad = jcommand_lookup(S("mtbad"));
    ASSERT_NE(bad, nullptr);
    // Each bad field falls back on its own. A numeric label becomes "", string flags become 0, the
    // overflowing F key gives no shortcut and a numeric target becomes "kivo".
    EXPECT_STREQ(bad->label->name, "");
    EXPECT_EQ(bad->flags, 0);
    EXPECT_EQ(bad->shortcut.kind, JSHORTCUT_NONE);
    EXPECT_EQ(bad->target, S("kivo"));
    // A flags value of 1e300 is too large to be read as flags and gives 0, not a wrapped or
    // clamped number.
    EXPECT_EQ(jcommand_lookup(S("mtbig"))->flags, 0);
    // From ["mtbad", 5, {}] only the one valid reference survives, shown with mtbad's empty label.
    EXPECT_EQ(texts(jmenu_lookup(S("mt_bar"))), (std::vector<std::string>{""}));
    // A toolbar with no commands, and a control without a class, are not created at all, so
    // lookups give null.
    EXPECT_EQ(jtoolbar_lookup(S("tb_empty")), nullptr);
    EXPECT_EQ(jcontrol_lookup(S("ct_noclass")), nullptr);
    // The bar keeps its first 100 menus and says why it dropped the rest.
    EXPECT_EQ(posts.texts(1).size(), 5u);
}

// Each row is a shortcut text and the fields it must parse to. "cmd" adds no bit of its own here:
// "cmd alt q" gives only the option bit. "alt" and "opt" are the same modifier, and a letter keeps
// its case, 'F' versus 'q'.
TEST(MenuModel, ShortcutTexts) {
    kivo::menus::model_reset();
    struct Case {
        const char *text;
        short kind, fkey, modifiers;
        long key;
        short glyph;
    } cases[] = {
        {"shift F5", JSHORTCUT_FKEY, 5, JSHORTCUT_SHIFT, 16, 0},
        {"F0", JSHORTCUT_NONE, 0, 0, 0, 0},
        {"F12", JSHORTCUT_FKEY, 12, 0, 16, 0},
        {"del", JSHORTCUT_CHAR, 0, 0, 9, 23},
        {"ctrl shift F", JSHORTCUT_CHAR, 0, JSHORTCUT_SHIFT | JSHORTCUT_CONTROL, 'F', 0},
        {"cmd alt q", JSHORTCUT_CHAR, 0, JSHORTCUT_OPTION, 'q', 0},
        {"opt x", JSHORTCUT_CHAR, 0, JSHORTCUT_OPTION, 'x', 0},
        {"F99999999999999999999", JSHORTCUT_NONE, 0, 0, 0, 0},
        {"", JSHORTCUT_NONE, 0, 0, 0, 0},
    };
    // Builds a command directly, outside any interface file, so only the shortcut parser is
    // exercised. Message, label and target are given; every other argument is empty, zero or null.
    t_jcommand *c = jcommand_new(S("mtkeys"), S("Keys"), S("kivo"), S(""), S(""), S(""), S(""), S(""), 0, 0,
                                 nullptr, nullptr, nullptr, nullptr, S(""), S(""), 0, nullptr);
    for (const Case &k : cases) {
        // Every case reuses one command. "F0" following "shift F5" therefore also shows that a
        // text that fails to parse clears the previous shortcut rather than leaving it in place.
        jcommand_setshortcut(c, k.text);
        EXPECT_EQ(c->shortcut.kind, k.kind) << k.text;
        // For a NONE result only the kind is checked; the other fields are not compared.
        if (!k.kind) continue;
        EXPECT_EQ(c->shortcut.fkey, k.fkey) << k.text;
        EXPECT_EQ(c->shortcut.modifiers, k.modifiers) << k.text;
        EXPECT_EQ(c->shortcut.key, k.key) << k.text;
        EXPECT_EQ(c->shortcut.glyph, k.glyph) << k.text;
    }
}

// Flags 17 and 3 share the low bit: both items toggle and send their new check state. They differ
// in the higher bits the next test checks. mtplay has an inverted label and message, and mtlist
// enumerates into a target that is never bound.
const char *kProcessFile = R"({
  "commands": [
    {"message": "mttoggle", "label": "Toggle", "target": "mt_app", "flags": 17},
    {"message": "mtquiet", "label": "Quiet", "target": "mt_app", "flags": 3},
    {"message": "mtplay", "label": "Play", "invlabel": "Stop", "invmsg": "mtstop", "target": "mt_app"},
    {"message": "mtlist", "label": "List", "target": "mt_app", "enummsg": "mtfill", "enumtarget": "mt_nobody"},
    {"message": "mtnobody", "label": "Nobody", "target": "mt_nobody"},
    {"message": "mtsub", "label": "Sub", "target": "mt_app", "enummsg": "mtfill", "enumtarget": "mt_app", "flags": 8}
  ],
  "menus": [{"id": "mt_menu", "label": "M", "commands": ["mttoggle", "mtquiet", "mtplay", "mtnobody", "mtlist"]}]
})";

// Bound objects record the messages sent to their names. Each take hands back what arrived since
// the last take, so every expectation sees only the messages of the step just before it.
TEST(MenuModel, ChosenItemsBecomeMessages) {
    Bound app("mt_app");
    Bound kivo("kivo");
    load(kProcessFile);
    t_jmenu *m = jmenu_lookup(S("mt_menu"));
    const long toggle = item(m, 1)->id, quiet = item(m, 2)->id, play = item(m, 3)->id, nobody = item(m, 4)->id;
    EXPECT_EQ(jm_getcheck(m->node, 1), 1); // flag 0x10
    // The toggle starts checked, so choosing it sends the new state 0. It also tells kivo
    // "optionsdirty".
    EXPECT_EQ(jmenu_process(toggle, nullptr), 0);
    EXPECT_EQ(app.take(), (std::vector<std::string>{"mttoggle 0"}));
    EXPECT_EQ(kivo.take(), (std::vector<std::string>{"optionsdirty"}));
    // mttoggle and mtquiet both carry 0x1. In the test's expectations the bit that separates them
    // is what suppresses the optionsdirty message: quiet goes from unchecked to 1 and kivo gets
    // nothing.
    EXPECT_EQ(jmenu_process(quiet, nullptr), 0); // unchecked, flag 0x2
    EXPECT_EQ(app.take(), (std::vector<std::string>{"mtquiet 1"}));
    EXPECT_TRUE(kivo.take().empty());
    // A plain command sends its item id. After jmenu_command_invert the same item sends invmsg,
    // mtstop, with the same id.
    EXPECT_EQ(jmenu_process(play, nullptr), 0);
    EXPECT_EQ(jmenu_command_invert(S("mtplay"), 1), 0);
    EXPECT_EQ(jmenu_process(play, nullptr), 0);
    EXPECT_EQ(app.take(), (std::vector<std::string>{"mtplay " + std::to_string(play), "mtstop " + std::to_string(play)}));
    // A target name nothing is bound to gives -1, as do an id no item has and inverting a command
    // that does not exist.
    EXPECT_EQ(jmenu_process(nobody, nullptr), -1);
    EXPECT_EQ(jmenu_process(99999, nullptr), -1);
    EXPECT_EQ(jmenu_command_invert(S("mtunknown"), 1), -1);
    // Without a bound enumeration target, one stand-in item.
    EXPECT_EQ(texts(m).back(), "standin");
    t_jmenuitem *standin = item(m, 5);
    // The client value travels with the chosen item. The message is the command's own message,
    // followed by the item text, the item id and the client, so 77 ends the message.
    standin->client = 77;
    EXPECT_EQ(jmenu_process(standin->id, nullptr), 0);
    EXPECT_EQ(app.take(), (std::vector<std::string>{"mtlist standin " + std::to_string(standin->id) + " 77"}));
}

// An enumeration target that adds two items per enumeration.
struct Filler {
    t_object ob;
    long calls;
};
void filler_fill(Filler *x, t_jmenu *menu, t_jcommand *command) {
    ++x->calls;
    jmenu_clearenums(menu, command);
    jmenu_addenum(menu, command, S("one"));
    jmenu_addenum(menu, command, S("two"));
}
// updatecommand answers 0 only for mtplay and -1 for every other name. The test below expects the
// 0 for mtplay to leave that item disabled.
long filler_updatecommand(Filler *, t_symbol *name, long *) { return name == S("mtplay") ? 0 : -1; }

TEST(MenuModel, EnumerationIntoOwnSubmenuTwiceLeavesOne) {
    // The class is made once per process by the static initializer. Methods are registered by
    // message name because the menu code reaches the filler only by sending "mtfill" and
    // "updatecommand".
    static t_class *c = [] {
        t_class *k = class_new("mt_filler", nullptr, nullptr, sizeof(Filler), nullptr, 0);
        class_addmethod(k, kivo::test::as_method(filler_fill), "mtfill", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(filler_updatecommand), "updatecommand", AT_CANT, 0);
        return k;
    }();
    auto *f = static_cast<Filler *>(object_alloc(c));
    // Binding mt_app to the filler changes the symbol's thing pointer directly. The old value is
    // saved here and restored before the filler is freed, so later tests do not reach a freed
    // object.
    t_object *saved = S("mt_app")->thing;
    S("mt_app")->thing = &f->ob;
    load(kProcessFile);
    t_jmenu *m = jmenu_new(S("mt_withsub"), S("W"), S(""), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr);
    jmenu_add(m, jcommand_lookup(S("mtplay")));
    jmenu_add(m, jcommand_lookup(S("mtsub")));
    // mtsub carries flag 8 and enumerates into a submenu of its own. Whatever the add and the two
    // invalidations cause, the submenu holds one pair of items, because each fill clears first.
    jmenu_command_invalidate(S("mtsub"), nullptr, nullptr);
    jmenu_command_invalidate(S("mtsub"), m, nullptr);
    EXPECT_EQ(texts(m), (std::vector<std::string>{"Play", "Sub"}));
    // The generated submenu is registered under the command's message followed by "_submenu".
    t_jmenu *sub = jmenu_lookup(S("mtsub_submenu"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(item(m, 2)->submenu, sub);
    // The jmenuitem and its node must agree on the submenu, or the shown menu and the processing
    // layer would differ.
    EXPECT_EQ(kivo::menus::jm_child(m->node, 2)->submenu, sub->node);
    EXPECT_EQ(texts(sub), (std::vector<std::string>{"one", "two"}));
    // Three fills in all across the add and the two invalidations.
    EXPECT_EQ(f->calls, 3);
    // A relabelled item gets its label back at the next update, and the
    // receiver's answer disables it.
    jmenu_command_settext(S("mtplay"), S("Other"));
    EXPECT_EQ(texts(m)[0], "Other");
    // jmenu_update restores the label from the command and asks the receiver; the answer 0
    // disables the item in both layers.
    jmenu_update(m, nullptr);
    EXPECT_EQ(texts(m)[0], "Play");
    EXPECT_EQ(item(m, 1)->enabled, 0);
    EXPECT_EQ(kivo::menus::jm_child(m->node, 1)->enabled, 0);
    S("mt_app")->thing = saved;
    object_free(f);
}

TEST(MenuModel, KeyPressesAndNodeTexts) {
    kivo::menus::model_reset();
    t_jm *node = jm_new(nullptr, "K");
    int code = 0, mods = 0;
    // Two shortcuts are set for id 5001, but the lookup below still gives the first one. Its 'Q'
    // comes back as the lowercase key code 'q', with Shift (1) and the command bit (2).
    jm_setshortcut(node, 5001, JSHORTCUT_CHAR, 'Q', JSHORTCUT_SHIFT, 0);
    jm_setshortcut(node, 5001, JSHORTCUT_CHAR, 'z', 0, 0);
    ASSERT_TRUE(kivo::menus::keypress_for(5001, &code, &mods));
    EXPECT_EQ(code, 'q');
    EXPECT_EQ(mods, 1 | 2); // shift, command (the Control key here)
    // For a function key the last argument is the F number; F3 is set here and F1 just below.
    // Their codes differ by 2, so function key codes are consecutive, and no command bit is added
    // to them.
    jm_setshortcut(node, 5002, JSHORTCUT_FKEY, 16, JSHORTCUT_SHIFT, 3);
    int f1 = 0;
    jm_setshortcut(node, 5003, JSHORTCUT_FKEY, 16, 0, 1);
    // A null modifiers pointer is accepted when only the key code is wanted.
    kivo::menus::keypress_for(5003, &f1, nullptr);
    ASSERT_TRUE(kivo::menus::keypress_for(5002, &code, &mods));
    EXPECT_EQ(code, f1 + 2);
    EXPECT_EQ(mods, 1);
    // Item texts through the flat layer.
    struct {
        const char *in, *shown;
    } cases[] = {{"Cut/X", "Cut/X"}, {"1/X", "1/X"}, {"-b", " -b"}, {"", " "}, {"-", "-"}, {"Plain", "Plain"}};
    for (auto &k : cases) {
        sysmenu_appenditem(node, k.in);
        char buf[256];
        sysmenu_gettext(node, sysmenu_itemcount(node), buf);
        EXPECT_STREQ(buf, k.shown) << k.in;
    }
    // An index past the end with a null buffer must not crash; jm_gettext answers null for it.
    sysmenu_gettext(node, 99, nullptr);
    EXPECT_EQ(jm_gettext(node, 99), nullptr);
    jm_delete(node);
}

TEST(MenuModel, KeyPressRunsTheCommandFromAnyWindow) {
    Bound app("mt_app");
    load(R"({"commands": [{"message": "mtgo", "label": "Go", "target": "mt_app", "shortcut": "cmd g"}],
             "menus": [{"id": "mt_keys", "label": "Keys", "commands": ["mtgo"]}]})");
    const long id = jcommand_lookup(S("mtgo"))->id;
    // Modifier 8 is the command bit here. The key runs the command although no window is given,
    // and the return value is 1 only when a command ran.
    EXPECT_EQ(jmenu_keypress('g', 0, 8, nullptr), 1);
    EXPECT_EQ(jmenu_keypress('g', 0, 0, nullptr), 0); // without command
    EXPECT_EQ(jmenu_keypress('h', 0, 8, nullptr), 0);
    // Of the three presses only the first sent anything, and it sent the command's message with
    // its id.
    EXPECT_EQ(app.take(), (std::vector<std::string>{"mtgo " + std::to_string(id)}));
}

// Receivers that register their commands to answer (the patcher view's
// edit commands) are called only with a result slot; a chosen item, a
// toggle included, must carry one.
struct BackReceiver {
    // A receiver whose single method answers through a result slot.
    t_object ob;
    // Points at the test's own vector, which outlives the receiver.
    std::vector<std::string> *log;
};

// The method writes 1 into the result slot only when one is given, and it logs every message with
// its arguments.
t_kivo_err back_command(BackReceiver *x, t_symbol *s, long argc, t_atom *argv, t_atom *rv) {
    x->log->push_back(describe(s, argc, argv));
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}

TEST(MenuModel, ChosenItemsReachReceiversThatAnswer) {
    static t_class *c = [] {
        t_class *k = class_new("mt_backreceiver", nullptr, nullptr, sizeof(BackReceiver), nullptr, 0);
        // Both messages go to the same method with AT_GIMMEBACK, the signature that carries the
        // result slot.
        class_addmethod(k, kivo::test::as_method(back_command), "mtback", AT_GIMMEBACK, 0);
        class_addmethod(k, kivo::test::as_method(back_command), "mttoggle", AT_GIMMEBACK, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    std::vector<std::string> log;
    auto *x = static_cast<BackReceiver *>(object_alloc(c));
    x->log = &log;
    t_object *saved = S("mt_back")->thing;
    S("mt_back")->thing = &x->ob;
    load(R"({"commands": [{"message": "mtback", "label": "Back", "target": "mt_back", "shortcut": "cmd b"},
                          {"message": "mttoggle", "label": "Toggle", "target": "mt_back", "flags": 3}],
             "menus": [{"id": "mt_backs", "label": "Backs", "commands": ["mtback", "mttoggle"]}]})");
    const long back = jcommand_lookup(S("mtback"))->id, toggle = jcommand_lookup(S("mttoggle"))->id;
    // Choosing mtback sends its item id. mttoggle, with flags 3, starts unchecked and sends 1. The
    // keypress sends the same message that choosing mtback sent.
    EXPECT_EQ(jmenu_process(back, nullptr), 0);
    EXPECT_EQ(jmenu_process(toggle, nullptr), 0);
    EXPECT_EQ(jmenu_keypress('b', 0, 8, nullptr), 1);
    EXPECT_EQ(log, (std::vector<std::string>{"mtback " + std::to_string(back), "mttoggle 1",
                                             "mtback " + std::to_string(back)}));
    S("mt_back")->thing = saved;
    object_free(x);
}

// Keys a user reads as a shortcut's own: "+" typed with Shift or as "=",
// Backspace for Delete. Letters keep Shift apart (Undo and Redo).
TEST(MenuModel, KeysReadAsTheShortcutTheyShow) {
    Bound app("mt_app");
    load(R"({"commands": [
        {"message": "mtin", "label": "In", "target": "mt_app", "shortcut": "cmd +"},
        {"message": "mtout", "label": "Out", "target": "mt_app", "shortcut": "cmd -"},
        {"message": "mtdel", "label": "Del", "target": "mt_app", "shortcut": "del"},
        {"message": "mtundo", "label": "Undo", "target": "mt_app", "shortcut": "cmd z"},
        {"message": "mtredo", "label": "Redo", "target": "mt_app", "shortcut": "cmd shift z"}],
      "menus": [{"id": "mt_keys", "label": "Keys", "commands": ["mtin", "mtout", "mtdel", "mtundo", "mtredo"]}]})");
    // Modifier bits as jmenu_keypress reads them: 1 for Shift and 8 for the command key.
    constexpr long kShift = 1, kCmd = 8;
    struct Case {
        long key, modifiers;
        const char *command; // null: no command
    } cases[] = {
        {'+', kCmd | kShift, "mtin"}, {'+', kCmd, "mtin"},      {'=', kCmd, "mtin"},       {'-', kCmd, "mtout"},
        {127, 0, "mtdel"},            {8, 0, "mtdel"},          {'z', kCmd, "mtundo"},     {'z', kCmd | kShift, "mtredo"},
        {'+', 0, nullptr},            {'-', kShift, nullptr},   {'z', 0, nullptr},         {127, kCmd, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.key) + " mods " + std::to_string(k.modifiers));
        // A press answers 1 exactly when the row names a command; any other press must neither run
        // nor send anything.
        EXPECT_EQ(jmenu_keypress(k.key, 0, k.modifiers, nullptr), k.command ? 1 : 0);
        const std::vector<std::string> got = app.take();
        if (k.command) {
            ASSERT_EQ(got.size(), 1u);
            // Only the message word is compared; the id that follows it differs per command.
            EXPECT_EQ(got[0].substr(0, got[0].find(' ')), k.command);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

TEST(MenuModel, BarMenusShowShortcutItemsAndNeverDropDownEmpty) {
    // mt_lister is bound, so mtnone's enumeration reaches it, but it adds no items.
    Bound lister("mt_lister"); // answers the enumeration with no items
    load(R"({"commands": [
        {"message": "mtsave", "label": "Save", "target": "mt_app", "shortcut": "cmd s"},
        {"message": "mtplain", "label": "Plain", "target": "mt_app"},
        {"message": "mtnone", "label": "Nothing", "enummsg": "mtlist", "enumtarget": "mt_lister"}],
      "menus": [{"id": "mt_file", "label": "File", "commands": ["mtsave", "-", "mtplain"]},
                {"id": "mt_empty", "label": "Empty", "commands": ["mtnone"]},
                {"id": "mt_holder", "label": "Holder", "commands": ["mt_empty"]}]})");
    // Setting the state to 1 is what makes the "[x]" check appear after Plain.
    jmenu_command_setstate(S("mtplain"), 1);
    // Shortcuts are written as "<ctrl + S>" after the label, with the letter in upper case, and a
    // separator as "-".
    EXPECT_EQ(kivo::menus::jm_describe_barmenu(jmenu_lookup(S("mt_file"))->node),
              "Save <ctrl + S>\n-\nPlain [x]\n");
    // A menu left with nothing still drops down one disabled "(none)" line.
    EXPECT_EQ(kivo::menus::jm_describe_barmenu(jmenu_lookup(S("mt_empty"))->node), "(none) (disabled)\n");
    // A submenu is shown as "> " followed by its label, with its own lines indented two spaces.
    EXPECT_EQ(kivo::menus::jm_describe_barmenu(jmenu_lookup(S("mt_holder"))->node),
              "> Empty\n  (none) (disabled)\n");
}

// Windows for the Window menu: a title and the two flags it reads.
struct FakeWindow {
    // The menu reads title, listwindow and visible as object attributes, so the struct needs only
    // these three fields.
    t_object ob;
    t_symbol *title;
    t_atom_long listwindow;
    t_atom_long visible;
};
// The window list source takes plain function pointers with no context, so the windows live in
// this global.
std::vector<FakeWindow *> g_windows;
long fake_count() { return static_cast<long>(g_windows.size()); }
// The index is 0-based, from 0 to fake_count() - 1.
t_object *fake_at(long i) { return &g_windows[static_cast<size_t>(i)]->ob; }

TEST(WindowMenu, ListsVisibleWindowsByTitleInByteOrder) {
    // The three attributes are registered at the fields' offsets so that attribute reads on a fake
    // window return its fields.
    static t_class *c = [] {
        t_class *k = class_new("mt_fakewindow", nullptr, nullptr, sizeof(FakeWindow), nullptr, 0);
        class_addattr(k, attr_offset_new("title", S("symbol"), 0, nullptr, nullptr, offsetof(FakeWindow, title)));
        class_addattr(k, attr_offset_new("listwindow", S("long"), 0, nullptr, nullptr, offsetof(FakeWindow, listwindow)));
        class_addattr(k, attr_offset_new("visible", S("long"), 0, nullptr, nullptr, offsetof(FakeWindow, visible)));
        class_register(S("nobox"), k);
        return k;
    }();
    auto make = [&](const char *title, long list, long visible) {
        auto *w = static_cast<FakeWindow *>(object_alloc(c));
        w->title = S(title);
        w->listwindow = list;
        w->visible = visible;
        g_windows.push_back(w);
    };
    make("a", 1, 1);
    make("B", 1, 1);
    make("", 1, 1);
    make("hidden", 1, 0);
    make("unlisted", 0, 1);
    // The source is set before listing and cleared again below, before the windows are freed.
    kivo::menus::windowlist_setsource(fake_count, fake_at);
    Bound kivo("kivo");
    load(R"({"commands": [{"message": "window", "label": "W", "enummsg": "listwindows", "enumtarget": "mt_none"}],
             "menus": [{"id": "mt_window", "label": "Window", "commands": []}]})");
    t_jmenu *m = jmenu_lookup(S("mt_window"));
    t_jcommand *cmd = jcommand_lookup(S("window"));
    // The listing is called directly on the Window menu with the window command.
    interface_listwindows(m, cmd);
    // Hidden and unlisted windows are left out. The rest are sorted by byte order of their titles:
    // "" sorts first, and upper-case "B" sorts before "a". The empty title is shown as
    // "<untitled>".
    EXPECT_EQ(texts(m), (std::vector<std::string>{"<untitled>", "B", "a"}));
    // An item's client holds the window's address, so item 2, "B", refers to the second window
    // made.
    EXPECT_EQ(item(m, 2)->client, reinterpret_cast<t_atom_long>(g_windows[1]));
    // Later listings replace the earlier ones, also when there are many.
    for (int i = 0; i < 300; ++i) make("w", 1, 1);
    for (int pass = 0; pass < 3; ++pass) {
        interface_listwindows(m, cmd);
        // 3 earlier windows plus 300 new ones give 303 on every pass, so each listing replaced the
        // last one.
        EXPECT_EQ(texts(m).size(), 303u) << pass;
    }
    kivo::menus::windowlist_setsource(nullptr, nullptr);
    // Freed only after the source is cleared, so nothing can list a freed window.
    for (FakeWindow *w : g_windows) object_free(w);
    g_windows.clear();
}

TEST(Interface, ColoursToolbarsAndGroups) {
    // mt_red mixes integer and fractional components. mt_two has only two numbers. mt_single has
    // flags 1. The command and the first menu share the id "mtboth".
    load(R"({
      "colors": [
        {"id": "mt_red", "oncolor": [255, 0, 0], "offcolor": [0.1, 0.2, 0.3, 0.4]},
        {"id": "mt_two", "oncolor": [1, 2]},
        {"id": "mt_single", "oncolor": [0.5, 0.5, 0.5, 0.5], "offcolor": [1.0, 1.0, 1.0, 1.0], "flags": 1}
      ],
      "commands": [{"message": "mtboth", "label": "Both cmd", "target": "mt_app"}],
      "menus": [{"id": "mtboth", "label": "Both menu", "commands": []},
                {"id": "mt_dflt", "label": "Dflt", "defaultcommand": "mtmissing", "commands": []}],
      "commandgroups": [{"id": "mt_group", "commands": ["mtboth", "copy"]}],
      "toolbars": [{"id": "mt_tb", "commands_runtime": ["mtboth", "mt_dflt", "nothing"], "flags": 4}]
    })");
    // The off colour starts at 9 in every component so a component left untouched can be told
    // apart.
    t_jrgba on{}, off{9, 9, 9, 9};
    ASSERT_EQ(jcolor_getcolor(S("mt_red"), &on, &off), 0);
    // Integer components are divided by 255: [255, 0, 0] gives 1, 0, 0. Alpha is 1 when only three
    // numbers are given.
    EXPECT_EQ((std::vector<double>{on.red, on.green, on.blue, on.alpha}), (std::vector<double>{1, 0, 0, 1}));
    EXPECT_EQ((std::vector<double>{off.red, off.green, off.blue, off.alpha}), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    jcolor_getcolor(S("mt_two"), &on, nullptr);
    // An array of two numbers gives opaque black rather than using the two values.
    EXPECT_EQ((std::vector<double>{on.red, on.green, on.blue, on.alpha}), (std::vector<double>{0, 0, 0, 1}));
    off = t_jrgba{9, 9, 9, 9};
    t_jrgba newon{0.25, 0.25, 0.25, 1}, newoff{0, 0, 0, 0};
    jcolor_setcolor(S("mt_single"), &newon, &newoff);
    jcolor_getcolor(S("mt_single"), &on, &off);
    EXPECT_EQ(on.red, 0.25);
    // With flags 1 there is no off colour. setcolor ignores the new off colour, and getcolor
    // leaves the caller's off colour at 9.
    EXPECT_EQ(off.red, 9); // no off colour: untouched both ways
    // An undefined colour answers -1.
    EXPECT_EQ(jcolor_getcolor(S("mt_undefined"), &on, &off), -1);

    t_jtoolbar *tb = jtoolbar_lookup(S("mt_tb"));
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(tb->flags, 4);
    auto *both = static_cast<t_jtoolbaritem *>(linklist_getindex(tb->items, 0));
    auto *dflt = static_cast<t_jtoolbaritem *>(linklist_getindex(tb->items, 1));
    auto *none = static_cast<t_jtoolbaritem *>(linklist_getindex(tb->items, 2));
    // The toolbar entry "mtboth" resolves to the command, not to the menu of the same name.
    EXPECT_EQ(both->command, jcommand_lookup(S("mtboth")));
    EXPECT_EQ(both->menu, nullptr);
    t_symbol *s = nullptr;
    object_method(dflt, S("getname"), &s);
    // getname on the menu entry gives the menu's defaultcommand, even though no command
    // "mtmissing" is defined.
    EXPECT_EQ(s, S("mtmissing"));
    object_method(none, S("getlabel"), &s);
    EXPECT_EQ(s, S(""));
    long checked = 5, enabled = 5;
    // The status of an entry that has no command leaves the caller's values as they were, 5 and 5.
    jtoolbaritem_getstatus(dflt, nullptr, &checked, &enabled);
    EXPECT_EQ(checked, 5);
    EXPECT_EQ(enabled, 5);
    kivo::test::PostCapture posts;
    // A click on the entry that resolved to nothing only posts an error.
    jtoolbaritem_processclick(none, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(posts.texts(1), (std::vector<std::string>{"click, but no command object!"}));

    // Membership is by name: "copy" is in the group though no copy command is defined in this
    // load.
    EXPECT_EQ(jcommandgroup_contains(S("mt_group"), S("copy")), 1);
    EXPECT_EQ(jcommandgroup_contains(S("mt_group"), S("paste")), 0);
    // An unknown group contains nothing.
    EXPECT_EQ(jcommandgroup_contains(S("mt_nogroup"), S("copy")), 0);
}

TEST(MenuModel, FolderEnumerationWithTypeListAndSubfolders) {
    namespace fs = std::filesystem;
    // mkdtemp fills in the X's with a unique name and creates the folder, so parallel runs do not
    // share files.
    char tmpl[] = "/tmp/kivo_jmenu_XXXXXX";
    const fs::path dir = mkdtemp(tmpl);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "notes.txt") << "text";
    std::ofstream(dir / ".hidden.txt") << "text";
    std::ofstream(dir / "sub" / "inner.txt") << "text";
    kivo::menus::model_reset();
    t_jcommand *c = jcommand_new(S("mtfiles"), S("Files"), S("kivo"), S(""), S(""), S(""), S(""), S(""), 0, 0,
                                 nullptr, nullptr, nullptr, nullptr, S(""), S(""), 0, nullptr);
    t_jmenu *m = jmenu_new(S("mt_files"), S("Files"), S(""), nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0,
                           nullptr);
    // The folder's path id is compared below with where the enumeration says a file lives.
    const short path = path_fromnativefolder(dir.c_str());
    t_hashtab *table = hashtab_new(0);
    // Enumerates the folder into m for command c and records every shown file in the hashtab.
    jmenu_enumerate_path(m, c, path, 0x3, nullptr, 0x1, table, nullptr);
    std::vector<std::string> shown = texts(m);
    // Directory order is not fixed, so the shown names are sorted before comparing.
    std::sort(shown.begin(), shown.end());
    // Files are shown without their extension, the hidden file is left out, and the subfolder
    // becomes an item of its own.
    EXPECT_EQ(shown, (std::vector<std::string>{"notes", "sub"}));
    t_jmenu *sub = nullptr;
    for (long i = 1; i <= jm_itemcount(m->node); ++i)
        if (item(m, i)->kind == JMENUITEM_SUBMENU) sub = item(m, i)->submenu;
    ASSERT_NE(sub, nullptr);
    // A submenu made for a subfolder carries both the GENERATED and the FOLDER flag.
    EXPECT_EQ(sub->flags, JMENU_FLAG_GENERATED | JMENU_FLAG_FOLDER);
    EXPECT_EQ(texts(sub), (std::vector<std::string>{"inner"}));
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    short where = 0;
    // The table answers by the full file name, extension included, and reports the folder the file
    // was found in.
    ASSERT_EQ(jmenu_enumerate_getfilebyname(table, "notes.txt", &type, name, &where, nullptr), 0);
    EXPECT_EQ(where, path);
    // The hidden file was never shown, so the table does not know it either.
    EXPECT_EQ(jmenu_enumerate_getfilebyname(table, ".hidden.txt", &type, name, &where, nullptr), -1);
    // Enumerating again replaces the folder's submenu instead of adding one.
    jmenu_enumerate_path(m, c, path, 0x3, nullptr, 0x1, table, nullptr);
    // Still two items after the second enumeration.
    EXPECT_EQ(jm_itemcount(m->node), 2);
    object_free(table);
    fs::remove_all(dir);
}

// The check marks of a menu's items, "1" checked and "0" not, in order.
std::string checks(t_jmenu *menu) {
    std::string out;
    for (long i = 1; i <= jm_itemcount(menu->node); ++i) out += jm_getcheck(menu->node, i) ? '1' : '0';
    return out;
}

// Attributes of type name, number and index move the check mark among the
// command's own items: unchecking the old match, checking the new one.
TEST(MenuModel, CommandAttributesMoveTheCheckMark) {
    // Three typed attributes, one of type list, plus an entry without a name and a bare number.
    // The menu holds mtpick at positions 1, 3 and 4, a separator at 2 and mtother at 5.
    load(R"({
      "commands": [
        {"message": "mtpick", "label": "Pick", "target": "mt_app", "attributes": [
          {"name": "choice", "type": "name"}, {"name": "num", "type": "number"},
          {"name": "pos", "type": "index"}, {"name": "plain", "type": "list"}, {"type": "name"}, 4]},
        {"message": "mtother", "label": "Other", "target": "mt_app"}
      ],
      "menus": [{"id": "mt_pick", "label": "Pick", "commands": ["mtpick", "-", "mtpick", "mtpick", "mtother"]}]
    })");
    t_jmenu *m = jmenu_lookup(S("mt_pick"));
    ASSERT_NE(m, nullptr);
    // The items are relabelled so that names and numbers can match their texts.
    jm_settext(m->node, 1, "Two");
    jm_settext(m->node, 3, "12");
    jm_settext(m->node, 4, "Four");
    jm_settext(m->node, 5, "Two"); // another command's item never matches
    auto *c = reinterpret_cast<t_object *>(jcommand_lookup(S("mtpick")));
    ASSERT_NE(c, nullptr);

    EXPECT_EQ(object_attr_getlong(c, S("choice")), 0); // an atom, initially 0
    // "Two" checks only item 1, not item 5, which has the same text but belongs to mtother.
    ASSERT_EQ(object_attr_setsym(c, S("choice"), S("Two")), 0);
    EXPECT_EQ(checks(m), "10000");
    // Moving the name unchecks the old match before checking item 4.
    object_attr_setsym(c, S("choice"), S("Four"));
    EXPECT_EQ(checks(m), "00010");
    EXPECT_EQ(object_attr_getsym(c, S("choice")), S("Four"));
    object_attr_setsym(c, S("choice"), S("")); // the empty name checks nothing
    EXPECT_EQ(checks(m), "00000");

    // A number matches an item whose text is that number, so 12 checks the item reading "12".
    object_attr_setlong(c, S("num"), 12);
    EXPECT_EQ(checks(m), "00100");
    object_attr_setlong(c, S("num"), 7);
    EXPECT_EQ(checks(m), "00000");

    // An index counts from 0 over all children, so 3 is the fourth child and 0 the first.
    object_attr_setlong(c, S("pos"), 3); // 0-based, separators count
    EXPECT_EQ(checks(m), "00010");
    object_attr_setlong(c, S("pos"), 0);
    EXPECT_EQ(checks(m), "10000");
    object_attr_setlong(c, S("pos"), 1); // the separator: unchecks, checks nothing
    EXPECT_EQ(checks(m), "00000");

    // Another type is an attribute without the check-mark behaviour.
    jm_checkitem(m->node, 3, 1);
    EXPECT_EQ(object_attr_setlong(c, S("plain"), 2), 0);
    EXPECT_EQ(object_attr_getlong(c, S("plain")), 2);
    EXPECT_EQ(checks(m), "00100");
    // A command without attributes, and an attribute the command lacks.
    EXPECT_NE(object_attr_setlong(reinterpret_cast<t_object *>(jcommand_lookup(S("mtother"))), S("choice"), 1), 0);
}

// The clue of a highlighted item: the entry under the command's cluename
// (or its name), titled by the entry's headline, the given text or the
// label; no entry, or a closed menu, clears the clue window.
TEST(MenuModel, HighlightedItemShowsItsClue) {
    load(R"({
      "commands": [
        {"message": "mtclue", "label": "Clue Label", "target": "mt_app"},
        {"message": "mtnamed", "label": "Named", "target": "mt_app", "cluename": "mt_sharedclue"},
        {"message": "mtsilent", "label": "Silent", "target": "mt_app"},
        {"message": "mtheadonly", "label": "Head only", "target": "mt_app"}
      ],
      "menus": [{"id": "mt_clues", "label": "Clues", "commands": ["mtclue", "mtnamed", "mtsilent", "mtheadonly"]}]
    })");
    // Arguments are category, name, headline and text. mtclue has an empty headline, so the label
    // is used as the title.
    jclue_setmessage("commands", "mtclue", "", "Shows a clue.");
    jclue_setmessage("commands", "mt_sharedclue", "Shared", "One clue for several commands.");
    // An entry under mtnamed's own name, which must not be used because mtnamed looks up its
    // cluename.
    jclue_setmessage("commands", "mtnamed", "Wrong", "Not looked up under the name.");
    jclue_setmessage("commands", "mtheadonly", "Headline", "");
    t_jmenu *m = jmenu_lookup(S("mt_clues"));
    // The clue is read as headline and text joined by "|". Both are dereferenced, so a cleared
    // clue must still give symbols.
    auto shown = [] {
        t_symbol *h = nullptr, *t = nullptr;
        jclue_gettext(&h, &t);
        return std::string(h->name) + "|" + t->name;
    };
    jmenu_showcmdclue(item(m, 1)->id);
    EXPECT_EQ(shown(), "Clue Label|Shows a clue.");
    // A given text replaces the title but the entry's text stays.
    jcommand_showclue(jcommand_lookup(S("mtclue")), "Given");
    EXPECT_EQ(shown(), "Given|Shows a clue.");
    jmenu_showcmdclue(item(m, 2)->id);
    EXPECT_EQ(shown(), "Shared|One clue for several commands.");
    // Item 2's clue is shown first each time so that clearing is visible. mtsilent has no entry,
    // and mtheadonly has a headline but an empty text; both clear the clue.
    for (long which : {3, 4}) {
        jmenu_showcmdclue(item(m, 2)->id);
        jmenu_showcmdclue(item(m, which)->id);
        EXPECT_EQ(shown(), "|") << which;
    }
    jmenu_showcmdclue(item(m, 1)->id);
    jcommand_showclue(nullptr, nullptr); // the menu closed
    EXPECT_EQ(shown(), "|");
    jmenu_showcmdclue(item(m, 1)->id);
    jmenu_showcmdclue(99999); // no command under the id
    EXPECT_EQ(shown(), "|");
}

// Interface colours as the UI library's colours: integer components are
// divided by 255 and must come back as the same byte.
TEST(Interface, ColoursForTheUiLibrary) {
    // Builds 256 grey colours with integer components 0 to 255, each written n, n, n.
    std::string colours = "[";
    for (int n = 0; n < 256; ++n)
        colours += std::string(n ? "," : "") + "{\"id\": \"mt_grey" + std::to_string(n) + "\", \"oncolor\": [" +
                   std::to_string(n) + "," + std::to_string(n) + "," + std::to_string(n) + "]}";
    colours += R"(,{"id": "mt_pair", "oncolor": [0.5, 0.0, 1.0, 0.25], "offcolor": [0, 255, 0]})";
    colours += R"(,{"id": "mt_alone", "oncolor": [1.0, 0.0, 0.0, 1.0], "offcolor": [0, 255, 0], "flags": 1}])";
    load("{\"colors\": " + colours + "}");
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t on = 0;
        // Colours are packed as 0xAARRGGBB. Each n divided by 255 must come back as n, so grey 128
        // gives 0xff808080.
        kivo::menus::jcolor_getargb(S(("mt_grey" + std::to_string(n)).c_str()), &on, nullptr, nullptr);
        ASSERT_EQ(on, 0xff000000u | n << 16 | n << 8 | n) << n;
    }
    const uint32_t untouched = 0x12345678u;
    struct Case {
        const char *name;
        // The second and third pointers receive the on colour and the off colour.
        uint32_t on, onboth, offboth;
    } cases[] = {
        {"mt_pair", 0x408000ffu, 0x408000ffu, 0xff00ff00u},
        {"mt_alone", 0xffff0000u, 0xffff0000u, untouched}, // no second colour
        {"mt_undefined", untouched, untouched, untouched},
    };
    for (const Case &k : cases) {
        // Every output starts as 0x12345678 so a value left untouched is visible.
        uint32_t on = untouched, onboth = untouched, offboth = untouched;
        kivo::menus::jcolor_getargb(S(k.name), &on, &onboth, &offboth);
        EXPECT_EQ(on, k.on) << k.name;
        EXPECT_EQ(onboth, k.onboth) << k.name;
        EXPECT_EQ(offboth, k.offboth) << k.name;
    }
}

// A popup built from a menu shows the items' texts, check marks, enabled
// states, separators and section headers.
TEST(MenuModel, PopupMenuFromAMenu) {
    load(R"({
      "commands": [
        {"message": "mthead", "label": "Section", "target": "mt_app", "flags": 512},
        {"message": "mton", "label": "On", "target": "mt_app", "flags": 17},
        {"message": "mtoff", "label": "Off", "target": "mt_app"},
        {"message": "mtgrey", "label": "Grey", "target": "mt_app"}
      ],
      "menus": [{"id": "mt_pop", "label": "Pop", "commands": ["mthead", "mton", "-", "mtoff", "mtgrey"]}]
    })");
    t_jmenu *m = jmenu_lookup(S("mt_pop"));
    jmenu_command_enable(S("mtgrey"), 0);
    jmenu_command_settext(S("mtoff"), S("Relabelled"));
    t_jrgba text{0, 0, 1, 1}, header{1, 0, 0, 1};
    t_jpopupmenu *p = jpopupmenu_makefromjmenu(m, &text, &header);
    ASSERT_NE(p, nullptr);
    // Items are numbered by 1-based position with the separator counted, so Relabelled is 4. The
    // header line "# Section" has no number.
    EXPECT_EQ(kivo::menus::jpopupmenu_describe(p), "# Section\n2 On [x]\n-\n4 Relabelled\n5 Grey (disabled)\n");
    jpopupmenu_destroy(p);
    // A null menu still gives a popup, with no lines.
    p = jpopupmenu_makefromjmenu(nullptr, nullptr, nullptr); // an empty popup
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kivo::menus::jpopupmenu_describe(p), "");
    jpopupmenu_destroy(p);
}

// A toolbar's menu with submenus keeps them, nested, and an item chosen
// in a submenu runs its own command, not the item at that position of the
// outer menu.
TEST(MenuModel, PopupMenuFromAMenuKeepsItsSubmenus) {
    Bound app("mt_app");
    load(R"({
      "commands": [
        {"message": "mtouter", "label": "Outer", "target": "mt_app"},
        {"message": "mtinner", "label": "Inner", "target": "mt_app"},
        {"message": "mtdeep", "label": "Deep", "target": "mt_app"}
      ],
      "menus": [
        {"id": "mt_deep", "label": "Deeper", "commands": ["mtdeep"]},
        {"id": "mt_sub", "label": "More", "commands": ["mtinner", "-", "mt_deep"]},
        {"id": "mt_top", "label": "Top", "commands": ["mtouter", "mt_sub"]}
      ]
    })");
    t_jmenu *m = jmenu_lookup(S("mt_top"));
    ASSERT_NE(m, nullptr);
    t_jpopupmenu *p = jpopupmenu_makefromjmenu(m, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    t_jmenu *sub = jmenu_lookup(S("mt_sub")), *deep = jmenu_lookup(S("mt_deep"));
    // Items inside submenus are numbered from kSubmenuItemIdBase plus their own item id. Items of
    // the outer menu keep their position.
    const long inner = kivo::menus::kSubmenuItemIdBase + item(sub, 1)->id;
    const long deepest = kivo::menus::kSubmenuItemIdBase + item(deep, 1)->id;
    EXPECT_EQ(kivo::menus::jpopupmenu_describe(p), "1 Outer\n> More\n  " + std::to_string(inner) + " Inner\n  -\n  > Deeper\n    " +
                                                       std::to_string(deepest) + " Deep\n");
    jpopupmenu_destroy(p);

    // What the toolbar does with the popup's answer.
    for (auto [chosen, want] : std::vector<std::pair<long, std::string>>{
             {1, "mtouter"}, {inner, "mtinner"}, {deepest, "mtdeep"}}) {
        // jmenu_processitem maps the popup's answer back. A position runs the outer item, and an
        // offset id runs the command of the submenu item with that id.
        EXPECT_EQ(jmenu_processitem(m, chosen, nullptr), 0) << chosen;
        const std::vector<std::string> got = app.take();
        ASSERT_EQ(got.size(), 1u) << chosen;
        EXPECT_EQ(got[0].substr(0, want.size()), want);
    }
    // Position 2 is the row that opens the submenu and has no command to run.
    EXPECT_EQ(jmenu_processitem(m, 2, nullptr), -1) << "the submenu's own row runs nothing";
    // An offset id that no submenu item has also answers -1.
    EXPECT_EQ(jmenu_processitem(m, kivo::menus::kSubmenuItemIdBase + 999999, nullptr), -1);
    EXPECT_TRUE(app.take().empty());

    // A disabled submenu item shows its submenu greyed.
    jmenu_enableitem(m, 2, 0);
    p = jpopupmenu_makefromjmenu(m, nullptr, nullptr);
    EXPECT_NE(kivo::menus::jpopupmenu_describe(p).find("> More (disabled)"), std::string::npos);
    jpopupmenu_destroy(p);
}

// The shipped interface file read into an empty model, as start-up does;
// it names nothing it does not define.
void read_shipped_interface() {
    kivo::menus::model_reset();
    short path = 0;
    char name[KIVO_FILENAME_MAX];
    // The interface file's location comes from the build as KIVO_INTERFACE_FILE; path_frompathname
    // splits it into a path id and a file name.
    ASSERT_EQ(path_frompathname(KIVO_INTERFACE_FILE, &path, name), 0);
    kivo::test::PostCapture posts;
    ASSERT_EQ(jmenu_interface_fromfile(name, path), 0);
    // Any posted message here is an undefined reference in the shipped file.
    EXPECT_TRUE(posts.texts(1).empty()) << "a menu names an undefined command or submenu";
}

TEST(Interface, ShippedFileNamesWhatTheApplicationNeeds) {
    // ASSERTs in the helper only return from the helper, so a failure there must stop this test by
    // this check.
    ASSERT_NO_FATAL_FAILURE(read_shipped_interface());
    for (const char *c : {"quit", "about", "customabout", "preferences", "close", "selectwindow", "overdrive",
                          "snaptogrid", "openrecent", "openrecentproject", "tracestep", "tracecontinue",
                          "traceabort", "tracepause", "stopscheduler", "resume", "removeallwiretaps", "subwindow",
                          "subwindow2", "reference", "kivowindow", "window", "pastefrom_box", "pastefrom_dsp.quib",
                          "pastefrom_vxm.quib", "cut", "copy", "paste", "selectall", "undo", "redo"})
        EXPECT_NE(jcommand_lookup(S(c)), nullptr) << c;
    for (const char *m : {"windowmenu", "windowsubmenu", "patchercontextmenu_box", "patchercontextmenu_dsp.quib",
                          "patchercontextmenu_vxm.quib", "customfilemenu", "customhelpmenu"})
        EXPECT_NE(jmenu_lookup(S(m)), nullptr) << m;
    // Each enumeration message must be the enummsg of at least one of the candidate commands
    // listed below.
    const char *lists[] = {"listrecent", "listrecentprojects", "listtemplates", "listcolors", "listfonts",
                           "listeditors", "listwindows", "listextras", "listexamples", "listclippings_box",
                           "listclippings_dsp.quib", "listclippings_vxm.quib"};
    for (const char *l : lists) {
        bool found = false;
        for (const char *c : {"openrecent", "openrecentproject", "template", "colors", "fonts", "editor", "window",
                              "extra", "example", "pastefrom_box", "pastefrom_dsp.quib", "pastefrom_vxm.quib"})
            if (jcommand_lookup(S(c)) && jcommand_lookup(S(c))->enummsg == S(l)) found = true;
        EXPECT_TRUE(found) << l;
    }
    t_jmenubar *bar = jmenubar_getapplicationbar();
    ASSERT_NE(bar, nullptr);
    // The application bar holds at least five menus.
    EXPECT_GE(linklist_getsize(bar->menus), 5);
    EXPECT_EQ(jcommand_lookup(S("quit"))->target, S("kivo"));
    EXPECT_EQ(jcommand_lookup(S("close"))->target, S("window"));
}

// Every menu of the shipped bar drops down something, shows each of its
// commands (those with shortcuts too, with the key), and the shortcuts are
// the ones a Linux user expects.
TEST(Interface, ShippedBarMenusAreFullWithTheUsualShortcuts) {
    ASSERT_NO_FATAL_FAILURE(read_shipped_interface());
    t_jmenubar *bar = jmenubar_getapplicationbar();
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> titles;
    for (long i = 0; i < linklist_getsize(bar->menus); ++i) {
        auto *menu = static_cast<t_jmenu *>(linklist_getindex(bar->menus, i));
        // The menu labelled "<apple>" is skipped and does not count toward the titles checked
        // below.
        if (!std::strcmp(menu->label->name, "<apple>")) continue;
        titles.push_back(menu->label->name);
        SCOPED_TRACE(menu->label->name);
        const std::string shown = kivo::menus::jm_describe_barmenu(menu->node);
        bool anyItem = false;
        std::istringstream lines(shown);
        for (std::string line; std::getline(lines, line);)
            if (line != "-") anyItem = true;
        EXPECT_TRUE(anyItem) << shown;
        for (long j = 0; j < linklist_getsize(menu->items); ++j) {
            auto *it = static_cast<t_jmenuitem *>(linklist_getindex(menu->items, j));
            if (it->kind != JMENUITEM_COMMAND || !it->command || it->command->shortcut.kind == JSHORTCUT_NONE) continue;
            const std::string label = it->command->label->name;
            // Every command with a shortcut must appear as its label followed by " <", which is
            // how the key is shown.
            EXPECT_NE(shown.find(label + " <"), std::string::npos) << label << " is missing or shows no key\n" << shown;
        }
    }
    for (const char *t : {"File", "Edit", "View", "Window", "Help"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), t), titles.end()) << t;

    struct Key {
        const char *command;
        int key;
        bool shift;
    } keys[] = {{"newpatcher", 'n', false}, {"open", 'o', false},     {"save", 's', false},
                {"saveas", 's', true},      {"close", 'w', false},    {"quit", 'q', false},
                {"undo", 'z', false},       {"redo", 'z', true},      {"cut", 'x', false},
                {"copy", 'c', false},       {"paste", 'v', false},    {"dup", 'd', false},
                {"selectall", 'a', false},  {"editmode", 'e', false}, {"zoomin", '+', false},
                {"zoomout", '-', false}};
    for (const Key &k : keys) {
        SCOPED_TRACE(k.command);
        t_jcommand *c = jcommand_lookup(S(k.command));
        ASSERT_NE(c, nullptr);
        int code = 0, mods = 0;
        ASSERT_TRUE(kivo::menus::keypress_for(c->id, &code, &mods));
        EXPECT_EQ(code, k.key);
        // Mods 2 is Control, which the command bit maps to here; Shift adds 1.
        EXPECT_EQ(mods, (k.shift ? 1 : 0) | 2); // Control (command), and Shift when asked
    }
    // Delete: the Delete key alone.
    ASSERT_NE(jcommand_lookup(S("clr")), nullptr);
    // Key 9 is the same key the "del" text gives in ShortcutTexts.
    EXPECT_EQ(jcommand_lookup(S("clr"))->shortcut.key, 9);
}

} // namespace
