// The plug-in wrapper's audio path against the plug-in called directly:
// "perform" of KivoTestGain at 64 frames and 2 channels should cost at most
// 1 µs more than its processBlock, with no allocation on the audio thread;
// making and freeing a wrapper should take at most 50 ms.
#include <benchmark/benchmark.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <filesystem>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "kivo/kivo.h"

namespace {

// Any format other than "LV2" gets the VST3 bundle path.
std::string bundle(const std::string &format) {
    return format == "LV2" ? std::string(KIVO_TEST_PLUGINS) + "/LV2/KivoTestGain.lv2"
                           : std::string(KIVO_TEST_PLUGINS) + "/VST3/KivoTestGain.vst3";
}

// Returns null when no wrapper can be made, which every caller reports as a missing KivoTestGain.
t_object *new_wrapper(const char *format) {
    t_atom av[6];
    atom_setsym(av, gensym(format));
    atom_setsym(av + 1, gensym(bundle(format).c_str()));
    atom_setlong(av + 2, 0);
    atom_setobj(av + 3, nullptr);
    atom_setsym(av + 4, gensym(""));
    atom_setlong(av + 5, 0);
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jpluginwrapper"), 6, av));
}

using t_perform = void (*)(t_object *, float **, t_atom_long, t_atom_long, t_lockfreequeue *, t_lockfreequeue *);

void BM_PluginWrapperPerform(benchmark::State &state, const char *format) {
    t_object *w = new_wrapper(format);
    if (!w) {
        state.SkipWithError("no KivoTestGain");
        return;
    }
    // Sets the sample rate and vector size (44100, 64) before the first perform.
    reinterpret_cast<void (*)(t_object *, t_atom_long, t_atom_long)>(
        object_getmethod(w, gensym("setsamplerateandvectorsize")))(w, 44100, 64);
    auto perform = reinterpret_cast<t_perform>(object_getmethod(w, gensym("perform")));
    std::vector<float> l(64, 0.25f), r(64, 0.25f);
    float *ch[2] = {l.data(), r.data()};
    t_lockfreequeue *in = lockfreequeue_new(64, 4), *out = lockfreequeue_new(64, 4);
    // This first, untimed call takes the plug-in's first-call set-up out of the measurement and
    // out of the allocation count.
    perform(w, ch, 2, 64, in, out); // first-call set-up of the plug-in
    // The baseline is taken after the warm-up, so "allocs" is the total over all timed calls on
    // this thread; 0 means perform never allocated.
    const long before = kivo::bench::alloc_count_thread();
    for (auto _ : state) {
        perform(w, ch, 2, 64, in, out);
        // Keeps the compiler from treating the writes into the channel buffers as unused.
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = static_cast<double>(kivo::bench::alloc_count_thread() - before);
    object_free(w);
    // Each queue is released with lockfreequeue_free, and then its memory with sysmem_freeptr, in
    // that order.
    lockfreequeue_free(in);
    lockfreequeue_free(out);
    sysmem_freeptr(in);
    sysmem_freeptr(out);
}

void BM_PluginDirectProcessBlock(benchmark::State &state, const char *format) {
    juce::AudioPluginFormatManager fm;
    fm.addDefaultFormats();
    juce::OwnedArray<juce::PluginDescription> types;
    for (auto *f : fm.getFormats()) {
        // Only the format whose name equals the argument is searched.
        if (f->getName() != format) continue;
        if (f->getName() == "LV2") {
            // LV2 is found by its URI after scanning the LV2 folder, and VST3 by its bundle path.
            f->searchPathsForPlugins(juce::FileSearchPath(std::string(KIVO_TEST_PLUGINS) + "/LV2"), false, false);
            f->findAllTypesForFile(types, "http://kivo.invalid/plugins/KivoTestGain");
        } else {
            f->findAllTypesForFile(types, bundle(format));
        }
    }
    juce::String why;
    // Uses the first type found; on failure createPluginInstance leaves its reason in why.
    auto p = types.isEmpty() ? nullptr : fm.createPluginInstance(*types[0], 44100, 64, why);
    if (!p) {
        state.SkipWithError("no KivoTestGain");
        return;
    }
    p->prepareToPlay(44100, 64);
    std::vector<float> l(64, 0.25f), r(64, 0.25f);
    float *ch[2] = {l.data(), r.data()};
    juce::MidiBuffer midi;
    // MIDI space is reserved before the loop, so clearing and processing need not grow it during
    // timing.
    midi.ensureSize(4096);
    // What the hosting itself allocates, apart from the wrapper.
    const long before = kivo::bench::alloc_count_thread();
    for (auto _ : state) {
        // The buffer refers to the existing channel arrays rather than owning copies, so
        // constructing it each iteration costs no sample copying.
        juce::AudioBuffer<float> buffer(ch, 2, 64);
        midi.clear();
        p->processBlock(buffer, midi);
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = static_cast<double>(kivo::bench::alloc_count_thread() - before);
}

// Measures one make and free per iteration, and stops with an error the first time creation fails.
void BM_PluginWrapperCreateFree(benchmark::State &state, const char *format) {
    for (auto _ : state) {
        t_object *w = new_wrapper(format);
        if (!w) {
            state.SkipWithError("no KivoTestGain");
            return;
        }
        object_free(w);
    }
}

BENCHMARK_CAPTURE(BM_PluginWrapperPerform, LV2, "LV2");
BENCHMARK_CAPTURE(BM_PluginDirectProcessBlock, LV2, "LV2");
BENCHMARK_CAPTURE(BM_PluginWrapperPerform, VST3, "VST3");
BENCHMARK_CAPTURE(BM_PluginDirectProcessBlock, VST3, "VST3");
BENCHMARK_CAPTURE(BM_PluginWrapperCreateFree, LV2, "LV2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PluginWrapperCreateFree, VST3, "VST3")->Unit(benchmark::kMillisecond);

} // namespace
