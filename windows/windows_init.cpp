/*
 * Holds the table of hooks that app/ fills, and gives the layers below windows/ their calls: the
 * font panel's client setter, the data view's cell-editor maker and the text window's four entry
 * points.
 */
#include "windows/windows_hooks.h"
#include "windows/windows_init.h"

// Starts with every member null, so that a test linking no app/ gets each hook's null behaviour.
t_windows_hooks g_windows_hooks = {};

#include "ui/ui_hooks.h"
#include "windows/fontpanel_internal.h"
#include "windows/celleditors.h"
#include "patcherview/dataviewcomponent.h"

void windows_register_hooks(void) {
    g_ui_hooks.fontpanel_set = fontpanel_setforclient;
    DataViewComponent::setCellEditorMaker(celleditor_make);
    g_ui_hooks.jed_new = jed_new_window;
    g_ui_hooks.jed_openfile = jed_openfile_window;
    g_ui_hooks.jed_open = jed_open_window;
    g_ui_hooks.jed_binbuf = jed_binbuf_window;
}
