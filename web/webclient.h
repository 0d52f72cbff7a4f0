/*
 * One web page, Kivo's side: the page client (`KivoCefClient`), the image
 * renderer of offscreen pages (`CefJuceImageRenderer`) and the components
 * a web box puts into its views (`CefComponent`, `CefComponentOffscreen`).
 *
 * Page states (client): no browser --LoadUrl (deferred DoLoadUrl)--> page
 * asked of the helper (browser) --helper gone / CloseBrowser--> no browser.
 * The client tells its delegate "onloadingstatechange", "onaddresschange",
 * "ontitlechange" and "kivourlcallback" (scheme, rest and the page's own
 * URL) while one is set; DetachDelegate stops them at once. It answers
 * alerts and confirms itself and loads popups in the same page.
 *
 * Ownership: clients and renderers are counted (AddRef/Release, starting at
 * one for the maker); components belong to the views that show them.
 * Main thread only.
 */
#ifndef KIVO_WEB_WEBCLIENT_H
#define KIVO_WEB_WEBCLIENT_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kivo/kivo.h"
#include "web/bridge/bridge.h"
#include "web/webhelper.h"

namespace kivo::web {

class CefJuceImageRenderer;

class CefJuceImageRendererListener {
public:
    virtual ~CefJuceImageRendererListener() = default;
    virtual void painted(CefJuceImageRenderer *renderer, const juce::RectangleList<int> &rects) = 0;
    virtual void cursorChanged(CefJuceImageRenderer *renderer, const juce::MouseCursor &cursor) = 0;
};

// What a page client hands its frames to and asks for the page's size:
// the image renderer of web boxes, or the owner-driven handler of the
// offscreen browser object (web/kivocefbrowser.h).
class KIVO_INTERNAL CefRenderHandler {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // A frame: the dirty rectangles of a width x height ARGB buffer.
    virtual void OnPaint(const std::vector<juce::Rectangle<int>> &dirty, const uint8_t *buffer, int width,
                         int height) = 0;
    // The page's size; false when the handler cannot tell.
    virtual bool GetViewRect(juce::Rectangle<int> &out) = 0;

protected:
    virtual ~CefRenderHandler() = default;
};

class KIVO_INTERNAL CefJuceImageRenderer final : public CefRenderHandler {
public:
    CefJuceImageRenderer() = default;
    void AddRef() override { ++refs; }
    void Release() override {
        if (--refs == 0) delete this;
    }
    void AddCefJuceImageRendererListener(CefJuceImageRendererListener *l);
    void RemoveCefJuceImageRendererListener(CefJuceImageRendererListener *l);
    juce::Component *GetMainComponent() const;
    // Copies the dirty rectangles of a width x height ARGB buffer into the
    // image (a new one when the size changed: then all of it) and tells the
    // listeners.
    void OnPaint(const std::vector<juce::Rectangle<int>> &dirty, const uint8_t *buffer, int width, int height) override;
    // The view's size, for the page: the main component's, or 0 x 0.
    bool GetViewRect(juce::Rectangle<int> &out) override;
    const juce::Image &image() const { return image_; }

private:
    ~CefJuceImageRenderer() override = default;
    juce::Image image_;
    std::vector<CefJuceImageRendererListener *> listeners; // not owned
    std::atomic<int> refs{1};
};

class KIVO_INTERNAL KivoCefClient final : public WebPage {
public:
    // Takes a reference to the renderer (may be null); the delegate is borrowed.
    KivoCefClient(CefRenderHandler *renderer, t_object *delegate);
    void AddRef() { ++refs; }
    void Release() {
        if (--refs == 0) delete this;
    }

    void LoadUrl(const char *url);
    void DoLoadUrl(const std::string &url, bool offscreen, int width, int height);
    void CloseBrowser();
    void DetachDelegate();
    t_object *GetClientDelegate() const { return delegate; }
    bool HasBrowser() const { return browser; }

    void GoBack();
    void GoForward();
    void Reload();
    bool CanGoBack() const { return browser && canBack; }
    bool CanGoForward() const { return browser && canForward; }
    void Find(const char *text, bool forward, bool matchCase, bool findNext);
    void StopFinding();
    void Edit(const char *command); // "Cut", "Copy", "Paste", "Undo", "Redo", "SelectAll"
    void ExecuteJavaScript(const char *script, const char *scriptUrl);
    const std::string &CurrentUrl() const { return address; }
    void AnswerDialog(int number, bool confirmed);

    // Offscreen input and size, for the components.
    void WasResized(int width, int height);
    void SendMouse(int kind, int x, int y, int button, int clicks, int modifiers);
    void SendWheel(int dx, int dy, int x = 0, int y = 0);
    void SendKey(int type, int keysym, int modifiers, const juce::String &text);
    void SendFocus(bool gained);

    // Onscreen: the helper's plug window (0 until known) and who wants it.
    unsigned long PlugWindow() const { return plug; }
    void SetPlugListener(std::function<void(unsigned long)> f) { plugListener = std::move(f); }
    bool Offscreen() const { return offscreenPage; }

    void helperEvent(WebEvent &event) override;
    void helperGone() override;

    // The script bridge (web/bridge/bridge_dispatch.cpp): a request from the
    // page, handled as its name says; patcher messages for a bound page
    // function and calls of the page's global functions. Nothing is sent
    // without a page.
    bool OnProcessMessageReceived(const std::string &name, bridge::List &args);
    void SendInletMessage(int number, t_symbol *selector, long count, t_atom *values);
    void SendMessage(int number, t_symbol *name, long count, t_atom *values);

private:
    void bridgeRecord(WebEvent &event);
    void sendBridge(const std::string &name, const bridge::List &args);
    ~KivoCefClient() override;
    void notify(const char *selector, void *a = nullptr, void *b = nullptr, void *c = nullptr);
    void unmap();

    CefRenderHandler *renderer; // counted, or null
    t_object *delegate;         // borrowed, or null after DetachDelegate
    uint32_t id;
    bool browser = false;
    bool offscreenPage = true;
    bool canBack = false, canForward = false;
    std::string address;
    unsigned long plug = 0;
    std::function<void(unsigned long)> plugListener;
    const uint8_t *frame = nullptr; // the helper's frame memory, mapped read-only
    size_t frameBytes = 0;
    std::atomic<int> refs{1};
    std::recursive_mutex lock; // held through a bridge request and by DetachDelegate
    std::string bridgeIn;      // a page message arriving in parts
    bool bridgeInDropped = false;
};

// How a page's confirm is answered: 1 "Ok", anything else "Cancel". Null
// (the default) asks the user with an alert; tests set their own.
using ConfirmAnswerer = short (*)(const char *message);
KIVO_INTERNAL void set_confirm_answerer(ConfirmAnswerer answerer);

// An X keysym for a key press, 0 when it has none.
KIVO_INTERNAL int keysym_for(const juce::KeyPress &key);
KIVO_INTERNAL int modifiers_for(const juce::ModifierKeys &m, bool buttons);

class KIVO_INTERNAL CefComponentOffscreen final : public juce::Component, public CefJuceImageRendererListener {
public:
    CefComponentOffscreen(KivoCefClient *client, CefJuceImageRenderer *renderer);
    ~CefComponentOffscreen() override;

    void mouseMove(const juce::MouseEvent &e) override;
    void mouseEnter(const juce::MouseEvent &e) override;
    void mouseExit(const juce::MouseEvent &e) override;
    void mouseDown(const juce::MouseEvent &e) override;
    void mouseDrag(const juce::MouseEvent &e) override;
    void mouseUp(const juce::MouseEvent &e) override;
    void mouseDoubleClick(const juce::MouseEvent &) override {}
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override;
    void paint(juce::Graphics &g) override;
    bool keyPressed(const juce::KeyPress &key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void resized() override;

    void painted(CefJuceImageRenderer *r, const juce::RectangleList<int> &rects) override;
    void cursorChanged(CefJuceImageRenderer *r, const juce::MouseCursor &cursor) override;

private:
    void move(const juce::MouseEvent &e);
    KivoCefClient *client;           // counted
    CefJuceImageRenderer *renderer; // counted
    bool leftDown = false, middleDown = false, rightDown = false;
    juce::Array<juce::KeyPress> keysDown;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CefComponentOffscreen)
};

class KIVO_INTERNAL CefComponent final : public juce::Component {
public:
    CefComponent(KivoCefClient *client, CefJuceImageRenderer *renderer); // offscreen
    explicit CefComponent(KivoCefClient *client);                        // onscreen
    ~CefComponent() override;
    void resized() override;
    void visibilityChanged() override;
    bool offscreen() const { return isOffscreen; }

private:
    void embed(unsigned long window);
    void mapEmbedded();
    KivoCefClient *client; // counted
    std::unique_ptr<juce::Component> child;
    bool isOffscreen;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CefComponent)
};

} // namespace kivo::web

#endif
