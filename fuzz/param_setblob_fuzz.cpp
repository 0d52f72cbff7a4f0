// libFuzzer target for the hub's "setblob": arbitrary bytes (no
// terminating zero) handed over as a host's blob, inside a restore
// transaction or outside one, into a hub that keeps one parameter of each
// kind the blob carries ("Stored Only" Float, Int and Enum, Blob, a hidden
// file reference) beside an automated Float.
// The first byte picks the mode; the rest is the blob. Checked:
// - bytes that are not a JSON dictionary change no box;
// - inside a transaction "getblob" hands the same bytes back, and the end
//   leaves no transaction, no restore blob;
// - automated values stay inside their range.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_param_hub.h"
#include "kivo/kivo.h"
#include "runtime/dictionary_internal.h"

namespace {

using kivo::fuzz::check;
using kivo::fuzz::Owner;

kivo::fuzz::HubFixture g_fix;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const int rc = g_fix.start("kvf_setblobowner");
    if (!g_fix.hub) return rc;
    g_fix.add("f", PARAM_TYPE_FLOAT, 0, 0, 4);
    g_fix.add("stored", PARAM_TYPE_FLOAT, 1, 1, 4);
    g_fix.add("ib", PARAM_TYPE_INT, 2, 1, 4);
    g_fix.add("e", PARAM_TYPE_ENUM, 3, 1, 4);
    g_fix.add("blob", PARAM_TYPE_BLOB, 4, 0, 4);
    g_fix.add("file", PARAM_TYPE_FILE, 5, 0, 4);
    g_fix.gather();
    return rc;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool in_restore = data[0] & 1;
    // Exactly the host's bytes, with nothing after them.
    std::vector<char> blob(reinterpret_cast<const char *>(data) + 1, reinterpret_cast<const char *>(data) + size);
    const std::string as_text(blob.begin(), blob.end()); // the reader stops at a zero byte
    t_dictionary *parsed = dictionary_fromjson(as_text.c_str());
    const bool is_dict = parsed != nullptr;
    if (parsed) object_free(parsed);
    for (Owner *o : g_fix.owners) o->sets = 0;

    char *empty = blob.empty() ? nullptr : blob.data();
    if (in_restore) {
        param_hub_beginrestore(g_fix.hub);
        for (Owner *o : g_fix.owners) o->sets = 0;
        check(param_hub_setblob(g_fix.hub, empty, static_cast<long>(blob.size())) == 0);
        if (!blob.empty()) {
            char *back = nullptr;
            long n = 0;
            check(param_hub_getblob(g_fix.hub, &back, &n) == 0);
            check(n == static_cast<long>(blob.size()) && std::memcmp(back, blob.data(), blob.size()) == 0);
        }
        for (Owner *o : g_fix.owners) check(o->sets == 0); // nothing before the end
        param_hub_endrestore(g_fix.hub);
        check(!g_fix.hub->pending && !g_fix.hub->applying && !g_fix.hub->restore_blob);
    } else {
        check(param_hub_setblob(g_fix.hub, empty, static_cast<long>(blob.size())) == 0);
        if (!is_dict)
            for (Owner *o : g_fix.owners) check(o->sets == 0);
    }
    check(!g_fix.hub->setting_blob);
    for (t_param_object *p : g_fix.params) {
        if (p->parameter_invisible != 0 || p->parameter_type > PARAM_TYPE_ENUM) continue;
        check(p->parameter_automation_value >= p->parameter_mmin && p->parameter_automation_value <= p->parameter_mmax);
    }
    kivo::post::early_take();
    return 0;
}
