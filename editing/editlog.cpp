/*
 * The crash-recovery edit log: each patcher's undo history since its last
 * save, mirrored into "KivoEditorLogFiles/stack-<time>.log" in the
 * preferences folder, and read back into a freshly reopened patcher after
 * a crash.
 *
 * Invariants:
 * - `logfile_path` is 0 exactly when the controller has no log; a log's
 *   name never holds a "/" or "..", so deleting it never reaches outside
 *   the log folder, whatever a workspace file names.
 * - A log is made with an exclusive create: two patchers, or two
 *   processes, starting a log in the same second get files of their own.
 * - A log is replaced whole (temporary file, fsync, rename; the file
 *   layer's create does that), so a crash while writing leaves the
 *   previous log readable.
 * - A replay, however damaged its log, ends with every command run once at
 *   most and no transaction open.
 *
 * Log states, per controller:
 *
 *     none --first write with something to keep--> present (workspace told)
 *     present --write: history back at the saved state--> none (told)
 *     present --controller freed (patcher closed)--> none (not told)
 *     present --process killed--> left in the folder for the next start
 *
 * Main thread only.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unordered_map>
#include <unistd.h>
#include <vector>

#include "kivo/dictionary.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "kernel/classhelp.h"
#include "kivo/path.h"
#include "kivo/stringobj.h"
#include "kivo/sysmem.h"
#include "editing/controller_internal.h"
#include "prefs/preferences.h"

namespace {

constexpr const char *k_folder = "KivoEditorLogFiles";
constexpr t_fourcc k_json = KIVO_FOURCC('J', 'S', 'O', 'N');
constexpr size_t k_namemax = 511;

using kivo::classhelp::S;

bool disabled() { return g_kivoapp_disablecrashrecovery != 0; }

// A name that stays inside the log folder: no separator, no parent.
bool safe_name(const char *name) {
    if (!name || !*name || std::strlen(name) > k_namemax) return false;
    if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strchr(name, ':')) return false;
    return std::strstr(name, "..") == nullptr;
}

void tell_workspace(t_jpatchercontroller *x) {
    if (x->patcher && object_getmethod(x->patcher, S("notifykivoworkspacechange")))
        object_method(x->patcher, S("notifykivoworkspacechange"));
}

// Creates the file only when no entry of that name exists. 0, EEXIST, or
// another errno.
int create_exclusive(short folder, const char *name) {
    char native[KIVO_PATH_MAX];
    if (path_toabsolutesystempath(folder, name, native) != 0) return ENOENT;
    const int fd = open(native, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    close(fd);
    return 0;
}

// The whole file as text; false when it cannot be opened or read.
bool read_text(short folder, const char *name, std::string &out) {
    t_filehandle fh = nullptr;
    if (path_opensysfile(name, folder, &fh, PATH_READ_PERM) != 0 || !fh) return false;
    t_handle h = nullptr;
    const t_kivo_err err = sysfile_readtohandle(fh, &h);
    sysfile_close(fh);
    if (err != 0 || !h) {
        if (h) sysmem_freehandle(h);
        return false;
    }
    const t_ptr_size n = sysmem_handlesize(h);
    out.assign(n && *h ? *h : "", n && *h ? n : 0);
    sysmem_freehandle(h);
    return true;
}

// The log's dictionary, or null when the text is not a JSON object.
t_dictionary *parse(const std::string &text) {
    t_jsonreader *r = jsonreader_new();
    if (!r) return nullptr;
    t_atom result;
    atom_setobj(&result, nullptr);
    const long err = jsonreader_parse_len(r, text.c_str(), static_cast<long>(text.size()), &result);
    object_free(r);
    t_object *top = atom_gettype(&result) == AT_OBJ ? static_cast<t_object *>(atom_getobj(&result)) : nullptr;
    if (err || !top || !object_classname_compare(top, S("dictionary"))) {
        if (top) object_free(top);
        return nullptr;
    }
    return reinterpret_cast<t_dictionary *>(top);
}

// The dictionaries of an array entry, or none.
std::vector<t_dictionary *> dicts_of(t_dictionary *d, const char *key) {
    std::vector<t_dictionary *> out;
    long ac = 0;
    t_atom *av = nullptr;
    if (!d || dictionary_getatoms(d, S(key), &ac, &av) != 0) return out;
    for (long i = 0; i < ac; ++i)
        if (av[i].type == AT_OBJ && av[i].value.w_obj && object_classname_compare(av[i].value.w_obj, S("dictionary")))
            out.push_back(reinterpret_cast<t_dictionary *>(av[i].value.w_obj));
    return out;
}

// JSON has one kind of string: the symbols of the recorded arguments (rect
// attribute names, attribute values, texts) come back as string objects.
// The operations take symbols (and texts as either), so they are turned
// back into symbols before the history is rebuilt.
void symbolize_arguments(t_dictionary *log) {
    t_object *undo = nullptr;
    if (dictionary_getdictionary(log, S("undo"), &undo) != 0 || !undo) return;
    auto *u = reinterpret_cast<t_dictionary *>(undo);
    for (const char *stack : {"undostack", "redostack", "undoneaftersave"})
        for (t_dictionary *command : dicts_of(u, stack))
            for (const char *list : {"do_invocations", "undo_invocations"})
                for (t_dictionary *inv : dicts_of(command, list)) {
                    long ac = 0;
                    t_atom *av = nullptr;
                    if (dictionary_getatoms(inv, S("arguments"), &ac, &av) != 0) continue;
                    for (long i = 0; i < ac; ++i) {
                        t_object *o = av[i].type == AT_OBJ ? av[i].value.w_obj : nullptr;
                        if (!o || !object_classname_compare(o, S("string"))) continue;
                        const char *text = string_getptr(reinterpret_cast<t_string *>(o));
                        atom_setsym(av + i, S(text ? text : ""));
                        object_free(o);
                    }
                }
}

// The JSON text of each logged command, as the writer puts it inside the
// log (at the depth of a stack's elements), keyed by the command and its
// serial number. A pushed command never changes, so its text is made once:
// a rewrite after the n-th edit costs the copying of the text, not n
// dictionaries built, written and freed.
struct CommandText {
    long serial;
    std::string text;
};
using LogText = std::unordered_map<const t_undoable_command *, CommandText>;

// What the edit log keeps of one history (the undo manager's `logtext`).
// A new edit made after undoing past the save drops the redo stack, and
// with it the commands that lead from the saved state back to the current
// one: they are kept here, for the save they were undone from.
struct LogState {
    LogText text;
    t_linklist *undone = nullptr; // owned list, owns its commands; undo order
    long undone_saved = 0;        // the patcher's saved serial they belong to
};

LogState &state_of(t_undomanager *m) {
    if (!m->logtext) m->logtext = new LogState;
    return *static_cast<LogState *>(m->logtext);
}

void drop_undone(LogState &st) {
    if (st.undone) object_free(st.undone);
    st.undone = nullptr;
}

// Where the writer puts a stack's command dictionaries: the log, "undo",
// the stack's array.
constexpr long k_commanddepth = 3;

bool command_text(const t_undoable_command *c, std::string &out) {
    t_dictionary *d = dictionary_new();
    t_jsonwriter *w = jsonwriter_new();
    bool ok = d && w;
    if (ok) {
        undoable_command_appendtodictionary(const_cast<t_undoable_command *>(c), d);
        w->depth = k_commanddepth;
        jsonwriter_writedictionary(w, d);
        t_handle h = nullptr;
        jsonwriter_getoutput(w, &h);
        ok = h && *h;
        if (ok) out.assign(*h, static_cast<size_t>(w->length));
    }
    if (w) object_free(w);
    if (d) object_free(d);
    return ok;
}

// Appends `"key" : [ <command>, <command> ]` for the commands of a stack
// whose serial number lies in (lo, hi]; false when there are none.
bool append_stack(std::string &out, const char *key, t_linklist *stack, long lo, long hi, const LogText &was,
                  LogText &now) {
    bool any = false;
    std::vector<void *> items(static_cast<size_t>(linklist_getsize(stack)));
    if (!items.empty()) items.resize(static_cast<size_t>(linklist_makearray(stack, items.data(), items.size())));
    for (void *item : items) {
        auto *c = static_cast<const t_undoable_command *>(item);
        if (!c || c->serialnumber <= lo || c->serialnumber > hi) continue;
        auto it = was.find(c);
        CommandText entry{c->serialnumber, {}};
        if (it != was.end() && it->second.serial == c->serialnumber) entry.text = it->second.text;
        else if (!command_text(c, entry.text)) continue;
        out += any ? ", " : ",\n\t\t\"" + std::string(key) + "\" : [ ";
        out += entry.text;
        now[c] = std::move(entry);
        any = true;
    }
    if (any) out += " ]";
    return any;
}

// Moves the front of one stack to the front of the other while `take`
// says so; the number moved.
template <typename Take>
long move_front(t_linklist *from, t_linklist *to, Take take) {
    long moved = 0;
    while (linklist_getsize(from) > 0) {
        auto *c = static_cast<t_undoable_command *>(linklist_getindex(from, 0));
        if (!take(c->serialnumber)) break;
        linklist_chuckindex(from, 0);
        linklist_insertindex(to, c, 0);
        ++moved;
    }
    return moved;
}

std::vector<t_undoable_command *> commands_of(t_linklist *list) {
    std::vector<void *> items(static_cast<size_t>(list ? linklist_getsize(list) : 0));
    if (!items.empty()) items.resize(static_cast<size_t>(linklist_makearray(list, items.data(), items.size())));
    std::vector<t_undoable_command *> out;
    for (void *item : items)
        if (item) out.push_back(static_cast<t_undoable_command *>(item));
    return out;
}

// The log's commands undone after the save and dropped since, as a new
// owning list (null when there are none). Their serials count as used.
t_linklist *read_undone(t_undomanager *m, t_dictionary *log) {
    t_object *u = nullptr;
    if (dictionary_getdictionary(log, S("undo"), &u) != 0 || !u) return nullptr;
    t_linklist *out = nullptr;
    t_object *target = m->controller ? &m->controller->ob : nullptr;
    for (t_dictionary *cd : dicts_of(reinterpret_cast<t_dictionary *>(u), "undoneaftersave")) {
        t_undoable_command *c = undoable_command_new_fromdictionary(cd, target);
        if (!c) continue;
        if (!out && !(out = linklist_new())) {
            object_free(c);
            break;
        }
        linklist_append(out, c);
        if (c->serialnumber > m->serial_counter) m->serial_counter = c->serialnumber;
    }
    return out;
}

} // namespace

extern "C" {

short kivoeditorlogs_getpath(void) {
    short prefs = 0, logs = 0;
    if (preferences_path("", 1, &prefs) != 0 || !prefs) return 0;
    if (preferences_subpath(k_folder, prefs, 1, &logs) != 0) return 0;
    return logs;
}

void jpatchercontroller_createlogfile(t_jpatchercontroller *x) {
    if (!x || x->logfile_path) return;
    const short folder = kivoeditorlogs_getpath();
    if (!folder) return;
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char base[64];
    std::snprintf(base, sizeof base, "stack-%d-%.2d-%.2d_%.2d-%.2d-%.2d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    char name[k_namemax + 1];
    int err = EEXIST;
    for (long n = 0; err == EEXIST && n < 10000; ++n) {
        if (n == 0) std::snprintf(name, sizeof name, "%s.log", base);
        else std::snprintf(name, sizeof name, "%s[%ld].log", base, n);
        err = create_exclusive(folder, name);
    }
    if (err) return;
    x->logfile_path = folder;
    std::snprintf(x->logfile_name, sizeof x->logfile_name, "%s", name);
    tell_workspace(x);
}

void jpatchercontroller_getlogfilepath(t_jpatchercontroller *x, short *path, char *name) {
    if (path) *path = x ? x->logfile_path : 0;
    if (name) std::snprintf(name, k_namemax + 1, "%s", x && x->logfile_path ? x->logfile_name : "");
}

t_symbol *jpatchercontroller_getlogfilename(t_jpatchercontroller *x) {
    return x && x->logfile_path && x->logfile_name[0] ? S(x->logfile_name) : nullptr;
}

void jpatchercontroller_setlogfilename(t_jpatchercontroller *x, t_symbol *name) {
    // A refused name is left alone: adopting it would let closing the
    // patcher delete whatever it points at.
    if (!x || !name || disabled() || !safe_name(name->name)) return;
    const short folder = kivoeditorlogs_getpath();
    if (!folder || path_exists(folder, name->name) != 1 || path_namesfolder(folder, name->name, 0)) return;
    x->logfile_path = folder;
    std::snprintf(x->logfile_name, sizeof x->logfile_name, "%s", name->name);
}

void jpatchercontroller_deletelogfile(t_jpatchercontroller *x, long notify) {
    if (!x || !x->logfile_path) return;
    path_deletefile(x->logfile_name, x->logfile_path);
    x->logfile_path = 0;
    x->logfile_name[0] = 0;
    if (notify) tell_workspace(x);
}

// The text is what the JSON writer makes of the history's dictionary
// (undomanager_appendtodictionary without the whole flag), put together
// from the commands' kept texts.
void undomanager_doupdatelogfile(t_undomanager *m) {
    if (!m || disabled() || !m->controller) return;
    t_jpatchercontroller *x = m->controller;
    const long s = kivo::ed::patcher_savedserial(x);
    const long t = undomanager_topserialnumber(m);
    const long lo = s < t ? s : t, hi = s < t ? t : s;
    LogState &st = state_of(m);
    t_linklist *undone = kivo::ed::editlog_undoneaftersave(m);
    LogText now;
    std::string text = "{\n\t\"undo\" : \t{\n\t\t\"savedserialnumber\" : " + std::to_string(m->saved_serial);
    bool any = append_stack(text, "undostack", m->undostack, lo, hi, st.text, now);
    any = append_stack(text, "redostack", m->redostack, lo, hi, st.text, now) || any;
    if (undone)
        any = append_stack(text, "undoneaftersave", undone, LONG_MIN, LONG_MAX, st.text, now) || any;
    text += "\n\t}\n\n}\n";
    st.text = std::move(now);
    if (!any) {
        jpatchercontroller_deletelogfile(x, 1);
        return;
    }
    jpatchercontroller_createlogfile(x);
    if (!x->logfile_path || !x->logfile_name[0]) return;
    t_filehandle fh = nullptr;
    if (path_createsysfile(x->logfile_name, x->logfile_path, k_json, &fh) != 0 || !fh) return;
    // A failed write leaves the previous log in place: the file is
    // replaced only when closed after a whole write.
    for (size_t done = 0; done < text.size();) {
        t_ptr_size count = text.size() - done;
        if (sysfile_write(fh, &count, text.data() + done) != 0 || count == 0) break;
        done += count;
    }
    // The new file starts out with the old log's bytes.
    t_ptr_size end = 0;
    if (sysfile_getpos(fh, &end) == 0) sysfile_seteof(fh, end);
    sysfile_close(fh);
}

void undomanager_loadfromlogfile(t_undomanager *m) {
    if (!m || disabled()) return;
    t_jpatchercontroller *x = m->controller;
    m->inside_loadfromlog = 1;
    const long s = kivo::ed::patcher_savedserial(x);
    const long depth = x ? x->transaction_depth : 0;
    t_linklist *kept = nullptr;
    if (x && x->logfile_path && !linklist_getsize(m->undostack) && !linklist_getsize(m->redostack)) {
        std::string text;
        if (read_text(x->logfile_path, x->logfile_name, text)) {
            if (t_dictionary *d = parse(text)) {
                symbolize_arguments(d);
                undomanager_fromdictionary(m, d);
                kept = read_undone(m, d);
                object_free(d);
            }
        }
    }
    // Edits undone after the save and dropped by a later edit come first:
    // they were undone before anything on the stacks was done.
    long undone = 0;
    if (kept) {
        for (t_undoable_command *c : commands_of(kept)) {
            linklist_chuckobject(kept, c);
            linklist_insertindex(m->undostack, c, 0);
            undomanager_undo(m);
            // Not redoable: the history dropped it. The log keeps it.
            linklist_chuckobject(m->redostack, c);
            linklist_append(kept, c);
            ++undone;
        }
        LogState &st = state_of(m);
        drop_undone(st);
        st.undone = kept;
        st.undone_saved = s;
    }
    // Edits undone after the save are in the saved file: undo them again.
    const long moved = move_front(m->redostack, m->undostack, [s](long serial) { return serial <= s; });
    for (long i = 0; i < moved; ++i) undomanager_undo(m);
    undone += moved;
    // Edits made after the save: redo them.
    const long redone = move_front(m->undostack, m->redostack, [s](long serial) { return serial > s; });
    for (long i = 0; i < redone; ++i) undomanager_redo(m);
    // The state under the undo stack is the saved one, unless the replay
    // undid saved edits: then it lies before the save, and taking the saved
    // serial for it would show a changed patcher as clean and drop its log.
    if (m->saved_serial == 0 && s > 0 && !undone) m->saved_serial = s;
    // An operation of a damaged log may have left a transaction open.
    while (x && x->transaction_depth > depth) jpatchercontroller_canceltransaction(x, 0);
    m->inside_loadfromlog = 0;
}

} // extern "C"

namespace kivo::ed {

void editlog_forget(t_undomanager *m) {
    if (!m) return;
    if (auto *st = static_cast<LogState *>(m->logtext)) {
        drop_undone(*st);
        delete st;
    }
    m->logtext = nullptr;
}

void editlog_keepundone(t_undomanager *m) {
    if (!m || !m->controller || disabled()) return;
    const long s = patcher_savedserial(m->controller);
    LogState &st = state_of(m);
    if (st.undone && st.undone_saved != s) drop_undone(st);
    // The redo stack holds the most recently undone first; the saved state
    // reaches them in the opposite order.
    std::vector<t_undoable_command *> saved;
    for (t_undoable_command *c : commands_of(m->redostack))
        if (c->serialnumber <= s) saved.insert(saved.begin(), c);
    if (saved.empty()) return;
    if (!st.undone) {
        st.undone = linklist_new();
        if (!st.undone) return;
        st.undone_saved = s;
    }
    for (t_undoable_command *c : saved) {
        linklist_chuckobject(m->redostack, c);
        linklist_append(st.undone, c);
    }
}

t_linklist *editlog_undoneaftersave(t_undomanager *m) {
    if (!m || !m->logtext) return nullptr;
    auto &st = *static_cast<LogState *>(m->logtext);
    if (st.undone && st.undone_saved != patcher_savedserial(m->controller)) drop_undone(st);
    return st.undone && linklist_getsize(st.undone) ? st.undone : nullptr;
}

} // namespace kivo::ed
