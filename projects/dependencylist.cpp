/*
 * Dependency lists ("dependencylist", nobox): every file a top-level
 * patcher needs (its boxes' externals, the files its objects declare
 * through the file-usage interface, its subpatcher and abstraction files,
 * the files it lists itself, folders and packages), and the collective
 * built from them.
 *
 * Invariants:
 * - Entries are unique by name and type; a second find adds a source.
 * - A refresh reuses the last walk for every patcher file whose
 *   modification time and size have not changed: unchanged abstractions
 *   are not loaded again, and what they brought comes back with them, down
 *   to what their own subpatcher files brought. (Times are whole seconds:
 *   the size catches most edits saved within the second of the last walk.)
 * - `byname` indexes `entries` by name, so that an add costs no walk of
 *   the list however long it grows.
 * - "#CX" is bound to the list only while a declaration buffer is
 *   evaluated.
 *
 * Main thread only.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kivo/kivo.h"
#include "files/loading_internal.h"
#include "kernel/fileservices.h"
#include "kivo/json.h"
#include "patcher/patcher_eachdo.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_writer.h"
#include "projects/dependencylist.h"
#include "projects/packages.h"
#include "projects/xpcoll.h"

namespace {

struct Dependency {
    t_symbol *name = nullptr;
    t_fourcc type = 0;
    std::vector<t_symbol *> sources;
    long flags = 0;
    short path = 0;
    uint64_t moddate = 0, size = 0;
};

// The last walk, as a refresh reads it: its entries by name, and by each
// source the entries that source brought.
struct Previous {
    std::vector<Dependency> entries;
    std::unordered_multimap<t_symbol *, size_t> byname;
    std::unordered_map<t_symbol *, std::vector<size_t>> bysource;
    std::unordered_set<t_symbol *> carried; // sources already carried over in this refresh
};

struct t_dependencylist {
    t_object ob;
    t_object *patcher;
    std::vector<Dependency> *entries;
    std::unordered_map<t_symbol *, size_t> *byname; // owned: first entry of each name
    Previous *previous;                              // owned, during a refresh only
    t_symbol *currentsource;
    bool infolder;
};

t_class *s_class = nullptr;
const t_fourcc kFold = KIVO_FOURCC('f', 'o', 'l', 'd'), kPkg = KIVO_FOURCC('p', 'k', 'g', '@');
const t_fourcc kJSON = KIVO_FOURCC('J', 'S', 'O', 'N'), kTEXT = KIVO_FOURCC('T', 'E', 'X', 'T'),
               kKVOB = KIVO_FOURCC('k', 'v', 'o', 'b');

t_symbol *S(const char *s) { return gensym(s); }

void walk_patcher(t_dependencylist *x, t_object *p, t_symbol *name, long flags);

// An entry that matches by name and types: the same name, or the name
// followed by one of the types' extensions; the earliest of them.
Dependency *find_name(t_dependencylist *x, t_symbol *name, const t_fourcc *types, short ntypes) {
    size_t best = x->entries->size();
    auto consider = [&](t_symbol *n) {
        if (auto it = x->byname->find(n); it != x->byname->end() && it->second < best) best = it->second;
    };
    consider(name);
    for (short i = 0; i < ntypes; ++i) {
        t_symbol *suffixes[64];
        long count = 0;
        fileformat_typetosuffix(types[i], suffixes, &count);
        for (long k = 0; k < count && k < 64; ++k)
            if (suffixes[k]) consider(S((std::string(name->name) + suffixes[k]->name).c_str()));
    }
    return best < x->entries->size() ? &(*x->entries)[best] : nullptr;
}

void add_source(Dependency &d, t_symbol *source) {
    if (!source) return;
    for (t_symbol *s : d.sources)
        if (s == source) return;
    d.sources.push_back(source);
}

void investigate(t_dependencylist *x, size_t index);

void add_dependency(t_dependencylist *x, const char *rawname, short path, const t_fourcc *types, short ntypes,
                    long flags, t_symbol *source, bool investigateit) {
    if (!rawname || !rawname[0]) return;
    std::string n = rawname;
    if (n.size() > 511) n.resize(511);
    t_symbol *name = S(n.c_str());
    Dependency *d = find_name(x, name, types, ntypes);
    size_t index = 0;
    if (!d) {
        Dependency e;
        char found[KIVO_PATH_MAX];
        std::snprintf(found, sizeof found, "%s", n.c_str());
        t_fourcc type = ntypes == 1 ? types[0] : 0;
        if (path) {
            t_fileinfo info{};
            if (path_extendedfileinfo(found, path, &info, nullptr, 0, 0) == 0) type = info.type;
        } else if (typelist_included(kFold, types, ntypes)) {
            type = kFold;
        } else {
            short p = 0;
            t_fourcc t = 0;
            if (locatefile_extended(found, &p, &t, types, ntypes) == 0) {
                path = p;
                type = t;
                name = S(found);
            }
        }
        if (path > 0) {
            // Found in a collective: nothing on disk to date.
        } else if (path && type != kFold) {
            uint64_t created = 0, mod = 0, size = 0;
            if (path_getfiledatesandsize(name->name, path, &created, &mod, nullptr, &size) == 0) {
                e.moddate = mod;
                e.size = size;
            }
        }
        e.name = name;
        e.type = type;
        e.path = path;
        e.flags = x->infolder ? 2 : 0;
        x->entries->push_back(e);
        index = x->entries->size() - 1;
        x->byname->emplace(name, index);
        if (investigateit) investigate(x, index);
    } else {
        index = static_cast<size_t>(d - x->entries->data());
    }
    Dependency &e = (*x->entries)[index];
    e.flags |= flags;
    if (!x->infolder) e.flags &= ~2L;
    add_source(e, source);
}

void patcher_types(t_fourcc *types, short *n, long bits) { typelist_make(types, bits, n); }

// Whether the last walk knew this patcher file with the same date and size.
bool unchanged(t_dependencylist *x, const Dependency &d) {
    if (!x->previous || !d.moddate) return false;
    auto [from, to] = x->previous->byname.equal_range(d.name);
    for (auto it = from; it != to; ++it) {
        const Dependency &p = x->previous->entries[it->second];
        if (p.type == d.type && p.moddate == d.moddate && p.size == d.size) return true;
    }
    return false;
}

// Adds again what `source` brought in the last walk. Each entry is looked
// into as a new one is: an unchanged patcher file carries over what it
// brought in turn (an abstraction's own subpatcher files were sources of
// their own), a changed one is loaded, a folder is listed.
void carry_over(t_dependencylist *x, t_symbol *source) {
    Previous *prev = x->previous;
    if (!prev || !prev->carried.insert(source).second) return;
    auto it = prev->bysource.find(source);
    if (it == prev->bysource.end()) return;
    for (size_t i : it->second) {
        const Dependency &q = prev->entries[i];
        t_fourcc one[1] = {q.type};
        add_dependency(x, q.name->name, q.path, one, q.type ? 1 : 0, q.flags & ~2L, source, true);
    }
}

void investigate(t_dependencylist *x, size_t index) {
    const Dependency d = (*x->entries)[index];
    if (d.type == kJSON || d.type == kTEXT || d.type == kKVOB) {
        // Unchanged since the last walk: what it brought is carried over
        // without opening it.
        if (unchanged(x, d)) {
            carry_over(x, d.name);
            return;
        }
        t_symbol *kind = nullptr;
        if (!d.path || filekind_getname(d.name->name, d.path, &kind) || !kind || std::strcmp(kind->name, "patcher"))
            return;
        if (t_object *p = static_cast<t_object *>(primload(d.name->name, d.path))) {
            walk_patcher(x, p, d.name, 0);
            object_free(p);
        }
    } else if (d.type == kFold) {
        short folder = 0;
        if (nameinpath(d.name->name, &folder) || !folder) return;
        t_folderiterator *it = path_openfolder(folder);
        if (!it) return;
        char fname[KIVO_PATH_MAX];
        t_fourcc t = 0;
        long flags = 0;
        std::vector<std::pair<std::string, t_fourcc>> files;
        while (path_foldernextfile(it, &t, fname, 0)) {
            (void)flags;
            if (t == KIVO_FOURCC('A', 'P', 'P', 'L') || t == kFold || fname[0] == '.') continue;
            files.emplace_back(fname, t);
        }
        path_closefolder(it);
        const bool was = x->infolder;
        x->infolder = true;
        for (auto &f : files) {
            t_fourcc one[1] = {f.second};
            add_dependency(x, f.first.c_str(), folder, one, 1, 0, d.name, true);
        }
        x->infolder = was;
    }
}

void declare(t_dependencylist *x, long flags, t_symbol *name, short path) {
    t_fourcc types[TYPELIST_SIZE];
    short n = 0;
    patcher_types(types, &n, 1 | 2 | 8 | 32);
    add_dependency(x, name ? name->name : "", path, types, n, (flags & 1) ? 4 : 0,
                   x->currentsource ? x->currentsource : S(""), true);
}

void dl_addfile(t_dependencylist *x, long flags, t_symbol *name, long path) { declare(x, flags, name, static_cast<short>(path)); }
void dl_addfilename(t_dependencylist *x, long flags, t_symbol *name) { declare(x, flags, name, 0); }
void dl_addfiletype(t_dependencylist *x, long flags, t_symbol *name, long path, t_symbol *type) {
    t_fourcc t = 0;
    if (type && std::strlen(type->name) == 4) t = KIVO_FOURCC(type->name[0], type->name[1], type->name[2], type->name[3]);
    if (!t) {
        declare(x, flags, name, static_cast<short>(path));
        return;
    }
    t_fourcc one[1] = {t};
    add_dependency(x, name ? name->name : "", static_cast<short>(path), one, 1, (flags & 1) ? 4 : 0,
                   x->currentsource ? x->currentsource : S(""), true);
}
void dl_ignore(t_dependencylist *, t_symbol *, long) {}
void dl_ignore1(t_dependencylist *, t_symbol *) {}
void dl_addpackage(t_dependencylist *x, t_symbol *name, t_symbol *source) {
    if (!name) return;
    for (Dependency &d : *x->entries)
        if (d.type == kPkg && d.name == name) return;
    Dependency d;
    d.name = name;
    d.type = kPkg;
    d.flags = 0x10;
    add_source(d, source);
    x->entries->push_back(d);
}

void eval_declarations(t_dependencylist *x, t_binbuf *b) {
    t_symbol *cx = S("#CX");
    t_object *saved = cx->thing;
    cx->thing = &x->ob;
    binbuf_eval(b, 0, nullptr, nullptr);
    cx->thing = saved;
}

void visit_box(t_dependencylist *x, t_object *box) {
    t_object *o = jbox_get_object(box);
    if (!o) return;
    t_symbol *cls = object_classname(o);
    if (cls && classname_isexternal(cls)) {
        t_fourcc types[TYPELIST_SIZE];
        short n = 0;
        patcher_types(types, &n, 32);
        char file[KIVO_PATH_MAX] = "";
        if (nametab_filename(file, cls) == 0 && file[0]) add_dependency(x, file, 0, types, n, 0, x->currentsource, true);
    }
    if (object_getmethod(o, S("fileusage"))) {
        t_binbuf *b = binbuf_new();
        t_symbol *saved = x->currentsource;
        x->currentsource = cls;
        object_method(o, S("fileusage"), b);
        eval_declarations(x, b);
        x->currentsource = saved;
        object_free(b);
    }
    long index = 0;
    while (void *sub = object_subpatcher(o, &index, nullptr)) {
        t_object *sp = static_cast<t_object *>(sub);
        t_symbol *fname = object_attr_getsym(sp, S("filename"));
        if (fname && fname->name[0]) {
            t_fourcc types[TYPELIST_SIZE];
            short n = 0;
            patcher_types(types, &n, 1 | 2 | 8);
            add_dependency(x, fname->name, 0, types, n, 0, x->currentsource, false);
        }
        walk_patcher(x, sp, fname && fname->name[0] ? fname : x->currentsource, 0);
    }
}

void walk_patcher(t_dependencylist *x, t_object *p, t_symbol *name, long flags) {
    if (!p) return;
    t_symbol *ns = object_attr_getsym(p, S("classnamespace"));
    if (ns && ns != S("box")) return;
    t_symbol *saved = x->currentsource;
    t_symbol *fname = object_attr_getsym(p, S("filename"));
    x->currentsource = fname && fname->name[0] ? fname : (name && name->name[0] ? name : x->currentsource);
    if (!x->currentsource) x->currentsource = S("");
    for (long i = 0, n = jpatcher_getnumdependencies(p); i < n; ++i) {
        t_symbol *dn = nullptr;
        t_fourcc dt = 0;
        jpatcher_getdependencyat(p, i, &dn, &dt);
        if (!dn) continue;
        if (!dt) fileformat_type(dn->name, &dt);
        t_fourcc one[1] = {dt};
        add_dependency(x, dn->name, 0, one, dt ? 1 : 0, (p == x->patcher ? 1 : 0) | flags, x->currentsource, true);
    }
    for (t_object *box = jpatcher_get_firstobject(p); box; box = jbox_get_nextobject(box)) visit_box(x, box);
    x->currentsource = saved;
}

void *dl_free(t_dependencylist *x) {
    delete x->entries;
    delete x->byname;
    delete x->previous;
    return nullptr;
}

void ensure_class() {
    if (s_class) return;
    s_class = class_new("dependencylist", nullptr, reinterpret_cast<method>(dl_free), sizeof(t_dependencylist),
                        nullptr, 0, 0);
    class_addmethod(s_class, reinterpret_cast<method>(dl_addfile), "addfile", AT_LONG, AT_SYM, AT_LONG, 0);
    class_addmethod(s_class, reinterpret_cast<method>(dl_addfilename), "addfilename", AT_LONG, AT_SYM, 0);
    class_addmethod(s_class, reinterpret_cast<method>(dl_addfilename), "addpathname", AT_LONG, AT_SYM, 0);
    class_addmethod(s_class, reinterpret_cast<method>(dl_addfiletype), "addfiletype", AT_LONG, AT_SYM, AT_LONG, AT_SYM, 0);
    class_addmethod(s_class, reinterpret_cast<method>(dl_ignore), "copyfolder", AT_SYM, AT_LONG, 0);
    class_addmethod(s_class, reinterpret_cast<method>(dl_ignore1), "makefolder", AT_SYM, 0);
    class_addmethod(s_class, reinterpret_cast<method>(dl_addpackage), "addpackage", AT_SYM, AT_SYM, 0);
    class_register(S("nobox"), s_class);
}

} // namespace

extern "C" {

t_object *dependencylist_new(t_object *patcher) {
    ensure_class();
    auto *x = static_cast<t_dependencylist *>(object_alloc(s_class));
    if (!x) return nullptr;
    x->patcher = patcher;
    x->entries = new std::vector<Dependency>;
    x->byname = new std::unordered_map<t_symbol *, size_t>;
    dependencylist_refresh(&x->ob);
    return &x->ob;
}

void dependencylist_refresh(t_object *o) {
    auto *x = reinterpret_cast<t_dependencylist *>(o);
    if (!x) return;
    auto *prev = new Previous;
    prev->entries = std::move(*x->entries);
    for (size_t i = 0; i < prev->entries.size(); ++i) {
        const Dependency &d = prev->entries[i];
        prev->byname.emplace(d.name, i);
        for (t_symbol *s : d.sources) prev->bysource[s].push_back(i);
    }
    x->entries->clear();
    x->byname->clear();
    x->previous = prev;
    x->currentsource = nullptr;
    walk_patcher(x, x->patcher, S(""), 0);
    delete x->previous;
    x->previous = nullptr;
}

long dependencylist_getsize(t_object *o) {
    auto *x = reinterpret_cast<t_dependencylist *>(o);
    return x ? static_cast<long>(x->entries->size()) : 0;
}

long dependencylist_getentry(t_object *o, long i, t_symbol **name, t_fourcc *type, short *path, long *flags,
                             long *nsources, t_symbol ***sources) {
    auto *x = reinterpret_cast<t_dependencylist *>(o);
    if (!x || i < 0 || i >= static_cast<long>(x->entries->size())) return -1;
    Dependency &d = (*x->entries)[static_cast<size_t>(i)];
    if (name) *name = d.name;
    if (type) *type = d.type;
    if (path) *path = d.path;
    if (flags) *flags = d.flags;
    if (nsources) *nsources = static_cast<long>(d.sources.size());
    if (sources) *sources = d.sources.data();
    return 0;
}

t_kivo_err dependencylist_buildcollective(t_object *o, const char *name, short path) {
    auto *x = reinterpret_cast<t_dependencylist *>(o);
    if (!x || !x->patcher) return -1;
    t_xpcoll *c = nullptr;
    if (xpcoll_beginwrite(name, path, &c)) return -1;
    // The main entry: the patcher's JSON text.
    t_dictionary *d = dictionary_new();
    t_handle text = nullptr;
    t_jsonwriter *w = jsonwriter_new();
    bool ok = d && w && jpatcher_appendtodictionary(x->patcher, d) == 0 && jsonwriter_writedictionary(w, d) == 0 &&
              jsonwriter_getoutput(w, &text) == 0 && text;
    t_symbol *main = object_attr_getsym(x->patcher, S("filename"));
    if (!main || !main->name[0]) main = object_attr_getsym(x->patcher, S("name"));
    if (!main || !main->name[0]) main = S("main.kivopat");
    if (ok) {
        // The writer's text ends in a NUL that is not part of the file.
        t_ptr_size n = sysmem_handlesize(text);
        if (n && (*text)[n - 1] == 0) sysmem_resizehandle(text, n - 1);
        ok = xpcoll_addhandle(c, text, main->name, kJSON, 0, 0, XPCENTRY_LOADONOPEN | XPCENTRY_MAIN, systime_seconds()) != nullptr;
    }
    if (w) object_free(w);
    if (d) object_free(d);
    // Every dependency found on disk goes in as a whole file.
    for (const Dependency &dep : *x->entries) {
        if (!ok) break;
        if (dep.type == kFold || dep.type == kPkg || !dep.path) continue;
        t_filehandle fh = nullptr;
        if (path_opensysfile(dep.name->name, dep.path, &fh, PATH_READ_PERM) || !fh) {
            error("%s: can't add %s to the collective", name, dep.name->name);
            ok = false;
            break;
        }
        ok = xpcoll_addfilehandle(c, dep.name->name, fh, dep.type, dep.moddate, 0) != nullptr;
        sysfile_close(fh);
    }
    const short closed = xpcoll_endwrite(c);
    xpcoll_free(c);
    if (!ok || closed) {
        error("%s: can't build the collective", name);
        return -1;
    }
    return 0;
}

} // extern "C"
