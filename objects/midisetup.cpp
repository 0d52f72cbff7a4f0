/*
 * The MIDI Setup window: the "midisetup" controller (nobox, one per run
 * at most), its locked patcher and the "deviceviewer" box in it, whose
 * data view lists the MIDI system's ports, one "devdisplay" row each.
 *
 * Invariants:
 * - s_setup is the one controller, or null; it owns its window (freeing
 *   one frees the other) and is cleared whichever goes first.
 * - A row belongs to the viewer's row list from the fill until its port is
 *   deleted or the viewer is freed; the data view's row id is the row
 *   itself. Every client message checks that the id is still a row of the
 *   list and that its port is still one of the MIDI system's, so a menu
 *   answered after its port went (or any stale id) changes nothing.
 * - s_rect is where the next window opens: 300 100 400 400 at start, then
 *   the rectangle the last window had when it closed (this run only).
 *
 * Main thread only.
 */
#include "objects/midisetup_internal.h"

#include <cstdio>

#include "kernel/obex_internal.h"
#include "kivo/jdataview.h"
#include "kivo/jmenu.h"
#include "kivo/jpatcher.h"
#include "kivo/newobject.h"
#include "objects/objects_internal.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"

namespace {

using kivo::obex::as_method;

t_symbol *ms_sym(const char *s) { return gensym(s); }

// ---- records

struct t_devdisplay {
    t_object ob;
    t_sysmidi_port *port; // the MIDI system's
    t_object *viewer;     // the list box
    char input;           // 1 input port, 0 output port
    char styled;          // the port was made on request when the row was made
};

struct t_deviceviewer {
    t_jbox b;
    t_jdataview *dv; // owned
    double rowheight;
    t_jrgba rowcolor1, rowcolor2, selectcolor, textcolor;
    t_linklist *rows; // owned, with its t_devdisplay rows
    t_object *sysmidi;
    t_linklist *inports, *outports; // the MIDI system's lists
};

struct t_midisetup {
    t_object ob;
    t_object *viewer; // the list box in the window
    t_object *window; // the window's patcher; owned; null once it went
};

t_class *s_devdisplay_class = nullptr;
t_class *s_deviceviewer_class = nullptr;
t_class *s_midisetup_class = nullptr;
t_midisetup *s_setup = nullptr;
double s_rect[4] = {300, 100, 400, 400};

constexpr long kAbbrevItems = 27; // "_", then "a" to "z"
constexpr long kOffsetItems = 20; // 0, 16, ... 304

// ---- rows

bool port_listed(t_deviceviewer *x, t_sysmidi_port *port, long input) {
    t_linklist *l = input ? sysmidi_getinports(sysmidi_getinstance()) : sysmidi_getoutports(sysmidi_getinstance());
    (void)x;
    return port && l && linklist_objptr2index(l, port) >= 0 && !port->deleted;
}

// The row behind a data view id, or null for an id that is no longer a
// row of ours or whose port the MIDI system no longer has.
t_devdisplay *live_row(t_deviceviewer *x, void *rowid) {
    if (!x || !rowid || !x->rows || linklist_objptr2index(x->rows, rowid) < 0) return nullptr;
    auto *r = static_cast<t_devdisplay *>(rowid);
    return port_listed(x, r->port, r->input) ? r : nullptr;
}

t_devdisplay *row_of_port(t_deviceviewer *x, t_sysmidi_port *port, long input) {
    if (!x || !x->rows) return nullptr;
    const t_atom_long n = linklist_getsize(x->rows);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *r = static_cast<t_devdisplay *>(linklist_getindex(x->rows, i));
        if (r && r->port == port && r->input == (input ? 1 : 0)) return r;
    }
    return nullptr;
}

void *devdisplay_new(t_sysmidi_port *port, t_object *viewer, long input) {
    auto *r = static_cast<t_devdisplay *>(object_alloc(s_devdisplay_class));
    if (!r) return nullptr;
    r->port = port;
    r->viewer = viewer;
    r->input = input ? 1 : 0;
    r->styled = port->dynamic ? 1 : 0;
    return r;
}

// Rows ignore notifications and free nothing of their port.
void devdisplay_notify(t_devdisplay *, t_symbol *, t_symbol *, void *, void *) {}

void add_rows(t_deviceviewer *x, t_linklist *ports, long input) {
    if (!ports) return;
    const t_atom_long n = linklist_getsize(ports);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *p = static_cast<t_sysmidi_port *>(linklist_getindex(ports, i));
        if (!p || p->deleted || !sysmidi_isdrivervisible(p->driver)) continue;
        auto *r = static_cast<t_devdisplay *>(devdisplay_new(p, &x->b.b_ob, input));
        if (!r) continue;
        linklist_append(x->rows, r);
        jdataview_addrow(x->dv, r);
    }
}

void delete_port_row(t_deviceviewer *x, t_sysmidi_port *port, long input) {
    t_devdisplay *r = row_of_port(x, port, input);
    if (!r) return;
    // The data view lets go of the id before the row is freed.
    jdataview_deleterow(x->dv, r);
    linklist_chuckobject(x->rows, r);
    object_free(r);
}

// ---- data view client messages

bool is_col(t_symbol *col, const char *name) { return col == ms_sym(name); }

void dv_getcelltext(t_deviceviewer *x, t_symbol *col, void *rowid, char *text, long size) {
    t_devdisplay *r = live_row(x, rowid);
    if (!r || !text || size <= 0) return;
    const auto n = static_cast<size_t>(size);
    if (is_col(col, "kind"))
        std::snprintf(text, n, "%s", str_tr(r->input ? "input" : "output"));
    else if (is_col(col, "name"))
        std::snprintf(text, n, "%s", r->port->name ? r->port->name->name : "");
    else if (is_col(col, "abbrev")) {
        const short a = r->port->abbrev;
        if (a >= 1 && a <= 26)
            std::snprintf(text, n, "%c", static_cast<char>('a' + a - 1));
        else
            std::snprintf(text, n, "-");
    } else if (is_col(col, "offset"))
        std::snprintf(text, n, "%d", static_cast<int>(r->port->offset));
}

void dv_getcellvalue(t_deviceviewer *x, t_symbol *col, void *rowid, long *count, t_atom *atoms) {
    if (!count) return;
    t_devdisplay *r = live_row(x, rowid);
    if (!r || !atoms || *count < 1) {
        *count = 0;
        return;
    }
    if (is_col(col, "offset"))
        atom_setlong(atoms, r->port->offset / 16);
    else if (is_col(col, "abbrev"))
        atom_setlong(atoms, r->port->abbrev);
    else if (is_col(col, "enable"))
        atom_setlong(atoms, r->port->enabled);
    else {
        *count = 0;
        return;
    }
    *count = 1;
}

void dv_getcellmenu(t_deviceviewer *x, t_symbol *col, void *rowid, long *count, t_atom *items, char **enabled,
                    long *current) {
    if (!count || !items) return;
    t_devdisplay *r = live_row(x, rowid);
    long n = 0;
    if (r && is_col(col, "abbrev")) {
        n = kAbbrevItems;
        atom_setsym(items, ms_sym("_"));
        for (long i = 1; i < n; ++i) {
            const char letter[2] = {static_cast<char>('a' + i - 1), 0};
            atom_setsym(items + i, ms_sym(letter));
        }
        if (current) *current = r->port->abbrev >= 0 && r->port->abbrev < n ? r->port->abbrev : -1;
    } else if (r && is_col(col, "offset")) {
        n = kOffsetItems;
        for (long i = 0; i < n; ++i) atom_setlong(items + i, 16 * i);
        const long at = r->port->offset / 16;
        if (current) *current = r->port->offset % 16 == 0 && at >= 0 && at < n ? at : -1;
    }
    *count = n;
    if (n > 0 && enabled) {
        // The data view frees the flags.
        *enabled = static_cast<char *>(sysmem_newptr(n));
        if (*enabled)
            for (long i = 0; i < n; ++i) (*enabled)[i] = 1;
    }
}

void dv_getrowcolor(t_deviceviewer *x, void *, long odd, t_jrgba *c) {
    if (c) *c = odd ? x->rowcolor2 : x->rowcolor1;
}

void dv_textcolor(t_deviceviewer *x, t_symbol *, void *, t_jrgba *c) {
    if (c) *c = x->textcolor;
}

void dv_textstyle(t_deviceviewer *x, t_symbol *, void *rowid, long *style, long *) {
    t_devdisplay *r = live_row(x, rowid);
    if (r && style && r->styled) *style = 2;
}

void dv_checkbox_component(t_deviceviewer *, t_symbol *, void *, long *kind, long *flags, t_symbol **) {
    if (kind) *kind = 1;
    if (flags) *flags = 0;
}

void dv_menu_component(t_deviceviewer *, t_symbol *, void *, long *kind, long *flags, t_symbol **) {
    if (kind) *kind = 5;
    if (flags) *flags = 9;
}

// The chosen number of a value message, or false for none.
bool chosen(long argc, t_atom *argv, long &value) {
    if (argc < 1 || !argv || (atom_gettype(argv) != AT_LONG && atom_gettype(argv) != AT_FLOAT)) return false;
    value = static_cast<long>(atom_getlong(argv));
    return true;
}

void dv_enable_setvalue(t_deviceviewer *x, t_symbol *, void *rowid, long argc, t_atom *argv) {
    t_devdisplay *r = live_row(x, rowid);
    long v = 0;
    if (!r || !chosen(argc, argv, v)) return;
    sysmidi_doportenable(r->port, v != 0);
    jdataview_redrawrow(x->dv, r);
}

void dv_abbrev_setvalue(t_deviceviewer *x, t_symbol *, void *rowid, long argc, t_atom *argv) {
    t_devdisplay *r = live_row(x, rowid);
    long v = 0;
    if (!r || !chosen(argc, argv, v) || v < 0 || v >= kAbbrevItems) return;
    r->port->abbrev = static_cast<short>(v);
    jdataview_redrawrow(x->dv, r);
}

void dv_offset_setvalue(t_deviceviewer *x, t_symbol *, void *rowid, long argc, t_atom *argv) {
    t_devdisplay *r = live_row(x, rowid);
    long v = 0;
    if (!r || !chosen(argc, argv, v) || v < 0 || v >= kOffsetItems) return;
    r->port->offset = static_cast<short>(16 * v);
    jdataview_redrawrow(x->dv, r);
}

// ---- the list box

// The window's last rectangle: its view leaves it in the patcher's
// "defrect" when it goes off the screen.
void remember_rect(t_object *window) {
    t_rect r{};
    if (!window || object_attr_get_rect(window, ms_sym("defrect"), &r) != 0) return;
    if (!(r.width > 0) || !(r.height > 0)) return;
    s_rect[0] = r.x;
    s_rect[1] = r.y;
    s_rect[2] = r.width;
    s_rect[3] = r.height;
}

void dv_newpatcherview(t_deviceviewer *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->b.b_ob); }

void dv_freepatcherview(t_deviceviewer *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

long dv_containersizechange(t_deviceviewer *x, double *width, double *height, double canvaswidth,
                            double canvasheight) {
    return jdataview_containersizechange(&x->b.b_ob, width, height, 1, 1, canvaswidth, canvasheight);
}

void dv_portdeleted(t_deviceviewer *x, t_sysmidi_port *port) {
    delete_port_row(x, port, 1);
}

void dv_outportdeleted(t_deviceviewer *x, t_sysmidi_port *port) {
    delete_port_row(x, port, 0);
}

t_kivo_err dv_notify(t_deviceviewer *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

void colour_of(const char *name, t_jrgba *c, t_jrgba fallback) {
    *c = fallback;
    jcolor_getcolor(ms_sym(name), c, nullptr);
}

t_jcolumn *add_column(t_deviceviewer *x, const char *name, const char *label, long width, long narrowest,
                      long widest) {
    t_jcolumn *c = jdataview_addcolumn(x->dv, ms_sym(name), nullptr);
    if (!c) return nullptr;
    jcolumn_setlabel(c, gensym(str_tr(label)));
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, narrowest);
    jcolumn_setmaxwidth(c, widest);
    jcolumn_setcelltextcolormsg(c, ms_sym("textcolor"));
    return c;
}

void make_columns(t_deviceviewer *x) {
    if (t_jcolumn *c = add_column(x, "kind", "Type", 50, 40, 80)) jcolumn_setcelltextstylemsg(c, ms_sym("textstyle"));
    if (t_jcolumn *c = add_column(x, "enable", "On", 29, 21, 50)) {
        jcolumn_setrowcomponentmsg(c, ms_sym("enable_rowcomponent"));
        jcolumn_setvaluemsg(c, ms_sym("enable_setvalue"), nullptr, nullptr);
    }
    if (t_jcolumn *c = add_column(x, "name", "Name", 180, 50, 280)) {
        jcolumn_sethideable(c, 1);
        jcolumn_setcelltextstylemsg(c, ms_sym("textstyle"));
    }
    if (t_jcolumn *c = add_column(x, "abbrev", "Abbrev", 60, 30, 140)) {
        jcolumn_sethideable(c, 1);
        jcolumn_setrowcomponentmsg(c, ms_sym("abbrev_rowcomponent"));
        jcolumn_setvaluemsg(c, ms_sym("abbrev_setvalue"), nullptr, nullptr);
        jcolumn_setcelltextstylemsg(c, ms_sym("textstyle"));
    }
    if (t_jcolumn *c = add_column(x, "offset", "Offset", 60, 30, 100)) {
        jcolumn_setrowcomponentmsg(c, ms_sym("offset_rowcomponent"));
        jcolumn_setvaluemsg(c, ms_sym("offset_setvalue"), nullptr, nullptr);
        jcolumn_setcelltextstylemsg(c, ms_sym("textstyle"));
    }
}

void *deviceviewer_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_deviceviewer *>(object_alloc(s_deviceviewer_class));
    if (!x) return nullptr;
    // Draw first inlet, no outline, inlets last, both sides grow.
    if (jbox_new(&x->b, 71, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    x->rowheight = 18;
    colour_of("inspector_background", &x->rowcolor1, {1, 1, 1, 1});
    colour_of("refbar_stripe2", &x->rowcolor2, {0.95, 0.95, 0.95, 1});
    colour_of("inspector_selectedrow", &x->selectcolor, {0.8, 0.85, 0.95, 1});
    colour_of("kivowindow_posttext", &x->textcolor, {0, 0, 0, 1});
    x->rows = linklist_new();
    attr_dictionary_process(x, d);

    x->dv = jdataview_new();
    jdataview_setclient(x->dv, &x->b.b_ob);
    make_columns(x);
    jdataview_setautosizeright(x->dv, 1);
    jdataview_setautosizebottom(x->dv, 1);
    jdataview_setheight(x->dv, static_cast<long>(x->rowheight));
    jdataview_setfontname(x->dv, jbox_get_fontname(&x->b.b_ob));
    jdataview_setfontsize(x->dv, jbox_get_fontsize(&x->b.b_ob));
    jdataview_setrowcolor1(x->dv, &x->rowcolor1);
    jdataview_setrowcolor2(x->dv, &x->rowcolor2);
    jdataview_setselectcolor(x->dv, &x->selectcolor);
    jdataview_setdragenabled(x->dv, 0);

    t_sysmidi *sm = sysmidi_getinstance();
    x->sysmidi = sm ? &sm->ob : nullptr;
    x->inports = sysmidi_getinports(sm);
    x->outports = sysmidi_getoutports(sm);
    add_rows(x, x->inports, 1);
    add_rows(x, x->outports, 0);
    jbox_ready(&x->b);
    return x;
}

void deviceviewer_free(t_deviceviewer *x) {
    if (s_setup && s_setup->viewer == &x->b.b_ob) s_setup->viewer = nullptr;
    if (x->dv) object_free(x->dv);
    x->dv = nullptr;
    if (x->rows) {
        const t_atom_long n = linklist_getsize(x->rows);
        for (t_atom_long i = 0; i < n; ++i)
            if (auto *r = static_cast<t_object *>(linklist_getindex(x->rows, i))) object_free(r);
        linklist_flags(x->rows, LINKLIST_FLAG_NOFREE);
        object_free(x->rows);
        x->rows = nullptr;
    }
    jbox_free(&x->b);
}

// ---- the controller

void midisetup_forget_window(t_midisetup *x) {
    if (!x->window) return;
    object_detach_byptr(&x->ob, x->window);
    x->window = nullptr;
    x->viewer = nullptr;
}

void midisetup_deferred_free(t_midisetup *x, t_symbol *, short, t_atom *) { object_free(x); }

t_kivo_err midisetup_notify(t_midisetup *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    if (msg == ms_sym("free") && sender && sender == x->window) {
        remember_rect(x->window);
        // The patcher is on its way out and still telling its clients:
        // the controller lets go of it now and goes itself once that is
        // done, and the next show builds both again.
        x->window = nullptr;
        x->viewer = nullptr;
        if (s_setup == x) s_setup = nullptr;
        defer_low(x, reinterpret_cast<t_deferfn>(midisetup_deferred_free), nullptr, 0, nullptr);
    }
    return KIVO_ERR_NONE;
}

void midisetup_free(t_midisetup *x) {
    if (s_setup == x) s_setup = nullptr;
    if (t_object *w = x->window) {
        midisetup_forget_window(x);
        object_free(w);
    }
}

t_object *make_window() {
    // Built as a dictionary, so a title of any length and with spaces is
    // kept whole.
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor 1 1 1 1 @presentation 0 @noedit 1",
                                         s_rect[0], s_rect[1], s_rect[2], s_rect[3]);
    if (!d) return nullptr;
    dictionary_appendsym(d, ms_sym("title"), gensym(str_tr("MIDI Setup")));
    dictionary_appendsym(d, ms_sym("toolbarid"), gensym(""));
    auto *p = jpatcher_new_lockedwindow(d);
    if (!p) return nullptr;
    return p;
}

t_object *make_viewer(t_object *window) {
    t_rect r{};
    object_attr_get_rect(window, ms_sym("rect"), &r);
    t_dictionary *box = dictionary_sprintf("@kivoclass deviceviewer @patching_rect %.6f %.6f %.6f %.6f "
                                           "@fontsize 14. @rowheight 21.",
                                           0.0, 0.0, r.width, r.height);
    if (!box) return nullptr;
    dictionary_appendsym(box, ms_sym("fontname"), gensym(systemfontname()));
    t_dictionary *wrap = dictionary_new();
    dictionary_appenddictionary(wrap, ms_sym("box"), &box->ob);
    t_object *made = newobject_fromdictionary(window, wrap);
    object_free(wrap);
    return made;
}

void *midisetup_new() {
    auto *x = static_cast<t_midisetup *>(object_alloc(s_midisetup_class));
    if (!x) return nullptr;
    x->window = make_window();
    x->viewer = nullptr;
    if (!x->window) return x;
    // A patcher not yet registered by name cannot be attached to.
    if (object_attach_byptr(&x->ob, x->window) != 0) object_attach_byptr_register(&x->ob, x->window, ms_sym("nobox"));
    x->viewer = make_viewer(x->window);
    if (!x->viewer)
        object_error(&x->ob, "could not make deviceviewer");
    return x;
}

t_deviceviewer *current_viewer() {
    return s_setup && s_setup->viewer ? reinterpret_cast<t_deviceviewer *>(s_setup->viewer) : nullptr;
}

} // namespace

extern "C" {

void midisetup_initclass(void) {
    if (s_midisetup_class) return;
    t_class *c = class_new("devdisplay", nullptr, nullptr, sizeof(t_devdisplay), nullptr, 0);
    class_addmethod(c, as_method(devdisplay_notify), "notify", AT_CANT, 0);
    class_register(ms_sym("nobox"), c);
    s_devdisplay_class = c;

    c = class_new("deviceviewer", as_method(deviceviewer_new), as_method(deviceviewer_free), sizeof(t_deviceviewer),
                  nullptr, AT_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x42000);
    class_addmethod(c, as_method(dv_getcelltext), "getcelltext", AT_CANT, 0);
    class_addmethod(c, as_method(dv_getcellvalue), "getcellvalue", AT_CANT, 0);
    class_addmethod(c, as_method(dv_getcellmenu), "getcellmenu", AT_CANT, 0);
    class_addmethod(c, as_method(dv_getrowcolor), "getrowcolor", AT_CANT, 0);
    class_addmethod(c, as_method(dv_textcolor), "textcolor", AT_CANT, 0);
    class_addmethod(c, as_method(dv_textstyle), "textstyle", AT_CANT, 0);
    class_addmethod(c, as_method(dv_checkbox_component), "enable_rowcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(dv_menu_component), "abbrev_rowcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(dv_menu_component), "offset_rowcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(dv_enable_setvalue), "enable_setvalue", AT_CANT, 0);
    class_addmethod(c, as_method(dv_abbrev_setvalue), "abbrev_setvalue", AT_CANT, 0);
    class_addmethod(c, as_method(dv_offset_setvalue), "offset_setvalue", AT_CANT, 0);
    class_addmethod(c, as_method(dv_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(dv_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(dv_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(dv_containersizechange), "containersizechange", AT_CANT, 0);
    class_addmethod(c, as_method(dv_portdeleted), "inportdeleted", AT_CANT, 0);
    class_addmethod(c, as_method(dv_outportdeleted), "outportdeleted", AT_CANT, 0);
    t_object *dv = attr_offset_new("dv", ms_sym("object"), 514, nullptr, nullptr,
                                   static_cast<long>(offsetof(t_deviceviewer, dv)));
    if (dv && class_addattr(c, dv) != KIVO_ERR_NONE) object_free(dv);
    t_object *rh = attr_offset_new("rowheight", ms_sym("float64"), 0, nullptr, nullptr,
                                   static_cast<long>(offsetof(t_deviceviewer, rowheight)));
    if (rh && class_addattr(c, rh) != KIVO_ERR_NONE) object_free(rh);
    class_attr_addattr_parse(c, "rowheight", "default", ms_sym("float64"), 0, "18");
    class_attr_addattr_parse(c, "patching_rect", "default", ms_sym("float64"), 0, "0. 0. 200. 200.");
    class_register(ms_sym("box"), c);
    s_deviceviewer_class = c;

    c = class_new("midisetup", as_method(midisetup_new), as_method(midisetup_free), sizeof(t_midisetup), nullptr, 0);
    class_addmethod(c, as_method(midisetup_notify), "notify", AT_CANT, 0);
    class_register(ms_sym("nobox"), c);
    s_midisetup_class = c;
}

void midisetup_show(void) {
    midisetup_initclass();
    const bool fresh = !s_setup;
    if (fresh) s_setup = static_cast<t_midisetup *>(midisetup_new());
    if (!s_setup || !s_setup->window) return;
    object_method(s_setup->window, ms_sym("vis"));
    // A new window may have been placed by the window system's cascade
    // rather than at its rectangle: it goes where it was last.
    if (t_object *view = fresh ? jpatcher_get_firstview(s_setup->window) : nullptr) {
        t_rect r{s_rect[0], s_rect[1], s_rect[2], s_rect[3]};
        object_attr_set_rect(view, ms_sym("rect"), &r);
    }
}

void midisetup_invalidate(void) {
    t_deviceviewer *x = current_viewer();
    if (!x || !x->dv) return;
    const t_atom_long n = linklist_getsize(x->rows);
    for (t_atom_long i = 0; i < n; ++i) jdataview_redrawrow(x->dv, linklist_getindex(x->rows, i));
    jbox_redraw(&x->b);
}

void midisetup_portdeleted(t_sysmidi_port *port, long input) {
    if (t_deviceviewer *x = current_viewer()) delete_port_row(x, port, input);
}

t_object *midisetup_getwindow(void) { return s_setup ? s_setup->window : nullptr; }
t_object *midisetup_getviewer(void) { return s_setup ? s_setup->viewer : nullptr; }

void midisetup_getrect(double rect[4]) {
    for (int i = 0; i < 4; ++i) rect[i] = s_rect[i];
}

void midisetup_close(void) {
    if (s_setup) object_free(s_setup);
}

} // extern "C"
