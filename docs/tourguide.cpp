/*
 * Guided tours: a tour file names stops (patcher files) that are shown one
 * at a time centred over a dark overlay that covers the tour window. Masks
 * cut holes in the overlay over chosen toolbar items or areas; buttons in
 * the stop patchers move between stops, switch modes, run commands or end
 * the tour. While a tour runs, only the commands that the current stop
 * uncovers or names are enabled in the tour window.
 *
 * States: created (file read, no window) -> running ("bang" with at least
 * one stop) -> ended (the "end" button or closing the window frees the
 * window's patcher; its "free" notification frees the guide).
 *
 * The stop's canvas lives in a TourHolderComponent (class "tourholder"),
 * laid over the tour window's frame; it paints the overlay, forwards
 * presses in mask holes, and folds the page away and in between stops.
 */
#include "docs/lessons.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "boxes/jbox_internal.h"
#include "files/loading_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"
#include "kivo/registry.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_saving.h"
#include "patcherwindow/patcherframecomponent.h"
#include "patcherwindow/patchertoolbaritem.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"

using kivo::obex::as_method;

namespace kivo_docs_tourguide {

// Interns a C string as a symbol. Symbols compare by pointer, and every class-name, command and
// identifier test in this file relies on that.
t_symbol *S(const char *s) { return gensym(s); }

// Starts at 1. tourguide_bang sets it to 0 and writes 0 to the "startuptour" preference once a
// tour window has opened. tourguide_startupflag hands out its address.
unsigned char g_kivo_startuptour = 1;

// One entry of the tour file's "stops" array. guide_read starts each entry as id and patcher null,
// locked 1, transparent 1, lockedit 0, then overrides them from the entry's dictionary.
// transparent is the inverse of the file's "opaque" key.
struct t_tourstop {
    t_symbol *id;
    t_symbol *patcher;
    long locked;
    long transparent;
    long lockedit;
};

// tourguide_new zeroes every field after the object header, so the container pointers start null
// and are allocated with new only when a file or stop fills them. maskrects and maskobjects are
// parallel: entry i of one belongs to entry i of the other.
struct t_tourguide {
    t_object ob;
    t_symbol *name;
    short folder; // the tour file's folder, searched first for stop patchers
    std::vector<t_tourstop> *stops;
    // Index into stops of the stop now shown.
    long current;
    long width, height;
    t_symbol *title;
    long locked;
    t_object *window;
    t_object *view;
    t_object *stopview;
    t_object *stoppatcher;
    // Where the stop's canvas sits inside the holder. It is added to the box rectangle of each
    // mask that has no command.
    double patcherx, patchery;
    std::vector<t_rect> *maskrects;
    std::vector<t_object *> *maskobjects;
    // Commands the current stop's masks uncover, plus each one's enabler or default menu command.
    // tourguide_updatecommand leaves these enabled.
    std::set<t_symbol *> *maskcommands;
    // Identifiers of the stop's "pv_" buttons with the prefix removed; these commands also stay
    // enabled.
    std::set<t_symbol *> *buttoncommands;
    t_object *holder;
    // Set once the window is gone or the guide is being freed. The holder then hides at once
    // instead of sliding.
    long ending;
    // lastindex minus the new index. Going forward from stop 2 to stop 3 gives -1, and going back
    // gives +1. Zero, as on the first stop, means no slide.
    long direction;
    long lastindex;
    t_jrgba overlaycolor;
    t_jrgba bgcolor;
};

// Each class is made once by tourguide_initclass. tourpatcher_new also checks s_tourguide_class
// before it trusts a guide it finds by name.
t_class *s_tourguide_class = nullptr;
t_class *s_tourmask_class = nullptr;
t_class *s_tourbutton_class = nullptr;
t_class *s_tourpatcher_class = nullptr;
t_class *s_tourholder_class = nullptr;

// ---- finding the component under a screen point (no hit tests)

using Predicate = bool (*)(juce::Component *);

// Searches depth first, starting with the last child, which is painted on top. Answers the deepest
// visible component that holds the point and passes pred; if no child answers, c itself is
// answered when it passes pred. A point outside c, or an invisible c, gives null without looking
// further.
juce::Component *acceptable_at(juce::Component *c, juce::Point<int> local, Predicate pred) {
    if (!c->isVisible() || !c->getLocalBounds().contains(local)) return nullptr;
    for (int i = c->getNumChildComponents(); --i >= 0;) {
        juce::Component *child = c->getChildComponent(i);
        const juce::Point<int> p = child->getLocalPoint(c, local);
        if (juce::Component *found = acceptable_at(child, p, pred)) return found;
    }
    return pred(c) ? c : nullptr;
}

// Only the topmost visible desktop window that contains the point is searched. Its answer is
// final, even when null, so windows beneath it are never tried.
juce::Component *find_acceptable_at(juce::Point<int> screen, Predicate pred) {
    auto &desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;) {
        juce::Component *top = desktop.getComponent(i);
        if (!top || !top->isVisible()) continue;
        const juce::Point<int> p = top->getLocalPoint(nullptr, screen);
        if (!top->getLocalBounds().contains(p)) continue;
        return acceptable_at(top, p, pred);
    }
    return nullptr;
}

// A toolbar item's own component counts only when it has no command and has a model item. Any
// component inside a toolbar item always counts. A null c fails both tests.
bool is_toolbar_control(juce::Component *c) {
    if (auto *item = dynamic_cast<PatcherToolbarItemComponent *>(c)) return !item->getCommand() && item->getModelItem();
    return c && c->findParentComponentOfClass<PatcherToolbarItemComponent>() != nullptr;
}

// ---- the holder component

class TourHolderComponent : public juce::Component {
public:
    // Gets the stop view's canvas through "patchercomponent". It finds the guide in the obex of
    // the view's patcher, where guide_loadstop stores it under "__tourguide__" before the view is
    // made. tourholder_setguide sets the same pointer again later.
    explicit TourHolderComponent(t_object *v) : view(v) {
        juce::Component *canvas = nullptr;
        object_method(view, S("patchercomponent"), &canvas);
        t_object *g = nullptr;
        if (t_object *p = patcherview_get_patcher(view)) object_obex_lookup(p, S("__tourguide__"), &g);
        guide = reinterpret_cast<t_tourguide *>(g);
        setPatcherComponent(canvas);
        setInterceptsMouseClicks(true, true);
    }
    // Takes the canvas out of the holder before the holder goes, so the canvas does not keep a
    // parent that is being deleted. The canvas itself is not deleted here.
    ~TourHolderComponent() override {
        if (patchercomponent) removeChildComponent(patchercomponent);
    }
    // The canvas is made non-opaque so that, on a transparent stop, the overlay and the tour
    // window show through wherever the stop draws nothing.
    void setPatcherComponent(juce::Component *c) {
        if (patchercomponent) removeChildComponent(patchercomponent);
        patchercomponent = c;
        if (!c) return;
        // A transparent stop shows the overlay and the window through it.
        c->setOpaque(false);
        addAndMakeVisible(c);
    }
    // Puts the holder over the tour window's frame without taking focus and sizes it to the frame.
    // Then it shows the stop view and records the canvas bounds after centring them as
    // patcherrect. Without a frame component the holder stays unparented and hidden.
    void setOwnerView(t_object *owner) {
        if (!owner) return;
        ownerview = owner;
        juce::Component *frame = nullptr;
        object_method(owner, S("getframecomponent"), &frame);
        if (!frame) return;
        frame->addChildComponent(this);
        toFront(false);
        fitToFrame(frame);
        patcherview_set_visible(view, 1);
        if (patchercomponent) patcherrect = patchercomponent->getBounds();
        animateVisible();
    }
    // Called through guide_refit after the tour view's rectangle changes. It refits to the frame,
    // which recentres the canvas, and repaints the overlay.
    void updateOwnerRect() {
        juce::Component *frame = nullptr;
        if (ownerview) object_method(ownerview, S("getframecomponent"), &frame);
        if (frame) fitToFrame(frame);
        repaint();
    }
    void vis() {
        patcherview_set_visible(view, 1);
        if (patchercomponent) patcherrect = patchercomponent->getBounds();
        animateVisible();
    }
    // With direction 0 the holder is shown at once. Otherwise it starts as a one-pixel strip and
    // grows to its full bounds in 600 ms: from the right edge when moving forward (direction < 0),
    // from the left edge when moving back.
    void animateVisible() {
        const auto b = getBounds();
        if (!guide || guide->direction == 0) {
            setVisible(true);
            return;
        }
        const int x = guide->direction < 0 ? b.getRight() - 1 : b.getX();
        setBounds(x, b.getY(), 1, b.getHeight());
        setVisible(true);
        juce::Desktop::getInstance().getAnimator().animateComponent(this, b, 1.0f, 600, false, 3.0, 0.0);
    }
    // Sliding hands the animation to a JUCE proxy image, because the last flag passed is true, so
    // the holder itself hides at once. The strip ends on the left edge when moving forward and on
    // the right edge when moving back. direction has already been set by guide_gotoindex when this
    // runs.
    void animateInvisible() {
        patcherview_set_visible(view, 0);
        if (!guide || guide->ending) {
            setVisible(false);
            return;
        }
        const auto b = getBounds();
        const int x = guide->direction > 0 ? b.getRight() - 1 : b.getX();
        juce::Desktop::getInstance().getAnimator().animateComponent(this, {x, b.getY(), 1, b.getHeight()}, 1.0f, 600,
                                                                    true, 3.0, 0.0);
    }
    // Each mask rectangle is cut out of the clip before the fill, so holes show the window beneath
    // the overlay. The rectangles are in holder coordinates and are truncated to whole pixels. The
    // canvas child is painted over the fill afterwards.
    void paint(juce::Graphics &g) override {
        if (!guide) return;
        if (guide->maskrects)
            for (const t_rect &r : *guide->maskrects)
                g.excludeClipRegion({static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                                     static_cast<int>(r.height)});
        const t_jrgba &c = guide->overlaycolor;
        g.fillAll(juce::Colour::fromFloatRGBA(static_cast<float>(c.red), static_cast<float>(c.green),
                                              static_cast<float>(c.blue), static_cast<float>(c.alpha)));
    }
    // Keeps the canvas centred: a holder of 800 x 600 puts its centre at (400, 300).
    void resized() override {
        if (!patchercomponent) return;
        const auto b = getBounds();
        patchercomponent->setCentrePosition(b.getWidth() / 2, b.getHeight() / 2);
    }
    // Every hole that holds the press gets it, so overlapping holes each act. If a toolbar control
    // lies under the point, the press goes to that control and the control is kept for the drag
    // and the release. Otherwise the mask's toolbarmousedown runs, which notifies the guide with
    // the mask's command.
    void mouseDown(const juce::MouseEvent &e) override {
        if (!guide || !guide->maskrects || !guide->maskobjects) return;
        const int x = e.getPosition().x, y = e.getPosition().y;
        // Copies: a mask's command may replace the stop and its lists.
        const std::vector<t_rect> rects = *guide->maskrects;
        const std::vector<t_object *> masks = *guide->maskobjects;
        t_tourguide *g = guide;
        for (size_t i = 0; i < rects.size() && i < masks.size(); ++i) {
            const t_rect &r = rects[i];
            const int rx = static_cast<int>(r.x), ry = static_cast<int>(r.y);
            if (!(rx <= x && x < rx + static_cast<int>(r.width) && ry <= y && y < ry + static_cast<int>(r.height))) continue;
            if (juce::Component *target = find_acceptable_at(e.getScreenPosition(), is_toolbar_control);
                target && target != this) {
                forwardtarget = target;
                target->mouseDown(e.getEventRelativeTo(target));
                continue;
            }
            if (method m = object_getmethod(masks[i], S("toolbarmousedown"))) {
                t_pt pt{static_cast<double>(x), static_cast<double>(y)};
                reinterpret_cast<void (*)(t_object *, t_object *, t_pt, long)>(m)(masks[i], g->stopview, pt, 0);
            }
        }
    }
    // forwardtarget is a SafePointer, so a target deleted during the gesture reads as null and the
    // event is dropped.
    void mouseDrag(const juce::MouseEvent &e) override {
        if (forwardtarget) forwardtarget->mouseDrag(e.getEventRelativeTo(forwardtarget));
    }
    // Cleared after the release so that a later press outside the holes forwards nothing.
    void mouseUp(const juce::MouseEvent &e) override {
        if (forwardtarget) forwardtarget->mouseUp(e.getEventRelativeTo(forwardtarget));
        forwardtarget = nullptr;
    }

    // view is the stop's patcherview; ownerview is the tour window's view. patcherrect holds the
    // canvas bounds recorded when the holder was shown, which tourholder_getpatcherrect reports.
    t_object *view;
    t_object *ownerview = nullptr;
    juce::Component *patchercomponent = nullptr;
    t_tourguide *guide = nullptr;
    juce::Component::SafePointer<juce::Component> forwardtarget;
    juce::Rectangle<int> patcherrect;

private:
    // The frame's drawer is not covered: a frame 800 wide with a 200-pixel drawer gives a holder
    // 600 wide. resized() is called directly because setBounds calls it only when the size
    // changes, and the canvas must be recentred either way.
    void fitToFrame(juce::Component *frame) {
        auto b = frame->getLocalBounds();
        long drawer = 0;
        if (auto *f = dynamic_cast<PatcherFrameComponent *>(frame)) drawer = f->getDrawerWidth();
        b.setWidth(b.getWidth() - static_cast<int>(drawer));
        setBounds(b);
        resized();
    }
};

// The object face of a holder. It owns component, which tourholder_free deletes.
struct t_tourholder {
    t_object ob;
    t_object *view;
    TourHolderComponent *component;
};

// The first argument must be the stop's patcherview object; otherwise no holder is made. An
// optional dictionary may name "ownerview". Without one the component exists but is never placed
// over a frame.
void *tourholder_new(t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || atom_gettype(argv) != AT_OBJ || !atom_getobj(argv)) return nullptr;
    auto *x = static_cast<t_tourholder *>(object_alloc(s_tourholder_class));
    if (!x) return nullptr;
    x->view = static_cast<t_object *>(atom_getobj(argv));
    x->component = new TourHolderComponent(x->view);
    if (argc >= 2 && atom_gettype(argv + 1) == AT_OBJ) {
        auto *d = static_cast<t_dictionary *>(atom_getobj(argv + 1));
        t_object *owner = nullptr;
        if (d && dictionary_getobject(d, S("ownerview"), &owner) == 0 && owner) x->component->setOwnerView(owner);
    }
    return x;
}
void tourholder_free(t_tourholder *x) {
    delete x->component;
    x->component = nullptr;
}
void tourholder_vis(t_tourholder *x) {
    if (x->component) x->component->vis();
}
void tourholder_invis(t_tourholder *x) {
    if (x->component) x->component->animateInvisible();
}
// Answers the holder's bounds within the tour window's frame.
void tourholder_getrect(t_tourholder *x, t_rect *r) {
    if (!x->component || !r) return;
    const auto b = x->component->getBounds();
    *r = t_rect{static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
                static_cast<double>(b.getHeight())};
}
void tourholder_getpatcherrect(t_tourholder *x, t_rect *r) {
    if (!x->component || !r) return;
    const auto b = x->component->patcherrect;
    *r = t_rect{static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
                static_cast<double>(b.getHeight())};
}
// Requests to move the holder change nothing; its bounds come only from fitToFrame.
void tourholder_setrect(t_tourholder *, t_rect *) {}
void tourholder_getdefaultfocuscomponent(t_tourholder *x, juce::Component **out) {
    if (out) *out = x->component && x->component->getWantsKeyboardFocus() ? x->component : nullptr;
}
void tourholder_getcomponentpeer(t_tourholder *x, juce::ComponentPeer **out) {
    if (out) *out = x->component ? x->component->getPeer() : nullptr;
}
// Answers 1 because the holder paints the overlay itself.
long tourholder_paintsbackground(t_tourholder *) { return 1; }
void tourholder_helpok(t_tourholder *, long *out) {
    if (out) *out = 0;
}
// Replaces the guide pointer the constructor found. paint and mouseDown read the guide through
// this pointer.
void tourholder_setguide(t_tourholder *x, t_object *guide) {
    if (x->component) x->component->guide = reinterpret_cast<t_tourguide *>(guide);
}
long tourholder_notify(t_tourholder *, t_symbol *, t_symbol *, void *, void *) { return 0; }
void tourholder_updateownerrect(t_tourholder *x) {
    if (x->component) x->component->updateOwnerRect();
}

// ---- tour masks, buttons and the patcher relay

struct t_tourmask {
    // command names the toolbar command whose item the hole uncovers; an empty command makes the
    // hole the mask's own box. clickenabled decides whether a click on the box in the stop canvas
    // sends the command.
    t_jbox b;
    t_symbol *command;
    char clickenabled;
};
// identifier is the action that guide_action runs when the button is released.
struct t_tourbutton {
    t_jbox b;
    t_symbol *identifier;
};
// Relays every message to a thispatcher that was made while the tour window was the current
// patcher.
struct t_tourpatcher {
    t_object ob;
    t_object *thispatcher;
};

// Mask and button boxes are made only from a dictionary, as when a stop patcher is loaded; without
// one, nothing is made. Defaults are set before attr_dictionary_process so saved attributes
// override them, and jbox_ready comes last. b_firstin makes inlet messages reach the box object
// itself.
template <typename Record>
void *tourbox_new(t_class *c, long argc, t_atom *argv, void (*defaults)(Record *)) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<Record *>(object_alloc(c));
    if (!x) return nullptr;
    if (jbox_new(&x->b, 66, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    defaults(x);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}
void *tourmask_new(t_symbol *, long argc, t_atom *argv) {
    return tourbox_new<t_tourmask>(s_tourmask_class, argc, argv, [](t_tourmask *x) { x->command = S(""); });
}
void *tourbutton_new(t_symbol *, long argc, t_atom *argv) {
    return tourbox_new<t_tourbutton>(s_tourbutton_class, argc, argv, [](t_tourbutton *x) { x->identifier = S(""); });
}
void tourmask_free(t_tourmask *x) { jbox_free(&x->b); }
void tourbutton_free(t_tourbutton *x) { jbox_free(&x->b); }

// Draws nothing in a locked view, so a running tour shows neither masks nor buttons. When editing,
// it strokes a black dashed frame inset by half a pixel and writes the label in an 11-point system
// font. Masks use dashes of 4, buttons dashes of 2.
void tour_paintbox(t_jbox *b, t_object *view, double dash, t_symbol *label) {
    if (patcherview_get_locked(view)) return;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    t_rect r{};
    jbox_get_rect_for_view(&b->b_ob, view, &r);
    double dashes[2] = {dash, dash};
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_set_dash(g, dashes, 2, 0);
    jgraphics_rectangle(g, 0.5, 0.5, r.width - 1, r.height - 1);
    jgraphics_stroke(g);
    jgraphics_set_dash(g, nullptr, 0, 0);
    if (!label || !label->name[0]) return;
    t_jfont *f = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 11);
    t_jtextlayout *t = jtextlayout_create();
    if (f && t) {
        jtextlayout_set(t, label->name, f, 0, 0, r.width, r.height, static_cast<t_jgraphics_text_justification>(36),
                        JGRAPHICS_TEXTLAYOUT_NOWRAP);
        jtextlayout_draw(t, g);
    }
    if (t) jtextlayout_destroy(t);
    jfont_destroy(f);
}
void tourmask_paint(t_tourmask *x, t_object *view) { tour_paintbox(&x->b, view, 4, x->command); }
void tourbutton_paint(t_tourbutton *x, t_object *view) { tour_paintbox(&x->b, view, 2, x->identifier); }

// Always answers 1, so clicks on a mask box are taken whether or not it sends its command. The
// guide hears the notification because guide_setupmasks attaches it to each mask.
long tourmask_mousedown(t_tourmask *x, t_object *, t_pt, long) {
    if (x->clickenabled) object_notify(x, S("tourmask_mousedown"), x->command);
    return 1;
}
// Reached only from the holder's mouseDown over a hole. It notifies even when clickenabled is 0.
void tourmask_toolbarmousedown(t_tourmask *x, t_object *, t_pt, long) {
    object_notify(x, S("tourmask_mousedown"), x->command);
}
// The guide ignores "tour_mousedown"; only the release in tourbutton_mouseup leads to an action.
long tourbutton_mousedown(t_tourbutton *x, t_object *, t_pt, long) {
    object_notify(x, S("tour_mousedown"), x->identifier);
    return 1;
}
void tourbutton_mouseup(t_tourbutton *x, t_object *, t_pt, long) { object_notify(x, S("tour_mouseup"), x->identifier); }
void tourbutton_mouseenter(t_tourbutton *x, t_object *view, t_pt, long) { jmouse_setcursor(view, &x->b.b_ob, 6); }
void tourbutton_mouseleave(t_tourbutton *x, t_object *view, t_pt, long) { jmouse_setcursor(view, &x->b.b_ob, 1); }

// Looks for the guide first in the obex of the patcher now loading, then in the "__tourguide__"
// binding that guide_loadstop sets during fileload. "#P" is pointed at the tour window just while
// thispatcher is made, so its messages address the tour window rather than the stop, and is then
// restored. With no running guide, thispatcher stays null.
void *tourpatcher_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_tourpatcher *>(object_alloc(s_tourpatcher_class));
    if (!x) return nullptr;
    x->thispatcher = nullptr;
    t_object *g = nullptr;
    if (t_object *loading = S("#P")->thing) object_obex_lookup(loading, S("__tourguide__"), &g);
    if (!g) g = S("__tourguide__")->thing;
    auto *guide = reinterpret_cast<t_tourguide *>(g);
    if (guide && s_tourguide_class && object_classname_compare(g, S("tourguide")) && guide->window) {
        t_object *was = S("#P")->thing;
        S("#P")->thing = guide->window;
        x->thispatcher = static_cast<t_object *>(object_new(S("box"), S("thispatcher")));
        S("#P")->thing = was;
    }
    return x;
}
void tourpatcher_free(t_tourpatcher *x) {
    if (x->thispatcher) object_free(x->thispatcher);
}
void tourpatcher_anything(t_tourpatcher *x, t_symbol *s, long argc, t_atom *argv) {
    if (x->thispatcher) object_method_typed(x->thispatcher, s, argc, argv, nullptr);
}

// ---- the guide

void guide_freemasks(t_tourguide *x) {
    // Detaches from every mask before dropping the lists. Deleting a null list does nothing, so
    // this can run on a guide with no stop.
    if (x->maskobjects)
        for (t_object *m : *x->maskobjects) object_detach_byptr(x, m);
    delete x->maskrects;
    delete x->maskobjects;
    delete x->maskcommands;
    x->maskrects = nullptr;
    x->maskobjects = nullptr;
    x->maskcommands = nullptr;
}

// The pointers are cleared before the patcher is freed, so the guide no longer refers to the stop
// patcher, its view or its holder while they go away.
void guide_unloadstop(t_tourguide *x) {
    // The masks are the stop patcher's boxes: let go of them before it goes.
    guide_freemasks(x);
    if (x->stoppatcher) {
        t_object *p = x->stoppatcher;
        x->stoppatcher = nullptr;
        x->stopview = nullptr;
        x->holder = nullptr;
        object_free(p);
    }
    delete x->buttoncommands;
    x->buttoncommands = nullptr;
}

// Answers null when the tour view is missing or its frame is not a PatcherFrameComponent; mask
// placement then finds no toolbar items.
PatcherFrameComponent *guide_frame(t_tourguide *x) {
    juce::Component *frame = nullptr;
    if (x->view) object_method(x->view, S("getframecomponent"), &frame);
    return dynamic_cast<PatcherFrameComponent *>(frame);
}

// Converts the item's screen bounds to frame-local coordinates: an item at screen (520, 140) in a
// frame at (500, 100) gives (20, 40). A missing item, or one of zero width, answers false.
bool command_rect(t_tourguide *x, t_symbol *command, t_rect *out) {
    PatcherFrameComponent *frame = guide_frame(x);
    if (!frame) return false;
    PatcherToolbarItemComponent *item = frame->getToolbarItemForCommand(command);
    if (!item || item->getWidth() == 0) return false;
    const auto sb = item->getScreenBounds();
    const auto fp = frame->getScreenPosition();
    *out = t_rect{static_cast<double>(sb.getX() - fp.x), static_cast<double>(sb.getY() - fp.y),
                  static_cast<double>(sb.getWidth()), static_cast<double>(sb.getHeight())};
    return true;
}

// Calls fn with each box of the patcher and its inner object; boxes without an object are skipped.
template <typename Fn>
void each_box(t_object *patcher, Fn fn) {
    for (t_object *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (t_object *o = jbox_get_object(b)) fn(b, o);
}

// Rebuilds the mask lists for the current stop. A command mask takes the toolbar item's rectangle,
// and its command goes into maskcommands together with its control's enabler or its menu's default
// command. If the item is not shown, the mask is left out entirely. Any other mask takes its box
// rectangle moved by the canvas offset: a box at (10, 20) with the canvas at (100, 50) gives (110,
// 70).
void guide_setupmasks(t_tourguide *x) {
    guide_freemasks(x);
    x->maskrects = new std::vector<t_rect>();
    x->maskobjects = new std::vector<t_object *>();
    x->maskcommands = new std::set<t_symbol *>();
    if (!x->stoppatcher) return;
    each_box(x->stoppatcher, [&](t_object *box, t_object *o) {
        if (object_classname(o) != S("tourmask")) return;
        auto *m = reinterpret_cast<t_tourmask *>(o);
        t_rect r{};
        if (m->command && m->command->name[0]) {
            if (!command_rect(x, m->command, &r)) return;
            x->maskcommands->insert(m->command);
            if (t_jcontrol *c = jcontrol_lookup(m->command)) {
                if (c->enabler) x->maskcommands->insert(c->enabler);
            } else if (t_jmenu *menu = jmenu_lookup(m->command)) {
                if (menu->defaultcommand) x->maskcommands->insert(menu->defaultcommand);
            }
        } else {
            if (x->stopview) jbox_get_rect_for_view(box, x->stopview, &r);
            r.x += x->patcherx;
            r.y += x->patchery;
        }
        x->maskrects->push_back(r);
        x->maskobjects->push_back(o);
        object_attach_byptr_register(x, o, S("box"));
    });
}

// Only command masks follow the toolbar; rectangles taken from boxes keep the canvas offset they
// were given at load.
void guide_updatemasks(t_tourguide *x) {
    if (!x->maskrects || !x->maskobjects) return;
    for (size_t i = 0; i < x->maskobjects->size(); ++i) {
        auto *m = reinterpret_cast<t_tourmask *>((*x->maskobjects)[i]);
        t_rect r{};
        if (m->command && m->command->name[0] && command_rect(x, m->command, &r)) (*x->maskrects)[i] = r;
    }
}

// The name must pass lesson_safename. The tour's folder is searched first, with path set inside
// the condition, and then the search path. The global "__tourguide__" binding points at this guide
// only during fileload, so tourpatcher boxes in the stop can find it. A transparent stop hands its
// locked background to the window and is itself cleared to 0 0 0 0; an opaque stop gives the
// window the tour's bgcolor.
void guide_loadstop(t_tourguide *x, t_symbol *file, long transparent, long lockedit) {
    char name[320];
    std::snprintf(name, sizeof name, "%s", file ? file->name : "");
    if (!name[0] || !lesson_safename(name)) return;
    short path = 0;
    t_fourcc type = 0;
    if (!(x->folder && path_exists(x->folder, name) && (path = x->folder)) &&
        locatefile_extended(name, &path, &type, nullptr, 0) != 0)
        return;
    t_object *was = S("__tourguide__")->thing;
    S("__tourguide__")->thing = &x->ob;
    auto *p = static_cast<t_object *>(fileload(name, path));
    S("__tourguide__")->thing = was;
    if (!p || !jpatcher_is_patcher(p)) return;
    if (transparent) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(p, S("locked_bgcolor"), &ac, &av) == 0 && ac >= 4) {
            object_attr_setvalueof(x->window, S("locked_bgcolor"), ac, av);
            object_attr_setvalueof(x->window, S("editing_bgcolor"), ac, av);
        }
        if (av) sysmem_freeptr(av);
        t_atom clear[4];
        for (auto &a : clear) atom_setfloat(&a, 0);
        object_attr_setvalueof(p, S("locked_bgcolor"), 4, clear);
    } else {
        t_atom c[4];
        atom_setfloat(c, x->bgcolor.red);
        atom_setfloat(c + 1, x->bgcolor.green);
        atom_setfloat(c + 2, x->bgcolor.blue);
        atom_setfloat(c + 3, x->bgcolor.alpha);
        object_attr_setvalueof(x->window, S("locked_bgcolor"), 4, c);
        object_attr_setvalueof(x->window, S("editing_bgcolor"), 4, c);
    }
    // The stored guide is found again by the holder's constructor and by tourpatcher_new.
    object_obex_storeflags(p, S("__tourguide__"), &x->ob, 2); // not owned
    t_dictionary *d = dictionary_new();
    dictionary_appendobject_flags(d, S("ownerview"), x->view, 1);
    t_atom a[3];
    atom_setobj(a, p);
    atom_setsym(a + 1, S("tourholder"));
    atom_setobj(a + 2, d);
    // stoppatcher is set before the view is made. The holder that the view creates reads the guide
    // from this patcher, and guide_setupmasks then needs stopview and patcherx.
    x->stoppatcher = p;
    x->stopview = static_cast<t_object *>(object_new_typed(S("nobox"), S("patcherview"), 3, a));
    object_free(d);
    if (x->stopview) object_attr_setobj(x->stopview, S("owner"), &x->ob);
    object_attr_setlong(p, S("noedit"), lockedit);
    if (x->view) object_attr_setlong(x->view, S("overridelockedcommandenable"), 1);
    x->holder = nullptr;
    if (x->stopview) object_method(x->stopview, S("getholder"), &x->holder);
    if (x->holder && object_classname(x->holder) == S("tourholder")) {
        tourholder_setguide(reinterpret_cast<t_tourholder *>(x->holder), &x->ob);
        t_rect pr{};
        tourholder_getpatcherrect(reinterpret_cast<t_tourholder *>(x->holder), &pr);
        x->patcherx = pr.x;
        x->patchery = pr.y;
        if (auto *c = reinterpret_cast<t_tourholder *>(x->holder)->component) c->repaint();
    }
    guide_setupmasks(x);
    x->buttoncommands = new std::set<t_symbol *>();
    // Attaches to every button for its release notifications. An id such as "pv_zoomin" puts
    // "zoomin" among the commands left enabled.
    each_box(p, [&](t_object *, t_object *o) {
        if (object_classname(o) != S("tourbutton")) return;
        object_attach_byptr_register(x, o, S("box"));
        t_symbol *id = reinterpret_cast<t_tourbutton *>(o)->identifier;
        if (id && !std::strncmp(id->name, "pv_", 3)) x->buttoncommands->insert(S(id->name + 3));
    });
}

// i must index stops; callers check this. Moving from stop 2 to 3 sets direction to -1. The
// window's lock and noedit follow the new stop before the old stop is unloaded and the new one
// loaded.
void guide_gotoindex(t_tourguide *x, long i) {
    const t_tourstop &st = (*x->stops)[static_cast<size_t>(i)];
    x->current = i;
    x->direction = x->lastindex - i;
    x->lastindex = i;
    if (x->window) {
        jpatcher_set_locked(x->window, static_cast<char>(st.locked ? 1 : 0));
        object_attr_setlong(x->window, S("noedit"), st.locked ? 1 : 0);
    }
    guide_unloadstop(x);
    guide_loadstop(x, st.patcher, st.transparent, st.lockedit);
}

// Linear search for the first stop whose id matches. Stops without an id never match a real
// identifier; if no stop matches, only an error line is written.
void guide_gotostop(t_tourguide *x, t_symbol *id) {
    if (x->stops)
        for (size_t i = 0; i < x->stops->size(); ++i)
            if ((*x->stops)[i].id == id) {
                guide_gotoindex(x, static_cast<long>(i));
                return;
            }
    error("no tour stop %s", id ? id->name : "");
}

// Only the window is freed here. Its "free" notification reaches tourguide_notify, which clears
// the guide's pointers and schedules the guide's own free.
void guide_end(t_tourguide *x) {
    if (!x->window) return;
    if (x->view) object_attr_setobj(x->view, S("owner"), nullptr);
    t_object *w = x->window;
    object_free(w);
}

// "prev" and "next" stop at the first and last stop and never wrap. An id with the prefix "pv_"
// sends the rest as a message to the tour view. Any id not handled otherwise is taken as a stop
// id.
void guide_action(t_tourguide *x, t_symbol *id, short, t_atom *) {
    if (!id) return;
    const long n = x->stops ? static_cast<long>(x->stops->size()) : 0;
    if (id == S("prev")) {
        if (x->current >= 1) guide_gotoindex(x, x->current - 1);
    } else if (id == S("end")) {
        guide_end(x);
    } else if (id == S("next")) {
        if (x->current < n - 1) guide_gotoindex(x, x->current + 1);
    } else if (id == S("unlock") || id == S("lock")) {
        if (x->view) patcherview_set_locked(x->view, id == S("lock") ? 1 : 0);
    } else if (id == S("presentation") || id == S("patching")) {
        if (x->view) object_attr_setlong(x->view, S("presentation"), id == S("presentation") ? 1 : 0);
    } else if (id == S("meta_lessons")) {
        if (t_object *p = jpatcher_newdefault())
            if (t_object *v = jpatcher_get_firstview(p)) {
                // A window command answers through a result, so it is sent typed.
                t_atom rv;
                object_method_typed(v, S("lessonbrowser"), 0, nullptr, &rv);
            }
    } else if (id == S("meta_docs")) {
        if (t_object *app = S("kivo")->thing) object_method(app, S("showunibrowser"));
    } else if (!std::strncmp(id->name, "pv_", 3)) {
        if (x->view) object_method(x->view, S(id->name + 3));
    } else {
        guide_gotostop(x, id);
    }
}

// Run deferred after the tour view's rect changes: the holder refits to the frame, then the
// command masks follow the toolbar.
void guide_refit(t_tourguide *x, t_symbol *, short, t_atom *) {
    if (x->holder && object_classname(x->holder) == S("tourholder"))
        tourholder_updateownerrect(reinterpret_cast<t_tourholder *>(x->holder));
    guide_updatemasks(x);
}

// A name starting with '/' is split into its folder and file; any other name is searched for.
// "size" is used only when it holds exactly two numbers. "stops" may be an array or a single
// dictionary. Entries that are not dictionaries still add a default stop with no patcher, and
// guide_loadstop ignores such a stop.
void guide_read(t_tourguide *x) {
    char name[256];
    std::snprintf(name, sizeof name, "%s", x->name ? x->name->name : "");
    short path = 0;
    t_fourcc type = 0;
    t_dictionary *d = nullptr;
    if (!name[0]) return;
    if (name[0] == '/') {
        // A full path name: its folder is where its stops are looked for first.
        char file[256];
        if (path_frompathname(x->name->name, &path, file) != 0) return;
        std::snprintf(name, sizeof name, "%s", file);
    } else if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) {
        return;
    }
    if (dictionary_read(name, path, &d) != 0 || !d) return;
    x->folder = path;
    t_symbol *title = nullptr;
    if (dictionary_getsym(d, S("title"), &title) == 0 && title) x->title = title;
    t_atom_long locked = 1;
    if (dictionary_getlong(d, S("locked"), &locked) == 0) x->locked = static_cast<long>(locked);
    t_jrgba defo{0, 0, 0, 0.4}, defb{0.33, 0.33, 0.31, 1};
    dictionary_getdefjrgba(d, S("overlaycolor"), &x->overlaycolor, &defo);
    dictionary_getdefjrgba(d, S("bgcolor"), &x->bgcolor, &defb);
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, S("size"), &ac, &av) == 0 && ac == 2) {
        x->width = static_cast<long>(atom_getlong(av));
        x->height = static_cast<long>(atom_getlong(av + 1));
    }
    ac = 0;
    av = nullptr;
    t_atom single;
    if (dictionary_entryisatomarray(d, S("stops"))) {
        if (dictionary_getatoms(d, S("stops"), &ac, &av) != 0) ac = 0;
    } else if (dictionary_entryisdictionary(d, S("stops")) && dictionary_getatom(d, S("stops"), &single) == 0) {
        ac = 1;
        av = &single;
    } else {
        ac = 0;
    }
    if (ac > 0) {
        x->stops = new std::vector<t_tourstop>();
        for (long i = 0; i < ac; ++i) {
            t_tourstop st{nullptr, nullptr, 1, 1, 0};
            if (atomisdictionary(av + i)) {
                auto *s = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
                t_symbol *v = nullptr;
                if (dictionary_getsym(s, S("id"), &v) == 0) st.id = v;
                if (dictionary_getsym(s, S("patcher"), &v) == 0) st.patcher = v;
                t_atom_long l = 0;
                if (dictionary_getlong(s, S("locked"), &l) == 0) st.locked = static_cast<long>(l);
                if (dictionary_getlong(s, S("lockedit"), &l) == 0) st.lockedit = static_cast<long>(l);
                // "opaque" 0 makes the stop transparent; any other value makes it opaque.
                if (dictionary_getlong(s, S("opaque"), &l) == 0) st.transparent = l == 0;
            }
            x->stops->push_back(st);
        }
    }
    object_free(d);
}

// Every field after the header is zeroed first, so each pointer, index and flag starts at 0. The
// defaults set next are then overridden by whatever the tour file gives.
void *tourguide_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<t_tourguide *>(object_alloc(s_tourguide_class));
    if (!x) return nullptr;
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_tourguide) - sizeof(t_object));
    x->name = argc >= 1 && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : S("");
    x->width = 800;
    x->height = 600;
    x->title = gensym_tr("Welcome");
    x->locked = 1;
    x->overlaycolor = t_jrgba{0, 0, 0, 0.4};
    x->bgcolor = t_jrgba{0.33, 0.33, 0.31, 1};
    guide_read(x);
    return x;
}

// ending is set first so the holder hides without sliding while the stop is unloaded. The guide
// detaches from the window and view before freeing the window.
void tourguide_free(t_tourguide *x) {
    x->ending = 1;
    guide_unloadstop(x);
    delete x->stops;
    x->stops = nullptr;
    if (x->window) {
        object_detach_byptr(x, x->window);
        if (x->view) object_detach_byptr(x, x->view);
        t_object *w = x->window;
        x->window = nullptr;
        object_free(w);
    }
}

// Runs deferred, so the guide is not freed inside its own notify handler.
void tourguide_free_later(t_tourguide *x, t_symbol *, short, t_atom *) { object_free(x); }

// Does nothing without stops or while a window is already open. The window is locked and
// non-growing, taking its size and title from the tour file. The guide attaches to the window and
// view to hear "free" and "attr_modified". The first stop opens before the start-up flag and
// preference are cleared.
void tourguide_bang(t_tourguide *x) {
    if (!x->stops || x->stops->empty() || x->window) return;
    x->window = jpatcher_new_lockedwindow(dictionary_sprintf("@defrect 0. 0. %ld %ld @title %s @presentation 0",
                                                             x->width, x->height, mayquote(x->title->name)));
    if (!x->window) return;
    jpatcher_set_locked(x->window, static_cast<char>(x->locked ? 1 : 0));
    t_atom a[2];
    atom_setsym(a, S("flags"));
    atom_setsym(a + 1, S("nogrow"));
    object_method_typed(x->window, S("window"), 2, a, nullptr);
    atom_setsym(a, S("exec"));
    object_method_typed(x->window, S("window"), 1, a, nullptr);
    object_attach_byptr_register(x, x->window, S("nobox"));
    object_method(x->window, S("vis"));
    x->view = jpatcher_get_firstview(x->window);
    if (x->view) {
        object_attr_setobj(x->view, S("owner"), &x->ob);
        object_attr_setlong(x->view, S("drawer_cantresize"), 1);
        object_attach_byptr_register(x, x->view, S("nobox"));
    }
    guide_gotoindex(x, 0);
    g_kivo_startuptour = 0;
    preferences_setlong("startuptour", 0);
}

// Replaces the shown stop with "tourtester.kivopat", opaque and editable, without changing
// current.
void tourguide_dblclick(t_tourguide *x) {
    if (!x->window) return;
    guide_unloadstop(x);
    guide_loadstop(x, S("tourtester.kivopat"), 0, 0);
}

// A command named by the stop's buttons or masks gets handled 0, which leaves its usual enabling
// in place. Every other command is reported handled with 0, so the tour window enables it only
// when the stop names or uncovers it.
long tourguide_updatecommand(t_tourguide *x, t_symbol *cmd, long *handled) {
    if ((x->buttoncommands && x->buttoncommands->count(cmd)) || (x->maskcommands && x->maskcommands->count(cmd))) {
        if (handled) *handled = 0;
        return 0;
    }
    if (handled) *handled = 1;
    return 0; // the guide enables nothing of its own
}

// A button's release is deferred because its action may unload the stop patcher that holds the
// sending button. A mask's command goes straight to the tour view. Closing the window clears the
// guide's pointers and defers freeing the guide.
void tourguide_notify(t_tourguide *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (msg == S("tour_mouseup")) {
        defer_low(x, reinterpret_cast<t_deferfn>(guide_action), static_cast<t_symbol *>(data), 0, nullptr);
    } else if (msg == S("tourmask_mousedown")) {
        auto *cmd = static_cast<t_symbol *>(data);
        if (x->view && cmd && cmd->name[0]) object_method(x->view, cmd);
    } else if (msg == S("free") && sender == x->window) {
        x->window = nullptr;
        x->view = nullptr;
        x->ending = 1;
        defer_low(x, reinterpret_cast<t_deferfn>(tourguide_free_later), nullptr, 0, nullptr);
    } else if (msg == S("attr_modified") && sender == x->view && data) {
        auto *name = static_cast<t_symbol *>(object_method(data, S("getname")));
        if (name == S("rect")) defer_low(x, reinterpret_cast<t_deferfn>(guide_refit), nullptr, 0, nullptr);
    }
}


// The C interface is the library's, though defined in this file's namespace.
#pragma GCC visibility push(default)
extern "C" {

unsigned char *tourguide_startupflag(void) { return &g_kivo_startuptour; }

// Answers the running guide, which frees itself when its window closes, or null after freeing a
// guide that opened no window.
void *kivo_showtour(void *, t_symbol *tourname) {
    if (!tourname) return nullptr;
    t_atom a;
    atom_setsym(&a, tourname);
    auto *tour = static_cast<t_object *>(object_new_typed(gensym("box"), gensym("tourguide"), 1, &a));
    if (!tour) return nullptr;
    object_method(tour, gensym("bang"));
    // A tour that opened no window (no file, no stops) has nothing to free it.
    if (!reinterpret_cast<t_tourguide *>(tour)->window) {
        object_free(tour);
        return nullptr;
    }
    return tour;
}

// Runs once. "tourholder" is registered among nobox classes, since the stop's patcherview makes it
// by name. The two box classes take a dictionary argument and default to a 50 x 50 patching_rect.
// "tourbutton" sent to a guide runs guide_action directly.
void tourguide_initclass(void) {
    if (s_tourguide_class) return;
    t_class *c = class_new("tourguide", as_method(tourguide_new), as_method(tourguide_free), sizeof(t_tourguide),
                           nullptr, AT_GIMME, 0);
    class_addmethod(c, as_method(tourguide_dblclick), "dblclick", 0);
    class_addmethod(c, as_method(tourguide_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(tourguide_bang), "bang", 0);
    class_addmethod(c, as_method(tourguide_updatecommand), "updatecommand", AT_CANT, 0);
    class_addmethod(c, as_method(guide_action), "tourbutton", AT_CANT, 0);
    class_register(S("box"), c);
    s_tourguide_class = c;

    c = class_new("tourholder", as_method(tourholder_new), as_method(tourholder_free), sizeof(t_tourholder), nullptr,
                  AT_GIMME, 0);
    class_addmethod(c, as_method(tourholder_vis), "vis", 0);
    class_addmethod(c, as_method(tourholder_invis), "invis", 0);
    class_addmethod(c, as_method(tourholder_getrect), "getrect", AT_CANT, 0);
    class_addmethod(c, as_method(tourholder_getpatcherrect), "getpatcherrect", AT_CANT, 0);
    class_addmethod(c, as_method(tourholder_setrect), "setrect", AT_CANT, 0);
    class_addmethod(c, as_method(tourholder_getdefaultfocuscomponent), "getdefaultfocuscomponent", AT_CANT, 0);
    class_addmethod(c, as_method(tourholder_getcomponentpeer), "getcomponentpeer", AT_CANT, 0);
    class_addmethod(c, as_method(tourholder_paintsbackground), "paintsbackground", AT_CANT, 0);
    class_addmethod(c, as_method(tourholder_helpok), "helpok", AT_CANT, 0);
    class_addmethod(c, as_method(tourholder_setguide), "setguide", AT_CANT, 0);
    class_addmethod(c, as_method(tourholder_notify), "notify", AT_CANT, 0);
    class_register(S("nobox"), c);
    s_tourholder_class = c;

    auto box_class = [](const char *name, method mnew, method mfree, long size) {
        t_class *k = class_new(name, mnew, mfree, size, nullptr, AT_GIMME, 0);
        k->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(k, 0);
        class_attr_addattr_parse(k, "patching_rect", "default", S("float64"), 0, "0. 0. 50. 50.");
        return k;
    };
    c = box_class("tourmask", as_method(tourmask_new), as_method(tourmask_free), sizeof(t_tourmask));
    class_addmethod(c, as_method(tourmask_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(tourmask_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(tourmask_toolbarmousedown), "toolbarmousedown", AT_CANT, 0);
    class_addattr(c, attr_offset_new("command", S("symbol"), 0, nullptr, nullptr, offsetof(t_tourmask, command)));
    class_attr_addattr_parse(c, "command", "save", S("long"), 0, "1");
    class_addattr(c, attr_offset_new("clickenabled", S("char"), 0, nullptr, nullptr, offsetof(t_tourmask, clickenabled)));
    class_attr_addattr_parse(c, "clickenabled", "save", S("long"), 0, "1");
    class_attr_addattr_parse(c, "clickenabled", "style", S("symbol"), 0, "onoff");
    class_register(S("box"), c);
    s_tourmask_class = c;

    c = box_class("tourbutton", as_method(tourbutton_new), as_method(tourbutton_free), sizeof(t_tourbutton));
    class_addmethod(c, as_method(tourbutton_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(tourbutton_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(tourbutton_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(tourbutton_mouseenter), "mouseenter", AT_CANT, 0);
    class_addmethod(c, as_method(tourbutton_mouseleave), "mouseleave", AT_CANT, 0);
    class_addattr(c, attr_offset_new("identifier", S("symbol"), 0, nullptr, nullptr, offsetof(t_tourbutton, identifier)));
    class_attr_addattr_parse(c, "identifier", "save", S("long"), 0, "1");
    class_register(S("box"), c);
    s_tourbutton_class = c;

    c = class_new("tourpatcher", as_method(tourpatcher_new), as_method(tourpatcher_free), sizeof(t_tourpatcher),
                  nullptr, AT_GIMME, 0);
    class_addmethod(c, as_method(tourpatcher_anything), "anything", AT_GIMME, 0);
    class_register(S("box"), c);
    s_tourpatcher_class = c;
}

// Test access: the guide's state.
long tourguide_current(t_object *guide) { return guide ? reinterpret_cast<t_tourguide *>(guide)->current : -1; }
// A guide without stops counts 0.
long tourguide_stopcount(t_object *guide) {
    auto *x = reinterpret_cast<t_tourguide *>(guide);
    return x && x->stops ? static_cast<long>(x->stops->size()) : 0;
}
// w and h must both be valid pointers; a null guide writes 0 to each.
void tourguide_size(t_object *guide, long *w, long *h) {
    auto *x = reinterpret_cast<t_tourguide *>(guide);
    *w = x ? x->width : 0;
    *h = x ? x->height : 0;
}
t_object *tourguide_window(t_object *guide) { return guide ? reinterpret_cast<t_tourguide *>(guide)->window : nullptr; }
t_object *tourguide_view(t_object *guide) { return guide ? reinterpret_cast<t_tourguide *>(guide)->view : nullptr; }
// Runs the action at once, not deferred as a button release is.
void tourguide_act(t_object *guide, t_symbol *id) {
    if (guide) guide_action(reinterpret_cast<t_tourguide *>(guide), id, 0, nullptr);
}

} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_docs_tourguide
