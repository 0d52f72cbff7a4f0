/*
 * The canvas's answers to the model: every box and cord notification the
 * view passes on makes, re-places, updates or takes down one component.
 * A view's component tree is always the result of these operations: its
 * set-up replays "newobject" for every box, then for every cord.
 *
 * Invariants kept here:
 *   - a component is found only through the layers' tables; a notice
 *     about an object without a component changes nothing (at most it
 *     schedules a bounds update);
 *   - a component is taken out of its selection, and every canvas member
 *     that points at it is cleared, before it is deleted;
 *   - the fading picture of a removed component belongs to the UI
 *     library's animator and lives in the component's old layer, so it
 *     never points back at the deleted component, and it goes with the
 *     layer when the view is freed first.
 *
 * Nothing here opens a transaction; the only edit these reactions can
 * cause is the commit of a move or size gesture whose box disappears.
 *
 * May include: the UI library, kivo/, patcherview/, boxes/, app/.
 * Main thread only.
 */
#include <algorithm>

#include "boxes/boxgeom_internal.h"
#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/qelem.h"
#include "kivo/symbol.h"
#include "kivo/workspace.h"
#include "boxes/jboxview.h"
#include "patcherview/viewholderboxcomponent.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_listeners.h"
#include "patcherview/eventguard.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patchlinecomponent.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/patcherview_hooks.h"

namespace {

void fadeOutComponent(juce::Component *c, int ms) {
    if (!c) return;
    if (ms > 0) juce::Desktop::getInstance().getAnimator().fadeOut(c, ms);
    else c->setVisible(false);
}

} // namespace

// ---------------------------------------------------------------------------
// Patcher and view notices

void PatcherComponent::patchernotify_bgcolor() {
    if (getContentComponent()) getContentComponent()->repaint();
}

void PatcherComponent::patchernotify_bglocked() {
    if (!layers().backgroundBoxLayer()) return;
    bool children = getLocked() || !jpatcher_get_bglocked(patcher);
    layers().backgroundBoxLayer()->setInterceptsMouseClicks(false, children);
}

void PatcherComponent::patcherviewnotify_presentation() { updateVisibilityOfContent(true, true); }

void PatcherComponent::patcherviewnotify_locked() {
    if (getLocked()) {
        if (gestures().isDrawingCord()) gestures().abandonPendingLine(true);
        if (currentEditBox) endEditBox();
        gestures().endMoveOrSize();
    }
    updateVisibilityOfContent(false, false);
}

void PatcherComponent::patcherviewnotify_activate(bool active) {
    if (!active) {
        if (gestures().isDrawingCord()) gestures().abandonPendingLine(true);
        if (currentEditBox) currentEditBox->endEdit();
    }
    repaint();
}

// ---------------------------------------------------------------------------
// Box notices

void PatcherComponent::boxnotify_newobject(t_object *box) {
    if (!box) return;
    // A second "newobject" for the same box would leave the first
    // component unreachable; take it down first.
    if (layers().boxFor(box)) boxnotify_free(box);
    selection().boxes().deselectAll();
    selection().lines().deselectAll();

    std::unique_ptr<BoxComponent> made;
    if (jboxview_display_containingview(box)) made = std::make_unique<ViewHolderBoxComponent>(this, box);
    else made = std::make_unique<BoxComponent>(this, box);
    BoxComponent *b = layers().addBox(box, std::move(made));

    boxnotify_canhilite(box);
    boxnotify_zorder(box);
    setBoundsQelem();
    boxnotify_ignoreclick(box);
    boxnotify_hidden(box);
    boxnotify_presentation(box);
    b->updateComponentBounds();

    if (view) {
        method m = zgetfn(box, gensym("newpatcherview"));
        if (!m) m = zgetfn(box, gensym("internalnewpatcherview"));
        if (m) m(box, view);
        if (method vis = zgetfn(box, gensym("patcherview_vis"))) vis(box, view);
    }
    setBoundsQelem();
}

void PatcherComponent::boxnotify_free(t_object *box) {
    BoxComponent *b = layers().boxFor(box);
    if (!b) {
        setBoundsQelem();
        return;
    }
    gestures().forgetBox(b, box);
    if (mouseNearComponent == b) updateMouseNearParameters(HitNothing, nullptr, 0);

    b->repaint();
    bool restoring = kivo::view::workspace_restoring();
    fadeOutComponent(b, restoring ? 0 : s_boxfadetime);

    selection().boxes().deselect(b);
    selection().boxes().forgetHandles(b);
    // Members the gestures keep would otherwise point at a freed component.
    if (currentEditBox == b) currentEditBox = nullptr;
    if (mouseNearComponent == b) mouseNearComponent = nullptr;
    if (targetComponent == b) targetComponent = nullptr;

    layers().removeBox(box); // deletes b
    setBoundsQelem();
}

void PatcherComponent::boxnotify_zorder(t_object *box) {
    if (!box) return;
    bool bg = jbox_get_background(box) != 0;
    BoxComponent *target = nullptr;
    if (initializingContent) {
        // Built in list order: nothing in front has a component yet.
        if (BoxComponent *b = layers().boxFor(box)) {
            PatcherLayerComponent *layer = bg ? layers().backgroundBoxLayer() : layers().boxLayer();
            if (!layer) return;
            if (b->getParentComponent() != layer) layer->addChildComponent(b);
            if (!jbox_hiddenforview(reinterpret_cast<t_jbox *>(box), view)) b->setVisible(true);
        }
        return;
    }
    if (t_object *next = jbox_get_nextobject(box)) {
        bool nextBg = jbox_get_background(next) != 0;
        if (bg && !nextBg) {
            target = nullptr; // the frontmost background box
        } else if (!bg && nextBg) {
            t_object *n = next;
            while (n && jbox_get_background(n)) n = jbox_get_nextobject(n);
            target = n ? layers().boxFor(n) : nullptr;
        } else {
            target = layers().boxFor(next);
        }
    }

    BoxComponent *b = layers().boxFor(box);
    if (!b) return;
    PatcherLayerComponent *layer = bg ? layers().backgroundBoxLayer() : layers().boxLayer();
    if (!layer) return;
    if (b->getParentComponent() != layer) {
        layer->addChildComponent(b);
        if (!layer->isVisible()) selection().boxes().deselect(b);
    }
    if (target && target->getParentComponent() == layer) b->toBehind(target);
    else b->toFront(false);
    if (!jbox_hiddenforview(reinterpret_cast<t_jbox *>(box), view)) b->setVisible(true);
}

void PatcherComponent::boxnotify_background(t_object *box) {
    boxnotify_zorder(box);
    setBoundsQelem();
}

void PatcherComponent::boxnotify_hidden(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box)) {
        bool visible = !jbox_hiddenforview(reinterpret_cast<t_jbox *>(box), view);
        b->setVisible(visible);
        if (visible) b->repaint();
    }
    setBoundsQelem();
}

void PatcherComponent::boxnotify_presentation(t_object *box) {
    BoxComponent *b = layers().boxFor(box);
    if (!b) return;
    b->notify_presentation();
    if (!b->isVisible()) selection().boxes().deselect(b);
}

void PatcherComponent::boxnotify_canhilite(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box)) b->notify_canhilite(getLocked());
}

void PatcherComponent::boxnotify_ignoreclick(t_object *box) {
    BoxComponent *b = layers().boxFor(box);
    if (!b || !getLocked()) return;
    bool takes = !jbox_get_ignoreclick(box);
    b->setInterceptsMouseClicks(takes, takes);
}

void PatcherComponent::boxnotify_rect(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box)) b->notify_rect();
    setBoundsQelem();
}

void PatcherComponent::boxnotify_presentation_rect(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box)) b->notify_presentation_rect();
    setBoundsQelem();
}

void PatcherComponent::boxnotify_redraw(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box)) b->repaintCanvasInset(0);
}

void PatcherComponent::boxnotify_redrawcontents(t_object *box) {
    // A box's drawing parameters carry no contents inset here, so the
    // inset is always zero and the whole box is repainted.
    if (BoxComponent *b = layers().boxFor(box)) b->repaintCanvasInset(0);
}

void PatcherComponent::boxnotify_color(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box)) b->repaint();
}

#define KIVO_FORWARD_BOXNOTIFY(suffix)                                                                       \
    void PatcherComponent::boxnotify_##suffix(t_object *box) {                                               \
        if (BoxComponent *b = layers().boxFor(box)) b->notify_##suffix();                                   \
    }
KIVO_FORWARD_BOXNOTIFY(textchanged)
KIVO_FORWARD_BOXNOTIFY(textcolor)
KIVO_FORWARD_BOXNOTIFY(readonly)
KIVO_FORWARD_BOXNOTIFY(wordwrap)
KIVO_FORWARD_BOXNOTIFY(useellipsis)
KIVO_FORWARD_BOXNOTIFY(autoscroll)
KIVO_FORWARD_BOXNOTIFY(wantsreturn)
KIVO_FORWARD_BOXNOTIFY(wantstab)
KIVO_FORWARD_BOXNOTIFY(textmargins)
KIVO_FORWARD_BOXNOTIFY(editonclick)
#undef KIVO_FORWARD_BOXNOTIFY

void PatcherComponent::boxnotify_grabfocus(t_object *box) {
    BoxComponent *b = layers().boxFor(box);
    if (!b) return;
    juce::Component *target = b->containedComponent ? &*b->containedComponent : b;
    if (!target->hasKeyboardFocus(true)) target->grabKeyboardFocus();
}

void PatcherComponent::boxnotify_outline(t_object *box) {
    if (layers().boxFor(box)) jbox_redraw(reinterpret_cast<t_jbox *>(box));
}

void PatcherComponent::boxnotify_inletoutlet(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box)) b->invalidateFrame();
}

void PatcherComponent::boxnotify_annotation(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box)) {
        b->invalidateFrame();
        b->repaint();
    }
}

void PatcherComponent::boxnotify_opaque(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box)) b->setOpaque(object_attr_getlong(box, gensym("opaque")) != 0);
}

void PatcherComponent::boxnotify_useimagebuffer(t_object *box) {
    if (BoxComponent *b = layers().boxFor(box))
        b->setBufferedToImage(object_attr_getlong(box, gensym("useimagebuffer")) != 0);
}

// ---------------------------------------------------------------------------
// Cord notices

void PatcherComponent::linenotify_newobject(t_object *line) {
    if (!line || !layers().lineLayer()) return;
    if (layers().lineFor(line)) linenotify_free(line);
    PatchlineComponent *l = layers().addLine(line, std::make_unique<PatchlineComponent>(this, line));
    layers().lineLayer()->addChildComponent(l);
    linenotify_hidden(line);
    setBoundsQelem();
}

void PatcherComponent::linenotify_free(t_object *line) {
    PatchlineComponent *l = layers().lineFor(line);
    gestures().forgetLine(l, line);
    if (!l) {
        setBoundsQelem();
        return;
    }
    if (mouseNearComponent == l) updateMouseNearParameters(HitNothing, nullptr, 0);
    notifyCanvasListeners(this, [this, l](PatcherComponentListener *x) { x->freeingLine(this, l); });

    fadeOutComponent(l, s_boxfadetime);
    // Deselect while the cord is still in its layer: deselection brings a
    // cord to the front of that layer.
    selection().lines().deselect(l);
    if (layers().lineLayer()) layers().lineLayer()->removeChildComponent(l);
    std::unique_ptr<PatchlineComponent> owned = layers().removeLine(line);
    if (mouseNearComponent == l) mouseNearComponent = nullptr;
    if (targetComponent == l) targetComponent = nullptr;

    if (BoxComponent *src = layers().boxFor(jpatchline_get_box1(line))) src->repaint();
    if (t_object *dst = jpatchline_get_box2(line))
        if (BoxComponent *d = layers().boxFor(dst)) d->repaint();

    gestures().releasePatchlineHandleComponentLine(l);
    owned.reset();
    setBoundsQelem();
}

void PatcherComponent::linenotify_hidden(t_object *line) {
    if (PatchlineComponent *l = layers().lineFor(line)) {
        bool visible = !getPresentation() && (!getLocked() || !jpatchline_get_hidden(line));
        if (visible) {
            l->updateComponentBounds();
            l->setVisible(true);
        } else {
            l->setVisible(false);
        }
    }
    setBoundsQelem();
}

void PatcherComponent::linenotify_linechanged(t_object *line) {
    if (PatchlineComponent *l = layers().lineFor(line)) {
        l->notify_linechanged();
        if (selection().lines().isSelected(l) && updateHandlesQelem) qelem_set(updateHandlesQelem);
    }
    setBoundsQelem();
}

void PatcherComponent::linenotify_color(t_object *line) {
    if (PatchlineComponent *l = layers().lineFor(line)) l->repaint();
}

void PatcherComponent::linenotify_addwiretap(t_object *line) {
    if (PatchlineComponent *l = layers().lineFor(line)) l->updateBadge();
}

void PatcherComponent::linenotify_removewiretap(t_object *line) {
    if (PatchlineComponent *l = layers().lineFor(line)) l->updateBadge();
}

void PatcherComponent::linenotify_pulsate(t_object *line) {
    if (PatchlineComponent *l = layers().lineFor(line)) l->updatePulsation();
}

void PatcherComponent::linenotify_watchpoint_gotmessage(t_object *line) {
    if (PatchlineComponent *l = layers().lineFor(line)) l->watchpointGotMessage();
}

// ---------------------------------------------------------------------------
// Component hooks

void PatcherComponent::visibilityChanged() {
    if (isShowing()) return;
    updateMouseNearParameters(HitNothing, nullptr, 0);
    freeCachedImages();
}

void PatcherComponent::parentHierarchyChanged() { visibilityChanged(); }
