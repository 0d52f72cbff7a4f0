/*
 * What the boxes ask of the layers above them: a view's selection and the
 * record of typed object texts.
 *
 * Every member is filled at start-up by the folder named beside it, in its
 * <folder>_register_hooks(), before any initialiser runs; null where that
 * folder is not linked (the model's tests).
 *
 * May include: kivo/. Main thread only.
 */
#ifndef KIVO_BOXES_BOXES_EDIT_HOOKS_H
#define KIVO_BOXES_BOXES_EDIT_HOOKS_H

#include "kivo/kivo.h"

KIVO_BEGIN_C

typedef struct _boxes_edit_hooks {
    /* patcherview/. Whether the view has the box selected: never in a
       locked view; a patcher view answers from its canvas, any other view
       from its "selectedboxes". Null: every view answers from its
       "selectedboxes" (jbox_selected_by_attribute). */
    long (*is_selected_in_view)(t_object *box, t_object *view);
    /* editing/. Adds a typed text to a collection of the class (the object
       collection: "recent", "favorite"). Null: the text is not recorded. */
    void (*addtext)(t_symbol *name_space, t_symbol *classname, t_symbol *collection, t_symbol *text);
    /* patcherview/. Gives a box class the drag messages (jbox_initclass
       calls it). Null: boxes take no drags. */
    void (*add_drag_methods)(t_class *c);
    /* patcherview/. The locked box's context menu ("boxcontextmenu"):
       shows it and carries out the choice; answers the number of items.
       Null: the class's items are counted and no menu opens. */
    long (*box_contextmenu)(t_object *box, t_object *view);
} t_boxes_edit_hooks;

KIVO_INTERNAL extern t_boxes_edit_hooks g_boxes_edit_hooks;

KIVO_END_C

#endif
