// libFuzzer target for the interface file: the input is JSON text whose
// "interface" dictionary (or the whole object when it has none) is read as
// the interface, with every section, into a fresh model. Then every menu it
// made is updated, enumerated and cleared, so that records made from bad
// input are also walked.
#include <cstdint>
#include <cstring>

#include "app/jmenu_internal.h"
#include "app/startup.h"
#include "fuzz_json.h"
#include "kivo/kivo.h"
#include "tools/post_internal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    t_object *top = fuzz_parse_json(data, size);
    if (!top) {
        kivo::post::early_take();
        return 0;
    }
    auto *d = reinterpret_cast<t_dictionary *>(top);
    t_object *inner = nullptr;
    if (dictionary_getdictionary(d, gensym("interface"), &inner) == 0 && inner) {
        dictionary_chuckentry(d, gensym("interface"));
        object_free(top);
    } else {
        inner = top;
    }
    kivo::menus::model_reset();
    jmenu_interface_fromdictionary(reinterpret_cast<t_dictionary *>(inner));
    if (t_jmenubar *bar = jmenubar_getapplicationbar())
        for (long i = 0; i < linklist_getsize(bar->menus); ++i) {
            auto *m = static_cast<t_jmenu *>(linklist_getindex(bar->menus, i));
            jmenu_update(m, nullptr);
            jmenu_invalidate(m, nullptr);
            jmenu_clearitems(m);
        }
    kivo::post::early_take();
    return 0;
}
