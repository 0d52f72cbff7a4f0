/*
 * The native top-level window of a window object (include/kivo/jwind.h):
 * a document window of the UI library that shows its owner's content
 * component, with the window manager's title bar (or none), the menu bar
 * model in its frame above the content, a cascade of default positions,
 * the owner's background colour and the size limits of the owner's canvas.
 *
 * The UI library lacks a few things we need; they live here rather than in
 * a patched library:
 * - our own active flag, because TopLevelWindow::setWindowActive is private
 *   and X without a window manager rarely reports focus;
 * - recreation by taking the window off the desktop and adding it again,
 *   because recreateDesktopWindow is not virtual;
 * - floating windows as always-on-top windows.
 *
 * Rectangles that the owner and the window object see (bounds, limits)
 * are the area below the menu bar.
 *
 * Main thread only.
 */
#ifndef KIVO_WINDOWS_KIVOTOPLEVELWINDOW_H
#define KIVO_WINDOWS_KIVOTOPLEVELWINDOW_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>
#include <optional>

#include "kivo/export.h"
#include "kivo/jwind.h"

// Limits the size of a child component (the owner's canvas) while the user
// drags the window's edges; forgets the child when it is deleted.
class ChildComponentBoundsConstrainer : public juce::ComponentBoundsConstrainer {
public:
    void setChild(juce::Component *c) { child = c; }
    juce::Component *getChild() const { return child.getComponent(); }
    void checkBounds(juce::Rectangle<int> &bounds, const juce::Rectangle<int> &previous,
                     const juce::Rectangle<int> &limits, bool isStretchingTop, bool isStretchingLeft,
                     bool isStretchingBottom, bool isStretchingRight) override;

private:
    juce::Component::SafePointer<juce::Component> child;
};

class KIVO_INTERNAL KivoTopLevelWindow : public juce::DocumentWindow, private juce::AsyncUpdater {
public:
    KivoTopLevelWindow(t_jwind *wind, t_object *owner);
    ~KivoTopLevelWindow() override;

    t_jwind *getJwind() const { return wind; }
    t_object *getOwner() const { return owner; }

    // ---- the window object's operations
    void makeVisible();
    void makeInvisible();
    void updateComponent();
    void updateTitle();
    void updateDirty();
    void updateBackgroundColor();
    void setReallyFullScreen(bool on);
    bool isReallyFullScreen() const { return reallyFullScreen; }
    void moveIfOffDisplay();
    void setProxyIcon();
    juce::Colour getOwnerBackgroundColor() const;
    // Takes the window off the desktop and adds it again with the current
    // style; in a batch it only remembers that it was asked.
    void recreate();
    void beginBatch() { inBatch = true; recreationPending = false; }
    // Ends a batch, recreating once when asked during it.
    void endBatch();

    // The area below the menu bar, in screen coordinates.
    juce::Rectangle<int> getContentRect() const;
    void setContentRect(juce::Rectangle<int> r);
    // Sets the content area of a window not shown yet, at a place the user
    // chose earlier (a saved rectangle). The window manager takes the first
    // position of a window for its frame's corner, so the content would
    // land lower by the title bar at each reopening; the first move after
    // showing, once the frame is known, puts the content back in place.
    void placeContentAt(juce::Rectangle<int> r);
    int menuBarHeight() const;
    // Moves the window down and right, one cascade step at a time, while
    // another shown window of ours has its content's top-left corner at
    // the same place, so that it does not hide that window exactly.
    void stepOffShownWindows();

    // Size limits of the area below the menu bar: those of the owner's
    // canvas when the owner gave one ("patchercomponent"), else the
    // window's own.
    void setLimits(int minW, int minH, int maxW, int maxH);
    void getLimits(int *minW, int *minH, int *maxW, int *maxH) const;
    bool usesChildConstrainer() const {
        return const_cast<KivoTopLevelWindow *>(this)->getConstrainer() == &childConstrainer;
    }
    // Frame added by the window manager (0 without one, or without a peer).
    juce::BorderSize<int> frameSize() const;
    // Whether the user is sizing the window now. The window manager draws
    // the borders and tells nothing of a live resize, so this is our own
    // tracking: a size change in the last moments that no animation of
    // ours made, with a mouse button still held.
    bool isUserSizing() const;

    // Our own active flag and its bookkeeping.
    void setActive(bool on);
    bool isActive() const { return active; }

    int getDesktopWindowStyleFlags() const override;
    int getCascadeSlot() const { return cascadeSlot; }
    void releaseCascadeSlot();
    long recreations() const { return recreationCount; }
    // Button presses that reached the window or its children.
    long mouseDowns() const { return clicks.downs; }
    // The menu names the frame's menu bar shows (none without a visible
    // bar).
    juce::StringArray shownMenuNames() const;

    // Style wishes of the window object.
    bool floating = false;
    bool noTitleBar = false;
    bool hasZoom = true, hasClose = true, hasMinimise = true;
    bool hud = false;

    // ---- overridden
    void setName(const juce::String &name) override;
    void paint(juce::Graphics &g) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void resized() override;
    void moved() override;
    void broughtToFront() override;
    void activeWindowStatusChanged() override;
    juce::BorderSize<int> getBorderThickness() override { return {}; }
    void closeButtonPressed() override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    // While a native popup menu is up, mouse buttons reach nothing in the
    // window; releasing all of them ends that state.
    bool hitTest(int x, int y) override;
    void userTriedToCloseWindow() override { closeButtonPressed(); }

    // Shows the application's menu model again, after it was replaced.
    void refreshMenuBar() { installMenuBar(); }
    // Cascade counters (how many windows hold each of the 6 slots).
    static int cascadeCount(int slot);

private:
    void handleAsyncUpdate() override;
    void takeCascadeSlot();
    void installMenuBar();
    void layoutContent();

    t_jwind *wind;
    t_object *owner;
    // The frame's view of the application's one menu model (declared in
    // the source file): it folds the menus a narrow frame cannot show into
    // a last menu, so that none is lost.
    std::unique_ptr<juce::MenuBarModel> barModel;
    ChildComponentBoundsConstrainer childConstrainer;
    juce::Component::SafePointer<juce::Component> content;
    int cascadeSlot = 127;
    // When the window last came on screen: the window manager's placing of
    // it follows, and those moves do not give the cascade step back.
    juce::uint32 shownAtMs = 0;
    // Where the content's corner was asked to be before the window showed;
    // cleared by the first move.
    std::optional<juce::Point<int>> wantedContentCorner;
    bool dirtyMark = false;
    bool reallyFullScreen = false;
    bool recreationPending = false;
    bool inBatch = false;
    bool active = false;
    long recreationCount = 0;
    juce::uint32 lastResizeMs = 0;
    // Showing a window asks the window manager to activate it before the
    // manager has taken it, and the ask is lost. A manager that keeps focus
    // from new windows then stacks the new window below the one the user
    // just clicked, while the keys go to the new one. So until the manager
    // names the window active, the ask is repeated once the manager has it,
    // for at most a second, and only while it is still our front window.
    struct FrontKeeper : juce::Timer {
        explicit FrontKeeper(KivoTopLevelWindow &w) : window(w) {}
        void start() {
            ticks = 0;
            startTimer(50);
        }
        void timerCallback() override;
        KivoTopLevelWindow &window;
        int ticks = 0;
    } frontKeeper{*this};
    struct ClickCounter : juce::MouseListener {
        void mouseDown(const juce::MouseEvent &) override { ++downs; }
        long downs = 0;
    } clicks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KivoTopLevelWindow)
};

#endif
