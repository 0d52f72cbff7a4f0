/*
 * What the canvas does for the edit commands of its view (cut, copy,
 * paste, clear, duplicate, reference), deleting the selection, the
 * keyboard (moving and deleting the selection, walking boxes and cords,
 * typing into a box, key commands, the key delegate, the global key
 * broadcast), keyboard focus, and the small services the view asks of the
 * canvas (tinge, palette target, disabled screen, background colour,
 * scrolling to an offset, the current edit box).
 *
 * Invariants:
 *   - every key reaches the canvas through its content component, where
 *     the focus always rests; the canvas component itself takes none;
 *   - s_keysDown holds each key broadcast as pressed and not yet as
 *     released, once per key code: a repeat of a held key is no second
 *     key-down, and a press of a key still listed first releases it;
 *   - one box in a whole nest of canvases is edited at a time: the
 *     outermost canvas's editBoxOwner names the canvas that edits;
 *   - lastDuplicateSpan counts only while the selection is still the one a
 *     duplicate left (lastDuplicateSelection).
 *
 * Main thread only.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "patcherview/canvas_keys.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patcherview_hooks.h"
#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/consoleobjects.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/symbol.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_queries.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_keytable.h"
#include "patcherview/cord_overlays.h"
#include "patcherview/eventguard.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patchlinecomponent.h"
#include "prefs/preferences.h"
#include "kernel/msgdebug_internal.h"

using kivo::pv::UiEvent;
using kivo::pv::UiEventScope;

namespace {

using kivo::classhelp::S;

// Casts the canvas's controller to the type the jpatchercontroller calls take; the edit commands
// check canvas.controller before they use it.
t_jpatchercontroller *keysControllerOf(PatcherComponent *pc) {
    return reinterpret_cast<t_jpatchercontroller *>(pc->getController());
}

// True while the message-debug trace loop runs; handleKeyPress then neither broadcasts keys nor
// touches s_keysDown.
bool keysInTraceLoop() { return g_msg_debug_intraceloop.load() != 0; }

// The object bound to the symbol "kivo"; menu_reference sends it showunibrowser when there is
// neither a selection nor an edit box.
t_object *keysAppObject() { return S("kivo")->thing; }

// The platform help key, which keyCodeNamed maps from the probe name "help".
constexpr int kHelpKeyCode = kivo::pv::PlatformKeys::xHelp;

// One key broadcast as pressed and not yet as released.
struct KeyDown {
    // The press as received, kept so that the later key-up can be broadcast with the same
    // character, modifiers and key code.
    juce::KeyPress key;
    // The platform code sent with the key-down, repeated in the matching key-up.
    int platformCode;
};
// Process-wide, like the broadcast it mirrors; entries are plain values.
std::vector<KeyDown> s_keysDown;

// Converts the press's modifiers to the program's modifier bits, passing 0 as the second argument.
long modifiersOf(const juce::KeyPress &k) { return kivo_modifiers_from_juce_modifier_keys(k.getModifiers(), 0); }

// The selection as object atoms (sysmem memory the caller frees), or null.
t_atom *selectionAtoms(SelectedComponentSet &set, long &count) {
    count = 0;
    t_atom *atoms = nullptr;
    // An empty set and a nonzero result from getSelectedObjects both give null with count 0.
    // Anything the call already allocated is freed here, so the caller frees only a non-null
    // result.
    if (set.getNumSelected() == 0 || set.getSelectedObjects(&count, &atoms, 0, 0) != 0) {
        if (atoms) sysmem_freeptr(atoms);
        count = 0;
        return nullptr;
    }
    return atoms;
}

// Lists each selected component's object in the set's item order, skipping null entries. menu_dup
// compares these vectors with ==, so the same objects in another order count as a different
// selection.
std::vector<t_object *> selectedObjects(const SelectedComponentSet &set) {
    std::vector<t_object *> out;
    for (SelectableComponent *c : set.getItemArray())
        if (c) out.push_back(c->getObject());
    return out;
}

} // namespace

// Keeps a reference to the canvas, which must outlive this object.
CanvasKeyCommands::CanvasKeyCommands(PatcherComponent &c) : canvas(c) {}

// ---- edit commands

void CanvasKeyCommands::menu_cut() {
    // An open edit box takes the command first. A locked canvas sends bcut to the object of the
    // box holding focus. An unlocked one cuts the selected boxes through the controller; selected
    // cords alone are not cut.
    if (canvas.currentEditBox) {
        canvas.currentEditBox->menu_cut();
    } else if (canvas.getLocked()) {
        if (BoxComponent *b = canvas.getFocusedChildBoxComponent()) object_method(jbox_get_object(b->box), S("bcut"), canvas.view);
    } else if (canvas.selection().boxes().getNumSelected() > 0 && canvas.controller) {
        long n = 0;
        t_atom *atoms = selectionAtoms(canvas.selection().boxes(), n);
        if (atoms) jpatchercontroller_cutboxes(keysControllerOf(&canvas), n, atoms);
        if (atoms) sysmem_freeptr(atoms);
    }
}

// Uses the same three-way choice as cut; compressed reaches copyboxes as 1 or 0.
void CanvasKeyCommands::menu_copy(bool compressed) {
    if (canvas.currentEditBox) {
        canvas.currentEditBox->menu_copy();
    } else if (canvas.getLocked()) {
        if (BoxComponent *b = canvas.getFocusedChildBoxComponent()) object_method(jbox_get_object(b->box), S("bcopy"), canvas.view);
    } else if (canvas.selection().boxes().getNumSelected() > 0 && canvas.controller) {
        long n = 0;
        t_atom *atoms = selectionAtoms(canvas.selection().boxes(), n);
        if (atoms) jpatchercontroller_copyboxes(keysControllerOf(&canvas), n, atoms, compressed ? 1 : 0);
        if (atoms) sysmem_freeptr(atoms);
    }
}

void CanvasKeyCommands::menu_paste(bool atMouseDown) {
    if (canvas.currentEditBox) {
        canvas.currentEditBox->menu_paste();
    } else if (canvas.getLocked()) {
        if (BoxComponent *b = canvas.getFocusedChildBoxComponent()) object_method(jbox_get_object(b->box), S("bpaste"), canvas.view);
    } else if (canvas.controller) {
        // Selected cords are dropped before pasting. The controller is pointed at this view only
        // for the paste and reset to null after.
        canvas.selection().lines().deselectAll();
        t_jpatchercontroller *c = keysControllerOf(&canvas);
        jpatchercontroller_setpatcherview(c, canvas.view);
        if (atMouseDown) {
            double x = 0, y = 0;
            // The gestures keep the mouse-down point in world coordinates; it is converted to
            // canvas coordinates for pasteat.
            const juce::Point<int> down = canvas.gestures().getMouseDownPosition();
            canvas.worldToCanvas(down.x, down.y, x, y);
            jpatchercontroller_pasteat(c, x, y);
        } else {
            jpatchercontroller_paste(c);
        }
        jpatchercontroller_setpatcherview(c, nullptr);
    }
}

void CanvasKeyCommands::menu_clear() {
    if (canvas.currentEditBox) {
        canvas.currentEditBox->menu_clear();
    } else if (canvas.getLocked()) {
        if (BoxComponent *b = canvas.getFocusedChildBoxComponent())
            object_method(jbox_get_object(b->box), S("bclear"), canvas.view);
    } else {
        // Unlocked with no edit box, clear deletes both the selected boxes and the selected cords.
        deleteSelection();
    }
}

void CanvasKeyCommands::menu_dup() {
    // Locked or controllerless canvases do nothing. An open edit box is ended first and its box
    // joins the selection, so that it is duplicated too.
    if (canvas.getLocked() || !canvas.controller) return;
    if (canvas.currentEditBox)
        if (BoxComponent *b = canvas.endEditBox()) canvas.selection().boxes().addToSelection(b);
    long n = 0;
    t_atom *atoms = selectionAtoms(canvas.selection().boxes(), n);
    if (!atoms) return;
    t_rect span{0, 0, 0, 0};
    // span is the canvas bounding rect of the selection. A failed query gives a zero rect, which
    // switches off the offset step on the next call.
    if (jpatcher_boxspan(canvas.patcher, canvas.view, n, atoms, &span) != KIVO_ERR_NONE) span = t_rect{0, 0, 0, 0};

    // The span of the last duplicate holds only while its copies are still
    // exactly the selection; any other selection starts afresh.
    if (selectedObjects(canvas.selection().boxes()) != lastDuplicateSelection) lastDuplicateSpan = t_rect{0, 0, 0, 0};

    t_jpatchercontroller *c = keysControllerOf(&canvas);
    jpatchercontroller_setpatcherview(c, canvas.view);
    // Example: the previous call recorded a source span at x=10, and its copies, still the
    // selection, now span x=25. The patcher offset is set to 25-10=15, so the new copies step by
    // the same distance, and the controller's own offset is disabled.
    if (lastDuplicateSpan.width != 0 || lastDuplicateSpan.height != 0) {
        jpatcher_setoffset(canvas.patcher, span.x - lastDuplicateSpan.x, span.y - lastDuplicateSpan.y);
        jpatchercontroller_disableoffset(c, 1);
    }
    canvas.selection().lines().deselectAll();
    jpatchercontroller_duplicateboxes(c, n, atoms);
    jpatchercontroller_setpatcherview(c, nullptr);
    // Offset disabling is lifted after every duplicate, whether or not it was set.
    jpatchercontroller_disableoffset(c, 0);
    sysmem_freeptr(atoms);

    // Records this call's span and the selection as it stands after duplicating. The next call
    // reuses the step only if the selection still equals this list.
    lastDuplicateSpan = span;
    lastDuplicateSelection = selectedObjects(canvas.selection().boxes());
}

void CanvasKeyCommands::menu_reference() {
    // A box selection comes first: each selected object is sent reference. Then comes the text of
    // an edit box; otherwise the app object opens its browser.
    if (canvas.selection().boxes().getNumSelected() > 0) {
        for (t_object *box : selectedObjects(canvas.selection().boxes()))
            if (box) object_method(box, S("reference"));
        return;
    }
    if (canvas.currentEditBox && canvas.currentEditBox->box) {
        t_object *field = jbox_get_textfield(canvas.currentEditBox->box);
        const char *text = field ? static_cast<const char *>(object_method(field, S("getptr"))) : nullptr;
        if (text && *text) {
            // The class is the first word of the text being typed.
            std::string word(text);
            // Keeps the text up to the first blank. "metro 500" gives "metro", a text without
            // blanks is kept whole, and a text that starts with a blank gives an empty word, so
            // nothing opens.
            word = word.substr(0, word.find_first_of(" \t\r\n"));
            // No reference-page reader exists here: the browser is opened
            // on the class name instead.
            if (!word.empty()) {
                t_atom query;
                atom_setsym(&query, S(word.c_str()));
                kivo::view::show_browser(nullptr, S("showunibrowser"), 1, &query);
            }
        }
        // Whenever an edit box exists, the command ends here, even on empty text, so the app
        // browser is not opened.
        return;
    }
    if (t_object *app = keysAppObject()) object_method(app, S("showunibrowser"));
}

long CanvasKeyCommands::deleteSelection() {
    // Answers -1 without a controller, and otherwise 0, even when nothing was selected.
    if (!canvas.controller) return -1;
    t_jpatchercontroller *c = keysControllerOf(&canvas);
    long nb = 0, nl = 0;
    t_atom *boxes = selectionAtoms(canvas.selection().boxes(), nb);
    t_atom *lines = selectionAtoms(canvas.selection().lines(), nl);
    // Only a delete that touches both boxes and cords is wrapped in one localized "delete"
    // transaction, so that it undoes as a single step.
    const bool both = nb > 0 && nl > 0;
    if (both) jpatchercontroller_begintransaction_localized(c, S("delete"));
    // Removing the boxes takes their cords with them: only the selected
    // cords that are still there are removed after.
    if (nb > 0) jpatchercontroller_removeobjects(c, nb, boxes);
    if (nl > 0) {
        long kept = 0;
        // Compacts the atoms in place, keeping only cords whose component lineComponentFromLine
        // still finds. For example, three selected cords of which one went with a removed box
        // leave kept=2.
        for (long i = 0; i < nl; ++i)
            if (canvas.lineComponentFromLine(static_cast<t_object *>(atom_getobj(lines + i)))) lines[kept++] = lines[i];
        if (kept > 0) jpatchercontroller_removelines(c, kept, lines);
    }
    if (both) jpatchercontroller_endtransaction(c);
    if (boxes) sysmem_freeptr(boxes);
    if (lines) sysmem_freeptr(lines);
    return 0;
}

// ---- focus

BoxComponent *PatcherComponent::getFocusedChildBoxComponent() const {
    // Walks up from the focused component to the first BoxComponent. A box that belongs to another
    // canvas gives null rather than continuing the walk.
    for (juce::Component *c = juce::Component::getCurrentlyFocusedComponent(); c; c = c->getParentComponent()) {
        if (auto *b = dynamic_cast<BoxComponent *>(c)) return b->patcherComponent == this ? b : nullptr;
    }
    return nullptr;
}

void PatcherComponent::grabKeyboardFocus() {
    // Focus goes to the content component whenever there is one, so that keys keep arriving there.
    if (getContentComponent())
        getContentComponent()->grabKeyboardFocus();
    else
        juce::Component::grabKeyboardFocus();
}

// The canvas component ignores key-state changes; releases are followed through the content
// component.
bool PatcherComponent::keyStateChanged(bool) { return false; }

void PatcherComponent::lookAndFeelChanged() {
    // Look-and-feel changes are passed on to the view as updatelookandfeel.
    if (view) object_method(view, S("updatelookandfeel"));
}

// ---- keys

bool CanvasKeyCommands::keyPressedFromContentComponent(const juce::KeyPress &key) {
    // The library says nothing of repeats: a press of a key that is listed
    // as down and is still held is one.
    bool repeat = false;
    // A press counts as a repeat only if a listed entry has the same code and that key is
    // physically held now. A listed key that is already released gives false, so handleKeyPress
    // first broadcasts its pending key-up.
    for (const KeyDown &d : s_keysDown)
        if (d.key.getKeyCode() == key.getKeyCode())
            repeat = juce::KeyPress::isKeyCurrentlyDown(key.getKeyCode());
    return handleKeyPress(key, repeat, 0);
}

bool CanvasKeyCommands::handleKeyPress(const juce::KeyPress &k, bool autoRepeat, int platformCode) {
    // Every key the canvas acts on is a row of the key table
    // (canvas_keytable.h), which also says what each outcome does here.
    using kivo::pv::KeyOutcome;
    // The SafePointer shows whether the canvas was deleted while the key table or the broadcast
    // ran.
    juce::Component::SafePointer<PatcherComponent> self(&canvas);
    kivo::pv::CanvasKey key = kivo::pv::canvasKeyOf(canvas, self, k, autoRepeat);
    const KeyOutcome outcome = kivo::pv::runCanvasKeys(key, kivo::pv::KeyPhase::Command);
    // Consumed, or a deleted canvas, counts as handled. ToMenus returns false at once, with no
    // broadcast and no Unclaimed phase.
    if (!self || outcome == KeyOutcome::Consumed) return true;
    if (outcome == KeyOutcome::ToMenus) return false;
    const bool handled = outcome == KeyOutcome::Handled;
    const int code = k.getKeyCode();

    if (!keysInTraceLoop()) {
        const long character = kivo_character_from_juce_keypress(k);
        const long keycode = kivo_keycode_from_juce_keycode(code);
        const long modifiers = modifiersOf(k);
        bool broadcast = true;
        // Scans from the newest entry and acts on the first match only. A repeat suppresses a
        // second key-down. A fresh press of a key still listed broadcasts its key-up and drops it,
        // and the key-down below then lists it again.
        for (size_t i = s_keysDown.size(); i-- > 0;) {
            if (s_keysDown[i].key.getKeyCode() != code) continue;
            if (autoRepeat) {
                broadcast = false;
            } else {
                const KeyDown was = s_keysDown[i];
                s_keysDown.erase(s_keysDown.begin() + static_cast<long>(i));
                kivo_unicodekeyup(kivo_character_from_juce_keypress(was.key), was.platformCode, modifiersOf(was.key),
                                  kivo_keycode_from_juce_keycode(was.key.getKeyCode()));
            }
            break;
        }
        // A canvas shown inside a box leaves the broadcast to the outer one.
        if (broadcast && !canvas.findParentComponentOfClass<PatcherComponent>()) {
            kivo_unicodekeydown(character, platformCode, modifiers, keycode);
            s_keysDown.push_back({k, platformCode});
        }
    }
    // The broadcast may delete the canvas, so this is checked again before the Unclaimed phase.
    if (!self) return true;

    if (handled) return true;
    // A key that no row handled in the command phase runs the Unclaimed phase; the answer stays
    // false either way.
    kivo::pv::runCanvasKeys(key, kivo::pv::KeyPhase::Unclaimed);
    return false;
}

void CanvasKeyCommands::keyStateChangedFromContentComponent(bool) {
    t_patcherview *pv = patcherview_cast(canvas.view);
    // Walks backward so that erasing keeps lower indices valid; the size check skips indices left
    // behind if the key-up or keyup message shrank the list. Each key held by neither test is
    // removed, broadcast as up and sent to the view's key delegate as keyup.
    for (size_t i = s_keysDown.size(); i-- > 0;) {
        if (i >= s_keysDown.size()) continue;
        const KeyDown d = s_keysDown[i];
        if (juce::KeyPress::isKeyCurrentlyDown(d.key.getKeyCode()) || d.key.isCurrentlyDown()) continue;
        s_keysDown.erase(s_keysDown.begin() + static_cast<long>(i));
        kivo_unicodekeyup(kivo_character_from_juce_keypress(d.key), d.platformCode, modifiersOf(d.key),
                          kivo_keycode_from_juce_keycode(d.key.getKeyCode()));
        if (pv && pv->keydelegate) canvas.sendKeyMessageToObject(pv->keydelegate, d.key, S("keyup"));
    }
}

// ---- services the view asks for

PatcherComponent *PatcherComponent::getTopLevelPatcherComponent() {
    // Gives the outermost PatcherComponent among the ancestors, or this canvas when there is none.
    PatcherComponent *top = this;
    for (juce::Component *c = getParentComponent(); c; c = c->getParentComponent())
        if (auto *pc = dynamic_cast<PatcherComponent *>(c)) top = pc;
    return top;
}

void PatcherComponent::setCurrentEditBox(BoxComponent *box) {
    PatcherComponent *top = getTopLevelPatcherComponent();
    // Another canvas of the nest that owns the edit box is first cleared, keeping one edit box per
    // nest. Its own call finds itself as owner, so it does not recurse further.
    if (PatcherComponent *owner = top->editBoxOwner.getComponent(); owner && owner != this)
        owner->setCurrentEditBox(nullptr);
    // A box that loses editing is redrawn so that its frame is cleared.
    if (currentEditBox && currentEditBox != box) {
        currentEditBox->invalidateFrame();
        currentEditBox->repaint();
    }
    currentEditBox = box;
    // Ownership moves to this canvas even when box is null.
    top->editBoxOwner = this;
    // Tells observers that the view's editbox attribute changed.
    if (view) object_notify(view, S("attr_modified"), object_attr_get(view, S("editbox")));
}

void PatcherComponent::updateOffset(double x, double y) {
    // Non-finite offsets, or a canvas without viewport or content, are ignored.
    if (!viewport || !getContentComponent() || !std::isfinite(x) || !std::isfinite(y)) return;
    // Lifting the constraint lets the viewport go to positions it would otherwise clamp.
    viewport->setConstrainViewPosition(false);
    const double z = getZoomFactor();
    // The span starts at the negated offset and has the component's size in canvas units. For
    // example, 800x600 pixels at zoom 2 with offset (100, 50) give (-100, -50, 400, 300).
    t_atom av[4];
    atom_setfloat(av, -x);
    atom_setfloat(av + 1, -y);
    atom_setfloat(av + 2, getWidth() / z);
    atom_setfloat(av + 3, getHeight() / z);
    if (view) object_attr_setvalueof(view, S("minimumviewspan"), 4, av);
    doUpdateBounds();
    int px = 0, py = 0;
    canvasToComponentPosition(viewport->getViewedComponent(), -x, -y, px, py);
    // After the bounds are updated, canvas point (-x, -y) is converted to a pixel of the viewed
    // component and scrolled to, making it the top-left corner.
    viewport->setViewPosition(px, py);
}

juce::Colour PatcherComponent::getCurrentBackgroundColour() const {
    // Starts from opaque white. A locked canvas asks for the patcher background, an unlocked one
    // for the editing background.
    t_jrgba c{1, 1, 1, 1};
    if (getLocked()) jpatcher_get_bgcolor(patcher, &c);
    else jpatcher_get_editing_bgcolor(patcher, &c);
    return juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                       static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

void *PatcherComponent::tinge(t_rect *rect, bool hilite, bool scrollToShow, bool animate, bool sticky) {
    // Gives null without a rect or an editing layer. It scrolls only when both scroll directions
    // are enabled. The handle is a heap SafePointer that goes to fadeTingeAndDelete or
    // releaseTingeHandle.
    if (!rect || !layers().editingLayer()) return nullptr;
    t_patcherview *pv = patcherview_cast(view);
    if (scrollToShow && pv && pv->enablehscroll && pv->enablevscroll) scrollViewportToShow(rect, animate);
    auto *t = new TingeComponent(rect, this);
    layers().editingLayer()->addAndMakeVisible(t);
    t->updateComponentBounds();
    t->show(hilite, sticky);
    return new juce::Component::SafePointer<TingeComponent>(t);
}

// Fades the tinge if it still exists, then frees the handle; a tinge already gone just has its
// handle freed.
void PatcherComponent::fadeTingeAndDelete(void *handle) {
    if (!handle) return;
    auto *safe = static_cast<juce::Component::SafePointer<TingeComponent> *>(handle);
    if (TingeComponent *t = safe->getComponent()) t->fadeOut();
    delete safe;
}

void PatcherComponent::releaseTingeHandle(void *handle) {
    // Frees the handle only; the tinge stays shown.
    delete static_cast<juce::Component::SafePointer<TingeComponent> *>(handle);
}

void PatcherComponent::showTarget(int x, int y) {
    // Any earlier target is deleted first, so there is at most one. Without an editing layer, none
    // remains.
    delete targetComponent;
    targetComponent = nullptr;
    if (!layers().editingLayer()) return;
    auto *t = new PaletteTargetComponent(this, x, y);
    targetComponent = t;
    layers().editingLayer()->addAndMakeVisible(t);
    t->updateComponentBounds();
}

void PatcherComponent::hideTarget() {
    delete targetComponent;
    targetComponent = nullptr;
}

void PatcherComponent::setPatcherDisabled(bool disabled) {
    // Any earlier screen is deleted first. A new one is a direct child of the canvas, not of a
    // layer, and covers its whole local bounds.
    delete disableScreen;
    disableScreen = nullptr;
    if (!disabled) return;
    auto *screen = new PatcherComponentDisableScreen(this);
    disableScreen = screen;
    addAndMakeVisible(screen);
    screen->setBounds(getLocalBounds());
}

void PatcherComponent::makeDeleterDisappear(void *deleter, PatchlineComponent *line) {
    // The cord goes as an undoable edit, so that its loss is recorded.
    kivo::pv::makeDeleterDisappear(this, static_cast<PatchlineDeleterComponent *>(deleter), line);
}

void PatcherComponent::updatePatchlineHandleComponentsForPatcherComponent(PatcherComponent *c) {
    // A null canvas is ignored.
    if (c) c->gestures().doUpdatePatchlineHandleComponents();
}

// ---- probes

#include "patcherview/canvas_probe.h"

namespace {

// Maps a probe's key name to a key code, or to 0 for unknown names, which kprobe_key then treats
// as a typed character.
int keyCodeNamed(const char *name) {
    using K = juce::KeyPress;
    struct Named {
        const char *name;
        int code;
    };
    static const Named named[] = {{"delete", K::deleteKey}, {"backspace", K::backspaceKey},
                                  {"escape", K::escapeKey}, {"return", K::returnKey},
                                  {"tab", K::tabKey},       {"up", K::upKey},
                                  {"down", K::downKey},     {"left", K::leftKey},
                                  {"right", K::rightKey},   {"help", kHelpKeyCode}};
    for (const Named &n : named)
        if (std::strcmp(n.name, name) == 0) return n.code;
    return 0;
}

} // namespace

long kprobe_key(t_object *view, const char *key, long modifiers, long autorepeat) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getContentComponent() || !key || !*key) return -1;
    const juce::ModifierKeys mods = juce_modifiers_from_kivo_modifiers(modifiers);
    juce::KeyPress k;
    if (const int code = keyCodeNamed(key)) {
        // Return and tab carry their text characters; the other named keys carry none.
        const juce::juce_wchar ch = code == juce::KeyPress::returnKey ? '\r'
                                    : code == juce::KeyPress::tabKey  ? '\t'
                                                                      : 0;
        k = juce::KeyPress(code, mods, ch);
    } else {
        // Only the first character of an unnamed key string is used: "a" gives code 'A' with
        // character 'a'.
        const juce::juce_wchar ch = juce::String::fromUTF8(key)[0];
        // The library's code of a letter key is its upper case.
        k = juce::KeyPress(static_cast<int>(juce::CharacterFunctions::toUpperCase(ch)), mods, ch);
    }
    // Repeats bypass the content component and go straight to handleKeyPress with the repeat flag
    // set. Other keys pass through the content component like a real press.
    if (autorepeat) return pc->keyCommands().handleKeyPress(k, true, 0) ? 1 : 0;
    return pc->getContentComponent()->keyPressed(k) ? 1 : 0;
}

long kprobe_key_state_changed(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getContentComponent()) return -1;
    // Runs the release path: entries for keys not physically down are dropped and broadcast as up.
    pc->getContentComponent()->keyStateChanged(false);
    return 0;
}

// Counts the keys broadcast as down and not yet as up.
long kprobe_keys_down(void) { return static_cast<long>(s_keysDown.size()); }

long kprobe_set_mouse_down(t_object *view, long down) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->gestures().setMouseDown(down != 0);
    return 0;
}

long kprobe_inspector_button(t_object *view, long make) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->layers().editingLayer()) return -1;
    // Creates a plain component as the inspector button only when asked and none exists. The
    // answer is 1 when one exists afterwards.
    if (make && !pc->getInspectorButton()) {
        pc->setInspectorButton(new juce::Component());
        pc->layers().editingLayer()->addAndMakeVisible(pc->getInspectorButton());
    }
    return pc->getInspectorButton() ? 1 : 0;
}

void *kprobe_tinge(t_object *view, double x, double y, double w, double h, long hilite, long sticky) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return nullptr;
    t_rect r{x, y, w, h};
    // The probe's tinge never scrolls or animates; its handle goes to kprobe_fadetinge.
    return pc->tinge(&r, hilite != 0, false, false, sticky != 0);
}

long kprobe_fadetinge(void *handle) {
    PatcherComponent::fadeTingeAndDelete(handle);
    return 0;
}

long kprobe_disable(t_object *view, long disabled) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->setPatcherDisabled(disabled != 0);
    return 0;
}

long kprobe_target(t_object *view, long show, int x, int y) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    if (show)
        pc->showTarget(x, y);
    else
        pc->hideTarget();
    return 0;
}

long kprobe_updateoffset(t_object *view, double x, double y) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->updateOffset(x, y);
    return 0;
}

long kprobe_overlays(t_object *view, long out[3]) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->layers().editingLayer() || !out) return -1;
    // out[0] counts the tinges in the editing layer. out[1] is 1 when the target sits in that
    // layer. out[2] is 1 when the disable screen is a direct child exactly covering the canvas.
    out[0] = 0;
    for (int i = 0; i < pc->layers().editingLayer()->getNumChildComponents(); ++i)
        if (dynamic_cast<TingeComponent *>(pc->layers().editingLayer()->getChildComponent(i))) ++out[0];
    out[1] = pc->getTargetComponent() && pc->getTargetComponent()->getParentComponent() == pc->layers().editingLayer() ? 1 : 0;
    out[2] = pc->getDisableScreen() && pc->getDisableScreen()->getParentComponent() == pc &&
                     pc->getDisableScreen()->getBounds() == pc->getLocalBounds()
                 ? 1
                 : 0;
    return 0;
}

long kprobe_background(t_object *view, unsigned long *argb) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !argb) return -1;
    *argb = pc->getCurrentBackgroundColour().getARGB();
    return 0;
}
