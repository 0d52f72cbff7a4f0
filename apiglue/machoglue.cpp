/*
 * The hand-over of the exported interface to externals.
 *
 * Externals link libkivoapi.so.1, a stub whose every entry jumps through a
 * slot, never libkivo. At start-up kivo finds the stub (lib/ beside the
 * executable, else the system folder), loads it RTLD_GLOBAL so that the
 * externals' DT_NEEDED entry names the loaded copy, calls abi_set(1) and
 * fills each slot by calling the stub's setter "fset_NAME" with the
 * address of its own NAME. The 32 routines that do so, one per family of
 * names and in a fixed order, are generated from apiglue/handover.txt
 * (machoglue_links.c in the build folder).
 *
 * State:   none found ──init──▶ g_stub null (nothing handed over)
 *          found ──init──▶ g_stub set, handle null (did not load; held)
 *                    └──▶ g_stub set, handle set (handed over)
 *          any ──close──▶ none found (unloaded, released)
 * Nothing is posted on any path: a missing or broken stub only shows when
 * an external fails to load.
 *
 * Threads: main thread only; init runs before the kernel's threads exist
 * and close after they stopped.
 */
#include "apiglue/apiglue_init.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kivo/kivo.h"

struct t_apistub {
    std::string path;
    void *handle = nullptr;  // owned: dlopen handle; null when loading failed
};

namespace {

t_apistub *g_stub = nullptr;  // owned; see the state diagram above

// Folders to look in, for the tests; empty: the real ones.
std::string g_appfolder_override;
std::string g_sysfolder_override;

const char *const kSystemFolder = "/usr/local/lib/kivo";

std::string app_lib_folder() {
    if (!g_appfolder_override.empty()) return g_appfolder_override;
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    char *slash = std::strrchr(buf, '/');
    if (!slash) return {};
    *slash = '\0';
    return std::string(buf) + "/lib";
}

bool is_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

extern "C" {

void machoglue_handover(const char *name, void (*fn)(void));
void machoglue_link_all(void);

t_apistub *machoglue_get(const char *filename) {
    if (!filename || !*filename) return nullptr;
    const std::string folders[2] = {
        app_lib_folder(),
        g_sysfolder_override.empty() ? std::string(kSystemFolder) : g_sysfolder_override};
    for (const std::string &folder : folders) {
        if (folder.empty()) continue;
        std::string path = folder + "/" + filename;
        if (is_file(path)) {
            auto *stub = new t_apistub;
            stub->path = std::move(path);
            return stub;
        }
    }
    return nullptr;
}

void machoglue_free(t_apistub *stub) { delete stub; }

void machoglue_init(void) {
    if (g_stub) return;
    g_stub = machoglue_get("libkivoapi.so.1");
    if (!g_stub) return;
    g_stub->handle = dlopen(g_stub->path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!g_stub->handle) {
        dlerror();  // leave no stale message for the loader's next caller
        return;
    }
    if (auto abi_set = reinterpret_cast<void (*)(int)>(dlsym(g_stub->handle, "abi_set")))
        abi_set(1);
    machoglue_link_all();
}

void machoglue_handover(const char *name, void (*fn)(void)) {
    if (!g_stub || !g_stub->handle) return;
    char setter[256];
    std::snprintf(setter, sizeof setter, "fset_%s", name);
    if (auto set = reinterpret_cast<void (*)(void *)>(dlsym(g_stub->handle, setter)))
        set(reinterpret_cast<void *>(fn));
}

void machoglue_close(void) {
    if (!g_stub) return;
    if (g_stub->handle) dlclose(g_stub->handle);
    delete g_stub;
    g_stub = nullptr;
}

void machoglue_set_folders(const char *appfolder, const char *sysfolder) {
    g_appfolder_override = appfolder ? appfolder : "";
    g_sysfolder_override = sysfolder ? sysfolder : "";
}

const char *machoglue_stubpath(void) {
    return g_stub ? g_stub->path.c_str() : nullptr;
}

} // extern "C"
