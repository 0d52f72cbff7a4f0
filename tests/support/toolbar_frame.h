// A window frame reduced to what patcher toolbars use, for tests and
// benchmarks: four toolbars on its edges and one patcher view that is
// always the active one. The toolbars' mode, and the pin changes they
// report, are the caller's to set and read.
#ifndef KIVO_TESTS_SUPPORT_TOOLBAR_FRAME_H
#define KIVO_TESTS_SUPPORT_TOOLBAR_FRAME_H

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "kivo/symbol.h"
#include "patcherwindow/patchertoolbar.h"
#include "patcherwindow/patchertoolbaritem.h"

namespace kivo::test {

class ToolbarFrame : public juce::Component, public PatcherToolbarFrame {
public:
    ToolbarFrame(t_object *v, int w, int h,
                 PatcherToolbarComponent::PatcherToolbarMode m = PatcherToolbarComponent::toolbarModeFixed)
        : view(v), mode(m) {
        setSize(w, h);
        for (int i = 0; i < 4; ++i) {
            toolbars[i] = std::make_unique<PatcherToolbarComponent>(this, PatcherToolbarComponent::Position(i));
            addAndMakeVisible(*toolbars[i]);
        }
        resized();
    }
    ~ToolbarFrame() override {
        for (auto &t : toolbars) t.reset();
    }
    // Bottom, top, left, right, as the toolbars' positions count.
    void resized() override {
        const int t = PatcherToolbarComponent::kThickness, w = getWidth(), h = getHeight();
        if (!toolbars[0]) return;
        toolbars[0]->setBounds(0, h - t, w, t);
        toolbars[1]->setBounds(0, 0, w, t);
        toolbars[2]->setBounds(0, t, t, h - 2 * t);
        toolbars[3]->setBounds(w - t, t, t, h - 2 * t);
    }
    PatcherToolbarComponent &tb(int i) { return *toolbars[i]; }
    // The control component or object of the bottom toolbar's item `id`.
    template <class C> C *control(const char *id) {
        PatcherToolbarItemComponent *item = toolbars[0]->getToolbarItemComponent(gensym(id));
        return item ? dynamic_cast<C *>(item->getControlComponent()) : nullptr;
    }
    t_object *controlObject(const char *id) {
        PatcherToolbarItemComponent *item = toolbars[0]->getToolbarItemComponent(gensym(id));
        return item ? item->getControlObject() : nullptr;
    }

    juce::Component &getFrameComponent() override { return *this; }
    t_object *getActivePatcherview() const override { return view; }
    PatcherToolbarComponent *getPatcherToolbarComponent(int i) const override {
        return i >= 0 && i < 4 ? toolbars[i].get() : nullptr;
    }
    PatcherToolbarComponent::PatcherToolbarMode getToolbarMode() const override { return mode; }
    bool isWindowAnimating() const override { return false; }
    void cancelCurrentWindowAnimation() override {}
    void notifyToolbarPinChanged(PatcherToolbarComponent *) override { ++pinChanges; }
    juce::Rectangle<int> getBoundsForPatcherAndVisibleBars() const override { return getLocalBounds(); }
    int getHeightOfAllTopBars() const override { return 0; }
    int getHeightOfTopBarsThatShouldHideWithTheTopPatcherToolbar() const override { return 0; }
    bool anyTopBarsHaveFocus() const override { return false; }
    bool isFindVisible() const override { return false; }
    bool isFormatPaletteVisible() const override { return false; }
    bool hasTabComponent() const override { return false; }
    std::unique_ptr<juce::Component> createToolbarPin(PatcherToolbarComponent &) override {
        return std::make_unique<juce::Component>("pin");
    }

    t_object *view;
    PatcherToolbarComponent::PatcherToolbarMode mode;
    int pinChanges = 0;

private:
    std::unique_ptr<PatcherToolbarComponent> toolbars[4];
};

} // namespace kivo::test

#endif
