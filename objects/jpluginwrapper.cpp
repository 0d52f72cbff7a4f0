/*
 * "jpluginwrapper": one VST3 or LV2 plug-in hosted for the audio engine
 * through the UI library's plug-in hosting, and "jpluginwrapper_editorview",
 * a scrollable generic editor of one.
 *
 * Invariants:
 * - A wrapper exists only with an instantiated plug-in; `processor` goes
 *   null exactly once, when freeing begins, and is never set again.
 * - `busy` is raised by "perform" before it reads `processor` and lowered
 *   after its last use of it, both sequentially consistent; freeing clears
 *   `processor` first and then waits for `busy` to fall. So either freeing
 *   sees busy and waits, or "perform" reads null: the processor is never
 *   deleted inside processBlock.
 * - `midi` is sized when the engine sets the vector size: "perform" adds
 *   events into capacity it already has and allocates nothing.
 * - `window` and `editor` are both set (editor window open) or both null.
 *
 * Threads: "perform" on the engine's audio thread; the window methods on
 * the main thread; every other method on the engine's thread. Parameter
 * changes reach the owner on the thread the plug-in reports them on.
 */
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kernel/obex_internal.h"
#include "objects/audiowrappers_internal.h"
#include "prefs/translation.h"

namespace {

// Casts any function pointer to the kernel's generic method type so that it can be registered by
// name; the arguments the kernel passes must match the function's own parameter list.
template <typename F> method as_method(F f) { return reinterpret_cast<method>(f); }

// Preset file information of a format, known for "VST" and "AudioUnit",
// neither of which a format here is named: the table stays empty.
struct t_presetformatinfo {
    // When nonzero, "presetfiletypes" reports a second file type and extension, those of a bank.
    char hasbank;
    char flags[2];
    t_symbol *bankext;
    t_symbol *presetext;
    // The file types given to path_createsysfile by "savepresetfile", chosen by whether a bank or
    // a single program is saved.
    uint32_t banktype;
    uint32_t presettype;
};

class WrapperInterface;
class PluginWindow;
struct t_jpluginwrapper_editorview;

// One hosted plug-in instance with its window, views and MIDI buffer; made by wrap and torn down
// by release and then jpluginwrapper_free.
struct t_jpluginwrapper {
    t_object ob;
    // The key used to find preset file information; empty for instances handed in through
    // jpluginwrapper_adopt.
    t_symbol *formatname;
    // Null for adopted instances, which arrive without a format.
    juce::AudioPluginFormat *format;                 // borrowed from the format manager
    t_object *owner;                                 // the engine's object, borrowed
    std::atomic<juce::AudioPluginInstance *> processor; // owned; null once freeing began
    WrapperInterface *iface;                         // owned
    t_symbol *title;
    PluginWindow *window;                            // owned, or null
    juce::AudioProcessorEditor *editor;              // owned by the window
    char dirty;
    char acceptsmidi;
    char producesmidi;
    // Set to 1 by wrap and otherwise changed only as an attribute.
    char listwindow;
    char haseditor;
    char issynth;
    // Whole words: the attributes read them as "long".
    t_atom_long parametercount;
    t_atom_long programcount;
    t_atom_long uniqueid;
    t_atom_long latency;
    // Maps each plug-in name to its unique id; made by jpluginwrapper_new only when the file
    // offered more than one plug-in.
    t_hashtab *idtab;                  // owned, or null
    t_presetformatinfo *presetformat;  // borrowed from the table, or null
    std::atomic<char> busy;
    char savesuserpresets;
    juce::MidiBuffer *midi;            // owned; the audio thread's only buffer
    // The views made by "geteditor" (owned list, borrowed views): their
    // editors point into the processor, so they go before it does.
    std::vector<t_jpluginwrapper_editorview *> *views;
    // The plug-in's parameters as the engine numbers them (owned list of
    // the processor's parameters): without the bypass switch that the
    // VST3 and LV2 hosting adds to every plug-in, which is the host's, not
    // a parameter the plug-in declares.
    juce::Array<juce::AudioProcessorParameter *> *params;
};

// A viewport holding a generic editor of a wrapper's processor, made only by "geteditor" and
// listed in the wrapper's views so that release can empty it first.
struct t_jpluginwrapper_editorview {
    t_object ob;
    juce::Viewport *viewport; // owned; holds an editor of the wrapper's processor
    t_jpluginwrapper *wrapper; // borrowed; null once the wrapper dropped its processor
    // Stored by view_setscroll and applied to the viewport's scroll bars together with
    // enablevscroll.
    char enablehscroll;
    char enablevscroll;
};

t_class *s_class = nullptr;
t_class *s_view_class = nullptr;
std::once_flag s_once;
juce::AudioPluginFormatManager *s_formats = nullptr; // made on first use, kept
// Created together with s_formats under the lock; wrap reads it afterwards and checks for null,
// since adopted instances may arrive before formats() ever ran.
std::unordered_map<t_symbol *, t_presetformatinfo> *s_presetinfo = nullptr;
// Guards the one-time creation in formats() and the set of LV2 folders already read in list_types.
std::mutex s_formats_lock;
// Interned once in jpluginwrapper_initclass, before either class exists.
t_symbol *s_parameterchanged, *s_processorchanged, *s_timeupdate, *s_notifyclose;

// Room for the events of one vector: a MidiBuffer event costs its bytes
// plus a 6-byte header.
constexpr int kMidiBytesPerSample = 12;
// The floor for MIDI capacity: a vector of 512 samples asks for 512 * 12 = 6144 bytes, but one of
// 64 asks for only 768, so 4096 is reserved instead.
constexpr int kMidiMinBytes = 4096;

// Adding the formats reads the plug-in folders (LV2 loads every bundle it
// finds), which start-up should not pay for: they are added when the
// first wrapper is made.
juce::AudioPluginFormatManager &formats() {
    std::lock_guard<std::mutex> guard(s_formats_lock);
    // The manager and the preset map are made once, on the first call, and are never freed.
    if (!s_formats) {
        s_formats = new juce::AudioPluginFormatManager;
        s_formats->addDefaultFormats();
        s_presetinfo = new std::unordered_map<t_symbol *, t_presetformatinfo>;
        for (auto *f : s_formats->getFormats()) {
            const juce::String name = f->getName();
            if (name.equalsIgnoreCase("VST"))
                (*s_presetinfo)[gensym("VST")] = {1, {0, 0}, gensym("fxb"), gensym("fxp"), 0x41467842, 0x41467850};
            else if (name.equalsIgnoreCase("AudioUnit"))
                (*s_presetinfo)[gensym("AudioUnit")] = {0, {1, 1}, gensym(""), gensym("aupreset"), 0, 0x41557073};
        }
    }
    return *s_formats;
}

// One atomic load; null after release, and every method except "perform" checks the result before
// using it.
juce::AudioPluginInstance *proc(t_jpluginwrapper *x) { return x->processor.load(); }

// ---- reports to the owner

class WrapperInterface final : public juce::AudioProcessorListener, public juce::AudioPlayHead {
public:
    // The parameter list is the wrapper's; wrap fills it before constructing this, so the pointer
    // is valid for the listener's whole life.
    WrapperInterface(t_object *o, const juce::Array<juce::AudioProcessorParameter *> *p) : owner(o), params(p) {}
    void audioProcessorParameterChanged(juce::AudioProcessor *proc, int hostindex, float value) override {
        if (!owner || !proc) return;
        // Numbered as the engine numbers them; the bypass switch is not one.
        const int index = params->indexOf(proc->getParameters()[hostindex]);
        if (index < 0) return;
        // The owner's "parameterchanged" method is looked up and called directly with (object,
        // index, value) on whatever thread the plug-in reports on; if the owner lacks the method,
        // nothing is called.
        method m = object_method_direct_getmethod(owner, s_parameterchanged);
        t_object *o = object_method_direct_getobject(owner, s_parameterchanged);
        if (m && o) reinterpret_cast<void (*)(t_object *, int, float)>(m)(o, index, value);
    }
    // Every processor change goes to the owner as "processorchanged" with no arguments; the change
    // details are not passed on.
    void audioProcessorChanged(juce::AudioProcessor *, const ChangeDetails &) override {
        if (owner) object_method(owner, s_processorchanged);
    }
    // The owner answers "timeupdate" by filling a pointer to its transport record; without an
    // owner or a record the play head reports no position.
    juce::Optional<PositionInfo> getPosition() const override {
        if (!owner) return {};
        const char *rec = nullptr;
        object_method(owner, s_timeupdate, &rec);
        if (!rec) return {};
        double ppq, bar, bpm;
        int32_t num, den;
        uint64_t flags;
        // Fields are copied out with memcpy from fixed byte offsets, so the record needs no
        // particular alignment.
        std::memcpy(&ppq, rec + 0x18, sizeof ppq);
        std::memcpy(&num, rec + 0x20, sizeof num);
        std::memcpy(&den, rec + 0x28, sizeof den);
        std::memcpy(&bar, rec + 0x48, sizeof bar);
        std::memcpy(&flags, rec + 0x60, sizeof flags);
        std::memcpy(&bpm, rec + 0x78, sizeof bpm);
        PositionInfo info;
        // Each value is set only when its flag bit is present: 0x8 gates the tempo, 0x4 the time
        // signature, 0x2 the positions and 0x10 the playing state.
        if (flags & 0x8) info.setBpm(bpm);
        if (flags & 0x4) info.setTimeSignature(juce::AudioPlayHead::TimeSignature{num, den});
        // Time in seconds and the edit origin are always reported as 0, and recording is always
        // false.
        info.setTimeInSeconds(0.0);
        info.setEditOriginTime(0.0);
        if (flags & 0x2) {
            info.setPpqPosition(ppq);
            // The bar start is the position minus the offset into the bar: a position of 10.5
            // quarters with a bar value of 2.5 gives 8.0.
            info.setPpqPositionOfLastBarStart(ppq - bar);
        }
        info.setFrameRate(juce::AudioPlayHead::FrameRate{});
        info.setIsPlaying((flags & 0x10) != 0);
        info.setIsRecording(false);
        return info;
    }

private:
    t_object *owner;
    const juce::Array<juce::AudioProcessorParameter *> *params; // the wrapper's
};

// ---- the editor window

class PluginWindow final : public juce::DocumentWindow {
public:
    // The window takes ownership of the editor and, because of the second argument, resizes to the
    // editor's size, which replaces the 400 by 300 set just before.
    PluginWindow(juce::AudioProcessorEditor *ed, t_jpluginwrapper *w, const juce::String &title)
        : DocumentWindow(title, juce::Colours::lightblue, 5, true), wrapper(w) {
        setUsingNativeTitleBar(true);
        setSize(400, 300);
        setContentOwned(ed, true);
        setTopLeftPosition(100, 100);
        setVisible(true);
        setBroughtToFrontOnMouseClick(true);
    }
    // Clearing the owned content deletes the editor, so the editor goes with the window.
    ~PluginWindow() override { clearContentComponent(); }

    // A position of (0, 0) means "keep where it is": the window is only raised.
    void bringEditorWindowToFront(int x, int y) {
        toFront(true);
        if (x != 0 || y != 0) setTopLeftPosition(x, y);
    }
    // Only hides the window; deleting it is left to the caller.
    void closeEditorWindow() { setVisible(false); }

    void activeWindowStatusChanged() override {
        if (isActiveWindow()) windowBecomingActive();
    }
    void windowBecomingActive() {
        // When no object is bound to "kivo", nothing is set; otherwise the wrapper becomes both
        // the active and the active non-floating window.
        if (t_object *app = gensym("kivo")->thing) {
            object_attr_setobj(app, gensym("activewindow"), &wrapper->ob);
            object_attr_setobj(app, gensym("activenonfloatingwindow"), &wrapper->ob);
        }
    }
    void closeButtonPressed() override { windowClosing(); }
    // The "notifyclose" message reaches pw_notifyclose, which clears the wrapper's window and
    // editor pointers before this object deletes itself, so the wrapper never keeps a pointer to a
    // deleted window; the order of the two lines matters.
    void windowClosing() {
        object_method(&wrapper->ob, s_notifyclose);
        delete this;
    }

private:
    t_jpluginwrapper *wrapper;
};

// ---- creation and freeing

void post_error(const char *fmt, const char *a, const char *b = nullptr, const char *c = nullptr) {
    // The format is translated first, then filled with up to three strings; absent ones become
    // empty strings, and snprintf cuts the result to 2047 bytes.
    const char *text = str_tr(fmt);
    char line[2048];
    std::snprintf(line, sizeof line, text, a, b ? b : "", c ? c : ""); // NOLINT: translated format
    // Passed through "%s" so that percent signs in a file name are printed as they are.
    error("%s", line);
}

// LV2 names plug-ins by URI, not by file: the URIs a bundle declares in
// its manifest ("<uri> a lv2:Plugin").
juce::StringArray lv2_bundle_uris(const juce::File &bundle) {
    juce::StringArray uris;
    // A bundle without a manifest reads as empty text and so yields no URIs.
    const std::string text = bundle.getChildFile("manifest.ttl").loadFileAsString().toStdString();
    // Captures the URI in the subject position of a triple typed as a plug-in, in either the
    // prefixed or the full form; a URI declared twice is kept once.
    static const std::regex plugin(R"(<([^<>\s]+)>\s+a\s+(lv2:Plugin|<http://lv2plug\.in/ns/lv2core#Plugin>))");
    for (std::sregex_iterator i(text.begin(), text.end(), plugin), end; i != end; ++i)
        uris.addIfNotAlreadyThere(juce::String::fromUTF8((*i)[1].str().c_str()));
    return uris;
}

void list_types(juce::AudioPluginFormat &format, const juce::File &file, const juce::String &name,
                juce::OwnedArray<juce::PluginDescription> &types) {
    // LV2 needs a bundle folder; a plain file yields no types, which the caller reports as "no
    // format".
    if (format.getName() == "LV2") {
        if (!file.isDirectory()) return;
        // Each folder is read once: lilv leaks its plug-in classes at every
        // further reading (and warns of each plug-in it reloads).
        static std::set<juce::String> read;
        // The bundle's parent folder is what is searched, so one search loads every bundle in that
        // folder and later bundles beside it cost nothing.
        const juce::String folder = file.getParentDirectory().getFullPathName();
        {
            std::lock_guard<std::mutex> guard(s_formats_lock);
            // insert reports true only for a folder not seen before, so the search runs once per
            // folder; the formats lock also serialises it against other threads searching at the
            // same time.
            if (read.insert(folder).second) format.searchPathsForPlugins(juce::FileSearchPath(folder), false, false);
        }
        for (const auto &uri : lv2_bundle_uris(file)) format.findAllTypesForFile(types, uri);
    } else {
        format.findAllTypesForFile(types, file.getFullPathName());
    }
    // A name picks among a file's plug-ins (by name, or by LV2 URI).
    if (name.isNotEmpty() && types.size() > 1) {
        juce::OwnedArray<juce::PluginDescription> named;
        for (auto *d : types)
            if (d->name == name || d->fileOrIdentifier == name) named.add(new juce::PluginDescription(*d));
        if (!named.isEmpty()) types.swapWith(named);
    }
}

// Takes ownership of p and deletes it if the object cannot be allocated.
t_jpluginwrapper *wrap(t_object *owner, juce::AudioPluginInstance *p, t_symbol *title, t_symbol *formatname,
                       juce::AudioPluginFormat *format, bool issynth) {
    auto *x = static_cast<t_jpluginwrapper *>(object_alloc(s_class));
    if (!x) {
        delete p;
        return nullptr;
    }
    // Every field after the object header is zeroed; the two atomics are then constructed in
    // place, since zeroed memory is not a constructed atomic.
    std::memset(reinterpret_cast<char *>(x) + sizeof(t_object), 0, sizeof(t_jpluginwrapper) - sizeof(t_object));
    new (&x->processor) std::atomic<juce::AudioPluginInstance *>(p);
    new (&x->busy) std::atomic<char>(0);
    x->formatname = formatname;
    x->format = format;
    x->owner = owner;
    x->title = title;
    x->listwindow = 1;
    x->presetformat = nullptr;
    if (s_presetinfo && formatname) {
        auto it = s_presetinfo->find(formatname);
        if (it != s_presetinfo->end()) x->presetformat = &it->second;
    }
    // Built before the interface, which keeps a pointer to this list, and without the bypass
    // parameter, so engine index 0 is the plug-in's first declared parameter.
    x->params = new juce::Array<juce::AudioProcessorParameter *>;
    for (auto *pa : p->getParameters())
        if (pa != p->getBypassParameter()) x->params->add(pa);
    x->midi = new juce::MidiBuffer;
    // Capacity for the default block until the engine sets a vector size.
    x->midi->ensureSize(kMidiMinBytes);
    x->iface = new WrapperInterface(owner, x->params);
    // The interface is both listener and play head; release removes both before the processor is
    // deleted.
    p->addListener(x->iface);
    p->setPlayHead(x->iface);
    x->producesmidi = p->producesMidi();
    x->acceptsmidi = p->acceptsMidi();
    x->parametercount = x->params->size();
    x->programcount = p->getNumPrograms();
    x->haseditor = p->hasEditor();
    x->issynth = issynth;
    x->latency = p->getLatencySamples();
    x->savesuserpresets = 0; // the hosting library has no user presets
    // Registered under a fresh unique name in the "nobox" namespace.
    object_register(gensym("nobox"), symbol_unique(), x);
    return x;
}

// Arguments by position: 0 format name, 1 file, 2 path, 3 owner object, 4 plug-in name, 5 unique
// id; a missing or wrongly typed one becomes an empty symbol or 0, and a missing owner becomes
// null.
void *jpluginwrapper_new(t_symbol *, long argc, t_atom *argv) {
    auto sym_at = [&](long i) { return i < argc && argv && atom_gettype(argv + i) == AT_SYM ? atom_getsym(argv + i) : gensym(""); };
    auto long_at = [&](long i) { return i < argc && argv ? atom_getlong(argv + i) : 0; };
    t_symbol *formatname = sym_at(0), *file = sym_at(1), *name = sym_at(4);
    const short path = static_cast<short>(long_at(2));
    t_object *owner = argc > 3 && argv && atom_gettype(argv + 3) == AT_OBJ ? static_cast<t_object *>(atom_getobj(argv + 3)) : nullptr;
    const t_atom_long id = long_at(5);

    juce::AudioPluginFormatManager &fm = formats();
    juce::AudioPluginFormat *format = nullptr;
    // Format names match without regard to case; if several matched, the last one would win.
    for (auto *f : fm.getFormats())
        if (f->getName().equalsIgnoreCase(juce::String::fromUTF8(formatname->name))) format = f;
    if (!format) {
        object_error(owner, str_tr("%s: not a valid plug-in format"), formatname->name);
        return nullptr;
    }
    char resolved[KIVO_PATH_MAX] = "", native[KIVO_PATH_MAX] = "";
    // An absolute name with path 0 is used as given; anything else is resolved through the path.
    if (file->name[0] == '/' && path == 0)
        strncpy_zero(resolved, file->name, KIVO_PATH_MAX);
    else
        path_topathname(path, file->name, resolved);
    if (resolved[0]) path_nameconform(resolved, native, PATH_STYLE_NATIVE, PATH_TYPE_PATH);
    const juce::File where(juce::String::fromUTF8(native));
    // Fails unless the conformed path is non-empty, absolute and exists.
    if (!native[0] || !juce::File::isAbsolutePath(where.getFullPathName()) || !where.exists()) {
        post_error("%s: plugin file not found", file->name);
        return nullptr;
    }
    juce::OwnedArray<juce::PluginDescription> types;
    list_types(*format, where, juce::String::fromUTF8(name->name), types);
    if (types.isEmpty()) {
        post_error("%s: no format %s exists", file->name, formatname->name);
        return nullptr;
    }
    const juce::PluginDescription *chosen = types.getFirst();
    // A nonzero id chooses among the descriptions; when none carries it, the first description
    // stays chosen.
    if (id != 0)
        for (auto *d : types)
            if (d->uniqueId == id) {
                chosen = d;
                break;
            }
    juce::String why;
    // Instantiated at 44100 Hz with blocks of 512 until "setsamplerateandvectorsize" prepares it
    // for the engine's own settings.
    std::unique_ptr<juce::AudioPluginInstance> p = fm.createPluginInstance(*chosen, 44100.0, 512, why);
    if (!p) {
        post_error("%s (format %s): failed to instantiate, error: %s", file->name, formatname->name,
                   why.toRawUTF8());
        return nullptr;
    }
    // The plug-in name when one was given, otherwise the file symbol.
    t_symbol *title = name->name[0] ? name : file;
    t_jpluginwrapper *x = wrap(owner, p.release(), title, formatname, format, chosen->isInstrument);
    if (x && types.size() > 1) {
        x->idtab = hashtab_new(0);
        for (auto *d : types) hashtab_storelong(x->idtab, gensym(d->name.toRawUTF8()), d->uniqueId);
    }
    return x;
}

// Deleting the window deletes the editor it owns, so the editor pointer is only cleared; the owner
// gets no "notifyclose" from this path.
void closeeditor(t_jpluginwrapper *x) {
    if (!x->window) return;
    x->window->closeEditorWindow();
    delete x->window;
    x->window = nullptr;
    x->editor = nullptr;
}

// Empties each view of the wrapper: a view may outlive the processor its
// editor shows, and then shows nothing.
void drop_views(t_jpluginwrapper *x) {
    if (!x->views) return;
    for (t_jpluginwrapper_editorview *v : *x->views) {
        // The back pointer is cleared first, so a later view_free does not search a list that no
        // longer holds the view.
        v->wrapper = nullptr;
        if (!v->viewport) continue;
        if (auto *parent = v->viewport->getParentComponent()) parent->removeChildComponent(v->viewport);
        delete v->viewport;
        v->viewport = nullptr;
    }
    x->views->clear();
}

void release(t_jpluginwrapper *x) {
    // The exchange lets only the first caller go on; a second call, such as jpluginwrapper_free
    // after jpluginwrapper_release, finds null and returns.
    juce::AudioPluginInstance *p = x->processor.exchange(nullptr);
    if (!p) return;
    while (x->busy.load()) std::this_thread::yield();
    // Windows and views go before the processor because their editors refer into it.
    closeeditor(x);
    drop_views(x);
    p->removeListener(x->iface);
    p->setPlayHead(nullptr);
    delete p;
}

void jpluginwrapper_free(t_jpluginwrapper *x) {
    release(x);
    // Deleted only after release, so no parameter or play-head call can reach the interface while
    // it is being destroyed.
    delete x->iface;
    x->iface = nullptr;
    delete x->midi;
    x->midi = nullptr;
    delete x->params;
    x->params = nullptr;
    // When release ran earlier the list is already empty, and this pass changes nothing.
    drop_views(x);
    delete x->views;
    x->views = nullptr;
    if (x->idtab) object_free(x->idtab);
    x->idtab = nullptr;
}

// ---- methods

void pw_setsamplerateandvectorsize(t_jpluginwrapper *x, t_atom_long rate, t_atom_long size) {
    auto *p = proc(x);
    if (!p) return;
    // A size of 0 or less keeps the current MIDI capacity; otherwise capacity grows to at least 12
    // bytes per sample, so "perform" never has to allocate.
    if (size > 0) x->midi->ensureSize(std::max<size_t>(kMidiMinBytes, static_cast<size_t>(size) * kMidiBytesPerSample));
    p->prepareToPlay(static_cast<double>(rate), static_cast<int>(size));
}

void pw_perform(t_jpluginwrapper *x, float **channels, t_atom_long nchannels, t_atom_long nsamples,
                t_lockfreequeue *in, t_lockfreequeue *out) {
    // Raised before the processor is read; the early return below lowers it again.
    x->busy.store(1);
    juce::AudioPluginInstance *p = x->processor.load();
    if (!p || !channels || nchannels < 0 || nsamples < 0) {
        x->busy.store(0);
        return;
    }
    // The buffer refers to the engine's channel arrays without copying them, so the plug-in
    // processes them in place.
    juce::AudioBuffer<float> buffer(channels, static_cast<int>(nchannels), static_cast<int>(nsamples));
    juce::MidiBuffer &midi = *x->midi;
    // Cleared for reuse each block; the capacity reserved when the vector size was set remains.
    midi.clear();
    if (in) {
        t_pluginwrapper_midievent e;
        while (lockfreequeue_pop(in, &e) == 0) {
            const juce::uint8 bytes[3] = {e.status, e.data1, e.data2};
            // Every incoming event sits at sample 0; statuses 0xC0 to 0xDF take two bytes and all
            // others three, so 0xC3 sends two bytes and 0xB0 sends three.
            midi.addEvent(bytes, (e.status & 0xE0) == 0xC0 ? 2 : 3, 0);
        }
    }
    // After processing, midi holds the plug-in's output events in place of the input.
    p->processBlock(buffer, midi);
    if (out && !midi.isEmpty())
        for (const auto meta : midi) {
            // Only the first three bytes of each output event are passed on; bytes a shorter event
            // lacks are sent as 0.
            t_pluginwrapper_midievent e{meta.data[0], meta.numBytes > 1 ? meta.data[1] : juce::uint8(0),
                                        meta.numBytes > 2 ? meta.data[2] : juce::uint8(0), 0};
            lockfreequeue_push(out, &e);
        }
    x->busy.store(0);
}

void pw_openeditor(t_jpluginwrapper *x, t_atom_long generic, t_atom_long px, t_atom_long py) {
    auto *p = proc(x);
    if (!p) return;
    if (!x->window) {
        // The hosting library has no flag asking a plug-in for a generic
        // view: a generic request gets ours.
        juce::AudioProcessorEditor *ed = generic ? nullptr : p->createEditorIfNeeded();
        if (!ed) ed = new juce::GenericAudioProcessorEditor(*p);
        ed->setBroughtToFrontOnMouseClick(false);
        x->editor = ed;
        x->window = new PluginWindow(ed, x, p->getName());
        // A new window opened at (0, 0) keeps its constructor position and is not raised again; an
        // existing window is always raised, and moved only for a nonzero position.
        if (px == 0 && py == 0) return;
    }
    x->window->bringEditorWindowToFront(static_cast<int>(px), static_cast<int>(py));
}

void *pw_geteditor(t_jpluginwrapper *x) {
    auto *p = proc(x);
    if (!p || !s_view_class) return nullptr;
    // Each call makes a separate view with its own generic editor, which the viewport owns.
    auto *v = static_cast<t_jpluginwrapper_editorview *>(object_alloc(s_view_class));
    if (!v) return nullptr;
    v->viewport = new juce::Viewport;
    v->viewport->setViewedComponent(new juce::GenericAudioProcessorEditor(*p), true);
    v->enablehscroll = v->enablevscroll = 1;
    // The list is created on the first view and freed with the wrapper.
    if (!x->views) x->views = new std::vector<t_jpluginwrapper_editorview *>;
    x->views->push_back(v);
    v->wrapper = x;
    return v;
}

void pw_closeeditor(t_jpluginwrapper *x) { closeeditor(x); }
// The message form of "closeeditor"; its arguments are not used.
void pw_close(t_jpluginwrapper *x, t_symbol *, long, t_atom *) { closeeditor(x); }

void pw_getcomponent(t_jpluginwrapper *x, juce::Component **out) {
    // The editor is reported only while a window is open.
    if (out) *out = x->window ? x->editor : nullptr;
}
// Always 0, and "setpower" does nothing.
t_atom_long pw_updatecommand(t_jpluginwrapper *, t_symbol *) { return 0; }
void pw_setpower(t_jpluginwrapper *, t_atom_long) {}
void pw_getidtab(t_jpluginwrapper *x, t_hashtab **out) {
    if (out) *out = x->idtab;
}
// Sent by the window while it deletes itself, so the pointers are only forgotten and nothing is
// deleted here.
void pw_notifyclose(t_jpluginwrapper *x) {
    x->window = nullptr;
    x->editor = nullptr;
}

// Engine indices count the filtered list; an index out of range, or any index once the processor
// is gone, gives null.
juce::AudioProcessorParameter *param(t_jpluginwrapper *x, t_atom_long index) {
    if (!proc(x)) return nullptr;
    return index >= 0 && index < x->params->size() ? (*x->params)[static_cast<int>(index)] : nullptr;
}

void pw_setparameter(t_jpluginwrapper *x, t_atom_long index, double value) {
    // Goes through the notifying setter, so the plug-in reports the change back through the
    // listener to the owner.
    if (auto *pa = param(x, index)) pa->setValueNotifyingHost(static_cast<float>(value));
}
void pw_setprogram(t_jpluginwrapper *x, t_atom_long index) {
    if (auto *p = proc(x)) p->setCurrentProgram(static_cast<int>(index));
}
void pw_setlatency(t_jpluginwrapper *x, t_atom_long samples) {
    if (auto *p = proc(x)) p->setLatencySamples(static_cast<int>(samples));
}
void pw_getparameter(t_jpluginwrapper *x, t_atom_long index, double *out) {
    if (!out) return;
    auto *pa = param(x, index);
    *out = pa ? static_cast<double>(pa->getValue()) : 0.0;
}

void give_text(const juce::String &text, const char **out) {
    // The text is stored as a symbol, so the pointer handed back outlives the temporary String.
    if (out) *out = gensym(text.toRawUTF8())->name;
}

void pw_getparametername(t_jpluginwrapper *x, t_atom_long index, const char **out) {
    if (out) *out = nullptr;
    // Names are asked for up to 1024 characters, the same limit getparameterindex compares with.
    if (auto *pa = param(x, index)) give_text(pa->getName(1024), out);
}
void pw_getparametertext(t_jpluginwrapper *x, t_atom_long index, const char **out) {
    if (out) *out = nullptr;
    if (auto *pa = param(x, index)) give_text(pa->getCurrentValueAsText(), out);
}
void pw_getparameterlabel(t_jpluginwrapper *x, t_atom_long index, const char **out) {
    if (out) *out = nullptr;
    if (auto *pa = param(x, index)) give_text(pa->getLabel(), out);
}
void pw_getprogramname(t_jpluginwrapper *x, t_atom_long index, const char **out) {
    if (out) *out = nullptr;
    if (auto *p = proc(x)) give_text(p->getProgramName(static_cast<int>(index)), out);
}
// A linear search that returns the first parameter with exactly this name, or -1.
t_atom_long pw_getparameterindex(t_jpluginwrapper *x, t_symbol *name) {
    auto *p = proc(x);
    if (!p || !name) return -1;
    const juce::String wanted = juce::String::fromUTF8(name->name);
    const auto &params = *x->params;
    for (int i = 0; i < params.size(); ++i)
        if (params[i]->getName(1024) == wanted) return i;
    return -1;
}
void pw_setprogramname(t_jpluginwrapper *x, t_symbol *name) {
    // Renames the current program; the index is not an argument.
    if (auto *p = proc(x); p && name) p->changeProgramName(p->getCurrentProgram(), juce::String::fromUTF8(name->name));
}
// The hosting library keeps no user presets: there is never one to name.
void pw_getpresetname(t_jpluginwrapper *, t_atom_long, const char **out) {
    if (out) *out = nullptr;
}
void pw_getpluginname(t_jpluginwrapper *x, const char **out) {
    if (out) *out = nullptr;
    if (auto *p = proc(x)) give_text(p->getName(), out);
}

void take_state(juce::AudioPluginInstance *p, bool bank, juce::MemoryBlock &state) {
    // A bank is the plug-in's whole state; otherwise only the current program's state is taken.
    if (bank)
        p->getStateInformation(state);
    else
        p->getCurrentProgramStateInformation(state);
}

void give_state(juce::AudioPluginInstance *p, bool bank, const juce::MemoryBlock &state) {
    // An empty block is ignored, so a failed read or decode leaves the plug-in unchanged.
    if (state.isEmpty()) return;
    if (bank)
        p->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    else
        p->setCurrentProgramStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

void pw_savepresetfile(t_jpluginwrapper *x, const char *name, short path, t_atom_long bank) {
    auto *p = proc(x);
    if (!p || !name) return;
    juce::MemoryBlock state;
    take_state(p, bank != 0, state);
    // A plug-in that reports no state gets no file created.
    if (state.isEmpty()) return;
    t_fourcc type = 0;
    // Type 0 is used when the format has no preset information.
    if (x->presetformat) type = bank ? x->presetformat->banktype : x->presetformat->presettype;
    t_filehandle fh = nullptr;
    if (path_createsysfile(name, path, type, &fh) || !fh) return;
    t_ptr_size count = state.getSize();
    sysfile_write(fh, &count, state.getData());
    // Ends the file at the written length, so an older, longer file is cut to the new data.
    sysfile_seteof(fh, count);
    sysfile_close(fh);
}

void pw_loadpresetfile(t_jpluginwrapper *x, const char *name, short path, t_atom_long bank) {
    auto *p = proc(x);
    if (!p || !name) return;
    t_filehandle fh = nullptr;
    if (path_opensysfile(name, path, &fh, PATH_READ_PERM) || !fh) return;
    t_ptr_size size = 0;
    juce::MemoryBlock state;
    if (!sysfile_geteof(fh, &size) && size > 0) {
        state.setSize(size);
        t_ptr_size count = size;
        // A read error or a short read empties the block, and give_state then applies nothing.
        if (sysfile_read(fh, &count, state.getData()) || count != size) state.reset();
    }
    sysfile_close(fh);
    give_state(p, bank != 0, state);
}

// The arrays need room for two entries when the format has a bank; without preset information the
// count is 0 and nothing is written.
void pw_presetfiletypes(t_jpluginwrapper *x, t_fourcc *types, t_symbol **exts, short *count) {
    short n = 0;
    if (const t_presetformatinfo *info = x->presetformat) {
        if (types) types[0] = info->presettype;
        if (exts) exts[0] = info->presetext;
        n = 1;
        if (info->hasbank) {
            if (types) types[1] = info->banktype;
            if (exts) exts[1] = info->bankext;
            n = 2;
        }
    }
    if (count) *count = n;
}

void pw_getpresetblobbase64(t_jpluginwrapper *x, t_atom_long bank, t_atom_long *length, char **text) {
    auto *p = proc(x);
    if (!p) return;
    juce::MemoryBlock state;
    take_state(p, bank != 0, state);
    const juce::String encoded = state.toBase64Encoding();
    const size_t n = encoded.getNumBytesAsUTF8();
    // The byte length of the text, without a terminator.
    if (length) *length = static_cast<t_atom_long>(n);
    if (!text) return;
    *text = nullptr;
    if (n == 0) return;
    *text = reinterpret_cast<char *>(sysmem_newptr(static_cast<t_ptr_size>(n)));
    if (*text) std::memcpy(*text, encoded.toRawUTF8(), n);
}

void pw_setpresetblobbase64(t_jpluginwrapper *x, t_atom_long bank, const char *text) {
    auto *p = proc(x);
    if (!p || !text) return;
    juce::MemoryBlock state;
    // Text that is not what the encoder writes changes nothing.
    if (!state.fromBase64Encoding(juce::String::fromUTF8(text))) return;
    give_state(p, bank != 0, state);
}

// Always allows closing.
t_atom_long pw_canclose(t_jpluginwrapper *) { return 1; }

// ---- attribute getters asked each time

t_kivo_err give_long(long *ac, t_atom **av, t_atom_long v) {
    // atom_alloc supplies an array when the caller passed none; exactly one atom is set.
    char alloc = 0;
    if (!ac || !av || atom_alloc(ac, av, &alloc)) return -1;
    atom_setlong(*av, v);
    *ac = 1;
    return 0;
}
t_kivo_err get_acceptsmidi(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av) {
    auto *p = proc(x);
    // Asked of the processor each time, rather than taken from the field stored at creation; 0
    // once the processor is gone.
    return give_long(ac, av, p ? p->acceptsMidi() : 0);
}
// Always 0, matching getpresetname, which never names one.
t_kivo_err get_presetcount(t_jpluginwrapper *, t_object *, long *ac, t_atom **av) { return give_long(ac, av, 0); }
t_kivo_err get_initialdelay(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av) {
    auto *p = proc(x);
    return give_long(ac, av, p ? p->getLatencySamples() : 0);
}
t_kivo_err get_numinputs(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av) {
    auto *p = proc(x);
    return give_long(ac, av, p ? p->getTotalNumInputChannels() : 0);
}
t_kivo_err get_numoutputs(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av) {
    auto *p = proc(x);
    return give_long(ac, av, p ? p->getTotalNumOutputChannels() : 0);
}
t_kivo_err get_windowrect(t_jpluginwrapper *x, t_object *, long *ac, t_atom **av) {
    if (!ac || !av) return -1;
    // Fewer than four atoms get a new array of four.
    if (*ac < 4 || !*av) {
        *av = reinterpret_cast<t_atom *>(sysmem_newptr(4 * sizeof(t_atom)));
        if (!*av) return -1;
    }
    *ac = 4;
    double r[4] = {0, 0, 0, 0};
    if (x->window) {
        const auto b = x->window->getBounds();
        r[0] = b.getX();
        r[1] = b.getY();
        r[2] = b.getWidth();
        r[3] = b.getHeight();
    }
    // With no window, or one of at most 1 by 1, the size defaults to 500 by 200, so a closed
    // editor reports 0 0 500 200.
    if (r[2] <= 1 && r[3] <= 1) {
        r[2] = 500;
        r[3] = 200;
    }
    for (int i = 0; i < 4; ++i) atom_setfloat(*av + i, r[i]);
    return 0;
}
// Accepts four or more atoms and stores nothing.
t_kivo_err set_windowrect(t_jpluginwrapper *, t_object *, long ac, t_atom *) { return ac >= 4 ? 0 : -1; }

// ---- "jpluginwrapper_editorview"

void view_free(t_jpluginwrapper_editorview *v) {
    // A view still attached removes itself from its wrapper's list, so that release does not visit
    // a freed view.
    if (v->wrapper && v->wrapper->views) {
        auto &views = *v->wrapper->views;
        views.erase(std::remove(views.begin(), views.end(), v), views.end());
    }
    v->wrapper = nullptr;
    if (!v->viewport) return;
    // Detached from any parent before deletion; deleting the viewport deletes the editor it owns.
    if (auto *parent = v->viewport->getParentComponent()) parent->removeChildComponent(v->viewport);
    delete v->viewport;
    v->viewport = nullptr;
}
void view_patchercomponent(t_jpluginwrapper_editorview *v, juce::Component **out) {
    if (out) *out = v->viewport;
}
void view_updateoffset(t_jpluginwrapper_editorview *v, double x, double y) {
    // Offsets are truncated to whole pixels.
    if (v->viewport) v->viewport->setViewPosition(static_cast<int>(x), static_cast<int>(y));
}
template <bool horizontal>
t_kivo_err view_setscroll(t_jpluginwrapper_editorview *v, t_object *, long ac, t_atom *av) {
    if (ac < 1 || !av) return -1;
    (horizontal ? v->enablehscroll : v->enablevscroll) = atom_getlong(av) != 0;
    if (v->viewport) v->viewport->setScrollBarsShown(v->enablevscroll != 0, v->enablehscroll != 0);
    return 0;
}

} // namespace

extern "C" {

void jpluginwrapper_initclass(void) {
    // Runs once; the symbols are interned before any wrapper can report to its owner.
    std::call_once(s_once, [] {
        s_parameterchanged = gensym("parameterchanged");
        s_processorchanged = gensym("processorchanged");
        s_timeupdate = gensym("timeupdate");
        s_notifyclose = gensym("notifyclose");
        // The constructor takes its arguments as a list (AT_GIMME), unpacked by
        // jpluginwrapper_new.
        t_class *c = class_new("jpluginwrapper", as_method(jpluginwrapper_new), as_method(jpluginwrapper_free),
                               sizeof(t_jpluginwrapper), nullptr, AT_GIMME, 0);
        const struct {
            const char *name;
            method fn;
        } words[] = {
            {"setsamplerateandvectorsize", as_method(pw_setsamplerateandvectorsize)},
            {"perform", as_method(pw_perform)},
            {"openeditor", as_method(pw_openeditor)},
            {"geteditor", as_method(pw_geteditor)},
            {"closeeditor", as_method(pw_closeeditor)},
            {"getcomponent", as_method(pw_getcomponent)},
            {"updatecommand", as_method(pw_updatecommand)},
            {"setpower", as_method(pw_setpower)},
            {"getidtab", as_method(pw_getidtab)},
            {"notifyclose", as_method(pw_notifyclose)},
            {"setparameter", as_method(pw_setparameter)},
            {"setprogram", as_method(pw_setprogram)},
            {"setlatency", as_method(pw_setlatency)},
            {"getparameter", as_method(pw_getparameter)},
            {"getparametername", as_method(pw_getparametername)},
            {"getparametertext", as_method(pw_getparametertext)},
            {"getparameterlabel", as_method(pw_getparameterlabel)},
            {"getprogramname", as_method(pw_getprogramname)},
            {"getparameterindex", as_method(pw_getparameterindex)},
            {"setprogramname", as_method(pw_setprogramname)},
            {"getpresetname", as_method(pw_getpresetname)},
            {"getpluginname", as_method(pw_getpluginname)},
            {"savepresetfile", as_method(pw_savepresetfile)},
            {"loadpresetfile", as_method(pw_loadpresetfile)},
            {"presetfiletypes", as_method(pw_presetfiletypes)},
            {"getpresetblobbase64", as_method(pw_getpresetblobbase64)},
            {"setpresetblobbase64", as_method(pw_setpresetblobbase64)},
            {"canclose", as_method(pw_canclose)},
        };
        // Every method in the table is called directly with typed arguments (AT_CANT), not as a
        // message with atoms.
        for (const auto &w : words) class_addmethod(c, w.fn, w.name, AT_CANT, 0);
        class_addmethod(c, as_method(pw_close), "close", AT_GIMME, 0);
        // These attributes are read-only, both to code and to the user.
        const long ro = ATTR_FLAG_NOSET | ATTR_FLAG_NOUSERSET;
        class_addattr(c, attr_offset_new("title", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_jpluginwrapper, title)));
        class_addattr(c, attr_offset_new("dirty", gensym("char"), 0, nullptr, nullptr, offsetof(t_jpluginwrapper, dirty)));
        class_addattr(c, attr_offset_new("listwindow", gensym("char"), 0, nullptr, nullptr,
                                         offsetof(t_jpluginwrapper, listwindow)));
        class_addattr(c, attribute_new("windowrect", gensym("float64"), 0, as_method(get_windowrect),
                                       as_method(set_windowrect)));
        class_addattr(c, attribute_new("acceptsmidi", gensym("char"), ro, as_method(get_acceptsmidi), nullptr));
        class_addattr(c, attr_offset_new("producesmidi", gensym("char"), ro, nullptr, nullptr,
                                         offsetof(t_jpluginwrapper, producesmidi)));
        class_addattr(c, attr_offset_new("parametercount", gensym("long"), ro, nullptr, nullptr,
                                         offsetof(t_jpluginwrapper, parametercount)));
        class_addattr(c, attr_offset_new("programcount", gensym("long"), ro, nullptr, nullptr,
                                         offsetof(t_jpluginwrapper, programcount)));
        class_addattr(c, attribute_new("presetcount", gensym("long"), ro, as_method(get_presetcount), nullptr));
        class_addattr(c, attr_offset_new("haseditor", gensym("char"), ro, nullptr, nullptr,
                                         offsetof(t_jpluginwrapper, haseditor)));
        class_addattr(c, attr_offset_new("issynth", gensym("char"), ro, nullptr, nullptr,
                                         offsetof(t_jpluginwrapper, issynth)));
        class_addattr(c, attr_offset_new("uniqueid", gensym("long"), ro, nullptr, nullptr,
                                         offsetof(t_jpluginwrapper, uniqueid)));
        class_addattr(c, attribute_new("initialdelay", gensym("long"), ro, as_method(get_initialdelay), nullptr));
        class_addattr(c, attribute_new("numinputs", gensym("long"), ro, as_method(get_numinputs), nullptr));
        class_addattr(c, attribute_new("numoutputs", gensym("long"), ro, as_method(get_numoutputs), nullptr));
        class_addattr(c, attr_offset_new("savesuserpresets", gensym("char"), ro, nullptr, nullptr,
                                         offsetof(t_jpluginwrapper, savesuserpresets)));
        class_register(gensym("nobox"), c);
        s_class = c;

        // No constructor: views are allocated only by "geteditor", which fills them in.
        t_class *v = class_new("jpluginwrapper_editorview", nullptr, as_method(view_free),
                               sizeof(t_jpluginwrapper_editorview), nullptr, 0);
        class_addmethod(v, as_method(view_patchercomponent), "patchercomponent", AT_CANT, 0);
        class_addmethod(v, as_method(view_updateoffset), "updateoffset", AT_CANT, 0);
        class_addattr(v, attr_offset_new("enablehscroll", gensym("char"), 0, nullptr, as_method(view_setscroll<true>),
                                         offsetof(t_jpluginwrapper_editorview, enablehscroll)));
        class_addattr(v, attr_offset_new("enablevscroll", gensym("char"), 0, nullptr, as_method(view_setscroll<false>),
                                         offsetof(t_jpluginwrapper_editorview, enablevscroll)));
        class_register(gensym("nobox"), v);
        s_view_class = v;
    });
}

t_object *jpluginwrapper_adopt(t_object *owner, void *instance, t_symbol *title) {
    // Takes ownership of the instance; it is deleted when the class cannot be made.
    auto *p = static_cast<juce::AudioPluginInstance *>(instance);
    jpluginwrapper_initclass();
    if (!p || !s_class) {
        delete p;
        return nullptr;
    }
    // Adopted instances get an empty format name and no format, so they find no preset
    // information, and they are never marked as synths.
    return &wrap(owner, p, title ? title : gensym(""), gensym(""), nullptr, false)->ob;
}

void jpluginwrapper_release(t_object *wrapper) {
    // Drops the processor, editors and views now while the object itself stays alive; freeing it
    // later finds the processor already gone.
    if (wrapper) release(reinterpret_cast<t_jpluginwrapper *>(wrapper));
}

} // extern "C"
