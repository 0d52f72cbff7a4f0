/*
 * Snapshot files: the reader and writer of snapshot dictionaries, the
 * helpers on them, ".kivosnap" files, their identifiers and folder.
 *
 * Invariants:
 * - Every dictionary handed out is a fresh copy; every dictionary taken is
 *   copied. A reader's payload and list point into its own copy.
 * - A referenced file is followed one level only: a reader made from a file
 *   never follows that file's own reference, so a file naming itself (or a
 *   cycle of files) cannot recurse.
 * - Only regular files are read, so a reference to a device or a pipe
 *   cannot block the main thread.
 * - A file is deleted or replaced through a snapshot reference only when
 *   it reads as a snapshot: references come from saved patchers, which are
 *   outside input.
 * - Everything runs on the main thread.
 */
#include "params/snapshot_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>


#include "kivo/atomarray.h"
#include "kernel/interned.h"
#include "runtime/mainthread_assert.h"
#include "kernel/classhelp.h"
#include "kivo/class.h"
#include "kivo/dictionary.h"
#include "kivo/files.h"
#include "kivo/json.h"
#include "kivo/object.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "files/files_hooks.h"
#include "kivo/sysmem.h"
#include "runtime/dictionary_internal.h"
#include "runtime/hash_internal.h"

namespace {

// Appended to names that lack a dot. A candidate name loses its last dot and what follows before a
// new ending is added.
constexpr const char *kSuffix = ".kivosnap";
// Bounds joined folder/name text and identifier text. Joins that would reach it fail outright,
// while identifier text is cut short by cut_append.
constexpr size_t kNameBuf = 2048;      // names and identifier text
// Typed names are cut to 511 characters before lookup. ensure_suffix looks for a dot only within
// this many characters.
constexpr size_t kUserNameMax = 512;   // names typed by the user, suffix scan
// The largest number of numbered tries before snapshot_newname_at gives up with an empty name.
constexpr long kMaxNameAttempts = 100000;

// Methods are stored under the one type `method`.
using kivo::classhelp::as_method;

// Both classes are made on first use and registered in the "nobox" namespace. If class_new fails,
// nothing is cached and the next call tries again.
t_class *s_reader_class = nullptr;
t_class *s_writer_class = nullptr;


// See snapshot_lastreaderror.
std::string s_last_read_error;
// Turns null into the empty symbol, so the symbol fields of readers and writers are never null.
t_symbol *sym_or_empty(t_symbol *s) { return s ? s : KSYM(""); }
// Null and "" are both empty.
bool is_empty(t_symbol *s) { return !s || !s->name[0]; }

// ---- strict reads: a key of the wrong kind counts as missing

bool dict_get_sym(t_dictionary *d, const char *key, t_symbol **out) {
    t_atom a;
    // getatom turns a string value (as JSON gives) into its symbol
    if (!d || dictionary_getatom(d, gensym(key), &a) != KIVO_ERR_NONE) return false;
    // A value that is not a symbol, such as "name": 3, counts as missing. For a required key, that
    // makes snapshotreader_parse fail.
    if (a.type != AT_SYM || !a.value.w_sym) return false;
    *out = a.value.w_sym;
    return true;
}

// A missing key, or one of the wrong kind, reads as the empty symbol.
t_symbol *get_sym_def(t_dictionary *d, const char *key) {
    t_symbol *s = nullptr;
    return dict_get_sym(d, key, &s) ? s : KSYM("");
}

bool dict_get_long(t_dictionary *d, const char *key, t_atom_long *out) {
    t_atom a;
    if (!d || dictionary_getatom(d, gensym(key), &a) != KIVO_ERR_NONE) return false;
    // Only integer atoms count, so a version stored as 2.0 is missing and the parse fails.
    if (a.type != AT_LONG) return false;
    *out = a.value.w_long;
    return true;
}

t_atom_long get_long_def(t_dictionary *d, const char *key, t_atom_long def) {
    t_atom_long v = def;
    return dict_get_long(d, key, &v) ? v : def;
}

// The result is borrowed and owned by d. Anything kept beyond d's life must be cloned.
t_dictionary *get_dict(t_dictionary *d, const char *key) {
    t_object *o = nullptr;
    if (!d || dictionary_getdictionary(d, gensym(key), &o) != KIVO_ERR_NONE) return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

t_dictionary *clone_or_null(t_dictionary *d) { return d ? dictionary_clone(d) : nullptr; }

// Nulls the reference, so freeing a second time does nothing.
void free_dict(t_dictionary *&d) {
    if (d) object_free(d);
    d = nullptr;
}

// ---- classes

void reader_free(t_snapshotreader *r) {
    // Only the dictionary is owned. payload and list point inside it, so they are cleared, not
    // freed.
    free_dict(r->dictionary);
    r->payload = r->list = nullptr;
}

// A writer owns its three dictionaries separately, and each is freed on its own.
void writer_free(t_snapshotwriter *w) {
    free_dict(w->dictionary);
    free_dict(w->payload);
    free_dict(w->list);
}

t_class *reader_class() {
    if (!s_reader_class) {
        t_class *c = class_new("snapshotreader", nullptr, as_method(reader_free),
                               sizeof(t_snapshotreader), nullptr, 0);
        if (!c) return nullptr;
        class_register(gensym("nobox"), c);
        s_reader_class = c;
    }
    return s_reader_class;
}

t_class *writer_class() {
    if (!s_writer_class) {
        t_class *c = class_new("snapshotwriter", nullptr, as_method(writer_free),
                               sizeof(t_snapshotwriter), nullptr, 0);
        if (!c) return nullptr;
        class_register(gensym("nobox"), c);
        s_writer_class = c;
    }
    return s_writer_class;
}

// Every symbol field starts empty and filepos starts at -1. A reader that is never parsed, or
// whose parse stops early, still reads as "no name, no reference".
t_snapshotreader *reader_alloc() {
    t_class *c = reader_class();
    auto *r = c ? static_cast<t_snapshotreader *>(object_alloc(c)) : nullptr;
    if (!r) return nullptr;
    r->dictionary = r->payload = r->list = nullptr;
    r->filetype = r->type = r->subtype = r->name = r->origin = KSYM("");
    r->filename = r->filepath = KSYM("");
    r->version = r->minorversion = r->zipped = 0;
    r->filepos = -1;
    return r;
}

// Takes ownership of d (freed on failure).
t_snapshotreader *reader_adopt(t_dictionary *d) {
    if (!d) return nullptr;
    t_snapshotreader *r = reader_alloc();
    if (!r) {
        object_free(d);
        return nullptr;
    }
    r->dictionary = d;
    // On failure the reader is freed, and its free method frees d with it. So d is freed on every
    // failing path, as the contract above says.
    if (snapshotreader_parse(r) != KIVO_ERR_NONE) {
        object_free(r);
        return nullptr;
    }
    return r;
}

// ---- files

// Whether the entry is a regular file (not a folder, device or pipe).
bool is_regular_file(const char *name, short path) {
    // False when the path cannot be made absolute, when stat fails, or when the entry is a folder,
    // device or pipe.
    char native[KIVO_PATH_MAX];
    if (path_toabsolutesystempath(path, name, native) != 0) return false;
    struct stat st;
    return ::stat(native, &st) == 0 && S_ISREG(st.st_mode);
}

// The top-level dictionary of a JSON file, owned by the caller, or null.
// Only regular files are read: a pipe named in a snapshot list would
// block the main thread.
t_dictionary *read_json_file(const char *filename, short path, std::string *why = nullptr) {
    // Records a reason only when the caller asked for one.
    auto say = [&](const std::string &reason) {
        if (why) *why = reason;
    };
    if (!filename || !filename[0]) return nullptr;
    if (!is_regular_file(filename, path)) {
        char native[KIVO_PATH_MAX];
        struct stat st;
        // The message comes from errno, or from ENOENT when errno is zero.
        if (path_toabsolutesystempath(path, filename, native) != 0 || ::stat(native, &st) != 0)
            say(std::strerror(errno ? errno : ENOENT));
        else
            say(S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file");
        return nullptr;
    }
    t_dictionary *d = nullptr;
    char reason[JSONREADER_ERRORSTRING_SIZE] = "";
    // The reason is recorded only when the read reports failure; d is returned either way.
    if (dictionary_read_why(filename, path, &d, reason, sizeof reason) != KIVO_ERR_NONE) say(reason);
    return d;
}

// The reader of the file a snapshot refers to, or null with why saying
// what stopped it.
t_snapshotreader *fileref_reader(t_snapshotreader *r, std::string &why) {
    // A reference needs both a folder and a file name, or nothing is followed.
    if (!r || is_empty(r->filepath) || is_empty(r->filename)) return nullptr;
    short path = 0;
    char fname[KIVO_FILENAME_MAX];
    // the folder must exist and be a folder: path_frompathname gives a
    // folder itself with an empty file name
    if (path_frompathname(r->filepath->name, &path, fname) != 0 || fname[0]) {
        why = std::string("its folder ") + r->filepath->name + " is missing";
        return nullptr;
    }
    t_dictionary *d = read_json_file(r->filename->name, path, &why);
    if (!d) return nullptr;
    // The reader made here is handed back to the caller and is not followed further. This is what
    // keeps references to one level.
    t_snapshotreader *f = reader_adopt(d);
    if (!f) why = "it is not a snapshot file";
    return f;
}

// Stores d as JSON text in the file; the old file stays whole until the
// new text is complete (path_createsysfile writes a temporary file that
// closing renames into place). 0 or -1.
long write_json_file(t_dictionary *d, const char *filename, short path) {
    // Returns -1 without a message when the dictionary cannot be turned into JSON text. Only
    // failing to create, write or close the file posts an error.
    t_jsonwriter *jw = jsonwriter_new();
    if (!jw) return -1;
    long result = -1;
    t_handle text = nullptr;
    if (jsonwriter_writedictionary(jw, d) == KIVO_ERR_NONE && jsonwriter_getoutput(jw, &text) == KIVO_ERR_NONE &&
        text) {
        t_filehandle fh = nullptr;
        const short err = path_createsysfile(filename, path, SNAPSHOT_FILETYPE, &fh);
        if (err) {
            error("could not write snapshot file %s (%d)", filename, static_cast<int>(err));
        } else {
            const t_kivo_err werr = sysfile_writetextfile(fh, text, TEXT_LB_UNIX);
            // The handle is closed even after a failed write. Either failure makes the result -1.
            const t_kivo_err cerr = sysfile_close(fh);
            if (werr == KIVO_ERR_NONE && cerr == KIVO_ERR_NONE)
                result = 0;
            else
                error("could not write snapshot file %s", filename);
        }
    }
    object_free(jw);
    return result;
}

// "folder/name" as a path id and file name; the file need not exist, the
// folder must. A result naming a folder (empty file name) fails.
bool locate_potential(const std::string &folder, const std::string &name, short *path, char *filename) {
    // "Snapshots" and "x.kivosnap" join to "Snapshots/x.kivosnap", giving the folder's path id and
    // "x.kivosnap". An empty part, or a join of 2048 characters or more, fails.
    if (folder.empty() || name.empty()) return false;
    const std::string full = folder + "/" + name;
    if (full.size() >= kNameBuf) return false;
    if (path_frompotentialpathname(full.c_str(), path, filename) != 0) return false;
    return filename[0] != 0;
}

// The full path name symbol of a folder id, or empty.
t_symbol *folder_symbol(short id) {
    // Id 0, or a folder that cannot be named, gives the empty symbol.
    if (!id) return KSYM("");
    char buf[KIVO_PATH_MAX];
    if (path_topathname(id, "", buf) != 0) return KSYM("");
    return gensym(buf);
}

// ---- identifiers

// UTF-8 to code points; a byte that starts no valid sequence stands for
// itself so that any text hashes, and hashes the same on every run.
void append_utf32le(const char *s, std::string &out) {
    // Each code point is appended as four bytes, least significant first. "é" (C3 A9) becomes
    // 0xE9, stored as E9 00 00 00. Continuation bytes and C0, C1 stand alone as lead bytes.
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        uint32_t c = *p;
        int extra = 0;
        if (c >= 0xF0 && c <= 0xF4) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC2 && c < 0xE0) {
            c &= 0x1F;
            extra = 1;
        }
        int i = 1;
        for (; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) break;
            c = (c << 6) | (p[i] & 0x3F);
        }
        // Only the lead byte is used up, so the bytes after it are decoded again as their own
        // characters.
        if (i <= extra) { // truncated sequence: the lead byte alone
            c = *p;
            extra = 0;
        }
        p += 1 + extra;
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((c >> (8 * b)) & 0xFF));
    }
}

t_symbol *md5_symbol(const std::string &bytes) {
    // The digest helper refuses empty input; the digest of nothing is fixed.
    if (bytes.empty()) return gensym("d41d8cd98f00b204e9800998ecf8427e");
    char *hex = nullptr;
    // The hex digest becomes a symbol; a failing hash gives the empty symbol.
    if (md5_hash(bytes.data(), static_cast<long>(bytes.size()), &hex) != KIVO_ERR_NONE || !hex) return KSYM("");
    t_symbol *s = gensym(hex);
    sysmem_freeptr(hex);
    return s;
}

// The identifier is the MD5 hex of the text's UTF-32LE bytes, so the same text gives the same
// identifier on every run.
t_symbol *fileid_of_text(const char *text) {
    std::string bytes;
    append_utf32le(text, bytes);
    return md5_symbol(bytes);
}

// buf must hold kNameBuf bytes. Text past kNameBuf - 1 characters is dropped silently, and once
// buf is full, later parts are skipped.
void cut_append(char *buf, const char *more) {
    const size_t n = std::strlen(buf);
    if (n >= kNameBuf - 1) return;
    std::snprintf(buf + n, kNameBuf - n, "%s", more);
}

// The identifier of file `filename` in the folder named `folder`; a
// folder that cannot be found is hashed by its name as written.
t_symbol *fileid_for_folder(t_symbol *folder, t_symbol *filename, t_symbol *origin, long filepos) {
    // A folder that resolves is hashed through snapshot_createfileid, giving the same identifier
    // as a file id made from a path id. Otherwise the text is folder, "/", file name, origin and
    // filepos, joined with no separators. For folder "F", file "a.kivosnap", origin "x" and
    // filepos -1, that is "F/a.kivosnapx-1".
    short id = 0;
    char fname[KIVO_FILENAME_MAX];
    if (!is_empty(folder) && path_frompathname(folder->name, &id, fname) == 0 && !fname[0])
        return snapshot_createfileid(filename->name, id, origin, filepos);
    char text[kNameBuf] = "";
    cut_append(text, folder->name);
    cut_append(text, "/");
    cut_append(text, filename->name);
    cut_append(text, origin->name);
    char pos[32];
    std::snprintf(pos, sizeof pos, "%ld", filepos);
    cut_append(text, pos);
    return fileid_of_text(text);
}

// ---- writer helpers

void set_dict(t_dictionary *&slot, t_dictionary *copy) {
    // The old dictionary is freed first; a null copy leaves the slot empty.
    free_dict(slot);
    slot = copy;
}

// Puts the payload and list part (read through a reader, so from the
// referenced file when d lacks them) back into d.
void load_contents(t_dictionary *d) {
    // Reading through a reader follows the reference, so a snapshot whose contents are in a file
    // gets them copied back into d. The reader is freed before appending, since payload and list
    // are clones that d now owns.
    t_snapshotreader *r = snapshotreader_from_dictionary(d);
    if (!r) return;
    t_dictionary *payload = nullptr, *list = nullptr;
    snapshotreader_getpayload(r, &payload);
    snapshotreader_getlist(r, &list);
    object_free(r);
    if (payload) dictionary_appenddictionary(d, gensym("snapshot"), reinterpret_cast<t_object *>(payload));
    if (list) dictionary_appenddictionary(d, gensym("snapshotlist"), reinterpret_cast<t_object *>(list));
}

} // namespace

extern "C" {

// ---- reader

t_kivo_err snapshotreader_parse(t_snapshotreader *r) {
    // payload and list are cleared first, so a failed parse leaves no pointers into an earlier
    // dictionary. filetype, type, version and name are required. A version above 2 fails; the
    // other keys default.
    if (!r) return KIVO_ERR_GENERIC;
    r->payload = r->list = nullptr;
    t_dictionary *d = r->dictionary;
    if (!d) return KIVO_ERR_GENERIC;
    if (!dict_get_sym(d, "filetype", &r->filetype) || !dict_get_sym(d, "type", &r->type) ||
        !dict_get_long(d, "version", &r->version))
        return KIVO_ERR_GENERIC;
    r->minorversion = get_long_def(d, "minorversion", 0);
    // a newer format may mean anything: better no snapshot than a wrong one
    if (r->version > 2) return KIVO_ERR_GENERIC;
    if (!dict_get_sym(d, "name", &r->name)) return KIVO_ERR_GENERIC;
    r->origin = get_sym_def(d, "origin");
    r->subtype = get_sym_def(d, "subtype");
    r->zipped = get_long_def(d, "snapshot_is_zipped", 0);
    r->payload = get_dict(d, "snapshot");
    r->list = get_dict(d, "snapshotlist");
    // The reference fields are reset on each parse, so a dictionary without "fileref" never keeps
    // an earlier reference.
    r->filename = r->filepath = KSYM("");
    r->filepos = -1;
    if (t_dictionary *ref = get_dict(d, "fileref")) {
        r->filename = get_sym_def(ref, "filename");
        r->filepath = get_sym_def(ref, "filepath");
        r->filepos = get_long_def(ref, "filepos", -1);
    }
    return KIVO_ERR_NONE;
}

t_snapshotreader *snapshotreader_from_dictionary(t_dictionary *d) {
    // d is cloned, so the caller keeps d. The reader's payload and list point into the clone.
    KIVO_ASSERT_MAIN_THREAD();
    if (!d) return nullptr;
    t_dictionary *copy = dictionary_clone(d);
    return copy ? reader_adopt(copy) : nullptr;
}

t_snapshotreader *snapshotreader_from_filename(const char *filename, short path) {
    KIVO_ASSERT_MAIN_THREAD();
    std::string why;
    t_snapshotreader *r = nullptr;
    if (t_dictionary *d = read_json_file(filename, path, &why)) {
        r = reader_adopt(d);
        if (!r) why = "it is not a snapshot file";
    }
    // Each call replaces the last error; success clears it.
    s_last_read_error = r ? std::string() : why;
    return r;
}

const char *snapshot_lastreaderror(void) { return s_last_read_error.c_str(); }

// A given name is searched for as it stands. If it is not found and has no dot, "<name>.kivosnap"
// is tried next, so "take" can find "take.kivosnap" while "take.v2" is not retried. An empty name
// opens a dialog at the folder last used for snapshots; a choice stores the chosen folder there.
t_snapshotreader *snapshotreader_from_userpath(t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    t_fourcc types[TYPELIST_SIZE];
    short ntypes = 0;
    typelist_make(types, SNAPSHOT_TYPELIST_FLAG, &ntypes);
    char buf[kNameBuf] = "";
    short path = 0;
    t_fourcc type = 0;
    s_last_read_error = "no file was chosen";
    if (!is_empty(name)) {
        // The typed name is cut to 511 characters.
        std::snprintf(buf, kUserNameMax, "%s", name->name);
        const std::string first = buf;
        s_last_read_error = "file not found";
        if (locatefile_extended(buf, &path, &type, types, ntypes) != 0) {
            if (first.find('.') != std::string::npos) return nullptr;
            std::snprintf(buf, sizeof buf, "%s", (first + kSuffix).c_str());
            if (locatefile_extended(buf, &path, &type, types, ntypes) != 0) return nullptr;
        }
    } else {
        const t_fourcc key = SNAPSHOT_FILETYPE;
        short initial = 0;
        fileutils_getdialogpath(key, &initial);
        const long r = files_openfiledialog(nullptr, initial, buf, &path, &type, types, ntypes, 0);
        fileutils_savedialogpath(key, r == 0 ? path : initial, r != 0);
        if (r != 0) return nullptr;
    }
    return snapshotreader_from_filename(buf, path);
}

t_snapshotreader *snapshotreader_from_fileref(t_snapshotreader *r) {
    KIVO_ASSERT_MAIN_THREAD();
    std::string why;
    return fileref_reader(r, why);
}

// A reader that is not a list, or a call with recurse 0, fits when its type is among types. A list
// fits when any entry that parses as a snapshot has a listed type. For entries of types "a" and
// "b" and types {"b"}, the result is 1. A list with no entries, or none that parse, also fits.
long snapshotreader_fitstype(t_snapshotreader *r, long count, t_symbol **types, long recurse) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!r) return 0;
    auto listed = [&](t_symbol *t) {
        for (long i = 0; i < count && types; ++i)
            if (types[i] == t) return true;
        return false;
    };
    if (recurse && r->type == gensym("list")) {
        t_object *entries = nullptr;
        if (!r->list || dictionary_getatomarray(r->list, gensym("entries"), &entries) != KIVO_ERR_NONE ||
            !entries)
            return 1;
        long n = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(entries), &n, &av);
        // The list fits when any entry does: an entry of a type the
        // reader does not take is skipped there, not the whole list.
        bool any = false, fitting = false;
        for (long i = 0; i < n && !fitting; ++i) {
            auto *o = static_cast<t_object *>(atom_getobj(av + i));
            // Entries that are not dictionaries are skipped and do not count toward "any".
            if (av[i].type != AT_OBJ || !o || !object_classname_compare(o, gensym("dictionary"))) continue;
            t_snapshotreader *e = snapshotreader_from_dictionary(reinterpret_cast<t_dictionary *>(o));
            if (!e) continue;
            any = true;
            fitting = listed(e->type);
            object_free(e);
        }
        return !any || fitting ? 1 : 0;
    }
    return listed(r->type) ? 1 : 0;
}

// The whole dictionary is cloned; the fileref branch is reached only for a reader without a
// dictionary.
void snapshotreader_getsnapshot(t_snapshotreader *r, t_dictionary **out) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!out) return;
    *out = nullptr;
    if (!r) return;
    if (r->dictionary) {
        *out = dictionary_clone(r->dictionary);
        return;
    }
    if (t_snapshotreader *f = snapshotreader_from_fileref(r)) {
        *out = clone_or_null(f->dictionary);
        object_free(f);
    }
}

// An embedded payload wins. Otherwise the reference is followed one level, and a reader without a
// reference gives null without a word. When following fails, or the file holds no payload, an
// error names the absolute path if the folder resolves, else folder and name joined.
void snapshotreader_getpayload(t_snapshotreader *r, t_dictionary **out) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!out) return;
    *out = nullptr;
    if (!r) return;
    if (r->payload) {
        *out = dictionary_clone(r->payload);
        return;
    }
    if (is_empty(r->filepath) || is_empty(r->filename)) return;
    // A snapshot kept in a file that cannot be read would otherwise be
    // skipped at restore without a word.
    std::string why;
    if (t_snapshotreader *f = fileref_reader(r, why)) {
        *out = clone_or_null(f->payload);
        if (!f->payload) why = "it holds no snapshot";
        object_free(f);
    }
    if (!*out) {
        std::string shown = r->filepath->name;
        // A "/" is added only when the folder does not already end with one.
        if (!shown.empty() && shown.back() != '/') shown += '/';
        shown += r->filename->name;
        short path = 0;
        char fname[KIVO_FILENAME_MAX] = "", native[KIVO_PATH_MAX] = "";
        if (path_frompathname(r->filepath->name, &path, fname) == 0 && !fname[0] &&
            path_toabsolutesystempath(path, r->filename->name, native) == 0)
            shown = native;
        error("could not read snapshot file %s: %s", shown.c_str(), why.c_str());
    }
}

// Like snapshotreader_getpayload, but a list that cannot be found through the reference gives null
// without a message.
void snapshotreader_getlist(t_snapshotreader *r, t_dictionary **out) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!out) return;
    *out = nullptr;
    if (!r) return;
    if (r->list) {
        *out = dictionary_clone(r->list);
        return;
    }
    if (t_snapshotreader *f = snapshotreader_from_fileref(r)) {
        *out = clone_or_null(f->list);
        object_free(f);
    }
}

// These report only what is embedded in the reader's dictionary, not what a referenced file holds.
long snapshotreader_haspayload(t_snapshotreader *r) { return r && r->payload ? 1 : 0; }
long snapshotreader_haslist(t_snapshotreader *r) { return r && r->list ? 1 : 0; }
t_symbol *snapshotreader_getname(t_snapshotreader *r) { return r ? sym_or_empty(r->name) : KSYM(""); }
t_symbol *snapshotreader_getorigin(t_snapshotreader *r) { return r ? sym_or_empty(r->origin) : KSYM(""); }

// ---- writer

t_snapshotwriter *snapshotwriter_new(t_symbol *name, t_symbol *origin, const char *type, const char *subtype,
                                     long embed) {
    // A null type or subtype refuses the writer. embed becomes 0 or 1. If the working dictionary
    // cannot be made, the writer is freed and null is returned.
    KIVO_ASSERT_MAIN_THREAD();
    if (!type || !subtype) return nullptr;
    t_class *c = writer_class();
    auto *w = c ? static_cast<t_snapshotwriter *>(object_alloc(c)) : nullptr;
    if (!w) return nullptr;
    w->name = sym_or_empty(name);
    w->origin = sym_or_empty(origin);
    w->type = gensym(type);
    w->subtype = gensym(subtype);
    w->dictionary = dictionary_new();
    w->payload = w->list = nullptr;
    w->filename = w->filepath = KSYM("");
    w->filepos = -1;
    w->embed = embed ? 1 : 0;
    w->zipped = 0;
    if (!w->dictionary) {
        object_free(w);
        return nullptr;
    }
    return w;
}

// Name, origin, type, subtype and embed are taken from d, then the reference, payload and list.
// Payload and list are read through a reader, so they come from the referenced file when d does
// not embed them.
t_snapshotwriter *snapshotwriter_fromsnapshot(t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!d) return nullptr;
    t_snapshotwriter *w = snapshotwriter_new(snapshot_getname(d), snapshot_getorigin(d), snapshot_gettype(d)->name,
                                             snapshot_getsubtype(d)->name, snapshot_getembed(d));
    if (!w) return nullptr;
    snapshotwriter_copyfileref(w, d);
    snapshotwriter_copypayload(w, d);
    snapshotwriter_copylist(w, d);
    return w;
}

// Without "fileref", the writer's reference stays as it was. Missing keys inside it read as empty
// symbols and -1.
void snapshotwriter_copyfileref(t_snapshotwriter *w, t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!w) return;
    t_dictionary *ref = get_dict(d, "fileref");
    if (!ref) return;
    w->filename = get_sym_def(ref, "filename");
    w->filepath = get_sym_def(ref, "filepath");
    w->filepos = get_long_def(ref, "filepos", -1);
}

void snapshotwriter_copypayload(t_snapshotwriter *w, t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!w) return;
    t_snapshotreader *r = snapshotreader_from_dictionary(d);
    if (!r) return;
    t_dictionary *payload = nullptr;
    snapshotreader_getpayload(r, &payload);
    object_free(r);
    // Finding no payload leaves the writer's payload as it was.
    if (payload) set_dict(w->payload, payload);
}

void snapshotwriter_copylist(t_snapshotwriter *w, t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!w) return;
    t_snapshotreader *r = snapshotreader_from_dictionary(d);
    if (!r) return;
    t_dictionary *list = nullptr;
    snapshotreader_getlist(r, &list);
    object_free(r);
    if (list) set_dict(w->list, list);
}

void snapshotwriter_addpayload(t_snapshotwriter *w, t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    // A copy of d replaces the payload; a null d clears it.
    if (w) set_dict(w->payload, clone_or_null(d));
}

void snapshotwriter_addlist(t_snapshotwriter *w, t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    if (w) set_dict(w->list, clone_or_null(d));
}

void snapshotwriter_addfileref(t_snapshotwriter *w, t_symbol *filename, t_symbol *folder, long filepos) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!w) return;
    w->filename = sym_or_empty(filename);
    w->filepath = sym_or_empty(folder);
    w->filepos = filepos;
    // The file name gets the snapshot suffix when it has no dot.
    snapshotwriter_ensure_suffix(w);
}

void snapshotwriter_setembed(t_snapshotwriter *w, long flag) {
    KIVO_ASSERT_MAIN_THREAD();
    if (w) w->embed = flag ? 1 : 0;
}

void snapshotwriter_setorigin(t_snapshotwriter *w, t_symbol *origin) {
    KIVO_ASSERT_MAIN_THREAD();
    if (w) w->origin = sym_or_empty(origin);
}

void snapshotwriter_resetfilename(t_snapshotwriter *w) {
    KIVO_ASSERT_MAIN_THREAD();
    if (w) w->filename = KSYM("");
}

void snapshotwriter_ensure_suffix(t_snapshotwriter *w) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!w || is_empty(w->filename)) return;
    // "take" becomes "take.kivosnap", and "take.json" stays as it is. Only the first 512
    // characters are searched for a dot.
    if (std::memchr(w->filename->name, '.', strnlen(w->filename->name, kUserNameMax))) return;
    w->filename = gensym((std::string(w->filename->name) + kSuffix).c_str());
}

t_kivo_err snapshotwriter_createdict(t_snapshotwriter *w, long withfileref) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!w) return KIVO_ERR_GENERIC;
    // The dictionary is cleared and rebuilt on every call, so repeated builds never pile up
    // entries.
    if (!w->dictionary && !(w->dictionary = dictionary_new())) return KIVO_ERR_GENERIC;
    t_dictionary *d = w->dictionary;
    dictionary_clear(d);
    dictionary_appendsym(d, gensym("filetype"), gensym("MVNSnapshot"));
    dictionary_appendlong(d, gensym("version"), 2);
    dictionary_appendlong(d, gensym("minorversion"), 0);
    dictionary_appendsym(d, gensym("name"), w->name);
    dictionary_appendsym(d, gensym("origin"), w->origin);
    dictionary_appendsym(d, gensym("type"), w->type);
    dictionary_appendsym(d, gensym("subtype"), w->subtype);
    dictionary_appendlong(d, gensym("embed"), w->embed ? 1 : 0);
    if (w->zipped) dictionary_appendlong(d, gensym("snapshot_is_zipped"), 1);
    // Payload and list are appended as clones, so the writer keeps its own copies.
    if (w->payload)
        dictionary_appenddictionary(d, gensym("snapshot"), reinterpret_cast<t_object *>(dictionary_clone(w->payload)));
    if (w->list)
        dictionary_appenddictionary(d, gensym("snapshotlist"), reinterpret_cast<t_object *>(dictionary_clone(w->list)));
    // The reference is written only when asked for and a file name is set. Its identifier is
    // hashed from the raw folder text, not the conformed path.
    if (withfileref && !is_empty(w->filename)) {
        t_dictionary *ref = dictionary_new();
        if (ref) {
            char conformed[KIVO_PATH_MAX] = "";
            if (!is_empty(w->filepath) &&
                path_nameconform(w->filepath->name, conformed, PATH_STYLE_KIVO, PATH_TYPE_DB) != 0)
                std::snprintf(conformed, sizeof conformed, "%s", w->filepath->name);
            dictionary_appendsym(ref, gensym("name"), w->name);
            dictionary_appendsym(ref, gensym("filename"), w->filename);
            dictionary_appendstring(ref, gensym("filepath"), conformed);
            dictionary_appendlong(ref, gensym("filepos"), w->filepos);
            dictionary_appendsym(ref, gensym("snapshotfileid"),
                                 fileid_for_folder(w->filepath, w->filename, w->origin, static_cast<long>(w->filepos)));
            dictionary_appenddictionary(d, gensym("fileref"), reinterpret_cast<t_object *>(ref));
        }
    }
    return KIVO_ERR_NONE;
}

t_kivo_err snapshotwriter_buildtodictionary(t_snapshotwriter *w, t_dictionary **out) {
    KIVO_ASSERT_MAIN_THREAD();
    if (out) *out = nullptr;
    if (!w) return KIVO_ERR_GENERIC;
    // *out stays null when the dictionary could not be built, yet the result is still
    // KIVO_ERR_NONE.
    snapshotwriter_createdict(w, 1);
    if (out) *out = clone_or_null(w->dictionary);
    return KIVO_ERR_NONE;
}

// An empty file name gets a fresh name that is unused in the folder, with filepos reset to -1. An
// empty folder becomes the snapshot folder. Returns 0 when the file is written or the write is
// skipped on purpose. Returns -1 when the name cannot be resolved, an existing file is not a
// snapshot, or writing fails.
long snapshotwriter_writefilesnapshot(t_snapshotwriter *w) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!w) return -1;
    if (is_empty(w->filename)) {
        w->filename = snapshot_newname(w);
        w->filepos = -1;
    }
    if (is_empty(w->filepath)) w->filepath = snapshot_snapshotfolder();
    snapshotwriter_ensure_suffix(w);
    short path = 0;
    char fname[KIVO_FILENAME_MAX];
    if (!locate_potential(w->filepath->name, w->filename->name, &path, fname)) return -1;
    // A snapshot at a position inside a file of several belongs to that
    // file's list, which this writer does not hold: rewriting the file
    // from one snapshot would lose the others.
    if (w->filepos != -1) return 0;
    // With nothing to store, an existing file is worth more than an empty
    // snapshot written over it.
    if (!w->payload && !w->list && path_exists(path, fname)) return 0;
    // The name may come from a saved patcher: never replace a file that is
    // not a snapshot.
    if (path_exists(path, fname)) {
        // An existing file must read as a snapshot before it may be replaced.
        t_snapshotreader *old = snapshotreader_from_filename(fname, path);
        if (!old) {
            error("snapshot: %s is not a snapshot file, not replaced", fname);
            return -1;
        }
        object_free(old);
    }
    t_dictionary *d = nullptr;
    snapshotwriter_buildtodictionary(w, &d);
    if (!d) return -1;
    const long r = write_json_file(d, fname, path);
    object_free(d);
    return r;
}

// ---- helpers on a snapshot dictionary

t_symbol *snapshot_getname(t_dictionary *d) { return get_sym_def(d, "name"); }
// A missing or non-symbol key reads as the empty symbol.
t_symbol *snapshot_getorigin(t_dictionary *d) { return get_sym_def(d, "origin"); }
t_symbol *snapshot_gettype(t_dictionary *d) { return get_sym_def(d, "type"); }
t_symbol *snapshot_getsubtype(t_dictionary *d) { return get_sym_def(d, "subtype"); }

void snapshot_setname(t_dictionary *d, t_symbol *name) {
    KIVO_ASSERT_MAIN_THREAD();
    if (d) dictionary_appendsym(d, gensym("name"), sym_or_empty(name));
}

long snapshot_getembed(t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    // Only the low 8 bits of the stored integer count, so 3 reads as 1 and 256 reads as 0.
    return static_cast<unsigned char>(get_long_def(d, "embed", 0) & 0xFF) ? 1 : 0;
}

// Mode 2 copies the contents back in without touching the flag. Mode 0 marks the snapshot
// embedded, and loads the contents when it was not embedded before. Mode 1 marks it not embedded;
// if it was embedded, the contents are written to a file and replaced by a reference to it. Other
// modes do nothing.
void snapshot_setembed(t_dictionary *d, long mode) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!d) return;
    // Read before the flag is changed, so each mode acts on the state the snapshot was in.
    const long was = snapshot_getembed(d);
    switch (mode) {
    case 2: load_contents(d); return;
    case 0:
        dictionary_appendlong(d, gensym("embed"), 1);
        if (!was) load_contents(d);
        return;
    case 1: {
        dictionary_appendlong(d, gensym("embed"), 0);
        if (!was) return;
        t_snapshotwriter *w = snapshotwriter_fromsnapshot(d);
        if (!w) return;
        const long r = snapshotwriter_writefilesnapshot(w);
        t_dictionary *built = nullptr;
        if (r == 0) snapshotwriter_buildtodictionary(w, &built);
        object_free(w);
        // Only a stored file may replace the contents; the dictionary must
        // then name that file, or the snapshot would be lost.
        t_dictionary *ref = get_dict(built, "fileref");
        if (ref) {
            // ref is taken out of built before built is freed, so it moves into d intact.
            dictionary_chuckentry(built, gensym("fileref"));
            dictionary_appenddictionary(d, gensym("fileref"), reinterpret_cast<t_object *>(ref));
            dictionary_deleteentry(d, gensym("snapshot"));
            dictionary_deleteentry(d, gensym("snapshotlist"));
        } else {
            error("snapshot %s: could not store its file, it stays embedded", snapshot_getname(d)->name);
            dictionary_appendlong(d, gensym("embed"), 1);
        }
        if (built) object_free(built);
        return;
    }
    default: return;
    }
}

// The empty symbol when there is no "fileref" or no identifier in it.
t_symbol *snapshot_getfileid(t_dictionary *d) { return get_sym_def(get_dict(d, "fileref"), "snapshotfileid"); }

void snapshot_getfilepathandname(t_dictionary *d, t_symbol **folder, t_symbol **filename) {
    KIVO_ASSERT_MAIN_THREAD();
    t_dictionary *ref = get_dict(d, "fileref");
    if (folder) *folder = get_sym_def(ref, "filepath");
    if (filename) *filename = get_sym_def(ref, "filename");
}

// "F" and "a.kivosnap" are joined as "F/a.kivosnap" and resolved. The result is -1 for an empty
// part, a join of 2048 characters or more, or a result naming a folder; a path error is passed on
// as it is. filename is emptied at once, and path is set only on success.
t_kivo_err snapshot_getfilenameandvol(t_dictionary *d, t_symbol **filename, short *path) {
    KIVO_ASSERT_MAIN_THREAD();
    if (filename) *filename = KSYM("");
    t_symbol *folder = KSYM(""), *name = KSYM("");
    snapshot_getfilepathandname(d, &folder, &name);
    if (is_empty(name)) return -1;
    // an empty folder would make the name a path from the root
    if (is_empty(folder)) return -1;
    const std::string full = std::string(folder->name) + "/" + name->name;
    if (full.size() >= kNameBuf) return -1;
    short id = 0;
    char fname[KIVO_FILENAME_MAX] = "";
    const short err = path_frompathname(full.c_str(), &id, fname);
    if (err) return err;
    if (!fname[0]) return -1; // a folder, not a file
    if (filename) *filename = gensym(fname);
    if (path) *path = id;
    return KIVO_ERR_NONE;
}

long snapshot_fileexists(t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    t_symbol *name = nullptr;
    short path = 0;
    return snapshot_getfilenameandvol(d, &name, &path) == KIVO_ERR_NONE ? 1 : 0;
}

// The referenced file is deleted only if it resolves and reads as a snapshot; otherwise nothing is
// removed.
void snapshot_deletefile(t_dictionary *d) {
    KIVO_ASSERT_MAIN_THREAD();
    t_symbol *name = nullptr;
    short path = 0;
    if (snapshot_getfilenameandvol(d, &name, &path) != KIVO_ERR_NONE) return;
    t_snapshotreader *check = snapshotreader_from_filename(name->name, path);
    if (!check) {
        error("snapshot: %s is not a snapshot file, not deleted", name->name);
        return;
    }
    object_free(check);
    // No file database in this build to be told of the removal.
    path_deletefile(name->name, path);
}

// out must hold kNameBuf bytes. The text is the file's full potential name, the origin and the
// filepos digits, with no separators. It falls back to the bare file name when the path cannot be
// named.
void snapshot_fileid_text(const char *filename, short path, t_symbol *origin, long filepos, char *out) {
    out[0] = 0;
    char full[KIVO_PATH_MAX] = "";
    if (path_topotentialname(path, filename ? filename : "", full, 0) != 0)
        std::snprintf(full, sizeof full, "%s", filename ? filename : "");
    cut_append(out, full);
    cut_append(out, sym_or_empty(origin)->name);
    char pos[32];
    std::snprintf(pos, sizeof pos, "%ld", filepos);
    cut_append(out, pos);
}

t_symbol *snapshot_createfileid(const char *filename, short path, t_symbol *origin, long filepos) {
    KIVO_ASSERT_MAIN_THREAD();
    char text[kNameBuf];
    snapshot_fileid_text(filename, path, origin, filepos, text);
    return fileid_of_text(text);
}

// An existing "Snapshots" folder in the user's Kivo folder comes first. Otherwise the folders are
// created, with "Kivo 7" in the documents folder when no Kivo folder exists. On failure an error
// is posted and the desktop is used; if there is no desktop, the result is the empty symbol.
t_symbol *snapshot_snapshotfolder(void) {
    KIVO_ASSERT_MAIN_THREAD();
    // No project answers "getpathforfilekind" in this build.
    short id = 0;
    if (short kivo = path_userkivofolder(); kivo && path_getpath(kivo, "Snapshots", &id) == 0 && id)
        return folder_symbol(id);
    short err = 0;
    short docs = path_userdocfolder();
    short kivo = path_userkivofolder();
    if (!kivo && docs) err = path_createfolder(docs, "Kivo 7", &kivo);
    if (kivo && !err) err = path_createfolder(kivo, "Snapshots", &id);
    if (!docs && !err) err = -1;
    if (id && !err) return folder_symbol(id);
    error("could not create '%s' folder in the Kivo folder (%i)", "Snapshots", static_cast<int>(err));
    if (short desk = path_desktopfolder()) return folder_symbol(desk);
    return KSYM("");
}

// Returns a file name that is unused in the folder, or the empty symbol. Name "a/b" tries
// "a_b.kivosnap", then "a_b_YYYYMMDD.kivosnap" from date, then "a_b_YYYYMMDD_1.kivosnap", "_2" and
// so on. Each try replaces the number after the last underscore.
t_symbol *snapshot_newname_at(t_snapshotwriter *w, const struct tm *date) {
    if (!w) return KSYM("");
    t_symbol *folder = is_empty(w->filepath) ? snapshot_snapshotfolder() : w->filepath;
    if (is_empty(folder)) return KSYM("");
    // a name is text, not a path: it must not reach into another folder
    std::string base = w->name ? w->name->name : "";
    // Slashes become underscores, so a snapshot name cannot point into another folder.
    for (char &c : base)
        if (c == '/') c = '_';
    std::string candidate = base + kSuffix;
    short path = 0;
    char fname[KIVO_FILENAME_MAX];
    if (!locate_potential(folder->name, candidate, &path, fname)) return KSYM("");
    for (long attempt = 1; path_exists(path, fname); ++attempt) {
        if (attempt > kMaxNameAttempts) return KSYM("");
        candidate.erase(candidate.rfind('.'));
        if (attempt == 1) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "_%d%02d%02d", date->tm_year + 1900, date->tm_mon + 1, date->tm_mday);
            candidate += stamp;
        } else {
            if (attempt == 2) candidate += "_";
            candidate.erase(candidate.rfind('_') + 1);
            candidate += std::to_string(attempt - 1);
        }
        candidate += kSuffix;
        if (candidate.size() >= kNameBuf || !locate_potential(folder->name, candidate, &path, fname))
            return KSYM("");
    }
    return gensym(fname);
}

t_symbol *snapshot_newname(t_snapshotwriter *w) {
    KIVO_ASSERT_MAIN_THREAD();
    const std::time_t now = std::time(nullptr);
    struct tm local;
    // New names are stamped with the local date.
    localtime_r(&now, &local);
    return snapshot_newname_at(w, &local);
}

// A given name, cut to 511 characters, is searched for with no type filter, and copied out only
// when found. Otherwise a save dialog proposes defname with its last extension replaced, so
// "take.json" becomes "take.kivosnap". A name whose only dot is its first character keeps it, so
// ".x" becomes ".x.kivosnap". outname must hold KIVO_PATH_MAX bytes.
t_kivo_err snapshot_userpathtofilename(t_symbol *name, t_symbol *defname, char *outname, short *outpath) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!outname || !outpath) return KIVO_ERR_GENERIC;
    char buf[kNameBuf] = "";
    if (!is_empty(name)) {
        std::snprintf(buf, kUserNameMax, "%s", name->name);
        t_fourcc type = 0;
        const short r = locatefile_extended(buf, outpath, &type, nullptr, 0);
        if (r == 0) std::snprintf(outname, KIVO_PATH_MAX, "%s", buf);
        return r;
    }
    std::string proposed = is_empty(defname) ? "" : defname->name;
    const size_t dot = proposed.rfind('.');
    if (dot != std::string::npos && dot > 0) proposed.erase(dot);
    proposed += kSuffix;
    // The proposed name is cut to fit a file name buffer.
    std::snprintf(buf, KIVO_FILENAME_MAX, "%s", proposed.c_str());
    t_fourcc types[1] = {SNAPSHOT_FILETYPE};
    t_fourcc type = SNAPSHOT_FILETYPE;
    const short r = saveasdialog_extended(buf, outpath, &type, types, 1);
    if (r == 0) std::snprintf(outname, KIVO_PATH_MAX, "%s", buf);
    return r;
}

} // extern "C"
