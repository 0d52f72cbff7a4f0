/*
 * The "kivo" and "kivomessage" URL schemes, Kivo's side: a scheme URL's
 * rest becomes parts (split at unescaped slashes, then URL-unescaped), each
 * part an atom, and the atoms a message out of the box's outlet
 * ("kivomessage") or to the application object ("kivo").
 *
 * Invariants: a URL gives at most 1,024 parts of at most 1,023 bytes each;
 * a larger one is dropped whole, with one error, never cut, so a page
 * cannot smuggle a different message through the limits.
 *
 * Main thread only.
 */
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "web/web_internal.h"

namespace kivo::web {
namespace {

constexpr size_t kMaxPartBytes = 1023;
constexpr size_t kMaxParts = 1024;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' is a blank, then %XX is the byte XX; a '%' without two hex digits stays.
std::string unescape(const std::string &part) {
    std::string out;
    out.reserve(part.size());
    for (size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < part.size() && hex_value(part[i + 1]) >= 0 && hex_value(part[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

bool scheme_parts(const char *rest, std::vector<std::string> &out) {
    out.clear();
    if (!rest) return true;
    std::string part;
    bool ended = false; // the rest ended with an unescaped '/'
    for (size_t i = 0; rest[i]; ++i) {
        const char c = rest[i];
        ended = false;
        // The first character always belongs to the part, even a '/'.
        if (c == '/' && i > 0 && rest[i - 1] != '\\') {
            if (part.size() > kMaxPartBytes || out.size() >= kMaxParts) {
                out.clear();
                return false;
            }
            out.push_back(unescape(part));
            part.clear();
            ended = true;
            continue;
        }
        part += c;
        if (part.size() > kMaxPartBytes) {
            out.clear();
            return false;
        }
    }
    if (!ended && (rest[0] || !out.empty())) {
        if (out.size() >= kMaxParts) {
            out.clear();
            return false;
        }
        out.push_back(unescape(part));
    }
    return true;
}

std::string percent_escape(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(static_cast<char>(c)) || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace kivo::web

using kivo::web::is_digit;

extern "C" long make_atom(t_atom *atom, const char *text) {
    if (!text || !*text) {
        atom_setsym(atom, gensym(""));
        return 0;
    }
    const size_t n = std::strlen(text);
    if (n == 1 && !is_digit(text[0])) {
        atom_setsym(atom, gensym(text));
        return 1;
    }
    int points = 0;
    bool number = true;
    for (size_t i = 0; i < n && number; ++i) {
        const char c = text[i];
        if (c == '-' && i == 0) continue;
        if (c == '.') number = ++points <= 1;
        else number = is_digit(c);
    }
    if (!number) atom_setsym(atom, gensym(text));
    else if (points) atom_setfloat(atom, std::atof(text));
    else atom_setlong(atom, std::atol(text));
    return 1;
}

extern "C" void jweb_dokivomessage(void *outlet, t_symbol *scheme, const char *rest) {
    std::vector<std::string> parts;
    if (!kivo::web::scheme_parts(rest, parts)) {
        error("jweb: %s URL dropped: more than 1024 parts or a part longer than 1023 bytes",
              scheme ? scheme->name : "");
        return;
    }
    std::vector<t_atom> atoms(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) make_atom(&atoms[i], parts[i].c_str());
    const short count = static_cast<short>(atoms.size());
    if (scheme == gensym("kivomessage")) {
        if (outlet) outlet_anything(static_cast<t_outlet *>(outlet), gensym("kivomessage"), count, atoms.data());
        return;
    }
    if (scheme != gensym("kivo") || atoms.empty()) return;
    t_object *app = static_cast<t_object *>(gensym("kivo")->thing);
    if (!app) return;
    t_symbol *selector = atom_gettype(&atoms[0]) == AT_SYM ? atom_getsym(&atoms[0]) : gensym("");
    object_method_typed(app, selector, static_cast<long>(atoms.size() - 1), atoms.data() + 1, nullptr);
}

extern "C" void jweb_dorefwindowsearch(t_object *box, const char *url, const char *rest) {
    if (!box || !url || !rest) return;
    // The search results' file: a fresh name whose digits become letters.
    std::string unique = symbol_unique()->name;
    for (char &c : unique)
        if (is_digit(c)) c = static_cast<char>('a' + (c - '0'));
    char tempdir[KIVO_PATH_MAX] = "";
    path_toabsolutesystempath(path_tempfolder(), "", tempdir);
    std::string tempfile = std::string(tempdir);
    while (tempfile.size() > 1 && tempfile.back() == '/') tempfile.pop_back();
    tempfile += "/" + unique + ".json";

    const char *slash = std::strrchr(rest, '/');
    const std::string query = slash ? slash + 1 : rest;

    std::string current(url, strnlen(url, 2047));
    const size_t cut = current.find("?search_results");
    if (cut != std::string::npos) current.resize(cut);
    const size_t file = current.find("file://");
    if (file == std::string::npos) return;
    short folder = 0;
    char name[KIVO_FILENAME_MAX] = "";
    if (path_frompathname(current.c_str() + file + 7, &folder, name) != 0) {
        object_error(box, "could not rewrite URL for search");
        return;
    }
    char base[KIVO_PATH_MAX] = "";
    path_toabsolutesystempath(folder, "", base);
    std::string relative = std::filesystem::path(tempfile).lexically_relative(base).string();
    if (relative.empty()) relative = tempfile;
    const std::string next = current + "?search_results=" + kivo::web::percent_escape(relative) +
                             "&query=" + kivo::web::percent_escape(query);
    t_atom a;
    atom_setsym(&a, gensym(next.c_str()));
    object_method_typed(box, gensym("read"), 1, &a, nullptr);
}
