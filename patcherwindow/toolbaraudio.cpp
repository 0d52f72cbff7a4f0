/*
 * The transport ring, the audio power button and the gain slider over the
 * output meter.
 *
 * The transport's beat clock: idle -> set (createcomponent or "start" while
 * the time object runs: delay 0) -> fired (sets the repaint queue element;
 * while running, sets itself again for the next beat boundary, else idle).
 */
#include "patcherwindow/toolbaraudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kivo/attr.h"
#include "kivo/attr_conv.h"
#include "kivo/jaccess.h"
#include "kivo/jpatcher.h"
#include "kivo/jsvg_juce.h"
#include "kivo/kivo.h"
#include "kivo/qelem.h"
#include "kivo/registry.h"
#include "kivo/sched.h"
#include "kivo/timevalue.h"
#include "patcherview/patcherview_internal.h"
#include "patcherwindow/patchertoolbaritem.h"

struct t_toolbartransport {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *control;
    ToolbarTransportComponent *component; // owned by the item
    t_itm *timeObject;                    // referenced; may be null
    t_clock *beatClock;                   // owned
    t_qelem *repaintQueue;                // owned
};

struct t_toolbaraudiopower {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *control;
    ToolbarAudioPowerComponent *component; // owned by the item
    t_object *mixerOwner;                  // attached; forgotten when it is freed
};

struct t_toolbarmeterslider {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *control;
    ToolbarMeterSliderComponent *component; // owned by the item
    t_object *mixerOwner;                   // looked up before each use; not owned
    t_object *mixerGlobal, *gainControl, *audioMeter; // owned
};

namespace {

// Casts any handler to the class system's generic `method` type through `void (*)()`, so that
// functions with different signatures can be registered. The argument-type lists given to
// `class_new` and `class_addmethod` decide how each handler is later called.
template <class F> method ta_method(F f) { return reinterpret_cast<method>(reinterpret_cast<void (*)()>(f)); }

t_symbol *ta_sym(const char *s) { return gensym(s); }

// Starts from `fallback` and lets the named colour overwrite it. A name that `jcolor_getjucecolor`
// does not set leaves the fallback in place.
juce::Colour ta_colour(const char *name, juce::Colour fallback) {
    juce::Colour c = fallback;
    jcolor_getjucecolor(gensym(name), &c);
    return c;
}

constexpr float kTwoPi = juce::MathConstants<float>::twoPi;
// More beats than this would only blacken the ring.
constexpr long kMaxDrawnBeats = 128;

// Every lookup below starts here and returns null when there is no item or no active patcher view,
// so callers only need one null check.
t_object *item_view(PatcherToolbarItemComponent *item) { return item ? item->getActivePatcherview() : nullptr; }

t_object *view_mixerowner(PatcherToolbarItemComponent *item) {
    t_object *view = item_view(item);
    return view ? patcherview_getmixerpatcherowner(patcherview_cast(view)) : nullptr;
}

// Walks view, patcher and top patcher, stopping at the first null. Only a top patcher whose
// "isolateaudio" attribute is nonzero counts as isolated.
bool patcher_isolates_audio(PatcherToolbarItemComponent *item) {
    t_object *view = item_view(item);
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    t_object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
    return top && object_attr_getlong(top, ta_sym("isolateaudio")) != 0;
}

// Reads the name of the attribute object that comes with an "attr_modified" notification. The
// notify handlers compare it with a symbol to pick out the attribute that changed.
t_symbol *data_name(t_object *data) {
    return data ? static_cast<t_symbol *>(object_method(data, ta_sym("getname"))) : nullptr;
}

} // namespace

// ---- the transport

long toolbartransport_beatdelay(t_itm *t, double ticks) {
    // A missing or stopped transport yields -1. The tick then does not re-arm the clock, and the
    // beat clock goes idle.
    if (!t || !itm_getstate(t)) return -1;
    double beat = 0.0;
    // Converts 0 bars and 1 beat to ticks and uses the result as the beat length. A zero, negative
    // or NaN length is refused on the next line.
    itm_barbeatunitstoticks(t, 0, 1, &beat, 0, 0.0);
    if (!(beat > 0.0) || !std::isfinite(ticks)) return -1;
    // Finds the next boundary strictly after `ticks`. With a 480-tick beat at 1000 ticks,
    // floor(2.08)=2, so next is 1440 and 440 ticks are converted. Exactly at 960, next is also
    // 1440, a full beat later.
    const double next = (std::floor(ticks / beat) + 1.0) * beat;
    const double ms = itm_tickstoms(t, next - ticks);
    if (!std::isfinite(ms) || ms < 0.0) return -1;
    // The result is capped at 86400000 ms so that the cast to long stays in range, and truncated
    // to whole milliseconds.
    return static_cast<long>(std::min(ms, 86400000.0));
}

void toolbartransport_tick(t_object *o) {
    auto *x = reinterpret_cast<t_toolbartransport *>(o);
    // Queues the repaint rather than painting here, because the clock can fire off the main
    // thread. The queue element runs `transport_repaint` on the main thread.
    qelem_set(x->repaintQueue);
    const long delay = x->timeObject ? toolbartransport_beatdelay(x->timeObject, itm_getticks(x->timeObject)) : -1;
    // Re-arms only while the transport runs. Once it stops, the delay is -1 and the clock stays
    // unset until "start" or a new component arms it.
    if (delay >= 0) clock_delay(x->beatClock, delay);
}

t_itm *toolbartransport_getitm(t_object *o) { return reinterpret_cast<t_toolbartransport *>(o)->timeObject; }

ToolbarTransportComponent::ToolbarTransportComponent(PatcherToolbarItemComponent *i, t_object *o, t_jcontrol *c)
    : ToolbarControlComponent(i, o, c) {}

long ToolbarTransportComponent::getTimeSigNumerator() const {
    long n = 0;
    object_method(owner, ta_sym("getnum"), &n);
    return n;
}

bool ToolbarTransportComponent::isPlaying() const {
    long state = 0;
    object_method(owner, ta_sym("getstate"), &state);
    return state != 0;
}

long ToolbarTransportComponent::currentBeat() const {
    long beat = 0;
    object_method(owner, ta_sym("getbeat"), &beat);
    return beat;
}

juce::Path ToolbarTransportComponent::getPlayButtonPath(float x0, float y0) {
    juce::Path p;
    p.addTriangle(x0 + 7.0f, y0 + 5.5f, x0 + 14.0f, y0 + 9.5f, x0 + 7.0f, y0 + 13.5f);
    return p;
}

juce::Path ToolbarTransportComponent::getPauseButtonPath(float x0, float y0) {
    juce::Path p;
    p.addRectangle(x0 + 5.5f, y0 + 5.5f, 2.5f, 8.0f);
    p.addRectangle(x0 + 11.0f, y0 + 5.5f, 2.5f, 8.0f);
    return p;
}

juce::Path ToolbarTransportComponent::getArcPath(juce::Point<float> centre, float from, float to) {
    juce::Path p;
    p.addCentredArc(centre.x, centre.y, kRadius, kRadius, 0.0f, from, to, true);
    return p;
}

void ToolbarTransportComponent::mouseDown(const juce::MouseEvent &e) {
    if (checkEditClick(e) || e.mods.isAltDown()) return;
    // Toggles by asking the object for the opposite of the current state. The long is packed into
    // the pointer argument because "setstate" is registered with `AT_LONG`.
    object_method(owner, ta_sym("setstate"), reinterpret_cast<void *>(static_cast<t_ptr_int>(isPlaying() ? 0 : 1)));
    repaint();
}

void ToolbarTransportComponent::paint(juce::Graphics &g) {
    const long n = getTimeSigNumerator();
    const float w = static_cast<float>(getWidth()), h = static_cast<float>(getHeight());
    // (x0, y0) is the top left of a 2*kRadius square centred in the component. The play and pause
    // paths are laid out relative to it.
    const float x0 = w * 0.5f - kRadius, y0 = h * 0.5f - kRadius;
    const juce::Point<float> c(x0 + kRadius, y0 + kRadius);
    juce::Colour disabled, on, off, background;
    getDisabledColor(disabled);
    getEnabledColors(on, off);
    getBackgroundColor(background);
    const juce::PathStrokeType ring(3.5f);

    g.setColour(disabled);
    g.strokePath(getArcPath(c, 0.0f, kTwoPi), ring);
    const bool playing = isPlaying();
    // Lights the arc of the current beat only while playing. The beat is clamped to 1..n, so a bad
    // answer still lands on the ring. With n=4 and beat 2, the arc runs from π/2 to π, the second
    // quarter clockwise from 12 o'clock.
    if (playing && n > 0) {
        const long k = std::clamp(currentBeat(), 1L, n);
        const float step = kTwoPi / static_cast<float>(n);
        g.setColour(off);
        g.strokePath(getArcPath(c, static_cast<float>(k - 1) * step, static_cast<float>(k) * step), ring);
    }
    if (n > 0) {
        // Draws spokes of length 24 in the background colour; they are longer than kRadius, so
        // each one cuts a gap through the ring. Angles use sin for x and -cos for y, so the spokes
        // match the clockwise-from-12 convention of the arcs. With n=4 they fall at 0, 90, 180 and
        // 270 degrees.
        const long lines = std::min(n, kMaxDrawnBeats);
        g.setColour(background);
        for (long i = 0; i < lines; ++i) {
            const float a = static_cast<float>(i) * kTwoPi / static_cast<float>(n);
            g.drawLine(c.x, c.y, c.x + 24.0f * std::sin(a), c.y - 24.0f * std::cos(a), 1.5f);
        }
    }
    g.setColour(off);
    // Shows pause while running and play while stopped, so the icon names what a click would do.
    g.fillPath(playing ? getPauseButtonPath(x0, y0) : getPlayButtonPath(x0, y0));
}

namespace {

t_class *s_transport_class = nullptr;

// The queue element's callback. It does nothing before `createcomponent` has set the component.
void transport_repaint(t_toolbartransport *x) {
    if (x->component) x->component->repaint();
}

void *transport_new(PatcherToolbarItemComponent *item, t_jcontrol *control) {
    auto *x = static_cast<t_toolbartransport *>(object_alloc(s_transport_class));
    if (!x) return nullptr;
    x->item = item;
    x->control = control;
    x->component = nullptr;
    x->timeObject = nullptr;
    // The clock and the queue element are created before the time-object lookup, so both exist
    // even when no time object is found.
    x->beatClock = clock_new(x, ta_method(toolbartransport_tick));
    x->repaintQueue = qelem_new(x, ta_method(transport_repaint));
    t_object *view = item_view(item);
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    // The lookup needs a patcher from the item's active view. Without one, `timeObject` stays null
    // and every query answers 0.
    if (patcher) x->timeObject = itm_getfromarg(patcher, ta_sym(""));
    if (x->timeObject) {
        // The reference keeps the time object alive for this object's lifetime. Registering and
        // attaching make the time object's notifications reach `transport_notify`.
        itm_reference(x->timeObject);
        object_attach_byptr_register(x, x->timeObject, ta_sym("nobox"));
    }
    return x;
}

void transport_free(t_toolbartransport *x) {
    if (x->beatClock) {
        // Unsets before freeing so that a pending tick cannot run on a freed clock or touch the
        // queue element freed next.
        clock_unset(x->beatClock);
        clock_free(x->beatClock);
    }
    if (x->repaintQueue) qelem_free(x->repaintQueue);
    if (x->timeObject) {
        // Detaches before dropping the reference, while the time object is still known to be
        // alive.
        object_detach_byptr(x, x->timeObject);
        itm_dereference(x->timeObject);
    }
}

void transport_createcomponent(t_toolbartransport *x, juce::Component **out) {
    x->component = new ToolbarTransportComponent(x->item, &x->ob, x->control);
    if (out) *out = x->component;
    // A transport already running sends no new "start", so the clock is armed here with delay 0.
    // Otherwise the beat would not light until the next start.
    if (x->timeObject && itm_getstate(x->timeObject)) clock_delay(x->beatClock, 0);
}

// Reports 0 whenever there is no time object, so the component draws the stopped state.
void transport_getstate(t_toolbartransport *x, long *out) {
    if (out) *out = x->timeObject && itm_getstate(x->timeObject) ? 1 : 0;
}

void transport_getnum(t_toolbartransport *x, long *out) {
    long num = 0, den = 0;
    if (x->timeObject) itm_gettimesignature(x->timeObject, &num, &den);
    if (out) *out = num;
}

void transport_getbeat(t_toolbartransport *x, long *out) {
    long bars = 0, beats = 0;
    double units = 0.0;
    // The beat comes from the current ticks. It stays 0 without a time object, and the component's
    // clamp then shows it as beat 1.
    if (x->timeObject) itm_tickstobarbeatunits(x->timeObject, &bars, &beats, &units, 1, itm_getticks(x->timeObject));
    if (out) *out = beats;
}

void transport_setstate(t_toolbartransport *x, t_atom_long state) {
    // Without a time object, clicks do nothing.
    if (!x->timeObject) return;
    if (state) itm_resume(x->timeObject);
    else itm_pause(x->timeObject);
}

void transport_notify(t_toolbartransport *x, t_symbol *, t_symbol *msg, t_object *, t_object *) {
    // Only "start" is handled. Stopping needs no message, because the next tick finds the
    // transport stopped and does not re-arm.
    if (msg == ta_sym("start") && x->beatClock) clock_delay(x->beatClock, 0);
}

} // namespace

void toolbartransport_initclass() {
    // The guard makes the init function idempotent, so a second call does not create a second
    // class.
    if (s_transport_class) return;
    t_class *c = class_new("toolbartransport", ta_method(transport_new), ta_method(transport_free),
                           sizeof(t_toolbartransport), nullptr, AT_CANT, 0);
    class_addmethod(c, ta_method(transport_createcomponent), "createcomponent", AT_CANT, 0);
    class_addmethod(c, ta_method(transport_getstate), "getstate", AT_CANT, 0);
    class_addmethod(c, ta_method(transport_getnum), "getnum", AT_CANT, 0);
    class_addmethod(c, ta_method(transport_getbeat), "getbeat", AT_CANT, 0);
    class_addmethod(c, ta_method(transport_setstate), "setstate", AT_LONG, 0);
    class_addmethod(c, ta_method(transport_notify), "notify", AT_CANT, 0);
    class_register(ta_sym("nobox"), c);
    s_transport_class = c;
}

// ---- audio power

namespace {

t_object *audiopower_mixerowner(t_toolbaraudiopower *x) {
    // Looks the owner up only while none is cached and attaches once, so its notifications reach
    // `audiopower_notify`. After a "free" notify clears the cache, the next call looks it up and
    // attaches again.
    if (!x->mixerOwner) {
        x->mixerOwner = view_mixerowner(x->item);
        if (x->mixerOwner) object_attach_byptr_register(x, x->mixerOwner, ta_sym("nobox"));
    }
    return x->mixerOwner;
}

} // namespace

ToolbarAudioPowerComponent::ToolbarAudioPowerComponent(PatcherToolbarItemComponent *i, t_object *o, t_jcontrol *c)
    : ToolbarControlComponent(i, o, c),
      audioColour(ta_colour("audiocolor", juce::Colour(0xff3cc83c))),
      localAudioColour(ta_colour("local_audiocolor", juce::Colour(0xffe8a33c))),
      powerIcon(PatcherToolbarItemComponent::createDrawableForIcon(ta_sym("audiopower.svg"))) {}

bool ToolbarAudioPowerComponent::isLocal() const {
    // Isolation of the top patcher wins before the mixer is consulted. With no mixer owner, the
    // button is local only if the patcher isolates its audio.
    if (patcher_isolates_audio(item)) return true;
    t_object *mixer = audiopower_mixerowner(reinterpret_cast<t_toolbaraudiopower *>(owner));
    return mixer && object_attr_getlong(mixer, ta_sym("exclusivepatcher")) != 0;
}

void ToolbarAudioPowerComponent::mouseDown(const juce::MouseEvent &e) {
    if (checkEditClick(e) || e.mods.isAltDown()) return;
    t_object *mixer = audiopower_mixerowner(reinterpret_cast<t_toolbaraudiopower *>(owner));
    if (!mixer) return;
    // Sends the opposite of the "started" attribute as the "audiopower" command, so each click
    // toggles. The returned atom is not inspected.
    const long started = object_attr_getlong(mixer, ta_sym("started"));
    t_atom a, rv;
    atom_setlong(&a, started ? 0 : 1);
    object_handlecommand(mixer, ta_sym("audiopower"), 1, &a, &rv);
    // Repaints at once. When "started" changes, the "attr_modified" notification repaints again.
    repaint();
}

void ToolbarAudioPowerComponent::paint(juce::Graphics &g) {
    t_object *mixer = audiopower_mixerowner(reinterpret_cast<t_toolbaraudiopower *>(owner));
    const bool started = mixer && object_attr_getlong(mixer, ta_sym("started")) != 0;
    juce::Colour colour, on, background;
    bool glow = false;
    // Started draws in the audio colour (local or global) with a glow. Enabled but stopped uses
    // the enabled off colour, and disabled uses the disabled colour.
    if (isEnabled() && started) {
        colour = isLocal() ? localAudioColour : audioColour;
        glow = true;
    } else if (isEnabled()) {
        getEnabledColors(on, colour);
    } else {
        getDisabledColor(colour);
    }
    getBackgroundColor(background);
    if (!powerIcon) return;
    // The icon's black is recoloured to the state colour and its white to the background. This is
    // done on a copy, so `powerIcon` itself is never changed.
    DrawableRemapper remapper(powerIcon.get());
    remapper.setMapColor(juce::Colours::black, colour);
    remapper.setMapColor(juce::Colours::white, background);
    std::unique_ptr<juce::Drawable> copy(remapper.copyAndRemap());
    if (!copy) return;
    if (glow && item) {
        item->applyGlow(g, *copy, getWidth(), getHeight(), background);
    } else {
        // Without an item, the icon falls back to a 16x16 square centred in the component.
        const juce::Rectangle<float> area =
            item ? item->getContentCenterArea(static_cast<float>(getWidth()), static_cast<float>(getHeight()))
                 : getLocalBounds().toFloat().withSizeKeepingCentre(16.0f, 16.0f);
        copy->drawWithin(g, area, juce::RectanglePlacement::centred, 1.0f);
    }
}

namespace {

t_class *s_audiopower_class = nullptr;

void *audiopower_new(PatcherToolbarItemComponent *item, t_jcontrol *control) {
    auto *x = static_cast<t_toolbaraudiopower *>(object_alloc(s_audiopower_class));
    if (!x) return nullptr;
    x->item = item;
    x->control = control;
    x->component = nullptr;
    x->mixerOwner = nullptr;
    return x;
}

void audiopower_free(t_toolbaraudiopower *x) {
    if (x->mixerOwner) object_detach_byptr(x, x->mixerOwner);
    x->mixerOwner = nullptr;
}

void audiopower_createcomponent(t_toolbaraudiopower *x, juce::Component **out) {
    x->component = new ToolbarAudioPowerComponent(x->item, &x->ob, x->control);
    if (out) *out = x->component;
}

void audiopower_notify(t_toolbaraudiopower *x, t_symbol *, t_symbol *msg, t_object *sender, t_object *data) {
    // Only notifications from the cached mixer owner are handled, so other attached senders are
    // ignored.
    if (!sender || sender != x->mixerOwner) return;
    if (msg == ta_sym("free")) {
        // The owner is going away: detach and forget it, so that nothing uses the pointer. The
        // repaint then finds no owner and draws the stopped state.
        object_detach_byptr(x, x->mixerOwner);
        x->mixerOwner = nullptr;
        if (x->component) x->component->repaint();
    } else if (msg == ta_sym("attr_modified") && data_name(data) == ta_sym("started")) {
        if (x->component) x->component->repaint();
    }
}

} // namespace

void toolbaraudiopower_initclass() {
    if (s_audiopower_class) return;
    t_class *c = class_new("toolbaraudiopower", ta_method(audiopower_new), ta_method(audiopower_free),
                           sizeof(t_toolbaraudiopower), nullptr, AT_CANT, 0);
    class_addmethod(c, ta_method(audiopower_createcomponent), "createcomponent", AT_CANT, 0);
    class_addmethod(c, ta_method(audiopower_notify), "notify", AT_CANT, 0);
    class_register(ta_sym("nobox"), c);
    s_audiopower_class = c;
}

// ---- the gain slider and meter

namespace {

t_class *s_meterslider_class = nullptr;

bool class_exists(const char *name) { return class_findbyname(ta_sym("nobox"), ta_sym(name)) != nullptr; }

// Fills a fixed five-atom array, so a call may pass at most five symbols. The callers here pass
// five and three.
void send_symbols(t_object *to, const char *selector, std::initializer_list<t_symbol *> symbols) {
    t_atom av[5];
    long ac = 0;
    for (t_symbol *s : symbols) atom_setsym(av + ac++, s);
    object_method_typed(to, ta_sym(selector), ac, av, nullptr);
}

void meterslider_setupmixerobjects(t_toolbarmeterslider *x) {
    // Looked up each time: the owner belongs to the top patcher, not to us.
    x->mixerOwner = view_mixerowner(x->item);
    if (!x->mixerOwner) return;
    // A null unique name is replaced with an empty symbol, so the `snprintf` below always has a
    // string.
    t_symbol *unique = object_attr_getsym(x->mixerOwner, ta_sym("uniquename"));
    if (!unique) unique = ta_sym("");
    // `mixer_global` is made once, and only if its class is registered. Without it, neither the
    // gain control nor the meter is made, and a later call tries again.
    if (!x->mixerGlobal && class_exists("mixer_global"))
        x->mixerGlobal = static_cast<t_object *>(object_new(ta_sym("nobox"), ta_sym("mixer_global")));
    if (!x->mixerGlobal) return;
    if (!x->gainControl && class_exists("mixer_gaincontrol")) {
        char name[512];
        // The name is truncated to fit the 512-byte buffer. The same symbol names the gain control
        // and is sent in the "patcher" message.
        std::snprintf(name, sizeof name, "%s.OutputGain", unique->name);
        t_symbol *gainName = ta_sym(name);
        x->gainControl = static_cast<t_object *>(object_new(ta_sym("nobox"), ta_sym("mixer_gaincontrol"), gainName));
        if (x->gainControl) {
            send_symbols(x->mixerGlobal, "patcher",
                         {unique, ta_sym("audiooutput"), ta_sym("Output"), ta_sym("gaincontrol"), gainName});
            // Attaching makes the gain control's "attr_modified" notifications reach
            // `meterslider_notify`, which keeps the slider in step when the gain changes
            // elsewhere.
            object_attach_byptr_register(x, x->gainControl, ta_sym("nobox"));
        }
    }
    // Like the gain control, the meter is made once and kept. Later calls only refresh
    // `mixerOwner`.
    if (!x->audioMeter && class_exists("mixer_audiometer")) {
        x->audioMeter = static_cast<t_object *>(object_new(ta_sym("nobox"), ta_sym("mixer_audiometer")));
        if (x->audioMeter) send_symbols(x->audioMeter, "patcher", {unique, ta_sym("audiooutput"), ta_sym("Output")});
    }
}

} // namespace

double ToolbarMeterSliderComponent::gainForPosition(int position) {
    // Positions are clamped to 0..127 first. Position 100 gives 1.0, unity gain, and 0 gives 0.
    return std::pow(std::clamp(position, 0, 127) / 100.0, kGainMidiPower);
}

int ToolbarMeterSliderComponent::positionForGain(double gain) {
    // Zero, negative and NaN gains all map to position 0. NaN fails the `>` test.
    if (!(gain > 0.0)) return 0;
    // The small bias keeps a gain this slider set on its own position:
    // pow's rounding can land just under a whole number.
    const double p = std::pow(gain, 1.0 / kGainMidiPower) * 100.0 + 1e-9;
    return static_cast<int>(std::clamp(p, 0.0, 127.0));
}

int ToolbarMeterSliderComponent::levelForPeak(double db) {
    if (std::isnan(db)) return 0;
    // Converts dB to linear amplitude (10^(dB/20)) and then applies the inverse gain law. 0 dB
    // gives 100; -200 dB gives about 0.84, which truncates to 0. Peaks above 0 dB get 4 extra
    // levels.
    const double a = std::pow(10.0, db * 0.05);
    const double level = std::pow(a, 1.0 / kGainMidiPower) * 100.0 + (db > 0.0 ? 4.0 : 0.0);
    return static_cast<int>(std::clamp(level, 0.0, 127.0));
}

int ToolbarMeterSliderComponent::positionForY(int y, int h) {
    // The knob travels over h-16 pixels, with 8-pixel margins at top and bottom. For h=56 the
    // travel is r=40: y=8 or above gives 127, y=28 gives 63, and y=48 or below gives 0.
    const int r = h - 16;
    if (r <= 0) return -1;
    const int off = y < 8 ? 0 : std::min(y, h - 8) - 8;
    return static_cast<int>(static_cast<double>(r - off) / r * 127.0);
}

ToolbarMeterSliderComponent::ToolbarMeterSliderComponent(PatcherToolbarItemComponent *i, t_object *o, t_jcontrol *c)
    : ToolbarControlComponent(i, o, c), meterSlider(reinterpret_cast<t_toolbarmeterslider *>(o)) {
    // Polling and the first read of the gain happen only when enabled. A component created
    // disabled starts them in `enablementChanged`.
    if (isEnabled()) {
        updateGainSliderPosition();
        startTimer(33);
    }
}

ToolbarMeterSliderComponent::~ToolbarMeterSliderComponent() { stopTimer(); }

void ToolbarMeterSliderComponent::updateGainSliderPosition() {
    meterslider_setupmixerobjects(meterSlider);
    // Without a gain control, the gain counts as 0, so the slider shows position 0.
    const double g = meterSlider->gainControl ? object_attr_getfloat(meterSlider->gainControl, ta_sym("gain")) : 0.0;
    setValue(positionForGain(g));
}

bool ToolbarMeterSliderComponent::isLocal() const {
    if (patcher_isolates_audio(item)) return true;
    // Unlike the audio power button, this looks the mixer owner up afresh on each call and does
    // not cache it.
    t_object *mixer = view_mixerowner(item);
    return mixer && object_attr_getlong(mixer, ta_sym("exclusivepatcher")) != 0;
}

void ToolbarMeterSliderComponent::setFromPointer(const juce::MouseEvent &e) {
    if (checkEditClick(e) || !isEnabled()) return;
    int position = 100;
    // A double-click or alt-click resets to position 100, unity gain. Otherwise the pointer's y
    // decides, and a slider with no travel ignores the click.
    if (e.getNumberOfClicks() < 2 && !e.mods.isAltDown()) {
        position = positionForY(e.getPosition().y, getHeight());
        if (position < 0) return;
    }
    setValue(position);
    // Setting the gain makes the gain control notify `meterslider_notify`, which reads the gain
    // back through `positionForGain`. The bias there lets this round trip keep the position just
    // set.
    if (meterSlider->gainControl)
        object_attr_setfloat(meterSlider->gainControl, ta_sym("gain"), gainForPosition(position));
}

void ToolbarMeterSliderComponent::mouseDown(const juce::MouseEvent &e) { setFromPointer(e); }
void ToolbarMeterSliderComponent::mouseDrag(const juce::MouseEvent &e) { setFromPointer(e); }
void ToolbarMeterSliderComponent::mouseUp(const juce::MouseEvent &e) { setFromPointer(e); }

void ToolbarMeterSliderComponent::enablementChanged() {
    if (isEnabled()) {
        // Re-reads the gain and restarts the 33 ms poll when the component becomes enabled.
        // Becoming disabled only repaints.
        updateGainSliderPosition();
        startTimer(33);
    }
    repaint();
}

void ToolbarMeterSliderComponent::timerCallback() {
    t_object *meter = meterSlider->audioMeter;
    if (!meter) return;
    long ac = 0;
    t_atom *av = nullptr;
    // The attribute getter may have allocated the array even when it fails, so the array is freed
    // on both paths.
    if (object_attr_getvalueof(meter, ta_sym("peakvalue"), &ac, &av) != KIVO_ERR_NONE) {
        if (av) sysmem_freeptr(av);
        return;
    }
    bool changed = false;
    for (int channel = 0; channel < 2; ++channel) {
        // A channel the meter did not report counts as -200 dB, level 0, so a mono meter leaves
        // the right column dark.
        const double db = channel < ac && av ? atom_getfloat(av + channel) : -200.0;
        const int level = levelForPeak(db);
        if (level != meterLevels[channel]) {
            meterLevels[channel] = level;
            changed = true;
        }
    }
    if (av) sysmem_freeptr(av);
    // Repaints only when a level changed, so a quiet meter causes no repaints.
    if (changed) repaint();
}

void ToolbarMeterSliderComponent::drawMeter(juce::Graphics &g, int channel, juce::Colour lower, juce::Colour middle,
                                            juce::Colour top, juce::Rectangle<int> column) {
    const int H = column.getHeight();
    if (H < 4) return;
    juce::Colour background;
    getBackgroundColor(background);
    // `channel & 1` keeps the index inside the two-element level array for any channel number.
    const int level = meterLevels[channel & 1];
    const float bottom = static_cast<float>(H);
    // y1 and y2 are fixed fractions of the height that split the column into three colour bands:
    // `top` above y1, `middle` down to y2, `lower` below.
    const float y1 = bottom - 0.78740156f * static_cast<float>(H);
    const float y2 = bottom - 0.6929134f * static_cast<float>(H);
    // The level sets the lit top edge. With H=60 and level 100, y0 = 60 - 6000/127 = 13, so
    // segments from y=16 down are lit.
    const int y0 = H - level * H / 127;
    const int x = column.getX(), w = column.getWidth(), top0 = column.getY();
    // Steps in 4-pixel segments from the top, and drops a partial segment at the bottom. Segments
    // below y1 keep a 1-pixel background line, so that part reads as separate blocks.
    for (int y = 0; y + 4 <= H; y += 4) {
        const bool gap = static_cast<float>(y) > y1;
        if (gap) {
            g.setColour(background);
            g.fillRect(x, top0 + y, w, 1);
        }
        if (y < y0) continue;
        const float fy = static_cast<float>(y);
        g.setColour(fy <= y1 ? top : fy <= y2 ? middle : lower);
        if (gap) g.fillRect(x, top0 + y + 1, w, 3);
        else g.fillRect(x, top0 + y, w, 4);
    }
}

void ToolbarMeterSliderComponent::paint(juce::Graphics &g) {
    const int w = getWidth(), h = getHeight();
    // Rounds the column height down to a multiple of 4 to match the 4-pixel segments, so h=58
    // draws 56.
    const int H = h / 4 * 4;
    const juce::Rectangle<int> left(static_cast<int>(w * 0.5 - 9.0), 0, 7, H);
    const juce::Rectangle<int> right(static_cast<int>(w * 0.5 + 2.0), 0, 7, H);
    juce::Colour disabled, on, off;
    getDisabledColor(disabled);
    getEnabledColors(on, off);
    g.setColour(disabled);
    g.fillRect(left);
    g.fillRect(right);

    // Uses the same colour names and fallbacks as the audio power button, so both controls agree
    // on local versus global audio.
    juce::Colour base = isLocal() ? ta_colour("local_audiocolor", juce::Colour(0xffe8a33c))
                                  : ta_colour("audiocolor", juce::Colour(0xff3cc83c));
    juce::Colour bright = base.brighter(0.65f);
    if (!isEnabled()) {
        base = base.withSaturation(0.0f).darker(0.4f);
        bright = bright.withSaturation(0.0f).darker(0.4f);
    }
    drawMeter(g, 0, base, base, bright, left);
    drawMeter(g, 1, base, base, bright, right);

    // The knob is drawn only when a mixer owner exists. Its y maps position 127 to 8 and 0 to h-8,
    // the inverse of `positionForY`. The shadow is the same ellipse offset 2 pixels down and
    // right.
    if (view_mixerowner(item)) {
        const int kx = static_cast<int>(w * 0.5);
        const int ky = static_cast<int>((h - 16) / 127.0 * (127 - value) + 8.0);
        g.setColour(juce::Colours::black.withAlpha(0.2f));
        g.fillEllipse(static_cast<float>(kx - 3), static_cast<float>(ky - 3), 10.0f, 10.0f);
        g.setColour(off);
        g.fillEllipse(static_cast<float>(kx - 5), static_cast<float>(ky - 5), 10.0f, 10.0f);
    }
}

namespace {

void *meterslider_new(PatcherToolbarItemComponent *item, t_jcontrol *control) {
    auto *x = static_cast<t_toolbarmeterslider *>(object_alloc(s_meterslider_class));
    if (!x) return nullptr;
    x->item = item;
    x->control = control;
    x->component = nullptr;
    // Every pointer starts null, so free and the lazy setup can test each one.
    x->mixerOwner = x->mixerGlobal = x->gainControl = x->audioMeter = nullptr;
    return x;
}

void meterslider_free(t_toolbarmeterslider *x) {
    if (x->gainControl) {
        // The gain control was attached in setup, so it is detached before it is freed.
        // `mixerOwner` is not freed because this object does not own it.
        object_detach_byptr(x, x->gainControl);
        object_free(x->gainControl);
    }
    if (x->audioMeter) object_free(x->audioMeter);
    if (x->mixerGlobal) object_free(x->mixerGlobal);
    x->gainControl = x->audioMeter = x->mixerGlobal = nullptr;
}

void meterslider_createcomponent(t_toolbarmeterslider *x, juce::Component **out) {
    x->component = new ToolbarMeterSliderComponent(x->item, &x->ob, x->control);
    if (out) *out = x->component;
}

void meterslider_notify(t_toolbarmeterslider *x, t_symbol *, t_symbol *msg, t_object *, t_object *data) {
    // Any attached sender reporting a "gain" change resyncs the slider. Nothing happens before the
    // component exists.
    if (msg == ta_sym("attr_modified") && data_name(data) == ta_sym("gain") && x->component)
        x->component->updateGainSliderPosition();
}

} // namespace

// The accessors return whatever setup has made so far; each is null until its object exists.
t_object *toolbarmeterslider_gaincontrol(t_object *x) { return reinterpret_cast<t_toolbarmeterslider *>(x)->gainControl; }
t_object *toolbarmeterslider_audiometer(t_object *x) { return reinterpret_cast<t_toolbarmeterslider *>(x)->audioMeter; }
t_object *toolbarmeterslider_mixerglobal(t_object *x) { return reinterpret_cast<t_toolbarmeterslider *>(x)->mixerGlobal; }

void toolbarmeterslider_initclass() {
    // Same idempotent guard as the other two classes.
    if (s_meterslider_class) return;
    t_class *c = class_new("toolbarmeterslider", ta_method(meterslider_new), ta_method(meterslider_free),
                           sizeof(t_toolbarmeterslider), nullptr, AT_CANT, 0);
    class_addmethod(c, ta_method(meterslider_createcomponent), "createcomponent", AT_CANT, 0);
    class_addmethod(c, ta_method(meterslider_notify), "notify", AT_CANT, 0);
    class_register(ta_sym("nobox"), c);
    s_meterslider_class = c;
}
