/*
 * The modal text editor window: a small free-floating window over a
 * component of another window (a box, a table cell) in which one text is
 * edited in a larger, multi-line field and confirmed with OK or dropped
 * with Cancel.
 *
 * Lifecycle: the caller makes the window, runs it with runModalLoop(),
 * reads the text when the loop ended with 1, and deletes the window. The
 * loop ends with 1 after OK (or Return, when Return confirms) and with 0
 * after Cancel or Escape. While it lives, the window follows the anchor
 * when the anchor moves; the anchor must outlive the window.
 *
 * Includes: the UI library, kivo/ (C), ui/. Main thread only.
 */
#ifndef KIVO_UI_MODALEDITORWINDOW_H
#define KIVO_UI_MODALEDITORWINDOW_H

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

class ModalEditorWindow;

// The window's content: the prompt, the text field and the two buttons.
// Owned by its window; owns its children.
class KIVO_INTERNAL ModalEditorComponent final : public juce::Component,
                                   public juce::Button::Listener,
                                   public juce::TextEditor::Listener {
public:
    ModalEditorComponent(ModalEditorWindow &window, const juce::String &text, const juce::String &prompt,
                         bool returnConfirms);
    ~ModalEditorComponent() override;

    juce::TextEditor &getEditor() noexcept { return editor; }
    juce::TextButton &getOkButton() noexcept { return okButton; }
    juce::TextButton &getCancelButton() noexcept { return cancelButton; }
    juce::Label &getPromptLabel() noexcept { return promptLabel; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;

    void buttonClicked(juce::Button *button) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void textEditorTextChanged(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override {}

private:
    ModalEditorWindow &window;
    juce::TextEditor editor;
    juce::TextButton okButton, cancelButton;
    juce::Label promptLabel;
    juce::Point<int> windowAtMouseDown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ModalEditorComponent)
};

class KIVO_INTERNAL ModalEditorWindow final : public juce::ResizableWindow, public juce::ComponentMovementWatcher {
public:
    // A window 418 x 260 at the anchor's top-left plus 25 pixels each way,
    // kept inside the work area of the monitor holding that corner, and on
    // the desktop at once. The anchor is not owned.
    ModalEditorWindow(juce::Component &anchor, const juce::String &text, const juce::String &prompt,
                      bool returnConfirms);
    ~ModalEditorWindow() override;

    // The text as it stands in the field.
    juce::String getEditorText() const;

    ModalEditorComponent *getEditorComponent() const noexcept;

    // Where the window opens for an anchor whose top-left is at `corner`
    // on the screen, for a window of `size`, within `area` (the monitor's
    // work area).
    static juce::Point<int> placeFor(juce::Point<int> corner, juce::Point<int> size,
                                     juce::Rectangle<int> area);

    void paint(juce::Graphics &g) override;

    // ComponentMovementWatcher
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}

private:
    juce::Component::SafePointer<juce::Component> anchor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ModalEditorWindow)
};

#endif
