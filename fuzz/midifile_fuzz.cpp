// libFuzzer target for standard MIDI files: the input is written to a file
// and read by "jmidifile" through "read". Whatever is read must give events
// with bytes, and must write back, as one track and as several, to files
// that read again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "objects/midifile_internal.h"
#include "platform/platform.h"
#include "fuzz_folder.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}


std::string g_in, g_out;

void touch_events(t_object *x) {
    auto getevent = jmidifile_method<t_jmidifile_getevent>(x, "getevent");
    const long n = jmidifile_method<t_jmidifile_getnumevents>(x, "getnumevents")(x);
    volatile unsigned sum = 0;
    t_midifile_event e{};
    for (long i = 0; i < n; ++i) {
        check(getevent(x, i, &e) == 0);
        check(e.size >= 0 && (e.size == 0 || e.bytes));
        for (long k = 0; k < e.size; ++k) sum = sum + e.bytes[k];
    }
    check(getevent(x, n, &e) == -1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::platform::syslog_set_sink([](std::string_view) {});
    jmidifile_initclass();
    const char *tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/midifile_fuzz_" + std::to_string(::getpid());
    g_in = base + "_in.mid";
    g_out = base + "_out.mid";
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!fuzz_write_file(g_in, data, size)) return 0;

    t_object *x = jmidifile_new();
    check(x != nullptr);
    const long r = jmidifile_method<t_jmidifile_read>(x, "read")(x, g_in.c_str(), 0);
    check(r == 0 || r == -1);
    if (r == 0) {
        touch_events(x);
        for (long multitrack : {0L, 1L}) {
            check(jmidifile_method<t_jmidifile_write>(x, "write")(x, g_out.c_str(), 0, multitrack) == 0);
            t_object *y = jmidifile_new();
            check(jmidifile_method<t_jmidifile_read>(y, "read")(y, g_out.c_str(), 0) == 0);
            touch_events(y);
            object_free(y);
        }
    } else {
        check(jmidifile_method<t_jmidifile_getnumevents>(x, "getnumevents")(x) == 0);
    }
    object_free(x);
    return 0;
}
