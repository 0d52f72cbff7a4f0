/*
 * Small components over cords and over the canvas as a whole: the cord
 * deleter of a locked view, the handles at both ends of a selected cord,
 * the veil over a disabled patcher, the object palette's target marker
 * and the fading tinge over a rectangle.
 *
 * Invariants:
 * - A cord handle's `segment` and centre are those of its last placement
 *   (getBoundsCanvasRelative); `path` is null or the circle around that
 *   centre, so placing drops it and the next paint or hit test rebuilds it.
 * - A handle listens to exactly the cord component in `patchlineComponent`
 *   (none when null); a deleted cord component leaves the handle with none.
 * - The target's opacity stays within 0.2 and 0.8 while it pulses.
 * - A tinge ends by deleting itself; nothing else may hold it by a plain
 *   pointer (the canvas keeps a safe pointer).
 *
 * Ownership: the canvas decides when each is made and deleted. The deleter
 * and the veil are children of the canvas component itself; handles, the
 * target and tinges live in the editing layer, which deletes what is left
 * of them with itself. A deleter deletes itself when the pointer leaves it
 * or the click on it completes; a tinge at the end of its fade.
 *
 * May include: the UI library, kivo/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_CORD_OVERLAYS_H
#define KIVO_PATCHERVIEW_CORD_OVERLAYS_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>

#include "kivo/jgraphics.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/zoom.h"

class PatchlineComponent;

// Red button with a white cross over a cord in a locked view with
// "lockededit" on; a click on it deletes the cord. It frees itself when the
// pointer leaves it or once clicked; the editing layer frees one still
// there when the canvas goes.
class PatchlineDeleterComponent : public ZoomableComponent {
public:
    // (x, y): the event position less 8 in x and y, canvas component pixels.
    PatchlineDeleterComponent(PatcherComponent *canvas, PatchlineComponent *line, int x, int y);
    ~PatchlineDeleterComponent() override;

    void mouseEnter(const juce::MouseEvent &) override {}
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;

    PatcherComponent *patcherComponent; // not owned
    // Safe: the cord may be deleted by anything while the pointer rests on
    // the button, and the click must then free nothing.
    juce::Component::SafePointer<PatchlineComponent> patchlineComponent;
    float diameter = 13;
    int x, y;
    std::unique_ptr<juce::DropShadowEffect> shadow; // owned; the component's effect
    bool pressed = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineDeleterComponent)
};

// Circle near one end of a selected cord; dragging it re-plugs that end
// (the canvas's gesture, to which every mouse event goes on).
class PatchlineHandleComponent : public ZoomableComponent, public juce::ComponentListener {
public:
    // pointIndex 0: the outlet end; any other (the last point's index):
    // the inlet end.
    PatchlineHandleComponent(PatcherComponent *canvas, PatchlineComponent *line, int pointIndex);
    ~PatchlineHandleComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBeingDeleted(juce::Component &c) override;

    void updatePath();
    // The copying cursor while Option (Alt) is held in `mods`, else the
    // normal one; takes effect at the next move or entry.
    void updateMouseCursor(const juce::ModifierKeys &mods);

    // The box at the handle's end (destination at the inlet end, source at
    // the outlet end), or null without a cord.
    t_object *getBox();
    // The inlet or outlet number at the handle's end, or -1.
    long getIndex();
    bool isInletEnd() const { return pointIndex != 0; }
    // Watches `line` (none when null) instead of the previous cord.
    void moveHandleToPatchline(PatchlineComponent *line);

    PatcherComponent *patcherComponent;      // not owned
    PatchlineComponent *patchlineComponent;  // not owned; listened to
    int pointIndex;
    float centreX = 0, centreY = 0;
    juce::Line<float> segment;
    std::unique_ptr<juce::Path> path;        // owned, built on demand
    juce::Colour outlineColour;
    juce::Colour fillColour;
    // What the paint needs of the pointer, kept from the events this
    // component received (the library's own state follows the real mouse
    // only).
    bool buttonDown = false;
    bool pointerOver = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatchlineHandleComponent)
};

// Pale veil over the whole canvas (scroll bars included) that swallows
// every click while the patcher is disabled.
class PatcherComponentDisableScreen : public juce::Component, public juce::ComponentListener {
public:
    explicit PatcherComponentDisableScreen(PatcherComponent *canvas);
    ~PatcherComponentDisableScreen() override;

    void paint(juce::Graphics &g) override;
    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentBeingDeleted(juce::Component &c) override;

    PatcherComponent *patcherComponent; // not owned; listened to

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherComponentDisableScreen)
};

// Pulsing red square where the object palette will place a new box.
class PaletteTargetComponent : public ZoomableComponent, public juce::Timer {
public:
    PaletteTargetComponent(PatcherComponent *canvas, int x, int y);
    ~PaletteTargetComponent() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void timerCallback() override;

    PatcherComponent *patcherComponent; // not owned
    int size = 20;
    int x, y;
    double opacity = 0.2;
    double opacityStep = 0.1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PaletteTargetComponent)
};

// Coloured rounded highlight over a rectangle of the canvas that fades
// out and deletes itself; the editing layer frees one still there when the
// canvas goes.
class TingeComponent : public ZoomableComponent, public juce::Timer {
public:
    TingeComponent(t_rect *rect, PatcherComponent *canvas);
    ~TingeComponent() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    void timerCallback() override;

    // Colour from "patcher_tinge_hilite" (hilite) or "patcher_tinge_object";
    // unless sticky, the fade begins by itself after 2500 ms (hilite) or
    // 1000 ms.
    void show(bool hilite, bool sticky);
    // Enters the fade now (what the canvas does for a kept tinge).
    void fadeOut();

    t_rect rect;
    double opacity = 0.5;
    bool fading = false;
    juce::Colour colour;
    PatcherComponent *patcherComponent; // not owned

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TingeComponent)
};

namespace kivo::pv {

// The canvas's choice of active cord handle, as the connecting gesture
// will make it: with a handle, it becomes the active one; with null, the
// active one is dropped (and deleted when its cord is gone or no longer
// selected) and the handles are rebuilt later.
void setActivePatchlineHandle(PatcherComponent *canvas, PatchlineHandleComponent *handle);

// What a click on the deleter does: deletes the deleter, then deletes its
// cord as one undoable edit.
void makeDeleterDisappear(PatcherComponent *canvas, PatchlineDeleterComponent *deleter, PatchlineComponent *line);

} // namespace kivo::pv

#endif
