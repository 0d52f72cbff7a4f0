/*
 * Showing a live component through a clip path: ClippedToPathComponent
 * paints its content only inside a path and passes the mouse on to it, as
 * if the content sat alone in a window of its own.
 *
 * How it works: the content lives in a PeerHolderComp, a top-level
 * component whose peer is a ClippedToPathPeer instead of a native window.
 * The content thus believes it is in a window: its repaints reach the
 * peer, which repaints the matching area of the ClippedToPathComponent;
 * that paints the holder into an image and fills the clip path with it.
 * Mouse events on the ClippedToPathComponent are handed to the fake peer,
 * which delivers them through the UI library's own input path
 * (handleMouseEvent / handleMouseWheel), so drags, clicks and hover in the
 * content work as in a window.
 *
 * Ownership: the ClippedToPathComponent owns its holder, and the holder
 * its peer (through the desktop); the content is borrowed and is taken
 * out of the holder when replaced or when the component goes.
 *
 * May include: the UI library. Main thread only.
 */
#ifndef KIVO_PATCHERWINDOW_CLIPPEDTOPATH_H
#define KIVO_PATCHERWINDOW_CLIPPEDTOPATH_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/leak_detector.h"

#include <memory>

#include "kivo/export.h"

class ClippedToPathComponent;

// The top-level component the content sits in; its peer is fake.
class KIVO_INTERNAL PeerHolderComp : public juce::Component {
public:
    explicit PeerHolderComp(ClippedToPathComponent &owner);
    ~PeerHolderComp() override;

    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    juce::ComponentPeer *createNewPeer(int styleFlags, void *nativeWindowToAttachTo) override;

private:
    ClippedToPathComponent &clipped;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PeerHolderComp)
};

class KIVO_INTERNAL ClippedToPathComponent : public juce::Component {
public:
    ClippedToPathComponent();
    ~ClippedToPathComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g) override;
    void resized() override;

    // The content (borrowed; null takes the old one out).
    void setContentComponent(juce::Component *c);
    juce::Component *getContentComponent() const { return content; }
    void setClippingPath(const juce::Path &path);
    const juce::Path &getClippingPath() const { return clipPath; }
    // True for the content and for the holder: what a search for the
    // component under a point must pass over.
    bool isComponentContentComponentOrHolderComponent(const juce::Component *c) const;
    // Delivers the event's position and time, with the current modifiers,
    // to the content as the mouse acting on its window.
    void passOnMouseEventToPeer(const juce::MouseEvent &e);

    PeerHolderComp *getHolder() const { return holder.get(); }
    juce::ComponentPeer *getHolderPeer() const { return peer; }

private:
    void forwardToPeer(const juce::MouseEvent &e, juce::ModifierKeys mods);

    std::unique_ptr<PeerHolderComp> holder;
    juce::Component *content = nullptr; // not owned
    juce::Path clipPath;
    juce::ComponentPeer *peer = nullptr; // the holder's, owned through it

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClippedToPathComponent)
};

// The holder's peer: a window in name only. Geometry and hit testing are
// the ClippedToPathComponent's, repaints become its repaints, focus goes
// to its real window; every other window operation does nothing.
class KIVO_INTERNAL ClippedToPathPeer : public juce::ComponentPeer {
public:
    ClippedToPathPeer(PeerHolderComp &holder, ClippedToPathComponent &clipped, int styleFlags);
    ~ClippedToPathPeer() override;

    void *getNativeHandle() const override { return nullptr; }
    void setVisible(bool) override {}
    void setTitle(const juce::String &) override {}
    void setBounds(const juce::Rectangle<int> &, bool) override {}
    juce::Rectangle<int> getBounds() const override;
    juce::Point<float> localToGlobal(juce::Point<float> p) override;
    juce::Point<float> globalToLocal(juce::Point<float> p) override;
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised(bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen(bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon(const juce::Image &) override {}
    bool contains(juce::Point<int> localPos, bool trueIfInAChildWindow) const override;
    OptionalBorderSize getFrameSizeIfPresent() const override { return OptionalBorderSize{{}}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop(bool) override { return true; }
    void toFront(bool) override {}
    void toBehind(juce::ComponentPeer *) override {}
    bool isFocused() const override;
    void grabFocus() override;
    // The loupe's window ignores keys: there is no text input to start.
    void textInputRequired(juce::Point<int>, juce::TextInputTarget &) override {}
    void repaint(const juce::Rectangle<int> &area) override;
    void performAnyPendingRepaintsNow() override {}
    void setAlpha(float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return {}; }

private:
    ClippedToPathComponent &clipped;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ClippedToPathPeer)
};

#endif
