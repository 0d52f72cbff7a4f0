/*
 * The reference sidebar ("refbarwindow"): a locked patcher of its own
 * holding a comment line (the shown object's one-line description), a
 * "refbar" list and a "markup" details pane over a "panel". It shows the
 * reference of the object selected in the patcher view it observes, or,
 * for a patcher of another class name space than "box", the list of that
 * name space's operators, and keeps back and forward history.
 *
 * The page is one of:
 *   empty     nothing built yet;
 *   object    current name and dictionary set;
 *   operators no current name, a class name space other than "box".
 * Recording a page puts it at the front of the back history and empties
 * the forward history, except during history steps: a back step records
 * the page it leaves in the forward history, a forward step records it in
 * the back history without emptying the forward one.
 *
 * Observes: the application object (for "activewindow", until the
 * operator list is shown), its own view (for "rect"), its own patcher (for
 * "free"), its refbar (for "selecteditem") and one patcher view at a time
 * (its selection and drags). Freed with its patcher.
 *
 * Main thread only.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "docs/docs_internal.h"
#include "docs/reference.h"
#include "kernel/obex_internal.h"
#include "kivo/kivo.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

t_symbol *rw_sym(const char *s) { return gensym(s); }
// False for a null symbol and for the empty symbol alike.
bool rw_isset(t_symbol *s) { return s && s->name[0]; }

// One page of history: an object name (or "operators" for the operator list) and the page name it
// was found under.
struct t_refbarhistory {
    t_symbol *name;
    t_symbol *pagename;
};

struct RefbarViewSizer;

// The sidebar's state. The comment, refbar, panel and details boxes live inside `patcher`; the
// pointers are cleared when those boxes are deleted.
struct t_refbarwindow {
    t_object ob;
    t_object *patcher; // owned
    t_object *view;    // owned by the patcher's view list
    // The refbar box, attached so that its "selecteditem" changes reach notify.
    t_object *refbar;
    t_object *app;
    // The patcher view whose selection is followed, attached for its selection and drag
    // notifications.
    t_object *observed;
    // The window holding the owner's view, filled by "getholder". rw_activewindow reacts only when
    // this window becomes active.
    t_object *holder;
    t_object *comment;
    t_object *panel;
    t_object *details;
    // Set between "startdrag" and "enddrag" so that selection changes during a drag are ignored.
    char dragging;
    // Chooses the layout: non-zero reserves 120 pixels at the bottom for the details pane.
    char showdetails;
    t_symbol *currentname;
    t_symbol *pagename;
    t_symbol *classnamespace;
    t_dictionary *dictionary; // the store's; not owned
    // The size used for layout. It is replaced by the view's rect or canvas size whenever those
    // are positive.
    t_rect rect;
    std::deque<t_refbarhistory> *back;    // owned, most recent first
    std::deque<t_refbarhistory> *forward; // owned, most recent first
    // Set only inside rw_step, so that rw_addtohistory files the page being left in the right
    // history.
    char goingback;
    char goingforward;
    t_object *ownerpatcherview;
    RefbarViewSizer *sizer; // owned
    // Set while the window frees itself, so the resulting free notification of its own patcher
    // does not free it again.
    char freeing;
};

t_class *s_refbarwindow_class = nullptr;

// Attaches directly when possible. Otherwise the object is registered in the "nobox" name space
// and attached that way, so unregistered objects can be observed too.
void rw_attach(t_refbarwindow *x, t_object *o) {
    if (o && object_attach_byptr(x, o) != KIVO_ERR_NONE) object_attach_byptr_register(x, o, rw_sym("nobox"));
}
void rw_detach(t_refbarwindow *x, t_object *o) {
    if (o) object_detach_byptr(x, o);
}

void refbarwindow_resized(t_refbarwindow *x);

// The view's canvas may be sized by its drawer without a "rect" change.
struct RefbarViewSizer : juce::ComponentListener {
    t_refbarwindow *window = nullptr;
    juce::Component::SafePointer<juce::Component> canvas;
    // Only size changes relayout. A move alone does nothing.
    void componentMovedOrResized(juce::Component &, bool, bool wasResized) override {
        if (wasResized) refbarwindow_resized(window);
    }
    // Removes the listener only while the canvas still exists.
    ~RefbarViewSizer() override {
        if (canvas) canvas->removeComponentListener(this);
    }
};

// Gives "box" when there is no view, no patcher or no name space set on the patcher.
t_symbol *rw_classnamespace_from_patcherview(t_object *view) {
    t_object *p = view ? patcherview_get_patcher(view) : nullptr;
    t_symbol *ns = p ? object_attr_getsym(p, rw_sym("classnamespace")) : nullptr;
    return rw_isset(ns) ? ns : rw_sym("box");
}

// Makes a box in the sidebar's own patcher from attribute text. Without a patcher it returns null,
// which every caller checks.
t_object *rw_box(t_refbarwindow *x, const char *text) {
    return x->patcher ? newobject_sprintf(x->patcher, "%s", text) : nullptr;
}

// ---- layout

void rw_setrect(t_refbarwindow *x, t_object *box, double l, double t, double w, double h) {
    if (!box) return;
    t_rect r{l, t, w, h};
    if (x->view) jbox_set_rect_for_view(box, x->view, &r);
    else object_attr_set_rect(box, rw_sym("patching_rect"), &r);
}

// Takes the size from the view's rect, then lets the canvas size override it, since the canvas can
// change without a "rect" change. For example, h = 600 with details shown puts the refbar at y 33,
// height 447, ending where the panel starts at 480, with details 119 high from 481.
void refbarwindow_resized(t_refbarwindow *x) {
    if (!x) return;
    if (x->view) {
        t_rect r{};
        if (object_attr_get_rect(x->view, rw_sym("rect"), &r) == KIVO_ERR_NONE && r.width > 0 && r.height > 0)
            x->rect = r;
        juce::Component *canvas = nullptr;
        // The canvas is asked for only when the view answers "patchercomponent".
        if (zgetfn(x->view, rw_sym("patchercomponent"))) object_method(x->view, rw_sym("patchercomponent"), &canvas);
        if (canvas && canvas->getWidth() > 0 && canvas->getHeight() > 0) {
            x->rect.width = canvas->getWidth();
            x->rect.height = canvas->getHeight();
        }
    }
    const double w = x->rect.width, h = x->rect.height;
    rw_setrect(x, x->comment, 5, 0, w, 33);
    rw_setrect(x, x->refbar, 0, 33, w, x->showdetails ? h - 153 : h - 33);
    if (x->showdetails) {
        rw_setrect(x, x->panel, 0, h - 120, w + 2, 120);
        rw_setrect(x, x->details, 0, h - 119, w + 1, 119);
    }
    // The panel and details are hidden whenever details are off, so a pane made earlier does not
    // cover the list.
    for (t_object *b : {x->panel, x->details})
        if (b) object_attr_setlong(b, rw_sym("hidden"), x->showdetails ? 0 : 1);
}

// ---- boxes

void rw_setcomment(t_refbarwindow *x, const char *text) {
    if (!x->comment) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "@kivoclass comment @fontsize 11 @patching_rect %.2f %.2f %.2f %.2f @textcolor 0.9 0.9 0.9 1.0",
                      10.0, 0.0, x->rect.width, 33.0);
        x->comment = rw_box(x, buf);
        // Apart from the text above: a font name may hold spaces.
        if (x->comment) object_attr_setsym(x->comment, rw_sym("fontname"), systemfontsym());
    }
    if (!x->comment) return;
    t_atom a;
    atom_setsym(&a, gensym(text ? text : ""));
    object_method_typed(x->comment, rw_sym("set"), 1, &a, nullptr);
}

// Detaches first, so the box's own free notification does not reach notify. Then it clears the
// caller's pointer through the reference.
void rw_removebox(t_refbarwindow *x, t_object *&box) {
    if (!box) return;
    rw_detach(x, box);
    // Hidden first, so that the view lets it go at once: a box deleted
    // while shown fades out over the next page, and the fade begins with a
    // snapshot of the whole old list, which cost more than the new page.
    object_attr_setlong(box, rw_sym("hidden"), 1);
    // Deleting through the patcher lets the patcher drop the box from its list. Without a patcher
    // the box is freed directly.
    if (x->patcher) object_method(x->patcher, rw_sym("deleteobj"), box);
    else object_free(box);
    box = nullptr;
}

// Replaces the list box each time. Its height follows the same formula as refbarwindow_resized.
// When categories are given, objectname is left empty, so the new box builds no sections itself
// and gets them from "dictionary_categories" instead.
void rw_makerefbar(t_refbarwindow *x, t_symbol *objectname, t_dictionary *categories) {
    rw_removebox(x, x->refbar);
    const double h = x->showdetails ? x->rect.height - 153 : x->rect.height - 33;
    t_dictionary *d = dictionary_sprintf("@kivoclass refbar @patching_rect %.2f %.2f %.2f %.2f", 0.0, 33.0,
                                         x->rect.width, h);
    if (!d || !x->patcher) {
        if (d) object_free(d);
        return;
    }
    // Appended, not formatted: names may hold spaces or read as numbers.
    // The refbar builds its sections from them as it is made.
    dictionary_appendsym(d, rw_sym("objectname"), categories || !objectname ? rw_sym("") : objectname);
    dictionary_appendsym(d, rw_sym("classnamespace"),
                         rw_isset(x->classnamespace) ? x->classnamespace : rw_sym("box"));
    // The box description is wrapped under the key "box" for newobject_fromdictionary. The wrapper
    // is freed once the box exists; `d`, appended into it, is not freed separately.
    t_dictionary *wrap = dictionary_new();
    dictionary_appenddictionary(wrap, rw_sym("box"), &d->ob);
    x->refbar = newobject_fromdictionary(x->patcher, wrap);
    object_free(wrap);
    if (!x->refbar) return;
    // Attached only when the box was made, so that its selection changes come back through notify.
    rw_attach(x, x->refbar);
    if (categories) object_method(x->refbar, rw_sym("dictionary_categories"), categories);
}

void rw_details_initialize(t_refbarwindow *x);
void rw_setdetails(t_refbarwindow *x, t_dictionary *d, t_symbol *name, bool initialise, t_symbol *pagename);

// Creates the panel and the details box once. Every call then refills the details from the current
// page's dictionary, so each new page shows its description.
void rw_makedetails(t_refbarwindow *x) {
    if (!x->panel) {
        char buf[512];
        std::snprintf(buf, sizeof buf,
                      "@kivoclass panel @border 1 @bordercolor 0.5 0.5 0.5 1.0 @rounded 0 "
                      "@patching_rect %.2f %.2f %.2f %.2f",
                      0.0, x->rect.height - 118, x->rect.width + 1, 120.0);
        x->panel = rw_box(x, buf);
    }
    if (!x->details) {
        t_jrgba bg{0.2, 0.2, 0.2, 1}, link{0.4, 0.7, 1, 1}, off{};
        jcolor_getcolor(rw_sym("refbar_details_background"), &bg, &off);
        jcolor_getcolor(rw_sym("refbar_details_linkcolor"), &link, &off);
        char buf[1024];
        std::snprintf(buf, sizeof buf,
                      "@kivoclass markup @fontsize 12 @border 11 @patching_rect %.2f %.2f %.2f %.2f "
                      "@bgcolor %.2f %.2f %.2f 1. @textcolor 0.9 0.9 0.9 1.0 @linkcolor %.2f %.2f %.2f 1.0",
                      0.0, x->rect.height - 120, x->rect.width, 120.0, bg.red, bg.green, bg.blue, link.red,
                      link.green, link.blue);
        x->details = rw_box(x, buf);
        if (x->details) {
            object_attr_setsym(x->details, rw_sym("fontname"), systemfontsym());
            // Listener and elements are set up only when the box is first made. rw_setdetails can
            // repeat this on request.
            rw_details_initialize(x);
        }
    }
    if (x->dictionary) rw_setdetails(x, x->dictionary, nullptr, false, nullptr);
}

// Registers the window as the markup's listener, so link clicks come back as "linkaction"
// messages. It also defines the "o" and "m" elements that headings such as "<o>name</o>" use.
void rw_details_initialize(t_refbarwindow *x) {
    if (!x->details) return;
    object_attr_setobj(x->details, rw_sym("listener"), &x->ob);
    object_attr_setsym(x->details, rw_sym("listenermessage"), rw_sym("linkaction"));
    for (const char *def : {"o \"object %s\" 1 0 0 1", "m \"message %s\" 0 0 1 0"}) {
        long ac = 0;
        t_atom *av = nullptr;
        if (atom_setparse(&ac, &av, def) == KIVO_ERR_NONE && av)
            object_method_typed(x->details, rw_sym("define_element"), ac, av, nullptr);
        if (av) sysmem_freeptr(av);
    }
}

// Escapes markup characters through the details box. Without that box, or without a result, the
// raw text is returned. The returned buffer is freed after copying.
std::string rw_escaped(t_refbarwindow *x, const char *text) {
    char *out = nullptr;
    if (x->details) object_method(x->details, rw_sym("escapedtext"), text, &out);
    std::string s(out ? out : text);
    if (out) sysmem_freeptr(out);
    return s;
}

// Puts markup before the current content, which places a heading above the description.
void rw_prepend(t_refbarwindow *x, const char *text) {
    if (x->details) object_method(x->details, rw_sym("prepend2"), text);
}

// Picks the text from "description_xml" unless it is one of the two empty forms, then from
// "description", then from "digest", else empty. A name adds a heading: bold with no page name,
// the "o" element when the page name is the name itself, or else a refpage link naming the page.
void rw_setdetails(t_refbarwindow *x, t_dictionary *d, t_symbol *name, bool initialise, t_symbol *pagename) {
    if (!x->details) {
        post("missing details in setdetails");
        return;
    }
    if (initialise) rw_details_initialize(x);
    t_symbol *text = nullptr, *s = nullptr;
    if (d && dictionary_getsym(d, rw_sym("description_xml"), &s) == KIVO_ERR_NONE && s &&
        std::strcmp(s->name, "<description></description>") && std::strcmp(s->name, "<description></description> "))
        text = s;
    if (!text && d && dictionary_getsym(d, rw_sym("description"), &s) == KIVO_ERR_NONE && s) text = s;
    if (!text && d && dictionary_getsym(d, rw_sym("digest"), &s) == KIVO_ERR_NONE && s) text = s;
    t_atom a;
    atom_setsym(&a, text ? text : rw_sym(""));
    object_attr_setvalueof(x->details, rw_sym("text"), 1, &a);
    if (!name) return;
    // The heading goes into a 512-byte buffer, so a very long name is cut short.
    const std::string n = rw_escaped(x, name->name);
    char head[512];
    if (!pagename)
        std::snprintf(head, sizeof head, "<b>%s</b><br />", n.c_str());
    else if (pagename == name)
        std::snprintf(head, sizeof head, "<o>%s</o><br />", n.c_str());
    else
        std::snprintf(head, sizeof head, "<link type=\"refpage\" name=\"%s\" display=\"%s\">%s</link><br />",
                      rw_escaped(x, pagename->name).c_str(), n.c_str(), n.c_str());
    rw_prepend(x, head);
}

// Clears the content, then prepends the given markup as the whole text.
void rw_setdetails_text(t_refbarwindow *x, const char *text) {
    if (!x->details) return;
    object_method_typed(x->details, rw_sym("set"), 0, nullptr, nullptr);
    rw_prepend(x, text);
}

// ---- pages

void rw_setobject(t_refbarwindow *x, t_symbol *name, t_symbol *pagename) {
    x->currentname = object_refpage_objname2objname(name);
    x->classnamespace = rw_classnamespace_from_patcherview(x->ownerpatcherview);
    x->dictionary = nullptr;
    x->pagename = rw_sym("");
    t_symbol *tries[3] = {rw_isset(pagename) ? pagename : nullptr, x->currentname, name};
    for (t_symbol *key : tries) {
        if (!key) continue;
        auto *d = static_cast<t_dictionary *>(object_refpage_get_class_info_fromclassname_ex(x->classnamespace, key));
        if (d) {
            x->dictionary = d;
            x->pagename = key;
            return;
        }
    }
}

// Records the page about to be left. An object page needs both a name and a dictionary; the
// operator list needs a name space other than "box"; any other page is not recorded.
void rw_addtohistory(t_refbarwindow *x) {
    t_refbarhistory entry{};
    if (x->currentname && x->dictionary)
        entry = {x->currentname, x->pagename};
    else if (rw_isset(x->classnamespace) && x->classnamespace != rw_sym("box"))
        entry = {rw_sym("operators"), x->pagename};
    else
        return;
    if (x->goingback) {
        x->forward->push_front(entry);
    } else {
        x->back->push_front(entry);
        if (!x->goingforward) x->forward->clear();
    }
}

// Returns early when the page shown already matches, without touching history. If no documentation
// is found, the boxes keep the previous page's content. Otherwise the comment gets the digest, and
// the list, details and title are rebuilt.
void rw_makepatchercontents(t_refbarwindow *x, t_symbol *name, t_symbol *pagename) {
    // No page asked for: the object's own page, whichever it is filed under.
    if (object_refpage_objname2objname(name) == x->currentname &&
        (!rw_isset(pagename) || pagename == x->pagename))
        return;
    rw_addtohistory(x);
    rw_setobject(x, name, pagename);
    if (!x->dictionary) return;
    t_symbol *digest = nullptr;
    dictionary_getsym(x->dictionary, rw_sym("digest"), &digest);
    rw_setcomment(x, digest ? digest->name : "");
    // The list is built from the page name the documentation was found under, which can differ
    // from the shown name.
    rw_makerefbar(x, x->pagename, nullptr);
    rw_makedetails(x);
    char title[512];
    sprintf_tr(title, sizeof title, "%s reference", x->currentname ? x->currentname->name : "");
    object_attr_setsym(x->patcher, rw_sym("title"), gensym(title));
}

// The operator list is the dictionary bound to the name space's symbol; its top-level keys become
// the sections. It does nothing for "box" or when that symbol is not bound to a dictionary. With
// `filter` set, an empty contains-filter marks every row.
void rw_setoperators(t_refbarwindow *x, bool filter) {
    if (!x->ownerpatcherview) return;
    x->classnamespace = rw_classnamespace_from_patcherview(x->ownerpatcherview);
    if (x->classnamespace == rw_sym("box")) return;
    t_object *bound = x->classnamespace->thing;
    if (!bound || object_classname(bound) != rw_sym("dictionary")) return;
    auto *d = reinterpret_cast<t_dictionary *>(bound);
    rw_setcomment(x, str_tr("operator list"));
    rw_makerefbar(x, rw_sym(""), d);
    rw_makedetails(x);
    rw_setdetails_text(x, "");
    if (filter && x->refbar) object_method(x->refbar, rw_sym("perform_filter_contains"), rw_sym(""));
}

// Clears the object page, then stops observing the application. From then on a change of active
// window no longer moves the sidebar to another view.
void rw_showoperators(t_refbarwindow *x, bool filter) {
    rw_addtohistory(x);
    x->currentname = nullptr;
    x->dictionary = nullptr;
    if (x->app) {
        rw_detach(x, x->app);
        x->app = nullptr;
    }
    rw_setoperators(x, filter);
}

// Pops the front entry of one history and loads it. The flag makes rw_addtohistory file the page
// being left on the other side. For example, with back [B, A] on page C, a back step shows B,
// leaves back as [A] and forward as [C].
void rw_step(t_refbarwindow *x, bool back) {
    std::deque<t_refbarhistory> &from = back ? *x->back : *x->forward;
    // An empty history, or a front entry without a name, leaves everything unchanged.
    if (from.empty() || !from.front().name) return;
    const t_refbarhistory entry = from.front();
    from.pop_front();
    (back ? x->goingback : x->goingforward) = 1;
    if (entry.name == rw_sym("operators")) {
        rw_showoperators(x, true);
    } else {
        rw_makepatchercontents(x, entry.name, entry.pagename);
        refbarwindow_resized(x);
    }
    (back ? x->goingback : x->goingforward) = 0;
}

// ---- following the observed view

void rw_checkselection(t_refbarwindow *x) {
    if (!x->view || !patcherview_get_visible(x->view)) return;
    long n = 0;
    t_atom *sel = nullptr;
    if (x->observed) object_attr_getvalueof(x->observed, rw_sym("selectedboxes"), &n, &sel);
    if (!x->observed || n == 0) {
        if (sel) sysmem_freeptr(sel);
        if (rw_classnamespace_from_patcherview(x->ownerpatcherview) != rw_sym("box")) rw_showoperators(x, true);
        return;
    }
    if (n == 1 && atom_gettype(sel) == AT_OBJ) {
        t_object *box = static_cast<t_object *>(atom_getobj(sel));
        t_object *o = box ? jbox_get_object(box) : nullptr;
        t_symbol *name = o ? object_classname(o) : nullptr;
        if (name) {
            t_symbol *cand = nullptr;
            // A patcher is shown by its help name when it has one. Another box is shown by its
            // "description" attribute when that is set and differs from the class name.
            if (name == rw_sym("jpatcher")) {
                if (zgetfn(o, rw_sym("helpname"))) {
                    char help[512] = "";
                    object_method(o, rw_sym("helpname"), help);
                    if (help[0]) cand = gensym(help);
                }
            } else {
                cand = object_attr_getsym(box, rw_sym("description"));
            }
            if (rw_isset(cand) && cand != name) name = cand;
            char page[512];
            // Zeroed so that an empty result reads as "no page name" below.
            std::memset(page, 0, sizeof page);
            object_getrefpagefilename_ext(o, rw_classnamespace_from_patcherview(x->observed), page);
            rw_makepatchercontents(x, name, page[0] ? gensym(page) : nullptr);
            refbarwindow_resized(x);
        }
    }
    if (sel) sysmem_freeptr(sel);
}

// Does nothing when the view is unchanged. Otherwise it moves the observation to the new view and
// shows its current selection at once.
void rw_setactiveview(t_refbarwindow *x, t_object *view) {
    if (x->observed == view) return;
    rw_detach(x, x->observed);
    x->observed = view;
    rw_attach(x, view);
    rw_checkselection(x);
}

// Reacts only when the holder window becomes active, and not when the active window belongs to the
// sidebar's own view or the observed one. It then follows the owner's current tab view, or the
// owner view itself when there is no tab.
void rw_activewindow(t_refbarwindow *x, t_object *active) {
    if (!active || !x->ownerpatcherview) return;
    t_object *assoc = zgetfn(active, rw_sym("getassoc")) ? static_cast<t_object *>(object_method(active, rw_sym("getassoc")))
                                                         : nullptr;
    if (assoc == x->view || assoc == x->observed || active != x->holder) return;
    t_object *tab = nullptr;
    if (zgetfn(x->ownerpatcherview, rw_sym("currenttabpatcherview")))
        object_method(x->ownerpatcherview, rw_sym("currenttabpatcherview"), &tab);
    rw_setactiveview(x, tab ? tab : x->ownerpatcherview);
}

// ---- the window's view

t_object *refbarwindow_makepatcherview(t_refbarwindow *x, long flag) {
    if (!x->patcher || !class_findbyname(rw_sym("nobox"), rw_sym("patcherview"))) return nullptr;
    if (x->view) {
        rw_detach(x, x->view);
        delete x->sizer;
        x->sizer = nullptr;
        t_object *old = x->view;
        x->view = nullptr;
        object_free(old);
    }
    t_atom av[2];
    atom_setobj(av, x->patcher);
    atom_setsym(av + 1, rw_sym(""));
    x->view = static_cast<t_object *>(object_new_typed(rw_sym("nobox"), rw_sym("patcherview"), flag ? 2 : 1, av));
    if (!x->view) return nullptr;
    rw_attach(x, x->view);
    object_attr_setobj(x->view, rw_sym("owner"), &x->ob);
    juce::Component *canvas = nullptr;
    if (zgetfn(x->view, rw_sym("patchercomponent"))) object_method(x->view, rw_sym("patchercomponent"), &canvas);
    if (canvas) {
        x->sizer = new RefbarViewSizer();
        x->sizer->window = x;
        x->sizer->canvas = canvas;
        // The sizer catches canvas resizes that come without a "rect" change.
        canvas->addComponentListener(x->sizer);
    }
    // Lays the boxes out for the new view's size at once.
    refbarwindow_resized(x);
    return x->view;
}

// ---- messages

void refbarwindow_free(t_refbarwindow *x) {
    x->freeing = 1;
    delete x->sizer;
    x->sizer = nullptr;
    rw_detach(x, x->app);
    rw_detach(x, x->observed);
    rw_detach(x, x->refbar);
    rw_detach(x, x->view);
    if (t_object *p = x->patcher) {
        rw_detach(x, p);
        x->patcher = nullptr;
        object_free(p);
    }
    delete x->back;
    delete x->forward;
    x->back = x->forward = nullptr;
}

// See-also entries are filed by kind ("object", "tutorial", ...), as the
// refbar lists them; an entry directly under the category is read too.
t_symbol *rw_seealso_display(t_dictionary *category, t_symbol *item) {
    // The entry filed directly under the category is tried first; otherwise the first kind
    // dictionary holding the item wins. Returns null when no kind has it.
    t_symbol *display = nullptr;
    if (dictionary_getsym(category, item, &display) == KIVO_ERR_NONE && display) return display;
    long n = 0;
    t_symbol **kinds = nullptr;
    if (dictionary_getkeys_ordered(category, &n, &kinds) != KIVO_ERR_NONE || !kinds) return nullptr;
    for (long i = 0; i < n && !display; ++i) {
        t_dictionary *kind = nullptr;
        if (!dictionary_entryisdictionary(category, kinds[i]) ||
            dictionary_getdictionary(category, kinds[i], reinterpret_cast<t_object **>(&kind)) != KIVO_ERR_NONE)
            continue;
        if (dictionary_getsym(kind, item, &display) != KIVO_ERR_NONE) display = nullptr;
    }
    dictionary_freekeys(category, n, kinds);
    return display;
}

// A "free" from the sidebar's own patcher frees the whole window. A "free" from any other observed
// object just clears its pointer. Drag messages come only from the observed view, and attribute
// changes are dispatched by sender and attribute name.
void refbarwindow_notify(t_refbarwindow *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (msg == rw_sym("free")) {
        if (sender == x->patcher && x->patcher && !x->freeing) {
            rw_detach(x, x->patcher);
            rw_detach(x, x->view);
            x->patcher = nullptr;
            x->view = nullptr;
            // The boxes are freed with the patcher. Clearing the pointers keeps refbarwindow_free
            // from detaching objects that no longer exist.
            x->refbar = x->comment = x->panel = x->details = nullptr;
            object_free(x);
        } else if (sender == x->observed) {
            x->observed = nullptr;
        } else if (sender == x->view) {
            delete x->sizer;
            x->sizer = nullptr;
            x->view = nullptr;
        } else if (sender == x->refbar) {
            x->refbar = nullptr;
        } else if (sender == x->app) {
            x->app = nullptr;
        }
        return;
    }
    // Selection changes during a drag are ignored; the selection is read once when the drag ends.
    if (sender && sender == x->observed) {
        if (msg == rw_sym("startdrag")) {
            x->dragging = 1;
            return;
        }
        if (msg == rw_sym("enddrag")) {
            x->dragging = 0;
            rw_checkselection(x);
            return;
        }
    }
    if (msg != rw_sym("attr_modified") || !data) return;
    // The attribute's name is read from the attribute object passed as `data`.
    t_symbol *attr = static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), rw_sym("getname")));
    if (sender == x->app && attr == rw_sym("activewindow")) {
        rw_activewindow(x, object_attr_getobj(x->app, rw_sym("activewindow")));
    } else if (sender == x->observed && attr == rw_sym("selectedboxes") && !x->dragging) {
        rw_checkselection(x);
    } else if (sender == x->view && attr == rw_sym("rect")) {
        refbarwindow_resized(x);
    } else if (sender == x->refbar && sender && attr == rw_sym("selecteditem")) {
        long n = 0;
        t_atom *sel = nullptr;
        object_attr_getvalueof(x->refbar, rw_sym("selecteditem"), &n, &sel);
        if (n >= 2 && atom_gettype(sel) == AT_SYM && atom_gettype(sel + 1) == AT_SYM) {
            t_symbol *key = atom_getsym(sel), *item = atom_getsym(sel + 1);
            if (x->dictionary) {
                t_dictionary *category = nullptr;
                if (dictionary_getdictionary(x->dictionary, key, reinterpret_cast<t_object **>(&category)) ==
                        KIVO_ERR_NONE &&
                    category) {
                    if (key == rw_sym("seealsos")) {
                        t_symbol *display = rw_seealso_display(category, item);
                        if (display) {
                            t_symbol *ns = object_attr_getsym(x->refbar, rw_sym("classnamespace"));
                            auto *doc = static_cast<t_dictionary *>(
                                object_refpage_get_class_info_fromclassname_ex(ns, item));
                            if (doc) {
                                rw_setdetails(x, doc, display, false, item);
                            } else {
                                char text[1024];
                                // Escaped: a title holding "&" or "<" would not parse.
                                sprintf_tr(text, sizeof text, "<b>%s</b><br />Double-click to view the document",
                                           rw_escaped(x, display->name).c_str());
                                rw_setdetails_text(x, text);
                            }
                        }
                    } else {
                        t_dictionary *entry = nullptr;
                        if (dictionary_getdictionary(category, item, reinterpret_cast<t_object **>(&entry)) ==
                                KIVO_ERR_NONE &&
                            entry)
                            rw_setdetails(x, entry, item, false, nullptr);
                    }
                }
            } else if (rw_isset(x->classnamespace) && x->classnamespace != rw_sym("box")) {
                auto *doc =
                    static_cast<t_dictionary *>(object_refpage_get_class_info_fromclassname_ex(x->classnamespace, item));
                rw_setdetails(x, doc, item, false, item);
            }
        }
        if (sel) sysmem_freeptr(sel);
    }
}

// Reads key and value pairs, skipping pairs whose key is not a symbol; an odd trailing atom is
// ignored. A "refpage" loads a page in the sidebar, with `display` as the shown name and `name` as
// the page name. Other types are located as files and shown by the application; a failed lookup
// does nothing.
void refbarwindow_showdoc(t_refbarwindow *x, long ac, t_atom *av) {
    t_symbol *type = nullptr, *name = nullptr, *display = nullptr;
    for (long i = 0; i + 1 < ac; i += 2) {
        if (atom_gettype(av + i) != AT_SYM) continue;
        t_symbol *key = atom_getsym(av + i), *value = atom_getsym(av + i + 1);
        if (key == rw_sym("type")) type = value;
        else if (key == rw_sym("name")) name = value;
        else if (key == rw_sym("display")) display = value;
    }
    if (!name) return;
    if (type == rw_sym("refpage")) {
        // Only the refpage branch needs the window; the file branch below does not use `x`.
        if (!x) return;
        rw_makepatchercontents(x, display ? display : name, display ? name : nullptr);
        refbarwindow_resized(x);
        return;
    }
    std::string file = name->name;
    if (type == rw_sym("tutorial")) file += ".kivotut.xml";
    else if (type == rw_sym("vignette")) file += ".kivovig.xml";
    char buf[KIVO_PATH_MAX];
    strncpy_zero(buf, file.c_str(), sizeof buf);
    short path = 0;
    t_fourcc outtype = 0;
    if (locatefile_extended(buf, &path, &outtype, nullptr, 0)) return;
    char full[KIVO_PATH_MAX];
    if (path_topathname(path, buf, full)) return;
    if (t_object *app = kivo_getobject()) object_method(app, rw_sym("showdoc"), gensym(full));
}

// Handles clicks from the details markup. "object NAME" loads that object's page, and "link ..."
// passes the remaining atoms to refbarwindow_showdoc.
void refbarwindow_linkaction(t_refbarwindow *x, long ac, t_atom *av) {
    if (ac < 1 || atom_gettype(av) != AT_SYM) return;
    t_symbol *first = atom_getsym(av);
    if (first == rw_sym("object") && ac >= 2 && atom_gettype(av + 1) == AT_SYM) {
        rw_makepatchercontents(x, atom_getsym(av + 1), nullptr);
        refbarwindow_resized(x);
    } else if (first == rw_sym("link")) {
        refbarwindow_showdoc(x, ac - 1, av + 1);
    }
}

// Restores the current page's own description, and only for the "object" argument.
void refbarwindow_linkshowdescription(t_refbarwindow *x, long ac, t_atom *av) {
    if (ac >= 1 && atom_gettype(av) == AT_SYM && atom_getsym(av) == rw_sym("object") && x->details && x->dictionary)
        rw_setdetails(x, x->dictionary, nullptr, false, nullptr);
}

void refbarwindow_linkshowoperators(t_refbarwindow *x, long ac, t_atom *av) {
    if (ac >= 1 && atom_gettype(av) == AT_SYM && atom_getsym(av) == rw_sym("operators")) rw_showoperators(x, true);
}

// Narrows the list with a contains-filter. A null text clears the filter.
void refbarwindow_performsearch(t_refbarwindow *x, const char *text) {
    if (x->refbar) object_method(x->refbar, rw_sym("perform_filter_contains"), gensym(text ? text : ""));
}

// Commands of the sidebar's toolbar: each also answers as a message.
void rw_cmd_help(t_refbarwindow *x) {
    // Does nothing on the operator list, where `currentname` is null.
    if (x->currentname) classname_openhelp(x->currentname->name);
}
void rw_cmd_ref(t_refbarwindow *x) {
    if (rw_isset(x->pagename)) classname_openrefpage_ext(x->classnamespace, x->pagename->name);
}
void rw_cmd_back(t_refbarwindow *x) { rw_step(x, true); }
void rw_cmd_fwd(t_refbarwindow *x) { rw_step(x, false); }
void rw_cmd_closesidebar(t_refbarwindow *x) {
    if (x->observed) object_method(x->observed, rw_sym("closesidebar"));
}

// Help needs a list in the "box" name space. Back and forward need a non-empty history. Commands
// not named here are enabled.
long refbarwindow_enabled(t_refbarwindow *x, t_symbol *command) {
    if (command == rw_sym("refbar_help")) return x->refbar && (!rw_isset(x->classnamespace) || x->classnamespace == rw_sym("box"));
    if (command == rw_sym("refbar_ref")) return x->refbar != nullptr;
    if (command == rw_sym("refbar_back")) return !x->back->empty();
    if (command == rw_sym("refbar_fwd")) return !x->forward->empty();
    return 1;
}

// Every command is reported as handled.
long refbarwindow_updatecommand(t_refbarwindow *x, t_symbol *command, long *handled) {
    if (handled) *handled = 1;
    return refbarwindow_enabled(x, command);
}

// The arguments give the name (0), the page name (1) and the owner view (3). With a name, its page
// is built; otherwise an owner shows the operator list without filtering. An owner gets an
// embedded view and is told about it; with no owner, a standalone window is shown.
void *refbarwindow_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_refbarwindow *>(object_alloc(s_refbarwindow_class));
    if (!x) return nullptr;
    t_symbol *name = argc > 0 && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : nullptr;
    t_symbol *pagename = argc > 1 && atom_gettype(argv + 1) == AT_SYM ? atom_getsym(argv + 1) : nullptr;
    t_object *owner = argc > 3 && atom_gettype(argv + 3) == AT_OBJ ? static_cast<t_object *>(atom_getobj(argv + 3))
                                                                    : nullptr;
    t_object *app = kivo_getobject();
    t_object *active = app ? object_attr_getobj(app, rw_sym("activewindow")) : nullptr;
    x->showdetails = 1;
    x->back = new std::deque<t_refbarhistory>();
    x->forward = new std::deque<t_refbarhistory>();
    // The initial size. refbarwindow_resized replaces it with the view's size once a view exists.
    x->rect = t_rect{600, 100, 250, 600};
    x->pagename = rw_sym("");
    x->classnamespace = rw_sym("box");
    t_jrgba bg{0.2, 0.2, 0.2, 1}, off{};
    jcolor_getcolor(rw_sym("inspector_background"), &bg, &off);
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @presentation 0 "
                                         "@noedit 1 @toolbarid refbar",
                                         x->rect.x, x->rect.y, x->rect.width, x->rect.height, bg.red, bg.green,
                                         bg.blue, bg.alpha);
    // Appended rather than formatted: a translated title is kept whole.
    if (d) dictionary_appendsym(d, rw_sym("title"), gensym_tr("Documentation"));
    x->patcher = jpatcher_new_lockedwindow(d);
    rw_attach(x, x->patcher);
    x->ownerpatcherview = owner;
    // The page is built before any view exists, so the boxes first get patching rects;
    // refbarwindow_makepatcherview then lays them out for the view.
    if (rw_isset(name))
        rw_makepatchercontents(x, name, pagename);
    else if (owner)
        rw_showoperators(x, false);
    if (owner) {
        x->classnamespace = rw_classnamespace_from_patcherview(owner);
        refbarwindow_makepatcherview(x, 0);
        if (zgetfn(owner, rw_sym("getholder"))) object_method(owner, rw_sym("getholder"), &x->holder);
        if (zgetfn(owner, rw_sym("setdocwindowview"))) object_method(owner, rw_sym("setdocwindowview"), x->view);
    } else {
        refbarwindow_makepatcherview(x, 1);
        if (x->patcher) object_method(x->patcher, rw_sym("vis"));
    }
    x->app = app;
    rw_attach(x, app);
    // Applies the window active at creation right away, so the sidebar starts following the
    // owner's view without waiting for a change.
    rw_activewindow(x, active);
    return x;
}

} // namespace

extern "C" {

// Runs once; later calls return at once. The toolbar commands are plain messages with no
// arguments, and "commandenabled" answers for them.
void refbarwindow_initclass(void) {
    if (s_refbarwindow_class) return;
    t_class *c = class_new("refbarwindow", as_method(refbarwindow_new), as_method(refbarwindow_free),
                           static_cast<long>(sizeof(t_refbarwindow)), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(refbarwindow_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(refbarwindow_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(refbarwindow_linkaction), "linkaction", AT_CANT, 0);
    class_addmethod(c, as_method(refbarwindow_linkshowdescription), "linkshowdescription", AT_CANT, 0);
    class_addmethod(c, as_method(refbarwindow_linkshowoperators), "linkshowoperators", AT_CANT, 0);
    class_addmethod(c, as_method(refbarwindow_showdoc), "showdoc", AT_CANT, 0);
    class_addmethod(c, as_method(refbarwindow_makepatcherview), "makepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(refbarwindow_performsearch), "performsearch", AT_CANT, 0);
    class_addmethod(c, as_method(rw_cmd_help), "refbar_help", 0);
    class_addmethod(c, as_method(rw_cmd_ref), "refbar_ref", 0);
    class_addmethod(c, as_method(rw_cmd_back), "refbar_back", 0);
    class_addmethod(c, as_method(rw_cmd_fwd), "refbar_fwd", 0);
    class_addmethod(c, as_method(rw_cmd_closesidebar), "closesidebar", 0);
    class_addmethod(c, as_method(refbarwindow_enabled), "commandenabled", AT_CANT, 0);
    t_object *a = attr_offset_new("view", rw_sym("object"), 0, nullptr, nullptr,
                                  static_cast<long>(offsetof(t_refbarwindow, view)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    a = attr_offset_new("showdetails", rw_sym("char"), 0, nullptr, nullptr,
                        static_cast<long>(offsetof(t_refbarwindow, showdetails)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    a = attr_offset_new("ownerpatcherview", rw_sym("object"), 0, nullptr, nullptr,
                        static_cast<long>(offsetof(t_refbarwindow, ownerpatcherview)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    gensym("description_xml");
    gensym("<description></description>");
    gensym("<description></description> ");
    // Registered in "nobox": the sidebar is a window object, not a box in a patcher.
    class_register(rw_sym("nobox"), c);
    s_refbarwindow_class = c;
}

// Zero-fills the output first, so any object that is not a sidebar reports an empty state. At most
// the eight most recent names of each history are copied.
void refbarwindow_probe(t_object *window, t_refbarwindow_probe *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!window || object_classname(window) != rw_sym("refbarwindow")) return;
    auto *x = reinterpret_cast<t_refbarwindow *>(window);
    out->name = x->currentname;
    out->pagename = x->pagename;
    out->hasdictionary = x->dictionary != nullptr;
    out->back = static_cast<long>(x->back->size());
    out->forward = static_cast<long>(x->forward->size());
    for (size_t i = 0; i < 8 && i < x->back->size(); ++i) out->backnames[i] = (*x->back)[i].name;
    for (size_t i = 0; i < 8 && i < x->forward->size(); ++i) out->forwardnames[i] = (*x->forward)[i].name;
    out->refbar = x->refbar;
    out->details = x->details;
    out->comment = x->comment;
    out->panel = x->panel;
    out->patcher = x->patcher;
    out->observed = x->observed;
}

} // extern "C"
