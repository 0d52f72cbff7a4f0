/*
 * The text window "jed" (nobox): its record, its component tree and the
 * calls that tests and the toolkit's hooks reach. See windows/jed.cpp.
 *
 * Ownership: the record owns its frame (and through it the editing stack,
 * the find bar and the status line), its window object and its error
 * reports; the owner object is borrowed and told of the end by "edclose".
 *
 * Includes: the UI library, ui/codeeditor.h, ui/findcomponent.h, kivo/.
 * Used by: windows/ (jed.cpp, windows_init.cpp), tests. Main thread only.
 */
#ifndef KIVO_WINDOWS_JED_INTERNAL_H
#define KIVO_WINDOWS_JED_INTERNAL_H

#include <memory>
#include <string>
#include <vector>

#include <juce_gui_extra/juce_gui_extra.h>

#include "kivo/kivo.h"
#include "ui/codeeditor.h"
#include "ui/findcomponent.h"
#include "ui/leak_detector.h"
#include "windows/windows_init.h"

class JedFrameComponent;

/* Other modules may read every field; only windows/jed.cpp writes them. */
struct t_jed {
    t_object ob;
    t_object *owner;          /* borrowed; may be null */
    t_object *wind;           /* the "jwind", owned; null without a display */
    JedFrameComponent *frame; /* owned; null without a display */
    JedTextEditor *editor;    /* the frame's current stack, or null */
    t_symbol *filename;
    t_symbol *title;
    short path;
    double rect[4];
    char dirty;
    char visible; /* also "listwindow" */
    char scratch;
    t_symbol *fontname;
    double fontsize;
    long fontface;
    t_symbol *syntax;
    std::vector<t_dictionary *> *errors; /* owned, with its dictionaries */
    std::string *plaintext;   /* the text while there is no editor (no display) */
};

class KIVO_INTERNAL JedLineComponent : public juce::Component, public juce::ChangeListener {
public:
    JedLineComponent(t_jed *x, JedTextEditor &editor);
    ~JedLineComponent() override;

    void paint(juce::Graphics &g) override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void changeListenerCallback(juce::ChangeBroadcaster *) override;

    // The error status from the owner ("" without one).
    juce::String errorStatus() const;
    // The error status's width at the right (0 when there is none).
    int errorStatusWidth(const juce::String &status) const;

    int hoverLine = -1;
    int caretLine = -1;
    bool overErrorStatus = false;

private:
    void readCaretLine();

    t_jed *const jed;
    JedTextEditor &editor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedLineComponent)
};

class KIVO_INTERNAL JedFrameComponent : public juce::Component {
public:
    explicit JedFrameComponent(t_jed *x);
    ~JedFrameComponent() override;

    // Deletes the editing stack, find bar and status line and makes new
    // ones (the editor's tokeniser follows the owner's syntax again).
    void rebuild();
    void resized() override;

    JedTextEditor &getEditor() const { return *editor; }
    FindComponent &getFindBar() const { return *findBar; }
    JedLineComponent &getStatusLine() const { return *status; }

private:
    void build();
    void release();

    t_jed *const jed;
    std::unique_ptr<JedTextEditor> editor;
    std::unique_ptr<FindComponent> findBar;
    std::unique_ptr<JedLineComponent> status;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JedFrameComponent)
};

KIVO_BEGIN_C

/* The line an error status names: the first "line" (any case), then a
   decimal number starting five characters after that word's start, read
   only inside the text. 1 and *line when one was read, else 0. */
KIVO_INTERNAL long jed_errorstatus_line(const char *status, long *line);

KIVO_END_C

#endif
