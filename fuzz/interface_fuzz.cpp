// libFuzzer target for the interface file: the input is JSON text whose
// "interface" dictionary (or the whole dictionary when it has none) is read as
// the interface, with every section, into a fresh model. Then every menu it
// made is updated, its commands' attributes set, enumerated and cleared, so
// that records made from bad input are also walked.
#include <cstdint>
#include <cstring>

#include "app/jmenu_internal.h"
#include "app/startup.h"
#include "fuzz_json.h"
#include "kivo/kivo.h"
#include "console/post_internal.h"

// Sets every instance attribute of the menu's commands to a name, a number
// and nothing, so that the check marks they move are walked too.
static void set_attributes(t_jmenu *m) {
    for (long i = 0; i < linklist_getsize(m->items); ++i) {
        auto *it = static_cast<t_jmenuitem *>(linklist_getindex(m->items, i));
        if (!it || !it->command) continue;
        auto *c = reinterpret_cast<t_object *>(it->command);
        long n = 0;
        t_symbol **names = nullptr;
        if (object_attr_getnames(c, &n, &names) != 0 || !names) continue;
        for (long k = 0; k < n; ++k) {
            t_atom a;
            atom_setsym(&a, it->command->label);
            object_attr_setvalueof(c, names[k], 1, &a);
            atom_setlong(&a, i);
            object_attr_setvalueof(c, names[k], 1, &a);
            object_attr_setvalueof(c, names[k], 0, nullptr);
        }
        sysmem_freeptr(names);
    }
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) { return static_cast<int>(kivo_startup()); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    t_object *top = fuzz_parse_json(data, size);
    // A top-level array parses too, into an object of another class: the
    // interface is read from a dictionary only, as the application does.
    if (top && !object_classname_compare(top, gensym("dictionary"))) {
        object_free(top);
        top = nullptr;
    }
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
            set_attributes(m);
            jmenu_invalidate(m, nullptr);
            jmenu_clearitems(m);
        }
    kivo::post::early_take();
    return 0;
}
