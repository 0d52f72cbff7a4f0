/*
 * Desktop services: the floating window an object paints, mouse position
 * and cursors, displays, keyboard modifiers and the conversion tables
 * between our key codes, modifier bits and characters and the UI
 * library's. Main thread only.
 *
 * On X11 our command is the Control key (the UI library's command), our
 * control is the Super key and our option Alt. The UI library tracks
 * neither Super nor caps lock, so both are read from the X server.
 */
#include "kivo/jdesktop_juce.h"

#include <cmath>
#include <cstdlib>
#include <random>

#include "graphics/graphics_hooks.h"
#include "graphics/jdesktop_x11.h"
#include "graphics/jgraphics_internal.h"
#include "kivo/kivo.h"
#include "prefs/prefs_hooks.h"

namespace {

using kivo::graphics::display_usable;
using kivo::graphics::to_int_round;
using kivo::graphics::to_int_trunc;



// Rounds x, y, width and height each on its own, so the right edge is the rounded x plus the
// rounded width, not the rounded x + width.
juce::Rectangle<int> rounded(const t_rect &r) {
    return {to_int_round(r.x), to_int_round(r.y), to_int_round(r.width), to_int_round(r.height)};
}

// ---- X key state

KivoXKeyStateSource s_xkeysource = nullptr;

// Used by kivo_xkeystate when no source is installed; without a usable display it returns the
// default-constructed state and never calls into X.
KivoXKeyState read_x_keystate() {
    KivoXKeyState out;
    if (!display_usable()) return out;
    kivo_x11_query_keys(&out.super, &out.capsLock);
    return out;
}

// ---- key-code table: index i holds code -(i + 2)

const int *named_keys() {
    using K = juce::KeyPress;
    // Position i stands for our code -(i + 2): space is -2, escape -3, stop -52. The order is part
    // of the encoding, so inserting or moving an entry renumbers every later key.
    static const int keys[] = {
        K::spaceKey, K::escapeKey, K::returnKey, K::tabKey, K::deleteKey, K::backspaceKey, K::insertKey,
        K::upKey, K::downKey, K::leftKey, K::rightKey, K::pageUpKey, K::pageDownKey, K::homeKey, K::endKey,
        K::F1Key, K::F2Key, K::F3Key, K::F4Key, K::F5Key, K::F6Key, K::F7Key, K::F8Key, K::F9Key, K::F10Key,
        K::F11Key, K::F12Key, K::F13Key, K::F14Key, K::F15Key, K::F16Key,
        K::numberPad0, K::numberPad1, K::numberPad2, K::numberPad3, K::numberPad4, K::numberPad5,
        K::numberPad6, K::numberPad7, K::numberPad8, K::numberPad9,
        K::numberPadAdd, K::numberPadSubtract, K::numberPadMultiply, K::numberPadDivide,
        K::numberPadSeparator, K::numberPadDecimalPoint, K::numberPadEquals, K::numberPadDelete,
        K::playKey, K::stopKey, K::fastForwardKey, K::rewindKey};
    static_assert(sizeof keys / sizeof keys[0] == 53, "codes -2 ... -54");
    return keys;
}
// Must equal the count in the static_assert above: it bounds the search in
// kivo_keycode_from_juce_keycode, and -54 in juce_keycode_from_kivo_keycode is -(53 - 1 + 2).
constexpr int kNamedKeys = 53;

// ---- fades and the window's clock

KivoMillisecondSource s_clock = nullptr;
// An installed source replaces the UI library's counter. Either value wraps at 2^32, which
// fadeStep absorbs by taking the difference as signed.
uint32_t now_ms() { return s_clock ? s_clock() : juce::Time::getMillisecondCounter(); }

// The method is looked up by name on every call, and the pointer is cast through a plain function
// type to Fn. The caller must choose the Fn that matches how the owner's method really takes its
// arguments. A null owner gives null.
template <typename Fn>
Fn owner_method(t_object *owner, const char *name) {
    if (!owner) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(my_object_getmethod(owner, gensym(name))));
}

using MouseFn = void (*)(t_object *, t_jdesktopui *, long, double, double);
using WheelFn = void (*)(t_object *, t_jdesktopui *, long, double, double, double, double);
using HitFn = long (*)(t_object *, t_jdesktopui *, long, long);
using PaintFn = void (*)(t_object *, t_jdesktopui *);

// The component that a cursor call targets in one view.
juce::Component *asked_component(t_object *view, const char *message, t_object *box) {
    // A view without the message is skipped before object_method is sent, so the result is null
    // rather than an unset answer.
    if (!view || !my_object_getmethod(view, gensym(message))) return nullptr;
    // Both answer through a pointer: (box, &component) and (&component).
    juce::Component *out = nullptr;
    // out stays null if the method does not write through the pointer, and the caller then skips
    // this view.
    if (box) object_method(view, gensym(message), box, &out);
    else object_method(view, gensym(message), &out);
    return out;
}

// Box and view: only the box's component in that view. Box alone: its component in every view of
// its patcher. View alone: the patcher content component, with refresh set so the cursor changes
// at once. Neither: nothing.
template <typename Apply>
void for_cursor_targets(t_object *view, t_object *box, Apply apply) {
    if (box && view) {
        if (auto *c = asked_component(view, "boxcomponent", box)) apply(c, false);
    } else if (box) {
        const t_graphics_hooks &h = g_graphics_hooks;
        t_object *patcher = nullptr;
        // Either hook may be null when only lower layers are linked; patcher then stays null and
        // the loop below does not run.
        if (g_prefs_hooks.box_patcher) g_prefs_hooks.box_patcher(box, &patcher);
        for (t_object *v = patcher && h.patcher_firstview ? h.patcher_firstview(patcher) : nullptr;
             v && h.view_next; v = h.view_next(v))
            if (auto *c = asked_component(v, "boxcomponent", box)) apply(c, false);
    } else if (view) {
        if (auto *c = asked_component(view, "patchercontentcomponent", nullptr)) apply(c, true);
    }
}

// Main display first, then the others in the UI library's order.
std::vector<const juce::Displays::Display *> ordered_displays() {
    // Index 0 is always the main display when there is one; with no usable display the list is
    // empty, so every monitor query below returns zeros.
    std::vector<const juce::Displays::Display *> out;
    if (!display_usable()) return out;
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    if (const auto *main = displays.getPrimaryDisplay()) out.push_back(main);
    // Compared by address so the main display is not listed twice.
    for (const auto &d : displays.displays)
        if (&d != displays.getPrimaryDisplay()) out.push_back(&d);
    return out;
}

void set_rect(t_rect *rect, juce::Rectangle<int> r) {
    rect->x = r.getX();
    rect->y = r.getY();
    rect->width = r.getWidth();
    rect->height = r.getHeight();
}

} // namespace

// ---- modifiers, key codes and characters

void kivo_xkeystate_source_set(KivoXKeyStateSource source) { s_xkeysource = source; }
// An installed source replaces the X server query entirely.
KivoXKeyState kivo_xkeystate() { return s_xkeysource ? s_xkeysource() : read_x_keystate(); }

// Command, shift and alt come from the UI library; our control comes only from Super as read from
// X. Caps lock also comes from X.
long kivo_modifiers_from_juce_modifier_keys(const juce::ModifierKeys &m, long autorepeat) {
    const KivoXKeyState x = kivo_xkeystate();
    long bits = 0;
    if (m.isCommandDown()) bits |= eCommandKey;
    if (m.isShiftDown()) bits |= eShiftKey;
    if (x.super) bits |= eControlKey;
    if (m.isAltDown()) bits |= eAltKey;
    if (m.isLeftButtonDown()) bits |= eLeftButton;
    if (m.isRightButtonDown()) bits |= eRightButton;
    if (m.isMiddleButtonDown()) bits |= eMiddleButton;
    // Control or the right button marks a popup request: a plain right click gives eRightButton |
    // ePopupMenu.
    if ((bits & (eControlKey | eRightButton)) != 0) bits |= ePopupMenu;
    if (x.capsLock) bits |= eCapsLock;
    if (autorepeat) bits |= eAutoRepeat;
    return bits;
}

// This is not an exact inverse. eControlKey becomes the UI library's ctrl, and that does not turn
// back into eControlKey, because the other direction reads control only from Super. ePopupMenu
// adds both ctrl and the right button.
juce::ModifierKeys juce_modifiers_from_kivo_modifiers(long bits) {
    using M = juce::ModifierKeys;
    int flags = 0;
    if (bits & eCommandKey) flags |= M::commandModifier;
    if (bits & eShiftKey) flags |= M::shiftModifier;
    if (bits & eControlKey) flags |= M::ctrlModifier;
    if (bits & eAltKey) flags |= M::altModifier;
    if (bits & eLeftButton) flags |= M::leftButtonModifier;
    if (bits & eRightButton) flags |= M::rightButtonModifier;
    if (bits & eMiddleButton) flags |= M::middleButtonModifier;
    if (bits & ePopupMenu) flags |= M::ctrlModifier | M::rightButtonModifier;
    return M(flags);
}

// A linear search of the named keys, e.g. escapeKey at index 1 gives -3. Upper-case letters are
// folded to lower case ('Q' gives 'q'); any other code passes through.
int kivo_keycode_from_juce_keycode(int keycode) {
    const int *keys = named_keys();
    for (int i = 0; i < kNamedKeys; ++i)
        if (keys[i] == keycode) return -(i + 2);
    if (keycode >= 'A' && keycode <= 'Z') return keycode - 'A' + 'a';
    return keycode;
}

int juce_keycode_from_kivo_keycode(int keycode) {
    // The range covers exactly the 53 table entries. Other codes pass through unchanged, so a
    // lower-case letter stays lower case.
    if (keycode <= -2 && keycode >= -54) return named_keys()[-keycode - 2];
    return keycode;
}

// Navigation keys become fixed control characters. F1 to F12 all give 16, while F13 to F16 fall
// through to the text character.
long kivo_character_from_juce_keypress(const juce::KeyPress &k) {
    using K = juce::KeyPress;
    const int code = k.getKeyCode();
    long c;
    if (code == K::leftKey) c = 28;
    else if (code == K::rightKey) c = 29;
    else if (code == K::upKey) c = 30;
    else if (code == K::downKey) c = 31;
    else if (code == K::pageUpKey) c = 11;
    else if (code == K::pageDownKey) c = 12;
    else if (code == K::homeKey) c = 1;
    else if (code == K::endKey) c = 4;
    else if (code == K::deleteKey) c = 127;
    else if (code >= K::F1Key && code <= K::F12Key) c = 16;
    else c = static_cast<long>(k.getTextCharacter());
    const long mods = kivo_modifiers_from_juce_modifier_keys(k.getModifiers(), 0);
    // Super without Alt turns the key code, not the typed text, into a control character: Super+c
    // gives 'c', then 'C' (67), then 67 - 64 = 3. Codes 64 to 95, '@' to '_', map to 0 to 31.
    if ((mods & eControlKey) && !(mods & eAltKey)) {
        int u = code;
        if (u >= 'a' && u <= 'z') u = u - 'a' + 'A';
        if (u >= 64 && u <= 95) c = u - 64;
    }
    return c;
}

// The values that kivo_character_from_juce_keypress gives for non-text keys yield no text
// character (0). This also applies when one of them came from Super+letter, e.g. Super+a gives 1.
juce::juce_wchar juce_textcharacter_from_kivo_character(long c) {
    switch (c) {
    case 1: case 4: case 11: case 12: case 16: case 28: case 29: case 30: case 31: case 127:
        return 0;
    default:
        return static_cast<juce::juce_wchar>(c);
    }
}

// ---- switches

KivoDesktopSwitches &KivoDesktopSwitches::get() {
    // A function-local static, so it is built on first use and shared by every caller.
    static KivoDesktopSwitches switches;
    return switches;
}

// Non-smooth: one click (deltaY 50/256) gives ly = 1 and y = 0.5. Smooth: the delta times 256
// times the multiplier. If both come out zero, e.g. with a multiplier of 0, the fallback is ten
// times the line count, so 50/256 gives 10.
void kivo_wheel_deltas(const juce::MouseWheelDetails &wheel, double *dx, double *dy) {
    // X reports wheels as button clicks, each a line that the UI library
    // gives as 50/256; smooth (precise) deltas count 1/256 a pixel.
    constexpr double kLine = 50.0 / 256.0;
    const double lx = wheel.deltaX / kLine, ly = wheel.deltaY / kLine;
    double x, y;
    if (wheel.isSmooth) {
        const double m = KivoDesktopSwitches::get().getScrollMultiplier();
        x = wheel.deltaX * 256.0 * m;
        y = wheel.deltaY * 256.0 * m;
    } else {
        x = lx / 2;
        y = ly / 2;
    }
    if (x == 0 && y == 0) {
        x = lx * 10;
        y = ly * 10;
    }
    if (dx) *dx = x;
    if (dy) *dy = y;
}

// ---- the window

DesktopUIComponent::DesktopUIComponent(t_object *o, long f, juce::Rectangle<int> bounds) : owner(o), flags(f) {
    // Not opaque, so the owner may paint with transparency. Without a usable display the component
    // is built but never placed on the desktop, so it has no window.
    setOpaque(false);
    setBounds(bounds);
    if (display_usable())
        addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
}

DesktopUIComponent::~DesktopUIComponent() { stopTimer(); }

// A missing owner method means the event is dropped; wheel events use their own path, and
// autorepeat is always 0 here.
void DesktopUIComponent::sendMouseMessage(const juce::MouseEvent &e, t_symbol *message) {
    auto fn = owner_method<MouseFn>(owner, message->name);
    if (!fn) return;
    fn(owner, static_cast<t_jdesktopui *>(this), kivo_modifiers_from_juce_modifier_keys(e.mods, 0),
       static_cast<double>(e.x), static_cast<double>(e.y));
}

void DesktopUIComponent::sendMouseWheelMessage(const juce::MouseEvent &e, double dx, double dy) {
    auto fn = owner_method<WheelFn>(owner, "mousewheel");
    if (!fn) return;
    fn(owner, static_cast<t_jdesktopui *>(this), kivo_modifiers_from_juce_modifier_keys(e.mods, 0),
       static_cast<double>(e.x), static_cast<double>(e.y), dx, dy);
}

void DesktopUIComponent::mouseMove(const juce::MouseEvent &e) { sendMouseMessage(e, gensym("mousemove")); }
void DesktopUIComponent::mouseEnter(const juce::MouseEvent &e) { sendMouseMessage(e, gensym("mouseenter")); }
// The UI library's exit arrives under our name "mouseleave".
void DesktopUIComponent::mouseExit(const juce::MouseEvent &e) { sendMouseMessage(e, gensym("mouseleave")); }
void DesktopUIComponent::mouseDown(const juce::MouseEvent &e) { sendMouseMessage(e, gensym("mousedown")); }
void DesktopUIComponent::mouseDrag(const juce::MouseEvent &e) { sendMouseMessage(e, gensym("mousedrag")); }
void DesktopUIComponent::mouseUp(const juce::MouseEvent &e) { sendMouseMessage(e, gensym("mouseup")); }
void DesktopUIComponent::mouseDoubleClick(const juce::MouseEvent &e) {
    sendMouseMessage(e, gensym("mousedoubleclick"));
}

void DesktopUIComponent::mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) {
    if (!owner) return;
    double dx = 0, dy = 0;
    kivo_wheel_deltas(wheel, &dx, &dy);
    sendMouseWheelMessage(e, dx, dy);
}

// A nonzero answer claims the point; without a hittest method the UI library's default decides.
bool DesktopUIComponent::hitTest(int x, int y) {
    if (auto fn = owner_method<HitFn>(owner, "hittest")) return fn(owner, static_cast<t_jdesktopui *>(this), x, y) != 0;
    return juce::Component::hitTest(x, y);
}

// graphics is set only while the owner's paint runs, so jdesktopui_get_jgraphics returns null at
// any other time. Below full opacity the paint is drawn into a transparency layer.
void DesktopUIComponent::paint(juce::Graphics &g) {
    if (auto fn = owner_method<PaintFn>(owner, "paint")) {
        const bool layer = opacity < 1.0f;
        if (layer) g.beginTransparencyLayer(opacity);
        graphics = jgraphics_create_internal(g, juce::AffineTransform(), getWidth(), getHeight());
        if (graphics) {
            fn(owner, static_cast<t_jdesktopui *>(this));
            jgraphics_destroy(graphics);
            graphics = nullptr;
        }
        if (layer) g.endTransparencyLayer();
    }
    if (KivoDesktopSwitches::get().getDebugRepaints()) {
        // A fixed seed, so the debug flash colours repeat in the same sequence each run; alpha 80
        // keeps the painted content visible.
        static std::minstd_rand random(1);
        std::uniform_int_distribution<int> channel(0, 254);
        g.setColour(juce::Colour(static_cast<juce::uint8>(channel(random)), static_cast<juce::uint8>(channel(random)),
                                 static_cast<juce::uint8>(channel(random)), static_cast<juce::uint8>(80)));
        g.fillRect(g.getClipBounds());
    }
}

// A fade-in from part way is shortened to what is left: with fadeInTime 200 and opacity 0.25,
// start is 0.75 and it runs 150 ms. fadeStep then begins at 1 - 150/200 = 0.25. A hidden window is
// reset to 0 and shown first; ticks come every 33 ms.
void DesktopUIComponent::startFadeIn() {
    fadeDirection = 1.0f;
    double start = 1.0;
    if (isVisible()) {
        if (opacity == 1.0f) return;
        if (opacity > 0.0f && opacity < 1.0f) start = 1.0 - opacity;
        repaint();
    } else {
        opacity = 0.0f;
        setVisible(true);
    }
    fadeEndTime = now_ms() + static_cast<uint32_t>(static_cast<double>(fadeInTime) * start);
    startTimer(33);
}

// The fade-out always runs the full fadeOutTime, and since fadeStep computes remaining /
// fadeOutTime, it begins at full opacity whatever the current opacity is.
void DesktopUIComponent::startFadeOut() {
    fadeDirection = 0.0f;
    fadeEndTime = now_ms() + static_cast<uint32_t>(fadeOutTime);
    startTimer(33);
    repaint();
}

// The signed difference stays correct across counter wrap; a past end time counts as 0 left.
// Example: fadeOutTime 300 with 150 left gives 0.5. Reaching 0 hides the window and stops the
// timer; a zero time jumps straight to the end.
void DesktopUIComponent::fadeStep(uint32_t now) {
    const int32_t left = static_cast<int32_t>(fadeEndTime - now);
    const double remaining = left > 0 ? left : 0;
    if (fadeDirection == 1.0f)
        opacity = fadeInTime > 0 ? static_cast<float>(1.0 - remaining / fadeInTime) : 1.0f;
    else
        opacity = fadeOutTime > 0 ? static_cast<float>(remaining / fadeOutTime) : 0.0f;
    if (opacity == 0.0f) {
        setVisible(false);
        stopTimer();
        return;
    }
    // A finished fade-in needs no more ticks.
    if (fadeDirection == 1.0f && opacity >= 1.0f) stopTimer();
    repaint();
}

void DesktopUIComponent::timerCallback() { fadeStep(now_ms()); }

void jdesktopui_clock_set(KivoMillisecondSource source) { s_clock = source; }

// Our types 0 to 18 are the UI library's enum shifted by one, so this depends on that enum's
// order; anything outside the range gives the normal cursor.
juce::MouseCursor::StandardCursorType juce_cursor_from_kivo_cursor(long type) {
    if (type < 0 || type > 18) return juce::MouseCursor::NormalCursor;
    return static_cast<juce::MouseCursor::StandardCursorType>(type + 1);
}

extern "C" {

// ---- desktop windows

t_jdesktopui *jdesktopui_new(t_object *owner, t_jdesktopui_flags flags, t_rect *rect) {
    // A null rect gives an empty rectangle at the origin; the nothrow new returns null if
    // allocation fails.
    const juce::Rectangle<int> bounds = rect ? rounded(*rect) : juce::Rectangle<int>();
    return new (std::nothrow) _jdesktopui(owner, static_cast<long>(flags), bounds);
}

void jdesktopui_destroy(t_jdesktopui *x) { delete x; }

// A fade runs only when the time for that direction is nonzero. Otherwise any fade in progress is
// cancelled, opacity is reset to 1 and the window is shown or hidden at once.
void jdesktopui_setvisible(t_jdesktopui *x, long visible) {
    if (!x) return;
    if (visible && x->fadeInTime) {
        x->startFadeIn();
    } else if (!visible && x->fadeOutTime) {
        x->startFadeOut();
    } else {
        x->stopTimer();
        x->opacity = 1.0f;
        x->setVisible(visible != 0);
    }
}

void jdesktopui_setalwaysontop(t_jdesktopui *x, long flag) {
    if (x) x->setAlwaysOnTop(flag != 0);
}

void jdesktopui_setrect(t_jdesktopui *x, t_rect *rect) {
    if (x && rect) x->setBounds(rounded(*rect));
}

void jdesktopui_setposition(t_jdesktopui *x, t_pt *pt) {
    if (x && pt) x->setTopLeftPosition(to_int_round(pt->x), to_int_round(pt->y));
}

// Zeroed first, so a null x still yields a defined rectangle. The bounds are screen bounds once
// the window is on the desktop, otherwise its own bounds.
void jdesktopui_getrect(t_jdesktopui *x, t_rect *rect) {
    if (!rect) return;
    *rect = t_rect{0, 0, 0, 0};
    if (!x) return;
    set_rect(rect, x->isOnDesktop() ? x->getScreenBounds() : x->getBounds());
}

// A zero time makes jdesktopui_setvisible skip the fade in that direction.
void jdesktopui_setfadetimes(t_jdesktopui *x, int fade_in_ms, int fade_out_ms) {
    if (!x) return;
    x->fadeInTime = fade_in_ms;
    x->fadeOutTime = fade_out_ms;
}

t_jgraphics *jdesktopui_get_jgraphics(t_jdesktopui *x) { return x ? x->graphics : nullptr; }

void jdesktopui_redraw(t_jdesktopui *x) {
    if (x) x->repaint();
}

void jdesktopui_redrawrect(t_jdesktopui *x, t_rect *rect) {
    if (x && rect) x->repaint(rounded(*rect));
}

// ---- mouse

void jmouse_getposition_global(int *x, int *y) {
    // Stays (0, 0) when there is no usable display.
    juce::Point<int> p;
    if (display_usable()) p = juce::Desktop::getMousePosition();
    if (x) *x = p.x;
    if (y) *y = p.y;
}

void jmouse_setposition_view(t_object *view, double cx, double cy) {
    if (!view) return;
    double sx = cx, sy = cy;
    // Without the hook, the canvas coordinates are used as screen coordinates.
    if (g_graphics_hooks.view_canvas_to_screen) g_graphics_hooks.view_canvas_to_screen(view, cx, cy, &sx, &sy);
    jmouse_setposition_global(to_int_round(sx), to_int_round(sy));
}

void jmouse_setposition_box(t_object *view, t_object *box, double bx, double by) {
    if (!view) return;
    t_rect r = {0, 0, 0, 0};
    // Without a box or the hook, r stays zero and bx, by are taken as view coordinates.
    if (box && g_graphics_hooks.box_rect_for_view) g_graphics_hooks.box_rect_for_view(box, view, &r);
    jmouse_setposition_view(view, r.x + bx, r.y + by);
}

void jmouse_setcursor(t_object *view, t_object *box, long type) {
    const juce::MouseCursor cursor(juce_cursor_from_kivo_cursor(type));
    // Only the patcher content component is refreshed at once; box components take the cursor when
    // the mouse next moves over them.
    for_cursor_targets(view, box, [&](juce::Component *c, bool refresh) {
        c->setMouseCursor(cursor);
        if (refresh) c->updateMouseCursor();
    });
}

void jmouse_setcursor_surface(t_object *view, t_object *box, t_jsurface *surface, int xhotspot, int yhotspot) {
    if (!surface) return;
    const juce::Image image = jgraphics_image_from_surface(surface);
    // An unusable surface leaves every cursor as it was.
    if (!image.isValid()) return;
    const juce::MouseCursor cursor(image, xhotspot, yhotspot);
    for_cursor_targets(view, box, [&](juce::Component *c, bool refresh) {
        c->setMouseCursor(cursor);
        if (refresh) c->updateMouseCursor();
    });
}

// ---- monitors

long jmonitor_getnumdisplays(void) { return static_cast<long>(ordered_displays().size()); }

void jmonitor_getdisplayrect(long workarea, long index, t_rect *rect) {
    if (!rect) return;
    *rect = t_rect{0, 0, 0, 0};
    const auto displays = ordered_displays();
    // Index 0 is the main display; an out-of-range index leaves the zeroed rectangle.
    if (index < 0 || static_cast<size_t>(index) >= displays.size()) return;
    set_rect(rect, workarea ? displays[index]->userArea : displays[index]->totalArea);
}

void jmonitor_getdisplayrect_foralldisplays(long workarea, t_rect *rect) {
    if (!rect) return;
    *rect = t_rect{0, 0, 0, 0};
    juce::Rectangle<int> all;
    bool first = true;
    // The union of all displays; with none, the empty rectangle is written as zeros.
    for (const auto *d : ordered_displays()) {
        const auto r = workarea ? d->userArea : d->totalArea;
        all = first ? r : all.getUnion(r);
        first = false;
    }
    set_rect(rect, all);
}

void jmonitor_getdisplayrect_forpoint(long workarea, t_pt pt, t_rect *rect) {
    if (!rect) return;
    *rect = t_rect{0, 0, 0, 0};
    if (!display_usable()) return;
    // getDisplays gives a const reference, but refresh is needed so a display attached since the
    // last query is found.
    auto &displays = const_cast<juce::Displays &>(juce::Desktop::getInstance().getDisplays());
    displays.refresh();
    const auto clamp = [](double v) {
        if (!std::isfinite(v)) return 0;
        // Truncates into int range: 1e12 becomes 2147483647, and NaN or infinity becomes 0.
        return static_cast<int>(std::fmax(-2147483648.0, std::fmin(2147483647.0, std::trunc(v))));
    };
    const juce::Point<int> p(clamp(pt.x), clamp(pt.y));
    // The first display containing the point wins, even where displays overlap.
    for (const auto &d : displays.displays) {
        if (d.totalArea.contains(p)) {
            set_rect(rect, workarea ? d.userArea : d.totalArea);
            return;
        }
    }
    // Off every display: the nearest one, as the UI library picks it.
    if (const auto *d = displays.getDisplayForPoint(p)) set_rect(rect, workarea ? d->userArea : d->totalArea);
}

// ---- keyboard

long jkeyboard_getcurrentmodifiers(void) {
    // The modifiers last seen in events, as opposed to the realtime query below, which asks the
    // system now.
    return kivo_modifiers_from_juce_modifier_keys(juce::ModifierKeys::currentModifiers, 0);
}

long jkeyboard_getcurrentmodifiers_realtime(void) {
    // With no usable display the UI library's modifiers are empty, but Super and caps lock still
    // go through kivo_xkeystate, which may use an installed source.
    if (!display_usable()) return kivo_modifiers_from_juce_modifier_keys(juce::ModifierKeys(), 0);
    return kivo_modifiers_from_juce_modifier_keys(juce::ModifierKeys::getCurrentModifiersRealtime(), 0);
}

// ---- switches

void jgraphics_setscrollmultiplier(double multiplier) {
    // Called on the class itself, not through get(); the multiplier is narrowed to float.
    KivoDesktopSwitches::setScrollMultiplier(static_cast<float>(multiplier));
}

void jgraphics_setwindowrefreshperiod(double milliseconds) {
    KivoDesktopSwitches::get().setWindowRefreshPeriod(milliseconds);
}

} // extern "C"
