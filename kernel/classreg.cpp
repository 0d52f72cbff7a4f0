/*
 * Class registration, name spaces and loading by name.
 *
 * - One process-wide table maps a name-space symbol ("box", "nobox", ...)
 *   to that name space's class table, which maps a class name to its
 *   t_class. Nothing is ever removed from either: the first class of a
 *   name wins and stays until the process ends.
 * - Registration freezes the class's attribute and extra tables (read-only,
 *   no locking) and makes the extra table's "methods" entry the class's
 *   method table.
 * - A class's registration facts live in its extra table as plain data
 *   (flags 2): "namespace", "filevolume", "file".
 * - Registration and loading run on the main thread; the name-space tables
 *   use the hash table's own locking.
 */
#include <cstring>
#include <strings.h>

#include "kernel/fileservices.h"
#include "kernel/class_internal.h"
#include "kernel/kernel_hooks.h"
#include "kernel/obex_internal.h"
#include "kivo/commonsyms.h"
#include "kivo/dictionary.h"
#include "kivo/dispatch.h"
#include "kivo/hashtab.h"
#include "kivo/post.h"
#include "kivo/strutil.h"
#include "kivo/sysmem.h"
#include "runtime/dictionary_internal.h"

// Nonzero makes class_doregister post each registration along with the class's attribute table.
short g_kivo_debug = 0;

namespace {

constexpr std::size_t kNameMax = 512; // names are taken as at most 511 characters

// Maps a name-space symbol to its class table. It stays null until class_namespace_init runs, and
// until then class_namespace_fromsym returns null and class_register fails with KIVO_ERR_GENERIC.
t_hashtab *g_namespaces = nullptr;

// A null name space counts as "nobox" for registration, lookup and listing alike.
t_symbol *nobox_if_null(t_symbol *name_space) {
    return name_space ? name_space : _sym(nobox);
}

// class_namespace_fromsym creates an empty table for a name space it has not seen, so even a
// lookup in an unknown name space leaves that name space behind. A null classname gives null
// without a lookup.
t_class *lookup_exact(t_symbol *name_space, t_symbol *classname) {
    t_hashtab *table = class_namespace_fromsym(name_space);
    t_object *c = nullptr;
    if (table && classname) hashtab_lookup(table, classname, &c);
    return reinterpret_cast<t_class *>(c);
}

// Carries the wanted name and the first match through hashtab_funall.
struct CaseFreeSearch {
    const char *name;
    t_class *found;
};

// Returns 0 for every entry. The `found` check keeps the first case-insensitive match in walk
// order, so if "Foo" and "foo" are both registered, whichever the walk reaches first is the one
// returned.
long casefree_match(void *item, void *data) {
    auto *entry = static_cast<t_hashtab_entry *>(item);
    auto *search = static_cast<CaseFreeSearch *>(data);
    if (!search->found && entry->key && strcasecmp(entry->key->name, search->name) == 0)
        search->found = reinterpret_cast<t_class *>(entry->value);
    return 0;
}

// Walks every class in the name space, so its cost grows with the size of the table, unlike the
// exact lookup.
t_class *lookup_casefree(t_symbol *name_space, const char *name) {
    t_hashtab *table = class_namespace_fromsym(name_space);
    if (!table) return nullptr;
    CaseFreeSearch search = {name, nullptr};
    hashtab_funall(table, casefree_match, &search);
    return search.found;
}

// The name with a known external-bundle suffix removed, or null when it
// has none.
t_symbol *stripped_name(t_symbol *classname) {
    // If class_stripsuffix shortens the copy, the lengths differ and the shorter name is interned.
    // If the lengths are equal, null tells callers to skip a second lookup.
    char name[kNameMax];
    strncpy_zero(name, classname->name, sizeof name);
    const std::size_t before = std::strlen(name);
    class_stripsuffix(name);
    return std::strlen(name) != before ? gensym(name) : nullptr;
}

// True when the attribute's "style" is a symbol whose first "file" ends it.
bool style_ends_in_file(t_object *attr) {
    long ac = 0;
    t_atom *av = nullptr;
    bool found = false;
    if (object_attr_getvalueof(attr, _sym(style), &ac, &av) == KIVO_ERR_NONE && ac > 0 && av &&
        av[0].type == AT_SYM && av[0].value.w_sym) {
        const char *text = av[0].value.w_sym->name;
        // Only the first "file" in the text counts. "openfile" matches. "filename" does not, and
        // neither does "filefile", because the text goes on after its first "file".
        const char *first = std::strstr(text, "file");
        found = first && first[4] == '\0';
    }
    // The caller of object_attr_getvalueof owns the value array, so it is freed here whether or
    // not it matched.
    if (av) sysmem_freeptr(av);
    return found;
}

// Stores under "file", in the extra table, the name of the first attribute (in hashtab_getkeys
// order) whose style ends in "file". It must run before class_register makes the extra table
// read-only.
void find_file_attribute(t_class *c) {
    long count = 0;
    t_symbol **names = nullptr;
    if (hashtab_getkeys(c->attributes, &count, &names) != KIVO_ERR_NONE || !names) return;
    for (long i = 0; i < count; ++i) {
        t_object *attr = class_attr_get(c, names[i]);
        if (attr && style_ends_in_file(attr)) {
            class_extra_storeflags(c, _sym(file), names[i], HASHTAB_FLAG_DATA);
            break;
        }
    }
    // The key array belongs to the caller and is freed on both the match and no-match paths.
    sysmem_freeptr(names);
}


using t_lookup = t_class *(*)(t_symbol *, t_symbol *);

// Shared by the exact and the case-free finders: look the class up, and if it is missing, load the
// external named after it and look again. A null name space passes the box checks here, while the
// lookup function maps it to nobox.
t_class *findbyname(t_symbol *name_space, t_symbol *classname, t_lookup lookup) {
    if (!classname) return nullptr;
    if (t_class *c = lookup(name_space, classname)) return c;
    if (!name_space || name_space == _sym(box)) {
        // Patchers are made by the patcher itself, old-style box classes by
        // the legacy object creator: neither is loaded as an external.
        if (classname == _sym(patcher) || classname == _sym(p)) return nullptr;
        if (qnewobj_find(classname, 0)) return nullptr;
    }
    // class_load takes only the class name. The second lookup succeeds only if the load registered
    // the class where this lookup searches.
    if (class_load(classname) != KIVO_ERR_NONE) return nullptr;
    return lookup(name_space, classname);
}

} // namespace

extern "C" {

// Calling it twice is harmless: the second call succeeds without making a new table. If
// hashtab_new fails, g_namespaces stays null, so a later call can try again.
t_kivo_err class_namespace_init(void) {
    if (g_namespaces) return KIVO_ERR_NONE;
    g_namespaces = hashtab_new(0);
    return g_namespaces ? KIVO_ERR_NONE : KIVO_ERR_GENERIC;
}

// Removes, in place, a suffix for one of the file types in the list that class_load also checks a
// located file against before loading it.
void class_stripsuffix(char *name) {
    t_fourcc types[FILES_TYPELIST_MAX];
    short count = 0;
    typelist_make(types, 2, &count);
    fileformat_stripsuffix(name, types, count);
}

// Get-or-create. If storing a new table fails, the table is freed and null is returned, so no
// table is left without an owner.
t_hashtab *class_namespace_fromsym(t_symbol *name_space) {
    if (!g_namespaces || !name_space) return nullptr;
    t_object *table = nullptr;
    if (hashtab_lookup(g_namespaces, name_space, &table) == KIVO_ERR_NONE && table)
        return reinterpret_cast<t_hashtab *>(table);
    t_hashtab *made = hashtab_new(0);
    if (!made) return nullptr;
    if (hashtab_store(g_namespaces, name_space, &made->ob) != KIVO_ERR_NONE) {
        object_free(made);
        return nullptr;
    }
    return made;
}

static long register_object_default(void *item, void *data);

// The order matters. First comes the box-only setup. Then the prototype and defaults are built
// while the attribute table can still be read freely, and the table is frozen. Then the extra and
// method tables are frozen and adopted. Registration comes last, through box_class_register for
// boxes and class_doregister otherwise.
t_kivo_err class_register(t_symbol *name_space, t_class *c) {
    if (!c) return KIVO_ERR_INVALID_PTR;
    if (!g_namespaces) return KIVO_ERR_GENERIC;
    name_space = nobox_if_null(name_space);
    const bool box = name_space == _sym(box);

    if (box) {
        const method none = kivo::obex::as_method(method_false);
        // class_method answers method_false for a missing method. A box class that defines both
        // getvalueof and setvalueof, and has no parameter_enable attribute yet, becomes a
        // parameter class.
        if (class_method(c, _sym(getvalueof)) != none && class_method(c, _sym(setvalueof)) != none &&
            !class_attr_get(c, _sym(parameter_enable))) {
            if (g_kernel_hooks.class_parameter_init) g_kernel_hooks.class_parameter_init(c);
            c->flags |= CLASS_FLAG_PARAMETER;
        }
        // Copies at most seven argument type codes from the legacy creator entry of the same name.
        // The terminating 0 is copied too: for {A, B, 0} it copies A, B and 0, then stops.
        if (t_messlist *creator = qnewobj_find(c->name, 0); creator && c->newmess) {
            for (int i = 0; i < 7; ++i) {
                c->newmess->type[i] = creator->type[i];
                if (creator->type[i] == 0) break;
            }
        }
    }

    if (c->attributes) {
        // Fonts and colours of boxes follow styles; the class gains "style".
        if (box && g_kernel_hooks.style_class_register) g_kernel_hooks.style_class_register(c);
        // The style attribute is added first so that it also takes part in the prototype and the
        // defaults.
        class_buildprototype(c);
        hashtab_funall(c->attributes, register_object_default, c);
        hashtab_readonly(c->attributes, 1);
        if (box) find_file_attribute(c);
    }

    if (c->extra) {
        // Happens after find_file_attribute has written "file", which needs the table to be
        // writable.
        hashtab_readonly(c->extra, 1);
        t_object *methods = nullptr;
        if (hashtab_lookup(c->extra, ps_methods, &methods) == KIVO_ERR_NONE && methods) {
            hashtab_readonly(reinterpret_cast<t_hashtab *>(methods), 1);
            c->methods = reinterpret_cast<t_hashtab *>(methods);
            // Bumped only after c->methods points at the frozen table, so lookups cached before
            // this are dropped on their next use.
            kivo::classes::methods_changed(); // large lists are now looked up here
        }
    }

    if (box) {
        c->flags |= CLASS_FLAG_BOX;
        class_addmethod(c, kivo::obex::as_method(object_sendbox), "sendbox", AT_GIMME, 0);
        // A taken name is reported to the caller like any other failure.
        return box_class_register(c);
    }
    return class_doregister(name_space, c);
}

// The first class of a name wins. A later one gets KIVO_ERR_DUPLICATE and the table is left
// unchanged. The class is stored as plain data (HASHTAB_FLAG_DATA).
t_kivo_err class_doregister(t_symbol *name_space, t_class *c) {
    if (!c || !c->name) return KIVO_ERR_INVALID_PTR;
    name_space = nobox_if_null(name_space);
    if (g_kivo_debug) {
        post("registering class %s in %s", c->name->name, name_space->name);
        if (c->attributes) hashtab_print(c->attributes);
    }
    t_hashtab *table = class_namespace_fromsym(name_space);
    if (!table) return KIVO_ERR_GENERIC;
    t_object *taken = nullptr;
    if (hashtab_lookup(table, c->name, &taken) == KIVO_ERR_NONE) return KIVO_ERR_DUPLICATE;
    t_kivo_err err = hashtab_storeflags(table, c->name, reinterpret_cast<t_object *>(c),
                                        HASHTAB_FLAG_DATA);
    if (err != KIVO_ERR_NONE) return err;

    // An alias is a whole-struct copy that shares the original's extra table. Skipping this block
    // keeps the original's "namespace" and path from being overwritten.
    if (!(c->flags & CLASS_FLAG_ALIAS)) {
        t_symbol *was = static_cast<t_symbol *>(class_extra_lookup(c, ps_namespace));
        if (was) {
            post("warning duplicate class registration for %s (was %s, registering %s)",
                 c->name->name, was->name, name_space->name);
            hashtab_chuckkey(c->extra, ps_namespace);
        }
        class_extra_storeflags(c, ps_namespace, name_space, HASHTAB_FLAG_DATA);
        // The path is recorded only when install_loadingpath gives a nonzero path.
        if (short path = install_loadingpath()) class_setpath(c, path);
    }
    // The reference information is fetched after each box registration;
    // with deferral not yet in the kernel, nothing is queued.
    return KIVO_ERR_NONE;
}

// Shallow copy: every table pointer is shared with c, and only the name and the ALIAS flag differ.
// It goes straight to class_doregister, so the freezing and method setup in class_register do not
// run again. The name space is chosen by the original's BOX flag.
t_kivo_err class_alias(t_class *c, t_symbol *aliasname) {
    if (!c || !aliasname) return KIVO_ERR_INVALID_PTR;
    auto *copy = reinterpret_cast<t_class *>(sysmem_newptr(sizeof(t_class)));
    if (!copy) return KIVO_ERR_GENERIC;
    *copy = *c;
    copy->name = aliasname;
    copy->flags |= CLASS_FLAG_ALIAS;
    t_kivo_err err = class_doregister((c->flags & CLASS_FLAG_BOX) ? _sym(box) : _sym(nobox), copy);
    // Nothing else refers to a copy that did not register.
    if (err != KIVO_ERR_NONE) sysmem_freeptr(copy);
    return err;
}

t_kivo_err class_copy(t_symbol *src_name_space, t_symbol *src_classname,
                      t_symbol *dst_name_space, t_symbol *dst_classname) {
    // class_findbyname may load an external to find the source class.
    t_class *c = class_findbyname(src_name_space, src_classname);
    if (!c) return KIVO_ERR_GENERIC;
    auto *copy = reinterpret_cast<t_class *>(sysmem_newptr(sizeof(t_class)));
    if (!copy) return KIVO_ERR_GENERIC;
    *copy = *c;
    // BOX is cleared for the registration call and afterwards set again if the source had it, even
    // when registration failed.
    copy->flags &= ~static_cast<t_ptr_uint>(CLASS_FLAG_BOX);
    copy->flags |= CLASS_FLAG_ALIAS;
    if (dst_classname) copy->name = dst_classname;
    t_kivo_err err = class_register(dst_name_space ? dst_name_space : src_name_space, copy);
    if (c->flags & CLASS_FLAG_BOX) copy->flags |= CLASS_FLAG_BOX;
    if (err != KIVO_ERR_NONE) {
        // The messlist is freed only when it is no longer the source's, so the source's list is
        // never freed here.
        if (copy->messlist != c->messlist) sysmem_freeptr(copy->messlist);
        sysmem_freeptr(copy);
    }
    return err;
}

// Tries the exact name first, then the name without its suffix. A name with no suffix costs one
// lookup.
t_class *class_getifloaded(t_symbol *name_space, t_symbol *classname) {
    if (!classname) return nullptr;
    name_space = nobox_if_null(name_space);
    if (t_class *c = lookup_exact(name_space, classname)) return c;
    t_symbol *stripped = stripped_name(classname);
    return stripped ? lookup_exact(name_space, stripped) : nullptr;
}

// The order is: exact, exact without the suffix, case-free with the full name, case-free without
// the suffix. An exact hit always beats a case-free one.
t_class *class_getifloaded_casefree(t_symbol *name_space, t_symbol *classname) {
    if (!classname) return nullptr;
    name_space = nobox_if_null(name_space);
    if (t_class *c = class_getifloaded(name_space, classname)) return c;
    if (t_class *c = lookup_casefree(name_space, classname->name)) return c;
    t_symbol *stripped = stripped_name(classname);
    return stripped ? lookup_casefree(name_space, stripped->name) : nullptr;
}


t_class *class_findbyname(t_symbol *name_space, t_symbol *classname) {
    return findbyname(name_space, classname, class_getifloaded);
}

t_class *class_findbyname_casefree(t_symbol *name_space, t_symbol *classname) {
    return findbyname(name_space, classname, class_getifloaded_casefree);
}

// Locates the file among one type list, then loads it only if the type it was found with is also
// in the list class_stripsuffix uses. A file of any other type gives KIVO_ERR_GENERIC without
// loading.
t_kivo_err class_load(t_symbol *classname) {
    if (!classname) return KIVO_ERR_GENERIC;
    char filename[2048];
    nametab_filename(filename, classname);
    t_fourcc types[FILES_TYPELIST_MAX];
    short count = 0;
    typelist_make(types, 3, &count);
    short path = 0;
    t_fourcc type = 0;
    if (locatefile_extended(filename, &path, &type, types, count) != 0) return KIVO_ERR_GENERIC;
    t_symbol *objectname = nullptr;
    nametab_objectname(filename, &objectname);
    typelist_make(types, 2, &count);
    for (short i = 0; i < count; ++i)
        if (types[i] == type) return external_load(filename, path, objectname);
    return KIVO_ERR_GENERIC;
}

// A box class counts as external only if a nonzero file path was recorded when it was registered.
long classname_isexternal(t_symbol *classname) {
    t_class *c = class_getifloaded(_sym(box), classname);
    return c && class_getpath(c) != 0;
}

t_kivo_err class_setpath(t_class *c, short path) {
    if (!c) return KIVO_ERR_GENERIC;
    return class_extra_storeflags(c, ps_filevolume,
                                  reinterpret_cast<void *>(static_cast<t_ptr_int>(path)),
                                  HASHTAB_FLAG_DATA);
}

// The path is stored as a pointer-sized integer. A missing entry reads back as null, which gives
// 0.
short class_getpath(t_class *c) {
    return static_cast<short>(reinterpret_cast<t_ptr_int>(class_extra_lookup(c, ps_filevolume)));
}

t_symbol *class_namespace(t_class *c) {
    auto *s = static_cast<t_symbol *>(class_extra_lookup(c, ps_namespace));
    return s ? s : ps_;
}

t_symbol *object_namespace(t_object *x) {
    return class_namespace(object_class(x));
}

// Both outputs are cleared before any failure. The key array is the caller's to free, as
// find_file_attribute does with its own.
t_kivo_err class_namespace_getclassnames(t_symbol *name_space, long *count, t_symbol ***classnames) {
    if (!count || !classnames) return KIVO_ERR_INVALID_PTR;
    *count = 0;
    *classnames = nullptr;
    t_hashtab *table = class_namespace_fromsym(nobox_if_null(name_space));
    if (!table) return KIVO_ERR_GENERIC;
    return hashtab_getkeys(table, count, classnames);
}

// One attribute's default into the prototype, under the attribute's name.
static long prototype_add_default(void *item, void *data) {
    auto *e = static_cast<t_hashtab_entry *>(item);
    auto *proto = static_cast<t_dictionary *>(data);
    if (!e || !e->value) return 0;
    if (object_attr_get(e->value, _sym(default)))
        dictionary_appendattribute(proto, e->key, _sym(default), e->value);
    else if (object_attr_get(e->value, gensym("defaultname")))
        dictionary_appendattribute(proto, e->key, gensym("defaultname"), e->value);
    return 0;
}

// Every attribute with a "defaultname" and no "default" gets its entry
// among the object defaults.
static long register_object_default(void *item, void *data) {
    auto *e = static_cast<t_hashtab_entry *>(item);
    if (!e || !e->value) return 0;
    if (g_kernel_hooks.defaults_register && object_attr_get(e->value, gensym("defaultname")) &&
        !object_attr_get(e->value, _sym(default)))
        g_kernel_hooks.defaults_register(static_cast<t_class *>(data), e->key);
    return 0;
}

// A null class, or one without attributes, succeeds without doing anything.
t_kivo_err class_buildprototype(t_class *c) {
    if (!c || !c->attributes) return KIVO_ERR_NONE;
    t_dictionary *proto = dictionary_prototypefromclass(c);
    if (!proto) return KIVO_ERR_GENERIC;
    hashtab_funall(c->attributes, prototype_add_default, proto);
    return KIVO_ERR_NONE;
}

// Each call returns a new read-only dictionary: a clone of the class prototype, or an empty
// dictionary if the class has none.
t_dictionary *class_cloneprototype(t_class *c) {
    if (!c) return nullptr;
    auto *proto = static_cast<t_dictionary *>(class_extra_lookup(c, _sym(prototype)));
    t_dictionary *d = proto ? dictionary_clone(proto) : dictionary_new();
    if (d) dictionary_readonly(d, 1);
    return d;
}

void class_getclassinfo_private(void *unused, t_symbol *classname) {
    if (g_kernel_hooks.refpage_classinfo) g_kernel_hooks.refpage_classinfo(classname);
}

// The box is found in the object's obex under hash_B. The first argument must be a symbol with a
// non-empty name and becomes the selector. The rest is capped at 0x7fff atoms: with argc 40000,
// 32767 are passed.
t_kivo_err object_sendbox(t_object *x, t_symbol *s, long argc, t_atom *argv) {
    t_object *box = nullptr;
    object_obex_lookup(x, _sym(hash_B), &box);
    if (!box || argc < 1 || !argv || argv[0].type != AT_SYM || !argv[0].value.w_sym ||
        !argv[0].value.w_sym->name[0])
        return KIVO_ERR_GENERIC;
    const long rest = argc - 1 > 0x7fff ? 0x7fff : argc - 1;
    typedmess(box, argv[0].value.w_sym, static_cast<short>(rest), argv + 1);
    return KIVO_ERR_NONE;
}

} // extern "C"
