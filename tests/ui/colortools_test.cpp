// The colour tools of the toolkit: the swatch files (reading what users and
// older versions left, writing only what changed), the typed numbers of the
// three formats, the selector as it shows in a window (its layout, its
// plane's pixels, its buttons and swatches under real clicks), and the
// colour panel's begin/change/end machine as an owner hears it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "juce_ui.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "files/files_hooks.h"
#include "kivo/alerts.h"
#include "prefs/preferences.h"
#include "ui/colorpanel.h"
#include "ui/colourselector.h"
#include "ui/swatches.h"
#include "ui/ui_hooks.h"
#include "x11_pixels.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::ui::have_display;
using kivo::test::ui::pump;

// The folder id comes from preferences_path; when that call fails the helper returns 0, which the
// fixture's SetUp rejects.
short prefs_folder() {
    short folder = 0;
    return preferences_path("", 1, &folder) == 0 ? folder : 0;
}

// Swatch calls take a file name plus folder id, while fstream and std::filesystem need a native
// absolute path, so this resolves the name inside the preferences folder.
std::string prefs_file(const char *name) {
    char native[4096] = "";
    path_toabsolutesystempath(prefs_folder(), name, native);
    return native;
}

void write_text(const std::string &file, const std::string &text) {
    // Binary mode writes the text byte for byte with no newline translation, so the file holds
    // exactly the JSON a case supplies.
    std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds n comma-separated JSON entries, each a grey v,v,v with alpha 1 where v = base + 0.001 *
// (i % 100); entries(3, 0.1) gives greys 0.1, 0.101 and 0.102. The modulo keeps values in
// base..base+0.099 even for ten thousand entries.
std::string entries(int n, double base) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        const double v = base + 0.001 * (i % 100);
        out += (i ? "," : "") + std::string("{\"color\":[") + std::to_string(v) + "," + std::to_string(v) + "," +
               std::to_string(v) + ",1]}";
    }
    return out;
}

// The 1e-6 tolerance matches the six decimals std::to_string writes in entries().
bool near(const t_jrgba &c, double r, double g, double b, double a) {
    auto eq = [](double x, double y) { return std::abs(x - y) < 1e-6; };
    return eq(c.red, r) && eq(c.green, g) && eq(c.blue, b) && eq(c.alpha, a);
}

class SwatchFiles : public ::testing::Test {
protected:
    // The store is reset and the swatch files removed so every test starts from the built-in
    // defaults and no file left by an earlier run is read at first use.
    void SetUp() override {
        swatches_reset();
        folder = prefs_folder();
        ASSERT_NE(folder, 0);
        for (const char *n : {"swatches.kivoswatches", "swatches.kivopref", "in.kivoswatches", "out.kivoswatches"})
            fs::remove(prefs_file(n));
    }
    // Resetting again keeps this test's colours and dirty state from leaking into the next test.
    void TearDown() override { swatches_reset(); }
    short folder = 0;
};

// What a read leaves in the store, for files users and other versions
// write: short, long, damaged entries and files that are not swatch files.
TEST_F(SwatchFiles, ReadKeepsWhatAFileDoesNotSet) {
    // A colour placed in swatch index 3 shows whether a read overwrote that slot.
    const t_jrgba marked{0.25, 0.5, 0.75, 1};
    struct Case {
        const char *what;
        std::string text;
        long result;
        int firstSet;  // swatches 0..firstSet-1 read 0.1+0.001i
        bool fourKept; // swatch 4 (index 3) keeps the marked colour
    } cases[] = {
        {"three entries", "{\"swatches\":[" + entries(3, 0.1) + "]}", 0, 3, true},
        {"sixty entries", "{\"swatches\":[" + entries(60, 0.1) + "]}", 0, 56, false},
        {"ten thousand entries", "{\"swatches\":[" + entries(10000, 0.1) + "]}", 0, 56, false},
        {"a short colour", "{\"swatches\":[" + entries(3, 0.1) + ",{\"color\":[0.5,0.5]}]}", 0, 3, true},
        {"text for numbers", "{\"swatches\":[" + entries(3, 0.1) + ",{\"color\":[\"a\",\"b\",\"c\",\"d\"]}]}", 0, 3, true},
        {"no colour key", "{\"swatches\":[" + entries(3, 0.1) + ",{\"colour\":[0,0,0,1]}]}", 0, 3, true},
        {"a number for an entry", "{\"swatches\":[" + entries(3, 0.1) + ",7]}", 0, 3, true},
        {"no entries", "{\"swatches\":[]}", -1, 0, true},
        {"no swatches key", "{\"colors\":[" + entries(3, 0.1) + "]}", -1, 0, true},
        {"not JSON", "swatches: red green", -1, 0, true},
        {"empty file", "", -1, 0, true},
    };
    // Traced from the table: three entries set slots 0..2 and leave slot 3; sixty or ten thousand
    // set only the 56 slots the store has; a damaged fourth entry is skipped with result 0 and
    // slot 3 kept; no entries, no swatches key, non-JSON or an empty file give -1 and change
    // nothing.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        swatches_reset();
        swatches_set(3, &marked);
        // Slot 1 is captured before the read so cases that set nothing can check it came through
        // unchanged.
        const t_jrgba second = swatches_get(1);
        write_text(prefs_file("in.kivoswatches"), c.text);
        EXPECT_EQ(swatches_read("in.kivoswatches", folder), c.result);
        for (int i = 0; i < c.firstSet; ++i) {
            const double v = 0.1 + 0.001 * i;
            EXPECT_TRUE(near(swatches_get(i), v, v, v, 1)) << "swatch " << i + 1;
        }
        if (c.firstSet == 0) {
            EXPECT_TRUE(near(swatches_get(1), second.red, second.green, second.blue, 1));
        }
        // Comparing against the bool also requires the marked colour to be gone in the cases that
        // overwrite slot 3.
        EXPECT_EQ(near(swatches_get(3), 0.25, 0.5, 0.75, 1), c.fourKept);
    }
    // Past four numbers the rest is ignored; out-of-range numbers are
    // clamped to what a colour can be.
    write_text(prefs_file("in.kivoswatches"), "{\"swatches\":[{\"color\":[0.2,0.3,0.4,0.5,9]},{\"color\":[-1,2,0.5,0.5]}]}");
    EXPECT_EQ(swatches_read("in.kivoswatches", folder), 0);
    EXPECT_TRUE(near(swatches_get(0), 0.2, 0.3, 0.4, 0.5));
    const t_jrgba clamped = swatches_get(1);
    EXPECT_TRUE(clamped.red == 0 && clamped.green == 1 && clamped.alpha == 0.5);
}

TEST_F(SwatchFiles, WriterEmitsFiftySixColoursThroughATemporaryFile) {
    const t_jrgba c{0.1, 0.2, 0.3, 0.4};
    // Index 55 is the last of the 56 slots, so the write must reach the end of the store.
    swatches_set(55, &c);
    ASSERT_EQ(swatches_write("out.kivoswatches", folder), 0);
    const std::string text = read_text(prefs_file("out.kivoswatches"));
    t_dictionary *d = nullptr;
    // The file is read back as a dictionary to check its structure, not just its colours.
    ASSERT_EQ(dictionary_read("out.kivoswatches", folder, &d), KIVO_ERR_NONE);
    long ac = 0;
    t_atom *av = nullptr;
    ASSERT_EQ(dictionary_getatoms(d, gensym("swatches"), &ac, &av), KIVO_ERR_NONE);
    // All 56 swatches are written, not only the one that was set.
    ASSERT_EQ(ac, 56);
    for (long i = 0; i < ac; ++i) {
        // Each element of the swatches array is a dictionary atom holding one entry.
        auto *entry = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
        long cc = 0;
        t_atom *cv = nullptr;
        ASSERT_EQ(dictionary_getatoms(entry, gensym("color"), &cc, &cv), KIVO_ERR_NONE);
        EXPECT_EQ(cc, 4);
        // Each entry must hold the "color" key and nothing else.
        EXPECT_EQ(dictionary_getentrycount(entry), 1) << "only \"color\"";
    }
    object_free(d);
    // Read back into a fresh store: the same colours.
    swatches_reset();
    ASSERT_EQ(swatches_read("out.kivoswatches", folder), 0);
    EXPECT_TRUE(near(swatches_get(55), 0.1, 0.2, 0.3, 0.4));
    EXPECT_TRUE(near(swatches_get(8), 0.811765, 0.372549, 0.372549, 1)) << "a default written and read";
    // Nothing but the file is left in the folder.
    for (const auto &e : fs::directory_iterator(fs::path(prefs_file("out.kivoswatches")).parent_path()))
        EXPECT_EQ(e.path().filename().string().find("out.kivoswatches."), std::string::npos) << e.path();
}

// The preferences folder's file, else the legacy one, and the quit step
// that writes only when something changed or a file was loaded.
TEST_F(SwatchFiles, StartReadsTheLegacyFileAndQuitWritesOnlyChanges) {
    write_text(prefs_file("swatches.kivopref"), "{\"swatches\":[{\"color\":[0.9,0.8,0.7,1]}]}");
    // SetUp reset the store and removed the new file, so this first get loads the legacy file
    // written just above.
    EXPECT_TRUE(near(swatches_get(0), 0.9, 0.8, 0.7, 1)) << "the legacy file read on first use";
    // Nothing was set since the load, so shutdown must leave no new file.
    swatches_shutdown();
    EXPECT_FALSE(fs::exists(prefs_file("swatches.kivoswatches"))) << "nothing changed, nothing written";

    const t_jrgba c{0, 0, 1, 1};
    swatches_set(2, &c);
    // The set made the store dirty, so this shutdown writes the new file and clears the dirty
    // flag.
    swatches_shutdown();
    ASSERT_TRUE(fs::exists(prefs_file("swatches.kivoswatches")));
    EXPECT_FALSE(swatches_isdirty());

    // With both files the new one wins.
    swatches_reset();
    // The new file wins over the legacy one; slot 0 still holds the legacy colour because the
    // shutdown wrote all 56 slots, including the one loaded from the legacy file.
    EXPECT_TRUE(near(swatches_get(2), 0, 0, 1, 1));
    EXPECT_TRUE(near(swatches_get(0), 0.9, 0.8, 0.7, 1));

    // A damaged new file falls back to the legacy one, and is not
    // overwritten at quit when nothing changed.
    write_text(prefs_file("swatches.kivoswatches"), "{not json");
    swatches_reset();
    EXPECT_TRUE(near(swatches_get(0), 0.9, 0.8, 0.7, 1));
    // Slot 2 is back to its default grey, so the blue from the damaged new file was not loaded.
    EXPECT_TRUE(near(swatches_get(2), 0.858824, 0.858824, 0.858824, 1));
    swatches_shutdown();
    // Shutdown leaves the damaged file exactly as written, since nothing changed.
    EXPECT_EQ(read_text(prefs_file("swatches.kivoswatches")), "{not json");

    // A file loaded before the store's first use stays loaded.
    swatches_reset();
    write_text(prefs_file("in.kivoswatches"), "{\"swatches\":[{\"color\":[0.3,0.3,0.3,1]}]}");
    // The explicit read comes before any get, and the get that follows keeps its colour instead of
    // replacing it with the first-use load.
    ASSERT_EQ(swatches_read("in.kivoswatches", folder), 0);
    EXPECT_TRUE(near(swatches_get(0), 0.3, 0.3, 0.3, 1));
}

// The modes match the three format buttons: 1 is 0..255, 2 is 0..1 and 3 is hex (see
// getDisplayMode after clicking "0-1").
TEST(ColourSelectorText, TypedTextsAndShownTexts) {
    struct Typed {
        const char *text;
        int mode;
        double value;
    } typed[] = {
        {"ff", 3, 255}, {"1ff", 3, 255}, {"FF", 3, 255}, {"a", 3, 10}, {"zz", 3, 0}, {"-3", 3, 0},
        {"0x1f", 3, 31}, {"ffffffffffffffffffffff", 3, 255}, {"1e309", 3, 255},
        {"-3", 1, 0}, {"", 1, 0}, {"zz", 1, 0}, {"300", 1, 255}, {"12.9", 1, 12}, {"1e309", 1, 1},
        {"99999999999999999999999", 1, 255}, {"-99999999999999999999999", 1, 0},
        {"1.7", 2, 255}, {"0.5", 2, 128}, {"-3", 2, 0}, {"1e309", 2, 255}, {"nan", 2, 0}, {"", 2, 0},
    };
    // Traced from the table: hex clamps ("1ff" gives 255) and accepts a "0x" prefix; decimal
    // truncates ("12.9" gives 12) and reads "1e309" as 1, so only its leading digits count; 0..1
    // scales by 255 and rounds (0.5 gives 128), clamping 1.7 to 255 and giving 0 for "nan".
    for (const Typed &t : typed)
        EXPECT_EQ(JColourSelector::valueFromText(t.text, t.mode), t.value) << '"' << t.text << "\" in mode " << t.mode;
    struct Shown {
        double value;
        int mode;
        const char *text;
    } shown[] = {{255, 1, "255"}, {0, 1, "0"}, {255, 2, "1.00"}, {128, 2, "0.50"}, {171, 3, "AB"}, {10, 3, "A"}, {0, 3, "0"}};
    // Shown texts: 0..1 uses two decimals ("0.50" for 128); hex is upper case with no zero padding
    // ("A" for 10, "0" for 0).
    for (const Shown &s : shown) EXPECT_EQ(JColourSelector::textFromValue(s.value, s.mode), s.text);
}

// ---- the selector in a window

class ColourSelectorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // Window tests need an X server; without one they are skipped, not failed.
        if (!have_display()) GTEST_SKIP() << "no X display";
        // Swatch files are removed and the store reset so the swatches start at their defaults,
        // which the clicks below depend on. The first constructor argument is a flag set
        // (ColourModel clears showAlphaChannel from it).
        for (const char *n : {"swatches.kivoswatches", "swatches.kivopref"}) fs::remove(prefs_file(n));
        swatches_reset();
        selector = std::make_unique<ColourSelectorWithSwatches>(31, 4, 7);
    }
    void TearDown() override {
        // The window is taken off the desktop before the component is destroyed.
        if (selector && selector->isOnDesktop()) selector->removeFromDesktop();
        selector.reset();
        swatches_reset();
    }
    void show() {
        // A fixed position and a temporary window, then a pump so the window maps and paints
        // before pixels are read or clicks sent.
        selector->setTopLeftPosition(60, 60);
        selector->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        selector->setVisible(true);
        pump(100);
    }
    // A press and release at (x, y) of the selector, through its window.
    void click(int x, int y) {
        // Clicks go through the window's peer, so they follow JUCE's normal mouse dispatch and
        // hit-testing, not a direct call into a child.
        juce::ComponentPeer *peer = selector->getPeer();
        ASSERT_NE(peer, nullptr);
        const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
        auto send = [&](juce::ModifierKeys m) {
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, m,
                                   juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                   juce::Time::currentTimeMillis());
        };
        // A move with no buttons, then a press, then a release at the same point; the pump lets
        // asynchronous handlers run.
        send(juce::ModifierKeys());
        send(juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
        send(juce::ModifierKeys());
        pump(20);
    }
    juce::Point<int> centre(juce::Component *c) {
        // Converts a child's centre to selector coordinates, the frame click() works in.
        return selector->getLocalPoint(c, c->getLocalBounds().getCentre());
    }
    std::unique_ptr<ColourSelectorWithSwatches> selector;
};

TEST_F(ColourSelectorWindow, LayoutOfTheBoxSelector) {
    EXPECT_EQ(selector->getBounds(), juce::Rectangle<int>(0, 0, 300, 420));
    EXPECT_EQ(selector->getColourSpace()->getBounds(), juce::Rectangle<int>(4, 38, 247, 100));
    EXPECT_EQ(selector->getHueStrip()->getBounds(), juce::Rectangle<int>(255, 38, 41, 100));
    EXPECT_EQ(selector->getPreview()->getBounds(), juce::Rectangle<int>(8, 8, 284, 22));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(selector->getSlider(i)->getBounds(), juce::Rectangle<int>(60, 138 + 23 * i, 216, 21)) << "slider " << i;
    const int xs[6] = {8, 58, 98, 142, 192, 242}, ws[6] = {47, 37, 37, 47, 47, 47};
    for (int id = 1; id <= 6; ++id)
        EXPECT_EQ(selector->getButton(id)->getBounds(), juce::Rectangle<int>(xs[id - 1], 234, ws[id - 1], 20)) << "button " << id;
    for (int i : {0, 1, 7, 8, 55})
        EXPECT_EQ(selector->getSwatch(i)->getBounds(), juce::Rectangle<int>(10 + 35 * (i % 8), 264 + 22 * (i / 8), 31, 18))
            << "swatch " << i + 1;
    // The store has 56 slots, so index 56 has no swatch component.
    EXPECT_EQ(selector->getSwatch(56), nullptr);
    // The plain selector has no swatches and no room for them.
    JColourSelector plain(31, 4, 7);
    plain.setSize(300, 420);
    EXPECT_EQ(plain.getSwatch(0), nullptr);
    // Without swatches, the 162 pixels they would take go to the colour plane.
    EXPECT_EQ(plain.getColourSpace()->getHeight(), 100 + 162);
}

// What the X server shows of the plane and strip for a red hue: white at
// the top left, the hue at the top right, black along the bottom; the
// strip runs through the hues.
TEST_F(ColourSelectorWindow, PlaneAndStripPixels) {
    // Hue 0 (red), with the marker in the middle, away from the probes.
    selector->setCurrentColour(juce::Colour(0.0f, 0.5f, 0.5f, 1.0f), true);
    show();
    // The peer's native handle is the X window id the pixel reader needs.
    const unsigned long window = reinterpret_cast<unsigned long>(selector->getPeer()->getNativeHandle());
    // A pixel that cannot be read falls back to a value none of the checks accept, so the failure
    // shows up as a wrong colour.
    auto px = [&](int x, int y) { return kivo::test::x11_window_pixel(window, x, y).value_or(0x123456); };
    // A loaded machine may take longer than show()'s pause to paint.
    for (int i = 0; i < 50 && px(4 + 7, 38 + 7) != 0xffffffu; ++i) pump(100);
    // The plane is at (4, 38); its picture starts 7 in.
    EXPECT_EQ(px(4 + 7, 38 + 7), 0xffffffu) << "saturation 0, brightness 1";
    // Near the plane's right edge at the top, full saturation and brightness must give red: high
    // red, almost no green.
    const uint32_t topright = px(4 + 247 - 9, 38 + 7);
    EXPECT_GE(topright >> 16, 0xf0u);
    EXPECT_LE((topright >> 8) & 0xff, 0x10u);
    const uint32_t bottom = px(4 + 100, 38 + 100 - 8);
    EXPECT_TRUE((bottom >> 16) <= 8 && ((bottom >> 8) & 0xff) <= 8 && (bottom & 0xff) <= 8) << std::hex << bottom
                                                                                            << ": near brightness 0";
    // At x = 6 the probe lies inside the 7-pixel margin, outside the picture, where the selector's
    // grey background shows.
    EXPECT_EQ(px(4 + 2, 38 + 50), juce::Colour::greyLevel(0.9f).getARGB() & 0xffffffu)
        << "the selector's grey around the picture";
    // Strip rows: red at the top, then through green and blue.
    const uint32_t third = px(255 + 20, 38 + 7 + 86 / 3);
    EXPECT_GT((third >> 8) & 0xff, 0xc0u) << "green a third down";
    EXPECT_LT(third >> 16, 0x40u);

    // Dragging across the plane keeps the hue: its picture is drawn once.
    const long before = kivo::ui::colourspace_renders();
    for (int i = 0; i < 10; ++i) {
        // setSV changes only saturation and brightness; the count staying unchanged shows the
        // picture is kept while the hue holds.
        selector->setSV(0.1f * static_cast<float>(i), 0.5f);
        pump(5);
    }
    EXPECT_EQ(kivo::ui::colourspace_renders() - before, 0);
    selector->setHue(0.5f);
    pump(30);
    EXPECT_EQ(kivo::ui::colourspace_renders() - before, 1) << "a new hue draws the picture once";
}

TEST_F(ColourSelectorWindow, ClicksOnThePlaneStripButtonsAndSwatches) {
    struct Listener : juce::ChangeListener {
        int changes = 0;
        void changeListenerCallback(juce::ChangeBroadcaster *) override { ++changes; }
    } listener;
    selector->addChangeListener(&listener);
    show();

    // The plane: saturation along x, brightness up y, inside the gap.
    selector->setHue(0.0f);
    // The picture is 233 by 86 pixels from (11, 45); the click at x = 11 + 116 gives saturation
    // 116/233 ≈ 0.5, and y = 45 + 21 gives brightness 1 − 21/86 ≈ 0.756, within 0.02 of 0.75.
    click(4 + 7 + 233 / 2, 38 + 7 + 86 / 4);
    EXPECT_NEAR(selector->getSaturation(), 0.5f, 0.01f);
    EXPECT_NEAR(selector->getBrightness(), 0.75f, 0.02f);
    // The strip: the hue down y.
    click(255 + 20, 38 + 7 + 43);
    EXPECT_NEAR(selector->getHue(), 0.5f, 0.01f);
    pump(20);
    EXPECT_GT(listener.changes, 0) << "a user's change is announced";

    // Formats: exactly one on; "0-1" clicked while on stays on.
    juce::TextButton *b255 = selector->getButton(1), *b01 = selector->getButton(2), *bhex = selector->getButton(3);
    EXPECT_TRUE(b01->getToggleState()) << "a new run starts in 0-1";
    // The format buttons behave as radio buttons, so clicking the one that is already on keeps it
    // on.
    click(centre(b01).x, centre(b01).y);
    EXPECT_TRUE(b01->getToggleState());
    EXPECT_EQ(selector->getDisplayMode(), 2);
    click(centre(bhex).x, centre(bhex).y);
    EXPECT_TRUE(bhex->getToggleState());
    EXPECT_FALSE(b01->getToggleState());
    EXPECT_FALSE(b255->getToggleState());
    // ARGB 0xffab0010 has red 0xAB and blue 0x10, shown in hex mode as "AB" and "10".
    selector->setCurrentColour(juce::Colour(0xffab0010), true);
    EXPECT_EQ(selector->getSlider(0)->getTextFromValue(selector->getSlider(0)->getValue()), "AB");
    EXPECT_EQ(selector->getSlider(2)->getTextFromValue(selector->getSlider(2)->getValue()), "10");
    {
        ColourSelectorWithSwatches later;
        // The chosen format outlives the selector, since a newly made one starts in hex.
        EXPECT_TRUE(later.getButton(3)->getToggleState()) << "a selector made later starts in the mode chosen";
    }
    // A typed slider text sets the colour.
    selector->getSlider(1)->setValue(selector->getSlider(1)->getValueFromText("ff"), juce::sendNotificationSync);
    EXPECT_EQ(selector->getCurrentColour().getGreen(), 0xff);

    // A swatch click takes its colour; in store mode it stores instead.
    click(centre(selector->getSwatch(8)).x, centre(selector->getSwatch(8)).y);
    EXPECT_EQ(selector->getCurrentColour(), juce::Colour::fromFloatRGBA(0.811765f, 0.372549f, 0.372549f, 1.0f));
    EXPECT_FALSE(swatches_isdirty());
    // ARGB 0x80102030 gives alpha 0x80 and red 0x10, checked against the stored swatch below.
    selector->setCurrentColour(juce::Colour(0x80102030), true);
    juce::TextButton *store = selector->getButton(4);
    click(centre(store).x, centre(store).y);
    EXPECT_TRUE(selector->isStoreMode());
    // The click in store mode writes the current colour into swatch index 4 and turns store mode
    // off.
    click(centre(selector->getSwatch(4)).x, centre(selector->getSwatch(4)).y);
    EXPECT_FALSE(selector->isStoreMode()) << "one swatch per store";
    EXPECT_FALSE(store->getToggleState());
    const t_jrgba stored = swatches_get(4);
    EXPECT_NEAR(stored.red, 0x10 / 255.0, 1e-6);
    EXPECT_NEAR(stored.alpha, 0x80 / 255.0, 1e-6);
    EXPECT_TRUE(swatches_isdirty());
    EXPECT_EQ(selector->getCurrentColour(), juce::Colour(0x80102030)) << "storing leaves the colour";
    selector->removeChangeListener(&listener);
}

// Dragging the preview starts a colour drag that other windows accept.
TEST_F(ColourSelectorWindow, PreviewDragsTheColour) {
    // JUCE drags start from a DragAndDropContainer ancestor, so the selector is placed in one that
    // records the drag's description.
    struct Container : juce::Component, juce::DragAndDropContainer {
        juce::var description;
        void dragOperationStarted(const juce::DragAndDropTarget::SourceDetails &d) override { description = d.description; }
        // Returning false keeps the drag inside the application instead of exporting files.
        bool shouldDropFilesWhenDraggedExternally(const juce::DragAndDropTarget::SourceDetails &, juce::StringArray &,
                                                  bool &) override {
            return false;
        }
    } container;
    container.setSize(300, 420);
    // The selector sits at the container's origin, so container coordinates equal selector
    // coordinates and (40, 20) falls inside the preview at (8, 8, 284, 22).
    container.addAndMakeVisible(*selector);
    container.setTopLeftPosition(60, 60);
    container.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    container.setVisible(true);
    pump(50);
    selector->setCurrentColour(juce::Colour(0xff336699), true);
    juce::ComponentPeer *peer = container.getPeer();
    ASSERT_NE(peer, nullptr);
    auto send = [&](float x, float y, juce::ModifierKeys m) {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {x, y}, m,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    };
    const juce::ModifierKeys down(juce::ModifierKeys::leftButtonModifier);
    send(40, 20, juce::ModifierKeys());
    send(40, 20, down);
    // Five drag steps of 10 pixels move the pointer from (40, 20) to (90, 70), enough to start a
    // drag.
    for (int i = 1; i <= 5; ++i) send(40.0f + 10.0f * static_cast<float>(i), 20.0f + 10.0f * static_cast<float>(i), down);
    pump(20);
    EXPECT_TRUE(container.isDragAndDropActive());
    const std::string text = container.description.toString().toStdString();
    ASSERT_NE(g_ui_hooks.drag_color_tostring, nullptr);
    // The description must equal the text the drag hook makes for 0x336699 at full alpha.
    EXPECT_EQ(text, g_ui_hooks.drag_color_tostring(gensym(""), 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1.0));
    send(90, 70, juce::ModifierKeys());
    // Polls for up to 100 × 20 ms for the drag to finish after the release.
    for (int i = 0; i < 100 && container.isDragAndDropActive(); ++i) pump(20);
    EXPECT_FALSE(container.isDragAndDropActive()) << "the drag ends with the release";
    // The selector is detached before the container goes out of scope, leaving the fixture to
    // destroy it.
    container.removeChildComponent(selector.get());
    container.removeFromDesktop();
}

// The swatch-file buttons, with the file dialogs answered as a user would.
std::string s_dialogfile;
std::string s_offeredname;

TEST_F(ColourSelectorWindow, LoadAndSaveButtons) {
    // The file hooks and the dialog flag are saved here, cleared for the test, and restored at its
    // end.
    const t_files_hooks saved = g_files_hooks;
    const long suppress = g_kivo_testing_dialogsuppress;
    g_kivo_testing_dialogsuppress = 0;
    // Answers the open dialog with s_dialogfile in the preferences folder and returns 0, as a user
    // choosing that file would.
    g_files_hooks.getfile = [](char *name, short *path, t_fourcc *, const t_fourcc *, long, short, const char *,
                               const char *) -> short {
        std::snprintf(name, KIVO_FILENAME_MAX, "%s", s_dialogfile.c_str());
        *path = prefs_folder();
        return 0;
    };
    // Answers the save dialog the same way and records the initial name the selector offered.
    g_files_hooks.savefile = [](char *name, short *path, t_fourcc *, const t_fourcc *, long, short,
                                const char *initial) -> short {
        s_offeredname = initial;
        std::snprintf(name, KIVO_FILENAME_MAX, "%s", s_dialogfile.c_str());
        *path = prefs_folder();
        return 0;
    };
    show();
    auto press = [&](int id) {
        juce::TextButton *b = selector->getButton(id);
        click(centre(b).x, centre(b).y);
    };

    write_text(prefs_file("in.kivoswatches"), "{\"swatches\":[{\"color\":[0.0,0.0,1.0,1.0]}]}");
    s_dialogfile = "in.kivoswatches";
    press(JColourSelector::buttonLoad);
    EXPECT_TRUE(near(swatches_get(0), 0, 0, 1, 1));
    // A loaded file marks the store dirty so it is written at quit.
    EXPECT_TRUE(swatches_isdirty()) << "a loaded file is written at quit";

    // A file that does not read leaves the swatches and says so.
    write_text(prefs_file("in.kivoswatches"), "[1, 2");
    press(JColourSelector::buttonLoad);
    EXPECT_TRUE(near(swatches_get(0), 0, 0, 1, 1));

    s_dialogfile = "out.kivoswatches";
    fs::remove(prefs_file("out.kivoswatches"));
    press(JColourSelector::buttonSave);
    EXPECT_EQ(s_offeredname, "untitled.kivoswatches");
    // Resetting and reading the saved file shows the loaded blue reached the file.
    swatches_reset();
    ASSERT_EQ(swatches_read("out.kivoswatches", prefs_folder()), 0);
    EXPECT_TRUE(near(swatches_get(0), 0, 0, 1, 1));

    g_files_hooks = saved;
    g_kivo_testing_dialogsuppress = suppress;
}

// The colour model: silent settings, opaque selectors, and greys that keep
// their hue.
TEST_F(ColourSelectorWindow, ColourModel) {
    struct Listener : juce::ChangeListener {
        int changes = 0;
        void changeListenerCallback(juce::ChangeBroadcaster *) override { ++changes; }
    } listener;
    selector->addChangeListener(&listener);
    // With true the change is silent; with false listeners get one message, as the counts show.
    selector->setCurrentColour(juce::Colours::blue, true);
    pump(20);
    EXPECT_EQ(listener.changes, 0);
    selector->setCurrentColour(juce::Colours::green, false);
    pump(20);
    EXPECT_EQ(listener.changes, 1);
    // Slider values stay in 0..255 whatever the format, so pure green's 0x80 reads 128.
    EXPECT_EQ(selector->getSlider(1)->getValue(), 128.0);

    selector->setHue(0.6f);
    // Saturation 0 gives a grey, whose own hue is undefined; the selector keeps 0.6, so raising
    // saturation brings that hue back.
    selector->setSV(0.0f, 0.5f);
    EXPECT_EQ(selector->getCurrentColour().getRed(), selector->getCurrentColour().getBlue()) << "grey";
    selector->setSV(1.0f, 1.0f);
    EXPECT_NEAR(selector->getCurrentColour().getHue(), 0.6f, 0.01f) << "the hue chosen before the grey";
    selector->setCurrentColour(juce::Colours::grey, true);
    EXPECT_NEAR(selector->getHue(), 0.6f, 0.01f) << "a grey set from outside keeps it too";

    // Clearing showAlphaChannel from the flags makes the selector force full alpha and drop the
    // alpha slider, leaving index 3 empty.
    JColourSelector opaque(31 & ~JColourSelector::showAlphaChannel, 4, 7);
    opaque.setSize(300, 420);
    opaque.setCurrentColour(juce::Colour(0x80ff0000), true);
    EXPECT_EQ(opaque.getCurrentColour(), juce::Colour(0xffff0000));
    EXPECT_EQ(opaque.getSlider(3), nullptr);
    selector->removeChangeListener(&listener);
}

TEST_F(ColourSelectorWindow, ReturnEndsAModalRun) {
    show();
    selector->enterModalState(false);
    ASSERT_TRUE(selector->isCurrentlyModal(false));
    // Return is consumed and another key is not; the run ends only after the event, so it is still
    // modal until the pump.
    EXPECT_TRUE(selector->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_FALSE(selector->keyPressed(juce::KeyPress('a')));
    EXPECT_TRUE(selector->isCurrentlyModal(false)) << "ends after the event that ended it";
    pump(20);
    EXPECT_FALSE(selector->isCurrentlyModal(false));
}

// A click outside a selector that runs modally ends the run, and does not
// reach what it landed on.
TEST_F(ColourSelectorWindow, ClickOutsideEndsTheModalRunAndIsSwallowed) {
    show();
    int clicked = 0;
    juce::TextButton other("other");
    other.onClick = [&] { ++clicked; };
    // The other window sits at x = 500, clear of the selector's 300-pixel width from x = 60.
    other.setBounds(500, 60, 120, 40);
    other.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    other.setVisible(true);
    pump(50);
    selector->enterModalState(false);
    juce::ComponentPeer *peer = other.getPeer();
    ASSERT_NE(peer, nullptr);
    auto send = [&](juce::ModifierKeys m) {
        // (60, 20) is local to the other window and inside its 120 by 40 bounds.
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, {60.0f, 20.0f}, m,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    };
    send(juce::ModifierKeys());
    send(juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    send(juce::ModifierKeys());
    pump(30);
    EXPECT_FALSE(selector->isCurrentlyModal(false));
    // The click that ended the modal run must not reach the button.
    EXPECT_EQ(clicked, 0) << "the click that ended the run is swallowed";
    // The next click is the user's again.
    send(juce::ModifierKeys());
    send(juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    send(juce::ModifierKeys());
    pump(30);
    EXPECT_EQ(clicked, 1);
    other.removeFromDesktop();
}

// ---- the colour panel's owner

struct Heard {
    std::string log;
};

// Kinds 1..4 log as B, C, E and S; a colour, when given, is logged as red × 10 truncated, so red
// 0.3 appears as "C(3)".
void record(void *userdata, long kind, const t_jrgba *c) {
    auto *h = static_cast<Heard *>(userdata);
    static const char *const names[] = {"", "B", "C", "E", "S"};
    h->log += names[kind];
    if (c) h->log += "(" + std::to_string(static_cast<int>(c->red * 10)) + ")";
    h->log += " ";
}

// Globals, because the shell hooks are captureless lambdas with nowhere else to keep state.
std::vector<t_jrgba> s_shellcolours;
int s_shellshows = 0;

class ColourPanel : public ::testing::Test {
protected:
    void SetUp() override {
        saved = g_ui_hooks;
        s_shellcolours.clear();
        s_shellshows = 0;
        // The hooks are replaced so the panel needs no real window: showing is counted and each
        // colour sent to the shell is recorded.
        g_ui_hooks.colorpanel_init = [](t_object *) {};
        g_ui_hooks.colorpanel_show = [](const t_jrgba *, long) { ++s_shellshows; };
        g_ui_hooks.colorpanel_setcolor = [](const t_jrgba *c) { s_shellcolours.push_back(*c); };
        panel = colorpanel_getinstance();
        ASSERT_NE(panel, nullptr);
        // Each proxy reports to its own log through record, so the two owners can be told apart.
        p1 = colorproxy_new(record, &h1);
        p2 = colorproxy_new(record, &h2);
    }
    void TearDown() override {
        // Proxies are freed and the panel closed so the shared panel instance starts the next test
        // with no owner.
        object_free(p1);
        object_free(p2);
        object_method(panel, gensym("panelclosing"));
        g_ui_hooks = saved;
    }
    void pick(double red) {
        t_jrgba c{red, 0, 0, 1};
        // Stands in for the panel reporting a colour the user picked.
        object_method(panel, gensym("colorchanged"), &c);
    }
    t_ui_hooks saved{};
    t_colorpanel *panel = nullptr;
    t_colorproxy *p1 = nullptr, *p2 = nullptr;
    Heard h1, h2;
};

TEST_F(ColourPanel, DragsAreOneBeginAndOneEnd) {
    const t_jrgba white{1, 1, 1, 1};
    colorpanel_enable(p1, &white, 1);
    EXPECT_EQ(s_shellshows, 1);
    EXPECT_EQ(panel->current, p1);
    pick(0.1);
    pick(0.2);
    // A tick with 1 means the mouse button is still down, so the drag stays open; the first tick
    // with 0 ends it with E and disarms.
    colorpanel_test_tick(1); // the button is still down
    pick(0.3);
    colorpanel_test_tick(0);
    colorpanel_test_tick(0); // disarmed: nothing more
    EXPECT_EQ(h1.log, "B(1) C(2) C(3) E ");
    h1.log.clear();
    pick(0.4);
    colorpanel_test_tick(0);
    // The first pick after an end opens a new drag with B.
    EXPECT_EQ(h1.log, "B(4) E ") << "the next drag begins again";

    // Closing the panel during a drag ends it, then stops; when idle it
    // only stops.
    h1.log.clear();
    pick(0.5);
    object_method(panel, gensym("panelclosing"));
    // Closing mid-drag sends E and then S, and clears the owner and the shown flag.
    EXPECT_EQ(h1.log, "B(5) E S ");
    EXPECT_EQ(panel->current, nullptr);
    EXPECT_FALSE(panel->shown);
    colorpanel_enable(p1, &white, 1);
    h1.log.clear();
    object_method(panel, gensym("panelclosing"));
    EXPECT_EQ(h1.log, "S ");
    object_method(panel, gensym("panelclosing"));
    EXPECT_EQ(h1.log, "S ") << "a closed panel closes once";
}

TEST_F(ColourPanel, AnotherOwnerTakesOverAndAFreedOwnerLetsGo) {
    const t_jrgba white{1, 1, 1, 1}, grey{0.5, 0.5, 0.5, 1};
    colorpanel_enable(p1, &white, 1);
    pick(0.1);
    // Enabling a second owner ends the first owner's drag and stops it (E, S), then sends the new
    // colour to the shell without another show.
    colorpanel_enable(p2, &grey, 0);
    EXPECT_EQ(h1.log, "B(1) E S ");
    EXPECT_EQ(panel->current, p2);
    ASSERT_FALSE(s_shellcolours.empty());
    EXPECT_EQ(s_shellcolours.back().red, 0.5) << "shown without opening again";
    pick(0.2);
    EXPECT_EQ(h2.log, "B(2) ");
    EXPECT_EQ(h1.log, "B(1) E S ") << "the old owner hears nothing more";

    // Only the owner sets the panel's colour.
    s_shellcolours.clear();
    // A colour set by a proxy that is not the owner is not passed to the shell.
    colorproxy_setcolor(p1, &white);
    EXPECT_TRUE(s_shellcolours.empty());
    colorproxy_setcolor(p2, &white);
    EXPECT_EQ(s_shellcolours.size(), 1u);

    // Taking back from a proxy that is not the owner does nothing.
    colorpanel_enable(p1, nullptr, 0);
    EXPECT_EQ(panel->current, p2);
    // Freeing the owner ends its drag and stops it; a fresh proxy takes its place so TearDown
    // frees a valid object.
    object_free(p2);
    p2 = colorproxy_new(record, &h2);
    EXPECT_EQ(panel->current, nullptr) << "a freed owner gives the panel back";
    EXPECT_EQ(h2.log, "B(2) E S ");
}

TEST_F(ColourPanel, WithoutOwnerAPickGoesToTheFrontPatcherOrNowhere) {
    // Static, because the colour-change hook is a captureless lambda.
    static int changes = 0;
    changes = 0;
    g_ui_hooks.colorchange = [](t_object *, long, t_object **, const t_jrgba *) { ++changes; };
    const t_jrgba white{1, 1, 1, 1};
    // Enabling with no owner opens the panel in the mode that follows the selection.
    colorpanel_enable(nullptr, &white, 1);
    EXPECT_TRUE(colorpanel_followsselection());
    pick(0.3); // no patcher window in front: dropped
    EXPECT_EQ(changes, 0);
    // The panel follows a selection's colour only while it has no owner.
    s_shellcolours.clear();
    const t_jrgba blue{0, 0, 1, 1};
    // Without an owner, a selection's colour goes to both the panel and the shell.
    colorpanel_selectioncolor(&blue);
    ASSERT_EQ(s_shellcolours.size(), 1u);
    EXPECT_EQ(panel->color.blue, 1.0);
    // Once an owner is set the panel stops following, so the next selection colour is not passed
    // on.
    colorpanel_enable(p1, &white, 0);
    EXPECT_FALSE(colorpanel_followsselection());
    colorpanel_selectioncolor(&blue);
    EXPECT_EQ(s_shellcolours.size(), 2u) << "the one more is the owner's white";
}

} // namespace
