/*
 * Defines the ui/ hook table, left all null until upper layers fill it, and hands the platform,
 * runtime and files tables ui/'s alert, front-process test, file dialogs and key-state hooks.
 */
#include "ui/ui_init.h"
#include "ui/ui_hooks.h"

t_ui_hooks g_ui_hooks = {};

#include "files/files_hooks.h"
#include "platform/platform_hooks.h"
#include "runtime/runtime_hooks.h"
#include "ui/dialogwindow.h"
#include "ui/ui_services.h"

void ui_register_hooks(void) {
    g_platform_hooks.alert_show = kivo::ui::alert_show;
    g_runtime_hooks.process_isfront = kivo::ui::process_isfront;
    g_files_hooks.getfile = jdialog_getfile;
    g_files_hooks.savefile = jdialog_savefile;
    g_files_hooks.choosefolder = jdialog_choosefolder;
    ui_keystate_register_hooks();
}
