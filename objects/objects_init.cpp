#include "objects/objects_init.h"

void objects_register_hooks(void) {
    objects_register_midi_hooks();
}
