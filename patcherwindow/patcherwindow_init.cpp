#include "patcherwindow/patcherwindow_init.h"

#include "patcherwindow/toolbarcaption.h"
#include "patcherwindow/toolbarcontrol.h"

void patcherwindow_initclasses(void) {
    caption_initclass();
    viewzoommenu_initclass();
}
