/*
 * The fast search-path cache: every file of every search folder, indexed
 * by lower-case name and by lower-case name without its suffix.
 *
 * Invariants:
 * - The files table maps a full key to the entry that answers for it: the
 *   first one cached. When that entry goes, another cached entry with the
 *   same key takes its place, so removing one folder never hides a file of
 *   the same name elsewhere on the path.
 * - Every file entry is in the base-name list of its base key; a base-name
 *   list is never empty.
 * - A hit is confirmed on disk before it is answered; a vanished file is
 *   never returned, and its key (or, in a base-name walk, its entry) goes.
 * - Each folder entry owns its watcher and its file entries; files added
 *   alone belong to no folder.
 * - Main thread only.
 */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "files/files_hooks.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/obex_internal.h"
#include "kivo/atomarray.h"
#include "kivo/class.h"
#include "kivo/files.h"
#include "kivo/linklist.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/strutil.h"
#include "platform/platform.h"

using kivo::obex::as_method;

namespace {

// Stored dates count seconds from 1904, and Unix times count from 1970. The gap is 24107 days ×
// 86400 = 2082844800 seconds. make_entry adds it and split_date subtracts it.
constexpr int64_t kSecondsFrom1904To1970 = 2082844800;
// Given to an entry for a directory whose name the format registry does not type.
constexpr t_fourcc kCacheTypeFolder = KIVO_FOURCC('f', 'o', 'l', 'd');

// Bits in FileEntry::flags that combine; for example, 3 marks a duplicate whose warning was
// already posted.
enum : short {
    kDuplicate = 1, // another file on the path has the same full key
    kWarned = 2,    // the duplicate warning was posted
    kAlone = 4      // added without its folder
};

struct FolderEntry;

// One cached directory entry. It is owned by its folder's files vector, or by nobody when added
// alone. Only forget_entry frees it, and that also takes it out of both tables.
struct FileEntry {
    t_fourcc type = 0;
    std::string name;    // as found
    std::string fullkey; // lower case
    std::string basekey; // lower case, a substitutable suffix removed
    short path = 0;
    // Set when a base-name walk fails to confirm the entry, so that walk's sweep can pick it out.
    short stale = 0;
    short flags = 0;
    bool symlink = false; // at the last confirmation
    // Compared with the folder's newest date when the folder is read; the dump prints it.
    uint64_t moddate = 0; // seconds since 1904
    uint64_t size = 0;
    // Null for entries added alone. cache_native_of and unlink_from_folder branch on it.
    FolderEntry *folder = nullptr;
};

// The object the folder's watcher tells "filechanged".
struct folder_entry_obj {
    // The object header comes first, so the struct can be allocated as an object and handed to the
    // watcher as a t_object.
    t_object ob;
    // The folder this object reports for. It is set when the object is made.
    FolderEntry *entry;
};

// One search folder as read at the time it was added, with its entries in sorted name order.
struct FolderEntry {
    short path = 0;
    // The final '/' lets cache_native_of append a file name directly.
    std::string native; // with a final '/'
    std::vector<FileEntry *> files;
    // The latest moddate of the folder's files, in 1904 seconds, printed by the dump. It stays 0
    // for an empty folder.
    uint64_t newest = 0;
    // Owned. Created on obj, so free_folder frees it before obj.
    t_filewatcher *watcher = nullptr;
    folder_entry_obj *obj = nullptr;
    // Lets the watcher notification reach the cache's folder-changed callback.
    t_pathcache_fast *cache = nullptr;
};

// Created on the first folder entry object and reused for every later one.
t_class *s_folder_entry_class = nullptr;

} // namespace

// The cache's tables, behind its object header.
struct CacheData {
    // Keyed by path identifier; each FolderEntry is owned here and freed by free_folder.
    std::unordered_map<short, FolderEntry *> folders;
    std::vector<short> folder_order; // for the dump, in the order added
    // Lists hold every entry, including entries that do not hold their full key in files.
    std::unordered_map<std::string, std::vector<FileEntry *>> basenames;
    // One entry per full key: the one that answers lookups for that name.
    std::unordered_map<std::string, FileEntry *> files;
    // Called with changed_arg and a folder's path identifier when that folder's watcher reports a
    // change.
    t_pathcache_folderchanged changed = nullptr;
    void *changed_arg = nullptr;
};

// The header comes first so object_alloc and object_free manage the cache. cache_free, the class's
// free method, releases d.
struct pathcache_fast {
    t_object ob;
    CacheData *d; // owned
};

namespace {

// The process-wide cache installed by path_buildcache. It is null before that and after
// pathcache_fast_release.
t_pathcache_fast *s_cache = nullptr;
t_class *s_cache_class = nullptr;

// ASCII only: bytes outside 'A'–'Z', including UTF-8 sequences, pass unchanged. For example,
// "Foo.TXT" becomes "foo.txt".
std::string cache_lower(const char *s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The name's suffix when the registry lists it, as substitutable, for the
// type; else empty.
std::string substitutable_suffix(const char *name, t_fourcc type) {
    // Without a type no suffix can be substituted, so the base key stays equal to the full key.
    if (!type) return {};
    char suffix[FILEFORMAT_SUFFIX_MAX];
    // Asks the registry for the part of the name that is this one type's suffix.
    fileformat_typesuffix(name, suffix, &type, 1);
    if (!suffix[0] || !fileformat_subok(gensym(suffix))) return {};
    return suffix;
}

// Empty when the identifier has no native folder. A trailing '/' is added only when missing, so
// "/" stays "/".
std::string native_folder(short id) {
    const char *n = path_nativefolder(id);
    if (!n) return {};
    std::string s = n;
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// Folder entries reuse the folder's stored native path. Entries added alone look their folder up
// by identifier on every call.
std::string cache_native_of(const FileEntry *f) {
    if (f->folder) return f->folder->native + f->name;
    return native_folder(f->path) + f->name;
}

// Confirms the file on disk and refreshes its type and link flag; false
// when it is gone. One system call for what is not a link: a hit costs
// little more than that call.
bool confirm(FileEntry *f) {
    struct stat st;
    std::string p = cache_native_of(f);
    // lstat first, so a link whose target is gone is still found rather than treated as vanished.
    if (lstat(p.c_str(), &st) != 0) return false;
    f->symlink = S_ISLNK(st.st_mode);
    // A link answers for its target; a dangling one still counts as there.
    if (f->symlink) {
        struct stat target;
        // For a live link the target's mode is used, so a link to a directory is typed as a
        // folder.
        if (stat(p.c_str(), &target) == 0) st = target;
    }
    t_fourcc type = 0;
    // A type from the name wins; otherwise a directory gets the folder type; otherwise the stored
    // type is kept.
    if (fileformat_type(f->name.c_str(), &type) && type)
        f->type = type;
    else if (S_ISDIR(st.st_mode))
        f->type = kCacheTypeFolder;
    return true;
}

// The first entry for a full key keeps the files slot. A later one only marks that holder as a
// duplicate, and the newcomer itself is not flagged.
void store_in_tables(t_pathcache_fast *c, FileEntry *f) {
    c->d->basenames[f->basekey].push_back(f);
    auto [it, fresh] = c->d->files.emplace(f->fullkey, f);
    if (!fresh) it->second->flags |= kDuplicate;
}

// A zero type is asked of the registry; if still zero and st shows a directory, the folder type is
// used. A null st leaves moddate and size at 0.
FileEntry *make_entry(t_pathcache_fast *c, const char *name, short id, t_fourcc type,
                      const struct stat *st) {
    auto *f = new FileEntry;
    f->name = name;
    f->path = id;
    if (!type) fileformat_type(name, &type);
    if (!type && st && S_ISDIR(st->st_mode)) type = kCacheTypeFolder;
    f->type = type;
    f->fullkey = cache_lower(name);
    std::string suffix = substitutable_suffix(name, type);
    // The suffix's length is cut from the end. For example, a 10-character full key with a
    // 4-character substitutable suffix keeps its first 6 characters.
    f->basekey = f->fullkey.substr(0, f->fullkey.size() - suffix.size());
    if (st) {
        f->moddate = static_cast<uint64_t>(st->st_mtim.tv_sec + kSecondsFrom1904To1970);
        f->size = static_cast<uint64_t>(st->st_size);
    }
    // The entry is already in both tables on return; callers then set its folder or its flags.
    store_in_tables(c, f);
    return f;
}

// Takes the entry out of both tables (a same-named entry elsewhere takes
// over the full key) and frees it; the caller unlinks it from its folder.
void forget_entry(t_pathcache_fast *c, FileEntry *f) {
    auto b = c->d->basenames.find(f->basekey);
    if (b != c->d->basenames.end()) {
        // Dropping an emptied list keeps every base-name list non-empty.
        std::erase(b->second, f);
        if (b->second.empty()) c->d->basenames.erase(b);
    }
    auto it = c->d->files.find(f->fullkey);
    // Only the entry that holds the key changes files; removing a non-holder leaves the key's
    // holder in place.
    if (it != c->d->files.end() && it->second == f) {
        c->d->files.erase(it);
        FileEntry *heir = nullptr;
        int others = 0;
        // The heir is searched only in this entry's base-name list; the first remaining entry with
        // the same full key takes the key.
        auto bb = c->d->basenames.find(f->basekey);
        if (bb != c->d->basenames.end())
            for (FileEntry *o : bb->second)
                if (o->fullkey == f->fullkey) {
                    if (!heir) heir = o;
                    ++others;
                }
        if (heir) {
            c->d->files.emplace(heir->fullkey, heir);
            // others counts every remaining same-key entry. With one left, no duplicate remains
            // and the flag is cleared. For example, with three "a.txt" files, removing the holder
            // leaves two, and the heir stays a duplicate.
            if (others < 2) heir->flags &= ~kDuplicate;
        }
    }
    // f is gone after this, so a caller must unlink it from its folder first.
    delete f;
}

void unlink_from_folder(FileEntry *f) {
    if (!f->folder) return;
    std::erase(f->folder->files, f);
}

// The watcher's message. Its arguments are ignored; only the folder's path identifier is passed to
// the callback.
void folder_entry_filechanged(folder_entry_obj *x, char *, long) {
    if (!x->entry) return;
    t_pathcache_fast *c = x->entry->cache;
    if (c && c->d->changed) c->d->changed(c->d->changed_arg, x->entry->path);
}

// Returns null when the class or the object cannot be made; addfolder then keeps the folder
// without a watcher.
folder_entry_obj *folder_entry_obj_new(FolderEntry *e) {
    if (!s_folder_entry_class) {
        t_class *c = class_new("folder_entry", nullptr, nullptr, sizeof(folder_entry_obj), nullptr,
                               AT_CANT, 0);
        if (!c) return nullptr;
        class_addmethod(c, as_method(folder_entry_filechanged), "filechanged", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        s_folder_entry_class = c;
    }
    auto *x = static_cast<folder_entry_obj *>(object_alloc(s_folder_entry_class));
    if (x) x->entry = e;
    return x;
}

void free_folder(t_pathcache_fast *c, FolderEntry *e) {
    if (e->watcher) object_free(e->watcher);
    if (e->obj) object_free(e->obj);
    // Each file is forgotten so a same-named file in another folder inherits its full key. The
    // files are not unlinked one by one because the vector goes with e.
    for (FileEntry *f : e->files) forget_entry(c, f);
    delete e;
}

// Walks a base-name list (see pathcache_fast_locatefile step 3).
FileEntry *walk_basenames(t_pathcache_fast *c, const std::string &basekey, const t_fourcc *types,
                          short ntypes) {
    auto b = c->d->basenames.find(basekey);
    if (b == c->d->basenames.end()) return nullptr;
    FileEntry *best = nullptr;
    short bestrank = ntypes;
    bool any_stale = false;
    for (FileEntry *f : b->second) {
        // Entries that fail confirmation are never answered, only marked.
        if (!confirm(f)) {
            f->stale = 1;
            any_stale = true;
            continue;
        }
        short rank = 0;
        while (rank < ntypes && types[rank] != f->type) ++rank;
        if (rank == ntypes) continue;
        if (f->fullkey == basekey) {
            best = f;
            break;
        }
        if (rank < bestrank) {
            best = f;
            bestrank = rank;
        }
    }
    // Entries are collected first because forget_entry erases from this list, and may erase the
    // list itself, during the loop. Only folder-owned entries are swept.
    if (any_stale) {
        std::vector<FileEntry *> sweep;
        for (FileEntry *f : b->second)
            if (f->stale && f->folder && f != best) sweep.push_back(f);
        for (FileEntry *f : sweep) {
            unlink_from_folder(f);
            forget_entry(c, f);
        }
    }
    return best;
}

// Falls back to the bare name when no full name can be formed; used only in messages.
std::string full_pathname(short id, const std::string &name) {
    char buf[KIVO_PATH_MAX];
    if (path_topotentialname(id, name.c_str(), buf, 0) != 0) return name;
    return buf;
}

// MD5 of a byte string as 32 hexadecimal digits (RFC 1321).
std::string md5_hex(const std::string &msg) {
    static const uint32_t k[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static const int r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::string m = msg;
    uint64_t bits = static_cast<uint64_t>(msg.size()) * 8;
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 0; i < 8; ++i) m += static_cast<char>((bits >> (8 * i)) & 0xff);
    for (std::size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i) {
            const auto *p = reinterpret_cast<const unsigned char *>(m.data() + off + 4 * i);
            w[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            uint32_t t = d;
            d = c;
            c = b;
            uint32_t x = a + f + k[i] + w[g];
            // Rotates left by r[i] before adding to b.
            b = b + ((x << r[i]) | (x >> (32 - r[i])));
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    char out[33];
    // Each state word is printed low byte first, as two lower-case hexadecimal digits per byte.
    for (int i = 0; i < 16; ++i)
        std::snprintf(out + 2 * i, 3, "%02x", (h[i / 4] >> (8 * (i % 4))) & 0xff);
    return out;
}

// Converts back to Unix time and breaks it down in UTC, so the dump shows UTC times.
void split_date(uint64_t date1904, struct tm *tm) {
    time_t t = static_cast<time_t>(static_cast<int64_t>(date1904) - kSecondsFrom1904To1970);
    gmtime_r(&t, tm);
}

// The class's free method. Folders go first and free their own entries; anything left in the
// base-name lists is an entry added alone. Those are gathered first because forget_entry changes
// the map.
void cache_free(t_pathcache_fast *c) {
    if (!c->d) return;
    for (auto &[id, e] : c->d->folders) free_folder(c, e);
    c->d->folders.clear();
    std::vector<FileEntry *> alone;
    for (auto &[key, list] : c->d->basenames)
        for (FileEntry *f : list) alone.push_back(f);
    for (FileEntry *f : alone) forget_entry(c, f);
    delete c->d;
    c->d = nullptr;
}

// "getpaths": a new atom array (the caller frees it) of the cached
// folders' identifiers, in the order they were added.
t_atomarray *cache_getpaths(t_pathcache_fast *c) {
    std::vector<t_atom> ids(c->d->folder_order.size());
    for (std::size_t i = 0; i < ids.size(); ++i) atom_setlong(&ids[i], c->d->folder_order[i]);
    return atomarray_new(static_cast<long>(ids.size()), ids.data());
}

} // namespace

extern "C" {

// May be null: no cache has been built, or it was released.
t_pathcache_fast *pathcache_fast_get(void) {
    return s_cache;
}

// The class is made once, with cache_free as its free method. A new cache is empty and is not
// installed as s_cache.
t_pathcache_fast *pathcache_fast_new(void) {
    if (!s_cache_class) {
        t_class *k = class_new("pathcache_fast", nullptr, as_method(cache_free),
                               sizeof(t_pathcache_fast), nullptr, AT_CANT, 0);
        if (!k) return nullptr;
        class_addmethod(k, as_method(cache_getpaths), "getpaths", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        s_cache_class = k;
    }
    auto *c = static_cast<t_pathcache_fast *>(object_alloc(s_cache_class));
    if (c) c->d = new CacheData;
    return c;
}

void pathcache_fast_release(void) {
    if (!s_cache) return;
    t_pathcache_fast *c = s_cache;
    // s_cache is cleared before the free, so pathcache_fast_get already returns null while the
    // cache is being torn down.
    s_cache = nullptr;
    object_free(c);
}

// Builds a new cache and adds the search folders in list order. Because the first cached entry
// holds a full key, an earlier folder answers for a name that is also in a later folder. Failures
// of single folders are ignored, and 0 is returned.
short path_buildcache(void) {
    if (s_cache) {
        kivo::platform::syslog_write("error: s_pathcache_fast is already allocated!");
        pathcache_fast_release();
    }
    t_pathcache_fast *c = pathcache_fast_new();
    pathcache_fast_setfolderchangedcallback(c, path_folderchanged, nullptr);
    s_cache = c;
    for (t_pathlink *n = pathlist_head(pathlist_get(PATHLIST_SEARCH)); n; n = n->next)
        pathcache_fast_addfolder(c, n->path);
    return 0;
}

// Returns -1 for a null cache, identifier 0, a folder without a native path, or one that cannot be
// opened. Returns 0 when the folder is already cached or once it has been read.
long pathcache_fast_addfolder(t_pathcache_fast *cache, short id) {
    if (!cache || !id) return -1;
    if (cache->d->folders.count(id)) return 0;
    std::string native = native_folder(id);
    if (native.empty()) return -1;
    int dfd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return -1;
    DIR *dir = fdopendir(dfd);
    if (!dir) {
        close(dfd);
        return -1;
    }
    std::vector<std::string> names;
    while (dirent *d = readdir(dir))
        if (d->d_name[0] != '.') names.emplace_back(d->d_name);
    std::sort(names.begin(), names.end()); // the same order on every machine
    auto *e = new FolderEntry;
    e->path = id;
    e->native = native;
    e->cache = cache;
    e->files.reserve(names.size());
    for (const std::string &name : names) {
        struct stat st;
        // Links are followed first. A dangling link falls back to lstat, so it is still cached; a
        // name neither call can read is skipped.
        if (fstatat(dfd, name.c_str(), &st, 0) != 0 &&
            fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        FileEntry *f = make_entry(cache, name.c_str(), id, 0, &st);
        f->folder = e;
        e->files.push_back(f);
        if (f->moddate > e->newest) e->newest = f->moddate;
    }
    closedir(dir);
    // The folder is recorded even if its watcher cannot be made below.
    cache->d->folders.emplace(id, e);
    cache->d->folder_order.push_back(id);
    e->obj = folder_entry_obj_new(e);
    if (e->obj) {
        // The empty name watches the folder itself; changes go to the object's "filechanged"
        // method.
        e->watcher = filewatcher_new(&e->obj->ob, id, "");
        if (e->watcher) filewatcher_start(e->watcher);
    }
    return 0;
}

void pathcache_fast_removefolder(t_pathcache_fast *cache, short id) {
    if (!cache) return;
    auto it = cache->d->folders.find(id);
    if (it == cache->d->folders.end()) return;
    FolderEntry *e = it->second;
    // The tables are updated before free_folder, which then hands each full key to another
    // folder's same-named file.
    cache->d->folders.erase(it);
    std::erase(cache->d->folder_order, id);
    free_folder(cache, e);
}

long pathcache_fast_containsfolder(t_pathcache_fast *cache, short id) {
    return cache && cache->d->folders.count(id) ? 1 : 0;
}

// Returns -1 for bad arguments, an unknown folder, or a file that neither stat nor lstat reaches.
long pathcache_fast_addfile(t_pathcache_fast *cache, const char *name, short id, t_fourcc type) {
    if (!cache || !name || !name[0] || !id) return -1;
    std::string native = native_folder(id);
    if (native.empty()) return -1;
    struct stat st;
    std::string full = native + name;
    if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) return -1;
    // Adding the same file alone twice keeps one entry.
    auto it = cache->d->files.find(cache_lower(name));
    // Only the key's current holder is compared. If another same-named file holds the key, a
    // second add makes another entry.
    if (it != cache->d->files.end() && it->second->path == id && it->second->name == name) return 0;
    FileEntry *f = make_entry(cache, name, id, type, &st);
    // path_removefile relies on this bit to allow removing a file that lies inside a cached
    // folder.
    f->flags |= kAlone;
    return 0;
}

// name is read and rewritten in place, up to KIVO_PATH_MAX bytes. Returns 0 with *id and *type
// set, or -1.
long pathcache_fast_locatefile(t_pathcache_fast *cache, char *name, short *id, t_fourcc *type,
                               const t_fourcc *types, short ntypes) {
    if (!cache || !name || !name[0]) return -1;
    if (!types) ntypes = 0;
    std::string fullkey = cache_lower(name);
    std::string basekey = fullkey;
    // The name's suffix is looked for among the wanted types. If it is substitutable, the base key
    // drops it.
    if (ntypes > 0) {
        char suffix[FILEFORMAT_SUFFIX_MAX];
        fileformat_typesuffix(name, suffix, types, ntypes);
        if (suffix[0] && fileformat_subok(gensym(suffix)))
            basekey = fullkey.substr(0, fullkey.size() - std::strlen(suffix));
    }
    FileEntry *hit = nullptr;
    // A direct lookup by full key happens when no types are given or the name carries a
    // substitutable suffix. A suffix-less name with types walks its base-name list so any listed
    // type may answer.
    if (ntypes <= 0 || basekey != fullkey) {
        auto it = cache->d->files.find(fullkey);
        if (it == cache->d->files.end()) return -1;
        hit = it->second;
        if (!confirm(hit)) {
            // Only the full key goes; the entry stays in its base-name list and its folder.
            cache->d->files.erase(it);
            return -1;
        }
    } else {
        hit = walk_basenames(cache, basekey, types, ntypes);
        if (!hit) return -1;
    }
    // Posted once per entry: kWarned stops later lookups from repeating it.
    if ((hit->flags & kDuplicate) && !(hit->flags & kWarned)) {
        post("Warning: you have multiple files in your search path with the name %s",
             hit->name.c_str());
        post("  using this file: %s", full_pathname(hit->path, hit->name).c_str());
        hit->flags |= kWarned;
    }
    // The answer carries the on-disk spelling, so its letter case may differ from the query.
    strncpy_zero(name, hit->name.c_str(), KIVO_PATH_MAX);
    short folder = hit->path;
    // For a link, the identifier reported is the target's folder when it resolves; otherwise it is
    // the folder the link was cached in.
    if (hit->symlink) {
        short target = 0;
        if (path_resolvefile(name, hit->path, &target) == 0 && target) folder = target;
    }
    if (id) *id = folder;
    if (type) *type = hit->type;
    return 0;
}

// Identifier 0 accepts the key's holder in any folder.
long pathcache_fast_removefile(t_pathcache_fast *cache, const char *name) {
    return pathcache_fast_removefileinfolder(cache, name, 0);
}

long pathcache_fast_removefileinfolder(t_pathcache_fast *cache, const char *name, short id) {
    if (!cache || !name || !name[0]) return -1;
    auto it = cache->d->files.find(cache_lower(name));
    if (it == cache->d->files.end()) return -1;
    FileEntry *f = it->second;
    // Only the key's holder is considered. It counts as in the folder when the identifiers match,
    // or when it is a link whose target resolves into that folder.
    bool ours = id == 0 || f->path == id;
    if (!ours) {
        char target[KIVO_PATH_MAX];
        strncpy_zero(target, f->name.c_str(), sizeof target);
        short resolved = 0;
        struct stat lst;
        ours = lstat(cache_native_of(f).c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) &&
               path_resolvefile(target, f->path, &resolved) == 0 && resolved == id;
    }
    if (!ours) {
        // A holder outside the folder is kept, but loses its duplicate flag; the call still
        // returns 0.
        f->flags &= ~kDuplicate;
        return 0;
    }
    unlink_from_folder(f);
    forget_entry(cache, f);
    return 0;
}

void pathcache_fast_setfolderchangedcallback(t_pathcache_fast *cache, t_pathcache_folderchanged fn,
                                             void *arg) {
    if (!cache) return;
    cache->d->changed = fn;
    cache->d->changed_arg = arg;
}

// Writes counts, then for each folder in the order added: a signature line, its files, and a rule
// line.
void pathcache_fast_dump(t_pathcache_fast *cache) {
    if (!cache) return;
    char line[KIVO_PATH_MAX + 256];
    std::snprintf(line, sizeof line, "pathcache_fast_dump: %d folders, %d files, and %d basenames\n",
                  static_cast<int>(cache->d->folders.size()), static_cast<int>(cache->d->files.size()),
                  static_cast<int>(cache->d->basenames.size()));
    kivo::platform::syslog_write(line);
    for (short id : cache->d->folder_order) {
        FolderEntry *e = cache->d->folders.at(id);
        std::string sig;
        for (FileEntry *f : e->files) {
            char part[KIVO_PATH_MAX + 64];
            // Each file adds its name, decimal date and size, then a NUL, so the digest changes
            // when any of these changes. Because names are sorted, equal folders give equal
            // digests.
            std::snprintf(part, sizeof part, "%s%lu%lu", f->name.c_str(),
                          static_cast<unsigned long>(f->moddate), static_cast<unsigned long>(f->size));
            sig += part;
            sig += '\0';
        }
        struct tm tm {};
        split_date(e->newest, &tm);
        std::snprintf(line, sizeof line, "folder: %s    %4lu-%02lu-%02lu %02lu:%02lu:%02lu    %s\n",
                      md5_hex(sig).c_str(), static_cast<unsigned long>(tm.tm_year + 1900),
                      static_cast<unsigned long>(tm.tm_mon + 1), static_cast<unsigned long>(tm.tm_mday),
                      static_cast<unsigned long>(tm.tm_hour), static_cast<unsigned long>(tm.tm_min),
                      static_cast<unsigned long>(tm.tm_sec), full_pathname(id, "").c_str());
        kivo::platform::syslog_write(line);
        for (FileEntry *f : e->files) {
            split_date(f->moddate, &tm);
            std::snprintf(line, sizeof line,
                          "%10lu    '%c%c%c%c'    %4u-%02u-%02u %02u:%02u:%02u    %s\n",
                          static_cast<unsigned long>(f->size), static_cast<char>(f->type >> 24),
                          static_cast<char>(f->type >> 16), static_cast<char>(f->type >> 8),
                          static_cast<char>(f->type), static_cast<unsigned>(tm.tm_year + 1900),
                          static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                          static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                          static_cast<unsigned>(tm.tm_sec), f->name.c_str());
            kivo::platform::syslog_write(line);
        }
        kivo::platform::syslog_write(std::string(76, '-'));
    }
}

void path_dumppathcache(void) {
    pathcache_fast_dump(s_cache);
}

// Returns 0 for identifier 0, for a folder already cached, and for folders inside the user or
// system kivo folder or a project folder. Only a path_inpath result of exactly 1 refuses.
long path_canaddpath(short id) {
    if (!id) return 0;
    if (s_cache && pathcache_fast_containsfolder(s_cache, id)) return 0;
    short user = path_userkivofolder();
    if (user && path_inpath(id, user) == 1) return 0;
    short shared = path_systemkivofolder();
    if (shared && path_inpath(id, shared) == 1) return 0;
    if (path_inprojectfolder(id) == 1) return 0;
    return 1;
}

// A name that does not parse, or has no file part, is passed to path_removefile and fails. The
// database hook runs only after a successful add.
long path_addfile(const char *pathname) {
    if (!pathname || !pathname[0]) return -1;
    short id = 0;
    char filename[KIVO_FILENAME_MAX];
    short err = path_frompathname(pathname, &id, filename);
    if (err != 0 || !filename[0]) {
        path_removefile(pathname);
        return err ? err : -1;
    }
    if (!path_canaddpath(id)) return -1;
    if (!s_cache) return -1;
    const long added = pathcache_fast_addfile(s_cache, filename, id, 0);
    if (added == 0 && g_files_hooks.db_addfile) g_files_hooks.db_addfile(pathname);
    return added;
}

long path_removefile(const char *pathname) {
    if (!pathname || !pathname[0] || !s_cache) return -1;
    // The hook runs even when the cache turns out not to hold the file.
    if (g_files_hooks.db_removefile) g_files_hooks.db_removefile(pathname);
    // Only the file name is lower-cased: on Linux folder names are case
    // sensitive, so the folder must be found under its own spelling.
    short id = 0;
    char filename[KIVO_FILENAME_MAX];
    if (path_frompotentialpathname(pathname, &id, filename) != 0 || !filename[0]) return -1;
    std::string key = cache_lower(filename);
    auto it = s_cache->d->files.find(key);
    if (it == s_cache->d->files.end()) return -1;
    // A file of a cached folder is kept unless it was added alone; the folder's own entries go
    // only with the folder.
    if (pathcache_fast_containsfolder(s_cache, id) && !(it->second->flags & kAlone)) return -1;
    return pathcache_fast_removefileinfolder(s_cache, key.c_str(), id);
}

// Counts the names added; null symbols and failures are skipped.
long path_addfiles(struct linklist *list) {
    long added = 0;
    for (t_atom_long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        auto *s = static_cast<t_symbol *>(linklist_getindex(list, i));
        if (s && path_addfile(s->name) == 0) ++added;
    }
    return added;
}

void path_removefiles(struct linklist *list) {
    for (t_atom_long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        auto *s = static_cast<t_symbol *>(linklist_getindex(list, i));
        if (s) path_removefile(s->name);
    }
}

// Accepts only names that parse to a folder (an empty file part) and can be added. Each sends
// "setsearchpath" with the name and, when a component follows the last '/', that component. For
// example, "Disk:/a/b" sends "Disk:/a/b" and "b". The count does not check the message's result.
long path_addfolders(struct linklist *list) {
    long added = 0;
    for (t_atom_long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        auto *s = static_cast<t_symbol *>(linklist_getindex(list, i));
        if (!s) continue;
        short id = 0;
        char filename[KIVO_FILENAME_MAX];
        if (path_frompathname(s->name, &id, filename) != 0 || filename[0] || !path_canaddpath(id))
            continue;
        t_atom av[2];
        atom_setsym(av, s);
        long ac = 1;
        const char *slash = std::strrchr(s->name, '/');
        if (slash && slash[1]) atom_setsym(av + ac++, gensym(slash + 1));
        path_setsearchpath(nullptr, gensym("setsearchpath"), ac, av);
        ++added;
    }
    return added;
}

} // extern "C"
