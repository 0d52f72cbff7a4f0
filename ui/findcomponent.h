/*
 * The find bar (FindComponent) and the search field it is built on.
 *
 * The bar searches nothing itself: each user action becomes a message
 * without arguments to its find master ("findtextchanged",
 * "findreturnkeypressed", "finddoneclicked", "findselectallclicked",
 * "findnextclicked", "findprevclicked"), and a click on a result label
 * calls the master's "findresults1clicked" or "findresults2clicked" with the
 * label's screen x and bottom y. Without a master every action is ignored.
 *
 * Also here: ClearableTextEditor (a rounded search field with an optional
 * magnifying glass and clear button), UnfocusedTextEditor (takes the
 * keyboard focus only from a click), UnderlinedButton (a flat text button)
 * and FindComponentLabel (a clickable result label).
 *
 * Includes: the UI library, ui/findbar.h, ui/smallboxes.h, kivo/ (C).
 * Main thread only.
 */
#ifndef KIVO_UI_FINDCOMPONENT_H
#define KIVO_UI_FINDCOMPONENT_H

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/findbar.h"
#include "ui/smallboxes.h"
#include "ui/leak_detector.h"

#include "kivo/object.h"

class ClearableTextEditor;
class FindComponent;

class ClearableTextEditorListener {
public:
    virtual ~ClearableTextEditorListener() = default;
    virtual void clearButtonClicked(ClearableTextEditor *) {}
    virtual void searchMenuItemChosen(ClearableTextEditor *, int /*itemId*/) {}
};

// A text editor that takes the keyboard focus only when clicked, never by
// keyboard traversal.
class UnfocusedTextEditor : public juce::TextEditor {
public:
    UnfocusedTextEditor();
    void mouseDown(const juce::MouseEvent &e) override;
    void focusLost(FocusChangeType cause) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UnfocusedTextEditor)
};

// A rounded text field; a clear button (while it has text) empties it,
// with notification to the inner editor's listeners.
class KIVO_INTERNAL ClearableTextEditor : public juce::Component, public juce::TextEditor::Listener {
public:
    // unfocused: the inner editor is an UnfocusedTextEditor.
    explicit ClearableTextEditor(bool unfocused);
    ~ClearableTextEditor() override;

    juce::TextEditor &getEditor() { return *editor; }
    void setMargins(int left, int top);
    void setBackgroundColour(juce::Colour colour);
    void setMagnifyingGlassColour(juce::Colour colour);
    // One listener (borrowed), replacing any earlier one.
    void addClearableTextEditorListener(ClearableTextEditorListener *listener);
    void setHasClearButton(bool on);
    void setHasMagnifyingGlass(bool on);
    bool isClearButtonShown() const { return clearButtonShown; }

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    void textEditorTextChanged(juce::TextEditor &) override;

private:
    bool inClearBox(juce::Point<int> p) const;

    std::unique_ptr<juce::TextEditor> editor; // child
    ClearableTextEditorListener *listener = nullptr; // borrowed
    bool hasClearButton = false, clearButtonShown = false, hasMagnifyingGlass = false;
    bool clearButtonPressed = false;
    juce::PopupMenu menu; // reserved for search options
    juce::Colour backgroundColour{juce::Colours::white}, glassColour{juce::Colours::grey};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClearableTextEditor)
};

// A flat text button: a click reaches only its listeners.
class UnderlinedButton : public juce::HyperlinkButton {
public:
    explicit UnderlinedButton(const juce::String &text);

protected:
    void clicked() override {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UnderlinedButton)
};

// A result label; a press asks the bar's master for the results' menu.
class FindComponentLabel : public juce::Label {
public:
    FindComponentLabel(FindComponent &owner, const juce::String &name);
    // With height >= 0 first takes that height; then width = text width +
    // height + 6.
    void changeWidthToFitText(int height);
    void mouseDown(const juce::MouseEvent &e) override;

private:
    FindComponent &owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FindComponentLabel)
};

class FindComponent : public juce::Component,
                      public juce::TextEditor::Listener,
                      public juce::Button::Listener,
                      public ClearableTextEditorListener,
                      public kivo::pv::FindBar {
public:
    // 26 pixels high, width 0; "Select All" is a child only when
    // selectAllVisible.
    explicit FindComponent(bool selectAllVisible);
    ~FindComponent() override;

    // ---- what the find master drives
    void setFindMaster(t_object *master) override;
    t_object *getFindMaster() const { return findMaster; }
    juce::String getFindText() const override;
    void setFindText(const juce::String &text) override; // without notification
    unsigned long getFindFlags() const override { return findFlags; }
    void setFindFlags(unsigned long flags) override { findFlags = flags; }
    void setFindResult1Text(const juce::String &text) override;
    void setFindResult2Text(const juce::String &text) override;
    void setFindEnablement(bool enabled) override;
    void setSelectAllVisible(bool visible);
    bool isSelectAllVisible() const { return selectAllVisible; }
    // true: selects the field's text and gives it the keyboard focus; false:
    // nothing (hiding is the owner's business).
    void activateFind(bool activate);

    // ---- parts, for the owner's layout and for tests
    ClearableTextEditor &getSearchField() { return *searchField; }
    juce::Button &getSelectAllButton() { return *selectAllButton; }
    juce::Button &getPrevButton() { return *prevButton; }
    juce::Button &getNextButton() { return *nextButton; }
    juce::Button &getDoneButton() { return *doneButton; }
    FindComponentLabel &getResult1Label() { return *label1; }
    FindComponentLabel &getResult2Label() { return *label2; }

    // A press on one of the result labels (1 or 2).
    void labelClicked(FindComponentLabel &label);

    void paint(juce::Graphics &g) override;
    void resized() override;
    void buttonClicked(juce::Button *button) override;
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;

private:
    void send(const char *selector);

    t_object *findMaster = nullptr; // borrowed
    unsigned long findFlags = 0xffff;
    bool selectAllVisible;
    // Children (Select All only while shown; deleted here either way).
    std::unique_ptr<FindComponentLabel> label1, label2;
    std::unique_ptr<ClearableTextEditor> searchField;
    std::unique_ptr<UnderlinedButton> selectAllButton, prevButton, nextButton;
    std::unique_ptr<CloseButton> doneButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FindComponent)
};

#endif
