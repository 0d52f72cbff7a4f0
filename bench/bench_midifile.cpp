// Reading standard MIDI files through "jmidifile": a two-track file of
// note-ons (every key retriggered after 128 events) and a tempo change
// between every two of them, at 100,000 and 400,000 events. The time per
// read should grow with the events, not with their square.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "objects/midifile_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

void add_track(Bytes &file, const Bytes &events) {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    put32(file, static_cast<uint32_t>(events.size() + 4));
    file.insert(file.end(), events.begin(), events.end());
    file.insert(file.end(), {0x00, 0xFF, 0x2F, 0x00});
}

std::string write_crowded_file(long events) {
    Bytes notes, tempos;
    for (long i = 0; i < events / 2; ++i) {
        notes.insert(notes.end(), {0x01, uint8_t(0x90 | (i % 16)), uint8_t(i % 128), 0x40});
        tempos.insert(tempos.end(), {0x01, 0xFF, 0x51, 0x03, 0x07, uint8_t(0xA1 + i % 16), 0x20});
    }
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    add_track(file, notes);
    add_track(file, tempos);
    const std::string path = "/tmp/kivo-bench-midifile-" + std::to_string(::getpid()) + "-" + std::to_string(events) + ".mid";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    return path;
}

void BM_MidiFileRead(benchmark::State &state) {
    jmidifile_initclass();
    const std::string path = write_crowded_file(state.range(0));
    t_object *x = jmidifile_new();
    auto read = jmidifile_method<t_jmidifile_read>(x, "read");
    for (auto _ : state)
        if (read(x, path.c_str(), 0) != 0) state.SkipWithError("read failed");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    object_free(x);
    std::remove(path.c_str());
}
BENCHMARK(BM_MidiFileRead)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
