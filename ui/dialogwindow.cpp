/*
 * The toolkit's side of the native dialogs (see dialogwindow.h).
 *
 * Invariants:
 * - A dialog shows only where it can be answered: a running application
 *   (or a test hook standing in for the user) with a display, on its
 *   message thread, dialogs not suppressed.
 * - Alert codes: first button 1, second 3, third 2; Return is the first
 *   button's, Escape the "Cancel" button's.
 */
#include "ui/dialogwindow.h"

#include <cstdlib>
#include <cstring>

#include "kivo/alerts.h"
#include "platform/dialog_hook.h"

namespace {

constexpr long kCodes[3] = {1, 3, 2};

class ShownWatch final : public juce::Timer {
public:
    ShownWatch(juce::Component &dialog, t_sysdialog_query &query,
               std::function<void(const t_sysdialog_query &)> end)
        : dialog_(&dialog), query_(query), end_(std::move(end)) {
        startTimer(20);
    }
    void timerCallback() override {
        if (!dialog_ || !dialog_->isShowing() || !dialog_->isOnDesktop()) return;
        t_sysdialog_hook hook = kivo::platform::dialog_testhook();
        if (!hook) return stopTimer();
        query_.shown = 1;
        if (hook(&query_)) {
            stopTimer();
            end_(query_);
        }
    }

private:
    juce::Component::SafePointer<juce::Component> dialog_;
    t_sysdialog_query &query_;
    std::function<void(const t_sysdialog_query &)> end_;
};

bool present(const char *s) { return s && *s; }

// The component whose native window is `view`, to centre the alert on.
juce::Component *component_of(void *view) {
    if (!view) return nullptr;
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i) {
        juce::ComponentPeer *peer = juce::ComponentPeer::getPeer(i);
        if (peer && peer->getNativeHandle() == view) return &peer->getComponent();
    }
    return nullptr;
}

// An alert that ends without a button: the third button's code when there
// is one, else the second's.
long other_ending(const char *b3) { return present(b3) ? 2 : 3; }

// Escape belongs to the button titled "Cancel" when there is one: without
// it, Escape on a save prompt would answer with the third code, "Don't
// Save", and the user's changes would be lost.
bool is_cancel(const char *title) { return present(title) && std::strcmp(title, "Cancel") == 0; }

} // namespace

namespace kivo::ui {

bool dialog_canshow() {
    if (g_kivo_testing_dialogsuppress) return false;
    // A test binary has no application; its hook stands in for the user.
    if (!juce::JUCEApplicationBase::getInstance() && !kivo::platform::dialog_testhook()) return false;
    auto *mm = juce::MessageManager::getInstanceWithoutCreating();
    if (!mm || !mm->isThisTheMessageThread()) return false;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

std::unique_ptr<juce::Timer> dialog_watch(juce::Component &dialog, t_sysdialog_query &query,
                                          std::function<void(const t_sysdialog_query &)> end) {
    if (!kivo::platform::dialog_testhook()) return nullptr;
    return std::make_unique<ShownWatch>(dialog, query, std::move(end));
}

long alert_show(void *view, const char *text, const char *explanation,
                const char *const titles[3], const long enabled[3], t_sysdialog_query *query) {
    if (!query || !dialog_canshow()) return 0;
    juce::AlertWindow w(juce::String::fromUTF8(text ? text : ""),
                        juce::String::fromUTF8(explanation ? explanation : ""),
                        juce::MessageBoxIconType::NoIcon, component_of(view));
    bool first = true;
    for (int i = 0; i < 3; ++i) {
        if (!present(titles[i])) continue;
        juce::KeyPress key = first                ? juce::KeyPress(juce::KeyPress::returnKey)
                             : is_cancel(titles[i]) ? juce::KeyPress(juce::KeyPress::escapeKey)
                                                    : juce::KeyPress();
        w.addButton(juce::String::fromUTF8(titles[i]), static_cast<int>(kCodes[i]), key);
        first = false;
    }
    // The buttons are the window's text-button children, in the order added.
    int index = 0;
    for (juce::Component *child : w.getChildren()) {
        auto *button = dynamic_cast<juce::TextButton *>(child);
        if (!button) continue;
        while (index < 3 && !present(titles[index])) ++index;
        if (index < 3) button->setEnabled(enabled[index] != 0);
        ++index;
    }
    auto watch = dialog_watch(w, *query, [&w](const t_sysdialog_query &q) {
        long pos = q.button;
        w.exitModalState(pos >= 1 && pos <= 3 ? static_cast<int>(kCodes[pos - 1]) : 0);
    });
    int result = w.runModalLoop();
    watch.reset();
    return (result == 1 || result == 2 || result == 3) ? result : other_ending(titles[2]);
}

long process_isfront() { return juce::Process::isForegroundProcess() ? 1 : 0; }

} // namespace kivo::ui
