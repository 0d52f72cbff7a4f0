// libFuzzer target for the "parameters" key of a patcher: the identities
// (long name, short name, order, value) that the hub keeps per box path
// and hands to each loading parameter. The first byte picks the route:
//  - even: the rest is the JSON of the "parameters" value, given to a hub
//    as its cached copy; every key (and a few that are absent) is then
//    asked for, and what comes back must be a well-formed identity: one to
//    four atoms, a long name first, and no object the caller could mistake
//    for its own value array;
//  - odd: the rest is put under "parameters" of a patcher file with a few
//    boxes, and the file is loaded as a document is opened, then freed.
#include <cstdint>
#include <cstring>
#include <string>

#include "app/app_internal.h"
#include "app/mainthread_internal.h"
#include "app/startup.h"
#include "files/loading_internal.h"
#include "kivo/kivo.h"
#include "params/param_hub.h"
#include "params/param_load.h"
#include "console/post_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

t_object *g_patcher = nullptr;
t_param_hub *g_hub = nullptr;

void check_identity(t_atomarray *a) {
    long ac = 0;
    t_atom *av = nullptr;
    atomarray_getatoms(a, &ac, &av);
    check(ac >= 1 && ac <= 4 && av);
    check(atom_gettype(av) == AT_SYM);
    for (long i = 0; i < ac; ++i) check(atom_gettype(av + i) != AT_OBJ);
}

void ask(t_symbol *path) {
    if (t_atomarray *a = param_hub_get_cachedvals_for_boxpath(g_hub, path)) {
        check_identity(a);
        object_free(a);
    }
    // Taken once: the second answer is never the file's entry again.
    if (t_atomarray *a = param_hub_get_cachedvals_for_boxpath(g_hub, path)) object_free(a);
}

void through_hub(const std::string &text) {
    t_dictionary *d = nullptr;
    char err[256] = {0};
    if (dictobj_dictionaryfromstring(&d, text.c_str(), 1, err) || !d) return;
    param_hub_restorefromdictionary_patcher(g_hub, d);
    long kc = 0;
    t_symbol **kv = nullptr;
    if (!dictionary_getkeys(d, &kc, &kv) && kv) {
        for (long i = 0; i < kc; ++i) ask(kv[i]);
        dictionary_freekeys(d, kc, kv);
    }
    ask(gensym(""));
    ask(gensym("obj-1"));
    object_free(d);
    param_hub_restorefromdictionary_patcher(g_hub, nullptr);
}

void through_patcher(const std::string &value) {
    const std::string file =
        "{\"patcher\":{\"rect\":[0,0,400,300],\"boxes\":["
        "{\"box\":{\"id\":\"obj-1\",\"maxclass\":\"newobj\",\"text\":\"p sub\",\"numinlets\":0,\"numoutlets\":0,"
        "\"patching_rect\":[10,10,50,20],\"patcher\":{\"boxes\":[{\"box\":{\"id\":\"obj-1\",\"maxclass\":"
        "\"newobj\",\"text\":\"t b\",\"patching_rect\":[10,10,30,20]}}],\"lines\":[]}}},"
        "{\"box\":{\"id\":\"obj-2\",\"maxclass\":\"newobj\",\"text\":\"+ 1\",\"patching_rect\":[10,50,30,20]}}"
        "],\"lines\":[],\"parameters\":" +
        value + "}}";
    if (auto *p = static_cast<t_object *>(lowload_jpatcher_frombuffer(file.c_str(), static_cast<long>(file.size()))))
        object_free(p);
    kivo::app::mainpump_service();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivoapplication_init();
    kivo::post::early_take();
    const char empty[] = "{\"patcher\":{\"boxes\":[],\"lines\":[]}}";
    g_patcher = static_cast<t_object *>(lowload_jpatcher_frombuffer(empty, sizeof empty - 1));
    g_hub = g_patcher ? reinterpret_cast<t_param_hub *>(parameter_get_hub_for_patcher(g_patcher, 1)) : nullptr;
    return g_hub ? static_cast<int>(err) : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.c_str(); // the readers take C strings
    if (data[0] & 1)
        through_patcher(text);
    else
        through_hub(text);
    kivo::post::early_take();
    return 0;
}
