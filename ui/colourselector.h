/*
 * The colour selector: a saturation/brightness plane beside a hue strip,
 * red, green, blue and alpha sliders whose numbers read in one of three
 * formats (0-255, 0-1, hex), a preview that can be dragged as a colour,
 * and swatches. `ColourSelectorWithSwatches` shows the application's 56
 * swatches (ui/swatches.h); the plain selector has none.
 *
 * The colour is kept with its hue, saturation and brightness beside it, so
 * that a grey or black colour keeps the hue the user chose. A change made
 * by the user is announced with the asynchronous change message; a
 * colour set silently is not.
 *
 * The plane's picture depends only on the hue and the size: it is drawn
 * once into an image per hue and copied on each paint, so dragging across
 * the plane costs one image copy per repaint.
 *
 * Includes: the UI library, kivo/ (C), ui/swatches.h. Main thread only.
 */
#ifndef KIVO_UI_COLOURSELECTOR_H
#define KIVO_UI_COLOURSELECTOR_H

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/export.h"

class JColourComponentSlider;
class ColourTextButton;
class JColourSpaceView;
class JHueSelectorComp;
class ColourDisplayComp;
class SwatchComponent;

class KIVO_INTERNAL JColourSelector : public juce::Component,
                                      public juce::ChangeBroadcaster,
                                      public juce::Slider::Listener,
                                      public juce::Button::Listener {
public:
    enum SectionFlags {
        showAlphaChannel = 1,
        showColourAtTop = 2,
        showSliders = 4,
        showColourspace = 8,
        showButtons = 16,
    };
    // The buttons' ids.
    enum ButtonIds { button0to255 = 1, button0to1, buttonHex, buttonStore, buttonLoad, buttonSave };

    explicit JColourSelector(int sectionFlags = 31, int edgeGap = 4, int gapAroundColourSpaceComponent = 7);
    ~JColourSelector() override;

    // Sets the colour (made opaque without the alpha section); silent:
    // no change message for this change.
    void setCurrentColour(juce::Colour c, bool silent);
    juce::Colour getCurrentColour() const;
    void setHue(float h);
    void setSV(float s, float v);
    float getHue() const { return h; }
    float getSaturation() const { return s; }
    float getBrightness() const { return v; }
    // Brings the sliders, the plane, the strip and the preview up to the
    // colour, and announces it unless the change was silent.
    void update();
    // 1 "0-255", 2 "0-1", 3 "hex"; also the mode of selectors made later.
    void setDisplayMode(int mode);
    int getDisplayMode() const { return displayMode; }
    bool isStoreMode() const { return storeMode; }
    // The swatch-file buttons' actions: a file dialog, then the store.
    void loadFile();
    void saveFile();

    virtual int getNumSwatches() const { return 0; }
    virtual juce::Colour getSwatchColour(int) const { return juce::Colours::black; }
    virtual void setSwatchColour(int, juce::Colour) {}

    void buttonStateChanged(juce::Button *) override {}
    void buttonClicked(juce::Button *) override;
    void sliderValueChanged(juce::Slider *) override;

    void mouseDown(const juce::MouseEvent &) override {}
    void mouseDrag(const juce::MouseEvent &) override {}
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &) override;
    bool keyPressed(const juce::KeyPress &) override;
    void focusLost(FocusChangeType) override;
    void resized() override;
    void inputAttemptWhenModal() override;

    // The parts, for the swatches, the box and tests. Null when the
    // section is off (or the index is out of range).
    juce::Slider *getSlider(int index) const;          // 0 red .. 3 alpha
    juce::TextButton *getButton(int id) const;         // ButtonIds
    juce::Component *getColourSpace() const;           // the plane
    juce::Component *getHueStrip() const;
    juce::Component *getPreview() const;
    juce::Component *getSwatch(int index) const;
    int getTopHeight() const { return topHeight; }
    // The typed text of a slider as a value, and a value as its text, in
    // the given display mode.
    static double valueFromText(const juce::String &text, int mode);
    static juce::String textFromValue(double value, int mode);
    // Swatch i was clicked: stores the colour there in store mode, else
    // takes the swatch's colour.
    void swatchClicked(int index);

private:
    friend class JColourComponentSlider;
    friend class ColourDisplayComp;
    int numSliders() const { return (flags & showAlphaChannel) ? 4 : 3; }
    void dragPreview(const juce::MouseEvent &e, juce::Component &preview);

    juce::Colour colour{juce::Colours::white};
    float h = 0.0f, s = 0.0f, v = 1.0f;
    int flags;
    int edge;
    int gapAroundColourSpace;
    int topHeight = 0;
    bool storeMode = false;
    int displayMode = 2;
    bool silent = false;

    std::unique_ptr<juce::LookAndFeel> buttonLook; // the buttons' font; outlives them
    std::unique_ptr<JColourComponentSlider> sliders[4];
    std::unique_ptr<ColourTextButton> buttons[6];
    std::unique_ptr<JColourSpaceView> colourSpace;
    std::unique_ptr<JHueSelectorComp> hueSelector;
    std::unique_ptr<ColourDisplayComp> preview;
    std::vector<std::unique_ptr<SwatchComponent>> swatchComponents;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JColourSelector)
};

// The selector of boxes and panels: the application's 56 swatches.
class KIVO_INTERNAL ColourSelectorWithSwatches : public JColourSelector {
public:
    ColourSelectorWithSwatches(int sectionFlags = 31, int edgeGap = 4, int gapAroundColourSpaceComponent = 7);
    ~ColourSelectorWithSwatches() override;
    int getNumSwatches() const override;
    juce::Colour getSwatchColour(int index) const override;
    void setSwatchColour(int index, juce::Colour c) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColourSelectorWithSwatches)
};

namespace kivo::ui {
// Tests and benchmarks: how many times a plane drew its picture afresh.
KIVO_INTERNAL long colourspace_renders();
} // namespace kivo::ui

#endif
