/*
 * The offscreen browser object ("kivocefbrowser", nobox) and its render
 * handler. An external creates one with itself as owner, sends it
 * "loadurl", then forwards its own focus, size, key and mouse events as
 * messages of the same names; the page's frames, popups and cursor come back
 * as calls of the owner's methods ("onpaint", "getviewrect", ...).
 *
 * States: no page --"loadurl" (the load is deferred)--> page asked of the
 * helper --free--> browser closed, client released, handler cut off from
 * the owner and released. Input finds no page before the deferred load has
 * run, and is dropped.
 *
 * Invariant: once the object is freed (even from inside one of the owner's
 * own methods) the owner is never called again: the handler forgets its
 * owner under its lock, and the lock is recursive, so that an owner may free
 * the object from inside "onpaint".
 *
 * Ownership: the object holds one count on its client and one on its
 * handler; the client holds one more on the handler. Main thread only.
 */
#ifndef KIVO_WEB_KIVOCEFBROWSER_H
#define KIVO_WEB_KIVOCEFBROWSER_H

#include <atomic>

#include "kivo/kivo.h"
#include "web/webclient.h"

namespace kivo::web {

// The program's modifier bits (command 1 ... 256) as the page engine's
// event flags; bits above 256 are dropped.
KIVO_INTERNAL int kivocefbrowser_flags(long modifiers);

class KIVO_INTERNAL KivoCefRenderHandler final : public CefRenderHandler {
public:
    explicit KivoCefRenderHandler(t_object *owner);
    void AddRef() override { ++refs; }
    void Release() override {
        if (--refs == 0) delete this;
    }

    // Cut off from the owner: no owner method runs after this returns.
    void ClearOwner();
    void SetOwnerData(void *data) { ownerData = data; }

    // The owner's answers ("getrootscreenrect", "getviewrect",
    // "getscreenpoint"), rounded; false without an owner or its method.
    bool GetRootScreenRect(juce::Rectangle<int> &out);
    bool GetViewRect(juce::Rectangle<int> &out) override;
    bool GetScreenPoint(int viewX, int viewY, int &screenX, int &screenY);
    // Told to the owner ("onpopupshow", "onpaint", "oncursorchange").
    void OnPopupShow(bool show);
    void OnPaint(const std::vector<juce::Rectangle<int>> &dirty, const uint8_t *buffer, int width, int height) override;
    void OnCursorChange(void *cursor);

private:
    ~KivoCefRenderHandler() override;
    bool askRect(t_symbol *selector, juce::Rectangle<int> &out);

    t_systhread_mutex lock = nullptr; // guards owner; recursive
    void *ownerData = nullptr;        // the first argument of every owner method
    t_object *owner;                  // borrowed, or null once cleared
    std::atomic<int> refs{1};
};

} // namespace kivo::web

struct kivocefbrowser {
    t_object ob;
    t_object *owner;                         // borrowed: the object that made it
    kivo::web::KivoCefRenderHandler *handler; // counted, or null once freed
    kivo::web::KivoCefClient *client;         // counted, or null once freed
};
typedef struct kivocefbrowser t_kivocefbrowser;

#endif
