/*
 * The application's look and feel: how the UI library's standard widgets
 * look throughout Kivo (buttons, scroll bars and their corner, popup menus,
 * tooltips, window borders, tab bars, table headers, toolbars, slider text
 * boxes), and painters for list rows, section headers and disclosure
 * triangles that the tool windows call directly.
 *
 * The bar and tab colours are named interface colours; everything else is
 * fixed here. C++ only; JUCE must be on the include path. Main thread.
 */
#ifndef KIVO_KIVOLOOKANDFEEL_H
#define KIVO_KIVOLOOKANDFEEL_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/export.h"
#include "kivo/jmenu.h"
#include "kivo/symbol.h"

class KIVO_EXPORT KivoLookAndFeel : public juce::LookAndFeel_V1 {
public:
    KivoLookAndFeel();
    ~KivoLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont(const juce::Font &font) override;

    void drawButtonBackground(juce::Graphics &g, juce::Button &button, const juce::Colour &colour,
                              bool isMouseOver, bool isButtonDown) override;
    juce::Font getTextButtonFont(juce::TextButton &button, int buttonHeight) override;
    void drawButtonText(juce::Graphics &g, juce::TextButton &button, bool isMouseOver,
                        bool isButtonDown) override;

    // ---- scroll bars. A scroll bar whose property "classicstyle" is true
    // draws in the classic style whatever the preference says.
    void drawScrollbarButton(juce::Graphics &, juce::ScrollBar &, int width, int height, int direction,
                             bool vertical, bool isMouseOver, bool isButtonDown) override;
    void drawScrollbar(juce::Graphics &g, juce::ScrollBar &bar, int x, int y, int width, int height,
                       bool vertical, int thumbStart, int thumbSize, bool isMouseOver,
                       bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;
    int getScrollbarButtonSize(juce::ScrollBar &) override;
    // True when scroll bars are in the overlay style: a viewport shows them
    // only while the pointer is over it.
    virtual bool getViewportMouseoverScrollMode();
    // The corner where a viewport's two scroll bars meet.
    virtual void drawViewportCorner(juce::Graphics &g, int x, int y, int width, int height);

    // ---- popup menus
    void drawPopupMenuBackground(juce::Graphics &g, int width, int height) override;
    void drawPopupMenuItem(juce::Graphics &g, const juce::Rectangle<int> &area, bool isSeparator,
                           bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                           const juce::String &text, const juce::String &shortcutText,
                           const juce::Drawable *icon, const juce::Colour *textColour) override;
    // Reports the item painted to the popup menus' hover listeners, then
    // draws it as drawPopupMenuItem.
    void drawPopupMenuItemWithOptions(juce::Graphics &g, const juce::Rectangle<int> &area,
                                      bool isHighlighted, const juce::PopupMenu::Item &item,
                                      const juce::PopupMenu::Options &options) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String &text, bool isSeparator, int standardMenuItemHeight,
                                   int &idealWidth, int &idealHeight) override;
    int getMenuWindowFlags() override;

    juce::Label *createSliderTextBox(juce::Slider &slider) override;

    // ---- tooltips
    juce::Rectangle<int> getTooltipBounds(const juce::String &text, juce::Point<int> screenPos,
                                          juce::Rectangle<int> parentArea) override;
    // Width and height of the laid-out tooltip text, with its margins.
    virtual juce::Point<int> getTooltipSize(const juce::String &text);
    void drawTooltip(juce::Graphics &g, const juce::String &text, int width, int height) override;

    void drawResizableWindowBorder(juce::Graphics &g, int w, int h, const juce::BorderSize<int> &border,
                                   juce::ResizableWindow &window) override;

    // ---- tabs
    void createTabButtonShape(juce::TabBarButton &button, juce::Path &path, bool isMouseOver,
                              bool isMouseDown) override;
    void fillTabButtonShape(juce::TabBarButton &button, juce::Graphics &g, const juce::Path &path,
                            bool isMouseOver, bool isMouseDown) override;
    void drawTabButtonText(juce::TabBarButton &button, juce::Graphics &g, bool isMouseOver,
                           bool isMouseDown) override;
    int getTabButtonOverlap(int tabDepth) override;
    int getTabButtonSpaceAroundImage() override;
    int getTabButtonBestWidth(juce::TabBarButton &button, int tabDepth) override;
    void drawTabButton(juce::TabBarButton &button, juce::Graphics &g, bool isMouseOver,
                       bool isMouseDown) override;
    void drawTabAreaBehindFrontButton(juce::TabbedButtonBar &, juce::Graphics &, int w, int h) override;
    juce::Button *createTabBarExtrasButton() override;

    // ---- table headers and toolbars
    void drawTableHeaderBackground(juce::Graphics &g, juce::TableHeaderComponent &header) override;
    void drawTableHeaderColumn(juce::Graphics &g, juce::TableHeaderComponent &header,
                               const juce::String &columnName, int columnId, int width, int height,
                               bool isMouseOver, bool isMouseDown, int columnFlags) override;
    void paintToolbarBackground(juce::Graphics &g, int width, int height, juce::Toolbar &toolbar) override;
    void paintToolbarButtonBackground(juce::Graphics &, int width, int height, bool isMouseOver,
                                      bool isMouseDown, juce::ToolbarItemComponent &) override;

    // ---- painters the tool windows call
    void paintRowItem(juce::Graphics &g, int width, int height, bool, bool, const juce::Font &font,
                      const juce::Image *icon, const juce::Image *secondIcon, const juce::String &text,
                      const juce::String &secondaryText, bool dash);
    void paintSectionHeader(juce::Graphics &g, int width, int height, bool selected, const juce::String &title,
                            bool hasDisclosure, bool open, const juce::Font &font,
                            const juce::String &rightText, bool bottomLine);
    void fillHeaderBackground(juce::Graphics &g, int width, int height, bool selected, bool bottomLine);
    void paintBarBackground(juce::Graphics &g, int width, int height, bool, bool);
    void drawDisclosureTriangle(juce::Graphics &g, juce::Colour colour, int height, bool open);
    // The toolbar sets it around showing a toolbar button's menu.
    void setDrawPopupMenuBackgroundIsInToolbar(bool inToolbar);

    // Whether scroll bars draw in the classic style ("setscrollbarmode").
    static bool scrollbarsClassic();

    double popupItemHeightFactor = 1.5;
    // Non-zero: the popup items' left margin instead of their height.
    int popupItemMargin = 0;
    bool popupMenuBackgroundIsInToolbar = false;
};

// The application's one instance, made on first use and never freed (the
// UI library's windows may still refer to it at shutdown); the running
// application makes it the default look and feel.
KIVO_EXPORT KivoLookAndFeel &kivo_lookandfeel();

#endif
