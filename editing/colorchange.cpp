/*
 * A colour picked in the colour panel with no editor owning it: the
 * selected boxes and cords of the frontmost patcher take it as one
 * undoable "colorchange". Each object is marked "editactive" for the
 * length of the change, so that a view redraws it as one edit.
 *
 * Used by: ui/colorpanel.cpp through ui_hooks.h. Main thread only.
 */
#include "editing/editing_init.h"

#include <vector>

#include "kivo/jaccess.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"

void editing_colorchange(t_object *view, long count, t_object **objects, const t_jrgba *color) {
    if (!view || count < 1 || !objects || !color) return;
    t_object *patcher = patcherview_get_patcher(view);
    auto *ctl = patcher ? reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher)) : nullptr;
    if (!ctl) return;
    std::vector<t_object *> objs(objects, objects + count);
    t_symbol *editactive = gensym("editactive");
    for (t_object *o : objs)
        if (object_attr_get(o, editactive)) object_attr_setchar(o, editactive, 1);
    jpatchercontroller_begintransaction_localized(ctl, gensym("colorchange"));
    t_atom rgba[4];
    atom_setfloat(rgba, color->red);
    atom_setfloat(rgba + 1, color->green);
    atom_setfloat(rgba + 2, color->blue);
    atom_setfloat(rgba + 3, color->alpha);
    for (t_object *o : objs) {
        t_symbol *name = object_attr_get(o, gensym("colorattrname")) ? object_attr_getsym(o, gensym("colorattrname")) : nullptr;
        if (!name || name == gensym("")) name = gensym("color");
        t_atom one;
        atom_setobj(&one, o);
        jpatchercontroller_setattr(ctl, 1, &one, name, 0, 4, rgba);
    }
    for (t_object *o : objs)
        if (object_attr_get(o, editactive)) object_attr_setchar(o, editactive, 0);
    jpatchercontroller_endtransaction(ctl);
}
