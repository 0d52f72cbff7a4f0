/*
 * The host-colour registry ("param_global"): one instance, bound to
 * "param_global_instance", holding the current host colours, the class
 * colour registrations and the object-defaults manager they feed.
 *
 * Invariants:
 * - At most one instance exists; parameter_free releases it and everything
 *   it owns, after which param_global_new makes a fresh one.
 * - "host_current_colors" and "host_color_list" are bound exactly while
 *   the instance lives.
 * - Every colour in `colors` is an owned block of four doubles; every
 *   registration an owned t_param_color_registration block.
 *
 * Main thread only.
 */
#include "params/param_object.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kivo/class.h"
#include "kernel/classhelp.h"
#include "kivo/dictionary.h"
#include "kivo/hashtab.h"
#include "kivo/linklist.h"
#include "kivo/post.h"
#include "kivo/registry.h"
#include "kivo/sysmem.h"
#include "prefs/defaults.h"

namespace {

using kivo::classhelp::M;

struct HostColor {
    const char *name;
    double rgba[4];
};

// The built-in host colours, in list order.
const HostColor kHostColors[PARAM_HOST_COLOR_COUNT] = {
    {"surface_bg", {0.552941, 0.552941, 0.552941, 1}},
    {"control_bg", {0.6, 0.6, 0.6, 1}},
    {"control_text_bg", {0.74902, 0.74902, 0.74902, 1}},
    {"control_fg", {0, 0.019608, 0.078431, 1}},
    {"control_fg_on", {0, 0, 0, 1}},
    {"control_fg_off", {0, 0, 0, 1}},
    {"control_selection", {1, 0.788235, 0.027451, 1}},
    {"control_zombie", {0.490196, 0.482353, 0.478431, 1}},
    {"value_arc", {0.94902, 0.376471, 0, 1}},
    {"value_bar", {0.94902, 0.376471, 0, 1}},
    {"active_automation", {1, 0.070588, 0, 1}},
    {"inactive_automation", {0.329412, 0.329412, 0.329412, 1}},
    {"macro_assigned", {0, 0.854902, 0.282353, 1}},
    {"contrast_frame", {0.196078, 0.196078, 0.196078, 1}},
    {"key_assignment", {1, 0.392157, 0, 1}},
    {"midi_assignment", {0.25098, 0.203922, 0.937255, 1}},
    {"macro_assignment", {0, 0.854902, 0.282353, 1}},
    {"assignment_text_bg", {0.709804, 0.698039, 0.694118, 1}},
    {"control_fg_zombie", {0.321569, 0.321569, 0.321569, 1}},
    {"value_arc_zombie", {0.752941, 0.784314, 0.839216, 1}},
    {"numbox_triangle", {1, 0.380392, 0, 1}},
    {"macro_title", {0.709804, 0.698039, 0.694118, 1}},
    {"selection", {0.498039, 1, 1, 1}},
    {"led_bg", {0.4, 0.4, 0.4, 1}},
};

t_class *s_global_class = nullptr;
t_param_global *s_instance = nullptr;

long host_index(t_symbol *name) {
    if (!name) return -1;
    for (long i = 0; i < PARAM_HOST_COLOR_COUNT; ++i)
        if (std::strcmp(kHostColors[i].name, name->name) == 0) return i;
    return -1;
}

// Four numbers, or false.
bool read_color(t_dictionary *d, t_symbol *key, double out[4]) {
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, key, &ac, &av) != KIVO_ERR_NONE || ac != 4 || !av) return false;
    for (long i = 0; i < 4; ++i) {
        const long t = atom_gettype(av + i);
        if (t != AT_LONG && t != AT_FLOAT) return false;
        out[i] = atom_getfloat(av + i);
    }
    return true;
}

void store_color(t_param_global *g, t_symbol *key, const double rgba[4]) {
    t_object *old = nullptr;
    if (hashtab_lookup(g->colors, key, &old) == KIVO_ERR_NONE && old) {
        std::memcpy(old, rgba, 4 * sizeof(double));
        return;
    }
    auto *block = reinterpret_cast<double *>(sysmem_newptr(4 * sizeof(double)));
    if (!block) return; // the colour stays unknown; later lookups report it
    std::memcpy(block, rgba, 4 * sizeof(double));
    hashtab_storeflags(g->colors, key, reinterpret_cast<t_object *>(block), HASHTAB_FLAG_MEMORY);
}

void colors_changed_msg(t_param_global *g, t_dictionary *d) {
    if (!g || !d || !g->colors) return;
    long kc = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys(d, &kc, &keys) == KIVO_ERR_NONE) {
        for (long i = 0; i < kc; ++i) {
            double rgba[4];
            if (read_color(d, keys[i], rgba)) store_color(g, keys[i], rgba);
        }
        dictionary_freekeys(d, kc, keys);
    }
    if (!g->registrations || !g->defaults) return;
    const t_atom_long n = linklist_getsize(g->registrations);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *r = static_cast<t_param_color_registration *>(linklist_getindex(g->registrations, i));
        if (!r || !r->cls || !r->attrname || host_index(r->colorname) < 0) continue;
        std::string named = std::string(class_nameget(r->cls)->name) + "_" + r->attrname->name;
        t_object *found = nullptr;
        if (hashtab_lookup(g->colors, r->colorname, &found) != KIVO_ERR_NONE || !found) {
            cpost("missing colorname in ColorsChanged(): %s\n", r->colorname->name);
            continue;
        }
        const auto *rgba = reinterpret_cast<const double *>(found);
        t_symbol *name = gensym(named.c_str());
        object_method(g->defaults, gensym("initnameddefault"), name);
        t_atom av[4];
        for (int k = 0; k < 4; ++k) atom_setfloat(av + k, rgba[k]);
        object_attr_setvalueof(g->defaults, name, 4, av);
    }
}

t_symbol *index_to_colorname_msg(t_param_global *g, t_atom_long index) {
    if (!g || !g->color_names || index < 0 || index >= linklist_getsize(g->color_names)) return nullptr;
    return static_cast<t_symbol *>(linklist_getindex(g->color_names, index));
}

t_atom_long colorname_to_index_msg(t_param_global *g, t_symbol *name) {
    if (!g || !g->color_names || !name) return -1;
    const t_atom_long n = linklist_getsize(g->color_names);
    for (t_atom_long i = 0; i < n; ++i)
        if (linklist_getindex(g->color_names, i) == name) return i;
    return -1;
}

t_object *getdefaults_msg(t_param_global *g) {
    return g ? g->defaults : nullptr;
}

// The instance's parts are released by parameter_free, not here.
void global_free(t_param_global *) {}

void *global_new() {
    return param_global_new();
}

void bind(const char *name, void *thing) {
    gensym(name)->thing = static_cast<t_object *>(thing);
}

} // namespace

extern "C" {

const char *param_global_colorname(long i) {
    return i >= 0 && i < PARAM_HOST_COLOR_COUNT ? kHostColors[i].name : nullptr;
}

const double *param_global_defaultcolor(long i) {
    return i >= 0 && i < PARAM_HOST_COLOR_COUNT ? kHostColors[i].rgba : nullptr;
}

t_param_global *param_global_new(void) {
    if (s_instance) return s_instance;
    if (!s_global_class) return nullptr;
    defaults_getinstance(); // the defaults class and its global entries
    auto *g = static_cast<t_param_global *>(object_alloc(s_global_class));
    if (!g) return nullptr;
    g->colors = hashtab_new(0);
    g->registrations = linklist_new();
    g->color_names = linklist_new();
    if (g->registrations) linklist_flags(g->registrations, LINKLIST_FLAG_MEMORY);
    if (g->color_names) {
        linklist_flags(g->color_names, LINKLIST_FLAG_DATA);
        for (const HostColor &c : kHostColors) linklist_append(g->color_names, gensym(c.name));
    }
    g->defaults = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("defaults"), 0, nullptr));
    if (!g->colors || !g->registrations || !g->color_names || !g->defaults) {
        error("param_global: could not make the host-colour registry");
        if (g->colors) object_free(g->colors);
        if (g->registrations) object_free(g->registrations);
        if (g->color_names) object_free(g->color_names);
        if (g->defaults) object_free(g->defaults);
        object_free(g);
        return nullptr;
    }
    bind("host_current_colors", g->colors);
    bind("host_color_list", g->color_names);
    bind("param_global_instance", g);
    s_instance = g;
    return g;
}

void param_global_initializecolors(void) {
    t_param_global *g = param_global_new();
    t_dictionary *d = dictionary_new();
    if (!g || !d) {
        if (d) object_free(d);
        return;
    }
    for (const HostColor &c : kHostColors) {
        t_atom av[4];
        for (int k = 0; k < 4; ++k) atom_setfloat(av + k, c.rgba[k]);
        dictionary_appendatoms(d, gensym(c.name), 4, av);
    }
    object_method(g, gensym("colors_changed"), d);
    object_free(d);
}

t_kivo_err param_global_init(void) {
    if (!s_global_class) {
        t_class *c = class_new("param_global", M(global_new), M(global_free),
                               static_cast<long>(sizeof(t_param_global)), nullptr, AT_CANT, 0);
        if (!c) return KIVO_ERR_GENERIC;
        class_addmethod(c, M(colors_changed_msg), "colors_changed", AT_CANT, 0);
        class_addmethod(c, M(index_to_colorname_msg), "index_to_colorname", AT_CANT, 0);
        class_addmethod(c, M(colorname_to_index_msg), "colorname_to_index", AT_CANT, 0);
        class_addmethod(c, M(getdefaults_msg), "getdefaults", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        s_global_class = c;
    }
    if (!param_global_new()) return KIVO_ERR_GENERIC;
    // The table starts with the built-in colours, so that a lookup before
    // any host reports its own finds a colour.
    param_global_initializecolors();
    return KIVO_ERR_NONE;
}

void parameter_free(void) {
    t_param_global *g = s_instance;
    if (!g) return;
    bind("host_current_colors", nullptr);
    bind("host_color_list", nullptr);
    bind("param_global_instance", nullptr);
    s_instance = nullptr;
    if (g->registrations) object_free(g->registrations); // frees each record block
    if (g->colors) object_free(g->colors);               // frees each colour block
    if (g->color_names) object_free(g->color_names);     // symbols: nothing more
    // The defaults manager is a registered object that lives to the end of
    // the process, like the global one: shutdown is not the time to
    // unregister it (a debugging run would report it).
    g->registrations = nullptr;
    g->colors = nullptr;
    g->color_names = nullptr;
    g->defaults = nullptr;
    object_free(g);
}

} // extern "C"
