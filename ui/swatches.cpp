/*
 * The swatch store (ui/swatches.h).
 *
 * Invariants: `s_swatches` always holds 56 colours with components in
 * 0..1 (a file's numbers are clamped as they are read); `s_loaded` is set
 * once the preferences folder was read, and only then is a swatch set or
 * a file loaded counted as a change (`s_dirty`), so the quit step never
 * writes defaults over a file it did not read. Nothing but
 * swatches_shutdown writes the preferences folder's file.
 */
#include "ui/swatches.h"

#include <algorithm>
#include <cmath>

#include "kivo/dictionary.h"
#include "kivo/json.h"
#include "prefs/preferences.h"

namespace {

constexpr const char *kSwatchFile = "swatches.kivoswatches";
constexpr const char *kLegacySwatchFile = "swatches.kivopref";

// Red, green, blue of the swatches a new user starts with; alpha is 1.
constexpr double kDefaultSwatches[SWATCHES_COUNT][3] = {
    {0, 0, 0}, {1, 1, 1}, {0.858824, 0.858824, 0.858824}, {0.827451, 0.827451, 0.827451},
    {0.694118, 0.694118, 0.694118}, {0.537255, 0.537255, 0.537255}, {0.360784, 0.360784, 0.360784},
    {0.258824, 0.258824, 0.258824},
    {0.811765, 0.372549, 0.372549}, {0.827451, 0.364706, 0.541176}, {0.592157, 0.278431, 0.486275},
    {0.87451, 0.25098, 0.717647}, {0.929412, 0.360784, 0.866667}, {0.756863, 0.329412, 0.843137},
    {0.145098, 0.07451, 0.376471}, {0.615686, 0.552941, 0.827451},
    {0.403922, 0.109804, 0.701961}, {0.321569, 0.184314, 0.454902}, {0.082353, 0.25098, 0.431373},
    {0.082353, 0.431373, 0.411765}, {0.501961, 0.717647, 0.764706}, {0.047059, 0.913725, 0.913725},
    {0.239216, 0.643137, 0.709804}, {0.678431, 0.819608, 0.819608},
    {0.533333, 0.74902, 0.533333}, {0.545098, 0.85098, 0.592157}, {0.317647, 0.709804, 0.321569},
    {0.478431, 0.709804, 0.317647}, {0.67451, 0.819608, 0.572549}, {0.764706, 0.819608, 0.572549},
    {0.835294, 0.858824, 0.541176}, {0.917647, 0.937255, 0.670588},
    {0.843137, 0.741176, 0.431373}, {0.501961, 0.360784, 0.262745}, {0.415686, 0.239216, 0.109804},
    {0.407843, 0.360784, 0.043137}, {0.470588, 0.113725, 0.545098}, {0.392157, 0.278431, 0.376471},
    {0.584314, 0.403922, 0.533333}, {0.513726, 0.435294, 0.490196},
    {0.419608, 0.435294, 0.521569}, {0.419608, 0.521569, 0.521569}, {0.372549, 0.439216, 0.352941},
    {0.141176, 0.25098, 0.109804}, {0.494118, 0.423529, 0.505882}, {0.929412, 0.584314, 1},
    {0.352941, 0.337255, 0.521569}, {0.945098, 0.913725, 0.407843},
    {1, 0.337255, 0.619608}, {0.211765, 0.066667, 0.12549}, {0.192157, 0.282353, 0.098039},
    {0.211765, 0.133333, 0.066667}, {0.96, 0.44, 0.48}, {0.28, 0.92, 0.64},
    {0.827451, 0.737255, 0.835294}, {0.741176, 0.184314, 0.756863},
};

t_jrgba s_swatches[SWATCHES_COUNT];
bool s_defaultsset = false;
bool s_loaded = false;
bool s_dirty = false;
long s_displaymode = 2;

void sw_set_defaults() {
    for (int i = 0; i < SWATCHES_COUNT; ++i)
        s_swatches[i] = {kDefaultSwatches[i][0], kDefaultSwatches[i][1], kDefaultSwatches[i][2], 1.0};
    s_defaultsset = true;
}

void sw_ensure_defaults() {
    if (!s_defaultsset) sw_set_defaults();
}

void sw_ensure_loaded() {
    if (s_loaded) return;
    s_loaded = true;
    swatches_init();
}

bool sw_is_number(const t_atom *a) { return atom_gettype(a) == AT_LONG || atom_gettype(a) == AT_FLOAT; }

// A file's number as a colour component: NaN (no JSON number, but an
// infinite one overflows to it in arithmetic) reads 0.
double sw_component(const t_atom *a) {
    const double v = atom_getfloat(a);
    return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}

bool sw_is_dictionary(const t_atom *a) {
    return atom_gettype(a) == AT_OBJ && atom_getobj(a) &&
           object_classname(atom_getobj(a)) == gensym("dictionary");
}

} // namespace

extern "C" {

void swatches_init(void) {
    sw_ensure_defaults();
    s_loaded = true;
    short folder = 0;
    if (preferences_path("", 1, &folder) != 0 || !folder) return;
    if (swatches_read(kSwatchFile, folder) != 0) swatches_read(kLegacySwatchFile, folder);
}

long swatches_read(const char *filename, short path) {
    // A file read before the first use must not be overwritten by the
    // preferences folder's file when the store loads.
    sw_ensure_defaults();
    sw_ensure_loaded();
    if (!filename || !*filename) return -1;
    t_dictionary *d = nullptr;
    if (dictionary_read(filename, path, &d) != KIVO_ERR_NONE || !d) {
        if (d) object_free(d);
        return -1;
    }
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, gensym("swatches"), &ac, &av) != KIVO_ERR_NONE || ac < 1 || !av) {
        object_free(d);
        return -1;
    }
    const long used = std::min<long>(ac, SWATCHES_COUNT);
    for (long i = 0; i < used; ++i) {
        if (!sw_is_dictionary(av + i)) continue;
        auto *entry = reinterpret_cast<t_dictionary *>(atom_getobj(av + i));
        long cc = 0;
        t_atom *cv = nullptr;
        if (dictionary_getatoms(entry, gensym("color"), &cc, &cv) != KIVO_ERR_NONE || cc < 4 || !cv) continue;
        if (!sw_is_number(cv) || !sw_is_number(cv + 1) || !sw_is_number(cv + 2) || !sw_is_number(cv + 3)) continue;
        s_swatches[i] = {sw_component(cv), sw_component(cv + 1), sw_component(cv + 2), sw_component(cv + 3)};
    }
    object_free(d);
    return 0;
}

long swatches_write(const char *filename, short path) {
    sw_ensure_defaults();
    sw_ensure_loaded();
    if (!filename || !*filename) return -1;
    t_dictionary *d = dictionary_new();
    if (!d) return -1;
    t_atom entries[SWATCHES_COUNT];
    long made = 0;
    for (int i = 0; i < SWATCHES_COUNT; ++i) {
        t_dictionary *entry = dictionary_new();
        if (!entry) break;
        t_atom rgba[4];
        atom_setfloat(rgba, s_swatches[i].red);
        atom_setfloat(rgba + 1, s_swatches[i].green);
        atom_setfloat(rgba + 2, s_swatches[i].blue);
        atom_setfloat(rgba + 3, s_swatches[i].alpha);
        dictionary_appendatoms(entry, gensym("color"), 4, rgba);
        atom_setobj(entries + made++, entry);
    }
    long result = -1;
    // A short array would cost the user swatches on the next read's
    // defaults: write only a whole one.
    if (made == SWATCHES_COUNT && dictionary_appendatoms(d, gensym("swatches"), made, entries) == KIVO_ERR_NONE)
        result = dictionary_write(d, filename, path) == KIVO_ERR_NONE ? 0 : -1;
    else
        for (long i = 0; i < made; ++i) object_free(atom_getobj(entries + i));
    object_free(d);
    return result;
}

void swatches_shutdown(void) {
    if (!s_dirty) return;
    short folder = 0;
    if (preferences_path("", 0, &folder) != 0 || !folder) return;
    if (swatches_write(kSwatchFile, folder) == 0) s_dirty = false;
    else object_error(nullptr, "unable to write the colour swatches to %s", kSwatchFile);
}

void swatches_load(void) { sw_ensure_loaded(); }

t_jrgba swatches_get(long index) {
    sw_ensure_loaded();
    if (index < 0 || index >= SWATCHES_COUNT) return {0, 0, 0, 1};
    return s_swatches[index];
}

void swatches_set(long index, const t_jrgba *color) {
    sw_ensure_loaded();
    if (index < 0 || index >= SWATCHES_COUNT || !color) return;
    s_swatches[index] = *color;
    s_dirty = true;
}

long swatches_isdirty(void) { return s_dirty ? 1 : 0; }

void swatches_setdirty(void) { s_dirty = true; }

long swatches_getdisplaymode(void) { return s_displaymode; }

void swatches_setdisplaymode(long mode) { s_displaymode = std::clamp<long>(mode, 1, 3); }

void swatches_reset(void) {
    sw_set_defaults();
    s_loaded = false;
    s_dirty = false;
    s_displaymode = 2;
}

} // extern "C"
