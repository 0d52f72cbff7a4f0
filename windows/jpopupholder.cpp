/*
 * The popover holder: see windows/jpopupholder.h.
 *
 * States: made (hidden, off the desktop) -> "vis" -> shown (on the desktop;
 * modal while "autodismiss" was on; a follower while "followownerview" and
 * an owner view) -> "invis" or a click outside while modal -> made again
 * (the patcher's "defrect" keeps the bounds) -> freed. A popover can be
 * shown again.
 *
 * Geometry: the holder's bounds are the content's screen rectangle grown by
 * getBorderSize() (the border, plus the arrow on its side). The arrow's tip
 * is kept in screen pixels and turned into holder pixels when painting.
 */
#include "windows/jpopupholder.h"

#include <cmath>
#include <vector>

#include "kernel/attr_answers.h"
#include "kernel/classhelp.h"
#include "kivo/jpatcher.h"
#include "runtime/mainthread_assert.h"
#include "windows/windows_init.h"

// The holder object's record. The view is the first creation argument and is not owned. The
// component is made in holder_new and deleted in holder_free. autodismiss sits here rather than on
// the component and is read only by m_vis, where it decides whether the popover is modal.
struct t_jpopupholder {
    t_object ob;
    t_object *view;                                   // never null; not owned
    kivo::win::JPopupHolderComponent *component;      // owned
    char autodismiss;                                 // close on a click outside
};

namespace kivo::win {

using kivo::classhelp::as_method;
using kivo::classhelp::S;

namespace {

// Set once by initclass. Until then jpopupholder_component answers null, and a second initclass
// call returns at once.
t_class *s_holderclass = nullptr;

// Sends the message with an out-pointer for the answer. The result is null when the object is null
// or has no method for that message, so callers can treat both cases as "no component".
juce::Component *ask_component(t_object *o, const char *message) {
    juce::Component *c = nullptr;
    if (o && zgetfn(o, S(message))) object_method(o, S(message), &c);
    return c;
}

// Reads the first four numbers of the attribute as x, y, width and height. The atom array is freed
// whether or not the read succeeded. When the read fails, r is left as it was.
bool read_rect(t_object *o, const char *attr, t_rect &r) {
    long ac = 0;
    t_atom *av = nullptr;
    bool ok = o && object_attr_getvalueof(o, S(attr), &ac, &av) == KIVO_ERR_NONE && ac >= 4;
    if (ok) r = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    if (av) sysmem_freeptr(av);
    return ok;
}

// Keeps a width or height from going negative when a margin is taken away: a width of 30 minus 40
// gives 0.
int clamp0(int v) { return v < 0 ? 0 : v; }

} // namespace

// ---- WindowFollower

WindowFollower::WindowFollower(juce::Component *f, juce::Component *h, int e) : followed(f), holder(h), edges(e) {
    // The followed window's bounds at construction become the baseline, so its first move is
    // measured from there. The holder is also watched so that moving it resets the baseline.
    if (f) {
        f->addComponentListener(this);
        last = f->getBounds();
    }
    if (h) h->addComponentListener(this);
}

// Both pointers clear themselves when their component is deleted, so listeners are removed only
// from components still alive.
WindowFollower::~WindowFollower() {
    if (auto *f = followed.getComponent()) f->removeComponentListener(this);
    if (auto *h = holder.getComponent()) h->removeComponentListener(this);
}

// edges is a bitmask: 1 left, 2 right, 4 top, 8 bottom. Left wins over right and top wins over
// bottom. Example: with edges 2, the followed window's right edge goes from 500 to 520, so dx is
// 20 and the holder moves 20 pixels right. With edges 0 the holder never moves.
void WindowFollower::componentMovedOrResized(juce::Component &c, bool, bool) {
    auto *f = followed.getComponent();
    auto *h = holder.getComponent();
    if (f && &c == f) {
        const auto now = f->getBounds();
        int dx = 0, dy = 0;
        if (edges & 1) dx = now.getX() - last.getX();
        else if (edges & 2) dx = now.getRight() - last.getRight();
        if (edges & 4) dy = now.getY() - last.getY();
        else if (edges & 8) dy = now.getBottom() - last.getBottom();
        last = now;
        // Moving the holder here calls back into this method with c equal to the holder, which
        // only refreshes the baseline.
        if (h && (dx || dy)) h->setTopLeftPosition(h->getPosition().translated(dx, dy));
    } else if (f && h && &c == h) {
        // Once the holder has been moved by other means, later deltas of the followed window start
        // from its bounds at that moment.
        last = f->getBounds();
    }
}

// Keeps the holder above the window it follows. Passing false raises it without taking keyboard
// focus.
void WindowFollower::componentBroughtToFront(juce::Component &c) {
    if (&c == followed.getComponent())
        if (auto *h = holder.getComponent()) h->toFront(false);
}

// The holder hides and shows together with the followed window.
void WindowFollower::componentVisibilityChanged(juce::Component &c) {
    if (&c == followed.getComponent())
        if (auto *h = holder.getComponent()) h->setVisible(c.isVisible());
}

// The holder stays where it is. Only the reference to the followed window is dropped.
void WindowFollower::componentBeingDeleted(juce::Component &c) {
    if (&c != followed.getComponent()) return;
    c.removeComponentListener(this);
    followed = nullptr;
}

// ---- JPopupHolderComponent

JPopupHolderComponent::JPopupHolderComponent(t_object *v) : view(v) {
    // The view's patcher component is reparented into the holder, and the holder is sized from
    // that component's current bounds plus the border. The nested mouse listener on the patcher
    // content means clicks and drags anywhere inside it also reach this holder's mouseDown and
    // mouseDrag.
    setPatcherComponent(ask_component(view, "patchercomponent"));
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    contentListenee = ask_component(view, "patchercontentcomponent");
    if (auto *c = contentListenee.getComponent()) c->addMouseListener(this, true);
    setOpaque(false);
}

// Modal state is left first. The content is only detached, because the view deletes it. The click
// screen and the follower are reset explicitly so that the follower removes its listener from this
// holder while the holder is still intact.
JPopupHolderComponent::~JPopupHolderComponent() {
    if (isCurrentlyModal(false)) exitModalState(0);
    if (auto *c = contentListenee.getComponent()) c->removeMouseListener(this);
    if (auto *c = content.getComponent()) removeChildComponent(c); // the view's, not ours
    content = nullptr;
    clickScreen.reset();
    follower.reset();
}

void JPopupHolderComponent::setrect(const t_rect &r) {
    setPatcherComponentBounds({static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                               static_cast<int>(r.height)});
}

// r is the content's rectangle in the holder's parent coordinates. Example: border 2 with the
// arrow on top and arrowSize 10 turns content (100,100,200,150) into holder (98,88,204,164).
// resized is called explicitly because setBounds calls it only when the size changes, and a pure
// move must still lay the content out.
void JPopupHolderComponent::setPatcherComponentBounds(juce::Rectangle<int> r) {
    setBounds(getBorderSize().addedTo(r));
    resized();
}

// The old content is detached but not deleted. The new content's current bounds become the content
// rectangle. A null content leaves the holder empty at its present bounds.
void JPopupHolderComponent::setPatcherComponent(juce::Component *c) {
    if (auto *old = content.getComponent()) removeChildComponent(old);
    content = c;
    if (c) {
        addAndMakeVisible(c);
        setPatcherComponentBounds(c->getBounds());
    }
}

// The thickness is rounded to the nearest integer, with ties to even, so 2.5 gives 2 and 3.5 gives
// 4. The arrow adds arrowSize on one side: 0 top, 1 left, 2 bottom, 3 right. Example: t 1.6 with
// arrowSide 1 and arrowSize 10 gives left 12 and 2 on every other side.
juce::BorderSize<int> JPopupHolderComponent::getBorderSize() const {
    const int t = static_cast<int>(std::nearbyint(borderthickness)); // ties to even
    juce::BorderSize<int> b(t);
    if (drawarrow) {
        switch (arrowSide) {
        case 0: b.setTop(t + arrowSize); break;
        case 1: b.setLeft(t + arrowSize); break;
        case 2: b.setBottom(t + arrowSize); break;
        case 3: b.setRight(t + arrowSize); break;
        default: break;
        }
    }
    return b;
}

// The content and the click screen share the inner rectangle. The click screen is added as a child
// after the content, so it lies over it.
void JPopupHolderComponent::resized() {
    const auto inner = getBorderSize().subtractedFrom(getLocalBounds());
    if (auto *c = content.getComponent()) c->setBounds(inner);
    if (clickScreen) clickScreen->setBounds(inner);
}

// Grows or shrinks the holder by the change in thickness, truncated to whole pixels. Going from 2
// to 5 gives d = -3, so the holder grows 3 pixels on each side. Resizing and repainting happen
// even when the value is unchanged.
void JPopupHolderComponent::setBorderThickness(float t) {
    if (t != borderthickness) {
        const int d = static_cast<int>(borderthickness - t);
        borderthickness = t;
        setBounds(getBounds().reduced(d));
    }
    resized();
    repaint();
}

// Asks the owner view for the screen rectangle of the toolbar item named toolbarcmd and the index
// of its bar. It answers false when there is no owner or command, when the owner lacks the
// message, or when the rectangle is empty. r and bar are written only on true.
bool JPopupHolderComponent::getToolbarButtonRectAndBar(juce::Rectangle<int> &r, int &bar) const {
    if (!ownerview || !toolbarcmd || !zgetfn(ownerview, S("gettoolbaritemscreenboundsandbar"))) return false;
    t_rect item{};
    long b = -1;
    object_method(ownerview, S("gettoolbaritemscreenboundsandbar"), toolbarcmd, &item, &b);
    if (!(item.width > 0 && item.height > 0)) return false;
    r = {static_cast<int>(item.x), static_cast<int>(item.y), static_cast<int>(item.width),
         static_cast<int>(item.height)};
    bar = static_cast<int>(b);
    return true;
}

// Places the holder beside its toolbar button and points the arrow at the button's edge. The work
// is done on p, which is the holder's bounds grown by arrowSize on every side when an arrow is
// drawn. It does nothing without a command or a button rectangle. When the owner's rect can't be
// read, o stays a zero rectangle.
void JPopupHolderComponent::positionNearToolbarButton() {
    if (!toolbarcmd) return;
    juce::Rectangle<int> bt;
    int bar = -1;
    if (!getToolbarButtonRectAndBar(bt, bar)) return;
    t_rect o{};
    read_rect(ownerview, "rect", o);
    juce::Rectangle<int> p = getBounds();
    const int s = arrowSize;
    if (drawarrow) p = {p.getX() - s, p.getY() - s, clamp0(p.getWidth() + 2 * s), clamp0(p.getHeight() + 2 * s)};
    const int W = p.getWidth(), H = p.getHeight();
    const double off = toolbaroffset;
    // Bars 0 and 1 put the popover below or above the button, and bars 2 and 3 put it to the left
    // or right. positioninsidetoolbar flips the side. An unknown bar falls back to Right.
    enum { Below, Above, Right, Left } side = Right;
    switch (bar) {
    case 0: side = positioninsidetoolbar ? Above : Below; break;
    case 1: side = positioninsidetoolbar ? Below : Above; break;
    case 2: side = positioninsidetoolbar ? Right : Left; break;
    case 3: side = positioninsidetoolbar ? Left : Right; break;
    default: side = Right; break;
    }
    int x = p.getX(), y = p.getY();
    // Along the bar: centred on a button at least half as wide, else on the
    // owner window but reaching 15 pixels past the button on both sides.
    auto along = [](int extent, int bpos, int bext, double opos, double oext) {
        // Example: extent 100 with a button at 400 that is 60 wide gives 100 < 120, so the result
        // is 400+30-50 = 380. With extent 300 and an owner at 0 that is 1000 wide, v is 350. That
        // is not past 385, and 350+300 reaches 475, so the popover stays at 350 to 650.
        if (extent < 2 * bext) return bpos + bext / 2 - extent / 2;
        int v = static_cast<int>(opos + static_cast<int>(oext - extent) / 2);
        v = std::min(v, bpos - 15);
        if (v + extent < bpos + bext + 15) v = bpos + bext + 15 - extent;
        return v;
    };
    switch (side) {
    case Below:
        // arrowSide 0 puts the arrow on the holder's top edge, facing the button above it. The tip
        // is kept in screen pixels.
        y = static_cast<int>(bt.getY() + bt.getHeight() + off);
        arrowTip.y = bt.getY() + bt.getHeight();
        arrowSide = 0;
        break;
    case Above:
        // The holder's bottom lies off pixels above the button's top.
        y = static_cast<int>(bt.getY() - (H + off));
        arrowTip.y = bt.getY();
        arrowSide = 2;
        break;
    case Right:
        x = static_cast<int>(bt.getX() + bt.getWidth() + off);
        arrowTip.x = bt.getX() + bt.getWidth();
        arrowSide = 1;
        break;
    case Left:
        x = static_cast<int>(bt.getX() - (W + off));
        arrowTip.x = bt.getX();
        arrowSide = 3;
        break;
    }
    // Along the bar the tip is the button's midpoint, for example 400 + 60/2 = 430.
    if (side == Below || side == Above) {
        x = along(W, bt.getX(), bt.getWidth(), o.x, o.width);
        arrowTip.x = bt.getX() + bt.getWidth() / 2;
    } else {
        y = along(H, bt.getY(), bt.getHeight(), o.y, o.height);
        arrowTip.y = bt.getY() + bt.getHeight() / 2;
    }
    juce::Rectangle<int> r(x, y, W, H);
    // Removes the arrow margin again across the holder's width or height, clamped at zero.
    if (drawarrow) {
        if (arrowSide == 0 || arrowSide == 2) r = {x + s, y, clamp0(W - 2 * s), H};
        else r = {x, y + s, W, clamp0(H - 2 * s)};
    }
    setBounds(r);
}

// Uses the display under the holder's centre, or the primary display. If the holder inset by 20
// pixels overlaps that display's user area, nothing moves. Otherwise the holder is clamped into
// the area, with the left and top edges applied last so they win when the holder is larger than
// the area.
void JPopupHolderComponent::adjustBoundsToKeepOnScreen() {
    auto p = getBounds();
    const juce::Point<int> centre(p.getX() + p.getWidth() / 2, p.getY() + p.getHeight() / 2);
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    const auto *display = displays.getDisplayForPoint(centre);
    if (!display) display = displays.getPrimaryDisplay();
    if (!display) return;
    const auto m = display->userArea;
    const int ix = p.getX() + 20, iy = p.getY() + 20;
    const int iw = clamp0(p.getWidth() - 40), ih = clamp0(p.getHeight() - 40);
    if (ix < m.getRight() && iy < m.getBottom() && m.getX() < ix + iw && m.getY() < iy + ih && m.getWidth() > 0 &&
        m.getHeight() > 0)
        return;
    int x = p.getX(), y = p.getY();
    const int w = p.getWidth(), h = p.getHeight();
    if (x + w > m.getRight()) x = m.getRight() - w;
    if (x < m.getX()) x = m.getX();
    if (y + h > m.getBottom()) y = m.getBottom() - h;
    if (y < m.getY()) y = m.getY();
    juce::Rectangle<int> bt;
    int bar = 0;
    // A clamped holder that covers its button jumps 5 pixels right of it if it fits there, else
    // left. Example: in a user area ending at 1440, a 300-wide holder with the button's right edge
    // at 1300 needs 1605, so x becomes the button's x minus 305.
    if (getToolbarButtonRectAndBar(bt, bar) && juce::Rectangle<int>(x, y, w, h).intersects(bt)) {
        if (w + bt.getRight() + 5 < m.getRight()) x = bt.getRight() + 5;
        else x = bt.getX() - 5 - w;
    }
    setBounds(x, y, w, h);
}

// The order matters. The follower and the on-screen bounds are set before the holder shows. The
// holder must be on the desktop before the two native windows can be linked. Modal state comes
// last, so clicks outside reach inputAttemptWhenModal.
void JPopupHolderComponent::vis(bool isModal) {
    KIVO_ASSERT_MAIN_THREAD();
    if (ownerview && followownerview)
        if (auto *c = ask_component(ownerview, "getcomponent")) followComponent(c->getTopLevelComponent());
    adjustBoundsToKeepOnScreen();
    if (animationtime != 0) animateVisible();
    else setVisible(true);
    addToDesktop(ignorekeypresses ? juce::ComponentPeer::windowIgnoresKeyPresses : 0, nullptr);
    if (follower && follower->getFollowed())
        if (auto *mine = getPeer())
            if (auto *theirs = follower->getFollowed()->getPeer())
                associate_with_parent(mine->getNativeHandle(), theirs->getNativeHandle());
    modal = isModal;
    if (modal) enterModalState(true, nullptr, false);
}

// Breaks the follower and the native parent link before hiding, and leaves modal state. Removing
// the holder from the desktop drops its peer, and a later vis adds it back. The guard restores
// inInvis when this call returns.
void JPopupHolderComponent::invis() {
    KIVO_ASSERT_MAIN_THREAD();
    // Hiding the view hides its window, which is this one: once is enough.
    if (inInvis) return;
    const juce::ScopedValueSetter<bool> guard(inInvis, true);
    if (view && zgetfn(view, S("invis"))) object_method(view, S("invis"));
    if (follower && follower->getFollowed()) follower.reset();
    if (auto *peer = getPeer()) associate_with_parent(peer->getNativeHandle(), nullptr);
    if (isCurrentlyModal(false)) exitModalState(0);
    // The outgoing animation uses a proxy snapshot, which is why the real component can be hidden
    // on the very next line.
    if (animationtime != 0 && isVisible()) animateInvisible();
    setVisible(false);
    if (auto *peer = getPeer()) associate_with_parent(peer->getNativeHandle(), nullptr);
    if (isOnDesktop()) removeFromDesktop();
}

// Returns a one-pixel strip on the edge named by animationgrowpos: 0 left, 1 top, 2 right, 3
// bottom. Example: (100,50,200,80) with pos 2 gives (299,50,1,80). Any other value returns r
// unchanged, so the animation only fades.
juce::Rectangle<int> JPopupHolderComponent::getAnimationBounds(juce::Rectangle<int> r) const {
    const int x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    switch (animationgrowpos) {
    case 0: return {x, y, 1, h};
    case 1: return {x, y, w, 1};
    case 2: return {x + w - 1, y, 1, h};
    case 3: return {x, y + h - 1, w, 1};
    default: return r;
    }
}

// The holder jumps to the strip, becomes visible, then grows to its target over animationtime
// milliseconds, starting fast and slowing to a stop.
void JPopupHolderComponent::animateVisible() {
    const auto target = getBounds();
    setBounds(getAnimationBounds(target));
    setVisible(true);
    juce::Desktop::getInstance().getAnimator().animateComponent(this, target, 1.0f, animationtime, false, 3.0, 0.0);
}

void JPopupHolderComponent::animateInvisible() {
    juce::Desktop::getInstance().getAnimator().animateComponent(this, getAnimationBounds(getBounds()), 1.0f,
                                                                animationtime, true, 3.0, 0.0);
}

// Uses the view patcher's background colour, reached through the view's "#P" entry. It falls back
// to half-transparent black.
juce::Colour JPopupHolderComponent::getBackgroundColor() const {
    juce::Colour c = juce::Colours::black.withAlpha(0.5f);
    t_object *patcher = nullptr;
    if (view && object_obex_lookup(view, S("#P"), &patcher) == KIVO_ERR_NONE && patcher) {
        t_jrgba bg{};
        if (jpatcher_get_bgcolor(patcher, &bg) == KIVO_ERR_NONE)
            c = juce::Colour::fromFloatRGBA(static_cast<float>(bg.red), static_cast<float>(bg.green),
                                            static_cast<float>(bg.blue), static_cast<float>(bg.alpha));
    }
    return c;
}

// Traces the inner rectangle clockwise from the top-left, with arcs of radius bordercornersize at
// the corners. On the arrow's side it inserts a triangle whose base is arrowSize wide, 5 on each
// side for size 10, meeting at the tip converted from screen to holder pixels. The path stays
// empty when the inner box is 1 pixel or less.
void JPopupHolderComponent::setupBorderPath(juce::Path &path) const {
    const auto box = getBorderSize().subtractedFrom(getLocalBounds()).toFloat();
    const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    if (!(w > 1 && h > 1)) return;
    const float e = bordercornersize;
    const auto tip = (arrowTip - getScreenPosition()).toFloat();
    const float b = arrowSize / 2.0f;
    const float pi = juce::MathConstants<float>::pi;
    path.startNewSubPath(x + e, y);
    if (drawarrow && arrowSide == 0) {
        path.lineTo(tip.x - b, y);
        path.lineTo(tip.x, tip.y);
        path.lineTo(tip.x + b, y);
    }
    path.lineTo(x + w - e, y);
    if (e > 0) path.addArc(x + w - 2 * e, y, 2 * e, 2 * e, 0.0f, pi / 2);
    if (drawarrow && arrowSide == 3) {
        path.lineTo(x + w, tip.y - b);
        path.lineTo(tip.x, tip.y);
        path.lineTo(x + w, tip.y + b);
    }
    path.lineTo(x + w, y + h - e);
    if (e > 0) path.addArc(x + w - 2 * e, y + h - 2 * e, 2 * e, 2 * e, pi / 2, pi);
    if (drawarrow && arrowSide == 2) {
        path.lineTo(tip.x + b, y + h);
        path.lineTo(tip.x, tip.y);
        path.lineTo(tip.x - b, y + h);
    }
    path.lineTo(x + e, y + h);
    if (e > 0) path.addArc(x, y + h - 2 * e, 2 * e, 2 * e, pi, 3 * pi / 2);
    if (drawarrow && arrowSide == 1) {
        path.lineTo(x, tip.y + b);
        path.lineTo(tip.x, tip.y);
        path.lineTo(x, tip.y - b);
    }
    path.lineTo(x, y + e);
    if (e > 0) path.addArc(x, y, 2 * e, 2 * e, 3 * pi / 2, 6.2331853f);
    path.closeSubPath();
}

// Without an arrow, the fill covers the whole holder and the stroke is inset by half its thickness
// so that it stays inside. With an arrow, the path is filled and stroked, and the mitered joins
// with butt caps keep the tip pointed. Transparent colours and a zero thickness are not drawn.
void JPopupHolderComponent::paint(juce::Graphics &g) {
    const juce::Colour bg = getBackgroundColor();
    const float t = borderthickness;
    if (!drawarrow) {
        if (!bg.isTransparent()) {
            g.setColour(bg);
            g.fillRoundedRectangle(getLocalBounds().toFloat(), bordercornersize);
        }
        if (t > 0 && !bordercolor.isTransparent()) {
            g.setColour(bordercolor);
            g.drawRoundedRectangle(t / 2, t / 2, getWidth() - t, getHeight() - t, bordercornersize, t);
        }
        return;
    }
    juce::Path path;
    setupBorderPath(path);
    if (!bg.isTransparent()) {
        g.setColour(bg);
        g.fillPath(path);
    }
    if (t > 0 && !bordercolor.isTransparent()) {
        g.setColour(bordercolor);
        g.strokePath(path, juce::PathStrokeType(t, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

// Clicks on the holder, its click screen or its content all land here. Raising the followed window
// also raises the holder through the follower. The holder's position is recorded as the drag
// origin.
void JPopupHolderComponent::mouseDown(const juce::MouseEvent &) {
    if (follower)
        if (auto *f = follower->getFollowed()) f->toFront(true);
    dragStart = getPosition();
}

// The event may come from the content or the click screen, whose local coordinates move with the
// holder, so only screen deltas stay steady.
void JPopupHolderComponent::mouseDrag(const juce::MouseEvent &e) {
    // Screen positions: the holder moves under the pointer as it drags.
    if (candragbackground)
        setTopLeftPosition(dragStart + (e.getScreenPosition() - e.getMouseDownScreenPosition()));
}

// The click screen is made once, the first time blocking is on, and is kept afterwards. Later
// calls only change whether it takes clicks. It forwards its mouse events here, so clicking it
// still raises the window and drags it.
void JPopupHolderComponent::setupClickScreenComponent() {
    if (!clickScreen && clickscreenshouldblockmouse) {
        clickScreen = std::make_unique<juce::Component>();
        addAndMakeVisible(*clickScreen);
        clickScreen->addMouseListener(this, false);
    }
    if (clickScreen) clickScreen->setInterceptsMouseClicks(clickscreenshouldblockmouse, false);
    resized();
}

// Always follows the top-level window. Following the same window again keeps the existing follower
// and its baseline. The old follower is destroyed before a new one listens, and a null argument
// stops following.
void JPopupHolderComponent::followComponent(juce::Component *c) {
    juce::Component *top = c ? c->getTopLevelComponent() : nullptr;
    if (follower && follower->getFollowed() == top) return;
    follower.reset();
    if (top) follower = std::make_unique<WindowFollower>(top, this, followedges);
}

// JUCE calls this for clicks outside while the holder is modal. dismissing is true only while this
// hide runs.
void JPopupHolderComponent::inputAttemptWhenModal() {
    if (!modal) return;
    dismissing = true;
    exitModalState(0);
    invis();
    dismissing = false;
}

// ---- the object

JPopupHolderComponent *jpopupholder_component(t_object *holder) {
    // The class-name check keeps any other object from being reinterpreted as a holder. Before
    // initclass this answers null.
    if (!holder || !s_holderclass || object_classname(holder) != S("jpopupholder")) return nullptr;
    return reinterpret_cast<t_jpopupholder *>(holder)->component;
}

namespace {

using Holder = t_jpopupholder;
using Comp = JPopupHolderComponent;

// Setters with no value are refused and change nothing.
#define KIVO_NEEDS_VALUE                                                                                               \
    if (ac < 1 || !av || !x->component) return KIVO_ERR_GENERIC

// Reports 0 when there is no component.
template <bool Comp::*F>
t_kivo_err flag_get(Holder *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, x->component && x->component->*F ? 1 : 0);
}
// Any nonzero value sets the flag, so 5 counts as on.
template <bool Comp::*F>
t_kivo_err flag_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    x->component->*F = atom_getlong(av) != 0;
    return KIVO_ERR_NONE;
}

// Only repaints. The bounds keep their current border until the next setrect or reposition.
t_kivo_err drawarrow_set(Holder *x, t_object *a, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    flag_set<&Comp::drawarrow>(x, a, ac, av);
    x->component->repaint();
    return KIVO_ERR_NONE;
}

// The click screen is set up only when blocking goes from off to on.
t_kivo_err clickscreen_set(Holder *x, t_object *a, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    const bool was = x->component->clickscreenshouldblockmouse;
    flag_set<&Comp::clickscreenshouldblockmouse>(x, a, ac, av);
    if (x->component->clickscreenshouldblockmouse && !was) x->component->setupClickScreenComponent();
    return KIVO_ERR_NONE;
}

t_kivo_err ownerview_get(Holder *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_obj(ac, av, x->component ? x->component->ownerview : nullptr);
}
// The holder listens to its owner view so that an owner freed while the
// popover shows is forgotten rather than asked for its toolbar later.
t_kivo_err ownerview_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    // A value that is not an object clears the owner.
    t_object *owner = atom_gettype(av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    // Setting the same owner again returns early, so the holder never attaches to it twice.
    if (owner == x->component->ownerview) return KIVO_ERR_NONE;
    if (x->component->ownerview) object_detach_byptr(x, x->component->ownerview);
    x->component->ownerview = owner;
    // Attaching makes the owner's "free" arrive at m_notify.
    if (owner) object_attach_byptr_register(x, owner, S("nobox"));
    return KIVO_ERR_NONE;
}

t_kivo_err toolbarcmd_get(Holder *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_sym(ac, av, x->component ? x->component->toolbarcmd : nullptr);
}
// A non-symbol or an empty symbol stores null, which turns off toolbar lookup and positioning.
t_kivo_err toolbarcmd_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    t_symbol *s = atom_gettype(av) == AT_SYM ? atom_getsym(av) : nullptr;
    x->component->toolbarcmd = s && *s->name ? s : nullptr;
    return KIVO_ERR_NONE;
}

t_kivo_err autodismiss_get(Holder *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, x->autodismiss);
}
// Takes effect only at the next vis, which reads it to choose modal state.
t_kivo_err autodismiss_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    x->autodismiss = static_cast<char>(atom_getlong(av));
    return KIVO_ERR_NONE;
}

template <float Comp::*F>
t_kivo_err float_get(Holder *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_float(ac, av, x->component ? x->component->*F : 0.0);
}
// The value is narrowed to float and the holder is repainted. The bounds are not moved.
template <float Comp::*F>
t_kivo_err float_repaint_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    x->component->*F = static_cast<float>(atom_getfloat(av));
    x->component->repaint();
    return KIVO_ERR_NONE;
}

// setBorderThickness also moves the holder's edges so that the content stays in place.
t_kivo_err borderthickness_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    x->component->setBorderThickness(static_cast<float>(atom_getfloat(av)));
    return KIVO_ERR_NONE;
}

t_kivo_err bordercolor_get(Holder *x, t_object *, long *ac, t_atom **av) {
    const juce::Colour c = x->component ? x->component->bordercolor : juce::Colour();
    const double v[4] = {c.getFloatRed(), c.getFloatGreen(), c.getFloatBlue(), c.getFloatAlpha()};
    return kivo::attr::answer_doubles(ac, av, v, 4);
}
// Missing parts default to opaque black, and each part is clamped to 0..1. "1 0" gives (1,0,0,1),
// which is opaque red, and 1.5 becomes 1.
t_kivo_err bordercolor_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    auto part = [&](long i, double dflt) {
        return static_cast<float>(juce::jlimit(0.0, 1.0, i < ac ? atom_getfloat(av + i) : dflt));
    };
    x->component->bordercolor = juce::Colour::fromFloatRGBA(part(0, 0), part(1, 0), part(2, 0), part(3, 1));
    x->component->repaint();
    return KIVO_ERR_NONE;
}

template <int Comp::*F>
t_kivo_err int_get(Holder *x, t_object *, long *ac, t_atom **av) {
    return kivo::attr::answer_long(ac, av, x->component ? x->component->*F : 0);
}
// Example: 250.7 stores 250, while 0, a negative number, NaN or 60000 and above store 0.
t_kivo_err animationtime_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    const double v = atom_getfloat(av);
    // Whole milliseconds; a negative or absurd time means no animation.
    x->component->animationtime = std::isfinite(v) && v > 0 && v < 60000 ? static_cast<int>(v) : 0;
    return KIVO_ERR_NONE;
}
// Any number is stored. Values outside 0 to 3 make the animation keep the full rectangle.
t_kivo_err animationgrowpos_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    x->component->animationgrowpos = static_cast<int>(atom_getlong(av));
    return KIVO_ERR_NONE;
}
// Pushes the new mask to a live follower, so the next move of the followed window uses it.
t_kivo_err followedges_set(Holder *x, t_object *, long ac, t_atom *av) {
    KIVO_NEEDS_VALUE;
    x->component->followedges = static_cast<int>(atom_getlong(av));
    if (auto *f = x->component->getFollower()) f->setEdges(x->component->followedges);
    return KIVO_ERR_NONE;
}

#undef KIVO_NEEDS_VALUE

// An attribute that can't be made is skipped without an error.
void add_attr(t_class *c, const char *name, const char *type, method get, method set) {
    if (t_object *a = attribute_new(name, S(type), 0, get, set)) class_addattr(c, a);
}

// Applies a creation dictionary's entries as attribute values.
void apply_dictionary(Holder *x, t_dictionary *d) {
    // Keys are applied in the dictionary's order, and keys with no values are skipped.
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) != KIVO_ERR_NONE) return;
    for (long i = 0; i < n; ++i) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, keys[i], &ac, &av) == KIVO_ERR_NONE && ac > 0)
            object_attr_setvalueof(&x->ob, keys[i], ac, av);
    }
    if (keys) dictionary_freekeys(d, n, keys);
}

// The first argument must be a non-null object, the view, or no holder is made. The toolbar
// placement runs last because it needs ownerview and toolbarcmd, which come from the dictionary.
// Without them the holder keeps the view's rect.
void *holder_new(t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_OBJ || !atom_getobj(argv)) return nullptr;
    auto *x = static_cast<Holder *>(object_alloc(s_holderclass));
    if (!x) return nullptr;
    x->view = static_cast<t_object *>(atom_getobj(argv));
    x->autodismiss = 0;
    x->component = new Comp(x->view);
    t_rect r{};
    if (read_rect(x->view, "rect", r)) x->component->setrect(r);
    if (argc >= 2 && atom_gettype(argv + 1) == AT_OBJ && atom_getobj(argv + 1) &&
        object_classname(atom_getobj(argv + 1)) == S("dictionary"))
        apply_dictionary(x, static_cast<t_dictionary *>(atom_getobj(argv + 1)));
    x->component->positionNearToolbarButton();
    return x;
}

// ownerview lives on the component, so the holder detaches from it before the component is
// deleted.
void holder_free(Holder *x) {
    if (x->component && x->component->ownerview) object_detach_byptr(x, x->component->ownerview);
    delete x->component;
    x->component = nullptr;
}

void m_vis(Holder *x) {
    if (x->component) x->component->vis(x->autodismiss != 0);
}

// Saves the holder's full bounds, border included, as the patcher's "defrect" before hiding, so
// the next showing can start there.
void m_invis(Holder *x) {
    if (!x->component) return;
    t_object *patcher = nullptr;
    if (object_obex_lookup(x->view, S("#P"), &patcher) == KIVO_ERR_NONE && patcher) {
        const auto b = x->component->getBounds();
        t_atom av[4];
        atom_setfloat(av, b.getX());
        atom_setfloat(av + 1, b.getY());
        atom_setfloat(av + 2, b.getWidth());
        atom_setfloat(av + 3, b.getHeight());
        object_attr_setvalueof(patcher, S("defrect"), 4, av);
    }
    x->component->invis();
}

// Returns the content rectangle in the holder's parent coordinates, which are screen pixels on the
// desktop. Example: a holder at (98,88) with content at local (2,12), 200x150, gives
// (100,100,200,150).
void m_getrect(Holder *x, t_rect *r) {
    if (!r || !x->component) return;
    auto *c = x->component;
    const auto inner = c->getContent() ? c->getContent()->getBounds() : c->getBorderSize().subtractedFrom(c->getLocalBounds());
    *r = {static_cast<double>(c->getX() + inner.getX()), static_cast<double>(c->getY() + inner.getY()),
          static_cast<double>(inner.getWidth()), static_cast<double>(inner.getHeight())};
}

void m_setrect(Holder *x, t_rect *r) {
    if (r && x->component) x->component->setrect(*r);
}

// A popover offers no component for focus.
void m_getdefaultfocuscomponent(Holder *, juce::Component **out) {
    if (out) *out = nullptr;
}

// The peer is null while the holder is off the desktop.
void m_getcomponentpeer(Holder *x, juce::ComponentPeer **out) {
    if (out) *out = x->component ? x->component->getPeer() : nullptr;
}

long m_one(Holder *) { return 1; }
long m_zero(Holder *) { return 0; }
void m_helpok(Holder *, long *out) {
    if (out) *out = 0;
}
void m_nothing(Holder *) {}
// Only a "free" from the current owner is handled. Clearing the owner stops toolbar lookups on a
// freed object.
void m_notify(Holder *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg == S("free") && x->component && sender && sender == x->component->ownerview) {
        object_detach_byptr(x, sender);
        x->component->ownerview = nullptr;
    }
}
// The holder stands as its own window.
t_object *m_getwind(Holder *x) { return &x->ob; }
// Yields a native handle only while the holder is on the desktop.
void *m_getsyswind(Holder *x) {
    auto *peer = x->component ? x->component->getPeer() : nullptr;
    return peer ? peer->getNativeHandle() : nullptr;
}

// bordercolor is declared float32 but carries four parts.
void initclass() {
    if (s_holderclass) return;
    t_class *c = class_new("jpopupholder", as_method(holder_new), as_method(holder_free),
                           static_cast<long>(sizeof(t_jpopupholder)), nullptr, AT_GIMME, 0);
    add_attr(c, "ownerview", "object", as_method(ownerview_get), as_method(ownerview_set));
    add_attr(c, "toolbarcmd", "symbol", as_method(toolbarcmd_get), as_method(toolbarcmd_set));
    add_attr(c, "autodismiss", "char", as_method(autodismiss_get), as_method(autodismiss_set));
    add_attr(c, "followownerview", "char", as_method(flag_get<&Comp::followownerview>),
             as_method(flag_set<&Comp::followownerview>));
    add_attr(c, "ignorekeypresses", "char", as_method(flag_get<&Comp::ignorekeypresses>),
             as_method(flag_set<&Comp::ignorekeypresses>));
    add_attr(c, "positioninsidetoolbar", "char", as_method(flag_get<&Comp::positioninsidetoolbar>),
             as_method(flag_set<&Comp::positioninsidetoolbar>));
    add_attr(c, "drawarrow", "char", as_method(flag_get<&Comp::drawarrow>), as_method(drawarrow_set));
    add_attr(c, "candragbackground", "char", as_method(flag_get<&Comp::candragbackground>),
             as_method(flag_set<&Comp::candragbackground>));
    add_attr(c, "clickscreenshouldblockmouse", "char", as_method(flag_get<&Comp::clickscreenshouldblockmouse>),
             as_method(clickscreen_set));
    add_attr(c, "borderthickness", "float32", as_method(float_get<&Comp::borderthickness>),
             as_method(borderthickness_set));
    add_attr(c, "bordercornersize", "float32", as_method(float_get<&Comp::bordercornersize>),
             as_method(float_repaint_set<&Comp::bordercornersize>));
    add_attr(c, "bordercolor", "float32", as_method(bordercolor_get), as_method(bordercolor_set));
    add_attr(c, "toolbaroffset", "float32", as_method(float_get<&Comp::toolbaroffset>),
             as_method(float_repaint_set<&Comp::toolbaroffset>));
    add_attr(c, "animationtime", "float32", as_method(int_get<&Comp::animationtime>), as_method(animationtime_set));
    add_attr(c, "animationgrowpos", "char", as_method(int_get<&Comp::animationgrowpos>),
             as_method(animationgrowpos_set));
    add_attr(c, "followedges", "char", as_method(int_get<&Comp::followedges>), as_method(followedges_set));

    class_addmethod(c, as_method(m_vis), "vis", AT_CANT, 0);
    class_addmethod(c, as_method(m_invis), "invis", AT_CANT, 0);
    class_addmethod(c, as_method(m_getrect), "getrect", AT_CANT, 0);
    class_addmethod(c, as_method(m_setrect), "setrect", AT_CANT, 0);
    class_addmethod(c, as_method(m_getdefaultfocuscomponent), "getdefaultfocuscomponent", AT_CANT, 0);
    class_addmethod(c, as_method(m_getcomponentpeer), "getcomponentpeer", AT_CANT, 0);
    class_addmethod(c, as_method(m_one), "paintsbackground", AT_CANT, 0);
    class_addmethod(c, as_method(m_helpok), "helpok", AT_CANT, 0);
    class_addmethod(c, as_method(m_notify), "notify", AT_CANT, 0);
    // What a patcher view asks of any window it has; a popover answers as
    // a window that is itself, holds no references and takes no focus.
    class_addmethod(c, as_method(m_nothing), "retain", AT_CANT, 0);
    class_addmethod(c, as_method(m_nothing), "release", AT_CANT, 0);
    class_addmethod(c, as_method(m_getwind), "getwind", AT_CANT, 0);
    class_addmethod(c, as_method(m_getsyswind), "getsyswind", AT_CANT, 0);
    class_addmethod(c, as_method(m_zero), "focusonvis", AT_CANT, 0);
    // s_holderclass is set only after registration, so jpopupholder_component starts answering
    // once the class is complete.
    class_register(S("nobox"), c);
    s_holderclass = c;
}

} // namespace
} // namespace kivo::win

// C entry point that registers the class. Repeat calls do nothing.
extern "C" void jpopupholder_initclass(void) { kivo::win::initclass(); }
