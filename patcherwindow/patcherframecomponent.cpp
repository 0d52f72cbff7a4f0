/*
 * The frame of a patcher window (see patcherframecomponent.h for the
 * pieces, their z-order and the animation states).
 *
 * How the layout works. The frame's room is shared, from the outside in,
 * by the toolbars that take room (fixed mode: all that have items; dynamic
 * mode: the pinned ones), the bars under the top toolbar that push the
 * patcher down (the message bar always; the find bar unless it floats with
 * an auto-hiding top toolbar), the drawer with its divider at the right,
 * and the content. A toolbar that does not take room still lies at its
 * edge: hidden just outside the content, or shown over it by the auto-hide
 * (patchertoolbar_autohide.cpp), which then keeps its bounds itself.
 *
 * While the window itself is animated (a toolbar pinned or unpinned, the
 * drawer opening), the content keeps its size and its place on screen: the
 * focus container is shifted against the window's move, and the toolbar
 * that caused the change is pinned to the window's moving edge.
 */
#include "patcherwindow/patcherframecomponent.h"

#include <algorithm>
#include <cmath>

#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/linklist.h"
#include "patcher/jpatcher.h"
#include "kivo/obex.h"
#include "kivo/symbol.h"
#include "patcher/patcher_services.h"
#include "patcherview/patchercomponent.h"
#include "patcherwindow/favoritesave.h"
#include "patcherwindow/patchertabbedcomponent.h"
#include "patcherwindow/patchertoolbaritem.h"
#include "patcherwindow/toolbar_autohide.h"
#include "kivo/jdesktop.h"
#include "kivo/post.h"
#include "ui/findcomponent.h"
#include "windows/kivotoplevelwindow.h"

namespace {

// Animation lengths in milliseconds: the find bar's slide, the message bar's slide and the window
// or content resize. The drawer's minimum width decides both when a divider drag closes the drawer
// and when a command-key window resize stops shrinking the drawer.
constexpr int kFindBarMs = 150;
constexpr int kMessageBarMs = 250;
constexpr int kWindowMs = 200;
constexpr int kDrawerMinWidth = 50;

// Shorthand for gensym, which the frame uses for every message and attribute name it sends to
// views and patchers.
t_symbol *sym(const char *s) { return gensym(s); }

// Toolbars in the order the frame's operations walk them.
constexpr int kBottom = PatcherToolbarComponent::bottom, kTop = PatcherToolbarComponent::top,
              kLeft = PatcherToolbarComponent::left, kRight = PatcherToolbarComponent::right;

// Sends a named message to a view, which writes a component pointer into c. It does so only when
// the view answers that message, so a null view or a view without the method gives null.
juce::Component *ask_component(t_object *view, const char *message) {
    juce::Component *c = nullptr;
    if (view && zgetfn(view, sym(message))) object_method(view, sym(message), &c);
    return c;
}

// True when the currently focused component is c itself or lies anywhere inside it. A null c, or
// no focused component, gives false.
bool has_focus_within(const juce::Component *c) {
    if (!c) return false;
    auto *focused = juce::Component::getCurrentlyFocusedComponent();
    return focused && (focused == c || c->isParentOf(focused));
}

} // namespace

// ---- ComponentPositioner

ComponentPositioner::ComponentPositioner(juce::Component &ref, juce::Component &t, ReferenceEdge e,
                                         PositioningMode m)
    : reference(&ref), target(&t), edge(e), mode(m) {
    // Listens to the reference so that componentBeingDeleted can drop the pointer before the
    // reference goes away.
    reference->addComponentListener(this);
}

// A reference that was already deleted has been set to null, so no listener is removed from a dead
// component.
ComponentPositioner::~ComponentPositioner() {
    if (reference) reference->removeComponentListener(this);
}

// Once the reference is gone, updateBounds stops doing anything instead of reading freed memory.
void ComponentPositioner::componentBeingDeleted(juce::Component &c) {
    if (&c == reference) {
        c.removeComponentListener(this);
        reference = nullptr;
    }
}

// Move mode keeps T's size and puts it against R's edge, shifted by d. For example, bottom with
// R's bottom at 40 and d of -30 sets T.y to 10. Resize mode keeps T's far edge fixed and stretches
// its near edge to R's edge plus d, clamped at zero size. For example, right with R's right at 20
// and T spanning 0 to 100 gives x 20 and width 80.
juce::Rectangle<int> ComponentPositioner::place(juce::Rectangle<int> R, juce::Rectangle<int> T, ReferenceEdge edge,
                                                PositioningMode mode, int d) {
    if (mode == move) {
        switch (edge) {
        case left: return T.withX(R.getX() + d - T.getWidth());
        case right: return T.withX(R.getRight() + d);
        case top: return T.withY(R.getY() + d - T.getHeight());
        case bottom: return T.withY(R.getBottom() + d);
        }
        // Reached only for an edge outside the four enum values; T comes back unchanged.
        return T;
    }
    switch (edge) {
    case left: return T.withWidth(std::max(0, R.getX() + d - T.getX()));
    case right: {
        const int newLeft = R.getRight() + d;
        return {newLeft, T.getY(), std::max(0, T.getRight() - newLeft), T.getHeight()};
    }
    case top: return T.withHeight(std::max(0, R.getY() + d - T.getY()));
    case bottom: {
        const int newTop = R.getBottom() + d;
        return {T.getX(), newTop, T.getWidth(), std::max(0, T.getBottom() - newTop)};
    }
    }
    return T;
}

// The positioner's offset is added to the reference edge each time, so callers change the offset
// first and then call this.
void ComponentPositioner::updateBounds() {
    if (!reference || !target) return;
    target->setBounds(place(reference->getBounds(), target->getBounds(), edge, mode, offset));
}

// ---- PatcherFrameBarContainerComponent

PatcherFrameBarContainerComponent::PatcherFrameBarContainerComponent(PatcherFrameComponent &f, juce::Component &above,
                                                                     juce::Component *b)
    : frame(f),
      left(*f.getPatcherToolbarComponent(kLeft), *this, ComponentPositioner::right, ComponentPositioner::resize),
      top(above, *this, ComponentPositioner::bottom, ComponentPositioner::move),
      right(*f.getPatcherToolbarComponent(kRight), *this, ComponentPositioner::left, ComponentPositioner::resize) {
    // Clicks on empty parts of the container fall through to what lies below; the bar inside still
    // gets its own clicks.
    setInterceptsMouseClicks(false, true);
    // The bar sets the container's size, and the top positioner's offset depends on that height,
    // so this runs after all three positioners exist.
    setBarComponent(b);
}

PatcherFrameBarContainerComponent::~PatcherFrameBarContainerComponent() {
    // The frame deletes the bars; they stop being children here first.
    if (bar) removeChildComponent(bar);
    // Cleared so that nothing later treats the deleted bar as a child.
    bar = nullptr;
}

// Left and right stretch the container between the side toolbars; top moves it under the component
// above it.
void PatcherFrameBarContainerComponent::applyPositioners() {
    left.updateBounds();
    top.updateBounds();
    right.updateBounds();
}

// When the bar is taken away (b null), a snapshot of the current pixels is kept so paint can still
// draw the old bar while the container slides out. A new bar drops the snapshot and sizes the
// container to the bar.
void PatcherFrameBarContainerComponent::setBarComponent(juce::Component *b) {
    if (bar) {
        if (!b) snapshot = createComponentSnapshot(getLocalBounds(), true);
        removeChildComponent(bar);
    }
    bar = b;
    if (bar) {
        snapshot = {};
        setSize(bar->getWidth(), bar->getHeight());
        addAndMakeVisible(bar);
    }
    // A hidden container is tucked behind the component above it. Its offset is minus its height,
    // so its bottom meets that component's bottom: a 24-pixel bar under a component ending at 30
    // sits at y 6.
    top.setOffset(shown ? 0 : -getHeight());
    resized();
    applyPositioners();
}

// Does nothing if the state does not change. Otherwise the positioner computes the end rectangle,
// the container is put back at its start, and the animator runs from start to end. The speeds 3 to
// 0 give a fast start that slows to a stop.
void PatcherFrameBarContainerComponent::animateBar(bool show, int ms) {
    if (shown == show) return;
    shown = show;
    const auto before = getBounds();
    top.setOffset(show ? 0 : -getHeight());
    top.updateBounds();
    const auto after = getBounds();
    auto &animator = juce::Desktop::getInstance().getAnimator();
    // A zero or negative time jumps straight to the end. The running animation is cancelled first
    // so that it cannot pull the container back afterwards.
    if (ms < 1) {
        animator.cancelAnimation(this, false);
        setBounds(after);
        return;
    }
    setBounds(before);
    animator.animateComponent(this, after, 1.0f, ms, false, 3.0, 0.0);
}

// The snapshot is drawn only while there is no bar, which is the removal case in setBarComponent.
void PatcherFrameBarContainerComponent::paint(juce::Graphics &g) {
    if (!bar && snapshot.isValid()) g.drawImageAt(snapshot, 0, 0);
}

// The bar always fills the container; the positioners size the container itself.
void PatcherFrameBarContainerComponent::resized() {
    if (bar) bar->setBounds(getLocalBounds());
}

// ---- PatcherFrameComponentFocusContainer

PatcherFrameComponentFocusContainer::PatcherFrameComponentFocusContainer(PatcherFrameComponent &f) : frame(f) {
    // The container is only a parent; clicks reach the canvas, toolbars and bars inside it.
    setInterceptsMouseClicks(false, true);
    // It takes focus only to hand it on in focusGained.
    setWantsKeyboardFocus(true);
    // Global focus changes are watched so the container knows which of its children last had
    // focus.
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherFrameComponentFocusContainer::~PatcherFrameComponentFocusContainer() {
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    // Children belong to the frame's fields, which delete them; the canvas
    // belongs to the view. Here they only stop being children.
    removeAllChildren();
}

void PatcherFrameComponentFocusContainer::globalFocusChanged(juce::Component *focused) {
    // Only focus that lands inside this container is recorded; focus elsewhere leaves the last
    // child as it was.
    if (focused && isParentOf(focused)) lastFocusedChild = focused;
}

// When the container itself gets focus it passes it on: to the child that last had it if that
// child still exists, otherwise to the active patcher's component.
void PatcherFrameComponentFocusContainer::focusGained(FocusChangeType) {
    if (auto *last = lastFocusedChild.getComponent()) {
        last->grabKeyboardFocus();
        return;
    }
    if (auto *c = frame.getActivePatcherComponent()) c->grabKeyboardFocus();
}

// When focus enters the container, the active view is activated if its "active" attribute is zero.
// Focus outside the container, or no active view, does nothing.
void PatcherFrameComponentFocusContainer::focusOfChildComponentChanged(FocusChangeType) {
    auto *focused = juce::Component::getCurrentlyFocusedComponent();
    if (!focused || !isParentOf(focused)) return;
    t_object *view = frame.getActivePatcherview();
    if (!view) return;
    if (!object_attr_getlong(view, sym("active"))) object_method(view, sym("activate"), reinterpret_cast<void *>(1L));
}

// ---- PatcherFrameClickScreenComponent

PatcherFrameClickScreenComponent::PatcherFrameClickScreenComponent(PatcherFrameComponent &f, t_object *o)
    : frame(f), owner(o) {
    // The screen takes clicks itself and has no children that could take them.
    setInterceptsMouseClicks(true, false);
}

void PatcherFrameClickScreenComponent::mouseDown(const juce::MouseEvent &) {
    // A click anywhere on the screen is passed on to its owner as "clickinscreen"; a null owner
    // ignores it.
    if (owner) object_method(owner, sym("clickinscreen"));
}

// ---- PatcherFrameComponent: construction

PatcherFrameComponent::PatcherFrameComponent(t_object *view) : patcherview(view) {
    // Everything below depends on the view; it is only asserted, not checked.
    jassert(view != nullptr);
    setWantsKeyboardFocus(false);
    setOpaque(true);

    // All content, toolbars and bars live in this container, so layout can shift it against the
    // window's move during an animation.
    focusContainer = std::make_unique<PatcherFrameComponentFocusContainer>(*this);
    addAndMakeVisible(*focusContainer);

    // The canvas belongs to the view; the frame only hosts it.
    patcherComponent = ask_component(view, "patchercomponent");
    if (auto *c = patcherComponent.getComponent()) focusContainer->addAndMakeVisible(c);

    // A visible toolbar asks for dynamic mode, which setToolbarMode may lower to fixed. With
    // animate false no window planning happens, since the toolbars do not exist yet.
    const bool toolbarvisible = object_attr_getlong(view, sym("toolbarvisible")) != 0;
    setToolbarMode(toolbarvisible ? PatcherToolbarComponent::toolbarModeDynamic
                                  : PatcherToolbarComponent::toolbarModeHidden,
                   false);

    // Each toolbar asks the frame for the others while it fills, so each
    // is in place before the next is made.
    for (int p : {kBottom, kTop, kLeft, kRight}) {
        // Created bottom, top, left, right. The bar containers below look up the left and right
        // toolbars, so every toolbar must exist before them.
        toolbars[p] = std::make_unique<PatcherToolbarComponent>(this, static_cast<PatcherToolbarComponent::Position>(p));
        // Added hidden; they are shown at the end only if they have items.
        focusContainer->addChildComponent(*toolbars[p]);
    }
    // A toolbar is made before it has a place: it lies just outside the
    // content until the first layout.
    formatBarContainer = std::make_unique<PatcherFrameBarContainerComponent>(*this, *toolbars[kTop], nullptr);
    findBar = std::make_unique<FindComponent>(true);
    findBarContainer = std::make_unique<PatcherFrameBarContainerComponent>(*this, *formatBarContainer, findBar.get());
    messageBar = std::make_unique<MessageBarComponent>();
    // The frame handles the message bar's clicks (messageBarClicked and the two button handlers).
    messageBar->addListener(this);
    messageBarContainer =
        std::make_unique<PatcherFrameBarContainerComponent>(*this, *findBarContainer, messageBar.get());

    // A toolbar with no items stays hidden and takes no room in layout.
    for (auto &t : toolbars) t->setVisible(t->getNumItems() > 0);
    focusContainer->addAndMakeVisible(*messageBarContainer);
    focusContainer->addAndMakeVisible(*findBarContainer);
    focusContainer->addAndMakeVisible(*formatBarContainer);
    // Back to front: content, left, right, message, find, format, top,
    // bottom.
    toolbars[kLeft]->toBehind(messageBarContainer.get());
    toolbars[kRight]->toBehind(messageBarContainer.get());
    toolbars[kTop]->toFront(false);
    toolbars[kBottom]->toFront(false);

    // Resizes of the content make the frame lay out again, in componentMovedOrResized.
    if (auto *c = patcherComponent.getComponent()) c->addComponentListener(this);
    // The animator's change messages call changeListenerCallback, which finishes a window or
    // content animation once it stops.
    juce::Desktop::getInstance().getAnimator().addChangeListener(this);
    favoriteSave = std::make_unique<FavoriteSaveComponent>(*this);
    // Until this is set, layout and updateTabs do nothing, so the calls made while the parts are
    // built cannot act on a half-built frame.
    constructed = true;
    // A patcher that already has tab entries opens with its tabs, once the
    // view has its window: the tab pages' views share it.
    juce::Component::SafePointer<PatcherFrameComponent> self(this);
    // Deferred with a safe pointer: if the frame is deleted before the call runs, the call does
    // nothing.
    juce::MessageManager::callAsync([self] {
        if (self) self->updateTabs();
    });
}

PatcherFrameComponent::~PatcherFrameComponent() {
    // Stops listening first, so no later animator notification reaches a frame that is being taken
    // apart.
    juce::Desktop::getInstance().getAnimator().removeChangeListener(this);
    auto &animator = juce::Desktop::getInstance().getAnimator();
    // Running slides are cancelled without jumping to their end, so nothing is moved while it is
    // being deleted.
    for (juce::Component *c : {static_cast<juce::Component *>(findBarContainer.get()),
                               static_cast<juce::Component *>(messageBarContainer.get())})
        if (c) animator.cancelAnimation(c, false);
    for (auto &t : toolbars)
        if (t) animator.cancelAnimation(t.get(), false);
    // Unregistered before the message bar and this frame go away.
    if (messageBar) messageBar->removeListener(this);
    // The strip cleans its owner up; the tab pages' views go with the tab
    // component, the root's canvas stays with its view.
    favoriteSave.reset();
    // The tab component stops reporting resizes before it is deleted.
    if (tabbedComponent) {
        tabbedComponent->removeComponentListener(this);
        tabbedComponent.reset();
    }
    // The canvas stays alive with its view, so it is taken out of the container only while it is
    // still its child. It also stops sending resizes to a frame that no longer exists.
    if (auto *c = patcherComponent.getComponent()) {
        c->removeComponentListener(this);
        if (c->getParentComponent() == focusContainer.get()) focusContainer->removeChildComponent(c);
    }
    // The divider loses its listener before anything is deleted, so no drag callback reaches the
    // frame.
    if (divider) divider->setListener(nullptr);
    clickScreen.reset();
    drawer.reset();
    divider.reset();
    // The containers let go of their bars first; the toolbars go before
    // the focus container they lie in.
    messageBarContainer.reset();
    findBarContainer.reset();
    formatBarContainer.reset();
    messageBar.reset();
    findBar.reset();
    // Toolbars are deleted in the reverse of the order they were created in, after the bars that
    // were positioned against them.
    for (int p : {kRight, kLeft, kTop, kBottom}) toolbars[p].reset();
    // Last, once nothing refers to it any more.
    focusContainer.reset();
}

// ---- look-ups

t_object *PatcherFrameComponent::getActivePatcherview() const {
    // The current tab's view when there are tabs and one is selected; otherwise the root view.
    if (tabbedComponent)
        if (t_object *view = tabbedComponent->getCurrentTabPatcherview()) return view;
    return patcherview;
}

// While there are tabs, the whole tab component (tab bar and pages) is the content that layout
// sizes.
juce::Component *PatcherFrameComponent::getContentComponent() const {
    if (tabbedComponent) return tabbedComponent.get();
    return patcherComponent.getComponent();
}

// Null when there are no tabs, unlike getActivePatcherview, which falls back to the root view.
t_object *PatcherFrameComponent::getCurrentTabPatcherview() const {
    return tabbedComponent ? tabbedComponent->getCurrentTabPatcherview() : nullptr;
}

// False when there are no tabs or the view belongs to none of them. Otherwise the tab is selected
// and true comes back.
bool PatcherFrameComponent::showTabForPatcherview(t_object *view) {
    if (!tabbedComponent) return false;
    const int index = tabbedComponent->getIndexForPatcherview(view);
    if (index < 0) return false;
    tabbedComponent->setCurrentTabIndex(index, true);
    return true;
}

// Needs both the strip and an owner; a null owner leaves the strip as it is.
void PatcherFrameComponent::showFavoriteSave(t_object *owner) {
    if (!favoriteSave || !owner) return;
    favoriteSave->setOwner(owner);
    favoriteSave->activate(true);
}

// Asked through the same message as the root canvas, so a tab's view answers with its own
// component.
juce::Component *PatcherFrameComponent::getActivePatcherComponent() const {
    return ask_component(getActivePatcherview(), "patchercomponent");
}

// Any position outside 0 to 3 gives null instead of indexing past the array.
PatcherToolbarComponent *PatcherFrameComponent::getPatcherToolbarComponent(int position) const {
    return position >= 0 && position < 4 ? toolbars[static_cast<size_t>(position)].get() : nullptr;
}

// Toolbars are searched bottom, top, left, right; the first toolbar holding the command wins.
PatcherToolbarItemComponent *PatcherFrameComponent::getToolbarItemForCommand(t_symbol *command) const {
    for (int p : {kBottom, kTop, kLeft, kRight})
        if (toolbars[p])
            if (auto *item = toolbars[p]->getToolbarItemComponent(command)) return item;
    return nullptr;
}

// On a hit, the item's screen rectangle and the toolbar's position index are written. On a miss,
// both outputs are zeroed and false comes back.
bool PatcherFrameComponent::getToolbarItemScreenBounds(t_symbol *command, juce::Rectangle<int> &bounds,
                                                       long &position) {
    for (int p : {kBottom, kTop, kLeft, kRight})
        if (toolbars[p])
            if (auto *item = toolbars[p]->getToolbarItemComponent(command)) {
                bounds = item->getScreenBounds();
                position = p;
                return true;
            }
    bounds = {};
    position = 0;
    return false;
}

// ---- toolbar mode and forwarding

void PatcherFrameComponent::setToolbarMode(int mode, bool animate) {
    // Any window animation in progress is finished first, so it ends under the old mode before the
    // new one is applied.
    cancelCurrentWindowAnimation();
    // Only modes 0 to 2 are accepted; anything else becomes fixed.
    if (mode < 0 || mode > 2) mode = PatcherToolbarComponent::toolbarModeFixed;
    // Dynamic mode is kept only for the two toolbar ids named here; any other id falls back to
    // fixed.
    if (mode == PatcherToolbarComponent::toolbarModeDynamic) {
        t_symbol *id = object_attr_getsym(patcherview, sym("toolbarid"));
        if (id != sym("patchereditor") && id != sym("hosteditor9")) mode = PatcherToolbarComponent::toolbarModeFixed;
    }
    toolbarMode = static_cast<PatcherToolbarComponent::PatcherToolbarMode>(mode);
    // With animation, toolbarModeChanged makes the layout keep every toolbar's full size while the
    // window resizes; changeListenerCallback clears it.
    if (animate) {
        toolbarModeChanged = true;
        updateWindowBounds();
    }
}

void PatcherFrameComponent::invalidateToolbar() {
    for (auto &t : toolbars)
        if (t) t->updateToolbar();
}

// A toolbar whose items were all removed is hidden, and the layout gives its room back.
void PatcherFrameComponent::toolbarChanged() {
    for (auto &t : toolbars)
        if (t) {
            t->toolbarChanged();
            t->setVisible(t->getNumItems() > 0);
        }
    layout();
}

void PatcherFrameComponent::updateToolbarTimers() {
    for (auto &t : toolbars)
        if (t) t->updateTimer();
}

// changingComponent tells the size helpers and layout which toolbar to keep at full size and glue
// to the window's moving edge.
void PatcherFrameComponent::notifyToolbarPinChanged(PatcherToolbarComponent *toolbar) {
    changingComponent = toolbar;
    updateWindowBounds();
}

// Side bits are 1 left, 2 top, 4 right and 8 bottom, as in getUnpinnedToolbars. Any other value,
// including a mix of bits, is ignored.
void PatcherFrameComponent::unlockUnpinnedToolbar(long side) {
    int p = -1;
    switch (side) {
    case 1: p = kLeft; break;
    case 2: p = kTop; break;
    case 4: p = kRight; break;
    case 8: p = kBottom; break;
    default: return;
    }
    if (toolbars[p]) toolbars[p]->lockDynamicToolbar(false);
}

// Sets one bit for each toolbar that has items and is not pinned. Left and bottom unpinned give 1
// | 8 = 9.
long PatcherFrameComponent::getUnpinnedToolbars() const {
    long bits = 0;
    const std::pair<int, long> sides[] = {{kLeft, 1}, {kTop, 2}, {kRight, 4}, {kBottom, 8}};
    for (auto [p, bit] : sides)
        if (toolbars[p] && toolbars[p]->getNumItems() > 0 && !toolbars[p]->isPinned()) bits |= bit;
    return bits;
}

std::unique_ptr<juce::Component> PatcherFrameComponent::createToolbarPin(PatcherToolbarComponent &toolbar) {
    return std::make_unique<PatcherToolbarPinComponent>(toolbar);
}

std::unique_ptr<juce::MouseListener>
PatcherFrameComponent::createToolbarPatcherListener(PatcherToolbarComponent &toolbar) {
    return std::make_unique<PatcherToolbarPatcherComponentMouseListener>(toolbar, *this);
}

// ---- the bar stack

kivo::pv::FindBar *PatcherFrameComponent::getFindBar() { return findBar.get(); }

// Reports the container's shown state, not the find bar's own visibility, which setFindVisible
// always sets to true.
bool PatcherFrameComponent::isFindVisible() const { return findBarContainer && findBarContainer->isShownWithBar(); }

bool PatcherFrameComponent::isFormatPaletteVisible() const {
    return formatBarContainer && formatBarContainer->isShownWithBar();
}

// Focus is checked before the bar hides. If the find bar had it, focus goes back to the root
// canvas so it is not left on a component sliding out of view.
void PatcherFrameComponent::setFindVisible(bool visible, bool showSelectAll) {
    if (!findBar) return;
    const bool hadFocus = has_focus_within(findBar.get());
    findBar->setSelectAllVisible(showSelectAll);
    findBar->setVisible(true);
    findBar->activateFind(visible);
    findBarContainer->animateBar(visible, kFindBarMs);
    if (hadFocus && !visible)
        if (auto *c = patcherComponent.getComponent()) c->grabKeyboardFocus();
    layout();
}

// Shows obtrusive error 0 of the view's patcher. The text is prefixed with the class name of the
// object that raised it, if any, and missing strings become empty.
void PatcherFrameComponent::updateObtrusiveErrors() {
    t_object *patcher = patcherview ? object_attr_getobj(patcherview, sym("patcher")) : nullptr;
    if (!patcher || !messageBar) return;
    t_object *object = nullptr;
    const char *message = nullptr, *linktext = nullptr, *hyperlink = nullptr;
    t_symbol *dontshow = nullptr;
    jpatcher_get_obtrusiveerror(patcher, 0, &object, &message, nullptr, nullptr, &linktext, &hyperlink, &dontshow);
    const juce::String prefix = object ? juce::String::fromUTF8(object_classname(object)->name) : juce::String();
    auto text = [](const char *s) { return s ? juce::String::fromUTF8(s) : juce::String(); };
    const bool empty =
        messageBar->setMessage(prefix, text(message), text(linktext), text(hyperlink), dontshow, juce::String());
    // setMessage reports an empty message, which hides the bar. No animation runs while the
    // message bar has no height.
    if (messageBar->getHeight() > 0) messageBarContainer->animateBar(!empty, kMessageBarMs);
    layout();
}

// Tabs come and go with the patcher's tab list. When the list becomes non-empty, a tab component
// takes the canvas's place and bounds at the back of the container. When it empties, the canvas
// returns at the tab component's bounds. The resize listener always moves to whichever one is the
// content.
void PatcherFrameComponent::updateTabs() {
    if (!constructed) return;
    t_object *patcher = object_attr_getobj(patcherview, sym("patcher"));
    t_jpatcher *p = jpatcher_cast(patcher);
    // A root view without a patcher leaves the tabs as they are.
    if (!p) return;
    const bool wanted = p->tabs && linklist_getsize(p->tabs) > 0;
    if (wanted && !tabbedComponent) {
        if (auto *c = patcherComponent.getComponent()) c->removeComponentListener(this);
        tabbedComponent = std::make_unique<PatcherTabbedComponent>(patcherview);
        if (auto *c = patcherComponent.getComponent()) tabbedComponent->setBounds(c->getBounds());
        focusContainer->addAndMakeVisible(*tabbedComponent, 0);
        tabbedComponent->addComponentListener(this);
    } else if (!wanted && tabbedComponent) {
        const auto bounds = tabbedComponent->getBounds();
        tabbedComponent->removeComponentListener(this);
        tabbedComponent.reset();
        if (auto *c = patcherComponent.getComponent()) {
            c->setBounds(bounds);
            focusContainer->addAndMakeVisible(c, 0);
            c->addComponentListener(this);
        }
    }
    if (tabbedComponent) tabbedComponent->updateTabs();
    layout();
}

// The top toolbar "floats" when it exists, the mode is not hidden and it is unpinned. The message
// bar then always takes room, and the find and format bars take room only when it does not float.
// With message 30 and find 28 shown and a floating toolbar, the result is 30.
int PatcherFrameComponent::getHeightOfTopBarsThatCurrentlyConsumePatcherSpace() const {
    const PatcherToolbarComponent *topbar = toolbars[kTop].get();
    const bool floating = topbar && toolbarMode != PatcherToolbarComponent::toolbarModeHidden && !topbar->isPinned();
    int h = 0;
    if (messageBarContainer && messageBarContainer->isShownWithBar()) h += messageBarContainer->getHeight();
    if (!floating) {
        if (findBarContainer && findBarContainer->isShownWithBar()) h += findBarContainer->getHeight();
        if (formatBarContainer && formatBarContainer->isShownWithBar()) h += formatBarContainer->getHeight();
    }
    return h;
}

// Every shown bar counts here, floating or not; sizeClickScreen uses this.
int PatcherFrameComponent::getHeightOfAllTopBars() const {
    int h = 0;
    for (auto *c : {formatBarContainer.get(), findBarContainer.get(), messageBarContainer.get()})
        if (c && c->isShownWithBar()) h += c->getHeight();
    return h;
}

// Only the format bar is meant to hide together with the top toolbar.
int PatcherFrameComponent::getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar() const {
    return formatBarContainer && formatBarContainer->isShownWithBar() ? formatBarContainer->getHeight() : 0;
}

bool PatcherFrameComponent::anyTopBarsHaveFocus() const {
    return has_focus_within(findBarContainer.get()) || has_focus_within(formatBarContainer.get()) ||
           has_focus_within(messageBarContainer.get());
}

// ---- sizes

int PatcherFrameComponent::getToolbarHeightForLayout(const PatcherToolbarComponent *t) const {
    if (!t || !t->isVisible() || t->isVerticalPosition()) return 0;
    if (windowAnimating && (toolbarModeChanged || t == changingComponent)) return t->getHeight();
    return t->shouldToolbarBeShowing() ? t->getHeight() : 0;
}

// The same rule as the height helper, for the left and right toolbars.
int PatcherFrameComponent::getToolbarWidthForLayout(const PatcherToolbarComponent *t) const {
    if (!t || !t->isVisible() || !t->isVerticalPosition()) return 0;
    if (windowAnimating && (toolbarModeChanged || t == changingComponent)) return t->getWidth();
    return t->shouldToolbarBeShowing() ? t->getWidth() : 0;
}

// The inverse of layout: turns a canvas rectangle into the frame rectangle around it. For r =
// (100,100,400,300) with a 40-pixel top toolbar, 30 pixels of bars and no tabs, side toolbars or
// drawer, the result is (100,30,400,370).
juce::Rectangle<int> PatcherFrameComponent::getBoundsForPatcherComponentBounds(juce::Rectangle<int> r) {
    const int tH = getToolbarHeightForLayout(toolbars[kTop].get());
    const int bH = getToolbarHeightForLayout(toolbars[kBottom].get());
    const int lW = getToolbarWidthForLayout(toolbars[kLeft].get());
    const int rW = getToolbarWidthForLayout(toolbars[kRight].get());
    // The canvas's rectangle: the tab bar lies above it too.
    const int barsH = getHeightOfTopBarsThatCurrentlyConsumePatcherSpace() +
                      (tabbedComponent ? PatcherTabbedComponent::tabBarDepth : 0);
    int right = rW;
    // Room for the divider and drawer is added only while the drawer is open and they are visible.
    if (drawerOpen) {
        if (divider && divider->isVisible()) right += divider->getWidth();
        if (drawer && drawer->isVisible()) right += drawer->getWidth();
    }
    return {r.getX() - lW, r.getY() - tH - barsH, std::max(0, r.getWidth() + lW + right),
            std::max(0, r.getHeight() + tH + barsH + bH)};
}

// The saved rectangle is grown upward by the bars and the tab bar. A y of 100 and height of 300
// with 30 pixels of bars become 70 and 330.
void PatcherFrameComponent::adjustPatcherRectForSave(t_rect *r) {
    if (!r) return;
    const int h = getHeightOfTopBarsThatCurrentlyConsumePatcherSpace() +
                  (tabbedComponent ? PatcherTabbedComponent::tabBarDepth : 0);
    r->y -= h;
    r->height += h;
}

// The content's bounds already include the tab bar, so only the toolbars and bars that take room
// are added. The drawer is left out.
juce::Rectangle<int> PatcherFrameComponent::getBoundsForPatcherAndVisibleBars() const {
    auto *c = getContentComponent();
    if (!c) return {};
    auto r = c->getBounds();
    const int lW = getToolbarWidthForLayout(toolbars[kLeft].get());
    const int rW = getToolbarWidthForLayout(toolbars[kRight].get());
    const int top = getToolbarHeightForLayout(toolbars[kTop].get()) + getHeightOfTopBarsThatCurrentlyConsumePatcherSpace();
    const int bH = getToolbarHeightForLayout(toolbars[kBottom].get());
    return {r.getX() - lW, r.getY() - top, r.getWidth() + lW + rW, r.getHeight() + top + bH};
}

// Zero whenever the drawer is closed, even though it keeps its width for the next opening.
long PatcherFrameComponent::getDrawerWidth() const { return drawerOpen && drawer ? drawer->getWidth() : 0; }

// ---- click screen

void PatcherFrameComponent::addClickScreen(t_object *owner, juce::BorderSize<int> border) {
    // A new screen replaces any earlier one.
    clickScreen = std::make_unique<PatcherFrameClickScreenComponent>(*this, owner);
    clickScreenBorder = border;
    sizeClickScreen();
    addAndMakeVisible(*clickScreen);
    setAlwaysOnTop(true);
}

void PatcherFrameComponent::removeClickScreen() { clickScreen.reset(); }

// Starts from the whole frame. Each nonzero border side leaves out the toolbar on that side, and
// the top bars are always left out by moving the top down. A frame of 800 by 600 with a 40-pixel
// top toolbar and 30 pixels of bars gives y 70 and height 530.
void PatcherFrameComponent::sizeClickScreen() {
    if (!clickScreen) return;
    int x = 0, y = 0, w = getWidth(), h = getHeight();
    auto *l = toolbars[kLeft].get(), *t = toolbars[kTop].get(), *r = toolbars[kRight].get(),
         *b = toolbars[kBottom].get();
    if (clickScreenBorder.getLeft() != 0) {
        x = l ? l->getWidth() : 0;
        // Seven pixels, not the toolbar's width: the screen's left edge
        // stops short of the patcher on purpose.
        w -= 7;
    }
    if (clickScreenBorder.getTop() != 0) {
        y = t ? t->getHeight() : 0;
        h -= y;
    }
    if (clickScreenBorder.getRight() != 0) w -= r ? r->getWidth() : 0;
    if (clickScreenBorder.getBottom() != 0) h -= b ? b->getHeight() : 0;
    const int bars = getHeightOfAllTopBars();
    y += bars;
    h -= bars;
    clickScreen->setBounds(x, y, std::max(0, w), std::max(0, h));
}

// ---- the window

juce::Component *PatcherFrameComponent::windowComponent() const { return getTopLevelComponent(); }

bool PatcherFrameComponent::isWindowFullScreen() const {
    auto *peer = getPeer();
    return peer && peer->isFullScreen();
}

// False when the top-level window is not a KivoTopLevelWindow.
bool PatcherFrameComponent::isUserSizingWindow() const {
    if (auto *w = dynamic_cast<KivoTopLevelWindow *>(windowComponent())) return w->isUserSizing();
    return false;
}

// Uses the display under the frame's centre, falling back to the primary display. An empty
// rectangle comes back if neither exists.
juce::Rectangle<int> PatcherFrameComponent::getMonitorRectReducedByWindowBorders() const {
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    const auto *d = displays.getDisplayForPoint(getScreenBounds().getCentre());
    if (!d) d = displays.getPrimaryDisplay();
    if (!d) return {};
    auto area = d->userArea;
    // The window manager's title bar: its real height where the peer knows
    // it, rather than a fixed one.
    if (auto *w = dynamic_cast<juce::DocumentWindow *>(windowComponent()))
        if (auto *peer = w->getPeer())
            if (auto frame = peer->getFrameSizeIfPresent()) area.removeFromTop(std::min(area.getHeight(), frame->getTop()));
    return area;
}

// Cancels with a jump to the final bounds, then runs the end-of-animation step directly, so flags,
// drawer visibility and layout are settled now rather than on a later animator message.
void PatcherFrameComponent::cancelCurrentWindowAnimation() {
    if (!windowAnimating && !contentAnimating) return;
    auto &animator = juce::Desktop::getInstance().getAnimator();
    if (windowAnimating) animator.cancelAnimation(windowComponent(), true);
    if (contentAnimating)
        if (auto *c = getContentComponent()) animator.cancelAnimation(c, true);
    changeListenerCallback(&animator);
}

// Plans the window around the content's current screen place and animates it there. When a drawer
// cannot fit on the monitor, or was closed by a drag, the window stays and the content's width is
// animated instead. Without a window or content, only a layout runs.
void PatcherFrameComponent::updateWindowBounds() {
    juce::Component *W = windowComponent();
    juce::Component *C = getContentComponent();
    if (!W || !C) {
        layout();
        return;
    }
    const int s = drawer ? drawer->getRememberedWidth() : 0;
    auto M = getMonitorRectReducedByWindowBorders();
    contentAnimating = false;
    const auto frameScreen = getScreenBounds();
    const int dividerW = divider ? divider->getWidth() : 0;
    if (changingComponent == drawer.get() && drawer) {
        // The drawer does not fit when the frame's left edge plus its width, the remembered drawer
        // width and the divider passes the monitor's right edge. For a frame at 600 that is 500
        // wide, a 300 drawer and a 6 divider, 1406 is past a monitor edge at 1280.
        if (drawerOpen && M.getRight() < frameScreen.getX() + s + getWidth() + dividerW) drawerDoesNotFit = true;
        if (drawerOpen && drawerClosedByDrag) drawerDoesNotFit = true;
    }
    // The start place that layout measures the content's drift from while the window animates.
    contentScreenBoundsAtStart = C->getScreenBounds();
    if (drawerDoesNotFit && drawerOpen && drawer) drawer->setSize(0, drawer->getHeight());

    // The content holds the tab bar over the canvas while there are tabs.
    auto T = getBoundsForPatcherComponentBounds(
        contentScreenBoundsAtStart.withTrimmedTop(tabbedComponent ? PatcherTabbedComponent::tabBarDepth : 0));
    if (changingComponent == drawer.get() && drawer) {
        // For a drawer change, the monitor's left edge is moved to the frame's left edge, so
        // clamping below cannot push the window left; the drawer grows to the right.
        const int cut = std::max(0, frameScreen.getX() - M.getX());
        M = M.withTrimmedLeft(std::min(cut, M.getWidth()));
    }
    // The window around the frame (its menu bar) moves and grows with it.
    const auto inW = W == this ? getLocalBounds() : W->getLocalArea(this, getLocalBounds());
    // The window's insets around the frame, so the window rectangle is the frame rectangle plus
    // those borders.
    const juce::BorderSize<int> around(inW.getY(), inW.getX(), W->getHeight() - inW.getBottom(),
                                       W->getWidth() - inW.getRight());
    auto WT = around.addedTo(T);
    // A window wider than the monitor is cut to fit; for a drawer change this also marks the
    // drawer as not fitting.
    if (WT.getWidth() > M.getWidth()) {
        WT.setWidth(M.getWidth());
        if (changingComponent == drawer.get()) drawerDoesNotFit = true;
    }
    if (WT.getHeight() > M.getHeight()) WT.setHeight(M.getHeight());
    juce::Point<int> shift;
    // Pushes the window right or down back onto the monitor. For example, x -20 with a monitor
    // starting at 0 gives a shift of 20.
    if (WT.getX() < M.getX()) shift.x = M.getX() - WT.getX();
    if (WT.getY() < M.getY()) shift.y = M.getY() - WT.getY();
    WT += shift;
    juce::Point<int> back;
    if (WT.getRight() > M.getRight()) back.x = M.getRight() - WT.getRight();
    if (WT.getBottom() > M.getBottom()) back.y = M.getBottom() - WT.getBottom();
    WT += back;
    // The content's start place moves with the window's correction, so layout does not count the
    // correction as drift.
    contentScreenBoundsAtStart += shift + back;

    auto &animator = juce::Desktop::getInstance().getAnimator();
    if (!drawerDoesNotFit && !drawerClosedByDrag) {
        windowAnimating = true;
        // A top-level window's bounds are screen bounds; anything else
        // lies in its parent.
        juce::Rectangle<int> target = WT;
        if (auto *parent = W->getParentComponent()) target = parent->getLocalArea(nullptr, WT);
        // Speeds 1 to 1 give a steady animation for the window.
        animator.animateComponent(W, target, 1.0f, kWindowMs, false, 1.0, 1.0);
        // Laid out at once, so the content is held in place from the first frame of the animation.
        layout();
        return;
    }
    // The content animates instead of the window. Opening narrows it by the remembered drawer
    // width; closing widens it by the divider and the drawer.
    auto target = C->getBounds();
    if (drawerOpen)
        target.setWidth(std::max(0, target.getWidth() - s));
    else
        target.setWidth(target.getWidth() + dividerW + (drawer ? drawer->getWidth() : 0));
    contentAnimating = true;
    animator.animateComponent(C, target, 1.0f, kWindowMs, false, 1.0, 1.0);
}

// Called on every animator change. It returns until neither the window nor the content is
// animating any more, then clears the animation state and lays out once with the container back at
// the origin.
void PatcherFrameComponent::changeListenerCallback(juce::ChangeBroadcaster *) {
    if (!windowAnimating && !contentAnimating) return;
    auto &animator = juce::Desktop::getInstance().getAnimator();
    if (animator.isAnimating(windowComponent())) return;
    if (auto *c = getContentComponent())
        if (animator.isAnimating(c)) return;
    windowAnimating = contentAnimating = toolbarModeChanged = false;
    changingComponent = nullptr;
    if (!drawerOpen) {
        if (divider) divider->setVisible(false);
        if (drawer) drawer->setVisible(false);
    }
    focusContainer->setTopLeftPosition(0, 0);
    layout();
    auto *pc = dynamic_cast<PatcherComponent *>(patcherComponent.getComponent());
    PatcherViewport *vp = pc ? pc->getViewport() : nullptr;
    if (!vp) return;
    if (!drawerOpen) {
        // After closing, the view is scrolled back to where it was before the drawer opened, but
        // only if the user has not scrolled since the drawer scrolled it.
        if (vp->getViewPosition() == viewPositionAfterScroll) {
            vp->setViewPosition(viewPositionBeforeDrawer.x, viewPositionBeforeDrawer.y);
            PatcherComponent::updateBoundsForPatcherComponent(pc);
        }
    } else if (drawerDoesNotFit) {
        viewPositionBeforeDrawer = vp->getViewPosition();
        pc->scrollSelectedObjectsIntoView(false);
        viewPositionAfterScroll = vp->getViewPosition();
    }
}

// ---- the drawer

void PatcherFrameComponent::openDrawer(juce::Component *content) {
    // The drawer and divider are created on first use and added hidden.
    if (!drawer) {
        drawer = std::make_unique<DrawerComponent>(patcherview);
        // During a window or content animation, the animation's own steps do the layout, so the
        // drawer's resize skips it.
        drawer->onResized = [this] {
            if (!windowAnimating && !contentAnimating) layout();
        };
        addChildComponent(*drawer);
    }
    if (!divider) {
        divider = std::make_unique<DividerComponent>(*drawer);
        divider->setListener(this);
        addChildComponent(*divider);
    }
    cancelCurrentWindowAnimation();
    // The content is replaced even when the drawer is already open; only a closed drawer opens and
    // plans the window.
    drawer->setContentComponent(content);
    if (drawerOpen) return;
    // Sized while still closed: the layout its resize runs must not give
    // its room away before the window is planned around the content.
    drawer->setSize(drawer->getRememberedWidth(), getHeight());
    drawerOpen = true;
    divider->setVisible(true);
    drawer->setVisible(true);
    changingComponent = drawer.get();
    updateWindowBounds();
}

void PatcherFrameComponent::closeDrawer(bool byDrag) {
    if (!drawer || !drawerOpen) return;
    cancelCurrentWindowAnimation();
    drawerOpen = false;
    changingComponent = drawer.get();
    // A closing drag makes updateWindowBounds widen the content instead of shrinking the window.
    drawerClosedByDrag = byDrag;
    updateWindowBounds();
}

void PatcherFrameComponent::updateDrawerButtonState(t_symbol *tabName) {
    if (drawer) drawer->updateDrawerButtonState(tabName);
}

// Only in dynamic mode: toolbars that are showing are hidden so they do not lie over the divider
// while it is dragged.
void PatcherFrameComponent::dividerBarDragStart() {
    if (toolbarMode != PatcherToolbarComponent::toolbarModeDynamic) return;
    for (int p : {kRight, kLeft, kTop, kBottom})
        if (toolbars[p] && toolbars[p]->isShowing()) toolbars[p]->hideDynamicToolbar(true);
}

void PatcherFrameComponent::dividerBarDragStop(juce::Rectangle<int>) {
    if (!drawer) return;
    // A drawer dragged below 50 pixels closes as a drag; any wider drawer's width is remembered
    // for the next opening.
    if (drawer->getWidth() < kDrawerMinWidth) {
        closeDrawer(true);
        return;
    }
    drawer->rememberWidth(drawer->getWidth());
}

// ---- the message bar

void PatcherFrameComponent::messageBarClicked(MessageBarComponent *) {
    // The error's object is looked up with its own patcher under "#P". An object in this view's
    // patcher is marked here with "tinge"; one in another patcher is shown through object_show. A
    // failed lookup, or no object, does nothing.
    t_object *patcher = object_attr_getobj(patcherview, sym("patcher"));
    if (!patcher) return;
    t_object *object = nullptr;
    jpatcher_get_obtrusiveerror(patcher, 0, &object, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!object) return;
    t_object *its = nullptr;
    if (object_obex_lookup(object, sym("#P"), &its) != KIVO_ERR_NONE || !its) return;
    if (its == patcher) {
        t_atom a;
        atom_setobj(&a, object);
        object_method(patcherview, sym("tinge"), reinterpret_cast<void *>(1L), &a, nullptr,
                      reinterpret_cast<void *>(1L), reinterpret_cast<void *>(1L), reinterpret_cast<void *>(0L));
    } else {
        object_show(1, &object, nullptr);
    }
}

void PatcherFrameComponent::messageBarClearButtonClicked(MessageBarComponent *) {
    // Clears obtrusive error 0, the same error that updateObtrusiveErrors shows.
    if (t_object *patcher = object_attr_getobj(patcherview, sym("patcher"))) jpatcher_clear_obtrusiveerror(patcher, 0);
}

void PatcherFrameComponent::messageBarLinkButtonClicked(MessageBarComponent *, juce::Button *button) {
    // Only hyperlink buttons are handled; the link's text and URL go to the patcher.
    auto *link = dynamic_cast<juce::HyperlinkButton *>(button);
    t_object *patcher = object_attr_getobj(patcherview, sym("patcher"));
    if (!link || !patcher) return;
    jpatcher_obtrusiveerror_linkclicked(patcher, link->getButtonText().toRawUTF8(),
                                        link->getURL().toString(false).toRawUTF8());
}

// ---- layout

void PatcherFrameComponent::componentMovedOrResized(juce::Component &c, bool, bool wasResized) {
    // Only resizes of the current content start a layout; moves are ignored, since layout itself
    // moves the content.
    if (wasResized && &c == getContentComponent()) layout();
}

void PatcherFrameComponent::resized() {
    // A new frame size makes the drawer's fit be judged afresh at the next drawer change.
    drawerDoesNotFit = false;
    layout();
    sizeClickScreen();
}

void PatcherFrameComponent::paint(juce::Graphics &g) {
    // Filled with the canvas's background, or white when the content is not a PatcherComponent.
    juce::Colour bg = juce::Colours::white;
    if (auto *pc = dynamic_cast<PatcherComponent *>(patcherComponent.getComponent()))
        bg = pc->getCurrentBackgroundColour();
    g.fillAll(bg);
}

// Sizes the content from the frame's room, then places the divider and drawer at its right and the
// toolbars around it. During a window animation, the focus container is shifted so the content
// keeps its screen place.
void PatcherFrameComponent::layout() {
    if (!constructed || !focusContainer) return;
    juce::Component *C = getContentComponent();
    auto *tTop = toolbars[kTop].get(), *tBottom = toolbars[kBottom].get(), *tLeft = toolbars[kLeft].get(),
         *tRight = toolbars[kRight].get();
    int tH = getToolbarHeightForLayout(tTop), bH = getToolbarHeightForLayout(tBottom);
    int lW = getToolbarWidthForLayout(tLeft), rW = getToolbarWidthForLayout(tRight);
    const int barsH = getHeightOfTopBarsThatCurrentlyConsumePatcherSpace();
    const int vW = divider ? divider->getWidth() : 0;
    int dW = drawer ? drawer->getWidth() : 0;

    // While the window animates, the container is shifted again below,
    // measured from this unshifted place.
    focusContainer->setBounds(getLocalBounds());

    // The drawer's visibility is changed only when full-screen turns on or off, so other code that
    // sets it is not overruled on every layout.
    const bool full = isWindowFullScreen();
    if (full != wasFullScreen) {
        if (divider) divider->setVisible(!full && drawerOpen);
        if (drawer) drawer->setVisible(!full && drawerOpen);
        wasFullScreen = full;
    }
    // Full screen gives the top, left and right toolbars no room; the content height below also
    // leaves out the bottom toolbar.
    if (full) tH = lW = rW = 0;
    // Without content only the container is sized.
    if (!C) return;

    bool keepContentWidth = contentAnimating, commandResize = false;
    // A command-key window resize with the drawer open keeps the content's width, so the drawer
    // takes the change and its new width is remembered below.
    if (drawerOpen && !full && isUserSizingWindow() && (jkeyboard_getcurrentmodifiers_realtime() & eCommandKey)) {
        commandResize = true;
        keepContentWidth = true;
    }
    const bool drawerRoom = drawerOpen && !full;
    int cw = C->getWidth(), ch = C->getHeight();
    if (!windowAnimating) {
        // With a 1000 frame and no toolbars, a kept content width of 900 and a 6-pixel divider
        // leave 94 for the drawer. A width of 960 would leave 34, less than 50 and less than the
        // drawer's 200, so the content shrinks to 794 instead.
        auto plainWidth = [&] { return getWidth() - lW - rW - (drawerRoom ? dW + vW : 0); };
        if (!keepContentWidth) {
            cw = plainWidth();
        } else {
            const int rest = getWidth() - (lW + vW + rW + C->getWidth());
            if (!contentAnimating && rest < kDrawerMinWidth && rest < dW) {
                cw = plainWidth();
            } else {
                dW = rest;
            }
        }
        ch = getHeight() - (tH + barsH) - (full ? 0 : bH);
    } else if (drawerRoom) {
        if (changingComponent == tLeft)
            lW = getWidth() - (dW + vW + rW + C->getWidth());
        else if (changingComponent == tRight)
            rW = getWidth() - (dW + vW + lW + C->getWidth());
        else if (toolbarModeChanged)
            lW = rW = (getWidth() - (dW + vW + C->getWidth())) / 2;
    }
    C->setBounds(lW, tH + barsH, std::max(0, cw), std::max(0, ch));

    // The content's drift on screen since the start is undone by moving the container the opposite
    // way and growing it. For example, a window moving left while the left toolbar pins is halfway
    // at 80 with 40 of toolbar, which puts the content at 120; the container moves to -20, so the
    // content is back at 100.
    if (windowAnimating && changingComponent != drawer.get()) {
        const auto now = C->getScreenBounds();
        const int dx = now.getX() - contentScreenBoundsAtStart.getX();
        const int dy = now.getY() - contentScreenBoundsAtStart.getY();
        const auto b = focusContainer->getBounds();
        focusContainer->setBounds(b.getX() - dx, b.getY() - dy, b.getWidth() + dx, b.getHeight() + dy);
    }

    // The divider sits right after the side toolbars and content, and the drawer after it, both
    // full height.
    if (drawerRoom && divider && drawer) {
        const int x = lW + rW + C->getWidth();
        divider->setBounds(x, 0, vW, getHeight());
        drawer->setBounds(x + vW, 0, std::max(0, dW), getHeight());
        if (commandResize) drawer->rememberWidth(drawer->getWidth());
    }

    const auto fc = focusContainer->getBounds();
    // When the left toolbar or the drawer is changing, the horizontal toolbars start at the
    // frame's left edge, which is -fc.getX() in the shifted container.
    const int X0 = changingComponent && (changingComponent == tLeft || changingComponent == drawer.get()) ? -fc.getX() : 0;
    const int topH = tTop ? tTop->getHeight() : 0, bottomH = tBottom ? tBottom->getHeight() : 0;
    const auto cb = C->getBounds();
    // In fixed or hidden mode every toolbar is placed here. In dynamic mode only pinned ones and
    // ones not showing are; the auto-hide places the rest.
    auto takesPlace = [this](PatcherToolbarComponent *t) {
        if (!t) return false;
        if (toolbarMode != PatcherToolbarComponent::toolbarModeDynamic) return true;
        return t->isPinned() || !t->isShowing();
    };
    // A toolbar that was just pinned is placed at the container's edge, which follows the window's
    // moving edge, instead of next to the content.
    auto pinnedChanging = [this](PatcherToolbarComponent *t) { return t == changingComponent && t->isPinned(); };
    const int horizontalWidth = lW + rW + cb.getWidth();
    // The bottom toolbar goes under the content, or at the container's bottom while it is being
    // pinned.
    if (takesPlace(tBottom)) {
        const int y = pinnedChanging(tBottom) ? fc.getHeight() - bottomH : cb.getBottom();
        tBottom->setBounds(X0, y, horizontalWidth, bottomH);
    }
    if (takesPlace(tTop)) {
        // The top toolbar goes above the bars and content, or at the frame's top (-fc.getY())
        // while it is being pinned.
        const int y = pinnedChanging(tTop) ? -fc.getY() : cb.getY() - barsH - topH;
        tTop->setBounds(X0, y, horizontalWidth, topH);
    }
    // The side toolbars run from the top toolbar's top to the bottom toolbar's bottom, covering
    // the bars and content between them.
    const int vy = cb.getY() - barsH - topH, vh = topH + barsH + cb.getHeight() + bottomH;
    if (takesPlace(tLeft)) {
        const int x = pinnedChanging(tLeft) ? -fc.getX() : cb.getX() - tLeft->getWidth();
        tLeft->setBounds(x, vy, tLeft->getWidth(), vh);
    }
    if (takesPlace(tRight)) {
        const int x = pinnedChanging(tRight) ? fc.getWidth() - tRight->getWidth() : cb.getRight();
        tRight->setBounds(x, vy, tRight->getWidth(), vh);
    }
}
