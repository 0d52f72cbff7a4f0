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
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "kernel/obex_internal.h"
#include "objects/midifile_internal.h"
#include "platform/fileopen.h"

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
    char error[160]; // why the last "read" failed, or empty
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


// ---- reading
//
// The reader is our own rather than JUCE's MidiFile::readFrom: that one
// pairs notes and converts ticks to seconds with loops over the whole
// sequence for each event, so a file of a few megabytes took minutes. Here
// every step is one pass (or a sort): the bytes are parsed as JUCE parses
// them, the tempo map is made once, and retriggered notes are closed with
// one flag per channel and key. The results are the same events, times and
// order that readFrom and MidiMessageSequence::updateMatchedPairs give.

// Files are read whole into memory; each event costs about 100 bytes once
// it is a MidiMessage in a sequence (twice when the file is kept).
constexpr int64_t kMaxFileBytes = 64 << 20;
constexpr size_t kMaxEvents = 2'000'000;

// Division 0, or time-code frames with 0 subframes, would divide by zero
// when ticks become seconds.
bool usable_time_format(short format) {
    if (format == 0) return false;
    return format > 0 || (format & 0xff) != 0;
}

void set_error(t_jmidifile *x, const char *reason) { strncpy_zero(x->error, reason, sizeof x->error); }

uint32_t be32(const uint8_t *d) { return (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3]; }
uint16_t be16(const uint8_t *d) { return uint16_t((d[0] << 8) | d[1]); }

struct Header {
    size_t bytes = 0;
    short format = 0;
    short tracks = 0;
    short timeformat = 0;
};

// As JUCE reads it: "MThd" (or up to 8 words into a "RIFF" file), the
// chunk size, which must fit the data, type 0..2 (type 0 with one track).
bool parse_header(const uint8_t *d, size_t size, Header &h) {
    size_t at = 0;
    auto word = [&](uint32_t &v) {
        if (size - at < 4) return false;
        v = be32(d + at);
        at += 4;
        return true;
    };
    uint32_t ch = 0;
    if (!word(ch)) return false;
    if (ch != 0x4D546864) { // "MThd"
        if (ch != 0x52494646) return false; // "RIFF"
        bool found = false;
        for (int i = 0; i < 8 && !found; ++i) {
            if (!word(ch)) return false;
            found = ch == 0x4D546864;
        }
        if (!found) return false;
    }
    uint32_t remaining = 0;
    if (!word(remaining) || remaining > size - at || size - at < 6) return false;
    const uint16_t type = be16(d + at), ntracks = be16(d + at + 2), tf = be16(d + at + 4);
    if (type > 2 || (type == 0 && ntracks != 1)) return false;
    at += 6;
    h.bytes = at;
    h.format = short(type);
    h.tracks = short(ntracks);
    h.timeformat = short(tf);
    return true;
}

using Track = std::vector<juce::MidiMessage>;

// One track's events, times in ticks, as JUCE's reader decodes them: a bad
// delta or an undecodable event ends the track quietly. False only when the
// event limit is passed (count is the running total over all tracks).
bool parse_track(const uint8_t *data, int size, Track &out, size_t &count) {
    double time = 0;
    uint8_t status = 0;
    while (size > 0) {
        const auto delay = juce::MidiMessage::readVariableLengthValue(data, size);
        if (!delay.isValid()) break;
        data += delay.bytesUsed;
        size -= delay.bytesUsed;
        time += delay.value;
        if (size <= 0) break;
        int used = 0;
        juce::MidiMessage m(data, size, used, status, time);
        if (used <= 0) break;
        size -= used;
        data += used;
        if (++count > kMaxEvents) return false;
        const uint8_t first = *m.getRawData();
        if ((first & 0xf0) != 0xf0) status = first;
        out.push_back(std::move(m));
    }
    // Note-offs before note-ons at the same tick, as JUCE orders them.
    std::stable_sort(out.begin(), out.end(), [](const juce::MidiMessage &a, const juce::MidiMessage &b) {
        const double t1 = a.getTimeStamp(), t2 = b.getTimeStamp();
        if (t1 < t2) return true;
        if (t2 < t1) return false;
        return a.isNoteOff() && b.isNoteOn();
    });
    return true;
}

// A note-on of a key that is already on gets a note-off (velocity 0, at
// its own time) just before it: the pairing JUCE's updateMatchedPairs
// makes, in one pass instead of one scan ahead per note-on.
void close_retriggered_notes(Track &events) {
    // Keys as the raw byte: a damaged file's data bytes may have the high
    // bit set, and the library compares them as they are.
    bool on[16][256] = {};
    size_t retriggers = 0;
    for (const auto &m : events)
        if (m.isNoteOn()) {
            bool &k = on[m.getChannel() - 1][m.getNoteNumber()];
            if (k) ++retriggers;
            k = true;
        } else if (m.isNoteOff()) {
            on[m.getChannel() - 1][m.getNoteNumber()] = false;
        }
    if (retriggers == 0) return;
    std::memset(on, 0, sizeof on);
    Track out;
    out.reserve(events.size() + retriggers);
    for (auto &m : events) {
        if (m.isNoteOn()) {
            bool &k = on[m.getChannel() - 1][m.getNoteNumber()];
            if (k) out.push_back(juce::MidiMessage::noteOff(m.getChannel(), m.getNoteNumber()).withTimeStamp(m.getTimeStamp()));
            k = true;
        } else if (m.isNoteOff()) {
            on[m.getChannel() - 1][m.getNoteNumber()] = false;
        }
        out.push_back(std::move(m));
    }
    events.swap(out);
}

void close_retriggered_notes(juce::MidiMessageSequence &seq) {
    Track events;
    events.reserve(size_t(seq.getNumEvents()));
    for (auto *e : seq) events.push_back(e->message);
    const size_t before = events.size();
    close_retriggered_notes(events);
    if (events.size() == before) return;
    seq.clear();
    // In time order, so each addEvent appends.
    for (auto &m : events) seq.addEvent(std::move(m));
}

// Ticks to seconds with JUCE's tempo-aware conversion: the tempo and time
// signature events of all tracks are the breakpoints; each group of
// breakpoints at one tick closes a segment at the tempo before it. The
// segments are summed once; each event then finds its segment by search.
class TickClock {
public:
    TickClock(const std::vector<Track> &tracks, short timeformat) : format_(timeformat) {
        std::vector<const juce::MidiMessage *> marks;
        for (const auto &t : tracks)
            for (const auto &m : t)
                if (m.isTempoMetaEvent()) marks.push_back(&m);
        for (const auto &t : tracks)
            for (const auto &m : t)
                if (m.isTimeSignatureMetaEvent()) marks.push_back(&m);
        std::stable_sort(marks.begin(), marks.end(), [](auto *a, auto *b) { return a->getTimeStamp() < b->getTimeStamp(); });
        ticklen_ = 1.0 / (format_ & 0x7fff);
        double corrected = 0, last = 0, spt = 0.5 * ticklen_;
        for (size_t i = 0; i < marks.size();) {
            const double t = marks[i]->getTimeStamp();
            corrected += (t - last) * spt;
            last = t;
            for (; i < marks.size() && marks[i]->getTimeStamp() == t; ++i)
                if (marks[i]->isTempoMetaEvent()) spt = ticklen_ * marks[i]->getTempoSecondsPerQuarterNote();
            groups_.push_back({t, corrected, spt});
        }
    }

    double seconds(double ticks) const {
        if (format_ < 0) return ticks / (-(format_ >> 8) * (format_ & 0xff));
        // The last group strictly before the tick.
        auto it = std::lower_bound(groups_.begin(), groups_.end(), ticks,
                                   [](const Group &g, double t) { return g.tick < t; });
        if (it == groups_.begin()) return ticks * 0.5 * ticklen_;
        --it;
        return it->seconds + (ticks - it->tick) * it->spt;
    }

private:
    struct Group {
        double tick, seconds, spt;
    };
    short format_;
    double ticklen_ = 0;
    std::vector<Group> groups_;
};

std::unique_ptr<juce::MidiMessageSequence> to_sequence(Track &events) {
    auto seq = std::make_unique<juce::MidiMessageSequence>();
    for (auto &m : events) seq->addEvent(std::move(m));
    return seq;
}

long read_failed(t_jmidifile *x, const char *reason) {
    set_error(x, reason);
    return -1;
}

// Touches nothing but x and the file: seq runs it on a worker thread for
// large files.
long jmidifile_readnative(t_jmidifile *x, const char *native) {
    x->error[0] = 0;
    if (!native || native[0] != '/') return read_failed(x, "no such file");
    // Opened through the regular-file check: a FIFO or a device would hold
    // the reader (and a worker thread) for ever. The limit is counted while
    // reading, so a file that grew since it was sized is refused too.
    std::string block;
    switch (int err = kivo::platform::read_regular(native, block, kMaxFileBytes)) {
    case 0: break;
    case EISDIR: return read_failed(x, "it is a folder");
    case EFBIG: return read_failed(x, "larger than the limit of 64 MB for MIDI files");
    default: return read_failed(x, kivo::platform::open_error_text(err).c_str());
    }
    const auto *d = reinterpret_cast<const uint8_t *>(block.data());
    size_t size = block.size();

    Header h;
    if (!parse_header(d, size, h)) return read_failed(x, "not a MIDI file (no valid header)");
    if (!usable_time_format(h.timeformat)) return read_failed(x, "the file's time division is 0");
    d += h.bytes;
    size -= h.bytes;
    std::vector<Track> tracks;
    size_t count = 0;
    for (int t = 0; t < h.tracks; ++t) {
        if (size < 8) return read_failed(x, "damaged MIDI file (a track is missing or cut short)");
        const uint32_t type = be32(d), chunk = be32(d + 4);
        d += 8;
        size -= 8;
        if (size < chunk) return read_failed(x, "damaged MIDI file (a track is cut short)");
        if (type == 0x4D54726B) { // "MTrk"
            Track &track = tracks.emplace_back();
            if (!parse_track(d, int(chunk), track, count))
                return read_failed(x, "more than the limit of 2,000,000 events for MIDI files");
            close_retriggered_notes(track);
        }
        d += chunk;
        size -= chunk;
    }
    if (size != 0) return read_failed(x, "damaged MIDI file (bytes after the last track)");

    const TickClock clock(tracks, h.timeformat);
    for (auto &t : tracks)
        for (auto &m : t) {
            m.setTimeStamp(clock.seconds(m.getTimeStamp()));
            if (!std::isfinite(m.getTimeStamp())) return read_failed(x, "damaged MIDI file (a time is out of range)");
        }

    // Merged as addSequence merges: by time, earlier tracks first at a tie.
    std::vector<const juce::MidiMessage *> order;
    order.reserve(count);
    for (const auto &t : tracks)
        for (const auto &m : t)
            if (!m.isMetaEvent()) order.push_back(&m);
    std::stable_sort(order.begin(), order.end(), [](auto *a, auto *b) { return a->getTimeStamp() < b->getTimeStamp(); });
    Track merged;
    merged.reserve(order.size());
    for (auto *m : order) merged.push_back(*m);
    order = {};
    close_retriggered_notes(merged);

    std::unique_ptr<juce::MidiFile> kept;
    if (tracks.size() >= 2) {
        kept = std::make_unique<juce::MidiFile>();
        for (auto &t : tracks) kept->addTrack(*to_sequence(t));
    }
    tracks = {};
    auto seq = to_sequence(merged);
    delete x->sequence;
    x->sequence = seq.release();
    delete x->file;
    x->file = kept.release();
    return 0;
}

long jmidifile_read(t_jmidifile *x, const char *name, short path) {
    std::string native;
    if (!midifile_native_name(name, path, native)) return read_failed(x, "no such file");
    return jmidifile_readnative(x, native.c_str());
}

const char *jmidifile_readerror(t_jmidifile *x) { return x->error; }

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
    close_retriggered_notes(track);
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
    if (!midifile_native_name(name, path, native)) return -1;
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
        close_retriggered_notes(*x->sequence);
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

bool midifile_native_name(const char *name, short path, std::string &out) {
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

extern "C" {

void jmidifile_initclass(void) {
    std::call_once(s_once, [] {
        t_class *c = class_new("jmidifile", as_method(jmidifile_make), as_method(jmidifile_free),
                               sizeof(t_jmidifile), nullptr, 0);
        if (!c) return;
        class_addmethod(c, as_method(jmidifile_read), "read", AT_CANT, 0);
        class_addmethod(c, as_method(jmidifile_readerror), "readerror", AT_CANT, 0);
        class_addmethod(c, as_method(jmidifile_readnative), "readnative", AT_CANT, 0);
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
