/*
 * Small helpers shared by the canvas's mouse handlers (empty canvas and
 * the presses a box offers the canvas). Main thread only.
 */
#pragma once

#include "kivo/jpatchercontroller.h"
#include "kivo/object.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_internal.h"

namespace kivo::pv::gesture {

inline t_jpatchercontroller *controllerOf(const PatcherComponent *c) {
    return reinterpret_cast<t_jpatchercontroller *>(c->getController());
}

// The event's position in world-component pixels.
inline juce::Point<int> worldPoint(const PatcherComponent *c, const juce::MouseEvent &e) {
    return c->layers().world() ? e.getEventRelativeTo(c->layers().world()).getPosition() : e.getPosition();
}

inline void notifyView(PatcherComponent *c, const char *what) {
    if (c->getView()) object_notify(c->getView(), gensym(what), nullptr);
}

// Control or the right button.
inline bool contextual(const juce::MouseEvent &e) { return e.mods.isPopupMenu(); }

inline void setUnlockedInteraction(PatcherComponent *c, bool on) {
    if (t_patcherview *pv = patcherview_cast(c->getView())) pv->unlockedinteraction = on ? 1 : 0;
}

} // namespace kivo::pv::gesture
