/*
 * The native child-view box object ("jglbox", nobox): a box whose object
 * draws into a view of its own creates one, and it hands the patcher view
 * a child component inside the box, forwards that component's mouse
 * events to the box component, and tells the box when its screen
 * rectangle may have changed ("boxscreenrectchanged") or its view stopped
 * showing ("patcherview_invis").
 *
 * On this platform the child view is a plain component with its own area
 * of the window, not a foreign window embedded in it: nothing here makes
 * a native rendering surface, and a box that wants one can take this
 * component's bounds from "boxscreenrectchanged".
 *
 * Ownership: the box component the child is handed to deletes it; the
 * record only points at it and forgets it when it goes.
 *
 * May include: the UI library, kivo/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_GLBOX_H
#define KIVO_PATCHERVIEW_GLBOX_H

#include "kivo/object.h"

KIVO_BEGIN_C
/* Registers "jglbox"; a second call does nothing. */
KIVO_INTERNAL void jglbox_initclass(void);
/* The jglbox's child component (a juce::Component), or null. */
KIVO_INTERNAL void *jglbox_component(t_object *jglbox);
KIVO_END_C

#endif
