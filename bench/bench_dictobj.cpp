// Compact dictionary text to JSON: a text of many keys, some holding lists
// and nested dictionaries, converted whole. Time per byte must stay flat
// from 1 MB to 2 MB (the converter trims its output as it goes, and a
// trim that copied the text would make it quadratic).
#include <benchmark/benchmark.h>

#include <string>

#include "kivo/kivo.h"

namespace {

std::string compact_text(size_t bytes) {
    std::string out;
    out.reserve(bytes + 128);
    for (long i = 0; out.size() < bytes; ++i) {
        std::string n = std::to_string(i);
        switch (i % 4) {
        case 0: out += "k" + n + " : " + n + " "; break;
        case 1: out += "list" + n + " : 1 2.5 x \"two words\" "; break;
        case 2: out += "nest" + n + " : { a : 1 b : { c : " + n + " } } "; break;
        default: out += "name" + n + " : \"some text\" "; break;
        }
    }
    return out;
}

void BM_DictobjJsonFromString(benchmark::State &state) {
    const std::string text = compact_text(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        long size = 0;
        char *json = nullptr;
        dictobj_jsonfromstring(&size, &json, text.c_str());
        benchmark::DoNotOptimize(json);
        sysmem_freeptr(json);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DictobjJsonFromString)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

} // namespace
