/*
 * Attribute editor rows and the attribute questions of the inspector (see
 * attreditor.h for the contract).
 *
 * - Attribute-attributes are read from the attribute of the object asked
 *   about; a missing one reads as 0 or no symbol.
 * - The editor table tests the editor types in a fixed order: "fileclear"
 *   before "file", because a "fileclear" style also contains "file".
 */
#include "editing/attreditor.h"

#include <cstring>
#include <string>

#include "boxes/jbox_internal.h"
#include "runtime/dictionary_internal.h"
#include "kernel/kernel_hooks.h"
#include "kivo/atomarray.h"
#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/hashtab.h"
#include "kivo/jbox.h"
#include "kivo/jpatcher.h"
#include "kivo/jpatchercontroller.h"
#include "kivo/msgtext.h"
#include "kivo/sysmem.h"
#include "patcher/patcher_model.h"
#include "prefs/translation.h"

#include "kernel/classhelp.h"

namespace {

using kivo::classhelp::as_method;

// Created once by attreditor_initclass, which uses a non-null value to mean the class is already
// registered.
t_class *s_attreditor_class = nullptr;
// Set by attreditor_setsortrec and read by ae_text_compare and attreditor_sort; null sorts forward
// by display label.
t_jdataview_sortrec *s_sortrec = nullptr;

t_symbol *aesym(const char *s) { return gensym(s); }

// When the attribute itself is missing, the key is never asked for and 0 comes back, so a missing
// attribute-attribute and one set to 0 read the same.
long ae_aa_long(t_object *o, t_symbol *attr, const char *key) {
    return object_attr_get(o, attr) ? static_cast<long>(object_attr_attr_getlong(o, attr, aesym(key))) : 0;
}

// The attribute-attribute's symbol, or null when missing or not a symbol.
t_symbol *ae_aa_sym(t_object *o, t_symbol *attr, const char *key) {
    // Checking that the key exists first means getvalueof is only called for keys that are set.
    if (!object_attr_get(o, attr) || !object_attr_attr_get(o, attr, aesym(key))) return nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    t_symbol *s = nullptr;
    // Only the first atom counts: a list whose first atom is not a symbol yields null, as does an
    // empty list.
    if (object_attr_attr_getvalueof(o, attr, aesym(key), &ac, &av) == KIVO_ERR_NONE && ac > 0 &&
        atom_gettype(av) == AT_SYM)
        s = atom_getsym(av);
    // The atom array is freed on every path once read; only the symbol pointer is returned.
    if (av) sysmem_freeptr(av);
    return s;
}

// The type symbol of the attribute object itself, such as "long" or "float64"; null when o has no
// such attribute.
t_symbol *ae_attr_type(t_object *o, t_symbol *attr) {
    t_object *a = object_attr_get(o, attr);
    return a ? attr_gettype(reinterpret_cast<t_attr *>(a)) : nullptr;
}

// Element count: 0 for a missing attribute, 1 when the attribute object has no "getsize" method,
// otherwise the value that method returns, carried back through the pointer-sized return.
long ae_attr_size(t_object *o, t_symbol *attr) {
    t_object *a = object_attr_get(o, attr);
    if (!a) return 0;
    if (!object_getmethod(a, aesym("getsize"))) return 1;
    return static_cast<long>(reinterpret_cast<t_ptr_int>(object_method(a, aesym("getsize"))));
}

// A row stands for the attribute across the whole object list, but every per-row question is asked
// of the first object only; a null row or empty list gives null.
t_object *ae_first_of(t_attreditor *x) { return x ? objectlist_getfirst(x->list) : nullptr; }

char *ae_text_empty(long *length) {
    // One zeroed byte is a valid empty C string that the caller owns and frees like any other
    // returned text.
    char *t = reinterpret_cast<char *>(sysmem_newptrclear(1));
    *length = 0;
    return t;
}

// When the sort column is named "attrname", raw attribute names are compared; otherwise display
// labels from each row's first object are compared. A null name compares as the empty string, so
// it sorts before any non-empty name.
int ae_text_compare(t_attreditor *a, t_attreditor *b) {
    bool byname = s_sortrec && s_sortrec->column && jcolumn_getname(s_sortrec->column) == aesym("attrname");
    t_symbol *ta = a->name, *tb = b->name;
    if (!byname) {
        t_object *fa = ae_first_of(a), *fb = ae_first_of(b);
        ta = fa ? object_attr_getlabel(fa, a->name) : a->name;
        tb = fb ? object_attr_getlabel(fb, b->name) : b->name;
    }
    return std::strcmp(ta ? ta->name : "", tb ? tb->name : "");
}

long ae_order_of(t_attreditor *x) {
    t_object *o = ae_first_of(x);
    // The "order" attribute-attribute; 0, meaning unordered, when unset or when the row has no
    // object.
    return o ? ae_aa_long(o, x->name, "order") : 0;
}

// ---- the class's messages

void attreditor_free(t_attreditor *x) {
    // Releases the snapshot that attreditor_new took. The pointer and count are reset, so a second
    // call finds nothing to free.
    if (x->revertvalues) sysmem_freeptr(x->revertvalues);
    x->revertvalues = nullptr;
    x->revertcount = 0;
}

// Rows are made only by attreditor_new through object_alloc; this constructor yields no object.
void *attreditor_newmsg() { return nullptr; }

void ae_msg_getname(t_attreditor *x, t_symbol **out) {
    if (out) *out = x->name;
}

void ae_msg_getmsgname(t_attreditor *x, t_symbol **out) {
    if (!out) return;
    t_object *o = ae_first_of(x);
    // "msgattrname" redirects the message name. When it is unset or empty, the attribute name
    // itself is used.
    t_symbol *m = o ? ae_aa_sym(o, x->name, "msgattrname") : nullptr;
    *out = (m && m != aesym("")) ? m : x->name;
}

void ae_msg_selectdropped(t_attreditor *, long *flag) {
    if (flag) *flag = 0;
}

void ae_msg_getformat(t_attreditor *x, long *ac, t_atom **av) {
    t_object *o = ae_first_of(x);
    // Looked up again: the object first named may have been freed, and
    // an instance attribute with it.
    x->attr = o ? object_attr_get(o, x->name) : nullptr;
    // The attribute's own getformat method fills ac/av, with the first object as target. When the
    // attribute is gone, ac and av are left as the caller passed them.
    if (ac && av && x->attr) object_method(x->attr, aesym("getformat"), o, ac, av);
}

void ae_msg_getcurrentvalue(t_attreditor *x, long *ac, t_atom **av) {
    if (!ac || !av) return;
    t_object *o = ae_first_of(x);
    // On any failure only *ac is set to 0; *av is not written here.
    if (!o || object_attr_getvalueof(o, x->name, ac, av) != KIVO_ERR_NONE) *ac = 0;
}

void ae_msg_sendboxattr(t_attreditor *x, long *flag) {
    if (!flag) return;
    *flag = 0;
    t_object *o = ae_first_of(x);
    // The flag is only ever raised for "newobj" boxes.
    if (!o || object_classname(o) != aesym("newobj")) return;
    t_object *held = jbox_get_object(o);
    // The flag is raised when the attribute belongs to the box, or when the box has it but the
    // different object the box holds does not, so the value must be sent to the box.
    if (object_attr_jboxattr(o, x->name) ||
        (object_attr_get(o, x->name) && held && held != o && !object_attr_get(held, x->name)))
        *flag = 1;
}

long ae_msg_candrag(t_attreditor *x) {
    t_object *o = ae_first_of(x);
    // Dragging is allowed unless "dragdisabled" is nonzero. A row with no object still reports 1.
    return (o && ae_aa_long(o, x->name, "dragdisabled")) ? 0 : 1;
}

void ae_msg_getfirstobject(t_attreditor *x, t_object **out) {
    if (out) *out = ae_first_of(x);
}

void ae_msg_getrevertvalues(t_attreditor *x, long *ac, t_atom **av) {
    if (ac) *ac = static_cast<long>(x->revertcount);
    // Hands out the row's own snapshot, not a copy; it stays owned by the row until
    // attreditor_free.
    if (av) *av = x->revertvalues;
}

void ae_msg_dropaction(t_attreditor *x, t_object *target, t_object *) {
    // Targets without a "droprole" attribute are ignored, as are roles other than "patcher" and
    // "box".
    if (!target || !object_attr_get(target, aesym("droprole"))) return;
    t_symbol *role = object_attr_getsym(target, aesym("droprole"));
    if (role == aesym("patcher"))
        attreditor_makeobject(x, target, nullptr);
    else if (role == aesym("box"))
        attreditor_makeobject(x, jbox_get_patcher(target), target);
}

} // namespace

// ---- attribute questions

long object_attr_inspectable(t_object *o, t_symbol *attr) {
    // An attribute is inspectable only when it exists and the user can read it, is not an alias of
    // another attribute, and is neither "invisible" nor "dynamicattr".
    if (!o || !object_attr_get(o, attr) || !object_attr_usercanget(o, attr)) return 0;
    t_symbol *alias = ae_aa_sym(o, attr, "alias");
    if (alias && alias != aesym("")) return 0;
    return !ae_aa_long(o, attr, "invisible") && !ae_aa_long(o, attr, "dynamicattr");
}

t_symbol *object_attr_getlabel(t_object *o, t_symbol *attr) {
    t_symbol *label = o ? ae_aa_sym(o, attr, "label") : nullptr;
    // A missing or empty "label" falls back to the attribute's own name.
    return (label && label != aesym("")) ? label : attr;
}

t_symbol *object_attr_geteditortype(t_object *o, t_symbol *attr) {
    // A missing "style" key, or a style that is not a symbol, yields null, meaning no editor.
    if (!o || !object_attr_get(o, attr) || !object_attr_attr_get(o, attr, aesym("style"))) return nullptr;
    t_symbol *style = ae_aa_sym(o, attr, "style");
    if (!style) return nullptr;
    // An empty style derives the editor from type and size, with size tested first. A long of size
    // 1 gives "number", but a long of size 3 gives "text". Unknown types also give "text".
    if (style == aesym("")) {
        t_symbol *type = ae_attr_type(o, attr);
        if (ae_attr_size(o, attr) > 1 || type == aesym("atom") || type == aesym("symbol")) return aesym("text");
        if (type == aesym("float32") || type == aesym("float64")) return aesym("flonum");
        if (type == aesym("char") || type == aesym("long")) return aesym("number");
        if (type == aesym("text_onesymbol")) return type;
        return aesym("text");
    }
    // An "enum" style on a font-size attribute gets its own "fontsize" editor instead of a plain
    // menu.
    if (style == aesym("enum") && (attr == aesym("fontsize") || attr == aesym("default_fontsize")))
        return aesym("fontsize");
    return style;
}

void object_attr_gettext(t_object *o, t_symbol *attr, long *length, char **text) {
    // Reads the current value, not the frozen one.
    object_attr_gettext_frozen(o, attr, 0, length, text);
}

// On return *text is always a non-null string the caller must free, and *length is its strlen. The
// frozen branch reads the saved value and formats it with flags 65. The other branch reads the
// live value.
void object_attr_gettext_frozen(t_object *o, t_symbol *attr, long frozen, long *length, char **text) {
    long ac = 0;
    t_atom *av = nullptr;
    *text = nullptr;
    *length = 0;
    if (frozen) {
        // The atom array is freed even when the read failed, since a failed read may still have
        // allocated one.
        if (!o || object_attr_getvalueof_frozen(o, attr, 1, &ac, &av) != KIVO_ERR_NONE || ac < 1) {
            if (av) sysmem_freeptr(av);
            *text = ae_text_empty(length);
            return;
        }
        long size = 0;
        char *t = nullptr;
        if (atom_gettext(ac, av, &size, &t, 65) == KIVO_ERR_NONE && t) {
            *text = t;
            *length = static_cast<long>(std::strlen(t));
        }
        sysmem_freeptr(av);
        if (!*text) *text = ae_text_empty(length);
        return;
    }
    if (!o || object_attr_getvalueof(o, attr, &ac, &av) != KIVO_ERR_NONE || ac < 1) {
        if (av) sysmem_freeptr(av);
        *text = ae_text_empty(length);
        return;
    }
    long size = 0;
    char *t = nullptr;
    // An object-valued attribute formats itself through "getattrtext" when it has that method. The
    // atom count is passed through a pointer-sized argument. Without the method, only the first
    // atom is formatted.
    if (atom_gettype(av) == AT_OBJ && atom_getobj(av)) {
        t_object *held = static_cast<t_object *>(atom_getobj(av));
        if (object_getmethod(held, aesym("getattrtext")))
            object_method(held, aesym("getattrtext"), attr, reinterpret_cast<void *>(static_cast<t_ptr_int>(ac)), av,
                          &size, &t);
        else
            atom_gettext(1, av, &size, &t, 0);
    } else {
        // "text_onesymbol" editors format with flags 3 instead of 1. The attribute's own text
        // conversion is tried first, and the plain atom formatting is used only if it produced
        // nothing.
        long flags = object_attr_geteditortype(o, attr) == aesym("text_onesymbol") ? 3 : 1;
        t_object *a = object_attr_get(o, attr);
        attr_gettext(reinterpret_cast<t_attr *>(a), object_attr_gettarget(o, attr), &size, &t, 0, 0, flags);
        if (!t) atom_gettext(ac, av, &size, &t, flags);
    }
    sysmem_freeptr(av);
    if (t) {
        *text = t;
        *length = static_cast<long>(std::strlen(t));
    } else {
        *text = ae_text_empty(length);
    }
}

// Returns 1 only when both reads succeed, the counts match and each atom pair is equal. Frozen {1
// 2} against current {1 2 3} gives 0 on the count, and two successful empty reads give 1. Either
// failed read gives 0.
long frozen_comparevalue(t_object *o, t_symbol *attr) {
    long fc = 0, vc = 0;
    t_atom *fv = nullptr, *vv = nullptr;
    long same = 0;
    if (o && object_attr_getvalueof_frozen(o, attr, 1, &fc, &fv) == KIVO_ERR_NONE &&
        object_attr_getvalueof(o, attr, &vc, &vv) == KIVO_ERR_NONE && fc == vc) {
        same = 1;
        for (long i = 0; i < fc && same; ++i)
            if (!atom_equal(fv + i, vv + i)) same = 0;
    }
    if (fv) sysmem_freeptr(fv);
    if (vv) sysmem_freeptr(vv);
    return same;
}

long object_attr_hasdefault(t_object *o, t_symbol *attr) {
    if (!o || !object_attr_get(o, attr)) return 0;
    // Either a "default" or a "defaultname" attribute-attribute counts as having a default.
    return object_attr_attr_get(o, attr, aesym("default")) || object_attr_attr_get(o, attr, aesym("defaultname"));
}

long object_attr_appearancedefault(t_object *o, t_symbol *attr) {
    return o && object_attr_get(o, attr) && object_attr_attr_get(o, attr, aesym("appearance_default"));
}

long object_attr_jboxattr(t_object *o, t_symbol *attr) { return o && ae_aa_long(o, attr, "jboxattr") != 0; }

long object_attr_unique(t_object *o, t_symbol *attr) { return o && ae_aa_long(o, attr, "unique") != 0; }

long object_attr_isparam(t_object *o, t_symbol *attr) {
    // The object need only have a "parameter_enable" attribute, whatever its value, and the
    // attribute's category must be exactly "Parameter".
    return o && object_attr_get(o, attr) && object_attr_get(o, aesym("parameter_enable")) &&
           ae_aa_sym(o, attr, "category") == aesym("Parameter");
}

long object_attr_params_purgeable(t_object *o, t_symbol *attr) {
    // A parameter attribute can be purged while parameters are switched off. "parameter_enable"
    // itself is excluded so that it can be switched back on.
    return object_attr_isparam(o, attr) && attr != aesym("parameter_enable") &&
           object_attr_getlong(o, aesym("parameter_enable")) == 0;
}

long object_attr_numeric(t_object *o, t_symbol *attr) {
    // Returns 2 for a float type and 1 for an integer type. Anything else gives 0, including any
    // attribute with more than one element.
    if (!o || !object_attr_get(o, attr) || ae_attr_size(o, attr) > 1) return 0;
    t_symbol *type = ae_attr_type(o, attr);
    if (type == aesym("float64") || type == aesym("float32") || type == aesym("atom_float")) return 2;
    if (type == aesym("char") || type == aesym("long") || type == aesym("atom_long")) return 1;
    return 0;
}

long object_attr_saveable(t_object *o, t_symbol *attr) {
    if (!o || !object_attr_get(o, attr)) return 0;
    // Any one of "save", "jboxattr" or "selfsave" being nonzero makes the attribute saveable.
    return ae_aa_long(o, attr, "save") || ae_aa_long(o, attr, "jboxattr") || ae_aa_long(o, attr, "selfsave");
}

// ---- rows

void attreditor_initclass(void) {
    // Safe to call repeatedly: attreditor_new calls it every time, and only the first call builds
    // and registers the class.
    if (s_attreditor_class) return;
    t_class *c = class_new("attreditor", as_method(attreditor_newmsg),
                           as_method(attreditor_free), sizeof(t_attreditor), nullptr, 0, 0);
    // "dragrole" is the one attribute exposed, stored directly at its field offset in the row.
    class_addattr(c, attr_offset_new("dragrole", aesym("symbol"), 0, nullptr, nullptr,
                                     static_cast<long>(offsetof(t_attreditor, dragrole))));
    class_addmethod(c, as_method(ae_msg_dropaction), "dropaction", AT_CANT, 0);
    class_addmethod(c, as_method(ae_msg_getname), "getname", AT_CANT, 0);
    class_addmethod(c, as_method(ae_msg_getmsgname), "getmsgname", AT_CANT, 0);
    class_addmethod(c, as_method(ae_msg_selectdropped), "selectdropped", AT_CANT, 0);
    class_addmethod(c, as_method(ae_msg_getformat), "getformat", AT_CANT, 0);
    class_addmethod(c, as_method(ae_msg_getcurrentvalue), "getcurrentvalue", AT_CANT, 0);
    class_addmethod(c, as_method(ae_msg_sendboxattr), "sendboxattr", AT_CANT, 0);
    class_addmethod(c, as_method(ae_msg_candrag), "candrag", AT_CANT, 0);
    class_addmethod(c, as_method(ae_msg_getfirstobject), "getfirstobject", AT_CANT, 0);
    class_addmethod(c, as_method(ae_msg_getrevertvalues), "getrevertvalues", AT_CANT, 0);
    class_register(aesym("nobox"), c);
    s_attreditor_class = c;
}

t_attreditor *attreditor_new(t_object *inspector, t_hashtab *editors, t_objectlist *list, t_symbol *name, long shown,
                             long isobjattr) {
    attreditor_initclass();
    t_object *first = objectlist_getfirst(list);
    // An empty list or a null name makes no row.
    if (!first || !name) return nullptr;
    auto *x = static_cast<t_attreditor *>(object_alloc(s_attreditor_class));
    if (!x) return nullptr;
    x->attr = object_attr_get(first, name);
    x->inspector = inspector;
    x->list = list;
    x->name = name;
    x->dragrole = aesym("attribute");
    x->revertvalues = nullptr;
    x->revertcount = 0;
    x->filestyle = nullptr;
    x->hasdefault = 0;
    x->shown = shown ? 1 : 0;
    x->isobjattr = isobjattr ? 1 : 0;
    // The revert snapshot is taken only for a single object. With several objects revertcount
    // stays 0, so attreditor_changed reports 0 for them.
    if (objectlist_count(list) == 1) {
        long ac = 0;
        t_atom *av = nullptr;
        if (object_attr_getvalueof(first, name, &ac, &av) == KIVO_ERR_NONE && ac > 0) {
            // The row takes over the array that was read and frees it in attreditor_free.
            x->revertvalues = av;
            x->revertcount = ac;
        } else if (av) {
            sysmem_freeptr(av);
        }
        // hasdefault is true when the class prototype dictionary holds at least one atom under
        // this attribute name.
        if (t_dictionary *proto = dictionary_prototypefromclass(object_class(first))) {
            long pc = 0;
            t_atom *pv = nullptr;
            x->hasdefault = (dictionary_getatoms(proto, name, &pc, &pv) == KIVO_ERR_NONE && pc > 0) ? 1 : 0;
        }
    }
    // "varname" is always treated as basic, whatever the objects report.
    x->basic = (objectlist_attr_allbasic(list, name) || name == aesym("varname")) ? 1 : 0;
    x->isboxattr = objectlist_attr_alljboxattr(list, name) ? 1 : 0;
    // The row is filed in the editor table under its attribute name, as its object header.
    if (editors) hashtab_store(editors, name, &x->ob);
    return x;
}

// Compares the first object's live value with the snapshot. Snapshot {5} against live {5 0} gives
// 1 on the count alone. An empty or failed live read, or a missing snapshot, gives 0.
long attreditor_changed(t_attreditor *x) {
    t_object *o = ae_first_of(x);
    if (!o || x->revertcount < 1) return 0;
    long ac = 0;
    t_atom *av = nullptr;
    if (object_attr_getvalueof(o, x->name, &ac, &av) != KIVO_ERR_NONE || ac < 1) {
        if (av) sysmem_freeptr(av);
        return 0;
    }
    long changed = ac != x->revertcount;
    for (long i = 0; i < ac && !changed; ++i)
        if (!atom_equal(av + i, x->revertvalues + i)) changed = 1;
    sysmem_freeptr(av);
    return changed;
}

t_symbol *attreditor_category(t_attreditor *x) {
    t_object *o = ae_first_of(x);
    // Category order: the attribute's own non-empty "category", then the list's class name, then a
    // translated "Uncategorized".
    t_symbol *cat = o ? ae_aa_sym(o, x->name, "category") : nullptr;
    if (cat && cat != aesym("")) return cat;
    if (t_symbol *cls = objectlist_classname(x->list)) return cls;
    return gensym_tr("Uncategorized");
}

void attreditor_setsortrec(t_jdataview_sortrec *rec) { s_sortrec = rec; }

// Positive orders come first, ascending, then unordered rows by text, then negative orders nearest
// zero first. For orders 2, 1, 0, 0, -3, -1 the result is 1, 2, the two zeros by text, -1, -3.
long attreditor_sort(t_attreditor *a, t_attreditor *b) {
    long oa = ae_order_of(a), ob = ae_order_of(b);
    long c = 0;
    if (oa == 0 && ob == 0)
        c = ae_text_compare(a, b);
    else if (oa == 0)
        c = ob > 0 ? 1 : -1;
    else if (ob == 0)
        c = oa > 0 ? -1 : 1;
    else if ((oa > 0) != (ob > 0))
        c = oa > 0 ? -1 : 1;
    else if (oa == ob)
        c = ae_text_compare(a, b);
    else if (oa > 0)
        c = oa < ob ? -1 : 1;
    else
        c = oa > ob ? -1 : 1; // nearer to zero first
    // Strict both ways: equal rows are never "before" each other.
    if (!s_sortrec || s_sortrec->forward) return c < 0;
    return c > 0;
}

// Returns 0 when the reference page gives a description, and -1 otherwise. Box attributes are
// looked up under "jbox" instead of the object's class. The digest defaults to the empty symbol.
long attreditor_cluefromobjref(t_attreditor *x, t_symbol **title, t_symbol **text, t_symbol **digest) {
    t_object *o = ae_first_of(x);
    t_symbol *desc = gensym_tr("No reference description available");
    long found = -1;
    if (digest) *digest = aesym("");
    if (o && g_kernel_hooks.refpage_classinfo) {
        t_symbol *cls = object_attr_jboxattr(o, x->name) ? aesym("jbox") : object_classname(o);
        auto *info = static_cast<t_dictionary *>(g_kernel_hooks.refpage_classinfo(cls));
        t_dictionary *attrs = nullptr, *entry = nullptr;
        if (info && dictionary_getdictionary(info, aesym("attributes"), reinterpret_cast<t_object **>(&attrs)) ==
                        KIVO_ERR_NONE && attrs &&
            dictionary_getdictionary(attrs, x->name, reinterpret_cast<t_object **>(&entry)) == KIVO_ERR_NONE && entry) {
            t_symbol *s = nullptr;
            if (dictionary_getsym(entry, aesym("description"), &s) == KIVO_ERR_NONE && s) {
                desc = s;
                found = 0;
            }
            if (digest && dictionary_getsym(entry, aesym("digest"), &s) == KIVO_ERR_NONE && s) *digest = s;
        }
    }
    if (text) *text = desc;
    // The title is the display label, or the raw name when the row has no object.
    if (title) *title = o ? object_attr_getlabel(o, x->name) : x->name;
    return found;
}

// Builds a message box whose text is the attribute name followed by "$1", inside the patcher's
// controller. It then reads back the first new object and, when a box is given, connects its
// outlet 0 to that box's inlet 0.
t_kivo_err attreditor_makeobject(t_attreditor *x, t_object *patcher, t_object *box) {
    if (!x || !patcher) return KIVO_ERR_GENERIC;
    auto *ctl = reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(patcher));
    if (!ctl) return KIVO_ERR_GENERIC;
    // The name goes inside a quoted word: escape what would end it.
    std::string msg;
    for (const char *p = x->name->name; *p; ++p) {
        // Escaping keeps the quoted text intact: the name a"b becomes a\"b in the box text.
        if (*p == '"' || *p == '\\') msg += '\\';
        msg += *p;
    }
    std::string text = "@kivoclass message @text \"" + msg + " $1\" @fixwidth 1";
    t_dictionary *boxd = dictionary_fromtext(text.c_str());
    if (!boxd) return KIVO_ERR_GENERIC;
    // The box dictionary is wrapped under the key "box", the shape passed to the controller's
    // newobjects.
    t_dictionary *wrap = dictionary_new();
    if (!wrap) {
        object_free(boxd);
        return KIVO_ERR_OUT_OF_MEMORY;
    }
    dictionary_appenddictionary(wrap, aesym("box"), reinterpret_cast<t_object *>(boxd));
    t_atom a;
    atom_setobj(&a, wrap);
    // Kept, the log of new objects outlives the edit until read here.
    jpatchercontroller_setkeepnewobjects(ctl, 1);
    jpatchercontroller_newobjects(ctl, 0, 1, &a);
    object_free(wrap);
    long n = 0;
    t_atom *made = nullptr;
    t_object *first = nullptr;
    if (jpatcher_getnewobjects(patcher, &n, &made) == 0 && n > 0 && made)
        first = static_cast<t_object *>(atom_getobj(made));
    if (made) sysmem_freeptr(made);
    jpatchercontroller_setkeepnewobjects(ctl, 0);
    jpatcher_endlognewobjects(patcher);
    // When nothing was made, there is nothing to connect and a generic error is returned.
    if (!first) return KIVO_ERR_GENERIC;
    if (box) jpatchercontroller_connectobjects(ctl, first, 0, box, 0, aesym("connect"));
    return KIVO_ERR_NONE;
}

// Maps the editor type to a cell kind and option bits. Read-only attributes show as text only when
// they have "instanceattr", and otherwise get no cell. The disabled bit is added afterwards,
// whatever kind was chosen.
long attreditor_rowcomponent(t_attreditor *x, long *options) {
    long kind = ATTREDITOR_KIND_TEXT, opts = 0;
    t_object *o = ae_first_of(x);
    if (options) *options = 0;
    if (!o || !object_attr_get(o, x->name)) return ATTREDITOR_KIND_NONE;
    t_symbol *name = x->name;
    if (!object_attr_usercanset(o, name)) {
        kind = ae_aa_long(o, name, "instanceattr") ? ATTREDITOR_KIND_TEXT : ATTREDITOR_KIND_NONE;
    } else {
        t_symbol *et = object_attr_geteditortype(o, name);
        const char *en = et ? et->name : "";
        if (et == aesym("rgba")) {
            kind = ATTREDITOR_KIND_COLOR;
        } else if (et == aesym("onoff")) {
            kind = ATTREDITOR_KIND_CHECKBOX;
        } else if (et == aesym("enum")) {
            kind = ATTREDITOR_KIND_MENU, opts = 8;
        } else if (et == aesym("enumindex")) {
            kind = ATTREDITOR_KIND_MENU, opts = 9;
        } else if (et == aesym("font")) {
            kind = ATTREDITOR_KIND_MENU, opts = 10;
            // Font menus add 0x10 for "nofontpanel" and 0x20 for "clearitem" on top of the base
            // value 10.
            if (ae_aa_long(o, name, "nofontpanel")) opts |= 0x10;
            if (ae_aa_long(o, name, "clearitem")) opts |= 0x20;
        } else if (et == aesym("fontsize")) {
            opts = 0x800;
        } else if (et == aesym("text_onesymbol")) {
            opts = 1;
        } else if (std::strstr(en, "fileclear")) {
            opts = 0x10009;
            x->filestyle = et;
        } else if (std::strstr(en, "file") || std::strstr(en, "patcher")) {
            opts = 25;
            x->filestyle = et;
        } else if (et == aesym("text_large")) {
            opts = 72;
        } else if (et == aesym("text_large_stringobject")) {
            opts = 0x4448;
        } else if (et == aesym("time")) {
            opts = 128;
        } else if (et == aesym("filtertext")) {
            opts = 0x2000;
        } else if (et == aesym("pitch")) {
            opts = 0x8000;
        } else if (et == aesym("style")) {
            kind = ATTREDITOR_KIND_MENU, opts = 72;
        } else {
            // Without a named editor, single integer values get 512 and single float values get
            // 256; other values get no options.
            long numeric = object_attr_numeric(o, name);
            if (numeric == 1) opts = 512;
            else if (numeric == 2) opts = 256;
        }
    }
    if (object_attr_getdisabled(o, name) > 0) opts |= ATTREDITOR_OPTION_DISABLED;
    if (options) *options = opts;
    return kind;
}

// Both count and types must be non-null; hastypes is optional. On every early return the outputs
// read as zero types.
void attreditor_getcellfiletypes(t_attreditor *x, long *count, t_fourcc **types, char *hastypes) {
    *count = 0;
    *types = nullptr;
    if (hastypes) *hastypes = 0;
    t_symbol *style = x ? x->filestyle : nullptr;
    t_object *o = ae_first_of(x);
    if (!style || style == aesym("") || !o) return;
    if (style == aesym("file")) {
        t_symbol *msg = ae_aa_sym(o, x->name, "filetypemessage");
        // A plain "file" style asks the object itself, through the method named by
        // "filetypemessage", to fill count, types and hastypes.
        if (msg && msg != aesym("") && object_getmethod(o, msg)) object_method(o, msg, count, types, hastypes);
        return;
    }
    if (style == aesym("filefolder")) {
        *types = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc)));
        if (!*types) return;
        (*types)[0] = static_cast<t_fourcc>(('f' << 24) | ('o' << 16) | ('l' << 8) | 'd');
        *count = 1;
        if (hastypes) *hastypes = 1;
        return;
    }
    char has = 0;
    // Other styles go to filekind_getfiletypes. A failure, or success with no types, frees any
    // array and leaves the outputs zeroed.
    if (filekind_getfiletypes(style, count, types, &has) != 0 || *count < 1) {
        if (*types) sysmem_freeptr(*types);
        *types = nullptr;
        *count = 0;
        return;
    }
    if (hastypes) *hastypes = 1;
}
