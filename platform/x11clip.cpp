/*
 * The X11 CLIPBOARD selection: owner changes and "image/png".
 *
 * Invariants:
 * - One connection, opened on first use; every wait for the owner is
 *   bounded (one second without any progress), so an owner that never
 *   answers cannot hang the application.
 * - Transfers are read within a byte bound, the incremental (INCR) kind
 *   included; a transfer past the bound is abandoned, not truncated.
 * - The change count is advanced only by XFixes' owner notifications,
 *   which are drained from the queue at every ask.
 */
#include "platform/x11clip.h"

#include <X11/Xatom.h>

#include "platform/x11lib.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

struct Connection {
    const kivo::platform::X11Lib *X = nullptr; // set with dpy
    Display *dpy = nullptr;
    Window window = 0;
    bool tried = false;
    bool fixes = false;
    int fixesEvent = 0;
    long changes = 0;
    Atom clipboard = 0, targets = 0, png = 0, incr = 0, property = 0;
};
Connection g_conn;

int ignore_errors(Display *, XErrorEvent *) { return 0; }

bool open_connection() {
    if (g_conn.dpy) return true;
    if (g_conn.tried) return false;
    g_conn.tried = true;
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    const kivo::platform::X11Lib *X = kivo::platform::x11lib();
    if (!X) return false;
    Display *dpy = X->XOpenDisplay(name);
    if (!dpy) return false;
    g_conn.X = X;
    g_conn.dpy = dpy;
    g_conn.window = g_conn.X->XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    g_conn.X->XSelectInput(dpy, g_conn.window, PropertyChangeMask);
    g_conn.clipboard = g_conn.X->XInternAtom(dpy, "CLIPBOARD", False);
    g_conn.targets = g_conn.X->XInternAtom(dpy, "TARGETS", False);
    g_conn.png = g_conn.X->XInternAtom(dpy, "image/png", False);
    g_conn.incr = g_conn.X->XInternAtom(dpy, "INCR", False);
    g_conn.property = g_conn.X->XInternAtom(dpy, "KIVO_CLIPBOARD", False);
    int error = 0;
    if (X->XFixesQueryExtension && X->XFixesQueryExtension(dpy, &g_conn.fixesEvent, &error)) {
        g_conn.X->XFixesSelectSelectionInput(dpy, g_conn.window, g_conn.clipboard,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        g_conn.fixes = true;
    }
    g_conn.X->XFlush(dpy);
    return true;
}

// Counts the owner notifications waiting; other events are dropped unless
// `keep` asks for them to be left (none are needed outside a transfer).
void drain_notifications() {
    Display *dpy = g_conn.dpy;
    XEvent ev;
    while (g_conn.X->XPending(dpy)) {
        g_conn.X->XNextEvent(dpy, &ev);
        if (g_conn.fixes && ev.type == g_conn.fixesEvent + XFixesSelectionNotify) ++g_conn.changes;
    }
}

using Clock = std::chrono::steady_clock;

// Waits for an event of `type` on our window, counting owner notifications
// met meanwhile; false after a second without it.
bool wait_event(int type, XEvent &out) {
    Display *dpy = g_conn.dpy;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        while (g_conn.X->XPending(dpy)) {
            g_conn.X->XNextEvent(dpy, &out);
            if (g_conn.fixes && out.type == g_conn.fixesEvent + XFixesSelectionNotify) {
                ++g_conn.changes;
                continue;
            }
            if (out.type == type && out.xany.window == g_conn.window) {
                if (type != PropertyNotify ||
                    (out.xproperty.atom == g_conn.property && out.xproperty.state == PropertyNewValue))
                    return true;
            }
        }
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Reads and deletes our property; false when it cannot be read.
bool take_property(std::vector<unsigned char> &data, Atom &type, size_t maxbytes) {
    Display *dpy = g_conn.dpy;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *bytes = nullptr;
    // Ask for the whole property: the length is in 32-bit units.
    const long units = static_cast<long>(maxbytes / 4 + 1);
    if (g_conn.X->XGetWindowProperty(dpy, g_conn.window, g_conn.property, 0, units, True, AnyPropertyType, &actual,
                           &format, &count, &after, &bytes) != Success)
        return false;
    type = actual;
    bool ok = after == 0;
    if (ok && bytes && format) {
        const size_t size = count * static_cast<size_t>(format == 32 ? sizeof(long) : format / 8);
        if (data.size() + size > maxbytes) ok = false;
        else data.insert(data.end(), bytes, bytes + size);
    }
    if (bytes) g_conn.X->XFree(bytes);
    return ok;
}

bool convert_selection(Atom target, std::vector<unsigned char> &data, Atom &type, size_t maxbytes) {
    Display *dpy = g_conn.dpy;
    if (g_conn.X->XGetSelectionOwner(dpy, g_conn.clipboard) == None) return false;
    g_conn.X->XDeleteProperty(dpy, g_conn.window, g_conn.property);
    g_conn.X->XConvertSelection(dpy, g_conn.clipboard, target, g_conn.property, g_conn.window, CurrentTime);
    g_conn.X->XFlush(dpy);
    XEvent ev;
    if (!wait_event(SelectionNotify, ev) || ev.xselection.property == None) return false;
    data.clear();
    if (!take_property(data, type, maxbytes)) return false;
    if (type != g_conn.incr) return true;
    // Incremental: the owner sends chunks, each on a new value of the
    // property, and ends with an empty one.
    data.clear();
    g_conn.X->XFlush(dpy);
    for (;;) {
        if (!wait_event(PropertyNotify, ev)) return false;
        const size_t before = data.size();
        if (!take_property(data, type, maxbytes)) {
            g_conn.X->XDeleteProperty(dpy, g_conn.window, g_conn.property);
            return false;
        }
        g_conn.X->XFlush(dpy);
        if (data.size() == before) return true;
    }
}

} // namespace

namespace kivo::platform {

bool x11clip_available() { return open_connection(); }

long x11clip_changecount() {
    if (!open_connection() || !g_conn.fixes) return -1;
    g_conn.X->XSync(g_conn.dpy, False);
    drain_notifications();
    return g_conn.changes;
}

bool x11clip_hasimage() {
    if (!open_connection()) return false;
    XErrorHandler old = g_conn.X->XSetErrorHandler(ignore_errors);
    std::vector<unsigned char> data;
    Atom type = None;
    bool found = false;
    if (convert_selection(g_conn.targets, data, type, 64 * 1024) && type == XA_ATOM) {
        const size_t n = data.size() / sizeof(long);
        for (size_t i = 0; i < n && !found; ++i) {
            long atom = 0;
            std::memcpy(&atom, data.data() + i * sizeof(long), sizeof atom);
            found = static_cast<Atom>(atom) == g_conn.png;
        }
    }
    g_conn.X->XSetErrorHandler(old);
    return found;
}

bool x11clip_getpng(std::vector<unsigned char> &out, size_t maxbytes) {
    if (!open_connection()) return false;
    XErrorHandler old = g_conn.X->XSetErrorHandler(ignore_errors);
    Atom type = None;
    const bool ok = convert_selection(g_conn.png, out, type, maxbytes) && !out.empty();
    g_conn.X->XSetErrorHandler(old);
    if (!ok) out.clear();
    return ok;
}

void x11clip_close() {
    if (g_conn.dpy) {
        g_conn.X->XDestroyWindow(g_conn.dpy, g_conn.window);
        g_conn.X->XCloseDisplay(g_conn.dpy);
    }
    g_conn = Connection{};
}

} // namespace kivo::platform
