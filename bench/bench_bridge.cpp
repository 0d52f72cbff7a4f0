// The script bridge. Conversions of 10,000 keys or elements each way, wire
// text included (target 20 ms each): a page's message read and made atoms
// or a patcher dictionary; atoms or a dictionary made values and the
// page's script. And 10,000 `kivo.outlet` calls of a real page arriving in
// order at the delegate (target 2 s; needs an X display and the web
// module: run under xvfb-run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#ifdef KeyPress
#undef KeyPress
#endif
#include "app/mainthread_internal.h"
#include "kivo/kivo.h"
#include "web/bridge/bridge.h"
#include "web/web_init.h"
#include "web/webclient.h"

namespace {

namespace bridge = kivo::web::bridge;
constexpr int kCount = 10000;

std::string page_text(bool keys) {
    std::string t = keys ? "{" : "[";
    for (int k = 0; k < kCount; ++k) {
        if (k) t += ',';
        if (keys) t += "\"key" + std::to_string(k) + "\":";
        t += k % 3 == 0 ? std::to_string(k) : k % 3 == 1 ? "2.5" : "\"text" + std::to_string(k % 100) + "\"";
    }
    return t + (keys ? "}" : "]");
}

// A page's message read and made atoms (elements) or a dictionary (keys).
void BridgeFromPage(benchmark::State &state) {
    const bool keys = state.range(0) != 0;
    const std::string text = "[\"kivo_outlet_call\",[" + page_text(keys) + "]]";
    t_dictionary *d = dictionary_new();
    for (auto _ : state) {
        std::string name;
        bridge::List args;
        bridge::decode_message(text, name, args);
        if (keys) {
            bridge::SetKivoDictionaryFromDictionary(args[0], d);
        } else {
            long n = 0;
            t_atom *av = nullptr;
            bridge::SetAtomsFromList(args[0].items(), &n, &av);
            bridge::free_atom_objects(n, av);
            sysmem_freeptr(av);
        }
    }
    object_free(d);
}
BENCHMARK(BridgeFromPage)->Arg(0)->Arg(1)->ArgName("keys")->Unit(benchmark::kMillisecond);

// Atoms (elements) or a dictionary (keys) made values and the page's script.
void BridgeToPage(benchmark::State &state) {
    const bool keys = state.range(0) != 0;
    std::vector<t_atom> atoms(kCount);
    t_dictionary *d = dictionary_new();
    for (int k = 0; k < kCount; ++k) {
        if (k % 3 == 0) atom_setlong(&atoms[k], k);
        else if (k % 3 == 1) atom_setfloat(&atoms[k], 2.5);
        else atom_setsym(&atoms[k], gensym(("text" + std::to_string(k % 100)).c_str()));
        if (keys) dictionary_appendatom(d, gensym(("key" + std::to_string(k)).c_str()), &atoms[k]);
    }
    for (auto _ : state) {
        bridge::List args;
        args.push_back(bridge::Value::integer(1));
        args.push_back(bridge::Value::boolean(true));
        if (keys) {
            bridge::Value v = bridge::Value::dict();
            bridge::SetDictionaryFromKivoDictionary(d, v);
            args.push_back(std::move(v));
        } else {
            bridge::SetListFromAtoms(kCount, atoms.data(), args, 2);
        }
        benchmark::DoNotOptimize(bridge::message_script("kivo_v8_callback", args));
    }
    object_free(d);
}
BENCHMARK(BridgeToPage)->Arg(0)->Arg(1)->ArgName("keys")->Unit(benchmark::kMillisecond);

// The delegate: counts the values in order.
struct t_outletcounter {
    t_object ob;
    long next;
    bool inorder;
    bool ended;
};
t_class *s_counter_class = nullptr;

void outletcounter_v8_outlet(t_outletcounter *x, long ac, t_atom *av) {
    if (ac != 1) return;
    if (atom_gettype(av) == AT_LONG) {
        if (atom_getlong(av) != x->next) x->inorder = false;
        ++x->next;
    } else if (atom_getsym(av) == gensym("end")) {
        x->ended = true;
    }
}

// From the page's first call to its 10,000th arriving at the delegate.
void BridgeOutletsFromAPage(benchmark::State &state) {
    if (!kivo_cef_isavailable() || !juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()) {
        state.SkipWithError("needs the web module and an X display");
        return;
    }
    if (!s_counter_class) {
        s_counter_class = class_new("bridgeoutletcounter", nullptr, nullptr, sizeof(t_outletcounter), nullptr, 0);
        class_addmethod(s_counter_class, reinterpret_cast<method>(outletcounter_v8_outlet), "v8_outlet", AT_CANT, 0);
        class_register(gensym("nobox"), s_counter_class);
    }
    const std::string file = "/tmp/kivo_bench_bridge_" + std::to_string(::getpid()) + ".html";
    std::ofstream(file) << "<!DOCTYPE html><html><body><script>for (var i = 0; i < " << kCount
                        << "; i++) kivo.outlet(i); kivo.outlet('end');</script></body></html>";
    for (auto _ : state) {
        auto *counter = static_cast<t_outletcounter *>(object_alloc(s_counter_class));
        counter->next = 0;
        counter->inorder = true;
        counter->ended = false;
        auto *client = new kivo::web::KivoCefClient(nullptr, &counter->ob);
        client->DoLoadUrl("file://" + file, true, 200, 100);
        // Timed from the first value's arrival, so that starting the page
        // does not count.
        kivo::app::mainpump_run_until([&] { return counter->next > 0; }, 30000);
        const auto start = std::chrono::steady_clock::now();
        kivo::app::mainpump_run_until([&] { return counter->ended; }, 30000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (counter->next != kCount || !counter->inorder) state.SkipWithError("values lost or out of order");
        client->CloseBrowser();
        client->DetachDelegate();
        client->Release();
        object_free(counter);
    }
    std::remove(file.c_str());
}
BENCHMARK(BridgeOutletsFromAPage)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
