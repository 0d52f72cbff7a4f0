/*
 * The two selections of a canvas, the canvas's selection queries, and the
 * sizing handles of selected boxes.
 *
 * Invariants:
 *   - items holds the selection in the order it was made, members the same
 *     pointers hashed; both change together, before any hook runs;
 *   - a box component has sizing handles exactly while it is selected and
 *     no scaling component is shown (decided when its selection changes,
 *     or when the view's mode is re-applied);
 *   - every change opens a batch; clients hear one "attr_modified" per
 *     attribute when the outermost batch ends, and only when the set did
 *     change.
 *
 * How a batch works: the per-item hooks (the "selected" property, the
 * component's own hook, repaint, cord to front, badge) run at once, but
 * the sizing handles of the changed boxes are only marked; the outermost
 * endChange re-decides them in one walk of the editing layer, then sends
 * "attr_modified" and runs the canvas's tail. Selecting or deselecting
 * 10,000 boxes thereby costs linear time: deleting a child the UI library
 * way searches its parent's child list from the front, and deleting from
 * the middle of a selection shifts the rest.
 *
 * May include: the UI library, kivo/, patcherview/, boxes/, patcher/.
 * Main thread only.
 */
#include <algorithm>

#include "boxes/boxgeom_internal.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/symbol.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_model.h"
#include "patcherview/canvas_keys.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_internal.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/patchlinecomponent.h"
#include "ui/colorpanel.h"

namespace {

bool isBoxComponent(SelectableComponent *c) { return c && c->getType() == gensym("box"); }

// Handles kept per box on average; a selection change touching more boxes
// than this re-decides handles in one walk instead of one walk per box.
constexpr size_t kSmallHandleBatch = 16;

} // namespace

// ---------------------------------------------------------------------------
// SelectedComponentSet: membership

void SelectedComponentSet::beginChange() { ++changeDepth; }

void SelectedComponentSet::endChange() {
    jassert(changeDepth > 0);
    if (--changeDepth > 0) return;
    // The hooks below may change the set again; they open their own batch.
    ++changeDepth;
    reconcileHandles();
    bool boxes = changedBoxes, lines = changedLines;
    changedBoxes = changedLines = false;
    --changeDepth;

    auto *pv = patcherComponent ? patcherview_cast(patcherComponent->getView()) : nullptr;
    if (boxes) {
        if (pv) patcherview_attr_modified(pv, "selectedboxes");
        if (patcherComponent) patcherComponent->selection().notifySelectionChanged(gensym("box"));
    }
    if (lines) {
        if (pv) patcherview_attr_modified(pv, "selectedlines");
        if (patcherComponent) patcherComponent->selection().notifySelectionChanged(gensym("patchline"));
    }
    if ((boxes || lines) && patcherComponent) colorpanel_notify_selection_changed(patcherComponent);
}

void SelectedComponentSet::noteChanged(SelectableComponent *c) {
    if (isBoxComponent(c)) changedBoxes = true;
    else changedLines = true;
}

void SelectedComponentSet::addToSelection(SelectableComponent *c) {
    if (!c || members.count(c)) return;
    beginChange();
    items.push_back(c);
    members.insert(c);
    itemSelected(c);
    endChange();
}

void SelectedComponentSet::deselect(SelectableComponent *c) {
    if (!c || !members.count(c)) return;
    beginChange();
    // Deselection mostly takes recent items: look from the back.
    auto it = std::find(items.rbegin(), items.rend(), c);
    if (it != items.rend()) items.erase(std::next(it).base());
    members.erase(c);
    itemDeselected(c);
    endChange();
}

void SelectedComponentSet::deselectAll() {
    if (items.empty()) return;
    beginChange();
    while (!items.empty()) {
        SelectableComponent *c = items.back();
        items.pop_back();
        members.erase(c);
        itemDeselected(c);
    }
    endChange();
}

// Takes out several items with one pass over the vector, then runs their
// hooks in the order given.
void SelectedComponentSet::deselectSeveral(const std::vector<SelectableComponent *> &gone) {
    if (gone.empty()) return;
    beginChange();
    std::unordered_set<SelectableComponent *> out;
    for (auto *c : gone)
        if (members.erase(c)) out.insert(c);
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](SelectableComponent *c) { return out.count(c) != 0; }),
                items.end());
    for (auto *c : gone)
        if (out.erase(c)) itemDeselected(c);
    endChange();
}

void SelectedComponentSet::setSelectedComponents(const std::vector<SelectableComponent *> &wanted) {
    std::unordered_set<SelectableComponent *> wantedSet(wanted.begin(), wanted.end());
    std::vector<SelectableComponent *> gone;
    for (auto *c : items)
        if (!wantedSet.count(c)) gone.push_back(c);
    beginChange();
    deselectSeveral(gone);
    for (auto *c : wanted)
        if (c && !members.count(c)) addToSelection(c);
    endChange();
}

long SelectedComponentSet::setSelectedObjects(long count, t_atom *atoms) {
    std::vector<SelectableComponent *> wanted;
    PatcherComponent *pc = patcherComponent;
    if (pc && count > 0 && atoms) {
        bool presentation = pc->getPresentation();
        wanted.reserve(static_cast<size_t>(count));
        for (long i = 0; i < count; ++i) {
            t_object *o = jpatcher_boxfromatom(pc->getPatcher(), atoms + i);
            if (!o) continue;
            if (BoxComponent *b = pc->boxComponentFromBox(o)) {
                // A box absent from presentation cannot be selected there.
                if (presentation && !jbox_get_presentation(o)) continue;
                wanted.push_back(b);
            } else if (PatchlineComponent *l = pc->lineComponentFromLine(o)) {
                wanted.push_back(l);
            }
        }
    }
    setSelectedComponents(wanted);
    return 0;
}

long SelectedComponentSet::getSelectedObjects(long *count, t_atom **atoms, long before, long after) {
    if (!count || !atoms || before < 0 || after < 0) return -1;
    long total = before + static_cast<long>(items.size()) + after;
    if (*count == 0) {
        *atoms = nullptr;
        if (total > 0) {
            *atoms = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(total) * sizeof(t_atom)));
            if (!*atoms) return -1;
        }
        *count = total;
    } else if (*count < total || !*atoms) {
        return -1;
    }
    t_atom *a = *atoms;
    for (long i = 0; i < total; ++i) {
        a[i].type = 0;
        a[i].value.w_long = 0;
    }
    for (size_t i = 0; i < items.size(); ++i)
        atom_setobj(a + before + static_cast<long>(i), items[i]->getObject());
    return 0;
}

void SelectedComponentSet::updateSelectionForView() {
    PatcherComponent *pc = patcherComponent;
    if (!pc) return;
    if (pc->getLocked()) {
        deselectAll();
        return;
    }
    beginChange();
    if (pc->getPresentation()) {
        std::vector<SelectableComponent *> gone;
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (!isBoxComponent(*it) || !jbox_get_presentation((*it)->getObject())) gone.push_back(*it);
        deselectSeveral(gone);
    }
    for (auto it = items.rbegin(); it != items.rend(); ++it) updateComponent(*it);
    endChange();
}

// ---------------------------------------------------------------------------
// SelectedComponentSet: hooks

void SelectedComponentSet::itemSelected(SelectableComponent *c) {
    if (!c->canSelect()) {
        deselect(c);
        return;
    }
    c->getProperties().set(PatcherComponent::PROP_SELECTED, true);
    c->selectionStatusChanged(true);
    c->repaint();
    notifySelectionChanged(c);
}

void SelectedComponentSet::itemDeselected(SelectableComponent *c) {
    c->getProperties().set(PatcherComponent::PROP_SELECTED, false);
    c->selectionStatusChanged(false);
    c->repaint();
    notifySelectionChanged(c);
}

void SelectedComponentSet::notifySelectionChanged(SelectableComponent *c) {
    beginChange();
    if (!isBoxComponent(c)) {
        c->toFront(false);
        if (auto *l = dynamic_cast<PatchlineComponent *>(c)) l->updateBadge();
    }
    noteChanged(c);
    updateComponent(c);
    endChange();
}

// ---------------------------------------------------------------------------
// Sizing handles

void SelectedComponentSet::updateComponent(SelectableComponent *c) {
    if (!isBoxComponent(c)) return;
    beginChange();
    if (handlesDirty.insert(c).second) handlesDirtyOrder.push_back(c);
    endChange();
}

void SelectedComponentSet::forgetHandles(SelectableComponent *c) {
    if (handlesDirty.erase(c))
        handlesDirtyOrder.erase(std::remove(handlesDirtyOrder.begin(), handlesDirtyOrder.end(), c),
                                handlesDirtyOrder.end());
    removeHandlesOf({c});
}

// Deletes the handles of the given boxes, scanning the editing layer from
// the last child to the first. A child is taken out by its index (the
// UI library's removal by pointer searches from the front) and deleted
// once it has no parent.
void SelectedComponentSet::removeHandlesOf(const std::unordered_set<SelectableComponent *> &boxes) {
    PatcherComponent *pc = patcherComponent;
    if (!pc || !pc->layers().editingLayer() || boxes.empty()) return;
    // The number of handles still to find lets a small removal stop early;
    // handles deleted elsewhere only make the walk go on to the first child.
    long remaining = 0;
    for (auto *b : boxes) {
        auto it = handleCounts.find(b);
        if (it == handleCounts.end()) {
            remaining = -1;
            break;
        }
        remaining += it->second;
    }
    for (auto *b : boxes) handleCounts.erase(b);
    juce::Component *layer = pc->layers().editingLayer();
    for (int i = layer->getNumChildComponents() - 1; i >= 0 && remaining != 0; --i) {
        auto *h = dynamic_cast<BoxSizingComponent *>(layer->getChildComponent(i));
        if (!h || !boxes.count(h->boxComponent)) continue;
        // Hidden first: removing a visible child asks whether it is showing,
        // a round trip to the X server per handle; hiding repaints the same
        // area without asking.
        h->setVisible(false);
        layer->removeChildComponent(i);
        delete h;
        if (remaining > 0) --remaining;
    }
}

void SelectedComponentSet::addHandlesFor(SelectableComponent *c) {
    PatcherComponent *pc = patcherComponent;
    auto *box = dynamic_cast<BoxComponent *>(c);
    if (!pc || !pc->layers().editingLayer() || !box) return;
    using SM = PatcherComponent::SizingMode;
    t_object *b = box->getObject();
    bool growy = jbox_get_growy(b) != 0, growboth = jbox_get_growboth(b) != 0;
    std::vector<std::pair<SM, SM>> made; // (mode, position)
    if (!pc->getPresentation()) {
        bool diagonal = growy || growboth;
        made = {{diagonal ? PatcherComponent::SizeTopLeft : PatcherComponent::SizeLeft, PatcherComponent::SizeTopLeft},
                {diagonal ? PatcherComponent::SizeTopRight : PatcherComponent::SizeRight,
                 PatcherComponent::SizeTopRight},
                {diagonal ? PatcherComponent::SizeBottomRight : PatcherComponent::SizeRight,
                 PatcherComponent::SizeBottomRight},
                {diagonal ? PatcherComponent::SizeBottomLeft : PatcherComponent::SizeLeft,
                 PatcherComponent::SizeBottomLeft}};
    } else {
        auto same = [&](SM m) { made.emplace_back(m, m); };
        if (!growy) {
            same(PatcherComponent::SizeRight);
            same(PatcherComponent::SizeLeft);
        }
        if (growboth) {
            same(PatcherComponent::SizeTop);
            same(PatcherComponent::SizeBottom);
        }
        if (growy || growboth) {
            same(PatcherComponent::SizeTopLeft);
            same(PatcherComponent::SizeTopRight);
            same(PatcherComponent::SizeBottomRight);
            same(PatcherComponent::SizeBottomLeft);
        }
    }
    for (auto &[mode, position] : made) {
        auto *h = new BoxSizingComponent(box, mode, position, true);
        // Placed before it is added: placing a showing component asks the X
        // server whether the window is minimised, once per handle. The
        // layer sits at the world's origin, so the place is the same.
        h->updateComponentBounds();
        pc->layers().editingLayer()->addAndMakeVisible(h);
    }
    handleCounts[c] += static_cast<int>(made.size());
}

void SelectedComponentSet::reconcileHandles() {
    if (handlesDirtyOrder.empty()) return;
    PatcherComponent *pc = patcherComponent;
    std::vector<SelectableComponent *> order;
    order.swap(handlesDirtyOrder);
    std::unordered_set<SelectableComponent *> dirty;
    dirty.swap(handlesDirty);
    if (!pc) return;

    // A box whose handles stay as they are (still selected, nothing about
    // its mode changed) is re-made anyway: the mode may have changed.
    if (order.size() <= kSmallHandleBatch) {
        for (auto *c : order) removeHandlesOf({c});
    } else {
        removeHandlesOf(dirty);
    }
    if (pc->getScalingComponent()) return;
    // Handles are made in selection order, so that deselecting from the
    // last item finds its handles at the end of the layer.
    if (order.size() <= kSmallHandleBatch) {
        std::sort(order.begin(), order.end(), [&](SelectableComponent *a, SelectableComponent *b) {
            return selectionIndex(a) < selectionIndex(b);
        });
        for (auto *c : order)
            if (members.count(c)) addHandlesFor(c);
    } else {
        for (auto *c : items)
            if (dirty.count(c)) addHandlesFor(c);
    }
}

size_t SelectedComponentSet::selectionIndex(SelectableComponent *c) const {
    if (!members.count(c)) return items.size();
    auto it = std::find(items.rbegin(), items.rend(), c);
    return static_cast<size_t>(items.rend() - it) - 1;
}

// ---------------------------------------------------------------------------
// PatcherComponent: selection queries

CanvasSelection::CanvasSelection(PatcherComponent &c) : canvas(c) {
    selectedBoxes.patcherComponent = &c;
    selectedLines.patcherComponent = &c;
}

long CanvasSelection::getSelectedBoxes(long *count, t_atom **atoms, long before, long after) {
    return selectedBoxes.getSelectedObjects(count, atoms, before, after);
}

long CanvasSelection::getSelectedLines(long *count, t_atom **atoms) {
    return selectedLines.getSelectedObjects(count, atoms, 0, 0);
}

long CanvasSelection::setSelectedBoxes(long count, t_atom *atoms) {
    selectedBoxes.setSelectedObjects(count, atoms);
    return 0;
}

long CanvasSelection::setSelectedLines(long count, t_atom *atoms) {
    selectedLines.setSelectedObjects(count, atoms);
    return 0;
}

long CanvasSelection::boxselectcount() const { return selectedBoxes.getNumSelected(); }

// The shown colour panel with no owner shows the colour of what is
// selected.
void colorpanel_notify_selection_changed(PatcherComponent *pc) {
    t_jrgba c;
    if (pc && colorpanel_followsselection() && pc->selection().getColorOfSelection(&c)) colorpanel_selectioncolor(&c);
}

long CanvasSelection::lineselectcount() const { return selectedLines.getNumSelected(); }

short CanvasSelection::getColorOfSelection(t_jrgba *colour) {
    if (!colour) return 0;
    SelectableComponent *c = nullptr;
    if (selectedLines.getNumSelected() > 0) c = selectedLines.getSelectedItem(0);
    else if (selectedBoxes.getNumSelected() > 0) c = selectedBoxes.getSelectedItem(0);
    if (!c) return 0;
    t_object *o = c->getObject();
    t_symbol *name = object_attr_getsym(o, gensym("colorattrname"));
    if (!name || name == gensym("")) name = gensym("color");
    object_attr_getcolor(o, name, colour);
    return 1;
}

void CanvasSelection::menu_selectioninfo(_pvselinfo *info) {
    if (!info) return;
    int64_t spare = info->spare;
    *info = _pvselinfo{};
    info->spare = spare;

    for (auto *c : selectedLines.getItemArray()) {
        t_object *l = c->getObject();
        ++info->linecount;
        if (jpatchline_get_hidden(l)) ++info->hiddenlines;
        if (jpatchline_get_nummidpoints(l) > 0) ++info->segmentedlines;
        if (t_object *tap = jpatchline_get_wiretap(l)) {
            ++info->wiretaplines;
            long flags = wiretap_get_flags(tap);
            if (flags & 1) ++info->monitorlines;
            if (flags & 2) ++info->breaklines;
            if (flags) ++info->activewiretaplines;
        }
        if (object_attr_getlong(l, gensym("disabled"))) ++info->disabledlines;
    }

    t_symbol *ns = object_attr_getsym(canvas.patcher, gensym("classnamespace"));
    t_symbol *subpatcherClass = (!ns || ns == gensym("box")) ? gensym("jpatcher") : gensym("quib");
    t_symbol *firstClass = nullptr;
    bool oneclass = true;
    for (auto *c : selectedBoxes.getItemArray()) {
        t_object *b = c->getObject();
        t_object *o = jbox_get_object(b);
        t_symbol *cls = object_classname(o);
        ++info->boxcount;
        if (jbox_get_understanding(b, gensym("info"))) ++info->infoboxes;
        if (zgetfn(b, gensym("bfixwidth"))) ++info->fixwidthboxes;
        if (cls == subpatcherClass) ++info->subpatcherboxes;
        if (jbox_get_presentation(b)) ++info->presentationboxes;
        t_jrgba rgba{};
        if (jbox_get_color(b, &rgba) == 0) ++info->coloredboxes;
        if (jbox_get_hidden(b)) ++info->hiddenboxes;
        if (!jbox_get_ignoreclick(b)) ++info->clickableboxes;
        else if (object_attr_usercanset(b, gensym("ignoreclick"))) ++info->usersetignoreclickboxes;
        if (jbox_get_background(b)) ++info->backgroundboxes;
        if (!firstClass) firstClass = cls;
        else if (cls != firstClass) oneclass = false;
    }
    if (info->boxcount > 0) info->oneclass = oneclass ? 1 : 0;
    else info->oneclass = info->linecount > 0 ? 1 : 0;
    info->editing = canvas.currentEditBox ? 1 : 0;
}

void CanvasSelection::notifySelectionChanged(t_symbol *type) {
    canvas.keyCommands().forgetLastDuplicate();
    canvas.gestures().selectionChanged();
    if (canvas.scalingComponent) {
        delete canvas.scalingComponent;
        canvas.scalingComponent = nullptr;
    }
    if (type == gensym("patchline")) {
        for (auto *c : selectedLines.getItemArray())
            if (auto *l = dynamic_cast<PatchlineComponent *>(c)) l->updateBadge();
        if (canvas.updateHandlesQelem) qelem_set(canvas.updateHandlesQelem);
    }
    // No colour panel exists yet to be told.
}

// ---------------------------------------------------------------------------
// BoxSizingComponent

BoxSizingComponent::BoxSizingComponent(BoxComponent *box, PatcherComponent::SizingMode sizingMode,
                                       PatcherComponent::SizingMode handlePosition, bool show)
    : ZoomableComponent(box->patcherComponent->getZoomController()), boxComponent(box), mode(sizingMode),
      position(handlePosition), showCursor(show) {
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    boxComponent->addComponentListener(this);
    if (showCursor) {
        switch (mode) {
        case PatcherComponent::SizeTop:
        case PatcherComponent::SizeBottom:
            setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
            break;
        case PatcherComponent::SizeTopRight:
        case PatcherComponent::SizeBottomLeft:
            setMouseCursor(juce::MouseCursor::BottomLeftCornerResizeCursor);
            break;
        case PatcherComponent::SizeRight:
        case PatcherComponent::SizeLeft:
            setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
            break;
        default:
            setMouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor);
            break;
        }
    }
}

BoxSizingComponent::~BoxSizingComponent() {
    if (boxComponent) boxComponent->removeComponentListener(this);
}

juce::MouseCursor BoxSizingComponent::getMouseCursor() { return juce::Component::getMouseCursor(); }

void BoxSizingComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

void BoxSizingComponent::componentBeingDeleted(juce::Component &c) {
    // The canvas takes handles down before their box; this only guards
    // against a box deleted some other way.
    c.removeComponentListener(this);
    boxComponent = nullptr;
}

static double handleSide(double zoom) { return 8.0 * zoom < 2.0 && zoom > 0 ? 2.0 / zoom : 8.0; }

void BoxSizingComponent::getBoundsCanvasRelativeForBox(BoxComponent *box, PatcherComponent::SizingMode position,
                                                      double &x, double &y, double &width, double &height) {
    x = y = width = height = 0;
    if (!box || !box->zoomController) return;
    ZoomController *zc = box->zoomController;
    double s = handleSide(zc->getZoom());
    double bx = 0, by = 0, bx2 = 0, by2 = 0;
    juce::Rectangle<int> r = box->getBounds();
    if (auto *parent = box->getParentComponent(); parent && zc->world && parent != zc->world)
        r = zc->world->getLocalArea(parent, r);
    zc->worldToCanvas(r.getX(), r.getY(), bx, by);
    zc->worldToCanvas(r.getRight(), r.getBottom(), bx2, by2);
    double m = BoxComponent::getMargin();
    bx += m;
    by += m;
    double bw = bx2 - m - bx, bh = by2 - m - by;

    t_jboxdrawparams params{};
    jbox_getdrawparams(reinterpret_cast<t_jbox *>(box->getObject()), box->patcherComponent->getView(), &params);
    double b = params.d_borderthickness / 2.0, h = s / 2.0;

    double dx = 0, dy = 0;
    switch (position) {
    case PatcherComponent::SizeTopLeft:
    case PatcherComponent::SizeBottomLeft:
    case PatcherComponent::SizeLeft: dx = b - h; break;
    case PatcherComponent::SizeTop:
    case PatcherComponent::SizeBottom: dx = bw / 2 - h; break;
    default: dx = bw - b - h; break;
    }
    switch (position) {
    case PatcherComponent::SizeTopLeft:
    case PatcherComponent::SizeTop:
    case PatcherComponent::SizeTopRight: dy = b - h; break;
    case PatcherComponent::SizeRight:
    case PatcherComponent::SizeLeft: dy = bh / 2 - h; break;
    default: dy = bh - b - h; break;
    }
    x = bx + dx;
    y = by + dy;
    width = height = s;
}

void BoxSizingComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height) {
    getBoundsCanvasRelativeForBox(boxComponent, position, x, y, width, height);
}

void BoxSizingComponent::paint(juce::Graphics &g, const juce::AffineTransform &t) {
    double z = zoomController ? zoomController->getZoom() : 1.0;
    float s = 8.0 * z < 2.0 && z > 0 ? static_cast<float>(2.0 / z - 1.0) : 7.0f;
    juce::Path square;
    square.addRectangle(0.5f, 0.5f, s, s);
    g.saveState();
    g.addTransform(t);
    g.setColour(juce::Colours::white.withAlpha(0.7f));
    g.fillPath(square);
    bool presentation = boxComponent && boxComponent->patcherComponent->getPresentation();
    g.setColour(presentation ? juce::Colours::black : juce::Colours::black.withAlpha(0.5f));
    g.strokePath(square, juce::PathStrokeType(1.0f));
    g.restoreState();
}

// ---------------------------------------------------------------------------
// What tests read of the selection (canvas_probe.h)

long pvprobe_selectioninfo(t_object *view, long long info[21]) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !info) return -1;
    static_assert(sizeof(_pvselinfo) == 21 * sizeof(int64_t), "the summary is 21 numbers");
    _pvselinfo s{};
    int64_t *f = reinterpret_cast<int64_t *>(&s);
    for (int i = 0; i < 21; ++i) f[i] = info[i];
    pc->selection().menu_selectioninfo(&s);
    for (int i = 0; i < 21; ++i) info[i] = f[i];
    return 0;
}

long pvprobe_selection_color(t_object *view, t_jrgba *colour) {
    PatcherComponent *pc = patcherview_canvas(view);
    return pc ? pc->selection().getColorOfSelection(colour) : -1;
}

long pvprobe_selected_objects(t_object *view, long lines, long *count, t_atom **atoms, long before, long after) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    return (lines ? pc->selection().lines() : pc->selection().boxes()).getSelectedObjects(count, atoms, before, after);
}
