/*
 * The base of toolbar control components, small value menus, and the zoom
 * menu control "viewzoommenu".
 *
 * A control component links its toolbar item, the control object that made
 * it and the control definition. It passes pointer enter and exit to the
 * item (so the item's caption works over the control) and ignores popup
 * menu clicks, which the toolbar's edit menu takes.
 *
 * Ownership: the item owns the component (and deletes it before it frees
 * the control object); a component owns its children. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_TOOLBARCONTROL_H
#define KIVO_PATCHERWINDOW_TOOLBARCONTROL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/jdesktop.h"
#include "kivo/jmenu.h"
#include "kivo/object.h"

class PatcherToolbarItemComponent;

class KIVO_INTERNAL ToolbarControlComponent : public juce::Component {
public:
    // `item` hosts the component and outlives it; `owner` made it.
    ToolbarControlComponent(PatcherToolbarItemComponent *item, t_object *owner, t_jcontrol *control);
    ~ToolbarControlComponent() override;

    PatcherToolbarItemComponent *getItem() const noexcept { return item; }
    t_object *getOwner() const noexcept { return owner; }
    t_jcontrol *getControl() const noexcept { return control; }
    int getValue() const noexcept { return value; }

    // Clamped to 0..127; repaints when it changes.
    virtual void setValue(int newValue);
    // A popup-menu click (control key or right button): the edit menu's.
    static bool checkEditClick(const juce::MouseEvent &e);
    void getEnabledColors(juce::Colour &on, juce::Colour &off) const;
    void getDisabledColor(juce::Colour &colour) const;
    void getBackgroundColor(juce::Colour &colour) const;
    // The item's toolbar window is active.
    bool isWindowActive() const;

    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void enablementChanged() override;

protected:
    PatcherToolbarItemComponent *item; // hosts this component
    t_object *owner;                   // the control object
    t_jcontrol *control;               // the model's
    int value = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarControlComponent)
};

struct MenuItem {
    juce::String label;
    double value = 0.0;
    bool separator = false;
};

// A list of labelled values with one selected entry, drawn as the label and
// a small triangle, choosing from a popup menu.
class KIVO_INTERNAL BasicMenu {
public:
    // `component` shows the menu; `owner` is attached to the window's view
    // after a choice; `target` is the view the menu works in (may be null).
    BasicMenu(juce::Component *component, t_object *owner, t_object *target);
    virtual ~BasicMenu() = default;

    void addMenuItem(const char *label, double value);
    // Selects the first entry with exactly this value; keeps the selection
    // when none has it.
    void setSelectedItemByValue(double value);
    double getSelectedValue() const;
    void clearMenu();
    void paintMenu(juce::Graphics &g, juce::Colour colour);
    void mouseDownMenu(const juce::MouseEvent &e);
    // The popup of mouseDownMenu, built but not shown; the caller destroys
    // it (jpopupmenu_destroy).
    t_jpopupmenu *buildPopupMenu() const;
    // Does what mouseDownMenu does with the popup's result `r`.
    void menuResult(int r);
    // Called after the user chose an entry.
    virtual void itemSelected() {}

    long getSelectedIndex() const noexcept { return selectedIndex; }
    const juce::Array<MenuItem> &getMenuItems() const noexcept { return menuItems; }
    // Where the triangle's apex was last drawn (for tests and the popup).
    juce::Point<float> getArrowPosition() const noexcept { return arrowPosition; }
    void setMenuTarget(t_object *target) noexcept { menuTarget = target; }

    static juce::Font menuFont();

protected:
    juce::Array<MenuItem> menuItems;
    float fontHeight = 0.0f;
    juce::Component *menuComponent; // not owned
    t_object *menuOwner;            // not owned
    t_object *menuTarget;           // not owned; may be null
    long selectedIndex = -1;
    int arrowMode = 1;
    int textInset = 8;
    bool useEllipses = false;
    juce::Point<float> arrowPosition;
};

class KIVO_INTERNAL ToolbarMenuComponent : public ToolbarControlComponent, public BasicMenu {
public:
    ToolbarMenuComponent(PatcherToolbarItemComponent *item, t_object *owner, t_jcontrol *control);
    void mouseDown(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
};

// Shows and sets the zoom of the window's patcher view.
class KIVO_INTERNAL ToolbarViewZoomMenuComponent : public ToolbarMenuComponent {
public:
    ToolbarViewZoomMenuComponent(PatcherToolbarItemComponent *item, t_object *owner, t_jcontrol *control);
    void itemSelected() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolbarViewZoomMenuComponent)
};

// Registers the nobox class "viewzoommenu".
void viewzoommenu_initclass();

#endif
