/*
 * The live editors a data view places in its cells: a check box (kind 1),
 * a label with number dragging, units, value menus and a file or text
 * button (kind 2), a slider (kind 3), a colour swatch that opens the colour
 * popup (kind 4) and a menu, also as font or style menu (kind 5). Each
 * reads its value through its DataViewComponent and writes changes back
 * through it; an editor never messages the client itself.
 *
 * A user's change is bracketed by the owner's notifyBeginChange and
 * notifyEndChange, except the slider's (each move is one value).
 *
 * States of the label editor:
 *   idle --double-click, Return, edit(), "Other..."--> editing --commit/cancel--> idle
 *   idle --press on a draggable label--> dragging --release--> idle
 *   idle --press beside the label, or a 200 ms hold with a preset menu--> menu --> idle
 * States of the colour editor:
 *   closed --popUpColourSelector--> open --"popuphiding", a click on the click
 *   screen, ownerClosing or deletion--> closed
 * While open, the editor's hidden well box sits in the user's patcher; it
 * is deleted once the popup has hidden, so none stays or is saved.
 *
 * Ownership: the data view's list box owns the editors (see
 * patcherview/datatablecomponent.h); each editor owns its children, its
 * font arrays and its colour proxy; the colour popup and the hidden well
 * are freed by the editor that made them.
 *
 * Uses patcherview/ (the data view component), windows/ (the font panel),
 * ui/, prefs/ and the kernel. C++ only. Main thread only.
 */
#ifndef KIVO_WINDOWS_CELLEDITORS_H
#define KIVO_WINDOWS_CELLEDITORS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

#include "kivo/export.h"
#include "kivo/jgraphics.h"
#include "patcherview/datatablecomponent.h"
#include "ui/leak_detector.h"
#include "ui/messagebar.h"

class LabelCustomComponent;
struct t_colorcomponentproxy;

// Flags of the label editor (kind 2).
enum : long {
    kLabelAsSymbol = 0x1,
    kLabelIcon = 0x4,
    kLabelButton = 0x8,
    kLabelChoose = 0x10,
    kLabelView = 0x20,
    kLabelEditButton = 0x40,
    kLabelUnitDrag = 0x80,
    kLabelFloatDrag = 0x100,
    kLabelIntDrag = 0x200,
    kLabelNoEdit = 0x400,
    kLabelPresets = 0x800,
    kLabelFilter = 0x2000,
    kLabelAsString = 0x4000,
    kLabelUnit = 0x8000,
    kLabelSetClear = 0x10000,
};
// Flags of the menu editor (kind 5).
enum : long {
    kMenuIndex = 0x1,
    kMenuFont = 0x2,
    kMenuClientPainted = 0x4,
    kMenuNoShowFonts = 0x10,
    kMenuClear = 0x20,
    kMenuStyle = 0x40,
};
// Flags of the slider editor (kind 3).
enum : long { kSliderNoTextBox = 0x1, kSliderUnitRange = 0x2 };

// Makes the editor of a kind (1-5); registered with the data view
// component at start-up. Null for any other kind.
KIVO_INTERNAL DataTableComponent *celleditor_make(DataViewComponent &view, long kind, long flags,
                                                  t_symbol *options);

// Shows a cell's pop-up menu modally and answers the chosen item id (0:
// none). Tests replace it to choose without a menu on screen; null puts
// the default back. Returns the previous runner.
using CellMenuRunner = std::function<int(juce::PopupMenu &menu, juce::Rectangle<int> target)>;
KIVO_INTERNAL CellMenuRunner celleditor_setmenurunner(CellMenuRunner runner);
// Shows a menu in the standard menu style through the runner, with the
// owner's menuShowing set meanwhile; the chosen id or 0.
KIVO_INTERNAL int celleditor_runmenu(DataViewComponent &owner, juce::PopupMenu &menu, juce::Rectangle<int> target);

// ---- check box (kind 1)

class KIVO_INTERNAL CheckBoxCustomComponent : public DataTableComponent, public juce::Button::Listener {
public:
    CheckBoxCustomComponent(DataViewComponent &owner, long flags, t_symbol *options);
    ~CheckBoxCustomComponent() override;

    void resized() override;
    void setState() override;
    bool returnKeyPressed() override;
    void buttonStateChanged(juce::Button *b) override;
    void buttonClicked(juce::Button *b) override;

    std::unique_ptr<CheckBoxToggleButton> toggle;
    int lastValue = 0;         // the value last shown or sent
    bool clickPending = false; // a click waits for its state change

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CheckBoxCustomComponent)
};

// ---- slider (kind 3)

class KIVO_INTERNAL SliderCustomComponent : public DataTableComponent, public juce::Slider::Listener {
public:
    SliderCustomComponent(DataViewComponent &owner, long flags, t_symbol *options);
    ~SliderCustomComponent() override;

    void resized() override;
    void setState() override;
    void sliderValueChanged(juce::Slider *s) override;

    std::unique_ptr<juce::Slider> slider;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SliderCustomComponent)
};

// ---- label (kind 2) and its pieces

// The label of a label editor: edits on double-click, drags numbers, and
// tells its editor about holds and edits.
class KIVO_INTERNAL BoxyLabel : public juce::Label, public juce::Timer {
public:
    explicit BoxyLabel(LabelCustomComponent *cell);
    ~BoxyLabel() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void inputAttemptWhenModal() override;
    // Starts editing unless the label is disabled or the cell may not be
    // edited; the owner records the cell while the editor shows.
    void showEditor();
    void editorAboutToBeHidden(juce::TextEditor *editor) override;
    juce::TextEditor *createEditorComponent() override;
    void textWasEdited() override;
    void timerCallback() override;

    void beginDrag(const juce::MouseEvent &e);
    void endDrag();
    // The drag step for a press at x (label pixels) on the current text.
    double determineIncrement(int x) const;

    juce::MouseCursor savedCursor;
    LabelCustomComponent *cell; // the owning editor
    bool dragEnabled = false;
    bool dragFloat = false;
    bool dragging = false;
    bool mouseReleased = true;
    int lastScreenY = 0;
    int dragIntValue = 0;
    double dragDoubleValue = 0;
    double dragStep = 1;
    juce::Point<int> pressScreenPosition; // where the pointer goes back after a drag

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BoxyLabel)
};

// The small button at the left of a label editor; its font comes from
// the look and feel (see KivoLookAndFeel::getTextButtonFont).
class KIVO_INTERNAL BoxyTextButton : public juce::TextButton {
public:
    explicit BoxyTextButton(const juce::String &text) : juce::TextButton(text) {}
    // The system font in bold at min(0.6 x height, 15) points.
    juce::Font getFont() const;
    void paintButton(juce::Graphics &g, bool over, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BoxyTextButton)
};

class KIVO_INTERNAL LabelCustomComponent : public DataTableComponent,
                                           public juce::Label::Listener,
                                           public juce::Button::Listener {
public:
    LabelCustomComponent(DataViewComponent &owner, long flags, t_symbol *options);
    ~LabelCustomComponent() override;

    void mouseEnter(const juce::MouseEvent &) override {}
    void mouseExit(const juce::MouseEvent &) override {}
    void mouseDown(const juce::MouseEvent &e) override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics &g) override;
    void resized() override;

    void setState() override;
    void notifyDrag() override;
    bool returnKeyPressed() override;
    void edit() override;
    bool isEditing() override;
    bool shouldNotPaint() override;

    void buttonClicked(juce::Button *b) override;
    void labelTextChanged(juce::Label *l) override;
    // Opens the unit or preset menu; notify: report the click first.
    void doMouseDown(bool notify);

    // The x of the unit arrows: min(0.6 x width + 12, 72).
    int unitOffset() const;

    std::unique_ptr<BoxyLabel> label;
    std::unique_ptr<BoxyTextButton> button;
    int buttonWidth = 0;

private:
    // Applies a chosen value-menu item: the last value atom becomes it.
    void valueMenuChosen(const t_atom &item);
    // The file a "choose" or "set" button picks, as the text to show; empty
    // when cancelled.
    juce::String chooseFile(bool allowFolder);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LabelCustomComponent)
};

// ---- menu (kind 5)

class KIVO_INTERNAL MenuCustomComponent : public DataTableComponent {
public:
    MenuCustomComponent(DataViewComponent &owner, long flags, t_symbol *options);
    ~MenuCustomComponent() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override {}
    void setState() override;
    bool returnKeyPressed() override;

    void popupMenu();
    // Fills a font menu around the current font; answers the current item
    // (-1 when not listed) and the number of headers above it.
    int populateFontMenu(juce::PopupMenu &menu, t_symbol *current, int &headers);

    int currentIndex = 0;
    std::vector<t_symbol *> recentFonts;   // as listed in the last font menu
    std::vector<t_symbol *> favoriteFonts; // likewise

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MenuCustomComponent)
};

// ---- colour (kind 4)

class KIVO_INTERNAL ColorCustomComponent : public DataTableComponent, public juce::DragAndDropTarget {
public:
    ColorCustomComponent(DataViewComponent &owner, long flags, t_symbol *options);
    ~ColorCustomComponent() override;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g) override;
    void resized() override {}

    void setState() override;
    bool returnKeyPressed() override;
    void ownerClosing(bool) override;

    bool isInterestedInDragSource(const SourceDetails &details) override;
    void itemDragEnter(const SourceDetails &details) override;
    void itemDragMove(const SourceDetails &) override {}
    void itemDragExit(const SourceDetails &details) override;
    void itemDropped(const SourceDetails &details) override;

    void popUpColourSelector();
    void hidePopup();
    void handleColorChange(const t_jrgba &rgba);
    void handleGradientColorChange(const t_fillspec *fill, bool inTransaction);
    void notifyBegin();
    void notifyEnd();
    // A square of the editor's height filled with the colour, framed black.
    juce::Image createColorBox();
    // Frees the hidden well, unless its popup still shows.
    void freeHiddenWell();

    juce::Colour colour;
    bool changeOpen = false;
    bool popupOpen = false;
    bool dragHover = false;
    bool isFill = false;
    t_fillspec fill;
    bool dragStarted = false;
    t_object *hiddenWell = nullptr; // the well box in the user's patcher, or null
    t_object *popup = nullptr;      // the open popup, or null
    t_colorcomponentproxy *proxy = nullptr;

private:
    // Gives the hidden well the cell's value.
    void updateWell();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColorCustomComponent)
};

// The colour editor's listener among objects: attached to the hidden well
// and the popup, it turns their notifications into the editor's changes.
struct t_colorcomponentproxy {
    t_object ob;
    ColorCustomComponent *cell; // null once the editor is gone
    long hideTime;              // when the popup last hid (ms)
    char inTransaction;
    char popupFreed;
};

#endif
