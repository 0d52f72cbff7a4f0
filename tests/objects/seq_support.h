// Helpers of the sequencer and score follower tests: a scheduler moved by
// hand, outlets heard with the time they spoke at, sequences loaded from
// message text, and scratch files.
#ifndef KIVO_TESTS_OBJECTS_SEQ_SUPPORT_H
#define KIVO_TESTS_OBJECTS_SEQ_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo_test.h"
#include "objects/objects_support.h"
#include "objects/seq_internal.h"
#include "support/virtual_time.h"

namespace kivo::test::objects {

// Message text as a binbuf (the caller frees it with freeobject).
inline t_binbuf *binbuf_of(const std::string &text) {
    t_binbuf *b = binbuf_new();
    t_handle h = sysmem_newhandle(static_cast<t_ptr_size>(text.size()));
    if (!text.empty()) std::memcpy(*h, text.data(), text.size());
    binbuf_text(b, h, static_cast<t_ptr_size>(text.size()));
    sysmem_freehandle(h);
    return b;
}

// Replaces x's sequence with the events of message text; the result of the
// text reader.
inline long load_text(t_object *x, const std::string &text) {
    t_binbuf *b = binbuf_of(text);
    const long r = kivo::seq::read_text(reinterpret_cast<t_seq *>(x), b);
    freeobject(reinterpret_cast<t_object *>(b));
    return r;
}

// "(time) bytes..." for every event of x's sequence.
inline std::vector<std::string> events_of(t_object *x) {
    std::vector<std::string> out;
    auto *s = reinterpret_cast<t_seq *>(x);
    const long n = kivo::seq::numevents(s);
    kivo::seq::Event ev;
    for (long i = 0; i < n; ++i) {
        if (!kivo::seq::getevent(s, i, &ev)) break;
        // Rounded: a sequence keeps seconds, and a whole millisecond may
        // come back a hair below itself.
        std::string line = "(" + std::to_string(std::llround(ev.time)) + ")";
        for (unsigned char b : ev.bytes) line += " " + std::to_string(b);
        out.push_back(line);
    }
    return out;
}

// A scheduler moved in 1 ms steps. What the taps hear is stamped with the
// milliseconds since run_for began: 0 for what was due at once (or said
// before the call).
class SeqClock {
public:
    void run_for(double ms, Taps &taps, std::vector<std::string> &heard) {
        const double base = now_;
        scheduler_run(scheduler_getglobal(), now_);
        stamp(taps, heard, 0);
        for (double t = 0; t < ms; ++t) {
            now_ += 1;
            vt_.advance(1);
            scheduler_run(scheduler_getglobal(), now_);
            stamp(taps, heard, now_ - base);
        }
    }
    void run_for(double ms) {
        for (double t = 0; t < ms; ++t) {
            now_ += 1;
            vt_.advance(1);
            scheduler_run(scheduler_getglobal(), now_);
        }
    }

private:
    static void stamp(Taps &taps, std::vector<std::string> &heard, double at) {
        for (const std::string &line : taps.take())
            heard.push_back(std::to_string(static_cast<long>(at)) + " " + line);
    }
    kivo::test::VirtualTime vt_{1000.0};
    double now_ = 1000.0;
};

// A scratch folder removed with the test.
class ScratchDir {
public:
    ScratchDir() {
        char templ[] = "/tmp/kvt_seq_XXXXXX";
        dir_ = mkdtemp(templ) ? templ : "";
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    void put(const std::string &name, const std::string &bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string &name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto &e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::string dir_;
};

// A format-0 standard MIDI file, 480 ticks per quarter note at 500000 us
// per quarter: note-on 60/100 at tick 0, note-off 60/64 at tick 480.
inline std::string smf_one_note() {
    const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0,
                                   'M', 'T', 'r', 'k', 0, 0, 0, 0x14,
                                   0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                                   0x00, 0x90, 60, 100,
                                   0x83, 0x60, 0x80, 60, 64,
                                   0x00, 0xFF, 0x2F, 0x00};
    return std::string(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

} // namespace kivo::test::objects

#endif
