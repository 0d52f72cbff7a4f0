/*
 * What the everyday control boxes ("number", "flonum", "toggle", "button",
 * "slider") share: the method cast, building a box from its dictionary or
 * from an old text patcher's arguments, and the small pieces of logic that
 * turn input into a value (clamping, typed text, slider positions, float
 * display). The logic is plain functions so that it can be tested alone.
 *
 * Each class is its own external ("number.kvo", ...), found along the
 * search path by its class name; this header is compiled into each.
 * Main thread for everything that draws or takes the mouse and keys.
 */
#ifndef KIVO_EXTERNALS_UICONTROLS_H
#define KIVO_EXTERNALS_UICONTROLS_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../box_external.h"
#include "kivo/kivo.h"

namespace kivo_ui {

using kivo::ext::as_method;
using kivo::ext::box_class_new;
using kivo::ext::box_class_register;
using kivo::ext::free_box;
using kivo::ext::new_box;

// Whether a message's arguments begin with a number.
inline bool number_arg(long ac, t_atom *av) {
    return ac >= 1 && av && (atom_gettype(av) == AT_LONG || atom_gettype(av) == AT_FLOAT);
}

// The number of a "set" message, or false (and an error in the console)
// when it has none.
inline bool set_number(t_object *box, long ac, t_atom *av, double *out) {
    if (!number_arg(ac, av)) {
        object_error(box, "set: needs a number");
        return false;
    }
    *out = atom_getfloat(av);
    return true;
}

// Optional bounds of a number box: an unset bound does not clamp.
struct Bounds {
    bool has_min = false, has_max = false;
    double min = 0, max = 0;
};

inline double clamp(double v, const Bounds &b) {
    if (b.has_min && v < b.min) v = b.min;
    if (b.has_max && v > b.max) v = b.max;
    return v;
}

// Integer boxes keep whole numbers: a float is cut toward zero, and values
// beyond the integer range stop at its ends instead of overflowing.
inline t_atom_long to_long(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return static_cast<t_atom_long>(9200000000000000000LL);
    if (v <= -9.2e18) return static_cast<t_atom_long>(-9200000000000000000LL);
    return static_cast<t_atom_long>(std::trunc(v));
}

// A float as a number box shows it: at most `decimals` (0 ... 6) decimals,
// trailing zeros dropped but one decimal kept ("1.0", "0.25",
// "-3.141593"); with no decimals, the whole part and a point ("3.").
// Very large or tiny magnitudes in exponent form.
inline std::string format_float(double v, int decimals = 6) {
    char buf[64];
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    const double a = std::fabs(v);
    if (a != 0 && (a >= 1e12 || a < 1e-6)) {
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    decimals = decimals < 0 ? 0 : decimals > 6 ? 6 : decimals;
    if (decimals == 0) {
        std::snprintf(buf, sizeof buf, "%.0f.", std::trunc(v));
        return std::strcmp(buf, "-0.") == 0 ? "0." : buf;
    }
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    while (s.size() > 2 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-') s.erase(0, 1);
    return s;
}

// Whether a typed character may go into a number box's entry: digits, a
// leading minus, and for floats one decimal point.
inline bool accepts_char(const std::string &entry, long c, bool is_float) {
    if (c >= '0' && c <= '9') return entry.size() < 40;
    if (c == '-') return entry.empty();
    if (c == '.' && is_float) return entry.find('.') == std::string::npos && entry.size() < 40;
    return false;
}

// The typed entry as a number; false when it holds none ("", "-", ".").
inline bool parse_entry(const std::string &entry, double *out) {
    if (entry.empty()) return false;
    char *end = nullptr;
    const double v = std::strtod(entry.c_str(), &end);
    if (end == entry.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// The slider's value range: "size" steps from "min" (size 128 and min 0
// give 0 ... 127). A size below 1 counts as 1.
inline t_atom_long slider_clamp(t_atom_long v, t_atom_long min, t_atom_long size) {
    if (size < 1) size = 1;
    if (v < min) return min;
    if (v > min + size - 1) return min + size - 1;
    return v;
}

// The value at a point of a slider's track: pos runs from the low end (0)
// to the high end (length), in box units.
inline t_atom_long slider_value_at(double pos, double length, t_atom_long min, t_atom_long size) {
    if (size < 1) size = 1;
    if (!(length > 0) || !std::isfinite(pos)) return min;
    double f = pos / length;
    if (f < 0) f = 0;
    if (f > 1) f = 1;
    return min + static_cast<t_atom_long>(std::lround(f * static_cast<double>(size - 1)));
}

// Where a value sits on the track, 0 ... 1.
inline double slider_fraction(t_atom_long v, t_atom_long min, t_atom_long size) {
    if (size <= 1) return 0;
    const double f = static_cast<double>(v - min) / static_cast<double>(size - 1);
    return f < 0 ? 0 : f > 1 ? 1 : f;
}

// The box's rectangle in the view (box units; (0, 0) is its corner).
inline t_rect view_rect(t_object *box, t_object *view) {
    t_rect r = {0, 0, 0, 0};
    jbox_get_rect_for_view(box, view, &r);
    return r;
}

// An old text patcher's creation line ("#P toggle 40 60 20 ...", and the
// patcher's message of the same name) reaches the class's "stdargs" with
// the arguments after the selector: left, top, then sizes. Puts the
// patching rectangle into the box dictionary: width from the third
// argument (else `w`), height from the argument at `height_index` when
// there is one, else the width when `square`, else `h`. A number box's
// fourth argument is its old font number, whose size becomes "fontsize".
struct LegacyShape {
    double w, h;
    bool square;
    long height_index; // -1: none
    bool font;         // the fourth argument is an old font number
};

inline void legacy_stdargs(t_dictionary *d, long argc, t_atom *argv, const LegacyShape &shape) {
    if (!d || !argv || argc < 2) return;
    auto num = [&](long i) {
        return i >= 0 && i < argc && (atom_gettype(argv + i) == AT_LONG || atom_gettype(argv + i) == AT_FLOAT);
    };
    if (!num(0) || !num(1)) return;
    double w = shape.w, h = shape.h;
    if (num(2) && atom_getfloat(argv + 2) > 0) {
        w = atom_getfloat(argv + 2);
        if (shape.square) h = w;
    }
    if (num(shape.height_index) && atom_getfloat(argv + shape.height_index) > 0)
        h = atom_getfloat(argv + shape.height_index);
    t_atom r[4];
    atom_setfloat(r, atom_getfloat(argv));
    atom_setfloat(r + 1, atom_getfloat(argv + 1));
    atom_setfloat(r + 2, w);
    atom_setfloat(r + 3, h);
    dictionary_deleteentry(d, gensym("patching_rect"));
    dictionary_appendatoms(d, gensym("patching_rect"), 4, r);
    if (shape.font && num(3)) {
        const double points = fontinfo_getsize(static_cast<long>(atom_getlong(argv + 3) & 0xffff));
        if (points > 0) {
            dictionary_deleteentry(d, gensym("fontsize"));
            dictionary_appendfloat(d, gensym("fontsize"), points);
        }
    }
}

// Room for the one atom of a getter's answer: the caller's, else a new
// one the caller frees.
inline t_kivo_err one_atom(long *ac, t_atom **av) {
    if (!ac || !av) return KIVO_ERR_GENERIC;
    if (!*ac || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom))));
        if (!*av) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *ac = 1;
    return KIVO_ERR_NONE;
}

// A getter's answer of one int.
inline t_kivo_err long_answer(long *ac, t_atom **av, t_atom_long v) {
    if (t_kivo_err e = one_atom(ac, av)) return e;
    atom_setlong(*av, v);
    return KIVO_ERR_NONE;
}

// Adds `a`, an attribute the inspector shows as `label` under `category`
// (none when null) and that is saved with the box; false (and `a` freed)
// when the class takes none.
inline bool add_saved_attr(t_class *c, t_object *a, const char *name, const char *label, const char *category) {
    if (!a) return false;
    if (class_addattr(c, a) != KIVO_ERR_NONE) {
        object_free(a);
        return false;
    }
    class_attr_addattr_parse(c, name, "label", gensym("symbol"), 0, label);
    if (category) class_attr_addattr_parse(c, name, "category", gensym("symbol"), 0, category);
    class_attr_addattr_parse(c, name, "save", gensym("long"), 0, "1");
    return true;
}

inline t_jrgba rgba(double r, double g, double b, double a = 1) { return t_jrgba{r, g, b, a}; }

// The start of a paint method: the view's graphics, with the box's
// rectangle filled with `background`; null when the view has none.
inline t_jgraphics *paint_background(t_object *box, t_object *view, const t_jrgba &background, t_rect *r) {
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g) return nullptr;
    *r = view_rect(box, view);
    jgraphics_set_source_jrgba(g, &background);
    jgraphics_rectangle(g, 0, 0, r->width, r->height);
    jgraphics_fill(g);
    return g;
}

} // namespace kivo_ui

#endif
