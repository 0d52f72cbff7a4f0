/*
 * What a patcher view's find needs of its window frame's find bar.
 *
 * The frame is the view's `framecomponent` (a UI-library component). A
 * frame that carries a find bar also derives from FindBarFrame; the view
 * reaches the bar only through it, so a frame without one, or no frame at
 * all, leaves every find operation without effect.
 *
 * The bar itself (FindBar) is declared in ui/findbar.h.
 *
 * May include: the UI library, kivo/, ui/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_FINDBAR_H
#define KIVO_PATCHERVIEW_FINDBAR_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/object.h"
#include "patcherview/find.h"
#include "ui/findbar.h"

namespace kivo::pv {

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
