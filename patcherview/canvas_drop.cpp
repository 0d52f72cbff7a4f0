/*
 * Drops on the canvas and drag snapping: the dragged item's image snaps to
 * the grid or to the edges of nearby boxes, with alignment guides, while it
 * moves over the canvas; the drop reaches the patcher in canvas units with
 * the true screen position stored in the drag.
 *
 * The UI library has no hook to move its drag image, so the canvas hides
 * that image over itself and draws its own ghost at the snapped place.
 *
 * Guides live only between two snapping steps of one drag: each snap, the
 * exit and the drop delete them. Main thread only.
 */
#include <cmath>
#include <cstring>
#include <memory>

#include "kivo/attr.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/kivo.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/box_overlays.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/canvas_drop.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcher_drop.h"

namespace {

// A value of -1 reads the live key state; any other value replaces it, with 0 meaning released and
// anything else meaning held. dragprobe_set_command swaps this value and returns the old one.
long s_commandOverride = -1; // tests: -1 the real key

bool commandHeld() {
    if (s_commandOverride >= 0) return s_commandOverride != 0;
    return juce::ModifierKeys::getCurrentModifiers().isCommandDown();
}

// Packs a long into a pointer-sized word so it can travel through object_method's untyped
// arguments. itemDropped uses it for the two screen coordinates.
void *as_word(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// The dragged component's picture, drawn where the canvas snapped it.
class DragGhostComponent : public juce::Component {
public:
    // The ghost takes no clicks, for itself or its children, so hit tests and the drag pass
    // through to the canvas and boxes beneath it. Its size matches the picture, so drawing the
    // picture at (0, 0) fills it exactly.
    explicit DragGhostComponent(juce::Image im) : image(std::move(im)) {
        setInterceptsMouseClicks(false, false);
        setSize(image.getWidth(), image.getHeight());
    }
    void paint(juce::Graphics &g) override {
        // The picture is drawn at 60% opacity so whatever lies under the snapped place stays
        // visible.
        g.setOpacity(0.6f);
        g.drawImageAt(image, 0, 0);
    }
    juce::Image image;
    juce::Point<int> startOffset; // image top-left minus the pointer, as the drag began

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(DragGhostComponent)
};

} // namespace

t_object *PatcherComponent::getDragReceiver() {
    // The constructor predates the drop code: the canvas names itself the
    // recipient on the first drag.
    if (!recipientComponent) setRecipientComponent(this);
    // The view class may start before the patcher class: the patcher's
    // drop messages are added by the first drag at the latest.
    patcher_drop_addmethods();
    // The patcher model object receives the drop messages. The view travels with the drag
    // separately, as the reference returned by getDragReference.
    return patcher;
}

t_object *PatcherComponent::getDragReference() { return view; }

// Each canvas callback forwards to its CanvasDropTarget. That target first runs the DragRecipient
// handler of the same name on the canvas, then does its ghost and guide work.
void PatcherComponent::itemDragEnter(const SourceDetails &details) { dropTarget().itemDragEnter(details); }
void PatcherComponent::itemDragMove(const SourceDetails &details) { dropTarget().itemDragMove(details); }
void PatcherComponent::itemDragExit(const SourceDetails &details) { dropTarget().itemDragExit(details); }
void PatcherComponent::itemDropped(const SourceDetails &details) { dropTarget().itemDropped(details); }

// Files land in canvas units, as dragged items do.
void PatcherComponent::toReceiverPosition(int &x, int &y) {
    // The conversion yields fractional canvas units, which are rounded to nearest. For example,
    // 12.6 becomes 13.
    double cx = 0, cy = 0;
    componentPositionToCanvas(this, x, y, cx, cy);
    x = static_cast<int>(std::lround(cx));
    y = static_cast<int>(std::lround(cy));
}

CanvasDropTarget::CanvasDropTarget(PatcherComponent &c) : canvas(c) {}

CanvasDropTarget::~CanvasDropTarget() = default;

void CanvasDropTarget::paintActiveFrame(juce::Graphics &g) const {
    // The frame is drawn only while a drag of the canvas's own is active. It traces the viewport's
    // visible area in content coordinates, so it stays on the visible edges whatever the scroll
    // position, 6 pixels thick at 25% alpha.
    if (!dragAndDropActive || !canvas.getViewport()) return;
    g.setColour(juce::Colours::mediumblue.withAlpha(0.25f));
    g.drawRect(canvas.getViewport()->getViewArea(), 6);
}

void CanvasDropTarget::setDragAndDropActive(bool active) {
    // Setting the same state again returns early without a repaint.
    if (dragAndDropActive == active) return;
    dragAndDropActive = active;
    if (canvas.getContentComponent()) canvas.getContentComponent()->repaint();
}

void CanvasDropTarget::getEffectiveSnapSettings(bool &toGrid, bool &toObjects) {
    toGrid = canvas.view && object_attr_getlong(canvas.view, gensym("gridsnap")) != 0;
    toObjects = canvas.view && object_attr_getlong(canvas.view, gensym("snaptoobjects")) != 0;
    // Command inverts snapping. If either snap is on, both turn off. If both are off, only object
    // snapping turns on. For example, gridsnap 1 with Command gives no snapping; gridsnap 0 and
    // snaptoobjects 0 with Command gives object snapping alone.
    if (commandHeld()) {
        if (toGrid || toObjects) toGrid = toObjects = false;
        else toObjects = true;
    }
}

void CanvasDropTarget::freeAlignmentGuides() {
    if (!canvas.layers().editingLayer()) return;
    // Children are walked from the last to the first because deleting a child removes it from its
    // parent's list. Walking downward keeps the indices still to be visited valid.
    for (int i = canvas.layers().editingLayer()->getNumChildComponents(); --i >= 0;)
        if (auto *g = dynamic_cast<AlignmentGuideComponent *>(canvas.layers().editingLayer()->getChildComponent(i))) delete g;
}

void CanvasDropTarget::snapDragPosition(const juce::var &, juce::Component *, int &x, int &y) {
    // Last step's guides are removed first, before the locked check. A locked view therefore ends
    // with no guides at all.
    freeAlignmentGuides();
    if (canvas.getLocked()) return;
    double cx = 0, cy = 0;
    // Snapping works in canvas units. The result is converted back to component pixels at the end.
    canvas.componentPositionToCanvas(&canvas, x, y, cx, cy);
    bool toGrid = false, toObjects = false;
    getEffectiveSnapSettings(toGrid, toObjects);
    if (toObjects) {
        // Each call may move cx or cy. The top-edge pass receives the point as the left-edge pass
        // left it.
        t_object *bx = jpatcher_snappointtoobject(canvas.patcher, canvas.view, &cx, &cy, 0, nullptr, 3, 0, nullptr, JPATCHER_SNAP_LEFT);
        t_object *by = jpatcher_snappointtoobject(canvas.patcher, canvas.view, &cx, &cy, 0, nullptr, 3, 0, nullptr, JPATCHER_SNAP_TOP);
        if (bx) {
            t_rect r{};
            jbox_get_rect_for_view(bx, canvas.view, &r);
            // A vertical guide at the snapped x runs between the caught box's top edge and the
            // drop point. For example, a box top at 40 and a drop y of 100 give a guide from y 40
            // to y 100. Guides are not kept here; freeAlignmentGuides finds them again among the
            // editing layer's children.
            new AlignmentGuideComponent(&canvas, t_pt{cx, std::min(r.y, cy)}, t_pt{cx, std::max(r.y, cy)});
        }
        if (by) {
            t_rect r{};
            jbox_get_rect_for_view(by, canvas.view, &r);
            new AlignmentGuideComponent(&canvas, t_pt{std::min(r.x, cx), cy}, t_pt{std::max(r.x, cx), cy});
        }
        // When object snapping is on, the grid serves only as a fallback, used when no box edge
        // caught the point in either direction.
        if (!bx && !by && toGrid) jpatcher_snappointtogrid(canvas.patcher, &cx, &cy);
    } else if (toGrid) {
        jpatcher_snappointtogrid(canvas.patcher, &cx, &cy);
    }
    canvas.canvasToComponentPosition(&canvas, cx, cy, x, y);
}

bool CanvasDropTarget::itemGetDragImageOffset(const juce::var &description, juce::Component *source, int x, int y,
                                              juce::Point<int> &offset) {
    t_jdrag *drag = canvas.getDrag(description);
    // Colour drags keep their offset unchanged and are never snapped. Both paths of this method
    // return true.
    if (drag && jdrag_matchdragrole(drag, gensym("color"), 0)) return true;
    // The offset runs from the pointer to the image's top-left corner, so the corner is what gets
    // snapped. For example, pointer (200, 150) with offset (-10, -5) gives corner (190, 145). If
    // the snap moves the corner to (192, 144), the new offset is (-8, -6).
    int px = x + offset.x, py = y + offset.y;
    snapDragPosition(description, source, px, py);
    offset = {px - x, py - y};
    return true;
}

void CanvasDropTarget::updateDragGhost(const SourceDetails &details, bool entering) {
    juce::Component *source = details.sourceComponent.get();
    // Entering rebuilds the ghost. A DragGhostSource supplies its own picture and offset. Any
    // other source with a nonzero size is snapshotted, with the offset taken from its screen
    // corner minus the last press. For example, a source at screen (300, 200) pressed at (310,
    // 215) gives an offset of (-10, -15).
    if (entering) {
        dragGhost.reset();
        juce::Point<int> offset;
        juce::Image picture;
        if (auto *own = dynamic_cast<DragGhostSource *>(source)) {
            picture = own->getDragGhostImage(offset);
        } else if (source && source->getWidth() > 0 && source->getHeight() > 0) {
            picture = source->createComponentSnapshot(source->getLocalBounds());
            const juce::Point<int> down =
                juce::Desktop::getInstance().getMainMouseSource().getLastMouseDownPosition().roundToInt();
            offset = source->getScreenPosition() - down;
        }
        // Without a valid picture (no source, or a zero-size source) no ghost exists, and later
        // moves return at the cast below.
        if (picture.isValid()) {
            auto ghost = std::make_unique<DragGhostComponent>(picture);
            ghost->startOffset = offset;
            // The canvas shows the ghost while dragGhost owns it. Resetting the pointer destroys
            // the ghost, which takes it off the canvas.
            canvas.addAndMakeVisible(ghost.get());
            dragGhost = std::move(ghost);
        }
    }
    auto *ghost = dynamic_cast<DragGhostComponent *>(dragGhost.get());
    if (!ghost) return;
    // Each update starts from the offset at drag start, not from the last snapped one, so snaps
    // never accumulate from move to move.
    juce::Point<int> offset = ghost->startOffset;
    itemGetDragImageOffset(details.description, source, details.localPosition.x, details.localPosition.y, offset);
    ghost->setTopLeftPosition(details.localPosition + offset);
    // Raising the ghost without focus keeps it above any box added during the drag.
    ghost->toFront(false);
}

void CanvasDropTarget::itemDragEnter(const SourceDetails &details) {
    canvas.DragRecipient::itemDragEnter(details);
    // A ghost appears only for descriptions that resolve to a drag object.
    if (canvas.getDrag(details.description)) updateDragGhost(details, true);
}

void CanvasDropTarget::itemDragMove(const SourceDetails &details) {
    canvas.DragRecipient::itemDragMove(details);
    if (canvas.getDrag(details.description)) updateDragGhost(details, false);
}

void CanvasDropTarget::itemDragExit(const SourceDetails &details) {
    canvas.DragRecipient::itemDragExit(details);
    // Exit clears the ghost and guides whether or not either was shown.
    dragGhost.reset();
    freeAlignmentGuides();
}

void CanvasDropTarget::itemDropped(const SourceDetails &details) {
    freeAlignmentGuides();
    dragGhost.reset();
    const juce::Point<int> local = details.localPosition;
    // The screen point is taken before conversion. The drag stores it through setglobalcoords,
    // while dropItem gets canvas units.
    const juce::Point<int> screen = canvas.localPointToGlobal(local);
    double cx = 0, cy = 0;
    canvas.componentPositionToCanvas(&canvas, local.x, local.y, cx, cy);
    if (t_jdrag *drag = canvas.getDrag(details.description))
        object_method(drag, gensym("setglobalcoords"), as_word(screen.x), as_word(screen.y));
    // The cast truncates. For example, a canvas x of 12.9 lands at 12.
    canvas.dropItem(details.description, details.sourceComponent.get(), static_cast<int>(cx), static_cast<int>(cy), false);
}

// ---- probes

namespace {

PatcherComponent *dropCanvasOf(t_object *view) {
    // A null view gives null, and every probe then returns -1.
    return view ? reinterpret_cast<t_patcherview *>(view)->component : nullptr;
}

// Builds drag details with no source component, at the canvas point converted to the canvas's own
// pixels. A null description becomes an empty one.
juce::DragAndDropTarget::SourceDetails details(PatcherComponent *pc, const char *description, double x, double y) {
    int px = 0, py = 0;
    pc->canvasToComponentPosition(pc, x, y, px, py);
    return juce::DragAndDropTarget::SourceDetails(juce::var(juce::String::fromUTF8(description ? description : "")),
                                                  nullptr, juce::Point<int>(px, py));
}

} // namespace

long dragprobe_set_command(long held) {
    const long old = s_commandOverride;
    // Returning the old value lets a test put the live key back afterwards.
    s_commandOverride = held;
    return old;
}

long dropprobe_set_receiver(t_object *view, t_object *receiver) {
    PatcherComponent *pc = dropCanvasOf(view);
    if (!pc) return -1;
    // Installs the receiver directly and names the canvas its own recipient, as the first real
    // drag would. Item probes can then run without a real drag having happened.
    pc->receiver = receiver;
    if (!pc->recipientComponent) pc->setRecipientComponent(pc);
    return 0;
}

long dropprobe_item(t_object *view, const char *what, const char *description, double x, double y) {
    PatcherComponent *pc = dropCanvasOf(view);
    if (!pc || !what) return -1;
    const auto d = details(pc, description, x, y);
    // "interested" answers 1 or 0. An event name returns 0 once delivered, and an unknown word
    // returns -1.
    if (!std::strcmp(what, "interested")) return pc->isInterestedInDragSource(d) ? 1 : 0;
    if (!std::strcmp(what, "enter")) pc->itemDragEnter(d);
    else if (!std::strcmp(what, "move")) pc->itemDragMove(d);
    else if (!std::strcmp(what, "exit")) pc->itemDragExit(d);
    else if (!std::strcmp(what, "drop")) pc->itemDropped(d);
    else return -1;
    return 0;
}

long dropprobe_files(t_object *view, const char *what, long count, const char **files, double x, double y) {
    PatcherComponent *pc = dropCanvasOf(view);
    if (!pc || !what) return -1;
    juce::StringArray list;
    // A null list, or a count of zero or less, gives an empty list. A null entry becomes an empty
    // string.
    for (long i = 0; i < count && files; ++i) list.add(juce::String::fromUTF8(files[i] ? files[i] : ""));
    int px = 0, py = 0;
    pc->canvasToComponentPosition(pc, x, y, px, py);
    if (!std::strcmp(what, "interested")) return pc->isInterestedInFileDrag(list) ? 1 : 0;
    if (!std::strcmp(what, "enter")) pc->fileDragEnter(list, px, py);
    else if (!std::strcmp(what, "move")) pc->fileDragMove(list, px, py);
    else if (!std::strcmp(what, "exit")) pc->fileDragExit(list);
    else if (!std::strcmp(what, "drop")) pc->filesDropped(list, px, py);
    else return -1;
    return 0;
}

long dropprobe_snap(t_object *view, double x, double y, double out[2]) {
    PatcherComponent *pc = dropCanvasOf(view);
    if (!pc || !out) return -1;
    int px = 0, py = 0;
    pc->canvasToComponentPosition(pc, x, y, px, py);
    // The point goes from canvas units to pixels, is snapped, and comes back in canvas units. Any
    // guides the snap made stay in place until the next snap, exit or drop.
    pc->dropTarget().snapDragPosition(juce::var(), nullptr, px, py);
    pc->componentPositionToCanvas(pc, px, py, out[0], out[1]);
    return 0;
}

long dropprobe_image_offset(t_object *view, const char *description, double x, double y, int *dx, int *dy) {
    PatcherComponent *pc = dropCanvasOf(view);
    if (!pc || !dx || !dy) return -1;
    int px = 0, py = 0;
    pc->canvasToComponentPosition(pc, x, y, px, py);
    // dx and dy carry the starting offset in and the snapped offset out. Since
    // itemGetDragImageOffset returns true on both its paths, a found canvas gives 1.
    juce::Point<int> offset(*dx, *dy);
    const bool ok = pc->dropTarget().itemGetDragImageOffset(juce::var(juce::String::fromUTF8(description ? description : "")),
                                               nullptr, px, py, offset);
    *dx = offset.x;
    *dy = offset.y;
    return ok ? 1 : 0;
}

long dropprobe_guides(t_object *view) {
    PatcherComponent *pc = dropCanvasOf(view);
    if (!pc || !pc->layers().editingLayer()) return -1;
    // Counts the alignment guides now on the editing layer; -1 means there is no canvas or no
    // editing layer.
    long n = 0;
    for (auto *c : pc->layers().editingLayer()->getChildren())
        if (dynamic_cast<AlignmentGuideComponent *>(c)) ++n;
    return n;
}

long dropprobe_drag_active(t_object *view) {
    PatcherComponent *pc = dropCanvasOf(view);
    // Returns 1 or 0 for a canvas's own active drag, and -1 without a canvas.
    return pc ? (pc->dropTarget().isDragAndDropActive() ? 1 : 0) : -1;
}

long dropprobe_canvas_to_screen(t_object *view, double x, double y, long out[2]) {
    PatcherComponent *pc = dropCanvasOf(view);
    if (!pc || !out) return -1;
    int px = 0, py = 0;
    pc->canvasToComponentPosition(pc, x, y, px, py);
    // Canvas units go to canvas pixels, then to screen pixels.
    const juce::Point<int> s = pc->localPointToGlobal(juce::Point<int>(px, py));
    out[0] = s.x;
    out[1] = s.y;
    return 0;
}

// ---- probes of drops on boxes

namespace {

BoxComponent *boxComponentOf(t_object *view, t_object *box) {
    PatcherComponent *pc = dropCanvasOf(view);
    // Null when the view has no canvas, when box is null, or when the canvas has no component for
    // that box.
    return pc && box ? pc->boxComponentFromBox(box) : nullptr;
}

} // namespace

long dropprobe_box_item(t_object *view, t_object *box, const char *what, const char *description, double x,
                        double y) {
    BoxComponent *bc = boxComponentOf(view, box);
    if (!bc || !what) return -1;
    int px = 0, py = 0;
    // The point is converted into the box component's own pixels, since the box receives the
    // details directly.
    bc->patcherComponent->canvasToComponentPosition(bc, x, y, px, py);
    const juce::DragAndDropTarget::SourceDetails d(juce::var(juce::String::fromUTF8(description ? description : "")),
                                                   nullptr, juce::Point<int>(px, py));
    if (!std::strcmp(what, "interested")) return bc->isInterestedInDragSource(d) ? 1 : 0;
    if (!std::strcmp(what, "enter")) bc->itemDragEnter(d);
    else if (!std::strcmp(what, "move")) bc->itemDragMove(d);
    else if (!std::strcmp(what, "exit")) bc->itemDragExit(d);
    else if (!std::strcmp(what, "drop")) bc->itemDropped(d);
    else return -1;
    return 0;
}

long dropprobe_box_files(t_object *view, t_object *box, const char *what, long count, const char **files, double x,
                         double y) {
    BoxComponent *bc = boxComponentOf(view, box);
    if (!bc || !what) return -1;
    juce::StringArray list;
    for (long i = 0; i < count && files; ++i) list.add(juce::String::fromUTF8(files[i] ? files[i] : ""));
    int px = 0, py = 0;
    bc->patcherComponent->canvasToComponentPosition(bc, x, y, px, py);
    if (!std::strcmp(what, "interested")) return bc->isInterestedInFileDrag(list) ? 1 : 0;
    if (!std::strcmp(what, "enter")) bc->fileDragEnter(list, px, py);
    else if (!std::strcmp(what, "move")) bc->fileDragMove(list, px, py);
    else if (!std::strcmp(what, "exit")) bc->fileDragExit(list);
    else if (!std::strcmp(what, "drop")) bc->filesDropped(list, px, py);
    else return -1;
    return 0;
}

// Returns 1 for a box target (stored in *box), 0 for the canvas itself, 2 for another target or
// none found, and -1 without a canvas.
long dropprobe_target_at(t_object *view, const char *description, double x, double y, t_object **box) {
    PatcherComponent *pc = dropCanvasOf(view);
    if (!pc) return -1;
    if (box) *box = nullptr;
    int px = 0, py = 0;
    pc->canvasToComponentPosition(pc, x, y, px, py);
    const juce::var desc(juce::String::fromUTF8(description ? description : ""));
    // As the UI library's drag image looks for its target.
    for (juce::Component *c = pc->getComponentAt(px, py); c; c = c->getParentComponent()) {
        auto *target = dynamic_cast<juce::DragAndDropTarget *>(c);
        if (!target) continue;
        const juce::Point<int> local = c->getLocalPoint(pc, juce::Point<int>(px, py));
        if (!target->isInterestedInDragSource(juce::DragAndDropTarget::SourceDetails(desc, nullptr, local))) continue;
        if (auto *bc = dynamic_cast<BoxComponent *>(c)) {
            if (box) *box = bc->box;
            return 1;
        }
        return c == pc ? 0 : 2;
    }
    return 2;
}
