/*
 * The patcher holder and its click screen: see patcherwindow/patcherholder.h.
 *
 * Tracking (the outlined box): a mouse move over box B asks "trackaction";
 * a symbol answer (or any non-"__track__" answer, as the empty caption)
 * outlines B, "__track__" hands the moves to B itself. A key asks
 * "keyaction"; an object answer outlines that object instead, and for the
 * next 100 ms mouse moves are ignored, so that a box chosen by key is not
 * taken away by a hand resting on the mouse.
 *
 * The handler may free the view, the target or itself from any answer:
 * every mouse and key path checks that the screen still exists after it
 * asks, and the object forgets freed target and handler.
 */
#include "patcherwindow/patcherholder.h"

#include <cmath>

#include "kernel/classhelp.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/kivolookandfeel.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "runtime/mainthread_assert.h"

using kivo::classhelp::as_method;
using kivo::classhelp::S;

// The object's memory: `ob` comes first, so a `t_object` pointer to a holder can be cast to this
// struct, as `jpatcherholder_component` does. The handler is not kept here but in
// `component->handler`, so it is out of reach once the component is dropped.
struct t_jpatcherholder {
    t_object ob;
    t_object *view;                       // the view shown; null once it is freed
    t_object *target;                     // told "showtarget"; not owned
    JPatcherHolderComponent *component;   // owned; null once the view is freed
};

namespace {

// Null until `jpatcherholder_initclass` runs; while it is null, `jpatcherholder_component` returns
// null for any object.
t_class *s_patcherholderclass = nullptr;

// How long after a key press `mouseMove` ignores the mouse. It is compared with an unsigned
// difference of millisecond counters, so a counter that wraps still gives the right gap.
constexpr uint32_t kHolderKeyQuietMs = 100;

// One font for the button's count and the tracking caption, so the widths measured in the button's
// constructor match what paint draws.
juce::Font holder_caption_font() { return juce::Font("Arial", 14.0f, juce::Font::bold); }

// A message without arguments, whether the receiver takes it typed or as a
// plain method; silent when it has none.
void holder_send(t_object *o, const char *name) {
    if (!o) return;
    t_atom rv;
    // The plain method is tried only when the typed call fails, so a receiver is never sent the
    // message twice; any answer is dropped.
    if (object_method_typed(o, S(name), 0, nullptr, &rv) != KIVO_ERR_NONE && zgetfn(o, S(name)))
        object_method(o, S(name));
}

bool holder_is_number(const t_atom &a) { return atom_gettype(&a) == AT_LONG || atom_gettype(&a) == AT_FLOAT; }

} // namespace

// ---- RoundedResizableWindow

RoundedResizableWindow::RoundedResizableWindow(const juce::String &name)
    : juce::ResizableWindow(name, juce::Colours::white.withAlpha(0.4f), false) {}

// `getBackgroundColor` is virtual; the holder overrides it with the patcher's own background
// colour.
void RoundedResizableWindow::paint(juce::Graphics &g) {
    g.setColour(getBackgroundColor());
    // Without a compositor an X window cannot be see-through: its corners
    // would show whatever the server left there, so they are filled too.
    if (isOpaque()) g.fillAll();
    else g.fillRoundedRectangle(getLocalBounds().toFloat(), 15.0f);
    // A full-screen window has no border to draw.
    if (!isFullScreen())
        getLookAndFeel().drawResizableWindowBorder(g, getWidth(), getHeight(), getBorderThickness(), *this);
}

// Returns the first resize corner found among the children, or null when the window was never made
// resizable.
juce::ResizableCornerComponent *RoundedResizableWindow::getResizeCorner() const {
    for (auto *c : getChildren())
        if (auto *corner = dynamic_cast<juce::ResizableCornerComponent *>(c)) return corner;
    return nullptr;
}

// The base class places content and corner first; the corner is then moved to an 18 px square
// inset 6 px from the bottom-right edges, inside the 15 px rounded corner. For a 300 by 200 window
// it lands at (276, 176).
void RoundedResizableWindow::resized() {
    juce::ResizableWindow::resized();
    if (auto *corner = getResizeCorner()) corner->setBounds(getWidth() - 24, getHeight() - 24, 18, 18);
}

// ---- PrototypeButtonComponent

PrototypeButtonComponent::PrototypeButtonComponent(BoxComponent *box, PatcherClickScreen *screen, long n)
    : ZoomableComponent(box ? box->zoomController : nullptr), boxComponent(box), clickScreen(screen), count(n) {
    // The count never changes, so the text is measured once; paint and `getBoundsCanvasRelative`
    // both size from these two numbers.
    const juce::Font f = holder_caption_font();
    const juce::String text(static_cast<juce::int64>(count));
    textWidth = f.getStringWidth(text);
    textHeight = juce::roundToInt(f.getHeight());
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(&shadow);
    // Listening to the box re-places the button whenever the box moves or resizes.
    if (box) box->addComponentListener(this);
    setInterceptsMouseClicks(true, true);
}

// The box may already be gone, in which case it has no listener list to leave. The effect is taken
// off before the shadow member it points to is destroyed.
PrototypeButtonComponent::~PrototypeButtonComponent() {
    if (auto *b = boxComponent.getComponent()) b->removeComponentListener(this);
    setComponentEffect(nullptr);
}

BoxComponent *PrototypeButtonComponent::getBoxComponent() const {
    return dynamic_cast<BoxComponent *>(boxComponent.getComponent());
}

void PrototypeButtonComponent::mouseEnter(const juce::MouseEvent &) {
    hover = true;
    repaint();
    const char *headline = nullptr, *text = nullptr;
    // The clue window is written only when the lookup returns 0; missing strings become empty
    // ones.
    if (kivo::view::clue_getmessage("objectpalette", "protobutton", &headline, &text) == 0)
        kivo::view::clue_writetext(0, headline ? headline : "", text ? text : "");
}

void PrototypeButtonComponent::mouseExit(const juce::MouseEvent &) {
    hover = false;
    repaint();
    kivo::view::clue_clear();
}

void PrototypeButtonComponent::mouseDown(const juce::MouseEvent &) {
    pressed = true;
    repaint();
}

void PrototypeButtonComponent::mouseUp(const juce::MouseEvent &e) {
    pressed = false;
    repaint();
    // The screen deletes this button: nothing of it is touched afterwards.
    if (e.mouseWasClicked() && clickScreen) clickScreen->prototypeButtonClickedFor(getBoxComponent());
}

void PrototypeButtonComponent::paint(juce::Graphics &g, const juce::AffineTransform &transform) {
    g.addTransform(transform);
    // Shifting the drawing by one pixel makes the button look pushed in while held.
    if (pressed) g.setOrigin(1, 1);
    // The same size as `getBoundsCanvasRelative` gives, so the ellipse fills the component. Text 8
    // wide and 16 high gives a 22 by 22 circle.
    const float w = static_cast<float>(textWidth + 14), h = static_cast<float>(textHeight + 6);
    g.setColour(hover ? colour.darker(0.4f) : colour);
    g.fillEllipse(0, 0, w, h);
    g.setColour(juce::Colours::white);
    g.setFont(holder_caption_font());
    g.drawText(juce::String(static_cast<juce::int64>(count)), juce::Rectangle<float>(0, 0, w, h),
               juce::Justification::centred, false);
}

void PrototypeButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height) {
    // The box's own rectangle: its component is larger by a margin.
    t_rect r{};
    // With no box, or a box that is gone, `r` stays all zero and the button sits at the canvas
    // origin.
    if (auto *b = getBoxComponent()) jbox_get_rect_for_view(b->box, clickScreen ? clickScreen->view : nullptr, &r);
    const double bx = r.x, by = r.y, bw = r.width, bh = r.height;
    width = textWidth + 14;
    height = textHeight + 6;
    // Centred over the box and half above its top edge. A box at (100, 50), 60 wide, with a 22 by
    // 22 button gives x = 100 + 30 − 11 = 119 and y = 50 − 11 = 39.
    x = bx + bw / 2 - width / 2;
    y = by - height / 2;
}

void PrototypeButtonComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

// The zoom controller belongs to the deleted box, so both are dropped and the button is hidden
// instead of being drawn against a dead box.
void PrototypeButtonComponent::componentBeingDeleted(juce::Component &c) {
    c.removeComponentListener(this);
    boxComponent = nullptr;
    zoomController = nullptr;
    setVisible(false);
}

// ---- PatcherClickScreen

PatcherClickScreen::PatcherClickScreen(t_object *t, JPatcherHolderComponent *h, t_object *hd, t_object *v,
                                       juce::Component *canvas)
    : target(t), handler(hd), view(v), holder(h), patcherComponent(canvas) {
    // Clicks on the screen and on its children, the prototype button, are caught; the canvas
    // underneath sees none directly.
    setInterceptsMouseClicks(true, true);
    // A click must not hand the keyboard to the canvas under the screen:
    // keys go to the holder, which passes them here.
    setMouseClickGrabsKeyboardFocus(false);
    // The screen becomes the canvas's last child, so it lies over every box, and listening to the
    // canvas keeps it the canvas's size.
    if (canvas) {
        canvas->addComponentListener(this);
        canvas->addAndMakeVisible(this);
        setBounds(0, 0, canvas->getWidth(), canvas->getHeight());
    }
}

PatcherClickScreen::~PatcherClickScreen() {
    // The button is deleted first, while the screen it belongs to is whole. The canvas is left
    // only if it still exists.
    prototypeButton.reset();
    if (auto *c = patcherComponent.getComponent()) {
        c->removeComponentListener(this);
        c->removeChildComponent(this);
    }
}

// Sends the handler target, view and box, plus the extra atom when given, so four atoms are
// enough. With no handler, a failed call or an `AT_NOTHING` answer, the result is the long 0,
// which no caller treats as −1 or 1.
t_atom PatcherClickScreen::ask(const char *message, t_object *box, const t_atom *extra) {
    t_atom rv;
    atom_setlong(&rv, 0);
    if (!handler) return rv;
    t_atom av[4];
    atom_setobj(av, target);
    atom_setobj(av + 1, view);
    atom_setobj(av + 2, box);
    long ac = 3;
    if (extra) av[ac++] = *extra;
    t_atom answer;
    if (object_method_typed(handler, S(message), ac, av, &answer) == KIVO_ERR_NONE && atom_gettype(&answer) != AT_NOTHING)
        rv = answer;
    return rv;
}

void PatcherClickScreen::giveHolderFocus() {
    // Keys reach the screen only through the holder's `keyPressed`, so the holder takes focus
    // unless it or a child already has it.
    if (holder && !holder->hasKeyboardFocus(true)) holder->grabKeyboardFocus();
}

// The handler answered 1: close, telling the view (a click) or the target.
void PatcherClickScreen::closeByAnswer(bool toView) {
    // Order matters: `invisaction`, then hiding, then `showtarget`. The receiver is read before
    // `invis`, because hiding can free the screen and its members with it.
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    holder_send(handler, "invisaction");
    if (!self) return;
    t_object *told = toView ? view : target;
    JPatcherHolderComponent *h = holder;
    if (h) h->invis();
    if (!self) return;
    holder_send(told, "showtarget");
}

// Every call, including from `mouseMove`, ends a window drag in progress. Clicks are switched off
// for the hit test so it finds what lies under the screen, then the walk climbs to the first
// `BoxComponent` below the canvas.
BoxComponent *PatcherClickScreen::getBoxUnderMouse(juce::Point<int> p) {
    draggingWindow = false;
    juce::Component *top = getTopLevelComponent();
    if (!top || top == this) return nullptr;
    setInterceptsMouseClicks(false, false);
    juce::Component *hit = top->getComponentAt(top->getLocalPoint(this, p));
    setInterceptsMouseClicks(true, true);
    for (juce::Component *c = hit; c && c != patcherComponent.getComponent(); c = c->getParentComponent())
        if (auto *b = dynamic_cast<BoxComponent *>(c)) return b;
    return nullptr;
}

void PatcherClickScreen::mouseMove(const juce::MouseEvent &e) {
    const auto pos = e.getPosition();
    // Repeated events at the same position are dropped, so only real moves ask the handler.
    if (pos == lastMousePosition) return;
    lastMousePosition = pos;
    // Right after a key press the mouse stays quiet, keeping a box chosen by key.
    if (hasKeyTime && juce::Time::getMillisecondCounter() - lastKeyTime < kHolderKeyQuietMs) return;
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    BoxComponent *b = getBoxUnderMouse(pos);
    juce::Component::SafePointer<juce::Component> safeBox(b);
    t_symbol *caption = nullptr;
    if (b) {
        const t_atom a = ask("trackaction", b->box);
        if (!self) return;
        // The handler may have freed the box, and from then on `b` is not used.
        if (!safeBox) b = nullptr;
        // Any non-symbol answer, or a null symbol, becomes the empty caption, so the box is still
        // outlined. An answer of 0 from a missing handler thus outlines the box with no text.
        caption = atom_gettype(&a) == AT_SYM && atom_getsym(&a) ? atom_getsym(&a) : S("");
        // `__track__` gives the move to the box itself and records it as hovered; clearing the
        // caption means no outline is drawn for it.
        if (b && caption == S("__track__")) {
            b->mouseMove(e.getEventRelativeTo(b));
            if (!self) return;
            if (!safeBox) b = nullptr;
            hoveredBox = b;
            caption = nullptr;
        }
        setMouseCursor(b ? b->getMouseCursor() : juce::MouseCursor::NormalCursor);
    } else {
        setMouseCursor(juce::MouseCursor::NormalCursor);
    }
    // When the box that took moves under `__track__` is no longer under the mouse, it gets a
    // `mouseExit` so its own hover state ends, and its clue is cleared.
    if (auto *h = hoveredBox.getComponent(); h && h != b) {
        hoveredBox = nullptr;
        h->mouseExit(e.getEventRelativeTo(h));
        if (!self) return;
        kivo::view::clue_clear();
    }
    // Moving from a box that answered a symbol onto empty canvas makes `next` null:
    // `setTrackingBox(nullptr)` removes the button, and `changed` triggers a repaint.
    t_object *next = caption && b ? b->box : nullptr;
    const bool changed = next != trackingBox || caption != trackCaption;
    trackCaption = caption;
    // Only a change of box calls `setTrackingBox`, which asks `specialcount` and rebuilds the
    // button. A new caption on the same box only repaints.
    if (next != trackingBox) setTrackingBox(next);
    // `setTrackingBox` asks the handler, which may have freed the screen.
    if (self && changed) repaint();
}

void PatcherClickScreen::mouseDown(const juce::MouseEvent &e) {
    BoxComponent *b = getBoxUnderMouse(e.getPosition());
    // A press on empty canvas starts dragging the whole holder window.
    if (!b) {
        giveHolderFocus();
        if (holder) dragger.startDraggingComponent(holder, e.getEventRelativeTo(holder));
        draggingWindow = true;
        return;
    }
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    juce::Component::SafePointer<juce::Component> safeBox(b);
    const t_atom a = ask("clickaction", b->box);
    if (!self || !safeBox || !holder_is_number(a)) return;
    const long answer = atom_getlong(&a);
    // −1 passes the click to the box and records it, so drags and the release follow it. 1 closes
    // and tells the view. Any other number, or a non-number, swallows the click.
    if (answer == -1) {
        b->mouseDown(e.getEventRelativeTo(b));
        if (!self) return;
        pressedBox = safeBox.getComponent();
        giveHolderFocus();
    } else if (answer == 1) {
        closeByAnswer(true);
    }
}

void PatcherClickScreen::mouseDrag(const juce::MouseEvent &e) {
    if (auto *b = pressedBox.getComponent()) {
        juce::Component::SafePointer<PatcherClickScreen> self(this);
        b->mouseDrag(e.getEventRelativeTo(b));
        if (!self) return;
        // The box may change its cursor while dragged, so the screen copies it again.
        if (auto *still = pressedBox.getComponent()) setMouseCursor(still->getMouseCursor());
    } else if (draggingWindow && holder) {
        dragger.dragComponent(holder, e.getEventRelativeTo(holder), nullptr);
    }
}

void PatcherClickScreen::mouseUp(const juce::MouseEvent &e) {
    if (auto *b = pressedBox.getComponent()) {
        // Cleared before the box is told, so nothing of the screen is touched after the box's
        // `mouseUp`.
        pressedBox = nullptr;
        b->mouseUp(e.getEventRelativeTo(b));
    }
}

// Works like `mouseDown` with `doubleclickaction`, except that an answer of 1 tells the target,
// not the view, and empty canvas only takes focus.
void PatcherClickScreen::mouseDoubleClick(const juce::MouseEvent &e) {
    BoxComponent *b = getBoxUnderMouse(e.getPosition());
    if (!b) {
        giveHolderFocus();
        return;
    }
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    juce::Component::SafePointer<juce::Component> safeBox(b);
    const t_atom a = ask("doubleclickaction", b->box);
    if (!self || !safeBox || !holder_is_number(a)) return;
    const long answer = atom_getlong(&a);
    if (answer == -1) {
        b->mouseDoubleClick(e.getEventRelativeTo(b));
        if (!self) return;
        pressedBox = safeBox.getComponent();
        giveHolderFocus();
    } else if (answer == 1) {
        closeByAnswer(false);
    }
}

bool PatcherClickScreen::keyPressed(const juce::KeyPress &key) {
    // The time feeds `mouseMove`'s quiet spell.
    lastKeyTime = juce::Time::getMillisecondCounter();
    hasKeyTime = true;
    const int code = key.getKeyCode();
    const bool tab = code == juce::KeyPress::tabKey;
    // Tab drops the button before the handler decides anything.
    if (tab) deletePrototypeButton();
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    t_atom keyAtom;
    atom_setlong(&keyAtom, kivo_keycode_from_juce_keycode(code));
    // `trackingBox` may be null; the key goes as a kivo key code, not JUCE's.
    const t_atom a = ask("keyaction", trackingBox, &keyAtom);
    if (!self) return true;
    // An object answer picks a new box, or none when it is null. The caption for it is asked
    // separately, and the key is consumed even when the box stays the same.
    if (atom_gettype(&a) == AT_OBJ) {
        auto *chosen = static_cast<t_object *>(atom_getobj(&a));
        if (chosen != trackingBox) {
            setTrackingBox(chosen);
            hoveredBox = nullptr;
            t_symbol *caption = nullptr;
            if (chosen) {
                const t_atom c = ask("caption", chosen);
                if (!self) return true;
                caption = atom_gettype(&c) == AT_SYM && atom_getsym(&c) ? atom_getsym(&c) : S("");
            }
            trackCaption = caption;
            repaint();
        }
        return true;
    }
    // 1 closes and tells the target, as a double click does.
    if (holder_is_number(a) && atom_getlong(&a) == 1) {
        closeByAnswer(false);
        return true;
    }
    // Tab with no other answer clears the outline; other keys return false so JUCE passes them on.
    if (tab) {
        clearTracking();
        repaint();
    }
    return false;
}

void PatcherClickScreen::setTrackingBox(t_object *box) {
    // Every change removes the old button, even when the new box gets one.
    deletePrototypeButton();
    trackingBox = box;
    auto *canvas = dynamic_cast<PatcherComponent *>(patcherComponent.getComponent());
    BoxComponent *bc = canvas && box ? canvas->boxComponentFromBox(box) : nullptr;
    if (!bc) return;
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    juce::Component::SafePointer<juce::Component> safeBox(bc);
    const t_atom a = ask("specialcount", box);
    // The handler may have chosen another box, or freed the box or screen, while answering. The
    // button is built only for the box still tracked, and only for a number.
    if (!self || !safeBox || trackingBox != box || !holder_is_number(a)) return;
    const long n = atom_getlong(&a);
    // A count of 0 means no button; 3 gives a button showing "3" above the box.
    if (n == 0) return;
    prototypeButton = std::make_unique<PrototypeButtonComponent>(bc, this, n);
    addAndMakeVisible(*prototypeButton);
    prototypeButton->updateComponentBounds();
}

void PatcherClickScreen::prototypeButtonClickedFor(BoxComponent *bc) {
    t_object *box = bc ? bc->box : nullptr;
    // Tracking is cleared and the calling button deleted before asking, so the handler sees no
    // outline and no button.
    trackCaption = nullptr;
    trackingBox = nullptr;
    deletePrototypeButton();
    juce::Component::SafePointer<PatcherClickScreen> self(this);
    const t_atom a = ask("specialclick", box);
    // Repaints only for a non-null object or a non-zero number answer.
    if (self && (atom_gettype(&a) == AT_OBJ ? atom_getobj(&a) != nullptr : atom_getfloat(&a) != 0)) repaint();
}

void PatcherClickScreen::deletePrototypeButton() { prototypeButton.reset(); }

// Neither deletes the button nor repaints: callers do that themselves.
void PatcherClickScreen::clearTracking() {
    hoveredBox = nullptr;
    trackCaption = nullptr;
    trackingBox = nullptr;
}

// Called through the holder when the object hears that `o` was freed. A freed target or handler is
// never sent anything again; a freed tracked box loses its outline and button.
void PatcherClickScreen::forget(t_object *o) {
    if (!o) return;
    if (o == target) target = nullptr;
    if (o == handler) handler = nullptr;
    if (o == trackingBox) {
        deletePrototypeButton();
        trackingBox = nullptr;
        trackCaption = nullptr;
        repaint();
    }
}

// Null when the canvas is gone or does not show the box.
juce::Component *PatcherClickScreen::getBoxComponentFor(t_object *box) const {
    auto *canvas = dynamic_cast<PatcherComponent *>(patcherComponent.getComponent());
    return canvas && box ? canvas->boxComponentFromBox(box) : nullptr;
}

juce::Rectangle<int> PatcherClickScreen::getTrackingOutline() const {
    auto *canvas = dynamic_cast<PatcherComponent *>(patcherComponent.getComponent());
    // Only a box that the canvas shows is outlined: whatever else a handler
    // names has no place on this screen.
    BoxComponent *bc = canvas && trackingBox ? canvas->boxComponentFromBox(trackingBox) : nullptr;
    // Without a zoom controller there is no way to map canvas coordinates, so nothing is outlined.
    if (!bc || !bc->zoomController) return {};
    // The rectangle the box is drawn in: "patching_rect", or the
    // presentation rectangle in a presentation view.
    t_rect r{};
    if (jbox_get_rect_for_view(trackingBox, view, &r) != KIVO_ERR_NONE) return {};
    const double x = r.x, y = r.y, w = r.width, h = r.height;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Both corners go through the box's zoom into screen coordinates, and the outline grows 4 px
    // on every side. If the zoom maps one to one with no offset, a box at (10, 20), 40 by 30,
    // gives (6, 16, 48, 38).
    bc->zoomController->canvasToComponentPosition(this, x, y, x0, y0);
    bc->zoomController->canvasToComponentPosition(this, x + w, y + h, x1, y1);
    return juce::Rectangle<int>(x0, y0, x1 - x0, y1 - y0).expanded(4);
}

void PatcherClickScreen::paint(juce::Graphics &g) {
    if (!trackingBox) return;
    const auto r = getTrackingOutline();
    if (r.isEmpty()) return;
    g.setColour(juce::Colours::white);
    g.drawRoundedRectangle(r.toFloat(), 4.0f, 2.0f);
    if (!trackCaption) return;
    const juce::Font f = holder_caption_font();
    // The caption sits below the outline, centred on it. The dark pill runs 3 px left of the text
    // and 7 px right of it, and 2 px below the outline.
    const juce::String caption = juce::String::fromUTF8(trackCaption->name);
    const float w = f.getStringWidthFloat(caption), h = f.getHeight();
    const float left = static_cast<float>(r.getCentreX()) - w / 2;
    const float bottom = static_cast<float>(r.getBottom());
    g.setColour(juce::Colours::black.withAlpha(0.75f));
    g.fillRoundedRectangle(left - 3, bottom + 2, w + 10, h + 3, 4.0f);
    g.setColour(juce::Colours::white);
    g.setFont(f);
    g.drawText(caption, juce::Rectangle<float>(left + 2, bottom + 4, w + 4, h).toNearestInt(),
               juce::Justification::centredLeft, false);
}

void PatcherClickScreen::componentMovedOrResized(juce::Component &c, bool, bool wasResized) {
    // Only the canvas matters; the screen always keeps its full size.
    if (&c != patcherComponent.getComponent()) return;
    setBounds(0, 0, c.getWidth(), c.getHeight());
    // Plain moves are not reported. A real resize sends the new width and height to
    // `resizeaction`, and the answer is ignored.
    if (!wasResized || !handler) return;
    t_atom av[2];
    atom_setfloat(av, c.getWidth());
    atom_setfloat(av + 1, c.getHeight());
    t_atom answer;
    object_method_typed(handler, S("resizeaction"), 2, av, &answer);
}

void PatcherClickScreen::componentBeingDeleted(juce::Component &c) {
    // With the canvas gone the screen has nothing to cover, so button and tracking go too.
    if (&c != patcherComponent.getComponent()) return;
    c.removeComponentListener(this);
    patcherComponent = nullptr;
    deletePrototypeButton();
    clearTracking();
}

// ---- JPatcherHolderComponent

JPatcherHolderComponent::JPatcherHolderComponent(t_object *v, t_object *t, t_object *h)
    : RoundedResizableWindow("PatcherHolder"), view(v), target(t), handler(h) {
    setLookAndFeel(&kivo_lookandfeel());
    juce::Component *canvas = nullptr;
    // The canvas is asked of the view; a view without that method leaves the window empty and with
    // no click screen.
    if (view && zgetfn(view, S("patchercomponent"))) object_method(view, S("patchercomponent"), &canvas);
    // Taking the canvas in lays it out inside this window: its rectangle
    // (the view's "rect") is the window's content from then on.
    const auto canvasBounds = canvas ? canvas->getBounds() : juce::Rectangle<int>();
    if (canvas) {
        // The screen is made before the canvas becomes content, so it is already on top of the
        // boxes.
        clickScreen = std::make_unique<PatcherClickScreen>(target, this, handler, view, canvas);
        setContentNonOwned(canvas, false);
    }
    setAlwaysOnTop(true);
    setWantsKeyboardFocus(true);
    addToDesktop(getDesktopWindowStyleFlags());

    // AT_GIMMEBACK methods are called only with a place for their answer.
    long options = 0;
    t_atom a, answer;
    if (handler) {
        atom_setobj(&a, &options);
        object_method_typed(handler, S("holderoptions"), 1, &a, &answer);
    }
    // Bit 1 makes the window resizable. Bit 4 adds a constrainer, whose aspect ratio `setrect`
    // fixes.
    if (options & 1) setResizable(true, true);
    if (options & 4) {
        constrainer = std::make_unique<juce::ComponentBoundsConstrainer>();
        setConstrainer(constrainer.get());
    }
    // The first size comes from the canvas's rectangle, made larger by the border.
    if (canvas)
        setrect({static_cast<double>(canvasBounds.getX()), static_cast<double>(canvasBounds.getY()),
                 static_cast<double>(canvasBounds.getWidth()), static_cast<double>(canvasBounds.getHeight())});
    double limits[4] = {-1, 0, 0, 0};
    if (handler) {
        atom_setobj(&a, limits);
        object_method_typed(handler, S("resizelimits"), 1, &a, &answer);
    }
    // −1 is left in place when the handler did not answer, and the window keeps JUCE's limits.
    if (limits[0] == -1) return;
    for (double l : limits)
        if (!std::isfinite(l) || std::fabs(l) > 1e6) {
            object_error(handler, "resizelimits: %g %g %g %g are not sizes; the window keeps its limits", limits[0],
                         limits[1], limits[2], limits[3]);
            return;
        }
    // Minimums are clamped to at least 0 and maximums to at least the minimums. The answer {200,
    // 100, 150, 80} gives minimum and maximum both 200 by 100.
    const int minW = std::max(0, juce::roundToInt(limits[0])), minH = std::max(0, juce::roundToInt(limits[1]));
    const int maxW = std::max(minW, juce::roundToInt(limits[2])), maxH = std::max(minH, juce::roundToInt(limits[3]));
    if (constrainer) constrainer->setSizeLimits(minW, minH, maxW, maxH);
    else setResizeLimits(minW, minH, maxW, maxH);
}

JPatcherHolderComponent::~JPatcherHolderComponent() {
    if (isCurrentlyModal(false)) exitModalState(0);
    // The screen goes first, leaving the canvas while the canvas still exists.
    clickScreen.reset();
    clearContentComponent(); // the view's canvas: taken out, never deleted here
    // The window points to this constrainer and this look-and-feel, and neither may outlive it.
    setConstrainer(nullptr);
    setLookAndFeel(nullptr);
}

int JPatcherHolderComponent::getDesktopWindowStyleFlags() const {
    // No taskbar entry and no system shadow: the window draws its own rounded shape.
    return juce::ResizableWindow::getDesktopWindowStyleFlags() &
           ~(juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow);
}

juce::Colour JPatcherHolderComponent::getBackgroundColor() {
    juce::Colour c = juce::Colours::black.withAlpha(0.5f);
    t_object *patcher = nullptr;
    // The patcher is reached through the view's `#P` entry; without it, or without a colour, the
    // window is half-transparent black.
    if (view && object_obex_lookup(view, S("#P"), &patcher) == KIVO_ERR_NONE && patcher) {
        t_jrgba bg{};
        if (jpatcher_get_bgcolor(patcher, &bg) == KIVO_ERR_NONE)
            c = juce::Colour::fromFloatRGBA(static_cast<float>(bg.red), static_cast<float>(bg.green),
                                            static_cast<float>(bg.blue), static_cast<float>(bg.alpha));
    }
    return c;
}

bool JPatcherHolderComponent::keyPressed(const juce::KeyPress &key) {
    // Only keys the screen consumes count as handled here.
    return clickScreen && clickScreen->keyPressed(key);
}

// `r` is the content rectangle, and the window is larger by the border. With a 4 px border, {100,
// 100, 300, 200} gives bounds (96, 96, 308, 208).
void JPatcherHolderComponent::setrect(const t_rect &r) {
    const auto b = getBorderThickness();
    const double v[4] = {r.x - b.getLeft(), r.y - b.getTop(), r.width + b.getLeftAndRight(),
                         r.height + b.getTopAndBottom()};
    for (double d : v)
        if (!std::isfinite(d) || std::fabs(d) > 1e6) return;
    const int w = std::max(0, juce::roundToInt(v[2])), h = std::max(0, juce::roundToInt(v[3]));
    setBounds(juce::roundToInt(v[0]), juce::roundToInt(v[1]), w, h);
    // The ratio is the whole window's, border included, so a constrainer keeps it at each later
    // resize.
    if (constrainer && h > 0) constrainer->setFixedAspectRatio(static_cast<double>(w) / h);
}

// The reverse of `setrect`: the window shrunk by its border.
t_rect JPatcherHolderComponent::getrect() {
    const auto b = getBorderThickness();
    return {static_cast<double>(getX() + b.getLeft()), static_cast<double>(getY() + b.getTop()),
            static_cast<double>(getWidth() - b.getLeftAndRight()),
            static_cast<double>(getHeight() - b.getTopAndBottom())};
}

void JPatcherHolderComponent::vis() {
    KIVO_ASSERT_MAIN_THREAD();
    if (clickScreen) {
        // An outline and button left from the last showing are cleared before the window shows
        // again.
        clickScreen->clearTracking();
        clickScreen->deletePrototypeButton();
    }
    setVisible(true);
    // `invis` takes the window off the desktop, so each showing puts it back.
    addToDesktop(getDesktopWindowStyleFlags());
    grabKeyboardFocus();
    // Being modal routes clicks elsewhere to `inputAttemptWhenModal`, which closes the window.
    if (!isCurrentlyModal(false)) enterModalState(true, nullptr, false);
}

void JPatcherHolderComponent::invis() {
    KIVO_ASSERT_MAIN_THREAD();
    // Hiding the view hides its window, which is this one: once is enough.
    if (inInvis) return;
    const juce::ScopedValueSetter<bool> guard(inInvis, true);
    // `closing` keeps `focusOfChildComponentChanged` from taking the focus lost while hiding as a
    // dismissal.
    const juce::ScopedValueSetter<bool> quiet(closing, true);
    juce::Component::SafePointer<JPatcherHolderComponent> self(this);
    if (isCurrentlyModal(false)) exitModalState(0);
    // The view's `invis` may free this window, checked just after.
    if (view) holder_send(view, "invis");
    if (!self) return;
    setVisible(false);
    if (isOnDesktop()) removeFromDesktop();
}

void JPatcherHolderComponent::focusOfChildComponentChanged(FocusChangeType) {
    // Focus leaving a visible window, outside any closing in progress, dismisses it.
    if (closing || inInvis || !isVisible() || hasKeyboardFocus(true)) return;
    juce::Component::SafePointer<JPatcherHolderComponent> self(this);
    if (isCurrentlyModal(false)) exitModalState(0);
    holder_send(handler, "invisaction");
    if (!self) return;
    // The target is read before `invis`, because the window may be freed during it.
    t_object *t = target;
    invis();
    if (self) holder_send(t, "showtarget");
}

// A click outside closes the window and tells the target; unlike a focus loss, this path sends no
// `invisaction`.
void JPatcherHolderComponent::inputAttemptWhenModal() {
    juce::Component::SafePointer<JPatcherHolderComponent> self(this);
    closing = true;
    t_object *t = target;
    invis();
    if (!self) return;
    // Reset only when the window survived; a freed window has no flag left.
    closing = false;
    holder_send(t, "showtarget");
}

void JPatcherHolderComponent::forget(t_object *o) {
    if (!o) return;
    if (o == target) target = nullptr;
    if (o == handler) handler = nullptr;
    // The screen keeps its own copies of target and handler, so it is told as well.
    if (clickScreen) clickScreen->forget(o);
}

// ---- the object

JPatcherHolderComponent *jpatcherholder_component(t_object *holder) {
    // The class name is checked so that no other kind of object is cast to this struct.
    if (!holder || !s_patcherholderclass || object_classname(holder) != S("jpatcherholder")) return nullptr;
    return reinterpret_cast<t_jpatcherholder *>(holder)->component;
}

namespace {

using PatcherHolderObject = t_jpatcherholder;

void patcherholder_drop(PatcherHolderObject *x) {
    // The component is set to null so that every later message finds nothing to act on.
    delete x->component;
    x->component = nullptr;
}

void *patcherholder_new(t_symbol *, long argc, t_atom *argv) {
    // Needs three non-null objects: view, target and handler, in that order.
    if (argc < 3 || !argv) return nullptr;
    for (long i = 0; i < 3; ++i)
        if (atom_gettype(argv + i) != AT_OBJ || !atom_getobj(argv + i)) return nullptr;
    auto *x = static_cast<PatcherHolderObject *>(object_alloc(s_patcherholderclass));
    if (!x) return nullptr;
    x->view = static_cast<t_object *>(atom_getobj(argv));
    x->target = static_cast<t_object *>(atom_getobj(argv + 1));
    auto *handler = static_cast<t_object *>(atom_getobj(argv + 2));
    // Listening to all three: a freed view takes the window with it, a
    // freed target or handler is no longer told anything.
    for (t_object *o : {x->view, x->target, handler})
        if (o != &x->ob) object_attach_byptr_register(x, o, S("nobox"));
    x->component = new JPatcherHolderComponent(x->view, x->target, handler);
    long ac = 0;
    t_atom *av = nullptr;
    // The first placement comes from the view's `rect` attribute, read as x, y, width, height; the
    // returned array is freed either way.
    if (object_attr_getvalueof(x->view, S("rect"), &ac, &av) == KIVO_ERR_NONE && ac >= 4 && av)
        x->component->setrect({atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)});
    if (av) sysmem_freeptr(av);
    return x;
}

void patcherholder_detach(PatcherHolderObject *x) {
    // Once the component is dropped the handler is out of reach here; a view freed first has
    // already detached it.
    t_object *handler = x->component ? x->component->handler : nullptr;
    for (t_object *o : {x->view, x->target, handler})
        if (o) object_detach_byptr(x, o);
}

void patcherholder_free(PatcherHolderObject *x) {
    patcherholder_detach(x);
    patcherholder_drop(x);
}

void patcherholder_notify(PatcherHolderObject *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    // Only `free` notices matter.
    if (msg != S("free") || !sender) return;
    auto *o = static_cast<t_object *>(sender);
    object_detach_byptr(x, o);
    if (o == x->view) {
        // The canvas goes with the view: the window must not outlive it.
        if (x->component && x->component->handler) object_detach_byptr(x, x->component->handler);
        if (x->target) object_detach_byptr(x, x->target);
        patcherholder_drop(x);
        x->view = x->target = nullptr;
        return;
    }
    if (o == x->target) x->target = nullptr;
    // A freed target is forgotten here and in the window; a freed handler only in the window.
    if (x->component) x->component->forget(o);
}

void patcherholder_m_vis(PatcherHolderObject *x) {
    if (x->component) x->component->vis();
}

void patcherholder_m_invis(PatcherHolderObject *x) {
    if (x->component) x->component->invis();
}

// Answers `settitle`, `retain` and `release`, none of which the holder needs.
void patcherholder_m_nothing(PatcherHolderObject *) {}

void patcherholder_m_getrect(PatcherHolderObject *x, t_rect *r) {
    if (r && x->component) *r = x->component->getrect();
}

void patcherholder_m_setrect(PatcherHolderObject *x, t_rect *r) {
    if (r && x->component) x->component->setrect(*r);
}

void patcherholder_m_getdefaultfocuscomponent(PatcherHolderObject *x, juce::Component **out) {
    if (out) *out = x->component;
}

void patcherholder_m_getcomponentpeer(PatcherHolderObject *x, juce::ComponentPeer **out) {
    if (out) *out = x->component ? x->component->getPeer() : nullptr;
}

// Answers `paintsbackground`: the holder paints its own background.
long patcherholder_m_one(PatcherHolderObject *) { return 1; }
// The holder is its own window.
t_object *patcherholder_m_getwind(PatcherHolderObject *x) { return &x->ob; }
void *patcherholder_m_getsyswind(PatcherHolderObject *x) {
    auto *peer = x->component ? x->component->getPeer() : nullptr;
    return peer ? peer->getNativeHandle() : nullptr;
}

} // namespace

extern "C" void jpatcherholder_initclass(void) {
    // Registering the class a second time does nothing.
    if (s_patcherholderclass) return;
    t_class *c = class_new("jpatcherholder", as_method(patcherholder_new), as_method(patcherholder_free),
                           static_cast<long>(sizeof(t_jpatcherholder)), nullptr, AT_GIMME, 0);
    class_addmethod(c, as_method(patcherholder_m_vis), "vis", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_m_invis), "invis", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_m_nothing), "settitle", AT_GIMME, 0);
    class_addmethod(c, as_method(patcherholder_m_getrect), "getrect", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_m_setrect), "setrect", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_m_getdefaultfocuscomponent), "getdefaultfocuscomponent", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_m_one), "paintsbackground", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_m_getcomponentpeer), "getcomponentpeer", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_notify), "notify", AT_CANT, 0);
    // What a patcher view asks of any window it has; the holder answers as
    // a window that is itself and holds no references.
    class_addmethod(c, as_method(patcherholder_m_nothing), "retain", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_m_nothing), "release", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_m_getwind), "getwind", AT_CANT, 0);
    class_addmethod(c, as_method(patcherholder_m_getsyswind), "getsyswind", AT_CANT, 0);
    class_register(S("nobox"), c);
    s_patcherholderclass = c;
}
