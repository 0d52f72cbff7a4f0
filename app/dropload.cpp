/*
 * Opening documents named on the command line or dropped on the
 * application (start-up files run in files/startupfile.cpp).
 *
 * - Until start-up has finished (dropload_markready), requests are queued
 *   and later opened in the order they came; once ready, the mark never
 *   clears.
 * - A document that does not load is counted as a file that could not be
 *   opened (the headless run's exit status).
 *
 * Main thread only.
 */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "projects/packages.h"
#include "projects/project_internal.h"
#include "projects/xpcoll.h"
#include "kernel/fileservices.h"
#include "files/loading_internal.h"
#include "objects/creator_internal.h"
#include "kivo/dispatch.h"
#include "kivo/files.h"
#include "kivo/workspace.h"
#include "patcher/jpatcher.h"

namespace {

bool g_ready = false;
std::vector<std::pair<std::string, short>> g_queue; // waiting for the ready mark
std::atomic<long> g_failures{0};
// The identifier of the first patcher a document opened: looked up again
// when wanted, since the patcher may have closed meanwhile.
t_symbol *g_first_patcher = nullptr;

const t_fourcc kDropJSON = KIVO_FOURCC('J', 'S', 'O', 'N');
const t_fourcc kTEXT = KIVO_FOURCC('T', 'E', 'X', 'T');
const t_fourcc kKVOB = KIVO_FOURCC('k', 'v', 'o', 'b');
const t_fourcc kAKVD = KIVO_FOURCC('a', 'k', 'v', 'd');
const t_fourcc kKSNP = KIVO_FOURCC('k', 'S', 'n', 'p');
const t_fourcc kCollective = KIVO_FOURCC('k', 'v', '@', 'c');
const t_fourcc kPackageArchive = KIVO_FOURCC('k', 'P', 'a', 'k');
const t_fourcc kProject = KIVO_FOURCC('k', 'P', 'r', 'j');
const t_fourcc kProjectArchive = KIVO_FOURCC('k', 'Z', 'i', 'p');
// typelist_make: patchers and text, externals, collectives, devices,
// snippets.
constexpr long kOpenableTypes = 0x1 | 0x2 | 0x4 | 0x8 | 0x40;

// The name that messages show: the file's own name, without its folder.
const char *shown_name(const char *name) {
    const char *slash = std::strrchr(name, '/');
    return slash && slash[1] ? slash + 1 : name;
}

// Opens one document once start-up has finished; 1 when handled. Its type
// is found among the documents the application opens (patchers and
// message text, externals, collectives, devices, snippets).
long open_document(const char *name, short path) {
    // A package archive installs; nothing in it runs now.
    t_fourcc named = 0;
    fileformat_type(name, &named);
    if (named == kPackageArchive) {
        if (packages_unpack(name, path, 0, 0) < 0) g_failures.fetch_add(1);
        return 1;
    }
    // Projects open by their file; an archive unpacks into the default
    // projects folder first.
    if (named == kProject) {
        if (project_load(name, path, 0))
            recent_add(name, path, kProject);
        else
            g_failures.fetch_add(1);
        return 1;
    }
    if (named == kProjectArchive) {
        if (!project_unpack(name, path)) g_failures.fetch_add(1);
        return 1;
    }
    t_fourcc types[TYPELIST_SIZE];
    short ntypes = 0;
    typelist_make(types, kOpenableTypes, &ntypes);
    t_fileinfo info{};
    if (path_extendedfileinfo(name, path, &info, types, ntypes, 1) != 0) {
        error("%s: can't open: file not found", shown_name(name));
        g_failures.fetch_add(1);
        return 0;
    }
    const t_fourcc type = info.type;
    if (type == kDropJSON || type == kTEXT || type == kKVOB || type == kAKVD || type == kKSNP) {
        void *x = fileload_unique(name, path, type, 1);
        if (x) {
            if (!g_first_patcher)
                if (t_jpatcher *p = jpatcher_cast(static_cast<t_object *>(x))) g_first_patcher = p->patcherid;
            object_method(x, gensym("vis"));
            recent_add(name, path, type);
        } else if (!opened_load(name, path, type) && (type == kDropJSON || loader_lastloadfailed())) {
            // A patcher that did not load (message text evaluates to no
            // object), or a file of any type that could not be read, and no
            // "opened" listener takes it.
            g_failures.fetch_add(1);
        }
        return 1;
    }
    if (type == FILES_TYPE_EXTERNAL) {
        t_symbol *objectname = nullptr;
        nametab_objectname(name, &objectname);
        if (external_load(name, path, objectname) != KIVO_ERR_NONE) g_failures.fetch_add(1);
        return 1;
    }
    if (type == kCollective) {
        if (!xpcoll_open(name, path, type, 1, 0, nullptr)) g_failures.fetch_add(1);
        return 1;
    }
    // Other kinds go to the "opened" listeners; one that nobody takes is
    // worth saying so.
    if (!opened_load(name, path, type)) {
        error("%s: can't open: unknown file type", shown_name(name));
        g_failures.fetch_add(1);
    }
    return 0;
}

} // namespace

extern "C" {

long dropload(const char *filename, short path) {
    if (!filename) return 0;
    if (!g_ready) {
        g_queue.emplace_back(filename, path);
        return 1;
    }
    return open_document(filename, path);
}

void dropload_markready(void) {
    if (g_ready) return;
    g_ready = true;
    std::vector<std::pair<std::string, short>> queued;
    queued.swap(g_queue);
    for (const auto &item : queued) dropload(item.first.c_str(), item.second);
}

long dropload_isready(void) { return g_ready ? 1 : 0; }

void dropload_unmarkready(void) {
    g_ready = false;
    g_queue.clear();
}

long dropload_failures(void) { return g_failures.load(); }

t_object *dropload_firstpatcher(void) {
    return g_first_patcher ? jpatcher_find_by_id(g_first_patcher) : nullptr;
}

} // extern "C"
