/*
 * The window object's record and the library-internal calls between the
 * window object (windows/jwind.cpp), its native window
 * (windows/kivotoplevelwindow.cpp) and the window order (windows/shellutils.cpp).
 * Main thread only.
 */
#ifndef KIVO_WINDOWS_JWIND_INTERNAL_H
#define KIVO_WINDOWS_JWIND_INTERNAL_H

#include "kivo/files.h"
#include "kivo/jmenu.h"
#include "kivo/jwind.h"
#include "kivo/kivo.h"
#include "kivo/systemclip.h"
#include "kivo/workspace.h"

#include <string>
#include <vector>

class KivoTopLevelWindow;
namespace juce {
class Component;
}

struct _jwind {
    t_object ob;
    KivoTopLevelWindow *window;
    t_object *owner;
    t_object *commandtarget;
    long refcount;
    t_symbol *pending[JWIND_MAXPENDING];
    t_atom pendingrect[4];
    long npending;
    t_qelem *repaint;
    char pendingrectkind;
    char hasmenu;
    char active;
    int contentlimits[4];
};


namespace kivo::app {

// Registers the class "jwind" in "nobox" (start-up; later calls do nothing).
KIVO_INTERNAL void jwind_initclass();

// Test hook, compiled in: when set, the close sequence's save prompt is
// answered by `answer` (1 Save, 3 Cancel, 2 Don't Save) instead of being
// shown; the prompt text is handed over. Null restores the alert.
using JwindPromptAnswer = short (*)(t_jwind *w, const char *prompt);
KIVO_INTERNAL void jwind_testing_setprompt(JwindPromptAnswer answer);

// The native window's size limits (minimum width, minimum height, maximum
// width, maximum height) and how often it was made anew; for tests.
KIVO_INTERNAL void jwind_getlimits(t_jwind *w, int out[4]);
KIVO_INTERNAL long jwind_recreations(t_jwind *w);
KIVO_INTERNAL int jwind_cascadeslot(t_jwind *w);
// Button presses that reached the native window or its children, and the
// menu names its menu bar shows; for tests.
KIVO_INTERNAL long jwind_testing_mousedowns(t_jwind *w);
KIVO_INTERNAL std::vector<std::string> jwind_testing_menunames(t_jwind *w);
// The desktop's native-popup flag, raised and read by tests.
KIVO_INTERNAL void jwind_testing_setnativepopup(bool on);
KIVO_INTERNAL bool jwind_testing_nativepopup();

// Called (later, from the main-thread queue) when a window closed or hid
// and no window is shown any more: the application quits then, as a
// document application without a menu bar of its own must. Null: nothing
// (tests, headless runs).
KIVO_INTERNAL void jwind_setlastclosedhook(void (*fn)());
// Whether any window object's native window is shown, leaving out the one
// set by jwind_setuncounted.
KIVO_INTERNAL bool jwind_anyvisible();
// A window that does not keep the application running (the console): it
// neither stops the start-up patcher nor the quit after the last window.
// Null: none.
KIVO_INTERNAL void jwind_setuncounted(t_object *wind);
KIVO_INTERNAL t_object *jwind_getuncounted();

// The window order: our own front-to-back list of top-level windows,
// since X without a window manager keeps none we can ask for.
KIVO_INTERNAL void windoworder_tofront(juce::Component *c);
KIVO_INTERNAL void windoworder_toback(juce::Component *c);
KIVO_INTERNAL void windoworder_behind(juce::Component *c, juce::Component *other);
KIVO_INTERNAL void windoworder_remove(juce::Component *c);
// Top-level windows of the order, front first.
KIVO_INTERNAL const std::vector<juce::Component *> &windoworder_list();

// The modifier probe that loadbang asks (command and shift held).
KIVO_INTERNAL void shellutils_install_modifierprobe();

} // namespace kivo::app

#endif
