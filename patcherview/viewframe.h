/*
 * The window frame around a patcher view, as the view sees it.
 *
 * The frame (toolbars, find bar, message bar, drawer) is built by the
 * application layer, which registers `frame_new` in the view's hook table
 * (patcherview_hooks.h). The view keeps the frame as its `framecomponent`,
 * owns it and deletes it after its canvas; it reaches it only through this
 * interface, so a view without a frame (no hook, no window, a box view)
 * behaves as before: every call below is then skipped.
 *
 * May include: the UI library, kivo/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_VIEWFRAME_H
#define KIVO_PATCHERVIEW_VIEWFRAME_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/jgraphics.h"
#include "kivo/object.h"
#include "patcherview/findbar.h"

namespace kivo::pv {

class ViewFrame : public FindBarFrame {
public:
    ~ViewFrame() override = default;

    // 0 hidden, 1 fixed, 2 dynamic (auto-hiding unless pinned).
    virtual void setToolbarMode(int mode, bool animate) = 0;
    virtual int getFrameToolbarMode() const = 0;
    // The patcher's list of errors for its window changed.
    virtual void updateObtrusiveErrors() = 0;
    virtual void updateTabs() = 0;
    // The view of the tab shown when the frame shows tabs, else null.
    virtual t_object *getCurrentTabPatcherview() const { return nullptr; }
    // Item states again (invalidateToolbar), items again (toolbarChanged),
    // the periodic refresh started or stopped (updateToolbarTimers).
    virtual void invalidateToolbar() = 0;
    virtual void toolbarChanged() = 0;
    virtual void updateToolbarTimers() = 0;
    // The screen bounds of the first toolbar item for a command and the
    // position of its toolbar (0 bottom, 1 top, 2 left, 3 right): false
    // when no toolbar has one.
    virtual bool getToolbarItemScreenBounds(t_symbol *command, juce::Rectangle<int> &bounds, long &position) = 0;
    // The frame's rectangle for a content rectangle (both screen or both
    // parent coordinates).
    virtual juce::Rectangle<int> getBoundsForPatcherComponentBounds(juce::Rectangle<int> content) = 0;
    // The content's screen rectangle as saved: its top moved up by the
    // bars that take the patcher's room. Null does nothing.
    virtual void adjustPatcherRectForSave(t_rect *r) = 0;
    // Releases one auto-hide lock: side 1 left, 2 top, 4 right, 8 bottom.
    virtual void unlockUnpinnedToolbar(long side) = 0;
    // The toolbars unpinned now, as bits 1 left, 2 top, 4 right, 8 bottom.
    virtual long getUnpinnedToolbars() const = 0;
    // Click screens and the side drawer.
    virtual void addClickScreen(t_object *owner, juce::BorderSize<int> border) = 0;
    virtual void removeClickScreen() = 0;
    virtual long getDrawerWidth() const = 0;
    // Shows a component (borrowed) in the side drawer, opening it.
    virtual void openDrawer(juce::Component *content) = 0;
    virtual void closeDrawer(bool byDrag) = 0;
    virtual bool isDrawerOpen() const = 0;
    // The drawer's tab buttons follow the active tab's name.
    virtual void updateDrawerButtonState(t_symbol *tabName) = 0;
};

// The frame of a view's frame component, or null.
inline ViewFrame *viewFrameOf(void *framecomponent) {
    return framecomponent ? dynamic_cast<ViewFrame *>(static_cast<juce::Component *>(framecomponent)) : nullptr;
}

} // namespace kivo::pv

#endif
