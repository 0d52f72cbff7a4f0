/*
 * The native top-level window of a window object. See
 * windows/kivotoplevelwindow.h.
 */
#include "windows/kivotoplevelwindow.h"
#include "windows/x11_eventhold.h"

#include <algorithm>
#include <cmath>

#include "windows/jpopupholder.h"
#include "windows/jwind_internal.h"
#include "windows/kivomenumodel.h"
#include "windows/windows_hooks.h"
#include "windows/windows_menubar.h"
#include "kivo/jdesktop.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/shellutils.h"

namespace {

// Slot i puts a new window 25 + 25*i pixels right of and below the primary display's user-area
// corner, plus the frame, so slot 2 lands at 75 px.
constexpr int kSlots = 6;
// How many windows hold each slot: takeCascadeSlot adds one, releaseCascadeSlot takes one away,
// and a count never goes below zero.
unsigned char s_cascade[kSlots] = {};

// Raised while a title is being set, so that the menu update can skip
// rebuilding the menus of the active window meanwhile.
bool s_settingTitle = false;

// The window that setActive last activated, or null; setActive deactivates the previous holder
// first, so at most one window is marked active.
KivoTopLevelWindow *s_active = nullptr;

// A button went down while the native popup flag was up; its release
// (with no button left down) lowers the flag.
bool s_popupButtonSeen = false;

// Clears both the seen-press flag and the desktop switch together, so the next hitTest takes
// clicks as ordinary ones again.
void lower_native_popup() {
    s_popupButtonSeen = false;
    KivoDesktopSwitches::setInsideNativePopupMenu(false);
}

// Null when the hook is unset; setActive then skips the application's active-window attributes.
t_object *app_object() { return g_windows_hooks.app_object ? g_windows_hooks.app_object() : nullptr; }

// With no owner this answers 0, so a missing owner reads as clean and without a title override.
long owner_long(t_object *owner, const char *name) {
    return owner ? static_cast<long>(object_attr_getlong(owner, gensym(name))) : 0;
}

// The owner writes a component pointer through the argument; null when there is no owner or it
// does not answer the message, and callers then keep their current content.
juce::Component *ask_component(t_object *owner, const char *message) {
    if (!owner || !my_object_getmethod(owner, gensym(message))) return nullptr;
    juce::Component *c = nullptr;
    object_method(owner, gensym(message), &c);
    return c;
}

// Sends the message only when the owner has a method for it, so owners without the recreate hooks
// are skipped.
void send_to_owner(t_object *owner, const char *message) {
    if (owner && my_object_getmethod(owner, gensym(message))) object_method(owner, gensym(message));
}

// One frame's menu bar over the application's menu model. A frame too
// narrow for every title shows the titles that fit, then a last menu "»"
// holding the others as submenus, so every menu stays reachable.
class FoldingMenuBarModel : public juce::MenuBarModel, private juce::MenuBarModel::Listener {
public:
    // Listens to the shared model so that changes to the application's menus reach
    // menuBarItemsChanged; the model is held weakly and may go away first.
    FoldingMenuBarModel(KivoMenuModel *m, juce::Component *frame) : shared(m), frame(frame) {
        if (m) m->addListener(this);
    }
    // Unregisters only if the shared model still exists.
    ~FoldingMenuBarModel() override {
        if (KivoMenuModel *m = shared.get()) m->removeListener(this);
    }

    // Recounts the titles that fit in the bar's width; tells the bar when
    // the count changed.
    void fitTo(juce::MenuBarComponent *bar) {
        // Called from the window's resized; menuItemsChanged runs only when the fitting count
        // actually changed, which keeps the bar from being rebuilt on every resize.
        const int count = fittingCount(bar);
        if (count == shown) return;
        shown = count;
        menuItemsChanged();
    }

    // When shown is a real cut, every title from index shown onwards is replaced by the one fold
    // title: 8 titles with shown 5 give 5 titles plus the fold, 6 in all.
    juce::StringArray getMenuBarNames() override {
        KivoMenuModel *m = shared.get();
        juce::StringArray names = m ? m->getMenuBarNames() : juce::StringArray();
        if (shown >= 0 && shown < names.size()) {
            names.removeRange(shown, names.size() - shown);
            names.add(kFoldTitle);
        }
        return names;
    }

    // Remembers the index and counts the drop for ReopeningMenuBar before building the menu, and
    // pulls focus so the menu is not closed at once. Titles before the cut come straight from the
    // shared model; the fold index builds one popup holding each remaining menu as a submenu, so
    // with 8 titles and shown 5 it holds menus 5, 6 and 7.
    juce::PopupMenu getMenuForIndex(int index, const juce::String &name) override {
        KivoMenuModel *m = shared.get();
        if (!m) return {};
        lastShown = index;
        ++dropped;
        takeFocus();
        const juce::StringArray all = m->getMenuBarNames();
        if (shown < 0 || shown >= all.size() || index < shown) return m->getMenuForIndex(index, name);
        juce::PopupMenu folded;
        for (int i = shown; i < all.size(); ++i) folded.addSubMenu(all[i], m->getMenuForIndex(i, all[i]));
        return folded;
    }

    void menuItemSelected(int id, int index) override {
        if (KivoMenuModel *m = shared.get()) m->menuItemSelected(id, index);
    }
    void menuBarActivated(bool) override {}

    static inline const juce::String kFoldTitle = juce::String::fromUTF8("\xc2\xbb");

private:
    // A menu that drops down while no window of ours has the keyboard
    // focus closes at once (the library takes that for a switch to another
    // application). Closing a menu leaves the focus nowhere on X, and a
    // click on the bar does not bring it back before the next menu shows,
    // so the frame whose bar was clicked takes it.
    void takeFocus() {
        // The frame may already be gone (safe pointer) or not yet have a peer; focus is grabbed
        // only when the peer lacks it.
        juce::Component *f = frame.getComponent();
        juce::ComponentPeer *peer = f ? f->getPeer() : nullptr;
        if (peer && !peer->isFocused()) peer->grabFocus();
    }

    // -1 when every title fits.
    int fittingCount(juce::MenuBarComponent *bar) const {
        // -1 when there is no bar, no model or a bar not yet laid out. Sums every title's width;
        // if all fit, -1. Otherwise titles are taken from the front while they plus the fold title
        // still fit: width 300, titles 80 each, fold 40 gives 120, 200, 280, then 360 exceeds, so
        // 3. It can return 0, and then every menu sits under the fold.
        KivoMenuModel *m = shared.get();
        if (!bar || !m || bar->getWidth() <= 0) return -1;
        const juce::StringArray all = m->getMenuBarNames();
        auto &lf = bar->getLookAndFeel();
        std::vector<int> widths;
        int total = 0;
        for (int i = 0; i < all.size(); ++i) {
            widths.push_back(lf.getMenuBarItemWidth(*bar, i, all[i]));
            total += widths.back();
        }
        if (total <= bar->getWidth()) return -1;
        int count = 0, used = 0;
        while (count < all.size()) {
            const int fold = lf.getMenuBarItemWidth(*bar, count + 1, kFoldTitle);
            if (used + widths[static_cast<size_t>(count)] + fold > bar->getWidth()) break;
            used += widths[static_cast<size_t>(count)];
            ++count;
        }
        return count;
    }

    // The application's menus changed: the titles are counted again
    // against the frame's bar as it is now.
    void menuBarItemsChanged(juce::MenuBarModel *) override {
        // The bar is reached through the frame; if the frame is gone or not a document window,
        // fittingCount gets null and answers -1, so every title shows. The bar is told in every
        // case, since the titles themselves may have changed.
        auto *window = dynamic_cast<juce::DocumentWindow *>(frame.getComponent());
        shown = fittingCount(window ? dynamic_cast<juce::MenuBarComponent *>(window->getMenuBarComponent()) : nullptr);
        menuItemsChanged();
    }
    void menuCommandInvoked(juce::MenuBarModel *, const juce::ApplicationCommandTarget::InvocationInfo &) override {}

    // Weak, because the application's model can be destroyed before a window; every use checks it.
    juce::WeakReference<KivoMenuModel> shared;
    juce::Component::SafePointer<juce::Component> frame;
    // -1 means no folding: every title shows as it is.
    int shown = -1;

public:
    int lastShown = -1; // the title whose menu dropped down last
    // Raised in getMenuForIndex and lowered, never below zero, in
    // ReopeningMenuBar::handleCommandMessage.
    int dropped = 0;    // menus shown whose closing the bar has not heard yet
};

// The window manager raises a window that is not in front when its bar is
// clicked, and the UI library closes every open menu when a frame restacks:
// the menu of that click closed at once, and the user had to click the
// title a second time. A menu that closes without a choice this soon after
// the click that opened it, with no click or Escape since, drops down again
// (once: the window is in front by then).
class ReopeningMenuBar final : public juce::MenuBarComponent {
public:
    // The global listener sees presses anywhere on the desktop, so a later click elsewhere stops
    // the reopen.
    explicit ReopeningMenuBar(FoldingMenuBarModel *m) : juce::MenuBarComponent(m), model(m) {
        juce::Desktop::getInstance().addGlobalMouseListener(&clicks);
    }
    // Must unregister, since the listener is a member destroyed with the bar.
    ~ReopeningMenuBar() override { juce::Desktop::getInstance().removeGlobalMouseListener(&clicks); }

    void mouseDown(const juce::MouseEvent &e) override {
        // The bar hears one press twice (its own and its title's).
        if (e.eventTime != openingClick) {
            // A new press, told apart from its echo by an unequal event time, starts a new reopen
            // window.
            openingClick = e.eventTime;
            openedAt = juce::Time::getMillisecondCounter();
            // A press on the bar while its menu is down closes that menu.
            reopened = model->dropped > 0;
        }
        // The base class still handles the press, opening or closing the menu.
        juce::MenuBarComponent::mouseDown(e);
    }

    // The base runs first, then one drop is counted as closed. Chosen 0 is the library's result
    // for a menu dismissed without a choice. The menu drops down again only if nothing was chosen,
    // it was not already reopened, a menu was shown, at most 600 ms passed since the opening
    // press, no later press happened and Escape is not held: closing 200 ms after the click
    // reopens it, closing after 700 ms does not.
    void handleCommandMessage(int chosen) override {
        juce::MenuBarComponent::handleCommandMessage(chosen);
        model->dropped = std::max(0, model->dropped - 1);
        constexpr juce::uint32 kRaiseWindowMs = 600;
        if (chosen != 0 || reopened || model->lastShown < 0) return;
        // Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond
        // counter.
        if (juce::Time::getMillisecondCounter() - openedAt > kRaiseWindowMs) return;
        if (clicks.last > openingClick || juce::KeyPress::isKeyCurrentlyDown(juce::KeyPress::escapeKey)) return;
        reopened = true;
        showMenu(model->lastShown);
    }

private:
    // Keeps the newest press time seen anywhere on the desktop; compared against the opening click
    // in handleCommandMessage.
    struct ClickWatch : juce::MouseListener {
        void mouseDown(const juce::MouseEvent &e) override { last = std::max(last, e.eventTime); }
        juce::Time last;
    };
    FoldingMenuBarModel *model; // owned by the window, which deletes the bar first
    ClickWatch clicks;
    juce::Time openingClick;
    juce::uint32 openedAt = 0;
    // Set once a menu has reopened, or when the press closed an open menu, so a menu reopens at
    // most once per click.
    bool reopened = false;
};

} // namespace

// Answers 1 only between the two assignments in setName, giving C code outside this file a way to
// read the flag.
extern "C" KIVO_EXPORT long jwind_settingtitle(void) { return s_settingTitle ? 1 : 0; }

// ---- the child constrainer

void ChildComponentBoundsConstrainer::checkBounds(juce::Rectangle<int> &bounds, const juce::Rectangle<int> &previous,
                                                  const juce::Rectangle<int> &, bool top, bool left, bool bottom,
                                                  bool right) {
    // The limits are the child's (the canvas), not the frame's: a dragged edge is pulled back
    // until the child's width or height stays within them. Left edge: the child's right edge r
    // stays, its left would become want; with x 0, w 100, minimum 50, dragging the edge 70 right
    // gives want 70, clamped to 50, so the window's x comes back by 20 and the child keeps 50.
    // Right edge: w 100 shrunk by 80 wants 20, clamped to 50, so the width grows back by 30.
    // Bottom clamps the window's own height to the limits.
    juce::Component *c = child.getComponent();
    // With no child the proposed bounds stand unchanged.
    if (!c) return;
    const auto cb = c->getBoundsInParent();
    const int x = cb.getX(), y = cb.getY(), w = cb.getWidth(), h = cb.getHeight();
    const int r = x + w, b = y + h;
    if (left) {
        const int want = bounds.getX() - previous.getX() + x;
        const int got = std::clamp(want, r - getMaximumWidth(), r - getMinimumWidth());
        bounds.setX(bounds.getX() + (got - want));
    } else if (right) {
        const int want = w + bounds.getWidth() - previous.getWidth();
        const int got = std::clamp(want, getMinimumWidth(), getMaximumWidth());
        bounds.setWidth(bounds.getWidth() + (got - want));
    }
    if (top) {
        const int want = bounds.getY() - previous.getY() + y;
        const int got = std::clamp(want, b - getMaximumHeight(), b - getMinimumHeight());
        bounds.setY(bounds.getY() + (got - want));
    } else if (bottom) {
        bounds.setHeight(std::clamp(bounds.getHeight(), getMinimumHeight(), getMaximumHeight()));
    }
}

// ---- construction

KivoTopLevelWindow::KivoTopLevelWindow(t_jwind *w, t_object *o)
    : juce::DocumentWindow("", juce::Colours::white, juce::DocumentWindow::allButtons, false), wind(w), owner(o) {
    setWantsKeyboardFocus(false);
    // The window manager draws the title, which is why updateTitle puts the dirty mark into the
    // title text.
    setUsingNativeTitleBar(true);
    setDropShadowEnabled(false);
    setResizable(true, false);
    // Only an owner that answers "patchercomponent" gets the child constrainer; otherwise
    // setLimits goes through the window's own resize limits.
    if (juce::Component *canvas = ask_component(owner, "patchercomponent")) {
        childConstrainer.setChild(canvas);
        setConstrainer(&childConstrainer);
    }
    // Set even when the constrainer is not installed, since getLimits falls back to it when the
    // window has no constrainer.
    childConstrainer.setSizeLimits(50, 50, 32768, 32768);
    // Installed before setBounds so that menuBarHeight counts: the window is 800 wide and 600 plus
    // the bar high, leaving 600 for the content.
    installMenuBar();
    addMouseListener(&clicks, true);
    setBounds(0, 0, 800, 600 + menuBarHeight());
    addToDesktop(getDesktopWindowStyleFlags());
    if (floating) setAlwaysOnTop(true);
    // After addToDesktop, since placing by slot reads the peer's frame size.
    takeCascadeSlot();
    updateTitle();
    updateDirty();
    updateBackgroundColor();
}

// Pending background updates are cancelled so handleAsyncUpdate cannot run later. makeInvisible
// clears the active mark, removes the window from the order and releases its slot. The menu bar is
// dropped before barModel, a member, is destroyed.
KivoTopLevelWindow::~KivoTopLevelWindow() {
    cancelPendingUpdate();
    removeMouseListener(&clicks);
    makeInvisible();
    if (s_active == this) s_active = nullptr;
    kivo::app::windoworder_remove(this);
    setMenuBar(nullptr);
    clearContentComponent();
    removeFromDesktop();
    childConstrainer.setChild(nullptr);
    setConstrainer(nullptr);
}

// Without a shared model (hook unset or returning null) the window has no bar, and menuBarHeight
// is then 0.
void KivoTopLevelWindow::installMenuBar() {
    // The one menu model of the application, shown in every window's frame.
    auto *shared = static_cast<KivoMenuModel *>(g_windows_hooks.menubar ? g_windows_hooks.menubar() : nullptr);
    if (!shared) return;
    barModel = std::make_unique<FoldingMenuBarModel>(shared, this);
    setMenuBar(barModel.get());
    setMenuBarComponent(new ReopeningMenuBar(static_cast<FoldingMenuBarModel *>(barModel.get())));
}

// Empty while the bar is hidden or has no height; when titles are folded, the list ends with the
// fold title.
juce::StringArray KivoTopLevelWindow::shownMenuNames() const {
    auto *bar = dynamic_cast<juce::MenuBarComponent *>(getMenuBarComponent());
    if (!bar || !bar->isShowing() || bar->getHeight() <= 0) return {};
    auto *model = bar->getModel();
    return model ? model->getMenuBarNames() : juce::StringArray();
}

// 0 without a title bar, in really-full-screen mode, or with no visible bar; every
// content-rectangle and limit conversion goes through this value.
int KivoTopLevelWindow::menuBarHeight() const {
    if (noTitleBar || reallyFullScreen) return 0;
    auto *bar = getMenuBarComponent();
    return bar && bar->isVisible() ? bar->getHeight() : 0;
}

// Takes the least-used slot, the lowest index on ties: counts {1,1,0,2,0,0} give slot 2.
void KivoTopLevelWindow::takeCascadeSlot() {
    int slot = 0;
    for (int i = 1; i < kSlots; ++i)
        if (s_cascade[i] < s_cascade[slot]) slot = i;
    juce::Rectangle<int> area;
    // With no primary display the area stays empty at the origin.
    if (auto *d = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) area = d->userArea;
    const auto frame = frameSize();
    setTopLeftPosition(area.getX() + frame.getLeft() + 25 + 25 * slot, area.getY() + frame.getTop() + 25 + 25 * slot);
    ++s_cascade[slot];
    cascadeSlot = slot;
}

// 127 marks "no slot held", so releasing twice, from moved and then makeInvisible, counts only
// once.
void KivoTopLevelWindow::releaseCascadeSlot() {
    if (cascadeSlot == 127) return;
    if (s_cascade[cascadeSlot] > 0) --s_cascade[cascadeSlot];
    cascadeSlot = 127;
}

// Steps the window 25 px right and down while its content corner lies within 4 px of another shown
// window's corner, either directly or offset by that window's frame, so a new window never exactly
// covers one on screen.
void KivoTopLevelWindow::stepOffShownWindows() {
    constexpr int kStep = 25, kNear = 4;
    auto near = [](juce::Point<int> a, juce::Point<int> b) {
        return std::abs(a.x - b.x) <= kNear && std::abs(a.y - b.y) <= kNear;
    };
    juce::Desktop &desktop = juce::Desktop::getInstance();
    // Each step can meet at most one more window; the bound only guards
    // against a desktop that changes under us.
    for (int tries = desktop.getNumComponents(); tries >= 0; --tries) {
        // Not yet mapped, this window is where it was asked to be; a shown
        // one sits where the window manager put it, moved by its frame.
        const juce::Point<int> here = getContentRect().getTopLeft();
        bool covered = false;
        for (int i = 0; i < desktop.getNumComponents() && !covered; ++i) {
            auto *other = dynamic_cast<KivoTopLevelWindow *>(desktop.getComponent(i));
            if (!other || other == this || !other->isVisible()) continue;
            const juce::Point<int> there = other->getContentRect().getTopLeft();
            const auto frame = other->frameSize();
            covered = near(here, there) || near(here + juce::Point<int>(frame.getLeft(), frame.getTop()), there);
        }
        if (!covered) return;
        setTopLeftPosition(getX() + kStep, getY() + kStep);
    }
}

// Out-of-range slots read as 0.
int KivoTopLevelWindow::cascadeCount(int slot) { return slot >= 0 && slot < kSlots ? s_cascade[slot] : 0; }

// Empty when there is no peer or the peer reports no frame.
juce::BorderSize<int> KivoTopLevelWindow::frameSize() const {
    if (auto *peer = getPeer())
        if (auto frame = peer->getFrameSizeIfPresent()) return *frame;
    return {};
}

// ---- style

int KivoTopLevelWindow::getDesktopWindowStyleFlags() const {
    // Every window appears on the taskbar; title bar and buttons only when titled. The JWIND style
    // bits are added on top for this layer's use.
    int flags = juce::ComponentPeer::windowAppearsOnTaskbar;
    const bool titled = !noTitleBar && !reallyFullScreen;
    if (titled) {
        flags |= juce::ComponentPeer::windowHasTitleBar;
        if (isResizable()) flags |= juce::ComponentPeer::windowIsResizable;
        if (hasMinimise) flags |= juce::ComponentPeer::windowHasMinimiseButton;
        if (hasZoom) flags |= juce::ComponentPeer::windowHasMaximiseButton;
        if (hasClose) flags |= juce::ComponentPeer::windowHasCloseButton;
    }
    if (floating) flags |= JWIND_STYLE_FLOATING;
    if (noTitleBar) flags |= JWIND_STYLE_NOTITLE;
    if (hud) flags |= JWIND_STYLE_HUD;
    return flags;
}

// Rebuilds the native window with the current style. Not on the desktop: nothing; inside a batch
// it only marks itself pending, and endBatch runs it once. Bounds and visibility are kept and the
// owner hears "recreate_invis" before and "recreate_vis" after.
void KivoTopLevelWindow::recreate() {
    if (!isOnDesktop()) return;
    if (inBatch) {
        recreationPending = true;
        return;
    }
    ++recreationCount;
    const auto bounds = getBounds();
    const bool wasVisible = isVisible();
    send_to_owner(owner, "recreate_invis");
    setVisible(false);
    // Full screen is left before the peer goes away and entered again on the new one.
    const bool wasFull = reallyFullScreen && isFullScreen();
    if (wasFull) setFullScreen(false);
    // Bits the platform layer does not know are kept out of its style word.
    const int style = getDesktopWindowStyleFlags() & ~(JWIND_STYLE_FLOATING | JWIND_STYLE_NOTITLE | JWIND_STYLE_HUD);
    removeFromDesktop();
    updateBackgroundColor();
    const bool titled = !noTitleBar && !reallyFullScreen;
    setUsingNativeTitleBar(titled);
    int buttons = 0;
    if (titled) {
        if (hasClose) buttons |= closeButton;
        if (hasZoom) buttons |= maximiseButton;
        if (hasMinimise) buttons |= minimiseButton;
    }
    setTitleBarButtonsRequired(buttons, false);
    setTitleBarHeight(titled ? 26 : 0);
    addToDesktop(style);
    setAlwaysOnTop(floating);
    if (wasFull) setFullScreen(true);
    setVisible(wasVisible);
    if (wasVisible) toFront(true);
    if (titled && !floating) setProxyIcon();
    send_to_owner(owner, "recreate_vis");
    // Setting bounds one pixel off and then back forces a real bounds change, so the new peer and
    // its content get laid out even though the bounds end as before.
    setBounds(bounds.getX() + 1, bounds.getY() + 1, bounds.getWidth() + 1, bounds.getHeight() + 1);
    setBounds(bounds);
}

// However many recreations were asked for during the batch, one runs now.
void KivoTopLevelWindow::endBatch() {
    inBatch = false;
    if (recreationPending) {
        recreationPending = false;
        recreate();
    }
}

// ---- content and geometry

juce::Rectangle<int> KivoTopLevelWindow::getContentRect() const {
    // Window bounds minus the bar: window (100,100,800,622) with a 22 px bar gives content
    // (100,122,800,600).
    auto r = getBounds();
    return r.withTrimmedTop(menuBarHeight());
}

void KivoTopLevelWindow::setContentRect(juce::Rectangle<int> r) {
    // The inverse of getContentRect: content (100,122,800,600) with a 22 px bar gives window
    // (100,100,800,622).
    setBounds(r.withTop(r.getY() - menuBarHeight()).withHeight(r.getHeight() + menuBarHeight()));
}

void KivoTopLevelWindow::placeContentAt(juce::Rectangle<int> r) {
    setContentRect(r);
    // A window not yet shown will be moved by the window manager's frame; the corner is remembered
    // so moved can put the content back there.
    if (!isOnDesktop() || !isVisible()) wantedContentCorner = r.getPosition();
}

void KivoTopLevelWindow::setLimits(int minW, int minH, int maxW, int maxH) {
    // With the child constrainer the limits apply to the canvas as given; otherwise to the window,
    // heights growing by the bar and the maximum capped: with a 22 px bar, maximum 600 becomes
    // 622, 40000 becomes 32768.
    if (usesChildConstrainer())
        childConstrainer.setSizeLimits(minW, minH, maxW, maxH);
    else
        setResizeLimits(minW, minH + menuBarHeight(), maxW, std::min(32768, maxH + menuBarHeight()));
}

// Undoes setLimits: the bar is subtracted only for window-level limits, the maximum height never
// below 0, and null outputs are skipped.
void KivoTopLevelWindow::getLimits(int *minW, int *minH, int *maxW, int *maxH) const {
    const juce::ComponentBoundsConstrainer *c = const_cast<KivoTopLevelWindow *>(this)->getConstrainer();
    const int bar = usesChildConstrainer() ? 0 : menuBarHeight();
    if (!c) c = &childConstrainer;
    if (minW) *minW = c->getMinimumWidth();
    if (minH) *minH = c->getMinimumHeight() - bar;
    if (maxW) *maxW = c->getMaximumWidth();
    if (maxH) *maxH = std::max(0, c->getMaximumHeight() - bar);
}

void KivoTopLevelWindow::layoutContent() {
    if (auto *c = getContentComponent()) {
        const int bar = menuBarHeight();
        // Content sits below the bar; its height never goes negative.
        c->setBounds(0, bar, getWidth(), std::max(0, getHeight() - bar));
    }
}

// True only within 300 ms of the last resize, while not animating and with the left button held
// right now.
bool KivoTopLevelWindow::isUserSizing() const {
    constexpr juce::uint32 kRecentMs = 300;
    if (lastResizeMs == 0 || juce::Time::getMillisecondCounter() - lastResizeMs > kRecentMs) return false;
    if (juce::Desktop::getInstance().getAnimator().isAnimating(const_cast<KivoTopLevelWindow *>(this))) return false;
    return (jkeyboard_getcurrentmodifiers_realtime() & eLeftButton) != 0;
}

void KivoTopLevelWindow::resized() {
    // Stamped first, for isUserSizing.
    lastResizeMs = juce::Time::getMillisecondCounter();
    juce::DocumentWindow::resized();
    if (auto *bar = getMenuBarComponent()) {
        // The bar spans the full width at its own height, then the titles are fitted to that width
        // before the content is laid out.
        bar->setBounds(0, 0, getWidth(), bar->getHeight());
        if (auto *folding = dynamic_cast<FoldingMenuBarModel *>(barModel.get()))
            folding->fitTo(dynamic_cast<juce::MenuBarComponent *>(bar));
    }
    layoutContent();
}

void KivoTopLevelWindow::moved() {
    juce::DocumentWindow::moved();
    // The window manager places a window it has just shown, by its frame or
    // further: those moves keep the cascade step; later ones are the user's.
    constexpr juce::uint32 kPlacingMs = 1500;
    // Moves within 1.5 s of showing are the window manager placing the window and keep the slot; a
    // later move is the user's and frees it.
    if (cascadeSlot != 127 && isShowing() && juce::Time::getMillisecondCounter() - shownAtMs > kPlacingMs)
        releaseCascadeSlot();
    // Applied once, only after the frame is known, so the content corner lands where
    // placeContentAt asked.
    if (wantedContentCorner && isShowing() && !frameSize().isEmpty()) {
        const auto want = *wantedContentCorner;
        wantedContentCorner.reset();
        const auto now = getContentRect();
        if (now.getPosition() != want) setContentRect(now.withPosition(want));
    }
}

// ---- visibility

void KivoTopLevelWindow::makeVisible() {
    // Stamped only when going from hidden to shown, so repeated calls do not extend moved's
    // placing period.
    if (!isVisible()) shownAtMs = juce::Time::getMillisecondCounter();
    kivo::app::x11_watch_queued_events();
    if (juce::Component *c = ask_component(owner, "getcomponent")) {
        // Bounds are saved and restored around setting the content so the window keeps its size.
        const auto keep = getBounds();
        setContentNonOwned(c, false);
        setBounds(keep);
        layoutContent();
    }
    setVisible(true);
    // The order is updated before toFront, so FrontKeeper finds this window at the front of the
    // order.
    kivo::app::windoworder_tofront(this);
    toFront(true);
    setActive(true);
    setBroughtToFrontOnMouseClick(true);
    frontKeeper.start();
}

// Raises the window again while the window manager state reads 1, stops at 2, and waits otherwise.
// It gives up after 20 ticks, when the window hides or has no peer, or when another window leads
// the order.
void KivoTopLevelWindow::FrontKeeper::timerCallback() {
    const auto &order = kivo::app::windoworder_list();
    auto *peer = window.getPeer();
    if (++ticks > 20 || !window.isVisible() || !peer || order.empty() || order.front() != &window) {
        stopTimer();
        return;
    }
    switch (kivo::win::window_manager_state(peer->getNativeHandle())) {
    case 2: stopTimer(); break;
    case 1: window.toFront(true); break;
    default: break; // not taken yet
    }
}

// The active mark is cleared only if this was the active window; the slot is released too, so a
// hidden window no longer weighs on the cascade.
void KivoTopLevelWindow::makeInvisible() {
    setVisible(false);
    jwind_checkactive(wind);
    if (s_active == this) {
        s_active = nullptr;
        active = false;
        if (wind) wind->active = 0;
    }
    kivo::app::windoworder_remove(this);
    clearContentComponent();
    releaseCascadeSlot();
}

void KivoTopLevelWindow::updateComponent() {
    // Unlike makeVisible, the bounds are not restored around the content change.
    if (juce::Component *c = ask_component(owner, "getcomponent")) {
        setContentNonOwned(c, false);
        layoutContent();
    }
}

// ---- title, dirty mark, proxy icon

void KivoTopLevelWindow::setName(const juce::String &name) {
    // Raised only for the length of the base call.
    s_settingTitle = true;
    juce::DocumentWindow::setName(name);
    s_settingTitle = false;
}

void KivoTopLevelWindow::updateTitle() {
    // No owner or no title gives an empty title; "patch" with unsaved changes becomes "*patch".
    t_symbol *title = owner ? object_attr_getsym(owner, gensym("title")) : nullptr;
    juce::String text = juce::String::fromUTF8(title && title->name ? title->name : "");
    // X has no modified mark of its own and the window manager draws the
    // title, so unsaved changes show as a leading "*" there, as Linux
    // editors do.
    if (dirtyMark) text = "*" + text;
    setName(text);
    setProxyIcon();
}

void KivoTopLevelWindow::updateDirty() {
    // Retitles only when the dirty state changed.
    const bool dirty = owner_long(owner, "dirty") != 0;
    if (dirty == dirtyMark) return;
    dirtyMark = dirty;
    updateTitle();
}

void KivoTopLevelWindow::setProxyIcon() {
    // Gives up on: no owner, an empty file path, a title override, a path that cannot be split or
    // has no name, or one that cannot be conformed; otherwise the slash-style path goes to the
    // native handle.
    if (!owner) return;
    t_symbol *path = object_attr_getsym(owner, gensym("filepath"));
    if (!path || !path->name || !*path->name) return;
    if (owner_long(owner, "titleoverride")) return;
    short folder = 0;
    char name[KIVO_PATH_MAX] = {};
    if (path_frompathname(path->name, &folder, name) || !*name) return;
    char conformed[KIVO_PATH_MAX] = {};
    if (path_nameconform(path->name, conformed, PATH_STYLE_SLASH, PATH_TYPE_BOOT)) return;
    if (auto *peer = getPeer()) cocoa_utils_setproxyicon(peer->getNativeHandle(), conformed);
}

// ---- background colour

juce::Colour KivoTopLevelWindow::getOwnerBackgroundColor() const {
    // Read from the window object's command target when there is one, else the owner; a failed
    // read gives white. Titled windows are always made opaque, so only untitled or
    // really-full-screen windows can be translucent.
    t_object *target = wind ? wind->commandtarget : owner;
    t_jrgba c{1, 1, 1, 1};
    if (!target || object_attr_getcolor(target, gensym("bgcolor"), &c) != KIVO_ERR_NONE) c = {1, 1, 1, 1};
    auto colour = juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                              static_cast<float>(c.blue), static_cast<float>(c.alpha));
    if (!noTitleBar && !reallyFullScreen) colour = colour.withAlpha(1.0f);
    return colour;
}

void KivoTopLevelWindow::paint(juce::Graphics &g) {
    const auto colour = getOwnerBackgroundColor();
    g.fillAll(colour);
    // A mismatch between the colour's opacity and the window's is settled later through
    // handleAsyncUpdate, not inside paint.
    if ((noTitleBar || reallyFullScreen) && colour.isOpaque() != isOpaque()) triggerAsyncUpdate();
}

void KivoTopLevelWindow::updateBackgroundColor() {
    const auto colour = getOwnerBackgroundColor();
    // In really-full-screen mode a change of opacity leaves full screen and enters it again around
    // the colour change.
    if (reallyFullScreen && colour.isOpaque() != isOpaque()) {
        setFullScreen(false);
        setBackgroundColour(colour);
        setFullScreen(true);
        return;
    }
    setBackgroundColour(colour);
}

void KivoTopLevelWindow::handleAsyncUpdate() { updateBackgroundColor(); }

void KivoTopLevelWindow::setReallyFullScreen(bool on) {
    // Titled windows are rebuilt before entering (the title bar goes, since reallyFullScreen is
    // already set) and after leaving (it comes back); untitled ones have none to change.
    const bool titled = !noTitleBar;
    reallyFullScreen = on;
    if (on && titled) recreate();
    setFullScreen(on);
    if (!on && titled) recreate();
}

// ---- displays

void KivoTopLevelWindow::moveIfOffDisplay() {
    // Builds a strip over the title area, frame included, with its height taken as 20 when a
    // titled window reports no top frame. If the displays' user areas hold the strip, nothing
    // moves. Otherwise the display whose corner is nearest the strip's corner is chosen and the
    // window is shifted so the strip lies inside it; a strip below the area goes up by its
    // overshoot plus half the window height. Strip x -50 against area x 0 gives dx 50.
    auto *peer = getPeer();
    if (!peer) return;
    const auto &displays = juce::Desktop::getInstance().getDisplays().displays;
    auto frame = frameSize();
    if (!noTitleBar && frame.getTop() == 0) frame.setTop(20);
    const auto r = getScreenBounds();
    const juce::Rectangle<int> strip(r.getX() - frame.getLeft(), r.getY() - frame.getTop(),
                                     r.getWidth() + frame.getLeft() + frame.getRight(), frame.getTop());
    juce::RectangleList<int> all;
    for (const auto &d : displays) all.add(d.userArea);
    if (all.containsRectangle(strip)) return;
    // Only displays nearer than this are taken; if none is, the first display is used.
    long best = 1000000;
    int chosen = 0;
    for (int i = 0; i < displays.size(); ++i) {
        const auto a = displays.getReference(i).userArea;
        const double dx = a.getX() - strip.getX(), dy = a.getY() - strip.getY();
        const long dist = static_cast<long>(std::hypot(dx, dy));
        if (dist < best) {
            best = dist;
            chosen = i;
        }
    }
    if (displays.isEmpty()) return;
    const auto area = displays.getReference(chosen).userArea;
    int dx = 0, dy = 0;
    if (area.getX() > strip.getX())
        dx = area.getX() - strip.getX();
    else if (area.getRight() < strip.getRight())
        dx = area.getRight() - strip.getRight();
    if (area.getY() > strip.getY())
        dy = area.getY() - strip.getY();
    else if (area.getBottom() < strip.getBottom())
        dy = area.getBottom() - strip.getBottom() - getHeight() / 2;
    setTopLeftPosition(getX() + dx, getY() + dy);
}

// ---- activation

void KivoTopLevelWindow::setActive(bool on) {
    // Returns early when nothing changes, but activating runs again when this is marked active
    // without being s_active. The locked switch stops any change. Activation sets the
    // application's active window, sends "activate" with -1 (0 on deactivation), and marks
    // non-floating windows as the active non-floating window.
    if (on == active && (!on || s_active == this)) return;
    if (KivoDesktopSwitches::get().activeWindowLocked) return;
    if (on && s_active && s_active != this) s_active->setActive(false);
    active = on;
    if (wind) wind->active = on ? 1 : 0;
    t_object *app = app_object();
    t_object *target = wind ? wind->commandtarget : nullptr;
    if (on) {
        s_active = this;
        if (app) object_attr_setobj(app, gensym("activewindow"), reinterpret_cast<t_object *>(wind));
        if (target && my_object_getmethod(target, gensym("activate"))) object_method(target, gensym("activate"), reinterpret_cast<void *>(-1L));
        if (!floating && app)
            object_attr_setobj(app, gensym("activenonfloatingwindow"), reinterpret_cast<t_object *>(wind));
    } else {
        if (s_active == this) s_active = nullptr;
        if (target && my_object_getmethod(target, gensym("activate"))) object_method(target, gensym("activate"), reinterpret_cast<void *>(0L));
    }
    repaint();
}

void KivoTopLevelWindow::broughtToFront() {
    juce::DocumentWindow::broughtToFront();
    // The order is updated even for a hidden window.
    kivo::app::windoworder_tofront(this);
    if (!isVisible()) return;
    if (!active) {
        setActive(true);
    } else if (t_object *app = app_object()) {
        // Active here but the application points at another window: the mark is dropped so
        // setActive runs all the way through.
        if (object_attr_getobj(app, gensym("activewindow")) != reinterpret_cast<t_object *>(wind)) {
            active = false;
            setActive(true);
        }
    }
}

void KivoTopLevelWindow::activeWindowStatusChanged() {
    juce::DocumentWindow::activeWindowStatusChanged();
    // Only gaining the native focus activates; losing it deactivates nothing here.
    if (isActiveWindow()) setActive(true);
}

// ---- input

void KivoTopLevelWindow::closeButtonPressed() {
    // The window object's close method decides what happens; the native window is not deleted
    // here.
    if (wind) object_method(wind, gensym("close"));
}

bool KivoTopLevelWindow::hitTest(int x, int y) {
    // While the native popup flag is up, a press and the release after it both miss this window,
    // and that release lowers the flag: press then false; release then lowered and false; the next
    // event is normal.
    if (!KivoDesktopSwitches::get().getInsideNativePopupMenu()) {
        s_popupButtonSeen = false;
        return juce::DocumentWindow::hitTest(x, y);
    }
    // The peer updates the current modifiers before it looks for the
    // component under the pointer, so a press or release shows here first.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()) {
        s_popupButtonSeen = true;
        return false;
    }
    if (s_popupButtonSeen) {
        lower_native_popup();
        return false; // the release itself belongs to the popup too
    }
    return juce::DocumentWindow::hitTest(x, y);
}

bool KivoTopLevelWindow::keyStateChanged(bool isKeyDown) {
    // Any key press ends the native popup state.
    if (isKeyDown && KivoDesktopSwitches::get().getInsideNativePopupMenu()) lower_native_popup();
    return juce::DocumentWindow::keyStateChanged(isKeyDown);
}

bool KivoTopLevelWindow::keyPressed(const juce::KeyPress &key) {
    if (KivoDesktopSwitches::get().getInsideNativePopupMenu()) lower_native_popup();
    const int code = key.getKeyCode();
    long fkey = 0, ch = 0;
    // F1 to F16 become fkey 1 to 16 with no character; Delete gives 127 and Backspace 8; other
    // codes from 1 to 127 are lowercased, else the typed character is.
    if (code >= juce::KeyPress::F1Key && code <= juce::KeyPress::F16Key)
        fkey = code - juce::KeyPress::F1Key + 1;
    else if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        ch = code == juce::KeyPress::deleteKey ? 127 : 8;
    else
        ch = static_cast<long>(juce::CharacterFunctions::toLowerCase(code < 128 && code > 0 ? static_cast<juce::juce_wchar>(code) : key.getTextCharacter()));
    const auto mods = key.getModifiers();
    long bits = 0;
    // Bits: shift 1, alt 2, super 4, command 8, so Shift+Command+S gives 's' with 9.
    if (mods.isShiftDown()) bits |= 1;
    if (mods.isAltDown()) bits |= 2;
    if (kivo_xkeystate().super) bits |= 4;
    if (mods.isCommandDown()) bits |= 8;
    // True only when the hook exists and takes the key; otherwise the key goes on to others.
    return g_windows_hooks.menu_keypress &&
           g_windows_hooks.menu_keypress(ch, fkey, bits, reinterpret_cast<t_object *>(wind)) != 0;
}

void windows_menubar_changed(void) {
    // A copy: showing a bar does not reorder windows, but nothing here
    // should depend on that.
    const std::vector<juce::Component *> order = kivo::app::windoworder_list();
    // Each of our windows in the order rebuilds its bar.
    for (juce::Component *c : order)
        if (auto *w = dynamic_cast<KivoTopLevelWindow *>(c)) w->refreshMenuBar();
}
