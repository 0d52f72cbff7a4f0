/*
 * Xlib and its XFixes and Shape extensions, opened on first use.
 *
 * Linking them would map and relocate eight libraries at every start,
 * headless runs included, for the few calls that Kivo makes itself (the UI
 * library opens its own copy only when it shows a window). The first
 * caller opens them with dlopen; they stay loaded for the life of the
 * process.
 *
 * Every user opens its connection through x11lib() and treats a null
 * answer as "no display": a process without the libraries runs as one
 * without a server. The extensions' members are null when their library
 * is missing. Include only where Xlib's macros may be seen (not beside the
 * UI library's headers). Any thread. Not exported.
 */
#ifndef KIVO_PLATFORM_X11LIB_H
#define KIVO_PLATFORM_X11LIB_H

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include "kivo/kivo.h"

namespace kivo::platform {

struct X11Lib {
    // libX11
    decltype(&::XOpenDisplay) XOpenDisplay;
    decltype(&::XCloseDisplay) XCloseDisplay;
    decltype(&::XInternAtom) XInternAtom;
    decltype(&::XInternAtoms) XInternAtoms;
    decltype(&::XFlush) XFlush;
    decltype(&::XSync) XSync;
    decltype(&::XSetErrorHandler) XSetErrorHandler;
    decltype(&::XQueryPointer) XQueryPointer;
    decltype(&::XQueryKeymap) XQueryKeymap;
    decltype(&::XKeysymToKeycode) XKeysymToKeycode;
    decltype(&::XPending) XPending;
    decltype(&::XNextEvent) XNextEvent;
    decltype(&::XCreateSimpleWindow) XCreateSimpleWindow;
    decltype(&::XDestroyWindow) XDestroyWindow;
    decltype(&::XSelectInput) XSelectInput;
    decltype(&::XGetSelectionOwner) XGetSelectionOwner;
    decltype(&::XConvertSelection) XConvertSelection;
    decltype(&::XGetWindowProperty) XGetWindowProperty;
    decltype(&::XDeleteProperty) XDeleteProperty;
    decltype(&::XFree) XFree;
    // libXfixes, or null
    decltype(&::XFixesQueryExtension) XFixesQueryExtension;
    decltype(&::XFixesSelectSelectionInput) XFixesSelectSelectionInput;
    // libXext, or null
    decltype(&::XShapeQueryExtension) XShapeQueryExtension;
    decltype(&::XShapeCombineRectangles) XShapeCombineRectangles;
};

// The libraries, opened by the first call; null when Xlib cannot be loaded.
KIVO_INTERNAL const X11Lib *x11lib();

} // namespace kivo::platform

#endif
