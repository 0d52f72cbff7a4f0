// The toolbar controls of time, sound, title, search and snapshots on a
// virtual X server: each made by a toolbar item of a test interface against
// a real patcher view, with the stand-in mixer and fakes for the view's
// owner, the documentation window and the snapshot owner.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/class_standin.h"
#include "app/jmenu_internal.h"
#include "interface_json.h"
#include "kivo/attr.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatcher.h"
#include "kivo/obex.h"
#include "kivo/timevalue.h"
#include "kivo/transport.h"
#include "kivo_test.h"
#include "patcherwindow/patchertoolbar.h"
#include "patcherwindow/patchertoolbaritem.h"
#include "patcherwindow/toolbaraudio.h"
#include "patcherwindow/toolbartitle.h"
#include "tests/patcherview/pv_fixture.h"
#include "toolbar_frame.h"
#include "xtest_input.h"

namespace {

using kivo::test::S;
using kivo::test::pv::BoxSpec;
using kivo::test::pv::PatcherViewTest;
using kivo::test::pv::patcher_json;

// Loads a small interface from JSON and tests the transport ring, audio power button, gain meter
// slider, title, search bar and autosave snapshot check box that its two toolbars make, checking
// the state each control writes to the objects it drives and its drawing by sampled pixels. The
// interface gives every toolbar colour a distinct value so pixel checks can tell them apart. Each
// fixture test loads a patcher whose "toolbarid" names the "controls" group and makes a view;
// show() puts a frame in an active window and waits for enabled controls, and control<C>() finds a
// control by item id. Pure functions such as the gain law, beat delay, title layout and search
// request are tested without a window. The last test clicks real screen points through the X test
// extension.
const char *kInterface = R"({"interface": {
  "colors": [
    {"id": "toolbar_background_active", "oncolor": [0.2, 0.2, 0.2, 1.0], "flags": 1},
    {"id": "toolbar_background_inactive", "oncolor": [0.3, 0.3, 0.3, 1.0], "flags": 1},
    {"id": "toolbar_enabled_on", "oncolor": [1.0, 0.0, 0.0, 1.0], "flags": 1},
    {"id": "toolbar_enabled_off", "oncolor": [0.0, 1.0, 0.0, 1.0], "flags": 1},
    {"id": "toolbar_disabled_active", "oncolor": [0.0, 0.0, 1.0, 1.0], "flags": 1},
    {"id": "toolbar_disabled_inactive", "oncolor": [1.0, 1.0, 0.0, 1.0], "flags": 1},
    {"id": "audiocolor", "oncolor": [0.0, 0.5, 1.0, 1.0], "flags": 1},
    {"id": "local_audiocolor", "oncolor": [1.0, 0.5, 0.0, 1.0], "flags": 1}
  ],
  "commands": [{"message": "tbc_a", "label": "Alpha"}],
  "controls": [
    {"id": "toolbartransport", "classname": "toolbartransport", "label": "Transport", "length": 34, "minlength": 34},
    {"id": "toolbaraudiopower", "classname": "toolbaraudiopower", "label": "Audio", "length": 34, "minlength": 34},
    {"id": "toolbarmeterslider", "classname": "toolbarmeterslider", "label": "Level", "length": 40, "minlength": 40},
    {"id": "toolbartitle", "classname": "toolbartitle", "label": "Title", "length": 200, "minlength": 60},
    {"id": "toolbarsearchbar", "classname": "toolbarsearchbar", "label": "Search", "length": 150, "minlength": 80},
    {"id": "toolbarautosavesnapshot", "classname": "toolbarautosavesnapshot", "label": "Autosave",
     "length": 160, "minlength": 120}
  ],
  "toolbars": [
    {"id": "c_bottom", "commands": ["toolbartransport", "toolbaraudiopower", "toolbarmeterslider"]},
    {"id": "c_top", "commands": ["toolbartitle", "toolbarsearchbar", "toolbarautosavesnapshot"]}
  ],
  "toolbargroups": [{"id": "controls", "toolbar": "c_bottom", "toptoolbar": "c_top"}]
}})";

// The part of a window frame the toolbars use, with one active view.
class ControlFrame : public kivo::test::ToolbarFrame {
public:
    // 700 by 300 is the same size show() gives the window, so the frame fills it exactly.
    explicit ControlFrame(t_object *v) : ToolbarFrame(v, 700, 300) {}
};

// Reads the colour the interface registered under `name`, e.g. "audiocolor", so expected pixels
// use the same value the controls paint with.
juce::Colour named(const char *name) {
    juce::Colour c;
    jcolor_getjucecolor(S(name), &c);
    return c;
}

// A press at `at` in `c` as the toolbar would deliver it.
juce::MouseEvent press(juce::Component &c, juce::Point<int> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                       int clicks = 1) {
    // The press position is used both as the event position and as the mouse-down position, and
    // `c` is both event and original component, so the control's handler gets local coordinates
    // directly without hit-testing through the window; `clicks` lets one call stand for a double
    // click.
    const juce::Point<float> p = at.toFloat();
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                            &c, now, p, now, clicks, false);
}

// Renders `c` and its children into a cleared ARGB image of the component's own size, so pixel
// coordinates are local to `c` and do not depend on the window having painted yet.
juce::Image snapshot(juce::Component &c) {
    juce::Image image(juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
    return image;
}

// Sets the meter's "peakvalue" (dB per channel) as an engine would.
t_kivo_err set_peaks(t_object *meter, std::initializer_list<double> db) {
    // Channel 0 is the first value given; the attribute setter's error code is returned so tests
    // can assert it is 0.
    std::vector<t_atom> av(db.size());
    size_t i = 0;
    for (double d : db) atom_setfloat(&av[i++], d);
    return object_attr_setvalueof(meter, S("peakvalue"), static_cast<long>(av.size()), av.data());
}

const juce::ModifierKeys kLeft = juce::ModifierKeys::leftButtonModifier;
// The click tables below check how each control treats the alt and right-button ("edit") clicks.
const juce::ModifierKeys kAlt(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
const juce::ModifierKeys kRight = juce::ModifierKeys::rightButtonModifier;

class ToolbarControls : public PatcherViewTest {
protected:
    // The base setup can skip the test; the early return stops the interface and icon path being
    // set up for a skipped test.
    void SetUp() override {
        PatcherViewTest::SetUp();
        if (IsSkipped()) return;
        // The menu model is reset before the JSON is installed, so every test starts from only
        // this interface's commands, controls and toolbars.
        kivo::menus::model_reset();
        t_dictionary *d = interface_from_json(kInterface);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(jmenu_interface_fromdictionary(d), 0);
        // The icon folder is added as a search path and the cache rebuilt so the power button can
        // find its SVG icon; TearDown removes it again.
        icons = std::string(KIVO_SOURCE_DIR) + "/app/interfaces/toolbar-icons";
        ASSERT_EQ(path_addnamed(1, icons.c_str(), 0, 0), 0);
        path_buildcache();
    }
    // The frame was built on the view, so it is detached and destroyed before the base teardown
    // runs; the window goes after its child.
    void TearDown() override {
        if (window && frame) window->removeChildComponent(frame.get());
        frame.reset();
        window.reset();
        PatcherViewTest::TearDown();
        path_removenamed(icons.c_str());
        path_buildcache();
    }

    // Shows the frame in an active window, where the controls take their
    // active colours (off, disabled and background all differ).
    void show() {
        frame = std::make_unique<ControlFrame>(view);
        window = std::make_unique<juce::TopLevelWindow>("controls", true);
        window->setBounds(40, 40, 700, 300);
        window->addAndMakeVisible(*frame);
        frame->setBounds(window->getLocalBounds());
        window->setVisible(true);
        // Up to 40 tries of 50 ms each, about two seconds, for the window manager to make the
        // window active; the controls only take their active colours then.
        for (int tries = 0; tries < 40 && !window->isActiveWindow(); ++tries) {
            window->toFront(true);
            pump(50);
        }
        ASSERT_TRUE(frame->tb(0).isWindowActive());
        // The toolbars' first refresh enables the items and their controls.
        ASSERT_TRUE(pump_until([this] {
            for (int i = 0; i < 2; ++i)
                for (PatcherToolbarItemComponent *it : frame->tb(i).getItemComponents())
                    if (!it->getControlComponent() || !it->getControlComponent()->isEnabled()) return false;
            return true;
        }));
    }

    // A patcher with the control toolbars, its view and the frame; with a
    // mixer owner first when `mixer`.
    void open(bool mixer, const std::string &extra = "") {
        // One "+ 1" box and the toolbar id go into the patcher JSON; `extra` is appended after the
        // id, so it must start with a comma.
        p = load(patcher_json({BoxSpec{"obj-1", "+ 1", 100, 100, 60, 22}}, {}, ",\"toolbarid\":\"controls\"" + extra));
        ASSERT_NE(p, nullptr);
        // The mixer owner is made before the view, so the slider and power controls find it when
        // they are first created; without it the slider gets no gain control.
        if (mixer) {
            mixerOwner = static_cast<t_object *>(object_new(S("nobox"), S("mixerpatcherowner"), nullptr, p));
            ASSERT_NE(mixerOwner, nullptr);
        }
        view = make_view(p);
        ASSERT_NE(view, nullptr);
        show();
    }

    // Searches toolbar 0 then toolbar 1 and returns the first match, or nullptr when neither has
    // the id.
    PatcherToolbarItemComponent *item(const char *id) {
        for (int i = 0; i < 2; ++i)
            if (auto *it = frame->tb(i).getToolbarItemComponent(S(id))) return it;
        return nullptr;
    }
    // A control of another type casts to nullptr, which the tests assert against.
    template <class C> C *control(const char *id) {
        auto *it = item(id);
        return it ? dynamic_cast<C *>(it->getControlComponent()) : nullptr;
    }

    std::string icons;
    t_object *p = nullptr;
    t_object *view = nullptr;
    // Tests that free the mixer owner set this to nullptr.
    t_object *mixerOwner = nullptr;
    std::unique_ptr<ControlFrame> frame;
    std::unique_ptr<juce::TopLevelWindow> window;
};

// Which of `colours` the pixel is nearest to (edges are anti-aliased).
size_t nearest(juce::Colour pixel, std::initializer_list<juce::Colour> colours) {
    // Uses the sum of absolute red, green and blue differences, ignoring alpha; the strict < keeps
    // the earlier colour on a tie. Example: pixel (128,0,0) is 127 from red and 383 from green, so
    // red wins. The start value is larger than the biggest possible distance, 765.
    size_t best = 0, i = 0;
    int bestDistance = 1 << 30;
    for (juce::Colour c : colours) {
        const int d = std::abs(pixel.getRed() - c.getRed()) + std::abs(pixel.getGreen() - c.getGreen()) +
                      std::abs(pixel.getBlue() - c.getBlue());
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
        ++i;
    }
    return best;
}

// ---- the gain slider and the meter

TEST(MeterSliderLaw, GainPeakAndPointerTables) {
    using M = ToolbarMeterSliderComponent;
    // Position 100 is unity gain and 127 is √10 (about +10 dB); positions above 127 are clamped.
    EXPECT_NEAR(M::gainForPosition(100), 1.0, 1e-12);
    EXPECT_NEAR(M::gainForPosition(127), 3.1623, 1e-4);
    EXPECT_EQ(M::gainForPosition(0), 0.0);
    EXPECT_NEAR(M::gainForPosition(500), 3.1623, 1e-4) << "positions are clamped";
    // The slider reads back every position it writes.
    for (int p = 0; p <= 127; ++p) EXPECT_EQ(M::positionForGain(M::gainForPosition(p)), p) << p;
    const struct {
        double gain;
        int position;
    } gains[] = {{0.0, 0}, {-1.0, 0}, {1e9, 127}, {NAN, 0}, {INFINITY, 127}};
    for (auto c : gains) EXPECT_EQ(M::positionForGain(c.gain), c.position) << c.gain;

    // Peak levels: 0 dB is 100, −6 dB is 86, −200 dB and below are 0, 40 dB clamps to 127, and NaN
    // and −∞ are 0.
    const struct {
        double db;
        int level;
    } peaks[] = {
        {0.0, 100},
        // A peak above 0 dB gains 4 levels over the law's 101.
        {0.5, 105},
        {-200.0, 0},
        {-6.0, 86},
        {40.0, 127},
        {NAN, 0},
        {-INFINITY, 0},
        {INFINITY, 127},
    };
    for (auto c : peaks) EXPECT_EQ(M::levelForPeak(c.db), c.level) << c.db;

    // The cases fit an 8-pixel margin at each end, so travel is h − 16. With h 34, y 8 is 127 and
    // y 26 is 0; y 17 is half way, and 0.5 × 127 = 63.5 truncates to 63. With h 17 one pixel of
    // travel is left, and with h 16 or less there is none, which gives −1.
    const struct {
        int y, h, position;
    } pointer[] = {
        {8, 34, 127}, {26, 34, 0}, {0, 34, 127}, {-5, 34, 127}, {40, 34, 0}, {17, 34, 63},
        // No travel left: the pointer sets nothing (and divides by nothing).
        {8, 16, -1}, {0, 10, -1}, {0, 0, -1}, {9, 17, 0}, {8, 17, 127},
    };
    for (auto c : pointer) EXPECT_EQ(M::positionForY(c.y, c.h), c.position) << c.y << " in " << c.h;
}

TEST_F(ToolbarControls, MeterSliderSetsAndFollowsTheOutputGain) {
    open(true);
    auto *slider = control<ToolbarMeterSliderComponent>("toolbarmeterslider");
    ASSERT_NE(slider, nullptr);
    // The control object is the toolbar item's model; the gain control, meter and mixer global are
    // its parts, read through these accessors.
    t_object *x = item("toolbarmeterslider")->getControlObject();
    t_object *gain = toolbarmeterslider_gaincontrol(x);
    ASSERT_NE(gain, nullptr) << "made when the component first read the gain";
    ASSERT_NE(toolbarmeterslider_audiometer(x), nullptr);
    ASSERT_NE(toolbarmeterslider_mixerglobal(x), nullptr);
    t_symbol *unique = object_attr_getsym(mixerOwner, S("uniquename"));
    ASSERT_NE(unique, nullptr);
    EXPECT_EQ(slider->getValue(), 100) << "a new gain control is at unity";
    EXPECT_TRUE(slider->isPolling());

    // Another writer of the gain moves the slider.
    object_attr_setfloat(gain, S("gain"), std::sqrt(10.0));
    EXPECT_EQ(slider->getValue(), 127);
    object_attr_setfloat(gain, S("gain"), 0.0);
    EXPECT_EQ(slider->getValue(), 0);

    // The y values in the table assume this height, the same 34 as in the pointer table above.
    ASSERT_EQ(slider->getHeight(), 34);
    // Rows run in order, each starting from the state the previous row left. The double click and
    // the alt click return to unity. The right click after the alt row leaves 100. The middle row
    // shows the gain law, (position / 100) raised to kGainMidiPower, which gives 1 at 100.
    const struct {
        const char *what;
        juce::ModifierKeys mods;
        int y, clicks;
        int position;
        double gain;
    } clicks[] = {
        {"top", kLeft, 8, 1, 127, std::sqrt(10.0)},
        {"bottom", kLeft, 26, 1, 0, 0.0},
        {"double click", kLeft, 26, 2, 100, 1.0},
        {"middle", kLeft, 17, 1, 63, std::pow(0.63, ToolbarMeterSliderComponent::kGainMidiPower)},
        {"alt", kAlt, 26, 1, 100, 1.0},
        {"edit click changes nothing", kRight, 26, 1, 100, 1.0},
    };
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.what);
        slider->mouseDown(press(*slider, {20, c.y}, c.mods, c.clicks));
        EXPECT_EQ(slider->getValue(), c.position);
        EXPECT_NEAR(object_attr_getfloat(gain, S("gain")), c.gain, 1e-6);
    }
    // A drag alone moves the slider; no mouse-down at the new point is needed first.
    slider->mouseDrag(press(*slider, {20, 8}));
    EXPECT_EQ(slider->getValue(), 127);
    slider->setEnabled(false);
    slider->mouseDown(press(*slider, {20, 26}));
    EXPECT_EQ(slider->getValue(), 127) << "a disabled slider takes no input";

    // The meter: levels from "peakvalue", a missing channel reads -200 dB.
    slider->setEnabled(true);
    t_object *meter = toolbarmeterslider_audiometer(x);
    // Levels change only when pollMeter reads "peakvalue": 0 dB gives 100 and 0.5 dB gives 105 on
    // the second channel.
    ASSERT_EQ(set_peaks(meter, {0.0, 0.5}), 0);
    slider->pollMeter();
    EXPECT_EQ(slider->getMeterLevel(0), 100);
    EXPECT_EQ(slider->getMeterLevel(1), 105);
    // With one value, channel 1 is missing, reads −200 dB and drops to level 0.
    ASSERT_EQ(set_peaks(meter, {40.0}), 0);
    slider->pollMeter();
    EXPECT_EQ(slider->getMeterLevel(0), 127);
    EXPECT_EQ(slider->getMeterLevel(1), 0);
}

TEST_F(ToolbarControls, MeterDrawsLevelsGapsAndTheKnob) {
    open(true);
    auto *slider = control<ToolbarMeterSliderComponent>("toolbarmeterslider");
    ASSERT_NE(slider, nullptr);
    ASSERT_EQ(slider->getWidth(), 40);
    t_object *meter = toolbarmeterslider_audiometer(item("toolbarmeterslider")->getControlObject());
    ASSERT_EQ(set_peaks(meter, {0.0, -200.0}), 0);
    slider->pollMeter();
    // The meter columns and the knob share the middle of the component; position 0 moves the knob
    // down out of the sampled rows.
    slider->setValue(0); // the knob sits at the bottom, out of the meter's way
    juce::Colour background, disabled;
    slider->getBackgroundColor(background);
    slider->getDisabledColor(disabled);
    const juce::Colour base = named("audiocolor");
    // Columns at x 11..17 (left) and 22..28 (right), 32 pixels high; level
    // 100 lights from y 7, so the segments from 8 down.
    juce::Image image = snapshot(*slider);
    // An unlit segment is drawn in the disabled colour, and background rows separate the segments.
    EXPECT_EQ(image.getPixelAt(14, 4).getARGB(), disabled.getARGB()) << "above the level";
    EXPECT_EQ(image.getPixelAt(14, 8).getARGB(), background.getARGB()) << "the gap row below unity";
    EXPECT_EQ(image.getPixelAt(14, 10).getARGB(), base.getARGB());
    EXPECT_EQ(image.getPixelAt(14, 14).getARGB(), base.getARGB());
    EXPECT_EQ(image.getPixelAt(25, 14).getARGB(), disabled.getARGB()) << "the silent channel";
    EXPECT_EQ(image.getPixelAt(25, 12).getARGB(), background.getARGB());

    // Full scale lights the top segments in the bright colour, solid.
    ASSERT_EQ(set_peaks(meter, {40.0, 40.0}), 0);
    slider->pollMeter();
    image = snapshot(*slider);
    // At full scale the top rows use the base colour brightened by 0.65, with no background gap at
    // y 4.
    EXPECT_EQ(image.getPixelAt(14, 0).getARGB(), base.brighter(0.65f).getARGB());
    EXPECT_EQ(image.getPixelAt(14, 4).getARGB(), base.brighter(0.65f).getARGB());

    // Isolated audio draws the local colour; the knob shows in the off colour.
    object_attr_setlong(p, S("isolateaudio"), 1);
    slider->setValue(127);
    image = snapshot(*slider);
    EXPECT_EQ(image.getPixelAt(14, 14).getARGB(), named("local_audiocolor").getARGB());
    juce::Colour on, off;
    slider->getEnabledColors(on, off);
    EXPECT_EQ(image.getPixelAt(20, 8).getARGB(), off.getARGB()) << "the knob at position 127";
}

TEST_F(ToolbarControls, WithoutAMixerTheSliderHasNoKnobAndSetsNothing) {
    open(false);
    auto *slider = control<ToolbarMeterSliderComponent>("toolbarmeterslider");
    ASSERT_NE(slider, nullptr);
    t_object *x = item("toolbarmeterslider")->getControlObject();
    EXPECT_EQ(toolbarmeterslider_gaincontrol(x), nullptr);
    // Without a gain control the slider starts at 0, not at unity.
    EXPECT_EQ(slider->getValue(), 0);
    slider->mouseDown(press(*slider, {20, 8}));
    EXPECT_EQ(slider->getValue(), 127) << "the slider still moves";
    slider->pollMeter();
    juce::Colour on, off;
    slider->getEnabledColors(on, off);
    const juce::Image image = snapshot(*slider);
    // The slider still moves to 127, but with no gain control there is no knob to draw at that
    // point.
    EXPECT_NE(image.getPixelAt(20, 8).getARGB(), off.getARGB()) << "no knob";
}

// ---- audio power

TEST_F(ToolbarControls, AudioPowerTurnsTheMixerOnAndOff) {
    open(true);
    auto *power = control<ToolbarAudioPowerComponent>("toolbaraudiopower");
    ASSERT_NE(power, nullptr);
    // The icon is found through the path added in SetUp.
    ASSERT_NE(power->powerIcon, nullptr) << "audiopower.svg is found";
    power->setEnabled(true);
    const juce::Point<int> centre(power->getWidth() / 2, power->getHeight() / 2);
    // The icon's bar, 5 pixels above the centre.
    const juce::Point<int> bar(centre.x, centre.y - 5);
    juce::Colour on, off;
    power->getEnabledColors(on, off);
    EXPECT_EQ(snapshot(*power).getPixelAt(bar.x, bar.y).getARGB(), off.getARGB());

    // Rows run in order: a click starts the mixer, alt and right clicks leave it started with the
    // audio colour, and the next plain click stops it.
    const struct {
        const char *what;
        juce::ModifierKeys mods;
        long started;
        juce::Colour colour;
    } clicks[] = {
        {"click", kLeft, 1, named("audiocolor")},
        {"alt click", kAlt, 1, named("audiocolor")},
        {"edit click", kRight, 1, named("audiocolor")},
        {"click again", kLeft, 0, off},
    };
    for (const auto &c : clicks) {
        SCOPED_TRACE(c.what);
        power->mouseDown(press(*power, centre, c.mods));
        EXPECT_EQ(object_attr_getlong(mixerOwner, S("started")), c.started);
        EXPECT_EQ(snapshot(*power).getPixelAt(bar.x, bar.y).getARGB(), c.colour.getARGB());
    }
    // Exclusive audio shows the local colour.
    object_attr_setlong(mixerOwner, S("exclusivepatcher"), 1);
    power->mouseDown(press(*power, centre));
    EXPECT_EQ(snapshot(*power).getPixelAt(bar.x, bar.y).getARGB(), named("local_audiocolor").getARGB());

    // The owner goes away while shown: the button forgets it.
    object_obex_chuck(p, S("##mixerpatcherowner##"));
    object_free(mixerOwner);
    mixerOwner = nullptr;
    power->mouseDown(press(*power, centre));
    EXPECT_EQ(snapshot(*power).getPixelAt(bar.x, bar.y).getARGB(), off.getARGB());
}

// ---- the transport

TEST(TransportBeat, DelayToTheNextBeatBoundary) {
    // beatdelay gives the milliseconds to the next beat boundary, truncated to long, or −1 for a
    // null transport, a paused transport or NaN ticks. On a boundary, 0 or one beat, the delay is
    // a full beat, not zero. At 3¼ beats, ¾ of a beat is left. The running state is saved first
    // and restored at the end, because this is the global transport.
    t_itm *t = itm_getglobal();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(toolbartransport_beatdelay(nullptr, 0), -1);
    const long wasRunning = itm_getstate(t);
    itm_pause(t);
    EXPECT_EQ(toolbartransport_beatdelay(t, 0), -1) << "a stopped transport sets no clock";
    itm_resume(t);
    const double beat = itm_getresolution();
    const double ms = itm_tickstoms(t, beat);
    ASSERT_GT(ms, 0.0);
    const struct {
        double ticks, delay;
    } cases[] = {{0, ms}, {beat / 2, ms / 2}, {beat, ms}, {beat * 3 + beat / 4, ms * 3 / 4}};
    for (auto c : cases) EXPECT_EQ(toolbartransport_beatdelay(t, c.ticks), static_cast<long>(c.delay)) << c.ticks;
    EXPECT_EQ(toolbartransport_beatdelay(t, NAN), -1);
    if (!wasRunning) itm_pause(t);
}

TEST_F(ToolbarControls, TransportRingCutsBeatsAndLightsTheCurrentOne) {
    open(false);
    auto *ring = control<ToolbarTransportComponent>("toolbartransport");
    ASSERT_NE(ring, nullptr);
    t_itm *t = toolbartransport_getitm(item("toolbartransport")->getControlObject());
    ASSERT_NE(t, nullptr);
    long num = 0, den = 0;
    itm_gettimesignature(t, &num, &den);
    const long wasRunning = itm_getstate(t);
    // Paused, the ring is drawn without moving and shows the play triangle.
    itm_pause(t);

    juce::Colour disabled, on, off, background;
    ring->getDisabledColor(disabled);
    ring->getEnabledColors(on, off);
    ring->getBackgroundColor(background);
    const float cx = ring->getWidth() * 0.5f, cy = ring->getHeight() * 0.5f;
    // Samples the ring at radius 9.5 around the centre, with the angle measured clockwise from 12
    // o'clock (x uses sin, y uses −cos).
    const auto at = [&](const juce::Image &image, float degrees) {
        const float a = juce::degreesToRadians(degrees);
        const juce::Colour pixel = image.getPixelAt(static_cast<int>(std::floor(cx + 9.5f * std::sin(a))),
                                                    static_cast<int>(std::floor(cy - 9.5f * std::cos(a))));
        // 0 the ring, 1 a cut, 2 the lit beat.
        return nearest(pixel, {disabled, background, off});
    };

    // In 3/4 the cuts fall at 0, 120 and 240 degrees, and the ring is unbroken half way between
    // them.
    itm_settimesignature(t, 3, 4);
    juce::Image image = snapshot(*ring);
    for (float d : {0.0f, 120.0f, 240.0f}) EXPECT_EQ(at(image, d), 1u) << d;
    for (float d : {60.0f, 180.0f, 300.0f}) EXPECT_EQ(at(image, d), 0u) << d;
    EXPECT_EQ(at(image, 90.0f), 0u) << "a 4/4 cut is not there";
    // The play triangle.
    EXPECT_EQ(image.getPixelAt(static_cast<int>(cx) - 1, static_cast<int>(cy)).getARGB(), off.getARGB());

    // Running in 4/4 on the second beat: its quarter is lit, the pause sign shows.
    itm_settimesignature(t, 4, 4);
    const double now = itm_getticks(t);
    // Seeks to 1.1 beats, inside the second beat, before the ring is started.
    itm_seek(t, now, itm_getresolution() * 1.1);
    ring->mouseDown(press(*ring, {17, 17}, kAlt));
    EXPECT_FALSE(itm_getstate(t)) << "alt clicks do nothing";
    ring->mouseDown(press(*ring, {17, 17}, kRight));
    EXPECT_FALSE(itm_getstate(t)) << "edit clicks do nothing";
    ring->mouseDown(press(*ring, {17, 17}));
    ASSERT_TRUE(itm_getstate(t));
    // Beats count from 1, so 1.1 beats is beat 2, the quarter from 90 to 180 degrees; 135 lies
    // inside it, and 90 is still a cut though it borders the lit beat.
    EXPECT_EQ(ring->currentBeat(), 2);
    image = snapshot(*ring);
    EXPECT_EQ(at(image, 135.0f), 2u);
    EXPECT_EQ(at(image, 45.0f), 0u);
    EXPECT_EQ(at(image, 225.0f), 0u);
    EXPECT_EQ(at(image, 90.0f), 1u);
    EXPECT_EQ(image.getPixelAt(static_cast<int>(cx) - 3, static_cast<int>(cy)).getARGB(), off.getARGB())
        << "the pause sign's left bar";
    ring->mouseDown(press(*ring, {17, 17}));
    EXPECT_FALSE(itm_getstate(t));

    // The time signature and running state are restored because later tests use the same
    // transport.
    itm_settimesignature(t, num, den);
    if (wasRunning) itm_resume(t);
}

// ---- the title

TEST(ToolbarTitleLayout, BoldUpToTheLastSpaceThenLight) {
    // layoutTitle sets the text up to and including its last space in bold and the rest in light.
    // The first run's area starts at x 4 and is width − 4 wide, clamped at 0; the second starts at
    // the bold text's width plus 4. A title without a space gives one run, and a trailing space
    // gives an empty light run.
    const juce::Font bold = ToolbarTitleComponent::titleFont("Bold");
    const juce::Font light = ToolbarTitleComponent::titleFont("Light");
    // The parts must look different: the bold face is wider.
    EXPECT_GT(bold.getStringWidthFloat("Drum Machine"), light.getStringWidthFloat("Drum Machine") * 1.04f);
    EXPECT_FLOAT_EQ(bold.getHeight(), 16.0f);
    const struct {
        const char *title;
        int width;
        std::vector<std::string> runs;
    } cases[] = {
        {"My Patch", 300, {"My ", "Patch"}},
        {"Untitled1", 300, {"Untitled1"}},
        {"a b c", 300, {"a b ", "c"}},
        {"trailing ", 300, {"trailing ", ""}},
        {"", 300, {""}},
        // The bold part leaves 5 pixels or less: no light part.
        {"My Patch", 10, {"My "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.title) + " in " + std::to_string(c.width));
        const auto runs = ToolbarTitleComponent::layoutTitle(juce::String::fromUTF8(c.title), c.width, 34);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].text.toStdString(), c.runs[i]);
        EXPECT_EQ(runs[0].area, juce::Rectangle<int>(4, 0, std::max(0, c.width - 4), 34));
        if (runs.size() == 2) {
            const int r = static_cast<int>(bold.getStringWidthFloat(runs[0].text)) + 4;
            EXPECT_EQ(runs[1].area, juce::Rectangle<int>(r, 0, c.width - r, 34));
            if (runs[1].text.isNotEmpty())
                EXPECT_LT(runs[1].font.getStringWidthFloat(runs[1].text), bold.getStringWidthFloat(runs[1].text));
        }
    }
}

TEST_F(ToolbarControls, TitleShowsTheViewsTitleAndFollowsIt) {
    open(false);
    auto *title = control<ToolbarTitleComponent>("toolbartitle");
    ASSERT_NE(title, nullptr);
    // Counts pixels with alpha above 128 as ink, which grows with the length of the drawn title.
    const auto inked = [&] {
        const juce::Image image = snapshot(*title);
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) n += image.getPixelAt(x, y).getAlpha() > 128;
        return n;
    };
    object_attr_setsym(p, S("title"), S("A"));
    // settle lets the view and toolbar take in the patcher's new "title" before the snapshot.
    settle(view);
    const int small = inked();
    EXPECT_GT(small, 0);
    object_attr_setsym(p, S("title"), S("A Much Longer Title"));
    settle(view);
    EXPECT_GT(inked(), small * 3);
}

// ---- the search field

struct SearchOwner {
    // The object header alone; the class adds only "performsearch", which records the text.
    t_object ob;
};
// Each call is recorded here; the search test clears both lists before use.
std::vector<std::string> g_searches;
std::vector<std::string> g_browsed;

void searchowner_performsearch(SearchOwner *, const char *text) { g_searches.emplace_back(text); }

void *unibrowser_fake_new(t_symbol *where) {
    g_browsed.emplace_back(where ? where->name : "");
    return nullptr; // as in Kivo: no window opens
}

// Built and registered in "nobox" once per process; its constructor returns nullptr, so instances
// are made with object_alloc. "performsearch" is an AT_CANT method, called with C arguments.
t_class *search_owner_class() {
    static t_class *c = [] {
        t_class *k = class_new("tbc_searchowner", reinterpret_cast<method>(+[]() -> void * { return nullptr; }), nullptr,
                               sizeof(SearchOwner), nullptr, 0);
        class_addmethod(k, reinterpret_cast<method>(searchowner_performsearch), "performsearch", AT_CANT, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

TEST(ToolbarSearchRequest, EncodedAndCutAtAWholeCharacter) {
    // The request is "#search/" followed by the percent-encoded text; a null text gives the bare
    // prefix.
    EXPECT_EQ(toolbarsearchbar_request("a b").toStdString(), "#search/a%20b");
    EXPECT_EQ(toolbarsearchbar_request(nullptr).toStdString(), "#search/");
    // 600 two-byte characters encode to 3,600 bytes: cut to 86 of them
    // (516 bytes), never half of one.
    std::string accents;
    // Each "é" encodes as the 6 bytes "%C3%A9", so 86 whole characters make 516 bytes after the
    // 8-byte prefix, and the cut never splits an escape.
    for (int i = 0; i < 600; ++i) accents += "\xc3\xa9";
    const std::string r = toolbarsearchbar_request(accents.c_str()).toStdString();
    EXPECT_EQ(r.size(), 8u + 516u);
    EXPECT_EQ(r.substr(r.size() - 6), "%C3%A9");
    // A lone continuation byte or a cut-off lead byte is no crash.
    EXPECT_FALSE(toolbarsearchbar_request("\xa9\xc3").isEmpty());
}

TEST_F(ToolbarControls, SearchGoesToTheViewsOwnerLiveElseToTheDocumentation) {
    t_class *k = search_owner_class();
    // Made once and registered for this test under "unibrowser"; its AT_DEFSYM constructor gets
    // the request as a symbol and records it.
    static t_class *fake = class_new("unibrowser", reinterpret_cast<method>(unibrowser_fake_new), nullptr,
                                     sizeof(t_object), nullptr, AT_DEFSYM, 0);
    kivo::test::ClassStandIn browser("nobox", fake);
    open(false);
    auto *search = control<ToolbarSearchBarComponent>("toolbarsearchbar");
    ASSERT_NE(search, nullptr);
    // The field is 22 pixels tall and centred in the 34-pixel item: y = 17 − 11 = 6, at full
    // width.
    EXPECT_EQ(search->getSearchField().getBounds(), juce::Rectangle<int>(0, 34 / 2 - 11, search->getWidth(), 22));
    juce::TextEditor &editor = search->getSearchField().getEditor();
    g_searches.clear();
    g_browsed.clear();

    // Without an owner typing searches nothing; return asks the documentation.
    // The editor tells its listeners of a change from the message loop.
    editor.setText("osc", true);
    pump(20);
    EXPECT_TRUE(g_searches.empty());
    EXPECT_TRUE(g_browsed.empty());
    // With no owner, return opens the documentation with the request as its argument.
    search->textEditorReturnKeyPressed(editor);
    ASSERT_EQ(g_browsed.size(), 1u);
    EXPECT_EQ(g_browsed[0], "#search/osc");

    // With an owner that searches, every change searches.
    auto *owner = static_cast<t_object *>(object_alloc(k));
    // "wantslivesearch" on the control object then reports the owner and its "performsearch"
    // method as target and function.
    ASSERT_EQ(object_attr_setobj(view, S("owner"), owner), 0);
    t_object *target = nullptr;
    method fn = nullptr;
    object_method(item("toolbarsearchbar")->getControlObject(), S("wantslivesearch"), &target, &fn);
    EXPECT_EQ(target, owner);
    EXPECT_NE(fn, nullptr);
    editor.setText("osc~", true);
    pump(20);
    editor.setText("", true);
    pump(20);
    search->textEditorReturnKeyPressed(editor);
    // Both edits search, and so does return, with the empty text; the documentation count stays at
    // 1, so return no longer browses while an owner searches live.
    EXPECT_EQ(g_searches, (std::vector<std::string>{"osc~", "", ""}));
    EXPECT_EQ(g_browsed.size(), 1u);
    // The view lets go of the owner before it is freed.
    object_attr_setobj(view, S("owner"), nullptr);
    object_free(owner);
}

// ---- the autosave-snapshot check box

struct SnapOwner {
    t_object ob;
    // 0 or 1; sets counts the calls to snapowner_set.
    long state;
    int sets;
};

// The state comes back through the method's pointer return value.
void *snapowner_get(SnapOwner *x) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(x->state)); }
void snapowner_set(SnapOwner *x, t_atom_long v) {
    ++x->sets;
    // Any non-zero value counts as on; the notification tells listeners, here the check box, to
    // read the state again.
    x->state = v != 0;
    object_notify(x, S("updateautosavesnapshotstate"), nullptr);
}

t_class *snap_owner_class() {
    static t_class *c = [] {
        t_class *k = class_new("tbc_snapowner", reinterpret_cast<method>(+[]() -> void * { return nullptr; }), nullptr,
                               sizeof(SnapOwner), nullptr, 0);
        // The getter is AT_CANT, called directly; the setter takes one long.
        class_addmethod(k, reinterpret_cast<method>(snapowner_get), "getautosavesnapshotstate", AT_CANT, 0);
        class_addmethod(k, reinterpret_cast<method>(snapowner_set), "setautosavesnapshotstate", AT_LONG, 0);
        class_register(S("nobox"), k);
        return k;
    }();
    return c;
}

SnapOwner *new_snapowner(long state) {
    // The class constructor makes nothing, so the fields are set here.
    auto *x = static_cast<SnapOwner *>(object_alloc(snap_owner_class()));
    x->state = state;
    x->sets = 0;
    return x;
}

TEST_F(ToolbarControls, AutosaveCheckBoxFollowsItsSnapshotOwner) {
    SnapOwner *first = new_snapowner(1);
    SnapOwner *second = new_snapowner(0);
    p = load(patcher_json({}, {}, ",\"toolbarid\":\"controls\""));
    view = make_view(p);
    // The owner is set before show(), so the box's first read sees state 1.
    object_attr_setobj(view, S("owner"), &first->ob);
    show();
    auto *snap = control<ToolbarAutosavesnapshotComponent>("toolbarautosavesnapshot");
    ASSERT_NE(snap, nullptr);
    CheckBoxToggleButton &box = snap->getCheckBox();
    EXPECT_EQ(box.getBounds(), snap->getLocalBounds().reduced(2));
    EXPECT_EQ(box.getButtonText(), "Autosave Snapshot");
    EXPECT_TRUE(box.getToggleState()) << "read from the owner";

    // The owner turns it off: the box follows without sending it back.
    snapowner_set(first, 0);
    EXPECT_FALSE(box.getToggleState());
    EXPECT_EQ(first->sets, 1);
    // A click sends the new state.
    box.setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(first->sets, 2);
    EXPECT_EQ(first->state, 1);

    // The view gets another owner: the box follows that one.
    object_attr_setobj(view, S("owner"), &second->ob);
    EXPECT_FALSE(box.getToggleState());
    snapowner_set(second, 1);
    EXPECT_TRUE(box.getToggleState());
    snapowner_set(first, 0);
    EXPECT_TRUE(box.getToggleState()) << "the old owner is no longer heard";

    // An owner freed while shown, then a view without one: clicks do nothing.
    object_attr_setobj(view, S("owner"), nullptr);
    object_free(&second->ob);
    // With no owner the click reaches nobody: first->sets stays 3, where the direct call above had
    // left it.
    box.setToggleState(false, juce::sendNotificationSync);
    EXPECT_EQ(first->sets, 3);
    object_free(&first->ob);
}

// ---- as a user meets them, in a window

TEST_F(ToolbarControls, ClicksInTheWindowReachTheMixerAndTheTransport) {
    // Without the X test extension the test is skipped before any window is made.
    Display *dpy = kivo::test::xtest_open();
    if (!dpy) GTEST_SKIP() << "no X test extension";
    open(true);
    auto *power = control<ToolbarAudioPowerComponent>("toolbaraudiopower");
    ASSERT_NE(power, nullptr);
    const juce::Point<int> pc = power->getScreenBounds().getCentre();
    kivo::test::xtest_click_at(dpy, pc.x, pc.y);
    EXPECT_TRUE(pump_until([&] { return object_attr_getlong(mixerOwner, S("started")) == 1; }, 3000));

    auto *slider = control<ToolbarMeterSliderComponent>("toolbarmeterslider");
    const juce::Rectangle<int> sb = slider->getScreenBounds();
    // 26 pixels below the top is the bottom of the slider's travel, so the click gives position 0
    // and gain 0.
    kivo::test::xtest_click_at(dpy, sb.getCentreX(), sb.getY() + 26);
    EXPECT_TRUE(pump_until([&] { return slider->getValue() == 0; }, 3000));
    EXPECT_EQ(object_attr_getfloat(toolbarmeterslider_gaincontrol(item("toolbarmeterslider")->getControlObject()),
                                   S("gain")),
              0.0);

    auto *ring = control<ToolbarTransportComponent>("toolbartransport");
    t_itm *t = toolbartransport_getitm(item("toolbartransport")->getControlObject());
    ASSERT_NE(t, nullptr);
    const long wasRunning = itm_getstate(t);
    const juce::Point<int> rc = ring->getScreenBounds().getCentre();
    // The ring's state flips from whatever it was at the start, and the second click brings it
    // back, leaving the global transport as found.
    kivo::test::xtest_click_at(dpy, rc.x, rc.y);
    EXPECT_TRUE(pump_until([&] { return (itm_getstate(t) != 0) != (wasRunning != 0); }, 3000));
    kivo::test::xtest_click_at(dpy, rc.x, rc.y);
    EXPECT_TRUE(pump_until([&] { return (itm_getstate(t) != 0) == (wasRunning != 0); }, 3000));
    XCloseDisplay(dpy);
}

} // namespace
