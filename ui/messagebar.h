/*
 * The message bar: the yellow strip a patcher window shows above the
 * patcher for the patcher's first pending error. It shows an optional
 * prefix (the erring object's class, underlined), the message, an optional
 * link, an optional "Don't show again" check box and a round clear button
 * at its right end, and tells its listeners about clicks; what a click
 * means is the listener's business.
 *
 * Also here: the labelled check box it uses (CheckBoxToggleButton, also a
 * plain check box elsewhere) and its link button (KivoHyperlinkButton),
 * which opens only http and https addresses in the browser.
 *
 * States: empty (no link, no check box; its owner hides it) and showing;
 * setMessage moves between them.
 *
 * Includes: the UI library, kivo/ (C). Main thread only.
 */
#ifndef KIVO_UI_MESSAGEBAR_H
#define KIVO_UI_MESSAGEBAR_H

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/symbol.h"

class MessageBarComponent;

// A toggle drawn as a small square with a cross, then its text.
class KIVO_INTERNAL CheckBoxToggleButton : public juce::ToggleButton {
public:
    using juce::ToggleButton::ToggleButton;
    juce::Font font; // the owner sets it

protected:
    void paintButton(juce::Graphics &g, bool isMouseOver, bool isButtonDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CheckBoxToggleButton)
};

// A link button that opens its address in the browser only when the
// scheme begins with "http"; other links (such as "kivo:") reach only the
// button's listeners.
class KIVO_INTERNAL KivoHyperlinkButton : public juce::HyperlinkButton {
public:
    using juce::HyperlinkButton::HyperlinkButton;

    // What opens an http address; by default the desktop's browser. Tests
    // replace it so that no browser ever starts. Returns the previous one.
    using BrowserOpener = std::function<void(const juce::URL &)>;
    static BrowserOpener setBrowserOpener(BrowserOpener opener);

protected:
    void clicked() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivoHyperlinkButton)
};

// Told about clicks on the bar, last registered first.
class KIVO_INTERNAL MessageBarComponentListener {
public:
    // A press on the bar left of the clear button.
    virtual void messageBarClicked(MessageBarComponent *bar) = 0;
    // A completed click on the clear button.
    virtual void messageBarClearButtonClicked(MessageBarComponent *bar) = 0;
    // A click on the link; button is the link button (a juce::HyperlinkButton).
    virtual void messageBarLinkButtonClicked(MessageBarComponent *bar, juce::Button *button) = 0;
    virtual ~MessageBarComponentListener() = default;
};

class KIVO_INTERNAL MessageBarComponent : public juce::Component, public juce::TooltipClient, public juce::Button::Listener {
public:
    // Width 0, height 26.
    MessageBarComponent();
    ~MessageBarComponent() override;

    // Listeners are borrowed; a listener must remove itself before it goes.
    void addListener(MessageBarComponentListener *listener);
    void removeListener(MessageBarComponentListener *listener);

    // Shows a message; true when there is nothing to show (an empty
    // message, or one whose don't-show-again identifier is set non-zero in
    // the simple preferences). dontShowId may be null.
    bool setMessage(const juce::String &prefix, const juce::String &message, const juce::String &linkText,
                    const juce::String &hyperlink, t_symbol *dontShowId, const juce::String &dontShowText);
    // Adds the "Don't show again" check box for id (null: removes it); an
    // existing check box stays as it is.
    void setDontShowAgain(t_symbol *id, const juce::String &text);
    void addHyperLink(const juce::String &linkText, const juce::String &url);
    void removeHyperLink();
    // The width of prefix, ":" and message in the bar font, at most the bar
    // width - 36.
    int hyperLinkWidth() const;
    // The width of the prefix and ":" in the bar font.
    int prefixWidth() const;

    juce::String getTooltip() override { return {}; }

    const juce::String &getPrefix() const { return prefix; }
    const juce::String &getMessage() const { return message; }
    // The link button and check box, null when absent; owned by the bar.
    KivoHyperlinkButton *getLinkButton() const { return linkButton.get(); }
    CheckBoxToggleButton *getCheckBox() const { return checkBox.get(); }
    const juce::Font &getBarFont() const { return barFont; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void buttonClicked(juce::Button *button) override;

private:
    bool inClearSquare(juce::Point<int> p) const;

    juce::Array<MessageBarComponentListener *> listeners; // borrowed
    juce::String prefix, message;
    juce::Font barFont;
    bool clearButtonDown = false, clearButtonHot = false;
    std::unique_ptr<juce::URL> linkURL;
    std::unique_ptr<KivoHyperlinkButton> linkButton;
    std::unique_ptr<CheckBoxToggleButton> checkBox;
    t_symbol *dontShowId = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MessageBarComponent)
};

#endif
