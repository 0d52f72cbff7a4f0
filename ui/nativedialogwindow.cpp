/*
 * The modal dialog window with the native title bar and the
 * name-and-password content (see nativedialogwindow.h).
 *
 * Invariant: a dialog's content is never deleted by its window; the window
 * lets go of it before it goes away, so the caller may read it afterwards.
 */
#include "ui/nativedialogwindow.h"

namespace {

// The editors of every name-and-password dialog share one plain look, so
// that they do not take the application's.
juce::LookAndFeel &name_password_editors_look() {
    static juce::LookAndFeel_V4 *const look = // lives as long as the process
        new juce::LookAndFeel_V4(juce::LookAndFeel_V4::getLightColourScheme());
    return *look;
}

} // namespace

// ---- the window

NativeDialogWindow::NativeDialogWindow(const juce::String &title, juce::Colour background, bool escapeCloses)
    : juce::DialogWindow(title, background, escapeCloses, false) {
    setUsingNativeTitleBar(true);
    addToDesktop();
}

NativeDialogWindow::~NativeDialogWindow() = default;

void NativeDialogWindow::closeButtonPressed() { setVisible(false); }

int NativeDialogWindow::showModalDialog(const juce::String &title, juce::Component *content,
                                        juce::Component *centreAround, juce::Colour background, bool escapeCloses,
                                        bool resizable, bool cornerResizer) {
    NativeDialogWindow w(title, background, escapeCloses);
    w.setContentNonOwned(content, true);
    // The UI library would centre on the active window when given none;
    // without a component the dialog belongs in the middle of the screen.
    if (centreAround) w.centreAroundComponent(centreAround, w.getWidth(), w.getHeight());
    else w.centreWithSize(w.getWidth(), w.getHeight());
    w.setResizable(resizable, cornerResizer);
    w.setVisible(true);
    const int result = w.runModalLoop();
    w.clearContentComponent();
    return result;
}

// ---- the name-and-password content

NameAndPasswordContentComponent::NameAndPasswordContentComponent(
    const juce::String &title, const juce::String &nameLabelText, const juce::String &passwordLabelText,
    const juce::String &initialName, const juce::String &initialPassword, const juce::String &toggleText,
    bool toggleOn, const juce::String &cancelText, const juce::String &connectText, juce::String *name,
    juce::String *password, bool *remember)
    : nameOut(name), passwordOut(password), rememberOut(remember) {
    titleLabel.setText(title, juce::dontSendNotification);
    titleLabel.setFont(juce::Font(18.0f, juce::Font::bold));
    nameLabel.setText(nameLabelText, juce::dontSendNotification);
    passwordLabel.setText(passwordLabelText, juce::dontSendNotification);
    for (juce::Label *l : {&titleLabel, &nameLabel, &passwordLabel}) {
        l->setColour(juce::Label::textColourId, juce::Colours::black);
        addAndMakeVisible(*l);
    }
    nameLabel.setJustificationType(juce::Justification::centredRight);
    passwordLabel.setJustificationType(juce::Justification::centredRight);

    passwordEditor.setName("password");
    passwordEditor.setPasswordCharacter(static_cast<juce::juce_wchar>(0x2022));
    for (juce::TextEditor *e : {&nameEditor, &passwordEditor}) {
        e->setLookAndFeel(&name_password_editors_look());
        e->setMultiLine(false);
        e->addListener(this);
        addAndMakeVisible(*e);
    }
    // With notification, so that the out texts start as the initial ones
    // even when the user changes nothing.
    nameEditor.setText(initialName, true);
    passwordEditor.setText(initialPassword, true);
    // The listener's notification is asynchronous; the out texts must hold
    // the initial texts before the loop runs.
    if (nameOut) *nameOut = initialName;
    if (passwordOut) *passwordOut = initialPassword;

    rememberToggle.setButtonText(toggleText);
    rememberToggle.setToggleState(toggleOn, juce::dontSendNotification);
    rememberToggle.setColour(juce::ToggleButton::textColourId, juce::Colours::black);
    rememberToggle.setColour(juce::ToggleButton::tickColourId, juce::Colours::black);
    rememberToggle.setColour(juce::ToggleButton::tickDisabledColourId, juce::Colours::grey);
    rememberToggle.addListener(this);
    addChildComponent(rememberToggle);
    rememberToggle.setVisible(toggleText.isNotEmpty());

    cancelButton.setButtonText(cancelText);
    connectButton.setButtonText(connectText);
    for (juce::TextButton *b : {&cancelButton, &connectButton}) {
        b->addListener(this);
        addAndMakeVisible(*b);
    }
    setSize(430, 220);
}

NameAndPasswordContentComponent::~NameAndPasswordContentComponent() {
    for (juce::TextEditor *e : {&nameEditor, &passwordEditor}) {
        e->removeListener(this);
        e->setLookAndFeel(nullptr);
    }
    rememberToggle.removeListener(this);
    cancelButton.removeListener(this);
    connectButton.removeListener(this);
}

void NameAndPasswordContentComponent::resized() {
    const int w = getWidth();
    titleLabel.setBounds(50, 24, w - 100, 46);
    for (auto [label, y] : {std::pair{&nameLabel, 75}, std::pair{&passwordLabel, 105}}) {
        const int textWidth = label->getFont().getStringWidth(label->getText());
        label->setBounds(170 - textWidth, y, textWidth + 5, 25);
    }
    nameEditor.setBounds(180, 75, 230, 25);
    passwordEditor.setBounds(180, 105, 230, 25);
    rememberToggle.setBounds(108, 140, 300, 18);
    cancelButton.setBounds(237, 180, 79, 23);
    connectButton.setBounds(330, 180, 79, 23);
}

void NameAndPasswordContentComponent::finish(int result) {
    if (auto *window = findParentComponentOfClass<juce::DialogWindow>()) window->exitModalState(result);
}

void NameAndPasswordContentComponent::buttonClicked(juce::Button *button) {
    if (button == &rememberToggle) {
        if (rememberOut) *rememberOut = rememberToggle.getToggleState();
    } else if (button == &connectButton) {
        finish(1);
    } else if (button == &cancelButton) {
        finish(0);
    }
}

void NameAndPasswordContentComponent::textEditorTextChanged(juce::TextEditor &editor) {
    juce::String *out = editor.getName() == "password" ? passwordOut : nameOut;
    if (out) *out = editor.getText();
}

void NameAndPasswordContentComponent::textEditorReturnKeyPressed(juce::TextEditor &) { finish(1); }

void NameAndPasswordContentComponent::textEditorEscapeKeyPressed(juce::TextEditor &) { finish(0); }
