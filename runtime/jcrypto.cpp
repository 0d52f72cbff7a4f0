/*
 * Signed dictionary text over libcrypto's HMAC-SHA256 and the JSON reader
 * and writer. The signature is compared in constant time, and the JSON is
 * parsed only after it matched, so unsigned text never reaches the reader.
 */
#include "runtime/jcrypto_internal.h"
#include "runtime/cryptolib.h"

#include <cstring>
#include <string>

namespace {

// Turns a dictionary into signed text and back. Writing serializes it to JSON and computes an
// HMAC-SHA256 of the JSON, keyed by the key string. It then puts a header before the JSON: the
// magic text, 64 lowercase hex digits and a line feed. Reading checks that header and recomputes
// the HMAC over the bytes after it. It parses the JSON only after the digests match, and keeps the
// result only when it is a dictionary. Both directions fail when the crypto library cannot be
// loaded.
constexpr char kMagic[] = "kivosig1:";
constexpr size_t kMagicLength = sizeof kMagic - 1;
constexpr size_t kDigestLength = 32;             // SHA-256
constexpr size_t kHexLength = 2 * kDigestLength; // its text
// The magic is 9 characters, so the header is 9 + 64 + 1 = 74 bytes.
constexpr size_t kHeaderLength = kMagicLength + kHexLength + 1; // and the line feed

// The key's length comes from strlen, so an embedded zero byte ends the key there. Fails when the
// library is absent, HMAC returns null or the digest is not 32 bytes.
bool sign(const char *key, const char *data, size_t length, unsigned char out[kDigestLength]) {
    unsigned int n = 0;
    const kivo::crypto::Lib *L = kivo::crypto::lib();
    if (!L) return false;
    const unsigned char *r = L->HMAC(L->EVP_sha256(), key, static_cast<int>(std::strlen(key)),
                                  reinterpret_cast<const unsigned char *>(data), length, out, &n);
    return r && n == kDigestLength;
}

// Writes exactly 64 characters with no terminator, high nibble first, so byte 0xa5 becomes "a5".
void to_hex(const unsigned char *digest, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < kDigestLength; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0xf];
    }
}

// Only lowercase digits are accepted, matching what to_hex writes, so an uppercase header is
// rejected.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads 64 characters from text. The caller's length check must already guarantee that they exist.
bool from_hex(const char *text, unsigned char out[kDigestLength]) {
    for (size_t i = 0; i < kDigestLength; ++i) {
        const int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

} // namespace

extern "C" {

// *text is cleared first so that every failure leaves it null. On success the caller owns the
// sysmem_newptr block.
t_kivo_err jcrypto_dictionarytosignedtext(t_dictionary *d, const char *key, char **text) {
    if (text) *text = nullptr;
    if (!d || !key || !text) return KIVO_ERR_INVALID_PTR;
    t_jsonwriter *writer = jsonwriter_new();
    if (!writer) return KIVO_ERR_OUT_OF_MEMORY;
    t_handle json = nullptr;
    t_kivo_err err = jsonwriter_writedictionary(writer, d);
    if (err == KIVO_ERR_NONE) err = jsonwriter_getoutput(writer, &json);
    // A writer error is passed on as it is; empty output without an error becomes
    // KIVO_ERR_GENERIC.
    if (err != KIVO_ERR_NONE || !json || !*json) {
        object_free(writer);
        return err != KIVO_ERR_NONE ? err : KIVO_ERR_GENERIC;
    }
    const size_t length = std::strlen(*json);
    unsigned char digest[kDigestLength];
    if (!sign(key, *json, length, digest)) {
        object_free(writer);
        error("jcrypto: could not sign the dictionary");
        return KIVO_ERR_GENERIC;
    }
    // 74 header bytes, the JSON and its terminator, so JSON "{}" needs 77 bytes.
    char *out = sysmem_newptr(static_cast<t_ptr_size>(kHeaderLength + length + 1));
    if (!out) {
        object_free(writer);
        return KIVO_ERR_OUT_OF_MEMORY;
    }
    std::memcpy(out, kMagic, kMagicLength);
    to_hex(digest, out + kMagicLength);
    out[kMagicLength + kHexLength] = '\n';
    std::memcpy(out + kHeaderLength, *json, length + 1);
    object_free(writer);
    *text = out;
    return KIVO_ERR_NONE;
}

t_kivo_err jcrypto_signedtexttodictionary(const char *text, const char *key, long length, t_dictionary **d) {
    if (d) *d = nullptr;
    if (!text || !key || !d) return KIVO_ERR_INVALID_PTR;
    // A positive length is taken as given; zero or negative falls back to strlen.
    const size_t n = length > 0 ? static_cast<size_t>(length) : std::strlen(text);
    unsigned char claimed[kDigestLength], actual[kDigestLength];
    // n must exceed 74, so at least one JSON byte follows the header.
    if (n <= kHeaderLength || std::memcmp(text, kMagic, kMagicLength) != 0 ||
        text[kMagicLength + kHexLength] != '\n' || !from_hex(text + kMagicLength, claimed)) {
        error("jcrypto: not signed dictionary text");
        return KIVO_ERR_GENERIC;
    }
    const char *json = text + kHeaderLength;
    const size_t json_length = n - kHeaderLength;
    // sign succeeds only with the library loaded.
    if (!sign(key, json, json_length, actual) ||
        kivo::crypto::lib()->CRYPTO_memcmp(claimed, actual, kDigestLength) != 0) {
        error("jcrypto: the signature does not match");
        return KIVO_ERR_GENERIC;
    }
    t_jsonreader *reader = jsonreader_new();
    if (!reader) return KIVO_ERR_OUT_OF_MEMORY;
    t_atom result;
    atom_setobj(&result, nullptr);
    // A return of zero means success. result starts as a null object, so a failed parse leaves
    // nothing to free.
    const long parsed = jsonreader_parse_len(reader, json, static_cast<long>(json_length), &result);
    object_free(reader);
    auto *value = parsed == 0 && atom_gettype(&result) == AT_OBJ ? static_cast<t_object *>(atom_getobj(&result))
                                                                  : nullptr;
    // A parsed object that is not a dictionary is freed here. On success *d receives it and the
    // caller owns it.
    if (!value || object_classname(value) != gensym("dictionary")) {
        if (value) object_free(value);
        error("jcrypto: the signed text holds no dictionary");
        return KIVO_ERR_GENERIC;
    }
    *d = reinterpret_cast<t_dictionary *>(value);
    return KIVO_ERR_NONE;
}

} // extern "C"
