/*
 * Auto-hiding toolbars and their pins (the operations themselves are
 * PatcherToolbarComponent's, in patchertoolbar_autohide.cpp).
 *
 *   PatcherToolbarPinComponent                  the small triangle on a
 *                                               toolbar's inner edge; a
 *                                               click pins or unpins
 *   PatcherToolbarPatcherComponentMouseListener watches the pointer over
 *                                               the whole frame and shows
 *                                               or hides one toolbar
 *
 * Auto-hide states (dynamic mode, unpinned): shown <-> hidden.
 *   hidden -> shown: the pointer stays in the activation area for 150 ms
 *                    without the left button, the window active;
 *   shown -> hidden: the pointer stays outside it for 400 ms while no
 *                    toolbar or top bar has the focus and no lock is held;
 *                    or the window deactivates, or the frame is resized.
 *
 * Ownership: the toolbar owns both (made by the frame's factory hooks);
 * the listener registers itself on the frame and unregisters when it goes.
 *
 * May include: the UI library, kivo/, the application layer. Main thread
 * only.
 */
#ifndef KIVO_PATCHERWINDOW_TOOLBAR_AUTOHIDE_H
#define KIVO_PATCHERWINDOW_TOOLBAR_AUTOHIDE_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/export.h"

#include "patcherwindow/patchertoolbar.h"
#include "patcherwindow/toolbarcaption.h"

class KIVO_INTERNAL PatcherToolbarPinComponent : public juce::Component, public ToolbarCaptionContainer {
public:
    explicit PatcherToolbarPinComponent(PatcherToolbarComponent &toolbar);
    ~PatcherToolbarPinComponent() override;

    // The triangle's three corners within bounds w x h, pointing into the
    // toolbar from the edge that faces the patcher.
    static juce::Path triangleFor(int position, float w, float h);
    bool isPointerOver() const { return pointerOver; }

    void mouseEnter(const juce::MouseEvent &) override;
    void mouseExit(const juce::MouseEvent &) override;
    void mouseDown(const juce::MouseEvent &) override;
    void paint(juce::Graphics &g) override;

private:
    PatcherToolbarComponent &toolbar;
    bool pointerOver = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarPinComponent)
};

class KIVO_INTERNAL PatcherToolbarPatcherComponentMouseListener : public juce::MouseListener,
                                                    public juce::ComponentListener,
                                                    private juce::Timer {
public:
    // Registers on `frame` for its and its descendants' pointer events and
    // for its moves and resizes.
    PatcherToolbarPatcherComponentMouseListener(PatcherToolbarComponent &toolbar, PatcherToolbarFrame &frame);
    ~PatcherToolbarPatcherComponentMouseListener() override;

    // Whether a screen point wakes (or keeps) the toolbar: false unless the
    // mode is dynamic and the toolbar unpinned.
    bool isScreenPositionInActivationArea(juce::Point<int> screen) const;
    // The activation area in the frame's coordinates (empty when none).
    juce::Rectangle<int> getActivationArea() const;
    // What a pointer move or entry at a screen point does.
    void activateIfPointIsInRange(juce::Point<int> screen, bool leftButtonDown);
    bool isPending() const { return isTimerRunning(); }
    bool isPendingShow() const { return pendingShow; }
    // The timer's end, run now (tests).
    void fireTimer() { timerCallback(); }

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;

private:
    void timerCallback() override;
    void trackOver(const juce::MouseEvent &e);

    PatcherToolbarComponent &toolbar;
    PatcherToolbarFrame &frame;
    bool pendingShow = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PatcherToolbarPatcherComponentMouseListener)
};

#endif
