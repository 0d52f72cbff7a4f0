/*
 * For probes: types keys into each modal popup once it shows, one key a
 * tick, so that the menu repaints (and reports its highlight) between
 * them. Keys: 'd' down, 'u' up, 'R' right, 'r' return, 'e' escape.
 * Main thread only.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace kivo::pv {

class MenuKeyFeeder : public juce::Timer {
public:
    explicit MenuKeyFeeder(std::string keys) : keys_(std::move(keys)) { startTimer(60); }
    ~MenuKeyFeeder() override { stopTimer(); }
    bool sawMenu = false;

private:
    void timerCallback() override {
        juce::Component *m = juce::Component::getCurrentlyModalComponent();
        if (!m || !m->isShowing() || !m->getPeer()) return;
        // The first tick only sees the menu: its first paint comes first.
        if (!sawMenu) {
            sawMenu = true;
            return;
        }
        if (next_ >= keys_.size()) return;
        int code = 0;
        switch (keys_[next_++]) {
        case 'd': code = juce::KeyPress::downKey; break;
        case 'u': code = juce::KeyPress::upKey; break;
        case 'r': code = juce::KeyPress::returnKey; break;
        case 'e': code = juce::KeyPress::escapeKey; break;
        case 'R': code = juce::KeyPress::rightKey; break;
        default: return;
        }
        m->keyPressed(juce::KeyPress(code));
    }
    std::string keys_;
    size_t next_ = 0;
};

} // namespace kivo::pv
