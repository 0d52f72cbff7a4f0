/*
 * The side drawer of a patcher window and the grip that resizes it.
 *
 *   DrawerComponent           the panel at the window's right edge; shows
 *                             one component it does not own (a tool's view)
 *   DividerComponent          the 6-pixel grip left of the drawer; a drag
 *                             changes the drawer's width
 *   DividerComponentListener  told when a divider drag starts and stops
 *                             (the window frame, which closes the drawer or
 *                             keeps its new width)
 *   DrawerBarComponent        the row of tab buttons along the drawer's top,
 *                             one per name of the controller's "tabs"; a
 *                             click is the controller's tab click, and the
 *                             button of the active tab is lit
 *
 * The frame owns the drawer and the divider, creates them the first time the
 * drawer opens, lays them out and hides them (never deletes them) when the
 * drawer closes.
 *
 * Widths: the drawer's remembered width is never below 0; the widths it takes
 * from its controller are sanitised there (drawercontroller.h).
 *
 * May include: kivo/ (C interface), ui/, and the UI library.
 * Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_DRAWERCOMPONENT_H
#define KIVO_PATCHERWINDOW_DRAWERCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

#include "kivo/kivo.h"
#include "ui/leak_detector.h"

// A row of toggle buttons, one per tab name.
class KIVO_INTERNAL DrawerBarComponent : public juce::Component {
public:
    static constexpr int barHeight = 24;

    explicit DrawerBarComponent(const std::vector<t_symbol *> &tabNames);
    ~DrawerBarComponent() override;

    // Run after a button's click has returned (never inside it, so that it
    // may replace this bar), with the button's tab name.
    std::function<void(t_symbol *)> onTabClicked;
    const std::vector<t_symbol *> &getTabNames() const { return names; }

    // Each button is on exactly when its name is tabName (no notification);
    // a null name turns all off.
    void updateButtonState(t_symbol *tabName);

    // The button of a tab, or null; for tests.
    juce::Button *getButtonForTab(t_symbol *tabName) const;

    void resized() override;

    void paint(juce::Graphics &) override;

private:
    std::vector<t_symbol *> names;
    std::vector<std::unique_ptr<juce::Button>> buttons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DrawerBarComponent)
};

class KIVO_INTERNAL DrawerComponent : public juce::Component {
public:
    // Takes the "drawerwidth" of the patcher view's controller (its
    // "drawercontroller" attribute) as its width, which it remembers; the
    // height stays. Without a view or controller the width is the
    // application-wide one. view is borrowed (may be null).
    explicit DrawerComponent(t_object *view);
    ~DrawerComponent() override;

    // Shows component (borrowed; null for none) filling the drawer below the
    // tab bar. The previous content is removed as a child, not deleted.
    // Nothing happens when it is already the content.
    void setContentComponent(juce::Component *component);
    juce::Component *getContentComponent() const { return content.getComponent(); }

    // The width the drawer opens with next time.
    int getRememberedWidth() const { return rememberedWidth; }
    // Remembers width (negative counts as 0) and, with a controller, sets the
    // controller's "drawerwidth" to it, which changes the application-wide
    // width unless the view has its own. The frame calls it when a divider
    // drag ends at 50 pixels or more and during a Command-held resize.
    void rememberWidth(int width);

    // The view's drawer controller (borrowed; null without one, and once
    // the view has freed it: it is looked up each time, so a drawer that
    // outlives the controller while its window closes never uses it).
    t_object *getDrawerController() const;

    // Lights the tab bar's button of tabName (null: none).
    void updateDrawerButtonState(t_symbol *tabName);
    DrawerBarComponent *getTabBar() const { return tabBar.get(); }
    // Makes the tab bar again when the controller's tabs changed; no bar
    // without a controller or without tabs.
    void updateTabBar();

    // Run at the end of resized(): the frame lays itself out again here, so
    // that a divider drag moves the divider and resizes the patcher.
    std::function<void()> onResized;

    void resized() override;
    void paint(juce::Graphics &) override;

private:
    std::unique_ptr<DrawerBarComponent> tabBar; // null without tabs
    t_symbol *litTab = nullptr;
    juce::Component::SafePointer<juce::Component> content;
    t_object *patcherview = nullptr; // borrowed; outlives the frame and so the drawer
    int rememberedWidth = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DrawerComponent)
};

// Told of divider drags, in this order: start, then stop.
class KIVO_INTERNAL DividerComponentListener {
public:
    virtual ~DividerComponentListener() = default;
    // The mouse went down on the divider.
    virtual void dividerBarDragStart() = 0;
    // The mouse went up; startBounds are the drawer's bounds when it went
    // down (the drawer has its new width already).
    virtual void dividerBarDragStop(juce::Rectangle<int> startBounds) = 0;
};

class KIVO_INTERNAL DividerComponent : public juce::Component {
public:
    static constexpr int dividerWidth = 6;

    // Resizes drawer (borrowed; it must outlive the divider). Size 6 x 0;
    // never takes the keyboard focus.
    explicit DividerComponent(juce::Component &drawer);
    ~DividerComponent() override;

    // listener is borrowed (null for none).
    void setListener(DividerComponentListener *newListener) { listener = newListener; }
    DividerComponentListener *getListener() const { return listener; }

    void paint(juce::Graphics &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void mouseDrag(const juce::MouseEvent &) override;
    void mouseUp(const juce::MouseEvent &) override;
    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;

    // The drag steps with a horizontal distance, as the mouse handlers run
    // them; for tests that drive the divider without a mouse.
    void dragStart();
    void dragTo(int distanceX);
    void dragStop();

private:
    juce::Rectangle<int> drawerBoundsAtStart;
    juce::Component &drawer;
    DividerComponentListener *listener = nullptr;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DividerComponent)
};

#endif
