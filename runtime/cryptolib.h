/*
 * The crypto library (libcrypto), loaded on first use.
 *
 * Linking it would map, relocate and page in megabytes at every start for
 * the few runs that hash, sign or encode base64; so it is opened with
 * dlopen by the first caller, started once (every cipher and digest
 * registered, error texts loaded, no configuration file read), and stays
 * loaded for the life of the process.
 *
 * Any thread. Used by hash.cpp and jcrypto.cpp. Not exported.
 */
#ifndef KIVO_RUNTIME_CRYPTOLIB_H
#define KIVO_RUNTIME_CRYPTOLIB_H

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "kivo/kivo.h"

namespace kivo::crypto {

// The library's functions that Kivo calls, each with the library's own
// signature.
struct Lib {
    decltype(&::OPENSSL_init_crypto) OPENSSL_init_crypto;
    decltype(&::CRYPTO_memcmp) CRYPTO_memcmp;
    decltype(&::EVP_Digest) EVP_Digest;
    decltype(&::EVP_md5) EVP_md5;
    decltype(&::EVP_sha256) EVP_sha256;
    decltype(&::HMAC) HMAC;
    decltype(&::BIO_new) BIO_new;
    decltype(&::BIO_free) BIO_free;
    decltype(&::BIO_free_all) BIO_free_all;
    decltype(&::BIO_f_base64) BIO_f_base64;
    decltype(&::BIO_s_mem) BIO_s_mem;
    decltype(&::BIO_new_mem_buf) BIO_new_mem_buf;
    decltype(&::BIO_set_flags) BIO_set_flags;
    decltype(&::BIO_push) BIO_push;
    decltype(&::BIO_write) BIO_write;
    decltype(&::BIO_read) BIO_read;
    decltype(&::BIO_ctrl) BIO_ctrl;
};

// The library, loaded and started by the first call; null (and said once
// on the console) when it cannot be loaded or lacks a function.
KIVO_INTERNAL const Lib *lib();

} // namespace kivo::crypto

#endif
