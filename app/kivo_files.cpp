/*
 * The application object's file, path and folder messages that are not
 * about opening patchers by name (kivo_docs.cpp has those): the table of
 * installed externals, object files, dialog folders, the recent lists,
 * window refresh, tinging named boxes, revealing the support folder and
 * converting a folder of patchers into snippets.
 *
 * Invariants:
 * - Every handler checks its own arguments and posts its own errors; a
 *   failing step stops its message and leaves everything else as it was.
 * - The conversion into snippets never walks into the folder it writes, so
 *   a source folder that holds the Desktop cannot make it recurse forever.
 * Main thread only.
 */
#include <cstring>
#include <string>
#include <vector>

#include "app/kivo_internal.h"
#include "app/menucmds_internal.h"
#include "files/loading_internal.h"
#include "kivo/files.h"
#include "kernel/classhelp.h"
#include "kivo/jpatcher.h"
#include "kivo/path.h"
#include "kivo/post.h"
#include "kivo/qelem.h"
#include "kivo/sysmem.h"
#include "kivo/workspace.h"
#include "patcher/patcher_writer.h"
#include "platform/filemanager.h"
#include "prefs/translation.h"

namespace {

using kivo::classhelp::as_method;

constexpr t_fourcc kJSON = KIVO_FOURCC('J', 'S', 'O', 'N');
constexpr long kMaxTinged = 256;

// Accepted and answered with nothing: retired messages that old text may
// still send.
void kivo_files_noop_sym(t_kivo *, t_symbol *) {}
void kivo_files_noop_symsym(t_kivo *, t_symbol *, t_symbol *) {}

// ---- "externs"

void kivo_externs(t_kivo *) {
    post("%s", str_tr("Installed external objects"));
    long count = 0;
    t_symbol **names = nullptr;
    if (class_namespace_getclassnames(gensym("box"), &count, &names) != KIVO_ERR_NONE) return;
    for (long i = 0; i < count; ++i) {
        t_class *c = class_findbyname(gensym("box"), names[i]);
        const short folder = c ? class_getpath(c) : 0;
        if (!folder) continue; // built in
        std::string line;
        if (folder < 0) {
            char full[KIVO_PATH_MAX] = "";
            if (path_topathname(folder, "", full) != 0) continue;
            line = full;
            if (line.empty() || line.back() != '/') line += '/';
            line += names[i]->name;
        } else {
            line = std::string(names[i]->name) + " (" + str_tr("installed from a collective") + ")";
        }
        post(" %s", line.c_str());
    }
    sysmem_freeptr(names);
}

// ---- object files, dialog folders, recent lists, refresh

void kivo_objectfile(t_kivo *, t_symbol *object, t_symbol *file, t_symbol *help) {
    nametab_add(object, file, help);
}

void kivo_setdialogpath(t_kivo *, t_symbol *key, t_symbol *folder) {
    if (key && folder) fileutils_setdialogpath(key->name, folder->name);
}

void send_list(t_symbol *name, void (*getlist)(long *, t_atom **)) {
    t_object *to = name ? name->thing : nullptr;
    if (!to) return;
    long n = 0;
    t_atom *items = nullptr;
    getlist(&n, &items);
    for (long i = 0; i < n && items; ++i)
        if (atom_gettype(items + i) == AT_SYM)
            object_method_typed(to, atom_getsym(items + i), 0, nullptr, nullptr);
    if (items) sysmem_freeptr(items);
}

void kivo_sendrecentlist(t_kivo *, t_symbol *name) { send_list(name, recent_getlist); }
void kivo_sendrecentprojectlist(t_kivo *, t_symbol *name) { send_list(name, recent_project_getlist); }

void refresh_all(void *, t_symbol *, short, t_atom *) { kivo_refreshall(); }
void kivo_refresh(t_kivo *x) { defer_low(x, refresh_all, nullptr, 0, nullptr); }

// ---- tinging named boxes of a patcher opened with "openfilefront"

void tinge(long argc, t_atom *argv, bool open) {
    if (argc < 2 || !argv || atom_gettype(argv) != AT_SYM) return;
    t_object *patcher = kivo_openfront_get(atom_getsym(argv));
    if (!patcher) return;
    std::vector<t_object *> boxes;
    for (long i = 1; i < argc && static_cast<long>(boxes.size()) < kMaxTinged; ++i) {
        if (atom_gettype(argv + i) != AT_SYM) continue;
        auto *box = static_cast<t_object *>(object_method(patcher, gensym("getnamedbox"), atom_getsym(argv + i)));
        if (box) boxes.push_back(box);
    }
    if (boxes.empty()) return;
    if (open)
        object_show(static_cast<long>(boxes.size()), boxes.data(), nullptr);
    else
        object_show_ifvisible(static_cast<long>(boxes.size()), boxes.data(), nullptr);
}

void kivo_tinge(t_kivo *, t_symbol *, long argc, t_atom *argv) { tinge(argc, argv, false); }
void kivo_showtinge(t_kivo *, t_symbol *, long argc, t_atom *argv) { tinge(argc, argv, true); }

// ---- externals that did not come with the program

void report_folder(short folder, const t_fourcc *types, short ntypes, int depth) {
    // Links may loop; no real support folder nests this deep.
    if (depth > 32) return;
    t_folderiterator *it = path_openfolder(folder);
    if (!it) return;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    while (path_foldernextfile(it, &type, name, 0)) {
        if (type == PATH_TYPE_FOLDER) {
            short sub = 0;
            if (path_getpath(folder, name, &sub) == 0 && sub) report_folder(sub, types, ntypes, depth + 1);
            continue;
        }
        bool external = false;
        for (short i = 0; i < ntypes && !external; ++i) external = types[i] == type;
        if (!external) continue;
        t_symbol *factory = classfilename_getproperty_forfile(gensym(name), folder, gensym("mvnfactoryexternal"));
        if (factory != gensym("yes")) post("%s: non-factory external\n", name);
    }
    path_closefolder(it);
}

void kivo_reportnonfactoryexternals(t_kivo *) {
    t_fourcc types[TYPELIST_SIZE];
    short n = 0;
    typelist_make(types, 2, &n);
    if (short support = path_getsupportpath()) report_folder(support, types, n, 0);
}

// ---- revealing the support folder in the file manager

t_class *s_workspace_class = nullptr; // nobox "workspace"; lives until exit

// Shows the item selected in the file manager, or opens its folder; never
// the item itself, which would open a document in its application.
void workspace_revealinfinder(t_object *, t_atom_long folder, const char *name) {
    char dir[KIVO_PATH_MAX] = "", item[KIVO_PATH_MAX] = "";
    if (path_toabsolutesystempath(static_cast<short>(folder), "", dir) != 0) return;
    if (path_toabsolutesystempath(static_cast<short>(folder), name ? name : "", item) != 0) return;
    if (int err = kivo::platform::filemanager_show(dir, item))
        error("could not show %s in the file manager (err = %d)", item, err);
}

void kivo_reveal_resources(t_kivo *, t_symbol *, long, t_atom *) {
    char name[KIVO_FILENAME_MAX] = "";
    short parent = 0;
    const short support = path_getsupportpath();
    if (!support || path_getname(support, name, &parent) != 0 || !name[0] || !parent) return;
    auto *ws = static_cast<t_object *>(object_new(gensym("nobox"), gensym("workspace")));
    if (!ws) return;
    object_method(ws, gensym("revealinfinder"), reinterpret_cast<void *>(static_cast<t_ptr_int>(parent)), name);
    object_free(ws);
}

} // namespace

// ---- converting patchers into snippets

namespace {

short snippets_convert(short from, short to, short skip, int depth) {
    // Links may loop; no real folder of patchers nests this deep.
    if (depth > 32) return 0;
    t_folderiterator *it = path_openfolder(from);
    if (!it) return -1;
    t_fourcc type = 0;
    char name[KIVO_FILENAME_MAX];
    while (path_foldernextfile(it, &type, name, 0)) {
        if (type == PATH_TYPE_FOLDER) {
            short sub = 0, made = 0;
            if (path_getpath(from, name, &sub) != 0 || !sub || sub == skip || sub == to) continue;
            if (path_createfolder(to, name, &made) != 0 || !made) continue;
            snippets_convert(sub, made, skip, depth + 1);
            continue;
        }
        if (type != kJSON) continue;
        char target[KIVO_FILENAME_MAX];
        strncpy_zero(target, name, sizeof target);
        const t_fourcc json = kJSON;
        fileformat_stripsuffix(target, &json, 1);
        std::string snip = std::string(target) + ".kivosnip";
        if (snip.size() >= sizeof target) continue;
        path_copyfile(from, name, to, snip.c_str());
        if (!path_exists(to, snip.c_str())) continue;
        auto *p = static_cast<t_object *>(jpatcher_load(snip.c_str(), to, 0, nullptr));
        if (!p) continue;
        object_method(p, gensym("vis"));
        jpatcher_saveto(p, nullptr, snip.c_str(), to, 0);
        object_free(p);
    }
    path_closefolder(it);
    return 0;
}

} // namespace

extern "C" short kivo_snippets_run(short from, short desktop) {
    if (!from || !desktop) return -1;
    std::string name = "Converted Snippets";
    for (long i = 1; path_exists(desktop, name.c_str()); ++i)
        name = std::string("Converted Snippets") + " " + std::to_string(i);
    short to = 0;
    if (path_createfolder(desktop, name.c_str(), &to) != 0 || !to) {
        error("kivopat_to_kivosnip: could not create %s", name.c_str());
        return -1;
    }
    return snippets_convert(from, to, to, 0);
}

namespace {

void kivo_kivopat_to_kivosnip(t_kivo *, t_symbol *, long, t_atom *) {
    short from = 0;
    if (getfolder(&from) != 0 || !from) return;
    kivo_snippets_run(from, path_desktopfolder());
}

#define M(f) as_method(f)
const t_kivo_msgentry kFileMessages[] = {
    {"externs", M(kivo_externs), {}},
    {"refresh", M(kivo_refresh), {}},
    {"objectfile", M(kivo_objectfile), {}},
    {"tinge", M(kivo_tinge), {}},
    {"showtinge", M(kivo_showtinge), {}},
    {"buildcollective", M(kivo_files_noop_symsym), {}},
    {"setdialogpath", M(kivo_setdialogpath), {}},
    {"updatepath", M(kivo_files_noop_sym), {}},
    {"sendrecentlist", M(kivo_sendrecentlist), {}},
    {"sendrecentprojectlist", M(kivo_sendrecentprojectlist), {}},
    {"reportnonfactoryexternals", M(kivo_reportnonfactoryexternals), {}},
    {"reveal_resources", M(kivo_reveal_resources), {}},
    {"kivopat_to_kivosnip", M(kivo_kivopat_to_kivosnip), {}},
};
#undef M

} // namespace

extern "C" void kivo_files_init(void) {
    if (s_workspace_class) return;
    t_class *c = class_new("workspace", as_method(+[]() -> void * { return object_alloc(s_workspace_class); }),
                           nullptr, sizeof(t_object), nullptr, 0);
    if (!c) return;
    class_addmethod(c, as_method(workspace_revealinfinder), "revealinfinder", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    s_workspace_class = c;
}

extern "C" const t_kivo_msgentry *kivo_files_table(long *count) {
    if (count) *count = static_cast<long>(std::size(kFileMessages));
    return kFileMessages;
}
