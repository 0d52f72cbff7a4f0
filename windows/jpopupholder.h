/*
 * The popover window class "jpopupholder" (nobox): a borderless window that
 * shows a patcher view next to something in another window, anchored to a
 * toolbar button of an owner view, following the owner window, growing in
 * and shrinking out, and closing on a click elsewhere when it is modal.
 *
 * The object (t_jpopupholder) owns its JPopupHolderComponent; the component
 * holds the view's canvas as a child without owning it (the view does), and
 * owns its WindowFollower and its click screen.
 *
 * May include: windows/ and below, the UI library. Main thread only.
 */
#ifndef KIVO_WINDOWS_JPOPUPHOLDER_H
#define KIVO_WINDOWS_JPOPUPHOLDER_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kivo/kivo.h"

namespace kivo::win {

class JPopupHolderComponent;

// Keeps a holder at the same place relative to a followed window: moves it
// with the edges named in `edges` (1 left, 2 right, 4 top, 8 bottom), gives
// it the window's visibility and brings it along to the front.
class KIVO_INTERNAL WindowFollower final : public juce::ComponentListener {
public:
    // followed: a top-level component; holder: the popover. Neither owned.
    WindowFollower(juce::Component *followed, juce::Component *holder, int edges);
    ~WindowFollower() override;

    juce::Component *getFollowed() const { return followed.getComponent(); }
    void setEdges(int e) { edges = e; }

    void componentMovedOrResized(juce::Component &c, bool wasMoved, bool wasResized) override;
    void componentBroughtToFront(juce::Component &c) override;
    void componentVisibilityChanged(juce::Component &c) override;
    void componentBeingDeleted(juce::Component &c) override;

private:
    juce::Component::SafePointer<juce::Component> followed;
    juce::Component::SafePointer<juce::Component> holder;
    juce::Rectangle<int> last;
    int edges;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WindowFollower)
};

class KIVO_INTERNAL JPopupHolderComponent final : public juce::Component {
public:
    // view: the patcher view shown (never null, not owned).
    explicit JPopupHolderComponent(t_object *view);
    ~JPopupHolderComponent() override;

    void setrect(const t_rect &r);
    void setPatcherComponentBounds(juce::Rectangle<int> r);
    void setPatcherComponent(juce::Component *c);
    void positionNearToolbarButton();
    void adjustBoundsToKeepOnScreen();
    void vis(bool modal);
    void invis();
    void animateVisible();
    void animateInvisible();
    juce::Rectangle<int> getAnimationBounds(juce::Rectangle<int> r) const;
    juce::BorderSize<int> getBorderSize() const;
    juce::Colour getBackgroundColor() const;
    void setupBorderPath(juce::Path &path) const;
    void setBorderThickness(float t);
    void setupClickScreenComponent();
    void followComponent(juce::Component *c);
    // The button's screen rectangle and its bar (0 bottom, 1 top, 2 left,
    // 3 right); false when there is no owner view, command or button.
    bool getToolbarButtonRectAndBar(juce::Rectangle<int> &r, int &bar) const;

    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &) override {}
    void paint(juce::Graphics &g) override;
    void focusGained(FocusChangeType) override {}
    void focusLost(FocusChangeType) override {}
    void focusOfChildComponentChanged(FocusChangeType) override {}
    void resized() override;
    void inputAttemptWhenModal() override;

    juce::Component *getContent() const { return content.getComponent(); }
    juce::Component *getClickScreen() const { return clickScreen.get(); }
    WindowFollower *getFollower() const { return follower.get(); }

    // The attribute values (the object's attributes read and write them).
    t_object *view;
    t_object *ownerview = nullptr;
    t_symbol *toolbarcmd = nullptr;
    bool drawarrow = false;
    juce::Point<int> arrowTip;
    int arrowSide = 0;
    int arrowSize = 16;
    bool followownerview = false, ignorekeypresses = false, positioninsidetoolbar = false;
    bool modal = false;
    bool candragbackground = false, clickscreenshouldblockmouse = false;
    juce::Colour bordercolor{0xff555555};
    float borderthickness = 3.0f;
    float bordercornersize = 10.0f;
    float toolbaroffset = 0.0f;
    int animationtime = 0;
    int animationgrowpos = 0;
    int followedges = 5;
    bool dismissing = false;

private:
    std::unique_ptr<WindowFollower> follower;
    // The view's canvas: the view deletes it (before its window, when the
    // view goes), so the holder only ever looks at it through this.
    juce::Component::SafePointer<juce::Component> content;
    juce::Component::SafePointer<juce::Component> contentListenee;
    std::unique_ptr<juce::Component> clickScreen;
    juce::Point<int> dragStart;
    bool inInvis = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(JPopupHolderComponent)
};

// The component of a "jpopupholder" object; null for anything else.
KIVO_INTERNAL JPopupHolderComponent *jpopupholder_component(t_object *holder);

// Makes the child's native window a transient of the parent's, above it
// (null parent: none). Both are native window handles of this display.
KIVO_INTERNAL void associate_with_parent(void *child, void *parent);
// What the window manager makes of a shown top-level window (a native
// handle): 0 it has not taken it yet, 1 it manages it but another window is
// active, 2 it is the active one, or no manager names an active window.
KIVO_INTERNAL int window_manager_state(void *window);

} // namespace kivo::win

#endif
