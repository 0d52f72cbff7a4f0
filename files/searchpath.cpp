/*
 * Search-path lists and the order in which every loader looks for a file.
 *
 * Invariants:
 * - A list never holds two nodes for one folder; each list keeps an index
 *   from folder to node, so appending, membership and path_getnext cost
 *   O(1) and registering thousands of search folders stays linear.
 * - Nodes are owned by their list and freed when removed; the lists
 *   themselves live for the whole run.
 * - Every node that joins or leaves the search list joins or leaves the
 *   fast cache too (when it exists), so the cache answers for exactly the
 *   folders of the search list plus files added alone.
 * - Lists are changed and searched on the main thread only; nothing here
 *   takes a lock (the path table below does its own locking).
 *
 * A search that fails restores the caller's name buffer.
 */
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/fileservices.h"
#include "files/files_hooks.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "files/pathslots.h"
#include "kivo/charset.h"
#include "kivo/files.h"
#include "kivo/post.h"
#include "kivo/strutil.h"
#include "kivo/sysmem.h"

// Nodes form a singly linked chain in search order, with a tail pointer so appending never walks
// the chain. The index maps each folder to its node, which is how duplicates are refused and how
// path_getnext finds a node's successor. Only the search list has feeds_cache set, which makes
// append and remove_if also update the fast cache and the remote sync.
struct pathlist {
    t_pathlink *head = nullptr;
    t_pathlink *tail = nullptr;
    std::unordered_map<short, t_pathlink *> index; // folder -> its node
    bool feeds_cache = false;                      // the search list
};

namespace {

// File types that build_tree and path_folderchanged compare against to pick out subfolders, and
// the two types that locatefile and path_searchkivofile accept, reporting which one matched
// through *binary.
constexpr t_fourcc kTypeFolder = KIVO_FOURCC('f', 'o', 'l', 'd');
constexpr t_fourcc kTypeBinaryPatcher = KIVO_FOURCC('k', 'v', 'o', 'b');
constexpr t_fourcc kTypeText = KIVO_FOURCC('T', 'E', 'X', 'T');

// The constructor marks the search list as the cache feeder before any code can append to it. The
// lists are indexed by the PATHLIST_* values, and g_lists is a fixed alias of this array.
struct AllLists {
    AllLists() { lists[PATHLIST_SEARCH].feeds_cache = true; }
    pathlist lists[5];
};
AllLists g_all;
pathlist *const g_lists = g_all.lists;

// Names that recursive building passes over while the skip list is on.
std::unordered_set<std::string> *g_skiplist = nullptr;
// The skip list only takes effect while this is true. That happens only during the package-folder
// scan in path_searchpath_startup, which deletes the set when the scan ends.
bool g_skiplist_on = false;

// Set by path_setexclusive. When on, locate_global searches only the support list after the
// collectives, locatefile_pathlist skips its list, and locatefile and locatefiletype fail at once.
bool g_exclusive = false;
bool g_slowsearch = false;
std::string g_helppath;

// The package-search folder names of the support folder, in search order.
constexpr const char *kPackageSearchFolders[] = {
    "examples", "extensions", "externals", "patchers", "help", "interfaces",
    "java-classes", "jsextensions", "jsui", "media", "misc", "docs", "lessons",
    "clippings", "javascript", "code", "extras", "tours", "object-icons"};

pathlist *search_list() { return &g_lists[PATHLIST_SEARCH]; }

// Appends a node unless the list holds the folder; the new node, or null.
t_pathlink *append(pathlist *list, short id, short root, short parent, short recursive) {
    // Refusing a zero id or a folder already indexed keeps the one-node-per-folder rule. The null
    // return also tells build_tree not to descend again, which is what ends loops made by folder
    // links.
    if (!id || list->index.count(id)) return nullptr;
    // The allocation is cleared, so next and mark start at zero. path_folderchanged relies on new
    // nodes being unmarked so its sweep keeps them.
    auto *node = reinterpret_cast<t_pathlink *>(sysmem_newptrclear(sizeof(t_pathlink)));
    if (!node) return nullptr;
    node->path = id;
    node->root = root;
    // The parent is stored unsigned, so every lookup by parent casts its key the same way.
    node->parent = static_cast<unsigned short>(parent);
    node->recursive = recursive;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    list->index.emplace(id, node);
    // A search-list folder also enters the fast cache. A node that is its own root is announced
    // with its recursive flag and 1, and remove_if announces its removal with 0, 0.
    if (list->feeds_cache) {
        if (t_pathcache_fast *cache = pathcache_fast_get()) pathcache_fast_addfolder(cache, id);
        if (root == id) remotekivopathsync_notify(id, recursive, 1);
    }
    return node;
}

// Removes every node the predicate picks in one pass.
template <class Pred>
void remove_if(pathlist *list, Pred pick) {
    // The successor is read before the predicate runs, so freeing the node does not break the
    // walk.
    t_pathlink *prev = nullptr;
    t_pathlink *node = list->head;
    while (node) {
        t_pathlink *next = node->next;
        if (pick(node)) {
            if (list->feeds_cache && node->root == node->path) remotekivopathsync_notify(node->path, 0, 0);
            if (prev)
                prev->next = next;
            else
                list->head = next;
            // When the last node is removed, the tail moves back to the previous node so later
            // appends still link at the end. For example, removing B from A→B leaves tail = A, and
            // removing A from A alone leaves tail null.
            if (list->tail == node) list->tail = prev;
            // The index entry goes before the free, so path_getnext and membership checks never
            // reach a freed node.
            list->index.erase(node->path);
            if (list->feeds_cache) {
                if (t_pathcache_fast *cache = pathcache_fast_get())
                    pathcache_fast_removefolder(cache, node->path);
            }
            sysmem_freeptr(node);
        } else {
            prev = node;
        }
        node = next;
    }
}

// Frees every node. For the search list this also drops each folder from the fast cache and sends
// the root notices.
void clear(pathlist *list) {
    remove_if(list, [](t_pathlink *) { return true; });
}

bool skipped(const char *name) {
    return g_skiplist_on && g_skiplist && g_skiplist->count(name);
}

// Appends the subfolders of folder id depth first, in listing order. A
// folder already in the list is not scanned again, which also ends loops
// made by links to folders.
void build_tree(pathlist *list, short id, short root) {
    // The listing is collected and the iterator closed before recursing, so each level holds no
    // open iterator while its subfolders are scanned. Non-folders, names starting with '.', and
    // skip-listed names are passed over.
    t_folderiterator *it = path_openfolder(id);
    if (!it) return;
    std::vector<std::string> subfolders;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    while (path_foldernextfile(it, &type, name, 0)) {
        if (type != kTypeFolder || name[0] == '.' || skipped(name)) continue;
        subfolders.emplace_back(name);
    }
    path_closefolder(it);
    for (const std::string &sub : subfolders) {
        short subid = 0;
        if (path_getpath(id, sub.c_str(), &subid) != 0 || !subid) continue;
        // Every descendant keeps the starting root and its own parent and is marked recursive.
        // Removing by root or by parent chain therefore finds the whole tree.
        if (append(list, subid, root, id, 1)) build_tree(list, subid, root);
    }
}

// A slash, colon or backslash anywhere makes the name be treated as a path rather than a plain
// file name.
bool has_separator(const char *name) {
    return std::strpbrk(name, "/:\\") != nullptr;
}

bool type_in(t_fourcc type, const t_fourcc *types, short ntypes) {
    // A null or empty type list accepts every type.
    if (!types || ntypes <= 0) return true;
    for (short i = 0; i < ntypes; ++i)
        if (types[i] == type) return true;
    return false;
}

// Keeps the caller's name so a failed search can put it back.
struct SavedName {
    // The copy is taken at construction, before any search rewrites the buffer. restore assumes
    // the buffer holds KIVO_PATH_MAX bytes.
    explicit SavedName(char *name) : buffer(name), saved(name) {}
    void restore() const { strncpy_zero(buffer, saved.c_str(), KIVO_PATH_MAX); }
    char *buffer;
    std::string saved;
};

// Tries every suffix variant of the name (see locatefile_extended) with
// try_one(candidate); on a hit the name buffer receives the candidate.
template <class TryOne>
bool suffix_variants(char *name, const t_fourcc *types, short ntypes, TryOne try_one) {
    // With no type list there are no suffixes to try. A name that already ends in a suffix of a
    // requested type gets no variants either.
    if (!types || ntypes <= 0) return false;
    char suffix[FILEFORMAT_SUFFIX_MAX];
    fileformat_typesuffix(name, suffix, types, ntypes);
    if (suffix[0]) return false; // already carries a suffix of a requested type
    std::size_t len = std::strlen(name);
    t_symbol *suffixes[FILEFORMAT_TYPESUFFIXES_MAX];
    for (short t = 0; t < ntypes; ++t) {
        long count = 0;
        fileformat_typetosuffix(types[t], suffixes, &count);
        for (long i = 0; i < count && i < FILEFORMAT_TYPESUFFIXES_MAX; ++i) {
            if (!suffixes[i] || !fileformat_subok(suffixes[i])) continue;
            std::size_t slen = std::strlen(suffixes[i]->name);
            // A candidate is skipped unless the name, the suffix and its terminator fit in
            // KIVO_PATH_MAX.
            if (len + slen >= KIVO_PATH_MAX) continue;
            char candidate[KIVO_PATH_MAX];
            std::memcpy(candidate, name, len);
            std::memcpy(candidate + len, suffixes[i]->name, slen + 1);
            if (try_one(candidate)) {
                // The winning candidate replaces the caller's name, terminator included, so the
                // caller sees the name that was actually found.
                std::memcpy(name, candidate, len + slen + 1);
                return true;
            }
        }
    }
    return false;
}

// One list, folder by folder, then (with a type list) suffix variants.
bool search_list_folders(pathlist *list, char *name, short *id, t_fourcc *type,
                         const t_fourcc *types, short ntypes, t_fourcc creator, short resolve,
                         bool variants) {
    // The first pass tries the name unchanged in each folder, in list order. The first folder
    // holding it wins, so list order is search priority.
    for (t_pathlink *n = list->head; n; n = n->next) {
        short found = 0;
        t_fourcc ft = 0;
        if (!path_findfile(name, n->path, &found, &ft, types, creator, ntypes, resolve)) {
            *id = found;
            *type = ft;
            return true;
        }
    }
    if (!variants) return false;
    return suffix_variants(name, types, ntypes, [&](const char *candidate) {
        for (t_pathlink *n = list->head; n; n = n->next) {
            short found = 0;
            t_fourcc ft = 0;
            // The variant pass passes no type list, because the suffix was already chosen from the
            // requested types.
            if (!path_findfile(candidate, n->path, &found, &ft, nullptr, creator, 0, resolve)) {
                *id = found;
                *type = ft;
                return true;
            }
        }
        return false;
    });
}

// A name holding separators, tried as a path name: true when it names an
// existing file of an accepted type (the buffer then holds its file name).
bool try_pathname(char *name, short *id, t_fourcc *type, const t_fourcc *types, short ntypes) {
    if (!has_separator(name)) return false;
    short folder = 0;
    char filename[KIVO_FILENAME_MAX];
    // An empty file name means the path names a folder, and a folder does not count as a hit here.
    if (path_frompathname(name, &folder, filename) != 0 || !filename[0]) return false;
    t_fileinfo info{};
    if (path_extendedfileinfo(filename, folder, &info, types, ntypes, 1) != 0) return false;
    if (!type_in(info.type, types, ntypes)) return false;
    *id = folder;
    *type = info.type;
    // On a hit the buffer keeps only the file's name, and its folder goes into *id.
    strncpy_zero(name, filename, KIVO_PATH_MAX);
    return true;
}

// Cuts a name with folder components to its last component, unless it is
// written as relative; true when it was cut.
bool cut_to_last_component(char *name) {
    if (!has_separator(name)) return false;
    // Names starting with ':', "./" or ".\" count as relative and are kept whole.
    if (name[0] == ':' || !std::strncmp(name, "./", 2) || !std::strncmp(name, ".\\", 2))
        return false;
    char last[KIVO_PATH_MAX];
    path_lastname(name, last);
    strncpy_zero(name, last, KIVO_PATH_MAX);
    return true;
}

// The order is: the name as a path; the open collectives (0 is a hit, 2 a low-priority hit kept
// for last); for a cut name, the collectives alone; then the default list, the fast cache, the
// slow full walk, and finally the low-priority hit. In exclusive mode the support list replaces
// the disk searches.
short locate_global(char *name, short *id, t_fourcc *type, const t_fourcc *types, short ntypes,
                    long flags) {
    SavedName saved(name);
    // Exclusive mode comes either from the global setting or from this call's flags.
    const bool exclusive = g_exclusive || (flags & LOCATEFILE_EXCLUSIVE);
    short fid = 0;
    t_fourcc ft = 0;
    if (try_pathname(name, &fid, &ft, types, ntypes)) {
        *id = fid;
        *type = ft;
        return 0;
    }
    // Open collectives answer first; a low-priority entry only when no
    // folder on disk has the file.
    short lowid = 0;
    t_fourcc lowtype = 0;
    bool low = false;
    if (!(flags & LOCATEFILE_SKIP_COLLECTIVES) && g_files_hooks.collective_locate) {
        const short r = g_files_hooks.collective_locate(name, &fid, &ft, types, ntypes);
        if (r == 0) {
            *id = fid;
            *type = ft;
            return 0;
        }
        if (r == 2) {
            low = true;
            lowid = fid;
            lowtype = ft;
        }
        // The buffer is put back after the collective hook, since the hook may have rewritten it.
        saved.restore();
    }
    auto use_low = [&] {
        if (!low) return false;
        *id = lowid;
        *type = lowtype;
        return true;
    };
    // A name cut to its last component is looked for only in collectives.
    if (cut_to_last_component(name)) {
        if (g_files_hooks.collective_locate && !(flags & LOCATEFILE_SKIP_COLLECTIVES)) {
            const short r = g_files_hooks.collective_locate(name, &fid, &ft, types, ntypes);
            if (r == 0 || r == 2) {
                *id = fid;
                *type = ft;
                return 0;
            }
        }
        saved.restore();
        return 1;
    }
    if (!exclusive) {
        if (!(flags & LOCATEFILE_SKIP_DEFAULT) &&
            search_list_folders(&g_lists[PATHLIST_DEFAULT], name, id, type, types, ntypes, 0, 1,
                                true))
            return 0;
        // The fast cache reports a hit with 0.
        if (t_pathcache_fast *cache = pathcache_fast_get()) {
            if (!pathcache_fast_locatefile(cache, name, id, type, types, ntypes)) return 0;
        }
        // The full walk of the search list runs only when slow searching is on. It also tries
        // suffix variants.
        if (g_slowsearch &&
            search_list_folders(search_list(), name, id, type, types, ntypes, 0, 1, true))
            return 0;
        // The low-priority collective entry is used only after every folder search has failed.
        if (use_low()) return 0;
    } else {
        if (search_list_folders(&g_lists[PATHLIST_SUPPORT], name, id, type, types, ntypes, 0, 1,
                                true))
            return 0;
        // The error names the caller's original text, not the possibly cut or rewritten buffer.
        error("%s: no such file in collective", saved.saved.c_str());
    }
    saved.restore();
    return 1;
}

// Brings a name into precomposed form in place (names with only ASCII are
// left alone).
void conform_name(char *name) {
    char *out = nullptr;
    long outbytes = 0;
    // A return of 1 with an output string means a converted form was made. That form replaces the
    // name and is then freed.
    if (kivostring_conform(name, -1, &out, &outbytes) == 1 && out) {
        strncpy_zero(name, out, KIVO_PATH_MAX);
        sysmem_freeptr(out);
    }
}

// The folder's full path name, or empty.
std::string fullname(short id, const char *name = "") {
    char buf[KIVO_PATH_MAX];
    // Any failure gives an empty string, which callers check or print as is.
    if (path_topotentialname(id, name, buf, 0) != 0) return {};
    return buf;
}

bool folder_named(short id, const char *name) {
    char own[KIVO_PATH_MAX];
    short parent = 0;
    // The folder's own name must match exactly, with case-sensitive comparison.
    return path_getname(id, own, &parent) == 0 && !std::strcmp(own, name);
}

short build_from_pathname(t_pathlist *list, const char *pathname, short recursive) {
    short id = 0;
    char filename[KIVO_FILENAME_MAX];
    // The path name must name a folder: a non-empty file part, a failed lookup, or a null list all
    // give -1.
    if (!list || !pathname || path_frompathname(pathname, &id, filename) != 0 || filename[0])
        return -1;
    path_build(list, id, recursive);
    return 0;
}

} // namespace

extern "C" {

t_pathlist *pathlist_get(long which) {
    // Only values from PATHLIST_SEARCH to PATHLIST_HELP are valid. Anything outside that range
    // gives null.
    if (which < PATHLIST_SEARCH || which > PATHLIST_HELP) return nullptr;
    return &g_lists[which];
}

t_pathlist *pathlist_fromindex(long index) {
    // Maps the external list indices: 0 and 2 both give the startup list, 1 the search list, 3 the
    // help list.
    switch (index) {
    case 0:
    case 2: return pathlist_get(PATHLIST_STARTUP);
    case 1: return pathlist_get(PATHLIST_SEARCH);
    case 3: return pathlist_get(PATHLIST_HELP);
    default: return nullptr;
    }
}

t_pathlink *pathlist_head(t_pathlist *list) {
    return list ? list->head : nullptr;
}

void path_build(t_pathlist *list, short id, short recursive) {
    if (!list || !id) return;
    // Only a recursive build is refused at a volume root. A non-recursive root folder can still be
    // added.
    if (recursive && path_isroot(id)) {
        error("cannot build search path from root directory");
        return;
    }
    // A duplicate top folder is refused by append, but build_tree still runs, so subfolders that
    // are not yet listed are still added.
    append(list, id, id, 0, recursive ? 1 : 0);
    if (recursive) build_tree(list, id, id);
}

short path_addnamed(long type, const char *pathname, short recursive, short flag) {
    (void)flag;
    // Index 2 is refused here even though pathlist_fromindex maps it.
    if (type != 0 && type != 1 && type != 3) return -1;
    return build_from_pathname(pathlist_fromindex(type), pathname, recursive);
}

short path_addpath(short id, short recursive, long slot) {
    // User search-path slots are kept by the preferences layer; without it
    // the folder joins the search list only.
    (void)slot;
    if (!id) return -1;
    path_build(pathlist_get(PATHLIST_SEARCH), id, recursive);
    // The database hook runs whenever the id is non-zero, even when the folder was already on the
    // search list.
    if (g_files_hooks.db_addfolder) g_files_hooks.db_addfolder(id);
    return 0;
}

void path_removefromlist(t_pathlist *list, short id) {
    if (!list || !id) return;
    // Removes every node built from this root, which means the whole tree that path_build made for
    // it.
    remove_if(list, [id](t_pathlink *n) { return n->root == id; });
}

void path_removepath(short id) {
    path_removefromlist(pathlist_get(PATHLIST_SEARCH), id);
    if (g_files_hooks.db_removefolder) g_files_hooks.db_removefolder(id);
}

short path_removenamed(const char *pathname) {
    short id = 0;
    char filename[KIVO_FILENAME_MAX];
    if (!pathname || path_frompathname(pathname, &id, filename) != 0 || filename[0]) return -1;
    path_removepath(id);
    return 0;
}

void path_remove(t_pathlist *list, short id, short flag) {
    if (!list || !id) return;
    // With the flag set, the folder and everything linked below it by parent go. Without it, only
    // the folder's own node goes.
    if (flag) {
        // Every node below id by parent links, found breadth first.
        std::unordered_map<unsigned short, std::vector<short>> children;
        // Nodes are grouped by parent. Top-level nodes all fall under parent 0.
        for (t_pathlink *n = list->head; n; n = n->next) children[n->parent].push_back(n->path);
        std::unordered_set<short> doomed{id};
        std::vector<short> work{id};
        while (!work.empty()) {
            short p = work.back();
            work.pop_back();
            auto it = children.find(static_cast<unsigned short>(p));
            if (it == children.end()) continue;
            for (short c : it->second)
                if (doomed.insert(c).second) work.push_back(c);
        }
        remove_if(list, [&](t_pathlink *n) { return doomed.count(n->path) != 0; });
        return;
    }
    remove_if(list, [id](t_pathlink *n) { return n->path == id; });
}

void path_addsearchpath(short id, short parent) {
    pathlist *list = pathlist_get(PATHLIST_SEARCH);
    // A lone added folder takes the list's first folder as its root, or itself when the list is
    // empty. Removing that first root with path_removefromlist therefore drops it too.
    short root = list->head ? list->head->path : id;
    append(list, id, root, parent, 0);
}

void path_setdefault(short id, short recursive) {
    // Only a negative id replaces the default list. Any other id leaves it untouched.
    if (id >= 0) return;
    pathlist *list = pathlist_get(PATHLIST_DEFAULT);
    clear(list);
    path_build(list, id, recursive);
}

void path_restoredefault(short id) {
    path_setdefault(id, 0);
}

short path_getdefault(void) {
    t_pathlink *head = g_lists[PATHLIST_DEFAULT].head;
    return head ? head->path : 0;
}

short path_getnext(t_pathlist *list, short *id) {
    if (!list || !id) return -1;
    t_pathlink *next = nullptr;
    // An id of 0 starts at the head. An unknown id, or the last node, gives -1, which ends an
    // iteration.
    if (*id == 0) {
        next = list->head;
    } else {
        auto it = list->index.find(*id);
        if (it != list->index.end()) next = it->second->next;
    }
    if (!next) return -1;
    *id = next->path;
    return 0;
}

long path_listcount(t_pathlist *list) {
    // The index holds exactly one entry per node, so its size is the node count.
    return list ? static_cast<long>(list->index.size()) : 0;
}

void path_printlist(t_pathlist *list) {
    if (!list) return;
    for (t_pathlink *n = list->head; n; n = n->next) post(" %s", fullname(n->path).c_str());
}

// Each full name is followed by a newline, and the buffer ends with a terminator, so an empty list
// yields a single zero byte. The caller receives the handle.
t_handle path_tobuffer(t_pathlist *list) {
    std::string text;
    if (list)
        for (t_pathlink *n = list->head; n; n = n->next) {
            text += fullname(n->path);
            text += '\n';
        }
    t_handle h = sysmem_newhandle(text.size() + 1);
    if (!h) return nullptr;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    return h;
}

void path_addtoskiplist(const char *name) {
    if (!name) return;
    // Created on first use. The set is consulted only during the startup package scan, which
    // deletes it afterward.
    if (!g_skiplist) g_skiplist = new std::unordered_set<std::string>;
    g_skiplist->insert(name);
}

short path_findfile(const char *name, short id, short *resolvedid, t_fourcc *type,
                    const t_fourcc *types, t_fourcc creator, short ntypes, short resolve) {
    if (!name || !name[0]) return -1;
    t_fileinfo info{};
    if (path_extendedfileinfo(name, id, &info, types, ntypes, 1) != 0) return -1;
    short folder = id;
    // An alias fails unless resolve is set. When resolved, the type and creator checks apply to
    // the target, and *resolvedid receives the target's folder.
    if (info.flags & PATH_FILEINFO_ALIAS) {
        if (!resolve) return -1;
        char target[KIVO_PATH_MAX];
        // The lookup works on a copy, so the caller's name is not rewritten when the alias
        // resolves.
        strncpy_zero(target, name, sizeof target);
        short newid = 0;
        if (path_resolvefile(target, id, &newid) != 0) return -1;
        info = t_fileinfo{};
        if (path_extendedfileinfo(target, newid, &info, types, ntypes, 1) != 0) return -1;
        folder = newid;
    }
    if (creator && info.creator != creator) return -1;
    if (!type_in(info.type, types, ntypes)) return -1;
    if (type) *type = info.type;
    if (resolvedid) *resolvedid = folder;
    return 0;
}

// A project hook that claims the name decides the result. Next comes the loader's table, where a
// hit of an unaccepted type fails outright rather than falling through. Only then is the name
// conformed and searched globally.
short locatefile_extended(char *name, short *id, t_fourcc *type, const t_fourcc *types,
                          short ntypes) {
    if (!name || !name[0]) return 1;
    short answer = 1;
    if (g_files_hooks.project_locate &&
        g_files_hooks.project_locate(name, id, type, types, ntypes, 0, &answer))
        return answer;
    short fid = 0;
    t_fourcc ft = 0;
    if (files_loader_locate(name, &fid, &ft) == 0) {
        if (!type_in(ft, types, ntypes)) return 1;
        if (id) *id = fid;
        if (type) *type = ft;
        return 0;
    }
    // Conforming may rewrite the caller's buffer, before any search restores it.
    conform_name(name);
    short r = locate_global(name, &fid, &ft, types, ntypes, 0);
    if (r) return r;
    if (id) *id = fid;
    if (type) *type = ft;
    return 0;
}

short locatefile_extended_flags(char *name, short *id, t_fourcc *type, const t_fourcc *types,
                                short ntypes, long flags) {
    if (!name || !name[0]) return 1;
    short answer = 1;
    if (g_files_hooks.project_locate &&
        g_files_hooks.project_locate(name, id, type, types, ntypes, flags, &answer))
        return answer;
    // This version passes its flags to the project hook and then goes straight to the global
    // search, skipping the loader's table.
    return locatefile_extended_flags_internal(name, id, type, types, ntypes, flags);
}

short locatefile_extended_flags_internal(char *name, short *id, t_fourcc *type, const t_fourcc *types,
                                         short ntypes, long flags) {
    if (!name || !name[0]) return 1;
    conform_name(name);
    short fid = 0;
    t_fourcc ft = 0;
    short r = locate_global(name, &fid, &ft, types, ntypes, flags);
    if (r) return r;
    if (id) *id = fid;
    if (type) *type = ft;
    return 0;
}

short locatefile_pathlist(t_pathlist *list, char *name, short *id, t_fourcc *type,
                          const t_fourcc *types, short ntypes) {
    if (!name || !name[0] || !list) return 1;
    SavedName saved(name);
    short fid = 0;
    t_fourcc ft = 0;
    // A path name is always tried. The list itself is skipped in exclusive mode, and no suffix
    // variants are tried.
    if (try_pathname(name, &fid, &ft, types, ntypes) ||
        (!g_exclusive && search_list_folders(list, name, &fid, &ft, types, ntypes, 0, 1, false))) {
        if (id) *id = fid;
        if (type) *type = ft;
        return 0;
    }
    if (g_exclusive) error("%s: no such file in collective", saved.saved.c_str());
    saved.restore();
    return 1;
}

short locatefilelist(char *name, short *id, t_fourcc *type, const t_fourcc *types, short ntypes) {
    if (!name || !name[0]) return 1;
    short fid = 0;
    t_fourcc ft = 0;
    // Resolve is 0, so aliases never match. Neither the fast cache nor the collectives are
    // consulted.
    if (search_list_folders(&g_lists[PATHLIST_DEFAULT], name, &fid, &ft, types, ntypes, 0, 0,
                            false) ||
        search_list_folders(search_list(), name, &fid, &ft, types, ntypes, 0, 0, false)) {
        if (id) *id = fid;
        if (type) *type = ft;
        return 0;
    }
    return 1;
}

short locatefiletype(char *name, short *id, t_fourcc type, t_fourcc creator) {
    if (!name || !name[0] || g_exclusive) return 1;
    const t_fourcc one[1] = {type};
    // A zero type means any type. The creator is checked, and the found type is not passed back.
    short ntypes = type ? 1 : 0;
    short fid = 0;
    t_fourcc ft = 0;
    if (search_list_folders(&g_lists[PATHLIST_DEFAULT], name, &fid, &ft, one, ntypes, creator, 0,
                            false) ||
        search_list_folders(search_list(), name, &fid, &ft, one, ntypes, creator, 0, false)) {
        if (id) *id = fid;
        return 0;
    }
    return 1;
}

short locatefile(char *name, short *id, short *binary) {
    if (!name || !name[0]) return 1;
    if (g_exclusive) {
        error("%s: can't find in collective", name);
        return 1;
    }
    const t_fourcc types[2] = {kTypeBinaryPatcher, kTypeText};
    short fid = 0;
    t_fourcc ft = 0;
    if (search_list_folders(&g_lists[PATHLIST_DEFAULT], name, &fid, &ft, types, 2, 0, 1, false) ||
        search_list_folders(search_list(), name, &fid, &ft, types, 2, 0, 1, false)) {
        if (id) *id = fid;
        // *binary tells the caller whether the binary patcher type or the text type matched.
        if (binary) *binary = ft == kTypeBinaryPatcher;
        return 0;
    }
    return 1;
}

short path_searchkivofile(t_pathlist *list, char *name, short *id, short *binary) {
    if (!list || !name || !name[0]) return 1;
    const t_fourcc types[2] = {kTypeBinaryPatcher, kTypeText};
    short fid = 0;
    t_fourcc ft = 0;
    if (!search_list_folders(list, name, &fid, &ft, types, 2, 0, 1, false)) return 1;
    if (id) *id = fid;
    if (binary) *binary = ft == kTypeBinaryPatcher;
    return 0;
}

short nameinpath(const char *name, short *id) {
    if (!name) return -1;
    // Gives the first search-list folder, in list order, whose own name equals the text.
    for (t_pathlink *n = search_list()->head; n; n = n->next)
        if (folder_named(n->path, name)) {
            if (id) *id = n->path;
            return 0;
        }
    return -1;
}

short path_nameinpath(const char *name, short parent, short *id) {
    if (!name) return -1;
    // The parent itself is checked first. After that come only search-list folders directly below
    // it; a parent of 0 matches top-level nodes.
    if (parent && folder_named(parent, name)) {
        if (id) *id = parent;
        return 0;
    }
    for (t_pathlink *n = search_list()->head; n; n = n->next)
        if (n->parent == static_cast<unsigned short>(parent) && folder_named(n->path, name)) {
            if (id) *id = n->path;
            return 0;
        }
    return -1;
}

short path_sysnameinpath(const char *name, short *id) {
    if (!name || !name[0]) return -1;
    short found = 0;
    // The order is: a child of the support folder, a child of the application folder, a
    // search-list folder inside the support folder's "support" subfolder, and finally any
    // search-list folder of that name.
    short support = path_getsupportpath();
    if (support && path_getpath(support, name, &found) == 0 && found) {
        if (id) *id = found;
        return 0;
    }
    short app = path_getapppath();
    if (app && path_getpath(app, name, &found) == 0 && found) {
        if (id) *id = found;
        return 0;
    }
    short supportsub = 0;
    if (support && path_getpath(support, "support", &supportsub) == 0 && supportsub) {
        for (t_pathlink *n = search_list()->head; n; n = n->next) {
            char own[KIVO_PATH_MAX];
            short parent = 0;
            if (path_getname(n->path, own, &parent) == 0 && parent == supportsub &&
                !std::strcmp(own, name)) {
                if (id) *id = n->path;
                return 0;
            }
        }
    }
    return nameinpath(name, id);
}

void path_printnamed(const char *name) {
    short id = 0;
    if (path_sysnameinpath(name, &id) == 0)
        post(" %s", fullname(id).c_str());
    else
        post(" <no named path>");
}

short path_absolutepath(t_symbol **result, const char *name, const t_fourcc *types,
                        short ntypes) {
    if (!result || !name || !name[0]) return -1;
    char buf[KIVO_PATH_MAX];
    strncpy_zero(buf, name, sizeof buf);
    short id = 0;
    t_fourcc type = 0;
    // The located name may differ from the given one after conforming or a suffix variant, so the
    // full name is built from the buffer.
    if (!locatefile_extended(buf, &id, &type, types, ntypes)) {
        std::string full = fullname(id, buf);
        if (!full.empty()) {
            *result = gensym(full.c_str());
            return 0;
        }
    }
    // Falls back to a search-list folder with that name, then to the text read directly as a path
    // name.
    if (!nameinpath(name, &id)) {
        std::string full = fullname(id);
        if (!full.empty()) {
            *result = gensym(full.c_str());
            return 0;
        }
    }
    char filename[KIVO_FILENAME_MAX];
    if (path_frompathname(name, &id, filename) == 0) {
        char full[KIVO_PATH_MAX];
        if (path_topathname(id, filename, full) == 0) {
            *result = gensym(full);
            return 0;
        }
    }
    return -1;
}

short updatepath_pathhaschanged(char *name, short id) {
    if (!name || !name[0]) return 0;
    char buf[KIVO_PATH_MAX];
    strncpy_zero(buf, name, sizeof buf);
    short found = 0;
    t_fourcc type = 0;
    // Collectives are skipped. A missing file, or the same folder and name, gives 0. Otherwise the
    // new folder's id is returned, including when only the name changed, for example by gaining a
    // suffix.
    if (locatefile_extended_flags(buf, &found, &type, nullptr, 0, LOCATEFILE_SKIP_COLLECTIVES))
        return 0;
    if (found == id && !std::strcmp(buf, name)) return 0;
    return found;
}

void path_setsearchpath(t_object *app, t_symbol *s, long argc, t_atom *argv) {
    (void)app;
    long i = 0;
    long slot = 0; // none given: a free slot
    if (i < argc && atom_gettype(argv + i) == AT_LONG) slot = static_cast<long>(atom_getlong(argv + i++));
    t_symbol *path = (i < argc && atom_gettype(argv + i) == AT_SYM) ? atom_getsym(argv + i++)
                                                                   : gensym("<none>");
    t_symbol *label = (i < argc && atom_gettype(argv + i) == AT_SYM) ? atom_getsym(argv + i) : gensym("<none>");
    short recursive = (s && !std::strcmp(s->name, "setsearchpath_nonrecursive")) ? 0 : 1;
    if (std::strcmp(path->name, "<none>") != 0 &&
        build_from_pathname(pathlist_get(PATHLIST_SEARCH), path->name, recursive) == 0) {
        // A folder on the search path is in the file database too, as one
        // added by path_addpath: the browser finds what it holds.
        short id = 0;
        char filename[KIVO_FILENAME_MAX];
        // Only a path that names a folder is added to the database.
        if (g_files_hooks.db_addfolder && path_frompathname(path->name, &id, filename) == 0 && !filename[0])
            g_files_hooks.db_addfolder(id);
    }
    path_setprefstring(1, slot, path, recursive, label, 0);
}

void path_sethelppath(t_object *app, t_symbol *s, long argc, t_atom *argv) {
    (void)app;
    (void)s;
    if (argc < 1 || atom_gettype(argv) != AT_SYM) return;
    t_symbol *path = atom_getsym(argv);
    if (!std::strcmp(path->name, "<none>")) return;
    // The help path is always built recursively and stored in preference slot 3.
    build_from_pathname(pathlist_get(PATHLIST_HELP), path->name, 1);
    g_helppath = path->name;
    path_setprefstring(3, 0, path, 1, nullptr, 0);
}

void path_setactionpath(t_object *app, t_symbol *s, long argc, t_atom *argv) {
    (void)app;
    (void)s;
    (void)argc;
    (void)argv;
}

// ---- internal

void path_setexclusive(long on) {
    g_exclusive = on != 0;
}

void path_setslowsearch(long on) {
    g_slowsearch = on != 0;
}

long path_getslowsearch(void) {
    return g_slowsearch ? 1 : 0;
}

void path_searchpath_startup(short support, short app, long standalone, short resources) {
    pathlist *search = pathlist_get(PATHLIST_SEARCH);
    if (support) {
        // The support folder is a recursive root node, yet only its package-search subfolders are
        // scanned. They share its root, so removing the support root takes them all.
        append(search, support, support, 0, 1);
        path_addtoskiplist("unibrowser");
        // The skip list applies only to these package scans. It is deleted right afterward, so
        // later builds never consult it.
        g_skiplist_on = true;
        for (const char *folder : kPackageSearchFolders) {
            short sub = 0;
            if (path_getpath(support, folder, &sub) != 0 || !sub) continue;
            if (append(search, sub, support, support, 1)) build_tree(search, sub, support);
        }
        g_skiplist_on = false;
        delete g_skiplist;
        g_skiplist = nullptr;
    }
    // A root application folder is left out entirely. A standalone adds the folder without its
    // subfolders.
    if (app && !path_isroot(app)) path_build(search, app, standalone ? 0 : 1);
    // For a standalone, the resources folder is searched recursively and also becomes the only
    // folder of the support list that exclusive mode uses.
    if (standalone && resources) {
        path_build(search, resources, 1);
        pathlist *supportlist = pathlist_get(PATHLIST_SUPPORT);
        clear(supportlist);
        append(supportlist, resources, resources, 0, 0);
    }
}

void path_list_clear(long which) {
    if (t_pathlist *list = pathlist_get(which)) clear(list);
}

void path_folderchanged(void *arg, short id) {
    (void)arg;
    pathlist *list = search_list();
    const char *native = path_nativefolder(id);
    struct stat st;
    // A folder that no longer resolves to an existing directory is removed, together with
    // everything linked below it.
    if (!native || stat(native, &st) != 0 || !S_ISDIR(st.st_mode)) {
        path_remove(list, id, 1);
        return;
    }
    auto it = list->index.find(id);
    if (it != list->index.end() && it->second->recursive) {
        t_pathlink *self = it->second;
        std::unordered_map<unsigned short, std::vector<t_pathlink *>> children;
        for (t_pathlink *n = list->head; n; n = n->next) {
            // Every mark is cleared first, so only the changed folder's subtree ends up marked.
            n->mark = 0;
            children[n->parent].push_back(n);
        }
        std::vector<t_pathlink *> work{self};
        while (!work.empty()) {
            t_pathlink *n = work.back();
            work.pop_back();
            // An already marked node is skipped, which stops loops in the parent links.
            if (n->mark) continue;
            n->mark = 1;
            auto c = children.find(static_cast<unsigned short>(n->path));
            if (c != children.end())
                for (t_pathlink *k : c->second) work.push_back(k);
        }
        // Walk the folder again: known subfolders lose their mark, new ones
        // join in listing order; whatever stays marked has vanished.
        std::function<void(short)> rescan = [&](short folder) {
            t_folderiterator *fi = path_openfolder(folder);
            if (!fi) return;
            t_fourcc type = 0;
            char name[KIVO_FILENAME_MAX];
            std::vector<std::string> subs;
            while (path_foldernextfile(fi, &type, name, 0))
                if (type == kTypeFolder && name[0] != '.') subs.emplace_back(name);
            path_closefolder(fi);
            for (const std::string &subname : subs) {
                short sub = 0;
                if (path_getpath(folder, subname.c_str(), &sub) != 0 || !sub) continue;
                auto known = list->index.find(sub);
                if (known != list->index.end()) {
                    // An unmarked known folder is either outside this subtree or already visited.
                    // It is left where it is rather than given a new parent.
                    if (!known->second->mark) continue; // not below us, or seen already
                    known->second->mark = 0;
                    rescan(sub);
                } else if (append(list, sub, self->root, folder, 1)) {
                    rescan(sub);
                }
            }
        };
        rescan(id);
        // The changed folder itself is never removed by the sweep.
        self->mark = 0;
        remove_if(list, [](t_pathlink *n) { return n->mark != 0; });
    }
    if (t_pathcache_fast *cache = pathcache_fast_get()) {
        // The cache is refreshed only if the folder is still listed. Removing and re-adding it
        // makes the cache re-read its files, and non-recursive nodes get this refresh too.
        if (list->index.count(id)) {
            pathcache_fast_removefolder(cache, id);
            pathcache_fast_addfolder(cache, id);
        }
    }
}

} // extern "C"
