/*
 * "kivozlib", the zip component (nobox), on libzip. Every caller makes one
 * object per operation and talks to it through six messages with word
 * arguments: "getfilelist", "getfiledata", "unzip", "zipext", "kivozip",
 * "unkivozip".
 *
 * Invariants:
 * - Archives are opened with a consistency check; entry sizes come from
 *   the directory before anything is read, and a read never passes them.
 * - Unzipping refuses the whole archive before writing anything when an
 *   entry is absolute, has a ".." component or a backslash, or is a
 *   symbolic link; each file is written to a temporary name and renamed
 *   into place.
 * - Archives are written by libzip through a temporary file renamed on
 *   close, so a failed write leaves no partial archive.
 *
 * Main thread (whoever made the object).
 */
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kivo/kivo.h"
#include "projects/packages.h"

namespace fs = std::filesystem;

namespace {

// Entries larger than this are refused: a package or bundle has no use for
// them, and a hostile size would otherwise become one allocation.
constexpr zip_uint64_t kMaxEntry = zip_uint64_t(1) << 31;

t_class *s_class = nullptr;

struct Archive {
    zip_t *z = nullptr;
    explicit Archive(const char *path, int flags = ZIP_RDONLY | ZIP_CHECKCONS) {
        int err = 0;
        if (path) z = zip_open(path, flags, &err);
    }
    ~Archive() {
        if (z) zip_discard(z);
    }
};

bool is_symlink(zip_t *z, zip_uint64_t i) {
    zip_uint8_t os = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &os, &attr) != 0) return false;
    return os == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK;
}

// A name that stays below the destination: relative, no "..", no
// backslash, no empty component.
bool safe_name(const char *name) {
    if (!name || !name[0] || name[0] == '/' || std::strchr(name, '\\')) return false;
    std::string n = name;
    size_t start = 0;
    while (start <= n.size()) {
        size_t slash = n.find('/', start);
        if (slash == std::string::npos) slash = n.size();
        const std::string part = n.substr(start, slash - start);
        if (part == "..") return false;
        if (part.empty() && slash != n.size()) return false;
        start = slash + 1;
    }
    return true;
}

bool write_file(zip_t *z, zip_uint64_t i, zip_uint64_t size, const std::string &dest) {
    zip_file_t *f = zip_fopen_index(z, i, 0);
    if (!f) return false;
    const std::string temp = dest + ".kivozlib-part";
    FILE *out = std::fopen(temp.c_str(), "wb");
    bool ok = out != nullptr;
    std::vector<char> buf(1 << 16);
    zip_uint64_t done = 0;
    while (ok && done < size) {
        const zip_int64_t n = zip_fread(f, buf.data(), std::min<zip_uint64_t>(buf.size(), size - done));
        if (n <= 0) {
            ok = false;
            break;
        }
        ok = std::fwrite(buf.data(), 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
        done += static_cast<zip_uint64_t>(n);
    }
    zip_fclose(f);
    if (out && std::fclose(out) != 0) ok = false;
    if (ok) ok = std::rename(temp.c_str(), dest.c_str()) == 0;
    if (!ok) std::remove(temp.c_str());
    return ok;
}

// Unpacks every entry below dest; refuses the whole archive first when any
// entry is unsafe. 0 or -1.
long unzip_to(const char *archive, const char *dest, std::string *projectfile) {
    Archive a(archive);
    if (!a.z || !dest || !dest[0]) return -1;
    const zip_int64_t n = zip_get_num_entries(a.z, 0);
    if (n < 0) return -1;
    std::vector<std::pair<std::string, zip_uint64_t>> items;
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(a.z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) return -1;
        if (!safe_name(st.name) || is_symlink(a.z, static_cast<zip_uint64_t>(i))) {
            error("kivozlib: %s: unsafe entry '%s', nothing was unpacked", archive, st.name ? st.name : "");
            return -1;
        }
        if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxEntry) {
            error("kivozlib: %s: entry '%s' is too large", archive, st.name);
            return -1;
        }
        items.emplace_back(st.name, (st.valid & ZIP_STAT_SIZE) ? st.size : 0);
    }
    std::error_code ec;
    fs::create_directories(dest, ec);
    if (ec) return -1;
    for (zip_int64_t i = 0; i < n; ++i) {
        const std::string &name = items[static_cast<size_t>(i)].first;
        const std::string target = std::string(dest) + "/" + name;
        if (name.back() == '/') {
            fs::create_directories(target, ec);
            if (ec) return -1;
            continue;
        }
        fs::create_directories(fs::path(target).parent_path(), ec);
        if (ec || !write_file(a.z, static_cast<zip_uint64_t>(i), items[static_cast<size_t>(i)].second, target)) return -1;
        if (projectfile && projectfile->empty() && name.size() > 11 &&
            name.compare(name.size() - 11, 11, ".kivoproj") == 0)
            *projectfile = name;
    }
    return 0;
}

long zip_folder(const char *folder, const std::string &archive) {
    std::error_code ec;
    if (!folder || !fs::is_directory(folder, ec)) return -1;
    int err = 0;
    zip_t *z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return -1;
    const fs::path root(folder);
    const std::string top = root.filename().string();
    bool ok = zip_dir_add(z, (top + "/").c_str(), ZIP_FL_ENC_UTF_8) >= 0;
    for (fs::recursive_directory_iterator it(root, ec), end; ok && !ec && it != end; it.increment(ec)) {
        const std::string rel = top + "/" + fs::relative(it->path(), root, ec).string();
        if (it->is_symlink(ec)) continue;
        if (it->is_directory(ec)) {
            ok = zip_dir_add(z, (rel + "/").c_str(), ZIP_FL_ENC_UTF_8) >= 0;
        } else {
            zip_source_t *src = zip_source_file(z, it->path().c_str(), 0, -1);
            ok = src && zip_file_add(z, rel.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) >= 0;
            if (!ok && src) zip_source_free(src);
        }
    }
    if (!ok || ec) {
        zip_discard(z);
        return -1;
    }
    return zip_close(z) == 0 ? 0 : -1;
}

// ---- the messages

t_atomarray *kz_getfilelist(t_object *, const char *archive) {
    Archive a(archive);
    if (!a.z) return nullptr;
    const zip_int64_t n = zip_get_num_entries(a.z, 0);
    if (n <= 0) return nullptr;
    t_atomarray *out = atomarray_new(0, nullptr);
    for (zip_int64_t i = 0; i < n; ++i) {
        const char *name = zip_get_name(a.z, static_cast<zip_uint64_t>(i), 0);
        if (!name) continue;
        t_atom at;
        atom_setobj(&at, string_new(name));
        atomarray_appendatom(out, &at);
    }
    return out;
}

long kz_getfiledata(t_object *, const char *archive, const char *entry, char **data, t_ptr_size *count) {
    if (data) *data = nullptr;
    if (count) *count = 0;
    if (!entry || !data || !count) return -1;
    Archive a(archive);
    if (!a.z) return -1;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(a.z, entry, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size > kMaxEntry) return -1;
    zip_file_t *f = zip_fopen(a.z, entry, 0);
    if (!f) return -1;
    char *buf = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(st.size ? st.size : 1)));
    zip_int64_t got = buf ? zip_fread(f, buf, st.size) : -1;
    zip_fclose(f);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
        if (buf) sysmem_freeptr(buf);
        return -1;
    }
    *data = buf;
    *count = static_cast<t_ptr_size>(st.size);
    return 0;
}

long kz_unzip(t_object *, const char *archive, const char *dest) { return unzip_to(archive, dest, nullptr); }

long kz_zipext(t_object *, const char *folder, const char *archive, const char *ext) {
    if (!archive) return -1;
    return zip_folder(folder, std::string(archive) + (ext ? ext : ""));
}

long kz_kivozip(t_object *, const char *folder, const char *archive) {
    return archive ? zip_folder(folder, archive) : -1;
}

long kz_unkivozip(t_object *, const char *archive, const char *dest, char *projectname, short *folder) {
    std::string project;
    if (unzip_to(archive, dest, &project) != 0 || project.empty()) return -1;
    const fs::path full = fs::path(dest) / project;
    if (projectname) std::snprintf(projectname, KIVO_FILENAME_MAX, "%s", full.filename().c_str());
    if (folder) {
        char rest[KIVO_PATH_MAX];
        if (path_frompathname(full.parent_path().c_str(), folder, rest) != 0) return -1;
    }
    return 0;
}

} // namespace

extern "C" void kivozlib_initclass(void) {
    if (s_class) return;
    s_class = class_new("kivozlib", reinterpret_cast<method>(+[]() -> void * { return object_alloc(s_class); }),
                        nullptr, sizeof(t_object), nullptr, 0, 0);
    class_addmethod(s_class, reinterpret_cast<method>(kz_getfilelist), "getfilelist", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(kz_getfiledata), "getfiledata", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(kz_unzip), "unzip", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(kz_zipext), "zipext", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(kz_kivozip), "kivozip", AT_CANT, 0);
    class_addmethod(s_class, reinterpret_cast<method>(kz_unkivozip), "unkivozip", AT_CANT, 0);
    class_register(gensym("nobox"), s_class);
}
