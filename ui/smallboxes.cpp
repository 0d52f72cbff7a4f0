/*
 * The close button and the index tabs (see smallboxes.h).
 *
 * Invariants:
 * - A CloseButton made for a box listens to itself through its own
 *   CloseButtonBoxListener, removed before it is deleted.
 * - RolodexComponent::tabHeight is height / 28 after every resize (0 for a
 *   component of height 0), so a tab index is floor(y / tabHeight).
 */
#include "ui/smallboxes.h"

#include <cmath>

#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "ui/ui_hooks.h"

namespace {

// Falls back to an empty family name when ui_systemfontname returns null, at a fixed 12-point
// plain size.
juce::Font rolodex_font() {
    const char *name = ui_systemfontname();
    return juce::Font(juce::String::fromUTF8(name ? name : ""), 12.0f, juce::Font::plain);
}

} // namespace

// ---- the close button

void CloseButtonBoxListener::buttonClicked(juce::Button *) {
    if (box) object_method(box, gensym("click"));
}

CloseButton::CloseButton(const juce::String &text, t_object *box)
    : juce::Button(text), normalColour(juce::Colours::lightgrey.darker(0.2f)),
      overColour(juce::Colours::lightgrey.darker(0.3f)), downColour(juce::Colours::lightgrey) {
    // The button never takes the keyboard focus or comes to the front, so clicking it leaves the
    // focus and stacking of the view around it as they were.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setBroughtToFrontOnMouseClick(false);
    if (box) {
        // The listener belongs to this button. It is made only when a box is given, so a button
        // built without a box sends nothing.
        boxListener = std::make_unique<CloseButtonBoxListener>(box);
        addListener(boxListener.get());
    }
}

CloseButton::~CloseButton() {
    // The listener is removed here, before the unique_ptr member deletes it after this body, so
    // the button never holds a pointer to a deleted listener.
    if (boxListener) removeListener(boxListener.get());
}

void CloseButton::paintButton(juce::Graphics &g, bool isMouseOver, bool isButtonDown) {
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // Pressed colour shows only while the pointer is still over the button. A press dragged off
    // the button shows the normal colour.
    g.setColour(isMouseOver && isButtonDown ? downColour : isMouseOver ? overColour : normalColour);
    g.fillEllipse(0, 0, w, h);
    // The cross is inset by 30% of the width on both axes. For example, w = 20 gives d = 6, so the
    // lines run from (6, 6) to (14, h - 6).
    const float d = 0.3f * w;
    g.setColour(juce::Colours::white);
    g.drawLine(d, d, w - d, h - d, 1.0f);
    g.drawLine(w - d, d, d, h - d, 1.0f);
}

// ---- the index tabs

RolodexComponent::RolodexComponent(t_object *box, int initialTab)
    : box(box), font(rolodex_font()), selected(juce::jlimit(0, numTabs - 1, initialTab)) {}

RolodexComponent::~RolodexComponent() = default;

int RolodexComponent::tabAt(float y) const {
    // tabHeight is 0 until the first resize, so no tab can be hit before then.
    if (tabHeight <= 0 || y < 0) return -1;
    // For a height of 280, tabHeight is 10. Then y = 35 gives tab 3 ("C"), and y = 280 gives 28,
    // which is past the last tab and returns -1.
    const int i = static_cast<int>(std::floor(y / tabHeight));
    return i < numTabs ? i : -1;
}

void RolodexComponent::setSelectedTab(int index) {
    index = juce::jlimit(0, numTabs - 1, index);
    if (index == selected) return;
    // selected is stored before the box attribute is set, so a call that comes back with the same
    // index stops at the equality check.
    selected = index;
    if (box) object_attr_setlong(box, gensym("selectedtab"), index);
    repaint();
}

void RolodexComponent::mouseEnter(const juce::MouseEvent &) {
    hover = true;
    repaint();
}

void RolodexComponent::mouseExit(const juce::MouseEvent &) {
    hover = false;
    repaint();
}

// A drag that leaves the column selects nothing: no tab is under it.
void RolodexComponent::mouseDown(const juce::MouseEvent &e) {
    if (int i = tabAt(e.position.y); i >= 0) setSelectedTab(i);
}
// A drag and a release select the same way a press does.
void RolodexComponent::mouseDrag(const juce::MouseEvent &e) { mouseDown(e); }
void RolodexComponent::mouseUp(const juce::MouseEvent &e) { mouseDown(e); }

void RolodexComponent::resized() { tabHeight = static_cast<float>(getHeight()) / numTabs; }

void RolodexComponent::drawTab(juce::Graphics &g, int, juce::Rectangle<float> cell) {
    // The tab is 8 wider than the cell and starts 10 left of it, so its left end and rounded
    // corners stick out past the column.
    const float w = cell.getWidth() + 8;
    float h = font.getHeight() + 4, y = cell.getCentreY() - h / 2;
    // A font taller than the cell is clamped to the cell's own height and top.
    if (h >= cell.getHeight()) {
        h = cell.getHeight();
        y = cell.getY();
    }
    juce::ColourGradient grad(juce::Colour(239, 239, 239), 0, 0, juce::Colour(163, 163, 163), w, 0, false);
    grad.addColour(0.5, juce::Colour(163, 163, 163));
    g.setGradientFill(grad);
    g.fillRoundedRectangle(cell.getX() - 10, y, w, h, 3.0f);
}

void RolodexComponent::paint(juce::Graphics &g) {
    g.setFont(font);
    const float width = static_cast<float>(getWidth());
    for (int i = 0; i < numTabs; ++i) {
        juce::Rectangle<float> cell(2, static_cast<float>(i) * tabHeight, width - 2, tabHeight);
        if (i == selected) {
            drawTab(g, i, cell);
            g.setColour(juce::Colour(30, 30, 30));
        } else {
            // While the pointer is over the column, every unselected letter turns white.
            g.setColour(hover ? juce::Colours::white : juce::Colour(180, 180, 180));
        }
        g.drawText(letters.substring(i, i + 1), cell.toNearestInt(), juce::Justification::centredLeft, false);
    }
}
