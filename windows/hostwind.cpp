/*
 * The device view's window object "hostwind" and its components; see
 * windows/hostwind.h.
 *
 * States of a device component:
 *   hidden (no holder, no canvas) --makeVisible--> shown (one holder, the
 *   canvas a child) --makeInvisible / hidden component--> hidden.
 * A holder lives exactly while its component is visible inside it: hiding
 * the component makes the holder delete itself, so each showing builds a
 * fresh holder (and a fresh child window of the host).
 */
#include "windows/hostwind.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "kernel/classhelp.h"
#include "kivo/jpatcher.h"
#include "windows/jpopupholder.h"

namespace {

using kivo::classhelp::as_method;
using kivo::classhelp::S;

// Set only by hostwind_initclass, and only after the class is fully built and registered. While it
// is null, a later call to hostwind_initclass tries again; once set, later calls return at once.
t_class *s_hostwind_class = nullptr;
// Every device window, in creation order (borrowed).
std::vector<t_hostwind *> *s_hostwinds = nullptr;

// What "iterate" hands its function besides the view and the window.
struct t_hostwind_iteration {
    // Counts the calls to the function made so far in this walk. Windows skipped by the walk do
    // not advance it.
    long index;
    // The number of windows in the list when the walk began. Windows freed during the walk still
    // count here, so index can end below count.
    long count;
};
// A non-zero return stops the walk, and that value becomes the result of "iterate".
typedef long (*t_hostwind_iterfn)(t_object *view, void *data, t_hostwind *window, t_hostwind_iteration *it);

// Saturates rather than wraps: 3000000000 becomes 2147483647.
int clamp_int(t_atom_long v) { return static_cast<int>(std::clamp<t_atom_long>(v, INT_MIN, INT_MAX)); }

// Turns the pointer-typed "windowhandle" field back into the X window id it carries. A null field
// gives 0, which the showing code takes as no parent window.
unsigned long handle_of(t_hostwind *x) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(x->windowhandle));
}

} // namespace

// ---- the device component

HostDeviceComponent::HostDeviceComponent(t_hostwind *o, t_object *v) : owner(o), view(v) {
    setOpaque(true);
    setBroughtToFrontOnMouseClick(true);
    // Starts hidden with no holder, so the first makeVisible builds one.
    setVisible(false);
}

HostDeviceComponent::~HostDeviceComponent() {
    // Hiding first lets a listening holder detach itself, clear holder and delete itself. The
    // delete below then only catches a holder still left.
    makeInvisible();
    if (holder) delete holder;
}

juce::Colour HostDeviceComponent::getOwnerBackgroundColor() const {
    long ac = 0;
    t_atom *av = nullptr;
    juce::Colour c = juce::Colours::white;
    // The colour needs at least three "bgcolor" values, read as red, green and blue. Alpha is
    // always 1. If the attribute is missing or short, the colour stays white.
    if (view && object_attr_getvalueof(view, S("bgcolor"), &ac, &av) == KIVO_ERR_NONE && ac >= 3 && av)
        c = juce::Colour::fromFloatRGBA(static_cast<float>(atom_getfloat(av)), static_cast<float>(atom_getfloat(av + 1)),
                                        static_cast<float>(atom_getfloat(av + 2)), 1.0f);
    // The returned array is freed even when the call failed or gave too few values.
    if (av) sysmem_freeptr(av);
    return c;
}

// The constructor marks the component opaque, so paint must cover every pixel with a fully opaque
// colour.
void HostDeviceComponent::paint(juce::Graphics &g) { g.fillAll(getOwnerBackgroundColor().withAlpha(1.0f)); }

void HostDeviceComponent::focusOfChildComponentChanged(FocusChangeType) {
    if (!view) return;
    // Sends -1 when this component or any child holds the keyboard focus, and 0 otherwise. The
    // value is passed as a pointer-sized argument.
    object_method(view, S("activate"), reinterpret_cast<void *>(hasKeyboardFocus(true) ? -1L : 0L));
}

// Example: devicerects {100,50,400,300, 20,10,200,150} puts this component at (120,60) with size
// 200x150. The canvas goes at (-20,-10) with size 400x300, so canvas point (20,10) shows at the
// component's top-left corner.
void HostDeviceComponent::updateDeviceRects() {
    if (!view || !owner) return;
    long ac = 0;
    t_atom *av = nullptr;
    // The values come from the owner's own attribute. Any count other than eight leaves both sets
    // of bounds unchanged.
    if (object_attr_getvalueof(&owner->ob, S("devicerects"), &ac, &av) != KIVO_ERR_NONE || ac != 8 || !av) {
        if (av) sysmem_freeptr(av);
        return;
    }
    int d[8];
    for (int i = 0; i < 8; ++i) d[i] = clamp_int(atom_getlong(av + i));
    sysmem_freeptr(av);
    setBounds(d[0] + d[4], d[1] + d[5], d[6], d[7]);
    if (juce::Component *c = content.getComponent()) c->setBounds(-d[4], -d[5], d[2], d[3]);
}

void HostDeviceComponent::makeVisible(unsigned long hostWindow) {
    if (!view) return;
    juce::Component *c = nullptr;
    object_method(view, S("getcomponent"), &c);
    // If the component is already shown, hiding it drops the old holder and the content. The
    // canvas is then asked for again rather than reusing the earlier pointer.
    if (c && isVisible()) {
        makeInvisible();
        c = nullptr;
        object_method(view, S("getcomponent"), &c);
    }
    if (c) {
        // A first fit to the component's size. updateDeviceRects then replaces it when eight
        // device rectangle values are present.
        c->setBounds(0, 0, getWidth(), getHeight());
        content = c;
        addChildComponent(c);
        updateDeviceRects();
        c->setVisible(true);
    }
    // A holder is built even when the view gave no canvas. Afterwards the view is told which
    // hostwind now carries its events.
    AddAsChildWindow(this, hostWindow);
    object_method(view, S("seteventcontextparam"), owner);
}

void HostDeviceComponent::makeInvisible() {
    // A listening holder reacts to this by deleting itself. The canvas is only removed as a child,
    // never deleted, since the view owns it.
    setVisible(false);
    if (isOnDesktop()) removeFromDesktop();
    if (juce::Component *c = content.getComponent()) removeChildComponent(c);
    content = nullptr;
}

void HostDeviceComponent::UnselectDevice() {
    // Does something only when the focus is inside the device. It then activates the X parent of
    // the holder's window.
    if (hasKeyboardFocus(true)) MakeParentKeyWindow(this);
}

HostDeviceCompHolder *HostDeviceComponent::getHolder() const { return holder; }

// ---- the holder

HostDeviceCompHolder::HostDeviceCompHolder(HostDeviceComponent *d, unsigned long p) : device(d), parent(p) {
    setOpaque(true);
    const auto b = device->getBounds();
    bx = b.getX();
    by = b.getY();
    bw = b.getWidth();
    bh = b.getHeight();
    // The holder is never smaller than 1x1, even for an empty device rectangle.
    setSize(std::max(1, bw), std::max(1, bh));
    // Guards the listener against the moves the holder makes itself. The device is placed at (0,0)
    // inside the holder, while bx..bh keep its outer place.
    reentering = 1;
    addAndMakeVisible(device);
    device->setBounds(0, 0, bw, bh);
    reentering = 0;
    // The back-pointer and the listener are set last, after the holder's own moves.
    device->holder = this;
    device->addComponentListener(this);
}

HostDeviceCompHolder::~HostDeviceCompHolder() {
    // Null when componentVisibilityChanged already detached the device. In that case the device is
    // not touched again here.
    if (device) {
        device->removeComponentListener(this);
        // Clears the back-pointer only if it still names this holder, so a newer holder's link
        // survives.
        if (device->holder == this) device->holder = nullptr;
        reentering = 1;
        removeChildComponent(device);
    }
    // The child window leaves the host's window with the peer.
    if (isOnDesktop()) removeFromDesktop();
}

// AddAsChildWindow calls this twice, once before the peer exists and once after, so the bounds
// also reach the native window.
void HostDeviceCompHolder::reposition() {
    // Inside a parent X window the holder's bounds are the parent's
    // coordinates: the device rectangle's own (x, y) from the content's
    // top-left corner. Without one, the content is taken as empty at the
    // screen's origin.
    setBounds(bx, by, std::max(1, bw), std::max(1, bh));
}

// Example: updateDeviceRects sets the device to (120,60,200,150). The holder then moves to
// (120,60) with size 200x150 in the parent window, and the device goes back to (0,0) inside it.
void HostDeviceCompHolder::componentMovedOrResized(juce::Component &c, bool, bool) {
    if (reentering || &c != device) return;
    reentering = 1;
    const auto b = device->getBounds();
    bx = b.getX();
    by = b.getY();
    bw = b.getWidth();
    bh = b.getHeight();
    device->setBounds(0, 0, bw, bh);
    reposition();
    reentering = 0;
}

void HostDeviceCompHolder::componentVisibilityChanged(juce::Component &c) {
    // Reacts only to its own device becoming hidden; showing it is ignored.
    if (&c != device || device->isVisible()) return;
    // The device component keeps its place for the next showing.
    device->removeComponentListener(this);
    reentering = 1;
    removeChildComponent(device);
    device->setBounds(bx, by, bw, bh);
    if (device->holder == this) device->holder = nullptr;
    // device is nulled before the self-delete so the destructor skips a second detach. No member
    // may be used after the delete.
    device = nullptr;
    delete this;
}

// ---- the child-window helpers

void AddAsChildWindow(HostDeviceComponent *component, unsigned long parentWindow) {
    if (!component) return;
    if (HostDeviceCompHolder *old = component->getHolder()) {
        // Hiding the component makes the old holder delete itself, along with its child window.
        component->setVisible(false); // the old holder goes with its child window
        (void)old;
    }
    // A handle that names no window is taken as none: the holder stays a
    // top-level window of its own.
    const unsigned long parent = parentWindow && kivo::win::x11_window_exists(parentWindow) ? parentWindow : 0;
    // Shown again before the holder is built, because the holder copies the component's bounds as
    // they stand.
    component->setVisible(true);
    // The holder owns itself and ends its own life when the component is hidden. Only
    // device->holder records it.
    auto *holder = new HostDeviceCompHolder(component, parent);
    holder->reposition();
    // With no style flags the window has no title bar. Passing the X id as the native parent makes
    // it a child of the host window; with 0 it becomes a top-level window.
    holder->addToDesktop(0, parent ? reinterpret_cast<void *>(static_cast<uintptr_t>(parent)) : nullptr);
    holder->setVisible(true);
    holder->reposition();
    // toFront(false) raises the window without taking the keyboard focus.
    if (holder->getPeer()) holder->getPeer()->toFront(false);
}

void AssociateWithParent(juce::Component *component, juce::Component *parent) {
    // Both components need native windows; if either lacks one, nothing happens.
    if (!component || !parent || !component->getPeer() || !parent->getPeer()) return;
    kivo::win::associate_with_parent(component->getPeer()->getNativeHandle(), parent->getPeer()->getNativeHandle());
}

void DisassociateFromParent(juce::Component *component) {
    if (!component || !component->getPeer()) return;
    // A null parent breaks the link to the parent window.
    kivo::win::associate_with_parent(component->getPeer()->getNativeHandle(), nullptr);
}

void MakeParentKeyWindow(juce::Component *device) {
    juce::Component *top = device ? device->getTopLevelComponent() : nullptr;
    juce::ComponentPeer *peer = top ? top->getPeer() : nullptr;
    if (!peer) return;
    const auto own = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(peer->getNativeHandle()));
    // Only a window that has an X parent hands over activation. A top-level holder, where
    // x11_parent_window returns 0, does nothing.
    if (const unsigned long parent = kivo::win::x11_parent_window(own)) kivo::win::x11_activate_window(parent);
}

// ---- the window object

namespace {

void hw_makewind(t_hostwind *x) {
    long ac = 0;
    t_atom *av = nullptr;
    double r[4] = {0, 0, 0, 0};
    // "windowrect" gives x, y, width and height. If it is missing or short, all four stay 0,
    // giving an empty component.
    if (object_attr_getvalueof(x->assoc, S("windowrect"), &ac, &av) == KIVO_ERR_NONE && ac >= 4 && av)
        for (int i = 0; i < 4; ++i) r[i] = atom_getfloat(av + i);
    if (av) sysmem_freeptr(av);
    x->component = new HostDeviceComponent(x, x->assoc);
    const int w = static_cast<int>(r[2]), h = static_cast<int>(r[3]);
    // With both origin values 0, only the size is set. The float-to-int casts truncate, so 10.7
    // becomes 10.
    if (r[0] != 0 || r[1] != 0)
        x->component->setBounds(static_cast<int>(r[0]), static_cast<int>(r[1]), w, h);
    else
        x->component->setSize(w, h);
}

void *hw_new(t_symbol *, long argc, t_atom *argv) {
    // The first argument must be a non-null object, which becomes the patcher view.
    if (argc < 1 || !argv || atom_gettype(argv) != AT_OBJ || !atom_getobj(argv)) return nullptr;
    auto *x = static_cast<t_hostwind *>(object_alloc(s_hostwind_class));
    if (!x) return nullptr;
    object_register(S("nobox"), symbol_unique(), x);
    x->assoc = static_cast<t_object *>(atom_getobj(argv));
    x->component = nullptr;
    x->windowhandle = nullptr;
    for (t_atom_long &v : x->devicerects) v = 0;
    object_attach_byptr(x, x->assoc);
    // Attaching to itself is what sends this object's own "attr_modified" notices to hw_notify.
    object_attach_byptr(x, x);
    hw_makewind(x);
    if (!s_hostwinds) s_hostwinds = new std::vector<t_hostwind *>();
    s_hostwinds->push_back(x);
    return x;
}

void hw_free(t_hostwind *x) {
    // Taken out of the list first, so a walk already running skips it.
    if (s_hostwinds) s_hostwinds->erase(std::remove(s_hostwinds->begin(), s_hostwinds->end(), x), s_hostwinds->end());
    if (x->assoc) object_detach_byptr(x, x->assoc);
    object_detach_byptr(x, x);
    // The component's destructor hides it, which also drops any holder.
    delete x->component;
    x->component = nullptr;
    object_unregister(x);
}

// All eight values are checked before any is stored, so a rejected call leaves the old rectangles
// in place.
t_kivo_err hw_devicerects_set(t_hostwind *x, t_object *, long ac, t_atom *av) {
    if (ac != 8 || !av) {
        object_error(&x->ob, "devicerects: expects eight integers, got %ld", ac);
        return KIVO_ERR_GENERIC;
    }
    t_atom_long v[8];
    for (int i = 0; i < 8; ++i) {
        if (atom_gettype(av + i) != AT_LONG && atom_gettype(av + i) != AT_FLOAT) {
            object_error(&x->ob, "devicerects: expects eight integers");
            return KIVO_ERR_GENERIC;
        }
        const double d = atom_getfloat(av + i);
        // Component bounds are 32-bit: a value beyond them would wrap.
        if (!(d >= INT_MIN / 2 && d <= INT_MAX / 2)) {
            object_error(&x->ob, "devicerects: value %g out of range", d);
            return KIVO_ERR_GENERIC;
        }
        // Float values are rounded half away from zero, so 12.5 becomes 13.
        v[i] = atom_gettype(av + i) == AT_LONG ? atom_getlong(av + i) : static_cast<t_atom_long>(std::lround(d));
    }
    for (int i = 0; i < 8; ++i) x->devicerects[i] = v[i];
    return KIVO_ERR_NONE;
}

void hw_notify(t_hostwind *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // Only notices this object sends about itself, and only "attr_modified" with attribute data,
    // are handled.
    if (sender != x || msg != S("attr_modified") || !data) return;
    if (object_method(data, S("getname")) == S("devicerects") && x->component) x->component->updateDeviceRects();
}

void hw_scrollto(t_hostwind *x, void *a, void *b) {
    if (x->assoc) object_method(x->assoc, S("scrollto"), a, b);
}

long hw_iterate(t_hostwind *, t_hostwind_iterfn fn, void *data) {
    if (!fn || !s_hostwinds) return 0;
    // A copy: the function may make or free device windows.
    const std::vector<t_hostwind *> all = *s_hostwinds;
    t_hostwind_iteration it{0, static_cast<long>(all.size())};
    for (t_hostwind *w : all) {
        // Skips windows freed since the copy was taken, and windows with no view.
        if (std::find(s_hostwinds->begin(), s_hostwinds->end(), w) == s_hostwinds->end() || !w->assoc) continue;
        if (long r = fn(w->assoc, data, w, &it)) return r;
        ++it.index;
    }
    return 0;
}

void hw_close(t_hostwind *x) {
    if (x->assoc) object_method(x->assoc, S("close"));
}

void hw_vis(t_hostwind *x) {
    if (!x->component) return;
    const unsigned long handle = handle_of(x);
    // A stale id is reported but the view is still shown. AddAsChildWindow then falls back to a
    // top-level holder.
    if (handle && !kivo::win::x11_window_exists(handle))
        object_error(&x->ob, "windowhandle: no window 0x%lx; shown in a window of its own", handle);
    x->component->makeVisible(handle);
}

void hw_invis(t_hostwind *x) {
    if (x->component) x->component->makeInvisible();
}

long hw_getrect(t_hostwind *x, t_rect *r) {
    if (!x->component || !r) return 0;
    // While shown, the holder keeps the component at (0,0). While hidden, it holds the place
    // restored by the holder.
    const auto b = x->component->getBounds();
    *r = {static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
          static_cast<double>(b.getHeight())};
    // -1 reports success; 0 means there is no component or r is null.
    return -1;
}

long hw_setrect(t_hostwind *x, t_rect *r) {
    if (!x->component || !r) return 0;
    // Example: (30.4, 40.6, 200, 100) becomes (30,41,200,100). While shown, the holder then moves
    // there and puts the component back at (0,0).
    x->component->setBounds(static_cast<int>(std::lround(r->x)), static_cast<int>(std::lround(r->y)),
                            static_cast<int>(std::lround(r->width)), static_cast<int>(std::lround(r->height)));
    return -1;
}

t_object *hw_getassoc(t_hostwind *x) { return x->assoc; }
t_hostwind *hw_getwind(t_hostwind *x) { return x; }

void *hw_getsyswind(t_hostwind *x) {
    juce::ComponentPeer *peer = x->component ? x->component->getPeer() : nullptr;
    // getPeer reaches the holder's window while the component is shown, and gives null while it is
    // hidden.
    return peer ? peer->getNativeHandle() : nullptr;
}

void hw_repaint(t_hostwind *x) {
    if (x->component) x->component->repaint();
}

void hw_screentocanvas(t_hostwind *x, long sx, long sy, double *cx, double *cy) {
    if (!x->component) return;
    // Converts from screen coordinates. The result is whole pixels even though it is written as
    // doubles.
    const auto p = x->component->getLocalPoint(nullptr, juce::Point<int>(static_cast<int>(sx), static_cast<int>(sy)));
    if (cx) *cx = p.x;
    if (cy) *cy = p.y;
}

void hw_canvastoscreen(t_hostwind *x, long *sx, long *sy, double cx, double cy) {
    if (!x->component) return;
    const juce::Point<int> local(static_cast<int>(std::lround(cx)), static_cast<int>(std::lround(cy)));
    const auto p = x->component->localPointToGlobal(local);
    if (sx) *sx = p.x;
    if (sy) *sy = p.y;
}

void hw_getcomponentpeer(t_hostwind *x, juce::ComponentPeer **out) {
    if (out) *out = x->component ? x->component->getPeer() : nullptr;
}

void hw_unselectdevice(t_hostwind *x) {
    if (x->component) x->component->UnselectDevice();
}

void hw_attr(t_class *c, t_object *a) {
    // An attribute the class refuses is freed here.
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

} // namespace

void hostwind_initclass(void) {
    if (s_hostwind_class) return;
    // AT_GIMME passes the argument list to hw_new.
    t_class *c = class_new("hostwind", as_method(hw_new), as_method(hw_free), sizeof(t_hostwind), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_obexoffset_set(c, static_cast<long>(offsetof(t_hostwind, obex)));
    hw_attr(c, attr_offset_new("assoc", S("object"), 514, nullptr, nullptr,
                               static_cast<long>(offsetof(t_hostwind, assoc))));
    hw_attr(c, attr_offset_array_new("devicerects", S("atom_long"), 8, 0, nullptr, as_method(hw_devicerects_set), 0,
                                     static_cast<long>(offsetof(t_hostwind, devicerects))));
    hw_attr(c, attr_offset_new("windowhandle", S("object"), 0, nullptr, nullptr,
                               static_cast<long>(offsetof(t_hostwind, windowhandle))));
    struct {
        method m;
        const char *name;
    } const table[] = {
        {as_method(hw_scrollto), "scrollto"},         {as_method(hw_iterate), "iterate"},
        {as_method(hw_notify), "notify"},             {as_method(hw_close), "close"},
        {as_method(hw_vis), "vis"},                   {as_method(hw_invis), "invis"},
        {as_method(hw_getrect), "getrect"},           {as_method(hw_setrect), "setrect"},
        {as_method(hw_getassoc), "getassoc"},         {as_method(hw_getsyswind), "getsyswind"},
        {as_method(hw_repaint), "repaint"},           {as_method(hw_screentocanvas), "screentocanvas"},
        {as_method(hw_canvastoscreen), "canvastoscreen"}, {as_method(hw_getwind), "getwind"},
        {as_method(hw_getcomponentpeer), "getcomponentpeer"}, {as_method(hw_unselectdevice), "unselectdevice"},
    };
    // AT_CANT methods are reached through object_method with C arguments, not through typed
    // messages.
    for (const auto &e : table) class_addmethod(c, e.m, e.name, AT_CANT, 0);
    // Uses the same "nobox" namespace that hw_new registers instances in.
    class_register(S("nobox"), c);
    s_hostwind_class = c;
}
