// The hub under a host thread, also run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "param_host_support.h"

namespace {

using namespace kivo::test::host;

// ---- threads

// A host thread automates and ticks every millisecond while the main
// thread adds and frees parameters, gathers, swaps and restores. Run under
// ThreadSanitizer to see the races; under ASan it shows use after free.
TEST(HubHost, HostThreadAutomatesWhileTheMainThreadEditsAndRestores) {
    FakeHost h;
    for (int i = 0; i < 16; ++i) h.add(("base" + std::to_string(i)).c_str(), PARAM_TYPE_FLOAT, i);
    h.gather();
    std::atomic<bool> stop{false};
    std::atomic<long> ticks{0};
    std::thread host([&] {
        std::mt19937 rng(7);
        double time = 1000;
        while (!stop.load()) {
            long count = 0;
            object_method(h.hub, gensym("getparamcount"), &count);
            for (int k = 0; k < 4 && count > 0; ++k) {
                double value = (rng() % 1000) / 1000.0, ramp = static_cast<double>(rng() % 20), extra = 0;
                const auto index = static_cast<t_atom_long>(rng() % static_cast<unsigned>(count + 2)) - 1;
                object_method(h.hub, gensym("setautomationvalue"), W(index), &value, &time, &ramp, &extra);
                float v = 0;
                object_method(h.hub, gensym("getparamvalue"), W(index), &v);
            }
            // Modulation and a query go through the same lock.
            double mod = 0.1, mtime = time, mramp = 5, mextra = 0;
            object_method(h.hub, gensym("setmodulationvalue"), W(0), &mod, &mtime, &mramp, &mextra);
            char *name = nullptr;
            object_method(h.hub, gensym("getparamname"), W(1), &name);
            object_method(h.hub, gensym("tick"));
            time += 1;
            scheduler_settime(h.sched, time);
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    t_dictionary *values = kivo::test::params::parse(R"({"base0": 0.5, "base3": 0.25, "blob": {}})");
    ASSERT_NE(values, nullptr);
    std::vector<t_param_object *> extra;
    for (int round = 0; round < 300; ++round) {
        // Edits: a parameter joins, one leaves (freed), the list is gathered.
        t_param_object *p = h.add(("extra" + std::to_string(round)).c_str(), PARAM_TYPE_FLOAT, 100 + round);
        extra.push_back(p);
        if (extra.size() > 4) {
            h.drop(extra.front());
            extra.erase(extra.begin());
        }
        h.gather();
        if (round % 3 == 0) param_hub_restoreparamsfromdictionary(h.hub, values);
        if (round % 7 == 0) {
            char *bytes = nullptr;
            long size = 0;
            param_hub_getblob(h.hub, &bytes, &size);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    stop = true;
    host.join();
    object_free(values);
    EXPECT_GT(ticks.load(), 50);
}

} // namespace
