/*
 * The Object Explorer ("explorer"): a locked patcher of ordinary boxes,
 * built by the first "show", that lists the object catalogue and the files
 * of named queries through an icon palette or an objects-by-category list,
 * filtered by six tag buttons and a search text, with a details pane below
 * (explorer_create.cpp fills it and creates objects).
 *
 * States of the window:
 *   none  --show-->  built  --patcher "free"-->  none
 * The explorer outlives its window: view type, icon size, tag selection
 * and query carry over to the next one; the search text does not. A
 * drawer's explorer ("show" 1, "ownerpatcherview" set) never moves or
 * hides its window; it goes with its patcher, which its drawer closes.
 *
 * Invariants:
 *   - every box pointer is null or a live box of `patcher` (all are
 *     forgotten together on the patcher's "free");
 *   - the explorer is attached to the application, the patcher, its view,
 *     the list, the search field, the category button and the tag buttons
 *     while they exist, and to `target` while it is set;
 *   - at least one tag is selected: a click selects and never deselects
 *     its tag; a plain click (and any click on "All") deselects the others;
 *   - work queued for later (tag states, the query menu's delay, closing)
 *     finds the explorer through the live set, never through a pointer
 *     that may have gone.
 *
 * Main thread only.
 */
#include "browser/explorer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser/objdata.h"
#include "kernel/attr_answers.h"
#include "kernel/kernel_hooks.h"
#include "kernel/obex_internal.h"
#include "kivo/jdesktop.h"
#include "kivo/jpatcher.h"
#include "kivo/refpage.h"
#include "patcher/jpatcher.h"
#include "prefs/preferences.h"
#include "prefs/translation.h"

namespace kivo_explorer {

using kivo::obex::as_method;

// ---- class-wide state

t_class *s_class = nullptr;
// explorer_new inserts into this set and explorer_free erases from it. The deferred callbacks test
// membership, so work queued for an explorer that has since been freed does nothing. The set is
// made by the first explorer and is never deleted.
std::set<t_explorer *> *s_live = nullptr; // explorers alive, for work queued for later

// Filled once by explorer_initclass in the order that tag_passes numbers the tags. Entry 5 is the
// fallback text when the query has no label.
t_symbol *s_taglabels[EXPLORER_NUMTAGS] = {};
t_linklist *s_queries = nullptr; // the named queries, made on first use; never freed
// explorer_setqueries frees the old list only when this flag says queries() made it.
bool s_querylistmine = true;      // s_queries was made here (else a test's)

// The preferences (category "Explorer").
double s_rect[4] = {100, 100, 450, 450};
// Registered as a hidden preference in explorer_initclass; nothing in this file reads it.
char s_startup = 0;
// Icon size for new explorers, updated by zoom. The preference setters clamp it to 25..100.
t_atom_long s_iconwidth = 56;
t_atom_long s_iconheight = 56;
// The last view type (1 icon palette, 2 by name). explorer_new treats any value other than 2 as 1.
t_atom_long s_tab = 1;
char s_createobjectbox = 0;
char g_hideaftercreate = 1;
char g_movebelowtarget = 1;
char s_listexamples = 0;

// Whether a query's file lies in the examples or docs folder, per name.
std::map<t_symbol *, bool> *s_examples = nullptr;

// When set, popup hands its items to this function and returns its answer instead of showing a
// menu.
t_explorer_menufn s_menufn = nullptr;

// Used for text measurements. The box texts spell out the same size as "@fontsize 11.6", so the
// two must change together.
const double kFontSize = 11.6;

bool alive(t_explorer *x) { return s_live && s_live->count(x); }

// True both for an explorer owned by a drawer's view and for one that was built embedded.
bool is_embedded(t_explorer *x) { return x->ownerpatcherview || x->embedded; }

std::string quoted(const char *text) {
    // A null answer from mayquote becomes the empty string.
    const char *q = mayquote(text ? text : "");
    return q ? q : "";
}

t_symbol *default_font() {
    t_symbol *f = preferences_getdefaultfontname();
    // An empty or missing preference falls back to the system font.
    return f && f->name[0] ? f : gensym(systemfontname());
}

// The text's width in the default font at the Explorer's size.
double text_width(const char *text, bool bold) {
    // A font is made and destroyed for each measurement. If the font cannot be made, the width is
    // 0.
    t_jfont *f = jfont_create(default_font()->name, JGRAPHICS_FONT_SLANT_NORMAL,
                              bold ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL, kFontSize);
    if (!f) return 0;
    double w = 0, h = 0;
    jfont_text_measure(f, text ? text : "", &w, &h);
    jfont_destroy(f);
    return w;
}

void ex_attach(t_explorer *x, t_object *o) {
    // When attaching by pointer fails, the object is registered in the "nobox" namespace and
    // attached that way.
    if (o && object_attach_byptr(x, o) != KIVO_ERR_NONE) object_attach_byptr_register(x, o, S("nobox"));
}
void ex_detach(t_explorer *x, t_object *o) {
    if (o) object_detach_byptr(x, o);
}

t_linklist *queries() {
    if (!s_queries) {
        // The list is made on first use, and this module owns it.
        querykind_init(&s_queries);
        s_querylistmine = true;
    }
    return s_queries;
}

// ---- the "Patchers" tag's examples

// Whether the file of a query's row lies in the "examples" or "docs"
// folder; kept per name for the run.
bool is_example(t_symbol *name) {
    // An empty name gives false and is not cached.
    if (!name || !name->name[0]) return false;
    if (!s_examples) s_examples = new std::map<t_symbol *, bool>();
    if (auto it = s_examples->find(name); it != s_examples->end()) return it->second;
    bool example = false;
    char file[KIVO_PATH_MAX];
    strncpy_zero(file, name->name, sizeof file);
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc json = KIVO_FOURCC('J', 'S', 'O', 'N');
    // Only a file found with the JSON type is checked. A file that is not found stays a
    // non-example.
    if (locatefile_extended(file, &path, &type, &json, 1) == 0) {
        char where[KIVO_PATH_MAX] = "";
        if (path_topathname(path, "", where) == 0) {
            for (const char *folder : {"examples", "docs"}) {
                short fp = 0;
                char prefix[KIVO_PATH_MAX] = "";
                // The file's folder must start with the full path of the examples or docs folder.
                // For example, a file in ".../examples/synths" counts as an example.
                if (path_sysnameinpath(folder, &fp) == 0 && fp && path_topathname(fp, "", prefix) == 0 && prefix[0] &&
                    std::strncmp(where, prefix, std::strlen(prefix)) == 0)
                    example = true;
            }
        }
    }
    (*s_examples)[name] = example;
    return example;
}

// ---- the filter

long tag_passes(long tag, t_symbol *name, long flags) {
    // Tag 0 passes every row. Tag 1 passes palette rows. Tag 2 passes rows that are neither query,
    // audio nor video. Tags 3 and 4 pass audio and video rows. Tag 5 passes query rows, hiding
    // examples unless listing them is switched on.
    switch (tag) {
    case 0: return 1;
    case 1: return (flags & OBJDATA_PALETTE) != 0;
    case 2: return (flags & (OBJDATA_QUERY | OBJDATA_AUDIO | OBJDATA_VIDEO)) == 0;
    case 3: return (flags & OBJDATA_AUDIO) != 0;
    case 4: return (flags & OBJDATA_VIDEO) != 0;
    case 5: return (flags & OBJDATA_QUERY) && (s_listexamples || !is_example(name));
    default: return 0;
    }
}

// A row passes when any selected tag passes it and the search text matches. For example, with tags
// 3 and 4 both selected, a video-only row passes through tag 4.
long explorer_filter(void *data, t_symbol *name, t_symbol *digest, long flags, t_symbol *) {
    auto *x = static_cast<t_explorer *>(data);
    if (!x || !name) return 0;
    bool pass = false;
    // The loop stops at the first tag that passes, so is_example is reached only when tag 5 is
    // selected and no earlier selected tag passed the row.
    for (long t = 0; t < EXPLORER_NUMTAGS && !pass; ++t)
        if (x->tags[t] && tag_passes(t, name, flags)) pass = true;
    if (!pass) return 0;
    // An empty search text lets every row that passed a tag through.
    if (!x->searchtext || !x->searchtext->name[0]) return 1;
    const char *search = x->searchtext->name;
    // A single letter finds names by their initial, never a digest.
    if (obc_searchtext(name->name, search, 1)) return 1;
    return digest && obc_searchtext(digest->name, search, 0) ? 1 : 0;
}

// ---- boxes

t_object *make_box(t_explorer *x, const char *text) {
    // The text goes in through "%s", so a '%' inside it is never read as a format. Without a
    // patcher the result is null.
    return x->patcher ? newobject_sprintf(x->patcher, "%s", text) : nullptr;
}

void set_rect(t_explorer *x, t_object *box, double l, double t, double w, double h) {
    if (!box) return;
    // Negative sizes are clamped to 0. For example, the list height H - r - 138 on a very short
    // view becomes 0. With a view, the rectangle is set for that view; otherwise it is set as the
    // patching rectangle.
    t_rect r{l, t, std::max(0.0, w), std::max(0.0, h)};
    if (x->view) jbox_set_rect_for_view(box, x->view, &r);
    else object_attr_set_rect(box, S("patching_rect"), &r);
}

void set_hidden(t_object *box, bool hidden) {
    if (box) object_attr_setlong(box, S("hidden"), hidden ? 1 : 0);
}

// Sets a comment's text as a user would see it.
void set_text(t_object *box, const char *text) {
    if (!box) return;
    long ac = 0;
    t_atom *av = nullptr;
    // The text is parsed into atoms and sent as "set". Text that fails to parse leaves the box
    // unchanged.
    if (atom_setparse(&ac, &av, text) == KIVO_ERR_NONE && av) {
        object_method_typed(box, S("set"), ac, av, nullptr);
        sysmem_freeptr(av);
    }
}

// ---- the view's size

void explorer_layout(t_explorer *x);

// The drawer sizes an embedded view's canvas without a "rect" change.
class ViewSizer final : public juce::ComponentListener {
public:
    // Sends canvas resizes to explorer_layout. The SafePointer lets the destructor skip removing
    // the listener when the canvas is already gone.
    ViewSizer(t_explorer *e, juce::Component *c) : explorer(e), canvas(c) { c->addComponentListener(this); }
    ~ViewSizer() override {
        if (canvas) canvas->removeComponentListener(this);
    }
    void componentMovedOrResized(juce::Component &, bool, bool wasResized) override {
        // Moves alone need no layout.
        if (wasResized) explorer_layout(explorer);
    }
    t_explorer *explorer;
    juce::Component::SafePointer<juce::Component> canvas;
};

juce::Component *canvas_of(t_object *view) {
    juce::Component *canvas = nullptr;
    // The view is asked only if it answers to "patchercomponent"; otherwise the result is null.
    if (view && zgetfn(view, S("patchercomponent"))) object_method(view, S("patchercomponent"), &canvas);
    return canvas;
}

// The view's rectangle: its canvas's size where it has one.
t_rect view_rect(t_explorer *x) {
    // Sizes are taken in this order: the view's "rect", then the canvas size when it is positive,
    // then the stored window size (or 600×400) when there is still no size but a patcher exists.
    t_rect r{0, 0, 0, 0};
    if (x->view) object_attr_get_rect(x->view, S("rect"), &r);
    if (juce::Component *c = canvas_of(x->view); c && c->getWidth() > 0 && c->getHeight() > 0) {
        r.width = c->getWidth();
        r.height = c->getHeight();
    }
    if (!(r.width > 0 && r.height > 0) && x->patcher) {
        // Before a view exists: the rectangle the window is made with.
        r.width = s_rect[2] > 0 ? s_rect[2] : 600;
        r.height = s_rect[3] > 0 ? s_rect[3] : 400;
    }
    return r;
}

void store_rect(t_explorer *x) {
    // Only a standalone window with a positive rectangle updates the preference. A drawer's view
    // never does.
    if (is_embedded(x) || !x->view) return;
    t_rect r{};
    if (object_attr_get_rect(x->view, S("rect"), &r) != KIVO_ERR_NONE || !(r.width > 0 && r.height > 0)) return;
    s_rect[0] = r.x;
    s_rect[1] = r.y;
    s_rect[2] = r.width;
    s_rect[3] = r.height;
}

// ---- layout

t_symbol *button_text(t_object *button) {
    t_symbol *t = button ? object_attr_getsym(button, S("text")) : nullptr;
    return t ? t : S("");
}

// Places every box from the top row down. `r` is the extra height from wrapped tag rows: 0 for a
// single row and 24 for each additional row. With r = 0, the list starts at y 48 and, with details
// shown, the 90-pixel details pane sits at the bottom.
void explorer_layout(t_explorer *x) {
    if (!x || !x->patcher) return;
    const t_rect vr = view_rect(x);
    const double W = vr.width, H = vr.height;
    const double showw = text_width(str_tr("Show"), true) + 10;
    set_rect(x, x->showlabel, 5, 2, showw, 24);

    double widths[EXPLORER_NUMTAGS];
    for (long t = 0; t < EXPLORER_NUMTAGS; ++t)
        widths[t] = std::trunc(text_width(button_text(x->tagbuttons[t])->name, true) + 14);
    t_rect places[EXPLORER_NUMTAGS];
    // Tags start 3 pixels right of the "Show" label and wrap against the view width.
    const double r = explorer_layouttags(widths, EXPLORER_NUMTAGS, 5 + showw + 3, W, places);
    for (long t = 0; t < EXPLORER_NUMTAGS; ++t)
        set_rect(x, x->tagbuttons[t], places[t].x, places[t].y, places[t].width, places[t].height);

    set_rect(x, x->topline, 0, r + 24, W, 1);
    const double c = text_width(str_tr("Category"), true) + 10;
    set_rect(x, x->categorylabel, 5, r + 25, c, 22);
    set_rect(x, x->categorybutton, 5 + c, r + 27, 20, 18);
    char items[64];
    // Sized for "9999 Items", so the label keeps its width for counts of up to four digits.
    std::snprintf(items, sizeof items, "9999 %s", str_tr("Items"));
    const double n = text_width(items, false) + 10;
    set_rect(x, x->countlabel, c + 40, r + 26, n, 22);
    // The search field takes the rest of the row. With c = 60 and n = 70, sx = 60+40+70+15 = 185
    // and the field is W-185 wide.
    const double sx = c + 40 + n + 15;
    set_rect(x, x->searchfield, sx, r + 26, W - sx, 20);
    set_rect(x, x->middleline, 0, r + 48, W, 1);
    if (x->showdetails) {
        // With details shown, the list leaves 90 pixels below it for the pane: 48 at the top plus
        // 90 at the bottom gives H - r - 138.
        set_rect(x, x->list, 0, r + 48, W, H - r - 138);
        set_rect(x, x->detailsline, 0, H - 90, W, 1);
        set_rect(x, x->details, 0, H - 90, W, 90);
    } else {
        set_rect(x, x->list, 0, r + 48, W, H - r - 48);
    }
    // The details boxes are hidden rather than deleted, so toggling keeps them.
    set_hidden(x->detailsline, !x->showdetails);
    set_hidden(x->details, !x->showdetails);
}

// ---- tags, count and filtering

void update_tagstates(t_explorer *x) {
    for (long t = 0; t < EXPLORER_NUMTAGS; ++t) {
        if (!x->tagbuttons[t]) continue;
        object_attr_setlong(x->tagbuttons[t], S("state"), x->tags[t] ? 1 : 0);
        // Pushes tags[] into each button's "state" and redraws it. Missing buttons are skipped.
        jbox_redraw(reinterpret_cast<t_jbox *>(x->tagbuttons[t]));
    }
}

void tagstates_later(t_explorer *x, t_symbol *, short, t_atom *) {
    // Deferred form, skipped if the explorer was freed in the meantime.
    if (alive(x)) update_tagstates(x);
}

t_atom_long list_count(t_explorer *x) {
    // The list answers "count" with the number packed into the returned pointer.
    return x->list ? reinterpret_cast<t_atom_long>(object_method(x->list, S("count"))) : 0;
}

void update_count(t_explorer *x) {
    if (!x->countlabel) return;
    const t_atom_long n = list_count(x);
    char text[128];
    // "Item" for exactly 1, "Items" otherwise, including 0.
    std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(n), str_tr(n == 1 ? "Item" : "Items"));
    set_text(x->countlabel, text);
}

void refilter(t_explorer *x) {
    if (!x->list) return;
    t_object *query = x->query;
    // The list receives the filter function and this explorer as its data, 2 as flags when tag 5
    // is selected, and a 1 with the query pointer's address when a query is set. The count is
    // refreshed afterwards.
    const long flags = x->tags[5] ? 2 : 0;
    object_method(x->list, S("performfilter"), reinterpret_cast<void *>(&explorer_filter), x,
                  reinterpret_cast<void *>(flags), reinterpret_cast<void *>(query ? 1L : 0L), &query);
    update_count(x);
}

void select_tag(t_explorer *x, long index, bool shift) {
    if (index < 0 || index >= EXPLORER_NUMTAGS) return;
    // The clicked tag is always set and is never cleared here. This keeps at least one tag
    // selected. For example, from {1,0,0,1,0,0}, Shift-clicking tag 4 gives {1,0,0,1,1,0}, a plain
    // click on tag 4 gives only tag 4, and any click on tag 0 gives only tag 0.
    x->tags[index] = 1;
    // A plain click, or any on "All", chooses the tag alone; Shift adds
    // another tag to those chosen ("All" among them).
    if (!shift || index == 0)
        for (long t = 0; t < EXPLORER_NUMTAGS; ++t)
            if (t != index) x->tags[t] = 0;
}

// ---- the menus

long popup(t_symbol *kind, t_object *box, t_explorer *x, const std::vector<std::string> &items, long ticked) {
    if (s_menufn) {
        std::vector<t_symbol *> texts;
        // Separators reach the menu function as empty symbols, and the indices match the real
        // menu's.
        for (const std::string &s : items) texts.push_back(gensym(s.c_str()));
        return s_menufn(kind, static_cast<long>(texts.size()), texts.data(), ticked);
    }
    // A real menu needs a view and a box to place it. Without them the answer is 0, meaning
    // nothing was chosen.
    if (!x->view || !box) return 0;
    t_jpopupmenu *menu = jpopupmenu_create();
    if (!menu) return 0;
    jpopupmenu_setstandardstyle(menu, 0, 0, kFontSize);
    for (size_t i = 0; i < items.size(); ++i) {
        // Item ids are 1-based positions, so a separator still uses up an id. The returned choice
        // is therefore the item's position plus one.
        if (items[i].empty()) jpopupmenu_addseperator(menu);
        else jpopupmenu_additem(menu, static_cast<int>(i + 1), items[i].c_str(), nullptr, ticked == long(i + 1), 0,
                                nullptr);
    }
    t_rect r{};
    jbox_get_rect_for_view(box, x->view, &r);
    // The menu opens at the box's bottom-left corner, converted from canvas to screen coordinates.
    // The canvas values are kept if the conversion writes nothing.
    double sx = r.x, sy = r.y + r.height;
    patcherview_canvas_to_screen(x->view, r.x, r.y + r.height, &sx, &sy);
    const long chosen = jpopupmenu_popup(menu, t_pt{sx, sy}, static_cast<int>(ticked));
    jpopupmenu_destroy(menu);
    return chosen;
}

void choose_query(t_explorer *x, long k) {
    t_linklist *list = queries();
    // `k` is the 1-based menu choice, which maps to list index k-1. Any other value does nothing.
    t_object *q = list && k >= 1 ? static_cast<t_object *>(linklist_getindex(list, k - 1)) : nullptr;
    if (!q) return;
    x->query = q;
    t_symbol *label = nullptr;
    object_method(q, S("getlabel"), &label);
    x->querylabel = label ? label : S("");
    if (t_object *b = x->tagbuttons[5]) {
        // The label is followed by a down-pointing triangle. Both "text" and "texton" are set, so
        // the button reads the same whatever its state.
        const std::string text = std::string(x->querylabel->name) + " \xE2\x96\xBC";
        object_attr_setsym(b, S("text"), gensym(text.c_str()));
        object_attr_setsym(b, S("texton"), gensym(text.c_str()));
        t_rect r{};
        if (object_attr_get_rect(b, S("patching_rect"), &r) == KIVO_ERR_NONE) {
            // Only the width is updated here. The explorer_layout call at the end of this function
            // places the button again.
            r.width = std::trunc(text_width(text.c_str(), true) + 14);
            object_attr_set_rect(b, S("patching_rect"), &r);
        }
    }
    // Choosing a query selects the "Patchers" tag on its own.
    select_tag(x, 5, false);
    update_tagstates(x);
    refilter(x);
    explorer_layout(x);
}

void querymenu_later(t_explorer *x, t_symbol *, short, t_atom *) {
    // Runs 400 ms after a press on the query button. A release before then goes through
    // explorer_tagclick, which clears querypress, so a quick click only selects the tag and a long
    // press opens the menu.
    if (!alive(x) || !x->querypress) return;
    x->querypress = 0;
    t_linklist *list = queries();
    const long n = list ? static_cast<long>(linklist_getsize(list)) : 0;
    if (n <= 0) return;
    std::vector<std::string> items;
    long ticked = 0;
    for (long i = 0; i < n; ++i) {
        auto *q = static_cast<t_object *>(linklist_getindex(list, i));
        t_symbol *label = nullptr;
        if (q) object_method(q, S("getlabel"), &label);
        items.emplace_back(label ? label->name : "");
        // The current query is the ticked item.
        if (q == x->query) ticked = i + 1;
    }
    // While this is set, mouseup and further presses on the query button are ignored.
    x->querymenuup = 1;
    const long chosen = popup(S("query"), x->tagbuttons[5], x, items, ticked);
    // The explorer may be freed by the time the popup returns, so no field is touched before alive
    // is checked.
    if (!alive(x)) return;
    x->querymenuup = 0;
    if (chosen > 0) choose_query(x, chosen);
}

void category_menu(t_explorer *x) {
    // categorymenuup keeps a second menu from opening while one is up. The names array from the
    // list is copied and then freed.
    if (!x->list || x->categorymenuup) return;
    long n = 0;
    t_symbol **names = nullptr;
    object_method(x->list, S("getcategories"), &n, &names);
    if (n <= 0 || !names) {
        if (names) sysmem_freeptr(names);
        return;
    }
    // Items are "Show All", a separator, then the categories. So choice 1 shows all categories
    // (the empty symbol), choice k ≥ 3 opens cats[k-3], and 0 or 2 does nothing.
    std::vector<std::string> items{str_tr("Show All"), ""};
    std::vector<t_symbol *> cats(names, names + n);
    sysmem_freeptr(names);
    for (t_symbol *c : cats) items.emplace_back(c ? c->name : "");
    x->categorymenuup = 1;
    const long chosen = popup(S("category"), x->categorybutton, x, items, 0);
    if (!alive(x)) return;
    x->categorymenuup = 0;
    // The list may have been deleted while the menu was up.
    if (!x->list) return;
    if (chosen == 1) object_method(x->list, S("disclosecategory"), S(""));
    else if (chosen >= 3 && chosen - 3 < static_cast<long>(cats.size()))
        object_method(x->list, S("disclosecategory"), cats[static_cast<size_t>(chosen - 3)]);
}

// ---- content

void set_content(t_explorer *x, t_atom_long type, double scrollpos) {
    // On a change of type, the old list is detached first, so its "free" notification does not
    // reach this explorer, and then it is deleted from the patcher.
    if (type != x->viewtype && x->list) {
        ex_detach(x, x->list);
        t_object *old = x->list;
        x->list = nullptr;
        if (x->patcher) object_method(x->patcher, S("deleteobj"), old);
    }
    if (!x->list && x->patcher) {
        char text[512];
        const std::string font = quoted(default_font()->name);
        // Type 1 is the icon palette at the applied icon size; any other type is the "obc" list.
        if (type == 1)
            std::snprintf(text, sizeof text, "@kivoclass iconpalette @patching_rect 0 0 100 100 @xsize %ld @ysize %ld @fontname %s",
                          static_cast<long>(x->appliedwidth), static_cast<long>(x->appliedheight), font.c_str());
        else
            std::snprintf(text, sizeof text, "@kivoclass obc @patching_rect 0 0 100 100 @fontname %s", font.c_str());
        x->list = make_box(x, text);
    }
    if (x->list) {
        ex_attach(x, x->list);
        explorer_layout(x);
        object_attr_setfloat(x->list, S("scrollpos"), scrollpos);
        // Refreshes the details pane with no selected name.
        explorer_showdetails(&x->ob, nullptr, nullptr);
    }
    x->viewtype = type;
    // Remembered for the next explorer and for the "explorer_tab" preference.
    s_tab = type;
}

void switch_view(t_explorer *x, t_atom_long type) {
    // Does nothing when that type is already shown.
    if (x->viewtype == type && x->list) return;
    set_content(x, type, 0);
    refilter(x);
}

void zoom(t_explorer *x, long by) {
    // The commands call this with ±1 only, and only inside the 25..100 bounds. The new size also
    // becomes the preference.
    x->iconwidth += by;
    x->iconheight += by;
    x->appliedwidth = x->iconwidth;
    x->appliedheight = x->iconheight;
    s_iconwidth = x->iconwidth;
    s_iconheight = x->iconheight;
    if (!x->list) return;
    object_attr_setlong(x->list, S("xsize"), x->appliedwidth);
    object_attr_setlong(x->list, S("ysize"), x->appliedheight);
    jbox_redraw(reinterpret_cast<t_jbox *>(x->list));
}

// ---- building the window

void send_window(t_object *patcher, const char *text) {
    long ac = 0;
    t_atom *av = nullptr;
    if (atom_setparse(&ac, &av, text) == KIVO_ERR_NONE && av) {
        object_method_typed(patcher, S("window"), ac, av, nullptr);
        sysmem_freeptr(av);
    }
}

t_object *active_window(t_explorer *x) { return x->app ? object_attr_getobj(x->app, S("activewindow")) : nullptr; }

void bring_back(t_object *window) {
    if (window && zgetfn(window, S("bringtofront"))) object_method(window, S("bringtofront"));
}

void build_window(t_explorer *x) {
    // A stored width that is not positive means the rectangle was never set. The window then opens
    // at 200,200 with a size of 600×400.
    const bool unset = !(s_rect[2] > 0);
    const double r[4] = {unset ? 200 : std::trunc(s_rect[0]), unset ? 200 : std::trunc(s_rect[1]),
                         unset ? 600 : std::trunc(s_rect[2]), unset ? 400 : std::trunc(s_rect[3])};
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor %.6f %.6f %.6f %.6f @presentation 0 "
                                         "@toolbarid explorerwindow",
                                         r[0], r[1], r[2], r[3], 232 / 255.0, 232 / 255.0, 232 / 255.0, 1.0);
    // Appended, not formatted: a translated title is kept whole.
    if (d) dictionary_appendsym(d, S("title"), gensym_tr("Object Explorer"));
    x->patcher = jpatcher_new_lockedwindow(d);
    if (!x->patcher) return;
    // Attaching lets the patcher's "free" reach explorer_notify.
    ex_attach(x, x->patcher);

    const std::string font = quoted(default_font()->name);
    char text[1024];
    // Every box is made at -100,-100 with a size of 1×1 and stays there until explorer_layout
    // places it.
    auto label = [&](const char *what) {
        std::snprintf(text, sizeof text,
                      "@kivoclass comment @patching_rect -100 -100 1 1 @fontsize 11.6 @fontname %s @fontface bold "
                      "@text %s",
                      font.c_str(), quoted(str_tr(what)).c_str());
        return make_box(x, text);
    };
    x->categorylabel = label("Category");
    std::snprintf(text, sizeof text,
                  "@kivoclass comment @patching_rect -100 -100 1 1 @fontsize 11.6 @fontname %s @text items",
                  font.c_str());
    // Shows "items" until the first update_count.
    x->countlabel = make_box(x, text);
    std::snprintf(text, sizeof text,
                  "@kivoclass textbutton @patching_rect -100 -100 1 1 @text \xE2\x96\xBC @fontname Arial @annotation %s",
                  quoted(str_tr("Click to show a menu of object categories")).c_str());
    x->categorybutton = make_box(x, text);
    ex_attach(x, x->categorybutton);
    std::snprintf(text, sizeof text,
                  "@kivoclass searchentry @patching_rect -100 -100 1 1 @deboss 1 @indent 3 @fontname %s "
                  "@fontsize 11.6 @emptytext %s",
                  font.c_str(), quoted(str_tr("Filter")).c_str());
    x->searchfield = make_box(x, text);
    ex_attach(x, x->searchfield);
    x->showlabel = label("Show");
    const std::string annotation = quoted(str_tr("Show objects matching description"));
    for (long t = 0; t < EXPLORER_NUMTAGS; ++t) {
        std::string tag;
        // The query button shows its label and the triangle, with the quotes added by hand.
        if (t == 5) tag = std::string("\"") + x->querylabel->name + " \xE2\x96\xBC\"";
        else tag = quoted(s_taglabels[t]->name);
        std::snprintf(text, sizeof text,
                      "@kivoclass textbutton @mode 1 @patching_rect -100 -100 1 1 @border 0 @fontsize 11.6 "
                      "@fontname %s @fontface bold @text %s @texton %s @textcolor 0.35 0.35 0.35 1. @annotation %s",
                      font.c_str(), tag.c_str(), tag.c_str(), annotation.c_str());
        x->tagbuttons[t] = make_box(x, text);
        ex_attach(x, x->tagbuttons[t]);
    }
    for (t_object **line : {&x->topline, &x->middleline, &x->detailsline})
        *line = make_box(x, "@kivoclass live.line @patching_rect -100 -100 1 1");
    std::snprintf(text, sizeof text,
                  "@kivoclass markup @fontsize 11.6 @border 8 @fontname %s @patching_rect -100 -100 1 1 "
                  "@bgcolor 0.87 0.894 0.917 1.",
                  font.c_str());
    x->details = make_box(x, text);
    x->detailsready = 0;

    // The window flags are set, then "exec" applies them.
    send_window(x->patcher, "flags float");
    send_window(x->patcher, "exec");
    // An embedded explorer shows no window. A patcherview object is made for the patcher instead.
    if (x->embedded) {
        t_atom av[2];
        atom_setobj(av, x->patcher);
        atom_setsym(av + 1, S(""));
        object_new_typed(S("nobox"), S("patcherview"), 2, av);
    } else {
        // The window that was active before "vis" is brought back to the front afterwards, so the
        // explorer opens behind it.
        t_object *active = active_window(x);
        send_window(x->patcher, "constraincontent 300 280 3000 3000");
        if (g_movebelowtarget) explorer_movenear_target(&x->ob);
        object_method(x->patcher, S("vis"));
        bring_back(active);
    }
    if (!x->patcher) return; // the window went while it was shown
    set_content(x, x->viewtype, 0);
    // The explorer becomes the view's owner. A sizer is made only when the view has a canvas.
    x->view = jpatcher_get_firstview(x->patcher);
    if (x->view) {
        ex_attach(x, x->view);
        object_attr_setobj(x->view, S("owner"), &x->ob);
        if (juce::Component *c = canvas_of(x->view)) x->sizer = new ViewSizer(x, c);
    }
    // Laid out again now that the real view size is known.
    explorer_layout(x);
    update_tagstates(x);
    refilter(x);
}

// Everything the window held is forgotten at once: its boxes go with it.
// `detach` while they are still alive (the explorer goes first).
void forget_window(t_explorer *x, bool detach) {
    // With `detach` false, the boxes are going away with the patcher and are not detached. The
    // menu and press flags are cleared too, so a pending querymenu_later does nothing.
    ex_detach(x, x->patcher);
    ex_detach(x, x->view);
    if (detach) {
        for (t_object *o : {x->list, x->searchfield, x->categorybutton}) ex_detach(x, o);
        for (t_object *b : x->tagbuttons) ex_detach(x, b);
    }
    // The sizer is deleted before the view pointer is dropped, since it listens to that view's
    // canvas.
    delete x->sizer;
    x->sizer = nullptr;
    x->patcher = x->view = nullptr;
    x->categorylabel = x->countlabel = x->showlabel = x->categorybutton = x->searchfield = x->list = x->details =
        nullptr;
    x->topline = x->middleline = x->detailsline = nullptr;
    for (t_object *&b : x->tagbuttons) b = nullptr;
    x->detailsready = 0;
    x->querypress = x->querymenuup = x->categorymenuup = 0;
}

void forget_target(t_explorer *x) {
    // Does nothing when there is no target. Otherwise the explorer detaches and the stored point
    // is reset to 0,0.
    if (!x->target) return;
    ex_detach(x, x->target);
    x->target = nullptr;
    x->targetx = x->targety = 0;
}

void free_later(t_explorer *x, t_symbol *, short, t_atom *) {
    if (alive(x)) object_free(x);
}

// ---- messages

void *explorer_new(t_symbol *, long, t_atom *) {
    auto *x = static_cast<t_explorer *>(object_alloc(s_class));
    if (!x) return nullptr;
    // The explorer joins the live set before anything can queue work for it.
    if (!s_live) s_live = new std::set<t_explorer *>();
    s_live->insert(x);
    x->app = S("kivo")->thing; // the application object, bound to "kivo"
    ex_attach(x, x->app);
    // Only a stored value of 2 gives the by-name view.
    x->viewtype = s_tab == 2 ? 2 : 1;
    x->iconwidth = x->appliedwidth = s_iconwidth;
    x->iconheight = x->appliedheight = s_iconheight;
    x->showdetails = 1;
    // Only "All" starts selected, which satisfies the at-least-one-tag rule.
    x->tags[0] = 1;
    x->searchtext = S("");
    t_linklist *list = queries();
    // The first query, or null when the list is empty. Its label falls back to the "Patchers" tag
    // text.
    x->query = list && linklist_getsize(list) > 0 ? static_cast<t_object *>(linklist_getindex(list, 0)) : nullptr;
    t_symbol *label = nullptr;
    if (x->query) object_method(x->query, S("getlabel"), &label);
    x->querylabel = label && label->name[0] ? label : s_taglabels[5];
    return x;
}

void explorer_free(t_explorer *x) {
    // Leaving the live set first makes any queued work skip this explorer.
    if (s_live) s_live->erase(x);
    ex_detach(x, x->app);
    forget_target(x);
    // The patcher is kept aside because forget_window nulls x->patcher. It is freed after
    // detaching, so its "free" is not handled here.
    t_object *p = x->patcher;
    forget_window(x, true);
    if (p) object_free(p);
}

t_object *explorer_show(t_explorer *x, long embedded) {
    // The first call builds the window and fixes `embedded` for its lifetime.
    if (!x->patcher) {
        x->embedded = embedded ? 1 : 0;
        build_window(x);
        return x->view;
    }
    // Embedded explorers never move or re-show their window; the view is returned.
    if (embedded || is_embedded(x)) return x->view;
    t_object *active = active_window(x);
    if (g_movebelowtarget) explorer_movenear_target(&x->ob);
    object_method(x->patcher, S("vis"));
    bring_back(active);
    return x->view;
}

// "settarget": the view and the point, as typed atoms (the drawer's) or
// as a view and a pointer to two doubles.
void explorer_settarget(t_explorer *x, t_symbol *, long ac, t_atom *av) {
    // The first atom must be an object (the view); otherwise nothing changes.
    if (ac < 1 || atom_gettype(av) != AT_OBJ) return;
    auto *view = static_cast<t_object *>(atom_getobj(av));
    double px = 0, py = 0;
    // Three or more atoms give the view, x and y. Two atoms, the second an object, give the view
    // and a pointer to two doubles.
    if (ac >= 3) {
        px = atom_getfloat(av + 1);
        py = atom_getfloat(av + 2);
    } else if (ac == 2 && atom_gettype(av + 1) == AT_OBJ && atom_getobj(av + 1)) {
        const auto *pt = static_cast<const double *>(atom_getobj(av + 1));
        px = pt[0];
        py = pt[1];
    }
    // The explorer detaches from the old target and attaches to the new one only when the target
    // changes.
    if (view != x->target) {
        forget_target(x);
        x->target = view;
        ex_attach(x, view);
    }
    // NaN or infinite coordinates become 0.
    x->targetx = std::isfinite(px) ? px : 0;
    x->targety = std::isfinite(py) ? py : 0;
}

t_symbol *selected_name(t_explorer *x) {
    t_symbol *s = x->list ? object_attr_getsym(x->list, S("selectedname")) : nullptr;
    // Empty when nothing is selected or there is no list.
    return s ? s : S("");
}

void explorer_notify(t_explorer *x, t_symbol *, t_symbol *msg, void *sender, void *data) {
    if (msg == S("free")) {
        if (sender && sender == x->patcher) {
            // The boxes are going with the patcher, so they are only forgotten, not detached. The
            // target's "explorertarget" attribute is cleared, and the search text is reset so it
            // does not carry over to the next window.
            store_rect(x);
            forget_window(x, false);
            if (x->target) {
                object_attr_setobj(x->target, S("explorertarget"), nullptr);
                forget_target(x);
            }
            x->searchtext = S("");
            // A drawer's explorer has no use without its view.
            if (x->ownerpatcherview || x->embedded) defer_low(x, reinterpret_cast<t_deferfn>(free_later), nullptr, 0, nullptr);
        } else if (sender && sender == x->target) {
            x->target = nullptr;
        } else if (sender && sender == x->view) {
            store_rect(x);
            // The sizer goes with the view, since the canvas it listens to goes too.
            delete x->sizer;
            x->sizer = nullptr;
            x->view = nullptr;
        } else if (sender && sender == x->list) {
            x->list = nullptr;
        } else if (sender && sender == x->app) {
            x->app = nullptr;
        }
        return;
    }
    if (msg == S("attr_modified") && data) {
        auto *name = static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), S("getname")));
        // A resized view stores its rectangle and lays out again. A new selection in the list
        // shows that name's details along with the list's "dragrole".
        if (sender == x->view && x->view && name == S("rect")) {
            store_rect(x);
            explorer_layout(x);
        } else if (sender == x->list && x->list && name == S("selectedname")) {
            explorer_showdetails(&x->ob, selected_name(x), object_attr_getsym(x->list, S("dragrole")));
        }
        return;
    }
    if (msg == S("searchtext") && sender == x->searchfield && x->searchfield) {
        // A null search text becomes empty, which lets every row that passes a tag through.
        x->searchtext = data ? static_cast<t_symbol *>(data) : S("");
        refilter(x);
        return;
    }
    if (msg == S("fakedrag")) {
        if (data) {
            // The dragged name is sent to the target found by explorer_findtarget as
            // "dragincenter". Nothing happens without data or a target.
            if (t_object *target = explorer_findtarget(&x->ob))
                object_method(target, S("dragincenter"), static_cast<t_symbol *>(data));
        }
        return;
    }
    if (msg == S("mousedown")) {
        if (sender && sender == x->categorybutton) {
            category_menu(x);
        } else if (sender && sender == x->tagbuttons[EXPLORER_NUMTAGS - 1] && !x->querymenuup) {
            x->querypress = 1;
            schedule_defer(x, reinterpret_cast<t_deferfn>(querymenu_later), 400, nullptr, 0, nullptr);
        }
        return;
    }
    if (msg == S("mouseup")) {
        // Releases are ignored while the query menu is up. A release on a tag button counts as a
        // click on that tag, with Shift taken from the keyboard state at that moment.
        if (x->querymenuup || !sender) return;
        for (long t = 0; t < EXPLORER_NUMTAGS; ++t)
            if (sender == x->tagbuttons[t]) {
                explorer_tagclick(&x->ob, t, (jkeyboard_getcurrentmodifiers() & eShiftKey) != 0);
                return;
            }
        return;
    }
    // The remaining messages are handled only when they come from the current list.
    if (sender != x->list || !x->list) return;
    if (msg == S("action") && data == S("makeone")) {
        explorer_makeone(&x->ob);
    } else if (msg == S("dragobjectcreated")) {
        explorer_hideaftercreate(&x->ob);
    } else if (msg == S("iconaltclicked")) {
        // Without a help file this posts "no help file found for NAME".
        if (auto *name = static_cast<t_symbol *>(data)) classname_openhelp(name->name);
    } else if (msg == S("countchanged")) {
        update_count(x);
    }
}

// ---- commands

void mark(t_symbol *command, bool on) {
    // Sets the command's tick mark when the kernel hook exists; otherwise it does nothing.
    if (g_kernel_hooks.command_setstate && command) g_kernel_hooks.command_setstate(command, on ? 1 : 0);
}

t_kivo_err done(t_atom *rv) {
    // Each command reports 1 through `rv` when given one.
    if (rv) atom_setlong(rv, 1);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_showdetails(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    x->showdetails = x->showdetails ? 0 : 1;
    explorer_layout(x);
    return done(rv);
}
// The en_ functions return whether the command is enabled. Some also set its tick mark through
// mark.
long en_showdetails(t_explorer *x, t_symbol *s) {
    mark(s, x->showdetails);
    return 1;
}
t_kivo_err cmd_makeone(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    explorer_makeone(&x->ob);
    return done(rv);
}
long en_makeone(t_explorer *x, t_symbol *) { return explorer_canmakeone(&x->ob); }
t_kivo_err cmd_help(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_symbol *s = selected_name(x); s->name[0]) classname_openhelp(s->name);
    return done(rv);
}
t_kivo_err cmd_reference(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (t_symbol *s = selected_name(x); s->name[0]) classname_openrefpage(s->name);
    return done(rv);
}
long en_selected(t_explorer *x, t_symbol *) { return selected_name(x)->name[0] != 0; }
t_kivo_err cmd_viewbyicon(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    switch_view(x, 1);
    return done(rv);
}
long en_viewbyicon(t_explorer *x, t_symbol *s) {
    mark(s, x->viewtype == 1);
    return 1;
}
t_kivo_err cmd_viewbyname(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    switch_view(x, 2);
    return done(rv);
}
long en_viewbyname(t_explorer *x, t_symbol *s) {
    mark(s, x->viewtype == 2);
    return 1;
}
t_kivo_err cmd_zoomin(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // Only in icon view. Each step is 1 pixel, up to 100: from 99 one step gives 100, and then
    // zoom-in is disabled.
    if (x->viewtype == 1 && x->iconwidth < 100) zoom(x, 1);
    return done(rv);
}
long en_zoomin(t_explorer *x, t_symbol *) { return x->viewtype == 1 && x->iconwidth < 100; }
t_kivo_err cmd_zoomout(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // Each step is 1 pixel, down to 25.
    if (x->viewtype == 1 && x->iconwidth > 25) zoom(x, -1);
    return done(rv);
}
long en_zoomout(t_explorer *x, t_symbol *) { return x->viewtype == 1 && x->iconwidth > 25; }
t_kivo_err cmd_createobjectbox(t_explorer *, t_symbol *, long, t_atom *, t_atom *rv) {
    s_createobjectbox = s_createobjectbox ? 0 : 1;
    return done(rv);
}
long en_createobjectbox(t_explorer *, t_symbol *s) {
    mark(s, s_createobjectbox);
    return 1;
}
t_kivo_err cmd_hideaftercreate(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // An embedded explorer cannot change this option, and its enabler returns 0.
    if (!is_embedded(x)) g_hideaftercreate = g_hideaftercreate ? 0 : 1;
    return done(rv);
}
long en_hideaftercreate(t_explorer *x, t_symbol *s) {
    mark(s, g_hideaftercreate);
    return !is_embedded(x);
}
t_kivo_err cmd_movebelowtarget(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    if (!is_embedded(x)) g_movebelowtarget = g_movebelowtarget ? 0 : 1;
    return done(rv);
}
long en_movebelowtarget(t_explorer *x, t_symbol *s) {
    mark(s, g_movebelowtarget);
    return !is_embedded(x);
}
t_kivo_err cmd_listexamples(t_explorer *x, t_symbol *, long, t_atom *, t_atom *rv) {
    s_listexamples = s_listexamples ? 0 : 1;
    // Only this explorer is filtered again; the setting is shared by all.
    refilter(x);
    return done(rv);
}
long en_listexamples(t_explorer *, t_symbol *s) {
    mark(s, s_listexamples);
    return 1;
}

long explorer_updatecommand(t_explorer *x, t_symbol *command, long *out) {
    // *out is always 1; the answer is whether the command is enabled.
    if (out) *out = 1;
    return object_commandenabled(&x->ob, command);
}

void explorer_linkaction_method(t_explorer *x, long ac, t_atom *av) { explorer_linkaction(&x->ob, ac, av); }

// ---- preferences

t_kivo_err pref_rect_get(t_object *, t_object *, long *ac, t_atom **av) {
    const double r[4] = {std::trunc(s_rect[0]), std::trunc(s_rect[1]), std::trunc(s_rect[2]), std::trunc(s_rect[3])};
    return kivo::attr::answer_doubles(ac, av, r, 4);
}
// Anything but four finite numbers leaves the rectangle as it was.
t_kivo_err pref_rect_set(t_object *, t_object *, long ac, t_atom *av) {
    double r[4];
    if (!kivo::attr::read_finite_doubles(ac, av, r, 4)) return KIVO_ERR_GENERIC;
    // Each value is clamped to ±1e6 and truncated: 120.7 becomes 120.
    for (int i = 0; i < 4; ++i) s_rect[i] = std::trunc(std::clamp(r[i], -1e6, 1e6));
    return KIVO_ERR_NONE;
}

bool read_long(long ac, t_atom *av, t_atom_long *out) {
    // Accepts a long or a float; a float is converted by atom_getlong. Anything else is rejected.
    if (ac < 1 || !av || (atom_gettype(av) != AT_LONG && atom_gettype(av) != AT_FLOAT)) return false;
    *out = atom_getlong(av);
    return true;
}

// Defines fn_get and fn_set. The setter ignores unreadable input, clamps the rest to [lo, hi] (so
// an icon width of 300 becomes 100) and always reports no error.
#define KIVO_EXPLORER_LONGPREF(fn, var, lo, hi)                                                     \
    t_kivo_err fn##_get(t_object *, t_object *, long *ac, t_atom **av) {                            \
        return kivo::attr::answer_long(ac, av, var);                                                \
    }                                                                                               \
    t_kivo_err fn##_set(t_object *, t_object *, long ac, t_atom *av) {                              \
        t_atom_long v = 0;                                                                          \
        if (read_long(ac, av, &v)) var = std::clamp<t_atom_long>(v, lo, hi);                        \
        return KIVO_ERR_NONE;                                                                       \
    }
// The icon sizes are held to 25..100 and the tab to 0..2.
KIVO_EXPLORER_LONGPREF(pref_iconwidth, s_iconwidth, 25, 100)
KIVO_EXPLORER_LONGPREF(pref_iconheight, s_iconheight, 25, 100)
KIVO_EXPLORER_LONGPREF(pref_tab, s_tab, 0, 2)
#undef KIVO_EXPLORER_LONGPREF

#define KIVO_EXPLORER_ONOFFPREF(fn, var)                                                            \
    t_kivo_err fn##_get(t_object *, t_object *, long *ac, t_atom **av) {                            \
        return kivo::attr::answer_long(ac, av, var ? 1 : 0);                                        \
    }                                                                                               \
    t_kivo_err fn##_set(t_object *, t_object *, long ac, t_atom *av) {                              \
        t_atom_long v = 0;                                                                          \
        if (read_long(ac, av, &v)) var = v ? 1 : 0;                                                 \
        return KIVO_ERR_NONE;                                                                       \
    }
KIVO_EXPLORER_ONOFFPREF(pref_createobjectbox, s_createobjectbox)
KIVO_EXPLORER_ONOFFPREF(pref_hideaftercreate, g_hideaftercreate)
KIVO_EXPLORER_ONOFFPREF(pref_movebelowtarget, g_movebelowtarget)
KIVO_EXPLORER_ONOFFPREF(pref_listexamples, s_listexamples)
#undef KIVO_EXPLORER_ONOFFPREF

t_explorer *cast(t_object *o) {
    // Only an object whose class is named "explorer" is cast; anything else gives null.
    return o && s_class && object_classname(o) == S("explorer") ? reinterpret_cast<t_explorer *>(o) : nullptr;
}

} // namespace kivo_explorer

using namespace kivo_explorer;

extern "C" {

// A button that would pass the view's right edge starts a new row at x 50, 24 pixels lower. For
// example, with start 50, widths 40, 60, 80 and viewwidth 200, the buttons go at 50 and 93; 156+80
// > 200 wraps the third to 50, and 24 is returned.
double explorer_layouttags(const double *widths, long n, double start, double viewwidth, t_rect *out) {
    double x = std::trunc(start), r = 0;
    for (long i = 0; i < n; ++i) {
        const double w = widths[i];
        if (x + w > viewwidth) {
            x = 50;
            r += 24;
        }
        // Buttons sit 4 pixels below their row's top and are 16 high.
        out[i] = t_rect{x, r + 4, w, 16};
        x += std::trunc(w + 3);
    }
    return r;
}

void explorer_tagclick(t_object *o, long index, long shift) {
    t_explorer *x = cast(o);
    if (!x || index < 0 || index >= EXPLORER_NUMTAGS) return;
    // Clearing the press stops a pending query menu from opening after a quick click.
    x->querypress = 0;
    select_tag(x, index, shift != 0);
    // The button states are redrawn later, while the list is filtered at once.
    defer_low(x, reinterpret_cast<t_deferfn>(tagstates_later), nullptr, 0, nullptr);
    refilter(x);
}

t_symbol *explorer_counttext(t_object *o) {
    t_explorer *x = cast(o);
    if (!x || !x->countlabel) return nullptr;
    t_object *field = jbox_get_textfield(x->countlabel);
    // The count label's text is read from its text field, or empty when there is none.
    const char *t = field ? static_cast<const char *>(object_method(field, S("getptr"))) : nullptr;
    return gensym(t ? t : "");
}

void explorer_setmenufn(t_explorer_menufn fn) { s_menufn = fn; }

t_objdata_filterfn explorer_getfilter(void) { return explorer_filter; }

// Every live explorer's query is cleared, because it may point into the old list.
void explorer_setqueries(t_linklist *list) {
    // The explorers' current queries point into the list: they forget them.
    if (s_live)
        for (t_explorer *x : *s_live) x->query = nullptr;
    if (s_queries && s_querylistmine) object_free(s_queries);
    s_queries = list;
    // Passing null makes queries() build and own a new list later. A list passed in is never freed
    // here.
    s_querylistmine = list == nullptr;
}

long explorer_probe(t_object *o, t_explorer_probe *out) {
    t_explorer *x = cast(o);
    if (!x || !out) return -1;
    // Zeroed first, so any field not copied below reads as 0.
    std::memset(out, 0, sizeof *out);
    out->patcher = x->patcher;
    out->view = x->view;
    out->list = x->list;
    out->details = x->details;
    out->searchfield = x->searchfield;
    out->countlabel = x->countlabel;
    out->categorybutton = x->categorybutton;
    for (long t = 0; t < EXPLORER_NUMTAGS; ++t) {
        out->tagbuttons[t] = x->tagbuttons[t];
        out->tags[t] = x->tags[t];
    }
    out->viewtype = static_cast<long>(x->viewtype);
    out->iconwidth = static_cast<long>(x->iconwidth);
    out->iconheight = static_cast<long>(x->iconheight);
    out->showdetails = x->showdetails;
    out->searchtext = x->searchtext;
    out->querylabel = x->querylabel;
    out->target = x->target;
    out->targetx = x->targetx;
    out->targety = x->targety;
    out->querypress = x->querypress;
    out->querymenuup = x->querymenuup;
    return 0;
}

void explorer_initclass(void) {
    // Registers the class only once.
    if (s_class) return;
    t_class *c = class_new("explorer", as_method(explorer_new), as_method(explorer_free),
                           static_cast<long>(sizeof(t_explorer)), nullptr, AT_GIMME, 0);
    if (!c) return;
    class_addmethod(c, as_method(explorer_show), "show", AT_CANT, 0);
    class_addmethod(c, as_method(explorer_settarget), "settarget", AT_GIMME, 0);
    class_addmethod(c, as_method(explorer_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(explorer_linkaction_method), "linkaction", AT_CANT, 0);
    class_addmethod(c, as_method(explorer_updatecommand), "updatecommand", AT_CANT, 0);
    t_object *a = attr_offset_new("ownerpatcherview", S("object"), 0, nullptr, nullptr,
                                  static_cast<long>(offsetof(t_explorer, ownerpatcherview)));
    // The attribute is freed when the class does not take it.
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    struct Command {
        const char *name;
        method fn, enabler;
    };
    const Command commands[] = {
        {"showdetails", as_method(cmd_showdetails), as_method(en_showdetails)},
        {"makeone", as_method(cmd_makeone), as_method(en_makeone)},
        {"help", as_method(cmd_help), as_method(en_selected)},
        {"reference", as_method(cmd_reference), as_method(en_selected)},
        {"viewbyicon", as_method(cmd_viewbyicon), as_method(en_viewbyicon)},
        {"viewbyname", as_method(cmd_viewbyname), as_method(en_viewbyname)},
        {"iconzoomin", as_method(cmd_zoomin), as_method(en_zoomin)},
        {"iconzoomout", as_method(cmd_zoomout), as_method(en_zoomout)},
        {"explorer_option_createobjectbox", as_method(cmd_createobjectbox), as_method(en_createobjectbox)},
        {"explorer_option_hideaftercreate", as_method(cmd_hideaftercreate), as_method(en_hideaftercreate)},
        {"explorer_option_movebelowtarget", as_method(cmd_movebelowtarget), as_method(en_movebelowtarget)},
        {"explorer_option_listexamples", as_method(cmd_listexamples), as_method(en_listexamples)},
    };
    // Each command is registered with its enabler, which the "updatecommand" method consults.
    for (const Command &cmd : commands) class_addcommand(c, cmd.fn, cmd.enabler, nullptr, S(cmd.name));
    class_register(S("box"), c);
    s_class = c;

    // The order must match the cases in tag_passes.
    const char *labels[EXPLORER_NUMTAGS] = {"All", "UI Objects", "Kivo", "Sonrel", "Voxim", "Patchers"};
    for (long t = 0; t < EXPLORER_NUMTAGS; ++t) s_taglabels[t] = gensym_tr(labels[t]);

    // All Explorer preferences are defined hidden.
    const long hidden = PREFERENCES_FLAG_HIDDEN;
    preferences_define("explorer_rect", "atom", "Explorer Window Location", "rect", "Explorer", 0,
                       as_method(pref_rect_get), as_method(pref_rect_set), hidden);
    preferences_defineoption("explorer_startup", "Explorer Window at Startup", "Explorer", &s_startup, nullptr, hidden);
    const struct {
        const char *name, *label;
        method get, set;
    } longs[] = {
        {"explorer_iconwidth", "Explorer Icon Width", as_method(pref_iconwidth_get), as_method(pref_iconwidth_set)},
        {"explorer_iconheight", "Explorer Icon Height", as_method(pref_iconheight_get), as_method(pref_iconheight_set)},
        {"explorer_tab", "Explorer Tab", as_method(pref_tab_get), as_method(pref_tab_set)},
        {"explorer_createobjectbox", "Explorer Create Object Box", as_method(pref_createobjectbox_get),
         as_method(pref_createobjectbox_set)},
        {"explorer_hideaftercreate", "Explorer Hide After Create Object", as_method(pref_hideaftercreate_get),
         as_method(pref_hideaftercreate_set)},
        {"explorer_movebelowtarget", "Explorer Show Below Target", as_method(pref_movebelowtarget_get),
         as_method(pref_movebelowtarget_set)},
        {"explorer_listexamples", "Explorer List Patchers in Examples Folder", as_method(pref_listexamples_get),
         as_method(pref_listexamples_set)},
    };
    // Each long preference is read and written only through its getter and setter.
    for (const auto &p : longs) preferences_define(p.name, "long", p.label, nullptr, "Explorer", 0, p.get, p.set, hidden);
}

} // extern "C"
