/*
 * The object palette popup.
 *
 * Invariants:
 * - The palette's patcher and its boxes are made on the first double click
 *   and kept; the view comes and goes. Box pointers are borrowed from the
 *   patcher and all forgotten when it goes ("free" from the patcher).
 * - categoryCount <= 6 (the room of categoryX, categoryWidth and icons):
 *   a description with more is cut, with one console line.
 * - Each category holds at most PALETTEPOPUP_MAXICONS icons: the window is
 *   as wide as a category's icons, and an X window cannot be wider than
 *   32767 pixels.
 * - The palette is attached to its patcher, view and icons while it knows
 *   them, and detaches from all of them when it is freed, taking the
 *   patcher (and so the window) with it: a patcher left behind would tell
 *   a freed palette about its icons.
 *
 * Main thread only.
 */
#include "patcher/jpatcher.h"
#include "patcherwindow/palettepopup.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/menucmds_internal.h"
#include "docs/docs_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/dictobj.h"
#include "kivo/jaccess.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/newobject.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

t_symbol *pp_sym(const char *s) { return gensym(s); }

// Bounds every per-category array in the struct and the number of icon lists.
constexpr long kCategories = PALETTEPOPUP_MAXCATEGORIES;
// Used to measure category titles; it matches the font size that make_comment writes into each
// comment box.
constexpr double kTitleFontSize = 11.6;
// Background of the palette window; the icons' white is remapped to it so they blend in.
constexpr t_jrgba kBackground{0.349020, 0.368627, 0.392157, 1};
constexpr t_jrgba kWhite{1, 1, 1, 1};
constexpr t_jrgba kBlack{0, 0, 0, 1};

// One palette box: its copied description, the patcher window that shows it, the boxes inside that
// patcher, and the layout last computed for them.
struct t_palettepopup {
    t_object ob;
    t_object *patcher; // owned once made; null until first opened
    t_object *view;    // shows the patcher; null while none
    t_object *titleComment, *digestComment;
    t_object *separatorLine, *categoryUnderline;
    // Bold comments naming each category, laid out in a row by palettepopup_layoutcatintro.
    t_object *categoryTitles[kCategories];
    t_object *categoryScreens[kCategories]; // only with more than one category
    // Left edge and measured text width of each category title. Written by layoutcatintro and read
    // to place the underline under the current category.
    double categoryX[kCategories], categoryWidth[kCategories];
    // Output of palettepopup_computelayout for the shown category, in icons (rows, columns) and
    // pixels (width, height).
    long rows, columns, width, height;
    std::vector<std::vector<t_object *>> *icons; // kCategories lists; the patcher owns the boxes
    t_object *ownerview;            // receives "insertincenter"; not owned
    t_dictionary *palette;          // owned copy of the description, or null
    // currentCategory indexes icons and categoryX. maxIcons is the longest category's icon count,
    // which sets the window width when there are tabs.
    long categoryCount, currentCategory, maxIcons;
    // Menu command that opened the popup; null when the palette was opened as a plain window.
    t_symbol *toolbarcmd;
};

t_class *g_palettepopup_class = nullptr;
// The category last switched to, shared by every palette so that a new popup reopens on it.
long g_lastCategory = 0;
// Time each toolbar command's popup was last hidden; the map is made on first use.
std::map<t_symbol *, uint32_t> *g_hidetimes = nullptr;

t_palettepopup *as_palette(t_object *x) { return reinterpret_cast<t_palettepopup *>(x); }

// Attaches the palette as a listener. If the first attach fails, it registers the object in the
// nobox namespace and attaches in the same step.
void attach_to(t_palettepopup *x, t_object *to) {
    if (to && object_attach_byptr(x, to) != KIVO_ERR_NONE) object_attach_byptr_register(x, to, pp_sym("nobox"));
}

void set_rect(t_object *box, double a, double b, double c, double d) {
    if (!box) return;
    t_rect r{a, b, c, d};
    jbox_set_patching_rect(box, &r);
}

// A null text is sent as the empty symbol, so the comment is cleared rather than skipped.
void set_text(t_object *comment, t_symbol *text) {
    if (!comment) return;
    t_atom a;
    atom_setsym(&a, text ? text : pp_sym(""));
    object_method_typed(comment, pp_sym("set"), 1, &a, nullptr);
}

// ---- the description

t_atomarray *categories_of(t_dictionary *d) {
    // Null when there is no description, or when its "categories" entry is missing or not an atom
    // array.
    t_object *arr = nullptr;
    if (!d || dictionary_getatomarray(d, pp_sym("categories"), &arr) || !arr) return nullptr;
    return reinterpret_cast<t_atomarray *>(arr);
}

// Null for an index outside the array or an entry that is not a dictionary, so every caller treats
// a malformed category as empty.
t_dictionary *category(t_palettepopup *x, long i) {
    t_atomarray *arr = categories_of(x->palette);
    long ac = 0;
    t_atom *av = nullptr;
    if (!arr || atomarray_getatoms(arr, &ac, &av) || i < 0 || i >= ac) return nullptr;
    t_object *o = atom_gettype(av + i) == AT_OBJ ? static_cast<t_object *>(atom_getobj(av + i)) : nullptr;
    return o && object_classname(o) == pp_sym("dictionary") ? reinterpret_cast<t_dictionary *>(o) : nullptr;
}

// Needs at least four numeric atoms, read as red, green, blue and alpha; otherwise def is
// returned. For example, a "color" of 1 0 0 gives def.
t_jrgba palettepopup_getcategorycolor(t_palettepopup *x, long i, t_jrgba def) {
    t_dictionary *c = category(x, i);
    long ac = 0;
    t_atom *av = nullptr;
    if (!c || dictionary_getatoms(c, pp_sym("color"), &ac, &av) || ac < 4 || !av) return def;
    for (long k = 0; k < 4; ++k)
        if (atom_gettype(av + k) != AT_LONG && atom_gettype(av + k) != AT_FLOAT) return def;
    return {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
}

t_symbol *palettepopup_getcategoryname(t_palettepopup *x, long i) {
    t_dictionary *c = category(x, i);
    t_symbol *name = nullptr;
    if (!c || dictionary_getsym(c, pp_sym("name"), &name) || !name) return pp_sym("");
    // The stored name is passed through translation before display.
    return gensym_tr(name->name);
}

// The class names of a category, primary then secondary; symbols only.
std::vector<t_symbol *> class_names(t_palettepopup *x, long i) {
    // Empty symbols and non-symbol atoms are skipped, and a missing key is passed over, so a
    // category may yield no names.
    std::vector<t_symbol *> out;
    t_dictionary *c = category(x, i);
    if (!c) return out;
    for (const char *key : {"primary_classes", "secondary_classes"}) {
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(c, pp_sym(key), &ac, &av) || !av) continue;
        for (long k = 0; k < ac; ++k)
            if (atom_gettype(av + k) == AT_SYM && atom_getsym(av + k)->name[0]) out.push_back(atom_getsym(av + k));
    }
    return out;
}

// A class with no reference info, or with info lacking a "digest", gives the empty symbol.
t_symbol *palettepopup_getdigest(t_symbol *name) {
    auto *info = static_cast<t_dictionary *>(object_refpage_get_class_info_fromclassname(name));
    t_symbol *digest = nullptr;
    if (info && !dictionary_getsym(info, pp_sym("digest"), &digest) && digest) return digest;
    return pp_sym("");
}

// ---- boxes

t_object *make_comment(t_palettepopup *x, bool bold, t_jrgba colour) {
    // Comments are created off-screen at -100,-100 with size 1x1 and empty text; layout moves them
    // and set_text fills them later.
    char text[512];
    std::snprintf(text, sizeof text,
                  "@kivoclass comment @patching_rect -100 -100 1 1 @fontsize 11.6 @fontname \"%s\"%s @text \"\" "
                  "@textcolor %.2f %.2f %.2f %.2f",
                  systemfontname(), bold ? " @fontface bold" : "", colour.red, colour.green, colour.blue,
                  colour.alpha);
    return newobject_sprintf(x->patcher, "%s", text);
}

// Sends the named remap message with eight floats: the colour to replace, then its replacement.
void remap(t_object *icon, const char *list, t_jrgba from, t_jrgba to) {
    t_atom a[8];
    const double v[8] = {from.red, from.green, from.blue, from.alpha, to.red, to.green, to.blue, to.alpha};
    for (int i = 0; i < 8; ++i) atom_setfloat(a + i, v[i]);
    object_method_typed(icon, pp_sym(list), 8, a, nullptr);
}

// dataindex records the category. The icon's white becomes the background, and its black becomes
// the category colour at rest and white under the mouse. Attaching lets the icon's mouseenter,
// mouseleave and mouseup reach palettepopup_notify.
void palettepopup_makeiconobject(t_palettepopup *x, long i, t_symbol *cls, t_jrgba colour) {
    t_object *icon = newobject_sprintf(
        x->patcher, "@kivoclass svgcolor @patching_rect -100 -100 1 1 @filename %s.svg @dataname %s @dataindex %ld",
        cls->name, cls->name, i);
    if (!icon) return;
    remap(icon, "remap_global", kWhite, kBackground);
    remap(icon, "remap_off", kBlack, colour);
    remap(icon, "remap_mouseover", kBlack, kWhite);
    attach_to(x, icon);
    (*x->icons)[static_cast<size_t>(i)].push_back(icon);
}

// Builds the icon boxes once per patcher. maxIcons records the longest list after capping: lists
// of 5 and 9 icons give 9.
void palettepopup_constructicons(t_palettepopup *x) {
    t_atomarray *arr = categories_of(x->palette);
    long count = arr ? static_cast<long>(atomarray_getsize(arr)) : 0;
    // Extra categories are dropped with one console line, so the fixed arrays are never indexed
    // past their room.
    if (count > kCategories) {
        object_error(&x->ob, "only the first %ld of %ld categories are shown", kCategories, count);
        count = kCategories;
    }
    x->categoryCount = count;
    x->currentCategory = 0;
    x->maxIcons = 0;
    for (long i = 0; i < count; ++i) {
        const t_jrgba colour = palettepopup_getcategorycolor(x, i, kBlack);
        std::vector<t_symbol *> names = class_names(x, i);
        if (static_cast<long>(names.size()) > PALETTEPOPUP_MAXICONS) {
            object_error(&x->ob, "category \"%s\" holds %ld icons: only the first %d are shown",
                         palettepopup_getcategoryname(x, i)->name, static_cast<long>(names.size()),
                         PALETTEPOPUP_MAXICONS);
            names.resize(PALETTEPOPUP_MAXICONS);
        }
        for (t_symbol *cls : names) palettepopup_makeiconobject(x, i, cls, colour);
        x->maxIcons = std::max(x->maxIcons, static_cast<long>((*x->icons)[static_cast<size_t>(i)].size()));
    }
}

// Click screens act as tabs and are made only with two or more categories. Their listener is the
// palette, so clicks arrive as clickscreen_mousedown. Titles take the category colour, defaulting
// to white.
void palettepopup_constructcatinfo(t_palettepopup *x) {
    for (long i = 0; i < x->categoryCount; ++i) {
        if (x->categoryCount > 1) {
            x->categoryScreens[i] = newobject_sprintf(x->patcher, "@kivoclass clickscreen @patching_rect -100 -100 1 1");
            if (x->categoryScreens[i]) object_attr_setobj(x->categoryScreens[i], pp_sym("listener"), &x->ob);
        }
        x->categoryTitles[i] = make_comment(x, true, palettepopup_getcategorycolor(x, i, kWhite));
    }
}

// Every box goes into x->patcher, so this runs only after palettepopup_constructpatcher has
// succeeded. Icons come before the category boxes, which read categoryCount from constructicons.
void palettepopup_constructobjects(t_palettepopup *x) {
    x->titleComment = make_comment(x, true, kWhite);
    x->digestComment = make_comment(x, false, kWhite);
    x->separatorLine = newobject_sprintf(x->patcher, "@kivoclass live.line @patching_rect -100 -100 1 1");
    x->categoryUnderline = newobject_sprintf(
        x->patcher, "@kivoclass live.line @patching_rect -100 -100 1 1 @border 2 @linecolor 0.9 0.9 0.9 1.");
    palettepopup_constructicons(x);
    palettepopup_constructcatinfo(x);
}

// Returns false, leaving patcher null, if the dictionary or the patcher cannot be made. The attach
// lets the patcher's "free" reach palettepopup_notify.
bool palettepopup_constructpatcher(t_palettepopup *x) {
    t_dictionary *d = dictionary_sprintf("@defrect 200 200 600 400 @bgcolor %.6f %.6f %.6f %.6f @presentation 0 "
                                         "@toolbarvisible 0 @noedit 1",
                                         kBackground.red, kBackground.green, kBackground.blue, kBackground.alpha);
    if (!d) return false;
    dictionary_appendsym(d, pp_sym("title"), gensym_tr("Palette"));
    x->patcher = jpatcher_new_lockedwindow(d);
    if (!x->patcher) return false;
    attach_to(x, x->patcher);
    return true;
}

// ---- layout

double title_width(t_symbol *name) {
    // A font that cannot be created gives a width of 0.
    t_jfont *font = jfont_create(systemfontname(), JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_BOLD,
                                 kTitleFontSize);
    double w = 0;
    if (font) {
        jfont_text_measure(font, name->name, &w, nullptr);
        jfont_destroy(font);
    }
    return w;
}

// Each title counts its width plus 6 toward the total. With several categories the leftover width
// is shared out as gaps on a top row at y 5. For example, width 240 and titles 50, 60 and 70:
// total 198, gap (240-16-198)/2+3 = 16, titles at 8, 74 and 150. A single category's title sits at
// Y, on the title line.
void palettepopup_layoutcatintro(t_palettepopup *x, double Y) {
    double widths[kCategories] = {};
    double total = 0;
    for (long j = 0; j < x->categoryCount; ++j) {
        widths[j] = title_width(palettepopup_getcategoryname(x, j));
        total += widths[j] + 6;
    }
    double gap = 3, y = Y;
    if (x->categoryCount > 1) {
        gap = (static_cast<double>(x->width) - 16 - total) / static_cast<double>(x->categoryCount - 1) + 3;
        y = 5;
    }
    double at = 8;
    for (long j = 0; j < x->categoryCount; ++j) {
        set_rect(x->categoryTitles[j], at, y, widths[j] + 3, 30);
        set_rect(x->categoryScreens[j], at, y, widths[j] + 3, 30);
        set_text(x->categoryTitles[j], palettepopup_getcategoryname(x, j));
        x->categoryX[j] = at;
        x->categoryWidth[j] = widths[j];
        at += widths[j] + gap;
    }
}

double line_y(t_palettepopup *x) {
    // Y of the separator and the title comments: rows of 32 pixels, a margin of 17, and 33 more
    // for a tab row. Two rows without tabs give 81; one row with tabs gives 82.
    return static_cast<double>(x->rows) * 32 + 17 + (x->categoryCount > 1 ? 33 : 0);
}

void palettepopup_setdigestrect(t_palettepopup *x) {
    set_rect(x->digestComment, 108, line_y(x), static_cast<double>(x->width) - 108, 0);
}

void palettepopup_layout(t_palettepopup *x, bool withIntro) {
    // With fewer than two categories, category 0 is always shown.
    const long shown = x->categoryCount < 2 ? 0 : x->currentCategory;
    const long n = x->categoryCount > 0 ? static_cast<long>((*x->icons)[static_cast<size_t>(shown)].size()) : 0;
    const t_palettepopup_layout l = palettepopup_computelayout(x->categoryCount, n, x->maxIcons);
    x->rows = l.rows;
    x->columns = l.columns;
    x->width = l.width;
    x->height = l.height;
    // The view keeps its origin and takes the newly computed size.
    if (x->view) {
        t_rect r{};
        patcherview_get_rect(x->view, &r);
        r.width = static_cast<double>(x->width);
        r.height = static_cast<double>(x->height);
        patcherview_set_rect(x->view, &r);
    }
    const double top = x->categoryCount > 1 ? 33 : 0;
    // Icons fill rows left to right on a 32-pixel grid from 12,12, shifted 33 down below the tabs.
    // Taking at least 1 column means the row wrap is always reached.
    const long columns = std::max(1L, x->columns);
    long c = 0, row = 0;
    if (x->categoryCount > 0)
        for (t_object *icon : (*x->icons)[static_cast<size_t>(shown)]) {
            set_rect(icon, static_cast<double>(c) * 32 + 12, static_cast<double>(row) * 32 + 12 + top, 24, 24);
            if (++c == columns) {
                c = 0;
                ++row;
            }
        }
    const double Y = line_y(x);
    set_rect(x->separatorLine, 0, Y, static_cast<double>(x->width), 0);
    set_rect(x->titleComment, 8, Y, 100, 0);
    palettepopup_setdigestrect(x);
    if (withIntro) palettepopup_layoutcatintro(x, Y);
    // The underline sits at y 25 under the current title, shifted 2 pixels right.
    if (x->categoryCount > 1)
        set_rect(x->categoryUnderline, x->categoryX[x->currentCategory] + 2, 25, x->categoryWidth[x->currentCategory],
                 3);
}

void palettepopup_showcatintro(t_palettepopup *x, bool show) {
    // Hides or shows every title and click screen through its hidden attribute.
    for (long j = 0; j < x->categoryCount; ++j)
        for (t_object *b : {x->categoryTitles[j], x->categoryScreens[j]})
            if (b) object_attr_setchar(b, pp_sym("hidden"), show ? 0 : 1);
}

void switch_to(t_palettepopup *x, long k) {
    // The current index and out-of-range indexes are ignored. All categories' icons live in one
    // patcher, so the old ones are moved off-screen before the new layout places the others. The
    // intro is not laid out again, because titles do not move.
    if (k == x->currentCategory || k < 0 || k >= x->categoryCount) return;
    for (t_object *icon : (*x->icons)[static_cast<size_t>(x->currentCategory)]) set_rect(icon, -100, -100, 10, 10);
    x->currentCategory = k;
    g_lastCategory = k;
    palettepopup_layout(x, false);
}

// ---- the window

void create_window(t_palettepopup *x, t_symbol *toolbarcmd) {
    // Builds the patcher and its boxes only the first time; later calls reuse them and only redo
    // layout and size. defrect is set to the computed size before the view is made, so the view
    // opens at that size.
    if (!x->patcher) {
        if (!palettepopup_constructpatcher(x)) return;
        palettepopup_constructobjects(x);
    }
    palettepopup_layout(x, true);
    t_atom rect[4];
    const double r[4] = {0, 0, static_cast<double>(x->width), static_cast<double>(x->height)};
    for (int i = 0; i < 4; ++i) atom_setfloat(rect + i, r[i]);
    object_attr_setvalueof(x->patcher, pp_sym("defrect"), 4, rect);

    // With a toolbar command the patcher is shown in a popup view held by jpopupholder that
    // follows the owner view. Without one it opens as a normal window.
    if (toolbarcmd && toolbarcmd->name[0]) {
        x->toolbarcmd = toolbarcmd;
        // Reopens on the last category used if this palette has that many; otherwise it lays out
        // the current one again.
        if (x->categoryCount > 1 && g_lastCategory != 0 && g_lastCategory < x->categoryCount)
            switch_to(x, g_lastCategory);
        else
            palettepopup_layout(x, false);
        char attrs[512];
        std::snprintf(attrs, sizeof attrs,
                      "@autodismiss 1 @followownerview 1 @borderthickness 1. @bordercolor 0.85 0.85 0.85 1.0 "
                      "@bordercornersize 8. @candragbackground 0 @toolbaroffset 3 @positioninsidetoolbar 1 "
                      "@drawarrow 1 @animationtime 150 @animationgrowpos 1 @toolbarcmd %s",
                      toolbarcmd->name);
        t_dictionary *holder = dictionary_sprintf("%s", attrs);
        if (holder && x->ownerview) dictionary_appendobject_flags(holder, pp_sym("ownerview"), x->ownerview, 1);
        t_atom av[3];
        atom_setobj(av, x->patcher);
        atom_setsym(av + 1, pp_sym("jpopupholder"));
        atom_setobj(av + 2, holder);
        x->view = static_cast<t_object *>(
            object_new_typed(pp_sym("nobox"), pp_sym("patcherview"), holder ? 3 : 2, av));
        // The holder dictionary is needed only while the view is being made.
        if (holder) object_free(holder);
        if (x->view) {
            object_attr_setobj(x->view, pp_sym("owner"), &x->ob);
            patcherview_set_visible(x->view, 1);
        }
        palettepopup_showcatintro(x, true);
    } else {
        palettepopup_layout(x, false);
        object_method(x->patcher, pp_sym("vis"));
        x->view = jpatcher_get_firstview(x->patcher);
    }
    // The attached view reports "free" and changes to its visible attribute to
    // palettepopup_notify.
    attach_to(x, x->view);
}

// ---- messages

void palettepopup_dblclick(t_palettepopup *x) {
    // The owner view defaults to the first view of the patcher holding this box, found through the
    // box stored under "#B". A view that still exists is shown again rather than rebuilt.
    if (!x->ownerview) {
        t_object *box = nullptr;
        object_obex_lookup(&x->ob, pp_sym("#B"), &box);
        t_object *patcher = box ? jbox_get_patcher(box) : nullptr;
        x->ownerview = patcher ? jpatcher_get_firstview(patcher) : nullptr;
    }
    if (!x->view) create_window(x, nullptr);
    else object_method(x->view, pp_sym("vis"));
}

// "palette NAME": the registered dictionary NAME describes the palette.
// A palette already made keeps its boxes until its patcher goes.
void palettepopup_palette(t_palettepopup *x, t_symbol *name) {
    // The registered dictionary comes back retained. The clone is kept and the original is
    // released at once, so later changes to the registered dictionary do not reach the palette. A
    // failed clone keeps the previous description.
    t_dictionary *d = name ? dictobj_findregistered_retain(name) : nullptr;
    if (!d) {
        object_error(&x->ob, "no dictionary named %s", name ? name->name : "");
        return;
    }
    t_dictionary *copy = dictionary_clone(d);
    dictobj_release(d);
    if (!copy) return;
    if (x->palette) object_free(x->palette);
    x->palette = copy;
}

void palettepopup_setownerview(t_palettepopup *x, t_object *view) { x->ownerview = view; }

void forget_boxes(t_palettepopup *x) {
    // Clears pointers only: the boxes belong to the patcher, which frees them. The counts go back
    // to 0 so that nothing indexes the emptied lists.
    x->titleComment = x->digestComment = x->separatorLine = x->categoryUnderline = nullptr;
    for (long j = 0; j < kCategories; ++j) {
        x->categoryTitles[j] = x->categoryScreens[j] = nullptr;
        (*x->icons)[static_cast<size_t>(j)].clear();
    }
    x->categoryCount = x->currentCategory = x->maxIcons = 0;
}

void uncheck_toolbarcmd(t_palettepopup *x) {
    if (x->toolbarcmd) jmenu_command_setstate(x->toolbarcmd, 0);
}

bool is_icon(t_palettepopup *x, t_object *o) {
    // Searches every category's list, so senders that are not icons are recognised and ignored.
    for (const auto &list : *x->icons)
        if (std::find(list.begin(), list.end(), o) != list.end()) return true;
    return false;
}

t_kivo_err palettepopup_notify(t_palettepopup *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    // Senders are checked in order: the patcher, then the view, then the icons.
    auto *from = static_cast<t_object *>(sender);
    if (!from) return KIVO_ERR_NONE;
    // When the patcher goes it takes every box and view with it, so all pointers are dropped and
    // the menu command is unchecked. A later double click builds everything anew.
    if (from == x->patcher && msg == pp_sym("free")) {
        if (x->view) object_detach_byptr(x, x->view);
        object_detach_byptr(x, x->patcher);
        x->patcher = x->view = nullptr;
        forget_boxes(x);
        uncheck_toolbarcmd(x);
        x->toolbarcmd = nullptr;
        return KIVO_ERR_NONE;
    }
    // On "free" only the view pointer is dropped. When a popup's view turns invisible, its command
    // is unchecked and the hide time is recorded for popchecker_hidetime.
    if (from == x->view) {
        if (msg == pp_sym("free")) {
            object_detach_byptr(x, x->view);
            x->view = nullptr;
        } else if (msg == pp_sym("attr_modified") && data &&
                   object_method(static_cast<t_object *>(data), pp_sym("getname")) == pp_sym("visible") &&
                   !object_attr_getchar(x->view, pp_sym("visible")) && x->toolbarcmd) {
            uncheck_toolbarcmd(x);
            popchecker_hide(x->toolbarcmd);
        }
        return KIVO_ERR_NONE;
    }
    if (!is_icon(x, from)) return KIVO_ERR_NONE;
    t_symbol *name = object_attr_getsym(from, pp_sym("dataname"));
    if (!name) name = pp_sym("");
    if (msg == pp_sym("mouseenter")) {
        // With one category, its title sits at the title line's Y, so it is hidden before the
        // hovered icon's name is written there.
        if (x->categoryCount == 1) palettepopup_showcatintro(x, false);
        std::string title = name->name;
        // The class's insert shortcut, if any, is appended after the name in parentheses.
        if (t_symbol *key = interface_lookupinsertobj(name); key && key->name[0])
            title += std::string("  (\xE2\x80\x89") + key->name + "\xE2\x80\x89)";
        set_text(x->titleComment, gensym(title.c_str()));
        set_text(x->digestComment, palettepopup_getdigest(name));
        // The digest rect is reset after its text changes.
        palettepopup_setdigestrect(x);
    } else if (msg == pp_sym("mouseleave")) {
        set_text(x->titleComment, pp_sym(""));
        set_text(x->digestComment, pp_sym(""));
    } else if (msg == pp_sym("mouseup") && x->ownerview && name->name[0]) {
        t_atom a;
        atom_setsym(&a, name);
        object_method(x->ownerview, pp_sym("insertincenter"), reinterpret_cast<void *>(1L), &a);
    }
    return KIVO_ERR_NONE;
}

long palettepopup_clickscreen_mousedown(t_palettepopup *x, t_object *screen, t_object *, t_pt, long) {
    // Switches to the category whose click screen was hit; a click on any other screen changes
    // nothing.
    for (long j = 0; j < x->categoryCount; ++j)
        if (screen && screen == x->categoryScreens[j]) switch_to(x, j);
    return 1;
}

void *palettepopup_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_palettepopup *>(object_alloc(g_palettepopup_class));
    if (!x) return nullptr;
    x->patcher = x->view = x->ownerview = nullptr;
    x->titleComment = x->digestComment = x->separatorLine = x->categoryUnderline = nullptr;
    for (long j = 0; j < kCategories; ++j) {
        x->categoryTitles[j] = x->categoryScreens[j] = nullptr;
        x->categoryX[j] = x->categoryWidth[j] = 0;
    }
    x->rows = x->columns = x->width = x->height = 0;
    // One empty list for each category slot, deleted in palettepopup_free.
    x->icons = new std::vector<std::vector<t_object *>>(kCategories);
    x->palette = nullptr;
    x->categoryCount = x->currentCategory = x->maxIcons = 0;
    x->toolbarcmd = nullptr;
    return x;
}

// Detaches from every icon, the view and the patcher before freeing the patcher, so the patcher's
// "free" does not reach this palette during teardown. The description copy is freed last.
void palettepopup_free(t_palettepopup *x) {
    for (const auto &list : *x->icons)
        for (t_object *icon : list) object_detach_byptr(x, icon);
    if (x->view) object_detach_byptr(x, x->view);
    t_object *p = x->patcher;
    if (p) object_detach_byptr(x, p);
    x->patcher = x->view = nullptr;
    forget_boxes(x);
    if (p) object_free(p);
    delete x->icons;
    x->icons = nullptr;
    if (x->palette) object_free(x->palette);
    x->palette = nullptr;
}

struct t_webtest {
    t_object ob;
};

void *webtest_new(t_symbol *, long, t_atom *) {
    // Allocates from whatever class is registered as "webtest" in the box namespace, or returns
    // null if there is none.
    t_class *c = class_findbyname(pp_sym("box"), pp_sym("webtest"));
    return c ? object_alloc(c) : nullptr;
}

} // namespace

extern "C" {

// With one category or none, at most 17 columns are used; when the last row would hold 12 or more
// icons, the column count is reduced to balance the rows. For n = 30: q 1, r 13, columns 17-4/2 =
// 15, rows 2, width 15*32+16 = 496, height 64+49 = 113. A single row uses n columns: n = 5 gives
// width 240 (the minimum below 8 columns) and height 81. With tabs there is one row as wide as the
// longest category: maxIcons 10 gives width 336 and height 114.
t_palettepopup_layout palettepopup_computelayout(long categoryCount, long n, long maxIcons) {
    t_palettepopup_layout l{0, 0, 0, 0};
    n = std::max(0L, n);
    long grid = 32;
    if (categoryCount < 2) {
        long q = n / 17, cols = 17;
        const long r = n % 17;
        if (r >= 12 && n >= 17) {
            cols = 17 - (17 - r) / (q + 1);
            q = n / cols;
        }
        l.rows = q + (n % cols ? 1 : 0);
        if (l.rows == 1) {
            l.columns = n;
        } else {
            l.columns = cols;
            grid = l.rows * 32;
        }
    } else {
        l.columns = std::max(0L, maxIcons);
        l.rows = 1;
    }
    l.width = l.columns < 8 ? 240 : l.columns * 32 + 16;
    l.height = grid + (categoryCount < 2 ? 49 : 82);
    return l;
}

void palettepopup_createwindow(t_object *x, t_symbol *toolbarcmd) {
    if (x) create_window(as_palette(x), toolbarcmd);
}

void palettepopup_switchtocategory(t_object *x, long category) {
    if (x) switch_to(as_palette(x), category);
}

void popchecker_hide(t_symbol *command) {
    // A null command records nothing, and the map is created on the first hide.
    if (!command) return;
    if (!g_hidetimes) g_hidetimes = new std::map<t_symbol *, uint32_t>();
    // 0 means never: a clock that reads 0 is taken as one millisecond on.
    const uint32_t now = systime_ms();
    (*g_hidetimes)[command] = now ? now : 1;
}

uint32_t popchecker_hidetime(t_symbol *command) {
    if (!g_hidetimes || !command) return 0;
    auto it = g_hidetimes->find(command);
    return it == g_hidetimes->end() ? 0 : it->second;
}

t_object *palettepopup_getpatcher(t_object *x) { return x ? as_palette(x)->patcher : nullptr; }
t_object *palettepopup_getview(t_object *x) { return x ? as_palette(x)->view : nullptr; }

t_palettepopup_layout palettepopup_getlayout(t_object *x) {
    if (!x) return {0, 0, 0, 0};
    const t_palettepopup *p = as_palette(x);
    return {p->rows, p->columns, p->width, p->height};
}

long palettepopup_getcategories(t_object *x, long *current) {
    if (!x) return 0;
    if (current) *current = as_palette(x)->currentCategory;
    return as_palette(x)->categoryCount;
}

t_object **palettepopup_geticons(t_object *x, long category, long *count) {
    // The returned pointer points into the list's storage and stays valid only until that list
    // changes. An empty or out-of-range category gives null and a count of 0.
    if (count) *count = 0;
    if (!x || category < 0 || category >= kCategories) return nullptr;
    auto &list = (*as_palette(x)->icons)[static_cast<size_t>(category)];
    if (count) *count = static_cast<long>(list.size());
    return list.empty() ? nullptr : list.data();
}

t_object *palettepopup_getcomment(t_object *x, long which) {
    if (!x) return nullptr;
    // 0 selects the title comment; any other value selects the digest.
    return which == 0 ? as_palette(x)->titleComment : as_palette(x)->digestComment;
}

t_object *palettepopup_getcategorytitle(t_object *x, long j) {
    return x && j >= 0 && j < kCategories ? as_palette(x)->categoryTitles[j] : nullptr;
}

void palettepopup_initclass(void) {
    // Only the first call registers anything; the webtest class is registered in the box namespace
    // alongside the palette.
    if (g_palettepopup_class) return;
    t_class *c = class_new("palettepopup", as_method(palettepopup_new), as_method(palettepopup_free),
                           sizeof(t_palettepopup), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(palettepopup_dblclick), "dblclick", AT_CANT, 0);
    class_addmethod(c, as_method(palettepopup_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(palettepopup_clickscreen_mousedown), "clickscreen_mousedown", AT_CANT, 0);
    class_addmethod(c, as_method(palettepopup_palette), "palette", AT_SYM, 0);
    class_addmethod(c, as_method(palettepopup_setownerview), "ownerview", AT_CANT, 0);
    class_register(pp_sym("box"), c);
    g_palettepopup_class = c;

    t_class *w = class_new("webtest", as_method(webtest_new), nullptr, sizeof(t_webtest), nullptr, AT_GIMME, 0);
    if (w) class_register(pp_sym("box"), w);
}

} // extern "C"
