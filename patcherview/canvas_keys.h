/*
 * The key commands of one canvas: the edit commands of its view (cut,
 * copy, paste, clear, duplicate, reference, deleting the selection) and
 * the keys that reach the canvas, which go through the key table
 * (canvas_keytable.h) and then to the global key broadcast.
 *
 * Invariants:
 *   - every key reaches the canvas through its content component, where
 *     the focus always rests; the canvas component itself takes none;
 *   - lastDuplicateSpan counts only while the selection is still the one a
 *     duplicate left (lastDuplicateSelection).
 *
 * Ownership: the canvas owns its key commands; they own nothing.
 *
 * Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CANVAS_KEYS_H
#define KIVO_PATCHERVIEW_CANVAS_KEYS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <vector>

#include "kivo/jgraphics.h"
#include "kivo/object.h"

class PatcherComponent;

class CanvasKeyCommands {
public:
    explicit CanvasKeyCommands(PatcherComponent &canvas);

    // ---- edit commands of the view; each does nothing where it does not
    // apply (a locked view without a focused box, no selection).
    void menu_cut();
    void menu_copy(bool compressed);
    // atMouseDown: at the last press instead of the patcher's offset.
    void menu_paste(bool atMouseDown);
    void menu_clear();
    void menu_dup();
    void menu_reference();
    // Removes the selected boxes and cords as one undoable step; -1
    // without a controller.
    long deleteSelection();

    // ---- keys, from the content component. One key press with what the
    // desktop layer adds to it; true: consumed or handled.
    // keyPressedFromContentComponent infers the repeat flag.
    bool keyPressedFromContentComponent(const juce::KeyPress &key);
    bool handleKeyPress(const juce::KeyPress &key, bool autoRepeat, int platformCode);
    // Broadcasts the release of every key listed as down that is up now.
    void keyStateChangedFromContentComponent(bool isKeyDown);

    // The next duplicate starts afresh instead of following the last one.
    void forgetLastDuplicate() { lastDuplicateSpan = t_rect{}; }

private:
    PatcherComponent &canvas;
    t_rect lastDuplicateSpan{};
    std::vector<t_object *> lastDuplicateSelection; // not owned

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CanvasKeyCommands)
};

#endif
