/*
 * The text window as the layers below windows/ reach it: windows/ builds
 * the window ("jed", windows/jed.cpp) and fills these hooks at start-up.
 * Without it (a layer linked alone) there is no text window.
 *
 * Also the magnifier's toggle, which patcherwindow/ fills; without it only
 * a shown flag flips.
 */
#include "ui/ui_services.h"

#include "ui/ui_hooks.h"

namespace {
long s_magnifier_shown = 0;
} // namespace

extern "C" {

t_object *jed_new(t_object *owner, long flags) { return g_ui_hooks.jed_new ? g_ui_hooks.jed_new(owner, flags) : nullptr; }

long jed_openfile(const char *name, short path) {
    return g_ui_hooks.jed_openfile ? g_ui_hooks.jed_openfile(name, path) : -1;
}

void jed_open(void) {
    if (g_ui_hooks.jed_open) g_ui_hooks.jed_open();
}

void jed_binbuf(void *binbuf) {
    if (g_ui_hooks.jed_binbuf) g_ui_hooks.jed_binbuf(binbuf);
}

long magnifier_toggle(void) {
    if (g_ui_hooks.magnifier_toggle) return g_ui_hooks.magnifier_toggle();
    s_magnifier_shown = !s_magnifier_shown;
    return s_magnifier_shown;
}

} // extern "C"
