/*
 * The component of one patch cord in one patcher view, its badge, its
 * travelling message dot and its watchpoint bubble.
 *
 * The cord object draws itself, answers its bounds and hit tests; the
 * component adds the view side: placement in the zoomed world, selection,
 * the hover shadow, the badge and the animation.
 *
 * Ownership: the canvas makes and deletes cord components; a cord
 * component owns its shadow effect, badge (parented to the canvas's
 * patching overlay layer), watchpoint bubble and message animation; none
 * of them outlives it.
 *
 * May include: the UI library, kivo/, patcherview/, ui/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_PATCHLINECOMPONENT_H
#define KIVO_PATCHERVIEW_PATCHLINECOMPONENT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>

#include "patcherview/patchercomponent.h"
#include "patcherview/zoom.h"

class PatchlineBadgeComponent;
class PatchlineMessageAnimation;
class WatchpointDisplayComponent;

class PatchlineComponent : public SelectableComponent, public juce::ChangeBroadcaster {
public:
    static const juce::Identifier PROP_PATCHLINECOMPONENT; // "PatchlineComponent"

    PatchlineComponent(PatcherComponent *canvas, t_object *line);
    ~PatchlineComponent() override;

    void paint(juce::Graphics &g, const juce::AffineTransform &t) override;
    void getBoundsCanvasRelative(double &x, double &y, double &width, double &height) override;
    t_object *getObject() override { return line; }
    t_symbol *getType() override;

    // r in world coordinates; segment receives the segment hit.
    bool hitTest(int x, int y, int *segment);
    bool intersects(const juce::Rectangle<int> &r, int *segment);
    void getLongestSegmentCanvasRelative(double &x1, double &y1, double &x2, double &y2);
    void notify_linechanged();
    void updateBadge();
    void shadow();
    void noShadow();
    void setMouseIsOver(bool over);
    void updatePulsation();
    void watchpointGotMessage();
    // Deletes the badge, the message dot and the bubble, which live in the
    // canvas's overlay layer: the canvas calls it before that layer goes.
    void deleteOverlays();

    PatcherComponent *patcherComponent;
    t_object *line;
    bool mouseIsOver = false;
    std::unique_ptr<juce::DropShadowEffect> shadowEffect;
    std::unique_ptr<PatchlineBadgeComponent> badge;
    std::unique_ptr<WatchpointDisplayComponent> watchpointDisplay;
    std::unique_ptr<PatchlineMessageAnimation> messageAnimation;

private:
    JUCE_DECLARE_NON_COPYABLE(PatchlineComponent)

    JUCE_LEAK_DETECTOR(PatchlineComponent)
};

#endif
