// The hand-over to libkivoapi.so.1 and a call through one of its entries.
// BM_Handover: machoglue_init on the real stub (load, abi_set and every
// setter looked up and called), then machoglue_close; target 3 ms.
// BM_CallDirect / BM_CallThroughStub: a getbytes16/freebytes16 pair called
// directly and through the stub's entries; the stub's may cost 1.5 times
// the direct one.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include "apiglue/apiglue_init.h"
#include "kivo/kivo.h"

namespace {

void use_built_stub() {
    machoglue_close();
    machoglue_set_folders(KIVO_BENCH_STUB_DIR, nullptr);
    machoglue_init();
}

void BM_Handover(benchmark::State &state) {
    machoglue_set_folders(KIVO_BENCH_STUB_DIR, nullptr);
    for (auto _ : state) {
        machoglue_close();
        machoglue_init();
    }
    if (!machoglue_stubpath()) state.SkipWithError("no stub in " KIVO_BENCH_STUB_DIR);
}
BENCHMARK(BM_Handover)->Unit(benchmark::kMillisecond);

void BM_CallDirect(benchmark::State &state) {
    for (auto _ : state) {
        void *p = getbytes16(48);
        benchmark::DoNotOptimize(p);
        freebytes16(p, 48);
    }
}
BENCHMARK(BM_CallDirect);

void BM_CallThroughStub(benchmark::State &state) {
    use_built_stub();
    void *h = machoglue_stubpath() ? dlopen(machoglue_stubpath(), RTLD_NOW | RTLD_NOLOAD) : nullptr;
    auto get = h ? reinterpret_cast<void *(*)(t_ptr_size)>(dlsym(h, "getbytes16")) : nullptr;
    auto release = h ? reinterpret_cast<void (*)(void *, t_ptr_size)>(dlsym(h, "freebytes16")) : nullptr;
    if (!get || !release) {
        state.SkipWithError("no stub");
        return;
    }
    for (auto _ : state) {
        void *p = get(48);
        benchmark::DoNotOptimize(p);
        release(p, 48);
    }
    dlclose(h);
}
BENCHMARK(BM_CallThroughStub);

} // namespace
