/*
 * The font-name map: substitutes for font names met in older patcher
 * text, given to the application object as pairs of names.
 *
 * Invariants: entries are never removed; a requested name has at most one
 * entry in the substitution list (a later "fontmap" replaces its
 * substitute and keeps its generic flag). The saved list only collects.
 *
 * Main thread only.
 */
#include <vector>

#include "graphics/graphics_init.h"
#include "graphics/fontmap_internal.h"
#include "kivo/jgraphics.h"

namespace {

struct t_fontmap_entry {
    t_symbol *requested;
    t_symbol *substitute;
    long generic;
};

std::vector<t_fontmap_entry> *s_fontmap = nullptr;
std::vector<t_fontmap_entry> *s_savedfontmap = nullptr;

void ensure_lists() {
    if (!s_fontmap) s_fontmap = new std::vector<t_fontmap_entry>;
    if (!s_savedfontmap) s_savedfontmap = new std::vector<t_fontmap_entry>;
}

} // namespace

extern "C" {

void fontmap_init(void) { ensure_lists(); }

void fontmap_set(t_symbol *requested, t_symbol *substitute, long generic) {
    if (!requested || !substitute) return;
    ensure_lists();
    for (auto &e : *s_fontmap) {
        if (e.requested == requested) {
            e.substitute = substitute;
            return;
        }
    }
    s_fontmap->push_back({requested, substitute, generic ? 1 : 0});
}

void fontmap_save(t_symbol *requested, t_symbol *substitute, long generic) {
    if (!requested || !substitute) return;
    ensure_lists();
    s_savedfontmap->push_back({requested, substitute, generic ? 1 : 0});
}

long fontmap_getgeneric(t_symbol *requested) {
    if (!s_fontmap) return -1;
    for (const auto &e : *s_fontmap)
        if (e.requested == requested) return e.generic;
    return -1;
}

long fontmap_savedcount(void) { return s_savedfontmap ? static_cast<long>(s_savedfontmap->size()) : 0; }

t_symbol *fontmap_getmapping(t_symbol *name, char *found) {
    if (s_fontmap) {
        for (const auto &e : *s_fontmap) {
            if (e.requested == name) {
                if (found) *found = 1;
                return e.substitute;
            }
        }
    }
    if (found) *found = 0;
    return name;
}

} // extern "C"
