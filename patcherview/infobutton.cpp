/*
 * The information button: see infobutton.h.
 */
#include "patcherview/infobutton.h"

#include "kivo/jmenu.h"
#include "patcherview/dataviewcomponent.h"
#include "prefs/preferences.h"
#include "ui/bubbles.h"

namespace {

juce::Colour infobutton_colour(const char *name, juce::Colour fallback) {
    t_jrgba c;
    if (jcolor_getcolor(gensym(name), &c, nullptr) != 0) return fallback;
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

} // namespace

InfoButtonComponent::InfoButtonComponent(DataViewComponent *o, juce::Colour letter, juce::Colour circle)
    : owner(o), letterColour(letter), circleColour(circle) {
    // The button fills only an ellipse, so it stays non-opaque to let whatever is behind show
    // through its corners.
    setOpaque(false);
}

InfoButtonComponent::~InfoButtonComponent() { bubble.reset(); }

void InfoButtonComponent::timerCallback() {
    // Stopping first makes the timer a one-shot. The desktop check keeps a second tick from adding
    // the button to the desktop twice.
    stopTimer();
    if (isOnDesktop()) return;
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
    setVisible(true);
}

void InfoButtonComponent::paint(juce::Graphics &g) {
    // The circle darkens by 30% under the pointer; mouseEnter and mouseExit repaint so the change
    // shows.
    g.setColour(isMouseOver() ? circleColour.darker(0.3f) : circleColour);
    g.fillEllipse(getLocalBounds().toFloat());
    t_symbol *name = preferences_getsystemfontname_style(1, 1);
    juce::Font f(juce::String::fromUTF8(name ? name->name : ""), 11.5f, juce::Font::bold | juce::Font::italic);
    g.setFont(f);
    g.setColour(letterColour);
    // Drawing from y = 1 with one pixel less height sets the letter a pixel lower than true
    // centring.
    g.drawText("i", 0, 1, getWidth(), getHeight() - 1, juce::Justification::centred, false);
}

void InfoButtonComponent::mouseEnter(const juce::MouseEvent &) {
    showBubble();
    repaint();
}

void InfoButtonComponent::mouseExit(const juce::MouseEvent &) {
    bubble.reset();
    repaint();
}

void InfoButtonComponent::showBubble() {
    char *text = nullptr;
    // The clue is found from the cell recorded in section, row and column. Without an owner or
    // with an empty clue, no bubble is made and getBubbleText stays empty.
    if (owner) owner->getCellClue(section, row, column, &text);
    if (!text || !*text) return;
    auto b = std::make_unique<MyBubbleMessageComponent>();
    b->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                    juce::ComponentPeer::windowIgnoresKeyPresses);
    b->setAlwaysOnTop(true);
    b->setFadeTimes(0, 0);
    b->setShowArrow(true);
    b->centerMode = true;
    const juce::Colour back = infobutton_colour("assistance_background", juce::Colour(0xfff5f5dc));
    // The border is the background made 15% darker and fully opaque.
    b->setColours(back, back, back.darker(0.15f).withAlpha(1.0f));
    b->textColour = infobutton_colour("assistance_text", juce::Colours::black);
    b->setRound(4);
    const juce::Rectangle<int> r = getScreenBounds();
    // The arrow points at the middle of the button's bottom edge, in screen pixels.
    b->showAt(r.getX() + getWidth() / 2, r.getBottom(), r, juce::String::fromUTF8(text));
    // Assigning deletes any bubble an earlier showBubble left.
    bubble = std::move(b);
}

juce::String InfoButtonComponent::getBubbleText() const { return bubble ? bubble->getText() : juce::String(); }
