// libFuzzer target for restoreparamsfromjson: arbitrary text restored into
// a hub that holds one parameter of each kind the restore treats apart
// (indexed Float and Int, "Stored Only" Float, Blob, Int and Enum kept in
// the hub, a hidden file reference). Text that is not a dictionary must
// give -1; any dictionary must give 0, leave no transaction open, and
// leave every numeric value inside its range.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_param_hub.h"
#include "kivo/kivo.h"
#include "params/param_values.h"

namespace {

using kivo::fuzz::check;

kivo::fuzz::HubFixture g_fix;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const int rc = g_fix.start("kvf_restoreowner");
    if (!g_fix.hub) return rc;
    g_fix.add("f", PARAM_TYPE_FLOAT, 0, 0);
    g_fix.add("i", PARAM_TYPE_INT, 1, 0);
    g_fix.add("stored", PARAM_TYPE_FLOAT, 2, 1);
    g_fix.add("blob", PARAM_TYPE_BLOB, 3, 0);
    g_fix.add("ib", PARAM_TYPE_INT, 4, 1);
    g_fix.add("e", PARAM_TYPE_ENUM, 5, 1);
    g_fix.add("file", PARAM_TYPE_FILE, 6, 2);
    g_fix.gather();
    return rc;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    t_dictionary *d = nullptr;
    char err[256] = {0};
    const bool is_dict = !dictobj_dictionaryfromstring(&d, text.c_str(), 1, err) && d;
    if (d) object_free(d);
    const long r = param_hub_restoreparamsfromjson(g_fix.hub, text.c_str());
    check(r == (is_dict ? 0 : -1));
    check(!g_fix.hub->pending && !g_fix.hub->applying);
    for (t_param_object *p : g_fix.params) {
        if (p->parameter_invisible != 0 || p->parameter_type > PARAM_TYPE_ENUM) continue;
        check(std::isfinite(p->parameter_automation_value));
        check(p->parameter_automation_value >= p->parameter_mmin && p->parameter_automation_value <= p->parameter_mmax);
    }
    kivo::post::early_take();
    return 0;
}
