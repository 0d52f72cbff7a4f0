/*
 * The context menus of a box (see patcherview/box_contextmenu.cpp).
 *
 * Used by: the box gestures (unlocked), the boxes' hook table (locked).
 * Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_BOX_CONTEXTMENU_H
#define KIVO_PATCHERVIEW_BOX_CONTEXTMENU_H

#include "kivo/object.h"

class BoxComponent;
class PatcherComponent;

// The locked box's menu; answers the number of items (0: none, no menu).
long box_locked_contextmenu(t_object *box, t_object *view);
// The unlocked box's menu at the mouse.
void box_unlocked_contextmenu(BoxComponent *box, PatcherComponent *canvas);

#endif
