/*
 * Device files: the chunk reader, loading a device as a patcher, the
 * device-load context, and the image that "makeakvd" writes.
 *
 * Invariants:
 * - No chunk is allocated or read for more bytes than the file has left
 *   after its header, and an "ampf" chunk shorter than its 4-byte kind
 *   gives no kind and no device: a hand-made or cut-off device reads
 *   nothing past its end and allocates at most its own size.
 * - Every device-load context begun here is ended on every exit, and its
 *   information dictionary is freed after it; "patcher" in it is never
 *   owned.
 * - "##nextobexprototype##" holds a load table only while a device's
 *   patcher is built: the first patcher made takes it, and the builder
 *   clears it when no patcher came.
 * - A device is written whole or not at all: through a temporary file
 *   renamed over the old one once every byte is on disk.
 *
 * Main thread only.
 */
#include "files/devicefile.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "files/files_hooks.h"
#include "files/loading_internal.h"
#include "kivo/dictionary.h"
#include "kivo/eventcontext.h"
#include "kivo/files.h"
#include "kivo/json.h"
#include "kivo/obex.h"
#include "kivo/post.h"
#include "kivo/strutil.h"
#include "kivo/sysmem.h"

namespace {

// The patcher's prototype table for new objects; nothing without a patcher layer.
void set_prototype(t_dictionary *d) {
    if (g_files_hooks.setobexprototype) g_files_hooks.setobexprototype(d);
}

bool locate_document(char *file, size_t size, short *path, t_fourcc *type, const t_fourcc *types,
                     short ntypes) {
    return g_files_hooks.locate_document &&
           g_files_hooks.locate_document(file, size, path, type, types, ntypes);
}

const t_fourcc kDeviceJSON = KIVO_FOURCC('J', 'S', 'O', 'N');
const t_fourcc kDeviceTEXT = KIVO_FOURCC('T', 'E', 'X', 'T');
const t_fourcc kDeviceKVOB = KIVO_FOURCC('k', 'v', 'o', 'b');
const t_fourcc kDeviceAKVD = KIVO_FOURCC('a', 'k', 'v', 'd');
constexpr t_ptr_size kMaxChunk = 0xFFFFFFFFu;

t_symbol *sym_patcher() {
    static t_symbol *s = gensym("patcher");
    return s;
}

bool read_exact(t_filehandle fh, void *buf, t_ptr_size n) {
    t_ptr_size got = n;
    const t_kivo_err err = sysfile_read(fh, &got, buf);
    return (err == KIVO_ERR_NONE || err == SYSFILE_EOF) && got == n;
}

// The bytes between the position and the end of the file; false when
// either cannot be had.
bool bytes_left(t_filehandle fh, t_ptr_size *left) {
    t_ptr_size pos = 0, eof = 0;
    if (sysfile_getpos(fh, &pos) || sysfile_geteof(fh, &eof)) return false;
    *left = eof > pos ? eof - pos : 0;
    return true;
}

t_fourcc tag_of(const unsigned char *p) {
    return (static_cast<t_fourcc>(p[0]) << 24) | (static_cast<t_fourcc>(p[1]) << 16) |
           (static_cast<t_fourcc>(p[2]) << 8) | static_cast<t_fourcc>(p[3]);
}

uint32_t size_of(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put_tag(char *p, t_fourcc tag) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((tag >> (24 - 8 * i)) & 0xff);
}

void put_size(char *p, uint32_t size) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((size >> (8 * i)) & 0xff);
}

bool known_kind(t_fourcc kind) {
    return kind == AKVD_KIND_AUDIO || kind == AKVD_KIND_INSTRUMENT || kind == AKVD_KIND_MIDI;
}

// The information dictionary of the innermost device load, or null.
t_dictionary *innermost_info() {
    for (t_eventcontext *ec = eventcontext_get(); ec; ec = ec->prev)
        if (ec->eclass == EVENTCONTEXT_CLASS_LOADING && ec->variant == EVENTCONTEXT_VARIANT_AKVD && ec->data1)
            return static_cast<t_dictionary *>(ec->data1);
    return nullptr;
}

// Asks the application whether a patcher saved by that version may load:
// it warns about a newer one and answers 0 to go on. True when refused.
bool version_refused(const char *text, long length) {
    t_jsonreader *reader = jsonreader_new();
    if (!reader) return false;
    t_atom result;
    atom_setlong(&result, 0);
    t_atom_long major = 5, minor = 1, revision = 8;
    bool found = false;
    if (jsonreader_parse_len(reader, text, length, &result) == 0) {
        auto *top = static_cast<t_object *>(atom_getobj(&result));
        t_object *patcher = nullptr, *version = nullptr;
        if (top && object_classname(top) == gensym("dictionary") &&
            !dictionary_getdictionary(reinterpret_cast<t_dictionary *>(top), sym_patcher(), &patcher) && patcher &&
            !dictionary_getdictionary(reinterpret_cast<t_dictionary *>(patcher), gensym("appversion"), &version) &&
            version) {
            auto *v = reinterpret_cast<t_dictionary *>(version);
            dictionary_getlong(v, gensym("major"), &major);
            dictionary_getlong(v, gensym("minor"), &minor);
            dictionary_getlong(v, gensym("revision"), &revision);
            found = true;
        }
        if (top) object_free(top);
    }
    object_free(reader);
    t_object *app = gensym("kivo")->thing;
    if (!found || !app || !object_getmethod(app, gensym("checkpatcherversion"))) return false;
    return object_method(app, gensym("checkpatcherversion"), reinterpret_cast<void *>(static_cast<t_ptr_int>(major)),
                         reinterpret_cast<void *>(static_cast<t_ptr_int>(minor)),
                         reinterpret_cast<void *>(static_cast<t_ptr_int>(revision))) != nullptr;
}


// The whole file, or null (nothing posted) when it cannot be read; *size
// is cut to the largest chunk a device can hold.
char *read_source(const char *name, short path, t_ptr_size *size) {
    *size = 0;
    t_filehandle fh = nullptr;
    if (path_opensysfile(name, path, &fh, PATH_READ_PERM) || !fh) return nullptr;
    t_ptr_size eof = 0;
    char *bytes = nullptr;
    if (sysfile_geteof(fh, &eof) == KIVO_ERR_NONE && eof > 0) {
        if (eof > kMaxChunk) eof = kMaxChunk;
        bytes = static_cast<char *>(sysmem_newptr(eof));
        if (bytes && !read_exact(fh, bytes, eof)) {
            error("makeakvd: can't read %s", name);
            sysmem_freeptr(bytes);
            bytes = nullptr;
        }
    }
    sysfile_close(fh);
    if (bytes) *size = eof;
    return bytes;
}

// The "ptch" data of a device file, as loader_loadakvd_tohandle gives it;
// on failure *why says what is wrong with the file.
long load_ptch(const char *name, short path, t_handle *data, const char **why) {
    *why = "it cannot be opened";
    if (data) *data = nullptr;
    if (!name || !data) return -1;
    t_filehandle fh = nullptr;
    if (path_opensysfile(name, path, &fh, PATH_READ_PERM) || !fh) return -1;
    long result = -1;
    t_fourcc tag = AKVD_TAG_AMPF;
    uint32_t size = 0;
    t_handle kind = nullptr;
    // Without an "ampf" the scan has reached the end, so no "ptch" follows.
    // One too short to hold a kind was not made by a writer: no device.
    *why = "damaged device file (no \"ampf\" chunk, or a chunk larger than the file)";
    if (loader_loadakvd_nextblock_oftype(fh, &tag, &size, &kind) == 0) {
        *why = "damaged device file (its \"ampf\" chunk is too short)";
        if (size >= 4) {
            const t_fourcc code = tag_of(reinterpret_cast<unsigned char *>(*kind));
            if (known_kind(code))
                if (t_dictionary *info = fileutils_get_akvd_info())
                    dictionary_appendlong(info, gensym("akvdtype"), static_cast<t_atom_long>(code));
            tag = AKVD_TAG_PTCH;
            result = loader_loadakvd_nextblock_oftype(fh, &tag, &size, data);
            *why = "damaged device file (no \"ptch\" chunk, or a chunk larger than the file)";
        }
        sysmem_freehandle(kind);
    }
    sysfile_close(fh);
    if (result == 0 && (!*data || sysmem_handlesize(*data) == 0)) {
        *why = "damaged device file (its patcher is empty)";
        if (*data) sysmem_freehandle(*data);
        *data = nullptr;
        result = -1;
    }
    if (result == 0) *why = nullptr;
    return result;
}

// The check a patcher file passes before it is read, made on the device
// file as a whole (its patcher is all but 20 of its bytes): a device
// whose patcher would not fit in the memory left is refused before its
// chunks are allocated. Posts the refusal; true when the device may load.
bool device_fits(const char *name, short path) {
    char native[KIVO_PATH_MAX];
    struct stat st;
    if (path_toabsolutesystempath(path, name, native) != 0 || ::stat(native, &st) != 0) return true;
    const unsigned long long available = loader_availablememory();
    if (loader_fitsinmemory(native, static_cast<unsigned long long>(st.st_size), available)) return true;
    error("%s: can't open: a device file of %llu MB needs more memory than the %llu MB available", name,
          static_cast<unsigned long long>(st.st_size) >> 20, available >> 20);
    return false;
}

// "x.kivopat" -> "x.akvd"; a name without a dot gets the suffix added.
std::string device_name(const char *name) {
    std::string out = name;
    const size_t dot = out.rfind('.');
    if (dot != std::string::npos) out.erase(dot);
    return out + ".akvd";
}

} // namespace

extern "C" {

// ---- reading

long loader_loadakvd_nextblock_oftype(t_filehandle fh, t_fourcc *tag, uint32_t *size, t_handle *data) {
    const t_fourcc wanted = tag ? *tag : 0;
    if (tag) *tag = 0;
    if (size) *size = 0;
    if (data) *data = nullptr;
    if (!fh || !tag || !size || !data) return -1;
    unsigned char head[8];
    if (!read_exact(fh, head, 4)) return -1;
    for (;;) {
        if (!read_exact(fh, head + 4, 4)) return -1;
        const t_fourcc found = tag_of(head);
        const uint32_t n = size_of(head + 4);
        // A size past the end of the file is a damaged or hostile device:
        // neither its memory nor a seek past the end is worth having.
        t_ptr_size left = 0;
        if (!bytes_left(fh, &left) || n > left) return -1;
        if (wanted == 0 || wanted == found) {
            t_handle h = sysmem_newhandle(n);
            if (!h) return -1;
            if (n && !read_exact(fh, *h, n)) {
                sysmem_freehandle(h);
                return -1;
            }
            *tag = found;
            *size = n;
            *data = h;
            return 0;
        }
        if (sysfile_setpos(fh, SYSFILE_FROMMARK, static_cast<t_ptr_int>(n))) return -1;
        if (!read_exact(fh, head, 4)) return -1;
    }
}

long loader_loadakvd_tohandle(const char *name, short path, t_handle *data) {
    const char *why = nullptr;
    return load_ptch(name, path, data, &why);
}

void *lowload_jpatcher_fromakvd_data(t_symbol *name, const char *data, t_ptr_size size, t_dictionary *table) {
    if (!data || size == 0 || size > kMaxChunk) return nullptr;
    if (size >= 4 && std::memcmp(data, "kv@c", 4) == 0) {
        // A frozen device: its patcher is the main entry of the collective.
        if (g_files_hooks.collective_loaddevice) return g_files_hooks.collective_loaddevice(name, data, size);
        error("%s: can't open a device holding a collective: collectives are not available",
              name ? name->name : "device");
        return nullptr;
    }
    // The readers want the text to end in a zero byte; the chunk need not.
    char *text = static_cast<char *>(sysmem_newptr(size + 1));
    if (!text) return nullptr;
    std::memcpy(text, data, size);
    text[size] = '\0';
    const long length = static_cast<long>(size);
    void *x = nullptr;
    if (!version_refused(text, length)) {
        t_dictionary *own = table ? nullptr : dictionary_new();
        set_prototype(table ? table : own);
        x = lowload_jpatcher_frombuffer(text, length);
        // Text that made no patcher leaves the table unclaimed.
        set_prototype(nullptr);
        if (own) object_free(own);
    }
    sysmem_freeptr(text);
    return x;
}

void *lowload_akvd(const char *name, short path) {
    if (!name) return nullptr;
    if (!device_fits(name, path)) return nullptr;
    t_dictionary *info = dictionary_new();
    if (!info) return nullptr;
    if (!eventcontext_begin(EVENTCONTEXT_CLASS_LOADING, EVENTCONTEXT_VARIANT_AKVD, info, nullptr)) {
        object_free(info);
        return nullptr;
    }
    void *x = nullptr;
    t_handle data = nullptr;
    const char *why = nullptr;
    if (load_ptch(name, path, &data, &why) == 0) {
        if (t_dictionary *table = dictionary_new()) {
            dictionary_appendlong(table, gensym("###pluginvol###"), path);
            dictionary_appendsym(table, gensym("###pluginfilename###"), gensym(name));
            dictionary_appendsym(info, gensym("name"), gensym(name));
            x = lowload_jpatcher_fromakvd_data(gensym(name), *data, sysmem_handlesize(data), table);
            object_free(table);
        }
        if (!x) error("%s: can't open: the device's patcher could not be loaded", name);
    } else {
        error("%s: can't open: %s", name, why);
    }
    if (data) sysmem_freehandle(data);
    eventcontext_end();
    object_free(info);
    return x;
}

// ---- the device-load context

t_dictionary *fileutils_get_akvd_info(void) { return innermost_info(); }

long fileutils_is_lowload_akvd(t_object *patcher) {
    t_dictionary *info = innermost_info();
    if (!info) return 0;
    if (!patcher) {
        dictionary_chuckentry(info, sym_patcher());
        return 1;
    }
    if (dictionary_hasentry(info, sym_patcher())) {
        t_object *top = nullptr;
        dictionary_getobject(info, sym_patcher(), &top);
        return top == patcher ? 1 : 0;
    }
    dictionary_appendobject_flags(info, sym_patcher(), patcher, 1);
    return 1;
}

void fileutils_akvd_patcher_init(t_object *patcher) {
    if (!patcher) return;
    t_object *pending = gensym("##nextobexprototype##")->thing;
    t_dictionary *table = nullptr;
    if (pending) {
        if (object_classname(pending) == gensym("dictionary")) table = reinterpret_cast<t_dictionary *>(pending);
        set_prototype(nullptr);
    }
    if (!fileutils_is_lowload_akvd(patcher)) return;
    object_obex_store(patcher, gensym("##akvd##"), nullptr);
    if (table) {
        t_atom_long vol = 0;
        if (!dictionary_getlong(table, gensym("###pluginvol###"), &vol))
            object_obex_storelong(patcher, gensym("###pluginvol###"), vol);
        t_symbol *filename = nullptr;
        if (!dictionary_getsym(table, gensym("###pluginfilename###"), &filename) && filename)
            object_obex_storesym(patcher, gensym("###pluginfilename###"), filename);
    }
    t_atom_long frozen = 0;
    if (t_dictionary *info = innermost_info())
        if (!dictionary_getlong(info, gensym("frozen"), &frozen) && frozen)
            object_obex_storelong(patcher, gensym("frozen"), frozen);
}

// ---- writing

t_handle akvd_makeimage(t_fourcc kind, const char *annotation, const char *data, t_ptr_size size) {
    if (size > kMaxChunk) size = kMaxChunk;
    if (!data) size = 0;
    if (!kind) kind = AKVD_KIND_AUDIO;
    t_ptr_size anno = annotation && annotation[0] ? std::strlen(annotation) + 1 : 0;
    if (anno > kMaxChunk) anno = 0;
    const t_ptr_size total = 12 + (anno ? 8 + anno : 0) + 8 + size;
    t_handle h = sysmem_newhandle(total);
    if (!h) return nullptr;
    char *p = *h;
    put_tag(p, AKVD_TAG_AMPF);
    put_size(p + 4, 4);
    put_tag(p + 8, kind);
    p += 12;
    if (anno) {
        put_tag(p, AKVD_TAG_ANNO);
        put_size(p + 4, static_cast<uint32_t>(anno));
        std::memcpy(p + 8, annotation, anno - 1);
        p[8 + anno - 1] = '\0';
        p += 8 + anno;
    }
    put_tag(p, AKVD_TAG_PTCH);
    put_size(p + 4, static_cast<uint32_t>(size));
    if (size) std::memcpy(p + 8, data, size);
    return h;
}

void akvd_makeakvd(long argc, t_atom *argv) {
    if (argc < 0 || (argc > 0 && !argv)) return;
    t_fourcc kind = 0;
    long at = 0; // the atom that names the file when only a name is given
    if (argc > 0 && atom_gettype(argv) == AT_SYM) {
        const char *k = atom_getsym(argv)->name;
        static const struct {
            const char *name;
            t_fourcc kind;
        } kinds[] = {{"audio", AKVD_KIND_AUDIO}, {"a", AKVD_KIND_AUDIO},      {"midi", AKVD_KIND_MIDI},
                     {"m", AKVD_KIND_MIDI},     {"instrument", AKVD_KIND_INSTRUMENT}, {"i", AKVD_KIND_INSTRUMENT},
                     {"", 0}};
        for (const auto &entry : kinds)
            if (std::strcmp(k, entry.name) == 0) {
                kind = entry.kind;
                at = 1;
                break;
            }
    }
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    const t_fourcc types[] = {kDeviceJSON, kDeviceKVOB, kDeviceTEXT};
    if (argc >= 3) {
        if (atom_gettype(argv + 1) == AT_SYM) strncpy_zero(name, atom_getsym(argv + 1)->name, sizeof name);
        path = static_cast<short>(atom_getlong(argv + 2));
    } else if (at < argc && atom_gettype(argv + at) == AT_SYM) {
        strncpy_zero(name, atom_getsym(argv + at)->name, sizeof name);
        t_fourcc type = 0;
        if (name[0] && !locate_document(name, sizeof name, &path, &type, types, 3)) {
            error("makeakvd: %s: file not found", name);
            return;
        }
    }
    if (!name[0]) {
        t_fourcc type = 0;
        if (!g_files_hooks.getfile || g_files_hooks.getfile(name, &path, &type, types, 3, 0, nullptr, "Open") != 0 || !name[0]) return;
    }
    const char *annotation = nullptr;
    if (argc >= 4 && atom_gettype(argv + 3) == AT_SYM) annotation = atom_getsym(argv + 3)->name;

    t_ptr_size size = 0;
    char *bytes = read_source(name, path, &size);
    if (!bytes) return;
    t_handle image = akvd_makeimage(kind, annotation, bytes, size);
    sysmem_freeptr(bytes);
    if (!image) return;

    const std::string out = device_name(name);
    t_filehandle fh = nullptr;
    if (path_createsysfile(out.c_str(), path, kDeviceAKVD, &fh) || !fh) {
        error("Could not open %s for writing", out.c_str());
        sysmem_freehandle(image);
        return;
    }
    // The handle writes a temporary file, positioned at its start, that
    // replaces the old device only when closed after every write and the
    // cut went through; a failed one is thrown away at the close.
    const t_ptr_size total = sysmem_handlesize(image);
    t_ptr_size done = 0;
    bool ok = true;
    while (ok && done < total) {
        t_ptr_size count = total - done;
        ok = sysfile_write(fh, &count, *image + done) == KIVO_ERR_NONE && count > 0;
        done += count;
    }
    ok = ok && sysfile_seteof(fh, total) == KIVO_ERR_NONE;
    const t_kivo_err closed = sysfile_close(fh);
    if (!ok || closed != KIVO_ERR_NONE) error("Could not write %s", out.c_str());
    sysmem_freehandle(image);
}

void akvd_openakvd(long argc, t_atom *argv) {
    char name[KIVO_PATH_MAX] = "";
    short path = 0;
    const t_fourcc types[] = {kDeviceAKVD};
    if (argc > 0 && argv && atom_gettype(argv) == AT_SYM && atom_getsym(argv)->name[0]) {
        strncpy_zero(name, atom_getsym(argv)->name, sizeof name);
        t_fourcc type = 0;
        if (!locate_document(name, sizeof name, &path, &type, types, 1)) {
            error("openakvd: %s: file not found", name);
            return;
        }
    } else {
        t_fourcc type = 0;
        if (!g_files_hooks.getfile || g_files_hooks.getfile(name, &path, &type, types, 1, 0, nullptr, "Open") != 0 || !name[0]) return;
    }
    t_handle data = nullptr;
    if (loader_loadakvd_tohandle(name, path, &data) != 0 || !data) return;
    void *x = lowload_jpatcher_fromakvd_data(gensym("testdevice"), *data, sysmem_handlesize(data), nullptr);
    sysmem_freehandle(data);
    if (x) object_method(x, gensym("vis"));
}

} // extern "C"
