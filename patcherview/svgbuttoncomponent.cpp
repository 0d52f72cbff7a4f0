/*
 * The SVG button of an "svgcolor" box (see svgbuttoncomponent.h).
 *
 * Button states, as the mouse drives them:
 *
 *   idle --mouseEnter--> over --mouseDown--> pressed (+ over)
 *   pressed --mouseExit--> pressed, not over (the press dragged away)
 *   pressed --mouseDrag, "draggable"--> dragging (a drag of the box)
 *   pressed|dragging --mouseUp--> over or idle; in toggle mode on/off flips
 *
 * The colours are chosen at every paint from the state (getAndApplyRemaps),
 * so a state change needs only a repaint.
 */
#include "patcherview/svgbuttoncomponent.h"

#include <algorithm>

#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jdrag.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jsvg_juce.h"
#include "patcherview/boxcomponent.h"

namespace {

juce::Colour svgbutton_colour(const t_jrgba &c) {
    return juce::Colour::fromFloatRGBA(static_cast<float>(std::clamp(c.red, 0.0, 1.0)),
                                       static_cast<float>(std::clamp(c.green, 0.0, 1.0)),
                                       static_cast<float>(std::clamp(c.blue, 0.0, 1.0)),
                                       static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
}

} // namespace

SvgButtonComponent::SvgButtonComponent(t_object *b, t_object *v, t_symbol *name) : box(b), view(v), filename(nullptr) {
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setFilename(name);
}

SvgButtonComponent::~SvgButtonComponent() { stopTimer(); }

void SvgButtonComponent::setFilename(t_symbol *name) {
    filename = name;
    juce::Drawable *d = nullptr;
    // A null or empty name skips loading and leaves d null, so the current drawing and remapper
    // stay as they are; only the repaint below still runs.
    if (name && name->name[0]) jsvg_load_drawable(name, &d);
    if (d) {
        drawable = d;
        // An existing remapper is pointed at the new drawing, not rebuilt; the first drawing that
        // loads creates it.
        if (remapper) remapper->setDrawable(d);
        else remapper = std::make_unique<DrawableRemapper>(d);
    }
    repaint();
}

// Reads one list through the box's "getremap" method; when the caller passes no arrays, the local
// ones take the entries. The count is clamped to 0..kSvgRemapEntries, so a reported 12 gives 8 and
// a negative count gives 0.
long SvgButtonComponent::listCount(int index, t_jrgba *from, t_jrgba *to) {
    long count = 0;
    t_jrgba f[kSvgRemapEntries], t[kSvgRemapEntries];
    object_method(box, gensym("getremap"), reinterpret_cast<void *>(static_cast<t_ptr_int>(index)), &count,
                  from ? from : f, to ? to : t);
    return std::clamp<long>(count, 0, kSvgRemapEntries);
}

// The pressed branch applies only when the mouse-down list has entries. Pressed and still over
// gives mouse-down. Pressed and dragged away gives the on list when on and that list is non-empty,
// else off; when off it stays on mouse-down.
int SvgButtonComponent::chosenList() {
    if (pressed && listCount(SVGREMAP_MOUSEDOWN) > 0) {
        if (over) return SVGREMAP_MOUSEDOWN;
        if (onOff) return listCount(SVGREMAP_ON) > 0 ? SVGREMAP_ON : SVGREMAP_OFF;
        return SVGREMAP_MOUSEDOWN;
    }
    // Outside a press, over outranks on, and an empty list falls through: over with an empty
    // mouse-over list and onOff 1 gives the on list.
    if (over && listCount(SVGREMAP_MOUSEOVER) > 0) return SVGREMAP_MOUSEOVER;
    if (onOff && listCount(SVGREMAP_ON) > 0) return SVGREMAP_ON;
    return SVGREMAP_OFF;
}

// The remapper is cleared before anything is mapped, so the previous paint's state colours don't
// linger. The state list is applied after the global one.
void SvgButtonComponent::getAndApplyRemaps() {
    if (!remapper) return;
    t_jrgba from[kSvgRemapEntries], to[kSvgRemapEntries];
    long n = listCount(SVGREMAP_GLOBAL, from, to);
    remapper->clear();
    applyRemap(n, from, to);
    n = listCount(chosenList(), from, to);
    applyRemap(n, from, to);
}

// The count comes clamped from listCount, so the index stays inside both arrays.
void SvgButtonComponent::applyRemap(long count, const t_jrgba *from, const t_jrgba *to) {
    for (long i = 0; i < count; ++i) remap(from[i], to[i]);
}

void SvgButtonComponent::remap(const t_jrgba &from, const t_jrgba &to) {
    if (remapper) remapper->setMapColor(svgbutton_colour(from), svgbutton_colour(to));
}

void SvgButtonComponent::paint(juce::Graphics &g) {
    if (!drawable || !remapper) return;
    getAndApplyRemaps();
    // Remaps go onto a fresh copy at each paint; the unique_ptr frees that copy when paint
    // returns.
    std::unique_ptr<juce::Drawable> copy(remapper->copyAndRemap());
    if (!copy) return;
    juce::Rectangle<float> area = getLocalBounds().toFloat();
    // keepProportions shrinks the area to a square of the shorter side at the top-left. For
    // example, 200x120 bounds give 120x120 at the origin, and the drawing is centred in that
    // square.
    if (keepProportions) {
        const float m = std::min(area.getWidth(), area.getHeight());
        area = {0, 0, m, m};
    }
    copy->drawWithin(g, area, juce::RectanglePlacement::xMid | juce::RectanglePlacement::yMid, opacity);
}

// Every call resets opacity to 1 and the step to 0.05, so a restart begins at full opacity heading
// down, and stopping repaints at opacity 1.
void SvgButtonComponent::pulsate(bool on) {
    opacity = 1.0f;
    opacityStep = 0.05f;
    // At 50 ms ticks, ten steps of 0.05 take opacity from 1 to 0.5, so each half of the swing
    // lasts half a second.
    if (on) startTimer(50);
    else stopTimer();
    repaint();
}

void SvgButtonComponent::timerCallback() {
    opacity -= opacityStep;
    // Steps of 0.05 do not land exactly on the bounds in floating point.
    if (opacity <= 0.5f + 1e-4f || opacity >= 1.0f - 1e-4f) {
        opacity = std::clamp(opacity, 0.5f, 1.0f);
        opacityStep = -opacityStep;
    }
    repaint();
}

// Forwards enter and exit to the enclosing BoxComponent's mouse listener, with coordinates
// converted into the holder's space; without a holder or a listener nothing is forwarded.
void SvgButtonComponent::passToBoxListener(const juce::MouseEvent &e, bool enter) {
    auto *holder = findParentComponentOfClass<BoxComponent>();
    if (!holder) return;
    juce::MouseListener *listener = holder->getBoxMouseListener();
    if (!listener) return;
    const juce::MouseEvent relative = e.getEventRelativeTo(holder);
    if (enter) listener->mouseEnter(relative);
    else listener->mouseExit(relative);
}

void SvgButtonComponent::mouseMove(const juce::MouseEvent &) {}

void SvgButtonComponent::mouseEnter(const juce::MouseEvent &e) {
    // object_notify can run client code that deletes this component; the safe pointer then becomes
    // null, and the early return avoids touching a deleted object.
    juce::Component::SafePointer<SvgButtonComponent> alive(this);
    if (!over) {
        object_notify(box, gensym("mouseenter"), nullptr);
        if (!alive) return;
        over = true;
        repaint();
    }
    passToBoxListener(e, true);
}

void SvgButtonComponent::mouseExit(const juce::MouseEvent &e) {
    juce::Component::SafePointer<SvgButtonComponent> alive(this);
    if (over) {
        // State is cleared and the repaint queued before notifying, so a client that deletes the
        // component during the notification leaves nothing to undo.
        over = false;
        repaint();
        object_notify(box, gensym("mouseleave"), nullptr);
        if (!alive) return;
    }
    passToBoxListener(e, false);
}

void SvgButtonComponent::mouseDown(const juce::MouseEvent &) {
    pressed = true;
    repaint();
    object_notify(box, gensym("mousedown"), nullptr);
}

juce::String SvgButtonComponent::getDragSourceDescription() {
    // A box whose "draggable" is 0 gives an empty description, which mouseDrag takes as no drag.
    if (!object_attr_getlong(box, gensym("draggable"))) return {};
    t_jdrag *drag = jdrag_new();
    if (!drag) return {};
    jdrag_addsource(drag, box, nullptr);
    const char *text = jdrag_tostring(drag);
    return text ? juce::String::fromUTF8(text) : juce::String();
}

void SvgButtonComponent::mouseDrag(const juce::MouseEvent &) {
    // Once a drag has started, further drag events do nothing until mouseUp clears dragging.
    if (dragging) return;
    const juce::String description = getDragSourceDescription();
    if (description.isEmpty()) return;
    auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
    // No drag starts without a container, while another drag is active, or at zero size, where no
    // image can be made.
    if (!container || container->isDragAndDropActive() || getWidth() <= 0 || getHeight() <= 0) return;
    // The drag image is the component painted over a fixed dark background, then set to 90%
    // opacity.
    juce::Image image(juce::Image::ARGB, getWidth(), getHeight(), true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(83, 88, 95));
        paintEntireComponent(g, false);
    }
    image.multiplyAllAlphas(0.9f);
    const juce::Point<int> offset(0, 0);
    container->startDragging(description, this, juce::ScaledImage(image), true, &offset);
    // The container refuses a drag that no pressed mouse drives; the release
    // is then an ordinary one.
    dragging = container->isDragAndDropActive();
}

void SvgButtonComponent::mouseUp(const juce::MouseEvent &) {
    // Toggle mode flips on every release, including one that ends a drag or happens outside the
    // button; for example, onOff 1 becomes 0.
    if (toggleMode) onOff = onOff ? 0 : 1;
    pressed = false;
    repaint();
    // A release that ends a drag clears the flag and sends no "mouseup" to the box's clients.
    if (dragging) {
        dragging = false;
        return;
    }
    object_notify(box, gensym("mouseup"), nullptr);
}
