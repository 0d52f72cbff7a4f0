/*
 * The toolbar controls of time and sound: "toolbartransport" (a ring that
 * starts and pauses the patcher's transport and lights the current beat),
 * "toolbaraudiopower" (the mixer's audio on/off button) and
 * "toolbarmeterslider" (the output gain slider over a two-channel meter).
 *
 * Each is a nobox class made by a toolbar item with (item, control
 * definition); its "createcomponent" hands the item a component that the
 * item owns and deletes before it frees the object. The components ask
 * their object for what they show, so a missing time object, mixer owner
 * or mixer object only leaves them drawing less.
 *
 * Gain law: slider position p (0..127) is the linear gain
 * (p / 100) ^ kGainMidiPower: 100 is unity, 127 is +10 dB.
 *
 * Main thread only, except the transport's beat clock, which only sets a
 * queue element.
 */
#ifndef KIVO_PATCHERWINDOW_TOOLBARAUDIO_H
#define KIVO_PATCHERWINDOW_TOOLBARAUDIO_H

#include <memory>

#include "patcherwindow/toolbarcontrol.h"

#include "kivo/transport.h"

struct t_toolbartransport;
struct t_toolbaraudiopower;
struct t_toolbarmeterslider;

class KIVO_INTERNAL ToolbarTransportComponent : public ToolbarControlComponent {
public:
    ToolbarTransportComponent(PatcherToolbarItemComponent *item, t_object *owner, t_jcontrol *control);

    // The object's answers: the signature's numerator, running, the beat
    // within the bar counting from 1.
    long getTimeSigNumerator() const;
    bool isPlaying() const;
    long currentBeat() const;

    // (x0, y0) is the top left of the ring's bounding square.
    static juce::Path getPlayButtonPath(float x0, float y0);
    static juce::Path getPauseButtonPath(float x0, float y0);
    // The arc around `centre` from `from` to `to` radians, clockwise from
    // 12 o'clock.
    static juce::Path getArcPath(juce::Point<float> centre, float from, float to);

    void mouseMove(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;

    static constexpr float kRadius = 9.5f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarTransportComponent)
};

class KIVO_INTERNAL ToolbarAudioPowerComponent : public ToolbarControlComponent {
public:
    ToolbarAudioPowerComponent(PatcherToolbarItemComponent *item, t_object *owner, t_jcontrol *control);

    // The top patcher isolates its audio, or the mixer owner is exclusive.
    bool isLocal() const;

    void mouseMove(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;

    juce::Colour audioColour, localAudioColour;
    std::unique_ptr<juce::Drawable> powerIcon; // null when the icon is missing

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarAudioPowerComponent)
};

class KIVO_INTERNAL ToolbarMeterSliderComponent : public ToolbarControlComponent, private juce::Timer {
public:
    ToolbarMeterSliderComponent(PatcherToolbarItemComponent *item, t_object *owner, t_jcontrol *control);
    ~ToolbarMeterSliderComponent() override;

    // Reads the gain control's gain into the slider position.
    void updateGainSliderPosition();
    bool isLocal() const;
    int getMeterLevel(int channel) const noexcept { return meterLevels[channel & 1]; }
    bool isPolling() const { return isTimerRunning(); }
    // One poll of the meter (what the 33 ms timer does).
    void pollMeter() { timerCallback(); }

    // The gain law and its inverse, the meter's level for a peak in dB and
    // the slider position for a pointer at y in a slider h pixels high.
    static double gainForPosition(int position);
    static int positionForGain(double gain);
    static int levelForPeak(double db);
    // -1 when the slider has no travel (h <= 16).
    static int positionForY(int y, int h);

    void drawMeter(juce::Graphics &g, int channel, juce::Colour lower, juce::Colour middle, juce::Colour top,
                   juce::Rectangle<int> column);

    void mouseMove(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void enablementChanged() override;
    void paint(juce::Graphics &g) override;

    static constexpr double kGainMidiPower = 4.816783015053441;

private:
    void timerCallback() override;
    void setFromPointer(const juce::MouseEvent &e);

    int meterLevels[2] = {0, 0};
    t_toolbarmeterslider *meterSlider;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarMeterSliderComponent)
};

// The time until the next beat boundary of a running transport at `ticks`,
// in whole milliseconds; -1 when the transport is missing or not running.
KIVO_INTERNAL long toolbartransport_beatdelay(t_itm *t, double ticks);
// What the beat clock of a "toolbartransport" object does on a tick.
KIVO_INTERNAL void toolbartransport_tick(t_object *x);
// The transport's time object (borrowed, referenced by the control).
KIVO_INTERNAL t_itm *toolbartransport_getitm(t_object *x);

// The mixer objects of a "toolbarmeterslider" object (null until made).
KIVO_INTERNAL t_object *toolbarmeterslider_gaincontrol(t_object *x);
KIVO_INTERNAL t_object *toolbarmeterslider_audiometer(t_object *x);
KIVO_INTERNAL t_object *toolbarmeterslider_mixerglobal(t_object *x);

// Register the nobox classes.
void toolbartransport_initclass();
void toolbaraudiopower_initclass();
void toolbarmeterslider_initclass();

#endif
