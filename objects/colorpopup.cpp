/*
 * The colour popup ("colorpopup"): a borderless popover holding a little
 * locked patcher of ordinary boxes: 30 palette cells, an opacity slider, a
 * palette chooser and, for fill attributes, a toolbar of solid colour or
 * gradient with its two colours and its settings. Every edit goes to the
 * owner (a colour well) as attribute changes and "updatecolor"; the popup
 * changes nothing else.
 *
 * Invariants:
 * - At most one popup is open in the process (`g_current`).
 * - The popup owns its patcher until the patcher is freed with it; box
 *   pointers are borrowed from that patcher and null when a class is not
 *   there (each use checks).
 * - The owner and the popup are attached to each other: the owner hears
 *   the popup's "free", the popup the owner's attribute changes.
 * - page: 0 colour 1, 1 colour 2, 2 settings; only a gradient has pages.
 *
 * Main thread only.
 */
#include "objects/colorwell_internal.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "graphics/jfill_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "kivo/newobject.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"
#include "ui/jcolor_internal.h"

namespace kivo_colorpopup {
namespace {

using kivo::obex::as_method;

// Interns a C string; symbols in this file are compared by pointer.
t_symbol *cp_sym(const char *s) { return gensym(s); }

// Cells form a grid 6 across and 5 down; popup_cell and make_boxes both rely on this shape.
constexpr int kCells = 30;
// Popup width in pixels, equal to 6 cells of 35.
constexpr double kWidth = 210;

// Popup state: the owned patcher and its view, box pointers borrowed from that patcher, the owner
// well, and the colours and flag bytes that decide what is shown.
struct t_colorpopup {
    t_object ob;
    t_object *patcher; // owned until freed with the popup
    t_object *view;    // shown by the patcher; freed with it
    t_object *palettescreen;
    t_object *owner;
    t_object *ownerview;
    // The cell under the last mousedown on the palette screen; a mouseup selects only when it
    // lands on the same cell. Starts at -1.
    long pressedcell;
    // Vertical gap in pixels between the bottom of the anchor and the top of the popup.
    long popupoffset;
    // Borrowed from the palette list and never freed here.
    t_object *palette;
    t_object *legendbutton, *legendname, *legendscreen;
    t_object *cells[kCells];
    t_object *filltypepanel, *filltypetext, *filltypescreen;
    t_object *color1button, *color2button, *settingsbutton;
    t_object *color1panel, *color2panel, *settingspanel;
    t_object *bgpanel, *title, *opacitylabel, *opacityvalue, *slider, *filldemo, *angletext, *blendtext;
    // color caches the owner's colour; color1 and color2 are working copies of the gradient's two
    // colours, written back to the owner on every edit.
    t_jrgba color, color1, color2;
    // filltype is 0 for a solid fill and 1 for a gradient; titleshown, dark and gradient come from
    // popup_new's flags.
    char filltype, page, gradient, dark, titleshown;
};

t_class *g_popup_class = nullptr;
// Set at the end of popup_show and cleared in popup_free.
t_colorpopup *g_current = nullptr;

// The title row moves every box below it down by 20.
double title_height(const t_colorpopup *x) { return x->titleshown ? 20 : 0; }

// Theme colours looked up by name, with a fixed fallback for each look.
t_jrgba background_colour(const t_colorpopup *x) {
    return x->dark ? jcolor_named("formatpalette_background", {0.2, 0.2, 0.2, 1})
                   : jcolor_named("colorpopup_bright_background", {0.93, 0.93, 0.93, 1});
}

t_jrgba selected_colour(const t_colorpopup *x) {
    return x->dark ? jcolor_named("toolbar_disabled_inactive", {0.35, 0.35, 0.35, 1})
                   : jcolor_named("colorpopup_bright_selected", {0.8, 0.8, 0.8, 1});
}

// Like the helpers that follow, it ignores a null box, so a box whose class could not be made is
// skipped.
void set_hidden(t_object *box, bool hidden) {
    if (box) object_attr_setchar(box, cp_sym("hidden"), hidden ? 1 : 0);
}

void set_rgba(t_object *box, const char *attr, t_jrgba c) {
    if (box) object_attr_setjrgba(box, cp_sym(attr), &c);
}

// Replaces the comment's text by sending it "set" with one symbol.
void set_text(t_object *comment, const std::string &text) {
    if (!comment) return;
    t_atom a;
    atom_setsym(&a, gensym(text.c_str()));
    object_method_typed(comment, cp_sym("set"), 1, &a, nullptr);
}

// Opaque black is the start value handed to the read.
t_jrgba owner_rgba(t_colorpopup *x, const char *attr) {
    t_jrgba c{0, 0, 0, 1};
    object_attr_getjrgba(x->owner, cp_sym(attr), &c);
    return c;
}

// The colour being edited: the owner's for a solid colour, the page's copy
// for a gradient. The settings page has none; the owner's colour stands in.
t_jrgba edited_colour(t_colorpopup *x) {
    // Both filltype and gradient must be set; a popup without the gradient toolbar always edits
    // the owner's colour.
    if (x->filltype && x->gradient) {
        if (x->page == 0) return x->color1;
        if (x->page == 1) return x->color2;
    }
    return owner_rgba(x, "color");
}

// Clears the svg's colour remaps, then maps its black to c so the frame icon shows that colour;
// the eight floats are a source rgba followed by a target rgba.
void colour_button(t_object *button, t_jrgba c) {
    if (!button) return;
    object_method(button, cp_sym("clear"));
    t_atom a[8];
    const double v[8] = {0, 0, 0, 1, c.red, c.green, c.blue, c.alpha};
    for (int i = 0; i < 8; ++i) atom_setfloat(a + i, v[i]);
    object_method_typed(button, cp_sym("remap_off"), 8, a, nullptr);
}

void show_opacity(t_colorpopup *x, t_jrgba c) {
    // Alpha in 0..1 becomes a whole percentage by truncation, matching the slider's 0..100 range;
    // e.g. 0.567 shows 56%.
    const long value = static_cast<long>(std::trunc(c.alpha * 100));
    if (x->slider) {
        t_atom a;
        atom_setlong(&a, value);
        object_method(x->slider, cp_sym("setvalueof"), reinterpret_cast<void *>(1L), &a);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%ld%%", value);
    set_text(x->opacityvalue, text);
}

bool settings_page(const t_colorpopup *x) { return x->gradient && x->filltype && x->page == 2; }

// Recolours the 30 cells from the current palette, showing white past the palette's colours or
// with no palette. On the settings page it hides the cells and opacity controls, since the fill
// demo sits in their place.
void update_palette(t_colorpopup *x) {
    const bool hidden = settings_page(x);
    for (int i = 0; i < kCells; ++i) {
        if (!x->cells[i]) continue;
        set_hidden(x->cells[i], hidden);
        t_jrgba c{1, 1, 1, 1};
        if (x->palette) object_method(x->palette, cp_sym("getnthcolor"), reinterpret_cast<void *>(t_ptr_int(i)), &c);
        set_rgba(x->cells[i], "bgcolor", c);
    }
    for (t_object *b : {x->palettescreen, x->slider, x->opacitylabel, x->opacityvalue}) set_hidden(b, hidden);
    // The opacity display is refreshed only while it is visible.
    if (!hidden) show_opacity(x, edited_colour(x));
}

// Only popups with the gradient flag have a toolbar. In gradient mode the panel of the current
// page is highlighted and both colour buttons show their colours; in solid mode the page buttons
// are hidden and every panel gets the plain background.
void update_toolbar(t_colorpopup *x) {
    if (!x->gradient) return;
    set_text(x->filltypetext, str_tr(x->filltype ? "Gradient" : "Color Fill"));
    const t_jrgba bg = background_colour(x), sel = selected_colour(x);
    if (x->filltype) {
        set_rgba(x->color1panel, "bgcolor", x->page == 0 ? sel : bg);
        set_rgba(x->color2panel, "bgcolor", x->page == 1 ? sel : bg);
        set_rgba(x->settingspanel, "bgcolor", x->page == 2 ? sel : bg);
        for (t_object *b : {x->color1button, x->color2button, x->settingsbutton}) set_hidden(b, false);
        colour_button(x->color1button, x->color1);
        colour_button(x->color2button, x->color2);
        if (x->color1button) jbox_redraw(reinterpret_cast<t_jbox *>(x->color1button));
    } else {
        for (t_object *p : {x->color1panel, x->color2panel, x->settingspanel}) set_rgba(p, "bgcolor", bg);
        for (t_object *b : {x->color1button, x->color2button, x->settingsbutton}) set_hidden(b, true);
    }
}

// Reads angle and proportion back from the fill demo; the proportion is shown as a percentage,
// e.g. 0.5 shows 50.0%.
void update_angle_texts(t_colorpopup *x) {
    if (!x->filldemo) return;
    char text[128];
    std::snprintf(text, sizeof text, "Angle: %.1f%s", object_attr_getfloat(x->filldemo, cp_sym("angle")), "\xC2\xB0");
    set_text(x->angletext, text);
    std::snprintf(text, sizeof text, str_tr("Blend Point: %.1f%%"),
                  object_attr_getfloat(x->filldemo, cp_sym("proportion")) * 100);
    set_text(x->blendtext, text);
}

// The fill demo is shown only on the settings page. There the owner fills a t_fillspec through its
// "get" method, the spec is converted to a dictionary, and that dictionary becomes the demo's
// bgcolor, so the demo starts from the owner's current fill.
void update_settings(t_colorpopup *x) {
    if (!x->gradient) return;
    const bool hidden = !settings_page(x);
    for (t_object *b : {x->filldemo, x->angletext, x->blendtext}) set_hidden(b, hidden);
    if (hidden || !x->filldemo) return;
    t_fillspec spec{};
    object_method(x->owner, cp_sym("get"), &spec);
    if (t_dictionary *d = dictionary_new()) {
        fillspec_setdictionary(&spec, d);
        t_atom a;
        atom_setobj(&a, d);
        object_attr_setvalueof(x->filldemo, cp_sym("bgcolor"), 1, &a);
        object_free(d);
    }
    update_angle_texts(x);
}

// The chooser's screen, name and button are shown or hidden together.
void show_legend(t_colorpopup *x, bool shown) {
    for (t_object *b : {x->legendscreen, x->legendname, x->legendbutton}) set_hidden(b, !shown);
}

void update_palette_name(t_colorpopup *x) {
    t_symbol *label = x->palette ? object_attr_getsym(x->palette, cp_sym("label")) : nullptr;
    // The arrow every sans face here has: the smaller one (U+25BE) is
    // missing from some, and the library draws no other face in its place.
    set_text(x->legendname, std::string(label ? label->name : "") + "  \xE2\x96\xBC");
}

// The owner's caption, followed by a separator and the style map name when that name is non-empty;
// with no caption the title starts at the separator.
std::string title_text(t_colorpopup *x) {
    t_symbol *caption = object_attr_getsym(x->owner, cp_sym("captiontext"));
    t_symbol *style = object_attr_getsym(x->owner, cp_sym("stylemapname"));
    std::string t = caption ? caption->name : "";
    if (style && *style->name) t += std::string("  \xE2\x97\x86  ") + style->name;
    return t;
}

// Applies c as a preview of the edit: to the owner's colour, or to the
// gradient colour of the page.
void preview(t_colorpopup *x, t_jrgba c) {
    // Solid mode writes the owner's colour; in gradient mode, page 2 (settings) changes nothing.
    if (!x->filltype || !x->gradient) {
        object_attr_setjrgba(x->owner, cp_sym("color"), &c);
        object_method(x->owner, cp_sym("updatecolor"), &c);
        return;
    }
    // The working copy is updated first, then the button and the owner, so color1 and color2
    // always hold the last previewed colour.
    if (x->page == 0) {
        x->color1 = c;
        colour_button(x->color1button, c);
        object_attr_setjrgba(x->owner, cp_sym("color1"), &x->color1);
        object_method(x->owner, cp_sym("updatecolor"), &x->color1);
    } else if (x->page == 1) {
        x->color2 = c;
        colour_button(x->color2button, c);
        object_attr_setjrgba(x->owner, cp_sym("color2"), &x->color2);
        object_method(x->owner, cp_sym("updatecolor"), &x->color2);
    }
}

// Refreshes the cached colours from the owner, color1 and color2 only for gradient popups; the
// page is left as it is.
void read_owner(t_colorpopup *x) {
    x->filltype = object_attr_getchar(x->owner, cp_sym("filltype")) ? 1 : 0;
    x->color = owner_rgba(x, "color");
    if (x->gradient) {
        x->color1 = owner_rgba(x, "color1");
        x->color2 = owner_rgba(x, "color2");
    }
}

// The rectangle of the popup's view under an anchor rectangle (screen
// coordinates), kept inside the monitor sideways only.
t_rect view_rect(t_colorpopup *x, const t_rect &anchor) {
    // Centred under the anchor: e.g. anchor x 100 and width 40 give x = 100 + 20 - 105 = 15, and y
    // is the anchor's bottom plus popupoffset. The height is 141 for the cells and slider, plus 20
    // with a title and 26 with the gradient toolbar.
    t_rect r{anchor.x + 0.5 * anchor.width - kWidth / 2, anchor.y + anchor.height + x->popupoffset, kWidth,
             141 + title_height(x) + (x->gradient ? 26 : 0)};
    t_rect display{};
    jmonitor_getdisplayrect_forpoint(1, t_pt{anchor.x, anchor.y}, &display);
    // Only the horizontal position is clamped, and only when a display rect was found; e.g. on a
    // display spanning 0..1440, x 1300 becomes 1230.
    if (display.width > 0) {
        if (r.x < display.x) r.x = display.x;
        if (r.x + kWidth > display.x + display.width) r.x = display.x + display.width - kWidth;
    }
    return r;
}

// Tries a plain attach first and registers the target under nobox only when that fails, so the
// popup still hears objects that were not registered.
void attach(t_colorpopup *x, t_object *to) {
    if (to && object_attach_byptr(x, to) != KIVO_ERR_NONE) object_attach_byptr_register(x, to, cp_sym("nobox"));
}

// fmt receives exactly the four rect values. extra is appended without formatting and passed
// through "%s", so a % sign in it is never taken as a format directive. The formatted part is cut
// at 511 characters.
t_object *make_box(t_colorpopup *x, const char *fmt, double a, double b, double c, double d, const char *extra = "") {
    char text[512];
    std::snprintf(text, sizeof text, fmt, a, b, c, d);
    std::string all = std::string(text) + extra;
    return newobject_sprintf(x->patcher, "%s", all.c_str());
}

// square adds "@rounded 0" for sharp corners.
t_object *make_panel(t_colorpopup *x, double a, double b, double c, double d, t_jrgba bg, bool square) {
    char extra[160];
    std::snprintf(extra, sizeof extra, " @bgcolor %g %g %g %g%s", bg.red, bg.green, bg.blue, bg.alpha,
                  square ? " @rounded 0" : "");
    return make_box(x, "@kivoclass panel @patching_rect %g %g %g %g", a, b, c, d, extra);
}

t_object *make_comment(t_colorpopup *x, double a, double b, double c, double d, const std::string &extra) {
    // The system font name is quoted so that a name with spaces stays one argument.
    const std::string more = std::string(" @fontname \"") + systemfontname() + "\" @fontsize 11" + extra;
    return make_box(x, "@kivoclass comment @patching_rect %g %g %g %g", a, b, c, d, more.c_str());
}

// Makes this popup the listener, so the screen's clicks reach popup_clickscreen_mousedown and
// popup_clickscreen_mouseup.
t_object *make_clickscreen(t_colorpopup *x, double a, double b, double c, double d) {
    t_object *s = make_box(x, "@kivoclass clickscreen @patching_rect %g %g %g %g", a, b, c, d);
    if (s) object_attr_setobj(s, cp_sym("listener"), &x->ob);
    return s;
}

// Creation order sets the stacking described in popup_show, which is why the background panel is
// made last.
void make_boxes(t_colorpopup *x) {
    const double T = title_height(x);
    const t_jrgba bg = background_colour(x);
    for (int i = 0; i < kCells; ++i)
        x->cells[i] = make_panel(x, 35.0 * (i % 6) + 0.5, 20 + T + 20.0 * (i / 6) + 0.5, 34, 19, {0, 0, 0, 0}, true);
    // Covers the whole 210x100 grid, so one screen reports clicks for every cell.
    x->palettescreen = make_clickscreen(x, 0, 20 + T, 210, 100);
    x->slider = make_box(x, "@kivoclass slider @patching_rect %g %g %g %g", 54, 121 + T, 116, 18,
                         " @bgcolor 0 0 0 0 @thickness 25 @size 101 @knobshape 3");
    x->opacitylabel = make_comment(x, 6, 120 + T, 44, 17, " @textcolor 0.9 0.9 0.9 1");
    set_text(x->opacitylabel, str_tr("Opacity"));
    x->opacityvalue = make_comment(x, 173, 120 + T, 44, 17, " @textcolor 0.9 0.9 0.9 1");
    x->legendbutton = make_box(x, "@kivoclass svgcolor @patching_rect %g %g %g %g", 17, 2 + T, 16, 16,
                               " @filename rainbow.svg @draggable 0 @togglemode 1");
    if (x->legendbutton) {
        // The drawing's black shows grey.
        t_atom a[8];
        const double v[8] = {0, 0, 0, 1, 0.5, 0.5, 0.5, 1};
        for (int i = 0; i < 8; ++i) atom_setfloat(a + i, v[i]);
        object_method_typed(x->legendbutton, cp_sym("remap_on"), 8, a, nullptr);
    }
    // Lies over the palette name, so a click on the name opens the chooser.
    x->legendscreen = make_clickscreen(x, 70, T, 140, 18);
    x->legendname = make_comment(x, 70, T, 140, 16, " @textcolor 0.9 0.9 0.9 1 @fontface 1");
    if (x->gradient) {
        // The toolbar row starts at 141+T and is 26 high, the extra height view_rect allows for.
        x->filltypescreen = make_clickscreen(x, 0, 141 + T, 93, 26);
        x->filltypetext = make_comment(x, 4, 145 + T, 89, 22, " @textcolor 1 1 1 1 @fontface 1");
        x->filltypepanel = make_panel(x, 0, 141 + T, 93, 26, bg, true);
        x->color1button = make_box(x, "@kivoclass svgcolor @patching_rect %g %g %g %g", 104, 146 + T, 16, 16,
                                   " @filename cp_rect_fill_frame.svg @draggable 0");
        x->color1panel = make_panel(x, 93, 141 + T, 38, 26, bg, false);
        x->color2button = make_box(x, "@kivoclass svgcolor @patching_rect %g %g %g %g", 142, 146 + T, 16, 16,
                                   " @filename cp_rect_fill_frame.svg @draggable 0");
        x->color2panel = make_panel(x, 131, 141 + T, 38, 26, bg, false);
        x->settingsbutton = make_box(x, "@kivoclass svgcolor @patching_rect %g %g %g %g", 181.5, 146 + T, 16, 16,
                                     " @filename gear.svg @draggable 0");
        colour_button(x->settingsbutton, {1, 1, 1, 1});
        x->settingspanel = make_panel(x, 169, 141 + T, 41, 26, bg, false);
        x->filldemo = make_box(x, "@kivoclass filldemo @patching_rect %g %g %g %g", 4, 4 + T, 202, 115,
                               " @hidden 1 @editmode 1");
        x->angletext = make_comment(x, 4, 121, 93, 18, " @hidden 1");
        x->blendtext = make_comment(x, 105, 121, 93, 18, " @hidden 1");
    }
    if (x->titleshown) {
        x->title = make_comment(x, 0, 0, 210, 20, " @textcolor 1 1 1 1 @fontface 1 @textjustification 1");
        set_text(x->title, title_text(x));
    }
    // Fills everything above the toolbar.
    x->bgpanel = make_panel(x, 0, 0, 210, 141 + T, bg, true);
    // These boxes report mouseups and changes through notify, so the popup attaches to each;
    // attach skips null ones.
    for (t_object *b : {x->slider, x->legendbutton, x->color1button, x->color2button, x->settingsbutton, x->filldemo})
        attach(x, b);
}

// ---- messages

void popup_show(t_colorpopup *x, t_object *, t_object *ownerview, t_rect *anchor) {
    // Showing a popup closes any other; the comparison keeps a repeated show from freeing the
    // popup itself.
    if (g_current && g_current != x) object_free(g_current);
    // Once a patcher exists, later shows return without doing anything.
    if (x->patcher || !anchor) return;
    x->ownerview = ownerview;
    const t_rect r = view_rect(x, *anchor);
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor 1 1 1 1 @presentation 0 "
                                         "@toolbarvisible 0 @noedit 1",
                                         r.x, r.y, r.width, r.height);
    if (!d) return;
    dictionary_appendsym(d, cp_sym("title"), gensym(str_tr("Palette")));
    x->patcher = jpatcher_new_lockedwindow(d);
    if (!x->patcher) return;

    // The boxes come first: a view made on a full patcher stacks the
    // background boxes in list order, the background panel (made last, so
    // first in the list) behind the cells.
    make_boxes(x);
    // The popup holder's settings: no auto-dismiss, following the owner view, no border thickness
    // and no animation.
    t_dictionary *holder = dictionary_new();
    dictionary_appendlong(holder, cp_sym("autodismiss"), 0);
    dictionary_appendlong(holder, cp_sym("followownerview"), 1);
    dictionary_appendlong(holder, cp_sym("borderthickness"), 0);
    t_atom border[4];
    for (int i = 0; i < 3; ++i) atom_setfloat(border + i, 0.85);
    atom_setfloat(border + 3, 0);
    dictionary_appendatoms(holder, cp_sym("bordercolor"), 4, border);
    dictionary_appendlong(holder, cp_sym("animationtime"), 0);
    dictionary_appendlong(holder, cp_sym("animationgrowpos"), 1);
    dictionary_appendlong(holder, cp_sym("bordercornersize"), 0);
    dictionary_appendlong(holder, cp_sym("candragbackground"), 0);
    if (ownerview) dictionary_appendobject_flags(holder, cp_sym("ownerview"), ownerview, 1);
    t_atom av[3];
    atom_setobj(av, x->patcher);
    atom_setsym(av + 1, cp_sym("jpopupholder"));
    atom_setobj(av + 2, holder);
    x->view = static_cast<t_object *>(object_new_typed(cp_sym("nobox"), cp_sym("patcherview"), 3, av));
    object_free(holder);
    // The popup is set as the view's owner.
    if (x->view) object_attr_setobj(x->view, cp_sym("owner"), &x->ob);

    // Names, cells and toolbar are filled only after the boxes exist.
    update_palette_name(x);
    update_palette(x);
    update_toolbar(x);
    if (x->view) {
        // Attaching to the view lets popup_notify see it turn invisible and schedule the free.
        attach(x, x->view);
        patcherview_set_visible(x->view, 1);
    }
    t_jrgba c = edited_colour(x);
    // Sends the owner the colour being edited with flag 0; the legend button sends the same
    // message with flag 1.
    object_method(x->owner, cp_sym("picker"), reinterpret_cast<void *>(0L), &c);
    // Set only after every step succeeded, so a show that returned early leaves no current popup.
    g_current = x;
}

// Maps a point in screen coordinates onto the 35x20 grid: e.g. (80, 45) gives 2 + 2*6 = 14. trunc
// rounds toward zero, and the mouseup handler range-checks the result.
long popup_cell(t_object *screen, t_pt pt) {
    (void)screen;
    return static_cast<long>(std::trunc(pt.x / 35)) + static_cast<long>(std::trunc(pt.y / 20)) * 6;
}

long popup_clickscreen_mousedown(t_colorpopup *x, t_object *screen, t_object *, t_pt pt, long) {
    // Returns 1, marking every click as handled, whichever screen it came from.
    if (screen && screen == x->palettescreen) x->pressedcell = popup_cell(screen, pt);
    return 1;
}

// Menu ids are list index + 1, so a result of 0 or less means nothing was chosen. The current
// palette is found by comparing labels, so every palette sharing that label is checked.
void choose_palette(t_colorpopup *x) {
    long n = 0;
    t_symbol **names = colorpalette_getnames(&n);
    if (!names) return;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) {
        sysmem_freeptr(names);
        return;
    }
    jpopupmenu_setstandardstyle(menu, 1, 0, 0);
    t_symbol *current = x->palette ? object_attr_getsym(x->palette, cp_sym("label")) : nullptr;
    for (long i = 0; i < n; ++i)
        jpopupmenu_additem(menu, static_cast<int>(i + 1), names[i]->name, nullptr, names[i] == current, 0, nullptr);
    sysmem_freeptr(names);
    t_rect r{};
    jbox_get_patching_rect(x->legendscreen, &r);
    t_rect vr{};
    if (x->view) patcherview_get_rect(x->view, &vr);
    // The legend rect is relative to the patcher; adding the view's origin places the menu below
    // the name.
    r.x += vr.x;
    r.y += vr.y;
    const int chosen = jpopupmenu_popup_belowrect(menu, r, 0);
    jpopupmenu_destroy(menu);
    if (chosen <= 0) return;
    if (t_object *p = colorpalette_nth(chosen - 1)) {
        x->palette = p;
        update_palette(x);
        update_palette_name(x);
    }
}

// The popup's own state and boxes are updated before the owner hears the new filltype and colour.
void toggle_filltype(t_colorpopup *x) {
    x->filltype = !x->filltype;
    update_toolbar(x);
    update_palette(x);
    update_settings(x);
    // The legend is hidden only on the settings page of a gradient.
    show_legend(x, !x->filltype || x->page != 2);
    object_attr_setchar(x->owner, cp_sym("filltype"), x->filltype);
    t_jrgba c = edited_colour(x);
    object_method(x->owner, cp_sym("updatecolor"), &c);
}

long popup_clickscreen_mouseup(t_colorpopup *x, t_object *screen, t_object *, t_pt pt, long) {
    if (!screen) return 0;
    if (screen == x->palettescreen) {
        const long cell = popup_cell(screen, pt);
        // A drag that ends in another cell, or outside the grid, selects nothing.
        if (cell != x->pressedcell || cell < 0 || cell >= kCells) return 1;
        t_jrgba c{1, 1, 1, 1};
        if (x->palette)
            object_method(x->palette, cp_sym("getnthcolor"), reinterpret_cast<void *>(static_cast<t_ptr_int>(cell)), &c);
        const t_jrgba edited = edited_colour(x);
        // A palette colour keeps the edited colour's opacity: e.g. a red cell clicked while
        // editing a 40% colour gives red at 40%.
        c.alpha = edited.alpha;
        preview(x, c);
        show_opacity(x, c);
    } else if (screen == x->legendscreen) {
        choose_palette(x);
    } else if (screen == x->filltypescreen) {
        toggle_filltype(x);
    }
    return 1;
}

// Switching page refreshes the toolbar highlight, the cells and the settings view together.
void set_page(t_colorpopup *x, char page) {
    x->page = page;
    update_toolbar(x);
    update_palette(x);
    update_settings(x);
}

// Reads the slider's 0..100 value, freeing the atoms getvalueof allocated, and applies value/100
// as alpha, e.g. 75 gives 0.75. On the settings page only the percentage label changes.
void opacity_from_slider(t_colorpopup *x) {
    long value = 0;
    if (x->slider) {
        long ac = 0;
        t_atom *av = nullptr;
        object_method(x->slider, cp_sym("getvalueof"), &ac, &av);
        if (ac > 0 && av) value = static_cast<long>(atom_getlong(av));
        if (av) sysmem_freeptr(av);
    }
    const double alpha = value * 0.01;
    if (!x->filltype || !x->gradient) {
        t_jrgba c = owner_rgba(x, "color");
        c.alpha = alpha;
        object_attr_setjrgba(x->owner, cp_sym("color"), &c);
        object_method(x->owner, cp_sym("updatecolor"), &c);
    } else if (x->page == 0 || x->page == 1) {
        t_jrgba &c = x->page == 0 ? x->color1 : x->color2;
        c.alpha = alpha;
        colour_button(x->page == 0 ? x->color1button : x->color2button, c);
        object_attr_setjrgba(x->owner, cp_sym(x->page == 0 ? "color1" : "color2"), &c);
        object_method(x->owner, cp_sym("updatecolor"), &c);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%ld%%", value);
    set_text(x->opacityvalue, text);
}

// Sends the owner a begin or end transaction name around slider and fill demo drags.
void colornotify(t_colorpopup *x, const char *what) {
    object_method(x->owner, cp_sym("colornotify"), cp_sym(what));
}

// Runs from defer_low, once the view's notification has finished.
void popup_free_later(t_colorpopup *x, t_symbol *, short, t_atom *) { object_free(x); }

// Dispatches by sender: the view's visibility, the owner's attribute changes and colorchanged,
// mouseups from the buttons, edits from the fill demo and events from the slider. Once the owner
// is gone, every notification is ignored.
t_kivo_err popup_notify(t_colorpopup *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    auto *from = static_cast<t_object *>(sender);
    if (!from || !x->owner) return KIVO_ERR_NONE;
    if (from == x->view) {
        // The popup is freed only when the view's visible attribute turns off.
        if (msg == cp_sym("attr_modified") && data &&
            object_method(static_cast<t_object *>(data), cp_sym("getname")) == cp_sym("visible") &&
            !object_attr_getchar(x->view, cp_sym("visible")))
            // Freed once the view is done telling its clients.
            defer_low(x, reinterpret_cast<t_deferfn>(reinterpret_cast<void (*)()>(popup_free_later)), nullptr, 0,
                      nullptr);
        return KIVO_ERR_NONE;
    }
    if (from == x->owner) {
        if (msg == cp_sym("attr_modified") && data) {
            auto *name = static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), cp_sym("getname")));
            // A colour from the owner's picker is applied like a cell click, but keeps its own
            // alpha.
            if (name == cp_sym("pickercolor")) {
                const t_jrgba c = owner_rgba(x, "pickercolor");
                preview(x, c);
                show_opacity(x, c);
            } else if (name == cp_sym("color")) {
                show_opacity(x, edited_colour(x));
            }
        } else if (msg == cp_sym("colorchanged")) {
            read_owner(x);
            update_toolbar(x);
            update_settings(x);
            show_legend(x, !x->filltype || x->page != 2);
        }
        return KIVO_ERR_NONE;
    }
    // Mouseups from any attached box are handled here, before the fill demo and slider branches.
    if (msg == cp_sym("mouseup")) {
        if (from == x->legendbutton) {
            t_jrgba c = edited_colour(x);
            object_method(x->owner, cp_sym("picker"), reinterpret_cast<void *>(1L), &c);
        } else if (from == x->color1button || from == x->color2button) {
            set_page(x, from == x->color1button ? 0 : 1);
            show_legend(x, true);
            t_jrgba c = edited_colour(x);
            object_method(x->owner, cp_sym("picker"), reinterpret_cast<void *>(0L), &c);
        } else if (from == x->settingsbutton) {
            set_page(x, 2);
            show_legend(x, false);
        }
        return KIVO_ERR_NONE;
    }
    if (from == x->filldemo) {
        if (msg == cp_sym("fill_dictionary_changed")) {
            t_fillspec spec{};
            object_attr_getfillspec(x->filldemo, cp_sym("bgcolor"), &spec);
            // The demo's new fill is written to the owner as a whole spec, then the owner is told
            // to update with the edited colour.
            object_method(x->owner, cp_sym("set"), &spec, reinterpret_cast<void *>(1L), reinterpret_cast<void *>(0L));
            t_jrgba c = edited_colour(x);
            object_method(x->owner, cp_sym("updatecolor"), &c);
            update_angle_texts(x);
        } else if (msg == cp_sym("fill_dictionary_drag_start")) {
            colornotify(x, "colorwell_begintransaction");
        } else if (msg == cp_sym("fill_dictionary_drag_end")) {
            colornotify(x, "colorwell_endtransaction");
        }
        return KIVO_ERR_NONE;
    }
    if (from == x->slider) {
        if (msg == cp_sym("slider_mousedown")) colornotify(x, "colorwell_begintransaction");
        else if (msg == cp_sym("slider_mouseup")) colornotify(x, "colorwell_endtransaction");
        else if (msg == cp_sym("modified")) opacity_from_slider(x);
    }
    return KIVO_ERR_NONE;
}

// A click outside the popup closes it.
void popup_clickinscreen(t_colorpopup *x) { object_free(x); }

// Flag bit 1 adds the title row, bit 2 picks the dark colours and bit 8 the gradient toolbar;
// other bits are ignored. offset becomes the gap below the anchor.
void *popup_new(t_object *owner, long offset, long flags) {
    if (!owner) return nullptr;
    auto *x = static_cast<t_colorpopup *>(object_alloc(g_popup_class));
    if (!x) return nullptr;
    x->patcher = x->view = x->palettescreen = x->ownerview = nullptr;
    x->owner = owner;
    x->pressedcell = -1;
    x->popupoffset = offset;
    x->legendbutton = x->legendname = x->legendscreen = nullptr;
    for (t_object *&c : x->cells) c = nullptr;
    x->filltypepanel = x->filltypetext = x->filltypescreen = nullptr;
    x->color1button = x->color2button = x->settingsbutton = nullptr;
    x->color1panel = x->color2panel = x->settingspanel = nullptr;
    x->bgpanel = x->title = x->opacitylabel = x->opacityvalue = x->slider = x->filldemo = x->angletext =
        x->blendtext = nullptr;
    x->titleshown = (flags & 1) ? 1 : 0;
    x->dark = (flags & 2) ? 1 : 0;
    x->gradient = (flags & 8) ? 1 : 0;
    x->page = 0;
    x->color = x->color1 = x->color2 = {0, 0, 0, 1};
    // The palette is chosen by the owner's colorattrname, falling back to the default palette.
    x->palette = colorpalette_default(object_attr_getsym(owner, cp_sym("colorattrname")));
    read_owner(x);
    // Attached both ways: the owner hears the popup's free, and the popup hears the owner's
    // attribute changes.
    if (object_attach_byptr(owner, x) != KIVO_ERR_NONE) object_attach_byptr_register(owner, x, cp_sym("nobox"));
    attach(x, owner);
    return x;
}

// The owner hears "popuphiding" last, when nothing here refers to it any
// more: a client may free the owner on hearing it.
void popup_free(t_colorpopup *x) {
    // The owner is cleared before the patcher is freed, so any notify arriving while the boxes are
    // torn down returns at once.
    if (g_current == x) g_current = nullptr;
    if (x->view) object_detach_byptr(x, x->view);
    t_object *owner = x->owner;
    x->owner = nullptr;
    if (owner) object_detach_byptr(x, owner);
    x->ownerview = nullptr;
    t_object *p = x->patcher;
    x->patcher = nullptr;
    x->view = nullptr;
    if (p) object_free(p);
    // Sent last, with a local copy of the owner, since the owner may be freed when it hears this.
    if (owner) object_notify(owner, cp_sym("popuphiding"), nullptr);
}

} // namespace

// Recomputes the rect with the same rules as popup_show; before the view exists it does nothing.
void impl_colorpopup_moveto(t_object *popup, const t_rect &anchor) {
    auto *x = reinterpret_cast<t_colorpopup *>(popup);
    if (!x || !x->view) return;
    t_rect r = view_rect(x, anchor);
    patcherview_set_rect(x->view, &r);
}

// AT_CANT: popup_new takes owner, offset and flags as plain C arguments.
void impl_colorpopup_initclass() {
    if (g_popup_class) return;
    t_class *c = class_new("colorpopup", as_method(popup_new), as_method(popup_free), sizeof(t_colorpopup), nullptr,
                           AT_CANT, 0);
    if (!c) return;
    class_addmethod(c, as_method(popup_show), "show", AT_CANT, 0);
    class_addmethod(c, as_method(popup_clickscreen_mousedown), "clickscreen_mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(popup_clickscreen_mouseup), "clickscreen_mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(popup_clickinscreen), "clickinscreen", 0);
    class_addmethod(c, as_method(popup_notify), "notify", AT_CANT, 0);
    class_register(cp_sym("nobox"), c);
    g_popup_class = c;
}

t_object *impl_colorpopup_current(void) { return g_current ? &g_current->ob : nullptr; }
t_object *impl_colorpopup_getpatcher(t_object *popup) {
    return popup ? reinterpret_cast<t_colorpopup *>(popup)->patcher : nullptr;
}
t_object *impl_colorpopup_getview(t_object *popup) {
    return popup ? reinterpret_cast<t_colorpopup *>(popup)->view : nullptr;
}
// Afterwards notify ignores everything and popup_free sends no popuphiding.
void impl_colorpopup_forgetowner(t_object *popup) {
    auto *x = reinterpret_cast<t_colorpopup *>(popup);
    if (!x || !x->owner) return;
    object_detach_byptr(x, x->owner);
    x->owner = nullptr;
}

} // namespace kivo_colorpopup

// The public entry points forward to the implementations inside kivo_colorpopup.
void colorpopup_moveto(t_object *popup, const t_rect &anchor) { kivo_colorpopup::impl_colorpopup_moveto(popup, anchor); }
void colorpopup_initclass() { kivo_colorpopup::impl_colorpopup_initclass(); }
void colorpopup_forgetowner(t_object *popup) { kivo_colorpopup::impl_colorpopup_forgetowner(popup); }
t_object *colorpopup_current(void) { return kivo_colorpopup::impl_colorpopup_current(); }
t_object *colorpopup_getpatcher(t_object *popup) { return kivo_colorpopup::impl_colorpopup_getpatcher(popup); }
t_object *colorpopup_getview(t_object *popup) { return kivo_colorpopup::impl_colorpopup_getview(popup); }

