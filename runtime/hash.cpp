/*
 * MD5 digests as lowercase hex text, standard base64 without line breaks, and the
 * start-up of the crypto library.
 *
 *   - Every output is a new pointer block that the caller frees; a call
 *     that fails writes no output.
 *   - All state is local: any thread may call at any time.
 */
#include "runtime/hash_internal.h"

#include "runtime/cryptolib.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "runtime/runtime_init.h"
#include "kivo/sysmem.h"

namespace {

// A base64 filter over a memory sink or source; frees the chain when done.
struct Base64Chain {
    const kivo::crypto::Lib &L;
    BIO *top = nullptr;
    Base64Chain(const kivo::crypto::Lib &lib, BIO *memory) : L(lib) {
        BIO *b64 = L.BIO_new(L.BIO_f_base64());
        if (!b64 || !memory) {
            L.BIO_free(b64);
            L.BIO_free(memory);
            return;
        }
        L.BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
        top = L.BIO_push(b64, memory);
    }
    ~Base64Chain() { L.BIO_free_all(top); }
    Base64Chain(const Base64Chain &) = delete;
    Base64Chain &operator=(const Base64Chain &) = delete;
};

bool hash_in_alphabet(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The length of the text without its final line ends when it is whole
// base64: groups of four, "=" only to fill the last one; else -1. The
// filter alone decodes the valid part of a damaged text without saying so,
// and data after padding comes out with zero bytes in the middle.
long checked_length(const char *text, long length) {
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) length--;
    if (length % 4 != 0) return -1;
    long padding = 0;
    while (padding < 2 && padding < length && text[length - 1 - padding] == '=') padding++;
    for (long i = 0; i < length - padding; i++)
        if (!hash_in_alphabet(static_cast<unsigned char>(text[i]))) return -1;
    return length;
}

} // namespace

extern "C" {

t_kivo_err md5_hash(const char *bytes, long count, char **text) {
    if (!bytes || !text || count <= 0) return -1;
    const kivo::crypto::Lib *L = kivo::crypto::lib();
    if (!L) return -1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (L->EVP_Digest(bytes, static_cast<size_t>(count), digest, &size, L->EVP_md5(), nullptr) != 1 ||
        size != 16)
        return -1;
    char *out = sysmem_newptrclear(33);
    if (!out) return -4;
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < 16; i++) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    *text = out;
    return 0;
}

t_kivo_err b64_encode_nonl(const char *bytes, long count, char **text, long *size) {
    if (!text || !size || count < 0 || (!bytes && count > 0) || count > INT_MAX) return -1;
    const kivo::crypto::Lib *L = kivo::crypto::lib();
    if (!L) return -4;
    Base64Chain chain(*L, L->BIO_new(L->BIO_s_mem()));
    if (!chain.top) return -4;
    if (count > 0 && L->BIO_write(chain.top, bytes, static_cast<int>(count)) != count) return -4;
    // BIO_flush and BIO_get_mem_data are macros over BIO_ctrl.
    if (static_cast<int>(L->BIO_ctrl(chain.top, BIO_CTRL_FLUSH, 0, nullptr)) != 1) return -4;
    char *encoded = nullptr;
    const long length = L->BIO_ctrl(chain.top, BIO_CTRL_INFO, 0, reinterpret_cast<char *>(&encoded));
    char *out = sysmem_newptrclear(static_cast<t_ptr_size>(length) + 1);
    if (!out) return -4;
    if (length > 0) std::memcpy(out, encoded, static_cast<size_t>(length));
    *text = out;
    *size = length + 1;
    return 0;
}

t_kivo_err b64_unencode_nonl(const char *text, long length, char **bytes, long *count) {
    if (!bytes || !count || length < 0 || (!text && length > 0) || length > INT_MAX) return -1;
    const kivo::crypto::Lib *L = kivo::crypto::lib();
    if (!L) return -4;
    // Decoded data is never longer than its text; one spare byte keeps an
    // empty text's block a real one.
    char *out = sysmem_newptrclear(static_cast<t_ptr_size>(length) + 1);
    if (!out) return -4;
    long decoded = 0;
    const long valid = length > 0 ? checked_length(text, length) : 0;
    if (valid > 0) {
        Base64Chain chain(*L, L->BIO_new_mem_buf(text, static_cast<int>(valid)));
        if (!chain.top) {
            sysmem_freeptr(out);
            return -4;
        }
        // The filter hands out what it has decoded so far; read until it
        // has nothing more, so no part of a long text is dropped.
        for (;;) {
            const int n = L->BIO_read(chain.top, out + decoded, static_cast<int>(length - decoded));
            if (n <= 0) {
                if (decoded == 0) decoded = n;
                break;
            }
            decoded += n;
            if (decoded >= length) break;
        }
    }
    *bytes = out;
    *count = decoded;
    return 0;
}

void syscrypto_init(void) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The crypto library itself is loaded and started on first use
    // (cryptolib.h).
}

} // extern "C"
