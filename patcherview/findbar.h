/*
 * What a patcher view's find needs of its window frame's find bar.
 *
 * The frame is the view's `framecomponent` (a UI-library component). A
 * frame that carries a find bar also derives from FindBarFrame; the view
 * reaches the bar only through it, so a frame without one, or no frame at
 * all, leaves every find operation without effect.
 *
 * May include: the UI library, kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_FINDBAR_H
#define KIVO_PATCHERVIEW_FINDBAR_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/object.h"
#include "patcherview/find.h"

namespace kivo::pv {

// The find bar: a text field, option flags it stores for the search but
// never reads, two result labels and the navigation buttons. Texts are
// UTF-8.
class FindBar {
public:
    virtual ~FindBar() = default;
    virtual juce::String getFindText() const = 0;
    virtual void setFindText(const juce::String &text) = 0;
    virtual unsigned long getFindFlags() const = 0;
    virtual void setFindFlags(unsigned long flags) = 0;
    virtual void setFindResult1Text(const juce::String &text) = 0;
    virtual void setFindResult2Text(const juce::String &text) = 0;
    // Enables or disables Prev, Next and Select All.
    virtual void setFindEnablement(bool enabled) = 0;
    // The object the bar sends its user's actions to; not owned, null for
    // none.
    virtual void setFindMaster(t_object *master) = 0;
};

// The part of a window frame that the view's find uses.
class FindBarFrame {
public:
    virtual ~FindBarFrame() = default;
    // The frame's find bar, owned by the frame; null when it has none.
    virtual FindBar *getFindBar() = 0;
    virtual bool isFindVisible() const = 0;
    virtual void setFindVisible(bool visible, bool showSelectAll) = 0;
    // Makes current the tab that shows `view`: false when the frame has no
    // tabs or no tab shows it.
    virtual bool showTabForPatcherview(t_object *view) = 0;
};

} // namespace kivo::pv

#endif
