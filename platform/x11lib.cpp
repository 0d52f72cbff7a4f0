/*
 * Xlib and its extensions, opened on first use (x11lib.h).
 */
#include "platform/x11lib.h"

#include <dlfcn.h>

#include <mutex>

namespace kivo::platform {

namespace {

// The function table, filled slot by slot by load_x11 and handed out only through g_x11_loaded.
X11Lib g_x11{};
const X11Lib *g_x11_loaded = nullptr;

template <typename F>
bool find_x11(void *handle, F &slot, const char *name) {
    // A null handle leaves the slot null, so a missing extension library fails the same way as a
    // missing symbol.
    slot = handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
    return slot != nullptr;
}

const X11Lib *load_x11() {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return nullptr;
    X11Lib &l = g_x11;
    bool ok = true;
// find_x11 runs before "&& ok", so every remaining symbol is still looked up after one is missing;
// any miss makes the whole load fail.
#define KIVO_X11(name) ok = find_x11(x11, l.name, #name) && ok;
    KIVO_X11(XOpenDisplay)
    KIVO_X11(XCloseDisplay)
    KIVO_X11(XInternAtom)
    KIVO_X11(XInternAtoms)
    KIVO_X11(XFlush)
    KIVO_X11(XSync)
    KIVO_X11(XSetErrorHandler)
    KIVO_X11(XQueryPointer)
    KIVO_X11(XQueryKeymap)
    KIVO_X11(XKeysymToKeycode)
    KIVO_X11(XPending)
    KIVO_X11(XNextEvent)
    KIVO_X11(XCreateSimpleWindow)
    KIVO_X11(XDestroyWindow)
    KIVO_X11(XSelectInput)
    KIVO_X11(XGetSelectionOwner)
    KIVO_X11(XConvertSelection)
    KIVO_X11(XGetWindowProperty)
    KIVO_X11(XDeleteProperty)
    KIVO_X11(XFree)
#undef KIVO_X11
    if (!ok) return nullptr;
    // The extensions are optional: their users ask for them first.
    void *fixes = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL);
    // Both members of a pair are cleared when either is missing, so a caller that tests only the
    // query function never reaches a null partner.
    if (!find_x11(fixes, l.XFixesQueryExtension, "XFixesQueryExtension") ||
        !find_x11(fixes, l.XFixesSelectSelectionInput, "XFixesSelectSelectionInput"))
        l.XFixesQueryExtension = nullptr, l.XFixesSelectSelectionInput = nullptr;
    void *ext = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!find_x11(ext, l.XShapeQueryExtension, "XShapeQueryExtension") ||
        !find_x11(ext, l.XShapeCombineRectangles, "XShapeCombineRectangles"))
        l.XShapeQueryExtension = nullptr, l.XShapeCombineRectangles = nullptr;
    return &l;
}

} // namespace

const X11Lib *x11lib() {
    static std::once_flag once;
    // call_once runs the load once, so a failed load is not retried: every later call returns
    // null.
    std::call_once(once, [] { g_x11_loaded = load_x11(); });
    return g_x11_loaded;
}

} // namespace kivo::platform
