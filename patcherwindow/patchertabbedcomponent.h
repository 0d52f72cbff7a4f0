/*
 * Patchers shown as tabs of one window.
 *
 *   PatcherTabbedComponent          the frame's content while the root
 *                                   patcher has tab entries: a 26-px tab
 *                                   bar, and under it the selected tab's
 *                                   canvas
 *   PatcherTabBarButton             one tab; the "?" tab is a menu button
 *   TabbedButtonBarMouseListener    the tab bar's context menu
 *   TabActionMenu                   the "?" tab's menu ("tab_actionmenu")
 *
 * Ownership: the frame owns the tab component; the tab component owns one
 * TabData per tab entry, and each TabData owns the patcher view it made
 * for its tab (never the root view, which the frame's owner keeps). The
 * tab component never deletes a content component itself: each canvas
 * belongs to its view.
 *
 * Invariant: between updates, the tabs and the TabData array are in the
 * patcher's tab-list order, one to one (TabData i is tab i).
 *
 * May include: the UI library, kivo/, ui/, patcherview/ and the
 * application layer. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_PATCHERTABBEDCOMPONENT_H
#define KIVO_PATCHERWINDOW_PATCHERTABBEDCOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>
#include <vector>

#include "kivo/export.h"
#include "kivo/jdesktop.h"
#include "kivo/object.h"

class PatcherTabbedComponent;

// One tab entry's page.
struct KIVO_INTERNAL TabData {
    // Makes the tab's view (none when the entry shows the root patcher).
    TabData(t_object *rootView, t_object *entry);
    // Frees the view it made.
    ~TabData();

    t_object *rootView;            // borrowed
    t_object *entry;               // borrowed: the patcher's tab list owns it
    t_object *patcherview;         // the root view, or owned
    juce::Component *content;      // the view's canvas (the view owns it), or null
    juce::Component::SafePointer<juce::Component> lastFocused;
    bool pendingFree = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TabData)
};

class KIVO_INTERNAL PatcherTabBarButton : public juce::TabBarButton {
public:
    PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar);
    bool isMenuTab() const { return menuTab; }
    // The "?" tab takes every click as a menu click.
    void clicked(const juce::ModifierKeys &modifiers) override;

private:
    bool menuTab;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherTabBarButton)
};

class KIVO_INTERNAL TabbedButtonBarMouseListener : public juce::MouseListener {
public:
    TabbedButtonBarMouseListener(PatcherTabbedComponent &owner, juce::TabbedButtonBar &bar);
    void mouseDown(const juce::MouseEvent &e) override;

private:
    PatcherTabbedComponent &owner;
    juce::TabbedButtonBar &bar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TabbedButtonBarMouseListener)
};

class KIVO_INTERNAL PatcherTabbedComponent : public juce::TabbedComponent, public juce::FocusChangeListener {
public:
    static constexpr int tabBarDepth = 26;

    // `rootView` is borrowed: the frame's view, which outlives this.
    explicit PatcherTabbedComponent(t_object *rootView);
    ~PatcherTabbedComponent() override;

    // Rebuilds the tabs from the root patcher's tab list, keeping the
    // pages (and views) of entries still listed and the selected view.
    void updateTabs();
    t_object *getCurrentTabPatcherview() const;
    int getIndexForPatcherview(t_object *view) const;
    t_object *getPatcherviewForTab(int index) const;
    void activateCurrentTabPatcherview();
    bool isMenuBusy() const { return menuBusy; }
    t_object *getHolder() const { return holder; }
    const std::vector<std::unique_ptr<TabData>> &getTabData() const { return tabData; }

    // The tab bar's context menu: "Show Root Patcher on Tab".
    void showTabBarMenu();
    // What choosing it does: the patcher's "showrootpatcherontab" negated
    // through its controller (one undoable step).
    void toggleShowRootPatcherOnTab();
    // The list of tabs whose buttons do not fit; a choice selects one.
    void showExtraItemsMenu();
    // The extras menu's items (id = index + 1) without showing it.
    t_jpopupmenu *buildExtraItemsMenu() const;

    void currentTabChanged(int index, const juce::String &name) override;
    void popupMenuClickOnTab(int index, const juce::String &name) override;
    juce::TabBarButton *createTabButton(const juce::String &name, int index) override;
    void globalFocusChanged(juce::Component *focused) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

private:
    void hookExtrasButton();
    void keepPagesInPlace();

    t_object *holder = nullptr; // borrowed: the window object
    t_object *rootView;         // borrowed
    std::vector<std::unique_ptr<TabData>> tabData;
    bool menuBusy = false;
    bool rebuilding = false;
    int tabCountBeingBuilt = 0;
    std::unique_ptr<TabbedButtonBarMouseListener> mouseListener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherTabbedComponent)
};

// The "?" tab's menu, read from the interface model's "tab_actionmenu".
// Build it, show it (or read it in a test), then hand the chosen id back.
class KIVO_INTERNAL TabActionMenu {
public:
    // `view` is borrowed; it answers the dynamic lists and hears the
    // chosen command.
    explicit TabActionMenu(t_object *view);
    ~TabActionMenu();

    // False when the interface has no "tab_actionmenu".
    bool build();
    t_jpopupmenu *getMenu() const { return menu; }
    // Sends the view the chosen item's command; 0 or an unknown id does
    // nothing.
    void choose(int itemId);

private:
    struct Item {
        t_symbol *command;
        t_object *entry; // borrowed from `lists`, or null
    };
    t_object *view;
    t_jpopupmenu *menu = nullptr;
    std::vector<Item> items; // by item id - 1
    std::vector<t_object *> lists; // the dynamic lists answered, freed with this

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TabActionMenu)
};

// The patcher view's "tabmenu": pops up the tab action menu at (x, y) on
// the screen and runs the choice. The name is not used.
KIVO_INTERNAL void tabmenu_popup(t_object *view, const char *name, long x, long y);

#endif
