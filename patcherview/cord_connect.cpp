/*
 * Connecting cords: pending cords drawn from an outlet (or an inlet) whose
 * free end follows the mouse, the choice of the inlet (or outlet) it would
 * join, finishing or abandoning the connection, re-plugging selected cords
 * by the handle at one of their ends, and the handles of selected cords.
 *
 * Invariants:
 * - every cord in pendingLines is a live "jpatchline" of this patcher with
 *   exactly one box: the canvas forgets a pending cord the moment the
 *   patcher frees it (linenotify_free), and nothing else holds it;
 * - a pending cord leaves pendingLines either connected or freed: a cord
 *   whose completion fails is freed too, so no half cord stays in the
 *   patcher to be drawn, saved or hit;
 * - after abandonPendingLine no transaction of the canvas is open and no
 *   re-plugging state (handleBox, reconnecting …) is left;
 * - pendingFanIndexes only names cords of pendingLines (stale keys are
 *   never read: it is cleared whenever the pending list empties).
 *
 * Ownership: pending cords belong to the patcher; handles to layers().editingLayer().
 *
 * Main thread only.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "boxes/jpatchline.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatcher_geometry.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/sysmem.h"
#include "patcherview/canvas_layers.h"
#include "patcherview/boxcomponent.h"
#include "patcherview/canvas_listeners.h"
#include "patcherview/canvas_probe.h"
#include "kivo/jdesktop_juce.h"
#include "patcherview/cord_overlays.h"
#include "patcherview/mouse_gestures.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patchlinecomponent.h"

namespace {

// World pixels beyond this are no place a mouse can be; clamping keeps the
// conversion to the world's integer pixels defined.
constexpr double kWorldLimit = 1.0e8;
// Spacing assumed between neighbouring inlets of a box with fewer than two.
constexpr double kDefaultIoSpacing = 40;
// How far around the point targets are looked for.
constexpr double kSearchHalfSize = 100;
constexpr double kSegmentedSearchHalfSize = 1;
// A box under the mouse lies within this of the point (inlets and outlets
// sit inside the box's rectangle).
constexpr double kHitHalfSize = 4;

t_jpatchercontroller *controller_of(const PatcherComponent *c) {
    return reinterpret_cast<t_jpatchercontroller *>(c->getController());
}

bool finite(t_pt p) { return std::isfinite(p.x) && std::isfinite(p.y); }

std::vector<t_atom> atoms_of(const std::vector<t_object *> &objects) {
    std::vector<t_atom> av(objects.size());
    for (size_t i = 0; i < objects.size(); ++i) atom_setobj(&av[i], objects[i]);
    return av;
}

t_object *box_of(const t_atom &a) { return static_cast<t_object *>(atom_getobj(&a)); }

bool has_box(const std::vector<t_atom> &av, long n, t_object *box) {
    for (long i = 0; i < n; ++i)
        if (box_of(av[static_cast<size_t>(i)]) == box) return true;
    return false;
}

// Every box of the patcher whose "patching_rect" meets the square of the
// given half-size around (x, y).
// The canvas's own list: stepping through the patcher's box list costs a
// search per step.
std::vector<t_atom> boxes_near(const PatcherComponent *canvas, double x, double y, double half) {
    t_object *patcher = canvas->getPatcher();
    std::vector<t_atom> av;
    av.reserve(canvas->layers().boxes().size());
    for (BoxComponent *bc : canvas->layers().boxes())
        if (bc && bc->box) {
            av.emplace_back();
            atom_setobj(&av.back(), bc->box);
        }
    long n = static_cast<long>(av.size());
    t_rect r{x - half, y - half, 2 * half, 2 * half};
    if (n && jpatcher_rectintersectsboxrect(patcher, &r, gensym("patching_rect"), &n, av.data()) != 0) n = 0;
    av.resize(static_cast<size_t>(std::max(0L, n)));
    return av;
}

// The topmost clickable box under (x, y), as the patcher's own hit test
// answers, but asking only the boxes near the point: the patcher's test
// walks every box again for each one it rules out, too slow for a
// targeting step on a large patch.
long hit_under(const PatcherComponent *canvas, double x, double y, t_object **box, long *index) {
    t_object *patcher = canvas->getPatcher(), *view = canvas->getView();
    *box = nullptr;
    *index = 0;
    std::vector<t_atom> av = boxes_near(canvas, x, y, kHitHalfSize);
    long n = static_cast<long>(av.size());
    t_atom zero;
    atom_setlong(&zero, 0);
    jpatcher_queryattr(patcher, gensym("hidden"), JPATCHER_ATTR_EQUAL, 0, 1, &zero, &n, av.data());
    jpatcher_queryattr(patcher, gensym("ignoreclick"), JPATCHER_ATTR_EQUAL, 0, 1, &zero, &n, av.data());
    if (jpatcher_get_bglocked(patcher))
        jpatcher_queryattr(patcher, gensym("background"), JPATCHER_ATTR_EQUAL, 0, 1, &zero, &n, av.data());
    av.resize(static_cast<size_t>(std::max(0L, n)));
    while (!av.empty()) {
        t_object *near = nullptr;
        jpatcher_nearestbox(patcher, view, static_cast<long>(av.size()), av.data(), &near, x, y);
        t_jbox *b = jbox_cast(near);
        if (!b) break;
        long result = 0, extra = 0;
        jbox_hittest(b, view, 0, &result, &extra, x, y);
        if (result) {
            *box = near;
            *index = extra;
            return result;
        }
        av.erase(std::find_if(av.begin(), av.end(), [&](const t_atom &a) { return box_of(a) == near; }));
    }
    return 0;
}

PatcherComponent::HitTestResult hit_kind(long part) {
    switch (part) {
    case JBOX_HITTEST_BOX: return PatcherComponent::HitBox;
    case JBOX_HITTEST_INLET: return PatcherComponent::HitInlet;
    case JBOX_HITTEST_OUTLET: return PatcherComponent::HitOutlet;
    default: return PatcherComponent::HitNothing;
    }
}

// x of io 1 less x of io 0, or 0 when the box has fewer than two.
double io_spacing(t_object *box, t_object *view, bool outlets) {
    t_jbox *b = jbox_cast(box);
    if (!b) return 0;
    const long n = outlets ? jbox_numoutlets(b) : jbox_numinlets(b);
    if (n < 2) return 0;
    t_rect r0{}, r1{};
    if (jbox_ioplacement(b, view, 0, &r0, outlets) != 0 || jbox_ioplacement(b, view, 1, &r1, outlets) != 0) return 0;
    return r1.x - r0.x;
}

} // namespace

// ---------------------------------------------------------------------------
// Pending cords

long MouseGestures::pendingFanIndex(t_object *cord) const {
    auto it = pendingFanIndexes.find(cord);
    return it == pendingFanIndexes.end() ? 0 : it->second;
}

t_object *MouseGestures::startConnecting(t_object *box, long index, bool fromOutlet) {
    connectingFromOutlet = fromOutlet;
    if (!canvas.patcher || !box || index < 0 || !canvas.layers().boxFor(box)) return nullptr;
    t_atom av[5];
    atom_setobj(av, canvas.patcher);
    if (fromOutlet) {
        atom_setobj(av + 1, box);
        atom_setlong(av + 2, index);
        atom_setobj(av + 3, nullptr);
        atom_setlong(av + 4, -1);
    } else {
        atom_setobj(av + 1, nullptr);
        atom_setlong(av + 2, -1);
        atom_setobj(av + 3, box);
        atom_setlong(av + 4, index);
    }
    auto *cord = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpatchline"), 5, av));
    if (!cord) return nullptr;
    pendingLines.push_back(cord);
    pendingFanIndexes.erase(cord);
    notifyCanvasListeners(&canvas, [this](PatcherComponentListener *l) { l->mouseConnectBegin(&canvas); });
    // A listener may have freed it (the canvas then forgot it).
    if (std::find(pendingLines.begin(), pendingLines.end(), cord) == pendingLines.end()) return nullptr;
    jpatchline_set_straightthresh(cord, segmentedConnection ? 5 : 0);

    t_pt world{static_cast<double>(lastMouseX), static_cast<double>(lastMouseY)};
    if (canvas.layers().world() && canvas.layers().world()->isShowing()) {
        const juce::Point<int> m = canvas.layers().world()->getLocalPoint(nullptr, juce::Desktop::getMousePosition());
        world = t_pt{static_cast<double>(m.x), static_cast<double>(m.y)};
    }
    insertPendingLineEndpoint(cord, world);
    updatePendingLinesEndpoint(world);
    return cord;
}

long MouseGestures::insertPendingLineEndpoint(t_object *cord, t_pt world) {
    t_jpatchline *pl = jpatchline_cast(cord);
    if (!pl) return 0;
    if (!finite(world) || !canvas.zoomController) return -1;
    double cx = 0, cy = 0;
    canvas.worldToCanvas(static_cast<int>(std::clamp(world.x, -kWorldLimit, kWorldLimit)),
                  static_cast<int>(std::clamp(world.y, -kWorldLimit, kWorldLimit)), cx, cy);
    return jpatchline_insertsegment(pl, connectingFromOutlet ? -1 : 0, cx, cy);
}

void MouseGestures::updatePendingLinesEndpoint(t_pt world) {
    // A point that is no number would put the free end nowhere, and every
    // later drawing of the cord with it.
    if (pendingLines.empty() || !finite(world) || !canvas.zoomController) return;
    double x = 0, y = 0;
    canvas.worldToCanvas(static_cast<int>(std::clamp(world.x, -kWorldLimit, kWorldLimit)),
                  static_cast<int>(std::clamp(world.y, -kWorldLimit, kWorldLimit)), x, y);
    if (handleBox && !canvas.layers().boxFor(handleBox)) handleBox = nullptr; // freed by a script mid-gesture

    t_object *target = nullptr;
    if (auto *bc = dynamic_cast<BoxComponent *>(canvas.mouseNearComponent)) target = bc->box;
    else target = handleBox;
    if (target) {
        double spacing = connectingFromOutlet ? io_spacing(target, canvas.view, false) : 0;
        if (spacing == 0) spacing = io_spacing(target, canvas.view, true);
        handleIoSpacing = spacing != 0 ? spacing : kDefaultIoSpacing;
    }
    const std::vector<t_object *> cords = pendingLines;
    for (t_object *cord : cords) {
        if (std::find(pendingLines.begin(), pendingLines.end(), cord) == pendingLines.end()) continue;
        t_jpatchline *pl = jpatchline_cast(cord);
        if (!pl) continue;
        const double offset =
            reconnecting ? static_cast<double>(pendingFanIndex(cord) - handleIndex) * handleIoSpacing : 0;
        const long corners = pl->trail ? static_cast<long>(pl->trail->count) : 0;
        jpatchline_setmidpoint(pl, connectingFromOutlet ? corners - 1 : 0, x + offset, y);
        if (reconnectMovesLines) {
            t_atom one, rv;
            atom_setlong(&one, 1);
            object_method_typed(cord, gensym("straighten"), 1, &one, &rv);
        }
    }
    updateHighlightedInletOrOutlet(x, y);
}

bool MouseGestures::getMouseDragLine(juce::Line<double> &line) const {
    if (mouseHistory.size() < 2) return false;
    const juce::Point<double> newest = mouseHistory.front().toDouble();
    const juce::Point<double> oldest = mouseHistory.back().toDouble();
    const juce::Point<double> d = newest - oldest;
    const double sq = d.x * d.x + d.y * d.y;
    if (!(sq >= 16)) return false; // also refuses a history holding no numbers
    const double len = std::sqrt(sq);
    line = juce::Line<double>(newest, newest + d * (200.0 / len));
    return true;
}

// Keeps the candidates that lie ahead of the cord being drawn: in a cone
// along the pointer's last movement, not behind it.
void MouseGestures::keepCandidatesAhead(std::vector<t_atom> &av, long &n, t_object *src, t_object *dst, long outlet,
                                        long inlet) {
    juce::Line<double> drag;
    if (!getMouseDragLine(drag)) return;
    const juce::Point<double> s = drag.getStart(), e = drag.getEnd();
    const juce::Point<double> d = e - s;
    const double a = std::atan2(d.x, d.y);
    const double back = 30 * std::cos(a) * std::cos(a) + 50 * std::sin(a) * std::sin(a);
    const juce::Point<double> u = d / std::hypot(d.x, d.y);
    const juce::Point<double> side(-u.y, u.x);
    const juce::Point<double> s1 = s - u * back;
    const juce::Point<double> f = s1 + u * 200.0;
    const juce::Point<double> p = s1 + u * 20.0 + side * 200.0;
    const juce::Point<double> q = s1 + u * 20.0 - side * 200.0;
    const t_pt tf{f.x, f.y}, ts{s1.x, s1.y}, tp{p.x, p.y}, tq{q.x, q.y};
    if (connectingFromOutlet)
        jpatcher_hasconnectableinletbetweenlines(canvas.patcher, canvas.view, src, outlet, &n, av.data(), tf, ts, tp,
                                                 ts, tq);
    else
        jpatcher_hasconnectableoutletbetweenlines(canvas.patcher, canvas.view, dst, inlet, &n, av.data(), tf, ts, tp,
                                                  ts, tq);
}

// Of the n candidates in av, the box and inlet (outlet) every pending cord
// can reach, nearest to (x, y); chosen stays null when there is none.
void MouseGestures::chooseConnectableEnd(std::vector<t_atom> &av, long n, t_object *fixed,
                                         const std::vector<t_object *> &fixedEnds, t_object *under, double x,
                                         double y, t_object *&chosen, long &chosenIndex) {
    const bool fromOutlet = connectingFromOutlet;
    std::vector<t_atom> excluded = atoms_of(fixedEnds);
    jpatcher_excludeboxes(canvas.patcher, static_cast<long>(excluded.size()), excluded.data(), &n, av.data());
    if (jpatcher_get_bglocked(canvas.patcher)) {
        t_atom zero;
        atom_setlong(&zero, 0);
        jpatcher_queryattr(canvas.patcher, gensym("background"), JPATCHER_ATTR_EQUAL, 0, 1, &zero, &n, av.data());
    }
    for (t_object *c : pendingLines) {
        t_jpatchline *pl = jpatchline_cast(c);
        if (!pl || n <= 0) continue;
        if (fromOutlet)
            jpatcher_inletcanconnect(canvas.patcher, pl->box1, static_cast<long>(pl->outletnum), &n, av.data());
        else
            jpatcher_outletcanconnect(canvas.patcher, pl->box2, static_cast<long>(pl->inletnum), &n, av.data());
    }
    if (n > 0) {
        t_rect r{};
        jbox_get_rect_for_view(fixed, canvas.view, &r);
        const double ref = fromOutlet ? r.y + r.height : r.y;
        const bool underWasCandidate = under && has_box(av, n, under);
        jpatcher_boxverticalposition(canvas.patcher, y < ref, fromOutlet, &n, av.data(), ref);
        // The box under the mouse is where the user points: never lose it.
        if (underWasCandidate && !has_box(av, n, under)) atom_setobj(&av[static_cast<size_t>(n++)], under);
        if (n > 0) {
            t_object *b = nullptr;
            long idx = -1;
            if (fromOutlet) jpatcher_nearestinlet(canvas.patcher, canvas.view, n, av.data(), &b, &idx, x, y);
            else jpatcher_nearestoutlet(canvas.patcher, canvas.view, n, av.data(), &b, &idx, x, y);
            chosen = b;
            chosenIndex = idx;
        }
        for (t_object *c : pendingLines) {
            if (!chosen) break;
            t_jpatchline *pl = jpatchline_cast(c);
            if (!pl) continue;
            const long at = chosenIndex + (reconnecting ? pendingFanIndex(c) - handleIndex : 0);
            const long own = static_cast<long>(fromOutlet ? pl->outletnum : pl->inletnum);
            t_jbox *receiver = jbox_cast(fromOutlet ? chosen : pl->box2);
            t_jbox *sender = jbox_cast(fromOutlet ? pl->box1 : chosen);
            if (at < 0 || own < 0 ||
                !jbox_outletcanconnecttoinlet(receiver, sender, fromOutlet ? own : at, fromOutlet ? at : own)) {
                chosen = nullptr;
                chosenIndex = -1;
            }
        }
    }
}

void MouseGestures::updateHighlightedInletOrOutlet(double x, double y) {
    if (pendingLines.empty() || !canvas.patcher) return;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    t_jpatchline *first = jpatchline_cast(pendingLines.front());
    if (!first) return;
    t_object *src = first->box1, *dst = first->box2;
    long outlet = static_cast<long>(first->outletnum), inlet = static_cast<long>(first->inletnum);
    t_object *fixed = src ? src : dst;
    const bool fromOutlet = connectingFromOutlet;

    t_object *under = nullptr;
    long underIndex = 0;
    const long part = hit_under(&canvas, x, y, &under, &underIndex);
    if (under && under == fixed) {
        canvas.updateMouseNearParameters(PatcherComponent::HitBox, canvas.boxComponentFromBox(under), 0);
        return;
    }

    std::vector<t_object *> fixedEnds;
    for (t_object *c : pendingLines)
        if (t_jpatchline *pl = jpatchline_cast(c)) fixedEnds.push_back(fromOutlet ? pl->box1 : pl->box2);

    std::vector<t_atom> av =
        boxes_near(&canvas, x, y, segmentedConnection ? kSegmentedSearchHalfSize : kSearchHalfSize);
    long n = static_cast<long>(av.size());

    if (n && fixed) keepCandidatesAhead(av, n, src, dst, outlet, inlet);

    t_object *chosen = nullptr;
    long chosenIndex = fromOutlet ? inlet : outlet;
    if (n > 0 && fixed) chooseConnectableEnd(av, n, fixed, fixedEnds, under, x, y, chosen, chosenIndex);

    if (chosen)
        canvas.updateMouseNearParameters(fromOutlet ? PatcherComponent::HitInlet : PatcherComponent::HitOutlet, canvas.boxComponentFromBox(chosen), chosenIndex);
    else
        canvas.updateMouseNearParameters(hit_kind(part), nullptr, chosenIndex);
}

void MouseGestures::finishPendingLine(const juce::MouseEvent &e) {
    // A Command-release abandons the connection wherever it ends. The
    // canvas's own release and presses test it before they get here; the
    // release of a drag that began on a box comes straight here.
    if (e.mods.isCommandDown()) {
        abandonPendingLine(false);
        return;
    }
    finishPendingLine(e.mods);
}

void MouseGestures::finishPendingLine(juce::ModifierKeys mods) {
    lineFinishedDuringClick = true;
    t_jpatchercontroller *ctl = controller_of(&canvas);
    auto *bc = dynamic_cast<BoxComponent *>(canvas.mouseNearComponent);
    t_object *target = bc ? bc->box : nullptr;
    bool connected = false, direct = false;
    t_object *nextBox = nullptr;
    long nextIndex = -1;

    if ((canvas.mouseNearKind == PatcherComponent::HitInlet || canvas.mouseNearKind == PatcherComponent::HitOutlet) && target && canvas.layers().boxFor(target)) {
        if (reconnectMovesLines && activeLineHandle && target == handleBox && canvas.mouseNearIndex == handleIndex) {
            // Dropped where they came from: no edit at all.
            if (transactionOpen && ctl) jpatchercontroller_canceltransaction(ctl, 0);
            transactionOpen = false;
            direct = true;
        }
        if (mods.isShiftDown() && !pendingLines.empty()) {
            if (t_jpatchline *pl = jpatchline_cast(pendingLines.front())) {
                t_object *b = connectingFromOutlet ? pl->box1 : pl->box2;
                const long i = static_cast<long>(connectingFromOutlet ? pl->outletnum : pl->inletnum);
                if (b && i >= 0) {
                    nextBox = b;
                    nextIndex = i;
                }
            }
        }
        while (!pendingLines.empty()) {
            t_object *cord = pendingLines.front();
            pendingLines.erase(pendingLines.begin());
            const long index = canvas.mouseNearIndex + (reconnecting ? pendingFanIndex(cord) - handleIndex : 0);
            if (!nextBox)
                if (PatchlineComponent *lc = canvas.lineComponentFromLine(cord)) canvas.selection().lines().addToSelection(lc);
            long r = -1;
            if (!canvas.layers().boxFor(target)) {
                r = -1; // the target went while earlier cords were joined
            } else if (!direct && ctl) {
                r = jpatchercontroller_completeconnection(ctl, cord, target, index);
            } else if (t_jpatchline *pl = jpatchline_cast(cord)) {
                r = jpatchline_completeconnection(pl, target, index);
                if (r == 0)
                    if (t_jbox *src = jbox_cast(pl->box1))
                        if (auto *o = static_cast<t_outlet *>(jbox_getoutlet(src, static_cast<long>(pl->outletnum))))
                            outlet_notify(o);
            }
            if (r == 0) {
                connected = true;
            } else if (jpatchline_cast(cord)) {
                // A cord that could not be joined is half a cord: it would
                // stay in the patcher, drawn and hit but never saved.
                object_free(cord);
            }
        }
    }
    if (!connected && !direct && transactionOpen && ctl)
        jpatchercontroller_renametransaction_localized(ctl, gensym("removeline"));
    abandonPendingLine(false);
    if (nextBox && canvas.layers().boxFor(nextBox)) {
        startConnecting(nextBox, nextIndex, connectingFromOutlet);
        continuedConnection = true;
    }
}

void MouseGestures::abandonPendingLine(bool immediately) {
    lineFinishedDuringClick = true;
    const bool hadPending = !pendingLines.empty();
    const long fade = immediately ? 0 : (juce::ModifierKeys::currentModifiers.isShiftDown() ? 2000 : 125);
    std::vector<t_object *> cords;
    cords.swap(pendingLines);
    pendingFanIndexes.clear();
    for (t_object *cord : cords)
        if (t_jpatchline *pl = jpatchline_cast(cord)) jpatchline_free_animated(pl, fade);
    notifyCanvasListeners(&canvas, [this](PatcherComponentListener *l) { l->mouseConnectEnd(&canvas); });

    if (transactionOpen) {
        if (t_jpatchercontroller *ctl = controller_of(&canvas)) {
            jpatchercontroller_setpatcherview(ctl, canvas.view);
            if (hadPending && reconnectMovesLines && immediately) jpatchercontroller_canceltransaction(ctl, 1);
            else jpatchercontroller_endtransaction(ctl);
            jpatchercontroller_setpatcherview(ctl, nullptr);
        }
        transactionOpen = false;
    }
    setPatchlineHandleComponent(nullptr);
    reconnectMovesLines = false;
    reconnecting = false;
    continuedConnection = false;
    connectOnDrag = false;
    handleBox = nullptr;
    handleIoSpacing = 0;
}

// ---------------------------------------------------------------------------
// Re-plugging by a cord handle

void MouseGestures::handleDragConnection(const juce::MouseEvent &e) {
    t_pt world{static_cast<double>(lastMouseX), static_cast<double>(lastMouseY)};
    if (canvas.layers().world()) {
        const juce::Point<float> p = e.getEventRelativeTo(canvas.layers().world()).position;
        world = t_pt{p.x, p.y};
    }
    handleDragConnection(e.mods, world);
}

// Starts a cord in place of `old` (one of the selected cords at the
// dragged end), keeping its shape, colour and wiretap; a moved cord is
// listed in `removed` to go when all are started. (ex, ey): the end's new
// position, canvas units.
void MouseGestures::redrawCordFrom(t_object *cord0, PatchlineHandleComponent *handle, bool inletEnd, double ex,
                                   double ey, std::vector<t_object *> &removed) {
    t_jpatchline *old = jpatchline_cast(cord0);
    t_object *fixedBox = inletEnd ? old->box1 : old->box2;
    const long fixedIndex = static_cast<long>(inletEnd ? old->outletnum : old->inletnum);
    const long endIndex = static_cast<long>(inletEnd ? old->inletnum : old->outletnum);
    t_symbol *type = jpatchline_gettype(old);
    const t_jrgba colour = old->patchlinecolor;
    const char owncolor = old->owncolor, disabled = old->disabled, hidden = old->hidden;
    std::vector<t_pt> corners;
    bool watch = false;
    t_atom_long watchId = 0, watchFlags = 0;
    if (reconnectMovesLines) {
        if (old->trail)
            corners.assign(old->trail->pts, old->trail->pts + old->trail->count);
        if (old->wiretap) {
            watch = true;
            watchId = old->wiretapid;
            watchFlags = old->wiretapflags;
        }
        removed.push_back(&old->ob);
    }

    t_object *cord = startConnecting(fixedBox, fixedIndex, inletEnd);
    t_jpatchline *pl = jpatchline_cast(cord);
    if (!pl) return;
    pendingFanIndexes[cord] = endIndex;
    if (PatchlineComponent *nl = canvas.lineComponentFromLine(cord)) {
        canvas.selection().lines().addToSelection(nl);
        if (endIndex == handleIndex) handle->moveHandleToPatchline(nl);
    }
    object_attr_setsym(cord, gensym("defpaintmethod"), type ? type : gensym(""));
    if (!corners.empty()) {
        std::vector<t_atom> mp;
        auto put = [&mp](double px, double py) {
            mp.emplace_back();
            atom_setfloat(&mp.back(), px);
            mp.emplace_back();
            atom_setfloat(&mp.back(), py);
        };
        if (!inletEnd) put(ex, ey);
        for (const t_pt &c : corners) put(c.x, c.y);
        if (inletEnd) put(ex, ey);
        object_attr_setvalueof(cord, gensym("midpoints"), static_cast<long>(mp.size()), mp.data());
    }
    pl->patchlinecolor = colour;
    pl->owncolor = owncolor;
    if (hidden) jpatchline_set_hidden(cord, 1);
    if (watch) object_method(cord, gensym("addwiretap"), watchId, watchFlags);
    if (disabled) object_attr_setlong(cord, gensym("disabled"), 1);
}

void MouseGestures::handleDragConnection(juce::ModifierKeys mods, t_pt world) {
    if (reconnecting || !dynamic_cast<PatchlineComponent *>(canvas.mouseNearComponent)) return;
    auto *handle = dynamic_cast<PatchlineHandleComponent *>(activeLineHandle);
    if (!handle || !handle->getBox() || !finite(world)) return;
    t_jpatchercontroller *ctl = controller_of(&canvas);
    const bool copying = mods.isAltDown();
    reconnecting = true;
    reconnectMovesLines = !copying;
    handleIoSpacing = 0;
    segmentedConnection = false;
    if (!transactionOpen && ctl) {
        jpatchercontroller_begintransaction_localized(ctl, gensym(copying ? "dupconnection" : "movelines"));
        transactionOpen = true;
    }
    handleBox = handle->getBox();
    handleIndex = handle->getIndex();
    const bool inletEnd = handle->isInletEnd();
    double ex = 0, ey = 0;
    canvas.worldToCanvas(static_cast<int>(std::clamp(world.x, -kWorldLimit, kWorldLimit)),
                  static_cast<int>(std::clamp(world.y, -kWorldLimit, kWorldLimit)), ex, ey);

    // Safe: starting a cord notifies listeners, and a script may free cords.
    std::vector<juce::Component::SafePointer<PatchlineComponent>> selected;
    for (SelectableComponent *c : canvas.selection().lines().getItemArray())
        if (auto *l = dynamic_cast<PatchlineComponent *>(c)) selected.emplace_back(l);

    // Copies are drawn with only the new cords selected (once, not per
    // cord, or each copy would deselect the one before it).
    if (!reconnectMovesLines) canvas.selection().lines().deselectAll();

    std::vector<t_object *> removed;
    for (auto &sp : selected) {
        PatchlineComponent *l = sp.getComponent();
        t_jpatchline *old = l ? jpatchline_cast(l->getObject()) : nullptr;
        if (!old || (inletEnd ? old->box2 : old->box1) != handleBox) continue;
        redrawCordFrom(&old->ob, handle, inletEnd, ex, ey, removed);
    }
    if (!removed.empty() && ctl) {
        std::vector<t_atom> av = atoms_of(removed);
        jpatchercontroller_removelines(ctl, static_cast<long>(av.size()), av.data());
    }
    updatePendingLinesEndpoint(world);
}

// ---------------------------------------------------------------------------
// Handles of selected cords

long MouseGestures::setPatchlineHandleComponent(PatchlineHandleComponent *handle) {
    if (handle) {
        activeLineHandle = handle;
        return 0;
    }
    if (auto *active = dynamic_cast<PatchlineHandleComponent *>(activeLineHandle)) {
        PatchlineComponent *line = active->patchlineComponent;
        activeLineHandle = nullptr;
        // A handle of a selected cord stays; others have outlived their use.
        if (!line || !canvas.selection().lines().isSelected(line)) delete active;
    }
    activeLineHandle = nullptr;
    if (canvas.updateHandlesQelem) qelem_set(canvas.updateHandlesQelem);
    return 0;
}

void MouseGestures::freePatchlineHandleComponents() {
    if (!canvas.layers().editingLayer()) return;
    std::vector<PatchlineHandleComponent *> gone;
    for (juce::Component *c : canvas.layers().editingLayer()->getChildren())
        if (auto *h = dynamic_cast<PatchlineHandleComponent *>(c); h && c != activeLineHandle) gone.push_back(h);
    // Hidden first: freeing a visible child asks whether it is showing, a
    // round trip to the X server per handle; hiding repaints the same area.
    for (PatchlineHandleComponent *h : gone) {
        h->setVisible(false);
        delete h;
    }
}

void MouseGestures::doUpdatePatchlineHandleComponents() {
    freePatchlineHandleComponents();
    if (auto *active = dynamic_cast<PatchlineHandleComponent *>(activeLineHandle)) {
        active->updateComponentBounds();
        return;
    }
    for (SelectableComponent *c : canvas.selection().lines().getItemArray())
        if (auto *l = dynamic_cast<PatchlineComponent *>(c)) createPatchlineHandleComponent(l);
}

void MouseGestures::createPatchlineHandleComponent(PatchlineComponent *line) {
    if (activeLineHandle || !line || !canvas.layers().editingLayer()) return;
    t_object *cord = line->getObject();
    long ac = 0;
    t_atom *av = nullptr;
    if (!cord || object_attr_getvalueof(cord, gensym("allpoints"), &ac, &av) != KIVO_ERR_NONE) return;
    if (av) sysmem_freeptr(av);
    const long points = ac / 2;
    if (points < 2) return;
    for (long index : {0L, points - 1}) {
        auto *h = new PatchlineHandleComponent(&canvas, line, static_cast<int>(index));
        // Placed before it is added, as a box's handles are (one X round
        // trip per handle otherwise); the layer sits at the world's origin.
        h->updateComponentBounds();
        canvas.layers().editingLayer()->addAndMakeVisible(h);
    }
}

void MouseGestures::releasePatchlineHandleComponentLine(PatchlineComponent *line) {
    if (!canvas.layers().editingLayer() || !line) return;
    for (juce::Component *c : canvas.layers().editingLayer()->getChildren())
        if (auto *h = dynamic_cast<PatchlineHandleComponent *>(c); h && h->patchlineComponent == line)
            h->moveHandleToPatchline(nullptr);
}

// ---------------------------------------------------------------------------
// What tests drive and read (canvas_probe.h)

namespace {

juce::ModifierKeys mods_of(long bits) {
    int f = 0;
    if (bits & 1) f |= juce::ModifierKeys::shiftModifier;
    if (bits & 2) f |= juce::ModifierKeys::ctrlModifier;
    if (bits & 4) f |= juce::ModifierKeys::altModifier;
    return juce::ModifierKeys(f);
}

// Canvas units to world pixels; non-finite points stay non-finite, so that
// the gesture meets them as a broken event would bring them.
t_pt world_of(PatcherComponent *pc, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return t_pt{x, y};
    int wx = 0, wy = 0;
    pc->getZoomController()->canvasToWorld(x, y, wx, wy);
    return t_pt{static_cast<double>(wx), static_cast<double>(wy)};
}

PatchlineHandleComponent *handle_of(PatcherComponent *pc, t_object *line, long inletEnd) {
    if (!pc->layers().editingLayer()) return nullptr;
    for (juce::Component *c : pc->layers().editingLayer()->getChildren())
        if (auto *h = dynamic_cast<PatchlineHandleComponent *>(c))
            if (h->patchlineComponent && h->patchlineComponent->getObject() == line &&
                h->isInletEnd() == (inletEnd != 0))
                return h;
    return nullptr;
}

} // namespace

extern "C" {

t_object *pvprobe_connect_start(t_object *view, t_object *box, long index, long fromOutlet, long segmented,
                                double x, double y) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return nullptr;
    pc->gestures().setSegmentedConnection(segmented != 0);
    t_object *cord = pc->gestures().startConnecting(box, index, fromOutlet != 0);
    if (cord) pc->gestures().updatePendingLinesEndpoint(world_of(pc, x, y));
    return cord;
}

long pvprobe_connect_move(t_object *view, double x, double y) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->gestures().updatePendingLinesEndpoint(world_of(pc, x, y));
    return 0;
}

long pvprobe_connect_history(t_object *view, long count, const double *xy) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    std::vector<juce::Point<float>> history;
    for (long i = 0; xy && i < count; ++i)
        history.emplace_back(static_cast<float>(xy[2 * i]), static_cast<float>(xy[2 * i + 1]));
    pc->gestures().setMouseHistory(std::move(history));
    return 0;
}

long pvprobe_connect_finish(t_object *view, long mods) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->gestures().finishPendingLine(mods_of(mods));
    return 0;
}

long pvprobe_connect_abandon(t_object *view, long immediately) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->gestures().abandonPendingLine(immediately != 0);
    return 0;
}

long pvprobe_connect_near(t_object *view, long *kind, t_object **box, long *index) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    if (kind) *kind = pc->getMouseNearKind();
    if (box) {
        auto *bc = dynamic_cast<BoxComponent *>(pc->getMouseNearComponent());
        *box = bc ? bc->box : nullptr;
    }
    if (index) *index = pc->getMouseNearIndex();
    return 0;
}

long pvprobe_connect_iocentre(t_object *view, t_object *box, long n, long outlet, double *x, double *y) {
    t_rect io{}, r{};
    if (!patcherview_canvas(view) || !jbox_cast(box) || jbox_ioplacement(jbox_cast(box), view, n, &io, outlet) != 0) return -1;
    jbox_get_rect_for_view(box, view, &r);
    *x = r.x + io.x + io.width / 2;
    *y = r.y + io.y + io.height / 2;
    return 0;
}

long pvprobe_connect_setnear(t_object *view, long kind, t_object *box, long index) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->updateMouseNearParameters(static_cast<PatcherComponent::HitTestResult>(kind), pc->boxComponentFromBox(box),
                                  index);
    return 0;
}

long pvprobe_connect_pending(t_object *view, long *count, t_object **first) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    const std::vector<t_object *> &pending = pc->gestures().getPendingLines();
    if (count) *count = static_cast<long>(pending.size());
    if (first) *first = pending.empty() ? nullptr : pending.front();
    return 0;
}

long pvprobe_connect_state(t_object *view, long *transactionOpen, long *reconnecting, long *continued,
                           long *activeHandle) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    const MouseGestures::State state = pc->gestures().getState();
    if (transactionOpen) *transactionOpen = state.transactionOpen;
    if (reconnecting) *reconnecting = state.reconnecting;
    if (continued) *continued = state.continued;
    if (activeHandle) *activeHandle = state.activeHandle;
    return 0;
}

long pvprobe_connect_updatehandles(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->gestures().doUpdatePatchlineHandleComponents();
    return pvprobe_connect_handlecount(view, nullptr);
}

long pvprobe_connect_handlecount(t_object *view, t_object *line) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc || !pc->layers().editingLayer()) return -1;
    long n = 0;
    for (juce::Component *c : pc->layers().editingLayer()->getChildren())
        if (auto *h = dynamic_cast<PatchlineHandleComponent *>(c))
            if (!line || (h->patchlineComponent && h->patchlineComponent->getObject() == line)) ++n;
    return n;
}

long pvprobe_connect_grabhandle(t_object *view, t_object *line, long inletEnd) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    PatchlineHandleComponent *h = handle_of(pc, line, inletEnd);
    if (!h) return -1;
    pc->gestures().setPatchlineHandleComponent(h);
    pc->updateMouseNearParameters(PatcherComponent::HitLine, h->patchlineComponent, 0);
    return 0;
}

long pvprobe_connect_releasehandle(t_object *view) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    return pc->gestures().setPatchlineHandleComponent(nullptr);
}

long pvprobe_connect_handledrag(t_object *view, long mods, double x, double y) {
    PatcherComponent *pc = patcherview_canvas(view);
    if (!pc) return -1;
    pc->gestures().handleDragConnection(mods_of(mods), world_of(pc, x, y));
    return 0;
}

long pvprobe_connect_boxmouse(t_object *view, t_object *box, const char *what, double x, double y, long mods) {
    return pvprobe_box_mouse(view, box, what, x, y, kivo_modifiers_from_juce_modifier_keys(mods_of(mods), 0));
}

} // extern "C"
