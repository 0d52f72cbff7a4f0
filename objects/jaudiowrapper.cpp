/*
 * "jaw_typelist" and "jaudiowrapper": the audio engine's view of the audio
 * devices, over the UI library's device types (ALSA here, and "Dummy", a
 * stand-in sound card listed last when KIVO_AUDIO_DUMMY=1).
 *
 * Invariants:
 * - The device types and their interned names are made once and live until
 *   the process ends; s_types[i] is named s_names[i].
 * - A wrapper's callback object is a listener of its type from creation to
 *   freeing; the device, when there is one, belongs to the wrapper.
 *
 * Device states:  closed ──"start"──▶ open+playing ──"stop"──▶ open
 *   "start" on an open device starts it again; a new rate or size reopens
 *   an open device (stop, close, open, start when it was playing).
 *
 * Threads: the I/O callback runs on the device's thread, the hardware
 * callback on whichever thread the type reports from; every method on the
 * engine's thread. No lock of our own, as the engine expects.
 */
#include <juce_audio_devices/juce_audio_devices.h>

#include <cstring>
#include <mutex>

#include "kernel/obex_internal.h"
#include "objects/audiowrappers_internal.h"
#include "platform/audiodummy.h"

namespace {

// Gives the audio engine access to the platform's audio device types through two classes:
// "jaw_typelist" reports the type names, and "jaudiowrapper" wraps one type and one device and
// answers the engine's query and control calls. The types are built under a once flag at the first
// list or wrapper. A wrapper picks its type by name, makes that type's default device, and
// registers a WrapperCallback that forwards audio blocks and device-list changes to function
// pointers the engine installs with setiocallback and sethardwarecallback. A device is opened only
// at start, with all its channels and the wrapper's stored rate and size, and is reopened when
// those change. Dummy devices are driven by a clock from platform code rather than by hardware.
template <typename F> method as_method(F f) { return reinterpret_cast<method>(f); }

using t_iocallback = void (*)(t_object *owner, const float *const *in, int nin, float *const *out, int nout,
                              int n);
using t_hwcallback = void (*)(t_object *owner);

// ---- the Dummy type: two stand-in cards timed by platform/'s clock.

struct DummyCard {
    // The device name, which is also the name createDevice matches.
    const char *name;
    // Rates the card offers. The first entry is the fallback when 44100 is missing.
    juce::Array<double> rates;
};

// A function-local static built on the first call and never rebuilt, so a DummyDevice can keep a
// reference to its card.
const std::vector<DummyCard> &dummy_cards() {
    static const std::vector<DummyCard> cards{{"Dummy", {32000.0, 44100.0, 48000.0}},
                                              {"Dummy 48k", {48000.0, 96000.0}}};
    return cards;
}

// A device with two inputs and two outputs. Its callback runs from the audiodummy clock, and its
// inputs always deliver silence.
class DummyDevice final : public juce::AudioIODevice {
public:
    // Keeps a reference into dummy_cards(), which lives until the process ends.
    DummyDevice(const DummyCard &c) : AudioIODevice(c.name, "Dummy"), card(c) {}
    // Closing stops the clock before the members are destroyed.
    ~DummyDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return {"Output 1", "Output 2"}; }
    juce::StringArray getInputChannelNames() override { return {"Input 1", "Input 2"}; }
    juce::Array<double> getAvailableSampleRates() override { return card.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return {64, 128, 256, 512}; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open(const juce::BigInteger &inputs, const juce::BigInteger &outputs, double rate,
                      int size) override {
        // Opening again first closes, which stops any running clock.
        close();
        // A rate the card lacks falls back to 44100 if listed, else to the card's first rate.
        // Asking "Dummy" for 22050 gives 44100, and asking "Dummy 48k" for 44100 gives 48000
        // (indexOf gives -1, raised to 0).
        rate_ = card.rates.contains(rate) ? rate : card.rates[std::max(0, card.rates.indexOf(44100.0))];
        // Sizes other than 64, 128, 256 and 512, including 0, become 256.
        size_ = getAvailableBufferSizes().contains(size) ? size : getDefaultBufferSize();
        ins = inputs;
        outs = outputs;
        // Only channels 0 and 1 can be active, because bits from 2 up past the highest set bit are
        // cleared. Asking for outputs 0 to 3 leaves 0 and 1. An empty mask stays empty.
        ins.setRange(2, ins.getHighestBit() + 1, false);
        outs.setRange(2, outs.getHighestBit() + 1, false);
        // Buffers sized here: the clock's thread allocates nothing.
        inbuf.setSize(2, size_);
        outbuf.setSize(2, size_);
        // inbuf is never written after this clear, so every tick hands the callback silent input.
        inbuf.clear();
        isopen = true;
        return {};
    }
    void close() override {
        stop();
        isopen = false;
    }
    bool isOpen() override { return isopen; }
    void start(juce::AudioIODeviceCallback *cb) override {
        // Ignored when closed or given no callback. A restart stops the old clock, telling the old
        // callback it stopped, before announcing the start to the new one.
        if (!isopen || !cb) return;
        stop();
        cb->audioDeviceAboutToStart(this);
        callback = cb;
        // Hands tick and this device to the clock, using the rate and size chosen at open.
        clock = audiodummy_start(rate_, size_, &DummyDevice::tick, this);
    }
    void stop() override {
        // Without a running clock, stop does nothing and audioDeviceStopped is not sent.
        if (!clock) return;
        audiodummy_stop(clock);
        clock = nullptr;
        // The callback pointer is cleared before the stop notice goes out.
        auto *cb = callback;
        callback = nullptr;
        if (cb) cb->audioDeviceStopped();
    }
    // The device counts as playing exactly while a clock is running.
    bool isPlaying() override { return clock != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outs; }
    juce::BigInteger getActiveInputChannels() const override { return ins; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    // Passes the number of active channels, which can be 0, 1 or 2, while both pointer arrays
    // always hold two entries. The block length is the size chosen at open.
    static void tick(void *context) {
        auto *d = static_cast<DummyDevice *>(context);
        const float *in[2] = {d->inbuf.getReadPointer(0), d->inbuf.getReadPointer(1)};
        float *out[2] = {d->outbuf.getWritePointer(0), d->outbuf.getWritePointer(1)};
        const int nin = d->ins.countNumberOfSetBits(), nout = d->outs.countNumberOfSetBits();
        d->callback->audioDeviceIOCallbackWithContext(in, nin, out, nout, d->size_, {});
    }

    const DummyCard &card;
    juce::BigInteger ins, outs;
    juce::AudioBuffer<float> inbuf, outbuf;
    double rate_ = 0;
    int size_ = 0;
    bool isopen = false;
    juce::AudioIODeviceCallback *callback = nullptr;
    t_audiodummy *clock = nullptr;
};

// Lists the cards by name. Inputs and outputs share the same names and default index 0.
class DummyType final : public juce::AudioIODeviceType {
public:
    DummyType() : AudioIODeviceType("Dummy") {}
    // The card list is fixed, so scanning has nothing to do.
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override {
        juce::StringArray names;
        for (const auto &c : dummy_cards()) names.add(c.name);
        return names;
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice *d, bool) const override {
        // The device's position in the name list, or -1 for a null device or a name not listed.
        return d ? getDeviceNames(false).indexOf(d->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // A device is found by its output name, or by its input name when the output name is empty.
    juce::AudioIODevice *createDevice(const juce::String &output, const juce::String &input) override {
        const juce::String name = output.isNotEmpty() ? output : input;
        for (const auto &c : dummy_cards())
            if (name == c.name) return new DummyDevice(c);
        return nullptr;
    }
};

// ---- the process-wide types

// Made once; never deleted before the process ends (device types must
// outlive every device, and no device is freed after exit begins).
juce::OwnedArray<juce::AudioIODeviceType> *s_types = nullptr;
std::vector<t_symbol *> *s_names = nullptr;
t_class *s_typelist_class = nullptr;
t_class *s_wrapper_class = nullptr;
// s_once guards class creation. s_types_once guards jaudiowrapper_setup, which runs at the first
// object rather than at class creation.
std::once_flag s_once;
std::once_flag s_types_once;

// Made at the first list or wrapper, not at start-up: making the ALSA type
// opens the sound system, which a session without an audio engine never
// needs.
void jaudiowrapper_setup() {
    s_types = new juce::OwnedArray<juce::AudioIODeviceType>;
    s_names = new std::vector<t_symbol *>;
    // The types a device manager would make here (ALSA; JACK is not built),
    // without the manager itself, which would also start watching the MIDI
    // devices at every start of Kivo.
    if (auto *alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA()) s_types->add(alsa);
    // Dummy goes last, so an empty type name still selects ALSA when it exists.
    if (audiodummy_enabled()) s_types->add(new DummyType);
    // Names are interned in the same order as the types they name.
    for (auto *t : *s_types) s_names->push_back(gensym(t->getTypeName().toRawUTF8()));
}

struct WrapperCallback;

struct t_jaudiowrapper {
    t_object ob;
    // Passed back as the first argument to both engine callbacks.
    t_object *owner;
    juce::AudioIODeviceType *type;  // borrowed from s_types
    juce::AudioIODevice *device;    // owned, or null
    // Set by setiocallback and read at every audio block; null until set.
    t_iocallback iocallback;
    t_hwcallback hwcallback;
    WrapperCallback *callback;      // owned
    // Used at every open; zero until set. The Dummy device turns a zero rate into its fallback
    // rate and a zero size into 256.
    double samplerate;
    t_atom_long vectorsize;
    // Names given to createdevice; null until then, in which case current_index answers 0.
    t_symbol *inputname;
    t_symbol *outputname;
};

// Forwards audio blocks and device-list changes to the engine. It reads the function pointers at
// each call, so a new pointer takes effect with the next block.
struct WrapperCallback final : juce::AudioIODeviceCallback, juce::AudioIODeviceType::Listener {
    explicit WrapperCallback(t_jaudiowrapper *w) : x(w) {}
    void audioDeviceIOCallbackWithContext(const float *const *in, int nin, float *const *out, int nout, int n,
                                          const juce::AudioIODeviceCallbackContext &) override {
        // Runs on the device's thread. With no callback set, nothing is written to the outputs.
        if (auto fn = x->iocallback) fn(x->owner, in, nin, out, nout, n);
    }
    void audioDeviceAboutToStart(juce::AudioIODevice *) override {}
    void audioDeviceStopped() override {}
    // Sent by the type when its device list changes, and passed on to hwcallback on whatever
    // thread the type uses.
    void audioDeviceListChanged() override {
        if (auto fn = x->hwcallback) fn(x->owner);
    }
    // Back pointer. jaudiowrapper_free deletes this object, so it never outlives the wrapper.
    t_jaudiowrapper *x;
};

struct t_jaw_typelist {
    t_object ob;
};

// ---- "jaw_typelist"

void *typelist_new(t_symbol *, long, t_atom *) {
    // Makes sure the types exist before anything asks for them.
    std::call_once(s_types_once, jaudiowrapper_setup);
    return object_alloc(s_typelist_class);
}

// Returns the shared names array itself, which lives until the process ends. It is null when no
// type exists.
void typelist_gettypes(t_jaw_typelist *, t_symbol ***types, long *count) {
    if (types) *types = s_names->empty() ? nullptr : s_names->data();
    if (count) *count = static_cast<long>(s_names->size());
}

// ---- "jaudiowrapper"

template <typename T> T *new_array(size_t n) {
    // The block comes from sysmem_newptr for the receiver to free. At least one element is
    // allocated, so an empty list still gets a block.
    return reinterpret_cast<T *>(sysmem_newptr(static_cast<t_ptr_size>(std::max<size_t>(n, 1) * sizeof(T))));
}

// The count is set even when no array was asked for or the allocation failed.
void give_names(const juce::StringArray &names, t_symbol ***out, long *count) {
    if (out) {
        *out = new_array<t_symbol *>(static_cast<size_t>(names.size()));
        if (*out)
            for (int i = 0; i < names.size(); ++i) (*out)[i] = gensym(names[i].toRawUTF8());
    }
    if (count) *count = names.size();
}

void *jaudiowrapper_new(t_symbol *, long argc, t_atom *argv) {
    // The first argument is the owner, given as an object atom. The second is the type name; a
    // missing name means the empty name.
    t_object *owner = argc > 0 && argv && atom_gettype(argv) == AT_OBJ ? static_cast<t_object *>(atom_getobj(argv)) : nullptr;
    t_symbol *name = argc > 1 && argv && atom_gettype(argv + 1) == AT_SYM ? atom_getsym(argv + 1) : gensym("");
    std::call_once(s_types_once, jaudiowrapper_setup);
    juce::AudioIODeviceType *type = nullptr;
    if (!s_types->isEmpty()) {
        // An empty name picks the first type. Otherwise interned names are compared, so only an
        // exact match is accepted.
        if (name == gensym("")) type = s_types->getFirst();
        for (size_t i = 0; !type && i < s_names->size(); ++i)
            if ((*s_names)[i] == name) type = (*s_types)[static_cast<int>(i)];
    }
    if (!type) {
        // With no types at all, or no matching name, no wrapper is made.
        error("unknown audio device type %s", name->name);
        return nullptr;
    }
    auto *x = static_cast<t_jaudiowrapper *>(object_alloc(s_wrapper_class));
    if (!x) return nullptr;
    // Zeroes every field after the object header, so callbacks, names, rate and size start as null
    // or zero.
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_jaudiowrapper) - sizeof(t_object));
    x->owner = owner;
    x->type = type;
    // Scans before asking for names, since a type lists nothing until it has been scanned.
    type->scanForDevices();
    const juce::StringArray ins = type->getDeviceNames(true), outs = type->getDeviceNames(false);
    // The default input and output device names. An index the list lacks gives an empty string, so
    // the device may be made from the other name, or not at all. Every getter checks for a null
    // device.
    const juce::String in = ins[type->getDefaultDeviceIndex(true)], out = outs[type->getDefaultDeviceIndex(false)];
    x->device = type->createDevice(out, in);
    x->callback = new WrapperCallback(x);
    // Listens for device-list changes for the wrapper's whole life.
    type->addListener(x->callback);
    return x;
}

void jaudiowrapper_free(t_jaudiowrapper *x) {
    // The device is deleted before the callback it may still call.
    delete x->device;
    x->device = nullptr;
    if (x->callback) {
        x->type->removeListener(x->callback);
        delete x->callback;
        x->callback = nullptr;
    }
}

// Nothing is written without a device. The caller frees the array.
void jaw_getsamplerates(t_jaudiowrapper *x, double **rates, long *count) {
    if (!x->device) return;
    const auto r = x->device->getAvailableSampleRates();
    if (rates) {
        *rates = new_array<double>(static_cast<size_t>(r.size()));
        if (*rates) std::copy(r.begin(), r.end(), *rates);
    }
    if (count) *count = r.size();
}

void jaw_getvectorsizes(t_jaudiowrapper *x, t_atom_long **sizes, long *count) {
    if (!x->device) return;
    const auto s = x->device->getAvailableBufferSizes();
    if (sizes) {
        *sizes = new_array<t_atom_long>(static_cast<size_t>(s.size()));
        if (*sizes) std::copy(s.begin(), s.end(), *sizes);
    }
    if (count) *count = s.size();
}

// A which of 0 asks for input names; any other value asks for output names. The type is rescanned
// first.
void jaw_getdevicenames(t_jaudiowrapper *x, t_atom_long which, t_symbol ***names, long *count) {
    x->type->scanForDevices();
    give_names(x->type->getDeviceNames(which == 0), names, count);
}

void jaw_getnuminputchannels(t_jaudiowrapper *x, t_atom_long *n) {
    if (x->device && n) *n = x->device->getInputChannelNames().size();
}
void jaw_getnumoutputchannels(t_jaudiowrapper *x, t_atom_long *n) {
    if (x->device && n) *n = x->device->getOutputChannelNames().size();
}
void jaw_getinputchannelnames(t_jaudiowrapper *x, t_symbol ***names, long *count) {
    if (x->device) give_names(x->device->getInputChannelNames(), names, count);
}
void jaw_getoutputchannelnames(t_jaudiowrapper *x, t_symbol ***names, long *count) {
    if (x->device) give_names(x->device->getOutputChannelNames(), names, count);
}

// A which of 0 asks for the default input index.
t_atom_long jaw_getdefaultdeviceindex(t_jaudiowrapper *x, t_atom_long which, t_atom_long *index) {
    const t_atom_long i = x->type->getDefaultDeviceIndex(which == 0);
    if (index) *index = i;
    return i;
}

// The stored name's position among the type's current device names. The answer is 0 with no device
// or no stored name, or when the name is no longer listed, since indexOf gives -1 and that is
// raised to 0.
void current_index(t_jaudiowrapper *x, bool input, t_atom_long *index) {
    if (!index) return;
    *index = 0;
    t_symbol *name = input ? x->inputname : x->outputname;
    if (!x->device || !name) return;
    x->type->scanForDevices();
    *index = std::max(0, x->type->getDeviceNames(input).indexOf(juce::String::fromUTF8(name->name)));
}
void jaw_getcurrentinputdeviceindex(t_jaudiowrapper *x, t_atom_long *index) { current_index(x, true, index); }
void jaw_getcurrentoutputdeviceindex(t_jaudiowrapper *x, t_atom_long *index) { current_index(x, false, index); }

// Without a device there is nothing to ask: the out values stay as given.
void jaw_getdefaultvectorsize(t_jaudiowrapper *x, t_atom_long *size) {
    if (x->device && size) *size = x->device->getDefaultBufferSize();
}
// Prefers 44100, otherwise the first rate listed. A device offering 48000 and 96000 gives 48000.
void jaw_getdefaultsamplerate(t_jaudiowrapper *x, double *rate) {
    if (!x->device || !rate) return;
    const auto r = x->device->getAvailableSampleRates();
    if (r.isEmpty()) return;
    *rate = r.contains(44100.0) ? 44100.0 : r[0];
}

// Does nothing if the device is already open, so starting an open device keeps its rate and size.
// Every channel the device lists is enabled.
void open_device(t_jaudiowrapper *x) {
    juce::AudioIODevice *d = x->device;
    if (!d || d->isOpen()) return;
    juce::BigInteger ins, outs;
    const int nin = d->getInputChannelNames().size(), nout = d->getOutputChannelNames().size();
    if (nin > 0) ins.setRange(0, nin, true);
    if (nout > 0) outs.setRange(0, nout, true);
    d->open(ins, outs, x->samplerate, static_cast<int>(x->vectorsize));
}

// Applies a new rate or size only to an open device. A closed device picks them up at the next
// start.
void reopen_device(t_jaudiowrapper *x) {
    juce::AudioIODevice *d = x->device;
    if (!d || !d->isOpen()) return;
    // The playing state is read before stopping, so an open but stopped device stays stopped after
    // reopening.
    const bool playing = d->isPlaying();
    if (playing) d->stop();
    d->close();
    open_device(x);
    if (playing) d->start(x->callback);
}

void jaw_setsamplerate(t_jaudiowrapper *x, t_atom_long rate) {
    // Setting the same value again reopens nothing.
    if (static_cast<double>(rate) == x->samplerate) return;
    x->samplerate = static_cast<double>(rate);
    reopen_device(x);
}
void jaw_setvectorsize(t_jaudiowrapper *x, t_atom_long size) {
    if (size == x->vectorsize) return;
    x->vectorsize = size;
    reopen_device(x);
}

void jaw_createdevice(t_jaudiowrapper *x, t_symbol *input, t_symbol *output) {
    // Replaces the device even when the names are unchanged. The old device is deleted first, and
    // the new one stays closed until start. A null name becomes the empty symbol.
    delete x->device;
    x->device = nullptr;
    if (!input) input = gensym("");
    if (!output) output = gensym("");
    cpost("jaudiowrapper_createdevice %s %s\n", input->name, output->name);
    x->inputname = input;
    x->outputname = output;
    // The output name comes first, as createDevice expects.
    x->device = x->type->createDevice(juce::String::fromUTF8(output->name), juce::String::fromUTF8(input->name));
}

// WrapperCallback reads these pointers at each block or list change.
void jaw_setiocallback(t_jaudiowrapper *x, t_iocallback fn) { x->iocallback = fn; }
void jaw_sethardwarecallback(t_jaudiowrapper *x, t_hwcallback fn) { x->hwcallback = fn; }

void jaw_start(t_jaudiowrapper *x) {
    if (!x->device) return;
    // Opens the device with the stored rate and size if it is closed, then starts it. An already
    // playing device is started again.
    open_device(x);
    x->device->start(x->callback);
}
void jaw_stop(t_jaudiowrapper *x) {
    if (x->device) x->device->stop();
}

} // namespace

extern "C" void jaudiowrapper_initclass(void) {
    // Class creation runs at most once, however many times this is called.
    std::call_once(s_once, [] {
        t_class *t = class_new("jaw_typelist", as_method(typelist_new), nullptr, sizeof(t_jaw_typelist), nullptr,
                               AT_GIMME, 0);
        class_addmethod(t, as_method(typelist_gettypes), "gettypes", AT_CANT, 0);
        class_register(gensym("nobox"), t);
        s_typelist_class = t;

        t_class *c = class_new("jaudiowrapper", as_method(jaudiowrapper_new), as_method(jaudiowrapper_free),
                               sizeof(t_jaudiowrapper), nullptr, AT_GIMME, 0);
        // All wrapper methods are registered as AT_CANT, so the engine calls them by name with C
        // arguments.
        const struct {
            const char *name;
            method fn;
        } words[] = {
            {"getsamplerates", as_method(jaw_getsamplerates)},
            {"getvectorsizes", as_method(jaw_getvectorsizes)},
            {"getdevicenames", as_method(jaw_getdevicenames)},
            {"getnuminputchannels", as_method(jaw_getnuminputchannels)},
            {"getnumoutputchannels", as_method(jaw_getnumoutputchannels)},
            {"getinputchannelnames", as_method(jaw_getinputchannelnames)},
            {"getoutputchannelnames", as_method(jaw_getoutputchannelnames)},
            {"getdefaultdeviceindex", as_method(jaw_getdefaultdeviceindex)},
            {"getcurrentinputdeviceindex", as_method(jaw_getcurrentinputdeviceindex)},
            {"getcurrentoutputdeviceindex", as_method(jaw_getcurrentoutputdeviceindex)},
            {"getdefaultvectorsize", as_method(jaw_getdefaultvectorsize)},
            {"getdefaultsamplerate", as_method(jaw_getdefaultsamplerate)},
            {"setsamplerate", as_method(jaw_setsamplerate)},
            {"setvectorsize", as_method(jaw_setvectorsize)},
            {"createdevice", as_method(jaw_createdevice)},
            {"setiocallback", as_method(jaw_setiocallback)},
            {"sethardwarecallback", as_method(jaw_sethardwarecallback)},
            {"start", as_method(jaw_start)},
            {"stop", as_method(jaw_stop)},
        };
        for (const auto &w : words) class_addmethod(c, w.fn, w.name, AT_CANT, 0);
        class_register(gensym("nobox"), c);
        s_wrapper_class = c;
    });
}
