/*
 * The modal dialog window with the native title bar, and the content of
 * the name-and-password dialog shown in it.
 *
 * NameAndPasswordContentComponent writes what the user types straight into
 * the caller's strings and flag (not owned; they must outlive it): every
 * change of an editor copies its whole text, every click of the toggle its
 * state. Whoever runs it decides from the loop's result (1 Connect or
 * Return, 0 Cancel, Escape or the close button) whether to keep them.
 *
 * Includes: the UI library, ui/. Main thread only.
 */
#ifndef KIVO_UI_NATIVEDIALOGWINDOW_H
#define KIVO_UI_NATIVEDIALOGWINDOW_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

class NativeDialogWindow final : public juce::DialogWindow {
public:
    // Put on the desktop at once, with the native title bar.
    NativeDialogWindow(const juce::String &title, juce::Colour background, bool escapeKeyTriggersCloseButton);
    ~NativeDialogWindow() override;

    // Hides the window, which ends a modal loop with 0.
    void closeButtonPressed() override;

    // Shows `content` (not owned, and left alone afterwards) in a new
    // modal window sized to fit it, centred on `centreAround` (the screen
    // when null), and returns the modal loop's result.
    static int showModalDialog(const juce::String &title, juce::Component *content, juce::Component *centreAround,
                               juce::Colour background, bool escapeKeyTriggersCloseButton, bool resizable,
                               bool useBottomRightCornerResizer);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NativeDialogWindow)
};

class NameAndPasswordContentComponent final : public juce::Component,
                                              public juce::Button::Listener,
                                              public juce::TextEditor::Listener {
public:
    // An empty toggle text leaves the toggle out. `remember` may be null.
    NameAndPasswordContentComponent(const juce::String &title, const juce::String &nameLabelText,
                                    const juce::String &passwordLabelText, const juce::String &initialName,
                                    const juce::String &initialPassword, const juce::String &toggleText,
                                    bool toggleOn, const juce::String &cancelText, const juce::String &connectText,
                                    juce::String *nameOut, juce::String *passwordOut, bool *rememberOut);
    ~NameAndPasswordContentComponent() override;

    void resized() override;
    void buttonClicked(juce::Button *button) override;
    void textEditorTextChanged(juce::TextEditor &editor) override;
    void textEditorReturnKeyPressed(juce::TextEditor &editor) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &editor) override;
    void textEditorFocusLost(juce::TextEditor &) override {}

    juce::TextEditor &getNameEditor() noexcept { return nameEditor; }
    juce::TextEditor &getPasswordEditor() noexcept { return passwordEditor; }
    juce::ToggleButton &getRememberToggle() noexcept { return rememberToggle; }
    juce::TextButton &getCancelButton() noexcept { return cancelButton; }
    juce::TextButton &getConnectButton() noexcept { return connectButton; }

private:
    void finish(int result);

    juce::Label titleLabel, nameLabel, passwordLabel;
    juce::TextEditor nameEditor, passwordEditor;
    juce::ToggleButton rememberToggle;
    juce::TextButton cancelButton, connectButton;
    juce::String *nameOut;
    juce::String *passwordOut;
    bool *rememberOut;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NameAndPasswordContentComponent)
};

#endif
