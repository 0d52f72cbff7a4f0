/*
 * The find bar as its users see it: a text field, option flags it stores
 * for the search but never reads, two result labels and the navigation
 * buttons. The patcher view's find (patcherview/find.cpp) drives any bar
 * through this interface; FindComponent (ui/findcomponent.h) is the one
 * the windows show. It lives here, below the view, so that the toolkit's
 * bar can implement it.
 *
 * May include: the UI library, kivo/. Main thread only.
 */
#ifndef KIVO_UI_FINDBAR_H
#define KIVO_UI_FINDBAR_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/object.h"

namespace kivo::pv {

// The longest find text a bar holds, in characters: far more than anyone
// searches for, while the field takes seconds to lay out a pasted
// megabyte. Longer texts are cut when typed or pasted and refused when
// set.
constexpr int kFindTextMaxLength = 1000;

// Texts are UTF-8.
class FindBar {
public:
    virtual ~FindBar() = default;
    virtual juce::String getFindText() const = 0;
    // A text longer than kFindTextMaxLength leaves the bar's text as it was.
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

} // namespace kivo::pv

#endif
