/*
 * Collectives: the chunk reader and writer, open collectives as virtual
 * folders, writing, and the start-up entries. See projects/xpcoll.h for
 * the layout and invariants.
 *
 * State: the list of open collectives in opening order (s_open), the next
 * volume id (from 10; refused at 32767, which stands for memory files and
 * the user package folder), the debug switch and the temporary root
 * folder "kvt". Main thread only.
 */
#include "projects/xpcoll.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "files/loading_internal.h"
#include "kernel/fileservices.h"
#include "projects/packages.h"

namespace fs = std::filesystem;

// The record behind each open or written collective. Records are built only by new_collective,
// which also appends each one to the list of open collectives that the lookups walk.
struct _xpcoll {
    t_object ob;
    t_symbol *name;
    // Collectives being read take ids from 10 upward. A record being written keeps 0, which
    // xpcoll_fromvolid and xpcoll_fromname never return and which xpcoll_addhandle and
    // xpcoll_addfilehandle require.
    short volume;
    short path;             // 32767: reads from memory, not from a named file
    t_filehandle file;      // owned unless detached
    // Set by new_collective and cleared by xpcoll_opensysfile. classfree and xpcoll_endwrite close
    // the file only while it is set.
    bool ownsfile;
    short loadarg;
    void *loadobject;
    // True only while xpcoll_load runs its two passes; during that time loadentry sends
    // "frontcoll" to each object it loads.
    bool loading;
    // Raised by xpcoll_reference. Lowered by xpcoll_dereference, by xpcoll_release, and directly
    // by copy_assets and xpcoll_load. When a dereference takes it to 0, the record is freed,
    // either at once or when the free clock fires.
    t_atom_long refcount;
    t_object *client;
    // Used only when both this and client are set through xpcoll_setclientcallback. It then
    // receives every object loadentry loads, null included, in place of the default handling.
    long (*clientfn)(t_object *, t_xpcoll *, void *);
    // Bit 1 keeps the collective out of xpcoll_fromname, so searches by name alone skip it.
    t_atom_long flags;
    t_clock *freeclock;     // named data only: the delayed free
    short tempfolder;
    // C++ side, placement-built
    std::vector<t_xpcentry *> *entries;
    std::unordered_map<t_symbol *, t_xpcentry *> *index; // lookup name -> first visible
    // The first visible entry flagged main, found again on each index rebuild. find returns it for
    // an empty or null name.
    t_xpcentry *mainentry;
    // Set by every change to names, flags or the entry list; find rebuilds the index before its
    // next lookup.
    bool indexstale;
    std::vector<char> *memory; // the bytes of a memory collective
    // Marked stale when the record is created.
    t_xpcmergecounts mergecounts;
    uint64_t writebase;        // writing: where the next entry's data goes
    // Stays set once raised by any short write or failed copy, and makes xpcoll_endwrite truncate
    // the file and return -1.
    bool writefailed;
};

namespace {

// Volume ids handed out start here; xpcoll_init resets the counter to this value.
constexpr short kFirstVolume = 10;
// Serves as both the volume limit at which opening is refused and the path given to collectives
// read from memory.
constexpr short kMemoryPath = 32767;
// Entries must end below 2 GiB. load_directory rejects any entry reaching past this, and fits
// refuses writes that would reach it.
constexpr uint64_t kMaxEntryEnd = 1ULL << 31;
// Names and strings are cut to this many bytes on read, on write and in lookup keys.
constexpr size_t kNameMax = 511;

t_class *s_class = nullptr;
std::vector<t_xpcoll *> s_open; // opening order
// Only ever increases during a run, except when xpcoll_init resets it.
short s_volcount = kFirstVolume;
// Set through xpcoll_setdebug; it turns on the directory reader's printing.
bool s_debug = false;
// Set only by xpcoll_init once the folder exists. While it is empty, no collective gets a
// temporary folder of its own.
std::string s_tempfolder; // native path of "kvt", empty when none

// Packs four characters big-endian with the first character highest: fcc("abcd") is 0x61626364.
constexpr t_fourcc fcc(const char (&s)[5]) {
    return (static_cast<t_fourcc>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<t_fourcc>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<t_fourcc>(static_cast<unsigned char>(s[3]));
}

const t_fourcc kKVAC = fcc("kv@c"), kKIVC = fcc("kivc"), kKVFR = fcc("kvfr"), kDLST = fcc("dlst"),
               kDIRE = fcc("dire"), kTYPE = fcc("type"), kFNAM = fcc("fnam"), kSZ32 = fcc("sz32"),
               kOF32 = fcc("of32"), kVERS = fcc("vers"), kRSRC = fcc("rsrc"), kRSID = fcc("rsid"),
               kRNAM = fcc("rnam"), kAUTH = fcc("auth"), kCREA = fcc("crea"), kCVRS = fcc("cvrs"),
               kCOMP = fcc("comp"), kDCPT = fcc("dcpt"), kFLAG = fcc("flag"), kMDAT = fcc("mdat"),
               kCKSM = fcc("cksm"), kXCFM = fcc("xcfm"), kILAF = fcc("iLaF"), kJSON = fcc("JSON"),
               kTEXT = fcc("TEXT"), kKVOB = fcc("kvob"), kILAX = fcc("iLaX");

// Reads a big-endian 32-bit value: the bytes 00 00 01 0C give 268.
uint32_t be32(const unsigned char *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// The inverse of be32, used for every header and number that is written.
void put32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Lower-cases byte by byte and stops at max characters, so keys for names longer than 511 bytes
// compare on their first 511 bytes only.
std::string lower(const char *s, size_t max = kNameMax) {
    std::string out;
    for (; *s && out.size() < max; ++s)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
    return out;
}

// Returns a static buffer that the next call overwrites, so each result must be used before the
// next call.
const char *debugtype(t_fourcc code) {
    static char buf[64];
    if (!code) return "<zero>";
    fileformat_typetostring(code, buf);
    return buf;
}

// ---- reading: a chunk's data held in memory, read by a cursor that never
// leaves it.

struct Chunk {
    // A chunk held in memory: data points past the 8-byte header, size counts the header, and
    // cursor is an offset into the data.
    t_fourcc type = 0;
    const unsigned char *data = nullptr;
    uint64_t size = 0; // header included
    uint64_t cursor = 0;
    // Assumes size is at least 8, which next_subchunk and load_directory ensure before building a
    // chunk.
    uint64_t datasize() const { return size - 8; }
};

// The next sub-chunk of parent: 1 found, 0 none left, -1 damaged (a size
// under 8 or past the parent's end).
int next_subchunk(Chunk &parent, Chunk &child) {
    // Example: with 20 data bytes and the cursor at 0, a child of size 12 moves the cursor to 12.
    // A following child claiming size 16 exceeds the 8 bytes left and gives -1.
    if (parent.cursor >= parent.datasize()) return 0;
    if (parent.datasize() - parent.cursor < 8) return -1;
    const unsigned char *p = parent.data + parent.cursor;
    // Reset so that a failing call leaves no data pointer from an earlier child.
    child = Chunk{};
    child.type = be32(p);
    child.size = be32(p + 4);
    // The cursor moves only on success, so after -1 the parent still points at the damaged child.
    if (child.size < 8 || child.size > parent.datasize() - parent.cursor) return -1;
    child.data = p + 8;
    parent.cursor += child.size;
    return 1;
}

// Reads one number and advances past it. Returns false when fewer than 4 bytes remain, and then
// leaves v unchanged.
bool chunk_number(Chunk &c, uint32_t &v) {
    if (c.datasize() - c.cursor < 4) return false;
    v = be32(c.data + c.cursor);
    c.cursor += 4;
    return true;
}

// A string sub-chunk: bounded by the chunk and by 511 bytes; composed
// when it is valid UTF-8.
bool chunk_string(Chunk &c, std::string &out) {
    out.clear();
    if (c.cursor >= c.datasize()) return false;
    const unsigned char *p = c.data + c.cursor;
    const uint64_t left = c.datasize() - c.cursor;
    uint64_t n = 0;
    while (n < left && p[n]) ++n;
    // Only the first 511 bytes are kept, but the cursor still advances past the whole string.
    out.assign(reinterpret_cast<const char *>(p), std::min<uint64_t>(n, kNameMax));
    // Skips the NUL and pads to a 4-byte boundary: 3 bytes give (3+4)&~3 = 4, while 4 or 5 bytes
    // give 8. The min keeps the cursor inside the chunk when the terminator or the padding is
    // missing.
    c.cursor += std::min<uint64_t>(left, (n + 4) & ~uint64_t(3));
    // Pure ASCII skips conversion. With any byte of 0x80 or more, kivostring_conform's result
    // replaces the string only when the call returns 1 with a buffer, and that result is again cut
    // to 511 bytes.
    bool high = false;
    for (unsigned char ch : out) high |= ch >= 0x80;
    if (high) {
        char *conf = nullptr;
        long bytes = 0;
        if (kivostring_conform(out.c_str(), static_cast<long>(out.size()), &conf, &bytes) == 1 && conf) {
            // A byte count that is not positive falls back to the buffer's strlen.
            out.assign(conf, static_cast<size_t>(bytes > 0 ? bytes : std::strlen(conf)));
            if (out.size() > kNameMax) out.resize(kNameMax);
            sysmem_freeptr(conf);
        }
    }
    return true;
}

// True only when the full count was read; a short read counts as a failure.
bool read_exact(t_filehandle fh, void *buf, t_ptr_size n) {
    t_ptr_size count = n;
    return sysfile_read(fh, &count, buf) == 0 && count == n;
}

// A top-level chunk read whole at the file's position; 0, or an error.
short read_toplevel(t_filehandle fh, uint64_t eof, t_fourcc &type, std::vector<unsigned char> &data) {
    // Returns -1 for read or position failures and for a header that doesn't fit, -2 for a size
    // under 8 or one running past eof, and -4 when the buffer can't be allocated. On success the
    // file sits just past the chunk.
    t_ptr_size pos = 0;
    if (sysfile_getpos(fh, &pos)) return -1;
    if (pos >= eof || eof - pos < 8) return -1;
    unsigned char head[8];
    if (!read_exact(fh, head, 8)) return -1;
    type = be32(head);
    const uint64_t size = be32(head + 4);
    // Example: with eof 100, pos 40 and size 72, the chunk has 64 data bytes but only 52 are
    // available, so the result is -2.
    if (size < 8 || size - 8 > eof - pos - 8) return -2;
    try {
        data.resize(size - 8);
    } catch (...) {
        return -4;
    }
    // An empty chunk (size 8) reads nothing.
    if (size > 8 && !read_exact(fh, data.data(), size - 8)) return -1;
    return 0;
}

// The shown name keeps its case. The lower-cased copy is the key used by find and the index, which
// makes lookups case-insensitive.
void set_name(t_xpcentry *e, const std::string &name) {
    e->name = gensym(name.c_str());
    e->lookupname = gensym(lower(name.c_str()).c_str());
}

// The memory is zeroed, so every field not set here or by the directory reader starts as 0 or
// null. The caller must push the entry onto x's entries for classfree to free it.
t_xpcentry *new_entry(t_xpcoll *x) {
    auto *e = reinterpret_cast<t_xpcentry *>(sysmem_newptrclear(sizeof(t_xpcentry)));
    if (!e) return nullptr;
    e->collective = x;
    // An empty decryptor counts as none in put_dire and xpcoll_openentry.
    e->decryptor = gensym("");
    // The default merge action for every new entry.
    e->mergeaction = 2;
    return e;
}

// Zero means no date. Other values go through systime_secondstodate and are printed month first.
void dump_date(uint64_t mdat) {
    if (!mdat) {
        cpost("  file mod date is zero\n");
        return;
    }
    t_datetime d{};
    systime_secondstodate(mdat, &d);
    cpost("  file mod date: %d/%d/%d, %d:%d:%d\n", static_cast<int>(d.month), static_cast<int>(d.day),
          static_cast<int>(d.year), static_cast<int>(d.hour), static_cast<int>(d.minute),
          static_cast<int>(d.second));
}

// The entry is pushed before its sub-chunks are read, so load_directory can take it from the back
// of the list. Unknown sub-chunk types, empty strings and numbers shorter than 4 bytes are
// skipped, leaving the zeroed defaults.
void read_dire(t_xpcoll *x, Chunk &dire) {
    t_xpcentry *e = new_entry(x);
    if (!e) return;
    x->entries->push_back(e);
    Chunk sub;
    std::string s;
    uint32_t v = 0;
    while (next_subchunk(dire, sub) == 1) {
        const t_fourcc t = sub.type;
        if (t == kFNAM || t == kRNAM || t == kAUTH || t == kDCPT) {
            if (!chunk_string(sub, s)) continue;
            if (t == kFNAM) {
                set_name(e, s);
                if (s_debug) cpost("  filename: %s\n", s.c_str());
            } else if (t == kRNAM) {
                e->resname = gensym(s.c_str());
                if (s_debug) cpost("  resource name: %s\n", s.c_str());
            } else if (t == kAUTH) {
                e->author = gensym(s.c_str());
                if (s_debug) cpost("  author info: %s\n", s.c_str());
            } else {
                e->decryptor = gensym(s.c_str());
                if (s_debug) cpost("  decryptor name: %s\n", s.c_str());
            }
            continue;
        }
        if (!chunk_number(sub, v)) continue;
        if (t == kTYPE) {
            // One type code is stored as another when read. put_dire writes the stored code, so
            // collectives written back carry the mapped type.
            e->type = v == kXCFM ? kILAF : v;
            if (s_debug) cpost("  filetype: %s\n", debugtype(e->type));
        } else if (t == kSZ32) {
            e->size = v;
            if (s_debug) cpost("  size: %ld\n", static_cast<long>(v));
        } else if (t == kOF32) {
            e->offset = v;
            if (s_debug) cpost("  offset: %ld\n", static_cast<long>(v));
        } else if (t == kVERS) {
            e->version = v;
            if (s_debug && v) cpost("  version: %ld\n", static_cast<long>(v));
        } else if (t == kCKSM) {
            e->checksum = v;
            if (s_debug) cpost("  checksum: %ld\n", static_cast<long>(v));
        } else if (t == kRSRC) {
            e->restype = v;
            if (s_debug) cpost("  resource type: %s\n", debugtype(v));
        } else if (t == kRSID) {
            // Stored signed, so values with the high bit set become negative ids.
            e->resid = static_cast<int32_t>(v);
            if (s_debug) cpost("  resource id: %d\n", static_cast<int>(static_cast<int32_t>(v)));
        } else if (t == kCREA) {
            e->creator = v;
            if (s_debug) cpost("  creator type: %s\n", debugtype(v));
        } else if (t == kCVRS) {
            e->creatorversion = v;
            if (s_debug) cpost("  creator version: %d\n", static_cast<int>(v));
        } else if (t == kCOMP) {
            e->compression = v;
            if (s_debug) cpost("  compression data: %lx\n", static_cast<unsigned long>(v));
        } else if (t == kFLAG) {
            e->flags = v;
            if (s_debug && v) cpost("  item flags: %lx\n", static_cast<unsigned long>(v));
        } else if (t == kMDAT) {
            e->moddate = v;
            if (s_debug) dump_date(v);
        }
    }
}

// ---- the list of open collectives

void rebuild_index(t_xpcoll *x) {
    // Cleared and refilled in entry order. emplace never replaces, so for duplicate names the
    // index keeps the first visible entry.
    x->index->clear();
    x->mainentry = nullptr;
    for (t_xpcentry *e : *x->entries) {
        // Hidden entries are left out of the index and can't be the main entry, so name lookups
        // never see them.
        if (e->flags & XPCENTRY_HIDDEN) continue;
        if ((e->flags & XPCENTRY_MAIN) && !x->mainentry) x->mainentry = e;
        if (e->lookupname) x->index->emplace(e->lookupname, e);
    }
    x->indexstale = false;
}

// Needs the containers made by new_collective; a null x gives null.
t_xpcentry *find(t_xpcoll *x, const char *name, t_fourcc type) {
    if (!x) return nullptr;
    if (x->indexstale) rebuild_index(x);
    // An empty or null name asks for the main entry, which may itself be null.
    if (!name || !name[0]) return x->mainentry;
    t_symbol *key = gensym(lower(name).c_str());
    auto it = x->index->find(key);
    if (it == x->index->end()) return nullptr;
    // Type 0 accepts any type. Example: entries "A" of type X and "a" of type Y share the key "a".
    // find("a", Y) misses on the indexed "A", then the scan returns "a".
    if (!type || it->second->type == type) return it->second;
    // A later entry of the same name may have the type asked for.
    for (t_xpcentry *e : *x->entries)
        if (e->lookupname == key && !(e->flags & XPCENTRY_HIDDEN) && e->type == type) return e;
    return nullptr;
}

// Errors are ignored, so a folder that can't be removed stays behind.
void remove_folder(const std::string &native) {
    if (native.empty()) return;
    std::error_code ec;
    fs::remove_all(native, ec);
}

// Empty when path is 0 or the conversion fails; callers treat empty as no folder.
std::string native_of(short path, const char *name = "") {
    char buf[KIVO_PATH_MAX];
    if (!path || path_toabsolutesystempath(path, name, buf) != 0) return {};
    return buf;
}

// Names the folder from the last component of the collective's name, without its extension, plus
// "_coll_" and a unique symbol. For example, "dir/song.x" gives "song_coll_" followed by the
// symbol's text. On failure tempfolder stays 0, and extraction then fails.
void make_tempfolder(t_xpcoll *x) {
    x->tempfolder = 0;
    if (s_tempfolder.empty()) return;
    std::string base = x->name && x->name->name[0] ? x->name->name : "untitled";
    if (base.size() > kNameMax) base.resize(kNameMax);
    const size_t slash = base.rfind('/');
    if (slash != std::string::npos) base.erase(0, slash + 1);
    const size_t dot = base.rfind('.');
    // A leading dot is kept, so ".cfg" stays whole.
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    const std::string folder = s_tempfolder + "/" + base + "_coll_" + symbol_unique()->name;
    std::error_code ec;
    // create_directory also returns false when the folder already exists, and that case is
    // reported like any other error.
    if (!fs::create_directory(folder, ec) || ec) {
        cpost("error %d creating folder '%s' in '%s'\n", ec.value(), folder.c_str(), s_tempfolder.c_str());
        return;
    }
    x->tempfolder = path_fromnativefolder(folder.c_str());
}

// Runs when the delay set by xpcoll_dereference expires. A reference taken meanwhile unsets the
// clock, and a count still above 0 keeps the record.
void xpcoll_clockfree(t_xpcoll *x) {
    if (x->refcount <= 0) object_free(x);
}

// Removes the record from the open list first, so no lookup can find it during teardown. It then
// frees the entries, the containers, the clock and any owned file, and removes the temporary
// folder together with its extracted files.
void *xpcoll_classfree(t_xpcoll *x) {
    s_open.erase(std::remove(s_open.begin(), s_open.end(), x), s_open.end());
    if (x->entries) {
        for (t_xpcentry *e : *x->entries) sysmem_freeptr(e);
        delete x->entries;
    }
    delete x->index;
    delete x->memory;
    if (x->freeclock) object_free(x->freeclock);
    if (x->file && x->ownsfile) sysfile_close(x->file);
    if (x->tempfolder) {
        remove_folder(native_of(x->tempfolder));
    }
    return nullptr;
}

// Registered as "fopen" and "fclose"; they raise and lower the count exactly as xpcoll_reference
// and xpcoll_dereference do, so a dereference to zero frees the record.
void xpcoll_fopen(t_xpcoll *x) { xpcoll_reference(x); }
void xpcoll_fclose(t_xpcoll *x) { xpcoll_dereference(x); }

// Returns 1 when any entry carries the low-priority flag, hidden entries included.
long xpcoll_haslowpriority(t_xpcoll *x) {
    for (t_xpcentry *e : *x->entries)
        if (e->flags & XPCENTRY_LOWPRIORITY) return 1;
    return 0;
}

// Looks the entry up through find, so hidden entries can't be renamed and an empty old name
// renames the main entry. Returns -1 when no entry is found or name is null.
long xpcoll_renameentry(t_xpcoll *x, const char *old, t_symbol *name) {
    t_xpcentry *e = find(x, old, 0);
    if (!e || !name) return -1;
    set_name(e, name->name);
    x->indexstale = true;
    return 0;
}

// Returns 0 both for flags of 0 and when no visible entry matches.
t_atom_long xpcoll_getentryflags(t_xpcoll *x, const char *name) {
    t_xpcentry *e = find(x, name, 0);
    return e ? e->flags : 0;
}

// Only visible entries can be changed, so an entry flagged hidden can't be unhidden through this
// call. Marking the index stale matters because the hidden and main flags shape it.
long xpcoll_setentryflags(t_xpcoll *x, const char *name, t_atom_long flags) {
    t_xpcentry *e = find(x, name, 0);
    if (!e) return -1;
    e->flags = flags;
    x->indexstale = true;
    return 0;
}

// Does nothing after the first call; every path that creates a record calls it first.
// xpcoll_merge_addmethods adds the merge methods to the same class before it is registered.
void ensure_class() {
    if (s_class) return;
    s_class = class_new("xpcoll", nullptr, reinterpret_cast<method>(xpcoll_classfree), sizeof(t_xpcoll),
                        nullptr, 0, 0);
    class_addmethod(s_class, reinterpret_cast<method>(xpcoll_fopen), "fopen", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(xpcoll_fclose), "fclose", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(xpcoll_haslowpriority), "haslowpriority", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(xpcoll_renameentry), "renameentry", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(xpcoll_getentryflags), "getentryflags", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(xpcoll_setentryflags), "setentryflags", AT_CANT, 0);
    xpcoll_merge_addmethods(s_class);
    class_register(gensym("nobox"), s_class);
}

// A new record on fh; volume -1 takes the next id (null when none is
// left, reported).
t_xpcoll *new_collective(t_symbol *name, short path, t_filehandle fh, short volume) {
    ensure_class();
    // Example: after 32757 opens, s_volcount reaches 32767 and the next open is refused, so 32767
    // is never given out.
    if (volume < 0) {
        if (s_volcount >= kMemoryPath) {
            error("%s: can't open: too many collectives were opened in this run", name ? name->name : "");
            return nullptr;
        }
        // Ids are never reused within a run, even after a collective is freed.
        volume = s_volcount++;
    }
    auto *x = static_cast<t_xpcoll *>(object_alloc(s_class));
    if (!x) return nullptr;
    x->name = name ? name : gensym("");
    x->volume = volume;
    x->path = path;
    x->file = fh;
    x->ownsfile = true;
    x->entries = new std::vector<t_xpcentry *>;
    x->index = new std::unordered_map<t_symbol *, t_xpcentry *>;
    // Stale forces the first find to build the index.
    x->indexstale = true;
    x->mergecounts.stale = 1;
    // Appended at the end, so searches by name prefer collectives opened earlier.
    s_open.push_back(x);
    // Made after the record is listed. A null or empty name gives a folder based on "untitled".
    make_tempfolder(x);
    return x;
}

// Reads the header chunk at offset 0 to get the directory offset, then reads the list chunk found
// there and adds one entry per directory sub-chunk. Returns 0, a read_toplevel error, -1 for a bad
// offset or list type, -3 for a damaged sub-chunk list, or -5 for an entry past eof or 2 GiB.
// Entries read before a failure stay and are freed with the record.
short load_directory(t_xpcoll *x) {
    t_filehandle fh = x->file;
    t_ptr_size eof = 0;
    if (!fh || sysfile_geteof(fh, &eof)) return -1;
    const char *nm = x->name->name;
    if (sysfile_setpos(fh, SYSFILE_FROMSTART, 0)) return -1;
    t_fourcc type = 0;
    std::vector<unsigned char> data;
    short err = read_toplevel(fh, eof, type, data);
    // The header's data must hold at least the 8-byte offset.
    if (!err && data.size() < 8) err = -2;
    if (err) {
        if (s_debug) cpost("xpcoll %lx (%s) error %d getting header\n", reinterpret_cast<unsigned long>(x), nm, err);
        return err;
    }
    // The offset is a big-endian 64-bit value in the header's first 8 data bytes, high half first,
    // as write_header writes it.
    const uint64_t diroffset = (uint64_t(be32(data.data())) << 32) | be32(data.data() + 4);
    if (s_debug)
        cpost("xpcoll %lx (%s) reading directory: starts at offset %ld\n", reinterpret_cast<unsigned long>(x), nm,
              static_cast<long>(diroffset));
    if (diroffset >= eof || sysfile_setpos(fh, SYSFILE_FROMSTART, static_cast<t_ptr_int>(diroffset))) {
        if (s_debug)
            cpost("xpcoll %lx (%s) error %d seeking to %ld\n", reinterpret_cast<unsigned long>(x), nm, -1,
                  static_cast<long>(diroffset));
        return -1;
    }
    err = read_toplevel(fh, eof, type, data);
    if (err) {
        if (s_debug)
            cpost("xpcoll %lx (%s) error %d getting directory chunk\n", reinterpret_cast<unsigned long>(x), nm, err);
        return err;
    }
    if (type != kDLST) {
        if (s_debug) cpost("the first chunk is %s, not dlst, bailing\n", debugtype(type));
        return -1;
    }
    Chunk dlst;
    dlst.type = kDLST;
    dlst.data = data.data();
    // Rebuilt with a size that counts the 8-byte header already consumed, so next_subchunk walks
    // the data alone.
    dlst.size = data.size() + 8;
    Chunk dire;
    int r;
    while ((r = next_subchunk(dlst, dire)) == 1) {
        if (s_debug) cpost("--- chunk type %s:\n", debugtype(dire.type));
        // Sub-chunks of other types in the list are skipped.
        if (dire.type != kDIRE) continue;
        // A damaged sub-chunk list spoils the whole directory: a zero or
        // overlong size would otherwise be skipped over silently.
        Chunk probe = dire, sub;
        int s;
        while ((s = next_subchunk(probe, sub)) == 1) {}
        if (s < 0) return -3;
        read_dire(x, dire);
        t_xpcentry *e = x->entries->back();
        // Offset and size are widened before adding, so their sum can't wrap. Example: with eof
        // 1000, an entry at offset 900 of size 200 ends at 1100 and gives -5.
        if (uint64_t(e->offset) + e->size > eof || uint64_t(e->offset) + e->size > kMaxEntryEnd) return -5;
        if (s_debug) cpost("-------\n");
    }
    if (r < 0) return -3;
    if (s_debug) cpost("---- end of directory for %lx (%s)\n", reinterpret_cast<unsigned long>(x), nm);
    // Forces the index to be built on the next find.
    x->indexstale = true;
    return 0;
}

// Loads the entry by name and type from this collective's volume through the file layer; unnamed
// entries are skipped.
void loadentry(t_xpcoll *x, t_xpcentry *e) {
    if (!e->name) return;
    void *o = fileload_type(e->name->name, x->volume, e->type);
    // With a client callback set, the client receives the result, and the collective takes no
    // reference of its own.
    if (x->client && x->clientfn) {
        x->clientfn(x->client, x, o);
        return;
    }
    if (o) {
        // What the collective loaded keeps it open: its abstractions are
        // looked for in it for as long as the patcher runs.
        xpcoll_reference(x);
        if (x->loading) object_method(o, gensym("frontcoll"), x, 0);
    }
}

// First extracts entries that filekind_getname_fromfilename names as the "java" kind, then every
// entry flagged for extraction, so an entry in both groups is written twice. The count is raised
// for the whole pass and then lowered directly rather than through xpcoll_dereference, so the pass
// itself never frees the record.
void copy_assets(t_xpcoll *x) {
    xpcoll_reference(x);
    // Legacy resource entries need a resource manager, which this platform
    // does not have: they are skipped.
    for (t_xpcentry *e : *x->entries) {
        if (!e->name) continue;
        t_symbol *kind = nullptr;
        bool java = filekind_getname_fromfilename(e->name->name, e->type, &kind) == 0 && kind &&
                    std::strcmp(kind->name, "java") == 0;
        if (java) xpcoll_extracttotempfolder(x, e);
    }
    for (t_xpcentry *e : *x->entries)
        if ((e->flags & XPCENTRY_EXTRACT) && e->name) xpcoll_extracttotempfolder(x, e);
    x->refcount--;
}

// xpcoll_load runs copy_assets itself, so assets are extracted on either branch.
void finish_open(t_xpcoll *x, long load, short loadarg, void *loadobject) {
    if (load) xpcoll_load(x, loadarg, loadobject);
    else copy_assets(x);
}

// Entry names become file names in temporary folders: only a plain
// component is allowed there.
bool plain_component(const char *name) {
    // Rejects empty names, "." and "..", and any name containing a slash or a backslash, so names
    // such as "a/b" are refused before a file is created from them.
    if (!name || !name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return !std::strchr(name, '/') && !std::strchr(name, '\\');
}

// ---- writing

bool write_bytes(t_xpcoll *x, const void *p, t_ptr_size n) {
    // Any failure sets writefailed. Later calls may go on, and xpcoll_endwrite reports the failure
    // once.
    t_ptr_size count = n;
    if (sysfile_write(x->file, &count, p) || count != n) {
        x->writefailed = true;
        return false;
    }
    return true;
}

// Appends an 8-byte header: the big-endian type followed by the size.
void put_header(std::vector<unsigned char> &out, t_fourcc type, uint32_t size) {
    unsigned char h[8];
    put32(h, type);
    put32(h + 4, size);
    out.insert(out.end(), h, h + 8);
}

// Always 12 bytes long, and only the low 32 bits of value are written.
void put_number(std::vector<unsigned char> &out, t_fourcc type, uint64_t value) {
    put_header(out, type, 12);
    unsigned char v[4];
    put32(v, static_cast<uint32_t>(value));
    out.insert(out.end(), v, v + 4);
}

// Writes the text (cut to 511 bytes), a NUL, and zeros padding to a multiple of 4, matching what
// chunk_string skips. Example: 5 bytes give pad 2 and size 8+5+3 = 16, while 3 bytes give pad 0
// and size 12.
void put_string(std::vector<unsigned char> &out, t_fourcc type, const char *text) {
    const size_t n = std::min(std::strlen(text), kNameMax);
    const size_t pad = (n + 1) % 4 ? 4 - (n + 1) % 4 : 0;
    put_header(out, type, static_cast<uint32_t>(n + pad + 9));
    out.insert(out.end(), text, text + n);
    out.insert(out.end(), pad + 1, 0);
}

// The size is written as 0 first and patched once all sub-chunks are in. Resource fields are
// written only when the entry's type equals the resource code, and the optional strings and
// numbers only when they are non-empty or non-zero.
void put_dire(std::vector<unsigned char> &out, const t_xpcentry *e) {
    const size_t start = out.size();
    put_header(out, kDIRE, 0);
    put_number(out, kTYPE, e->type);
    if (e->name) put_string(out, kFNAM, e->name->name);
    put_number(out, kSZ32, e->size);
    put_number(out, kOF32, e->offset);
    put_number(out, kVERS, static_cast<uint64_t>(e->version));
    if (e->type == kRSRC) {
        put_number(out, kRSRC, e->restype);
        put_number(out, kRSID, static_cast<uint64_t>(e->resid));
        if (e->resname && e->resname->name[0]) put_string(out, kRNAM, e->resname->name);
    }
    if (e->author && e->author->name[0]) put_string(out, kAUTH, e->author->name);
    if (e->creator) put_number(out, kCREA, e->creator);
    if (e->creatorversion) put_number(out, kCVRS, static_cast<uint64_t>(e->creatorversion));
    if (e->compression) put_number(out, kCOMP, static_cast<uint64_t>(e->compression));
    if (e->decryptor && e->decryptor->name[0]) put_string(out, kDCPT, e->decryptor->name);
    put_number(out, kFLAG, static_cast<uint64_t>(e->flags));
    put_number(out, kMDAT, e->moddate);
    put32(out.data() + start + 4, static_cast<uint32_t>(out.size() - start));
}

// Written at the start of writing as a placeholder with offset 0, and rewritten with the real
// offset by xpcoll_endwrite. load_directory reads it back as a chunk of 8 data bytes.
bool write_header(t_xpcoll *x, uint64_t diroffset) {
    unsigned char h[16];
    put32(h, kKVAC);
    put32(h + 4, 16);
    put32(h + 8, static_cast<uint32_t>(diroffset >> 32));
    put32(h + 12, static_cast<uint32_t>(diroffset));
    return write_bytes(x, h, 16);
}

// Room for one more entry ending below 2 GiB.
bool fits(t_xpcoll *x, uint64_t n) {
    // Example: at writebase 16, n = 2^31 - 16 reaches exactly 2^31 and is refused; one byte less
    // fits.
    if (x->writebase + n >= kMaxEntryEnd) {
        error("%s: can't add an entry: a collective holds at most 2 GB", x->name->name);
        return false;
    }
    return true;
}

// Offset and size are stored as 32-bit values; for written entries, fits keeps them below 2^31.
t_xpcentry *append_entry(t_xpcoll *x, const char *name, t_fourcc type, uint64_t offset, uint64_t size,
                         uint64_t moddate, long flags) {
    t_xpcentry *e = new_entry(x);
    if (!e) return nullptr;
    std::string n = name ? name : "";
    if (n.size() > kNameMax) n.resize(kNameMax);
    set_name(e, n);
    e->type = type;
    e->offset = static_cast<uint32_t>(offset);
    e->size = static_cast<uint32_t>(size);
    e->moddate = moddate;
    e->flags = flags;
    x->entries->push_back(e);
    x->indexstale = true;
    return e;
}

} // namespace

extern "C" {

// Resets the volume counter, registers the class, the pack format and a sniffer for files
// beginning with the header's four characters, then recreates the "kvt" root empty. On any failure
// s_tempfolder stays empty, and collectives then get no temporary folders.
void xpcoll_init(void) {
    s_volcount = kFirstVolume;
    ensure_class();
    kivozlib_initclass();
    fileformat_add(gensym(".kivopack"), gensym("kPak"), 0, gensym("Kivo Package"), gensym("package"));
    static const unsigned short pattern[4] = {'k', 'v', '@', 'c'};
    fileformat_installsniffer(kKVAC, nullptr, 4, pattern);
    // The temporary root "kvt", fresh for this run.
    const std::string temp = native_of(path_tempfolder());
    if (temp.empty()) {
        cpost("error locating temporary folder\n");
        return;
    }
    const std::string kvt = temp + "/kvt";
    std::error_code ec;
    // Removing the folder first drops any files left from an earlier run.
    fs::remove_all(kvt, ec);
    if (!fs::create_directories(kvt, ec) || ec) {
        cpost("error %d creating folder '%s' in '%s'\n", ec.value(), "kvt", temp.c_str());
        return;
    }
    s_tempfolder = kvt;
    // A one-byte probe file checks that the new folder can be written. A failure is only reported;
    // the root stays set.
    if (FILE *f = std::fopen((kvt + "/oobo").c_str(), "wb")) {
        std::fputc(0, f);
        std::fclose(f);
    } else {
        cpost("could not write file in temporary folder '%s'\n", kvt.c_str());
    }
}

void xpcoll_close(void) {}

void xpcoll_setdebug(long on) { s_debug = on != 0; }
// Converts the root to a path id on each call; returns 0 when there is no root.
short xpcoll_gettemproot(void) { return s_tempfolder.empty() ? 0 : path_fromnativefolder(s_tempfolder.c_str()); }
// The id that the next opened collective will get.
short xpcoll_nextvolume(void) { return s_volcount; }

// Accepts only type 0 or the collective type. The file is opened for reading, given the next
// volume id and its directory read. On any failure the record, and with it the file, is freed and
// null returned. A negative loadarg becomes 0.
t_xpcoll *xpcoll_open(const char *name, short path, t_fourcc type, long load, short loadarg, void *loadobject) {
    if (!name) return nullptr;
    if (type && type != kKVAC) {
        // Resource-file collectives need a resource manager, which this
        // platform has not.
        error("%s: error opening file", name);
        return nullptr;
    }
    t_filehandle fh = nullptr;
    if (path_opensysfile(name, path, &fh, PATH_READ_PERM) || !fh) {
        error("%s: error opening file", name);
        return nullptr;
    }
    t_xpcoll *x = new_collective(gensym(name), path, fh, -1);
    if (!x) {
        sysfile_close(fh);
        return nullptr;
    }
    // object_free also closes fh here, because the record owns it.
    if (const short err = load_directory(x)) {
        error("%s: error %d making directory", name, err);
        object_free(x);
        return nullptr;
    }
    finish_open(x, load, loadarg < 0 ? 0 : loadarg, loadobject);
    return x;
}

t_xpcoll *xpcoll_opensysfile(const char *name, t_fourcc type, t_filehandle fh, long load, short loadarg,
                             void *loadobject) {
    if (!fh) return nullptr;
    const char *nm = name ? name : "";
    // The record never owns fh; the whole content is copied into memory, so the caller may close
    // fh right after.
    t_xpcoll *x = new_collective(gensym(nm), kMemoryPath, fh, -1);
    if (!x) {
        error("%s: error opening file", nm);
        return nullptr;
    }
    x->ownsfile = false;
    // The bytes are kept: entries open as regions of them.
    t_ptr_size eof = 0;
    x->memory = new std::vector<char>;
    // The size is taken and the position rewound first, so the copy starts at byte 0 whatever the
    // handle's position.
    if (sysfile_geteof(fh, &eof) || sysfile_setpos(fh, SYSFILE_FROMSTART, 0)) {
        error("%s: error opening file", nm);
        object_free(x);
        return nullptr;
    }
    try {
        x->memory->resize(eof);
    } catch (...) {
        error("%s: error opening file", nm);
        object_free(x);
        return nullptr;
    }
    if (eof && !read_exact(fh, x->memory->data(), eof)) {
        error("%s: error opening file", nm);
        object_free(x);
        return nullptr;
    }
    // The three container types read a directory, which load_directory does through x->file, still
    // fh at this point. Any other type becomes a single entry spanning all the bytes, typed by the
    // name's extension when that is known, and loaded on open.
    if (type == kKVAC || type == kKIVC || type == kKVFR) {
        if (const short err = load_directory(x)) {
            error("%s: error %d making directory", nm, err);
            x->file = nullptr;
            object_free(x);
            return nullptr;
        }
    } else {
        t_fourcc t = 0;
        fileformat_type(nm, &t);
        append_entry(x, nm, t ? t : type, 0, eof, 0, XPCENTRY_LOADONOPEN);
    }
    // With the file cleared, xpcoll_openentry reads from the memory copy.
    x->file = nullptr; // the handle stays the caller's; the bytes are ours
    finish_open(x, load, loadarg, loadobject);
    return x;
}

// Returns the first open collective with a non-zero volume that holds an entry of that name.
// Failing that, when create is set and data given, it builds a collective around a copy of the
// handle's bytes, with one entry of that name typed from its extension.
t_xpcoll *xpcoll_fromnameddata(t_handle data, long create, const char *name) {
    if (!name) return nullptr;
    for (t_xpcoll *x : s_open)
        if (x->volume && find(x, name, 0)) return x;
    if (!data || !create) return nullptr;
    // Named by a unique symbol so such collectives never share a name.
    t_xpcoll *x = new_collective(symbol_unique(), kMemoryPath, nullptr, -1);
    if (!x) return nullptr;
    x->memory = new std::vector<char>(*data, *data + sysmem_handlesize(data));
    t_fourcc t = 0;
    fileformat_type(name, &t);
    append_entry(x, name, t, 0, x->memory->size(), 0, 0);
    // With the clock set, each xpcoll_dereference schedules a delayed free instead of freeing at
    // once. The record starts with a count of 0 and is freed only after some dereference arms the
    // clock.
    x->freeclock = clock_new(x, reinterpret_cast<method>(xpcoll_clockfree));
    return x;
}

// Extracts assets, then holds a reference while two passes run. The first pass loads text entries
// whose lower-cased name begins with the five characters "init*". The second loads entries flagged
// load-on-open whose type is one of the three loadable types, so a text entry can be loaded by
// both passes.
void xpcoll_load(t_xpcoll *x, short loadarg, void *loadobject) {
    if (!x) return;
    copy_assets(x);
    xpcoll_reference(x);
    x->loadarg = loadarg;
    x->loadobject = loadobject;
    x->loading = true;
    // Entries are looked at by index: a load may not add any, but it may
    // rename them.
    for (size_t i = 0; i < x->entries->size(); ++i) {
        t_xpcentry *e = (*x->entries)[i];
        if (e->type == kTEXT && e->lookupname && std::strncmp(e->lookupname->name, "init*", 5) == 0)
            loadentry(x, e);
    }
    for (size_t i = 0; i < x->entries->size(); ++i) {
        t_xpcentry *e = (*x->entries)[i];
        if ((e->flags & XPCENTRY_LOADONOPEN) && (e->type == kJSON || e->type == kTEXT || e->type == kKVOB))
            loadentry(x, e);
    }
    x->loading = false;
    // Lowered directly, so this call never frees the record; the references taken by loadentry
    // keep it open.
    x->refcount--;
}

// loadentry uses the callback only when both client and fn are non-null, so clearing either
// restores the default handling.
void xpcoll_setclientcallback(t_xpcoll *x, t_object *client, long (*fn)(t_object *, t_xpcoll *, void *)) {
    if (!x) return;
    x->client = client;
    x->clientfn = fn;
}

// 0 and negative values are never ids, so records being written (volume 0) are never found here.
t_xpcoll *xpcoll_fromvolid(short volume) {
    if (volume <= 0) return nullptr;
    for (t_xpcoll *x : s_open)
        if (x->volume == volume) return x;
    return nullptr;
}

// Returns the first match in opening order. Records being written and records with flag bit 1 are
// skipped.
t_xpcoll *xpcoll_fromname(const char *name) {
    for (t_xpcoll *x : s_open)
        if (x->volume && !(x->flags & 1) && find(x, name, 0)) return x;
    return nullptr;
}

short xpcoll_getvol(t_xpcoll *x) { return x ? x->volume : 0; }
t_atom_long xpcoll_getflags(t_xpcoll *x) { return x ? x->flags : 0; }
void xpcoll_setflags(t_xpcoll *x, t_atom_long flags) {
    if (x) x->flags = flags;
}
t_xpcmergecounts *xpcoll_mergecounts(t_xpcoll *x) { return x ? &x->mergecounts : nullptr; }
t_symbol *xpcoll_getname(t_xpcoll *x) { return x ? x->name : nullptr; }
// Counts hidden entries too; indices follow the directory order.
long xpcoll_getnumentries(t_xpcoll *x) { return x ? static_cast<long>(x->entries->size()) : 0; }
t_xpcentry *xpcoll_getentryat(t_xpcoll *x, long i) {
    return x && i >= 0 && i < static_cast<long>(x->entries->size()) ? (*x->entries)[static_cast<size_t>(i)]
                                                                    : nullptr;
}
t_xpcentry *xpcoll_getnamedentry(t_xpcoll *x, const char *name) { return find(x, name, 0); }
t_xpcentry *xpcoll_gettypenamedentry(t_xpcoll *x, const char *name, t_fourcc type) { return find(x, name, type); }
// Returns 0 when no temporary folder was made.
short xpcoll_gettemppath_forinstance(t_xpcoll *x) { return x ? x->tempfolder : 0; }

// Matches text as a substring of the lower-cased names, hidden entries included. text is compared
// as given, so it must be lower case to match names that contain capitals. The array comes from
// sysmem_newptr and is handed to the caller; with no hits, out is null and count 0.
void xpcoll_getmatchingentries(t_xpcoll *x, const char *text, t_xpcentry ***out, long *count) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    if (!x || !text || !out || !count) return;
    std::vector<t_xpcentry *> hits;
    for (t_xpcentry *e : *x->entries)
        if (e->lookupname && std::strstr(e->lookupname->name, text)) hits.push_back(e);
    if (hits.empty()) return;
    auto **arr = reinterpret_cast<t_xpcentry **>(sysmem_newptr(static_cast<t_ptr_size>(hits.size() * sizeof(void *))));
    if (!arr) return;
    std::copy(hits.begin(), hits.end(), arr);
    *out = arr;
    *count = static_cast<long>(hits.size());
}

// With volume 0, the first open collective holding the name is used. Returns -1 when there is
// none, when the entry isn't visible, or when its type is outside a non-empty type list. Otherwise
// returns 0 and fills in the volume, the type and the low-priority flag.
long xpcoll_filesearch(const char *name, short volume, short *outvol, t_fourcc *outtype, const t_fourcc *types,
                       short ntypes, long *lowpriority) {
    t_xpcoll *x = volume ? xpcoll_fromvolid(volume) : xpcoll_fromname(name);
    if (!x || !x->volume) return -1;
    t_xpcentry *e = find(x, name, 0);
    if (!e || (ntypes && !typelist_included(e->type, types, ntypes))) return -1;
    if (outvol) *outvol = x->volume;
    if (outtype) *outtype = e->type;
    if (lowpriority) *lowpriority = (e->flags & XPCENTRY_LOWPRIORITY) ? 1 : 0;
    return 0;
}

// Memory collectives open a copy of the entry's bytes; file collectives reopen the named file and
// narrow it to the entry's region. Entries naming a decryptor are refused after opening. On
// success the handle is bound to the collective's object and one reference is taken.
short xpcoll_openentry(t_xpcoll *x, t_xpcentry *e, t_filehandle *fh) {
    if (!x || !e || !fh) return -1;
    *fh = nullptr;
    if (x->memory) {
        // Offset and size are widened so their sum can't wrap; a region past the end of the bytes
        // fails.
        if (uint64_t(e->offset) + e->size > x->memory->size()) return -1;
        // A copy of the region: the file may outlive a reference that
        // frees the collective.
        char *copy = reinterpret_cast<char *>(sysmem_newptr(e->size ? e->size : 1));
        if (!copy) return -1;
        std::memcpy(copy, x->memory->data() + e->offset, e->size);
        if (sysfile_openptrsize(copy, e->size, 0, fh)) {
            sysmem_freeptr(copy);
            return -1;
        }
    } else {
        if (path_opensysfile(x->name->name, x->path, fh, PATH_READ_PERM) || !*fh) return -1;
        if (sysfile_subfile(*fh, e->offset, e->size)) {
            sysfile_close(*fh);
            *fh = nullptr;
            return -1;
        }
    }
    if (e->decryptor && e->decryptor->name[0]) {
        // No decryptor class exists; such an entry cannot be read.
        error("Unable to open entry %s", e->name ? e->name->name : "");
        sysfile_close(*fh);
        *fh = nullptr;
        return -1;
    }
    xpcoll_reference(x);
    sysfile_setobject(*fh, &x->ob);
    return 0;
}

// A volume matching no open collective falls back to locating the name on disk and opening it with
// perm. Inside a collective, perm is ignored and the entry opens through xpcoll_openentry.
short xpcoll_openfile(const char *name, short volume, t_filehandle *fh, short perm) {
    if (!fh) return -1;
    *fh = nullptr;
    t_xpcoll *x = xpcoll_fromvolid(volume);
    if (!x) {
        char found[KIVO_PATH_MAX];
        std::snprintf(found, sizeof found, "%s", name ? name : "");
        short path = 0;
        t_fourcc type = 0;
        if (!found[0] || locatefile_extended(found, &path, &type, nullptr, 0)) return -1;
        return path_opensysfile(found, path, fh, perm);
    }
    t_xpcentry *e = find(x, name, 0);
    if (!e) return -1;
    return xpcoll_openentry(x, e, fh);
}

// Needs the collective's temporary folder and a plain entry name; the entry's bytes are copied
// into a file of the same name there. After the entry opens, the input handle is closed on every
// path. Returns 0 or -1, and every failure is printed.
short xpcoll_extracttotempfolder(t_xpcoll *x, t_xpcentry *e) {
    if (!x || !e || !e->name) return -1;
    const std::string folder = native_of(x->tempfolder);
    if (folder.empty()) {
        cpost("error getting temporary path for '%s'\n", x->name->name[0] ? x->name->name : "unknown");
        return -1;
    }
    if (!plain_component(e->name->name)) {
        cpost("error creating file '%s' in temporary folder '%s'\n", e->name->name, folder.c_str());
        return -1;
    }
    t_filehandle in = nullptr;
    if (xpcoll_openentry(x, e, &in)) return -1;
    t_filehandle out = nullptr;
    short r = -1;
    if (path_createsysfile(e->name->name, x->tempfolder, e->type, &out) == 0 && out) {
        // A failed copy or a failed close of the output both count as failure.
        r = sysfile_spoolcopy(in, out, e->size) ? -1 : 0;
        if (sysfile_close(out)) r = -1;
    }
    if (r) cpost("error creating file '%s' in temporary folder '%s'\n", e->name->name, folder.c_str());
    sysfile_close(in);
    return r;
}

// Also unsets a pending delayed free, so a named-data collective that is referenced again stays
// alive.
void xpcoll_reference(t_xpcoll *x) {
    if (!x) return;
    x->refcount++;
    if (x->freeclock) clock_unset(x->freeclock);
}

// before holds the count from prior to the decrement. For named data, every dereference restarts a
// delay of 60000, and xpcoll_clockfree checks the count when the delay fires. Other records are
// freed at once when the count drops from 1 or less: 2→1 keeps the record, 1→0 frees it.
void xpcoll_dereference(t_xpcoll *x) {
    if (!x) return;
    const t_atom_long before = x->refcount--;
    if (x->freeclock) {
        clock_unset(x->freeclock);
        clock_fdelay(x->freeclock, 60000.);
    } else if (before <= 1) {
        object_free(x);
    }
}

// Lowers the count without ever freeing, and never takes it below 0.
void xpcoll_release(t_xpcoll *x) {
    if (x && x->refcount > 0) x->refcount--;
}

// Frees the record whatever its count.
void xpcoll_free(t_xpcoll *x) {
    if (x) object_free(x);
}

// ---- writing

short xpcoll_beginwrite(const char *name, short path, t_xpcoll **out) {
    // Creates the file typed as a collective and passes it to xpcoll_beginwritetofilehandle. If
    // that fails, the new file is closed but stays on disk.
    if (out) *out = nullptr;
    t_filehandle fh = nullptr;
    const short err = path_createsysfile(name, path, kKVAC, &fh);
    if (err || !fh) {
        error("%s: can't create file error %d", name ? name : "", err ? err : -1);
        return -1;
    }
    if (xpcoll_beginwritetofilehandle(name, path, fh, out)) {
        sysfile_close(fh);
        return -1;
    }
    return 0;
}

// Requires both fh and out. It truncates and rewinds fh, makes a volume-0 record owning fh, and
// writes a placeholder header, so entry data starts at byte 16. A failed header write shows only
// through writefailed.
short xpcoll_beginwritetofilehandle(const char *name, short path, t_filehandle fh, t_xpcoll **out) {
    if (out) *out = nullptr;
    if (!fh || !out) return -1;
    sysfile_seteof(fh, 0);
    sysfile_setpos(fh, SYSFILE_FROMSTART, 0);
    t_xpcoll *x = new_collective(name ? gensym(name) : gensym(""), path, fh, 0);
    if (!x) return -1;
    write_header(x, 0);
    x->writebase = 16;
    *out = x;
    return 0;
}

t_xpcentry *xpcoll_addhandle(t_xpcoll *x, t_handle data, const char *name, t_fourcc type, t_fourcc restype,
                             long resid, long flags, uint64_t moddate) {
    // Only a record being written, with its file still open, accepts data. The handle's bytes are
    // written at writebase and become a new entry.
    if (!x || !x->file || x->volume) return nullptr;
    const t_ptr_size n = data ? sysmem_handlesize(data) : 0;
    if (!fits(x, n)) return nullptr;
    const uint64_t offset = x->writebase;
    if (n && !write_bytes(x, *data, n)) return nullptr;
    x->writebase += n;
    // Entries given a resource type are hidden, so name lookups skip them.
    t_xpcentry *e = append_entry(x, name, type, offset, n, moddate, flags | (restype ? XPCENTRY_HIDDEN : 0));
    if (e) {
        e->restype = restype;
        e->resid = static_cast<int16_t>(resid);
    }
    return e;
}

// Copies from src's current position to its end: with eof 500 and position 100, the new entry
// holds 400 bytes.
t_xpcentry *xpcoll_addfilehandle(t_xpcoll *x, const char *name, t_filehandle src, t_fourcc type,
                                 uint64_t moddate, long flags) {
    if (!x || !x->file || !src || x->volume) return nullptr;
    t_ptr_size eof = 0, pos = 0;
    if (sysfile_geteof(src, &eof) || sysfile_getpos(src, &pos)) return nullptr;
    // A position past eof gives an empty entry.
    const t_ptr_size n = eof > pos ? eof - pos : 0;
    if (!fits(x, n)) return nullptr;
    const uint64_t offset = x->writebase;
    if (n && sysfile_spoolcopy(src, x->file, n)) {
        x->writefailed = true;
        return nullptr;
    }
    x->writebase += n;
    return append_entry(x, name, type, offset, n, moddate, flags);
}

// Writes the list chunk at writebase after all the data, rewrites the header with that offset,
// then closes the file if owned. Clearing the file makes later adds fail. On any failure the file
// is truncated to empty and -1 returned. The record itself is not freed here.
short xpcoll_endwrite(t_xpcoll *x) {
    if (!x || !x->file) return -1;
    const uint64_t diroffset = x->writebase;
    std::vector<unsigned char> dir;
    put_header(dir, kDLST, 0);
    for (t_xpcentry *e : *x->entries) put_dire(dir, e);
    // The list's size is patched in once all entries have been appended.
    put32(dir.data() + 4, static_cast<uint32_t>(dir.size()));
    if (sysfile_setpos(x->file, SYSFILE_FROMSTART, 0) || !write_header(x, diroffset) ||
        sysfile_setpos(x->file, SYSFILE_FROMSTART, static_cast<t_ptr_int>(diroffset)) ||
        !write_bytes(x, dir.data(), dir.size()))
        x->writefailed = true;
    if (x->writefailed) sysfile_seteof(x->file, 0);
    t_kivo_err closed = x->ownsfile ? sysfile_close(x->file) : 0;
    x->file = nullptr;
    return x->writefailed || closed ? -1 : 0;
}

// ---- the file layer's hooks

short xpcoll_locate_hook(char *name, short *path, t_fourcc *type, const t_fourcc *types, short ntypes) {
    // Returns 1 when not found, 0 when found, and 2 when found in a low-priority entry. path
    // receives the collective's volume id.
    if (!name || !name[0] || s_open.empty()) return 1;
    long low = 0;
    short vol = 0;
    t_fourcc t = 0;
    short result = 1;
    auto found = [&](const char *n) {
        if (xpcoll_filesearch(n, 0, &vol, &t, types, ntypes, &low)) return false;
        if (path) *path = vol;
        if (type) *type = t;
        result = low ? 2 : 0;
        return true;
    };
    // The name exactly as given is tried first.
    if (found(name)) return result;
    // The name without its extension: try each extension of the types.
    char suffix[KIVO_PATH_MAX];
    fileformat_suffix(name, suffix);
    // A name that already carries a suffix of one of the wanted types is not extended.
    if (suffix[0] && ntypes) {
        t_fourcc st = 0;
        fileformat_type(name, &st);
        if (st && typelist_included(st, types, ntypes)) return 1;
    }
    for (short i = 0; i < ntypes; ++i) {
        t_symbol *suffixes[64];
        long count = 0;
        fileformat_typetosuffix(types[i], suffixes, &count);
        // At most 64 suffixes are read per type. Example: "clip", with a type whose suffix is
        // ".txt", tries "clip.txt".
        for (long k = 0; k < count && k < 64; ++k) {
            if (!suffixes[k]) continue;
            std::string candidate = std::string(name) + suffixes[k]->name;
            if (candidate.size() >= KIVO_PATH_MAX) continue;
            // On a hit, the extended name is written back into name, whose length check assumes a
            // buffer of KIVO_PATH_MAX bytes.
            if (found(candidate.c_str())) {
                std::memcpy(name, candidate.c_str(), candidate.size() + 1);
                return result;
            }
        }
    }
    return 1;
}

// The device bytes are wrapped in a handle only to open a collective from them. The collective
// keeps its own copy, so the file handle and the handle are freed right away.
void *xpcoll_loaddevice_hook(t_symbol *name, const char *data, t_ptr_size size) {
    if (!data || !size) return nullptr;
    t_handle h = sysmem_newhandle(size);
    if (!h) return nullptr;
    std::memcpy(*h, data, size);
    t_filehandle fh = nullptr;
    if (sysfile_openhandle(h, 0, &fh)) {
        sysmem_freehandle(h);
        return nullptr;
    }
    t_xpcoll *x = xpcoll_opensysfile(name ? name->name : "device", kKVAC, fh, 0, 0, nullptr);
    sysfile_close(fh);
    sysmem_freehandle(h); // the collective keeps its own bytes
    if (!x) return nullptr;
    xpcoll_reference(x); // the device's patcher keeps its collective
    // The main entry names the patcher to load, which is loaded from this collective's volume.
    // When it loads, it is passed to xpcoll_device_loaded together with the collective.
    t_xpcentry *e = find(x, nullptr, 0);
    if (!e || !e->name) {
        error("%s: the device's collective has no main patcher", name ? name->name : "device");
        return nullptr;
    }
    void *patcher = fileload_type(e->name->name, x->volume, e->type);
    if (patcher) xpcoll_device_loaded(x, static_cast<t_object *>(patcher));
    return patcher;
}

} // extern "C"
