#include "objects/objects_init.h"

#include "objects/filldemo_internal.h"
#include "prefs/prefs_hooks.h"

void objects_register_hooks(void) {
    // The fill editor box builds on the style class.
    g_prefs_hooks.styles_classready = filldemo_initclass;
}
