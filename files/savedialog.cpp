/*
 * The save dialog as the window objects use it: a dialog key that names
 * where the dialog last ended, a pending start folder, and the dialog
 * itself over the platform's save panel.
 *
 * Invariants:
 * - The key and the pending folder are used by one dialog and cleared.
 * - Remembered folders live for the run; a cancelled dialog's entry is
 *   marked (usable now, never worth keeping).
 * Main thread only.
 */
#include <cstring>
#include <map>

#include "files/filedialog_internal.h"
#include "files/files_hooks.h"
#include "kivo/alerts.h"
#include "kivo/files.h"
#include "kivo/sysdialog.h"

namespace {

struct Remembered {
    short path = 0;
    bool marked = false;
};

t_fourcc s_key = 0;
short s_pendingfolder = 0;
std::map<t_fourcc, Remembered> s_folders;

} // namespace

extern "C" {

void dialog_setkey(t_fourcc key) { s_key = key; }

t_fourcc dialog_takekey(void) {
    const t_fourcc key = s_key;
    s_key = 0;
    return key;
}

void fileutils_eachdialogpath(void (*fn)(t_fourcc, short, long, void *), void *arg) {
    if (!fn) return;
    for (const auto &[key, entry] : s_folders) fn(key, entry.path, entry.marked ? 1 : 0, arg);
}

void saveasdialog_pathset(short path, long force) {
    if (force || files_switch_get("setdlgtofilepath")) s_pendingfolder = path;
}

void fileutils_savedialogpath(t_fourcc key, short path, long mark) {
    s_folders[key] = Remembered{path, mark != 0};
}

long fileutils_getdialogpath(t_fourcc key, short *path) {
    auto it = s_folders.find(key);
    if (it == s_folders.end()) return -1;
    if (path) *path = it->second.path;
    return 0;
}

short saveasdialog_extended(char *name, short *path, t_fourcc *type, t_fourcc *types, short count) {
    const t_fourcc key = s_key;
    s_key = 0;
    if (g_kivo_testing_dialogsuppress || !name || !path) return 1;
    short folder = s_pendingfolder;
    s_pendingfolder = 0;
    if (!folder && key) fileutils_getdialogpath(key, &folder);
    t_fourcc chosen = (type && count > 0 && *type == types[0]) ? *type : 0;
    if (const t_fourcc preselected = saveas_takeselectedtype()) chosen = preselected;
    char initial[KIVO_FILENAME_MAX];
    std::strncpy(initial, name, sizeof initial - 1);
    initial[sizeof initial - 1] = 0;
    short outpath = 0;
    // No toolkit (the lower layers alone): as if cancelled.
    const long r = !g_files_hooks.savefile
                       ? 1
                       : g_files_hooks.savefile(name, &outpath, &chosen, types, count > 0 ? count : 0, folder,
                                                initial);
    if (key) fileutils_savedialogpath(key, r == 0 ? outpath : 0, r != 0);
    if (r != 0) return 1;
    *path = outpath;
    if (type) *type = chosen;
    return 0;
}

} // extern "C"
