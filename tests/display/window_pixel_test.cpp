// A top-level window of the UI library reaches the X server: the colours
// it paints are read back from the screen, where a user would see them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <X11/Xlib.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "x11_pixels.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 100;
// Two colours whose channels all differ, so that a swapped channel order
// or a half painted in the wrong place shows.
constexpr uint32_t kLeft = 0xd02a10;
constexpr uint32_t kRight = 0x1c48b4;

class TwoHalves final : public juce::Component {
public:
    TwoHalves() {
        setOpaque(true);
        setSize(kWidth, kHeight);
    }
    void paint(juce::Graphics &g) override {
        g.setColour(juce::Colour(0xff000000u | kLeft));
        g.fillRect(0, 0, kWidth / 2, kHeight);
        g.setColour(juce::Colour(0xff000000u | kRight));
        g.fillRect(kWidth / 2, 0, kWidth - kWidth / 2, kHeight);
        ++paints;
    }
    int paints = 0;
};

// The UI library hints a window manager with atoms that exist only once one
// has run; a bare virtual server has none, and Xlib's own handler ends the
// process at the first refusal. The library installs a handler that
// ignores these when it runs as an application; this test is none.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

std::string hex(std::optional<uint32_t> colour) {
    if (!colour) return "nothing";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06x", static_cast<unsigned>(*colour));
    return buf;
}

TEST(DisplayWindow, PaintedColoursReachTheScreen) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test runs this under xvfb-run)";
    XSetErrorHandler(ignore_x_error);
    juce::ScopedJuceInitialiser_GUI ui;
    TwoHalves window;
    window.setTopLeftPosition(40, 60);
    window.addToDesktop(0); // top level, no title bar
    window.setVisible(true);
    juce::ComponentPeer *peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto xwindow = static_cast<unsigned long>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle()));
    ASSERT_NE(xwindow, 0u);

    // Painting and mapping are asynchronous: pump the message loop until
    // both halves show, for at most ten seconds.
    std::optional<uint32_t> left, right;
    const uint32_t deadline = juce::Time::getMillisecondCounter() + 10000;
    do {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        left = kivo::test::x11_window_pixel(xwindow, kWidth / 4, kHeight / 2);
        right = kivo::test::x11_window_pixel(xwindow, 3 * kWidth / 4, kHeight / 2);
    } while ((left != kLeft || right != kRight) && juce::Time::getMillisecondCounter() < deadline);

    EXPECT_GT(window.paints, 0);
    EXPECT_EQ(left, kLeft) << "left half shows " << hex(left) << ", painted " << hex(kLeft);
    EXPECT_EQ(right, kRight) << "right half shows " << hex(right) << ", painted " << hex(kRight);
    window.removeFromDesktop();
}

} // namespace
