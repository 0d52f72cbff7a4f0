// libFuzzer target for object default files: the input is JSON text, read
// as a definition file ("definitions") and as a saved file of values
// ("defaults") into a defaults object of its own, which is then written
// back as a dictionary and freed.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "fuzz_json.h"
#include "kivo/kivo.h"
#include "prefs/defaults.h"
#include "console/post_internal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    t_object *top = fuzz_parse_json(data, size);
    if (top && object_classname(top) == gensym("dictionary")) {
        defaults_getinstance();
        t_object *named = static_cast<t_object *>(object_new(gensym("nobox"), gensym("defaults")));
        if (named) {
            auto *d = reinterpret_cast<t_dictionary *>(top);
            defaults_definitions_fromdictionary(named, d);
            defaults_values_fromdictionary(named, d);
            t_dictionary *out = defaults_values_todictionary(named);
            if (out) object_free(out);
            object_free(named);
        }
    }
    if (top) object_free(top);
    kivo::post::early_take();
    return 0;
}
