#include "ui/ui_init.h"

#include "platform/platform_hooks.h"
#include "runtime/runtime_hooks.h"
#include "ui/dialogwindow.h"

void ui_register_hooks(void) {
    g_platform_hooks.alert_show = kivo::ui::alert_show;
    g_runtime_hooks.process_isfront = kivo::ui::process_isfront;
}
