/*
 * Overlays on boxes while editing: the sizing handle's mouse handling, the
 * inspector button, the drag-over badge, alignment guides and the scaling
 * frame (see box_overlays.h for the invariants).
 *
 * The scaling frame, one drag:
 *
 *   idle --mouseDown--> pressed (region, startFrame)
 *   pressed --first mouseDrag--> gesture (transaction "Scale" open,
 *            start rectangles noted, gestureBegun)
 *   gesture --mouseDrag--> gesture (boxes and cord corners re-placed from
 *            the start values, so steps never accumulate rounding)
 *   pressed|gesture --mouseUp--> idle (transaction closed: one undo step;
 *            bubble and midpoint arrays freed)
 */
#include "patcherview/canvas_layers.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/box_overlays.h"
#include "patcherview/postcircularmenu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "patcherview/patcherview_hooks.h"
#include "kivo/attr.h"
#include "kivo/dispatch.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/jsvg_juce.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "patcherview/canvas_probe.h"
#include "patcherview/boxcomponent.h"
#include "prefs/translation.h"
#include "ui/bubbles.h"

namespace {

// Shows the clue entry of "jpatcher" for a name.
void writeClue(const char *name) {
    // A nonzero return means there is no clue for the name, and nothing is shown. Null parts are
    // written as empty text.
    const char *headline = nullptr, *text = nullptr;
    if (kivo::view::clue_getmessage("jpatcher", name, &headline, &text) != 0) return;
    kivo::view::clue_writetext(0, headline ? headline : "", text ? text : "");
}

// The box component's rectangle, canvas units.
void canvasRectOf(BoxComponent *b, double &x, double &y, double &w, double &h) {
    x = y = w = h = 0;
    if (b) b->getBoundsCanvasRelative(x, y, w, h);
}

// A missing zoom controller, or a zoom of zero or less, counts as 1, so the divisions by zoom stay
// finite.
double zoomOf(const ZoomableComponent *c) {
    double z = c->zoomController ? c->zoomController->getZoom() : 1.0;
    return z > 0 ? z : 1.0;
}

} // namespace

// ---------------------------------------------------------------------------
// BoxSizingComponent: mouse handling (the rest lives with the selection)

void BoxSizingComponent::mouseEnter(const juce::MouseEvent &) { writeClue("growbox"); }

void BoxSizingComponent::mouseExit(const juce::MouseEvent &) { kivo::view::clue_clear(); }

// The press goes to the canvas's gesture code as a size-handle hit with this handle's mode. The
// drag and release below are forwarded the same way, so one gesture sees the whole drag. With no
// box component, all three do nothing.
void BoxSizingComponent::mouseDown(const juce::MouseEvent &e) {
    if (boxComponent) boxComponent->patcherComponent->gestures().mouseDown(e, boxComponent, PatcherComponent::HitSizeHandle, mode, false);
}

void BoxSizingComponent::mouseDrag(const juce::MouseEvent &e) {
    if (boxComponent) boxComponent->patcherComponent->gestures().mouseDrag(e, boxComponent);
}

void BoxSizingComponent::mouseUp(const juce::MouseEvent &e) {
    if (boxComponent) boxComponent->patcherComponent->gestures().mouseUp(e, boxComponent);
}

// ---------------------------------------------------------------------------
// InspectorButtonComponent

InspectorButtonComponent::InspectorButtonComponent(BoxComponent *box)
    : ZoomableComponent(box->zoomController), boxComponent(box) {
    // Soft black shadow with radius 2, centred under the button.
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 2, {0, 0}));
    setComponentEffect(&shadow);
    // Listening to the box lets moves and resizes re-place the button. componentBeingDeleted
    // clears the pointer when the box goes.
    boxComponent->addComponentListener(this);
    setInterceptsMouseClicks(true, true);
}

InspectorButtonComponent::~InspectorButtonComponent() {
    // The effect is detached before the shadow member is destroyed, so the component never refers
    // to a destroyed effect.
    setComponentEffect(nullptr);
    if (boxComponent) boxComponent->removeComponentListener(this);
}

// True only while the box's object is of class "newobj" and that box is the canvas's current edit
// box. In that case a press opens no menu.
bool InspectorButtonComponent::actionIsObjectList() {
    if (!boxComponent) return false;
    t_object *o = jbox_get_object(boxComponent->getObject());
    return o && object_classname(o) == gensym("newobj") && boxComponent->patcherComponent->getCurrentEditBox() == boxComponent;
}

// The size is 16 screen pixels turned into canvas units. At zoom 2 that is 8 units, so the button
// looks the same at any zoom. Its right edge sits 1.5 margins right of the box's left edge, and it
// is centred vertically.
void InspectorButtonComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height) {
    double bx, by, bw, bh;
    canvasRectOf(boxComponent, bx, by, bw, bh);
    double size = 16.0 / zoomOf(this);
    x = bx + 1.5 * BoxComponent::getMargin() - size;
    y = by + bh / 2 - size / 2;
    width = height = size;
}

void InspectorButtonComponent::paint(juce::Graphics &g, const juce::AffineTransform &) {
    PostCircularMenu::paintLogoCircle(g, 14.0f, isMouseOver(), pressed);
}

void InspectorButtonComponent::componentMovedOrResized(juce::Component &, bool, bool) { updateComponentBounds(); }

void InspectorButtonComponent::componentBeingDeleted(juce::Component &c) {
    c.removeComponentListener(this);
    boxComponent = nullptr;
}

void InspectorButtonComponent::mouseEnter(const juce::MouseEvent &) {
    repaint();
    writeClue(actionIsObjectList() ? "objectlistbutton" : "inspectorbutton");
}

void InspectorButtonComponent::mouseExit(const juce::MouseEvent &) {
    repaint();
    kivo::view::clue_clear();
}

// The button shows as pressed even when it then does nothing. Members must not be used after
// showCircleMenuFor, because the button is deleted while the menu is up.
void InspectorButtonComponent::mouseDown(const juce::MouseEvent &) {
    pressed = true;
    repaint();
    if (!boxComponent || actionIsObjectList()) return;
    PatcherComponent *canvas = boxComponent->patcherComponent;
    // The canvas deletes this button while it shows the menu.
    if (canvas && canvas->getPatcher() && jpatcher_is_box_namespace(reinterpret_cast<t_jpatcher *>(canvas->getPatcher())))
        canvas->gestures().showCircleMenuFor(boxComponent);
}

// While dragging, the pressed look follows whether the pointer is still over the button. It
// repaints only when that changes.
void InspectorButtonComponent::mouseDrag(const juce::MouseEvent &e) {
    bool over = getLocalBounds().contains(e.getPosition());
    if (over != pressed) {
        pressed = over;
        repaint();
    }
}

void InspectorButtonComponent::mouseUp(const juce::MouseEvent &) {
    pressed = false;
    repaint();
}

// ---------------------------------------------------------------------------
// DragoverFeedbackBadgeComponent

DragoverFeedbackBadgeComponent::DragoverFeedbackBadgeComponent(BoxComponent *box, t_object *t, int s)
    : ZoomableComponent(box->zoomController), boxComponent(box), target(t), size(static_cast<float>(s)) {
    shadow.setShadowProperties(juce::DropShadow(juce::Colours::black.withAlpha(0.6f), 1, {0, 0}));
    setComponentEffect(&shadow);
    // The badge never takes the mouse, so clicks and drags reach the boxes under it.
    setInterceptsMouseClicks(false, false);
}

DragoverFeedbackBadgeComponent::~DragoverFeedbackBadgeComponent() { setComponentEffect(nullptr); }

// The badge sits in the box's top-right corner, inside the box. Its size is in canvas units and is
// not divided by zoom.
void DragoverFeedbackBadgeComponent::getBoundsCanvasRelative(double &x, double &y, double &width,
                                                             double &height) {
    double bx, by, bw, bh;
    canvasRectOf(boxComponent, bx, by, bw, bh);
    x = bx + bw - size;
    y = by;
    width = height = size;
}

// The picture is loaded on first paint, from an SVG name the target gives in answer to
// drawdragoverfeedback. With no such method, an empty name or a failed load, nothing is drawn, and
// the next paint tries again. A null target never paints.
void DragoverFeedbackBadgeComponent::paint(juce::Graphics &g, const juce::AffineTransform &) {
    if (!target) return;
    if (!drawable) {
        t_symbol *name = nullptr;
        if (zgetfn(target, gensym("drawdragoverfeedback"))) object_method(target, gensym("drawdragoverfeedback"), &name);
        if (name && *name->name) jsvg_load_drawable(name, &drawable);
        if (!drawable) return;
    }
    g.setColour(juce::Colours::white);
    // White ring of width 3, then the picture stretched into the square inset by half a pixel.
    g.drawEllipse(0, 0, size, size, 3.0f);
    float w = std::max(size - 1.0f, 0.0f);
    drawable->drawWithin(g, {0.5f, 0.5f, w, w}, juce::RectanglePlacement::stretchToFit, 1.0f);
}

// ---------------------------------------------------------------------------
// AlignmentGuideComponent

AlignmentGuideComponent::AlignmentGuideComponent(PatcherComponent *canvas, t_pt s, t_pt e)
    : ZoomableComponent(canvas->getZoomController()), start(s), end(e) {
    setInterceptsMouseClicks(false, false);
    // Without an editing layer the guide stays parentless. The probe below checks for this and
    // deletes it.
    if (canvas->layers().editingLayer()) canvas->layers().editingLayer()->addAndMakeVisible(this);
    updateComponentBounds();
}

AlignmentGuideComponent::~AlignmentGuideComponent() = default;

// The bounds are the segment's box. A zero extent, which also catches NaN through the !(…>0) test,
// becomes 1, so a horizontal or vertical guide is a one-unit strip.
void AlignmentGuideComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height) {
    x = std::min(start.x, end.x);
    y = std::min(start.y, end.y);
    width = std::fabs(start.x - end.x);
    height = std::fabs(start.y - end.y);
    if (!(width > 0)) width = 1;
    if (!(height > 0)) height = 1;
}

void AlignmentGuideComponent::paint(juce::Graphics &g, const juce::AffineTransform &) {
    // The interface file's own value stands in while its colour table is
    // not loaded (a view made before the application's start-up).
    juce::Colour c = juce::Colour::fromFloatRGBA(0.2f, 0.6f, 1.0f, 0.8f);
    jcolor_getjucecolor(gensym("alignmentguide"), &c);
    g.fillAll(c);
}

// ---------------------------------------------------------------------------
// BoxScalingComponent

namespace {

// The frame's boxes that still have a component here. A box deleted since
// the frame was made is a dangling atom, never to be handed on.
std::vector<t_atom> liveBoxes(const BoxScalingComponent &f) {
    std::vector<t_atom> live;
    for (long i = 0; i < f.boxCount; ++i)
        if (t_object *b = static_cast<t_object *>(atom_getobj(f.boxes + i)); b && f.patcherComponent->boxComponentFromBox(b))
            live.push_back(f.boxes[i]);
    return live;
}

} // namespace

BoxScalingComponent::BoxScalingComponent(PatcherComponent *canvas, int m)
    : ZoomableComponent(canvas->getZoomController()), patcherComponent(canvas), mode(m) {
    // The selection hands over a newly allocated atom array, which the destructor frees. A null
    // array is counted as no boxes.
    canvas->selection().boxes().getSelectedObjects(&boxCount, &boxes, 0, 0);
    if (!boxes) boxCount = 0;
    // Only the cords fully connected among the selected boxes are taken. Their midpoints scale
    // with the frame.
    if (boxCount > 0) jpatcher_getfullyconnectedlines(canvas->getPatcher(), boxCount, boxes, &lineCount, &lines);
    if (!lines) lineCount = 0;
}

BoxScalingComponent::~BoxScalingComponent() {
    if (boxes) sysmem_freeptr(boxes);
    freeMidpoints();
    if (lines) sysmem_freeptr(lines);
    freeScaleAssistanceComponent();
}

t_symbol *BoxScalingComponent::rectAttribute() const {
    return gensym(patcherComponent->getPresentation() ? "presentation_rect" : "patching_rect");
}

// The frame is recomputed from the live boxes on every call. The stored frame is what resized,
// paint and the probes read. During a gesture this also moves and re-texts the bubble.
void BoxScalingComponent::getBoundsCanvasRelative(double &x, double &y, double &width, double &height) {
    frame = t_rect{};
    std::vector<t_atom> live = liveBoxes(*this);
    if (!live.empty())
        jpatcher_boxspan(patcherComponent->getPatcher(), patcherComponent->getView(), static_cast<long>(live.size()),
                         live.data(), &frame);
    if (live.empty()) {
        // No span: an empty place keeps the frame out of sight.
        x = y = width = height = 0;
        return;
    }
    x = frame.x - margin;
    y = frame.y - margin;
    width = frame.width + 2 * margin;
    height = frame.height + 2 * margin;
    if (gestureBegun) {
        std::string text = scaleAssistanceText(commandHeld).toStdString();
        showScaleAssistanceComponentAt(&frame, text.c_str());
    }
}

// Regions are in frame-local units. 0 to 7 run clockwise from the top-left corner through the
// middles of the sides, and 8 is the whole interior. Only the right and bottom middle squares use
// the rounded half: h=45 gives H=22.
void BoxScalingComponent::resized() {
    float w = static_cast<float>(frame.width), h = static_cast<float>(frame.height);
    float c = handleSize, o = handleSize / 2;
    // Ties go to even, as the squares of the middle were always placed.
    float W = std::nearbyint(w / 2), H = std::nearbyint(h / 2);
    regions[0] = {-o, -o, c, c};
    regions[1] = {w / 2 - o, -o, c, c};
    regions[2] = {w - o, -o, c, c};
    regions[3] = {w - o, H - o, c, c};
    regions[4] = {w - o, h - o, c, c};
    regions[5] = {W - o, h - o, c, c};
    regions[6] = {-o, h - o, c, c};
    regions[7] = {-o, h / 2 - o, c, c};
    regions[8] = {0, 0, w, h};
}

// Component pixels are divided by zoom and the margin is taken off to reach frame units. The first
// matching region in index order wins, so handle squares take precedence over the interior 8. -1
// means no region.
int BoxScalingComponent::whichSizingRect(int x, int y) {
    double z = zoomOf(this);
    float px = static_cast<float>(x / z - margin), py = static_cast<float>(y / z - margin);
    for (int i = 0; i < 9; ++i)
        if (regions[i].contains(px, py)) return i;
    return -1;
}

// Points outside every region are not hits, so those clicks go to whatever lies below.
bool BoxScalingComponent::hitTest(int x, int y) { return whichSizingRect(x, y) != -1; }

void BoxScalingComponent::mouseMove(const juce::MouseEvent &e) {
    using MC = juce::MouseCursor;
    switch (whichSizingRect(e.x, e.y)) {
    // Opposite corners share a cursor, as do opposite side middles.
    case 0: case 4: setMouseCursor(MC::TopLeftCornerResizeCursor); break;
    case 1: case 5: setMouseCursor(MC::UpDownResizeCursor); break;
    case 2: case 6: setMouseCursor(MC::TopRightCornerResizeCursor); break;
    case 3: case 7: setMouseCursor(MC::LeftRightResizeCursor); break;
    case 8: setMouseCursor(MC::DraggingHandCursor); break;
    default: break;
    }
}

void BoxScalingComponent::mouseExit(const juce::MouseEvent &) { setMouseCursor(juce::MouseCursor::NormalCursor); }

void BoxScalingComponent::paint(juce::Graphics &g, const juce::AffineTransform &t) {
    t_jrgba bg{1, 1, 1, 1};
    jpatcher_get_editing_bgcolor(patcherComponent->getPatcher(), &bg);
    double z = zoomOf(this);
    // The stroke colour contrasts with the patcher's editing background, so the frame stays
    // visible on dark or light canvases.
    g.setColour(juce_color_from_jrgba(bg).contrasting(0.75f).withAlpha(0.75f));
    // Shifts the frame-local regions by the margin into component space, minus half a unit, before
    // the caller's transform.
    juce::AffineTransform tr = juce::AffineTransform::translation(static_cast<float>(margin - 0.5),
                                                                   static_cast<float>(margin - 0.5))
                                   .followedBy(t);
    juce::PathStrokeType stroke(static_cast<float>(z), juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (const auto &r : regions) {
        juce::Path p;
        p.addRectangle(r);
        g.strokePath(p, stroke, tr);
    }
}

// The region and the frame are fixed at the press. Every later step measures from startFrame, so
// rounding never builds up across steps.
void BoxScalingComponent::mouseDown(const juce::MouseEvent &e) {
    region = whichSizingRect(e.getMouseDownX(), e.getMouseDownY());
    startFrame = frame;
}

// The gesture is ended only if a drag began it, so a click without movement opens no transaction
// and leaves no undo step.
void BoxScalingComponent::mouseUp(const juce::MouseEvent &) {
    if (gestureBegun) endGesture();
    gestureBegun = false;
    freeScaleAssistanceComponent();
    freeMidpoints();
}

void BoxScalingComponent::mouseDrag(const juce::MouseEvent &e) {
    if (region < 0) return;
    commandHeld = e.mods.isCommandDown();
    // Dragging inside the frame is a plain move through the canvas's move gesture. The drag
    // distance is divided by zoom to give canvas units.
    if (region == 8) {
        const double z = zoomOf(this);
        // alive is tested after each call into the gesture code, which can lead to this frame's
        // deletion.
        juce::Component::SafePointer<BoxScalingComponent> alive(this);
        if (!gestureBegun) beginGesture();
        if (alive) patcherComponent->gestures().moveBoxes(e.getDistanceFromDragStartX() / z, e.getDistanceFromDragStartY() / z);
        if (alive) updateComponentBounds();
        return;
    }
    double px, py, cx, cy;
    // Press and current point are both converted to canvas units, and the handle step is their
    // difference.
    patcherComponent->componentPositionToCanvas(this, e.getMouseDownX(), e.getMouseDownY(), px, py);
    patcherComponent->componentPositionToCanvas(this, e.x, e.y, cx, cy);
    scaleStep(cx - px, cy - py, e.mods);
}

void BoxScalingComponent::scaledEdges(int reg, const t_rect &s, double dx, double dy, double &l, double &t,
                                      double &r, double &b) {
    // Each region moves only the edges it touches. Region 8 moves none.
    bool left = reg == 0 || reg == 6 || reg == 7, right = reg == 2 || reg == 3 || reg == 4;
    bool top = reg == 0 || reg == 1 || reg == 2, bottom = reg == 4 || reg == 5 || reg == 6;
    l = s.x + (left ? dx : 0);
    r = s.x + s.width + (right ? dx : 0);
    t = s.y + (top ? dy : 0);
    b = s.y + s.height + (bottom ? dy : 0);
}

// Each box's position is mapped linearly from the start frame to the new edges. Example: frame x=0
// width 100 dragged to r=200 gives fx=2, so a box at x=10 width 20 becomes x=20 width 40. Boxes
// that grow only in y stay square. Those that grow in y or both take fy. The rest keep their start
// aspect, so 20×10 becomes 40×20.
t_rect BoxScalingComponent::scaledBoxRect(const t_rect &st, const t_rect &s, double l, double t, double r, double b,
                                          bool sizeToo, bool growy, bool growboth) {
    double nw = r - l, nh = b - t;
    // A frame without width or height cannot be scaled along that axis:
    // its boxes keep their offsets rather than meeting a division by zero.
    double fx = s.width != 0 ? nw / s.width : 1, fy = s.height != 0 ? nh / s.height : 1;
    t_rect n{};
    n.x = (st.x - s.x) * fx + l;
    n.y = (st.y - s.y) * fy + t;
    if (!sizeToo) {
        n.width = st.width;
        n.height = st.height;
        return n;
    }
    n.width = ((st.x + st.width - s.x) * fx + l) - n.x;
    if (growy && !growboth) n.height = n.width;
    else if (growy || growboth) n.height = ((st.y + st.height - s.y) * fy + t) - n.y;
    else n.height = st.width != 0 ? st.height * n.width / st.width : st.height;
    return n;
}

// A move shows the frame's offset from its start frame. Scaling shows width and height as
// percentages of the start frame, and 100 where a start dimension is zero.
juce::String BoxScalingComponent::scaleAssistanceText(bool command) const {
    char value[256], title[256], text[520];
    if (region == 8) {
        std::snprintf(value, sizeof value, "\xce\x94x=%.0f \xce\x94y=%.0f", frame.x - startFrame.x,
                      frame.y - startFrame.y);
        sprintf_tr(title, sizeof title, "%s", str_tr("move"));
    } else {
        double pw = startFrame.width != 0 ? 100 * frame.width / startFrame.width : 100;
        double ph = startFrame.height != 0 ? 100 * frame.height / startFrame.height : 100;
        std::snprintf(value, sizeof value, "%s=%.1f%% %s=%.1f%%", str_tr("width"), pw, str_tr("height"), ph);
        sprintf_tr(title, sizeof title, "%s", str_tr(command ? "scale spacing" : "scale"));
    }
    std::snprintf(text, sizeof text, "%s: %s", title, value);
    return juce::String::fromUTF8(text);
}

void BoxScalingComponent::beginGesture() {
    // The canvas's move gesture: one transaction for the whole drag, and
    // each box's start rectangle noted on its component.
    patcherComponent->gestures().beginMoveBoxes(boxCount, boxes, "Scale", true);
    gestureBegun = true;
    // The rectangles are saved before any font size is: undoing then puts
    // the font sizes back first, so a font change cannot re-size a box
    // after its rectangle was restored.
    if (t_object *controller = patcherComponent->getController()) {
        std::vector<t_atom> live = liveBoxes(*this);
        jpatchercontroller_dosaveboxrects(reinterpret_cast<t_jpatchercontroller *>(controller), nullptr,
                                          rectAttribute(), static_cast<long>(live.size()), live.data());
    }
}

// Ending through the move gesture closes the one transaction and clears every start property,
// including the start font sizes, for a scaling drag as well.
void BoxScalingComponent::endGesture() { patcherComponent->gestures().endMoveBoxes(); }

// One drag step: the boxes (and the corners of the cords between them)
// re-placed from their start values for the frame's new edges.
void BoxScalingComponent::scaleStep(double dx, double dy, juce::ModifierKeys mods) {
    juce::Component::SafePointer<BoxScalingComponent> alive(this);
    t_symbol *attr = rectAttribute();
    const t_rect s = startFrame;
    double l, t, r, b;
    scaledEdges(region, s, dx, dy, l, t, r, b);
    // Example: start frame 100×50 (aspect 2) with the bottom-right corner dragged to 150×100. The
    // ratios are 1.5 and 2, so height leads, the width becomes 200 and the right edge moves.
    if (mods.isShiftDown() && s.width > 0 && s.height > 0) {
        // Keeps the proportions of the start frame: the axis dragged
        // further leads, the other follows from the fixed edge.
        double aspect = s.width / s.height;
        // A side-middle handle always leads with its own axis. Only a corner compares the two
        // ratios.
        bool horizontal = region == 3 || region == 7, vertical = region == 1 || region == 5;
        double nw = r - l, nh = b - t;
        if (horizontal || (!vertical && std::fabs(nw / s.width) >= std::fabs(nh / s.height))) {
            nh = nw / aspect;
            if (region == 0 || region == 1 || region == 2) t = b - nh;
            else b = t + nh;
        } else {
            nw = nh * aspect;
            if (region == 0 || region == 6 || region == 7) l = r - nw;
            else r = l + nw;
        }
    }
    // The gesture, and so the transaction, begins only on the first real step.
    if (!gestureBegun) beginGesture();
    auto *controller = reinterpret_cast<t_jpatchercontroller *>(patcherComponent->getController());
    bool command = mods.isCommandDown();
    t_object *patcher = patcherComponent->getPatcher();
    jpatcher_beginbulkupdate(patcher);
    for (long i = 0; i < boxCount; ++i) {
        t_object *box = static_cast<t_object *>(atom_getobj(boxes + i));
        BoxComponent *bc = box ? patcherComponent->boxComponentFromBox(box) : nullptr;
        if (!bc) continue;
        auto &props = bc->getProperties();
        t_rect st{static_cast<double>(props.getWithDefault(PatcherComponent::PROP_START_X, 0.0)),
                  static_cast<double>(props.getWithDefault(PatcherComponent::PROP_START_Y, 0.0)),
                  static_cast<double>(props.getWithDefault(PatcherComponent::PROP_START_WIDTH, 0.0)),
                  static_cast<double>(props.getWithDefault(PatcherComponent::PROP_START_HEIGHT, 0.0))};
        // A start font size of 0 means this box has not been font-scaled yet in this gesture.
        double startFont = props.getWithDefault(PatcherComponent::PROP_START_FONTSIZE, 0.0);
        bool nogrow = jbox_get_nogrow(box) != 0, growy = jbox_get_growy(box) != 0,
             growboth = jbox_get_growboth(box) != 0;
        // With Command held (scale spacing), and for boxes that may not grow, sizes stay fixed and
        // only positions scale.
        bool sizeToo = !nogrow && !command;
        // Boxes that keep their size, or that grow, get any noted start font back. Any other box
        // saves its font size for undo once and notes it on the first such step.
        if (growy || growboth || !sizeToo) {
            if (startFont > 0) jbox_set_fontsize(box, startFont);
        } else if (startFont == 0) {
            double fs = jbox_get_fontsize(box);
            t_atom a;
            atom_setobj(&a, box);
            if (controller) jpatchercontroller_saveattr(controller, 0, 1, &a, gensym("fontsize"));
            props.set(PatcherComponent::PROP_START_FONTSIZE, fs);
        }
        t_rect n = scaledBoxRect(st, s, l, t, r, b, sizeToo, growy, growboth);
        t_atom a;
        atom_setobj(&a, box);
        if (controller) jpatchercontroller_setboxrect(controller, sizeToo ? 3 : 1, &a, attr, &n);
    }
    jpatcher_finishbulkupdate(patcher);
    // The bulk update can delete this frame, so nothing below runs if it is gone.
    if (!alive) return;

    // The midpoints are read on the first step, so they hold their start positions. Each later
    // step scales those copies with the same fx and fy as the boxes.
    if (lineCount > 0 && !midpointCounts) initMidpoints();
    double fx = s.width != 0 ? (r - l) / s.width : 1, fy = s.height != 0 ? (b - t) / s.height : 1;
    for (long i = 0; i < lineCount && midpointCounts; ++i) {
        t_object *cord = static_cast<t_object *>(atom_getobj(lines + i));
        long n = midpointCounts[i];
        if (!cord || !patcherComponent->lineComponentFromLine(cord) || n <= 0 || !midpoints[i] || !scaledMidpoints)
            continue;
        // Midpoints are x,y pairs. An odd trailing atom is left untouched in the output buffer.
        for (long k = 0; k + 1 < n; k += 2) {
            atom_setfloat(scaledMidpoints + k, (atom_getfloat(midpoints[i] + k) - s.x) * fx + l);
            atom_setfloat(scaledMidpoints + k + 1, (atom_getfloat(midpoints[i] + k + 1) - s.y) * fy + t);
        }
        t_atom a;
        atom_setobj(&a, cord);
        // Each cord receives its own count of atoms from the shared buffer. The buffer is sized
        // for the longest cord.
        if (controller) jpatchercontroller_setattr(controller, 1, &a, gensym("midpoints"), 0, n, scaledMidpoints);
    }
    if (alive) updateComponentBounds();
}

// The arrays are indexed like lines. A cord that is gone, or has no midpoints, keeps a zero count
// and a null entry. A returned array is kept only when the read succeeded and is not empty, and is
// freed otherwise.
void BoxScalingComponent::initMidpoints() {
    freeMidpoints();
    if (lineCount <= 0) return;
    midpointCounts = reinterpret_cast<long *>(sysmem_newptrclear(lineCount * static_cast<long>(sizeof(long))));
    midpoints = reinterpret_cast<t_atom **>(sysmem_newptrclear(lineCount * static_cast<long>(sizeof(t_atom *))));
    maxMidpointCount = 0;
    for (long i = 0; i < lineCount; ++i) {
        t_object *cord = static_cast<t_object *>(atom_getobj(lines + i));
        if (!cord || !patcherComponent->lineComponentFromLine(cord)) continue;
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(cord, gensym("midpoints"), &ac, &av) == 0 && ac > 0 && av) {
            midpointCounts[i] = ac;
            midpoints[i] = av;
            maxMidpointCount = std::max(maxMidpointCount, ac);
        } else if (av) {
            sysmem_freeptr(av);
        }
    }
    if (maxMidpointCount > 0)
        scaledMidpoints = reinterpret_cast<t_atom *>(sysmem_newptrclear(maxMidpointCount * static_cast<long>(sizeof(t_atom))));
}

// Every pointer and the maximum are reset, so the next gesture reads the midpoints afresh.
void BoxScalingComponent::freeMidpoints() {
    if (midpoints) {
        for (long i = 0; i < lineCount; ++i)
            if (midpoints[i]) sysmem_freeptr(midpoints[i]);
        sysmem_freeptr(midpoints);
    }
    if (midpointCounts) sysmem_freeptr(midpointCounts);
    if (scaledMidpoints) sysmem_freeptr(scaledMidpoints);
    midpoints = nullptr;
    midpointCounts = nullptr;
    scaledMidpoints = nullptr;
    maxMidpointCount = 0;
}

void BoxScalingComponent::makeScaleAssistanceComponent() {
    freeScaleAssistanceComponent();
    auto *b = new MyBubbleMessageComponent();
    b->setFadeTimes(0, 0);
    // The bubble is its own desktop window. It is temporary, ignores mouse and keys, and appears
    // and vanishes without fading.
    b->addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresMouseClicks |
                    juce::ComponentPeer::windowIgnoresKeyPresses);
    bubble = b;
}

void BoxScalingComponent::showScaleAssistanceComponentAt(t_rect *area, const char *text) {
    if (!area || !text) return;
    if (!bubble) makeScaleAssistanceComponent();
    if (!bubble) return;
    int x1, y1, x2, y2;
    // The canvas rectangle is turned into screen coordinates and padded by 10 pixels on each side.
    // A negative size is clamped to zero.
    patcherComponent->canvasToScreen(area->x, area->y, x1, y1);
    patcherComponent->canvasToScreen(area->x + area->width, area->y + area->height, x2, y2);
    bubble->showAt(juce::Rectangle<int>(x1 - 10, y1 - 10, std::max(x2 - x1 + 20, 0), std::max(y2 - y1 + 20, 0)),
                   juce::String::fromUTF8(text));
}

void BoxScalingComponent::freeScaleAssistanceComponent() {
    if (auto *b = bubble.getComponent()) {
        // The pointer is cleared before deleteMe, so nothing reached during the deletion sees a
        // bubble being torn down.
        bubble = nullptr;
        b->deleteMe();
    }
}

// ---------------------------------------------------------------------------
// What tests read (canvas_probe.h)

namespace {

BoxComponent *probeBox(t_object *view, t_object *box) {
    PatcherComponent *pc = patcherview_canvas(view);
    return pc && box ? pc->boxComponentFromBox(box) : nullptr;
}

BoxScalingComponent *probeFrame(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    return pc ? dynamic_cast<BoxScalingComponent *>(pc->getScalingComponent()) : nullptr;
}

long placeOf(ZoomableComponent &c, double out[4]) {
    c.getBoundsCanvasRelative(out[0], out[1], out[2], out[3]);
    return 0;
}

} // namespace

long bovprobe_handle_rect(t_object *view, t_object *box, long position, double out[4]) {
    BoxComponent *bc = probeBox(view, box);
    // Only positions 0 to 7 are accepted. They are cast directly to the sizing mode.
    if (!bc || !out || position < 0 || position > 7) return -1;
    BoxSizingComponent::getBoundsCanvasRelativeForBox(bc, static_cast<PatcherComponent::SizingMode>(position), out[0],
                                                      out[1], out[2], out[3]);
    return 0;
}

long bovprobe_inspector_rect(t_object *view, t_object *box, double out[4]) {
    BoxComponent *bc = probeBox(view, box);
    if (!bc || !out) return -1;
    // A temporary button on the stack gives the placement. It stops listening to the box in its
    // destructor.
    InspectorButtonComponent b(bc);
    return placeOf(b, out);
}

long bovprobe_badge_rect(t_object *view, t_object *box, long size, double out[4]) {
    BoxComponent *bc = probeBox(view, box);
    if (!bc || !out) return -1;
    // The temporary badge has no target. Only its placement is read.
    DragoverFeedbackBadgeComponent b(bc, nullptr, static_cast<int>(size));
    return placeOf(b, out);
}

long bovprobe_guide_new(t_object *view, double x1, double y1, double x2, double y2, double out[4]) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    auto *g = new AlignmentGuideComponent(pc, t_pt{x1, y1}, t_pt{x2, y2}); // the editing layer owns it
    // Without an editing layer the guide was never added anywhere, so it is deleted here.
    if (!g->getParentComponent()) {
        delete g;
        return -1;
    }
    return out ? placeOf(*g, out) : 0;
}

// Toggles the scaling frame: an existing frame is deleted and 0 returned, otherwise a new frame is
// made in mode 0 and 1 returned. -1 means there is no canvas or no editing layer.
long bovprobe_scale_toggle(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->layers().editingLayer()) return -1;
    if (pc->getScalingComponent()) {
        delete pc->getScalingComponent();
        pc->setScalingComponent(nullptr);
        return 0;
    }
    auto *f = new BoxScalingComponent(pc, 0);
    pc->setScalingComponent(f);
    pc->layers().editingLayer()->addAndMakeVisible(f);
    f->updateComponentBounds();
    pc->selection().boxes().updateSelectionForView();
    return 1;
}

long bovprobe_scale_frame(t_object *view, double frame[4], double place[4], long *boxes, long *lines) {
    BoxScalingComponent *f = probeFrame(view);
    if (!f) return -1;
    double p[4];
    // Computing the bounds first refreshes frame, so the frame copied below is current.
    f->getBoundsCanvasRelative(p[0], p[1], p[2], p[3]);
    if (place) std::copy(p, p + 4, place);
    if (frame) {
        frame[0] = f->frame.x;
        frame[1] = f->frame.y;
        frame[2] = f->frame.width;
        frame[3] = f->frame.height;
    }
    if (boxes) *boxes = f->boxCount;
    if (lines) *lines = f->lineCount;
    return 0;
}

long bovprobe_scale_region_at(t_object *view, double x, double y) {
    BoxScalingComponent *f = probeFrame(view);
    if (!f) return -1;
    int px = 0, py = 0;
    // A canvas point is turned into component pixels, then looked up as in a real hit. -1 means no
    // region.
    f->zoomController->canvasToComponentPosition(f, x, y, px, py);
    return f->whichSizingRect(px, py);
}

long bovprobe_scale_mouse(t_object *view, const char *what, double x, double y, long modifiers) {
    BoxScalingComponent *f = probeFrame(view);
    if (!f || !what) return -1;
    // The press is kept in canvas units and carried to the component at
    // every event, as the UI library carries it from the screen.
    static double s_downX = 0, s_downY = 0;
    static juce::Time s_downTime;
    const bool down = std::strcmp(what, "down") == 0, drag = std::strcmp(what, "drag") == 0;
    if (down) {
        s_downX = x;
        s_downY = y;
        s_downTime = juce::Time::getCurrentTime();
    }
    int px = 0, py = 0, dx = 0, dy = 0;
    f->zoomController->canvasToComponentPosition(f, x, y, px, py);
    f->zoomController->canvasToComponentPosition(f, s_downX, s_downY, dx, dy);
    juce::ModifierKeys mods = juce_modifiers_from_kivo_modifiers(modifiers);
    // Down and drag events without a button get the left button, so they look like a real press.
    if ((down || drag) && !mods.isAnyMouseButtonDown()) mods = mods.withFlags(juce::ModifierKeys::leftButtonModifier);
    juce::MouseInputSource source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent e(source, juce::Point<float>(static_cast<float>(px), static_cast<float>(py)), mods, 1.0f,
                             0.0f, 0.0f, 0.0f, 0.0f, f, f, juce::Time::getCurrentTime(),
                             juce::Point<float>(static_cast<float>(dx), static_cast<float>(dy)), s_downTime, 1, drag);
    if (down) f->mouseDown(e);
    else if (drag) f->mouseDrag(e);
    else if (std::strcmp(what, "up") == 0) f->mouseUp(e);
    else if (std::strcmp(what, "move") == 0) f->mouseMove(e);
    else return -1;
    return 0;
}

long bovprobe_scale_bubble(t_object *view, char *buf, long size) {
    BoxScalingComponent *f = probeFrame(view);
    if (!f) return -1;
    MyBubbleMessageComponent *b = f->bubble.getComponent();
    // Copies the bubble's text into buf, which is left empty when there is no bubble. The result
    // says whether a bubble exists.
    if (buf && size > 0) {
        buf[0] = 0;
        if (b) std::snprintf(buf, static_cast<size_t>(size), "%s", b->getText().toRawUTF8());
    }
    return b ? 1 : 0;
}

long bovprobe_scale_gesture(t_object *view) {
    BoxScalingComponent *f = probeFrame(view);
    return f ? (f->gestureBegun ? 1 : 0) : -1;
}

long bovprobe_scaled_rect(const double start[4], const double frame[4], const double edges[4], long sizeToo,
                          long growy, long growboth, double out[4]) {
    // Passes the arrays straight to scaledBoxRect, so tests can check the mapping without a
    // canvas.
    if (!start || !frame || !edges || !out) return -1;
    t_rect n = BoxScalingComponent::scaledBoxRect({start[0], start[1], start[2], start[3]},
                                                  {frame[0], frame[1], frame[2], frame[3]}, edges[0], edges[1],
                                                  edges[2], edges[3], sizeToo != 0, growy != 0, growboth != 0);
    out[0] = n.x;
    out[1] = n.y;
    out[2] = n.width;
    out[3] = n.height;
    return 0;
}
