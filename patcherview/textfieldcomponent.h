/*
 * The text area of a box in one view: it draws the box's text field (its
 * "paint" method) over the box's text area, inside the text margins, and
 * edits that text in place.
 *
 * Invariants:
 *   - editor is non-null exactly while the box is being edited; while it
 *     exists this component draws nothing (the editor shows the text);
 *   - autoCompletion exists only while editor does, and is deleted first;
 *   - a canvas edits one box at a time: beginning an edit ends the edit of
 *     the canvas' current edit box;
 *   - textChanged decides at the end between telling the box nothing
 *     changed ("entertext") and handing it the new text.
 *
 * Ownership: a child of its box component, deleted with it; it owns its
 * editor and completion window.
 *
 * May include: the UI library, kivo/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_TEXTFIELDCOMPONENT_H
#define KIVO_PATCHERVIEW_TEXTFIELDCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/object.h"
#include "patcherview/zoom.h"

class BoxComponent;
class TextfieldComponent;
class AutoCompletionComponent;

// The in-box editor: the UI library's editor with the routing of keys the
// box and its completion need. Cut, paste, undo and redo are not virtual in
// the UI library, so keyPressed spots them and tells the text field
// component afterwards.
class TextfieldTextEditor : public juce::TextEditor {
public:
    TextfieldTextEditor(BoxComponent *box, TextfieldComponent *owner);

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    bool keyPressed(const juce::KeyPress &key) override;
    void focusGained(FocusChangeType cause) override { juce::TextEditor::focusGained(cause); }
    void focusLost(FocusChangeType cause) override { juce::TextEditor::focusLost(cause); }
    // Every insertion (typing, paste, insertText) passes here: the length
    // check and the record of the typed text live in one place.
    void insertTextAtCaret(const juce::String &text) override;

    // A space was typed.
    virtual void spaceInserted();
    // Cuts the selection; with notify the text field component hears of it.
    void cut(bool notify);
    // The text the last key entry inserted (empty after other changes).
    juce::String getTextInsertedByTextEntry() const { return insertedByEntry; }
    // The word around index (letters, digits and any non-blank that is not
    // punctuation), empty at a blank.
    juce::String getWordAtIndex(int index) const;

    BoxComponent *boxComponent;             // not owned
    TextfieldComponent *textfieldComponent; // not owned: the parent

    // The longest text a box takes from the editor, in UTF-8 bytes; longer
    // insertions are refused whole with an error. The UI library's editor
    // lays out a long unbroken word in time that grows with its square, so
    // the limit also keeps one paste from stalling the program.
    static constexpr int maxTextBytes = 32768;

private:
    juce::String insertedByEntry;
    bool inKeyEntry = false;

    JUCE_DECLARE_NON_COPYABLE(TextfieldTextEditor)

    JUCE_LEAK_DETECTOR(TextfieldTextEditor)
};

class TextfieldComponent : public ZoomableComponent, public juce::TextEditor::Listener {
public:
    TextfieldComponent(BoxComponent *owner, t_object *textfield);
    ~TextfieldComponent() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void resized() override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    juce::MouseCursor getMouseCursor() override { return juce::MouseCursor::IBeamCursor; }

    // ---- juce::TextEditor::Listener and the editor's own notices
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override {}
    void textEditorFocusLost(juce::TextEditor &) override {}
    virtual void textEditorTextCut(juce::TextEditor &);
    virtual void textEditorTextPasted(juce::TextEditor &);
    virtual void textEditorTextUndone(juce::TextEditor &);
    virtual void textEditorTextRedone(juce::TextEditor &);

    // key: the key that started the edit (typed into the new text), or null.
    void beginEdit(const juce::KeyPress *key);
    void endEdit();
    bool isEditing() const { return editor != nullptr; }
    void createTextEditor();
    void destroyTextEditor();
    void initTextEditor();
    void initTextEditorParams();
    void initTextEditorBounds();
    void initTextEditorFont();
    void initTextEditorColors();
    void updateTextEditorText(bool forView);
    void createAutoCompletion();
    // Destroyed mid-edit: the typed text is entered later from the message
    // loop, into the box that then has the edited box's id (if any).
    void enterTextLater();
    // A text, colour or layout setting of the text field changed.
    void somethingChanged();
    // Clicks reach this component only while editing, or in a locked view
    // when the text field edits on a click.
    void updateMouseInterception();
    // True consumes the key; the completion answers false.
    bool handleSpaceBar();
    bool handleUpOrDownArrowKey(const juce::KeyPress &key);
    bool handleTabKey(const juce::KeyPress &key);

    BoxComponent *boxComponent;                         // not owned: the parent
    TextfieldTextEditor *editor = nullptr;              // owned child while editing
    t_object *textfield;                                // not owned: the box's
    bool textChanged = false;
    bool editWhenUnlocked = false;
    bool editStartedByClick = false;
    AutoCompletionComponent *autoCompletion = nullptr;  // owned while editing
    // Where the edit's text goes should this component be destroyed
    // mid-edit (enterTextLater); set at the start of each edit.
    t_symbol *editPatcherId = nullptr;
    t_symbol *editBoxId = nullptr;
    juce::String editStartText;

    // The text the last typing inserted, bound to "textfield_inserted"
    // while the box hears of a change.
    static juce::juce_wchar s_insertedBuffer[16];

private:
    JUCE_DECLARE_NON_COPYABLE(TextfieldComponent)

    JUCE_LEAK_DETECTOR(TextfieldComponent)
};

#endif
