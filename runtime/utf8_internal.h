/*
 * Ill-formed UTF-8, as JSON is read and written: each longest ill-formed
 * start of a sequence stands for one U+FFFD, as Unicode recommends. The
 * reader and the writer use the same rule, so that what a file gives is
 * what a save writes back.
 *
 * Used by: runtime/jsonreader.cpp, runtime/jsonwriter.cpp.
 */
#ifndef KIVO_RUNTIME_UTF8_INTERNAL_H
#define KIVO_RUNTIME_UTF8_INTERNAL_H

#include <cstddef>
#include <string>

namespace kivo::utf8 {

// The length of the well-formed UTF-8 sequence at p (whose first byte is
// 0x80 or above), or 0 with *bad set to the bytes of its longest ill-formed
// start (at least 1). A NUL never continues a sequence, so nothing is read
// past the end of a zero-terminated text.
inline size_t sequence(const unsigned char *p, size_t *bad) {
    const unsigned c = p[0];
    size_t n;
    unsigned lo = 0x80, hi = 0xBF; // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    if (p[1] < lo || p[1] > hi) {
        *bad = 1;
        return 0;
    }
    for (size_t i = 2; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) {
            *bad = i;
            return 0;
        }
    }
    return n;
}

// True when the zero-terminated text needs no repair. C0 80 (how the JSON
// reader keeps a "\u0000" inside a C string) counts as well formed.
inline bool well_formed(const char *s) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        size_t bad = 0;
        const size_t n = sequence(p, &bad);
        if (n) p += n;
        else if (p[0] == 0xC0 && p[1] == 0x80) p += 2;
        else return false;
    }
    return true;
}

// The zero-terminated text with every ill-formed start replaced by U+FFFD
// (C0 80 is kept).
inline std::string repaired(const char *s) {
    std::string out;
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    while (*p) {
        size_t bad = 0;
        size_t n = 1;
        if (*p >= 0x80 && !(p[0] == 0xC0 && p[1] == 0x80)) n = sequence(p, &bad);
        else if (*p >= 0x80) n = 2;
        if (n) {
            out.append(reinterpret_cast<const char *>(p), n);
            p += n;
        } else {
            out += "\xEF\xBF\xBD";
            p += bad;
        }
    }
    return out;
}

} // namespace kivo::utf8

#endif
