// libFuzzer target for signed dictionary text. The input is read twice:
// as signed text as it stands (almost always refused at the header or the
// signature, which must be said and must leave no dictionary), and as the
// JSON part of text signed here with the key, so that the reader behind the
// signature sees arbitrary JSON. Both sit in blocks of exactly their size:
// no read may pass the length given. A dictionary that comes back must
// sign and read back again.
#include <cstdint>
#include <cstring>
#include <vector>

#include <openssl/hmac.h>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "runtime/jcrypto_internal.h"
#include "console/post_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr char kKey[] = "fuzz key";

// The header the writer puts before JSON: the marker, the HMAC-SHA256 in
// lower-case hexadecimal, a line feed.
std::vector<char> signed_copy(const uint8_t *json, size_t size) {
    unsigned char digest[32];
    unsigned int n = 0;
    HMAC(EVP_sha256(), kKey, static_cast<int>(sizeof kKey - 1), json, size, digest, &n);
    std::vector<char> out(std::begin("kivosig1:"), std::end("kivosig1:") - 1);
    static const char hex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < n; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    out.push_back('\n');
    out.insert(out.end(), json, json + size);
    return out;
}

void read_back(const char *text, size_t size) {
    t_dictionary *d = nullptr;
    const t_kivo_err err = jcrypto_signedtexttodictionary(text, kKey, static_cast<long>(size), &d);
    check((err == KIVO_ERR_NONE) == (d != nullptr));
    if (!d) return;
    char *again = nullptr;
    if (jcrypto_dictionarytosignedtext(d, kKey, &again) == KIVO_ERR_NONE) {
        check(again != nullptr);
        t_dictionary *d2 = nullptr;
        check(jcrypto_signedtexttodictionary(again, kKey, 0, &d2) == KIVO_ERR_NONE && d2);
        object_free(d2);
        sysmem_freeptr(again);
    }
    object_free(d);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::post::early_take();
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::vector<char> raw(data, data + size);
    read_back(raw.data(), raw.size());
    std::vector<char> text = signed_copy(data, size);
    read_back(text.data(), text.size());
    kivo::post::early_take();
    return 0;
}
