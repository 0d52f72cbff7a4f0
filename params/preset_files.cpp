/*
 * Preset files (".kivopresets"): a JSON dictionary whose one key is
 * "preset_data", read into and written from a preset box's slots.
 *
 * Both run on the main thread (deferred by "read" and "write"), since
 * either may open a dialog. Writing goes through dictionary_write, which
 * writes a temporary file and renames it into place.
 */
#include <cctype>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "params/preset_box.h"
#include "kernel/classhelp.h"
#include "files/files_hooks.h"
#include "runtime/dictionary_internal.h"

namespace {

using kivo::classhelp::sym;

// The one file type code taken on read and offered on write. A located file whose type code
// differs is refused as an old preset file, without its contents being looked at.
constexpr t_fourcc kJson = KIVO_FOURCC('J', 'S', 'O', 'N');

// Whether the file's first visible character opens a JSON dictionary.
bool looks_like_json(const char *name, short path) {
    t_filehandle fh = nullptr;
    // A file that cannot be opened counts as not JSON, so the caller reports an old preset file
    // rather than an open error.
    if (path_opensysfile(name, path, &fh, PATH_READ_PERM) || !fh) return false;
    char buf[256];
    t_ptr_size n = 0;
    t_kivo_err err = sysfile_geteof(fh, &n);
    // Only the first 256 bytes are examined, so a file that starts with more than 256 whitespace
    // bytes is judged not JSON.
    if (n > sizeof buf) n = sizeof buf;
    // An empty file reads nothing and falls through to the final false.
    if (!err && n) err = sysfile_read(fh, &n, buf);
    sysfile_close(fh);
    if (err) return false;
    for (t_ptr_size i = 0; i < n; ++i) {
        const unsigned char ch = static_cast<unsigned char>(buf[i]);
        // Whitespace is skipped as isspace classifies it, and the first other byte alone decides
        // the answer.
        if (std::isspace(ch)) continue;
        return ch == '{';
    }
    return false;
}

} // namespace

extern "C" {

// The arguments are ignored; s names the file. The file is found by searching for s, or through an
// open dialog when s is empty. Non-regular files and non-JSON files are refused. Only a dictionary
// with a non-empty "preset_data" changes the slots, then sends the loadbang and redraws.
void jpreset_doread(t_jpreset *x, t_symbol *s, short argc, t_atom *argv) {
    (void)argc;
    (void)argv;
    if (!x) return;
    t_fourcc types[TYPELIST_SIZE] = {};
    short ntypes = 0;
    // A "name" attribute narrows the search to one code built from its first four characters,
    // padded with zero bytes, so "TX" gives the code of 'T', 'X', 0, 0.
    if (x->filetype && x->filetype->name[0]) {
        char code[4] = {0, 0, 0, 0};
        std::strncpy(code, x->filetype->name, 4);
        types[0] = KIVO_FOURCC(code[0], code[1], code[2], code[3]);
        ntypes = 1;
    } else {
        typelist_make(types, 1, &ntypes);
    }
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    t_fourcc type = 0;
    if (s && s->name[0]) {
        std::snprintf(name, sizeof name, "%s", s->name);
        if (locatefile_extended(name, &path, &type, types, ntypes)) {
            object_error(&x->b.b_ob, "preset: file %s not found", s->name);
            return;
        }
    } else if (files_openfiledialog(nullptr, path_getdefault(), name, &path, &type, types, ntypes, 0)) {
        return; // cancelled
    }
    char native[KIVO_PATH_MAX] = "";
    // When no absolute path can be made, the bare name is used for stat and for messages, so the
    // check below may find nothing and let the read go on.
    if (path_toabsolutesystempath(path, name, native) != 0) std::snprintf(native, sizeof native, "%s", name);
    struct stat st;
    // A failing stat does not stop the read. Only an entry that exists and is not a regular file
    // is refused here.
    if (::stat(native, &st) == 0 && !S_ISREG(st.st_mode)) {
        object_error(&x->b.b_ob, "preset: can't read %s: %s", native,
                     S_ISDIR(st.st_mode) ? "it is a folder, not a preset file" : "it is not a regular file");
        return;
    }
    if (type != kJson || !looks_like_json(name, path)) {
        object_error(&x->b.b_ob, "importing old preset files not implemented");
        return;
    }
    t_dictionary *d = nullptr;
    char why[JSONREADER_ERRORSTRING_SIZE] = "";
    // The parser may leave why empty; the message then says "no preset data".
    if (dictionary_read_why(name, path, &d, why, sizeof why) != KIVO_ERR_NONE || !d) {
        object_error(&x->b.b_ob, "preset: can't read %s: %s", native, why[0] ? why : "no preset data");
        return;
    }
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym("preset_data"), &ac, &av) == KIVO_ERR_NONE && ac > 0 && av) {
        jpreset_loaddata(x, ac, av);
        jpreset_loadbang(x);
        jbox_redraw(&x->b);
    }
    object_free(d);
}

// An optional first argument picks one slot to write, and 0 or no argument writes every slot. It
// reaches jpreset_jsave only through write_only, which is cleared right after, so later saves of
// the patcher store every slot again.
void jpreset_dowrite(t_jpreset *x, t_symbol *s, short argc, t_atom *argv) {
    if (!x) return;
    const t_atom_long only = argc > 0 && argv ? atom_getlong(argv) : 0;
    char name[KIVO_PATH_MAX] = "";
    short path = path_getdefault();
    if (s && s->name[0]) {
        std::snprintf(name, sizeof name, "%s", s->name);
        // A name with folders in it names its own folder.
        char file[KIVO_PATH_MAX] = "";
        short folder = 0;
        // "sub/a.kivopresets" becomes the file "a.kivopresets" in the folder "sub". If that name
        // cannot be split, the whole text is used as the file name in the default folder.
        if (std::strchr(s->name, '/') && path_frompotentialpathname(s->name, &folder, file) == 0 && file[0]) {
            std::snprintf(name, sizeof name, "%s", file);
            path = folder;
        }
    } else {
        std::snprintf(name, sizeof name, "untitled.kivopresets");
        t_fourcc type = kJson, types[1] = {kJson};
        if (saveasdialog_extended(name, &path, &type, types, 1)) return; // cancelled
    }
    t_dictionary *d = dictionary_new();
    if (!d) return;
    x->write_only = only;
    jpreset_jsave(x, d);
    x->write_only = 0;
    // The result is not checked, so a failed write still frees the dictionary and changes nothing
    // in the box.
    dictionary_write(d, name, path); // reports its own failure
    object_free(d);
}

} // extern "C"
