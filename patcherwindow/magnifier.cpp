/*
 * The application's single magnifier loupe. magnifier_dotoggle registers the nobox class
 * "magnifier", makes its one object on first use and puts the object's PatcherMagnifierComponent
 * on or off the desktop. While the loupe is shown, global mouse events, drags of the loupe and a
 * foreground timer call updateWithScreenPosition. It finds the patcher canvas under a screen point
 * and builds a second patcherview of the same patcher, clipped to the lens. Both views are stored
 * through the object's attributes, whose setters attach the object to them, so their notifications
 * reach viewNotified: attribute changes are copied across, and a view being hidden or going ends
 * magnifying.
 */
#include "patcherwindow/magnifier.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <utility>

#include "kernel/classhelp.h"
#include "kivo/alerts.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/obex.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcherview/patchercomponent.h"
#include "patcherview/patcherview_hooks.h"
#include "patcherview/patcherview_internal.h"
#include "patcherwindow/clippedtopath.h"
#include "prefs/translation.h"

namespace {

using kivo::classhelp::M;

// Set only by magnifier_initclass after registration; mg_new allocates nothing while it is null.
t_class *s_magnifier_class = nullptr;
// Cleared by mg_free, so magnifier_get never answers a freed object.
t_magnifier *s_magnifier = nullptr;
// Keeps the quit task to one install, even when the magnifier is freed and made again.
bool s_magnifier_quittask = false;

t_symbol *mg_sym(const char *s) { return gensym(s); }

// The loupe never takes keys. X11 has no window style that hides it while
// the application is inactive: the timer below asks and hides it.
constexpr int kLoupeStyle = juce::ComponentPeer::windowIgnoresKeyPresses;
// Period of the timer that calls foregroundChanged.
constexpr int kForegroundPollMs = 200;
const juce::Colour kLoupeGrey = juce::Colours::grey;

// ---- attributes: setting one moves the attachment from the old view to the new one

t_kivo_err mg_setview(t_magnifier *x, t_object **field, long ac, t_atom *av) {
    // A missing argument or a non-object atom clears the field.
    t_object *v = ac > 0 && av && atom_gettype(av) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    // Setting the same view again does nothing, so attachments are not repeated.
    if (v == *field) return KIVO_ERR_NONE;
    // The same view can be held by both fields only transiently; keep the
    // attachment while the other field still names it.
    t_object *other = field == &x->patcherview ? x->floatingpatcherview : x->patcherview;
    // Detach only when the other field does not name the old view. Example: both fields hold V;
    // setting patcherview to null keeps the attachment, because floatingpatcherview still names V.
    if (*field && *field != other) object_detach_byptr(x, *field);
    *field = v;
    // Attach only when the other field does not already hold v, so a view carries one attachment
    // for both fields.
    if (v && v != other) object_attach_byptr(x, v);
    return KIVO_ERR_NONE;
}

t_kivo_err mg_patcherview_set(t_magnifier *x, t_object *, long ac, t_atom *av) {
    return mg_setview(x, &x->patcherview, ac, av);
}
t_kivo_err mg_floating_set(t_magnifier *x, t_object *, long ac, t_atom *av) {
    return mg_setview(x, &x->floatingpatcherview, ac, av);
}

// The component is null during and after mg_free, so late notifications are dropped.
t_kivo_err mg_notify(t_magnifier *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (x && x->component) x->component->viewNotified(msg, static_cast<t_object *>(sender), data);
    return KIVO_ERR_NONE;
}

void *mg_new(void) {
    // Returns null when magnifier_initclass has not registered the class.
    auto *x = s_magnifier_class ? static_cast<t_magnifier *>(object_alloc(s_magnifier_class)) : nullptr;
    if (!x) return nullptr;
    x->patcherview = x->floatingpatcherview = nullptr;
    // The component lives as long as the object; mg_free deletes it.
    x->component = new PatcherMagnifierComponent(x);
    return x;
}

void mg_free(t_magnifier *x) {
    // Hiding first stops the timer, removes the global mouse listener and frees the floating view
    // through toggle.
    if (x->component && x->component->isShown()) x->component->toggle();
    delete x->component;
    x->component = nullptr;
    // Detaches whatever toggle left set; a view held by both fields is detached once, matching
    // mg_setview's single attachment.
    if (x->patcherview) object_detach_byptr(x, x->patcherview);
    if (x->floatingpatcherview && x->floatingpatcherview != x->patcherview)
        object_detach_byptr(x, x->floatingpatcherview);
    x->patcherview = x->floatingpatcherview = nullptr;
    if (s_magnifier == x) s_magnifier = nullptr;
}

// Run at quit; frees the magnifier and clears s_magnifier.
void mg_quittask(void *) { magnifier_shutdown(); }

// The outermost canvas among c and its ancestors: a patcher shown inside
// a box counts as the canvas of the window around it.
PatcherComponent *mg_outermost_canvas(juce::Component *c) {
    PatcherComponent *found = nullptr;
    for (juce::Component *p = c; p; p = p->getParentComponent())
        if (auto *canvas = dynamic_cast<PatcherComponent *>(p)) found = canvas;
    return found;
}

void SettingsTriangle(juce::Graphics &g, float w, float h) {
    juce::Path t;
    // A downward triangle; for a 14 by 14 button its corners are (2.8, 4.2), (11.2, 4.2) and (7,
    // 9.8).
    t.addTriangle(0.2f * w, 0.3f * h, 0.8f * w, 0.3f * h, 0.5f * w, 0.7f * h);
    g.setColour(juce::Colours::black);
    g.fillPath(t);
}

} // namespace

// ---- SettingsButtonComponent

SettingsButtonComponent::SettingsButtonComponent(SettingsButtonComponentListener &l) : listener(l) {}

SettingsButtonComponent::~SettingsButtonComponent() = default;

void SettingsButtonComponent::mouseDown(const juce::MouseEvent &) { listener.settingsButtonClicked(); }

void SettingsButtonComponent::paint(juce::Graphics &g) {
    const auto r = getLocalBounds().toFloat();
    // Top-to-bottom gradient from white to light grey, with a one-pixel black outline round
    // 3-pixel corners.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white, 0, 0, juce::Colours::lightgrey, 0, r.getHeight(),
                                           false));
    g.fillRoundedRectangle(r, 3.0f);
    g.setColour(juce::Colours::black);
    g.drawRoundedRectangle(r, 3.0f, 1.0f);
    SettingsTriangle(g, r.getWidth(), r.getHeight());
}

// ---- PatcherMagnifierComponent

PatcherMagnifierComponent::PatcherMagnifierComponent(t_magnifier *owner) : magnifier(owner) {
    // synchronizeAttr ignores every attribute not in this list.
    for (const char *name : {"presentation", "locked", "selectedboxes", "selectedlines"})
        syncedAttributes.push_back(mg_sym(name));
    settingsButton = std::make_unique<SettingsButtonComponent>(*this);
    addAndMakeVisible(settingsButton.get());
    clipped = std::make_unique<ClippedToPathComponent>();
    addAndMakeVisible(clipped.get());
    setAlwaysOnTop(true);
    // Starting size 200 by 200; resized derives the lens, handle and button from it.
    setBounds(100, 100, 200, 200);
}

PatcherMagnifierComponent::~PatcherMagnifierComponent() {
    // The timer and global mouse listener go first, so no callback reaches a component being torn
    // down.
    stopTimer();
    if (isOnDesktop()) {
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
        removeFromDesktop();
    }
    // freePatcherview still uses clipped, so it must run before clipped is reset.
    freePatcherview();
    sourceCanvas = nullptr;
    clipped.reset();
}

void PatcherMagnifierComponent::resized() {
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    if (clipped) clipped->setBounds(getLocalBounds());
    // The lens is inset by the ring thickness: for 200 by 200 it is (5, 5, 190, 190).
    const float inset = ringThickness;
    const juce::Rectangle<float> lens(inset, inset, w - 2 * inset, h - 2 * inset);
    circlePath.clear();
    circlePath.addEllipse(lens);
    if (clipped) clipped->setClippingPath(circlePath);
    // The corner piece between the lower-right quarter of the lens and the
    // corner of its square: the handle the loupe is dragged by.
    handlePath.clear();
    // Angles run clockwise from twelve o'clock, so halfPi to pi is the lens's lower-right quarter,
    // from its rightmost point (195, 100) to its bottom (100, 195); the line to (195, 195) and the
    // close make the corner piece.
    handlePath.addArc(lens.getX(), lens.getY(), lens.getWidth(), lens.getHeight(), juce::MathConstants<float>::halfPi,
                      juce::MathConstants<float>::pi, true);
    handlePath.lineTo(w - inset, h - inset);
    handlePath.closeSubPath();
    // The gap between the circle and the corner along the diagonal gives
    // the settings button's place and size.
    const double d = std::sqrt((w / 2.0) * (w / 2.0) + (h / 2.0) * (h / 2.0)) - w / 2.0;
    const int s = static_cast<int>(std::lround(std::sqrt(d * d * 0.5)));
    if (settingsButton) settingsButton->setBounds(getWidth() - s, getHeight() - s, s / 2, s / 2);
}

void PatcherMagnifierComponent::paint(juce::Graphics &g) {
    // Stroked at ringThickness, so the ring fills the inset left round the lens.
    const juce::PathStrokeType stroke(ringThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    g.setColour(kLoupeGrey);
    // Without a compositor the window cannot be see-through: the corners
    // around the lens would show whatever the server left there.
    if (!juce::Desktop::canUseSemiTransparentWindows()) g.fillAll();
    g.strokePath(circlePath, stroke);
    g.fillPath(handlePath);
    g.strokePath(handlePath, stroke);
    // An idle loupe (no source canvas) shows a white lens.
    if (!sourceCanvas) {
        g.setColour(juce::Colours::white);
        g.fillPath(circlePath);
    }
}

void PatcherMagnifierComponent::toggle() {
    // Placed before addToDesktop so the window appears where it belongs; hiddenInBackground
    // restarts false for the timer's next transition.
    if (!isOnDesktop()) {
        setVisible(true);
        positionMagnifier();
        addToDesktop(kLoupeStyle);
        juce::Desktop::getInstance().addGlobalMouseListener(this);
        hiddenInBackground = false;
        startTimer(kForegroundPollMs);
        // Starts magnifying at once rather than on the next mouse move.
        updateWithCurrentPosition();
    } else {
        stopTimer();
        juce::Desktop::getInstance().removeGlobalMouseListener(this);
        removeFromDesktop();
        setVisible(false);
        // Hiding returns to idle, so the next show picks its canvas afresh.
        freePatcherview();
        sourceCanvas = nullptr;
    }
}

juce::Point<int> PatcherMagnifierComponent::positionFor(int mode, juce::Point<int> m, juce::Rectangle<int> workArea,
                                                        int w, int h) {
    // underMagnifier centres the loupe on the mouse.
    if (mode == underMagnifier) return {m.x - w / 2, m.y - h / 2};
    const int right = workArea.getX() + workArea.getWidth();
    // Other modes put it to the right of the mouse, or far left of the work area's right edge when
    // near it. Example, right edge 1920, w 200: mouse at 500 gives x 700; mouse at 1800 (1800 +
    // 175 > 1920) gives x 1320.
    const int x = right < m.x + w - 25 ? right - 3 * w : m.x + w;
    return {x, m.y - h / 2};
}

void PatcherMagnifierComponent::positionMagnifier() {
    const auto m = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    juce::Rectangle<int> work;
    // Without a primary display the work area stays empty.
    if (const juce::Displays::Display *d = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        work = d->userArea;
    setTopLeftPosition(positionFor(mode, m, work, getWidth(), getHeight()));
}

void PatcherMagnifierComponent::updateWithCurrentPosition() {
    // underMagnifier magnifies what lies under the loupe's centre; the other modes what lies under
    // the mouse.
    if (mode == underMagnifier)
        updateWithScreenPosition(getScreenBounds().getCentre());
    else
        updateWithScreenPosition(juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt());
}

juce::Component *PatcherMagnifierComponent::findComponentAt(juce::Point<int> point) {
    auto &desktop = juce::Desktop::getInstance();
    // Tries desktop windows from the last index to the first and returns the first hit.
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *c = desktop.getComponent(i);
        // The loupe and its clip component are skipped, or the loupe would find itself.
        if (!c || c == this || c == clipped.get() || !c->isVisible()) continue;
        // The floating view's content and holder are skipped too.
        if (clipped && clipped->isComponentContentComponentOrHolderComponent(c)) continue;
        // The window's own contains() would answer false wherever the loupe
        // covers it: its peer counts the windows above it.
        const auto local = c->getLocalPoint(nullptr, point);
        if (!c->getLocalBounds().contains(local)) continue;
        // The deepest child under the point, so mg_outermost_canvas can climb from it.
        if (juce::Component *found = c->getComponentAt(local)) return found;
    }
    return nullptr;
}

void PatcherMagnifierComponent::updateWithScreenPosition(juce::Point<int> point) {
    juce::Component *c = findComponentAt(point);
    if (!c) return;
    // Still over the canvas being magnified: only re-centre, no new view.
    if (sourceCanvas && c == sourceCanvas) {
        centerMagnifierOnPosition(point);
        return;
    }
    PatcherComponent *canvas = mg_outermost_canvas(c);
    if (!canvas) return;
    if (canvas == sourceCanvas) {
        centerMagnifierOnPosition(point);
        return;
    }
    t_object *view = canvas->getView();
    // The floating view's own canvas is never a source.
    if (!view || view == floatingView) return;
    // A view with an owner is magnified only when the owner has "allowmagnifier" and it writes a
    // non-zero long; a view without an owner passes.
    if (t_object *owner = object_attr_getobj(view, mg_sym("owner"))) {
        method m = zgetfn(owner, mg_sym("allowmagnifier"));
        if (!m) return;
        long allow = 0;
        reinterpret_cast<void (*)(t_object *, long *)>(reinterpret_cast<void (*)()>(m))(owner, &allow);
        if (!allow) return;
    }
    t_symbol *toolbar = object_attr_getsym(view, mg_sym("toolbarid"));
    // Views without a toolbar id (missing or empty) are not magnified.
    if (!toolbar || toolbar == mg_sym("")) return;
    // Set before createPatcherview, which reads it.
    sourceCanvas = canvas;
    createPatcherview();
    // Creation failed: back to idle, with a white lens.
    if (!floatingView) {
        sourceCanvas = nullptr;
        repaint();
        return;
    }
    centerMagnifierOnPosition(point);
    // The new view starts with the source's lock state, presentation mode and selection.
    synchronizeAttributes();
}

void PatcherMagnifierComponent::createPatcherview() {
    // The old floating view goes first, so at most one exists.
    freePatcherview();
    if (!sourceCanvas) return;
    t_object *source = sourceCanvas->getView();
    t_object *patcher = source ? object_attr_getobj(source, mg_sym("patcher")) : nullptr;
    if (!patcher) return;
    t_atom av[2];
    atom_setobj(av, patcher);
    atom_setsym(av + 1, mg_sym(""));
    floatingView = static_cast<t_object *>(object_new_typed(mg_sym("nobox"), mg_sym("patcherview"), 2, av));
    sourceView = source;
    t_patcherview *fv = patcherview_cast(floatingView);
    if (fv && fv->component) {
        PatcherComponent *canvas = fv->component;
        // An unconstrained viewport without scrolling lets the view be positioned past the
        // patcher's edges.
        if (PatcherViewport *vp = canvas->getViewport()) vp->setConstrainViewPosition(false);
        object_attr_setlong(floatingView, mg_sym("enablehscroll"), 0);
        object_attr_setlong(floatingView, mg_sym("enablevscroll"), 0);
        // The new canvas is put inside the clip's holder.
        clipped->setContentComponent(canvas);
        if (juce::Component *content = canvas->getContentComponent()) {
            // Keys stay with the window being magnified, like the loupe window itself.
            content->setWantsKeyboardFocus(false);
            content->setMouseClickGrabsKeyboardFocus(false);
        }
        object_attr_setlong(floatingView, mg_sym("visible"), 1);
    }
    // Through the attribute setters, so mg_setview attaches the object to both views.
    object_attr_setobj(&magnifier->ob, mg_sym("patcherview"), sourceView);
    object_attr_setobj(&magnifier->ob, mg_sym("floatingpatcherview"), floatingView);
}

void PatcherMagnifierComponent::freePatcherview() {
    // Cleared through the setters so the attachments go with them.
    if (magnifier && (magnifier->patcherview || magnifier->floatingpatcherview)) {
        object_attr_setobj(&magnifier->ob, mg_sym("patcherview"), nullptr);
        object_attr_setobj(&magnifier->ob, mg_sym("floatingpatcherview"), nullptr);
    }
    t_object *going = floatingView;
    // Cleared before the free below, so no call reaching here meanwhile finds a view to free
    // twice.
    floatingView = nullptr;
    sourceView = nullptr;
    if (!going) return;
    // The canvas leaves the clip's holder before its view is freed.
    if (clipped) clipped->setContentComponent(nullptr);
    t_patcherview *fv = patcherview_cast(going);
    // Taking the loupe away is no closing of the patcher: its closebang
    // objects must not fire.
    if (fv) fv->window_rebuilding = 1;
    // A patcher on its way out frees its views itself, and may still be
    // walking its list of them.
    t_jpatcher *p = jpatcher_cast(fv ? fv->patcher : nullptr);
    if (p && p->freed) return;
    object_free(going);
}

void PatcherMagnifierComponent::stopMagnifying() {
    freePatcherview();
    sourceCanvas = nullptr;
    repaint();
}

void PatcherMagnifierComponent::centerMagnifierOnPosition(juce::Point<int> point) {
    // Needs a source and a floating view; otherwise nothing moves.
    if (!sourceCanvas || !floatingView || !sourceView) return;
    const int w = getWidth(), h = getHeight();
    double r[4] = {0, 0, 0, 0};
    // The floating view may scroll half a loupe past each side of the source. Example: source rect
    // 800 by 600, loupe 200 by 200 gives span (-100, -100, 1000, 800).
    if (object_attr_getdouble_array(sourceView, mg_sym("rect"), 4, r) >= 4) {
        t_atom span[4];
        atom_setfloat(span, -w / 2);
        atom_setfloat(span + 1, -h / 2);
        atom_setfloat(span + 2, r[2] + w);
        atom_setfloat(span + 3, r[3] + h);
        object_attr_setvalueof(floatingView, mg_sym("minimumviewspan"), 4, span);
    }
    double cx = 0, cy = 0;
    // The screen point in the source's canvas coordinates.
    object_method(sourceView, mg_sym("screentocanvas"), reinterpret_cast<void *>(static_cast<long>(point.x)),
                  reinterpret_cast<void *>(static_cast<long>(point.y)), &cx, &cy);
    // Showing a canvas area half the loupe's size gives twice the size: for 200 by 200 a 100 by
    // 100 area whose origin is (cx - 50, cy - 50).
    const int hw = w / 2, hh = h / 2;
    t_atom visible[4];
    atom_setfloat(visible, cx - hw / 2.0);
    atom_setfloat(visible + 1, cy - hh / 2.0);
    atom_setfloat(visible + 2, hw);
    atom_setfloat(visible + 3, hh);
    object_attr_setvalueof(floatingView, mg_sym("visiblecanvasrect"), 4, visible);
    repaint();
}

void PatcherMagnifierComponent::synchronizeAttr(t_symbol *name, bool fromSource) {
    // Shared guard: setting the value on one view makes it notify "attr_modified", which would
    // call back here the other way and bounce forever.
    static bool s_inside_synchronize = false;
    if (s_inside_synchronize || !sourceView || !floatingView) return;
    if (std::find(syncedAttributes.begin(), syncedAttributes.end(), name) == syncedAttributes.end()) return;
    t_object *from = fromSource ? sourceView : floatingView;
    t_object *to = fromSource ? floatingView : sourceView;
    s_inside_synchronize = true;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(from, name, &ac, &av) == KIVO_ERR_NONE) object_attr_setvalueof(to, name, ac, av);
    // The fetched atoms are freed whether or not the get succeeded.
    if (av) sysmem_freeptr(av);
    s_inside_synchronize = false;
}

void PatcherMagnifierComponent::synchronizeAttributes() {
    for (t_symbol *name : syncedAttributes) synchronizeAttr(name, true);
}

void PatcherMagnifierComponent::viewNotified(t_symbol *msg, t_object *sender, void *data) {
    if (!magnifier || !sender) return;
    // The sender is matched against the object's attached fields, so notifications from other
    // objects are ignored.
    const bool fromSource = sender == magnifier->patcherview;
    if (!fromSource && sender != magnifier->floatingpatcherview) return;
    if (msg == mg_sym("attr_modified")) {
        auto *name = data ? static_cast<t_symbol *>(object_method(data, mg_sym("getname"))) : nullptr;
        if (!name) return;
        // The source view being hidden ends magnifying; a change of the floating view's "visible"
        // is only copied if listed, and it is not.
        if (name == mg_sym("visible") && fromSource) {
            stopMagnifying();
            return;
        }
        synchronizeAttr(name, fromSource);
    } else if (msg == mg_sym("willfree") || msg == mg_sym("free")) {
        // A floating view freed by someone else (its patcher going) must
        // not be freed again.
        if (!fromSource && sender == floatingView) {
            if (clipped) clipped->setContentComponent(nullptr);
            object_attr_setobj(&magnifier->ob, mg_sym("floatingpatcherview"), nullptr);
            floatingView = nullptr;
        }
        // Any going of either view ends magnifying.
        stopMagnifying();
    }
}

void PatcherMagnifierComponent::foregroundChanged(bool inFront) {
    // A loupe hidden by toggle stays hidden; the timer is stopped then anyway.
    if (!isOnDesktop()) return;
    // Visibility changes only on a transition, so the poll every 200 ms costs nothing in between.
    if (inFront && hiddenInBackground) {
        hiddenInBackground = false;
        setVisible(true);
    } else if (!inFront && !hiddenInBackground) {
        hiddenInBackground = true;
        setVisible(false);
    }
}

void PatcherMagnifierComponent::timerCallback() { foregroundChanged(juce::Process::isForegroundProcess()); }

void PatcherMagnifierComponent::followMouse(const juce::MouseEvent &e) {
    // The pointer inside the loupe works the magnified view; what it shows
    // must hold still under it.
    if (e.eventComponent == this || isParentOf(e.eventComponent)) return;
    if (clipped && clipped->getHolder() && clipped->getHolder()->isParentOf(e.eventComponent)) return;
    // Where the pointer is now, not where the event says: the toolkit
    // replays the last known position after components move (the
    // magnified view scrolling is such a move), and a position it has
    // not heard of yet would send the loupe back there.
    if (mode == underCursor || (mode == underCursorWithOption && e.mods.isAltDown()))
        updateWithScreenPosition(e.source.getScreenPosition().roundToInt());
}

void PatcherMagnifierComponent::mouseMove(const juce::MouseEvent &e) { followMouse(e); }

void PatcherMagnifierComponent::mouseDown(const juce::MouseEvent &e) {
    // Each press starts with no drag.
    dragging = false;
    // A press elsewhere in the application is no press on the loupe.
    if (e.eventComponent != this && !isParentOf(e.eventComponent)) {
        pressOutside = false;
        return;
    }
    const auto p = e.getEventRelativeTo(this).position;
    // A press in the see-through corners outside lens and handle is marked so its drags are
    // ignored.
    if (!circlePath.contains(p) && !handlePath.contains(p)) {
        pressOutside = true;
        return;
    }
    pressOutside = false;
    // Only presses on the component itself drag the loupe; presses on children belong to them.
    if (e.eventComponent == this) {
        dragStart = getPosition();
        dragging = true;
    }
}

void PatcherMagnifierComponent::mouseDrag(const juce::MouseEvent &e) {
    if (pressOutside) return;
    if (e.eventComponent == this) {
        if (!dragging) return;
        // The loupe follows the drag offset; in underMagnifier the view follows the loupe.
        setTopLeftPosition(dragStart + e.getOffsetFromDragStart());
        if (mode == underMagnifier) updateWithCurrentPosition();
        return;
    }
    // Drags inside the loupe's children belong to them.
    if (isParentOf(e.eventComponent)) return;
    followMouse(e);
}

void PatcherMagnifierComponent::chooseMode(int newMode) {
    // Values outside 1 to 3 and the current mode are ignored.
    if (newMode < underCursor || newMode > underMagnifier || newMode == mode) return;
    mode = newMode;
    updateWithCurrentPosition();
}

void PatcherMagnifierComponent::settingsButtonClicked() {
    juce::PopupMenu menu;
    // Item ids equal the mode values, so the chosen id goes straight to chooseMode; the current
    // mode is ticked.
    menu.addItem(1, juce::String::fromUTF8(str_tr("Magnify under cursor")), true, mode == 1);
    menu.addItem(2, juce::String::fromUTF8(str_tr("Magnify under cursor when Option key is pressed")), true,
                 mode == 2);
    menu.addItem(3, juce::String::fromUTF8(str_tr("Magnify under magnifier")), true, mode == 3);
    // The menu is asynchronous: the SafePointer is null if the loupe is deleted before a choice.
    juce::Component::SafePointer<PatcherMagnifierComponent> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options()
                           .withTargetComponent(settingsButton.get())
                           .withItemThatMustBeVisible(mode),
                       [self](int chosen) {
                           // A dismissed menu answers 0 and changes nothing.
                           if (self && chosen > 0) self->chooseMode(chosen);
                       });
}

// ---- the nobox class and the application's one magnifier

void magnifier_initclass(void) {
    // A second call does nothing.
    if (s_magnifier_class) return;
    t_class *c = class_new("magnifier", M(mg_new), M(mg_free), sizeof(t_magnifier), nullptr, 0);
    if (!c) return;
    for (const auto &[name, set] : {std::pair<const char *, method>{"patcherview", M(mg_patcherview_set)},
                                    std::pair<const char *, method>{"floatingpatcherview", M(mg_floating_set)}}) {
        // The field offset follows the attribute's name.
        const long offset = std::string_view(name) == "patcherview"
                                ? static_cast<long>(offsetof(t_magnifier, patcherview))
                                : static_cast<long>(offsetof(t_magnifier, floatingpatcherview));
        t_object *a = attr_offset_new(name, mg_sym("object"), 0, nullptr, set, offset);
        // An attribute the class refuses is freed here.
        if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    }
    // Receives the notifications of the views the object is attached to.
    class_addmethod(c, M(mg_notify), "notify", AT_CANT, 0);
    class_register(mg_sym("nobox"), c);
    // Set last, so mg_new works only once the class is registered.
    s_magnifier_class = c;
}

t_magnifier *magnifier_get(void) { return s_magnifier; }

extern "C" {

long magnifier_dotoggle(void) {
    // A run without windows (headless, or no display) shows no loupe.
    if (!s_magnifier && !kivo::view::display_usable()) return 0;
    if (!s_magnifier) {
        magnifier_initclass();
        s_magnifier = static_cast<t_magnifier *>(object_new(mg_sym("nobox"), mg_sym("magnifier")));
        if (!s_magnifier) return 0;
        if (!s_magnifier_quittask) {
            // Frees the magnifier at quit.
            quittask_install(mg_quittask, nullptr);
            s_magnifier_quittask = true;
        }
    }
    if (!s_magnifier->component) return 0;
    s_magnifier->component->toggle();
    // Answers the state after the toggle: 1 shown, 0 hidden.
    return s_magnifier->component->isShown() ? 1 : 0;
}

void magnifier_shutdown(void) {
    // object_free runs mg_free, which hides the loupe and also clears s_magnifier.
    if (s_magnifier) object_free(s_magnifier);
    s_magnifier = nullptr;
}

} // extern "C"
