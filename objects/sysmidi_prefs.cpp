/*
 * The settings file of each MIDI driver, "midi@NAME.txt" in the
 * preferences folder: a message script whose lines restore the ports'
 * abbreviations, offsets and enable states when the driver is added, and
 * which the layer rewrites at shutdown.
 *
 * - The file is written to a temporary copy that replaces it on close, so
 *   a shutdown that fails half-way leaves the previous settings whole.
 * - While a file is read, "#MD" names the driver, so the driver's own
 *   lines (addressed to "#MD") reach it; the previous binding comes back
 *   afterwards.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "kivo/kivo.h"
#include "objects/objects_internal.h"
#include "prefs/preferences.h"

namespace {

// The default driver's settings once lived in one file of their own.
constexpr const char *kLegacyFile = "kivomidiprefs.txt";
constexpr const char *kDefaultDriver = "alsa";

std::string file_of(t_object *driver) {
    auto *d = reinterpret_cast<t_sysmidi_driver *>(driver);
    char name[KIVO_FILENAME_MAX];
    std::snprintf(name, sizeof name, "midi@%s.txt", d && d->name ? d->name->name : "");
    return name;
}

void add_port_lines(t_binbuf *b, t_object *driver, long input) {
    t_sysmidi *x = sysmidi_getinstance();
    t_linklist *l = input ? sysmidi_getinports(x) : sysmidi_getoutports(x);
    if (!l) return;
    t_symbol *sm = gensym("#SM");
    t_symbol *dir = gensym(input ? "innum" : "outnum");
    const t_atom_long n = linklist_getsize(l);
    for (t_atom_long i = 0; i < n; ++i) {
        auto *p = static_cast<t_sysmidi_port *>(linklist_getindex(l, i));
        if (!p || p->driver != driver || !p->saved) continue;
        if (p->dynamic) textpreferences_addraw(b, "ssss", sm, gensym("createport"), dir, p->name);
        textpreferences_addraw(b, "ssssl", sm, gensym("portabbrev"), dir, p->name, static_cast<long>(p->abbrev));
        textpreferences_addraw(b, "ssssl", sm, gensym("portoffset"), dir, p->name, static_cast<long>(p->offset));
        textpreferences_addraw(b, "sssll", sm, gensym("portenable"), p->name, static_cast<long>(p->enabled ? 1 : 0),
                               input ? 0L : 1L);
    }
}

bool file_exists(const char *name, short path) {
    t_fileinfo info;
    return path_fileinfo(name, path, &info) == 0;
}

} // namespace

extern "C" {

void sysmidi_savedriverprefs(t_object *driver, t_sysmidi *x) {
    if (!driver || !x) return;
    short folder = 0;
    if (preferences_path("", 1, &folder) != 0 || !folder) return;
    t_binbuf *b = textpreferences_open();
    if (!b) return;
    textpreferences_add(b, "sss", gensym("midi"), gensym("driverselect"), gensym(""));
    add_port_lines(b, driver, 1);
    add_port_lines(b, driver, 0);
    object_method(driver, gensym("saveprefs"), gensym("#MD"), b);

    // The file is written to a temporary copy that replaces it on close.
    textpreferences_close(b, file_of(driver).c_str(), folder);
}

void sysmidi_restoreprefs(t_object *driver) {
    if (!driver) return;
    short folder = 0;
    if (preferences_path("", 0, &folder) != 0 || !folder) return;
    t_symbol *md = gensym("#MD");
    t_object *previous = md->thing;
    md->thing = driver;
    const std::string name = file_of(driver);
    auto *d = reinterpret_cast<t_sysmidi_driver *>(driver);
    if (file_exists(name.c_str(), folder))
        textpreferences_read(name.c_str(), 0, 0);
    else if (d->name && std::strcmp(d->name->name, kDefaultDriver) == 0 && file_exists(kLegacyFile, folder))
        textpreferences_read(kLegacyFile, 0, 0);
    md->thing = previous;
}

} // extern "C"
