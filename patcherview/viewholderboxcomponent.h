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

#endif
