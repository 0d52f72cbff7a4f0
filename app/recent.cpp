/*
 * The recent-files and recent-projects lists behind the Recent menus.
 *
 * Opened and saved documents are recorded newest first, at most
 * RECENT_MAXITEMS per list, without duplicates. The lists are read from
 * "recentitems.txt" in the preferences folder on first use and written
 * back at shutdown through a temporary file, so a failed write keeps the
 * old list.
 *
 * The file is message text ("kivo recentfile TYPE PATH 0;"), but it is
 * parsed here rather than evaluated: a hand-edited or damaged file can add
 * entries and nothing else.
 *
 * Main thread only.
 */
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "projects/xpcoll.h"
#include "app/app_internal.h"
#include "app/workspace_internal.h"
#include "docs/lessons.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"
#include "platform/fileopen.h"
#include "prefs/preferences.h"
#include "projects/project_internal.h"


namespace {

constexpr const char *FILE_NAME = "recentitems.txt";
// A recent-items file is a few kilobytes; anything past this is not one.
constexpr size_t FILE_MAX = 1 << 20;

struct Entry {
    std::string name;
    short path = 0;
    long itemid = 0;
    t_symbol *fullpath = nullptr;
    t_fourcc type = 0;
};

struct Lists {
    bool made = false;
    std::vector<Entry> files;
    std::vector<Entry> projects;
};

Lists g_lists;

bool is_project_type(t_fourcc t) {
    return t == KIVO_FOURCC('k', 'P', 'r', 'j') || t == KIVO_FOURCC('k', 'Z', 'i', 'p');
}

t_symbol *fullpath_of(Entry &e) {
    if (!e.fullpath) {
        char buf[KIVO_PATH_MAX];
        if (path_topathname(e.path, e.name.c_str(), buf) == 0) e.fullpath = gensym(buf);
    }
    return e.fullpath;
}

// Puts the entry at the head of its list, dropping an older record of the
// same file and the oldest entries past the limit.
void push_front(std::vector<Entry> &list, Entry e) {
    t_symbol *fp = fullpath_of(e);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](Entry &o) { return fp ? fullpath_of(o) == fp : (o.path == e.path && o.name == e.name); }),
               list.end());
    list.insert(list.begin(), std::move(e));
    if (list.size() > RECENT_MAXITEMS) list.resize(RECENT_MAXITEMS);
}

std::string folder() { return kivo::prefs::folder_native(false); }

void read_file() {
    const std::string dir = folder();
    if (dir.empty()) return;
    std::string text;
    // A file of FILE_MAX bytes or more is too big to be ours.
    if (kivo::platform::read_regular(dir + "/" + FILE_NAME, text, FILE_MAX - 1) != 0) return;
    // The file lists newest first; appending keeps that order.
    for (const auto &line : kivo::app::recent_parse(text.data(), text.size())) {
        auto &list = line.project ? g_lists.projects : g_lists.files;
        if (list.size() >= RECENT_MAXITEMS) continue;
        char name[KIVO_FILENAME_MAX];
        short path = 0;
        if (path_frompathname(line.path.c_str(), &path, name) != 0 || !name[0]) continue; // gone
        Entry e;
        e.name = name;
        e.path = path;
        fileformat_symtofiletype(gensym(line.type.c_str()), &e.type);
        t_symbol *fp = fullpath_of(e);
        bool dup = false;
        for (auto &o : list) dup = dup || (fp && fullpath_of(o) == fp);
        if (!dup) list.push_back(std::move(e));
    }
}

void make_lists() {
    if (g_lists.made) return;
    g_lists.made = true;
    read_file();
}

// A word or a quoted string of the message text.
std::string quote(const std::string &s) {
    std::string q = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    return q + "\"";
}

void write_list(std::string &out, const std::vector<Entry> &list, const char *selector) {
    for (const Entry &ce : list) {
        Entry &e = const_cast<Entry &>(ce);
        t_symbol *fp = fullpath_of(e);
        if (!fp) continue;
        t_symbol *type = nullptr;
        fileformat_filetypetosym(e.type, &type);
        std::string t = type && type->name[0] ? type->name : "????";
        out += std::string("kivo ") + selector + " " + quote(t) + " " + quote(fp->name) + " 0;\n";
    }
}

void enumerate(t_jmenu *menu, t_jcommand *command, bool projects) {
    make_lists();
    jmenu_clearenums(menu, command);
    for (Entry &e : projects ? g_lists.projects : g_lists.files)
        e.itemid = jmenu_addenum(menu, command, gensym(e.name.c_str()));
}

Entry *find_id(std::vector<Entry> &list, long id) {
    for (Entry &e : list)
        if (e.itemid == id) return &e;
    return nullptr;
}

Entry *find_name(std::vector<Entry> &list, t_symbol *fullpath) {
    if (!fullpath) return nullptr;
    for (Entry &e : list)
        if (fullpath_of(e) == fullpath) return &e;
    return nullptr;
}

void open_entry(const Entry *e) {
    if (e) recent_openfile(e->name.c_str(), e->path, e->type);
}

void getlist(const std::vector<Entry> &list, long *count, t_atom **atoms) {
    if (count) *count = 0;
    if (atoms) *atoms = nullptr;
    if (!count || !atoms) return;
    std::vector<t_symbol *> paths;
    for (const Entry &ce : list)
        if (t_symbol *fp = fullpath_of(const_cast<Entry &>(ce))) paths.push_back(fp);
    if (paths.empty()) return;
    auto *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(paths.size() * sizeof(t_atom))));
    if (!av) return;
    for (size_t i = 0; i < paths.size(); ++i) atom_setsym(av + i, paths[i]);
    *atoms = av;
    *count = static_cast<long>(paths.size());
}

} // namespace

extern "C" {

long recent_add(const char *name, short path, t_fourcc type, ...) {
    if (!name || !name[0]) return -1;
    Entry e;
    e.name = name;
    e.path = path;
    e.type = type;
    if (!fullpath_of(e)) return -1;
    make_lists();
    push_front(is_project_type(type) ? g_lists.projects : g_lists.files, std::move(e));
    return 0;
}

void recent_enumerate(t_jmenu *menu, t_jcommand *command) { enumerate(menu, command, false); }
void recent_project_enumerate(t_jmenu *menu, t_jcommand *command) { enumerate(menu, command, true); }

void recent_fromcmd(long id) {
    make_lists();
    open_entry(find_id(g_lists.files, id));
}
void recent_project_fromcmd(long id) {
    make_lists();
    open_entry(find_id(g_lists.projects, id));
}
void recent_fromname(t_symbol *fullpath) {
    make_lists();
    open_entry(find_name(g_lists.files, fullpath));
}
void recent_project_fromname(t_symbol *fullpath) {
    make_lists();
    open_entry(find_name(g_lists.projects, fullpath));
}

void recent_getlist(long *count, t_atom **atoms) {
    make_lists();
    getlist(g_lists.files, count, atoms);
}
void recent_project_getlist(long *count, t_atom **atoms) {
    make_lists();
    getlist(g_lists.projects, count, atoms);
}

void recent_openfile(const char *name, short path, t_fourcc type) {
    if (!name) return;
    switch (type) {
    case 0:
        return;
    case KIVO_FOURCC('k', 'L', 's', 'n'):
        lesson_open(name, path, 1);
        return;
    case KIVO_FOURCC('k', 'P', 'r', 'j'):
        project_load(name, path, 0);
        return;
    case KIVO_FOURCC('k', 'Z', 'i', 'p'):
        project_unpack(name, path);
        return;
    case KIVO_FOURCC('k', 'v', 'o', 'c'):
    case KIVO_FOURCC('k', 'v', '@', 'c'):
        xpcoll_open(name, path, KIVO_FOURCC('k', 'v', '@', 'c'), 1, 0, nullptr);
        return;
    default:
        break;
    }
    if (std::strstr(name, ".kivolesson")) {
        lesson_open(name, path, 1);
        return;
    }
    if (auto *o = static_cast<t_object *>(fileload(name, path))) object_method(o, gensym("vis"));
}

void recent_save(void) {
    if (!g_lists.made) return; // never read nor added to: the file stays as it is
    std::string text;
    write_list(text, g_lists.files, "recentfile");
    write_list(text, g_lists.projects, "recentproject");
    short prefs = 0;
    if (preferences_path("", 1, &prefs) != 0) return;
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(text.size() + 1));
    if (!h) return;
    std::memcpy(*h, text.c_str(), text.size() + 1);
    t_filehandle fh = nullptr;
    if (path_createsysfile(FILE_NAME, prefs, KIVO_FOURCC('T', 'E', 'X', 'T'), &fh) == 0) {
        t_kivo_err err = sysfile_writetextfile(fh, h, TEXT_LB_UNIX);
        t_kivo_err cerr = sysfile_close(fh);
        if (err || cerr) object_error(nullptr, "recent items: error %ld writing %s", static_cast<long>(err ? err : cerr), FILE_NAME);
    }
    sysmem_freehandle(h);
}

} // extern "C"

namespace kivo::app {

std::vector<RecentLine> recent_parse(const char *text, size_t size) {
    std::vector<RecentLine> out;
    if (!text) return out;
    // Tokens: bare words, quoted strings (backslash escapes " and \) and
    // ';', which ends a message.
    std::vector<std::string> msg;
    size_t i = 0;
    auto finish = [&]() {
        if (msg.size() >= 4 && msg.size() <= 5 && msg[0] == "kivo" &&
            (msg[1] == "recentfile" || msg[1] == "recentproject") && !msg[3].empty() &&
            msg[2].size() <= 4 && msg[3].size() < KIVO_PATH_MAX) {
            out.push_back({msg[1] == "recentproject", msg[2], msg[3]});
        }
        msg.clear();
    };
    while (i < size) {
        const char c = text[i];
        if (c == ';') {
            finish();
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == '"') {
            std::string w;
            ++i;
            bool closed = false;
            while (i < size) {
                char d = text[i++];
                if (d == '\\' && i < size) {
                    w += text[i++];
                } else if (d == '"') {
                    closed = true;
                    break;
                } else {
                    w += d;
                }
            }
            if (!closed) break; // truncated: the message is dropped
            if (w.find('\0') != std::string::npos) w.clear(); // no path holds a NUL
            msg.push_back(std::move(w));
        } else {
            std::string w;
            while (i < size && text[i] != ';' && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
                   text[i] != '\r' && text[i] != '"')
                w += text[i++];
            if (w.find('\0') != std::string::npos) w.clear();
            msg.push_back(std::move(w));
        }
        if (msg.size() > 5) {
            // Not one of ours: skip to the end of the message.
            while (i < size && text[i] != ';') ++i;
            msg.clear();
            if (i < size) ++i;
        }
    }
    return out;
}

std::vector<std::string> recent_paths(bool projects) {
    make_lists();
    std::vector<std::string> out;
    for (Entry &e : projects ? g_lists.projects : g_lists.files)
        if (t_symbol *fp = fullpath_of(e)) out.emplace_back(fp->name);
    return out;
}

void recent_testreset() { g_lists = Lists{}; }

} // namespace kivo::app
