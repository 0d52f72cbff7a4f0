/*
 * The common box attributes: their getters and setters, the operations
 * behind them (scripting name, background, ignore-click, presentation,
 * description), the box's place in the patcher's drawing order, and the
 * exported box accessors.
 *
 * Setters answer 0, or -1 for input they cannot use (nothing is posted:
 * the attribute interface reports). Getters follow the get contract of
 * kivo/attr.h and answer -1 when they cannot allocate.
 */
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "boxes/jbox_internal.h"
#include "kernel/interned.h"
#include "kivo/attr.h"
#include "kernel/classhelp.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dispatch.h"
#include "kivo/inout.h"
#include "kivo/registry.h"
#include "kivo/obex.h"
#include "kivo/sysmem.h"
#include "patcher/jpatcher.h"
#include "patcher/patcher_model.h"
#include "prefs/styles.h"

namespace {

using kivo::classhelp::M;
using kivo::classhelp::sym;

// The empty symbol, interned once: asked for by every box of a write.

t_jbox *B(t_object *x) { return jbox_cast(x); }

// Makes sure *av can hold n atoms. When the caller's array is missing or shorter than n, a new one
// of n atoms is allocated from sysmem, with at least one atom so a count of zero still yields a
// pointer; the caller's old array is not freed here. *ac is then set to n. For example, *ac=2 and
// n=4 gives a new 4-atom array, while *ac=4 and n=1 reuses the caller's array and sets *ac to 1.
// Null out-parameters or a failed allocation give false.
bool room(long *ac, t_atom **av, long n) {
    if (!ac || !av) return false;
    if (*ac < n || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom) * (n > 0 ? n : 1)));
        if (!*av) return false;
    }
    *ac = n;
    return true;
}
// Answers one symbol. A null symbol becomes the empty symbol, so the caller always receives a
// symbol atom.
t_kivo_err ret_sym(long *ac, t_atom **av, t_symbol *s) {
    if (!room(ac, av, 1)) return -1;
    atom_setsym(*av, s ? s : KSYM(""));
    return 0;
}
// Answers one object atom. A null object is stored as it is, not refused.
t_kivo_err ret_obj(long *ac, t_atom **av, t_object *o) {
    if (!room(ac, av, 1)) return -1;
    atom_setobj(*av, o);
    return 0;
}
// Answers one long. It is used for counts, where a missing box has already been turned into 0 by
// the caller.
t_kivo_err ret_long(long *ac, t_atom **av, t_atom_long v) {
    if (!room(ac, av, 1)) return -1;
    atom_setlong(*av, v);
    return 0;
}

// Announces a change to the box's patcher under the name `what`. A box with no patcher yet, such
// as one still being built, announces nothing.
void notify(t_jbox *b, const char *what) {
    if (b && b->b_patcher) jpatcher_boxnotify(b->b_patcher, &b->b_ob, sym(what));
}

// Reads the first atom as a flag: any nonzero number gives 1, and no atoms or a null array gives
// 0. For example, 5 gives 1 and an empty list gives 0.
unsigned char onoff(long ac, t_atom *av) { return ac > 0 && av && atom_getlong(av) != 0 ? 1 : 0; }

// A copy of a text the box owns; the old one goes.
void store_text(char **slot, const char *s) {
    // The old text is freed before the new copy is allocated. A null `s` stores an empty string
    // rather than null. If the allocation fails the slot is left null, and the getters then answer
    // "".
    if (*slot) sysmem_freeptr(*slot);
    size_t n = s ? std::strlen(s) : 0;
    *slot = static_cast<char *>(sysmem_newptr(static_cast<long>(n + 1)));
    if (*slot) {
        if (n) std::memcpy(*slot, s, n);
        (*slot)[n] = 0;
    }
}

// The font and colour setters set the value on the box itself: from then on
// it no longer follows the style.
void set_locally(t_jbox *b, t_symbol *attrname) {
    // Clears the inherited mark for the attribute on the box itself, so a later style change no
    // longer overrides the value set here.
    object_attr_setinherited(&b->b_ob, attrname, 0, 0);
}

// ---- rectangles

t_kivo_err rect_set(t_object *x, t_object *attr, long ac, t_atom *av) {
    // "rect" has no storage of its own. It writes the same values into both rectangles,
    // presentation first. It then sends attr_modified with each named attribute, so listeners of
    // presentation_rect and patching_rect see the change even though they were not set directly.
    t_jbox *b = B(x);
    if (!b || !attr) return -1;
    jbox_setrect_fromatoms(b, KSYM("presentation_rect"), ac, av);
    object_notify(x, _sym(attr_modified), object_attr_get(x, KSYM("presentation_rect")));
    jbox_setrect_fromatoms(b, KSYM("patching_rect"), ac, av);
    object_notify(x, _sym(attr_modified), object_attr_get(x, KSYM("patching_rect")));
    return 0;
}
// The attribute's own name picks the rectangle, so this one setter serves both presentation_rect
// and patching_rect.
t_kivo_err namedrect_set(t_object *x, t_object *attr, long ac, t_atom *av) {
    t_jbox *b = B(x);
    if (!b || !attr) return -1;
    jbox_setrect_fromatoms(b, attr_getname(reinterpret_cast<t_attr *>(attr)), ac, av);
    return 0;
}
t_kivo_err position_set(t_object *x, t_object *attr, long ac, t_atom *av) {
    t_jbox *b = B(x);
    if (!b || !attr) return -1;
    // Only the first two values, x and y, are passed on. For example, "position 10 20 99" moves
    // both rectangles to 10,20 and ignores 99. The attribute name then decides which rectangles
    // change.
    long n = ac < 2 ? ac : 2;
    t_symbol *name = attr_getname(reinterpret_cast<t_attr *>(attr));
    if (name == KSYM("position") || name == KSYM("presentation_position"))
        jbox_setrect_fromatoms(b, KSYM("presentation_rect"), n, av);
    if (name == KSYM("position") || name == KSYM("patching_position"))
        jbox_setrect_fromatoms(b, KSYM("patching_rect"), n, av);
    return 0;
}
// Keeps the rectangle's origin and replaces only its width and height. Anything but exactly two
// values is refused.
t_kivo_err set_size_of(t_jbox *b, t_symbol *which, long ac, t_atom *av) {
    if (ac != 2 || !av) return -1;
    t_rect r = {};
    jbox_getrect(b, which, &r);
    jbox_setrect(b, which, r.x, r.y, atom_getfloat(av), atom_getfloat(av + 1));
    return 0;
}
// patching_size touches only the patching rectangle and presentation_size only the presentation
// one. "size" sets presentation first and then patching, and does not touch patching when the
// first call fails.
t_kivo_err size_set(t_object *x, t_object *attr, long ac, t_atom *av) {
    t_jbox *b = B(x);
    if (!b || !attr) return -1;
    t_symbol *name = attr_getname(reinterpret_cast<t_attr *>(attr));
    if (name == KSYM("patching_size")) return set_size_of(b, KSYM("patching_rect"), ac, av);
    t_kivo_err err = set_size_of(b, KSYM("presentation_rect"), ac, av);
    if (err || name == KSYM("presentation_size")) return err;
    return set_size_of(b, KSYM("patching_rect"), ac, av);
}

// ---- identity and relations

t_kivo_err kivoclass_get(t_object *x, t_object *, long *ac, t_atom **av) {
    // Names the class of the object the box holds, not the box's own class. A non-box answers the
    // empty symbol.
    t_jbox *b = B(x);
    return ret_sym(ac, av, b ? object_classname(jbox_getobject(b)) : nullptr);
}
t_kivo_err object_get(t_object *x, t_object *, long *ac, t_atom **av) {
    return ret_obj(ac, av, jbox_getobject(B(x)));
}
t_kivo_err kivofilename_get(t_object *x, t_object *, long *ac, t_atom **av) {
    t_jbox *b = B(x);
    // Answers the filename recorded on the held object's class. A missing box or class answers the
    // empty symbol.
    t_class *c = b ? object_class(jbox_getobject(b)) : nullptr;
    return ret_sym(ac, av, c ? c->filename : nullptr);
}
t_kivo_err description_get(t_object *x, t_object *, long *ac, t_atom **av) {
    return ret_sym(ac, av, jbox_getdescription(B(x)));
}
t_kivo_err nextobject_get(t_object *x, t_object *, long *ac, t_atom **av) {
    // The neighbours here follow the patcher's box list, which is its drawing order.
    return ret_obj(ac, av, jbox_get_nextobject(x));
}
t_kivo_err prevobject_get(t_object *x, t_object *, long *ac, t_atom **av) {
    return ret_obj(ac, av, jbox_get_prevobject(x));
}
t_kivo_err varname_set(t_object *x, t_object *, long ac, t_atom *av) {
    // No atoms clears the name. The call goes through jbox_setname, which may store a uniquified
    // name instead of the one given.
    t_jbox *b = B(x);
    if (!b) return -1;
    jbox_setname(b, ac > 0 && av ? atom_getsym(av) : KSYM(""));
    return 0;
}

// ---- flags

t_kivo_err hidden_set(t_object *x, t_object *, long ac, t_atom *av) {
    t_jbox *b = B(x);
    if (!b) return -1;
    // Stored directly on the box, then announced as "hidden". No redraw is requested here.
    b->b_hidden = onoff(ac, av);
    notify(b, "hidden");
    return 0;
}
t_kivo_err background_set(t_object *x, t_object *, long ac, t_atom *av) {
    if (!B(x)) return -1;
    // Goes through jbox_setbackground, which also moves the box in the drawing order.
    jbox_setbackground(B(x), onoff(ac, av));
    return 0;
}
t_kivo_err ignoreclick_set(t_object *x, t_object *, long ac, t_atom *av) {
    if (!B(x)) return -1;
    jbox_setignoreclick(B(x), onoff(ac, av));
    return 0;
}
t_kivo_err presentation_set(t_object *x, t_object *, long ac, t_atom *av) {
    if (!B(x)) return -1;
    jbox_setpresentation(B(x), onoff(ac, av));
    return 0;
}
// "opaque" and "useimagebuffer": stored as 0 or 1 and announced.
t_kivo_err notified_flag_set(t_object *x, t_object *attr, long ac, t_atom *av) {
    // Serves only "opaque" and "useimagebuffer": any other attribute name would land in
    // b_useimagebuffer. Unlike the other flag setters, an empty list is refused rather than read
    // as off.
    t_jbox *b = B(x);
    if (!b || !attr || ac < 1 || !av) return -1;
    t_symbol *name = attr_getname(reinterpret_cast<t_attr *>(attr));
    if (name == KSYM("opaque")) b->b_opaque = onoff(ac, av);
    else b->b_useimagebuffer = onoff(ac, av);
    notify(b, name->name);
    return 0;
}

// ---- fonts and colours

t_kivo_err fontname_set(t_object *x, t_object *attr, long ac, t_atom *av) {
    t_jbox *b = B(x);
    // An empty or missing font name is refused before anything changes. When there is no attribute
    // object, jbox_updatefont is given no attribute name.
    if (!b || ac < 1 || !av) return -1;
    t_symbol *name = atom_getsym(av);
    if (!name || name == KSYM("")) return -1;
    set_locally(b, KSYM("fontname"));
    jbox_updatefont(b, attr ? KSYM("fontname") : nullptr, name, b->b_fontface, b->b_textjustification,
                    b->b_fontsize);
    return 0;
}
t_kivo_err fontface_set(t_object *x, t_object *, long ac, t_atom *av) {
    t_jbox *b = B(x);
    if (!b || ac < 1 || !av) return -1;
    long face = 0;
    // Symbols map bold to 1, italic to 2 and bold_italic to 3; any other symbol gives 0. Numbers
    // are used as given.
    if (atom_gettype(av) == AT_SYM) {
        t_symbol *s = atom_getsym(av);
        face = s == KSYM("bold") ? 1 : s == KSYM("italic") ? 2 : s == KSYM("bold_italic") ? 3 : 0;
    } else {
        face = static_cast<long>(atom_getlong(av));
    }
    set_locally(b, KSYM("fontface"));
    jbox_updatefont(b, KSYM("fontface"), b->b_fontname, face, b->b_textjustification, b->b_fontsize);
    return 0;
}
t_kivo_err fontsize_set(t_object *x, t_object *, long ac, t_atom *av) {
    t_jbox *b = B(x);
    // The value goes through jbox_setfontsize rather than jbox_updatefont, so the other font
    // fields are not passed along.
    if (!b || ac < 1 || !av) return -1;
    set_locally(b, KSYM("fontsize"));
    jbox_setfontsize(b, atom_getfloat(av));
    return 0;
}
t_kivo_err textjustification_set(t_object *x, t_object *, long ac, t_atom *av) {
    t_jbox *b = B(x);
    // Only a long atom is accepted; a float such as 1.0 is refused.
    if (!b || ac < 1 || !av || atom_gettype(av) != AT_LONG) return -1;
    set_locally(b, KSYM("textjustification"));
    jbox_settextjustification(b, static_cast<long>(atom_getlong(av)));
    return 0;
}
// The text colour lives on the box's text field, not on the box. Without a text field, or when it
// answers fewer than four values, the getter answers zero atoms and still reports success. The
// temporary array from getvalueof is freed on every path.
t_kivo_err textcolor_get(t_object *x, t_object *, long *ac, t_atom **av) {
    t_jbox *b = B(x);
    if (!b || !b->b_textfield) {
        if (ac) *ac = 0;
        return 0;
    }
    long n = 0;
    t_atom *got = nullptr;
    if (object_attr_getvalueof(b->b_textfield, KSYM("textcolor"), &n, &got) || n < 4) {
        if (got) sysmem_freeptr(got);
        if (ac) *ac = 0;
        return 0;
    }
    if (!room(ac, av, 4)) {
        sysmem_freeptr(got);
        return -1;
    }
    // Each component is rewritten as a float, whatever atom type the text field answered.
    for (int i = 0; i < 4; ++i) atom_setfloat(*av + i, atom_getfloat(got + i));
    sysmem_freeptr(got);
    return 0;
}
t_kivo_err textcolor_set(t_object *x, t_object *, long ac, t_atom *av) {
    t_jbox *b = B(x);
    // Without a text field or four values, nothing changes and 0 is returned. Atoms past the
    // fourth are ignored.
    if (!b || !b->b_textfield || ac < 4 || !av) return 0;
    t_atom c[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(c + i, atom_getfloat(av + i));
    set_locally(b, KSYM("textcolor"));
    object_attr_setvalueof(b->b_textfield, KSYM("textcolor"), 4, c);
    return 0;
}
t_kivo_err color_set(t_object *x, t_object *, long ac, t_atom *av) {
    t_jbox *b = B(x);
    if (!b || !av) return -1;
    t_jrgba c = {0, 0, 0, 1};
    // One atom is read as a palette index. Three atoms are red, green and blue with alpha 1. Four
    // or more are red, green, blue and alpha, and the rest are ignored. Zero or two atoms are
    // refused. For example, "color 0.2 0.4 0.6" stores alpha 1.0.
    if (ac == 1) {
        jbox_palettecolor(static_cast<long>(atom_getlong(av)), &c);
    } else if (ac == 3 || ac >= 4) {
        c.red = atom_getfloat(av);
        c.green = atom_getfloat(av + 1);
        c.blue = atom_getfloat(av + 2);
        c.alpha = ac >= 4 ? atom_getfloat(av + 3) : 1.0;
    } else {
        return -1;
    }
    // The colour is stored before it is marked local and announced, so listeners of "color" read
    // the new value.
    b->b_color = c;
    set_locally(b, KSYM("color"));
    notify(b, "color");
    return 0;
}

// ---- texts

t_kivo_err boxatoms_get(t_object *x, t_object *, long *ac, t_atom **av) {
    // Answers the box's text as atoms. Semicolon and comma atoms become the symbols ";" and ",";
    // dollar atoms become symbols; every other atom is copied as it is. For example, a dollar atom
    // holding 2 becomes the symbol "$2 " with a trailing space, and a dollar-symbol atom becomes
    // "$" followed by its name.
    t_jbox *b = B(x);
    // A box without text answers an error rather than an empty list.
    if (!b || !b->b_text) return -1;
    long n = static_cast<long>(b->b_text->a_argc);
    if (!room(ac, av, n)) return -1;
    for (long i = 0; i < n; ++i) {
        const t_atom *a = b->b_text->a_argv + i;
        t_atom *out = *av + i;
        char buf[600];
        switch (atom_gettype(a)) {
        case AT_SEMI: atom_setsym(out, KSYM(";")); break;
        case AT_COMMA: atom_setsym(out, KSYM(",")); break;
        case AT_DOLLAR:
            std::snprintf(buf, sizeof buf, "$%ld ", static_cast<long>(a->value.w_long));
            atom_setsym(out, sym(buf));
            break;
        case AT_DOLLSYM:
            std::snprintf(buf, sizeof buf, "$%s", a->value.w_sym ? a->value.w_sym->name : "");
            atom_setsym(out, sym(buf));
            break;
        default: *out = *a; break;
        }
    }
    return 0;
}
t_kivo_err hint_get(t_object *x, t_object *, long *ac, t_atom **av) {
    // The stored C string is interned on each read; a box without a hint answers the empty symbol.
    return ret_sym(ac, av, sym(jbox_get_hintstring(x)));
}
t_kivo_err hint_set(t_object *x, t_object *, long ac, t_atom *av) {
    // Only a symbol atom is accepted. Unlike annotation, setting the hint announces nothing.
    if (!B(x) || ac < 1 || !av || atom_gettype(av) != AT_SYM) return -1;
    jbox_set_hintstring(x, atom_getsym(av)->name);
    return 0;
}
t_kivo_err annotation_get(t_object *x, t_object *, long *ac, t_atom **av) {
    return ret_sym(ac, av, sym(jbox_get_annotation(x)));
}
t_kivo_err annotation_set(t_object *x, t_object *, long ac, t_atom *av) {
    t_jbox *b = B(x);
    if (!b || ac < 1 || !av || atom_gettype(av) != AT_SYM) return -1;
    jbox_set_annotation(x, atom_getsym(av)->name);
    // Announced after the copy is stored, so listeners read the new text.
    notify(b, "annotation");
    return 0;
}

// ---- counts, drop role, painter

t_kivo_err numinlets_get(t_object *x, t_object *, long *ac, t_atom **av) {
    return ret_long(ac, av, B(x) ? jbox_numinlets(B(x)) : 0);
}
t_kivo_err numoutlets_get(t_object *x, t_object *, long *ac, t_atom **av) {
    return ret_long(ac, av, B(x) ? jbox_numoutlets(B(x)) : 0);
}
t_kivo_err outlettype_get(t_object *x, t_object *, long *ac, t_atom **av) {
    t_jbox *b = B(x);
    // Gives one symbol per outlet. The box's own outlet is tried first, then the held object's nth
    // outlet. A missing outlet or type gives the empty symbol. With no outlets, room still
    // allocates a one-atom array but reports zero atoms.
    long n = b ? jbox_numoutlets(b) : 0;
    if (!room(ac, av, n)) return -1;
    t_object *holder = b ? jbox_getobject(b) : nullptr;
    for (long i = 0; i < n; ++i) {
        // The outlet record's type word follows its connection list and owner.
        struct outlet_view {
            t_messlist *messlist;
            t_ptr_uint magic;
            void *connections;
            t_object *owner;
            t_symbol *type;
        };
        auto *o = static_cast<outlet_view *>(jbox_getoutlet(b, i));
        if (!o && holder) o = reinterpret_cast<outlet_view *>(outlet_nth(holder, i));
        atom_setsym(*av + i, o && o->type ? o->type : KSYM(""));
    }
    return 0;
}
t_kivo_err droprole_get(t_object *x, t_object *, long *ac, t_atom **av) {
    t_jbox *b = B(x);
    if (!b) return -1;
    long locked = 0;
    // A pending object with a "locked" attribute decides the locked state; otherwise the patcher's
    // locked state is used.
    if (b->b_pending && object_attr_get(static_cast<t_object *>(b->b_pending), KSYM("locked")))
        locked = object_attr_getlong(static_cast<t_object *>(b->b_pending), KSYM("locked"));
    else
        locked = jpatcher_get_locked(b->b_patcher);
    t_object *o = jbox_getobject(b);
    long n = 0;
    t_atom *vals = nullptr;
    object_attr_getvalueof(o, sym(locked ? "droprole_locked" : "droprole_unlocked"), &n, &vals);
    // When unlocked, the answer is "box" followed by the droprole_unlocked values; when locked, it
    // is just the droprole_locked values. For example, unlocked with two values gives three atoms:
    // box, v0, v1. When the attribute gives nothing, n stays 0: unlocked answers only "box" and
    // locked answers no atoms.
    long total = locked ? n : n + 1;
    if (!room(ac, av, total)) {
        if (vals) sysmem_freeptr(vals);
        return -1;
    }
    long k = 0;
    if (!locked) atom_setsym(*av + k++, KSYM("box"));
    for (long i = 0; i < n; ++i) (*av)[k++] = vals[i];
    if (vals) sysmem_freeptr(vals);
    return 0;
}
t_kivo_err jspainterfile_get(t_object *x, t_object *, long *ac, t_atom **av) {
    t_object *painter = nullptr;
    // The painter is found only through the box's obex entry "jspainter". With none, the getter
    // answers the empty symbol.
    if (B(x)) object_obex_lookup(x, KSYM("jspainter"), &painter);
    return ret_sym(ac, av, painter ? object_attr_getsym(painter, KSYM("filename")) : KSYM(""));
}
t_kivo_err jspainterfile_set(t_object *x, t_object *, long ac, t_atom *av) {
    t_jbox *b = B(x);
    if (!b) return -1;
    t_object *painter = nullptr;
    // Any existing painter is first told "resetbox" and taken out of the obex. Because this
    // happens before the new name is read, setting an empty name just removes the painter.
    if (!object_obex_lookup(x, KSYM("jspainter"), &painter) && painter) {
        object_method(painter, KSYM("resetbox"));
        object_obex_chuck(x, KSYM("jspainter")); // frees it
        object_free(painter);
    }
    // No atoms reads as the empty name, which leaves the box without a painter.
    t_symbol *file = ac > 0 && av ? atom_getsym(av) : KSYM("");
    if (!file || file == KSYM("")) return 0;
    // The painter and its script engine are externals; without them the box
    // is simply drawn as usual.
    if (!class_findbyname(_sym(nobox), KSYM("jspainter"))) return 0;
    object_new(_sym(nobox), KSYM("jspainter"), x, file);
    return 0;
}

// ---- the palette

const unsigned char k_palette[16][3] = {
    {255, 255, 255}, {204, 156, 97}, {255, 189, 156}, {204, 140, 140},
    {255, 156, 156}, {255, 227, 23}, {40, 204, 140},  {74, 156, 97},
    {97, 156, 156},  {156, 179, 255}, {194, 181, 207}, {153, 153, 255},
    {102, 102, 204}, {153, 102, 153}, {255, 92, 174},  {255, 138, 215}};

// One row describing an attribute for add_attr: how it is typed, flagged and stored, and which
// accessors it has.
struct AttrDef {
    const char *name;
    const char *type;
    long size;       // >1: an array of that many
    long flags;
    method get;
    method set;
    std::ptrdiff_t offset; // -1: the value lives in the accessors
};

// A t_jbox field's byte offset as a signed value, so that AttrDef.offset can also hold -1 for
// accessor-only attributes.
#define OFF(f) static_cast<std::ptrdiff_t>(offsetof(t_jbox, f))

void add_attr(t_class *c, const AttrDef &a, bool boxonly) {
    long flags = a.flags | (boxonly ? JBOX_ATTR_FLAG_BOXONLY : 0);
    t_object *attr = nullptr;
    // There are three cases. An offset of -1 gives an accessor-only attribute. A size above 1
    // gives a fixed array at the offset. Otherwise it is a single value at the offset. The boxonly
    // flag adds JBOX_ATTR_FLAG_BOXONLY.
    if (a.offset < 0)
        attr = attribute_new(a.name, sym(a.type), flags, a.get, a.set);
    else if (a.size > 1)
        attr = attr_offset_array_new(a.name, sym(a.type), a.size, flags, a.get, a.set, 0, a.offset);
    else
        attr = attr_offset_new(a.name, sym(a.type), flags, a.get, a.set, a.offset);
    // If the attribute cannot be made, nothing is added and no "jboxattr" marker is set. Every
    // attribute that is added carries that marker with the value 1.
    if (!attr) return;
    class_addattr(c, attr);
    class_attr_addattr_parse(c, a.name, "jboxattr", _sym(long), 0, "1");
}

void aa(t_class *c, const char *attr, const char *name, const char *type, const char *value) {
    // Attaches one attribute-of-attribute, parsed from text, to `attr`.
    class_attr_addattr_parse(c, attr, name, sym(type), 0, value);
}

// Inspector presentation: saved, its widget, label, category.
void look(t_class *c, const char *attr, bool save, const char *style, const char *label,
          const char *category) {
    // A false `save` or a null argument leaves that property unset. This lets the count attributes
    // be saved without being given a widget, label or category.
    if (save) aa(c, attr, "save", "long", "1");
    if (style) aa(c, attr, "style", "symbol", style);
    if (label) aa(c, attr, "label", "symbol", label);
    if (category) aa(c, attr, "category", "symbol", category);
}

} // namespace

extern "C" {

void jbox_palettecolor(long index, t_jrgba *out) {
    if (!out) return;
    // Indexes outside 0..15 fall back to entry 0. Each component is divided by 255, so 255 gives
    // 1.0 and 204 gives 0.8; alpha is always 1.
    if (index < 0 || index > 15) index = 0;
    out->red = k_palette[index][0] / 255.0;
    out->green = k_palette[index][1] / 255.0;
    out->blue = k_palette[index][2] / 255.0;
    out->alpha = 1.0;
}

void jbox_addcommonattrs(t_class *c, long flags) {
    const long RO = ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET;      // 0x202
    const long NOREAD = ATTR_FLAG_NOGET | ATTR_FLAG_NOUSERGET;  // 0x101
    const long HIDDEN = ATTR_FLAG_NOUSERGET | ATTR_FLAG_NOUSERSET; // 0x300
    const long HIDDENRO = HIDDEN | ATTR_FLAG_NOSET;             // 0x302
    // Font attributes come with a text field or with JBOX_FLAG_FONTATTR. Text justification and
    // colour have their own flags, and JBOX_FLAG_IGNORECLICK makes ignoreclick hidden, read-only
    // and on by default.
    const bool fonts = flags & (JBOX_FLAG_TEXTFIELD | JBOX_FLAG_FONTATTR);
    auto add = [c](const AttrDef &a) { add_attr(c, a, true); };
    auto invisible = [c](const char *name) { aa(c, name, "invisible", "long", "1"); };

    // Write-only with no storage: rect_set passes the values on to both rectangles.
    add({"rect", "float64", 4, NOREAD, nullptr, M(rect_set), -1});
    add({"presentation_rect", "float64", 4, 0, nullptr, M(namedrect_set), OFF(b_presentation_rect)});
    look(c, "presentation_rect", true, "rect", "Presentation Rectangle", "Appearance");
    aa(c, "presentation_rect", "default", "float64", "0. 0. 0. 0.");
    add({"patching_rect", "float64", 4, 0, nullptr, M(namedrect_set), OFF(b_patching_rect)});
    look(c, "patching_rect", true, "rect", "Patching Rectangle", "Appearance");
    // Like "rect", "position" is write-only and passes its values to both rectangles. The named
    // variants point at their own rectangle's start, so reading them gives x and y.
    add({"position", "float64", 2, NOREAD, nullptr, M(position_set), -1});
    add({"presentation_position", "float64", 2, 0, nullptr, M(position_set), OFF(b_presentation_rect)});
    aa(c, "presentation_position", "alias", "symbol", "presentation_rect");
    add({"patching_position", "float64", 2, 0, nullptr, M(position_set), OFF(b_patching_rect)});
    aa(c, "patching_position", "alias", "symbol", "patching_rect");
    add({"size", "float64", 2, NOREAD, nullptr, M(size_set), -1});
    // The offset points at the width inside the rectangle, so reading the two-value attribute
    // gives width and height.
    add({"presentation_size", "float64", 2, 0, nullptr, M(size_set),
         OFF(b_presentation_rect) + static_cast<std::ptrdiff_t>(offsetof(t_rect, width))});
    aa(c, "presentation_size", "alias", "symbol", "presentation_rect");
    add({"patching_size", "float64", 2, 0, nullptr, M(size_set),
         OFF(b_patching_rect) + static_cast<std::ptrdiff_t>(offsetof(t_rect, width))});
    aa(c, "patching_size", "alias", "symbol", "patching_rect");
    // The minimum applies to patching_size only; presentation_size is given none.
    aa(c, "patching_size", "min", "float64", "10. 10.");
    add({"kivoclass", "symbol", 1, HIDDENRO, M(kivoclass_get), nullptr, -1});
    invisible("kivoclass");
    add({"object", "object", 1, HIDDENRO, M(object_get), nullptr, -1});
    invisible("object");
    // Read straight from b_patcher with no getter, and not settable through the attribute.
    add({"patcher", "object", 1, HIDDENRO, nullptr, nullptr, OFF(b_patcher)});
    invisible("patcher");
    add({"hidden", "char", 1, 0, nullptr, M(hidden_set), OFF(b_hidden)});
    look(c, "hidden", true, "onoff", "Hide on Lock", "Appearance");
    aa(c, "hidden", "default", "char", "0");
    if (fonts) {
        add({"fontname", "symbol", 1, 0, nullptr, M(fontname_set), OFF(b_fontname)});
        look(c, "fontname", true, "font", "Font Name", "Font");
        aa(c, "fontname", "paint", "long", "1");
        add({"fontface", "char", 1, 0, nullptr, M(fontface_set), OFF(b_fontface)});
        look(c, "fontface", true, "enumindex", "Font Style", "Font");
        aa(c, "fontface", "paint", "long", "1");
        aa(c, "fontface", "enumvals", "symbol", "regular bold italic \"bold italic\"");
        add({"fontsize", "float64", 1, 0, nullptr, M(fontsize_set), OFF(b_fontsize)});
        look(c, "fontsize", true, "enum", "Font Size", "Font");
        aa(c, "fontsize", "paint", "long", "1");
        aa(c, "fontsize", "enumvals", "atom", "8 9 10 11 12 13 14 16 18 20 24 30 36 48 64 72");
        // No offset, because the value lives on the text field and is reached through
        // textcolor_get and textcolor_set.
        add({"textcolor", "float64", 4, 0, M(textcolor_get), M(textcolor_set), -1});
        look(c, "textcolor", true, "rgba", "Text Color", "Color");
        aa(c, "textcolor", "paint", "long", "1");
        add({"boxatoms", "atom", 1, RO, M(boxatoms_get), nullptr, -1});
        invisible("boxatoms");
    }
    if (flags & JBOX_FLAG_TEXTJUSTIFICATION) {
        add({"textjustification", "char", 1, 0, nullptr, M(textjustification_set), OFF(b_textjustification)});
        look(c, "textjustification", true, "enumindex", "Text Justification", "Font");
        aa(c, "textjustification", "paint", "long", "1");
        aa(c, "textjustification", "enumvals", "symbol", "left center right");
    }
    // Hint and annotation are stored as owned C strings, so they need accessors rather than an
    // offset.
    add({"hint", "symbol", 1, 0, M(hint_get), M(hint_set), -1});
    look(c, "hint", false, "text_onesymbol", "Hint", "Description");
    add({"hinttrack", "char", 1, HIDDENRO, nullptr, nullptr, OFF(b_hinttrack)});
    invisible("hinttrack");
    if (flags & JBOX_FLAG_COLOR) {
        add({"color", "float64", 4, 0, nullptr, M(color_set), OFF(b_color)});
        look(c, "color", true, "rgba", "Color", "Color");
    }
    add({"nextobject", "object", 1, HIDDENRO, M(nextobject_get), nullptr, -1});
    invisible("nextobject");
    add({"prevobject", "object", 1, HIDDENRO, M(prevobject_get), nullptr, -1});
    invisible("prevobject");
    add({"varname", "symbol", 1, 0, nullptr, M(varname_set), OFF(b_varname)});
    look(c, "varname", false, "filtertext", "Scripting Name", "Name");
    aa(c, "varname", "filterval", "symbol", ".:");
    aa(c, "varname", "unique", "long", "1");
    // Saved with the box but hidden and read-only, so only the box code changes it.
    add({"id", "symbol", 1, HIDDENRO, nullptr, nullptr, OFF(b_id)});
    look(c, "id", true, "text", "Object ID", nullptr);
    invisible("id");
    add({"canhilite", "char", 1, HIDDENRO, nullptr, nullptr, OFF(b_canhilite)});
    invisible("canhilite");
    add({"background", "char", 1, 0, nullptr, M(background_set), OFF(b_background)});
    look(c, "background", true, "onoff", "Include in Background", "Appearance");
    aa(c, "background", "default", "char", "0");
    const bool ignore = flags & JBOX_FLAG_IGNORECLICK;
    // With JBOX_FLAG_IGNORECLICK the attribute becomes hidden and read-only and defaults to 1;
    // otherwise it is editable with default 0.
    add({"ignoreclick", "char", 1, ignore ? HIDDENRO : 0, nullptr, M(ignoreclick_set), OFF(b_ignoreclick)});
    look(c, "ignoreclick", true, "onoff", "Ignore Click", "Behavior");
    aa(c, "ignoreclick", "default", "char", ignore ? "1" : "0");
    if (ignore) invisible("ignoreclick");
    add({"kivofilename", "symbol", 1, HIDDENRO, M(kivofilename_get), nullptr, -1});
    invisible("kivofilename");
    add({"description", "symbol", 1, HIDDENRO, M(description_get), nullptr, -1});
    invisible("description");
    // Five read-only, invisible char flags, each read straight from its field.
    for (auto [name, off] : {std::pair{"drawfirstin", OFF(b_drawfirstin)}, {"growy", OFF(b_growy)},
                             {"growboth", OFF(b_growboth)}, {"nogrow", OFF(b_nogrow)},
                             {"drawinlast", OFF(b_drawinlast)}}) {
        add({name, "char", 1, HIDDENRO, nullptr, nullptr, off});
        invisible(name);
    }
    // Hidden from users but still settable from code, because it is not NOSET.
    add({"mousedragdelta", "char", 1, HIDDEN, nullptr, nullptr, OFF(b_mousedragdelta)});
    invisible("mousedragdelta");
    add({"textfield", "object", 1, HIDDENRO, nullptr, nullptr, OFF(b_textfield)});
    invisible("textfield");
    // These five are the class's own business when it reads its dictionary.
    add_attr(c, {"opaque", "char", 1, HIDDEN, nullptr, M(notified_flag_set), OFF(b_opaque)}, false);
    invisible("opaque");
    // Like "opaque", these are added without the box-only flag, unlike every attribute added
    // through `add`.
    add_attr(c, {"editactive", "char", 1, HIDDEN, nullptr, nullptr, OFF(b_editactive)}, false);
    invisible("editactive");
    add_attr(c, {"useimagebuffer", "char", 1, HIDDEN, nullptr, M(notified_flag_set), OFF(b_useimagebuffer)}, false);
    invisible("useimagebuffer");
    add_attr(c, {"paintoverchildren", "char", 1, HIDDEN, nullptr, nullptr, OFF(b_paintoverchildren)}, false);
    invisible("paintoverchildren");
    add_attr(c, {"prototypename", "symbol", 1, HIDDEN, nullptr, nullptr, OFF(b_prototypename)}, false);
    invisible("prototypename");
    add({"presentation", "char", 1, 0, nullptr, M(presentation_set), OFF(b_presentation)});
    look(c, "presentation", true, "onoff", "Include in Presentation", "Appearance");
    aa(c, "presentation", "default", "char", "0");
    // The answer is built on each read from the locked state; see droprole_get.
    add({"droprole", "atom", 1, HIDDENRO, M(droprole_get), nullptr, -1});
    invisible("droprole");
    add({"annotation", "symbol", 1, 0, M(annotation_get), M(annotation_set), -1});
    look(c, "annotation", false, "text_onesymbol", "Annotation", "Description");
    // When clicks are always ignored, the annotation is disabled from the start.
    if (ignore) aa(c, "annotation", "disabled", "long", "1");
    // The three count attributes are saved with the box but have no storage; each is computed from
    // the box on every read.
    add({"numinlets", "long", 1, HIDDENRO, M(numinlets_get), nullptr, -1});
    look(c, "numinlets", true, nullptr, nullptr, nullptr);
    invisible("numinlets");
    add({"numoutlets", "long", 1, HIDDENRO, M(numoutlets_get), nullptr, -1});
    look(c, "numoutlets", true, nullptr, nullptr, nullptr);
    invisible("numoutlets");
    add({"outlettype", "symbol", 1, HIDDENRO, M(outlettype_get), nullptr, -1});
    look(c, "outlettype", true, nullptr, nullptr, nullptr);
    invisible("outlettype");
    // Marked "paint" so that changing it leads to a repaint.
    add({"jspainterfile", "symbol", 1, 0, M(jspainterfile_get), M(jspainterfile_set), -1});
    look(c, "jspainterfile", false, "filename", "JS Painter File", "Appearance");
    aa(c, "jspainterfile", "paint", "long", "1");
}
#undef OFF

// ---- operations

void jbox_setname(t_jbox *b, t_symbol *name) {
    // A null name becomes the empty symbol, and an unchanged name does nothing.
    if (!b) return;
    if (!name) name = KSYM("");
    if (name == b->b_varname) return;
    t_object *p = b->b_patcher;
    if (name != KSYM("")) {
        // The named-box lookup is made only for non-empty names; clearing a name needs no
        // uniqueness check.
        t_object *other = jpatcher_getnamedbox(p, name);
        if (other == &b->b_ob) return;
        if (other) {
            // The wanted name is capped at 511 characters, and a trailing bracketed suffix is
            // dropped before a unique one is asked for. For example, "osc[2]" is tried as "osc".
            std::string want(name->name, std::min<size_t>(std::strlen(name->name), 511));
            if (!want.empty() && want.back() == ']') {
                size_t open = want.rfind('[');
                if (open != std::string::npos) want.resize(open);
            }
            int own = 0;
            t_symbol *unique = jpatcher_uniquesuffixname(p, want.c_str(), &b->b_ob, &own);
            // When the patcher reports the suffixed name as this box's own, nothing changes.
            // Otherwise the rename from the asked name to the unique one is recorded with the
            // patcher.
            if (own) return;
            jpatcher_appendnamechange(p, name, unique);
            name = unique;
        }
    }
    // "varname_unset" is sent only when there was a non-empty old name; "varname_set" is sent
    // every time, including when the name is cleared.
    if (b->b_varname && b->b_varname != KSYM("")) notify(b, "varname_unset");
    b->b_varname = name;
    notify(b, "varname_set");
}

void jbox_setbackground(t_jbox *b, long on) {
    if (!b) return;
    unsigned char v = on ? 1 : 0;
    // An unchanged value returns before the list is touched or anything is announced.
    if (v == b->b_background) return;
    b->b_background = v;
    // A box still being made is not in the list yet: linking it places it.
    t_jpatcher *x = jpatcher_cast(b->b_patcher);
    if (x && linklist_objptr2index(x->boxes, &b->b_ob) >= 0) jbox_sendtoback(b);
    notify(b, "background");
}

void jbox_setignoreclick(t_jbox *b, long on) {
    if (!b) return;
    // There is no early return, so the change is announced even when the value is unchanged. The
    // annotation's disabled state follows the new value, but it is left alone when both the old
    // and new values are off.
    unsigned char v = on ? 1 : 0, old = b->b_ignoreclick;
    b->b_ignoreclick = v;
    notify(b, "ignoreclick");
    if (v || old) object_attr_setdisabled(&b->b_ob, KSYM("annotation"), v);
}

void jbox_setpresentation(t_jbox *b, long on) {
    if (!b) return;
    unsigned char v = on ? 1 : 0;
    if (v == b->b_presentation) return;
    b->b_presentation = v;
    // Turning presentation on copies the patching rectangle into the presentation one; turning it
    // off zeroes the presentation rectangle.
    if (v) {
        t_rect r = b->b_patching_rect;
        jbox_setrect(b, KSYM("presentation_rect"), r.x, r.y, r.width, r.height);
    } else {
        jbox_setrect(b, KSYM("presentation_rect"), 0, 0, 0, 0);
    }
    notify(b, "presentation");
}

t_symbol *jbox_getdescription(t_jbox *b) {
    if (!b) return KSYM("");
    t_object *o = jbox_getobject(b);
    t_symbol *name = object_classname(o);
    if (!name) return KSYM("");
    // A patcher box is described as "patcher - " or "bpatcher - " (chosen by the box's class)
    // followed by its file name, or by the patcher's name when there is no file. The result is
    // capped at 511 characters.
    if (name == KSYM("jpatcher")) {
        t_object *p = o;
        t_symbol *file = jpatcher_get_filename(p);
        if (!file || file == KSYM("")) file = jpatcher_get_name(p);
        std::string s = object_classname(&b->b_ob) == KSYM("bpatcher") ? "bpatcher - " : "patcher - ";
        s += file ? file->name : "";
        if (s.size() > 511) s.resize(511);
        return gensym(s.c_str());
    }
    // A jbogus box answers its "realclass" when that is set and not empty; any other box answers
    // its class name.
    if (name == KSYM("jbogus")) {
        t_symbol *help = nullptr;
        if (object_attr_get(o, KSYM("realclass"))) help = object_attr_getsym(o, KSYM("realclass"));
        if (help && help != KSYM("")) return help;
    }
    return name;
}

// Background boxes lie behind all others: a background box goes to the
// very back, any other box just in front of the background boxes.
void jbox_sendtoback(t_jbox *b) {
    t_jpatcher *x = b ? jpatcher_cast(b->b_patcher) : nullptr;
    if (!x) return;
    // The box is taken out of the list first, so the count below sees only the other boxes.
    linklist_chuckobject(x->boxes, &b->b_ob);
    t_atom_long index = 0;
    // For a non-background box, the count is the run of background boxes at the head of the list,
    // and the box goes right after it. For example, with [bg1, bg2, a, b], sending b back gives
    // [bg1, bg2, b, a]. A background box goes to index 0.
    if (!b->b_background)
        for (t_linklistelem *n = x->boxes->head; n; n = n->next) {
            t_jbox *o = jbox_cast(static_cast<t_object *>(n->item));
            if (!o || !o->b_background) break;
            ++index;
        }
    linklist_insertindex(x->boxes, &b->b_ob, index);
    notify(b, "zorder");
}

void jbox_bringtofront(t_jbox *b) {
    t_jpatcher *x = b ? jpatcher_cast(b->b_patcher) : nullptr;
    if (!x) return;
    // Like sendtoback, the count stops at the first non-background box. For example, with [bg1,
    // bg2, a], bringing bg1 forward gives [bg2, bg1, a].
    if (b->b_background) {
        // In front of the other background boxes, still behind the rest.
        linklist_chuckobject(x->boxes, &b->b_ob);
        t_atom_long index = 0;
        for (t_linklistelem *n = x->boxes->head; n; n = n->next) {
            t_jbox *o = jbox_cast(static_cast<t_object *>(n->item));
            if (!o || !o->b_background) break;
            ++index;
        }
        linklist_insertindex(x->boxes, &b->b_ob, index);
    } else {
        linklist_chuckobject(x->boxes, &b->b_ob);
        // The end of the list is the front of the drawing order.
        linklist_append(x->boxes, &b->b_ob);
    }
    notify(b, "zorder");
}

void jbox_orderbefore(t_jbox *b, t_jbox *other) {
    t_jpatcher *x = b ? jpatcher_cast(b->b_patcher) : nullptr;
    // Refuses a null box, the box itself, and a box from another patcher; only then is the box
    // moved before `other`.
    if (!x || !other || other == b || other->b_patcher != b->b_patcher) return;
    linklist_movebeforeobjptr(x->boxes, &b->b_ob, &other->b_ob);
    notify(b, "zorder");
}

// ---- accessors

t_object *jbox_get_patcher(t_object *box) {
    t_jbox *b = B(box);
    return b ? b->b_patcher : nullptr;
}
t_symbol *jbox_get_kivoclass(t_object *box) {
    t_jbox *b = B(box);
    return b ? object_classname(jbox_getobject(b)) : nullptr;
}
t_symbol *jbox_get_id(t_object *box) {
    t_jbox *b = B(box);
    return b ? b->b_id : nullptr;
}
t_symbol *jbox_get_varname(t_object *box) {
    t_jbox *b = B(box);
    // A box without a name answers the empty symbol, while a non-box answers null, so callers can
    // tell the two apart.
    return b ? (b->b_varname ? b->b_varname : KSYM("")) : nullptr;
}
t_kivo_err jbox_set_varname(t_object *box, t_symbol *name) {
    // Goes through the attribute, so varname_set and jbox_setname run, including their uniqueness
    // check and notifications.
    return box ? object_attr_setsym(box, KSYM("varname"), name ? name : KSYM("")) : -1;
}
t_object *jbox_get_textfield(t_object *box) {
    t_jbox *b = B(box);
    return b ? b->b_textfield : nullptr;
}
char jbox_get_hidden(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_hidden) : 0;
}
t_kivo_err jbox_set_hidden(t_object *box, char c) {
    return box ? object_attr_setchar(box, KSYM("hidden"), c) : -1;
}
t_symbol *jbox_get_fontname(t_object *box) {
    t_jbox *b = B(box);
    return b ? b->b_fontname : nullptr;
}
t_kivo_err jbox_set_fontname(t_object *box, t_symbol *name) {
    return box ? object_attr_setsym(box, KSYM("fontname"), name) : -1;
}
double jbox_get_fontsize(t_object *box) {
    t_jbox *b = B(box);
    return b ? b->b_fontsize : 0;
}
t_kivo_err jbox_set_fontsize(t_object *box, double size) {
    return box ? object_attr_setfloat(box, KSYM("fontsize"), size) : -1;
}
t_kivo_err jbox_colorfield_set(t_jbox *b, t_jrgba *field, long ac, t_atom *av) {
    if (!b || !field || ac < 1 || !av) return KIVO_ERR_GENERIC;
    // The value is parsed into a copy, so on failure the field is left untouched and no redraw is
    // asked for.
    t_jrgba c = *field;
    if (jrgba_attr_set(&c, ac, av)) return KIVO_ERR_GENERIC;
    *field = c;
    jbox_redraw(b);
    return KIVO_ERR_NONE;
}

t_kivo_err jbox_get_color(t_object *box, t_jrgba *prgba) {
    t_jbox *b = B(box);
    if (!b || !prgba) return -1;
    *prgba = b->b_color;
    return 0;
}
t_kivo_err jbox_set_color(t_object *box, t_jrgba *prgba) {
    if (!box || !prgba) return -1;
    t_atom a[4];
    atom_setfloat(a, prgba->red);
    atom_setfloat(a + 1, prgba->green);
    atom_setfloat(a + 2, prgba->blue);
    atom_setfloat(a + 3, prgba->alpha);
    // Goes through the "color" attribute with four atoms, so color_set marks the colour local and
    // announces it.
    return object_attr_setvalueof(box, KSYM("color"), 4, a);
}
const char *jbox_get_hintstring(t_object *box) {
    t_jbox *b = B(box);
    return b && b->b_hint ? b->b_hint : "";
}
void jbox_set_hintstring(t_object *box, const char *s) {
    // The string is copied into the box's own storage, and nothing is announced.
    if (t_jbox *b = B(box)) store_text(&b->b_hint, s);
}
const char *jbox_get_annotation(t_object *box) {
    t_jbox *b = B(box);
    return b && b->b_annotation ? b->b_annotation : "";
}
void jbox_set_annotation(t_object *box, const char *s) {
    if (t_jbox *b = B(box)) store_text(&b->b_annotation, s);
}
char jbox_get_hinttrack(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_hinttrack) : 0;
}
void jbox_set_hinttrack(t_object *box, char h) {
    if (t_jbox *b = B(box)) b->b_hinttrack = h ? 1 : 0;
}
// Walking a patcher box by box asks for the next of the box just returned:
// the list's cursor then finds it at once instead of searching from the head.
t_object *jbox_get_nextobject(t_object *box) {
    t_jbox *b = B(box);
    t_jpatcher *x = b ? jpatcher_cast(b->b_patcher) : nullptr;
    void *next = nullptr;
    // Leaves `next` null when the box has no patcher or is the last box.
    if (x) linklist_next(x->boxes, box, &next);
    return static_cast<t_object *>(next);
}
t_object *jbox_get_prevobject(t_object *box) {
    t_jbox *b = B(box);
    t_jpatcher *x = b ? jpatcher_cast(b->b_patcher) : nullptr;
    void *prev = nullptr;
    if (x) linklist_prev(x->boxes, box, &prev);
    return static_cast<t_object *>(prev);
}
char jbox_get_canhilite(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_canhilite) : 0;
}
char jbox_get_background(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_background) : 0;
}
t_kivo_err jbox_set_background(t_object *box, char d) {
    return box ? object_attr_setchar(box, KSYM("background"), d) : -1;
}
char jbox_get_ignoreclick(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_ignoreclick) : 0;
}
t_kivo_err jbox_set_ignoreclick(t_object *box, char d) {
    return box ? object_attr_setchar(box, KSYM("ignoreclick"), d) : -1;
}
char jbox_get_drawfirstin(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_drawfirstin) : 0;
}
char jbox_get_outline(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_outline) : 0;
}
t_kivo_err jbox_set_outline(t_object *box, char c) {
    t_jbox *b = B(box);
    if (!b) return -1;
    // Stored as 0 or 1 and redrawn directly; no attribute or notification is involved.
    b->b_outline = c ? 1 : 0;
    jbox_redraw(b);
    return 0;
}
char jbox_get_growy(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_growy) : 0;
}
char jbox_get_growboth(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_growboth) : 0;
}
char jbox_get_nogrow(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_nogrow) : 0;
}
char jbox_get_drawinlast(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_drawinlast) : 0;
}
char jbox_get_mousedragdelta(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_mousedragdelta) : 0;
}
t_kivo_err jbox_set_mousedragdelta(t_object *box, char c) {
    t_jbox *b = B(box);
    if (!b) return -1;
    // Only the field changes: no redraw and no announcement.
    b->b_mousedragdelta = c ? 1 : 0;
    return 0;
}
char jbox_get_presentation(t_object *box) {
    t_jbox *b = B(box);
    return b ? static_cast<char>(b->b_presentation) : 0;
}
void jbox_set_prototypename(t_object *box, t_symbol *name) {
    // A null name is stored as the empty symbol.
    if (t_jbox *b = B(box)) b->b_prototypename = name ? name : KSYM("");
}

// ---- rectangles through their attributes

static t_kivo_err set_doubles(t_object *box, const char *attr, long n, const double *v) {
    // The atom buffer holds four values, so `n` must be at most 4; every caller passes 2 or 4.
    if (!box || !v) return -1;
    t_atom a[4];
    for (long i = 0; i < n; ++i) atom_setfloat(a + i, v[i]);
    return object_attr_setvalueof(box, sym(attr), n, a);
}
static t_kivo_err get_doubles(t_object *box, const char *attr, long n, double *v) {
    if (!box || !v) return -1;
    t_atom a[4];
    // The getter is offered the local four-atom buffer. If it replaces the buffer with its own
    // allocation, that array is freed on both paths. A count other than `n` is refused; for
    // example, asking patching_position for 4 values fails.
    long ac = n;
    t_atom *av = a;
    if (object_attr_getvalueof(box, sym(attr), &ac, &av) || ac != n) {
        if (av != a && av) sysmem_freeptr(av);
        return -1;
    }
    for (long i = 0; i < n; ++i) v[i] = atom_getfloat(av + i);
    if (av != a) sysmem_freeptr(av);
    return 0;
}
static t_kivo_err set_both(t_object *box, const char *pres, const char *patch, long n, const double *v) {
    // The presentation attribute is set first; when it fails, the patching one is not set.
    t_kivo_err err = set_doubles(box, pres, n, v);
    return err ? err : set_doubles(box, patch, n, v);
}

t_kivo_err jbox_set_rect(t_object *box, t_rect *pr) {
    if (!pr) return -1;
    double v[4] = {pr->x, pr->y, pr->width, pr->height};
    return set_both(box, "presentation_rect", "patching_rect", 4, v);
}
t_kivo_err jbox_set_position(t_object *box, t_pt *pos) {
    if (!pos) return -1;
    double v[2] = {pos->x, pos->y};
    return set_both(box, "presentation_position", "patching_position", 2, v);
}
t_kivo_err jbox_set_size(t_object *box, t_size *size) {
    if (!size) return -1;
    double v[2] = {size->width, size->height};
    return set_both(box, "presentation_size", "patching_size", 2, v);
}
t_kivo_err jbox_get_rect_for_sym(t_object *box, t_symbol *which, t_rect *pr) {
    double v[4];
    // Reads through the named attribute, so any attribute giving exactly four values works.
    if (!which || !pr || get_doubles(box, which->name, 4, v)) return -1;
    *pr = t_rect{v[0], v[1], v[2], v[3]};
    return 0;
}
t_kivo_err jbox_set_rect_for_sym(t_object *box, t_symbol *which, t_rect *pr) {
    if (!which || !pr) return -1;
    double v[4] = {pr->x, pr->y, pr->width, pr->height};
    return set_doubles(box, which->name, 4, v);
}
t_kivo_err jbox_get_patching_rect(t_object *box, t_rect *pr) {
    return jbox_get_rect_for_sym(box, KSYM("patching_rect"), pr);
}
t_kivo_err jbox_set_patching_rect(t_object *box, t_rect *pr) {
    return jbox_set_rect_for_sym(box, KSYM("patching_rect"), pr);
}
t_kivo_err jbox_get_presentation_rect(t_object *box, t_rect *pr) {
    return jbox_get_rect_for_sym(box, KSYM("presentation_rect"), pr);
}
t_kivo_err jbox_set_presentation_rect(t_object *box, t_rect *pr) {
    return jbox_set_rect_for_sym(box, KSYM("presentation_rect"), pr);
}
static t_kivo_err get_pair(t_object *box, const char *attr, double *a, double *b) {
    double v[2];
    // The outputs are written only on success and are left untouched on failure.
    if (get_doubles(box, attr, 2, v)) return -1;
    *a = v[0];
    *b = v[1];
    return 0;
}
t_kivo_err jbox_get_patching_position(t_object *box, t_pt *pos) {
    return pos ? get_pair(box, "patching_position", &pos->x, &pos->y) : -1;
}
t_kivo_err jbox_set_patching_position(t_object *box, t_pt *pos) {
    if (!pos) return -1;
    double v[2] = {pos->x, pos->y};
    return set_doubles(box, "patching_position", 2, v);
}
t_kivo_err jbox_get_presentation_position(t_object *box, t_pt *pos) {
    return pos ? get_pair(box, "presentation_position", &pos->x, &pos->y) : -1;
}
t_kivo_err jbox_set_presentation_position(t_object *box, t_pt *pos) {
    if (!pos) return -1;
    double v[2] = {pos->x, pos->y};
    return set_doubles(box, "presentation_position", 2, v);
}
t_kivo_err jbox_get_patching_size(t_object *box, t_size *size) {
    return size ? get_pair(box, "patching_size", &size->width, &size->height) : -1;
}
t_kivo_err jbox_set_patching_size(t_object *box, t_size *size) {
    if (!size) return -1;
    double v[2] = {size->width, size->height};
    return set_doubles(box, "patching_size", 2, v);
}
t_kivo_err jbox_get_presentation_size(t_object *box, t_size *size) {
    return size ? get_pair(box, "presentation_size", &size->width, &size->height) : -1;
}
t_kivo_err jbox_set_presentation_size(t_object *box, t_size *size) {
    if (!size) return -1;
    double v[2] = {size->width, size->height};
    return set_doubles(box, "presentation_size", 2, v);
}

} // extern "C"
