/*
 * The shell's viewport. See windows/kivoviewport.h.
 */
#include "windows/kivoviewport.h"

#include "windows/shellutils_internal.h"

#include "kivo/kivolookandfeel.h"

namespace {

// Returns null when the component's look and feel is not a KivoLookAndFeel; every caller then
// treats the viewport as non-overlay and paints no corner.
KivoLookAndFeel *kivo_look(juce::Component &c) { return dynamic_cast<KivoLookAndFeel *>(&c.getLookAndFeel()); }

} // namespace

KivoViewport::KivoViewport(const juce::String &name) : juce::Viewport(name) {
    // Enter and exit of the content and the bars count as the viewport's.
    addMouseListener(this, true);
    // The constructor runs the refresh itself so that the overlay flag, the bar thickness and the
    // bar visibility are set before any look and feel change arrives.
    lookAndFeelChanged();
}

// Undoes the constructor's registration of the viewport as a listener on itself and its children.
KivoViewport::~KivoViewport() { removeMouseListener(this); }

void KivoViewport::setWantedScrollBars(bool vertical, bool horizontal) {
    wantVertical = vertical;
    wantHorizontal = horizontal;
    // Takes effect at once: in the overlay style with the pointer outside, the new bars stay
    // hidden but still scroll by wheel.
    applyScrollBars();
}

void KivoViewport::lookAndFeelChanged() {
    juce::Viewport::lookAndFeelChanged();
    auto *look = kivo_look(*this);
    // Overlay holds only under a KivoLookAndFeel that asks for mouse-over scroll mode; under any
    // other look and feel the bars follow the wanted flags directly.
    overlay = look && look->getViewportMouseoverScrollMode();
    setScrollBarThickness(getLookAndFeel().getDefaultScrollbarWidth());
    applyScrollBars();
}

void KivoViewport::parentHierarchyChanged() {
    juce::Viewport::parentHierarchyChanged();
    // A new parent may bring another look and feel.
    auto *look = kivo_look(*this);
    // Compares the parent's mode with the stored flag, so the full refresh of thickness, bars and
    // repaint runs only when the overlay style actually flips.
    if ((look && look->getViewportMouseoverScrollMode()) != overlay) lookAndFeelChanged();
}

void KivoViewport::applyScrollBars() {
    // For example, overlay with the pointer outside gives show false, so both bars hide even when
    // wanted; without overlay, show is always true.
    const bool show = !overlay || pointerInside;
    // Hidden overlay bars still let the wheel scroll.
    setScrollBarsShown(wantVertical && show, wantHorizontal && show, wantVertical, wantHorizontal);
    // Repaints so that the corner square appears or disappears together with the bars.
    repaint();
}

void KivoViewport::mouseEnter(const juce::MouseEvent &) {
    // Because the viewport also listens to its children, enter events arrive for each child
    // crossed; the flag turns them into a single change.
    if (pointerInside) return;
    pointerInside = true;
    if (overlay) applyScrollBars();
}

void KivoViewport::mouseExit(const juce::MouseEvent &e) {
    // Leaving a child for the viewport itself is not leaving.
    if (getScreenBounds().contains(e.getScreenPosition())) return;
    if (!pointerInside) return;
    pointerInside = false;
    if (overlay) applyScrollBars();
}

juce::Rectangle<int> KivoViewport::cornerArea() const {
    auto *self = const_cast<KivoViewport *>(this); // the library's getters are not const
    const auto &v = self->getVerticalScrollBar();
    const auto &h = self->getHorizontalScrollBar();
    // Empty when either bar is hidden, so paint draws nothing and the test state leaves
    // cornerPixel unset.
    if (!v.isVisible() || !h.isVisible()) return {};
    // Takes x and width from the vertical bar and y and height from the horizontal bar: a vertical
    // bar at x 190, 10 wide, and a horizontal bar at y 90, 10 high, give the square 190, 90, 10,
    // 10.
    return {v.getX(), h.getY(), v.getWidth(), h.getHeight()};
}

void KivoViewport::paint(juce::Graphics &g) {
    const auto corner = cornerArea();
    if (corner.isEmpty()) return;
    if (auto *look = kivo_look(*this))
        look->drawViewportCorner(g, corner.getX(), corner.getY(), corner.getWidth(), corner.getHeight());
}

// ---- test window

namespace kivo::app {

namespace {

// Reported back as backgroundPixel so that a caller can compare it with the sampled corner pixel.
constexpr uint32_t kTestBackground = 0xffff00ffu;

struct ViewportTestWindow : juce::Component {
    struct Content : juce::Component {
        Content() = default;
        void paint(juce::Graphics &g) override { g.fillAll(juce::Colour(0xff00c000u)); }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Content)
    };

    ViewportTestWindow(int x, int y, int w, int h) {
        // Three times the window's size in each direction, so that both scroll bars are needed.
        content.setSize(w * 3, h * 3);
        // The viewport does not take ownership; the content is a member of this window.
        view.setViewedComponent(&content, false);
        view.setWantedScrollBars(true, true);
        addAndMakeVisible(view);
        // Set on the parent after the viewport is added, so the viewport's lookAndFeelChanged sees
        // the KivoLookAndFeel and picks its overlay mode and bar width.
        setLookAndFeel(&look);
        setOpaque(true);
        setBounds(x, y, w, h);
        addToDesktop(0);
        setVisible(true);
    }
    ~ViewportTestWindow() override {
        removeFromDesktop();
        // Detaches the look and feel, which is a member of this window, before the members are
        // destroyed.
        setLookAndFeel(nullptr);
    }
    void resized() override { view.setBounds(getLocalBounds()); }
    void paint(juce::Graphics &g) override { g.fillAll(juce::Colour(kTestBackground)); }

    KivoLookAndFeel look;
    Content content;
    KivoViewport view;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ViewportTestWindow)
};

} // namespace

// The caller owns the returned pointer and must free it only through viewport_testing_close.
void *viewport_testing_open(int x, int y, int width, int height) {
    return new ViewportTestWindow(x, y, width, height);
}

ViewportTestState viewport_testing_state(void *window) {
    ViewportTestState out;
    auto *w = static_cast<ViewportTestWindow *>(window);
    // A null window gives the default state.
    if (!w) return out;
    out.overlay = w->view.isOverlay();
    out.verticalShown = w->view.getVerticalScrollBar().isVisible();
    out.horizontalShown = w->view.getHorizontalScrollBar().isVisible();
    out.barThickness = w->view.getScrollBarThickness();
    // Renders the window into an image, so the corner pixel shows what paint actually drew.
    const juce::Image shot = w->createComponentSnapshot(w->getLocalBounds());
    out.backgroundPixel = kTestBackground;
    const auto corner = w->view.cornerArea();
    // Sampled at the corner's centre; with no corner showing, cornerPixel keeps its default.
    if (!corner.isEmpty()) out.cornerPixel = shot.getPixelAt(corner.getCentreX(), corner.getCentreY()).getARGB();
    return out;
}

void viewport_testing_close(void *window) { delete static_cast<ViewportTestWindow *>(window); }

} // namespace kivo::app
