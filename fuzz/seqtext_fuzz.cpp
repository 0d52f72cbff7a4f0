// libFuzzer target for the text form that "seq" reads (one message per
// event: a time in ms, then the bytes). The input is read as message text
// into a sequence; whatever the reader accepts is printed, played through
// by ticks, and written back in the text form and read again, which must
// settle on events that read back as themselves.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/startup.h"
#include "kivo/kivo.h"
#include "objects/seq_internal.h"
#include "platform/platform.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

t_binbuf *binbuf_of(const uint8_t *data, size_t size) {
    t_binbuf *b = binbuf_new();
    t_handle h = sysmem_newhandle(size ? size : 1);
    check(b && h);
    if (size) std::memcpy(*h, data, size);
    binbuf_text(b, h, size);
    sysmem_freehandle(h);
    return b;
}

std::vector<kivo::seq::Event> events_of(t_seq *x) {
    std::vector<kivo::seq::Event> out;
    const long n = kivo::seq::numevents(x);
    check(n >= 0);
    for (long i = 0; i < n; ++i) {
        kivo::seq::Event ev;
        check(kivo::seq::getevent(x, i, &ev));
        check(i == 0 || ev.time >= out.back().time);
        out.push_back(std::move(ev));
    }
    return out;
}

// A channel or system message whose data bytes are data bytes, or a sysex
// from 0xF0 to 0xF7 with only data bytes between.
bool well_formed(const kivo::seq::Event &ev) {
    const auto &b = ev.bytes;
    if (b.empty() || b[0] < 0x80 || b[0] == 0xF7 || b[0] == 0xFF) return false;
    const size_t data_end = b[0] == 0xF0 ? b.size() - 1 : b.size();
    if (b[0] == 0xF0 && (b.size() < 2 || b.back() != 0xF7)) return false;
    for (size_t i = 1; i < data_end; ++i)
        if (b[i] >= 0x80) return false;
    return true;
}

// The events of x written in the text form and read back into x.
std::vector<kivo::seq::Event> round_trip(t_seq *x) {
    t_binbuf *out = binbuf_new();
    check(out != nullptr);
    kivo::seq::text_form(x, out);
    check(kivo::seq::read_text(x, out) == 0);
    freeobject(reinterpret_cast<t_object *>(out));
    return events_of(x);
}

t_object *g_seq = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const long err = kivo_startup();
    kivo::platform::syslog_set_sink([](std::string_view) {});
    g_seq = static_cast<t_object *>(typedmess(gensym("#N")->thing, gensym("seq"), 0, nullptr));
    return err ? static_cast<int>(err) : (g_seq ? 0 : 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto *x = reinterpret_cast<t_seq *>(g_seq);
    t_binbuf *in = binbuf_of(data, size);
    kivo::seq::read_text(x, in);
    freeobject(reinterpret_cast<t_object *>(in));
    const std::vector<kivo::seq::Event> first = events_of(x);

    typedmess(g_seq, gensym("print"), 0, nullptr);
    t_atom rate;
    atom_setlong(&rate, -1);
    typedmess(g_seq, gensym("start"), 1, &rate);
    for (size_t i = 0; i < first.size() + 2 && i < 4096; ++i) typedmess(g_seq, gensym("tick"), 0, nullptr);
    typedmess(g_seq, gensym("stop"), 0, nullptr);

    // Written and read again, the events settle after one round. The
    // decoder makes odd events of odd input (a sysex cut at a status byte,
    // a status byte taken as data): those are written as they are and read
    // back differently, so only sequences of well-formed events must read
    // back as themselves.
    const std::vector<kivo::seq::Event> once = round_trip(x);
    // Beyond 2^49 ms (some 17,000 years) the seconds a sequence keeps
    // cannot tell every whole millisecond apart.
    for (const auto &ev : once)
        if (!well_formed(ev) || std::fabs(ev.time) >= 562949953421312.0) return 0;
    const std::vector<kivo::seq::Event> twice = round_trip(x);
    check(twice.size() == once.size());
    for (size_t k = 0; k < once.size(); ++k) {
        check(twice[k].bytes == once[k].bytes);
        check(twice[k].time == once[k].time);
    }
    return 0;
}
