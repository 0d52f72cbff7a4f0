/*
 * The host sequencer's items in a parameter box's locked context menu: the
 * box's menu asks for them first and hands a chosen one back. Without a
 * host (no plug device, or a parameter it does not automate) there are none.
 *
 * Main thread only.
 */
#include <cstdint>

#include "kivo/parameters.h"
#include "params/param_access.h"
#include "params/param_load.h"

namespace {

t_object *contextmenu_device(t_object *box, t_param_object **param) {
    t_param_object *p = box ? param_access_get_parameter(box) : nullptr;
    if (param) *param = p;
    return p ? param_object_get_plugdevice(p) : nullptr;
}

void *contextmenu_word(t_atom_long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

} // namespace

extern "C" {

void object_parameter_getcontextmenuitems(t_object *box, long *count, t_symbol **items, void *extra, char *flags) {
    if (!count) return;
    *count = 0;
    t_param_object *p = nullptr;
    t_object *device = contextmenu_device(box, &p);
    if (!device || !object_parameter_is_automated(box) || !items || !flags) return;
    object_method(device, gensym("contextmenu_items"), contextmenu_word(p->parameter_index), count, items, extra,
                  flags);
    // The caller has room for 256 items: a device that claims more is cut.
    if (*count < 0) *count = 0;
    if (*count > 256) *count = 256;
}

void object_parameter_contextaction(t_object *box, long index) {
    t_param_object *p = nullptr;
    t_object *device = contextmenu_device(box, &p);
    if (!device || index < 0) return;
    object_method(device, gensym("contextmenu_action"), contextmenu_word(p->parameter_index), contextmenu_word(index));
}

} // extern "C"
