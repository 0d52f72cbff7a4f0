/*
 * The File Preferences window: the "filepreferences" controller (nobox),
 * its locked patcher and the "fpviewer" box in it, whose data view lists
 * the numbered search-path slots of the controller's owner, one row each.
 *
 * Invariants:
 * - Every slot is read and written through pathslot_* with the owner (null:
 *   the application's slots), never behind the slot store's back.
 * - A row id is the slot number itself; the rows are always 1 to r, so
 *   bringing the list in step only adds or deletes at the end.
 * - A controller owns its window (freeing it frees the window); when the
 *   window goes first the controller hears "free", tells its own clients
 *   "wclose" and forgets the window, and the next show builds a new one
 *   at 200 100 585 380.
 * - s_app is the controller without owner that the menu opens, or null;
 *   filepreferences_update refreshes it only.
 *
 * Main thread only.
 */
#include "objects/filepreferences_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/pathslots.h"
#include "kernel/obex_internal.h"
#include "kivo/jdataview.h"
#include "kivo/jpatcher.h"
#include "kivo/newobject.h"
#include "objects/objects_internal.h"
#include "patcher/jpatcher.h"
#include "prefs/translation.h"
#include "ui/jcolor_internal.h"
#include "ui/jdataview_internal.h"

// A named namespace around the file's own helpers: the unity build puts
// this file in one unit with others that have helpers of the same names.
namespace kivo_fileprefs {
namespace {

using kivo::obex::as_method;

// Symbols are interned, so one text always gives one pointer; the file compares columns, messages
// and class names with == on that basis.
t_symbol *fp_sym(const char *s) { return gensym(s); }

// ---- records

struct t_fpviewer {
    // The box header comes first, so a pointer to the box object can be cast to t_fpviewer, as
    // make_viewer and viewer_of do.
    t_jbox b;
    // Made in fpviewer_new after the attributes are read, freed in fpviewer_free; also readable as
    // the "dv" attribute.
    t_jdataview *dv; // owned
    // Seeded from named colours, then overridable as attributes; a set of any one goes through
    // fpv_colour_set, which pushes all three to the data view.
    double brgba[4], frgba[4], frgba2[4]; // first row, second row, selection
    // Given for each cell through the "textcolor" column message; fixed at creation.
    t_jrgba textcolor;
    // Read once, after attr_dictionary_process, into the data view's row height: the default is
    // 14, and make_viewer's dictionary gives 22.
    double rowheight;
    // Set by make_viewer only after the box exists, so while fpviewer_new runs it is null and the
    // box stands for the application's slots.
    t_object *owner; // the "filepreferences" that made it; not owned
};

struct t_filepreferences {
    // Object header first, so &x->ob and the struct pointer convert both ways, as impl_doshow and
    // the getters rely on.
    t_object ob;
    t_object *window; // the window's patcher; owned; null without a window
    // Cleared by fpviewer_free when it still points at that box, by forget_window and by
    // fp_notify.
    t_object *viewer; // the list box in the window; the window's
    // Passed unchanged to each pathslot_* call.
    t_object *owner;  // whose slots; null: the application's; not owned
    // Defaults to the translated "File Preferences"; settable as an attribute, and read only when
    // make_window builds a window.
    t_symbol *title;
};

// Both class pointers are set by impl_initclass; s_fp_class, set last, is also its guard against a
// second run.
t_class *s_fpviewer_class = nullptr;
t_class *s_fp_class = nullptr;
// Set by impl_showapp and cleared by fp_free, so a freed application controller is rebuilt on the
// next showapp.
t_filepreferences *s_app = nullptr; // not owned by anything; lives for the run
// Used twice: as the window's defrect in make_window, and by impl_doshow to put a fresh window
// back at this rectangle.
constexpr double kFpRect[4] = {200, 100, 585, 380};

// The class-name check keeps an owner of any other class, which the "owner" attribute could set,
// from being read as a controller.
t_filepreferences *controller_of(t_fpviewer *x) {
    return x && x->owner && object_classname(x->owner) == fp_sym("filepreferences")
               ? reinterpret_cast<t_filepreferences *>(x->owner)
               : nullptr;
}
// Without a controller the answer is null, i.e. the application's slots.
t_object *slot_owner(t_fpviewer *x) {
    t_filepreferences *fp = controller_of(x);
    return fp ? fp->owner : nullptr;
}
// make_viewer stores the unwrapped box object, so this cast gives back the t_fpviewer.
t_fpviewer *viewer_of(t_filepreferences *x) { return x ? reinterpret_cast<t_fpviewer *>(x->viewer) : nullptr; }

// Row ids carry the slot number in the pointer: row_of(3) is (void *)3 and slot_of turns it back
// into 3; a null id reads as slot 0, which no check here accepts.
long slot_of(void *rowid) { return static_cast<long>(reinterpret_cast<intptr_t>(rowid)); }
void *row_of(long slot) { return reinterpret_cast<void *>(static_cast<intptr_t>(slot)); }

bool is_col(t_symbol *col, const char *name) { return col == fp_sym(name); }

// A slot number that a row of ours could carry: 1 to the slot count.
bool live_slot(t_fpviewer *x, long slot) { return slot >= 1 && slot <= pathslot_getprefsize(slot_owner(x)); }

// The slot store alone decides; a read-only row gets no editing component, and each setvalue
// refuses it again.
bool readonly(t_fpviewer *x, long slot) { return pathslot_isreadonly(slot_owner(x), slot) != 0; }

// ---- keeping the list in step

void update_paths(t_filepreferences *x) {
    t_fpviewer *v = viewer_of(x);
    // Without a window or data view there is nothing to bring in step; impl_doshow calls this
    // again after building one.
    if (!v || !v->dv) return;
    const long n = pathslot_getprefsize(x->owner);
    const long r = jdataview_getnumrows(v->dv);
    // Rows are 1 to r, so with r = 3 and n = 5 rows 4 and 5 are added and each is scrolled into
    // view.
    if (r < n) {
        for (long i = r + 1; i <= n; ++i) {
            jdataview_addrow(v->dv, row_of(i));
            jdataview_showrow(v->dv, row_of(i));
        }
    } else if (r > n) {
        // Deleting from the top down, r = 5 and n = 3 removes rows 5 then 4, leaving rows 1 to 3
        // as they were.
        for (long i = r; i > n; --i) jdataview_deleterow(v->dv, row_of(i));
    } else {
        // Same count, but a name, path or flag may have changed, so each row is redrawn and its
        // cells asked for again.
        for (long i = 1; i <= n; ++i) jdataview_redrawrow(v->dv, row_of(i));
    }
}

// After an edit: an owner's list is brought in step here; the
// application's comes back through filepreferences_update.
void edited(t_fpviewer *x, long slot) {
    // An owner's edit may change the list's length, so the whole list is brought in step;
    // otherwise only the edited row is redrawn here, and the application's list is refreshed by
    // the update function that impl_initclass registers.
    t_filepreferences *fp = controller_of(x);
    if (fp && fp->owner && fp->window) update_paths(fp);
    else if (x->dv) jdataview_redrawrow(x->dv, row_of(slot));
}

// ---- data view client messages

void fpv_getcelltext(t_fpviewer *x, t_symbol *col, void *rowid, char *text, long size) {
    // No buffer to write into: nothing is done, not even the terminator.
    if (!text || size <= 0) return;
    const auto n = static_cast<size_t>(size);
    // An unknown column or a dead slot leaves the cell empty.
    text[0] = 0;
    const long slot = slot_of(rowid);
    // A row from a list that has since shrunk reads as empty rather than asking the store about a
    // missing slot.
    if (!live_slot(x, slot)) return;
    t_object *owner = slot_owner(x);
    t_symbol *s = nullptr;
    // snprintf truncates to the buffer: with size 3, slot 1234 shows as "12".
    if (is_col(col, "slot")) std::snprintf(text, n, "%ld", slot);
    else if (is_col(col, "name") && pathslot_getname(owner, slot, &s) == 0 && s) std::snprintf(text, n, "%s", s->name);
    else if (is_col(col, "path") && pathslot_getpath(owner, slot, &s) == 0 && s) std::snprintf(text, n, "%s", s->name);
}

void fpv_getcellvalue(t_fpviewer *x, t_symbol *col, void *rowid, long *count, t_atom *atoms) {
    // Without count there is no way to report how many atoms were written.
    if (!count) return;
    const long slot = slot_of(rowid);
    // count comes in as the room in atoms and goes out as the number written; no room or a dead
    // slot gives 0.
    if (!atoms || *count < 1 || !live_slot(x, slot)) {
        *count = 0;
        return;
    }
    if (is_col(col, "slot")) {
        atom_setlong(atoms, slot);
    } else if (is_col(col, "recursive")) {
        // Starts at 0, so a failing read shows the box unchecked.
        long flags = 0;
        pathslot_getflags(slot_owner(x), slot, &flags);
        // Bit 1 of the flags is the Subfolders box; fpv_recursive_setvalue writes the same bit.
        atom_setlong(atoms, flags & 1);
    } else {
        *count = 0;
        return;
    }
    *count = 1;
}

void fpv_getcellfiletypes(t_fpviewer *, t_symbol *col, void *, long *count, t_fourcc **types, char *allocated) {
    // Zeroed first, so each early return reports no types.
    if (count) *count = 0;
    if (!is_col(col, "path") || !count || !types) return;
    // A new array: the data view frees it.
    auto *t = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
    // On a failed allocation count stays 0 and nothing is handed over.
    if (!t) return;
    t[0] = KIVO_FOURCC('f', 'o', 'l', 'd');
    *types = t;
    *count = 1;
    // Marks the array as allocated, so the data view frees it.
    if (allocated) *allocated = 1;
}

void fpv_name_rowcomponent(t_fpviewer *x, t_symbol *, void *rowid, long *kind, long *options, t_symbol **) {
    // Read-only slots answer 0 for both kind and options, editable ones 2 and 1.
    const bool ro = readonly(x, slot_of(rowid));
    if (kind) *kind = ro ? 0 : 2;
    if (options) *options = ro ? 0 : 1;
}

void fpv_path_rowcomponent(t_fpviewer *x, t_symbol *, void *rowid, long *kind, long *options, t_symbol **) {
    // Same read-only split as the name column.
    const bool ro = readonly(x, slot_of(rowid));
    if (kind) *kind = ro ? 0 : 2;
    // One symbol, with a "choose" button that picks a folder.
    if (options) *options = ro ? 0 : 25;
}

void fpv_recursive_rowcomponent(t_fpviewer *, t_symbol *, void *, long *kind, long *options, t_symbol **) {
    // One answer for each row, read-only or not; fpv_recursive_setvalue refuses read-only slots.
    if (kind) *kind = 1;
    if (options) *options = 0;
}

// The symbol an edit gives; an empty text clears the cell to "<none>".
t_symbol *edited_symbol(long argc, t_atom *argv) {
    // A number or other non-symbol edit gives null, and the caller writes nothing.
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM) return nullptr;
    t_symbol *s = atom_getsym(argv);
    return s && s->name[0] ? s : fp_sym("<none>");
}

void fpv_name_setvalue(t_fpviewer *x, t_symbol *, void *rowid, long argc, t_atom *argv) {
    const long slot = slot_of(rowid);
    t_symbol *s = edited_symbol(argc, argv);
    // A null edit, a row past the slot count or a read-only slot ends here with nothing written.
    if (!s || !live_slot(x, slot) || readonly(x, slot)) return;
    pathslot_setname(slot_owner(x), slot, s);
    // The slot store has the new name before the redraw, so the cell shows it.
    edited(x, slot);
}

void fpv_path_setvalue(t_fpviewer *x, t_symbol *, void *rowid, long argc, t_atom *argv) {
    const long slot = slot_of(rowid);
    t_symbol *s = edited_symbol(argc, argv);
    // The same refusals as for the name.
    if (!s || !live_slot(x, slot) || readonly(x, slot)) return;
    pathslot_setpath(slot_owner(x), slot, s);
    edited(x, slot);
}

void fpv_recursive_setvalue(t_fpviewer *x, t_symbol *, void *rowid, long argc, t_atom *argv) {
    const long slot = slot_of(rowid);
    // argc is checked before argv is read.
    if (argc < 1 || !argv || !live_slot(x, slot) || readonly(x, slot)) return;
    // Both readings are tried, so a float 0.5, which reads as long 0, still turns the box on.
    const long on = atom_getlong(argv) != 0 || atom_getfloat(argv) != 0 ? 1 : 0;
    long flags = 0;
    // Read, change, write keeps the other bits: flags 6 with on 1 becomes 7, flags 7 with on 0
    // becomes 6.
    pathslot_getflags(slot_owner(x), slot, &flags);
    pathslot_setflags(slot_owner(x), slot, (flags & ~1L) | on);
    edited(x, slot);
}

void fpv_columnclue(t_fpviewer *, t_symbol *col, t_symbol **cls, t_symbol **key) {
    // Header clues are looked up under the window's class with the column name as key.
    if (cls) *cls = fp_sym("filepreferenceswindow");
    if (key) *key = col;
}

void fpv_cellclue(t_fpviewer *, t_symbol *col, void *, char **title, char **text, char *ismessage, char *) {
    // Symbol names live for the run: the clue window may keep them.
    if (title) *title = const_cast<char *>(fp_sym("filepreferenceswindow")->name);
    // The column's name text, or an empty literal for a null column; both live for the run.
    if (text) *text = const_cast<char *>(col ? col->name : "");
    if (ismessage) *ismessage = 1;
}

void fpv_textcolor(t_fpviewer *x, t_symbol *, void *, t_jrgba *c) {
    // One colour for each cell, set at creation.
    if (c) *c = x->textcolor;
}

// Double-clicks are taken and ignored.
void fpv_doubleclick(t_fpviewer *, t_symbol *, void *, long, long) {}

// Each patcher view that shows the box gets the data view shown in it; fpv_freepatcherview undoes
// this per view.
void fpv_newpatcherview(t_fpviewer *x, t_object *view) { jdataview_patchervis(x->dv, view, &x->b.b_ob); }

void fpv_freepatcherview(t_fpviewer *x, t_object *view) { jdataview_patcherinvis(x->dv, view); }

long fpv_containersizechange(t_fpviewer *x, double *width, double *height, double cw, double ch) {
    // Size changes of the enclosing window go to the data view helper, which reports through width
    // and height.
    return jdataview_containersizechange(&x->b.b_ob, width, height, 1, 1, cw, ch);
}

t_kivo_err fpv_notify(t_fpviewer *x, t_symbol *s, t_symbol *msg, void *sender, void *data) {
    // Notifications get the box's default handling.
    return jbox_notify(&x->b.b_ob, s, msg, sender, data);
}

t_jrgba rgba_of(const double c[4]) { return t_jrgba{c[0], c[1], c[2], c[3]}; }

// All three arrays are pushed together, so changing one colour rewrites the others as they stand.
void apply_colours(t_fpviewer *x) { kivo::ui::jdataview_setrowcolours(x->dv, x->brgba, x->frgba, x->frgba2); }

t_kivo_err fpv_colour_set(t_fpviewer *x, t_object *attr, long argc, t_atom *argv) {
    // The attribute is written first, then the colours pushed even if the write failed; its error
    // is still returned.
    const t_kivo_err e = jgraphics_attr_setrgba(&x->b.b_ob, attr, argc, argv);
    apply_colours(x);
    return e;
}

void named_colour(const char *name, double out[4], t_jrgba fallback) {
    // The fallback is used when the name is not known.
    const t_jrgba c = jcolor_named(name, fallback);
    out[0] = c.red, out[1] = c.green, out[2] = c.blue, out[3] = c.alpha;
}

t_jcolumn *add_column(t_fpviewer *x, const char *name, const char *label, long width, long narrowest, long widest) {
    // The column's key is the symbol later passed as col to each cell message, so these names must
    // match the is_col checks.
    t_jcolumn *c = jdataview_addcolumn(x->dv, fp_sym(name), nullptr);
    if (!c) return nullptr;
    jcolumn_setlabel(c, gensym(str_tr(label)));
    jcolumn_setwidth(c, width);
    jcolumn_setminwidth(c, narrowest);
    jcolumn_setmaxwidth(c, widest);
    // All columns share one clue message and one text-colour message.
    jcolumn_setcellcluemsg(c, fp_sym("cellclue"));
    jcolumn_setcelltextcolormsg(c, fp_sym("textcolor"));
    return c;
}

void make_columns(t_fpviewer *x) {
    // Width 35, kept between 20 and 100; with no value message its edits do not come back.
    if (t_jcolumn *c = add_column(x, "slot", "#", 35, 20, 100)) jcolumn_setnumeric(c, 1);
    // The name column may be hidden by the user.
    if (t_jcolumn *c = add_column(x, "name", "Name", 120, 35, 250)) {
        jcolumn_sethideable(c, 1);
        jcolumn_setrowcomponentmsg(c, fp_sym("name_rowcomponent"));
        jcolumn_setvaluemsg(c, fp_sym("name_setvalue"), nullptr, nullptr);
    }
    if (t_jcolumn *c = add_column(x, "path", "Path", 350, 35, 1000)) {
        jcolumn_setrowcomponentmsg(c, fp_sym("path_rowcomponent"));
        jcolumn_setvaluemsg(c, fp_sym("path_setvalue"), nullptr, nullptr);
    }
    if (t_jcolumn *c = add_column(x, "recursive", "Subfolders", 60, 20, 100)) {
        jcolumn_setnumeric(c, 1);
        jcolumn_setrowcomponentmsg(c, fp_sym("recursive_rowcomponent"));
        jcolumn_setvaluemsg(c, fp_sym("recursive_setvalue"), nullptr, nullptr);
    }
    // Header clues go to fpv_columnclue.
    jdataview_setcolumnheadercluemsg(x->dv, fp_sym("columnclue"));
}

void *fpviewer_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    // Boxes are made from a dictionary only; without one no object is made.
    if (!d) return nullptr;
    auto *x = static_cast<t_fpviewer *>(object_alloc(s_fpviewer_class));
    if (!x) return nullptr;
    // A non-zero answer from jbox_new means the box failed and the object is freed.
    if (jbox_new(&x->b, 71, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    // Defaults come before attr_dictionary_process, so the dictionary's rowheight, fontsize and
    // colours override them.
    x->rowheight = 14;
    named_colour("inspector_background", x->brgba, {1, 1, 1, 1});
    named_colour("refbar_stripe2", x->frgba, {0.95, 0.95, 0.95, 1});
    named_colour("inspector_selectedrow", x->frgba2, {0.8, 0.85, 0.95, 1});
    double text[4];
    named_colour("kivowindow_posttext", text, {0, 0, 0, 1});
    x->textcolor = rgba_of(text);
    attr_dictionary_process(x, d);

    // Made after the attributes are read, so the row height, font and colours below are the
    // dictionary's.
    x->dv = jdataview_new();
    // The data view sends its cell and edit messages to this box.
    jdataview_setclient(x->dv, &x->b.b_ob);
    make_columns(x);
    jdataview_setautosizeright(x->dv, 1);
    jdataview_setautosizebottom(x->dv, 1);
    jdataview_setautosizerightcolumn(x->dv, 1);
    // Truncated to whole points: 22.0 gives 22, 14.5 would give 14.
    jdataview_setheight(x->dv, static_cast<long>(x->rowheight));
    jdataview_setfontname(x->dv, jbox_get_fontname(&x->b.b_ob));
    jdataview_setfontsize(x->dv, jbox_get_fontsize(&x->b.b_ob));
    apply_colours(x);
    jdataview_setdragenabled(x->dv, 0);
    // Several rows may be selected, but the commands act on first_selected alone.
    jdataview_setcanselectmultiple(x->dv, 1);
    jbox_ready(&x->b);
    return x;
}

void fpviewer_free(t_fpviewer *x) {
    // Only a controller still pointing at this box is cleared, so it holds no pointer to a freed
    // box.
    if (t_filepreferences *fp = controller_of(x))
        if (fp->viewer == &x->b.b_ob) fp->viewer = nullptr;
    if (x->dv) object_free(x->dv);
    x->dv = nullptr;
    jbox_free(&x->b);
}

// ---- the controller

t_object *make_window(t_filepreferences *x) {
    // Built as a dictionary, so a title of any length and with spaces is
    // kept whole.
    t_dictionary *d = dictionary_sprintf("@defrect %.6f %.6f %.6f %.6f @bgcolor 1. 1. 1. 1. @presentation 0 @noedit 1",
                                         kFpRect[0], kFpRect[1], kFpRect[2], kFpRect[3]);
    // Without the dictionary no window is made and make_patcher stops.
    if (!d) return nullptr;
    // The controller's title if set, else the translated default.
    dictionary_appendsym(d, fp_sym("title"), x->title ? x->title : gensym(str_tr("File Preferences")));
    // The same name serves as clue class in fpv_columnclue and fpv_cellclue.
    dictionary_appendsym(d, fp_sym("toolbarid"), fp_sym("filepreferenceswindow"));
    // A locked window, not editable, as @noedit also asks.
    auto *p = jpatcher_new_lockedwindow(d);
    if (!p) return nullptr;
    return p;
}

t_object *make_viewer(t_filepreferences *x) {
    // Zeroed, so a failed read gives a box of size 0 at the origin.
    t_rect r{};
    object_attr_get_rect(x->window, fp_sym("rect"), &r);
    // The box starts at 0 0 and fills the window's rectangle.
    t_dictionary *box = dictionary_sprintf("@kivoclass fpviewer @patching_rect %.6f %.6f %.6f %.6f "
                                           "@fontsize 14. @rowheight 22.",
                                           0.0, 0.0, r.width, r.height);
    if (!box) return nullptr;
    // The system font, appended as a symbol so a name with spaces is kept whole.
    dictionary_appendsym(box, fp_sym("fontname"), gensym(systemfontname()));
    t_dictionary *wrap = dictionary_new();
    // newobject_fromdictionary takes the box under the key "box".
    dictionary_appenddictionary(wrap, fp_sym("box"), &box->ob);
    t_object *made = newobject_fromdictionary(x->window, wrap);
    object_free(wrap);
    if (made) {
        // What comes back may be the box wrapper; its object is the t_fpviewer, and when there is
        // none the result is used as it is.
        if (t_object *o = jbox_get_object(made)) made = o;
        // The owner link is what makes controller_of and slot_owner see this controller's slots.
        reinterpret_cast<t_fpviewer *>(made)->owner = &x->ob;
    }
    return made;
}

void make_patcher(t_filepreferences *x) {
    x->window = make_window(x);
    // Cleared before any attempt, so a failure leaves no viewer from an old window.
    x->viewer = nullptr;
    if (!x->window) return;
    // A patcher not yet registered by name cannot be attached to.
    if (object_attach_byptr(&x->ob, x->window) != 0) object_attach_byptr_register(&x->ob, x->window, fp_sym("nobox"));
    x->viewer = make_viewer(x);
    // The window is still kept; update_paths then finds no viewer and does nothing.
    if (!x->viewer) object_error(&x->ob, "could not make fpviewer");
}

void forget_window(t_filepreferences *x) {
    if (!x->window) return;
    // Detached before the pointer is dropped, so the window's later notices stop coming here.
    object_detach_byptr(&x->ob, x->window);
    x->window = nullptr;
    x->viewer = nullptr;
}

// Made by object_new with one pointer, the owner (null for the
// application's slots).
void *fp_new(t_object *owner) {
    auto *x = static_cast<t_filepreferences *>(object_alloc(s_fp_class));
    if (!x) return nullptr;
    x->window = nullptr;
    x->viewer = nullptr;
    // Not retained; the caller keeps it alive.
    x->owner = owner;
    // Same default as make_window's, set here so the attribute reads a title from the start.
    x->title = gensym(str_tr("File Preferences"));
    return x;
}

void fp_free(t_filepreferences *x) {
    // Clearing the static lets impl_showapp build a new application controller later.
    if (s_app == x) s_app = nullptr;
    // The window is detached first, so its own "free" notice does not come back into fp_notify
    // while it is freed.
    if (t_object *w = x->window) {
        forget_window(x);
        object_free(w);
    }
}

t_kivo_err fp_notify(t_filepreferences *x, t_symbol *, t_symbol *msg, void *sender, void *) {
    // Only a "free" from this controller's own window counts; other senders and messages are
    // ignored.
    if (msg == fp_sym("free") && sender && sender == x->window) {
        // The patcher is on its way out and still telling its clients: let
        // go of it now; the next show builds another.
        x->window = nullptr;
        x->viewer = nullptr;
        // Tells this controller's own clients that the window has closed.
        object_notify(&x->ob, fp_sym("wclose"), nullptr);
    }
    return KIVO_ERR_NONE;
}

// The first selected slot, or 0 for none.
long first_selected(t_filepreferences *x) {
    t_fpviewer *v = viewer_of(x);
    if (!v || !v->dv) return 0;
    // The selected row ids are read from the data view, and the array is freed here once its first
    // entry is read.
    void **rows = jdataview_getselectedrows(v->dv);
    if (!rows) return 0;
    // A null first entry means nothing is selected, giving 0.
    const long slot = rows[0] ? slot_of(rows[0]) : 0;
    std::free(rows);
    return slot;
}

void answer(t_atom *rv, long v) {
    if (rv) atom_setlong(rv, v);
}

t_kivo_err cmd_addpath(t_filepreferences *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // One past the count: with 4 slots the new one is slot 5.
    const long slot = pathslot_getprefsize(x->owner) + 1;
    // No folder and no label: the owner chooses its defaults.
    const long err = pathslot_addslot(x->owner, slot, nullptr, 1, nullptr, 0);
    // An owner's list is brought in step here; the application's comes back through the update
    // function.
    if (x->owner && x->window) update_paths(x);
    // The store's error is the answer, and non-zero also makes the command fail.
    answer(rv, err);
    return err ? KIVO_ERR_GENERIC : KIVO_ERR_NONE;
}

t_kivo_err cmd_removepath(t_filepreferences *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // With several rows selected, only the first is removed.
    const long slot = first_selected(x);
    // No selection or a read-only slot: answer -1 and fail, touching nothing.
    if (slot < 1 || pathslot_isreadonly(x->owner, slot)) {
        answer(rv, -1);
        return KIVO_ERR_GENERIC;
    }
    // An owner's slot is removed outright; the command succeeds and the answer carries the store's
    // error.
    if (x->owner) {
        const long err = pathslot_removeslot(x->owner, slot);
        if (x->window) update_paths(x);
        answer(rv, err);
        return KIVO_ERR_NONE;
    }
    // The application's slots are cleared in place rather than removed.
    t_symbol *path = nullptr, *label = nullptr;
    long flags = 0;
    // Path, label and flags are read before the path is cleared, so a middle slot keeps its label
    // and flags.
    pathslot_getpath(nullptr, slot, &path);
    pathslot_getname(nullptr, slot, &label);
    pathslot_getflags(nullptr, slot, &flags);
    t_symbol *none = fp_sym("<none>");
    // Clearing the folder also takes it off the search path.
    if (path && path != none) pathslot_setpath(nullptr, slot, none);
    t_fpviewer *v = viewer_of(x);
    if (slot == pathslot_getprefsize(nullptr)) {
        if (v && v->dv) jdataview_deleterow(v->dv, row_of(slot));
        path_setprefstring(1, slot, none, 0, none, 0);
    } else {
        path_setprefstring(1, slot, none, flags, label ? label : none, 0);
        if (v && v->dv) jdataview_redrawrow(v->dv, row_of(slot));
    }
    answer(rv, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err cmd_listpaths(t_filepreferences *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // The list text comes as a handle, null if there is none.
    t_handle h = pathslot_listpaths(x->owner);
    // A text window to show the list in.
    auto *ed = static_cast<t_object *>(object_new(fp_sym("nobox"), fp_sym("jed"), nullptr, 0));
    if (ed) {
        object_attr_setchar(ed, fp_sym("scratch"), 1);
        // An empty text when there is no list.
        object_method(ed, fp_sym("settext"), h && *h ? *h : "", fp_sym("utf-8"));
        object_attr_setsym(ed, fp_sym("title"), gensym(str_tr("Path List")));
    }
    // The handle is freed after settext has been sent.
    if (h) sysmem_freehandle(h);
    // Answer and error depend only on whether the text window was made.
    answer(rv, ed ? 0 : -1);
    return ed ? KIVO_ERR_NONE : KIVO_ERR_GENERIC;
}

t_kivo_err cmd_revealinfinder(t_filepreferences *x, t_symbol *, long, t_atom *, t_atom *rv) {
    // Acts on the first selected slot only.
    const long slot = first_selected(x);
    if (slot < 1) {
        answer(rv, -1);
        return KIVO_ERR_GENERIC;
    }
    t_symbol *path = nullptr;
    pathslot_getpath(x->owner, slot, &path);
    // Set before the checks, so a slot with no folder answers 0 and the command succeeds without
    // revealing anything.
    answer(rv, 0);
    if (!path || !path->name[0] || path == fp_sym("<none>")) return KIVO_ERR_NONE;
    short folder = 0, parent = 0;
    char file[KIVO_FILENAME_MAX] = "", name[KIVO_FILENAME_MAX] = "";
    // A path that does not resolve to a folder fails with answer -1.
    if (path_frompathname(path->name, &folder, file) != 0) {
        object_error(&x->ob, "%s: no such folder", path->name);
        answer(rv, -1);
        return KIVO_ERR_GENERIC;
    }
    // The folder is shown in its parent; a root has none and is shown itself.
    if (file[0] || path_getname(folder, name, &parent) != 0 || !parent) {
        parent = folder;
        std::snprintf(name, sizeof name, "%s", file);
    }
    // A workspace object is made just for this call and freed right after.
    auto *ws = static_cast<t_object *>(object_new(fp_sym("nobox"), fp_sym("workspace")));
    if (!ws) return KIVO_ERR_NONE;
    // The parent folder number travels as a pointer-sized integer.
    object_method(ws, fp_sym("revealinfinder"), reinterpret_cast<void *>(static_cast<intptr_t>(parent)), name);
    object_free(ws);
    return KIVO_ERR_NONE;
}

// Adding a slot is always offered.
long en_always(t_filepreferences *, t_symbol *) { return 1; }
// Same test cmd_removepath makes before acting.
long en_removepath(t_filepreferences *x, t_symbol *) {
    const long slot = first_selected(x);
    return slot >= 1 && !pathslot_isreadonly(x->owner, slot) ? 1 : 0;
}
// Listing is offered only when there is at least one slot.
long en_listpaths(t_filepreferences *x, t_symbol *) { return pathslot_getprefsize(x->owner) != 0 ? 1 : 0; }
// Reveal needs a selected slot.
long en_selected(t_filepreferences *x, t_symbol *) { return first_selected(x) >= 1 ? 1 : 0; }

long fp_updatecommand(t_filepreferences *x, t_symbol *command, long *flag) {
    method m = nullptr;
    // A command without an enabler gives 0 and leaves flag alone.
    if (object_getenabler(&x->ob, command, &m) != KIVO_ERR_NONE || !m) return 0;
    // flag set to 1 marks that this controller answered for the command.
    if (flag) *flag = 1;
    return object_commandenabled(&x->ob, command);
}

} // namespace

// The header's functions, called from the C-linkage wrappers below.

void impl_initclass(void) {
    // s_fp_class is set only after both classes are registered, so a second call returns here.
    if (s_fp_class) return;
    // AT_GIMME passes the box's arguments, which fpviewer_new searches for its dictionary.
    t_class *c = class_new("fpviewer", as_method(fpviewer_new), as_method(fpviewer_free), sizeof(t_fpviewer), nullptr,
                           AT_GIMME, 0);
    c->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(c, 0x42000);
    // The data view calls its client by these names; the column messages must match those set in
    // make_columns.
    class_addmethod(c, as_method(fpv_getcelltext), "getcelltext", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_getcellvalue), "getcellvalue", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_getcellfiletypes), "getcellfiletypes", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_name_rowcomponent), "name_rowcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_path_rowcomponent), "path_rowcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_recursive_rowcomponent), "recursive_rowcomponent", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_name_setvalue), "name_setvalue", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_path_setvalue), "path_setvalue", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_recursive_setvalue), "recursive_setvalue", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_columnclue), "columnclue", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_cellclue), "cellclue", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_textcolor), "textcolor", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_doubleclick), "doubleclick", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_newpatcherview), "newpatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_freepatcherview), "freepatcherview", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_containersizechange), "containersizechange", AT_CANT, 0);
    class_addmethod(c, as_method(fpv_notify), "notify", AT_CANT, 0);
    t_object *a = attr_offset_new("dv", fp_sym("object"), 514, nullptr, nullptr,
                                  static_cast<long>(offsetof(t_fpviewer, dv)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    // The three colour attributes share one setter and the same style, differing only by field.
    const struct {
        const char *name;
        size_t offset;
    } colours[] = {{"brgba", offsetof(t_fpviewer, brgba)},
                   {"frgba", offsetof(t_fpviewer, frgba)},
                   {"frgba2", offsetof(t_fpviewer, frgba2)}};
    for (const auto &col : colours) {
        a = attr_offset_array_new(col.name, fp_sym("float64"), 4, 0, nullptr, as_method(fpv_colour_set), 0,
                                  static_cast<long>(col.offset));
        // When the attribute cannot be added it is freed and its style and paint settings are
        // skipped.
        if (a && class_addattr(c, a) != KIVO_ERR_NONE) {
            object_free(a);
            continue;
        }
        class_attr_addattr_parse(c, col.name, "style", fp_sym("symbol"), 0, "rgba");
        class_attr_addattr_parse(c, col.name, "paint", fp_sym("long"), 0, "1");
    }
    a = attr_offset_new("rowheight", fp_sym("float64"), 0, nullptr, nullptr,
                        static_cast<long>(offsetof(t_fpviewer, rowheight)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    // The default matches the 14 set in fpviewer_new.
    class_attr_addattr_parse(c, "rowheight", "default", fp_sym("float64"), 0, "14");
    a = attr_offset_new("owner", fp_sym("object"), 512, nullptr, nullptr,
                        static_cast<long>(offsetof(t_fpviewer, owner)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    // Boxes made without a rect are 200 by 200 at the origin.
    class_attr_addattr_parse(c, "patching_rect", "default", fp_sym("float64"), 0, "0. 0. 200. 200.");
    // Registered as a box class, so make_viewer can build it from a dictionary.
    class_register(fp_sym("box"), c);
    s_fpviewer_class = c;

    // AT_CANT: fp_new is handed the owner pointer directly by object_new.
    c = class_new("filepreferences", as_method(fp_new), as_method(fp_free), sizeof(t_filepreferences), nullptr,
                  AT_CANT, 0);
    class_addmethod(c, as_method(fp_notify), "notify", AT_CANT, 0);
    class_addmethod(c, as_method(fp_updatecommand), "updatecommand", AT_CANT, 0);
    struct Command {
        const char *name;
        t_kivo_err (*fn)(t_filepreferences *, t_symbol *, long, t_atom *, t_atom *);
        long (*enabler)(t_filepreferences *, t_symbol *);
    };
    // Each command is paired with the enabler that fp_updatecommand reaches through
    // object_commandenabled.
    static const Command commands[] = {
        {"addpath", cmd_addpath, en_always},
        {"removepath", cmd_removepath, en_removepath},
        {"listpaths", cmd_listpaths, en_listpaths},
        {"revealinfinder", cmd_revealinfinder, en_selected},
    };
    // Both pointers are cast through a plain function pointer to the generic method type.
    for (const Command &cmd : commands)
        class_addcommand(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(cmd.fn)),
                         reinterpret_cast<method>(reinterpret_cast<void (*)()>(cmd.enabler)), nullptr,
                         fp_sym(cmd.name));
    a = attr_offset_new("owner", fp_sym("object"), 512, nullptr, nullptr,
                        static_cast<long>(offsetof(t_filepreferences, owner)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    a = attr_offset_new("title", fp_sym("symbol"), 0, nullptr, nullptr,
                        static_cast<long>(offsetof(t_filepreferences, title)));
    if (a && class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
    // Registered without a box, as the controller lives outside any patcher.
    class_register(fp_sym("nobox"), c);
    s_fp_class = c;

    // The slot store calls filepreferences_update after changes, which refreshes the application
    // controller's list only.
    pathslot_setupdatefn(filepreferences_update);
}

void impl_doshow(t_object *o) {
    // Other objects are ignored, so the casts below see a filepreferences.
    if (!o || object_classname(o) != fp_sym("filepreferences")) return;
    auto *x = reinterpret_cast<t_filepreferences *>(o);
    // Noted before building, so only a window made by this call is moved to kFpRect.
    const bool fresh = !x->window;
    if (fresh) make_patcher(x);
    // Building may have failed; then nothing is shown.
    if (!x->window) return;
    object_method(x->window, fp_sym("vis"));
    if (t_object *view = jpatcher_get_firstview(x->window)) {
        // The view's owner is set to this controller on each show.
        object_attr_setobj(view, fp_sym("owner"), &x->ob);
        // A new window may have been placed by the window system's
        // cascade rather than at its rectangle.
        if (fresh) {
            t_rect r{kFpRect[0], kFpRect[1], kFpRect[2], kFpRect[3]};
            object_attr_set_rect(view, fp_sym("rect"), &r);
        }
    }
    // Run on each show, so a window brought back up picks up slot changes made while it was
    // hidden.
    update_paths(x);
}

void impl_update(void) {
    // Nothing to refresh without an application controller that has a window.
    if (s_app && s_app->window) update_paths(s_app);
}

void impl_showapp(void) {
    // Makes sure both classes exist before the controller is created.
    impl_initclass();
    // The application controller is made once and kept until freed.
    if (!s_app) s_app = static_cast<t_filepreferences *>(object_new(fp_sym("nobox"), fp_sym("filepreferences"), nullptr));
    impl_doshow(&s_app->ob);
}

t_object *impl_getwindow(t_object *x) {
    return x ? reinterpret_cast<t_filepreferences *>(x)->window : nullptr;
}
t_object *impl_getviewer(t_object *x) {
    return x ? reinterpret_cast<t_filepreferences *>(x)->viewer : nullptr;
}
// Null until impl_showapp first runs, and again after the controller is freed.
t_object *impl_getapp(void) { return s_app ? &s_app->ob : nullptr; }

} // namespace kivo_fileprefs

extern "C" {

// C-linkage entry points that forward to the functions inside the namespace.
void filepreferences_initclass(void) { kivo_fileprefs::impl_initclass(); }
void filepreferences_doshow(t_object *x) { kivo_fileprefs::impl_doshow(x); }
void filepreferences_update(void) { kivo_fileprefs::impl_update(); }
void filepreferences_showapp(void) { kivo_fileprefs::impl_showapp(); }
t_object *filepreferences_getwindow(t_object *x) { return kivo_fileprefs::impl_getwindow(x); }
t_object *filepreferences_getviewer(t_object *x) { return kivo_fileprefs::impl_getviewer(x); }
t_object *filepreferences_getapp(void) { return kivo_fileprefs::impl_getapp(); }

} // extern "C"
