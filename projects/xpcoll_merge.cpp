/*
 * Comparing a collective's entries with the files of the same names on
 * disk, merging them onto the disk, and unfreezing a device (whose files
 * travel in a collective) next to its project.
 *
 * Each entry carries the outcome of the last comparison: where the disk
 * file lies (diskpath, < 0 on disk, 0 when none was found), its date and
 * size, and the merge action (xpcoll.h). A comparison keeps an action
 * chosen earlier (in the conflict window) while the disk file is
 * unchanged.
 *
 *   initmerge:  entry --search, skipping collectives--> disk file?
 *                 none            -> action 2 (write it)
 *                 same date+size  -> action 1 (leave it)
 *                 changed         -> 2, or 3 when the project wants the
 *                                    file global, or 1 for low priority
 *   merge:      2 -> back the disk file up, write the entry
 *               3 -> keep the disk file, back the entry up
 *               1 -> nothing; 0 -> reported as a bug, nothing
 *
 * Invariants:
 * - The search leaves collectives out: an entry would otherwise find
 *   itself in its own, still open collective.
 * - An entry whose name is no plain file name ("..", a leading "/", a
 *   separator) is never compared nor written: nothing lands outside the
 *   device folder and its "discarded" folder.
 * - Files are written under a temporary name and renamed into place: a
 *   failed write leaves the old file whole.
 * - Backups of one merge share one dated folder,
 *   discarded/discarded_YYYY-MM-DD_hh-mm-ss inside the device folder.
 *
 * Main thread only.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "files/loading_internal.h"
#include "files/path_internal.h"
#include "kivo/datetime.h"
#include "kivo/eventcontext.h"
#include "kivo/jpatcher.h"
#include "kivo/kivo.h"
#include "patcher/patcher_saving.h"
#include "patcher/patcher_services.h"
#include "projects/project_internal.h"
#include "projects/xpcoll.h"

namespace kivo::projects::merge {

namespace fs = std::filesystem;

constexpr t_fourcc kILAX = KIVO_FOURCC('i', 'L', 'a', 'X');
constexpr t_fourcc kJSON = KIVO_FOURCC('J', 'S', 'O', 'N');
constexpr size_t kSearchMax = 2047;
// Collectives are left out (the entry would find itself in its own), and
// so is the default folder: a device's files are compared with the search
// path's, whichever patcher happens to be loading.
constexpr long kSearchFlags = LOCATEFILE_SKIP_COLLECTIVES | LOCATEFILE_SKIP_DEFAULT;

enum { kIncludeMain = 1, kOnlyInsideDevice = 2 };
enum { kHasLowPriority = 1, kLowPriorityMissing = 2 };

bool plain_name(const t_xpcentry *e) {
    if (!e || !e->name) return false;
    const std::string n = e->name->name;
    return !n.empty() && n != "." && n != ".." && n.find("..") == std::string::npos &&
           n.find('/') == std::string::npos && n.find('\\') == std::string::npos && n.size() <= kSearchMax;
}

bool is_main(const t_xpcentry *e) { return (e->flags & XPCENTRY_MAIN) != 0; }

std::string native_of(short path, const char *name = "") {
    char buf[KIVO_PATH_MAX];
    if (!path || path_toabsolutesystempath(path, name, buf) != 0) return {};
    return buf;
}

// A bundle part ("base/executable" and the like, beside the bundle's main
// entry "base.kvo") is written with its bundle.
bool is_bundle_part(t_xpcoll *x, const t_xpcentry *e) {
    if (!e->lookupname) return false;
    const std::string n = e->lookupname->name;
    const size_t slash = n.find('/');
    if (slash == std::string::npos || slash == 0 || n.find("..") != std::string::npos) return false;
    return xpcoll_gettypenamedentry(x, (n.substr(0, slash) + ".kvo").c_str(), kILAX) != nullptr;
}

void mark_stale(t_xpcoll *x) {
    if (t_xpcmergecounts *c = xpcoll_mergecounts(x)) c->stale = 1;
}

void count(t_xpcoll *x) {
    t_xpcmergecounts *c = xpcoll_mergecounts(x);
    if (!c || !c->stale) return;
    c->conflicts = c->unresolved = 0;
    const long n = xpcoll_getnumentries(x);
    for (long i = 0; i < n; ++i) {
        t_xpcentry *e = xpcoll_getentryat(x, i);
        if (!xpcentry_isconflict(e)) continue;
        ++c->conflicts;
        if (e->mergeaction == XPCENTRY_MERGE_NONE) ++c->unresolved;
    }
    c->stale = 0;
}

long compare(t_xpcentry *e, long flags, long *result) {
    if (is_main(e) && !(flags & kIncludeMain)) {
        e->mergeaction = XPCENTRY_MERGE_LEAVE;
        return 0;
    }
    const bool low = (e->flags & XPCENTRY_LOWPRIORITY) != 0;
    if (low) *result |= kHasLowPriority;
    if (!plain_name(e)) {
        // Never written: see merge_entry.
        e->diskpath = 0;
        e->diskmoddate = 0;
        e->mergeaction = XPCENTRY_MERGE_LEAVE;
        return 0;
    }
    char name[kSearchMax + 1];
    std::snprintf(name, sizeof name, "%s", e->name->name);
    short path = 0;
    t_fourcc type = 0;
    const t_fourcc types[1] = {e->type};
    const short ntypes = e->type ? 1 : 0;
    if (locatefile_extended_flags(name, &path, &type, types, ntypes, kSearchFlags) != 0) {
        e->diskmoddate = 0;
        e->diskpath = 0;
        e->mergeaction = XPCENTRY_MERGE_COLLECTIVE;
        if (low) *result |= kLowPriorityMissing;
        return 0;
    }
    uint64_t mod = 0, size = 0;
    path_getfiledatesandsize(name, path, nullptr, &mod, nullptr, &size);
    t_atom_long preferred = XPCENTRY_MERGE_COLLECTIVE;
    if (t_project *p = event_getproject())
        if (object_method(&p->ob, gensym("filewantsglobal"), gensym(e->name->name)))
            preferred = XPCENTRY_MERGE_DISK;
    const t_atom_long chosen = low ? XPCENTRY_MERGE_LEAVE : preferred;
    bool changed = false;
    if (mod != e->diskmoddate) {
        e->diskmoddate = mod;
        changed = true;
    }
    const auto size32 = static_cast<uint32_t>(size);
    e->diskpath = path;
    if (size32 == e->disksize) {
        if (changed) e->mergeaction = chosen;
    } else {
        e->disksize = size32;
        e->mergeaction = chosen;
    }
    if (e->diskmoddate && e->diskmoddate == e->moddate && (e->type == kILAX || e->disksize == e->size))
        e->mergeaction = XPCENTRY_MERGE_LEAVE;
    else if (!e->diskmoddate)
        e->mergeaction = XPCENTRY_MERGE_COLLECTIVE;
    return 0;
}

// ---- merging

struct Merge {
    t_xpcoll *coll = nullptr;
    t_object *patcher = nullptr;
    long flags = 0;
    short parent = 0;         // the folder holding the device folder
    std::string devicename;   // the device folder's name
    short devicefolder = 0;   // made on first need
    short discarded = 0;      // the dated backup folder, made on first need
    bool discardedtried = false;
    std::string stamp;        // discarded_YYYY-MM-DD_hh-mm-ss
};

short device_folder(Merge &m) {
    if (!m.devicefolder && m.parent && !m.devicename.empty()) {
        short id = 0;
        if (path_createfolder(m.parent, m.devicename.c_str(), &id) == 0) m.devicefolder = id;
    }
    return m.devicefolder;
}

short discarded_folder(Merge &m) {
    if (m.discardedtried) return m.discarded;
    m.discardedtried = true;
    const short device = device_folder(m);
    short outer = 0, dated = 0;
    if (device && path_createfolder(device, "discarded", &outer) == 0 &&
        path_createfolder(outer, m.stamp.c_str(), &dated) == 0)
        m.discarded = dated;
    return m.discarded;
}

// The open entry's bytes, read whole.
bool read_entry(t_xpcoll *x, t_xpcentry *e, std::string &out) {
    t_filehandle fh = nullptr;
    if (xpcoll_openentry(x, e, &fh) || !fh) return false;
    out.assign(e->size, '\0');
    t_ptr_size n = e->size;
    const bool ok = !e->size || (sysfile_read(fh, &n, out.data()) == 0 && n == e->size);
    sysfile_close(fh);
    return ok;
}

// Writes bytes as folder/name through a temporary name; the date is set
// from "mdat" when it is known.
bool write_file(short folder, const char *name, const std::string &bytes, uint64_t moddate) {
    const std::string dest = native_of(folder, name);
    if (dest.empty()) return false;
    const std::string temp = dest + ".kivo-partial";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    if (moddate) path_setfilemoddate(name, folder, moddate);
    return true;
}

// The entry as a file (or a rebuilt bundle) in folder.
bool write_entry(Merge &m, t_xpcentry *e, short folder) {
    if (e->type == kILAX)
        return xpcoll_writemachoextern(m.coll, e, e->lookupname->name, e->name->name, folder, 1) == 0;
    std::string bytes;
    return read_entry(m.coll, e, bytes) && write_file(folder, e->name->name, bytes, e->moddate);
}

// Whether folder lies inside the device folder (by path prefix).
bool inside_device(Merge &m, short folder) {
    const short device = device_folder(m);
    std::string d = native_of(device), f = native_of(folder);
    if (d.empty() || f.empty()) return false;
    if (d.back() != '/') d += '/';
    if (f.back() != '/') f += '/';
    return f.compare(0, d.size(), d) == 0;
}

void use_collective(Merge &m, t_xpcentry *e) {
    const char *name = e->name->name;
    if (e->diskpath < 0) {
        const short backup = discarded_folder(m);
        const std::string from = native_of(e->diskpath, name);
        const std::string to = backup ? native_of(backup, name) : std::string();
        bool ok = false;
        if (backup) {
            if (e->type == kILAX) ok = xpcoll_copymachoextern(m.coll, e, backup) == 0;
            else ok = path_copyfile(e->diskpath, name, backup, name) == 0;
        }
        if (ok) post("copied original disk file from %s to %s\n", from.c_str(), to.c_str());
        else error("error copying original disk file from %s to %s\n", from.c_str(), to.c_str());
    }
    const short device = device_folder(m);
    short dest = e->diskpath;
    if (dest >= 0 || ((m.flags & kOnlyInsideDevice) && !inside_device(m, dest))) dest = device;
    const std::string where = native_of(dest, name);
    if (dest && write_entry(m, e, dest)) {
        post("file written to %s\n", where.c_str());
        if (e->type == kJSON) jpatcher_dopupdate(e->name);
    } else {
        error("error writing file to %s\n", where.empty() ? name : where.c_str());
    }
    if (t_project *p = event_getproject())
        // Written into the project's folder: from now on it is the
        // project's own file.
        object_method(&p->ob, gensym("setfilewantsglobal"), e->name, nullptr);
}

void use_disk(Merge &m, t_xpcentry *e) {
    if (e->type == kJSON && m.patcher) {
        const t_atom_long before = xpcoll_getflags(m.coll);
        xpcoll_setflags(m.coll, before | 1);
        object_method(m.patcher, gensym("classupdate"), e->name);
        xpcoll_setflags(m.coll, before);
    }
    const short backup = discarded_folder(m);
    if (!backup) return;
    const std::string to = native_of(backup, e->name->name);
    post("backing up file: %s\n", to.c_str());
    if (!write_entry(m, e, backup)) error("unable to open file for writing: %s\n", to.c_str());
}

void merge_entry(Merge &m, t_xpcentry *e) {
    if (is_main(e) && !(m.flags & kIncludeMain)) return;
    if (is_bundle_part(m.coll, e)) return;
    if (!plain_name(e)) {
        // Such a name would write outside the device folder.
        error("xpcentry_merge: %s is not a plain file name: not written\n", e->name ? e->name->name : "(no name)");
        return;
    }
    t_filehandle probe = nullptr;
    if (xpcoll_openentry(m.coll, e, &probe) || !probe) {
        error("xpcentry_merge: can't open entry %s\n", e->name->name);
        return;
    }
    switch (e->mergeaction) {
    case XPCENTRY_MERGE_NONE: bug("xpcentry_merge: mergeaction is unknown\n"); break;
    case XPCENTRY_MERGE_COLLECTIVE: use_collective(m, e); break;
    case XPCENTRY_MERGE_DISK: use_disk(m, e); break;
    default: break;
    }
    sysfile_close(probe);
}

std::string stamp_now() {
    t_datetime d{};
    systime_datetime(&d);
    char buf[64];
    std::snprintf(buf, sizeof buf, "discarded_%.4d-%.2d-%.2d_%.2d-%.2d-%.2d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return buf;
}

long run_merge(t_xpcoll *x, t_object *patcher, short parent, const char *devicename, long flags) {
    Merge m;
    m.coll = x;
    m.patcher = patcher;
    m.flags = flags;
    m.parent = parent;
    m.devicename = devicename ? devicename : "";
    m.stamp = stamp_now();
    // Held: closing the entries opened here must not free a collective
    // that nobody else holds yet.
    xpcoll_reference(x);
    const long n = xpcoll_getnumentries(x);
    for (long i = 0; i < n; ++i)
        if (t_xpcentry *e = xpcoll_getentryat(x, i)) merge_entry(m, e);
    xpcoll_release(x);
    return 0;
}

// ---- the class's messages (raw C arguments)

long m_initmerge(t_xpcoll *x, long flags) {
    long result = 0;
    const long n = xpcoll_getnumentries(x);
    for (long i = 0; i < n; ++i)
        if (t_xpcentry *e = xpcoll_getentryat(x, i)) compare(e, flags, &result);
    mark_stale(x);
    return result;
}

long m_numconflicts(t_xpcoll *x) {
    count(x);
    return xpcoll_mergecounts(x)->conflicts;
}

long m_numunresolvedconflicts(t_xpcoll *x) {
    count(x);
    return xpcoll_mergecounts(x)->unresolved;
}

long m_nummergeaction(t_xpcoll *x, long action) {
    long k = 0;
    const long n = xpcoll_getnumentries(x);
    for (long i = 0; i < n; ++i)
        if (t_xpcentry *e = xpcoll_getentryat(x, i); e && e->mergeaction == action) ++k;
    return k;
}

long m_usedisk(t_xpcoll *x) { return m_nummergeaction(x, XPCENTRY_MERGE_DISK); }
long m_usecollective(t_xpcoll *x) { return m_nummergeaction(x, XPCENTRY_MERGE_COLLECTIVE); }

long m_merge(t_xpcoll *x, t_object *patcher, long parent, const char *devicename, long flags) {
    return run_merge(x, patcher, static_cast<short>(parent), devicename, flags);
}

// A frozen device, once its patcher is built: its files go next to its
// project. The patcher is looked up by its registered name, since it may
// be gone by the time the low-priority queue runs.
void unfreeze_deferred(void *, t_symbol *name, short, t_atom *) {
    auto *p = static_cast<t_object *>(object_findregistered(gensym("nobox"), name));
    if (!p || object_classname(p) != gensym("jpatcher")) return;
    auto *coll = reinterpret_cast<t_xpcoll *>(object_attr_getobj(p, gensym("collective")));
    t_object *top = jpatcher_get_toppatcher(p);
    t_object *project = top ? jpatcher_getproject(top) : nullptr;
    if (!coll || !project) return;
    eventcontext_begin(EVENTCONTEXT_CLASS_UNKNOWN, EVENTCONTEXT_VARIANT_NONE, nullptr, project);
    xpcoll_unfreezedevice(coll, p, project);
    // The patcher now lives in the device's folder rather than in the
    // collective: lookups made for it follow.
    object_obex_storelong(p, gensym("vol"), object_attr_getlong(p, gensym("vol")));
    object_method(project, gensym("parentpatcher_changed"), p);
    eventcontext_end();
}

} // namespace kivo::projects::merge

namespace km = kivo::projects::merge;

extern "C" {

void xpcoll_merge_addmethods(t_class *c) {
    class_addmethod(c, reinterpret_cast<method>(km::m_initmerge), "initmerge", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(km::m_numconflicts), "numconflicts", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(km::m_numunresolvedconflicts), "numunresolvedconflicts", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(km::m_nummergeaction), "nummergeaction", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(km::m_usedisk), "nummergeactionusedisk", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(km::m_usecollective), "nummergeactionusecollective", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(km::m_merge), "merge", AT_CANT, 0);
}

t_atom_long xpcentry_mergeaction(t_xpcentry *e) { return e ? e->mergeaction : 0; }

void xpcentry_setmergeaction(t_xpcentry *e, t_atom_long action) {
    if (!e) return;
    e->mergeaction = action;
    km::mark_stale(e->collective);
}

long xpcentry_isconflict(t_xpcentry *e) {
    if (!e || !e->diskmoddate) return 0;
    return e->diskmoddate != e->moddate || (e->type != km::kILAX && e->disksize != e->size) ? 1 : 0;
}

long xpcentry_isunresolvedconflict(t_xpcentry *e) {
    return xpcentry_isconflict(e) && e->mergeaction == XPCENTRY_MERGE_NONE ? 1 : 0;
}

long xpcentry_islowpriority(t_xpcentry *e) { return e && (e->flags & XPCENTRY_LOWPRIORITY) ? 1 : 0; }

short xpcoll_copymachoextern(t_xpcoll *, t_xpcentry *e, short dest) {
    if (!e || !e->diskpath || !dest || !km::plain_name(e)) return -1;
    short bundle = 0;
    if (path_getpath(e->diskpath, e->name->name, &bundle) != 0 || !bundle) return -1;
    short made = 0;
    return path_copyfolder(bundle, dest, e->name->name, 1, &made) == 0 ? 0 : -1;
}

void xpcoll_device_loaded(t_xpcoll *x, t_object *patcher) {
    if (!x || !patcher || object_classname(patcher) != gensym("jpatcher")) return;
    object_method(patcher, gensym("setcoll"), x);
    t_symbol *ns = nullptr, *name = nullptr;
    if (object_findregisteredbyptr(&ns, &name, patcher) == KIVO_ERR_NONE && name)
        defer_low(nullptr, km::unfreeze_deferred, name, 0, nullptr);
}

long xpcoll_unfreezedevice(t_xpcoll *x, t_object *patcher, t_object *project) {
    if (!x) return -1;
    xpcoll_reference(x); // also cancels a pending delayed free
    post("unfreezing device...");
    km::m_initmerge(x, 0);
    if (km::m_numunresolvedconflicts(x) > 0) {
        xpcoll_release(x);
        t_symbol *name = patcher ? object_attr_getsym(patcher, gensym("name")) : nullptr;
        error("%s has new unresolved conflicts and cannot be unfrozen", name ? name->name : "device");
        return -1;
    }
    if (patcher) object_method(patcher, gensym("setcoll"), nullptr);
    short folder = 0, parent = 0;
    char foldername[KIVO_PATH_MAX] = "";
    if (project) folder = static_cast<short>(reinterpret_cast<t_ptr_int>(object_method(project, gensym("getprojectpath"))));
    if (folder) path_getname(folder, foldername, &parent);
    km::run_merge(x, patcher, parent, foldername, 2);
    // The patcher's own reference keeps it: this one never frees it.
    xpcoll_release(x);
    post("unfreeze complete");
    return 0;
}

} // extern "C"
