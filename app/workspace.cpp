/*
 * The per-process workspace: patchers hand it their state (open windows,
 * views, unsaved edits and the edit logs that hold them) and it keeps that
 * in "kivoworkspace-<pid>.txt" in the preferences folder.
 *
 * Lifecycle: made on the first request and stored in the application
 * object's extension store under "workspace"; a quit task frees it at
 * shutdown. The quit copy exists only between "might quit" and "will quit"
 * or "quit cancelled", so a cancelled quit writes nothing.
 *
 * The file follows the clients: a client that comes, goes or reports a
 * change (a new or deleted edit log, a window shown or hidden) has the
 * file rewritten, through the save qelem, as a temporary file renamed into
 * place. So a killed process leaves a file naming its patchers and logs;
 * the next start restores the files of processes that are gone and then
 * deletes them. Once the quit copy is written nothing overwrites it, and a
 * clean quit deletes the file when the workspace is freed.
 *
 * Main thread only.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/app_internal.h"
#include "app/quit_internal.h"
#include "app/workspace_internal.h"
#include "kivo/jpatchercontroller.h"
#include "patcher/patcher_model.h"
#include "patcher/patcher_workspace.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "platform/fileopen.h"
#include "platform/fsys.h"
#include "platform/process.h"
#include "prefs/preferences.h"
#include "runtime/dictionary_internal.h"

struct _kivoworkspace {
    t_object ob;
    t_dictionary *data;      // owned: one entry per client
    t_linklist *clients;     // owned list of references
    t_qelem *saveqelem;      // owned; rewrites the file when a client changed
    int32_t restoredepth;
    t_dictionary *quitcopy;  // owned, or null
    char changed;            // a client came, went or changed since the last write
    char quitwritten;        // the quit copy is on disk: leave the file alone
};

namespace {

using kivo::classhelp::as_method;

t_class *g_workspace_class = nullptr;
t_kivoworkspace *g_global = nullptr;
kivo::app::WorkspaceQuitCounts g_counts{};

constexpr size_t KEY_MAX = 127;

// The entry name of each client, unique for the client's life (patcher
// names repeat: one file may be open twice). One workspace per process.
std::unordered_map<t_object *, std::string> g_names;
long g_nextname = 0;

std::string entry_key(t_symbol *name);

std::vector<t_object *> clients_of(t_kivoworkspace *x) { return jpatcher_items(x->clients); }

// Asks every client for its entry again; a client with nothing to say
// (no view, say) has none.
void refresh_entries(t_kivoworkspace *x) {
    if (!x->data) return;
    for (t_object *client : clients_of(x)) {
        auto it = g_names.find(client);
        if (it == g_names.end()) continue;
        t_symbol *key = gensym(entry_key(gensym(it->second.c_str())).c_str());
        t_dictionary *d = dictionary_new();
        if (!d) continue;
        if (object_getmethod(client, gensym("getkivoworkspacedata")))
            object_method(client, gensym("getkivoworkspacedata"), d);
        if (dictionary_getentrycount(d) > 0) {
            dictionary_appenddictionary(x->data, key, &d->ob);
        } else {
            object_free(d);
            dictionary_deleteentry(x->data, key);
        }
    }
}

void save_changed(t_kivoworkspace *x) {
    if (!x || !x->changed || x->quitwritten) return;
    x->changed = 0;
    refresh_entries(x);
    if (x->data) kivoworkspace_writetodisk(nullptr, x->data);
}

void mark_changed(t_kivoworkspace *x) {
    x->changed = 1;
    if (x->saveqelem) qelem_set(x->saveqelem);
}

void *ws_new() {
    auto *x = static_cast<t_kivoworkspace *>(object_alloc(g_workspace_class));
    if (!x) return nullptr;
    x->data = dictionary_new();
    x->clients = linklist_new();
    if (x->clients) linklist_flags(x->clients, LINKLIST_FLAG_NOFREE);
    x->saveqelem = qelem_new(x, as_method(&save_changed));
    x->restoredepth = 0;
    x->quitcopy = nullptr;
    x->changed = 0;
    x->quitwritten = 0;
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
    g_names.clear();
}

void ws_initclass() {
    if (g_workspace_class) return;
    t_class *c = class_new("kivoworkspace", as_method(&ws_new), as_method(&ws_free),
                           sizeof(t_kivoworkspace), nullptr, 0);
    class_register(gensym("nobox"), c);
    g_workspace_class = c;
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
    // A clean quit leaves nothing to restore: the user has answered every
    // save prompt. Only a run that never got here (killed, crashed) leaves
    // its file, and the next start brings its windows back.
    {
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
    mark_changed(ws);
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
    mark_changed(ws);
}

// The flag is set while a restore runs: the restored patchers' warning
// about recovered edits asks for it, and would never show with 0.
long kivoworkspace_inside_restore(t_kivoworkspace *ws, long *flag) {
    const long inside = ws && ws->restoredepth > 0 ? 1 : 0;
    if (flag) *flag = inside;
    return inside;
}

void kivoworkspace_set_inside_restore(t_kivoworkspace *ws, long on) {
    if (!ws) return;
    if (on) ++ws->restoredepth;
    else --ws->restoredepth;
}

long kivoworkspace_addclient(t_kivoworkspace *ws, t_object *client) {
    if (!ws || !ws->clients || !client || kivoworkspace_hasclient(ws, client)) return 0;
    linklist_append(ws->clients, client);
    g_names[client] = "client-" + std::to_string(++g_nextname);
    mark_changed(ws);
    return 0;
}

void kivoworkspace_removeclient(t_kivoworkspace *ws, t_object *client) {
    if (!kivoworkspace_hasclient(ws, client)) return;
    linklist_chuckobject(ws->clients, client);
    auto it = g_names.find(client);
    if (it != g_names.end()) {
        kivoworkspace_removedata(ws, gensym(it->second.c_str()));
        g_names.erase(it);
    }
    mark_changed(ws);
}

void kivoworkspace_removeclient_sync(t_kivoworkspace *) {}

void kivoworkspace_notifychange(t_kivoworkspace *ws, t_object *client) {
    if (kivoworkspace_hasclient(ws, client)) mark_changed(ws);
}

long kivoworkspace_hasclient(t_kivoworkspace *ws, t_object *client) {
    if (!ws || !ws->clients || !client) return 0;
    return linklist_objptr2index(ws->clients, client) >= 0 ? 1 : 0;
}

void kivoworkspace_notifymightquit(t_kivoworkspace *ws) {
    ++g_counts.mightquit;
    if (!ws) return;
    refresh_entries(ws);
    if (ws->quitcopy) object_free(ws->quitcopy);
    ws->quitcopy = ws->data ? dictionary_clone(ws->data) : nullptr;
}

void kivoworkspace_notifywillquit(t_kivoworkspace *ws) {
    ++g_counts.willquit;
    if (!ws || !ws->quitcopy) return;
    ws->quitwritten = 1;
    kivoworkspace_writetodisk(nullptr, ws->quitcopy);
    object_free(ws->quitcopy);
    ws->quitcopy = nullptr;
}

void kivoworkspace_notifyquitcancelled(t_kivoworkspace *ws) {
    ++g_counts.quitcancelled;
    if (!ws || !ws->quitcopy) return;
    object_free(ws->quitcopy);
    ws->quitcopy = nullptr;
    // Entries taken while quitting leave out the edit logs; take them again.
    if (ws->clients && linklist_getsize(ws->clients)) mark_changed(ws);
}

t_kivo_err kivoworkspace_writetodisk(void *, t_dictionary *d) {
    short prefs = 0;
    if (!d) return -1;
    // A workspace without entries restores nothing, as does no file: an
    // empty one is not written (a quit would flush it to disk only to
    // delete it), and one written before is removed.
    if (dictionary_getentrycount(d) == 0) {
        if (preferences_path("", 0, &prefs) == 0) path_deletefile(file_name().c_str(), prefs);
        return 0;
    }
    if (preferences_path("", 1, &prefs) != 0) return -1;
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

namespace {

long number_of(const std::string &digits) {
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtol(digits.c_str(), nullptr, 10);
}

// The process id of a workspace file name "kivoworkspace-<pid>.txt", or 0.
long pid_of(const std::string &name) {
    static const std::string head = "kivoworkspace-", tail = ".txt";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    return number_of(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

// A workspace file claimed by a process that ended before it was done:
// "kivoworkspace-<pid>.txt.restoring-<claimer>". The claimer, or 0 (then
// base is untouched).
long claimer_of(const std::string &name, std::string &base) {
    static const std::string mark = ".restoring-";
    const size_t at = name.rfind(mark);
    if (at == std::string::npos || !pid_of(name.substr(0, at))) return 0;
    const long claimer = number_of(name.substr(at + mark.size()));
    if (claimer) base = name.substr(0, at);
    return claimer;
}

// Whether the process that wrote a workspace file still runs. Its pid may
// since have gone to another process: one started after the file was last
// written cannot be its writer (the margin covers the boot clock's whole
// seconds).
bool writer_running(long pid, const std::string &native) {
    if (!kivo::platform::process_alive(static_cast<pid_t>(pid))) return false;
    struct stat st{};
    if (::stat(native.c_str(), &st) != 0) return true;
    const double started = kivo::platform::process_start_time(static_cast<pid_t>(pid));
    const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
    return started <= 0 || started <= written + 2.0;
}

// The edit logs that the entries of one workspace dictionary name.
void logs_named(t_dictionary *d, std::unordered_set<std::string> &names) {
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_object *entry = nullptr;
        t_symbol *log = nullptr;
        if (dictionary_getdictionary(d, keys[i], &entry) == 0 && entry &&
            dictionary_getsym(reinterpret_cast<t_dictionary *>(entry), gensym("logfilename"), &log) == 0 && log &&
            *log->name)
            names.insert(log->name);
    }
    if (keys) dictionary_freekeys(d, n, keys);
}

// The same for a workspace file's text.
void logs_named(const std::string &text, std::unordered_set<std::string> &names) {
    t_dictionary *d = text.empty() ? nullptr : dictionary_fromjson(text.c_str());
    if (!d) return;
    logs_named(d, names);
    object_free(d);
}

// Edit logs that no workspace names are left by sessions that ended before
// their workspace file said so: nothing can restore them, so they go. A
// log younger than a minute may belong to a session that has not written
// its workspace file yet, and stays until a later start.
void remove_unnamed_logs(const std::string &folder, const std::vector<t_object *> *reopened) {
    std::unordered_set<std::string> named;
    std::vector<kivo::platform::fsys::Entry> entries;
    if (kivo::platform::fsys::list_folder(folder, entries) != 0) return;
    for (const auto &e : entries) {
        std::string base = e.name;
        if (e.folder || (!pid_of(e.name) && !claimer_of(e.name, base))) continue;
        std::string text;
        if (kivo::platform::read_regular(folder + "/" + e.name, text) != 0) return; // unsure: keep every log
        logs_named(text, named);
    }
    if (t_dictionary *own = kivoworkspace_getglobal() ? workspace_data(kivoworkspace_getglobal()) : nullptr)
        logs_named(own, named);
    if (reopened)
        for (t_object *p : *reopened)
            if (t_symbol *log = jpatchercontroller_getlogfilename(
                    reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(p)));
                log && *log->name)
                named.insert(log->name);
    const std::string logs = folder + "/KivoEditorLogFiles";
    std::vector<kivo::platform::fsys::Entry> files;
    if (kivo::platform::fsys::list_folder(logs, files) != 0) return;
    const double now = static_cast<double>(std::time(nullptr));
    for (const auto &f : files) {
        if (f.folder || f.name.rfind("stack-", 0) != 0 || named.count(f.name)) continue;
        const std::string native = logs + "/" + f.name;
        struct stat st{};
        if (::stat(native.c_str(), &st) != 0 || now - static_cast<double>(st.st_mtim.tv_sec) < 60) continue;
        std::remove(native.c_str());
    }
}

// Reopens the patchers of one workspace file, in the order of its entries.
long restore_file(const std::string &native, std::vector<t_object *> *reopened) {
    std::string text;
    if (const int err = kivo::platform::read_regular(native, text)) {
        object_warn(nullptr, "workspace: %s could not be read (%s); nothing restored", native.c_str(),
                    kivo::platform::open_error_text(err).c_str());
        return 0;
    }
    t_dictionary *d = text.empty() ? nullptr : dictionary_fromjson(text.c_str());
    if (!d) {
        if (!text.empty()) object_warn(nullptr, "workspace: %s could not be read; nothing restored", native.c_str());
        return 0;
    }
    t_kivoworkspace *ws = kivoworkspace_getglobal();
    long restored = 0;
    long n = 0;
    t_symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &n, &keys);
    for (long i = 0; i < n; ++i) {
        t_object *entry = nullptr;
        if (dictionary_getdictionary(d, keys[i], &entry) != 0 || !entry) continue;
        kivoworkspace_set_inside_restore(ws, 1);
        t_object *p = jpatcher_restorefromkivoworkspace(reinterpret_cast<t_dictionary *>(entry));
        kivoworkspace_set_inside_restore(ws, 0);
        if (!p) continue;
        // What comes back is shown: a patcher restored without its window
        // would run (loadbangs included) where nobody can see or close it.
        t_object *view = jpatcher_get_firstview(p);
        if (!view || !object_attr_getlong(view, gensym("visible"))) object_method(p, gensym("vis"));
        ++restored;
        if (reopened) reopened->push_back(p);
    }
    if (keys) dictionary_freekeys(d, n, keys);
    object_free(d);
    return restored;
}

} // namespace

long workspace_restoreabandoned(std::vector<t_object *> *reopened) {
    const std::string folder = kivo::prefs::folder_native(false);
    std::vector<kivo::platform::fsys::Entry> entries;
    if (folder.empty() || kivo::platform::fsys::list_folder(folder, entries) != 0) return 0;
    const long self = static_cast<long>(sysprocess_getcurrentid());
    // Windows come back with "Restore Windows on Launch", unsaved edits
    // with crash recovery; with neither the files are only cleared away.
    const bool reopen = preferences_getlong("restorewindows") || !g_kivoapp_disablecrashrecovery;
    long restored = 0;
    for (const auto &e : entries) {
        if (e.folder) continue;
        // A file whose restore was cut short (the process died in it) is
        // taken up again, under its own name.
        std::string base = e.name;
        if (const long claimer = claimer_of(e.name, base);
            claimer && (claimer == self || kivo::platform::process_alive(static_cast<pid_t>(claimer))))
            continue;
        const long pid = pid_of(base);
        if (!pid || pid == self || writer_running(pid, folder + "/" + e.name)) continue;
        // Claimed by renaming, so that of two processes starting together
        // only one restores the file.
        const std::string native = folder + "/" + e.name;
        const std::string claimed = folder + "/" + base + ".restoring-" + std::to_string(self);
        if (std::rename(native.c_str(), claimed.c_str()) != 0) continue;
        if (reopen) restored += restore_file(claimed, reopened);
        std::remove(claimed.c_str());
    }
    remove_unnamed_logs(folder, reopened);
    return restored;
}

WorkspaceQuitCounts workspace_quitcounts() { return g_counts; }
void workspace_quitcounts_reset() { g_counts = {}; }

std::string workspace_filename() { return file_name(); }
std::string workspace_entrykey(t_symbol *name) { return entry_key(name); }
t_dictionary *workspace_data(t_kivoworkspace *ws) { return ws ? ws->data : nullptr; }
t_dictionary *workspace_quitcopy(t_kivoworkspace *ws) { return ws ? ws->quitcopy : nullptr; }

} // namespace kivo::app
