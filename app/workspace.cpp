/*
 * The per-process workspace: patchers hand it their state (open windows,
 * views, unsaved edits) and it writes that to "kivoworkspace-<pid>.txt" in
 * the preferences folder when the application quits.
 *
 * Lifecycle: made on the first request and stored in the application
 * object's extension store under "workspace"; a quit task frees it at
 * shutdown. The quit copy exists only between "might quit" and "will quit"
 * or "quit cancelled", so a cancelled quit writes nothing.
 *
 * Main thread only.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_internal.h"
#include "app/quit_internal.h"
#include "app/workspace_internal.h"
#include "kivo/kivo.h"
#include "prefs/preferences.h"
#include "runtime/dictionary_internal.h"

struct _kivoworkspace {
    t_object ob;
    t_dictionary *data;      // owned: one entry per client
    t_linklist *clients;     // owned list of references
    t_qelem *saveqelem;      // owned; saving happens at quit
    int32_t restoredepth;
    t_dictionary *quitcopy;  // owned, or null
};

namespace {

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

t_class *g_class = nullptr;
t_kivoworkspace *g_global = nullptr;
kivo::app::WorkspaceQuitCounts g_counts{};

constexpr size_t KEY_MAX = 127;

void save_nothing(void *) {}

void *ws_new() {
    auto *x = static_cast<t_kivoworkspace *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->data = dictionary_new();
    x->clients = linklist_new();
    if (x->clients) linklist_flags(x->clients, LINKLIST_FLAG_NOFREE);
    x->saveqelem = qelem_new(x, as_method(&save_nothing));
    x->restoredepth = 0;
    x->quitcopy = nullptr;
    return x;
}

void ws_free(t_kivoworkspace *x) {
    if (x->quitcopy) object_free(x->quitcopy);
    if (x->data) object_free(x->data);
    if (x->saveqelem) qelem_free(x->saveqelem);
    if (x->clients) object_free(x->clients);
    x->quitcopy = nullptr;
    x->data = nullptr;
    x->saveqelem = nullptr;
    x->clients = nullptr;
}

void ws_initclass() {
    if (g_class) return;
    t_class *c = class_new("kivoworkspace", as_method(&ws_new), as_method(&ws_free),
                           sizeof(t_kivoworkspace), nullptr, 0);
    class_register(gensym("nobox"), c);
    g_class = c;
}

void ws_quittask(void *) { kivoworkspace_shutdown(); }

// The entry key of a client. A name too long for the key is cut, and the
// cut key ends in a hash of the whole name: two patchers whose long names
// agree in their first characters still get entries of their own.
std::string entry_key(t_symbol *name) {
    std::string key = std::string("kivoworkspacedata-") + (name ? name->name : "");
    if (key.size() <= KEY_MAX) return key;
    uint64_t h = 1469598103934665603ull; // FNV-1a over the whole key
    for (unsigned char ch : key) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    char tail[18];
    std::snprintf(tail, sizeof tail, "#%016llx", static_cast<unsigned long long>(h));
    key.resize(KEY_MAX - std::strlen(tail));
    // Do not leave half a UTF-8 sequence before the hash.
    while (!key.empty() && (static_cast<unsigned char>(key.back()) & 0xC0) == 0x80) key.pop_back();
    if (!key.empty() && (static_cast<unsigned char>(key.back()) & 0xC0) == 0xC0) key.pop_back();
    return key + tail;
}

std::string file_name() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s-%ld.%s", "kivoworkspace",
                  static_cast<long>(sysprocess_getcurrentid()), "txt");
    return buf;
}

} // namespace

extern "C" {

t_kivoworkspace *kivoworkspace_getglobal(void) {
    if (g_global) return g_global;
    ws_initclass();
    auto *x = static_cast<t_kivoworkspace *>(object_new(gensym("nobox"), gensym("kivoworkspace")));
    if (!x) return nullptr;
    g_global = x;
    // The store only refers to the workspace; freeing is ours.
    if (t_object *app = kivo_getobject())
        object_obex_storeflags(app, gensym("workspace"), &x->ob, HASHTAB_FLAG_NOFREE);
    // The patcher views' quit task frees the workspace; until they exist,
    // the workspace installs that task itself.
    quittask_install(&ws_quittask, nullptr);
    return x;
}

void kivoworkspace_shutdown(void) {
    t_kivoworkspace *x = g_global;
    if (!x) return;
    quittask_remove(&ws_quittask);
    if (!preferences_getlong("restorewindows")) {
        short prefs = 0;
        if (preferences_path("", 0, &prefs) == 0) path_deletefile(file_name().c_str(), prefs);
    }
    if (t_object *app = kivo_getobject()) {
        t_object *stored = nullptr;
        if (object_obex_lookup(app, gensym("workspace"), &stored) == 0 && stored == &x->ob)
            hashtab_chuckkey(object_obex_get(app), gensym("workspace"));
    }
    g_global = nullptr;
    object_free(x);
}

t_kivo_err kivoworkspace_adddata(t_kivoworkspace *ws, t_symbol *name, t_dictionary *d) {
    if (!ws || !ws->data || !d) return KIVO_ERR_GENERIC;
    t_kivo_err err = dictionary_appenddictionary(ws->data, gensym(entry_key(name).c_str()), &d->ob);
    if (ws->saveqelem) qelem_set(ws->saveqelem);
    return err;
}

t_kivo_err kivoworkspace_getdata(t_kivoworkspace *ws, t_symbol *name, t_dictionary **d) {
    if (!d) return -1;
    *d = nullptr;
    if (!ws || !ws->data) return KIVO_ERR_GENERIC;
    return dictionary_getdictionary(ws->data, gensym(entry_key(name).c_str()),
                                    reinterpret_cast<t_object **>(d));
}

void kivoworkspace_removedata(t_kivoworkspace *ws, t_symbol *name) {
    if (!ws || !ws->data) return;
    dictionary_deleteentry(ws->data, gensym(entry_key(name).c_str()));
    if (ws->saveqelem) qelem_set(ws->saveqelem);
}

long kivoworkspace_inside_restore(t_kivoworkspace *ws, long *flag) {
    if (flag) *flag = 0;
    return ws && ws->restoredepth > 0 ? 1 : 0;
}

void kivoworkspace_set_inside_restore(t_kivoworkspace *ws, long on) {
    if (!ws) return;
    if (on) ++ws->restoredepth;
    else --ws->restoredepth;
}

long kivoworkspace_addclient(t_kivoworkspace *ws, t_object *client) {
    (void)ws;
    (void)client;
    return 0;
}
void kivoworkspace_removeclient(t_kivoworkspace *, t_object *) {}
void kivoworkspace_removeclient_sync(t_kivoworkspace *) {}
void kivoworkspace_notifychange(t_kivoworkspace *, t_object *) {}

long kivoworkspace_hasclient(t_kivoworkspace *ws, t_object *client) {
    if (!ws || !ws->clients || !client) return 0;
    return linklist_objptr2index(ws->clients, client) >= 0 ? 1 : 0;
}

void kivoworkspace_notifymightquit(t_kivoworkspace *ws) {
    ++g_counts.mightquit;
    if (!ws) return;
    if (ws->quitcopy) object_free(ws->quitcopy);
    ws->quitcopy = ws->data ? dictionary_clone(ws->data) : nullptr;
}

void kivoworkspace_notifywillquit(t_kivoworkspace *ws) {
    ++g_counts.willquit;
    if (!ws || !ws->quitcopy) return;
    kivoworkspace_writetodisk(nullptr, ws->quitcopy);
    object_free(ws->quitcopy);
    ws->quitcopy = nullptr;
}

void kivoworkspace_notifyquitcancelled(t_kivoworkspace *ws) {
    ++g_counts.quitcancelled;
    if (!ws || !ws->quitcopy) return;
    object_free(ws->quitcopy);
    ws->quitcopy = nullptr;
}

t_kivo_err kivoworkspace_writetodisk(void *, t_dictionary *d) {
    short prefs = 0;
    if (!d || preferences_path("", 1, &prefs) != 0) return -1;
    t_handle h = nullptr;
    if (dictionary_serializeblob(d, &h) != 0 || !h) {
        if (h) sysmem_freehandle(h);
        return -1;
    }
    // The handle holds the text and its final NUL; the writer leaves the
    // NUL out. The file is written to a temporary copy and renamed into
    // place when closed.
    t_filehandle fh = nullptr;
    t_kivo_err err = path_createsysfile(file_name().c_str(), prefs, KIVO_FOURCC('J', 'S', 'O', 'N'), &fh);
    if (err != 0) {
        sysmem_freehandle(h);
        return -1;
    }
    err = sysfile_writetextfile(fh, h, 1);
    t_kivo_err cerr = sysfile_close(fh);
    sysmem_freehandle(h);
    return err ? err : (cerr ? -1 : 0);
}

} // extern "C"

namespace kivo::app {

WorkspaceQuitCounts workspace_quitcounts() { return g_counts; }
void workspace_quitcounts_reset() { g_counts = {}; }

std::string workspace_filename() { return file_name(); }
std::string workspace_entrykey(t_symbol *name) { return entry_key(name); }
t_dictionary *workspace_data(t_kivoworkspace *ws) { return ws ? ws->data : nullptr; }
t_dictionary *workspace_quitcopy(t_kivoworkspace *ws) { return ws ? ws->quitcopy : nullptr; }

} // namespace kivo::app
