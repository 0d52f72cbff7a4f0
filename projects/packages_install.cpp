/*
 * Installing ".kivopack" archives into the user package folder, removing
 * packages, the operations scheduled for the next start
 * ("packages_install/packages_install.json" in the preferences folder) and
 * the modified-since-installation test.
 *
 * Nothing from a package runs here: its "init" and "extensions" folders
 * run at the next start or when the user enables it. An installation over
 * an existing package is refused before that package is touched. A
 * schedule is reported only once it was written.
 *
 * State: the start-up flag (true until packages_startup has run). Main
 * thread only.
 */
#include <sys/stat.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "kivo/kivo.h"
#include "kivo/json.h"
#include "prefs/preferences.h"
#include "projects/packages.h"
#include "files/path_internal.h"

namespace fs = std::filesystem;

namespace {

// Installs package archives into the user package folder, removes installed packages and carries
// out the operations put off to the next start. packages_unpack reads the archive's entry list and
// its package-info.json through the kivozlib component to learn the package name. It then either
// schedules the archive, when an installed package of that name needs a restart, or unpacks it
// into a staging folder and renames it into place. packages_removepackage deletes a package folder
// or schedules its removal, and packages_startup carries out the schedule. While s_startingup is
// true, which is until packages_startup ends, both act at once instead of scheduling again.
bool s_startingup = true;
// Added to Unix seconds both when stamping the install date and when reading file times, so that
// packages_ismodified compares the two on one count.
constexpr int64_t kUnixTo1904 = 2082844800;

t_symbol *S(const char *s) { return gensym(s); }

// Absolute system path of a folder id, or of name inside it. It is empty for id 0 or when the
// conversion fails, and callers test for that before use.
std::string native_of(short path, const char *name = "") {
    char buf[KIVO_PATH_MAX];
    if (!path || path_toabsolutesystempath(path, name, buf) != 0) return {};
    return buf;
}

// Falls back to def when the dictionary is null or has no such entry; used for "vol",
// "installdate", "mvninstall" and "removable".
long getlong(t_dictionary *d, const char *key, long def) {
    t_atom_long v = def;
    if (!d || dictionary_getlong(d, S(key), &v)) return def;
    return static_cast<long>(v);
}

// The part before the last '/' becomes a folder id and the rest the file name. The result is null
// when there is no regular file there, the folder has no id or reading fails; the caller frees the
// dictionary.
t_dictionary *read_json_native(const std::string &native) {
    std::error_code ec;
    if (!fs::is_regular_file(native, ec)) return nullptr;
    const size_t slash = native.rfind('/');
    const short folder = path_fromnativefolder(native.substr(0, slash).c_str());
    t_dictionary *d = nullptr;
    if (!folder || dictionary_read(native.substr(slash + 1).c_str(), folder, &d) || !d) return nullptr;
    return d;
}

// Splits the path like read_json_native; false when the folder has no id or the write fails.
bool write_json_native(t_dictionary *d, const std::string &native) {
    const size_t slash = native.rfind('/');
    const short folder = path_fromnativefolder(native.substr(0, slash).c_str());
    return folder && dictionary_write(d, native.substr(slash + 1).c_str(), folder) == 0;
}

// The install folder in the preferences folder, made when missing.
std::string install_folder(bool make) {
    short prefs = 0;
    // Empty when the preferences folder can't be found, or when the install folder is absent (make
    // false) or could not be made.
    if (preferences_path("", 1, &prefs) || !prefs) return {};
    const std::string dir = native_of(prefs) + "/packages_install";
    std::error_code ec;
    if (make) fs::create_directories(dir, ec);
    return fs::is_directory(dir, ec) ? dir : std::string();
}

// Appends a string to "install" or "remove" of the schedule; true when the
// schedule was written.
bool schedule(const char *key, const std::string &value) {
    const std::string dir = install_folder(true);
    if (dir.empty()) return false;
    const std::string file = dir + "/packages_install.json";
    // A missing or unreadable schedule starts as an empty dictionary. The old list under key is
    // copied, the value is appended and the whole list is stored again. Example: install
    // ["a.kivopack"] plus "b.kivopack" gives both, in that order; a value already listed is
    // appended a second time.
    t_dictionary *d = read_json_native(file);
    if (!d) d = dictionary_new();
    long ac = 0;
    t_atom *av = nullptr;
    std::vector<t_atom> items;
    if (dictionary_getatoms(d, S(key), &ac, &av) == 0)
        for (long i = 0; i < ac; ++i) items.push_back(av[i]);
    t_atom a;
    atom_setsym(&a, S(value.c_str()));
    items.push_back(a);
    dictionary_appendatoms(d, S(key), static_cast<long>(items.size()), items.data());
    const bool ok = write_json_native(d, file);
    object_free(d);
    return ok;
}

// A number or any other atom gives an empty string, which callers treat as no name.
std::string strings_of(t_atom *a) {
    if (atom_gettype(a) == AT_SYM) return atom_getsym(a)->name;
    if (atom_gettype(a) == AT_OBJ && object_classname(atom_getobj(a)) == S("string"))
        return string_getptr(static_cast<t_string *>(atom_getobj(a)));
    return {};
}

// A package name is one plain component.
bool plain_name(const std::string &n) {
    // Joined to the user folder, a name that passes gives a folder directly inside it: "Foo"
    // passes, while "..", "a/b", "a\b" and names of 512 characters or more fail.
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\\') == std::string::npos && n.size() < 512;
}

// The local time is written as abbreviated month, day, year, hour and minute, with every space and
// punctuation mark turned into '_'. The whole name is cut to 511 characters.
std::string backup_name(const std::string &pkg) {
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%b %e, %Y %H:%M", &tm);
    std::string d = date;
    for (char &c : d)
        if (std::isspace(static_cast<unsigned char>(c)) || std::ispunct(static_cast<unsigned char>(c))) c = '_';
    return (pkg + "_" + d).substr(0, 511);
}

// Zips the package folder into "Packages (removed)" beside the user
// folder (or the desktop) and deletes it; 0, or -1 (the folder then moves
// to the desktop).
long backup(const std::string &folder, const std::string &pkg) {
    t_object *zip = static_cast<t_object *>(object_new(S("nobox"), S("kivozlib")));
    // With no zip component, the folder stays where it is and -1 comes back.
    if (!zip) return -1;
    std::error_code ec;
    // The archive folder sits beside the user package folder; the desktop takes its place only
    // when that folder can't be made.
    std::string dir = fs::path(native_of(packages_userfolder(0))).parent_path().string() + "/Packages (removed)";
    fs::create_directories(dir, ec);
    if (ec) dir = native_of(path_desktopfolder());
    const std::string archive = dir + "/" + backup_name(pkg);
    long r = reinterpret_cast<t_atom_long>(
        object_method(zip, S("zipext"), folder.c_str(), archive.c_str(), ".kivopack"));
    object_free(zip);
    // The package folder is deleted only once the archive was written.
    if (r == 0) {
        fs::remove_all(folder, ec);
        return 0;
    }
    fs::rename(folder, native_of(path_desktopfolder()) + "/" + fs::path(folder).filename().string(), ec);
    return -1;
}

// A missing info file is left alone and a failed write is ignored. packages_ismodified then
// answers 0 for lack of "installdate", and a later replace backs the package up instead of
// deleting it.
void stamp(const std::string &pkgfolder) {
    const std::string file = pkgfolder + "/package-info.json";
    t_dictionary *d = read_json_native(file);
    if (!d) return;
    dictionary_appendlong(d, S("mvninstall"), 1);
    const std::time_t now = std::time(nullptr);
    dictionary_appendlong(d, S("installdate"), static_cast<t_atom_long>(now + kUnixTo1904));
    write_json_native(d, file);
    object_free(d);
}

// Walks depth first: a subfolder's contents are searched before the subfolder's own time is
// compared. The first entry newer than limit is posted and ends the walk. Entries that can't be
// examined are skipped, and a listing error ends that folder's listing.
bool modified_iter(const fs::path &folder, int64_t limit) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st;
        if (::stat(it->path().c_str(), &st)) continue;
        const int64_t mod = static_cast<int64_t>(st.st_mtime) + kUnixTo1904;
        const bool dir = S_ISDIR(st.st_mode);
        if (dir && modified_iter(it->path(), limit)) return true;
        if (mod > limit) {
            cpost("Modified %s %s found (mod: %llu, install: %llu\n", dir ? "folder" : "file",
                  it->path().filename().c_str(), static_cast<unsigned long long>(mod),
                  static_cast<unsigned long long>(limit));
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" {

// In safe mode packages_startup returns before clearing the flag, so it stays 1 for the whole run.
long packages_startingup(void) { return s_startingup ? 1 : 0; }

// Answers 0 for a name missing from the table, or for a package without "installdate" or without a
// folder id.
long packages_ismodified(t_symbol *name) {
    t_dictionary *table = packages_gettable();
    t_dictionary *info = nullptr;
    if (!table || !name || dictionary_getdictionary(table, name, reinterpret_cast<t_object **>(&info)) || !info)
        return 0;
    if (!dictionary_hasentry(info, S("installdate"))) return 0;
    const short vol = static_cast<short>(getlong(info, "vol", 0));
    if (!vol) return 0;
    // The limit is five seconds past the install date, so files written during the installation,
    // such as package-info.json rewritten by stamp, don't count. Example: installdate 1000 gives
    // limit 1005; a file dated 1005 passes, one dated 1006 counts as modified.
    return modified_iter(native_of(vol), getlong(info, "installdate", 0) + 5) ? 1 : 0;
}

// replace allows going over an installed package of the same name. dostamp marks the result as
// installed by the program and keeps a copy of the archive in the user folder.
long packages_unpack(const char *filename, short path, long replace, long dostamp) {
    t_object *zip = static_cast<t_object *>(object_new(S("nobox"), S("kivozlib")));
    if (!zip) return -1;
    char archive[KIVO_PATH_MAX];
    if (!filename || path_topathname(path, filename, archive) || !archive[0]) {
        object_free(zip);
        return -1;
    }
    const std::string archivenative = native_of(path, filename);
    long result = -1;
    t_atomarray *list = static_cast<t_atomarray *>(object_method(zip, S("getfilelist"), archivenative.c_str()));
    t_dictionary *desc = nullptr;
    std::string top, descpath;
    long ac = 0;
    t_atom *av = nullptr;
    if (list) atomarray_getatoms(list, &ac, &av);
    // top is the first entry ending in '/', ':' or '\', without that separator; the scan stops at
    // the first entry containing "package-info.json". Example: "Foo/" then "Foo/package-info.json"
    // gives top "Foo"; an info file at the archive's root gives descpath "package-info.json".
    for (long i = 0; i < ac; ++i) {
        const std::string e = strings_of(av + i);
        const char last = e.empty() ? 0 : e.back();
        if (top.empty() && (last == '/' || last == ':' || last == '\\')) top = e.substr(0, std::min<size_t>(e.size() - 1, 511));
        if (e.find("package-info.json") != std::string::npos) {
            descpath = e;
            break;
        }
    }
    std::string pkgname;
    if (!descpath.empty()) {
        char *data = nullptr;
        t_ptr_size count = 0;
        // getfiledata reports success by answering null with data set. Only a parsed dictionary is
        // kept as desc; anything else that was parsed is freed.
        if (object_method(zip, S("getfiledata"), archivenative.c_str(), descpath.c_str(), &data, &count) == nullptr &&
            data) {
            t_atom parsed;
            atom_setobj(&parsed, nullptr);
            t_jsonreader *reader = jsonreader_new();
            std::string text(data, count);
            if (reader && jsonreader_parse(reader, text.c_str(), &parsed) == 0 && atom_gettype(&parsed) == AT_OBJ &&
                object_classname(atom_getobj(&parsed)) == S("dictionary"))
                desc = static_cast<t_dictionary *>(atom_getobj(&parsed));
            else if (atom_gettype(&parsed) == AT_OBJ && atom_getobj(&parsed))
                object_free(atom_getobj(&parsed));
            if (reader) jsonreader_free(reader);
            sysmem_freeptr(data);
        }
        if (desc) {
            t_symbol *n = nullptr;
            t_atom a;
            // A missing, empty or non-plain name leaves pkgname empty, so nothing is installed and
            // -1 comes back.
            if (dictionary_getatom(desc, S("name"), &a) == 0) {
                if (atom_gettype(&a) == AT_SYM) pkgname = atom_getsym(&a)->name;
                else pkgname = strings_of(&a);
            }
            (void)n;
            if (pkgname.empty()) cpost("package installer: package-info.json is missing package name. Can't extract.\n");
            else if (!plain_name(pkgname)) {
                error("%s: can't install: the package name '%s' is not a plain folder name", filename, pkgname.c_str());
                pkgname.clear();
            }
        }
    }
    t_symbol *name = pkgname.empty() ? nullptr : S(pkgname.c_str());
    t_dictionary *table = packages_gettable();
    t_dictionary *installed = nullptr;
    // oldvol is the installed package's folder id, or 0 when no package of that name is in the
    // table.
    if (name && table) dictionary_getdictionary(table, name, reinterpret_cast<t_object **>(&installed));
    const short oldvol = installed ? static_cast<short>(getlong(installed, "vol", 0)) : 0;
    if (!name) {
        // nothing to install
    } else if (oldvol && !replace) {
        // Refused before the installed package is touched: it stays as it was.
        error("%s: can't install: a package named '%s' is installed already", filename, pkgname.c_str());
    } else {
        // Both facts are read before the old package is disabled or touched; together they decide
        // below between deleting it and backing it up.
        const bool byprogram = installed && getlong(installed, "mvninstall", 0);
        const bool changed = installed && packages_ismodified(name);
        if (installed) packages_enablepackage_internal(name, 0, 0);
        // This branch never runs at start-up, so scheduled archives are unpacked at once. The
        // archive is copied into the install folder, unless it already lies there, and only its
        // file name is scheduled.
        if (!s_startingup && oldvol && packages_needsrestart(oldvol)) {
            const std::string dir = install_folder(true);
            const std::string base = fs::path(archivenative).filename().string();
            std::error_code ec;
            if (!dir.empty() && fs::path(archivenative).parent_path() != fs::path(dir))
                fs::copy_file(archivenative, dir + "/" + base, fs::copy_options::overwrite_existing, ec);
            if (!dir.empty() && !ec && schedule("install", base)) {
                cpost("package installer: scheduling '%s' for installation on restart\n", pkgname.c_str());
                result = 1;
            } else {
                error("%s: can't schedule the installation", filename);
            }
        } else {
            // The watchers stay off until every file operation below is done.
            packages_watchers(0);
            const short userroot = packages_userfolder(1);
            const std::string users = native_of(userroot);
            std::error_code ec;
            result = users.empty() ? -1 : 0;
            if (result == 0 && oldvol) {
                const std::string oldfolder = native_of(oldvol);
                // An unmodified package the program installed is deleted outright. Any other
                // folder is zipped away by backup, and a plain file is removed.
                if (byprogram && !changed) fs::remove_all(oldfolder, ec);
                else if (fs::is_directory(oldfolder, ec)) result = backup(oldfolder, pkgname);
                else fs::remove(oldfolder, ec);
                result = 0;
            }
            std::string dest = users;
            // An archive with package-info.json at its root has no top folder, so a folder named
            // after the package is made first.
            if (result == 0 && descpath == "package-info.json") {
                dest = users + "/" + pkgname;
                fs::create_directories(dest, ec);
                if (ec) result = -1;
            }
            if (result == 0) {
                // Unpacked beside the final name first: the package appears
                // under its name only once it is whole.
                const std::string staging = users + "/.installing-" + symbol_unique()->name;
                long r = reinterpret_cast<t_atom_long>(object_method(zip, S("unzip"), archivenative.c_str(), staging.c_str()));
                if (r != 0) {
                    fs::remove_all(staging, ec);
                    result = -1;
                } else {
                    // from is the staging folder itself when the files lie at the archive's root,
                    // otherwise its top folder. Any folder already bearing the package name is
                    // removed before the rename.
                    const std::string from = top.empty() || descpath == "package-info.json" ? staging : staging + "/" + top;
                    const std::string to = users + "/" + pkgname;
                    fs::remove_all(to, ec);
                    fs::rename(from, to, ec);
                    fs::remove_all(staging, ec);
                    if (ec) result = -1;
                    // Stamping follows the rename, so the info file is rewritten in its final
                    // place.
                    if (result == 0 && dostamp) {
                        stamp(to);
                        fs::copy_file(archivenative, users + "/" + fs::path(archivenative).filename().string(),
                                      fs::copy_options::overwrite_existing, ec);
                    }
                }
            }
            packages_watchers(1);
            if (result == 0) {
                packages_forget_removed(name);
                // Nothing of the package runs now: its "init" waits for the
                // next start.
                packages_runfolders(0);
                // The package is enabled directly only when packages_setactivedomain answers
                // non-zero for the user folder's domain.
                if (packages_setactivedomain(name, 4) != 0) packages_enablepackage_internal(name, 1, 0);
                packages_runfolders(1);
            }
        }
    }
    if (desc) object_free(desc);
    if (list) object_free(list);
    object_free(zip);
    return result;
}

// Answers 0 deleted, 1 scheduled, or -1 when the package is not in the table, not removable,
// without a folder or not deleted. At start-up, the disabling and the restart check are skipped,
// so scheduled removals delete at once.
long packages_removepackage(t_symbol *name) {
    t_dictionary *table = packages_gettable();
    t_dictionary *info = nullptr;
    if (!table || !name || dictionary_getdictionary(table, name, reinterpret_cast<t_object **>(&info)) || !info)
        return -1;
    const short vol = static_cast<short>(getlong(info, "vol", 0));
    if (!getlong(info, "removable", 0) || !vol) return -1;
    if (!s_startingup) {
        packages_enablepackage_internal(name, 0, 0);
        if (packages_needsrestart(vol)) {
            // The package is forgotten and 1 returned even when writing the schedule failed; the
            // error reports that case.
            if (schedule("remove", name->name)) cpost("package installer: scheduling for deletion on restart\n");
            else error("%s: can't schedule the removal", name->name);
            packages_removepackage_infodict(name);
            return 1;
        }
    }
    packages_watchers(0);
    std::error_code ec;
    const std::string folder = native_of(vol);
    // Success needs a known folder, at least one entry removed and no error.
    const bool ok = !folder.empty() && fs::remove_all(folder, ec) > 0 && !ec;
    packages_watchers(1);
    packages_removepackage_infodict(name);
    return ok ? 0 : -1;
}

void packages_startup(void) {
    if (g_packages_app_hooks.safemode && g_packages_app_hooks.safemode()) return;
    // Paths are set up and the flag raised before any scheduled item runs, so the calls below act
    // at once rather than scheduling again.
    packages_initpaths();
    s_startingup = true;
    const std::string dir = install_folder(false);
    if (!dir.empty()) {
        if (t_dictionary *d = read_json_native(dir + "/packages_install.json")) {
            long ac = 0;
            t_atom *av = nullptr;
            // Removals run before installations.
            if (dictionary_getatoms(d, S("remove"), &ac, &av) == 0) {
                std::vector<std::string> names;
                for (long i = 0; i < ac; ++i) names.push_back(strings_of(av + i));
                for (const auto &n : names)
                    if (!n.empty()) packages_removepackage(S(n.c_str()));
            }
            if (dictionary_getatoms(d, S("install"), &ac, &av) == 0) {
                std::vector<std::string> names;
                for (long i = 0; i < ac; ++i) names.push_back(strings_of(av + i));
                const short folder = path_fromnativefolder(dir.c_str());
                std::error_code ec;
                for (const auto &n : names)
                    if (!n.empty() && n.find('/') == std::string::npos && fs::is_regular_file(dir + "/" + n, ec))
                        packages_unpack(n.c_str(), folder, 1, 1);
            }
            object_free(d);
        }
        std::error_code ec;
        // The install folder is deleted whole, so each schedule runs once and a failed item is not
        // tried again.
        fs::remove_all(dir, ec);
    }
    s_startingup = false;
}

} // extern "C"
