/*
 * The offscreen browser object and its render handler (see
 * kivocefbrowser.h). Input becomes the helper's input records with the
 * engine's flags; frames become the owner's "onpaint" calls.
 */
#include "web/kivocefbrowser.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/obex_internal.h"
#include "kivo/jdesktop_juce.h"
#include "kivo/kivo.h"
#include "web/web_init.h"
#include "web/webhelper.h"

using kivo::obex::as_method;

namespace kivo::web {

/* ---- flags */

int kivocefbrowser_flags(long modifiers) {
    // Program bit, engine flag: command, shift, control, option, the left,
    // right and middle buttons, the contextual-menu click (the engine's alt)
    // and the ninth bit (caps lock).
    static const int table[][2] = {{1, 128}, {2, 2},   {4, 4},    {8, 8}, {16, 16},
                                   {32, 64}, {64, 32}, {128, 8}, {256, 1}};
    // Example: modifiers 17 (command and the left button) give 128 | 16 = 144. Bits outside the
    // table are dropped, and both 8 and 128 set the engine flag 8.
    int flags = 0;
    for (const auto &row : table)
        if (modifiers & row[0]) flags |= row[1];
    return flags;
}

/* ---- render handler */

namespace {

// Looks the selector up among the owner's methods. A null owner, a missing method or one bound to
// nullfn all give null, and every caller then skips the call. The method reaches type F through a
// plain function pointer cast.
template <class F> F kcb_owner_fn(t_object *owner, t_symbol *selector) {
    const method m = owner ? object_method_direct_getmethod(owner, selector) : nullptr;
    if (!m || m == as_method(nullfn)) return nullptr;
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}

using KcbRectFn = void *(*)(t_object *, void *, t_rect *);
using KcbPointFn = void *(*)(t_object *, void *, t_pt *, long, long);
using KcbShowFn = void *(*)(t_object *, void *, long);
using KcbPaintFn = void *(*)(t_object *, void *, long, long, t_rect *, const unsigned char *, long, long);
using KcbCursorFn = void *(*)(t_object *, void *, void *);

// An owner's number, rounded; what no screen holds is brought within one.
int kcb_rounded(double v, double low = -1e6, double high = 1e6) {
    // Example: 2.6 gives 3, 5e7 gives 1e6 and NaN gives 0. With the bounds 0 and kKcbMaxSide, a
    // width of -4 gives 0 and 20000 gives 16384.
    return std::isfinite(v) ? static_cast<int>(std::lround(std::clamp(v, low, high))) : 0;
}

// The largest page the helper makes: the page client drops larger frames.
constexpr double kKcbMaxSide = 16384;

// Holds the handler's mutex for one scope. Copying is deleted, so one held lock is never unlocked
// twice.
class KcbLocked {
public:
    explicit KcbLocked(t_systhread_mutex m) : mutex(m) { systhread_mutex_lock(mutex); }
    ~KcbLocked() { systhread_mutex_unlock(mutex); }
    KcbLocked(const KcbLocked &) = delete;
    KcbLocked &operator=(const KcbLocked &) = delete;

private:
    t_systhread_mutex mutex;
};

} // namespace

KivoCefRenderHandler::KivoCefRenderHandler(t_object *o) : owner(o) {
    // Recursive, so a thread that already holds it, as during an owner callback, can take it again
    // without blocking itself.
    systhread_mutex_new(&lock, SYSTHREAD_MUTEX_RECURSIVE);
}

KivoCefRenderHandler::~KivoCefRenderHandler() { systhread_mutex_free(lock); }

void KivoCefRenderHandler::ClearOwner() {
    KcbLocked held(lock);
    // Taken under the lock: once ClearOwner returns, no owner call runs on another thread, and
    // every later callback finds no owner and does nothing.
    owner = nullptr;
}

// Shared by the two rect queries. The owner fills a zeroed t_rect, which is then rounded, with
// sizes clamped to 0..kKcbMaxSide. False means the owner does not answer that selector.
bool KivoCefRenderHandler::askRect(t_symbol *selector, juce::Rectangle<int> &out) {
    KcbLocked held(lock);
    auto f = kcb_owner_fn<KcbRectFn>(owner, selector);
    if (!f) return false;
    t_rect r{};
    f(owner, ownerData, &r);
    out = {kcb_rounded(r.x), kcb_rounded(r.y), kcb_rounded(r.width, 0, kKcbMaxSide), kcb_rounded(r.height, 0, kKcbMaxSide)};
    return true;
}

bool KivoCefRenderHandler::GetRootScreenRect(juce::Rectangle<int> &out) {
    return askRect(gensym("getrootscreenrect"), out);
}

bool KivoCefRenderHandler::GetViewRect(juce::Rectangle<int> &out) { return askRect(gensym("getviewrect"), out); }

// The same pattern for one point: the owner maps the view point to the screen, and the result is
// rounded.
bool KivoCefRenderHandler::GetScreenPoint(int viewX, int viewY, int &screenX, int &screenY) {
    KcbLocked held(lock);
    auto f = kcb_owner_fn<KcbPointFn>(owner, gensym("getscreenpoint"));
    if (!f) return false;
    t_pt p{};
    f(owner, ownerData, &p, viewX, viewY);
    screenX = kcb_rounded(p.x);
    screenY = kcb_rounded(p.y);
    return true;
}

void KivoCefRenderHandler::OnPopupShow(bool show) {
    KcbLocked held(lock);
    if (auto f = kcb_owner_fn<KcbShowFn>(owner, gensym("onpopupshow"))) f(owner, ownerData, show ? 1 : 0);
}

void KivoCefRenderHandler::OnPaint(const std::vector<juce::Rectangle<int>> &dirty, const uint8_t *buffer, int width,
                                   int height) {
    KcbLocked held(lock);
    auto f = kcb_owner_fn<KcbPaintFn>(owner, gensym("onpaint"));
    // A frame without pixels, or with no owner to take it, is dropped.
    if (!f || !buffer) return;
    // The owner copies what it keeps: the array lives for the call only.
    std::vector<t_rect> rects;
    rects.reserve(dirty.size());
    // Each dirty rectangle becomes a t_rect of doubles, in the same order. The full buffer's width
    // and height go with them.
    for (const auto &r : dirty) rects.push_back({double(r.getX()), double(r.getY()), double(r.getWidth()), double(r.getHeight())});
    f(owner, ownerData, 0, static_cast<long>(rects.size()), rects.data(), buffer, width, height);
}

void KivoCefRenderHandler::OnCursorChange(void *cursor) {
    KcbLocked held(lock);
    if (auto f = kcb_owner_fn<KcbCursorFn>(owner, gensym("oncursorchange"))) f(owner, ownerData, cursor);
}

} // namespace kivo::web

/* ---- the class */

using kivo::web::KivoCefClient;
using kivo::web::KivoCefRenderHandler;
using kivo::web::kivocefbrowser_flags;

namespace {

t_class *g_kcb_class = nullptr;

// The page's client, when a page exists to take input.
KivoCefClient *kcb_host(t_kivocefbrowser *x) { return x && x->client && x->client->HasBrowser() ? x->client : nullptr; }

void *kcb_new(t_object *owner) {
    auto *x = static_cast<t_kivocefbrowser *>(object_alloc(g_kcb_class));
    if (!x) return nullptr;
    x->owner = owner;
    // The handler calls the owner directly, so the owner must answer getviewrect, onpaint and the
    // other selectors to see the page.
    x->handler = new KivoCefRenderHandler(owner);
    // An owner with several pages tells them apart by this word.
    x->handler->SetOwnerData(x);
    x->client = new KivoCefClient(x->handler, nullptr);
    return x;
}

void kcb_free(t_kivocefbrowser *x) {
    // Returns early when the client is already gone, which also skips the handler.
    if (!x->client) return;
    x->client->CloseBrowser();
    x->client->Release();
    x->client = nullptr;
    if (x->handler) {
        // The owner is cleared before this reference is released, so if the handler lives on
        // elsewhere, its callbacks no longer reach the owner.
        x->handler->ClearOwner();
        x->handler->Release();
        x->handler = nullptr;
    }
}

// A null url loads the empty string. An unavailable engine reports an error and loads nothing.
void *kcb_loadurl(t_kivocefbrowser *x, t_symbol *url) {
    if (!x || !x->client) return nullptr;
    if (!kivo_cef_isavailable()) {
        object_error(&x->ob, "the web engine is not available: no page is loaded");
        return nullptr;
    }
    x->client->LoadUrl((url ? url : gensym(""))->name);
    return nullptr;
}

void *kcb_resized(t_kivocefbrowser *x) {
    juce::Rectangle<int> r;
    // Resizes only when a page exists and the owner answers getviewrect. The size used is the
    // clamped one from askRect.
    if (KivoCefClient *c = kcb_host(x); c && x->handler->GetViewRect(r)) c->WasResized(r.getWidth(), r.getHeight());
    return nullptr;
}

void *kcb_focusgained(t_kivocefbrowser *x) {
    if (KivoCefClient *c = kcb_host(x)) c->SendFocus(true);
    return nullptr;
}

void *kcb_focuslost(t_kivocefbrowser *x) {
    if (KivoCefClient *c = kcb_host(x)) c->SendFocus(false);
    return nullptr;
}

// The helper takes X keysyms: the key code and text character (their low
// 16 bits, as the engine's key event carries them) name one.
void kcb_send_key(KivoCefClient *c, int type, long keycode, long modifiers, long character) {
    // The low 16 bits are read as a signed value, so 0xffff becomes -1 before the keycode is
    // mapped.
    const int code = juce_keycode_from_kivo_keycode(static_cast<int>(static_cast<int16_t>(keycode & 0xffff)));
    const juce::juce_wchar ch = juce_textcharacter_from_kivo_character(character & 0xffff);
    const juce::KeyPress press(code, juce::ModifierKeys(), ch);
    // Only printable characters carry text; characters below 0x20 and DEL (0x7f) send none. Key-up
    // records (type 2) never carry text.
    const juce::String text = ch >= 0x20 && ch != 0x7f ? juce::String::charToString(ch) : juce::String();
    c->SendKey(type, kivo::web::keysym_for(press), kivocefbrowser_flags(modifiers), type == 2 ? juce::String() : text);
}

long kcb_key(t_kivocefbrowser *x, t_object *, long keycode, long modifiers, long character) {
    if (KivoCefClient *c = kcb_host(x)) {
        // One key press sends two records to the page: the key down, then its character.
        kcb_send_key(c, 1, keycode, modifiers, character); // key down
        kcb_send_key(c, 3, keycode, modifiers, character); // its character
    }
    return 0;
}

long kcb_keyup(t_kivocefbrowser *x, t_object *, long keycode, long modifiers, long character) {
    if (KivoCefClient *c = kcb_host(x)) kcb_send_key(c, 2, keycode, modifiers, character);
    return 0;
}

// Truncates toward zero instead of rounding: 12.9 gives 12 and -12.9 gives -12. NaN, infinities
// and magnitudes of 1e9 or more give 0.
int kcb_coord(double v) { return std::isfinite(v) && std::fabs(v) < 1e9 ? static_cast<int>(v) : 0; }

// Moves and leaves carry button 0 and a click count of 0.
void kcb_send_move(t_kivocefbrowser *x, t_pt pt, long modifiers, bool leave) {
    if (KivoCefClient *c = kcb_host(x))
        c->SendMouse(leave ? WEB_MOUSE_LEAVE : WEB_MOUSE_MOVE, kcb_coord(pt.x), kcb_coord(pt.y), 0, 0, kivocefbrowser_flags(modifiers));
}

long kcb_mousemove(t_kivocefbrowser *x, t_object *, t_pt pt, long modifiers) {
    kcb_send_move(x, pt, modifiers, false);
    return 0;
}

long kcb_mouseleave(t_kivocefbrowser *x, t_object *, t_pt pt, long modifiers) {
    kcb_send_move(x, pt, modifiers, true);
    return 0;
}

void kcb_click(t_kivocefbrowser *x, t_pt pt, long modifiers, bool up) {
    KivoCefClient *c = kcb_host(x);
    if (!c) return;
    const int flags = kivocefbrowser_flags(modifiers);
    // Left (engine button 0), right (2), middle (1), in this order.
    static const long bits[][2] = {{16, 0}, {32, 2}, {64, 1}};
    // Each held button sends its own event with a click count of 1. A press with left and right
    // held sends two downs, button 0 then 2; with no button bit, nothing is sent.
    for (const auto &b : bits)
        if (modifiers & b[0])
            c->SendMouse(up ? WEB_MOUSE_UP : WEB_MOUSE_DOWN, kcb_coord(pt.x), kcb_coord(pt.y), static_cast<int>(b[1]), 1, flags);
}

long kcb_mousedown(t_kivocefbrowser *x, t_object *, t_pt pt, long modifiers) {
    kcb_click(x, pt, modifiers, false);
    return 0;
}

long kcb_mouseup(t_kivocefbrowser *x, t_object *, t_pt pt, long modifiers) {
    kcb_click(x, pt, modifiers, true);
    return 0;
}

long kcb_mousewheel(t_kivocefbrowser *x, t_object *, t_pt pt, long, double dx, double dy) {
    // Deltas are scaled by 10 and truncated: dy 1.5 gives 15, and dy 0.05 gives 0. SendWheel takes
    // the deltas first, then the position.
    if (KivoCefClient *c = kcb_host(x)) c->SendWheel(kcb_coord(dx * 10), kcb_coord(dy * 10), kcb_coord(pt.x), kcb_coord(pt.y));
    return 0;
}

} // namespace

void kivocefbrowser_initclass(void) {
    // Runs once; later calls return at once.
    if (g_kcb_class) return;
    t_class *c = class_new("kivocefbrowser", as_method(kcb_new), as_method(kcb_free),
                           static_cast<long>(sizeof(t_kivocefbrowser)), nullptr, AT_CANT, 0);
    // Enter, move and drag all go to kcb_mousemove. Every method is registered AT_CANT and is
    // called with C arguments.
    const struct {
        const char *name;
        method fn;
    } methods[] = {
        {"loadurl", as_method(kcb_loadurl)},       {"resized", as_method(kcb_resized)},
        {"focusgained", as_method(kcb_focusgained)}, {"focuslost", as_method(kcb_focuslost)},
        {"key", as_method(kcb_key)},               {"keyup", as_method(kcb_keyup)},
        {"mouseenter", as_method(kcb_mousemove)},  {"mousemove", as_method(kcb_mousemove)},
        {"mousedrag", as_method(kcb_mousemove)},   {"mouseleave", as_method(kcb_mouseleave)},
        {"mousedown", as_method(kcb_mousedown)},   {"mouseup", as_method(kcb_mouseup)},
        {"mousewheel", as_method(kcb_mousewheel)},
    };
    for (const auto &m : methods) class_addmethod(c, m.fn, m.name, AT_CANT, 0);
    // Registered in "nobox": these objects are made by code with kcb_new's owner, not placed as
    // boxes in a patcher.
    class_register(gensym("nobox"), c);
    g_kcb_class = c;
}
