/*
 * File kinds and type lists: kinds group the registry's suffix and type
 * pairs under a name ("patcher", "helpfile" ...), with a parent kind, a flag
 * for showing extensions, a defining folder name and an icon; type lists are
 * the fixed lists of four-char types built from flag bits.
 *
 * Invariants:
 * - A pair ("suff_%s/type_%s") has one kind: the first one recorded stays.
 * - Kinds are objects of the nobox class "filekind". They are never freed:
 *   all_kinds() owns them for the process and keeps them in the order they were
 *   made; g_pairs lists pair keys in the order they were filed.
 * - A kind is its parent's child exactly once, and the child of no other
 *   kind. Its name never changes (the "name" attribute is read-only), so
 *   g_kind_by_name stays keyed right.
 * - A kind's cached icon belongs to the kind; a new icon file drops it.
 * - Main thread only, but guarded by one mutex since the loader reads
 *   kinds. Nothing that can call back into this module runs under it.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/fileservices.h"
#include "kivo/atomarray.h"
#include "kernel/classhelp.h"
#include "kivo/attr.h"
#include "kivo/class.h"
#include "files/files_hooks.h"
#include "kivo/files.h"
#include "kivo/jgraphics.h"
#include "kivo/post.h"
#include "kivo/symbol.h"
#include "kivo/sysmem.h"

struct filekind {
    t_object ob;
    t_symbol *name;
    t_symbol *iconfile;
    t_symbol *foldername; // the empty symbol until defined
    char showextension;
    t_filekind *parent;
    // owned: pairs {suffix, type} in filing order; children without
    // duplicates in the order they were given this parent
    std::vector<std::pair<t_symbol *, t_symbol *>> *pairs;
    std::vector<t_filekind *> *children;
    t_jsurface *icon; // owned reference, or null until first drawn
};

namespace {

// How many enclosing folders a child kind's folder name is looked for in:
// the file's own folder and three above it.
constexpr int kFolderLevels = 4;

std::mutex g_kind_lock;
// Kinds live for the whole process, past the static destructors, so the
// list is never destroyed: what it holds stays reachable to the end.
std::vector<t_filekind *> &all_kinds() {
    static auto *kinds = new std::vector<t_filekind *>();
    return *kinds;
}
std::map<std::string, t_filekind *> g_kind_by_name;
std::vector<std::pair<std::string, t_filekind *>> g_pairs; // in filing order
std::map<std::string, t_filekind *> g_pair_index;

t_class *g_filekind_class = nullptr;
std::once_flag g_class_once;

// The icon folder once found; it is looked for again until it is.
short g_iconfolder = 0;
// Icons of names that are no kind, by file name: one reference each, held
// for the run so that what filekind_nametoicon hands out stays valid.
std::map<std::string, t_jsurface *> g_unknown_icons;

using kivo::classhelp::as_method;

std::string pair_key(t_symbol *suffix, t_symbol *type) {
    return std::string("suff_") + (suffix ? suffix->name : "") + "/type_" + (type ? type->name : "");
}

t_filekind *cast(t_object *x) { return reinterpret_cast<t_filekind *>(x); }

// An attribute getter's one atom: the caller's buffer or a new one.
t_kivo_err one_atom(long *ac, t_atom **av) {
    const t_kivo_err err = atom_alloc(ac, av, nullptr);
    if (err == KIVO_ERR_NONE) *ac = 1;
    return err;
}

t_kivo_err refuse_set(t_object *, t_object *, long, t_atom *) { return KIVO_ERR_GENERIC; }

t_kivo_err name_get(t_object *x, t_object *, long *ac, t_atom **av) {
    if (t_kivo_err err = one_atom(ac, av)) return err;
    std::lock_guard lk(g_kind_lock);
    atom_setsym(*av, cast(x)->name);
    return KIVO_ERR_NONE;
}

t_kivo_err parent_get(t_object *x, t_object *, long *ac, t_atom **av) {
    if (t_kivo_err err = one_atom(ac, av)) return err;
    std::lock_guard lk(g_kind_lock);
    const t_filekind *p = cast(x)->parent;
    atom_setsym(*av, p ? p->name : gensym(""));
    return KIVO_ERR_NONE;
}

t_kivo_err showextension_get(t_object *x, t_object *, long *ac, t_atom **av) {
    if (t_kivo_err err = one_atom(ac, av)) return err;
    std::lock_guard lk(g_kind_lock);
    atom_setlong(*av, cast(x)->showextension);
    return KIVO_ERR_NONE;
}

t_kivo_err showextension_set(t_object *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return KIVO_ERR_GENERIC;
    std::lock_guard lk(g_kind_lock);
    cast(x)->showextension = atom_getlong(av) != 0;
    return KIVO_ERR_NONE;
}

t_kivo_err foldername_get(t_object *x, t_object *, long *ac, t_atom **av) {
    if (t_kivo_err err = one_atom(ac, av)) return err;
    std::lock_guard lk(g_kind_lock);
    atom_setsym(*av, cast(x)->foldername);
    return KIVO_ERR_NONE;
}

t_kivo_err foldername_set(t_object *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_SYM) return KIVO_ERR_GENERIC;
    std::lock_guard lk(g_kind_lock);
    cast(x)->foldername = atom_getsym(av);
    return KIVO_ERR_NONE;
}

// 0 without a folder name; else the folder of that name among the
// application's own folders, 0 when there is none.
t_kivo_err definedpath_get(t_object *x, t_object *, long *ac, t_atom **av) {
    if (t_kivo_err err = one_atom(ac, av)) return err;
    t_symbol *folder;
    {
        std::lock_guard lk(g_kind_lock);
        folder = cast(x)->foldername;
    }
    short id = 0;
    if (folder && folder->name[0] && path_sysnameinpath(folder->name, &id) != 0) id = 0;
    atom_setlong(*av, id);
    return KIVO_ERR_NONE;
}

t_kivo_err iconfile_get(t_object *x, t_object *, long *ac, t_atom **av) {
    if (t_kivo_err err = one_atom(ac, av)) return err;
    std::lock_guard lk(g_kind_lock);
    atom_setsym(*av, cast(x)->iconfile);
    return KIVO_ERR_NONE;
}

// A new file drops the icon drawn from the old one.
void set_iconfile_locked(t_filekind *k, t_symbol *file) {
    if (k->iconfile == file) return;
    k->iconfile = file;
    if (k->icon && g_files_hooks.surface_destroy) g_files_hooks.surface_destroy(k->icon);
    k->icon = nullptr;
}

t_kivo_err iconfile_set(t_object *x, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av || atom_gettype(av) != AT_SYM) return KIVO_ERR_GENERIC;
    std::lock_guard lk(g_kind_lock);
    set_iconfile_locked(cast(x), atom_getsym(av));
    return KIVO_ERR_NONE;
}

void add_attr(t_class *c, const char *name, const char *type, long flags, method get, method set) {
    if (t_object *a = attr_offset_new(name, gensym(type), flags, get, set, 0))
        if (class_addattr(c, a) != KIVO_ERR_NONE) object_free(a);
}

void initclass_once() {
    t_class *c = class_new("filekind", nullptr, nullptr, static_cast<long>(sizeof(t_filekind)), nullptr, 0);
    if (!c) return;
    const long readonly = ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET;
    add_attr(c, "name", "symbol", readonly, as_method(name_get), as_method(refuse_set));
    add_attr(c, "parent", "symbol", readonly, as_method(parent_get), as_method(refuse_set));
    add_attr(c, "showextension", "char", 0, as_method(showextension_get), as_method(showextension_set));
    add_attr(c, "definedfoldername", "symbol", 0, as_method(foldername_get), as_method(foldername_set));
    add_attr(c, "definedpath", "long", readonly, as_method(definedpath_get), as_method(refuse_set));
    add_attr(c, "iconfile", "symbol", 0, as_method(iconfile_get), as_method(iconfile_set));
    class_register(gensym("nobox"), c);
    g_filekind_class = c;
}

t_filekind *find_kind_locked(t_symbol *name) {
    if (!name) return nullptr;
    auto it = g_kind_by_name.find(name->name);
    return it == g_kind_by_name.end() ? nullptr : it->second;
}

// The kind of that name, made when missing; null only when no object can
// be made. Caller holds the lock and has made the class.
t_filekind *kind_make_locked(t_symbol *name) {
    if (t_filekind *k = find_kind_locked(name)) return k;
    if (!g_filekind_class) return nullptr;
    auto *k = static_cast<t_filekind *>(object_alloc(g_filekind_class));
    if (!k) return nullptr;
    k->name = name;
    char icon[600];
    std::snprintf(icon, sizeof icon, "%s_icon.png", name->name);
    k->iconfile = gensym(icon);
    k->foldername = gensym("");
    k->showextension = 0;
    k->parent = nullptr;
    k->pairs = new std::vector<std::pair<t_symbol *, t_symbol *>>();
    k->children = new std::vector<t_filekind *>();
    k->icon = nullptr;
    all_kinds().push_back(k);
    g_kind_by_name[name->name] = k;
    return k;
}

void set_parent_locked(t_filekind *k, t_filekind *parent) {
    if (k->parent == parent) return;
    if (k->parent) {
        auto &sibs = *k->parent->children;
        sibs.erase(std::remove(sibs.begin(), sibs.end(), k), sibs.end());
    }
    k->parent = parent;
    if (std::find(parent->children->begin(), parent->children->end(), k) == parent->children->end())
        parent->children->push_back(k);
}

// The icon folder: "fileicons" in the application's "interfaces" folder.
short icon_folder() {
    if (g_iconfolder) return g_iconfolder;
    short interfaces = 0, icons = 0;
    if (path_sysnameinpath("interfaces", &interfaces) != 0 || !interfaces) return 0;
    if (path_nameinpath("fileicons", interfaces, &icons) != 0 || !icons) return 0;
    g_iconfolder = icons;
    return icons;
}

bool is_folder(const char *name, short path) {
    t_fileinfo info;
    if (path_fileinfo(name, path, &info) != 0) return false;
    return (info.flags & PATH_FILEINFO_FOLDER) != 0;
}

} // namespace

extern "C" {

short typelist_make(t_fourcc *types, long flags, short *count) {
    short n = 0;
    auto add = [&](char a, char b, char c, char d) {
        if (types && n < TYPELIST_SIZE - 1) types[n++] = KIVO_FOURCC(a, b, c, d);
    };
    if (flags & 0x2) add('i', 'L', 'a', 'X');
    if (flags & 0x1) {
        add('J', 'S', 'O', 'N');
        add('k', 'v', 'o', 'b');
        add('T', 'E', 'X', 'T');
        add('Q', 'u', 'b', 'X');
        add('k', 'P', 'r', 'j');
        add('k', 'Z', 'i', 'p');
        add('k', 'L', 's', 'n');
        add('k', 'P', 'a', 'k');
    }
    if (flags & 0x4) add('k', 'v', '@', 'c');
    if (flags & 0x8) add('a', 'k', 'v', 'd');
    if (flags & 0x10) add('k', 'v', '@', 's');
    if (flags & 0x20) {
        add('g', 'D', 'S', 'P');
        add('g', 'V', 'X', 'M');
    }
    if (flags & 0x40) add('k', 'S', 'n', 'p');
    if (count) *count = n;
    return n;
}

long typelist_included(t_fourcc type, const t_fourcc *types, short count) {
    if (!types || count <= 0) return 1;
    for (short i = 0; i < count; ++i)
        if (types[i] == type) return 1;
    return 0;
}

short getfiletype(const char *name, short path, t_fourcc *type) {
    t_fourcc t = 0;
    if (path > 0) {
        // collectives answer for their own entries; none is open here
        if (type) *type = 0;
        return 1;
    }
    fileformat_filetype(name, path, &t, nullptr, 0, 0);
    if (type) *type = t;
    return t ? 0 : 1;
}

void filekind_initclass(void) { std::call_once(g_class_once, initclass_once); }

void filekind_add(t_symbol *kind, t_symbol *suffix, t_symbol *type) {
    if (!kind || !kind->name[0] || !suffix) return;
    filekind_initclass();
    std::lock_guard lk(g_kind_lock);
    std::string key = pair_key(suffix, type);
    if (g_pair_index.count(key)) return;
    t_filekind *k = kind_make_locked(kind);
    if (!k) return;
    k->pairs->emplace_back(suffix, type);
    g_pair_index[key] = k;
    g_pairs.emplace_back(key, k);
}

t_symbol *filekind_suffixtokindname(t_symbol *suffix, t_symbol *type) {
    std::lock_guard lk(g_kind_lock);
    auto it = g_pair_index.find(pair_key(suffix, type));
    return it == g_pair_index.end() ? gensym("") : it->second->name;
}

void filekind_iconfileforname(t_symbol *kind, t_symbol *file) {
    if (!kind || !file) return;
    std::lock_guard lk(g_kind_lock);
    if (t_filekind *k = find_kind_locked(kind)) set_iconfile_locked(k, file);
}

void filekind_define(t_object *, t_symbol *, long argc, t_atom *argv) {
    if (argc < 1 || !argv || atom_gettype(argv) != AT_SYM || !atom_getsym(argv)->name[0]) return;
    filekind_initclass();
    std::lock_guard lk(g_kind_lock);
    t_filekind *k = kind_make_locked(atom_getsym(argv));
    if (!k) return;
    // "@key value" pairs; unknown keys and keys without a value are skipped
    for (long i = 1; i + 1 < argc; ++i) {
        if (atom_gettype(argv + i) != AT_SYM || atom_getsym(argv + i)->name[0] != '@') continue;
        const char *key = atom_getsym(argv + i)->name + 1;
        const t_atom *v = argv + i + 1;
        if (!std::strcmp(key, "parent") && atom_gettype(v) == AT_SYM) {
            t_filekind *parent = find_kind_locked(atom_getsym(v));
            // a kind is never its own ancestor: the folder walk and the
            // parent chain must end
            bool loop = false;
            for (t_filekind *p = parent; p && !loop; p = p->parent) loop = p == k;
            if (parent && !loop) set_parent_locked(k, parent);
        } else if (!std::strcmp(key, "showextension")) {
            k->showextension = atom_getlong(v) != 0;
        } else if (!std::strcmp(key, "folder") && atom_gettype(v) == AT_SYM) {
            k->foldername = atom_getsym(v);
        }
        ++i;
    }
}

long filekind_getfiletypes(t_symbol *kind, long *count, t_fourcc **types, char *hastypes) {
    if (count) *count = 0;
    if (types) *types = nullptr;
    if (hastypes) *hastypes = 0;
    if (!kind) return -1;
    std::lock_guard lk(g_kind_lock);
    const t_filekind *k = find_kind_locked(kind);
    if (!k) return -1;
    const auto &pairs = *k->pairs;
    if (pairs.empty()) return 0;
    auto *out = reinterpret_cast<t_fourcc *>(sysmem_newptr(pairs.size() * sizeof(t_fourcc)));
    if (!out) return -1;
    for (std::size_t i = 0; i < pairs.size(); ++i) fileformat_symtofiletype(pairs[i].second, out + i);
    if (count) *count = static_cast<long>(pairs.size());
    if (types) *types = out;
    else sysmem_freeptr(out);
    if (hastypes) *hastypes = 1;
    return 0;
}

t_symbol *filekind_parentname(t_symbol *kind) {
    std::lock_guard lk(g_kind_lock);
    const t_filekind *k = find_kind_locked(kind);
    return k && k->parent ? k->parent->name : gensym("");
}

t_filekind *filekind_find(t_symbol *kind) {
    std::lock_guard lk(g_kind_lock);
    return find_kind_locked(kind);
}

void filekind_dump(void) {
    std::vector<std::pair<std::string, t_symbol *>> copy;
    {
        std::lock_guard lk(g_kind_lock);
        for (const auto &p : g_pairs) copy.emplace_back(p.first, p.second->name);
    }
    post("current kind mappings:");
    for (const auto &p : copy) post(" %s -> %s", p.first.c_str(), p.second->name);
}

void filekind_gettypeandsuffix(const char *name, short path, t_symbol **type, t_symbol **suffix) {
    t_fourcc t = 0;
    if (name) fileformat_filetype(name, path, &t, nullptr, 0, 1);
    t_symbol *ts = gensym("");
    if (t) fileformat_filetypetosym(t, &ts);
    char suf[FILEFORMAT_SUFFIX_MAX] = "";
    if (t && name) fileformat_typesuffix(name, suf, &t, 1);
    if (!suf[0] && name) {
        fileformat_suffix(name, suf);
        for (char *c = suf; *c; ++c)
            if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    }
    if (type) *type = ts;
    if (suffix) *suffix = gensym(suf);
}

t_kivo_err filekind_getobj(const char *name, short path, t_filekind **kind) {
    if (kind) *kind = nullptr;
    if (!name) return KIVO_ERR_INVALID_PTR;
    t_symbol *type = nullptr, *suffix = nullptr;
    filekind_gettypeandsuffix(name, path, &type, &suffix);
    std::vector<std::pair<t_filekind *, t_symbol *>> children; // with their folder names
    t_filekind *found;
    {
        std::lock_guard lk(g_kind_lock);
        auto it = g_pair_index.find(pair_key(suffix, type));
        if (it == g_pair_index.end()) return KIVO_ERR_GENERIC;
        found = it->second;
        for (t_filekind *c : *found->children) children.emplace_back(c, c->foldername);
    }
    if (!children.empty() && path != -1) {
        char full[KIVO_PATH_MAX] = "";
        if (path_topathname(path, "", full) == 0) {
            std::string folders(full);
            for (int level = 0; level < kFolderLevels; ++level) {
                std::size_t slash = folders.rfind('/');
                if (slash == std::string::npos) break;
                const std::string last = folders.substr(slash + 1);
                // a child without a folder name is never a folder's kind,
                // not even of a path that ends in '/'
                for (const auto &c : children)
                    if (c.second && c.second->name[0] && last == c.second->name) {
                        if (kind) *kind = c.first;
                        return KIVO_ERR_NONE;
                    }
                folders.erase(slash);
            }
        }
    }
    if (kind) *kind = found;
    return KIVO_ERR_NONE;
}

t_kivo_err filekind_getname(const char *name, short path, t_symbol **kindname) {
    t_filekind *k = nullptr;
    if (name && filekind_getobj(name, path, &k) == KIVO_ERR_NONE && k) {
        std::lock_guard lk(g_kind_lock);
        if (kindname) *kindname = k->name;
        return KIVO_ERR_NONE;
    }
    if (kindname) *kindname = gensym(name && is_folder(name, path) ? "folder" : "file");
    return KIVO_ERR_GENERIC;
}

t_kivo_err filekind_getname_fromfilename(const char *name, t_fourcc type, t_symbol **kindname) {
    if (kindname) *kindname = gensym("file");
    char suf[FILEFORMAT_SUFFIX_MAX] = "";
    fileformat_suffix(name, suf);
    t_symbol *suffix = nullptr;
    t_fourcc code = 0;
    if (t_fileformat *r = suf[0] ? fileformat_find(gensym(suf)) : nullptr) {
        suffix = r->suffix;
        code = r->type;
    } else if (type) {
        fileformat_typetofirstsuffix(type, &suffix);
        if (!suffix || !suffix->name[0]) return KIVO_ERR_GENERIC;
        code = type;
    } else {
        return KIVO_ERR_GENERIC;
    }
    t_symbol *typesym = nullptr;
    fileformat_filetypetosym(code, &typesym);
    std::lock_guard lk(g_kind_lock);
    auto it = g_pair_index.find(pair_key(suffix, typesym));
    if (it == g_pair_index.end()) return KIVO_ERR_GENERIC;
    if (kindname) *kindname = it->second->name;
    return KIVO_ERR_NONE;
}

t_jsurface *filekind_nametoicon(t_symbol *kindname) {
    const short folder = icon_folder();
    if (!folder) return nullptr;
    t_symbol *file = nullptr;
    {
        std::lock_guard lk(g_kind_lock);
        if (t_filekind *k = find_kind_locked(kindname)) {
            if (k->icon) return k->icon;
            file = k->iconfile;
        }
    }
    if (file) {
        // a known kind keeps what it drew; it loads again after a new file
        if (!file->name[0]) return nullptr;
        t_jsurface *s = g_files_hooks.image_surface_create
                            ? g_files_hooks.image_surface_create(file->name, folder)
                            : nullptr;
        if (!s) return nullptr;
        std::lock_guard lk(g_kind_lock);
        t_filekind *k = find_kind_locked(kindname);
        if (k && !k->icon && k->iconfile == file) {
            k->icon = s;
            return s;
        }
        // the kind changed while the file loaded: what it holds now wins
        g_files_hooks.surface_destroy(s);
        return k ? k->icon : nullptr;
    }
    char unknown[600];
    std::snprintf(unknown, sizeof unknown, "%s_icon.png",
                  kindname && kindname->name[0] ? kindname->name : "bogus");
    std::lock_guard lk(g_kind_lock);
    auto held = g_unknown_icons.find(unknown);
    if (held != g_unknown_icons.end()) return held->second;
    // no kind keeps it; the module holds the one reference it hands out
    t_jsurface *s = g_files_hooks.image_surface_create
                        ? g_files_hooks.image_surface_create(unknown, folder)
                        : nullptr;
    if (s) g_unknown_icons[unknown] = s;
    return s;
}

} // extern "C"
