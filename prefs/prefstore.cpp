/*
 * The preference store (see preferences.h): the preferences folder, the
 * guarded reading and the replacing writing of its JSON files, the restore
 * and save of an object's attributes, the watcher that saves once per burst
 * of changes, and the start-up and quit steps.
 *
 * Invariants:
 * - The watcher exists only after the start-up restore, so restoring never
 *   saves; at quit it goes first, so nothing is queued behind the last save.
 * - The dictionary read at start-up answers preferences_getatomforkey until
 *   shutdown and is never changed.
 * - A file that cannot be read is set aside before anything could replace
 *   it; a file that is merely missing is not reported.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "prefs/prefs_init.h"
#include "files/sysfile_keep.h"
#include "kernel/fileservices.h"
#include "files/path_internal.h"
#include "kivo/attr_conv.h"
#include "kernel/classhelp.h"
#include "kivo/commonsyms.h"
#include "kivo/json.h"
#include "platform/fileopen.h"
#include "platform/fsys.h"
#include "prefs/preferences.h"
#include "prefs/preferences_kivo.h"
#include "prefs/translation.h"
#include "prefs/prefs_hooks.h"

namespace fsys = kivo::platform::fsys;

namespace {

// The one file name under the preferences folder that preferences_startup restores the application
// object from and preferences_savenow writes it back to.
constexpr const char *kPrefsFile = "kivopreferences.kivopref";

using kivo::classhelp::as_method;

// ---- module state (main thread)

t_dictionary *s_filedict = nullptr;  // read at start-up, kept until shutdown
// Set together with s_filedict by the start-up restore. Only s_filedict is freed at shutdown; this
// pointer is cleared with it and never freed on its own.
t_dictionary *s_subdict = nullptr;   // its "preferences"
// Each client is called with 1 after the start-up restore (or the defaults) and with 2 after each
// save, along with the preferences folder's path id. A function added twice is called twice.
std::vector<t_preferences_client> s_clients;
// Set by the first failed make_folder, so a folder that cannot be made is reported once however
// often a save retries it.
bool s_folder_warned = false;

// An object attached to the application object so that its notify method hears attribute changes.
// The qelem defers the save to a later pass of the queue instead of saving inside each change.
struct t_preferences_watcher {
    t_object ob;
    t_qelem *qelem;
};
// The class is made on the first watcher_make and kept for the run. The instance is freed first
// thing in preferences_shutdown.
t_class *s_watcher_class = nullptr;
t_preferences_watcher *s_watcher = nullptr;

// Interned once on first use, so later calls compare and return the same pointer.
t_symbol *sym_preferences() {
    static t_symbol *const s = gensym("preferences");
    return s;
}

// ---- the folder

std::string config_base() { return fsys::folder(fsys::Folder::Config); }

// The folder for a stored name: "Kivo 7 Preferences" (the name the
// resources would give, and which this build has none of) becomes
// "Morvane", whose subfolder "Kivo 7" holds the files.
std::string folder_for(const char *name) {
    // An empty base gives an empty result, and every caller takes an empty string as "no folder".
    std::string base = config_base();
    if (base.empty()) return base;
    // Null and "" both take the default name. So folder_for(nullptr) gives <base>/Morvane/Kivo 7,
    // and folder_for("Other") gives <base>/Other.
    std::string n = name && *name ? name : "Kivo 7 Preferences";
    if (n == "Kivo 7 Preferences") n = "Morvane";
    if (n == "Morvane") return base + "/Morvane/Kivo 7";
    return base + "/" + n;
}

// A plain file at the path counts as no folder, so callers go on to try to make it.
bool is_folder(const std::string &native) {
    fsys::Info in = fsys::info(native);
    return in.exists && in.folder;
}

// Makes the folder; one warning for the whole run when it cannot be made.
int make_folder(const std::string &native) {
    // When make_folders reports success but the path is still not a folder (a file in its place),
    // the error becomes ENOTDIR so that the warning has a reason to print.
    int err = fsys::make_folders(native);
    if (err == 0 && is_folder(native)) return 0;
    if (!err) err = ENOTDIR;
    if (!s_folder_warned) {
        s_folder_warned = true;
        object_warn(nullptr, "preferences: the folder %s cannot be made (%s); no preferences will be saved",
                    native.c_str(), std::strerror(err));
    }
    // Non-zero on failure, and preferences_path passes it on as its own result.
    return err;
}

// ---- the watcher

void watcher_qfn(t_preferences_watcher *) { preferences_savenow(); }

// Only "attr_modified" messages whose data is an attribute with "save" equal to 1 set the qelem.
// Changes to unsaved attributes, and anything arriving after watcher_free has cleared the qelem,
// are ignored.
t_kivo_err watcher_notify(t_preferences_watcher *x, t_symbol *, t_symbol *msg, void *, void *data) {
    static t_symbol *const modified = gensym("attr_modified");
    static t_symbol *const save = gensym("save");
    if (msg != modified || !data || !x->qelem) return KIVO_ERR_NONE;
    if (object_attr_getlong(static_cast<t_object *>(data), save) == 1) qelem_set(x->qelem);
    return KIVO_ERR_NONE;
}

// The qelem is made before the watcher attaches, so a notify can already queue a save. With no
// application object the watcher hears nothing, and only the quit save remains.
void *watcher_new() {
    auto *x = static_cast<t_preferences_watcher *>(object_alloc(s_watcher_class));
    if (!x) return nullptr;
    x->qelem = qelem_new(x, as_method(watcher_qfn));
    if (t_object *app = prefs_application()) object_attach_byptr(x, app);
    return x;
}

// Detaches first so no notify arrives during teardown, then clears the qelem pointer that
// watcher_notify tests.
void watcher_free(t_preferences_watcher *x) {
    if (t_object *app = prefs_application()) object_detach_byptr(x, app);
    if (x->qelem) qelem_free(x->qelem);
    x->qelem = nullptr;
}

// Can be called more than once; a second call finds s_watcher set and returns. If the class cannot
// be made there is no watcher, and saves happen only through preferences_savenow.
void watcher_make() {
    if (s_watcher) return;
    if (!s_watcher_class) {
        t_class *c = class_new("preferences_watcher", as_method(watcher_new), as_method(watcher_free),
                               sizeof(t_preferences_watcher), nullptr, 0);
        if (!c) return;
        class_addmethod(c, as_method(watcher_notify), "notify", AT_CANT, 0);
        class_register(_sym(nobox), c);
        s_watcher_class = c;
    }
    s_watcher = static_cast<t_preferences_watcher *>(object_new(_sym(nobox), gensym("preferences_watcher")));
}

// The size is read again on each pass, so a client added by another client is still called in the
// same walk.
void tell_clients(long code, short path) {
    // A client may add another; walk by index.
    for (std::size_t i = 0; i < s_clients.size(); ++i) s_clients[i](code, path);
}

// ---- reading and writing

bool read_file(const std::string &native, std::string &text, int &err) {
    // A non-zero err is later turned into text by kivo::platform::open_error_text in read_guarded.
    err = kivo::platform::read_regular(native, text);
    return err == 0;
}

// The first free NAME.bad, NAME.bad-1, ... beside native.
std::string free_bad_name(const std::string &native) {
    // For example, when NAME.bad and NAME.bad-1 are taken, the result is NAME.bad-2. A dangling
    // link also counts as taken, so the rename never lands on it.
    std::string candidate = native + ".bad";
    for (int i = 1; fsys::info(candidate).exists || fsys::info(candidate).link; ++i)
        candidate = native + ".bad-" + std::to_string(i);
    return candidate;
}

// "/a/b/x.json" gives "x.json"; a path with no slash is returned whole.
std::string base_name(const std::string &native) {
    std::size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// Parses JSON text into a dictionary; null with the reason when it is not
// one.
t_dictionary *parse_dictionary(const std::string &text, std::string &reason) {
    t_jsonreader *r = jsonreader_new();
    if (!r) {
        reason = "out of memory";
        return nullptr;
    }
    t_atom result;
    // A null object, so that a parser that leaves the result untouched falls into the "not a JSON
    // object" branch.
    atom_setobj(&result, nullptr);
    const long err = jsonreader_parse_len(r, text.c_str(), static_cast<long>(text.size()), &result);
    t_dictionary *d = nullptr;
    if (err) {
        char msg[JSONREADER_ERRORSTRING_SIZE] = "";
        jsonreader_errorstring(r, text.c_str(), msg);
        // Trailing newlines and spaces are cut and inner newlines become spaces, so the reason
        // fits inside a one-line warning.
        reason = msg[0] ? msg : "not JSON";
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
        for (char &c : reason)
            if (c == '\n') c = ' ';
    } else if (result.type == AT_OBJ && result.value.w_obj &&
               object_classname_compare(result.value.w_obj, _sym(dictionary))) {
        // The caller owns the returned dictionary and must free it.
        d = reinterpret_cast<t_dictionary *>(result.value.w_obj);
    } else {
        // Any parsed value that is not a dictionary, such as an array or a scalar, is freed here
        // and reported as "not a JSON object".
        if (result.type == AT_OBJ && result.value.w_obj) object_free(result.value.w_obj);
        reason = "not a JSON object";
    }
    // The reader is freed on every path, whether parsing failed or not.
    object_free(reinterpret_cast<t_object *>(r));
    return d;
}

// "error N writing NAME", and the system's reason when the file layer
// knows it (a full disk, a read-only mount, a FIFO in the file's place).
void report_write_error(t_kivo_err err, const char *name) {
    // Callers set g_kivo_file_error to 0 before creating the file, so only the reason from this
    // write is shown.
    if (g_kivo_file_error)
        object_error(nullptr, "error %d writing %s: %s", static_cast<int>(err), name,
                     files_errortext(g_kivo_file_error).c_str());
    else
        object_error(nullptr, "error %d writing %s", static_cast<int>(err), name);
}

// The rename moves the unreadable file out of the way before the next save can create a new one at
// its name. If the rename fails, the file stays where it is and the warning says so.
void set_aside(const char *who, const std::string &native, const std::string &reason) {
    const std::string bad = free_bad_name(native);
    const std::string name = base_name(native);
    if (std::rename(native.c_str(), bad.c_str()) != 0) {
        object_warn(nullptr, "%s: %s could not be read (%s); using the defaults; it could not be set aside (%s)",
                    who, name.c_str(), reason.c_str(), std::strerror(errno));
        return;
    }
    object_warn(nullptr, "%s: %s could not be read (%s); using the defaults; the file is kept as %s", who,
                name.c_str(), reason.c_str(), base_name(bad).c_str());
}

} // namespace

namespace kivo::prefs {

// An empty result means there is no usable folder: no base folder, or the folder is missing and
// create is off or making it failed.
std::string folder_native(bool create) {
    std::string native = folder_for(nullptr);
    if (native.empty()) return native;
    if (is_folder(native)) return native;
    if (!create || make_folder(native) != 0) return std::string();
    return native;
}

// Missing file: null, with no warning. A folder at that name, text that is not a JSON object, or a
// missing topkey: the file is set aside. A read error: a warning, and the file is left in place.
// This never makes the folder.
t_dictionary *read_guarded(const char *who, const char *name, t_symbol *topkey) {
    const std::string folder = folder_native(false);
    if (folder.empty() || !name) return nullptr;
    const std::string native = folder + "/" + name;
    fsys::Info in = fsys::info(native);
    if (!in.exists) return nullptr;
    std::string text, reason;
    int err = 0;
    if (in.folder) {
        reason = "it is a folder";
    } else if (!read_file(native, text, err)) {
        // Unreadable for a reason that renaming would not cure (permissions):
        // leave it where it is, but do not let a save replace it either.
        object_warn(nullptr, "%s: %s could not be read (%s); using the defaults", who, name,
                    kivo::platform::open_error_text(err).c_str());
        return nullptr;
    } else if (t_dictionary *d = parse_dictionary(text, reason)) {
        // A null topkey accepts any JSON object. On success the caller owns the dictionary.
        if (!topkey || dictionary_hasentry(d, topkey)) return d;
        object_free(reinterpret_cast<t_object *>(d));
        reason = std::string("no \"") + topkey->name + "\" key";
    }
    set_aside(who, native, reason);
    return nullptr;
}

// Makes the preferences folder when needed, then writes d as JSON to name inside it. Every failure
// is reported once, here.
t_kivo_err write_json(t_dictionary *d, const char *name) {
    if (!d || !name) return KIVO_ERR_GENERIC;
    const std::string folder = folder_native(true);
    if (folder.empty()) return KIVO_ERR_GENERIC;
    short path = path_fromnativefolder(folder.c_str());
    t_jsonwriter *w = jsonwriter_new();
    if (!w || !path) {
        if (w) object_free(reinterpret_cast<t_object *>(w));
        object_error(nullptr, "error %d writing %s", static_cast<int>(KIVO_ERR_GENERIC), name);
        return KIVO_ERR_GENERIC;
    }
    jsonwriter_writedictionary(w, d);
    t_handle text = nullptr;
    jsonwriter_getoutput(w, &text);
    t_filehandle fh = nullptr;
    // Cleared so that report_write_error shows only a reason this write sets.
    g_kivo_file_error = 0;
    t_kivo_err err = path_createsysfile(name, path, KIVO_FOURCC('J', 'S', 'O', 'N'), &fh);
    if (err == KIVO_ERR_NONE) {
        // Written at every quit, mostly unchanged.
        sysfile_keepifsame(fh);
        // A close error replaces err only when the write itself succeeded, so the first failure is
        // the one reported.
        err = text ? sysfile_writetextfile(fh, text, TEXT_LB_UNIX) : static_cast<t_kivo_err>(KIVO_ERR_GENERIC);
        t_kivo_err cerr = sysfile_close(fh);
        if (err == KIVO_ERR_NONE) err = cerr;
    }
    object_free(reinterpret_cast<t_object *>(w));
    if (err != KIVO_ERR_NONE) report_write_error(err, name);
    return err;
}

} // namespace kivo::prefs

namespace {

// Keys listed here are skipped on restore and are never adopted as attributes.
bool is_obsolete(t_symbol *key) {
    static t_symbol *const obsolete[] = {gensym("fallback_fontname"), gensym("objectpalette_bgcolor"),
                                         gensym("setmixerasyncmode"), gensym("politeautocompletion")};
    for (t_symbol *s : obsolete)
        if (s == key) return true;
    return false;
}

// A hidden, saved attribute of type atom keeping its own value: what an
// unknown key of a file becomes.
t_object *adopted_attr(t_symbol *name) {
    return attribute_new(name->name, _sym(atom), 0, nullptr, nullptr);
}

// With "save" at 1, an unknown key read from a file is written back by the next save, so it
// survives a round trip.
void mark_adopted(t_object *attr) {
    t_atom one;
    atom_setlong(&one, 1);
    object_addattr_atoms(attr, "save", _sym(long), 0, 1, &one);
    object_addattr_atoms(attr, "invisible", _sym(long), 0, 1, &one);
}

// Applies each entry of sub to the attribute of x with the same name, in the dictionary's order. A
// key with no such attribute is first adopted as a new one; if adding it fails, the attribute is
// freed and the key skipped.
void apply_subdict(t_object *x, t_dictionary *sub) {
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(sub, &n, &keys);
    t_object *app = prefs_application();
    for (long i = 0; i < n; ++i) {
        t_symbol *key = keys[i];
        if (!key || is_obsolete(key)) continue;
        if (!object_attr_get(x, key)) {
            t_object *attr = adopted_attr(key);
            if (!attr) continue;
            mark_adopted(attr);
            // On the application object the adopted attribute goes on its class, where
            // build_file's class walk finds it. On any other object it goes on the instance, which
            // build_file's second walk covers.
            t_kivo_err err = x == app ? class_addattr(object_class(x), attr) : object_addattr(x, attr);
            if (err != KIVO_ERR_NONE) {
                object_free(attr);
                continue;
            }
        }
        dictionary_getattribute(sub, key, key, x);
    }
    if (keys) dictionary_freekeys(sub, n, keys);
}

// Equal only when the counts match and every atom matches. Two empty lists are equal.
bool same_value(long ac, t_atom *av, long pc, t_atom *pv) {
    if (ac != pc) return false;
    for (long i = 0; i < ac; ++i)
        if (!atom_equal(av + i, pv + i)) return false;
    return true;
}

// With flags 0, every attribute whose "save" is 1 is written, whatever its value. SAVE_CHANGED
// drops a value only when the class prototype has that entry and it compares equal; otherwise the
// value is kept.
void store_attr(t_dictionary *p, t_object *x, t_symbol *name, t_object *attr, long flags,
                t_dictionary *proto) {
    static t_symbol *const save = gensym("save");
    if (!(flags & PREFERENCES_SAVE_ALL) && object_attr_getlong(attr, save) != 1) return;
    if (flags & PREFERENCES_SAVE_CHANGED) {
        long pc = 0;
        t_atom *pv = nullptr;
        if (proto && dictionary_hasentry(proto, name) &&
            dictionary_getatoms(proto, name, &pc, &pv) == KIVO_ERR_NONE) {
            long ac = 0;
            t_atom *av = nullptr;
            object_attr_getvalueof(x, name, &ac, &av);
            const bool same = same_value(ac, av, pc, pv);
            if (av) sysmem_freeptr(av);
            if (same) return;
        }
    }
    dictionary_appendattribute(p, name, name, x);
}

// Returns a new dictionary {key: {attribute: value, ...}} that the caller frees, or null when
// either dictionary cannot be made. The prototype is fetched only for SAVE_CHANGED.
t_dictionary *build_file(t_object *x, t_symbol *key, long flags) {
    t_dictionary *d = dictionary_new();
    t_dictionary *p = dictionary_new();
    if (!d || !p) {
        if (d) object_free(reinterpret_cast<t_object *>(d));
        if (p) object_free(reinterpret_cast<t_object *>(p));
        return nullptr;
    }
    t_class *c = object_class(x);
    t_dictionary *proto = (flags & PREFERENCES_SAVE_CHANGED) ? dictionary_prototypefromclass(c) : nullptr;
    // Each list in name order: the tables' own order follows the symbols'
    // addresses, which differ from run to run, and a file saved unchanged
    // must come out the same, byte for byte (it is then not rewritten).
    auto by_name = [](long count, t_symbol **list) {
        if (list && count > 1)
            std::sort(list, list + count, [](t_symbol *a, t_symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    };
    long n = 0;
    t_symbol **names = nullptr;
    class_attr_getnames(c, &n, &names);
    by_name(n, names);
    for (long i = 0; i < n; ++i)
        if (t_object *attr = class_attr_get(c, names[i])) store_attr(p, x, names[i], attr, flags, proto);
    if (names) sysmem_freeptr(names);
    // Then the object's own attributes, those the class does not carry.
    n = 0;
    names = nullptr;
    object_attr_getnames(x, &n, &names);
    by_name(n, names);
    for (long i = 0; i < n; ++i) {
        // A name that the class carries was already stored by the first walk, so each name appears
        // once.
        if (class_attr_get(c, names[i])) continue;
        if (t_object *attr = object_attr_get(x, names[i])) store_attr(p, x, names[i], attr, flags, proto);
    }
    if (names) sysmem_freeptr(names);
    dictionary_appenddictionary(d, key, reinterpret_cast<t_object *>(p));
    return d;
}

// An empty result when path and filename cannot be resolved; the plain read in preferences_restore
// then reads nothing.
std::string native_file(short path, const char *filename) {
    char out[KIVO_PATH_MAX];
    if (path_toabsolutesystempath(path, filename, out) != 0) return std::string();
    return out;
}

} // namespace

extern "C" {

// Returns 0 and sets *path on success. Returns -1 for no base folder, for a missing folder when
// create is 0, or for no path id. Otherwise it returns make_folder's error. A name other than the
// default that cannot be made falls back to the default folder.
short preferences_path(const char *name, long create, short *path) {
    std::string native = folder_for(name);
    if (native.empty()) return -1;
    if (!is_folder(native)) {
        if (!create) return -1;
        const std::string fallback = folder_for(nullptr);
        // Another name that cannot be made falls back to the usual folder.
        if (native != fallback && fsys::make_folders(native) != 0) native = fallback;
        if (!is_folder(native)) {
            int err = make_folder(native);
            if (err) return static_cast<short>(err);
        }
    }
    short id = path_fromnativefolder(native.c_str());
    if (!id) return -1;
    if (path) *path = id;
    return 0;
}

// Follows the same contract as preferences_path, but under parent's folder. Here a make_folders
// error is returned without a warning.
short preferences_subpath(const char *name, short parent, long create, short *path) {
    if (!name || !*name) return -1;
    const char *base = path_nativefolder(parent);
    if (!base) return -1;
    std::string native = std::string(base) + "/" + name;
    if (!is_folder(native)) {
        if (!create) return -1;
        if (int err = fsys::make_folders(native)) return static_cast<short>(err);
    }
    short id = path_fromnativefolder(native.c_str());
    if (!id) return -1;
    if (path) *path = id;
    return 0;
}

// Files in the preferences folder go through the guarded read; files in any other folder are read
// plainly and fail silently. On success the attributes are applied to x. *filedict goes to the
// caller, while *subdict is set only alongside *filedict and is nulled otherwise, since d is then
// freed.
t_kivo_err preferences_restore(t_object *x, const char *filename, t_symbol *key, short path,
                               t_dictionary **filedict, t_dictionary **subdict) {
    if (!x || !filename || !key) return KIVO_ERR_GENERIC;
    t_dictionary *d = nullptr;
    // The preferences folder's files are read guarded: one that cannot be
    // read is set aside, so that the save that follows does not bury it.
    short prefs = 0;
    if (preferences_path("", 0, &prefs) == 0 && prefs == path) {
        // Prefixes the warnings: "preferences" for the main key, the key's own name for any other.
        const char *who = key == sym_preferences() ? "preferences" : key->name;
        d = kivo::prefs::read_guarded(who, filename, key);
        t_object *sub = nullptr;
        if (d && (dictionary_getdictionary(d, key, &sub) != KIVO_ERR_NONE || !sub)) {
            // The save that follows would replace the file with the defaults.
            object_free(reinterpret_cast<t_object *>(d));
            d = nullptr;
            set_aside(who, kivo::prefs::folder_native(false) + "/" + filename,
                      std::string("\"") + key->name + "\" is not a dictionary");
        }
    } else {
        // No set-aside and no warnings on this route: a missing, unreadable or malformed file
        // simply yields KIVO_ERR_GENERIC.
        std::string native = native_file(path, filename);
        std::string text, reason;
        int err = 0;
        if (!native.empty() && read_file(native, text, err)) d = parse_dictionary(text, reason);
        if (d && !dictionary_hasentry(d, key)) {
            object_free(reinterpret_cast<t_object *>(d));
            d = nullptr;
        }
    }
    if (!d) return KIVO_ERR_GENERIC;
    t_dictionary *sub = nullptr;
    // The plain route only checked that the key exists, so a key holding a non-dictionary value is
    // rejected here.
    if (dictionary_getdictionary(d, key, reinterpret_cast<t_object **>(&sub)) != KIVO_ERR_NONE || !sub) {
        object_free(reinterpret_cast<t_object *>(d));
        return KIVO_ERR_GENERIC;
    }
    apply_subdict(x, sub);
    if (filedict) *filedict = d;
    else object_free(reinterpret_cast<t_object *>(d));
    if (subdict) *subdict = filedict ? sub : nullptr;
    return KIVO_ERR_NONE;
}

// The output is detached so the handle outlives the writer; the caller frees it with
// sysmem_freehandle, as preferences_savefile does.
t_kivo_err preferences_savetohandle(t_object *x, t_symbol *key, t_handle *h, long flags) {
    if (!x || !key || !h) return KIVO_ERR_GENERIC;
    t_dictionary *d = build_file(x, key, flags);
    if (!d) return KIVO_ERR_GENERIC;
    t_jsonwriter *w = jsonwriter_new();
    t_kivo_err err = KIVO_ERR_GENERIC;
    if (w) {
        jsonwriter_writedictionary(w, d);
        t_handle text = nullptr;
        jsonwriter_getoutput(w, &text);
        if (text) {
            jsonwriter_detachoutput(w, 1);
            *h = text;
            err = KIVO_ERR_NONE;
        }
        object_free(reinterpret_cast<t_object *>(w));
    }
    object_free(reinterpret_cast<t_object *>(d));
    return err;
}

t_kivo_err preferences_savefile(t_object *x, t_symbol *key, const char *filename, short path, long flags) {
    if (!x || !key || !filename) return KIVO_ERR_GENERIC;
    t_handle text = nullptr;
    t_kivo_err err = preferences_savetohandle(x, key, &text, flags);
    if (err != KIVO_ERR_NONE) {
        object_error(nullptr, "error %d writing %s", static_cast<int>(err), filename);
        return err;
    }
    t_filehandle fh = nullptr;
    g_kivo_file_error = 0;
    err = path_createsysfile(filename, path, KIVO_FOURCC('J', 'S', 'O', 'N'), &fh);
    if (err == KIVO_ERR_NONE) {
        sysfile_keepifsame(fh); // written at every quit, mostly unchanged
        err = sysfile_writetextfile(fh, text, TEXT_LB_UNIX);
        t_kivo_err cerr = sysfile_close(fh);
        if (err == KIVO_ERR_NONE) err = cerr;
    }
    sysmem_freehandle(text);
    if (err != KIVO_ERR_NONE) report_write_error(err, filename);
    return err;
}

// Makes the folder when needed. Flags 0 write every save-marked attribute, whatever its value.
// Clients are told 2 even when the write failed.
void preferences_savenow(void) {
    short path = 0;
    t_object *app = prefs_application();
    if (!app || preferences_path("", 1, &path) != 0) return;
    preferences_savefile(app, sym_preferences(), kPrefsFile, path, 0);
    tell_clients(2, path);
}

// A null function is ignored.
void preferences_addclient(t_preferences_client fn) {
    if (fn) s_clients.push_back(fn);
}

// Answers from the file as read at start-up, not from the current attribute values. Before a
// successful restore, and after shutdown, it returns KIVO_ERR_GENERIC.
t_kivo_err preferences_getatomforkey(t_symbol *key, t_atom *a) {
    if (!s_subdict) return KIVO_ERR_GENERIC;
    return dictionary_getatom(s_subdict, key, a);
}

// The folder is made here, ahead of the search paths; a failure is left for preferences_startup to
// meet again.
void preferences_preload(void) {
    translation_initpreferences();
    short path = 0;
    preferences_path("", 1, &path);
}

// With no application object or no folder, nothing happens: no restore, no clients told, no
// watcher.
void preferences_startup(void) {
    short path = 0;
    t_object *app = prefs_application();
    if (!app || preferences_path("", 1, &path) != 0) return;
    if (preferences_restore(app, kPrefsFile, sym_preferences(), path, &s_filedict, &s_subdict) !=
        KIVO_ERR_NONE) {
        // Left null, so preferences_getatomforkey fails for the whole run and the application
        // object keeps what preferences_defaults set.
        s_filedict = s_subdict = nullptr;
        preferences_defaults();
    }
    tell_clients(1, path);
    watcher_make();
}

// The save uses the current attribute values, and only then is the start-up dictionary freed.
void preferences_shutdown(void) {
    if (s_watcher) {
        object_free(s_watcher);
        s_watcher = nullptr;
    }
    preferences_savenow();
    kivo::prefs::simpleprefs_shutdown();
    if (s_filedict) object_free(reinterpret_cast<t_object *>(s_filedict));
    s_filedict = s_subdict = nullptr;
}

// The attribute's existence is checked first, so an unknown name gives 0 without reading a value.
long preferences_getoption(const char *name) {
    t_object *app = prefs_application();
    if (!app || !name || !object_attr_get(app, gensym(name))) return 0;
    return static_cast<long>(object_attr_getlong(app, gensym(name)));
}

// ---- by name on the application object

t_symbol *preferences_getsym(const char *name) {
    // These read and write the live attributes of the application object, unlike
    // preferences_getatomforkey.
    return object_attr_getsym(prefs_application(), gensym(name));
}
t_atom_long preferences_getlong(const char *name) {
    return object_attr_getlong(prefs_application(), gensym(name));
}
char preferences_getchar(const char *name) {
    return object_attr_getchar(prefs_application(), gensym(name));
}
// The outputs are emptied first, so a failed read leaves no stale values. A filled *argv is the
// caller's to free with sysmem_freeptr, as store_attr does.
t_kivo_err preferences_getatoms(const char *name, long *argc, t_atom **argv) {
    if (!argc || !argv) return KIVO_ERR_GENERIC;
    *argc = 0;
    *argv = nullptr;
    return object_attr_getvalueof(prefs_application(), gensym(name), argc, argv);
}
t_kivo_err preferences_setsym(const char *name, t_symbol *value) {
    return object_attr_setsym(prefs_application(), gensym(name), value);
}
t_kivo_err preferences_setlong(const char *name, t_atom_long value) {
    return object_attr_setlong(prefs_application(), gensym(name), value);
}
t_kivo_err preferences_setchar(const char *name, char value) {
    return object_attr_setchar(prefs_application(), gensym(name), value);
}
t_kivo_err preferences_setatoms(const char *name, long argc, t_atom *argv) {
    return object_attr_setvalueof(prefs_application(), gensym(name), argc, argv);
}

// Fixed values that are not read from any preference.
t_symbol *preferences_getdefaultfontname(void) { return gensym("Arial"); }
long preferences_getdefaultfontsize(void) { return 12; }
t_symbol *preferences_getsystemfontname(void) { return gensym("Lato Regular"); }
// Bold and italic together take the combined face; otherwise bold is checked before italic.
t_symbol *preferences_getsystemfontname_style(long bold, long italic) {
    if (bold && italic) return gensym("Lato Heavy Italic");
    if (bold) return gensym("Lato Heavy");
    if (italic) return gensym("Lato Italic");
    return gensym("Lato Regular");
}

} // extern "C"
