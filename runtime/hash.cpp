/*
 * MD5 digests as text (the UI library's) and standard base64 without line
 * breaks.
 *
 *   - Every output is a new pointer block that the caller frees; a call
 *     that fails writes no output.
 *   - All state is local: any thread may call at any time.
 *   - The codec is our own: linking a crypto library for it alone cost
 *     every start of the process several milliseconds of loading.
 */
#include "runtime/hash_internal.h"

#include <juce_cryptography/juce_cryptography.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app/startup.h"
#include "kivo/sysmem.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a base64 digit, or -1.
int digit_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The length of the text without its final line ends when it is whole
// base64: groups of four, "=" only to fill the last one; else -1. A
// damaged text is refused as a whole rather than decoded in part.
long checked_length(const char *text, long length) {
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) length--;
    if (length % 4 != 0) return -1;
    long padding = 0;
    while (padding < 2 && padding < length && text[length - 1 - padding] == '=') padding++;
    for (long i = 0; i < length - padding; i++)
        if (digit_value(static_cast<unsigned char>(text[i])) < 0) return -1;
    return length;
}

// Decodes a text that checked_length accepted into out; the byte count.
// Bits of the last digit that fall beyond the last byte are ignored.
long decode(const char *text, long length, char *out) {
    long n = 0;
    unsigned long bits = 0;
    int held = 0;
    for (long i = 0; i < length && text[i] != '='; i++) {
        bits = (bits << 6) | static_cast<unsigned long>(digit_value(static_cast<unsigned char>(text[i])));
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[n++] = static_cast<char>((bits >> held) & 0xff);
        }
    }
    return n;
}

} // namespace

extern "C" {

t_kivo_err md5_hash(const char *bytes, long count, char **text) {
    if (!bytes || !text || count <= 0) return -1;
    const juce::String digest = juce::MD5(bytes, static_cast<size_t>(count)).toHexString();
    if (digest.length() != 32) return -1;
    char *out = sysmem_newptrclear(33);
    if (!out) return -4;
    std::memcpy(out, digest.toRawUTF8(), 32);
    *text = out;
    return 0;
}

t_kivo_err b64_encode_nonl(const char *bytes, long count, char **text, long *size) {
    if (!text || !size || count < 0 || (!bytes && count > 0) || count > INT_MAX) return -1;
    const long length = (count + 2) / 3 * 4;
    char *out = sysmem_newptrclear(static_cast<t_ptr_size>(length) + 1);
    if (!out) return -4;
    const auto *in = reinterpret_cast<const unsigned char *>(bytes);
    char *o = out;
    for (long i = 0; i < count; i += 3, o += 4) {
        const long n = count - i; // 1, 2, or 3 and more
        unsigned long v = static_cast<unsigned long>(in[i]) << 16;
        if (n > 1) v |= static_cast<unsigned long>(in[i + 1]) << 8;
        if (n > 2) v |= in[i + 2];
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        o[3] = n > 2 ? kAlphabet[v & 63] : '=';
    }
    *text = out;
    *size = length + 1;
    return 0;
}

t_kivo_err b64_unencode_nonl(const char *text, long length, char **bytes, long *count) {
    if (!bytes || !count || length < 0 || (!text && length > 0) || length > INT_MAX) return -1;
    // Decoded data is never longer than its text; one spare byte keeps an
    // empty text's block a real one.
    char *out = sysmem_newptrclear(static_cast<t_ptr_size>(length) + 1);
    if (!out) return -4;
    const long valid = length > 0 ? checked_length(text, length) : 0;
    const long decoded = valid > 0 ? decode(text, valid, out) : 0;
    *bytes = out;
    *count = decoded;
    return 0;
}

void syscrypto_init(void) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

} // extern "C"
