/*
 * The data view model: sections of client rows, columns, appearance and
 * the broadcast of every change to the views.
 *
 * Invariants: `sections` is never empty and its first element is the
 * section "default", which lives as long as the data view; every column in
 * `columns` is also in `byname` and `byid`; `numcolumns` is the size of
 * `columns`. The model keeps no cell data: texts and values are asked of
 * the client when needed.
 *
 * Ownership: the data view owns its sections (with their row stores), its
 * columns and its qelem; it does not own its client or its views (their
 * boxes' components own them).
 *
 * Main thread only, except jdataview_addrow(s) and the redraw calls, which
 * other threads may make: rows are carried to the main thread by a
 * deferred call, redraws by the qelem (one refresh for any number of
 * them), so that no other thread ever reads a row store.
 */
#include "ui/jdataview_internal.h"
#include "ui/jdataview_client.h"
#include "ui/jdataview_record.h"

#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/attr.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/systhread.h"
#include "ui/ui_hooks.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using kivo::ui::DataViewPeer;
using kivo::ui::NavEntry;

// Declared here and called first by jdataview_initclass, so that the row store class exists before
// any section's indexmap_new runs.
extern "C" KIVO_INTERNAL void indexmap_initclass(void);

namespace {
// Function pointers of any shape go through a plain function type first,
// which the class and message tables store.
template <class T, class F> T dv_fn_cast(F f) { return reinterpret_cast<T>(reinterpret_cast<void (*)()>(f)); }
} // namespace

namespace {

// Set only when jdataview_initclass has built both classes. A non-null value makes a second call
// to jdataview_initclass return at once.
t_class *s_jdataview_class = nullptr;
t_class *s_jcolumn_class = nullptr;
// The next column id. It only ever increases and is shared by every data view in the process, so
// no two columns get one id. It starts at 1, so the -1 that column_id returns for an unknown name
// never matches a real column.
long s_jcolumn_id = 1;
// Stays null until jdataview_setviewfactory is called. While it is null, jdataview_patchervis
// makes no view and returns -1.
kivo::ui::DataViewFactory s_view_factory = nullptr;

// The named colours are read at the first construction only. A colour table entered or changed
// after that does not reach the defaults of data views made later.
bool s_colors_read = false;
// Used when the colour table has no entry of the matching name. Each constructed data view copies
// these values, so changing them later leaves existing data views as they are.
t_jrgba s_jdataview_rowcolor1_default = {1, 1, 1, 1};
t_jrgba s_jdataview_rowcolor2_default = {0.95, 0.95, 0.95, 1};
t_jrgba s_jdataview_textcolor_default = {1, 1, 1, 1};
t_jrgba s_jdataview_selectcolor_default = {1, 1, 1, 1};

// The buffer size handed to every jdataview_getcelltext call here. Sort keys and type-ahead texts
// are taken from cells of at most this many bytes.
constexpr long kCellTextSize = 512;

t_symbol *dvsym(const char *s) { return gensym(s); }

// jcolor_getcolor returns 0 only when the name is in the table. Otherwise the default keeps its
// built-in value, and only the "on" colour of each entry is used.
void read_default_colors() {
    if (s_colors_read) return;
    s_colors_read = true;
    t_jrgba on, off;
    if (jcolor_getcolor(dvsym("inspector_background"), &on, &off) == 0) s_jdataview_rowcolor1_default = on;
    if (jcolor_getcolor(dvsym("refbar_stripe2"), &on, &off) == 0) s_jdataview_rowcolor2_default = on;
    if (jcolor_getcolor(dvsym("inspector_selectedrow"), &on, &off) == 0) s_jdataview_selectcolor_default = on;
    if (jcolor_getcolor(dvsym("kivowindow_posttext"), &on, &off) == 0) s_jdataview_textcolor_default = on;
}

// Each view still attached gets handleNotification, and then subscribers of dv get object_notify.
// That pair runs once per view, so with no views attached nothing is sent at all, not even
// object_notify.
void broadcast(t_jdataview *dv, t_symbol *msg, void *data) {
    if (!dv || !dv->components || dv->components->empty()) return;
    // A view may go away while it reacts; walk a copy and skip the gone.
    std::vector<DataViewPeer *> views = *dv->components;
    for (DataViewPeer *v : views) {
        // A view that an earlier handler detached through jdataview_detachview is no longer in
        // components. It is skipped, so no freed view is called.
        if (std::find(dv->components->begin(), dv->components->end(), v) == dv->components->end())
            continue;
        v->handleNotification(dv, msg, data);
        object_notify(dv, msg, data);
    }
}

// The view attached earliest among those still attached. Every call that works through "the" view
// (selection, sort column, scroll values, cell clipboard) uses this one.
DataViewPeer *first_view(t_jdataview *dv) {
    return dv && dv->components && !dv->components->empty() ? dv->components->front() : nullptr;
}

// A null pv means the first view. A pv that matches no view gives null, not the first view.
DataViewPeer *find_view(t_jdataview *dv, t_object *pv) {
    if (!dv || !dv->components) return nullptr;
    if (!pv) return first_view(dv);
    for (DataViewPeer *v : *dv->components)
        if (v->patcherView() == pv) return v;
    return nullptr;
}

// Relies on the invariant that sections is never empty, so front() is always the "default"
// section.
t_jdataview_section *first_section(t_jdataview *dv) { return dv->sections->front(); }

// Rejects null and any section pointer that is not in this data view's list, including one that
// jdataview_clear has already deleted. Comparing the pointer never dereferences it.
bool has_section(t_jdataview *dv, t_jdataview_section *s) {
    return s && std::find(dv->sections->begin(), dv->sections->end(), s) != dv->sections->end();
}

// Any change that can alter the rows, their open sections, their order or the search column must
// call this, so that the next jdataview_keynavigate rebuilds the cache. Deleting null is allowed,
// so a second call does nothing.
void drop_navcache(t_jdataview *dv) {
    delete dv->navcache;
    dv->navcache = nullptr;
}

// Asks the client for one atom. A failed call or an empty answer gives 0, so such rows sort as if
// their value were zero.
double cell_number(t_jdataview *dv, t_symbol *colname, void *rowid) {
    long count = 1;
    t_atom a;
    if (jdataview_getcellvalue(dv, colname, rowid, &count, &a) != 0 || count < 1) return 0;
    return atom_getfloat(&a);
}

// Gives -1 for a null name or a name with no column, and callers pass that -1 on as "whole row" or
// "unknown column".
long column_id(t_jdataview *dv, t_symbol *colname) {
    if (!colname) return -1;
    auto it = dv->columnsbyname->find(colname);
    return it == dv->columnsbyname->end() ? -1 : it->second->id;
}

/* ---- columns */

void *jcolumn_construct(void) {
    // Defaults: width 50, minimum 50, maximum 100. The column is sortable, sorts forward and is
    // draggable. Its id is taken here, before any name is set.
    auto *c = static_cast<t_jcolumn *>(object_alloc(s_jcolumn_class));
    if (!c) return nullptr;
    c->name = gensym("");
    c->id = static_cast<int>(s_jcolumn_id++);
    c->width = 50;
    c->maxwidth = 100;
    c->minwidth = 50;
    c->label = gensym("");
    c->sortable = 1;
    c->forward = 1;
    c->draggable = 1;
    return c;
}

// Returns the column that answers to name, or null when dv or name is null or name is the empty
// symbol.
t_jcolumn *add_column(t_jdataview *dv, t_symbol *name, t_symbol *before, bool hidden) {
    if (!dv || !name || name == gensym("")) return nullptr;
    // A second column of one name would leave the first unreachable by
    // name; the existing column answers instead.
    auto known = dv->columnsbyname->find(name);
    if (known != dv->columnsbyname->end()) return known->second;
    auto *c = static_cast<t_jcolumn *>(jcolumn_construct());
    if (!c) return nullptr;
    c->dataview = dv;
    c->name = name;
    c->insertbefore = before;
    // New columns go at the end unless before names an existing column, in which case they go just
    // ahead of it. For example, with columns [a, b], adding c before b gives [a, c, b]; an unknown
    // before appends, giving [a, b, c].
    auto at = dv->columns->end();
    if (before) {
        auto b = dv->columnsbyname->find(before);
        if (b != dv->columnsbyname->end()) at = std::find(dv->columns->begin(), dv->columns->end(), b->second);
    }
    dv->columns->insert(at, c);
    (*dv->columnsbyname)[name] = c;
    (*dv->columnsbyid)[c->id] = c;
    // A hidden column sends a notification of its own, so views can add it without showing it.
    if (hidden) {
        c->hidden = 1;
        broadcast(dv, dvsym("columnadded_hidden"), c);
    } else {
        broadcast(dv, dvsym("columnadded"), c);
    }
    // The count goes up only after the broadcast, so a view that asks jdataview_getnumcolumns
    // while handling "columnadded" still sees the old count.
    dv->numcolumns++;
    return c;
}

/* ---- redraw requests */

void redraw_request(t_jdataview *dv, t_symbol *s, short argc, t_atom *argv) {
    // Runs through defer with argv = column id, row index, section. A call with fewer than two
    // atoms redraws nothing.
    if (argc < 2) return;
    long col = static_cast<long>(atom_getlong(argv));
    long row = static_cast<long>(atom_getlong(argv + 1));
    auto *section = argc > 2 ? static_cast<t_jdataview_section *>(atom_getobj(argv + 2)) : nullptr;
    // A -1 row or column means the row or column was not found, so the whole table is refreshed
    // instead. For example, "rowchanged" for a row that row2id could not place arrives with row -1
    // and becomes "cellschanged".
    if ((s == dvsym("rowchanged") && row == -1) || (s == dvsym("columnchanged") && col == -1) ||
        (s == dvsym("1cellchanged") && (row == -1 || col == -1))) {
        broadcast(dv, dvsym("cellschanged"), nullptr);
        return;
    }
    // desc lives on this stack frame, so a view must copy it if it needs it after
    // handleNotification returns.
    t_celldesc desc{row, col, section};
    broadcast(dv, s, &desc);
}

// Packs column, row and section into three atoms and hands them to defer. redraw_request then
// receives msg as its symbol.
void defer_redraw(t_jdataview *dv, const char *msg, long col, long row, t_jdataview_section *s) {
    t_atom av[3];
    atom_setlong(av, col);
    atom_setlong(av + 1, row);
    atom_setobj(av + 2, s);
    defer(dv, dv_fn_cast<t_deferfn>(redraw_request), dvsym(msg), 3, av);
}

// The qelem's function. However many cells were named before it ran, it refreshes all of them at
// once.
void cellchange_qfn(t_jdataview *dv) { broadcast(dv, dvsym("cellschanged"), nullptr); }

/* ---- rows from other threads */

void add_rows_main(t_jdataview *dv, t_symbol *, short argc, t_atom *argv) {
    // Runs on the main thread with the row pointers that defer_add_rows packed. They always go
    // into the first section, and jdataview_addrowstosection drops null entries.
    std::vector<void *> rows;
    rows.reserve(argc);
    for (short i = 0; i < argc; ++i) rows.push_back(atom_getobj(argv + i));
    jdataview_addrowstosection(dv, first_section(dv), static_cast<long>(rows.size()), rows.data());
}

// Splits a large batch into several deferred calls in order. For example, 40000 rows become calls
// of 16384, 16384 and 7232 atoms, and each call broadcasts its own "numrowschanged".
void defer_add_rows(t_jdataview *dv, long count, void **rowids) {
    // defer carries at most a short's worth of atoms per call.
    constexpr long kChunk = 16384;
    std::vector<t_atom> av;
    for (long at = 0; at < count; at += kChunk) {
        long n = std::min(kChunk, count - at);
        av.assign(n, t_atom{});
        for (long i = 0; i < n; ++i) atom_setobj(&av[i], rowids[at + i]);
        defer(dv, dv_fn_cast<t_deferfn>(add_rows_main), nullptr, static_cast<short>(n), av.data());
    }
}

/* ---- sorting */

// One sort's keys. A sort that runs while another is in progress (a
// client that sorts from its comparator or "sortdata") gets its own, and
// the outer one's is restored after it.
struct SortKeys {
    // Maps each row pointer to its position when the keys were gathered. That position indexes
    // texts or numbers; only the vector that matches the column's numeric flag is filled.
    std::unordered_map<void *, long> slot;
    std::vector<std::string> texts;
    std::vector<double> numbers;
    bool forward;
};

// The comparators receive only two row pointers, so they reach the keys through this pointer. It
// is per thread, so sorts running on different threads use separate keys.
thread_local SortKeys *t_sort_keys = nullptr;

// Compares the two rows' texts case-insensitively with strcasecmp. When sorting forward it answers
// 1 if a's text is not after b's; when sorting backward, 1 if it is not before.
long compare_text(void *a, void *b) {
    SortKeys *k = t_sort_keys;
    int c = strcasecmp(k->texts[k->slot[a]].c_str(), k->texts[k->slot[b]].c_str());
    return k->forward ? c <= 0 : c >= 0;
}

// When sorting forward it answers 1 if a's number is below b's; when sorting backward, 1 if it is
// at or above.
long compare_number(void *a, void *b) {
    SortKeys *k = t_sort_keys;
    double x = k->numbers[k->slot[a]], y = k->numbers[k->slot[b]];
    return k->forward ? x < y : x >= y;
}

// The built-in comparators ask the client once per row rather than once
// per comparison: the same answers, n instead of n log n questions.
void sort_section_builtin(t_jdataview *dv, t_jcolumn *col, bool forward, t_jdataview_section *s) {
    // With fewer than two rows there is nothing to order, and the client is not asked for any
    // cell.
    long n = indexmap_getsize(s->rows);
    if (n < 2) return;
    SortKeys keys;
    keys.forward = forward;
    keys.slot.reserve(n);
    char buf[kCellTextSize];
    for (long i = 0; i < n; ++i) {
        void *row = indexmap_datafromindex(s->rows, i);
        // The slot is fixed before the sort starts. The sort moves the row pointers but never the
        // keys, so each row keeps finding its own key.
        keys.slot[row] = i;
        if (col->numeric) {
            keys.numbers.push_back(cell_number(dv, col->name, row));
        } else {
            jdataview_getcelltext(dv, col->name, row, buf, kCellTextSize);
            keys.texts.emplace_back(buf);
        }
    }
    // The outer sort's pointer is saved and put back after this sort. A sort started inside a
    // comparator or a "sortdata" handler therefore leaves the outer keys in place once it returns.
    SortKeys *outer = t_sort_keys;
    t_sort_keys = &keys;
    indexmap_sort(s->rows, col->numeric ? compare_number : compare_text);
    t_sort_keys = outer;
}

/* ---- type-ahead */

void build_navcache(t_jdataview *dv) {
    // Only rows in open sections are cached. Each entry keeps at most the first 31 characters of
    // the search column's text, in upper case; the zero-initialised entry supplies the terminator.
    auto *cache = new std::vector<NavEntry>();
    char buf[kCellTextSize];
    for (t_jdataview_section *s : *dv->sections) {
        if (!s->open) continue;
        long n = indexmap_getsize(s->rows);
        for (long i = 0; i < n; ++i) {
            void *row = indexmap_datafromindex(s->rows, i);
            jdataview_getcelltext(dv, dv->searchcolumn->name, row, buf, kCellTextSize);
            NavEntry e{};
            for (int c = 0; c < 31 && buf[c]; ++c)
                e.text[c] = static_cast<char>(std::toupper(static_cast<unsigned char>(buf[c])));
            e.rowid = row;
            cache->push_back(e);
        }
    }
    // stable_sort keeps rows with equal texts in their display order, so the first such row wins a
    // match.
    std::stable_sort(cache->begin(), cache->end(),
                     [](const NavEntry &a, const NavEntry &b) { return std::strcmp(a.text, b.text) < 0; });
    dv->navcache = cache;
}

// Returns the row whose cached text shares the longest prefix with typed, ignoring case. For
// example, with cache [APPLE, APRICOT, BANANA] and typed "apr", APPLE first matches 2 characters,
// APRICOT then matches 3 and becomes the match, and BANANA matches 0, which ends the walk.
void *search_navcache(const std::vector<NavEntry> &cache, const char *typed) {
    char text[64] = {};
    for (int i = 0; i < 63 && typed[i]; ++i)
        text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(typed[i])));
    long best = 0;
    long match = -1;
    for (long k = 0; k < static_cast<long>(cache.size()); ++k) {
        const char *e = cache[k].text;
        long i = 0;
        // An entry that reaches or passes the best length so far replaces the match. So among
        // entries with equal prefixes, the last one reached during this walk wins.
        while (text[i] && e[i] == text[i]) {
            if (i >= best) {
                match = k;
                best = i + 1;
            }
            ++i;
        }
        // In sorted order, an entry that falls short of the best prefix
        // ends the walk: no later entry can do better.
        if (text[i] && i < best && match >= 0 && match != k) break;
        // When no entry has matched even the first character, this picks the first entry after
        // index 0 where the typed letter would fall in sort order. For example, "C" in [APPLE,
        // BANANA, DATE] selects DATE.
        if (match < 0 && k > 0 && static_cast<unsigned char>(e[0]) >= static_cast<unsigned char>(text[0]) &&
            static_cast<unsigned char>(cache[k - 1].text[0]) <= static_cast<unsigned char>(text[0])) {
            match = k;
            best = 0;
        }
    }
    return match >= 0 ? cache[match].rowid : nullptr;
}

/* ---- class */

void jdataview_destruct(t_jdataview *dv);
void *jdataview_construct(void);

// Tells the views to show every column, hidden ones included.
void jdataview_showhidden(t_jdataview *dv) { broadcast(dv, dvsym("showallcolumns"), nullptr); }

// A null msg sends nothing. Any other msg goes to every view, with data passed through unchanged.
void jdataview_notifycomponents(t_jdataview *dv, t_symbol *msg, void *data) {
    if (msg) broadcast(dv, msg, data);
}

// Wraps jdataview_getheight as a class method, so object_method can ask for the row height.
long jdataview_getheight_method(t_jdataview *dv) { return jdataview_getheight(dv); }

// Stores any non-zero value as 1, so the matching getters return only 0 or 1.
void set_flag(char &field, long v) { field = v ? 1 : 0; }

// Flags with no notification are only stored, and no view hears about the change.
void notify_if(t_jdataview *dv, const char *notification) {
    if (notification) broadcast(dv, dvsym(notification), nullptr);
}

} // namespace

namespace kivo::ui {

// Every later jdataview_patchervis uses this factory to make its view.
void jdataview_setviewfactory(DataViewFactory factory) { s_view_factory = factory; }

// The seven notifications go to the new view alone, before it joins components, so views already
// attached are not disturbed. Scroll visibility is copied only after jdataview_setscrollvisible
// has been called.
void jdataview_attachview(t_jdataview *dv, DataViewPeer *view) {
    if (!dv || !view) return;
    for (const char *m : {"rowheightchanged", "fontnamechanged", "fontsizechanged", "canselectchanged",
                          "update", "keyfocuschanged", "borderchanged"})
        view->handleNotification(dv, dvsym(m), nullptr);
    dv->components->push_back(view);
    if (dv->scrollset) view->setScrollVisible(dv->scrollvertical, dv->scrollhorizontal);
    // A sort column asked for while no view was attached reaches the first view attached
    // afterwards. It is then cleared, so later views do not get it.
    if (dv->pendingsortcolumn) {
        t_jcolumn *c = dv->pendingsortcolumn;
        dv->pendingsortcolumn = nullptr;
        view->handleNotification(dv, dvsym("sortcolumn"), c);
    }
}

// Removes every entry for view without deleting it. After this, no broadcast reaches it.
void jdataview_detachview(t_jdataview *dv, DataViewPeer *view) {
    if (!dv || !view) return;
    auto &v = *dv->components;
    v.erase(std::remove(v.begin(), v.end(), view), v.end());
}

long jdataview_numviews(t_jdataview *dv) { return dv ? static_cast<long>(dv->components->size()) : 0; }

t_jrgba jdataview_textcolor_default() { return s_jdataview_textcolor_default; }

} // namespace kivo::ui

namespace {

// The default colours are read before they are copied into the new data view, so the first data
// view already gets the colours from the table.
void *jdataview_construct(void) {
    auto *dv = static_cast<t_jdataview *>(object_alloc(s_jdataview_class));
    if (!dv) return nullptr;
    read_default_colors();
    dv->components = new std::vector<DataViewPeer *>();
    dv->columnsbyname = new std::unordered_map<t_symbol *, t_jcolumn *>();
    dv->columnsbyid = new std::unordered_map<long, t_jcolumn *>();
    dv->columns = new std::vector<t_jcolumn *>();
    dv->sections = new std::vector<t_jdataview_section *>();
    dv->height = 18.0;
    dv->rowcolor1 = s_jdataview_rowcolor1_default;
    dv->rowcolor2 = s_jdataview_rowcolor2_default;
    dv->selectcolor = s_jdataview_selectcolor_default;
    dv->fontname = ui_systemfontsym();
    dv->fontsize = 14.0;
    // Its function refreshes the whole table. The redraw calls set it when they are made off the
    // main thread or lack a cell.
    dv->cellchangeqelem = qelem_new(dv, dv_fn_cast<method>(cellchange_qfn));
    dv->columnheaderheight = 22.0;
    dv->drawgrid = 1;
    dv->keyfocusable = 1;
    dv->scrollhorizontal = dv->scrollvertical = 1;
    dv->usesystemfont = 1;
    // Made last and always first in sections. It starts open with its header hidden, and
    // jdataview_clear keeps this section object.
    jdataview_newsection(dv, "default", nullptr, nullptr, 1, 0);
    return dv;
}

// The "wantfree" broadcast goes out while components and the model still exist. After that,
// components is set to null, so nothing reaches the views during the rest of teardown.
void jdataview_destruct(t_jdataview *dv) {
    // A view that outlives its data view must never paint or message it:
    // tell every view, not only during a cell edit.
    if (dv->components && !dv->components->empty()) broadcast(dv, dvsym("wantfree"), nullptr);
    delete dv->components;
    dv->components = nullptr;
    delete dv->columnsbyname;
    delete dv->columnsbyid;
    // The data view frees every column still in its list. A column removed by
    // jdataview_deletecolumn is not in the list any more.
    if (dv->columns)
        for (t_jcolumn *c : *dv->columns) object_free(c);
    delete dv->columns;
    if (dv->cellchangeqelem) qelem_free(dv->cellchangeqelem);
    if (dv->sections) {
        for (t_jdataview_section *s : *dv->sections) {
            indexmap_free(s->rows);
            delete s;
        }
    }
    delete dv->sections;
    drop_navcache(dv);
}

// Runs through schedule_defer with colname as the message symbol and the row in argv[0]. The cell
// is found only now, so rows added or sorted during the delay are taken into account.
void edit_cell_later(t_jdataview *dv, t_symbol *colname, short argc, t_atom *argv) {
    if (argc < 1) return;
    t_celldesc desc;
    jdataview_celldesc(dv, colname, atom_getobj(argv), &desc);
    broadcast(dv, dvsym("editcell"), &desc);
}

// The block has one extra slot, which calloc leaves null, so the list ends with a null entry and
// callers can walk it without a count. count excludes that entry, and the block is released with
// free.
void **rows_of(t_jdataview *dv, t_jdataview_section *only, long *count) {
    long n = 0;
    for (t_jdataview_section *s : *dv->sections)
        if (!only || s == only) n += indexmap_getsize(s->rows);
    auto **out = static_cast<void **>(std::calloc(n + 1, sizeof(void *)));
    if (!out) return nullptr;
    long k = 0;
    for (t_jdataview_section *s : *dv->sections) {
        if (only && s != only) continue;
        long m = indexmap_getsize(s->rows);
        for (long i = 0; i < m; ++i) out[k++] = indexmap_datafromindex(s->rows, i);
    }
    if (count) *count = k;
    return out;
}

} // namespace

extern "C" {

// Both classes are registered in the nobox namespace. The three methods are added with AT_CANT, so
// they are reached through object_method.
void jdataview_initclass(void) {
    if (s_jdataview_class) return;
    indexmap_initclass();
    t_class *c = class_new("jcolumn", dv_fn_cast<method>(jcolumn_construct), nullptr, sizeof(t_jcolumn),
                           nullptr, 0, 0);
    class_register(_sym(nobox), c);
    s_jcolumn_class = c;
    c = class_new("jdataview", dv_fn_cast<method>(jdataview_construct),
                  dv_fn_cast<method>(jdataview_destruct), sizeof(t_jdataview), nullptr, 0, 0);
    class_addmethod(c, dv_fn_cast<method>(jdataview_showhidden), "showhidden", AT_CANT, 0);
    class_addmethod(c, dv_fn_cast<method>(jdataview_notifycomponents), "notifycomponents", AT_CANT, 0);
    class_addmethod(c, dv_fn_cast<method>(jdataview_getheight_method), "getheight", AT_CANT, 0);
    class_register(_sym(nobox), c);
    s_jdataview_class = c;
}

// Makes sure the classes exist first, so callers need no separate call to jdataview_initclass.
t_jdataview *jdataview_new(void) {
    jdataview_initclass();
    return static_cast<t_jdataview *>(jdataview_construct());
}

// The client is held as given and never freed here. Cell values, selection, drag and font requests
// are passed on to it.
void jdataview_setclient(t_jdataview *dv, t_object *client) {
    if (dv) dv->client = client;
}
t_object *jdataview_getclient(t_jdataview *dv) { return dv ? dv->client : nullptr; }
void jdataview_setcontext(t_jdataview *dv, void *context) {
    if (dv) dv->context = context;
}
void *jdataview_getcontext(t_jdataview *dv) { return dv ? dv->context : nullptr; }

// The view is told about char-height fonts before patchervis, then handed to pv to place as box's
// component. A view left unplaced is deleted at once and -1 is returned; a placed view is attached
// and 0 is returned.
long jdataview_patchervis(t_jdataview *dv, t_object *pv, t_object *box) {
    if (!dv || !pv || !s_view_factory) return -1;
    DataViewPeer *view = s_view_factory(dv);
    if (!view) return -1;
    if (dv->usecharheightfont) view->handleNotification(dv, dvsym("usecharheight"), nullptr);
    view->patchervis(pv);
    object_method(pv, dvsym("setcontainedcomponent"), box, view->component());
    if (!view->isPlaced()) {
        // Nobody owns it: not attached, so no broadcast can reach it later.
        view->patcherinvis();
        delete view;
        return -1;
    }
    kivo::ui::jdataview_attachview(dv, view);
    return 0;
}

// A null pv means the first view. The view is hidden and detached but not deleted here.
void jdataview_patcherinvis(t_jdataview *dv, t_object *pv) {
    DataViewPeer *view = find_view(dv, pv);
    if (!view) return;
    view->patcherinvis();
    kivo::ui::jdataview_detachview(dv, view);
}

void jdataview_obscuring(t_jdataview *dv, t_object *pv) {
    if (DataViewPeer *view = find_view(dv, pv)) view->obscuring();
}

// Reads the box's patching_rect as x, y, w, h and stretches it to the canvas edge on the sides
// whose flag is set. For example, with rect {10, 20, 100, 50} on a 400 by 300 canvas and both
// flags set, the box becomes 390 by 280. It returns 1 for any non-null box.
long jdataview_containersizechange(t_object *box, double *width, double *height, long autoright,
                                   long autobottom, double canvaswidth, double canvasheight) {
    if (!box) return 0;
    double r[4] = {0, 0, 0, 0};
    object_attr_getdouble_array(box, dvsym("patching_rect"), 4, r);
    double w = r[2], h = r[3];
    if (autoright) {
        w = canvaswidth - r[0];
        if (width) *width = w;
    }
    if (autobottom) {
        h = canvasheight - r[1];
        if (height) *height = h;
    }
    double nr[4] = {r[0], r[1], w, h};
    object_attr_setdouble_array(box, dvsym("patching_rect"), 4, nr);
    return 1;
}

// Sets the client's "modal" attribute to 0 or 1. Without a client nothing happens.
void jdataview_entermodalstate(t_jdataview *dv, long flag) {
    if (dv && dv->client) object_attr_setchar(dv->client, dvsym("modal"), flag ? 1 : 0);
}

// The client fills in a count, an array of targets and a view. The hook is called only when at
// least one target exists, and the array is freed here whether or not the hook ran.
void jdataview_updatefontpanelforclient(t_jdataview *dv, long show) {
    if (!dv || !dv->client || !zgetfn(dv->client, dvsym("getfonttarget"))) return;
    long count = 0;
    t_object **targets = nullptr;
    t_object *view = nullptr;
    object_method(dv->client, dvsym("getfonttarget"), &count, &targets, &view);
    // The client answers nothing when it has no font to edit.
    if (count > 0 && targets && g_ui_hooks.fontpanel_set) g_ui_hooks.fontpanel_set(count, targets, view, show);
    if (targets) sysmem_freeptr(targets);
}

// Gives null when the client does not implement "dragreceiver", so callers need not check for the
// method first.
t_object *jdataview_getdragreceiver(t_jdataview *dv) {
    if (!dv || !dv->client || !zgetfn(dv->client, dvsym("dragreceiver"))) return nullptr;
    return static_cast<t_object *>(object_method(dv->client, dvsym("dragreceiver")));
}

// Gives null for a null row or a client without "getrowobject".
t_object *jdataview_getrowobject(t_jdataview *dv, void *rowid) {
    if (!dv || !dv->client || !rowid || !zgetfn(dv->client, dvsym("getrowobject"))) return nullptr;
    return static_cast<t_object *>(object_method(dv->client, dvsym("getrowobject"), rowid));
}

/* ---- sections */

t_jdataview_section *jdataview_newsection(t_jdataview *dv, const char *name, void *data, t_object *icon,
                                          char open, char headervisible) {
    // A null name becomes the empty symbol. The new section goes at the end, so "default" stays
    // first, and nothing is broadcast.
    if (!dv) return nullptr;
    auto *s = new _jdataview_section{gensym(name ? name : ""), static_cast<char>(open ? 1 : 0),
                                     static_cast<char>(headervisible ? 1 : 0), indexmap_new(), data, icon};
    dv->sections->push_back(s);
    return s;
}

long jdataview_numsections(t_jdataview *dv) { return dv ? static_cast<long>(dv->sections->size()) : 0; }

t_jdataview_section *jdataview_getnthsection(t_jdataview *dv, long index) {
    if (!dv || index < 0 || index >= static_cast<long>(dv->sections->size())) return nullptr;
    return (*dv->sections)[index];
}

// These accessors ignore dv and do not check that s belongs to it. Given a null s, they return 0
// or null.
long jdataview_section_isopen(t_jdataview *, t_jdataview_section *s) { return s ? s->open : 0; }
long jdataview_section_headervisible(t_jdataview *, t_jdataview_section *s) { return s ? s->headervisible : 0; }
t_symbol *jdataview_section_getname(t_jdataview *, t_jdataview_section *s) { return s ? s->name : nullptr; }
t_object *jdataview_section_geticon(t_jdataview *, t_jdataview_section *s) { return s ? s->icon : nullptr; }
void *jdataview_section_getdata(t_jdataview *, t_jdataview_section *s) { return s ? s->data : nullptr; }
long jdataview_section_getnumrows(t_jdataview *, t_jdataview_section *s) {
    return s ? indexmap_getsize(s->rows) : 0;
}

// Setting the same openness again does nothing. A real change drops the type-ahead cache, which
// holds only the rows of open sections.
void jdataview_section_setopen(t_jdataview *dv, t_jdataview_section *s, long open) {
    if (!dv || !has_section(dv, s)) return;
    char v = open ? 1 : 0;
    if (s->open == v) return;
    s->open = v;
    drop_navcache(dv);
    broadcast(dv, dvsym("numrowschanged"), nullptr);
}

// Writes one byte per section, in list order, into a block allocated with calloc, plus a zero byte
// at the end. Since a closed section is also 0, the block cannot be read as a string; the caller
// frees it with free.
void jdataview_getsectionopenness(t_jdataview *dv, char **state) {
    if (!dv || !state) return;
    size_t n = dv->sections->size();
    auto *out = static_cast<char *>(std::calloc(n + 1, 1));
    if (!out) return;
    for (size_t i = 0; i < n; ++i) out[i] = (*dv->sections)[i]->open;
    *state = out;
}

void jdataview_setsectionopenness(t_jdataview *dv, const char *state) {
    if (!dv || !state) return;
    // One byte per section, as jdataview_getsectionopenness wrote it; a
    // 0 byte is "closed", so the length is the caller's to keep.
    std::vector<t_jdataview_section *> sections = *dv->sections;
    // Reads one byte for each section that exists now, so state must have at least that many
    // bytes. It walks a copy because each change broadcasts.
    for (size_t i = 0; i < sections.size(); ++i) jdataview_section_setopen(dv, sections[i], state[i]);
}

void jdataview_setheadertextcolor(t_jdataview *dv, t_jrgba *c) {
    if (dv && c) dv->headertextcolor = *c;
}
void jdataview_getheadertextcolor(t_jdataview *dv, t_jrgba *c) {
    if (dv && c) *c = dv->headertextcolor;
}
void jdataview_getheaderbgcolor(t_jdataview *dv, t_jrgba *c) {
    if (dv && c) *c = dv->headerbgcolor;
}
// Returns 0 when there is no data view.
long jdataview_getheadersolidcolor(t_jdataview *dv) { return dv ? dv->headersolidcolor : 0; }

// Returns null whenever no view is attached, even if the section has rows.
void **jdataview_section_getallrows(t_jdataview *dv, t_jdataview_section *s, long *count) {
    if (!dv || !first_view(dv) || !has_section(dv, s)) return nullptr;
    return rows_of(dv, s, count);
}

// Walks a copy of the views, so a view that detaches while scrolling does not disturb the loop.
void jdataview_scrolltosection(t_jdataview *dv, t_jdataview_section *s) {
    if (!dv || !has_section(dv, s)) return;
    std::vector<DataViewPeer *> views = *dv->components;
    for (DataViewPeer *v : views) v->scrollToSection(s);
}

// Scrolls to the "default" section, which is always first.
void jdataview_scrolltotop(t_jdataview *dv) {
    if (dv) jdataview_scrolltosection(dv, first_section(dv));
}

/* ---- columns */

t_jcolumn *jdataview_addcolumn(t_jdataview *dv, t_symbol *name, t_symbol *before) {
    // If a column of that name already exists, it is returned, keeping its place and visibility.
    return add_column(dv, name, before, false);
}

t_jcolumn *jdataview_addcolumn_hidden(t_jdataview *dv, t_symbol *name, t_symbol *before) {
    return add_column(dv, name, before, true);
}

// The broadcast goes out while the column is still in the model, so views can still look it up.
// The second search covers a handler that deleted the same column while it ran.
void jdataview_deletecolumn(t_jdataview *dv, t_jcolumn *col) {
    if (!dv || !col) return;
    auto it = std::find(dv->columns->begin(), dv->columns->end(), col);
    if (it == dv->columns->end()) return;
    broadcast(dv, dvsym("columndeleted"), col);
    it = std::find(dv->columns->begin(), dv->columns->end(), col);
    if (it == dv->columns->end()) return;
    dv->columns->erase(it);
    dv->columnsbyname->erase(col->name);
    dv->columnsbyid->erase(col->id);
    dv->numcolumns--;
    // Nothing may keep pointing at a column the model no longer holds.
    if (dv->searchcolumn == col) dv->searchcolumn = nullptr;
    if (dv->returnkeycolumn == col) dv->returnkeycolumn = nullptr;
    if (dv->pendingsortcolumn == col) dv->pendingsortcolumn = nullptr;
    // With dataview cleared, the jcolumn setters on this column store their values but broadcast
    // nothing.
    col->dataview = nullptr;
}

t_jcolumn *jdataview_getnamedcolumn(t_jdataview *dv, t_symbol *name) {
    if (!dv || !name) return nullptr;
    auto it = dv->columnsbyname->find(name);
    return it == dv->columnsbyname->end() ? nullptr : it->second;
}

// When the first view has a header, index is a position in that header, which may be ordered
// differently from the model. For example, header ids [3, 1, 2] make index 0 the column with id 3.
// Otherwise, or when the id is unknown, the model's order is used.
t_jcolumn *jdataview_getnthcolumn(t_jdataview *dv, long index) {
    if (!dv || index < 0) return nullptr;
    if (DataViewPeer *v = first_view(dv)) {
        if (index < v->headerColumnCount())
            if (t_jcolumn *c = jdataview_id2column(dv, static_cast<int>(v->headerColumnId(index)))) return c;
    }
    return index < static_cast<long>(dv->columns->size()) ? (*dv->columns)[index] : nullptr;
}

t_jcolumn *jdataview_id2column(t_jdataview *dv, int id) {
    if (!dv) return nullptr;
    auto it = dv->columnsbyid->find(id);
    return it == dv->columnsbyid->end() ? nullptr : it->second;
}

t_symbol *jdataview_id2colname(t_jdataview *dv, int id) {
    t_jcolumn *c = jdataview_id2column(dv, id);
    return c ? c->name : nullptr;
}

int jdataview_colname2id(t_jdataview *dv, t_symbol *name) {
    return dv ? static_cast<int>(column_id(dv, name)) : -1;
}

// The position in the model's order, not in a view's header. It returns -1 for an unknown name.
long jdataview_colname2index(t_jdataview *dv, t_symbol *name) {
    t_jcolumn *c = jdataview_getnamedcolumn(dv, name);
    if (!c) return -1;
    return static_cast<long>(std::find(dv->columns->begin(), dv->columns->end(), c) - dv->columns->begin());
}

// Counts hidden columns as well.
long jdataview_getnumcolumns(t_jdataview *dv) { return dv ? dv->numcolumns : 0; }

/* ---- rows */

void jdataview_addrowstosection(t_jdataview *dv, t_jdataview_section *s, long count, void **rowids) {
    // Null row pointers are skipped, and the rows are appended after the section's existing rows.
    // Each call broadcasts "numrowschanged" only once, however many rows were added.
    if (!dv || !has_section(dv, s) || count <= 0 || !rowids) return;
    for (long i = 0; i < count; ++i)
        if (rowids[i]) indexmap_append(s->rows, rowids[i]);
    drop_navcache(dv);
    broadcast(dv, dvsym("numrowschanged"), nullptr);
}

void jdataview_addrowtosection(t_jdataview *dv, t_jdataview_section *s, void *rowid) {
    if (rowid) jdataview_addrowstosection(dv, s, 1, &rowid);
}

// On any thread other than the main thread, the rows are only queued, and they appear after this
// call returns. On either path they go into the first section.
void jdataview_addrows(t_jdataview *dv, long count, void **rowids) {
    if (!dv || count <= 0 || !rowids) return;
    if (!systhread_ismainthread()) {
        defer_add_rows(dv, count, rowids);
        return;
    }
    jdataview_addrowstosection(dv, first_section(dv), count, rowids);
}

void jdataview_addrow(t_jdataview *dv, void *rowid) {
    if (rowid) jdataview_addrows(dv, 1, &rowid);
}

// Removes rows only from the first section. Rows held by other sections stay where they are.
void jdataview_deleterows(t_jdataview *dv, long count, void **rowids) {
    if (!dv || count <= 0 || !rowids) return;
    indexmap_delete_multi(first_section(dv)->rows, count, rowids);
    drop_navcache(dv);
    broadcast(dv, dvsym("numrowschanged"), nullptr);
}

void jdataview_deleterow(t_jdataview *dv, void *rowid) {
    if (!dv || !rowid) return;
    indexmap_delete(first_section(dv)->rows, rowid);
    drop_navcache(dv);
    broadcast(dv, dvsym("numrowschanged"), nullptr);
}

// The selection is a null-terminated array taken from the view for pv and released with free.
// After deleting the rows, the first view's selection is cleared.
void jdataview_deleteselectedrowsforview(t_jdataview *dv, t_object *pv) {
    DataViewPeer *view = find_view(dv, pv);
    if (!view) return;
    void **sel = view->getSelection();
    if (!sel) return;
    long n = 0;
    while (sel[n]) ++n;
    if (n) {
        jdataview_deleterows(dv, n, sel);
        if (DataViewPeer *first = first_view(dv)) first->selectNone();
    }
    std::free(sel);
}

void jdataview_deleteselectedrows(t_jdataview *dv) { jdataview_deleteselectedrowsforview(dv, nullptr); }

// Empties the "default" section but keeps its object, and deletes every other section. Pointers
// held to those other sections then fail has_section.
void jdataview_clear(t_jdataview *dv) {
    if (!dv) return;
    auto &ss = *dv->sections;
    indexmap_clear(ss.front()->rows);
    for (size_t i = 1; i < ss.size(); ++i) {
        indexmap_free(ss[i]->rows);
        delete ss[i];
    }
    ss.resize(1);
    drop_navcache(dv);
    broadcast(dv, dvsym("numrowschanged"), nullptr);
}

// Counts rows in every section, whether it is open or closed.
long jdataview_getnumrows(t_jdataview *dv) {
    if (!dv) return 0;
    long n = 0;
    for (t_jdataview_section *s : *dv->sections) n += indexmap_getsize(s->rows);
    return n;
}

// Returns null whenever no view is attached. Otherwise it returns every row of every section in
// list order, ending with a null entry.
void **jdataview_getallrows(t_jdataview *dv) {
    if (!dv || !first_view(dv)) return nullptr;
    return rows_of(dv, nullptr, nullptr);
}

// Returns the row's index inside the section that holds it. For example, with "default" holding
// [x, y] and a second section holding [z], z gives 0 with the second section. A null or unknown
// row gives -1 with the first section.
long jdataview_row2id(t_jdataview *dv, void *rowid, t_jdataview_section **section) {
    if (!dv) return -1;
    if (rowid) {
        for (t_jdataview_section *s : *dv->sections) {
            long index;
            if (indexmap_indexfromdata(s->rows, rowid, &index) == 0) {
                if (section) *section = s;
                return index;
            }
        }
    }
    if (section) *section = first_section(dv);
    return -1;
}

// Bounds checking of index is left to the indexmap.
void *jdataview_id2row(t_jdataview *dv, t_jdataview_section *s, long index) {
    if (!dv || !has_section(dv, s)) return nullptr;
    return indexmap_datafromindex(s->rows, index);
}

void jdataview_celldesc(t_jdataview *dv, t_symbol *colname, void *rowid, t_celldesc *desc) {
    // The row is -1 when the row is not found, and the column is -1 when colname is unknown.
    if (!dv || !desc) return;
    desc->row = jdataview_row2id(dv, rowid, &desc->section);
    desc->column = column_id(dv, colname);
}

// rows must end with a null entry. Columns are read in header order, and empty cells are skipped
// with no separator left in their place. For example, cells "a", "" and "b" with separator tab
// give "a<tab>b" and then '\r'. If there is no text at all, *out is not touched.
void jdataview_gettextinrows(t_jdataview *dv, void **rows, const char *separator, char **out) {
    if (!dv || !rows || !out) return;
    const char *sep = separator ? separator : "";
    std::string all;
    char buf[kCellTextSize];
    for (long r = 0; rows[r]; ++r) {
        bool any = false;
        for (long i = 0; i < dv->numcolumns; ++i) {
            t_jcolumn *c = jdataview_getnthcolumn(dv, i);
            if (!c) continue;
            jdataview_getcelltext(dv, c->name, rows[r], buf, kCellTextSize);
            if (!buf[0]) continue;
            if (any) all += sep;
            all += buf;
            any = true;
        }
        if (any) all += '\r';
    }
    if (all.empty()) return;
    // The result is a malloc'd block, so the caller releases it with free.
    auto *block = static_cast<char *>(std::malloc(all.size() + 1));
    if (!block) return;
    std::memcpy(block, all.c_str(), all.size() + 1);
    *out = block;
}

/* ---- selection and focus */

void **jdataview_getselectedrowsforview(t_jdataview *dv, t_object *pv) {
    // A null pv means the first view, and with no matching view the result is null.
    DataViewPeer *v = find_view(dv, pv);
    return v ? v->getSelection() : nullptr;
}
void **jdataview_getselectedrows(t_jdataview *dv) { return jdataview_getselectedrowsforview(dv, nullptr); }

long jdataview_selectedrowcountforview(t_jdataview *dv, t_object *pv) {
    DataViewPeer *v = find_view(dv, pv);
    return v ? v->selectedRowCount() : 0;
}
long jdataview_selectedrowcount(t_jdataview *dv) { return jdataview_selectedrowcountforview(dv, nullptr); }

// Clears the selection of the first view only.
void jdataview_selectnone(t_jdataview *dv) {
    if (DataViewPeer *v = first_view(dv)) v->selectNone();
}

void jdataview_selectallforview(t_jdataview *dv, t_object *pv) {
    if (DataViewPeer *v = find_view(dv, pv)) v->selectAll();
}

void jdataview_selectcell(t_jdataview *dv, t_symbol *colname, void *rowid) {
    // The client is told of a row it chose; without one there is none.
    if (!dv || !rowid) return;
    t_celldesc desc;
    jdataview_celldesc(dv, colname, rowid, &desc);
    broadcast(dv, dvsym("selectcell"), &desc);
    // The client's "selected" method is called only when the client implements it, and it runs
    // after the views have been told.
    if (dv->client && zgetfn(dv->client, dvsym("selected")))
        object_method(dv->client, dvsym("selected"), colname, rowid);
}

// The view for pv selects the row itself, and then every view and the client hear about it through
// jdataview_selectcell.
void jdataview_selectcellinview(t_jdataview *dv, t_object *pv, t_symbol *colname, void *rowid) {
    if (!dv) return;
    if (DataViewPeer *v = find_view(dv, pv)) v->selectRow(rowid);
    jdataview_selectcell(dv, colname, rowid);
}

// The data passed to the views is the row pointer itself, not a cell descriptor.
void jdataview_showrow(t_jdataview *dv, void *rowid) {
    if (dv && rowid) broadcast(dv, dvsym("showrow"), rowid);
}

// An unknown colname reaches the views as a null column.
void jdataview_forcecellvisible(t_jdataview *dv, t_symbol *colname, void *rowid) {
    if (!dv || !rowid) return;
    t_jcolumn *c = jdataview_getnamedcolumn(dv, colname);
    std::vector<DataViewPeer *> views = *dv->components;
    for (DataViewPeer *v : views) v->scrollToCell(rowid, c);
}

// The cache holds texts of the search column, so changing the column drops it. A null column turns
// type-ahead off.
void jdataview_setsearchcolumn(t_jdataview *dv, t_jcolumn *col) {
    if (!dv) return;
    dv->searchcolumn = col;
    drop_navcache(dv);
}

void jdataview_setreturnkeycolumn(t_jdataview *dv, t_jcolumn *col) {
    if (dv) dv->returnkeycolumn = col;
}
t_jcolumn *jdataview_getreturnkeycolumn(t_jdataview *dv) { return dv ? dv->returnkeycolumn : nullptr; }

// Empty text drops the cache, so the next typing rebuilds it from the current rows. A matched row
// is scrolled into view and selected, which also tells the client.
void jdataview_keynavigate(t_jdataview *dv, const char *text) {
    if (!dv || !dv->searchcolumn) return;
    if (!text || !text[0]) {
        drop_navcache(dv);
        return;
    }
    if (!dv->navcache) build_navcache(dv);
    void *row = search_navcache(*dv->navcache, text);
    if (!row) return;
    jdataview_forcecellvisible(dv, dv->searchcolumn->name, row);
    jdataview_selectcell(dv, dv->searchcolumn->name, row);
}

/* ---- redraw, enabling and editing */

void jdataview_redrawcell(t_jdataview *dv, t_symbol *colname, void *rowid) {
    // Calls from other threads, or calls missing a column or a row, fall back to one full refresh
    // through the qelem. Nothing is redrawn when the row's section is closed.
    if (!dv) return;
    if (!systhread_ismainthread() || !colname || colname == gensym("") || !rowid) {
        qelem_set(dv->cellchangeqelem);
        return;
    }
    t_jdataview_section *s;
    long row = jdataview_row2id(dv, rowid, &s);
    if (!s->open) return;
    defer_redraw(dv, "1cellchanged", column_id(dv, colname), row, s);
}

// A row that is not found gives index -1, which redraw_request turns into a full refresh.
void jdataview_redrawrow(t_jdataview *dv, void *rowid) {
    if (!dv) return;
    if (!systhread_ismainthread() || !rowid) {
        qelem_set(dv->cellchangeqelem);
        return;
    }
    t_jdataview_section *s;
    long row = jdataview_row2id(dv, rowid, &s);
    defer_redraw(dv, "rowchanged", -1, row, s);
}

// The column is always redrawn in the first section.
void jdataview_redrawcolumn(t_jdataview *dv, t_symbol *colname) {
    if (!dv) return;
    if (!systhread_ismainthread() || !colname || colname == gensym("")) {
        qelem_set(dv->cellchangeqelem);
        return;
    }
    defer_redraw(dv, "columnchanged", column_id(dv, colname), -1, first_section(dv));
}

// The data is four longs: row index, column id (-1 for the whole row), the section pointer cast to
// long, and the flag. Both broadcasts run at once, without defer.
void jdataview_enablerow(t_jdataview *dv, void *rowid, long flag) {
    if (!dv || !rowid) return;
    long desc[4];
    t_jdataview_section *s;
    desc[0] = jdataview_row2id(dv, rowid, &s);
    desc[1] = -1;
    desc[2] = reinterpret_cast<long>(s);
    desc[3] = flag;
    broadcast(dv, dvsym("rowenabled"), desc);
    broadcast(dv, dvsym("rowchanged"), desc);
}

// Nothing happens when colname names no column.
void jdataview_enablecell(t_jdataview *dv, t_symbol *colname, void *rowid, long flag) {
    if (!dv || !rowid || !jdataview_getnamedcolumn(dv, colname)) return;
    long desc[4];
    t_jdataview_section *s;
    desc[0] = jdataview_row2id(dv, rowid, &s);
    desc[1] = column_id(dv, colname);
    desc[2] = reinterpret_cast<long>(s);
    desc[3] = flag;
    broadcast(dv, dvsym("cellenabled"), desc);
    broadcast(dv, dvsym("1cellchanged"), desc);
}

// The cell is looked up only after a delay of 300 through schedule_defer. colname travels as the
// message symbol and the row as an object atom.
void jdataview_editcell(t_jdataview *dv, t_symbol *colname, void *rowid) {
    if (!dv || !rowid) return;
    t_atom a;
    atom_setobj(&a, rowid);
    schedule_defer(dv, dv_fn_cast<t_deferfn>(edit_cell_later), 300, colname, 1, &a);
}

// Without a view, the answer is 0. The clipboard calls below likewise act only on the first view.
long jdataview_iscelltextselected(t_jdataview *dv, char flag) {
    DataViewPeer *v = first_view(dv);
    return v ? v->enableCellTextMenu(flag != 0) : 0;
}
void jdataview_cellcut(t_jdataview *dv) {
    if (DataViewPeer *v = first_view(dv)) v->cellCut();
}
void jdataview_cellcopy(t_jdataview *dv) {
    if (DataViewPeer *v = first_view(dv)) v->cellCopy();
}
void jdataview_cellpaste(t_jdataview *dv) {
    if (DataViewPeer *v = first_view(dv)) v->cellPaste();
}

/* ---- sorting */

void jdataview_sortcolumn(t_jdataview *dv, t_symbol *colname, long forward) {
    // When no view is attached, the column waits in pendingsortcolumn until the next attach. Only
    // the last such call is kept.
    t_jcolumn *c = jdataview_getnamedcolumn(dv, colname);
    if (!c) return;
    c->forward = forward ? 1 : 0;
    if (first_view(dv))
        broadcast(dv, dvsym("sortcolumn"), c);
    else
        dv->pendingsortcolumn = c;
}

void jdataview_resort(t_jdataview *dv) { broadcast(dv, dvsym("resort"), nullptr); }

// Returns -1 for an unknown or unsortable column. Otherwise it returns the direction used, 1 for
// forward or 0 for backward.
long jdataview_sort(t_jdataview *dv, t_symbol *colname, long forward) {
    t_jcolumn *c = jdataview_getnamedcolumn(dv, colname);
    if (!c || !c->sortable) return -1;
    forward = forward ? 1 : 0;
    // Each sort hands the client a record of its own, so a sort begun from
    // inside another never overwrites the outer one's.
    t_jdataview_sortrec rec{c, static_cast<char>(forward), dv->client, dv};
    // Walks a copy, and each section is checked again before use, because the client's "sortdata"
    // may add or remove sections.
    std::vector<t_jdataview_section *> sections = *dv->sections;
    for (t_jdataview_section *s : sections) {
        if (!has_section(dv, s)) continue;
        // With a custom sort, "sortdata" is sent to the client once per section, and sections are
        // skipped if the client lacks customsortmsg. Unless overridesort is set, the client's
        // customsortmsg method then orders the rows as the comparator.
        if (c->customsortmsg) {
            method fn = dv->client ? zgetfn(dv->client, c->customsortmsg) : nullptr;
            if (!fn) continue;
            object_method(dv->client, dvsym("sortdata"), c->name, &rec);
            if (!c->overridesort && has_section(dv, s))
                indexmap_sort(s->rows, dv_fn_cast<t_indexmap_cmpfn>(fn));
        } else {
            sort_section_builtin(dv, c, forward != 0, s);
        }
    }
    c->forward = forward;
    drop_navcache(dv);
    return forward;
}

// 0 when no view is attached.
long jdataview_getsortcolumn(t_jdataview *dv) {
    DataViewPeer *v = first_view(dv);
    return v ? v->sortColumnId() : 0;
}

/* ---- scrolling */

long jdataview_gethorizscrollvalues(t_jdataview *dv, double *rs, double *re, double *st, double *sz) {
    // Returns 0 only when the first view exists and gives its values, and -1 otherwise.
    DataViewPeer *v = first_view(dv);
    return v && v->getScrollValues(true, rs, re, st, sz) ? 0 : -1;
}
long jdataview_getvertscrollvalues(t_jdataview *dv, double *rs, double *re, double *st, double *sz) {
    DataViewPeer *v = first_view(dv);
    return v && v->getScrollValues(false, rs, re, st, sz) ? 0 : -1;
}
// Applies to every attached view, walking a copy.
void jdataview_sethorizscrollvalues(t_jdataview *dv, double start, double size) {
    if (!dv) return;
    std::vector<DataViewPeer *> views = *dv->components;
    for (DataViewPeer *v : views) v->setScrollValues(true, start, size);
}
void jdataview_setvertscrollvalues(t_jdataview *dv, double start, double size) {
    if (!dv) return;
    std::vector<DataViewPeer *> views = *dv->components;
    for (DataViewPeer *v : views) v->setScrollValues(false, start, size);
}
// Records the setting, so views attached later get the same scroll bars in jdataview_attachview.
void jdataview_setscrollvisible(t_jdataview *dv, long vertical, long horizontal) {
    if (!dv) return;
    dv->scrollvertical = vertical ? 1 : 0;
    dv->scrollhorizontal = horizontal ? 1 : 0;
    dv->scrollset = 1;
    std::vector<DataViewPeer *> views = *dv->components;
    for (DataViewPeer *v : views) v->setScrollVisible(dv->scrollvertical, dv->scrollhorizontal);
}

/* ---- column widths */

void jdataview_savecolumnwidths(t_jdataview *dv, t_dictionary **out) {
    // A new dictionary is always stored in *out, even when no view is attached (it is then empty).
    // Widths follow the first view's header order, and hidden columns are saved as 0. For example,
    // name at 120 and a hidden size column give {name: 120, size: 0}.
    if (!out) return;
    t_dictionary *d = dictionary_new();
    *out = d;
    DataViewPeer *v = first_view(dv);
    if (!v || !d) return;
    long n = v->headerColumnCount();
    for (long i = 0; i < n; ++i) {
        t_jcolumn *c = jdataview_id2column(dv, static_cast<int>(v->headerColumnId(i)));
        if (c) dictionary_appendlong(d, c->name, c->hidden ? 0 : c->width);
    }
}

// A width of 0 hides the column. Any other width shows it and sets the width, and names with no
// column are skipped.
void jdataview_restorecolumnwidths(t_jdataview *dv, t_dictionary *d) {
    if (!dv || !d) return;
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys(d, &n, &keys) != 0 || !keys) return;
    for (long i = 0; i < n; ++i) {
        t_jcolumn *c = jdataview_getnamedcolumn(dv, keys[i]);
        t_atom_long w = 0;
        if (!c || dictionary_getlong(d, keys[i], &w) != 0) continue;
        if (w == 0) {
            jcolumn_setvisible(c, 0);
        } else {
            jcolumn_setvisible(c, 1);
            jcolumn_setwidth(c, static_cast<long>(w));
        }
    }
    dictionary_freekeys(d, n, keys);
}

/* ---- appearance */

#define KIVO_DV_FLAG(name, notification)                            \
    void jdataview_set##name(t_jdataview *dv, long flag) {          \
        if (!dv) return;                                            \
        set_flag(dv->name, flag);                                   \
        notify_if(dv, notification);                                \
    }
// The getter returns 0 when there is no data view.
#define KIVO_DV_GET(name)                                           \
    long jdataview_get##name(t_jdataview *dv) { return dv ? dv->name : 0; }

// Only canselectmultiple and keyfocusable broadcast a notification when set. The other flags are
// only stored.
KIVO_DV_FLAG(usegradient, nullptr)
KIVO_DV_GET(usegradient)
KIVO_DV_FLAG(canselectmultiple, "canselectchanged")
KIVO_DV_GET(canselectmultiple)
KIVO_DV_FLAG(autosizeright, nullptr)
KIVO_DV_GET(autosizeright)
KIVO_DV_FLAG(autosizebottom, nullptr)
KIVO_DV_GET(autosizebottom)
KIVO_DV_FLAG(autosizerightcolumn, nullptr)
KIVO_DV_GET(autosizerightcolumn)
KIVO_DV_FLAG(dragenabled, nullptr)
KIVO_DV_GET(dragenabled)
KIVO_DV_FLAG(usesystemfont, nullptr)
KIVO_DV_GET(usesystemfont)
KIVO_DV_FLAG(usecharheightfont, nullptr)
KIVO_DV_FLAG(keyfocusable, "keyfocuschanged")
KIVO_DV_GET(keyfocusable)
KIVO_DV_FLAG(enabledeletekey, nullptr)
KIVO_DV_GET(enabledeletekey)
KIVO_DV_FLAG(overridefocus, nullptr)
KIVO_DV_GET(overridefocus)
KIVO_DV_GET(customselectcolor)
KIVO_DV_GET(drawgrid)
KIVO_DV_GET(paintcellseparator)
KIVO_DV_GET(inset)
KIVO_DV_GET(borderthickness)

void jdataview_setcustomselectcolor(t_jdataview *dv, long flag) {
    // These three setters store the value as given, without making it 0 or 1, and broadcast
    // nothing.
    if (dv) dv->customselectcolor = static_cast<char>(flag);
}
void jdataview_setdrawgrid(t_jdataview *dv, long flag) {
    if (dv) dv->drawgrid = static_cast<char>(flag);
}
void jdataview_setpaintcellseparator(t_jdataview *dv, long flag) {
    if (dv) dv->paintcellseparator = static_cast<char>(flag);
}

// Stored as a double, and jdataview_getheight truncates it back to a long.
void jdataview_setheight(t_jdataview *dv, long height) {
    if (!dv) return;
    dv->height = static_cast<double>(height);
    broadcast(dv, dvsym("rowheightchanged"), nullptr);
}
long jdataview_getheight(t_jdataview *dv) { return dv ? static_cast<long>(dv->height) : 0; }

void jdataview_setcolumnheaderheight(t_jdataview *dv, double height) {
    if (!dv) return;
    dv->columnheaderheight = height;
    broadcast(dv, dvsym("columnheaderheightchanged"), nullptr);
}
double jdataview_getcolumnheaderheight(t_jdataview *dv) { return dv ? dv->columnheaderheight : 0; }

// Both row colours and the selection colour send the same "rowcolorchanged" notification.
void jdataview_setrowcolor1(t_jdataview *dv, t_jrgba *c) {
    if (!dv || !c) return;
    dv->rowcolor1 = *c;
    broadcast(dv, dvsym("rowcolorchanged"), nullptr);
}
void jdataview_setrowcolor2(t_jdataview *dv, t_jrgba *c) {
    if (!dv || !c) return;
    dv->rowcolor2 = *c;
    broadcast(dv, dvsym("rowcolorchanged"), nullptr);
}
void jdataview_getrowcolor1(t_jdataview *dv, t_jrgba *c) {
    if (dv && c) *c = dv->rowcolor1;
}
void jdataview_getrowcolor2(t_jdataview *dv, t_jrgba *c) {
    if (dv && c) *c = dv->rowcolor2;
}
void jdataview_setselectcolor(t_jdataview *dv, t_jrgba *c) {
    if (!dv || !c) return;
    dv->selectcolor = *c;
    broadcast(dv, dvsym("rowcolorchanged"), nullptr);
}
void jdataview_getselectcolor(t_jdataview *dv, t_jrgba *c) {
    if (dv && c) *c = dv->selectcolor;
}

void jdataview_setfontname(t_jdataview *dv, t_symbol *name) {
    if (!dv || !name) return;
    dv->fontname = name;
    broadcast(dv, dvsym("fontnamechanged"), nullptr);
}
t_symbol *jdataview_getfontname(t_jdataview *dv) { return dv ? dv->fontname : nullptr; }
void jdataview_setfontsize(t_jdataview *dv, double size) {
    if (!dv) return;
    dv->fontsize = size;
    broadcast(dv, dvsym("fontsizechanged"), nullptr);
}
double jdataview_getfontsize(t_jdataview *dv) { return dv ? dv->fontsize : 0; }

// Only stored; no view is told.
void jdataview_setcolumnheadercluemsg(t_jdataview *dv, t_symbol *msg) {
    if (dv) dv->columnheadercluemsg = msg;
}

// Only stored; no view is told.
void jdataview_setrowinset(t_jdataview *dv, long top, long bottom) {
    if (!dv) return;
    dv->rowinsettop = top;
    dv->rowinsetbottom = bottom;
}
void jdataview_getrowinset(t_jdataview *dv, long *top, long *bottom) {
    if (!dv) return;
    if (top) *top = dv->rowinsettop;
    if (bottom) *bottom = dv->rowinsetbottom;
}

void jdataview_setborderthickness(t_jdataview *dv, long thickness) {
    if (!dv) return;
    dv->borderthickness = thickness;
    broadcast(dv, dvsym("borderchanged"), nullptr);
}
void jdataview_setbordercolor(t_jdataview *dv, t_jrgba *c) {
    if (!dv || !c) return;
    dv->bordercolor = *c;
    dv->hasbordercolor = 1;
    broadcast(dv, dvsym("borderchanged"), nullptr);
}
// Returns 0 and leaves *c untouched until jdataview_setbordercolor has been called once.
long jdataview_getbordercolor(t_jdataview *dv, t_jrgba *c) {
    if (!dv || !dv->hasbordercolor) return 0;
    if (c) *c = dv->bordercolor;
    return 1;
}

/* ---- columns' properties */

t_symbol *jcolumn_getname(t_jcolumn *c) { return c ? c->name : nullptr; }
// Returns -1 for a null column, the same value column_id gives for an unknown name.
int jcolumn_getid(t_jcolumn *c) { return c ? c->id : -1; }
t_symbol *jcolumn_getinsertbefore(t_jcolumn *c) { return c ? c->insertbefore : nullptr; }

// Storing a value equal to the current one does nothing. A real change broadcasts only while the
// column still belongs to a data view.
#define KIVO_COL_ONCHANGE(name, field, type, store, notification)      \
    void jcolumn_set##name(t_jcolumn *c, type v) {                      \
        if (!c) return;                                                 \
        auto nv = store;                                                \
        if (c->field == nv) return;                                     \
        c->field = nv;                                                  \
        if (c->dataview) broadcast(c->dataview, dvsym(notification), c);   \
    }

// visible is stored inverted in hidden. For example, setvisible(c, 5) stores hidden 0, and
// setvisible(c, 0) stores hidden 1.
KIVO_COL_ONCHANGE(width, width, long, v, "columnwidthchanged")
KIVO_COL_ONCHANGE(maxwidth, maxwidth, long, v, "columnminmaxchanged")
KIVO_COL_ONCHANGE(minwidth, minwidth, long, v, "columnminmaxchanged")
KIVO_COL_ONCHANGE(label, label, t_symbol *, v, "columnnamechanged")
KIVO_COL_ONCHANGE(visible, hidden, long, static_cast<char>(v ? 0 : 1), "visibilitychanged")
KIVO_COL_ONCHANGE(sortable, sortable, long, static_cast<char>(v ? 1 : 0), "sortablechanged")
KIVO_COL_ONCHANGE(draggable, draggable, long, static_cast<char>(v ? 1 : 0), "draggablechanged")
KIVO_COL_ONCHANGE(hideable, hideable, long, static_cast<char>(v ? 1 : 0), "hideablechanged")

long jcolumn_getwidth(t_jcolumn *c) { return c ? c->width : 0; }
long jcolumn_getmaxwidth(t_jcolumn *c) { return c ? c->maxwidth : 0; }
long jcolumn_getminwidth(t_jcolumn *c) { return c ? c->minwidth : 0; }
t_symbol *jcolumn_getlabel(t_jcolumn *c) { return c ? c->label : nullptr; }
// The inverse of hidden, so it is always 0 or 1.
long jcolumn_getvisible(t_jcolumn *c) { return c ? !c->hidden : 0; }
long jcolumn_getsortable(t_jcolumn *c) { return c ? c->sortable : 0; }
long jcolumn_getdraggable(t_jcolumn *c) { return c ? c->draggable : 0; }
long jcolumn_gethideable(t_jcolumn *c) { return c ? c->hideable : 0; }

// Stored as given, and nothing reads it in this file.
void jcolumn_setinitiallysorted(t_jcolumn *c, long flag) {
    if (c) c->initiallysorted = flag;
}
long jcolumn_getinitiallysorted(t_jcolumn *c) { return c ? c->initiallysorted : 0; }
void jcolumn_setnumeric(t_jcolumn *c, long flag) {
    if (c) c->numeric = flag ? 1 : 0;
}
long jcolumn_getnumeric(t_jcolumn *c) { return c ? c->numeric : 0; }

// A non-null msg marks the column as a component and numeric, so the built-in sort compares the
// values rather than the texts. A null msg clears both and also clears valuemsg.
void jcolumn_setcheckbox(t_jcolumn *c, t_symbol *msg) {
    if (!c) return;
    c->component = msg ? 1 : 0;
    c->numeric = msg ? 1 : 0;
    c->valuemsg = msg;
}

void jcolumn_setvaluemsg(t_jcolumn *c, t_symbol *msg, t_symbol *beginmsg, t_symbol *endmsg) {
    if (!c) return;
    c->valuemsg = msg;
    c->beginchangemsg = beginmsg;
    c->endchangemsg = endmsg;
}

void jcolumn_setrowcomponentmsg(t_jcolumn *c, t_symbol *msg) {
    if (c) c->rowcomponentmsg = msg;
}
t_symbol *jcolumn_getrowcomponentmsg(t_jcolumn *c) { return c ? c->rowcomponentmsg : nullptr; }
long jcolumn_getcomponent(t_jcolumn *c) { return c ? c->component : 0; }
// jdataview_sort uses this name twice: to check that the client implements it, and as the
// comparator it fetches.
void jcolumn_setcustomsort(t_jcolumn *c, t_symbol *msg) {
    if (c) c->customsortmsg = msg;
}
// When set, the client's "sortdata" is left to order the rows, and no comparator is run.
void jcolumn_setoverridesort(t_jcolumn *c, char flag) {
    if (c) c->overridesort = flag;
}
void jcolumn_setcustompaint(t_jcolumn *c, t_symbol *msg) {
    if (c) c->custompaintmsg = msg;
}
t_symbol *jcolumn_getcustompaint(t_jcolumn *c) { return c ? c->custompaintmsg : nullptr; }
void jcolumn_setindentspacing(t_jcolumn *c, double spacing) {
    if (c) c->indentspacing = spacing;
}
void jcolumn_setcellcluemsg(t_jcolumn *c, t_symbol *msg) {
    if (c) c->cellcluemsg = msg;
}
void jcolumn_setcelltextcolormsg(t_jcolumn *c, t_symbol *msg) {
    if (c) c->celltextcolormsg = msg;
}
void jcolumn_setcelltextstylemsg(t_jcolumn *c, t_symbol *msg) {
    if (c) c->celltextstylemsg = msg;
}
void jcolumn_setcellentermsg(t_jcolumn *c, t_symbol *msg) {
    if (c) c->cellentermsg = msg;
}
void jcolumn_setcellexitmsg(t_jcolumn *c, t_symbol *msg) {
    if (c) c->cellexitmsg = msg;
}
void jcolumn_setcellmovedmsg(t_jcolumn *c, t_symbol *msg) {
    if (c) c->cellmovedmsg = msg;
}
void jcolumn_setshowinfobutton(t_jcolumn *c, long flag) {
    if (c) c->showinfobutton = flag ? 1 : 0;
}
long jcolumn_getshowinfobutton(t_jcolumn *c) { return c ? c->showinfobutton : 0; }
void jcolumn_setreference(t_jcolumn *c, void *ref) {
    if (c) c->reference = ref;
}
void *jcolumn_getreference(t_jcolumn *c) { return c ? c->reference : nullptr; }

// Broadcasts msg with the column as data. Nothing is sent for a column removed from its data view.
void jcolumn_update(t_jcolumn *c, t_symbol *msg) {
    if (c && c->dataview && msg) broadcast(c->dataview, msg, c);
}

} // extern "C"
