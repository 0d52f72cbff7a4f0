// The hub under a host thread, also run under ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "layer_start.h"
#include "param_host_support.h"
#include "params/param_access.h"
#include "params/param_object.h"
#include "patcher/patcher_init.h"

namespace {

// This binary links the objects layer alone, whose classes the
// application's start-up would otherwise make.
[[maybe_unused]] ::testing::Environment *const g_param_classes = kivo::test::at_layer_start(+[] { jpatcher_api_init(); parameter_init(); });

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

// Ends the process when a test has not finished in time: a deadlock
// would otherwise hang the run until the test command's timeout.
struct Watchdog {
    std::atomic<bool> done{false};
    std::thread t;
    explicit Watchdog(const char *what, int seconds = 60) {
        t = std::thread([this, what, seconds] {
            for (int i = 0; i < seconds * 10 && !done.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done.load()) {
                std::fprintf(stderr, "deadlock: %s did not finish in %d s\n", what, seconds);
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() {
        done = true;
        t.join();
    }
};

// Automation set from outside the host (a box's value set by a message)
// writes the fields a host call writes: it waits for the host lock.
TEST(HubHost, AutomationSetOutsideTheHostWaitsForTheHostLock) {
    Watchdog dog("AutomationSetOutsideTheHostWaitsForTheHostLock");
    FakeHost h;
    t_param_object *p = h.add("a", PARAM_TYPE_FLOAT, 0);
    h.gather();
    p->hub_cache = &h.hub->ob;
    p->hub_cache_valid = 1;
    std::atomic<bool> held{false};
    std::thread host([&] {
        param_hub_lock(h.hub);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        param_hub_unlock(h.hub);
    });
    while (!held.load()) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    param_object_set_automation_value(p, 0.5);
    const auto waited = std::chrono::steady_clock::now() - start;
    host.join();
    EXPECT_GE(waited, std::chrono::milliseconds(200));
    EXPECT_DOUBLE_EQ(p->parameter_automation_value, 0.5);
}

// A box whose value setter enters its scheduler's timer region, as a text
// box does when a value changes its text.
t_critical g_box_region = nullptr;
t_kivo_err region_setvalueof(OwnerBox *x, long ac, t_atom *av) {
    critical_enter(g_box_region);
    if (ac > 0 && av) x->value = atom_getfloat(av);
    critical_exit(g_box_region);
    return KIVO_ERR_NONE;
}
t_class *region_box_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_regionbox", nullptr, nullptr, sizeof(OwnerBox), nullptr, AT_GIMME, 0);
        class_obexoffset_set(k, offsetof(OwnerBox, obex));
        class_addmethod(k, as_method(kivo::test::params::float_getvalueof<OwnerBox>), "getvalueof", AT_CANT, 0);
        class_addmethod(k, as_method(region_setvalueof), "setvalueof", AT_CANT, 0);
        class_register(gensym("box"), k);
        return k;
    }();
    return c;
}

// Freeing a box holds its scheduler's timer region and waits for host
// calls using its parameter. A host call whose tick writes a box that
// enters that region must not be holding the parameter meanwhile.
TEST(HubHost, FreeingParametersUnderTheTimerRegionWhileTheHostAutomatesEnds) {
    Watchdog dog("FreeingParametersUnderTheTimerRegionWhileTheHostAutomatesEnds", 60);
    FakeHost h;
    g_box_region = scheduler_get_timer_critical(param_hub_getscheduler(h.hub));
    for (int i = 0; i < 8; ++i)
        h.add(("keep" + std::to_string(i)).c_str(), PARAM_TYPE_FLOAT, i, 0, region_box_class());
    h.gather();
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread host([&] {
        std::mt19937 rng(11);
        while (!stop.load()) {
            long count = 0;
            object_method(h.hub, gensym("getparamcount"), &count);
            for (long i = 0; i < count; ++i) {
                // Due at once: the tick runs inside the call.
                double value = (rng() % 1000) / 1000.0, time = 0, ramp = 0, extra = 0;
                object_method(h.hub, gensym("setautomationvalue"), W(i), &value, &time, &ramp, &extra);
            }
            object_method(h.hub, gensym("tick"));
            ++calls;
        }
    });
    for (int round = 0; round < 200; ++round) {
        t_param_object *p = h.add(("gone" + std::to_string(round)).c_str(), PARAM_TYPE_FLOAT, 100 + round, 0,
                                  region_box_class());
        h.gather();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // As freeobject frees a box: inside the box scheduler's region.
        critical_enter(g_box_region);
        h.drop(p);
        critical_exit(g_box_region);
    }
    stop = true;
    host.join();
    EXPECT_GT(calls.load(), 0);
}

} // namespace
