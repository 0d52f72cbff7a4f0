/*
 * Plug-in bundles kept in collectives. The dynamic loader opens only real
 * files, so a bundle "Name.kvo" stored as entries is rebuilt on disk before
 * it loads: from its zip part when it has one, else from its parts.
 *
 *   entry (lookup name)         becomes
 *   name.kvo, type "iLaX"       - (the main entry: what lookups find)
 *   base/zipfile                unpacked into the destination folder
 *   base/executable             Name.kvo/Contents/Linux/Name
 *   base/plist                  Name.kvo/Contents/Info.plist, and PkgInfo
 *   base/resource               Name.kvo/Contents/Resources/Name.rsrc
 *   base/resfile/file           Name.kvo/Contents/Resources/file
 *
 * (base: the lower-cased name without ".kvo"; Name: the stored case.)
 *
 * Invariants:
 * - Every rebuild deletes the earlier copy first and writes each file anew
 *   under a fresh inode: a shared object already mapped by an earlier load
 *   keeps its bytes.
 * - Names taken from entries become one plain path component each, or the
 *   entry is refused; nothing is written outside Name.kvo (the zip
 *   component refuses archives that would leave the folder).
 * - A bundle without an executable part is not rebuilt: nothing is written.
 *
 * Main thread only (externals load there).
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "files/loading_internal.h"
#include "files/path_internal.h"
#include "kivo/kivo.h"
#include "projects/xpcoll.h"

// A named namespace: this file compiles in one unit with others.
namespace kivo::projects::bundle {

namespace fs = std::filesystem;

constexpr t_fourcc kILAX = KIVO_FOURCC('i', 'L', 'a', 'X');
constexpr size_t kNameMax = 511;
// Seconds from 1904 (the collective's dates) to 1970.
constexpr uint64_t kEpochOffset = 2082844800ULL;

std::string lower(const std::string &s) {
    std::string out = s.substr(0, kNameMax);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool plain_component(const std::string &n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\\') == std::string::npos;
}

// The name without a ".kvo" suffix (any case).
std::string strip_plugin_suffix(const std::string &n) {
    if (n.size() > 4 && lower(n.substr(n.size() - 4)) == ".kvo") return n.substr(0, n.size() - 4);
    return n;
}

std::string native_of(short path) {
    char buf[KIVO_PATH_MAX];
    if (!path || path_toabsolutesystempath(path, "", buf) != 0) return {};
    return buf;
}

// A reference held for a scope (see xpcoll_release).
struct Hold {
    t_xpcoll *x;
    explicit Hold(t_xpcoll *c) : x(c) { xpcoll_reference(x); }
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;
    ~Hold() { xpcoll_release(x); }
};

// An open entry, closed on scope exit.
struct OpenEntry {
    t_xpcentry *entry = nullptr;
    t_filehandle fh = nullptr;
    OpenEntry() = default;
    OpenEntry(const OpenEntry &) = delete;
    OpenEntry &operator=(const OpenEntry &) = delete;
    ~OpenEntry() {
        if (fh) sysfile_close(fh);
    }
    short open(t_xpcoll *x, t_xpcentry *e) {
        entry = e;
        return e ? xpcoll_openentry(x, e, &fh) : -1;
    }
};

// Writes the open entry's bytes to a new file at native. A file already
// there is unlinked first, never written over: a loaded copy of it keeps
// its bytes.
bool write_entry(OpenEntry &in, const std::string &native, mode_t mode) {
    if (!in.fh || sysfile_setpos(in.fh, SYSFILE_FROMSTART, 0)) return false;
    ::unlink(native.c_str());
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    std::vector<char> buf(1 << 16);
    uint64_t left = in.entry->size;
    bool ok = true;
    while (ok && left) {
        t_ptr_size n = static_cast<t_ptr_size>(std::min<uint64_t>(left, buf.size()));
        if (sysfile_read(in.fh, &n, buf.data()) || n == 0) {
            ok = false;
            break;
        }
        for (size_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(fd, buf.data() + done, n - done);
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += static_cast<size_t>(w);
        }
        left -= n;
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) ::unlink(native.c_str());
    return ok;
}

bool write_bytes(const std::string &native, const char *data, size_t n) {
    ::unlink(native.c_str());
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, data, n) == static_cast<ssize_t>(n);
    return ::close(fd) == 0 && ok;
}

void report_create(const std::string &file, const std::string &folder) {
    cpost("error creating file '%s' in temporary folder '%s'\n", file.c_str(), folder.c_str());
}

// The folder Name.kvo in dest, made empty; empty when it can't be.
std::string fresh_bundle_folder(const std::string &dest, const std::string &name) {
    const std::string bundle = dest + "/" + name + ".kvo";
    std::error_code ec;
    fs::remove_all(bundle, ec);
    if (ec) return {};
    return bundle;
}

} // namespace kivo::projects::bundle

namespace kb = kivo::projects::bundle;

extern "C" {

short xpcoll_unzipmachoextern(t_xpcoll *x, const char *name, short dest) {
    if (!x || !name) return 0;
    const std::string stored = kb::strip_plugin_suffix(name);
    t_xpcentry *zip = xpcoll_getnamedentry(x, (kb::lower(stored) + "/zipfile").c_str());
    if (!zip) return 0;
    kb::Hold hold(x);
    kb::OpenEntry in;
    if (in.open(x, zip)) return 0;
    auto *unzipper = static_cast<t_object *>(object_new(gensym("nobox"), gensym("kivozlib")));
    if (!unzipper) return 0;
    const std::string temp = kb::native_of(path_tempfolder());
    const std::string destination = kb::native_of(dest);
    const std::string archive = temp + "/" + stored + ".kvo.zip";
    short result = 0;
    if (temp.empty() || destination.empty() || !kb::plain_component(stored + ".kvo.zip") ||
        !kb::write_entry(in, archive, 0600)) {
        kb::report_create(stored + ".kvo.zip", temp);
    } else {
        // A null reply is success.
        kb::fresh_bundle_folder(destination, stored);
        result = object_method(unzipper, gensym("unzip"), archive.c_str(), destination.c_str()) ? 0 : 1;
        ::unlink(archive.c_str());
    }
    object_free(unzipper);
    return result;
}

short xpcoll_writemachoextern(t_xpcoll *x, t_xpcentry *main, const char *lowername, const char *name, short dest,
                              long setdate) {
    if (!x || !main) return -1;
    kb::Hold hold(x);
    {
        kb::OpenEntry m;
        if (const short err = m.open(x, main)) return err;
    }
    // Name in its stored case; base as lookups see it.
    const std::string stored = kb::strip_plugin_suffix(main->name ? main->name->name : (name ? name : ""));
    const std::string base = kb::lower(kb::strip_plugin_suffix(lowername && lowername[0] ? lowername : stored));
    if (!kb::plain_component(stored) || !kb::plain_component(base)) {
        error("%s: can't rebuild a bundle of that name", stored.c_str());
        return -1;
    }
    const std::string destination = kb::native_of(dest);
    if (destination.empty()) return -1;

    if (xpcoll_unzipmachoextern(x, (stored + ".kvo").c_str(), dest)) return 0;

    kb::OpenEntry plist, executable, resource;
    if (t_xpcentry *e = xpcoll_getnamedentry(x, (base + "/plist").c_str()))
        if (plist.open(x, e)) error("%s: error opening Info.plist in collective", stored.c_str());
    if (executable.open(x, xpcoll_getnamedentry(x, (base + "/executable").c_str()))) return -1;
    if (t_xpcentry *e = xpcoll_getnamedentry(x, (base + "/resource").c_str()))
        if (resource.open(x, e)) error("%s: error opening Resource file in collective", stored.c_str());
    // The resource files: only this bundle's, whose names start with the
    // prefix (another bundle's base may end with this one's).
    const std::string prefix = base + "/resfile/";
    std::vector<t_xpcentry *> resfiles;
    {
        t_xpcentry **found = nullptr;
        long count = 0;
        xpcoll_getmatchingentries(x, prefix.c_str(), &found, &count);
        for (long i = 0; i < count; ++i)
            if (std::strncmp(found[i]->lookupname->name, prefix.c_str(), prefix.size()) == 0)
                resfiles.push_back(found[i]);
        if (found) sysmem_freeptr(found);
    }

    const std::string bundle = kb::fresh_bundle_folder(destination, stored);
    std::error_code ec;
    if (bundle.empty() || !kb::fs::create_directory(bundle, ec) || !kb::fs::create_directory(bundle + "/Contents", ec) ||
        !kb::fs::create_directory(bundle + "/Contents/Linux", ec)) {
        kb::report_create(stored + ".kvo", destination);
        return -1;
    }
    const std::string contents = bundle + "/Contents";
    if (!kb::write_entry(executable, contents + "/Linux/" + stored, 0755)) {
        kb::report_create(stored, contents + "/Linux");
        return -1;
    }
    if (plist.fh) {
        if (!kb::write_entry(plist, contents + "/Info.plist", 0644)) kb::report_create("Info.plist", contents);
        if (!kb::write_bytes(contents + "/PkgInfo", "iLaX????", 8)) kb::report_create("PkgInfo", contents);
    }
    if (resource.fh || !resfiles.empty()) {
        const std::string resources = contents + "/Resources";
        kb::fs::create_directory(resources, ec);
        if (resource.fh && !kb::write_entry(resource, resources + "/" + stored + ".rsrc", 0644))
            kb::report_create(stored + ".rsrc", resources);
        for (t_xpcentry *e : resfiles) {
            const std::string file = e->lookupname->name + prefix.size();
            kb::OpenEntry in;
            if (!kb::plain_component(file) || in.open(x, e) || !kb::write_entry(in, resources + "/" + file, 0644))
                kb::report_create(e->name ? e->name->name : file, resources);
        }
    }
    if (setdate && main->moddate > kb::kEpochOffset) {
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {static_cast<time_t>(main->moddate - kb::kEpochOffset), 0}};
        ::utimensat(AT_FDCWD, bundle.c_str(), times, 0);
    }
    return 0;
}

short xpcoll_external_load(const char *name, short folder, t_symbol *classname) {
    if (!name) return -1;
    t_symbol *file = gensym(name);
    // The rebuilt copy's version is asked afresh: an earlier answer for a
    // bundle of this name may have come from another folder.
    classfilename_forgetproperties(file);
    if (classfilename_verify_version(file, folder, classname, 0) == -1) {
        char found[KIVO_PATH_MAX];
        strncpy_zero(found, name, sizeof found);
        t_fourcc types[TYPELIST_SIZE];
        short ntypes = 0;
        typelist_make(types, 2, &ntypes);
        short path = 0;
        t_fourcc type = 0;
        if (locatefile_extended_flags(found, &path, &type, types, ntypes, LOCATEFILE_SKIP_COLLECTIVES) == 0 &&
            path != folder && path <= 0) {
            t_symbol *other = gensym(found);
            classfilename_forgetproperties(other);
            if (classfilename_verify_version(other, path, classname, 0) != -1)
                return external_bundleload(nullptr, found, classname, path) == KIVO_ERR_NONE ? 0 : -1;
        }
        classfilename_forgetproperties(file);
        classfilename_verify_version(file, folder, classname, 0);
    }
    return external_bundleload(nullptr, name, classname, folder) == KIVO_ERR_NONE ? 0 : -1;
}

short xpcoll_machoload(t_xpcoll *x, t_xpcentry *e, const char *lowername, const char *name, t_symbol *classname) {
    const short root = xpcoll_gettemproot();
    if (!x || !e || !root) return -1;
    if (xpcoll_writemachoextern(x, e, lowername, name, root, 0)) return -1;
    const std::string stored = kb::strip_plugin_suffix(e->name ? e->name->name : name);
    return xpcoll_external_load((stored + ".kvo").c_str(), root, classname);
}

short xpcoll_extload(const char *name, t_symbol *classname, short volume) {
    // -2, with nothing posted, when there is no such bundle: the loader
    // then reports the file as one it cannot load.
    if (!name || volume < 0) return -2;
    const std::string low = kb::lower(name);
    t_xpcoll *x = xpcoll_fromvolid(volume);
    t_xpcentry *e = x ? xpcoll_gettypenamedentry(x, low.c_str(), kb::kILAX) : nullptr;
    if (!e) return -2;
    return xpcoll_machoload(x, e, low.c_str(), name, classname);
}

} // extern "C"
