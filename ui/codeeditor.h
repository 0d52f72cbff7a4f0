/*
 * The code editing stack shared by the text window and the code box: a
 * document with its tokeniser and owner object (JedTextEditor), the
 * component that lays a line-number gutter beside the editor and carries
 * error annotations (JedCodeAnnotationComponent), and the editor itself
 * (JedCodeEditorComponent, the UI library's code editor with our key map,
 * bracket matching, double-click rules, indentation as one undo step,
 * highlight ranges and listeners).
 *
 * Ownership: JedTextEditor owns the document, the tokeniser and the
 * annotation component; that component owns the editor, the gutter and the
 * annotations. The owner object is never owned; the stack talks to it only
 * by messages ("paste", "finddoneclicked") and its "dirty" attribute.
 *
 * Includes: the UI library (juce_gui_extra), ui/codetokenisers.h, kivo/
 * (C). Main thread only: the timers and change messages arrive there too.
 */
#ifndef KIVO_UI_CODEEDITOR_H
#define KIVO_UI_CODEEDITOR_H

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_extra/juce_gui_extra.h>

#include "ui/leak_detector.h"

#include "kivo/kivo.h"

// A CodeDocument's bracket partner: scans from the character after (before)
// pos, counting nested openings (closings), and answers the first unnested
// partner, or pos itself when the scan reaches the end (start) of the text.
KIVO_INTERNAL juce::CodeDocument::Position codedocument_findnextmatchingcharacter(const juce::CodeDocument &doc,
                                                                    const juce::CodeDocument::Position &pos,
                                                                    juce::juce_wchar closing,
                                                                    juce::juce_wchar opening);
KIVO_INTERNAL juce::CodeDocument::Position codedocument_findpreviousmatchingcharacter(const juce::CodeDocument &doc,
                                                                        const juce::CodeDocument::Position &pos,
                                                                        juce::juce_wchar opening,
                                                                        juce::juce_wchar closing);

// Text for a code document from bytes meant as UTF-8 (a NUL ends them):
// each byte that does not begin a well-formed sequence reads as U+FFFD.
// The library's document must never hold damaged UTF-8: it reads past the
// end of its lines when it splits them.
KIVO_INTERNAL juce::String codeeditor_string_fromutf8(const char *bytes, size_t length);

// Every CR LF pair and every lone CR becomes LF; nothing else changes.
KIVO_INTERNAL juce::String codeeditor_normalize_linebreaks(const juce::String &text);

// Each tab becomes the spaces up to the next multiple of tabSize.
KIVO_INTERNAL juce::String convertTabs(juce::String text, int tabSize);

class KIVO_INTERNAL JedCodeEditorComponent : public juce::CodeEditorComponent,
                               public juce::ChangeBroadcaster,
                               private juce::CodeDocument::Listener,
                               private juce::MultiTimer {
public:
    // What a code box registers to hear Command-Return.
    class JedListener {
    public:
        virtual ~JedListener() = default;
        virtual void evaluate() = 0;
    };

    // Scrolling, line-count and font changes, for the gutter and annotations.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void codeEditorFirstLineChanged() = 0;
        virtual void codeEditorFontChanged() = 0;
    };

    // Neither the document nor the tokeniser (which may be null) is owned;
    // both must outlive the editor.
    JedCodeEditorComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser);
    ~JedCodeEditorComponent() override;

    t_object *owner = nullptr; // not owned; set by JedTextEditor

    // Listeners are not owned; null and duplicates are ignored. They are
    // called last registered first.
    void addListener(JedListener *l);
    void removeListener(JedListener *l);
    void addListener(Listener *l);
    void removeListener(Listener *l);

    // The library's setFont, then codeEditorFontChanged on the listeners.
    void setFont(const juce::Font &font);

    // While read-only, insertions at the caret, typing, deleting, pasting,
    // Return, Tab and indenting do nothing; navigation, selection, copy,
    // undo, redo and the owner's own replacements still work.
    void setReadOnly(bool readOnly);
    bool isReadOnly() const noexcept { return readOnly; }

    // Ranges painted over the text in the highlight colour: 0-based lines
    // and character indices (a tab counts as one). No repaint by itself.
    void addHighlightRange(int startLine, int startIndex, int endLine, int endIndex);
    void clearHighlightRanges();
    int getNumHighlightRanges() const noexcept { return static_cast<int>(highlightRanges.size()); }

    // Flashes one character for 100 ms (a bracket's partner).
    void startCharacterHighlight(const juce::CodeDocument::Position &position);
    void stopCharacterHighlight();
    bool isCharacterHighlighted() const noexcept { return characterHighlight; }

    juce::String tabString() const { return "\t"; }
    // One undo step each; the selection is kept.
    void indentSelection();
    void unindentSelection();

    // Asks the owner's clipboard and inserts its text at the caret.
    void handlePaste();

    virtual void insertNewLine(const juce::String &newLine);
    virtual void detectToken(juce::CodeDocument::Position &start, juce::CodeDocument::Position &end);
    virtual void codeDocumentLineCountChanged();

    bool keyPressed(const juce::KeyPress &key) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;
    void editorViewportPositionChanged() override;

    // Whether the Super key (this system's Control) is down; the X server
    // is asked, since the UI library does not track it. Tests replace it.
    static bool (*controlKeyDown)();

private:
    bool keyMap(const juce::KeyPress &key);
    void startUndoGroup();
    void moveHorizontally(bool left, bool word, bool selecting);
    void extendingMove(const std::function<void()> &move);
    void jumpTo(const juce::CodeDocument::Position &pos, bool selecting);
    void flashPartner(const juce::CodeDocument::Position &bracket);
    void notifyFirstLineChanged();
    void undoOrRedo(bool redo);

    void codeDocumentTextInserted(const juce::String &newText, int insertIndex) override;
    void codeDocumentTextDeleted(int startIndex, int endIndex) override;
    void timerCallback(int timerID) override;

    juce::CodeTokeniser *const tokeniser; // not owned; null for plain text
    bool readOnly = false;
    struct HighlightRange {
        juce::CodeDocument::Position start, end;
    };
    std::vector<HighlightRange> highlightRanges;
    bool characterHighlight = false;
    int characterHighlightLine = 0, characterHighlightColumn = 0;
    bool selectionAnchor = false;      // on for one key press after a mouse selection
    bool mouseSelectionMark = false;   // left by a drag or double-click
    bool movingEndIsStart = false;     // which end an anchored extension moves
    bool indenting = false;
    int lineCount = 1;
    juce::Array<JedListener *> jedListeners;
    juce::Array<Listener *> editorListeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeEditorComponent)
};

class JedCodeAnnotationComponent;
class JedCodeAnnotation;

class KIVO_INTERNAL JedLineNumberComponent : public juce::Component, public JedCodeEditorComponent::Listener {
public:
    explicit JedLineNumberComponent(JedCodeEditorComponent &editor);
    ~JedLineNumberComponent() override;

    // Computes and stores the digit count; answers the width in pixels.
    int determineWidth();
    int getDigits() const noexcept { return digits; }

    void paint(juce::Graphics &g) override;
    void codeEditorFirstLineChanged() override { repaint(); }
    void codeEditorFontChanged() override { repaint(); }

private:
    JedCodeEditorComponent &editor;
    int digits = 4;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedLineNumberComponent)
};

class KIVO_INTERNAL JedCodeAnnotationButtonComponent : public juce::Component {
public:
    explicit JedCodeAnnotationButtonComponent(JedCodeAnnotation &a);
    void paint(juce::Graphics &g) override;
    void mouseUp(const juce::MouseEvent &e) override;

    JedCodeAnnotation &annotation;
    bool expanded = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeAnnotationButtonComponent)
};

class KIVO_INTERNAL JedCodeAnnotationLineComponent : public juce::Component {
public:
    explicit JedCodeAnnotationLineComponent(JedCodeAnnotation &a);
    void paint(juce::Graphics &g) override;
    bool hitTest(int, int) override { return false; }

    JedCodeAnnotation &annotation;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeAnnotationLineComponent)
};

// One error or warning shown against a line.
class KIVO_INTERNAL JedCodeAnnotation : public JedCodeEditorComponent::Listener {
public:
    enum AnnotationType { error = 0, warning = 1 };

    // Registers with the owner's editor; its components are added to the
    // owner, hidden, by the owner.
    JedCodeAnnotation(JedCodeAnnotationComponent &owner, AnnotationType type, const juce::String &message,
                      int line, int column);
    ~JedCodeAnnotation() override;

    // Places (or hides) the marker and the message for the editor's view.
    void updateComponents();

    void codeEditorFirstLineChanged() override { updateComponents(); }
    void codeEditorFontChanged() override { updateComponents(); }

    JedCodeAnnotationComponent &owner;
    std::unique_ptr<JedCodeAnnotationButtonComponent> button;
    std::unique_ptr<JedCodeAnnotationLineComponent> lineComponent;
    AnnotationType type;
    juce::String message, description;
    bool showDescription = false;
    int line;   // 1-based
    int column; // kept, not drawn

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeAnnotation)
};

class KIVO_INTERNAL JedCodeAnnotationComponent : public juce::Component, public JedCodeEditorComponent::Listener {
public:
    JedCodeAnnotationComponent(juce::CodeDocument &document, juce::CodeTokeniser *tokeniser);
    ~JedCodeAnnotationComponent() override;

    // The new annotation stays owned here.
    JedCodeAnnotation *addAnnotation(JedCodeAnnotation::AnnotationType type, const juce::String &message, int line,
                                     int column);
    void clearAnnotations();
    void updateAnnotations();
    int getNumAnnotations() const noexcept { return annotations.size(); }
    JedCodeAnnotation *getAnnotation(int i) const { return annotations[i]; }

    JedCodeEditorComponent &getEditor() const noexcept { return *editor; }
    JedLineNumberComponent &getGutter() const noexcept { return *gutter; }

    void resized() override;
    void codeEditorFirstLineChanged() override {}
    void codeEditorFontChanged() override;

private:
    std::unique_ptr<JedCodeEditorComponent> editor;
    std::unique_ptr<JedLineNumberComponent> gutter;
    juce::OwnedArray<JedCodeAnnotation> annotations;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedCodeAnnotationComponent)
};

// Adds an annotation from an error report: "type" ("warning" or an error),
// "line" (1-based, default 1), "col" (default -1), "msg", "description".
// Values that are not numbers count as absent; lines are clamped to int.
KIVO_INTERNAL JedCodeAnnotation *annotation_component_add_annotation_to_editor(JedCodeAnnotationComponent *c, t_dictionary *d);

// One on-screen editor of an owner object (a text window or a code box).
class KIVO_INTERNAL JedTextEditor : private juce::CodeDocument::Listener {
public:
    // The tokeniser follows the owner's "syntax" attribute, once and for all.
    explicit JedTextEditor(t_object *owner);
    ~JedTextEditor() override;

    // Replaces the text; with resetHistory also forgets the undo history,
    // marks the text saved and clears the owner's "dirty". Caret to 0.
    void setText(const juce::String &text, bool ignored, bool resetHistory);
    // Every CR LF and lone CR becomes LF, as one undoable step; caret to 0.
    void normalize();
    void setCaretPosition(int offset);

    t_object *const owner;
    juce::CodeDocument document;
    std::unique_ptr<JedCodeAnnotationComponent> annotationComponent;
    std::unique_ptr<juce::CodeTokeniser> tokeniser;

    JedCodeEditorComponent &getEditor() const { return annotationComponent->getEditor(); }

private:
    void codeDocumentTextInserted(const juce::String &, int) override { documentChanged(); }
    void codeDocumentTextDeleted(int, int) override { documentChanged(); }
    void documentChanged();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedTextEditor)
};

#endif
