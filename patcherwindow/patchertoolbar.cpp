/*
 * A patcher window's toolbars: filling from the interface file, the item
 * layout, the 333 ms refresh, the pinned state and the edit menu.
 *
 * The UI library's toolbar lays its items out by stretching them to their
 * maximum and always keeps an overflow button; ours lays them out itself
 * (layoutItems): each item at its preferred length, only flexible spacers
 * take free room, everything fits into the length less 2 pixels, and what
 * does not fit is hidden, never offered in an overflow menu.
 */
#include "patcherwindow/patchertoolbar.h"

#include <algorithm>
#include <cstring>

#include "kivo/attr.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jwind.h"
#include "patcherwindow/patchertoolbaritem.h"
#include "prefs/translation.h"

namespace {

t_symbol *tb_sym(const char *s) { return gensym(s); }

// A null symbol and a symbol with an empty name both count as blank, whether it is a toolbar name,
// a definition or a label.
bool tb_blank(t_symbol *s) { return !s || !s->name[0]; }

juce::Colour tb_named_colour(const char *name, juce::Colour fallback) {
    // c starts as the fallback, so the fallback is what comes back if the lookup leaves it
    // untouched.
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

// The view's answer to "toolbarcommandvisible"; every item is visible
// without a view.
bool tb_commandvisible(t_object *view, t_symbol *name, long usePatcherSettings) {
    // With no view or no command name, the item counts as visible.
    if (!view || !name) return true;
    // The flag travels as a pointer-sized integer; any non-null answer from the view means
    // visible.
    void *r = object_method(view, tb_sym("toolbarcommandvisible"), name,
                            reinterpret_cast<void *>(static_cast<intptr_t>(usePatcherSettings)));
    return r != nullptr;
}

// The item's own "getlabel" answer wins; a blank label falls back to the item's name, and to the
// empty symbol when there is no item or no name.
t_symbol *tb_label(t_jtoolbaritem *item) {
    t_symbol *label = nullptr;
    if (item) object_method(reinterpret_cast<t_object *>(item), tb_sym("getlabel"), &label);
    return tb_blank(label) ? (item && item->name ? item->name : gensym("")) : label;
}

} // namespace

bool isToolbarPopupClick(const juce::MouseEvent &e) {
    // The mouse event's keys go through the kivo modifier translation, so whatever that maps to
    // ePopupMenu opens the toolbar's edit menu.
    return (kivo_modifiers_from_juce_modifier_keys(e.mods, 0) & ePopupMenu) != 0;
}

// ---- the factory

void appendToolbarItem(t_jtoolbaritem *item, void *factory) {
    // This is the callback that jtoolbar_funall runs for each item, with this factory as the
    // context; null items and a null factory add nothing.
    if (item && factory) static_cast<PatcherToolbarItemFactory *>(factory)->items.push_back(item);
}

// The four one- or two-character names become the special ids; any other name, and null, gives 0,
// meaning an ordinary item.
int PatcherToolbarItemFactory::specialIdForName(t_symbol *name) {
    if (!name) return 0;
    const char *n = name->name;
    if (!std::strcmp(n, "-")) return kToolbarSeparatorId;
    if (!std::strcmp(n, " ")) return kToolbarSpacerId;
    if (!std::strcmp(n, "--")) return kToolbarFlexibleSpacerId;
    if (!std::strcmp(n, ":")) return kToolbarSmallSpacerId;
    return 0;
}

PatcherToolbarItemFactory::PatcherToolbarItemFactory(PatcherToolbarComponent *tb, t_symbol *name,
                                                     PatcherToolbarComponent::Position pos)
    : toolbar(tb), position(pos) {
    // The toolbar group's definition for this edge is used when the name is a group; a name that
    // is not a group is taken as a definition only for the bottom toolbar, so top, left and right
    // get none.
    t_symbol *definition = nullptr;
    if (!tb_blank(name)) {
        if (t_jtoolbargroup *group = jtoolbargroup_lookup(name)) {
            switch (pos) {
            case PatcherToolbarComponent::bottom: definition = group->toolbar; break;
            case PatcherToolbarComponent::top: definition = group->toptoolbar; break;
            case PatcherToolbarComponent::left: definition = group->lefttoolbar; break;
            case PatcherToolbarComponent::right: definition = group->righttoolbar; break;
            }
        } else if (pos == PatcherToolbarComponent::bottom) {
            definition = name;
        }
    }
    // With no definition, or one that jtoolbar_lookup cannot find, items stays empty and
    // toolbarName is left unset.
    if (tb_blank(definition)) return;
    if (t_jtoolbar *def = jtoolbar_lookup(definition)) {
        toolbarName = definition;
        jtoolbar_funall(def, appendToolbarItem, this);
    }
}

void PatcherToolbarItemFactory::getAllToolbarItemIds(juce::Array<int> &ids) {
    // seen[-special - 1] relies on each of the four special ids lying in -1..-4.
    bool seen[4] = {false, false, false, false};
    // Ordinary items get index + 1 (the third item is id 3); each special kind is listed once
    // after them, in the order -1, -2, -3, -4, however often it occurs.
    for (size_t i = 0; i < items.size(); ++i) {
        const int special = specialIdForName(items[i]->name);
        if (special) seen[-special - 1] = true;
        else ids.add(static_cast<int>(i) + 1);
    }
    for (int k = 0; k < 4; ++k)
        if (seen[k]) ids.add(-(k + 1));
    if (toolbar->isVerticalPosition()) ids.add(kToolbarMarginId);
}

void PatcherToolbarItemFactory::getDefaultItemSet(juce::Array<int> &ids) {
    // An empty definition gives an empty set, without margins even on a vertical toolbar.
    if (items.empty()) return;
    const bool vertical = toolbar->isVerticalPosition();
    if (vertical) ids.add(kToolbarMarginId);
    // The definition's order is kept: ["new", "-", "save"] gives 1, the separator id, 3, and a
    // vertical toolbar adds a margin at both ends.
    for (size_t i = 0; i < items.size(); ++i) {
        const int special = specialIdForName(items[i]->name);
        ids.add(special ? special : static_cast<int>(i) + 1);
    }
    if (vertical) ids.add(kToolbarMarginId);
}

juce::ToolbarItemComponent *PatcherToolbarItemFactory::createItem(int itemId) {
    // The UI library makes -1..-3 itself and hands the small spacer to us.
    if (itemId == kToolbarSmallSpacerId) return new PatcherToolbarSmallSpacerComponent();
    if (itemId <= 0) return nullptr;
    const auto count = static_cast<int>(items.size());
    // Ids 1..count map to items[id - 1].
    if (itemId <= count) {
        t_jtoolbaritem *item = items[static_cast<size_t>(itemId - 1)];
        if (!item) return nullptr;
        return new PatcherToolbarItemComponent(toolbar, itemId, item);
    }
    // This line is reached only for a positive id past the item range, so the margin is created
    // only when kToolbarMarginId is larger than the item count.
    if (itemId == kToolbarMarginId) return new PatcherToolbarMarginComponent();
    return nullptr;
}

void PatcherToolbarItemFactory::updateToolbar() {
    t_object *view = toolbar->getFrame()->getActivePatcherview();
    const bool active = toolbar->isWindowActive();
    const int count = static_cast<int>(items.size());
    // Separators, spacers and margins fall outside 1..count and are skipped, so only the
    // definition's items get a status.
    for (int i = 0; i < toolbar->getNumItems(); ++i) {
        juce::ToolbarItemComponent *tc = toolbar->getItemComponent(i);
        const int id = tc ? tc->getItemId() : 0;
        if (id < 1 || id > count) continue;
        t_jtoolbaritem *model = items[static_cast<size_t>(id - 1)];
        // checked = 0 and enabled = 1 are what applies when jtoolbaritem_getstatus leaves them
        // unchanged.
        long checked = 0, enabled = 1;
        jtoolbaritem_getstatus(model, view, &checked, &enabled);
        // An inactive window disables every item, whatever the status says.
        tc->setEnabled(active && enabled);
        // Check state and caption are set only on the item components this file makes; other
        // components only get enabled or disabled.
        if (auto *pi = dynamic_cast<PatcherToolbarItemComponent *>(tc)) {
            pi->setState(checked);
            pi->updateCaption(model, view);
        }
    }
}

// ---- margins and small spacers

PatcherToolbarMarginComponent::PatcherToolbarMarginComponent() : juce::ToolbarItemComponent(kToolbarMarginId, "margin", false) {
    setWantsKeyboardFocus(false);
}

bool PatcherToolbarMarginComponent::getToolbarItemSizes(int thickness, bool, int &preferred, int &minimum,
                                                        int &maximum) {
    // A margin is a square cell, as long as the toolbar is thick.
    preferred = minimum = maximum = thickness;
    return true;
}

// ---- the toolbar

PatcherToolbarComponent::PatcherToolbarComponent(PatcherToolbarFrame *f, Position p)
    : frame(f), toolbarName(gensym("")), position(p) {
    jassert(frame != nullptr);
    // Vertical toolbars start kThickness wide and horizontal ones kThickness tall, both with zero
    // length.
    if (isVerticalPosition()) {
        setVertical(true);
        setBounds(0, 0, kThickness, 0);
    } else {
        setBounds(0, 0, 0, kThickness);
    }
    setMouseClickGrabsKeyboardFocus(true);
    setWantsKeyboardFocus(false);
    setInterceptsMouseClicks(true, true);
    setStyle(juce::Toolbar::iconsOnly);
    // The items are built before the listeners and the pinned state, because setToolbarPinned does
    // nothing while getNumItems() is 0.
    toolbarChanged();
    patcherListener = frame->createToolbarPatcherListener(*this);
    editorListener = std::make_unique<PatcherToolbarEditorMouseListener>(this);
    // notify is false, so reading the saved attribute does not report a pin change to the frame.
    setToolbarPinned(getPatcherToolbarPinnedAttribute(), false);
}

PatcherToolbarComponent::~PatcherToolbarComponent() {
    // The timer stops first so no refresh runs during teardown; the pin and listeners go before
    // clear() removes the items, and the factory goes after the items it made.
    stopTimer();
    pin.reset();
    patcherListener.reset();
    editorListener.reset();
    clear();
    factory.reset();
}

int PatcherToolbarComponent::getThickness() const { return isVerticalPosition() ? getWidth() : getHeight(); }

void PatcherToolbarComponent::toolbarChanged() {
    // Dropping the factory makes init() rebuild; the name comes from the active view's
    // "toolbarid", or is empty with no view.
    factory.reset();
    t_object *view = frame->getActivePatcherview();
    t_symbol *name = view ? object_attr_getsym(view, tb_sym("toolbarid")) : nullptr;
    toolbarName = name ? name : gensym("");
    init();
}

void PatcherToolbarComponent::init() {
    // init() returns at once while a factory exists, which is why resized() can call it each time.
    if (factory) return;
    factory = std::make_unique<PatcherToolbarItemFactory>(this, toolbarName, position);
    // addDefaultItems replaces the toolbar's items with the factory's default set.
    addDefaultItems(*factory);
    for (int i = 0; i < getNumItems(); ++i)
        if (auto *tc = getItemComponent(i)) {
            tc->setMouseClickGrabsKeyboardFocus(true);
            tc->setWantsKeyboardFocus(false);
        }
    // The pin is made after the items exist, then the items are laid out before the pin is placed.
    updatePin();
    layoutItems();
    positionPin();
}

void PatcherToolbarComponent::updatePin() {
    // A pin exists only while there are items; toFront keeps it above items added after it, and
    // creation may return null.
    if (getNumItems() > 0) {
        if (!pin) {
            pin = frame->createToolbarPin(*this);
            if (pin) addAndMakeVisible(*pin);
        }
        if (pin) pin->toFront(false);
    } else {
        pin.reset();
    }
}

void PatcherToolbarComponent::updateToolbar() {
    if (factory) factory->updateToolbar();
}

void PatcherToolbarComponent::updateTimer() {
    bool inTransaction = false;
    // The toolbar counts as in a transaction only when the view, its patcher and its controller
    // all exist and the controller reports one.
    if (t_object *view = frame->getActivePatcherview())
        if (t_object *patcher = patcherview_get_patcher(view))
            if (t_object *controller = jpatcher_get_controller(patcher))
                inTransaction = jpatchercontroller_insidetransaction(
                                    reinterpret_cast<t_jpatchercontroller *>(controller)) != 0;
    // While visible, in an active window and outside a transaction, the statuses refresh every 333
    // ms.
    if (isVisible() && isWindowActive() && !inTransaction) {
        startTimer(333);
        return;
    }
    // Otherwise the statuses refresh once now (not inside a transaction), the dynamic toolbar is
    // hidden and the timer stops.
    if (!inTransaction) timerCallback();
    hideDynamicToolbar(true);
    stopTimer();
}

void PatcherToolbarComponent::timerCallback() { updateToolbar(); }

// ---- pinned state

void PatcherToolbarComponent::setToolbarPinned(bool p, bool notify) {
    // Without a change, or on an empty toolbar, nothing happens and the frame is not notified.
    if (pinned == p || getNumItems() == 0) return;
    frame->cancelCurrentWindowAnimation();
    // pinned and showing are set together, after any running window animation is cancelled.
    pinned = showing = p;
    if (notify) frame->notifyToolbarPinChanged(this);
}

void PatcherToolbarComponent::setAllToolbarsPinned(bool p) {
    // Each of the frame's four positions is visited; missing toolbars are skipped, and each change
    // is reported to the frame.
    for (int i = 0; i < 4; ++i)
        if (PatcherToolbarComponent *tb = frame->getPatcherToolbarComponent(i)) tb->setToolbarPinned(p, true);
}

t_symbol *PatcherToolbarComponent::getPinnedPatcherAttributeName() const {
    switch (position) {
    case bottom: return tb_sym("bottomtoolbarpinned");
    case top: return tb_sym("toptoolbarpinned");
    case left: return tb_sym("lefttoolbarpinned");
    case right: return tb_sym("righttoolbarpinned");
    }
    return gensym("");
}

bool PatcherToolbarComponent::getPatcherToolbarPinnedAttribute() const {
    t_object *view = frame->getActivePatcherview();
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    // Without a patcher, the toolbar counts as pinned.
    if (!patcher) return true;
    const char v = object_attr_getchar(patcher, getPinnedPatcherAttributeName());
    // Only 2 reads as unpinned; 0 defers to the last-save bits, and any other value reads as
    // pinned.
    if (v == 2) return false;
    if (v == 0) return getPatcherToolbarPinnedLastSave(patcher);
    return true;
}

bool PatcherToolbarComponent::getPatcherToolbarPinnedLastSave(t_object *patcher) const {
    int bit = 0;
    // The bits are left 1, top 2, right 4 and bottom 8; a set bit means unpinned. With a stored
    // 10, top (10 & 2) and bottom are unpinned, while left and right (10 & 1 = 0) stay pinned.
    switch (position) {
    case left: bit = 1; break;
    case top: bit = 2; break;
    case right: bit = 4; break;
    case bottom: bit = 8; break;
    default: return true;
    }
    if (!patcher) return true;
    const auto unpinned = static_cast<unsigned char>(object_attr_getchar(patcher, tb_sym("toolbars_unpinned_last_save")));
    return (unpinned & bit) == 0;
}

bool PatcherToolbarComponent::shouldToolbarBeShowing() const {
    // Only the dynamic mode depends on the pinned state; hidden and fixed ignore it.
    switch (frame->getToolbarMode()) {
    case toolbarModeHidden: return false;
    case toolbarModeFixed: return true;
    case toolbarModeDynamic: return pinned;
    }
    return true;
}

void PatcherToolbarComponent::setMouseOverToolbar(bool over) {
    // A repaint happens only when the hover state actually flips.
    if (over == mouseOverToolbar) return;
    mouseOverToolbar = over;
    repaint();
}

// ---- items

PatcherToolbarItemComponent *PatcherToolbarComponent::getToolbarItemComponent(t_symbol *command) const {
    if (!command) return nullptr;
    // Commands are compared as symbol pointers, so command must be the very symbol the model item
    // holds.
    for (int i = 0; i < getNumItems(); ++i)
        if (auto *pi = dynamic_cast<PatcherToolbarItemComponent *>(getItemComponent(i)))
            if (pi->getModelItem() && pi->getModelItem()->name == command) return pi;
    return nullptr;
}

std::vector<PatcherToolbarItemComponent *> PatcherToolbarComponent::getItemComponents() const {
    std::vector<PatcherToolbarItemComponent *> out;
    // Separators, spacers and margins are not PatcherToolbarItemComponents and are left out.
    for (int i = 0; i < getNumItems(); ++i)
        if (auto *pi = dynamic_cast<PatcherToolbarItemComponent *>(getItemComponent(i))) out.push_back(pi);
    return out;
}

bool PatcherToolbarComponent::isWindowActive() const {
    // The toolbar counts as active only inside a top-level window on the desktop that is the
    // active window, or that jwind reports as the active non-floating window, or as floating.
    juce::Component *top = getTopLevelComponent();
    if (!top || !top->isOnDesktop()) return false;
    auto *window = dynamic_cast<juce::TopLevelWindow *>(top);
    if (!window) return false;
    if (window->isActiveWindow()) return true;
    return jwind_isactivenonfloatingwindow(window) != 0 || jwind_isfloating(window) != 0;
}

bool PatcherToolbarComponent::captionWouldBeOverTabs() const {
    // Only the top toolbar's caption can overlap, and only when the frame shows tabs, the find bar
    // or the format palette.
    if (position != top) return false;
    return frame->hasTabComponent() || frame->isFindVisible() || frame->isFormatPaletteVisible();
}

// ---- layout and painting

void PatcherToolbarComponent::layoutItems() {
    // Anything that is not an item (the UI library's overflow button) never
    // shows.
    for (juce::Component *child : getChildren())
        if (child != pin.get() && !dynamic_cast<juce::ToolbarItemComponent *>(child)) child->setVisible(false);
    // With zero width or height, items keep their old bounds.
    if (getWidth() <= 0 || getHeight() <= 0) return;

    struct Slot {
        juce::ToolbarItemComponent *tc;
        int preferred, minimum, maximum, order;
        double size;
    };
    std::vector<Slot> slots;
    const int thickness = getThickness();
    const bool vertical = isVertical();
    // Two pixels are kept free at the end, and the length never goes below 0.
    const int length = std::max(0, getLength() - 2);
    const juce::Toolbar::ToolbarItemStyle style = getStyle();
    int total = 0, flexible = 0;
    for (int i = 0; i < getNumItems(); ++i) {
        juce::ToolbarItemComponent *tc = getItemComponent(i);
        if (!tc) continue;
        tc->setStyle(style);
        int preferred = 1, minimum = 1, maximum = 1;
        // Items that report no sizes are hidden and take no room.
        if (!tc->getToolbarItemSizes(thickness, vertical, preferred, minimum, maximum)) {
            tc->setVisible(false);
            continue;
        }
        const int id = tc->getItemId();
        // StretchableObjectResizer shrinks lower orders first, so flexible spacers give up room
        // before separators and spacers, and items give up room last.
        const int order = id == kToolbarFlexibleSpacerId ? 0 : (id < 0 ? 1 : 2);
        if (order == 0) ++flexible;
        slots.push_back({tc, preferred, minimum, maximum, order, static_cast<double>(preferred)});
        total += preferred;
    }
    // If there are no flexible spacers, or total equals length, sizes stay at preferred.
    if (total < length && flexible > 0) {
        // Free room goes to the flexible spacers only: items keep their
        // preferred length.
        int extra = length - total;
        for (Slot &s : slots)
            if (s.order == 0) {
                // The post-decrement divides by the spacers still left. With 50 free pixels and
                // two spacers, the first gets 25; if its maximum caps it at 10, the second gets
                // the remaining 40.
                const int share = extra / flexible--;
                const int grow = std::min(share, s.maximum - s.preferred);
                s.size += grow;
                extra -= grow;
            }
    } else if (total > length) {
        juce::StretchableObjectResizer resizer;
        for (const Slot &s : slots) resizer.addItem(s.preferred, s.minimum, s.maximum, s.order);
        resizer.resizeToFit(length);
        for (size_t i = 0; i < slots.size(); ++i) slots[i].size = resizer.getItemSize(static_cast<int>(i));
    }
    // Items are placed end to end from 0, with sizes truncated to whole pixels.
    int pos = 0;
    for (const Slot &s : slots) {
        const int size = static_cast<int>(s.size);
        // A running animation is cancelled so it cannot move the item away from these bounds.
        juce::Desktop::getInstance().getAnimator().cancelAnimation(s.tc, false);
        if (vertical) s.tc->setBounds(0, pos, getWidth(), size);
        else s.tc->setBounds(pos, 0, size, getHeight());
        pos += size;
        // An item is shown only if its far end fits within length. With length 98 and sizes 40,
        // 40, 30, the ends are 40, 80 and 110, so the third is hidden, as is every later item,
        // since pos only grows.
        s.tc->setVisible(pos <= length);
    }
}

void PatcherToolbarComponent::paint(juce::Graphics &g) {
    const bool active = isWindowActive();
    // Activation is checked on each paint; on a flip, the timer and the items' enabled state are
    // redone before filling.
    if (active != windowWasActive) {
        windowWasActive = active;
        updateTimer();
        updateToolbar();
    }
    g.fillAll(active ? tb_named_colour("toolbar_background_active", juce::Colour(0xffd9d9d9))
                     : tb_named_colour("toolbar_background_inactive", juce::Colour(0xffe6e6e6)));
}

void PatcherToolbarComponent::resized() {
    // init() rebuilds only when toolbarChanged() has dropped the factory; statuses, layout and pin
    // follow on every resize.
    init();
    updateToolbar();
    layoutItems();
    positionPin();
}

void PatcherToolbarComponent::moved() { positionPin(); }

// ---- edit menu

std::vector<t_jtoolbaritem *> PatcherToolbarComponent::getItemsToAdd() const {
    std::vector<t_jtoolbaritem *> out;
    t_object *view = frame->getActivePatcherview();
    // Nothing can be added without a view, a factory or a named definition.
    if (!view || !factory || tb_blank(factory->getDefinitionName())) return out;
    for (t_jtoolbaritem *item : factory->getItems()) {
        if (!item || PatcherToolbarItemFactory::specialIdForName(item->name)) continue;
        // Offered are items that are visible by default (flag 0) but hidden under the patcher's
        // settings (flag 1).
        if (tb_commandvisible(view, item->name, 0) && !tb_commandvisible(view, item->name, 1)) out.push_back(item);
    }
    return out;
}

PatcherToolbarComponent::EditMenu PatcherToolbarComponent::buildEditMenu(PatcherToolbarItemComponent *item) const {
    EditMenu m;
    t_object *view = frame->getActivePatcherview();
    if (view) {
        t_object *owner = object_attr_getobj(view, tb_sym("owner"));
        // A view owned by anything other than a "hostowner" object gets an empty menu.
        if (owner && object_classname(owner) != tb_sym("hostowner")) return m;
    }
    // Commands in the "permanent" group can never be removed.
    if (item && item->getModelItem() && !jcommandgroup_contains(tb_sym("permanent"), item->getModelItem()->name))
        m.removable = item->getModelItem();
    m.addable = getItemsToAdd();
    if (m.empty()) return m;
    char text[512];
    // texts runs parallel to the menu: the removal line, a "-" placeholder when additions follow,
    // then one line per addable item; showEditMenu reads them in that order.
    if (m.removable) {
        sprintf_tr(text, sizeof text, "Remove %s from Toolbar", tb_label(m.removable)->name);
        m.texts.add(juce::String::fromUTF8(text));
        if (!m.addable.empty()) m.texts.add("-");
    }
    for (t_jtoolbaritem *a : m.addable) {
        sprintf_tr(text, sizeof text, "Add %s", tb_label(a)->name);
        m.texts.add(juce::String::fromUTF8(text));
    }
    return m;
}

juce::Rectangle<int> PatcherToolbarComponent::getEditMenuPosition(juce::Point<int> p) const {
    // The menu's anchor sits on the toolbar's window-side edge: the top edge for bottom, the
    // bottom edge for top, the right edge (50 wide) for left, and 2 pixels left of the toolbar for
    // right.
    const juce::Rectangle<int> r = getScreenBounds();
    switch (position) {
    case bottom: return {p.x, r.getY(), 1, 1};
    case top: return {p.x, r.getBottom(), 1, 1};
    case left: return {r.getRight(), p.y, 50, 1};
    case right: return {r.getX() - 2, p.y, 0, 0};
    }
    return {p.x, p.y, 1, 1};
}

void PatcherToolbarComponent::performEditMenuResult(const EditMenu &m, int result) {
    t_object *view = frame->getActivePatcherview();
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    t_symbol *name = nullptr;
    t_symbol *selector = nullptr;
    // 5000 means remove and 1..n means add addable[n - 1]; 0 (no choice) or any other id does
    // nothing.
    if (result == 5000 && m.removable) {
        name = m.removable->name;
        selector = tb_sym("excludetoolbaritem");
    } else if (result >= 1 && static_cast<size_t>(result) <= m.addable.size()) {
        name = m.addable[static_cast<size_t>(result - 1)]->name;
        selector = tb_sym("includetoolbaritem");
    }
    if (!selector) return;
    // Without a patcher nothing is sent, yet the toolbar is still rebuilt.
    if (patcher) object_method(patcher, selector, name);
    toolbarChanged();
}

void PatcherToolbarComponent::showEditMenu(juce::Point<int> screenPoint, PatcherToolbarItemComponent *item) {
    const EditMenu m = buildEditMenu(item);
    if (m.empty()) return;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return;
    jpopupmenu_setstandardstyle(menu, 0, 0, 11);
    // index walks texts; a separator also steps past its "-" placeholder.
    int index = 0;
    if (m.removable) {
        jpopupmenu_additem(menu, 5000, m.texts[index++].toRawUTF8(), nullptr, 0, 0, nullptr);
        if (!m.addable.empty()) {
            jpopupmenu_addseperator(menu);
            ++index;
        }
    }
    for (size_t k = 0; k < m.addable.size(); ++k)
        jpopupmenu_additem(menu, static_cast<int>(k) + 1, m.texts[index++].toRawUTF8(), nullptr, 0, 0, nullptr);
    const juce::Rectangle<int> r = getEditMenuPosition(screenPoint);
    const t_rect tr{static_cast<double>(r.getX()), static_cast<double>(r.getY()), static_cast<double>(r.getWidth()),
                    static_cast<double>(r.getHeight())};
    // The toolbar may be deleted while the menu is up; self then turns null and the choice is
    // dropped.
    juce::Component::SafePointer<PatcherToolbarComponent> self(this);
    int result = 0;
    switch (position) {
    case bottom: result = jpopupmenu_popup_aboverect(menu, 0, tr); break;
    case top:
    case left: result = jpopupmenu_popup_belowrect(menu, tr, 0); break;
    case right: result = jpopupmenu_popup_leftofpt(menu, t_pt{tr.x, tr.y}, 0, 0); break;
    }
    // The menu is destroyed before the choice runs, which uses only the EditMenu copy.
    jpopupmenu_destroy(menu);
    if (self) performEditMenuResult(m, result);
}

// ---- the edit menu's listener

PatcherToolbarEditorMouseListener::PatcherToolbarEditorMouseListener(PatcherToolbarComponent *tb) : toolbar(tb) {
    // Passing true also delivers clicks on the item children, not just on the toolbar's own area.
    toolbar->addMouseListener(this, true);
}

PatcherToolbarEditorMouseListener::~PatcherToolbarEditorMouseListener() { toolbar->removeMouseListener(this); }

void PatcherToolbarEditorMouseListener::mouseDown(const juce::MouseEvent &e) {
    if (!isToolbarPopupClick(e)) return;
    PatcherToolbarItemComponent *item = nullptr;
    // The walk goes up from the clicked component to the enclosing item; clicks on spacers or
    // empty area give null, so that menu offers only additions.
    for (juce::Component *c = e.eventComponent; c && c != toolbar; c = c->getParentComponent())
        if ((item = dynamic_cast<PatcherToolbarItemComponent *>(c))) break;
    toolbar->showEditMenu(e.getScreenPosition(), item);
}
