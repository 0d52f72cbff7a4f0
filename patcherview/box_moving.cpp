/*
 * Moving and sizing boxes: the canvas's side of a drag of selected boxes
 * or of a sizing handle (also driven by the arrow keys and the scaling
 * frame).
 *
 *   idle --beginMoveBoxes--> moving --moveBoxes*--> moving --endMoveBoxes--> idle
 *   idle --beginSizeBoxes--> sizing --sizeBoxes*--> sizing --endSizeBoxes--> idle
 *
 * Invariants:
 *   - while moving or sizing, every component in movingBoxes carries its
 *     start rectangle (PROP_START_*) and PROP_SIZING_BOX, and each step is
 *     computed from that start, never from the previous step, so rounding
 *     does not creep;
 *   - a gesture begun with no transaction open opens one, and
 *     finishMoveOrSizeObjects ends it: one gesture, one undo step;
 *   - boundsUpdatesSuspended holds from the begin to the finish;
 *   - what a step would otherwise rebuild each time (start rectangles, the
 *     cords with corners between moving boxes, the boxes that answer the
 *     drag-over query) is worked out once per gesture and dropped by
 *     finishMoveOrSizeObjects; a step checks each cached box or cord is
 *     still on the canvas before it touches it.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "kivo/attr.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/box_overlays.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_listeners.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"
#include "prefs/translation.h"

namespace {

// Reinterprets the canvas's controller object as the controller type that the transaction and
// setboxrect calls take.
t_jpatchercontroller *movingControllerOf(const PatcherComponent *c) {
    return reinterpret_cast<t_jpatchercontroller *>(c->getController());
}

// The gesture edits whichever rectangle the canvas is showing, so the same drag changes
// presentation_rect in presentation mode and patching_rect otherwise.
t_symbol *gestureRectAttribute(const PatcherComponent *c) {
    return gensym(c->getPresentation() ? "presentation_rect" : "patching_rect");
}

// A missing property reads as 0.0, so a component that was never collected gives an all-zero
// rectangle rather than failing.
double prop(juce::Component *c, const juce::Identifier &id) {
    return static_cast<double>(c->getProperties().getWithDefault(id, 0.0));
}

t_rect startRectOf(juce::Component *c) {
    return {prop(c, PatcherComponent::PROP_START_X), prop(c, PatcherComponent::PROP_START_Y),
            prop(c, PatcherComponent::PROP_START_WIDTH), prop(c, PatcherComponent::PROP_START_HEIGHT)};
}

// The lookup starts from the untranslated word, and the word is also used when the lookup leaves
// the text null, so a missing entry still yields a usable label.
std::string lookup(const char *table, const char *word) {
    const char *text = word;
    localize_lookupstring(gensym(table), gensym(word), &text);
    return text ? text : word;
}


// Selected items that are not box components, or whose box is gone, are left out, so the result
// can be shorter than the selection.
std::vector<t_atom> selectedBoxAtoms(PatcherComponent *c) {
    std::vector<t_atom> av;
    for (SelectableComponent *s : c->selection().boxes().getItemArray())
        if (auto *bc = dynamic_cast<BoxComponent *>(s); bc && bc->box) {
            t_atom a;
            atom_setobj(&a, bc->box);
            av.push_back(a);
        }
    return av;
}

// The ID is the box's address in hex plus a fixed suffix. findChildWithID can therefore map a box
// back to its badge without a separate table of components.
juce::String badgeId(t_object *box) {
    char id[64];
    std::snprintf(id, sizeof id, "%lx_dofbadge", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(box)));
    return id;
}



// An existing badge is only re-placed over its box's current bounds. It is not rebuilt.
void replaceBadge(juce::Component *badge) {
    if (auto *z = dynamic_cast<ZoomableComponent *>(badge)) z->updateComponentBounds();
}




// The query goes to the box's inner object when it has one, and otherwise to the box itself. A
// nonzero answer means the receiver accepts the other box being dropped on it.
long askFeedback(t_object *box, t_object *other) {
    return reinterpret_cast<long>(object_method(jbox_get_object(box) ? jbox_get_object(box) : box,
                                                gensym("testdragoverfeedback"), other));
}


} // namespace

// Records where each box starts and lists the components, last atom first.
void MouseGestures::collectMovingBoxes(long count, t_atom *boxes) {
    t_symbol *attr = gestureRectAttribute(&canvas);
    // Walks the atoms from last to first, so movingBoxes ends up in reverse order and its front()
    // is the box of the last atom. Atoms with no component, or whose rectangle cannot be read (a
    // nonzero return), are skipped.
    for (long i = count - 1; i >= 0; --i) {
        t_object *box = jpatcher_boxfromatom(canvas.patcher, boxes + i);
        BoxComponent *bc = box ? canvas.boxComponentFromBox(box) : nullptr;
        t_rect r{};
        if (!bc || jbox_get_rect_for_sym(box, attr, &r) != 0) continue;
        auto &props = bc->getProperties();
        props.set(PatcherComponent::PROP_START_X, r.x);
        props.set(PatcherComponent::PROP_START_Y, r.y);
        props.set(PatcherComponent::PROP_START_WIDTH, r.width);
        props.set(PatcherComponent::PROP_START_HEIGHT, r.height);
        props.set(PatcherComponent::PROP_SIZING_BOX, true);
        // The same start rectangle is also kept in a map, so startRectFor can answer without going
        // through the component's property set.
        gestureStartRects[bc] = r;
        movingBoxes.push_back(bc);
    }
}

juce::Component *MouseGestures::findBadge(t_object *box) {
    // Only this file makes badges, and it notes each box it gives one:
    // most boxes never have one, and the search by text is not free.
    if (!canvas.layers().patchingOverlayLayer() || !dragoverBadged.count(box)) return nullptr;
    if (juce::Component *b = canvas.layers().patchingOverlayLayer()->findChildWithID(badgeId(box))) return b;
    // The set said this box had a badge, but the layer no longer holds one with that ID, so the
    // stale entry is dropped and later lookups skip the search.
    dragoverBadged.erase(box);
    return nullptr;
}

// The badge is deleted directly, which also takes it out of the overlay layer. The box is
// forgotten even when no badge was found.
void MouseGestures::deleteBadge(t_object *box) {
    if (juce::Component *b = findBadge(box)) delete b;
    dragoverBadged.erase(box);
}

// Falls back to the component's start properties, which read as zeros for a box collected by
// another path.
t_rect MouseGestures::startRectFor(BoxComponent *bc) {
    auto it = gestureStartRects.find(bc);
    return it != gestureStartRects.end() ? it->second : startRectOf(bc);
}

// The boxes that understand the feedback query, in the patcher's order,
// found once per gesture: a step then only tests their rectangles against
// each moving box instead of walking the whole patcher per moving box.
const std::vector<t_atom> &MouseGestures::feedbackBoxes() {
    // The cache lives until finishMoveOrSizeObjects clears both the flag and the vector. The flag
    // is set first, so an empty result is cached too.
    if (dragoverCandidatesReady) return dragoverCandidates;
    dragoverCandidatesReady = true;
    std::vector<t_atom> &av = dragoverCandidates;
    av.clear();
    t_jpatcher *px = jpatcher_cast(canvas.patcher);
    jpatcher_each(px ? px->boxes : nullptr, [&](t_object *b) {
        t_atom a;
        atom_setobj(&a, b);
        av.push_back(a);
        return false;
    });
    long n = static_cast<long>(av.size());
    // jpatcher_understands keeps only the atoms whose objects answer the query, packs them at the
    // front and writes the new count back into n. The resize drops the tail.
    if (n) jpatcher_understands(canvas.patcher, gensym("testdragoverfeedback"), &n, av.data());
    av.resize(static_cast<size_t>(n));
    return av;
}

// The boxes whose rectangles meet r and that understand the feedback
// query, in the patcher's order.
std::vector<t_object *> MouseGestures::feedbackCandidates(t_symbol *attr, t_rect r) {
    std::vector<t_object *> out;
    const std::vector<t_atom> &all = feedbackBoxes();
    if (all.empty()) return out;
    std::vector<t_atom> av;
    av.reserve(all.size());
    // A box freed during the gesture has left the canvas's table.
    for (const t_atom &a : all)
        if (canvas.layers().boxFor(static_cast<t_object *>(atom_getobj(&a)))) av.push_back(a);
    long n = static_cast<long>(av.size());
    if (!n) return out;
    // This narrows av in place to the boxes whose rectangle under attr meets r, and updates n in
    // the same way as the understands call above.
    jpatcher_rectintersectsboxrect(canvas.patcher, &r, attr, &n, av.data());
    for (long i = 0; i < n; ++i) out.push_back(static_cast<t_object *>(atom_getobj(av.data() + i)));
    return out;
}

// The fully connected cords of the moving boxes that have corners, found
// on the gesture's first step that moves: the boxes and cords do not
// change while the mouse drags them.
const std::vector<t_object *> &MouseGestures::cornerCords() {
    if (gestureCornerCordsReady) return gestureCornerCords;
    gestureCornerCordsReady = true;
    gestureCornerCords.clear();
    std::vector<t_atom> av;
    av.reserve(movingBoxes.size());
    for (BoxComponent *bc : movingBoxes)
        if (bc && bc->box) {
            t_atom a;
            atom_setobj(&a, bc->box);
            av.push_back(a);
        }
    long n = 0;
    t_atom *lines = nullptr;
    // A nonzero return or a null array leaves the cache empty. Whatever array the call hands back
    // is freed below in either case.
    if (jpatcher_getfullyconnectedlines(canvas.patcher, static_cast<long>(av.size()), av.data(), &n, &lines) == 0 &&
        lines) {
        for (long i = 0; i < n; ++i) {
            auto *cord = static_cast<t_object *>(atom_getobj(lines + i));
            // Only cords with at least one midpoint are kept, because only their corners need
            // moving by hand.
            if (cord && object_attr_getlong(cord, gensym("nummidpoints")) > 0) gestureCornerCords.push_back(cord);
        }
    }
    if (lines) sysmem_freeptr(lines);
    return gestureCornerCords;
}

// During a mouse drag, the modifiers come from the last mouse event. Otherwise, as for arrow keys,
// they come from the keyboard's current state.
juce::ModifierKeys MouseGestures::gestureModifiers() const {
    return mouseIsDown ? lastEventModifiers : juce::ModifierKeys::currentModifiers;
}

// Takes the dragged edges and makes them keep the start rectangle's width to height ratio. A start
// width or height of zero or less leaves the edges as they are. For a side handle, the other axis
// grows evenly about the start centre. For example, a 100×50 box at y=0 dragged right to width 140
// gives e=(50·140/100−50)/2=10, so top=−10 and bottom=60.
void constrainAspectRatio(PatcherComponent::SizingMode mode, double &left, double &top, double &right,
                          double &bottom, t_rect &start) {
    const double W = start.width, H = start.height;
    if (W <= 0 || H <= 0) return;
    switch (mode) {
    case PatcherComponent::SizeRight:
    case PatcherComponent::SizeLeft: {
        const double e = (H * (right - left) / W - H) / 2;
        top = start.y - e;
        bottom = start.y + H + e;
        return;
    }
    case PatcherComponent::SizeTop:
    case PatcherComponent::SizeBottom: {
        const double e = (W * (bottom - top) / H - W) / 2;
        left = start.x - e;
        right = start.x + W + e;
        return;
    }
    case PatcherComponent::SizeTopLeft:
    case PatcherComponent::SizeTopRight:
    case PatcherComponent::SizeBottomRight:
    case PatcherComponent::SizeBottomLeft: {
        const bool dragLeft = mode == PatcherComponent::SizeTopLeft || mode == PatcherComponent::SizeBottomLeft;
        const bool dragTop = mode == PatcherComponent::SizeTopLeft || mode == PatcherComponent::SizeTopRight;
        const double w = right - left, h = bottom - top;
        // For a corner, the axis that grew relatively more leads. Example: start 100×50, dragged
        // to 120×80, so h/H=1.6 is more than w/W=1.2. The width becomes 160, measured from the
        // corner that stays fixed.
        if (h / H > w / W) {
            const double nw = W * h / H;
            if (dragLeft) left = right - nw;
            else right = left + nw;
        } else {
            const double nh = H * w / W;
            if (dragTop) top = bottom - nh;
            else bottom = top + nh;
        }
        return;
    }
    default: return;
    }
}

// ---- moving

void MouseGestures::beginMoveSelectedBoxes(bool byMouse) {
    std::vector<t_atom> av = selectedBoxAtoms(&canvas);
    if (av.empty()) return;
    beginMoveBoxes(static_cast<long>(av.size()), av.data(), lookup("transactions", "Move").c_str(), byMouse);
}

void MouseGestures::beginMoveBoxes(long count, t_atom *boxes, const char *verb, bool byMouse) {
    // A begin that arrives while a move is running ends that move and starts nothing, so the
    // caller has to begin again.
    if (movingBoxesActive) {
        endMoveBoxes();
        return;
    }
    // A transaction is opened only if none is open and there is a controller, so a gesture begun
    // inside an open transaction joins it. The name is the verb plus the localized "box" or
    // "boxes", clipped to 63 characters.
    if (!transactionOpen && canvas.controller) {
        std::string name = std::string(verb ? verb : "") + " " + lookup("things", count < 2 ? "box" : "boxes");
        if (name.size() > 63) name.resize(63);
        jpatchercontroller_begintransaction(movingControllerOf(&canvas), name.c_str());
        transactionOpen = true;
    }
    collectMovingBoxes(count, boxes);
    movingBoxesActive = true;
    // This marks the next moveBoxes call as the first of the gesture, which changes the argument
    // passed to the cord moves there.
    firstMoveStep = true;
    notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->moveBoxBegin(&canvas, byMouse); });
    if (canvas.view) object_notify(canvas.view, gensym("startmoveboxes"), nullptr);
    canvas.boundsUpdatesSuspended = true;
}

// dx and dy are the total offset from the gesture's start, not the change since the last step.
// movePatching is true when the patching rectangle itself moves, either in patching mode or for
// fresh duplicates.
void MouseGestures::moveBoxes(double dx, double dy) {
    if (!movingBoxesActive || movingBoxes.empty()) return;
    const bool presentation = canvas.getPresentation();
    const bool movePatching = duplicateOnDrag || !presentation;

    // Shift locks the move to one axis, but only cancels the smaller axis while it stays under 10
    // units. With dx=25 and dy=4, dy becomes 0. With dx=25 and dy=12, both stay. When the two are
    // equal, dy is the one tested. Values are truncated toward zero first.
    if (gestureModifiers().isShiftDown()) {
        const long ix = static_cast<long>(dx), iy = static_cast<long>(dy);
        if (std::labs(iy) > std::labs(ix)) {
            if (std::labs(ix) < 10) dx = 0;
        } else if (std::labs(iy) < 10) {
            dy = 0;
        }
    }

    // The first box's patching rectangle is read before any write, so the offset that actually
    // happened can be measured afterwards and applied to the cord corners.
    juce::Component::SafePointer<BoxComponent> first(movingBoxes.front());
    t_rect firstBefore{};
    if (movePatching && first) jbox_get_patching_rect(first->box, &firstBefore);

    auto *ctl = movingControllerOf(&canvas);
    t_symbol *mainAttr = gensym(presentation ? "presentation_rect" : "patching_rect");
    t_symbol *otherAttr = gensym(presentation ? "patching_rect" : "presentation_rect");
    // Snapped before anything is written, so that each box is written once
    // per step. Every box takes the same step, so the first one tells it.
    if (first && first->box) {
        const t_rect s = startRectFor(first);
        t_rect cur{};
        jbox_get_rect_for_sym(first->box, mainAttr, &cur);
        double snapX = 0, snapY = 0;
        // The snap is worked out from the first box's pending move relative to where it is now.
        // The correction is added to dx and dy, so every box shifts by the same snapped amount.
        snapCanvasMoveStep(&canvas, s.x + dx - cur.x, s.y + dy - cur.y, snapX, snapY);
        dx += snapX;
        dy += snapY;
    }
    jpatcher_beginbulkupdate(canvas.patcher);
    // Loops over a copy, so any change to movingBoxes during the writes does not disturb the
    // iteration.
    for (BoxComponent *bc : std::vector<BoxComponent *>(movingBoxes)) {
        if (!bc || !bc->box) continue;
        t_atom a;
        atom_setobj(&a, bc->box);
        const t_rect s = startRectFor(bc);
        t_rect cur{};
        jbox_get_rect_for_sym(bc->box, mainAttr, &cur);
        // Only the position comes from the start rectangle. The width and height are the current
        // ones.
        t_rect n{s.x + dx, s.y + dy, cur.width, cur.height};
        // sx and sy are this step's own increment. The other rectangle is shifted by that
        // increment, because it has no start rectangle to work from.
        const double sx = n.x - cur.x, sy = n.y - cur.y;
        jpatchercontroller_setboxrect(ctl, 1, &a, mainAttr, &n);
        if (duplicateOnDrag) {
            // Fresh duplicates: the other rectangle follows step by step.
            t_rect o{};
            if (jbox_get_rect_for_sym(bc->box, otherAttr, &o) == 0) {
                o.x += sx;
                o.y += sy;
                jpatchercontroller_setboxrect(ctl, 1, &a, otherAttr, &o);
            }
        }
    }
    jpatcher_finishbulkupdate(canvas.patcher);
    notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->movedBox(&canvas); });

    // The cord corners move by the first box's real patching displacement after snapping. When
    // nothing moved, the cords are left alone.
    if (movePatching && first && first->box) {
        t_rect firstAfter{};
        jbox_get_patching_rect(first->box, &firstAfter);
        const double ox = firstAfter.x - firstBefore.x, oy = firstAfter.y - firstBefore.y;
        if (ox != 0 || oy != 0)
            for (t_object *cord : cornerCords()) {
                // A cord that went during the gesture has left the table.
                if (!canvas.layers().lineFor(cord)) continue;
                t_atom a;
                atom_setobj(&a, cord);
                jpatchercontroller_movelines(ctl, firstMoveStep ? 1 : 0, 1, &a, ox, oy);
            }
    }
    firstMoveStep = false;
    // Non-final update: badges follow the boxes while they move.
    updateDragoverFeedback(false);
}

// Listeners hear the end only if a move was active. The view notification, the final badge pass
// and the finish run every time, so calling this when idle still closes an open transaction and
// clears the caches.
void MouseGestures::endMoveBoxes() {
    if (movingBoxesActive) {
        notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->moveBoxEnd(&canvas); });
        movingBoxesActive = false;
    }
    if (canvas.view) object_notify(canvas.view, gensym("endmoveboxes"), nullptr);
    updateDragoverFeedback(true);
    finishMoveOrSizeObjects();
}

// ---- sizing

void MouseGestures::beginSizeSelectedBoxes(bool byMouse, SizingMode mode) {
    std::vector<t_atom> av = selectedBoxAtoms(&canvas);
    if (av.empty()) return;
    beginSizeBoxes(static_cast<long>(av.size()), av.data(), byMouse, mode);
}

void MouseGestures::beginSizeBoxes(long count, t_atom *boxes, bool byMouse, SizingMode mode) {
    // Unlike beginMoveBoxes, an active sizing gesture is ended here and the new one then starts.
    if (sizingBoxesActive) endSizeBoxes();
    if (!transactionOpen && canvas.controller) {
        jpatchercontroller_begintransaction_localized(movingControllerOf(&canvas), gensym(count < 2 ? "sizebox" : "sizeboxes"));
        transactionOpen = true;
    }
    collectMovingBoxes(count, boxes);
    // The rectangles are saved before any font size is: undoing then puts
    // the font sizes back first, so a font change cannot re-size a box
    // after its rectangle was restored.
    if (canvas.controller && count > 0)
        jpatchercontroller_dosaveboxrects(movingControllerOf(&canvas), nullptr, gestureRectAttribute(&canvas), count, boxes);
    sizingBoxesActive = true;
    sizingMode = mode;
    canvas.boundsUpdatesSuspended = true;
    notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->sizeBoxBegin(&canvas, byMouse); });
}

// dx and dy are the total offset from the gesture's start. Only the edges named by sizingMode take
// them, so a side handle moves one edge.
void MouseGestures::sizeBoxes(double dx, double dy) {
    if (!sizingBoxesActive) return;
    const PatcherComponent::SizingMode m = sizingMode;
    const bool leftEdge = m == PatcherComponent::SizeTopLeft || m == PatcherComponent::SizeBottomLeft || m == PatcherComponent::SizeLeft;
    const bool rightEdge = m == PatcherComponent::SizeTopRight || m == PatcherComponent::SizeRight || m == PatcherComponent::SizeBottomRight;
    const bool topEdge = m == PatcherComponent::SizeTopLeft || m == PatcherComponent::SizeTop || m == PatcherComponent::SizeTopRight;
    const bool bottomEdge = m == PatcherComponent::SizeBottomRight || m == PatcherComponent::SizeBottom || m == PatcherComponent::SizeBottomLeft;
    const bool shift = gestureModifiers().isShiftDown();
    t_symbol *attr = gestureRectAttribute(&canvas);
    auto *ctl = movingControllerOf(&canvas);

    jpatcher_beginbulkupdate(canvas.patcher);
    for (BoxComponent *bc : std::vector<BoxComponent *>(movingBoxes)) {
        if (!bc || !bc->box) continue;
        t_object *box = bc->box;
        // Boxes that may not grow are skipped completely and keep their rectangle.
        if (jbox_get_nogrow(box)) continue;
        const bool growy = jbox_get_growy(box) != 0, growboth = jbox_get_growboth(box) != 0;
        // The start proportions are kept when Shift is held, or for boxes that grow only in y. The
        // height is free only for boxes that grow in y or in both directions.
        const bool proportions = shift || (growy && !growboth);
        const bool freeHeight = growy || growboth;
        const bool hasFont = object_attr_get(box, gensym("fontsize")) != nullptr ||
                             zgetfn(box, gensym("fontsize")) != nullptr;
        t_rect start = startRectFor(bc);
        double ox = leftEdge ? dx : 0, rox = rightEdge ? dx : 0;
        double oy = topEdge ? dy : 0, boy = bottomEdge ? dy : 0;
        t_rect r = start;
        bool scaleFont = false;
        // At most two passes. If jbox_checksize changes the wanted size, the difference is moved
        // back onto the dragged edge's offset so the opposite edge stays put, and the rectangle is
        // rebuilt once. Example: left edge dragged, wanted width 30, checked width 40, so ox−=10
        // and the left edge backs off by 10. The second pass's result is used as it is.
        for (int pass = 0; pass < 2; ++pass) {
            double left = start.x + ox, top = start.y + oy;
            double right = start.x + start.width + rox, bottom = start.y + start.height + boy;
            if (proportions) constrainAspectRatio(m, left, top, right, bottom, start);
            r = {left, top, right - left, bottom - top};
            if (!freeHeight) {
                // A fixed-height box with a font under Shift keeps its aspect-constrained
                // rectangle and leaves the loop before the size check. Its font is scaled instead.
                if (shift && hasFont) {
                    scaleFont = true;
                    break;
                }
                // Without Shift, a fixed-height box keeps its start top and height, so only its
                // width changes.
                r.y = start.y;
                r.height = start.height;
            }
            const t_rect wanted = r;
            reinterpret_cast<t_jbox *>(box)->b_boxstate &= static_cast<unsigned char>(~JBOX_STATE_PAINTPENDING);
            jbox_checksize(reinterpret_cast<t_jbox *>(box), attr, &r);
            bool again = false;
            if (r.width != wanted.width) {
                if (leftEdge) ox -= r.width - wanted.width;
                else rox -= wanted.width - r.width;
                again = true;
            }
            if (r.height != wanted.height) {
                if (topEdge) oy -= r.height - wanted.height;
                else boy -= wanted.height - r.height;
                again = true;
            }
            if (!again) break;
        }
        t_atom a;
        atom_setobj(&a, box);
        auto &props = bc->getProperties();
        // On the first font-scaling step of each box, the start font size is noted and fontsize is
        // saved for undo. Both happen once per gesture, guarded by the property.
        if (scaleFont) {
            if (!props.contains(canvas.PROP_START_FONTSIZE)) {
                props.set(canvas.PROP_START_FONTSIZE, jbox_get_fontsize(box));
                jpatchercontroller_saveattr(ctl, 0, 1, &a, gensym("fontsize"));
            }
            jpatchercontroller_setboxrect(ctl, 3, &a, attr, &r);
        } else {
            // A box that stops font-scaling, for example when Shift is released, gets its start
            // font size back before its rectangle is written.
            if (props.contains(canvas.PROP_START_FONTSIZE))
                jbox_set_fontsize(box, static_cast<double>(props[canvas.PROP_START_FONTSIZE]));
            jpatchercontroller_setboxrect(ctl, 1, &a, attr, &r);
        }
    }
    jpatcher_finishbulkupdate(canvas.patcher);
    notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->sizedBox(&canvas); });
    updateDragoverFeedback(false);
}

void MouseGestures::endSizeBoxes() {
    if (sizingBoxesActive) {
        notifyCanvasListeners(&canvas, [&](PatcherComponentListener *l) { l->sizeBoxEnd(&canvas); });
        sizingBoxesActive = false;
        sizingMode = PatcherComponent::SizeNone;
    }
    updateDragoverFeedback(true);
    finishMoveOrSizeObjects();
}

// The span is measured over the boxes that still exist, before any state is cleared. It is used at
// the end to decide between updating the bounds and scrolling.
void MouseGestures::finishMoveOrSizeObjects() {
    std::vector<t_atom> av;
    for (BoxComponent *bc : movingBoxes)
        if (bc && bc->box) {
            t_atom a;
            atom_setobj(&a, bc->box);
            av.push_back(a);
        }
    t_rect span{};
    const bool any = !av.empty();
    if (any) jpatcher_boxspan(canvas.patcher, canvas.view, static_cast<long>(av.size()), av.data(), &span);
    for (auto it = movingBoxes.rbegin(); it != movingBoxes.rend(); ++it) {
        BoxComponent *bc = *it;
        if (!bc) continue;
        auto &props = bc->getProperties();
        // Removes every per-gesture property, including the start font size, so the next gesture
        // starts from fresh values.
        for (const juce::Identifier *id : {&canvas.PROP_SIZING_BOX, &canvas.PROP_START_X, &canvas.PROP_START_Y, &canvas.PROP_START_WIDTH,
                                           &canvas.PROP_START_HEIGHT, &canvas.PROP_START_FONTSIZE})
            props.remove(*id);
        bc->repaint();
    }
    movingBoxes.clear();
    gestureStartRects.clear();
    gestureCornerCordsReady = false;
    gestureCornerCords.clear();
    dragoverCandidatesReady = false;
    dragoverCandidates.clear();
    // Closes only a transaction this gesture opened. The flag is cleared even when there is no
    // controller left to close it.
    if (transactionOpen) {
        if (canvas.controller) jpatchercontroller_endtransaction(movingControllerOf(&canvas));
        transactionOpen = false;
    }
    canvas.boundsUpdatesSuspended = false;
    if (!any || !canvas.view) return;
    t_rect visible{};
    object_method(canvas.view, gensym("getvisiblecanvasrect"), &visible);
    // The overlap test is strict, so a span that only touches the visible rectangle's edge counts
    // as outside and the viewport scrolls to show it.
    const bool meets = span.x < visible.x + visible.width && visible.x < span.x + span.width &&
                       span.y < visible.y + visible.height && visible.y < span.y + span.height;
    if (meets) canvas.doUpdateBounds();
    else canvas.scrollViewportToShow(&span, true);
}

// ---- drag-over badges

void MouseGestures::updateDragoverFeedback(bool final) {
    // A non-final call does nothing outside a gesture. A final call always runs, even though the
    // end functions have already cleared the active flags.
    if (!final && !movingBoxesActive && !sizingBoxesActive) return;
    t_symbol *attr = gestureRectAttribute(&canvas);
    const bool anyCandidates = !feedbackBoxes().empty();
    std::vector<BoxComponent *> targets;
    for (BoxComponent *m : std::vector<BoxComponent *>(movingBoxes)) {
        if (!m || !m->box) continue;
        t_rect r{};
        if (anyCandidates) jbox_get_rect_for_sym(m->box, attr, &r);
        bool accepted = false;
        // A moving box that is itself a candidate meeting its own rectangle is noted as a target
        // for the second pass. For any other candidate that accepts the moving box, the badge goes
        // on the moving box and draws that candidate.
        for (t_object *b : anyCandidates ? feedbackCandidates(attr, r) : std::vector<t_object *>()) {
            if (b == m->box) {
                targets.push_back(m);
                continue;
            }
            if (askFeedback(b, m->box)) {
                accepted = true;
                if (juce::Component *badge = findBadge(m->box)) replaceBadge(badge);
                else addDragoverFeedbackBadge(m, b);
            }
        }
        // The moving box's badge is removed on the final pass, or when no candidate accepted it on
        // this step.
        if (final || !accepted) deleteBadge(m->box);
    }
    std::vector<t_object *> hits;
    // Second pass: each moving box that answers the query is asked about each box under it. The
    // badge goes on that other box and points at the moving box. The hits are kept for the next
    // step.
    if (!final) {
        for (BoxComponent *m : targets) {
            t_rect r{};
            jbox_get_rect_for_sym(m->box, attr, &r);
            for (t_object *b : feedbackCandidates(attr, r)) {
                if (b == m->box || !askFeedback(m->box, b)) continue;
                if (juce::Component *badge = findBadge(b)) replaceBadge(badge);
                else if (BoxComponent *bc = canvas.boxComponentFromBox(b)) addDragoverFeedbackBadge(bc, m->box);
                hits.push_back(b);
            }
        }
    }
    // Badges from the previous step's hits that were not hit again are removed. On the final pass
    // hits stays empty, so all of them go.
    if (!dragoverHits.empty()) {
        const std::unordered_set<t_object *> still(hits.begin(), hits.end());
        for (t_object *b : dragoverHits)
            if (!still.count(b)) deleteBadge(b);
    }
    dragoverHits = std::move(hits);
}

// The badge becomes a child of the patching overlay layer, which owns it. Its ID and the entry in
// dragoverBadged are what let findBadge find it later.
void MouseGestures::addDragoverFeedbackBadge(BoxComponent *box, t_object *target) {
    if (!box || !box->box || !canvas.layers().patchingOverlayLayer()) return;
    auto *badge = new DragoverFeedbackBadgeComponent(box, target, 16);
    canvas.layers().patchingOverlayLayer()->addChildComponent(badge);
    badge->setComponentID(badgeId(box->box));
    dragoverBadged.insert(box->box);
    badge->updateComponentBounds();
    badge->setVisible(true);
    badge->repaint();
}

// Sizing is ended before moving. The resets afterwards clear leftover state even when neither
// gesture was active.
void MouseGestures::endMoveOrSize() {
    // Ended properly, so that the transaction of the gesture closes too.
    if (sizingBoxesActive) endSizeBoxes();
    if (movingBoxesActive) endMoveBoxes();
    firstMoveStep = false;
    sizingMode = PatcherComponent::SizeNone;
    movingBoxes.clear();
}

// Replaces the box list and mode directly. Start properties, the transaction and the suspended
// bounds are left untouched.
void MouseGestures::setMovingBoxes(std::vector<BoxComponent *> boxes, SizingMode mode) {
    movingBoxes = std::move(boxes);
    sizingMode = mode;
}
