/*
 * The favourite-save strip: a 310-px panel that a patcher window shows
 * beside a toolbar button to name a snippet before it is stored, and its
 * owner, the nobox object "favoritesave" that carries the request (view,
 * toolbar command, item count, boxes) and performs the save.
 *
 * States of the strip, and what moves it on:
 *
 *   hidden --activate(true)--> editing: "Save Snippet", the name field
 *   editing --Return--> finished "Snippet saved!", timer 3,000 ms
 *   editing --Escape, focus lost--> finished "Save cancelled", timer 1,000 ms
 *   finished --timer, pointer away (or its leaving later)--> fading
 *   finished --"View in Browser"--> fading
 *   fading --400 ms--> hidden; the owner hears "cleanup" (and frees itself)
 *
 * Ownership: each frame owns one strip; the strip borrows its frame and
 * its owner until the owner's "cleanup". A strip destroyed while it still
 * has an owner cleans the owner up first.
 *
 * May include: the UI library, kivo/, ui/ and the application layer.
 * Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_FAVORITESAVE_H
#define KIVO_PATCHERWINDOW_FAVORITESAVE_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <cstdint>
#include <memory>

#include "kivo/atom.h"
#include "kivo/export.h"
#include "kivo/object.h"
#include "kivo/symbol.h"

class PatcherFrameComponent;
class ClearableTextEditor;
class UnderlinedButton;

/* The strip's owner. Other modules may read every field. */
typedef struct _favoritesave {
    t_object ob;
    t_object *view;   /* the patcher view (borrowed) */
    t_symbol *cmd;    /* the toolbar command that started the request */
    long count;       /* the item count */
    t_atom *boxes;    /* a copy of the caller's first atom (owned): a box or an object; null without */
    long snippetid;   /* the saved snippet, -1 until a save reports one */
} t_favoritesave;

/* Registers "favoritesave" (nobox); a second call does nothing. */
KIVO_INTERNAL void favoritesave_initclass(void);
/* A request, or null while a strip finished less than 1,000 ms ago (or
   when the view is null). With a frame, the frame shows it at once. The
   caller frees it only if no frame took it; a shown one frees itself on
   "cleanup". */
KIVO_INTERNAL t_favoritesave *favoritesave_new(t_object *view, PatcherFrameComponent *frame, t_symbol *cmd,
                                               long count, t_atom *boxes);
/* The suggested name: "snippet-" + the first box's object class + the
   serial number, three digits at least. A new buffer (sysmem_newptr) that
   the caller frees; null without boxes. */
KIVO_INTERNAL char *favoritesave_suggestname(t_favoritesave *x);
/* The serial number of the next suggestion (1 at start); tests set it. */
KIVO_INTERNAL long favoritesave_serial(void);
KIVO_INTERNAL void favoritesave_setserial(long serial);
/* When (systime_ms) a strip last finished; 0 for never. The strip sets it;
   tests move it back. */
KIVO_INTERNAL uint32_t favoritesave_lastfinished(void);
KIVO_INTERNAL void favoritesave_setlastfinished(uint32_t ms);

class KIVO_INTERNAL FavoriteSaveComponent : public juce::Component,
                                            public juce::TextEditor::Listener,
                                            public juce::Button::Listener,
                                            public juce::Timer,
                                            public juce::ComponentListener {
public:
    static constexpr int stripWidth = 310;

    // `frame` is borrowed and outlives the strip; the strip is not yet its
    // child.
    explicit FavoriteSaveComponent(PatcherFrameComponent &frame);
    ~FavoriteSaveComponent() override;

    void setOwner(t_object *owner);
    t_object *getOwner() const { return owner; }
    void activate(bool on);
    // Places the strip beside its command's toolbar item.
    void layout();
    // Fades out over 400 ms, then cleans the owner up.
    void fade();

    bool isFinished() const { return finished; }
    bool isCancelled() const { return cancelled; }
    bool isFading() const { return fading; }
    long getCount() const { return count; }
    juce::String getPhaseText() const;
    juce::Component &getNameField();
    juce::TextEditor &getNameEditor();
    juce::Button &getBrowserButton();

    void paint(juce::Graphics &g) override;
    void resized() override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;

    void textEditorReturnKeyPressed(juce::TextEditor &) override;
    void textEditorEscapeKeyPressed(juce::TextEditor &) override;
    void textEditorFocusLost(juce::TextEditor &) override;
    void textEditorTextChanged(juce::TextEditor &) override {}
    void buttonClicked(juce::Button *) override;
    void timerCallback() override;
    void componentMovedOrResized(juce::Component &, bool, bool) override;

private:
    void focusLost();
    void finishFade();

    PatcherFrameComponent &frame;
    std::unique_ptr<ClearableTextEditor> nameField;
    std::unique_ptr<UnderlinedButton> browserButton;
    int labelX = 18;
    t_object *owner = nullptr; // borrowed until its "cleanup"
    bool finished = false;
    long count = 1;
    bool returnPressed = false, cancelled = false, fadeOnExit = false, mouseInside = false;
    bool active = false, listening = false, fading = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FavoriteSaveComponent)
};

#endif
