/*
 * The drop-target side of drag and drop: DragRecipient turns the UI
 * library's drag-target and file-drop callbacks into messages to a kernel
 * object, the drag receiver ("acceptsdrag", "couldacceptdrag",
 * "dragenter", "dragmove", "dragexit", "dragdrop", "dragfail"), with the
 * process's one drag record (kivo/jdrag.h) as first argument.
 *
 * Timer: idle --(enter, nothing offered)--> polling every 500 ms, which
 * sends "dragmove" with the pointer's position so that a receiver can
 * offer late --(exit or drop)--> idle.
 *
 * May include: the UI library, kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_DRAGDROP_H
#define KIVO_PATCHERVIEW_DRAGDROP_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

#include "kivo/jdrag.h"
#include "kivo/object.h"

class DragRecipient : public juce::DragAndDropTarget, public juce::FileDragAndDropTarget, public juce::Timer {
public:
    // recipient: the component in whose coordinates positions arrive; may
    // be null and set later with setRecipientComponent.
    explicit DragRecipient(juce::Component *recipient = nullptr);
    ~DragRecipient() override;

    // ---- juce::DragAndDropTarget
    bool isInterestedInDragSource(const SourceDetails &details) override;
    void itemDragEnter(const SourceDetails &details) override;
    void itemDragMove(const SourceDetails &details) override;
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;

    // ---- what this component answers as a drop target
    // The kernel object that receives the drag messages; null: no drops.
    virtual t_object *getDragReceiver() { return nullptr; }
    // The second argument of every drag message.
    virtual t_object *getDragReference() { return nullptr; }
    virtual void setRecipientComponent(juce::Component *c) { recipientComponent = c; }
    // Turns a file drop's position (the recipient's pixels) into the units
    // the receiver's "dragdrop" takes; pixels unless overridden.
    virtual void toReceiverPosition(int &x, int &y) { (void)x, (void)y; }

    // ---- juce::FileDragAndDropTarget
    bool isInterestedInFileDrag(const juce::StringArray &files) override;
    void fileDragEnter(const juce::StringArray &files, int x, int y) override;
    void fileDragMove(const juce::StringArray &files, int x, int y) override;
    void fileDragExit(const juce::StringArray &files) override;
    void filesDropped(const juce::StringArray &files, int x, int y) override;

    void timerCallback() override;

    // The record behind a description, or null (also without a receiver).
    t_jdrag *getDrag(const juce::var &description);
    void dragMoveInternal(t_jdrag *drag, juce::Component *source, int x, int y);

    t_object *receiver = nullptr;               // fetched once; not owned
    t_object *reference = nullptr;              // re-read per callback; not owned
    juce::Component *recipientComponent = nullptr; // not owned
    t_jdrag *pendingDrag = nullptr;             // polled by the timer
    juce::Component *pendingSource = nullptr;   // not owned; null for files

protected:
    // The drop with the position already in the coordinates the receiver
    // gets; setScreen: store the screen position of (x, y) in the record.
    void dropItem(const juce::var &description, juce::Component *source, int x, int y, bool setScreen);

private:
    bool fetchReceiver();
    // The record of a file list (by identity); built when new and `build`.
    t_jdrag *fileDrag(const juce::StringArray &files, bool build);
    void clearClue();

    JUCE_DECLARE_NON_COPYABLE(DragRecipient)
};

// A drag source that is bigger than what it drags (a grid of icons, say):
// what a canvas draws under the pointer instead of a snapshot of the whole
// source. offset: the picture's top-left corner less the pointer.
class DragGhostSource {
public:
    virtual ~DragGhostSource() = default;
    virtual juce::Image getDragGhostImage(juce::Point<int> &offset) = 0;
};

// Sets the drag's actions aside while a file receiver is asked: they come
// back when it refused (and what it offered meanwhile goes).
class jdragActionStash {
public:
    explicit jdragActionStash(t_jdrag *drag);
    ~jdragActionStash();
    void accept() { refused = false; }

private:
    t_jdrag *drag;
    t_linklist *setAside;
    bool refused = true;
};

// The record for an identity (file-list digest or colour text): the same
// record, untouched, while the identity stays; emptied otherwise.
t_jdrag *jdrag_newhash(t_symbol *identity, bool *isnew);
// The identity of a file list: MD5 of the names, each ended by a NUL, so
// that no two different lists share it.
t_symbol *jdrag_filelist_identity(const std::vector<std::string> &names);
// The size a box of the class is made at when nothing gives it one: the
// class's "patching_rect" default, the class loaded first when it is not
// yet (in the patcher's class name space). False when it has none of
// positive size.
bool jdrag_class_defaultsize(t_object *patcher, t_symbol *cls, double *w, double *h);
// The object box's "drag_newobj_message" (drag, null, view, selector): each
// item's name, as one symbol, sent with the selector to the box's object.
void jdrag_newobj_message(t_object *box, t_jdrag *drag, void *, t_object *view, t_symbol *selector);

#endif
