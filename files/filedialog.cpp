/*
 * The open, plain save and choose-folder dialogs, the settings that apply
 * to the next dialog, and the file that keeps the folders the dialogs
 * ended in from one run to the next ("kivodialogpaths.txt" in the
 * preferences folder). The save dialog proper and the folder store are in
 * files/savedialog.cpp.
 *
 * Invariants:
 * - A dialog that cannot be answered (suppressed, or no display) answers
 *   "cancelled" at once and writes nothing out.
 * - A dialog consumes the key set for it, whatever its outcome.
 * - The folders file is read as data, never run: only lines of exactly
 *   "kivo setdialogpath KEY PATH" take effect, so a crafted file cannot
 *   send the application any other message.
 * - A folder remembered by a cancelled dialog is marked and never written.
 * Main thread only.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/files_init.h"
#include "files/filedialog_internal.h"
#include "files/files_hooks.h"
#include "kernel/fileservices.h"
#include "kivo/alerts.h"
#include "kivo/binbuf.h"
#include "kivo/files.h"
#include "kivo/post.h"
#include "kivo/sched.h"
#include "kivo/symbol.h"

namespace {

// The layers above, through their hooks (see files_hooks.h for what null means).
short getfile(char *name, short *path, t_fourcc *type, const t_fourcc *types, long count,
              short folder, const char *message, const char *prompt) {
    if (!g_files_hooks.getfile) return 1;
    return g_files_hooks.getfile(name, path, type, types, count, folder, message, prompt);
}

short preferences_path_of(long create, short *path) {
    if (!g_files_hooks.preferences_path) return 1;
    return g_files_hooks.preferences_path("", create, path);
}

constexpr const char *kDialogPathsFile = "kivodialogpaths.txt";
constexpr t_fourcc kFolderKey = KIVO_FOURCC('f', 'o', 'l', 'd');
constexpr t_fourcc kDialogKVOB = KIVO_FOURCC('k', 'v', 'o', 'b');
constexpr t_fourcc kDialogTEXT = KIVO_FOURCC('T', 'E', 'X', 'T');

struct NextDialog {
    std::string openprompt, openmessage, saveprompt, savemessage;
    char autoextension = 0;
    t_fourcc selectedtype = 0; // consumed by the next save dialog
};
NextDialog g_next;

// Scheduler cancel keys are ignored while a dialog is up, and again
// honoured on every way out.
struct IgnoreCancel {
    IgnoreCancel() { sched_ignorecancel(1); }
    ~IgnoreCancel() { sched_ignorecancel(0); }
    IgnoreCancel(const IgnoreCancel &) = delete;
    IgnoreCancel &operator=(const IgnoreCancel &) = delete;
};

const char *or_null(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

// A key's text: its characters up to the first blank.
std::string key_text(t_fourcc key) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((key >> (24 - 8 * i)) & 0xFF);
        if (c == ' ' || c == '\0') break;
        s += c;
    }
    return s;
}

t_fourcc key_code(const char *text) {
    char c[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 4 && text && text[i]; ++i) c[i] = text[i];
    return KIVO_FOURCC(c[0], c[1], c[2], c[3]);
}

// A key's four bytes go into the folders file as a word of message text:
// only characters that come back from it as the same bytes make a key
// (not half a UTF-8 sequence, nor a separator or an escape).
bool usable_key(const char *text) {
    for (int i = 0; i < 4 && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x21 || c > 0x7E || std::strchr(";,$\\\"'{}`", c)) return false;
    }
    return true;
}

void write_entry(t_fourcc key, short path, long mark, void *arg) {
    if (mark || !path) return;
    const std::string text = key_text(key);
    char full[KIVO_PATH_MAX] = "";
    // a folder that went away since is not worth keeping
    if (text.empty() || path_topathname(path, "", full) != 0 || !full[0]) return;
    t_atom av[4];
    atom_setsym(av + 0, gensym("kivo"));
    atom_setsym(av + 1, gensym("setdialogpath"));
    atom_setsym(av + 2, gensym(text.c_str()));
    atom_setsym(av + 3, gensym(full));
    binbuf_insert(static_cast<t_binbuf *>(arg), nullptr, 4, av);
}

// One line of the folders file: carried out when it is a well-formed
// "kivo setdialogpath KEY PATH", else skipped with a warning.
void run_line(const std::vector<t_atom> &line, const char *filename) {
    if (line.empty()) return;
    const bool shaped = line.size() == 4 && atom_gettype(&line[0]) == AT_SYM &&
                        atom_gettype(&line[1]) == AT_SYM && atom_gettype(&line[3]) == AT_SYM &&
                        (atom_gettype(&line[2]) == AT_SYM || atom_gettype(&line[2]) == AT_LONG) &&
                        !std::strcmp(atom_getsym(&line[0])->name, "kivo") &&
                        !std::strcmp(atom_getsym(&line[1])->name, "setdialogpath");
    if (!shaped) {
        warn("%s: skipped a line that is not \"kivo setdialogpath KEY PATH\"", filename);
        return;
    }
    char key[32];
    if (atom_gettype(&line[2]) == AT_LONG)
        std::snprintf(key, sizeof key, "%lld", static_cast<long long>(atom_getlong(&line[2])));
    else
        std::snprintf(key, sizeof key, "%s", atom_getsym(&line[2])->name);
    fileutils_setdialogpath(key, atom_getsym(&line[3])->name);
}

} // namespace

extern "C" {

t_fourcc saveas_takeselectedtype(void) {
    const t_fourcc t = g_next.selectedtype;
    g_next.selectedtype = 0;
    return t;
}

const char *saveas_promptset(const char *text) { return (g_next.saveprompt = text ? text : "").c_str(); }
const char *saveas_messageset(const char *text) { return (g_next.savemessage = text ? text : "").c_str(); }
const char *open_promptset(const char *text) { return (g_next.openprompt = text ? text : "").c_str(); }
const char *open_messageset(const char *text) { return (g_next.openmessage = text ? text : "").c_str(); }
void saveas_autoextension(char flag) { g_next.autoextension = flag ? 1 : 0; }
void saveas_setselectedtype(t_fourcc type) { g_next.selectedtype = type; }

short open_dialog(char *name, short *path, t_fourcc *type, t_fourcc *types, short count) {
    const t_fourcc key = dialog_takekey();
    if (g_kivo_testing_dialogsuppress || !name || !path) return 1;
    IgnoreCancel ignore;
    short folder = 0;
    if (key) fileutils_getdialogpath(key, &folder);
    short chosen = folder;
    t_fourcc chosentype = 0;
    const short r = getfile(name, &chosen, &chosentype, types, count > 0 ? count : -1, folder,
                                    or_null(g_next.openmessage), or_null(g_next.openprompt));
    // where the dialog ended: the chosen file's folder, or where it started
    if (key) fileutils_savedialogpath(key, r == 0 ? chosen : folder, r != 0);
    if (r != 0) return 1;
    *path = chosen;
    if (type) *type = chosentype;
    return 0;
}

short saveas_dialog(char *name, short *path, short *binary) {
    if (g_kivo_testing_dialogsuppress || !name || !path) {
        dialog_takekey();
        return 1;
    }
    t_fourcc types[2];
    short count = 0;
    if (binary) {
        types[count++] = kDialogKVOB;
        types[count++] = kDialogTEXT;
    } else {
        types[count++] = kDialogTEXT;
    }
    t_fourcc type = types[0];
    saveas_setselectedtype(binary && *binary ? kDialogKVOB : kDialogTEXT);
    if (saveasdialog_extended(name, path, &type, types, count) != 0) return 1;
    if (binary) *binary = type == kDialogKVOB ? 2 : 0;
    return 0;
}

short getfolder(short *path) {
    dialog_takekey();
    if (g_kivo_testing_dialogsuppress || !path) return 1;
    IgnoreCancel ignore;
    short start = 0;
    fileutils_getdialogpath(kFolderKey, &start);
    short chosen = 0;
    if (!g_files_hooks.choosefolder || g_files_hooks.choosefolder(&chosen, start) != 0) return 1;
    fileutils_savedialogpath(kFolderKey, chosen, 0);
    *path = chosen;
    return 0;
}

void fileutils_setdialogpath(const char *key, const char *pathname) {
    if (!key || !key[0] || !pathname || !pathname[0] || !usable_key(key)) return;
    short folder = 0;
    char name[KIVO_PATH_MAX] = "";
    // only a folder is a place for a dialog to start
    if (path_frompathname(pathname, &folder, name) != 0 || name[0] || !folder) return;
    fileutils_savedialogpath(key_code(key), folder, 0);
}

void fileutils_readdialogpaths(const char *filename, short folder) {
    t_fileinfo info;
    if (!filename || path_fileinfo(filename, folder, &info) != 0) return;
    t_binbuf *b = binbuf_new();
    if (!b) return;
    if (binbuf_read(b, filename, folder, 0) == 0) {
        std::vector<t_atom> line;
        t_atom_long tp = 0, vo = 0;
        t_atom a;
        while (!binbuf_getatom(b, &tp, &vo, &a)) {
            if (a.type == AT_SEMI) {
                run_line(line, filename);
                line.clear();
            } else {
                line.push_back(a);
            }
        }
        run_line(line, filename);
    }
    object_free(b);
}

t_kivo_err fileutils_writedialogpaths(const char *filename, short folder) {
    t_binbuf *b = g_files_hooks.textpreferences_open ? g_files_hooks.textpreferences_open() : nullptr;
    if (!b) return KIVO_ERR_GENERIC;
    fileutils_eachdialogpath(write_entry, b);
    // the binbuf is the writer's from here on
    return g_files_hooks.textpreferences_close(b, filename, folder);
}

void fileutils_init(void) {
    // "dialog_setkey" is not bound to the function: message text naming the
    // symbol would then dispatch to code as if it were an object.
    short prefs = 0;
    if (preferences_path_of(0, &prefs) != 0 || !prefs) return;
    fileutils_readdialogpaths(kDialogPathsFile, prefs);
}

void fileutils_saveprefs(void) {
    short prefs = 0;
    if (preferences_path_of(1, &prefs) != 0 || !prefs) return;
    fileutils_writedialogpaths(kDialogPathsFile, prefs);
}

} // extern "C"
