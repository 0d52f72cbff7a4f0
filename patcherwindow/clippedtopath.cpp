/*
 * Shows the holder's content, with its live behaviour, inside a path. Painting renders the holder
 * into an off-screen image, fills the clip path with it and strokes a grey ring along the path.
 * Mouse events reaching ClippedToPathComponent are replayed through the holder's peer, so the UI
 * library's own dispatch finds the target inside the content. The constructor must create the
 * holder and put it on the desktop before caching its peer, because forwarding goes through that
 * cached pointer. The destructor undoes these steps in reverse.
 */
#include "patcherwindow/clippedtopath.h"

#include <algorithm>

namespace {

const juce::Colour kClipRingColour = juce::Colours::grey;
// The stroke is centred on the path, so half of these 5 pixels lies outside the filled area.
constexpr float kClipRingThickness = 5.0f;
// The events handed to the content come from a pointer source of their
// own. The mouse has one source, and it is in the middle of delivering
// the very event being handed on: it already counts the button as down,
// so a press repeated through it would never reach the content.
constexpr auto kContentSource = juce::MouseInputSource::InputSourceType::pen;

} // namespace

// ---- PeerHolderComp

PeerHolderComp::PeerHolderComp(ClippedToPathComponent &owner) : clipped(owner) { setVisible(true); }

PeerHolderComp::~PeerHolderComp() = default;

// Reached when the peer delivers a wheel event to the holder itself rather than to a child. It is
// handed to the content in the content's coordinates, and ignored without content.
void PeerHolderComp::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    if (juce::Component *content = clipped.getContentComponent())
        content->mouseWheelMove(e.getEventRelativeTo(content), wheel);
}

// addToDesktop calls this instead of creating a native window. removeFromDesktop deletes the
// returned peer.
juce::ComponentPeer *PeerHolderComp::createNewPeer(int styleFlags, void *) {
    return new ClippedToPathPeer(*this, clipped, styleFlags);
}

// ---- ClippedToPathComponent

ClippedToPathComponent::ClippedToPathComponent() {
    holder = std::make_unique<PeerHolderComp>(*this);
    holder->addToDesktop(0);
    // Cached only after addToDesktop, which is what creates the peer.
    peer = holder->getPeer();
    resized();
}

ClippedToPathComponent::~ClippedToPathComponent() {
    // Detaching the borrowed content first leaves it without a parent, instead of a child of a
    // holder about to be destroyed.
    setContentComponent(nullptr);
    // The peer asks this component for its geometry until it goes.
    holder->removeFromDesktop();
    // removeFromDesktop has deleted the peer, so the cached pointer must not outlive that call.
    peer = nullptr;
    holder.reset();
}

void ClippedToPathComponent::setContentComponent(juce::Component *c) {
    // The content is only removed while the holder is still its parent, so a content already moved
    // elsewhere by its user is left where it is.
    if (content && content->getParentComponent() == holder.get()) holder->removeChildComponent(content);
    content = c;
    if (content) holder->addAndMakeVisible(content);
    resized();
}

void ClippedToPathComponent::setClippingPath(const juce::Path &path) {
    clipPath = path;
    repaint();
}

bool ClippedToPathComponent::isComponentContentComponentOrHolderComponent(const juce::Component *c) const {
    return c && (c == content || c == holder.get());
}

void ClippedToPathComponent::resized() {
    if (!holder) return;
    holder->setSize(getWidth(), getHeight());
    if (content) content->setBounds(holder->getLocalBounds());
}

bool ClippedToPathComponent::hitTest(int x, int y) {
    // A point inside the bounds but outside the path falls through to whatever lies beneath. The
    // peer's contains() uses this same test.
    return juce::Component::hitTest(x, y) && clipPath.contains(static_cast<float>(x), static_cast<float>(y));
}

void ClippedToPathComponent::paint(juce::Graphics &g) {
    if (!holder || holder->getWidth() <= 0 || holder->getHeight() <= 0) return;
    const juce::Rectangle<int> clip = g.getClipBounds();
    // The image reaches at least the clip's right and bottom edges, so image pixels share this
    // component's coordinates. With a 200x100 holder and a clip of (50,20,100,40), the image is
    // 200x100.
    const int w = std::max(holder->getWidth(), clip.getRight());
    const int h = std::max(holder->getHeight(), clip.getBottom());
    if (w <= 0 || h <= 0) return;
    juce::Image image(juce::Image::ARGB, w, h, false);
    {
        juce::Graphics ig(image);
        ig.reduceClipRegion(clip);
        ig.setColour(juce::Colours::transparentBlack);
        // The image is created uncleared, so only the clipped area is reset to transparent
        // (replacing, not blending) before the holder paints into it.
        ig.getInternalContext().fillRect(clip, true);
        holder->paintEntireComponent(ig, false);
    }
    // The identity transform places image pixel (x,y) at component point (x,y).
    g.setFillType(juce::FillType(image, juce::AffineTransform()));
    g.fillPath(clipPath);
    g.setColour(kClipRingColour);
    g.strokePath(clipPath, juce::PathStrokeType(kClipRingThickness, juce::PathStrokeType::mitered,
                                                juce::PathStrokeType::butt));
}

void ClippedToPathComponent::passOnMouseEventToPeer(const juce::MouseEvent &e) { forwardToPeer(e, e.mods); }

// e.position is in this component's coordinates. These match the holder's, because the peer
// reports this component's screen bounds as its own.
void ClippedToPathComponent::forwardToPeer(const juce::MouseEvent &e, juce::ModifierKeys mods) {
    if (!peer) return;
    peer->handleMouseEvent(kContentSource, e.position, mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           e.eventTime.toMilliseconds());
}

void ClippedToPathComponent::mouseMove(const juce::MouseEvent &e) { passOnMouseEventToPeer(e); }
void ClippedToPathComponent::mouseEnter(const juce::MouseEvent &e) { passOnMouseEventToPeer(e); }
void ClippedToPathComponent::mouseExit(const juce::MouseEvent &e) { passOnMouseEventToPeer(e); }
void ClippedToPathComponent::mouseDown(const juce::MouseEvent &e) { passOnMouseEventToPeer(e); }
void ClippedToPathComponent::mouseDrag(const juce::MouseEvent &e) { passOnMouseEventToPeer(e); }
// A release reports the buttons that were down; the peer must see them up.
void ClippedToPathComponent::mouseUp(const juce::MouseEvent &e) { forwardToPeer(e, e.mods.withoutMouseButtons()); }

void ClippedToPathComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    // Without a peer, the default handling passes the wheel on, as for any component.
    if (!peer) {
        juce::Component::mouseWheelMove(e, wheel);
        return;
    }
    peer->handleMouseWheel(kContentSource, e.position, e.eventTime.toMilliseconds(),
                           wheel);
}

// ---- ClippedToPathPeer

ClippedToPathPeer::ClippedToPathPeer(PeerHolderComp &holder, ClippedToPathComponent &owner, int styleFlags)
    : juce::ComponentPeer(holder, styleFlags), clipped(owner) {}

ClippedToPathPeer::~ClippedToPathPeer() = default;

juce::Rectangle<int> ClippedToPathPeer::getBounds() const { return clipped.getScreenBounds(); }

juce::Point<float> ClippedToPathPeer::localToGlobal(juce::Point<float> p) { return clipped.localPointToGlobal(p); }

juce::Point<float> ClippedToPathPeer::globalToLocal(juce::Point<float> p) { return clipped.getLocalPoint(nullptr, p); }

bool ClippedToPathPeer::contains(juce::Point<int> localPos, bool) const {
    // The const_cast is needed because hitTest is not const.
    return const_cast<ClippedToPathComponent &>(clipped).hitTest(localPos.x, localPos.y);
}

bool ClippedToPathPeer::isFocused() const {
    juce::ComponentPeer *real = clipped.getPeer();
    // Reports focus only while the real window is focused and the focus lies in the clipped
    // component or one of its children.
    return real && real->isFocused() && clipped.hasKeyboardFocus(true);
}

void ClippedToPathPeer::grabFocus() {
    if (juce::ComponentPeer *real = clipped.getPeer()) real->grabFocus();
}

// The peer's coordinates are the clipped component's, so the area needs no conversion.
void ClippedToPathPeer::repaint(const juce::Rectangle<int> &area) { clipped.repaint(area); }
