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

#include "app/startup.h"
#include "kivo/kivo.h"
#include "params/param_hub.h"
#include "params/param_object.h"
#include "params/param_values.h"
#include "tools/post_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Owner {
    t_object ob;
    t_atom value[8];
    long count;
};

// A box stand-in that keeps whatever "setvalueof" gives it.
t_kivo_err owner_getvalueof(Owner *x, long *ac, t_atom **av) {
    *ac = x->count ? x->count : 1;
    *av = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<long>(sizeof(t_atom)) * *ac));
    if (x->count)
        for (long i = 0; i < x->count; ++i) (*av)[i] = x->value[i];
    else
        atom_setfloat(*av, 0);
    return KIVO_ERR_NONE;
}

t_kivo_err owner_setvalueof(Owner *x, long ac, t_atom *av) {
    x->count = ac < 8 ? ac : 8;
    for (long i = 0; i < x->count; ++i) x->value[i] = av[i];
    return KIVO_ERR_NONE;
}

t_class *owner_class() {
    t_class *c = class_new("kvf_restoreowner", nullptr, nullptr, sizeof(Owner), nullptr, AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(owner_getvalueof), "getvalueof", AT_CANT, 0);
    class_addmethod(c, reinterpret_cast<method>(owner_setvalueof), "setvalueof", AT_CANT, 0);
    class_register(gensym("nobox"), c);
    return c;
}

t_object *g_holder = nullptr;
t_hashtab *g_table = nullptr;
t_param_hub *g_hub = nullptr;
std::vector<t_param_object *> g_params;

void add(t_class *c, const char *name, long type, long order, long visibility) {
    auto *o = static_cast<t_object *>(object_alloc(c));
    object_register(gensym("nobox"), symbol_unique(), o);
    t_param_object *p = param_object_new(o);
    p->parameter_type = static_cast<int32_t>(type);
    p->parameter_order = order;
    p->parameter_invisible = static_cast<char>(visibility);
    p->parameter_longname = gensym(name);
    p->parameter_mmin = -10;
    p->parameter_mmax = 10;
    p->loaded = 1;
    hashtab_storeflags(g_table, gensym(name), &p->ob, HASHTAB_FLAG_NOFREE);
    g_params.push_back(p);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::post::early_take();
    t_class *c = owner_class();
    g_holder = static_cast<t_object *>(object_alloc(c));
    object_register(gensym("nobox"), symbol_unique(), g_holder);
    g_table = hashtab_new(0);
    hashtab_flags(g_table, HASHTAB_FLAG_NOFREE);
    char name[256];
    std::snprintf(name, sizeof name, "__parameter_%p", static_cast<void *>(g_holder));
    object_register(gensym("\"parameter\""), gensym(name), g_table);
    g_hub = param_hub_new(g_holder);
    add(c, "f", PARAM_TYPE_FLOAT, 0, 0);
    add(c, "i", PARAM_TYPE_INT, 1, 0);
    add(c, "stored", PARAM_TYPE_FLOAT, 2, 1);
    add(c, "blob", PARAM_TYPE_BLOB, 3, 0);
    add(c, "ib", PARAM_TYPE_INT, 4, 1);
    add(c, "e", PARAM_TYPE_ENUM, 5, 1);
    add(c, "file", PARAM_TYPE_FILE, 6, 2);
    param_hub_gather(g_hub, 0);
    param_hub_swap_data(g_hub);
    return g_hub ? static_cast<int>(err) : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    t_dictionary *d = nullptr;
    char err[256] = {0};
    const bool is_dict = !dictobj_dictionaryfromstring(&d, text.c_str(), 1, err) && d;
    if (d) object_free(d);
    const long r = param_hub_restoreparamsfromjson(g_hub, text.c_str());
    check(r == (is_dict ? 0 : -1));
    check(!g_hub->pending && !g_hub->applying);
    for (t_param_object *p : g_params) {
        if (p->parameter_invisible != 0 || p->parameter_type > PARAM_TYPE_ENUM) continue;
        check(std::isfinite(p->parameter_automation_value));
        check(p->parameter_automation_value >= p->parameter_mmin && p->parameter_automation_value <= p->parameter_mmax);
    }
    kivo::post::early_take();
    return 0;
}
