/*
 * Named colours of the interface file: the table, and the colours as the
 * UI library's. Main thread only.
 */
#include "ui/jcolor_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "runtime/mainthread_assert.h"

namespace {

// Never destroyed: the records stay reachable to the end of the process.
std::unordered_map<t_symbol *, t_jcolor *> &s_colors = *new std::unordered_map<t_symbol *, t_jcolor *>;
// Records that left the table stay allocated: callers may still hold them.
std::vector<t_jcolor *> &s_retired = *new std::vector<t_jcolor *>;

juce::Colour to_colour(const t_jrgba &c) {
    // Rounded, not truncated: an integer component n of the file is kept as
    // n / 255, which times 255 may fall just below n.
    auto byte = [](double v) {
        const double scaled = v * 255.0;
        if (!(scaled > 0)) return static_cast<uint8_t>(0);
        return scaled >= 255 ? static_cast<uint8_t>(255) : static_cast<uint8_t>(std::lround(scaled));
    };
    return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
}

} // namespace

namespace kivo::ui {

void jcolor_enter(t_jcolor *colour) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!colour || !colour->id) return;
    auto [i, fresh] = s_colors.try_emplace(colour->id, colour);
    if (!fresh) {
        s_retired.push_back(i->second);
        i->second = colour;
    }
}

void jcolor_retireall(void) {
    KIVO_ASSERT_MAIN_THREAD();
    for (auto &e : s_colors) s_retired.push_back(e.second);
    s_colors.clear();
}

} // namespace kivo::ui

extern "C" {

t_jcolor *jcolor_lookup(t_symbol *id) {
    KIVO_ASSERT_MAIN_THREAD();
    auto i = s_colors.find(id);
    return i == s_colors.end() ? nullptr : i->second;
}

t_kivo_err jcolor_getcolor(t_symbol *id, t_jrgba *on, t_jrgba *off) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcolor *c = jcolor_lookup(id);
    if (!c) return -1;
    if (on) *on = c->on;
    if (off && !(c->flags & 1)) *off = c->off;
    return 0;
}

t_jrgba jcolor_named(const char *name, t_jrgba fallback) {
    t_jrgba c = fallback;
    if (!name || jcolor_getcolor(gensym(name), &c, nullptr) != 0) return fallback;
    return c;
}

void jcolor_setcolor(t_symbol *id, t_jrgba *on, t_jrgba *off) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcolor *c = jcolor_lookup(id);
    if (!c) return;
    if (on) c->on = *on;
    if (off && !(c->flags & 1)) c->off = *off;
}

void jcolor_atoms2color(long count, t_atom *atoms, t_jrgba *colour) {
    KIVO_ASSERT_MAIN_THREAD();
    if (!colour) return;
    if (count < 3 || !atoms) {
        *colour = t_jrgba{0, 0, 0, 1};
        return;
    }
    double v[4] = {0, 0, 0, 1};
    for (long i = 0; i < std::min<long>(count, 4); ++i) {
        if (atom_gettype(atoms + i) == AT_FLOAT) v[i] = atom_getfloat(atoms + i);
        else if (atom_gettype(atoms + i) == AT_LONG) v[i] = static_cast<double>(atom_getlong(atoms + i)) * 0.00392156862745098;
        else v[i] = 0;
    }
    *colour = t_jrgba{v[0], v[1], v[2], v[3]};
}

} // extern "C"

void jcolor_getjucecolor(t_symbol *name, juce::Colour *colour) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcolor *c = jcolor_lookup(name);
    if (c && colour) *colour = to_colour(c->on);
}

void jcolor_getjucecolors(t_symbol *name, juce::Colour *on, juce::Colour *off) {
    KIVO_ASSERT_MAIN_THREAD();
    t_jcolor *c = jcolor_lookup(name);
    if (!c) return;
    if (on) *on = to_colour(c->on);
    if (off && !(c->flags & 1)) *off = to_colour(c->off);
}
