/*
 * "jmidifile": one MIDI sequence, read from and written to standard MIDI
 * files through JUCE, and built byte by byte from live input.
 *
 * Invariants:
 * - sequence and recorded are sorted by time, in seconds; every value that
 *   crosses the private methods is milliseconds.
 * - Every time stored is finite: file reads are rejected when their time
 *   base would give infinities, and byte times, delays and factors that are
 *   not finite are refused.
 * - buffer holds the bytes of one incomplete event; it is decoded only
 *   outside a system-exclusive message, and emptied once an event is made.
 * - No lock: the owner calls the methods from one thread at a time.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <juce_audio_basics/juce_audio_basics.h>

#include "kernel/obex_internal.h"
#include "objects/midifile_internal.h"

using kivo::obex::as_method;

namespace {

struct t_jmidifile {
    t_object ob;
    juce::MidiMessageSequence *sequence; // owned, or null
    juce::MidiFile *file;                // owned: the last file read when it had 2+ tracks, or null
    juce::MidiMessageSequence *recorded; // owned, or null: every event made by "addbyte"
    unsigned char *buffer;               // owned (new[]), or null before the first byte
    uint32_t capacity;
    int32_t length;
    unsigned char runningstatus;
    double lasttime; // ms
    unsigned char insysex;
};

t_class *s_class = nullptr;
std::once_flag s_once;

constexpr int kTicksPerQuarter = 960;
constexpr double kDefaultMsPerTick = 500.0 / kTicksPerQuarter; // 120 beats per minute
// The largest tick a file can hold: deltas are at most four 7-bit groups.
constexpr double kMaxTick = 0x0FFFFFFF;
constexpr uint32_t kFirstCapacity = 64;
constexpr uint32_t kMaxCapacity = 1u << 30;

// ---- names

// The native path of name in folder path; path 0 lets the name be a full
// or partial path name. False when the name cannot be resolved.
bool native_name(const char *name, short path, std::string &out) {
    if (!name || !name[0]) return false;
    char filename[KIVO_FILENAME_MAX];
    const char *file = name;
    if (path == 0) {
        if (path_frompotentialpathname(name, &path, filename) != 0) return false;
        file = filename;
    }
    char native[KIVO_PATH_MAX];
    if (path_toabsolutesystempath(path, file, native) != 0 || native[0] != '/') return false;
    out = native;
    return true;
}

// ---- reading

// Division 0, or time-code frames with 0 subframes, would divide by zero
// when ticks become seconds.
bool usable_time_format(short format) {
    if (format == 0) return false;
    return format > 0 || (format & 0xff) != 0;
}

bool all_times_finite(const juce::MidiFile &mf) {
    for (int t = 0; t < mf.getNumTracks(); ++t)
        for (auto *e : *mf.getTrack(t))
            if (!std::isfinite(e->message.getTimeStamp())) return false;
    return true;
}

long jmidifile_read(t_jmidifile *x, const char *name, short path) {
    std::string native;
    if (!native_name(name, path, native)) return -1;
    juce::File f(native);
    if (f.isDirectory()) return -1;
    juce::FileInputStream in(f);
    if (!in.openedOk()) return -1;
    auto mf = std::make_unique<juce::MidiFile>();
    if (!mf->readFrom(in) || !usable_time_format(mf->getTimeFormat())) return -1;
    mf->convertTimestampTicksToSeconds();
    if (!all_times_finite(*mf)) return -1;

    juce::MidiMessageSequence merged;
    for (int t = 0; t < mf->getNumTracks(); ++t) merged.addSequence(*mf->getTrack(t), 0.0);
    // Rebuilt rather than deleted from: each deletion would shift the rest.
    auto seq = std::make_unique<juce::MidiMessageSequence>();
    for (auto *e : merged)
        if (!e->message.isMetaEvent()) seq->addEvent(e->message);
    seq->updateMatchedPairs();

    delete x->sequence;
    x->sequence = seq.release();
    delete x->file;
    x->file = mf->getNumTracks() >= 2 ? mf.release() : nullptr;
    return 0;
}

// ---- writing

// The microseconds per quarter note of a well-formed tempo event, or 0.
uint32_t tempo_of(const juce::MidiMessage &m) {
    const juce::uint8 *d = m.getRawData();
    if (m.getRawDataSize() < 6 || d[0] != 0xFF || d[1] != 0x51) return 0;
    return (uint32_t(d[3]) << 16) | (uint32_t(d[4]) << 8) | uint32_t(d[5]);
}

// Seconds to ticks at 960 per quarter note. The tempo in force for an event
// is the last one strictly before it, and it applies to the whole gap since
// the previous event. A tempo of 0 would make the gap infinite: it is
// passed over.
void to_ticks(juce::MidiMessageSequence &track, const juce::MidiMessageSequence &tempos) {
    double mspertick = kDefaultMsPerTick;
    double ticks = 0, previous = 0;
    int next = 0;
    const int ntempos = tempos.getNumEvents();
    for (auto *e : track) {
        const double t = e->message.getTimeStamp();
        while (next < ntempos && tempos.getEventPointer(next)->message.getTimeStamp() < t) {
            if (uint32_t us = tempo_of(tempos.getEventPointer(next)->message))
                mspertick = (us / 1000.0) / kTicksPerQuarter;
            ++next;
        }
        ticks += (t - previous) * 1000.0 / mspertick;
        previous = t;
        // JUCE rounds to int when writing; keep it within what a file holds.
        double stored = ticks;
        if (!(stored >= 0)) stored = 0;
        if (stored > kMaxTick) stored = kMaxTick;
        e->message.setTimeStamp(stored);
    }
    track.updateMatchedPairs();
}

void drop_final_end_of_track(juce::MidiMessageSequence &track) {
    const int n = track.getNumEvents();
    if (n > 0 && track.getEventPointer(n - 1)->message.isEndOfTrackMetaEvent()) track.deleteEvent(n - 1, false);
}

bool has_channel(const juce::MidiMessageSequence &track, int channel) {
    for (auto *e : track)
        if (e->message.isForChannel(channel)) return true;
    return false;
}

// The tracks to write, in order (step: one merged track, or the kept
// file's tracks with the recorded events spread over them by channel).
juce::OwnedArray<juce::MidiMessageSequence> tracks_to_write(t_jmidifile *x, bool multitrack) {
    juce::OwnedArray<juce::MidiMessageSequence> out;
    juce::MidiMessageSequence tempos;
    if (!multitrack) {
        juce::MidiFile source;
        source.addTrack(*x->sequence);
        source.findAllTempoEvents(tempos);
        auto *merged = out.add(new juce::MidiMessageSequence());
        for (int t = 0; t < source.getNumTracks(); ++t) {
            juce::MidiMessageSequence copy(*source.getTrack(t));
            to_ticks(copy, tempos);
            drop_final_end_of_track(copy);
            merged->addSequence(copy, 0.0);
        }
        return out;
    }
    if (x->file) {
        x->file->findAllTempoEvents(tempos);
        for (int t = 0; t < x->file->getNumTracks(); ++t) {
            auto *copy = out.add(new juce::MidiMessageSequence(*x->file->getTrack(t)));
            to_ticks(*copy, tempos);
            drop_final_end_of_track(*copy);
        }
    }
    const int kept = out.size();
    if (!x->recorded || x->recorded->getNumEvents() == 0) return out;
    juce::MidiMessageSequence copy(*x->recorded);
    for (auto *e : copy)
        if (e->message.isTempoMetaEvent()) tempos.addEvent(e->message);
    to_ticks(copy, tempos);

    juce::MidiMessageSequence metas;
    for (auto *e : copy)
        if (e->message.isMetaEvent()) metas.addEvent(e->message);
    if (metas.getNumEvents() > 0) {
        if (kept > 0) out[0]->addSequence(metas, 0.0);
        else out.add(new juce::MidiMessageSequence(metas));
    }
    for (int channel = 1; channel <= 16; ++channel) {
        juce::MidiMessageSequence events;
        copy.extractMidiChannelMessages(channel, events, false);
        if (events.getNumEvents() == 0) continue;
        int into = -1;
        for (int t = 0; t < kept && into < 0; ++t)
            if (has_channel(*out[t], channel)) into = t;
        if (into >= 0) {
            out[into]->addSequence(events, 0.0);
        } else {
            drop_final_end_of_track(events);
            out.add(new juce::MidiMessageSequence(events));
        }
    }
    return out;
}

// A lone 0xF7 or a meta event whose length does not match its bytes (both
// can come from live bytes) would make a reader misparse what follows it.
bool storable(const juce::MidiMessage &m) {
    const juce::uint8 *d = m.getRawData();
    const int size = m.getRawDataSize();
    if (size == 0 || d[0] == 0xF7) return false;
    if (d[0] != 0xFF) return true;
    if (size < 3) return false;
    const auto len = juce::MidiMessage::readVariableLengthValue(d + 2, size - 2);
    return len.isValid() && 2 + len.bytesUsed + len.value == size;
}

// Written to a temporary file beside the target and renamed over it, so
// that a failed write leaves the old file as it was.
long jmidifile_write(t_jmidifile *x, const char *name, short path, long multitrack) {
    if (!x->sequence) return -1;
    std::string native;
    if (!native_name(name, path, native)) return -1;
    juce::File target(native);
    if (target.isDirectory()) return -1;

    juce::MidiFile mf;
    mf.setTicksPerQuarterNote(kTicksPerQuarter);
    for (auto *track : tracks_to_write(x, multitrack != 0)) {
        juce::MidiMessageSequence kept;
        for (auto *e : *track)
            if (storable(e->message)) kept.addEvent(e->message);
        mf.addTrack(kept);
    }

    juce::MemoryOutputStream bytes;
    if (!mf.writeTo(bytes)) return -1;
    // A buffered stream loses a short write (a full disk, a file size
    // limit) when it flushes; a buffer no larger than the data makes the one
    // write go straight to the file and report it.
    juce::TemporaryFile temp(target);
    {
        juce::FileOutputStream out(temp.getFile(), bytes.getDataSize());
        if (out.failedToOpen() || !out.write(bytes.getData(), bytes.getDataSize())) return -1;
        out.flush();
        if (!out.getStatus().wasOk()) return -1;
    }
    return temp.overwriteTargetFileWithTemporary() ? 0 : -1;
}

// ---- the events

long jmidifile_getnumevents(t_jmidifile *x) { return x->sequence ? x->sequence->getNumEvents() : 0; }

long jmidifile_getevent(t_jmidifile *x, long index, t_midifile_event *event) {
    if (!x->sequence || !event || index < 0 || index >= x->sequence->getNumEvents()) return -1;
    const juce::MidiMessage &m = x->sequence->getEventPointer(static_cast<int>(index))->message;
    event->time = m.getTimeStamp() * 1000.0;
    event->size = m.getRawDataSize();
    event->bytes = const_cast<unsigned char *>(m.getRawData());
    return 0;
}

long jmidifile_delayevents(t_jmidifile *x, double ms) {
    if (!x->sequence || ms == 0 || !std::isfinite(ms)) return -1;
    const double delta = ms / 1000.0;
    if (x->sequence->getNumEvents() > 0 && x->sequence->getStartTime() + delta < 0) return -1;
    x->sequence->addTimeToMessages(delta);
    return 0;
}

void jmidifile_scaleevents(t_jmidifile *x, double factor) {
    if (!x->sequence || !std::isfinite(factor)) return;
    for (auto *e : *x->sequence) e->message.setTimeStamp(e->message.getTimeStamp() * factor);
    // A negative factor reverses the order; the sequence stays sorted.
    if (factor < 0) {
        x->sequence->sort();
        x->sequence->updateMatchedPairs();
    }
}

void jmidifile_clear(t_jmidifile *x) {
    if (x->sequence) x->sequence->clear();
    if (x->recorded) x->recorded->clear();
    delete x->file;
    x->file = nullptr;
}

// ---- events from single bytes

// Room for one more byte; false (the byte is dropped) when the buffer
// cannot grow, which keeps the bytes already there.
bool reserve_byte(t_jmidifile *x) {
    if (!x->buffer) {
        x->buffer = new (std::nothrow) unsigned char[kFirstCapacity];
        if (!x->buffer) return false;
        x->capacity = kFirstCapacity;
        x->length = 0;
        x->runningstatus = 0;
    }
    if (static_cast<uint32_t>(x->length) + 1 < x->capacity) return true;
    if (x->capacity >= kMaxCapacity) return false;
    auto *bigger = new (std::nothrow) unsigned char[x->capacity * 2];
    if (!bigger) return false;
    std::memcpy(bigger, x->buffer, static_cast<size_t>(x->length));
    delete[] x->buffer;
    x->buffer = bigger;
    x->capacity *= 2;
    return true;
}

// True when the buffered bytes hold all of a short message. JUCE's decoder
// fills missing data bytes with zeros instead of saying it needs more.
bool short_message_complete(const t_jmidifile *x) {
    const bool running = x->buffer[0] < 0x80;
    const unsigned char status = running ? x->runningstatus : x->buffer[0];
    if (status < 0x80 || status == 0xF0 || status == 0xFF) return true;
    const int need = juce::MidiMessage::getMessageLengthFromFirstByte(status) - (running ? 1 : 0);
    return x->length >= need;
}

long jmidifile_addbyte(t_jmidifile *x, t_midifile_byte *b) {
    if (!b || !reserve_byte(x)) return 0;
    const unsigned char byte = b->byte;
    const double time = std::isfinite(b->time) ? b->time : 0.0;
    if (byte == 0xF0) {
        x->insysex = 1;
    } else if (!x->insysex && byte >= 0x80) {
        x->runningstatus = byte;
        if (x->length > 0) cpost("jmidifile_addbytes: status byte should be first\n");
    }
    if (byte == 0xF7) {
        if (!x->insysex) cpost("jmidifile_addbytes: end sysex without start\n");
        x->insysex = 0;
    }
    x->buffer[x->length++] = byte;
    x->lasttime = time;
    if (x->insysex || !short_message_complete(x)) return 0;

    // Live system-exclusive bytes carry no length prefix, unlike a file's.
    int used = 0;
    const juce::MidiMessage m(x->buffer, x->length, used, x->runningstatus, time / 1000.0, false);
    const int length = x->length;
    x->length = 0;
    // Data bytes with no running status decode to nothing; an empty event
    // would write a file whose following events are misread, so they go.
    if (used <= 0 || m.getRawDataSize() == 0) {
        cpost("jmidifile_addbytes: only used %d bytes from %d, something needs to be done\n", used > 0 ? used : 0,
              length);
        return 0;
    }
    if (!x->sequence) x->sequence = new juce::MidiMessageSequence();
    if (!x->recorded) x->recorded = new juce::MidiMessageSequence();
    x->sequence->addEvent(m);
    x->recorded->addEvent(m);
    if (used != length)
        cpost("jmidifile_addbytes: only used %d bytes from %d, something needs to be done\n", used, length);
    return used;
}

// ---- life

void *jmidifile_make(void) { return s_class ? object_alloc(s_class) : nullptr; }

void jmidifile_free(t_jmidifile *x) {
    delete x->sequence;
    delete x->file;
    delete x->recorded;
    delete[] x->buffer;
    x->sequence = x->recorded = nullptr;
    x->file = nullptr;
    x->buffer = nullptr;
}

} // namespace

extern "C" {

void jmidifile_initclass(void) {
    std::call_once(s_once, [] {
        t_class *c = class_new("jmidifile", as_method(jmidifile_make), as_method(jmidifile_free),
                               sizeof(t_jmidifile), nullptr, 0);
        if (!c) return;
        class_addmethod(c, as_method(jmidifile_read), "read", AT_CANT, 0);
        class_addmethod(c, as_method(jmidifile_write), "write", AT_CANT, 0);
        class_addmethod(c, as_method(jmidifile_getnumevents), "getnumevents", AT_CANT, 0);
        class_addmethod(c, as_method(jmidifile_getevent), "getevent", AT_CANT, 0);
        class_addmethod(c, as_method(jmidifile_delayevents), "delayevents", AT_CANT, 0);
        class_addmethod(c, as_method(jmidifile_scaleevents), "scaleevents", AT_CANT, 0);
        class_addmethod(c, as_method(jmidifile_clear), "clear", AT_CANT, 0);
        class_addmethod(c, as_method(jmidifile_addbyte), "addbyte", AT_CANT, 0);
        class_register(gensym("nobox"), c);
        s_class = c;
    });
}

t_object *jmidifile_new(void) {
    jmidifile_initclass();
    return static_cast<t_object *>(jmidifile_make());
}

} // extern "C"
