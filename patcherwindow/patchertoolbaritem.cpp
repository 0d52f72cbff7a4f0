/*
 * Toolbar items: command and menu buttons, control hosts, their captions,
 * painting, clicks, long presses, menus and drags.
 */
#include "patcherwindow/patchertoolbaritem.h"

#include <algorithm>
#include <cstring>

#include "kivo/attr.h"
#include "kivo/files.h"
#include "kivo/jdesktop.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jsvg_juce.h"
#include "kivo/kivo.h"
#include "patcherwindow/patchertoolbar.h"
#include "patcherwindow/patcherwindow_hooks.h"

// Zero-initialised: every hook is null until set, and callers such as insert_key check before
// calling.
t_patcherwindow_hooks g_patcherwindow_hooks = {};

namespace {

// A null symbol and an empty name both count as blank.
bool item_blank(t_symbol *s) { return !s || !s->name[0]; }

juce::Colour item_colour(const char *name, juce::Colour fallback) {
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

juce::String item_text(t_symbol *s) { return item_blank(s) ? juce::String() : juce::String::fromUTF8(s->name); }

// A drawing's text from its three captions: the down caption while
// checked, the caption while not, the label otherwise.
t_symbol *pick_caption(bool t, t_symbol *down, t_symbol *caption, t_symbol *label) {
    // With the item checked and no down caption, this falls through to the label, not the caption.
    if (t && !item_blank(down)) return down;
    if (!t && !item_blank(caption)) return caption;
    return label;
}

// U+2009 thin space, placed on both sides of the key in captions.
constexpr juce::juce_wchar kThinSpace = 0x2009;

// Null when the hook is unset or there is no name.
t_symbol *insert_key(t_symbol *name) {
    return g_patcherwindow_hooks.insertobj_key && name ? g_patcherwindow_hooks.insertobj_key(name) : nullptr;
}

} // namespace

// ---- small spacer

PatcherToolbarSmallSpacerComponent::PatcherToolbarSmallSpacerComponent()
    : juce::ToolbarItemComponent(kToolbarSmallSpacerId, {}, false) {
    setWantsKeyboardFocus(false);
}

bool PatcherToolbarSmallSpacerComponent::getToolbarItemSizes(int thickness, bool, int &preferred, int &minimum,
                                                             int &maximum) {
    // A quarter of the thickness, rounded (thickness 40 gives 10); minimum equals maximum, so the
    // layout never stretches it.
    preferred = minimum = maximum = juce::roundToInt(static_cast<float>(thickness) * 0.25f);
    return true;
}

// ---- construction

PatcherToolbarItemComponent::PatcherToolbarItemComponent(PatcherToolbarComponent *tb, int itemId, t_jtoolbaritem *it)
    : juce::ToolbarItemComponent(itemId, {}, true), item(it), toolbar(tb) {
    // A null model item leaves a bare button with no icon, command or control.
    if (!item) return;
    t_symbol *iconName = nullptr, *downName = nullptr;
    // Looked up as a command, then a menu, then a control; the first match decides icons and
    // whether a click hides the caption.
    if ((command = jcommand_lookup(item->name))) {
        iconName = command->icon;
        downName = command->downicon;
        // A command hides its caption on click when bit 0x40 of its flags is set.
        hideCaptionOnClick = (command->flags & 0x40) != 0;
        if (command->flags & JCOMMAND_FLAG_GLOW) glow = std::make_unique<juce::GlowEffect>();
    } else if (t_jmenu *menu = jmenu_lookup(item->name)) {
        iconName = menu->icon;
        downName = menu->downicon;
        hideCaptionOnClick = true;
        // Menus that do not run a default on click fire on press so the menu opens at once;
        // click-runs-default menus fire on release, leaving room for a long press.
        if (!(menu->flags & JMENU_FLAG_CLICKRUNSDEFAULT)) setTriggeredOnMouseDown(true);
    } else if ((control = jcontrol_lookup(item->name))) {
        createControl();
        hideCaptionOnClick = false;
    }
    // Icons are loaded once here; paintButtonArea draws nothing without `icon`.
    if (!item_blank(iconName)) icon = createDrawableForIcon(iconName);
    if (!item_blank(downName)) downIcon = createDrawableForIcon(downName);
}

// Makes the control's class in the "nobox" namespace with this item and the control description,
// then asks it for a component through "createcomponent"; the item owns that component and frees
// the object in its destructor.
void PatcherToolbarItemComponent::createControl() {
    if (item_blank(control->classname)) return;
    controlObject = static_cast<t_object *>(object_new(gensym("nobox"), control->classname, this, control));
    if (!controlObject) {
        error("toolbar control %s: no class %s", control->id ? control->id->name : "?", control->classname->name);
        return;
    }
    juce::Component *component = nullptr;
    object_method(controlObject, gensym("createcomponent"), &component);
    if (!component) return;
    controlComponent.reset(component);
    addAndMakeVisible(*component);
    // resized() keeps the control component covering the whole item.
    component->setBounds(getLocalBounds());
}

PatcherToolbarItemComponent::~PatcherToolbarItemComponent() {
    // The timer and caption go first, and the control component is released before the object that
    // made it is freed.
    stopTimer();
    hideCaption();
    icon.reset();
    downIcon.reset();
    controlComponent.reset();
    if (controlObject) object_free(controlObject);
    controlObject = nullptr;
    glow.reset();
}

t_object *PatcherToolbarItemComponent::getActivePatcherview() const {
    // No toolbar, no view.
    return toolbar ? toolbar->getFrame()->getActivePatcherview() : nullptr;
}

// ---- sizes

bool PatcherToolbarItemComponent::getToolbarItemSizes(int, bool, int &preferred, int &minimum, int &maximum) {
    // The view answers "toolbarcommandvisible" with a non-null result when visible; without a view
    // or item the item counts as visible. Returning false hides it in the toolbar's layout.
    bool visible = true;
    t_object *view = getActivePatcherview();
    if (view && item)
        visible = object_method(view, gensym("toolbarcommandvisible"), item->name, reinterpret_cast<void *>(1)) != nullptr;
    if (control) {
        // A definition's lengths are bad input when out of range: keep the
        // item usable.
        const int length = static_cast<int>(std::clamp<long>(control->length, 1, 4096));
        preferred = maximum = length;
        minimum = static_cast<int>(std::clamp<long>(control->minlength, 1, length));
    } else {
        // Model item 0 (id 1) prefers 34 pixels, every other button 29; both may range from 27 to
        // 37.
        preferred = getItemId() == 1 ? 34 : 29;
        minimum = 27;
        maximum = 37;
    }
    return visible;
}

// ---- captions

juce::String PatcherToolbarItemComponent::getCaption() const {
    // Text comes from the command's captions, else the menu's, else the control's label; commands
    // and menus also add the key the insert hook gives.
    if (!item) return {};
    const bool t = getToggleState();
    juce::String text;
    t_symbol *key = nullptr;
    if (command) {
        text = item_text(pick_caption(t, command->downcaption, command->caption, command->label));
        key = insert_key(command->name);
    } else if (t_jmenu *menu = item->menu) {
        text = item_text(pick_caption(t, menu->downcaption, menu->caption, menu->label));
        if (!item_blank(menu->defaultcommand)) key = insert_key(menu->defaultcommand);
    } else if (control) {
        text = item_text(control->label);
    }
    // The key is added only to non-empty text: "New" with key "n" gives "New  (" thin-space "n"
    // thin-space ")".
    if (!item_blank(key) && text.isNotEmpty())
        text << "  (" << juce::String::charToString(kThinSpace) << juce::String::fromUTF8(key->name)
             << juce::String::charToString(kThinSpace) << ")";
    return text;
}

bool PatcherToolbarItemComponent::hasCaption() const { return item && getCaption().isNotEmpty(); }

juce::String PatcherToolbarItemComponent::getTooltip() { return hasCaption() ? juce::String() : getCaption(); }

void PatcherToolbarItemComponent::showCaption() {
    if (!toolbar) return;
    juce::Colour textColour = juce::Colours::white;
    // The text colour is the command's colour, else the control's, else white.
    t_symbol *colourName = item && item->command ? item->command->color : (control ? control->color : nullptr);
    if (!item_blank(colourName)) jcolor_getjucecolor(colourName, &textColour);
    const juce::Colour background = item_colour("toolbar_background_active", juce::Colour(0xff333333));
    const juce::Rectangle<int> bounds = toolbar->getFrame()->getFrameComponent().getScreenBounds();
    setCaption(std::make_unique<ToolbarCaptionComponent>(this, getCaption(), getScreenBounds(),
                                                         static_cast<int>(toolbar->getPosition()), bounds,
                                                         textColour, background, toolbar->captionWouldBeOverTabs()));
    const juce::int64 now = juce::Time::currentTimeMillis();
    // Tells the caption whether the pointer left an item of this toolbar less than 250 ms ago.
    caption->show(now < toolbar->getLastCaptionExitTime() + 250);
}

void PatcherToolbarItemComponent::updateCaption(t_jtoolbaritem *model, t_object *view) {
    // Only a caption that is showing is updated. The view's "captionowner" may answer "caption"
    // for the model name and toggle state; a null answer falls back to getCaption.
    if (!caption) return;
    juce::String text;
    bool supplied = false;
    if (view && model) {
        if (t_object *owner = object_attr_getobj(view, gensym("captionowner"))) {
            const char *answer = nullptr;
            object_method(owner, gensym("caption"), model->name,
                          reinterpret_cast<void *>(static_cast<intptr_t>(getToggleState() ? 1 : 0)), &answer);
            if (answer) {
                text = juce::String::fromUTF8(answer);
                supplied = true;
            }
        }
    }
    caption->setText(supplied ? text : getCaption());
}

// ---- state and colours

void PatcherToolbarItemComponent::setState(long state) {
    // Any non-zero state checks the button, without a notification and so without a click.
    setToggleState(state != 0, juce::dontSendNotification);
}

// On uses "toolbar_enabled_on", off uses "toolbar_enabled_off"; a command colour, when named,
// overrides with the first of its pair for on and the second for off.
void PatcherToolbarItemComponent::getTransformColor(juce::Colour &colour, bool on) const {
    t_symbol *named = item && item->command ? item->command->color : nullptr;
    if (on) {
        colour = item_colour("toolbar_enabled_on", juce::Colours::black);
        if (!item_blank(named)) {
            juce::Colour off = colour;
            jcolor_getjucecolors(named, &colour, &off);
        }
    } else {
        colour = item_colour("toolbar_enabled_off", juce::Colours::black);
        if (!item_blank(named)) {
            juce::Colour first = colour;
            jcolor_getjucecolors(named, &first, &colour);
        }
    }
}

juce::Rectangle<float> PatcherToolbarItemComponent::getContentCenterArea(float width, float height) const {
    // A non-positive size falls back to the component's own; for 29 × 34 and an icon size of 20
    // the square is (4.5, 7, 20, 20).
    if (width <= 0) width = static_cast<float>(getWidth());
    if (height <= 0) height = static_cast<float>(getHeight());
    return {(width - iconSize) * 0.5f, (height - iconSize) * 0.5f, iconSize, iconSize};
}

std::unique_ptr<juce::Drawable> PatcherToolbarItemComponent::createDrawableForIcon(t_symbol *name) {
    if (item_blank(name)) return nullptr;
    char filename[4096];
    // The name is copied, truncated to 4095 characters, into a buffer that locatefile_extended
    // receives and that then names the file to load.
    std::strncpy(filename, name->name, sizeof filename - 1);
    filename[sizeof filename - 1] = 0;
    short path = 0;
    t_fourcc type = 0;
    // A non-zero result means the file was not found: no drawable.
    if (locatefile_extended(filename, &path, &type, nullptr, 0) != 0) return nullptr;
    if (juce::String(filename).endsWithIgnoreCase(".svg")) {
        t_jsvg *svg = jsvg_create_from_file(filename, path);
        if (!svg) return nullptr;
        juce::Drawable *d = jsvg_get_drawable(svg);
        // The copy is taken before jsvg_destroy, so the result does not depend on the SVG object.
        std::unique_ptr<juce::Drawable> copy = d ? d->createCopy() : nullptr;
        jsvg_destroy(svg);
        return copy;
    }
    t_jsurface *surface = jgraphics_image_surface_create_from_file(filename, path);
    if (!surface) return nullptr;
    juce::Image image = jgraphics_image_from_surface(surface);
    jgraphics_surface_destroy(surface);
    if (!image.isValid()) return nullptr;
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage(image);
    return drawable;
}

// ---- painting

void PatcherToolbarItemComponent::applyGlow(juce::Graphics &g, juce::Drawable &drawable, int width, int height,
                                            juce::Colour background) {
    // Renders the icon into an image at the display's scale (at least 1; 2 turns 29 × 34 into 58 ×
    // 68), draws the glow from it scaled back, then draws the icon itself on top.
    juce::ignoreUnused(background);
    if (!glow) glow = std::make_unique<juce::GlowEffect>();
    float scale = 1.0f;
    if (auto *display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()))
        scale = static_cast<float>(display->scale);
    scale = std::max(1.0f, scale);
    const int iw = std::max(1, juce::roundToInt(static_cast<float>(width) * scale));
    const int ih = std::max(1, juce::roundToInt(static_cast<float>(height) * scale));
    juce::Image image(juce::Image::ARGB, iw, ih, true);
    {
        juce::Graphics ig(image);
        ig.addTransform(juce::AffineTransform::scale(scale));
        drawable.drawWithin(ig, getContentCenterArea(static_cast<float>(width), static_cast<float>(height)),
                            juce::RectanglePlacement::centred, 1.0f);
    }
    juce::Colour colour;
    getTransformColor(colour, true);
    glow->setGlowProperties(3.9f, colour);
    {
        juce::Graphics::ScopedSaveState state(g);
        g.addTransform(juce::AffineTransform::scale(1.0f / scale));
        glow->applyEffect(image, g, scale, 0.2f);
    }
    drawable.drawWithin(g, getContentCenterArea(static_cast<float>(width), static_cast<float>(height)),
                        juce::RectanglePlacement::centred, 1.0f);
}

void PatcherToolbarItemComponent::paintButtonArea(juce::Graphics &g, int width, int height, bool, bool) {
    if (!icon) return;
    // A checked item with a down icon draws that icon in the off colour; without one, the checked
    // state shows as the plain icon in the on colour.
    const bool t = getToggleState();
    juce::Drawable *drawable = icon.get();
    bool useOn = t;
    if (t && downIcon) {
        drawable = downIcon.get();
        useOn = false;
    }
    // Bit 0x100 of the command's flags adds a small triangle under the icon.
    const bool menuTriangle = item && item->command && (item->command->flags & 0x100);
    const bool active = toolbar && toolbar->isWindowActive();
    const juce::Colour background = active ? item_colour("toolbar_background_active", juce::Colour(0xffd9d9d9))
                                           : item_colour("toolbar_background_inactive", juce::Colour(0xffe6e6e6));
    juce::Colour colour;
    if (isEnabled()) getTransformColor(colour, useOn);
    else colour = active ? item_colour("toolbar_disabled_active", juce::Colours::grey)
                         : item_colour("toolbar_disabled_inactive", juce::Colours::lightgrey);
    // Black in the icon becomes the state colour and white the toolbar background, on a copy so
    // the loaded icon stays unchanged.
    DrawableRemapper remapper(drawable);
    remapper.setMapColor(juce::Colours::black, colour);
    remapper.setMapColor(juce::Colours::white, background);
    std::unique_ptr<juce::Drawable> copy(remapper.copyAndRemap());
    if (!copy) return;
    // The glow is drawn only for an enabled command with the glow flag that is drawn in its on
    // colour.
    if (isEnabled() && item && item->command && (item->command->flags & JCOMMAND_FLAG_GLOW) && useOn)
        applyGlow(g, *copy, width, height, background);
    else
        copy->drawWithin(g, getContentCenterArea(static_cast<float>(width), static_cast<float>(height)),
                         juce::RectanglePlacement::centred, 1.0f);
    if (menuTriangle) {
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        // For height 34, d = 4.5: apex at the bottom centre, base 4.5 above it and 9 wide.
        const float d = (h - 16.0f) * 0.25f;
        juce::Path p;
        p.addTriangle(w / 2, h, w / 2 - d, h - d, w / 2 + d, h - d);
        g.setColour(colour);
        g.fillPath(p);
    }
}

// ---- clicks, long presses, menus

void PatcherToolbarItemComponent::clicked() {
    // Ignored while this item's own menu is up. Commands and click-runs-default menus go through
    // jtoolbaritem_processclick with 0; other menus pop up.
    if (menuShowing || !item) return;
    t_object *view = getActivePatcherview();
    t_object *wind = nullptr;
    if (view) object_method(view, gensym("getwind"), &wind);
    // The item's bottom-left corner in screen coordinates.
    const juce::Point<int> point = localPointToGlobal(juce::Point<int>(0, getHeight()));
    if (hideCaptionOnClick) hideCaption();
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    PatcherToolbarComponent *tb = toolbar;
    if (!item->menu || (item->menu->flags & JMENU_FLAG_CLICKRUNSDEFAULT))
        jtoolbaritem_processclick(item, wind, view, 0, point.x, point.y);
    else
        popupMenu(view);
    // Processing may destroy this item, so the toolbar pointer was copied first and the refresh
    // runs only if the item survived.
    if (self) tb->updateToolbar();
}

void PatcherToolbarItemComponent::mouseDown(const juce::MouseEvent &e) {
    mouseDownScreenPos = e.getScreenPosition();
    mouseDownPos = e.getPosition();
    // The toolbar's edit menu takes popup-menu clicks.
    if (isToolbarPopupClick(e)) return;
    longPressArmed = longPressFired = false;
    // A long press is armed only for enabled menus that run a default on click.
    if (item && item->menu && (item->menu->flags & JMENU_FLAG_CLICKRUNSDEFAULT) && isEnabled()) {
        longPressArmed = true;
        startTimer(kLongPressMs);
    }
    juce::ToolbarItemComponent::mouseDown(e);
}

void PatcherToolbarItemComponent::timerCallback() {
    stopTimer();
    // Marked as fired even without a view, so the release that follows does not click; with a view
    // the long press is processed with 1 and then opens the menu.
    longPressFired = true;
    t_object *view = getActivePatcherview();
    if (!longPressArmed || !view) return;
    t_object *wind = nullptr;
    object_method(view, gensym("getwind"), &wind);
    const juce::Point<int> point = localPointToGlobal(juce::Point<int>(0, getHeight()));
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    jtoolbaritem_processclick(item, wind, view, 1, point.x, point.y);
    if (self) popupMenu(view);
}

void PatcherToolbarItemComponent::mouseUp(const juce::MouseEvent &e) {
    // After a long press the button is released without a click.
    if (longPressArmed && longPressFired) {
        // The menu took the press: release the button without a click.
        longPressArmed = false;
        juce::Button::setState(juce::Button::buttonNormal);
        return;
    }
    // A release that ends a drag does not click.
    if (juce::DragAndDropContainer *c = juce::DragAndDropContainer::findParentDragContainerFor(this))
        if (c->isDragAndDropActive()) return;
    stopTimer();
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    juce::ToolbarItemComponent::mouseUp(e);
    // The base class may click and destroy the item, so the flag is cleared only if it survived.
    if (self) longPressArmed = false;
}

void PatcherToolbarItemComponent::popupMenu(t_object *view) {
    if (!item || !item->menu) return;
    t_jmenu *menu = item->menu;
    juce::Colour colour;
    getTransformColor(colour, true);
    const juce::Rectangle<int> r = getScreenBounds();
    // The menu is brought up to date for the view before it is turned into a popup.
    jmenu_update(menu, view);
    jmenu_invalidate(menu, view);
    t_jrgba white{1, 1, 1, 1};
    t_jrgba header{colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha()};
    t_jpopupmenu *popup = jpopupmenu_makefromjmenu(menu, &white, &header);
    if (!popup) return;
    jpopupmenu_setstandardstyle(popup, 0, 0, 11);
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    PatcherToolbarComponent *tb = toolbar;
    t_symbol *defaultCommand = menu->defaultcommand;
    menuShowing = true;
    // The default command shows as on while the menu is open and is reset after it closes, even if
    // the item has gone.
    if (!item_blank(defaultCommand)) jmenu_command_setstate(defaultCommand, 1);
    tb->updateToolbar();
    const t_rect tr{static_cast<double>(r.getX()), static_cast<double>(r.getY()), static_cast<double>(r.getWidth()),
                    static_cast<double>(r.getHeight())};
    // The top toolbar's menus open below the item, every other toolbar's above it.
    const int result = tb->getPosition() == PatcherToolbarComponent::top ? jpopupmenu_popup_belowrect(popup, tr, 0)
                                                                         : jpopupmenu_popup_aboverect(popup, 0, tr);
    jpopupmenu_destroy(popup);
    if (!item_blank(defaultCommand)) jmenu_command_setstate(defaultCommand, 0);
    if (!self) return;
    menuShowing = false;
    // A positive result is processed for the view's window; without a view it is dropped.
    if (result > 0 && view) {
        t_object *wind = nullptr;
        object_method(view, gensym("getwind"), &wind);
        jmenu_processitem(menu, result, wind);
    }
}

// ---- drags

juce::String PatcherToolbarItemComponent::getDragSourceDescription() const {
    // An empty string when there is no item or drag object; mouseDrag then starts no drag.
    if (!item) return {};
    t_jdrag *drag = jdrag_new();
    if (!drag) return {};
    jdrag_addsource(drag, reinterpret_cast<t_object *>(item), nullptr);
    const char *text = jdrag_tostring(drag);
    return text ? juce::String::fromUTF8(text) : juce::String();
}

void PatcherToolbarItemComponent::mouseDrag(const juce::MouseEvent &e) {
    t_jcommand *c = item ? item->command : nullptr;
    // Only an enabled command with bit 0x400 of its flags set is dragged out; every other item
    // keeps the base class's drag.
    if (!isEnabled() || !c || !(c->flags & 0x400)) {
        juce::ToolbarItemComponent::mouseDrag(e);
        return;
    }
    if (menuShowing) return;
    if (longPressArmed) {
        // While a long press is armed, a drag inside the item does nothing; leaving the item
        // cancels the long press and starts the drag.
        if (getLocalBounds().contains(e.getPosition())) return;
        longPressArmed = false;
        stopTimer();
    }
    const juce::String description = getDragSourceDescription();
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    if (description.isEmpty() || !container || container->isDragAndDropActive()) return;
    // A 24 × 24 preview of the icon on a fixed background, at 0.9 alpha.
    juce::Image image(juce::Image::ARGB, 24, 24, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(83, 88, 95));
        paintButtonArea(g, 24, 24, false, false);
    }
    image.multiplyAllAlphas(0.9f);
    // Pressed at (20, 10) in a 29 × 34 item: dx = 5, dy = -7, so the image offset is (-17, -5).
    const int dx = static_cast<int>(e.x - getWidth() / 2.0);
    const int dy = static_cast<int>(e.y - getHeight() / 2.0);
    const juce::Point<int> offset(-dx - 12, -dy - 12);
    container->startDragging(description, this, juce::ScaledImage(image), true, &offset, &e.source);
}

// ---- other events

void PatcherToolbarItemComponent::mouseEnter(const juce::MouseEvent &e) {
    juce::ToolbarItemComponent::mouseEnter(e);
    // A caption shows only in an active window, for an enabled item that has one, and not while
    // the toolbar slides.
    if (!toolbar || !toolbar->isWindowActive() || !hasCaption() || !isEnabled()) return;
    if (juce::Desktop::getInstance().getAnimator().isAnimating(toolbar)) return;
    showCaption();
}

void PatcherToolbarItemComponent::mouseExit(const juce::MouseEvent &e) {
    juce::ToolbarItemComponent::mouseExit(e);
    hideCaption();
    // showCaption reads this time the next time the pointer enters an item.
    if (toolbar) toolbar->setLastCaptionExitTime(juce::Time::currentTimeMillis());
}

void PatcherToolbarItemComponent::visibilityChanged() {
    juce::ToolbarItemComponent::visibilityChanged();
    hideCaption();
}

void PatcherToolbarItemComponent::enablementChanged() {
    juce::ToolbarItemComponent::enablementChanged();
    // The control component follows the item's enablement.
    if (controlComponent) controlComponent->setEnabled(isEnabled());
    repaint();
}

void PatcherToolbarItemComponent::resized() {
    juce::ToolbarItemComponent::resized();
    if (controlComponent) controlComponent->setBounds(getLocalBounds());
}
