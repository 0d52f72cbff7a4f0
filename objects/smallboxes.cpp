/*
 * The small box classes: "rectbar" (a bar of named, coloured rectangles
 * that light up under the pointer and toggle on click), "rolodex" (index
 * tabs "*", "A" to "Z", "-") and "closebutton" (a round button with a
 * cross). The rectangle bar draws itself; the other two put a component of
 * the toolkit (ui/smallboxes.h) into each view that shows them.
 *
 * Invariants:
 * - A rectangle bar holds at most kMaxRects - 1 rectangles; the tables
 *   have kMaxRects entries and entries past `count` keep their old state.
 * - `mouseover` is -1 or an index below `count`.
 * - A box's component pointer is a safe pointer: the view that shows the
 *   component owns it and may delete it at any time.
 * - The caption object is owned by its bar; it is null when the caption
 *   class is not there (a run without windows).
 *
 * Main thread only.
 */
#include "objects/smallboxes_internal.h"

#include <algorithm>
#include <cstddef>

#include "boxes/jbox_internal.h"
#include "kernel/classhelp.h"
#include "kernel/obex_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jmenu.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"
#include "ui/jcolor_internal.h"
#include "ui/smallboxes.h"

namespace {

using kivo::obex::as_method;

constexpr long kSmallBoxFlags = JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH; // 67
constexpr int kMaxRects = 50;
constexpr int kNumColours = 8;

t_symbol *sb_sym(const char *s) { return gensym(s); }

// A new small box of class `c`, its own first inlet; `defaults` sets the
// record's own fields before the dictionary's attributes are applied.
template <typename Record, typename Defaults>
void *smallbox_new(t_class *c, long argc, t_atom *argv, Defaults defaults) {
    // Without a dictionary argument no object is made, so the class must be created with
    // CLASS_FLAG_NEWDICTIONARY (see small_box_class).
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<Record *>(object_alloc(c));
    if (!x) return nullptr;
    // A nonzero result from jbox_new means failure; the half-made object is freed and the
    // constructor returns null.
    if (jbox_new(&x->b, kSmallBoxFlags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // Messages that arrive at the box's only inlet go to the object itself, so its own methods
    // (addrect, int, click) receive them.
    x->b.b_firstin = &x->b.b_ob;
    // Defaults are set before the dictionary is processed so that attributes saved with the box
    // override them; in the other order, saved values would be lost.
    defaults(x);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

// Only long and float atoms count as numbers, so addrect rejects a symbol given as an edge or a
// state.
bool sb_isnumber(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

// ---- the rectangle bar

struct t_rectbar {
    t_jbox b;
    t_jrgba colours[kNumColours]; // by state: bgcolor, color, color2..color6, playcolor
    char expand;
    char toggle;
    char playbutton;
    char normalheight;
    double gradient;
    char showcaption;
    // When set, states are asked of this object instead of read from `states`; the toggle in
    // rectbar_mouseup still writes `states`.
    t_object *statesupplier; // borrowed, or null
    t_atom_long mouseover;
    t_atom_long id;
    t_symbol *names[kMaxRects];
    double lefts[kMaxRects];
    double rights[kMaxRects];
    char states[kMaxRects];
    // Live rectangles are indices 0 to count-1; addrect appends at index count.
    int count;
    char pressed;
    t_object *caption; // owned, or null
};

t_class *g_rectbar_class = nullptr;

// The supplier receives "getstate" with the bar's id and the rectangle index packed into
// pointer-sized arguments, and its pointer-sized result is read back as the state.
int rectbar_state(t_rectbar *x, int i) {
    if (x->statesupplier)
        return static_cast<int>(reinterpret_cast<t_atom_long>(object_method(
            x->statesupplier, sb_sym("getstate"), reinterpret_cast<void *>(x->id), reinterpret_cast<void *>(
                                                                                        static_cast<t_atom_long>(i)))));
    return x->states[i];
}

// States outside the colour table's eight entries take the nearest one.
const t_jrgba &rectbar_colour(t_rectbar *x, int state) { return x->colours[std::clamp(state, 0, kNumColours - 1)]; }

// Edges are strict, so for a rectangle from 10 to 20 a pointer at x = 10 or x = 20 is outside it.
// When expand is on, a point below normalheight matches only the rectangle already hovered, so the
// pointer can move down into that expanded bar without losing it. With overlapping rectangles, the
// lowest index wins.
int rectbar_find(t_rectbar *x, t_pt pt) {
    for (int i = 0; i < x->count; ++i) {
        if (!(x->lefts[i] < pt.x && pt.x < x->rights[i])) continue;
        if (x->expand && pt.y > x->normalheight && i != x->mouseover) continue;
        return i;
    }
    return -1;
}

void rectbar_hidecaption(t_rectbar *x) {
    if (x->caption) object_method(x->caption, sb_sym("hide"));
}

// Nothing is shown without a caption object or a view. The rectangle's top-left corner is turned
// from canvas into screen coordinates, and the caption spans the rectangle's width and the box's
// full height.
void rectbar_showcaption(t_rectbar *x, t_object *view, int i) {
    if (!x->caption || !view) return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    double sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, r.x + x->lefts[i], r.y, &sx, &sy);
    const char *text = str_tr("Set to Default Value");
    // Hiding first makes a caption that is already up move to the new rectangle.
    object_method(x->caption, sb_sym("hide"));
    // A direct call: the anchor's four doubles do not fit a message.
    using ShowFn = void (*)(t_object *, t_object *, double, double, double, double, const char *, t_jrgba *,
                            t_jrgba *, long, long);
    t_symbol *show = sb_sym("show");
    method m = object_method_direct_getmethod(x->caption, show);
    t_object *receiver = object_method_direct_getobject(x->caption, show);
    // If the caption class has no direct "show" method, nothing is shown and no error is given.
    if (m && receiver)
        reinterpret_cast<ShowFn>(reinterpret_cast<void (*)()>(m))(receiver, view, sx, sy, x->rights[i] - x->lefts[i],
                                                                   r.height, text, nullptr, nullptr, 1, 0);
}

// The hovered rectangle follows the pointer; `note` (or null) is told
// when it changes.
void rectbar_track(t_rectbar *x, t_object *view, t_pt pt, t_symbol *note, bool press) {
    // When the hovered rectangle has not changed, a press still repaints the box, but no
    // notification is sent and the caption is left as it is.
    const int i = rectbar_find(x, pt);
    if (i == x->mouseover) {
        if (press) jbox_redraw(&x->b);
        return;
    }
    x->mouseover = i;
    if (note) object_notify(x, note, view);
    jbox_redraw(&x->b);
    // The caption appears only over a rectangle whose state is nonzero, that is, one that is drawn
    // even without hover.
    if (x->showcaption && i >= 0 && rectbar_state(x, i) != 0) rectbar_showcaption(x, view, i);
    else rectbar_hidecaption(x);
}

long rectbar_mousedown(t_rectbar *x, t_object *view, t_pt pt, long) {
    // The caption is hidden before tracking, so a press over the same rectangle leaves it hidden.
    rectbar_hidecaption(x);
    x->pressed = 1;
    rectbar_track(x, view, pt, sb_sym("rectbar_track"), true);
    return 1;
}

long rectbar_mouseenter(t_rectbar *x, t_object *view, t_pt pt, long) {
    rectbar_track(x, view, pt, sb_sym("rectbar_track"), false);
    return 0;
}

long rectbar_mousemove(t_rectbar *x, t_object *view, t_pt pt, long) {
    rectbar_track(x, view, pt, sb_sym("rectbar_track"), false);
    return 0;
}

long rectbar_mouseleave(t_rectbar *x, t_object *view, t_pt, long) {
    // Leaving with nothing hovered sends no notification and does not repaint.
    if (x->mouseover < 0) return 0;
    x->mouseover = -1;
    object_notify(x, sb_sym("rectbar_track"), view);
    rectbar_hidecaption(x);
    jbox_redraw(&x->b);
    return 0;
}

long rectbar_mouseup(t_rectbar *x, t_object *view, t_pt pt, long) {
    x->pressed = 0;
    // Tracking here passes no note, so releasing the button never sends "rectbar_track"; the hover
    // is still brought up to date before the click is judged.
    rectbar_track(x, view, pt, nullptr, false);
    const t_atom_long i = x->mouseover;
    if (i >= 0 && i < x->count) {
        object_notify(x, sb_sym("rectbar_click"), view);
        if (x->toggle) {
            // A toggle flips any nonzero state to 0 and 0 to 1; for example, state 3 becomes 0,
            // not 2. The notification carries the rectangle's name.
            x->states[i] = x->states[i] ? 0 : 1;
            object_notify(x, sb_sym("rectbar_modified"), x->names[i]);
        }
    }
    jbox_redraw(&x->b);
    return 0;
}

void rectbar_paint(t_rectbar *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    // The background strip is only normalheight tall, not the whole box; the rest of the box shows
    // only when a hovered rectangle expands into it.
    const double h = x->normalheight;
    const t_jrgba &bg = x->colours[0];
    if (x->gradient != 0) {
        t_jrgba top{};
        // With a gradient, the top edge is the background brightened by `gradient` and fades to
        // the plain background at y = normalheight.
        jgraphics_jrgba_brighter(&top, &bg, x->gradient);
        t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, h);
        jgraphics_pattern_add_color_stop_rgba(p, 0, top.red, top.green, top.blue, top.alpha);
        jgraphics_pattern_add_color_stop_rgba(p, 1, bg.red, bg.green, bg.blue, bg.alpha);
        jgraphics_set_source(g, p);
        jgraphics_pattern_destroy(p);
    } else {
        jgraphics_set_source_jrgba(g, &bg);
    }
    jgraphics_rectangle(g, 0, 0, r.width, h);
    jgraphics_fill(g);

    for (int i = 0; i < x->count; ++i) {
        const bool hovered = i == x->mouseover;
        const int state = rectbar_state(x, i);
        double height;
        // A hovered rectangle with expand on fills the full box height, whatever its state; any
        // other rectangle with state 0 is not drawn. For example, a state-0 rectangle that is
        // hovered with expand off stays invisible.
        if (hovered && x->expand) height = r.height;
        else if (state != 0) height = h;
        else continue;
        t_jrgba c = rectbar_colour(x, state);
        if (hovered) jgraphics_jrgba_brighter(&c, &c, 0.25);
        const double left = x->lefts[i], w = x->rights[i] - x->lefts[i];
        jgraphics_set_source_jrgba(g, &c);
        jgraphics_rectangle(g, left, 0, w, height);
        jgraphics_fill(g);
        if (hovered && x->playbutton) {
            jgraphics_set_source_jrgba(g, &x->colours[7]);
            // The triangle points right. For left 10, width 20 and height 6, its corners are (16,
            // 1.2), (24, 3) and (16, 4.8).
            jgraphics_move_to(g, left + 0.3 * w, 0.2 * height);
            jgraphics_line_to(g, left + 0.7 * w, 0.5 * height);
            jgraphics_line_to(g, left + 0.3 * w, 0.8 * height);
            jgraphics_close_path(g);
            jgraphics_fill(g);
        }
    }
}

void rectbar_clear(t_rectbar *x) {
    // Only the count is reset: names, edges and states stay in the tables. A later addrect with
    // state -1 into a reused slot therefore keeps that slot's old state.
    x->count = 0;
    x->mouseover = -1;
    jbox_redraw(&x->b);
}

void rectbar_addrect(t_rectbar *x, t_symbol *, long ac, t_atom *av) {
    if (ac < 3 || !av || atom_gettype(av) != AT_SYM || !sb_isnumber(av + 1) || !sb_isnumber(av + 2) ||
        (ac > 3 && !sb_isnumber(av + 3))) {
        object_error(&x->b.b_ob, "addrect: expects a name, a left edge, a right edge and an optional state");
        return;
    }
    t_symbol *name = atom_getsym(av);
    const double left = atom_getfloat(av + 1), right = atom_getfloat(av + 2);
    const t_atom_long state = ac > 3 ? atom_getlong(av + 3) : 0;
    int i = 0;
    while (i < x->count && x->names[i] != name) ++i;
    if (i == x->count) {
        // Once 49 rectangles exist, a new name is ignored without an error, while existing names
        // can still be updated.
        if (x->count >= kMaxRects - 1) return;
        x->names[i] = name;
        ++x->count;
    }
    x->lefts[i] = left;
    x->rights[i] = right;
    // A state of -1 keeps the stored state; an omitted state counts as 0 and so clears it. Values
    // are narrowed to char.
    if (state != -1) x->states[i] = static_cast<char>(state);
    jbox_redraw(&x->b);
}

// Unknown names are ignored without an error.
void rectbar_set(t_rectbar *x, t_symbol *name, t_atom_long state) {
    for (int i = 0; i < x->count; ++i) {
        if (x->names[i] != name) continue;
        x->states[i] = static_cast<char>(state);
        jbox_redraw(&x->b);
        return;
    }
}

// Reports the stored state even when a state supplier is set, and reports 0 for an unknown name.
void rectbar_getvalue(t_rectbar *x, t_symbol *name, long *out) {
    if (!out) return;
    *out = 0;
    for (int i = 0; i < x->count; ++i)
        if (x->names[i] == name) *out = x->states[i];
}

void *rectbar_new(t_symbol *, long argc, t_atom *argv) {
    return smallbox_new<t_rectbar>(g_rectbar_class, argc, argv, [](t_rectbar *x) {
        x->colours[0] = jcolor_named("formatpalette_background", {0.2, 0.2, 0.2, 1});
        x->colours[1] = jcolor_named("formatpalette_inherited", {0.45, 0.65, 0.85, 1});
        x->expand = 1;
        x->toggle = 1;
        x->playbutton = 0;
        x->normalheight = 5;
        x->gradient = 0;
        x->showcaption = 1;
        x->mouseover = -1;
        // The caption is made only when its class is registered, which leaves `caption` null in a
        // run without windows.
        if (class_findbyname(sb_sym("nobox"), sb_sym("caption")))
            x->caption = static_cast<t_object *>(object_new(sb_sym("nobox"), sb_sym("caption")));
    });
}

void rectbar_free(t_rectbar *x) {
    if (x->caption) object_free(x->caption);
    x->caption = nullptr;
    jbox_free(&x->b);
}

// ---- boxes that show a component: the view owns the component, the box
// keeps a safe pointer to the one it made last.

template <class C>
using ComponentRef = juce::Component::SafePointer<C>;

// Hands `c` to the view; deletes it when the view has no place for it.
template <class C>
void give_to_view(t_object *box, t_object *view, C *c, ComponentRef<C> *&ref) {
    c->setVisible(true);
    object_method(view, sb_sym("setcontainedcomponent"), box, static_cast<juce::Component *>(c));
    if (!c->getParentComponent()) {
        delete c;
        return;
    }
    if (!ref) ref = new ComponentRef<C>();
    *ref = c;
}

// Registered for the view notifications that need no work.
void nothing_with_view(t_object *, t_object *) {}

struct t_rolodex {
    t_jbox b;
    t_symbol *fontname;
    t_atom_long selectedtab;
    ComponentRef<RolodexComponent> *component; // owned holder, or null
};

t_class *g_rolodex_class = nullptr;

// Each new view gets its own component, starting from the selectedtab attribute.
void rolodex_newpatcherview(t_rolodex *x, t_object *view) {
    auto *c = new RolodexComponent(&x->b.b_ob, static_cast<int>(x->selectedtab));
    give_to_view(&x->b.b_ob, view, c, x->component);
}

// Without a component the selection is kept in the attribute, which a
// component made later starts from.
void rolodex_int(t_rolodex *x, t_atom_long n) {
    // While a live component exists, the selection goes only to that component and the attribute
    // keeps its old value. Out-of-range numbers are clamped; for example, -3 selects tab 0.
    if (x->component && *x->component) {
        (*x->component)->setSelectedTab(static_cast<int>(std::clamp<t_atom_long>(n, 0, RolodexComponent::numTabs - 1)));
        return;
    }
    n = std::clamp<t_atom_long>(n, 0, RolodexComponent::numTabs - 1);
    // The attribute is set only when the value changes, so repeating the same number does not call
    // the setter again.
    if (n != x->selectedtab) object_attr_setlong(&x->b.b_ob, sb_sym("selectedtab"), n);
}

void *rolodex_new(t_symbol *, long argc, t_atom *argv) {
    return smallbox_new<t_rolodex>(g_rolodex_class, argc, argv, [](t_rolodex *) {});
}

void rolodex_free(t_rolodex *x) {
    // Only the holder is deleted; the component belongs to its view.
    delete x->component;
    x->component = nullptr;
    jbox_free(&x->b);
}

struct t_closebutton {
    t_jbox b;
    ComponentRef<CloseButton> *button; // owned holder, or null
};

t_class *g_closebutton_class = nullptr;

void closebutton_newpatcherview(t_closebutton *x, t_object *view) {
    auto *c = new CloseButton({}, &x->b.b_ob);
    give_to_view(&x->b.b_ob, view, c, x->button);
}

// A click is passed on to listeners as a "mousedown" notification with no data.
void closebutton_click(t_closebutton *x) { object_notify(x, sb_sym("mousedown"), nullptr); }

void *closebutton_new(t_symbol *, long argc, t_atom *argv) {
    return smallbox_new<t_closebutton>(g_closebutton_class, argc, argv, [](t_closebutton *) {});
}

void closebutton_free(t_closebutton *x) {
    delete x->button;
    x->button = nullptr;
    jbox_free(&x->b);
}

void add_view_methods(t_class *c, method newview) {
    class_addmethod(c, as_method(jbox_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(nothing_with_view), "patcherview_vis", AT_CANT, 0);
    class_addmethod(c, as_method(nothing_with_view), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, newview, "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(nothing_with_view), "freepatcherview", AT_CANT, 0);
}

void add_colour_attr(t_class *c, const char *name, size_t offset) {
    // Each colour is four float64 values at `offset`, stored through jgraphics_attr_setrgba.
    class_addattr(c, attr_offset_array_new(name, sb_sym("float64"), 4, 0, nullptr,
                                           as_method(jgraphics_attr_setrgba), 0, static_cast<long>(offset)));
    class_attr_addattr_parse(c, name, "style", sb_sym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "paint", sb_sym("long"), 0, "1");
}

void add_plain_attr(t_class *c, const char *name, const char *type, size_t offset) {
    class_addattr(c, attr_offset_new(name, sb_sym(type), 0, nullptr, nullptr, static_cast<long>(offset)));
}

t_class *small_box_class(const char *name, method mnew, method mfree, long size) {
    // Constructors take AT_GIMME arguments; the dictionary flag set below makes the box dictionary
    // arrive among them.
    t_class *c = class_new(name, mnew, mfree, size, nullptr, AT_GIMME, 0);
    if (!c) return nullptr;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    return c;
}

} // namespace

void rectbar_initclass(void) {
    // Repeated calls do nothing. The global is set only after registration, so if class creation
    // fails, a later call tries again.
    if (g_rectbar_class) return;
    t_class *c = small_box_class("rectbar", as_method(rectbar_new), as_method(rectbar_free), sizeof(t_rectbar));
    if (!c) return;
    class_addmethod(c, as_method(rectbar_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(rectbar_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(rectbar_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(rectbar_mouseenter), "mouseenter", AT_CANT, 0);
    class_addmethod(c, as_method(rectbar_mouseleave), "mouseleave", AT_CANT, 0);
    class_addmethod(c, as_method(rectbar_mousemove), "mousemove", AT_CANT, 0);
    class_addmethod(c, as_method(rectbar_clear), "clear", 0);
    class_addmethod(c, as_method(rectbar_addrect), "addrect", AT_GIMME, 0);
    class_addmethod(c, as_method(rectbar_set), "set", AT_SYM, AT_LONG, 0);
    class_addmethod(c, as_method(rectbar_getvalue), "getvalue", AT_CANT, 0);

    // A new bar is 100 wide and 6 high unless its dictionary says otherwise.
    class_attr_addattr_parse(c, "patching_rect", "default", sb_sym("float64"), 0, "0 0 100 6");
    static const char *const colour_names[kNumColours] = {"bgcolor", "color",  "color2", "color3",
                                                          "color4",  "color5", "color6", "playcolor"};
    for (int i = 0; i < kNumColours; ++i)
        add_colour_attr(c, colour_names[i], offsetof(t_rectbar, colours) + i * sizeof(t_jrgba));
    add_plain_attr(c, "expand", "char", offsetof(t_rectbar, expand));
    add_plain_attr(c, "toggle", "char", offsetof(t_rectbar, toggle));
    add_plain_attr(c, "playbutton", "char", offsetof(t_rectbar, playbutton));
    add_plain_attr(c, "normalheight", "char", offsetof(t_rectbar, normalheight));
    add_plain_attr(c, "gradient", "float64", offsetof(t_rectbar, gradient));
    add_plain_attr(c, "showcaption", "char", offsetof(t_rectbar, showcaption));
    add_plain_attr(c, "statesupplier", "object", offsetof(t_rectbar, statesupplier));
    // Because mouseover is an attribute, it can be set from outside the mouse handlers.
    add_plain_attr(c, "mouseover", "long", offsetof(t_rectbar, mouseover));
    add_plain_attr(c, "id", "long", offsetof(t_rectbar, id));
    class_register(sb_sym("box"), c);
    g_rectbar_class = c;
}

void rolodex_initclass(void) {
    if (g_rolodex_class) return;
    t_class *c = small_box_class("rolodex", as_method(rolodex_new), as_method(rolodex_free), sizeof(t_rolodex));
    if (!c) return;
    add_view_methods(c, as_method(rolodex_newpatcherview));
    class_addmethod(c, as_method(rolodex_int), "int", AT_LONG, 0);
    // A new rolodex is 100 by 100 by default.
    class_attr_addattr_parse(c, "patching_rect", "default", sb_sym("float64"), 0, "0 0 100 100");
    add_plain_attr(c, "fontname", "symbol", offsetof(t_rolodex, fontname));
    add_plain_attr(c, "selectedtab", "long", offsetof(t_rolodex, selectedtab));
    class_register(sb_sym("box"), c);
    g_rolodex_class = c;
}

void closebutton_initclass(void) {
    if (g_closebutton_class) return;
    t_class *c = small_box_class("closebutton", as_method(closebutton_new), as_method(closebutton_free),
                                 sizeof(t_closebutton));
    if (!c) return;
    add_view_methods(c, as_method(closebutton_newpatcherview));
    class_addmethod(c, as_method(closebutton_click), "click", 0);
    // A new close button is 13 by 13 by default.
    class_attr_addattr_parse(c, "patching_rect", "default", sb_sym("float64"), 0, "0 0 13 13");
    class_register(sb_sym("box"), c);
    g_closebutton_class = c;
}
