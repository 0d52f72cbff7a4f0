/*
 * Making something new out of a whole project: a snapshot (a dated,
 * consolidated copy packed into one ".kivozip" archive, or for a device
 * project a frozen device packed into a ".akvd.zip"), the export of a
 * project as a device file with the project embedded, and cloning.
 *
 * Invariants:
 * - Nothing is written outside the folder the user chose and the temporary
 *   folder: a chosen name holding a separator or ".." is refused.
 * - A device file is written whole or not at all: every byte is made in
 *   memory first, then written through a handle that replaces the file
 *   only when closed (path_createsysfile).
 * - A snapshot's clone lives in the temporary folder only while it is
 *   consolidated and packed; a failed packing says so and leaves it there
 *   for the user.
 *
 * Main thread only.
 */
#include "projects/project_internal.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "files/devicefile.h"
#include "files/loading_internal.h"
#include "kivo/json.h"
#include "kivo/kivo.h"
#include "patcher/patcher_writer.h"

namespace kivo_project_snapshot {
namespace {

t_symbol *S(const char *s) { return gensym(s); }

constexpr t_fourcc kAkvd = KIVO_FOURCC('a', 'k', 'v', 'd');
constexpr t_fourcc kProjectZip = KIVO_FOURCC('k', 'Z', 'i', 'p');
constexpr t_fourcc kDeviceZip = KIVO_FOURCC('z', 'i', 'p', ' ');
constexpr t_fourcc kPtch = KIVO_FOURCC('p', 't', 'c', 'h');
constexpr size_t kMaxSnapshotName = 512; // the name and its NUL
constexpr size_t kLeadingBytes = 128;    // the device header chunks a frozen device keeps

bool known_device_type(t_fourcc t) {
    return t == AKVD_KIND_AUDIO || t == AKVD_KIND_MIDI || t == AKVD_KIND_INSTRUMENT;
}

// A name the user typed becomes a file or folder inside the chosen folder:
// it must stay one plain entry there.
bool plain_entry_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}

std::string cut_at(const std::string &s, const char *marker) {
    const size_t at = s.find(marker);
    return at == std::string::npos ? s : s.substr(0, at);
}

std::string stamp(const std::string &base, const t_datetime &d, const char *tail) {
    char buf[kMaxSnapshotName];
    std::snprintf(buf, sizeof buf, "%s_%4d%02d%02d_%02d%02d%02d%s", base.c_str(), static_cast<int>(d.year),
                  static_cast<int>(d.month), static_cast<int>(d.day), static_cast<int>(d.hour),
                  static_cast<int>(d.minute), static_cast<int>(d.second), tail);
    return buf;
}

std::string native(short folder, const char *name) {
    char buf[KIVO_PATH_MAX];
    return path_toabsolutesystempath(folder, name ? name : "", buf) == 0 ? std::string(buf) : std::string();
}

// Writes the bytes as the whole file through a handle that replaces it
// only when closed after every write.
bool write_whole(const char *name, short folder, t_fourcc type, const char *bytes, t_ptr_size size) {
    t_filehandle fh = nullptr;
    if (path_createsysfile(name, folder, type, &fh) != 0 || !fh) return false;
    bool ok = true;
    t_ptr_size done = 0;
    while (ok && done < size) {
        t_ptr_size count = size - done;
        ok = sysfile_write(fh, &count, bytes + done) == KIVO_ERR_NONE && count > 0;
        done += count;
    }
    ok = ok && sysfile_seteof(fh, size) == KIVO_ERR_NONE;
    return sysfile_close(fh) == KIVO_ERR_NONE && ok;
}

// The patcher file's text of a device patcher with its project embedded
// where the device loader looks for it ("project" inside "patcher"); a new
// handle, or null.
t_handle device_patcher_text(t_object *patcher, t_project *device) {
    t_dictionary *outer = dictionary_new();
    if (!outer) return nullptr;
    t_handle text = nullptr;
    if (jpatcher_appendtodictionary(patcher, outer) == 0) {
        t_dictionary *inner = nullptr;
        if (dictionary_getdictionary(outer, S("patcher"), reinterpret_cast<t_object **>(&inner)) != 0 || !inner)
            inner = outer;
        if (device)
            if (t_dictionary *pd = project_serialize(device)) {
                dictionary_deleteentry(inner, S("project"));
                dictionary_appenddictionary(inner, S("project"), &pd->ob);
            }
        if (t_jsonwriter *w = jsonwriter_new()) {
            jsonwriter_writedictionary(w, outer);
            t_handle out = nullptr;
            jsonwriter_getoutput(w, &out);
            if (out && *out && **out) {
                jsonwriter_detachoutput(w, 1);
                text = out;
            }
            object_free(w);
        }
    }
    object_free(outer);
    return text;
}

t_ptr_size text_length(t_handle h) {
    const t_ptr_size n = sysmem_handlesize(h);
    return n > 0 && (*h)[n - 1] == '\0' ? n - 1 : n;
}

// The device image of a patcher and its project, written whole.
bool write_device(t_object *patcher, t_project *device, const char *name, short folder) {
    t_handle text = device_patcher_text(patcher, device);
    if (!text) return false;
    t_handle image = akvd_makeimage(device ? device->akvdtype : 0, nullptr, *text, text_length(text));
    sysmem_freehandle(text);
    if (!image) return false;
    const bool ok = write_whole(name, folder, kAkvd, *image, sysmem_handlesize(image));
    sysmem_freehandle(image);
    return ok;
}

// The device file's leading chunks up to and including the "ptch" chunk's
// header, while they lie within the first bytes; empty when there is no
// such chunk there.
std::string leading_chunks(const char *name, short folder) {
    t_filehandle fh = nullptr;
    if (path_opensysfile(name, folder, &fh, PATH_READ_PERM) != 0 || !fh) return {};
    unsigned char head[kLeadingBytes];
    t_ptr_size got = sizeof head;
    const t_kivo_err err = sysfile_read(fh, &got, head);
    sysfile_close(fh);
    if (err != KIVO_ERR_NONE && err != SYSFILE_EOF) return {};
    size_t at = 0;
    while (at + 8 <= got) {
        const t_fourcc tag = (t_fourcc(head[at]) << 24) | (t_fourcc(head[at + 1]) << 16) |
                             (t_fourcc(head[at + 2]) << 8) | t_fourcc(head[at + 3]);
        if (tag == kPtch) return std::string(reinterpret_cast<const char *>(head), at + 8);
        const uint32_t size = uint32_t(head[at + 4]) | (uint32_t(head[at + 5]) << 8) |
                              (uint32_t(head[at + 6]) << 16) | (uint32_t(head[at + 7]) << 24);
        if (size > kLeadingBytes) return {};
        at += 8 + size;
    }
    return {};
}

void put_size(std::string &s, size_t at, uint32_t size) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
}

// The save dialog's settings outlive one dialog: put them back.
struct DialogSettings {
    DialogSettings(const char *prompt, char autoext, t_fourcc selected, t_fourcc key) {
        saveas_promptset(prompt);
        saveas_autoextension(autoext);
        if (selected) saveas_setselectedtype(selected);
        dialog_setkey(key);
    }
    ~DialogSettings() {
        saveas_promptset("");
        saveas_autoextension(0);
    }
};

long count_toplevel_fn(t_project *x, t_project_dataspec *spec, t_project_category *cat, void *data) {
    return project_itfn_counttoplevel(x, spec, cat, data);
}

} // namespace

// The header's functions, defined inside the namespace so that its helpers
// need no using-directive (which a unity build would carry into the next
// source); the header's visibility is given again.
#pragma GCC visibility push(default)
extern "C" {

long project_itfn_counttoplevel(t_project *, t_project_dataspec *spec, t_project_category *, void *data) {
    auto *r = static_cast<t_project_toplevelcount *>(data);
    if (spec && spec->toplevel) {
        ++r->count;
        r->item = r->count == 1 ? spec : nullptr;
    }
    return 0;
}

void project_snapshot_name(t_project *x, const t_datetime *when, char *out, long size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!x || !when) return;
    const bool device = project_is_device(x) != 0;
    const std::string base = device ? cut_at(x->name->name, ".akvd") : std::string(x->name->name);
    const std::string name = stamp(base, *when, device ? ".akvd" : "") + (device ? ".zip" : ".kivozip");
    std::snprintf(out, static_cast<size_t>(size), "%s", name.substr(0, kMaxSnapshotName - 1).c_str());
}

t_project *project_clone(t_project *x, t_symbol *newname, short target) {
    if (!x || !newname || !project_has_path(x) || !plain_entry_name(newname->name)) return nullptr;
    if (!target) target = project_get_defaultpath(nullptr);
    if (!target) return nullptr;
    // Copying a folder replaces one of the same name: never the user's.
    if (path_exists(target, newname->name)) {
        object_error(&x->ob, "%s: a file or folder of that name exists already", newname->name);
        return nullptr;
    }
    short copy = 0;
    if (path_copyfolder(x->folder, target, newname->name, 1, &copy) != 0 || !copy) {
        path_deletefolder(target, newname->name);
        return nullptr;
    }
    const std::string oldfile = std::string(x->name->name) + ".kivoproj";
    const std::string newfile = std::string(newname->name) + ".kivoproj";
    t_dictionary *d = nullptr;
    bool ok = oldfile == newfile || path_renamefile(oldfile.c_str(), copy, newfile.c_str()) == 0;
    ok = ok && dictionary_read(newfile.c_str(), copy, &d) == KIVO_ERR_NONE && d;
    if (ok) {
        dictionary_deleteentry(d, S("name"));
        dictionary_appendsym(d, S("name"), newname);
        t_dictionary *sp = nullptr;
        if (dictionary_getdictionary(d, S("searchpath"), reinterpret_cast<t_object **>(&sp)) == 0 && sp)
            dictionary_deleteentry(sp, S("0"));
        ok = dictionary_write(d, newfile.c_str(), copy) == KIVO_ERR_NONE;
    }
    if (d) object_free(d);
    t_project *clone =
        ok ? project_create(newname, copy, PROJECT_FLAG_SUPPRESSOPEN | PROJECT_FLAG_NODATABASE) : nullptr;
    // A copy that did not become a project is not left behind.
    if (!clone) path_deletefolder(target, newname->name);
    return clone;
}

long project_freezedevice_and_ziptofile(t_project *x, const char *frozenname, short folder, const char *archive) {
    if (!x || !project_is_device(x) || !x->owner || !frozenname || !archive || !plain_entry_name(frozenname))
        return -1;
    t_atom_long vol = 0;
    object_obex_lookuplong(x->owner, S("###pluginvol###"), &vol);
    const short devfolder = x->ownerfolder ? x->ownerfolder : static_cast<short>(vol);
    if (!devfolder || !path_exists(devfolder, x->name->name)) return -1;
    std::string image = leading_chunks(x->name->name, devfolder);
    if (image.empty()) return -1;

    // The frozen patcher data: the device patcher as it stands, with its
    // project, as the device loader reads it.
    t_handle text = device_patcher_text(x->owner, x);
    if (!text) return -1;
    const t_ptr_size n = text_length(text);
    if (n > 0xFFFFFFFFu) {
        sysmem_freehandle(text);
        return -1;
    }
    put_size(image, image.size() - 4, static_cast<uint32_t>(n));
    image.append(*text, n);
    sysmem_freehandle(text);

    // The device goes into a staging folder of its own in the temporary
    // folder, which is packed and then removed.
    const short temp = path_tempfolder();
    const std::string stage = cut_at(frozenname, ".akvd");
    if (!temp || stage.empty()) return -1;
    path_deletefolder(temp, stage.c_str());
    short staging = 0;
    if (path_createfolder(temp, stage.c_str(), &staging) != 0 || !staging) return -1;
    long r = -1;
    if (write_whole(frozenname, staging, kAkvd, image.data(), image.size())) {
        const std::string from = native(staging, ""), to = native(folder, archive);
        auto *zip = static_cast<t_object *>(object_new(S("nobox"), S("kivozlib")));
        if (zip && !from.empty() && !to.empty())
            r = reinterpret_cast<t_ptr_int>(object_method(zip, S("kivozip"), const_cast<char *>(from.c_str()),
                                                          const_cast<char *>(to.c_str())));
        if (zip) object_free(zip);
    }
    path_deletefolder(temp, stage.c_str());
    return r == 0 ? 0 : -1;
}

long project_snapshot(t_project *x) {
    if (!project_has_path(x)) return 0;
    t_datetime now;
    systime_secondstodate(systime_seconds(), &now);
    const bool device = project_is_device(x) != 0;
    const char *suffix = device ? ".zip" : ".kivozip";
    t_fourcc type = device ? kDeviceZip : kProjectZip;
    t_fourcc types[] = {type};
    char name[KIVO_PATH_MAX];
    project_snapshot_name(x, &now, name, KIVO_FILENAME_MAX);
    short folder = 0;
    {
        DialogSettings settings(nullptr, 0, 0, KIVO_FOURCC('p', 'Z', 'I', 'P'));
        if (saveasdialog_extended(name, &folder, &type, types, 1) != 0) return 0;
    }
    std::string chosen = name;
    if (chosen.find(suffix) == std::string::npos) chosen += suffix;
    const std::string foldername = cut_at(chosen, suffix);
    if (!plain_entry_name(chosen) || !plain_entry_name(foldername)) {
        object_error(&x->ob, "%s: not a file name", chosen.c_str());
        return -1;
    }

    if (device) {
        const std::string base = cut_at(x->name->name, ".akvd");
        const std::string frozen = stamp(base, now, ".akvd");
        if (project_freezedevice_and_ziptofile(x, frozen.c_str(), folder, chosen.c_str()) != 0) {
            object_error(nullptr, "%s: could not create device project snapshot", x->name->name);
            return -1;
        }
        return 0;
    }

    const short temp = path_tempfolder();
    if (!temp) return 0;
    // A clone left by a packing that failed is Kivo's own: it goes.
    path_deletefolder(temp, foldername.c_str());
    t_project *clone = project_clone(x, S(foldername.c_str()), temp);
    if (!clone) {
        object_error(&x->ob, "%s: could not copy the project for its snapshot", x->name->name);
        return -1;
    }
    project_consolidate(clone, 1, 0);
    const short clonefolder = clone->folder;
    object_free(clone);
    const std::string from = native(clonefolder, ""), to = native(folder, chosen.c_str());
    auto *zip = static_cast<t_object *>(object_new(S("nobox"), S("kivozlib")));
    long r = -1;
    if (zip && !from.empty() && !to.empty())
        r = reinterpret_cast<t_ptr_int>(
            object_method(zip, S("kivozip"), const_cast<char *>(from.c_str()), const_cast<char *>(to.c_str())));
    if (zip) object_free(zip);
    // A failed packing keeps the consolidated copy for the user; saying
    // nothing would pass a missing archive off as made.
    if (r != 0) {
        object_error(&x->ob, "%s: could not write %s (the copy stays in %s)", x->name->name, chosen.c_str(),
                     from.c_str());
        return -1;
    }
    path_deletefolder(temp, foldername.c_str());
    return 0;
}

long project_spec_hasfilepatcher(t_project *x, t_project_dataspec *spec) {
    if (!x || !spec || spec->folder == kProjectEmbedded) return 0;
    char name[KIVO_PATH_MAX];
    short folder = 0;
    return project_locate_dataspec(x, spec, name, &folder, nullptr) == 0 ? 1 : 0;
}

t_object *project_spec_getfilepatcher(t_project *x, t_project_dataspec *spec) {
    if (!x || !spec || spec->folder == kProjectEmbedded) return nullptr;
    char name[KIVO_PATH_MAX];
    short folder = 0;
    if (project_locate_dataspec(x, spec, name, &folder, nullptr) != 0) return nullptr;
    t_fourcc types[TYPELIST_SIZE] = {};
    short ntypes = 0;
    typelist_make(types, 1, &ntypes);
    t_fourcc type = 0;
    if (getfiletype(name, folder, &type) != 0 || !type || !typelist_included(type, types, ntypes)) return nullptr;
    return static_cast<t_object *>(fileload_type(name, folder, type));
}

long project_do_exportakvd(t_project *x) {
    if (!x) return -1;
    t_project_toplevelcount top = {0, nullptr};
    project_iterate_specs(x, count_toplevel_fn, &top);
    if (top.count != 1 || !top.item) {
        object_error(nullptr, "Project needs to have exactly one top-level patcher.");
        return -1;
    }
    if (!known_device_type(x->akvdtype)) {
        object_error(nullptr, "Please define a Kivolink device type in the Project Inspector");
        return -1;
    }
    t_object *patcher = project_spec_getfilepatcher(x, top.item);
    if (!patcher) {
        object_error(nullptr, "%s: could not load the top-level patcher", x->name->name);
        return -1;
    }
    char name[KIVO_PATH_MAX];
    std::snprintf(name, KIVO_FILENAME_MAX, "%s.akvd", x->name->name);
    short folder = 0;
    t_fourcc type = kAkvd;
    t_fourcc types[] = {kAkvd};
    {
        DialogSettings settings("Export as Kivolink Device...", 1, kAkvd, kAkvd);
        if (saveasdialog_extended(name, &folder, &type, types, 1) != 0) {
            object_free(patcher);
            return 0;
        }
    }
    if (!plain_entry_name(name)) {
        object_error(nullptr, "%s: not a file name", name);
        object_free(patcher);
        return -1;
    }
    t_dictionary *contents = project_serialize_contents(x, 1);
    t_dictionary *searchpath = project_serialize_searchpath(x);
    auto *device = reinterpret_cast<t_project *>(project_newfromdevicepatcher(S(name), patcher));
    long r = -1;
    if (device) {
        device->folder = x->folder;
        device->akvdtype = x->akvdtype;
        device->browsertext = x->browsertext;
        device->readonly = x->readonly;
        project_set_devpathtype(device, x->devpathtype);
        project_set_devpath(device, x->devpath);
        object_obex_store(patcher, S("##akvd##"), nullptr);
        if (searchpath) project_deserialize_searchpath(device, searchpath);
        project_searchpath_addself(device);
        project_searchpath_rebuild(device);
        if (contents) project_deserialize_contents(device, contents);
        r = write_device(patcher, device, name, folder) ? 0 : -1;
        if (r != 0) object_error(nullptr, "%s: could not write the device", name);
    }
    if (contents) object_free(contents);
    if (searchpath) object_free(searchpath);
    object_free(patcher);
    return r;
}

} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_project_snapshot
