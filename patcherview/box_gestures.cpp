/*
 * What a box offers the canvas first. Every mouse event on a box component
 * or on a box's sizing handle comes here before the box's object sees it;
 * the answer says whether the box handles it as an interaction (true) or
 * the canvas took it as an editing gesture (false): select, move, size,
 * Option-duplicate, connect, arm text editing, the inspector button.
 *
 *   press --interaction (locked, Command, the box in use)--> the box has
 *         the press and its release; "unlockedinteraction" on until then
 *   press --editing--> pressed --drag--> move | size | duplicate+move |
 *         cord end follows --release--> idle
 *
 * Invariants:
 *   - a press sends "startdrag" and sets mouseIsDown; the matching release
 *     clears it and, unless the press was an interaction, sends "enddrag";
 *   - a move, a resize, a duplicate or a transaction begun during a drag
 *     ends at the release (endMoveBoxes, endSizeBoxes, endtransaction);
 *   - every step of a move or resize is relative to the press, not to the
 *     previous event.
 *
 * Main thread only.
 */
#include <cmath>
#include <vector>

#include "kivo/attr.h"
#include "patcherview/box_contextmenu.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "patcher/jpatcher.h"
#include "patcherview/canvas_keys.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/box_overlays.h"
#include "patcherview/eventguard.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_listeners.h"
#include "patcherview/cord_overlays.h"
#include "patcherview/gesture_util.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patchlinecomponent.h"
#include "patcherview/postcircularmenu.h"
#include "prefs/preferences.h"
#include "kernel/msgdebug_internal.h"

using namespace kivo::pv::gesture;

namespace {

// The outermost canvas of a nest of views shown inside boxes.
PatcherComponent *topLevelCanvas(PatcherComponent *c) {
    // Starts from c and replaces top with each enclosing PatcherComponent found further up, so the
    // outermost one wins. With no enclosing canvas the result is c itself, and a null c gives
    // null.
    PatcherComponent *top = c;
    for (auto *p = c ? c->findParentComponentOfClass<PatcherComponent>() : nullptr; p;
         p = p->findParentComponentOfClass<PatcherComponent>())
        top = p;
    return top;
}

// Reads the kernel's message-debug trace flag. While it is nonzero, mouseUp does not begin text
// editing on a box.
bool inTraceLoop() { return g_msg_debug_intraceloop.load(std::memory_order_relaxed) != 0; }

// Deletes the button and clears the canvas's pointer, so later checks see no button. With no
// button shown this does nothing.
void deleteInspectorButton(PatcherComponent *c) {
    if (c->getInspectorButton()) {
        delete c->getInspectorButton();
        c->setInspectorButton(nullptr);
    }
}

// A box whose object is separate (an object box) or a UI box that accepts
// boxes dragged onto it: the boxes the inspector button is offered for.
bool offersInspector(BoxComponent *b) {
    // A box whose object is the box itself is a UI box. For such a box, "dragtarget" is looked up
    // with zgetfn first, so it is only called when the box has that method.
    t_object *o = jbox_get_object(b->box);
    if (o && o != b->box) return true;
    return b->box && zgetfn(b->box, gensym("dragtarget")) && object_method(b->box, gensym("dragtarget")) != nullptr;
}

bool editingObjectBox(PatcherComponent *c, BoxComponent *b) {
    // True only for the box being edited whose object is of class "newobj". mouseMove hides the
    // inspector button for such a box.
    if (c->getCurrentEditBox() != b) return false;
    t_object *o = jbox_get_object(b->box);
    return o && object_classname(o) == gensym("newobj");
}

} // namespace

bool MouseGestures::mouseDown(const juce::MouseEvent &e, BoxComponent *b, HitTestResult hit, long index,
                                 bool fromBox) {
    lastEventModifiers = e.mods;
    // Ending an edit, hit tests and listeners below can delete the box component. alive then turns
    // null, and the later checks stop the press.
    juce::Component::SafePointer<BoxComponent> alive(b);
    const bool ignoresClick = b && b->box && jbox_get_ignoreclick(b->box);
    mouseIsDown = true;
    // The lock state at the press decides the rest of the gesture. mouseDrag and mouseUp read this
    // field, not the current lock.
    lockedAtMouseDown = canvas.getLocked();
    notifyView(&canvas, "startdrag");
    const juce::Point<int> p = worldPoint(&canvas, e);
    // The press position in world coordinates. mouseDrag converts it to canvas coordinates again
    // on every event to get the offset.
    mouseDownX = p.x;
    mouseDownY = p.y;
    lineClickToggle = false;

    // The box's object takes the press: a locked view, Command, or the box
    // already in use (but never its inlets and outlets while unlocked).
    bool interaction = false;
    // A press is never offered to the box while a cord is being drawn or on the sizing handle,
    // even in a locked view.
    const bool candidate = (lockedAtMouseDown || e.mods.isCommandDown() ||
                            (b == canvas.getCurrentUseBox() && hit != PatcherComponent::HitInlet && hit != PatcherComponent::HitOutlet)) &&
                           pendingLines.empty() && hit != PatcherComponent::HitSizeHandle;
    if (candidate && alive && b->box) {
        // A box that ignores clicks gives up the press here. This happens before the edit in the
        // nest is ended and before any selection change.
        if (ignoresClick) return false;
        // The flag is set before the box is asked and cleared again if the box's hit test finds
        // nothing at the point. While it stays set, mouseDrag and mouseUp return true at once
        // until the release clears it.
        setUnlockedInteraction(&canvas, true);
        double cx = 0, cy = 0;
        canvas.worldToCanvas(p.x, p.y, cx, cy);
        long kind = 0, which = 0;
        jbox_hittest(reinterpret_cast<t_jbox *>(b->box), canvas.view, 0, &kind, &which, cx, cy);
        interaction = kind != PatcherComponent::HitNothing;
        if (!interaction) setUnlockedInteraction(&canvas, false);
    }

    // Any press except on a sizing handle ends the text edit held by the outermost canvas's edit
    // owner. This can end an edit in another view of the nest, and it happens before the
    // interaction return, so an interaction press ends it too.
    if (hit != PatcherComponent::HitSizeHandle)
        if (PatcherComponent *top = topLevelCanvas(&canvas); top && top->editBoxOwner)
            if (BoxComponent *editing = top->editBoxOwner->currentEditBox) editing->endEdit();

    // Checked again because ending the edit may have removed this box component.
    if (!alive || !b->box) return false;
    if (interaction) return true;
    // A locked view has nothing to edit: a press its box did not take is
    // dropped (its release still sends "enddrag").
    if (lockedAtMouseDown) return false;

    bool pressed = true;
    // The caller found nothing, so the box's own hit test decides below, unless a cord is pending.
    // A pending cord takes the press whatever lies under it.
    if (hit == PatcherComponent::HitNothing) {
        deleteInspectorButton(&canvas);
        // Command or the box in use abandons the cord. Otherwise its end moves to the press: it
        // finishes on a hovered inlet or outlet of a box, gets a bend point in segmented mode, or
        // is abandoned.
        if (!pendingLines.empty()) {
            const t_pt world{static_cast<double>(p.x), static_cast<double>(p.y)};
            if (e.mods.isCommandDown() || b == canvas.getCurrentUseBox()) {
                abandonPendingLine(true);
            } else {
                updatePendingLinesEndpoint(world);
                if ((canvas.mouseNearKind == PatcherComponent::HitInlet || canvas.mouseNearKind == PatcherComponent::HitOutlet) &&
                    dynamic_cast<BoxComponent *>(canvas.mouseNearComponent))
                    finishPendingLine(e);
                else if (segmentedConnection && !pendingLines.empty())
                    insertPendingLineEndpoint(pendingLines.front(), world);
                else
                    abandonPendingLine(false);
            }
            // A press spent on a pending cord selects nothing and starts no move.
            pressed = false;
        } else {
            double cx = 0, cy = 0;
            canvas.worldToCanvas(p.x, p.y, cx, cy);
            long kind = 0, which = 0;
            jbox_hittest(reinterpret_cast<t_jbox *>(b->box), canvas.view, 0, &kind, &which, cx, cy);
            mouseDownHit = static_cast<PatcherComponent::HitTestResult>(kind);
            mouseDownSizingMode = static_cast<PatcherComponent::SizingMode>(which);
            // From here index is the inlet or outlet number the box reported, which
            // startConnecting uses below.
            index = which;
            // With the cord layer missing or hidden, inlets and outlets count as the box body, so
            // no cord can be started.
            if ((mouseDownHit == PatcherComponent::HitInlet || mouseDownHit == PatcherComponent::HitOutlet) && (!canvas.layers().lineLayer() || !canvas.layers().lineLayer()->isVisible()))
                mouseDownHit = PatcherComponent::HitBox;
            // Over the box body, a cord lying on top takes the click. The press then goes to the
            // cord and changes no box selection.
            if (mouseDownHit != PatcherComponent::HitInlet && mouseDownHit != PatcherComponent::HitOutlet) {
                int segment = 0;
                if (PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment)) {
                    handleClickOnPatchline(e, line, segment);
                    pressed = false;
                }
            }
        }
    } else {
        mouseDownHit = hit;
        // The caller's own hit is kept, and index doubles as the sizing mode for a handle press.
        mouseDownSizingMode = static_cast<PatcherComponent::SizingMode>(index);
    }

    // Ending an edit may replace the box component: go on with the one the
    // edit leaves, or stop after recording the position.
    if (pressed && canvas.currentEditBox) {
        // Another box being edited just ends its edit. The pressed box ends its own edit too,
        // unless the press is on its handle or an outlet, and the press continues with the
        // component the edit leaves.
        if (canvas.currentEditBox != b) {
            canvas.endEditBox();
        } else if (hit != PatcherComponent::HitSizeHandle && mouseDownHit != PatcherComponent::HitOutlet) {
            b = canvas.endEditBox();
            alive = b;
            if (!b) pressed = false;
        }
    }

    if (pressed && alive) {
        canvas.updateMouseNearParameters(mouseDownHit, b, index);
        mouseDownModifiers = e.mods;
        duplicateOnDrag = false;
        // An outlet always starts a cord; an inlet does so only on a non-contextual click. The
        // preference is flipped by Shift: with "segpatchcords" on and Shift held, the cord is not
        // segmented.
        if (mouseDownHit == PatcherComponent::HitOutlet || (mouseDownHit == PatcherComponent::HitInlet && !contextual(e))) {
            canvas.selection().deselectAll();
            segmentedConnection = (preferences_getlong("segpatchcords") != 0) != e.mods.isShiftDown();
            startConnecting(b->box, index, mouseDownHit == PatcherComponent::HitOutlet);
        } else if (mouseDownHit == PatcherComponent::HitInlet && canvas.patcher && jpatcher_is_box_namespace(reinterpret_cast<t_jpatcher *>(canvas.patcher))) {
            b->showInletMenu(index, 0);
        } else if (mouseDownHit != PatcherComponent::HitNothing) {
            // clickedLine marks the box this press is on. Selection below, mouseUp and forgetBox
            // all compare against it.
            clickedLine = b;
            notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->mouseDownOverBox(&canvas); });
        }
        if (alive && clickedLine.getComponent() == b) {
            // Shift adds an unselected box now and records that it did. mouseUp then deselects
            // only a box that was already selected at the press, so Shift-click toggles.
            if (e.mods.isShiftDown() && !e.mods.isAltDown()) {
                if (!canvas.selection().boxes().isSelected(b)) {
                    canvas.selection().boxes().addToSelection(b);
                    addedToSelectionOnMouseDown = true;
                }
            } else {
                const bool wasSelected = canvas.selection().boxes().isSelected(b);
                if (!wasSelected) {
                    canvas.selection().deselectAll();
                    canvas.selection().boxes().addToSelection(b);
                }
                // Text editing is armed for the release on an unmodified press that came from the
                // box component itself. It needs a second click on a selected box, or any such
                // click when the preference is on.
                if ((wasSelected || preferences_getlong("selecttextonclick_patching")) &&
                    !e.mods.isAnyModifierKeyDown() && fromBox)
                    editOnMouseUp = true;
            }
        }
    }

    // The press point becomes the last position, so a first drag event with no motion is dropped.
    // The history is emptied by swapping with an empty vector.
    lastMouseX = p.x;
    lastMouseY = p.y;
    std::vector<juce::Point<float>>().swap(mouseHistory);
    addMousePositionToHistory(e);
    // Every editing press returns false: the canvas keeps it.
    return false;
}

bool MouseGestures::mouseDrag(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    if (canvas.isCurrentlyBlockedByAnotherModalComponent()) return false;
    // The box took the press at mouseDown, so its drags stay with the box.
    if (canvas.getUnlockedInteraction()) return true;
    if (lockedAtMouseDown) return false;
    handleDragAutoScroll(e);
    const juce::Point<int> p = worldPoint(&canvas, e);
    // An event with no motion since the last one is dropped without updating anything.
    if (p.x == lastMouseX && p.y == lastMouseY) return false;
    double cx = 0, cy = 0, px = 0, py = 0;
    canvas.worldToCanvas(p.x, p.y, cx, cy);
    canvas.worldToCanvas(mouseDownX, mouseDownY, px, py);
    // The offset is measured from the press, not from the last event. With an identity conversion,
    // a press at (100, 50) and a pointer at (112, 47) give dx 12 and dy -3.
    const double dx = cx - px, dy = cy - py;
    if (connectOnDrag && b && b->box) {
        // A cord deferred to the first drag starts here; the stored sizing mode carries the inlet
        // or outlet index.
        connectOnDrag = false;
        startConnecting(b->box, mouseDownSizingMode, mouseDownHit == PatcherComponent::HitOutlet);
    }
    // One action per drag, in this order: a pending cord, a cord segment, a sizing handle, then a
    // box.
    if (!pendingLines.empty()) {
        updatePendingLinesEndpoint(t_pt{static_cast<double>(p.x), static_cast<double>(p.y)});
    } else if (draggedSegmentLine) {
        handleDragPatchline(e);
    } else if (mouseDownHit == PatcherComponent::HitSizeHandle) {
        // Sizing begins once per gesture: with the edited box alone while a box is in edit, else
        // with the whole selection.
        if (!sizingBoxesActive) {
            if (canvas.currentEditBox && canvas.currentEditBox->box) {
                t_atom a;
                atom_setobj(&a, canvas.currentEditBox->box);
                beginSizeBoxes(1, &a, true, mouseDownSizingMode);
            } else {
                beginSizeSelectedBoxes(true, mouseDownSizingMode);
            }
        }
        sizeBoxes(dx, dy);
    } else if (mouseDownHit == PatcherComponent::HitBox) {
        if (mouseDownModifiers.isAltDown() && !duplicateOnDrag) {
            // Below 4 pixels from the press, an Option drag does nothing. Once past it,
            // duplicateOnDrag makes the copy happen only once per press.
            if (e.getDistanceFromDragStart() < 4) return false;
            duplicateOnDrag = true;
            auto *ctl = controllerOf(&canvas);
            // The transaction stays open across the drag; mouseUp closes it.
            if (!transactionOpen && ctl) {
                jpatchercontroller_begintransaction_command(ctl, gensym("dup"));
                transactionOpen = true;
            }
            std::vector<t_atom> av;
            for (SelectableComponent *s : canvas.selection().boxes().getItemArray())
                if (auto *bc = dynamic_cast<BoxComponent *>(s); bc && bc->box) {
                    t_atom a;
                    atom_setobj(&a, bc->box);
                    av.push_back(a);
                }
            if (ctl && !av.empty()) {
                // The copies land exactly on the originals: the drag places them.
                const long was = jpatchercontroller_disableoffset(ctl, 1);
                canvas.keyCommands().forgetLastDuplicate();
                // The controller selects the copies in the view it is given.
                jpatchercontroller_setpatcherview(ctl, canvas.view);
                jpatchercontroller_duplicateboxes(ctl, static_cast<long>(av.size()), av.data());
                // The view is set only for the duplicate call and cleared right after.
                jpatchercontroller_setpatcherview(ctl, nullptr);
                jpatchercontroller_disableoffset(ctl, was);
            }
        }
        // The move begins after duplicating, on the current selection, which is then the copies.
        if (!movingBoxesActive) beginMoveSelectedBoxes(true);
        moveBoxes(dx, dy);
    }
    lastMouseX = p.x;
    lastMouseY = p.y;
    addMousePositionToHistory(e);
    return false;
}

bool MouseGestures::mouseUp(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    if (canvas.getUnlockedInteraction()) {
        setUnlockedInteraction(&canvas, false);
        mouseIsDown = false;
        return true;
    }
    // Beginning an edit, the inlet menu or the box menu may delete the canvas; self turns null if
    // so.
    juce::Component::SafePointer<PatcherComponent> self(&canvas);
    bool connection = false;
    if (!pendingLines.empty()) {
        connection = true;
        // A cord is finished here only after a real drag. A plain click leaves it pending to
        // follow the pointer, and segmented or continued cords finish on a later press.
        if (!e.mouseWasClicked() && !segmentedConnection && !continuedConnection) finishPendingLine(e);
    } else if (b && clickedLine.getComponent() == b && mouseDownHit == PatcherComponent::HitBox && !movingBoxesActive &&
               !sizingBoxesActive && !lockedAtMouseDown && !duplicateOnDrag) {
        if (e.mods.isShiftDown()) {
            if (!addedToSelectionOnMouseDown) canvas.selection().boxes().deselect(b);
        } else if (e.mods.isAltDown()) {
            b->help();
        } else if (!contextual(e)) {
            canvas.selection().deselectAll();
            juce::Component::SafePointer<BoxComponent> box(b);
            // On a plain click the selection is cleared first. Editing begins only if armed and
            // outside a trace loop, and a box that does not start editing is selected again, so it
            // ends up alone in the selection or in edit.
            const bool editing = editOnMouseUp && !inTraceLoop() && b->beginEdit(nullptr);
            if (!self) return false;
            if (!editing && box) canvas.selection().boxes().addToSelection(b);
        }
    } else if (b && mouseDownHit == PatcherComponent::HitInlet && e.mouseWasClicked()) {
        if (canvas.patcher && jpatcher_is_box_namespace(reinterpret_cast<t_jpatcher *>(canvas.patcher)) && !contextual(e) && !mouseDownModifiers.isPopupMenu()) {
            b->showInletMenu(mouseDownSizingMode, mouseDownModifiers.isAltDown() ? 1 : 0);
            if (!self) return false;
        }
    }
    if (!self) return false;
    // A contextual release on a box schedules the box menu, which is shown after the reset below.
    // If the toggle is still set because that menu has not returned, this release only clears it
    // and returns early.
    if (mouseDownHit == PatcherComponent::HitBox && contextual(e) && !e.mods.isAltDown() && !connection) {
        if (lineClickToggle) {
            lineClickToggle = false;
            mouseIsDown = false;
            return false;
        }
        lineClickToggle = true;
        contextMenuBox = b;
    }

    // Keeps the press kind after the reset below.
    previousMouseDownHit = mouseDownHit;
    mouseDownHit = PatcherComponent::HitNothing;
    mouseDownSizingMode = static_cast<PatcherComponent::SizingMode>(0);
    clickedLine = nullptr;
    rubberBandActive = editOnMouseUp = duplicateOnDrag = addedToSelectionOnMouseDown = false;
    canvas.boundsUpdatesSuspended = connectOnDrag = false;
    draggedSegmentIndex = 0;
    // Captured before clearing, so the canvas bounds are updated after a cord segment was dragged.
    const bool segmentDragged = draggedSegmentLine != nullptr;
    draggedSegmentLine = nullptr;

    // The duplicate transaction closes before sizing and moving end.
    if (transactionOpen) {
        if (canvas.controller) jpatchercontroller_endtransaction(controllerOf(&canvas));
        transactionOpen = false;
    }
    if (sizingBoxesActive) endSizeBoxes();
    if (movingBoxesActive) endMoveBoxes();
    if (!connection) notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->mouseUpOverBox(&canvas); });
    if (segmentDragged) canvas.doUpdateBounds();
    notifyView(&canvas, "enddrag");
    mouseIsDown = false;
    // The menu opens last, after "enddrag" and after mouseIsDown is cleared. contextMenuBox is
    // cleared before it opens.
    if (auto *menuBox = dynamic_cast<BoxComponent *>(contextMenuBox.getComponent())) {
        contextMenuBox = nullptr;
        box_unlocked_contextmenu(menuBox, &canvas);
        // The menu has closed, so the next context click opens it again.
        if (self) lineClickToggle = false;
    }
    return false;
}

bool MouseGestures::mouseMove(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    if (canvas.getLocked()) {
        // A locked view keeps no locked-cord hover once the pointer moves over a box, and the box
        // handles the move.
        if (canvas.mouseNearKind == PatcherComponent::HitLineLocked) canvas.updateMouseNearParameters(PatcherComponent::HitNothing, nullptr, 0);
        return true;
    }
    const juce::Point<int> p = worldPoint(&canvas, e);
    // While a cord is pending, its loose end follows the pointer and hover is left unchanged.
    if (!pendingLines.empty()) {
        updatePendingLinesEndpoint(t_pt{static_cast<double>(p.x), static_cast<double>(p.y)});
        return false;
    }
    if (!b || !b->box) return false;
    double cx = 0, cy = 0;
    canvas.worldToCanvas(p.x, p.y, cx, cy);
    long kind = 0, which = 0;
    jbox_hittest(reinterpret_cast<t_jbox *>(b->box), canvas.view, 0, &kind, &which, cx, cy);
    const auto hit = static_cast<PatcherComponent::HitTestResult>(kind);
    juce::Component::SafePointer<BoxComponent> alive(b);
    // Over the body or outside the box shape, a cord under the pointer takes the hover instead of
    // the box.
    if (hit == PatcherComponent::HitNothing || hit == PatcherComponent::HitBox) {
        int segment = 1;
        if (PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment)) {
            canvas.updateMouseNearParameters(PatcherComponent::HitLine, line, 0);
            return false;
        }
    }
    canvas.updateMouseNearParameters(hit, b, which);
    if (hit == PatcherComponent::HitBox) notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->mouseMoveOverBox(&canvas); });
    // Listeners may have deleted the box.
    if (!alive) return false;

    const auto &m = e.mods;
    // Shown only for an unmodified hover over the body of one box. That needs the box to be
    // unselected or the only selection, outside presentation, not an object box being edited, and
    // the pointer over the button spot.
    const bool show = (offersInspector(b)) && !canvas.getPresentation() && !editingObjectBox(&canvas, b) && hit == PatcherComponent::HitBox &&
                      !m.isShiftDown() && !m.isAltDown() && !m.isCommandDown() &&
                      PostCircularMenu::isPointOverButton(b, e) && canvas.selection().boxes().getNumSelected() <= 1;
    auto *button = dynamic_cast<InspectorButtonComponent *>(canvas.inspectorButton);
    if (show) {
        // A button shown for another box is deleted and made again for this one.
        if (button && button->boxComponent != b) {
            deleteInspectorButton(&canvas);
            button = nullptr;
        }
        // canvas.inspectorButton holds the button from here, and deleteInspectorButton frees it.
        // No button is made without an editing layer.
        if (!button && canvas.layers().editingLayer()) {
            button = new InspectorButtonComponent(b);
            canvas.inspectorButton = button;
            canvas.layers().editingLayer()->addAndMakeVisible(button);
        }
        if (button) button->updateComponentBounds();
    } else {
        deleteInspectorButton(&canvas);
    }
    return false;
}

bool MouseGestures::mouseEnter(const juce::MouseEvent &e, BoxComponent *) {
    lastEventModifiers = e.mods;
    if (canvas.getLocked()) return true;
    notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->mouseEnterBox(&canvas); });
    return false;
}

bool MouseGestures::mouseExit(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    // Clearing the hover tells the listeners the inlet or outlet area was left.
    canvas.updateMouseNearParameters(PatcherComponent::HitNothing, nullptr, 0);
    // Hover is cleared in every case. Only an unlocked view without an interaction resets the
    // cursor and returns false.
    if (canvas.getUnlockedInteraction() || canvas.getLocked()) return true;
    if (b) b->setMouseCursor(juce::MouseCursor::NormalCursor);
    return false;
}

bool MouseGestures::mouseDoubleClick(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    // A double click goes to the box when the view is locked, Command is held, or the box is in
    // use; otherwise the canvas takes it.
    if (canvas.getLocked() || e.mods.isCommandDown()) return true;
    return b && b == canvas.getCurrentUseBox();
}

// Wheel moves go to the box only in a locked view.
bool MouseGestures::mouseWheelMove(const juce::MouseEvent &, float, float, BoxComponent *) { return canvas.getLocked(); }

void MouseGestures::showCircleMenuFor(BoxComponent *b) {
    juce::Component::SafePointer<PatcherComponent> self(&canvas);
    PostCircularMenu::show(b, &canvas);
    // The menu may delete the canvas.
    if (!self) return;
    deleteInspectorButton(&canvas);
    // The menu took the pointer away: hover is recomputed from where it is.
    juce::MouseInputSource src = juce::Desktop::getInstance().getMainMouseSource();
    // A fake move is skipped while dragging, so a drag in progress is not disturbed.
    if (!src.isDragging()) src.triggerFakeMove();
}

// ---- probes

long bgprobe_hover(t_object *view, long *kind, t_object **object, long *index) {
    PatcherComponent *pc = patcherview_canvas(view);
    // -1 when the view has no canvas; the out values are then left untouched.
    if (!pc) return -1;
    if (kind) *kind = pc->getMouseNearKind();
    if (index) *index = pc->getMouseNearIndex();
    if (object) {
        *object = nullptr;
        // A hovered box gives its box object and a hovered cord its line object; anything else
        // gives null.
        if (auto *b = dynamic_cast<BoxComponent *>(pc->getMouseNearComponent())) *object = b->box;
        else if (auto *l = dynamic_cast<PatchlineComponent *>(pc->getMouseNearComponent())) *object = l->line;
    }
    return 0;
}

t_object *bgprobe_inspector(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    auto *button = pc ? dynamic_cast<InspectorButtonComponent *>(pc->getInspectorButton()) : nullptr;
    return button && button->boxComponent ? button->boxComponent->box : nullptr;
}

long bgprobe_press_inspector(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    auto *button = pc ? dynamic_cast<InspectorButtonComponent *>(pc->getInspectorButton()) : nullptr;
    if (!button) return -1;
    const juce::Point<float> centre = button->getLocalBounds().getCentre().toFloat();
    // A synthesized press at the button's centre goes straight to the button.
    button->mouseDown(synthesizedMouseEvent(button, "down", centre, 0, 1));
    return 0;
}

long bgprobe_box_answers(t_object *view, t_object *box, long modifiers, long *doubleclick, long *wheel) {
    PatcherComponent *pc = patcherview_canvas(view);
    BoxComponent *bc = pc ? pc->boxComponentFromBox(box) : nullptr;
    if (!bc) return -1;
    const juce::MouseEvent e = synthesizedMouseEvent(bc, "move", {2, 2}, modifiers, 2);
    // Each answer is the gesture's return value: 1 when the box gets the event, 0 when the canvas
    // keeps it.
    if (doubleclick) *doubleclick = pc->gestures().mouseDoubleClick(e, bc);
    if (wheel) *wheel = pc->gestures().mouseWheelMove(e, 0, 1, bc);
    return 0;
}

t_object *bgprobe_locked_deleter(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    auto *d = pc ? dynamic_cast<PatchlineDeleterComponent *>(pc->gestures().getLockedLineDeleter()) : nullptr;
    // Null when no deleter is shown or its cord component is gone.
    PatchlineComponent *line = d ? d->patchlineComponent.getComponent() : nullptr;
    return line ? line->line : nullptr;
}

void MouseGestures::forgetBox(BoxComponent *b, t_object *box) {
    // Searches from the end and removes one matching entry.
    for (size_t i = movingBoxes.size(); i-- > 0;)
        if (movingBoxes[i] == b) {
            movingBoxes.erase(movingBoxes.begin() + static_cast<long>(i));
            break;
        }
    // The release is synthesized at the press position with the press modifiers, so mouseUp runs
    // its full reset for this box.
    if (clickedLine.getComponent() == b) {
        // The box under a held button goes away: finish the press as a
        // release, so a move or size gesture ends and its transaction
        // closes.
        kivo::pv::UiEventScope scope(kivo::pv::UiEvent::Mouse);
        juce::Time now = juce::Time::getCurrentTime();
        juce::Point<float> at(static_cast<float>(mouseDownX), static_cast<float>(mouseDownY));
        juce::MouseEvent e(juce::Desktop::getInstance().getMainMouseSource(), at, mouseDownModifiers,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                           juce::MouseInputSource::defaultTiltY, b, b, now, at, now, 1, false);
        mouseUp(e, b);
    }
    // Hover handles that point at the removed box are cleared, so they no longer refer to it.
    if (activeLineHandle == b) activeLineHandle = nullptr;
    if (handleBox == box) handleBox = nullptr;
}

void MouseGestures::forgetLine(PatchlineComponent *l, t_object *line) {
    // Walks backward so an erase does not skip the next entry. It removes every pending entry for
    // the cord.
    for (size_t i = pendingLines.size(); i-- > 0;)
        if (pendingLines[i] == line) pendingLines.erase(pendingLines.begin() + static_cast<long>(i));
    // With no component, only pending cords are cleared.
    if (!l) return;
    if (draggedSegmentLine == l) draggedSegmentLine = nullptr;
    if (activeLineHandle == l) activeLineHandle = nullptr;
}
