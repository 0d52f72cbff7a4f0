/*
 * The remote-call line protocol: one message is
 *
 *   remote [flags F ][content-length N ]message SELECTOR[ ARGS\0]\r\n[N bytes\r\n]
 *
 * ARGS is atom text with every symbol quoted; a backslash escapes a double
 * quote, a backslash, and (so that a symbol never breaks its line) LF and
 * CR, written "\n" and "\r". The reader takes the zero byte as the end of
 * ARGS and skips text before "remote ", so a line a peer prefixes with
 * anything still reads.
 *
 * The reader trusts nothing: a line or a content block past its cap closes
 * the connection before anything is allocated for it, and a block that
 * ends early is a failure rather than undefined bytes.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <vector>

#include "web/remote/remote_internal.h"

volatile long g_kivoremote_cpost_enable = 0;
KivoRemoteSyms g_krs{};

namespace {

constexpr size_t kSelectorMax = 2047;

void *call_word(t_object *conn, t_symbol *s, void *a = nullptr, void *b = nullptr) {
    return object_method(conn, s, a, b);
}

long word_long(void *r) { return static_cast<long>(reinterpret_cast<t_ptr_int>(r)); }

void append_symbol(std::string &out, const char *s) {
    out.push_back('"');
    for (const char *p = s; *p; ++p) {
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out.push_back(*p);
        }
    }
    out.push_back('"');
}

void append_atom(std::string &out, const t_atom *a) {
    char buf[128];
    switch (atom_gettype(a)) {
    case AT_LONG:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(atom_getlong(a)));
        out += buf;
        break;
    case AT_SYM:
        append_symbol(out, atom_getsym(a)->name);
        break;
    case AT_FLOAT: {
        long size = sizeof buf;
        char *p = buf;
        if (atom_gettext(1, a, &size, &p, KIVO_GETTEXT_QUOTE) == 0) out += buf;
        else out += "0.";
        break;
    }
    default:
        // An empty or object atom has no text of its own on the wire.
        out += "<unknown>";
        break;
    }
}

bool is_number_start(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    if (i < t.size() && t[i] == '.') ++i;
    return i < t.size() && t[i] >= '0' && t[i] <= '9';
}

void set_token(t_atom *a, const std::string &t, bool quoted) {
    if (!quoted && is_number_start(t)) {
        errno = 0;
        char *end = nullptr;
        long long v = std::strtoll(t.c_str(), &end, 10);
        if (end && *end == 0 && errno == 0) {
            atom_setlong(a, v);
            return;
        }
        double d = std::strtod(t.c_str(), &end);
        // An overflowing float would come back as a word ("inf"): keep the text.
        if (end && *end == 0 && std::isfinite(d)) {
            atom_setfloat(a, d);
            return;
        }
    }
    atom_setsym(a, gensym(t.c_str()));
}

} // namespace

void kivoremote_initsyms(void) {
    if (g_krs.readline) return;
    g_krs.readline = gensym("readline");
    g_krs.read = gensym("read");
    g_krs.write = gensym("write");
    g_krs.isconnected = gensym("isconnected");
    g_krs.disconnect = gensym("disconnect");
    g_krs.connect = gensym("connect");
    g_krs.waitforclientdisconnect = gensym("waitforclientdisconnect");
    g_krs.tcpconnection = gensym("tcpconnection");
    g_krs.nobox = gensym("nobox");
    g_krs.deserializeblob = gensym("deserializeblob");
    g_krs.serializeblob = gensym("serializeblob");
    g_krs.object_new_typed = gensym("object_new_typed");
    g_krs.object_get = gensym("object_get");
    g_krs.object_free = gensym("object_free");
    g_krs.object_method_typed = gensym("object_method_typed");
    g_krs.object_attr_setvalueof = gensym("object_attr_setvalueof");
    g_krs.object_attr_getvalueof = gensym("object_attr_getvalueof");
    g_krs.object_new_typed_response = gensym("object_new_typed_response");
    g_krs.object_get_response = gensym("object_get_response");
    g_krs.object_free_response = gensym("object_free_response");
    g_krs.object_method_typed_response = gensym("object_method_typed_response");
    g_krs.object_attr_setvalueof_response = gensym("object_attr_setvalueof_response");
    g_krs.object_attr_getvalueof_response = gensym("object_attr_getvalueof_response");
    gensym("namedpipeconnection");
}

void kivoremote_cpost(long indent, const char *fmt, ...) {
    if (!g_kivoremote_cpost_enable) return;
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    timeval tv{};
    gettimeofday(&tv, nullptr);
    char prefix[512];
    int n = std::snprintf(prefix, sizeof prefix, "KIVO (%d.%6d): ", static_cast<int>(tv.tv_sec),
                          static_cast<int>(tv.tv_usec));
    for (long i = 0; i < indent && n + 2 < static_cast<int>(sizeof prefix); ++i, n += 2) {
        prefix[n] = ' ';
        prefix[n + 1] = ' ';
        prefix[n + 2] = 0;
    }
    cpost("%s%s", prefix, text);
}

char *kivoremote_argtext(long argc, const t_atom *argv, long *size) {
    if (size) *size = 0;
    if (argc <= 0 || !argv) return nullptr;
    std::string out;
    out.reserve(static_cast<size_t>(argc) * 8);
    for (long i = 0; i < argc; ++i) {
        if (i) out.push_back(' ');
        append_atom(out, argv + i);
    }
    char *text = static_cast<char *>(static_cast<void *>(sysmem_newptr(static_cast<t_ptr_size>(out.size() + 1))));
    if (!text) return nullptr;
    std::memcpy(text, out.data(), out.size());
    text[out.size()] = 0;
    if (size) *size = static_cast<long>(out.size() + 1);
    return text;
}

void kivoremote_parseargs(const char *text, long length, long *argc, t_atom **argv) {
    *argc = 0;
    *argv = nullptr;
    if (!text || length <= 0) return;
    const size_t end = strnlen(text, static_cast<size_t>(length));
    std::vector<t_atom> atoms;
    std::string tok;
    size_t i = 0;
    while (i < end) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        tok.clear();
        bool quoted = false, hadquote = false;
        while (i < end) {
            c = text[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '"') {
                quoted = !quoted;
                hadquote = true;
                ++i;
                continue;
            }
            if (c == '\\' && i + 1 < end) {
                char e = text[i + 1];
                tok.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e);
                i += 2;
                continue;
            }
            tok.push_back(c);
            ++i;
        }
        // A token that held quotes is a symbol, whatever it reads like.
        atoms.emplace_back();
        set_token(&atoms.back(), tok, hadquote);
    }
    if (atoms.empty()) return;
    *argv = static_cast<t_atom *>(static_cast<void *>(sysmem_newptr(static_cast<t_ptr_size>(atoms.size() * sizeof(t_atom)))));
    if (!*argv) return;
    std::memcpy(*argv, atoms.data(), atoms.size() * sizeof(t_atom));
    *argc = static_cast<long>(atoms.size());
}

long kivoremote_sendmessage(t_object *connection, t_symbol *selector, long argc, t_atom *argv, t_atom_long flags,
                            long contentlength, const char *content) {
    if (!connection || !selector) return -1;
    kivoremote_initsyms();
    const bool hascontent = contentlength > 0 && content;
    std::string header = "remote ";
    char num[64];
    if (flags) {
        std::snprintf(num, sizeof num, "flags %lld ", static_cast<long long>(flags));
        header += num;
    }
    if (hascontent) {
        std::snprintf(num, sizeof num, "content-length %ld ", contentlength);
        header += num;
    }
    header += "message ";
    header.append(selector->name, strnlen(selector->name, kSelectorMax));
    long textsize = 0;
    char *text = argc > 0 && argv ? kivoremote_argtext(argc, argv, &textsize) : nullptr;
    if (text) header.push_back(' ');
    kivoremote_cpost(0, "kivoremote_sendmessage: (%s thread) [%s%s]\n", systhread_ismainthread() ? "main" : "secondary",
                     header.c_str(), text ? text : "");
    long err = -1;
    do {
        const long hl = static_cast<long>(header.size());
        if (word_long(call_word(connection, g_krs.write, const_cast<char *>(header.data()), reinterpret_cast<void *>(static_cast<t_ptr_int>(hl)))) != hl) break;
        if (text && word_long(call_word(connection, g_krs.write, text, reinterpret_cast<void *>(static_cast<t_ptr_int>(textsize)))) != textsize) break;
        if (word_long(call_word(connection, g_krs.write, const_cast<char *>("\r\n"), reinterpret_cast<void *>(static_cast<t_ptr_int>(2)))) != 2) break;
        if (hascontent) {
            if (word_long(call_word(connection, g_krs.write, const_cast<char *>(content), reinterpret_cast<void *>(static_cast<t_ptr_int>(contentlength)))) != contentlength) break;
            if (word_long(call_word(connection, g_krs.write, const_cast<char *>("\r\n"), reinterpret_cast<void *>(static_cast<t_ptr_int>(2)))) != 2) break;
        }
        err = 0;
    } while (false);
    if (text) sysmem_freeptr(text);
    kivoremote_cpost(0, "kivoremote_sendmessage: out err=%d\n", static_cast<int>(err));
    return err;
}

long kivoremote_doreadmessage(t_object *connection, t_symbol **selector, long *argc, t_atom **argv, t_atom_long *flags,
                              long *contentlength, char **content) {
    if (!connection || !selector) return -1;
    kivoremote_initsyms();
    *selector = nullptr;
    if (argc) *argc = 0;
    if (argv) *argv = nullptr;
    if (flags) *flags = 0;
    if (contentlength) *contentlength = 0;
    if (content) *content = nullptr;

    char *line = nullptr;
    long length = 0;
    for (;;) {
        line = nullptr;
        length = 0;
        long r = word_long(call_word(connection, g_krs.readline, &line, &length));
        if (r != 0) {
            if (line) sysmem_freeptr(line);
            return r;
        }
        if (line && length > 0) break;
        if (line) sysmem_freeptr(line);
    }
    std::string_view v(line, static_cast<size_t>(length));
    long result = -1;
    long long clen = 0;
    do {
        size_t pos = v.find("remote ");
        if (pos == std::string_view::npos) break;
        pos += 7;
        long long fl = 0;
        if (v.substr(pos, 6) == "flags ") {
            fl = std::strtoll(std::string(v.substr(pos + 6, 32)).c_str(), nullptr, 10);
            size_t blank = v.find(' ', pos + 6);
            if (blank == std::string_view::npos) break;
            pos = blank + 1;
        }
        if (v.substr(pos, 15) == "content-length ") {
            clen = std::strtoll(std::string(v.substr(pos + 15, 32)).c_str(), nullptr, 10);
            pos += 15;
        }
        size_t msg = v.find("message ", pos);
        if (msg == std::string_view::npos) break;
        pos = msg + 8;
        size_t selend = pos;
        while (selend < v.size() && v[selend] != ' ' && v[selend] != 0) ++selend;
        std::string name(v.substr(pos, std::min(selend - pos, kSelectorMax)));
        *selector = gensym(name.c_str());
        if (flags) *flags = fl;
        if (selend < v.size() && v[selend] == ' ' && argc && argv)
            kivoremote_parseargs(line + selend + 1, static_cast<long>(v.size() - selend - 1), argc, argv);
        result = 0;
    } while (false);
    sysmem_freeptr(line);

    if (clen > KIVOREMOTE_CONTENT_MAX) {
        // Refused unread: a peer cannot make us allocate what it announces.
        call_word(connection, g_krs.disconnect);
        if (argv && *argv) sysmem_freeptr(*argv);
        if (argv) *argv = nullptr;
        if (argc) *argc = 0;
        *selector = nullptr;
        return -1;
    }
    if (clen > 0) {
        char *block = static_cast<char *>(static_cast<void *>(sysmem_newptr(static_cast<t_ptr_size>(clen))));
        long got = block ? word_long(call_word(connection, g_krs.read, block, reinterpret_cast<void *>(static_cast<t_ptr_int>(clen)))) : -1;
        if (got != clen) {
            if (block) sysmem_freeptr(block);
            if (argv && *argv) sysmem_freeptr(*argv);
            if (argv) *argv = nullptr;
            if (argc) *argc = 0;
            *selector = nullptr;
            return -1;
        }
        if (content) {
            *content = block;
            if (contentlength) *contentlength = static_cast<long>(clen);
        } else {
            sysmem_freeptr(block);
        }
    }
    return result;
}
