// The UI library of a test binary that compiles the components it tests:
// set up once for every test, only when there is an X display.
#ifndef KIVO_TESTS_SUPPORT_JUCE_UI_H
#define KIVO_TESTS_SUPPORT_JUCE_UI_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace kivo::test::ui {

inline bool have_display() {
    const char *d = std::getenv("DISPLAY");
    return d && *d;
}

inline juce::JUCEApplicationBase *no_application() { return nullptr; }

// Setting createInstance makes the library install its forgiving X error
// handler, as a real application does.
class JuceEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!have_display()) return;
        juce::JUCEApplicationBase::createInstance = &no_application;
        ui_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { ui_.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> ui_;
};

inline void pump(int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

} // namespace kivo::test::ui

#endif
