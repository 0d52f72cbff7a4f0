/*
 * The live keyboard and pointer as the UI library sees them, handed to the
 * kernel's key and mouse queries (kernel/legacyutil.cpp) at start-up.
 * Without a display or the library's message loop nothing is held and the
 * pointer stays where it is. Main thread.
 */
#include <cstdlib>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/kernel_hooks.h"
#include "kernel/legacyutil_internal.h"
#include "ui/ui_init.h"

namespace {

// A display named in the environment and the library's message loop.
bool keys_display_usable() {
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    const bool named = (x && *x) || (w && *w);
    return named && juce::MessageManager::getInstanceWithoutCreating() != nullptr;
}

long keystate() {
    if (!keys_display_usable()) return 0;
    // Command is the Control key here; the classic word has both bits.
    const juce::ModifierKeys m = juce::ModifierKeys::getCurrentModifiersRealtime();
    long word = 0;
    if (m.isCtrlDown()) word |= 256 | 4096;
    if (m.isShiftDown()) word |= 512;
    if (m.isAltDown()) word |= 2048;
    if (m.isLeftButtonDown()) word |= KIVO_KEYSTATE_LEFTBUTTON;
    return word;
}

short iskeydown(short keycode) {
    if (!keys_display_usable()) return 0;
    return juce::KeyPress::isKeyCurrentlyDown(keycode) ? 1 : 0;
}

void mouse_setposition(long x, long y) {
    if (!keys_display_usable()) return;
    juce::Desktop::setMousePosition(juce::Point<int>(static_cast<int>(x), static_cast<int>(y)));
}

} // namespace

void ui_keystate_register_hooks(void) {
    g_kernel_hooks.keystate = &keystate;
    g_kernel_hooks.iskeydown = &iskeydown;
    g_kernel_hooks.mouse_setposition = &mouse_setposition;
}
