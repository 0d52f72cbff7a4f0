/*
 * The drawer panel, its optional tab bar and the divider grip.
 *
 * Invariants:
 *   - the drawer's content is borrowed: it is removed, never deleted;
 *   - the drawer keeps no pointer to the controller: the view frees it
 *     before it deletes the frame that owns the drawer;
 *   - a divider drag never gives the drawer a width below 0 or wider than
 *     the frame (the divider's parent) minus the divider;
 *   - the divider's listener hears start and stop in pairs: a stop only
 *     after a start.
 */
#include "patcherwindow/drawercomponent.h"

#include "patcherwindow/drawercontroller.h"

#include "kivo/attr.h"
#include "kivo/sysmem.h"

// ---- DrawerBarComponent

namespace {
// The bar's colours: a lit tab stands out from the others at a glance.
const juce::Colour k_drawerbar_background(0xffd6d6d6);
const juce::Colour k_drawertab_off(0xffe4e4e4);
const juce::Colour k_drawertab_on(0xff4a7fc1);

// A tab: its colour says whether it is the drawer's tab, whatever the look
// and feel does with other buttons.
class DrawerTabButton final : public juce::Button {
public:
    explicit DrawerTabButton(const juce::String &name) : juce::Button(name) {}
    void paintButton(juce::Graphics &g, bool over, bool down) override {
        const bool on = getToggleState();
        juce::Colour fill = on ? k_drawertab_on : k_drawertab_off;
        if (down) fill = fill.darker(0.15f);
        else if (over && !on) fill = fill.brighter(0.1f);
        g.fillAll(fill);
        g.setColour(k_drawerbar_background.darker(0.3f));
        g.drawVerticalLine(getWidth() - 1, 0.0f, static_cast<float>(getHeight()));
        g.setColour(on ? juce::Colours::white : juce::Colours::black);
        g.setFont(juce::Font(13.0f));
        g.drawFittedText(getButtonText(), getLocalBounds().reduced(3, 0), juce::Justification::centred, 1);
    }
};
} // namespace

DrawerBarComponent::DrawerBarComponent(const std::vector<t_symbol *> &tabNames) {
    for (t_symbol *name : tabNames) {
        if (!name) continue;
        names.push_back(name);
        auto button = std::make_unique<DrawerTabButton>(juce::String::fromUTF8(name->name));
        button->setClickingTogglesState(false);
        button->setWantsKeyboardFocus(false);
        juce::Component::SafePointer<DrawerBarComponent> self(this);
        button->onClick = [self, name] {
            juce::MessageManager::callAsync([self, name] {
                if (self && self->onTabClicked) self->onTabClicked(name);
            });
        };
        addAndMakeVisible(*button);
        buttons.push_back(std::move(button));
    }
    setSize(200, barHeight);
}

void DrawerBarComponent::paint(juce::Graphics &g) { g.fillAll(k_drawerbar_background); }

DrawerBarComponent::~DrawerBarComponent() = default;

void DrawerBarComponent::updateButtonState(t_symbol *tabName) {
    for (auto &b : buttons) {
        const bool on = tabName && b->getButtonText() == juce::String::fromUTF8(tabName->name);
        b->setToggleState(on, juce::dontSendNotification);
    }
}

juce::Button *DrawerBarComponent::getButtonForTab(t_symbol *tabName) const {
    if (!tabName) return nullptr;
    for (auto &b : buttons)
        if (b->getButtonText() == juce::String::fromUTF8(tabName->name)) return b.get();
    return nullptr;
}

void DrawerBarComponent::resized() {
    if (buttons.empty()) return;
    const int n = static_cast<int>(buttons.size());
    for (int i = 0; i < n; ++i) {
        const int x0 = getWidth() * i / n, x1 = getWidth() * (i + 1) / n;
        buttons[static_cast<size_t>(i)]->setBounds(x0, 0, x1 - x0, getHeight());
    }
}

// ---- DrawerComponent

DrawerComponent::DrawerComponent(t_object *view) : patcherview(view) {
    t_object *controller = getDrawerController();
    long width = controller ? object_attr_getlong(controller, gensym("drawerwidth")) : drawercontroller_getappwidth();
    // The controller answers sanitised widths; a view of another kind might
    // not, and a drawer must not start negative.
    if (width < 0) width = 0;
    rememberedWidth = static_cast<int>(std::min<long>(width, 1 << 20));
    setSize(rememberedWidth, getHeight());
    updateTabBar();
}

DrawerComponent::~DrawerComponent() {
    if (content) removeChildComponent(content.getComponent());
}

void DrawerComponent::setContentComponent(juce::Component *component) {
    // The associated object's tabs may have changed since the last view.
    updateTabBar();
    if (content.getComponent() == component) return;
    if (content) removeChildComponent(content.getComponent());
    content = component;
    if (component) {
        component->setTopLeftPosition(0, 0);
        addAndMakeVisible(component);
    }
    resized();
}

t_object *DrawerComponent::getDrawerController() const {
    return patcherview ? object_attr_getobj(patcherview, gensym("drawercontroller")) : nullptr;
}

void DrawerComponent::rememberWidth(int width) {
    rememberedWidth = std::max(0, width);
    if (t_object *controller = getDrawerController())
        object_attr_setlong(controller, gensym("drawerwidth"), rememberedWidth);
}

void DrawerComponent::updateDrawerButtonState(t_symbol *tabName) {
    litTab = tabName;
    if (tabBar) tabBar->updateButtonState(tabName);
}

void DrawerComponent::updateTabBar() {
    t_object *controller = getDrawerController();
    std::vector<t_symbol *> tabs;
    if (controller) {
        long n = 0;
        t_atom *av = nullptr;
        object_attr_getvalueof(controller, gensym("tabs"), &n, &av);
        for (long i = 0; i < n; ++i)
            if (atom_gettype(av + i) == AT_SYM) tabs.push_back(atom_getsym(av + i));
        if (av) sysmem_freeptr(av);
    }
    if (tabBar && tabBar->getTabNames() == tabs) return;
    if (tabBar) removeChildComponent(tabBar.get());
    tabBar.reset();
    if (!tabs.empty()) {
        tabBar = std::make_unique<DrawerBarComponent>(tabs);
        // The controller is looked up at the click: the view may have
        // freed it while the window closes.
        juce::Component::SafePointer<DrawerComponent> self(this);
        tabBar->onTabClicked = [self](t_symbol *name) {
            if (!self) return;
            if (t_object *c = self->getDrawerController()) drawercontroller_clicked(c, name);
        };
        tabBar->updateButtonState(litTab);
        addAndMakeVisible(*tabBar);
    }
    resized();
}

void DrawerComponent::resized() {
    auto area = getLocalBounds();
    // The bar's own height: the drawer may be laid out while still 0 high.
    if (tabBar) tabBar->setBounds(area.removeFromTop(DrawerBarComponent::barHeight));
    if (content) content->setBounds(area);
    if (onResized) onResized();
}

void DrawerComponent::paint(juce::Graphics &g) {
    // Shown while no tool fills the drawer (or the tool is not built).
    g.fillAll(juce::Colour(232, 232, 232));
}

// ---- DividerComponent

DividerComponent::DividerComponent(juce::Component &drawerToResize) : drawer(drawerToResize) {
    setSize(dividerWidth, 0);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

DividerComponent::~DividerComponent() = default;

void DividerComponent::paint(juce::Graphics &g) {
    const auto w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    const juce::Colour base(202, 202, 202);
    g.setGradientFill(juce::ColourGradient(base, 0.0f, 0.0f, base.darker(0.3f), w - 1.0f, 0.0f, false));
    g.fillAll();
    const float r = 0.4f * std::min(w, h);
    if (r <= 0.0f) return;
    const float cx = w / 2.0f, cy = h / 2.0f;
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, cx + 0.1f * r, cy + r, juce::Colours::black, cx,
                                           cy - 4.0f * r, true));
    g.fillEllipse(cx - r, cy - r, 2.0f * r, 2.0f * r);
}

void DividerComponent::dragStart() {
    dragging = true;
    if (listener) listener->dividerBarDragStart();
    drawerBoundsAtStart = drawer.getBounds();
}

void DividerComponent::dragTo(int distanceX) {
    if (!dragging) return;
    // Dragging right narrows the drawer; it never passes the frame's left
    // edge, where the divider itself still has to fit.
    const int frameWidth = getParentComponent() ? getParentComponent()->getWidth() : drawerBoundsAtStart.getRight();
    const int most = std::max(0, frameWidth - getWidth());
    const long wanted = static_cast<long>(drawerBoundsAtStart.getWidth()) - distanceX;
    const int width = static_cast<int>(std::clamp<long>(wanted, 0, most));
    drawer.setSize(width, drawer.getHeight());
}

void DividerComponent::dragStop() {
    if (!dragging) return;
    dragging = false;
    if (listener) listener->dividerBarDragStop(drawerBoundsAtStart);
}

void DividerComponent::mouseDown(const juce::MouseEvent &) { dragStart(); }
void DividerComponent::mouseDrag(const juce::MouseEvent &e) { dragTo(e.getDistanceFromDragStartX()); }
void DividerComponent::mouseUp(const juce::MouseEvent &) { dragStop(); }
void DividerComponent::mouseEnter(const juce::MouseEvent &) { setMouseCursor(juce::MouseCursor::LeftRightResizeCursor); }
void DividerComponent::mouseExit(const juce::MouseEvent &) { setMouseCursor(juce::MouseCursor::NormalCursor); }
