/*
 * One item of a patcher toolbar that comes from the toolbar model: a
 * command button, a menu button or a control host.
 *
 * The model item's name is looked up as a command, else a menu, else a
 * control. A control item creates a nobox object of the control's class
 * with two arguments (this item, the control definition), sends it
 * "createcomponent" with the address of a juce::Component pointer, and owns
 * the component it gets: it deletes it before it frees the object. The
 * component covers the whole item.
 *
 * Long press of a command menu (menu flag 4): idle -> armed (press on an
 * enabled item) -> fired (600 ms later: the menu shows) -> idle on release;
 * leaving the item while dragging disarms; a release before 600 ms clicks.
 *
 * Ownership: the toolbar owns its items; an item owns its icons, its
 * caption, its control component and control object, and its glow.
 * Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_PATCHERTOOLBARITEM_H
#define KIVO_PATCHERWINDOW_PATCHERTOOLBARITEM_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>

#include "kivo/jmenu.h"
#include "kivo/object.h"
#include "patcherwindow/toolbarcaption.h"

class PatcherToolbarComponent;

class KIVO_INTERNAL PatcherToolbarItemComponent : public juce::ToolbarItemComponent,
                                    private juce::Timer,
                                    public ToolbarCaptionContainer {
public:
    // `item` is the model's and may be null (an empty button).
    PatcherToolbarItemComponent(PatcherToolbarComponent *toolbar, int itemId, t_jtoolbaritem *item);
    ~PatcherToolbarItemComponent() override;

    t_jtoolbaritem *getModelItem() const noexcept { return item; }
    PatcherToolbarComponent *getPatcherToolbar() const noexcept { return toolbar; }
    t_jcommand *getCommand() const noexcept { return command; }
    t_jcontrol *getControl() const noexcept { return control; }
    t_object *getControlObject() const noexcept { return controlObject; }
    juce::Component *getControlComponent() const noexcept { return controlComponent.get(); }

    // The active view of the toolbar's frame, or null. Control objects use
    // it.
    t_object *getActivePatcherview() const;

    // ---- captions
    // The caption text; empty when there is none. A command with an
    // insert-object key reads "TEXT  (\u2009KEY\u2009)".
    juce::String getCaption() const;
    bool hasCaption() const;
    void showCaption();
    // Refreshes the text of a showing caption (the view's "captionowner"
    // may supply it).
    void updateCaption(t_jtoolbaritem *item, t_object *view);

    // Sets the toggle state without notification.
    void setState(long state);
    // The colour icons are drawn in, on or off.
    void getTransformColor(juce::Colour &colour, bool on) const;
    // The icon square (`iconSize`) centred in width x height (0: the
    // item's own).
    juce::Rectangle<float> getContentCenterArea(float width, float height) const;
    // Loads an icon file found by name in the search path; null when not
    // found or not loadable. The caller owns the result.
    static std::unique_ptr<juce::Drawable> createDrawableForIcon(t_symbol *name);
    void applyGlow(juce::Graphics &g, juce::Drawable &drawable, int width, int height, juce::Colour background);
    // Opens the item's menu for `view`.
    void popupMenu(t_object *view);
    juce::String getDragSourceDescription() const;

    bool isLongPressArmed() const noexcept { return longPressArmed; }
    bool isMenuShowing() const noexcept { return menuShowing; }
    bool hasIcon() const noexcept { return icon != nullptr; }

    // ---- juce::ToolbarItemComponent
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void visibilityChanged() override;
    void enablementChanged() override;
    void resized() override;
    juce::String getTooltip() override;
    void clicked() override;
    bool getToolbarItemSizes(int toolbarThickness, bool isVertical, int &preferred, int &minimum,
                             int &maximum) override;
    void paintButtonArea(juce::Graphics &g, int width, int height, bool isMouseOver, bool isMouseDown) override;
    void contentAreaChanged(const juce::Rectangle<int> &) override {}

    static constexpr int kLongPressMs = 600;

private:
    void timerCallback() override;
    void createControl();

    t_jtoolbaritem *item;              // the model's; not owned
    PatcherToolbarComponent *toolbar;  // holds this item
    t_jcommand *command = nullptr;
    std::unique_ptr<juce::Drawable> icon, downIcon;
    bool hideCaptionOnClick = false;
    juce::Point<int> mouseDownScreenPos, mouseDownPos;
    bool longPressArmed = false, longPressFired = false;
    bool menuShowing = false;
    float iconSize = 16.0f;
    std::unique_ptr<juce::Component> controlComponent; // child; deleted before controlObject is freed
    t_jcontrol *control = nullptr;
    t_object *controlObject = nullptr; // owned (object_free)
    std::unique_ptr<juce::GlowEffect> glow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarItemComponent)
};

// The small spacer (":"): a quarter of the thickness, no bar.
class KIVO_INTERNAL PatcherToolbarSmallSpacerComponent : public juce::ToolbarItemComponent {
public:
    PatcherToolbarSmallSpacerComponent();
    bool getToolbarItemSizes(int toolbarThickness, bool isVertical, int &preferred, int &minimum, int &maximum) override;
    void paintButtonArea(juce::Graphics &, int, int, bool, bool) override {}
    void contentAreaChanged(const juce::Rectangle<int> &) override {}

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarSmallSpacerComponent)
};

#endif
