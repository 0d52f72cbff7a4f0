/*
 * The toolbar control base, value menus and the zoom menu control.
 */
#include "patcherwindow/toolbarcontrol.h"

#include <algorithm>

#include "kivo/attr.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/registry.h"
#include "patcherview/patcherview_internal.h"
#include "patcherwindow/patchertoolbar.h"
#include "patcherwindow/patchertoolbaritem.h"

namespace {

// Starts `c` at the fallback and lets the registry lookup overwrite it, so the fallback is what
// comes back unless the named colour is written.
juce::Colour control_colour(const char *name, juce::Colour fallback) {
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

// The window's patcher view: `view`'s window's associated object.
t_object *control_assoc(t_object *view) {
    // Falls back step by step: a null view gives null, and a view with no window, or a window with
    // no associated object, gives the view itself, so a non-null view always yields a non-null
    // result.
    if (!view) return nullptr;
    t_object *wind = nullptr;
    object_method(view, gensym("getwind"), &wind);
    if (!wind) return view;
    t_object *assoc = nullptr;
    object_method(wind, gensym("getassoc"), &assoc);
    return assoc ? assoc : view;
}

} // namespace

// ---- the base

ToolbarControlComponent::ToolbarControlComponent(PatcherToolbarItemComponent *i, t_object *o, t_jcontrol *c)
    : item(i), owner(o), control(c) {}

// The component owns its children, so any child added by raw pointer is deleted here rather than
// by the child's creator.
ToolbarControlComponent::~ToolbarControlComponent() { deleteAllChildren(); }

void ToolbarControlComponent::setValue(int v) {
    // Out-of-range values are pinned, not rejected: 200 becomes 127 and -5 becomes 0; an unchanged
    // value skips the repaint.
    v = std::clamp(v, 0, 127);
    if (v == value) return;
    value = v;
    repaint();
}

bool ToolbarControlComponent::checkEditClick(const juce::MouseEvent &e) { return isToolbarPopupClick(e); }

bool ToolbarControlComponent::isWindowActive() const {
    // Each link is checked because the item or its toolbar may be missing; a missing one counts as
    // an inactive window.
    return item && item->getPatcherToolbar() && item->getPatcherToolbar()->isWindowActive();
}

void ToolbarControlComponent::getEnabledColors(juce::Colour &on, juce::Colour &off) const {
    // Distinct on and off colours are used only when the window is active and the component
    // enabled; otherwise both get the same disabled colour, so on/off states look alike.
    if (isWindowActive() && isEnabled()) {
        on = control_colour("toolbar_enabled_on", juce::Colours::black);
        off = control_colour("toolbar_enabled_off", juce::Colours::black);
    } else {
        on = off = control_colour("toolbar_disabled_inactive", juce::Colours::grey);
    }
}

void ToolbarControlComponent::getDisabledColor(juce::Colour &colour) const {
    colour = isWindowActive() ? control_colour("toolbar_disabled_active", juce::Colours::grey)
                              : control_colour("toolbar_disabled_inactive", juce::Colours::lightgrey);
}

void ToolbarControlComponent::getBackgroundColor(juce::Colour &colour) const {
    colour = isWindowActive() ? control_colour("toolbar_background_active", juce::Colour(0xffd9d9d9))
                              : control_colour("toolbar_background_inactive", juce::Colour(0xffe6e6e6));
}

// Forwards to the hosting item in the item's coordinates, so the item's caption logic sees the
// pointer even while it is over the control.
void ToolbarControlComponent::mouseEnter(const juce::MouseEvent &e) {
    if (item) item->mouseEnter(e.getEventRelativeTo(item));
}

void ToolbarControlComponent::mouseExit(const juce::MouseEvent &e) {
    if (item) item->mouseExit(e.getEventRelativeTo(item));
}

void ToolbarControlComponent::enablementChanged() { repaint(); }

// ---- value menus

BasicMenu::BasicMenu(juce::Component *component, t_object *owner, t_object *target)
    : menuComponent(component), menuOwner(owner), menuTarget(target) {}

// A missing or empty system font name falls back to Arial; the menu text is always 13 pt bold.
juce::Font BasicMenu::menuFont() {
    t_symbol *name = systemfontsym();
    return juce::Font(juce::String::fromUTF8(name && name->name[0] ? name->name : "Arial"), 13.0f, juce::Font::bold);
}

// A null label becomes an empty string; entries added here are never separators.
void BasicMenu::addMenuItem(const char *label, double v) {
    MenuItem m;
    m.label = juce::String::fromUTF8(label ? label : "");
    m.value = v;
    menuItems.add(m);
}

void BasicMenu::setSelectedItemByValue(double v) {
    // Compares with exact floating equality, so 1.0 only matches an entry whose value is exactly
    // 1.0 (such as 100 / 100.0). Separators are skipped, and when nothing matches the old
    // selection stays and nothing repaints.
    for (int i = 0; i < menuItems.size(); ++i)
        if (!menuItems.getReference(i).separator && menuItems.getReference(i).value == v) {
            selectedIndex = i;
            if (menuComponent) menuComponent->repaint();
            return;
        }
}

double BasicMenu::getSelectedValue() const {
    // An index out of range, including -1 for no selection, gives 0.0.
    if (selectedIndex < 0 || selectedIndex >= menuItems.size()) return 0.0;
    return menuItems.getReference(static_cast<int>(selectedIndex)).value;
}

void BasicMenu::clearMenu() {
    menuItems.clear();
    selectedIndex = -1;
}

// Draws the selected label from textInset, then a small downward triangle either just after the
// label text (arrowMode 1) or 8 px in from the right edge. Example: h = 20 and a font 15 px high
// give y = 10.5 + (10 - 7.5) = 13. fontHeight is kept for mouseDownMenu's popup rectangle.
void BasicMenu::paintMenu(juce::Graphics &g, juce::Colour colour) {
    const juce::Font font = menuFont();
    const juce::String label = selectedIndex >= 0 && selectedIndex < menuItems.size()
                                   ? menuItems.getReference(static_cast<int>(selectedIndex)).label
                                   : juce::String();
    const int w = menuComponent ? menuComponent->getWidth() : 0;
    const int h = menuComponent ? menuComponent->getHeight() : 0;
    g.setColour(colour);
    g.setFont(font);
    g.drawText(label, juce::Rectangle<int>(textInset, 0, std::max(0, w - 12), h), juce::Justification::centredLeft,
               useEllipses);
    fontHeight = font.getHeight();
    const float x = arrowMode == 1 ? static_cast<float>(textInset) + font.getStringWidthFloat(label) + 8.0f
                                   : static_cast<float>(w) - 8.0f;
    const float y = fontHeight * 0.7f + (static_cast<float>(h) * 0.5f - fontHeight * 0.5f);
    arrowPosition = {x, y};
    juce::Path p;
    // The apex (x, y) is at the bottom and the base runs from x-3 to x+3 at y-5, so the triangle
    // points down.
    p.addTriangle(x, y, x - 3.0f, y - 5.0f, x + 3.0f, y - 5.0f);
    g.fillPath(p);
}

t_jpopupmenu *BasicMenu::buildPopupMenu() const {
    // Item ids are index + 1, so entry 0 gets id 1 and a result of 0 or less, which menuResult
    // ignores, never names an entry. The selected entry is shown checked.
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return nullptr;
    jpopupmenu_setstandardstyle(menu, 0, 0, 0);
    for (int i = 0; i < menuItems.size(); ++i) {
        const MenuItem &m = menuItems.getReference(i);
        if (m.separator) jpopupmenu_addseperator(menu);
        else jpopupmenu_additem(menu, i + 1, m.label.toRawUTF8(), nullptr, i == selectedIndex ? 1 : 0, 0, nullptr);
    }
    return menu;
}

// Maps the popup id back to an index (r = 3 selects entry 2). The owner is attached to the
// window's view before itemSelected runs; an id past the current list only asks the view to refit
// its menu and clears the selection.
void BasicMenu::menuResult(int r) {
    if (r <= 0) return;
    t_object *assoc = control_assoc(menuTarget);
    if (assoc && menuOwner) object_attach_byptr_register(menuOwner, assoc, gensym("nobox"));
    if (r - 1 < menuItems.size()) {
        selectedIndex = r - 1;
        itemSelected();
    } else {
        // The entries changed while the menu was open.
        if (assoc) object_method(assoc, gensym("menu_fitinwindow"));
        selectedIndex = -1;
    }
}

void BasicMenu::mouseDownMenu(const juce::MouseEvent &e) {
    // Popup-menu clicks belong to the toolbar's edit menu, and without a component there is
    // nowhere to place the popup.
    if (isToolbarPopupClick(e) || !menuComponent) return;
    t_jpopupmenu *menu = buildPopupMenu();
    if (!menu) return;
    const juce::Point<int> origin = menuComponent->getScreenPosition();
    const int w = menuComponent->getWidth(), h = menuComponent->getHeight();
    // The rectangle starts 10 px right of the component's left edge and is centred vertically on
    // the text line, using the fontHeight from the last paint; before any paint it has zero
    // height.
    const t_rect r{origin.x + 10.0, origin.y + h / 2.0 - fontHeight * 0.5, w - 10.0, static_cast<double>(fontHeight)};
    // The popup call returns its result only after the menu closes, and the component may be
    // deleted meanwhile; the SafePointer drops the result in that case. The menu is destroyed
    // either way.
    juce::Component::SafePointer<juce::Component> alive(menuComponent);
    const int result = jpopupmenu_popup_belowrect(menu, r, 0);
    jpopupmenu_destroy(menu);
    if (alive) menuResult(result);
}

// ---- toolbar menus

ToolbarMenuComponent::ToolbarMenuComponent(PatcherToolbarItemComponent *i, t_object *o, t_jcontrol *c)
    : ToolbarControlComponent(i, o, c), BasicMenu(this, o, i ? i->getActivePatcherview() : nullptr) {}

void ToolbarMenuComponent::mouseDown(const juce::MouseEvent &e) { mouseDownMenu(e); }

// Menus always draw in the "off" colour; the on colour is unused here.
void ToolbarMenuComponent::paint(juce::Graphics &g) {
    juce::Colour on, off;
    getEnabledColors(on, off);
    paintMenu(g, off);
}

// ---- the zoom menu

ToolbarViewZoomMenuComponent::ToolbarViewZoomMenuComponent(PatcherToolbarItemComponent *i, t_object *o, t_jcontrol *c)
    : ToolbarMenuComponent(i, o, c) {
    // Reads the view's zoom table into a fixed 32-slot array. count is clamped to 0..32 so the
    // loop stays inside `steps`. Each step becomes a label and a factor: a step of 150 gives
    // "150%" with value 1.5.
    long count = 0;
    double steps[32];
    t_object *view = i ? i->getActivePatcherview() : nullptr;
    patcherview_get_zoomtable(view ? patcherview_cast(view) : nullptr, &count, steps);
    count = std::clamp<long>(count, 0, 32);
    for (long k = 0; k < count; ++k) {
        const juce::String label = juce::String(static_cast<int>(steps[k])) + "%";
        addMenuItem(label.toRawUTF8(), steps[k] / 100.0);
    }
    // Preselects 100% if the table has an entry of exactly 1.0; viewzoommenu_createcomponent then
    // selects the actual zoom.
    setSelectedItemByValue(1.0);
}

void ToolbarViewZoomMenuComponent::itemSelected() {
    // Looks up the active view at choice time rather than using the one from construction, since
    // the window's tab may have changed.
    t_object *view = item ? item->getActivePatcherview() : nullptr;
    t_object *assoc = control_assoc(view);
    if (assoc) patcherview_set_zoomfactor(assoc, getSelectedValue());
}

// ---- the "viewzoommenu" class

namespace {

// The nobox object behind the zoom menu: it tracks the current view and its zoom so the component
// can be created or updated with the right selection.
struct t_viewzoommenu {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *control;
    ToolbarViewZoomMenuComponent *component; // owned by the item
    t_object *view;
    double zoom;
};

t_class *s_viewzoommenu_class = nullptr;

// Attaches to the view, for zoomfactor changes and its freeing, and to the object bound to the
// symbol "kivo", for activewindow changes. Without a view the zoom stays 1.0.
void *viewzoommenu_new(PatcherToolbarItemComponent *item, t_jcontrol *control) {
    auto *x = static_cast<t_viewzoommenu *>(object_alloc(s_viewzoommenu_class));
    if (!x) return nullptr;
    x->item = item;
    x->control = control;
    x->component = nullptr;
    x->view = item ? item->getActivePatcherview() : nullptr;
    x->zoom = 1.0;
    if (x->view) {
        object_attach_byptr_register(x, x->view, gensym("nobox"));
        x->zoom = object_attr_getfloat(x->view, gensym("zoomfactor"));
    }
    if (t_object *app = gensym("kivo")->thing) object_attach_byptr_register(x, app, gensym("nobox"));
    return x;
}

void viewzoommenu_free(t_viewzoommenu *) {}

// The item owns the new component; the stored zoom is applied right after construction, which
// otherwise would show 100%.
juce::Component *viewzoommenu_createcomponent(t_viewzoommenu *x, juce::Component **out) {
    x->component = new ToolbarViewZoomMenuComponent(x->item, &x->ob, x->control);
    x->component->setSelectedItemByValue(x->zoom);
    if (out) *out = x->component;
    return x->component;
}

void viewzoommenu_notify(t_viewzoommenu *x, t_symbol *, t_symbol *msg, t_object *sender, t_object *data) {
    // A tab's view goes with its tab while the window stays.
    if ((msg == gensym("free") || msg == gensym("willfree")) && sender && sender == x->view) {
        x->view = nullptr;
        return;
    }
    // Every other notification is an attribute change, read through the data object's name.
    if (msg != gensym("attr_modified") || !data) return;
    auto *name = static_cast<t_symbol *>(object_method(data, gensym("getname")));
    if (name == gensym("zoomfactor") && sender) {
        x->zoom = object_attr_getfloat(sender, gensym("zoomfactor"));
        if (x->component) x->component->setSelectedItemByValue(x->zoom);
    } else if (name == gensym("activewindow") && sender && sender == gensym("kivo")->thing) {
        // A change to no active window is ignored; only a switch to a different view re-attaches,
        // moving both the stored zoom and the component's menu target to the new view.
        if (!object_attr_getobj(sender, gensym("activewindow"))) return;
        t_object *v = x->item ? x->item->getActivePatcherview() : nullptr;
        if (!v || v == x->view) return;
        if (x->view) object_detach_byptr(x, x->view);
        object_attach_byptr_register(x, v, gensym("nobox"));
        x->view = v;
        x->zoom = object_attr_getfloat(v, gensym("zoomfactor"));
        if (x->component) {
            x->component->setMenuTarget(v);
            x->component->setSelectedItemByValue(x->zoom);
        }
    }
}

// Converts any function pointer to the class system's `method` type by way of a plain
// function-pointer type.
template <class F> method vzm_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

} // namespace

// Repeated calls are no-ops once the class exists; the AT_CANT methods are called with C arguments
// from code, not from messages.
void viewzoommenu_initclass() {
    if (s_viewzoommenu_class) return;
    s_viewzoommenu_class = class_new("viewzoommenu", vzm_method(viewzoommenu_new), vzm_method(viewzoommenu_free),
                                     sizeof(t_viewzoommenu), nullptr, AT_CANT, 0);
    class_addmethod(s_viewzoommenu_class, vzm_method(viewzoommenu_createcomponent), "createcomponent", AT_CANT, 0);
    class_addmethod(s_viewzoommenu_class, vzm_method(viewzoommenu_notify), "notify", AT_CANT, 0);
    class_register(gensym("nobox"), s_viewzoommenu_class);
}
