/*
 * Relative path texts: "./media", "../shared/x.wav", "." for the base
 * itself. Components are compared whole ("ab" and "ac" differ), and the
 * volume prefix must match, otherwise no relative path exists.
 *
 * Reading accepts the backslash in the separator's place (dot-backslash,
 * dot-dot-backslash); the first '/' or backslash of the text decides, and a
 * ':' not followed by '/' makes the text unusable (an old colon path).
 */
#include "files/relativepath.h"

#include <cstring>
#include <string>

namespace kivo_relativepath {
namespace {

bool copy_out(char *out, const std::string &s) {
    if (s.size() >= KIVO_PATH_MAX) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
    return true;
}

// The boot form ("/a/b"), else the absolute form with a volume
// ("Disk:/a/b"); empty when neither can be made.
std::string conformed(const char *src) {
    char buf[KIVO_PATH_MAX];
    if (path_nameconform(src, buf, PATH_STYLE_SLASH, PATH_TYPE_BOOT) == 0 && buf[0]) return buf;
    if (path_nameconform(src, buf, PATH_STYLE_SLASH, PATH_TYPE_ABSOLUTE) == 0 && buf[0]) return buf;
    return {};
}

bool names_folder(const std::string &p) {
    short id = 0;
    char name[KIVO_PATH_MAX] = {};
    return path_frompotentialpathname(p.c_str(), &id, name) == 0 && name[0] == '\0';
}

// Splits at the first '/' or backslash; ':' counts only when '/' follows.
// 0 none, '/', '\\', or -1 for an unusable text.
int separator_of(const char *text) {
    for (const char *p = text; *p; ++p) {
        if (*p == '/' || *p == '\\') return *p;
        if (*p == ':') return p[1] == '/' ? '/' : -1;
    }
    return 0;
}

bool climb(short &folder) {
    char name[KIVO_PATH_MAX];
    short parent = 0;
    if (path_getname(folder, name, &parent) != 0 || !parent || parent == folder) return false;
    folder = parent;
    return true;
}

} // namespace

// The header's functions, defined inside the namespace so that its
// helpers need no using-directive (which a unity build would carry into
// the next source). The compiler does not carry the header's visibility
// to a C function defined in a namespace: it is given here again.
#pragma GCC visibility push(default)
extern "C" {
// Defined inside the namespace, these would take the hidden visibility of
// the build; they are the header's (default) functions.
#pragma GCC visibility push(default)

long path_torelativepath(short base, const char *path, char *out) {
    if (!out) return -1;
    out[0] = '\0';
    if (!path) return -1;
    char basefull[KIVO_PATH_MAX];
    if (path_topathname(base, "", basefull) != 0) return -1;
    std::string b = conformed(basefull), t = conformed(path);
    if (b.empty() || t.empty()) return -1;

    std::size_t bi = 0, ti = 0;
    if (b[0] != '/' || t[0] != '/') {
        const std::size_t bs = b.find('/'), ts = t.find('/');
        if (bs == std::string::npos || ts == std::string::npos || b.compare(0, bs, t, 0, ts) != 0) {
            copy_out(out, path);
            return -1;
        }
        bi = bs;
        ti = ts;
    }
    if (b.back() != '/' && names_folder(b)) b += '/';
    if (t.back() != '/' && names_folder(t)) t += '/';

    // Past the leading '/' of each, walk whole components while equal.
    ++bi;
    ++ti;
    while (bi < b.size() && ti < t.size()) {
        std::size_t be = b.find('/', bi), te = t.find('/', ti);
        if (be == std::string::npos) be = b.size();
        if (te == std::string::npos) te = t.size();
        if (b.compare(bi, be - bi, t, ti, te - ti) != 0) break;
        bi = be < b.size() ? be + 1 : be;
        ti = te < t.size() ? te + 1 : te;
    }
    const std::string brest = b.substr(bi), trest = t.substr(ti);
    std::string r;
    std::size_t climbs = 0;
    for (char c : brest)
        if (c == '/') ++climbs;
    if (brest.empty() || climbs == 0) {
        r = "./";
    } else {
        for (std::size_t i = 0; i < climbs; ++i) r += "../";
    }
    r += trest;
    if (r.size() > 1 && r.back() == '/') r.pop_back();
    return copy_out(out, r) ? 0 : -1;
}

long path_fromrelativepath(short base, const char *text, char *name, short *folder, long create) {
    if (!text || !*text) return -1;
    const int sep = separator_of(text);
    if (sep < 0) return -1;
    std::string step, prefix;
    if (sep) {
        step = std::string("..") + static_cast<char>(sep);
        prefix = std::string(".") + static_cast<char>(sep);
    }
    if (folder) *folder = 0;
    if (name) name[0] = '\0';

    short at = base;
    std::string rest;
    const std::string s = text;
    if (s == "..") {
        if (!climb(at)) return -1;
    } else if (s == ".") {
        // the base itself
    } else {
        std::size_t from = 0;
        if (!prefix.empty() && s.compare(0, prefix.size(), prefix) == 0) from = prefix.size();
        std::size_t after = from;
        if (!step.empty()) {
            for (std::size_t p = s.find(step, from); p != std::string::npos; p = s.find(step, p + step.size())) {
                if (!climb(at)) return -1;
                after = p + step.size();
            }
        }
        rest = s.substr(after);
    }
    if (sep == '\\')
        for (char &c : rest)
            if (c == '\\') c = '/';

    char full[KIVO_PATH_MAX];
    if (path_topathname(at, "", full) != 0) return -1;
    std::string whole = full;
    if (whole.empty() || whole.back() != '/') whole += '/';
    whole += rest;
    if (whole.size() >= KIVO_PATH_MAX) return -1;
    char found[KIVO_PATH_MAX];
    short id = 0;
    short err = path_frompathname(whole.c_str(), &id, found);
    if (err == 0 || !create) {
        if (err == 0) {
            if (folder) *folder = id;
            if (name) std::strncpy(name, found, KIVO_FILENAME_MAX - 1), name[KIVO_FILENAME_MAX - 1] = '\0';
        }
        return err;
    }
    // Make the missing folders of the remainder, one level at a time.
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t j = rest.find('/', i);
        if (j == std::string::npos) j = rest.size();
        const std::string comp = rest.substr(i, j - i);
        i = j + 1;
        if (comp.empty()) continue;
        short next = 0;
        if (path_createfolder(at, comp.c_str(), &next) != 0 || !next) break;
        at = next;
    }
    err = path_frompathname(whole.c_str(), &id, found);
    if (err == 0) {
        if (folder) *folder = id;
        if (name) std::strncpy(name, found, KIVO_FILENAME_MAX - 1), name[KIVO_FILENAME_MAX - 1] = '\0';
    }
    return err;
}

long path_isrelativepath(const char *text) {
    if (!text || !*text || text[0] == '/' || text[0] == '\\') return 0;
    if (text[0] == '.') return 1;
    return std::strstr(text, ":/") || std::strstr(text, ":\\") ? 0 : 1;
}

#pragma GCC visibility pop
} // extern "C"
#pragma GCC visibility pop

} // namespace kivo_relativepath
