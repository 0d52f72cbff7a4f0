/*
 * Object prototypes and object shortcuts.
 *
 * - The index is built once at start-up and never rebuilt: prototype files
 *   added later are not seen.
 * - A class record lists its folders in the order they were added, each
 *   once; its prototypes are the files of those folders walked depth
 *   first, and the first file found with a name wins.
 * - Records live for the process, so a t_protorec * stays valid.
 * - ".kivoproto" files hold a box's dictionary; other files are legacy
 *   message lists, applied through a patcher made only for that.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "editing/editing_hooks.h"
#include "editing/editing_init.h"
#include "kivo/binbuf.h"
#include "kivo/files.h"
#include "kivo/jtemplates.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "kivo/msgtext.h"
#include "kivo/path.h"
#include "patcher/patcher_writer.h"
#include "patcher/vpatcher_internal.h"
#include "editing/controller_internal.h"
#include "prefs/translation.h"

namespace {

// One class's prototype index: the folders given for the class, each listed once, and the
// prototypes found in them. The prototypes are owned here, and no two share a name.
struct ClassRec {
    t_symbol *name = nullptr;
    std::vector<std::unique_ptr<t_protorec>> protos;
    std::vector<short> folders;
    long spare = 0;
};

struct Shortcut {
    t_atom key;
    t_symbol *text;
};

bool s_built = false;
std::vector<short> s_prototype_paths;
// Records are held through unique_ptr, so a ClassRec * taken from the map, and each t_protorec *
// inside a record, stays valid while the table grows.
std::vector<std::unique_ptr<ClassRec>> s_prototype_table; // in the order classes were met
std::unordered_map<t_symbol *, ClassRec *> s_prototype_classes; // the same records, by class name
std::vector<t_fourcc> s_prototype_typelist;
t_class *s_protoxxx_class = nullptr;
t_object *s_protoxxx = nullptr;
// Created on the first shortcut_addentry; until then shortcut_count reports 0 and
// shortcut_getentry fails.
std::vector<Shortcut> *s_shortcut_list = nullptr;

using kivo::classhelp::S;

// Null for a class name that no prototype folder has yet named.
ClassRec *find_class(t_symbol *name) {
    auto it = s_prototype_classes.find(name);
    return it == s_prototype_classes.end() ? nullptr : it->second;
}

// emplace keeps an existing map entry, so callers look the name up with find_class first;
// otherwise a second record would be added to the table but never found by name.
ClassRec *protoclassrec_new(t_symbol *name) {
    s_prototype_table.push_back(std::make_unique<ClassRec>());
    ClassRec *c = s_prototype_table.back().get();
    c->name = name;
    s_prototype_classes.emplace(name, c);
    return c;
}

bool is_proto_file(const char *name) { return std::strstr(name, ".kivoproto") != nullptr; }

// The accepted type list is filled on the first call and kept. A type of 0 skips the list, leaving
// only the ".kivoproto" name test.
bool accepted(t_fourcc type, const char *name) {
    if (s_prototype_typelist.empty()) {
        t_fourcc types[TYPELIST_SIZE];
        short n = 0;
        typelist_make(types, 1, &n);
        s_prototype_typelist.assign(types, types + n);
    }
    if (type && typelist_included(type, s_prototype_typelist.data(), static_cast<short>(s_prototype_typelist.size())))
        return true;
    // No registered suffix says what a prototype file is; its name does.
    return is_proto_file(name);
}

// The prototype name is the file name without its last suffix: "big.kivoproto" gives "big",
// "a.b.txt" gives "a.b", and ".hidden" stays whole because a dot at 0 is kept. A name already
// listed is skipped, so the file met first keeps it.
void protoclassrec_addfile(ClassRec *c, const char *filename, short path) {
    std::string base(filename);
    if (std::size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.erase(dot);
    t_symbol *name = gensym(base.c_str());
    for (auto &p : c->protos)
        if (p->name == name) return;
    auto rec = std::make_unique<t_protorec>();
    rec->filename = gensym(filename);
    rec->name = name;
    rec->path = path;
    c->protos.push_back(std::move(rec));
}

// Subfolders are walked before the files that follow them, so a nested file can claim a name ahead
// of a later file in the parent. Walking a folder again adds nothing new, because addfile skips
// names it already has.
void protoclassrec_findfiles(ClassRec *c, short path, int depth) {
    // The walk stops at 32 levels below the class folder.
    if (depth > 32) return; // a folder loop through links
    t_folderiterator *it = path_openfolder(path);
    if (!it) return;
    char name[KIVO_FILENAME_MAX];
    t_fourcc type = 0;
    while (path_foldernextfile(it, &type, name, PATH_FOLDER_SNIFF)) {
        if (type == PATH_TYPE_FOLDER) {
            short sub = 0;
            if (path_getpath(path, name, &sub) == 0 && sub) protoclassrec_findfiles(c, sub, depth + 1);
        } else if (accepted(type, name)) {
            protoclassrec_addfile(c, name, path);
        }
    }
    path_closefolder(it);
}

// Calls fn(name, id) for every subfolder of path.
template <typename F>
void each_subfolder(short path, F fn) {
    t_folderiterator *it = path_openfolder(path);
    if (!it) return;
    char name[KIVO_FILENAME_MAX];
    t_fourcc type = 0;
    // Subfolders are collected first and fn runs only after the iterator is closed, so a callback
    // can walk folders itself, as prototype_gather's nested call does.
    std::vector<std::pair<std::string, short>> found;
    while (path_foldernextfile(it, &type, name, 0)) {
        short sub = 0;
        if (type == PATH_TYPE_FOLDER && path_getpath(path, name, &sub) == 0 && sub) found.emplace_back(name, sub);
    }
    path_closefolder(it);
    for (auto &[n, id] : found) fn(n, id);
}

// Accepts any message and ignores it.
void protoxxx_anything(t_object *, t_symbol *, long, t_atom *) {}

void index_folders(const std::vector<short> &folders) {
    protoxxx_initclass();
    // Set before gathering, so prototype_init5 won't build the index a second time even if
    // gathering finds nothing.
    s_built = true;
    s_prototype_paths = folders;
    for (short f : folders) prototype_gather(f);
    // Prototype files must not be found as abstractions.
    if (!folders.empty()) path_removepath(folders.front());
}

// Moves every file of from into to, then deletes from (and its package
// folder when that is left essentially empty).
void migrate_folder(short to, const char *subfolder) {
    // The source is shared/Packages/Kivo/<subfolder>. If any step of that chain is missing,
    // nothing moves.
    short shared = path_systemkivofolder();
    short packages = 0, kivo = 0, from = 0;
    if (!shared || !to || path_getpath(shared, "Packages", &packages) || !packages ||
        path_getpath(packages, "Kivo", &kivo) || !kivo || path_getpath(kivo, subfolder, &from) || !from)
        return;
    std::vector<std::string> files;
    if (t_folderiterator *it = path_openfolder(from)) {
        char name[KIVO_FILENAME_MAX];
        t_fourcc type = 0;
        while (path_foldernextfile(it, &type, name, 0))
            if (type != PATH_TYPE_FOLDER) files.emplace_back(name);
        path_closefolder(it);
    }
    for (const std::string &f : files) path_movefile(from, f.c_str(), to, f.c_str());
    path_deletefolder(kivo, subfolder);
    if (path_folder_is_essentially_empty(kivo)) path_deletefolder(packages, "Kivo");
}

// The box dictionary {"boxes": [{"box": ...}]} of the first box of a legacy
// patcher text, or null.
t_dictionary *legacy_first_box(t_binbuf *b) {
    t_object *tmp = kivo::ed::patcher_from_binbuf(b);
    if (!tmp) return nullptr;
    t_dictionary *d = nullptr;
    if (t_object *first = jpatcher_get_firstobject(tmp)) {
        t_atom one;
        atom_setobj(&one, first);
        d = dictionary_new();
        // A nonzero result from appending the box, or a result without a "boxes" entry, discards
        // the dictionary, and the function returns null.
        if (d && (jpatcher_appendboxestodictionary(tmp, d, 1, &one) || !dictionary_hasentry(d, S("boxes")))) {
            object_free(d);
            d = nullptr;
        }
    }
    // The temporary patcher is freed in every case; only the dictionary goes back to the caller.
    object_free(tmp);
    return d;
}

} // namespace

extern "C" {

// Migration shared with the templates.
KIVO_INTERNAL void kivo_migrate_packagefolder(short to, const char *subfolder) { migrate_folder(to, subfolder); }

void prototype_init5(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (s_built) return;
    // Finding the save folder also creates "Prototypes" when it is missing and moves files out of
    // the older package folder.
    short save = prototype_getsavepath();
    short base = 0;
    // A nonzero result means the name was not found, and base falls back to 0.
    if (path_sysnameinpath("object-prototypes", &base) != 0) base = 0;
    std::vector<short> folders;
    if (t_linklist *list = editing_subpathlist("object-prototypes", base)) {
        for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i)
            if (short p = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i)))) folders.push_back(p);
        object_free(list);
    }
    // The save folder goes second, after the first folder found, or first when none was found. For
    // example, found [5, 9] with save 12 gives [5, 12, 9].
    if (save) folders.insert(folders.begin() + (folders.empty() ? 0 : 1), save);
    // s_built stays false here, so a later call scans again.
    if (folders.empty()) return; // the next call tries again
    index_folders(folders);
}

// Drops the index and builds it from the given folders (tests).
KIVO_INTERNAL void prototype_indexfolders(long count, const short *paths) {
    s_prototype_table.clear();
    s_prototype_classes.clear();
    s_prototype_paths.clear();
    // A count of 0 or less indexes nothing but still marks the index as built.
    index_folders(std::vector<short>(paths, paths + (count > 0 ? count : 0)));
}

short prototype_getsavepath(void) {
    KIVO_ASSERT_MAIN_THREAD();
    short user = path_userkivofolder();
    short save = 0;
    if (!user) return 0;
    // A nonzero lookup result, or a zero id, means the folder is absent, so it is created.
    if (path_getpath(user, "Prototypes", &save) != 0 || !save) {
        if (path_createfolder(user, "Prototypes", &save) != 0) return 0;
    }
    prototype_fixup(save);
    return save;
}

void prototype_fixup(short savepath) { migrate_folder(savepath, "object-prototypes"); }

// A subfolder named "kivo" or "kvl" holds class folders one level further down; any other
// subfolder is itself named for a class. So both <path>/kivo/toggle and <path>/toggle feed the
// class "toggle".
void prototype_gather(short path) {
    KIVO_ASSERT_MAIN_THREAD();
    each_subfolder(path, [](const std::string &name, short sub) {
        if (name == "kivo" || name == "kvl")
            each_subfolder(sub, [](const std::string &cls, short g) { prototype_update(gensym(cls.c_str()), g); });
        else
            prototype_update(gensym(name.c_str()), sub);
    });
}

void prototype_update(t_symbol *classname, short path) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!classname || !path) return;
    ClassRec *c = find_class(classname);
    if (!c) c = protoclassrec_new(classname);
    bool known = false;
    // Appending the folder only when it is new keeps the record's folder list free of duplicates,
    // in the order the folders were first seen.
    for (short f : c->folders) known = known || f == path;
    if (!known) c->folders.push_back(path);
    // Every folder of the class is walked again, earlier folders first, so files in the earlier
    // folders win on names.
    for (short f : c->folders) protoclassrec_findfiles(c, f, 0);
}

t_protorec *prototype_getnamed(t_symbol *classname, t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    ClassRec *c = classname ? find_class(classname) : nullptr;
    if (!c || !name) return nullptr;
    for (auto &p : c->protos)
        if (p->name == name) return p.get();
    return nullptr;
}

long prototype_getdictionary(t_symbol *classname, t_symbol *name, t_dictionary **d) {
    KIVO_ASSERT_MAIN_THREAD();
    if (d) *d = nullptr;
    // Without an out pointer or a name the function fails with -1, but *d has already been cleared
    // whenever d is given.
    if (!d || !name) return -1;
    t_protorec *rec = nullptr;
    if (classname) {
        rec = prototype_getnamed(classname, name);
    } else {
        // With no class given, the classes are tried in the order they were first met, and the
        // first match wins.
        for (auto &c : s_prototype_table)
            if ((rec = prototype_getnamed(c->name, name))) break;
    }
    if (!rec) return -1;
    char filename[512];
    // Copied into a 512-byte buffer, so a longer file name is cut short before the tests below.
    std::snprintf(filename, sizeof filename, "%s", rec->filename->name);
    // Only ".kivoproto" files hold a dictionary. Any other file returns -1 here, and
    // jpatchercontroller_applyboxprototype then reads it as legacy text.
    if (!is_proto_file(filename)) return -1;
    if (!path_exists(rec->path, filename)) return -1;
    t_dictionary *read = nullptr;
    long err = dictionary_read(filename, rec->path, &read);
    if (err || !read) {
        if (read) object_free(read);
        // A read error is passed through. A read that reports success but yields nothing becomes
        // -1.
        return err ? err : -1;
    }
    *d = read;
    return 0;
}

long prototype_getbinbuf(t_symbol *classname, t_symbol *name, void **binbuf) {
    KIVO_ASSERT_MAIN_THREAD();
    if (binbuf) *binbuf = nullptr;
    t_protorec *rec = prototype_getnamed(classname, name);
    if (!rec || !binbuf) return -1;
    t_binbuf *b = binbuf_new();
    if (!b) return -1;
    t_fourcc type = 0;
    path_getkivofiletype(rec->filename->name, rec->path, &type);
    // Legacy text is read as the old reader read it.
    const long saved = cmdlex_setoldreadatom(1);
    // The file is read as binary when its type is 'kvob', and as text otherwise, including when
    // the type lookup leaves type at 0.
    const short unread = binbuf_read(b, rec->filename->name, rec->path, type == KIVO_FOURCC('k', 'v', 'o', 'b'));
    // The previous reader setting is restored right after the read, whether or not the read
    // succeeded.
    cmdlex_setoldreadatom(saved);
    if (unread) {
        object_free(b);
        return -1;
    }
    *binbuf = b;
    return 0;
}

void protoxxx_initclass(void) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!s_protoxxx_class) {
        // A bare class with no constructor or free method, whose instances are plain t_object.
        t_class *c = class_new("protoxxx", nullptr, nullptr, sizeof(t_object), nullptr, 0);
        if (!c) return;
        class_addmethod(c, reinterpret_cast<method>(reinterpret_cast<void (*)()>(&protoxxx_anything)), "anything", AT_GIMME, 0);
        s_protoxxx_class = c;
    }
    if (!s_protoxxx) {
        s_protoxxx = static_cast<t_object *>(object_alloc(s_protoxxx_class));
        // Messages sent through "#XXX" reach this object, whose anything method drops them.
        if (s_protoxxx) S("#XXX")->thing = s_protoxxx;
    }
}

long jpatchercontroller_applyboxprototype(t_jpatchercontroller *x, t_object *box, t_symbol *name, long flags) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!x || !box || !name) return -1;
    t_symbol *cls = object_classname(box);
    t_dictionary *read = nullptr;
    t_dictionary *d = nullptr; // the replacement: {"boxes": [{"box": ...}]}
    if (prototype_getdictionary(cls, name, &read) == 0 && read) {
        if (dictionary_hasentry(read, S("boxes"))) {
            d = read;
        } else {
            // A bare box, or {"box": ...}: wrap it as a patcher's boxes.
            t_dictionary *boxd = nullptr;
            // If "box" is missing, the whole dictionary that was read is taken as the box.
            // Otherwise the inner dictionary is cloned before read is freed, because it belongs to
            // read.
            if (dictionary_getdictionary(read, S("box"), reinterpret_cast<t_object **>(&boxd)) || !boxd)
                boxd = read;
            else
                boxd = dictionary_clone(boxd), object_free(read);
            t_dictionary *entry = dictionary_new();
            d = dictionary_new();
            if (!entry || !d) {
                if (entry) object_free(entry);
                if (d) object_free(d);
                // boxd is either read itself or the clone; either way it is still owned here,
                // because it was never appended.
                object_free(boxd);
                return -1;
            }
            dictionary_appenddictionary(entry, S("box"), reinterpret_cast<t_object *>(boxd));
            t_atom a;
            atom_setobj(&a, entry);
            dictionary_appendatoms(d, S("boxes"), 1, &a);
        }
    } else {
        void *b = nullptr;
        // The legacy path runs whenever no dictionary could be read, for example for a prototype
        // whose file is not ".kivoproto".
        if (prototype_getbinbuf(cls, name, &b) || !b) return -1;
        d = legacy_first_box(static_cast<t_binbuf *>(b));
        object_free(b);
        if (!d) return -1;
    }

    const char *verb = "applyprototype";
    localize_lookupstring(S("transactions"), S("applyprototype"), &verb);
    char title[256];
    // The undo title is, for example, "applyprototype (big)" when no translation is found, and
    // uses the translated verb otherwise.
    std::snprintf(title, sizeof title, "%s (%s)", verb ? verb : "applyprototype", name->name);
    jpatchercontroller_begintransaction(x, title);
    t_atom av[3];
    atom_setlong(av, flags);
    atom_setobj(av + 1, d);
    atom_setsym(av + 2, jbox_get_id(box));
    // The replacement is sent as "replace" with three arguments: flags, the {"boxes": [...]}
    // dictionary, and the id of the box it replaces.
    object_method_typed(x, S("replace"), 3, av, nullptr);
    jpatchercontroller_endtransaction(x);
    // d is freed once "replace" returns.
    object_free(d);
    return -1;
}

void shortcut_addentry(t_atom *key, long argc, t_atom *argv) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!key) return;
    if (!s_shortcut_list) s_shortcut_list = new std::vector<Shortcut>;
    Shortcut e;
    e.key = *key;
    char *text = nullptr;
    long size = 0;
    std::string joined;
    // If no arguments were given or the text conversion fails, the shortcut gets the empty symbol
    // as its text.
    if (argc > 0 && argv && atom_gettext(argc, argv, &size, &text, 0) == 0 && text) joined = text;
    if (text) sysmem_freeptr(text);
    // The text is cut to 1023 bytes before it becomes a symbol.
    if (joined.size() > 1023) joined.resize(1023);
    e.text = gensym(joined.c_str());
    s_shortcut_list->push_back(e);
}

void shortcut_message(t_object *, t_symbol *, long argc, t_atom *argv) {
    KIVO_ASSERT_MAIN_THREAD();
    // The first atom is the key; at least one atom must follow it as text.
    if (argc < 2 || !argv) return;
    shortcut_addentry(argv, argc - 1, argv + 1);
}

long shortcut_count(void) { return s_shortcut_list ? static_cast<long>(s_shortcut_list->size()) : 0; }

long shortcut_getentry(long index, t_atom *key, t_symbol **text) {
    KIVO_ASSERT_MAIN_THREAD();
    // Valid indices run from 0 to count - 1, in the order the entries were added.
    if (!s_shortcut_list || index < 0 || index >= shortcut_count()) return -1;
    const Shortcut &e = (*s_shortcut_list)[static_cast<std::size_t>(index)];
    if (key) *key = e.key;
    if (text) *text = e.text;
    return 0;
}

} // extern "C"
