/*
 * Placeholders and assistance text (see boxes/jbogus.h).
 *
 * A juibogus box keeps each loaded key as an instance attribute whose value
 * lives in the box's `kept` table. Dictionary values are kept as private
 * clones, and reading such an attribute hands out fresh clones, because a
 * dictionary that receives the value (the box dictionary writer) owns the
 * objects in it.
 *
 * Main thread only.
 */
#include "boxes/jbogus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "boxes/box_paint_internal.h"
#include "boxes/boxgeom_internal.h"
#include "boxes/jbox_internal.h"
#include "files/loading_internal.h"
#include "kernel/inout_internal.h"
#include "kernel/interned.h"
#include "kernel/obex_internal.h"
#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/dispatch.h"
#include "kivo/inout.h"
#include "kivo/jaccess.h"
#include "kivo/jpatcher.h"
#include "kivo/msgtext.h"
#include "kivo/obex.h"
#include "kivo/sysmem.h"

namespace {

using kivo::obex::as_method;
using kivo::obex::from_method;

using kivo::classhelp::sym;

// Set once by jbogus_initclass; a non-null value is what makes a second call to that function
// return early, and jbogus_new allocates from it.
t_class *g_jbogus = nullptr;
t_class *g_juibogus = nullptr;

// Loaded values of a juibogus box's instance attributes, with the objects
// in them (dictionaries) owned here.
struct Kept {
    // Keyed by attribute name; object atoms in each vector are owned here and freed through
    // release.
    std::map<t_symbol *, std::vector<t_atom>> values;
    // Frees every object atom before clearing, so it must run before a vector is overwritten
    // (kept_set) and when the whole table goes (the destructor).
    static void release(std::vector<t_atom> &v) {
        for (t_atom &a : v)
            if (atom_gettype(&a) == AT_OBJ && a.value.w_obj) object_free(a.value.w_obj);
        v.clear();
    }
    ~Kept() {
        for (auto &kv : values) release(kv.second);
    }
};

// Creates the table on first use, so a box that never keeps a key never allocates one; x must
// really be a juibogus, and juibogus_free deletes the table.
Kept *kept_of(t_object *x) {
    auto *u = reinterpret_cast<t_juibogus *>(x);
    if (!u->kept) u->kept = new Kept;
    return static_cast<Kept *>(u->kept);
}

// ---- "jbogus": swallows everything

void swallow(t_object *) {}
void swallow_long(t_object *, t_atom_long) {}
void swallow_float(t_object *, double) {}
void swallow_list(t_object *, t_symbol *, long, t_atom *) {}

void *jbogus_new(t_symbol *, long, t_atom *) { return object_alloc(g_jbogus); }

// out must hold 256 bytes; longer names are cut there, and a null name gives an empty string.
void copy_name(char *out, const char *name) {
    std::snprintf(out, 256, "%s", name ? name : "");
}

// The help name comes from the first atom of the box's text: box text "foo 1 2" looks up "foo" in
// the name table and uses the mapped name if there is one, else "foo"; with no box, no text or an
// empty first atom it is "jbogus".
void jbogus_helpname(t_object *x, char *out) {
    if (!out) return;
    t_object *box = nullptr;
    t_jbox *b = nullptr;
    if (!object_obex_lookup(x, KSYM("#B"), &box)) b = jbox_cast(box);
    std::string first;
    if (b && b->b_text && b->b_text->a_argc > 0) {
        char *text = nullptr;
        long len = 0;
        // The text is freed whether or not the conversion reported an error.
        if (!atom_gettext(1, b->b_text->a_argv, &len, &text, 0) && text) first = text;
        if (text) sysmem_freeptr(text);
    }
    if (first.empty()) {
        copy_name(out, "jbogus");
        return;
    }
    // Cut to 255 characters so the name, plus its terminator, fits the 256-byte buffers used here.
    if (first.size() > 255) first.resize(255);
    char mapped[256] = {0};
    if (nametab_helpname(mapped, sym(first.c_str())) && mapped[0]) copy_name(out, mapped);
    else copy_name(out, first.c_str());
}

// ---- "juibogus"

constexpr long kJuibogusFlags = JBOX_FLAG_DRAWFIRSTIN | JBOX_FLAG_NOOUTLINE | 0x8 | JBOX_FLAG_GROWBOTH;

// Hands out the kept atoms; their objects stay the box's, as with any getter.
t_kivo_err kept_get(t_object *x, t_object *attr, long *ac, t_atom **av) {
    // operator[] inserts an empty entry for a name never set, so reading an unknown attribute
    // answers zero atoms and leaves *av untouched.
    t_symbol *name = attr_getname(reinterpret_cast<t_attr *>(attr));
    const std::vector<t_atom> &v = kept_of(x)->values[name];
    if (v.empty()) {
        *ac = 0;
        return 0;
    }
    const long n = static_cast<long>(v.size());
    char alloc = 0;
    // The copy is bitwise, so object atoms handed out point at the same objects the table still
    // owns.
    if (atom_alloc_array(n, ac, av, &alloc)) return -1;
    std::copy(v.begin(), v.end(), *av);
    return 0;
}

// The new atoms are cloned before the old ones are released, so a failed clone returns -1 with the
// previous value intact; ac 0 or a null av just clears the value.
t_kivo_err kept_set(t_object *x, t_object *attr, long ac, t_atom *av) {
    t_symbol *name = attr_getname(reinterpret_cast<t_attr *>(attr));
    std::vector<t_atom> &v = kept_of(x)->values[name];
    long n = 0;
    t_atom *copy = nullptr;
    if (ac > 0 && av && (cloneatoms(ac, av, &n, &copy) || !copy)) return -1;
    Kept::release(v);
    if (copy) {
        // The cloned objects now belong to the table; only the array that held them is freed.
        v.assign(copy, copy + n);
        sysmem_freeptr(copy);
    }
    return 0;
}

// Each loaded key becomes an "atom" attribute of this instance, read and written through the kept
// table, then flagged "save" and "bogus" so it is written back with the box.
void keep_key(t_object *x, t_dictionary *d, t_symbol *key) {
    long ac = 0;
    t_atom *av = nullptr;
    // Strings stay strings: a symbol would cut a long text short.
    if (dictionary_getatoms_ext(d, key, 0, &ac, &av)) return;
    t_object *attr = attribute_new(key->name, KSYM("atom"), 0, as_method(kept_get), as_method(kept_set));
    if (!attr) return;
    // When the instance refuses the attribute, the attribute is freed and the key is not kept.
    if (object_addattr(x, attr)) {
        object_free(attr);
        return;
    }
    kept_set(x, attr, ac, av);
    object_attr_addattr_parse(x, key->name, "save", KSYM("char"), 0, "1");
    object_attr_addattr_parse(x, key->name, "bogus", KSYM("char"), 0, "1");
}

void juibogus_free(t_juibogus *x);

// Without a dictionary among the arguments no box is made.
void *juibogus_new(t_symbol *, long argc, t_atom *argv) {
    t_dictionary *d = object_dictionaryarg(argc, argv);
    if (!d) return nullptr;
    auto *x = static_cast<t_juibogus *>(object_alloc(g_juibogus));
    if (!x) return nullptr;
    // Both fields are set before jbox_new so that the free path after a failed jbox_new sees an
    // empty class and no table.
    x->realclass = KSYM("");
    x->kept = nullptr;
    if (jbox_new(&x->b, kJuibogusFlags, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    // The box is its own held object, so the inlets and outlets grown by jbogus_makeinlet and
    // jbogus_makeoutlet belong to the box itself.
    x->b.b_firstin = &x->b.b_ob;
    // The class's attributes first: the keys kept below must not be set
    // again from the dictionary, whose strings would come as symbols, and
    // a symbol is cut short.
    attr_dictionary_process(x, d);
    long n = 0;
    t_symbol **keys = nullptr;
    if (!dictionary_getkeys_ordered(d, &n, &keys) && keys) {
        for (long i = 0; i < n; ++i) {
            t_symbol *k = keys[i];
            if (k == KSYM("arguments") || k == KSYM("#P")) continue;
            // A key that already names an attribute, such as "realclass" or one the class set
            // above, is skipped rather than kept twice.
            if (object_attr_get(&x->b.b_ob, k)) continue;
            keep_key(&x->b.b_ob, d, k);
        }
        dictionary_freekeys(d, n, keys);
    }
    // Called only after every key is kept, so the box is made ready with all its loaded values in
    // place.
    jbox_ready(&x->b);
    return x;
}

void juibogus_free(t_juibogus *x) {
    jbox_free(&x->b);
    // Deleting the table frees the dictionaries it owns; a box that never kept anything holds null
    // here.
    delete static_cast<Kept *>(x->kept);
    x->kept = nullptr;
}

// Both an unset field and the empty symbol count as no class, so callers fall back to "juibogus".
t_symbol *realclass_of(t_juibogus *x) {
    return x->realclass && x->realclass != KSYM("") ? x->realclass : nullptr;
}

void juibogus_helpname(t_juibogus *x, char *out) {
    if (!out) return;
    t_symbol *r = realclass_of(x);
    copy_name(out, r ? r->name : "juibogus");
}

void juibogus_postname(t_juibogus *x, t_symbol **out) {
    if (!out) return;
    t_symbol *r = realclass_of(x);
    *out = r ? r : KSYM("juibogus");
}

// A grey frame, hatching in the missing-object colour, and the missing
// class's name in parentheses when it fits.
void juibogus_paint(t_juibogus *x, t_object *view) {
    // Nothing is drawn without a graphics context or when the box's paint rectangle cannot be had.
    t_jgraphics *g = patcherview_get_jgraphics(view);
    t_rect r;
    if (!g || box_paint_rect(&x->b, view, &r)) return;
    jgraphics_set_source_rgba(g, 0.8, 0.8, 0.8, 1);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_stroke(g);
    t_jrgba hatch;
    box_bogus_colors(&hatch, nullptr);
    jgraphics_set_source_rgba(g, hatch.red, hatch.green, hatch.blue, 0.6);
    jgraphics_diagonal_line_fill(g, 5, 0, 0, r.width, r.height);
    const t_symbol *real = realclass_of(x);
    const std::string text = std::string("(") + (real ? real->name : "juibogus") + ")";
    const t_jrgba grey = {0.4, 0.4, 0.4, 1};
    // A realclass "foo" gives "(foo)", tried at sizes from 24 down to 10 with a tenth of the box
    // as inset; if none fits, no text is drawn.
    jgraphics_textbox(g, text.c_str(), &r, &grey, JGRAPHICS_TEXT_JUSTIFICATION_LEFT | JGRAPHICS_TEXT_JUSTIFICATION_TOP,
                      systemfontsym(), 0.1, 10, 24, 0, 1, nullptr);
}

// ---- growing inlets and outlets

t_object *bogus_held(t_jbox *b) { return b ? b->b_firstin : nullptr; }

// ---- assistance text

using assist_fn = void (*)(t_object *, t_object *, long, long, char *);
using inletinfo_fn = void (*)(t_object *, t_object *, long, char *);

// Gives "(name) " with a trailing space, so it can sit directly before "inlet" or "outlet", or
// nothing when the box has no scripting name.
std::string name_part(t_jbox *b) {
    if (b->b_varname && b->b_varname != KSYM("") && b->b_varname->name[0])
        return std::string("(") + b->b_varname->name + ") ";
    return std::string();
}

// Leaves out entries with no symbol or function, AT_CANT methods, "preset", and names of the form
// in or ft followed by a digit: "in1" and "ft2" are dropped, while "int" stays because 't' is not
// a digit.
bool qualifies(const t_messlist &m) {
    if (!m.sym || !m.fun) return false;
    if (m.type[0] == AT_CANT) return false;
    const char *s = m.sym->name;
    if (!std::strcmp(s, "preset")) return false;
    if ((!std::strncmp(s, "in", 2) || !std::strncmp(s, "ft", 2)) && s[2] >= '0' && s[2] <= '9') return false;
    return true;
}

std::string inlet0_messages(t_class *c) {
    std::string joined;
    long count = 0;
    if (!c || !c->messlist) return joined;
    // Starts at index 1, so slot 0 is never listed; the first entry without a symbol ends the
    // scan.
    for (t_atom_long i = 1; i < c->messcount; ++i) {
        const t_messlist &m = c->messlist[i];
        if (!m.sym) break;
        if (!qualifies(m)) continue;
        ++count;
        // At most four names, comma-joined, and "..." follows the fourth whether or not more
        // exist: "bang,int,float,list...".
        if (count > 4) break;
        if (count > 1) joined += ",";
        joined += m.sym->name;
        if (count == 4) joined += "...";
    }
    return joined;
}

} // namespace

extern "C" {

void jbogus_initclass(void) {
    if (g_jbogus) return;
    t_class *c = class_new("jbogus", as_method(jbogus_new), nullptr, sizeof(t_object), nullptr, AT_GIMME, 0);
    // noinlet keeps the class from getting a default inlet; inlets of a placeholder only come from
    // jbogus_makeinlet.
    c->noinlet = 1;
    class_addmethod(c, as_method(swallow_long), "int", AT_LONG, 0);
    class_addmethod(c, as_method(swallow_float), "float", AT_FLOAT, 0);
    class_addmethod(c, as_method(swallow), "bang", 0);
    class_addmethod(c, as_method(swallow_list), "list", AT_GIMME, 0);
    class_addmethod(c, as_method(swallow_list), "anything", AT_GIMME, 0);
    class_addmethod(c, as_method(jbogus_helpname), "helpname", AT_CANT, 0);
    class_register(KSYM("box"), c);
    g_jbogus = c;

    t_class *u = class_new("juibogus", as_method(juibogus_new), as_method(juibogus_free), sizeof(t_juibogus),
                           nullptr, AT_GIMME, 0);
    // With this flag the constructor receives the box dictionary, which juibogus_new requires.
    u->flags |= CLASS_FLAG_NEWDICTIONARY;
    u->noinlet = 1;
    jbox_initclass(u, 0);
    class_addmethod(u, as_method(swallow_long), "int", AT_LONG, 0);
    class_addmethod(u, as_method(swallow_float), "float", AT_FLOAT, 0);
    class_addmethod(u, as_method(swallow), "bang", 0);
    class_addmethod(u, as_method(swallow_list), "list", AT_GIMME, 0);
    class_addmethod(u, as_method(swallow_list), "anything", AT_GIMME, 0);
    class_addmethod(u, as_method(swallow), "mousedown", AT_CANT, 0);
    class_addmethod(u, as_method(juibogus_paint), "paint", AT_CANT, 0);
    class_addmethod(u, as_method(juibogus_postname), "postname", AT_CANT, 0);
    class_addmethod(u, as_method(juibogus_helpname), "helpname", AT_CANT, 0);
    // Stored at its offset with no accessors, so attr_dictionary_process in juibogus_new fills it
    // from the loaded dictionary.
    class_addattr(u, attr_offset_new("realclass", KSYM("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_juibogus, realclass))));
    class_register(KSYM("box"), u);
    g_juibogus = u;
}

void *jbogus_makeinlet(t_jbox *b, long n) {
    t_object *obj = bogus_held(b);
    if (!obj || n < 0 || n >= JBOGUS_MAX_IO) return nullptr;
    bool grew = false;
    // Each pass appends one inlet and lays the box out again: with two inlets and n = 4, three are
    // appended. A failed append returns null and keeps the inlets already added.
    while (jbox_numinlets(b) <= n) {
        if (!inlet_append(obj, obj, nullptr, nullptr)) return nullptr;
        grew = true;
        jbox_io(b);
    }
    if (grew) jbox_io(b);
    return jbox_getinlet(b, n);
}

void *jbogus_makeoutlet(t_jbox *b, long n) {
    t_object *obj = bogus_held(b);
    if (!obj || n < 0 || n >= JBOGUS_MAX_IO) return nullptr;
    bool grew = false;
    // Same growth as for inlets, one outlet per pass; an outlet that already exists is returned
    // with no layout pass.
    while (jbox_numoutlets(b) <= n) {
        if (!outlet_append(obj, nullptr, nullptr)) return nullptr;
        grew = true;
        jbox_io(b);
    }
    if (grew) jbox_io(b);
    return jbox_getoutlet(b, n);
}

void assist_getstring(t_jbox *b, long kind, long index, char *text, long size, long *cold) {
    if (!b || !text || size <= 0) return;
    t_object *obj = b->b_firstin;
    if (!obj) return;
    t_symbol *desc = nullptr;
    // The description is read only when the box has that attribute; otherwise d stays empty.
    if (object_attr_get(&b->b_ob, KSYM("description"))) desc = object_attr_getsym(&b->b_ob, KSYM("description"));
    const std::string d = desc && desc != KSYM("") ? desc->name : "";
    const std::string np = name_part(b);
    std::string out;
    if (method am = zgetfn(obj, KSYM("assist"))) {
        std::string prefix;
        if (!d.empty()) {
            // The description "gain" with scripting name "amp" gives the prefix "gain (amp): ";
            // without a description there is no prefix.
            if (!np.empty()) prefix = d + " (" + b->b_varname->name + "): ";
            else prefix = d + ": ";
        }
        // The object writes into a buffer of the customary size whatever
        // the caller passed; the result is cut to fit.
        char rest[1024] = {0};
        from_method<assist_fn>(am)(obj, &b->b_ob, kind, index, rest);
        // Terminates the buffer even if the object filled it completely.
        rest[sizeof rest - 1] = '\0';
        out = prefix + rest;
        if (cold) *cold = 0;
        // Coldness is asked only for inlets, and only when both an out-pointer and an "inletinfo"
        // method exist; otherwise it stays 0.
        if (kind == 1 && cold) {
            if (method im = zgetfn(obj, KSYM("inletinfo"))) {
                char flag = 0;
                from_method<inletinfo_fn>(im)(obj, &b->b_ob, index, &flag);
                *cold = flag != 0;
            }
        }
    } else {
        if (kind == 1) {
            if (index > 0) {
                auto *in = static_cast<t_inlet *>(jbox_getinlet(b, index));
                std::string which;
                if (in && inlet_is(in) && in->selector && in->selector->name[0])
                    which = std::string("(") + in->selector->name + ")";
                // For description "gain", no scripting name and an inlet without a selector, index
                // 1 gives "gain inlet 2 ".
                out = d + " " + np + "inlet " + std::to_string(index + 1) + " " + which;
            } else {
                std::string names = inlet0_messages(object_class(obj));
                out = d + " " + np + "inlet 1";
                if (!names.empty()) out += " (" + names + ")";
            }
        } else if (!d.empty()) {
            auto *o = static_cast<t_outlet *>(jbox_getoutlet(b, index));
            std::string type;
            if (o && outlet_is(o) && o->type && o->type->name[0]) type = std::string("(") + o->type->name + ")";
            out = d + " " + np + "outlet " + std::to_string(index + 1) + " " + type;
        }
        if (cold) *cold = 0;
    }
    // The text is cut to size - 1 bytes and always terminated.
    std::snprintf(text, static_cast<size_t>(size), "%s", out.c_str());
}

void jpatcher_assist(t_object *, t_object *, long, long, char *) {}

double jgraphics_textbox(t_jgraphics *g, const char *text, const t_rect *rect, const t_jrgba *color,
                         long justification, t_symbol *fontname, double inset, double smallest,
                         double largest, long slant, long weight, t_jtextlayout **out) {
    if (out) *out = nullptr;
    if (!text || !rect) return 0;
    if (!std::isfinite(rect->x) || !std::isfinite(rect->y) || !std::isfinite(rect->width) ||
        !std::isfinite(rect->height) || !std::isfinite(inset) || !std::isfinite(smallest) ||
        !std::isfinite(largest))
        return 0;
    // The room is the rectangle shrunk by inset times its size: 100 by 20 with inset 0.1 leaves 90
    // by 18.
    const double w = rect->width - rect->width * inset, h = rect->height - rect->height * inset;
    if (!(w > 0) || !(h > 0) || largest < smallest || largest <= 0) return 0;
    const char *face = fontname && fontname->name[0] ? fontname->name : systemfontsym()->name;
    const auto fslant = slant ? JGRAPHICS_FONT_SLANT_ITALIC : JGRAPHICS_FONT_SLANT_NORMAL;
    const auto fweight = weight ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL;
    if (g) jgraphics_select_font_face(g, face, fslant, fweight);
    // The font is made at the largest size and resized while measuring; the face is selected into
    // g only when g is given.
    t_jfont *font = jfont_create(face, fslant, fweight, largest);
    if (!font) return 0;

    // The sizes tried are largest - k for k = 0 ... last, each above 0.
    // A text measures larger at a larger size, so the first k that fits is
    // found by halving instead of trying each size in turn: the range
    // comes from the caller and may be wide.
    const double span = std::floor(largest - smallest);
    const double positive = std::ceil(largest) - 1; // largest - k > 0
    // For largest 24 and smallest 10, last is 14 and the sizes run 24 to 10. For largest 2.5 and
    // smallest 0 the sizes are 2.5, 1.5 and 0.5; for largest 1 only size 1 remains.
    const double last = std::min(span, positive);
    auto fits = [&](double k) {
        jfont_set_font_size(font, largest - k);
        double tw = 0, th = 0;
        jfont_text_measure(font, text, &tw, &th);
        return tw < w && th < h;
    };
    double chosen = 0;
    // When even the smallest size does not fit, chosen stays 0 and nothing is drawn.
    if (last >= 0 && fits(last)) {
        double lo = -1, hi = last; // fits(hi); lo does not, or lies before the first size
        // If sizes 18 and below fit with last 14: mid 6 fits (hi 6), then mids 2, 4 and 5 do not
        // (lo 5); the loop stops at hi 6 and chosen is 24 - 6 = 18.
        while (hi - lo > 1) {
            const double mid = std::floor((lo + hi) / 2);
            if (fits(mid)) hi = mid;
            else lo = mid;
        }
        chosen = largest - hi;
    }
    if (chosen > 0) {
        jfont_set_font_size(font, chosen);
        if (g) jgraphics_set_font_size(g, chosen);
        if (t_jtextlayout *lay = jtextlayout_create()) {
            // The layout starts at the rectangle's origin moved in by the inset on each axis.
            jtextlayout_set(lay, text, font, rect->x + rect->width * inset, rect->y + rect->height * inset, w, h,
                            static_cast<t_jgraphics_text_justification>(justification),
                            JGRAPHICS_TEXTLAYOUT_USEELLIPSIS);
            const t_jrgba black = {0, 0, 0, 1};
            jtextlayout_settextcolor(lay, color ? color : &black);
            if (g) jtextlayout_draw(lay, g);
            // With out given, the caller owns the layout; otherwise it is destroyed here.
            if (out) *out = lay;
            else jtextlayout_destroy(lay);
        }
    }
    // The font is freed on every path after it was created.
    jfont_destroy(font);
    return chosen;
}

} // extern "C"
