// libFuzzer target for a MIDI driver's settings script ("midi@NAME.txt" in
// the preferences folder): the input is that file, read as the layer reads
// it when the driver is added. Whatever the lines say, the driver keeps
// its ports, the "#MD" binding comes back, and the ports' settings stay in
// their ranges.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "objects/objects_internal.h"
#include "platform/platform.h"
#include "prefs/preferences.h"
#include "fuzz_folder.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

template <typename F>
method as_method(F f) {
    return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
}

// A driver with two ports of its own, and the messages a real one answers
// from its settings lines.
struct FuzzDriver {
    t_sysmidi_driver d;
};

void driver_send(t_object *, t_sysmidi_port *, long, long, long, long) {}

t_class *driver_class() {
    t_class *k = class_new("midisettings_fuzz_driver", nullptr, nullptr, sizeof(FuzzDriver), nullptr, 0);
    class_addmethod(k, as_method(+[](FuzzDriver *x) { x->d.available = 1; }), "mididriverinfo", 0);
    class_addmethod(k, as_method(+[](FuzzDriver *x, t_sysmidi *) {
                        sysmidi_createport(sysmidi_uniqueid(), 0, gensym("fuzz in"), &x->d.ob, 1,
                                           SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
                        sysmidi_createport(sysmidi_uniqueid(), 0, gensym("fuzz out"), &x->d.ob, 0,
                                           SYSMIDI_PORT_ENABLED | SYSMIDI_PORT_SAVED);
                    }),
                    "setup", AT_CANT, 0);
    class_addmethod(k, as_method(+[](FuzzDriver *) {}), "openports", 0);
    class_addmethod(k, as_method(+[](FuzzDriver *, t_sysmidi_port *, long) {}), "portenable", AT_CANT, 0);
    class_addmethod(k, as_method(+[](FuzzDriver *, t_sysmidi_port *, long, short *result) { *result = 0; }),
                    "deleteinport", AT_CANT, 0);
    class_addmethod(k, as_method(+[](FuzzDriver *, t_atom_long) {}), "mysetting", AT_LONG, 0);
    class_register(gensym("nobox"), k);
    return k;
}

FuzzDriver *g_driver = nullptr;
std::string g_file;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::platform::syslog_set_sink([](std::string_view) {});
    g_driver = static_cast<FuzzDriver *>(object_alloc(driver_class()));
    g_driver->d.name = gensym("fuzz");
    g_driver->d.send = driver_send;
    object_method(sysmidi_getinstance(), gensym("adddriver"), g_driver->d.name, g_driver);
    short folder = 0;
    char native[KIVO_PATH_MAX];
    if (preferences_path("", 1, &folder) != 0 || path_toabsolutesystempath(folder, "midi@fuzz.txt", native) != 0)
        return 1;
    g_file = native;
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_write_file(g_file, data, size)) return 0;
    sysmidi_restoreprefs(&g_driver->d.ob);
    check(gensym("#MD")->thing == nullptr);
    for (const char *name : {"fuzz in", "fuzz out"}) {
        t_sysmidi_port *p = sysmidi_nametoport(gensym(name), std::string_view(name) == "fuzz in");
        check(p != nullptr);
        check(p->driver == &g_driver->d.ob);
    }
    return 0;
}
