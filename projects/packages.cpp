/*
 * The package table, its enable list, the sub-folder queries and the
 * package watcher. See projects/packages.h for the roots and invariants.
 *
 * State: the roots (resolved once per process, or after packages_reset),
 * the table, the translation packages, the removed names, the logical-name
 * cache of one build, and the one "packages" object and watcher. Main
 * thread only.
 */
#include "projects/packages.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "kivo/json.h"
#include "prefs/preferences.h"

namespace fs = std::filesystem;

// Zero-initialised, so every hook starts null and each use checks the hook before calling it.
t_packages_app_hooks g_packages_app_hooks = {};

namespace {

// packages_pathtodomain gives domain 4 for this id even when the user folder itself was never
// resolved.
constexpr short kUserRootId = 32767; // the id that stands for the user folder
// Entered into every build under the application root before any folder is scanned. A scanned
// folder of the same name then meets an existing entry in enter_info instead of creating one.
const char *const kBaseNames[] = {"Kivo", "Sonrel", "Voxim", "Kivolink", "Quib"};
// Null-terminated; walks stop at the null. packages_getsearchpaths hands out this array as it is.
// add_to_searchpath and packages_enablepackage_internal put "snippets" in front of it.
const char *kSearchNames[] = {"examples", "extensions", "externals", "patchers", "help", "interfaces",
                              "java-classes", "jsextensions", "jsui", "media", "misc", "docs",
                              "lessons", "clippings", "javascript", "code", "extras", "tours",
                              "object-icons", nullptr};

// Set by packages_initpaths and cleared only by packages_reset, so the roots are resolved once per
// process. A call in safe mode leaves it false, so a later call tries again.
bool s_rootsknown = false;
short s_mvnroot = 0, s_localroot = 0, s_userroot = 0; // 0: not resolved
// The order in which packages_path_build scans roots: application support, then the working
// directory's "packages" (only when it is a different folder), then the user folder.
std::vector<short> s_roots; // scan order
t_dictionary *s_table = nullptr;
t_dictionary *s_translations = nullptr;
std::set<t_symbol *> s_removed;
// Exists only while add_to_searchpath runs; packages_getlogicalname then memoises its answers
// here.
std::unordered_map<t_symbol *, t_symbol *> *s_logical = nullptr;
t_class *s_packages_class = nullptr;
t_object *s_packages = nullptr;
t_class *s_watcher_class = nullptr;
t_object *s_watcher = nullptr;
// One watcher per root present when make_watcher ran. packages_watchers starts and stops them;
// packages_reset frees them.
std::vector<t_filewatcher *> s_filewatchers;
// While non-null, packages_getenable and packages_getactivedomain read this copy instead of
// reopening the preferences file.
t_dictionary *s_buildlist = nullptr; // the enable list, read once per build
bool s_runfolders = true; // off while an installation enables its package

t_symbol *S(const char *s) { return gensym(s); }

bool safemode() { return g_packages_app_hooks.safemode && g_packages_app_hooks.safemode(); }

// An empty string means no id (0) or a failed conversion, and callers treat empty as "no folder".
std::string native_of(short path, const char *name = "") {
    char buf[KIVO_PATH_MAX];
    if (!path || path_toabsolutesystempath(path, name, buf) != 0) return {};
    return buf;
}

bool is_folder(const std::string &p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// 0 when the folder does not exist, so callers can use the id as a truth value.
short folder_id(const std::string &p) { return is_folder(p) ? path_fromnativefolder(p.c_str()) : 0; }

std::string user_folder_native() {
    // XDG_DATA_HOME counts only when it is absolute. Otherwise HOME plus "/.local/share" is used,
    // and with neither set the result is empty.
    const char *xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/') base = xdg;
    else if (const char *home = std::getenv("HOME")) base = std::string(home) + "/.local/share";
    if (base.empty()) return {};
    return base + "/Morvane/Kivo 7/Packages";
}

long getlong(t_dictionary *d, const char *key, long def) {
    // Returns def both when the key is missing and when it cannot be read as a long.
    t_atom_long v = def;
    if (!d || dictionary_getlong(d, S(key), &v)) return def;
    return static_cast<long>(v);
}

std::string getstr(t_dictionary *d, const char *key) {
    // Accepts a symbol or a "string" object. Any other atom type, or a missing key, gives an empty
    // string.
    if (!d || !dictionary_hasentry(d, S(key))) return {};
    t_atom a;
    if (dictionary_getatom(d, S(key), &a)) return {};
    if (atom_gettype(&a) == AT_SYM) return atom_getsym(&a)->name;
    if (atom_gettype(&a) == AT_OBJ && object_classname(atom_getobj(&a)) == S("string"))
        return string_getptr(static_cast<t_string *>(atom_getobj(&a)));
    return {};
}

t_dictionary *getdict(t_dictionary *d, const char *key) {
    t_dictionary *sub = nullptr;
    // Null unless the key holds a dictionary. The result is borrowed from d and is not freed by
    // the caller.
    if (!d || !dictionary_entryisdictionary(d, S(key)) || dictionary_getdictionary(d, S(key), reinterpret_cast<t_object **>(&sub)))
        return nullptr;
    return sub;
}

// A JSON file read into a new dictionary; null when missing or not an
// object.
t_dictionary *read_json(const std::string &native) {
    std::error_code ec;
    // The file is read through a folder id and a bare name, so the folder must be known to the
    // path system. Without that id the result is null even if the file exists.
    if (native.empty() || !fs::is_regular_file(native, ec)) return nullptr;
    const size_t slash = native.rfind('/');
    const short folder = path_fromnativefolder(native.substr(0, slash).c_str());
    if (!folder) return nullptr;
    t_dictionary *d = nullptr;
    if (dictionary_read(native.substr(slash + 1).c_str(), folder, &d) || !d) return nullptr;
    return d;
}

short prefs_folder() {
    short path = 0;
    // The flag 1 passed here is required by preferences_path's contract. A failure or a 0 id both
    // give 0.
    if (preferences_path("", 1, &path) || !path) return 0;
    return path;
}

t_dictionary *read_enablelist() {
    const short p = prefs_folder();
    // The enable list lives in the preferences folder. A null return means no file yet, and every
    // reader then falls back to its default.
    return p ? read_json(native_of(p, "kivopackages.json")) : nullptr;
}

t_dictionary *entry_of(t_dictionary *list, t_symbol *name) {
    // Same contract as getdict, but keyed by symbol. The entry is borrowed from list.
    t_dictionary *sub = nullptr;
    if (!list || !dictionary_entryisdictionary(list, name) ||
        dictionary_getdictionary(list, name, reinterpret_cast<t_object **>(&sub)))
        return nullptr;
    return sub;
}

t_dictionary *table_entry(t_symbol *name) { return entry_of(s_table, name); }

// The first key equal to name without regard to ASCII case.
t_symbol *fold_name(t_dictionary *d, t_symbol *name) {
    // An exact match, or no match at all, returns name unchanged. Otherwise the first key in the
    // dictionary's order that matches without regard to case wins. For example, "mypkg" becomes
    // "MyPkg" when that key exists, which merges differently cased folders into one table entry.
    if (!d || dictionary_hasentry(d, name)) return name;
    long n = 0;
    t_symbol **keys = nullptr;
    t_symbol *out = name;
    if (dictionary_getkeys_ordered(d, &n, &keys) == 0) {
        for (long i = 0; i < n; ++i)
            if (strcasecmp(keys[i]->name, name->name) == 0) {
                out = keys[i];
                break;
            }
        dictionary_freekeys(d, n, keys);
    }
    return out;
}

std::vector<t_symbol *> table_keys() {
    // A copy of the keys, so callers may delete or replace table entries while iterating.
    std::vector<t_symbol *> out;
    long n = 0;
    t_symbol **keys = nullptr;
    if (s_table && dictionary_getkeys_ordered(s_table, &n, &keys) == 0) {
        out.assign(keys, keys + n);
        dictionary_freekeys(s_table, n, keys);
    }
    return out;
}

// ---- versions

struct Version {
    // Missing components stay 0, since sscanf fills only what it parses: "7.1" gives 7, 1, 0.
    long major = 0, minor = 0, rev = 0;
    bool letter = false;
};

bool parse_version(const std::string &s, Version &v) {
    v = Version{};
    // Only a leading digit counts as a version. parse_version returns false otherwise, and callers
    // then treat the version as absent.
    if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    char tail = 0;
    std::sscanf(s.c_str(), "%ld.%ld.%ld%c", &v.major, &v.minor, &v.rev, &tail);
    // A letter right after the third number, or as the last character, marks a pre-release, as in
    // "7.1.0b2" or "7.1b".
    v.letter = std::isalpha(static_cast<unsigned char>(tail)) || std::isalpha(static_cast<unsigned char>(s.back()));
    return true;
}

int versioncmp(const Version &a, const Version &b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.rev != b.rev) return a.rev < b.rev ? -1 : 1;
    // A lettered version sorts before the same numbers without a letter: "7.1.0b" compares less
    // than "7.1.0".
    if (a.letter != b.letter) return a.letter ? -1 : 1;
    return 0;
}

short root_of_domain(long domain) {
    // Domains 1 and 32 both map to the application root and domains 4 and 16 to the user root, so
    // the description looked at may not be in the root where the copy was actually scanned.
    if (domain == 1 || domain == 32) return s_mvnroot;
    if (domain == 4 || domain == 16) return s_userroot;
    return 0;
}

t_dictionary *info_for_domain(t_symbol *name, long domain) {
    const short root = root_of_domain(domain);
    if (!root) return nullptr;
    return read_json(native_of(root) + "/" + name->name + "/package-info.json");
}

// True when the copy in the given domain has a parsable version and this one has none, or when
// both parse and theirs is strictly greater. A missing or unparsable other copy counts as not
// newer.
bool domain_newer(t_symbol *name, long domain, t_dictionary *info) {
    t_dictionary *other = info_for_domain(name, domain);
    if (!other) return false;
    const std::string theirs = getstr(other, "version"), mine = getstr(info, "version");
    object_free(other);
    Version a, b;
    const bool ha = parse_version(theirs, a), hb = parse_version(mine, b);
    if (ha && !hb) return true;
    if (!ha) return false;
    return versioncmp(a, b) > 0;
}

// ---- file lists and the restart test

// A folder's entries sorted by name, folders known from the directory
// entry's type where it is given (a link counts as what it points to).
struct Entry {
    std::string name;
    bool folder = false;
};

// Links are followed (fstatat without AT_SYMLINK_NOFOLLOW), so a link to a folder counts as a
// folder. An unopenable folder returns false with out empty, and callers simply see no entries.
bool list_folder(const std::string &native, std::vector<Entry> &out) {
    out.clear();
    DIR *d = opendir(native.c_str());
    if (!d) return false;
    const int fd = dirfd(d);
    while (dirent *e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        Entry en;
        en.name = e->d_name;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st {};
            en.folder = fstatat(fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        } else {
            en.folder = e->d_type == DT_DIR;
        }
        out.push_back(std::move(en));
    }
    closedir(d);
    // Byte-wise name order makes listings, and therefore file lists, come out the same from one
    // run to the next.
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return true;
}

// Whether a name's type is an external's or a Java archive's: the type
// comes from the suffix alone, so one answer per suffix serves a build.
class RestartTypes {
public:
    bool match(const std::string &name) {
        // Names without a dot never match. The memo key includes the dot, so ".so" and "so" are
        // different keys.
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos) return false;
        const std::string suffix = name.substr(dot);
        auto it = memo_.find(suffix);
        if (it != memo_.end()) return it->second;
        t_fourcc t = 0;
        fileformat_type(name.c_str(), &t);
        const bool yes = t == KIVO_FOURCC('i', 'L', 'a', 'X') || t == KIVO_FOURCC('j', 'a', 'r', ' ');
        memo_.emplace(suffix, yes);
        return yes;
    }

private:
    // One instance lives for one build, or for one packages_needsrestart call, so a new build sees
    // freshly classified suffixes.
    std::unordered_map<std::string, bool> memo_;
};

// Folders deeper than this are not entered (a link to a folder above
// would otherwise be followed for ever).
constexpr int kMaxDepth = 64;

bool holds_type(const std::string &folder, RestartTypes &types, int depth = 0) {
    // Depth counts levels below the starting folder, so at most kMaxDepth + 1 levels are listed.
    if (depth > kMaxDepth) return false;
    std::vector<Entry> items;
    list_folder(folder, items);
    for (const Entry &e : items) {
        if (types.match(e.name)) return true;
        if (e.folder && holds_type(folder + "/" + e.name, types, depth + 1)) return true;
    }
    return false;
}

// Lists a search-path sub-folder (see packages_generatefilelist) and, in
// the same walk, notes whether anything in it is an external or a Java
// archive (packages_needsrestart).
void list_files(const std::string &folder, const std::string &prefix, std::vector<t_atom> &out, bool &restart,
                RestartTypes &types, int depth = 0) {
    // The folder is listed even after restart has become true; only the type checks stop.
    if (depth > kMaxDepth) return;
    std::vector<Entry> items;
    list_folder(folder, items);
    for (const Entry &e : items) {
        if (!restart && types.match(e.name)) restart = true;
        // A folder whose name contains ".kvo" anywhere is treated as a bundle and is not descended
        // into. Every other folder adds its name and a slash to the prefix, as in "sub/file.txt".
        if (e.folder && e.name.find(".kvo") == std::string::npos) {
            list_files(folder + "/" + e.name, prefix + e.name + "/", out, restart, types, depth + 1);
            continue;
        }
        // A bundle-like folder is listed as one file; what it holds still
        // counts for the restart test.
        if (e.folder && !restart) restart = holds_type(folder + "/" + e.name, types, depth + 1);
        // Names of 2048 characters or more, prefix included, are left out of the list but were
        // still counted for the restart test above.
        if (prefix.size() + e.name.size() < 2048) {
            t_atom a;
            atom_setobj(&a, string_new((prefix + e.name).c_str()));
            out.push_back(a);
        }
    }
}

// One walk of a package folder: its file lists (null when it has none) and
// whether it needs a restart to change.
struct PackageWalk {
    t_dictionary *filelist = nullptr;
    bool restart = false;
};

PackageWalk walk_package(short path, RestartTypes &types) {
    // A walk that finds no file in any search sub-folder returns a null filelist, and enter_info
    // and packages_generatefilelist pass that null on.
    PackageWalk w;
    const std::string base = native_of(path);
    if (base.empty()) return w;
    for (const char **n = kSearchNames; *n; ++n) {
        const std::string sub = base + "/" + *n;
        if (!is_folder(sub)) continue;
        std::vector<t_atom> files;
        list_files(sub, "", files, w.restart, types);
        if (files.empty()) continue;
        t_atomarray *arr = atomarray_new(static_cast<long>(files.size()), files.data());
        // The array now owns the string objects and frees them with itself, and the dictionary in
        // turn owns the array.
        atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
        if (!w.filelist) w.filelist = dictionary_new();
        dictionary_appendatomarray(w.filelist, S(*n), &arr->ob);
    }
    return w;
}

// The walks of one build, by package folder: each folder is walked once
// for both its restart test and its file lists. Null outside a build.
struct BuildWalks {
    RestartTypes types;
    // Keyed by folder id, so the restart test in enter_info and the file lists in
    // packages_path_build share one walk per folder.
    std::unordered_map<short, PackageWalk> by_path;
    PackageWalk &of(short path) {
        auto it = by_path.find(path);
        if (it == by_path.end()) it = by_path.emplace(path, walk_package(path, types)).first;
        return it->second;
    }
    // Frees only the lists not handed to the table; packages_path_build nulls each list it moves.
    ~BuildWalks() {
        for (auto &[path, w] : by_path)
            if (w.filelist) object_free(w.filelist);
    }
};
BuildWalks *s_walks = nullptr;

// ---- the build

void enter_info(t_symbol *name, t_dictionary *info, short root) {
    // The order matters here: domain and enable state are attached to info before the comparison,
    // so whichever dictionary wins carries them.
    const long domain = packages_pathtodomain(name, root);
    if (domain == 1 || domain == 32) dictionary_appendlong(info, S("mvninstall"), 1);
    dictionary_appendlong(info, S("domain"), domain);
    dictionary_appendlong(info, S("removable"), domain == 4 ? 1 : 0);
    dictionary_appendlong(info, S("enable"), packages_getenable(name));
    long restart = 0;
    // Packages in the application or local root always need a restart. Others are tested only when
    // their folder id is known, through the build's shared walk if one is running.
    if (domain == 1 || domain == 32) restart = 1;
    else if (dictionary_hasentry(info, S("vol"))) {
        const short vol = static_cast<short>(getlong(info, "vol", 0));
        restart = s_walks ? s_walks->of(vol).restart : packages_needsrestart(vol);
    }
    dictionary_appendlong(info, S("needsrestart"), restart);
    dictionary_appendsym(info, S("type"), S("package"));
    const long active = packages_getactivedomain(name);
    t_dictionary *existing = table_entry(name);
    if (!existing) {
        dictionary_appendlong(info, S("domains"), domain);
        dictionary_appenddictionary(s_table, name, &info->ob);
        return;
    }
    const long D = getlong(existing, "domains", 0);
    const long E = getlong(existing, "domain", -1);
    // An existing entry is kept, only gaining this domain bit, when the application-root copy is
    // newer than this one, or when this domain is not the active one and is above the existing
    // entry's domain. For example, existing domain 1, new domain 4 and active domain 0 give 4 > 1,
    // so the existing entry stays and "domains" becomes 5. With active domain 4 the new copy
    // replaces it.
    if ((domain != 1 && domain != 32 && domain_newer(name, 32, info)) ||
        (E >= 0 && domain != active && domain > E)) {
        dictionary_appendlong(existing, S("domains"), D | domain);
        object_free(info);
        return;
    }
    dictionary_appendlong(info, S("domains"), D | domain);
    // Delete before append so the table holds one entry per name, now carrying the union of the
    // domains seen.
    dictionary_deleteentry(s_table, name);
    dictionary_appenddictionary(s_table, name, &info->ob);
}

void scan_root(short root) {
    // The root's entries are sorted so that, among same-named folders in one root, the first in
    // path order is met first.
    const std::string base = native_of(root);
    if (base.empty()) return;
    std::error_code ec;
    std::vector<fs::directory_entry> items;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) items.push_back(*it);
    std::sort(items.begin(), items.end());
    for (const auto &e : items) {
        const std::string folder = e.path().filename().string();
        // Skips plain files, hidden folders and any folder whose name contains ".kvo".
        if (!e.is_directory(ec) || folder.empty() || folder[0] == '.' || folder.find(".kvo") != std::string::npos)
            continue;
        const short vol = path_fromnativefolder(e.path().c_str());
        if (!vol) continue;
        t_dictionary *info = read_json(e.path().string() + "/package-info.json");
        std::string name = folder;
        const std::string given = getstr(info, "name");
        if (!given.empty()) {
            // A description name that differs from the folder name only in case is silent. A real
            // mismatch is reported, and a second report follows when a package of that name from
            // the same domain is already in the table.
            if (strcasecmp(given.c_str(), folder.c_str()) != 0) {
                cpost("packages: package name (%s) is different from folder name (%s)\n", given.c_str(), folder.c_str());
                t_dictionary *same = table_entry(S(given.c_str()));
                if (same && getlong(same, "domain", -1) == packages_pathtodomain(S(given.c_str()), root))
                    cpost("packages: package of the same name (%s) is already installed\n", given.c_str());
            }
            // The description's name wins over the folder name and is cut to 511 bytes.
            name = given.substr(0, 511);
        }
        t_symbol *sym = fold_name(s_table, S(name.c_str()));
        // A translation package of the same name replaces the scanned description entirely,
        // keeping the translation's own path and vol.
        if (t_dictionary *tr = entry_of(s_translations, sym)) {
            if (info) object_free(info);
            info = dictionary_clone(tr);
        } else {
            if (!info) {
                info = dictionary_new();
                dictionary_appendsym(info, S("name"), sym);
            }
            dictionary_appendstring(info, S("path"), e.path().c_str());
            dictionary_appendlong(info, S("vol"), vol);
        }
        // A refused package is freed here and never reaches the table.
        if (packages_verifyversions(sym, info)) enter_info(sym, info, root);
        else object_free(info);
    }
}

// The package a sub-folder belongs to: the description's name of its
// parent folder, else the parent's own name, confirmed against the table.
t_symbol *package_of_subfolder(const std::string &sub) {
    // Given a sub-folder such as ".../MyPkg/help", the package is taken from ".../MyPkg".
    const fs::path parent = fs::path(sub).parent_path();
    std::string name = parent.filename().string();
    if (t_dictionary *info = read_json(parent.string() + "/package-info.json")) {
        const std::string given = getstr(info, "name");
        if (!given.empty()) name = given;
        object_free(info);
    }
    t_symbol *found = fold_name(s_table, S(name.c_str()));
    if (!table_entry(found)) {
        cpost("packages: unknown package root found: '%s'\n", name.c_str());
        // The empty symbol matches no table entry, so packages_getenable reports its default (1)
        // for it.
        return S("");
    }
    return found;
}

void add_to_searchpath() {
    t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
    s_logical = new std::unordered_map<t_symbol *, t_symbol *>;
    std::vector<const char *> names = {"snippets"};
    for (const char **n = kSearchNames; *n; ++n) names.push_back(*n);
    for (const char *n : names) {
        t_linklist *list = packages_createsubpathlist(n, 0);
        if (!list) continue;
        // Sub-folders come in the order of packages_createsubpathlist, one name at a time, so
        // every package's "help" folders are added together before its "media" folders.
        for (t_atom_long i = 0, c = linklist_getsize(list); i < c; ++i) {
            const short id = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i)));
            t_symbol *pkg = package_of_subfolder(native_of(id));
            if (!packages_getenable(pkg)) continue;
            // Called only to fill the logical-name cache for this pass; the result is unused here.
            packages_getlogicalname(pkg);
            // "snippets" folders are visited so their logical names are computed, but they are
            // never added to the search path.
            if (strcasecmp(n, "snippets") != 0 && search) path_build(search, id, 1);
        }
        object_free(list);
    }
    delete s_logical;
    s_logical = nullptr;
}

void write_enablelist(t_dictionary *d) {
    const short p = prefs_folder();
    if (p) dictionary_write(d, "kivopackages.json", p);
}

// ---- the packages object and the watcher

long packages_getsubpaths(t_object *, t_symbol *, long argc, t_atom *argv, t_atom *rv) {
    // Arguments: the sub-folder name, then an optional flag or path id passed to
    // packages_createsubpathlist as its base. A non-symbol first argument returns -1.
    if (argc < 1 || atom_gettype(argv) != AT_SYM) return -1;
    const short flag = argc > 1 ? static_cast<short>(atom_getlong(argv + 1)) : 0;
    t_linklist *list = packages_createsubpathlist(atom_getsym(argv)->name, flag);
    if (!list) return 0;
    std::vector<t_atom> out;
    for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i) {
        char full[KIVO_PATH_MAX];
        // Ids that cannot be turned into a path name are skipped rather than failing the call.
        if (path_topathname(static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i))), "", full)) continue;
        t_atom a;
        atom_setsym(&a, S(full));
        out.push_back(a);
    }
    object_free(list);
    // rv is set only when at least one path was found; the caller owns the new atom array.
    if (!out.empty() && rv) atom_setobj(rv, atomarray_new(static_cast<long>(out.size()), out.data()));
    return 0;
}

void packagewatcher_filechanged(t_object *) {
    // Any change under a watched root rebuilds the whole table and search path.
    packages_path_build();
    if (g_packages_app_hooks.extras_update) g_packages_app_hooks.extras_update();
}

void make_watcher() {
    if (s_watcher) return;
    if (!s_watcher_class) {
        // The class is made once and survives packages_reset; only the watcher object and its file
        // watchers are freed there.
        s_watcher_class = class_new("packagewatcher", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
        class_addmethod(s_watcher_class, reinterpret_cast<method>(packagewatcher_filechanged), "filechanged", AT_CANT, 0);
        class_register(S("nobox"), s_watcher_class);
    }
    s_watcher = static_cast<t_object *>(object_alloc(s_watcher_class));
    if (!s_watcher) return;
    // Only the roots known at this moment are watched.
    for (short root : s_roots)
        if (t_filewatcher *w = filewatcher_new(s_watcher, root, "")) {
            filewatcher_start(w);
            s_filewatchers.push_back(w);
        }
}

} // namespace

void packages_watchers(long on) {
    for (t_filewatcher *w : s_filewatchers) {
        if (on) filewatcher_start(w);
        else filewatcher_stop(w);
    }
}

extern "C" {

void packages_initpaths(void) {
    // In safe mode neither the packages object nor any root or watcher is set up.
    if (s_rootsknown || safemode()) return;
    s_rootsknown = true;
    if (!s_packages_class) {
        s_packages_class = class_new("packages", nullptr, nullptr, sizeof(t_object), nullptr, 0, 0);
        class_addmethod(s_packages_class, reinterpret_cast<method>(packages_getsubpaths), "getsubpaths", AT_GIMMEBACK, 0);
        class_register(S("nobox"), s_packages_class);
    }
    if (!s_packages) s_packages = static_cast<t_object *>(object_alloc(s_packages_class));
    s_roots.clear();
    const std::string support = native_of(path_getsupportpath());
    // The application-support "packages" folder must exist to become a root; s_mvnroot otherwise
    // stays 0.
    if (short id = support.empty() ? 0 : folder_id(support + "/packages")) {
        s_mvnroot = id;
        s_roots.push_back(id);
    }
    char cwd[KIVO_PATH_MAX];
    if (getcwd(cwd, sizeof cwd))
        if (short id = folder_id(std::string(cwd) + "/packages"))
            if (id != s_mvnroot) {
                s_localroot = id;
                s_roots.push_back(id);
            }
    // The user folder is not created here (make is 0), so a missing user folder adds no root.
    if (short id = packages_userfolder(0)) s_roots.push_back(id);
    make_watcher();
}

// The first success is cached. Later calls, even with make set, return the cached id without
// touching disk.
short packages_userfolder(long make) {
    if (s_userroot) return s_userroot;
    const std::string native = user_folder_native();
    if (native.empty()) return 0;
    std::error_code ec;
    if (make) fs::create_directories(native, ec);
    s_userroot = folder_id(native);
    // With make set after the roots are known, a newly created user folder joins the scan order
    // once.
    if (s_userroot && make && s_rootsknown &&
        std::find(s_roots.begin(), s_roots.end(), s_userroot) == s_roots.end())
        s_roots.push_back(s_userroot);
    return s_userroot;
}

// The translation packages and the registered classes are kept. s_userroot is cleared so the next
// packages_userfolder call resolves the folder again.
void packages_reset(void) {
    s_rootsknown = false;
    s_mvnroot = s_localroot = 0;
    s_userroot = 0;
    s_roots.clear();
    if (s_table) object_free(s_table);
    s_table = nullptr;
    s_removed.clear();
    for (t_filewatcher *w : s_filewatchers) object_free(w);
    s_filewatchers.clear();
    if (s_watcher) object_free(s_watcher);
    s_watcher = nullptr;
    if (s_packages) object_free(s_packages);
    s_packages = nullptr;
}

// A build replaces the table wholesale: base names first, then every root in order, then
// translations not yet present, then removed names are dropped. The previous table is freed only
// after the new one is filled.
void packages_path_build(void) {
    if (safemode()) return;
    t_dictionary *old = s_table;
    packages_initpaths();
    s_table = dictionary_new();
    // Lives until this function returns. s_walks points at it only while enter_info may run.
    BuildWalks walks;
    s_walks = &walks;
    // One build asks the enable list about every package many times; the
    // file does not change under it.
    s_buildlist = read_enablelist();
    if (!s_buildlist) s_buildlist = dictionary_new();
    for (const char *b : kBaseNames) {
        t_dictionary *info = dictionary_new();
        dictionary_appendsym(info, S("name"), S(b));
        enter_info(S(b), info, s_mvnroot);
    }
    for (short root : s_roots) scan_root(root);
    if (s_translations)
        for (t_symbol *k : [] {
                 std::vector<t_symbol *> out;
                 long n = 0;
                 t_symbol **keys = nullptr;
                 if (dictionary_getkeys_ordered(s_translations, &n, &keys) == 0) {
                     out.assign(keys, keys + n);
                     dictionary_freekeys(s_translations, n, keys);
                 }
                 return out;
             }())
            if (!table_entry(k)) enter_info(k, dictionary_clone(entry_of(s_translations, k)), 0);
    // Removed packages stay out of every build until packages_forget_removed is called for them.
    for (t_symbol *r : s_removed) dictionary_deleteentry(s_table, r);
    if (old) object_free(old);
    for (t_symbol *k : table_keys()) {
        t_dictionary *info = table_entry(k);
        if (!info || !dictionary_hasentry(info, S("vol"))) continue;
        PackageWalk &w = walks.of(static_cast<short>(getlong(info, "vol", 0)));
        if (t_dictionary *fl = w.filelist) {
            // Nulling the walk's pointer hands ownership to the table, so ~BuildWalks does not
            // free a list that is still in use.
            w.filelist = nullptr; // the table's now
            dictionary_appenddictionary(info, S("filelist"), &fl->ob);
        }
    }
    s_walks = nullptr;
    // s_buildlist is still set here, so add_to_searchpath's many enable queries read the cached
    // list.
    add_to_searchpath();
    object_free(s_buildlist);
    s_buildlist = nullptr;
}

void packages_rebuild(long) {
    packages_path_build();
    if (g_packages_app_hooks.extras_update) g_packages_app_hooks.extras_update();
}

t_dictionary *packages_gettable(void) { return s_table; }

// The result is a list of path ids, never null unless allocation fails. The caller frees it.
t_linklist *packages_createsubpathlist(const char *foldername, short base) {
    t_linklist *list = linklist_new();
    if (!list) return nullptr;
    linklist_flags(list, LINKLIST_FLAG_NOFREE); // path ids, not objects
    // In safe mode the list comes back empty.
    if (safemode()) return list;
    // The first query builds the table on demand.
    if (!s_table) packages_path_build();
    auto add = [&](short id) {
        if (!id) return;
        void *item = reinterpret_cast<void *>(static_cast<t_ptr_int>(id));
        // Linear duplicate check: an id is listed once, in the order first seen.
        for (t_atom_long i = 0, n = linklist_getsize(list); i < n; ++i)
            if (linklist_getindex(list, i) == item) return;
        linklist_append(list, item);
    };
    const std::string name = foldername ? foldername : "";
    if (base < 0) {
        // A negative base is added as a path id in its own right. A positive base asks for the
        // named folder itself: the support path for ".", otherwise the folder path_sysnameinpath
        // finds.
        add(base);
    } else if (base > 0) {
        short id = 0;
        if (name == ".") add(path_getsupportpath());
        else if (path_sysnameinpath(name.c_str(), &id) == 0) add(id);
    }
    // With no name, only the base part above is returned.
    if (!s_table || name.empty()) return list;
    for (t_symbol *k : table_keys()) {
        t_dictionary *info = table_entry(k);
        const short vol = static_cast<short>(getlong(info, "vol", 0));
        if (!vol || !packages_getenable(k)) continue;
        // "." asks for each enabled package's own folder rather than for a sub-folder.
        if (name == ".") {
            add(vol);
            continue;
        }
        const std::string folder = native_of(vol);
        std::vector<Entry> items;
        list_folder(folder, items);
        // Sub-folder names match without regard to case, so "Help" is found for "help".
        for (const Entry &e : items)
            if (e.folder && strcasecmp(e.name.c_str(), name.c_str()) == 0)
                add(path_fromnativefolder((folder + "/" + e.name).c_str()));
    }
    return list;
}

short packages_getpackagepath(const char *name) {
    if (!name || !s_table) return 0;
    // The lookup is exact and case-sensitive. An unknown name, or one without "vol" such as a base
    // name, gives 0.
    return static_cast<short>(getlong(table_entry(S(name)), "vol", 0));
}

const char **packages_getsearchpaths(void) { return kSearchNames; }

long packages_getenable(t_symbol *name) {
    // An absent list or entry means enabled (1), and the active domain defaults to 0.
    if (s_buildlist) return getlong(entry_of(s_buildlist, name), "enable", 1);
    t_dictionary *list = read_enablelist();
    const long v = getlong(entry_of(list, name), "enable", 1);
    if (list) object_free(list);
    return v;
}

long packages_getactivedomain(t_symbol *name) {
    if (s_buildlist) return getlong(entry_of(s_buildlist, name), "domain", 0);
    t_dictionary *list = read_enablelist();
    const long v = getlong(entry_of(list, name), "domain", 0);
    if (list) object_free(list);
    return v;
}

long packages_pathtodomain(t_symbol *name, short root) {
    // The base packages are entered under the application's root even when
    // it did not resolve (0).
    if (!root && !s_mvnroot)
        for (const char *b : kBaseNames)
            if (name && std::strcmp(name->name, b) == 0) return 1;
    // Both the application root and the local root give domain 32, except base names, which give
    // 1. Any other root gives 0 unless it is the user folder.
    if (root && (root == s_mvnroot || root == s_localroot)) {
        for (const char *b : kBaseNames)
            if (name && std::strcmp(name->name, b) == 0) return 1;
        return 32;
    }
    if (root == kUserRootId || (root && root == s_userroot)) return 4;
    return 0;
}

long packages_verifyversions(t_symbol *name, t_dictionary *info) {
    const char *n = name ? name->name : "";
    // A description without "os" passes the platform checks entirely. One with "os" must carry a
    // "linux" sub-dictionary or the package is refused.
    t_dictionary *os = getdict(info, "os");
    t_dictionary *platform = nullptr;
    if (dictionary_hasentry(info, S("os"))) {
        platform = getdict(os, "linux");
        if (!platform) {
            warn("Could not load package '%s', unsupported platform '%s'.", n, "linux");
            return 0;
        }
    }
    const short v = kivoversion();
    // The program version packs one hex digit per component, so 0x712 reads as 7.1.2. Versions
    // with a component above 15 cannot be represented this way.
    const Version prog{(v >> 8) & 0xf, (v >> 4) & 0xf, v & 0xf, false};
    Version want;
    // The bounds are compared without their letter flag, so "7.1.0b" as a minimum means 7.1.0.
    if (parse_version(getstr(info, "kivo_version_min"), want) && versioncmp(prog, Version{want.major, want.minor, want.rev}) < 0) {
        warn("Could not load package '%s', your version of Kivo is outdated. Kivo %d.%d.%d or higher required.", n,
             static_cast<int>(want.major), static_cast<int>(want.minor), static_cast<int>(want.rev));
        return 0;
    }
    // Exceeding the maximum only warns; the package still loads.
    if (parse_version(getstr(info, "kivo_version_max"), want) && versioncmp(prog, Version{want.major, want.minor, want.rev}) > 0)
        warn("Your version of Kivo is newer than package '%s's listed maximum version (Kivo %d.%d.%d). Loading anyway.", n,
             static_cast<int>(want.major), static_cast<int>(want.minor), static_cast<int>(want.rev));
    if (platform) {
        const std::string minos = getstr(platform, "min_version");
        Version osv;
        // An empty minimum, "none", an unparsable value or major version 0 all skip the OS check.
        if (!minos.empty() && minos != "none" && parse_version(minos, osv) && osv.major != 0) {
            long maj = 0, min = 0, rev = 0;
            sysinfo_getosversion(&maj, &min, &rev);
            if (versioncmp(Version{maj, min, rev}, Version{osv.major, osv.minor, osv.rev}) < 0) {
                warn("Could not load package '%s', OS version unsupported.", n);
                return 0;
            }
        }
        if (dictionary_hasentry(platform, S("platform"))) {
            long ac = 0;
            t_atom *av = nullptr;
            bool x64 = false;
            // A "platform" entry that is present but lists no "x64" symbol refuses the package.
            if (dictionary_getatoms(platform, S("platform"), &ac, &av) == 0)
                for (long i = 0; i < ac; ++i)
                    if (atom_gettype(av + i) == AT_SYM && atom_getsym(av + i) == S("x64")) x64 = true;
            if (!x64) {
                warn("Could not load package '%s', %s architecture unsupported.", n, "64-bit");
                return 0;
            }
        }
    }
    return 1;
}

t_dictionary *packages_generatefilelist(short path) {
    // A fresh suffix memo and no build cache, so this always walks the folder again. The caller
    // owns the returned dictionary, which may be null.
    RestartTypes types;
    return walk_package(path, types).filelist;
}

t_dictionary *packages_cloneinfo(long publiconly) {
    if (!s_table) return nullptr;
    // Always a copy; with publiconly, each entry keeps only the listed keys. The caller frees the
    // result.
    t_dictionary *out = dictionary_clone(s_table);
    if (!out || !publiconly) return out;
    static const char *keep[] = {"name", "author", "description", "version", "domain", "os", "displayname", "domains",
                                 "kivo_version_min", "kivo_version_max", "website", "homepatcher", "extends",
                                 "extensible"};
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(out, &n, &keys) == 0) {
        for (long i = 0; i < n; ++i) {
            t_dictionary *info = entry_of(out, keys[i]);
            if (!info) continue;
            long m = 0;
            t_symbol **ik = nullptr;
            if (dictionary_getkeys_ordered(info, &m, &ik)) continue;
            for (long j = 0; j < m; ++j)
                if (std::none_of(std::begin(keep), std::end(keep), [&](const char *k) { return ik[j] == S(k); }))
                    dictionary_deleteentry(info, ik[j]);
            dictionary_freekeys(info, m, ik);
        }
        dictionary_freekeys(out, n, keys);
    }
    return out;
}

t_symbol *packages_getlogicalname(t_symbol *name) {
    if (!name) return name;
    if (s_logical) {
        auto it = s_logical->find(name);
        if (it != s_logical->end()) return it->second;
    }
    t_symbol *out = name;
    // A package "extends" another only if that package is in the table and marks itself
    // "extensible". Otherwise the name maps to itself.
    const std::string ext = getstr(table_entry(name), "extends");
    if (!ext.empty()) {
        t_dictionary *other = table_entry(S(ext.c_str()));
        if (other && getlong(other, "extensible", 0)) out = S(ext.c_str());
    }
    if (s_logical) (*s_logical)[name] = out;
    return out;
}

t_dictionary *packages_getserverpackages(void) { return nullptr; }

void packages_removepackage_infodict(t_symbol *name) {
    if (!name) return;
    // Passing state -1 deletes the enable-list entry and takes the package's folders off the
    // search path before it leaves the table.
    packages_enablepackage_internal(name, -1, 0);
    s_removed.insert(name);
    if (s_table) dictionary_deleteentry(s_table, name);
}

void packages_forget_removed(t_symbol *name) { s_removed.erase(name); }

void packages_runfolders(long on) { s_runfolders = on != 0; }

void packages_settranslation(const char *, const char *folder) {
    // Only the first call with an existing "packages" folder takes effect; the first argument is
    // not used. Translations are keyed by folder name, not by the description's name.
    if (s_translations || !folder) return;
    const std::string base = std::string(folder) + "/packages";
    if (!is_folder(base)) return;
    s_translations = dictionary_new();
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        const std::string n = it->path().filename().string();
        t_dictionary *info = read_json(it->path().string() + "/package-info.json");
        if (!info) {
            info = dictionary_new();
            dictionary_appendsym(info, S("name"), S(n.c_str()));
        }
        dictionary_appendstring(info, S("path"), it->path().c_str());
        dictionary_appendlong(info, S("vol"), path_fromnativefolder(it->path().c_str()));
        dictionary_appenddictionary(s_translations, S(n.c_str()), &info->ob);
    }
}

// ---- enable state

void packages_enablepackage_internal(t_symbol *name, long state, long notify) {
    if (!name) return;
    // The folder id is taken before anything changes, so the search-path removal below still knows
    // where the package was.
    const short before = packages_getpackagepath(name->name);
    t_dictionary *list = read_enablelist();
    if (!list) list = dictionary_new();
    if (state == -1) {
        dictionary_deleteentry(list, name);
    } else {
        t_dictionary *e = entry_of(list, name);
        if (!e) {
            e = dictionary_new();
            dictionary_appenddictionary(list, name, &e->ob);
        }
        // Any state other than 1 or -1 is stored as disabled.
        dictionary_appendlong(e, S("enable"), state == 1 ? 1 : 0);
    }
    write_enablelist(list);
    object_free(list);
    // state -1 also marks the current table entry as disabled.
    if (t_dictionary *info = table_entry(name)) dictionary_appendlong(info, S("enable"), state == 1 ? 1 : 0);
    // Enabling rebuilds the table. After that, the package's "init" folder is loaded through the
    // startup hook, and its "extensions" folder too unless the program is still starting up; both
    // are skipped while run folders are off.
    if (state == 1) {
        packages_rebuild(notify);
        const short vol = packages_getpackagepath(name->name);
        if (vol && s_runfolders && g_packages_app_hooks.startup_doload) {
            const std::string pkg = native_of(vol);
            if (short init = folder_id(pkg + "/init")) g_packages_app_hooks.startup_doload(init);
            if (!packages_startingup())
                if (short ext = folder_id(pkg + "/extensions")) g_packages_app_hooks.startup_doload(ext);
        }
        return;
    }
    // Disabling or removing takes the package's snippets and search sub-folders off the search
    // path; the table is not rebuilt.
    if (before) {
        t_pathlist *search = pathlist_get(PATHLIST_SEARCH);
        const std::string pkg = native_of(before);
        std::vector<const char *> names = {"snippets"};
        for (const char **n = kSearchNames; *n; ++n) names.push_back(*n);
        for (const char *n : names)
            if (short id = folder_id(pkg + "/" + n))
                if (search) path_remove(search, id, 1);
    }
}

long packages_setactivedomain(t_symbol *name, long domain) {
    t_dictionary *list = read_enablelist();
    if (!list) list = dictionary_new();
    // -1 only when no dictionary can be made at all.
    if (!list) return -1;
    t_dictionary *e = entry_of(list, name);
    if (!e) {
        e = dictionary_new();
        dictionary_appenddictionary(list, name, &e->ob);
    }
    dictionary_appendlong(e, S("domain"), domain);
    write_enablelist(list);
    object_free(list);
    const short vol = packages_getpackagepath(name->name);
    // A package that holds externals or Java archives returns 1 after the choice is saved, without
    // applying it. The change then takes effect at the next start.
    if (vol && packages_needsrestart(vol) && !packages_startingup()) return 1;
    if (t_dictionary *info = table_entry(name)) dictionary_appendlong(info, S("domain"), domain);
    // Disabling and then enabling removes the old folders from the search path, then rebuilds and
    // runs the package's folders under the new domain.
    packages_enablepackage_internal(name, 0, 0);
    packages_enablepackage_internal(name, 1, 0);
    return 0;
}

long packages_needsrestart(short path) {
    // Each call walks the search sub-folders afresh and stops at the first match.
    if (!path) return 0;
    const std::string base = native_of(path);
    RestartTypes types;
    for (const char **n = kSearchNames; *n; ++n)
        if (is_folder(base + "/" + *n) && holds_type(base + "/" + *n, types)) return 1;
    return 0;
}

long packages_containslesson(short path) {
    // Only direct entries of "lessons" are checked, typed by file name alone.
    const std::string dir = native_of(path) + "/lessons";
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        t_fourcc t = 0;
        fileformat_type(it->path().filename().c_str(), &t);
        if (t == KIVO_FOURCC('k', 'L', 's', 'n')) return 1;
    }
    return 0;
}

// Always returns 0. With contents, the caller owns the dictionary and every record in it, since
// the dictionary holds them with NOFREE. With listout, the caller owns the list.
t_kivo_err packages_getsubpathcontents(const char *name, const char *extension, short pathorflag, t_linklist **listout,
                                       t_dictionary **contents) {
    t_linklist *list = packages_createsubpathlist(name, pathorflag);
    std::vector<std::pair<t_symbol *, t_package_subpath_entry *>> found;
    const std::string ext = extension ? extension : "";
    for (t_atom_long i = 0, n = list ? linklist_getsize(list) : 0; i < n; ++i) {
        const short id = static_cast<short>(reinterpret_cast<t_ptr_int>(linklist_getindex(list, i)));
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(native_of(id), ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string &f : names) {
            const size_t dot = f.rfind('.');
            // The extension is matched with its dot, so extension must include it: "a.txt" matches
            // ".txt" and gives the key "a".
            if (dot == std::string::npos || f.substr(dot) != ext) continue;
            t_symbol *key = S(f.substr(0, dot).c_str());
            // Names are unique across all folders. The first folder in list order wins, and each
            // later duplicate is warned about and skipped.
            if (std::any_of(found.begin(), found.end(), [&](auto &p) { return p.first == key; })) {
                warn("multiple %s files named '%s', only the first one will be used", name, key->name);
                continue;
            }
            auto *rec = reinterpret_cast<t_package_subpath_entry *>(sysmem_newptrclear(sizeof(t_package_subpath_entry)));
            rec->filename = S(f.c_str());
            rec->name = key;
            rec->path = id;
            found.emplace_back(key, rec);
        }
    }
    if (contents) {
        // Only the first character, lower-cased, is compared. The stable sort keeps the folder and
        // name order among entries that share it.
        std::stable_sort(found.begin(), found.end(), [](auto &a, auto &b) {
            return std::tolower(static_cast<unsigned char>(a.second->filename->name[0])) <
                   std::tolower(static_cast<unsigned char>(b.second->filename->name[0]));
        });
        t_dictionary *d = dictionary_new();
        for (auto &p : found) dictionary_appendobject_flags(d, p.first, reinterpret_cast<t_object *>(p.second), DICTIONARY_ENTRY_FLAG_NOFREE);
        *contents = d;
    } else {
        for (auto &p : found) sysmem_freeptr(p.second);
    }
    if (listout) *listout = list;
    else if (list) object_free(list);
    return 0;
}

} // extern "C"
