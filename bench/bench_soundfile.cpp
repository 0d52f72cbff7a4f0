// File services: a WAVE header read (target 50 µs or less), a toolfile
// reading 50 MB byte by byte (target 200 MB/s or more), and 4 threads each
// making 10,000 waiting 4 KB asynchronous reads (none lost; target p99 wait
// 2 ms or less, reported as the counter "p99_ms").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kernel/fileservices.h"
#include "kivo/asyncfile.h"
#include "kivo/kivo.h"
#include "kivo/path.h"
#include "kivo/sndfile.h"

namespace {

// A file in a folder of its own, removed when the program ends.
struct SampleFile {
    // The folder is a fresh directory from mkdtemp, and name is the file's leaf inside it. The
    // path field holds the folder's path id, through which the services find the file by name.
    std::string folder, name;
    short path = 0;
    SampleFile(const char *leaf, size_t size, const std::string &head) : name(leaf) {
        char tmpl[] = "/tmp/kivo-bench-sound-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        folder = tmpl;
        std::string bytes = head;
        // The head is kept whole, and the rest is padded with 0x5A bytes up to size. A head longer
        // than size is never truncated.
        bytes.resize(std::max(size, head.size()), '\x5A');
        FILE *f = std::fopen((folder + "/" + name).c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        char rest[KIVO_PATH_MAX];
        path_frompathname(folder.c_str(), &path, rest);
    }
    // The file is removed first, so that rmdir finds the folder empty.
    ~SampleFile() {
        unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }
};

// The length 40 is passed explicitly because the literal holds zero bytes that would otherwise end
// it early. The 4-byte data size appended after it makes a 44-byte header.
std::string wave_header() {
    // 16-bit stereo at 44,100 Hz
    std::string h("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data", 40);
    h += std::string("\x40\x9C\0\0", 4); // 40,000 bytes
    return h;
}

void BM_SndfileInfoWave(benchmark::State &state) {
    // The file is static, so it is made once for all runs of this benchmark and removed at program
    // exit.
    static SampleFile file("s.wav", 44 + 40000, wave_header());
    t_soundfileinfo info;
    for (auto _ : state) {
        if (sndfile_info(file.name.c_str(), file.path, KIVO_FOURCC('W', 'A', 'V', 'E'), &info)) {
            state.SkipWithError("sndfile_info failed");
            break;
        }
        benchmark::DoNotOptimize(info.frames);
    }
}
BENCHMARK(BM_SndfileInfoWave)->Unit(benchmark::kMicrosecond);

void BM_ToolfileGetc50MB(benchmark::State &state) {
    // The file is 50u << 20 = 52,428,800 filler bytes with an empty head.
    static SampleFile file("t.bin", 50u << 20, "");
    for (auto _ : state) {
        t_toolfile *f = toolfile_new(file.name.c_str(), file.path, 0);
        long sum = 0;
        // A negative return from toolfile_getc ends the read at end of file.
        for (long c; (c = toolfile_getc(f)) >= 0;) sum += c;
        benchmark::DoNotOptimize(sum);
        object_free(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (50 << 20));
}
BENCHMARK(BM_ToolfileGetc50MB)->Unit(benchmark::kMillisecond);

void BM_AsyncReads4x10000(benchmark::State &state) {
    // The file holds 64 blocks of 4096 bytes, 262,144 bytes in all.
    static SampleFile file("a.bin", 4096 * 64, "");
    t_asyncfile *af = nullptr;
    // One asyncfile is opened once per run and shared by all four threads.
    if (asyncfile_create(file.name.c_str(), file.path, PATH_READ_PERM, 0, &af, 0)) {
        state.SkipWithError("asyncfile_create failed");
        return;
    }
    double p99 = 0;
    long lost = 0;
    for (auto _ : state) {
        // Each thread appends only to its own vector, so the threads need no lock on the waits.
        std::vector<std::vector<double>> waits(4);
        std::atomic<long> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                std::vector<char> buf(4096);
                waits[t].reserve(10000);
                for (int i = 0; i < 10000; ++i) {
                    t_asyncfile_params p{};
                    p.file = af;
                    p.buffer = buf.data();
                    p.count = 4096;
                    // Thread t's read i goes to block (i*4+t) % 64. For example, t = 1 and i = 2
                    // gives block 9, at byte 36,864, so the four threads interleave over the 64
                    // blocks.
                    p.position = 4096 * ((i * 4 + t) % 64);
                    p.flags = ASYNCFILE_FLAG_WAIT;
                    auto t0 = std::chrono::steady_clock::now();
                    // A read counts as done only when it returns 0 and all 4096 bytes were
                    // transferred.
                    if (asyncfile_read(&p) == 0 && p.transferred == 4096) ++done;
                    waits[t].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                }
            });
        }
        for (auto &th : threads) th.join();
        std::vector<double> all;
        for (auto &w : waits) all.insert(all.end(), w.begin(), w.end());
        std::sort(all.begin(), all.end());
        // With 40,000 sorted waits, the index 40000*99/100 = 39,600 is taken as the p99. Only the
        // last iteration's value is reported.
        p99 = all[all.size() * 99 / 100];
        // Lost reads accumulate over all iterations; the target is 0.
        lost += 40000 - done.load();
    }
    asyncfile_close(af);
    state.counters["p99_ms"] = p99;
    state.counters["lost"] = static_cast<double>(lost);
}
// Real time is used because the work runs on the four threads, not on the timing thread.
BENCHMARK(BM_AsyncReads4x10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
