/*
 * The lesson's step panels: a small patcher in a popup holder that follows
 * the work patcher's view, with a draggable title plate ("lessondescui"),
 * a close button and the step's text in a markup box; the completed panel
 * has three text buttons instead. Also the least "textbutton" the panel
 * needs (a labelled button that tells its listeners "mousedown").
 *
 * Lifetime: the player makes a panel whenever the wanted step changes and
 * frees the previous one; every button action is queued with defer_low so
 * that a panel is never freed inside its own notification. Where the user
 * drags a panel (the user origin) lasts for the program's run.
 */
#include "docs/lessons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "boxes/jbox_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/jpatcher.h"
#include "kivo/jsvg.h"
#include "kivo/path.h"
#include "kivo/registry.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"
#include "ui/jcolor_internal.h"

using kivo::obex::as_method;

namespace kivo_docs_lessondesc {

// Shorthand for gensym; the notifications below are told apart by comparing symbol pointers.
t_symbol *S(const char *s) { return gensym(s); }

// Size of lessonintro.svg, measured on first need; zero until then, and still zero if the file was
// not found.
double s_introw = 0, s_introh = 0;
// Offset of a step panel from its owner view, changed by dragging the title plate and used for
// every later panel.
double s_originx = 20, s_originy = 10;
// Panels not yet freed; a queued free or a title plate checks this set before it touches a panel.
std::set<void *> *s_live = nullptr; // panels alive, for queued frees

// ---- "textbutton"

struct t_textbutton {
    t_jbox b;
    t_symbol *text;
    double fontsize;
    t_symbol *fontname;
};
t_class *s_textbutton_class = nullptr;

// Needs a dictionary argument, or no button is made. The defaults are set before the dictionary is
// processed, so attributes given there win.
void *textbutton_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_textbutton *>(object_alloc(s_textbutton_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->text = S("Button");
    x->fontsize = 12;
    x->fontname = S(systemfontname());
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}
void textbutton_free(t_textbutton *x) { jbox_free(&x->b); }
// A light grey rounded rectangle with the text centred on one line; a null colour leaves the
// layout at its default text colour.
void textbutton_paint(t_textbutton *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    jgraphics_set_source_rgba(g, 0.85, 0.85, 0.85, 1);
    jgraphics_rectangle_rounded(g, 0.5, 0.5, r.width - 1, r.height - 1, 6, 6);
    jgraphics_fill(g);
    t_jfont *f = jfont_create(x->fontname->name, JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, x->fontsize);
    t_jtextlayout *t = jtextlayout_create();
    if (f && t) {
        jtextlayout_set(t, x->text->name, f, 0, 0, r.width, r.height, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED,
                        JGRAPHICS_TEXTLAYOUT_NOWRAP);
        jtextlayout_settextcolor(t, nullptr);
        jtextlayout_draw(t, g);
    }
    if (t) jtextlayout_destroy(t);
    jfont_destroy(f);
}
// Sends "mousedown" to every listener with the view as data and claims the click.
long textbutton_mousedown(t_textbutton *x, t_object *view, t_pt, long) {
    object_notify(x, S("mousedown"), view);
    return 1;
}

// ---- the panel

struct t_lessondesc {
    t_object ob;
    t_object *patcher;
    t_object *view;
    t_object *ownerview;
    // Width passed in by the player; ld_positionview sets the panel's right edge from the owner
    // view's left edge plus this width.
    t_atom_long width;
    t_object *markup;
    t_object *plate;
    // -1 is the intro panel, 1000 the completed panel, any other value a numbered step.
    t_atom_long step;
    t_symbol *text;
    // Made only for the completed panel; null otherwise, so lessondesc_notify never matches them
    // on other panels.
    t_object *save, *closework, *replay;
    t_object *close;
    t_object *player;
};
t_class *s_lessondesc_class = nullptr;

struct t_lessondescui {
    t_jbox b;
    t_object *parent;
    t_atom_long stepnumber;
    // Screen point where the drag began; viewstart is the panel view's rectangle at that moment.
    t_atom_long dragstart[2];
    t_rect viewstart;
};
t_class *s_lessondescui_class = nullptr;

// Looks the file up once; a failed lookup leaves s_introw at 0, so it is tried again for the next
// panel.
void measure_intro() {
    if (s_introw != 0) return;
    char name[512] = "lessonintro.svg";
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(name, &path, &type, nullptr, 0) != 0) return;
    if (t_jsvg *svg = jsvg_create_from_file(name, path)) {
        jsvg_get_size(svg, &s_introw, &s_introh);
        jsvg_destroy(svg);
    }
}

// Counts the lines the text takes when wrapped at 204 in the 12 point system font, and gives the
// height of one line, measured on "foo". If the font cannot be made it returns 0 lines and a line
// height of 15.
long count_lines(const char *text, double *lineheight) {
    t_jfont *f = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL, 12);
    long lines = 0;
    double w = 0, h = 0;
    *lineheight = 15;
    if (f) {
        jfont_text_measuretext_wrapped(f, text, 204, 0, &w, &h, &lines);
        jfont_text_measure(f, "foo", nullptr, lineheight);
        jfont_destroy(f);
    }
    return lines;
}

void ld_makepatcher(t_lessondesc *x) {
    x->patcher = jpatcher_new_lockedwindow(dictionary_sprintf(
        "@defrect 0 0 1000 1000 @bgcolor 1. 1. 1. 0. @presentation 0 @boxfadetime 0 @noedit 1 @toolbarid \"\""));
    if (!x->patcher) return;
    // The patcher is unlocked and then locked again, so it passes through a change of its locked
    // state.
    object_attr_setlong(x->patcher, S("locked"), 0);
    object_attr_setlong(x->patcher, S("locked"), 1);
    const std::string font = mayquote(systemfontname());
    double w = 0, h = 0;
    t_object *image = nullptr;
    if (x->step == 1000) {
        x->save = lesson_newobject(x->patcher, "@kivoclass textbutton @patching_rect 26 42 99 26 @text Save @fontsize 13 @fontname %s", font.c_str());
        x->closework = lesson_newobject(x->patcher, "@kivoclass textbutton @patching_rect 146 42 99 26 @text Close @fontsize 13 @fontname %s", font.c_str());
        x->replay = lesson_newobject(x->patcher, "@kivoclass textbutton @patching_rect 266 42 99 26 @text Replay @fontsize 13 @fontname %s", font.c_str());
        for (t_object *b : {x->save, x->closework, x->replay})
            if (b) object_attach_byptr_register(x, b, S("nobox"));
        // "@fontsize 13": the size is a number, not a symbol.
        lesson_newobject(x->patcher, "@kivoclass comment @text %s @textjustification 1 @fontsize 13 @linecount 2 @patching_rect 27 75 97 38 @fontname %s @textcolor 1. 1. 1. 1.",
                 std::string(mayquote(str_tr("your work in a new file"))).c_str(), font.c_str());
        lesson_newobject(x->patcher, "@kivoclass comment @text %s @textjustification 1 @fontsize 13 @linecount 2 @patching_rect 146 75 99 38 @fontname %s @textcolor 1. 1. 1. 1.",
                 std::string(mayquote(str_tr("without saving your patcher"))).c_str(), font.c_str());
        lesson_newobject(x->patcher, "@kivoclass comment @text %s @textjustification 1 @fontsize 13 @patching_rect 281 75 90 38 @linecount 2 @fontname %s @textcolor 1. 1. 1. 1.",
                 std::string(mayquote(str_tr("the lesson video"))).c_str(), font.c_str());
        // The completed panel has a fixed size from lessondesc_panelsize.
        lessondesc_panelsize(1000, 0, 0, 0, 0, &w, &h);
    } else if (x->step == -1) {
        // The intro image is placed at 10, 36 at its measured size.
        image = lesson_newobject(x->patcher, "@kivoclass svgcolor @patching_rect %.2f %.2f %.2f %.2f @filename lessonintro.svg @draggable 0",
                         10.0, 36.0, s_introw, s_introh);
        lessondesc_panelsize(-1, 0, 0, s_introw, s_introh, &w, &h);
    } else {
        double lh = 15;
        const long lines = count_lines(x->text ? x->text->name : "", &lh);
        lessondesc_panelsize(x->step, lines, lh, 0, 0, &w, &h);
    }
    // The patcher is sized before the close button, title plate and text are laid out against w
    // and h.
    t_rect r{0, 0, w, h};
    jpatcher_set_rect(x->patcher, &r);
    // The close button sits 19 in from the right edge and 5 from the top.
    x->close = lesson_newobject(x->patcher, "@kivoclass closebutton @patching_rect %.2f %.2f %.2f %.2f", w - 19, 5.0, 13.0, 13.0);
    if (x->close) object_attach_byptr_register(x, x->close, S("nobox"));
    // The plate covers the whole panel, is told its step number for the title, and gets this panel
    // as parent so a drag moves this panel's view.
    x->plate = lesson_newobject(x->patcher, "@kivoclass lessondescui @patching_rect %.2f %.2f %.2f %.2f @stepnumber %ld", 0.0, 0.0, w, h,
                        static_cast<long>(x->step));
    if (x->plate) object_attr_setobj(x->plate, S("parent"), &x->ob);
    x->markup = lesson_newobject(x->patcher, "@kivoclass markup @patching_rect %.2f %.2f %.2f %.2f @border 8 @fontname %s @fontsize 12 @textcolor 1 1 1 1",
                         0.0, 24.0, w, h - 16, font.c_str());
    if (x->step == -1) {
        // The image was made before the plate and text, which cover it, so it is brought back to
        // the front.
        if (image) object_method(image, S("bringtofront"));
    } else if (x->step != 1000 && x->markup) {
        // Brings the text box in front of the plate it overlaps; the text is then given to the box
        // by prepend2.
        if (t_object *mb = nullptr; object_obex_lookup(x->markup, S("#B"), &mb) == 0 && mb)
            object_method(x->patcher, S("bringtofront"), mb);
        t_atom a;
        atom_setsym(&a, x->text ? x->text : S(""));
        object_method_typed(x->markup, S("prepend2"), 1, &a, nullptr);
    }
    // Listening to the patcher lets lessondesc_notify learn when it is freed.
    object_attach_byptr_register(x, x->patcher, S("nobox"));
}

// The intro panel is centred on the right edge, 30 below the owner's top. A step panel puts its
// right edge s_originx past it: owner x 100, width 800, origin 20 and panel width 220 give x =
// 700, and y is the owner's top plus s_originy.
void ld_positionview(t_lessondesc *x) {
    if (!x->ownerview || !x->patcher) return;
    t_rect o{}, p{};
    patcherview_get_rect(x->ownerview, &o);
    jpatcher_get_rect(x->patcher, &p);
    const double right = o.x + static_cast<double>(x->width);
    if (x->step == -1) {
        p.x = right - p.width / 2;
        p.y = o.y + 30;
    } else {
        p.x = right + s_originx - p.width;
        p.y = o.y + s_originy;
    }
    jpatcher_set_rect(x->patcher, &p);
}

// The panel is placed before its popup view is made; the view follows the owner view and its
// background can be dragged.
void ld_makepatcherview(t_lessondesc *x) {
    if (!x->patcher) return;
    t_dictionary *opts = dictionary_sprintf(
        "@autodismiss 0 @followownerview 1 @borderthickness 0. @bordercornersize 2. @candragbackground 1");
    if (!opts) return;
    if (x->ownerview) dictionary_appendobject_flags(opts, S("ownerview"), x->ownerview, 1);
    ld_positionview(x);
    t_atom a[3];
    atom_setobj(a, x->patcher);
    atom_setsym(a + 1, S("jpopupholder"));
    atom_setobj(a + 2, opts);
    x->view = static_cast<t_object *>(object_new_typed(S("nobox"), S("patcherview"), 3, a));
    // The options dictionary is freed once the view has been made.
    object_free(opts);
    if (x->view) object_attr_setobj(x->view, S("owner"), &x->ob);
}

// Takes five arguments: owner view, player, step, text and width. A missing owner or player, or
// text that is not a symbol, becomes null or empty; fewer than five make no panel.
void *lessondesc_new(t_symbol *, long argc, t_atom *argv) {
    if (argc < 5) return nullptr;
    auto *x = static_cast<t_lessondesc *>(object_alloc(s_lessondesc_class));
    if (!x) return nullptr;
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_lessondesc) - sizeof(t_object));
    x->ownerview = atom_gettype(argv) == AT_OBJ ? static_cast<t_object *>(atom_getobj(argv)) : nullptr;
    x->player = atom_gettype(argv + 1) == AT_OBJ ? static_cast<t_object *>(atom_getobj(argv + 1)) : nullptr;
    x->step = atom_getlong(argv + 2);
    x->text = atom_gettype(argv + 3) == AT_SYM ? atom_getsym(argv + 3) : S("");
    x->width = atom_getlong(argv + 4);
    if (!s_live) s_live = new std::set<void *>();
    // Added to the live set before anything can queue its free.
    s_live->insert(x);
    measure_intro();
    ld_makepatcher(x);
    ld_makepatcherview(x);
    if (x->view) patcherview_set_visible(x->view, 1);
    return x;
}

// Each pointer is cleared before its object is freed. The patcher is detached first, so its free
// notification does not reach lessondesc_notify and queue another free.
void lessondesc_free(t_lessondesc *x) {
    if (s_live) s_live->erase(x);
    if (x->view) {
        t_object *v = x->view;
        x->view = nullptr;
        object_free(v);
    }
    if (x->patcher) {
        t_object *p = x->patcher;
        x->patcher = nullptr;
        object_detach_byptr(x, p);
        object_free(p);
    }
}

// A queued free of a panel that has meanwhile gone does nothing.
void ld_free_later(void *x, t_symbol *, short, t_atom *) {
    if (s_live && s_live->count(x)) object_free(x);
}

// The player's work is run from the queue, after the notification that caused it has finished.
void ld_call_later(void *player, t_symbol *which, short, t_atom *) {
    if (!player || !which) return;
    if (which == S("closework")) lessonwindow_closeworkpatcher(static_cast<t_object *>(player));
    else if (which == S("save")) lessonwindow_saveworkpatcher(static_cast<t_object *>(player));
    else if (which == S("replay")) lessonwindow_replaylessonvideo(static_cast<t_object *>(player));
}

void lessondesc_notify(t_lessondesc *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    // The popup view went with the patcher, so both are cleared and the panel frees itself later.
    if (msg == S("free") && sender == x->patcher) {
        object_detach_byptr(x, x->patcher);
        x->patcher = nullptr;
        x->view = nullptr;
        defer_low(x, ld_free_later, nullptr, 0, nullptr);
        return;
    }
    if (msg != S("mousedown")) return;
    // Only the four buttons are matched; any other sender of "mousedown" is ignored.
    if (sender == x->close) defer_low(x, ld_free_later, nullptr, 0, nullptr);
    else if (sender == x->closework) defer_low(x->player, ld_call_later, S("closework"), 0, nullptr);
    else if (sender == x->save) defer_low(x->player, ld_call_later, S("save"), 0, nullptr);
    else if (sender == x->replay) defer_low(x->player, ld_call_later, S("replay"), 0, nullptr);
}

// Makes the view again if the patcher is still there but its view is gone.
void lessondesc_vis(t_lessondesc *x) {
    if (!x->view) ld_makepatcherview(x);
    if (x->view) patcherview_set_visible(x->view, 1);
}
// Hiding the panel's view frees the panel, by a queued free.
void lessondesc_invis(t_lessondesc *x, t_object *) { defer_low(x, ld_free_later, nullptr, 0, nullptr); }
long lessondesc_isvisible(t_lessondesc *x) { return x->view ? patcherview_get_visible(x->view) : 0; }

// ---- the title plate

void *lessondescui_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_lessondescui *>(object_alloc(s_lessondescui_class));
    if (!x) return nullptr;
    // Needs a dictionary argument, like the text button.
    if (jbox_new(&x->b, 0x22e, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}
void lessondescui_free(t_lessondescui *x) { jbox_free(&x->b); }

// Draws the rounded plate: the title bar colour from the top down to the title's height plus 8,
// then a gradient from top to bottom colour. The two stops at the same point make a hard edge; for
// a text height of 15 on a 92 high plate that point is 23/92 = 0.25. The step title is drawn in
// white on a filled pill.
void lessondescui_paint(t_lessondescui *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    char title[256];
    if (x->stepnumber == 1000) std::snprintf(title, sizeof title, "%s", str_tr("Lesson Completed"));
    else if (x->stepnumber == -1) std::snprintf(title, sizeof title, "%s", str_tr("How to Use Lessons"));
    else std::snprintf(title, sizeof title, "%s %ld", str_tr("Step"), static_cast<long>(x->stepnumber));
    t_jfont *f = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD, 12);
    double tw = 0, th = 0;
    if (f) jfont_text_measure(f, title, &tw, &th);
    // A plate of zero height puts the edge at 0.
    const double stop = r.height > 0 ? (th + 8) / r.height : 0;
    const t_jrgba bar = jcolor_named("lesson_step_titlebar", t_jrgba{0.25, 0.25, 0.25, 1});
    const t_jrgba top = jcolor_named("lesson_step_topgradient", t_jrgba{0.3, 0.3, 0.3, 1});
    const t_jrgba bottom = jcolor_named("lesson_step_bottomgradient", t_jrgba{0.2, 0.2, 0.2, 1});
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, r.height);
    jgraphics_pattern_add_color_stop_rgba(p, 0, bar.red, bar.green, bar.blue, 1);
    jgraphics_pattern_add_color_stop_rgba(p, stop, bar.red, bar.green, bar.blue, 1);
    jgraphics_pattern_add_color_stop_rgba(p, stop, top.red, top.green, top.blue, 1);
    jgraphics_pattern_add_color_stop_rgba(p, 1, bottom.red, bottom.green, bottom.blue, 1);
    jgraphics_rectangle_rounded(g, 0, 0, r.width, r.height, 20, 20);
    jgraphics_set_source(g, p);
    jgraphics_fill_preserve(g);
    jgraphics_pattern_destroy(p);
    const t_jrgba border = jcolor_named("lesson_step_border", t_jrgba{0.1, 0.1, 0.1, 1});
    jgraphics_set_source_rgba(g, border.red, border.green, border.blue, border.alpha);
    jgraphics_set_line_width(g, 1);
    jgraphics_stroke(g);
    const t_jrgba circle = jcolor_named("lesson_step_circle", t_jrgba{0.9, 0.6, 0.2, 1});
    jgraphics_set_source_rgba(g, circle.red, circle.green, circle.blue, circle.alpha);
    // The pill is 16 wider and 8 taller than the title text, which starts 8 in.
    jgraphics_rectangle_rounded(g, 0, 0, tw + 16, th + 8, 20, 20);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 1, 1, 1, 1);
    jgraphics_select_font_face(g, systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD);
    jgraphics_set_font_size(g, 12);
    jgraphics_move_to(g, 8, th + 2);
    jgraphics_show_text(g, title);
    jfont_destroy(f);
}

// The panel's view, or null once the panel is freed or has no view, so a plate that outlives its
// panel does nothing.
t_object *plate_view(t_lessondescui *x) {
    auto *panel = reinterpret_cast<t_lessondesc *>(x->parent);
    return panel && s_live && s_live->count(panel) ? panel->view : nullptr;
}

// Remembers where the drag starts in screen coordinates and where the panel view was, and claims
// the click.
long lessondescui_mousedown(t_lessondescui *x, t_object *view, t_pt pt, long) {
    t_object *pv = plate_view(x);
    if (!pv) return 1;
    double sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, pt.x, pt.y, &sx, &sy);
    x->dragstart[0] = static_cast<t_atom_long>(sx);
    x->dragstart[1] = static_cast<t_atom_long>(sy);
    patcherview_get_rect(pv, &x->viewstart);
    return 1;
}

// Moves the panel view by the pointer's travel since mousedown, and keeps the new place as the
// origin for later panels, measured from the owner view's right edge and top.
void lessondescui_mousedrag(t_lessondescui *x, t_object *view, t_pt pt, long) {
    t_object *pv = plate_view(x);
    if (!pv) return;
    auto *panel = reinterpret_cast<t_lessondesc *>(x->parent);
    double sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, pt.x, pt.y, &sx, &sy);
    t_rect r = x->viewstart;
    r.x += sx - static_cast<double>(x->dragstart[0]);
    r.y += sy - static_cast<double>(x->dragstart[1]);
    patcherview_set_rect(pv, &r);
    if (panel->ownerview) {
        t_rect o{};
        patcherview_get_rect(panel->ownerview, &o);
        s_originx = (r.x + r.width) - (o.x + o.width);
        s_originy = r.y - o.y;
    }
}


// The C interface is the library's, though defined in this file's namespace.
#pragma GCC visibility push(default)
extern "C" {

// Panel size by kind: 385 by 142 when completed, the intro image plus 20 wide and 46 tall, or 220
// wide for a step with one extra line and 32 added. For 3 lines of height 14.6, which rounds to
// 15, the height is 4 * 15 + 32 = 92.
void lessondesc_panelsize(long step, long lines, double lineheight, double introw, double introh, double *w, double *h) {
    if (step == 1000) {
        *w = 385;
        *h = 142;
    } else if (step == -1) {
        *w = introw + 20;
        *h = introh + 46;
    } else {
        *w = 220;
        *h = (lines + 1) * std::floor(lineheight + 0.5) + 32;
    }
}

void lessondesc_initclass(void) {
    // Runs only once; later calls return at once.
    if (s_lessondesc_class) return;
    t_class *c = class_new("lessondesc", as_method(lessondesc_new), as_method(lessondesc_free), sizeof(t_lessondesc),
                           nullptr, AT_GIMME, 0);
    class_addmethod(c, as_method(lessondesc_vis), "vis", 0);
    // Registered as patcherview_invis, so hiding the popup view calls lessondesc_invis.
    class_addmethod(c, as_method(lessondesc_invis), "patcherview_invis", AT_CANT, 0);
    class_addmethod(c, as_method(lessondesc_isvisible), "isvisible", 0);
    class_addmethod(c, as_method(lessondesc_notify), "notify", AT_CANT, 0);
    class_addattr(c, attr_offset_new("step", S("long"), 0, nullptr, nullptr, offsetof(t_lessondesc, step)));
    class_addattr(c, attr_offset_new("patcher", S("object"), 0, nullptr, nullptr, offsetof(t_lessondesc, patcher)));
    class_register(S("nobox"), c);
    s_lessondesc_class = c;

    c = class_new("lessondescui", as_method(lessondescui_new), as_method(lessondescui_free), sizeof(t_lessondescui),
                  nullptr, AT_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0);
    class_addmethod(c, as_method(lessondescui_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(lessondescui_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(lessondescui_mousedrag), "mousedrag", AT_CANT, 0);
    // The release runs the same code as the drag, so the last move is taken from the release
    // point.
    class_addmethod(c, as_method(lessondescui_mousedrag), "mouseup", AT_CANT, 0);
    class_addattr(c, attr_offset_new("parent", S("object"), 0, nullptr, nullptr, offsetof(t_lessondescui, parent)));
    class_addattr(c, attr_offset_new("stepnumber", S("long"), 0, nullptr, nullptr, offsetof(t_lessondescui, stepnumber)));
    class_register(S("box"), c);
    s_lessondescui_class = c;

    // The text button class is made only if no box class of that name is registered yet.
    if (!class_findbyname(S("box"), S("textbutton"))) {
        c = class_new("textbutton", as_method(textbutton_new), as_method(textbutton_free), sizeof(t_textbutton), nullptr,
                      AT_GIMME, 0);
        c->flags |= CLASS_FLAG_NEWDICTIONARY;
        jbox_initclass(c, 0);
        class_addmethod(c, as_method(textbutton_paint), "paint", AT_CANT, 0);
        class_addmethod(c, as_method(textbutton_mousedown), "mousedown", AT_CANT, 0);
        class_addattr(c, attr_offset_new("text", S("symbol"), 0, nullptr, nullptr, offsetof(t_textbutton, text)));
        class_addattr(c, attr_offset_new("fontsize", S("float64"), 0, nullptr, nullptr, offsetof(t_textbutton, fontsize)));
        class_addattr(c, attr_offset_new("fontname", S("symbol"), 0, nullptr, nullptr, offsetof(t_textbutton, fontname)));
        // A button made without a rectangle is 100 by 26.
        class_attr_addattr_parse(c, "patching_rect", "default", S("float64"), 0, "0 0 100 26");
        class_register(S("box"), c);
        s_textbutton_class = c;
    }
}

} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_docs_lessondesc
