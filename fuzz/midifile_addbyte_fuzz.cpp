// libFuzzer target for events built byte by byte: every input byte goes to
// "addbyte" (at 1 ms steps), then every event is read back, the sequence is
// moved and stretched, and what was made is written to a file that must
// read again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "objects/midifile_internal.h"
#include "platform/platform.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}


// Output path for this process, set once in LLVMFuzzerInitialize and reused for every input.
std::string g_out;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::platform::syslog_set_sink([](std::string_view) {});
    jmidifile_initclass();
    const char *tmp = std::getenv("TMPDIR");
    // TMPDIR, or /tmp when it is unset or empty, plus the process id, so parallel fuzzing
    // processes write separate files.
    g_out = std::string(tmp && *tmp ? tmp : "/tmp") + "/midifile_addbyte_fuzz_" + std::to_string(::getpid()) + ".mid";
    return static_cast<int>(err);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    t_object *x = jmidifile_new();
    check(x != nullptr);
    auto addbyte = jmidifile_method<t_jmidifile_addbyte>(x, "addbyte");
    long made = 0;
    for (size_t i = 0; i < size; ++i) {
        // Byte i is stamped at i milliseconds, so times never decrease.
        t_midifile_byte b{static_cast<double>(i), data[i]};
        const long used = addbyte(x, &b);
        // A call cannot use more bytes than have been given so far; a positive result means it
        // finished an event.
        check(used >= 0 && used <= static_cast<long>(i) + 1);
        if (used > 0) ++made;
    }
    const long n = jmidifile_method<t_jmidifile_getnumevents>(x, "getnumevents")(x);
    // The event count must equal the number of calls that finished one.
    check(n == made);
    auto getevent = jmidifile_method<t_jmidifile_getevent>(x, "getevent");
    t_midifile_event e{};
    double last = -1;
    // Summing into a volatile keeps every byte read, so the sanitizer checks each one.
    volatile unsigned sum = 0;
    for (long i = 0; i < n; ++i) {
        check(getevent(x, i, &e) == 0);
        check(e.size > 0 && e.bytes && e.time >= last);
        last = e.time;
        for (long k = 0; k < e.size; ++k) sum = sum + e.bytes[k];
    }
    if (n > 0) {
        // The delay runs from -1000 ms (byte 0) to 1550 ms (byte 255).
        jmidifile_method<t_jmidifile_delayevents>(x, "delayevents")(x, size > 0 ? data[0] * 10.0 - 1000.0 : 0);
        // The factor runs from -1 (byte 0) through 0 (byte 64) to about 2.98; one event implies
        // one byte, so the fallback of 1 applies only to one-byte inputs.
        jmidifile_method<t_jmidifile_scaleevents>(x, "scaleevents")(x, size > 1 ? data[1] / 64.0 - 1.0 : 1);
        for (long multitrack : {0L, 1L}) {
            // Written as one track and then as several; each file must read into a fresh object.
            check(jmidifile_method<t_jmidifile_write>(x, "write")(x, g_out.c_str(), 0, multitrack) == 0);
            t_object *y = jmidifile_new();
            check(jmidifile_method<t_jmidifile_read>(y, "read")(y, g_out.c_str(), 0) == 0);
            object_free(y);
        }
    }
    object_free(x);
    return 0;
}
