#include "patcherview/patcherview_hooks.h"
#include "patcherview/patcherview_init.h"

t_patcherview_hooks g_patcherview_hooks = {};

#include "kivo/jpatchercontroller.h"
#include "kivo/jtemplates.h"
#include "kivo/post.h"
#include "editing/editing_hooks.h"
#include "prefs/prefs_hooks.h"
#include "boxes/boxes_edit_hooks.h"
#include "patcher/patcher_edit_hooks.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/box_drag.h"
#include "patcherview/box_contextmenu.h"
#include "patcherview/images.h"
#include "ui/jdataview_internal.h"
#include "kivo/jdrag.h"
#include "objects/colorwell_internal.h"
#include "ui/ui_hooks.h"
#include "kernel/kernel_hooks.h"
#include "kivo/post.h"

namespace kivo::pv {
kivo::ui::DataViewPeer *dataview_make_view(t_jdataview *dv);
}

void patcherview_register_hooks(void) {
    // The Preferences window shows the edit model's settings.
    g_prefs_hooks.template_defaultname_get = templates_getdefaultname;
    g_prefs_hooks.template_defaultname_set = templates_setdefaultname;
    g_prefs_hooks.disablecrashrecovery = &g_kivoapp_disablecrashrecovery;
    // A box's selection in a view, and a view's image.
    g_boxes_edit_hooks.is_selected_in_view = jbox_is_selected_in_view;
    g_boxes_edit_hooks.add_drag_methods = jbox_drag_addmethods;
    g_boxes_edit_hooks.box_contextmenu = box_locked_contextmenu;
    g_patcher_edit_hooks.exportimage = patcherview_doexportimage;
    // Data views show as tables in the views of their boxes.
    kivo::ui::jdataview_setviewfactory(kivo::pv::dataview_make_view);
    // A colour well dragged carries itself.
    g_colorwell_hooks.drag_describe = [](t_object *box) -> const char * {
        t_jdrag *drag = jdrag_new();
        if (!drag) return nullptr;
        jdrag_addsource(drag, box, nullptr);
        return jdrag_tostring(drag);
    };
    // The colour selector's preview drags a colour as a view would.
    g_ui_hooks.drag_color_tostring = jdrag_color_tostring;
    // The inspector's object lists reveal their objects.
    g_editing_hooks.objectshow = object_show;
    g_editing_hooks.quickref_makeobject = jbox_quickref_makeobject;
    // The message debugger shows where a stopped send comes from.
    g_kernel_hooks.object_reveal = object_reveal;
}
