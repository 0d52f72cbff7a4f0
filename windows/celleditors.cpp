/*
 * The check box, slider and label cell editors, and the editor maker: see
 * celleditors.h. The menu editor is in celleditor_menu.cpp, the colour
 * editor in celleditor_color.cpp.
 *
 * The client may free the data view, or the view may drop the editor,
 * while the client handles a value: after each call that reaches the
 * client an editor checks (through safe pointers) that it and its owner
 * still exist before it touches either.
 */
#include "windows/celleditors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivo/atomarray.h"
#include "kivo/files.h"
#include "kivo/jdataview.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jmenu.h"
#include "kivo/msgtext.h"
#include "kivo/path.h"
#include "kivo/sysmem.h"
#include "patcherview/dataviewcomponent.h"
#include "patcherview/zoom.h"
#include "prefs/string_tr.h"
#include "ui/jdataview_record.h"
#include "ui/modaleditorwindow.h"
#include "ui/ui_hooks.h"

namespace {

// This is the runner installed by celleditor_setmenurunner; when it is empty, celleditor_runmenu
// uses run_menu_default.
CellMenuRunner s_menu_runner;

juce::Colour celleditor_interface_colour(const char *name, juce::Colour fallback) {
    t_jrgba c;
    // A nonzero result from the colour lookup means the fallback colour is used.
    if (jcolor_getcolor(gensym(name), &c, nullptr) != 0) return fallback;
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

juce::Font celleditor_cell_font(DataViewComponent &owner) {
    // Without a cell font on the owner, a 14-point default is used.
    return owner.cellFont ? *owner.cellFont : juce::Font(14.0f);
}

int run_menu_default(juce::PopupMenu &menu, juce::Rectangle<int> target) {
#if JUCE_MODAL_LOOPS_PERMITTED
    // The menu runs modally, and the chosen id is returned.
    return menu.showMenu(juce::PopupMenu::Options().withTargetScreenArea(target));
#else
    juce::ignoreUnused(menu, target);
    // Without modal loops no menu is shown, and 0 is returned, which callers treat as no choice.
    return 0;
#endif
}

} // namespace

CellMenuRunner celleditor_setmenurunner(CellMenuRunner runner) {
    // The previous runner is handed back so the caller can restore it; installing an empty runner
    // brings back the default behaviour.
    CellMenuRunner old = std::move(s_menu_runner);
    s_menu_runner = std::move(runner);
    return old;
}

// Shared by the label's value menus and the menu editor.
int celleditor_runmenu(DataViewComponent &owner, juce::PopupMenu &menu, juce::Rectangle<int> target) {
    // The header colour starts as opaque white before the interface lookup.
    t_jrgba header = {1, 1, 1, 1};
    jcolor_getcolor(gensym("inspector_menuheader"), &header, nullptr);
    // The menu's look-and-feel lives in lf until return. The menu is detached from it before lf is
    // destroyed, so the menu never points at a freed look-and-feel.
    std::unique_ptr<juce::LookAndFeel> lf(jpopupmenu_setstandardstyle_forjucemenu(menu, 1, &header, 0));
    juce::Component::SafePointer<DataViewComponent> watch(&owner);
    // menuShowing is raised for the whole run, so the editors' mouseDown handlers start no second
    // menu. It is cleared only if the owner survived the run.
    owner.menuShowing = true;
    const int id = s_menu_runner ? s_menu_runner(menu, target) : run_menu_default(menu, target);
    if (watch) owner.menuShowing = false;
    menu.setLookAndFeel(nullptr);
    return id;
}

DataTableComponent *celleditor_make(DataViewComponent &view, long kind, long flags, t_symbol *options) {
    // An unknown kind yields null.
    switch (kind) {
    case kDataTableCheckBox: return new CheckBoxCustomComponent(view, flags, options);
    case kDataTableLabel: return new LabelCustomComponent(view, flags, options);
    case kDataTableSlider: return new SliderCustomComponent(view, flags, options);
    case kDataTableColor: return new ColorCustomComponent(view, flags, options);
    case kDataTableMenu: return new MenuCustomComponent(view, flags, options);
    default: return nullptr;
    }
}

// ---- check box

CheckBoxCustomComponent::CheckBoxCustomComponent(DataViewComponent &o, long f, t_symbol *opts)
    : DataTableComponent(o, f, opts), toggle(std::make_unique<CheckBoxToggleButton>(juce::String())) {
    // The box toggles on mouse down and takes no keyboard focus; Return reaches it through
    // returnKeyPressed instead.
    toggle->addListener(this);
    toggle->setWantsKeyboardFocus(false);
    toggle->setClickingTogglesState(true);
    toggle->setTriggeredOnMouseDown(true);
    // White is only the initial text colour; setState replaces it with the cell's colour.
    toggle->setColour(juce::ToggleButton::textColourId, juce::Colours::white);
    toggle->font = celleditor_cell_font(owner);
    addAndMakeVisible(toggle.get());
}

CheckBoxCustomComponent::~CheckBoxCustomComponent() { toggle->removeListener(this); }

void CheckBoxCustomComponent::resized() { toggle->setBounds(getLocalBounds().reduced(2)); }

void CheckBoxCustomComponent::setState() {
    // The box is drawn in the cell's text colour: white only where the
    // rows are dark and their text is white, else a white box on a light
    // row (the MIDI Setup window's) could not be seen at all.
    juce::Colour ink = juce::Colours::white;
    owner.getSectionCellTextColour(section, row, column, ink);
    // If the client gives a transparent colour, the box keeps the colour it already has.
    if (!ink.isTransparent()) toggle->setColour(juce::ToggleButton::textColourId, ink);
    // lastValue holds the value last read or written, so buttonStateChanged reports only real
    // changes.
    lastValue = static_cast<int>(owner.getSectionCellIntegerValue(section, row, column));
    toggle->setToggleState(lastValue != 0, juce::dontSendNotification);
}

bool CheckBoxCustomComponent::returnKeyPressed() {
    // triggerClick goes through the same listener path as a mouse click.
    toggle->triggerClick();
    return true;
}

// A click only marks itself. buttonStateChanged reports the click after it has written the new
// value, so the client sees the value first.
void CheckBoxCustomComponent::buttonClicked(juce::Button *) { clickPending = true; }

void CheckBoxCustomComponent::buttonStateChanged(juce::Button *) {
    // buttonStateChanged also runs on hover and press changes; comparing with lastValue filters
    // those out.
    juce::Component::SafePointer<CheckBoxCustomComponent> self(this);
    juce::Component::SafePointer<DataViewComponent> own(&owner);
    const int value = toggle->getToggleState() ? 1 : 0;
    if (value != lastValue) {
        lastValue = value;
        void *s = section;
        const int r = row, c = column;
        owner.notifyBeginChange(s, r, c);
        // Each call after notifyBeginChange checks the owner again, since the client may free the
        // view during any of them.
        if (own) own->setSectionCellIntegerValue(s, r, c, value);
        if (own) own->notifyEndChange(s, r, c);
    }
    if (self && own && clickPending) {
        clickPending = false;
        notifyClicked();
    }
}

// ---- slider

SliderCustomComponent::SliderCustomComponent(DataViewComponent &o, long f, t_symbol *opts)
    : DataTableComponent(o, f, opts),
      slider(std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal,
                                            (f & kSliderNoTextBox) ? juce::Slider::NoTextBox
                                                                   : juce::Slider::TextBoxLeft)) {
    slider->setName(juce::String());
    slider->addListener(this);
    slider->setWantsKeyboardFocus(false);
    // With no text box, the value text is also made read-only.
    if (f & kSliderNoTextBox) slider->setTextBoxIsEditable(false);
    // The unit range is 0 to 1 with an interval of 0, which means no step.
    if (f & kSliderUnitRange) slider->setRange(0.0, 1.0, 0.0);
    addAndMakeVisible(slider.get());
}

SliderCustomComponent::~SliderCustomComponent() { slider->removeListener(this); }

void SliderCustomComponent::resized() { slider->setBounds(getLocalBounds().reduced(2)); }

void SliderCustomComponent::setState() {
    // The value is set with asynchronous notification, so sliderValueChanged runs later and not
    // inside setState.
    slider->setValue(owner.getSectionCellDoubleValue(section, row, column), juce::sendNotificationAsync);
}

void SliderCustomComponent::sliderValueChanged(juce::Slider *s) {
    // Each slider change writes straight to the cell, with no begin or end change notice.
    owner.setSectionCellDoubleValue(section, row, column, s->getValue());
}

// ---- the label

BoxyLabel::BoxyLabel(LabelCustomComponent *c) : juce::Label(juce::String(), juce::String()), cell(c) {}

// The timer is stopped so that no callback can arrive after the label is gone.
BoxyLabel::~BoxyLabel() { stopTimer(); }

void BoxyLabel::mouseDown(const juce::MouseEvent &e) {
    juce::Component::SafePointer<BoxyLabel> self(this);
    // The click may free this label, so it returns at once if it is gone.
    cell->notifyClicked();
    if (!self) return;
    if (isEnabled() && cell->owner.canEditSectionCell(cell->section, cell->row, cell->column)) {
        if (dragEnabled) beginDrag(e);
        if (e.mods.isPopupMenu()) cell->notifyContextualClicked();
        if (!self) return;
    }
    // A single 200 ms timer follows each press. If the button is still held and no text is being
    // edited when it fires, timerCallback reports a drag.
    startTimer(200);
    mouseReleased = false;
}

// A begin-change notice is sent here and paired with the end-change notice in endDrag. Float drags
// take their step from the character pressed, and the hidden pointer is restored on release.
void BoxyLabel::beginDrag(const juce::MouseEvent &e) {
    dragging = true;
    lastScreenY = e.getScreenY();
    pressScreenPosition = e.getScreenPosition();
    cell->owner.notifyBeginChange(cell->section, cell->row, cell->column);
    if (dragFloat) {
        dragStep = determineIncrement(e.x);
        dragDoubleValue = cell->owner.getSectionCellDoubleValue(cell->section, cell->row, cell->column);
    } else {
        dragIntValue = static_cast<int>(cell->owner.getSectionCellIntegerValue(cell->section, cell->row, cell->column));
    }
    savedCursor = getMouseCursor();
    setMouseCursor(juce::MouseCursor::NoCursor);
    // The pointer may run past the screen's edges: the UI library brings it
    // back to the middle and keeps the reported positions running on.
    e.source.enableUnboundedMouseMovement(true, false);
}

void BoxyLabel::mouseDrag(const juce::MouseEvent &e) {
    if (!dragging) return;
    const int y = e.getScreenY();
    // d is positive when the pointer moves up. For example, moving from screen y 500 to 495 gives
    // d = 5: an int value rises by 5, and a float value with step 0.1 rises by 0.5.
    const int d = lastScreenY - y;
    lastScreenY = y;
    DataViewComponent &o = cell->owner;
    // The client's answer, not the sum, is the base of the next step: a
    // client that clamps keeps the value at its limit.
    if (dragFloat) {
        o.setSectionCellDoubleValue(cell->section, cell->row, cell->column, dragDoubleValue + d * dragStep);
        dragDoubleValue = o.getSectionCellDoubleValue(cell->section, cell->row, cell->column);
    } else {
        o.setSectionCellIntegerValue(cell->section, cell->row, cell->column, dragIntValue + d);
        dragIntValue = static_cast<int>(o.getSectionCellIntegerValue(cell->section, cell->row, cell->column));
    }
}

void BoxyLabel::endDrag() {
    dragging = false;
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    source.enableUnboundedMouseMovement(false);
    // The pointer goes back to where it was pressed, unless unbounded movement is unavailable or
    // the stored press position is the origin.
    if (source.canDoUnboundedMovement() && !pressScreenPosition.isOrigin())
        source.setScreenPosition(pressScreenPosition.toFloat());
    setMouseCursor(savedCursor);
    cell->owner.notifyEndChange(cell->section, cell->row, cell->column);
}

void BoxyLabel::mouseUp(const juce::MouseEvent &) {
    if (dragging) endDrag();
    // Setting mouseReleased keeps a pending timer from reporting a drag.
    mouseReleased = true;
}

void BoxyLabel::mouseDoubleClick(const juce::MouseEvent &e) {
    // Double-click edits unless the click is a popup-menu click.
    if (isEditableOnDoubleClick() && !e.mods.isPopupMenu()) showEditor();
}

void BoxyLabel::showEditor() {
    DataViewComponent &o = cell->owner;
    if (!isEnabled() || !o.canEditSectionCell(cell->section, cell->row, cell->column)) return;
    // The owner records which cell is being edited; editorAboutToBeHidden clears the record.
    o.editSection = cell->section;
    o.editRow = cell->row;
    o.editColumn = cell->column;
    juce::Label::showEditor();
}

void BoxyLabel::editorAboutToBeHidden(juce::TextEditor *) {
    DataViewComponent &o = cell->owner;
    o.editSection = nullptr;
    o.editRow = o.editColumn = -1;
}

juce::TextEditor *BoxyLabel::createEditorComponent() {
    // The editor takes the label's font and explicit colours. Its background and selection colours
    // come from the interface colours, with white and light blue as fallbacks.
    auto *ed = new juce::TextEditor(getName());
    ed->applyFontToAllText(getFont());
    copyAllExplicitColoursTo(*ed);
    ed->setColour(juce::TextEditor::backgroundColourId,
                  celleditor_interface_colour("inspector_texteditor_background", juce::Colours::white));
    ed->setColour(juce::TextEditor::highlightColourId,
                  celleditor_interface_colour("inspector_selection", juce::Colours::lightblue));
    ed->setColour(juce::TextEditor::outlineColourId, juce::Colours::white);
    ed->setColour(juce::TextEditor::textColourId, findColour(juce::TextEditor::highlightedTextColourId));
    ed->setColour(juce::TextEditor::highlightedTextColourId, findColour(juce::TextEditor::highlightedTextColourId));
    ed->setColour(juce::CaretComponent::caretColourId, findColour(juce::CaretComponent::caretColourId));
    ed->setColour(juce::TextEditor::shadowColourId, findColour(juce::TextEditor::shadowColourId));
    // Only the characters the client allows can be typed, and the length limit of 0 leaves the
    // length unrestricted.
    if (cell->flags & kLabelFilter)
        ed->setInputRestrictions(0, cell->owner.getSectionCellFilterVal(cell->section, cell->row, cell->column));
    return ed;
}

// Each finished edit is written to the cell through labelTextChanged.
void BoxyLabel::textWasEdited() { cell->labelTextChanged(this); }

void BoxyLabel::inputAttemptWhenModal() {
    // The cell is told before the base class handles the modal click;
    // LabelCustomComponent::mouseDown consults labelJustWentAway.
    cell->labelWentAway();
    juce::Label::inputAttemptWhenModal();
}

void BoxyLabel::paint(juce::Graphics &g) {
    // Columns with a custom paint message are drawn by LabelCustomComponent::paint, so the label
    // draws nothing there.
    if (!cell->shouldNotPaint()) juce::Label::paint(g);
}

void BoxyLabel::timerCallback() {
    // The timer is single-shot and is stopped before anything else.
    stopTimer();
    if (isBeingEdited() || mouseReleased) return;
    cell->notifyDrag();
}

/*
 * The step follows the digit pressed: whole units left of the point, 0.1
 * on the point and the first decimal, then 1/20, 1/30... for the further
 * decimals; a text without a point, or a press past the text, steps by
 * 0.01, and a press in the left margin by 1.
 */
double BoxyLabel::determineIncrement(int x) const {
    const juce::String text = getText();
    const int point = text.lastIndexOfChar('.');
    if (point < 0) return 0.01;
    const int inset = getBorderSize().getLeft();
    if (x < inset) return 1;
    const juce::Font f = getFont();
    // Character widths are summed from the left border, and x (label-local, as passed by
    // beginDrag) picks character j. For example, in "12.345" the point is at index 2: '1' gives 1,
    // '.' and '3' give 0.1, '4' gives 0.05 and '5' gives 1/30.
    float start = static_cast<float>(inset);
    for (int j = 0; j < text.length(); ++j) {
        const float w = f.getStringWidthFloat(text.substring(j, j + 1));
        if (x >= start && x < start + w) {
            if (j < point) return 1;
            if (j == point) return 0.1;
            return 1.0 / (10.0 * (j - point));
        }
        start += w;
    }
    return 0.01;
}

juce::Font BoxyTextButton::getFont() const {
    t_symbol *name = ui_systemfontsym();
    // The size is 60% of the button's height, capped at 15; for example, height 20 gives 12 and
    // height 30 gives 15.
    const float size = std::min(0.6f * static_cast<float>(getHeight()), 15.0f);
    return juce::Font(juce::String::fromUTF8(name ? name->name : ""), size, juce::Font::bold);
}

void BoxyTextButton::paintButton(juce::Graphics &g, bool over, bool down) {
    juce::LookAndFeel &lf = getLookAndFeel();
    lf.drawButtonBackground(g, *this,
                            findColour(getToggleState() ? buttonOnColourId : buttonColourId), over, down);
    g.setFont(getFont());
    // A disabled button draws its text at half alpha.
    g.setColour(findColour(textColourOffId).withMultipliedAlpha(isEnabled() ? 1.0f : 0.5f));
    g.drawFittedText(getButtonText(), getLocalBounds().reduced(2, 0), juce::Justification::centred, 1);
}

// ---- the label editor

namespace {

const char *label_button_text(long flags) {
    // When several flags are set, the first match in this order wins: choose, set, view, edit.
    if (flags & kLabelChoose) return "choose";
    if (flags & kLabelSetClear) return "set";
    if (flags & kLabelView) return "view";
    return "edit";
}

bool label_has_unit(long flags) { return (flags & (kLabelUnitDrag | kLabelUnit)) != 0; }

} // namespace

LabelCustomComponent::LabelCustomComponent(DataViewComponent &o, long f, t_symbol *opts)
    : DataTableComponent(o, f, opts), label(std::make_unique<BoxyLabel>(this)) {
    // The text is editable on double-click unless kLabelNoEdit is set.
    label->setEditable(false, !(f & kLabelNoEdit), false);
    label->setFont(celleditor_cell_font(owner));
    addAndMakeVisible(label.get());
    if (f & kLabelButton) {
        const char *text = label_button_text(f);
        button = std::make_unique<BoxyTextButton>(String_tr(text));
        button->addListener(this);
        button->setWantsKeyboardFocus(false);
        // Choose and set/clear buttons are 60 px wide; the others are 35 px.
        buttonWidth = (f & (kLabelChoose | kLabelSetClear)) ? 60 : 35;
        addAndMakeVisible(button.get());
    }
    // An int drag is checked first. Float and unit drags both drag a float.
    if (f & kLabelIntDrag) {
        label->dragEnabled = true;
    } else if (f & (kLabelFloatDrag | kLabelUnitDrag)) {
        label->dragEnabled = true;
        label->dragFloat = true;
    }
}

LabelCustomComponent::~LabelCustomComponent() {
    if (button) button->removeListener(this);
    label->stopTimer();
}

// The offset is 60% of the width plus 12, capped at 72; for example, width 80 gives 60 and width
// 200 gives 72.
int LabelCustomComponent::unitOffset() const { return std::min(proportionOfWidth(0.6f) + 12, 72); }

void LabelCustomComponent::resized() {
    juce::Rectangle<int> r = getLocalBounds().reduced(2);
    // An icon reserves 20 px on the left and a button its own width. Unit and preset cells narrow
    // the label to at most 60 px, and presets shift it 10 px right.
    if (flags & kLabelIcon) {
        r = r.withTrimmedLeft(20);
    } else if ((flags & kLabelButton) && button) {
        button->setBounds(r.getX(), r.getY(), buttonWidth, r.getHeight());
        r = r.withTrimmedLeft(buttonWidth);
    } else if (flags & (kLabelUnitDrag | kLabelPresets | kLabelUnit)) {
        r.setWidth(std::min(60, proportionOfWidth(0.6f)));
        if (flags & kLabelPresets) r.translate(10, 0);
    }
    label->setBounds(r);
}

void LabelCustomComponent::lookAndFeelChanged() { label->setFont(celleditor_cell_font(owner)); }

bool LabelCustomComponent::shouldNotPaint() {
    t_jcolumn *col = owner.dataview ? jdataview_id2column(owner.dataview, column) : nullptr;
    return col && col->custompaintmsg;
}

void LabelCustomComponent::paint(juce::Graphics &g) {
    if (shouldNotPaint()) {
        // shouldNotPaint has already checked that the data view and the column exist.
        t_jcolumn *col = jdataview_id2column(owner.dataview, column);
        bool selected = false;
        if (owner.listBox) selected = owner.listBox->isRowSelectedInSection(section, row);
        owner.customPaint(col->custompaintmsg, g, section, row, column, getWidth(), getHeight(), selected);
        return;
    }
    juce::Colour text = juce::Colours::black;
    owner.getSectionCellTextColour(section, row, column, text);
    label->setColour(juce::Label::textColourId, text);
    long style = 0;
    owner.getSectionCellTextStyle(section, row, column, style);
    // The font is replaced only when the client's style differs from the current one.
    if (label->getFont().getStyleFlags() != static_cast<int>(style)) {
        juce::Font f = label->getFont();
        f.setStyleFlags(static_cast<int>(style));
        label->setFont(f);
    }
    if (flags & kLabelIcon) {
        t_jsurface *icon = nullptr;
        owner.getSectionCellIcon(section, row, column, &icon);
        if (icon) {
            const juce::Image img = jgraphics_image_from_surface(icon);
            ZoomController *zc = owner.getZoomController();
            juce::Graphics::ScopedSaveState save(g);
            // The icon is scaled by the zoom factor inside a saved graphics state, so the
            // transform ends with this block.
            if (zc) g.addTransform(juce::AffineTransform::scale(static_cast<float>(zc->getZoom())));
            g.drawImageAt(img, 1, 1);
        }
    }
    // The unit is the cell's last value. It is drawn 10 px past unitOffset, with the arrows at
    // unitOffset.
    if (label_has_unit(flags)) {
        const int u = unitOffset();
        t_atom values[16];
        long count = 16;
        owner.getSectionCellValues(section, row, column, &count, values);
        if (count > 0) {
            long size = 0;
            char *unit = nullptr;
            if (atom_gettext(1, values + count - 1, &size, &unit, KIVO_GETTEXT_PLAIN) == 0 && unit) {
                owner.drawTextInCell(g, text.withAlpha(isEnabled() ? 1.0f : 0.5f), juce::String::fromUTF8(unit),
                                     u + 10, getWidth() - u - 10, getHeight(), 0, false);
                sysmem_freeptr(unit);
            }
        }
        drawArrows(g, u);
    }
    if (flags & kLabelPresets) drawArrows(g, 6);
    DataTableComponent::paint(g);
}

void LabelCustomComponent::setState() {
    juce::String text;
    if (label_has_unit(flags)) {
        t_atom values[16];
        long count = 16;
        owner.getSectionCellValues(section, row, column, &count, values);
        // The label shows every value except the last, which is the unit, so at least two values
        // are needed.
        if (count > 1) {
            char buf[2048];
            char *p = buf;
            long size = sizeof buf;
            buf[0] = 0;
            if (atom_gettext(count - 1, values, &size, &p, 0) == 0) text = juce::String::fromUTF8(buf);
        }
    } else {
        int length = -1;
        owner.getSectionCellTextLength(section, row, column, &length);
        // A length of 0 means empty text and a negative one means unknown, which gets 2048 bytes.
        // Otherwise one byte is added for the terminator, so a length of 10 gives 11.
        if (length != 0) {
            // A client's length is only a hint: an absurd one gets a large
            // buffer, not an allocation that fails.
            constexpr long kLongestText = 1L << 20;
            const long size = length < 0 ? 2048 : std::min<long>(length, kLongestText) + 1;
            std::vector<char> buf(static_cast<size_t>(size), 0);
            owner.getSectionCellText(section, row, column, buf.data(), size);
            text = juce::String::fromUTF8(buf.data());
        }
    }
    label->setText(text, juce::dontSendNotification);
    // A set/clear button reads "set" while the text is empty and "clear" otherwise.
    if ((flags & kLabelSetClear) && button && !(flags & kLabelChoose))
        button->setButtonText(text.isEmpty() ? "set" : "clear");
}

void LabelCustomComponent::mouseDown(const juce::MouseEvent &) {
    // A press right after the text editor was dismissed, or while a menu is showing, is ignored.
    if (labelJustWentAway() || owner.menuShowing) return;
    doMouseDown(true);
}

void LabelCustomComponent::notifyDrag() {
    // The press that began the hold has been reported already.
    if (flags & kLabelPresets) doMouseDown(false);
}

bool LabelCustomComponent::returnKeyPressed() {
    // While the text is being edited, false is returned so the editor keeps the key.
    if (label->isBeingEdited()) return false;
    label->showEditor();
    return true;
}

void LabelCustomComponent::edit() { label->showEditor(); }

bool LabelCustomComponent::isEditing() { return label->isBeingEdited(); }

void LabelCustomComponent::doMouseDown(bool notify) {
    // Only unit and preset cells have a value menu. notify is false on the hold path, where the
    // press was already reported.
    if (!isEnabled() || !(flags & (kLabelUnitDrag | kLabelPresets | kLabelUnit))) return;
    juce::Component::SafePointer<LabelCustomComponent> self(this);
    if (notify) notifyClicked();
    if (!self) return;
    std::vector<t_atom> items;
    int current = -1, offset = 0;
    // Unit cells list the client's unit symbols and tick the first one equal to the cell's last
    // value.
    if (label_has_unit(flags)) {
        long n = 0;
        t_atom *units = nullptr;
        owner.getSectionCellUnitSyms(section, row, column, &n, &units);
        t_atom values[128];
        long count = 128;
        owner.getSectionCellValues(section, row, column, &count, values);
        for (long i = 0; i < n && units; ++i) {
            items.push_back(units[i]);
            if (current < 0 && count > 0 && atom_equal(units + i, values + count - 1)) current = static_cast<int>(i);
        }
        if (units) sysmem_freeptr(units);
        offset = unitOffset();
    } else {
        t_atom menu[512];
        long n = 512;
        owner.getSectionCellMenu(section, row, column, &n, menu, nullptr, &current);
        // The client's count is clamped to the 512-atom buffer, and a current index past the items
        // is dropped.
        items.assign(menu, menu + std::clamp(n, 0L, 512L));
        if (current >= static_cast<int>(items.size())) current = -1;
    }
    if (items.empty()) return;
    juce::PopupMenu menu;
    for (size_t i = 0; i < items.size(); ++i) {
        long size = 0;
        char *t = nullptr;
        juce::String text;
        if (atom_gettext(1, &items[i], &size, &t, KIVO_GETTEXT_PLAIN) == 0 && t) {
            text = juce::String::fromUTF8(t);
            sysmem_freeptr(t);
        }
        menu.addItem(static_cast<int>(i) + 1, text, true, static_cast<int>(i) == current);
    }
    // "Other..." gets the id after the last item. It is ticked when nothing matches, and it then
    // becomes the position the menu opens at.
    const int other = static_cast<int>(items.size()) + 1;
    if (flags & kLabelPresets) {
        menu.addItem(other, String_tr("Other..."), true, current < 0);
        if (current < 0) current = other - 1;
    }
    juce::Rectangle<int> rect = getScreenBounds();
    calculateScreenRect(rect, current, offset, static_cast<int>(jpopupmenu_standardstyle_fontheight(0)), 0);
    const int id = celleditor_runmenu(owner, menu, rect);
    if (!self || id <= 0) return;
    if ((flags & kLabelPresets) && id == other) {
        // "Other..." opens the text editor instead of setting a value.
        returnKeyPressed();
        return;
    }
    // Any other choice replaces the cell's last value.
    if (id <= static_cast<int>(items.size())) valueMenuChosen(items[static_cast<size_t>(id) - 1]);
}

void LabelCustomComponent::valueMenuChosen(const t_atom &item) {
    t_atom values[128];
    long count = 128;
    owner.getSectionCellValues(section, row, column, &count, values);
    // A cell with no values is left unchanged. Otherwise only its last value is replaced, and all
    // values are written back.
    if (count < 1) return;
    values[count - 1] = item;
    juce::Component::SafePointer<LabelCustomComponent> self(this);
    juce::Component::SafePointer<DataViewComponent> own(&owner);
    void *s = section;
    const int r = row, c = column;
    owner.notifyBeginChange(s, r, c);
    if (own) own->setSectionCellValues(s, r, c, count, values);
    if (own) own->notifyEndChange(s, r, c);
    if (!self) return;
    setState();
    repaint();
}

void LabelCustomComponent::labelTextChanged(juce::Label *) {
    juce::Component::SafePointer<DataViewComponent> own(&owner);
    void *s = section;
    const int r = row, c = column;
    const juce::String text = label->getText();
    owner.notifyBeginChange(s, r, c);
    if (!own) return;
    // The text is parsed into atoms and the old unit is appended; for example, "3 4" with unit ms
    // writes 3 4 ms. Text that parses to no atoms writes nothing.
    if (label_has_unit(flags)) {
        t_atom values[16];
        long count = 16;
        owner.getSectionCellValues(s, r, c, &count, values);
        long ac = 0;
        t_atom *av = nullptr;
        atom_setparse(&ac, &av, text.toRawUTF8());
        if (ac > 0 && av) {
            std::vector<t_atom> out(av, av + ac);
            if (count > 0) out.push_back(values[count - 1]);
            if (own) own->setSectionCellValues(s, r, c, static_cast<long>(out.size()), out.data());
        }
        if (av) sysmem_freeptr(av);
    } else {
        // Other cells take the raw text, stored as a symbol or a string as the flags ask.
        owner.setSectionCellTextValue(s, r, c, text.toRawUTF8(), (flags & kLabelAsSymbol) != 0,
                                      (flags & kLabelAsString) != 0);
    }
    if (own) own->notifyEndChange(s, r, c);
}

juce::String LabelCustomComponent::chooseFile(bool allowFolder) {
    long count = 0;
    t_fourcc *types = nullptr;
    char allocated = 0;
    owner.getSectionCellFileTypes(section, row, column, &count, &types, &allocated);
    juce::String result;
    char name[KIVO_PATH_MAX] = {0};
    short path = 0;
    // A folder is chosen only when folders are allowed and the client's sole file type is a
    // folder.
    if (allowFolder && count == 1 && types && types[0] == KIVO_FOURCC('f', 'o', 'l', 'd')) {
        char full[KIVO_PATH_MAX] = {0};
        if (getfolder(&path) == 0 && path_topathname(path, "", full) == 0) result = juce::String::fromUTF8(full);
    } else {
        t_fourcc type = 0;
        if (open_dialog(name, &path, &type, types, static_cast<short>(std::clamp(count, 0L, 32767L))) == 0) {
            char probe[KIVO_PATH_MAX];
            std::snprintf(probe, sizeof probe, "%s", name);
            short found = 0;
            t_fourcc foundType = 0;
            // If the bare name locates the file in the chosen folder, the name alone is returned;
            // otherwise the full path is.
            if (locatefile_extended(probe, &found, &foundType, nullptr, 0) == 0 && found == path) {
                result = juce::String::fromUTF8(name);
            } else {
                char full[KIVO_PATH_MAX] = {0};
                if (path_topathname(path, name, full) == 0) result = juce::String::fromUTF8(full);
            }
        }
    }
    // The type list is freed only when the client reports that it allocated it.
    if (allocated && types) sysmem_freeptr(types);
    return result;
}

void LabelCustomComponent::buttonClicked(juce::Button *) {
    juce::String text;
    bool set = false;
    if (flags & kLabelChoose) {
        text = chooseFile(true);
        set = text.isNotEmpty();
    } else if (flags & kLabelSetClear) {
        // With text present, the empty text is written, which clears the cell; with no text, a
        // file is chosen.
        if (label->getText().isNotEmpty()) {
            set = true;
        } else {
            text = chooseFile(false);
            set = text.isNotEmpty();
        }
    } else if ((flags & kLabelEditButton) && !(flags & kLabelView)) {
        char description[2048];
        owner.getSectionCellDescription(section, row, column, description);
        juce::Component::SafePointer<LabelCustomComponent> self(this);
        t_jdataview *dv = owner.dataview;
        // The data view is in modal state only while the editor window runs, and leaves it only if
        // this editor survived.
        if (dv) jdataview_entermodalstate(dv, 1);
        int result = 0;
        juce::String edited;
        {
            // The window lives in this block so its text is read before it is destroyed. A result
            // of 0 means the edit was cancelled.
            ModalEditorWindow window(owner, label->getText(), juce::String::fromUTF8(description), false);
#if JUCE_MODAL_LOOPS_PERMITTED
            result = window.runModalLoop();
#endif
            edited = window.getEditorText();
        }
        if (self && owner.dataview) jdataview_entermodalstate(owner.dataview, 0);
        if (!self || result == 0) return;
        text = edited;
        set = true;
    }
    if (!set) return;
    // The new text is set and then written to the cell through textWasEdited.
    label->setText(text, juce::sendNotification);
    label->textWasEdited();
}
