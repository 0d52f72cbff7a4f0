/*
 * The crypto library, opened on first use (cryptolib.h).
 */
#include "runtime/cryptolib.h"

#include <dlfcn.h>

#include <mutex>

namespace kivo::crypto {

namespace {

// Two levels of macro make OPENSSL_VERSION_MAJOR expand to its number before it is turned into
// text; one level would quote the macro's name.
#define KIVO_CRYPTO_STR2(x) #x
#define KIVO_CRYPTO_STR(x) KIVO_CRYPTO_STR2(x)
// The name the headers' major version is installed under.
constexpr char kCryptoSoname[] = "libcrypto.so." KIVO_CRYPTO_STR(OPENSSL_VERSION_MAJOR);
#undef KIVO_CRYPTO_STR
#undef KIVO_CRYPTO_STR2

// Filled slot by slot by load_crypto, and handed out only once every slot was found.
Lib g_crypto{};
// Written once, inside call_once; null after a failed load, so later callers get null without
// another attempt.
const Lib *g_crypto_loaded = nullptr;

template <typename F>
bool find_function(void *handle, F &slot, const char *name) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    return slot != nullptr;
}

const Lib *load_crypto() {
    void *h = dlopen(kCryptoSoname, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        cpost("unable to load the crypto library %s: %s\n", kCryptoSoname, why ? why : "unknown error");
        return nullptr;
    }
    Lib &l = g_crypto;
    bool ok = true;
// find_function comes before "&& ok", so every name is still looked up after one is missing.
#define KIVO_FIND(name) ok = find_function(h, l.name, #name) && ok;
    KIVO_FIND(OPENSSL_init_crypto)
    KIVO_FIND(CRYPTO_memcmp)
    KIVO_FIND(EVP_Digest)
    KIVO_FIND(EVP_md5)
    KIVO_FIND(EVP_sha256)
    KIVO_FIND(HMAC)
    KIVO_FIND(BIO_new)
    KIVO_FIND(BIO_free)
    KIVO_FIND(BIO_free_all)
    KIVO_FIND(BIO_f_base64)
    KIVO_FIND(BIO_s_mem)
    KIVO_FIND(BIO_new_mem_buf)
    KIVO_FIND(BIO_set_flags)
    KIVO_FIND(BIO_push)
    KIVO_FIND(BIO_write)
    KIVO_FIND(BIO_read)
    KIVO_FIND(BIO_ctrl)
#undef KIVO_FIND
    if (!ok) {
        cpost("unable to load the crypto library %s: a function is missing\n", kCryptoSoname);
        return nullptr; // left loaded: another user in the process may hold it too
    }
    l.OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                              OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG,
                          nullptr);
    return &l;
}

} // namespace

const Lib *lib() {
    static std::once_flag once;
    // Concurrent first callers wait here until the load ends; a failed load is never retried.
    std::call_once(once, [] { g_crypto_loaded = load_crypto(); });
    return g_crypto_loaded;
}

} // namespace kivo::crypto
