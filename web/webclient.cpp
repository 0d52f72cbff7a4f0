/*
 * Page client, image renderer and page components (see webclient.h).
 * Frames arrive as dirty rectangles of the helper's shared frame memory;
 * only those rectangles are copied and repainted.
 */
#include "web/webclient.h"

#include <algorithm>
#include <cstring>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include "kivo/kivo.h"

namespace kivo::web {

/* ---- renderer */

void CefJuceImageRenderer::AddCefJuceImageRendererListener(CefJuceImageRendererListener *l) {
    // A null listener and one already present are both ignored, and the order of adding is kept:
    // the first listener added becomes the main component that GetMainComponent and GetViewRect
    // report.
    if (l && std::find(listeners.begin(), listeners.end(), l) == listeners.end()) listeners.push_back(l);
}

void CefJuceImageRenderer::RemoveCefJuceImageRendererListener(CefJuceImageRendererListener *l) {
    // Erase-remove drops every occurrence of the listener; removing one that was never added
    // changes nothing.
    listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
}

juce::Component *CefJuceImageRenderer::GetMainComponent() const {
    // The main component is the first listener, and only if it is also a juce::Component; with no
    // listeners, or a first listener of another type, the result is null.
    return listeners.empty() ? nullptr : dynamic_cast<juce::Component *>(listeners.front());
}

// The rectangle is the main component's size at the origin; it is false when there is no main
// component. LoadUrl uses this to size a page that has no box.
bool CefJuceImageRenderer::GetViewRect(juce::Rectangle<int> &out) {
    juce::Component *c = GetMainComponent();
    if (!c) return false;
    out = {0, 0, c->getWidth(), c->getHeight()};
    return true;
}

void CefJuceImageRenderer::OnPaint(const std::vector<juce::Rectangle<int>> &dirty, const uint8_t *buffer, int width,
                                   int height) {
    // A null buffer or a non-positive size is ignored, so the image keeps its last contents.
    if (!buffer || width <= 0 || height <= 0) return;
    std::vector<juce::Rectangle<int>> rects = dirty;
    // On a size change the image is made anew without clearing, so every pixel must be written.
    // The dirty list is replaced by the whole frame: a frame of 800 by 600 after one of 640 by 480
    // copies {0, 0, 800, 600}.
    if (image_.getWidth() != width || image_.getHeight() != height) {
        image_ = juce::Image(juce::Image::ARGB, width, height, false);
        rects = {{0, 0, width, height}};
    }
    juce::RectangleList<int> list;
    const juce::Rectangle<int> whole(0, 0, width, height);
    juce::Image::BitmapData bits(image_, juce::Image::BitmapData::writeOnly);
    for (const auto &r0 : rects) {
        // Each dirty rectangle is clipped to the frame, and a rectangle entirely outside it is
        // skipped.
        const juce::Rectangle<int> r = r0.getIntersection(whole);
        if (r.isEmpty()) continue;
        // The source rows are packed at 4 bytes per pixel, so a pixel's offset is (row * width +
        // x) * 4. At width 800, x 10 and row 5 that is 16,040 bytes. Rows are copied one at a time
        // because the image's own line stride may differ from the buffer's.
        for (int row = r.getY(); row < r.getBottom(); ++row)
            std::memcpy(bits.getPixelPointer(r.getX(), row),
                        buffer + (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(r.getX())) * 4,
                        static_cast<size_t>(r.getWidth()) * 4);
        // Only the clipped, non-empty rectangles are reported to the listeners.
        list.add(r);
    }
    // The listeners are walked over a copy, since a listener may add or remove listeners from
    // inside painted.
    const std::vector<CefJuceImageRendererListener *> copy = listeners;
    for (CefJuceImageRendererListener *l : copy) l->painted(this, list);
}

/* ---- client */

namespace {
// When this is null, confirm dialogs go to advise_explain; set_confirm_answerer replaces it for
// the whole process, and nullptr restores that default.
ConfirmAnswerer g_confirm = nullptr;
}

void set_confirm_answerer(ConfirmAnswerer answerer) { g_confirm = answerer; }

// The renderer gets a reference that the destructor releases; the delegate gets none. The id from
// the helper tags every command this client sends.
KivoCefClient::KivoCefClient(CefRenderHandler *r, t_object *d) : renderer(r), delegate(d) {
    if (renderer) renderer->AddRef();
    id = helper::add_page(this);
}

// The page is closed while the id is still registered, and only then unregistered; the frame
// mapping is dropped before the renderer is released.
KivoCefClient::~KivoCefClient() {
    CloseBrowser();
    helper::remove_page(id);
    unmap();
    if (renderer) renderer->Release();
}

// Clearing the pointer and the size makes a second call a no-op, and it stops helperEvent from
// reusing a stale mapping.
void KivoCefClient::unmap() {
    if (frame) ::munmap(const_cast<uint8_t *>(frame), frameBytes);
    frame = nullptr;
    frameBytes = 0;
}

// Once DetachDelegate has cleared the delegate, notifications are dropped.
void KivoCefClient::notify(const char *selector, void *a, void *b, void *c) {
    if (delegate) object_method(delegate, gensym(selector), a, b, c);
}

namespace {

// The client travels as the fourth atom: a deferred call's target must be an object.
void do_load(void *, t_symbol *url, short argc, t_atom *argv) {
    // The atoms are, in order: the offscreen flag, the width, the height and the client.
    if (argc < 4) return;
    auto *client = static_cast<KivoCefClient *>(static_cast<void *>(atom_getobj(argv + 3)));
        // A null URL symbol loads the empty string.
        client->DoLoadUrl(url ? url->name : "", atom_getlong(argv) != 0, static_cast<int>(atom_getlong(argv + 1)),
                          static_cast<int>(atom_getlong(argv + 2)));
    // This releases the reference that LoadUrl took before deferring.
    client->Release(); // the task's reference
}

} // namespace

void KivoCefClient::LoadUrl(const char *url) {
    // Without a delegate or a usable view rectangle, the page is offscreen at 360 by 240.
    bool offscreen = true;
    int width = 360, height = 240;
    if (delegate) {
        // A rendermode attribute of 0 selects offscreen rendering. The size comes from the box's
        // rectangle in its patcher's first view, and it stays at the default when there is no
        // patcher or view, or when the lookup fails.
        offscreen = object_attr_getlong(delegate, gensym("rendermode")) == 0;
        t_object *patcher = jbox_get_patcher(delegate);
        t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
        t_rect r{};
        if (view && jbox_get_rect_for_view(delegate, view, &r) == KIVO_ERR_NONE) {
            width = static_cast<int>(r.width);
            height = static_cast<int>(r.height);
        }
    } else if (juce::Rectangle<int> v; renderer && renderer->GetViewRect(v) && !v.isEmpty()) {
        // A page without a box (the offscreen browser object) is as large
        // as its render handler's owner says.
        width = v.getWidth();
        height = v.getHeight();
    }
    t_atom av[4];
    atom_setlong(av, offscreen ? 1 : 0);
    atom_setlong(av + 1, width);
    atom_setlong(av + 2, height);
    atom_setobj(av + 3, static_cast<t_object *>(static_cast<void *>(this)));
    // The reference keeps the client alive until do_load runs. If defer_low returns null, it is
    // dropped at once.
    AddRef();
    if (!defer_low(nullptr, &do_load, gensym(url ? url : ""), 4, av)) Release();
}

void KivoCefClient::DoLoadUrl(const std::string &url, bool offscreen, int width, int height) {
    // A page that exists while the helper is running only navigates. Otherwise, when there is no
    // page or the helper has gone, a new page is created.
    if (browser && helper::running()) {
        helper::send_text(WEB_CMD_LOAD, id, url);
        return;
    }
    if (!helper::start()) {
        if (delegate) object_error(delegate, "cweb: the web helper could not be started");
        return;
    }
    // Back and forward are unknown until the first loading event arrives.
    browser = true;
    offscreenPage = offscreen;
    canBack = canForward = false;
    // Each side is raised to at least 1, so a box of width 0 asks for width 1.
    helper::send_text(WEB_CMD_CREATE, id, url, offscreen ? 1 : 0, std::max(1, width), std::max(1, height));
    // With null arguments, the delegate hears that the loading state changed before any state is
    // known.
    notify("onloadingstatechange", nullptr, nullptr, nullptr);
}

void KivoCefClient::CloseBrowser() {
    // This does nothing without a page. Otherwise it forgets the plug window and the frame
    // mapping, just as helperGone does.
    if (!browser) return;
    helper::send(WEB_CMD_CLOSE, id);
    browser = false;
    plug = 0;
    unmap();
}

void KivoCefClient::DetachDelegate() {
    // The delegate is cleared under the client's recursive lock.
    std::lock_guard<std::recursive_mutex> g(lock);
    delegate = nullptr;
}

void KivoCefClient::GoBack() {
    // Navigation commands are dropped while there is no page; the same holds for the other senders
    // below.
    if (browser) helper::send(WEB_CMD_BACK, id);
}
void KivoCefClient::GoForward() {
    if (browser) helper::send(WEB_CMD_FORWARD, id);
}
void KivoCefClient::Reload() {
    if (browser) helper::send(WEB_CMD_RELOAD, id);
}

void KivoCefClient::Find(const char *text, bool forward, bool matchCase, bool findNext) {
    // A null search text is ignored.
    if (browser && text) helper::send_text(WEB_CMD_FIND, id, text, forward, matchCase, findNext);
}

void KivoCefClient::StopFinding() {
    if (browser) helper::send(WEB_CMD_STOPFIND, id);
}

void KivoCefClient::Edit(const char *command) {
    if (browser && command) helper::send_text(WEB_CMD_EDIT, id, command);
}

void KivoCefClient::ExecuteJavaScript(const char *script, const char *scriptUrl) {
    if (!browser || !script) return;
    // The payload is the script, one NUL, then the script URL (empty when null). Its size counts
    // the separator but no trailing NUL.
    std::string payload = script;
    payload += '\0';
    payload += scriptUrl ? scriptUrl : "";
    helper::send(WEB_CMD_SCRIPT, id, 0, 0, 0, 0, payload.data(), payload.size());
}

// The number is the dialog's number from the WEB_EV_DIALOG record's a field. Unlike the other
// senders, this one is sent whether or not a page exists.
void KivoCefClient::AnswerDialog(int number, bool confirmed) { helper::send(WEB_CMD_DIALOG, id, number, confirmed ? 1 : 0); }

void KivoCefClient::WasResized(int width, int height) {
    // A zero or negative size is never sent.
    if (browser && width > 0 && height > 0) helper::send(WEB_CMD_RESIZE, id, width, height);
}

void KivoCefClient::SendMouse(int kind, int x, int y, int button, int clicks, int modifiers) {
    // The fifth field packs the button in bits 0 to 7, the clicks in bits 8 to 15 and the
    // modifiers from bit 16 upward. Button 2 with 1 click and modifiers 0x4 gives 0x40102.
    if (browser) helper::send(WEB_CMD_MOUSE, id, kind, x, y, (button & 0xff) | ((clicks & 0xff) << 8) | (modifiers << 16));
}

void KivoCefClient::SendWheel(int dx, int dy, int x, int y) {
    if (browser) helper::send(WEB_CMD_WHEEL, id, dx, dy, x, y);
}

void KivoCefClient::SendKey(int type, int keysym, int modifiers, const juce::String &text) {
    // The key text travels as UTF-8; the type is 1 for a press and 2 for a release, as the
    // component uses it.
    if (browser) helper::send_text(WEB_CMD_KEY, id, text.toStdString(), type, keysym, modifiers);
}

void KivoCefClient::SendFocus(bool gained) {
    if (browser) helper::send(WEB_CMD_FOCUS, id, gained ? 1 : 0);
}

void KivoCefClient::helperGone() {
    // The state is reset as in CloseBrowser, but nothing is sent, and then the delegate hears that
    // the loading state changed.
    browser = false;
    plug = 0;
    unmap();
    std::string().swap(bridgeIn); // a message cut off with its helper
    bridgeInDropped = false;
    notify("onloadingstatechange", nullptr, nullptr, nullptr);
}

void KivoCefClient::helperEvent(WebEvent &e) {
    const web_record_header &h = e.header;
    switch (h.type) {
    case WEB_EV_LOADING:
        // Fields a, b and c carry "loading", "can go back" and "can go forward"; each reaches the
        // delegate as a pointer-sized 0 or 1.
        canBack = h.b != 0;
        canForward = h.c != 0;
        notify("onloadingstatechange", reinterpret_cast<void *>(static_cast<intptr_t>(h.a != 0)),
               reinterpret_cast<void *>(static_cast<intptr_t>(canBack)),
               reinterpret_cast<void *>(static_cast<intptr_t>(canForward)));
        break;
    case WEB_EV_ADDRESS:
        // Only the payload up to its first NUL is used. The address is kept in a member, so its
        // pointer outlives the call, whereas the title below lives only during it.
        address = e.payload.c_str();
        notify("onaddresschange", const_cast<char *>(address.c_str()));
        break;
    case WEB_EV_TITLE: {
        const std::string title = e.payload.c_str();
        notify("ontitlechange", const_cast<char *>(title.c_str()));
        break;
    }
    case WEB_EV_SCHEME: {
        const std::string url = e.payload.c_str();
        const size_t end = std::min(e.payload.size(), url.size() + 1);
        const std::string page = e.payload.substr(end);
        const size_t colon = url.find(':');
        // A URL with fewer than two characters after its ':' is no message.
        if (colon == std::string::npos || url.size() - colon - 1 < 2) break;
        const std::string scheme = url.substr(0, colon), rest = url.substr(colon + 1);
        notify("kivourlcallback", const_cast<char *>(scheme.c_str()), const_cast<char *>(rest.c_str()),
               const_cast<char *>(page.c_str()));
        break;
    }
    case WEB_EV_POPUP: {
        const std::string url = e.payload.c_str();
        // The popup's URL is logged, then loaded in this same page.
        cpost("Navigation to popups disabled for now. URL attempted was %s\n", url.c_str());
        LoadUrl(url.c_str());
        break;
    }
    case WEB_EV_DIALOG: {
        const std::string message = e.payload.c_str();
        AddRef(); // the alert's loop may run events that release the box
        // With b equal to 0 the dialog is an alert and is answered as confirmed. Otherwise it is a
        // confirm, which is confirmed only when the answerer returns 1; with advise_explain that
        // is the "Ok" button.
        if (h.b == 0) {
            ouchstring("%s", message.c_str());
            AnswerDialog(h.a, true);
        } else {
            const short answer =
                g_confirm ? g_confirm(message.c_str()) : advise_explain(message.c_str(), "", "Ok", "Cancel", nullptr);
            AnswerDialog(h.a, answer == 1);
        }
        Release();
        break;
    }
    case WEB_EV_BRIDGE:
    // Bridge records and bridge-drop notices both go to bridgeRecord.
    case WEB_EV_BRIDGE_DROPPED: bridgeRecord(e); break;
    case WEB_EV_PLUG:
        // The plug window id is rebuilt from two 32-bit halves, a holding the low half and b the
        // high half; the listener, when set, is CefComponent::embed.
        plug = static_cast<unsigned long>(static_cast<uint32_t>(h.a)) |
               (static_cast<unsigned long>(static_cast<uint32_t>(h.b)) << 32);
        if (plugListener) plugListener(plug);
        break;
    case WEB_EV_FRAME: {
        // Fields a, b and c hold the width, height and rectangle count. The payload must hold
        // exactly n rectangles of four 32-bit integers, so 2 rectangles need 32 bytes. A rejected
        // record is neither painted nor acknowledged.
        const int w = h.a, hh = h.b, n = h.c;
        if (w <= 0 || hh <= 0 || w > 16384 || hh > 16384 || n < 0 || n > KIVO_WEB_MAX_RECTS ||
            e.payload.size() != static_cast<size_t>(n) * 16)
            break;
        // At 4 bytes per pixel, a frame of 800 by 600 needs 1,920,000 bytes.
        const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(hh) * 4;
        // A record that carries a descriptor replaces the mapping, read-only and shared. If
        // mapping fails, the frame stays null. Without a descriptor, the previous mapping is
        // reused only when its size matches this frame's size.
        if (e.fd >= 0) {
            unmap();
            void *m = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, e.fd, 0);
            if (m != MAP_FAILED) {
                frame = static_cast<const uint8_t *>(m);
                frameBytes = bytes;
            }
        }
        // The owner that hears the paint may free what holds this client.
        AddRef();
        if (frame && frameBytes == bytes && renderer) {
            std::vector<juce::Rectangle<int>> rects;
            for (int i = 0; i < n; ++i) {
                int32_t v[4];
                // Each rectangle is copied out as x, y, width and height; memcpy avoids unaligned
                // reads of the payload.
                std::memcpy(v, e.payload.data() + i * 16, 16);
                rects.emplace_back(v[0], v[1], v[2], v[3]);
            }
            // The renderer is pinned by a local copy and an extra reference while its listeners
            // run.
            CefRenderHandler *const r = renderer;
            r->AddRef();
            r->OnPaint(rects, frame, w, hh);
            r->Release();
        }
        // The acknowledgement is sent whether or not the frame could be painted.
        helper::send(WEB_CMD_FRAME_ACK, id);
        Release();
        break;
    }
    default: break;
    }
}

/* ---- input translation */

int modifiers_for(const juce::ModifierKeys &m, bool buttons) {
    // Held mouse buttons count only when buttons is true. Key events and mouseUp pass false.
    int word = 0;
    if (m.isShiftDown()) word |= WEB_MOD_SHIFT;
    if (m.isCtrlDown()) word |= WEB_MOD_CONTROL;
    if (m.isAltDown()) word |= WEB_MOD_OPTION;
    if (buttons) {
        if (m.isLeftButtonDown()) word |= WEB_MOD_LEFT;
        if (m.isMiddleButtonDown()) word |= WEB_MOD_MIDDLE;
        if (m.isRightButtonDown()) word |= WEB_MOD_RIGHT;
    }
    return word;
}

// Named keys map to X11 keysym values. Any other key uses its text character, or its key code when
// it has none. Code points below 0x100 pass through as they are, and higher ones get 0x01000000
// added, so 0xe9 stays 0xe9 and 0x20ac becomes 0x010020ac. A value of 0 or less gives 0.
int keysym_for(const juce::KeyPress &key) {
    struct Named {
        int code;
        int keysym;
    };
    static const Named named[] = {
        {juce::KeyPress::returnKey, 0xff0d},   {juce::KeyPress::escapeKey, 0xff1b},
        {juce::KeyPress::backspaceKey, 0xff08}, {juce::KeyPress::deleteKey, 0xffff},
        {juce::KeyPress::tabKey, 0xff09},      {juce::KeyPress::leftKey, 0xff51},
        {juce::KeyPress::upKey, 0xff52},       {juce::KeyPress::rightKey, 0xff53},
        {juce::KeyPress::downKey, 0xff54},     {juce::KeyPress::pageUpKey, 0xff55},
        {juce::KeyPress::pageDownKey, 0xff56}, {juce::KeyPress::homeKey, 0xff50},
        {juce::KeyPress::endKey, 0xff57},      {juce::KeyPress::insertKey, 0xff63},
        {juce::KeyPress::spaceKey, 0x20},
    };
    for (const Named &n : named)
        if (key.getKeyCode() == n.code) return n.keysym;
    juce::juce_wchar c = key.getTextCharacter();
    if (c == 0) c = static_cast<juce::juce_wchar>(key.getKeyCode());
    if (c <= 0) return 0;
    if (c < 0x100) return static_cast<int>(c);
    return 0x01000000 | static_cast<int>(c);
}

/* ---- offscreen component */

CefComponentOffscreen::CefComponentOffscreen(KivoCefClient *c, CefJuceImageRenderer *r) : client(c), renderer(r) {
    // The client and the renderer each get a reference, which the destructor releases. Registering
    // as a listener makes this component the renderer's main component when it is the first
    // listener.
    client->AddRef();
    renderer->AddRef();
    renderer->AddCefJuceImageRendererListener(this);
    // A click takes keyboard focus, so that key events reach the page.
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    setOpaque(false);
}

CefComponentOffscreen::~CefComponentOffscreen() {
    renderer->RemoveCefJuceImageRendererListener(this);
    renderer->Release();
    client->Release();
}

void CefComponentOffscreen::move(const juce::MouseEvent &e) {
    // Enter, move and drag all reach the page as moves, with the held buttons included in the
    // modifiers.
    client->SendMouse(WEB_MOUSE_MOVE, e.x, e.y, 0, 0, modifiers_for(e.mods, true));
}
void CefComponentOffscreen::mouseMove(const juce::MouseEvent &e) { move(e); }
void CefComponentOffscreen::mouseEnter(const juce::MouseEvent &e) { move(e); }
void CefComponentOffscreen::mouseDrag(const juce::MouseEvent &e) { move(e); }
void CefComponentOffscreen::mouseExit(const juce::MouseEvent &e) {
    // A leave carries no position.
    client->SendMouse(WEB_MOUSE_LEAVE, 0, 0, 0, 0, modifiers_for(e.mods, true));
}

void CefComponentOffscreen::mouseDown(const juce::MouseEvent &e) {
    // A press the page never saw must not wait for its release.
    if (!client->HasBrowser()) return;
    // Only buttons held now and not already marked down get a press, so pressing right during a
    // left drag sends a single press, for button 2. Buttons are 0 for left, 1 for middle and 2 for
    // right.
    const int mods = modifiers_for(e.mods, true);
    const int clicks = e.getNumberOfClicks();
    struct {
        bool held;
        bool &down;
        int button;
    } buttons[] = {{e.mods.isLeftButtonDown(), leftDown, 0},
                   {e.mods.isMiddleButtonDown(), middleDown, 1},
                   {e.mods.isRightButtonDown(), rightDown, 2}};
    for (auto &b : buttons)
        if (b.held && !b.down) {
            b.down = true;
            client->SendMouse(WEB_MOUSE_DOWN, e.x, e.y, b.button, clicks, mods);
        }
}

void CefComponentOffscreen::mouseUp(const juce::MouseEvent &e) {
    // Every button marked down gets a release, with modifiers that leave out the buttons.
    const int mods = modifiers_for(e.mods, false);
    const int clicks = e.getNumberOfClicks();
    bool *downs[] = {&leftDown, &middleDown, &rightDown};
    for (int b = 0; b < 3; ++b)
        if (*downs[b]) {
            *downs[b] = false;
            client->SendMouse(WEB_MOUSE_UP, e.x, e.y, b, clicks, mods);
        }
}

void CefComponentOffscreen::mouseWheelMove(const juce::MouseEvent &, const juce::MouseWheelDetails &w) {
    // The deltas are scaled by 10 and truncated, so a deltaY of 0.25 sends 2; no position is
    // passed.
    client->SendWheel(static_cast<int>(w.deltaX * 10), static_cast<int>(w.deltaY * 10));
}

void CefComponentOffscreen::paint(juce::Graphics &g) {
    // The whole image is drawn at the origin, and nothing is drawn before the first frame.
    if (renderer->image().isValid()) g.drawImageAt(renderer->image(), 0, 0);
}

bool CefComponentOffscreen::keyPressed(const juce::KeyPress &key) {
    // Keys with the command modifier are left unconsumed, for other handlers; without a page,
    // other keys are consumed but dropped.
    if (key.getModifiers().isCommandDown()) return false;
    if (!client->HasBrowser()) return true;
    const int mods = modifiers_for(key.getModifiers(), false);
    const int keysym = keysym_for(key);
    for (int i = keysDown.size(); --i >= 0;) {
        if (keysDown[i].getKeyCode() != key.getKeyCode()) continue;
        // Held down: the repeat is one more press, with no release between.
        keysDown.remove(i);
        break;
    }
    // keysDown records the keys the page believes are held, which keyStateChanged later releases.
    keysDown.add(key);
    const juce::juce_wchar c = key.getTextCharacter();
    // Text is sent only for printable characters, that is, from 0x20 upward and not 0x7f.
    client->SendKey(1, keysym, mods, c >= 0x20 && c != 0x7f ? juce::String::charToString(c) : juce::String());
    return true;
}

// Keys that are no longer held are released in the page too.
bool CefComponentOffscreen::keyStateChanged(bool) {
    // The list is walked backwards so that removing entries does not skip any. Returning false
    // leaves the event unconsumed.
    for (int i = keysDown.size(); --i >= 0;) {
        const juce::KeyPress k = keysDown[i];
        if (juce::KeyPress::isKeyCurrentlyDown(k.getKeyCode())) continue;
        keysDown.remove(i);
        client->SendKey(2, keysym_for(k), modifiers_for(k.getModifiers(), false), {});
    }
    return false;
}

void CefComponentOffscreen::focusGained(FocusChangeType) { client->SendFocus(true); }
void CefComponentOffscreen::focusLost(FocusChangeType) { client->SendFocus(false); }
// A resize to an empty size is not forwarded, since WasResized drops it.
void CefComponentOffscreen::resized() { client->WasResized(getWidth(), getHeight()); }

void CefComponentOffscreen::painted(CefJuceImageRenderer *, const juce::RectangleList<int> &rects) {
    // Only the rectangles that were copied are repainted.
    for (const auto &r : rects) repaint(r);
}

void CefComponentOffscreen::cursorChanged(CefJuceImageRenderer *, const juce::MouseCursor &cursor) {
    setMouseCursor(cursor);
}

/* ---- page component */

CefComponent::CefComponent(KivoCefClient *c, CefJuceImageRenderer *renderer) : client(c), isOffscreen(true) {
    // The offscreen child does the drawing and the input; resized makes it fill this component.
    client->AddRef();
    child = std::make_unique<CefComponentOffscreen>(client, renderer);
    addAndMakeVisible(*child);
}

CefComponent::CefComponent(KivoCefClient *c) : client(c), isOffscreen(false) {
    client->AddRef();
    juce::Component::SafePointer<CefComponent> self(this);
    // The SafePointer makes a plug event that arrives after this component is deleted do nothing.
    // A plug window that is already known is embedded at once.
    client->SetPlugListener([self](unsigned long window) {
        if (self) self->embed(window);
    });
    if (client->PlugWindow()) embed(client->PlugWindow());
}

CefComponent::~CefComponent() {
    // The listener is cleared first, so that no callback can reach the component while it is being
    // destroyed; the child goes before the client reference is released.
    client->SetPlugListener(nullptr);
    child.reset();
    client->Release();
}

void CefComponent::embed(unsigned long window) {
    // Any previous child is discarded, and a window of 0 leaves the component empty.
    child.reset();
    if (!window) return;
    child = std::make_unique<juce::XEmbedComponent>(window, true, false);
    addAndMakeVisible(*child);
    resized();
    mapEmbedded();
}

// The embedding window is mapped whenever it has a window to live in,
// shown or not: a hidden page (an unlocked patcher) is unmapped here.
void CefComponent::mapEmbedded() {
    // This applies only to an XEmbed child that already has a host window.
    auto *xembed = dynamic_cast<juce::XEmbedComponent *>(child.get());
    if (!xembed || !xembed->getHostWindowID()) return;
    // The UI library has loaded libX11; a connection of our own reaches the
    // same server-side window.
    struct X11 {
        void *(*open)(const char *) = nullptr;
        int (*map)(void *, unsigned long) = nullptr;
        int (*unmap)(void *, unsigned long) = nullptr;
        int (*flush)(void *) = nullptr;
        void *display = nullptr;
    };
    // The functions are resolved once per process. RTLD_NOLOAD finds libX11 only when it is
    // already loaded. If a symbol is missing or no display opens, the display stays null and
    // mapping is skipped from then on.
    static X11 x = [] {
        X11 r;
        void *lib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!lib) return r;
        r.open = reinterpret_cast<void *(*)(const char *)>(::dlsym(lib, "XOpenDisplay"));
        r.map = reinterpret_cast<int (*)(void *, unsigned long)>(::dlsym(lib, "XMapWindow"));
        r.unmap = reinterpret_cast<int (*)(void *, unsigned long)>(::dlsym(lib, "XUnmapWindow"));
        r.flush = reinterpret_cast<int (*)(void *)>(::dlsym(lib, "XFlush"));
        if (r.open && r.map && r.unmap && r.flush) r.display = r.open(nullptr);
        return r;
    }();
    if (!x.display) return;
    if (isVisible()) x.map(x.display, xembed->getHostWindowID());
    else x.unmap(x.display, xembed->getHostWindowID());
    // Flushing sends the map or unmap request at once rather than at the connection's next write.
    x.flush(x.display);
}

void CefComponent::visibilityChanged() { mapEmbedded(); }

void CefComponent::resized() {
    // The child, offscreen or embedded, always fills this component.
    if (child) child->setBounds(getLocalBounds());
}

} // namespace kivo::web
