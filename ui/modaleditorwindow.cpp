/*
 * The modal text editor window (see modaleditorwindow.h).
 *
 * Invariants:
 * - The buttons are told apart by their component names, which are their
 *   translated texts, so a translation that renames them keeps them working.
 * - The window never clamps when it follows its anchor: only its first
 *   placement is kept on the monitor, so that it stays beside the anchor
 *   the user is moving.
 */
#include "ui/modaleditorwindow.h"

#include "kivo/jdesktop.h"
#include "kivo/jmenu.h"
#include "kivo/symbol.h"
#include "prefs/string_tr.h"
#include "ui/ui_hooks.h"

namespace {

constexpr int kEditorWidth = 418;
constexpr int kEditorHeight = 260;
constexpr int kEditorOffset = 25;

// An interface colour; `fallback` where the interface file does not name
// it, so that a window never paints with the transparent nothing that an
// X server without compositing shows as black.
juce::Colour editor_colour(const char *name, juce::Colour fallback) {
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

// The prompt's light grey reads on this dark background.
juce::Colour editor_background() { return editor_colour("projectwindow_background", juce::Colour(0xff333333)); }

juce::Rectangle<int> editor_work_area(juce::Point<int> p) {
    t_rect r{};
    jmonitor_getdisplayrect_forpoint(1, t_pt{static_cast<double>(p.x), static_cast<double>(p.y)}, &r);
    return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width), static_cast<int>(r.height)};
}

} // namespace

// ---- the content

ModalEditorComponent::ModalEditorComponent(ModalEditorWindow &w, const juce::String &text,
                                           const juce::String &prompt, bool returnConfirms)
    : window(w) {
    editor.setMultiLine(true, true);
    editor.setReturnKeyStartsNewLine(!returnConfirms);
    editor.setScrollbarsShown(true);
    editor.setIndents(4, 4);
    editor.setFont(juce::Font(juce::String::fromUTF8(ui_systemfontsym()->name), 13.0f, juce::Font::plain));
    editor.setColour(juce::TextEditor::outlineColourId, juce::Colours::grey);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::grey);
    editor.setText(text, false);
    editor.addListener(this);
    addAndMakeVisible(editor);

    const juce::String ok = String_tr("OK"), cancel = String_tr("Cancel");
    okButton.setButtonText(ok);
    okButton.setName(ok);
    cancelButton.setButtonText(cancel);
    cancelButton.setName(cancel);
    for (juce::TextButton *b : {&cancelButton, &okButton}) {
        b->setWantsKeyboardFocus(false);
        b->addListener(this);
        addAndMakeVisible(*b);
    }

    promptLabel.setText(prompt, juce::dontSendNotification);
    promptLabel.setColour(juce::Label::textColourId, editor_colour("toolbar_enabled_off", juce::Colour(0xffd6d6d6)));
    promptLabel.setBorderSize({});
    promptLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(promptLabel);
}

ModalEditorComponent::~ModalEditorComponent() {
    editor.removeListener(this);
    okButton.removeListener(this);
    cancelButton.removeListener(this);
}

void ModalEditorComponent::paint(juce::Graphics &g) { g.fillAll(editor_background()); }

void ModalEditorComponent::resized() {
    const int w = getWidth(), h = getHeight();
    const int promptWidth = promptLabel.getFont().getStringWidth(promptLabel.getText()) + 7;
    promptLabel.setBounds(21, 17, promptWidth, 18);
    editor.setBounds(21, 44, w - 43, h - 91);
    cancelButton.setBounds(w - 133, h - 36, 51, 18);
    okButton.setBounds(w - 74, h - 36, 51, 18);
}

void ModalEditorComponent::mouseDown(const juce::MouseEvent &) { windowAtMouseDown = window.getPosition(); }

void ModalEditorComponent::mouseDrag(const juce::MouseEvent &e) {
    window.setTopLeftPosition(windowAtMouseDown + e.getScreenPosition() - e.getMouseDownScreenPosition());
}

void ModalEditorComponent::buttonClicked(juce::Button *button) {
    if (!button) return;
    if (button->getName() == String_tr("OK")) window.exitModalState(1);
    else if (button->getName() == String_tr("Cancel")) window.exitModalState(0);
}

void ModalEditorComponent::textEditorReturnKeyPressed(juce::TextEditor &) {
    // Called only when Return does not start a new line.
    okButton.triggerClick();
}

void ModalEditorComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { cancelButton.triggerClick(); }

// ---- the window

ModalEditorWindow::ModalEditorWindow(juce::Component &a, const juce::String &text, const juce::String &prompt,
                                     bool returnConfirms)
    : juce::ResizableWindow("", juce::Colours::white, false), juce::ComponentMovementWatcher(&a), anchor(&a) {
    setWantsKeyboardFocus(false);
    setContentOwned(new ModalEditorComponent(*this, text, prompt, returnConfirms), false);
    setResizable(true, true);
    const juce::Point<int> corner = a.getScreenPosition();
    setBounds(juce::Rectangle<int>(kEditorWidth, kEditorHeight)
                  .withPosition(placeFor(corner, {kEditorWidth, kEditorHeight}, editor_work_area(corner))));
    addToDesktop(juce::ComponentPeer::windowHasDropShadow | juce::ComponentPeer::windowIsResizable);
}

ModalEditorWindow::~ModalEditorWindow() { clearContentComponent(); }

juce::Point<int> ModalEditorWindow::placeFor(juce::Point<int> corner, juce::Point<int> size,
                                             juce::Rectangle<int> area) {
    juce::Point<int> p = corner + juce::Point<int>(kEditorOffset, kEditorOffset);
    if (!area.isEmpty()) {
        if (p.x + size.x > area.getRight()) p.x = area.getRight() - size.x;
        if (p.y + size.y > area.getBottom()) p.y = area.getBottom() - size.y;
    }
    return p;
}

juce::String ModalEditorWindow::getEditorText() const {
    auto *content = getEditorComponent();
    return content ? content->getEditor().getText() : juce::String();
}

ModalEditorComponent *ModalEditorWindow::getEditorComponent() const noexcept {
    return dynamic_cast<ModalEditorComponent *>(getContentComponent());
}

void ModalEditorWindow::paint(juce::Graphics &g) { g.fillAll(editor_background()); }

void ModalEditorWindow::componentMovedOrResized(bool wasMoved, bool) {
    if (!wasMoved || !anchor) return;
    setTopLeftPosition(anchor->getScreenPosition() + juce::Point<int>(kEditorOffset, kEditorOffset));
    toFront(true);
}
