/*
 * "tab": a row of named tabs that share the box's width; one is active.
 * "live.line": a horizontal line across the box in "linecolor".
 *
 * Invariants:
 * - `count` tabs are named in `tabs[0..count)`; `activetab` is -1 or an
 *   index below `count` (a shorter "tabs" list clamps it).
 * - Selecting by "int" or "symbol" always reports "attr_modified" of
 *   "activetab", even when the tab does not change: a window chooses its
 *   first view through that report.
 * - The drag callback is borrowed with its argument; whoever installs it
 *   outlives the box or installs another (the inspector windows free the
 *   tab row before its inspector).
 *
 * Main thread only.
 */
#include "objects/tabbox_internal.h"

#include <algorithm>
#include <cstddef>

#include "kernel/attr_answers.h"
#include "kernel/classhelp.h"
#include "kivo/jaccess.h"
#include "kivo/jbox.h"
#include "kivo/jgraphics.h"
#include "kivo/jpatcher.h"

namespace {

using kivo::obex::as_method;

// Fixed capacity of the tab name array. A "tabs" list longer than this keeps only its first 64
// names, and the attribute registration uses the same bound.
constexpr int kMaxTabs = 64;

// Short for gensym; used for the attribute and message names throughout the file.
t_symbol *tb_s(const char *s) { return gensym(s); }

// The jbox comes first, so the box, its object and the t_tabbox share one address. The cast in
// tabbox_tabat and the attribute offsets depend on that.
struct t_tabbox {
    t_jbox b;
    t_symbol *tabs[kMaxTabs];
    // Number of names in use in `tabs`; it is also registered as the size field of the "tabs"
    // array attribute.
    long count;
    // tb_paint highlights only the tab whose index equals this, so -1 highlights nothing.
    t_atom_long activetab;
    t_atom_long mode;
    t_jrgba tabcolor, htabcolor, bgcolor, textcolor, htextcolor;
    // valign 0 is top, 2 is bottom, and any other value is centred. segmented insets each tab by 1
    // pixel. colorselectedtext draws the active tab's label in htextcolor.
    char valign, segmented, colorselectedtext;
    t_symbol *annotation_name;
    t_tabbox_dragfn dragfn; // borrowed
    void *dragarg;          // borrowed
    long touched;           // the tab under a press, -1 otherwise
    // Left edge of the touched tab in box coordinates, as passed to the drag callback.
    double touchoffset;
};

struct t_liveline {
    t_jbox b;
    t_jrgba linecolor;
};

t_class *s_tabbox_class = nullptr;
t_class *s_liveline_class = nullptr;

// Width of the patching rectangle, used by the hit test and the callback offset; painting uses the
// view's rectangle instead.
double tb_width(t_tabbox *x) {
    t_rect r{};
    jbox_get_patching_rect(&x->b.b_ob, &r);
    return r.width;
}

// Reports the active tab; `picked` also reports its name, as a user's
// choice does.
void tb_report(t_tabbox *x, bool picked) {
    jbox_redraw(&x->b);
    object_attr_touch(&x->b.b_ob, tb_s("activetab"));
    // activetabname is touched only for a mouse pick; int and symbol selections report activetab
    // alone.
    if (picked) object_attr_touch(&x->b.b_ob, tb_s("activetabname"));
}

// Out-of-range indexes are dropped without a report. tb_int posts its own error first, and
// tabbox_tabat never returns an index at or past count.
void tb_select(t_tabbox *x, long index, bool picked) {
    if (index < 0 || index >= x->count) return;
    x->activetab = index;
    tb_report(x, picked);
}

// Unlike the "activetab" attribute, an int cannot clear the selection: -1 is an error here.
// Choosing the tab that is already active still redraws and reports.
void tb_int(t_tabbox *x, t_atom_long n) {
    if (n < 0 || n >= x->count) {
        object_error(&x->b.b_ob, "int: no tab %lld", static_cast<long long>(n));
        return;
    }
    tb_select(x, static_cast<long>(n), false);
}

// Matches by symbol identity, so the first tab with that name wins when names repeat. Tab names
// are never null, so a null symbol matches nothing.
void tb_symbol(t_tabbox *x, t_symbol *s) {
    for (long i = 0; i < x->count; ++i)
        if (x->tabs[i] == s) return tb_select(x, i, false);
    object_error(&x->b.b_ob, "symbol: no tab named \"%s\"", s ? s->name : "");
}

// The function arrives as void* through the AT_CANT message and is cast back to the header's
// typedef. A null fn turns callbacks off, since both mouse handlers test it.
void tb_setdragcallback(t_tabbox *x, void *fn, void *arg) {
    x->dragfn = reinterpret_cast<t_tabbox_dragfn>(fn);
    x->dragarg = arg;
}

// Non-symbol atoms become symbols of their text, e.g. "1 two 3" gives the tabs "1", "two" and "3".
// Atoms past the 64th are dropped. A shorter list moves activetab to the last tab, or to -1 when
// the list is empty, and nothing is reported.
t_kivo_err tb_settabs(t_tabbox *x, t_object *, long ac, t_atom *av) {
    long n = 0;
    for (long i = 0; i < ac && av && n < kMaxTabs; ++i) {
        t_symbol *s = atom_gettype(av + i) == AT_SYM ? atom_getsym(av + i) : nullptr;
        if (!s) {
            char text[64];
            long len = sizeof text;
            char *p = text;
            atom_gettext(1, av + i, &len, &p, 0);
            s = gensym(text);
        }
        x->tabs[n++] = s;
    }
    x->count = n;
    if (x->activetab >= n) x->activetab = n - 1;
    jbox_redraw(&x->b);
    return KIVO_ERR_NONE;
}

// Answers with the names in use only, not the whole fixed array.
t_kivo_err tb_gettabs(t_tabbox *x, t_object *, long *ac, t_atom **av) {
    t_atom items[kMaxTabs];
    for (long i = 0; i < x->count; ++i) atom_setsym(items + i, x->tabs[i]);
    return kivo::attr::answer_atoms(ac, av, items, x->count);
}

// Accepts -1 through count-1 and ignores other values: with 3 tabs, 5 keeps the previous tab.
// Either way the box redraws.
t_kivo_err tb_setactivetab(t_tabbox *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_NONE;
    const t_atom_long n = atom_getlong(av);
    if (n >= -1 && n < x->count) x->activetab = n;
    jbox_redraw(&x->b);
    return KIVO_ERR_NONE;
}

// The active tab's name, or the empty symbol when no tab is active.
t_kivo_err tb_getactivetabname(t_tabbox *x, t_object *, long *ac, t_atom **av) {
    t_atom a;
    atom_setsym(&a, x->activetab >= 0 && x->activetab < x->count ? x->tabs[x->activetab] : tb_s(""));
    return kivo::attr::answer_atoms(ac, av, &a, 1);
}

// Non-symbol values are ignored. Every tab is scanned, so with repeated names the last match wins,
// unlike tb_symbol. An unknown name leaves the selection as it was.
t_kivo_err tb_setactivetabname(t_tabbox *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_SYM) return KIVO_ERR_NONE;
    for (long i = 0; i < x->count; ++i)
        if (x->tabs[i] == atom_getsym(av)) x->activetab = i;
    jbox_redraw(&x->b);
    return KIVO_ERR_NONE;
}

// Always returns 1, even for a press outside every tab, which leaves `touched` at -1. The offset
// is the tab's left edge: width 200 with 4 tabs and i 2 gives 100.
long tb_mousedown(t_tabbox *x, t_object *, t_pt pt, long) {
    const double w = tb_width(x);
    const long i = tabbox_tabat(&x->b.b_ob, pt.x, w);
    if (i < 0) return 1;
    x->touched = i;
    x->touchoffset = w * static_cast<double>(i) / static_cast<double>(x->count);
    tb_select(x, i, true);
    // The callback may pop up a menu and run a loop: the tab's own state is
    // settled before it is called.
    if (x->dragfn) x->dragfn(x->dragarg, &x->b.b_ob, x->tabs[i], x->touchoffset);
    return 1;
}

// Only a press that hit a tab sets `touched`, so each such press gets exactly one end call with a
// null name.
long tb_mouseup(t_tabbox *x, t_object *, t_pt, long) {
    if (x->touched < 0) return 0;
    x->touched = -1;
    if (x->dragfn) x->dragfn(x->dragarg, &x->b.b_ob, nullptr, 0);
    return 0;
}

// Fills the background over the whole view, then draws one rectangle and one label per tab; with
// no tabs only the background is drawn.
void tb_paint(t_tabbox *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    jgraphics_set_source_jrgba(g, &x->bgcolor);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
    if (x->count < 1) return;
    t_symbol *family = jbox_get_fontname(&x->b.b_ob);
    const double size = jbox_get_fontsize(&x->b.b_ob);
    const long face = static_cast<long>(object_attr_getlong(&x->b.b_ob, tb_s("fontface")));
    // Bit 1 of fontface selects bold and bit 2 italic. A missing font name falls back to the
    // system font, and a size of 0 or less to 11.
    t_jfont *font = jfont_create(family ? family->name : systemfontname(), (face & 2) ? JGRAPHICS_FONT_SLANT_ITALIC : JGRAPHICS_FONT_SLANT_NORMAL,
                                 (face & 1) ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL, size > 0 ? size : 11);
    // e.g. a view 200 wide with 4 tabs gives tw 50, so tab 2 spans 100..150. The segmented inset
    // shrinks it to 101..149, leaving a 2 pixel gap between neighbours.
    const double tw = r.width / static_cast<double>(x->count);
    const double inset = x->segmented ? 1 : 0;
    for (long i = 0; i < x->count; ++i) {
        const bool active = i == x->activetab;
        const double left = tw * static_cast<double>(i);
        jgraphics_set_source_jrgba(g, active ? &x->htabcolor : &x->tabcolor);
        jgraphics_rectangle(g, left + inset, inset, tw - 2 * inset, r.height - 2 * inset);
        jgraphics_fill(g);
        // Without a font the tab rectangles are still filled and only the labels are skipped; one
        // font serves every tab and is destroyed after the loop.
        if (!font) continue;
        t_jtextlayout *layout = jtextlayout_create();
        if (!layout) continue;
        const long valign = x->valign == 0 ? JGRAPHICS_TEXT_JUSTIFICATION_TOP
                            : x->valign == 2 ? JGRAPHICS_TEXT_JUSTIFICATION_BOTTOM
                                             : JGRAPHICS_TEXT_JUSTIFICATION_VCENTERED;
        // Each label has 2 pixels of margin on either side and ends in an ellipsis when it does
        // not fit.
        jtextlayout_set(layout, x->tabs[i]->name, font, left + 2, 0, tw - 4, r.height,
                        static_cast<t_jgraphics_text_justification>(JGRAPHICS_TEXT_JUSTIFICATION_HCENTERED | valign),
                        JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
        const t_jrgba *tc = active && x->colorselectedtext ? &x->htextcolor : &x->textcolor;
        jtextlayout_settextcolor(layout, tc);
        jtextlayout_draw(layout, g);
        jtextlayout_destroy(layout);
    }
    jfont_destroy(font);
}

// Needs the dictionary argument; without one no object is made. Defaults and the tabs "one" and
// "two" are set first, and saved attributes are applied after them, so a saved "tabs" or
// "activetab" replaces the defaults.
void *tb_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_tabbox *>(object_alloc(s_tabbox_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // activetab starts at 0, so the clamp in tb_settabs works from a valid index.
    x->activetab = 0;
    x->touched = -1;
    x->tabcolor = {0.6, 0.6, 0.6, 1};
    x->htabcolor = {0.35, 0.55, 0.8, 1};
    x->bgcolor = {0, 0, 0, 0};
    x->textcolor = {0.1, 0.1, 0.1, 1};
    x->htextcolor = {1, 1, 1, 1};
    x->valign = 1;
    x->annotation_name = tb_s("");
    t_atom one[2];
    atom_setsym(one, tb_s("one"));
    atom_setsym(one + 1, tb_s("two"));
    tb_settabs(x, nullptr, 2, one);
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void tb_free(t_tabbox *x) { jbox_free(&x->b); }

// Draws a band at most 1 pixel tall along the top of the box, whatever the box's height.
void ll_paint(t_liveline *x, t_object *view) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return;
    t_rect r{};
    jbox_get_rect_for_view(&x->b.b_ob, view, &r);
    jgraphics_set_source_jrgba(g, &x->linecolor);
    jgraphics_rectangle(g, 0, 0, r.width, std::min(r.height, 1.0));
    jgraphics_fill(g);
}

// Built like tb_new, with a grey default linecolor and the ignore-click flag; this class registers
// no mouse methods.
void *ll_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_liveline *>(object_alloc(s_liveline_class));
    if (!x) return nullptr;
    if (jbox_new(&x->b, JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | JBOX_FLAG_GROWBOTH | JBOX_FLAG_IGNORECLICK,
                 argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->linecolor = {0.5, 0.5, 0.5, 1};
    attr_dictionary_process(x, d);
    jbox_ready(&x->b);
    return x;
}

void ll_free(t_liveline *x) { jbox_free(&x->b); }

// Registers an RGBA colour stored as 4 float64 values at the field's offset and set through
// jgraphics_attr_setrgba, with style "rgba" and paint set to 1.
void tb_colourattr(t_class *c, const char *name, size_t offset) {
    class_addattr(c, attr_offset_array_new(name, tb_s("float64"), 4, 0, nullptr, as_method(jgraphics_attr_setrgba), 0,
                                           static_cast<long>(offset)));
    class_attr_addattr_parse(c, name, "style", tb_s("symbol"), 0, "rgba");
    class_attr_addattr_parse(c, name, "paint", tb_s("long"), 0, "1");
}

// An attribute read and written directly at the field's offset, with no custom getter or setter.
void tb_plainattr(t_class *c, const char *name, const char *type, size_t offset) {
    class_addattr(c, attr_offset_new(name, tb_s(type), 0, nullptr, nullptr, static_cast<long>(offset)));
}

// Both classes take their arguments as a list and set the new-dictionary flag, so their
// constructors can expect a dictionary among those arguments.
t_class *tb_boxclass(const char *name, method mnew, method mfree, long size) {
    t_class *c = class_new(name, mnew, mfree, size, nullptr, AT_GIMME, 0);
    if (!c) return nullptr;
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    return c;
}

} // namespace

// Equal-width hit test: with 4 tabs in width 200, x 150 gives 150*4/200 = 3. The min keeps the
// result below count. Positions outside 0..width, a width of 0 or less, or an empty row give -1.
long tabbox_tabat(t_object *tab, double x, double width) {
    auto *t = reinterpret_cast<t_tabbox *>(tab);
    if (!t || t->count < 1 || width <= 0 || x < 0 || x >= width) return -1;
    return std::min(t->count - 1, static_cast<long>(x * static_cast<double>(t->count) / width));
}

// Each class is made at most once. If making "tab" fails, the function returns before "live.line",
// and a later call tries both again.
void tabbox_initclass(void) {
    if (!s_tabbox_class) {
        t_class *c = tb_boxclass("tab", as_method(tb_new), as_method(tb_free), sizeof(t_tabbox));
        if (!c) return;
        jbox_initclass(c, JBOX_FLAG_FONTATTR);
        class_addmethod(c, as_method(tb_paint), "paint", AT_CANT, 0);
        class_addmethod(c, as_method(tb_mousedown), "mousedown", AT_CANT, 0);
        class_addmethod(c, as_method(tb_mouseup), "mouseup", AT_CANT, 0);
        class_addmethod(c, as_method(tb_int), "int", AT_LONG, 0);
        class_addmethod(c, as_method(tb_symbol), "symbol", AT_SYM, 0);
        class_addmethod(c, as_method(tb_setdragcallback), "setdragcallback", AT_CANT, 0);
        // A symbol array of up to kMaxTabs names, sized by `count`; its setter clamps activetab to
        // the new count.
        class_addattr(c, attr_offset_array_new("tabs", tb_s("symbol"), kMaxTabs, 0, as_method(tb_gettabs),
                                               as_method(tb_settabs), static_cast<long>(offsetof(t_tabbox, count)),
                                               static_cast<long>(offsetof(t_tabbox, tabs))));
        class_addattr(c, attr_offset_new("activetab", tb_s("long"), 0, nullptr, as_method(tb_setactivetab),
                                         static_cast<long>(offsetof(t_tabbox, activetab))));
        // activetabname has no storage of its own: its getter and setter map it onto activetab.
        class_addattr(c, attribute_new("activetabname", tb_s("symbol"), 0, as_method(tb_getactivetabname),
                                       as_method(tb_setactivetabname)));
        tb_plainattr(c, "mode", "long", offsetof(t_tabbox, mode));
        tb_plainattr(c, "valign", "char", offsetof(t_tabbox, valign));
        tb_plainattr(c, "segmented", "char", offsetof(t_tabbox, segmented));
        tb_plainattr(c, "colorselectedtext", "char", offsetof(t_tabbox, colorselectedtext));
        tb_plainattr(c, "annotation_name", "symbol", offsetof(t_tabbox, annotation_name));
        tb_colourattr(c, "tabcolor", offsetof(t_tabbox, tabcolor));
        tb_colourattr(c, "htabcolor", offsetof(t_tabbox, htabcolor));
        tb_colourattr(c, "bgcolor", offsetof(t_tabbox, bgcolor));
        tb_colourattr(c, "textcolor", offsetof(t_tabbox, textcolor));
        tb_colourattr(c, "htextcolor", offsetof(t_tabbox, htextcolor));
        // A new tab row defaults to 200 by 24.
        class_attr_addattr_parse(c, "patching_rect", "default", tb_s("float64"), 0, "0. 0. 200. 24.");
        class_register(tb_s("box"), c);
        s_tabbox_class = c;
    }
    if (!s_liveline_class) {
        t_class *c = tb_boxclass("live.line", as_method(ll_new), as_method(ll_free), sizeof(t_liveline));
        if (!c) return;
        jbox_initclass(c, 0);
        class_addmethod(c, as_method(ll_paint), "paint", AT_CANT, 0);
        tb_colourattr(c, "linecolor", offsetof(t_liveline, linecolor));
        // A new line defaults to 100 by 2, of which ll_paint fills only the top pixel row.
        class_attr_addattr_parse(c, "patching_rect", "default", tb_s("float64"), 0, "0. 0. 100. 2.");
        class_register(tb_s("box"), c);
        s_liveline_class = c;
    }
}
