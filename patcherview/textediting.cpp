/*
 * Editing a box's text in place: the in-box editor, the text field
 * component's editing half, the box component's editing operations and the
 * canvas' edit-box services (see textfieldcomponent.h for the invariants).
 *
 * How an edit flows: beginning makes the editor (and, for a box with a
 * completion source, the completion window) and makes the box the canvas'
 * current edit box. Each change of the text reaches the box ("settext")
 * and grows the box to fit; the first change of an object box opens the
 * controller's text entry, so that the end records one undo step. Return or
 * Tab (unless the text field takes them as text), a lock, or another box's
 * edit ends it: the box is told nothing changed ("entertext") or handed the
 * new text (through the controller, or the box's "enter").
 *
 * The UI library tells its listeners of a text change later, from the
 * message loop; an edit can end before that happens (a fast Return), so the
 * end catches up with a change not yet heard of rather than lose it.
 */
#include "patcherview/canvas_keys.h"
#include "patcherview/textfieldcomponent.h"

#include <algorithm>
#include <cstring>

#include "kivo/attr.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jgraphics.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/completion.h"
#include "patcherview/eventguard.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/canvas_probe.h"
#include "prefs/prefs_init.h"
#include "prefs/preferences.h"
#include "kernel/msgdebug_internal.h"

using kivo::pv::UiEvent;
using kivo::pv::UiEventScope;

namespace {

// The message and attribute names this file sends, reads or binds, held as interned symbols so
// each use compares a pointer rather than a string.
struct TextEditNames {
    t_symbol *selectallonedit, *editonclick, *readonly, *wordwrap, *autoscroll, *justification, *wantsreturn,
        *wantstab, *fontname, *fontface, *fontsize, *textcolor, *getptr_forview, *seteditview, *getlayoutinfo,
        *settext, *keyfilter, *mousedownonchar, *textchangedfrommenu, *entertext, *enter, *updatefind,
        *getvisiblecanvasrect, *autofixwidth, *newobj, *textfield_inserted, *patcher_box_selection,
        *text_editingcolor;
};
// Built by gensym on the first call and kept in a function-local static, so every later call
// returns the same symbols without interning them again.
const TextEditNames &textedit_names() {
    static const TextEditNames n = {
        gensym("selectallonedit"), gensym("editonclick"), gensym("readonly"), gensym("wordwrap"),
        gensym("autoscroll"), gensym("justification"), gensym("wantsreturn"), gensym("wantstab"),
        gensym("fontname"), gensym("fontface"), gensym("fontsize"), gensym("textcolor"),
        gensym("getptr_forview"), gensym("seteditview"), gensym("getlayoutinfo"), gensym("settext"),
        gensym("keyfilter"), gensym("mousedownonchar"), gensym("textchangedfrommenu"), gensym("entertext"),
        gensym("enter"), gensym("updatefind"), gensym("getvisiblecanvasrect"), gensym("autofixwidth"),
        gensym("newobj"), gensym("textfield_inserted"), gensym("patcher_box_selection"),
        gensym("text_editingcolor")};
    return n;
}

// Turns a method found by zgetfn into the exact function type it is then called with, going
// through a plain function pointer type. The caller must name the argument list the box's method
// was written with.
template <typename F>
F textedit_fn_of(method m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

// A null text field counts as off, and any nonzero long counts as on.
bool tf_flag(t_object *tf, t_symbol *attr) { return tf && object_attr_getlong(tf, attr) != 0; }

// The view of the canvas that holds the box, passed to the box's keyfilter and layout calls.
t_object *textedit_view_of(const BoxComponent *b) { return b->patcherComponent->getView(); }

// Matches the key code only with no Command, Alt or Ctrl held and Shift exactly as asked. For
// example, Shift-Return fails the plain Return test and plain Return fails the Shift test, so
// keyPressed can tell them apart.
bool isTextEntryKey(const juce::KeyPress &k, int code, bool shift) {
    return k.getKeyCode() == code && !k.getModifiers().isCommandDown() && !k.getModifiers().isAltDown() &&
           !k.getModifiers().isCtrlDown() && k.getModifiers().isShiftDown() == shift;
}

// The editing commands whose text change keyPressed reports to the box as coming from a menu
// command.
enum class EditCommand { None, Cut, Paste, Undo, Redo };

// The editing commands the UI library's editor handles inside keyPressed.
EditCommand editCommandOf(const juce::KeyPress &k) {
    const auto cmd = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;
    // Shift-Delete and Shift-Insert are the other bindings for cut and paste, and both Command-Y
    // and Shift-Command-Z mean redo.
    if (k == juce::KeyPress('x', cmd, 0) || k == juce::KeyPress(juce::KeyPress::deleteKey, shift, 0))
        return EditCommand::Cut;
    if (k == juce::KeyPress('v', cmd, 0) || k == juce::KeyPress(juce::KeyPress::insertKey, shift, 0))
        return EditCommand::Paste;
    if (k == juce::KeyPress('z', cmd, 0)) return EditCommand::Undo;
    if (k == juce::KeyPress('y', cmd, 0) || k == juce::KeyPress('z', cmd | shift, 0)) return EditCommand::Redo;
    return EditCommand::None;
}

// Word boundaries are whitespace, parentheses, brackets, commas, semicolons and double quotes. For
// example, in "metro 500" index 7 lies in the word "500".
bool isWordChar(juce::juce_wchar c) {
    return !juce::CharacterFunctions::isWhitespace(c) && c != '(' && c != ')' && c != '[' && c != ']' &&
           c != ',' && c != ';' && c != '"';
}

} // namespace

// Shared by every text field component. textEditorTextChanged copies at most 15 characters into it
// after zero-filling it, so the last slot always stays a terminating zero.
juce::juce_wchar TextfieldComponent::s_insertedBuffer[16] = {};

// ---- the editor

TextfieldTextEditor::TextfieldTextEditor(BoxComponent *box, TextfieldComponent *owner)
    : juce::TextEditor(juce::String(), 0), boxComponent(box), textfieldComponent(owner) {}

// Entering the editor with the mouse lets the canvas delete its inspector button, if it has one.
void TextfieldTextEditor::mouseEnter(const juce::MouseEvent &e) {
    juce::TextEditor::mouseEnter(e);
    if (boxComponent) boxComponent->patcherComponent->freeInspectorButtonIfSafe();
}

// Once the library has placed the caret, the character at the caret and the word around it go to
// the box. self catches the editor being deleted during the library's handling; an empty text has
// no character to report.
void TextfieldTextEditor::mouseDown(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    juce::Component::SafePointer<TextfieldTextEditor> self(this);
    juce::TextEditor::mouseDown(e);
    if (!self || isEmpty()) return;
    const juce::String text = getText();
    const int caret = getCaretPosition();
    // The caret can sit just past the last character, so it is clamped to the last index. For
    // example, with text "abc" and caret 3, at is 2, the character is 'c' and the word is "abc".
    const int at = std::min(caret, text.length() - 1);
    boxComponent->textfieldComponentMouseDownOnCharacter(caret, static_cast<int>(text[at]), getWordAtIndex(at));
}

void TextfieldTextEditor::insertTextAtCaret(const juce::String &text) {
    // The box's text must stay a size every later step (layout, parsing,
    // saving) handles; a larger insertion is refused whole, so that what
    // was typed before stays as it was.
    const juce::Range<int> sel = getHighlightedRegion();
    // The insertion replaces the selection, so only the bytes outside it are kept. For example, a
    // 10-byte text with a 4-byte selection and a 3-byte insertion totals 6 + 3 = 9 bytes against
    // the limit.
    const juce::String all = getText();
    const size_t kept = all.substring(0, sel.getStart()).getNumBytesAsUTF8() +
                        all.substring(sel.getEnd()).getNumBytesAsUTF8();
    if (kept + text.getNumBytesAsUTF8() > static_cast<size_t>(maxTextBytes)) {
        object_error(boxComponent ? boxComponent->box : nullptr,
                     "text not inserted: %ld bytes would make the box text longer than %d bytes",
                     static_cast<long>(text.getNumBytesAsUTF8()), maxTextBytes);
        return;
    }
    // What is inserted is remembered only when it comes from a key press handled in keyPressed; a
    // paste or an insertion made by code clears it, so only typed text is later offered as the
    // inserted characters.
    insertedByEntry = inKeyEntry ? text : juce::String();
    juce::TextEditor::insertTextAtCaret(text);
    // After a typed space is in the text, it is also passed on to the text field component's space
    // handling.
    if (inKeyEntry && text == " ") spaceInserted();
}

// The answer of handleSpaceBar is not used here, since the space is already in the text.
void TextfieldTextEditor::spaceInserted() {
    if (textfieldComponent) textfieldComponent->handleSpaceBar();
}

// With notify set, the box is told that its text changed through a menu command; menu_cut passes
// true.
void TextfieldTextEditor::cut(bool notify) {
    juce::TextEditor::cut();
    if (notify && textfieldComponent) textfieldComponent->textEditorTextCut(*this);
}

// Returns an empty string when the index is out of range or falls on a boundary character.
// Otherwise it widens both ways until it meets a boundary or an end of the text.
juce::String TextfieldTextEditor::getWordAtIndex(int index) const {
    const juce::String text = getText();
    if (index < 0 || index >= text.length() || !isWordChar(text[index])) return {};
    int start = index, end = index + 1;
    while (start > 0 && isWordChar(text[start - 1])) --start;
    while (end < text.length() && isWordChar(text[end])) ++end;
    return text.substring(start, end);
}

// Keys go through four stages in this order: the completion window may take Space, the arrow keys
// or Tab; the box's keyfilter may rewrite or swallow the key; a Return or Tab the field does not
// take as text ends the edit; and whatever remains goes to the library's editor.
bool TextfieldTextEditor::keyPressed(const juce::KeyPress &key) {
    UiEventScope scope(UiEvent::Keyboard);
    juce::Component::SafePointer<TextfieldTextEditor> self(this);
    TextfieldComponent *tfc = textfieldComponent;
    // key2 is the key the filter may rewrite. The original key is still used for the Shift test of
    // the new-object shortcut and for the final notice to the box.
    juce::KeyPress key2 = key;

    if (key.getKeyCode() == juce::KeyPress::spaceKey && key.getTextCharacter() == ' ' &&
        !key.getModifiers().isAnyModifierKeyDown()) {
        // True means the completion window used the space, so it is not typed.
        if (tfc->handleSpaceBar()) return true;
    }
    if (key.isKeyCode(juce::KeyPress::upKey) || key.isKeyCode(juce::KeyPress::downKey)) {
        if (tfc->handleUpOrDownArrowKey(key)) return true;
    }
    if (key.isKeyCode(juce::KeyPress::tabKey)) {
        if (tfc->handleTabKey(key)) return true;
    }
    BoxComponent *box = boxComponent;
    juce::Component::SafePointer<BoxComponent> boxAlive(box);
    // A keyfilter answer of zero swallows the key. If the editor was deleted while the filter ran,
    // the key also counts as handled.
    if (!box->keyPressedFilter(key2) || !self) return true;

    t_object *tf = tfc->textfield;
    bool wantsReturn = tf_flag(tf, textedit_names().wantsreturn);
    const bool wantsTab = tf_flag(tf, textedit_names().wantstab);
    // Shift-Return is then handled as plain Return. For a box that is not newobj, Shift flips
    // wantsreturn: in a box with wantsreturn on, plain Return types a new line while Shift-Return
    // ends the edit. For newobj, Shift-Return ends the edit just as Return does.
    if (isTextEntryKey(key2, juce::KeyPress::returnKey, true)) {
        if (object_classname(box->box) != textedit_names().newobj) wantsReturn = !wantsReturn;
        key2 = juce::KeyPress(juce::KeyPress::returnKey);
    }
    const bool plainReturn = isTextEntryKey(key2, juce::KeyPress::returnKey, false);
    const bool plainTab = isTextEntryKey(key2, juce::KeyPress::tabKey, false);
    if ((plainReturn && !wantsReturn) || (plainTab && !wantsTab)) {
        PatcherComponent *canvas = box->patcherComponent;
        // On a locked canvas the edit simply ends, with no reselection.
        if (canvas->getLocked()) {
            box->endEdit();
            return true;
        }
        t_object *patcher = canvas->getPatcher();
        const bool wasNewobj = object_classname(box->box) == textedit_names().newobj;
        // The moniker is taken before endEdit, because entering the text may replace the box;
        // afterwards it finds whichever box the patcher now has under that moniker, so that box
        // can be selected.
        t_dictionary *moniker = patcher ? jpatcher_monikerforobject(patcher, box->box) : nullptr;
        box->endEdit();
        if (plainReturn && moniker) {
            if (t_object *now = jpatcher_objectformoniker(patcher, reinterpret_cast<t_object *>(moniker))) {
                if (BoxComponent *bc = canvas->boxComponentFromBox(now)) {
                    canvas->selection().lines().deselectAll();
                    canvas->selection().boxes().setSelectedComponents({bc});
                }
            }
            // With the patchingmechanics option on, in the editing view, after editing a newobj
            // with Shift held, the canvas receives Shift-N. The moniker is freed here because this
            // path returns before the free below.
            if (preferences_getoption("patchingmechanics") && !canvas->getPresentation() && wasNewobj &&
                key.getModifiers().isShiftDown()) {
                object_free(moniker);
                canvas->keyCommands().keyPressedFromContentComponent(
                    juce::KeyPress('N', juce::ModifierKeys::shiftModifier, 'N'));
                return true;
            }
        }
        if (moniker) object_free(moniker);
        // If the focus is still on one of the canvas' child components, it goes back to the canvas
        // itself.
        if (juce::Component *focused = juce::Component::getCurrentlyFocusedComponent();
            focused && focused != canvas && canvas->isParentOf(focused))
            canvas->grabKeyboardFocus();
        return true;
    }

    const EditCommand command = editCommandOf(key2);
    // The text before the key is kept only for the editing commands, which are the only keys
    // checked for a change afterwards.
    const juce::String before = command == EditCommand::None ? juce::String() : getText();
    // Marks insertions made during the library's key handling as typed text, which
    // insertTextAtCaret relies on.
    inKeyEntry = true;
    const bool used = juce::TextEditor::keyPressed(key2);
    // The editor may be gone after the library handled the key, so no member is touched then.
    if (!self) return used;
    inKeyEntry = false;
    // A command that left the text as it was, such as an undo with nothing to undo, is not
    // reported.
    if (command != EditCommand::None && getText() != before) {
        switch (command) {
        case EditCommand::Cut: tfc->textEditorTextCut(*this); break;
        case EditCommand::Paste: tfc->textEditorTextPasted(*this); break;
        case EditCommand::Undo: tfc->textEditorTextUndone(*this); break;
        case EditCommand::Redo: tfc->textEditorTextRedone(*this); break;
        case EditCommand::None: break;
        }
    }
    // Tab has already been offered to the completion window by handleTabKey above. Every other key
    // goes to the completion window through the box, if the box still exists.
    if (boxAlive && !key.isKeyCode(juce::KeyPress::tabKey)) boxAlive->editorKeyPressed(key);
    return used;
}

// ---- the text field component: editing

TextfieldComponent::~TextfieldComponent() {
    delete autoCompletion;
    autoCompletion = nullptr;
    // The text is read for a later entry before the editor holding it is destroyed, so this order
    // must stay.
    enterTextLater();
    destroyTextEditor();
    deleteAllChildren();
}

void TextfieldComponent::beginEdit(const juce::KeyPress *key) {
    // A second begin while the edit is already on only gives the keyboard focus back to the
    // editor.
    if (editor) {
        editor->grabKeyboardFocus();
        return;
    }
    const bool selectAll = tf_flag(textfield, textedit_names().selectallonedit);
    createTextEditor();
    // Names rather than pointers: the box and its patcher may be gone by
    // the time a text left behind by this component's destruction is entered.
    t_object *patcher = boxComponent->patcherComponent->getPatcher();
    editPatcherId = patcher ? jpatcher_cast(patcher)->patcherid : nullptr;
    editBoxId = jbox_get_id(boxComponent->box);
    // enterTextLater compares the text against this starting text to tell whether anything needs
    // entering.
    editStartText = editor->getText();
    createAutoCompletion();
    if (selectAll) editor->setHighlightedRegion({0, editor->getTotalNumChars()});
    editor->setCaretVisible(true);
    updateMouseInterception();
    if (editor->isShowing()) editor->grabKeyboardFocus();
    textChanged = false;
    juce::Component::SafePointer<TextfieldComponent> self(this);
    // A starting key other than Return is typed into the new editor, so the key that opened the
    // edit becomes its first input; Return only opens the edit.
    if (key && !key->isKeyCode(juce::KeyPress::returnKey)) editor->keyPressed(*key);
    if (!self || !editor) return; // the key ended the edit
    PatcherComponent *canvas = boxComponent->patcherComponent;
    object_method(textfield, textedit_names().seteditview, canvas->getView());
    // A canvas has at most one edit box, so another box's edit ends before this box becomes the
    // current one.
    if (canvas->getCurrentEditBox() && canvas->getCurrentEditBox() != boxComponent) canvas->getCurrentEditBox()->endEdit();
    canvas->setCurrentEditBox(boxComponent);
}

// The component goes while its box is still being edited: the view closes,
// or the box is freed or replaced. Nothing may be asked of the box or the
// canvas now (either may be half torn down, and entering the text may
// itself replace the box and so reach this component again), so the text is
// entered from the message loop into whichever box then has the edited
// box's id in the same patcher, if both still exist.
void TextfieldComponent::enterTextLater() {
    if (!editor || !editPatcherId || !editBoxId) return;
    const juce::String text = editor->getText();
    // Nothing is entered when no change was heard of and the text still matches the starting text.
    if (!textChanged && text == editStartText) return;
    // The lambda holds only copies: the two ids, the text as a std::string and the entry mode,
    // never a pointer to the box, the canvas or this component.
    juce::MessageManager::callAsync([patcherId = editPatcherId, boxId = editBoxId, utf8 = text.toStdString(),
                                     viaController = editWhenUnlocked] {
        t_object *patcher = jpatcher_frompatcherid(patcherId);
        t_object *box = patcher ? jpatcher_getboxfromid(patcher, boxId) : nullptr;
        if (!box) return;
        if (viaController) {
            // As at the end of an edit: without a controller nothing is recorded.
            if (t_object *c = jpatcher_get_controller(patcher)) {
                t_atom a;
                atom_setobj(&a, box);
                jpatchercontroller_entertext(reinterpret_cast<t_jpatchercontroller *>(c), &a, 0, utf8.c_str());
            }
            return;
        }
        // Without the controller, the box gets settext and then enter, the same order a live edit
        // uses when its text changes and then ends.
        if (method m = zgetfn(box, textedit_names().settext)) textedit_fn_of<void (*)(t_object *, const char *)>(m)(box, utf8.c_str());
        if (method m = zgetfn(box, textedit_names().enter)) textedit_fn_of<void (*)(t_object *)>(m)(box);
    });
}

void TextfieldComponent::createTextEditor() {
    textChanged = false;
    // The editor is held by a raw pointer and deleted only in destroyTextEditor.
    editor = new TextfieldTextEditor(boxComponent, this);
    editor->setIndents(0, 0);
    editor->setBorder(juce::BorderSize<int>(0));
    addAndMakeVisible(editor);
    // As a listener, this component receives the library's change and Return notices through
    // textEditorTextChanged and textEditorReturnKeyPressed.
    editor->addListener(this);
    // This runs after the editor is added, so its bounds come from this component's own bounds.
    initTextEditor();
}

void TextfieldComponent::destroyTextEditor() {
    if (!editor) return;
    // The listener is removed before the delete, so no notice reaches this component from an
    // editor that is going away.
    editor->removeListener(this);
    delete editor;
    editor = nullptr;
}

// The first text is loaded with the canvas' view passed to getptr_forview; somethingChanged
// reloads it with no view.
void TextfieldComponent::initTextEditor() {
    initTextEditorParams();
    initTextEditorBounds();
    initTextEditorFont();
    updateTextEditorText(true);
}

void TextfieldComponent::initTextEditorParams() {
    if (!editor) return;
    editor->setPopupMenuEnabled(false);
    editor->setReadOnly(tf_flag(textfield, textedit_names().readonly));
    editor->setMultiLine(true, tf_flag(textfield, textedit_names().wordwrap));
    // While the completion window is on the desktop, the library's editor does not take Return as
    // a new line. This is read each time the parameters are applied, and createTextEditor applies
    // them before the window exists.
    editor->setReturnKeyStartsNewLine(!(autoCompletion && autoCompletion->isOnDesktop()));
    // The library always takes Tab as a character; whether Tab ends the edit is decided in
    // keyPressed before the library sees it.
    editor->setTabKeyUsedAsCharacter(true);
    editor->setScrollbarsShown(false);
    editor->setScrollToShowCursor(tf_flag(textfield, textedit_names().autoscroll));
    editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentWhite);
    // In the justification bits, 2 means right and 4 means centred (else left); 16 means bottom
    // and 32 means vertically centred (else top). For example, j = 34 gives right and vertically
    // centred. When both bits of a pair are set, 2 and 16 win.
    const long j = object_attr_getlong(textfield, textedit_names().justification);
    int flags = (j & 2) ? juce::Justification::right : (j & 4) ? juce::Justification::horizontallyCentred
                                                                : juce::Justification::left;
    flags |= (j & 16) ? juce::Justification::bottom : (j & 32) ? juce::Justification::verticallyCentred
                                                                : juce::Justification::top;
    editor->setJustification(juce::Justification(flags));
    initTextEditorColors();
}

void TextfieldComponent::initTextEditorBounds() {
    // The editor fills the whole text field component.
    if (editor) editor->setBounds(getLocalBounds());
}

void TextfieldComponent::initTextEditorFont() {
    if (!editor) return;
    t_object *box = boxComponent->box;
    t_symbol *name = object_attr_getsym(box, textedit_names().fontname);
    const long face = object_attr_getlong(box, textedit_names().fontface);
    const double size = object_attr_getfloat(box, textedit_names().fontsize);
    const double zoom = zoomController ? zoomController->getZoom() : 1.0;
    // Points are zoom × size × font scale, with 12 used when the size is not positive. For
    // example, zoom 1.5, size 10 and scale 1.0 give 15 points.
    const float points = static_cast<float>(zoom * (size > 0 ? size : 12.0) * jgraphics_getfontscale());
    // The typeface the box draws its text with (found as the drawing
    // system finds it) at the box's size in points, so that the text keeps
    // its size and width when the edit ends. A bare library font of that
    // height would be a smaller one: the library's height counts the
    // descent and the line gap, the drawing system's size does not.
    juce::Font font;
    if (t_jfont *drawn = jbox_createfont(box)) {
        font = drawn->font;
        jfont_destroy(drawn);
    } else {
        int style = juce::Font::plain;
        // Face 1 is bold, 2 italic and 3 both. The height of 12 given here is replaced by the
        // point height below.
        if (face == 1 || face == 3) style |= juce::Font::bold;
        if (face == 2 || face == 3) style |= juce::Font::italic;
        // Courier is used when the box has no font name or an empty one.
        font = juce::Font(name && *name->name ? juce::String::fromUTF8(name->name) : juce::String("Courier"), 12.0f,
                          style);
    }
    font.setUnderline(false);
    // The size is at least 0.1 points, so a zero or negative result still gives a usable font.
    font = font.withPointHeight(std::max(0.1f, points));
    // The caret and the selection are read before the font is applied to the whole text and set
    // back afterwards.
    const int caret = editor->getCaretPosition();
    const juce::Range<int> sel = editor->getHighlightedRegion();
    editor->applyFontToAllText(font, true);
    editor->setCaretPosition(caret);
    if (!sel.isEmpty()) editor->setHighlightedRegion(sel);
}

void TextfieldComponent::initTextEditorColors() {
    if (!editor) return;
    t_jrgba c{0, 0, 0, 1};
    object_attr_getcolor(boxComponent->box, textedit_names().textcolor, &c);
    // Each channel is clamped to the range 0 to 1 and scaled to 0 to 255 with truncation. For
    // example, 0.5 becomes 127.
    auto channel = [](double v) { return static_cast<juce::uint8>(static_cast<int>(std::clamp(v, 0.0, 1.0) * 255)); };
    const juce::Colour text(channel(c.red), channel(c.green), channel(c.blue), channel(c.alpha));
    juce::Colour highlight = juce::Colours::lightblue;
    // Text brighter than 0.6 uses the patcher_box_selection colour for the highlight, darker text
    // uses text_editingcolor; lightblue is the starting value handed to the lookup.
    jcolor_getjucecolor(text.getBrightness() > 0.6f ? textedit_names().patcher_box_selection : textedit_names().text_editingcolor,
                        &highlight);
    editor->setColour(juce::TextEditor::textColourId, text);
    // Selected text keeps the text colour, and the background, outline and shadow are transparent,
    // so the box's own drawing shows through the editor.
    editor->setColour(juce::TextEditor::highlightedTextColourId, text);
    editor->setColour(juce::CaretComponent::caretColourId, text);
    editor->setColour(juce::TextEditor::highlightColourId, highlight);
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentWhite);
    editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    editor->applyColourToAllText(text, true);
}

// Reads the text field's text, with or without the canvas' view. A null text leaves the editor
// unchanged.
void TextfieldComponent::updateTextEditorText(bool forView) {
    if (!editor || !textfield) return;
    const char *text = static_cast<const char *>(
        object_method(textfield, textedit_names().getptr_forview, forView ? boxComponent->patcherComponent->getView() : nullptr));
    if (!text) return;
    const juce::String s = juce::String::fromUTF8(text);
    // The text is set only when it differs, and with false so that the library sends no change
    // notice: loading text does not count as an edit.
    if (s != editor->getText()) editor->setText(s, false);
}

// Only a box with a completion source gets a window. The text field's bottom margin is handed to
// the window.
void TextfieldComponent::createAutoCompletion() {
    if (autoCompletion || !editor) return;
    t_object *source = jbox_get_autocompletion(boxComponent->box);
    if (!source) return;
    double bottom = 0;
    textfield_get_textmargins(textfield, nullptr, nullptr, nullptr, &bottom);
    autoCompletion = new AutoCompletionComponent(boxComponent, editor, source, bottom);
}

// Applies the text field's settings again in the same order as initTextEditor, but reloads the
// text with no view.
void TextfieldComponent::somethingChanged() {
    if (editor) {
        initTextEditorParams();
        initTextEditorBounds();
        initTextEditorFont();
        updateTextEditorText(false);
    }
    repaint();
}

// The font is recomputed as well as the bounds, because it depends on the zoom.
void TextfieldComponent::resized() {
    initTextEditorBounds();
    initTextEditorFont();
}

// The space goes to the completion window only while that window is on the desktop; true means the
// window used it.
bool TextfieldComponent::handleSpaceBar() {
    return autoCompletion && autoCompletion->isOnDesktop() && autoCompletion->handleSpaceBar();
}

// The arrow keys go to the completion window only while its list is visible; true means they were
// used there.
bool TextfieldComponent::handleUpOrDownArrowKey(const juce::KeyPress &key) {
    if (!autoCompletion || !autoCompletion->listBoxVisible()) return false;
    autoCompletion->notifyKeyPressed(key);
    return true;
}

// Tab follows the same rule as the arrow keys.
bool TextfieldComponent::handleTabKey(const juce::KeyPress &key) { return handleUpOrDownArrowKey(key); }

void TextfieldComponent::mouseDown(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    // With editonclick set, a click on a box that is not being edited starts the edit, and mouseUp
    // is told it was started by a click.
    if (!editor && tf_flag(textfield, textedit_names().editonclick)) {
        beginEdit(nullptr);
        editStartedByClick = true;
    }
    if (!editor) return;
    // The event is converted to the editor's coordinates so the library places the caret under the
    // click.
    editor->mouseDown(e.getEventRelativeTo(editor));
    if (autoCompletion) autoCompletion->notifyMouseDown();
}

void TextfieldComponent::mouseDrag(const juce::MouseEvent &e) {
    if (editor) editor->mouseDrag(e.getEventRelativeTo(editor));
}

void TextfieldComponent::mouseUp(const juce::MouseEvent &e) {
    if (!editor) return;
    editor->mouseUp(e.getEventRelativeTo(editor));
    // For a select-all-on-edit field, a click (not a drag) that started the edit selects all of
    // the text again after the library's mouse-up placed a caret.
    if (editor && tf_flag(textfield, textedit_names().selectallonedit) && editStartedByClick && !e.mouseWasDraggedSinceMouseDown()) {
        editor->moveCaretToEnd();
        editor->setHighlightedRegion({0, editor->getTotalNumChars()});
        editor->setCaretVisible(true);
    }
    // The flag is cleared on every mouse-up, so only the first click of an edit counts as starting
    // it.
    editStartedByClick = false;
}

void TextfieldComponent::textEditorTextChanged(juce::TextEditor &) {
    if (!editor) return;
    // The mouse cursor is hidden while typing.
    juce::Desktop::getInstance().getMainMouseSource().hideCursor();
    // Only the first change of an edit in the unlocked view opens the controller's text entry, so
    // endEdit's entertext closes exactly one undo step.
    if (!textChanged && editWhenUnlocked) {
        if (t_object *c = jpatcher_get_controller(boxComponent->patcherComponent->getPatcher())) {
            t_atom a;
            atom_setobj(&a, boxComponent->box);
            jpatchercontroller_beginentertext(reinterpret_cast<t_jpatchercontroller *>(c), &a);
        }
    }
    textChanged = true;
    // Up to 15 characters of the typed insertion go into the shared buffer, zero-filled first, so
    // a shorter insertion leaves no characters from an earlier one.
    const juce::String inserted = editor->getTextInsertedByTextEntry().substring(0, 15);
    std::fill(std::begin(s_insertedBuffer), std::end(s_insertedBuffer), 0);
    for (int i = 0; i < inserted.length(); ++i) s_insertedBuffer[i] = inserted[i];
    // While the box handles settext, the textfield_inserted symbol's thing points at the buffer;
    // the previous value is restored afterwards, so the binding lasts only for that call.
    t_symbol *bound = textedit_names().textfield_inserted;
    void *was = bound->thing;
    bound->thing = reinterpret_cast<t_object *>(s_insertedBuffer);
    // Notifying the box can delete this component, so the completion window is told only if the
    // component still exists.
    juce::Component::SafePointer<TextfieldComponent> self(this);
    boxComponent->textfieldComponentNotifyTextChanged(editor->getText().toRawUTF8());
    bound->thing = static_cast<t_object *>(was);
    if (self && autoCompletion) autoCompletion->notifyTextChanged();
}

// The library reports Return only when it does not take it as a new line, and that ends the edit.
void TextfieldComponent::textEditorReturnKeyPressed(juce::TextEditor &) { boxComponent->endEdit(); }

// Cut, paste, undo and redo all reach the box as one kind of change, made through a menu command.
void TextfieldComponent::textEditorTextCut(juce::TextEditor &) {
    boxComponent->textfieldComponentNotifyTextChangedFromMenuCommand();
}
void TextfieldComponent::textEditorTextPasted(juce::TextEditor &) {
    boxComponent->textfieldComponentNotifyTextChangedFromMenuCommand();
}
void TextfieldComponent::textEditorTextUndone(juce::TextEditor &) {
    boxComponent->textfieldComponentNotifyTextChangedFromMenuCommand();
}
void TextfieldComponent::textEditorTextRedone(juce::TextEditor &) {
    boxComponent->textfieldComponentNotifyTextChangedFromMenuCommand();
}

void TextfieldComponent::endEdit() {
    if (!editor) return;
    juce::Component::SafePointer<TextfieldComponent> self(this);
    // A change the UI library has not told us of yet (it tells from the
    // message loop) would otherwise be dropped with the editor.
    const char *shown = static_cast<const char *>(object_method(textfield, textedit_names().getptr_forview,
                                                                boxComponent->patcherComponent->getView()));
    // If the field's shown text is null or differs from the editor's, the change notice is handled
    // now, before the editor is destroyed.
    if (!shown || editor->getText() != juce::String::fromUTF8(shown)) textEditorTextChanged(*editor);
    if (!self || !editor) return;
    // The completion window and the editor are destroyed before the box is told anything, since
    // telling it may replace the box.
    delete autoCompletion;
    autoCompletion = nullptr;
    destroyTextEditor();
    PatcherComponent *canvas = boxComponent->patcherComponent;
    // The canvas' current edit box is cleared only if it is still this box, because another box's
    // begin may already have taken over.
    if (canvas->getCurrentEditBox() == boxComponent) canvas->setCurrentEditBox(nullptr);
    object_method(textfield, textedit_names().seteditview, nullptr);
    updateMouseInterception();
    t_object *box = boxComponent->box;
    // With no change, the box only hears entertext, and nothing reaches the controller.
    if (!textChanged) {
        if (method m = zgetfn(box, textedit_names().entertext)) textedit_fn_of<void (*)(t_object *)>(m)(box);
        return;
    }
    textChanged = false;
    const bool unlocked = !canvas->getLocked();
    long autofix = 0;
    if (unlocked) {
        // Fixing the width needs both the preference and the field's attribute, and Alt held
        // inverts the result. On a locked canvas autofix stays 0.
        autofix = preferences_getoption("autofixwidth") && tf_flag(textfield, textedit_names().autofixwidth);
        if (juce::ModifierKeys::getCurrentModifiersRealtime().isAltDown()) autofix = !autofix;
    }
    t_object *view = canvas->getView();
    if (editWhenUnlocked) {
        if (t_object *c = jpatcher_get_controller(canvas->getPatcher())) {
            auto *controller = reinterpret_cast<t_jpatchercontroller *>(c);
            t_atom a;
            atom_setobj(&a, box);
            // The controller holds the view only for the length of the entertext call and is
            // cleared right after it.
            jpatchercontroller_setpatcherview(controller, view);
            jpatchercontroller_entertext(controller, &a, autofix, nullptr);
            jpatchercontroller_setpatcherview(controller, nullptr);
        }
    } else if (method m = zgetfn(box, textedit_names().enter)) {
        textedit_fn_of<void (*)(t_object *)>(m)(box);
    }
    // The view is asked to update its find results once the text has been entered.
    if (view) object_method(view, textedit_names().updatefind);
}

// ---- the box component's editing operations

bool BoxComponent::beginEdit(const juce::KeyPress *key) {
    // Returns false, and does nothing, for a box without a text field, for a box that shows a
    // patcher view, and on an unlocked canvas unless the field has editwhenunlocked.
    if (!textfieldComponent || doesDisplayPatcherView()) return false;
    if (!patcherComponent->getLocked() && !tf_flag(textfieldComponent->textfield, gensym("editwhenunlocked")))
        return false;
    // The box stops taking the keyboard focus, so clicks and focus stay with its editor.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    textfieldComponent->beginEdit(key);
    repaint();
    juce::Desktop::getInstance().getMainMouseSource().hideCursor();
    return true;
}

void BoxComponent::endEdit() {
    if (!textfieldComponent || doesDisplayPatcherView() || !textfieldComponent->isEditing()) return;
    juce::Component::SafePointer<BoxComponent> self(this);
    // The box is told whether it can highlight, going by whether the canvas is locked.
    notify_canhilite(patcherComponent->getLocked());
    // The focus is read before the editor goes, because the editor's focus counts as the box's
    // (children included).
    const bool hadFocus = hasKeyboardFocus(true);
    textfieldComponent->endEdit();
    if (!self) return;
    if (hadFocus) {
        if (isShowing()) grabKeyboardFocus();
    } else if (juce::Component *top = getTopLevelComponent(); top && !top->hasKeyboardFocus(true)) {
        // The focus comes back here when the window gets it again.
        if (isShowing()) grabKeyboardFocus();
    }
}

void BoxComponent::editorKeyPressed(const juce::KeyPress &key) {
    if (textfieldComponent && textfieldComponent->autoCompletion)
        textfieldComponent->autoCompletion->notifyKeyPressed(key);
}

// Converts the key into the kivo key code, modifiers and character, and lets the box's keyfilter
// change them through pointers. The key is rebuilt from the possibly changed values even when the
// answer is zero. With no keyfilter, the key is passed on unchanged.
bool BoxComponent::keyPressedFilter(juce::KeyPress &key) {
    method m = zgetfn(box, textedit_names().keyfilter);
    if (!m) return true;
    long keycode = kivo_keycode_from_juce_keycode(key.getKeyCode());
    long modifiers = kivo_modifiers_from_juce_modifier_keys(key.getModifiers(), 0);
    long character = kivo_character_from_juce_keypress(key);
    const long answer = textedit_fn_of<long (*)(t_object *, t_object *, long *, long *, long *)>(m)(
        box, textedit_view_of(this), &keycode, &modifiers, &character);
    key = juce::KeyPress(juce_keycode_from_kivo_keycode(static_cast<int>(keycode)),
                         juce_modifiers_from_kivo_modifiers(modifiers),
                         juce_textcharacter_from_kivo_character(character));
    return answer != 0;
}

// Replaces the whole text of the current edit with the given UTF-8 text, leaving the caret at the
// end.
void BoxComponent::insertText(const char *text) {
    TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->editor : nullptr;
    if (!ed || !text) return;
    const size_t n = std::strlen(text);
    // The length is capped at INT32_MAX because the validity check takes an int.
    if (!juce::CharPointer_UTF8::isValidString(text, static_cast<int>(std::min<size_t>(n, INT32_MAX)))) {
        object_error(box, "text not inserted: it is not valid UTF-8");
        return;
    }
    if (n > static_cast<size_t>(TextfieldTextEditor::maxTextBytes)) {
        object_error(box, "text not inserted: %ld bytes is longer than %d bytes", static_cast<long>(n),
                     TextfieldTextEditor::maxTextBytes);
        return;
    }
    // After clearing, insertTextAtCaret's own check counts only the new text, so this length check
    // and that one agree.
    ed->clear();
    ed->setCaretPosition(0);
    ed->insertTextAtCaret(juce::String::fromUTF8(text, static_cast<int>(n)));
    ed->moveCaretToEnd();
}

void BoxComponent::setTextHighlightedRegion(int start, int length) {
    TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->editor : nullptr;
    if (!ed) return;
    // A negative length means the text's full character count, counted from start.
    if (length < 0) length = ed->getTotalNumChars();
    ed->setHighlightedRegion(juce::Range<int>(start, std::max(start, start + length)));
}

void BoxComponent::setTextCaretPosition(int position) {
    if (TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->editor : nullptr)
        ed->setCaretPosition(position);
}

void BoxComponent::showAutocompletion() {
    // No completion is offered on a locked canvas or for a box without a completion window.
    if (patcherComponent->getLocked() || !textfieldComponent || !textfieldComponent->autoCompletion) return;
    textfieldComponent->autoCompletion->tryToComplete(false);
}

bool BoxComponent::canCutOrCopyTextEditing() {
    TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->editor : nullptr;
    return ed && !ed->getHighlightedRegion().isEmpty();
}

void BoxComponent::menu_cut() {
    if (TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->editor : nullptr) {
        // The selection goes to the clipboard first, then cut(true) removes it and tells the box
        // of a menu change.
        ed->copy();
        ed->cut(true);
    }
}

void BoxComponent::menu_copy() {
    if (TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->editor : nullptr) ed->copy();
}

void BoxComponent::menu_paste() {
    if (TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->editor : nullptr) ed->paste();
}

void BoxComponent::menu_clear() {
    // Clear is sent as a Delete key through the editor's keyPressed, so it passes the box's
    // keyfilter like a typed Delete.
    if (TextfieldTextEditor *ed = textfieldComponent ? textfieldComponent->editor : nullptr)
        ed->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
}

void BoxComponent::textfieldComponentMouseDownOnCharacter(int index, int character, const juce::String &word) {
    juce::Component::SafePointer<BoxComponent> self(this);
    // The box's mousedownonchar receives the index, the character and the word as UTF-8. If that
    // call deletes the box, the completion window is not touched.
    if (method m = zgetfn(box, textedit_names().mousedownonchar))
        textedit_fn_of<void (*)(t_object *, long, long, const char *)>(m)(box, index, character, word.toRawUTF8());
    if (self && textfieldComponent && textfieldComponent->autoCompletion)
        textfieldComponent->autoCompletion->notifyMouseDown();
}

void BoxComponent::textfieldComponentNotifyTextChanged(const char *text) {
    juce::Component::SafePointer<BoxComponent> self(this);
    // The box gets the new text first. If the box is deleted in that call, nothing else happens.
    if (method m = zgetfn(box, textedit_names().settext)) textedit_fn_of<void (*)(t_object *, const char *)>(m)(box, text);
    if (!self || !textfieldComponent) return;
    t_object *tf = textfieldComponent->textfield;
    t_object *view = textedit_view_of(this);
    // Only a field edited in the unlocked view grows the box to fit its text.
    if (tf_flag(tf, gensym("editwhenunlocked"))) {
        const bool autofix = preferences_getoption("autofixwidth") && tf_flag(tf, textedit_names().autofixwidth);
        t_rect r{};
        jbox_get_rect_for_view(box, view, &r);
        double W = r.width;
        if (autofix) {
            t_rect visible{};
            if (view) object_method(view, textedit_names().getvisiblecanvasrect, &visible);
            // With autofix, the width is at most 600 and ends 5 short of the visible right edge.
            // For example, visible x 0 and width 800 with the box at x 300 gives min(600, 495) =
            // 495.
            W = std::min(600.0, visible.x + visible.width - r.x - 5);
        }
        double H = r.height, neededWidth = 0, neededHeight = 0;
        long lines = 0;
        // The text field's layout takes W and H through pointers and reports how many lines and
        // how much width and height the text needs.
        auto layout = [&] {
            if (method m = zgetfn(tf, textedit_names().getlayoutinfo))
                textedit_fn_of<void (*)(t_object *, long, double *, double *, long *, double *, double *)>(m)(
                    tf, 1, &W, &H, &lines, &neededWidth, &neededHeight);
        };
        layout();
        // If the text needs more than the box's width, the box widens to that width and the layout
        // runs again with it.
        if (neededWidth > r.width) {
            W = r.width = neededWidth;
            layout();
        }
        // A fixed width greater than the box's width is taken with 3 more; the height becomes the
        // larger of the laid-out H and the needed height.
        if (W > r.width) r.width = W + 3;
        if (neededHeight > H) H = neededHeight;
        r.height = H;
        jbox_set_rect_for_view(box, view, &r);
    }
    if (!self) return;
    // The component follows the box's new rectangle, and a shown annotation is shown again at the
    // new place.
    updateComponentBounds();
    if (annotationShown) showAnnotation();
}

long BoxComponent::textfieldComponentNotifyTextChangedFromMenuCommand() {
    // Returns the box's answer, or 0 for a box without textchangedfrommenu.
    if (method m = zgetfn(box, textedit_names().textchangedfrommenu)) return textedit_fn_of<long (*)(t_object *)>(m)(box);
    return 0;
}

// ---- the canvas' edit-box services

void PatcherComponent::freeInspectorButtonIfSafe() {
    // Deletes the canvas' inspector button, if any, and forgets it.
    if (!inspectorButton) return;
    delete inspectorButton;
    inspectorButton = nullptr;
}

void PatcherComponent::beginEditBox(t_object *box, const char *text) {
    // Does nothing while the message debugger's trace loop is running.
    if (g_msg_debug_intraceloop.load(std::memory_order_relaxed)) return;
    BoxComponent *b = boxComponentFromBox(box);
    if (!b) return;
    // Every box and line is deselected before the edit begins.
    selection().boxes().deselectAll();
    selection().lines().deselectAll();
    // The text is inserted only when the edit actually began.
    if (b->beginEdit(static_cast<const juce::KeyPress *>(nullptr)) && text) b->insertText(text);
}

void PatcherComponent::setEditBoxHighlightedRegion(long start, long end) {
    // Only with a current edit box; the long values are narrowed to int.
    if (currentEditBox) currentEditBox->setTextHighlightedRegion(static_cast<int>(start), static_cast<int>(end));
}

void PatcherComponent::setEditBoxCaretPosition(long position) {
    if (currentEditBox) currentEditBox->setTextCaretPosition(static_cast<int>(position));
}

// ---- test hooks

namespace juce {
// Declared here so teprobe_deliver can run the UI library's pending messages.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace {

// The canvas component of a view, or null for a null view.
PatcherComponent *canvas_of(t_object *view) {
    t_patcherview *pv = view ? patcherview_cast(view) : nullptr;
    return pv ? pv->component : nullptr;
}

// Null unless the view's canvas has a current edit box with an editor.
TextfieldTextEditor *edit_editor(t_object *view) {
    PatcherComponent *c = canvas_of(view);
    BoxComponent *b = c ? c->getCurrentEditBox() : nullptr;
    return b && b->textfieldComponent ? b->textfieldComponent->editor : nullptr;
}

// The caller receives a terminated copy in a buffer from sysmem_newptr, or null if that allocation
// failed.
char *copy_text(const juce::String &s) {
    const char *u = s.toRawUTF8();
    const size_t n = std::strlen(u);
    auto *out = static_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n + 1)));
    if (out) std::memcpy(out, u, n + 1);
    return out;
}

} // namespace

// Returns -1 with no box component, otherwise 1 or 0 as the edit began or not. Only the first
// character of key is used: newline or carriage return becomes Return, which opens the edit
// without typing, and an empty string gives character 0.
long teprobe_begin(t_object *view, t_object *box, const char *key) {
    PatcherComponent *c = canvas_of(view);
    BoxComponent *b = c ? c->boxComponentFromBox(box) : nullptr;
    if (!b) return -1;
    if (!key) return b->beginEdit(static_cast<const juce::KeyPress *>(nullptr)) ? 1 : 0;
    const juce::String s = juce::String::fromUTF8(key);
    const juce::juce_wchar ch = s.isEmpty() ? 0 : s[0];
    const juce::KeyPress k = ch == '\n' || ch == '\r' ? juce::KeyPress(juce::KeyPress::returnKey)
                                                       : juce::KeyPress(static_cast<int>(ch), juce::ModifierKeys(), ch);
    return b->beginEdit(&k) ? 1 : 0;
}

t_object *teprobe_edit_box(t_object *view) {
    PatcherComponent *c = canvas_of(view);
    return c && c->getCurrentEditBox() ? c->getCurrentEditBox()->box : nullptr;
}

// Returns -1 with no edit in progress, otherwise 1 or 0 from the editor's own answer.
long teprobe_key(t_object *view, long keycode, long modifiers, long character) {
    TextfieldTextEditor *ed = edit_editor(view);
    if (!ed) return -1;
    return ed->keyPressed(juce::KeyPress(static_cast<int>(keycode), juce::ModifierKeys(static_cast<int>(modifiers)),
                                         static_cast<juce::juce_wchar>(character)))
               ? 1
               : 0;
}

// Each character becomes a key press. Letters a to z go as the upper-case key code with the typed
// character, so 'q' is code 'Q' with 'q'. Backspace and newline carry no character, and Tab keeps
// '\t'. Typing stops early if the edit ends.
long teprobe_type(t_object *view, const char *utf8) {
    if (!edit_editor(view) || !utf8) return -1;
    const juce::String s = juce::String::fromUTF8(utf8);
    for (int i = 0; i < s.length(); ++i) {
        const juce::juce_wchar ch = s[i];
        long code = static_cast<long>(ch);
        if (ch == '\n') code = juce::KeyPress::returnKey;
        else if (ch == '\t') code = juce::KeyPress::tabKey;
        else if (ch == '\b') code = juce::KeyPress::backspaceKey;
        else if (ch >= 'a' && ch <= 'z') code = ch - 'a' + 'A';
        if (teprobe_key(view, code, 0, (ch == '\b' || ch == '\n') ? 0 : ch) < 0) return 0; // the edit ended
    }
    return 0;
}

// Gives the text as a new copy, the selection's start and end, and the caret; any null out pointer
// is skipped.
long teprobe_text(t_object *view, char **text, long *selStart, long *selEnd, long *caret) {
    TextfieldTextEditor *ed = edit_editor(view);
    if (!ed) return -1;
    if (text) *text = copy_text(ed->getText());
    const juce::Range<int> r = ed->getHighlightedRegion();
    if (selStart) *selStart = r.getStart();
    if (selEnd) *selEnd = r.getEnd();
    if (caret) *caret = ed->getCaretPosition();
    return 0;
}

// Puts the text on the system clipboard and sends Command-V through keyPressed, so the paste goes
// through the same path as a typed one.
long teprobe_paste(t_object *view, const char *utf8) {
    TextfieldTextEditor *ed = edit_editor(view);
    if (!ed || !utf8) return -1;
    juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(utf8));
    return teprobe_key(view, 'V', juce::ModifierKeys::commandModifier, 'v');
}

// Returns -1 with no edit in progress; otherwise it replaces the text the same way insertText
// does.
long teprobe_insert(t_object *view, const char *text) {
    PatcherComponent *c = canvas_of(view);
    if (!edit_editor(view)) return -1;
    c->getCurrentEditBox()->insertText(text);
    return 0;
}

long teprobe_end(t_object *view) {
    PatcherComponent *c = canvas_of(view);
    if (!c || !c->getCurrentEditBox()) return -1;
    c->getCurrentEditBox()->endEdit();
    return 0;
}

// The names pointer is the completion window's own array, not a copy.
long acprobe_state(t_object *view, long *mode, long *shown, long *count, t_symbol ***names) {
    PatcherComponent *c = canvas_of(view);
    BoxComponent *b = c ? c->getCurrentEditBox() : nullptr;
    AutoCompletionComponent *ac = b && b->textfieldComponent ? b->textfieldComponent->autoCompletion : nullptr;
    if (!ac) return -1;
    if (mode) *mode = ac->mode;
    if (shown) *shown = ac->listBoxVisible() ? 1 : 0;
    if (count) *count = ac->nameMatches.count;
    if (names) *names = ac->nameMatches.names;
    return 0;
}

// Lists the list box's rows, one per line: header rows as "# " and the section name, item rows as
// the text, then a space and the detail when there is one.
long acprobe_rows(t_object *view, char **text) {
    PatcherComponent *c = canvas_of(view);
    BoxComponent *b = c ? c->getCurrentEditBox() : nullptr;
    AutoCompletionComponent *ac = b && b->textfieldComponent ? b->textfieldComponent->autoCompletion : nullptr;
    if (!ac || !ac->listBox || !text) return -1;
    juce::StringArray rows;
    for (int r = 0; r < ac->listBox->getNumRows(); ++r) {
        t_hlb_section section = nullptr;
        int row = -1;
        bool header = false;
        ac->listBox->rowToSectionAndRow(r, &section, &row, &header);
        if (header) {
            rows.add("# " + ac->getSectionHeaderName(section));
            continue;
        }
        juce::Image icon;
        juce::String t, detail;
        ac->getSectionItem(section, row, icon, nullptr, t, detail);
        rows.add(detail.isEmpty() ? t : t + " " + detail);
    }
    *text = copy_text(rows.joinIntoString("\n"));
    return 0;
}

long acprobe_rank(const char *typed, t_symbol **names, long count, t_hashtab *history, t_hashtab *winners) {
    return kivo::completion::rankNames(typed, names, count, history, winners);
}

long acprobe_read_ranking(const char *filename, short path, t_hashtab **winners, t_hashtab **losers) {
    return kivo::completion::readRanking(filename, path, winners, losers);
}

t_object *acprobe_actant() { return kivo::completion::actant(); }

// Replaces the edit's completion window with a new one on the given source and a bottom margin of
// 0.
long acprobe_usesource(t_object *view, t_object *source) {
    PatcherComponent *c = canvas_of(view);
    BoxComponent *b = c ? c->getCurrentEditBox() : nullptr;
    TextfieldComponent *tf = b ? b->textfieldComponent.get() : nullptr;
    if (!tf || !tf->editor || !source) return -1;
    delete tf->autoCompletion;
    tf->autoCompletion = new AutoCompletionComponent(b, tf->editor, source, 0);
    return 0;
}

long acprobe_description(t_object *view, char **text) {
    PatcherComponent *c = canvas_of(view);
    BoxComponent *b = c ? c->getCurrentEditBox() : nullptr;
    AutoCompletionComponent *ac = b && b->textfieldComponent ? b->textfieldComponent->autoCompletion : nullptr;
    if (!ac || !text) return -1;
    *text = copy_text(ac->getDescriptionText());
    return 0;
}

// The row's rectangle is in the completion window's coordinates, returned with the native handle
// of its window. Returns -1 without a window on the desktop or for a row outside the list.
long acprobe_rowrect(t_object *view, long row, unsigned long *xwindow, long *x, long *y, long *width,
                     long *height) {
    PatcherComponent *c = canvas_of(view);
    BoxComponent *b = c ? c->getCurrentEditBox() : nullptr;
    AutoCompletionComponent *ac = b && b->textfieldComponent ? b->textfieldComponent->autoCompletion : nullptr;
    juce::ComponentPeer *peer = ac && ac->listBox ? ac->getPeer() : nullptr;
    if (!peer || row < 0 || row >= ac->listBox->getNumRows()) return -1;
    const juce::Rectangle<int> r =
        ac->getLocalArea(ac->listBox, ac->listBox->getRowPosition(static_cast<int>(row), true));
    if (xwindow) *xwindow = reinterpret_cast<unsigned long>(peer->getNativeHandle());
    if (x) *x = r.getX();
    if (y) *y = r.getY();
    if (width) *width = r.getWidth();
    if (height) *height = r.getHeight();
    return 0;
}

long teprobe_paint_edit_box(t_object *view, double *ms) {
    PatcherComponent *c = canvas_of(view);
    BoxComponent *b = c ? c->getCurrentEditBox() : nullptr;
    if (!b) return -1;
    // What a keystroke repaints: the canvas over the edited box's area.
    const juce::Rectangle<int> area = c->getLocalArea(b, b->getLocalBounds()).getIntersection(c->getLocalBounds());
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    const juce::Image image = c->createComponentSnapshot(area, true, 1.0f);
    if (ms) *ms = juce::Time::getMillisecondCounterHiRes() - t0;
    return image.isValid() ? 0 : -1;
}

// Handles up to 1000 pending messages and returns how many ran, or -1 if the edit ended meanwhile.
long teprobe_deliver(t_object *view) {
    long n = 0;
    while (n < 1000 && juce::dispatchNextMessageOnSystemQueue(true)) ++n;
    return edit_editor(view) ? n : -1;
}
