/*
 * The canvas's mouse: presses, drags and releases on empty canvas (rubber
 * band, cords and their corners, the initial window's edges, auto-scroll,
 * hover records). What a box offers the canvas first: box_gestures.cpp.
 *
 *   idle --press--> pressed --first drag that moves--> rubber band | cord
 *        corner | window edge | box move | box size --release--> idle
 *
 * Invariants:
 *   - every press runs to a release that ends whatever the press began:
 *     a transaction the canvas opened (transactionOpen) is ended at the
 *     release, whether or not a drag came in between;
 *   - positions are kept in world-component pixels (mouseDownX, lastMouseX,
 *     rubberBand); offsets handed to the model are canvas units.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/jpatchercontroller.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/box_overlays.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/gesture_util.h"
#include "patcherview/canvas_listeners.h"
#include "patcherview/cord_overlays.h"
#include "patcherview/eventguard.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patchlinecomponent.h"
#include "prefs/preferences.h"

using kivo::pv::UiEvent;
using kivo::pv::UiEventScope;

using namespace kivo::pv::gesture;

namespace {

bool anySelectingModifier(const juce::MouseEvent &e) {
    // A press with Shift, Ctrl or the right button adds to the selection instead of replacing it.
    return e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isRightButtonDown();
}

// Repaints what differs between the band drawn at `from` and at `to`
// (world pixels; an empty one is not drawn): the inside both share, away
// from either outline, looks the same before and after, and on a long
// drag it is most of the band. Boxes whose selection changes repaint
// themselves.
void repaintBandChange(PatcherComponent *c, juce::Rectangle<int> from, juce::Rectangle<int> to) {
    if (!c->getContentComponent()) return;
    auto drawn = [](juce::Rectangle<int> r) { return r.getWidth() != 0 || r.getHeight() != 0; };
    juce::RectangleList<int> dirty;
    // Each band grows by one pixel so its one-pixel outline is inside the dirty area.
    if (drawn(from)) dirty.add(from.expanded(1));
    if (drawn(to)) dirty.add(to.expanded(1));
    // The shared interior, shrunk by one pixel on each band, is removed. For example, from (10,
    // 10, 100, 50) to (10, 10, 102, 50) removes (11, 11, 98, 48), leaving thin strips along the
    // edges.
    if (drawn(from) && drawn(to)) dirty.subtract(from.reduced(1).getIntersection(to.reduced(1)));
    juce::Point<int> origin;
    // The band is in world pixels, while the content repaints in its own coordinates, so the
    // world's origin inside the content is added.
    if (c->layers().world()) origin = c->getContentComponent()->getLocalPoint(c->layers().world(), origin);
    for (const juce::Rectangle<int> &r : dirty) c->getContentComponent()->repaint(r + origin);
}

// A cord's corner count; 0 for anything else.
long cornersOf(t_object *cord) { return cord ? object_attr_getlong(cord, gensym("nummidpoints")) : 0; }

} // namespace

// ---- empty canvas

MouseGestures::MouseGestures(PatcherComponent &c) : canvas(c) {}

MouseGestures::~MouseGestures() = default;

void MouseGestures::shutdown() {
    // A cord being drawn exists only for this canvas: it goes with it, and
    // so does the connection's transaction (the patcher outlives its views).
    if (!pendingLines.empty()) abandonPendingLine(true);
    activeLineHandle = nullptr;
    movingBoxes.clear();
}

void MouseGestures::mouseMove(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    lastEventModifiers = e.mods;
    const juce::Point<int> p = worldPoint(&canvas, e);
    lastMouseX = p.x;
    lastMouseY = p.y;
    addMousePositionToHistory(e);
    if (canvas.inspectorButton) {
        // Any pointer move removes a shown inspector button.
        delete canvas.inspectorButton;
        canvas.inspectorButton = nullptr;
    }
    if (!pendingLines.empty()) {
        // While cords are pending, a move only drags their loose end. No hover or cursor work
        // happens.
        updatePendingLinesEndpoint(t_pt{static_cast<double>(p.x), static_cast<double>(p.y)});
        return;
    }
    int segment = 1;
    const bool locked = canvas.getLocked();
    // A locked patcher open to cord editing offers a deleter on the cord
    // under the pointer (and takes it away off the cords).
    const bool lockedEdit = locked && canvas.patcher && object_attr_getchar(canvas.patcher, gensym("lockededit"));
    if (PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment)) {
        // Hover over a cord is recorded with a kind that depends on the lock. Canvas listeners
        // hear of it only while unlocked.
        canvas.updateMouseNearParameters(locked ? PatcherComponent::HitLineLocked : PatcherComponent::HitLine, line, segment);
        if (!locked) notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->mouseMoveOverLine(&canvas); });
        else if (lockedEdit) lockedLineEditMouseMove(e);
        return;
    }
    canvas.updateMouseNearParameters(PatcherComponent::HitNothing, nullptr, 0);
    if (locked) {
        if (lockedEdit) lockedLineEditMouseMove(e);
        return;
    }
    if (!canvas.getContentComponent()) return;
    bool w = false, h = false, device = false;
    // The cursor shows a resize shape over the initial window's right edge, bottom edge, or both
    // at once; otherwise it is the normal cursor.
    canSizeOpenRect(e, w, h, device);
    canvas.getContentComponent()->setMouseCursor(w && h ? juce::MouseCursor::BottomRightCornerResizeCursor
                                     : w    ? juce::MouseCursor::RightEdgeResizeCursor
                                     : h    ? juce::MouseCursor::BottomEdgeResizeCursor
                                            : juce::MouseCursor::NormalCursor);
}

void MouseGestures::mouseEnter(const juce::MouseEvent &e) { mouseMove(e); }

void MouseGestures::mouseExit(const juce::MouseEvent &) {
    UiEventScope scope(UiEvent::Mouse);
    canvas.updateMouseNearParameters(PatcherComponent::HitNothing, nullptr, 0);
}

void MouseGestures::mouseDown(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    lastEventModifiers = e.mods;
    int segment = -1;
    lineFinishedDuringClick = false;
    mouseIsDown = true;
    // Focus is grabbed only while the content is showing, so key commands reach the canvas after a
    // click.
    if (canvas.getContentComponent() && canvas.getContentComponent()->isShowing()) canvas.getContentComponent()->grabKeyboardFocus();
    lineClickToggle = false;
    lineAddedOnClick = false;

    const juce::Point<int> p = worldPoint(&canvas, e);
    mouseDownX = lastMouseX = p.x;
    mouseDownY = lastMouseY = p.y;
    // Swapping with an empty vector clears the history and releases its storage, so the new
    // gesture's history starts at the press.
    std::vector<juce::Point<float>>().swap(mouseHistory);
    addMousePositionToHistory(e);
    // A zero-size band at the press point counts as not drawn for repaintBandChange and
    // repaintDragRect.
    rubberBand = juce::Rectangle<int>(p.x, p.y, 0, 0);

    if (canvas.currentEditBox) canvas.currentEditBox->endEdit();
    canvas.setCurrentUseBox(nullptr);

    // A locked press does nothing more; its release goes to lockedMouseUp even if the view unlocks
    // in between.
    if (canvas.getLocked()) {
        lockedAtMouseDown = true;
        return;
    }
    lockedAtMouseDown = false;
    // Unlocked presses send startdrag; each path through mouseUp sends the matching enddrag.
    notifyView(&canvas, "startdrag");

    if (!pendingLines.empty()) {
        const t_pt world{static_cast<double>(p.x), static_cast<double>(p.y)};
        // Alt during a segmented connection removes one corner from the first pending cord, and
        // only when it has at least two. Index n - 2 is used when connecting from an outlet, else
        // 1. For example, 4 corners from an outlet removes corner 2.
        if (segmentedConnection && e.mods.isAltDown()) {
            t_object *first = pendingLines.front();
            const long n = cornersOf(first);
            if (n >= 2) {
                t_atom a;
                atom_setlong(&a, connectingFromOutlet ? n - 2 : 1);
                object_method_typed(first, gensym("removesegment"), 1, &a, nullptr);
            }
            return;
        }
        // Pressing on a box's inlet or outlet completes the cord, unless Command is held.
        if (!e.mods.isCommandDown() && (canvas.mouseNearKind == PatcherComponent::HitInlet || canvas.mouseNearKind == PatcherComponent::HitOutlet) &&
            dynamic_cast<BoxComponent *>(canvas.mouseNearComponent)) {
            finishPendingLine(e);
            return;
        }
        if (segmentedConnection) {
            // A segmented connection adds a corner at the press. If that emptied the pending
            // cords, the press continues as an ordinary one.
            insertPendingLineEndpoint(pendingLines.front(), world);
            if (!pendingLines.empty()) return;
        } else {
            // Without segments, a press anywhere else drops the cord being drawn.
            abandonPendingLine(false);
            return;
        }
    }

    if (!anySelectingModifier(e)) canvas.selection().boxes().deselectAll();

    if (PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment)) {
        handleClickOnPatchline(e, line, segment);
        return;
    }

    bool w = false, h = false, device = false;
    canSizeOpenRect(e, w, h, device);
    // Near an edge of the initial window, the press records which edges move and the rectangle at
    // press time. In device mode that rectangle holds the device width. Later drags size relative
    // to that rectangle.
    if (w || h) {
        sizingOpenRectWidth = w;
        sizingOpenRectHeight = h;
        sizingDeviceSize = device;
        t_rect r{};
        object_attr_get_rect(canvas.patcher, gensym("openrect"), &r);
        if (device) r.width = object_attr_getfloat(canvas.patcher, gensym("devicewidth"));
        openRectAtMouseDown = r;
        // At most one transaction is opened here; the release ends it.
        if (canvas.controller && !transactionOpen) {
            jpatchercontroller_begintransaction_localized(
                controllerOf(&canvas), gensym(device ? "Change Device Width" : "Change Initial Window Position"));
            transactionOpen = true;
        }
    } else if (!anySelectingModifier(e)) {
        // Cords are deselected only by a press on plain canvas without a selecting modifier.
        canvas.selection().lines().deselectAll();
    }
}

void MouseGestures::canSizeOpenRect(const juce::MouseEvent &e, bool &width, bool &height, bool &device) {
    long allowWidth = 1, allowHeight = 1;
    if (t_object *owner = canvas.view ? static_cast<t_object *>(object_attr_getobj(canvas.view, gensym("owner"))) : nullptr)
        object_method(owner, gensym("cansizeopenrect"), &allowWidth, &allowHeight);
    if (!allowWidth) width = false;
    if (!allowHeight) {
        height = false;
        device = true;
    }
    double x = 0, y = 0;
    const juce::Point<int> p = worldPoint(&canvas, e);
    canvas.worldToCanvas(p.x, p.y, x, y);
    t_rect r{};
    object_attr_get_rect(canvas.patcher, gensym("openrect"), &r);
    if (device) {
        r.width = object_attr_getfloat(canvas.patcher, gensym("devicewidth"));
        r.height = object_attr_getfloat(canvas.patcher, gensym("deviceheight"));
    }
    // The pointer counts as on the right edge within 2 canvas units, after truncation, and above
    // the bottom plus 2 (or anywhere when there is no height). For example, width 400 and height
    // 300: x 402.9 gives 2, and y 250 is under 302, so the width is sizeable. The outputs are only
    // ever set true here, so the caller starts them false.
    if (allowWidth && r.width > 0 && static_cast<long>(std::fabs(x - r.width)) <= 2 &&
        (r.height < 1 || y < r.height + 2))
        width = true;
    // The bottom edge is tested the same way, with the roles of x and y swapped.
    if (allowHeight && r.height != 0 && static_cast<long>(std::fabs(y - r.height)) <= 2 &&
        (r.width < 1 || x < r.width + 2))
        height = true;
}

void MouseGestures::mouseDrag(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    lastEventModifiers = e.mods;
    // Drags do nothing while a modal component blocks the canvas or while the view is locked.
    if (canvas.isCurrentlyBlockedByAnotherModalComponent() || canvas.getLocked()) return;
    // inMouseDrag is true only for the length of this call.
    inMouseDrag = true;
    handleDragAutoScroll(e);
    const juce::Point<int> p = worldPoint(&canvas, e);
    // A drag that does not change the world-pixel position changes nothing. The checks below run
    // in priority order: pending cords, then cord segment, then connection handle, then window
    // edge, then band.
    if (p.x != lastMouseX || p.y != lastMouseY) {
        if (!pendingLines.empty()) {
            updatePendingLinesEndpoint(t_pt{static_cast<double>(p.x), static_cast<double>(p.y)});
        } else if (draggedSegmentLine) {
            handleDragPatchline(e);
        } else if (activeLineHandle) {
            handleDragConnection(e);
        } else if (sizingOpenRectWidth || sizingOpenRectHeight) {
            double cx = 0, cy = 0, px = 0, py = 0;
            canvas.worldToCanvas(p.x, p.y, cx, cy);
            canvas.worldToCanvas(mouseDownX, mouseDownY, px, py);
            const t_rect &o = openRectAtMouseDown;
            // The new size is the size at press plus the pointer's travel in canvas units, at
            // least 5. For example, width 400 pressed at x 400 and dragged to 430 gives 430;
            // dragged to x 0 it gives 0, raised to 5.
            const double w = sizingOpenRectWidth ? std::max(5.0, o.width + cx - px) : o.width;
            const double h = sizingOpenRectHeight ? std::max(5.0, o.height + cy - py) : o.height;
            if (sizingDeviceSize) {
                t_atom a;
                atom_setfloat(&a, w);
                jpatchercontroller_setpatcherattr(controllerOf(&canvas), gensym("devicewidth"), 1, &a);
            } else {
                t_atom av[4];
                // The initial window keeps the origin it had at the press; only its width and
                // height follow the pointer.
                atom_setfloat(av, o.x);
                atom_setfloat(av + 1, o.y);
                atom_setfloat(av + 2, w);
                atom_setfloat(av + 3, h);
                jpatchercontroller_setpatcherattr(controllerOf(&canvas), gensym("openrect"), 4, av);
            }
        } else {
            // At the band's first step, every box and cord first drops any earlier mark, then the
            // selected ones are marked. Toggling is measured against that start.
            if (!rubberBandActive) {
                rubberBandActive = true;
                for (BoxComponent *bc : canvas.layers().boxes()) bc->getProperties().remove(canvas.PROP_SELECTED_AT_DRAG_START);
                for (PatchlineComponent *lc : canvas.layers().lines())
                    lc->getProperties().remove(canvas.PROP_SELECTED_AT_DRAG_START);
                for (SelectableComponent *s : canvas.selection().boxes().getItemArray())
                    s->getProperties().set(canvas.PROP_SELECTED_AT_DRAG_START, true);
                for (SelectableComponent *s : canvas.selection().lines().getItemArray())
                    s->getProperties().set(canvas.PROP_SELECTED_AT_DRAG_START, true);
            }
            const juce::Rectangle<int> before = rubberBand;
            // The band is normalized from the press to the pointer in any direction. For example,
            // press (100, 80) and pointer (60, 120) give (60, 80, 40, 40).
            rubberBand = juce::Rectangle<int>(std::min(p.x, mouseDownX), std::min(p.y, mouseDownY),
                                              std::abs(p.x - mouseDownX), std::abs(p.y - mouseDownY));
            repaintBandChange(&canvas, before, rubberBand);
            // Boxes are always considered, cords only with Alt, and Shift toggles against the
            // start.
            selectWithin(true, e.mods.isAltDown(), &rubberBand, e.mods.isShiftDown());
        }
        lastMouseX = p.x;
        lastMouseY = p.y;
        addMousePositionToHistory(e);
    }
    inMouseDrag = false;
}

void MouseGestures::selectWithin(bool boxes, bool lines, juce::Rectangle<int> *area, bool toggle) {
    if (canvas.getLocked()) return;
    const bool bgLocked = canvas.patcher && jpatcher_get_bglocked(canvas.patcher);
    const bool presentation = canvas.getPresentation();
    auto chosen = [&](juce::Component *c, bool hit) {
        // With toggle, an item ends selected when its hit differs from its state at band start.
        // For example, a box already selected and now inside the band is deselected.
        const bool was = static_cast<bool>(c->getProperties().getWithDefault(canvas.PROP_SELECTED_AT_DRAG_START, false));
        return toggle ? hit != was : hit;
    };
    if (boxes) {
        std::vector<SelectableComponent *> wanted;
        for (BoxComponent *bc : canvas.layers().boxes()) {
            if (!bc || !bc->box) continue;
            const bool background = jbox_get_background(bc->box) != 0;
            // Background boxes qualify only while the background is unlocked and its layer is
            // visible; other boxes need the box layer visible.
            const bool layerOk = background ? (!bgLocked && canvas.layers().backgroundBoxLayer() && canvas.layers().backgroundBoxLayer()->isVisible())
                                            : (canvas.layers().boxLayer() && canvas.layers().boxLayer()->isVisible());
            if (!layerOk || (presentation && !jbox_get_presentation(bc->box))) continue;
            // A null area selects every eligible box.
            if (!area) {
                wanted.push_back(bc);
                continue;
            }
            juce::Rectangle<int> r = canvas.layers().world() ? canvas.layers().world()->getLocalArea(bc, bc->getLocalBounds())
                                                    : bc->getBounds();
            // The box's margin is removed so only its body counts as hit.
            r = r.reduced(bc->getMarginForScreen());
            if (chosen(bc, r.intersects(*area))) wanted.push_back(bc);
        }
        // The whole selection is replaced each step, so boxes that leave the band become
        // deselected again.
        canvas.selection().boxes().setSelectedComponents(wanted);
    }
    // Cords are never selected in presentation.
    if (lines && !presentation) {
        std::vector<SelectableComponent *> wanted;
        if (canvas.layers().lineLayer() && canvas.layers().lineLayer()->isVisible())
            for (PatchlineComponent *lc : canvas.layers().lines()) {
                if (!lc) continue;
                int seg = 0;
                if (chosen(lc, !area || lc->intersects(*area, &seg))) wanted.push_back(lc);
            }
        canvas.selection().lines().setSelectedComponents(wanted);
    }
}

// The release of a press made while the view was locked: a second
// contextual click undoes the first's toggle; Command asks the menus to
// show the edit command anew.
void MouseGestures::lockedMouseUp(const juce::MouseEvent &e) {
    if (contextual(e)) {
        if (lineClickToggle) {
            lineClickToggle = false;
            mouseIsDown = false;
            return;
        }
        lineClickToggle = true;
    }
    mouseIsDown = false;
    if (e.mods.isCommandDown() && canvas.view) {
        t_atom a;
        atom_setsym(&a, gensym("edit"));
        object_method_typed(canvas.view, gensym("updatecommand"), 1, &a, nullptr);
    }
}

void MouseGestures::mouseUp(const juce::MouseEvent &e) {
    UiEventScope scope(UiEvent::Mouse);
    lastEventModifiers = e.mods;
    // The lock state at the press decides, not the state now.
    if (lockedAtMouseDown) {
        lockedMouseUp(e);
        return;
    }
    // Saved before clearing, for the palette, scaling and tail tests below.
    const bool hadRubberBand = rubberBandActive;
    rubberBandActive = false;

    if (!pendingLines.empty()) {
        // Segmented or continued connections keep their cords for the next click. Otherwise
        // Command abandons the cords and a plain release finishes them, and the rest of the
        // release is skipped.
        if ((segmentedConnection || continuedConnection) && !e.mods.isCommandDown()) {
            // The cords stay pending for the next click.
        } else {
            if (e.mods.isCommandDown()) abandonPendingLine(false);
            else finishPendingLine(e);
            mouseIsDown = false;
            notifyView(&canvas, "enddrag");
            return;
        }
    } else if (transactionOpen) {
        // Ends the transaction opened at the press, for window-edge sizing or a cord segment drag.
        if (canvas.controller) jpatchercontroller_endtransaction(controllerOf(&canvas));
        transactionOpen = false;
    } else if (!hadRubberBand && !e.mods.isAnyModifierKeyDown() && mouseDownHit == PatcherComponent::HitNothing &&
               previousMouseDownHit == PatcherComponent::HitNothing && e.getNumberOfClicks() >= 2 &&
               e.getLengthOfMousePress() < juce::MouseEvent::getDoubleClickTimeout()) {
        // A quick double click on bare canvas opens the palette. It needs no modifiers, no band,
        // this press and the one before both on nothing, and a press shorter than the double-click
        // timeout.
        showObjectPalette(e);
    }

    // Shift on an already selected cord deselects it at release, unless this same press had just
    // added it.
    if (!lineAddedOnClick && mouseDownHit == PatcherComponent::HitLine && e.mods.isShiftDown())
        if (auto *line = dynamic_cast<PatchlineComponent *>(clickedLine.getComponent());
            line && canvas.selection().lines().isSelected(line))
            canvas.selection().lines().deselect(line);

    // The tail is chosen before the state reset. Quiet (Command on bare canvas, unless a cord
    // finished during the click) skips the hover update. Toggle flips lineClickToggle and also
    // skips it.
    enum { Normal, Quiet, Toggle } tail = Normal;
    if (!pendingLines.empty() || mouseDownHit != PatcherComponent::HitNothing) tail = Normal;
    else if (e.mods.isCommandDown()) tail = lineFinishedDuringClick ? Normal : Quiet;
    else if (contextual(e)) {
        if (lineClickToggle) lineClickToggle = false;
        else tail = Toggle;
    }

    // Command at the end of a band toggles the scaling frame.
    if (hadRubberBand && e.mods.isCommandDown()) menu_scale();

    // Remembered for the double-click test of the next release.
    previousMouseDownHit = mouseDownHit;
    mouseDownHit = PatcherComponent::HitNothing;
    mouseDownSizingMode = PatcherComponent::SizeNone;
    clickedLine = nullptr;
    draggedSegmentIndex = 0;
    canvas.boundsUpdatesSuspended = false;
    sizingOpenRectWidth = sizingOpenRectHeight = false;
    lineAddedOnClick = false;
    const bool segmentDragged = draggedSegmentLine != nullptr;
    draggedSegmentLine = nullptr;

    repaintDragRect();
    // The band keeps its corner but loses its size, so painting and repaintDragRect skip it.
    rubberBand = juce::Rectangle<int>(rubberBand.getX(), rubberBand.getY(), 0, 0);
    notifyView(&canvas, "enddrag");
    // Bound updates held back during a segment drag are applied now.
    if (segmentDragged) canvas.doUpdateBounds();
    mouseIsDown = false;

    if (tail == Quiet) return;
    if (tail == Toggle) {
        lineClickToggle = true;
        return;
    }
    int segment = 0;
    // The ordinary tail refreshes hover from the cord under the pointer.
    PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment);
    if (line && pendingLines.empty()) {
        canvas.updateMouseNearParameters(PatcherComponent::HitLine, line, segment);
        notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->mouseUpOverLine(&canvas); });
    } else {
        canvas.updateMouseNearParameters(PatcherComponent::HitNothing, nullptr, 0);
    }
}

// ---- cords

PatchlineComponent *MouseGestures::getPatchLineForMouseEvent(const juce::MouseEvent &e, int *segment) {
    if (activeLineHandle) {
        // The handle knows its cord; the connecting gesture owns the handles.
        auto *h = dynamic_cast<PatchlineHandleComponent *>(activeLineHandle);
        // With a handle active, its cord is the answer, whatever lies under the pointer.
        return h ? h->patchlineComponent : nullptr;
    }
    if (!canvas.layers().lineLayer() || !canvas.layers().lineLayer()->isVisible()) return nullptr;
    auto test = [&](PatchlineComponent *lc) {
        if (!lc || !lc->isVisible()) return false;
        const juce::Point<int> p = e.getEventRelativeTo(lc).getPosition();
        int seg = 0;
        if (!lc->hitTest(p.x, p.y, &seg)) return false;
        if (segment) *segment = seg;
        return true;
    };
    // Selected cords are tested first, so a selected cord wins over unselected cords under the
    // same point.
    for (SelectableComponent *s : canvas.selection().lines().getItemArray())
        if (auto *lc = dynamic_cast<PatchlineComponent *>(s); test(lc)) return lc;
    for (PatchlineComponent *lc : canvas.layers().lines())
        if (test(lc)) return lc;
    return nullptr;
}

void MouseGestures::addMousePositionToHistory(const juce::MouseEvent &e) {
    const juce::Point<int> p = worldPoint(&canvas, e);
    double x = 0, y = 0;
    canvas.worldToCanvas(p.x, p.y, x, y);
    // The newest point goes first, in canvas units, and at most 10 are kept.
    mouseHistory.insert(mouseHistory.begin(), juce::Point<float>(static_cast<float>(x), static_cast<float>(y)));
    if (mouseHistory.size() > 10) mouseHistory.resize(10);
}

void MouseGestures::handleClickOnPatchline(const juce::MouseEvent &e, PatchlineComponent *line, int segment) {
    mouseDownHit = PatcherComponent::HitLine;
    mouseDownModifiers = e.mods;
    clickedLine = line;
    notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->mouseDownOverLine(&canvas); });
    if (!line) return;
    t_atom cord;
    atom_setobj(&cord, line->line);
    if (e.mods.isCommandDown() && segment > 0) {
        // Command on a segment past the first removes corner segment - 1 through the controller.
        if (canvas.controller) jpatchercontroller_removesegment(controllerOf(&canvas), &cord, segment - 1);
        return;
    }
    // Shift only adds a cord here; removing it waits for the release.
    if (e.mods.isShiftDown()) {
        if (!canvas.selection().lines().isSelected(line)) {
            canvas.selection().lines().addToSelection(line);
            lineAddedOnClick = true;
        }
        if (contextual(e) && canvas.selection().lines().getNumSelected() > 0) lineClickToggle = !lineClickToggle;
        return;
    }
    // A plain click on an unselected cord makes it the only selection. A click on a selected cord
    // keeps a multi-selection, so that it can be dragged as a whole.
    if (!canvas.selection().lines().isSelected(line)) {
        canvas.selection().deselectAll();
        canvas.selection().lines().addToSelection(line);
    }
    if (contextual(e)) {
        lineClickToggle = !lineClickToggle;
    } else if (segment >= 1 && segment < cornersOf(line->line)) {
        draggedSegmentLine = line;
        draggedSegmentIndex = segment;
        if (!transactionOpen && canvas.controller) {
            jpatchercontroller_begintransaction_localized(controllerOf(&canvas), gensym("movesegment"));
            transactionOpen = true;
        }
        // Marks the first move so the controller hears 1 exactly once per drag.
        firstSegmentStep = true;
    }
}

void MouseGestures::handleDragPatchline(const juce::MouseEvent &e) {
    // Suspended until the release, which calls doUpdateBounds.
    canvas.boundsUpdatesSuspended = true;
    const juce::Point<int> p = worldPoint(&canvas, e);
    double cx = 0, cy = 0, lx = 0, ly = 0;
    canvas.worldToCanvas(p.x, p.y, cx, cy);
    canvas.worldToCanvas(lastMouseX, lastMouseY, lx, ly);
    if (draggedSegmentLine && canvas.controller) {
        t_atom cord;
        atom_setobj(&cord, draggedSegmentLine->line);
        // The delta runs from the last pointer position, not from the press, in canvas units.
        jpatchercontroller_movesegment(controllerOf(&canvas), &cord, firstSegmentStep ? 1 : 0, draggedSegmentIndex,
                                       cx - lx, cy - ly);
    }
    firstSegmentStep = false;
    lastMouseX = p.x;
    lastMouseY = p.y;
    addMousePositionToHistory(e);
}

// ---- scrolling, the band, the palette

void MouseGestures::handleDragAutoScroll(const juce::MouseEvent &e) {
    if (!canvas.viewport) return;
    const juce::Point<int> p = e.getEventRelativeTo(canvas.getViewport()).getPosition();
    const int vw = canvas.viewport->getMaximumVisibleWidth(), vh = canvas.viewport->getMaximumVisibleHeight();
    // Inside the viewport nothing happens. Past an edge, auto-repeat every 50 ms keeps drag events
    // coming while the pointer rests.
    if (p.x > 0 && p.x < vw && p.y > 0 && p.y < vh) return;
    if (juce::Component *src = e.eventComponent) src->beginDragAutoRepeat(50);
    // The overshoot past the nearer edge, negative to the left and up.
    const int ox = p.x > vw ? p.x - vw : (p.x < 0 ? p.x : 0);
    const int oy = p.y > vh ? p.y - vh : (p.y < 0 ? p.y : 0);
    // Outward the step is capped at 100 only to the right and down.
    auto step = [](int over) { return over > 504 ? 100 : over / 5; };
    juce::Component *content = canvas.viewport->getViewedComponent();
    const int cw = content ? content->getWidth() : 0, ch = content ? content->getHeight() : 0;
    int x = canvas.viewport->getViewPositionX() + step(ox), y = canvas.viewport->getViewPositionY() + step(oy);
    // The view position is clamped between 0 and the content size minus the visible size.
    x = std::max(0, std::min(x, cw - vw));
    y = std::max(0, std::min(y, ch - vh));
    canvas.viewport->setViewPosition(x, y);
}

void MouseGestures::paintRubberBand(juce::Graphics &g) const {
    juce::Component *world = canvas.layers().world();
    if (!rubberBandActive || !world) return;
    juce::Graphics::ScopedSaveState state(g);
    // The band is in world pixels, so the origin moves to the world's position.
    g.setOrigin(world->getPosition());
    g.setColour(juce::Colours::white);
    g.drawRect(rubberBand, 1);
    g.setColour(PatcherComponent::getBoxActiveSelectionColour());
    g.fillRect(rubberBand);
}

void MouseGestures::repaintDragRect() {
    if (!canvas.getContentComponent() || (rubberBand.getWidth() == 0 && rubberBand.getHeight() == 0)) return;
    const juce::Point<int> tl =
        canvas.layers().world() ? canvas.getContentComponent()->getLocalPoint(canvas.layers().world(), rubberBand.getPosition())
                       : rubberBand.getPosition();
    // The one-pixel margin on each side covers the outline.
    canvas.getContentComponent()->repaint(tl.x - 1, tl.y - 1, rubberBand.getWidth() + 2, rubberBand.getHeight() + 2);
}

void MouseGestures::lockedLineEditMouseMove(const juce::MouseEvent &e) {
    int segment = 1;
    PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment);
    auto *old = dynamic_cast<PatchlineDeleterComponent *>(lockedLineDeleter.getComponent());
    // The same cord keeps its existing deleter; a different cord, or none, removes it.
    if (old && line && old->patchlineComponent.getComponent() == line) return;
    delete old;
    lockedLineDeleter = nullptr;
    if (!line) return;
    const juce::Point<int> at = e.getEventRelativeTo(&canvas).getPosition();
    // The deleter is 16 by 16 pixels, centred on the pointer in canvas pixels.
    auto *d = new PatchlineDeleterComponent(&canvas, line, at.x - 8, at.y - 8);
    canvas.addAndMakeVisible(d);
    d->setBounds(at.x - 8, at.y - 8, 16, 16);
    lockedLineDeleter = d;
}

void MouseGestures::showObjectPalette(const juce::MouseEvent &e) {
    const juce::Point<int> p = worldPoint(&canvas, e);
    double x = 0, y = 0;
    canvas.worldToCanvas(p.x, p.y, x, y);
    // Snaps to the grid only when the view's gridsnap is on.
    if (canvas.view && object_attr_getchar(canvas.view, gensym("gridsnap"))) jpatcher_snappointtogrid(canvas.patcher, &x, &y);
    if (!canvas.view) return;
    t_atom av[2];
    atom_setfloat(av, x);
    atom_setfloat(av + 1, y);
    object_method_typed(canvas.view, gensym("newobjectbox"), 2, av, nullptr);
}

void MouseGestures::menu_scale() {
    if (auto *frame = dynamic_cast<BoxScalingComponent *>(canvas.scalingComponent)) {
        const int mode = frame->mode;
        delete frame;
        canvas.scalingComponent = nullptr;
        // An existing frame is removed. If it was in mode 0 the call stops there; a frame in
        // another mode is replaced by a new mode 0 frame.
        if (mode == 0) return;
    }
    if (!canvas.layers().editingLayer()) return;
    auto *frame = new BoxScalingComponent(&canvas, 0);
    canvas.scalingComponent = frame;
    canvas.layers().editingLayer()->addAndMakeVisible(frame);
    frame->updateComponentBounds();
    canvas.selection().boxes().updateSelectionForView();
}

// ---- probes

juce::MouseEvent synthesizedMouseEvent(juce::Component *c, const char *what, juce::Point<float> pos, long modifiers,
                                       int clicks) {
    // These statics keep the last press across calls, so drag and up events carry its position and
    // time.
    static juce::Point<float> s_down;
    static juce::Time s_downTime;
    const bool down = std::strcmp(what, "down") == 0, drag = std::strcmp(what, "drag") == 0;
    juce::ModifierKeys mods = juce_modifiers_from_kivo_modifiers(modifiers);
    // Down and drag events get the left button unless a button is already given.
    if ((down || drag) && !mods.isAnyMouseButtonDown()) mods = mods.withFlags(juce::ModifierKeys::leftButtonModifier);
    const juce::Time now = juce::Time::getCurrentTime();
    if (down) {
        s_down = pos;
        s_downTime = now;
    }
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    // An event counts as dragged on drag, or on an up away from the press point.
    return juce::MouseEvent(source, pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, c, c, now, s_down, s_downTime, clicks,
                            drag || (std::strcmp(what, "up") == 0 && pos != s_down));
}


namespace {

// Delivers a synthesized event to c at its local point.
long deliver(juce::Component *c, const char *what, juce::Point<float> pos, long modifiers, int clicks) {
    const bool down = std::strcmp(what, "down") == 0, drag = std::strcmp(what, "drag") == 0;
    const juce::MouseEvent e = synthesizedMouseEvent(c, what, pos, modifiers, clicks);
    // Delivered straight to the component's handler, bypassing the desktop's event routing; an
    // unknown word returns -1.
    if (down) c->mouseDown(e);
    else if (drag) c->mouseDrag(e);
    else if (std::strcmp(what, "up") == 0) c->mouseUp(e);
    else if (std::strcmp(what, "move") == 0) c->mouseMove(e);
    else return -1;
    return 0;
}

} // namespace

long cgprobe_canvas_mouse(t_object *view, const char *what, double x, double y, long modifiers, long clicks) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getContentComponent() || !what) return -1;
    int cx = 0, cy = 0;
    pc->canvasToComponentPosition(pc->getContentComponent(), x, y, cx, cy);
    // The click count is raised to at least 1.
    return deliver(pc->getContentComponent(), what, {static_cast<float>(cx), static_cast<float>(cy)}, modifiers,
                   static_cast<int>(std::max(1L, clicks)));
}

long cgprobe_canvas_mouse_viewport(t_object *view, const char *what, int px, int py, long modifiers) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getContentComponent() || !pc->getViewport() || !what) return -1;
    // The point is given in viewport pixels and converted into the content component.
    const juce::Point<int> p = pc->getContentComponent()->getLocalPoint(pc->getViewport(), juce::Point<int>(px, py));
    return deliver(pc->getContentComponent(), what, p.toFloat(), modifiers, 1);
}

long cgprobe_handle_mouse(t_object *view, t_object *box, long mode, const char *what, double x, double y,
                          long modifiers) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->layers().editingLayer() || !what) return -1;
    BoxComponent *bc = pc->boxComponentFromBox(box);
    // Finds the sizing handle of that box with the requested mode; -1 when none matches.
    for (int i = 0; bc && i < pc->layers().editingLayer()->getNumChildComponents(); ++i) {
        auto *h = dynamic_cast<BoxSizingComponent *>(pc->layers().editingLayer()->getChildComponent(i));
        if (!h || h->boxComponent != bc || h->mode != mode) continue;
        int cx = 0, cy = 0;
        pc->canvasToComponentPosition(h, x, y, cx, cy);
        return deliver(h, what, {static_cast<float>(cx), static_cast<float>(cy)}, modifiers, 1);
    }
    return -1;
}

long cgprobe_state(t_object *view, long out[5]) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !out) return -1;
    // Copies a snapshot of the gesture state into out: transaction, moving, sizing, press, band.
    const MouseGestures::State state = pc->gestures().getState();
    out[0] = state.transactionOpen;
    out[1] = state.movingBoxes;
    out[2] = state.sizingBoxes;
    out[3] = state.mouseDown;
    out[4] = state.rubberBand;
    return 0;
}
