/*
 * Fill dictionaries, fill attributes and the fill a drawing takes from
 * them.
 */
#include "graphics/jfill_internal.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "kivo/jfill.h"
#include "kernel/classhelp.h"
#include "kivo/jfill_juce.h"
#include "prefs/styles.h"
#include "graphics/graphics_hooks.h"

namespace {

// Opaque black is the starting value for every colour read here: a missing dictionary, a missing
// colour entry or a missing attribute value all end as this colour.
const t_jrgba kBlack = {0, 0, 0, 1};

using kivo::classhelp::sym;
using kivo::classhelp::as_method;

// Four components from the entry, starting from opaque black so that a
// short list keeps the rest.
void read_colour(t_dictionary *d, const char *key, t_jrgba *out) {
    *out = kBlack;
    long ac = 0;
    t_atom *av = nullptr;
    // A missing entry or a null list leaves the colour opaque black. Only the first four atoms
    // count, so the list "1 0.5" gives red 1, green 0.5, blue 0 and alpha 1.
    if (dictionary_getatoms(d, sym(key), &ac, &av) != 0 || !av) return;
    double *dst[4] = {&out->red, &out->green, &out->blue, &out->alpha};
    for (long i = 0; i < ac && i < 4; ++i) *dst[i] = atom_getfloat(av + i);
}

// Always writes all four components, alpha included, so reading the entry back with read_colour
// restores the colour exactly.
void write_colour(t_dictionary *d, const char *key, const t_jrgba &c) {
    t_atom av[4];
    atom_setfloat(av, c.red);
    atom_setfloat(av + 1, c.green);
    atom_setfloat(av + 2, c.blue);
    atom_setfloat(av + 3, c.alpha);
    dictionary_appendatoms(d, sym(key), 4, av);
}

// The entry is checked first, so a missing key gives dflt. If the entry exists but
// dictionary_getfloat cannot read it, v also keeps dflt.
double read_float(t_dictionary *d, const char *key, double dflt) {
    if (!dictionary_hasentry(d, sym(key))) return dflt;
    double v = dflt;
    dictionary_getfloat(d, sym(key), &v);
    return v;
}

// Points on the circle of radius 0.45 around the unit square's centre.
void points_from_angle(t_fillspec *spec) {
    // The angle is in degrees and is negated before the cosine and sine. For 270, theta is -3π/2,
    // cos is 0 and sin is 1, so pt1 is (0.5, 0.05) and pt2 is (0.5, 0.95). For 0, the points are
    // (0.05, 0.5) and (0.95, 0.5).
    const double theta = -spec->angle * std::numbers::pi / 180.0;
    spec->pt1x = 0.5 - 0.45 * std::cos(theta);
    spec->pt1y = 0.5 - 0.45 * std::sin(theta);
    spec->pt2x = 0.5 + 0.45 * std::cos(theta);
    spec->pt2y = 0.5 + 0.45 * std::sin(theta);
}

// The attribute's dictionary value. Called with the attribute lock held.
t_dictionary *attr_dictionary(t_object *x, t_symbol *attrname) {
    long ac = 0;
    t_atom *av = nullptr;
    // A failed read gives null. Only the first atom counts, and only when it is an object of class
    // dictionary. The atom list is freed here, but the dictionary it pointed to is not, and no
    // caller frees it.
    if (object_attr_getvalueof(x, attrname, &ac, &av) != 0) return nullptr;
    t_dictionary *d = nullptr;
    if (ac >= 1 && av && atom_gettype(av) == AT_OBJ)
        d = static_cast<t_dictionary *>(atom_getobjclass(av, sym("dictionary")));
    if (av) sysmem_freeptr(av);
    return d;
}

// Without a value the fill is solid opaque black.
t_fillspec spec_of(t_object *x, t_symbol *attrname) {
    // The null dictionary clears the points and makes all three colours black. spec{} has already
    // made the fill solid, and proportion and angle get the same defaults fillspec_fromdictionary
    // uses.
    t_fillspec spec{};
    fillspec_fromdictionary(nullptr, &spec);
    spec.proportion = 0.5;
    spec.angle = 270;
    spec.color = kBlack;
    // Overwrites the defaults only when the attribute holds a dictionary; its -1 result is
    // ignored, so the fill stays solid black.
    object_attr_getfillspec(x, attrname, &spec);
    return spec;
}

// A gradient changes only its two end colours and a solid fill only its single colour, so the
// colour that is not drawn is never modified.
void apply_to_colours(t_fillspec *spec, auto &&f) {
    if (spec->gradient) {
        f(spec->color1);
        f(spec->color2);
    } else {
        f(spec->color);
    }
}

// Only a present entry counts, so a modifier such as "overlay" is skipped rather than applied with
// black.
bool modifier_colour(t_dictionary *m, const char *key, t_jrgba *out) {
    if (!dictionary_hasentry(m, sym(key))) return false;
    read_colour(m, key, out);
    return true;
}

} // namespace

void fillspec_fromdictionary(t_dictionary *d, t_fillspec *spec) {
    if (!spec) return;
    if (!d) {
        spec->haspoints = 0;
        spec->color = spec->color1 = spec->color2 = kBlack;
        return;
    }
    t_symbol *type = nullptr;
    // A missing or unreadable "type" means solid. Any symbol other than "color" makes a gradient,
    // not only "gradient".
    if (dictionary_getsym(d, sym("type"), &type) != 0 || !type) type = sym("color");
    spec->gradient = type != sym("color");
    // All three colours are read whatever the type, so switching type later keeps the colours that
    // were stored.
    read_colour(d, "color", &spec->color);
    read_colour(d, "color1", &spec->color1);
    read_colour(d, "color2", &spec->color2);
    spec->proportion = read_float(d, "proportion", 0.5);
    spec->autogradient = read_float(d, "autogradient", 0);

    long ac1 = 0, ac2 = 0;
    t_atom *av1 = nullptr, *av2 = nullptr;
    // Explicit points take precedence over "angle": when pt1 exists, the function returns before
    // "angle" is read.
    if (dictionary_getatoms(d, sym("pt1"), &ac1, &av1) == 0 && av1) {
        if (ac1 >= 1) spec->pt1x = atom_getfloat(av1);
        if (ac1 >= 2) spec->pt1y = atom_getfloat(av1 + 1);
        if (dictionary_getatoms(d, sym("pt2"), &ac2, &av2) == 0 && av2 && ac2 > 0) {
            spec->pt2x = atom_getfloat(av2);
            if (ac2 >= 2) spec->pt2y = atom_getfloat(av2 + 1);
            // The angle comes from the direction pt1 to pt2, with y negated as in
            // points_from_angle. From (0,0) to (0,1), atan2 gives π/2, which is -90 degrees, and
            // fmod(270, 360) keeps 270.
            const double a =
                std::atan2(spec->pt2y - spec->pt1y, spec->pt2x - spec->pt1x) * -180.0 / std::numbers::pi;
            // Adding 360 before fmod maps atan2's range of -180 to 180 degrees onto 0 to 360.
            spec->angle = std::fmod(a + 360.0, 360.0);
            spec->haspoints = 1;
        }
        return;
    }
    spec->haspoints = 0;
    // Without points, the stored angle (270 by default) is turned back into points, so the drawing
    // code can always read pt1 and pt2.
    spec->angle = read_float(d, "angle", 270);
    points_from_angle(spec);
}

void fillspec_setdictionary(const t_fillspec *spec, t_dictionary *d) {
    if (!spec || !d) return;
    // A non-"color" type is written back as "gradient", so a gradient reads back as a gradient
    // whatever type name it was read from.
    dictionary_appendsym(d, sym("type"), sym(spec->gradient ? "gradient" : "color"));
    write_colour(d, "color", spec->color);
    write_colour(d, "color1", spec->color1);
    write_colour(d, "color2", spec->color2);
    dictionary_appendfloat(d, sym("angle"), spec->angle);
    dictionary_appendfloat(d, sym("proportion"), spec->proportion);
    // A float: the factor is usually between 0 and 1, which a whole number
    // would lose.
    dictionary_appendfloat(d, sym("autogradient"), spec->autogradient);
    // Without explicit points, pt1 and pt2 are left out, so reading back recomputes them from
    // "angle" instead of fixing them.
    if (spec->haspoints) {
        t_atom av[2];
        atom_setfloat(av, spec->pt1x);
        atom_setfloat(av + 1, spec->pt1y);
        dictionary_appendatoms(d, sym("pt1"), 2, av);
        atom_setfloat(av, spec->pt2x);
        atom_setfloat(av + 1, spec->pt2y);
        dictionary_appendatoms(d, sym("pt2"), 2, av);
    }
}

long fillspec_getfillcolor_atposition(const t_fillspec *spec, double position, t_jrgba *out) {
    if (!spec || !out) return 0;
    if (!spec->gradient) {
        *out = spec->color;
        return 0;
    }
    // NaN and both infinities become 0, so +inf gives color1, not color2. Finite positions are
    // clamped to 0..1. At p = 0.25, a red going from 0 to 1 gives 0.25.
    double p = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.0;
    auto mix = [p](double a, double b) { return a + (b - a) * p; };
    const t_jrgba &a = spec->color1, &b = spec->color2;
    *out = {mix(a.red, b.red), mix(a.green, b.green), mix(a.blue, b.blue), mix(a.alpha, b.alpha)};
    return 0;
}

long object_attr_getfillspec(t_object *x, t_symbol *attrname, t_fillspec *spec) {
    if (!x || !attrname || !spec) return -1;
    // The lock is held across both the lookup and the read of the borrowed dictionary, so the
    // attribute cannot be replaced in between.
    object_attr_lock(x);
    t_dictionary *d = attr_dictionary(x, attrname);
    if (d) fillspec_fromdictionary(d, spec);
    object_attr_unlock(x);
    return d ? 0 : -1;
}

// The modifiers apply in a fixed order, each to the result of the one before: darker, brighter,
// contrasting, contrastwith, interpolated, overlay, then withalpha. Keys that are absent are
// skipped.
void fillspec_transform(t_fillspec *spec, t_dictionary *m) {
    if (!spec || !m) return;
    double amount = 0;
    t_jrgba other;
    if (dictionary_hasentry(m, sym("darker"))) {
        amount = read_float(m, "darker", 0);
        // The jgraphics colour functions take a separate input and output, so the current colour
        // is copied into `in` before the result is written over c.
        apply_to_colours(spec, [&](t_jrgba &c) { t_jrgba in = c; jgraphics_jrgba_darker(&c, &in, amount); });
    }
    if (dictionary_hasentry(m, sym("brighter"))) {
        amount = read_float(m, "brighter", 0);
        apply_to_colours(spec, [&](t_jrgba &c) { t_jrgba in = c; jgraphics_jrgba_brighter(&c, &in, amount); });
    }
    if (dictionary_hasentry(m, sym("contrasting"))) {
        amount = read_float(m, "contrasting", 0);
        apply_to_colours(spec, [&](t_jrgba &c) {
            t_jrgba in = c;
            jgraphics_jrgba_contrasting(&c, &in, amount);
        });
    }
    if (modifier_colour(m, "contrastwith", &other))
        apply_to_colours(spec, [&](t_jrgba &c) {
            t_jrgba in = c;
            jgraphics_jrgba_contrastwith(&c, &in, &other);
        });
    if (modifier_colour(m, "interpolated", &other)) {
        // "interpolated" reads its blend factor from the modifier dictionary's "proportion" entry,
        // 0.5 when it is absent. This is not the fill's own proportion.
        const double p = read_float(m, "proportion", 0.5);
        apply_to_colours(spec, [&](t_jrgba &c) {
            t_jrgba in = c;
            jgraphics_jrgba_interpolate(&c, &in, &other, p);
        });
    }
    if (modifier_colour(m, "overlay", &other))
        apply_to_colours(spec, [&](t_jrgba &c) { t_jrgba in = c; jgraphics_jrgba_overlay(&c, &in, &other); });
    if (dictionary_hasentry(m, sym("withalpha"))) {
        // Sets alpha only and keeps the colour's components; an unreadable value leaves alpha at
        // 1.
        const double a = read_float(m, "withalpha", 1);
        apply_to_colours(spec, [&](t_jrgba &c) { c.alpha = a; });
    }
}

void fill_flatten_into(t_object *x, t_symbol *attrname, t_dictionary *dest) {
    if (!x || !attrname || !dest) return;
    object_attr_lock(x);
    // The dictionary is read and written out while the lock is still held, so the flattened keys
    // match a single state of the attribute.
    fill_appendtodictionary(attr_dictionary(x, attrname), attrname, dest);
    object_attr_unlock(x);
}

long fill_unflatten_from(t_object *x, t_symbol *attrname, t_dictionary *src) {
    if (!x || !attrname || !src) return 0;
    object_attr_lock(x);
    t_dictionary *d = attr_dictionary(x, attrname);
    // The keys come from a copy: each entry set replaces the dictionary.
    t_dictionary *keysof = d ? dictionary_clone(d) : nullptr;
    object_attr_unlock(x);
    if (!keysof) return 0;
    long taken = 0, nk = 0;
    t_symbol **keys = nullptr;
    // Only keys of the current dictionary are looked up. For attribute "bgfillcolor" and key
    // "color", src must hold "bgfillcolor_color"; other entries of src are ignored.
    if (dictionary_getkeys_ordered(keysof, &nk, &keys) == 0 && keys) {
        for (long i = 0; i < nk; ++i) {
            std::string flat = std::string(attrname->name) + "_" + keys[i]->name;
            long ac = 0;
            t_atom *av = nullptr;
            // A missing entry or an empty list is skipped, not treated as an error.
            if (dictionary_getatoms(src, sym(flat.c_str()), &ac, &av) != 0 || !av || ac < 1) continue;
            // A fill entry is plain numbers and symbols: a nested object is
            // not taken in.
            if (std::any_of(av, av + ac, [](const t_atom &v) { return atom_gettype(&v) == AT_OBJ; })) continue;
            // Only successful sets count towards the returned number.
            if (object_style_setfillattribute(x, attrname, keys[i], ac, av) == 0) ++taken;
        }
        // The keys are freed before the clone they were taken from.
        dictionary_freekeys(keysof, nk, keys);
    }
    object_free(keysof);
    // The fill is now the object's own, not its style's.
    if (taken) inheritab_setflag(x, attrname, 1, 0, 0);
    return taken;
}

// ---- per-entry sub-attributes and saving

namespace {

t_symbol *attr_attr_sym(t_object *attr, const char *name) {
    return attr ? object_attr_getsym(attr, sym(name)) : nullptr;
}

// The entry name and the attribute name come from the attribute attributes that add_subattr
// attaches, so one getter serves every sub-attribute.
t_kivo_err fill_subattr_get(t_object *x, t_object *attr, long *ac, t_atom **av) {
    t_symbol *key = attr_attr_sym(attr, "fill_dictentryname");
    t_symbol *a = attr_attr_sym(attr, "fill_dictattrname");
    if (!x || !key || !a || !ac || !av) return -1;
    t_kivo_err err = 0;
    object_attr_lock(x);
    t_dictionary *d = attr_dictionary(x, a);
    long n = 0;
    t_atom *vals = nullptr;
    // A missing dictionary or entry answers an empty list with success. Only a failed allocation
    // returns -1.
    if (d && dictionary_getatoms(d, key, &n, &vals) == 0 && vals && n > 0) {
        char alloc = 0;
        if (atom_alloc_array(n, ac, av, &alloc) == 0) {
            std::copy(vals, vals + n, *av);
            *ac = n;
        } else {
            err = -1;
        }
    } else {
        *ac = 0;
    }
    object_attr_unlock(x);
    return err;
}

// Writes go through the style setter for the whole fill attribute, not directly into the
// dictionary.
t_kivo_err fill_subattr_set(t_object *x, t_object *attr, long ac, t_atom *av) {
    t_symbol *a = attr_attr_sym(attr, "fill_dictattrname"), *key = attr_attr_sym(attr, "fill_dictentryname");
    if (!x || !a || !key) return -1;
    return object_style_setfillattribute(x, a, key, ac, av);
}

// Colours take the colour setter's completion: missing components 0,
// missing alpha 1.
t_kivo_err fill_subattr_setrgba(t_object *x, t_object *attr, long ac, t_atom *av) {
    t_atom c[4];
    // Pads to four values: "1 0 0" becomes 1 0 0 1 and an empty list 0 0 0 1. Atoms after the
    // fourth are dropped.
    for (long i = 0; i < 4; ++i) atom_setfloat(c + i, i < ac && av ? atom_getfloat(av + i) : i == 3 ? 1.0 : 0.0);
    return fill_subattr_set(x, attr, 4, c);
}

void add_subattr(t_class *c, t_symbol *attrname, const char *key, const char *type, method set) {
    if (!c || !attrname || !key) return;
    // For attribute "bgfillcolor" and key "angle", the name is "bgfillcolor_angle". This is the
    // same naming fill_flatten_into and fill_unflatten_from use for entries.
    const std::string name = std::string(attrname->name) + "_" + key;
    t_object *attr = attribute_new(name.c_str(), sym(type), 0,
                                   as_method(fill_subattr_get), set);
    // If the attribute cannot be made, nothing is added to the class and the sub-attribute does
    // not exist.
    if (!attr) return;
    class_addattr(c, attr);
    class_attr_addattr_parse(c, name.c_str(), "fill_dictentryname", sym("symbol"), 0, key);
    class_attr_addattr_parse(c, name.c_str(), "fill_dictattrname", sym("symbol"), 0, attrname->name);
    class_attr_addattr_parse(c, name.c_str(), "invisible", sym("long"), 0, "1");
    class_attr_addattr_parse(c, name.c_str(), "paint", sym("long"), 0, "1");
}

} // namespace

void fill_addattr_sym(t_class *c, t_symbol *attrname, const char *key) {
    add_subattr(c, attrname, key, "symbol", as_method(fill_subattr_set));
}

void fill_addattr_rgba(t_class *c, t_symbol *attrname, const char *key) {
    add_subattr(c, attrname, key, "float64", as_method(fill_subattr_setrgba));
}

void fill_addattr_float(t_class *c, t_symbol *attrname, const char *key) {
    add_subattr(c, attrname, key, "float32", as_method(fill_subattr_set));
}

void fill_addattr_long(t_class *c, t_symbol *attrname, const char *key) {
    add_subattr(c, attrname, key, "long", as_method(fill_subattr_set));
}

// The count is not used. The plain setter passes the list through as it is, unlike
// fill_addattr_rgba, which pads it to four values.
void fill_addattr_floatarray(t_class *c, t_symbol *attrname, const char *key, long) {
    add_subattr(c, attrname, key, "float64", as_method(fill_subattr_set));
}

// Adds nine sub-attributes, one per key of the format. fill_addattr_long is not used here.
void fill_addattrs(t_class *c, t_symbol *attrname) {
    fill_addattr_sym(c, attrname, "type");
    for (const char *key : {"color", "color1", "color2"}) fill_addattr_rgba(c, attrname, key);
    fill_addattr_float(c, attrname, "angle");
    fill_addattr_float(c, attrname, "proportion");
    // A float, not a whole number: the factor usually lies between 0 and 1.
    fill_addattr_float(c, attrname, "autogradient");
    fill_addattr_floatarray(c, attrname, "pt1", 2);
    fill_addattr_floatarray(c, attrname, "pt2", 2);
}

void fill_jsave(t_object *x, t_dictionary *d) {
    if (!x || !d) return;
    // The class's own saver runs first; the flattened fill keys are appended after it in the same
    // dictionary.
    if (method prev = zgetfn(x, sym("jsave_internal")))
        reinterpret_cast<void (*)(t_object *, t_dictionary *)>(reinterpret_cast<void (*)()>(prev))(x, d);
    long n = 0;
    t_symbol **names = nullptr;
    if (object_attr_getnames(x, &n, &names) != 0 || !names) return;
    for (long i = 0; i < n; ++i) {
        // Only attributes marked with a nonzero "fill" attribute attribute are flattened, and
        // without the hook none count as at their default.
        if (!names[i] || !object_attr_attr_getlong(x, names[i], sym("fill"))) continue;
        if (g_graphics_hooks.box_isdefaultattribute && g_graphics_hooks.box_isdefaultattribute(x, names[i]))
            continue;
        fill_flatten_into(x, names[i], d);
    }
    sysmem_freeptr(names);
}

// A gradient answers the even mix of its two colours at 0.5. A missing attribute value answers
// opaque black.
t_kivo_err fill_attr_getbgcolor(t_object *x, t_object *, long *ac, t_atom **av) {
    if (!x || !ac || !av) return -1;
    t_fillspec spec = spec_of(x, sym("bgfillcolor"));
    t_jrgba c;
    fillspec_getfillcolor_atposition(&spec, 0.5, &c);
    char alloc = 0;
    if (atom_alloc_array(4, ac, av, &alloc) != 0) return -1;
    atom_setfloat(*av, c.red);
    atom_setfloat(*av + 1, c.green);
    atom_setfloat(*av + 2, c.blue);
    atom_setfloat(*av + 3, c.alpha);
    *ac = 4;
    return 0;
}

t_kivo_err fill_attr_setbgcolor(t_object *x, t_object *, long ac, t_atom *av) {
    if (!x || ac < 1 || !av) return -1;
    t_atom c[4];
    // ac below 1 was rejected above. A single value 0.5 becomes 0.5 0 0 1.
    for (long i = 0; i < 4; ++i) atom_setfloat(c + i, i < ac ? atom_getfloat(av + i) : i == 3 ? 1.0 : 0.0);
    // "type" 0 reads back as a solid colour.
    t_atom type;
    atom_setlong(&type, 0);
    t_symbol *a = sym("bgfillcolor");
    object_attr_lock(x);
    // The type is set before the colour, and the colour is written only if that succeeds. Both
    // happen under one lock, so no reader sees only one of them.
    t_kivo_err err = object_style_setfillattribute(x, a, sym("type"), 1, &type);
    if (!err) err = object_style_setfillattribute(x, a, sym("color"), 4, c);
    object_attr_unlock(x);
    return err;
}

void jgraphics_filltype_from_dictionary(t_dictionary *d, double x, double y, double width,
                                        double height, juce::FillType &fill) {
    t_fillspec spec{};
    spec.proportion = 0.5;
    spec.angle = 270;
    // A null dictionary gives solid opaque black with the defaults set just above.
    fillspec_fromdictionary(d, &spec);
    // A "width" or "height" entry in the dictionary replaces the size the caller passed in. The
    // position is always taken from the caller.
    if (d) {
        width = read_float(d, "width", width);
        height = read_float(d, "height", height);
    }
    jgraphics_filltype_from_fillspec(&spec, x, y, width, height, fill);
}

extern "C" {

t_jpattern *jgraphics_attr_setfill(t_object *x, t_jgraphics *g, t_symbol *attrname, t_rect *rect) {
    if (!g) return nullptr;
    t_fillspec spec = spec_of(x, attrname);
    // Returns null when the graphics context is null, or whatever jgraphics_setfill_fromfillspec
    // returns otherwise.
    return jgraphics_setfill_fromfillspec(g, &spec, rect);
}

t_jpattern *jgraphics_attr_setfill_transformed(t_object *x, t_jgraphics *g, t_symbol *attrname,
                                               t_rect *rect, t_dictionary *modifiers) {
    if (!g) return nullptr;
    t_fillspec spec = spec_of(x, attrname);
    fillspec_transform(&spec, modifiers);
    return jgraphics_setfill_fromfillspec(g, &spec, rect);
}

void jgraphics_attr_fillrect(t_object *x, t_jgraphics *g, t_symbol *attrname, t_rect *rect) {
    if (!g || !rect) return;
    // The fill is set up in a rectangle at the origin, so the context is moved to the rectangle's
    // corner first and moved back at the end on both paths.
    jgraphics_translate(g, rect->x, rect->y);
    t_rect local = {0, 0, rect->width, rect->height};
    t_jpattern *p = jgraphics_attr_setfill(x, g, attrname, &local);
    if (p) {
        jgraphics_rectangle(g, 0, 0, rect->width, rect->height);
        jgraphics_fill(g);
        // The pattern is destroyed only after the fill that uses it.
        jgraphics_pattern_destroy(p);
    } else {
        jgraphics_rectangle_fill_fast(g, 0, 0, rect->width, rect->height);
    }
    jgraphics_translate(g, -rect->x, -rect->y);
}

long object_attr_getfillcolor_atposition(t_object *x, const char *attrname, t_jrgba *out,
                                         double position) {
    if (!out) return 0;
    // A null name gives a null attribute symbol, so object_attr_getfillspec fails and the answer
    // is opaque black. The result is always 0.
    t_fillspec spec = spec_of(x, attrname ? gensym(attrname) : nullptr);
    return fillspec_getfillcolor_atposition(&spec, position, out);
}

} // extern "C"
