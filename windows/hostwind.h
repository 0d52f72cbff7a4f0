/*
 * The device view: a patcher view shown inside a window of a host
 * sequencer. The view's window object is a "hostwind" (it answers the
 * window messages a "jwind" answers); its HostDeviceComponent holds the
 * view's canvas, clipped to the part of the device the host shows, and is
 * shown in a borderless holder whose X window is a child of the host's
 * window ("windowhandle", an X window id).
 *
 * "devicerects": eight integers, the device rectangle in the host window's
 * content (x, y, width, height) then the visible part of it, relative to
 * the device rectangle's origin. The device component sits on the visible
 * part; the canvas inside it at minus the visible part's origin, at the
 * device rectangle's size.
 *
 * Ownership: the hostwind owns its component; a holder exists only while
 * the component is shown and deletes itself when the component is hidden.
 * The canvas stays the patcher view's.
 *
 * Used by: windows/, app/ (start-up), tests. Main thread only.
 */
#ifndef KIVO_WINDOWS_HOSTWIND_H
#define KIVO_WINDOWS_HOSTWIND_H

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/kivo.h"
#include "ui/leak_detector.h"
#include "windows/windows_init.h"

struct t_hostwind;
class HostDeviceCompHolder;

class KIVO_INTERNAL HostDeviceComponent : public juce::Component {
public:
    HostDeviceComponent(t_hostwind *owner, t_object *patcherview);
    ~HostDeviceComponent() override;

    void paint(juce::Graphics &g) override;
    void focusOfChildComponentChanged(FocusChangeType cause) override;

    // Places this component and the canvas from "devicerects"; nothing
    // without a view or without eight values.
    void updateDeviceRects();
    // Shows the canvas in a fresh holder, a child of hostWindow (an X
    // window id; 0: a top-level holder at the screen's origin).
    void makeVisible(unsigned long hostWindow);
    void makeInvisible();
    // Hands the keyboard focus back to the host window when the device has it.
    void UnselectDevice();
    juce::Colour getOwnerBackgroundColor() const;

    t_hostwind *getDeviceWindow() const { return owner; }
    t_object *getPatcherView() const { return view; }
    juce::Component *getContent() const { return content.getComponent(); }
    // The holder showing this component now, or null.
    HostDeviceCompHolder *getHolder() const;

private:
    friend class HostDeviceCompHolder;
    t_hostwind *owner;
    t_object *view;
    juce::Component::SafePointer<juce::Component> content;
    HostDeviceCompHolder *holder = nullptr; // set and cleared by the holder

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HostDeviceComponent)
};

class KIVO_INTERNAL HostDeviceCompHolder : public juce::Component, public juce::ComponentListener {
public:
    HostDeviceCompHolder(HostDeviceComponent *device, unsigned long parentWindow);
    ~HostDeviceCompHolder() override;

    // Places the holder on the device component's last bounds, relative to
    // the parent window's content (or the screen without one).
    void reposition();
    unsigned long getParentWindow() const { return parent; }

    void componentMovedOrResized(juce::Component &c, bool moved, bool resized) override;
    void componentVisibilityChanged(juce::Component &c) override;

private:
    HostDeviceComponent *device;
    unsigned long parent;
    int bx = 0, by = 0, bw = 0, bh = 0;
    char reentering = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HostDeviceCompHolder)
};

struct t_hostwind {
    t_object ob;
    void *obex;                      // the object's extension store
    HostDeviceComponent *component;  // owned
    t_object *assoc;                 // borrowed: the patcher view
    t_atom_long devicerects[8];
    t_object *windowhandle;          // the host's X window id, carried as a pointer
};

/* The child-window helpers. Native windows are X window ids. */
KIVO_INTERNAL void AddAsChildWindow(HostDeviceComponent *component, unsigned long parentWindow);
KIVO_INTERNAL void AssociateWithParent(juce::Component *component, juce::Component *parent);
KIVO_INTERNAL void DisassociateFromParent(juce::Component *component);
KIVO_INTERNAL void MakeParentKeyWindow(juce::Component *device);

namespace kivo::win {
// X requests on the UI library's display; x11_childwindow.cpp.
KIVO_INTERNAL bool x11_window_exists(unsigned long window);
// The window's parent, 0 for a top-level window or on failure.
KIVO_INTERNAL unsigned long x11_parent_window(unsigned long window);
KIVO_INTERNAL void x11_activate_window(unsigned long window);
// The window's top-left corner on the screen.
KIVO_INTERNAL bool x11_content_origin(unsigned long window, int *x, int *y);
} // namespace kivo::win

#endif
