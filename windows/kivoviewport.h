/*
 * The viewport the shell uses wherever it shows a scrolling area. The UI
 * library's own viewport never asks the look and feel about overlay scroll
 * bars or about the corner where its two bars meet; this one does:
 * - in the overlay style (KivoLookAndFeel::getViewportMouseoverScrollMode)
 *   the scroll bars it was asked for show only while the pointer is over
 *   it, and scrolling by wheel works without them;
 * - with both bars showing, KivoLookAndFeel::drawViewportCorner paints the
 *   square between them.
 * Under another look and feel it behaves as the library's viewport.
 *
 * Main thread only.
 */
#ifndef KIVO_WINDOWS_KIVOVIEWPORT_H
#define KIVO_WINDOWS_KIVOVIEWPORT_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include "kivo/export.h"

class KIVO_INTERNAL KivoViewport : public juce::Viewport {
public:
    explicit KivoViewport(const juce::String &name = {});
    ~KivoViewport() override;

    // The scroll bars wanted; in the overlay style they show only while
    // the pointer is over the viewport.
    void setWantedScrollBars(bool vertical, bool horizontal);
    bool isOverlay() const { return overlay; }

    void paint(juce::Graphics &g) override;
    void lookAndFeelChanged() override;
    void parentHierarchyChanged() override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;

    // The square where the two scroll bars meet, in the viewport's own
    // coordinates (empty unless both show).
    juce::Rectangle<int> cornerArea() const;

private:
    void applyScrollBars();

    bool overlay = false;
    bool pointerInside = false;
    bool wantVertical = true, wantHorizontal = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivoViewport)
};

#endif
