/*
 * The colour well ("colorwell"): a small box that shows one colour, or a
 * two-colour fill, as a disc or as a recoloured drawing, and opens the
 * colour popup when clicked. It changes no other object: its clients (the
 * data view's colour cells, say) hear every edit as a notification.
 *
 * Invariants:
 * - `popup` is the open popup, or null; the popup and the well are
 *   attached to each other, so the well hears the popup's "free".
 * - `proxy` is the colour-panel proxy, made by "picker" and freed when the
 *   popup closes or the well is freed (null when the panel is not built).
 * - The component holder is a safe pointer: the view that shows the
 *   component owns it and may delete it at any time.
 * - `caption` is owned; null when the caption class is not there.
 *
 * States of the popup: absent --showpopup--> open --showpopup / free /
 * popuphiding--> absent (popupclosetime set). A click within 500 ms of a
 * close does not reopen, so the click that closed it from outside is not
 * taken as a new request.
 *
 * Main thread only.
 */
#include "objects/colorwell_internal.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "boxes/jbox_internal.h"
#include "graphics/jfill_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jgraphics_juce.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/jsvg_juce.h"
#include "kivo/kivo.h"
#include "ui/leak_detector.h"

namespace kivo_colorwell {
namespace {

using kivo::obex::as_method;

t_symbol *cw_sym(const char *s) { return gensym(s); }

class ColorWellComponent;

// Each attribute registered in impl_colorwell_initclass reads or writes one of these fields by its
// offset, and both "colorattrname" and "label" map onto colorattrname, so setting either one
// replaces the same symbol.
struct t_colorwell {
    t_jbox b;
    juce::Component::SafePointer<ColorWellComponent> *component; // owned holder, or null
    // The view this well is attached to through patcherview_vis. It is cleared on
    // patcherview_invis, on that view's "free" notice and when the well is freed.
    t_object *visibleview;
    t_symbol *colorattrname;
    t_object *proxy; // owned, or null
    // Passed as the second argument when the colour popup is made; it defaults to 4.
    t_atom_long popupoffset;
    // Read only by ColorWellComponent::getPreview, which runs when a component is made; it names
    // the drawing "cp_NAME.svg".
    t_symbol *preview;
    // Copied into each new component, where it tints the editing highlight and replaces the white
    // parts of the drawing.
    t_jrgba bgcolor;
    // Written by proxy_changed through the attribute system, so colour_set repaints the component
    // for each colour the panel reports.
    t_jrgba pickercolor;
    t_fillspec fill; // "filltype" is fill.gradient
    t_symbol *dragrole;
    // Dragging starts only when this is set and the drag_describe hook gives a non-empty
    // description.
    char draggable;
    // Chooses whether the component paints the whole fill spec or only fill.color, and which flags
    // value the popup is made with.
    char isfillattr;
    t_symbol *captiontext;
    t_object *caption; // owned, or null
    t_object *captionview;
    t_object *popup;
    t_symbol *stylemapname;
    // The millisecond counter at the last popup close; showColorPopup ignores clicks until more
    // than 500 ms have passed since it.
    double popupclosetime;
    // The popup's anchor in screen coordinates, with width and height still in canvas units;
    // follow compares only its x against the current position.
    t_rect lastrect;
};

t_class *g_colorwell_class = nullptr;

double now_ms() { return juce::Time::getMillisecondCounterHiRes(); }

// Each component is clamped to 0..1, then scaled and rounded to a byte: 0.5 gives lround(127.5) =
// 128, 1.2 gives 255 and -0.1 gives 0.
juce::Colour to_colour(const t_jrgba &c) {
    auto byte = [](double v) { return static_cast<juce::uint8>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
}

void interface_colour_or(const char *name, t_jrgba *c) {
    // The lookup writes into a copy, so when it fails (non-zero result) the caller's fallback
    // colour stays as it was.
    t_jrgba got = *c;
    if (jcolor_getcolor(cw_sym(name), &got, nullptr) == 0) *c = got;
}

// ---- the component

class ColorWellComponent : public juce::Component {
public:
    // Copies of the box's background and fill are taken here; only the fill is later replaced,
    // through setSpec.
    explicit ColorWellComponent(t_colorwell *owner) : box(owner) {
        background = owner->bgcolor;
        spec = owner->fill;
        getPreview();
        // The component takes clicks itself and no child takes them, so every press, drag and
        // release reaches the handlers below.
        setInterceptsMouseClicks(true, false);
    }

    void setSpec(const t_fillspec &s) {
        spec = s;
        repaint();
    }

    // Returns whether the flag changed.
    bool setEditing(bool on, bool paintNow) {
        // An unchanged flag returns false at once and does not repaint.
        if (editing == on) return false;
        editing = on;
        if (paintNow) repaint();
        return true;
    }

    void mouseEnter(const juce::MouseEvent &) override {
        mouseOver = true;
        // The caption is shown through the box's "showcaption" method, which does nothing unless a
        // caption object, a non-empty text and a visible view are all present.
        object_method(&box->b.b_ob, cw_sym("showcaption"));
        repaint();
    }

    void mouseExit(const juce::MouseEvent &) override {
        mouseOver = false;
        object_method(&box->b.b_ob, cw_sym("hidecaption"));
        repaint();
    }

    void mouseDown(const juce::MouseEvent &e) override {
        pressed = true;
        dragging = false;
        // The press point is kept for paint, which darkens the colour only when the press lies in
        // the left two thirds of the width.
        downX = e.x;
        downY = e.y;
        object_method(&box->b.b_ob, cw_sym("hidecaption"));
        repaint();
    }

    void mouseDrag(const juce::MouseEvent &e) override {
        // A drag starts at most once per press, and only after the mouse has moved at least 5
        // pixels from where the drag began.
        if (dragging || e.getDistanceFromDragStart() < 5) return;
        const juce::String description = getDragSourceDescription();
        auto *container = juce::DragAndDropContainer::findParentDragContainerFor(this);
        // With no description, no drag container, or a drag already running, the gesture stays a
        // plain press and mouseUp opens the popup.
        if (description.isEmpty() || !container || container->isDragAndDropActive()) return;
        if (mouseOver) {
            mouseOver = false;
            repaint();
        }
        const int h = getHeight();
        // The drag image is a square as tall as the component, at least 1 by 1 pixel. The
        // component is painted over a dark grey and made 90% opaque.
        juce::Image image(juce::Image::ARGB, std::max(1, h), std::max(1, h), true);
        {
            juce::Graphics g(image);
            g.fillAll(juce::Colour(83, 88, 95));
            paintEntireComponent(g, false);
        }
        image.multiplyAllAlphas(0.9f);
        // This is set before the drag starts, so the mouseUp that ends the drag returns early
        // instead of opening the popup.
        dragging = true;
        container->startDragging(description, this, juce::ScaledImage(image), true, nullptr, &e.source);
    }

    void mouseUp(const juce::MouseEvent &) override {
        pressed = false;
        repaint();
        if (dragging) {
            dragging = false;
            return;
        }
        showColorPopup();
    }

    void paint(juce::Graphics &g) override {
        const float h = static_cast<float>(getHeight());
        // The disc or drawing fills a square inset by 3 on each side and sized from the height
        // alone: a height of 20 gives the square 3, 3, 14, 14.
        const juce::Rectangle<float> r(3, 3, h - 6, h - 6);
        // The colour is read live from the box, while fill painting uses the component's own spec
        // copy.
        juce::Colour c = to_colour(box->fill.color);
        // With a width of 100 the limit is 67, so a press at x = 60 darkens the colour and a press
        // at x = 70 does not.
        if (pressed && downX <= 0.67 * getWidth()) c = c.darker(0.5f);
        if (!drawable) {
            if (box->isfillattr) {
                juce::FillType fill;
                jgraphics_filltype_from_fillspec(&spec, 0, 0, h - 6, h - 6, fill);
                g.setFillType(fill);
            } else {
                g.setColour(c);
            }
            g.fillEllipse(r);
            return;
        }
        if (editing) {
            g.setColour(to_colour(background).darker(0.4f));
            g.fillRect(juce::Rectangle<float>(0, 0, h, h));
        }
        // The remapper keeps its maps between calls, so they are cleared and rebuilt on each paint
        // from the current colour and fill.
        remapper->clear();
        const juce::Colour black = juce::Colours::black;
        // An opaque plain colour simply replaces the black parts of the drawing.
        if (!box->isfillattr && c.getAlpha() == 255) {
            remapper->setMapColor(black, c);
        } else if (c.getAlpha() != 255) {
            // A hard split between the colour over white and over black
            // shows its opacity.
            t_dictionary *d = dictionary_new();
            // Both stops are the colour laid over an opaque base and written with alpha 1, so each
            // half is opaque. The two points differ by only 0.02 in their second coordinate, which
            // makes the change between the stops narrow.
            const juce::Colour onWhite = juce::Colours::white.overlaidWith(c), onBlack = juce::Colours::black.overlaidWith(c);
            auto put = [d](const char *key, juce::Colour col) {
                t_atom a[4];
                atom_setfloat(a, col.getFloatRed());
                atom_setfloat(a + 1, col.getFloatGreen());
                atom_setfloat(a + 2, col.getFloatBlue());
                atom_setfloat(a + 3, 1.0);
                dictionary_appendatoms(d, cw_sym(key), 4, a);
            };
            dictionary_appendsym(d, cw_sym("type"), cw_sym("gradient"));
            put("color1", onWhite);
            put("color2", onBlack);
            dictionary_appendfloat(d, cw_sym("angle"), 270);
            dictionary_appendfloat(d, cw_sym("proportion"), 0.5);
            t_atom p[2];
            atom_setfloat(p, 0.5);
            atom_setfloat(p + 1, 0.49);
            dictionary_appendatoms(d, cw_sym("pt1"), 2, p);
            atom_setfloat(p + 1, 0.51);
            dictionary_appendatoms(d, cw_sym("pt2"), 2, p);
            remapper->setMapDictionary(black, d, h - 6, h - 6);
        } else {
            // An opaque colour on a fill attribute maps black to the full fill spec, turned into a
            // dictionary and sized to the drawing's square.
            t_dictionary *d = dictionary_new();
            fillspec_setdictionary(&spec, d);
            remapper->setMapDictionary(black, d, h - 6, h - 6);
        }
        // The white parts of the drawing take a brightened background, whatever branch mapped the
        // black parts.
        remapper->setMapColor(juce::Colours::white, to_colour(background).brighter(0.8f));
        // The remapped copy is a new drawable owned here. A null result draws nothing.
        std::unique_ptr<juce::Drawable> copy(remapper->copyAndRemap());
        if (copy) copy->drawWithin(g, r, juce::RectanglePlacement::centred, 1.0f);
    }

    // Loads the drawing named by "preview" ("cp_NAME.svg"); without one the
    // well paints its disc.
    void getPreview() {
        // Both are cleared before loading, so a missing name or a failed load leaves the component
        // painting its disc.
        drawable = nullptr;
        remapper.reset();
        t_symbol *p = box->preview;
        if (!p || !*p->name) return;
        juce::Drawable *d = nullptr;
        // A preview named "swatch", for example, loads "cp_swatch.svg".
        jsvg_load_drawable(gensym(("cp_" + std::string(p->name) + ".svg").c_str()), &d);
        if (!d) return;
        drawable = d;
        remapper = std::make_unique<DrawableRemapper>(d);
    }

    void showColorPopup() {
        object_method(&box->b.b_ob, cw_sym("hidecaption"));
        // If the popup closed at 10 000 ms, a click at 10 300 (300 later) opens nothing, while a
        // click at 10 600 sends "showpopup". A gap of exactly 500 also opens nothing.
        if (now_ms() - box->popupclosetime > 500) object_method(&box->b.b_ob, cw_sym("showpopup"));
    }

    juce::String getDragSourceDescription() {
        // An empty string means "no drag": it is returned when dragging is off, when the hook is
        // absent or when the hook returns null.
        if (!box->draggable || !g_colorwell_hooks.drag_describe) return {};
        const char *text = g_colorwell_hooks.drag_describe(&box->b.b_ob);
        return text ? juce::String::fromUTF8(text) : juce::String();
    }

    bool isEditing() const { return editing; }

private:
    t_colorwell *box;
    juce::Drawable *drawable = nullptr; // owned by the drawing cache
    std::unique_ptr<DrawableRemapper> remapper;
    t_jrgba background{};
    t_fillspec spec{};
    bool pressed = false, mouseOver = false, editing = false, dragging = false;
    int downX = 0, downY = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ColorWellComponent)
};

// Null when no view ever took a component, or when the view has since deleted the one held here,
// because the safe pointer empties itself then.
ColorWellComponent *component_of(t_colorwell *x) { return x->component ? x->component->getComponent() : nullptr; }

void set_editing(t_colorwell *x, bool on, bool paint) {
    if (ColorWellComponent *c = component_of(x)) c->setEditing(on, paint);
}

void repaint_component(t_colorwell *x) {
    if (ColorWellComponent *c = component_of(x)) c->repaint();
}

// ---- the colour panel link

void release_proxy(t_colorwell *x) {
    // The field is cleared before anything else, so calls made while the proxy is disabled and
    // freed see no proxy. It is disabled with a null colour before it is freed.
    t_object *p = x->proxy;
    x->proxy = nullptr;
    if (!p) return;
    if (g_colorwell_hooks.proxy_enable) g_colorwell_hooks.proxy_enable(p, nullptr, 0);
    object_free(p);
}

// Run later by defer_low with the stopped proxy as its object, outside the proxy's own
// notification.
void free_stopped_proxy(t_object *proxy, t_symbol *, short, t_atom *) { object_free(proxy); }

void proxy_changed(void *userdata, long kind, const t_jrgba *colour) {
    auto *x = static_cast<t_colorwell *>(userdata);
    // A kind of 4 ends the link: clients hear "colorwell_stop", the editing look is cleared, and
    // the proxy is set to be freed later without being disabled first.
    if (kind == 4) {
        object_notify(x, cw_sym("colorwell_stop"), nullptr);
        set_editing(x, false, true);
        // The stopped proxy is told from inside its own notification: it is
        // freed once that returns, not left behind.
        if (t_object *p = x->proxy)
            defer_low(p, reinterpret_cast<t_deferfn>(reinterpret_cast<void (*)()>(free_stopped_proxy)), nullptr, 0,
                      nullptr);
        // Cleared at once, so a following "picker" makes a new proxy while the old one waits to be
        // freed.
        x->proxy = nullptr;
        return;
    }
    // The last colour of a change belongs inside its transaction: it is
    // applied before the end is told.
    if (kind == 1) object_notify(x, cw_sym("colorwell_begintransaction"), nullptr);
    // Kinds 1 to 3 apply a non-null colour through the "pickercolor" attribute, so its setter
    // repaints. Any kind outside 1 to 4 does nothing.
    if (kind >= 1 && kind <= 3 && colour) {
        t_jrgba c = *colour;
        object_attr_setjrgba(&x->b.b_ob, cw_sym("pickercolor"), &c);
    }
    if (kind == 3) object_notify(x, cw_sym("colorwell_endtransaction"), nullptr);
}

void colorwell_picker(t_colorwell *x, long show, t_jrgba *colour) {
    // The proxy is made lazily on the first call, and only when the proxy_new hook exists.
    if (!x->proxy && g_colorwell_hooks.proxy_new) x->proxy = g_colorwell_hooks.proxy_new(proxy_changed, x);
    // Without a colour argument, the panel is given the well's current fill.color.
    t_jrgba c = colour ? *colour : x->fill.color;
    if (x->proxy && g_colorwell_hooks.proxy_enable) g_colorwell_hooks.proxy_enable(x->proxy, &c, show);
    // The editing look is turned on even when no proxy could be made.
    set_editing(x, true, true);
}

// ---- messages

void colorwell_updatecolor(t_colorwell *x, t_jrgba *colour) {
    // The component gets the current fill, clients hear "colorchange" with a pointer to it, and
    // the panel is updated without being shown. That call also makes the proxy if none exists.
    if (ColorWellComponent *c = component_of(x)) c->setSpec(x->fill);
    object_notify(x, cw_sym("colorchange"), &x->fill);
    colorwell_picker(x, 0, colour);
}

// store and notify are independent: with store 0 the spec is only displayed and x->fill is kept.
// With notify set, "colorchanged" goes out with no data.
void colorwell_set(t_colorwell *x, t_fillspec *spec, long store, long notify) {
    if (!spec) return;
    if (ColorWellComponent *c = component_of(x)) c->setSpec(*spec);
    if (store) x->fill = *spec;
    if (notify) object_notify(x, cw_sym("colorchanged"), nullptr);
}

void colorwell_get(t_colorwell *x, t_fillspec *out) {
    if (out) *out = x->fill;
}

void colorwell_colornotify(t_colorwell *x, t_symbol *s) {
    // Relays any notification name to this well's clients; a null name is ignored.
    if (s) object_notify(x, s, nullptr);
}

void colorwell_showcaption(t_colorwell *x) {
    if (!x->caption || !x->captiontext || !*x->captiontext->name || !x->visibleview) return;
    t_rect pr{}, vr{};
    jbox_get_patching_rect(&x->b.b_ob, &pr);
    patcherview_get_rect(x->visibleview, &vr);
    // Box and view offsets are added, and the height runs from the box's top to the view's bottom:
    // a box at y 40 in a view at y 100 that is 300 tall gives ry 140 and rh 260.
    const double rx = pr.x + vr.x, ry = pr.y + vr.y, rh = vr.height - pr.y;
    t_jrgba bg{0.2, 0.2, 0.2, 1};
    // When the interface colour is not found, the caption background stays the dark grey given
    // here.
    interface_colour_or("formatpalette_background", &bg);
    using ShowFn = void (*)(t_object *, t_object *, double, double, double, double, const char *, t_jrgba *,
                            t_jrgba *, long, long);
    t_symbol *show = cw_sym("show");
    // The caption's "show" is called through its method pointer and receiver, with two doubles for
    // position, two for size, the text, a null colour and the background.
    method m = object_method_direct_getmethod(x->caption, show);
    t_object *receiver = object_method_direct_getobject(x->caption, show);
    if (m && receiver)
        reinterpret_cast<ShowFn>(reinterpret_cast<void (*)()>(m))(receiver, x->captionview, rx, ry, pr.width, rh,
                                                                   x->captiontext->name, nullptr, &bg, 1, 1);
}

void colorwell_hidecaption(t_colorwell *x) {
    if (x->caption) object_method(x->caption, cw_sym("hide"));
}

// The rectangle the popup hangs from: the well in its patcher's first view,
// its corner on the screen.
bool anchor_rect(t_colorwell *x, t_rect *out) {
    // The patcher's first view is tried before the visible one. It returns false when there is no
    // view or the rectangle lookup fails (non-zero).
    t_object *view = x->b.b_patcher ? jpatcher_get_firstview(x->b.b_patcher) : nullptr;
    if (!view) view = x->visibleview;
    if (!view || jbox_get_rect_for_view(&x->b.b_ob, view, out)) return false;
    double sx = 0, sy = 0;
    // Only the top-left corner is moved to screen coordinates. Width and height stay as canvas
    // values.
    patcherview_canvas_to_screen(view, out->x, out->y, &sx, &sy);
    out->x = sx;
    out->y = sy;
    return true;
}

void colorwell_showpopup(t_colorwell *x) {
    // An open popup makes this call a close: the field is cleared before the popup is freed.
    if (x->popup) {
        t_object *p = x->popup;
        x->popup = nullptr;
        object_free(p);
        return;
    }
    // The flags value depends only on isfillattr.
    const long flags = x->isfillattr ? 11 : 3;
    auto *popup = static_cast<t_object *>(
        object_new(cw_sym("nobox"), cw_sym("colorpopup"), &x->b.b_ob, static_cast<t_ptr_int>(x->popupoffset), flags));
    if (!popup) return;
    t_rect anchor{};
    // The anchor starts zeroed and is used whatever anchor_rect returns.
    anchor_rect(x, &anchor);
    // Seeds the position that follow compares against.
    x->lastrect = anchor;
    object_method(popup, cw_sym("show"), nullptr, x->captionview, &anchor);
    object_notify(x, cw_sym("popupshowing"), nullptr);
    set_editing(x, true, true);
    // The popup is recorded last, after it has been shown and clients have been told.
    x->popup = popup;
}

void popup_closed(t_colorwell *x) {
    x->popup = nullptr;
    // Stamps the close time for the 500 ms click guard and ends the panel link together with the
    // popup.
    x->popupclosetime = now_ms();
    release_proxy(x);
}

// The popup follows the well sideways (a vertical scroll leaves it). The
// well's place on the screen is compared, as a scroll moves the canvas
// under the view without changing the box's own rectangle.
void follow(t_colorwell *x) {
    t_rect r{};
    // Needs an open popup and a visible view whose rectangle can be read; otherwise nothing moves.
    if (!x->popup || !x->visibleview || jbox_get_rect_for_view(&x->b.b_ob, x->visibleview, &r)) return;
    double sx = 0, sy = 0;
    patcherview_canvas_to_screen(x->visibleview, r.x, r.y, &sx, &sy);
    // Only horizontal movement counts; an unchanged x leaves the popup and lastrect as they are.
    if (sx == x->lastrect.x) return;
    x->lastrect = {sx, sy, r.width, r.height};
    colorpopup_moveto(x->popup, x->lastrect);
}

t_kivo_err colorwell_notify(t_colorwell *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    if (msg == cw_sym("free")) {
        // Any "free" notice clears the editing look without repainting.
        set_editing(x, false, false);
        // The popup's "free" is handled completely here and does not go on to jbox_notify.
        if (sender && sender == x->popup) {
            popup_closed(x);
            return KIVO_ERR_NONE;
        }
        if (sender && sender == x->visibleview) x->visibleview = nullptr;
    } else if (msg == cw_sym("popuphiding")) {
        popup_closed(x);
    } else if (msg == cw_sym("attr_modified") && sender && sender == x->visibleview && x->popup) {
        t_symbol *name = data ? static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), cw_sym("getname")))
                              : nullptr;
        if (name == cw_sym("rect") || name == cw_sym("visiblecanvasrect")) follow(x);
    }
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

void colorwell_newpatcherview(t_colorwell *x, t_object *view) {
    auto *c = new ColorWellComponent(x);
    c->setVisible(true);
    // The view is asked to contain the component; having no parent afterwards means it did not
    // take it.
    object_method(view, cw_sym("setcontainedcomponent"), x, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        delete c;
        return;
    }
    // A single holder is used: each accepted component replaces the previous pointer, so set,
    // repaint and editing reach only the latest one.
    if (!x->component) x->component = new juce::Component::SafePointer<ColorWellComponent>();
    *x->component = c;
}

// Nothing is needed here: the view deletes its component, and the safe pointer then reads null.
void colorwell_freepatcherview(t_colorwell *, t_object *) {}

void colorwell_vis(t_colorwell *x, t_object *view) {
    if (!view) return;
    // The well stays attached to one view at a time, so it hears that view's "free" and attribute
    // changes.
    if (x->visibleview && x->visibleview != view) object_detach_byptr(x, x->visibleview);
    object_attach_byptr_register(x, view, cw_sym("nobox"));
    x->visibleview = view;
}

void colorwell_invis(t_colorwell *x, t_object *view) {
    // A view that is not the current one is ignored.
    if (!view || view != x->visibleview) return;
    object_detach_byptr(x, view);
    x->visibleview = nullptr;
}

void *colorwell_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_colorwell *>(object_alloc(g_colorwell_class));
    if (!x) return nullptr;
    // Every field is set before jbox_new, so if that fails the free method run by object_free
    // finds only nulls and defaults.
    x->component = nullptr;
    x->visibleview = nullptr;
    x->colorattrname = cw_sym("color");
    x->proxy = nullptr;
    x->popupoffset = 4;
    x->preview = cw_sym("");
    x->bgcolor = {0, 0, 0, 0};
    x->pickercolor = {0, 0, 0, 1};
    x->fill = {};
    // The default fill is a black colour with a white-to-black gradient at 270 and proportion 0.5.
    x->fill.angle = 270;
    x->fill.proportion = 0.5;
    x->fill.color = {0, 0, 0, 1};
    x->fill.color1 = {1, 1, 1, 1};
    x->fill.color2 = {0, 0, 0, 1};
    x->dragrole = cw_sym("");
    x->draggable = 0;
    x->isfillattr = 0;
    x->captiontext = cw_sym("");
    x->caption = nullptr;
    x->captionview = nullptr;
    x->popup = nullptr;
    x->stylemapname = cw_sym("");
    x->popupclosetime = 0;
    x->lastrect = {};
    if (jbox_new(&x->b, JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH | JBOX_FLAG_DRAWFIRSTIN, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // The caption is made only when its class is registered; without it, showcaption returns at
    // once.
    if (class_findbyname(cw_sym("nobox"), cw_sym("caption")))
        x->caption = static_cast<t_object *>(object_new(cw_sym("nobox"), cw_sym("caption")));
    // Saved attributes override these defaults once the box exists.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void colorwell_free(t_colorwell *x) {
    release_proxy(x);
    if (x->visibleview) object_detach_byptr(x, x->visibleview);
    x->visibleview = nullptr;
    // The field is cleared before the popup is freed, so a "free" notice from it no longer matches
    // x->popup in colorwell_notify.
    if (t_object *p = x->popup) {
        x->popup = nullptr;
        colorpopup_forgetowner(p);
        object_free(p);
    }
    if (x->caption) object_free(x->caption);
    x->caption = nullptr;
    // Only the holder is deleted; the component belongs to its view.
    delete x->component;
    x->component = nullptr;
    // jbox_free is skipped when b_patcher is null.
    if (x->b.b_patcher) jbox_free(&x->b);
}

// ---- attributes: the colours and the fill repaint the component.

t_kivo_err colour_set(t_colorwell *x, t_object *attr, long ac, t_atom *av) {
    // The standard rgba setter stores the value, then the component repaints; the setter's error
    // is still returned.
    const t_kivo_err err = jgraphics_attr_setrgba(&x->b.b_ob, attr, ac, av);
    repaint_component(x);
    return err;
}

// Writes a number at a byte offset in the box, so one template serves each fill field. The double
// is converted by static_cast, so 1.7 stored in a char becomes 1.
template <typename T, size_t Offset>
t_kivo_err number_set(t_colorwell *x, t_object *, long ac, t_atom *av) {
    // Fewer than one atom, or no atoms, leaves the field unchanged and reports an error.
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    *reinterpret_cast<T *>(reinterpret_cast<char *>(x) + Offset) = static_cast<T>(atom_getfloat(av));
    repaint_component(x);
    return KIVO_ERR_NONE;
}

// A colour attribute is four float64 values that go through colour_set and use the rgba style.
void add_colour(t_class *c, const char *name, size_t offset) {
    class_addattr(c, attr_offset_array_new(name, cw_sym("float64"), 4, 0, nullptr, as_method(colour_set), 0,
                                           static_cast<long>(offset)));
    class_attr_addattr_parse(c, name, "style", cw_sym("symbol"), 0, "rgba");
}

// Plain attributes have no custom getter or setter, so setting one stores the value and does not
// repaint.
void add_plain(t_class *c, const char *name, const char *type, size_t offset) {
    class_addattr(c, attr_offset_new(name, cw_sym(type), 0, nullptr, nullptr, static_cast<long>(offset)));
}

} // namespace

void impl_colorwell_initclass(void) {
    // Repeated calls return here, so the palette, popup and well classes are each set up once.
    if (g_colorwell_class) return;
    // The palette and popup classes are set up before the well's own class.
    colorpalette_classes_init();
    colorpopup_initclass();
    t_class *c = class_new("colorwell", as_method(colorwell_new), as_method(colorwell_free), sizeof(t_colorwell),
                           nullptr, AT_GIMME, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(colorwell_showpopup), "showpopup", 0);
    class_addmethod(c, as_method(colorwell_picker), "picker", AT_CANT, 0);
    class_addmethod(c, as_method(colorwell_updatecolor), "updatecolor", AT_CANT, 0);
    class_addmethod(c, as_method(colorwell_set), "set", AT_CANT, 0);
    class_addmethod(c, as_method(colorwell_get), "get", AT_CANT, 0);
    class_addmethod(c, as_method(colorwell_colornotify), "colornotify", AT_CANT, 0);
    class_addmethod(c, as_method(colorwell_showcaption), "showcaption", 0);
    class_addmethod(c, as_method(colorwell_hidecaption), "hidecaption", 0);
    class_addmethod(c, as_method(colorwell_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(colorwell_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(colorwell_vis), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(colorwell_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(colorwell_notify), "notify", AT_CANT, 0);

    add_plain(c, "colorattrname", "symbol", offsetof(t_colorwell, colorattrname));
    add_plain(c, "label", "symbol", offsetof(t_colorwell, colorattrname));
    add_plain(c, "popupoffset", "long", offsetof(t_colorwell, popupoffset));
    add_plain(c, "preview", "symbol", offsetof(t_colorwell, preview));
    add_colour(c, "bgcolor", offsetof(t_colorwell, bgcolor));
    add_colour(c, "pickercolor", offsetof(t_colorwell, pickercolor));
    // The fill attributes use offsets nested inside the fill field.
    constexpr size_t fill = offsetof(t_colorwell, fill);
    class_addattr(c, attr_offset_new("filltype", cw_sym("char"), 0, nullptr,
                                     as_method(number_set<char, fill + offsetof(t_fillspec, gradient)>),
                                     static_cast<long>(fill + offsetof(t_fillspec, gradient))));
    class_addattr(c, attr_offset_new("angle", cw_sym("float64"), 0, nullptr,
                                     as_method(number_set<double, fill + offsetof(t_fillspec, angle)>),
                                     static_cast<long>(fill + offsetof(t_fillspec, angle))));
    class_addattr(c, attr_offset_new("proportion", cw_sym("float64"), 0, nullptr,
                                     as_method(number_set<double, fill + offsetof(t_fillspec, proportion)>),
                                     static_cast<long>(fill + offsetof(t_fillspec, proportion))));
    add_colour(c, "color1", fill + offsetof(t_fillspec, color1));
    add_colour(c, "color2", fill + offsetof(t_fillspec, color2));
    add_colour(c, "color", fill + offsetof(t_fillspec, color));
    add_plain(c, "dragrole", "symbol", offsetof(t_colorwell, dragrole));
    add_plain(c, "draggable", "char", offsetof(t_colorwell, draggable));
    add_plain(c, "isfillattr", "char", offsetof(t_colorwell, isfillattr));
    add_plain(c, "captiontext", "symbol", offsetof(t_colorwell, captiontext));
    add_plain(c, "captionview", "object", offsetof(t_colorwell, captionview));
    add_plain(c, "popup", "object", offsetof(t_colorwell, popup));
    add_plain(c, "stylemapname", "symbol", offsetof(t_colorwell, stylemapname));
    add_plain(c, "popupclosetime", "float64", offsetof(t_colorwell, popupclosetime));
    class_attr_addattr_parse(c, "patching_rect", "default", cw_sym("float64"), 0, "0. 0. 200. 200.");
    class_register(cw_sym("box"), c);
    g_colorwell_class = c;
}
} // namespace kivo_colorwell

// The public entry point forwards to the namespaced implementation.
void colorwell_initclass(void) { kivo_colorwell::impl_colorwell_initclass(); }
