/*
 * The box component of a box that shows a patcher view inside itself (a
 * bpatcher): it draws nothing of its own but a frame, holds the contained
 * view's canvas, and decides which clicks go to that canvas and which pass
 * through the box (click-through) or start a drag-scroll of its contents.
 *
 * Ownership: the contained view owns the canvas shown here; this component
 * only points at it, and forgets it when that canvas goes (it listens for
 * its deletion), so it never deletes or touches a canvas that is gone.
 *
 * May include: the UI library, kivo/, boxes/, patcherview/. Main thread only.
 */
#ifndef KIVO_PATCHERVIEW_VIEWHOLDERBOXCOMPONENT_H
#define KIVO_PATCHERVIEW_VIEWHOLDERBOXCOMPONENT_H

#include "patcherview/boxcomponent.h"

class KIVO_INTERNAL ViewHolderBoxComponent : public BoxComponent, private juce::ComponentListener {
public:
    ViewHolderBoxComponent(PatcherComponent *canvas, t_object *box);
    ~ViewHolderBoxComponent() override;

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &, const juce::AffineTransform &) override {}
    void paintOverChildren(juce::Graphics &g, const juce::AffineTransform &t) override;
    bool doesDisplayPatcherView() const override { return true; }
    void forgetContainedComponent() override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void childrenChanged() override;

    // Whether command-shift drags in the locked view scroll the contents.
    bool lockedDragScroll() const;

private:
    void componentBeingDeleted(juce::Component &c) override;
    void watch(juce::Component *c);

    juce::Component *watched = nullptr;
    bool dragScrolling = false;

    JUCE_DECLARE_NON_COPYABLE(ViewHolderBoxComponent)
    JUCE_LEAK_DETECTOR(ViewHolderBoxComponent)
};


// ---- what tests and benchmarks read of box views
KIVO_BEGIN_C
/* 1 when the box's component in the view holds a contained view, 0 for a
   plain box component, -1 when the box has no component there. */
KIVO_INTERNAL long bvprobe_is_holder(t_object *view, t_object *box);
/* The box whose component the view's canvas hands a press at canvas point
   (x, y) with the modifier keys held (the program's bits: 1 command,
   2 shift): a box of the view's patcher, a box of a patcher shown inside
   a box, or null for the empty canvas. */
KIVO_INTERNAL t_object *bvprobe_box_at(t_object *view, double x, double y, long modifiers);
KIVO_END_C

#endif
