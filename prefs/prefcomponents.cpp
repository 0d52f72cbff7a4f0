/*
 * Settings kept in the preferences folder beside the preference store:
 * named dictionary files of tool windows, the free-form simple
 * preferences ("kivosimplepreferences.json") and the legacy text files of
 * messages to the application object.
 *
 * The simple preferences are written by simpleprefs_watcher_qfn at once,
 * and otherwise after any pass in which a caller asked for the dictionary
 * (callers store into it directly) and at quit, then only when the text
 * differs from what was read or last written: dictionaries tell nobody of
 * their stores, so the comparison is what finds a change.
 */
#include <cstdarg>
#include <cstring>
#include <string>

#include "prefs/prefs_init.h"
#include "files/sysfile_keep.h"
#include "files/path_internal.h"
#include "kivo/json.h"
#include "kernel/classhelp.h"
#include "prefs/preferences.h"

// Runs a start-up file (files/, with the start-up steps of files).
extern "C" KIVO_INTERNAL long startupfile(const char *filename, short path, t_fourcc type);

namespace {

constexpr const char *kSimpleFile = "kivosimplepreferences.json";

t_dictionary *s_simple = nullptr;
std::string s_simple_written; // the JSON text last read or written
t_qelem *s_simple_qelem = nullptr;

std::string json_text(t_dictionary *d) {
    std::string out;
    t_jsonwriter *w = jsonwriter_new();
    if (!w) return out;
    jsonwriter_writedictionary(w, d);
    t_handle h = nullptr;
    jsonwriter_getoutput(w, &h);
    if (h && *h) out = *h;
    object_free(reinterpret_cast<t_object *>(w));
    return out;
}

// Appends the typed values of a textpreferences call; at most 32.
void add_typed(t_binbuf *b, const char *types, va_list ap, std::initializer_list<t_atom> head) {
    t_atom av[33];
    long ac = 0;
    for (const t_atom &a : head) av[ac++] = a;
    long values = 0;
    for (const char *t = types; t && *t && values < 32; ++t) {
        switch (*t) {
        case 'l': atom_setlong(av + ac++, va_arg(ap, long)); ++values; break;
        case 'f': atom_setfloat(av + ac++, static_cast<float>(va_arg(ap, double))); ++values; break;
        case 's': atom_setsym(av + ac++, va_arg(ap, t_symbol *)); ++values; break;
        case 'o': atom_setobj(av + ac++, va_arg(ap, void *)); ++values; break;
        default: break;
        }
    }
    // binbuf_insert ends the message itself.
    binbuf_insert(b, nullptr, ac, av);
}

void simple_qfn(void *) { kivo::prefs::simpleprefs_shutdown(); }

using kivo::classhelp::sym_atom;

} // namespace

extern "C" {

// ---- named files

t_kivo_err preferences_writedictionary(t_dictionary *d, const char *filename) {
    short path = 0;
    if (short err = preferences_path("", 1, &path)) return err;
    return kivo::prefs::write_json(d, filename);
}

t_kivo_err preferences_readdictionary(const char *filename, t_dictionary **d) {
    short path = 0;
    if (short err = preferences_path("", 1, &path)) return err;
    // Its owner writes the file again later: one that cannot be read is
    // set aside rather than replaced.
    t_dictionary *read = kivo::prefs::read_guarded("preferences", filename, nullptr);
    if (!read) return KIVO_ERR_GENERIC;
    if (d) *d = read;
    else object_free(reinterpret_cast<t_object *>(read));
    return KIVO_ERR_NONE;
}

// ---- simple preferences

void simpleprefs_init(void) {
    if (s_simple) return;
    short path = 0;
    if (preferences_path("", 1, &path) == 0)
        s_simple = kivo::prefs::read_guarded("simple preferences", kSimpleFile, nullptr);
    if (!s_simple) s_simple = dictionary_new();
    if (s_simple) s_simple_written = json_text(s_simple);
    if (!s_simple_qelem)
        s_simple_qelem = qelem_new(nullptr, reinterpret_cast<method>(reinterpret_cast<void (*)()>(&simple_qfn)));
}

t_dictionary *simpleprefs_dictionary(void) {
    if (!s_simple) simpleprefs_init();
    // The caller may store into it: look for a change once this pass ends.
    if (s_simple_qelem) qelem_set(s_simple_qelem);
    return s_simple;
}

void simpleprefs_watcher_qfn(void) {
    if (!s_simple) return;
    std::string text = json_text(s_simple);
    if (kivo::prefs::write_json(s_simple, kSimpleFile) == KIVO_ERR_NONE) s_simple_written = text;
}

// ---- legacy text files

t_kivo_err textpreferences_read(const char *filename, short path, long complain) {
    if (path != 0) return KIVO_ERR_NONE;
    short prefs = 0;
    if (short err = preferences_path("", 1, &prefs)) {
        if (complain) {
            object_bug(nullptr, "textprefernces_default: not longer supported");
            return KIVO_ERR_GENERIC;
        }
        return err;
    }
    t_fileinfo info;
    if (!filename || path_fileinfo(filename, prefs, &info) != 0) {
        if (complain) object_bug(nullptr, "textprefernces_default: not longer supported");
        return KIVO_ERR_GENERIC;
    }
    short saved = path_getdefault();
    startupfile(filename, prefs, KIVO_FOURCC('T', 'E', 'X', 'T'));
    path_setdefault(saved, 0);
    return KIVO_ERR_NONE;
}

t_binbuf *textpreferences_open(void) { return binbuf_new(); }

void textpreferences_addraw(t_binbuf *b, const char *types, ...) {
    if (!b) return;
    va_list ap;
    va_start(ap, types);
    add_typed(b, types, ap, {});
    va_end(ap);
}

void textpreferences_add(t_binbuf *b, const char *types, ...) {
    if (!b) return;
    va_list ap;
    va_start(ap, types);
    add_typed(b, types, ap, {sym_atom("kivo")});
    va_end(ap);
}

void textpreferences_addoption(t_binbuf *b, const char *types, ...) {
    if (!b) return;
    va_list ap;
    va_start(ap, types);
    add_typed(b, types, ap, {sym_atom("kivo"), sym_atom("setoption")});
    va_end(ap);
}

void textpreferences_addrect(t_binbuf *b, const char *name, long a, long b2, long c, long d) {
    if (!b || !name) return;
    t_atom av[6];
    av[0] = sym_atom("kivo");
    av[1] = sym_atom(name);
    atom_setlong(av + 2, a);
    atom_setlong(av + 3, b2);
    atom_setlong(av + 4, c);
    atom_setlong(av + 5, d);
    binbuf_insert(b, nullptr, 6, av);
}

t_kivo_err textpreferences_close(t_binbuf *b, const char *filename, short path) {
    if (!b) return KIVO_ERR_GENERIC;
    t_handle h = sysmem_newhandle(0);
    t_ptr_size size = 0;
    if (h) binbuf_totext(b, h, &size);
    object_free(b);
    if (!h) return KIVO_ERR_GENERIC;
    if (path == 0 && preferences_path("", 1, &path) != 0) {
        sysmem_freehandle(h);
        return KIVO_ERR_GENERIC;
    }
    sysmem_resizehandle(h, size);
    t_filehandle fh = nullptr;
    t_kivo_err err = path_createsysfile(filename, path, KIVO_FOURCC('T', 'E', 'X', 'T'), &fh);
    if (err == KIVO_ERR_NONE) {
        sysfile_keepifsame(fh); // written at every quit, mostly unchanged
        err = sysfile_writetextfile(fh, h, TEXT_LB_UNIX);
        t_kivo_err cerr = sysfile_close(fh);
        if (err == KIVO_ERR_NONE) err = cerr;
    }
    sysmem_freehandle(h);
    return err;
}

long textpreferences_default(void) { return -1; }

} // extern "C"

namespace kivo::prefs {

// After a pass that used them, and at quit: the simple preferences when
// they changed since last written.
void simpleprefs_shutdown() {
    if (!s_simple) return;
    if (json_text(s_simple) != s_simple_written) simpleprefs_watcher_qfn();
}

} // namespace kivo::prefs
