/*
 * Patchers shown as tabs of one window (see patchertabbedcomponent.h).
 *
 * How the "?" tab stays a button. A tab named "?" is no page: a click on
 * it pops up the tab action menu while the previous page stays shown. The
 * UI library switches the page whenever the selected index changes, even
 * without a change message, so the "?" tab is never selected: only its
 * button is lit (and the current one dimmed) while the menu is open, and
 * menuBusy keeps any selection made meanwhile from moving the page.
 */
#include "patcherwindow/patchertabbedcomponent.h"

#include <algorithm>

#include "editing/controller_internal.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/files.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/kivolookandfeel.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/symbol.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"

namespace {

t_symbol *tsym(const char *s) { return gensym(s); }

// Asks the view for a component through the named message, which fills the out-pointer. The
// message is sent only when the view has a method for it, so a null view or one that does not
// answer gives null.
juce::Component *tab_ask_component(t_object *view, const char *message) {
    juce::Component *c = nullptr;
    if (view && zgetfn(view, tsym(message))) object_method(view, tsym(message), &c);
    return c;
}

// Asks the view for the window holding it, in the same way as tab_ask_component: null when there
// is no view or it has no "getholder" method.
t_object *tab_holder_of(t_object *view) {
    t_object *h = nullptr;
    if (view && zgetfn(view, tsym("getholder"))) object_method(view, tsym("getholder"), &h);
    return h;
}

// The root view's patcher, or null when the view has none (or is gone).
t_object *tab_patcher_of(t_object *view) {
    // A pointer whose object no longer carries the object magic is treated as having no patcher,
    // so its attributes are never read.
    if (!view || view->magic != KIVO_OBJECT_MAGIC) return nullptr;
    t_object *p = object_attr_getobj(view, tsym("patcher"));
    return jpatcher_cast(p) ? p : nullptr;
}

// The patcher a tab entry shows, from its "tabpatcher" attribute. It is null when the entry is not
// a live object, the attribute is not a patcher, or that patcher is already marked freed.
t_object *tab_entry_patcher(t_object *entry) {
    if (!entry || entry->magic != KIVO_OBJECT_MAGIC) return nullptr;
    t_object *p = object_attr_getobj(entry, tsym("tabpatcher"));
    t_jpatcher *jp = jpatcher_cast(p);
    return jp && !jp->freed ? p : nullptr;
}

// The tab's title, from the entry's "tabname" attribute. It is an empty string for a null entry or
// an unset attribute.
juce::String tab_name_of(t_object *entry) {
    t_symbol *s = entry ? object_attr_getsym(entry, tsym("tabname")) : nullptr;
    return s ? juce::String::fromUTF8(s->name) : juce::String();
}

// The one tab name that marks a menu button instead of a page; the button, the tab menu handler
// and the extras menu all compare against it.
const juce::String kMenuTabName("?");

} // namespace

// ---- TabData

TabData::TabData(t_object *root, t_object *e) : rootView(root), entry(e), patcherview(nullptr), content(nullptr) {
    // Three cases. If the entry shows the root view's own patcher, the root view is reused (not
    // owned). If it shows another patcher and there is a holder, a new view is made in the
    // holder's window and made visible. Otherwise patcherview and content stay null.
    t_object *tabpatcher = tab_entry_patcher(entry);
    t_object *holder = tab_holder_of(rootView);
    if (tabpatcher && tabpatcher == tab_patcher_of(rootView)) {
        patcherview = rootView;
    } else if (tabpatcher && holder) {
        // The page's view shares the root view's window.
        t_atom av[3];
        // The view's arguments are (patcher, "jwind", holder), the form the patcherview class
        // takes for a view placed in an existing window.
        atom_setobj(av, tabpatcher);
        atom_setsym(av + 1, tsym("jwind"));
        atom_setobj(av + 2, holder);
        patcherview = static_cast<t_object *>(object_new_typed(tsym("nobox"), tsym("patcherview"), 3, av));
        if (patcherview) object_method(patcherview, tsym("vis"));
    }
    // The page is the view's canvas; with no view the ask returns null, so the tab gets no
    // content.
    content = tab_ask_component(patcherview, "patchercomponent");
}

TabData::~TabData() {
    // Only views made by this TabData are freed; the root view belongs to the frame's owner.
    if (patcherview && patcherview != rootView) object_free(patcherview);
}

// ---- PatcherTabBarButton

PatcherTabBarButton::PatcherTabBarButton(const juce::String &name, juce::TabbedButtonBar &bar)
    : juce::TabBarButton(name, bar), menuTab(name == kMenuTabName) {
    // The menu tab fires on press, so its menu opens while the button is held, the way popup menus
    // usually do.
    if (menuTab) setTriggeredOnMouseDown(true);
}

// A menu tab never reaches TabBarButton::clicked, so the bar's selected index never moves to "?";
// the owner shows the tab action menu instead.
void PatcherTabBarButton::clicked(const juce::ModifierKeys &modifiers) {
    if (menuTab) {
        owner.popupMenuClickOnTab(getIndex(), getButtonText());
        return;
    }
    juce::TabBarButton::clicked(modifiers);
}

// ---- TabbedButtonBarMouseListener

TabbedButtonBarMouseListener::TabbedButtonBarMouseListener(PatcherTabbedComponent &o, juce::TabbedButtonBar &b)
    : owner(o), bar(b) {}

// The listener is registered for nested children too, so it sees presses on tab buttons as well as
// on the bar. Only a press with the popup-menu modifier, as the platform layer translates it,
// opens the bar menu.
void TabbedButtonBarMouseListener::mouseDown(const juce::MouseEvent &e) {
    // The "?" tab's own click opens its menu; a second menu would follow it.
    if (auto *b = dynamic_cast<PatcherTabBarButton *>(e.originalComponent); b && b->isMenuTab()) return;
    // Events from components outside the bar, which can reach a nested listener, are ignored.
    if (e.originalComponent != &bar && !bar.isParentOf(e.originalComponent)) return;
    if (!(kivo_modifiers_from_juce_modifier_keys(e.mods, 0) & ePopupMenu)) return;
    owner.showTabBarMenu();
}

// ---- PatcherTabbedComponent

PatcherTabbedComponent::PatcherTabbedComponent(t_object *view)
    : juce::TabbedComponent(juce::TabbedButtonBar::TabsAtTop), rootView(view) {
    // tabBarDepth is also the top trim of the page area in keepPagesInPlace and resized, so pages
    // never sit under the bar.
    setOutline(0);
    setTabBarDepth(tabBarDepth);
    // The holder may not exist yet; updateTabs asks again while it is still null.
    holder = tab_holder_of(rootView);
    juce::TabbedButtonBar &bar = getTabbedButtonBar();
    mouseListener = std::make_unique<TabbedButtonBarMouseListener>(*this, bar);
    bar.addMouseListener(mouseListener.get(), true);
    bar.setInterceptsMouseClicks(true, true);
    // Focus changes anywhere feed globalFocusChanged, which remembers the focused component per
    // page; the destructor unregisters this before anything else is torn down.
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

PatcherTabbedComponent::~PatcherTabbedComponent() {
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    getTabbedButtonBar().removeMouseListener(mouseListener.get());
    mouseListener.reset();
    // The pages are the views' canvases: they stop being children here and
    // go with their views (the root's stays with the frame's owner).
    rebuilding = true;
    clearTabs();
    while (!tabData.empty()) tabData.pop_back();
}

// Rebuilds the tabs from the patcher's tab list. Each TabData is matched to its entry by pointer,
// so surviving tabs keep their views, new entries get new ones and dropped ones are freed.
// Example: [A, B, C] becomes [C, A]: C's and A's data move into kept in that order, B's is freed,
// and the tabs are re-added at indices 0 and 1.
void PatcherTabbedComponent::updateTabs() {
    t_object *patcher = tab_patcher_of(rootView);
    // Without a patcher the existing tabs are left exactly as they are.
    if (!patcher) return;
    if (!holder) holder = tab_holder_of(rootView);
    // The selection is kept by view, not by index, so it follows its tab to its new position.
    t_object *remembered = getCurrentTabPatcherview();

    rebuilding = true;
    // Every old TabData is marked; the ones the list names again are unmarked as they are reused.
    for (auto &d : tabData) d->pendingFree = true;
    clearTabs();
    tabCountBeingBuilt = 0;

    std::vector<std::unique_ptr<TabData>> kept;
    t_linklist *list = jpatcher_cast(patcher)->tabs;
    // A patcher with no tab list yields zero tabs; the root canvas is then kept as a hidden child
    // by keepPagesInPlace.
    const long n = list ? linklist_getsize(list) : 0;
    for (long i = 0; i < n; ++i) {
        auto *entry = static_cast<t_object *>(linklist_getindex(list, i));
        // Null entries are skipped without counting, so tab indices stay contiguous and match
        // tabData positions.
        if (!entry) continue;
        // The first match is moved out and erased, so an entry listed twice gets a fresh TabData
        // and view on its second appearance.
        auto found = std::find_if(tabData.begin(), tabData.end(),
                                  [entry](const std::unique_ptr<TabData> &d) { return d && d->entry == entry; });
        std::unique_ptr<TabData> data;
        if (found != tabData.end()) {
            data = std::move(*found);
            tabData.erase(found);
            data->pendingFree = false;
        } else {
            data = std::make_unique<TabData>(rootView, entry);
        }
        // The page is not deleted by the tab component (false): it is the view's canvas and goes
        // with its view.
        addTab(tab_name_of(entry), juce::Colours::white, data->content, false, tabCountBeingBuilt);
        kept.push_back(std::move(data));
        ++tabCountBeingBuilt;
    }
    // What is left was marked and not listed again: its views go, last
    // first.
    while (!tabData.empty()) tabData.pop_back();
    // From here tabData[i] describes tab i; getCurrentTabPatcherview and
    // activateCurrentTabPatcherview index by that.
    tabData = std::move(kept);
    // Adding tabs can make the bar create its extras button, so our handler is put on it again.
    hookExtrasButton();
    rebuilding = false;

    // If the remembered view's tab is gone, the first tab is selected; with no tabs nothing is
    // selected.
    int index = getIndexForPatcherview(remembered);
    if (index < 0) index = 0;
    if (index < getNumTabs()) {
        // Reselecting the current index sends no change, so the callback is called directly to
        // re-home the pages and activate the view.
        if (getCurrentTabIndex() == index)
            currentTabChanged(index, getCurrentTabName());
        else
            setCurrentTabIndex(index, true);
    }
}

// Null when nothing is selected or the index has no TabData.
t_object *PatcherTabbedComponent::getCurrentTabPatcherview() const {
    const int i = getCurrentTabIndex();
    return i >= 0 && i < static_cast<int>(tabData.size()) ? tabData[static_cast<size_t>(i)]->patcherview : nullptr;
}

// Returns the first tab showing the view, or -1 for a null view or one that is not on any tab.
int PatcherTabbedComponent::getIndexForPatcherview(t_object *view) const {
    if (!view) return -1;
    for (size_t i = 0; i < tabData.size(); ++i)
        if (tabData[i]->patcherview == view) return static_cast<int>(i);
    return -1;
}

// Matches by page component rather than position, so it holds even if tabData and tab order
// differ; null for a tab without content.
t_object *PatcherTabbedComponent::getPatcherviewForTab(int index) const {
    juce::Component *content = getTabContentComponent(index);
    if (!content) return nullptr;
    for (auto &d : tabData)
        if (d->content == content) return d->patcherview;
    return nullptr;
}

// Activates the current tab's view, falling back to the root view when the tab has no view. It
// makes the holder the application's active window, but only when the "kivo" symbol is bound to a
// live object, then gives keyboard focus back to the page's last focused component if that still
// exists.
void PatcherTabbedComponent::activateCurrentTabPatcherview() {
    const int i = getCurrentTabIndex();
    TabData *data = i >= 0 && i < static_cast<int>(tabData.size()) ? tabData[static_cast<size_t>(i)].get() : nullptr;
    t_object *view = data && data->patcherview ? data->patcherview : rootView;
    if (view) object_method(view, tsym("activate"), reinterpret_cast<void *>(1L));
    if (t_object *app = tsym("kivo")->thing; app && holder && app->magic == KIVO_OBJECT_MAGIC)
        object_attr_setobj(app, tsym("activewindow"), holder);
    if (data)
        if (auto *c = data->lastFocused.getComponent()) c->grabKeyboardFocus();
}

// Pages are re-homed on every change, but views are activated only outside a rebuild and while no
// tab menu is open.
void PatcherTabbedComponent::currentTabChanged(int, const juce::String &) {
    keepPagesInPlace();
    if (rebuilding || menuBusy) return;
    activateCurrentTabPatcherview();
}

// The UI library takes a page out of the hierarchy when another is shown;
// a view whose canvas is out of it has no place on the screen (its "rect"
// would be nonsense), so every page stays a hidden child, the root's
// canvas too when it has no tab.
void PatcherTabbedComponent::keepPagesInPlace() {
    // The page area is the whole component below the tab bar.
    const auto area = getLocalBounds().withTrimmedTop(tabBarDepth);
    auto keep = [this, &area](juce::Component *page) {
        // Only a page the library took out is touched: it is hidden, sized and put back as the
        // bottom child, so it stays behind the bar and the shown page.
        if (!page || page->getParentComponent() == this) return;
        page->setVisible(false);
        page->setBounds(area);
        addChildComponent(page, 0);
    };
    for (auto &d : tabData) keep(d->content);
    // The root canvas needs this only when no tab shows the root view; otherwise it is one of the
    // pages above.
    if (getIndexForPatcherview(rootView) < 0) keep(tab_ask_component(rootView, "patchercomponent"));
}

juce::TabBarButton *PatcherTabbedComponent::createTabButton(const juce::String &name, int) {
    // Every tab button is of our class, so a "?" tab is recognised when its button is made.
    return new PatcherTabBarButton(name, getTabbedButtonBar());
}

// Shows the tab action menu under a "?" button. The button is lit and the current one dimmed with
// no notification, so the selected index never changes. The menu runs, then the lighting is
// restored. menuBusy blocks reentry and keeps tab changes made meanwhile from activating a view.
void PatcherTabbedComponent::popupMenuClickOnTab(int index, const juce::String &name) {
    if (menuBusy || name != kMenuTabName) return;
    // The "?" tab must have its own TabData, since the menu is sent through it.
    if (index < 0 || index >= static_cast<int>(tabData.size())) return;
    TabData *data = tabData[static_cast<size_t>(index)].get();
    juce::TabbedButtonBar &bar = getTabbedButtonBar();
    juce::TabBarButton *button = bar.getTabButton(index);
    if (!button) return;
    const auto screen = button->getScreenBounds();
    const int previous = getCurrentTabIndex();
    juce::Component::SafePointer<PatcherTabbedComponent> alive(this);
    juce::Component::SafePointer<juce::TabBarButton> menuButton(button), previousButton(bar.getTabButton(previous));
    menuBusy = true;
    button->setToggleState(true, juce::dontSendNotification);
    if (previousButton) previousButton->setToggleState(false, juce::dontSendNotification);
    const juce::String text = name;
    // The root view gets the tab name and the screen x and bottom edge of the button, packed as
    // pointer arguments, so the menu opens just below the tab.
    object_method(data->rootView, tsym("tabmenu"), const_cast<char *>(text.toRawUTF8()),
                  reinterpret_cast<void *>(static_cast<long>(screen.getX())),
                  reinterpret_cast<void *>(static_cast<long>(screen.getBottom())));
    // The menu ran the event loop: the tabs (and this) may be gone.
    if (!alive) return;
    // The lit button is taken again from the current index, which may have changed while the menu
    // was open.
    if (menuButton) menuButton->setToggleState(false, juce::dontSendNotification);
    if (juce::TabBarButton *b = getTabbedButtonBar().getTabButton(getCurrentTabIndex()))
        b->setToggleState(true, juce::dontSendNotification);
    menuBusy = false;
}

// Remembers the focused component for the current page only when it is the page or inside it;
// focus elsewhere leaves the record unchanged.
void PatcherTabbedComponent::globalFocusChanged(juce::Component *focused) {
    const int i = getCurrentTabIndex();
    if (!focused || i < 0 || i >= static_cast<int>(tabData.size())) return;
    TabData &data = *tabData[static_cast<size_t>(i)];
    if (data.content && (data.content == focused || data.content->isParentOf(focused))) data.lastFocused = focused;
}

void PatcherTabbedComponent::paint(juce::Graphics &g) {
    juce::TabbedComponent::paint(g);
    // The bar background is drawn only with the application's own look and feel; with any other,
    // the base painting is all.
    auto *lf = dynamic_cast<KivoLookAndFeel *>(&getLookAndFeel());
    if (!lf) return;
    juce::TabbedButtonBar &bar = getTabbedButtonBar();
    juce::Graphics::ScopedSaveState state(g);
    // The clip and origin put the drawing in the bar's own coordinates, as paintBarBackground
    // takes width and height from the origin.
    g.reduceClipRegion(bar.getBounds());
    g.setOrigin(bar.getPosition());
    bool active = false;
    // The bar looks active when the window's peer has focus or anything in the top-level component
    // holds keyboard focus.
    if (auto *top = getTopLevelComponent())
        if (auto *peer = top->getPeer()) active = peer->isFocused() || top->hasKeyboardFocus(true);
    lf->paintBarBackground(g, bar.getWidth(), bar.getHeight(), false, active);
}

void PatcherTabbedComponent::resized() {
    juce::TabbedComponent::resized();
    // The base class lays out only tab pages; a root canvas kept outside the tabs is sized here,
    // and only while it is still this component's child.
    if (getIndexForPatcherview(rootView) < 0)
        if (auto *canvas = tab_ask_component(rootView, "patchercomponent"); canvas && canvas->getParentComponent() == this)
            canvas->setBounds(getLocalBounds().withTrimmedTop(tabBarDepth));
    // Layout may have just created or replaced the extras button.
    hookExtrasButton();
}

// The bar makes its extras button when the tabs stop fitting (in its
// layout); its own menu would list the "?" tab, so ours replaces it.
void PatcherTabbedComponent::hookExtrasButton() {
    // Any button child of the bar that is not a tab button is taken as the extras button. Its
    // click is replaced on each call, which is harmless, and it goes through a safe pointer so a
    // click after this is freed does nothing.
    juce::TabbedButtonBar &bar = getTabbedButtonBar();
    for (int i = 0; i < bar.getNumChildComponents(); ++i) {
        auto *b = dynamic_cast<juce::Button *>(bar.getChildComponent(i));
        if (!b || dynamic_cast<juce::TabBarButton *>(b)) continue;
        juce::Component::SafePointer<PatcherTabbedComponent> self(this);
        b->onClick = [self] {
            if (self) self->showExtraItemsMenu();
        };
    }
}

// Lists only the tab buttons hidden for lack of room, leaving out "?". Item ids are index plus
// one, since an id of 0 means nothing was chosen, and the current tab is checked. The caller
// destroys the menu.
t_jpopupmenu *PatcherTabbedComponent::buildExtraItemsMenu() const {
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return nullptr;
    jpopupmenu_setstandardstyle(menu, 0, 0, 0);
    const juce::TabbedButtonBar &bar = getTabbedButtonBar();
    for (int i = 0; i < bar.getNumTabs(); ++i) {
        juce::TabBarButton *b = bar.getTabButton(i);
        if (!b || b->isVisible() || b->getButtonText() == kMenuTabName) continue;
        jpopupmenu_additem(menu, i + 1, b->getButtonText().toRawUTF8(), nullptr, i == getCurrentTabIndex() ? 1 : 0, 0,
                           nullptr);
    }
    return menu;
}

void PatcherTabbedComponent::showExtraItemsMenu() {
    t_jpopupmenu *menu = buildExtraItemsMenu();
    if (!menu) return;
    // The menu is anchored to the extras button, or to the whole bar if none is found.
    juce::Rectangle<int> target = getTabbedButtonBar().getScreenBounds();
    juce::TabbedButtonBar &bar = getTabbedButtonBar();
    for (int i = 0; i < bar.getNumChildComponents(); ++i) {
        juce::Component *c = bar.getChildComponent(i);
        if (dynamic_cast<juce::Button *>(c) && !dynamic_cast<juce::TabBarButton *>(c)) target = c->getScreenBounds();
    }
    juce::Component::SafePointer<PatcherTabbedComponent> alive(this);
    const int chosen = jpopupmenu_show(menu, target, 0);
    jpopupmenu_destroy(menu);
    // The id is checked against the live tab count, because the tabs can change while the menu
    // runs.
    if (alive && chosen > 0 && chosen <= getNumTabs()) setCurrentTabIndex(chosen - 1, true);
}

void PatcherTabbedComponent::showTabBarMenu() {
    t_object *patcher = tab_patcher_of(rootView);
    if (!patcher) return;
    // The single item is checked when the patcher's attribute is nonzero.
    const long on = object_attr_getlong(patcher, tsym("showrootpatcherontab"));
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return;
    jpopupmenu_setstandardstyle(menu, 0, 0, 0);
    jpopupmenu_additem(menu, 1, str_tr("Show Root Patcher on Tab"), nullptr, on ? 1 : 0, 0, nullptr);
    const auto pos = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
    juce::Component::SafePointer<PatcherTabbedComponent> alive(this);
    const int chosen = jpopupmenu_popup(menu, {pos.x, pos.y}, 0);
    jpopupmenu_destroy(menu);
    // The view (and its patcher) may have gone while the menu was open.
    if (alive && chosen == 1) toggleShowRootPatcherOnTab();
}

void PatcherTabbedComponent::toggleShowRootPatcherOnTab() {
    t_object *patcher = tab_patcher_of(rootView);
    if (!patcher) return;
    t_atom a;
    // Any nonzero value reads as on and becomes 0; 0 becomes 1.
    atom_setlong(&a, object_attr_getlong(patcher, tsym("showrootpatcherontab")) ? 0 : 1);
    // The change goes through the patcher's controller when there is one, otherwise straight to
    // the attribute.
    if (t_jpatchercontroller *controller = jpatcher_getcontroller(patcher))
        jpatchercontroller_setpatcherattr(controller, tsym("showrootpatcherontab"), 1, &a);
    else
        object_attr_setvalueof(patcher, tsym("showrootpatcherontab"), 1, &a);
}

// ---- the tab action menu

TabActionMenu::TabActionMenu(t_object *v) : view(v) {}

TabActionMenu::~TabActionMenu() {
    // The entry lists are freed only with the menu, so the entries that items point at stay valid
    // until choose has run.
    if (menu) jpopupmenu_destroy(menu);
    for (t_object *l : lists) object_free(l);
}

namespace {

// The menu's entries in the interface file's order: command names, "-" for
// a separator. The file keeps the commands that list entries dynamically,
// which the menu model enumerates away; a menu made in code has only its
// model's items.
std::vector<t_symbol *> tabmenu_commandnames(t_jmenu *model) {
    // Reads the command names of the first interface-file menu whose id matches the model.
    // Non-symbol names are dropped, and a matching menu whose "commands" list is empty gives an
    // empty result. Without a matching menu, or when the match has no "commands" key, it falls
    // back to the model's items.
    std::vector<t_symbol *> out;
    if (t_dictionary *interface = jmenu_interface_getdictionary()) {
        long argc = 0;
        t_atom *argv = nullptr;
        if (dictionary_getatoms(interface, tsym("menus"), &argc, &argv) == 0)
            for (long i = 0; i < argc; ++i) {
                if (atom_gettype(argv + i) != AT_OBJ) continue;
                auto *d = reinterpret_cast<t_dictionary *>(atom_getobj(argv + i));
                t_symbol *id = nullptr;
                if (!d || dictionary_getsym(d, tsym("id"), &id) != 0 || id != model->id) continue;
                long n = 0;
                t_atom *names = nullptr;
                if (dictionary_getatoms(d, tsym("commands"), &n, &names) != 0) break;
                for (long j = 0; j < n; ++j)
                    if (atom_gettype(names + j) == AT_SYM) out.push_back(atom_getsym(names + j));
                return out;
            }
    }
    // In the fallback, separators become "-" and items without a command are left out.
    const long n = model->items ? linklist_getsize(model->items) : 0;
    for (long i = 0; i < n; ++i) {
        auto *item = static_cast<t_jmenuitem *>(linklist_getindex(model->items, i));
        if (!item) continue;
        if (item->kind == JMENUITEM_SEPARATOR) out.push_back(tsym("-"));
        else if (item->command) out.push_back(item->command->name);
    }
    return out;
}

} // namespace

// Builds the popup. Each item's id is its 1-based position in items, so choose can find its
// command and entry. A command without an enumeration message gives one item. One with such a
// message asks the view for a list and an optional header, then gives one item per listed entry,
// all carrying that command.
bool TabActionMenu::build() {
    t_jmenu *model = jmenu_lookup(tsym("tab_actionmenu"));
    if (!model || !view) return false;
    menu = jpopupmenu_create();
    if (!menu) return false;
    jpopupmenu_setstandardstyle(menu, 1, 24, 10.5);
    auto add = [this](const char *text, t_symbol *command, t_object *entry, t_jsurface *icon) {
        // The item is pushed before it is added, so its id equals items.size() and items[id - 1]
        // is the item.
        items.push_back({command, entry});
        jpopupmenu_additem(menu, static_cast<int>(items.size()), text, nullptr, 0, 0, icon);
    };
    for (t_symbol *name : tabmenu_commandnames(model)) {
        if (name == tsym("-")) {
            jpopupmenu_addseperator(menu);
            continue;
        }
        t_jcommand *command = jcommand_lookup(name);
        if (!command) continue;
        t_symbol *dynamic = command->enummsg;
        // An empty enumeration message counts as none, so the command is listed once under its
        // label, or its name if it has no label.
        if (!dynamic || !dynamic->name[0]) {
            add(command->label ? command->label->name : command->name->name, command->name, nullptr, nullptr);
            continue;
        }
        t_linklist *entries = nullptr;
        t_symbol *header = nullptr;
        // A view that does not answer the message leaves entries and header null, so the command
        // adds nothing.
        if (zgetfn(view, dynamic)) object_method(view, dynamic, &entries, &header);
        if (header && header->name[0]) jpopupmenu_addheader(menu, header->name);
        if (!entries) continue;
        // The list is kept for freeing even when it has no entries.
        lists.push_back(reinterpret_cast<t_object *>(entries));
        const long m = linklist_getsize(entries);
        for (long j = 0; j < m; ++j) {
            auto *entry = static_cast<t_object *>(linklist_getindex(entries, j));
            if (!entry) continue;
            auto field = [entry](const char *attr) {
                t_symbol *s = object_attr_getsym(entry, tsym(attr));
                return s && s->name[0] ? s : nullptr;
            };
            t_symbol *name = field("name"), *display = field("displayname"), *label = field("label"),
                     *kind = field("kind");
            juce::String text;
            // Without a label, the text is the display name, else the name, else empty. With kind
            // "object" it reads " name - label" (name "foo", label "bar" gives " foo - bar"); any
            // other kind shows the label alone.
            if (!label)
                text = juce::String::fromUTF8(display ? display->name : name ? name->name : "");
            else if (kind == tsym("object"))
                text = " " + juce::String::fromUTF8(name ? name->name : "") + " - " + juce::String::fromUTF8(label->name);
            else
                text = juce::String::fromUTF8(label->name);
            add(text.toRawUTF8(), command->name, entry, kind ? filekind_nametoicon(kind) : nullptr);
        }
    }
    return true;
}

void TabActionMenu::choose(int itemId) {
    // An id of 0 (menu dismissed) or one out of range does nothing.
    if (itemId < 1 || itemId > static_cast<int>(items.size()) || !view) return;
    const Item &item = items[static_cast<size_t>(itemId - 1)];
    if (!item.command) return;
    // Entry items send their command with the entry as one object atom; plain commands are sent
    // with no arguments.
    if (item.entry) {
        t_atom a;
        atom_setobj(&a, item.entry);
        object_method_typed(view, item.command, 1, &a, nullptr);
    } else {
        object_method_typed(view, item.command, 0, nullptr, nullptr);
    }
}

void tabmenu_popup(t_object *view, const char *, long x, long y) {
    // The menu lives on the stack, so its popup and entry lists are released once the choice has
    // been sent.
    TabActionMenu menu(view);
    if (!menu.build()) return;
    const int chosen = jpopupmenu_popup(menu.getMenu(), {static_cast<double>(x), static_cast<double>(y)}, 0);
    menu.choose(chosen);
}
