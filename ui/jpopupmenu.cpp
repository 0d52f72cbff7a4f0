/*
 * Popup menus: building, the dark style, showing next to a point, a
 * rectangle or a box, and item-hover reports. Main thread only.
 *
 * Placement is ours, not the UI library's: a menu that does not fit below a
 * point slides up to the work area's bottom, where the library would flip
 * it above the point. We work out the place and hand the library a target
 * area that leaves it only that place.
 *
 * Hover: the library has no highlight notification. Every item of a menu
 * shown here is drawn by a Kivo look and feel, which sees the highlighted
 * item change as it paints; the menu window that was shown is told apart
 * from its sub-menus by its target area.
 */
#include "kivo/jdesktop_juce.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/graphics_hooks.h"
#include "graphics/jgraphics_internal.h"
#include "kivo/kivo.h"
#include "ui/ui_hooks.h"

namespace {

using kivo::graphics::display_usable;
using kivo::graphics::to_int_round;
using kivo::graphics::to_int_trunc;




// The dark style (style 1) colours, applied through jpopupmenu_setcolors by
// jpopupmenu_setstandardstyle and directly by jpopupmenu_setstandardstyle_forjucemenu.
const t_jrgba kDarkText = {0.88, 0.88, 0.88, 1.0};
const t_jrgba kDarkBackground = {0.3, 0.3, 0.3, 1.0};
const t_jrgba kDarkHighlightedText = {1.0, 1.0, 1.0, 1.0};
const t_jrgba kDarkHighlightedBackground = {0.4, 0.4, 0.4, 1.0};
// Point size used by dark_font and jpopupmenu_standardstyle_fontheight whenever the caller passes
// a font size of 0.
constexpr double kDarkFontSize = 10.5;

// One listener is shared by every menu: jpopupmenu_create adds it to each new menu, and
// jpopupmenu_setitemcallback sets its callback, so a single callback receives hover reports from
// all menus.
JPopupMenuListener *s_listener = nullptr; // made on first use, never freed

// Shown with menus that have no look and feel of their own; never freed
// (the UI library's windows may still refer to it at shutdown).
KivoLookAndFeel &plain_look_and_feel() {
    static KivoLookAndFeel *lf = new KivoLookAndFeel();
    return *lf;
}

// The menus being shown, innermost last, with the item last reported.
struct Shown {
    // The t_jpopupmenu whose listeners are told when items of this window change highlight.
    t_jpopupmenu *menu;
    // The synthetic target area passed to the library in jpopupmenu_show; item_painted finds this
    // entry by comparing it with the painting options' target area.
    juce::Rectangle<int> target;
    // The item last reported as highlighted, so that repaints of the same highlighted item do not
    // report it again.
    bool reported = false;
    int reportedId = 0;
    juce::String reportedText;
};
// Stack of menus being shown: jpopupmenu_show pushes before the library's modal loop and pops
// after it, so a menu shown while another is open sits above it and is popped first.
std::vector<Shown> s_shown;

// An empty text with id 0 and all flags false tells listeners that no item is highlighted any
// more.
void tell(t_jpopupmenu *menu, const juce::String &text, int id, bool active, bool ticked, bool separator) {
    // A listener may remove itself while told.
    const std::vector<KivoPopupMenuListener *> listeners = menu->listeners;
    for (auto *l : listeners) l->mouseOverMenuItem(text, id, active, ticked, separator, nullptr);
}

// Searches innermost first and stops at the first entry whose target matches, so an outer menu
// with the same target is not told as well. Example: the highlight moves from item 3 to item 4. If
// item 3 repaints first, "none" is reported, then item 4. If item 4 repaints first, it is
// reported, and item 3 repaints unhighlighted while the remembered item is 4, so nothing more is
// sent. Any other unhighlighted item changes nothing.
void item_painted(const juce::PopupMenu::Item &item, bool highlighted, const juce::PopupMenu::Options &options) {
    for (auto it = s_shown.rbegin(); it != s_shown.rend(); ++it) {
        if (it->target != options.getTargetScreenArea()) continue;
        Shown &s = *it;
        const bool same = s.reported && s.reportedId == item.itemID && s.reportedText == item.text;
        if (highlighted && !same) {
            s.reported = true;
            s.reportedId = item.itemID;
            s.reportedText = item.text;
            tell(s.menu, item.text, item.itemID, item.isEnabled, item.isTicked, item.isSeparator);
        } else if (!highlighted && same) {
            s.reported = false;
            tell(s.menu, juce::String(), 0, false, false, false);
        }
        return;
    }
}

// Creates the menu's own look and feel on first use and installs it on the library menu. The menu
// owns it, and jpopupmenu_destroy deletes it after the menu.
JPopupMenuLookAndFeel &look_and_feel(t_jpopupmenu *menu) {
    if (!menu->lookAndFeel) {
        menu->lookAndFeel = new JPopupMenuLookAndFeel();
        menu->menu.setLookAndFeel(menu->lookAndFeel);
    }
    return *menu->lookAndFeel;
}

// Bold system-interface font at the given size, or at kDarkFontSize when that is 0. The library
// font is copied out before the jfont is destroyed. If the jfont cannot be made, a plain 17-point
// font is used.
juce::Font dark_font(double fontsize) {
    t_symbol *family = ui_systemfontsym();
    t_jfont *f = jfont_create(family ? family->name : "", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD,
                              fontsize == 0 ? kDarkFontSize : fontsize);
    if (!f) return juce::Font(17.0f);
    juce::Font font = f->font;
    jfont_destroy(f);
    return font;
}

// The display's user area, which is the part left over by system bars, for the display containing
// the point. Returns an empty rectangle when no display contains it, and jpopupmenu_place then
// clamps against that.
juce::Rectangle<int> work_area_for(juce::Point<int> p) {
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    if (const auto *d = displays.getDisplayForPoint(p)) return d->userArea;
    return {};
}

// The display's whole area less its safe-area insets. jpopupmenu_show uses only its top edge.
juce::Rectangle<int> total_area_for(juce::Point<int> p) {
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    if (const auto *d = displays.getDisplayForPoint(p)) return d->safeAreaInsets.subtractedFrom(d->totalArea);
    return {};
}

// Estimates the menu's bounds the way the library lays out its item window. Item heights are each
// limited to 1..600 and summed, and the widest item sets the width. A border is added on every
// side, and the width is capped at maxWidth. Example: two items of 120×16 with a border of 2 give
// 124 × 36 when maxWidth allows. A section header measured as 100×20 counts as 125×30.
juce::Rectangle<int> size_with(const juce::PopupMenu &menu, juce::LookAndFeel &lf, int maxWidth) {
    const juce::PopupMenu::Options options;
    const int border = lf.getPopupMenuBorderSizeWithOptions(options);
    int width = options.getStandardItemHeight(), height = 0;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto &item = it.getItem();
        // The same start values and limits as the library's item windows.
        int w = 80, h = 16;
        if (item.isSectionHeader) {
            lf.getIdealPopupMenuItemSizeWithOptions(item.text, false, -1, w, h, options);
            h += h / 2;
            w += w / 4;
        } else if (item.customComponent != nullptr) {
            item.customComponent->getIdealSize(w, h);
        } else {
            lf.getIdealPopupMenuItemSizeWithOptions(item.text, item.isSeparator, options.getStandardItemHeight(), w,
                                                    h, options);
        }
        width = std::max(width, w);
        height += juce::jlimit(1, 600, h);
    }
    // The cap applies after the border is added, so an overly wide menu comes out exactly maxWidth
    // wide.
    width = std::min(maxWidth, width + border * 2);
    return {0, 0, width, height + border * 2};
}

} // namespace

// ---- look and feel

void KivoLookAndFeel::drawPopupMenuItemWithOptions(juce::Graphics &g, const juce::Rectangle<int> &area,
                                                   bool isHighlighted, const juce::PopupMenu::Item &item,
                                                   const juce::PopupMenu::Options &options) {
    // Reporting comes before drawing because every repaint of an item is the only point where a
    // change of highlight becomes visible.
    item_painted(item, isHighlighted, options);
    juce::LookAndFeel_V1::drawPopupMenuItemWithOptions(g, area, isHighlighted, item, options);
}

// 17 points is the menu font until a style or jpopupmenu_setfont replaces it.
JPopupMenuLookAndFeel::JPopupMenuLookAndFeel() : menuFont(17.0f) {}
JPopupMenuLookAndFeel::~JPopupMenuLookAndFeel() = default;

// ---- listeners

void JPopupMenuListener::mouseOverMenuItem(const juce::String &text, int itemId, bool isActive, bool isTicked,
                                           bool isSeparator, juce::Component *itemComponent) {
    // Without a callback, hover reports are dropped.
    if (!callback) return;
    // The copy keeps the UTF-8 buffer alive for the whole callback. The three flags reach C as 0
    // or 1.
    const juce::String copy = text;
    callback(userData, copy.toRawUTF8(), itemId, isActive ? 1 : 0, isTicked ? 1 : 0, isSeparator ? 1 : 0,
             itemComponent);
}

// Null and duplicate listeners are ignored, so a menu holds the shared listener at most once.
void _jpopupmenu::addListener(KivoPopupMenuListener *l) {
    if (!l || std::find(listeners.begin(), listeners.end(), l) != listeners.end()) return;
    listeners.push_back(l);
}

// Removes every occurrence of the listener; removing one that is absent does nothing.
void _jpopupmenu::removeListener(KivoPopupMenuListener *l) {
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

// Created on the first call and then kept for the life of the process.
JPopupMenuListener *jpopupmenu_listener() {
    if (!s_listener) s_listener = new JPopupMenuListener();
    return s_listener;
}

// ---- bridges

juce::PopupMenu *jpopupmenu_getjucemenu(t_jpopupmenu *menu) { return menu ? &menu->menu : nullptr; }

// Returns the menu by value, or an empty menu for null, so the caller can change the copy without
// touching the stored menu.
juce::PopupMenu jpopupmenu_copyjucemenu(t_jpopupmenu *menu) { return menu ? menu->menu : juce::PopupMenu(); }

// A new look and feel is made and installed on every call, even when the style is unknown. In that
// case it keeps its defaults and only a warning is given. Only style 1 is defined. A null header
// colour falls back to the dark text colour.
JPopupMenuLookAndFeel *jpopupmenu_setstandardstyle_forjucemenu(juce::PopupMenu &menu, long style,
                                                               const t_jrgba *headercolor, double fontsize) {
    // Belongs to the calling code, which keeps it past the menu's loop.
    auto *lf = new JPopupMenuLookAndFeel();
    menu.setLookAndFeel(lf);
    if (style != 1) {
        warn("no menu style %ld defined", style);
        return lf;
    }
    lf->setColour(juce::PopupMenu::backgroundColourId, juce_color_from_jrgba(kDarkBackground));
    lf->setColour(juce::PopupMenu::textColourId, juce_color_from_jrgba(kDarkText));
    lf->setColour(juce::PopupMenu::headerTextColourId, juce_color_from_jrgba(headercolor ? *headercolor : kDarkText));
    lf->setColour(juce::PopupMenu::highlightedBackgroundColourId, juce_color_from_jrgba(kDarkHighlightedBackground));
    lf->setColour(juce::PopupMenu::highlightedTextColourId, juce_color_from_jrgba(kDarkHighlightedText));
    lf->menuFont = dark_font(fontsize);
    return lf;
}

// Measures with the menu's own look and feel, or the plain one when it has none. The width is
// capped at the primary display's user width less 24 (for example, 1920 gives 1896). Without a
// usable display the cap is effectively unlimited.
juce::Rectangle<int> jpopupmenu_getsize(t_jpopupmenu *menu) {
    if (!menu) return {};
    juce::LookAndFeel &lf = menu->lookAndFeel ? static_cast<juce::LookAndFeel &>(*menu->lookAndFeel)
                                              : plain_look_and_feel();
    int maxWidth = 1 << 20;
    if (display_usable()) {
        const auto &displays = juce::Desktop::getInstance().getDisplays();
        if (const auto *d = displays.getPrimaryDisplay()) maxWidth = d->userArea.getWidth() - 24;
    }
    return size_with(menu->menu, lf, maxWidth);
}

// A target of height 2 or more is a rectangle. The menu flips above it when it would come within
// 30 px of the bottom and there is more room above. A thinner target is a point, and the menu
// slides up until its bottom meets the work area's bottom. Example: work area y 0..1000, point at
// y 900, menu 300 tall. roomBelow is 99 and roomAbove is 900, so y becomes 700. The clamp then
// gives min(1000−306, 700) = 694.
juce::Point<int> jpopupmenu_place(juce::Rectangle<int> work, juce::Rectangle<int> target, int menuWidth,
                                  int menuHeight) {
    const int roomBelow = work.getBottom() - target.getBottom();
    const int roomAbove = target.getY() - work.getY();
    int y;
    if (target.getHeight() >= 2) {
        y = (menuHeight >= roomBelow - 30 && roomBelow < roomAbove) ? target.getY() - menuHeight : target.getBottom();
    } else {
        y = (menuHeight >= roomBelow && roomBelow < roomAbove) ? work.getBottom() - menuHeight : target.getBottom();
    }
    int x = target.getX();
    // The lower limit wins when the two cross.
    x = std::max(work.getX() + 1, std::min(work.getRight() - (menuWidth + 6), x));
    y = std::max(work.getY() + 1, std::min(work.getBottom() - (menuHeight + 6), y));
    return {x, y};
}

// Returns 0, as if nothing had been chosen, for a null menu or when no display is usable.
// Otherwise it returns the id the library's menu loop answers with.
int jpopupmenu_show(t_jpopupmenu *menu, juce::Rectangle<int> target, int defitemid) {
    if (!menu || !display_usable()) return 0;
    const auto centre = target.getCentre();
    const juce::Rectangle<int> work = work_area_for(centre);
    const juce::Rectangle<int> size = jpopupmenu_getsize(menu);
    const juce::Point<int> at = jpopupmenu_place(work, target, size.getWidth(), size.getHeight());
    // From the top of the library's own area down to our top: nothing above
    // it, so the library opens the menu below, exactly at our place.
    const juce::Rectangle<int> area = total_area_for(centre);
    // Example: area top 0 and our top 694 give a 1×694 target from y 0 to 694. If our top is above
    // the area's top, the target's height is 0.
    const int top = std::min(area.getY(), at.y);
    const juce::Rectangle<int> synthetic(at.x, top, 1, at.y - top);

    // A copy is shown, so installing the plain look and feel here leaves the stored menu
    // unchanged.
    juce::PopupMenu shown = menu->menu;
    if (!menu->lookAndFeel) shown.setLookAndFeel(&plain_look_and_feel());
    const auto options = juce::PopupMenu::Options().withTargetScreenArea(synthetic).withItemThatMustBeVisible(defitemid);
    // Pushed before the modal loop, so item paints during the loop find this entry.
    s_shown.push_back(Shown{menu, synthetic});
    const int chosen = shown.showMenu(options);
    // Read before popping. If an item was still reported as highlighted when the menu closed,
    // listeners get a final "none" so they do not keep showing a stale hover.
    const bool reported = s_shown.back().reported;
    s_shown.pop_back();
    if (reported) tell(menu, juce::String(), 0, false, false, false);
    return chosen;
}

extern "C" {

// ---- creation and styling

t_jpopupmenu *jpopupmenu_create(void) {
    // Returns null when allocation fails. Every new menu carries the shared listener.
    auto *menu = new (std::nothrow) _jpopupmenu();
    if (!menu) return nullptr;
    menu->addListener(jpopupmenu_listener());
    return menu;
}

// The look and feel is deleted only after the menu that refers to it is gone.
void jpopupmenu_destroy(t_jpopupmenu *menu) {
    if (!menu) return;
    menu->removeListener(jpopupmenu_listener());
    JPopupMenuLookAndFeel *lf = menu->lookAndFeel;
    delete menu;
    delete lf;
}

// Swaps in an empty library menu that keeps the same look and feel. Colours, font and margins live
// on the look and feel, so they survive the clear.
void jpopupmenu_clear(t_jpopupmenu *menu) {
    if (!menu) return;
    juce::PopupMenu fresh;
    if (menu->lookAndFeel) fresh.setLookAndFeel(menu->lookAndFeel);
    menu->menu = fresh;
}

// Only style 1 exists; any other style only warns. A non-zero margin also makes items taller
// (factor 1.4) and fixes their side margin. A margin of 0 leaves earlier values untouched.
void jpopupmenu_setstandardstyle(t_jpopupmenu *menu, long style, long margin, double fontsize) {
    if (!menu) return;
    if (style != 1) {
        warn("no menu style %ld defined", style);
        return;
    }
    jpopupmenu_setcolors(menu, kDarkText, kDarkBackground, kDarkHighlightedText, kDarkHighlightedBackground);
    look_and_feel(menu).menuFont = dark_font(fontsize);
    if (margin != 0) {
        JPopupMenuLookAndFeel &lf = look_and_feel(menu);
        lf.popupItemHeightFactor = 1.4;
        lf.popupItemMargin = static_cast<int>(margin);
    }
}

// The em height of the bold system font, with its fraction dropped (13.7 gives 13). Returns 0 when
// the font cannot be made.
double jpopupmenu_standardstyle_fontheight(double fontsize) {
    t_symbol *family = ui_systemfontsym();
    t_jfont *f = jfont_create(family ? family->name : "", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD,
                              fontsize == 0 ? kDarkFontSize : fontsize);
    if (!f) return 0;
    double w = 0, h = 0;
    jfont_get_em_dimensions(f, &w, &h);
    jfont_destroy(f);
    return std::trunc(h);
}

// A colour with alpha 0 leaves its role unchanged, so callers can pass transparent colours to
// change only some roles. The look and feel is created even then.
void jpopupmenu_setcolors(t_jpopupmenu *menu, t_jrgba text, t_jrgba bg, t_jrgba highlightedtext,
                          t_jrgba highlightedbg) {
    if (!menu) return;
    JPopupMenuLookAndFeel &lf = look_and_feel(menu);
    const struct {
        int id;
        const t_jrgba &colour;
    } colours[] = {{juce::PopupMenu::textColourId, text},
                   {juce::PopupMenu::backgroundColourId, bg},
                   {juce::PopupMenu::highlightedTextColourId, highlightedtext},
                   {juce::PopupMenu::highlightedBackgroundColourId, highlightedbg}};
    for (const auto &c : colours)
        if (c.colour.alpha != 0) lf.setColour(c.id, juce_color_from_jrgba(c.colour));
}

// A null font still creates the menu's look and feel but keeps its current font.
void jpopupmenu_setfont(t_jpopupmenu *menu, t_jfont *font) {
    if (!menu) return;
    JPopupMenuLookAndFeel &lf = look_and_feel(menu);
    if (font) lf.menuFont = font->font;
}

void jpopupmenu_setheadercolor(t_jpopupmenu *menu, t_jrgba *color) {
    if (!menu) return;
    JPopupMenuLookAndFeel &lf = look_and_feel(menu);
    if (color) lf.setColour(juce::PopupMenu::headerTextColourId, juce_color_from_jrgba(*color));
}

// ---- items

void jpopupmenu_additem(t_jpopupmenu *menu, int itemid, const char *text, t_jrgba *textcolor, int checked,
                        int disabled, t_jsurface *icon) {
    // A null text becomes an empty label. Any non-zero `disabled` greys the item, and any non-zero
    // `checked` ticks it. An icon whose surface gives no valid image is left off.
    if (!menu) return;
    juce::PopupMenu::Item item(juce::String::fromUTF8(text ? text : ""));
    item.itemID = itemid;
    item.isEnabled = disabled == 0;
    item.isTicked = checked != 0;
    if (textcolor) item.colour = juce_color_from_jrgba(*textcolor);
    if (icon) {
        const juce::Image image = jgraphics_image_from_surface(icon);
        if (image.isValid()) {
            auto drawable = std::make_unique<juce::DrawableImage>();
            drawable->setImage(image);
            item.image = std::move(drawable);
        }
    }
    menu->menu.addItem(std::move(item));
}

// Nothing is added unless both menus are given. A non-zero `disabled` greys the sub-menu entry.
void jpopupmenu_addsubmenu(t_jpopupmenu *menu, const char *text, t_jpopupmenu *submenu, int disabled) {
    if (!menu || !submenu) return;
    menu->menu.addSubMenu(juce::String::fromUTF8(text ? text : ""), submenu->menu, disabled == 0);
}

void jpopupmenu_addseperator(t_jpopupmenu *menu) {
    if (menu) menu->menu.addSeparator();
}

void jpopupmenu_addheader(t_jpopupmenu *menu, const char *text) {
    if (menu) menu->menu.addSectionHeader(juce::String::fromUTF8(text ? text : ""));
}

void jpopupmenu_addownerdrawitem(t_jpopupmenu *, int, t_object *) {}

// The callback is set on the shared listener, so it replaces any earlier one for every menu.
void jpopupmenu_setitemcallback(t_jpopupmenu_itemcallback callback, void *userdata) {
    JPopupMenuListener *l = jpopupmenu_listener();
    l->callback = callback;
    l->userData = userdata;
}

// ---- showing

int jpopupmenu_popup(t_jpopupmenu *menu, t_pt screen, int defitemid) {
    // A 1×1 target uses the point rule in jpopupmenu_place: a menu that does not fit slides up
    // rather than flipping above the point.
    return jpopupmenu_show(menu, {to_int_round(screen.x), to_int_round(screen.y), 1, 1}, defitemid);
}

// A rectangle at least 2 px tall uses the flip rule: the menu goes above it when there is not
// enough room below.
int jpopupmenu_popup_belowrect(t_jpopupmenu *menu, t_rect screen, int defitemid) {
    return jpopupmenu_show(menu,
                           {to_int_round(screen.x), to_int_round(screen.y), to_int_round(screen.width),
                            to_int_round(screen.height)},
                           defitemid);
}

namespace {
// Without the hook, the rectangle stays as the caller set it.
void view_box_rect(t_object *box, t_object *view, t_rect *r) {
    if (g_graphics_hooks.box_rect_for_view) g_graphics_hooks.box_rect_for_view(box, view, r);
}
} // namespace

// Without a conversion hook, canvas coordinates are used as screen coordinates. Position is
// rounded, while width and height are truncated.
int jpopupmenu_popup_nearbox(t_jpopupmenu *menu, t_object *box, t_object *view, int defitemid) {
    if (!menu || !box || !view) return 0;
    t_rect r = {0, 0, 0, 0};
    view_box_rect(box, view, &r);
    double sx = r.x, sy = r.y;
    if (g_graphics_hooks.view_canvas_to_screen) g_graphics_hooks.view_canvas_to_screen(view, r.x, r.y, &sx, &sy);
    return jpopupmenu_show(menu, {to_int_round(sx), to_int_round(sy), to_int_trunc(r.width), to_int_trunc(r.height)},
                           defitemid);
}

// The target runs from y down to the display's bottom, leaving no room below it, so the flip rule
// puts the menu's bottom at y whenever there is any room above. Example: y 500 on a display ending
// at 1000 gives a 500-px target and a menu top of 500 − height. If the display rectangle stays at
// zero, the height is 0 and the point rule applies instead.
int jpopupmenu_popup_aboverect(t_jpopupmenu *menu, int defitemid, t_rect screen) {
    const int x = to_int_round(screen.x), y = to_int_round(screen.y);
    t_rect work = {0, 0, 0, 0};
    jmonitor_getdisplayrect_forpoint(1, t_pt{static_cast<double>(x), static_cast<double>(y)}, &work);
    const int bottom = to_int_trunc(work.y + work.height);
    return jpopupmenu_show(menu, {x, y, to_int_round(screen.width), std::max(0, bottom - y)}, defitemid);
}

// Returns 0 for a null menu, box or view. Otherwise it shows the menu above a point on the box's
// top edge through jpopupmenu_popup_aboverect.
int jpopupmenu_popup_abovebox(t_jpopupmenu *menu, t_object *box, t_object *view, int offset, int defitemid) {
    if (!menu || !box || !view) return 0;
    t_rect r = {0, 0, 0, 0};
    view_box_rect(box, view, &r);
    double sx = r.x + offset, sy = r.y;
    if (g_graphics_hooks.view_canvas_to_screen) g_graphics_hooks.view_canvas_to_screen(view, r.x + offset, r.y, &sx, &sy);
    return jpopupmenu_popup_aboverect(menu, defitemid, t_rect{sx + offset, sy, 1, 1});
}

// The compact margins are set only on a menu that already has its own look and feel, and they stay
// on it afterwards.
int jpopupmenu_popup_leftofpt(t_jpopupmenu *menu, t_pt screen, int defitemid, int compact) {
    if (!menu) return 0;
    if (compact && menu->lookAndFeel) {
        menu->lookAndFeel->popupItemHeightFactor = 1.3;
        menu->lookAndFeel->popupItemMargin = 5;
    }
    const juce::Rectangle<int> size = jpopupmenu_getsize(menu);
    const int w = size.getWidth(), h = size.getHeight();
    // The right edge lands at the point, and the 15-px target ends at y − h/2, so the menu opens
    // there and is centred on the point. Example: h 200 and y 500 give a target from 385 to 400
    // and a menu from 400 to 600.
    return jpopupmenu_show(menu, {to_int_round(screen.x - w), to_int_round(screen.y - h / 2 - 15), w / 2, 15},
                           defitemid);
}

void jpopupmenu_closeall(void) {
    // Checked first so that closing menus never creates a message manager.
    if (juce::MessageManager::getInstanceWithoutCreating()) juce::PopupMenu::dismissAllActiveMenus();
}

// Exact, case-sensitive lookup of an edit command name. Returns 0 for null or unknown names.
long jmenu_jucecommandid(t_symbol *command) {
    if (!command) return 0;
    static const struct {
        const char *name;
        long id;
    } table[] = {{"paste", juce::StandardApplicationCommandIDs::paste},
                 {"cut", juce::StandardApplicationCommandIDs::cut},
                 {"copy", juce::StandardApplicationCommandIDs::copy},
                 {"selectall", juce::StandardApplicationCommandIDs::selectAll},
                 {"redo", juce::StandardApplicationCommandIDs::redo},
                 {"undo", juce::StandardApplicationCommandIDs::undo}};
    for (const auto &e : table)
        if (std::strcmp(command->name, e.name) == 0) return e.id;
    return 0;
}

} // extern "C"
