// Dialogs and the clipboard on a virtual X server: a real alert and text
// entry are shown and answered through the dialogs' test hook once they are
// on screen; text and a PNG put by xclip are read back.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo/sysdialog.h"
#include "kivo/systemclip.h"

namespace {

bool have_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

// Without a window manager the UI library asks for window-manager
// properties that do not exist; X reports that as an error, which must
// not end the test.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// ---- dialogs

struct Seen {
    int before = 0, shown = 0;
    long press = 0;
    std::string answer;
};
Seen *g_seen = nullptr;

long show_then_answer(t_sysdialog_query *q) {
    if (!q->shown) {
        ++g_seen->before;
        return 0; // let the real dialog show
    }
    ++g_seen->shown;
    q->button = g_seen->press;
    std::snprintf(q->answer, sizeof q->answer, "%s", g_seen->answer.c_str());
    return 1;
}

class RealDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no display";
        XSetErrorHandler(ignore_x_error);
        g_seen = &seen;
        sysdialog_settesthook(show_then_answer);
    }
    void TearDown() override {
        sysdialog_settesthook(nullptr);
        g_seen = nullptr;
    }
    Seen seen;
};

TEST_F(RealDialogs, AlertShowsAndAnswersItsButtonsCodes) {
    const struct {
        long press, code;
    } cases[] = {{1, 1}, {2, 3}, {3, 2}};
    for (const auto &c : cases) {
        seen = {};
        seen.press = c.press;
        EXPECT_EQ(cocoa_utils_advise(nullptr, "Save changes to \"Untitled1\"?", "Your changes will be lost.", "Save",
                                     "Cancel", "Don't Save", 1, 1, 1),
                  c.code);
        EXPECT_EQ(seen.before, 1);
        EXPECT_EQ(seen.shown, 1) << "the alert was on screen";
    }
}

TEST_F(RealDialogs, TextEntryShowsAndGivesTheEnteredText) {
    seen.press = 1;
    seen.answer = "typed";
    char *text = nullptr;
    EXPECT_EQ(cocoa_utils_textdialog("Name:", "default", nullptr, &text), 1);
    EXPECT_EQ(seen.shown, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "typed");
    sysmem_freeptr(text);
    seen = {};
    seen.press = 0;
    text = nullptr;
    EXPECT_EQ(cocoa_utils_textdialog("Name:", "default", nullptr, &text), 0);
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(text, nullptr);
}

TEST_F(RealDialogs, FilePanelShowsAndCancels) {
    t_linklist *list = nullptr;
    EXPECT_EQ(cocoa_utils_openmultiplefiledialog("Open", 0, &list, nullptr, nullptr, 0, SYSDIALOG_CHOOSE_FILES), 1);
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(list, nullptr);
}

// What a user types into a save panel is the name it saves, even when the
// panel's file list takes the keys for a moment while the user types (as
// it may while it fills): nothing typed is lost or replaced.
TEST(SavePanel, KeepsEveryCharacterTypedWhileTheFieldLostTheKeys) {
    if (!have_display()) GTEST_SKIP() << "no display";
    XSetErrorHandler(ignore_x_error);
    char tmpl[] = "/tmp/kivo-panel-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    static std::string s_typed;
    static bool s_done;
    static int s_after;
    s_typed = dir + "/typed.txt";
    s_done = false;
    s_after = 0;
    sysdialog_settesthook([](t_sysdialog_query *q) -> long {
        if (!q->shown) return 0;
        // A panel that Return did not end is cancelled after 2 s.
        if (s_done) return ++s_after > 100 ? 1 : 0;
        s_done = true;
        juce::Component *panel = juce::Component::getCurrentlyModalComponent();
        juce::ComponentPeer *peer = panel ? panel->getPeer() : nullptr;
        if (!peer) return 1;
        auto type = [peer](const std::string &text) {
            for (char c : text) peer->handleKeyPress(juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c)));
        };
        const size_t half = s_typed.size() / 2;
        juce::Component::unfocusAllComponents();
        type(s_typed.substr(0, half));
        juce::Component::unfocusAllComponents();
        type(s_typed.substr(half));
        peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
        return 0; // Return ends the panel
    });
    const t_fourcc text[] = {KIVO_FOURCC('T', 'E', 'X', 'T')};
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc kind = 0;
    const long rc = cocoa_utils_savedialog(nullptr, name, &path, &kind, text, 1, 0, "Untitled.txt");
    sysdialog_settesthook(nullptr);
    ASSERT_TRUE(s_done) << "the panel never showed";
    ASSERT_EQ(rc, 0) << "the panel was cancelled";
    EXPECT_STREQ(name, "typed.txt");
    char native[KIVO_PATH_MAX] = "";
    ASSERT_EQ(path_toabsolutesystempath(path, "", native), 0);
    EXPECT_EQ(std::string(native).rfind(dir, 0), 0u) << native;
    rmdir(dir.c_str());
}

// ---- clipboard

const unsigned char kRedPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00, 0x10, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x41, 0x0c, 0x70, 0x16, 0x00, 0x41, 0xd2, 0x05, 0xfb,
    0x87, 0xf0, 0xb9, 0x48, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
// A valid header claiming 100000 × 100000 pixels.
const unsigned char kHugePng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x01, 0x86, 0xa0, 0x00, 0x01, 0x86, 0xa0, 0x08, 0x02, 0x00, 0x00, 0x00, 0x27, 0x30, 0x9c, 0x9f, 0x00,
    0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x80, 0x01, 0x00, 0x00, 0x0a, 0x00,
    0x01, 0x7f, 0x80, 0x74, 0x5e, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

bool have_xclip() { return std::system("command -v xclip >/dev/null 2>&1") == 0; }

// Puts the file on the clipboard with xclip, which stays in the
// background serving it until another owner takes over; true once it owns
// the clipboard. Its output goes nowhere: left on the test's streams, it
// would keep the test runner waiting for as long as xclip lives.
bool xclip_put(const std::string &file, const char *type) {
    const long before = systemclip_changenumber();
    const std::string cmd =
        "xclip -selection clipboard -t " + std::string(type) + " -i '" + file + "' </dev/null >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    return kivo::app::mainpump_run_until([&] { return systemclip_changenumber() != before; }, 3000);
}

std::string write_file(const char *name, const void *data, size_t size) {
    const std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + name;
    std::ofstream(path, std::ios::binary).write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    return path;
}

class XClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no display";
        if (!have_xclip()) GTEST_SKIP() << "xclip is not installed";
        handle = sysmem_newhandle(0);
    }
    void TearDown() override {
        if (handle) sysmem_freehandle(handle);
        // Taking the clipboard back ends xclip's background server.
        if (have_display()) systemclip_puttext("", 0);
    }
    t_handle handle = nullptr;
};

TEST_F(XClipboard, TextFromAnotherApplicationChangesTheNumberAndReadsBack) {
    const std::string file = write_file("clip.txt", "from xclip \xE2\x82\xAC", 14);
    ASSERT_TRUE(xclip_put(file, "UTF8_STRING")) << "the change number never moved";
    long length = 0;
    ASSERT_EQ(systemclip_gettext(&length, handle), 0);
    EXPECT_EQ(std::string(*handle, static_cast<size_t>(length)), "from xclip \xE2\x82\xAC");
    EXPECT_EQ(systemclip_getimage(nullptr), -1) << "text is not an image";

    // Our own put changes it too, and reads back.
    const long mine = systemclip_changenumber();
    systemclip_puttext("ours", 4);
    EXPECT_NE(systemclip_changenumber(), mine) << "at once, not only after the loop turns";
    ASSERT_EQ(systemclip_gettext(&length, handle), 0);
    EXPECT_STREQ(*handle, "ours");
}

TEST_F(XClipboard, PngFromAnotherApplicationDecodesWithinBounds) {
    ASSERT_TRUE(xclip_put(write_file("red.png", kRedPng, sizeof kRedPng), "image/png"))
        << "the change number never moved";
    EXPECT_EQ(systemclip_getimage(nullptr), 0) << "an image is offered";
    ASSERT_EQ(systemclip_getimage(handle), 0);
    ASSERT_EQ(sysmem_handlesize(handle), static_cast<t_ptr_size>(sizeof(t_jsurface *)));
    t_jsurface *surface = nullptr;
    std::memcpy(&surface, *handle, sizeof surface);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(jgraphics_image_surface_get_width(surface), 3);
    EXPECT_EQ(jgraphics_image_surface_get_height(surface), 2);
    t_jrgba px{};
    jgraphics_image_surface_get_pixel(surface, 1, 1, &px);
    EXPECT_NEAR(px.red, 1.0, 0.01);
    EXPECT_NEAR(px.green, 0.0, 0.01);
    jgraphics_surface_destroy(surface);

    // Data that is no image, and an image past the size bound: unreadable,
    // the handle untouched.
    struct Bad {
        const char *name;
        const void *data;
        size_t size;
    } bad[] = {{"garbage.png", "not a png at all", 16}, {"huge.png", kHugePng, sizeof kHugePng}};
    for (const Bad &b : bad) {
        t_handle h = sysmem_newhandle(0);
        ASSERT_TRUE(xclip_put(write_file(b.name, b.data, b.size), "image/png"));
        EXPECT_EQ(systemclip_getimage(nullptr), 0) << b.name << " is offered as an image";
        EXPECT_EQ(systemclip_getimage(h), -1) << b.name;
        EXPECT_EQ(sysmem_handlesize(h), 0) << b.name;
        sysmem_freehandle(h);
    }
}

} // namespace
