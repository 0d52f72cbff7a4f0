/*
 * The data view's questions to its client and the user's actions it
 * relays: every function here is one client message (see
 * ui/jdataview_client.h for the contract of each).
 *
 * Invariants: nothing reaches the client without a data view, a client, a
 * row id and (where one is taken) a column name; out-arguments are preset
 * before the client is asked, so that a client that answers nothing leaves
 * them empty; texts are terminated within the caller's buffer after the
 * client wrote, whatever it wrote. Counts the client writes are clamped to
 * the room it was given, so no caller reads past its own array.
 *
 * The data view keeps nothing the client hands out: clue titles and texts
 * stay the client's, and are copied by the clue window at once.
 *
 * Main thread only.
 */
#include "ui/jdataview_client.h"

#include "ui/jdataview_record.h"
#include "ui/ui_hooks.h"

#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/sysmem.h"

#include <algorithm>

namespace {

// Function pointers of any shape go through a plain function type first.
template <class T, class F> T relay_fn_cast(F f) { return reinterpret_cast<T>(reinterpret_cast<void (*)()>(f)); }

constexpr long kRelayMenuItems = 512;
constexpr long kRelayDescriptionSize = 2048;

// Words for object_method: longs travel as pointer-sized integers.
void *relay_word(long v) { return reinterpret_cast<void *>(static_cast<t_ptr_int>(v)); }

// The client that may be asked about a cell: null without a data view, a
// client, a row id or a column name.
t_object *relay_client(t_jdataview *dv, t_symbol *colname, void *rowid) {
    return dv && dv->client && rowid && colname ? dv->client : nullptr;
}

t_jcolumn *relay_column(t_jdataview *dv, t_symbol *colname) {
    if (!dv || !colname || !dv->columnsbyname) return nullptr;
    auto it = dv->columnsbyname->find(colname);
    return it == dv->columnsbyname->end() ? nullptr : it->second;
}

// Whether the client answers a selector, asked without complaint. The
// kernel's do-nothing answers (method_false, nullfn) count as no method.
bool relay_has(t_object *client, t_symbol *selector) {
    method m = object_getmethod(client, selector);
    return m && m != relay_fn_cast<method>(method_false) && m != relay_fn_cast<method>(nullfn);
}

// The function behind a direct selector, or null when the client has none.
method relay_direct(t_object *client, t_symbol *selector) {
    if (!client || !selector) return nullptr;
    method m = object_method_direct_getmethod(client, selector);
    return m == relay_fn_cast<method>(nullfn) ? nullptr : m;
}

// Empties a text buffer before the client writes, and terminates it after.
bool relay_text_begin(char *text, long size) {
    if (!text || size <= 0) return false;
    text[0] = 0;
    return true;
}
void relay_text_end(char *text, long size) { text[size - 1] = 0; }

void relay_mouse(t_jdataview *dv, t_symbol *t_jcolumn::*selector, t_symbol *colname, void *rowid, double x,
                 double y) {
    t_object *client = relay_client(dv, colname, rowid);
    t_jcolumn *col = relay_column(dv, colname);
    if (!client || !col) return;
    using MouseFn = void (*)(t_object *, t_symbol *, void *, double, double);
    if (method m = relay_direct(client, col->*selector)) relay_fn_cast<MouseFn>(m)(client, colname, rowid, x, y);
}

// A message with only the column name and row id, sent when the client has
// it.
void relay_optional(t_jdataview *dv, const char *selector, t_symbol *colname, void *rowid) {
    t_object *client = relay_client(dv, colname, rowid);
    t_symbol *s = gensym(selector);
    if (client && relay_has(client, s)) object_method(client, s, colname, rowid);
}

// The stored clue of a class's message, shown only when it has both a
// headline and a text.
void relay_show_stored_clue(const char *classname, const char *messagename) {
    const char *headline = nullptr, *text = nullptr;
    if (ui_clue_getmessage(classname, messagename, &headline, &text) != 0) return;
    if (!headline || !text) return;
    ui_clue_writetext(0, headline, text);
}

} // namespace

extern "C" {

/* ---- cell questions */

long jdataview_getcelltext(t_jdataview *dv, t_symbol *colname, void *rowid, char *text, long size) {
    if (!relay_text_begin(text, size)) return -1;
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return -1;
    object_method(client, gensym("getcelltext"), colname, rowid, text, relay_word(size));
    relay_text_end(text, size);
    return 0;
}

long jdataview_getcellvalue(t_jdataview *dv, t_symbol *colname, void *rowid, long *count, t_atom *values) {
    if (!count) return -1;
    long room = *count;
    t_object *client = relay_client(dv, colname, rowid);
    if (!client || !values || room < 1) {
        *count = 0;
        return -1;
    }
    // The client says how many it wrote, but one that answers nothing
    // leaves the room in *count: atoms it never wrote are not counted.
    for (long i = 0; i < room; ++i) values[i].type = AT_NOTHING;
    object_method(client, gensym("getcellvalue"), colname, rowid, count, values);
    long n = std::clamp(*count, 0L, room);
    while (n > 0 && values[n - 1].type == AT_NOTHING) --n;
    *count = n;
    return 0;
}

long jdataview_getcellmenu(t_jdataview *dv, t_symbol *colname, void *rowid, long *count, t_atom *items,
                           char **enabled, long *current) {
    if (!count || !items) return -1;
    *count = 0;
    if (enabled) *enabled = nullptr;
    if (current) *current = -1;
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return -1;
    // The client may write through both pointers whether or not the caller
    // wants them: give it somewhere to write, and free what nobody takes.
    char *enables = nullptr;
    long at = -1;
    object_method(client, gensym("getcellmenu"), colname, rowid, count, items, &enables, &at);
    *count = std::clamp(*count, 0L, kRelayMenuItems);
    if (enabled)
        *enabled = enables;
    else if (enables)
        sysmem_freeptr(enables);
    if (current) *current = at;
    return 0;
}

long jdataview_getcelltextlength(t_jdataview *dv, t_symbol *colname, void *rowid, long *length) {
    t_object *client = relay_client(dv, colname, rowid);
    t_symbol *s = gensym("getcelltextlength");
    if (!client || !length || !relay_has(client, s)) return -1;
    object_method(client, s, colname, rowid, length);
    return 0;
}

long jdataview_getcellunitsyms(t_jdataview *dv, t_symbol *colname, void *rowid, long *count, t_atom **units) {
    if (!count || !units) return -1;
    *count = 0;
    *units = nullptr;
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return -1;
    object_method(client, gensym("getcellunitsyms"), colname, rowid, count, units);
    if (!*units || *count < 0) *count = 0;
    return 0;
}

long jdataview_getcellicon(t_jdataview *dv, t_symbol *colname, void *rowid, t_jsurface **icon) {
    if (!icon) return -1;
    *icon = nullptr;
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return -1;
    object_method(client, gensym("getcellicon"), colname, rowid, icon);
    return 0;
}

long jdataview_getcelltooltip(t_jdataview *dv, t_symbol *colname, void *rowid, t_rect *cell, char *text,
                              long size) {
    if (!relay_text_begin(text, size)) return -1;
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return -1;
    object_method(client, gensym("getcelltooltip"), colname, rowid, cell, text, relay_word(size));
    relay_text_end(text, size);
    return 0;
}

long jdataview_getcellfiletypes(t_jdataview *dv, t_symbol *colname, void *rowid, long *count, t_fourcc **types,
                                char *allocated) {
    if (!count || !types || !allocated) return -1;
    *count = 0;
    *types = nullptr;
    *allocated = 0;
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return -1;
    object_method(client, gensym("getcellfiletypes"), colname, rowid, count, types, allocated);
    if (!*types || *count < 0) *count = 0;
    return 0;
}

t_symbol *jdataview_getcellfilterval(t_jdataview *dv, t_symbol *colname, void *rowid) {
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return nullptr;
    return static_cast<t_symbol *>(object_method(client, gensym("getcellfilterval"), colname, rowid));
}

long jdataview_getcelldescription(t_jdataview *dv, t_symbol *colname, void *rowid, char *text) {
    if (!relay_text_begin(text, kRelayDescriptionSize)) return -1;
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return -1;
    object_method(client, gensym("getcelldescription"), colname, rowid, text);
    relay_text_end(text, kRelayDescriptionSize);
    return 0;
}

long jdataview_getcelleditable(t_jdataview *dv, t_symbol *colname, void *rowid) {
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return -1;
    t_symbol *s = gensym("getcelleditable");
    if (!relay_has(client, s)) return 1;
    method m = relay_direct(client, s);
    if (!m) return 1;
    using EditableFn = long (*)(t_object *, t_symbol *, void *);
    return relay_fn_cast<EditableFn>(m)(client, colname, rowid) ? 1 : 0;
}

void jdataview_getcelltextcolor(t_jdataview *dv, t_symbol *colname, void *rowid, t_jrgba *c) {
    if (!c) return;
    *c = kivo::ui::jdataview_textcolor_default();
    t_object *client = relay_client(dv, colname, rowid);
    t_jcolumn *col = relay_column(dv, colname);
    if (client && col && col->celltextcolormsg && relay_has(client, col->celltextcolormsg))
        object_method(client, col->celltextcolormsg, colname, rowid, c);
}

void jdataview_getcelltextstyle(t_jdataview *dv, t_symbol *colname, void *rowid, long *style) {
    if (!style) return;
    *style = 0;
    t_object *client = relay_client(dv, colname, rowid);
    t_jcolumn *col = relay_column(dv, colname);
    if (!client || !col || !col->celltextstylemsg || !relay_has(client, col->celltextstylemsg)) return;
    long second = 0;  // asked for, never used
    object_method(client, col->celltextstylemsg, colname, rowid, style, &second);
}

void jdataview_getcellcomponent(t_jdataview *dv, t_symbol *colname, void *rowid, long *kind, long *flags,
                                t_symbol **options) {
    t_jcolumn *col = relay_column(dv, colname);
    long k = col ? col->component : 0, f = 0;
    t_symbol *o = gensym("");
    t_object *client = relay_client(dv, colname, rowid);
    if (client && col && col->rowcomponentmsg)
        object_method(client, col->rowcomponentmsg, colname, rowid, &k, &f, &o);
    if (kind) *kind = k;
    if (flags) *flags = f;
    if (options) *options = o ? o : gensym("");
}

double jdataview_getcellindent(t_jdataview *dv, t_symbol *colname, void *rowid) {
    t_jcolumn *col = relay_column(dv, colname);
    t_object *client = relay_client(dv, colname, rowid);
    if (!client || !col || col->indentspacing == 0) return 0;
    auto level = reinterpret_cast<t_ptr_int>(object_method(client, gensym("getcellindentlevel"), colname, rowid));
    return static_cast<double>(level) * col->indentspacing;
}

long jdataview_getcellclue(t_jdataview *dv, t_symbol *colname, void *rowid, char **title, char **text,
                           char *ismessage, char *kind) {
    char *t = nullptr, *x = nullptr;
    char m = 0, k = 0;
    t_object *client = relay_client(dv, colname, rowid);
    t_jcolumn *col = relay_column(dv, colname);
    if (client && col && col->cellcluemsg) object_method(client, col->cellcluemsg, colname, rowid, &t, &x, &m, &k);
    if (title) *title = t;
    if (text) *text = x;
    if (ismessage) *ismessage = m;
    if (kind) *kind = k;
    return t && x ? 1 : 0;
}

/* ---- colours */

void jdataview_getrowcolor(t_jdataview *dv, void *rowid, long odd, t_jrgba *c) {
    if (!dv || !c) return;
    *c = odd ? dv->rowcolor2 : dv->rowcolor1;
    t_symbol *s = gensym("getrowcolor");
    if (dv->client && rowid && relay_has(dv->client, s)) object_method(dv->client, s, rowid, relay_word(odd), c);
}

void jdataview_getcellcolor(t_jdataview *dv, t_symbol *colname, void *rowid, long odd, t_jrgba *c) {
    if (!dv || !c) return;
    t_object *client = relay_client(dv, colname, rowid);
    t_symbol *s = gensym("getcellcolor");
    if (!client || !relay_has(client, s)) {
        jdataview_getrowcolor(dv, rowid, odd, c);
        return;
    }
    *c = odd ? dv->rowcolor2 : dv->rowcolor1;
    object_method(client, s, colname, rowid, relay_word(odd), c);
}

long jdataview_colorbycell(t_jdataview *dv) {
    return dv && dv->client && relay_has(dv->client, gensym("getcellcolor")) ? 1 : 0;
}

/* ---- what the user did */

void jdataview_setcellvalue(t_jdataview *dv, t_symbol *colname, void *rowid, long argc, t_atom *argv) {
    t_object *client = relay_client(dv, colname, rowid);
    t_jcolumn *col = relay_column(dv, colname);
    if (!client || !col || !col->valuemsg || argc < 0 || (argc > 0 && !argv)) return;
    object_method(client, col->valuemsg, colname, rowid, relay_word(argc), argv);
}

void jdataview_selected(t_jdataview *dv, t_symbol *colname, void *rowid) {
    relay_optional(dv, "selected", colname, rowid);
}

void jdataview_selectedrow(t_jdataview *dv, void *rowid) {
    t_symbol *s = gensym("selectedrow");
    if (dv && dv->client && rowid && relay_has(dv->client, s)) object_method(dv->client, s, rowid);
}

void jdataview_doubleclick(t_jdataview *dv, t_symbol *colname, void *rowid) {
    relay_optional(dv, "doubleclick", colname, rowid);
}

void jdataview_contextualclick(t_jdataview *dv, t_symbol *colname, void *rowid) {
    relay_optional(dv, "contextualclick", colname, rowid);
}

void jdataview_begincellchange(t_jdataview *dv, t_symbol *colname, void *rowid) {
    if (!dv) return;
    dv->inchange = 1;
    t_object *client = relay_client(dv, colname, rowid);
    t_jcolumn *col = relay_column(dv, colname);
    if (client && col && col->beginchangemsg) object_method(client, col->beginchangemsg, colname, rowid);
}

void jdataview_endcellchange(t_jdataview *dv, t_symbol *colname, void *rowid) {
    if (!dv) return;
    // Cleared first: the client's end method may start the next edit.
    dv->inchange = 0;
    t_object *client = relay_client(dv, colname, rowid);
    t_jcolumn *col = relay_column(dv, colname);
    if (client && col && col->endchangemsg) object_method(client, col->endchangemsg, colname, rowid);
}

void jdataview_cellenter(t_jdataview *dv, t_symbol *colname, void *rowid, double x, double y) {
    if (!relay_client(dv, colname, rowid)) return;
    char *title = nullptr, *text = nullptr;
    char ismessage = 0, kind = 0;
    if (jdataview_getcellclue(dv, colname, rowid, &title, &text, &ismessage, &kind)) {
        if (ismessage)
            relay_show_stored_clue(title, text);
        else
            ui_clue_writetext(static_cast<signed char>(kind), title, text);
    }
    relay_mouse(dv, &t_jcolumn::cellentermsg, colname, rowid, x, y);
}

void jdataview_cellmove(t_jdataview *dv, t_symbol *colname, void *rowid, double x, double y) {
    relay_mouse(dv, &t_jcolumn::cellmovedmsg, colname, rowid, x, y);
}

void jdataview_cellexit(t_jdataview *dv, t_symbol *colname, void *rowid, double x, double y) {
    // The clue goes whatever the client: it may have been replaced since
    // the clue was shown.
    if (!dv) return;
    ui_clue_clear();
    relay_mouse(dv, &t_jcolumn::cellexitmsg, colname, rowid, x, y);
}

void jdataview_clientpaintcell(t_jdataview *dv, t_symbol *msg, t_object *pv, t_symbol *colname, void *rowid,
                               long selected, long index, double width, double height) {
    t_object *client = relay_client(dv, colname, rowid);
    if (!client) return;
    using PaintFn = void (*)(t_object *, t_object *, t_symbol *, void *, long, long, double, double);
    if (method m = relay_direct(client, msg))
        relay_fn_cast<PaintFn>(m)(client, pv, colname, rowid, selected, index, width, height);
}

} // extern "C"
