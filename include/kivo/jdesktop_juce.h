/*
 * The desktop and popup-menu calls that take the UI library's types: the
 * floating window component, the modifier, key-code and character tables,
 * the process-wide desktop switches, the application look and feel's popup
 * part and the menu look and feel. C++ only; the UI library's headers must
 * be on the include path. Main thread only.
 */
#ifndef KIVO_JDESKTOP_JUCE_H
#define KIVO_JDESKTOP_JUCE_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

#include "kivo/jdesktop.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/kivolookandfeel.h"

// ---- modifiers, key codes and characters

KIVO_EXPORT long kivo_modifiers_from_juce_modifier_keys(const juce::ModifierKeys &modifiers, long autorepeat);
KIVO_EXPORT juce::ModifierKeys juce_modifiers_from_kivo_modifiers(long bits);
KIVO_EXPORT int kivo_keycode_from_juce_keycode(int keycode);
KIVO_EXPORT int juce_keycode_from_kivo_keycode(int keycode);
KIVO_EXPORT long kivo_character_from_juce_keypress(const juce::KeyPress &keypress);
KIVO_EXPORT juce::juce_wchar juce_textcharacter_from_kivo_character(long character);

// The keyboard state that X keeps and the UI library's modifier set does
// not carry: the Super key (our control) and caps lock. Tests replace the
// source; null restores reading it from the X server.
struct KivoXKeyState {
    bool super = false;
    bool capsLock = false;
};
using KivoXKeyStateSource = KivoXKeyState (*)();
KIVO_EXPORT void kivo_xkeystate_source_set(KivoXKeyStateSource source);
KIVO_EXPORT KivoXKeyState kivo_xkeystate();

// ---- desktop switches (process-wide)

struct KIVO_EXPORT KivoDesktopSwitches {
    static KivoDesktopSwitches &get();

    static void setNativeTextRendering(bool on) { get().nativeTextRendering = on; }
    bool getNativeTextRendering() const { return nativeTextRendering; }
    bool getEnableNativeTextRenderingToTransparentImages() const { return true; }
    static void setMaximumCharacterHeightForSubpixelAntialiasing(float h) { get().maxSubpixelHeight = h; }
    float getMaximumCharacterHeightForSubpixelAntialiasing() const { return maxSubpixelHeight; }
    static void setActiveWindowLocked(bool on) { get().activeWindowLocked = on; }
    static void setInsideNativePopupMenu(bool on) { get().insideNativePopupMenu = on; }
    bool getInsideNativePopupMenu() const { return insideNativePopupMenu; }
    // Raised around the platform's own dialogs, so that edit commands reach
    // the dialog's text field rather than the application.
    static void setNativeDialog(bool on) { get().nativeDialog = on; }
    bool getNativeDialog() const { return nativeDialog; }
    static void setScrollMultiplier(float m) { get().scrollMultiplier = m; }
    float getScrollMultiplier() const { return scrollMultiplier; }
    void setWindowRefreshPeriod(double ms) { windowRefreshPeriod = ms; }
    double getWindowRefreshPeriod() const { return windowRefreshPeriod; }
    void setDebugRepaints(bool on) { debugRepaints = on; }
    bool getDebugRepaints() const { return debugRepaints; }
    void setCoalesceRepaintRectangles(bool on) { coalesceRepaintRectangles = on; }
    bool getCoalesceRepaintRectangles() const { return coalesceRepaintRectangles; }
    void setTriggerRepaintsFromMainThread(bool on) { triggerRepaintsFromMainThread = on; }
    bool getTriggerRepaintsFromMainThread() const { return triggerRepaintsFromMainThread; }

    bool nativeTextRendering = true;
    float maxSubpixelHeight = 16.0f;
    bool activeWindowLocked = false;
    bool insideNativePopupMenu = false;
    bool nativeDialog = false;
    float scrollMultiplier = 6.0f;
    // X11 repaints are the UI library's own: the period and coalescing are
    // kept for whoever asks, and steer nothing here.
    double windowRefreshPeriod = 33.0;
    bool debugRepaints = false;
    bool coalesceRepaintRectangles = false;
    bool triggerRepaintsFromMainThread = true;
};

// A wheel event's deltas as the owner's "mousewheel" gets them.
KIVO_EXPORT void kivo_wheel_deltas(const juce::MouseWheelDetails &wheel, double *dx, double *dy);

// ---- desktop windows

class KIVO_EXPORT DesktopUIComponent : public juce::Component, public juce::Timer {
public:
    DesktopUIComponent(t_object *owner, long flags, juce::Rectangle<int> bounds);
    ~DesktopUIComponent() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &e) override;
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &wheel) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics &g) override;
    void timerCallback() override;

    void startFadeIn();
    void startFadeOut();
    void sendMouseMessage(const juce::MouseEvent &e, t_symbol *message);
    void sendMouseWheelMessage(const juce::MouseEvent &e, double dx, double dy);
    // One tick of a running fade at the given millisecond count.
    void fadeStep(uint32_t now);

    t_object *owner;
    long flags;
    int32_t fadeInTime = 0;
    int32_t fadeOutTime = 0;
    t_jgraphics *graphics = nullptr;
    float opacity = 1.0f;
    float fadeDirection = 1.0f;
    uint32_t fadeEndTime = 0;
};

struct KIVO_EXPORT _jdesktopui : DesktopUIComponent {
    using DesktopUIComponent::DesktopUIComponent;
};

// The millisecond counter the fades read; tests replace it (null: the UI
// library's).
using KivoMillisecondSource = uint32_t (*)();
KIVO_EXPORT void jdesktopui_clock_set(KivoMillisecondSource source);

// The UI library's standard cursor for a type (0 ... 18; else the arrow).
KIVO_EXPORT juce::MouseCursor::StandardCursorType juce_cursor_from_kivo_cursor(long type);

// ---- look and feel

class KIVO_EXPORT JPopupMenuLookAndFeel : public KivoLookAndFeel {
public:
    JPopupMenuLookAndFeel();
    ~JPopupMenuLookAndFeel() override;
    juce::Font getPopupMenuFont() override { return menuFont; }

    juce::Font menuFont;
};

// ---- popup menus

class KIVO_EXPORT KivoPopupMenuListener {
public:
    virtual ~KivoPopupMenuListener() = default;
    virtual void mouseOverMenuItem(const juce::String &text, int itemId, bool isActive, bool isTicked,
                                   bool isSeparator, juce::Component *itemComponent) = 0;
};

class KIVO_EXPORT JPopupMenuListener final : public KivoPopupMenuListener {
public:
    void mouseOverMenuItem(const juce::String &text, int itemId, bool isActive, bool isTicked, bool isSeparator,
                           juce::Component *itemComponent) override;
    t_jpopupmenu_itemcallback callback = nullptr;
    void *userData = nullptr;
};

struct KIVO_EXPORT _jpopupmenu {
    juce::PopupMenu menu;
    JPopupMenuLookAndFeel *lookAndFeel = nullptr;   // owned
    std::vector<KivoPopupMenuListener *> listeners; // not owned; not copied with the menu

    void addListener(KivoPopupMenuListener *l);
    void removeListener(KivoPopupMenuListener *l);
};

KIVO_EXPORT JPopupMenuListener *jpopupmenu_listener();
KIVO_EXPORT juce::PopupMenu *jpopupmenu_getjucemenu(t_jpopupmenu *menu);
KIVO_EXPORT juce::PopupMenu jpopupmenu_copyjucemenu(t_jpopupmenu *menu);
// The look and feel it installs belongs to the caller, who must keep it
// until the menu is gone.
KIVO_EXPORT JPopupMenuLookAndFeel *jpopupmenu_setstandardstyle_forjucemenu(juce::PopupMenu &menu, long style,
                                                                          const t_jrgba *headercolor,
                                                                          double fontsize);
// The menu's laid-out size (window width and height) before it is shown.
KIVO_EXPORT juce::Rectangle<int> jpopupmenu_getsize(t_jpopupmenu *menu);
// Where a menu of the given size attached to target opens within a work
// area: its top-left corner.
KIVO_EXPORT juce::Point<int> jpopupmenu_place(juce::Rectangle<int> workArea, juce::Rectangle<int> target,
                                              int menuWidth, int menuHeight);
// The popup dialogs' shared path: shows the menu attached to target.
KIVO_EXPORT int jpopupmenu_show(t_jpopupmenu *menu, juce::Rectangle<int> target, int defitemid);

#endif
