/*
 * Completion while a box's text is edited: a small window under the editor
 * listing candidate object names, or the arguments and attributes of the
 * object being typed, with a description below. The best name is filled
 * into the editor as a selected tail that further typing replaces.
 *
 * Invariants:
 *   - the candidates come from the completion source (the box's
 *     "autocompletion" answer) and are owned here: each query's arrays
 *     replace and free the previous ones;
 *   - listBox is non-null exactly while the window is on the desktop;
 *   - programmaticChange marks the one text change this component made
 *     itself, which is never completed again;
 *   - completionSelected is true only while the filled tail is the
 *     editor's selection.
 *
 * Ownership: made and deleted by the text field component (one per edit);
 * owns its list, content component and "Done" button.
 *
 * May include: the UI library, ui/, kivo/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_COMPLETION_H
#define KIVO_PATCHERVIEW_COMPLETION_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>

#include "kivo/hashtab.h"
#include "kivo/object.h"
#include "ui/hierarchicallistbox.h"

class BoxComponent;
class AutoCompletionContentComp;

// One query's answer; the arrays are owned and freed with sysmem_freeptr.
struct _ACQuery {
    t_symbol **names = nullptr;
    t_symbol **roles = nullptr;
    long count = 0;
};

// "getnametextandicon" answers a digest (freed by the asker with
// sysmem_freeptr) and an image surface (one reference handed to the asker),
// either of them null.

// What "getargumentinfo" answers, one record per argument (array owned by
// the asker, freed with sysmem_freeptr; the texts belong to the source).
struct t_ac_argument {
    t_symbol *name;
    char *fullname;
    char *type;
    char *digest;
    char *description;
    long optional;
};

// What "getattributeinfo" answers, one record per settable attribute.
struct t_ac_attribute {
    t_symbol *name;
    char *type;
    char *description;
    char *digest;
    char marked;
    long size;
};

namespace kivo::completion {

// Orders names for the typed name, in place: an exact match first, else the
// most recent name beginning with it (history: name -> recency, larger is
// newer; may be null), else a preferred beginning name (winners may be
// null); then the recent names, the other beginning names and the rest.
// Comparisons ignore case. Answers how many names were written.
long rankNames(const char *typed, t_symbol **names, long count, t_hashtab *history, t_hashtab *winners);

// The table of preferred names from "winners.json" in the interfaces
// folder, read once per process; null when there is no such file or it
// could not be read.
t_hashtab *winners();

// Reads a ranking file: a dictionary of groups, each a dictionary with a
// "winners" and a "losers" array of names. On success *winners and *losers
// are new tables (owned by the caller, freed with object_free; their keys
// are symbols and are not freed). Groups that are not dictionaries and
// entries that are not names are skipped. A file that is not valid JSON or
// not a dictionary gets one error and leaves both null.
t_kivo_err readRanking(const char *filename, short path, t_hashtab **winners, t_hashtab **losers);

// The "autocompletion_actant" instance that description links reach ("action"
// with "object NAME" opens NAME's reference), made with the first list
// shown; null before.
t_object *actant();

} // namespace kivo::completion

class KIVO_INTERNAL AutoCompletionComponent : public juce::ResizableWindow,
                                public HierarchicalListBoxModel,
                                public juce::TextEditor::Listener,
                                public juce::ComponentMovementWatcher,
                                public juce::Button::Listener {
public:
    AutoCompletionComponent(BoxComponent *box, juce::TextEditor *editor, t_object *source, double verticalOffset);
    ~AutoCompletionComponent() override;

    // ---- used by the text field
    void tryToComplete(bool autofill);
    void notifyKeyPressed(const juce::KeyPress &key);
    void notifyMouseDown() { tryToComplete(false); }
    void notifyTextChanged();
    bool handleSpaceBar();
    bool listBoxVisible() const { return listBox != nullptr; }
    // The description shown under the list; empty while none is shown.
    juce::String getDescriptionText() const;

    // ---- HierarchicalListBoxModel
    int getNumSections() override;
    bool getSelectionIsCircular() override { return true; }
    bool getTopIsSelectable() override { return mode == 0; }
    t_hlb_section getSectionAtIndex(int index) override;
    bool isSectionOpen(t_hlb_section section) override;
    bool isSectionHeaderVisible(t_hlb_section) override { return mode != 0; }
    bool getSectionHeaderShowItemCount(t_hlb_section section) override;
    int getSectionDefaultShowingItemCount(t_hlb_section section) override;
    int getRowHeight() override { return 20; }
    void selectedRowsChangedInSection(t_hlb_section section, int row) override;
    int getNumRowsForSection(t_hlb_section section) override;
    juce::String getSectionHeaderName(t_hlb_section section) override;
    void sectionSetOpen(t_hlb_section section, bool open) override;
    void topWasSelected() override;
    bool sectionShowsAll(t_hlb_section) override { return true; }
    void sectionSetShowsAll(t_hlb_section, bool) override {}
    juce::Colour getSectionItemTextColour(t_hlb_section section, int row, bool selected) override;
    juce::Colour getSectionItemBackgroundColour(t_hlb_section section, int row, bool selected) override;
    void getSectionItem(t_hlb_section section, int row, juce::Image &icon, juce::Image *secondIcon,
                        juce::String &text, juce::String &detail) override;
    void sectionItemClicked(t_hlb_section section, int row, const juce::MouseEvent &e) override;
    void sectionItemDoubleClicked(t_hlb_section section, int row, const juce::MouseEvent &e) override;
    bool paintSectionHeader(t_hlb_section section, juce::Graphics &g, int width, int height, bool open) override;
    void paintBackground(juce::Graphics &g, int x, int y, int w, int h) override;

    // ---- window
    int getDesktopWindowStyleFlags() const override;
    juce::BorderSize<int> getBorderThickness() override { return {0, 0, 20, 0}; }
    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;

    // ---- listeners
    void textEditorTextChanged(juce::TextEditor &) override;
    void textEditorReturnKeyPressed(juce::TextEditor &) override { removeListBox(); }
    void textEditorEscapeKeyPressed(juce::TextEditor &) override { removeListBox(); }
    void textEditorFocusLost(juce::TextEditor &) override {}
    void componentMovedOrResized(bool wasMoved, bool wasResized) override;
    void componentPeerChanged() override {}
    void componentVisibilityChanged() override {}
    void buttonClicked(juce::Button *) override { removeListBox(); }

    // ---- work
    void nameCompletion(const juce::String &text);
    long autofill(const juce::String &text);
    long nameAutocomplete(const juce::String &name, bool selectWhole, bool whole);
    void autocomplete(const juce::String &name);
    void argumentsAttributesAutocomplete(const juce::String &name);
    void argumentCompletion(const juce::String &text, int previous);
    void attributeCompletion(const juce::String &text, int previous);
    void getNameInfo(const juce::String &name);
    void markAttributes();
    void updateListBox(const juce::String &text, bool show);
    void showListBox();
    void removeListBox();
    void updateComponentBounds();
    void adjustWindowPosition();
    void jumpToEnd();
    void actOnSelectedRow();
    void rowAction(t_hlb_section section, int row);
    void showDescription(const juce::String &text);
    void freeNameInfo();

    // ---- members
    BoxComponent *boxComponent;                 // not owned
    HierarchicalListBox *listBox = nullptr;     // owned by contentComp while shown
    juce::TextEditor *editor;                   // not owned: the in-box editor
    t_object *source;                           // not owned
    juce::String typedText;
    _ACQuery nameMatches;                       // arrays owned
    _ACQuery descriptionMatches;                // arrays owned
    int bestNameIndex = -1;
    int hoverRow = -1;
    juce::Font font;
    bool deleting = false;
    AutoCompletionContentComp *contentComp = nullptr; // owned (as content) while shown
    std::unique_ptr<juce::Button> doneButton;  // child
    int mode = 0;
    bool hasNameInfo = false;
    juce::String infoName;
    t_ac_attribute *attributeInfo = nullptr;    // owned
    long attributeCount = 0;
    t_ac_argument *argumentInfo = nullptr;      // owned
    long argumentCount = 0;
    int markedAttributeCount = 0;
    int editorHeight = 0;
    juce::String attributePrefix;
    bool programmaticChange = false;
    bool completionSelected = false;
    bool spaceAcceptsCompletion = false;
    double verticalOffset;
    bool completionPending = false;
    // The list's selection is being set by this component (no row action).
    bool programmaticSelection = false;

    static bool textCompletionOpen, descriptionsTagsOpen, argumentsOpen, attributesOpen;
    static int windowHSize, windowVSize;

private:
    // The n-th marked attribute, or null.
    t_ac_attribute *markedAttribute(int n) const;

    JUCE_DECLARE_NON_COPYABLE(AutoCompletionComponent)

    JUCE_LEAK_DETECTOR(AutoCompletionComponent)
};

#endif
