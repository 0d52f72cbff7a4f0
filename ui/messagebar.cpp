/*
 * The message bar, its check box and its link button (see messagebar.h).
 *
 * Invariants:
 * - linkURL and linkButton exist together or not at all.
 * - A check box exists only while dontShowId is set.
 * - clearButtonHot implies clearButtonDown: both belong to one press that
 *   began on the clear square.
 * - The link sits right of the message, at x = hyperLinkWidth() + 30, both
 *   when it is added and on every later layout, so the text it follows
 *   never lies under it.
 */
#include "ui/messagebar.h"

#include <cmath>

#include "kivo/alerts.h"
#include "kivo/dictionary.h"
#include "platform/urlopen.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"
#include "ui/ui_hooks.h"

namespace {

// The bar is always this many pixels high, and its height is also the side of the square clear
// area at the right end that paint, inClearSquare and the mouse handlers share.
constexpr int kBarHeight = 26;

// Falls back to an empty face name when ui_systemfontname returns null; the bar, its check box and
// its link all use this 14-point font.
juce::Font messagebar_font() {
    const char *name = ui_systemfontname();
    return juce::Font(juce::String::fromUTF8(name ? name : ""), 14.0f, juce::Font::plain);
}

// One opener is shared by every link button and is built on first use; setBrowserOpener swaps it,
// so tests can replace or empty it.
KivoHyperlinkButton::BrowserOpener &browser_opener() {
    static KivoHyperlinkButton::BrowserOpener opener = [](const juce::URL &url) {
        // A test run never starts a browser.
        if (g_kivo_testing_dialogsuppress) return;
        kivo::platform::url_open(url.toString(true).toRawUTF8());
    };
    return opener;
}

// Truncates toward zero, so a 40.7-pixel string counts as 40.
int text_width(const juce::Font &f, const juce::String &s) { return static_cast<int>(f.getStringWidthFloat(s)); }

} // namespace

// ---- the check box

void CheckBoxToggleButton::paintButton(juce::Graphics &g, bool, bool) {
    // A disabled box draws at half the alpha of its text colour.
    juce::Colour c = findColour(juce::ToggleButton::textColourId);
    if (!isEnabled()) c = c.withMultipliedAlpha(0.5f);
    g.setColour(c);
    const float f = font.getHeight();
    // The box side follows the font: a 14-point font gives an 11-pixel box, centred at y = (26 -
    // 11) / 2 = 7 in a 26-pixel button.
    const int s = static_cast<int>(f - 3);
    const int y = static_cast<int>((getHeight() - s) / 2.0);
    g.drawRect(4, y, s, s, 1);
    if (getToggleState()) {
        // The two diagonals of the cross run from x = 7 to x = s + 1, inside the box drawn from x
        // = 4.
        g.drawLine(7.0f, static_cast<float>(y + 3), static_cast<float>(s + 1), static_cast<float>(y + s - 3), 2.0f);
        g.drawLine(7.0f, static_cast<float>(y + s - 3), static_cast<float>(s + 1), static_cast<float>(y + 3), 2.0f);
    }
    g.setFont(font);
    // The label starts at f - 1 + 8, for example 21 for a 14-point font, just right of the box.
    g.drawText(getButtonText(), static_cast<int>(f - 1 + 8), 0, getWidth() - s - 8, getHeight(),
               juce::Justification::centredLeft, true);
}

// ---- the link button

KivoHyperlinkButton::BrowserOpener KivoHyperlinkButton::setBrowserOpener(BrowserOpener opener) {
    // The old opener is moved out before the new one goes in, and it is returned so a caller can
    // put it back later.
    BrowserOpener previous = std::move(browser_opener());
    browser_opener() = std::move(opener);
    return previous;
}

void KivoHyperlinkButton::clicked() {
    const juce::URL url = getURL();
    const juce::String text = url.toString(false);
    const int colon = text.indexOfChar(':');
    // The scheme is the text before the first colon, so a URL that starts with a colon has no
    // scheme and opens nothing.
    const juce::String scheme = colon > 0 ? text.substring(0, colon) : juce::String();
    // Only schemes that start with "http", in any case, reach the opener, and nothing happens if
    // the opener is empty.
    if (scheme.startsWithIgnoreCase("http") && browser_opener()) browser_opener()(url);
}

// ---- the bar

MessageBarComponent::MessageBarComponent() : barFont(messagebar_font()) { setSize(0, kBarHeight); }

MessageBarComponent::~MessageBarComponent() {
    removeHyperLink();
    checkBox.reset();
}

void MessageBarComponent::addListener(MessageBarComponentListener *listener) {
    // A null listener is never added.
    if (listener) listeners.add(listener);
}

void MessageBarComponent::removeListener(MessageBarComponentListener *listener) {
    listeners.removeFirstMatchingValue(listener);
}

// Returns true when there is nothing to show, either because the message is empty or because the
// preferences hold a non-zero value under the dont-show id; the prefix and message are stored
// either way.
bool MessageBarComponent::setMessage(const juce::String &newPrefix, const juce::String &newMessage,
                                     const juce::String &linkText, const juce::String &hyperlink,
                                     t_symbol *newDontShowId, const juce::String &dontShowText) {
    prefix = newPrefix;
    message = newMessage;
    bool suppressed = false;
    if (newDontShowId) {
        t_atom_long v = 0;
        // With no dictionary or no such key, v stays 0 and the message shows.
        if (t_dictionary *d = simpleprefs_dictionary()) dictionary_getlong(d, newDontShowId, &v);
        suppressed = v != 0;
    }
    bool empty = message.isEmpty() || suppressed;
    if (empty) {
        removeHyperLink();
        dontShowId = nullptr;
        checkBox.reset();
    } else {
        // The check box is set up before the link is rebuilt; both changes end with a call to
        // resized.
        setDontShowAgain(newDontShowId, dontShowText);
        // A new message never keeps the link of the one before.
        removeHyperLink();
        if (linkText.isNotEmpty() || hyperlink.isNotEmpty()) addHyperLink(linkText, hyperlink);
    }
    repaint();
    return empty;
}

void MessageBarComponent::setDontShowAgain(t_symbol *id, const juce::String &text) {
    // An existing check box is kept with its old label; only a missing one is created, and it is
    // given the bar font and grey text.
    dontShowId = id;
    if (!id) {
        checkBox.reset();
    } else if (!checkBox) {
        const juce::String label = text.isNotEmpty() ? text : juce::String::fromUTF8(str_tr("Don't show again"));
        checkBox = std::make_unique<CheckBoxToggleButton>(label);
        addAndMakeVisible(*checkBox);
        checkBox->font = barFont;
        checkBox->setColour(juce::ToggleButton::textColourId, juce::Colours::grey);
        checkBox->addListener(this);
    }
    resized();
}

void MessageBarComponent::addHyperLink(const juce::String &linkText, const juce::String &url) {
    removeHyperLink();
    // The URL object must exist before the button that refers to it, and removeHyperLink destroys
    // them in the reverse order.
    linkURL = std::make_unique<juce::URL>(url);
    linkButton = std::make_unique<KivoHyperlinkButton>(linkText, *linkURL);
    addAndMakeVisible(*linkButton);
    linkButton->setFont(barFont.withStyle(juce::Font::underlined), false, juce::Justification::centred);
    linkButton->addListener(this);
    resized();
}

void MessageBarComponent::removeHyperLink() {
    linkButton.reset();
    linkURL.reset();
}

int MessageBarComponent::hyperLinkWidth() const {
    float w = barFont.getStringWidthFloat(message);
    if (prefix.isNotEmpty()) w += barFont.getStringWidthFloat(prefix) + barFont.getStringWidthFloat(":");
    // The width is capped at the bar width minus 36: in a 300-pixel bar, 400 pixels of text give
    // 264, so the link sits at x = 294.
    return static_cast<int>(std::min(w, static_cast<float>(getWidth() - 36)));
}

int MessageBarComponent::prefixWidth() const {
    // The colon is counted even when there is no prefix, so the message in paint always starts at
    // least 16 pixels plus that width from the left.
    return static_cast<int>(barFont.getStringWidthFloat(prefix) + barFont.getStringWidthFloat(":"));
}

bool MessageBarComponent::inClearSquare(juce::Point<int> p) const {
    const int w = getWidth(), h = getHeight();
    // The clear square is the rightmost h-by-h area of the bar.
    return p.y >= 0 && p.y < h && p.x >= w - h && p.x < w;
}

void MessageBarComponent::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    g.setGradientFill(juce::ColourGradient(juce::Colour(255, 242, 182), 0, 0, juce::Colour(250, 231, 147), 0,
                                           static_cast<float>(h), false));
    g.fillAll();

    g.setColour(juce::Colours::black);
    if (prefix.isNotEmpty()) {
        const juce::Font underlined = barFont.withStyle(juce::Font::underlined);
        g.setFont(underlined);
        g.drawText(prefix, 10, 0, w - h, h, juce::Justification::centredLeft, true);
        g.setFont(barFont);
        g.drawText(":", 10 + text_width(underlined, prefix), 0, 100, h, juce::Justification::centredLeft, false);
    }
    g.setFont(barFont);
    const int pw = prefixWidth();
    // The 38 pixels taken from the width keep the message clear of the close circle.
    g.drawText(message, pw + 16, 0, w - pw - 38, h, juce::Justification::centredLeft, true);

    const int off = clearButtonHot ? 1 : 0;
    // For h = 26 the 12-pixel circle sits at x = w - 19, y = 7, and it moves one pixel right and
    // down while a press is over it.
    const float x = static_cast<float>(w - (h / 2 - 6 + 12) + off), y = static_cast<float>(h / 2 - 6 + off);
    g.setColour(juce::Colours::grey);
    g.fillEllipse(x, y, 12, 12);
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.drawLine(x + 3, y + 3, x + 9, y + 9, 1.5f);
    g.drawLine(x + 3, y + 9, x + 9, y + 3, 1.5f);

    g.setColour(juce::Colour(182, 186, 192));
    g.fillRect(0, h - 1, w, 1);
}

void MessageBarComponent::resized() {
    const int w = getWidth(), h = getHeight();
    if (linkButton) {
        const juce::Font underlined = barFont.withStyle(juce::Font::underlined);
        // This is the same x as in paint's layout of the message, so the link follows the visible
        // text.
        linkButton->setBounds(hyperLinkWidth() + 30, 0, text_width(underlined, linkButton->getButtonText()) + 3, h);
    }
    if (checkBox) {
        const float tw = barFont.getStringWidthFloat(checkBox->getButtonText());
        // cw is the label offset used in paintButton plus the label width, so the whole drawn
        // check box fits its bounds.
        const float cw = static_cast<float>(static_cast<int>(checkBox->font.getHeight() - 1 + 8)) + tw;
        // xc follows clearButtonHot as paint does, which is why mouseDrag calls resized when the
        // hot state changes.
        const int xc = w - (h / 2 - 6 + 12) + (clearButtonHot ? 1 : 0);
        checkBox->setBounds(static_cast<int>(static_cast<float>(xc) - 12 - cw), 0, static_cast<int>(cw), h);
        const float needed = barFont.getStringWidthFloat(message) + static_cast<float>(prefixWidth()) + 12 + cw + 36;
        // The check box is hidden unless the bar is wider than the message, the prefix, the box
        // and 48 pixels of margin.
        checkBox->setVisible(static_cast<float>(w) > needed);
    }
}

void MessageBarComponent::mouseDown(const juce::MouseEvent &e) {
    if (e.x < getWidth() - getHeight()) {
        // Listeners are walked from the last one down, and the index is checked again each time
        // because a callback may remove listeners.
        for (int i = listeners.size(); --i >= 0;) {
            if (i < listeners.size()) listeners[i]->messageBarClicked(this);
        }
        return;
    }
    // Only the x position is tested here, so a press anywhere in the rightmost h pixels starts a
    // clear press.
    clearButtonDown = clearButtonHot = true;
    repaint();
}

void MessageBarComponent::mouseDrag(const juce::MouseEvent &e) {
    if (!clearButtonDown) return;
    const bool hot = inClearSquare(e.getPosition());
    // Nothing is redrawn unless the pointer has crossed the edge of the square.
    if (hot == clearButtonHot) return;
    clearButtonHot = hot;
    resized();
    repaint();
}

void MessageBarComponent::mouseUp(const juce::MouseEvent &) {
    if (!clearButtonDown) return;
    // A listener may delete the bar, so each call is followed by a check of the safe pointer, and
    // no member is touched once it is gone.
    juce::Component::SafePointer<MessageBarComponent> self(this);
    if (clearButtonHot) {
        clearButtonHot = false;
        // A listener may clear the error, which can take the bar away.
        for (int i = listeners.size(); --i >= 0;) {
            if (i < listeners.size()) listeners[i]->messageBarClearButtonClicked(this);
            if (!self) return;
        }
    }
    clearButtonDown = false;
    resized();
    repaint();
}

void MessageBarComponent::buttonClicked(juce::Button *button) {
    // Listener calls stop once the bar is deleted or a listener has swapped in a new link button.
    if (button && button == linkButton.get()) {
        juce::Component::SafePointer<MessageBarComponent> self(this);
        for (int i = listeners.size(); --i >= 0;) {
            if (i < listeners.size()) listeners[i]->messageBarLinkButtonClicked(this, button);
            // A listener that replaced the message took this button away.
            if (!self || button != linkButton.get()) return;
        }
    } else if (button && button == checkBox.get()) {
        if (dontShowId) {
            // The stored 1 or 0 is the value setMessage reads to decide whether this message is
            // suppressed next time.
            if (t_dictionary *d = simpleprefs_dictionary())
                dictionary_appendlong(d, dontShowId, checkBox->getToggleState() ? 1 : 0);
        }
    }
}
