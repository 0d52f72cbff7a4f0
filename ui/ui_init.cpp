#include "ui/ui_init.h"

void ui_register_hooks(void) {
    ui_keystate_register_hooks();
}
