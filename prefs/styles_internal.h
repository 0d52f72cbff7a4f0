/*
 * The record behind a style object and the style facts of class
 * attributes, shared by the style files of prefs/. Not exported.
 */
#ifndef KIVO_PREFS_STYLES_INTERNAL_H
#define KIVO_PREFS_STYLES_INTERNAL_H

#include <unordered_map>
#include <vector>

#include "prefs/styles.h"

namespace kivo::styles {

// One attribute's value for one class key ("default" or a box class).
// A dictionary atom (a fill) is owned.
struct ClassValue {
    t_symbol *cls;
    std::vector<t_atom> atoms;
};
using AttrValues = std::vector<ClassValue>;

struct StyleData {
    long multi = 0;
    t_symbol *name = nullptr;
    t_symbol *parent = nullptr;    // the empty symbol for none
    t_symbol *classname = nullptr; // "default" when none
    // An attribute is inherited in a style exactly when it has no entry.
    std::unordered_map<t_symbol *, AttrValues> values;
};

// What a class attribute had before it became style-aware.
struct AttrStyle {
    method get = nullptr;
    method set = nullptr;
    t_symbol *stylemap = nullptr;
    bool fill = false; // the value is a fill dictionary, kept in the object's fill table
};

StyleData *data(t_style *s);
void register_attr(t_object *attr, method get, method set, t_symbol *stylemap);
const AttrStyle *lookup_attr(t_object *attr);
t_class *style_class();
bool object_is_style(t_object *x);
t_object *style_context(t_object *x);
t_hashtab *style_localtable(t_object *patcher, bool make);
// The hashtab x keeps in its extension store under key; with make, a new
// one (given hashtab_flags `flags`, owned by x) when there is none.
t_hashtab *stored_table(t_object *x, t_symbol *key, bool make, long flags = 0);
t_kivo_err object_own_value(t_object *h, t_symbol *name, long *argc, t_atom **argv);
t_symbol *object_named_style(t_object *x);
void mark_fill(t_object *attr);
void object_set_named_style(t_object *x, t_symbol *name);

} // namespace kivo::styles

#endif
