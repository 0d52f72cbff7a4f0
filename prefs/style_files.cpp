/*
 * Styles in dictionaries and files: a style's dictionary form, equality,
 * the merge of a patcher's "styles" (renaming clashes), and the style
 * library read from the factory, user and preferences folders at start-up.
 *
 * Bad input never stops a read: an element that is not a dictionary, a
 * group value that holds nothing and a file that is not JSON are skipped.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "prefs/prefs_hooks.h"
#include "files/path_internal.h"
#include "files/sysfile_internal.h"
#include "kernel/interned.h"
#include "kivo/atomarray.h"
#include "kivo/attr.h"
#include "kivo/dictionary.h"
#include "kivo/hashtab.h"
#include "kivo/json.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "platform/fsys.h"
#include "prefs/preferences.h"
#include "prefs/styles_internal.h"

namespace fsys = kivo::platform::fsys;
using namespace kivo::styles;

namespace {

// The style attributes in the order of the style class: the order a style
// writes its values in.
constexpr const char *kStyleAttrs[] = {"fontname",       "fontsize",         "fontface",      "textjustification",
                                       "centerjust",     "color",            "bgcolor",       "bgfillcolor",
                                       "accentcolor",    "gradientcolor",    "textcolor_inverse", "textcolor",
                                       "bordercolor",    "elementcolor",     "selectioncolor", "stripecolor",
                                       "patchlinecolor", "clearcolor"};

// Stores argv as the value of attr for class cls. Dictionaries are cloned so the record owns its
// copies, and other object atoms are dropped. A clone that fails drops only that atom. An existing
// entry for the same class is replaced, with its old dictionaries freed first.
void put(StyleData *d, t_symbol *attr, t_symbol *cls, long argc, t_atom *argv) {
    std::vector<t_atom> v;
    for (long i = 0; i < argc; ++i) {
        t_atom a = argv[i];
        if (atomisdictionary(&a)) {
            t_dictionary *c = dictionary_clone(reinterpret_cast<t_dictionary *>(atom_getobj(&a)));
            if (!c) continue;
            atom_setobj(&a, c);
        } else if (atom_gettype(&a) == AT_OBJ) {
            continue; // an atom array or string inside a group says nothing here
        }
        v.push_back(a);
    }
    // Returning before values[attr] means a group value that is left with nothing never creates an
    // empty attribute entry.
    if (v.empty()) return;
    AttrValues &vals = d->values[attr];
    for (ClassValue &cv : vals)
        if (cv.cls == cls) {
            // The record owns these dictionaries, so they are freed before the vector is
            // overwritten; otherwise they would leak.
            for (t_atom &a : cv.atoms)
                if (atomisdictionary(&a)) object_free(atom_getobj(&a));
            cv.atoms = std::move(v);
            return;
        }
    vals.push_back({cls, std::move(v)});
}

bool is_number(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

// Rounds a 0..1 component to the byte it shows. For example, 0.5*255 = 127.5 rounds to 128, and
// 0.501 gives 127.755, which also rounds to 128.
long to255(const t_atom *a) { return std::lround(atom_getfloat(a) * 255.0); }

// Declared ahead because same_dicts and same_atoms call each other for fills nested in values.
bool same_atoms(long an, const t_atom *a, long bn, const t_atom *b);

// Two fills are equal when they hold the same keys with equal values.
bool same_dicts(t_dictionary *a, t_dictionary *b) {
    // The same pointer, including two nulls, is equal without looking inside.
    if (a == b) return true;
    // With equal entry counts, finding every key of a in b is enough to prove both hold the same
    // keys.
    if (!a || !b || dictionary_getentrycount(a) != dictionary_getentrycount(b)) return false;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys(a, &n, &keys);
    bool same = true;
    for (long i = 0; i < n && same; ++i) {
        long an = 0, bn = 0;
        t_atom *av = nullptr, *bv = nullptr;
        // A key of a that b lacks, or that cannot be read from either, makes the dictionaries
        // differ.
        if (dictionary_getatoms(a, keys[i], &an, &av) || dictionary_getatoms(b, keys[i], &bn, &bv)) {
            same = false;
            break;
        }
        same = same_atoms(an, av, bn, bv);
    }
    if (keys) dictionary_freekeys(a, n, keys);
    return same;
}

// Colours (four numbers) compare as the 8-bit components they show.
bool same_atoms(long an, const t_atom *a, long bn, const t_atom *b) {
    if (an != bn) return false;
    // Any value of exactly four atoms is treated as a colour, whatever the attribute.
    bool colour = an == 4;
    for (long i = 0; i < an; ++i) {
        const t_atom *p = a + i, *q = b + i;
        if (is_number(p) && is_number(q)) {
            // Mixed numeric types compare by value, so a long 1 equals a float 1.0. In a colour,
            // 0.5 and 0.501 are equal, because both show as 128.
            if (colour ? to255(p) != to255(q) : atom_getfloat(p) != atom_getfloat(q)) return false;
        } else if (atomisdictionary(p) && atomisdictionary(q)) {
            if (!same_dicts(reinterpret_cast<t_dictionary *>(atom_getobj(p)),
                            reinterpret_cast<t_dictionary *>(atom_getobj(q))))
                return false;
        } else if (!atom_equal(p, q)) {
            return false;
        }
    }
    return true;
}

// The patcher's table maps a clashing style's first name to the name it was given; `make` creates
// the table when it is missing.
t_hashtab *rename_table(t_object *patcher, bool make) {
    if (!patcher) return nullptr;
    return stored_table(patcher, KSYM("__stylerename__"), make, HASHTAB_FLAG_DATA);
}

// Reads the patcher's local table without creating it, so asking never adds a table to the
// patcher.
t_style *local(t_object *patcher, t_symbol *name) {
    t_hashtab *h = style_localtable(patcher, false);
    t_object *s = nullptr;
    if (!h || hashtab_lookup(h, name, &s)) return nullptr;
    return reinterpret_cast<t_style *>(s);
}

// The first "%s-%ld" that names no local style of the patcher.
t_symbol *free_name(t_object *patcher, t_symbol *name) {
    char buf[1024];
    // Only local names are checked, not library or factory ones. For example, "dark" with "dark-1"
    // already local yields "dark-2".
    for (long i = 1;; ++i) {
        std::snprintf(buf, sizeof buf, "%s-%ld", name->name, i);
        t_symbol *s = gensym(buf);
        if (!local(patcher, s)) return s;
    }
}

constexpr int kMaxFolderDepth = 16;

// A nonzero `factory` sends styles to table 3 inside a greenroom folder and to table 2 elsewhere;
// zero sends them to table 1. Each subfolder decides greenroom by its own name only, so a
// subfolder of a greenroom folder with another name counts as plain factory.
void read_folder(const std::string &native, long factory, bool greenroom, int depth) {
    // Recursion stops below 16 nested levels, which ends descent through deep or looping folder
    // links.
    if (depth > kMaxFolderDepth) return;
    std::vector<fsys::Entry> entries;
    // A folder that cannot be listed is skipped without a report.
    if (fsys::list_folder(native, entries)) return;
    short path = 0;
    for (const fsys::Entry &e : entries) {
        if (e.folder) {
            read_folder(native + "/" + e.name, factory, e.name == "greenroom", depth + 1);
            continue;
        }
        // The suffix is matched anywhere in the name, so a name with text after ".kivostyle" is
        // also read.
        if (e.name.find(".kivostyle") == std::string::npos) continue;
        // The path is resolved once per folder, and only when it actually holds a style file.
        if (!path) path = path_fromnativefolder(native.c_str());
        // Without a path, the rest of this folder's entries, including later subfolders, are not
        // read.
        if (!path) return;
        t_dictionary *d = nullptr;
        // A file that cannot be read or is not valid JSON is skipped, and the loop goes on.
        if (dictionary_read(e.name.c_str(), path, &d) || !d) continue;
        // The table takes the style. The dictionary can be freed because put cloned every nested
        // dictionary it kept.
        if (t_style *s = style_fromdictionary(d)) style_addtotable(s, factory ? (greenroom ? 3 : 2) : 1);
        object_free(d);
    }
}

// Returns an empty string when there is no path or it cannot be converted. Trailing slashes are
// trimmed, but a lone "/" is kept.
std::string native_of(short path) {
    std::string out;
    if (!path || !files_nativepath(path, "", out)) return {};
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Styles of older versions lived in "Packages/Kivo/styles" of the shared
// product folder: they move into the user library, and the emptied
// folders go.
void migrate_old_library(const std::string &library) {
    std::string shared = native_of(path_systemkivofolder());
    if (shared.empty()) return;
    const std::string kivo = shared + "/Packages/Kivo", old = kivo + "/styles";
    std::vector<fsys::Entry> entries;
    if (fsys::list_folder(old, entries)) return;
    bool all_moved = true;
    for (const fsys::Entry &e : entries) {
        // A subfolder is never moved, and its presence keeps the old folder in place.
        if (e.folder) {
            all_moved = false;
            continue;
        }
        // Each file keeps its name in the library folder. Any file that fails to move keeps the
        // old folder.
        if (std::rename((old + "/" + e.name).c_str(), (library + "/" + e.name).c_str()) != 0) all_moved = false;
    }
    // The old folder goes only when every entry moved and the folder is then empty.
    if (!all_moved || rmdir(old.c_str()) != 0) return;
    // "Kivo" goes too when nothing but hidden entries and empty folders is left.
    std::vector<fsys::Entry> rest;
    if (fsys::list_folder(kivo, rest)) return;
    for (const fsys::Entry &e : rest) {
        if (e.name[0] == '.') continue;
        std::vector<fsys::Entry> inside;
        // Any visible file, any folder that cannot be listed, or any folder that is not empty
        // keeps "Kivo".
        if (!e.folder || fsys::list_folder(kivo + "/" + e.name, inside) || !inside.empty()) return;
    }
    fsys::remove_tree(kivo);
}


} // namespace

extern "C" {

// Builds a style from its dictionary form. A missing or empty "name" lets style_new pick a unique
// one. Every sub-dictionary is read as one class's group of attribute values; plain entries such
// as "name", "multi", "classname" and "parentstyle" are skipped by the group loop.
t_style *style_fromdictionary(t_dictionary *d) {
    if (!d) return nullptr;
    t_symbol *name = nullptr;
    if (dictionary_getsym(d, KSYM("name"), &name) || !name || name == gensym("")) name = nullptr;
    t_style *s = style_new(name);
    if (!s) return nullptr;
    StyleData *sd = data(s);
    t_atom_long multi = 0;
    // A missing "multi" leaves 0, which makes the style a single-class style.
    dictionary_getlong(d, KSYM("multi"), &multi);
    sd->multi = multi ? 1 : 0;
    t_symbol *cls = nullptr;
    // An empty or missing classname keeps the default that style_new set.
    if (!dictionary_getsym(d, KSYM("classname"), &cls) && cls && cls != gensym("")) sd->classname = cls;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        if (!dictionary_entryisdictionary(d, keys[i])) continue;
        t_object *group = nullptr;
        if (dictionary_getdictionary(d, keys[i], &group) || !group) continue;
        auto *g = reinterpret_cast<t_dictionary *>(group);
        long gn = 0;
        t_symbol **attrs = nullptr;
        dictionary_getkeys_ordered(g, &gn, &attrs);
        for (long j = 0; j < gn; ++j) {
            long ac = 0;
            t_atom *av = nullptr;
            // Entries with no atoms are skipped, so no empty value is ever stored.
            if (dictionary_getatoms(g, attrs[j], &ac, &av) || ac < 1 || !av) continue;
            put(sd, attrs[j], keys[i], ac, av);
        }
        if (attrs) dictionary_freekeys(g, gn, attrs);
    }
    if (keys) dictionary_freekeys(d, n, keys);
    t_symbol *parent = nullptr;
    // A missing parent keeps the empty parent that style_new set.
    if (!dictionary_getsym(d, KSYM("parentstyle"), &parent) && parent) sd->parent = parent;
    return s;
}

// Writes the form style_fromdictionary reads: the name, one sub-dictionary per class holding that
// class's attributes, then the parent and multi.
void style_appendtodictionary(t_style *s, t_dictionary *d) {
    StyleData *sd = data(s);
    if (!sd || !d) return;
    dictionary_appendsym(d, KSYM("name"), sd->name);
    // Attributes of the style class first, in its order, then any others a
    // file brought, by name: nothing read is lost on the way back out.
    std::vector<t_symbol *> order;
    for (const char *a : kStyleAttrs) order.push_back(gensym(a));
    std::vector<t_symbol *> extra;
    // Names containing "_dictionary", and the "style" entry, are not written back.
    for (auto &e : sd->values)
        if (std::find(order.begin(), order.end(), e.first) == order.end() &&
            !std::strstr(e.first->name, "_dictionary") && e.first != KSYM("style"))
            extra.push_back(e.first);
    // Extras are sorted by their text so the output does not depend on map order.
    std::sort(extra.begin(), extra.end(), [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    order.insert(order.end(), extra.begin(), extra.end());
    for (t_symbol *attr : order) {
        auto it = sd->values.find(attr);
        if (it == sd->values.end()) continue;
        for (ClassValue &cv : it->second) {
            t_object *group = nullptr;
            // A class's group is created the first time one of its values is written, then reused
            // for that class's later attributes.
            if (dictionary_getdictionary(d, cv.cls, &group) || !group) {
                t_dictionary *g = dictionary_new();
                if (!g) continue;
                dictionary_appenddictionary(d, cv.cls, &g->ob);
                group = &g->ob;
            }
            auto *g = reinterpret_cast<t_dictionary *>(group);
            // A lone dictionary value (a fill) is written as a cloned sub-dictionary that d owns;
            // any other value is written as its atoms.
            if (cv.atoms.size() == 1 && atomisdictionary(&cv.atoms[0])) {
                if (t_dictionary *c = dictionary_clone(reinterpret_cast<t_dictionary *>(atom_getobj(&cv.atoms[0]))))
                    dictionary_appenddictionary(g, attr, &c->ob);
            } else {
                dictionary_appendatoms(g, attr, static_cast<long>(cv.atoms.size()), cv.atoms.data());
            }
        }
    }
    dictionary_appendsym(d, KSYM("parentstyle"), sd->parent);
    dictionary_appendlong(d, KSYM("multi"), sd->multi);
}

// Compares multi and every attribute's per-class values. Name, parent and classname are not
// compared.
long style_equal(t_style *a, t_style *b) {
    StyleData *x = data(a), *y = data(b);
    if (!x || !y) return 0;
    if (x == y) return 1;
    // Equal attribute counts, plus every attribute of x being found in y, prove both hold the same
    // attribute set.
    if (x->multi != y->multi || x->values.size() != y->values.size()) return 0;
    for (auto &e : x->values) {
        auto it = y->values.find(e.first);
        if (it == y->values.end() || it->second.size() != e.second.size()) return 0;
        for (const ClassValue &cv : e.second) {
            const ClassValue *other = nullptr;
            for (const ClassValue &o : it->second)
                if (o.cls == cv.cls) other = &o;
            if (!other) return 0;
            if (!same_atoms(static_cast<long>(cv.atoms.size()), cv.atoms.data(),
                            static_cast<long>(other->atoms.size()), other->atoms.data()))
                return 0;
        }
    }
    return 1;
}

void style_mergetopatcher(t_object *patcher, t_object *styles, long *nameclash) {
    if (nameclash) *nameclash = 0;
    if (!patcher || !styles) return;
    long n = 0;
    t_atom *av = nullptr;
    // `styles` is read as an atom array; elements that are not dictionaries are skipped.
    if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(styles), &n, &av) || !av) return;
    for (long i = 0; i < n; ++i) {
        if (!atomisdictionary(av + i)) continue;
        t_style *s = style_fromdictionary(reinterpret_cast<t_dictionary *>(atom_getobj(av + i)));
        if (!s) continue;
        t_symbol *name = style_getname(s);
        t_style *seen = style_lookup(patcher, name);
        // The clash check sees local, factory and greenroom styles, but the new name is chosen
        // only against local names.
        if (seen) {
            if (style_equal(seen, s)) {
                // An identical style is dropped, and the one already visible keeps serving the
                // name.
                object_free(s);
                continue;
            }
            t_symbol *renamed = free_name(patcher, name);
            data(s)->name = renamed;
            if (nameclash) *nameclash = 1;
            // Records old name to new name so that later references can be translated through
            // style_lookuprename.
            if (t_hashtab *h = rename_table(patcher, true)) hashtab_storesym(h, name, renamed);
        }
        // style_addlocal takes ownership and frees the style if the local table cannot be made.
        style_addlocal(patcher, s);
    }
}

// The name passes through unchanged and 0 is returned unless a rename was recorded for it.
long style_lookuprename(t_object *patcher, t_symbol *name, t_symbol **newname) {
    if (newname) *newname = name;
    t_hashtab *h = rename_table(patcher, false);
    t_symbol *to = nullptr;
    if (!h || !name || hashtab_lookupsym(h, name, &to) || !to) return 0;
    if (newname) *newname = to;
    return 1;
}

void style_clearrename(t_object *patcher) {
    t_hashtab *h = rename_table(patcher, false);
    if (!h) return;
    // The table is taken out of the store first so that the free below is the only one.
    object_obex_chuck(patcher, KSYM("__stylerename__")); // takes it out without freeing it
    object_free(h);
}

// A path that ends in a folder named "greenroom" is read as greenroom. For example,
// "/a/greenroom/" trims to "/a/greenroom", whose last part is "greenroom". A path with no slash
// uses its whole text as the last part.
void style_readfolder(const char *native, long factory) {
    if (!native || !*native) return;
    std::string root(native);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string base = root.substr(root.find_last_of('/') + 1);
    read_folder(root, factory, base == "greenroom", 0);
}

void style_restorelibrary(void) {
    // Factory styles: the application's "styles" among its support folders.
    std::string support = native_of(path_getsupportpath());
    // Factory styles go to their own tables, so a library style of the same name does not replace
    // them.
    if (!support.empty()) style_readfolder((support + "/styles").c_str(), 1);
    // The user library: "Styles" in the user's product folder, made when
    // missing; the preferences folder's "styles" when that cannot be.
    std::string prefs = kivo::prefs::folder_native(false);
    std::string user;
    std::string docs = fsys::folder(fsys::Folder::Documents);
    // A zero from make_folders is taken as success. The folder in Documents is preferred, and the
    // preferences folder is used only when that one cannot be made.
    if (!docs.empty() && !fsys::make_folders(docs + "/Kivo 7/Styles")) user = docs + "/Kivo 7/Styles";
    if (user.empty() && !prefs.empty() && !fsys::make_folders(prefs + "/styles")) user = prefs + "/styles";
    // Migration runs before the read, so styles moved in are read this same start-up.
    if (!user.empty()) migrate_old_library(user);
    if (!user.empty()) style_readfolder(user.c_str(), 0);
    // The "styles" folder of every enabled package.
    // A style file of a name that an earlier package already has is
    // reported.
    t_linklist *list = nullptr;
    // The contents hook is preferred; the subpaths hook is only a fallback.
    if (g_prefs_hooks.package_subpathcontents)
        g_prefs_hooks.package_subpathcontents("styles", ".kivostyle", 0, &list, nullptr);
    else if (g_prefs_hooks.package_subpaths)
        list = g_prefs_hooks.package_subpaths("styles", 0);
    if (list) {
        for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i) {
            // Each list entry holds a path id stored as a pointer.
            std::string native = native_of(static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i))));
            if (!native.empty()) style_readfolder(native.c_str(), 0);
        }
        object_free(list);
    }
    if (!prefs.empty()) {
        std::string mine = prefs + "/styles";
        fsys::make_folders(mine);
        // The preferences "styles" folder is read last, unless it is the user folder already read.
        // A same-name library style read later replaces the earlier one.
        if (mine != user) style_readfolder(mine.c_str(), 0);
    }
}

} // extern "C"
