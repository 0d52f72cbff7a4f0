/*
 * The "jweb" box: a web page inside a patcher. Each box owns one page
 * client and one image renderer; each patcher view that shows the box
 * gets a page component (offscreen: the renderer's image and input;
 * onscreen: the helper's own window, embedded).
 *
 * States of the page: none (url set while no view shows the box: load
 * pending) --a view shows the box--> loading (client's LoadUrl) --> shown.
 * A page whose helper ended is none again: the box shows its panel until
 * the next "read".
 *
 * Invariants: the views own the components; the box keeps safe pointers to
 * those it made. The box is the client's delegate until cweb_free detaches
 * it, so no notification reaches a freed box. "kivo:" requests are obeyed
 * only from pages whose own URL is a file:// URL: any other page could
 * otherwise drive the application object ("quit").
 *
 * Main thread only.
 */
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"
#include "web/web_init.h"
#include "web/web_internal.h"
#include "web/webclient.h"

namespace {

using kivo::obex::as_method;
using kivo::web::CefComponent;
using kivo::web::CefJuceImageRenderer;
using kivo::web::KivoCefClient;

// Box flags handed to jbox_new in cweb_new, together with the creation arguments.
constexpr long kCwebBoxFlags = 0x143;

t_symbol *wsym(const char *s) { return gensym(s); }

using ComponentRef = juce::Component::SafePointer<CefComponent>;

// Per-box state. The fields marked owned are created in cweb_new and deleted in cweb_free. The
// client and the renderer are reference counted and released there.
struct t_cweb {
    t_jbox b;
    void *outlet;
    t_symbol *url;
    t_symbol *title;
    KivoCefClient *client;          // counted
    CefJuceImageRenderer *renderer; // counted
    std::vector<ComponentRef> *components; // owned list; the components are the views'
    // Set through the invisible "patcher_title" attribute. Only the value 1 lets
    // update_patcher_title rename the patcher; any other value leaves titles alone.
    char patcher_title;
    t_symbol *patcher_title_prefix;
    t_hashtab *boundinlets; // owned table, values not freed; null until the first bind
    // 0 is offscreen and 1 is onscreen, the order of the enumvals given to "rendermode" in
    // cweb_initclass.
    long rendermode;
    // Raised by cweb_patcherview_vis and lowered by cweb_patcherview_invis. cweb_seturl starts a
    // load right away only while it is above zero.
    long visiblecount;
    // Nonzero while a url waits for a view. adjust_visibility starts that load, and load_now
    // clears the flag.
    long loadpending;
    // Object told "addresschange" after each address change. It is set only through the "owner"
    // attribute.
    t_object *owner;
    // The view whose find bar this box masters (onscreen mode only). It is cleared when that view
    // is freed, so getfindtext and finddoneclicked are not sent to a freed view.
    t_object *findview;
    std::string *findtext; // owned
    // 1 when the next Return should start a fresh search instead of continuing. It is set on
    // creation, on empty find text and on Done.
    char newsearch;
};

t_class *s_cweb_class = nullptr;

// Asks the view for the component it holds for this box. The dynamic_cast yields null when the
// view holds none or holds a component of another type.
CefComponent *component_in(t_cweb *x, t_object *view) {
    void *c = nullptr;
    object_method(view, wsym("getcontainedcomponent"), x, &c);
    return dynamic_cast<CefComponent *>(static_cast<juce::Component *>(c));
}

// The flag is cleared first so that later adjust_visibility calls do not load the same url again.
void load_now(t_cweb *x) {
    x->loadpending = 0;
    x->client->LoadUrl(x->url->name);
}

// Deferred target of cweb_seturl. An empty url just drops the pending load, so clearing the url
// never asks the client to load an empty address.
void cweb_doload(t_cweb *x, t_symbol *, short, t_atom *) {
    if (x->url != wsym("")) load_now(x);
    else x->loadpending = 0;
}

// A null symbol becomes the empty url. With a view showing the box, the load runs through defer.
// With none, it is only marked pending, and adjust_visibility starts it when a view next shows the
// box.
void cweb_seturl(t_cweb *x, t_symbol *s) {
    x->url = s ? s : wsym("");
    if (x->visiblecount > 0) defer(x, reinterpret_cast<t_deferfn>(&cweb_doload), nullptr, 0, nullptr);
    else x->loadpending = 1;
}

// Shows the view's component only when a page exists and the view allows it, and returns that
// choice. It also starts any pending load. cweb_paint uses the result to decide whether to draw
// the panel.
bool adjust_visibility(t_cweb *x, t_object *view) {
    CefComponent *c = component_in(x, view);
    if (!c) return false;
    t_object *top = patcherview_get_topview(view);
    // In offscreen mode any view may show the page; in onscreen mode only a locked top view does.
    // Example: rendermode 1 in an unlocked patcher gives false, so the panel is painted instead.
    const bool base = (top && patcherview_get_locked(top)) || x->rendermode == 0;
    // Without a page (none yet, or its helper ended) the panel shows.
    const bool visible = base && x->client->HasBrowser();
    c->setVisible(visible);
    // The pending load starts here even when visible is false, as it is before the first page
    // exists.
    if (x->loadpending && x->url != wsym("")) load_now(x);
    return visible;
}

/* ---- attributes */

t_kivo_err cweb_attr_seturl(t_cweb *x, t_object *, long ac, t_atom *av) {
    // Setter for the "url" attribute and, through cweb_url, for the "url" message. A missing or
    // empty symbol is ignored here, unlike "read", which passes an empty symbol on.
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    t_symbol *s = atom_getsym(av);
    if (s && s != wsym("")) cweb_seturl(x, s);
    return KIVO_ERR_NONE;
}

/* ---- messages */

void cweb_read(t_cweb *x, t_symbol *s) { cweb_seturl(x, s ? s : wsym("")); }

// Runs deferred from cweb_readfile. With no argument or an empty one, the user picks a file in the
// open dialog; a cancel or an unresolvable path leaves the url unchanged. Otherwise the argument
// is taken as a path. Either way, path_tourl must succeed before the url changes.
void cweb_doreadfile(t_cweb *x, t_symbol *, short ac, t_atom *av) {
    char name[KIVO_PATH_MAX] = "";
    t_symbol *arg = ac > 0 ? atom_getsym(av) : wsym("");
    if (!arg || arg == wsym("")) {
        short path = 0;
        t_fourcc type = 0;
        char file[KIVO_FILENAME_MAX] = "";
        if (open_dialog(file, &path, &type, nullptr, 0) != 0) return;
        if (path_topathname(path, file, name) != 0) return;
    } else {
        strncpy_zero(name, arg->name, sizeof name);
    }
    char url[KIVO_PATH_MAX + 16] = "";
    if (path_tourl(name, url) != 0) return;
    cweb_seturl(x, wsym(url));
}

// The file work, including any dialog, runs in cweb_doreadfile through defer. defer takes the atom
// count as a short.
void cweb_readfile(t_cweb *x, t_symbol *s, long ac, t_atom *av) {
    defer(x, reinterpret_cast<t_deferfn>(&cweb_doreadfile), s, static_cast<short>(ac), av);
}

void cweb_back(t_cweb *x) { x->client->GoBack(); }
void cweb_forward(t_cweb *x) { x->client->GoForward(); }
void cweb_reload(t_cweb *x) { x->client->Reload(); }

void cweb_executejavascript(t_cweb *x, t_symbol *s) {
    if (!s) return;
    // The script is given the page's current URL along with its text.
    x->client->ExecuteJavaScript(s->name, x->client->CurrentUrl().c_str());
}

void cweb_url(t_cweb *x, t_symbol *s) {
    t_atom a;
    atom_setsym(&a, s ? s : wsym(""));
    // Routed through the attribute setter, so "url" with no argument or with an empty symbol
    // changes nothing.
    cweb_attr_seturl(x, nullptr, 1, &a);
}

// Messages the page bound; the script bridge delivers them.
void cweb_anything(t_cweb *x, t_symbol *s, long ac, t_atom *av) {
    t_atom_long number = 0;
    // Only selectors the page bound with bindinlet go on. Any other message, or any message before
    // the first bind, is dropped silently. The number stored for the selector goes with it to the
    // client.
    if (!x->boundinlets || hashtab_lookuplong(x->boundinlets, s, &number) != KIVO_ERR_NONE) return;
    x->client->SendInletMessage(static_cast<int>(number), s, ac, av);
}

// Calls the page's global function: "send_message" call-number name values...
// Typed, so that patches can send it; the page answers its owner "retval".
void cweb_send_message(t_cweb *x, t_symbol *, long ac, t_atom *av) {
    // Example: "send_message 3 update 1 2" calls SendMessage(3, update, 2, {1, 2}). A first atom
    // that is not an int, or a second that is not a symbol, drops the message.
    if (ac < 2 || atom_gettype(av) != AT_LONG || atom_gettype(av + 1) != AT_SYM) return;
    x->client->SendMessage(static_cast<int>(atom_getlong(av)), atom_getsym(av + 1), ac - 2, av + 2);
}

void cweb_bindinlet(t_cweb *x, long number, t_symbol *name) {
    if (!name) return;
    if (!x->boundinlets) {
        // The table is made on the first bind. HASHTAB_FLAG_DATA keeps the stored numbers from
        // being treated as objects when the table is freed.
        x->boundinlets = hashtab_new(0);
        hashtab_flags(x->boundinlets, HASHTAB_FLAG_DATA);
    }
    hashtab_storelong(x->boundinlets, name, number);
}

/* ---- notifications from the page client */

void cweb_onloadingstatechange(t_cweb *x) { jbox_redraw(&x->b); }

void cweb_onaddresschange(t_cweb *x, const char *address) {
    // The address is written straight into url, without cweb_seturl. Following a link therefore
    // updates the attribute and the outlet without loading the page again.
    x->url = wsym(address ? address : "");
    t_atom a;
    atom_setsym(&a, x->url);
    outlet_anything(static_cast<t_outlet *>(x->outlet), wsym("url"), 1, &a);
    if (x->owner) object_method(x->owner, wsym("addresschange"));
}

void update_patcher_title(t_cweb *x) {
    // Acts only when patcher_title is exactly 1 and the box sits in a jpatcher that has a view.
    // The new title goes both to the patcher and to the first view's "title" attribute.
    if (x->patcher_title != 1) return;
    t_object *patcher = jbox_get_patcher(&x->b.b_ob);
    if (!patcher || object_classname(patcher) != wsym("jpatcher")) return;
    t_object *view = jpatcher_get_firstview(patcher);
    if (!view) return;
    std::string text = x->title->name;
    if (x->patcher_title_prefix && x->patcher_title_prefix != wsym(""))
        text = std::string(x->patcher_title_prefix->name) + ": " + text;
    t_symbol *t = wsym(text.c_str());
    jpatcher_set_title(patcher, t);
    object_attr_setsym(view, wsym("title"), t);
}

// Deferred target of cweb_ontitlechange. It stores the title (null becomes empty) and sends "title
// <text>" out the outlet. It then renames the patcher if asked, and redraws so the panel shows the
// new title.
void cweb_dotitle(t_cweb *x, t_symbol *title, short, t_atom *) {
    x->title = title ? title : wsym("");
    t_atom a;
    atom_setsym(&a, x->title);
    outlet_anything(static_cast<t_outlet *>(x->outlet), wsym("title"), 1, &a);
    update_patcher_title(x);
    jbox_redraw(&x->b);
}

void cweb_ontitlechange(t_cweb *x, const char *title) {
    // The client's title text becomes a symbol here; the rest runs in cweb_dotitle through defer.
    defer(x, reinterpret_cast<t_deferfn>(&cweb_dotitle), wsym(title ? title : ""), 0, nullptr);
}

void cweb_dokivourlcallback(t_cweb *x, t_symbol *, short ac, t_atom *av) {
    // Deferred target of cweb_kivourlcallback, with the atoms scheme, rest and page. Requests with
    // an empty scheme are dropped.
    if (ac < 2) return;
    t_symbol *scheme = atom_getsym(av), *rest = atom_getsym(av + 1);
    if (!scheme || !rest || scheme == wsym("") ) return;
    if (scheme == wsym("kivo")) {
        t_symbol *page = ac > 2 ? atom_getsym(av + 2) : wsym("");
        // The page check applies only to "kivo:" requests. Other schemes go on to
        // jweb_dokivomessage whatever page sent them.
        if (!page || std::strncmp(page->name, "file://", 7) != 0) return;
        // A "kivo:" request whose rest contains "db.refwindowsearch" anywhere is handed to the
        // reference-window search with this box's url, and goes no further.
        if (std::strstr(rest->name, "db.refwindowsearch")) {
            jweb_dorefwindowsearch(&x->b.b_ob, x->url->name, rest->name);
            return;
        }
    }
    // Every other accepted request is handled by jweb_dokivomessage, which is given this box's
    // outlet.
    jweb_dokivomessage(x->outlet, scheme, rest->name);
}

// The page's own URL comes third: "kivo:" obeys only file pages.
void cweb_kivourlcallback(t_cweb *x, const char *scheme, const char *rest, const char *page) {
    // The three strings become symbols in atoms because defer carries only atoms. A null string
    // becomes the empty symbol.
    t_atom av[3];
    atom_setsym(av, wsym(scheme ? scheme : ""));
    atom_setsym(av + 1, wsym(rest ? rest : ""));
    atom_setsym(av + 2, wsym(page ? page : ""));
    defer(x, reinterpret_cast<t_deferfn>(&cweb_dokivourlcallback), wsym("kivourlcallback"), 3, av);
}

void cweb_nativewindow(t_cweb *x, void **out) {
    if (!out) return;
    *out = nullptr;
    t_object *patcher = jbox_get_patcher(&x->b.b_ob);
    t_object *view = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    if (view) object_method(view, wsym("nativewindow"), out);
}

void cweb_canback(t_cweb *x, char *out) {
    if (out) *out = x->client->CanGoBack() ? 1 : 0;
}
void cweb_canforward(t_cweb *x, char *out) {
    if (out) *out = x->client->CanGoForward() ? 1 : 0;
}
// Answers yes for cut, copy, paste and select all alike, since all four selectors map here,
// without asking the page.
void cweb_canedit(t_cweb *, char *out) {
    if (out) *out = 1;
}
void cweb_bcut(t_cweb *x) { x->client->Edit("Cut"); }
void cweb_bcopy(t_cweb *x) { x->client->Edit("Copy"); }
void cweb_bpaste(t_cweb *x) { x->client->Edit("Paste"); }
void cweb_bundo(t_cweb *x) { x->client->Edit("Undo"); }
void cweb_bredo(t_cweb *x) { x->client->Edit("Redo"); }
void cweb_selectall(t_cweb *x) { x->client->Edit("SelectAll"); }

// Sends the page's values out the outlet. One int or float goes out as that number, and one symbol
// as a message with that selector. Two or more values go out as a "list" message. A single atom of
// any other type sends nothing.
void v8_out(t_cweb *x, long ac, t_atom *av) {
    auto *out = static_cast<t_outlet *>(x->outlet);
    if (ac <= 0) return;
    if (ac == 1) {
        if (atom_gettype(av) == AT_LONG) outlet_int(out, atom_getlong(av));
        else if (atom_gettype(av) == AT_FLOAT) outlet_float(out, atom_getfloat(av));
        else if (atom_gettype(av) == AT_SYM) outlet_anything(out, atom_getsym(av), 0, nullptr);
        return;
    }
    outlet_anything(out, wsym("list"), ac, av);
}

void cweb_dov8outlet(t_cweb *x, t_symbol *, short ac, t_atom *av) { v8_out(x, ac, av); }

void cweb_v8_outlet(t_cweb *x, long ac, t_atom *av) {
    // Example: 40000 values sent off the main thread defer only the first 32767.
    if (ac <= 0 || !av) return;
    // On the main thread it goes out at once, however many values the page
    // sent: a deferred call carries at most SHRT_MAX of them.
    if (systhread_ismainthread()) v8_out(x, ac, av);
    else defer(x, reinterpret_cast<t_deferfn>(&cweb_dov8outlet), nullptr, static_cast<short>(std::min<long>(ac, SHRT_MAX)), av);
}

/* ---- find */

void search(t_cweb *x, bool forward, bool cont) {
    // Non-empty text goes to the client's Find with the direction and cont. Empty text stops any
    // find and sets newsearch, so the next Return starts over.
    if (!x->findtext->empty()) {
        x->client->Find(x->findtext->c_str(), forward, false, cont);
    } else {
        x->client->StopFinding();
        x->newsearch = 1;
    }
}

long cweb_showfind(t_cweb *x, long *out) {
    // The find bar is offered only for rendermode 1 (onscreen). The answer is written to out, when
    // given, and also returned.
    const long v = x->rendermode == 1 ? 1 : 0;
    if (out) *out = v;
    return v;
}
// Reads the bar's text and frees the copy the view returned. It runs a new forward search (cont
// false), then clears newsearch so that Return continues this search. It does nothing without a
// find view or text.
void cweb_findtextchanged(t_cweb *x) {
    if (!x->findview) return;
    char *text = nullptr;
    object_method(x->findview, wsym("getfindtext"), &text);
    if (!text) return;
    *x->findtext = text;
    sysmem_freeptr(text);
    search(x, true, false);
    x->newsearch = 0;
}
void cweb_findnextclicked(t_cweb *x) { search(x, true, true); }
void cweb_findprevclicked(t_cweb *x) { search(x, false, true); }
void cweb_findreturnkeypressed(t_cweb *x) {
    // Return continues the current search unless newsearch is set. Example: after Done, newsearch
    // is 1, so the first Return starts anew and the second continues.
    search(x, true, !x->newsearch);
    x->newsearch = 0;
}
void cweb_finddoneclicked(t_cweb *x) {
    if (!x->findview) return;
    object_method(x->findview, wsym("finddoneclicked"));
    // The click is forwarded to the view first; then the page's find stops and the next search is
    // marked as new.
    x->client->StopFinding();
    x->newsearch = 1;
}
// Always answers 0 to the find bar's select-all query.
long cweb_find_enableselectall(t_cweb *) { return 0; }

/* ---- views */

void cweb_newpatcherview(t_cweb *x, t_object *view) {
    // rendermode 1 builds the component from the client alone; any other value adds the renderer.
    CefComponent *c = x->rendermode == 1 ? new CefComponent(x->client) : new CefComponent(x->client, x->renderer);
    object_method(view, wsym("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) { // the view had no place for it
        delete c;
        return;
    }
    // A safe pointer is kept because the view may delete the component itself; a deleted entry
    // then reads as null.
    x->components->push_back(ComponentRef(c));
    adjust_visibility(x, view);
}

void cweb_freepatcherview(t_cweb *x, t_object *view) {
    auto &v = *x->components;
    CefComponent *c = component_in(x, view);
    // Drops this view's component and every entry whose component is already gone, so the list
    // holds no stale pointers.
    v.erase(std::remove_if(v.begin(), v.end(), [c](const ComponentRef &r) { return r == nullptr || r == c; }), v.end());
    if (view == x->findview) x->findview = nullptr;
}

void cweb_patcherview_vis(t_cweb *x, t_object *view) {
    ++x->visiblecount;
    adjust_visibility(x, view);
    if (x->rendermode == 1) {
        // In onscreen mode, this box becomes the view's find master and the remembered find view.
        // A later view replaces an earlier one.
        object_attr_setobj(view, wsym("findmaster"), &x->b.b_ob);
        x->findview = view;
    }
}

void cweb_patcherview_invis(t_cweb *x, t_object *view) {
    // Hides this view's component without deleting it, so patcherview_vis can show it again.
    if (CefComponent *c = component_in(x, view)) c->setVisible(false);
    --x->visiblecount;
}

/* ---- painting */

void cweb_paint(t_cweb *x, t_object *view) {
    // Nothing is drawn when a page is shown and the url is set. Because adjust_visibility runs on
    // every paint, a lock change reaches the component at the next redraw.
    if (adjust_visibility(x, view) && x->url != wsym("")) return;
    t_rect r{};
    if (jbox_get_rect_for_view(&x->b.b_ob, view, &r) != KIVO_ERR_NONE) return;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    const double grey = 0.8666666746139526;
    t_jrgba panel = {grey, grey, grey, 1.0};
    // Inset by one pixel on each side. Example: a 320 by 240 box is filled from (1, 1) over 318 by
    // 238.
    jgraphics_rectangle(g, 1, 1, r.width - 2, r.height - 2);
    jgraphics_set_source_jrgba(g, &panel);
    jgraphics_fill(g);
    t_jfont *font = jfont_create(jbox_get_fontname(&x->b.b_ob)->name, JGRAPHICS_FONT_SLANT_NORMAL,
                                 JGRAPHICS_FONT_WEIGHT_NORMAL, 10);
    t_jtextlayout *layout = jtextlayout_withbgcolor(g, &panel);
    t_jrgba ink = {0.0, 0.0, 0.0, 1.0};
    jtextlayout_settextcolor(layout, &ink);
    // The url line (or "jweb" without a url) sits at y 10 with height 20, and the title at y 20
    // with height 30. Both are centred and cut with an ellipsis when wider than the box.
    const char *first = x->url != wsym("") ? x->url->name : "jweb";
    jtextlayout_set(layout, first, font, 0, 10, r.width, 20, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED,
                    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
    jtextlayout_draw(layout, g);
    jtextlayout_set(layout, x->title->name, font, 0, 20, r.width, 30, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED,
                    JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
    jtextlayout_draw(layout, g);
    jtextlayout_destroy(layout);
    jfont_destroy(font);
}

/* ---- life */

t_kivo_err cweb_notify(t_cweb *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

// Returns no object when the web engine is unavailable or when no dictionary came with the
// arguments. The class has CLASS_FLAG_NEWDICTIONARY so boxes are created with one.
void *cweb_new(t_symbol *, long argc, t_atom *argv) {
    if (!kivo_cef_isavailable()) {
        error("cweb: CEF is not available!");
        return nullptr;
    }
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_cweb *>(object_alloc(s_cweb_class));
    if (!x) return nullptr;
    x->components = new std::vector<ComponentRef>();
    const long failed = jbox_new(&x->b, kCwebBoxFlags, argc, argv);
    // The box object itself takes the first inlet.
    x->b.b_firstin = &x->b.b_ob;
    x->outlet = outlet_new(x, nullptr);
    x->url = x->title = x->patcher_title_prefix = wsym("");
    x->patcher_title = 0;
    x->renderer = new CefJuceImageRenderer();
    // The client gets the renderer and this box as its delegate. The box answers the notification
    // selectors registered in cweb_initclass, such as onaddresschange.
    x->client = new KivoCefClient(x->renderer, &x->b.b_ob);
    x->owner = nullptr;
    x->findview = nullptr;
    x->findtext = new std::string();
    x->newsearch = 1;
    // Saved attributes are applied after the defaults above, so a saved url, rendermode or
    // patcher_title overrides them. The url arrives through cweb_attr_seturl.
    attr_dictionary_process(x, d);
    // jbox_ready runs only when jbox_new reported success; the object is returned either way.
    if (!failed) jbox_ready(&x->b);
    return x;
}

void cweb_free(t_cweb *x) {
    delete x->components;
    x->components = nullptr;
    if (x->renderer) x->renderer->Release();
    x->renderer = nullptr;
    // The browser is closed before the client's reference is released.
    if (x->client) {
        x->client->CloseBrowser();
        x->client->DetachDelegate();
        x->client->Release();
        x->client = nullptr;
    }
    // Freeing the table leaves nothing else to free, since its values are plain numbers.
    if (x->boundinlets) object_free(x->boundinlets);
    x->boundinlets = nullptr;
    // The find view stops naming this box as its find master before the box goes away.
    if (x->findview) object_attr_setobj(x->findview, wsym("findmaster"), nullptr);
    delete x->findtext;
    x->findtext = nullptr;
    jbox_free(&x->b);
}

} // namespace

extern "C" void cweb_initclass(const char *name) {
    // Runs once: a second call, or a null name, returns without making a class.
    if (s_cweb_class || !name) return;
    t_class *c = class_new(name, as_method(cweb_new), as_method(cweb_free), static_cast<long>(sizeof(t_cweb)), nullptr,
                           AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x102000);
    struct Entry {
        const char *name;
        method fn;
        short type;
    };
    // Entries a patch can send take typed arguments (AT_SYM, AT_DEFSYM, AT_GIMME). AT_CANT entries
    // are called directly with C arguments by the views, the find bar, the page client or the
    // kernel.
    const Entry entries[] = {
        {"read", as_method(cweb_read), AT_DEFSYM},
        {"readfile", as_method(cweb_readfile), AT_GIMME},
        {"back", as_method(cweb_back), 0},
        {"forward", as_method(cweb_forward), 0},
        {"reload", as_method(cweb_reload), 0},
        {"executejavascript", as_method(cweb_executejavascript), AT_SYM},
        {"url", as_method(cweb_url), AT_DEFSYM},
        {"anything", as_method(cweb_anything), AT_GIMME},
        {"send_message", as_method(cweb_send_message), AT_GIMME},
        {"paint", as_method(cweb_paint), AT_CANT},
        {"notify", as_method(cweb_notify), AT_CANT},
        {"newpatcherview", as_method(cweb_newpatcherview), AT_CANT},
        {"freepatcherview", as_method(cweb_freepatcherview), AT_CANT},
        {"patcherview_vis", as_method(cweb_patcherview_vis), AT_CANT},
        {"patcherview_invis", as_method(cweb_patcherview_invis), AT_CANT},
        {"nativewindow", as_method(cweb_nativewindow), AT_CANT},
        {"onloadingstatechange", as_method(cweb_onloadingstatechange), AT_CANT},
        {"onaddresschange", as_method(cweb_onaddresschange), AT_CANT},
        {"ontitlechange", as_method(cweb_ontitlechange), AT_CANT},
        {"canback", as_method(cweb_canback), AT_CANT},
        {"canforward", as_method(cweb_canforward), AT_CANT},
        {"cancut", as_method(cweb_canedit), AT_CANT},
        {"cancopy", as_method(cweb_canedit), AT_CANT},
        {"canpaste", as_method(cweb_canedit), AT_CANT},
        {"canselectall", as_method(cweb_canedit), AT_CANT},
        {"bcut", as_method(cweb_bcut), AT_CANT},
        {"bcopy", as_method(cweb_bcopy), AT_CANT},
        {"bpaste", as_method(cweb_bpaste), AT_CANT},
        {"bundo", as_method(cweb_bundo), AT_CANT},
        {"bredo", as_method(cweb_bredo), AT_CANT},
        {"selectall", as_method(cweb_selectall), AT_CANT},
        {"v8_outlet", as_method(cweb_v8_outlet), AT_CANT},
        {"bindinlet", as_method(cweb_bindinlet), AT_CANT},
        {"kivourlcallback", as_method(cweb_kivourlcallback), AT_CANT},
        {"showfind", as_method(cweb_showfind), AT_CANT},
        {"findnextclicked", as_method(cweb_findnextclicked), AT_CANT},
        {"findprevclicked", as_method(cweb_findprevclicked), AT_CANT},
        {"findtextchanged", as_method(cweb_findtextchanged), AT_CANT},
        {"findreturnkeypressed", as_method(cweb_findreturnkeypressed), AT_CANT},
        {"finddoneclicked", as_method(cweb_finddoneclicked), AT_CANT},
        {"find_enableselectall", as_method(cweb_find_enableselectall), AT_CANT},
    };
    for (const Entry &e : entries) class_addmethod(c, e.fn, e.name, e.type, 0);

    // "url" uses cweb_attr_seturl as its setter, so attribute changes load the page. Its label is
    // translated, and the attribute is basic and saved with the patch.
    class_addattr(c, attr_offset_new("url", wsym("symbol"), 0, nullptr, as_method(cweb_attr_seturl),
                                     static_cast<long>(offsetof(t_cweb, url))));
    class_attr_addattr_format(c, "url", "label", wsym("symbol"), 0, "s", gensym_tr("Current URL"));
    class_attr_addattr_parse(c, "url", "basic", wsym("long"), 0, "1");
    class_attr_addattr_parse(c, "url", "save", wsym("long"), 0, "1");
    class_addattr(c, attr_offset_new("patcher_title", wsym("char"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_cweb, patcher_title))));
    class_attr_addattr_parse(c, "patcher_title", "invisible", wsym("long"), 0, "1");
    class_addattr(c, attr_offset_new("patcher_title_prefix", wsym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_cweb, patcher_title_prefix))));
    class_attr_addattr_parse(c, "patcher_title_prefix", "invisible", wsym("long"), 0, "1");
    class_attr_addattr_parse(c, "ignoreclick", "invisible", wsym("long"), 0, "1");
    class_attr_addattr_parse(c, "patching_rect", "default", wsym("float64"), 0, "0. 0. 320. 240.");
    class_addattr(c, attr_offset_new("rendermode", wsym("long"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_cweb, rendermode))));
    class_attr_addattr_parse(c, "rendermode", "save", wsym("long"), 0, "1");
    // Shown as a menu of the two translated names: offscreen for 0 and onscreen for 1.
    class_attr_addattr_parse(c, "rendermode", "style", wsym("symbol"), 0, "enumindex");
    t_atom modes[2];
    atom_setsym(modes, gensym_tr("offscreen"));
    atom_setsym(modes + 1, gensym_tr("onscreen"));
    class_attr_addattr_atoms(c, "rendermode", "enumvals", wsym("atom"), 0, 2, modes);
    // An object attribute with default accessors, read by cweb_onaddresschange.
    class_addattr(c, attr_offset_new("owner", wsym("object"), 768, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_cweb, owner))));
    // Registered in the "box" namespace, then remembered so that later calls return early.
    class_register(wsym("box"), c);
    s_cweb_class = c;
}
