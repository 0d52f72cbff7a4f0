/*
 * The patcher view's functions for the application's one tooltip window:
 * made on first use with no parent, a 700 ms delay and the application's
 * look and feel, and deleted by the UI library's shutdown before the
 * desktop goes. Without a display, or in a headless run, none is made and
 * the functions do nothing (tracking reads as off).
 *
 * Main thread only.
 */
#include "patcherview/patcherview_hooks.h"
#include "kivo/jdesktop.h"
#include "kivo/kivolookandfeel.h"
#include "ui/trackingtooltip.h"

namespace {

constexpr int kTooltipDelayMs = 700;

// Owns the window; the UI library deletes it at shutdown.
class TooltipHolder final : public juce::DeletedAtShutdown {
public:
    TooltipHolder() : window(nullptr, kTooltipDelayMs) { window.setLookAndFeel(&kivo_lookandfeel()); }
    ~TooltipHolder() override;

    TrackingTooltipWindow window;
};

TooltipHolder *s_holder = nullptr; // owned by the UI library's shutdown list

TooltipHolder::~TooltipHolder() {
    window.setLookAndFeel(nullptr);
    s_holder = nullptr;
}

TrackingTooltipWindow *tooltip_window() {
    if (s_holder) return &s_holder->window;
    if (!kivo::view::display_usable() ||
        !juce::MessageManager::getInstanceWithoutCreating())
        return nullptr;
    s_holder = new TooltipHolder();
    return &s_holder->window;
}

} // namespace

extern "C" {

KIVO_EXPORT void patcherview_start_tooltip_tracking(void) {
    if (TrackingTooltipWindow *w = tooltip_window()) w->startTracking();
}

KIVO_EXPORT void patcherview_stop_tooltip_tracking(void) {
    if (TrackingTooltipWindow *w = tooltip_window()) w->stopTracking();
}

KIVO_EXPORT void patcherview_set_tooltip_tracking(long on) {
    if (TrackingTooltipWindow *w = tooltip_window()) w->setTracking(on != 0);
}

KIVO_EXPORT long patcherview_get_tooltip_tracking(void) {
    TrackingTooltipWindow *w = tooltip_window();
    return w && w->isTracking() ? 1 : 0;
}

KIVO_EXPORT void patcherview_track_tooltip_for_component(void *component) {
    if (!component) return;
    if (TrackingTooltipWindow *w = tooltip_window()) w->trackMouse(static_cast<juce::Component *>(component));
}

} // extern "C"
