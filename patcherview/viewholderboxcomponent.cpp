/*
 * ViewHolderBoxComponent: see viewholderboxcomponent.h.
 */
#include "patcherview/viewholderboxcomponent.h"

#include "boxes/jboxview.h"
#include "kivo/attr.h"
#include "kivo/jdesktop.h"
#include "kivo/obex.h"
#include "kivo/jpatcher_geometry.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/textfieldcomponent.h"

namespace {

t_symbol *vh_sym(const char *s) { return gensym(s); }

// True only with both command and shift held, the chord that starts a drag-scroll and that lets
// the locked hitTest take the whole box.
bool vh_commandShift(const juce::ModifierKeys &m) { return m.isCommandDown() && m.isShiftDown(); }

// Keeps only command and shift and turns them into the program's key bits (1 command, 2 shift), so
// jboxview sees 0, 1, 2 or 3; option, control and the mouse buttons are dropped.
long vh_kivoModifiers(const juce::ModifierKeys &m) {
    long mods = 0;
    if (m.isCommandDown()) mods |= eCommandKey;
    if (m.isShiftDown()) mods |= eShiftKey;
    return mods;
}

} // namespace

// Sets the box's b_growboth flag when b is a box, turns off clicks on the component itself while
// its children may still take them, and hides the base class's text field.
ViewHolderBoxComponent::ViewHolderBoxComponent(PatcherComponent *canvas, t_object *b) : BoxComponent(canvas, b) {
    if (t_jbox *jb = jbox_cast(b)) jb->b_growboth = 1;
    setInterceptsMouseClicks(false, true);
    if (textfieldComponent) textfieldComponent->setVisible(false);
}

ViewHolderBoxComponent::~ViewHolderBoxComponent() {
    // The canvas belongs to the contained view, which the box frees when
    // the base class tells it this view goes.
    forgetContainedComponent();
}

// Moves the single component listener to c, unregistering from the old component first so a
// replaced canvas never calls back. It does nothing when c is already watched; null only stops
// watching.
void ViewHolderBoxComponent::watch(juce::Component *c) {
    if (c == watched) return;
    if (watched) watched->removeComponentListener(this);
    watched = c;
    if (watched) watched->addComponentListener(this);
}

// The base class runs first because it may have changed containedComponent; the listener then
// follows whatever it holds now.
void ViewHolderBoxComponent::childrenChanged() {
    BoxComponent::childrenChanged();
    watch(containedComponent.get());
    // A transparent background ("bgmode" 0) shows the canvas behind the
    // box, which an opaque viewport would leave unpainted.
    if (auto *inner = dynamic_cast<PatcherComponent *>(containedComponent.get()))
        for (juce::Component *child : inner->getChildren())
            if (auto *viewport = dynamic_cast<juce::Viewport *>(child)) viewport->setOpaque(false);
}

// Runs while the contained view deletes its canvas. The pointer is released rather than reset
// because that deletion is already under way. The interaction target is cleared when it is the
// canvas or lies inside it, so it never points into freed memory.
void ViewHolderBoxComponent::componentBeingDeleted(juce::Component &c) {
    if (&c != watched) return;
    watched = nullptr;
    if (containedComponent.get() == &c) {
        if (unlockedInteractionTarget == &c || c.isParentOf(unlockedInteractionTarget)) unlockedInteractionTarget = nullptr;
        (void)containedComponent.release();
    }
}

// Detaches without deleting, because the view owns the canvas: it stops listening, releases
// ownership, clears any interaction target inside the canvas, then removes it as a child. With
// nothing contained, it only stops watching.
void ViewHolderBoxComponent::forgetContainedComponent() {
    watch(nullptr);
    if (!containedComponent) return;
    juce::Component *c = containedComponent.release();
    if (unlockedInteractionTarget == c || c->isParentOf(unlockedInteractionTarget)) unlockedInteractionTarget = nullptr;
    removeChildComponent(c);
}

bool ViewHolderBoxComponent::lockedDragScroll() const {
    return object_attr_getlong(box, vh_sym("lockeddragscroll")) != 0;
}

// Three cases decide in turn: unlocked uses the box's own hit test; locked with the drag-scroll
// chord takes the whole rectangle; click-through refuses a point over the contained patcher's
// empty canvas. Anything else goes to the base class.
bool ViewHolderBoxComponent::hitTest(int x, int y) {
    t_object *view = patcherComponent->getView();
    if (!patcherComponent->getLocked()) {
        // Unlocked, the box is picked and dragged as any other: its own
        // hit test decides, though the contents take no clicks.
        if (!getLocalBounds().contains(x, y)) return false;
        // Adding the box position turns the local point into world coordinates, which are then
        // converted to canvas coordinates for jbox_hittest; holding alt inverts its priority.
        double cx = 0, cy = 0;
        patcherComponent->worldToCanvas(x + getX(), y + getY(), cx, cy);
        long result = 0, index = 0;
        const long flags = juce::ModifierKeys::currentModifiers.isAltDown() ? JBOX_HITTEST_INVERT_PRIORITY : 0;
        jbox_hittest(reinterpret_cast<t_jbox *>(box), view, flags, &result, &index, cx, cy);
        return result != JBOX_HITTEST_NOTHING;
    }
    // The whole rectangle takes the press, even over contained boxes, so that mouseDown can offer
    // it to jboxview as a scroll.
    if (lockedDragScroll() && vh_commandShift(juce::ModifierKeys::currentModifiers))
        return getLocalBounds().contains(x, y);
    // When the contained patcher reports no object at the point, returning false lets the library
    // look for a component beneath the box on the outer canvas.
    if (object_attr_getlong(box, vh_sym("clickthrough")) && getNumChildComponents() > 0 && containedComponent) {
        t_object *contained = jboxview_find_containedview(box, view);
        auto *inner = dynamic_cast<PatcherComponent *>(containedComponent.get());
        if (contained && inner) {
            // The point goes from box coordinates into the inner canvas, then through that
            // canvas's zoom into the contained patcher's coordinates.
            const juce::Point<int> p = inner->getLocalPoint(this, juce::Point<int>(x, y));
            double cx = 0, cy = 0;
            inner->componentPositionToCanvas(inner, p.x, p.y, cx, cy);
            long part = 0, extra = 0;
            t_object *hit = nullptr;
            t_object *innerPatcher = object_attr_getobj(contained, vh_sym("patcher"));
            if (innerPatcher && jpatcher_hittest(innerPatcher, contained, &part, &hit, &extra, cx, cy) == 0 && !hit)
                return false;
        }
    }
    return BoxComponent::hitTest(x, y);
}

void ViewHolderBoxComponent::paintOverChildren(juce::Graphics &g, const juce::AffineTransform &t) {
    const bool border = object_attr_getlong(box, vh_sym("border")) != 0;
    const bool unlocked = !patcherComponent->getLocked();
    if (border || unlocked) {
        const int m = getMarginForScreen();
        const auto r = getLocalBounds().reduced(m).toFloat();
        g.setColour(border ? juce::Colours::black : juce::Colours::lightblue);
        g.drawRect(r, 1.0f);
    }
    BoxComponent::paintOverChildren(g, t);
}

// dragScrolling is reset first so a press that is not taken leaves no stale state. When jboxview
// accepts the press, the drag and the release go to jboxview, and the base class never sees the
// gesture.
void ViewHolderBoxComponent::mouseDown(const juce::MouseEvent &e) {
    t_object *view = patcherComponent->getView();
    dragScrolling = false;
    if (vh_commandShift(e.mods) && jboxview_wantsdragscroll(box, view, vh_kivoModifiers(e.mods))) {
        t_pt pt{0, 0};
        getMouseCoordinatesAndModifiers(e, view, &pt, nullptr);
        dragScrolling = jboxview_mousedown(box, view, pt, vh_kivoModifiers(e.mods)) != 0;
        if (dragScrolling) return;
    }
    BoxComponent::mouseDown(e);
}

void ViewHolderBoxComponent::mouseDrag(const juce::MouseEvent &e) {
    if (!dragScrolling) {
        BoxComponent::mouseDrag(e);
        return;
    }
    t_object *view = patcherComponent->getView();
    t_pt pt{0, 0};
    getMouseCoordinatesAndModifiers(e, view, &pt, nullptr);
    jboxview_mousedrag(box, view, pt, vh_kivoModifiers(e.mods));
}

// dragScrolling is cleared before the release is forwarded, so the flag is already off when
// jboxview_mouseup runs.
void ViewHolderBoxComponent::mouseUp(const juce::MouseEvent &e) {
    if (!dragScrolling) {
        BoxComponent::mouseUp(e);
        return;
    }
    dragScrolling = false;
    t_object *view = patcherComponent->getView();
    t_pt pt{0, 0};
    getMouseCoordinatesAndModifiers(e, view, &pt, nullptr);
    jboxview_mouseup(box, view, pt, vh_kivoModifiers(e.mods));
}

// ---- probes

long bvprobe_is_holder(t_object *view, t_object *box) {
    // Returns -1 when the view has no canvas or the canvas has no component for the box.
    PatcherComponent *pc = patcherview_canvas(view);
    BoxComponent *bc = pc ? pc->boxComponentFromBox(box) : nullptr;
    if (!bc) return -1;
    return dynamic_cast<ViewHolderBoxComponent *>(bc) ? 1 : 0;
}

// The canvas point is converted to content coordinates, then to coordinates local to the canvas
// component, and searched the way a press would be.
t_object *bvprobe_box_at(t_object *view, double x, double y, long modifiers) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getViewport() || !pc->getViewport()->getViewedComponent()) return nullptr;
    juce::Component *content = pc->getViewport()->getViewedComponent();
    int px = 0, py = 0;
    pc->canvasToComponentPosition(content, x, y, px, py);
    const juce::Point<int> at = pc->getLocalPoint(content, juce::Point<int>(px, py));
    int flags = 0;
    if (modifiers & eCommandKey) flags |= juce::ModifierKeys::commandModifier;
    if (modifiers & eShiftKey) flags |= juce::ModifierKeys::shiftModifier;
    // Overriding hitTest functions read the global currentModifiers, so the requested keys are
    // installed for the search and the real ones are put back afterwards.
    const juce::ModifierKeys was = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys(flags);
    // As the canvas's own search would, without asking whether the canvas
    // itself is showing: a view without a window is never shown.
    juce::Component *hit = nullptr;
    // The search runs topmost first, from the last child down, and the first visible child that
    // contains the point decides.
    for (int i = pc->getNumChildComponents(); --i >= 0 && !hit;) {
        juce::Component *child = pc->getChildComponent(i);
        if (child->isVisible() && child->getBounds().contains(at))
            hit = child->getComponentAt(child->getLocalPoint(pc, at));
    }
    juce::ModifierKeys::currentModifiers = was;
    // Walks up from the deepest hit component to the nearest BoxComponent, so a hit inside a
    // contained canvas yields the inner box. A component with no box below the canvas yields null.
    for (juce::Component *c = hit; c && c != pc; c = c->getParentComponent())
        if (auto *bc = dynamic_cast<BoxComponent *>(c)) return bc->box;
    return nullptr;
}
