// The audio engine's wrappers, driven as the engine drives them: objects
// made by class name in "nobox" and methods fetched by name and called
// with their C signatures. The plug-in is KivoTestGain (tests/plugins), a
// real VST3 and LV2 build: stereo gain 0–4, default 2, MIDI echoed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "kivo/kivo.h"
#include "kivo_test.h"
#include "objects/audiowrappers_internal.h"

namespace {

namespace fs = std::filesystem;
using kivo::test::eventually;
using kivo::test::L;
using kivo::test::O;
using kivo::test::PostCapture;
using kivo::test::S;
using kivo::test::Y;

// The Dummy device type is made at start-up when this is set.
const int s_dummy_env = setenv("KIVO_AUDIO_DUMMY", "1", 1);

} // namespace

// LV2 hosting's lilv leaks its plug-in classes when a folder of plug-ins is
// read after the standard ones (once per folder and process: the wrapper
// reads each folder once). Not ours to mend.
extern "C" const char *__lsan_default_suppressions() {
    // Gives LeakSanitizer its suppression list: one "leak:" pattern per line, each naming a lilv
    // function whose allocations are not reported.
    return "leak:lilv_plugin_class_new\nleak:lilv_node_new\nleak:lilv_node_new_from_node\nleak:lilv_strdup\n";
}

namespace {

// Fetches a method by name and calls it through a pointer typed from R and the argument types.
// Those types must match the method's C signature exactly, which is why the tests cast literals to
// t_atom_long or pass doubles. The selector must name a method of x.
template <typename R, typename... A> R call(t_object *x, const char *selector, A... args) {
    method m = object_getmethod(x, gensym(selector));
    return reinterpret_cast<R (*)(t_object *, A...)>(m)(x, args...);
}

// Path of the test plug-in inside KIVO_TEST_PLUGINS: "LV2" picks the .lv2 bundle and any other
// name the .vst3 one. So "AudioUnit" and "VST" in the error cases point at the VST3 file.
std::string bundle(const std::string &format) {
    return format == "LV2" ? std::string(KIVO_TEST_PLUGINS) + "/LV2/KivoTestGain.lv2"
                           : std::string(KIVO_TEST_PLUGINS) + "/VST3/KivoTestGain.vst3";
}

// The engine's object: notes what the wrapper reports.
struct Owner {
    t_object ob;
    // Points at the fixture's vector, or is null to ignore parameter reports.
    std::vector<std::pair<int, float>> *changes;
    const char *record; // the transport record "timeupdate" hands out
};

// Class for the owner the wrapper calls back. parameterchanged appends (index, value),
// processorchanged does nothing, and timeupdate hands out record.
t_class *owner_class() {
    static t_class *c = [] {
        t_class *k = class_new("kvt_pwowner", nullptr, nullptr, sizeof(Owner), nullptr, 0);
        // Unary + turns a captureless lambda into a plain function pointer that as_method can
        // take.
        class_addmethod(k, kivo::test::as_method(+[](Owner *x, int index, float value) {
                            if (x->changes) x->changes->emplace_back(index, value);
                        }),
                        "parameterchanged", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(+[](Owner *) {}), "processorchanged", AT_CANT, 0);
        class_addmethod(k, kivo::test::as_method(+[](Owner *x, const char **rec) { *rec = x->record; }),
                        "timeupdate", AT_CANT, 0);
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// Makes a wrapper through object_new_typed with six atoms in this order: format, file path, long
// 0, owner, name and id. It is null when the format or file is refused. Most tests use an empty
// name and id 0.
t_object *new_wrapper(const char *format, const std::string &file, t_object *owner = nullptr, const char *name = "",
                      t_atom_long id = 0) {
    std::vector<t_atom> av{Y(format), Y(file.c_str()), L(0), O(owner), Y(name), L(id)};
    return static_cast<t_object *>(
        object_new_typed(gensym("nobox"), gensym("jpluginwrapper"), static_cast<long>(av.size()), av.data()));
}

// Two channels of n samples, all set to v. ch holds the channel pointers and is filled after l and
// r because members initialise in declaration order.
struct Stereo {
    std::vector<float> l, r;
    float *ch[2];
    explicit Stereo(float v, int n = 64) : l(n, v), r(n, v), ch{l.data(), r.data()} {}
};

// Processes one block in place with 2 channels and the vectors' length. Null queues send and
// collect no MIDI.
void perform(t_object *w, Stereo &s, t_lockfreequeue *in = nullptr, t_lockfreequeue *out = nullptr) {
    call<void>(w, "perform", s.ch, t_atom_long(2), static_cast<t_atom_long>(s.l.size()), in, out);
}

class PluginWrapper : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        // Skips when the bundle for this format was not built.
        if (!fs::exists(bundle(GetParam()))) GTEST_SKIP() << "no " << bundle(GetParam());
        owner = static_cast<Owner *>(object_alloc(owner_class()));
        owner->changes = &changes;
        w = new_wrapper(GetParam(), bundle(GetParam()), &owner->ob);
        ASSERT_NE(w, nullptr);
        // Prepares the plug-in for 44100 Hz and 64-sample blocks before any perform, matching
        // Stereo's default length of 64.
        call<void>(w, "setsamplerateandvectorsize", t_atom_long(44100), t_atom_long(64));
    }
    void TearDown() override {
        if (w) object_free(w);
        if (owner) object_free(owner);
    }
    std::vector<std::pair<int, float>> changes;
    Owner *owner = nullptr;
    t_object *w = nullptr;
};

TEST_P(PluginWrapper, ParametersByNameAndGainOnTheSignal) {
    EXPECT_EQ(object_attr_getlong(w, S("parametercount")), 1);
    EXPECT_EQ(call<t_atom_long>(w, "getparameterindex", S("Gain")), 0);
    EXPECT_EQ(call<t_atom_long>(w, "getparameterindex", S("gain")), -1) << "names match with their case";
    const char *name = nullptr;
    call<void>(w, "getparametername", t_atom_long(0), &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Gain");
    call<void>(w, "getparametername", t_atom_long(7), &name);
    EXPECT_EQ(name, nullptr) << "an index past the parameters";
    const char *plugin = nullptr;
    call<void>(w, "getpluginname", &plugin);
    EXPECT_STREQ(plugin, "KivoTestGain");

    Stereo s(0.25f);
    perform(w, s);
    // 0.25 in at the default gain of 2 gives 0.5 out.
    EXPECT_FLOAT_EQ(s.l[0], 0.5f);
    EXPECT_FLOAT_EQ(s.r[63], 0.5f);

    call<void>(w, "setparameter", t_atom_long(0), 0.125); // normalised: gain 0.5
    double value = -1;
    call<void>(w, "getparameter", t_atom_long(0), &value);
    // getparameter reads back the normalised value, not the gain.
    EXPECT_NEAR(value, 0.125, 1e-6);
    Stereo t(0.25f);
    perform(w, t);
    // Normalised 0.125 over the range 0–4 is gain 0.5, so 0.25 in gives 0.125 out.
    EXPECT_FLOAT_EQ(t.l[10], 0.125f);
    EXPECT_FLOAT_EQ(t.r[10], 0.125f);
    ASSERT_FALSE(changes.empty()) << "the owner hears of the change";
    EXPECT_EQ(changes.back().first, 0);
    EXPECT_NEAR(changes.back().second, 0.125f, 1e-6);
}

TEST_P(PluginWrapper, MidiComesBackAsFourByteEvents) {
    // Input and output queues for the four-byte t_pluginwrapper_midievent records.
    t_lockfreequeue *in = lockfreequeue_new(16, 4), *out = lockfreequeue_new(16, 4);
    const t_pluginwrapper_midievent sent[] = {{0x90, 0x3C, 0x64, 0}, {0xC0, 0x05, 0x7F, 0}};
    // A push returns 0 when the event was queued.
    for (const auto &e : sent) ASSERT_EQ(lockfreequeue_push(in, &e), 0);
    Stereo s(0.f);
    perform(w, s, in, out);
    std::vector<std::vector<int>> back;
    t_pluginwrapper_midievent e;
    while (lockfreequeue_pop(out, &e) == 0) back.push_back({e.status, e.data1, e.data2, e.zero});
    t_pluginwrapper_midievent left;
    EXPECT_EQ(lockfreequeue_pop(in, &left), 1) << "the input queue is drained";
    // The program change went in as two bytes (its third, 0x7F, dropped):
    // it comes back with a zero there.
    const std::vector<int> note{0x90, 0x3C, 0x64, 0}, program{0xC0, 0x05, 0, 0};
    EXPECT_NE(std::find(back.begin(), back.end(), note), back.end());
    // The program change round trip is checked for LV2 only; the note is checked for both formats.
    if (std::string(GetParam()) == "LV2")
        EXPECT_NE(std::find(back.begin(), back.end(), program), back.end());
    // Each queue is released with lockfreequeue_free and its block then with sysmem_freeptr.
    lockfreequeue_free(in);
    lockfreequeue_free(out);
    sysmem_freeptr(in);
    sysmem_freeptr(out);
}

TEST_P(PluginWrapper, StateAsTextAndAsFileRestoresTheGain) {
    call<void>(w, "setparameter", t_atom_long(0), 0.125);
    Stereo once(0.f); // the change reaches an LV2 plug-in as it processes
    perform(w, once);
    t_atom_long length = 0;
    char *text = nullptr;
    // With argument 1, fills length and a text that the caller frees with sysmem_freeptr. The text
    // is copied into blob before it is freed.
    call<void>(w, "getpresetblobbase64", t_atom_long(1), &length, &text);
    ASSERT_GT(length, 0);
    ASSERT_NE(text, nullptr);
    // No NUL byte within length, so blob.c_str() later passes the whole text.
    EXPECT_EQ(std::memchr(text, 0, static_cast<size_t>(length)), nullptr);
    const std::string blob(text, static_cast<size_t>(length));
    sysmem_freeptr(text);

    // Processes a block of ones and returns the first left sample, which equals the current gain.
    auto gain_of = [](t_object *x) {
        Stereo s(1.f);
        perform(x, s);
        return s.l[0];
    };
    t_object *fresh = new_wrapper(GetParam(), bundle(GetParam()));
    ASSERT_NE(fresh, nullptr);
    call<void>(fresh, "setsamplerateandvectorsize", t_atom_long(44100), t_atom_long(64));
    // A fresh wrapper starts at the default gain of 2.
    EXPECT_FLOAT_EQ(gain_of(fresh), 2.f);
    // Bad text changes nothing.
    for (const char *bad : {"", "!!!not base64\x01", "zzzz"}) {
        call<void>(fresh, "setpresetblobbase64", t_atom_long(1), bad);
        EXPECT_FLOAT_EQ(gain_of(fresh), 2.f) << bad;
    }
    call<void>(fresh, "setpresetblobbase64", t_atom_long(1), blob.c_str());
    EXPECT_FLOAT_EQ(gain_of(fresh), 0.5f);

    // As a file (the whole state: a VST3 plug-in has no state of a program
    // alone), saved from `w` and loaded into another fresh one.
    const fs::path dir = fs::temp_directory_path() / ("kvt_pw_" + std::to_string(getpid()) + GetParam());
    fs::create_directories(dir);
    short path = 0;
    char leaf[KIVO_PATH_MAX] = "";
    // Turns the folder into a path id. savepresetfile and loadpresetfile take a leaf name, that
    // path id and 1.
    ASSERT_EQ(path_frompathname(dir.c_str(), &path, leaf), 0);
    call<void>(w, "savepresetfile", "gain.preset", path, t_atom_long(1));
    ASSERT_TRUE(fs::exists(dir / "gain.preset"));
    EXPECT_GT(fs::file_size(dir / "gain.preset"), 0u);
    t_object *other = new_wrapper(GetParam(), bundle(GetParam()));
    ASSERT_NE(other, nullptr);
    call<void>(other, "setsamplerateandvectorsize", t_atom_long(44100), t_atom_long(64));
    // A truncated copy and a missing file change nothing.
    {
        const auto size = fs::file_size(dir / "gain.preset");
        fs::copy_file(dir / "gain.preset", dir / "cut.preset");
        // A copy cut to half the saved size.
        fs::resize_file(dir / "cut.preset", size / 2);
    }
    call<void>(other, "loadpresetfile", "cut.preset", path, t_atom_long(1));
    call<void>(other, "loadpresetfile", "missing.preset", path, t_atom_long(1));
    EXPECT_FLOAT_EQ(gain_of(other), 2.f);
    call<void>(other, "loadpresetfile", "gain.preset", path, t_atom_long(1));
    EXPECT_FLOAT_EQ(gain_of(other), 0.5f);

    // Fills types, exts and count with values that show whether the call wrote them; count goes
    // from -1 to 0.
    t_fourcc types[2] = {7, 7};
    t_symbol *exts[2] = {nullptr, nullptr};
    short count = -1;
    call<void>(w, "presetfiletypes", types, exts, &count);
    EXPECT_EQ(count, 0) << "no format here has preset file types";
    object_free(fresh);
    object_free(other);
    fs::remove_all(dir);
}

TEST_P(PluginWrapper, AnswersOfAWrapperWithoutWindowOrIdTable) {
    // A non-null sentinel, so that a written null can be seen.
    t_hashtab *tab = reinterpret_cast<t_hashtab *>(1);
    call<void>(w, "getidtab", &tab);
    EXPECT_EQ(tab, nullptr);
    EXPECT_EQ(object_attr_getlong(w, S("uniqueid")), 0);
    // With no other title, the title attribute is the bundle path.
    EXPECT_EQ(object_attr_getsym(w, S("title")), S(bundle(GetParam()).c_str()));
    EXPECT_EQ(object_attr_getlong(w, S("numinputs")), 2);
    EXPECT_EQ(object_attr_getlong(w, S("numoutputs")), 2);
    EXPECT_EQ(object_attr_getlong(w, S("presetcount")), 0);
    double rect[4] = {-1, -1, -1, -1};
    // The call returns the number of values read, 4.
    EXPECT_EQ(object_attr_getdouble_array(w, S("windowrect"), 4, rect), 4);
    EXPECT_EQ(std::vector<double>(rect, rect + 4), (std::vector<double>{0, 0, 500, 200}));
    // Another sentinel; getpresetname with no presets writes null over it.
    const char *none = "x";
    call<void>(w, "getpresetname", t_atom_long(0), &none);
    EXPECT_EQ(none, nullptr);

    // An id that matches nothing picks the first (here the only) plug-in.
    t_object *first = new_wrapper(GetParam(), bundle(GetParam()), nullptr, "", 12345);
    ASSERT_NE(first, nullptr);
    const char *plugin = nullptr;
    call<void>(first, "getpluginname", &plugin);
    EXPECT_STREQ(plugin, "KivoTestGain");
    object_free(first);

    // The format's name matches in any case.
    std::string lower = GetParam();
    // Lowercases the format, giving "lv2" or "vst3".
    for (auto &ch : lower) ch = static_cast<char>(std::tolower(ch));
    t_object *cased = new_wrapper(lower.c_str(), bundle(GetParam()));
    EXPECT_NE(cased, nullptr);
    if (cased) object_free(cased);
}

TEST_P(PluginWrapper, AfterReleaseEveryMethodIsHarmless) {
    // After jpluginwrapper_release the wrapper object still exists, and each query below answers
    // with an empty value.
    jpluginwrapper_release(w);
    Stereo s(0.25f);
    // The signal passes through unchanged: 0.25 in stays 0.25.
    perform(w, s);
    EXPECT_FLOAT_EQ(s.l[0], 0.25f) << "nothing processes the signal";
    double value = 5;
    call<void>(w, "getparameter", t_atom_long(0), &value);
    // getparameter writes 0 over the 5.
    EXPECT_EQ(value, 0);
    const char *name = "x";
    call<void>(w, "getparametername", t_atom_long(0), &name);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(call<t_atom_long>(w, "getparameterindex", S("Gain")), -1);
    EXPECT_EQ(object_attr_getlong(w, S("numinputs")), 0);
    EXPECT_EQ(object_attr_getlong(w, S("acceptsmidi")), 0);
    call<void>(w, "setparameter", t_atom_long(0), 0.5);
    // setparameter and openeditor are called only to show they return without effect.
    call<void>(w, "openeditor", t_atom_long(1), t_atom_long(0), t_atom_long(0));
    EXPECT_EQ(call<void *>(w, "geteditor"), nullptr);
}

// An editor view shows the processor: a view that outlives its wrapper is
// emptied first rather than left pointing at a freed plug-in, and a view
// freed first is forgotten by the wrapper.
TEST_P(PluginWrapper, EditorViewsGoEmptyWithTheirWrapper) {
    // Returns the view's patchercomponent, which is null once the view has been emptied.
    auto component = [](t_object *v) {
        void *c = nullptr;
        call<void>(v, "patchercomponent", &c);
        return c;
    };
    // Two views taken from the same wrapper.
    auto *early = static_cast<t_object *>(call<void *>(w, "geteditor"));
    auto *late = static_cast<t_object *>(call<void *>(w, "geteditor"));
    ASSERT_TRUE(early && late);
    EXPECT_NE(component(late), nullptr);
    // The early view is freed before the wrapper, and the late one after it. w is set to null so
    // TearDown does not free it a second time.
    object_free(early);
    object_free(w);
    w = nullptr;
    EXPECT_EQ(component(late), nullptr);
    object_free(late);
}

// Runs each PluginWrapper test once per format; GetParam returns "LV2" or "VST3".
INSTANTIATE_TEST_SUITE_P(Formats, PluginWrapper, ::testing::Values("LV2", "VST3"));

TEST(PluginWrapperErrors, BadFormatsAndFilesPostTheirErrorAndMakeNothing) {
    const fs::path dir = fs::temp_directory_path() / ("kvt_pwbad_" + std::to_string(getpid()));
    // Builds bad inputs: an empty LV2 folder, a VST3 folder whose library file holds arbitrary
    // bytes, and a flat file of bytes named like a VST3 bundle.
    fs::create_directories(dir / "Empty.lv2");
    fs::create_directories(dir / "Broken.vst3/Contents/x86_64-linux");
    {
        std::ofstream junk(dir / "Broken.vst3/Contents/x86_64-linux/Broken.so", std::ios::binary);
        for (int i = 0; i < 4096; ++i) junk.put(static_cast<char>((i * 7919) & 0xFF));
        std::ofstream bytes(dir / "random.vst3", std::ios::binary);
        for (int i = 0; i < 512; ++i) bytes.put(static_cast<char>((i * 131) & 0xFF));
    }
    const std::string missing = (dir / "nothere.vst3").string();
    const std::string empty = (dir / "Empty.lv2").string(), broken = (dir / "Broken.vst3").string(),
                      random = (dir / "random.vst3").string();
    // Each case gives a format, a file and the exact error text that must be among the posts.
    const struct {
        const char *format;
        std::string file;
        std::string error;
    } cases[] = {
        {"AudioUnit", bundle("VST3"), "AudioUnit: not a valid plug-in format"},
        {"VST", bundle("VST3"), "VST: not a valid plug-in format"},
        {"VST3", missing, missing + ": plugin file not found"},
        {"LV2", empty, empty + ": no format LV2 exists"},
        {"VST3", broken, broken + ": no format VST3 exists"},
        {"VST3", random, random + ": no format VST3 exists"},
        {"LV2", random, random + ": no format LV2 exists"},
    };
    for (const auto &c : cases) {
        // A fresh PostCapture for each case, scoped to that case.
        PostCapture posts;
        t_object *x = new_wrapper(c.format, c.file);
        EXPECT_EQ(x, nullptr) << c.format << " " << c.file;
        if (x) object_free(x);
        const auto errors = posts.texts(POST_KIND_ERROR);
        // On failure, prints the expected text and the last error actually posted.
        EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end())
            << c.error << "; got " << (errors.empty() ? std::string("nothing") : errors.back());
    }
    fs::remove_all(dir);
}

// ---- devices

struct IoLog {
    // Guards the fields, because io_callback runs while the test thread reads them.
    std::mutex lock;
    int calls = 0, nin = -1, nout = -1, n = -1;
};

// Set by each device test before start and cleared at its end. io_callback dereferences it without
// a check, so it must point at a live log while a device runs.
IoLog *g_io = nullptr;

// Counts calls and keeps the input and output channel counts and block length of the latest one.
void io_callback(t_object *, const float *const *, int nin, float *const *, int nout, int n) {
    std::lock_guard<std::mutex> guard(g_io->lock);
    ++g_io->calls;
    g_io->nin = nin;
    g_io->nout = nout;
    g_io->n = n;
}

// A device wrapper is made from two atoms: a null owner object and the device type name.
t_object *new_device(const char *type) {
    t_atom av[2] = {O(nullptr), Y(type)};
    return static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jaudiowrapper"), 2, av));
}

// Copies the names into strings and frees the array with sysmem_freeptr; the symbols themselves
// are left alone.
std::vector<std::string> names_of(t_symbol **names, long count) {
    std::vector<std::string> out;
    for (long i = 0; i < count; ++i) out.push_back(names[i]->name);
    sysmem_freeptr(names);
    return out;
}

TEST(AudioDeviceWrapper, TypesListDummyLastAndUnknownNamesMakeNothing) {
    t_atom none = O(nullptr);
    // Made with a single null object atom.
    t_object *list = static_cast<t_object *>(object_new_typed(gensym("nobox"), gensym("jaw_typelist"), 1, &none));
    ASSERT_NE(list, nullptr);
    t_symbol **types = nullptr;
    long count = 0;
    call<void>(list, "gettypes", &types, &count);
    ASSERT_GT(count, 0);
    // Of the device types listed, Dummy is the last.
    EXPECT_STREQ(types[count - 1]->name, "Dummy");
    object_free(list);

    PostCapture posts;
    EXPECT_EQ(new_device("zqnotype"), nullptr);
    // Exactly one error is posted for the unknown type.
    EXPECT_EQ(posts.texts(POST_KIND_ERROR), std::vector<std::string>{"unknown audio device type zqnotype"});
    // The empty name picks the first type, whatever it finds of its devices.
    t_object *first = new_device("");
    ASSERT_NE(first, nullptr);
    object_free(first);
}

TEST(AudioDeviceWrapper, DummyDevicesRatesNamesAndIndexes) {
    t_object *d = new_device("Dummy");
    ASSERT_NE(d, nullptr);
    t_atom_long index = 9;
    // A sentinel of 9; it reads 0 before any device is created.
    call<void>(d, "getcurrentinputdeviceindex", &index);
    EXPECT_EQ(index, 0) << "no device named yet";
    t_symbol **names = nullptr;
    long count = 0;
    // Argument 1 selects the list the ALSA test below treats as outputs.
    call<void>(d, "getdevicenames", t_atom_long(1), &names, &count);
    EXPECT_EQ(names_of(names, count), (std::vector<std::string>{"Dummy", "Dummy 48k"}));
    double rate = 0;
    call<void>(d, "getdefaultsamplerate", &rate);
    EXPECT_EQ(rate, 44100);
    t_atom_long channels = 0;
    call<void>(d, "getnumoutputchannels", &channels);
    EXPECT_EQ(channels, 2);
    call<void>(d, "getinputchannelnames", &names, &count);
    EXPECT_EQ(names_of(names, count), (std::vector<std::string>{"Input 1", "Input 2"}));
    t_atom_long *sizes = nullptr;
    call<void>(d, "getvectorsizes", &sizes, &count);
    // Four vector sizes, from 64 first to 512 last.
    ASSERT_EQ(count, 4);
    EXPECT_EQ(sizes[0], 64);
    EXPECT_EQ(sizes[3], 512);
    sysmem_freeptr(sizes);

    // Both names are "Dummy 48k", the second entry in the list, so the output index becomes 1 and
    // the default rate 48000.
    call<void>(d, "createdevice", S("Dummy 48k"), S("Dummy 48k"));
    call<void>(d, "getdefaultsamplerate", &rate);
    EXPECT_EQ(rate, 48000);
    call<void>(d, "getcurrentoutputdeviceindex", &index);
    EXPECT_EQ(index, 1);
    double *rates = nullptr;
    call<void>(d, "getsamplerates", &rates, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(rates[1], 96000);
    sysmem_freeptr(rates);

    // A name no device has: no device, and the queries leave their answers.
    call<void>(d, "createdevice", S("zqnodevice"), S("zqnodevice"));
    rate = 123;
    call<void>(d, "getdefaultsamplerate", &rate);
    EXPECT_EQ(rate, 123);
    call<void>(d, "start"); // nothing to start
    object_free(d);
}

TEST(AudioDeviceWrapper, DummyRunsAtTheBlockRateAndReopensAtANewRate) {
    IoLog log;
    g_io = &log;
    t_object *d = new_device("Dummy");
    ASSERT_NE(d, nullptr);
    call<void>(d, "createdevice", S("Dummy 48k"), S("Dummy 48k"));
    // The callback is set before start.
    call<void>(d, "setiocallback", &io_callback);
    call<void>(d, "setsamplerate", t_atom_long(48000));
    call<void>(d, "setvectorsize", t_atom_long(256));
    call<void>(d, "start");
    auto calls = [&] {
        std::lock_guard<std::mutex> guard(log.lock);
        return log.calls;
    };
    // Waits until at least three blocks have run, so the logged counts come from a real block.
    ASSERT_TRUE(eventually([&] { return calls() >= 3; }));
    {
        std::lock_guard<std::mutex> guard(log.lock);
        EXPECT_EQ(log.nin, 2);
        EXPECT_EQ(log.nout, 2);
        EXPECT_EQ(log.n, 256);
    }
    // Blocks in 300 ms. The clock is never ahead of real time, so a count
    // above what the old rate allows shows the new rate (a busy machine
    // can only make counts smaller).
    auto blocks_in_300ms = [&] {
        const int from = calls();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return calls() - from;
    };
    // 48000 / 256 = 187.5 blocks a second, so 300 ms allows at most 56.25. The test accepts up to
    // 58 and needs at least 10.
    const int slow = blocks_in_300ms(); // 187.5 a second: at most 57
    EXPECT_LE(slow, 58);
    EXPECT_GE(slow, 10);
    call<void>(d, "setsamplerate", t_atom_long(48000)); // the same: nothing happens
    call<void>(d, "setsamplerate", t_atom_long(96000)); // playing: reopened and restarted
    // 96000 / 256 = 375 blocks a second, so 300 ms allows at most 112.5. Any count above 60 could
    // not happen at the old rate.
    const int fast = blocks_in_300ms(); // 375 a second: at most 113
    EXPECT_LE(fast, 115);
    EXPECT_GT(fast, 60) << "it plays on, at the new rate";

    call<void>(d, "stop");
    const int stopped = calls();
    // No block may arrive in the 30 ms after stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(calls(), stopped);
    object_free(d);
    // Cleared so that no later test's callback touches this log, which is about to go out of
    // scope.
    g_io = nullptr;
}

TEST(AudioDeviceWrapper, AlsaDevicesPlay) {
    // Skips where the machine has no sound devices.
    if (!fs::exists("/dev/snd")) GTEST_SKIP() << "no /dev/snd here: ALSA devices cannot be tested";
    IoLog log;
    g_io = &log;
    t_object *d = new_device("ALSA");
    ASSERT_NE(d, nullptr);
    t_symbol **names = nullptr;
    long count = 0;
    call<void>(d, "getdevicenames", t_atom_long(1), &names, &count);
    const auto outputs = names_of(names, count);
    if (outputs.empty()) {
        // The device is freed before skipping, because GTEST_SKIP returns from the test.
        object_free(d);
        GTEST_SKIP() << "ALSA lists no output device";
    }
    call<void>(d, "setiocallback", &io_callback);
    call<void>(d, "start");
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(log.lock);
        return log.calls > 2;
    }));
    call<void>(d, "stop");
    object_free(d);
    g_io = nullptr;
}

} // namespace
