/*
 * Classes and styles: which class attributes follow styles, the "style"
 * and "parentstyle" attributes of boxes and patchers, and the patcher's
 * style colours and "styles" in its dictionary.
 *
 * A style-aware attribute keeps the accessors it had as its own (found by
 * the attribute object, see styles.cpp); the style getter and setter take
 * their place.
 */
#include <algorithm>
#include <array>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/interned.h"
#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/commonsyms.h"
#include "kivo/dictionary.h"
#include "kivo/hashtab.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/sysmem.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/msgtext.h"
#include "kivo/path.h"
#include "kivo/files.h"
#include "kernel/kernel_hooks.h"
#include "prefs/prefs_hooks.h"
#include "prefs/styles_internal.h"

using namespace kivo::styles;

namespace {

using kivo::classhelp::M;

// The empty symbol, interned once: asked for by every box of a write.

t_kivo_err one_sym(t_symbol *s, long *argc, t_atom **argv) {
    if (!argc || !argv) return KIVO_ERR_INVALID_PTR;
    // When the caller supplies no count or no buffer, a one-atom buffer is allocated and handed
    // back for the caller to free. Otherwise the single symbol is written into the caller's buffer
    // in place.
    if (!*argc || !*argv) {
        *argv = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        // On allocation failure the count is zeroed, so the caller sees no atoms rather than a
        // stale count.
        if (!*argv) {
            *argc = 0;
            return KIVO_ERR_OUT_OF_MEMORY;
        }
    }
    *argc = 1;
    atom_setsym(*argv, s);
    return KIVO_ERR_NONE;
}

// The empty symbol stands for "no style" throughout this file; every check against KSYM("") below
// relies on that.
t_symbol *style_name(t_object *x) { return object_named_style(x); }

// No style named: no atoms, so that a box writes no "style" of nothing.
t_kivo_err style_get(t_object *x, t_object *, long *argc, t_atom **argv) {
    t_symbol *s = style_name(x);
    if (s == KSYM("")) {
        // The argv pointer is left untouched, so no buffer is allocated for an absent style.
        if (argc) *argc = 0;
        return KIVO_ERR_NONE;
    }
    // A named style always comes back as exactly one symbol atom.
    return one_sym(s, argc, argv);
}

// A patcher gets null here, so only boxes translate pasted style names through their patcher's
// rename table.
t_object *patcher_of(t_object *x) {
    if (object_classname(x) == KSYM("jpatcher")) return nullptr;
    return style_context(x);
}

// Setter for "style". It takes the first atom as the style name and then resets the object's own
// style values when that name resolves to a real style.
t_kivo_err style_set(t_object *x, t_object *, long argc, t_atom *argv) {
    if (!x) return -1;
    // Anything but a leading symbol atom clears the style. For example, "style 3" or an empty list
    // both record the empty symbol.
    t_symbol *name = argc > 0 && argv && atom_gettype(argv) == AT_SYM ? atom_getsym(argv) : KSYM("");
    // Guards against atom_getsym yielding null, so the stored name is never null.
    if (!name) name = KSYM("");
    // A pasted box names the style by the name it had before the merge.
    if (t_object *p = patcher_of(x)) style_lookuprename(p, name, &name);
    // The name is recorded even when no style by that name exists yet, so a box can refer to a
    // style that is merged in later.
    object_set_named_style(x, name);
    // Only a name that resolves to a style drops the object's own values. An unknown or empty name
    // leaves every own value in place.
    if (style_lookup(x, name)) {
        // Choosing a style discards the object's own values.
        long n = 0;
        t_symbol **names = nullptr;
        // A zero return means success; the names array belongs to this function and is freed once
        // the loop ends.
        if (!object_attr_getnames(x, &n, &names) && names) {
            // Only style-aware attributes that currently hold an own value are switched to
            // inherited; attributes that are already inherited are skipped.
            for (long i = 0; i < n; ++i)
                if (object_attr_isstyleattr(x, names[i]) && !object_attr_getinherited(x, names[i]))
                    object_attr_setinherited(x, names[i], 1, 1);
            sysmem_freeptr(names);
        }
    }
    // The modified notice is sent on every set, even when the name did not change, and carries the
    // "style" attribute object.
    object_notify(x, _sym(attr_modified), object_attr_get(x, KSYM("style")));
    return 0;
}

// Unlike style_get, a missing style still yields one atom, the empty symbol. A name with no
// matching style reports the name itself as its parent; otherwise the style's recorded parent name
// is returned.
t_kivo_err parentstyle_get(t_object *x, t_object *, long *argc, t_atom **argv) {
    t_symbol *name = style_name(x);
    if (name == KSYM("")) return one_sym(KSYM(""), argc, argv);
    t_style *s = style_lookup(x, name);
    return one_sym(s ? style_getparentname(s) : name, argc, argv);
}

// The object answers for itself when it has the attribute with an own value. Otherwise its style
// is returned, which is null when the name resolves to nothing.
t_object *attrlookup_msg(t_object *x, t_symbol *attr) {
    if (object_attr_get(x, attr) && !object_attr_getinherited(x, attr)) return x;
    return reinterpret_cast<t_object *>(style_lookup(x, style_name(x)));
}

// A box's style parent is its style context; the result is -1 when there is no context or the out
// pointer is null.
t_kivo_err getparent_box(t_object *x, t_object *, t_object **parent) {
    if (parent) *parent = style_context(x);
    return parent && *parent ? 0 : -1;
}

// A patcher's style parent is always the global style set, never another patcher.
t_kivo_err getparent_patcher(t_object *, t_object *, t_object **parent) {
    if (parent) *parent = reinterpret_cast<t_object *>(style_global());
    return parent && *parent ? 0 : -1;
}

// Whether the class's attribute is one a style gives: fonts and colours.
bool styleable(t_object *attr) {
    if (!attr) return false;
    // An explicit nonzero "styleattr" wins. Both attribute lookups check for presence first,
    // because reading an absent attribute gives nothing to test.
    if (object_attr_get(attr, KSYM("styleattr")) && object_attr_getlong(attr, KSYM("styleattr"))) return true;
    // Without "styleattr", only the category decides. For example, an attribute in category
    // "Color" counts, while one in "Behavior" does not.
    if (!object_attr_get(attr, KSYM("category"))) return false;
    t_symbol *category = object_attr_getsym(attr, KSYM("category"));
    return category == KSYM("Font") || category == KSYM("Color");
}

// ---- the patcher's own style colours, kept in its extension store

t_hashtab *own_values(t_object *p, bool make) { return stored_table(p, KSYM("__stylevalues__"), make); }

// Getter for the patcher's own style colours. It returns -1 when the patcher has no table yet (the
// table is never created on a read) or holds no value under this attribute's name.
t_kivo_err patcher_value_get(t_object *p, t_object *attr, long *argc, t_atom **argv) {
    t_hashtab *h = own_values(p, false);
    t_object *v = nullptr;
    if (!h || hashtab_lookup(h, attr_getname(reinterpret_cast<t_attr *>(attr)), &v) || !v) return -1;
    long n = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(reinterpret_cast<t_atomarray *>(v), &n, &av);
    // The out pointers are checked only after the lookup, so a missing value reports -1 even when
    // the pointers are null.
    if (!argc || !argv) return KIVO_ERR_INVALID_PTR;
    // With no caller buffer, max(n, 1) atoms are allocated, so a zero-length stored value still
    // yields a buffer of one atom; the count becomes n.
    if (!*argc || !*argv) {
        *argv = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(std::max(n, 1L) * sizeof(t_atom))));
        if (!*argv) return KIVO_ERR_OUT_OF_MEMORY;
        *argc = n;
    }
    // The copy is clipped to the smaller of the caller's capacity and the stored length. For
    // example, a 3-atom caller buffer with a 4-atom stored colour receives 3 atoms, and *argc
    // becomes 3.
    long m = std::min(*argc, n);
    for (long i = 0; i < m; ++i) (*argv)[i] = av[i];
    *argc = m;
    return 0;
}

// An empty value, a null list, or any object atom is rejected with -1, and nothing is stored.
t_kivo_err patcher_value_set(t_object *p, t_object *attr, long argc, t_atom *argv) {
    if (argc <= 0 || !argv) return -1;
    for (long i = 0; i < argc; ++i)
        if (atom_gettype(argv + i) == AT_OBJ) return -1;
    // The table is created on the first write, so patchers that never set a colour carry no table.
    t_hashtab *h = own_values(p, true);
    t_atomarray *a = atomarray_new(argc, argv);
    if (!h || !a) {
        // If the table cannot be had, the new array is freed so that nothing leaks.
        if (a) object_free(a);
        return -1;
    }
    // The key is the attribute's own name, the same key patcher_value_get looks up.
    hashtab_store(h, attr_getname(reinterpret_cast<t_attr *>(attr)), &a->ob);
    return 0;
}

// attr is the patcher attribute, key the dictionary entry used when saving and loading, and label
// and preview become the attribute's label and preview. A null preview adds none.
struct PatcherColour {
    const char *attr, *key, *label, *preview;
};
// The order here is the order in which colours are written to, and read from, the patcher
// dictionary; only "bgcolor" is keyed under a different name.
constexpr PatcherColour kPatcherColours[] = {
    {"bgcolor", "default_bgcolor", "Object Background Color", "rect_fill"},
    {"color", "color", "Object Color", nullptr},
    {"elementcolor", "elementcolor", "Object Element Color", "circle_frame"},
    {"selectioncolor", "selectioncolor", "Object Selection Color", "rect_fill"},
    {"accentcolor", "accentcolor", "Object Accent Color", "horizontal_lines"},
    {"textcolor", "textcolor", "Comment Text Color", "text_letter"},
    {"textcolor_inverse", "textcolor_inverse", "Object Text Color", "text_letter"},
    {"patchlinecolor", "patchlinecolor", "Patchline Color", "diagonal_line"},
    {"clearcolor", "clearcolor", "Comment Background Color", "rect_fill"},
};

// The colours' attribute and key names as symbols, interned once: every
// saved and loaded patcher reads all of them.
struct PatcherColourSyms {
    t_symbol *attr, *key;
};
// The table is built once by the static initialiser on first call. Index i matches entry i of
// kPatcherColours.
const PatcherColourSyms *patcher_colour_syms() {
    static const auto table = [] {
        std::array<PatcherColourSyms, std::size(kPatcherColours)> t{};
        for (size_t i = 0; i < t.size(); ++i) t[i] = {gensym(kPatcherColours[i].attr), gensym(kPatcherColours[i].key)};
        return t;
    }();
    return table.data();
}

// Adds an attribute-of-attribute by parsing the text as the given type. For example, aa(c,
// "style", "save", "long", "1") sets save to 1.
void aa(t_class *c, const char *attr, const char *name, const char *type, const char *value) {
    class_attr_addattr_parse(c, attr, name, gensym(type), 0, value);
}

// Stores the text as one symbol without parsing, so a label with spaces, such as "Object
// Background Color", stays a single symbol.
void aa_sym(t_class *c, const char *attr, const char *name, const char *value) {
    class_attr_addattr_format(c, attr, name, gensym("symbol"), 0, "s", gensym(value));
}

} // namespace

extern "C" {

// Does nothing for a missing class, name, or attribute, or for an attribute already registered.
// Repeat calls therefore never capture the style accessors as the raw ones.
void class_attr_setstyle(t_class *c, const char *name) {
    t_object *attr = c && name ? class_attr_get(c, gensym(name)) : nullptr;
    if (!attr || lookup_attr(attr)) return;
    auto *a = reinterpret_cast<t_attr *>(attr);
    t_symbol *stylemap = nullptr;
    // "stylemap" is read only when present, and an empty value counts as no map.
    if (object_attr_get(attr, KSYM("stylemap"))) stylemap = object_attr_getsym(attr, KSYM("stylemap"));
    if (stylemap == KSYM("")) stylemap = nullptr;
    // The raw accessors: a filter wrapper would call back into the style
    // accessors that replace them.
    register_attr(attr, a->get, a->set, stylemap);
    // From here on, the class attribute's own accessors are reachable only through the
    // registration above.
    a->get = M(object_style_getter);
    a->set = M(object_style_setter);
    // "paint" is always forced on, but "save" is added only when absent. That is how a "save" of 0
    // set beforehand (as jpatcher_class_style_init does) survives.
    aa(c, name, "paint", "long", "1");
    if (!object_attr_get(attr, KSYM("save"))) aa(c, name, "save", "long", "1");
    // The first style-aware attribute of a class also brings in "style" and "parentstyle".
    if (!class_attr_get(c, KSYM("style"))) class_addstyleattr(c);
}

// Returns at once when the class already has "style", so calling it again adds nothing twice.
void class_addstyleattr(t_class *c) {
    if (!c || class_attr_get(c, KSYM("style"))) return;
    // Without the class_is_box hook, every class is treated as a non-box.
    const bool box = g_prefs_hooks.class_is_box && g_prefs_hooks.class_is_box(c);
    // A box takes its style before its other attributes (jbox_new), never
    // again from the rest of its dictionary.
    const long boxonly = box ? JBOX_ATTR_FLAG_BOXONLY : 0;
    // If class_addattr refuses the new attribute, it is freed here, since the class did not take
    // it.
    if (t_object *s = attribute_new("style", gensym("symbol"), boxonly, M(style_get), M(style_set))) {
        if (class_addattr(c, s) == KIVO_ERR_NONE) {
            aa_sym(c, "style", "label", "Style");
            aa_sym(c, "style", "category", "Appearance");
            aa_sym(c, "style", "style", "style");
            aa(c, "style", "paint", "long", "1");
            aa(c, "style", "save", "long", "1");
        } else {
            object_free(s);
        }
    }
    // "parentstyle" has only a getter and is flagged against user get, user set and set, so it can
    // be read but never assigned.
    if (t_object *p = attribute_new("parentstyle", gensym("symbol"),
                                    boxonly | ATTR_FLAG_NOUSERGET | ATTR_FLAG_NOUSERSET | ATTR_FLAG_NOSET,
                                    M(parentstyle_get), nullptr)) {
        if (class_addattr(c, p) == KIVO_ERR_NONE) {
            aa_sym(c, "parentstyle", "label", "Parent Style");
            aa_sym(c, "parentstyle", "category", "Appearance");
            aa(c, "parentstyle", "paint", "long", "1");
        } else {
            object_free(p);
        }
    }
    class_addmethod(c, M(style_dumpcolors), "dumpcolors", AT_DEFSYM, 0);
    class_addmethod(c, M(box_dumpstyle), "dumpstyle", 0);
    class_addmethod(c, M(attrlookup_msg), "style_attrlookup", AT_CANT, 0);
    // Patchers resolve their style parent to the global set, and every other class to its patcher
    // context, matching getparent_patcher and getparent_box.
    if (class_nameget(c) == KSYM("jpatcher"))
        class_addmethod(c, M(getparent_patcher), "style_getparent", AT_CANT, 0);
    else
        class_addmethod(c, M(getparent_box), "style_getparent", AT_CANT, 0);
}

void style_class_register(t_class *c) {
    // Only box classes that already have attributes are converted; any other class returns
    // untouched.
    if (!c || !c->attributes || !g_prefs_hooks.class_is_box || !g_prefs_hooks.class_is_box(c)) return;
    long n = 0;
    t_symbol **names = nullptr;
    // The keys array is freed after the loop; on failure nothing was allocated to free.
    if (hashtab_getkeys(c->attributes, &n, &names) || !names) return;
    for (long i = 0; i < n; ++i) {
        // "style" and "parentstyle" themselves are skipped so that they are never made
        // style-aware.
        if (names[i] == KSYM("style") || names[i] == KSYM("parentstyle")) continue;
        t_object *attr = class_attr_get(c, names[i]);
        if (!styleable(attr)) continue;
        t_symbol *type = attr_gettype(reinterpret_cast<t_attr *>(attr));
        // Attributes typed "object" are never made style-aware here, even when their category is
        // Font or Color.
        if (type == KSYM("object")) continue;
        class_attr_setstyle(c, names[i]->name);
    }
    sysmem_freeptr(names);
}

// Each patcher colour the class lacks is added as a 4-number float64 array whose value lives in
// the patcher's extension store, not in the object struct.
void jpatcher_class_style_init(t_class *c) {
    if (!c) return;
    for (const PatcherColour &pc : kPatcherColours) {
        if (class_attr_get(c, gensym(pc.attr))) continue;
        t_object *a = attr_offset_array_new(pc.attr, gensym("float64"), 4, 0, M(patcher_value_get),
                                            M(patcher_value_set), 0, 0);
        if (!a) continue;
        // A refused attribute is freed and that colour is skipped, while the remaining colours are
        // still added.
        if (class_addattr(c, a) != KIVO_ERR_NONE) {
            object_free(a);
            continue;
        }
        aa_sym(c, pc.attr, "style", "rgba");
        aa(c, pc.attr, "paint", "long", "1");
        aa_sym(c, pc.attr, "category", "Color");
        aa_sym(c, pc.attr, "label", pc.label);
        if (pc.preview) aa_sym(c, pc.attr, "preview", pc.preview);
        // Written among the patcher's style colours, not as an attribute.
        aa(c, pc.attr, "save", "long", "0");
        // "save" was set to 0 just before this, so class_attr_setstyle leaves it off.
        class_attr_setstyle(c, pc.attr);
    }
    // A single char holding an index into "left center right". For example, 1 means center.
    if (!class_attr_get(c, KSYM("textjustification"))) {
        if (t_object *a = attribute_new("textjustification", gensym("char"), 0, M(patcher_value_get),
                                        M(patcher_value_set))) {
            if (class_addattr(c, a) == KIVO_ERR_NONE) {
                aa_sym(c, "textjustification", "style", "enumindex");
                class_attr_addattr_parse(c, "textjustification", "enumvals", gensym("symbol"), 0,
                                         "left center right");
                aa_sym(c, "textjustification", "label", "Text Justification");
                aa_sym(c, "textjustification", "category", "Font");
                aa(c, "textjustification", "save", "long", "0");
                class_attr_setstyle(c, "textjustification");
            } else {
                object_free(a);
            }
        }
    }
    // By this point the colour loop has normally added "bgcolor", so class_attr_setfill does not
    // create its own "bgcolor" alias for the patcher.
    if (!class_attr_get(c, KSYM("bgfillcolor"))) {
        if (t_object *a = attr_offset_array_new("bgfillcolor", gensym("float64"), 4, 0, M(patcher_value_get),
                                                M(patcher_value_set), 0, 0)) {
            if (class_addattr(c, a) == KIVO_ERR_NONE) {
                aa_sym(c, "bgfillcolor", "style", "rgba");
                aa(c, "bgfillcolor", "paint", "long", "1");
                aa_sym(c, "bgfillcolor", "category", "Color");
                aa_sym(c, "bgfillcolor", "label", "Object Background Gradient");
                aa_sym(c, "bgfillcolor", "preview", "rect_fill");
                // Flags 0, so the class's "jsave" method is not replaced.
                class_attr_setfill(c, "bgfillcolor", 0);
            } else {
                object_free(a);
            }
        }
    }
    // The fonts get "save" 0 only when no "save" is set yet. class_attr_setstyle is called even
    // for a missing font attribute, where it returns at once.
    for (const char *f : {"fontname", "fontface", "fontsize"}) {
        if (t_object *attr = class_attr_get(c, gensym(f)))
            if (!object_attr_get(attr, KSYM("save"))) aa(c, f, "save", "long", "0");
        class_attr_setstyle(c, f);
    }
    // Called last so that "style" is present even if no attribute above was converted.
    class_addstyleattr(c);
}

// Writes only colours the patcher holds as its own values. A patcher that inherits every colour
// from its style writes no colour entries.
void jpatcher_stylecolors_appendtodictionary(t_object *p, t_dictionary *d) {
    if (!p || !d) return;
    const PatcherColourSyms *syms = patcher_colour_syms();
    for (size_t i = 0; i < std::size(kPatcherColours); ++i) {
        t_symbol *attr = syms[i].attr;
        if (!object_attr_get(p, attr) || object_attr_getinherited(p, attr)) continue;
        long n = 0;
        t_atom *av = nullptr;
        // A zero return means the own value was read. av is freed whether or not the read
        // succeeded.
        if (!object_own_value(p, attr, &n, &av) && n > 0) dictionary_appendatoms(d, syms[i].key, n, av);
        if (av) sysmem_freeptr(av);
    }
    if (object_attr_get(p, KSYM("bgfillcolor")) && !object_attr_getinherited(p, KSYM("bgfillcolor"))) {
        long n = 0;
        t_atom *av = nullptr;
        // The fill is written only when its own value is exactly one dictionary atom.
        if (!object_style_fill_getvalueof(p, KSYM("bgfillcolor"), &n, &av) && n == 1 && atomisdictionary(av))
            fill_appendtodictionary(reinterpret_cast<t_dictionary *>(atom_getobj(av)), KSYM("bgfillcolor"), d);
        if (av) sysmem_freeptr(av);
    }
}

// Each colour needs at least 4 atoms, all ints or floats, and only the first 4 are applied. For
// example, [1 0 0] is skipped, while [1 0 0 1 5] sets 1 0 0 1.
void jpatcher_stylecolors_fromdictionary(t_object *p, t_dictionary *d) {
    if (!p || !d) return;
    const PatcherColourSyms *syms = patcher_colour_syms();
    for (size_t k = 0; k < std::size(kPatcherColours); ++k) {
        long n = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, syms[k].key, &n, &av) || n < 4 || !av) continue;
        bool numbers = true;
        for (long i = 0; i < 4; ++i)
            if (atom_gettype(av + i) != AT_LONG && atom_gettype(av + i) != AT_FLOAT) numbers = false;
        if (numbers) object_attr_setvalueof(p, syms[k].attr, 4, av);
    }
    // Entries "bgfillcolor_K" change entry K of the fill the patcher shows.
    if (object_attr_get(p, KSYM("bgfillcolor")) && g_prefs_hooks.fill_unflatten_from)
        g_prefs_hooks.fill_unflatten_from(p, KSYM("bgfillcolor"), d);
}

// The "styles" entry is an array with one dictionary per named style, and names that no longer
// resolve are skipped. The colours are appended afterwards in every case.
void jpatcher_styles_appendtodictionary(t_object *p, t_dictionary *d) {
    if (!p || !d) return;
    long n = 0;
    t_symbol **names = nullptr;
    style_getnames(p, &n, &names);
    if (n > 0 && names) {
        t_atomarray *arr = atomarray_new(0, nullptr);
        if (arr) {
            // With this flag, the array frees the per-style dictionaries when it is itself freed.
            atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
            for (long i = 0; i < n; ++i) {
                t_style *s = style_lookup(p, names[i]);
                t_dictionary *sd = s ? dictionary_new() : nullptr;
                if (!sd) continue;
                style_appendtodictionary(s, sd);
                t_atom a;
                atom_setobj(&a, sd);
                atomarray_appendatom(arr, &a);
            }
            // The array is appended whenever at least one name was listed, even if none resolved
            // and it is empty.
            dictionary_appendatomarray(d, KSYM("styles"), &arr->ob);
        }
    }
    if (names) sysmem_freeptr(names);
    jpatcher_stylecolors_appendtodictionary(p, d);
}

// Accepts either an array of style dictionaries or a single dictionary, and merges them into the
// patcher; the clash count is not used.
void jpatcher_styles_fromdictionary(t_object *p, t_dictionary *d) {
    if (!p || !d) return;
    t_object *arr = nullptr;
    if (dictionary_entryisatomarray(d, KSYM("styles")) && !dictionary_getatomarray(d, KSYM("styles"), &arr) && arr) {
        long clash = 0;
        style_mergetopatcher(p, arr, &clash);
    } else if (dictionary_entryisdictionary(d, KSYM("styles"))) {
        // One style written without its array.
        t_object *one = nullptr;
        if (!dictionary_getdictionary(d, KSYM("styles"), &one) && one) {
            t_atom a;
            atom_setobj(&a, one);
            // The temporary array only wraps the one dictionary for the merge and is freed right
            // after.
            if (t_atomarray *tmp = atomarray_new(1, &a)) {
                long clash = 0;
                style_mergetopatcher(p, &tmp->ob, &clash);
                object_free(tmp);
            }
        }
    }
    // Colours are applied after the styles are merged, whichever form "styles" took, and even when
    // it was absent.
    jpatcher_stylecolors_fromdictionary(p, d);
}

// Applies a dictionary's "style" entry only when the object has a "style" attribute and the entry
// is a non-null symbol. Going through the setter applies the rename and inheritance steps of
// style_set.
void object_attr_style_process(t_object *x, t_dictionary *d) {
    if (!x || !d || !object_attr_get(x, KSYM("style")) || !dictionary_hasentry(d, KSYM("style"))) return;
    t_symbol *name = nullptr;
    if (dictionary_getsym(d, KSYM("style"), &name) || !name) return;
    t_atom a;
    atom_setsym(&a, name);
    object_attr_setvalueof(x, KSYM("style"), 1, &a);
}

} // extern "C"

// ---- style maps and aliases

namespace {

// One table per class, kept in the class's extra store under "stylemaptab". It is created only
// when make is true, and holds symbols as plain data.
t_hashtab *stylemap_table(t_class *c, bool make) {
    auto *h = static_cast<t_hashtab *>(class_extra_lookup(c, KSYM("stylemaptab")));
    if (h || !make) return h;
    h = hashtab_new(0);
    if (!h) return nullptr;
    hashtab_flags(h, HASHTAB_FLAG_DATA);
    class_extra_store(c, KSYM("stylemaptab"), h);
    return h;
}

// Writing through an alias marked legacy only applies to files from before
// the modern look, as the alias exists for them.
bool alias_skips(t_object *x, t_object *attr) {
    // Both "aliaslegacy" and "setlegacyonly" must be nonzero; otherwise the alias never skips a
    // write.
    if (!object_attr_get(attr, KSYM("aliaslegacy")) || !object_attr_getlong(attr, KSYM("aliaslegacy"))) return false;
    if (!object_attr_get(attr, KSYM("setlegacyonly")) || !object_attr_getlong(attr, KSYM("setlegacyonly"))) return false;
    // The dictionary being loaded is read from the "#PD" symbol's thing. With no such dictionary
    // or no hook, the write is skipped, and it also is skipped when the hook reports a modern-UI
    // patcher.
    t_object *loading = KSYM("#PD")->thing;
    (void)x;
    return !loading || !g_prefs_hooks.patcher_dictionary_modernui ||
           g_prefs_hooks.patcher_dictionary_modernui(reinterpret_cast<t_dictionary *>(loading));
}

t_symbol *alias_target(t_object *attr) {
    return object_attr_get(attr, KSYM("stylealias")) ? object_attr_getsym(attr, KSYM("stylealias")) : nullptr;
}

// Reads the aliased attribute's value; -1 when the alias names no target.
t_kivo_err alias_get(t_object *x, t_object *attr, long *argc, t_atom **argv) {
    t_symbol *target = alias_target(attr);
    return target ? object_attr_getvalueof(x, target, argc, argv) : -1;
}

// Reports success even when the write is skipped or there is no target, so callers see no error
// for an ignored legacy write.
t_kivo_err alias_set(t_object *x, t_object *attr, long argc, t_atom *argv) {
    t_symbol *target = alias_target(attr);
    if (!target || alias_skips(x, attr)) return 0;
    return object_attr_setvalueof(x, target, argc, argv);
}

} // namespace

extern "C" {

// Records the mapping both ways: on the attribute as "stylemap", and in the class table from style
// name to attribute name.
void class_attr_stylemap(t_class *c, const char *name, const char *stylename) {
    t_object *attr = c && name && stylename ? class_attr_get(c, gensym(name)) : nullptr;
    if (!attr) return;
    class_attr_addattr_format(c, name, "stylemap", gensym("symbol"), 0, "s", gensym(stylename));
    if (t_hashtab *h = stylemap_table(c, true)) hashtab_storesym(h, gensym(stylename), gensym(name));
}

// Falls back to the style name itself. For example, an unmapped "color" returns "color".
t_symbol *object_attr_attrname_forstylemap(t_object *x, t_symbol *stylename) {
    t_hashtab *h = x && stylename ? stylemap_table(object_class(x), false) : nullptr;
    t_symbol *name = nullptr;
    if (h && !hashtab_lookupsym(h, stylename, &name) && name) return name;
    return stylename;
}

// Null when the attribute is missing or carries no "stylemap".
t_symbol *object_attr_stylemapname(t_object *x, t_symbol *name) {
    t_object *attr = x && name ? object_attr_get(x, name) : nullptr;
    if (!attr || !object_attr_get(attr, KSYM("stylemap"))) return nullptr;
    return object_attr_getsym(attr, KSYM("stylemap"));
}

void class_attr_style_alias(t_class *c, const char *stylename, const char *name, long legacy) {
    // No alias is made over an existing attribute. This function never sets "setlegacyonly", so
    // that flag must come from elsewhere for alias_skips to act.
    if (!c || !stylename || !name || class_attr_get(c, gensym(name))) return;
    t_object *a = attribute_new(name, gensym("atom"), 0, M(alias_get), M(alias_set));
    if (!a) return;
    if (class_addattr(c, a) != KIVO_ERR_NONE) {
        object_free(a);
        return;
    }
    class_attr_addattr_format(c, name, "stylealias", gensym("symbol"), 0, "s", gensym(stylename));
    if (legacy) aa(c, name, "aliaslegacy", "long", "1");
}

} // extern "C"

// ---- fill attributes

namespace {

// "bgfillcolor_dictionary" -> "bgfillcolor".
t_symbol *fill_name(t_object *attr) {
    // The suffix is stripped only when the name is strictly longer than it, so a name that is
    // exactly "_dictionary" comes back unchanged.
    std::string n = attr_getname(reinterpret_cast<t_attr *>(attr))->name;
    const std::string suffix = "_dictionary";
    if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        n.resize(n.size() - suffix.size());
    return gensym(n.c_str());
}

// Reads the fill attribute itself and hands back its first atom when that atom is a dictionary; on
// any failure it prints a console note and returns -1.
t_kivo_err filldict_get(t_object *x, t_object *attr, long *argc, t_atom **argv) {
    t_symbol *a = fill_name(attr);
    long n = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(x, a, &n, &av) || n < 1 || !atomisdictionary(av)) {
        if (av) sysmem_freeptr(av);
        cpost("couldn't get a fill dictionary\n");
        return -1;
    }
    // The atom is copied before the returned buffer is freed, so the dictionary pointer outlives
    // that buffer.
    t_atom d = av[0];
    sysmem_freeptr(av);
    if (!argc || !argv) return KIVO_ERR_INVALID_PTR;
    // With no caller buffer, one atom is allocated and handed back for the caller to free.
    if (!*argc || !*argv) {
        *argv = reinterpret_cast<t_atom *>(sysmem_newptr(sizeof(t_atom)));
        if (!*argv) return KIVO_ERR_OUT_OF_MEMORY;
    }
    *argc = 1;
    **argv = d;
    return 0;
}

// Writes through the style fill setter, then notifies with the fill attribute, not the
// "_dictionary" companion that was set.
t_kivo_err filldict_set(t_object *x, t_object *attr, long argc, t_atom *argv) {
    if (argc < 1 || !argv || !atomisdictionary(argv)) return -1;
    t_symbol *a = fill_name(attr);
    if (object_style_fill_setvalueof(x, a, 1, argv)) return -1;
    object_notify(x, _sym(attr_modified), object_attr_get(x, a));
    return 0;
}

} // namespace

extern "C" {

void class_attr_setfill(t_class *c, const char *name, long flags) {
    t_object *attr = c && name ? class_attr_get(c, gensym(name)) : nullptr;
    if (!attr) return;
    // A fill saves itself ("selfsave"), so a nonzero generic "save" is turned off; an unset "save"
    // is left alone.
    if (object_attr_get(attr, KSYM("save")) && object_attr_getlong(attr, KSYM("save"))) aa(c, name, "save", "long", "0");
    aa(c, name, "selfsave", "long", "1");
    aa(c, name, "fill", "long", "1");
    // The fill is made style-aware before it is marked as a fill.
    class_attr_setstyle(c, name);
    mark_fill(attr);
    const std::string companion = std::string(name) + "_dictionary";
    t_object *comp = class_attr_get(c, gensym(companion.c_str()));
    // A missing companion "<name>_dictionary" is created, while an existing one has its accessors
    // replaced. Either way it reads and writes the fill through filldict_get and filldict_set.
    if (!comp) {
        comp = attribute_new(companion.c_str(), gensym("object"), 0, M(filldict_get), M(filldict_set));
        if (comp && class_addattr(c, comp) != KIVO_ERR_NONE) {
            object_free(comp);
            comp = nullptr;
        }
    } else {
        auto *ca = reinterpret_cast<t_attr *>(comp);
        ca->get = M(filldict_get);
        ca->set = M(filldict_set);
    }
    if (comp) {
        // The companion is hidden from view but still repaints the object when set.
        aa(c, companion.c_str(), "invisible", "long", "1");
        aa(c, companion.c_str(), "paint", "long", "1");
    }
    const t_prefs_hooks &h = g_prefs_hooks;
    if (h.fill_addattrs) h.fill_addattrs(c, gensym(name));
    // Only "bgfillcolor" gets a hidden "bgcolor" alias, and only when the class has no "bgcolor"
    // and both hooks exist.
    if (!std::strcmp(name, "bgfillcolor") && !class_attr_get(c, KSYM("bgcolor")) && h.fill_getbgcolor &&
        h.fill_setbgcolor) {
        if (t_object *alias = attribute_new("bgcolor", KSYM("atom"), 0, M(h.fill_getbgcolor), M(h.fill_setbgcolor))) {
            if (class_addattr(c, alias) == KIVO_ERR_NONE) aa(c, "bgcolor", "invisible", "long", "1");
            else object_free(alias);
        }
    }
    // With flags 1, the hook's jsave takes over "jsave" and the previous method stays reachable as
    // "jsave_internal". The comparison keeps a second call from wrapping the hook around itself.
    if (flags == 1 && h.fill_jsave && class_method(c, KSYM("jsave")) != M(h.fill_jsave)) {
        if (method prev = class_method(c, KSYM("jsave"))) class_addmethod(c, prev, "jsave_internal", AT_CANT, 0);
        class_addmethod(c, M(h.fill_jsave), "jsave", AT_CANT, 0);
    }
}

} // extern "C"

// ---- diagnostics (undocumented messages)

namespace {

// Returns an empty string when conversion fails; the text buffer is freed in every case.
std::string atoms_text(long ac, t_atom *av) {
    long size = 0;
    char *text = nullptr;
    std::string out;
    if (!atom_gettext(ac, av, &size, &text, 0) && text) out = text;
    if (text) sysmem_freeptr(text);
    return out;
}

// Sorts a copy by the names' C strings, leaving the caller's array unchanged.
std::vector<t_symbol *> sorted(long n, t_symbol **names) {
    std::vector<t_symbol *> v(names, names + n);
    std::sort(v.begin(), v.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    return v;
}

// Lists a fixed set of common style attributes plus any other name the style holds, sorted. Names
// the style lacks print as inherited, and held names print one line per class value.
void dumpstyle_msg(t_object *x) {
    t_style *s = style_lookup(x, style_name(x));
    if (!s) return;
    cpost("style object %s:\n", style_getname(s)->name);
    t_symbol *parent = style_getparentname(s);
    if (parent && parent != KSYM("")) cpost(" parent style %s\n", parent->name);
    StyleData *sd = data(s);
    std::vector<t_symbol *> names;
    for (const char *a : {"fontname", "fontsize", "fontface", "textjustification", "centerjust", "color", "bgcolor",
                          "bgfillcolor", "accentcolor", "gradientcolor", "textcolor_inverse", "textcolor", "bordercolor",
                          "elementcolor", "selectioncolor", "stripecolor", "patchlinecolor", "clearcolor"})
        names.push_back(gensym(a));
    // Names already in the fixed list are not added twice.
    for (auto &e : sd->values)
        if (std::find(names.begin(), names.end(), e.first) == names.end()) names.push_back(e.first);
    names = sorted(static_cast<long>(names.size()), names.data());
    for (t_symbol *n : names) {
        auto it = sd->values.find(n);
        if (it == sd->values.end()) {
            cpost(" %s: <inherited>\n", n->name);
            continue;
        }
        cpost("%s: style value:\n", n->name);
        for (ClassValue &cv : it->second)
            cpost("  %s: %s\n", cv.cls->name,
                  atoms_text(static_cast<long>(cv.atoms.size()), cv.atoms.data()).c_str());
    }
}

// For each box, writes two lines: the class name followed by its rgba attributes, then the class
// name followed by their labels. Output goes to the console, or to a text file in the default path
// when a file name is given.
void dumpcolors_msg(t_object *x, t_symbol *filename) {
    t_object *p = style_context(x);
    if (!p) return;
    std::string out;
    for (t_object *box = kivo::kernel::patcher_firstbox(p); box; box = kivo::kernel::box_next(box)) {
        long n = 0;
        t_symbol **names = nullptr;
        if (object_attr_getnames(box, &n, &names) || !names) continue;
        std::string line1 = object_classname(box)->name, line2 = line1;
        long shown = 0;
        for (t_symbol *name : sorted(n, names)) {
            t_object *attr = object_attr_get(box, name);
            if (!attr || !object_attr_get(attr, KSYM("style")) || object_attr_getsym(attr, KSYM("style")) != KSYM("rgba"))
                continue;
            // At most 100 colours per box are listed; the 101st ends that box's scan.
            if (++shown > 100) break;
            // A colour without a label is shown under its attribute name.
            t_symbol *label = object_attr_get(attr, KSYM("label")) ? object_attr_getsym(attr, KSYM("label")) : name;
            line1 += std::string(", ") + name->name;
            line2 += std::string(", ") + (label ? label->name : name->name);
        }
        sysmem_freeptr(names);
        out += line1 + "\n" + line2 + "\n";
    }
    if (!filename || filename == KSYM("")) {
        post("%s", out.c_str());
        return;
    }
    t_filehandle fh = nullptr;
    // On a create error, the code is reported and nothing is written.
    short err = path_createsysfile(filename->name, path_getdefault(), KIVO_FOURCC('T', 'E', 'X', 'T'), &fh);
    if (err) {
        object_error(nullptr, "error %d writing %s", static_cast<int>(err), filename->name);
        return;
    }
    // The count is the text's length in bytes, with no terminating zero written.
    t_ptr_size count = static_cast<t_ptr_size>(out.size());
    sysfile_write(fh, &count, out.data());
    sysfile_close(fh);
}

} // namespace

extern "C" {

// Style objects themselves are not dumped, only objects that use styles.
void style_dump(t_object *x) {
    if (!x || object_is_style(x)) return;
    t_symbol *name = style_name(x);
    t_style *s = style_lookup(x, name);
    t_symbol *cls = object_classname(x);
    if (name != KSYM("")) {
        cpost("%s (style %s):\n", cls->name, name->name);
        if (s && style_getparentname(s) != KSYM("")) cpost(" parent style %s\n", style_getparentname(s)->name);
    } else {
        cpost("%s (no style in use):\n", cls->name);
    }
    long n = 0;
    t_symbol **names = nullptr;
    // The style-aware names are listed in the order the call returns them, and the array is freed
    // at the end.
    object_attr_getstylenames(x, &n, &names);
    for (long i = 0; i < n; ++i) {
        if (object_attr_getinherited(x, names[i])) {
            cpost(" %s: <inherited>\n", names[i]->name);
            continue;
        }
        long ac = 0;
        t_atom *av = nullptr;
        // An attribute that cannot be read, or reads as empty, prints as undefined.
        if (!object_attr_getvalueof(x, names[i], &ac, &av) && ac > 0) cpost(" %s: %s\n", names[i]->name, atoms_text(ac, av).c_str());
        else cpost(" %s: <undefined>\n", names[i]->name);
        if (av) sysmem_freeptr(av);
    }
    if (names) sysmem_freeptr(names);
}

// Registered on each style-aware class as the "dumpstyle" message.
void box_dumpstyle(t_object *box) { dumpstyle_msg(box); }

// Registered as the "dumpcolors" message; an empty or absent file name prints to the console.
void style_dumpcolors(t_object *box, t_symbol *filename) { dumpcolors_msg(box, filename); }

} // extern "C"
