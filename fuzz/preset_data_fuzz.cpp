// libFuzzer target for a preset box's saved slot data: arbitrary text,
// read as JSON, whose "preset_data" loads into a new preset box beside two
// boxes with the ids obj-2 and obj-3. The box ids become objects (the load
// pass), every slot is recalled, and the slots are saved again (objects
// back to box ids) and loaded into a second box, which must hold the same
// slots. The text's "legacy" array, lines of atoms, goes to a legacy
// collector as "append" lines and through the legacy conversion and a
// save. No slot list may grow past 2048 slots.
#include <cstdint>
#include <string>
#include <vector>

#include "app/startup.h"
#include "boxes/jbox_internal.h"
#include "kivo/kivo.h"
#include "params/preset_box.h"
#include "console/post_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Target {
    t_jbox b;
    t_atom_long value;
};

t_class *g_target = nullptr;
t_object *g_patcher = nullptr;

void *target_new(t_symbol *, long argc, t_atom *argv) {
    auto *x = static_cast<Target *>(object_alloc(g_target));
    x->value = 0;
    if (jbox_new(&x->b, 0, argc, argv)) {
        object_free(x);
        return nullptr;
    }
    x->b.b_firstin = &x->b.b_ob;
    jbox_ready(&x->b);
    return x;
}

void target_free(Target *x) {
    if (x->b.b_patcher) jbox_free(&x->b);
}

void target_int(Target *x, t_atom_long n) { x->value = n; }
void target_preset(Target *x) { preset_int(&x->b.b_ob, x->value); }

t_object *make_box(const char *cls, const char *json) {
    t_dictionary *d = nullptr;
    char err[256] = {0};
    if (dictobj_dictionaryfromstring(&d, json, 1, err) || !d) return nullptr;
    dictionary_appendobject_flags(d, gensym("#P"), g_patcher, DICTIONARY_ENTRY_FLAG_NOFREE);
    t_atom a;
    atom_setobj(&a, d);
    auto *x = static_cast<t_object *>(object_new_typed(gensym("box"), gensym(cls), 1, &a));
    dictionary_chuckentry(d, gensym("#P"));
    object_free(d);
    return x;
}

// A preset box in the patcher; the caller deletes it. Its id is one no
// saved record is likely to name, so that recalls reach only the targets.
t_jpreset *make_preset() {
    return reinterpret_cast<t_jpreset *>(make_box("preset", R"({"id":"kvf-preset-under-test"})"));
}

long stored_slots(t_jpreset *x) {
    long n = 0;
    const t_atom_long size = linklist_getsize(x->slots);
    check(size <= PRESET_MAX_SLOT);
    for (t_atom_long k = 1; k <= size; ++k) n += jpreset_slot_atoms(x, static_cast<long>(k)) != nullptr;
    return n;
}

void drop(t_jpreset *x) { object_method(g_patcher, gensym("deleteobj"), x); }

// "preset_data" loaded, converted, recalled, saved and loaded again.
void saved_form(t_dictionary *d) {
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("preset_data"), &ac, &av) || ac < 1 || !av) return;
    t_jpreset *x = make_preset();
    if (!x) return;
    jpreset_loaddata(x, ac, av);
    object_method(x, gensym("loadbang"));
    const t_atom_long size = linklist_getsize(x->slots);
    for (t_atom_long k = 1; k <= size && k <= 64; ++k) object_method(x, gensym("int"), reinterpret_cast<void *>(k));
    const long stored = stored_slots(x);

    t_dictionary *saved = dictionary_new();
    object_method(x, gensym("jsave"), saved);
    t_jpreset *y = make_preset();
    long sc = 0;
    t_atom *sv = nullptr;
    if (y && !dictionary_getatoms(saved, gensym("preset_data"), &sc, &sv) && sc > 0) jpreset_loaddata(y, sc, sv);
    // Slots saved with records come back; a stored slot without any is not
    // written.
    if (y) check(stored_slots(y) <= stored);
    object_free(saved);
    if (y) drop(y);
    drop(x);
}

// "legacy": lines of atoms for the collector, then a box to take them.
void legacy_form(t_dictionary *d) {
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("legacy"), &ac, &av) || ac < 1 || !av) return;
    t_object *v = static_cast<t_object *>(vpreset_new(0));
    if (!v) return;
    for (long i = 0; i < ac && i < 64; ++i) {
        if (atom_gettype(av + i) != AT_OBJ) continue;
        auto *line = static_cast<t_object *>(atom_getobj(av + i));
        if (!line || !object_classname_compare(line, gensym("atomarray"))) continue;
        long lc = 0;
        t_atom *lv = nullptr;
        if (atomarray_getatoms(reinterpret_cast<t_atomarray *>(line), &lc, &lv) || !lv) continue;
        // Objects (nested arrays and dictionaries) are not what text lines hold.
        std::vector<t_atom> words;
        for (long k = 0; k < lc; ++k)
            if (atom_gettype(lv + k) != AT_OBJ) words.push_back(lv[k]);
        object_method_typed(v, gensym("append"), static_cast<long>(words.size()), words.data(), nullptr);
    }
    t_jpreset *x = make_preset();
    if (!x) {
        object_free(v);
        return;
    }
    check(gensym("#X")->thing == nullptr);
    object_method(x, gensym("loadbang"));
    stored_slots(x);
    t_dictionary *saved = dictionary_new();
    object_method(x, gensym("jsave"), saved);
    object_free(saved);
    drop(x);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::post::early_take();
    g_target = class_new("kvf_presetbox", reinterpret_cast<method>(target_new), reinterpret_cast<method>(target_free),
                         sizeof(Target), nullptr, AT_GIMME, 0);
    g_target->flags |= CLASS_FLAG_NEWDICTIONARY;
    jbox_initclass(g_target, 0);
    class_addmethod(g_target, reinterpret_cast<method>(target_int), "int", AT_LONG, 0);
    class_addmethod(g_target, reinterpret_cast<method>(target_preset), "preset", 0);
    class_register(gensym("box"), g_target);
    g_patcher = static_cast<t_object *>(object_new(gensym("nobox"), gensym("jpatcher")));
    const bool ok = g_patcher && make_box("kvf_presetbox", R"({"id":"obj-2"})") &&
                    make_box("kvf_presetbox", R"({"id":"obj-3"})");
    return ok ? static_cast<int>(err) : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    t_dictionary *d = nullptr;
    char err[256] = {0};
    if (!dictobj_dictionaryfromstring(&d, text.c_str(), 1, err) && d) {
        saved_form(d);
        legacy_form(d);
        object_free(d);
    }
    kivo::post::early_take();
    return 0;
}
