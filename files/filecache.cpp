/*
 * The file-cache index ("Cache/cacheinfo.json" in the preferences folder).
 *
 * Invariants:
 *   - the index is read once, on the first call that needs it, and then
 *     only added to: entries keep the order in which they were first
 *     recorded and are never removed;
 *   - an entry's keys are "last_accessed", "path", "modified" in that
 *     order; "path" and "modified" are present only when the source could
 *     be named and dated;
 *   - every recorded use rewrites the whole file at once, and once more
 *     later from a qelem on the main thread.
 */
#include "files/filecache.h"

#include <cstring>

#include "files/files_hooks.h"
#include "kivo/datetime.h"
#include "kivo/dictionary.h"
#include "kivo/files.h"
#include "kivo/json.h"
#include "kivo/path.h"
#include "kivo/qelem.h"
#include "kivo/sched.h"

namespace {

struct t_kivocache {
    t_object ob;
    t_clock *clock; // owned: sets the qelem
    t_qelem *qelem; // owned: writes the index on the main thread
};

constexpr const char *kKcIndexName = "cacheinfo.json";

t_class *s_kc_class = nullptr;
t_kivocache *s_kc_instance = nullptr;  // the one instance
bool s_kc_ready = false;            // the index is set up
short s_kc_folder = 0;         // "Cache" in the preferences folder
t_dictionary *s_kc_index = nullptr; // owned; ordered by first record

t_symbol *kc_sym(const char *s) { return gensym(s); }

void kc_write() {
    if (!s_kc_index || !s_kc_folder) return;
    // The dictionary writer reports its own failures; the index stays.
    dictionary_write(s_kc_index, kKcIndexName, s_kc_folder);
}

void kc_qfn(t_kivocache *) { kc_write(); }

void kc_tick(t_kivocache *x) {
    if (x->qelem) qelem_set(x->qelem);
}

void kc_free(t_kivocache *x) {
    if (x->clock) object_free(x->clock);
    if (x->qelem) qelem_free(x->qelem);
    x->clock = nullptr;
    x->qelem = nullptr;
}

void kc_setup() {
    if (s_kc_ready) return;
    if (!s_kc_class) {
        t_class *c = class_new("kivocache", nullptr, reinterpret_cast<method>(kc_free), sizeof(t_kivocache),
                               nullptr, 0);
        class_register(kc_sym("nobox"), c);
        s_kc_class = c;
    }
    if (!s_kc_instance) {
        s_kc_instance = static_cast<t_kivocache *>(object_alloc(s_kc_class));
        if (!s_kc_instance) return;
        s_kc_instance->clock = clock_new(s_kc_instance, reinterpret_cast<method>(kc_tick));
        s_kc_instance->qelem = qelem_new(s_kc_instance, reinterpret_cast<method>(kc_qfn));
    }
    short prefs = 0;
    if (!g_files_hooks.preferences_path || g_files_hooks.preferences_path("", 1, &prefs) != 0 || !prefs) return;
    short folder = 0;
    if (path_createfolder(prefs, "Cache", &folder) != 0 || !folder) return;
    s_kc_folder = folder;
    t_dictionary *read = nullptr;
    if (dictionary_read(kKcIndexName, folder, &read) == 0 && read) {
        s_kc_index = read;
    } else {
        if (read) object_free(read);
        s_kc_index = dictionary_new();
    }
    s_kc_ready = s_kc_index != nullptr;
}

t_dictionary *kc_entry_of(t_symbol *cachename) {
    t_object *o = nullptr;
    if (!s_kc_index || !cachename || dictionary_getdictionary(s_kc_index, cachename, &o) != 0) return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

bool kc_source_of(short id, const char *name, t_symbol **path, t_atom_long *modified, bool *haspath, bool *hasdate) {
    *haspath = *hasdate = false;
    if (!id || !name) return false;
    char full[KIVO_PATH_MAX];
    if (std::strlen(name) < KIVO_PATH_MAX && path_topathname(id, name, full) == 0) {
        *path = gensym(full);
        *haspath = true;
    }
    uint64_t date = 0;
    if (path_getfiledatesandsize(name, id, nullptr, &date, nullptr, nullptr) == 0) {
        *modified = static_cast<t_atom_long>(date);
        *hasdate = true;
    }
    return true;
}

} // namespace

extern "C" {

short kivocache_getpath(void) {
    kc_setup();
    return s_kc_ready ? s_kc_folder : 0;
}

void kivocache_usefile(t_symbol *cachename, short id, const char *name) {
    if (!cachename) return;
    const t_atom_long now = static_cast<t_atom_long>(systime_seconds());
    kc_setup();
    if (!s_kc_ready) return;
    t_dictionary *entry = kc_entry_of(cachename);
    const bool fresh = entry == nullptr;
    if (fresh) entry = dictionary_new();
    if (!entry) return;
    dictionary_appendlong(entry, kc_sym("last_accessed"), now);
    t_symbol *path = nullptr;
    t_atom_long modified = 0;
    bool haspath = false, hasdate = false;
    if (kc_source_of(id, name, &path, &modified, &haspath, &hasdate)) {
        if (haspath) dictionary_appendsym(entry, kc_sym("path"), path);
        if (hasdate) dictionary_appendlong(entry, kc_sym("modified"), modified);
    }
    if (fresh && dictionary_appenddictionary(s_kc_index, cachename, reinterpret_cast<t_object *>(entry)) != 0) {
        object_free(entry);
        return;
    }
    kc_write();
    if (s_kc_instance && s_kc_instance->clock) clock_delay(s_kc_instance->clock, 0);
}

long kivocache_checkfile(t_symbol *cachename, short id, const char *name) {
    kc_setup();
    t_dictionary *entry = s_kc_ready ? kc_entry_of(cachename) : nullptr;
    if (!entry) return 0;
    if (!id) return 1;
    t_atom_long storedDate = 0;
    t_symbol *storedPath = nullptr;
    if (dictionary_getlong(entry, kc_sym("modified"), &storedDate) != 0 ||
        dictionary_getsym(entry, kc_sym("path"), &storedPath) != 0 || !storedPath)
        return 0;
    t_symbol *path = nullptr;
    t_atom_long modified = 0;
    bool haspath = false, hasdate = false;
    kc_source_of(id, name, &path, &modified, &haspath, &hasdate);
    return haspath && hasdate && modified == storedDate && path == storedPath ? 1 : 0;
}

void kivocache_release(void) {
    if (s_kc_instance) object_free(s_kc_instance);
    s_kc_instance = nullptr;
    if (s_kc_index) object_free(s_kc_index);
    s_kc_index = nullptr;
    s_kc_ready = false;
    s_kc_folder = 0;
}

} // extern "C"
