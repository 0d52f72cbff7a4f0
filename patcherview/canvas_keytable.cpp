/*
 * The canvas's key table and its commands (see canvas_keytable.h for the
 * columns and the outcomes). The commands reach the canvas through its
 * public members only; the broadcast and the key-down list stay with the
 * canvas (canvas_keys.cpp).
 *
 * Main thread only.
 */
#include "patcherview/canvas_keys.h"
#include "patcherview/canvas_keytable.h"

#include <algorithm>
#include <vector>

#include "kernel/classhelp.h"
#include "kernel/msgdebug_internal.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/patchlinecomponent.h"
#include "prefs/preferences.h"

namespace kivo::pv {

namespace {

using kivo::classhelp::S;
using K = juce::KeyPress;

// True while the message debugger's trace-loop flag is set; removeSelection and typeIntoBox then
// leave the patcher untouched.
bool keytableInTraceLoop() { return g_msg_debug_intraceloop.load() != 0; }

// The object bound to the symbol "kivo"; callers check it for null before sending it anything.
t_object *appObject() { return S("kivo")->thing; }

// Only the four arrow codes count; the Arrow and NotArrow key classes and the guard in canvasKeyOf
// rest on this test.
bool isArrow(int code) { return code == K::upKey || code == K::downKey || code == K::leftKey || code == K::rightKey; }

// The letters that still reach the canvas while a cord is being drawn
// (they steer the cord's shape).
bool isSteeringLetter(juce::juce_wchar c) { return c == 'h' || c == 'H' || c == 'z' || c == 'Z'; }

// Cords as a new sorted vector from a sysmem array (freed here).
std::vector<t_object *> takeSortedCords(t_object *patcher, long n, t_atom *lines) {
    // Sorts the atoms in place with jpatcher_sortlines, then copies their objects out in that
    // order.
    std::vector<t_object *> out;
    if (lines && n > 0) {
        jpatcher_sortlines(patcher, n, lines);
        for (long i = 0; i < n; ++i) out.push_back(static_cast<t_object *>(atom_getobj(lines + i)));
    }
    // The array is freed even when n is zero or negative, so cordsOf can pass it on after a failed
    // query without leaking it.
    if (lines) sysmem_freeptr(lines);
    return out;
}

// outlets true asks for the cords leaving the box, false for those entering it; a null box gives
// an empty list without any query.
std::vector<t_object *> cordsOf(t_object *patcher, t_object *box, bool outlets) {
    if (!box) return {};
    t_atom a;
    atom_setobj(&a, box);
    long n = 0;
    t_atom *lines = nullptr;
    const t_kivo_err err = outlets ? jpatcher_getoutletlines(patcher, 1, &a, &n, &lines)
                                   : jpatcher_getinletlines(patcher, 1, &a, &n, &lines);
    // On failure nothing is read from lines, but it still goes to takeSortedCords so that any
    // array handed back is freed.
    if (err != KIVO_ERR_NONE) n = 0;
    return takeSortedCords(patcher, n, lines);
}

// ---- a cord being drawn

KeyOutcome abandonCord(CanvasKey &key) {
    // The key is consumed whatever abandoning does, so Escape never reaches a later row while a
    // cord is drawn.
    key.canvas.gestures().abandonPendingLine(true);
    return KeyOutcome::Consumed;
}

// Consuming here keeps every key but h and z away from the editing rows and the key delegate while
// a cord is drawn.
KeyOutcome swallow(CanvasKey &) { return KeyOutcome::Consumed; }

// ---- walking boxes and cords

KeyOutcome walkBoxes(CanvasKey &key) {
    // Only arrow keys reach this row, so any code that is not up, down or left means right.
    PatcherComponent &pc = key.canvas;
    const long dir = key.code == K::upKey     ? JPATCHER_DIR_UP
                     : key.code == K::downKey ? JPATCHER_DIR_DOWN
                     : key.code == K::leftKey ? JPATCHER_DIR_LEFT
                                              : JPATCHER_DIR_RIGHT;
    t_object *next = nullptr;
    // With several boxes selected the walk starts from the first selected item; with none it
    // starts at the patcher's first object.
    if (pc.selection().boxes().getNumSelected() > 0) {
        t_object *from = pc.selection().boxes().getSelectedItem(0)->getObject();
        if (jpatcher_findnextbox(pc.getPatcher(), pc.getView(), from, dir, 0, nullptr, &next) != KIVO_ERR_NONE) next = nullptr;
    } else {
        next = jpatcher_get_firstobject(pc.getPatcher());
    }
    BoxComponent *bc = next ? pc.boxComponentFromBox(next) : nullptr;
    // No next box, or no component for it, hands the key to the menus; this row never declines, so
    // Command+arrow never reaches a later row.
    if (!bc) return KeyOutcome::ToMenus;
    // Cords are deselected first so that the walk ends with exactly one box selected and nothing
    // else.
    pc.selection().lines().deselectAll();
    pc.selection().boxes().setSelectedComponents({bc});
    pc.scrollSelectedObjectsIntoView(true);
    return KeyOutcome::Consumed;
}

KeyOutcome toMenus(CanvasKey &) { return KeyOutcome::ToMenus; }

// Declining in presentation mode, or unless exactly one box is selected, lets the next
// Option+arrow row try the selected cord instead.
KeyOutcome walkCordsFromBox(CanvasKey &key) {
    PatcherComponent &pc = key.canvas;
    if (pc.getPresentation() || pc.selection().boxes().getNumSelected() != 1) return KeyOutcome::Declined;
    // Left and Right from a box change nothing but are still consumed. Down takes the box's
    // outgoing cords, Up its incoming ones, and selects the first in sorted order.
    if (key.code == K::upKey || key.code == K::downKey) {
        t_object *box = pc.selection().boxes().getSelectedItem(0)->getObject();
        const std::vector<t_object *> cords = cordsOf(pc.getPatcher(), box, key.code == K::downKey);
        PatchlineComponent *lc = cords.empty() ? nullptr : pc.lineComponentFromLine(cords.front());
        // A box without cords, or a cord without a component, leaves the selection as it was.
        if (lc) {
            pc.selection().boxes().deselectAll();
            pc.selection().lines().setSelectedComponents({lc});
        }
    }
    return KeyOutcome::Consumed;
}

// The cords out of a cord's source box and into its destination box, in
// sorted order, without repeats.
std::vector<t_object *> cordsAround(t_object *patcher, t_object *src, t_object *dst) {
    // Outgoing cords of the source come first; incoming cords of the destination are appended only
    // if not already listed, since a cord can be in both lists.
    std::vector<t_object *> around = cordsOf(patcher, src, true);
    for (t_object *l : cordsOf(patcher, dst, false))
        if (std::find(around.begin(), around.end(), l) == around.end()) around.push_back(l);
    // Appending two sorted lists does not give a sorted list, so the merged list is sorted again
    // through a temporary atom array.
    if (around.empty()) return around;
    std::vector<t_atom> av(around.size());
    for (size_t i = 0; i < around.size(); ++i) atom_setobj(&av[i], around[i]);
    jpatcher_sortlines(patcher, static_cast<long>(av.size()), av.data());
    for (size_t i = 0; i < around.size(); ++i) around[i] = static_cast<t_object *>(atom_getobj(&av[i]));
    return around;
}

// Declined in presentation mode or unless exactly one cord is selected; the arrow row for moving
// boxes then gets the key.
KeyOutcome walkCordsFromCord(CanvasKey &key) {
    PatcherComponent &pc = key.canvas;
    if (pc.getPresentation() || pc.selection().lines().getNumSelected() != 1) return KeyOutcome::Declined;
    t_object *cord = pc.selection().lines().getSelectedItem(0)->getObject();
    t_object *src = jpatchline_get_box1(cord), *dst = jpatchline_get_box2(cord);
    // Up selects the cord's source box, Down its destination box; either way the key is consumed
    // even if the box has no component.
    if (key.code == K::upKey || key.code == K::downKey) {
        if (BoxComponent *bc = pc.boxComponentFromBox(key.code == K::upKey ? src : dst)) {
            pc.selection().lines().deselectAll();
            pc.selection().boxes().setSelectedComponents({bc});
        }
        return KeyOutcome::Consumed;
    }
    const std::vector<t_object *> around = cordsAround(pc.getPatcher(), src, dst);
    if (!around.empty()) {
        auto at = std::find(around.begin(), around.end(), cord);
        // A cord missing from the list starts from index 0. Example: three cords with the selected
        // one at index 2; Right gives 3, clamped to 2, so the same cord stays selected. Left from
        // a missing cord gives -1, clamped to 0.
        long i = at == around.end() ? 0 : static_cast<long>(at - around.begin());
        i += key.code == K::rightKey ? 1 : -1;
        i = std::clamp<long>(i, 0, static_cast<long>(around.size()) - 1);
        if (PatchlineComponent *lc = pc.lineComponentFromLine(around[static_cast<size_t>(i)]))
            pc.selection().lines().setSelectedComponents({lc});
    }
    return KeyOutcome::Consumed;
}

// ---- the selection

KeyOutcome dropSelection(CanvasKey &key) {
    // Both selections are emptied before the focus is taken, so Tab always leaves nothing
    // selected.
    key.canvas.selection().boxes().deselectAll();
    key.canvas.selection().lines().deselectAll();
    key.canvas.grabKeyboardFocus();
    return KeyOutcome::Consumed;
}

KeyOutcome moveSelection(CanvasKey &key) {
    PatcherComponent &pc = key.canvas;
    // Declines with no box selected, or while a drag already moves boxes, so an arrow never starts
    // a second move inside one.
    if (pc.selection().boxes().getNumSelected() == 0 || pc.gestures().isMovingBoxes()) return KeyOutcome::Declined;
    t_patcherview *pv = patcherview_cast(pc.getView());
    double gx = 1, gy = 1;
    // A failed grid query falls back to steps of one unit.
    if (jpatcher_get_gridsize(pc.getPatcher(), &gx, &gy) != KIVO_ERR_NONE) gx = gy = 1;
    // Shift inverts the view's snapping. Example: grid 15 by 15 and snapping off, so Shift+Right
    // moves 15 and plain Right moves 1; with snapping on the two are swapped.
    const bool grid = (pv && pv->gridsnap) != key.mods.isShiftDown();
    const double sx = grid ? gx : 1, sy = grid ? gy : 1;
    double dx = 0, dy = 0;
    if (key.code == K::upKey) dy = -sy;
    else if (key.code == K::downKey) dy = sy;
    else if (key.code == K::leftKey) dx = -sx;
    else dx = sx;
    // begin, move and end run in this order within one key press, so the arrow makes one complete
    // move rather than an open drag.
    pc.gestures().beginMoveSelectedBoxes(false);
    pc.gestures().moveBoxes(dx, dy);
    pc.gestures().endMoveBoxes();
    return KeyOutcome::Handled;
}

KeyOutcome removeSelection(CanvasKey &key) {
    PatcherComponent &pc = key.canvas;
    // With nothing selected the key goes on down the table, to the key delegate.
    if (pc.selection().boxes().getNumSelected() == 0 && pc.selection().lines().getNumSelected() == 0)
        return KeyOutcome::Declined;
    // Inside the trace loop the key counts as handled but nothing is deleted.
    if (!keytableInTraceLoop()) pc.keyCommands().deleteSelection();
    return KeyOutcome::Handled;
}

// ---- help, typing, the inspector button

KeyOutcome openHelp(CanvasKey &key) {
    // Exactly one selected box asks the view for help; otherwise the application object, when
    // there is one, opens the introduction. Help is handled in both cases.
    if (key.canvas.selection().boxes().getNumSelected() == 1)
        object_method(key.canvas.getView(), S("help"));
    else if (t_object *app = appObject())
        object_method(app, S("docintro"));
    return KeyOutcome::Handled;
}

KeyOutcome typeIntoBox(CanvasKey &key) {
    PatcherComponent &pc = key.canvas;
    // Only a selection of exactly one box and no cords is typed into.
    if (pc.selection().boxes().getNumSelected() != 1 || pc.selection().lines().getNumSelected() != 0) return KeyOutcome::Declined;
    // With the preference at zero only Return starts an edit; other keys decline and go on to the
    // inspector, key-command and delegate rows.
    if (preferences_getchar("autoboxedit_patching") == 0 && key.code != K::returnKey) return KeyOutcome::Declined;
    if (keytableInTraceLoop()) return KeyOutcome::Declined;
    auto *bc = dynamic_cast<BoxComponent *>(pc.selection().boxes().getSelectedItem(0));
    // Beginning an edit runs the box's code, which may delete the canvas.
    if (!bc || !bc->beginEdit(&key.press) || !key.alive) return KeyOutcome::Declined;
    // The box is deselected once its edit has begun.
    pc.selection().boxes().deselectAll();
    return KeyOutcome::Handled;
}

KeyOutcome dropInspectorButton(CanvasKey &key) {
    if (!key.canvas.getInspectorButton()) return KeyOutcome::Declined;
    // The pointer is cleared after the delete so that the canvas keeps no pointer to a freed
    // button.
    delete key.canvas.getInspectorButton();
    key.canvas.setInspectorButton(nullptr);
    return KeyOutcome::Handled;
}

// ---- key commands

// The definition of the key command for one character ("kivo
// definecommand"), or null when none is defined.
t_atom *keyCommandFor(juce::juce_wchar c) {
    // Asks the application's lookupcommand for the pair "patcher" and the character; with no
    // application there is no command.
    t_object *app = appObject();
    if (!app) return nullptr;
    t_atom av[2], rv;
    atom_setsym(av, S("patcher"));
    atom_setsym(av + 1, S(juce::String::charToString(c).toRawUTF8()));
    // rv starts as a symbol, so a lookup that leaves it unchanged fails the AT_OBJ test below.
    atom_setsym(&rv, S(""));
    if (object_method_typed(app, S("lookupcommand"), 2, av, &rv) != KIVO_ERR_NONE) return nullptr;
    if (atom_gettype(&rv) != AT_OBJ) return nullptr;
    auto *def = static_cast<t_atom *>(atom_getobj(&rv));
    // The definition is an atom array: its third atom names the message, its first atom gives the
    // argument count (see runKeyCommand), and a missing or empty message means no command.
    if (!def || atom_gettype(def + 2) != AT_SYM || atom_getsym(def + 2) == S("")) return nullptr;
    return def;
}

// A key command may insert an object: asked as typed, then once in the
// other case.
t_atom *keyCommandForEitherCase(juce::juce_wchar ch) {
    // Example: 'T' with nothing defined asks for 't' next, and 't' asks for 'T'. A character with
    // no case, such as '1', maps to itself and is asked only once.
    if (t_atom *def = keyCommandFor(ch)) return def;
    const juce::juce_wchar lower = juce::CharacterFunctions::toLowerCase(ch);
    const juce::juce_wchar other = lower != ch ? lower : juce::CharacterFunctions::toUpperCase(ch);
    return other != ch ? keyCommandFor(other) : nullptr;
}

// The pointer in canvas coordinates, on the grid when the view snaps.
void pointerOnCanvas(PatcherComponent &pc, double &x, double &y) {
    x = y = 0;
    // Without a world component the pointer is taken as the world origin.
    const juce::Point<int> p = pc.layers().world() ? pc.layers().world()->getMouseXYRelative() : juce::Point<int>();
    pc.worldToCanvas(p.x, p.y, x, y);
    t_patcherview *pv = patcherview_cast(pc.getView());
    // The snapped point is where a command such as inserting an object would place it.
    if (pv && pv->gridsnap) jpatcher_snappointtogrid(pc.getPatcher(), &x, &y);
}

// This row does not take auto-repeated presses, so holding a key runs its command once.
KeyOutcome runKeyCommand(CanvasKey &key) {
    PatcherComponent &pc = key.canvas;
    t_atom *def = keyCommandForEitherCase(key.character);
    t_symbol *message = def ? atom_getsym(def + 2) : nullptr;
    // A message named "nothing" counts as no command, and the key goes on to the key delegate.
    if (!message || message == S("nothing")) return KeyOutcome::Declined;
    double x = 0, y = 0;
    pointerOnCanvas(pc, x, y);
    t_jpatcher *jp = jpatcher_cast(pc.getPatcher());
    // The patcher's class namespace is used when it has one, otherwise "box", for
    // keycommand_enabled to check the definition against.
    t_symbol *ns = jp && jp->classnamespace ? jp->classnamespace : S("box");
    if (!kivo::view::keycommand_enabled(def, ns)) return KeyOutcome::Declined;
    t_object *target = object_method_direct_getobject(pc.getView(), message);
    t_messlist *m = target ? object_mess(target, message) : nullptr;
    // Only the view's key-command methods take this call; a definition
    // naming anything else would be called with arguments it cannot read.
    if (m && m->fun && m->type[0] == AT_CANT) {
        using KeyCommandFn = void (*)(t_object *, long, t_atom *, double, double);
        // A negative count in the definition is treated as zero, and then no argument pointer is
        // passed.
        const long argc = std::max<long>(0, static_cast<long>(atom_getlong(def)));
        reinterpret_cast<KeyCommandFn>(reinterpret_cast<void (*)()>(m->fun))(target, argc,
                                                                             argc > 0 ? def + 3 : nullptr, x, y);
    } else {
        // A definition naming another method is reported, but the key still counts as handled so
        // that it goes no further.
        object_error(pc.getView(), "key command \"%s\" is not a patcher command", message->name);
    }
    return KeyOutcome::Handled;
}

// ---- any state

KeyOutcome toKeyDelegate(CanvasKey &key) {
    t_patcherview *pv = patcherview_cast(key.canvas.getView());
    // A view without a key delegate declines, and the key goes back to the caller unhandled.
    if (!pv || !pv->keydelegate) return KeyOutcome::Declined;
    // Only a nonzero answer from sending the "key" message counts as handled; zero declines.
    return key.canvas.sendKeyMessageToObject(pv->keydelegate, key.press, S("key"), key.autoRepeat) != 0
               ? KeyOutcome::Handled
               : KeyOutcome::Declined;
}

KeyOutcome closeFindBar(CanvasKey &key) {
    // Sent without checking that a find bar is shown; the Escape counts as handled either way.
    object_method(key.canvas.getView(), S("finddoneclicked"));
    return KeyOutcome::Handled;
}

using P = KeyPhase;
using St = KeyState;
using C = KeyClass;
using M = KeyMods;

// clang-format off
const KeyBinding kCanvasKeys[] = {
//  phase       state         keys               code                 mods                   repeat
    {P::Command, St::CordDrawn, C::Code,           K::escapeKey,        M::Any,                    true,
     "Escape abandons the cord being drawn", abandonCord},
    {P::Command, St::CordDrawn, C::AnyButSteering, 0,                   M::Any,                    true,
     "a cord being drawn swallows every other key but h and z (which steer it)", swallow},
    {P::Command, St::Editing,   C::Arrow,          0,                   M::Command,                true,
     "Command+arrow selects the next box that way (from none: the first box); no box: to the menus", walkBoxes},
    {P::Command, St::Editing,   C::NotArrow,       0,                   M::Command,                true,
     "Command with any other key belongs to the menus", toMenus},
    {P::Command, St::Editing,   C::Arrow,          0,                   M::Option,                 true,
     "Option+Up/Down from the one selected box selects its first cord in or out (patching mode)", walkCordsFromBox},
    {P::Command, St::Editing,   C::Arrow,          0,                   M::Option,                 true,
     "Option+Up/Down from the one selected cord selects its source or destination box, "
     "Option+Left/Right the neighbouring cord (patching mode)", walkCordsFromCord},
    {P::Command, St::Editing,   C::Code,           K::tabKey,           M::Any,                    true,
     "Tab empties both selections and takes the keyboard focus", dropSelection},
    {P::Command, St::Editing,   C::Arrow,          0,                   M::Any,                    true,
     "an arrow moves the selected boxes one unit, one grid step with Shift (swapped when the view snaps)",
     moveSelection},
    {P::Command, St::Editing,   C::Code,           K::deleteKey,        M::Any,                    true,
     "Delete removes the selected boxes and cords", removeSelection},
    {P::Command, St::Editing,   C::Code,           K::backspaceKey,     M::Any,                    true,
     "Backspace removes the selected boxes and cords", removeSelection},
    {P::Command, St::Editing,   C::Code,           PlatformKeys::xHelp, M::Any,                    true,
     "Help opens the one selected box's help, else the introduction", openHelp},
    {P::Command, St::Editing,   C::AnyButEscape,   0,                   M::NeitherCommandNorOption, true,
     "typing edits the one selected box (Return always, other keys with \"Typing Edits Selected Box\")",
     typeIntoBox},
    {P::Command, St::Editing,   C::Code,           K::escapeKey,        M::Any,                    true,
     "Escape takes the round inspector button away", dropInspectorButton},
    {P::Command, St::Editing,   C::Character,      0,                   M::Any,                    false,
     "a key command (\"definecommand\"), looked up as typed, then in the other case", runKeyCommand},
    {P::Command, St::Any,       C::Any,            0,                   M::Any,                    true,
     "the view's key delegate hears every key no command took (all keys of a locked view)", toKeyDelegate},
    {P::Unclaimed, St::Any,     C::Code,           K::escapeKey,        M::Any,                    true,
     "Escape that nothing took closes the find bar", closeFindBar},
};
// clang-format on

bool stateMatches(KeyState state, const CanvasKey &key) {
    // A key can be both cordDrawn and editing (a steering letter during a cord), so it can match
    // rows of either state.
    switch (state) {
    case KeyState::CordDrawn: return key.cordDrawn;
    case KeyState::Editing: return key.editing;
    case KeyState::Any: return true;
    }
    return false;
}

bool keysMatch(const KeyBinding &row, const CanvasKey &key) {
    switch (row.keys) {
    case KeyClass::Code: return key.code == row.code;
    case KeyClass::Arrow: return isArrow(key.code);
    case KeyClass::NotArrow: return !isArrow(key.code);
    // Keys with no text character, such as arrows or Help, never match a Character row.
    case KeyClass::Character: return key.character != 0;
    case KeyClass::AnyButEscape: return key.code != K::escapeKey;
    case KeyClass::AnyButSteering: return !key.steering;
    case KeyClass::Any: return true;
    }
    return false;
}

bool modsMatch(KeyMods mods, const CanvasKey &key) {
    switch (mods) {
    // Command and Option rows only require that modifier; other modifiers held with it do not stop
    // the match.
    case KeyMods::Command: return key.mods.isCommandDown();
    case KeyMods::Option: return key.mods.isAltDown();
    case KeyMods::NeitherCommandNorOption: return !key.mods.isCommandDown() && !key.mods.isAltDown();
    case KeyMods::Any: return true;
    }
    return false;
}

} // namespace

CanvasKey canvasKeyOf(PatcherComponent &canvas, const juce::Component::SafePointer<PatcherComponent> &alive,
                      const juce::KeyPress &press, bool autoRepeat) {
    // The canvas and the alive pointer go in first; every other field is derived from the press
    // and the canvas's gesture state.
    CanvasKey key{canvas, alive, press};
    key.autoRepeat = autoRepeat;
    key.code = press.getKeyCode();
    key.character = press.getTextCharacter();
    key.mods = press.getModifiers();
    key.steering = isSteeringLetter(key.character);
    key.cordDrawn = canvas.gestures().isDrawingCord();
    // A mouse gesture in progress leaves the keys to the delegate, but
    // for the letters that steer the cord it may be drawing.
    key.editing = !canvas.getLocked() && !(canvas.gestures().isMouseDown() && !key.steering);
    return key;
}

std::span<const KeyBinding> canvasKeyTable() { return kCanvasKeys; }

// A press matches only if its repeat flag, state, key class and modifiers all fit; rows marked
// repeat false (the key-command row) skip auto-repeated presses.
bool keyBindingMatches(const KeyBinding &row, const CanvasKey &key) {
    return (row.repeat || !key.autoRepeat) && stateMatches(row.state, key) && keysMatch(row, key) &&
           modsMatch(row.mods, key);
}

// Rows are tried in table order and the first one not to decline wins. Example: Option+Up with two
// boxes selected: both cord walks decline, so moveSelection moves the boxes.
KeyOutcome runCanvasKeys(CanvasKey &key, KeyPhase phase) {
    for (const KeyBinding &row : kCanvasKeys) {
        if (row.phase != phase || !keyBindingMatches(row, key)) continue;
        const KeyOutcome outcome = row.run(key);
        // Once the canvas is gone the press ends as consumed, and neither the rest of the table
        // nor the canvas is touched again.
        if (!key.alive) return KeyOutcome::Consumed;
        if (outcome != KeyOutcome::Declined) return outcome;
    }
    // Declined when every row of the phase declined or none matched; in the Unclaimed phase the
    // only row is closeFindBar.
    return KeyOutcome::Declined;
}

} // namespace kivo::pv
