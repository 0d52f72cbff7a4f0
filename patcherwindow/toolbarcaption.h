/*
 * Captions: the small label bubbles that appear next to a toolbar item, the
 * toolbar's pin, or a part of a box (through the nobox class "caption").
 *
 * A caption is a temporary desktop window that ignores clicks and keys. It
 * shows after 500 ms (at once when asked, e.g. when the pointer moves on
 * from a neighbouring item), then polls the pointer every 250 ms and goes
 * away once the pointer has left its anchor.
 *
 * States: delayed (timer 500 ms, not visible) -> shown (timer 250 ms) ->
 * deleted (through its container's hideCaption, or by itself without one).
 *
 * Ownership: a ToolbarCaptionContainer owns its caption; a caption without
 * a container deletes itself when the pointer leaves. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_TOOLBARCAPTION_H
#define KIVO_PATCHERWINDOW_TOOLBARCAPTION_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>

#include "kivo/export.h"

class ToolbarCaptionComponent;

// Anything that shows a caption: items, the pin, the "caption" object.
class KIVO_INTERNAL ToolbarCaptionContainer {
public:
    virtual ~ToolbarCaptionContainer();
    // Deletes the caption, if any.
    virtual void hideCaption();
    ToolbarCaptionComponent *getCaptionComponent() const noexcept { return caption.get(); }
    // Takes `c` as this container's caption, deleting the one before.
    void setCaption(std::unique_ptr<ToolbarCaptionComponent> c);

protected:
    std::unique_ptr<ToolbarCaptionComponent> caption; // null when none
};

class KIVO_INTERNAL ToolbarCaptionComponent : public juce::Component, private juce::Timer {
public:
    // Sides: 0 above, 1 below, 2 right of, 3 left of the anchor (the
    // toolbar positions bottom, top, left, right). `anchor` and `bounds`
    // are screen rectangles; the caption is kept inside `bounds`.
    // `container` may be null (the caption then deletes itself).
    ToolbarCaptionComponent(ToolbarCaptionContainer *container, const juce::String &text, juce::Rectangle<int> anchor,
                            int side, juce::Rectangle<int> bounds, juce::Colour textColour,
                            juce::Colour backgroundColour, bool overTabs);
    ~ToolbarCaptionComponent() override;

    // Keeps the edge that faces the anchor (left for side 2, right for side
    // 3, the centre for 0 and 1). Nothing when unchanged.
    void setText(const juce::String &text);
    const juce::String &getText() const noexcept { return text; }
    // At once (then polls every 250 ms), or after 500 ms.
    void show(bool immediately);

    static constexpr int kHeight = 26;
    static juce::Font captionFont();
    // The caption's bounds for a text width and anchor, before it is kept
    // inside `bounds`.
    static juce::Rectangle<int> placeFor(int width, juce::Rectangle<int> anchor, int side);

    void paint(juce::Graphics &g) override;

private:
    void timerCallback() override;
    void putOnDesktop();

    ToolbarCaptionContainer *container; // may be null; owns this caption when set
    juce::String text;
    juce::Font font;
    juce::Rectangle<int> anchor;
    int side;
    juce::Colour textColour, backgroundColour;
    bool overTabs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarCaptionComponent)
};

// Registers the nobox class "caption" ("show", "hide").
void caption_initclass();

#endif
