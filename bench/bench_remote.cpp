// Remote calls on loopback. BM_RemoteCalls: a client thread makes 2,000
// attribute reads of the application object, one connection per call,
// each served by one hop to the main thread; reports calls per second and
// the 99th percentile of a call's time. BM_RemoteReadLargeLine: one
// request whose argument line is 1 MiB (about 150,000 numbers), read and
// parsed from a loopback connection.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "kivo/remote.h"
#include "platform/streamsocket.h"
#include "web/remote/remote.h"

namespace {

constexpr int kCalls = 2000;

// Creates a server only when none is current, so repeated runs reuse one. Port 0 lets the system
// pick a free port; the main loop is pumped until a bound port is known, with 5000 as the limit.
// The returned URL carries that port.
std::string start_server() {
    kivoremote_init();
    if (!kivoserver_current()) {
        t_kivoserver *x = kivoserver_new();
        t_atom port;
        atom_setlong(&port, 0);
        kivoserver_start(x, nullptr, 1, &port);
        kivo::app::mainpump_run_until([] { return kivoserver_boundport() > 0; }, 5000);
    }
    return "kivoremote://127.0.0.1:" + std::to_string(kivoserver_boundport());
}

void BM_RemoteCalls(benchmark::State &state) {
    const std::string url = start_server();
    std::vector<double> ms;
    double seconds = 0;
    long failures = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::vector<double> lat;
        lat.reserve(kCalls);
        const auto t0 = std::chrono::steady_clock::now();
        // The client needs its own thread because each call is served by a hop to the main thread,
        // which sits in mainpump_run below until the client calls mainpump_quit.
        std::thread client([&] {
            t_remoteobject *k = remote_object_get(url.c_str(), gensym("kivo"), 0, nullptr);
            // If remote_object_get returned null, no calls are made and lat stays empty for this
            // iteration.
            for (int i = 0; i < kCalls && k; ++i) {
                const auto a = std::chrono::steady_clock::now();
                long n = 0;
                t_atom *v = nullptr;
                // failures is only touched by the client thread while it runs, and read only after
                // join.
                if (remote_object_attr_getvalueof(k, gensym("eventinterval"), &n, &v, 0, nullptr) != 0) ++failures;
                if (v) sysmem_freeptr(v);
                lat.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
            }
            if (k) object_free(k);
            done = true;
            kivo::app::mainpump_quit();
        });
        // The application's own loop, which sleeps on its queue rather than
        // in 1 ms slices, as kivo runs.
        kivo::app::mainpump_run();
        client.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ms.insert(ms.end(), lat.begin(), lat.end());
    }
    // Percentiles come from the sorted latencies of every iteration: with 3 iterations of 2,000
    // calls there are 6,000 entries, so p50 is ms[3000] and p99 is ms[5940].
    std::sort(ms.begin(), ms.end());
    state.counters["calls_per_s"] = seconds > 0 ? static_cast<double>(ms.size()) / seconds : 0;
    state.counters["p50_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["p99_ms"] = ms.empty() ? 0 : ms[ms.size() * 99 / 100];
    state.counters["failures"] = static_cast<double>(failures);
}
// Real time is used because the calls run on another thread; three fixed iterations keep the run
// short.
BENCHMARK(BM_RemoteCalls)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RemoteReadLargeLine(benchmark::State &state) {
    kivoremote_init();
    std::string line = "remote message object_method_typed 1 \"set\"";
    while (line.size() < (1u << 20)) line += " 123456";
    // A NUL and then CRLF close the line.
    line.push_back('\0');
    line += "\r\n";
    kivo::platform::StreamSocket listener;
    listener.createListener(0);
    const std::string url = "kivoremote://127.0.0.1:" + std::to_string(listener.boundPort());
    long atoms = 0;
    for (auto _ : state) {
        auto *conn = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("tcpconnection"), 0, nullptr));
        object_method(conn, gensym("connect"), gensym(url.c_str()));
        std::unique_ptr<kivo::platform::StreamSocket> peer(listener.waitForNextConnection());
        // The write runs on another thread so the read below can drain the socket while it fills;
        // 1 MiB written from this thread could fill the socket's buffers before anything reads.
        std::thread writer([&] { peer->write(line.data(), line.size()); });
        t_symbol *sel = nullptr;
        long argc = 0;
        t_atom *argv = nullptr;
        kivoremote_doreadmessage(conn, &sel, &argc, &argv, nullptr, nullptr, nullptr);
        atoms = argc;
        if (argv) sysmem_freeptr(argv);
        writer.join();
        object_free(conn);
    }
    state.counters["atoms"] = static_cast<double>(atoms);
    // Bytes per iteration times iterations, including the NUL and CRLF.
    state.SetBytesProcessed(state.iterations() * static_cast<long>(line.size()));
}
BENCHMARK(BM_RemoteReadLargeLine)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
