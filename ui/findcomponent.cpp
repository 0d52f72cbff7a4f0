/*
 * The find bar and its search field (see findcomponent.h).
 *
 * Invariants:
 * - selectAllButton always exists; it is a child exactly while
 *   selectAllVisible, and the layout reserves its width either way, so
 *   showing or hiding it never moves "Prev" and "Next".
 * - Every message to the master goes through send(), which drops it
 *   without a master.
 * - The field's clearButtonPressed belongs to one press that began inside
 *   the clear box; it is false outside a press.
 */
#include "ui/findcomponent.h"

#include <algorithm>
#include <cmath>

#include "kivo/dispatch.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jmenu.h"
#include "kivo/kivolookandfeel.h"
#include "prefs/translation.h"
#include "ui/ui_hooks.h"

namespace {

// The bar's height in pixels; resized() gives the field and the buttons height h - 6 at y 3,
// leaving three pixels above and below.
constexpr int kFindBarHeight = 26;

// Falls back to an empty font name when the system font name is null; the size is fixed at 14 and
// style takes juce::Font style flags.
juce::Font findbar_font(int style) {
    const char *name = ui_systemfontname();
    return juce::Font(juce::String::fromUTF8(name ? name : ""), 14.0f, style);
}

juce::String findbar_tr(const char *text) { return juce::String::fromUTF8(str_tr(text)); }

// An interface colour (non-zero from the lookup means it is missing), or
// the fallback.
juce::Colour findbar_colour(const char *name, juce::Colour fallback) {
    // Zeroed so that a failed lookup leaves no stray values; on failure the colour is not read at
    // all.
    t_jrgba c{};
    if (jcolor_getcolor(gensym(name), &c, nullptr) != 0) return fallback;
    return juce_color_from_jrgba(c);
}

} // namespace

// ---- the text editor that a click focuses

UnfocusedTextEditor::UnfocusedTextEditor() { setWantsKeyboardFocus(false); }

// The editor does not take focus by keyboard traversal; a click makes it want focus for the moment
// and grabs it, then the base handler places the caret.
void UnfocusedTextEditor::mouseDown(const juce::MouseEvent &e) {
    if (!hasKeyboardFocus(false)) {
        setWantsKeyboardFocus(true);
        grabKeyboardFocus();
    }
    juce::TextEditor::mouseDown(e);
}

// Dropping the wish for focus after the base handler runs means keyboard traversal skips the field
// again until the next click.
void UnfocusedTextEditor::focusLost(FocusChangeType cause) {
    juce::TextEditor::focusLost(cause);
    setWantsKeyboardFocus(false);
}

// ---- the search field

ClearableTextEditor::ClearableTextEditor(bool unfocused) {
    if (unfocused) editor = std::make_unique<UnfocusedTextEditor>();
    else editor = std::make_unique<juce::TextEditor>();
    // Transparent so that the rounded background and focus ring that paint() draws behind the
    // editor show through.
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    // The field draws its own rounded outline.
    editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::highlightColourId,
                      findbar_colour("standardappletexthilite", juce::Colour(0xffb5d5ff)));
    editor->setPopupMenuEnabled(false);
    editor->setIndents(5, 3);
    editor->setFont(findbar_font(juce::Font::plain));
    // Lets textEditorTextChanged track whether the clear button should show; the destructor
    // removes it again.
    editor->addListener(this);
    addAndMakeVisible(*editor);
}

ClearableTextEditor::~ClearableTextEditor() { editor->removeListener(this); }

void ClearableTextEditor::setMargins(int left, int top) { editor->setIndents(left, top); }

void ClearableTextEditor::setBackgroundColour(juce::Colour colour) {
    backgroundColour = colour;
    repaint();
}

void ClearableTextEditor::setMagnifyingGlassColour(juce::Colour colour) {
    glassColour = colour;
    repaint();
}

// Holds a single listener: a later call replaces an earlier one.
void ClearableTextEditor::addClearableTextEditorListener(ClearableTextEditorListener *l) { listener = l; }

void ClearableTextEditor::setHasClearButton(bool on) {
    hasClearButton = on;
    // Recomputed from the current text so that turning the button on with text already present
    // shows it at once.
    clearButtonShown = on && editor->getText().isNotEmpty();
    resized();
    repaint();
}

void ClearableTextEditor::setHasMagnifyingGlass(bool on) {
    hasMagnifyingGlass = on;
    resized();
    repaint();
}

// Reserves 18 pixels on the left for the glass and on the right for the clear button, each capped
// at the width; with width 100 and both set, the editor gets x 18 and width 64.
void ClearableTextEditor::resized() {
    auto r = getLocalBounds();
    if (hasMagnifyingGlass) r.removeFromLeft(std::min(r.getWidth(), 18));
    if (hasClearButton) r.removeFromRight(std::min(r.getWidth(), 18));
    editor->setBounds(r);
}

// The 12 by 12 square of the painted clear circle; with width 100 and height 20 it covers x 82 to
// 93 and y 4 to 15.
bool ClearableTextEditor::inClearBox(juce::Point<int> p) const {
    const int w = getWidth(), c = getHeight() / 2;
    return p.x >= w - 18 && p.x < w - 6 && p.y >= c - 6 && p.y < c + 6;
}

void ClearableTextEditor::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    // The corner radius is 0.4 of the smaller side, rounded; for 250 by 20 that is min(100, 8) =
    // 8. The outline is inset two pixels on every side.
    const float r = static_cast<float>(std::min(std::lround(0.4 * w), std::lround(0.4 * h)));
    const juce::Rectangle<float> outline(2, 2, static_cast<float>(w - 4), static_cast<float>(h - 4));
    g.setColour(backgroundColour);
    g.fillRoundedRectangle(outline, r);
    // Checks the editor and its children; focusOfChildComponentChanged repaints so the ring
    // appears and disappears with focus.
    if (editor->hasKeyboardFocus(true)) {
        juce::Path p;
        p.addRoundedRectangle(outline, r);
        g.setColour(findbar_colour("standardappletexthilite", juce::Colour(0xffb5d5ff)));
        g.strokePath(p, juce::PathStrokeType(2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    const float c = static_cast<float>(h / 2);
    if (hasMagnifyingGlass) {
        g.setColour(glassColour);
        g.drawEllipse(7, c - 5, 8, 8, 2);
        g.drawLine(14, c + 2, 18, c + 6, 2);
    }
    // The cross is drawn only while there is text, darker while a press that began on it is held.
    if (hasClearButton && editor->getText().isNotEmpty()) {
        const float fw = static_cast<float>(w);
        juce::Colour fill = findbar_colour("patcher_io_connected_outside", juce::Colours::grey);
        if (clearButtonPressed) fill = fill.darker(0.4f);
        g.setColour(fill);
        g.fillEllipse(fw - 18, c - 6, 12, 12);
        g.setColour(juce::Colours::white);
        g.drawLine(fw - 15, c - 3, fw - 9, c + 3, 1);
        g.drawLine(fw - 15, c + 3, fw - 9, c - 3, 1);
    }
}

// Presses reach this component only outside the editor child, that is, in the reserved side
// strips; it records whether the press began in the clear box.
void ClearableTextEditor::mouseDown(const juce::MouseEvent &e) {
    clearButtonPressed = inClearBox(e.getPosition());
    repaint();
}

void ClearableTextEditor::mouseUp(const juce::MouseEvent &e) {
    // Clears only when the press both began and ended in the box. The notifying setText lets the
    // editor's listeners, the bar among them, hear the change.
    const bool clear = clearButtonPressed && inClearBox(e.getPosition());
    clearButtonPressed = false;
    repaint();
    if (clear) editor->setText({}, true);
}

void ClearableTextEditor::focusOfChildComponentChanged(FocusChangeType) { repaint(); }

// Repaints only when the clear button's visibility flips, not on every keystroke.
void ClearableTextEditor::textEditorTextChanged(juce::TextEditor &) {
    if (!hasClearButton) return;
    const bool shown = editor->getText().isNotEmpty();
    if (shown == clearButtonShown) return;
    clearButtonShown = shown;
    repaint();
}

// ---- the flat button and the result label

UnderlinedButton::UnderlinedButton(const juce::String &text) : juce::HyperlinkButton(text, juce::URL()) {}

FindComponentLabel::FindComponentLabel(FindComponent &owner, const juce::String &name)
    : juce::Label(name, {}), owner(owner) {
    setFont(findbar_font(juce::Font::plain));
    setColour(juce::Label::textColourId, juce::Colours::white);
}

// A given height is applied first, with width kept at least 1, then the width becomes text width +
// height + 6: text 40 pixels wide at height 20 gives 66.
void FindComponentLabel::changeWidthToFitText(int height) {
    if (height >= 0) setSize(std::max(getWidth(), 1), height);
    setSize(getFont().getStringWidth(getText()) + getHeight() + 6, getHeight());
}

void FindComponentLabel::mouseDown(const juce::MouseEvent &) { owner.labelClicked(*this); }

// ---- the bar

FindComponent::FindComponent(bool selectAllVisible) : selectAllVisible(selectAllVisible) {
    // An ordinary editor here, so the search field takes focus like any other.
    searchField = std::make_unique<ClearableTextEditor>(false);
    searchField->setBackgroundColour(findbar_colour("toolbar_enabled_off", juce::Colours::white));
    searchField->setHasClearButton(true);
    searchField->setHasMagnifyingGlass(false);
    // The bar listens to the inner editor itself, for text changes, Return and Escape.
    searchField->getEditor().addListener(this);
    searchField->addClearableTextEditorListener(this);
    searchField->setMargins(5, 1);
    // Typed or pasted text beyond the limit is cut by the editor's input restrictions.
    searchField->getEditor().setInputRestrictions(kivo::pv::kFindTextMaxLength);

    // All three buttons are made even when Select All is hidden, so setSelectAllVisible only adds
    // or removes a child.
    selectAllButton = std::make_unique<UnderlinedButton>(findbar_tr("Select All"));
    prevButton = std::make_unique<UnderlinedButton>(findbar_tr("Prev"));
    nextButton = std::make_unique<UnderlinedButton>(findbar_tr("Next"));
    for (UnderlinedButton *b : {selectAllButton.get(), prevButton.get(), nextButton.get()}) {
        b->setColour(juce::HyperlinkButton::textColourId, juce::Colours::white);
        b->addListener(this);
    }
    doneButton = std::make_unique<CloseButton>(findbar_tr("Done"));
    doneButton->addListener(this);

    label1 = std::make_unique<FindComponentLabel>(*this, findbar_tr("TopResults"));
    label2 = std::make_unique<FindComponentLabel>(*this, findbar_tr("SubpatcherResults"));
    label2->setFont(label2->getFont().withStyle(juce::Font::underlined));

    addAndMakeVisible(*label1);
    addAndMakeVisible(*label2);
    addAndMakeVisible(*searchField);
    if (selectAllVisible) addAndMakeVisible(*selectAllButton);
    addAndMakeVisible(*prevButton);
    addAndMakeVisible(*nextButton);
    addAndMakeVisible(*doneButton);
    // Only the height is fixed here; the width comes from whoever places the bar.
    setBounds(0, 0, 0, kFindBarHeight);
}

FindComponent::~FindComponent() { searchField->getEditor().removeListener(this); }

void FindComponent::send(const char *selector) {
    if (findMaster) object_method(findMaster, gensym(selector));
}

void FindComponent::setFindMaster(t_object *master) { findMaster = master; }

juce::String FindComponent::getFindText() const { return searchField->getEditor().getText(); }

// A text over the limit is ignored. Setting it sends no notification, so the master gets no
// "findtextchanged" for it.
void FindComponent::setFindText(const juce::String &text) {
    if (text.length() <= kivo::pv::kFindTextMaxLength) searchField->getEditor().setText(text, false);
}

// Laid out again so the label widths fit the new text.
void FindComponent::setFindResult1Text(const juce::String &text) {
    label1->setText(text, juce::dontSendNotification);
    resized();
}

void FindComponent::setFindResult2Text(const juce::String &text) {
    label2->setText(text, juce::dontSendNotification);
    resized();
}

void FindComponent::setFindEnablement(bool enabled) {
    selectAllButton->setEnabled(enabled);
    nextButton->setEnabled(enabled);
    prevButton->setEnabled(enabled);
}

void FindComponent::setSelectAllVisible(bool visible) {
    if (visible == selectAllVisible) return;
    selectAllVisible = visible;
    // Inserted just before Prev so the child order matches the order the constructor gave.
    if (visible) addAndMakeVisible(*selectAllButton, getIndexOfChildComponent(prevButton.get()));
    else removeChildComponent(selectAllButton.get());
}

// Deactivation does nothing; activation selects the whole text so typing replaces it.
void FindComponent::activateFind(bool activate) {
    if (!activate) return;
    juce::TextEditor &e = searchField->getEditor();
    e.selectAll();
    e.grabKeyboardFocus();
}

// Without a master the click is dropped, like every other message.
void FindComponent::labelClicked(FindComponentLabel &label) {
    if (!findMaster) return;
    const char *selector = &label == label1.get() ? "findresults1clicked" : "findresults2clicked";
    // The view's methods take whole screen pixels, passed as the pointer-
    // sized arguments of a direct call.
    const long x = label.getScreenX(), y = label.getScreenY() + label.getHeight();
    object_method(findMaster, gensym(selector), reinterpret_cast<void *>(x), reinterpret_cast<void *>(y));
}

void FindComponent::paint(juce::Graphics &g) {
    auto *lf = dynamic_cast<KivoLookAndFeel *>(&getLookAndFeel());
    // Without the toolkit's look and feel nothing is painted.
    if (!lf) return;
    auto *window = findParentComponentOfClass<juce::TopLevelWindow>();
    // The background is drawn active only while the enclosing top-level window is the active one.
    const bool active = window && window->isActiveWindow();
    g.reduceClipRegion(getLocalBounds());
    lf->paintBarBackground(g, getWidth(), getHeight(), false, active);
}

// Buttons are first sized to their text at height h - 6. rest is the width left after 40 pixels of
// gaps and the four buttons. The field gets 250 when rest ≥ 753, a third of rest from 300, else
// 100: width 800 with buttons 70, 40, 40 and 13 gives rest 597 and a field of 199.
void FindComponent::resized() {
    const int w = getWidth(), h = getHeight();
    for (UnderlinedButton *b : {selectAllButton.get(), nextButton.get(), prevButton.get()}) {
        b->setFont(findbar_font(juce::Font::bold), false, juce::Justification::centredLeft);
        b->setSize(6, h - 6);
        b->changeWidthToFitText();
    }
    doneButton->setSize(13, 13);
    const int rest = w - 40 -
                     (selectAllButton->getWidth() + nextButton->getWidth() + prevButton->getWidth() +
                      doneButton->getWidth());
    const int fieldWidth = rest >= 753 ? 250 : rest >= 300 ? rest / 3 : 100;
    searchField->setSize(fieldWidth, h - 6);
    label1->changeWidthToFitText(h - 6);
    label2->changeWidthToFitText(h - 6);

    // Done sits five pixels from the right edge, centred vertically; the result labels are
    // right-aligned, label1 to the left of label2.
    doneButton->setTopLeftPosition(w - 5 - doneButton->getWidth(), h / 2 - doneButton->getHeight() / 2);
    searchField->setTopLeftPosition(5, 3);
    // Placed at fieldWidth + 10 even while hidden, so Prev and Next keep their places.
    selectAllButton->setTopLeftPosition(fieldWidth + 10, 3);
    prevButton->setTopLeftPosition(fieldWidth + 15 + selectAllButton->getWidth(), 3);
    nextButton->setTopLeftPosition(fieldWidth + 20 + selectAllButton->getWidth() + prevButton->getWidth(), 3);
    label2->setTopLeftPosition(w - 5 - label2->getWidth(), 2);
    label1->setTopLeftPosition(label2->getX() - label1->getWidth(), 2);
}

void FindComponent::buttonClicked(juce::Button *button) {
    if (button == doneButton.get()) send("finddoneclicked");
    else if (button == selectAllButton.get()) send("findselectallclicked");
    else if (button == nextButton.get()) send("findnextclicked");
    else if (button == prevButton.get()) send("findprevclicked");
}

void FindComponent::textEditorTextChanged(juce::TextEditor &) { send("findtextchanged"); }
void FindComponent::textEditorReturnKeyPressed(juce::TextEditor &) { send("findreturnkeypressed"); }
// Escape in the field acts as the Done button.
void FindComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { send("finddoneclicked"); }
