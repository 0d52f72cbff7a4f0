/*
 * The components of the lesson browser: the "lessonlist" box's list of
 * lessons (one 100-pixel row per lesson, with a round play button under the
 * pointer) and the bubble shown beside a level square.
 *
 * Invariants:
 * - The list talks to its box only through "getitemcount", "getitem" and
 *   "itemclicked"; the box outlives the component (the view deletes a box's
 *   component before the box goes).
 * - hoverrow is -1 or a row that existed at the last mouse event; pressed
 *   and overbutton are false whenever hoverrow is -1.
 * - A bubble points at a lesson it does not own: the browser deletes the
 *   bubble at the next hover change and before a harvest frees lessons.
 *
 * Main thread only.
 */
#ifndef KIVO_DOCS_LESSONLIST_H
#define KIVO_DOCS_LESSONLIST_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "docs/lessons.h"

class LessonListComponent;

class KIVO_INTERNAL LessonList : public juce::ListBoxModel {
public:
    LessonList(t_object *box, LessonListComponent *component);
    ~LessonList() override;
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics &g, int width, int height, bool selected) override;
    void selectedRowsChanged(int) override {}

    // One row's data, as the box answers "getitem".
    struct Item {
        juce::Image image;
        juce::String title, description, statetext, date;
        long state = 0;
        long isnew = 0;
    };
    // False when the box has no lesson at that row.
    bool getItem(int row, Item &out);
    // Stores the hover: true when anything changed.
    bool setMouseInsideRow(int row, bool down, bool over);
    // Sends the box "itemclicked" for the hover row, if any.
    void handleMouseUp(juce::Point<int> position);

    t_object *box; // the "lessonlist" box; borrowed
    int hoverrow = -1;
    bool pressed = false;
    bool overbutton = false;
    int rowwidth = 0;               // the width of the last painted row
    LessonListComponent *component; // the owner

private:
    JUCE_DECLARE_NON_COPYABLE(LessonList)
};

class KIVO_INTERNAL LessonListComponent : public juce::Component {
public:
    explicit LessonListComponent(t_object *box);
    ~LessonListComponent() override;
    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void resized() override;

    // Deselects all rows, reloads the rows and scrolls row 0 into view.
    void updateList();
    void repaintRow(int row);
    juce::ListBox &getListBox() { return *listbox; }
    LessonList &getModel() { return *model; }

private:
    void handleMouse(const juce::MouseEvent &e, bool down);

    std::unique_ptr<LessonList> model;      // owned; outlives the list box
    std::unique_ptr<juce::ListBox> listbox; // owned child
    t_object *box;                          // borrowed

    JUCE_DECLARE_NON_COPYABLE(LessonListComponent)
};

class KIVO_INTERNAL LessonBubble : public juce::BubbleComponent, public juce::Timer {
public:
    explicit LessonBubble(t_lesson *lesson);
    ~LessonBubble() override;
    void getContentSize(int &width, int &height) override;
    void paintContent(juce::Graphics &g, int width, int height) override;
    void timerCallback() override;

    t_lesson *lesson; // borrowed

private:
    JUCE_DECLARE_NON_COPYABLE(LessonBubble)
};

#endif
