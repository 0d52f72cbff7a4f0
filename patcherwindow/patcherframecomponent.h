/*
 * The frame of a patcher window: the root component that a "jwind" window
 * shows around its patcher view's canvas.
 *
 *   PatcherFrameComponent                 lays out the content, the four
 *                                         toolbars, the top bar stack and
 *                                         the drawer; animates the window
 *   PatcherFrameComponentFocusContainer   the frame's first child; keeps
 *                                         the keyboard focus in the window
 *   PatcherFrameBarContainerComponent     one sliding slot of the bar stack
 *                                         under the top toolbar (format
 *                                         slot, find bar, message bar)
 *   ComponentPositioner                   keeps a component against an edge
 *                                         of another
 *   PatcherFrameClickScreenComponent      catches clicks over the content
 *
 * Z-order in the focus container, back to front: content, left toolbar,
 * right toolbar, message bar slot, find bar slot, format slot, top toolbar,
 * bottom toolbar; so the bars slide under the top toolbar and every bar
 * and toolbar lies over the content. The drawer and its divider are the
 * frame's own children, above the focus container; a click screen is the
 * last child.
 *
 * Animation states: idle -> window-animating (a pin change, a mode change,
 * the drawer opening or closing with room for it) or content-animating
 * (the drawer inside the window) -> idle at the animator's change message.
 * At most one flag is set: every new plan first cancels the running one.
 *
 * Ownership: the patcher view owns the frame and deletes its canvas before
 * the frame; the frame owns the toolbars, bars, containers, drawer,
 * divider, click screen, tab component and favourite-save strip. The
 * canvas is borrowed (a safe pointer). While the patcher has tab entries
 * the tab component takes the canvas's place in the focus container and
 * holds the canvas as the root patcher's page.
 *
 * May include: the UI library, kivo/, ui/, patcherview/, windows/ and the
 * application layer. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_PATCHERFRAMECOMPONENT_H
#define KIVO_PATCHERWINDOW_PATCHERFRAMECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/export.h"

#include <array>
#include <memory>

#include "kivo/object.h"
#include "patcherview/viewframe.h"
#include "patcherwindow/drawercomponent.h"
#include "patcherwindow/patchertoolbar.h"
#include "ui/messagebar.h"

class FavoriteSaveComponent;
class FindComponent;
class PatcherFrameComponent;
class PatcherTabbedComponent;

// Keeps `target` against one edge of `reference` (both children of one
// parent): every move or resize of the reference applies it again.
class KIVO_INTERNAL ComponentPositioner : public juce::ComponentListener {
public:
    enum ReferenceEdge { left = 0, right = 1, top = 2, bottom = 3 };
    enum PositioningMode { resize = 0, move = 1 };

    // Both are borrowed; the positioner listens to `reference` until it or
    // the reference goes.
    ComponentPositioner(juce::Component &reference, juce::Component &target, ReferenceEdge edge,
                        PositioningMode mode);
    ~ComponentPositioner() override;

    void setOffset(int pixels) { offset = pixels; }
    int getOffset() const { return offset; }
    // Applies the rule now.
    void updateBounds();
    // The target's rectangle for a reference rectangle R and target T.
    static juce::Rectangle<int> place(juce::Rectangle<int> R, juce::Rectangle<int> T, ReferenceEdge edge,
                                      PositioningMode mode, int offset);

    void componentMovedOrResized(juce::Component &, bool, bool) override { updateBounds(); }
    void componentBeingDeleted(juce::Component &) override;

private:
    juce::Component *reference; // null once it went
    juce::Component::SafePointer<juce::Component> target;
    ReferenceEdge edge;
    PositioningMode mode;
    int offset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ComponentPositioner)
};

class KIVO_INTERNAL PatcherFrameBarContainerComponent : public juce::Component {
public:
    // Spans from the left toolbar's right edge to the right toolbar's left
    // edge, under `above`. `bar` is borrowed (the frame owns it); may be
    // null.
    PatcherFrameBarContainerComponent(PatcherFrameComponent &frame, juce::Component &above, juce::Component *bar);
    ~PatcherFrameBarContainerComponent() override;

    // Replaces the bar; a container left without a bar keeps a snapshot of
    // the old one to paint while it slides away.
    void setBarComponent(juce::Component *bar);
    juce::Component *getBarComponent() const { return bar; }
    // Slides in (show) or out, animated over `milliseconds` (below 1: at
    // once). Nothing when it is already so.
    void animateBar(bool show, int milliseconds);
    bool isShown() const { return shown; }
    // Holds a bar and is not tucked away.
    bool isShownWithBar() const { return bar != nullptr && top.getOffset() == 0; }

    void paint(juce::Graphics &g) override;
    void resized() override;

private:
    void applyPositioners();

    PatcherFrameComponent &frame;
    bool shown = false;
    juce::Component *bar = nullptr; // borrowed; a child while set
    ComponentPositioner left, top, right;
    juce::Image snapshot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherFrameBarContainerComponent)
};

class KIVO_INTERNAL PatcherFrameComponentFocusContainer : public juce::Component, public juce::FocusChangeListener {
public:
    explicit PatcherFrameComponentFocusContainer(PatcherFrameComponent &frame);
    ~PatcherFrameComponentFocusContainer() override;

    void globalFocusChanged(juce::Component *focused) override;
    void focusGained(FocusChangeType cause) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;
    juce::Component *getLastFocusedChild() const { return lastFocusedChild.getComponent(); }

private:
    PatcherFrameComponent &frame;
    juce::Component::SafePointer<juce::Component> lastFocusedChild;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherFrameComponentFocusContainer)
};

class KIVO_INTERNAL PatcherFrameClickScreenComponent : public juce::Component {
public:
    // owner is borrowed: it hears "clickinscreen" on every press.
    PatcherFrameClickScreenComponent(PatcherFrameComponent &frame, t_object *owner);
    void mouseDown(const juce::MouseEvent &) override;
    t_object *getOwner() const { return owner; }

private:
    PatcherFrameComponent &frame;
    t_object *owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherFrameClickScreenComponent)
};

class KIVO_INTERNAL PatcherFrameComponent : public juce::Component,
                              public juce::ComponentListener,
                              public MessageBarComponentListener,
                              public juce::ChangeListener,
                              public DividerComponentListener,
                              public kivo::pv::ViewFrame,
                              public PatcherToolbarFrame {
public:
    // `patcherview` is borrowed and never null; it owns the frame. Builds
    // the focus container, the canvas's place, the four toolbars, the bar
    // stack with the find bar and the message bar.
    explicit PatcherFrameComponent(t_object *patcherview);
    ~PatcherFrameComponent() override;

    t_object *getPatcherview() const { return patcherview; }
    juce::Component *getPatcherComponent() const { return patcherComponent.getComponent(); }
    // The content: the tab component while the patcher has tab entries,
    // else the patcher component.
    juce::Component *getContentComponent() const;
    PatcherTabbedComponent *getTabbedComponent() const { return tabbedComponent.get(); }
    FavoriteSaveComponent *getFavoriteSave() const { return favoriteSave.get(); }
    // Shows the favourite-save strip for an owner ("favoritesave", borrowed
    // until its "cleanup").
    void showFavoriteSave(t_object *owner);
    juce::Component *getActivePatcherComponent() const;
    PatcherFrameComponentFocusContainer *getFocusContainer() const { return focusContainer.get(); }
    MessageBarComponent *getMessageBar() const { return messageBar.get(); }
    FindComponent *getFindComponent() const { return findBar.get(); }
    PatcherFrameBarContainerComponent *getMessageBarContainer() const { return messageBarContainer.get(); }
    PatcherFrameBarContainerComponent *getFindBarContainer() const { return findBarContainer.get(); }
    PatcherFrameBarContainerComponent *getFormatBarContainer() const { return formatBarContainer.get(); }
    DrawerComponent *getDrawer() const { return drawer.get(); }
    DividerComponent *getDivider() const { return divider.get(); }
    PatcherFrameClickScreenComponent *getClickScreen() const { return clickScreen.get(); }
    bool isContentAnimating() const { return contentAnimating; }

    // ---- kivo::pv::ViewFrame (the view's side)
    void setToolbarMode(int mode, bool animate) override;
    int getFrameToolbarMode() const override { return static_cast<int>(toolbarMode); }
    void updateObtrusiveErrors() override;
    void updateTabs() override;
    t_object *getCurrentTabPatcherview() const override;
    void invalidateToolbar() override;
    void toolbarChanged() override;
    void updateToolbarTimers() override;
    bool getToolbarItemScreenBounds(t_symbol *command, juce::Rectangle<int> &bounds, long &position) override;
    juce::Rectangle<int> getBoundsForPatcherComponentBounds(juce::Rectangle<int> content) override;
    void adjustPatcherRectForSave(t_rect *r) override;
    void unlockUnpinnedToolbar(long side) override;
    long getUnpinnedToolbars() const override;
    void addClickScreen(t_object *owner, juce::BorderSize<int> border) override;
    void removeClickScreen() override;
    long getDrawerWidth() const override;
    void openDrawer(juce::Component *content) override;
    void closeDrawer(bool byDrag) override;
    bool isDrawerOpen() const override { return drawerOpen; }
    void updateDrawerButtonState(t_symbol *tabName) override;

    // ---- kivo::pv::FindBarFrame
    kivo::pv::FindBar *getFindBar() override;
    bool isFindVisible() const override;
    void setFindVisible(bool visible, bool showSelectAll) override;
    bool showTabForPatcherview(t_object *view) override;

    // ---- PatcherToolbarFrame (the toolbars' side)
    juce::Component &getFrameComponent() override { return *this; }
    t_object *getActivePatcherview() const override;
    PatcherToolbarComponent *getPatcherToolbarComponent(int position) const override;
    PatcherToolbarComponent::PatcherToolbarMode getToolbarMode() const override { return toolbarMode; }
    bool isWindowAnimating() const override { return windowAnimating; }
    void cancelCurrentWindowAnimation() override;
    void notifyToolbarPinChanged(PatcherToolbarComponent *toolbar) override;
    juce::Rectangle<int> getBoundsForPatcherAndVisibleBars() const override;
    int getHeightOfAllTopBars() const override;
    int getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar() const override;
    bool anyTopBarsHaveFocus() const override;
    bool isFormatPaletteVisible() const override;
    bool hasTabComponent() const override { return tabbedComponent != nullptr; }
    std::unique_ptr<juce::Component> createToolbarPin(PatcherToolbarComponent &toolbar) override;
    std::unique_ptr<juce::MouseListener> createToolbarPatcherListener(PatcherToolbarComponent &toolbar) override;

    // ---- the rest of the frame's operations
    // The first toolbar item for a command, searching bottom, top, left,
    // right; null when none.
    PatcherToolbarItemComponent *getToolbarItemForCommand(t_symbol *command) const;
    int getHeightOfTopBarsThatCurrentlyConsumePatcherSpace() const;
    int getToolbarHeightForLayout(const PatcherToolbarComponent *t) const;
    int getToolbarWidthForLayout(const PatcherToolbarComponent *t) const;
    void updateWindowBounds();
    void layout();
    juce::Rectangle<int> getMonitorRectReducedByWindowBorders() const;

    // ---- listeners
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    void messageBarClicked(MessageBarComponent *bar) override;
    void messageBarClearButtonClicked(MessageBarComponent *bar) override;
    void messageBarLinkButtonClicked(MessageBarComponent *bar, juce::Button *button) override;
    void changeListenerCallback(juce::ChangeBroadcaster *source) override;
    void dividerBarDragStart() override;
    void dividerBarDragStop(juce::Rectangle<int> startBounds) override;

    void paint(juce::Graphics &g) override;
    void resized() override;

private:
    void sizeClickScreen();
    bool isWindowFullScreen() const;
    bool isUserSizingWindow() const;
    juce::Component *windowComponent() const;

    t_object *patcherview; // borrowed; owns this frame
    juce::Component::SafePointer<juce::Component> patcherComponent;
    std::unique_ptr<PatcherFrameComponentFocusContainer> focusContainer;
    std::array<std::unique_ptr<PatcherToolbarComponent>, 4> toolbars; // by position
    PatcherToolbarComponent::PatcherToolbarMode toolbarMode = PatcherToolbarComponent::toolbarModeFixed;
    std::unique_ptr<MessageBarComponent> messageBar;
    std::unique_ptr<FindComponent> findBar;
    std::unique_ptr<PatcherFrameBarContainerComponent> formatBarContainer, findBarContainer, messageBarContainer;
    std::unique_ptr<DividerComponent> divider;
    std::unique_ptr<DrawerComponent> drawer;
    std::unique_ptr<PatcherFrameClickScreenComponent> clickScreen;
    juce::BorderSize<int> clickScreenBorder;
    std::unique_ptr<PatcherTabbedComponent> tabbedComponent; // in the focus container while set
    std::unique_ptr<FavoriteSaveComponent> favoriteSave;     // a child while it shows

    bool windowAnimating = false, contentAnimating = false;
    juce::Component *changingComponent = nullptr; // a toolbar or the drawer
    bool drawerOpen = false, wasFullScreen = false, toolbarModeChanged = false;
    juce::Rectangle<int> contentScreenBoundsAtStart;
    bool drawerDoesNotFit = false, drawerClosedByDrag = false;
    juce::Point<int> viewPositionBeforeDrawer, viewPositionAfterScroll;
    bool constructed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherFrameComponent)
};

#endif
