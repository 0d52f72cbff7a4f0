// Dialogs, panels and folders, answered through the dialogs' test hook as a
// user would answer them; no window shows (no display or no application).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_internal.h"
#include "app/sysdialog_internal.h"
#include "kivo/kivo.h"
#include "kivo/sysdialog.h"
#include "platform/platform_hooks.h"
#include "tests/support/kivo_test.h"

namespace {

namespace fs = std::filesystem;

// Packs four characters into a t_fourcc with the first character in the high byte, so "TEXT"
// becomes 'T'<<24 | 'E'<<16 | 'X'<<8 | 'T'. The array type of five characters means a literal must
// hold exactly four characters plus its terminator. Casting each one through unsigned char keeps a
// byte above 127 from sign-extending into the bytes above it.
constexpr t_fourcc code(const char (&s)[5]) {
    return (t_fourcc(static_cast<unsigned char>(s[0])) << 24) | (t_fourcc(static_cast<unsigned char>(s[1])) << 16) |
           (t_fourcc(static_cast<unsigned char>(s[2])) << 8) | t_fourcc(static_cast<unsigned char>(s[3]));
}

// What the hook saw of the last dialog, and how it answers the next one.
struct Script {
    // The button position the hook reports: the alert tests give a position, with 0 for closed
    // without a button, and the other dialogs use 1 for OK and 0 for cancelled.
    long button = 0;
    // Copied into the query's answer buffer: a typed text, one path, or several paths separated by
    // newlines.
    std::string answer;
    // The name of the file type the user picks in a save panel; an empty string means no pick.
    std::string chosentype;
    // seen
    int calls = 0;
    // The whole query as it arrived. Its string members are only pointers, so the strings are also
    // copied into the std::string fields below, which the test can compare after the dialog call
    // has returned.
    t_sysdialog_query seen{};
    std::vector<std::string> buttons, offered, filters;
    std::string text, defaulttext, initialfolder, initialname;
};
// The hook is a plain function pointer with no user-data argument, so it reaches the current
// test's Script through this global. SetUp sets it before it installs the hook, and TearDown
// removes the hook before clearing it.
Script *g_script = nullptr;

// Records everything the dialog asked, writes the scripted answer into the query and returns 1.
long hook(t_sysdialog_query *q) {
    Script &s = *g_script;
    ++s.calls;
    s.seen = *q;
    s.text = q->text ? q->text : "";
    s.defaulttext = q->defaulttext ? q->defaulttext : "";
    s.initialfolder = q->initialfolder ? q->initialfolder : "";
    s.initialname = q->initialname ? q->initialname : "";
    s.buttons.clear();
    // Walks the query's fixed array of button titles, so every slot is recorded, including the
    // unused ones.
    for (const char *b : q->buttons) s.buttons.push_back(b ? b : "<none>");
    s.offered.assign(q->offered, q->offered + q->numoffered);
    s.filters.assign(q->filters, q->filters + q->numfilters);
    q->button = s.button;
    // The "%s" format and the buffer size keep the copy inside the fixed buffer and always
    // terminate it. A '%' in the scripted answer is copied as a plain character.
    std::snprintf(q->answer, sizeof q->answer, "%s", s.answer.c_str());
    std::snprintf(q->chosentype, sizeof q->chosentype, "%s", s.chosentype.c_str());
    return 1;
}

// Each test gets the hook installed and a folder of its own, named after the test, under TMPDIR.
// Both are taken down again afterwards.
class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = &script;
        sysdialog_settesthook(hook);
        dir = fs::path(std::getenv("TMPDIR")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The hook goes first, so that no dialog in a later test can reach g_script once it is
        // null.
        sysdialog_settesthook(nullptr);
        g_script = nullptr;
        fs::remove_all(dir);
    }
    // Turns a folder on disk into the program's short path id. The name buffer receives the file
    // part, which is not needed here. A failure is reported together with the path, and the id
    // comes back as 0.
    short folder_id(const fs::path &p) {
        short id = 0;
        char name[KIVO_PATH_MAX] = "";
        EXPECT_EQ(path_frompathname(p.c_str(), &id, name), 0) << p;
        return id;
    }
    Script script;
    fs::path dir;
};

// Each case presses one button position and checks the code the alert returns. With "Cancel" and
// "Don't Save" given, position 1 answers 1, position 2 (Cancel) answers 3, and position 3 (Don't
// Save) answers 2. Closing without a button answers 2 when a third button exists, and 3 when the
// third title is null or empty.
TEST_F(Dialogs, AlertAnswersTheCodeOfThePressedButton) {
    struct Case {
        const char *b2, *b3;
        long pressed; // position, 0: closed without a button
        long code;
    } cases[] = {
        {"Cancel", "Don't Save", 1, 1}, {"Cancel", "Don't Save", 2, 3}, {"Cancel", "Don't Save", 3, 2},
        {"Cancel", "Don't Save", 0, 2}, {"Cancel", nullptr, 1, 1},      {"Cancel", nullptr, 2, 3},
        {"Cancel", nullptr, 0, 3},      {"Cancel", "", 0, 3},
    };
    for (const Case &c : cases) {
        script.button = c.pressed;
        EXPECT_EQ(cocoa_utils_advise(nullptr, "Save changes?", nullptr, "Save", c.b2, c.b3, 1, 0, 1), c.code)
            << c.pressed << " " << (c.b3 ? c.b3 : "null");
    }
    // These checks see only the last case, whose third title is an empty string.
    EXPECT_EQ(script.seen.kind, SYSDIALOG_KIND_ALERT);
    EXPECT_EQ(script.text, "Save changes?");
    // A null informative text reaches the hook as an empty string.
    EXPECT_STREQ(script.seen.informative, "");
    // The empty third title of the last case reaches the hook as a null slot.
    EXPECT_EQ(script.buttons, (std::vector<std::string>{"Save", "Cancel", "<none>"}));
    EXPECT_EQ(script.seen.enabled[1], 0);
}

// With no hook installed and no window available, the alert answers without anyone pressing a
// button. In the first call the answer is 3, Cancel's code, so Save is not taken there. With all
// titles null the answer is 1.
TEST_F(Dialogs, AlertWithoutAnyoneToAnswerTakesTheFirstEnabledButton) {
    sysdialog_settesthook(nullptr);
    // Collects what the unanswered alert posts, keeping it out of the test's console.
    kivo::test::PostCapture posts;
    EXPECT_EQ(cocoa_utils_advise(nullptr, "Really?", nullptr, "Save", "Cancel", "Don't Save", 0, 1, 1), 3);
    EXPECT_EQ(cocoa_utils_advise(nullptr, "Really?", nullptr, nullptr, nullptr, nullptr, 1, 1, 1), 1);
}

// The toolkit shows the alert window through the platform's hook; without
// one (a process of the lower layers only) the alert goes to the console
// and its default button answers, as in a headless run, and a suppressed
// run never asks the window at all.
TEST_F(Dialogs, AlertWindowHookAnswersOrTheConsoleDoes) {
    // The test hook is removed so that the alert goes on to the platform's alert_show hook.
    sysdialog_settesthook(nullptr);
    const auto saved = g_platform_hooks.alert_show;
    // The lambdas below take no captures, which lets them convert to the hook's plain
    // function-pointer type. Counting their calls therefore needs a static.
    static int asked;
    asked = 0;
    struct Case {
        const char *name;
        // The type of the platform's alert_show member, so each case can install its own function
        // or null.
        decltype(saved) hook;
        long suppress, code;
        int asked;
        bool posted;
    } cases[] = {
        {"no hook", nullptr, 0, 3, 0, true},
        {"window answers Don't Save",
         [](void *, const char *, const char *, const char *const *, const long *, t_sysdialog_query *) -> long {
             ++asked;
             // 2 is the answer code of "Don't Save", and advise returns it as given.
             return 2;
         },
         0, 2, 1, false},
        {"no window can show",
         [](void *, const char *, const char *, const char *const *, const long *, t_sysdialog_query *) -> long {
             ++asked;
             // 0 stands for "no window could show". The alert then falls back to the console, and
             // the default button's code, 3, is answered.
             return 0;
         },
         0, 3, 1, true},
        {"suppressed",
         [](void *, const char *, const char *, const char *const *, const long *, t_sysdialog_query *) -> long {
             ++asked;
             return 2;
         },
         1, 3, 0, true},
    };
    // The suppression flag and the platform hook are global, so both are saved here and restored
    // after the loop for the tests that follow.
    const long suppress = g_kivo_testing_dialogsuppress;
    for (const Case &c : cases) {
        asked = 0;
        g_platform_hooks.alert_show = c.hook;
        g_kivo_testing_dialogsuppress = c.suppress;
        kivo::test::PostCapture posts;
        EXPECT_EQ(cocoa_utils_advise(nullptr, "Really?", nullptr, "Save", "Cancel", "Don't Save", 0, 1, 1), c.code)
            << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        bool posted = false;
        // The console form of the alert names the button that answered, here "Cancel".
        for (const auto &e : posts.take())
            if (e.text.find("Really? [answered \"Cancel\"]") != std::string::npos) posted = true;
        EXPECT_EQ(posted, c.posted) << c.name;
    }
    g_kivo_testing_dialogsuppress = suppress;
    g_platform_hooks.alert_show = saved;
}

// OK hands back a newly allocated text, which the caller frees with sysmem_freeptr. Cancel, or no
// hook at all, returns 0 and leaves the out pointer as it was.
TEST_F(Dialogs, TextDialogGivesANewBlockOnlyOnOK) {
    script.button = 1;
    script.answer = "entered text";
    char *text = nullptr;
    EXPECT_EQ(cocoa_utils_textdialog("Name:", "default", nullptr, &text), 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "entered text");
    sysmem_freeptr(text);
    EXPECT_EQ(script.seen.kind, SYSDIALOG_KIND_TEXT);
    EXPECT_EQ(script.text, "Name:");
    EXPECT_EQ(script.defaulttext, "default");

    script.button = 0;
    // The out pointer is aimed at a local character first, so any write to it on cancel would
    // show.
    char sentinel = 0;
    text = &sentinel;
    EXPECT_EQ(cocoa_utils_textdialog("Name:", nullptr, nullptr, &text), 0);
    EXPECT_EQ(text, &sentinel);

    // Nobody to answer: cancelled.
    sysdialog_settesthook(nullptr);
    EXPECT_EQ(cocoa_utils_textdialog("Name:", "x", nullptr, &text), 0);
    EXPECT_EQ(text, &sentinel);
}

// Each case is traced through the conversion. "JSONX" keeps its first four characters. "ab" is
// padded with spaces to "ab  ". An empty or null text gives four spaces.
TEST(DialogCodes, StringToOSType) {
    struct Case {
        const char *text;
        t_fourcc code;
    } cases[] = {{"TEXT", code("TEXT")}, {"JSONX", code("JSON")}, {"ab", code("ab  ")},
                 {"", code("    ")},    {nullptr, code("    ")}};
    for (const Case &c : cases) EXPECT_EQ(cocoa_utils_string_to_ostype(c.text), c.code) << (c.text ? c.text : "null");
}

// Lists the document type names a save panel offers for a list of codes. A lone 'TEXT', a count of
// 0, and the list {0, 'JSON'} all give no names, while 'JSON' alone gives two.
TEST(DialogCodes, SaveOffersDeclaredTypesByCode) {
    using kivo::app::sysdialog_offeredtypes;
    using V = std::vector<std::string>;
    const t_fourcc text[] = {code("TEXT")};
    const t_fourcc json[] = {code("JSON")};
    const t_fourcc mixed[] = {code("kvob"), code("ZZZZ"), code("JSON"), code("ZZZZ")};
    const t_fourcc zero[] = {0, code("JSON")};
    EXPECT_EQ(sysdialog_offeredtypes(text, 1), V{});
    EXPECT_EQ(sysdialog_offeredtypes(zero, 2), V{});
    EXPECT_EQ(sysdialog_offeredtypes(json, 0), V{});
    EXPECT_EQ(sysdialog_offeredtypes(json, 1), (V{"Kivo Patcher", "Kivo Help File"}));
    // Each type once, codes no type lists under their own name.
    EXPECT_EQ(sysdialog_offeredtypes(mixed, 4), (V{"Kivo Patcher", "ZZZZ", "Kivo Help File"}));
    // 'TEXT' among others is offered.
    const t_fourcc textjson[] = {code("TEXT"), code("JSON")};
    EXPECT_EQ(sysdialog_offeredtypes(textjson, 2), (V{"Text", "Kivo Patcher", "Kivo Help File"}));
}

// The type whose first extension matches the name's last extension swaps places with the first
// type; the order is not rotated. For example, "x.txt" on {Patcher, Help File, Text} swaps the
// first and third entries and gives {Text, Help File, Patcher}.
TEST(DialogCodes, InitialNameExtensionChoosesTheFirstOfferedType) {
    using V = std::vector<std::string>;
    struct Case {
        const char *name;
        V expected;
    } cases[] = {
        {"x.kivohelp", {"Kivo Help File", "Kivo Patcher", "Text"}},
        // "help" is the second extension of its type: no change.
        {"x.help", {"Kivo Patcher", "Kivo Help File", "Text"}},
        {"x.txt", {"Text", "Kivo Help File", "Kivo Patcher"}},
        {"x.kivopat", {"Kivo Patcher", "Kivo Help File", "Text"}},
        {"noextension", {"Kivo Patcher", "Kivo Help File", "Text"}},
        {"a.b.kivohelp", {"Kivo Help File", "Kivo Patcher", "Text"}},
    };
    for (const Case &c : cases) {
        // The list is rebuilt for every case because the call reorders it in place.
        V offered{"Kivo Patcher", "Kivo Help File", "Text"};
        kivo::app::sysdialog_preferextension(offered, c.name);
        EXPECT_EQ(offered, c.expected) << c.name;
    }
    // A one-type list has nothing to reorder, even when the name's extension belongs to another
    // type.
    V one{"Text"};
    kivo::app::sysdialog_preferextension(one, "x.kivopat");
    EXPECT_EQ(one, V{"Text"});
}

// A name typed into the save panel without an extension gets the offered
// type's; one that has its own keeps it.
TEST(DialogCodes, SavePanelNamesWithoutAnExtensionGetTheDefaultOne) {
    // A dot only counts as an extension when it is in the last path component and is not its first
    // character. An empty extension leaves the name unchanged.
    struct Case {
        const char *typed, *ext, *want;
    };
    const Case cases[] = {
        {"/tmp/song", "kivopat", "/tmp/song.kivopat"},
        {"/tmp/song.kivopat", "kivopat", "/tmp/song.kivopat"},
        {"/tmp/song.txt", "kivopat", "/tmp/song.txt"},
        {"/tmp/v1.2/song", "kivopat", "/tmp/v1.2/song.kivopat"}, // a dot in a folder is not the name's
        {"/tmp/.hidden", "kivopat", "/tmp/.hidden.kivopat"},      // nor is a leading dot
        {"/tmp/song", "", "/tmp/song"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kivo::app::sysdialog_withextension(c.typed, c.ext), c.want) << c.typed;
}

// Accepting the panel splits the answered path into the file name and its folder's id. The chosen
// type name "Kivo Help File" maps back to the code 'JSON'.
TEST_F(Dialogs, SaveRecordsTheChosenLocationAndType) {
    const t_fourcc json[] = {code("JSON")};
    script.button = 1;
    script.answer = (dir / "new.kivohelp").string();
    script.chosentype = "Kivo Help File";
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    // Save returns 0 on accept and -1 on cancel, while the open dialogs below return 1 on cancel.
    ASSERT_EQ(cocoa_utils_savedialog(nullptr, name, &path, &type, json, 1, folder_id(dir), "old.kivohelp"), 0);
    EXPECT_STREQ(name, "new.kivohelp");
    EXPECT_EQ(path, folder_id(dir));
    EXPECT_EQ(type, code("JSON"));
    EXPECT_FALSE(fs::exists(dir / "new.kivohelp")) << "the panel writes nothing";
    // The initial name ends in ".kivohelp", so "Kivo Help File" is swapped to the front of the two
    // types that 'JSON' offers.
    EXPECT_EQ(script.offered, (std::vector<std::string>{"Kivo Help File", "Kivo Patcher"}));
    EXPECT_EQ(script.initialname, "old.kivohelp");
    EXPECT_EQ(fs::path(script.initialfolder), dir);

    // The single type 'TEXT': no choice, the code comes back as given.
    const t_fourcc text[] = {code("TEXT")};
    script.chosentype = "";
    script.answer = (dir / "notes.txt").string();
    ASSERT_EQ(cocoa_utils_savedialog(nullptr, name, &path, &type, text, 1, 0, "notes.txt"), 0);
    EXPECT_TRUE(script.offered.empty());
    // An initial folder id of 0 reaches the hook as an empty folder.
    EXPECT_EQ(script.initialfolder, "");
    EXPECT_EQ(type, code("TEXT"));

    // A code no document type lists comes back under its own name.
    const t_fourcc other[] = {code("ZZZZ"), code("JSON")};
    // The picked name "ZZZZ" is not listed by any document type, yet it comes back as the code
    // 'ZZZZ'.
    script.chosentype = "ZZZZ";
    ASSERT_EQ(cocoa_utils_savedialog(nullptr, name, &path, &type, other, 2, 0, "x"), 0);
    EXPECT_EQ(type, code("ZZZZ"));
}

TEST_F(Dialogs, CancelledSaveLeavesTheOutputsAlone) {
    const t_fourcc json[] = {code("JSON")};
    script.button = 0;
    script.answer = (dir / "x.kivopat").string();
    // Values that no dialog would write, so that any change to them on cancel shows.
    char name[KIVO_PATH_MAX] = "keep";
    short path = 77;
    t_fourcc type = 5;
    EXPECT_EQ(cocoa_utils_savedialog(nullptr, name, &path, &type, json, 1, 0, "x.kivopat"), -1);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(path, 77);
    EXPECT_EQ(type, 5u);
    sysdialog_settesthook(nullptr);
    EXPECT_EQ(cocoa_utils_savedialog(nullptr, name, &path, &type, json, 1, 0, "x.kivopat"), -1);
    EXPECT_EQ(path, 77);
}

// Each code contributes "*." plus every suffix registered for it. Codes with none, such as 'QQQQ',
// add nothing, so {'akvd', 'QQQQ'} gives only "*.akvd".
TEST_F(Dialogs, OpenFiltersComeFromTheRegisteredSuffixes) {
    using V = std::vector<std::string>;
    const t_fourcc json[] = {code("JSON")};
    const t_fourcc none[] = {code("QQQQ")};
    const t_fourcc device[] = {code("akvd"), code("QQQQ")};
    const t_fourcc collective[] = {code("kv@c"), code("kv@s")};
    EXPECT_EQ(kivo::app::sysdialog_openfilters(collective, 2), (V{"*.kvf", "*.kivosnap"}));
    const V json_filters = kivo::app::sysdialog_openfilters(json, 1);
    EXPECT_NE(std::find(json_filters.begin(), json_filters.end(), "*.kivohelp"), json_filters.end());
    EXPECT_EQ(kivo::app::sysdialog_openfilters(none, 1), V{});
    EXPECT_EQ(kivo::app::sysdialog_openfilters(nullptr, 0), V{});

    script.button = 0;
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    EXPECT_EQ(cocoa_utils_openfiledialog("Pick", 0, name, &path, nullptr, none, 1, 0), 1);
    EXPECT_TRUE(script.filters.empty());
    // In these two calls, the last argument (0 or 1) shows up as the query's packagebox and
    // selects files or folders as the choosable items.
    EXPECT_EQ(script.seen.packagebox, 0);
    EXPECT_EQ(script.seen.flags, SYSDIALOG_CHOOSE_FILES);
    EXPECT_EQ(script.text, "Pick");
    EXPECT_EQ(cocoa_utils_openfiledialog(nullptr, 0, name, &path, nullptr, device, 2, 1), 1);
    EXPECT_EQ(script.filters, V{"*.akvd"});
    EXPECT_EQ(script.seen.packagebox, 1);
    EXPECT_EQ(script.seen.flags, SYSDIALOG_CHOOSE_FOLDERS);
}

TEST_F(Dialogs, OpenGivesTheFirstChosenItemAndItsType) {
    std::ofstream(dir / "a.kivopat") << "{}";
    std::ofstream(dir / "b.txt") << "b";
    script.button = 1;
    // Two paths separated by a newline, of which only the first is used. Its type is derived from
    // the suffix: ".kivopat" gives 'JSON'.
    script.answer = (dir / "a.kivopat").string() + "\n" + (dir / "b.txt").string();
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    ASSERT_EQ(cocoa_utils_openfiledialog("Open", 0, name, &path, &type, nullptr, 0, 0), 0);
    EXPECT_STREQ(name, "a.kivopat");
    EXPECT_EQ(path, folder_id(dir));
    EXPECT_EQ(type, code("JSON"));
    // Without a type pointer.
    ASSERT_EQ(cocoa_utils_openfiledialog("Open", 0, name, &path, nullptr, nullptr, 0, 0), 0);
}

TEST_F(Dialogs, OpenSeveralGivesFileRecordsInOrder) {
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "b.txt") << "b";
    std::ofstream(dir / "a.kivopat") << "{}";
    script.button = 1;
    // A file, a folder and a file, in that order. The records keep this order, not the order of
    // names on disk.
    script.answer = (dir / "b.txt").string() + "\n" + (dir / "sub").string() + "\n" + (dir / "a.kivopat").string();
    t_linklist *list = nullptr;
    ASSERT_EQ(cocoa_utils_openmultiplefiledialog("Open", 0, &list, nullptr, nullptr, 0,
                                                 SYSDIALOG_CHOOSE_FILES | SYSDIALOG_CHOOSE_FOLDERS |
                                                     SYSDIALOG_CHOOSE_MULTIPLE),
              0);
    ASSERT_NE(list, nullptr);
    // Pins the record's size at 520 bytes.
    EXPECT_EQ(sizeof(t_sysdialog_filerecord), 520u);
    ASSERT_EQ(linklist_getsize(list), 3);
    auto *r0 = static_cast<t_sysdialog_filerecord *>(linklist_getindex(list, 0));
    auto *r1 = static_cast<t_sysdialog_filerecord *>(linklist_getindex(list, 1));
    auto *r2 = static_cast<t_sysdialog_filerecord *>(linklist_getindex(list, 2));
    EXPECT_STREQ(r0->name, "b.txt");
    EXPECT_EQ(r0->type, code("TEXT"));
    EXPECT_EQ(r0->path, folder_id(dir));
    // A folder gives an empty name, the type 'fold', and its own folder id as the path.
    EXPECT_STREQ(r1->name, "");
    EXPECT_EQ(r1->type, code("fold"));
    EXPECT_EQ(r1->path, folder_id(dir / "sub"));
    EXPECT_STREQ(r2->name, "a.kivopat");
    object_free(list);

    script.button = 0;
    // A non-null dummy value, so the test can see that cancelling writes null into the list
    // pointer.
    list = reinterpret_cast<t_linklist *>(&script);
    // Cancelling returns 1 and sets the list pointer to null.
    EXPECT_EQ(cocoa_utils_openmultiplefiledialog("Open", 0, &list, nullptr, nullptr, 0, SYSDIALOG_CHOOSE_FILES), 1);
    EXPECT_EQ(list, nullptr);
}

// ---- panels

struct Receiver {
    // This must stay the first member, because object_alloc returns the whole Receiver and the
    // panel is handed &r->ob.
    t_object ob;
    int changes;
    int closings;
    double last[4];
    // When set, the handler answers each change by setting the panel's colour, with the red
    // component inverted.
    bool answer; // sets the panel's colour in answer to a change
};
// The class is created and registered on the first call to new_receiver and reused afterwards.
t_class *s_receiver_class = nullptr;

void receiver_colorchanged(Receiver *r, double *rgba) {
    ++r->changes;
    std::memcpy(r->last, rgba, sizeof r->last);
    if (r->answer) {
        t_jrgba c{1 - rgba[0], rgba[1], rgba[2], rgba[3]};
        cocoa_utils_colorpanel_setcolor(&c);
        // Stands for the notification the panel would send about the colour just set.
        sysdialog_test_colorchange(&c); // the panel would notify: it must not reach us
    }
}
void receiver_panelclosing(Receiver *r) { ++r->closings; }

Receiver *new_receiver() {
    if (!s_receiver_class) {
        t_class *c = class_new("sysdialog_test_receiver", nullptr, nullptr, sizeof(Receiver), nullptr, 0);
        class_addmethod(c, kivo::test::as_method(receiver_colorchanged), "colorchanged", AT_CANT, 0);
        class_addmethod(c, kivo::test::as_method(receiver_panelclosing), "panelclosing", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        s_receiver_class = c;
    }
    auto *r = static_cast<Receiver *>(object_alloc(s_receiver_class));
    // object_alloc is not relied on to zero these fields, so the counters and the flag are set
    // explicitly. last is only read after a change has filled it.
    r->changes = r->closings = 0;
    r->answer = false;
    return r;
}

TEST(ColorPanel, ForwardsChangesOnceAndItsClosing) {
    const t_jrgba red{1, 0, 0, 0.5};
    // Before init nothing is forwarded and nothing fails.
    cocoa_utils_colorpanel_show(&red, 1);
    cocoa_utils_colorpanel_setcolor(&red);
    sysdialog_test_colorchange(&red);
    sysdialog_test_colorclose();

    Receiver *r = new_receiver();
    cocoa_utils_colorpanel_init(&r->ob);
    cocoa_utils_colorpanel_setcolor(&red); // the program's own change: no echo
    EXPECT_EQ(r->changes, 0);
    sysdialog_test_colorchange(&red);
    EXPECT_EQ(r->changes, 1);
    EXPECT_EQ(r->last[0], 1.0);
    EXPECT_EQ(r->last[3], 0.5);
    r->answer = true;
    // Both the receiver's own setcolor and the simulated notification inside its handler happen
    // while it is handling a change, and neither of them reaches it again.
    sysdialog_test_colorchange(&red);
    EXPECT_EQ(r->changes, 2) << "a receiver answering with a colour is not told again";
    sysdialog_test_colorclose();
    EXPECT_EQ(r->closings, 1);
    // The receiver is detached before it is freed.
    cocoa_utils_colorpanel_init(nullptr);
    object_free(r);
}

// A font picked in the panel is written to the application object's fontpanelfontname,
// fontpanelfontsize and fontpanelfontcolor attributes.
TEST(FontPanel, ReportsPickedFontsAndRejectsProportionalOnesWhenFixedOnly) {
    t_object *app = kivo_getobject();
    ASSERT_NE(app, nullptr);
    // An unknown font falls back; the panel never ends up without a font.
    cocoa_utils_fontpanel_setselection("No Such Font 123", nullptr, 0, 0, 12);
    const t_jrgba blue{0, 0, 1, 1};
    sysdialog_test_fontchange("DejaVu Sans", 15, &blue);
    EXPECT_EQ(object_attr_getsym(app, gensym("fontpanelfontname")), gensym("DejaVu Sans"));
    EXPECT_FLOAT_EQ(object_attr_getfloat(app, gensym("fontpanelfontsize")), 15.f);
    double color[4] = {};
    object_attr_getdouble_array(app, gensym("fontpanelfontcolor"), 4, color);
    EXPECT_EQ(color[2], 1.0);

    // From here on only fixed-width fonts are taken, as the next two changes show.
    cocoa_utils_fontpanel_setselection("DejaVu Sans Mono", nullptr, 1, 0, 11);
    sysdialog_test_fontchange("DejaVu Sans Mono", 13, nullptr);
    // If the monospaced pick did not stick, the fonts are missing and the rest would prove
    // nothing.
    if (object_attr_getsym(app, gensym("fontpanelfontname")) != gensym("DejaVu Sans Mono"))
        GTEST_SKIP() << "the DejaVu fonts are not installed";
    // A proportional font is refused, so the name and size keep their previous values: Mono and
    // 13.
    sysdialog_test_fontchange("DejaVu Sans", 20, nullptr);
    EXPECT_EQ(object_attr_getsym(app, gensym("fontpanelfontname")), gensym("DejaVu Sans Mono"));
    EXPECT_FLOAT_EQ(object_attr_getfloat(app, gensym("fontpanelfontsize")), 13.f);
    EXPECT_EQ(cocoa_utils_fontpanel_isvisible(), 0);
}

TEST_F(Dialogs, FoldersFollowXdg) {
    short appsupport = 0;
    cocoa_utils_appsupportfolderpath(&appsupport);
    EXPECT_EQ(appsupport, folder_id(std::getenv("XDG_DATA_HOME")));

    const std::string saved = std::getenv("XDG_DATA_DIRS") ? std::getenv("XDG_DATA_DIRS") : "";
    // Both a relative entry and a folder that does not exist are passed over, so the test folder,
    // as the first usable entry, is the answer.
    setenv("XDG_DATA_DIRS", ("relative:/no/such/folder:" + dir.string()).c_str(), 1);
    short shared = 0;
    cocoa_utils_usersharedfolderpath(&shared);
    EXPECT_EQ(shared, folder_id(dir));
    setenv("XDG_DATA_DIRS", "/no/such/folder", 1);
    // When no entry is usable, the output is left alone, so 42 stays.
    shared = 42;
    cocoa_utils_usersharedfolderpath(&shared);
    EXPECT_EQ(shared, 42);
    if (saved.empty()) unsetenv("XDG_DATA_DIRS");
    else setenv("XDG_DATA_DIRS", saved.c_str(), 1);
}

} // namespace
