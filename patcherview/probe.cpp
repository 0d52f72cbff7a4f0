/*
 * What tests and benchmarks read of a view's components, in plain types:
 * they link the library but have their own copy of the UI library, so
 * they never touch a component themselves.
 *
 * Every function answers -1 (or null) for a view without canvas and for
 * an object without component there. Main thread only.
 */
#include "patcherview/canvas_layers.h"
#include "patcherview/canvas_probe.h"

#include <cstring>

#include "kivo/jgraphics_juce.h"
#include "kivo/sysmem.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patchlinecomponent.h"

namespace {

// Looks up the canvas first, so a view without canvas and a box without component both give null,
// which every caller below turns into -1.
BoxComponent *probe_box_of(t_object *view, t_object *box) {
    PatcherComponent *pc = patcherview_canvas(view);
    return pc ? pc->boxComponentFromBox(box) : nullptr;
}

PatchlineComponent *line_of(t_object *view, t_object *line) {
    PatcherComponent *pc = patcherview_canvas(view);
    return pc ? pc->lineComponentFromLine(line) : nullptr;
}

// Writes the component's bounds in its parent's coordinates as x, y, width, height; a null `out`
// means the caller did not ask for them.
void put_bounds(const juce::Component *c, int out[4]) {
    if (!out) return;
    out[0] = c->getX();
    out[1] = c->getY();
    out[2] = c->getWidth();
    out[3] = c->getHeight();
}

// A null `a` never matches, so a missing name falls through to the callers' -1.
bool is(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }

} // namespace

extern "C" {

// Either output may be null: `canvas` gets the box's bounds in canvas coordinates as doubles,
// `layer` its integer bounds inside whichever layer holds it.
long pvprobe_box_bounds(t_object *view, t_object *box, double canvas[4], int layer[4]) {
    BoxComponent *bc = probe_box_of(view, box);
    if (!bc) return -1;
    if (canvas) bc->getBoundsCanvasRelative(canvas[0], canvas[1], canvas[2], canvas[3]);
    put_bounds(bc, layer);
    return 0;
}

long pvprobe_box_visible(t_object *view, t_object *box) {
    BoxComponent *bc = probe_box_of(view, box);
    return bc ? (bc->isVisible() ? 1 : 0) : -1;
}

// Answers 0 for the background box layer and 1 for the box layer; any other parent gives -1, but
// `index` is still written, as -1 when the box has no parent.
long pvprobe_box_layer(t_object *view, t_object *box, long *index) {
    BoxComponent *bc = probe_box_of(view, box);
    if (!bc) return -1;
    PatcherComponent *pc = patcherview_canvas(view);
    juce::Component *parent = bc->getParentComponent();
    if (index) *index = parent ? parent->getIndexOfChildComponent(bc) : -1;
    if (parent == pc->layers().backgroundBoxLayer()) return 0;
    if (parent == pc->layers().boxLayer()) return 1;
    return -1;
}

// Only the box's own click flag is reported; whether its children take clicks is read and dropped.
long pvprobe_box_takes_clicks(t_object *view, t_object *box) {
    BoxComponent *bc = probe_box_of(view, box);
    if (!bc) return -1;
    bool self = false, children = false;
    bc->getInterceptsMouseClicks(self, children);
    return self ? 1 : 0;
}

long pvprobe_line_bounds(t_object *view, t_object *line, int layer[4]) {
    PatchlineComponent *lc = line_of(view, line);
    if (!lc) return -1;
    put_bounds(lc, layer);
    return 0;
}

long pvprobe_line_visible(t_object *view, t_object *line) {
    PatchlineComponent *lc = line_of(view, line);
    return lc ? (lc->isVisible() ? 1 : 0) : -1;
}

long pvprobe_line_badge(t_object *view, t_object *line) {
    PatchlineComponent *lc = line_of(view, line);
    return lc ? (lc->badge ? 1 : 0) : -1;
}

// Counts by name; an unknown or null name gives -1. "handles" counts sizing handles of every box
// in the editing layer, and is 0 when there is no editing layer.
long pvprobe_count(t_object *view, const char *what) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    if (is(what, "boxes")) return static_cast<long>(pc->layers().boxes().size());
    if (is(what, "lines")) return static_cast<long>(pc->layers().lines().size());
    if (is(what, "selectedboxes")) return pc->selection().boxes().getNumSelected();
    if (is(what, "selectedlines")) return pc->selection().lines().getNumSelected();
    if (is(what, "handles")) {
        long n = 0;
        if (pc->layers().editingLayer())
            for (int i = 0; i < pc->layers().editingLayer()->getNumChildComponents(); ++i)
                if (dynamic_cast<BoxSizingComponent *>(pc->layers().editingLayer()->getChildComponent(i))) ++n;
        return n;
    }
    return -1;
}

// Walks the editing layer front to back and keeps only this box's handles. At most `max` modes and
// positions are written, but the answer is the full count, so a caller can see truncation: with
// four handles and `max` 2, two slots are filled and 4 is answered.
long pvprobe_handles(t_object *view, t_object *box, long *modes, long *positions, long max) {
    PatcherComponent *pc = patcherview_canvas(view);
    BoxComponent *bc = probe_box_of(view, box);
    if (!pc || !bc || !pc->layers().editingLayer()) return -1;
    long n = 0;
    for (int i = 0; i < pc->layers().editingLayer()->getNumChildComponents(); ++i) {
        auto *h = dynamic_cast<BoxSizingComponent *>(pc->layers().editingLayer()->getChildComponent(i));
        if (!h || h->boxComponent != bc) continue;
        if (n < max) {
            if (modes) modes[n] = h->mode;
            if (positions) positions[n] = h->position;
        }
        ++n;
    }
    return n;
}

// Tells where the line layer sits among the world's children: 0 when the editing layer comes right
// after it, 1 when the box layer does, else -1.
long pvprobe_line_layer_place(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->layers().world()) return -1;
    juce::Component *w = pc->layers().world();
    const int li = w->getIndexOfChildComponent(pc->layers().lineLayer());
    if (li >= 0 && w->getChildComponent(li + 1) == pc->layers().editingLayer()) return 0;
    if (li >= 0 && w->getChildComponent(li + 1) == pc->layers().boxLayer()) return 1;
    return -1;
}

// Both outputs are required here, unlike the functions that skip null pointers.
long pvprobe_canvas_to_world(t_object *view, double x, double y, int *wx, int *wy) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !wx || !wy) return -1;
    pc->getZoomController()->canvasToWorld(x, y, *wx, *wy);
    return 0;
}

long pvprobe_world(t_object *view, int *originx, int *originy, int *width, int *height) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->layers().world()) return -1;
    if (originx) *originx = pc->getZoomController()->worldOriginX;
    if (originy) *originy = pc->getZoomController()->worldOriginY;
    if (width) *width = pc->layers().world()->getWidth();
    if (height) *height = pc->layers().world()->getHeight();
    return 0;
}

long pvprobe_content(t_object *view, int *width, int *height, int *viewx, int *viewy) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getContentComponent() || !pc->getViewport()) return -1;
    if (width) *width = pc->getContentComponent()->getWidth();
    if (height) *height = pc->getContentComponent()->getHeight();
    if (viewx) *viewx = pc->getViewport()->getViewPositionX();
    if (viewy) *viewy = pc->getViewport()->getViewPositionY();
    return 0;
}

long pvprobe_set_canvas_size(t_object *view, int w, int h) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || w < 0 || h < 0) return -1;
    // In a window the window decides its content's size: grow or shrink the
    // window by the difference, then make sure the canvas got it.
    juce::Component *top = pc->getTopLevelComponent();
    if (top && top != pc)
        top->setSize(top->getWidth() + (w - pc->getWidth()), top->getHeight() + (h - pc->getHeight()));
    // Covers a canvas with no window above it and a window that did not hand the whole difference
    // down: a 400 x 300 canvas asked for 500 x 300 first grows its window by 100 wide, and is set
    // directly only if it still is not 500 x 300.
    if (pc->getWidth() != w || pc->getHeight() != h) pc->setSize(w, h);
    return 0;
}

// The area is copied into a local rect so the snapshot gets its own copy; a null area passes null
// on.
t_jsurface *pvprobe_snapshot(t_object *view, const t_rect *area, long hideUnselected, long noFade) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return nullptr;
    t_rect a{};
    if (area) a = *area;
    juce::Image image = pc->createPatcherSnapshot(area ? &a : nullptr, hideUnselected != 0, noFade != 0);
    return jgraphics_image_surface_create_from_juce_image(image);
}

// A canvas of zero width or height gives null rather than an empty image.
t_jsurface *pvprobe_paint(t_object *view, double *ms) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || pc->getWidth() <= 0 || pc->getHeight() <= 0) return nullptr;
    // A repaint of everything the canvas shows, as after the window was
    // uncovered: the viewport's cached image is dropped first.
    pc->repaint();
    if (pc->getViewport()) pc->getViewport()->repaint();
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    juce::Image image = pc->createComponentSnapshot(pc->getLocalBounds(), true, 1.0f);
    // The time covers only the snapshot: the repaint calls above just mark areas as needing paint,
    // and the snapshot does the drawing.
    if (ms) *ms = juce::Time::getMillisecondCounterHiRes() - t0;
    return jgraphics_image_surface_create_from_juce_image(image);
}

// Runs the pending bounds and patchline handle updates now, so a test reads their results without
// waiting for the event loop.
void pvprobe_flush(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return;
    pc->doUpdateBounds();
    pc->gestures().doUpdatePatchlineHandleComponents();
}

// Answers the zoom factor in effect after the call, read back rather than echoing `zoom`; -1
// without canvas.
double pvprobe_zoomto(t_object *view, double zoom, long useanchor, double ax, double ay) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->ZoomTo(zoom, useanchor != 0, t_pt{ax, ay});
    return pc->getZoomFactor();
}

long pvprobe_set_view_position(t_object *view, int x, int y) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getViewport()) return -1;
    pc->getViewport()->setViewPosition(x, y, 0);
    return 0;
}

// Drives the scroll animation with a made-up clock instead of the timer: it starts at kStart and
// each step advances by the viewport's timer period, recording the view's x after every step into
// `xs` while fewer than `max` are stored. The answer is the number of steps taken, capped at
// 10,000 so an animation that never reports done still ends.
long pvprobe_scroll_animation(t_object *view, int x, int y, int ms, int *xs, long max) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getViewport()) return -1;
    PatcherViewport &vp = *pc->getViewport();
    constexpr int kStart = 1000000; // any clock value; steps follow the period
    vp.startAnimation(x, y, ms, kStart);
    const int period = vp.getTimerInterval();
    long steps = 0;
    // With no timer period the animation has been started but is never stepped, and 0 steps are
    // answered.
    if (period <= 0) return 0;
    bool going = true;
    for (int now = kStart + period; going && steps < 10000; now += period) {
        going = vp.animationStep(now, period);
        // The qualified call reads the position through the UI library's Viewport version of
        // getViewPositionX rather than any version the patcher viewport declares.
        if (steps < max && xs) xs[steps] = vp.juce::Viewport::getViewPositionX();
        ++steps;
    }
    return steps;
}

long pvprobe_grid(t_object *view, double *cellw, double *cellh, int *tilew, int *tileh, double *phasex,
                  double *phasey) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getContentComponent()) return -1;
    PatcherContentComponent &cc = *pc->getContentComponent();
    // Rebuilds the grid brush if needed before reading, so the cell size, tile size and phase
    // match the canvas as it is now.
    cc.makeGridBrushImageCurrent();
    if (cellw) *cellw = cc.gridCellWidth;
    if (cellh) *cellh = cc.gridCellHeight;
    // A tile size of 0 means no grid image was made.
    if (tilew) *tilew = cc.gridImage.isValid() ? cc.gridImage.getWidth() : 0;
    if (tileh) *tileh = cc.gridImage.isValid() ? cc.gridImage.getHeight() : 0;
    if (phasex) *phasex = cc.gridPhaseX;
    if (phasey) *phasey = cc.gridPhaseY;
    return 0;
}

// Hands the list over to the canvas by name; any other name, or a null one, gives -1.
long pvprobe_get_hidden(t_object *view, const char *which, long *count, t_atom **atoms) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    if (is(which, "boxes")) return pc->getHiddenBoxes(count, atoms);
    if (is(which, "lines")) return pc->getHiddenLines(count, atoms);
    return -1;
}

long pvprobe_set_hidden(t_object *view, const char *which, long count, t_atom *atoms) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    if (is(which, "boxes")) return pc->setHiddenBoxes(count, atoms);
    if (is(which, "lines")) return pc->setHiddenLines(count, atoms);
    return -1;
}

// The selection call's own result is answered as it is; -1 only without canvas.
long pvprobe_select_boxes(t_object *view, long count, t_atom *atoms) {
    PatcherComponent *pc = patcherview_canvas(view);
    return pc ? pc->selection().setSelectedBoxes(count, atoms) : -1;
}

// Atoms that name no box component on this canvas are skipped, and a null `atoms` gives an empty
// list, which is still passed on. The canvas keeps its current sizing mode, and the answer is how
// many boxes were set moving.
long pvprobe_set_moving(t_object *view, long count, t_atom *atoms) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    std::vector<BoxComponent *> boxes;
    for (long i = 0; i < count && atoms; ++i)
        if (BoxComponent *bc = pc->boxComponentFromBox(static_cast<t_object *>(atom_getobj(atoms + i))))
            boxes.push_back(bc);
    pc->gestures().setMovingBoxes(boxes, pc->gestures().getSizingMode());
    return static_cast<long>(boxes.size());
}

// Fills `count` and `atoms` from the canvas's current boxes and answers the canvas's own result;
// -1 without canvas.
long pvprobe_current_boxes(t_object *view, long *count, t_atom **atoms) {
    PatcherComponent *pc = patcherview_canvas(view);
    return pc ? pc->getCurrentBoxes(count, atoms) : -1;
}

// Both outputs are required; world pixels map to canvas coordinates through the canvas's
// conversion.
long pvprobe_world_to_canvas(t_object *view, int wx, int wy, double *x, double *y) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !x || !y) return -1;
    pc->worldToCanvas(wx, wy, *x, *y);
    return 0;
}

// The canvas point is converted into the content component's own pixels; every pointer and the
// content component must exist.
long pvprobe_canvas_to_content(t_object *view, double x, double y, int *cx, int *cy) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getContentComponent() || !cx || !cy) return -1;
    pc->canvasToComponentPosition(pc->getContentComponent(), x, y, *cx, *cy);
    return 0;
}

// Reads the largest area the viewport can show, so either size may be asked for alone.
long pvprobe_visible_size(t_object *view, int *w, int *h) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->getViewport()) return -1;
    if (w) *w = pc->getViewport()->getMaximumVisibleWidth();
    if (h) *h = pc->getViewport()->getMaximumVisibleHeight();
    return 0;
}

} // extern "C"
