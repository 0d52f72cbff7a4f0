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
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "patcher/jpatcher.h"
#include "patcherview/box_gestures_probe.h"
#include "patcherview/box_overlays.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_listeners.h"
#include "patcherview/cord_overlays.h"
#include "patcherview/gesture_util.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patchlinecomponent.h"
#include "patcherview/postcircularmenu.h"
#include "prefs/preferences.h"
#include "kernel/msgdebug_internal.h"

using namespace kivo::pv::gesture;

namespace {

// The outermost canvas of a nest of views shown inside boxes.
PatcherComponent *topLevelCanvas(PatcherComponent *c) {
    PatcherComponent *top = c;
    for (auto *p = c ? c->findParentComponentOfClass<PatcherComponent>() : nullptr; p;
         p = p->findParentComponentOfClass<PatcherComponent>())
        top = p;
    return top;
}

bool inTraceLoop() { return g_msg_debug_intraceloop.load(std::memory_order_relaxed) != 0; }

void deleteInspectorButton(PatcherComponent *c) {
    if (c->inspectorButton) {
        delete c->inspectorButton;
        c->inspectorButton = nullptr;
    }
}

// A box whose object is separate (an object box) or a UI box that accepts
// boxes dragged onto it: the boxes the inspector button is offered for.
bool offersInspector(BoxComponent *b) {
    t_object *o = jbox_get_object(b->box);
    if (o && o != b->box) return true;
    return b->box && zgetfn(b->box, gensym("dragtarget")) && object_method(b->box, gensym("dragtarget")) != nullptr;
}

bool editingObjectBox(PatcherComponent *c, BoxComponent *b) {
    if (c->currentEditBox != b) return false;
    t_object *o = jbox_get_object(b->box);
    return o && object_classname(o) == gensym("newobj");
}

} // namespace

bool PatcherComponent::mouseDown(const juce::MouseEvent &e, BoxComponent *b, HitTestResult hit, long index,
                                 bool fromBox) {
    lastEventModifiers = e.mods;
    juce::Component::SafePointer<BoxComponent> alive(b);
    const bool ignoresClick = b && b->box && jbox_get_ignoreclick(b->box);
    mouseIsDown = true;
    lockedAtMouseDown = getLocked();
    notifyView(this, "startdrag");
    const juce::Point<int> p = worldPoint(this, e);
    mouseDownX = p.x;
    mouseDownY = p.y;
    lineClickToggle = false;

    // The box's object takes the press: a locked view, Command, or the box
    // already in use (but never its inlets and outlets while unlocked).
    bool interaction = false;
    const bool candidate = (lockedAtMouseDown || e.mods.isCommandDown() ||
                            (b == getCurrentUseBox() && hit != HitInlet && hit != HitOutlet)) &&
                           pendingLines.empty() && hit != HitSizeHandle;
    if (candidate && alive && b->box) {
        if (ignoresClick) return false;
        setUnlockedInteraction(this, true);
        double cx = 0, cy = 0;
        worldToCanvas(p.x, p.y, cx, cy);
        long kind = 0, which = 0;
        jbox_hittest(reinterpret_cast<t_jbox *>(b->box), view, 0, &kind, &which, cx, cy);
        interaction = kind != HitNothing;
        if (!interaction) setUnlockedInteraction(this, false);
    }

    if (hit != HitSizeHandle)
        if (PatcherComponent *top = topLevelCanvas(this); top && top->editBoxOwner)
            if (BoxComponent *editing = top->editBoxOwner->currentEditBox) editing->endEdit();

    if (!alive || !b->box) return false;
    if (interaction) return true;
    // A locked view has nothing to edit: a press its box did not take is
    // dropped (its release still sends "enddrag").
    if (lockedAtMouseDown) return false;

    bool pressed = true;
    if (hit == HitNothing) {
        deleteInspectorButton(this);
        if (!pendingLines.empty()) {
            const t_pt world{static_cast<double>(p.x), static_cast<double>(p.y)};
            if (e.mods.isCommandDown() || b == getCurrentUseBox()) {
                abandonPendingLine(true);
            } else {
                updatePendingLinesEndpoint(world);
                if ((mouseNearKind == HitInlet || mouseNearKind == HitOutlet) &&
                    dynamic_cast<BoxComponent *>(mouseNearComponent))
                    finishPendingLine(e);
                else if (segmentedConnection && !pendingLines.empty())
                    insertPendingLineEndpoint(pendingLines.front(), world);
                else
                    abandonPendingLine(false);
            }
            pressed = false;
        } else {
            double cx = 0, cy = 0;
            worldToCanvas(p.x, p.y, cx, cy);
            long kind = 0, which = 0;
            jbox_hittest(reinterpret_cast<t_jbox *>(b->box), view, 0, &kind, &which, cx, cy);
            mouseDownHit = static_cast<HitTestResult>(kind);
            mouseDownSizingMode = static_cast<SizingMode>(which);
            index = which;
            if ((mouseDownHit == HitInlet || mouseDownHit == HitOutlet) && (!lineLayer || !lineLayer->isVisible()))
                mouseDownHit = HitBox;
            if (mouseDownHit != HitInlet && mouseDownHit != HitOutlet) {
                int segment = 0;
                if (PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment)) {
                    handleClickOnPatchline(e, line, segment);
                    pressed = false;
                }
            }
        }
    } else {
        mouseDownHit = hit;
        mouseDownSizingMode = static_cast<SizingMode>(index);
    }

    // Ending an edit may replace the box component: go on with the one the
    // edit leaves, or stop after recording the position.
    if (pressed && currentEditBox) {
        if (currentEditBox != b) {
            endEditBox();
        } else if (hit != HitSizeHandle && mouseDownHit != HitOutlet) {
            b = endEditBox();
            alive = b;
            if (!b) pressed = false;
        }
    }

    if (pressed && alive) {
        updateMouseNearParameters(mouseDownHit, b, index);
        mouseDownModifiers = e.mods;
        duplicateOnDrag = false;
        if (mouseDownHit == HitOutlet || (mouseDownHit == HitInlet && !contextual(e))) {
            deselectAll(this);
            segmentedConnection = (preferences_getlong("segpatchcords") != 0) != e.mods.isShiftDown();
            startConnecting(b->box, index, mouseDownHit == HitOutlet);
        } else if (mouseDownHit == HitInlet && patcher && jpatcher_is_box_namespace(reinterpret_cast<t_jpatcher *>(patcher))) {
            b->showInletMenu(index, 0);
        } else if (mouseDownHit != HitNothing) {
            clickedLine = b;
            notifyCanvasListeners(this, [&](PatcherComponentListener *l) { l->mouseDownOverBox(this); });
        }
        if (alive && clickedLine.getComponent() == b) {
            if (e.mods.isShiftDown() && !e.mods.isAltDown()) {
                if (!selectedBoxes.isSelected(b)) {
                    selectedBoxes.addToSelection(b);
                    addedToSelectionOnMouseDown = true;
                }
            } else {
                const bool wasSelected = selectedBoxes.isSelected(b);
                if (!wasSelected) {
                    deselectAll(this);
                    selectedBoxes.addToSelection(b);
                }
                if ((wasSelected || preferences_getlong("selecttextonclick_patching")) &&
                    !e.mods.isAnyModifierKeyDown() && fromBox)
                    editOnMouseUp = true;
            }
        }
    }

    lastMouseX = p.x;
    lastMouseY = p.y;
    std::vector<juce::Point<float>>().swap(mouseHistory);
    addMousePositionToHistory(e);
    return false;
}

bool PatcherComponent::mouseDrag(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    if (isCurrentlyBlockedByAnotherModalComponent()) return false;
    if (getUnlockedInteraction()) return true;
    if (lockedAtMouseDown) return false;
    handleDragAutoScroll(e);
    const juce::Point<int> p = worldPoint(this, e);
    if (p.x == lastMouseX && p.y == lastMouseY) return false;
    double cx = 0, cy = 0, px = 0, py = 0;
    worldToCanvas(p.x, p.y, cx, cy);
    worldToCanvas(mouseDownX, mouseDownY, px, py);
    const double dx = cx - px, dy = cy - py;
    if (connectOnDrag && b && b->box) {
        connectOnDrag = false;
        startConnecting(b->box, mouseDownSizingMode, mouseDownHit == HitOutlet);
    }
    if (!pendingLines.empty()) {
        updatePendingLinesEndpoint(t_pt{static_cast<double>(p.x), static_cast<double>(p.y)});
    } else if (draggedSegmentLine) {
        handleDragPatchline(e);
    } else if (mouseDownHit == HitSizeHandle) {
        if (!sizingBoxesActive) {
            if (currentEditBox && currentEditBox->box) {
                t_atom a;
                atom_setobj(&a, currentEditBox->box);
                beginSizeBoxes(1, &a, true, mouseDownSizingMode);
            } else {
                beginSizeSelectedBoxes(true, mouseDownSizingMode);
            }
        }
        sizeBoxes(dx, dy);
    } else if (mouseDownHit == HitBox) {
        if (mouseDownModifiers.isAltDown() && !duplicateOnDrag) {
            if (e.getDistanceFromDragStart() < 4) return false;
            duplicateOnDrag = true;
            auto *ctl = controllerOf(this);
            if (!transactionOpen && ctl) {
                jpatchercontroller_begintransaction_command(ctl, gensym("dup"));
                transactionOpen = true;
            }
            std::vector<t_atom> av;
            for (SelectableComponent *s : selectedBoxes.getItemArray())
                if (auto *bc = dynamic_cast<BoxComponent *>(s); bc && bc->box) {
                    t_atom a;
                    atom_setobj(&a, bc->box);
                    av.push_back(a);
                }
            if (ctl && !av.empty()) {
                // The copies land exactly on the originals: the drag places them.
                const long was = jpatchercontroller_disableoffset(ctl, 1);
                lastDuplicateSpan.width = lastDuplicateSpan.height = 0;
                // The controller selects the copies in the view it is given.
                jpatchercontroller_setpatcherview(ctl, view);
                jpatchercontroller_duplicateboxes(ctl, static_cast<long>(av.size()), av.data());
                jpatchercontroller_setpatcherview(ctl, nullptr);
                jpatchercontroller_disableoffset(ctl, was);
            }
        }
        if (!movingBoxesActive) beginMoveSelectedBoxes(true);
        moveBoxes(dx, dy);
    }
    lastMouseX = p.x;
    lastMouseY = p.y;
    addMousePositionToHistory(e);
    return false;
}

bool PatcherComponent::mouseUp(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    if (getUnlockedInteraction()) {
        setUnlockedInteraction(this, false);
        mouseIsDown = false;
        return true;
    }
    juce::Component::SafePointer<PatcherComponent> self(this);
    bool connection = false;
    if (!pendingLines.empty()) {
        connection = true;
        if (!e.mouseWasClicked() && !segmentedConnection && !continuedConnection) finishPendingLine(e);
    } else if (b && clickedLine.getComponent() == b && mouseDownHit == HitBox && !movingBoxesActive &&
               !sizingBoxesActive && !lockedAtMouseDown && !duplicateOnDrag) {
        if (e.mods.isShiftDown()) {
            if (!addedToSelectionOnMouseDown) selectedBoxes.deselect(b);
        } else if (e.mods.isAltDown()) {
            b->help();
        } else if (!contextual(e)) {
            deselectAll(this);
            juce::Component::SafePointer<BoxComponent> box(b);
            const bool editing = editOnMouseUp && !inTraceLoop() && b->beginEdit(nullptr);
            if (!self) return false;
            if (!editing && box) selectedBoxes.addToSelection(b);
        }
    } else if (b && mouseDownHit == HitInlet && e.mouseWasClicked()) {
        if (patcher && jpatcher_is_box_namespace(reinterpret_cast<t_jpatcher *>(patcher)) && !contextual(e) && !mouseDownModifiers.isPopupMenu()) {
            b->showInletMenu(mouseDownSizingMode, mouseDownModifiers.isAltDown() ? 1 : 0);
            if (!self) return false;
        }
    }
    if (!self) return false;
    if (mouseDownHit == HitBox && contextual(e) && !e.mods.isAltDown() && !connection) {
        if (lineClickToggle) {
            lineClickToggle = false;
            mouseIsDown = false;
            return false;
        }
        lineClickToggle = true;
    }

    previousMouseDownHit = mouseDownHit;
    mouseDownHit = HitNothing;
    mouseDownSizingMode = static_cast<SizingMode>(0);
    clickedLine = nullptr;
    rubberBandActive = editOnMouseUp = duplicateOnDrag = addedToSelectionOnMouseDown = false;
    boundsUpdatesSuspended = connectOnDrag = false;
    draggedSegmentIndex = 0;
    const bool segmentDragged = draggedSegmentLine != nullptr;
    draggedSegmentLine = nullptr;

    if (transactionOpen) {
        if (controller) jpatchercontroller_endtransaction(controllerOf(this));
        transactionOpen = false;
    }
    if (sizingBoxesActive) endSizeBoxes();
    if (movingBoxesActive) endMoveBoxes();
    if (!connection) notifyCanvasListeners(this, [&](PatcherComponentListener *l) { l->mouseUpOverBox(this); });
    if (segmentDragged) doUpdateBounds();
    notifyView(this, "enddrag");
    mouseIsDown = false;
    return false;
}

bool PatcherComponent::mouseMove(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    if (getLocked()) {
        if (mouseNearKind == HitLineLocked) updateMouseNearParameters(HitNothing, nullptr, 0);
        return true;
    }
    const juce::Point<int> p = worldPoint(this, e);
    if (!pendingLines.empty()) {
        updatePendingLinesEndpoint(t_pt{static_cast<double>(p.x), static_cast<double>(p.y)});
        return false;
    }
    if (!b || !b->box) return false;
    double cx = 0, cy = 0;
    worldToCanvas(p.x, p.y, cx, cy);
    long kind = 0, which = 0;
    jbox_hittest(reinterpret_cast<t_jbox *>(b->box), view, 0, &kind, &which, cx, cy);
    const auto hit = static_cast<HitTestResult>(kind);
    juce::Component::SafePointer<BoxComponent> alive(b);
    if (hit == HitNothing || hit == HitBox) {
        int segment = 1;
        if (PatchlineComponent *line = getPatchLineForMouseEvent(e, &segment)) {
            updateMouseNearParameters(HitLine, line, 0);
            return false;
        }
    }
    updateMouseNearParameters(hit, b, which);
    if (hit == HitBox) notifyCanvasListeners(this, [&](PatcherComponentListener *l) { l->mouseMoveOverBox(this); });
    if (!alive) return false;

    const auto &m = e.mods;
    const bool show = (offersInspector(b)) && !getPresentation() && !editingObjectBox(this, b) && hit == HitBox &&
                      !m.isShiftDown() && !m.isAltDown() && !m.isCommandDown() &&
                      PostCircularMenu::isPointOverButton(b, e) && selectedBoxes.getNumSelected() <= 1;
    auto *button = dynamic_cast<InspectorButtonComponent *>(inspectorButton);
    if (show) {
        if (button && button->boxComponent != b) {
            deleteInspectorButton(this);
            button = nullptr;
        }
        if (!button && editingLayer) {
            button = new InspectorButtonComponent(b);
            inspectorButton = button;
            editingLayer->addAndMakeVisible(button);
        }
        if (button) button->updateComponentBounds();
    } else {
        deleteInspectorButton(this);
    }
    return false;
}

bool PatcherComponent::mouseEnter(const juce::MouseEvent &e, BoxComponent *) {
    lastEventModifiers = e.mods;
    if (getLocked()) return true;
    notifyCanvasListeners(this, [&](PatcherComponentListener *l) { l->mouseEnterBox(this); });
    return false;
}

bool PatcherComponent::mouseExit(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    // Clearing the hover tells the listeners the inlet or outlet area was left.
    updateMouseNearParameters(HitNothing, nullptr, 0);
    if (getUnlockedInteraction() || getLocked()) return true;
    if (b) b->setMouseCursor(juce::MouseCursor::NormalCursor);
    return false;
}

bool PatcherComponent::mouseDoubleClick(const juce::MouseEvent &e, BoxComponent *b) {
    lastEventModifiers = e.mods;
    if (getLocked() || e.mods.isCommandDown()) return true;
    return b && b == getCurrentUseBox();
}

bool PatcherComponent::mouseWheelMove(const juce::MouseEvent &, float, float, BoxComponent *) { return getLocked(); }

void PatcherComponent::showCircleMenuFor(BoxComponent *b) {
    juce::Component::SafePointer<PatcherComponent> self(this);
    PostCircularMenu::show(b, this);
    if (!self) return;
    deleteInspectorButton(this);
    // The menu took the pointer away: hover is recomputed from where it is.
    juce::MouseInputSource src = juce::Desktop::getInstance().getMainMouseSource();
    if (!src.isDragging()) src.triggerFakeMove();
}

// ---- probes

long bgprobe_hover(t_object *view, long *kind, t_object **object, long *index) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    if (kind) *kind = pc->mouseNearKind;
    if (index) *index = pc->mouseNearIndex;
    if (object) {
        *object = nullptr;
        if (auto *b = dynamic_cast<BoxComponent *>(pc->mouseNearComponent)) *object = b->box;
        else if (auto *l = dynamic_cast<PatchlineComponent *>(pc->mouseNearComponent)) *object = l->line;
    }
    return 0;
}

t_object *bgprobe_inspector(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    auto *button = pc ? dynamic_cast<InspectorButtonComponent *>(pc->inspectorButton) : nullptr;
    return button && button->boxComponent ? button->boxComponent->box : nullptr;
}

long bgprobe_press_inspector(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    auto *button = pc ? dynamic_cast<InspectorButtonComponent *>(pc->inspectorButton) : nullptr;
    if (!button) return -1;
    const juce::Point<float> centre = button->getLocalBounds().getCentre().toFloat();
    button->mouseDown(synthesizedMouseEvent(button, "down", centre, 0, 1));
    return 0;
}

long bgprobe_box_answers(t_object *view, t_object *box, long modifiers, long *doubleclick, long *wheel) {
    PatcherComponent *pc = patcherview_canvas(view);
    BoxComponent *bc = pc ? pc->boxComponentFromBox(box) : nullptr;
    if (!bc) return -1;
    const juce::MouseEvent e = synthesizedMouseEvent(bc, "move", {2, 2}, modifiers, 2);
    if (doubleclick) *doubleclick = pc->mouseDoubleClick(e, bc);
    if (wheel) *wheel = pc->mouseWheelMove(e, 0, 1, bc);
    return 0;
}

t_object *bgprobe_locked_deleter(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    auto *d = pc ? dynamic_cast<PatchlineDeleterComponent *>(pc->lockedLineDeleter.getComponent()) : nullptr;
    PatchlineComponent *line = d ? d->patchlineComponent.getComponent() : nullptr;
    return line ? line->line : nullptr;
}
