/*
 * The month grid ("calendargrid"): a header row with the month's name and
 * two arrows, then six weeks of day cells. Day states and day menus come
 * from the "model" object.
 *
 * Invariants:
 * - The shown month lies between January 2009 and the month at creation
 *   (the arrows refuse to go further); the bounds never move.
 * - `highlighted` is -1 except while a day's menu is open.
 * - The arrow rectangles are those of the last paint; before any paint
 *   they are empty and the mouse finds no arrow.
 *
 * Main thread only.
 */
#include "patcherwindow/calendarviews.h"

#include <cstddef>
#include <cstdio>
#include <string>

#include "kernel/classhelp.h"
#include "kivo/jaccess.h"
#include "kivo/jdesktop.h"
#include "kivo/jgraphics.h"
#include "kivo/kivo.h"
#include "prefs/translation.h"
#include "runtime/datetime_internal.h"
#include "ui/jcolor_internal.h"

namespace {

using kivo::classhelp::as_method;

t_symbol *cg_sym(const char *s) { return gensym(s); }

constexpr long kGridBoxFlags = 67; // first inlet its own, no outline, grows both ways
constexpr double kTitleWidth = 105;
// Paint disables the previous arrow at January of this year and at any earlier month.
constexpr long kFirstYear = 2009;

// State of one grid box; grid_new sets every field before the saved attributes are applied.
struct t_calendargrid {
    t_jbox b;
    t_jrgba bgcolor, color, elementcolor;
    t_object *model; // borrowed; may be null
    // The shown month, 1..12, moved by the arrows and by calendargrid_setmonth.
    long year, month;
    // Year and month at creation, read once in grid_new; they bound the next arrow and do not
    // advance while the box lives.
    long curyear, curmonth;
    // Only the value 2 moves the first column; see calendar_firstcolumn.
    long firstweekday;
    // A cell index 0..41 painted in the selected-row colour while that day's menu is open,
    // otherwise -1.
    long highlighted;
    // Arrow hit rectangles in box coordinates, rewritten by every paint and read by mouseup and
    // calendargrid_getbuttons.
    t_rect prevrect, nextrect;
    char prevenabled, nextenabled;
    // Set when a day menu closes, so the next mouseup repaints the grid without the highlight.
    char redrawonrelease;
};

t_class *s_grid_class = nullptr;

// Reads the system clock on each call, and cell_content calls it for every cell, so the today
// outline follows the date at the next paint.
void today(long *y, long *m, long *d) {
    t_datetime now{};
    systime_secondstodate(systime_seconds(), &now);
    *y = now.year;
    *m = now.month;
    *d = now.day;
}

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool leap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Updates the arguments in place, wrapping January of y to December of y-1.
void previous_month(long &y, long &m) {
    if (--m < 1) {
        m = 12;
        --y;
    }
}

void next_month(long &y, long &m) {
    if (++m > 12) {
        m = 1;
        ++y;
    }
}

const char *month_name(long m) {
    static const char *const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
    return m >= 1 && m <= 12 ? names[m - 1] : "";
}

// Hit test with a margin of grow on every side. The width test makes an empty rectangle, as before
// the first paint, match nothing even with a margin of 4.
bool in_rect(const t_rect &r, t_pt pt, double grow) {
    return r.width > 0 && pt.x >= r.x - grow && pt.x <= r.x + r.width + grow && pt.y >= r.y - grow &&
           pt.y <= r.y + r.height + grow;
}

// Maps a cell 0..41, seven per week row by row, to a date. Cells before the first column spill
// into the previous month and cells past the end into the next; those count as outside the month
// and never ask the model. January 2009 with Sunday first starts in column 4: cell 0 gives -3, so
// 28 December 2008; cell 4 gives the 1st; cell 41 gives 38, so 7 February. Any output pointer may
// be null.
void cell_content(t_calendargrid *x, long cell, long *day, long *state, long *istoday, long *inmonth) {
    long y = x->year, m = x->month;
    long d = cell - calendar_firstcolumn(y, m, x->firstweekday) + 1;
    bool in = true;
    if (d < 1) {
        previous_month(y, m);
        d += calendar_monthlength(y, m);
        in = false;
    } else if (d > calendar_monthlength(y, m)) {
        // The shown month's length is subtracted before stepping, since it is the month being
        // left.
        d -= calendar_monthlength(y, m);
        next_month(y, m);
        in = false;
    }
    long ty = 0, tm = 0, td = 0;
    today(&ty, &tm, &td);
    long s = 0;
    // The answer comes back through the last pointer; paint treats 0 as no event, 2 as the second
    // event colour and any other value as the first.
    if (in && x->model) {
        t_atom_long answer = 0;
        object_method(x->model, cg_sym("getdaystate"), reinterpret_cast<void *>(static_cast<t_atom_long>(y)),
                      reinterpret_cast<void *>(static_cast<t_atom_long>(m)),
                      reinterpret_cast<void *>(static_cast<t_atom_long>(d)), &answer);
        s = static_cast<long>(answer);
    }
    if (day) *day = d;
    if (state) *state = s;
    // Compared with the cell's real date, so a spilled-over cell can carry the today outline too.
    if (istoday) *istoday = (y == ty && m == tm && d == td) ? 1 : 0;
    if (inmonth) *inmonth = in ? 1 : 0;
}

void set_rgba(t_jgraphics *g, const t_jrgba &c) { jgraphics_set_source_jrgba(g, &c); }

// Draws one unwrapped line of text centred in the given box; measured_height, when given, receives
// the text's height in that font. Nothing is drawn if the font cannot be made.
void draw_text(t_jgraphics *g, const char *text, const char *font, bool bold, double size, const t_jrgba &colour,
               double x, double y, double w, double h, double *measured_height = nullptr) {
    t_jfont *f = jfont_create(font, JGRAPHICS_FONT_SLANT_NORMAL,
                              bold ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL, size);
    if (!f) return;
    if (measured_height) jfont_text_measure(f, text, nullptr, measured_height);
    t_jtextlayout *layout = jtextlayout_create();
    if (layout) {
        jtextlayout_set(layout, text, f, x, y, w, h, JGRAPHICS_TEXT_JUSTIFICATION_CENTERED,
                        JGRAPHICS_TEXTLAYOUT_NOWRAP);
        jtextlayout_settextcolor(layout, &colour);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    jfont_destroy(f);
}

// Paints a 7 by 7 layout: the top row is the header with the title and arrows, and the six rows
// below are weeks. Each paint also recomputes the arrow rectangles and their enabled flags, which
// the mouse handlers read afterwards.
void grid_paint(t_calendargrid *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r{};
    // A nonzero return means there is no rectangle for this view, and nothing is painted.
    if (!g || jbox_get_rect_for_view(&x->b.b_ob, view, &r)) return;
    const double w = r.width, h = r.height, cw = w / 7, rh = h / 7;
    const t_jrgba white{1, 1, 1, 1}, grey{0.5, 0.5, 0.5, 1};
    t_symbol *fontsym = jbox_get_fontname(&x->b.b_ob);
    const char *font = fontsym && *fontsym->name ? fontsym->name : systemfontname();

    set_rgba(g, x->bgcolor);
    jgraphics_rectangle(g, 0, 0, w, h);
    jgraphics_fill(g);
    set_rgba(g, white);
    jgraphics_set_line_width(g, 1);
    for (int i = 0; i < 7; ++i) {
        jgraphics_move_to(g, i * cw, rh);
        jgraphics_line_to(g, i * cw, h);
        jgraphics_move_to(g, 0, i * rh);
        jgraphics_line_to(g, w, i * rh);
    }
    jgraphics_stroke(g);

    // The header gradient runs from the brightened background colour at the top to the darkened
    // event colour at the bottom of the header row.
    t_jrgba top{}, bottom{};
    jgraphics_jrgba_brighter(&top, &x->bgcolor, 0.1);
    jgraphics_jrgba_darker(&bottom, &x->color, 0.1);
    t_jpattern *p = jgraphics_pattern_create_linear(0, 0, 0, rh);
    jgraphics_pattern_add_color_stop_rgba(p, 0, top.red, top.green, top.blue, top.alpha);
    jgraphics_pattern_add_color_stop_rgba(p, 1, bottom.red, bottom.green, bottom.blue, bottom.alpha);
    jgraphics_set_source(g, p);
    jgraphics_pattern_destroy(p);
    jgraphics_rectangle(g, 0, 0, w, rh);
    jgraphics_fill(g);

    const std::string title = std::string(str_tr(month_name(x->month))) + " " + std::to_string(x->year);
    double th = 0;
    draw_text(g, title.c_str(), font, false, 14, white, 0, 0, w, rh, &th);
    // The title's own rectangle, as the layout centres it vertically.
    const double tx = (w - kTitleWidth) / 2, ty = (rh - th) / 2;
    // Each arrow is 6 wide and 6 shorter than the title's height, 22 left of the title span or 14
    // right of it.
    x->prevrect = {tx - 22, ty + 3, 6, th - 6};
    x->nextrect = {tx + kTitleWidth + 14, ty + 3, 6, th - 6};
    x->prevenabled = !(x->year < kFirstYear || (x->year == kFirstYear && x->month == 1));
    // Enabled only while the shown month is earlier than the month at creation.
    x->nextenabled = x->year < x->curyear || (x->year == x->curyear && x->month < x->curmonth);
    set_rgba(g, x->prevenabled ? white : grey);
    jgraphics_move_to(g, x->prevrect.x + 6, x->prevrect.y);
    jgraphics_line_to(g, x->prevrect.x, x->prevrect.y + x->prevrect.height / 2);
    jgraphics_line_to(g, x->prevrect.x + 6, x->prevrect.y + x->prevrect.height);
    jgraphics_close_path(g);
    jgraphics_fill(g);
    set_rgba(g, x->nextenabled ? white : grey);
    jgraphics_move_to(g, x->nextrect.x, x->nextrect.y);
    jgraphics_line_to(g, x->nextrect.x + 6, x->nextrect.y + x->nextrect.height / 2);
    jgraphics_line_to(g, x->nextrect.x, x->nextrect.y + x->nextrect.height);
    jgraphics_close_path(g);
    jgraphics_fill(g);

    const t_jrgba selected = jcolor_named("inspector_selectedrow", {0.3, 0.45, 0.7, 1});
    for (long cell = 0; cell < 42; ++cell) {
        long day = 0, state = 0, istoday = 0, inmonth = 0;
        cell_content(x, cell, &day, &state, &istoday, &inmonth);
        // The row is offset by one for the header: cell 8 lies in column 1 of the second week row.
        const double cx = (cell % 7) * cw, cy = (cell / 7 + 1) * rh;
        // Only days with an event and the highlighted cell get a fill, and the highlight colour
        // wins over the state colour.
        if (state != 0 || cell == x->highlighted) {
            const t_jrgba &fill = cell == x->highlighted ? selected : state == 2 ? x->elementcolor : x->color;
            set_rgba(g, fill);
            // The fill and the marks below use cw for both sides, so they stay square whatever the
            // box's height.
            jgraphics_rectangle(g, cx + 0.5, cy + 0.5, cw - 1, cw - 1);
            jgraphics_fill(g);
        }
        if (state != 0) {
            set_rgba(g, white);
            jgraphics_move_to(g, cx + 0.4 * cw, cy + 0.75 * cw);
            jgraphics_line_to(g, cx + 0.6 * cw, cy + 0.75 * cw);
            jgraphics_line_to(g, cx + 0.5 * cw, cy + 0.85 * cw);
            jgraphics_close_path(g);
            jgraphics_fill(g);
        }
        char text[32];
        std::snprintf(text, sizeof text, "%ld", day);
        // Bold for days with an event, grey for days outside the shown month.
        draw_text(g, text, font, state != 0, 12, inmonth ? white : grey, cx, cy, cw, cw);
        if (istoday) {
            set_rgba(g, white);
            jgraphics_set_line_width(g, 2);
            jgraphics_rectangle(g, cx + 1, cy + 1, cw - 2, cw - 2);
            jgraphics_stroke(g);
        }
    }
}

// Opens a day's menu. The cell comes from dividing the point by the cell size: on a 200 by 200 box
// a click at (100, 60) gives col 3, row 2, cell 10. Row 0 is the header, whose arrows act on mouse
// up instead. Returns 1 on every path.
long grid_mousedown(t_calendargrid *x, t_object *view, t_pt pt, long) {
    t_rect r{};
    // Also keeps the divisions below from dividing by zero.
    if (jbox_get_rect_for_view(&x->b.b_ob, view, &r) || r.width <= 0 || r.height <= 0) return 1;
    const double cw = r.width / 7, rh = r.height / 7;
    const long col = static_cast<long>(pt.x / cw), row = static_cast<long>(pt.y / rh);
    if (row < 1 || row > 6 || col < 0 || col > 6) return 1;
    const long cell = row * 7 + col - 7;
    long day = 0, state = 0, inmonth = 0;
    cell_content(x, cell, &day, &state, nullptr, &inmonth);
    // Days without a state, days outside the month and grids without a model open no menu.
    if (!inmonth || state == 0 || !x->model) return 1;
    // Uses the shown month, which is the cell's month because only in-month cells reach this
    // point.
    t_atom_long date[3] = {x->year, x->month, day};
    t_jpopupmenu *menu = nullptr;
    object_method(x->model, cg_sym("calendarmenu"), date, &menu);
    if (!menu) return 1;
    // Highlighted and repainted before the popup, so the cell shows as selected while the menu is
    // up.
    x->highlighted = cell;
    jbox_redraw(&x->b);
    double sx = 0, sy = 0;
    // The cell's top-left corner in screen coordinates, so the menu opens just below that cell.
    patcherview_canvas_to_screen(view, r.x + col * cw, r.y + row * rh, &sx, &sy);
    // Only a positive result is passed on as "menuresult".
    const int chosen = jpopupmenu_popup_belowrect(menu, t_rect{sx, sy, cw, rh}, 0);
    if (chosen > 0) object_method(x->model, cg_sym("menuresult"), reinterpret_cast<void *>(static_cast<t_atom_long>(chosen)));
    jpopupmenu_destroy(menu);
    // The repaint that removes the highlight waits for mouseup.
    x->highlighted = -1;
    x->redrawonrelease = 1;
    return 1;
}

// Acts on release. A hit within 4 pixels of an arrow's last painted rectangle steps the month;
// otherwise a repaint left pending by a closed menu is done. Disabled arrows ignore hits, which
// keeps the arrows from leaving the limits paint sets.
long grid_mouseup(t_calendargrid *x, t_object *, t_pt pt, long) {
    if (x->prevenabled && in_rect(x->prevrect, pt, 4)) {
        previous_month(x->year, x->month);
        jbox_redraw(&x->b);
    } else if (x->nextenabled && in_rect(x->nextrect, pt, 4)) {
        next_month(x->year, x->month);
        jbox_redraw(&x->b);
    } else if (x->redrawonrelease) {
        x->redrawonrelease = 0;
        jbox_redraw(&x->b);
    }
    return 1;
}

// Registered as "notify", so notifications sent to the box are taken and ignored.
void grid_nothing(t_calendargrid *) {}

// Returns null without an attribute dictionary; if the box cannot be set up, it frees the
// half-made object and returns null.
void *grid_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_calendargrid *>(object_alloc(s_grid_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, kGridBoxFlags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->bgcolor = {0.2, 0.2, 0.2, 1};
    x->color = {0.4, 0.5, 0.6, 1};
    x->elementcolor = {0.4, 0.6, 0.4, 1};
    x->model = nullptr;
    long day = 0;
    today(&x->curyear, &x->curmonth, &day);
    x->year = x->curyear;
    x->month = x->curmonth;
    x->firstweekday = sysdateformat_getfirstweekday();
    x->highlighted = -1;
    x->prevrect = x->nextrect = t_rect{};
    x->prevenabled = x->nextenabled = 0;
    x->redrawonrelease = 0;
    // Applied after the defaults, so saved or typed attributes override the colours and set the
    // model.
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void grid_free(t_calendargrid *x) { jbox_free(&x->b); }

// Registers an rgba attribute stored as four float64 values at offset and set through
// jgraphics_attr_setrgba, with a translated inspector label.
void add_colour(t_class *c, const char *name, const char *label, std::size_t offset) {
    class_addattr(c, attr_offset_array_new(name, cg_sym("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba),
                                           0, static_cast<long>(offset)));
    class_attr_addattr_parse(c, name, "style", cg_sym("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "paint", cg_sym("long"), 0, "1");
    class_attr_addattr_format(c, name, "label", cg_sym("symbol"), 0, "s", gensym_tr(label));
}

// The class-name check lets the public functions accept any box and ignore boxes of other classes.
t_calendargrid *grid_of(t_object *box) {
    return box && object_classname(box) == cg_sym("calendargrid") ? reinterpret_cast<t_calendargrid *>(box) : nullptr;
}

} // namespace

// Weekday of the 1st, with 0 for Sunday; January and February count in the previous year. For
// January 2009, y = 2008 and 2008 + 502 - 20 + 5 + 0 + 1 = 2496, and 2496 % 7 = 4, a Thursday. The
// last step keeps the result in 0..6 for negative years; a month outside 1..12 gives 0.
long calendar_weekdayoffirst(long year, long month) {
    // Sakamoto's method on the proleptic Gregorian calendar.
    static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12) return 0;
    long y = year - (month < 3 ? 1 : 0);
    long w = (y + y / 4 - y / 100 + y / 400 + t[month - 1] + 1) % 7;
    return w < 0 ? w + 7 : w;
}

long calendar_monthlength(long year, long month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A month outside 1..12 gives 31.
    if (month < 1 || month > 12) return 31;
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// With firstweekday 2 every first day moves one column left and a Sunday wraps to column 6, so
// January 2009 starts in column 3; any other value keeps Sunday in column 0.
long calendar_firstcolumn(long year, long month, long firstweekday) {
    long d = calendar_weekdayoffirst(year, month);
    if (firstweekday == 2 && --d < 0) d = 6;
    return d;
}

void calendargrid_getstate(t_object *box, long cell, long *day, long *state, long *istoday, long *inmonth) {
    t_calendargrid *x = grid_of(box);
    // A cell outside 0..41 or a box of another class leaves every output untouched.
    if (!x || cell < 0 || cell > 41) return;
    cell_content(x, cell, day, state, istoday, inmonth);
}

void calendargrid_setmonth(t_object *box, long year, long month) {
    // The year is taken as given; a month outside 1..12 is ignored.
    if (t_calendargrid *x = grid_of(box); x && month >= 1 && month <= 12) {
        x->year = year;
        x->month = month;
        jbox_redraw(&x->b);
    }
}

void calendargrid_getmonth(t_object *box, long *year, long *month) {
    t_calendargrid *x = grid_of(box);
    // A box of another class reads as year 0, month 0.
    if (year) *year = x ? x->year : 0;
    if (month) *month = x ? x->month : 0;
}

void calendargrid_setfirstweekday(t_object *box, long firstweekday) {
    if (t_calendargrid *x = grid_of(box)) {
        x->firstweekday = firstweekday;
        jbox_redraw(&x->b);
    }
}

// Reports the last painted arrows; before the first paint they are empty and disabled.
void calendargrid_getbuttons(t_object *box, t_rect *previous, t_rect *next, long *prevenabled, long *nextenabled) {
    t_calendargrid *x = grid_of(box);
    if (!x) return;
    if (previous) *previous = x->prevrect;
    if (next) *next = x->nextrect;
    if (prevenabled) *prevenabled = x->prevenabled;
    if (nextenabled) *nextenabled = x->nextenabled;
}

// Builds the class once. s_grid_class is set only after registration, so a failed class_new leaves
// a later call free to try again.
void calendargrid_initclass(void) {
    if (s_grid_class) return;
    t_class *c = class_new("calendargrid", as_method(grid_new), as_method(grid_free),
                           static_cast<long>(sizeof(t_calendargrid)), nullptr, AT_GIMME, 0);
    if (!c) return;
    // Makes the new method receive the attribute dictionary that grid_new requires.
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, JBOX_FLAG_FONTATTR);
    class_addmethod(c, as_method(grid_paint), "paint", AT_CANT, 0);
    class_addmethod(c, as_method(grid_mousedown), "mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(grid_mouseup), "mouseup", AT_CANT, 0);
    class_addmethod(c, as_method(grid_nothing), "notify", AT_CANT, 0);
    add_colour(c, "bgcolor", "Background Color", offsetof(t_calendargrid, bgcolor));
    add_colour(c, "color", "Event 1 Color", offsetof(t_calendargrid, color));
    add_colour(c, "elementcolor", "Event 2 Color", offsetof(t_calendargrid, elementcolor));
    class_addattr(c, attr_offset_new("model", cg_sym("object"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_calendargrid, model))));
    // New boxes default to 200 by 200.
    class_attr_addattr_parse(c, "patching_rect", "default", cg_sym("float64"), 0, "0. 0. 200. 200.");
    class_register(cg_sym("box"), c);
    s_grid_class = c;
}
