/*
 * Fill dictionaries and their in-memory form, for the drawing code, the
 * colour choosers and the inspector.
 *
 * Format: "type" ("color" or "gradient"), "color", "color1", "color2" (four
 * floats each), "angle", "proportion", "autogradient" (floats) and, only
 * when the gradient has explicit points, "pt1" and "pt2" (two floats
 * each, proportions of the filled rectangle).
 */
#ifndef KIVO_GRAPHICS_JFILL_INTERNAL_H
#define KIVO_GRAPHICS_JFILL_INTERNAL_H

#include "kivo/kivo.h"

// A missing dictionary gives black colours and no points.
KIVO_INTERNAL void fillspec_fromdictionary(t_dictionary *d, t_fillspec *spec);
// Writes every key of the format into d (pt1 and pt2 only with points).
KIVO_INTERNAL void fillspec_setdictionary(const t_fillspec *spec, t_dictionary *d);
// Linear from color1 (0) to color2 (1), ignoring proportion and
// autogradient; a solid fill answers its colour. Returns 0.
KIVO_INTERNAL long fillspec_getfillcolor_atposition(const t_fillspec *spec, double position, t_jrgba *out);
// Reads the fill attribute's dictionary under the attribute lock: 0, or -1
// (the fill record untouched) when the attribute has no dictionary value.
KIVO_INTERNAL long object_attr_getfillspec(t_object *x, t_symbol *attrname, t_fillspec *spec);
// Applies the modifier dictionary to the fill record's colours.
KIVO_INTERNAL void fillspec_transform(t_fillspec *spec, t_dictionary *modifiers);

// Flattened saving: each entry K of the fill attribute's dictionary goes
// under "<attr>_K" in dest, one atom as a value, several as a list.
KIVO_INTERNAL void fill_flatten_into(t_object *x, t_symbol *attrname, t_dictionary *dest);
// The reverse: every key K of the attribute's current dictionary that src
// holds as "<attr>_K" is copied in, and the attribute is set again.
// Returns the number of entries taken.
KIVO_INTERNAL long fill_unflatten_from(t_object *x, t_symbol *attrname, t_dictionary *src);

// The sub-attributes of a fill attribute: one per dictionary entry, named
// "<attr>_<key>", computed from the dictionary and written into a copy of
// it, invisible and repainting.
KIVO_INTERNAL void fill_addattr_sym(t_class *c, t_symbol *attrname, const char *key);
KIVO_INTERNAL void fill_addattr_rgba(t_class *c, t_symbol *attrname, const char *key);
KIVO_INTERNAL void fill_addattr_float(t_class *c, t_symbol *attrname, const char *key);
KIVO_INTERNAL void fill_addattr_long(t_class *c, t_symbol *attrname, const char *key);
KIVO_INTERNAL void fill_addattr_floatarray(t_class *c, t_symbol *attrname, const char *key,
                                           long count);
// All of them for the keys of the format.
KIVO_INTERNAL void fill_addattrs(t_class *c, t_symbol *attrname);
// The "jsave" of classes that save their fills themselves: the class's own
// "jsave_internal" first, then the flattened keys of every fill attribute
// not at its default.
KIVO_INTERNAL void fill_jsave(t_object *x, t_dictionary *d);
// The "bgcolor" alias of "bgfillcolor": reads the fill's colour at 0.5,
// writes a solid colour.
KIVO_INTERNAL t_kivo_err fill_attr_getbgcolor(t_object *x, t_object *attr, long *ac, t_atom **av);
KIVO_INTERNAL t_kivo_err fill_attr_setbgcolor(t_object *x, t_object *attr, long ac, t_atom *av);

#endif
