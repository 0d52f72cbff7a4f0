// Image resampling: a 2048 x 2048 picture reduced to 1024 x 1024 with the
// default (Mitchell) kernel, as a sketch image's "scale" does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kivo/bitwrap.h"

namespace {

// Describes the vector as packed 8-bit RGBA: 4 bytes per pixel, so a 2048-wide row is 8,192 bytes.
// The vector must hold w*h*4 bytes and must not be resized while the descriptor is used.
t_bitwrap_image describe(std::vector<unsigned char> &px, int w, int h) {
    t_bitwrap_image d{};
    d.data = px.data();
    d.width = w;
    d.height = h;
    d.rowbytes = w * 4;
    d.components = 4;
    d.bitspercomponent = 8;
    return d;
}

void BM_ResampleMitchell(benchmark::State &state) {
    const int from = static_cast<int>(state.range(0)), to = static_cast<int>(state.range(1));
    std::vector<unsigned char> src(static_cast<size_t>(from) * from * 4), dst(static_cast<size_t>(to) * to * 4);
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, taking each step's top byte, gives the same
    // noise on every run.
    for (auto &b : src) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    t_bitwrap_image s = describe(src, from, from), d = describe(dst, to, to);
    for (auto _ : state) {
        if (bitwrap_interp(&s, &d, bitwrap_filter_default(nullptr, nullptr), 0) != 0) {
            state.SkipWithError("bitwrap_interp refused");
            break;
        }
        benchmark::DoNotOptimize(dst.data());
    }
}
// Covers a 2:1 reduction and a 1:2 enlargement.
BENCHMARK(BM_ResampleMitchell)->Args({2048, 1024})->Args({1024, 2048})->Unit(benchmark::kMillisecond);

} // namespace
