/*
 * The canvas's key table: every key the patcher canvas acts on, one row per
 * binding, in the order PatcherComponent::handleKeyPress tries them.
 *
 * A key press goes through three steps:
 *   1. the command rows (phase Command), top to bottom, until one takes
 *      the key;
 *   2. the global key broadcast (the "key" objects hear every key that
 *      step 1 neither consumed nor left to the menus);
 *   3. the unclaimed rows (phase Unclaimed), only when no command row took
 *      the key; then the key is left to the menus (false).
 *
 * Columns of a row (a row is tried only when all of them match):
 *   phase   Command (step 1) or Unclaimed (step 3);
 *   state   the canvas's state as the key arrived: CordDrawn (a cord is
 *           being drawn), Editing (unlocked, and no mouse button is down
 *           unless the key is a cord-steering letter h or z), or Any
 *           (locked, unlocked, with or without a cord);
 *   keys    one key code (the Code column; platform codes such as X's
 *           Help key come from PlatformKeys), or a class of keys: an
 *           arrow, any key but an arrow, any key with a text character,
 *           any key but Escape, any key but the steering letters, any key;
 *   mods    Command, Option, neither of the two, or any modifiers;
 *   repeat  whether an autorepeat of a held key is tried (key commands
 *           act once per press);
 *   what    what the row does, for a reader;
 *   run     the command.
 *
 * A command answers with its outcome:
 *   Declined  not this key after all (no box that way, nothing selected):
 *             try the next row;
 *   Handled   done: skip the remaining rows, go on to the broadcast, and
 *             answer true;
 *   Consumed  answer true at once: no further row, no broadcast;
 *   ToMenus   answer false at once, so the key reaches the menus: no
 *             further row, no broadcast.
 * A command that may delete the canvas (a box's editor, a box class's
 * method, the key delegate) leaves it to the caller to look: once the
 * canvas is gone, the key counts as consumed.
 *
 * May include: the UI library, kivo/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CANVAS_KEYTABLE_H
#define KIVO_PATCHERVIEW_CANVAS_KEYTABLE_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <span>

class PatcherComponent;

namespace kivo::pv {

// Keys that a platform reports and the UI library names no constant for;
// their codes are made the library's way (low byte of the key symbol,
// extended bit).
struct PlatformKeys {
    static constexpr int xHelp = 0x6A | 0x10000000; // X's Help key
};

enum class KeyOutcome { Declined, Handled, Consumed, ToMenus };
enum class KeyPhase { Command, Unclaimed };
enum class KeyState { CordDrawn, Editing, Any };
enum class KeyClass { Code, Arrow, NotArrow, Character, AnyButEscape, AnyButSteering, Any };
enum class KeyMods { Command, Option, NeitherCommandNorOption, Any };

// One key press as the rows see it; the state is read once, as the key
// arrives, so every row is matched against the same state.
struct CanvasKey {
    PatcherComponent &canvas;
    // Null once the canvas is deleted; commands that run code which may
    // delete it look before they touch it again.
    const juce::Component::SafePointer<PatcherComponent> &alive;
    const juce::KeyPress &press;
    bool autoRepeat = false;
    int code = 0;
    juce::juce_wchar character = 0;
    juce::ModifierKeys mods;
    bool steering = false;  // h or z, which steer a cord being drawn
    bool cordDrawn = false; // state CordDrawn
    bool editing = false;   // state Editing
};

struct KeyBinding {
    KeyPhase phase;
    KeyState state;
    KeyClass keys;
    int code; // the key for KeyClass::Code, else 0
    KeyMods mods;
    bool repeat;
    const char *what;
    KeyOutcome (*run)(CanvasKey &key);
};

// A key press with the canvas's state read now.
CanvasKey canvasKeyOf(PatcherComponent &canvas, const juce::Component::SafePointer<PatcherComponent> &alive,
                      const juce::KeyPress &press, bool autoRepeat);

// Every row, in the order tried. The table is static and lives forever.
std::span<const KeyBinding> canvasKeyTable();

// Whether a row's columns (phase aside) match the key.
bool keyBindingMatches(const KeyBinding &row, const CanvasKey &key);

// Tries the rows of one phase in order; Declined when none took the key.
// Consumed as soon as the canvas is gone.
KeyOutcome runCanvasKeys(CanvasKey &key, KeyPhase phase);

} // namespace kivo::pv

#endif
